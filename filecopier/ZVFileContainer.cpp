// ZVFileContainer: adding sources (drive roots through the volume's file list), the boot-file
// order, and the look-ups of the media planner.
#include "filecopier/ZVFileContainer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <unordered_set>

#include "disks/filearray.h"
#include "filecopier/FCUtils.h"
#include "filecopier/fcresults.h"
#include "filecopier/fctexts.h"
#include "foundation/ZVHandles.h"
#include "foundation/ZVLog.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/ntfile.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

// Top-level entries of a drive that are never copied, as whole names in any letter case.
constexpr const WCHAR* kExcludedRootEntries[] = {u"System Volume Information", u"$RECYCLE.BIN", u"RECYCLE.BIN",
                                                 u"RECYCLER", u"RECYCLED"};

// Files the boot of a medium needs first, by a part of their path (letter case as written).
constexpr const WCHAR* kBootFileMarks[] = {u"BCD", u"BOO.MGR", u"BOOTMGR", u"BOOT.SDI", u"NTLDR"};

bool IsExcludedRootEntry(const wstring16& name) {
  for (const WCHAR* excluded : kExcludedRootEntries)
    if (zvplatform::EqualsNoCase(name, excluded)) return true;
  return false;
}

bool IsBootFile(const wstring16& path) {
  for (const WCHAR* mark : kBootFileMarks)
    if (path.find(mark) != wstring16::npos) return true;
  return false;
}

bool IsFolder(const wstring16& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const wstring16& path, WIN32_FIND_DATAW* outFound = nullptr) {
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW(path.c_str(), &d);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  if (outFound) *outFound = d;
  return true;
}

