// The Win32 file API, finding: FindFirstFileW and its handle, and PathMatchSpecW, both with the one
// Windows file-name match (win/text.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/src/filecore.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/ntfile.h"
#include "win/text.h"

using namespace zvplatform::filecore;

// ---- finding

namespace {

// A listing, kept compact (a folder may hold thousands of names): the fields of each entry and its
// name in one shared text; the find data is made as each entry is handed out.
class FindObject : public zvplatform::KernelObject {
 public:
  struct Entry {
    DWORD attributes = 0;
    DWORD reparseTag = 0;
    FILETIME creation{}, access{}, write{};
    std::uint64_t size = 0;
    std::size_t nameStart = 0, nameLength = 0;
  };
  std::u16string names;
  std::vector<Entry> entries;
  std::size_t next = 0;

  // Adds an entry whose name lies in `names` at `start`; false (nothing added) for a name too long
  // for the find data. `linkToFolder`: the entry is a link to a folder of its drive.
  bool Add(std::size_t start, std::size_t length, const host::Stat& st, DWORD stored, bool linkToFolder) {
    if (length >= MAX_PATH) return false;
    Entry& e = entries.emplace_back();
    e.attributes = AttributesFrom(stored, st, linkToFolder);
    e.creation = CreationTime(st);
    e.access = FileTimeFromTicks(st.atimeTicks);
    e.write = FileTimeFromTicks(st.mtimeTicks);
    e.size = st.isRegular ? st.size : 0;
    e.reparseTag = ReparseTagOf(st);
    e.nameStart = start;
    e.nameLength = length;
    return true;
  }
  // The same for a name not yet in `names`.
  bool Add(std::u16string_view name, const host::Stat& st, DWORD stored, bool linkToFolder) {
    const std::size_t start = names.size();
    names.append(name);
    if (Add(start, name.size(), st, stored, linkToFolder)) return true;
    names.resize(start);
    return false;
  }

  void Put(std::size_t i, WIN32_FIND_DATAW* out) const {
    const Entry& e = entries[i];
    *out = WIN32_FIND_DATAW{};
    out->dwFileAttributes = e.attributes;
    out->ftCreationTime = e.creation;
    out->ftLastAccessTime = e.access;
    out->ftLastWriteTime = e.write;
    out->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
    out->nFileSizeLow = static_cast<DWORD>(e.size);
    out->dwReserved0 = e.reparseTag;
    names.copy(out->cFileName, e.nameLength, e.nameStart);
  }
};

// The order of two texts by their units. Names in one folder often begin alike: equal units are skipped
// four at a time.
int CompareUnits(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i + 4 <= n && std::memcmp(a.data() + i, b.data() + i, 4 * sizeof(char16_t)) == 0) i += 4;
  while (i < n && a[i] == b[i]) ++i;
  if (i < n) return a[i] < b[i] ? -1 : 1;
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Puts `items` in FindFirstFileW's order of their names (`nameOf`): case-insensitive, then by units.
// Each name is folded once into one shared text, not at every comparison nor into a string of its own:
// folders hold thousands of names.
template <class T, class NameOf>
void SortByName(std::vector<T>& items, NameOf nameOf) {
  struct Key {
    std::size_t start;
    std::size_t length;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(items.size());
  std::u16string folded;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::u16string_view name = nameOf(items[i]);
    const std::size_t start = folded.size();
    folded.resize(start + name.size());
    zvplatform::FoldCaseInto(name, folded.data() + start);
    keys.push_back({start, name.size(), i});
  }
  const std::u16string_view text(folded);
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    const int order = CompareUnits(text.substr(a.start, a.length), text.substr(b.start, b.length));
    return order != 0 ? order < 0 : CompareUnits(nameOf(items[a.index]), nameOf(items[b.index])) < 0;
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const Key& k : keys) sorted.push_back(std::move(items[k.index]));
  items = std::move(sorted);
}

// Appends a host name as UTF-16; ASCII, most names, without a string of its own.
void AppendHostName(const std::string& name, std::u16string& text) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    text.append(name.begin(), name.end());
  else
    text += zvplatform::WindowsNameOfHost(name);
}

