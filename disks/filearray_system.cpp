// CZVFileArray's use of the system: the folder walk (AddFolder, AddByName, the FAT reader's mounted-view
// search), the volume handle of a raw read (OpenVolume, ReadVolume of a drive) and the log of the readers.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "disks/filearray.h"
#include "disks/rawlog.h"
#include "foundation/ZVHandles.h"
#include "foundation/ZVLog.h"
#include "win/devices.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/ntfile.h"
#include "win/text.h"

namespace zvlib {
namespace {

constexpr DWORD kFolderAttribute = FILE_ATTRIBUTE_DIRECTORY;
constexpr DWORD kMaxMountedDepth = 128;
constexpr ULONG kListingBytes = 64 * 1024;  // names asked at a time of the mounted view

// The raw view of a volume opened with OpenVolume.
class CZVHandleVolume final : public IZVRawVolume {
 public:
  explicit CZVHandleVolume(HANDLE h) : m_h(h) {}
  BOOL Read(ULONGLONG offset, LPVOID buffer, DWORD bytes) override {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(m_h, at, nullptr, FILE_BEGIN)) return FALSE;
    DWORD read = 0;
    if (!ReadFile(m_h, buffer, bytes, &read, nullptr)) return FALSE;
    if (read != bytes) {
      SetLastError(ERROR_HANDLE_EOF);
      return FALSE;
    }
    return TRUE;
  }
  BOOL Control(DWORD code, LPCVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) override {
    return DeviceIoControl(m_h, code, const_cast<LPVOID>(in), inSize, out, outSize, returned, nullptr);
  }
  // Each folder of the mounted view is searched once per read, not each of its items looked up: a raw
  // read checks every item it finds, folder after folder, so the folder last asked is kept at hand.
  BOOL MountedPathExists(LPCWSTR path) override {
    const std::u16string_view full(path);
    const auto slash = full.rfind(u'\\');
    if (slash == std::u16string_view::npos) return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    const std::u16string_view folder = full.substr(0, slash);
    if (m_Last == nullptr || folder != m_LastFolder) {
      m_LastFolder.assign(folder);
      auto it = m_Folders.find(m_LastFolder);
      if (it == m_Folders.end()) it = m_Folders.emplace(m_LastFolder, ListFolder(m_LastFolder)).first;
      m_Last = &it->second;
    }
    FoldInto(full.substr(slash + 1), m_Name);
    return m_Last->Has(m_Name) ? TRUE : FALSE;
  }

 private:
  // The key of a name: folded as Windows compares names.
  static void FoldInto(std::u16string_view name, std::u16string& out) {
    out.resize(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) out[i] = zvplatform::FoldCase(name[i]);
  }

  // A folder's names, folded, in one text: looked up by binary search, with no allocation per name.
  struct FolderNames {
    std::u16string text;
    std::vector<std::pair<std::size_t, std::size_t>> sorted;  // start and length of each name in `text`
    std::u16string_view Name(const std::pair<std::size_t, std::size_t>& at) const {
      return std::u16string_view(text).substr(at.first, at.second);
    }
    bool Has(std::u16string_view name) const {
      const auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                                       [this](const auto& at, std::u16string_view key) { return Name(at) < key; });
      return it != sorted.end() && Name(*it) == name;
    }
  };

