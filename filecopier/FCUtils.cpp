// FCUtils: small static services of the copy engine. Sections: engine flags; the Windows
// generation; files and folders; helper programs.
#include "filecopier/FCUtils.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "disks/ZVDisk.h"
#include "filecopier/COS_Identify.h"
#include "filecopier/FolderListings.h"
#include "filecopier/fctexts.h"
#include "foundation/ZVLog.h"
#include "foundation/ZVSystem.h"
#include "win/clock.h"
#include "win/volumes.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/finalpath.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/system.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

// The generation text of the process; written by every identification, read by the three tests.
wstring16& OSText() {
  static wstring16 s_text;
  return s_text;
}

}  // namespace

// ---- engine flags

int FCUtils::ToEngineFlag(int inValue) {
  switch (inValue) {
    case -1: return -1;
    case 1: return 16;
    case 2: return 2;
    case 3: return 8;
    case 4: return 4;
    case 5: return 32;
    default: return 0;
  }
}

// ---- the Windows generation

bool FCUtils::IsPE() {
  zvlib::CZVPE pe;
  return pe.IsWinPE(FALSE) != FALSE;
}

const wstring16& FCUtils::OSVersionText() { return OSText(); }

bool FCUtils::GetOSVersionString() {
  if (IsPE()) {
    Log().Info(fctexts::kDetectedPE);
    return GetOSVersionStringPE();
  }
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info)) {
    Log().Error(fctexts::kVersionFailed);
    OSText().clear();
    return false;
  }
  Log().Variable(fctexts::kVarMajor, info.dwMajorVersion);
  Log().Variable(fctexts::kVarMinor, info.dwMinorVersion);
  Log().Variable(fctexts::kVarBuild, info.dwBuildNumber);
  const DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion;
  const WCHAR* text = fctexts::kWin7;
  if (major < 5 || (major == 5 && minor <= 1))
    text = fctexts::kWinXP;
  else if (major == 5 || (major == 6 && minor == 0) || (major == 6 && minor == 1 && info.dwBuildNumber <= 7000))
    text = fctexts::kWinVista;
  Log().Info(fctexts::kDetectedWindows, text);
  OSText() = text;
  return true;
}

bool FCUtils::GetOSVersionStringPE() {
  zvlib::CZVPartition up;
  if (FAILED(zvlib::CZVDisk::GetSystemPartFromFlag(zvlib::ZV_SYSTEM_PART_UP, up))) {
    Log().Error(fctexts::kNoSystemUP);
    return false;
  }
  zvlib::CZVString mount;
  if (!up.GetMountPoint(mount)) {
    Log().Error(fctexts::kNoUPMountPoint);
    return false;
  }
  wstring16 folder = mount;
  if (folder.back() != u'\\') folder += u'\\';
  folder += fctexts::kConfigFolder;
  ostools::COS_Identify os;
  os.IdentifyFrom(folder.c_str());
  Log().Info(fctexts::kIs7, static_cast<int>(os.IsSeven()));
  Log().Info(fctexts::kIs7_64, static_cast<int>(os.IsSeven64()));
  const WCHAR* text = nullptr;
  if (os.IsSeven() || os.IsSeven64())
    text = fctexts::kWin7;
  else if (os.IsVista() || os.IsVista64())
    text = fctexts::kWinVista;
  else if (os.IsXP64() || os.IsXPHome() || os.IsXPPro() || os.IsXPMediaCenter())
    text = fctexts::kWinXP;
  if (!text) {
    Log().Error(fctexts::kUnknownHostOS);
    return false;
  }
  Log().Info(fctexts::kDetectedHostOS, text);
  OSText() = text;
  return true;
}

namespace {
bool GenerationIs(const WCHAR* text) {
  if (OSText().empty() && !FCUtils::GetOSVersionString()) return false;
  return OSText() == text;
}
}  // namespace

bool FCUtils::IsXP() { return GenerationIs(fctexts::kWinXP); }
bool FCUtils::IsVista() { return GenerationIs(fctexts::kWinVista); }
bool FCUtils::IsSeven() { return GenerationIs(fctexts::kWin7); }

