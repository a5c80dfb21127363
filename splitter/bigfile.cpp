// The big-file splitter: cuts, the list of split files, and the joining of parts.
//
// Sections: list values; the switch; cuts; joining.
#include "splitter/bigfile.h"

#include <memory>
#include <new>

#include "win/clock.h"
#include "win/errors.h"
#include "win/files.h"
#include "splitter/catalog.h"
#include "splitter/sizes.h"
#include "splitter/texts.h"
#include "splitter/trace.h"

namespace zvfilecopier {

namespace {

// ParseSplitListValue accepts a stamp of exactly this many digits and nothing else.
constexpr std::size_t kStampDigits = 14;
// Names tried for a list entry's part folder before a cut gives up.
constexpr int kPartFolderTries = 1000;

// False on empty text, so a list value with an empty stamp or part count is rejected.
bool AllDigits(std::u16string_view s) {
  if (s.empty()) return false;
  for (WCHAR c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Closes a file handle when it goes.
struct FileHandle {
  // INVALID_HANDLE_VALUE marks "no handle"; Close resets to it, so a second Close or the
  // destructor does nothing.
  HANDLE h = INVALID_HANDLE_VALUE;
  FileHandle() = default;
  explicit FileHandle(HANDLE handle) : h(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Close(); }
  bool Valid() const { return h != INVALID_HANDLE_VALUE; }
  void Close() {
    if (Valid()) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

// The copy buffer, left uninitialised: every byte used is read into it first.
struct ChunkBuffer {
  std::unique_ptr<BYTE[]> data;
  DWORD size = 0;
  // An existing buffer at least `bytes` long is kept, so a buffer shared across joins is allocated
  // only once; a failed allocation frees the old buffer and leaves size 0.
  bool Allocate(DWORD bytes) {
    if (data && size >= bytes) return true;
    data.reset(new (std::nothrow) BYTE[bytes]);
    size = data ? bytes : 0;
    return data != nullptr;
  }
};

void RemoveFile(const std::u16string& path) {
  // Clearing the attributes first lets a read-only file be deleted; failures of either call are
  // ignored.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

std::u16string FolderOf(const std::u16string& path) {
  // Both separators count; a path without one has no folder, and an empty string is returned.
  const std::size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

std::u16string NameOf(const std::u16string& path) {
  const std::size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

// Copies `bytes` bytes from `from` to `to` through `buffer`; false at the first short or failed
// read or write (`writeFailed` tells which).
bool CopyBytes(HANDLE from, HANDLE to, LONGLONG bytes, ChunkBuffer& buffer, bool& writeFailed) {
  writeFailed = false;
  while (bytes > 0) {
    // `want` never exceeds buffer.size, so the cast to DWORD stays in range.
    const DWORD want = static_cast<DWORD>(std::min<LONGLONG>(bytes, buffer.size));
    DWORD got = 0;
    // A short read counts as failure: the byte count was fixed beforehand, so fewer bytes means
    // the source changed or ended early.
    if (!ReadFile(from, buffer.data.get(), want, &got, nullptr) || got != want) return false;
    DWORD written = 0;
    if (!WriteFile(to, buffer.data.get(), got, &written, nullptr) || written != got) {
      writeFailed = true;
      return false;
    }
    bytes -= got;
  }
  return true;
}

}  // namespace

// ---- list values

bool ParseSplitListValue(std::u16string_view value, SplitListEntry& out) {
  // The value must be exactly "path|stamp|count": a third '|' or a missing one rejects it.
  const std::size_t a = value.find(u'|');
  if (a == std::u16string_view::npos) return false;
  const std::size_t b = value.find(u'|', a + 1);
  if (b == std::u16string_view::npos || value.find(u'|', b + 1) != std::u16string_view::npos) return false;
  const std::u16string_view path = value.substr(0, a), stamp = value.substr(a + 1, b - a - 1),
                            count = value.substr(b + 1);
  // Capping the count at 9 digits keeps parts*10 within int, since 999999999 fits; "0" parses but
  // is rejected just below.
  if (path.empty() || stamp.size() != kStampDigits || !AllDigits(stamp) || !AllDigits(count) || count.size() > 9)
    return false;
  int parts = 0;
  for (WCHAR c : count) parts = parts * 10 + (c - u'0');
  if (parts < 1) return false;
  out.path.assign(path);
  out.stamp.assign(stamp);
  out.parts = parts;
  return true;
}

bool IsRecoverablePath(std::u16string_view path) {
  // The path must start with ':' and a separator, since the drive letter was cut off when the
  // entry was written. ":\a\b.bin" passes; ":\a\..\b", ":\a\\b" and a trailing separator do not.
  if (path.size() < 3 || path[0] != u':' || (path[1] != u'\\' && path[1] != u'/')) return false;
  std::u16string_view rest = path.substr(2);
  while (true) {
    const std::size_t cut = rest.find_first_of(u"\\/");
    const std::u16string_view name = rest.substr(0, cut);
    if (name.empty() || name == u"." || name == u".." || name.find(u':') != std::u16string_view::npos) return false;
    if (cut == std::u16string_view::npos) return true;
    rest = rest.substr(cut + 1);
  }
}

// ---- the switch

CZVSplitBigFile* CZVSplitBigFile::GetInstance() {
  // A function-local static is initialised once, even under threads; if that allocation fails,
  // every later call also returns null.
  static CZVSplitBigFile* s_instance = [] {
    auto* p = new (std::nothrow) CZVSplitBigFile();
    if (!p) splitlog::Error(texts::kBigFileGetInstance);
    return p;
  }();
  return s_instance;
}

LONGLONG CZVSplitBigFile::PartBytes() const { return SplitBytes(m_dwPartSizeMB); }

HRESULT CZVSplitBigFile::SetSplitBigFile(BOOL bSplit, DWORD dwSplitSize, LPCTSTR lpszSplitFileList) {
  splitlog::Entering(texts::kBigSetEntry, dwSplitSize, lpszSplitFileList ? lpszSplitFileList : u"");
  if (!bSplit) {
    m_bSplit = FALSE;
    return splitlog::Exiting(S_OK);
  }
  if (!lpszSplitFileList) {
    splitlog::Error(texts::kBigSetListNull);
    return splitlog::Exiting(E_FAIL);
  }
  // Parts are (dwSplitSize - 20) MB: a smaller medium would give parts of no size at all.
  if (dwSplitSize <= kReservedMB) {
    splitlog::Error(texts::kBigSetTooSmall, dwSplitSize);
    return splitlog::Exiting(E_INVALIDARG);
  }
  // The parts go beside the list: its folder is fixed now, whatever the current folder later.
  WCHAR full[MAX_PATH] = {};
  // GetFullPathNameW returns 0 on failure and the needed size when MAX_PATH is too small; in both
  // cases the given text is kept as it stands.
  const DWORD n = GetFullPathNameW(lpszSplitFileList, MAX_PATH, full, nullptr);
  m_strSplitFileList = n > 0 && n < MAX_PATH ? CZVString(full) : CZVString(lpszSplitFileList);
  // The state is cleared before any step can fail, so a failing call leaves splitting off with no
  // entries from an earlier list.
  m_bSplit = FALSE;
  m_entries.clear();
  m_cuts.clear();
  m_partKeys.clear();
  const WCHAR* list = m_strSplitFileList.c_str();
  // Deleting and re-creating the list starts it empty, even when an earlier one was read-only.
  SetFileAttributesW(list, FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(list);
  {
    // The handle closes when the block ends, before Load reads the file.
    FileHandle created(CreateFileW(list, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!created.Valid()) {
      splitlog::Error(texts::kBigSetCannotCreate, m_strSplitFileList);
      return splitlog::Exiting(E_FAIL);
    }
  }
  if (!m_Ini.Load(list)) {
    splitlog::Error(texts::kBigSetLoadFailed, m_strSplitFileList);
    return splitlog::Exiting(E_FAIL);
  }
  if (!m_Ini.AddSection(texts::kSplitListSection)) {
    splitlog::Error(texts::kBigSetSectionFailed, m_strSplitFileList);
    return splitlog::Exiting(E_FAIL);
  }
  if (!m_Ini.Save(list)) {
    splitlog::Error(texts::kBigSetCannotCreate, m_strSplitFileList);
    return splitlog::Exiting(E_FAIL);
  }
  // This is at least 1 MB, because dwSplitSize > kReservedMB was checked above.
  m_dwPartSizeMB = dwSplitSize - kReservedMB;
  m_iFileCount = 0;
  m_bSplit = TRUE;
  return splitlog::Exiting(S_OK);
}

BOOL CZVSplitBigFile::SaveList() {
  // Rewrites the whole section from m_entries, so the file always mirrors m_entries in their
  // order.
  m_Ini.Clear();
  m_Ini.AddSection(texts::kSplitListSection);
  for (const auto& [key, value] : m_entries) m_Ini.AddValue(texts::kSplitListSection, key.c_str(), value.c_str());
  return m_Ini.Save(m_strSplitFileList.c_str());
}

// ---- cuts

HRESULT CZVSplitBigFile::CutSource(const std::u16string& source, std::u16string& stamp,
                                   std::vector<std::u16string>& parts) {
  parts.clear();
  ChunkBuffer buffer;
  const LONGLONG partBytes = PartBytes();
  // The buffer holds at most kChunkBytes, so a larger part is copied in several chunks.
  if (!buffer.Allocate(static_cast<DWORD>(std::min<LONGLONG>(partBytes, kChunkBytes)))) {
    splitlog::Error(texts::kSplitFileNoMemory);
    return E_FAIL;
  }
  FileHandle from(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size{};
  // An empty source is refused, because it would give zero parts.
  if (!from.Valid() || !GetFileSizeEx(from.h, &size) || size.QuadPart <= 0) return E_FAIL;

  SYSTEMTIME st{};
  GetSystemTime(&st);
  CZVString text;
  // The stamp is taken from UTC system time, to the second.
  text.Format(texts::kSplitStamp, st.wDay, st.wMonth, st.wYear, st.wHour, st.wMinute, st.wSecond);
  stamp = text;

  // A folder of its own per list entry: two sources of one name cut in the same second never
  // share part names. It is named after the list ("split.ini.File0"), so two lists written into one
  // folder keep their parts apart, and a folder that is already there (an earlier list of the same
  // name, whose catalog may still point into it) is never reused.
  CZVString entryKey, folder;
  entryKey.Format(texts::kSplitListKey, m_iFileCount);
  // Attempt 0 uses kPartFolder, and later attempts add a number. Any error other than "already
  // exists", or failure on try kPartFolderTries (1001 attempts in all), ends the cut.
  for (int again = 0;; ++again) {
    if (again == 0)
      folder.Format(texts::kPartFolder, m_strSplitFileList, entryKey);
    else
      folder.Format(texts::kPartFolderAgain, m_strSplitFileList, entryKey, again);
    if (CreateDirectoryW(folder.c_str(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS || again == kPartFolderTries) return E_FAIL;
  }
  // Removes every part made so far and then the folder; RemoveDirectoryW removes only an empty
  // folder, so the parts must go first.
  auto undo = [&] {
    for (const std::u16string& p : parts) RemoveFile(p);
    parts.clear();
    RemoveDirectoryW(folder.c_str());
    return E_FAIL;
  };
  const std::u16string base = static_cast<const std::u16string&>(folder) + u"\\" + NameOf(source);
  // This rounds up: 1500 MB with 680 MB parts gives (1500+679)/680 = 3 parts, of 680, 680 and 140
  // MB.
  const LONGLONG count = (size.QuadPart + partBytes - 1) / partBytes;
  LONGLONG left = size.QuadPart;
  for (LONGLONG n = 1; n <= count; ++n) {
    CZVString part;
    part.Format(texts::kPartName, base, stamp, static_cast<int>(n));
    FileHandle to(CreateFileW(part.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!to.Valid()) return undo();
    // The part is recorded before it is written, so undo also removes a partly written one.
    parts.push_back(part);
    bool writeFailed = false;
    const LONGLONG bytes = std::min(left, partBytes);
    const bool copied = CopyBytes(from.h, to.h, bytes, buffer, writeFailed);
    // A part is complete only once its handle closed without complaint.
    const bool closed = CloseHandle(to.h) != FALSE;
    // The handle is already closed; resetting it keeps the destructor from closing it again.
    to.h = INVALID_HANDLE_VALUE;
    if (!copied || !closed) {
      if (writeFailed) splitlog::Error(texts::kSplitFileWriteError, part);
      return undo();
    }
    left -= bytes;
  }
  return S_OK;
}

HRESULT CZVSplitBigFile::SplitFile(ZVFileDescMap& mapFileDesc, ZVFileDescMapIter& iter) {
  splitlog::Entering(texts::kSplitFileEntry);
  if (!m_bSplit || iter == mapFileDesc.end() || m_dwPartSizeMB == 0) return splitlog::Exiting(E_FAIL);
  // The key and FileDesc are copied because the map entry is erased below.
  const std::u16string key = iter->first;
  const FileDesc cut = iter->second;
  const std::u16string source = cut.strFileName;

  std::vector<std::u16string> parts;
  std::u16string stamp;
  // m_cuts remembers the parts of each source already cut, so calling again for that key rebuilds
  // its entries from the same parts without cutting again or adding a list entry.
  const auto done = m_cuts.find(key);
  const bool fresh = done == m_cuts.end();
  if (fresh) {
    if (FAILED(CutSource(source, stamp, parts))) return splitlog::Exiting(E_FAIL);
  } else {
    parts = done->second;
  }
  auto undo = [&] {
    // Parts from an earlier cut are left alone, since the list and earlier catalog entries still
    // name them.
    if (fresh) {
      for (const std::u16string& p : parts) RemoveFile(p);
      // `parts` is not empty here: CutSource succeeded on a non-empty source.
      RemoveDirectoryW(FolderOf(parts.front()).c_str());
    }
    return splitlog::Exiting(E_FAIL);
  };

  // Each part goes where the file would have gone on the medium.
  std::vector<std::pair<std::u16string, FileDesc>> entries;
  CZVFileDescCatalog* catalog = CZVFileDescCatalog::GetInstance();
  for (const std::u16string& p : parts) {
    std::unique_ptr<FileDesc> desc(catalog->CreateFileDesc(cut.pPathRules, p.c_str(), cut.strTargetPath.c_str()));
    if (!desc) {
      splitlog::Error(texts::kSplitFileDescNull);
      return undo();
    }
    desc->strTargetPath = cut.strTargetPath;
    entries.emplace_back(CZVFileDescCatalog::KeyOf(p), std::move(*desc));
  }

  if (fresh) {
    CZVString listKey, value;
    listKey.Format(texts::kSplitListKey, m_iFileCount);
    // The value leaves out the drive letter: the joining puts the letter of its own drive there.
    value.Format(texts::kSplitListValue, source.substr(source.empty() ? 0 : 1), stamp, static_cast<int>(parts.size()));
    m_entries.emplace_back(listKey, value);
    // If saving fails, the entry is dropped and the list saved again, so the file matches
    // m_entries.
    if (!SaveList()) {
      m_entries.pop_back();
      SaveList();
      return undo();
    }
    // The counter and caches advance only after the list is saved. This keeps list keys numbered
    // without gaps, which RecoverFiles needs because it stops at the first key it cannot read.
    ++m_iFileCount;
    m_cuts.emplace(key, parts);
    for (const auto& e : entries) m_partKeys.insert(e.first);
  }

  // Erasing invalidates `iter`, so it is found again from the saved key below.
  mapFileDesc.erase(iter);
  for (auto& [k, d] : entries) mapFileDesc.emplace(std::move(k), std::move(d));
  // The walk goes on after the cut entry's place; parts placed there fit and are passed over.
  iter = mapFileDesc.upper_bound(key);
  return splitlog::Exiting(S_OK);
}

void CZVSplitBigFile::SplitBigEntries(ZVFileDescMap& map, DWORD dwSplitSize) {
  if (!m_bSplit) return;
  for (auto it = map.begin(); it != map.end();) {
    const FileDesc& d = it->second;
    // Keys of parts this splitter produced are skipped, so a part is never cut again.
    if (!(d.dwAttributes & kFolderAttribute) && !FitsOnMedium(d.llSize, dwSplitSize) && !m_partKeys.count(it->first)) {
      auto at = it;
      // On failure the entry stays as it was and the walk moves to the next one.
      if (SUCCEEDED(SplitFile(map, at))) {
        it = at;
        continue;
      }
    }
    ++it;
  }
}

// ---- joining

namespace {

// Joins the parts of one list entry into its file on the drive `chDriveLetter`.
bool JoinFile(const std::u16string& key, const std::u16string& value, WCHAR chDriveLetter, ChunkBuffer& buffer) {
  constexpr DWORD kChunkBytes = CZVSplitBigFile::kChunkBytes;
  SplitListEntry entry;
  if (!ParseSplitListValue(value, entry) || !IsRecoverablePath(entry.path)) {
    splitlog::Error(texts::kRecoverInvalidValue, key, value);
    return false;
  }
  // The drive letter is put back in front of the stored path, which starts with ':'.
  const std::u16string target = std::u16string(1, chDriveLetter) + entry.path;
  // Joined beside the target under a name of its own, so a failed join never touches the target.
  const std::u16string joining = target + u"." + entry.stamp + u".joining";
  {
    FileHandle to(CreateFileW(joining.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!to.Valid()) {
      splitlog::Error(texts::kRecoverCreate, target);
      return false;
    }
    if (!buffer.Allocate(kChunkBytes)) {
      splitlog::Error(texts::kRecoverNoMemory);
      to.Close();
      RemoveFile(joining);
      return false;
    }
    // Parts are numbered from 1, as CutSource names them.
    for (int n = 1; n <= entry.parts; ++n) {
      CZVString part;
      part.Format(texts::kPartName, target, entry.stamp, n);
      FileHandle from(CreateFileW(part.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
      bool ok = from.Valid();
      if (!ok) splitlog::Error(texts::kRecoverOpenPart, part);
      while (ok) {
        DWORD got = 0;
        if (!ReadFile(from.h, buffer.data.get(), kChunkBytes, &got, nullptr)) {
          LARGE_INTEGER size{};
          // The size is read only for the log line.
          GetFileSizeEx(from.h, &size);
          splitlog::Error(texts::kRecoverRead, static_cast<int>(size.QuadPart), part);
          ok = false;
          break;
        }
        DWORD written = 0;
        if (got && (!WriteFile(to.h, buffer.data.get(), got, &written, nullptr) || written != got)) {
          splitlog::Error(texts::kRecoverWrite, static_cast<int>(got), target);
          ok = false;
          break;
        }
        // A read shorter than a full chunk, including 0 at end of file, ends this part.
        if (got < kChunkBytes) break;
      }
      if (!ok) {
        to.Close();
        RemoveFile(joining);
        return false;
      }
    }
  }
  // The target is replaced only after every part has been joined.
  if (!MoveFileExW(joining.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    splitlog::Error(texts::kRecoverRename, joining, target);
    RemoveFile(joining);
    return false;
  }
  // Parts are deleted only after the rename succeeds; failed deletions are ignored.
  for (int n = 1; n <= entry.parts; ++n) {
    CZVString part;
    part.Format(texts::kPartName, target, entry.stamp, n);
    RemoveFile(part);
  }
  return true;
}

}  // namespace

HRESULT CZVSplitBigFile::RecoverFiles(LPCTSTR strSplitListFile, WCHAR chDriveLetter) {
  splitlog::Entering(texts::kRecoverEntry, strSplitListFile ? strSplitListFile : u"");
  if (!strSplitListFile) {
    splitlog::Error(texts::kRecoverListNull);
    return splitlog::Exiting(E_FAIL);
  }
  // Only the ASCII letters A to Z, in either case, are accepted.
  if (!((chDriveLetter >= u'A' && chDriveLetter <= u'Z') || (chDriveLetter >= u'a' && chDriveLetter <= u'z'))) {
    splitlog::Error(texts::kRecoverBadDrive, chDriveLetter);
    return splitlog::Exiting(E_INVALIDARG);
  }
  zvlib::CZVIni list;
  if (!list.Load(strSplitListFile)) {
    splitlog::Error(texts::kRecoverOpenList, strSplitListFile);
    return splitlog::Exiting(E_INVALIDARG);
  }
  // One buffer serves every join in this call.
  ChunkBuffer buffer;
  HRESULT hr = S_OK;
  // Keys are read from 0 upward until the first missing one. A failed join sets E_FAIL but does
  // not stop the joins that follow.
  for (int k = 0;; ++k) {
    CZVString key;
    key.Format(texts::kSplitListKey, k);
    wstring16 value;
    if (!list.GetString(texts::kSplitListSection, key.c_str(), &value)) break;
    if (!JoinFile(key, value, chDriveLetter, buffer)) hr = E_FAIL;
  }
  return splitlog::Exiting(hr);
}

}  // namespace zvfilecopier
