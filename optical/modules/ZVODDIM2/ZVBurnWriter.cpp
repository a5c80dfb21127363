// The writer of the libburn engine. Sections: the drive grab; media identification; tray and lock;
// the image as a track source; writing and following a track; image burn, burn on the fly and erase.
#include <libburn/libburn.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/ZVLog.h"
#include "optical/iso/ZVIso.h"
#include "optical/modules/ZVODDIM2/ZVBurnEngine.h"
#include "optical/modules/ZVODDIM2/ZVBurnMedia.h"
#include "sim/burner.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

namespace zvlib {

using namespace burn;
namespace {

CZVLog& Log() { return *CZVLog::GetInstance(); }

constexpr int kSectorBytes = 2048;
// libburn works in threads of its own: its state is polled in real time, whatever the clock says.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// How long a write thread may take to end once the drive shows idle, and the moment a failed one
// is given for its last steps after its end note.
constexpr auto kWriteThreadPatience = std::chrono::seconds(30);
constexpr auto kFailedWriteThreadGrace = std::chrono::milliseconds(200);
// Progress events at most this often.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
// The sectors of an overwritable medium looked at for data: the system area and the volume
// descriptors that follow it.
constexpr unsigned kHeadSectors = 32;
// The sector of the primary volume descriptor, which identifies the disc a burn wrote.
constexpr unsigned kDescriptorSector = 16;
// A pseudo-drive's address: this, then its host file.
constexpr std::string_view kStdio = "stdio:";

const char* WriteTypeName(burn_write_types type) {
  switch (type) {
    case BURN_WRITE_PACKET: return "PACKET";
    case BURN_WRITE_TAO: return "TAO";
    case BURN_WRITE_SAO: return "SAO";
    case BURN_WRITE_RAW: return "RAW";
    default: return "NONE";
  }
}

}  // namespace

// ---- the drive grab

// The drive for one operation: the one held by the tray lock, or grabbed for the operation and
// released after it. Only the address the machine names is ever given to libburn.
class CZVBurnWriter::Grab {
 public:
  explicit Grab(CZVBurnWriter& writer, bool load = true) {
    if (writer.m_pLocked) {
      m_pDrive = writer.m_pLocked->drive;
      return;
    }
    std::vector<char> address(writer.m_Address.begin(), writer.m_Address.end());
    address.push_back('\0');
    if (burn_drive_scan_and_grab(&m_pInfo, address.data(), load ? 1 : 0) > 0 && m_pInfo) {
      m_pDrive = m_pInfo->drive;
    } else {
      m_pInfo = nullptr;
      Log().Error(u"libburn cannot use the drive %hs", writer.m_Address.c_str());
    }
    DrainBurnMessages();
  }
  ~Grab() {
    if (!m_pInfo) return;
    burn_drive_release(m_pDrive, m_bEject ? 1 : 0);
    burn_drive_info_free(m_pInfo);
    DrainBurnMessages();
  }
  Grab(const Grab&) = delete;
  Grab& operator=(const Grab&) = delete;

  burn_drive* Drive() const { return m_pDrive; }
  explicit operator bool() const { return m_pDrive != nullptr; }
  void EjectOnRelease() { m_bEject = true; }
  // The drive info of a grab of its own, for the tray lock to keep.
  burn_drive_info* Keep() {
    burn_drive_info* info = m_pInfo;
    m_pInfo = nullptr;
    return info;
  }

