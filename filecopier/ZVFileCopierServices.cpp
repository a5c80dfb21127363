// ZVFileCopier: the services around a copy: the backup table (the XML table of the session's index
// files and, on Windows XP, the rewrite of "SPLIT.LOG"), the wait for a medium before any copy,
// formatting the USB target with NTFS, the target's boot settings and its parameters.
#include <memory>
#include <set>
#include <string>

#include "filecopier/FCUtils.h"
#include "filecopier/ZVFileCopier.h"
#include "filecopier/fcresults.h"
#include "filecopier/fctexts.h"
#include "filecopier/targets/BootableUSBCreator.h"
#include "filecopier/targets/ZVDevice.h"
#include "foundation/ZVHandles.h"
#include "foundation/ZVLog.h"
#include "foundation/ZVPathString.h"
#include "foundation/ZVSystem.h"
#include "foundation/ZVXmlInterface.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

HRESULT Exit(HRESULT hr) { return static_cast<HRESULT>(Log().Exiting(static_cast<int>(hr))); }

struct ReleaseXml {
  template <class T>
  void operator()(T* p) const {
    if (p) p->Release();
  }
};
template <class T>
using XmlPtr = std::unique_ptr<T, ReleaseXml>;

// The whole file, or false with the system error set.
bool ReadWholeFile(const wstring16& inPath, std::string& outBytes) {
  zvlib::CZVHandle file(CreateFileW(inPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return false;
  outBytes.clear();
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr)) return false;
    if (read == 0) return true;
    outBytes.append(buffer, read);
  }
}

