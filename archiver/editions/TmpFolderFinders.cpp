// The Vesk temporary-folder search: fixed drives and removable drives with a fixed medium, from C:
// up to Z:, each with media and more free room than the request plus the margin.
#include "archiver/editions/TmpFolderFinders.h"

#include "archiver/rptexts.h"
#include "filecopier/FCUtils.h"
#include "filecopier/fctexts.h"
#include "foundation/ZVHandles.h"
#include "foundation/ZVLog.h"
#include "win/devices.h"
#include "win/diskio.h"
#include "win/files.h"
#include "win/storage.h"
#include "win/text.h"
#include "win/volumes.h"

namespace ZrvGenericArchiver {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

constexpr DWORD kGeometryBytes = 40;

bool SameLetter(WCHAR a, WCHAR b) { return a != 0 && zvplatform::ToUpper(a) == zvplatform::ToUpper(b); }

bool HasRoom(const wstring16& root, ULONGLONG sizeMB) {
  const ULONGLONG freeMB = zvfilecopier::FCUtils::GetFreeSpace(root);
  Log().Variable(zvfilecopier::fctexts::kVarFreeSize, static_cast<LONGLONG>(freeMB));
  Log().Variable(zvfilecopier::fctexts::kVarInSize, static_cast<LONGLONG>(sizeMB));
  return freeMB > sizeMB + zvfilecopier::TmpFolderFinder::kMarginMB;
}

}  // namespace

bool VeskTmpFolderFinder::Qualifies(WCHAR inLetter, ULONGLONG inSizeMB) const {
  const wstring16 root{inLetter, u':', u'\\'};
  const UINT type = GetDriveTypeW(root.c_str());
  const WCHAR device[] = {u'\\', u'\\', u'.', u'\\', inLetter, u':', 0};
  zvlib::CZVHandle volume(
      CreateFileW(device, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!volume.IsValid()) return false;
  DWORD returned = 0;
  if (!DeviceIoControl(volume.Get(), IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, nullptr, 0, &returned, nullptr)) {
    Log().Info(rptexts::kNoMediaIn);
    return false;
  }
  Log().Info(rptexts::kMediaIsIn);
  if (type == DRIVE_REMOVABLE) {
    BYTE geometry[kGeometryBytes] = {};
    if (DeviceIoControl(volume.Get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, geometry, sizeof geometry,
                        &returned, nullptr) &&
        reinterpret_cast<const DISK_GEOMETRY_EX*>(geometry)->Geometry.MediaType != FixedMedia)
      return false;
  } else if (type != DRIVE_FIXED) {
    return false;
  }
  return HasRoom(root, inSizeMB);
}

bool VeskTmpFolderFinder::FindTmpFolder(ULONGLONG inSizeMB, wstring16& outPath) {
  outPath.clear();
  // The folder found before serves while its drive still has the room now asked for.
  if (!m_Folder.empty() && !SameLetter(m_TargetDrive, m_Folder[0]) && HasRoom(m_Folder.substr(0, 3), inSizeMB)) {
    outPath = m_Folder;
    return true;
  }
  m_Folder.clear();
  wstring16 rpPath = m_pRPMgr ? m_pRPMgr->GetRPPath() : wstring16();
  const bool rpKnown = !rpPath.empty() || (m_pRPMgr && SUCCEEDED(m_pRPMgr->DoDetectRP(rpPath)) && !rpPath.empty());
  const bool seven = zvfilecopier::FCUtils::IsSeven();
  for (WCHAR letter = u'C'; letter <= u'Z'; ++letter) {
    if (rpKnown && seven && SameLetter(rpPath[0], letter)) continue;
    if (SameLetter(m_TargetDrive, letter)) continue;
    if (!Qualifies(letter, inSizeMB)) continue;
    const wstring16 folder = wstring16{letter, u':', u'\\'} + zvfilecopier::fctexts::kTempFolderName;
    Log().Info(rptexts::kCreateTempFolder, folder);
    // A "Temp" that cannot be a folder (a file is in the way) is no answer: the next drive is.
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (!PathIsDirectoryW(folder.c_str())) continue;
    Log().Info(rptexts::kFoundTempPath, folder);
    m_Folder = outPath = folder;
    return true;
  }
  Log().Info(zvfilecopier::fctexts::kNoDriveWithSpace);
  return false;
}

}  // namespace ZrvGenericArchiver
