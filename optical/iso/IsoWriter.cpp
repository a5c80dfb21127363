// The image writer over libisofs.
//   library set-up: once per process, UTF-8 names, no messages on the console
//   source streams: libisofs reads file content in 2 KiB calls on its own thread and passes every
//     block through its ring buffer, which costs more than the copy itself. So a file's stream hands
//     libisofs a tagged first block and zeros; the write loop finds the tag, which tells where
//     libisofs placed that file, and copier threads write the file's content there with large
//     reads and writes. Files too small to carry the tag, and the boot image, go through libisofs
//     from a stream that reads ahead in large blocks. Every stream reports the first failure.
//   placement check: once written, the image's file records (ISO 9660 and Joliet) must point at
//     the places the contents went to, with their sizes, or the build fails
//   image tree and options: ISO 9660 level 2 without version suffixes, Joliet, no Rock Ridge,
//     El Torito no-emulation with a hidden boot image and catalog
//   the write loop: the caller's thread pulls the image from libisofs's ring buffer and writes all
//     but the tagged files' sectors through the file API, sending events and watching the abort
//     event between chunks
//   the image as a stream: for a burn without an image file, the ring buffer itself goes to the
//     caller's sink; nothing can be written at a place later, so every file goes through libisofs
#define LIBISOFS_WITHOUT_LIBBURN 1
#include "optical/iso/IsoWriter.h"

#include <libisofs/libisofs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "optical/iso/IsoExtents.h"
#include "optical/iso/IsoTexts.h"
#include "optical/iso/ZVIso.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/text.h"

namespace zviso {

using zvlib::CZVString;

namespace {

// libisofs asks for 2 KiB at a time; the files that go through it are read in blocks of this size.
constexpr std::size_t kReadAheadBytes = 4u << 20;
// The tag that opens the first sector of a file whose content the copiers write: the build's
// random key, the file's index and its complement.
constexpr std::size_t kKeyBytes = 16;
constexpr std::size_t kTagBytes = kKeyBytes + 16;
// Threads copying files into the image: one reads while another writes.
constexpr unsigned kCopiers = 2;
// The copiers' block: small enough to stay in the processor's cache between the read and the write.
constexpr DWORD kCopyBlockBytes = 256u << 10;
// The write loop reports the copiers' progress in steps of at least this many sectors.
constexpr ULONGLONG kProgressStepSectors = 512;
// The image leaves libisofs in chunks of this size; one progress event per chunk.
constexpr DWORD kWriteChunkBytes = 1u << 20;
// Ring buffer between libisofs's thread and the write loop, in 2 KiB blocks.
constexpr std::size_t kFifoBlocks = 8192;
// Identity of our streams for libisofs (it keeps 1 to 5 for its own sources).
constexpr unsigned kStreamFsId = 0x5A5649;
// Names of the boot image and catalog in the root; hidden from every directory, and holding a
// character that no Windows name can hold, so they never meet a source's name.
constexpr const char* kBootImageNode = "zv:boot.img";
constexpr const char* kBootCatalogNode = "zv:boot.cat";
constexpr int kHiddenEverywhere = LIBISO_HIDE_ON_RR | LIBISO_HIDE_ON_JOLIET | LIBISO_HIDE_ON_1999 |
                                  LIBISO_HIDE_ON_HFSPLUS | LIBISO_HIDE_ON_FAT | LIBISO_HIDE_BUT_WRITE;
// El Torito no-emulation entry: default load segment (0 stands for 0x07C0), 4 sectors of 512 bytes.
constexpr short kBootLoadSegment = 0;
constexpr short kBootLoadSectors = 4;
constexpr uint8_t kPlatformX86 = 0;
// iso_write_opts_set_dir_rec_mtime: which hierarchies record the entries' own times.
constexpr int kMtimeIso9660 = 1;
constexpr int kMtimeJoliet = 2;

char* Severity(const char* name) { return const_cast<char*>(name); }

bool LibraryReady() {
  static const bool ready = [] {
    // Flag 1: leave the process's locale alone; names reach the library as UTF-8.
    if (iso_init_with_flag(1) < 0) return false;
    iso_set_local_charset(Severity("UTF-8"), 0);
    iso_set_msgs_severities(Severity("FAILURE"), Severity("NEVER"), Severity("libisofs: "));
    return true;
  }();
  return ready;
}

// The one build of the process at a time: libisofs's message queue is process-wide.
class BuildLock {
 public:
  BuildLock() { EnterCriticalSection(&Section().cs); }
  ~BuildLock() { LeaveCriticalSection(&Section().cs); }
  BuildLock(const BuildLock&) = delete;
  BuildLock& operator=(const BuildLock&) = delete;