// ---- files and folders

namespace {

bool IsDots(const WCHAR* name) { return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0)); }
bool IsFolder(const WIN32_FIND_DATAW& d) { return (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsLink(const WIN32_FIND_DATAW& d) { return (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
ULONGLONG SizeOf(const WIN32_FIND_DATAW& d) { return (ULONGLONG(d.nFileSizeHigh) << 32) | d.nFileSizeLow; }

wstring16 WithBackslash(const wstring16& folder) {
  return !folder.empty() && folder.back() == u'\\' ? folder : folder + u'\\';
}

// Every entry below `folder`, depth first. A link to a folder is entered as the folder it leads to
// (the listing refuses one that leads back into its own path, so no walk is endless), unless
// `enterLinks` is false: a deletion removes the link, never what it leads to.
void Walk(const wstring16& folder, const std::function<void(const wstring16&, const WIN32_FIND_DATAW&)>& visit,
          bool enterLinks = true, FolderListings* listings = nullptr) {
  const wstring16 base = WithBackslash(folder);
  WIN32_FIND_DATAW d;
  if (listings) {
    const FolderListings::Listing& listing = listings->List(base + u"*");
    for (std::size_t i = 0; i < listing.Count(); ++i) {
      listing.Get(i, d);
      const wstring16 full = base + d.cFileName;
      visit(full, d);
      if (IsFolder(d) && (enterLinks || !IsLink(d))) Walk(full, visit, enterLinks, listings);
    }
    return;
  }
  HANDLE find = FindFirstFileW((base + u"*").c_str(), &d);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (IsDots(d.cFileName)) continue;
    const wstring16 full = base + d.cFileName;
    visit(full, d);
    if (IsFolder(d) && (enterLinks || !IsLink(d))) Walk(full, visit, enterLinks);
  } while (FindNextFileW(find, &d));
  FindClose(find);
}

}  // namespace

bool FCUtils::FileExists(const wstring16& inPath) {
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW(inPath.c_str(), &d);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

wstring16 FCUtils::ResolvedPath(const wstring16& inPath) {
  HANDLE h = CreateFileW(inPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  WCHAR buffer[MAX_PATH + 16];
  const DWORD length = GetFinalPathNameByHandleW(h, buffer, DWORD(std::size(buffer)), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  if (length == 0 || length >= std::size(buffer)) return {};
  const std::u16string_view path(buffer, length);
  if (path.starts_with(u"\\\\?\\UNC\\")) return u"\\\\" + wstring16(path.substr(8));
  if (path.starts_with(u"\\\\?\\")) return wstring16(path.substr(4));
  return wstring16(path);
}

bool FCUtils::ReachedAsListed(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u".." || name.back() == u'.' || name.back() == u' ') return false;
  for (const WCHAR c : name)
    if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || std::u16string_view(u"<>:\"|?*\\/").find(c) != wstring16::npos)
      return false;
  std::u16string_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  if (base.size() == 3)
    for (const std::u16string_view device : {u"NUL", u"CON", u"AUX", u"PRN"})
      if (zvplatform::EqualsNoCase(base, device)) return false;
  if (base.size() == 4 && base[3] >= u'1' && base[3] <= u'9')
    for (const std::u16string_view device : {u"COM", u"LPT"})
      if (zvplatform::EqualsNoCase(base.substr(0, 3), device)) return false;
  return true;
}

wstring16 FCUtils::Folded(const wstring16& inText) {
  wstring16 folded(inText.size(), u'\0');
  zvplatform::FoldCaseInto(inText, folded.data());
  return folded;
}

LONGLONG FCUtils::GetFileSize(const wstring16& inPath) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(inPath.c_str(), GetFileExInfoStandard, &a)) return -1;
  return static_cast<LONGLONG>((ULONGLONG(a.nFileSizeHigh) << 32) | a.nFileSizeLow);
}

void FCUtils::ListFolderFiles(const wstring16& inFolder, std::set<wstring16>& ioFiles) {
  Walk(inFolder, [&](const wstring16& full, const WIN32_FIND_DATAW&) { ioFiles.insert(full); });
}

void FCUtils::ListFilesBelow(const wstring16& inFolder, std::set<wstring16>& ioFiles) {
  Walk(inFolder, [&](const wstring16& full, const WIN32_FIND_DATAW& d) {
    if (!IsFolder(d)) ioFiles.insert(full);
  });
}

LONGLONG FCUtils::LargestFileBelow(const wstring16& inFolder, wstring16& outPath) {
  LONGLONG largest = -1;
  Walk(inFolder, [&](const wstring16& full, const WIN32_FIND_DATAW& d) {
    if (IsFolder(d) || static_cast<LONGLONG>(SizeOf(d)) <= largest) return;
    largest = static_cast<LONGLONG>(SizeOf(d));
    outPath = full;
  });
  return largest;
}

LONGLONG FCUtils::GetFolderSize(const wstring16& inFolder, FolderListings* ioListings) {
  ULONGLONG total = 0;
  Walk(
      inFolder, [&](const wstring16&, const WIN32_FIND_DATAW& d) {
        if (!IsFolder(d)) total += SizeOf(d);
      },
      true, ioListings);
  return static_cast<LONGLONG>(total);
}

LONGLONG FCUtils::CountFolderFiles(const wstring16& inFolder) {
  LONGLONG count = 0;
  Walk(inFolder, [&](const wstring16&, const WIN32_FIND_DATAW& d) {
    if (!IsFolder(d)) ++count;
  });
  return count;
}

HRESULT FCUtils::GetLastModifDateForPath(const wstring16& inPath, LONGLONG& outTime) {
  outTime = 0;
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(inPath.c_str(), GetFileExInfoStandard, &a)) return HRESULT_FROM_WIN32(GetLastError());
  outTime = zvplatform::UnixSecondsFromFileTime(a.ftLastWriteTime);
  return S_OK;
}