 private:
  burn_drive_info* m_pInfo = nullptr;
  burn_drive* m_pDrive = nullptr;
  bool m_bEject = false;
};

CZVBurnWriter::CZVBurnWriter(WCHAR letter, const std::string& address, const CZVString& model, DWORD media)
    : m_Address(address) {
  SetModelName(model.c_str());
  SetDriveLetter(letter);
  AddSupportedMedia(media);
}

CZVBurnWriter::~CZVBurnWriter() {
  if (m_pLocked) {
    burn_drive_release(m_pLocked->drive, 0);
    burn_drive_info_free(m_pLocked);
    DrainBurnMessages();
  }
}

// ---- media identification

HRESULT CZVBurnWriter::Identify(burn_drive* drive, ZVODDMediaInfo* outInfo) {
  const burn_disc_status status = burn_disc_get_status(drive);
  int profile = 0;
  char profileName[80] = {};
  burn_disc_get_profile(drive, &profile, profileName);
  const int role = burn_drive_get_drive_role(drive);
  DrainBurnMessages();
  Log().Info(u"medium: profile 0x%x \"%hs\", status %d, drive role %d", static_cast<unsigned>(profile), profileName,
             static_cast<int>(status), role);
  if (status != BURN_DISC_BLANK && status != BURN_DISC_APPENDABLE && status != BURN_DISC_FULL) return E_FAIL;
  ZVODDMediaInfo info;
  info.type = static_cast<LONG>(BurnMediaFlags(profile, role));
  if (status == BURN_DISC_BLANK) {
    info.status = kBurnStatusBlank;
    // An overwritable medium is always "blank" to libburn, whatever it holds: a pseudo-disc's file
    // holds data when it is not empty, a disc when its first sectors are not all zeros (an ISO 9660
    // or UDF volume, an archive, anything).
    if (role == kBurnRoleRandomAccess) {
      int sectors = 0;
      if (burn_get_read_capacity(drive, &sectors, 0) > 0 && sectors > 0) info.status = kBurnStatusErasable;
    } else if (BurnOverwritable(profile, role)) {
      std::vector<char> head(kHeadSectors * kSectorBytes);
      off_t count = 0;
      constexpr int kQuiet = 2;  // a medium never written fails to read: no message
      if (burn_read_data(drive, 0, head.data(), static_cast<off_t>(head.size()), &count, kQuiet) > 0 &&
          BurnHoldsData(head.data(), static_cast<std::size_t>(count)))
        info.status = kBurnStatusErasable;
    }
    // What a blank disc holds, as libburn reckons it (for a pseudo-drive's file, the room of its
    // file system): the medium the copy plans for. A written disc's room is known only once blank.
    // A pseudo-disc's file shares its room with the disc's image and the letter's file view.
    const off_t space = burn_disc_available_space(drive, nullptr);
    if (space > 0)
      info.capacityBytes = role == kBurnRoleRandomAccess
                               ? zvsim::PseudoDiscRoom(static_cast<char16_t>(m_DriveLetter), static_cast<std::uint64_t>(space))
                               : static_cast<ULONGLONG>(space);
    DrainBurnMessages();
  } else {
    info.status = burn_disc_erasable(drive) ? kBurnStatusErasable : kBurnStatusClosed;
  }
  if (outInfo) *outInfo = info;
  return S_OK;
}

HRESULT CZVBurnWriter::DoIsMediaIn() {
  Grab grab(*this);
  if (!grab) return E_FAIL;
  const burn_disc_status status = burn_disc_get_status(grab.Drive());
  DrainBurnMessages();
  return status == BURN_DISC_BLANK || status == BURN_DISC_APPENDABLE || status == BURN_DISC_FULL ? S_OK : E_FAIL;
}

HRESULT CZVBurnWriter::DoGetMediaInfo(ZVODDMediaInfo* outInfo) {
  Grab grab(*this);
  if (!grab) return E_FAIL;
  return Identify(grab.Drive(), outInfo);
}

// ---- tray and lock

HRESULT CZVBurnWriter::DoOpenTray() {
  // The writer's states open only a tray they count unlocked: a lock libburn still holds is one
  // they lost track of (a burn's end leaves the tray closed and loaded), and it would keep the
  // drive's view of its disc as it was when grabbed, whatever disc goes in next. It goes with the
  // open.
  DoUnlockTray();
  // A grab without loading, released with the eject.
  Grab grab(*this, false);
  if (!grab) return E_FAIL;
  grab.EjectOnRelease();
  return S_OK;
}

HRESULT CZVBurnWriter::DoCloseTray() {
  Grab grab(*this, true);  // a grab loads the tray
  return grab ? S_OK : E_FAIL;
}

HRESULT CZVBurnWriter::DoLockTray() {
  if (m_pLocked) return S_OK;
  // libburn keeps the tray locked while it holds the drive.
  Grab grab(*this);
  if (!grab) return E_FAIL;
  m_pLocked = grab.Keep();
  return S_OK;
}

HRESULT CZVBurnWriter::DoUnlockTray() {
  if (!m_pLocked) return S_OK;
  burn_drive_release(m_pLocked->drive, 0);
  burn_drive_info_free(m_pLocked);
  m_pLocked = nullptr;
  DrainBurnMessages();
  return S_OK;
}

// ---- writing and following a track

namespace {

// The track's source as libburn reads it, passed through unchanged while the primary volume
// descriptor (sector 16) is kept: what identifies the disc this burn wrote.
struct WatchedSourceData {
  burn_source* inner = nullptr;
  off_t offset = 0;
  std::string primary;
};

int WatchedSourceRead(burn_source* source, unsigned char* buffer, int size) {
  auto* data = static_cast<WatchedSourceData*>(source->data);
  burn_source* inner = data->inner;
  const int n = inner->read ? inner->read(inner, buffer, size) : inner->read_xt(inner, buffer, size);
  if (n <= 0) return n;
  constexpr off_t kFrom = static_cast<off_t>(kDescriptorSector) * kSectorBytes, kTo = kFrom + kSectorBytes;
  const off_t from = std::max(data->offset, kFrom), to = std::min(data->offset + n, kTo);
  if (from < to) data->primary.append(reinterpret_cast<const char*>(buffer) + (from - data->offset), to - from);
  data->offset += n;
  return n;
}

off_t WatchedSourceSize(burn_source* source) {
  burn_source* inner = static_cast<WatchedSourceData*>(source->data)->inner;
  return inner->get_size(inner);
}

int WatchedSourceSetSize(burn_source* source, off_t size) {
  burn_source* inner = static_cast<WatchedSourceData*>(source->data)->inner;
  return inner->set_size(inner, size);
}

int WatchedSourceCancel(burn_source* source) {
  burn_source* inner = static_cast<WatchedSourceData*>(source->data)->inner;
  return !inner->read && inner->version >= 1 && inner->cancel ? inner->cancel(inner) : 0;
}

void WatchedSourceFree(burn_source* source) {
  auto* data = static_cast<WatchedSourceData*>(source->data);
  burn_source_free(data->inner);
  delete data;
}

// NULL when out of memory. The source holds a reference of `inner` until it is freed.
burn_source* NewWatchedSource(burn_source* inner, WatchedSourceData** outData) {
  auto* source = static_cast<burn_source*>(std::calloc(1, sizeof(burn_source)));
  if (!source) return nullptr;
  ++inner->refcount;
  source->refcount = 1;
  source->version = 1;
  source->read_xt = WatchedSourceRead;
  source->get_size = WatchedSourceSize;
  source->set_size = WatchedSourceSetSize;
  source->cancel = WatchedSourceCancel;
  source->free_data = WatchedSourceFree;
  source->data = *outData = new WatchedSourceData{inner, 0, {}};
  return source;
}

}  // namespace

HRESULT CZVBurnWriter::Follow(burn_drive* drive, ZVODDEventEnum event, bool* outCancelled) {
  burn_progress progress{};
  while (burn_drive_get_status(drive, nullptr) == BURN_DRIVE_SPAWNING) std::this_thread::sleep_for(kPollInterval);
  auto last = std::chrono::steady_clock::now() - kProgressInterval;
  bool cancelled = false;
  for (;;) {
    const burn_drive_status state = burn_drive_get_status(drive, &progress);
    if (state == BURN_DRIVE_IDLE) break;
    const auto now = std::chrono::steady_clock::now();
    if (now - last >= kProgressInterval) {
      last = now;
      ZVODDEventInfo info;
      const bool closing = state == BURN_DRIVE_CLOSING_SESSION || state == BURN_DRIVE_CLOSING_TRACK ||
                           state == BURN_DRIVE_WRITING_LEADOUT;
      info.phase = closing ? ZVODD_PHASE_FINISHING : ZVODD_PHASE_PROGRESS;
      info.current = progress.sector > 0 ? static_cast<ULONGLONG>(progress.sector) : 0;
      info.total = progress.sectors > 0 ? static_cast<ULONGLONG>(progress.sectors) : 0;
      if (info.current > info.total) info.current = info.total;
      if (SendEvent(event, info) == E_ABORT) m_bUserCancel = true;
    }
    if (!cancelled && CheckUserCancel() == E_ABORT) {
      Log().Info(u"User Abort");
      burn_drive_cancel(drive);
      cancelled = true;
    }
    DrainBurnMessages();
    std::this_thread::sleep_for(kPollInterval);
  }
  *outCancelled = cancelled;
  return S_OK;
}

bool CZVBurnWriter::FarEndPoll() {
  ZVODDEventInfo info;
  info.phase = ZVODD_PHASE_PROGRESS;
  if (SendEvent(ZVODD_WAIT_MEDIA_POLL, info) == E_ABORT) m_bUserCancel = true;
  return CheckUserCancel() != E_ABORT;
}

HRESULT CZVBurnWriter::WriteTrack(burn_drive* drive, void* rawSource, LONG closeDisc, ZVODDEventEnum event) {
  // libburn reads the source on the drive's thread, whose end is awaited before anything is freed.
  WatchedSourceData* watched = nullptr;
  burn_source* source = NewWatchedSource(static_cast<burn_source*>(rawSource), &watched);
  if (!source) return E_OUTOFMEMORY;
  burn_disc* disc = burn_disc_create();
  burn_session* session = burn_session_create();
  burn_track* track = burn_track_create();
  burn_disc_add_session(disc, session, BURN_POS_END);
  // Mode 1 data sectors of 2048 bytes, as every data disc carries them.
  burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
  burn_track_set_source(track, source);
  burn_session_add_track(session, track, BURN_POS_END);
  burn_write_opts* opts = burn_write_opts_new(drive);
  // A disc left open takes another session; a closed one takes nothing more.
  burn_write_opts_set_multi(opts, closeDisc ? 0 : 1);
  burn_write_opts_set_perform_opc(opts, 0);
  burn_write_opts_set_underrun_proof(opts, 1);
  char reasons[BURN_REASONS_LEN] = {};
  const burn_write_types type = burn_write_opts_auto_write_type(opts, disc, reasons, 0);
  HRESULT hr = S_OK;
  int early = 0;  // messages of SORRY and above given as the write started
  // libburn's own open of a pipe would wait for a reader for ever, deaf to every stop: the reader
  // is waited for here, where the copy can stop the wait.
  const zvsim::Result reader =
      type == BURN_WRITE_NONE ? zvsim::Result::Ok : zvsim::AwaitBurnerReader(m_DriveLetter, [this] { return FarEndPoll(); });
  if (type == BURN_WRITE_NONE) {
    Log().Error(u"libburn refuses to write this medium: %hs", reasons);
    hr = E_FAIL;
  } else if (reader == zvsim::Result::Cancelled) {
    Log().Info(u"User Abort");
    hr = E_ABORT;
  } else if (reader != zvsim::Result::Ok) {
    Log().Error(u"the pipe of %c: (%hs) cannot be opened for writing: %hs", static_cast<char>(m_DriveLetter),
                m_Address.c_str(), zvsim::ResultName(reader));
    hr = E_FAIL;
  } else {
    burn_drive_set_speed(drive, 0, m_nSpeed);
    Log().Info(u"burning: write type %hs, block type %d, multi-session %d, speed %d kB/s (libburn: %d kB/s)",
               WriteTypeName(type), BURN_BLOCK_MODE1, closeDisc ? 0 : 1, m_nSpeed, burn_drive_get_write_speed(drive));
    const unsigned ended = BurnWriteThreadsEnded();
    const unsigned refused = BurnWritesRefused();
    TakeBurnOsError();
    // A drive read through a readback file shows no disc of an earlier burn from now on.
    zvsim::BurnerWriteBegins(m_DriveLetter);
    burn_disc_write(opts, disc);
    // A write that libburn refused said so before returning and started no thread. (A started one
    // may fail at once, showing the drive idle and the write cancelled while its thread runs on.)
    early = DrainBurnMessages();
    const bool started = BurnWritesRefused() == refused;
    bool cancelled = false;
    Follow(drive, event, &cancelled);
    if (started) AwaitWriteThreadEnd(drive, ended);
    const bool wroteWell = burn_drive_wrote_well(drive) != 0;
    if (cancelled) hr = E_ABORT;
    else if (!wroteWell) hr = E_FAIL;
    if (hr == S_OK) Log().Info(u"Burning complete");
  }
  CZVString last;
  const int late = DrainBurnMessages(&last);
  if ((late || early) && hr == S_OK) hr = E_FAIL;
  // The reader of a pipe sees the end of the disc once the drive lets its own hold go too.
  zvsim::EndBurnerReader(m_DriveLetter);
  if (hr == S_OK) zvsim::BurnerWriteEnded(m_DriveLetter, watched->primary);
  // libburn says only that write(2) failed: a pseudo-drive's file that found no room, and a pipe
  // whose reader went away (the write meets EPIPE, the client ignoring SIGPIPE), are said so.
  const int osError = hr == E_FAIL && m_Address.starts_with(kStdio) ? TakeBurnOsError() : 0;
  std::string named;
  if (osError == EPIPE && zvsim::BurnerNamedFile(m_DriveLetter, &named) != zvsim::Result::Ok) named.clear();
  const std::string problem =
      osError == ENOSPC  ? "the host file system of " + m_Address.substr(kStdio.size()) + " is full"
      : osError == EPIPE ? "the far end of " + (named.empty() ? m_Address.substr(kStdio.size()) : named) +
                               " went away: its reader closed the pipe before the disc was whole"
                         : "";
  if (!problem.empty()) Log().Error(u"%hs", problem.c_str());
  zvsim::NoteBurnFailure(m_DriveLetter, problem);
  burn_write_opts_free(opts);
  burn_track_free(track);
  burn_session_free(session);
  burn_disc_free(disc);
  burn_source_free(source);
  return hr;
}

// A failed write shows the drive idle while its thread still runs for half a second, touching the
// drive, the disc, the options and the message queue: nothing of them may go before it ends. The
// thread's last steps follow its end note at once: it leaves libburn's list of running operations
// (which a drive grabbed next in the same place would otherwise still find) and marks the drive
// idle, the mark a failed write set already; a failed write is given a moment for them.
void CZVBurnWriter::AwaitWriteThreadEnd(burn_drive* drive, unsigned endedBefore) {
  const auto deadline = std::chrono::steady_clock::now() + kWriteThreadPatience;
  for (;;) {
    DrainBurnMessages();
    if (BurnWriteThreadsEnded() != endedBefore && burn_drive_get_status(drive, nullptr) == BURN_DRIVE_IDLE) {
      if (!burn_drive_wrote_well(drive)) std::this_thread::sleep_for(kFailedWriteThreadGrace);
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      Log().Error(u"libburn's write thread on %hs did not end", m_Address.c_str());
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

HRESULT CZVBurnWriter::PrepareMedium(burn_drive* drive) {
  ZVODDMediaInfo info;
  if (FAILED(Identify(drive, &info))) {
    Log().Error(u"no medium in %c:", static_cast<char>(m_DriveLetter));
    return E_FAIL;
  }
  if (info.status == kBurnStatusBlank) return S_OK;
  if (info.status == kBurnStatusClosed) {
    Log().Error(u"the disc in %c: is closed or written once: it is never written", static_cast<char>(m_DriveLetter));
    return E_ACCESSDENIED;
  }
  // Holding data: the copy asked whether it may go. A pseudo-disc's file is emptied, so that it ends
  // where the new disc ends; another overwritable medium is written over from its start; any other
  // rewritable one is blanked first.
  int profile = 0;
  char name[80] = {};
  burn_disc_get_profile(drive, &profile, name);
  const int role = burn_drive_get_drive_role(drive);
  if (role != kBurnRoleRandomAccess && BurnOverwritable(profile, role)) return S_OK;
  return Erase(drive, 1) == S_OK ? S_OK : E_FAIL;
}

// ---- the image file as a track source

namespace {

// Reads an image file through the file API for libburn's thread. libburn asks for one sector at a
// time: the file is read in larger pieces, so that a disc costs a read of each piece instead of one
// call through the file API per sector (half a million for a DVD's gigabyte). The pieces stay small
// enough that a small disc still takes a dozen of them.
constexpr DWORD kImageReadBytes = 32 * 1024;

struct FileSourceData {
  HANDLE file = INVALID_HANDLE_VALUE;
  off_t size = 0;
  off_t fixedSize = 0;
  std::vector<unsigned char> piece = std::vector<unsigned char>(kImageReadBytes);
  DWORD start = 0, end = 0;  // the part of `piece` not yet handed out
  bool ended = false;        // the file gave no more
};

int FileSourceRead(burn_source* source, unsigned char* buffer, int size) {
  auto* data = static_cast<FileSourceData*>(source->data);
  int done = 0;
  while (done < size) {
    if (data->start == data->end) {
      if (data->ended) break;
      DWORD got = 0;
      if (!ReadFile(data->file, data->piece.data(), kImageReadBytes, &got, nullptr)) return -1;
      data->start = 0;
      data->end = got;
      if (got == 0) data->ended = true;
      continue;
    }
    const DWORD n = std::min<DWORD>(data->end - data->start, static_cast<DWORD>(size - done));
    std::memcpy(buffer + done, data->piece.data() + data->start, n);
    data->start += n;
    done += static_cast<int>(n);
  }
  return done;
}

off_t FileSourceSize(burn_source* source) {
  auto* data = static_cast<FileSourceData*>(source->data);
  return data->fixedSize > 0 ? data->fixedSize : data->size;
}

int FileSourceSetSize(burn_source* source, off_t size) {
  static_cast<FileSourceData*>(source->data)->fixedSize = size;
  return 1;
}

void FileSourceFree(burn_source* source) {
  auto* data = static_cast<FileSourceData*>(source->data);
  if (data->file != INVALID_HANDLE_VALUE) CloseHandle(data->file);
  delete data;
}

// A source over the image file, or NULL with the file's error in the log.
burn_source* NewFileSource(const WCHAR* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size{};
  if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
    Log().Error(u"cannot read the image %s (%u)", path, static_cast<unsigned>(GetLastError()));
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return nullptr;
  }
  auto* source = static_cast<burn_source*>(std::calloc(1, sizeof(burn_source)));
  if (!source) {
    CloseHandle(file);
    return nullptr;
  }
  source->refcount = 1;
  source->read = FileSourceRead;
  source->get_size = FileSourceSize;
  source->set_size = FileSourceSetSize;
  source->free_data = FileSourceFree;
  auto* data = new FileSourceData;
  data->file = file;
  data->size = static_cast<off_t>(size.QuadPart);
  source->data = data;
  return source;
}

}  // namespace

// ---- image burn and erase

HRESULT CZVBurnWriter::DoBurnISOImage(const WCHAR* imagePath, LONG closeDisc) {
  Log().Info(u"CZVBurnWriter:DoBurnISOImage()");
  Log().Info(u"Burning... : FileName:%s , CloseDisc:%d", imagePath, static_cast<int>(closeDisc));
  Grab grab(*this);
  if (!grab) return E_FAIL;
  HRESULT hr = PrepareMedium(grab.Drive());
  if (FAILED(hr)) return hr;
  burn_source* source = NewFileSource(imagePath);
  if (!source) return E_FAIL;
  hr = WriteTrack(grab.Drive(), source, closeDisc, ZVODD_OPERATION_BURN_ISO);
  burn_source_free(source);
  if (FAILED(hr)) Log().Error(u"DoBurnISOImage failed : 0x%x", static_cast<unsigned>(hr));
  return hr;
}

// ---- the burn on the fly

namespace {

// The burn of the image that libisofs makes, for the builder's sink.
struct OnTheFlyBurn {
  CZVBurnWriter* writer;
  burn_drive* drive;
  HRESULT (*write)(CZVBurnWriter*, burn_drive*, void*);
};

LONG BurnStream(void* context, void* source) {
  auto* burn = static_cast<OnTheFlyBurn*>(context);
  return burn->write(burn->writer, burn->drive, source);
}

// The builder's reports: its error texts go to the log, and a cancel stops it before the burn.
BOOL OnTheFlyBuildEvent(int type, DWORD_PTR value1, DWORD, LPVOID context) {
  if (type == zviso::ISO_EVENT_ERROR && value1)
    Log().Error(u" An error occurred: %s", reinterpret_cast<const WCHAR*>(value1));
  return static_cast<CZVWriter*>(context)->CheckUserCancel() == E_ABORT ? FALSE : TRUE;
}

}  // namespace

HRESULT CZVBurnWriter::DoBurnOnTheFly(const ZVPathList& sources, const ZVPathList& destinations,
                                      const CZVString& bootImage, const CZVString& volumeName) {
  Log().Info(u"CZVBurnWriter:DoBurnOnTheFly()");
  if (destinations.size() < sources.size() || sources.empty()) return E_INVALIDARG;
  std::unique_ptr<zviso::IZVIso, void (*)(zviso::IZVIso*)> builder(
      zviso::CreateIsoBuilder(1, &OnTheFlyBuildEvent, this), [](zviso::IZVIso* b) { delete b; });
  if (!builder) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // The builder takes the destinations as the writer gives them: a folder's is the folder it becomes.
    const HRESULT hr = builder->AddPath(sources[i], destinations[i]);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = builder->SetVolumeName(volumeName.c_str());
  if (FAILED(hr)) return hr;
  Grab grab(*this);
  if (!grab) return E_FAIL;
  hr = PrepareMedium(grab.Drive());
  if (FAILED(hr)) return hr;
  OnTheFlyBurn burn{this, grab.Drive(), [](CZVBurnWriter* writer, burn_drive* drive, void* source) {
                      return writer->WriteTrack(drive, source, 1, ZVODD_OPERATION_BURN_ISO);
                    }};
  hr = builder->StreamIso(bootImage, &BurnStream, &burn);
  if (FAILED(hr)) Log().Error(u"DoBurnOnTheFly failed : 0x%x", static_cast<unsigned>(hr));
  return hr;
}

HRESULT CZVBurnWriter::DoVerifyMedia(const ZVPathList& sources, const ZVPathList& destinations) {
  // The far end of a pipe may still be writing the disc into the readback file: the letter shows
  // it only once whole, and the base's waits for the drive pass in no time on a virtual clock.
  std::string why;
  const zvsim::Result r = zvsim::AwaitBurnerReadback(m_DriveLetter, [this] { return FarEndPoll(); }, &why);
  if (r == zvsim::Result::Cancelled) return E_ABORT;
  if (r != zvsim::Result::Ok) {
    Log().Error(u"the disc of %c: cannot be verified: %hs", static_cast<char>(m_DriveLetter),
                why.empty() ? zvsim::ResultName(r) : why.c_str());
    return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  }
  return CZVWriter::DoVerifyMedia(sources, destinations);
}

HRESULT CZVBurnWriter::DoFormatRW(LONG quick) {
  Log().Info(u"BurnWriter : DoFormatRW()");
  Grab grab(*this);
  if (!grab) return E_FAIL;
  return Erase(grab.Drive(), quick);
}

HRESULT CZVBurnWriter::Erase(burn_drive* drive, LONG quick) {
  // libburn erases no pseudo-disc on a file: its file is emptied.
  if (burn_drive_get_drive_role(drive) == kBurnRoleRandomAccess) {
    const zvsim::Result r = zvsim::EmptyBurnerDisc(static_cast<char16_t>(m_DriveLetter));
    if (r == zvsim::Result::Ok) return S_OK;
    Log().Error(u"the disc in %c: (%hs) cannot be erased: %hs", static_cast<char>(m_DriveLetter), m_Address.c_str(),
                zvsim::ResultName(r));
    return E_FAIL;
  }
  if (!burn_disc_erasable(drive)) {
    DrainBurnMessages();
    Log().Error(u"the disc in %c: cannot be erased", static_cast<char>(m_DriveLetter));
    return E_FAIL;
  }
  SendEvent(ZVODD_FORMAT_PROGRESS, ZVODD_PHASE_STARTED);
  burn_disc_erase(drive, quick ? 1 : 0);
  bool cancelled = false;
  Follow(drive, ZVODD_FORMAT_PROGRESS, &cancelled);
  const bool failed = DrainBurnMessages() > 0 || burn_disc_get_status(drive) != BURN_DISC_BLANK;
  ZVODDEventInfo info;
  info.phase = cancelled ? ZVODD_PHASE_ABORTED : failed ? ZVODD_PHASE_FAILED : ZVODD_PHASE_ENDED;
  SendEvent(ZVODD_FORMAT_PROGRESS, info);
  if (cancelled) return E_ABORT;
  return failed ? E_FAIL : S_OK;
}

}  // namespace zvlib