 private:
  struct Holder {
    CRITICAL_SECTION cs;
    Holder() { InitializeCriticalSection(&cs); }
    ~Holder() { DeleteCriticalSection(&cs); }
  };
  static Holder& Section() {
    static Holder h;
    return h;
  }
};

void DrainMessages() {
  int code = 0, imgid = 0;
  char text[4096], severity[80];
  while (iso_obtain_msgs(Severity("ALL"), &code, &imgid, text, severity) > 0) {
  }
}

// The text of a libisofs failure: the last queued failure message, else the text of `code`.
CZVString LibraryFailure(int code) {
  int queued = 0, imgid = 0;
  char text[4096], severity[80];
  std::string last;
  while (iso_obtain_msgs(Severity("FAILURE"), &queued, &imgid, text, severity) > 0) {
    last = text;
    code = queued;
  }
  if (last.empty()) last = iso_error_to_msg(code);
  CZVString message;
  message.Format(texts::kLibraryFailed, last.c_str(), static_cast<DWORD>(code));
  return message;
}

// ---- source streams

// A file whose content the copiers write into the image, at the sector where its tag turned up.
struct PlacedFile {
  CZVString path;
  ULONGLONG size;
  DWORD sector = 0;
  bool seen = false;
};

ULONGLONG Le64(const BYTE* p) {
  ULONGLONG v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void PutLe64(BYTE* p, ULONGLONG v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

DWORD Sectors(ULONGLONG bytes) { return static_cast<DWORD>((bytes + kSectorBytes - 1) / kSectorBytes); }

// State shared by the streams, the copiers and the write loop of one build. The first failure is
// recorded once and published through `m_FailState`.
class BuildState {
 public:
  BuildState() : m_ReadAhead(new (std::nothrow) BYTE[kReadAheadBytes]) {
    // A key no file can be made to hold ahead of the build; the clock where the system has no
    // source of random numbers.
    std::uint64_t seed[2] = {};
    try {
      std::random_device random;
      for (auto& v : seed) v = (static_cast<std::uint64_t>(random()) << 32) | random();
    } catch (const std::exception&) {
      std::mt19937_64 mix(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
      for (auto& v : seed) v = mix();
    }
    static_assert(sizeof(seed) == kKeyBytes);
    std::memcpy(m_Key, seed, kKeyBytes);
  }

  bool Ready() const { return m_ReadAhead != nullptr; }
  // Off for an image that leaves as a stream: no file's content can be written at its place later.
  void SetPlacing(bool placing) { m_Placing = placing; }
  bool Placing() const { return m_Placing; }
  // `target`: the image could not be written, else `path` could not be read.
  void Fail(DWORD error, const CZVString& path, bool target = false) {
    int expected = 0;
    if (!m_FailState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return;
    m_FailError = error;
    m_FailPath = path;
    m_FailTarget = target;
    m_FailState.store(2, std::memory_order_release);
  }
  bool Failed() const { return m_FailState.load(std::memory_order_acquire) == 2; }
  DWORD FailError() const { return m_FailError; }
  const CZVString& FailPath() const { return m_FailPath; }
  bool FailTarget() const { return m_FailTarget; }

  // libisofs reads one file at a time; the block buffer goes to the open stream, and a second
  // open stream, should there be one, gets its own.
  BYTE* LendBuffer(bool& outOwn) {
    outOwn = m_Lent;
    if (!m_Lent) {
      m_Lent = true;
      return m_ReadAhead.get();
    }
    return new (std::nothrow) BYTE[kReadAheadBytes];
  }
  void ReturnBuffer(BYTE* buffer, bool own) {
    if (own) {
      delete[] buffer;
    } else {
      m_Lent = false;
    }
  }
  ino_t NextId() { return ++m_LastId; }

  // The placed files are listed while the tree is built, before libisofs's thread starts.
  std::size_t AddPlaced(const CZVString& path, ULONGLONG size) {
    m_Placed.push_back(PlacedFile{path, size});
    return m_Placed.size() - 1;
  }
  std::vector<PlacedFile>& Placed() { return m_Placed; }
  void Tag(std::size_t index, BYTE* out) const {
    std::memcpy(out, m_Key, kKeyBytes);
    PutLe64(out + kKeyBytes, index);
    PutLe64(out + kKeyBytes + 8, ~static_cast<ULONGLONG>(index));
  }
  // The index of the placed file whose tag opens `sector`; -1 when it holds no tag, -2 for a tag
  // that names no file.
  long long TagIn(const BYTE* sector) const {
    if (std::memcmp(sector, m_Key, kKeyBytes) != 0) return -1;
    const ULONGLONG index = Le64(sector + kKeyBytes);
    if (Le64(sector + kKeyBytes + 8) != ~index || index >= m_Placed.size()) return -2;
    return static_cast<long long>(index);
  }

 private:
  std::unique_ptr<BYTE[]> m_ReadAhead;
  bool m_Placing = true;
  bool m_Lent = false;
  ino_t m_LastId = 0;
  BYTE m_Key[kKeyBytes];
  std::vector<PlacedFile> m_Placed;
  std::atomic<int> m_FailState{0};
  DWORD m_FailError = 0;
  CZVString m_FailPath;
  bool m_FailTarget = false;
};

struct SourceStream {
  BuildState* state;
  CZVString path;
  ULONGLONG size;
  ino_t id;
  long long placed = -1;  // index of a placed file: the stream yields its tag and zeros
  bool open = false;
  HANDLE file = INVALID_HANDLE_VALUE;
  BYTE* buffer = nullptr;
  bool ownBuffer = false;
  std::size_t have = 0;  // bytes in the buffer
  std::size_t at = 0;    // bytes of the buffer handed out
  ULONGLONG pulled = 0;  // bytes read from the file, or handed out by a placed file's stream

  void Close() {
    open = false;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    if (buffer) state->ReturnBuffer(buffer, ownBuffer);
    buffer = nullptr;
  }
};

// The layout of libisofs's struct iso_stream, which C++ cannot declare (a member is named "class").
struct StreamRecord {
  IsoStreamIface* iface;
  int refcount;
  void* data;
};

SourceStream* Of(IsoStream* stream) {
  return static_cast<SourceStream*>(reinterpret_cast<StreamRecord*>(stream)->data);
}

int StreamOpen(IsoStream* stream) {
  SourceStream* s = Of(stream);
  if (s->open) return static_cast<int>(ISO_FILE_ALREADY_OPENED);
  s->pulled = 0;
  if (s->placed >= 0) {  // the copiers open the file
    s->open = true;
    return ISO_SUCCESS;
  }
  s->file = CreateFileW(s->path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (s->file == INVALID_HANDLE_VALUE) {
    s->state->Fail(GetLastError(), s->path);
    return static_cast<int>(ISO_FILE_ERROR);
  }
  s->buffer = s->state->LendBuffer(s->ownBuffer);
  if (!s->buffer) {
    s->Close();
    s->state->Fail(ERROR_NOT_ENOUGH_MEMORY, s->path);
    return static_cast<int>(ISO_OUT_OF_MEM);
  }
  s->open = true;
  s->have = s->at = 0;
  return ISO_SUCCESS;
}

int StreamClose(IsoStream* stream) {
  Of(stream)->Close();
  return ISO_SUCCESS;
}

off_t StreamSize(IsoStream* stream) { return static_cast<off_t>(Of(stream)->size); }

// A placed file's bytes as libisofs sees them: the tag, then zeros up to the file's size.
int PlacedRead(SourceStream* s, BYTE* out, std::size_t count) {
  const auto n = static_cast<std::size_t>(std::min<ULONGLONG>(count, s->size - s->pulled));
  std::memset(out, 0, n);
  if (s->pulled < kTagBytes) {
    BYTE tag[kTagBytes];
    s->state->Tag(static_cast<std::size_t>(s->placed), tag);
    const auto from = static_cast<std::size_t>(s->pulled);
    std::memcpy(out, tag + from, std::min(n, kTagBytes - from));
  }
  s->pulled += n;
  return static_cast<int>(n);
}

int StreamRead(IsoStream* stream, void* buf, size_t count) {
  SourceStream* s = Of(stream);
  if (!s->open) return static_cast<int>(ISO_FILE_NOT_OPENED);
  BYTE* out = static_cast<BYTE*>(buf);
  if (s->placed >= 0) return PlacedRead(s, out, count);
  std::size_t done = 0;
  while (done < count) {
    if (s->at == s->have) {
      const ULONGLONG left = s->size - s->pulled;
      if (left == 0) break;
      const DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(left, kReadAheadBytes));
      DWORD got = 0;
      if (!ReadFile(s->file, s->buffer, want, &got, nullptr)) {
        s->state->Fail(GetLastError(), s->path);
        return static_cast<int>(ISO_FILE_READ_ERROR);
      }
      if (got == 0) {  // the file became shorter than it was listed
        s->state->Fail(ERROR_HANDLE_EOF, s->path);
        return static_cast<int>(ISO_FILE_READ_ERROR);
      }
      s->pulled += got;
      s->have = got;
      s->at = 0;
    }
    const std::size_t n = std::min(count - done, s->have - s->at);
    std::memcpy(out + done, s->buffer + s->at, n);
    s->at += n;
    done += n;
  }
  return static_cast<int>(done);
}

int StreamIsRepeatable(IsoStream*) { return 1; }

void StreamGetId(IsoStream* stream, unsigned int* fsId, dev_t* devId, ino_t* inoId) {
  *fsId = kStreamFsId;
  *devId = 0;
  *inoId = Of(stream)->id;
}

void StreamFree(IsoStream* stream) {
  SourceStream* s = Of(stream);
  s->Close();
  delete s;
}

int StreamUpdateSize(IsoStream*) { return ISO_SUCCESS; }

IsoStreamIface g_SourceStreamClass = {
    1, {'u', 's', 'e', 'r'}, StreamOpen, StreamClose, StreamSize, StreamRead, StreamIsRepeatable, StreamGetId,
    StreamFree, StreamUpdateSize, nullptr, nullptr, nullptr};

// `placeable`: a file of the tree, whose content the copiers may write when it can carry the tag.
IsoStream* NewStream(BuildState& state, const CZVString& path, ULONGLONG size, bool placeable) {
  auto* data = new (std::nothrow) SourceStream{&state, path, size, state.NextId()};
  // libisofs frees the record itself with free().
  auto* record = static_cast<StreamRecord*>(std::calloc(1, sizeof(StreamRecord)));
  if (!data || !record) {
    delete data;
    std::free(record);
    return nullptr;
  }
  if (placeable && state.Placing() && size >= kTagBytes)
    data->placed = static_cast<long long>(state.AddPlaced(path, size));
  record->iface = &g_SourceStreamClass;
  record->refcount = 1;
  record->data = data;
  return reinterpret_cast<IsoStream*>(record);
}

// ---- copiers

// `bytes` of `data` at `offset` of the image; false with the error otherwise.
bool WriteAt(HANDLE target, const BYTE* data, DWORD bytes, ULONGLONG offset, DWORD& outError) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD put = 0;
  if (WriteFile(target, data, bytes, &put, &where) && put == bytes) return true;
  outError = put != bytes && GetLastError() == 0 ? ERROR_WRITE_FAULT : GetLastError();
  return false;
}


// Threads that write placed files into the image at their sectors, each through its own handle.
// A failure is recorded in the build state and stops them all; so does the abort event.
class ContentCopier {
 public:
  ContentCopier(BuildState& state, const CZVString& target, HANDLE abortEvent)
      : m_State(state), m_Target(target), m_AbortEvent(abortEvent) {}
  ~ContentCopier() { Stop(); }
  ContentCopier(const ContentCopier&) = delete;
  ContentCopier& operator=(const ContentCopier&) = delete;

  // ERROR_SUCCESS, or the error with its text when a thread, its handle or its buffer cannot be
  // had. A thread the system cannot start is an error like the others: the threads already
  // running are stopped by Stop, as after every other failure.
  DWORD Start(CZVString& outText) {
    for (unsigned i = 0; i < kCopiers; ++i) {
      Worker w;
      w.buffer.reset(new (std::nothrow) BYTE[kCopyBlockBytes]);
      DWORD error = ERROR_SUCCESS;
      if (w.buffer) {
        w.target = CreateFileW(m_Target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (w.target == INVALID_HANDLE_VALUE) error = GetLastError();
      } else {
        error = ERROR_NOT_ENOUGH_MEMORY;
      }
      if (error != ERROR_SUCCESS) {
        outText.Format(texts::kTargetFailed, m_Target, error);
        return error;
      }
      m_Workers.push_back(std::move(w));
    }
    try {
      for (Worker& w : m_Workers) w.thread = zvplatform::StartThread([this, &w] { Run(w); });
    } catch (const std::system_error&) {
      outText.Format(texts::kThreadFailed, ERROR_NOT_ENOUGH_MEMORY);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
  }

  void Add(std::size_t index) {
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_Queue.push_back(index);
      ++m_Pending;
    }
    m_WorkReady.notify_one();
  }

  // Sectors of the files copied since the last call.
  ULONGLONG TakeSectors() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return std::exchange(m_DoneSectors, 0);
  }

  // Waits until a step of progress is made, every file is copied or the copiers stopped; true
  // when none is left to copy.
  bool WaitForProgress() {
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Progress.wait(lock, [this] { return m_Pending == 0 || m_Stopping || m_DoneSectors >= kProgressStepSectors; });
    return m_Pending == 0;
  }

  // Stops and joins the threads, and closes their handles: the image file is then ours alone.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_Stopping = true;
    }
    m_WorkReady.notify_all();
    for (Worker& w : m_Workers) {
      if (w.thread.joinable()) w.thread.join();
      if (w.target != INVALID_HANDLE_VALUE) CloseHandle(w.target);
      w.target = INVALID_HANDLE_VALUE;
    }
    m_Workers.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    std::unique_ptr<BYTE[]> buffer;
    HANDLE target = INVALID_HANDLE_VALUE;
  };

  bool Stopping() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Stopping;
  }
  void StopAll() {
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_Stopping = true;
    }
    m_WorkReady.notify_all();
    m_Progress.notify_all();
  }

