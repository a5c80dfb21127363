// The verifier and the writer's verification: waits for the burnt disc, then compares each source
// file with its copy by CRC-32 (the foundation's CRC over large reads), reporting event 27.
#include "optical/ZVVerif.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "foundation/ZVCrypto.h"
#include "foundation/ZVLog.h"
#include "format/le.h"
#include "optical/ZVWriterStates.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/process.h"
#include "win/system.h"
#include "win/text.h"

using zvlib::CZVLog;
using zvlib::CZVString;
using zvlib::ZVPathList;

namespace {

CZVLog& Log() { return *CZVLog::GetInstance(); }

// Large reads keep verification near the speed of the medium; a multiple of the step size keeps
// the steps on whole mebibytes.
constexpr DWORD kReadChunk = 256u * 1024u;
static_assert(CalcCrcBoost::kStepBytes % kReadChunk == 0);

constexpr DWORD kMissingCode = ERROR_FILE_NOT_FOUND;
constexpr DWORD kMismatchCode = ERROR_CRC;
constexpr int kDriveAttempts = 20;

// The verification total: twice the whole mebibytes, as each file is read on both sides.
DWORD VerificationTotal(ULONGLONG bytes) { return static_cast<DWORD>(bytes / CalcCrcBoost::kStepBytes * 2); }

// Joins two path parts with one backslash where needed; an empty part adds nothing.
CZVString Join(const CZVString& left, const CZVString& right) {
  if (left.empty()) return right;
  if (right.empty()) return left;
  CZVString out = left;
  const bool leftEnds = left.back() == u'\\' || left.back() == u':';
  const bool rightStarts = right.front() == u'\\' || right.front() == u'/';
  if (!leftEnds && !rightStarts) out += u"\\";
  // One separator between the parts, never two.
  out += (left.back() == u'\\' && rightStarts) ? std::u16string_view(right).substr(1) : std::u16string_view(right);
  return out;
}

CZVString FileNameOf(const CZVString& path) {
  const auto cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? path : CZVString(path.substr(cut + 1));
}

bool Attributes(const CZVString& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return GetFileAttributesExW(path.GetString(), GetFileExInfoStandard, &data) != FALSE;
}

ULONGLONG SizeOf(DWORD high, DWORD low) { return (ULONGLONG(high) << 32) | low; }

// The boot configuration store is rewritten at boot and is never compared.
bool IsBootStore(const CZVString& path) { return _wcsicmp(FileNameOf(path).GetString(), u"BCD") == 0; }

// Calls `onFile` for every regular file under `folder` at any depth with its path relative to the
// folder; the system's code of the first folder that cannot be listed, else 0. `onFile` answering
// false stops the walk.
using FileVisitor = std::function<bool(const CZVString& path, const CZVString& relative, ULONGLONG size)>;
DWORD WalkFiles(const CZVString& folder, const CZVString& relative, const FileVisitor& onFile, CZVString& failed) {
  WIN32_FIND_DATAW found;
  const CZVString here = Join(folder, relative);
  HANDLE find = FindFirstFileW(Join(here, u"*").GetString(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    failed = here;
    return code == ERROR_FILE_NOT_FOUND ? 0 : code;
  }
  DWORD result = 0;
  bool go = true;
  do {
    const std::u16string_view name(found.cFileName);
    if (name == u"." || name == u"..") continue;
    const CZVString inner = Join(relative, CZVString(found.cFileName));
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A link to a folder is the folder it leads to, as the image holds it.
      result = WalkFiles(folder, inner, onFile, failed);
      if (result != 0) break;
    } else {
      go = onFile(Join(folder, inner), inner, SizeOf(found.nFileSizeHigh, found.nFileSizeLow));
    }
  } while (go && result == 0 && FindNextFileW(find, &found));
  FindClose(find);
  return result;
}

// The burn's listing of the folder `source`, or of a folder above it (a folder's entries may be
// given one by one); `below` gets the source's path relative to the listed folder, "" for itself.
const zvlib::ZVBurntFolder* ListedAbove(const zvlib::ZVBurntFolders* burnt, const CZVString& source, CZVString& below) {
  if (!burnt) return nullptr;
  std::u16string_view path(source);
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  for (const zvlib::ZVBurntFolder& folder : *burnt) {
    std::u16string_view top(folder.source);
    while (!top.empty() && top.back() == u'\\') top.remove_suffix(1);
    if (path.size() < top.size() || !zvplatform::EqualsNoCase(path.substr(0, top.size()), top)) continue;
    if (path.size() == top.size()) {
      below = CZVString();
      return &folder;
    }
    if (path[top.size()] != u'\\') continue;
    below = CZVString(std::u16string(path.substr(top.size() + 1)));
    return &folder;
  }
  return nullptr;
}

bool Listed(const zvlib::ZVBurntFolder& folder, const CZVString& relative) {
  return std::any_of(folder.files.begin(), folder.files.end(),
                     [&](const CZVString& file) { return zvplatform::EqualsNoCase(file, relative); });
}

// The files of the folder source `source` that its burn put on the disc: those the burn listed
// below it (`below` its path in `listed`) and still on the computer, or without a listing those it
// holds now; as WalkFiles.
DWORD BurntFiles(const CZVString& source, const zvlib::ZVBurntFolder* listed, const CZVString& below,
                 const FileVisitor& onFile, CZVString& failed) {
  if (!listed) return WalkFiles(source, u"", onFile, failed);
  const std::u16string prefix = below.empty() ? std::u16string() : std::u16string(below) + u"\\";
  for (const CZVString& file : listed->files) {
    const std::u16string_view name(file);
    if (name.size() <= prefix.size() || !zvplatform::EqualsNoCase(name.substr(0, prefix.size()), prefix)) continue;
    const CZVString relative(std::u16string(name.substr(prefix.size())));
    const CZVString path = Join(source, relative);
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Gone since: whether it was a planned file is the copy's to judge.
    if (!Attributes(path, data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      Log().Info(u"Gone since its burn began, not compared: %s", path);
      continue;
    }
    if (!onFile(path, relative, SizeOf(data.nFileSizeHigh, data.nFileSizeLow))) break;
  }
  return 0;
}

}  // namespace

CZVString VerifError::Describe() const {
  CZVString out;
  out.Format(u"%s: \"%s\"", text, path1);
  if (!path2.empty()) out.AppendFormat(u", \"%s\"", path2);
  const std::u16string message = code != 0 ? zvplatform::SystemMessage(code) : std::u16string();
  if (!message.empty()) out.AppendFormat(u" (%s)", message);
  return out;
}

// ---- files read ahead

namespace {

// How far ahead of the pair being compared the helpers may read: far enough that they rarely wait
// for the caller, near enough that a failure or a cancel leaves most of a large disc unread.
constexpr std::size_t kFilesAhead = 1024;
constexpr ULONGLONG kBytesAhead = 256ull << 20;
constexpr unsigned kMostHelpers = 4;

HANDLE OpenForCrc(const CZVString& path) {
  return CreateFileW(path.GetString(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                     nullptr);
}

}  // namespace

// One file opened, read and hashed by a helper thread. The fields change under the reader's lock
// until `done`.
struct CrcJob {
  CZVString path;
  ULONGLONG start = 0;  // the bytes of the jobs before this one, as listed
  bool openKnown = false;
  DWORD openError = 0;       // nonzero when the file did not open
  std::vector<DWORD> reads;  // the size of each read, in order
  bool readFailed = false;
  bool noMemory = false;
  bool done = false;
  DWORD crc = 0;
};

// Reads and hashes a list of files on helper threads, in order and a few files ahead of the
// caller, who takes the results in the same order: the comparison of one pair overlaps the reading
// of both sides and of the next pairs, while every progress step and cancel check stays on the
// caller's thread, at the same point of the same read as without the helpers.
class CrcReader {
 public:
  // `sizes`, as listed, spread the reading ahead; a file of another size is still read whole.
  CrcReader(const std::vector<CZVString>& paths, const std::vector<ULONGLONG>& sizes) {
    m_Jobs.reserve(paths.size());
    ULONGLONG start = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      m_Jobs.push_back(std::make_unique<CrcJob>());
      m_Jobs.back()->path = paths[i];
      m_Jobs.back()->start = start;
      start += i < sizes.size() ? sizes[i] : 0;
    }
    // The helpers see the same files as the caller, WOW64 redirection included.
    const bool noRedirection = zvplatform::FsRedirectionDisabled();
    const unsigned most = std::min(kMostHelpers, std::max(2u, std::thread::hardware_concurrency()));
    const auto helpers = static_cast<unsigned>(std::clamp<std::size_t>(paths.size(), 1, most));
    // A helper that cannot be started fails the reader; those already running are stopped first,
    // as a thread left joinable would end the process.
    try {
      m_Helpers.reserve(helpers);  // no growth that could throw with a started thread in hand
      for (unsigned i = 0; i < helpers; ++i)
        m_Helpers.push_back(zvplatform::StartThread([this, noRedirection] { Work(noRedirection); }));
    } catch (...) {
      StopHelpers();
      throw;
    }
  }
  ~CrcReader() { StopHelpers(); }
  CrcReader(const CrcReader&) = delete;
  CrcReader& operator=(const CrcReader&) = delete;