ULONGLONG FCUtils::GetFreeSpace(const wstring16& inRootPath) {
  ULARGE_INTEGER free{};
  if (!GetDiskFreeSpaceExW(inRootPath.c_str(), &free, nullptr, nullptr)) return 0;
  return free.QuadPart / 1024 / 1024;
}

bool FCUtils::DeleteFolder(const wstring16& inPath) {
  const DWORD attributes = GetFileAttributesW(inPath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  auto remove = [](const wstring16& path, DWORD attrs) {
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    // A link to a folder goes as a folder on Windows; where the system keeps it as a file, as one.
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || !RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
  };
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Children before their folder: collect first, remove deepest last-listed first.
    std::vector<std::pair<wstring16, DWORD>> entries;
    Walk(inPath, [&](const wstring16& full, const WIN32_FIND_DATAW& d) { entries.emplace_back(full, d.dwFileAttributes); },
         false);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) remove(it->first, it->second);
  }
  remove(inPath, attributes);
  return GetFileAttributesW(inPath.c_str()) == INVALID_FILE_ATTRIBUTES;
}

wstring16 FCUtils::ShownPath(const wstring16& inPath) {
  auto high = [](WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; };
  auto low = [](WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; };
  wstring16 out;
  for (std::size_t i = 0; i < inPath.size(); ++i) {
    const WCHAR c = inPath[i];
    if (high(c) && i + 1 < inPath.size() && low(inPath[i + 1])) {
      out += c;
      out += inPath[++i];
    } else if (high(c) || low(c)) {
      out += zvplatform::Format(u"<U+%04X>", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out;
}

bool FCUtils::ContainsNoCase(const wstring16& inText, const wstring16& inPath) {
  return zvplatform::ToUpper(inPath).find(zvplatform::ToUpper(inText)) != wstring16::npos;
}

// ---- helper programs

namespace {

// Launch value of a started program, as the shell's start reports it.
constexpr INT_PTR kLaunched = 33;
// Slices of the wait: in virtual time each costs a real moment, so the slice bounds how much real
// time a program gets before the virtual bound runs out.
constexpr DWORD kWaitSliceMs = 100;

// One argument written so that the runtime's command-line rules read it back unchanged: quoted
// when it is empty or holds a blank or a quote; backslashes doubled only before a quote.
wstring16 QuoteArgument(const wstring16& arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\"") == wstring16::npos) return arg;
  wstring16 out = u"\"";
  std::size_t slashes = 0;
  for (WCHAR c : arg) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    if (c == u'"') {
      out.append(slashes * 2 + 1, u'\\');
    } else {
      out.append(slashes, u'\\');
    }
    out += c;
    slashes = 0;
  }
  out.append(slashes * 2, u'\\');
  return out + u'"';
}

}  // namespace