  void Run(Worker& w) {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_WorkReady.wait(lock, [this] { return m_Stopping || !m_Queue.empty(); });
        if (m_Stopping) return;
        index = m_Queue.front();
        m_Queue.pop_front();
      }
      if (!Copy(w, m_State.Placed()[index])) {
        StopAll();
        return;
      }
      {
        std::lock_guard<std::mutex> lock(m_Lock);
        --m_Pending;
        m_DoneSectors += Sectors(m_State.Placed()[index].size);
      }
      m_Progress.notify_all();
    }
  }

  // The file's bytes at its sector; false on a failure (recorded) or a stop.
  bool Copy(Worker& w, const PlacedFile& f) {
    HANDLE file = CreateFileW(f.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      m_State.Fail(GetLastError(), f.path);
      return false;
    }
    bool ok = true;
    for (ULONGLONG done = 0; ok && done < f.size;) {
      if (Stopping() || (m_AbortEvent && WaitForSingleObject(m_AbortEvent, 0) == WAIT_OBJECT_0)) {
        ok = false;
        break;
      }
      const DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(f.size - done, kCopyBlockBytes));
      DWORD got = 0;
      if (!ReadFile(file, w.buffer.get(), want, &got, nullptr)) {
        m_State.Fail(GetLastError(), f.path);
        ok = false;
      } else if (got == 0) {  // the file became shorter than it was listed
        m_State.Fail(ERROR_HANDLE_EOF, f.path);
        ok = false;
      } else {
        DWORD error = 0;
        if (!WriteAt(w.target, w.buffer.get(), got, static_cast<ULONGLONG>(f.sector) * kSectorBytes + done, error)) {
          m_State.Fail(error, m_Target, true);
          ok = false;
        }
        done += got;
      }
    }
    CloseHandle(file);
    return ok;
  }

  BuildState& m_State;
  const CZVString m_Target;
  const HANDLE m_AbortEvent;
  std::vector<Worker> m_Workers;
  std::mutex m_Lock;
  std::condition_variable m_WorkReady;  // a file queued, or the copiers stop
  std::condition_variable m_Progress;   // a file copied, or the copiers stop
  std::deque<std::size_t> m_Queue;
  std::size_t m_Pending = 0;  // queued or being copied
  ULONGLONG m_DoneSectors = 0;
  bool m_Stopping = false;
};