// "*" (and no pattern) match every name: no test per name.
bool MatchesEverything(std::u16string_view pattern) { return pattern.empty() || pattern == u"*"; }

// Splits "dir\pattern" at the last separator, keeping the pattern as typed (before any trimming).
void SplitPattern(const std::u16string& in, std::u16string* dir, std::u16string* pattern) {
  std::size_t cut = in.find_last_of(u"\\/");
  if (cut == std::u16string::npos) {
    bool drive = in.size() >= 2 && in[1] == u':';
    *dir = drive ? in.substr(0, 2) : u".";
    *pattern = drive ? in.substr(2) : in;
    return;
  }
  *dir = in.substr(0, cut + 1);
  *pattern = in.substr(cut + 1);
}

// Whether the folder `rp` (reached through a link) is also the folder of a shorter part of its own
// path: a link back to a folder it is in, which a walk would enter without end.
bool ListsALoop(const ResolvedPath& rp) {
  std::u16string prefix = rp.win.Root();
  for (std::size_t i = 0; i < rp.win.components.size(); ++i) {
    ResolvedPath part;
    if (ResolvePath(prefix, &part) == 0 && part.Exists() && zvplatform::FollowLastLink(&part) == 0 &&
        part.stat.device == rp.stat.device && part.stat.inode == rp.stat.inode)
      return true;
    if (i) prefix += u'\\';
    prefix += rp.win.components[i];
  }
  return false;
}

}  // namespace