INT_PTR FCUtils::RunProgram(const wstring16& inProgram, const std::vector<wstring16>& inArguments, DWORD& outExitCode,
                            DWORD inWaitMs) {
  // The program's name is its first token; a path holds no quote, so quoting it cannot be escaped.
  if (inProgram.empty() || inProgram.find(u'"') != wstring16::npos) {
    outExitCode = ERROR_INVALID_NAME;
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  wstring16 line = u"\"" + inProgram + u"\"";
  for (const wstring16& a : inArguments) line += u' ' + QuoteArgument(a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(inProgram.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi)) {
    const DWORD error = GetLastError();
    outExitCode = error ? error : ERROR_GEN_FAILURE;
    SetLastError(outExitCode);
    return outExitCode <= 32 ? static_cast<INT_PTR>(outExitCode) : 0;
  }
  CloseHandle(pi.hThread);
  const ULONGLONG deadline = GetTickCount64() + inWaitMs;
  DWORD wait = WAIT_TIMEOUT;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD slice = now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kWaitSliceMs));
    wait = WaitForSingleObject(pi.hProcess, slice);
    if (wait != WAIT_TIMEOUT || slice == 0) break;
  }
  if (wait == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &outExitCode)) {
    CloseHandle(pi.hProcess);
    return kLaunched;
  }
  Log().Warning(fctexts::kProgramNotEnded, inProgram.c_str(), inWaitMs);
  TerminateProcess(pi.hProcess, STILL_ACTIVE);
  CloseHandle(pi.hProcess);
  outExitCode = STILL_ACTIVE;
  return kLaunched;
}

