// The image's directory tree: listing the sources through the file API, merging them under their
// destinations with Windows name comparison, and the name-length check of the Joliet hierarchy.
#include "optical/iso/IsoTree.h"

#include <vector>

#include "optical/iso/IsoTexts.h"
#include "optical/iso/ZVIso.h"
#include "win/clock.h"
#include "win/files.h"
#include "win/text.h"

namespace zviso {

using zvlib::CZVString;

std::u16string FoldedName(const std::u16string& name) {
  std::u16string key(name);
  for (auto& c : key) c = zvplatform::FoldCase(c);
  return key;
}

namespace {

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// The path without trailing separators ("C:\dir\" -> "C:\dir"; "C:\" -> "C:").
std::u16string WithoutTrailingSeparators(std::u16string path) {
  while (!path.empty() && IsSeparator(path.back())) path.pop_back();
  return path;
}

std::u16string LastComponent(const std::u16string& path) {
  const auto cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

ULONGLONG SizeOf(DWORD high, DWORD low) { return (static_cast<ULONGLONG>(high) << 32) | low; }

std::unique_ptr<IsoEntry> NewFolder(const std::u16string& name) {
  auto e = std::make_unique<IsoEntry>();
  e->name = name;
  e->folder = true;
  return e;
}

// The folder at `destination` below `root`, created as needed; "" and "\" are the root itself.
IsoEntry& FolderAt(IsoEntry& root, const std::u16string& destination) {
  IsoEntry* at = &root;
  std::size_t pos = 0;
  while (pos <= destination.size()) {
    std::size_t end = pos;
    while (end < destination.size() && !IsSeparator(destination[end])) ++end;
    const std::u16string part = destination.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == u".") continue;
    auto& slot = at->children[FoldedName(part)];
    if (!slot) slot = NewFolder(part);
    at = slot.get();
  }
  return *at;
}

struct Walk {
  IsoListing* out;

  void Fail(HRESULT hr, const CZVString& message) {
    out->hr = hr;
    out->message = message;
  }

  // Two names of one folder that differ only in case (a case-sensitive folder) are one name on the
  // disc: one of them would be lost, so the listing stops.
  bool Place(IsoEntry& folder, std::unique_ptr<IsoEntry> entry) {
    auto [at, added] = folder.children.try_emplace(FoldedName(entry->name));
    if (!added) {
      CZVString message;
      message.Format(texts::kNameClash, at->second->source, entry->source);
      Fail(kNameClashResult, message);
      return false;
    }
    at->second = std::move(entry);
    return true;
  }

  // Adds the content of the host folder `path` to `into`; false when the listing has to stop.
  bool Folder(const std::u16string& path, IsoEntry& into) {
    WIN32_FIND_DATAW fd;
    const std::u16string pattern = path + u"\\*";
    HANDLE find = FindFirstFileW(pattern.c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return true;  // empty
      CZVString message;
      message.Format(texts::kListFailed, path, error);
      Fail(HRESULT_FROM_WIN32(error), message);
      return false;
    }
    bool ok = true;
    do {
      const std::u16string name = fd.cFileName;
      if (name == u"." || name == u"..") continue;
      const std::u16string child = path + u"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        auto sub = NewFolder(name);
        sub->source = child;
        sub->lastWrite = fd.ftLastWriteTime;
        // A link to a folder inside the drive is the folder it leads to, as on every target (the
        // listing refuses one that leads back into its own path, so no walk can loop). A name ending
        // in a dot or a blank cannot be opened by its path: its name refuses it later.
        const bool openable = name.back() != u'.' && name.back() != u' ';
        if (openable) ok = Folder(child, *sub);
        if (ok) ok = Place(into, std::move(sub));  // the first failure is the one told
      } else {
        ok = File(child, name, SizeOf(fd.nFileSizeHigh, fd.nFileSizeLow), fd.ftLastWriteTime, into);
      }
    } while (ok && FindNextFileW(find, &fd));
    if (ok) {
      const DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_FILES) {
        CZVString message;
        message.Format(texts::kListFailed, path, error);
        Fail(HRESULT_FROM_WIN32(error), message);
        ok = false;
      }
    }
    FindClose(find);
    return ok;
  }