  const CZVString& Path(std::size_t job) const { return m_Jobs[job]->path; }

  // Why job `job` did not open (0 when it did), once its helper tried.
  DWORD OpenError(std::size_t job) {
    CrcJob& j = *m_Jobs[job];
    std::unique_lock lock(m_Lock);
    m_Progress.wait(lock, [&] { return j.openKnown; });
    return j.openError;
  }

  // Hands each read of job `job` to `onRead` as it completes, until the file is done or `onRead`
  // answers false; the finished job when it ran to its end, else nothing.
  template <typename OnRead>
  const CrcJob* Follow(std::size_t job, OnRead onRead) {
    CrcJob& j = *m_Jobs[job];
    std::size_t seen = 0;
    std::unique_lock lock(m_Lock);
    for (;;) {
      m_Progress.wait(lock, [&] { return seen < j.reads.size() || j.done; });
      if (seen == j.reads.size()) return &j;
      const DWORD got = j.reads[seen++];
      lock.unlock();
      const bool go = onRead(got);
      lock.lock();
      if (!go) return nullptr;
    }
  }

  // The caller is through with every job before `job`: the helpers may go further. They are woken
  // in batches while far ahead, and at once when the caller comes near them.
  void Release(std::size_t job) {
    bool wake = false;
    {
      std::lock_guard lock(m_Lock);
      m_Released = std::max(m_Released, job);
      wake = m_Next <= m_Released + kFilesAhead / 2 || m_Released >= m_Woken + kFilesAhead / 8;
      if (wake) m_Woken = m_Released;
    }
    if (wake) m_WorkReady.notify_all();
  }

