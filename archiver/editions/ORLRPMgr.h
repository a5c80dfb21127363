// The ORL edition's recovery-partition manager: the partition is a fixed drive that already shows
// it (the "RECOVERY" label and the brand entry); its files are listed by a walk of its own.
#pragma once

#include "archiver/rpmgr.h"

namespace ZrvGenericArchiver {

class ORLRPMgr : public rpmgr::RPMgr {
 public:
  HRESULT listRecoveryPartition(const wstring16& inRoot, rplister::RPPathSet& ioResult,
                                const wstring16& inExclusionFile) override;
  // Nothing to mount: the partition is found with its letter.
  HRESULT MountRP() override;
  HRESULT UnmountRP() override;
  HRESULT DoDetectRP(wstring16& outPath) override;
  BOOL GetRPLetter(WCHAR& outLetter) override;
};

}  // namespace ZrvGenericArchiver