// ---- image tree

// Whole seconds straight from the ticks: nanoseconds since 1970 would overflow after 2262. The
// builder refuses times that a directory record cannot hold before it gets here.
time_t UnixTime(const FILETIME& ft, time_t fallback) {
  constexpr LONGLONG kSecondsFrom1601To1970 = 11644473600;
  constexpr ULONGLONG kTicksPerSecond = 10000000;
  const ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  if (ticks == 0) return fallback;
  return static_cast<time_t>(static_cast<LONGLONG>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970);
}

void SetTimes(IsoNode* node, time_t t) {
  iso_node_set_mtime(node, t);
  iso_node_set_atime(node, t);
  iso_node_set_ctime(node, t);
}

int AddChildren(IsoImage* image, IsoDir* dir, const IsoEntry& folder, BuildState& state, time_t now) {
  for (const auto& [key, entry] : folder.children) {
    const std::string name = zvplatform::Utf16ToUtf8(entry->name);
    if (entry->folder) {
      IsoDir* sub = nullptr;
      int r = iso_image_add_new_dir(image, dir, name.c_str(), &sub);
      if (r < 0) return r;
      SetTimes(reinterpret_cast<IsoNode*>(sub), UnixTime(entry->lastWrite, now));
      r = AddChildren(image, sub, *entry, state, now);
      if (r < 0) return r;
    } else {
      IsoStream* stream = NewStream(state, entry->source, entry->size, true);
      if (!stream) return static_cast<int>(ISO_OUT_OF_MEM);
      IsoFile* file = nullptr;
      const int r = iso_image_add_new_file(image, dir, name.c_str(), stream, &file);
      if (r < 0) {
        iso_stream_unref(stream);
        return r;
      }
      SetTimes(reinterpret_cast<IsoNode*>(file), UnixTime(entry->lastWrite, now));
    }
  }
  return ISO_SUCCESS;
}