 private:
  void StopHelpers() {
    {
      std::lock_guard lock(m_Lock);
      m_Stop = true;
    }
    m_WorkReady.notify_all();
    for (std::thread& helper : m_Helpers) helper.join();
    m_Helpers.clear();
  }

  void Work(bool noRedirection) {
    if (noRedirection) {
      PVOID previous = nullptr;
      Wow64DisableWow64FsRedirection(&previous);
    }
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kReadChunk]);
    zvlib::CZVCrypto crypto;
    for (;;) {
      CrcJob* job = nullptr;
      {
        std::unique_lock lock(m_Lock);
        m_WorkReady.wait(lock, [&] { return m_Stop || MayStart(); });
        if (m_Stop) return;
        job = m_Jobs[m_Next++].get();
      }
      Read(*job, buffer.get(), crypto);
    }
  }

  // Publishes in steps of a mebibyte, the size of a progress step, so that the caller wakes once a
  // step rather than once a read; the open result goes with the first of them.
  void Read(CrcJob& job, BYTE* buffer, zvlib::CZVCrypto& crypto) {
    const HANDLE file = OpenForCrc(job.path);
    DWORD openError = 0;
    if (file == INVALID_HANDLE_VALUE) openError = GetLastError() != 0 ? GetLastError() : ERROR_OPEN_FAILED;
    zvlib::ZVHashContext* hash = openError == 0 && buffer ? crypto.HashCreate(zvlib::ZV_HASH_CRC32) : nullptr;
    std::vector<DWORD> reads;
    ULONGLONG unpublished = 0;
    bool failed = false;
    bool stopped = false;
    while (hash && !stopped) {
      DWORD got = 0;
      if (!ReadFile(file, buffer, kReadChunk, &got, nullptr)) {
        // A read failure is an unreadable file, never the CRC of what was read so far.
        failed = true;
        break;
      }
      if (got == 0) break;
      crypto.HashUpdate(hash, buffer, got);
      reads.push_back(got);
      // A synchronous read that returns less than asked has reached the end of the file.
      if (got < kReadChunk) break;
      unpublished += got;
      if (unpublished < CalcCrcBoost::kStepBytes) continue;
      unpublished = 0;
      Publish([&] {
        job.openKnown = true;
        job.reads.insert(job.reads.end(), reads.begin(), reads.end());
        stopped = m_Stop;
      });
      reads.clear();
    }
    BYTE digest[4] = {};
    if (hash) crypto.HashFinal(hash, digest);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    Publish([&] {
      job.openKnown = true;
      job.openError = openError;
      job.reads.insert(job.reads.end(), reads.begin(), reads.end());
      job.noMemory = openError == 0 && !hash;
      job.readFailed = failed;
      job.crc = zvformat::Le32(digest);
      job.done = true;
    });
  }

  // The next job is within reach of the caller's position. The caller waits for a pair (a source
  // and its copy) at once, so both jobs of the pair always are, however large the source.
  bool MayStart() const {
    if (m_Next >= m_Jobs.size()) return false;
    if (m_Next <= m_Released + 1) return true;
    return m_Next < m_Released + kFilesAhead && m_Jobs[m_Next]->start - m_Jobs[m_Released]->start < kBytesAhead;
  }

  template <typename Change>
  void Publish(Change change) {
    {
      std::lock_guard lock(m_Lock);
      change();
    }
    m_Progress.notify_all();
  }

  std::mutex m_Lock;
  std::condition_variable m_Progress;   // a job opened, read more or finished
  std::condition_variable m_WorkReady;  // the caller released jobs, or everything stops
  std::vector<std::unique_ptr<CrcJob>> m_Jobs;
  std::size_t m_Next = 0;
  std::size_t m_Released = 0;
  std::size_t m_Woken = 0;  // m_Released when the helpers were last woken
  bool m_Stop = false;
  std::vector<std::thread> m_Helpers;
};