bool WriteWholeFile(const wstring16& inPath, const std::string& inBytes) {
  zvlib::CZVHandle file(
      CreateFileW(inPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return false;
  DWORD written = 0;
  return WriteFile(file.Get(), inBytes.data(), static_cast<DWORD>(inBytes.size()), &written, nullptr) &&
         written == inBytes.size() && FlushFileBuffers(file.Get());
}

// A line of "BASE.DAT" in the ANSI code page, NUL bytes dropped.
wstring16 WidenAnsi(const std::string& inLine) {
  std::string bytes;
  for (char c : inLine)
    if (c != '\0') bytes += c;
  if (bytes.empty()) return wstring16();
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  wstring16 out(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

// Splits at every ',' keeping empty fields.
std::vector<wstring16> SplitFields(const wstring16& inLine) {
  std::vector<wstring16> fields(1);
  for (WCHAR c : inLine) {
    if (c == u',')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

void AppendUtf16Le(std::string& ioBytes, const wstring16& inText) {
  for (WCHAR c : inText) {
    ioBytes += static_cast<char>(c & 0xFF);
    ioBytes += static_cast<char>(c >> 8);
  }
}

// The folder of a path, with its final backslash; empty for a bare name.
wstring16 FolderOf(const wstring16& inPath) {
  const std::size_t slash = inPath.find_last_of(u"\\/");
  return slash == wstring16::npos ? wstring16() : inPath.substr(0, slash + 1);
}

}  // namespace

wstring16 ZVFileCopier::SessionFolder() {
  if (m_DBSessionManager.GetCurrentSessionName().empty()) return wstring16();
  return FCSpanner::SessionFolder(m_DBSessionManager);
}

HRESULT ZVFileCopier::ProcessBackupTable() {
  if (FCUtils::OSVersionText().empty()) FCUtils::GetOSVersionString();
  if (FCUtils::OSVersionText() == fctexts::kWinXP) return RenameBackupFiles();
  return UpdateBackupTable();
}

HRESULT ZVFileCopier::UpdateBackupTable() {
  std::vector<wstring16> paths;
  std::vector<int> media;
  if (FAILED(m_DBSessionManager.ListInpFiles(paths, media))) return E_FAIL;
  return WriteBackupTableFile(paths, media);
}

HRESULT ZVFileCopier::WriteBackupTable(const wstring16& inFolder) {
  std::set<wstring16> found;
  FCUtils::ListFolderFiles(inFolder, found);
  std::vector<wstring16> paths;
  for (const wstring16& path : found) {
    if (PathIsDirectoryW(path.c_str())) continue;
    const wstring16 ext = zvlib::CZVPathString(path.c_str()).GetExtension().c_str();
    if (ext == fctexts::kInpLower || ext == fctexts::kInpUpper) paths.push_back(path);
  }
  return WriteBackupTableFile(paths, std::vector<int>(paths.size(), 1));
}

// The table goes into the session's own folder, which lasts as long as the session, and enters
// the plan as one more file of the first medium.
HRESULT ZVFileCopier::WriteBackupTableFile(const std::vector<wstring16>& inPaths,
                                           const std::vector<int>& inMediaIndexes) {
  const wstring16 folder = SessionFolder();
  if (folder.empty()) return E_FAIL;
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return E_FAIL;
  XmlPtr<zvlib::IZVXml> doc(zvlib::CreateXmlInterface(zvlib::ZV_XML_LIBXML));
  if (!doc) return E_FAIL;
  const wstring16 tablePath = folder + fctexts::kBackupTableFile;
  // Made in memory and saved once, whole (through a file beside it and a rename): the table is
  // never seen empty or half written.
  const wstring16 empty = zvplatform::Format(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<%s>\n</%s>",
                                             fctexts::kBackupTableRoot, fctexts::kBackupTableRoot);
  zvlib::IZVXmlNode* rootRaw = nullptr;
  if (FAILED(doc->LoadFromText(empty.c_str())) || FAILED(doc->GetRootNode(&rootRaw))) return E_FAIL;
  XmlPtr<zvlib::IZVXmlNode> root(rootRaw);
  for (std::size_t i = 0; i < inPaths.size(); ++i) {
    zvlib::IZVXmlNode* nodeRaw = nullptr;
    root->AddChild(fctexts::kBackupElement, &nodeRaw);
    XmlPtr<zvlib::IZVXmlNode> node(nodeRaw);
    if (!node) continue;
    zvlib::IZVXmlAttribute* pathRaw = nullptr;
    node->AddAttribute(fctexts::kBackupPathAttribute, &pathRaw);
    XmlPtr<zvlib::IZVXmlAttribute> pathAttribute(pathRaw);
    const std::size_t disk = inPaths[i].find(fctexts::kDiskMarker);
    if (disk == wstring16::npos || !pathAttribute) continue;
    pathAttribute->SetStringValue(inPaths[i].substr(disk).c_str());
    zvlib::IZVXmlAttribute* indexRaw = nullptr;
    node->AddAttribute(fctexts::kBackupMediaIndexAttribute, &indexRaw);
    XmlPtr<zvlib::IZVXmlAttribute> indexAttribute(indexRaw);
    if (indexAttribute) indexAttribute->SetLongValue(inMediaIndexes[i]);
  }
  root.reset();
  if (FAILED(doc->SaveFile(tablePath.c_str()))) return E_FAIL;
  doc.reset();

  FileRecord record;
  record.SetSourcePath(tablePath);
  record.SetDestinationPath(fctexts::kMediumRoot);
  record.Size = FCUtils::GetFileSize(tablePath);
  record.MediaIndex = 1;
  record.State = kFilePlanned;
  record.UserData = 1;
  if (record.Size < 0 || FAILED(FCUtils::GetLastModifDateForPath(tablePath, record.LastModif))) return E_FAIL;
  return SUCCEEDED(m_DBSessionManager.AddFile(record)) ? S_OK : E_FAIL;
}

// Rewrites "SPLIT.LOG" beside "BASE.DAT" in the folder of the index files: one line per entry of
// "BASE.DAT" with the medium (counted from 0) of its index file. "BASE.DAT" is read whole before
// anything changes, so a failure leaves "SPLIT.LOG" as it was.
HRESULT ZVFileCopier::RenameBackupFiles() {
  std::vector<wstring16> paths;
  std::vector<int> media;
  const HRESULT listed = m_DBSessionManager.ListInpFiles(paths, media);
  if (paths.empty()) return listed;
  const wstring16 folder = FolderOf(paths.front());
  std::string base;
  if (!ReadWholeFile(folder + fctexts::kBaseDat, base)) {
    const DWORD error = GetLastError();
    Log().Error(fctexts::kBaseDatUnreadable, folder);
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }

  std::string split("\xFF\xFE");
  for (std::size_t at = 0; at < base.size();) {
    std::size_t end = base.find('\n', at);
    if (end == std::string::npos) end = base.size();
    const std::vector<wstring16> fields = SplitFields(WidenAnsi(base.substr(at, end - at)));
    at = end + 1;
    if (fields.size() != 4) continue;
    std::size_t match = 0;
    while (match < paths.size() && !FCUtils::ContainsNoCase(fields[0], paths[match])) ++match;
    if (match == paths.size()) {
      Log().Error(fctexts::kBackupFileNotFound, fields[0]);
      continue;
    }
    AppendUtf16Le(split, fields[0] + u"=" + zvplatform::Format(u"%d", media[match] - 1) + u"\r\n");
  }

  const wstring16 splitPath = folder + fctexts::kSplitLog;
  const wstring16 backupPath = splitPath + fctexts::kBakSuffix;
  DeleteFileW(backupPath.c_str());
  MoveFileW(splitPath.c_str(), backupPath.c_str());
  if (!WriteWholeFile(splitPath, split)) {
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  return listed;
}

HRESULT ZVFileCopier::WaitForMediaOnTarget(DWORD inDeviceIndex, int inAcceptedMedia, bool inAllowRW,
                                           int& outMediaType, int& outMediaStatus) {
  if (inDeviceIndex >= GetDeviceCount()) return E_INVALIDARG;
  ZVDevice* device = nullptr;
  const HRESULT found = m_DeviceManager ? m_DeviceManager->GetDevice(device, inDeviceIndex) : E_FAIL;
  if (!device) return FAILED(found) ? found : E_FAIL;
  ZVITarget* target = device->GetTargetInterface();
  if (!target) return ERROR_TARGET_NULL;
  target->UnlockDrive();
  if (device->m_Info.m_Type != DEVICE_TYPE_OPTICAL_DEVICE) return ERROR_TARGET_NOT_OPTICAL;
  const HRESULT hr = target->WaitForMedia(inAcceptedMedia, inAllowRW, &outMediaType, &outMediaStatus);
  Log().Info(fctexts::kUpdateInsertedMediaTypes, outMediaType);
  m_InsertedMediaType = outMediaType;
  if (SUCCEEDED(hr)) target->LockDrive();
  return hr;
}

HRESULT ZVFileCopier::FormatDiskInNTFS(WCHAR inLetter) {
  Log().Entering(fctexts::kFormatDiskInNTFSEntry, inLetter);
  // Formatting erases the volume: a letter that is not the USB disk chosen as target (a fixed
  // disk, the system drive, a typing slip) is never formatted.
  const ZVDevice* target = m_TargetDevice;
  if (!target || target->m_Info.m_Type != DEVICE_REMOVABLE_USB_DEVICE ||
      zvplatform::ToUpper(target->m_Info.m_DeviceLetter) != zvplatform::ToUpper(inLetter)) {
    Log().Error(fctexts::kFormatNotTheUsbTarget, inLetter);
    return Exit(E_ACCESSDENIED);
  }
  if (const HRESULT held = HoldTarget(); FAILED(held)) return Exit(held);
  const WCHAR letter = target->m_Info.m_DeviceLetter;
  BootableUSBCreator creator(m_Observer);
  // The tools lie in the system folder, which WOW64 would redirect.
  zvlib::CZVWin64OS win64;
  win64.DisableFsRedirection();
  HRESULT hr = S_OK;
  if (FCUtils::IsXP()) {
    if (!creator.FormatUsingFormatCOM(fctexts::kFileSystemFAT32, letter))
      hr = ERROR_FORMAT_VOLUME;
    else if (!creator.ConvertUsingConvert(fctexts::kFileSystemNTFS, letter))
      hr = ERROR_CONVERT_TO_NTFS;
  } else if (!creator.FormatUsingFormatCOM(fctexts::kFileSystemNTFS, letter)) {
    hr = ERROR_FORMAT_VOLUME;
  }
  win64.EnableFsRedirection();
  return Exit(hr);
}

HRESULT ZVFileCopier::SetTargetBootable(bool inMustBeBootable, const wstring16& inPathToImgFile,
                                        bool inFirstMediaOnly, bool inSetOEMID, bool inTryConversion) {
  Log().Entering(fctexts::kSetTargetBootableEntry, inMustBeBootable ? 1 : 0, inPathToImgFile);
  ZVITarget* target = m_TargetDevice ? m_TargetDevice->GetTargetInterface() : nullptr;
  if (!target) {
    Log().Error(fctexts::kSetBootableTargetNull);
    return Exit(ERROR_SETBOOTABLE_TARGET_NULL);
  }
  if (!target->CanBeBootable()) {
    Log().Error(fctexts::kSetBootableTargetNotBootable);
    return Exit(ERROR_SETBOOTABLE_TARGET_NOTBOOTABLE);
  }
  return Exit(target->SetBootable(inMustBeBootable, inPathToImgFile, inFirstMediaOnly, inSetOEMID, inTryConversion));
}

}  // namespace zvfilecopier