// Adds the boot image as a hidden file and records it in the boot catalog; negative on failure.
int AddBootImage(IsoImage* image, BuildState& state, const CZVString& bootImage, IsoKitError& outError) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  DWORD error = ERROR_SUCCESS;
  if (!GetFileAttributesExW(bootImage.c_str(), GetFileExInfoStandard, &data)) {
    error = GetLastError();
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = ERROR_DIRECTORY;
  }
  if (error != ERROR_SUCCESS) {
    outError.code = HRESULT_FROM_WIN32(error);
    outError.text.Format(texts::kBootMissing, bootImage, error);
    return -1;
  }
  const ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  IsoStream* stream = NewStream(state, bootImage, size, false);
  if (!stream) return static_cast<int>(ISO_OUT_OF_MEM);
  IsoFile* file = nullptr;
  int r = iso_image_add_new_file(image, iso_image_get_root(image), kBootImageNode, stream, &file);
  if (r < 0) {
    iso_stream_unref(stream);
    return r;
  }
  iso_node_set_hidden(reinterpret_cast<IsoNode*>(file), kHiddenEverywhere);
  ElToritoBootImage* boot = nullptr;
  r = iso_image_set_boot_image(image, (std::string("/") + kBootImageNode).c_str(), ELTORITO_NO_EMUL,
                               (std::string("/") + kBootCatalogNode).c_str(), &boot);
  if (r < 0) return r;
  el_torito_set_boot_platform_id(boot, kPlatformX86);
  el_torito_set_load_seg(boot, kBootLoadSegment);
  el_torito_set_load_size(boot, kBootLoadSectors);
  iso_image_set_boot_catalog_hidden(image, kHiddenEverywhere);
  return ISO_SUCCESS;
}