  // The names alone, through the native query: FindFirstFileW would read each name's attributes,
  // times and size only for them to be dropped here.
  static FolderNames ListFolder(const std::u16string& folder) {
    FolderNames names;
    CZVHandle dir(CreateFileW(folder.size() == 2 ? (folder + u"\\").c_str() : folder.c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir.IsValid()) return names;
    std::vector<BYTE> buffer(kListingBytes);
    BYTE* const answer = buffer.data();
    IO_STATUS_BLOCK io{};
    std::vector<std::size_t> ends;
    while (NtQueryDirectoryFile(dir.Get(), nullptr, nullptr, nullptr, &io, answer, kListingBytes, FileNamesInformation,
                                FALSE, nullptr, FALSE) == STATUS_SUCCESS) {
      for (ULONG at = 0;;) {
        FILE_NAMES_INFORMATION entry;
        std::memcpy(&entry, answer + at, offsetof(FILE_NAMES_INFORMATION, FileName));
        const std::size_t start = names.text.size();
        names.text.resize(start + entry.FileNameLength / sizeof(WCHAR));
        std::memcpy(names.text.data() + start, answer + at + offsetof(FILE_NAMES_INFORMATION, FileName),
                    entry.FileNameLength);
        for (std::size_t i = start; i < names.text.size(); ++i) names.text[i] = zvplatform::FoldCase(names.text[i]);
        ends.push_back(names.text.size());
        if (entry.NextEntryOffset == 0) break;
        at += entry.NextEntryOffset;
      }
    }
    names.sorted.reserve(ends.size());
    std::size_t start = 0;
    for (const std::size_t end : ends) {
      names.sorted.emplace_back(start, end - start);
      start = end;
    }
    // The query answers in FindFirstFileW's order, which is the order of the folded names already.
    const auto byName = [&names](const auto& a, const auto& b) { return names.Name(a) < names.Name(b); };
    if (!std::is_sorted(names.sorted.begin(), names.sorted.end(), byName))
      std::sort(names.sorted.begin(), names.sorted.end(), byName);
    return names;
  }

  HANDLE m_h;
  std::unordered_map<std::u16string, FolderNames> m_Folders;
  std::u16string m_LastFolder;
  const FolderNames* m_Last = nullptr;  // m_Folders' names of m_LastFolder
  std::u16string m_Name;  // the folded name being checked
};

ULONGLONG FileTimeValue(const FILETIME& t) { return static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

bool IsDotName(const WCHAR* name) { return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0)); }

}  // namespace

void RawLogLine(const std::u16string& text) { CZVLog::GetInstance()->Warning(u"%s", text); }

DWORD CZVFileArray::AddByName(LPCWSTR name, DWORD parent, DWORD extraLength) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string path = parent == 0 ? std::u16string() : GetFullPath(parent);
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  path += name;
  // "X:" alone names the drive's current folder; the entry stands for its root.
  const std::u16string open = path.size() == 2 && path[1] == u':' ? path + u"\\" : path;
  CZVHandle h(CreateFileW(open.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.IsValid()) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.Get(), &info)) return 0;
  h.Reset();
  const DWORD entry = AppendEntry(name, zvplatform::WideLength(name), parent, extraLength, nullptr);
  if (entry == 0) return 0;
  ZVFileEntry* e = At(entry);
  e->Attributes = info.dwFileAttributes;
  e->CreationTime = FileTimeValue(info.ftCreationTime);
  e->LastAccessTime = FileTimeValue(info.ftLastAccessTime);
  e->ChangeTime = FileTimeValue(info.ftLastWriteTime);
  e->ModificationTime = e->ChangeTime;
  e->VolumeSerial = info.dwVolumeSerialNumber;
  e->Size = static_cast<ULONGLONG>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  return entry;
}

// The log's own calls change the last error, which is the result's reason for the caller.
template <class T>
T ExitKeepingError(T result) {
  const DWORD error = GetLastError();
  CZVLog::GetInstance()->Exiting(result);
  SetLastError(error);
  return result;
}

BOOL CZVFileArray::AddFolder(LPCWSTR folder, DWORD flags, DWORD extraLength, ZVFileArrayCallback callback,
                             void* context) {
  CZVLog::GetInstance()->Entering(u"BOOL CZVFileArray::AddFolder(LPCWSTR pszFolder=%s,DWORD dwFlags=%u)", folder, flags);
  SetLastError(0);
  return ExitKeepingError(static_cast<int>(AddFolderTree(folder, flags, extraLength, callback, context)));
}