// ---- the comparison

HRESULT CalcCrcBoost::ComputeFileCrc(const CZVString& path, DWORD& crc) {
  try {
    CrcReader reader({path}, {});
    return FollowCrc(reader, 0, crc);
  } catch (const std::exception& e) {
    Log().Error(u"Found an exception with %s.", zvplatform::Utf8ToUtf16(e.what()));
  } catch (...) {
    Log().Error(u"Found an unknown exception.");
  }
  return 1;
}

HRESULT CalcCrcBoost::FollowCrc(CrcReader& reader, std::size_t job, DWORD& crc) {
  crc = 0;
  const CZVString& path = reader.Path(job);
  if (const DWORD openError = reader.OpenError(job); openError != 0) {
    Log().Error(u"CalcCrcBoost::Can't open file (errno:%d): %s", openError, path);
    return 1;
  }
  const CrcJob* done = reader.Follow(job, [&](DWORD got) {
    m_SinceStep += got;
    if (m_SinceStep < m_Threshold) return true;
    m_Reported += m_SinceStep;
    m_SinceStep = 0;
    return m_Callback && m_Callback(VERIF_STEP, 0, static_cast<DWORD>(m_Total), m_Context);
  });
  if (!done) return E_ABORT;
  if (done->noMemory) {
    Log().Error(u"Found an exception with %s.", u"out of memory");
    return 1;
  }
  if (done->readFailed) {
    Log().Error(u"Failed to open file %s", path);
    return 1;
  }
  crc = done->crc;
  return 0;
}