int MakeOptions(IsoWriteOpts** outOpts, time_t now) {
  IsoWriteOpts* opts = nullptr;
  int r = iso_write_opts_new(&opts, 0);
  if (r < 0) return r;
  iso_write_opts_set_iso_level(opts, 2);  // names of up to 31 characters, clashes numbered
  iso_write_opts_set_rockridge(opts, 0);
  iso_write_opts_set_joliet(opts, 1);
  iso_write_opts_set_omit_version_numbers(opts, 1);  // no ";1" in either hierarchy
  // ISO 9660 names without an extension get their dot; Joliet names stay as Windows wrote them.
  iso_write_opts_set_no_force_dots(opts, 2);
  iso_write_opts_set_joliet_long_names(opts, 1);
  iso_write_opts_set_joliet_longer_paths(opts, 1);
  iso_write_opts_set_joliet_utf16(opts, 1);  // Windows names are UTF-16, surrogates included
  // Keep every level of the tree in the ISO 9660 hierarchy too, rather than dropping deep ones.
  iso_write_opts_set_allow_deep_paths(opts, 1);
  iso_write_opts_set_allow_longer_paths(opts, 1);
  iso_write_opts_set_always_gmt(opts, 1);
  // Record each entry's own last-write time in both hierarchies; without this libisofs writes the
  // build time into every directory record.
  iso_write_opts_set_dir_rec_mtime(opts, kMtimeIso9660 | kMtimeJoliet);
  char noUuid[1] = {0};
  iso_write_opts_set_pvd_times(opts, now, now, 0, 0, noUuid);
  iso_write_opts_set_fifo_size(opts, kFifoBlocks);
  *outOpts = opts;
  return ISO_SUCCESS;
}

void FreeSource(burn_source* source) {
  if (source->free_data) source->free_data(source);
  std::free(source);
}

struct ImageHandle {
  IsoImage* image = nullptr;
  ~ImageHandle() {
    if (image) iso_image_unref(image);
  }
};

bool AbortSignalled(HANDLE abortEvent) {
  return abortEvent && WaitForSingleObject(abortEvent, 0) == WAIT_OBJECT_0;
}

void SetReadFailure(const BuildState& state, IsoKitError& outError) {
  outError.code = HRESULT_FROM_WIN32(state.FailError());
  outError.text.Format(state.FailTarget() ? texts::kTargetFailed : texts::kReadFailed, state.FailPath(),
                       state.FailError());
}

LONG PlacementFailed(const CZVString& what, IsoKitError& outError) {
  outError.text.Format(texts::kPlacementFailed, what);
  return ZVISO_E_BUILD_FAILED;
}

void Notify(const IsoKitJob& job, DWORD kind, DWORD amount) {
  if (!job.onEvent) return;
  const IsoKitEvent event{kind, amount};
  job.onEvent(job.context, &event);
}

// How much of the image to take from the ring buffer next, at most `want`. libisofs wakes the
// reader at every 2 KiB it adds, so waiting in read_xt for a whole chunk would wake this thread
// hundreds of times per chunk: a chunk is taken when the ring holds it, else what it holds after a
// pause (at least a sector).
int NextTake(burn_source* source, int want) {
  std::size_t capacity = 0, free = 0;
  if (iso_ring_buffer_get_status(source, &capacity, &free) != 1 || capacity - free >= static_cast<std::size_t>(want))
    return want;  // a whole chunk, or libisofs has ended: the rest
  Sleep(1);
  if (iso_ring_buffer_get_status(source, &capacity, &free) != 1) return want;
  const std::size_t have = (capacity - free) / kSectorBytes * kSectorBytes;
  return static_cast<int>(std::clamp<std::size_t>(have, kSectorBytes, static_cast<std::size_t>(want)));
}

// Every placed file's tag was found once, and the image's file records of both hierarchies point
// at the placed files' sectors with their sizes; 0 when so.
LONG CheckPlacement(HANDLE target, BuildState& state, IsoKitError& outError) {
  std::vector<PlacedFile>& placed = state.Placed();
  std::map<DWORD, std::size_t> bySector;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (!placed[i].seen) return PlacementFailed(placed[i].path, outError);
    bySector[placed[i].sector] = i;
  }
  IsoImageExtents extents;
  if (!ReadImageExtents(target, extents)) return PlacementFailed(texts::kUnreadableRecords, outError);
  for (const auto* hierarchy : {&extents.primary, &extents.joliet}) {
    std::vector<bool> found(placed.size(), false);
    for (const IsoFileExtent& e : *hierarchy) {
      if (e.bytes == 0) continue;  // no content: libisofs points empty files at a shared sector
      auto it = bySector.upper_bound(e.sector);
      if (it == bySector.begin()) continue;  // before every placed file
      --it;
      const PlacedFile& f = placed[it->second];
      const bool inside = e.sector < f.sector + Sectors(f.size);
      if (!inside) continue;  // a file that went through libisofs
      if (e.sector != f.sector || e.bytes != f.size) return PlacementFailed(f.path, outError);
      found[it->second] = true;
    }
    for (std::size_t i = 0; i < placed.size(); ++i) {
      if (!found[i]) return PlacementFailed(placed[i].path, outError);
    }
  }
  return 0;
}