BOOL CZVFileArray::AddFolderTree(LPCWSTR folder, DWORD flags, DWORD extraLength, ZVFileArrayCallback callback,
                                 void* context) {
  if (folder == nullptr || folder[0] == 0 || m_pBuffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string base(folder);
  if (base.back() != u'\\') base += u'\\';
  WIN32_FIND_DATAW hit;
  CZVFindHandle find(FindFirstFileW((base + u"*").c_str(), &hit));
  if (!find.IsValid()) return TRUE;
  do {
    if (IsDotName(hit.cFileName)) continue;
    const std::u16string full = base + hit.cFileName;
    if (callback != nullptr && callback(ZVFA_EVENT_CANDIDATE, context, full.c_str(), 0) == static_cast<int>(ERROR_CANCELLED))
      continue;
    if ((hit.dwFileAttributes & kFolderAttribute) != 0) {
      // A reparse point (junction, symbolic link) is listed but never followed: it may lead anywhere,
      // back into this tree included.
      bool empty = (hit.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (!empty) {
        WIN32_FIND_DATAW inner;
        CZVFindHandle probe(FindFirstFileW((full + u"\\*").c_str(), &inner));
        empty = true;
        if (probe.IsValid()) {
          do {
            if (!IsDotName(inner.cFileName)) empty = false;
          } while (empty && FindNextFileW(probe.Get(), &inner));
        }
      }
      if (empty) {
        const DWORD entry = AddPath(full.c_str(), nullptr, flags, 0);
        if (entry != 0 && callback != nullptr) callback(ZVFA_EVENT_ADDED, context, full.c_str(), entry);
      } else {
        AddFolderTree(full.c_str(), flags, extraLength, callback, context);
      }
    } else {
      const DWORD entry = AddPath(full.c_str(), nullptr, flags, extraLength);
      if (entry != 0 && callback != nullptr) callback(ZVFA_EVENT_ADDED, context, full.c_str(), entry);
    }
  } while (FindNextFileW(find.Get(), &hit));
  find.Reset();
  SetLastError(0);
  return TRUE;
}

void CZVFileArray::WalkMountedFolder(const std::u16string& folder, DWORD depth) {
  WIN32_FIND_DATAW hit;
  CZVFindHandle find(FindFirstFileW((folder + u"\\*.*").c_str(), &hit));
  if (!find.IsValid()) return;
  do {
    if (IsDotName(hit.cFileName)) continue;
    const std::u16string path = folder + u"\\" + hit.cFileName;
    if (path.size() >= MAX_PATH) continue;
    ZVFileInfo info{};
    info.Attributes = hit.dwFileAttributes;
    info.CreationTime = hit.ftCreationTime;
    info.LastAccessTime = hit.ftLastAccessTime;
    info.ChangeTime = hit.ftLastWriteTime;
    info.ModificationTime = FileTimeValue(hit.ftLastWriteTime);
    info.Size = static_cast<ULONGLONG>(hit.nFileSizeHigh) << 32 | hit.nFileSizeLow;
    std::memcpy(info.Path, path.data(), path.size() * sizeof(WCHAR));
    if (AddPath(nullptr, &info, 0, 0) == 0) continue;
    if ((hit.dwFileAttributes & kFolderAttribute) != 0 && (hit.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
        depth + 1 < kMaxMountedDepth)
      WalkMountedFolder(path, depth + 1);
  } while (FindNextFileW(find.Get(), &hit));
}

BOOL CZVFileArray::OpenVolume(WCHAR driveLetter) {
  CloseVolume();
  const WCHAR name[] = {u'\\', u'\\', u'.', u'\\', driveLetter, u':', 0};
  m_hVolume = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_NO_BUFFERING | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (m_hVolume == INVALID_HANDLE_VALUE) return FALSE;
  m_DriveLetter = driveLetter;
  return TRUE;
}

void CZVFileArray::CloseVolume() {
  if (m_hVolume != INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(m_hVolume);
    SetLastError(error);
  }
  m_hVolume = INVALID_HANDLE_VALUE;
}

bool CZVFileArray::ReadVolume(LPCWSTR path) {
  CZVLog::GetInstance()->Entering(u"bool CZVFileArray::ReadVolume(LPCWSTR pszPath=%s)", path);
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ExitKeepingError(false);
  }
  if (!OpenVolume(path[0])) return ExitKeepingError(false);
  CZVHandleVolume volume(m_hVolume);
  const bool result = ReadVolume(path, volume);
  CloseVolume();
  return ExitKeepingError(result);
}

}  // namespace zvlib