std::optional<VerifError> CalcCrcBoost::CompareFiles(const CZVString& source, const CZVString& destination) {
  CrcReader reader({source, destination}, {});
  return ComparePair(reader, 0);
}

// A file that cannot be opened and cannot be found either is missing; one missing on either side
// is reported before anything is read.
std::optional<VerifError> CalcCrcBoost::ComparePair(CrcReader& reader, std::size_t sourceJob) {
  const std::size_t destinationJob = sourceJob + 1;
  const CZVString& source = reader.Path(sourceJob);
  const CZVString& destination = reader.Path(destinationJob);
  Log().Info(u"src: %s", source);
  Log().Info(u"   dest: %s", destination);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (reader.OpenError(sourceJob) != 0 && !Attributes(source, data))
    return VerifError{u"source file is missing", source, u"", kMissingCode};
  if (reader.OpenError(destinationJob) != 0 && !Attributes(destination, data))
    return VerifError{u"dest file is missing", destination, u"", kMissingCode};
  const HRESULT sourceResult = FollowCrc(reader, sourceJob, m_SourceCrc);
  if (sourceResult != 0) {
    Log().Error(u"%s file ", source);
    return VerifError{sourceResult == E_ABORT ? u"verification cancelled" : u"source file cannot be read", source,
                      u"", 0};
  }
  const HRESULT destinationResult = FollowCrc(reader, destinationJob, m_DestinationCrc);
  if (destinationResult != 0) {
    Log().Error(u"%s file ", destination);
    return VerifError{destinationResult == E_ABORT ? u"verification cancelled" : u"dest file cannot be read",
                      destination, u"", 0};
  }
  reader.Release(destinationJob + 1);
  if (m_SourceCrc != m_DestinationCrc) return VerifError{u"crc mismatch", source, destination, kMismatchCode};
  return std::nullopt;
}

// ---- the verifier

zvlib::ZVBurntFolders ListBurntFolders(const ZVPathList& sources) {
  zvlib::ZVBurntFolders burnt;
  for (const CZVString& source : sources) {
    if (!PathIsDirectoryW(source.GetString())) continue;
    zvlib::ZVBurntFolder folder{source, {}};
    CZVString unlisted;
    const DWORD code = WalkFiles(source, u"", [&](const CZVString&, const CZVString& relative, ULONGLONG) {
      folder.files.push_back(relative);
      return true;
    }, unlisted);
    if (code == 0) burnt.push_back(std::move(folder));
  }
  return burnt;
}

