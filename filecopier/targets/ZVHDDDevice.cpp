// The disk, USB and network target: connecting and testing a share, the device parameters, the
// medium's copy (files, folders, the ISO image mode) with its questions to the client, and the
// verification by CRC-32.
#include "filecopier/targets/ZVHDDDevice.h"

#include "filecopier/targets/BootableUSBCreator.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <memory>
#include <system_error>
#include <thread>

#include "filecopier/FCUtils.h"
#include "filecopier/WorkFiles.h"
#include "filecopier/ZVSessionDBManager.h"
#include "filecopier/targets/BootableUSBCreator.h"
#include "filecopier/fcresults.h"
#include "filecopier/fctexts.h"
#include "disks/ZVDisk.h"
#include "foundation/ZVCrypto.h"
#include "foundation/ZVLog.h"
#include "foundation/ZVSystem.h"
#include "optical/iso/ZVIso.h"
#include "win/devices.h"
#include "win/clock.h"
#include "win/diskio.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/network.h"
#include "win/text.h"
#include "win/volumes.h"

namespace zvfilecopier {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

constexpr ULONGLONG kMB = 1048576;
constexpr DWORD kCrcUnreadable = 0xFFFFFFFF;  // ComputeFileCrc32's answer for a file it cannot read
constexpr std::size_t kMaxRemoteNameChars = 260;
constexpr int kIsoBuilderChoice = 1;

HRESULT Traced(HRESULT hr) { return Log().Exiting(static_cast<int>(hr)); }

bool IsFolder(const wstring16& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const wstring16& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// `folder` and `name` joined by exactly one backslash.
wstring16 Join(const wstring16& folder, const wstring16& name) {
  if (!folder.empty() && folder.back() == u'\\') return folder + name;
  return folder + u"\\" + name;
}

wstring16 FileNameOf(const wstring16& path) {
  const std::size_t cut = path.find_last_of(u"\\/");
  return cut == wstring16::npos ? path : path.substr(cut + 1);
}

wstring16 ParentOf(const wstring16& path) {
  const std::size_t cut = path.find_last_of(u"\\/");
  return cut == wstring16::npos ? wstring16() : path.substr(0, cut);
}

constexpr DWORD kFileSystemChars = 32;

// A work name: short and plain, so that it never makes a name too long however long the file's
// own name is; unique to the process by its token, and checked against the folder's entries.
wstring16 WorkName(std::uint32_t token, std::uint32_t n) { return zvplatform::Format(u"~zv%08X.%u", token, n); }

std::uint32_t NewWorkToken() {
  std::random_device random;
  return static_cast<std::uint32_t>(random()) ^ static_cast<std::uint32_t>(GetTickCount64());
}

// Names compared as the target compares them, without regard to case.
wstring16 Folded(const wstring16& name) { return zvplatform::ToUpper(name); }

bool SameSizeAndTime(const WIN32_FILE_ATTRIBUTE_DATA& a, const WIN32_FILE_ATTRIBUTE_DATA& b) {
  return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
         CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
}

HRESULT FromWin32(DWORD code) { return code == 0 ? E_FAIL : HRESULT_FROM_WIN32(code); }

// Calls `visit` (name, is a folder, size) for every entry of the folder but "." and ".." until it
// answers false; 0, or the system's code when the folder cannot be listed whole: a folder that
// cannot be read must never pass for an empty one.
template <class F>
DWORD ListFolder(const wstring16& folder, F&& visit) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Join(folder, fctexts::kAllFilesPattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Only a drive's empty root lists nothing at all; any other folder lists "." and "..".
    return error == ERROR_FILE_NOT_FOUND && folder.size() <= 3 ? 0 : (error ? error : ERROR_GEN_FAILURE);
  }
  DWORD result = 0;
  for (;;) {
    const wstring16 name = data.cFileName;
    const ULONGLONG size = static_cast<ULONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    if (name != u"." && name != u".." && !visit(name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, size))
      break;
    if (!FindNextFileW(find, &data)) {
      const DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_FILES) result = error ? error : ERROR_GEN_FAILURE;
      break;
    }
  }
  FindClose(find);
  return result;
}

// The client settles a source that cannot be copied: try again, leave it out (it joins the
// skipped sources), or fail the entry.
enum class ErrorAnswer { Retry, Skip, Fail };
ErrorAnswer AskAboutCopyError(FCObserver* observer, const wstring16& source, DWORD error, SkippedFiles& ioSkipped) {
  bool retry = false;
  bool skip = false;
  if (observer) observer->CopyError(source, error, retry, skip);
  if (retry) return ErrorAnswer::Retry;
  if (!skip) return ErrorAnswer::Fail;
  ioSkipped.insert(source);
  return ErrorAnswer::Skip;
}

bool CanBeRead(const wstring16& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// What the image builder's progress callback needs: who to tell, and the target's cancel request.
struct ImageContext {
  FCObserver* observer;
  const bool* abort;
};

BOOL ImageProgress(int inType, DWORD_PTR inDone, DWORD inTotal, LPVOID inContext) {
  const auto* context = static_cast<const ImageContext*>(inContext);
  if (inType == zviso::ISO_EVENT_PROGRESS && context->observer) {
    const int percent = inTotal ? static_cast<int>(ULONGLONG(inDone) * 100 / inTotal) : 0;
    context->observer->ProgressInfo(PROGRESS_BUILD_ISO, percent, inDone, inTotal);
  }
  return *context->abort ? FALSE : TRUE;
}

// The system copy's progress routine: FileCopyProgress whenever the file's percentage changes.
DWORD CopyProgressRoutine(LARGE_INTEGER inTotal, LARGE_INTEGER inDone, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                          DWORD inReason, HANDLE, HANDLE, LPVOID inData) {
  auto* context = static_cast<ZVHDDDevice::CopyProgressContext*>(inData);
  if (inReason != CALLBACK_CHUNK_FINISHED || !context) return PROGRESS_CONTINUE;
  const ULONGLONG total = static_cast<ULONGLONG>(inTotal.QuadPart);
  const ULONGLONG done = static_cast<ULONGLONG>(inDone.QuadPart);
  // An empty file is complete at its only report.
  const int percent = total ? static_cast<int>(done * 100 / total) : 100;
  if (percent != context->lastPercent) {
    context->lastPercent = percent;
    if (context->observer)
      context->observer->FileCopyProgress(context->source, context->destination, total / kMB, done / kMB, percent);
  }
  return PROGRESS_CONTINUE;
}

// Renames the file of handle `h` (open with DELETE access) onto `destination`, replacing it: not
// written through, so that a batch's renames reach the disk with one flush of their folders. The
// system's error, or 0.
DWORD RenameThrough(HANDLE h, const wstring16& destination) {
  const std::size_t bytes = destination.size() * sizeof(WCHAR);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, destination.data(), bytes);
  return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))
             ? 0
             : (GetLastError() ? GetLastError() : ERROR_GEN_FAILURE);
}

// Flushes the new copy `work`, then renames it onto `destination`, replacing its earlier copy in
// one rename; through one handle on the copy for both where it may be written (a read-only copy is
// flushed on its own first). The earlier copy is held open across the rename and handed to
// `ioEarlier`: it is freed at its handle's close, behind the copy, where the rename would wait for
// it (on a volume that discards what it frees, a wait on the disk for every file). The system's
// error, or 0 once the copy took the name.
DWORD FlushAndRenameOne(const wstring16& work, const wstring16& destination, HandleCloser& ioEarlier) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = CreateFileW(work.c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    if (error != ERROR_ACCESS_DENIED) return error;
    if (const HRESULT flushed = FlushFile(work); FAILED(flushed)) return HRESULT_CODE(flushed);
    h = CreateFileW(work.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
  } else if (!FlushFileBuffers(h)) {
    const DWORD error = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    CloseHandle(h);
    return error;
  }
  HANDLE earlier = CreateFileW(destination.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD error = RenameThrough(h, destination);
  // Windows replaces no read-only file.
  if (error == ERROR_ACCESS_DENIED && SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_NORMAL))
    error = RenameThrough(h, destination);
  CloseHandle(h);
  if (earlier != INVALID_HANDLE_VALUE) {
    if (error == 0)
      ioEarlier.Add(earlier);
    else
      CloseHandle(earlier);
  }
  return error;
}

}  // namespace