namespace {

// An entry of a folder's listing for SummarizeFolder's walk: a file into `out`, a folder (a link to
// a folder too) into `outFolders`.
void TakeEntry(const wstring16& folder, std::size_t rootLength, const std::function<bool(const wstring16&)>& counted,
               const WIN32_FIND_DATAW& data, FCUtils::FolderSummary& out, std::vector<wstring16>& outFolders) {
  wstring16 path = folder + u"\\" + data.cFileName;
  if (IsFolder(data)) {
    outFolders.push_back(std::move(path));
    return;
  }
  const auto size = static_cast<LONGLONG>(SizeOf(data));
  const LONGLONG written = static_cast<LONGLONG>((ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                 data.ftLastWriteTime.dwLowDateTime);
  out.states.push_back({path.substr(rootLength), SizeOf(data), written});
  ++out.files;
  out.bytes += SizeOf(data);
  if (counted && counted(path)) ++out.counted;
  if (size > out.largest) {
    out.largest = size;
    out.largestPath = std::move(path);
  }
}

// A folder that could not be listed, as the walk records it: false, or true for an empty drive root.
bool ListingFailed(const wstring16& folder, DWORD error, FCUtils::FolderSummary& out) {
  if (error == ERROR_FILE_NOT_FOUND && folder.size() <= 3) return true;  // an empty drive root
  out.unlistable = folder;
  out.error = error ? error : ERROR_GEN_FAILURE;
  return false;
}

// One folder's own listing for SummarizeFolder's walk: its files into `out`, its folders (a link to
// a folder too) into `outFolders`, in the listing's order. False when it cannot be listed whole.
// With `listings`, read from there, and its folders listed ahead together for the walk's next steps.
bool ListInto(const wstring16& folder, std::size_t rootLength, const std::function<bool(const wstring16&)>& counted,
              FCUtils::FolderSummary& out, std::vector<wstring16>& outFolders, FolderListings* listings = nullptr) {
  WIN32_FIND_DATAW data;
  if (listings) {
    const FolderListings::Listing& listing = listings->List(folder + u"\\*");
    if (listing.openError) return ListingFailed(folder, listing.openError, out);
    const std::size_t known = outFolders.size();
    for (std::size_t i = 0; i < listing.Count(); ++i) {
      listing.Get(i, data);
      TakeEntry(folder, rootLength, counted, data, out, outFolders);
    }
    if (listing.endError != ERROR_NO_MORE_FILES) {
      out.unlistable = folder;
      out.error = listing.endError ? listing.endError : ERROR_GEN_FAILURE;
      return false;
    }
    std::vector<wstring16> ahead;
    for (std::size_t i = known; i < outFolders.size(); ++i) ahead.push_back(outFolders[i] + u"\\*");
    listings->ListAhead(ahead);
    return true;
  }
  HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return ListingFailed(folder, GetLastError(), out);
  for (;;) {
    if (!IsDots(data.cFileName)) TakeEntry(folder, rootLength, counted, data, out, outFolders);
    if (!FindNextFileW(find, &data)) {
      const DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_FILES) {
        out.unlistable = folder;
        out.error = error ? error : ERROR_GEN_FAILURE;
      }
      break;
    }
  }
  FindClose(find);
  return out.error == 0;
}

// One folder of SummarizeFolder's walk: its listing whole first, then its folders in order (a link
// to a folder too). False once a folder cannot be listed.
bool SummarizeInto(const wstring16& folder, std::size_t rootLength, const std::function<bool(const wstring16&)>& counted,
                   FCUtils::FolderSummary& out, FolderListings* listings = nullptr) {
  std::vector<wstring16> folders;
  if (!ListInto(folder, rootLength, counted, out, folders, listings)) return false;
  // A link to a folder is a folder of the copy: the disk target and the image copy through it.
  for (const wstring16& path : folders)
    if (!SummarizeInto(path, rootLength, counted, out, listings)) return false;
  return true;
}

// `part`, the walk of the folders after those already in `out`, appended as the one walk would
// have found it; false when it met a folder that cannot be listed (the walk's end).
bool Append(FCUtils::FolderSummary& out, FCUtils::FolderSummary&& part) {
  out.states.insert(out.states.end(), std::make_move_iterator(part.states.begin()),
                    std::make_move_iterator(part.states.end()));
  out.files += part.files;
  out.bytes += part.bytes;
  out.counted += part.counted;
  if (part.largest > out.largest) {
    out.largest = part.largest;
    out.largestPath = std::move(part.largestPath);
  }
  if (!part.error) return true;
  out.error = part.error;
  out.unlistable = std::move(part.unlistable);
  return false;
}

// Below this many files a walk is too short to share out.
constexpr std::size_t kWalkedTogetherFrom = 512;
// Threads beyond a few add nothing: a walk waits on the file system's look-ups, shared by all.
constexpr unsigned kMostWalkers = 4;

// SummarizeFolder's walk with the subtrees of the first folder that has several walked by a few
// threads at once, each taking the next subtree not yet taken; their summaries are joined in the
// walk's order, so that the answer is the one walk's.
bool SummarizeTree(const wstring16& folder, std::size_t rootLength, FCUtils::FolderSummary& out) {
  std::vector<wstring16> folders;
  if (!ListInto(folder, rootLength, {}, out, folders)) return false;
  if (folders.size() == 1) return SummarizeTree(folders[0], rootLength, out);
  std::vector<FCUtils::FolderSummary> parts(folders.size());
  std::unique_ptr<std::atomic<bool>[]> failed(new std::atomic<bool>[folders.size()]());
  FCUtils::ForEachOnThreads(folders.size(), std::min(kMostWalkers, std::max(1u, std::thread::hardware_concurrency())),
                            [&](std::size_t i) {
                              try {
                                SummarizeInto(folders[i], rootLength, {}, parts[i]);
                              } catch (const std::bad_alloc&) {
                                failed[i].store(true, std::memory_order_relaxed);  // walked again below, by the caller
                              }
                            });
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (failed[i].load(std::memory_order_relaxed)) {
      parts[i] = {};
      SummarizeInto(folders[i], rootLength, {}, parts[i]);
    }
    if (!Append(out, std::move(parts[i]))) return false;
  }
  return true;
}

}  // namespace