HRESULT CZVVerif::VerifyBurning(const CZVString& root, VerifProgressFn callback, LPVOID context,
                                const ZVPathList& sources, const ZVPathList& destinations,
                                const zvlib::ZVBurntFolders* burnt) {
  BOOL goOn = TRUE;
  HRESULT hr = S_OK;
  if (sources.size() != destinations.size()) {
    Log().Error(u"CZVVerif::VerifyBurning SourceFilesList.size()=%d != DestinationFilesList.size()=%d",
                static_cast<int>(sources.size()), static_cast<int>(destinations.size()));
    hr = E_INVALIDARG;
  }
  m_Callback = callback;
  m_Context = context;
  std::optional<VerifError> failure;
  DWORD total = 0;
  // Anything but a file's failure (a helper thread that cannot start, memory running out) ends the
  // comparison as an unknown error; the end event still goes out.
  try {
    Compare(root, sources, destinations, burnt, hr, goOn, failure, total);
  } catch (const std::exception& e) {
    Log().Error(u"Found an exception with %s.", zvplatform::Utf8ToUtf16(e.what()));
    Log().Error(u"Verification error, unknown error");
    hr = E_FAIL;
  } catch (...) {
    Log().Error(u"Found an unknown exception.");
    Log().Error(u"Verification error, unknown error");
    hr = E_FAIL;
  }
  if (failure) {
    Log().Warning(u"Verification Error : %s", failure->Describe());
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (Attributes(failure->path1, data))
      Log().Info(u"file size of path1: %ld", static_cast<LONGLONG>(SizeOf(data.nFileSizeHigh, data.nFileSizeLow)));
    if (!failure->path2.empty() && Attributes(failure->path2, data))
      Log().Info(u"file size of path2: %ld", static_cast<LONGLONG>(SizeOf(data.nFileSizeHigh, data.nFileSizeLow)));
    hr = E_FAIL;
  }
  if (m_Callback) goOn = m_Callback(VERIF_END, 0, total, m_Context);
  return goOn ? hr : E_ABORT;
}

// Steps 3 to 6 of a verification: the total, the start event and the comparisons.
void CZVVerif::Compare(const CZVString& root, const ZVPathList& sources, const ZVPathList& destinations,
                       const zvlib::ZVBurntFolders* burnt, HRESULT& hr, BOOL& goOn, std::optional<VerifError>& failure,
                       DWORD& total) {
  ULONGLONG bytes = 0;
  if (hr == S_OK) {
    // A source gone before the comparison starts fails here, before any event.
    for (const CZVString& source : sources) {
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (!Attributes(source, data)) {
        failure = VerifError{u"source file is missing", source, u"", kMissingCode};
        break;
      }
      CZVString below;
      const zvlib::ZVBurntFolder* listed = ListedAbove(burnt, source, below);
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!listed || Listed(*listed, below)) bytes += SizeOf(data.nFileSizeHigh, data.nFileSizeLow);
        continue;
      }
      CZVString unlisted;
      const DWORD code = BurntFiles(source, listed, below, [&](const CZVString&, const CZVString&, ULONGLONG size) {
        bytes += size;
        return true;
      }, unlisted);
      if (code != 0) {
        failure = VerifError{u"folder cannot be listed", unlisted, u"", code};
        break;
      }
    }
  }
  total = VerificationTotal(bytes);
  if (hr == S_OK && !failure) {
    if (m_Callback && !m_Callback(VERIF_START, 0, total, m_Context)) {
      goOn = FALSE;
      hr = E_ABORT;
    }
  }
  if (hr == S_OK && !failure) {
    // The pairs to compare, in the order of the lists and of each folder's walk; a boot store and a
    // folder that cannot be listed keep their place among them.
    struct Step {
      enum Kind { Compare, BootStore, Unlisted } kind;
      CZVString path;
      DWORD code = 0;
    };
    std::vector<Step> steps;
    std::vector<CZVString> pairs;  // source, destination, source, ...
    std::vector<ULONGLONG> sizes;
    auto compare = [&](const CZVString& source, const CZVString& destination, ULONGLONG size) {
      steps.push_back({Step::Compare, CZVString(), 0});
      pairs.push_back(source);
      pairs.push_back(destination);
      sizes.insert(sizes.end(), {size, size});
      return true;
    };
    for (size_t i = 0; i < sources.size(); ++i) {
      const CZVString& source = sources[i];
      CZVString destination = destinations[i];
      if (destination.empty()) continue;
      while (!destination.empty() && destination.back() == u'\\') destination.pop_back();
      const CZVString base = Join(root, destination);
      WIN32_FILE_ATTRIBUTE_DATA data = {};
      CZVString below;
      const zvlib::ZVBurntFolder* listed = ListedAbove(burnt, source, below);
      if (Attributes(source, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // The image builder puts a folder's content, with its structure, into the destination.
        CZVString unlisted;
        const auto add = [&](const CZVString& path, const CZVString& relative, ULONGLONG size) {
          return compare(path, Join(base, relative), size);
        };
        const DWORD code = BurntFiles(source, listed, below, add, unlisted);
        if (code != 0) steps.push_back({Step::Unlisted, unlisted, code});
      } else if (listed && !Listed(*listed, below)) {
        Log().Info(u"Saved after its burn began, not on the disc: %s", source);
      } else if (IsBootStore(source)) {
        steps.push_back({Step::BootStore, source, 0});
      } else {
        compare(source, Join(base, FileNameOf(source)), SizeOf(data.nFileSizeHigh, data.nFileSizeLow));
      }
    }
    CalcCrcBoost state(total, m_Callback, m_Context);
    CrcReader reader(pairs, sizes);
    std::size_t pair = 0;
    for (const Step& step : steps) {
      if (step.kind == Step::Compare) {
        failure = state.ComparePair(reader, pair);
        pair += 2;
      } else if (step.kind == Step::BootStore) {
        Log().Info(u"Boot configuration store not verified: %s", step.path);
      } else {
        failure = VerifError{u"folder cannot be listed", step.path, u"", step.code};
      }
      if (failure) break;
    }
  }
}

