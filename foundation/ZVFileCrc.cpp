// ComputeFileCrc32: the CRC-32 of a whole file, used to compare a copied file with its source.
// The hash engine's CRC-32 (ISA-L: the values of zlib's crc32 and Boost's crc_32_type, several times
// faster) over large reads keeps verification near the speed of the medium; the chunk size does not
// change the result.
//
// One thread that reads and then sums spends the sum's time on top of the read's. A large file is
// therefore read in a few parts, each read and summed on a thread of its own through a handle of its
// own, and the parts' CRCs are combined (zlib's crc32_combine) into the CRC of the whole: the same
// value as one pass. A small file, or a machine of one core, takes the one pass on the caller's thread.
#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/ZVCrypto.h"
#include "foundation/ZVHandles.h"
#include "foundation/ZVLog.h"
#include "win/files.h"

namespace zvlib {

namespace {
constexpr DWORD kCrcFailure = 0xFFFFFFFFu;
constexpr DWORD kChunk = 1u << 20;
constexpr ULONGLONG kToEnd = ~0ull;
// Threads beyond a few add nothing: the copies out of the page cache share the memory's bandwidth.
constexpr unsigned kMostParts = 4;

// One range of the file and what reading it found.
struct CrcPart {
  HANDLE file = INVALID_HANDLE_VALUE;
  ULONGLONG begin = 0;
  ULONGLONG end = kToEnd;  // the last part reads on to the file's end, wherever that is by then
  BYTE* buffer = nullptr;
  std::uint32_t crc = 0;
  ULONGLONG length = 0;  // bytes summed (from begin on); short of end - begin when the file ended inside the part
  DWORD error = 0;       // the failed read's error
  bool failed = false;
};

// Reads the part in chunks until its end or the file's, whichever comes first; a failure elsewhere
// (`stop`) ends it early, its result being unused then.
void SumPart(CrcPart& part, std::atomic<bool>& stop) {
  ULONGLONG at = part.begin + part.length;
  while (at < part.end && !stop.load(std::memory_order_relaxed)) {
    const DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(kChunk, part.end - at));
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(part.file, part.buffer, want, &got, &where)) {
      // A read failure is a failure, never the CRC of what was read so far.
      part.error = GetLastError();
      part.failed = true;
      stop.store(true, std::memory_order_relaxed);
      return;
    }
    if (got == 0) break;
    part.crc = crc32_gzip_refl(part.crc, part.buffer, got);
    at += got;
    // ReadFile answers less than asked only at the end of a file: no read to learn it again.
    if (got < want) break;
  }
  part.length = at - part.begin;
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

unsigned FileCrcParts(ULONGLONG size, const FileCrcSplit& split) {
  if (size < split.parallelFrom || split.leastPart == 0) return 1;
  const unsigned most =
      split.mostParts ? split.mostParts : std::min(kMostParts, std::max(1u, std::thread::hardware_concurrency()));
  return static_cast<unsigned>(std::clamp<ULONGLONG>(size / split.leastPart, 1, most));
}

namespace {

void SayError(DWORD error, const WCHAR* format, const WCHAR* text) {
  const zvplatform::FormatArg list[] = {zvplatform::MakeFormatArg(text), zvplatform::FormatArg{}};
  CZVLog::GetInstance()->ErrorV(error, format, zvplatform::FormatArgList(list, 1));
}

// ComputeFileCrc32, its error lines kept in `outNotes` when given.
DWORD CrcOfFile(LPCWSTR pszPath, const FileCrcSplit& split, FileCrcNotes* outNotes) {
  if (!pszPath) return kCrcFailure;
  // An error line, said now or kept for the caller; the thread's last error goes with it.
  const auto say = [outNotes](const WCHAR* format, const WCHAR* text) {
    if (outNotes)
      outNotes->push_back({format, text, GetLastError()});
    else
      SayError(GetLastError(), format, text);
  };
  // Shares reading and writing, as the C runtime opens a file for reading.
  const auto open = [pszPath] {
    return CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  };
  CZVHandle file(open());
  if (!file.IsValid()) return kCrcFailure;
  std::unique_ptr<BYTE[]> first(new (std::nothrow) BYTE[kChunk]);
  if (!first) {
    say(u"Found an exception with %s.", u"out of memory");
    file.Close();
    return kCrcFailure;
  }
  // The first chunk is read before anything else is asked: a read short of it is the whole file
  // (most files are that small), which needs no size and no split.
  std::atomic<bool> stop{false};
  CrcPart head;
  head.file = file.Get();
  head.end = kChunk;
  head.buffer = first.get();
  SumPart(head, stop);
  if (head.failed || head.length < kChunk) {
    if (head.failed) {
      SetLastError(head.error);
      say(u"Failed to open file %s", pszPath);
    }
    if (!file.Close()) say(u"file %s was not closed.", pszPath);
    return head.failed ? kCrcFailure : static_cast<DWORD>(head.crc);
  }

  // The parts: whole chunks each, the last one to the end. A helper reads through a handle of its own
  // (a handle's position is not shared between threads), opened here and checked to name the same
  // file; a part without one is read by the caller through its handle, after its own part. One part
  // goes on from the chunk read; parts read it again.
  LARGE_INTEGER size{};
  const unsigned count =
      GetFileSizeEx(file.Get(), &size) ? FileCrcParts(static_cast<ULONGLONG>(size.QuadPart), split) : 1;
  std::unique_ptr<BYTE[]> buffers(count > 1 ? new (std::nothrow) BYTE[static_cast<std::size_t>(count) * kChunk]
                                            : first.release());
  if (!buffers) {
    say(u"Found an exception with %s.", u"out of memory");
    file.Close();
    return kCrcFailure;
  }
  first.reset();
  std::vector<CrcPart> parts(count);
  if (count == 1) parts[0] = head;
  const ULONGLONG span = static_cast<ULONGLONG>(size.QuadPart) / count / kChunk * kChunk;
  for (unsigned i = 0; i < count; ++i) {
    parts[i].file = file.Get();
    parts[i].begin = i * span;
    parts[i].end = i + 1 == count ? kToEnd : (i + 1) * span;
    parts[i].buffer = buffers.get() + static_cast<std::size_t>(i) * kChunk;
  }
  std::vector<CZVHandle> helperFiles;
  std::vector<std::thread> helpers;
  std::vector<CrcPart*> callerParts;
  helperFiles.reserve(count);  // no push below throws once a helper runs
  helpers.reserve(count);
  callerParts.reserve(count);
  for (unsigned i = 1; i < count; ++i) {
    CZVHandle own(open());
    if (own.IsValid() && SameFile(file.Get(), own.Get())) {
      try {
        helpers.emplace_back([&part = parts[i], handle = own.Get(), &stop] {
          part.file = handle;
          SumPart(part, stop);
        });
        helperFiles.push_back(std::move(own));
        continue;
      } catch (const std::system_error&) {
      }
    }
    callerParts.push_back(&parts[i]);
  }
  SumPart(parts[0], stop);
  for (CrcPart* part : callerParts) SumPart(*part, stop);
  for (std::thread& helper : helpers) helper.join();
  helperFiles.clear();

  // In order; a part that ended early is where the file ended, and nothing after it counts.
  bool ok = true;
  bool ended = false;
  uLong crc = 0;
  for (std::size_t i = 0; i < parts.size() && ok; ++i) {
    const CrcPart& part = parts[i];
    if (part.failed) {
      SetLastError(part.error);
      say(u"Failed to open file %s", pszPath);
      ok = false;
    } else if (!ended) {
      crc = i == 0 ? part.crc : crc32_combine(crc, part.crc, static_cast<z_off_t>(part.length));
      ended = part.length < part.end - part.begin;
    }
  }
  if (!file.Close()) say(u"file %s was not closed.", pszPath);
  return ok ? static_cast<DWORD>(crc) : kCrcFailure;
}

}  // namespace

DWORD ComputeFileCrc32(LPCWSTR pszPath) { return CrcOfFile(pszPath, FileCrcSplit{}, nullptr); }

DWORD ComputeFileCrc32(LPCWSTR pszPath, const FileCrcSplit& split) { return CrcOfFile(pszPath, split, nullptr); }

DWORD ComputeFileCrc32(LPCWSTR pszPath, FileCrcNotes& outNotes) { return CrcOfFile(pszPath, FileCrcSplit{}, &outNotes); }

void LogFileCrcNotes(const FileCrcNotes& notes) {
  for (const FileCrcNote& note : notes) SayError(note.error, note.format, note.text.c_str());
}

}  // namespace zvlib
