// The recovery-partition manager of an edition: how it finds its recovery partition, makes it
// reachable through a drive path and lists the files a copy takes from it.
#pragma once

#include "archiver/rplister.h"
#include "archiver/rpmount.h"
#include "win/types.h"

namespace ZrvGenericArchiver::rpmgr {

class RPMgr {
 public:
  RPMgr() = default;
  RPMgr(const RPMgr&) = delete;
  RPMgr& operator=(const RPMgr&) = delete;
  virtual ~RPMgr();

  virtual HRESULT listRecoveryPartition(const wstring16& inRoot, rplister::RPPathSet& ioResult,
                                        const wstring16& inExclusionFile) = 0;
  virtual wstring16 GetRPPath();
  virtual void SetRPPath(const wstring16& inPath);
  virtual HRESULT MountRP() = 0;
  virtual HRESULT UnmountRP() = 0;
  virtual HRESULT DoDetectRP(wstring16& outPath) = 0;
  // Nonzero when a letter was written.
  virtual BOOL GetRPLetter(WCHAR& outLetter) = 0;

 protected:
  wstring16 m_RPPath;
};

// The record of the recovery partition's drive path that every Vesk and XPD manager of the process
// shares, made at the first use.
RPLetterMapping& TheRPLetterMapping();

}  // namespace ZrvGenericArchiver::rpmgr