ZVHDDDevice::ZVHDDDevice(DeviceInfoTypeEnum inType) { m_Info.m_Type = inType; }

// ---- source interface

HRESULT ZVHDDDevice::MapSourcePath(const wstring16& in, wstring16& out) {
  out = in;
  return S_OK;
}

HRESULT ZVHDDDevice::CheckFilesAreReadable(const wstring16& inPath) {
  Log().Info(fctexts::kCheckFilesAreReadable, inPath);
  if (IsFolder(inPath)) {
    Log().Info(fctexts::kPathIsDirectory);
    std::set<wstring16> entries;
    FCUtils::ListFolderFiles(inPath, entries);
    for (const wstring16& entry : entries)
      if (!IsFolder(entry) && !CanBeRead(entry)) return E_FAIL;
    return S_OK;
  }
  Log().Info(fctexts::kPathIsFile);
  return CanBeRead(inPath) ? S_OK : E_FAIL;
}

HRESULT ZVHDDDevice::GetSourceSize(const wstring16& inPath, LONGLONG& outSize) {
  return MeasureSource(inPath, outSize);
}

HRESULT ZVHDDDevice::CheckAccess() {
  switch (m_Info.m_Type) {
    case DEVICE_TYPE_LOCAL_HARD_DRIVE:
    case DEVICE_REMOVABLE_USB_DEVICE:
      return S_OK;
    case DEVICE_TYPE_NETWORK_HARD_DRIVE:
      break;
    default:
      return E_FAIL;
  }
  if (FAILED(begin())) return E_FAIL;
  // The share is writable when a file can be made and removed at its root.
  const wstring16 probe = Join(m_Info.m_NetworkPath, fctexts::kAccessFile);
  HANDLE h = CreateFileW(probe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return E_FAIL;
  CloseHandle(h);
  DeleteFileW(probe.c_str());
  return S_OK;
}

HRESULT ZVHDDDevice::SetDeviceParameter(int inIndex, const GenericParam& inValue) {
  switch (inIndex) {
    case PARAM_NETWORK_PATH:
      m_Info.m_NetworkPath = inValue.GetText();
      return S_OK;
    case PARAM_USER_NAME:
      m_Info.m_NetworkUserName = inValue.GetText();
      return S_OK;
    case PARAM_PASSWORD:
      // Kept in the description only: never logged, never written.
      m_Info.m_NetworkPassword = inValue.GetText();
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

HRESULT ZVHDDDevice::GetDeviceParameter(int inIndex, GenericParam& outValue) {
  switch (inIndex) {
    case PARAM_NETWORK_PATH:
      outValue.SetString(m_Info.m_NetworkPath.c_str());
      return S_OK;
    case PARAM_USER_NAME:
      outValue.SetString(m_Info.m_NetworkUserName.c_str());
      return S_OK;
    case PARAM_PASSWORD:
      outValue.SetString(m_Info.m_NetworkPassword.c_str());
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

HRESULT ZVHDDDevice::RefreshInfo() {
  const WCHAR letter = m_Info.m_DeviceLetter;
  if (!letter) {
    Log().Error(fctexts::kOpenFailed);
    return E_FAIL;
  }
  zvlib::CZVDisk disk;
  disk.m_DiskNumber = static_cast<DWORD>(zvlib::CZVSystem::GetDiskNumberFromLetter(letter));
  if (!disk.Open()) {
    Log().Error(fctexts::kOpenFailed);
    return E_FAIL;
  }
  if (!disk.Enumerate()) {
    disk.Close();
    return E_FAIL;
  }
  for (DWORD i = 0; i < disk.GetPartitionCount(); ++i) {
    zvlib::CZVPartition partition = disk.GetPartition(i);
    zvlib::CZVString mountPoint;
    if (partition.IsEmpty() || partition.IsContainer() || !partition.GetMountPoint(mountPoint) ||
        zvplatform::FoldCase(mountPoint[0]) != zvplatform::FoldCase(letter))
      continue;
    const HRESULT described = DescribePartition(disk, partition, m_Info);
    if (described == ERROR_DISK_TEST) {
      disk.Close();
      return ERROR_DISK_TEST;
    }
    if (described == S_FALSE) Log().Error(fctexts::kVolumeInformationFailed, mountPoint);
  }
  disk.Close();
  return S_OK;
}

HRESULT ZVHDDDevice::DescribePartition(zvlib::CZVDisk& inDisk, zvlib::CZVPartition& inPartition, ZVDeviceInfo& ioInfo) {
  WCHAR name[MAX_PATH] = {};
  inDisk.GetFriendlyName(name, MAX_PATH);
  ioInfo.m_Name = name;
  zvlib::CZVString mountPoint;
  ioInfo.m_DeviceLetter = inPartition.GetMountPoint(mountPoint) ? mountPoint[0] : WCHAR(0);
  const ULONGLONG length = static_cast<ULONGLONG>(inPartition.m_Length);
  const ULONGLONG used = inPartition.m_Volume.GetUsedSpace();
  ioInfo.m_AvailableBytes = static_cast<LONGLONG>(length > used ? length - used : 0);
  ioInfo.m_AvailableSpace = ioInfo.m_AvailableBytes / static_cast<LONGLONG>(kMB);
  ioInfo.m_Capacity = static_cast<LONGLONG>(length / kMB);
  ioInfo.m_DiskNumber = inDisk.m_DiskNumber;
  ioInfo.m_PartitionNumber = inPartition.m_PartitionNumber;
  bool fixed = false;
  if (FAILED(BootableUSBCreator().IsFixedDisk(fixed, inDisk.m_DiskNumber))) return ERROR_DISK_TEST;
  ioInfo.m_bFlash = !fixed;
  WCHAR fileSystem[kFileSystemChars + 1] = {};
  if (inPartition.m_Volume.GetFileSystemName(fileSystem, kFileSystemChars + 1)) ioInfo.m_FileSystem = fileSystem;
  WCHAR label[MAX_PATH + 1] = {};
  DWORD serial = 0;
  if (mountPoint.empty() ||
      !GetVolumeInformationW(mountPoint.c_str(), label, MAX_PATH + 1, &serial, nullptr, nullptr, nullptr, 0))
    return S_FALSE;
  ioInfo.m_VolumeSerialNumber = serial;
  ioInfo.m_VolumeLabel = label;
  return S_OK;
}

HRESULT ZVHDDDevice::SetBootable() {
  Log().Entering(fctexts::kHDDSetBootable);
  const WCHAR letter[] = {m_Info.m_DeviceLetter, u':', 0};
  Log().Info(fctexts::kHDDGetDriveLetter, letter);
  BootableUSBCreator creator(m_Observer);
  WCHAR newLetter = m_Info.m_DeviceLetter;
  const HRESULT hr = creator.CreateBootablePartition(newLetter, m_Info.m_DiskNumber, m_Info.m_PartitionNumber,
                                                     m_bTryConversion, m_bSetOEMID);
  if (FAILED(hr)) {
    Log().Error(fctexts::kCreateBootablePartitionFailed);
    return hr;
  }
  Log().Info(fctexts::kCreateBootablePartitionOK);
  m_Info.m_DeviceLetter = newLetter;
  m_TemporaryLetter = creator.TakeTemporaryLetter();
  return S_OK;
}

// ---- copy interface

HRESULT ZVHDDDevice::begin() {
  Log().Entering(fctexts::kHDDBegin);
  if (m_Info.m_Type != DEVICE_TYPE_NETWORK_HARD_DRIVE) return Traced(S_OK);
  return Traced(ConnectShare());
}

HRESULT ZVHDDDevice::ConnectShare() {
  // No drive letter is mapped; the current user's credentials (no user, no password), and the
  // system may ask for others. The connection stays after end.
  wstring16 remote = m_Info.m_NetworkPath.substr(0, kMaxRemoteNameChars);
  WCHAR noLocalName[] = u"";
  NETRESOURCEW resource{};
  resource.dwType = RESOURCETYPE_DISK;
  resource.lpLocalName = noLocalName;
  resource.lpRemoteName = remote.data();
  resource.lpProvider = nullptr;
  return WNetAddConnection3W(nullptr, &resource, nullptr, nullptr, CONNECT_INTERACTIVE) == NO_ERROR ? S_OK : E_FAIL;
}

HRESULT ZVHDDDevice::end() {
  Log().Entering(fctexts::kHDDEnd);
  return Traced(S_OK);
}

HRESULT ZVHDDDevice::Prepare() {
  Log().Entering(fctexts::kHDDPrepare);
  HRESULT hr = m_bBootable ? SetBootable() : S_OK;
  if (SUCCEEDED(hr) && !m_VolumeName.empty()) {
    Log().Info(fctexts::kSettingVolumeName, m_VolumeName);
    DoSetTargetVolName(m_VolumeName);
  }
  return Traced(hr);
}

void ZVHDDDevice::DoSetTargetVolName(const wstring16& inVolumeName) {
  Log().Entering(fctexts::kDoSetTargetVolName, inVolumeName);
  const WCHAR root[] = {m_Info.m_DeviceLetter, u':', u'\\', 0};
  Traced(SetVolumeLabelW(root, inVolumeName.c_str()) ? S_OK : E_FAIL);
}

HRESULT ZVHDDDevice::SetBootable(bool inMustBeBootable, const wstring16& inPath, bool inFirstMediaOnly,
                                 bool inSetOEMID, bool inTryConversion) {
  m_bBootable = inMustBeBootable;
  m_BootPath = inPath;
  m_VolumeName = inPath;
  m_bFirstMediaOnly = inFirstMediaOnly;
  m_bSetOEMID = inSetOEMID;
  m_bTryConversion = inTryConversion;
  return S_OK;
}

HRESULT ZVHDDDevice::SetTargetVolName(const wstring16& inVolumeName) {
  m_VolumeName = inVolumeName;
  return S_OK;
}

HRESULT ZVHDDDevice::SetCancel(bool inCancel) {
  m_bCancel = inCancel;
  m_CopyCancel = inCancel ? TRUE : FALSE;
  return S_OK;
}

wstring16 ZVHDDDevice::DestinationRoot() const {
  if (m_Info.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE) return m_Info.m_NetworkPath;
  return wstring16{m_Info.m_DeviceLetter, u':'};
}

// A disk's volume stores each file in whole clusters; a share's are its server's business.
DWORD ZVHDDDevice::GetClusterBytes() {
  if (m_Info.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE || !m_Info.m_DeviceLetter) return 0;
  const WCHAR root[] = {m_Info.m_DeviceLetter, u':', u'\\', 0};
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) return 0;
  return sectorsPerCluster * bytesPerSector;
}

// Measured once for a medium: its copy and its verification report progress against one total.
ULONGLONG ZVHDDDevice::TotalSize(const PathVector& inSources) {
  if (inSources == m_MeasuredSources) return m_MeasuredBytes;
  ULONGLONG total = 0;
  for (const wstring16& source : inSources) {
    LONGLONG size = 0;
    if (SUCCEEDED(GetSourceSize(source, size))) total += static_cast<ULONGLONG>(size);
  }
  m_MeasuredSources = inSources;
  m_MeasuredBytes = total;
  return total;
}

void ZVHDDDevice::ReportProgress(ProgressTypeEnum inType, int inPercent) {
  if (m_Observer) m_Observer->ProgressInfo(inType, inPercent, m_CopiedBytes / kMB, m_TotalBytes / kMB);
}

void ZVHDDDevice::CommitSource(const wstring16& inSource) {
  if (m_pDBSessionManager) m_Uncommitted.push_back(inSource);
}

// Windows writes a whole volume's cached files out through a handle on the volume (a share has
// none here): one flush per medium rather than one per file.
HRESULT ZVHDDDevice::FlushWritten() {
  if (m_Info.m_Type != DEVICE_TYPE_NETWORK_HARD_DRIVE) {
    const wstring16 volume = zvplatform::Format(u"\\\\.\\%c:", m_Info.m_DeviceLetter);
    HANDLE h = CreateFileW(volume.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return FromWin32(GetLastError());
    const BOOL flushed = FlushFileBuffers(h);
    const DWORD error = GetLastError();
    CloseHandle(h);
    return flushed ? S_OK : FromWin32(error);
  }
  return FlushFiles(m_WrittenFiles);
}

// The files flushed behind the copy are waited for first: no file is flushed by two threads.
HRESULT ZVHDDDevice::FlushMedium() {
  HRESULT behind = m_FlushBehind.Finish();
  if (SUCCEEDED(behind)) behind = m_FlushBehindFailure;
  m_FlushBehindFailure = S_OK;
  const HRESULT flushed = FlushWritten();
  return FAILED(behind) ? behind : flushed;
}

HRESULT ZVHDDDevice::CommitWritten() {
  // With nothing to commit, the files flushed behind are left to the verification's commit.
  return m_Uncommitted.empty() ? S_OK : CommitFlushed(FlushMedium());
}

HRESULT ZVHDDDevice::CommitFlushed(HRESULT flushed) {
  PathVector sources;
  sources.swap(m_Uncommitted);
  if (sources.empty()) return S_OK;
  if (FAILED(flushed)) {
    Log().Error(fctexts::kFlushMediumFailed, DestinationRoot(), static_cast<DWORD>(flushed));
    return flushed;
  }
  for (const wstring16& source : sources) m_pDBSessionManager->CommitFile(m_CurrentMediaNumber, source);
  return S_OK;
}

HRESULT ZVHDDDevice::Copy(const PathVector& inSources, const PathVector& inDestinations, SkippedFiles& ioSkipped,
                          int inCopyMode, const wstring16& inVolumeName, const wstring16& inCopyText,
                          bool inCommitEachFile) {
  Log().Entering(fctexts::kCopy);
  if (Fakes().FakeBurn == 1) {
    if (Fakes().FakeFailBurn != 1) {
      Log().Info(fctexts::kFakeBurnLine);
      return Traced(S_OK);
    }
    Log().Info(fctexts::kFakeFailBurnLine);
    return Traced(E_FAIL);
  }
  m_bCancel = false;
  m_CopyCancel = FALSE;
  m_TotalBytes = 0;
  m_CopiedBytes = 0;
  m_FolderFilesCopied.clear();
  m_CopiedSources = inSources;
  m_RetryingMedium = m_LastCopiedMedium == m_CurrentMediaNumber && m_LastCopiedSession == m_SessionCreated;
  if (!m_RetryingMedium) m_VerifyFailed.clear();
  m_LastCopiedMedium = m_CurrentMediaNumber;
  m_LastCopiedSession = m_SessionCreated;
  if (inCopyMode == 3) return Traced(BuildIsoImage(inSources, inDestinations, inVolumeName, inCopyText));

  m_TotalBytes = TotalSize(inSources);
  m_Uncommitted.clear();
  m_WrittenFiles.clear();
  m_EarlierInPlace.clear();
  m_WrittenThisCopy.clear();
  // What a stopped process or a failed attempt left under a work name goes before any is made.
  m_ReservedWork.clear();
  m_PendingReplaces.clear();
  m_PendingBytes = 0;
  m_RoomSeen = 0;
  m_RoomCluster = 0;
  m_ListedAhead.clear();
  if (m_pDBSessionManager) {
    const std::vector<wstring16> stay = RemoveWorkFiles(*m_pDBSessionManager, m_pDBSessionManager->GetCurrentSessionName());
    m_WorkFilesLeft.insert(m_WorkFilesLeft.end(), stay.begin(), stay.end());
  }
  m_FlushBehind.Finish();  // what an earlier copy left: its commit, if it had one, heard it
  m_FlushBehindFailure = S_OK;
  if (m_Observer) m_Observer->CopyStarted();
  ReportProgress(PROGRESS_COPY, 0);
  const wstring16 root = DestinationRoot();
  HRESULT result = S_OK;
  for (std::size_t i = 0; i < inSources.size() && i < inDestinations.size(); ++i) {
    const wstring16& source = inSources[i];
    const wstring16 destination = root + inDestinations[i];
    HRESULT r = IsFolder(source) ? CopyDirectory(source, destination, ioSkipped)
                                 : CopyOneFile(Join(destination, FileNameOf(source)), ioSkipped, source, nullptr);
    // An entry's replaced files take their names before the entry is counted written.
    if (SUCCEEDED(r) && (!m_PendingReplaces.empty() || !m_Settling.empty())) r = SettleReplaces(ioSkipped);
    if (r == CANCELED_BY_USER) {
      result = r;
      break;
    }
    if (SUCCEEDED(r) && inCommitEachFile && !TouchesSkipped(ioSkipped, source)) CommitSource(source);
    // A failed entry does not stop the medium, but the medium fails with the first failure.
    if (FAILED(r) && SUCCEEDED(result)) result = r;
  }
  // The batches settling behind a failed or cancelled entry end as they were begun; what it left in
  // the batch takes no name.
  if (const HRESULT behind = FinishSettling(ioSkipped); FAILED(behind) && SUCCEEDED(result)) result = behind;
  DropReplaces();
  m_ListedAhead.clear();
  const HRESULT committed = CommitWritten();
  if (SUCCEEDED(result) && FAILED(committed)) result = committed;
  if (m_Observer) m_Observer->CopyFinished();
  return Traced(result);
}

HRESULT ZVHDDDevice::RemoveCopy(const wstring16& inSourceFile, const PathVector& inSources,
                                const PathVector& inDestinations, bool* outEarlierKept) {
  if (outEarlierKept) *outEarlierKept = false;
  const wstring16 root = DestinationRoot();
  for (std::size_t i = 0; i < inSources.size() && i < inDestinations.size(); ++i) {
    const wstring16& source = inSources[i];
    wstring16 copy;
    // Where Copy put it: a file named alone into its destination, a folder's files below the
    // folder's destination.
    if (zvplatform::EqualsNoCase(source, inSourceFile))
      copy = Join(root + inDestinations[i], FileNameOf(source));
    else if (inSourceFile.size() > source.size() + 1 && inSourceFile[source.size()] == u'\\' &&
             zvplatform::EqualsNoCase(std::u16string_view(inSourceFile).substr(0, source.size()), source))
      copy = Join(root + inDestinations[i], inSourceFile.substr(source.size() + 1));
    else
      continue;
    // Its flush, queued or to come, goes with it; a failure of another file's stays for the medium.
    if (const HRESULT behind = m_FlushBehind.Finish(); FAILED(behind) && SUCCEEDED(m_FlushBehindFailure))
      m_FlushBehindFailure = behind;
    std::erase_if(m_WrittenFiles, [&](const wstring16& written) { return zvplatform::EqualsNoCase(written, copy); });
    m_VerifyFailed.erase(copy);
    if (m_EarlierInPlace.erase(copy)) {
      if (outEarlierKept) *outEarlierKept = true;
      return S_OK;
    }
    // A copy this run did not write is the medium's earlier one: it stays.
    if (!m_WrittenThisCopy.count(copy)) {
      if (outEarlierKept) *outEarlierKept = Exists(copy);
      return S_FALSE;
    }
    m_WrittenThisCopy.erase(copy);
    SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(copy.c_str())) return S_OK;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? S_FALSE : FromWin32(error);
  }
  return S_FALSE;
}

HRESULT ZVHDDDevice::CopyOneFile(const wstring16& inDestination, SkippedFiles& ioSkipped, const wstring16& inSource,
                                 const ULONGLONG* inListedSize, Listed inListed) {
  if (m_bCancel) return CANCELED_BY_USER;
  // A file left off while an earlier attempt at this medium was written stays off.
  if (ioSkipped.count(inSource)) return S_OK;
  // A file of a folder's listing is known to exist, with its size, and its destination folder was
  // just made; only a file named alone is asked about (this runs once per file of a medium).
  ULONGLONG sourceSize = inListedSize ? *inListedSize : 0;
  if (!inListedSize) {
    WIN32_FILE_ATTRIBUTE_DATA source{};
    if (inSource.empty() || !GetFileAttributesExW(inSource.c_str(), GetFileExInfoStandard, &source))
      return E_INVALIDARG;
    sourceSize = static_cast<ULONGLONG>(source.nFileSizeHigh) << 32 | source.nFileSizeLow;
  }
  // A file its folder's listing did not hold is made without a look: one that another program put
  // there meanwhile fails the create, and is looked at then. One the listing held is replaced as if
  // looked at: a replace already stands a file gone before its rename. A retry looks again.
  bool unseen = inListed == Listed::Absent;
  bool listed = inListed == Listed::File;
  for (bool folderMade = inListedSize != nullptr;; folderMade = false) {
    if (m_bCancel) return CANCELED_BY_USER;
    const wstring16 folder = ParentOf(inDestination);
    if (!folderMade && !folder.empty() && !Exists(folder)) SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    const bool exists = listed || (!unseen && Exists(inDestination));
    listed = false;
    const Existing judged = exists ? JudgeExisting(inSource, inDestination) : Existing::Other;
    // This session's whole copy stays as it is; the verification reads it as any other.
    if (exists && judged == Existing::Finished) {
      // Written by this session (an earlier process of it): a file left off takes it off again.
      m_WrittenThisCopy.insert(inDestination);
      if (m_Info.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE) m_WrittenFiles.push_back(inDestination);
      m_CopiedBytes += sourceSize;
      const int percent = m_TotalBytes ? static_cast<int>(m_CopiedBytes * 100 / m_TotalBytes) : 0;
      if (m_Observer) m_Observer->CopyProgress(percent);
      ReportProgress(PROGRESS_COPY, percent);
      return S_OK;
    }
    bool overwrite = true;
    if (exists && judged == Existing::Other && m_Observer) m_Observer->FileAlreadyExists(inDestination, overwrite);
    if (!overwrite) {
      ioSkipped.insert(inSource);
      return S_OK;
    }
    bool roomFreed = !RoomBesideBatch(sourceSize);
    if (roomFreed)
      if (const HRESULT freed = FreeEarlierRoom(ioSkipped); FAILED(freed)) return freed;
    DWORD error = 0;
    HRESULT settled = S_OK;
    for (;;) {
      m_CopyProgressContext = CopyProgressContext{m_Observer, inSource, inDestination, -1};
      // A file already there is replaced only by a whole copy; a failed copy starts again from the
      // beginning, so the copy is not made restartable.
      if (exists)
        error = ReplaceFile(inSource, inDestination, sourceSize, ioSkipped, settled);
      else if (!CopyFileExW(inSource.c_str(), inDestination.c_str(), CopyProgressRoutine, &m_CopyProgressContext,
                            &m_CopyCancel, unseen ? COPY_FILE_FAIL_IF_EXISTS : 0))
        error = GetLastError();
      // The room was counted from an earlier look: a disk another program filled since fails the
      // copy, which then gets the earlier copies' room back first, as a look would have made it do.
      if (roomFreed || (error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL) || !HoldsEarlierRoom()) break;
      roomFreed = true;
      if (const HRESULT freed = FreeEarlierRoom(ioSkipped); FAILED(freed)) return freed;
    }
    if (unseen && error == ERROR_FILE_EXISTS) {
      unseen = false;
      continue;
    }
    if (error == 0) {
      // A replaced file takes its name with its batch, flushed before and after.
      if (!exists) {
        m_WrittenThisCopy.insert(inDestination);
        if (m_Info.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE) m_WrittenFiles.push_back(inDestination);
        if (sourceSize >= m_FlushBehindBytes) m_FlushBehind.Add(inDestination);
      }
      if (FAILED(settled)) return settled;
      m_CopiedBytes += sourceSize;
      const int percent = m_TotalBytes ? static_cast<int>(m_CopiedBytes * 100 / m_TotalBytes) : 0;
      if (m_Observer) m_Observer->CopyProgress(percent);
      ReportProgress(PROGRESS_COPY, percent);
      return S_OK;
    }
    Log().Error(fctexts::kCopyError, inSource, inDestination);
    // A cancelled copy is not the client's to retry: asking again would copy again for ever.
    if (m_bCancel || m_CopyCancel) return CANCELED_BY_USER;
    // A source gone as its copy opened it is no copy error: the copy engine names it with the files
    // gone or changed since the plan once the copy returns, and the medium keeps what it held.
    if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) && !Exists(inSource)) {
      if (exists && judged == Existing::Other)
        m_EarlierInPlace.insert(inDestination);
      return S_OK;
    }
    const ErrorAnswer answer = AskAboutCopyError(m_Observer, inSource, error, ioSkipped);
    if (answer == ErrorAnswer::Retry) continue;
    return answer == ErrorAnswer::Skip ? S_OK : E_FAIL;
  }
}

ZVHDDDevice::Existing ZVHDDDevice::JudgeExisting(const wstring16& inSource, const wstring16& inDestination) const {
  if (m_VerifyFailed.count(inDestination)) return Existing::Ours;
  // Before this session wrote to the medium, whatever it holds is another's.
  if (!m_RetryingMedium && !m_SessionResumed) return Existing::Other;
  WIN32_FILE_ATTRIBUTE_DATA source{}, destination{};
  if (!GetFileAttributesExW(inSource.c_str(), GetFileExInfoStandard, &source) ||
      !GetFileAttributesExW(inDestination.c_str(), GetFileExInfoStandard, &destination) ||
      (destination.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Existing::Other;
  // The copy sets the source's last-write time once every byte is written: a copy cut short has
  // the time it was cut at, and fewer bytes.
  const bool whole = SameSizeAndTime(source, destination);
  const bool since =
      m_SessionCreated > 0 && zvplatform::UnixSecondsFromFileTime(destination.ftLastWriteTime) >= m_SessionCreated;
  // A medium copied again in this process failed its copy, its flush or its verification: what it
  // wrote is written again, as its bytes may never have reached the disk.
  if (m_RetryingMedium) return whole || since ? Existing::Ours : Existing::Other;
  if (whole) return Existing::Finished;
  return since ? Existing::Ours : Existing::Other;
}

bool ZVHDDDevice::ReserveWorkNames(const std::vector<WorkNamesOf>& inFolders) {
  std::vector<wstring16> works;
  for (const WorkNamesOf& folder : inFolders) {
    if (folder.names.empty()) continue;
    if (!m_WorkToken) m_WorkToken = NewWorkToken();
    std::unordered_set<wstring16> taken;
    for (const wstring16& name : folder.sourceNames) taken.insert(Folded(name));
    for (const wstring16& name : folder.targetNames) taken.insert(Folded(name));
    const bool listed = !folder.sourceNames.empty() || !folder.targetNames.empty();
    for (std::size_t i = 0; i < folder.names.size(); ++i) {
      wstring16 name;
      do {
        name = WorkName(m_WorkToken, ++m_WorkCount);
        // Without the folders' listings each name is looked for in both.
      } while (taken.count(Folded(name)) || (!listed && (Exists(Join(folder.destinationFolder, name)) ||
                                                         Exists(Join(folder.sourceFolder, name)))));
      works.push_back(Join(folder.destinationFolder, name));
    }
  }
  if (works.empty()) return true;
  if (m_pDBSessionManager && FAILED(m_pDBSessionManager->AddWorkFiles(works))) {
    for (const wstring16& work : works) Log().Error(fctexts::kWorkFileNotRecorded, work, ParentOf(work));
    return false;
  }
  std::size_t next = 0;
  for (const WorkNamesOf& folder : inFolders)
    for (const wstring16& name : folder.names) m_ReservedWork[Join(folder.destinationFolder, name)] = works[next++];
  return true;
}

DWORD ZVHDDDevice::ReplaceFile(const wstring16& inSource, const wstring16& inDestination, ULONGLONG inSize,
                               SkippedFiles& ioSkipped, HRESULT& outSettled) {
  outSettled = S_OK;
  wstring16 work;
  if (const DWORD error = MakeWorkCopy(inSource, inDestination, work)) return error;
  m_PendingReplaces.push_back({inSource, work, inDestination});
  m_PendingBytes += inSize;
  if (m_PendingReplaces.size() >= m_ReplaceBatchFiles || m_PendingBytes >= m_ReplaceBatchBytes)
    outSettled = SettleReplacesBehind(ioSkipped);
  return 0;
}

DWORD ZVHDDDevice::MakeWorkCopy(const wstring16& inSource, const wstring16& inDestination, wstring16& outWork) {
  // Against a program that keeps making the names taken, the copy fails as one whose name is taken.
  constexpr int kMaxWorkNames = 4;
  for (int tries = 1;; ++tries) {
    auto reserved = m_ReservedWork.find(inDestination);
    if (reserved == m_ReservedWork.end()) {
      if (!ReserveWorkNames({{ParentOf(inSource), ParentOf(inDestination), {FileNameOf(inDestination)}, {}, {}}}))
        return ERROR_WRITE_FAULT;
      reserved = m_ReservedWork.find(inDestination);
    }
    outWork = reserved->second;
    m_ReservedWork.erase(reserved);
    if (CopyFileExW(inSource.c_str(), outWork.c_str(), CopyProgressRoutine, &m_CopyProgressContext, &m_CopyCancel,
                    COPY_FILE_FAIL_IF_EXISTS))
      return 0;
    const DWORD error = GetLastError();
    // A failed copy removes what it made: the name holds nothing of this run's, and a file there
    // (the one that took the name first, or one made since) is another's.
    ForgetWorkNames({outWork});
    if (error != ERROR_FILE_EXISTS || tries == kMaxWorkNames) return error ? error : ERROR_GEN_FAILURE;
  }
}

void ZVHDDDevice::DropWorkFiles(const std::vector<wstring16>& inWorks) {
  std::vector<wstring16> gone;
  for (const wstring16& work : inWorks) {
    SetFileAttributesW(work.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(work.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) gone.push_back(work);
  }
  // One that stays keeps its record: the medium's end tries it again.
  ForgetWorkNames(gone);
}

void ZVHDDDevice::ForgetWorkNames(const std::vector<wstring16>& inWorks) {
  if (m_pDBSessionManager && !inWorks.empty())
    m_pDBSessionManager->ForgetWorkFiles(m_pDBSessionManager->GetCurrentSessionName(), inWorks);
}

ZVHDDDevice::Renamed ZVHDDDevice::FlushAndRename(const std::vector<PendingReplace>& inBatch, HandleCloser& ioEarlier) {
  // Each new copy is whole on disk before it takes its file's name: whatever stops the copy, a name
  // holds its earlier copy or its new one. The files are flushed each, many at once (a volume's flush
  // would write what every other program left unwritten on it too), each renamed once flushed.
  Renamed result;
  result.errors.assign(inBatch.size(), 0);
  ForEachAtOnce(inBatch.size(), [&](std::size_t i) {
    result.errors[i] = FlushAndRenameOne(inBatch[i].work, inBatch[i].destination, ioEarlier);
  });
  std::vector<wstring16> folders;
  std::set<wstring16, NoCaseLess> seen;
  for (std::size_t i = 0; i < inBatch.size(); ++i)
    if (result.errors[i] == 0 && seen.insert(ParentOf(inBatch[i].destination)).second)
      folders.push_back(ParentOf(inBatch[i].destination));
  // The renames are on disk before the copy commits any of these files.
  result.folders = FlushFiles(folders);
  return result;
}

HRESULT ZVHDDDevice::SettleReplaces(SkippedFiles& ioSkipped) {
  const HRESULT behind = FinishSettling(ioSkipped);
  std::vector<PendingReplace> batch;
  batch.swap(m_PendingReplaces);
  m_PendingBytes = 0;
  const HRESULT settled = batch.empty() ? S_OK : Settled(batch, FlushAndRename(batch, m_EarlierCopies), ioSkipped);
  return FAILED(behind) ? behind : settled;
}

HRESULT ZVHDDDevice::SettleReplacesBehind(SkippedFiles& ioSkipped) {
  HRESULT result = S_OK;
  while (m_Settling.size() >= kBatchesSettlingBehind) {
    const HRESULT settled = FinishOldestSettling(ioSkipped);
    if (FAILED(settled) && SUCCEEDED(result)) result = settled;
  }
  SettlingBatch settling;
  settling.batch.swap(m_PendingReplaces);
  m_PendingBytes = 0;
  try {
    settling.renamed = std::async(std::launch::async, FlushAndRename, settling.batch, std::ref(m_EarlierCopies));
  } catch (const std::system_error&) {
    // No thread to spare: the batch is settled here and now.
    const HRESULT settled = Settled(settling.batch, FlushAndRename(settling.batch, m_EarlierCopies), ioSkipped);
    return FAILED(result) ? result : settled;
  }
  m_Settling.push_back(std::move(settling));
  return result;
}

HRESULT ZVHDDDevice::FinishOldestSettling(SkippedFiles& ioSkipped) {
  SettlingBatch settling = std::move(m_Settling.front());
  m_Settling.pop_front();
  return Settled(settling.batch, settling.renamed.get(), ioSkipped);
}

HRESULT ZVHDDDevice::FinishSettling(SkippedFiles& ioSkipped) {
  HRESULT result = S_OK;
  while (!m_Settling.empty()) {
    const HRESULT settled = FinishOldestSettling(ioSkipped);
    if (FAILED(settled) && SUCCEEDED(result)) result = settled;
  }
  return result;
}

HRESULT ZVHDDDevice::Settled(std::vector<PendingReplace>& ioBatch, const Renamed& inRenamed, SkippedFiles& ioSkipped) {
  HRESULT result = S_OK;
  const std::vector<DWORD>& errors = inRenamed.errors;
  std::vector<wstring16> folders, renamed;  // folders: those of the files written again here
  std::set<wstring16, NoCaseLess> seen;
  const auto tookName = [&](const PendingReplace& p) {
    renamed.push_back(p.work);
    m_WrittenThisCopy.insert(p.destination);
    m_VerifyFailed.erase(p.destination);
  };
  // Every file that took its name is this run's copy before any question about the others.
  for (std::size_t i = 0; i < ioBatch.size(); ++i)
    if (errors[i] == 0) tookName(ioBatch[i]);
  for (std::size_t i = 0; i < ioBatch.size(); ++i) {
    if (errors[i] == 0) continue;
    PendingReplace& p = ioBatch[i];
    DWORD error = errors[i];
    bool made = true;  // p.work holds this run's new copy
    while (error != 0) {
      Log().Error(fctexts::kCopyError, p.source, p.destination);
      if (made) DropWorkFiles({p.work});
      if (m_bCancel || m_CopyCancel) return CANCELED_BY_USER;
      const ErrorAnswer answer = AskAboutCopyError(m_Observer, p.source, error ? error : ERROR_GEN_FAILURE, ioSkipped);
      if (answer == ErrorAnswer::Fail && SUCCEEDED(result)) result = E_FAIL;
      if (answer != ErrorAnswer::Retry) break;
      // Written again alone, under a new work name: copied, flushed and renamed.
      error = MakeWorkCopy(p.source, p.destination, p.work);
      made = error == 0;
      if (error == 0) error = FlushAndRenameOne(p.work, p.destination, m_EarlierCopies);
    }
    if (error == 0) {
      tookName(p);
      if (seen.insert(ParentOf(p.destination)).second) folders.push_back(ParentOf(p.destination));
    }
  }
  // The renames are on disk before the copy commits any of these files.
  const HRESULT folded = FAILED(inRenamed.folders) ? inRenamed.folders : FlushFiles(folders);
  if (FAILED(folded)) Log().Error(fctexts::kFlushMediumFailed, DestinationRoot(), static_cast<DWORD>(folded));
  // The new copies left their work names for good: a file made under one since is another's.
  else ForgetWorkNames(renamed);
  return FAILED(result) ? result : folded;
}

// The room check counted one replaced file's earlier copy beside the new tree, not a batch's: a
// file is written beside a batch's earlier copies (and those replaced whose handles are not yet
// closed) only while the volume has its room and a margin (for clusters and the file system's own
// records); else the batch is settled and the handles closed first, which gives their room back. A
// share's room is its server's business. The volume is looked at once for many files: its room
// is counted down by each file written (its clusters and one more for its folder's entries), and
// looked at again once the count runs short; the copy of a file that finds the disk full all the
// same frees the earlier copies' room and is tried again.
bool ZVHDDDevice::RoomBesideBatch(ULONGLONG inBytes) {
  constexpr ULONGLONG kMargin = 1ull << 20;
  if (!HoldsEarlierRoom() || m_Info.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE) {
    m_RoomSeen = 0;  // written uncounted
    return true;
  }
  if (!m_RoomCluster) m_RoomCluster = std::max<DWORD>(GetClusterBytes(), 1);
  const ULONGLONG charged = (inBytes + m_RoomCluster - 1) / m_RoomCluster * m_RoomCluster + m_RoomCluster;
  if (m_RoomSeen < charged + kMargin) {
    const wstring16 root = DestinationRoot() + u"\\";
    ULARGE_INTEGER available{};
    m_RoomSeen = GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr) ? available.QuadPart : 0;
    // What the look answers is the room of the next file alone: the count starts with it.
    if (m_RoomSeen < inBytes + kMargin) {
      m_RoomSeen = 0;
      return false;
    }
  }
  m_RoomSeen = m_RoomSeen > charged ? m_RoomSeen - charged : 0;
  return true;
}

bool ZVHDDDevice::HoldsEarlierRoom() {
  return !m_PendingReplaces.empty() || !m_Settling.empty() || m_EarlierCopies.Busy();
}

HRESULT ZVHDDDevice::FreeEarlierRoom(SkippedFiles& ioSkipped) {
  m_RoomSeen = 0;
  const HRESULT settled = SettleReplaces(ioSkipped);
  m_EarlierCopies.Finish();
  return settled;
}

void ZVHDDDevice::DropReplaces() {
  std::vector<wstring16> works;
  for (const PendingReplace& p : m_PendingReplaces) works.push_back(p.work);
  DropWorkFiles(works);
  m_PendingReplaces.clear();
  m_PendingBytes = 0;
}

HRESULT ZVHDDDevice::MediumDone() {
  m_EarlierCopies.Finish();
  m_ReservedWork.clear();
  if (!m_pDBSessionManager) return S_OK;
  // Every work file the record still names is tried again here: those that stay are all that is left.
  m_WorkFilesLeft = RemoveWorkFiles(*m_pDBSessionManager, m_pDBSessionManager->GetCurrentSessionName());
  return m_WorkFilesLeft.empty() ? S_OK : S_FALSE;
}

HRESULT ZVHDDDevice::CopyDirectory(const wstring16& inSource, const wstring16& inDestination,
                                   SkippedFiles& ioSkipped) {
  // A folder this copy makes holds, at its first listing, only the files the copy puts there.
  bool made = false;
  if (!Exists(inDestination)) {
    const int result = SHCreateDirectoryExW(nullptr, inDestination.c_str(), nullptr);
    if (result != ERROR_SUCCESS && result != static_cast<int>(ERROR_FILE_EXISTS) &&
        result != static_cast<int>(ERROR_ALREADY_EXISTS))
      return FromWin32(static_cast<DWORD>(result));
    made = result == ERROR_SUCCESS;
  }
  using Entry = ListedEntry;
  for (bool first = true;; first = false) {
    std::vector<Entry> entries;
    std::vector<wstring16> held, heldFolders;
    auto ahead = first ? m_ListedAhead.extract(inSource) : decltype(m_ListedAhead)::node_type();
    if (ahead) {
      entries = std::move(ahead.mapped().entries);
      held = std::move(ahead.mapped().held);
      heldFolders = std::move(ahead.mapped().heldFolders);
    }
    const DWORD listed = ahead ? 0 : ListFolder(inSource, [&](const wstring16& name, bool isFolder, ULONGLONG size) {
      entries.push_back({name, isFolder, size});
      return true;
    });
    if (listed != 0) {
      // A folder that cannot be listed is settled as a file that cannot be read: retried, skipped
      // whole, or the medium fails.
      Log().Error(fctexts::kListFolderFailed, inSource, listed);
      if (m_bCancel) return CANCELED_BY_USER;
      const ErrorAnswer answer = AskAboutCopyError(m_Observer, inSource, listed, ioSkipped);
      if (answer == ErrorAnswer::Retry) continue;
      return answer == ErrorAnswer::Skip ? S_OK : HRESULT_FROM_WIN32(listed);
    }
    // The files this folder's copy replaces get their work names in one record, named apart from
    // every entry of both folders; so do those of its folders the target holds, in the same write
    // of the record (a folder of folders then costs one write, not one for each). A name reserved
    // ahead so is not reserved again.
    const bool heldListed = ahead || ListFolder(inDestination, [&](const wstring16& name, bool isFolder, ULONGLONG) {
                                       held.push_back(name);
                                       if (isFolder) heldFolders.push_back(name);
                                       return true;
                                     }) == 0;
    // What the target held at each name, as the files' copies are told it: a folder there is looked at.
    std::unordered_map<wstring16, bool> heldKinds;
    if (heldListed) {
      for (const wstring16& name : held) heldKinds.emplace(Folded(name), false);
      for (const wstring16& name : heldFolders) heldKinds[Folded(name)] = true;
    }
    const auto listedAt = [&](const wstring16& name) {
      if (made && first) return Listed::Absent;
      if (!heldListed) return Listed::Unknown;
      const auto kind = heldKinds.find(Folded(name));
      return kind == heldKinds.end() ? Listed::Absent : kind->second ? Listed::Unknown : Listed::File;
    };
    if (!held.empty()) {
      std::vector<WorkNamesOf> folders;
      const auto replacedIn = [&](const wstring16& source, const wstring16& destination, const std::vector<Entry>& in,
                                  std::vector<wstring16>&& target) {
        std::unordered_set<wstring16> heldFiles;
        for (const wstring16& name : target) heldFiles.insert(Folded(name));
        WorkNamesOf folder{source, destination, {}, {}, std::move(target)};
        for (const Entry& e : in) {
          folder.sourceNames.push_back(e.name);
          if (!e.isFolder && heldFiles.count(Folded(e.name)) && !ioSkipped.count(Join(source, e.name)) &&
              !m_ReservedWork.count(Join(destination, e.name)))
            folder.names.push_back(e.name);
        }
        if (!folder.names.empty()) folders.push_back(std::move(folder));
      };
      replacedIn(inSource, inDestination, entries, std::vector<wstring16>(held));
      std::unordered_set<wstring16> targetFolders;
      for (const wstring16& name : heldFolders) targetFolders.insert(Folded(name));
      // Their listings are kept for their own copies: a file put in either folder since is met there
      // as one put there after the folder's listing.
      for (const Entry& e : entries) {
        if (!e.isFolder || !targetFolders.count(Folded(e.name))) continue;
        ListedAhead inner;
        // A folder that cannot be listed here is listed again at its turn.
        if (ListFolder(Join(inSource, e.name), [&](const wstring16& name, bool isFolder, ULONGLONG size) {
              inner.entries.push_back({name, isFolder, size});
              return true;
            }) != 0 ||
            ListFolder(Join(inDestination, e.name), [&](const wstring16& name, bool isFolder, ULONGLONG) {
              inner.held.push_back(name);
              if (isFolder) inner.heldFolders.push_back(name);
              return true;
            }) != 0)
          continue;
        replacedIn(Join(inSource, e.name), Join(inDestination, e.name), inner.entries, std::vector<wstring16>(inner.held));
        m_ListedAhead.insert_or_assign(Join(inSource, e.name), std::move(inner));
      }
      // A record that cannot be written reserves nothing: each replace then asks again, and fails.
      ReserveWorkNames(folders);
    }
    for (const Entry& e : entries) {
      const wstring16 s = Join(inSource, e.name);
      const wstring16 d = Join(inDestination, e.name);
      if (!e.isFolder) m_FolderFilesCopied.insert(s);
      ULONGLONG size = e.size;
      const HRESULT r = e.isFolder ? CopyDirectory(s, d, ioSkipped) : CopyOneFile(d, ioSkipped, s, &size, listedAt(e.name));
      if (r == S_OK) continue;
      if (r != CANCELED_BY_USER && e.isFolder) Log().Error(fctexts::kCopyDirectoryFailed, s, d);
      if (r != CANCELED_BY_USER && !e.isFolder) Log().Error(fctexts::kFileCopyFailed, s, d);
      return r;
    }
    return S_OK;
  }
}

HRESULT ZVHDDDevice::Verify(const PathVector& inSources, const PathVector& inDestinations, SkippedFiles& ioSkipped,
                            int inVerifMode) {
  m_Uncommitted.clear();
  // The copy has written the whole medium and the verification only reads it: the flush runs beside
  // the verification (on a large medium it takes as long), and ends before any row says written.
  // Without a session there is nothing to commit, and nothing to flush for.
  std::future<HRESULT> flush;
  if (m_pDBSessionManager) {
    try {
      flush = std::async(std::launch::async, [this] { return FlushMedium(); });
    } catch (const std::system_error&) {
    }
  }
  const HRESULT verified = VerifyMedium(inSources, inDestinations, ioSkipped, inVerifMode);
  const HRESULT flushed = flush.valid() ? flush.get() : m_Uncommitted.empty() ? S_OK : FlushMedium();
  // What was verified before a failure or a cancel is committed too.
  const HRESULT committed = CommitFlushed(flushed);
  return SUCCEEDED(verified) && FAILED(committed) ? committed : verified;
}

HRESULT ZVHDDDevice::VerifyMedium(const PathVector& inSources, const PathVector& inDestinations,
                                  SkippedFiles& ioSkipped, int /*inVerifMode*/) {
  Log().Entering(fctexts::kVerify);
  if (Fakes().FakeVerify == 1) {
    if (Fakes().FakeFailVerify != 1) {
      Log().Info(fctexts::kFakeVerifyLine);
      return Traced(S_OK);
    }
    Log().Info(fctexts::kFakeFailVerifyLine);
    return Traced(E_FAIL);
  }
  m_TotalBytes = TotalSize(inSources);
  m_CopiedBytes = 0;
  m_DifferingFile.clear();
  m_GoneCopy.clear();
  // What the copy met is known only for the sources it was given in this process.
  m_VerifyCopiedOnly = inSources == m_CopiedSources;
  ReportProgress(PROGRESS_VERIFICATION, 0);
  const wstring16 root = DestinationRoot();
  for (std::size_t i = 0; i < inSources.size() && i < inDestinations.size(); ++i) {
    const wstring16& source = inSources[i];
    const wstring16 destination = root + inDestinations[i];
    if (IsFolder(source)) {
      const HRESULT r = VerifyDirectory(source, destination, ioSkipped);
      if (r == CANCELED_BY_USER) return Traced(r);
      if (r != S_OK) {
        Log().Error(fctexts::kVerifyDirectoryFailed, source, destination);
        return Traced(r);
      }
      if (!TouchesSkipped(ioSkipped, source)) CommitSource(source);
      continue;
    }
    const wstring16 file = Join(destination, FileNameOf(source));
    for (int attempt = 0;; ++attempt) {
      const HRESULT r = VerifyFile(file, source, ioSkipped, nullptr);
      if (r == CANCELED_BY_USER) return Traced(r);
      if (r == S_OK) break;
      Log().Error(fctexts::kVerifyFileFailed, source, file);
      bool retry = false;
      if (m_Observer) m_Observer->VerifFailed(retry);
      // A mismatch that stays is a failed medium, however often the client asks again.
      if (!retry || attempt >= kMaxVerifyRetries) return Traced(E_FAIL);
    }
    if (!TouchesSkipped(ioSkipped, source)) CommitSource(source);
  }
  return Traced(S_OK);
}

struct VerifiedCrcs {
  DWORD source = kCrcUnreadable;
  DWORD destination = kCrcUnreadable;
  DWORD lastError = 0;  // the thread's last error after both reads
  zvlib::FileCrcNotes notes;
};

namespace {

VerifiedCrcs ReadCrcs(const wstring16& inSource, const wstring16& inDestination) {
  VerifiedCrcs pair;
  pair.source = zvlib::ComputeFileCrc32(inSource.c_str(), pair.notes);
  pair.destination = zvlib::ComputeFileCrc32(inDestination.c_str(), pair.notes);
  pair.lastError = GetLastError();
  return pair;
}

// A file smaller than this is read ahead; a larger one is read in parts by its CRC on threads of
// its own, when its turn comes.
constexpr ULONGLONG kReadAheadBelow = 64ull << 20;

// A folder's entries as the verification judges them, in its listing's order.
struct VerifiedEntry {
  wstring16 source, destination;
  ULONGLONG size = 0;
  bool isFolder = false;
  bool ahead = false;  // a file whose CRCs a helper may read before its turn
};

// Reads the CRC pairs of a folder's files on a helper thread ahead of the verifying thread, which
// takes them in the listing's order and reads itself any not yet begun. Only the reads are done
// ahead: what is judged, said and committed stays with the verifying thread, in order. The helper
// stops when its owner goes (a file judged unlike, a cancel), at most one file later.
class CrcReadAhead {
 public:
  explicit CrcReadAhead(const std::vector<VerifiedEntry>& inEntries)
      : m_Entries(inEntries), m_Pairs(inEntries.size()), m_Done(new std::atomic<bool>[inEntries.size()]()) {
    if (std::count_if(inEntries.begin(), inEntries.end(), [](const VerifiedEntry& e) { return e.ahead; }) < 2) return;
    try {
      m_Helper = std::thread([this] {
        while (!m_Stop.load(std::memory_order_relaxed) && ReadNext()) {
        }
      });
    } catch (const std::system_error&) {
      // No helper: each file is read in its turn.
    }
  }
  ~CrcReadAhead() {
    m_Stop.store(true, std::memory_order_relaxed);
    if (m_Helper.joinable()) m_Helper.join();
  }
  CrcReadAhead(const CrcReadAhead&) = delete;
  CrcReadAhead& operator=(const CrcReadAhead&) = delete;

  // The pair of entry i (a file read ahead); none when it could not be read here.
  std::optional<VerifiedCrcs> Take(std::size_t i) {
    while (!m_Done[i].load(std::memory_order_acquire)) {
      if (ReadNext()) continue;
      m_Done[i].wait(false, std::memory_order_acquire);  // the helper is reading it
    }
    return std::move(m_Pairs[i]);
  }

 private:
  // Claims the next file not yet claimed and reads it; false when none is left.
  bool ReadNext() {
    std::size_t i = 0;
    do {
      i = m_Next.fetch_add(1, std::memory_order_relaxed);
      if (i >= m_Entries.size()) return false;
    } while (!m_Entries[i].ahead);
    try {
      m_Pairs[i] = ReadCrcs(m_Entries[i].source, m_Entries[i].destination);
    } catch (const std::bad_alloc&) {
      // Left unread: the verifying thread reads it in its turn.
    }
    m_Done[i].store(true, std::memory_order_release);
    m_Done[i].notify_one();
    return true;
  }

  const std::vector<VerifiedEntry>& m_Entries;
  std::vector<std::optional<VerifiedCrcs>> m_Pairs;
  std::unique_ptr<std::atomic<bool>[]> m_Done;
  std::atomic<std::size_t> m_Next{0};
  std::atomic<bool> m_Stop{false};
  std::thread m_Helper;
};

}  // namespace

HRESULT ZVHDDDevice::VerifyFile(const wstring16& inDestination, const wstring16& inSource, SkippedFiles& ioSkipped,
                                const ULONGLONG* inListedSize, VerifiedCrcs* inRead) {
  if (m_bCancel) return CANCELED_BY_USER;
  if (ioSkipped.count(inSource)) return S_OK;
  const VerifiedCrcs read = inRead ? std::move(*inRead) : ReadCrcs(inSource, inDestination);
  zvlib::LogFileCrcNotes(read.notes);
  SetLastError(read.lastError);
  const DWORD sourceCrc = read.source;
  const DWORD destinationCrc = read.destination;
  // A side that cannot be read proves nothing, even when both answers look alike.
  if (sourceCrc != destinationCrc || sourceCrc == kCrcUnreadable) {
    // A missing side is no mismatch; it is asked for only here, as the files are many. A file of a
    // folder's listing was there when listed.
    if (sourceCrc == kCrcUnreadable && !inListedSize && !Exists(inSource)) return E_INVALIDARG;
    // A copy that another program deleted or moved away since it was written fails the medium, named.
    if (destinationCrc == kCrcUnreadable && !Exists(inDestination)) {
      Log().Error(fctexts::kVerifyCopyGone, inSource, inDestination);
      if (m_GoneCopy.empty() && m_DifferingFile.empty()) m_GoneCopy = inDestination;
      return E_FAIL;
    }
    Log().Error(fctexts::kVerificationFailed, inSource, sourceCrc, inDestination, destinationCrc);
    if (m_DifferingFile.empty()) m_DifferingFile = inSource;
    m_VerifyFailed.insert(inDestination);
    return E_FAIL;
  }
  const LONGLONG size = inListedSize ? static_cast<LONGLONG>(*inListedSize) : FCUtils::GetFileSize(inSource);
  if (size > 0) m_CopiedBytes += static_cast<ULONGLONG>(size);
  ReportProgress(PROGRESS_VERIFICATION, m_TotalBytes ? static_cast<int>(m_CopiedBytes * 100 / m_TotalBytes) : 0);
  return S_OK;
}

HRESULT ZVHDDDevice::VerifyDirectory(const wstring16& inSource, const wstring16& inDestination,
                                     SkippedFiles& ioSkipped) {
  if (m_bCancel) return CANCELED_BY_USER;
  if (ioSkipped.count(inSource)) return S_OK;  // skipped whole while copying
  // The listing is taken whole before its entries are judged, so that their reads can go ahead.
  std::vector<VerifiedEntry> entries;
  const DWORD listed = ListFolder(inSource, [&](const wstring16& name, bool isFolder, ULONGLONG size) {
    wstring16 s = Join(inSource, name);
    // A file that came after the copy listed its folder is not on the medium: the next backup's.
    if (!isFolder && m_VerifyCopiedOnly && !m_FolderFilesCopied.count(s)) return true;
    const bool ahead = !isFolder && size < kReadAheadBelow && !ioSkipped.count(s);
    entries.push_back({std::move(s), Join(inDestination, name), size, isFolder, ahead});
    return true;
  });
  CrcReadAhead reader(entries);
  HRESULT result = S_OK;
  for (std::size_t i = 0; i < entries.size() && result == S_OK; ++i) {
    VerifiedEntry& e = entries[i];
    if (e.isFolder) {
      result = VerifyDirectory(e.source, e.destination, ioSkipped);
    } else if (m_bCancel) {
      result = CANCELED_BY_USER;
    } else {
      std::optional<VerifiedCrcs> read = e.ahead ? reader.Take(i) : std::nullopt;
      result = VerifyFile(e.destination, e.source, ioSkipped, &e.size, read ? &*read : nullptr);
    }
  }
  if (listed == 0 || result != S_OK) return result;
  Log().Error(fctexts::kListFolderFailed, inSource, listed);
  return HRESULT_FROM_WIN32(listed);
}

HRESULT ZVHDDDevice::BuildIsoImage(const PathVector& inSources, const PathVector& inDestinations,
                                   const wstring16& inVolumeName, const wstring16& inCopyText) {
  if (!m_Observer) return ERROR_IMAGE_COPY_WITHOUT_OBSERVER;
  wstring16 folder = inCopyText;
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  const wstring16 image =
      folder + u"\\" + wstring16(zvlib::CZVWriter::ImageFileName(zvlib::CZVString(inVolumeName))) + fctexts::kIsoExtension;
  ImageContext context{m_Observer, &m_bCancel};
  std::unique_ptr<zviso::IZVIso> builder(zviso::CreateIsoBuilder(kIsoBuilderChoice, ImageProgress, &context));
  if (!builder) return E_FAIL;
  for (std::size_t i = 0; i < inSources.size() && i < inDestinations.size(); ++i) {
    const HRESULT hr = builder->AddPath(zvlib::CZVString(inSources[i]), zvlib::CZVString(inDestinations[i]));
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = builder->SetVolumeName(inVolumeName.c_str());
  if (FAILED(hr)) return hr;
  hr = builder->BuildIso(zvlib::CZVString(image), zvlib::CZVString(m_BootPath));
  return FAILED(hr) && m_bCancel ? CANCELED_BY_USER : hr;
}

}  // namespace zvfilecopier