void FCUtils::ForEachOnThreads(std::size_t inCount, unsigned inMostThreads,
                               const std::function<void(std::size_t)>& inWork) {
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < inCount;) inWork(i);
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < std::min<std::size_t>(inMostThreads, inCount); ++t) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer helpers: the others take its share
    }
  }
  run();
  for (std::thread& helper : helpers) helper.join();
}

FCUtils::FolderSummary FCUtils::SummarizeFolder(const wstring16& inFolder,
                                                const std::function<bool(const wstring16&)>& inCounted,
                                                FolderListings* ioListings) {
  FolderSummary summary;
  SummarizeInto(inFolder, inFolder.size() + 1, inCounted, summary, ioListings);
  return summary;
}

std::vector<FCUtils::FolderFileChange> FCUtils::FolderChanges(const wstring16& inFolder,
                                                               const std::vector<FolderFileState>& inPlanned,
                                                               ULONGLONG* outBytes) {
  std::vector<FolderFileChange> changes;
  // A folder of many planned files is walked by a few threads at once.
  FolderSummary now;
  if (inPlanned.size() < kWalkedTogetherFrom)
    SummarizeInto(inFolder, inFolder.size() + 1, {}, now);
  else
    SummarizeTree(inFolder, inFolder.size() + 1, now);
  if (now.error) {
    changes.push_back({now.unlistable, std::nullopt, std::nullopt});
    return changes;
  }
  if (outBytes) *outBytes = now.bytes;
  const wstring16 base = WithBackslash(inFolder);
  // A folder unchanged since its plan lists its files in the plan's order: they are compared pair by
  // pair up to the first name that differs, the rest by name.
  std::size_t same = 0;
  for (const std::size_t n = std::min(now.states.size(), inPlanned.size());
       same < n && now.states[same].path == inPlanned[same].path; ++same) {
    const FolderFileState& f = now.states[same];
    if (f.size != inPlanned[same].size || f.lastWrite != inPlanned[same].lastWrite)
      changes.push_back({base + f.path, inPlanned[same], f});
  }
  // Names compared as Windows compares them.
  auto key = [](const wstring16& path) { return zvplatform::ToUpper(path); };
  std::map<wstring16, const FolderFileState*> found;
  for (std::size_t i = same; i < now.states.size(); ++i) found.emplace(key(now.states[i].path), &now.states[i]);
  for (std::size_t i = same; i < inPlanned.size(); ++i) {
    const FolderFileState& planned = inPlanned[i];
    const auto it = found.find(key(planned.path));
    if (it == found.end()) {
      changes.push_back({base + planned.path, planned, std::nullopt});
      continue;
    }
    if (it->second->size != planned.size || it->second->lastWrite != planned.lastWrite)
      changes.push_back({base + it->second->path, planned, *it->second});
    found.erase(it);
  }
  for (std::size_t i = same; i < now.states.size(); ++i)
    if (found.count(key(now.states[i].path))) changes.push_back({base + now.states[i].path, std::nullopt, now.states[i]});
  return changes;
}

DWORD FCUtils::FindUnlistableFolder(const wstring16& folder, wstring16& outFolder) {
  const FolderSummary summary = SummarizeFolder(folder);
  if (summary.error) outFolder = summary.unlistable;
  return summary.error;
}

}  // namespace zvfilecopier