// Windows: a missing folder 3, no match 2, a trailing separator (empty pattern) 2, a root without a
// pattern 2. A folder reached through a link that leads back into its own path is not listed
// (1921, as Windows answers a loop of links). Folders other than a root list "." and ".." (when the pattern matches them) first.
namespace {

// FindFirstFileW; `foldersOnly`: only the folders (and links that show as folders) among the matches,
// the other entries left unread.
HANDLE FindFirst(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData, bool foldersOnly) {
  std::u16string dir, pattern;
  SplitPattern(lpFileName, &dir, &pattern);
  if (pattern.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  bool wild = pattern.find_first_of(u"*?") != std::u16string::npos;
  auto find = std::make_shared<FindObject>();
  if (!wild) {
    ResolvedPath rp;
    if (DWORD e = ResolveExisting(lpFileName, &rp)) return Fail(e, INVALID_HANDLE_VALUE);
    if (rp.IsRoot()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    std::u16string real = zvplatform::WindowsNameOfHost(rp.host.substr(rp.host.find_last_of('/') + 1));
    // Read below the drive's root: a folder on the way swapped for a link shows nothing.
    DWORD stored = 0;
    if (ReadNamed(&rp, &stored)) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    bool toFolder = false;
    const host::Stat st = ShownStat(rp, &toFolder);
    if (!find->Add(real, st, stored, toFolder)) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    if (foldersOnly && !(find->entries[0].attributes & FILE_ATTRIBUTE_DIRECTORY))
      return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  } else {
    if (zvplatform::HasInvalidNameChar(pattern, true)) return Fail(ERROR_INVALID_NAME, INVALID_HANDLE_VALUE);
    ResolvedPath rp;
    if (DWORD e = ResolvePath(dir, &rp)) return Fail(e, INVALID_HANDLE_VALUE);
    // A folder's link inside its drive lists its target, as any path through it reaches it; one
    // that leads out of the drive lists nothing.
    const bool linked = rp.Exists() && rp.stat.isLink;
    if (linked && zvplatform::FollowLastLink(&rp)) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    if (!rp.Exists() || !rp.stat.isDir) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    if ((linked || rp.throughLink) && ListsALoop(rp)) return Fail(ERROR_CANT_RESOLVE_FILENAME, INVALID_HANDLE_VALUE);
    // The folder is read through a handle taken below the drive's root, no link on the way: a folder
    // swapped for a link since the look-up lists nothing, and "." shows the folder listed.
    host::HostCalls& h = host::Calls();
    const zvplatform::HostFd folder(zvplatform::OpenResolved(rp, host::kPathOnly | host::kDirectory, 0));
    if (folder.fd < 0) return Fail(OpenError(folder.fd, rp.host, {.lastComponent = false}), INVALID_HANDLE_VALUE);
    if (int r = h.fstat(folder.fd, &rp.stat); r < 0)
      return Fail(HostError(r, "fstat", rp.host, {.lastComponent = false}), INVALID_HANDLE_VALUE);
    std::vector<host::ScanEntry> list;
    const std::int64_t scanStart = h.wallClockNs();
    // Files a scan found without stored attributes, unchanged since, are not asked again.
    if (int r = foldersOnly ? h.scanFoldersAt(folder.fd, kAttributeXattr, &list)
                            : h.scanDirAt(folder.fd, kAttributeXattr, KnownWithoutStoredAttributes, &list);
        r < 0)
      return Fail(HostError(r, "scanDir", rp.host, {.lastComponent = false}), INVALID_HANDLE_VALUE);
    for (const host::ScanEntry& e : list)
      if (e.xattrAbsent && !e.xattrKnown) NoteWithoutStoredAttributes(e.stat, scanStart);
    // The names in one text, as the native query keeps them: no string of its own per name.
    struct Match {
      std::size_t start, length;
      const host::ScanEntry* entry;
    };
    const zvplatform::WildcardPattern match(pattern, zvplatform::WildcardPattern::Rules::kFileName);
    std::u16string& text = find->names;
    std::vector<Match> names;
    names.reserve(list.size());
    const bool everything = MatchesEverything(pattern);
    for (const host::ScanEntry& e : list) {
      const std::size_t start = text.size();
      AppendHostName(e.name, text);
      const std::u16string_view n = std::u16string_view(text).substr(start);
      if (everything || match.Matches(n)) names.push_back({start, n.size(), &e});
      else text.resize(start);
    }
    SortByName(names, [&text](const Match& m) { return std::u16string_view(text).substr(m.start, m.length); });
    find->entries.reserve(names.size() + 2);
    if (!rp.IsRoot()) {
      // "." and ".." both show the folder itself, as listed.
      const DWORD stored = StoredAttributes(folder.fd, true);
      for (const char16_t* dot : {u".", u".."})
        if (match.Matches(dot)) find->Add(dot, rp.stat, stored, false);
    }
    for (const Match& mt : names) {
      const host::ScanEntry& e = *mt.entry;
      DWORD stored = ParseStored(e.xattr.data(), e.hasXattr ? static_cast<std::int64_t>(e.xattr.size()) : 0,
                                 e.stat.isDir);
      if (e.stat.isLink) {
        ResolvedPath link = rp;
        link.host = rp.host + "/" + e.name;
        link.stat = e.stat;
        bool toFolder = false;
        const host::Stat shown = ShownStat(link, &toFolder);
        if (!foldersOnly || toFolder) find->Add(mt.start, mt.length, shown, stored, toFolder);
      } else {
        find->Add(mt.start, mt.length, e.stat, stored, false);
      }
    }
  }
  if (find->entries.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  find->Put(0, lpFindFileData);
  find->next = 1;
  SetLastError(0);
  return zvplatform::InsertHandle(std::move(find));
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (FaultFires("FindFirstFileW", Str(lpFileName))) return INVALID_HANDLE_VALUE;
  if (!lpFileName || !lpFindFileData) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  return FindFirst(lpFileName, lpFindFileData, false);
}

// Windows takes FindExSearchLimitToDirectories as advice that a file system may ignore; this one
// follows it. The short name, absent here, makes FindExInfoBasic the same as FindExInfoStandard.
HANDLE FindFirstFileExW(LPCWSTR lpFileName, FINDEX_INFO_LEVELS fInfoLevelId, LPVOID lpFindFileData,
                        FINDEX_SEARCH_OPS fSearchOp, LPVOID lpSearchFilter, DWORD dwAdditionalFlags) {
  if (FaultFires("FindFirstFileExW", Str(lpFileName))) return INVALID_HANDLE_VALUE;
  if (!lpFileName || !lpFindFileData || lpSearchFilter ||
      (fInfoLevelId != FindExInfoStandard && fInfoLevelId != FindExInfoBasic) ||
      (fSearchOp != FindExSearchNameMatch && fSearchOp != FindExSearchLimitToDirectories) ||
      (dwAdditionalFlags & ~FIND_FIRST_EX_LARGE_FETCH) != 0)
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  return FindFirst(lpFileName, static_cast<LPWIN32_FIND_DATAW>(lpFindFileData),
                   fSearchOp == FindExSearchLimitToDirectories);
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto find = zvplatform::LookupHandleAs<FindObject>(hFindFile);
  if (!find) return Fail(ERROR_INVALID_HANDLE);
  if (FaultFires("FindNextFileW")) return FALSE;
  if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  find->Put(find->next++, lpFindFileData);
  SetLastError(0);
  return TRUE;
}

// A failing close still releases the handle, as CloseHandle does.
BOOL FindClose(HANDLE hFindFile) {
  const bool fault = FaultFires("FindClose");
  const DWORD faultError = GetLastError();
  if (!zvplatform::LookupHandleAs<FindObject>(hFindFile)) return Fail(ERROR_INVALID_HANDLE);
  zvplatform::RemoveHandle(hFindFile);
  return fault ? Fail(faultError) : TRUE;
}

// ---- the native folder query

namespace zvplatform::filecore {
// The names of one query, one after another in one text.
struct DirectoryQuery {
  struct Name {
    std::size_t start;
    std::size_t length;
  };
  std::u16string text;
  std::vector<Name> names;
  std::size_t next = 0;
  std::u16string_view NameAt(std::size_t i) const {
    return std::u16string_view(text).substr(names[i].start, names[i].length);
  }
};
}  // namespace zvplatform::filecore

namespace {

constexpr ULONG kNameEntryHeader = offsetof(FILE_NAMES_INFORMATION, FileName);
constexpr ULONG kNameEntryAlign = 8;

// The folder's names that match `pattern`, without a stat or an attribute read per name: of the
// folder the handle holds, whatever its path leads to by now.
NTSTATUS ReadNames(const HostFile& folder, std::u16string_view pattern, DirectoryQuery* query) {
  std::vector<host::DirEntry> list;
  if (int r = host::Calls().listDirAt(folder.fd_, &list); r < 0) {
    SetLastError(HostError(r, "listDir", folder.hostPath_, {.lastComponent = false}));
    return STATUS_UNSUCCESSFUL;
  }
  const bool everything = MatchesEverything(pattern);
  const zvplatform::WildcardPattern match(pattern, zvplatform::WildcardPattern::Rules::kFileName);
  query->text.clear();
  query->names.clear();
  query->next = 0;
  if (!folder.isRoot_)
    for (const char16_t* dot : {u".", u".."})
      if (everything || match.Matches(dot)) {
        query->names.push_back({query->text.size(), std::char_traits<char16_t>::length(dot)});
        query->text += dot;
      }
  std::vector<DirectoryQuery::Name> names;
  names.reserve(list.size());
  for (const host::DirEntry& e : list) {
    const std::size_t start = query->text.size();
    AppendHostName(e.name, query->text);
    const std::u16string_view name = std::u16string_view(query->text).substr(start);
    if (name.size() < MAX_PATH && (everything || match.Matches(name)))
      names.push_back({start, name.size()});
    else
      query->text.resize(start);
  }
  const std::u16string& text = query->text;
  SortByName(names, [&text](const DirectoryQuery::Name& n) { return std::u16string_view(text).substr(n.start, n.length); });
  query->names.insert(query->names.end(), names.begin(), names.end());
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, void* ApcContext,
                              PIO_STATUS_BLOCK IoStatusBlock, void* FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass, BOOLEAN ReturnSingleEntry,
                              PUNICODE_STRING FileName, BOOLEAN RestartScan) {
  auto folder = zvplatform::LookupHandleAs<HostFile>(FileHandle);
  if (!folder) return STATUS_INVALID_HANDLE;
  if (FaultFires("NtQueryDirectoryFile", folder->path)) return STATUS_UNSUCCESSFUL;
  if (FileInformationClass != FileNamesInformation) return STATUS_INVALID_INFO_CLASS;
  if (Event || ApcRoutine || ApcContext || !IoStatusBlock || !FileInformation || !folder->isDir_ ||
      (FileName && FileName->Length && !FileName->Buffer))
    return STATUS_INVALID_PARAMETER;
  if (Length < kNameEntryHeader) return STATUS_INFO_LENGTH_MISMATCH;
  if (!(folder->access & (FILE_LIST_DIRECTORY | GENERIC_READ | GENERIC_ALL))) return STATUS_ACCESS_DENIED;
  IoStatusBlock->Information = 0;
  const bool first = !folder->query_ || RestartScan;
  if (first) {
    auto query = std::make_shared<DirectoryQuery>();
    const std::u16string_view pattern =
        FileName ? std::u16string_view(FileName->Buffer, FileName->Length / sizeof(WCHAR)) : std::u16string_view();
    if (NTSTATUS status = ReadNames(*folder, pattern, query.get()); !NT_SUCCESS(status)) return status;
    folder->query_ = std::move(query);
  }
  DirectoryQuery& query = *folder->query_;
  if (query.next >= query.names.size())
    return IoStatusBlock->Status = first ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES;

  // Entries are written byte-wise: the caller's buffer need not be aligned.
  auto* out = static_cast<BYTE*>(FileInformation);
  const auto putHeader = [out](ULONG at, ULONG next, ULONG index, ULONG nameBytes) {
    const ULONG header[3] = {next, index, nameBytes};
    std::memcpy(out + at, header, sizeof header);
  };
  static_assert(sizeof(ULONG[3]) == kNameEntryHeader);
  ULONG used = 0;
  std::size_t previous = SIZE_MAX;  // offset of the last entry written
  NTSTATUS status = STATUS_SUCCESS;
  while (query.next < query.names.size()) {
    const std::u16string_view name = query.NameAt(query.next);
    const ULONG nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    const ULONG index = static_cast<ULONG>(query.next);
    if (previous == SIZE_MAX && kNameEntryHeader + nameBytes > Length) {
      // Not even one whole name: its fixed part and what fits of it.
      const ULONG part = (Length - kNameEntryHeader) / sizeof(WCHAR) * sizeof(WCHAR);
      putHeader(0, 0, index, nameBytes);
      std::memcpy(out + kNameEntryHeader, name.data(), part);
      used = kNameEntryHeader + part;
      status = STATUS_BUFFER_OVERFLOW;
      break;
    }
    const ULONG at = previous == SIZE_MAX ? 0 : (used + kNameEntryAlign - 1) / kNameEntryAlign * kNameEntryAlign;
    if (at > Length || Length - at < kNameEntryHeader + nameBytes) break;
    putHeader(at, 0, index, nameBytes);
    std::memcpy(out + at + kNameEntryHeader, name.data(), nameBytes);
    if (previous != SIZE_MAX) {
      const ULONG distance = static_cast<ULONG>(at - previous);
      std::memcpy(out + previous, &distance, sizeof distance);
    }
    previous = at;
    used = at + kNameEntryHeader + nameBytes;
    ++query.next;
    if (ReturnSingleEntry) break;
  }
  IoStatusBlock->Information = used;
  return IoStatusBlock->Status = status;
}

BOOL PathMatchSpecW(LPCWSTR pszFile, LPCWSTR pszSpec) {
  if (!pszFile || !pszSpec) return FALSE;
  std::u16string_view name = pszFile;
  std::size_t cut = name.find_last_of(u"\\/");
  if (cut != std::u16string_view::npos) name = name.substr(cut + 1);
  std::u16string_view spec = pszSpec;
  while (!spec.empty()) {
    std::size_t semi = spec.find(u';');
    std::u16string_view one = spec.substr(0, semi);
    while (!one.empty() && one.front() == u' ') one.remove_prefix(1);
    if (!one.empty() && zvplatform::FileNameMatch(one, name)) return TRUE;
    if (semi == std::u16string_view::npos) break;
    spec.remove_prefix(semi + 1);
  }
  return FALSE;
}
