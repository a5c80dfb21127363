// The image writer over libisofs.
//   library set-up: once per process, UTF-8 names, no messages on the console
//   source streams: libisofs reads file content in 2 KiB calls on its own thread; a stream of ours
//     serves them from large reads through the file API, and reports the first failure
//   image tree and options: ISO 9660 level 2 without version suffixes, Joliet, no Rock Ridge,
//     El Torito no-emulation with a hidden boot image and catalog
//   the write loop: the caller's thread pulls the image from libisofs's ring buffer and writes it
//     through the file API, sending events and watching the abort event between chunks
#define LIBISOFS_WITHOUT_LIBBURN 1
#include "optical/iso/IsoWriter.h"

#include <libisofs/libisofs.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "optical/iso/IsoTexts.h"
#include "optical/iso/ZVIso.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/sync.h"
#include "win/text.h"

namespace zviso {

using zvlib::CZVString;

namespace {

// libisofs asks for 2 KiB at a time; the files are read in blocks of this size.
constexpr std::size_t kReadAheadBytes = 4u << 20;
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

// State shared by the streams of one build. The streams run on libisofs's thread; the first
// failure is recorded once and published through `m_FailState` for the write loop.
class BuildState {
 public:
  BuildState() : m_ReadAhead(new (std::nothrow) BYTE[kReadAheadBytes]) {}

  bool Ready() const { return m_ReadAhead != nullptr; }
  void Fail(DWORD error, const CZVString& path) {
    int expected = 0;
    if (!m_FailState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return;
    m_FailError = error;
    m_FailPath = path;
    m_FailState.store(2, std::memory_order_release);
  }
  bool Failed() const { return m_FailState.load(std::memory_order_acquire) == 2; }
  DWORD FailError() const { return m_FailError; }
  const CZVString& FailPath() const { return m_FailPath; }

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

 private:
  std::unique_ptr<BYTE[]> m_ReadAhead;
  bool m_Lent = false;
  ino_t m_LastId = 0;
  std::atomic<int> m_FailState{0};
  DWORD m_FailError = 0;
  CZVString m_FailPath;
};

struct SourceStream {
  BuildState* state;
  CZVString path;
  ULONGLONG size;
  ino_t id;
  HANDLE file = INVALID_HANDLE_VALUE;
  BYTE* buffer = nullptr;
  bool ownBuffer = false;
  std::size_t have = 0;  // bytes in the buffer
  std::size_t at = 0;    // bytes of the buffer handed out
  ULONGLONG pulled = 0;  // bytes read from the file

  void Close() {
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
  if (s->file != INVALID_HANDLE_VALUE) return static_cast<int>(ISO_FILE_ALREADY_OPENED);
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
  s->have = s->at = 0;
  s->pulled = 0;
  return ISO_SUCCESS;
}

int StreamClose(IsoStream* stream) {
  Of(stream)->Close();
  return ISO_SUCCESS;
}

off_t StreamSize(IsoStream* stream) { return static_cast<off_t>(Of(stream)->size); }

int StreamRead(IsoStream* stream, void* buf, size_t count) {
  SourceStream* s = Of(stream);
  if (s->file == INVALID_HANDLE_VALUE) return static_cast<int>(ISO_FILE_NOT_OPENED);
  BYTE* out = static_cast<BYTE*>(buf);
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

IsoStream* NewStream(BuildState& state, const CZVString& path, ULONGLONG size) {
  auto* data = new (std::nothrow) SourceStream{&state, path, size, state.NextId()};
  // libisofs frees the record itself with free().
  auto* record = static_cast<StreamRecord*>(std::calloc(1, sizeof(StreamRecord)));
  if (!data || !record) {
    delete data;
    std::free(record);
    return nullptr;
  }
  record->iface = &g_SourceStreamClass;
  record->refcount = 1;
  record->data = data;
  return reinterpret_cast<IsoStream*>(record);
}

// ---- image tree

time_t UnixTime(const FILETIME& ft, time_t fallback) {
  if (ft.dwHighDateTime == 0 && ft.dwLowDateTime == 0) return fallback;
  return static_cast<time_t>(zvplatform::UnixNsFromFileTime(ft) / 1000000000);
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
      IsoStream* stream = NewStream(state, entry->source, entry->size);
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
  IsoStream* stream = NewStream(state, bootImage, size);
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
  outError.text.Format(texts::kReadFailed, state.FailPath(), state.FailError());
}

void Notify(const IsoKitJob& job, DWORD kind, DWORD amount) {
  if (!job.onEvent) return;
  const IsoKitEvent event{kind, amount};
  job.onEvent(job.context, &event);
}

// Pulls the image from libisofs and writes it; 0 when it is complete.
LONG WriteLoop(const IsoKitJob& job, burn_source* source, HANDLE target, BuildState& state, IsoKitError& outError) {
  const ULONGLONG total = static_cast<ULONGLONG>(source->get_size(source));
  Notify(job, kKitEventStart, static_cast<DWORD>(total / kSectorBytes));
  std::unique_ptr<BYTE[]> chunk(new (std::nothrow) BYTE[kWriteChunkBytes]);
  if (!chunk) {
    outError.text = LibraryFailure(static_cast<int>(ISO_OUT_OF_MEM));
    return E_OUTOFMEMORY;
  }
  ULONGLONG written = 0;
  for (;;) {
    if (AbortSignalled(job.abortEvent)) return kKitAborted;
    // The ring buffer answers a read beyond the image's end with a failure, so never ask for more.
    const auto want = static_cast<int>(std::min<ULONGLONG>(kWriteChunkBytes, total - written));
    if (want == 0) break;
    const int n = source->read_xt(source, chunk.get(), want);
    if (state.Failed()) {
      SetReadFailure(state, outError);
      return outError.code;
    }
    if (n < 0) {
      outError.text = LibraryFailure(static_cast<int>(ISO_WRITE_ERROR));
      return ZVISO_E_BUILD_FAILED;
    }
    if (n == 0) break;
    DWORD put = 0;
    if (!WriteFile(target, chunk.get(), static_cast<DWORD>(n), &put, nullptr) || put != static_cast<DWORD>(n)) {
      const DWORD error = put != static_cast<DWORD>(n) && GetLastError() == 0 ? ERROR_WRITE_FAULT : GetLastError();
      outError.text.Format(texts::kTargetFailed, job.target, error);
      return HRESULT_FROM_WIN32(error);
    }
    written += static_cast<ULONGLONG>(n);
    Notify(job, kKitEventSectors, static_cast<DWORD>(static_cast<ULONGLONG>(n) / kSectorBytes));
  }
  if (written != total) {
    outError.text = LibraryFailure(static_cast<int>(ISO_WRITE_ERROR));
    return ZVISO_E_BUILD_FAILED;
  }
  return 0;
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

  HANDLE target = CreateFileW(job.target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (target == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    iso_write_opts_free(opts);
    outError.code = HRESULT_FROM_WIN32(error);
    outError.text.Format(texts::kTargetFailed, job.target, error);
    return FALSE;
  }
  burn_source* source = nullptr;
  r = iso_image_create_burn_source(image.image, opts, &source);
  iso_write_opts_free(opts);
  LONG code = 0;
  if (r < 0) {
    outError.text = LibraryFailure(r);
    code = ZVISO_E_BUILD_FAILED;
  } else {
    code = WriteLoop(job, source, target, state, outError);
    if (code != 0) source->cancel(source);
    FreeSource(source);  // joins libisofs's thread
    // A stream that failed after the last chunk was taken still fails the build.
    if (code == 0 && state.Failed()) {
      SetReadFailure(state, outError);
      code = outError.code;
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
