// The editions' temporary-folder finders. ORL keeps the copy engine's default search; Vesk and XPD
// also take a removable drive that holds a fixed medium, keep off the recovery partition on
// Windows 7, and answer the same folder again while its drive still has the room asked for.
#pragma once

#include "archiver/rpmgr.h"
#include "filecopier/TmpFolderFinder.h"

namespace ZrvGenericArchiver {

class ORLTmpFolderFinder : public zvfilecopier::TmpFolderFinder {
 public:
  explicit ORLTmpFolderFinder(rpmgr::RPMgr* inRPMgr) : m_pRPMgr(inRPMgr) {}

 protected:
  rpmgr::RPMgr* m_pRPMgr;  // borrowed; the default search does not use it
};

class VeskTmpFolderFinder : public zvfilecopier::TmpFolderFinder {
 public:
  explicit VeskTmpFolderFinder(rpmgr::RPMgr* inRPMgr) : m_pRPMgr(inRPMgr) {}
  bool FindTmpFolder(ULONGLONG inSizeMB, wstring16& outPath) override;

 private:
  bool Qualifies(WCHAR inLetter, ULONGLONG inSizeMB) const;
  rpmgr::RPMgr* m_pRPMgr;  // borrowed
  wstring16 m_Folder;      // the folder an earlier request answered
};

}  // namespace ZrvGenericArchiver