// An image-backed volume (one with sectors of its own) is listed raw; any other through its root
// folder.
bool HasRawVolume(const wstring16& root) {
  const WCHAR device[] = {u'\\', u'\\', u'.', u'\\', root[0], u':', 0};
  HANDLE h = CreateFileW(device, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// The names of the folder `folder` ("X:\\" or a path without its last backslash) in listing order,
// and which of them are folders (a link by what it leads to), as one listing would show them: the
// names through the native query and the folders through a search limited to them, so that no file's
// attributes, size or times are read. False, nothing answered, when the folder cannot be listed.
bool ListNamesAndFolders(const wstring16& folder, std::vector<wstring16>& outNames,
                         std::unordered_set<wstring16>& outFolders) {
  outNames.clear();
  outFolders.clear();
  const wstring16 base = folder.back() == u'\\' ? folder : folder + u'\\';
  zvlib::CZVHandle dir(CreateFileW(base.c_str(), FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir.IsValid()) return false;
  constexpr ULONG kAnswerBytes = 64 * 1024;
  const std::unique_ptr<BYTE[]> answer(new BYTE[kAnswerBytes]);  // written before it is read
  IO_STATUS_BLOCK io{};
  NTSTATUS status;
  while ((status = NtQueryDirectoryFile(dir.Get(), nullptr, nullptr, nullptr, &io, answer.get(), kAnswerBytes,
                                        FileNamesInformation, FALSE, nullptr, FALSE)) == STATUS_SUCCESS) {
    for (ULONG at = 0;;) {
      FILE_NAMES_INFORMATION entry;
      std::memcpy(&entry, answer.get() + at, offsetof(FILE_NAMES_INFORMATION, FileName));
      wstring16 name(entry.FileNameLength / sizeof(WCHAR), u'\0');
      std::memcpy(name.data(), answer.get() + at + offsetof(FILE_NAMES_INFORMATION, FileName),
                  name.size() * sizeof(WCHAR));
      if (name != u"." && name != u"..") outNames.push_back(std::move(name));
      if (entry.NextEntryOffset == 0) break;
      at += entry.NextEntryOffset;
    }
  }
  if (status != STATUS_NO_MORE_FILES && status != STATUS_NO_SUCH_FILE) return false;
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileExW((base + u"*").c_str(), FindExInfoBasic, &d, FindExSearchLimitToDirectories, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  DWORD error = 0;
  for (bool more = true; more;) {
    // The search may answer files too, where a file system does not limit it.
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) outFolders.insert(d.cFileName);
    more = FindNextFileW(find, &d) != FALSE;
    if (!more && GetLastError() != ERROR_NO_MORE_FILES) error = GetLastError();
  }
  FindClose(find);
  return error == 0;
}

// A file's path on the medium: its folder there and its name.
wstring16 MediumPath(const wstring16& folder, const wstring16& name) {
  return (folder.empty() || folder.back() == u'\\' ? folder : folder + u"\\") + name;
}

wstring16 NameOf(const wstring16& path) {
  const std::size_t cut = path.find_last_of(u'\\');
  return cut == wstring16::npos ? path : path.substr(cut + 1);
}

// The rest of `target` below the medium folder `folder` ("a\\b"), or false when it does not lie below.
bool RestBelow(const wstring16& folder, const wstring16& target, wstring16& outRest) {
  wstring16 base = folder;
  if (base.empty() || base.back() != u'\\') base += u'\\';
  if (target.size() <= base.size() || !zvplatform::EqualsNoCase(std::u16string_view(target).substr(0, base.size()), base))
    return false;
  outRest = target.substr(base.size());
  return true;
}

}  // namespace

ZVFileContainer::~ZVFileContainer() {
  try {
    m_Elements.clear();
  } catch (const std::exception& e) {
    Log().Info(fctexts::kExceptionRaised, e.what());
  }
}

HRESULT ZVFileContainer::AddSource(const wstring16& inSource, const wstring16& inDestination, LONGLONG inFlag,
                                   bool inPutAtStart) {
  wstring16 source = inSource;
  if (source.size() > 3 && source.back() == u'\\' && IsFolder(source)) source.pop_back();
  // The destination is a folder on the medium: its trailing backslash goes whatever this
  // computer holds, so that nothing appended to it doubles the separator.
  wstring16 destination = inDestination;
  if (destination != u"\\" && !destination.empty() && destination.back() == u'\\') destination.pop_back();

  if (source.size() < 4) return AddDriveRoot(source, destination, inFlag, inPutAtStart);
  if (const int kind = KindInListedFolder(source); kind >= 0)
    return kind ? AddFolderSource(source, destination, inFlag, inPutAtStart)
                : AddFileSource(source, destination, inFlag, inPutAtStart);
  // The look-up that finds a path says what it is (a link by what it leads to): a pattern is a
  // file source whatever its first match is.
  WIN32_FIND_DATAW found;
  if (!Exists(source, &found)) return ERROR_SOURCE_MISSING;
  const bool isFolder =
      source.find_first_of(u"*?") == wstring16::npos && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return isFolder ? AddFolderSource(source, destination, inFlag, inPutAtStart)
                  : AddFileSource(source, destination, inFlag, inPutAtStart);
}

int ZVFileContainer::KindInListedFolder(const wstring16& inSource) {
  const std::size_t cut = inSource.rfind(u'\\');
  if (m_CurrentList == 0 || cut == wstring16::npos || cut < 2 || inSource.size() >= MAX_PATH ||
      inSource.find_first_of(u"*?") != wstring16::npos ||
      !FCUtils::ReachedAsListed(std::u16string_view(inSource).substr(cut + 1)))
    return -1;
  // A folder's listing pays for itself from its second entry on: a list of files strewn over many
  // folders is looked up entry by entry, as before.
  const wstring16 folder = inSource.substr(0, cut == 2 ? 3 : cut);
  ListedFolder& listed = m_ListFolders[folder];
  if (++listed.entries < 2) return -1;
  if (!listed.listed) {
    listed.listed = true;
    std::vector<wstring16> names;
    if (ListNamesAndFolders(folder, names, listed.folders))
      listed.names.insert(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
  }
  const wstring16 name = inSource.substr(cut + 1);
  if (!listed.names.count(name)) return -1;
  return listed.folders.count(name) ? 1 : 0;
}

HRESULT ZVFileContainer::AddDriveRoot(const wstring16& inRoot, const wstring16& inDestination, LONGLONG inFlag,
                                      bool inPutAtStart) {
  if (inRoot.size() < 2 || inRoot[1] != u':') return ERROR_SOURCE_MISSING;
  const wstring16 root = inRoot.substr(0, 2) + u"\\";
  // A folder entry goes below the destination by its name; a file into the destination itself.
  auto destinationOf = [&](const wstring16& path, bool isFolder) {
    wstring16 destination = inDestination;
    if (isFolder) {
      if (destination != u"\\") destination += u'\\';
      destination += path.substr(3);
    }
    return destination;
  };
  HRESULT hr = S_OK;
  m_CurrentEntryOf = ++m_LastEntryOf;
  if (HasRawVolume(root)) {
    zvlib::CZVFileArray list;
    if (!list.ReadVolume(root.c_str())) {
      m_CurrentEntryOf = 0;
      return E_FAIL;
    }
    zvlib::ZVFileFilter filter{};
    filter.Flags = zvlib::ZVFF_HIDE_NTFS_SYSTEM;
    filter.Folder = root.c_str();
    DWORD entry = 0;
    zvlib::ZVFileFind* find = list.FindFirst(&filter, &entry);
    for (bool more = find != nullptr; more && SUCCEEDED(hr); more = list.FindNext(find, &entry) != FALSE) {
      if (IsExcludedRootEntry(list.GetName(entry))) continue;
      const wstring16 path = list.GetFullPath(entry);
      const zvlib::ZVFileEntry* e = list.GetEntry(entry);
      const bool isFolder = e && (e->Attributes & FILE_ATTRIBUTE_DIRECTORY);
      const wstring16 destination = destinationOf(path, isFolder);
      // An entry listed that its path does not reach (a name with a colon, one ending in a dot) is
      // added by its listing, as a folder's entry is walked by it: the check names it.
      if (e && !Exists(path))
        hr = isFolder ? AddFolderSource(path, destination, inFlag, inPutAtStart)
                      : AddFileSource(path, destination, inFlag, inPutAtStart);
      else
        hr = AddSource(path, destination, inFlag, inPutAtStart);
    }
    zvlib::CZVFileArray::FindClose(find);
  } else {
    // The root's own listing names each entry and says what it is: nothing below the root is
    // walked, and no entry is looked up again (one its path does not reach, a name with a colon or
    // ending in a dot, is added by its listing too: the check names it). A file's size and times
    // are the plan's to read, when it plans.
    std::vector<wstring16> names;
    std::unordered_set<wstring16> folders;
    if (ListNamesAndFolders(root, names, folders)) {
      m_Elements.reserve(m_Elements.size() + names.size());
      for (std::size_t i = 0; i < names.size() && SUCCEEDED(hr); ++i) {
        const wstring16& name = names[i];
        if (IsExcludedRootEntry(name)) continue;
        const wstring16 path = root + name;
        const bool isFolder = folders.count(name) != 0;
        const wstring16 destination = destinationOf(path, isFolder);
        hr = isFolder ? AddFolderSource(path, destination, inFlag, inPutAtStart)
                      : AddFileSource(path, destination, inFlag, inPutAtStart);
      }
    }
  }
  m_CurrentEntryOf = 0;
  return hr;
}

HRESULT ZVFileContainer::AddFileSource(const wstring16& inSource, const wstring16& inDestination, LONGLONG inFlag,
                                       bool inPutAtStart) {
  if (inSource.size() >= kMaxSourceLength || inDestination.size() >= kMaxDestinationLength)
    return ERROR_PATH_TOO_LONG_FOR_SOURCE;
  SourceElement e;
  e.m_SourcePath = inSource;
  e.m_DestinationPath = inDestination;
  e.m_PlacementFlag = inFlag;
  e.m_PutAtStartOfMedia = inPutAtStart;
  e.m_SourceList = m_CurrentList;
  e.m_EntryOf = m_CurrentEntryOf;
  ElementsChanged();
  if (IsBootFile(inSource))
    m_Elements.insert(m_Elements.begin(), std::move(e));
  else
    m_Elements.push_back(std::move(e));
  return S_OK;
}

HRESULT ZVFileContainer::AddFolderSource(const wstring16& inSource, const wstring16& inDestination, LONGLONG inFlag,
                                         bool inPutAtStart) {
  if (inDestination.size() >= kMaxDestinationLength) return E_FAIL;
  SourceElement e;
  e.m_SourcePath = inSource;
  e.m_DestinationPath = inDestination;
  e.m_PlacementFlag = inFlag;
  e.m_IsFolder = true;
  e.m_PutAtStartOfMedia = inPutAtStart;
  e.m_SourceList = m_CurrentList;
  e.m_EntryOf = m_CurrentEntryOf;
  ElementsChanged();
  m_Elements.push_back(std::move(e));
  return S_OK;
}

std::vector<wstring16> ZVFileContainer::RemoveTargetFile(const wstring16& inTarget) {
  std::vector<wstring16> removed;
  for (std::size_t i = 0; i < m_Elements.size();) {
    const SourceElement& e = m_Elements[i];
    wstring16 rest;
    if (e.m_SourcePath.find(u'*') != wstring16::npos) {
      ++i;
    } else if (!e.m_IsFolder) {
      if (zvplatform::EqualsNoCase(MediumPath(e.m_DestinationPath, NameOf(e.m_SourcePath)), inTarget)) {
        removed.push_back(e.m_SourcePath);
        ElementsChanged();
        m_Elements.erase(m_Elements.begin() + std::ptrdiff_t(i));
      } else {
        ++i;
      }
    } else if (!RestBelow(e.m_DestinationPath, inTarget, rest) || !Exists(e.m_SourcePath + u"\\" + rest) ||
               IsFolder(e.m_SourcePath + u"\\" + rest)) {
      ++i;
    } else if (!SplitFolder(i)) {
      ++i;
    }
  }
  return removed;
}

bool ZVFileContainer::SplitFolder(std::size_t inIndex) {
  SourceElement folder = m_Elements[inIndex];
  if (folder.m_EntryOf == 0) folder.m_EntryOf = ++m_LastEntryOf;
  std::vector<SourceElement> entries;
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW((folder.m_SourcePath + u"\\*").c_str(), &d);
  DWORD error = find == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  for (bool more = error == 0; more;) {
    const wstring16 name = d.cFileName;
    if (name != u"." && name != u"..") {
      SourceElement entry = folder;
      entry.m_SourcePath = folder.m_SourcePath + u"\\" + name;
      entry.m_IsFolder = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (entry.m_IsFolder) entry.m_DestinationPath = MediumPath(folder.m_DestinationPath, name);
      entries.push_back(std::move(entry));
    }
    more = FindNextFileW(find, &d) != FALSE;
    if (!more && GetLastError() != ERROR_NO_MORE_FILES) error = GetLastError();
  }
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  if (error) {
    Log().Error(fctexts::kListFolderFailed, folder.m_SourcePath, error);
    return false;
  }
  ElementsChanged();
  m_Elements.erase(m_Elements.begin() + std::ptrdiff_t(inIndex));
  m_Elements.insert(m_Elements.begin() + std::ptrdiff_t(inIndex), entries.begin(), entries.end());
  return true;
}

bool ZVFileContainer::RemoveSource(const wstring16& inSource) {
  for (std::size_t i = 0; i < m_Elements.size();) {
    const SourceElement& e = m_Elements[i];
    wstring16 rest;
    if (e.m_SourcePath == inSource) {
      ElementsChanged();
      m_Elements.erase(m_Elements.begin() + std::ptrdiff_t(i));
      return true;
    }
    // A folder that holds it gives way to its entries, examined next in its place.
    if (e.m_IsFolder && RestBelow(e.m_SourcePath, inSource, rest)) {
      if (!SplitFolder(i)) return false;
      continue;
    }
    ++i;
  }
  return false;
}

HRESULT ZVFileContainer::Clear() {
  try {
    ElementsChanged();
    m_Elements.clear();
    m_Cursor = 0;
    m_Iterating = false;
  } catch (const std::exception& e) {
    Log().Info(fctexts::kExceptionRaised, e.what());
    return E_FAIL;
  }
  return S_OK;
}

void ZVFileContainer::IndexHolders() const {
  std::size_t total = 0, longest = 0;
  for (const SourceElement& e : m_Elements) {
    total += e.m_SourcePath.size();
    longest = std::max(longest, e.m_SourcePath.size());
  }
  m_HolderText.resize(total);
  m_HolderKeys.clear();
  m_HolderKeys.reserve(m_Elements.size());
  m_HolderLengths.assign(longest + 1, false);
  std::size_t slots = 16;
  while (slots < 2 * m_Elements.size()) slots *= 2;
  m_HolderSlots.assign(slots, 0);
  std::size_t at = 0;
  for (std::size_t i = 0; i < m_Elements.size(); ++i) {
    const wstring16& source = m_Elements[i].m_SourcePath;
    if (source.empty()) continue;
    zvplatform::FoldCaseInto(source, m_HolderText.data() + at);
    const HolderKey key{at, source.size(), i};
    at += source.size();
    const std::u16string_view text = KeyText(key);
    // Elements come in list order: a key already in place keeps its earlier element.
    for (std::size_t s = std::hash<std::u16string_view>{}(text) & (slots - 1);; s = (s + 1) & (slots - 1)) {
      if (m_HolderSlots[s] == 0) {
        m_HolderKeys.push_back(key);
        m_HolderSlots[s] = static_cast<std::uint32_t>(m_HolderKeys.size());
        m_HolderLengths[source.size()] = true;
        break;
      }
      if (KeyText(m_HolderKeys[m_HolderSlots[s] - 1]) == text) break;
    }
  }
  m_HoldersValid = true;
}

std::size_t ZVFileContainer::HolderOf(std::u16string_view key) const {
  if (key.size() >= m_HolderLengths.size() || !m_HolderLengths[key.size()]) return m_Elements.size();
  const std::size_t mask = m_HolderSlots.size() - 1;
  for (std::size_t s = std::hash<std::u16string_view>{}(key) & mask; m_HolderSlots[s] != 0; s = (s + 1) & mask) {
    const HolderKey& k = m_HolderKeys[m_HolderSlots[s] - 1];
    if (KeyText(k) == key) return k.element;
  }
  return m_Elements.size();
}

// An element holds a path when its source is the path or a folder above it, compared by whole
// components in any letter case: its folded source is one of the path's folded prefixes that end
// where a component does (or just after the backslash, for a source written with one). The first
// element in list order wins.
const SourceElement* ZVFileContainer::Holder(const wstring16& inPath) const {
  if (!m_HoldersValid) IndexHolders();
  if (m_HolderKeys.empty() || inPath.empty()) return nullptr;
  m_Folded.resize(inPath.size());
  zvplatform::FoldCaseInto(inPath, m_Folded.data());
  const std::u16string_view path(m_Folded);
  std::size_t first = m_Elements.size();
  auto consider = [&](std::size_t length) { first = std::min(first, HolderOf(path.substr(0, length))); };
  for (std::size_t at = path.find(u'\\'); at != std::u16string_view::npos; at = path.find(u'\\', at + 1)) {
    consider(at);
    consider(at + 1);
  }
  consider(path.size());
  return first < m_Elements.size() ? &m_Elements[first] : nullptr;
}

HRESULT ZVFileContainer::GetFlagForPath(LONGLONG& outFlag, const wstring16& inPath) const {
  const SourceElement* e = Holder(inPath);
  if (!e) return E_FAIL;
  outFlag = e->m_PlacementFlag;
  return S_OK;
}

HRESULT ZVFileContainer::GetPutAtStartOfMedia(bool& outPutAtStart, const wstring16& inPath) const {
  const SourceElement* e = Holder(inPath);
  if (!e) return E_FAIL;
  outPutAtStart = e->m_PutAtStartOfMedia;
  return S_OK;
}

void ZVFileContainer::Begin() {
  m_Cursor = 0;
  m_Iterating = true;
}

bool ZVFileContainer::IsNotAtEnd() const { return m_Cursor < m_Elements.size(); }

}  // namespace zvfilecopier
