// The recovery-partition managers of the Vesk and XPD editions: the partition reached through the
// process's drive-path record (a letter defined for it when it has none), listed by the Windows 7
// lister, or for XPD by the lister of the Windows generation.
#pragma once

#include "archiver/rpmgr.h"

namespace ZrvGenericArchiver::rpmgr {

class VeskRPMgr : public RPMgr {
 public:
  HRESULT listRecoveryPartition(const wstring16& inRoot, rplister::RPPathSet& ioResult,
                                const wstring16& inExclusionFile) override;
  HRESULT MountRP() override;
  HRESULT UnmountRP() override;
  HRESULT DoDetectRP(wstring16& outPath) override;
  BOOL GetRPLetter(WCHAR& outLetter) override;
};

class XPDRPMgr : public VeskRPMgr {
 public:
  // Windows 7 in a preinstallation environment: the WinRE image is linked as the boot image of
  // the Sources folder and the Recovery folder stays out of the listing.
  HRESULT listRecoveryPartition(const wstring16& inRoot, rplister::RPPathSet& ioResult,
                                const wstring16& inExclusionFile) override;
};

}  // namespace ZrvGenericArchiver::rpmgr
