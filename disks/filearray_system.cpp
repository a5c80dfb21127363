// CZVFileArray's use of the system: the folder walk (AddFolder, AddByName, the FAT reader's mounted-view
// search), the volume handle of a raw read (OpenVolume, ReadVolume of a drive) and the log of the readers.
#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <cstring>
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
  // A raw read checks every item it finds, folder after folder, and comes back to a folder after each of
  // its subfolders: the names of the folder last asked at each depth are kept, so that each folder of the
  // mounted view is listed once per read and no more than one folder per depth is held.
  BOOL MountedPathExists(LPCWSTR path) override {
    const std::u16string_view full(path);
    const auto slash = full.rfind(u'\\');
    if (slash == std::u16string_view::npos) return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    const std::u16string_view folder = full.substr(0, slash);
    const auto depth = static_cast<std::size_t>(std::count(folder.begin(), folder.end(), u'\\'));
    if (depth >= m_Levels.size()) m_Levels.resize(depth + 1);
    FolderNames& names = m_Levels[depth];
    if (!names.listed || names.folder != folder) {
      names.folder.assign(folder);
      ListFolder(names);
    }
    const std::u16string_view name = full.substr(slash + 1);
    m_Name.resize(name.size());
    zvplatform::FoldCaseInto(name, m_Name.data());
    return names.Has(m_Name) ? TRUE : FALSE;
  }

 private:
  // Names are compared folded, as Windows compares them, and hashed folded.
  // Over four units at a time: a name costs a few multiplications, not one per unit. The table takes the
  // low bits, into which the last step folds the high ones.
  static std::uint32_t HashOf(std::u16string_view folded) {
    constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = folded.size();
    std::size_t i = 0;
    for (; i + 4 <= folded.size(); i += 4) {
      std::uint64_t word;
      std::memcpy(&word, folded.data() + i, sizeof word);
      hash = (hash ^ word) * kOdd;
      hash ^= hash >> 29;
    }
    std::uint64_t rest = 0;
    std::memcpy(&rest, folded.data() + i, (folded.size() - i) * sizeof(WCHAR));
    hash = (hash ^ rest) * kOdd;
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
  }

  // A folder's names, folded, in one text, with a table of open addressing over them: a look-up folds and
  // hashes the name once and compares it with one name, and a listing allocates nothing per name.
  struct FolderNames {
    std::u16string folder;
    bool listed = false;
    std::u16string text;
    std::vector<std::uint32_t> ends;   // end of each name in `text`
    std::vector<std::uint32_t> slots;  // 1 + the index of a name, 0 when free; a power of two, at most half full

    std::u16string_view Name(std::uint32_t index) const {
      const std::uint32_t start = index == 0 ? 0 : ends[index - 1];
      return std::u16string_view(text).substr(start, ends[index] - start);
    }
    void Index(const std::vector<std::uint32_t>& hashes) {
      std::size_t size = 16;
      while (size < hashes.size() * 2) size *= 2;
      slots.assign(size, 0);
      for (std::uint32_t i = 0; i < hashes.size(); ++i) {
        std::size_t at = hashes[i] & (size - 1);
        while (slots[at] != 0) at = (at + 1) & (size - 1);
        slots[at] = i + 1;
      }
    }
    bool Has(std::u16string_view folded) const {
      for (std::size_t at = HashOf(folded) & (slots.size() - 1); slots[at] != 0; at = (at + 1) & (slots.size() - 1))
        if (Name(slots[at] - 1) == folded) return true;
      return false;
    }
  };

  // The names alone, through the native query: FindFirstFileW would read each name's attributes,
  // times and size only for them to be dropped here. A folder that cannot be listed has no names.
  void ListFolder(FolderNames& names) {
    names.listed = true;
    names.text.clear();
    names.ends.clear();
    m_Hashes.clear();
    CZVHandle dir(CreateFileW(names.folder.size() == 2 ? (names.folder + u"\\").c_str() : names.folder.c_str(),
                              FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (dir.IsValid()) {
      m_Listing.resize(kListingBytes);
      BYTE* const answer = m_Listing.data();
      IO_STATUS_BLOCK io{};
      while (NtQueryDirectoryFile(dir.Get(), nullptr, nullptr, nullptr, &io, answer, kListingBytes,
                                  FileNamesInformation, FALSE, nullptr, FALSE) == STATUS_SUCCESS) {
        for (ULONG at = 0;;) {
          FILE_NAMES_INFORMATION entry;
          std::memcpy(&entry, answer + at, offsetof(FILE_NAMES_INFORMATION, FileName));
          const std::size_t start = names.text.size();
          const std::size_t units = entry.FileNameLength / sizeof(WCHAR);
          names.text.resize(start + units);
          std::memcpy(names.text.data() + start, answer + at + offsetof(FILE_NAMES_INFORMATION, FileName),
                      units * sizeof(WCHAR));
          zvplatform::FoldCaseInto(std::u16string_view(names.text).substr(start), names.text.data() + start);
          names.ends.push_back(static_cast<std::uint32_t>(names.text.size()));
          m_Hashes.push_back(HashOf(std::u16string_view(names.text).substr(start)));
          if (entry.NextEntryOffset == 0) break;
          at += entry.NextEntryOffset;
        }
      }
    }
    names.Index(m_Hashes);
  }

  HANDLE m_h;
  std::vector<FolderNames> m_Levels;  // by depth: the number of separators in the folder's path
  std::vector<BYTE> m_Listing;        // one answer of the query
  std::vector<std::uint32_t> m_Hashes;
  std::u16string m_Name;  // the folded name being checked
};

ULONGLONG FileTimeValue(const FILETIME& t) { return static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

// An entry as its folder's listing shows it, by its path (shorter than MAX_PATH).
ZVFileInfo InfoOfListed(const std::u16string& path, const WIN32_FIND_DATAW& found) {
  ZVFileInfo info{};
  info.Attributes = found.dwFileAttributes;
  info.CreationTime = found.ftCreationTime;
  info.LastAccessTime = found.ftLastAccessTime;
  info.ChangeTime = found.ftLastWriteTime;
  info.ModificationTime = FileTimeValue(found.ftLastWriteTime);
  info.Size = static_cast<ULONGLONG>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
  std::memcpy(info.Path, path.data(), path.size() * sizeof(WCHAR));
  return info;
}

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
  FillEntry(At(entry), info.dwFileAttributes, info.ftCreationTime, info.ftLastAccessTime, info.ftLastWriteTime,
            static_cast<ULONGLONG>(info.nFileSizeHigh) << 32 | info.nFileSizeLow, info.dwVolumeSerialNumber);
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

DWORD CZVFileArray::AddListed(const std::u16string& path, const WIN32_FIND_DATAW& found, DWORD flags,
                              DWORD extraLength) {
  const DWORD entry = AddPath(path.c_str(), nullptr, flags, extraLength);
  if (entry != 0 || path.size() >= MAX_PATH) return entry;
  // An entry that cannot be opened (a link that leads out of its drive, or to nothing) is listed as
  // its folder shows it, so that whoever reads the list meets it and can name it.
  const ZVFileInfo info = InfoOfListed(path, found);
  return AddPath(nullptr, &info, flags, extraLength);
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
        const DWORD entry = AddListed(full, hit, flags, 0);
        if (entry != 0 && callback != nullptr) callback(ZVFA_EVENT_ADDED, context, full.c_str(), entry);
      } else {
        AddFolderTree(full.c_str(), flags, extraLength, callback, context);
      }
    } else {
      const DWORD entry = AddListed(full, hit, flags, extraLength);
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
    const ZVFileInfo info = InfoOfListed(path, hit);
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