// Pulls the image from libisofs and writes it, with the copiers writing the placed files; 0 when
// it is complete.
LONG WriteLoop(const IsoKitJob& job, burn_source* source, HANDLE target, BuildState& state, ContentCopier& copier,
               IsoKitError& outError) {
  const ULONGLONG total = static_cast<ULONGLONG>(source->get_size(source));
  Notify(job, kKitEventStart, static_cast<DWORD>(total / kSectorBytes));
  std::unique_ptr<BYTE[]> chunk(new (std::nothrow) BYTE[kWriteChunkBytes]);
  if (!chunk) {
    outError.text = LibraryFailure(static_cast<int>(ISO_OUT_OF_MEM));
    return E_OUTOFMEMORY;
  }
  std::vector<PlacedFile>& placed = state.Placed();
  std::size_t seen = 0;
  ULONGLONG written = 0;  // bytes pulled from libisofs
  DWORD skip = 0;         // sectors of a placed file still to come from libisofs
  ULONGLONG reported = 0;
  for (;;) {
    if (AbortSignalled(job.abortEvent)) return kKitAborted;
    // The ring buffer answers a read beyond the image's end with a failure, so never ask for more.
    auto want = static_cast<int>(std::min<ULONGLONG>(kWriteChunkBytes, total - written));
    if (want == 0) break;
    want = NextTake(source, want);
    const int n = source->read_xt(source, chunk.get(), want);
    if (state.Failed()) {
      SetReadFailure(state, outError);
      return outError.code;
    }
    if (n < 0 || n % kSectorBytes != 0) {
      outError.text = LibraryFailure(static_cast<int>(ISO_WRITE_ERROR));
      return ZVISO_E_BUILD_FAILED;
    }
    if (n == 0) break;
    // Sectors of libisofs's own go to the image in runs; a tag hands its file to the copiers.
    ULONGLONG sectorsHere = 0;
    DWORD runStart = 0, runEnd = 0;
    auto flushRun = [&]() -> LONG {
      if (runEnd == runStart) return 0;
      DWORD error = 0;
      if (!WriteAt(target, chunk.get() + runStart, runEnd - runStart, written + runStart, error)) {
        outError.text.Format(texts::kTargetFailed, job.target, error);
        return HRESULT_FROM_WIN32(error);
      }
      sectorsHere += (runEnd - runStart) / kSectorBytes;
      return 0;
    };
    for (DWORD at = 0; at < static_cast<DWORD>(n); at += kSectorBytes) {
      if (skip > 0) {
        --skip;
        continue;
      }
      const long long index = state.TagIn(chunk.get() + at);
      if (index == -1) {
        if (runEnd != at) {
          if (LONG code = flushRun(); code != 0) return code;
          runStart = at;
        }
        runEnd = at + kSectorBytes;
        continue;
      }
      PlacedFile* f = index >= 0 ? &placed[static_cast<std::size_t>(index)] : nullptr;
      if (!f || f->seen) return PlacementFailed(f ? f->path : CZVString(job.target), outError);
      f->seen = true;
      f->sector = static_cast<DWORD>((written + at) / kSectorBytes);
      ++seen;
      skip = Sectors(f->size) - 1;
      copier.Add(static_cast<std::size_t>(index));
    }
    if (LONG code = flushRun(); code != 0) return code;
    written += static_cast<ULONGLONG>(n);
    sectorsHere += copier.TakeSectors();
    reported += sectorsHere;
    Notify(job, kKitEventSectors, static_cast<DWORD>(sectorsHere));
  }
  if (written != total || skip != 0 || seen != placed.size()) {
    outError.text = LibraryFailure(static_cast<int>(ISO_WRITE_ERROR));
    return ZVISO_E_BUILD_FAILED;
  }
  // The copiers finish what libisofs laid out.
  for (bool all = false; !all;) {
    all = copier.WaitForProgress();
    if (state.Failed()) {
      SetReadFailure(state, outError);
      return outError.code;
    }
    if (AbortSignalled(job.abortEvent)) return kKitAborted;
    if (!all) {
      const ULONGLONG sectors = copier.TakeSectors();
      reported += sectors;
      Notify(job, kKitEventSectors, static_cast<DWORD>(sectors));
    }
  }
  copier.Stop();
  if (state.Failed()) {
    SetReadFailure(state, outError);
    return outError.code;
  }
  // A placed file may end the image in the middle of its last sector.
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(total);
  if (!SetFilePointerEx(target, end, nullptr, FILE_BEGIN) || !SetEndOfFile(target)) {
    const DWORD error = GetLastError();
    outError.text.Format(texts::kTargetFailed, job.target, error);
    return HRESULT_FROM_WIN32(error);
  }
  if (LONG code = CheckPlacement(target, state, outError); code != 0) return code;
  Notify(job, kKitEventSectors, static_cast<DWORD>(total / kSectorBytes - reported));
  return 0;
}