// ---- the writer's verification

namespace zvlib {

HRESULT CZVWriter::VerifyMedia(const ZVPathList& sources, const ZVPathList& destinations) {
  const HRESULT hr = m_pOperationState->VerifyMedia(this, sources, destinations);
  SendEvent(ZVODD_OPERATION_VERIFY_MEDIA);
  m_bUserCancel = false;
  return hr;
}

// The freshly burnt disc may take a while to answer; the wait does not look at the cancel request.
HRESULT CZVWriter::DoVerifyMedia(const ZVPathList& sources, const ZVPathList& destinations) {
  CZVVerif verifier;
  HRESULT hr = E_FAIL;
  for (int attempt = 0; attempt < kDriveAttempts; ++attempt) {
    hr = WaitForDriveIsAvailable(GetDriveLetter());
    if (FAILED(hr)) continue;
    CZVString root;
    root.Format(u"%c:\\", GetDriveLetter());
    return verifier.VerifyBurning(root, &CZVWriter::VerifProgressCallback, this, sources, destinations,
                                  &m_BurntFolders);
  }
  return hr;
}

BOOL CZVWriter::VerifProgressCallback(LONG type, DWORD_PTR, DWORD value, LPVOID context) {
  auto* writer = static_cast<CZVWriter*>(context);
  if (!writer) return TRUE;
  ZVODDEventInfo info;
  info.total = value;
  switch (type) {
    case VERIF_START:
      writer->m_VerifiedCount = 0;
      info.phase = ZVODD_PHASE_STARTED;
      break;
    case VERIF_STEP:
      info.phase = ZVODD_PHASE_PROGRESS;
      info.current = static_cast<ULONGLONG>(++writer->m_VerifiedCount);
      break;
    case VERIF_END:
      info.phase = ZVODD_PHASE_ENDED;
      info.current = static_cast<ULONGLONG>(writer->m_VerifiedCount);
      break;
    default:
      break;
  }
  writer->SendEvent(ZVODD_OPERATION_VERIFY_MEDIA, info);
  return writer->CheckUserCancel() == E_ABORT ? FALSE : TRUE;
}

}  // namespace zvlib