  bool File(const std::u16string& path, const std::u16string& name, ULONGLONG size, const FILETIME& lastWrite,
            IsoEntry& into) {
    if (size >= kMaxInputFileSize) {
      CZVString message;
      message.Format(texts::kFileTooLarge, static_cast<LONGLONG>(size), path);
      Fail(ZVISO_E_FILE_TOO_LARGE, message);
      return false;
    }
    auto e = std::make_unique<IsoEntry>();
    e->name = name;
    e->source = path;
    e->size = size;
    e->lastWrite = lastWrite;
    return Place(into, std::move(e));
  }
};

}  // namespace

IsoListing ListSource(const CZVString& source, const CZVString& destination) {
  IsoListing out;
  out.tree = NewFolder(u"");
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(source.c_str(), GetFileExInfoStandard, &data)) {
    out.missing = true;
    return out;
  }
  IsoEntry& at = FolderAt(*out.tree, destination);
  Walk walk{&out};
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    const std::u16string path = WithoutTrailingSeparators(source);
    // The destination stands for the source folder and keeps its time, whatever its name (as a
    // copy keeping times does); the root, and a parent made on the way to it, are dated at the build.
    if (&at != out.tree.get()) {
      at.source = path;
      at.lastWrite = data.ftLastWriteTime;
    }
    walk.Folder(path, at);
  } else {
    const std::u16string path = source;
    walk.File(path, LastComponent(path), SizeOf(data.nFileSizeHigh, data.nFileSizeLow), data.ftLastWriteTime, at);
  }
  return out;
}

namespace {

// How a message names an entry: its path on the computer, else (a folder made for a destination)
// its path in the image.
CZVString Shown(const IsoEntry& entry, const std::u16string& imagePath) {
  return entry.source.IsEmpty() ? CZVString(imagePath) : entry.source;
}

HRESULT MergeInto(IsoEntry& into, IsoEntry& from, IsoReplaceNotice onReplace, void* context, std::u16string& path,
                  CZVString& outMessage) {
  for (auto& [key, entry] : from.children) {
    auto found = into.children.find(key);
    if (found == into.children.end()) {
      into.children.emplace(key, std::move(entry));
      continue;
    }
    const std::size_t mark = path.size();
    path += u"\\";
    path += found->second->name;
    if (found->second->folder && entry->folder) {
      // A folder made only for a destination takes the source folder that a later pair makes it stand for.
      if (found->second->source.IsEmpty()) {
        found->second->source = entry->source;
        found->second->lastWrite = entry->lastWrite;
      }
      const HRESULT hr = MergeInto(*found->second, *entry, onReplace, context, path, outMessage);
      if (FAILED(hr)) return hr;
    } else if (found->second->folder != entry->folder) {
      outMessage.Format(texts::kNameClash, Shown(*found->second, path), Shown(*entry, path));
      return kNameClashResult;
    } else {
      if (onReplace) onReplace(*found->second, *entry, context);
      found->second = std::move(entry);
    }
    path.resize(mark);
  }
  from.children.clear();
  return S_OK;
}

}  // namespace

HRESULT MergeTree(IsoEntry& into, IsoEntry& from, IsoReplaceNotice onReplace, void* context, CZVString& outMessage) {
  std::u16string path;
  return MergeInto(into, from, onReplace, context, path, outMessage);
}