// The image as a track source for the job's sink, which burns it; 0 when the sink took it whole
// and every file was read.
LONG StreamImage(const IsoKitJob& job, IsoImage* image, IsoWriteOpts* opts, BuildState& state, IsoKitError& outError) {
  burn_source* source = nullptr;
  const int r = iso_image_create_burn_source(image, opts, &source);
  iso_write_opts_free(opts);
  if (r < 0) {
    outError.text = LibraryFailure(r);
    return ZVISO_E_BUILD_FAILED;
  }
  const ULONGLONG total = static_cast<ULONGLONG>(source->get_size(source)) / kSectorBytes;
  Notify(job, kKitEventStart, static_cast<DWORD>(total));
  LONG code = AbortSignalled(job.abortEvent) ? kKitAborted : job.onSource(job.sourceContext, source);
  if (code != 0) source->cancel(source);
  FreeSource(source);  // joins libisofs's thread
  // A file that could not be read leaves the burnt image incomplete, whatever the sink answered.
  if (state.Failed()) {
    SetReadFailure(state, outError);
    return outError.code;
  }
  if (code == 0) Notify(job, kKitEventSectors, static_cast<DWORD>(total));
  return code;
}

}  // namespace

BOOL BuildImageFile(const IsoKitJob& job, IsoKitError& outError) {
  outError = IsoKitError{};
  if (!job.tree) {
    outError.code = E_POINTER;
    return FALSE;
  }
  BuildLock lock;
  auto libraryFailed = [&outError](int code) {
    outError.code = ZVISO_E_BUILD_FAILED;
    outError.text = LibraryFailure(code);
    return FALSE;
  };
  if (!LibraryReady()) return libraryFailed(static_cast<int>(ISO_ERROR));
  DrainMessages();

  BuildState state;
  if (!state.Ready()) return libraryFailed(static_cast<int>(ISO_OUT_OF_MEM));
  state.SetPlacing(job.onSource == nullptr);
  const time_t now = static_cast<time_t>(_time64(nullptr));
  ImageHandle image;
  const std::string label = zvplatform::Utf16ToUtf8(job.volumeLabel ? job.volumeLabel : u"");
  int r = iso_image_new(label.c_str(), &image.image);
  if (r < 0) return libraryFailed(r);
  IsoDir* root = iso_image_get_root(image.image);
  SetTimes(reinterpret_cast<IsoNode*>(root), now);
  r = AddChildren(image.image, root, *job.tree, state, now);
  if (r < 0) return libraryFailed(r);
  if (!job.bootImage.empty()) {
    r = AddBootImage(image.image, state, job.bootImage, outError);
    if (r < 0) return outError.code ? FALSE : libraryFailed(r);
  }
  IsoWriteOpts* opts = nullptr;
  r = MakeOptions(&opts, now);
  if (r < 0) return libraryFailed(r);
  if (job.onSource) {
    const LONG code = StreamImage(job, image.image, opts, state, outError);
    outError.code = code;
    return code == 0 ? TRUE : FALSE;
  }

  // Shared for writing with the copiers' own handles; read back for the placement check.
  HANDLE target = CreateFileW(job.target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (target == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    iso_write_opts_free(opts);
    outError.code = HRESULT_FROM_WIN32(error);
    outError.text.Format(texts::kTargetFailed, job.target, error);
    return FALSE;
  }
  LONG code = 0;
  {
    ContentCopier copier(state, job.target, job.abortEvent);
    if (const DWORD error = copier.Start(outError.text); error != ERROR_SUCCESS) {
      iso_write_opts_free(opts);
      code = HRESULT_FROM_WIN32(error);
    } else {
      burn_source* source = nullptr;
      r = iso_image_create_burn_source(image.image, opts, &source);
      iso_write_opts_free(opts);
      if (r < 0) {
        outError.text = LibraryFailure(r);
        code = ZVISO_E_BUILD_FAILED;
      } else {
        code = WriteLoop(job, source, target, state, copier, outError);
        if (code != 0) source->cancel(source);
        copier.Stop();
        FreeSource(source);  // joins libisofs's thread
        // A stream that failed after the last chunk was taken still fails the build.
        if (code == 0 && state.Failed()) {
          SetReadFailure(state, outError);
          code = outError.code;
        }
      }
    }
  }
  if (!CloseHandle(target) && code == 0) {
    const DWORD error = GetLastError();
    outError.text.Format(texts::kTargetFailed, job.target, error);
    code = HRESULT_FROM_WIN32(error);
  }
  if (code != 0) {
    DeleteFileW(job.target.c_str());
    outError.code = code;
    return FALSE;
  }
  return TRUE;
}

}  // namespace zviso