HRESULT CheckJolietName(const std::u16string& name, const CZVString& shownPath, CZVString& outMessage) {
  if (name.size() > kMaxJolietNameChars) {
    outMessage.Format(texts::kNameTooLong, static_cast<int>(name.size()), shownPath);
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  }
  // Joliet forbids these besides what Windows forbids; of them Windows allows only ';'.
  for (const WCHAR c : name) {
    if (c < 0x20 || c == u'*' || c == u'/' || c == u':' || c == u';' || c == u'?' || c == u'\\') {
      outMessage.Format(texts::kNameCharacter, static_cast<unsigned>(c), shownPath);
      return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    }
  }
  if (!name.empty() && (name.back() == u'.' || name.back() == u' ')) {
    outMessage.Format(texts::kNameEnd, shownPath);
    return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
  }
  return S_OK;
}

namespace {

// Bounds of a directory record's date, in 100 ns ticks since 1601 (UTC, the image's time zone):
// 1900-01-01 00:00:00 and 2156-01-01 00:00:00 (exclusive).
constexpr ULONGLONG kFirstRecordableTicks = 94354848000000000ull;
constexpr ULONGLONG kPastRecordableTicks = 175140576000000000ull;

}  // namespace

HRESULT CheckRecordableTime(const FILETIME& lastWrite, const CZVString& shownPath, CZVString& outMessage) {
  const ULONGLONG ticks = SizeOf(lastWrite.dwHighDateTime, lastWrite.dwLowDateTime);
  if (ticks == 0 || (ticks >= kFirstRecordableTicks && ticks < kPastRecordableTicks)) return S_OK;
  SYSTEMTIME st{};
  FileTimeToSystemTime(&lastWrite, &st);
  outMessage.Format(texts::kTimeOutOfRange, static_cast<unsigned>(st.wYear), shownPath);
  return HRESULT_FROM_WIN32(ERROR_INVALID_TIME);
}

namespace {

HRESULT FindRefusedNameIn(const IsoEntry& folder, std::u16string& path, bool bySource, CZVString& outMessage,
                          CZVString* outSubject) {
  for (const auto& [key, entry] : folder.children) {
    const std::size_t mark = path.size();
    path += u"\\";
    path += entry->name;
    const CZVString shown = bySource ? Shown(*entry, path) : CZVString(path);
    HRESULT hr = CheckJolietName(entry->name, shown, outMessage);
    if (SUCCEEDED(hr)) hr = CheckRecordableTime(entry->lastWrite, shown, outMessage);
    if (FAILED(hr) && outSubject) *outSubject = shown;
    if (SUCCEEDED(hr) && entry->folder) hr = FindRefusedNameIn(*entry, path, bySource, outMessage, outSubject);
    if (FAILED(hr)) return hr;
    path.resize(mark);
  }
  return S_OK;
}

}  // namespace

HRESULT FindRefusedName(const IsoEntry& root, CZVString& outMessage, bool bySource, CZVString* outSubject) {
  std::u16string path;
  return FindRefusedNameIn(root, path, bySource, outMessage, outSubject);
}

HRESULT CheckPairsForDisc(const IsoPathList& pairs, CZVString& outMessage, CZVString& outSubject) {
  IsoEntry root;
  root.folder = true;
  for (const auto& [source, destination] : pairs) {
    IsoListing listing = ListSource(source, destination);
    if (listing.missing) continue;
    if (FAILED(listing.hr) && listing.hr != kNameClashResult && listing.hr != ZVISO_E_FILE_TOO_LARGE) continue;
    HRESULT hr = listing.hr;
    if (SUCCEEDED(hr)) {
      hr = MergeTree(root, *listing.tree, nullptr, nullptr, outMessage);
    } else {
      outMessage = listing.message;
    }
    if (FAILED(hr)) {
      // The messages end with the entries they name, after the first ": " (no path holds one).
      const std::u16string text = outMessage;
      const std::size_t colon = text.find(u": ");
      outSubject = colon == std::u16string::npos ? CZVString() : CZVString(text.substr(colon + 2));
      return hr;
    }
  }
  return FindRefusedName(root, outMessage, true, &outSubject);
}

}  // namespace zviso
