// Simulator of the CL burning library "CBS.dll" over the machine's simulated optical drives: the
// engine object with its drives and image drives, the services that report media, write speeds and
// checksums, copy an image to a disc and erase a rewritable one, and the control entries of tests.
// Sections: 1. control and call log; 2. jobs; 3. drives; 4. services; 5. engine; 6. entry points.
//
// A job (copy, erase, checksum) runs on a worker thread of its own in lock step with the polls:
// every poll lets it do one step (half a megabyte of a copy) and reports where it stands, so that a
// test sees the same sequence of states on every run and a cancel lands between two steps.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../enginesim/EngineSim.h"
#include "sim/clsim.h"
#include "sim/opticaldrive.h"
#include "vendor/cl.h"
#include "win/classfactory.h"
#include "win/clock.h"
#include "win/devices.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/storage.h"

namespace {

// ---- 1. control and call log ------------------------------------------------------------------

struct Control {
  std::mutex lock;
  enginesim::Script script;
  // Each entry is a raw inquiry record set by ClSim_SetInquiry, keyed by drive letter; GetInquiry
  // returns it whole in place of the record it would build from the drive's description.
  std::map<char, std::array<unsigned char, sizeof(CLInquiry)>> inquiries;
  std::map<char, ULONG> writeMasks;  // disc types a drive reports in place of its kinds
  // The write-speed list that every service reports, and the speed it currently holds; ClSim_Reset
  // puts back these same defaults.
  std::vector<float> speeds{4.0f, 8.0f, 16.0f};
  float current = 16.0f;
  // When false, Service.Poll skips its sleep of waitMs, so a test can poll without waiting.
  bool pollWaits = true;
  // Each entry is a (state, progress) pair that Service.Poll returns as-is while a job runs,
  // without letting the job take a step.
  std::deque<std::pair<LONG, float>> polls;
};

// A function-local static is built on its first use, so a control entry called before any engine
// exists still finds the Control.
Control& Ctl() {
  static Control control;
  return control;
}

// g_objects counts live COM objects of this library and g_locks counts factory locks;
// DllCanUnloadNow answers S_OK only when both are zero.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// Logs the call; true with the scripted answer in *hr when the test scripted one.
bool Scripted(const char* call, const std::string& args, HRESULT* hr) {
  // Every call is logged before any script lookup, so the call log also holds calls whose answers
  // were scripted.
  Control& c = Ctl();
  std::lock_guard g(c.lock);
  c.script.Log(args.empty() ? std::string(call) : std::string(call) + " " + args);
  DWORD code = 0;
  // A script of the call with these arguments ("Engine.GetDrive 1") comes before one of any call.
  const std::string withArgs = std::string(call) + " " + args;
  // With empty args only the bare name is tried. Example: with answers set for "Engine.GetDrive 1"
  // and for "Engine.GetDrive", GetDrive(1) takes the first and GetDrive(0) takes the second.
  if (!(!args.empty() && c.script.Take(withArgs.c_str(), &code)) && !c.script.Take(call, &code)) return false;
  *hr = static_cast<HRESULT>(code);
  return true;
}

// The library's code for what a drive answered.
HRESULT Code(zvsim::Result r) {
  using zvsim::Result;
  // Several drive results share one library code. Any result not listed here becomes CL_E_FILE_IO.
  switch (r) {
    case Result::Ok: return S_OK;
    case Result::Locked: return CL_E_LOCKDRV;
    case Result::TrayOpen:
    case Result::NoMedium:
    case Result::NotReady: return CL_E_DRV_NOTREADY;
    case Result::NotWritable: return CL_E_DISC_NOTBLANK;
    case Result::Incomplete: return CL_E_DISC_NOTAPPENDABLE;
    case Result::NotRewritable: return CL_E_INVALID_DISC;
    case Result::Full: return CL_E_OVER_SIZE;
    case Result::Cancelled: return CL_E_USER_ABORT;
    case Result::BadImage: return CL_E_INVALID_IMAGE;
    case Result::Busy: return CL_E_RUNNING;
    case Result::NothingWritten:
    case Result::BadArgument: return CL_E_HCM_READ;
    default: return CL_E_FILE_IO;
  }
}

// A result of 0 adds nothing when it is OR-ed into a write mask, so a custom medium leaves the
// mask unchanged.
ULONG DiscType(zvsim::MediumKind kind) {
  using zvsim::MediumKind;
  switch (kind) {
    case MediumKind::CdR: return CL_DISC_CDR;
    case MediumKind::CdRw: return CL_DISC_CDRW;
    case MediumKind::DvdMinusR: return CL_DISC_DVDMINUSR;
    case MediumKind::DvdPlusR: return CL_DISC_DVDPLUSR;
    case MediumKind::DvdMinusRw: return CL_DISC_DVDMINUSRW;
    case MediumKind::DvdPlusRw: return CL_DISC_DVDPLUSRW;
    case MediumKind::DvdMinusRDl: return CL_DISC_DVDMINUSR_DL;
    case MediumKind::DvdPlusRDl: return CL_DISC_DVDPLUSR_DL;
    case MediumKind::DvdRam: return CL_DISC_DVDRAM;
    case MediumKind::BdR: return CL_DISC_BDR;
    case MediumKind::BdRe: return CL_DISC_BDRE;
    default: return 0;  // a custom medium has no type of the library
  }
}

// The medium of a drive that can be used: the tray closed on a disc, spun up.
HRESULT LoadedState(char16_t letter, zvsim::DriveState* state) {
  // A failure to read the state is mapped through Code. An open tray, no medium and a drive that
  // is not ready each give CL_E_DRV_NOTREADY.
  if (zvsim::Result r = zvsim::GetState(letter, state); r != zvsim::Result::Ok) return Code(r);
  if (state->tray == zvsim::Tray::Open || !state->medium || state->notReady) return CL_E_DRV_NOTREADY;
  return S_OK;
}

// FNV-1a over 64 bits: the checksum of the checksum jobs.
struct Checksum {
  // The FNV-1a 64-bit offset basis and prime: each byte is XOR-ed in, then the product wraps
  // modulo 2^64.
  ULONGLONG value = 0xCBF29CE484222325ull;
  void Add(const unsigned char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) value = (value ^ data[i]) * 0x100000001B3ull;
  }
};

// 256 sectors per step. Example: a 600-sector checksum takes steps of 256, 256 and 88 and reports
// progress of about 0.43, 0.85 and 1.
constexpr DWORD kStepSectors = 256;  // one step of a job: half a megabyte

// ---- 2. jobs ------------------------------------------------------------------------------------

class Job {
 public:
  // Reports the progress (0 to 1) and state of the job, then waits for the next poll; false once
  // the job is cancelled.
  using Step = std::function<bool(float progress, LONG state)>;
  using Work = std::function<HRESULT(const Step& step, const std::atomic<bool>& cancel)>;

  ~Job() { Stop(); }

  // True from Start until a poll has reported the job's end; an aborted job stops counting as
  // running after the first poll that shows it aborting.
  bool Running() {
    std::lock_guard g(m_);
    return started_ && !reported_;
  }

  // A job whose end has already been reported is joined by Stop before the new thread starts.
  // cancel_ is cleared only after that join, otherwise the new thread would see the old cancel.
  HRESULT Start(Work work) {
    if (Running()) return CL_E_RUNNING;
    Stop();
    std::lock_guard g(m_);
    started_ = true;
    granted_ = stepped_ = finished_ = reported_ = false;
    cancel_ = false;
    state_ = 0;
    progress_ = 0;
    result_ = S_OK;
    thread_ = std::thread([this, work = std::move(work)] { Run(work); });
    return S_OK;
  }

  // Each poll clears stepped_, grants exactly one step, then blocks until the worker has either
  // reported that step or finished, which keeps polls and steps in lock step.
  HRESULT Poll(LONG* state, float* progress) {
    std::unique_lock g(m_);
    if (!started_) return CL_E_STATE;
    if (!finished_) {
      stepped_ = false;
      granted_ = true;
      cv_.notify_all();
      cv_.wait(g, [this] { return stepped_ || finished_; });
    }
    HRESULT hr = CL_JOB_RUNNING;
    if (finished_) {
      // Trace of a cancelled job: the first poll after it ends returns CL_JOB_RUNNING with state
      // ABORTING, and the next returns S_OK with the state still ABORTING. A job that ends any
      // other way returns S_OK at once, with the last step's state and progress.
      if (!reported_ && result_ == CL_E_USER_ABORT) {
        state_ = CL_STATE_ABORTING;  // one poll tells that the job was stopped, the next that it ended
      } else {
        hr = S_OK;
      }
      reported_ = true;
    }
    if (state) *state = state_;
    if (progress) *progress = progress_;
    return hr;
  }

  // Returns CL_E_STATE before any Start and CL_E_RUNNING until a poll has reported the end. A
  // failing job's code is therefore seen only after that poll.
  HRESULT Result() {
    std::lock_guard g(m_);
    if (!started_) return CL_E_STATE;
    return reported_ ? result_ : CL_E_RUNNING;
  }

  // Only sets the flag. A worker blocked in a step wakes and its step returns false, and a worker
  // between steps sees the flag at its next step.
  void Cancel() {
    std::lock_guard g(m_);
    cancel_ = true;
    cv_.notify_all();
  }

  // Cancel then join, so no worker thread outlives the Job. The work functions capture `this` of
  // the Job and of the Service.
  void Stop() {
    Cancel();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run(const Work& work) {
    // Reports one step, then blocks for the next grant. Clearing granted_ uses up the grant, so
    // the following step waits for a new poll.
    const Step step = [this](float progress, LONG state) {
      std::unique_lock g(m_);
      progress_ = progress;
      state_ = state;
      stepped_ = true;
      cv_.notify_all();
      cv_.wait(g, [this] { return granted_ || cancel_; });
      granted_ = false;
      return !cancel_;
    };
    {
      std::unique_lock g(m_);  // nothing happens before the first poll
      cv_.wait(g, [this] { return granted_ || cancel_; });
      granted_ = false;
    }
    // Runs without the lock so that polls can take it. cancel_ is atomic because the work and the
    // drive simulator read it outside the lock.
    const HRESULT hr = work(step, cancel_);
    std::lock_guard g(m_);
    result_ = hr;
    finished_ = true;
    cv_.notify_all();
  }

  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool started_ = false, granted_ = false, stepped_ = false, finished_ = false, reported_ = false;
  std::atomic<bool> cancel_{false};
  LONG state_ = 0;
  float progress_ = 0;
  HRESULT result_ = S_OK;
};

// ---- 3. drives ----------------------------------------------------------------------------------

template <class I>
class Object : public I {
 public:
  // Objects start with one reference, owned by whoever created them: CreateImageDrive and
  // CreateService hand that reference to their caller.
  Object() { ++g_objects; }
  virtual ~Object() { --g_objects; }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  // Answers `iid` with this object when it is one of `accepted` (IUnknown always).
  HRESULT Answer(REFIID riid, void** ppv, std::initializer_list<const IID*> accepted, void* self) {
    // On a refusal *ppv is left null. A success adds a reference for the caller.
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    bool ok = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : accepted) ok = ok || IsEqualIID(riid, *iid);
    if (!ok) return E_NOINTERFACE;
    *ppv = self;
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

class Drive final : public Object<ICLDrive> {
 public:
  // A drive of the machine.
  explicit Drive(const zvsim::DriveDescription& d) : description_(d), letter_(d.letter) {}
  // A drive over an image file.
  Drive(ULONG kind, std::u16string path) : image_(true), kind_(kind), path_(std::move(path)) {}

  bool IsImage() const { return image_; }
  char16_t Letter() const { return letter_; }
  const std::u16string& Path() const { return path_; }
  // Image drives report no writable medium kinds; that also makes their erasable status 0.
  bool Writes(zvsim::MediumKind kind) const { return !image_ && description_.Writes(kind); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return Answer(riid, ppv, {}, this); }

  HRESULT GetDriveLetter(char* letter) override {
    HRESULT hr;
    if (Scripted(Name("GetDriveLetter"), "", &hr)) return hr;
    if (!letter) return E_POINTER;
    *letter = image_ ? 0 : static_cast<char>(letter_);
    return S_OK;
  }

  HRESULT GetInquiry(CLInquiry* record) override {
    HRESULT hr;
    if (Scripted(Name("GetInquiry"), "", &hr)) return hr;
    if (!record) return E_POINTER;
    // The zeroed record leaves each field padded with zeros after a shorter text.
    std::memset(record, 0, sizeof(*record));
    {
      Control& c = Ctl();
      std::lock_guard g(c.lock);
      auto it = c.inquiries.find(static_cast<char>(letter_));
      if (it != c.inquiries.end()) {
        std::memcpy(record, it->second.data(), sizeof(*record));
        return S_OK;
      }
    }
    // Texts longer than their field fill it without a terminator, as a drive's record does.
    auto put = [](char* field, size_t width, const std::string& text) {
      std::memcpy(field, text.data(), std::min(width, text.size()));
    };
    put(record->vendor, sizeof(record->vendor), description_.vendor);
    put(record->product, sizeof(record->product), description_.product);
    put(record->revision, sizeof(record->revision), description_.revision);
    return S_OK;
  }

  HRESULT GetWriteDiscTypes(ULONG* mask) override {
    HRESULT hr;
    if (Scripted(Name("GetWriteDiscTypes"), "", &hr)) return hr;
    if (!mask) return E_POINTER;
    *mask = 0;
    {
      Control& c = Ctl();
      std::lock_guard g(c.lock);
      auto it = c.writeMasks.find(static_cast<char>(letter_));
      // The image check keeps an image drive, whose letter is 0, from matching an override entry
      // set for letter 0.
      if (!image_ && it != c.writeMasks.end()) {
        *mask = it->second;
        return S_OK;
      }
    }
    // Example: a drive that writes CD-R and DVD+R reports CL_DISC_CDR | CL_DISC_DVDPLUSR.
    for (int k = 0; k < zvsim::kMediumKindCount; ++k)
      if (Writes(static_cast<zvsim::MediumKind>(k))) *mask |= DiscType(static_cast<zvsim::MediumKind>(k));
    return S_OK;
  }

  HRESULT GetDiscType(ULONG* type, LONG, LONG) override {
    HRESULT hr;
    if (Scripted(Name("GetDiscType"), "", &hr)) return hr;
    if (!type) return E_POINTER;
    if (image_) return CL_E_STATE;
    zvsim::DriveState state;
    if (HRESULT e = LoadedState(letter_, &state); FAILED(e)) return e;
    *type = DiscType(state.kind);
    return S_OK;
  }

  // The lock is the drive's media-removal lock, taken through its device as any program takes it.
  HRESULT LockDrive(LONG lock) override {
    HRESULT hr;
    if (Scripted(Name("LockDrive"), std::to_string(lock), &hr)) return hr;
    if (image_) return CL_E_STATE;
    // A nonzero lock takes the removal lock and zero releases it.
    return enginesim::MediaRemoval(letter_, lock != 0) == 0 ? S_OK : CL_E_LOCKDRV;
  }

  HRESULT CtrlTray(LONG eject) override {
    HRESULT hr;
    if (Scripted(Name("CtrlTray"), std::to_string(eject), &hr)) return hr;
    if (image_) return CL_E_STATE;
    // A nonzero eject opens the tray and zero closes it.
    return Code(eject ? zvsim::OpenTray(letter_) : zvsim::CloseTray(letter_));
  }

  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved10() override { return E_NOTIMPL; }

 private:
  // The text lives in name_ until the next call of Name on the same drive; Scripted uses it at
  // once. The prefix lets a test script image drives apart from machine drives.
  const char* Name(const char* method) {
    name_ = std::string(image_ ? "ImageDrive." : "Drive.") + method;
    return name_.c_str();
  }

  zvsim::DriveDescription description_;
  char16_t letter_ = 0;
  bool image_ = false;
  ULONG kind_ = 0;
  std::u16string path_;
  std::string name_;
};

// ---- 4. services --------------------------------------------------------------------------------

enum class ServiceKind { Burning, CdCopy, DiscCopy };

// One reference count serves both interfaces because AddRef and Release of the ICLErase base
// forward to the Object base.
class Service final : public Object<IDiscCopy>, public ICLErase {
 public:
  explicit Service(ServiceKind kind) : kind_(kind) {}
  ~Service() override {
    // The job is stopped before the drives are released. Checksum jobs write checksum_ through
    // `this`, so they must end before the object goes.
    job_.Stop();
    if (drive_) drive_->Release();
    if (image_) image_->Release();
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    HRESULT hr;
    if (IsEqualIID(riid, IID_IDiscCopy)) {
      if (Scripted("Service.QueryDiscCopy", "", &hr)) return Refuse(hr, ppv);
      // Copy services answer only IDiscCopy and the burning service answers only ICLErase. Any
      // other accepted IID, IUnknown included, gets the IDiscCopy base.
      if (kind_ == ServiceKind::Burning) return Refuse(E_NOINTERFACE, ppv);
      return Answer(riid, ppv, {&IID_IDiscCopy}, static_cast<IDiscCopy*>(this));
    }
    if (IsEqualIID(riid, IID_ICLErase)) {
      if (Scripted("Service.QueryErase", "", &hr)) return Refuse(hr, ppv);
      if (kind_ != ServiceKind::Burning) return Refuse(E_NOINTERFACE, ppv);
      return Answer(riid, ppv, {&IID_ICLErase}, static_cast<ICLErase*>(this));
    }
    return Answer(riid, ppv, {}, static_cast<IDiscCopy*>(this));
  }
  ULONG AddRef() override { return Object<IDiscCopy>::AddRef(); }
  ULONG Release() override { return Object<IDiscCopy>::Release(); }

  HRESULT AttachDrive(ICLDrive* drive) override {
    HRESULT hr;
    if (Scripted("Service.AttachDrive", "", &hr)) return hr;
    auto* d = static_cast<Drive*>(drive);  // only drives of this library reach a service
    if (!d) return E_POINTER;
    if (d->IsImage()) return CL_E_INVALID_DISC;
    // The reference to the new drive is added before the old one is released, so attaching the
    // drive that is already attached never drops it to zero references.
    d->AddRef();
    if (drive_) drive_->Release();
    drive_ = d;
    // A newly attached drive must be mounted again before any disc query.
    mounted_ = false;
    return S_OK;
  }

  HRESULT MountDisc() override {
    HRESULT hr;
    if (Scripted("Service.MountDisc", "", &hr)) return hr;
    if (!drive_) return CL_E_STATE;
    zvsim::DriveState state;
    // Mounting only checks that a usable medium is loaded. Later calls check the state again
    // through Mounted.
    if (HRESULT e = LoadedState(drive_->Letter(), &state); FAILED(e)) return e;
    mounted_ = true;
    return S_OK;
  }

  HRESULT GetDiscInfo(ULONG* type, LONG* blank, LONG, LONG* appendable, LONG, LONG, LONG) override {
    HRESULT hr;
    if (Scripted("Service.GetDiscInfo", "", &hr)) return hr;
    zvsim::DriveState state;
    if (HRESULT e = Mounted(&state); FAILED(e)) return e;
    if (type) *type = DiscType(state.kind);
    if (blank) *blank = state.status == zvsim::MediumStatus::Blank ? 1 : 0;
    if (appendable) *appendable = state.status == zvsim::MediumStatus::Appendable ? 1 : 0;
    return S_OK;
  }

  HRESULT GetWriteSpeedCount(LONG* count, LONG* speedUnit) override {
    HRESULT hr;
    // The speed unit, when given, appears in the log and in the script key. The count itself does
    // not depend on it.
    if (Scripted("Service.GetWriteSpeedCount", speedUnit ? std::to_string(*speedUnit) : "", &hr)) return hr;
    if (!count) return E_POINTER;
    if (!mounted_) return CL_E_STATE;
    Control& c = Ctl();
    std::lock_guard g(c.lock);
    *count = static_cast<LONG>(c.speeds.size());
    return S_OK;
  }

  HRESULT GetWriteSpeed(LONG index, float* speed) override {
    HRESULT hr;
    if (Scripted("Service.GetWriteSpeed", std::to_string(index), &hr)) return hr;
    if (!speed) return E_POINTER;
    Control& c = Ctl();
    std::lock_guard g(c.lock);
    // Unlike the count, reading a speed needs no mounted disc.
    if (index < 0 || static_cast<size_t>(index) >= c.speeds.size()) return E_INVALIDARG;
    *speed = c.speeds[static_cast<size_t>(index)];
    return S_OK;
  }

  HRESULT GetCurrentWriteSpeed(float* speed) override {
    HRESULT hr;
    if (Scripted("Service.GetCurrentWriteSpeed", "", &hr)) return hr;
    if (!speed) return E_POINTER;
    Control& c = Ctl();
    std::lock_guard g(c.lock);
    *speed = c.current;
    return S_OK;
  }

  // The drive takes the fastest listed speed that is not above the request (the slowest at least).
  HRESULT SetWriteSpeed(float speed) override {
    HRESULT hr;
    if (Scripted("Service.SetWriteSpeed", std::to_string(speed), &hr)) return hr;
    if (!mounted_) return CL_E_STATE;
    Control& c = Ctl();
    std::lock_guard g(c.lock);
    if (c.speeds.empty()) return E_INVALIDARG;
    // Example with {4, 8, 16}: a request of 10 sets 8, 2 sets 4, and 20 sets 16. The loop keeps
    // the last listed speed not above the request, which is the fastest one when the list is
    // ascending.
    c.current = c.speeds.front();
    for (float s : c.speeds)
      if (s <= speed) c.current = s;
    return S_OK;
  }

  // A copy service copies the mounted image to the disc (option 1 closes it); the burning service
  // erases the disc (mode 1 full, 2 quick).
  HRESULT Start(LONG mode, LONG option, LONG reserved) override {
    HRESULT hr;
    if (Scripted("Service.Start", std::to_string(mode) + " " + std::to_string(option) + " " + std::to_string(reserved),
                 &hr))
      return hr;
    zvsim::DriveState state;
    if (HRESULT e = Mounted(&state); FAILED(e)) return e;
    const char16_t letter = drive_->Letter();
    if (kind_ == ServiceKind::Burning) {
      if (mode != CL_ERASE_FULL && mode != CL_ERASE_QUICK) return E_INVALIDARG;
      // Trace of a quick erase: the first poll reports 1/3 and the second 2/3; the third lets the
      // erase itself run and returns S_OK with progress still 2/3. A full erase reports 1/9
      // through 8/9 in the same way.
      const int steps = mode == CL_ERASE_QUICK ? 2 : 8;
      return job_.Start([letter, steps](const Job::Step& step, const std::atomic<bool>&) {
        for (int i = 1; i <= steps; ++i)
          if (!step(static_cast<float>(i) / static_cast<float>(steps + 1), CL_STATE_ERASING)) return CL_E_USER_ABORT;
        return Code(zvsim::Erase(letter));
      });
    }
    if (mode != CL_COPY_IMAGE) return E_INVALIDARG;
    // A copy needs an image drive that is attached and mounted, as well as a mounted disc.
    if (!image_ || !imageMounted_) return CL_E_STATE;
    const std::u16string path = image_->Path();
    const bool close = option == CL_COPY_CLOSE_DISC;
    return job_.Start([letter, path, close](const Job::Step& step, const std::atomic<bool>& cancel) {
      zvsim::Result r = zvsim::WriteImageFile(
          letter, path,
          [&](std::uint64_t done, std::uint64_t total) {
            // Each chunk the simulator writes waits for one poll; a false return stops the write.
            return step(static_cast<float>(done) / static_cast<float>(total), CL_STATE_WRITING);
          },
          &cancel);
      // Once the track is written the session is closed whatever comes: a half-closed disc is of
      // no use to anyone.
      if (r == zvsim::Result::Ok) {
        // This step also waits for a poll, which sees progress 1 and the closing state. Its answer
        // is ignored, so a cancel at this point does not stop the close.
        step(1.0f, CL_STATE_CLOSING);
        r = zvsim::CloseSession(letter, !close);
      }
      return Code(r);
    });
  }

  HRESULT Poll(LONG waitMs, LONG* state, float* progress) override {
    HRESULT hr;
    if (Scripted("Service.Poll", std::to_string(waitMs), &hr)) return hr;
    bool wait = true;
    std::pair<LONG, float> scripted{0, 0.0f};
    bool isScripted = false;
    {
      Control& c = Ctl();
      std::lock_guard g(c.lock);
      wait = c.pollWaits;
      // Scripted answers are used only while a job runs and are used up one per poll. The job
      // itself does not move on during such a poll.
      if (!c.polls.empty() && job_.Running()) {
        scripted = c.polls.front();
        c.polls.pop_front();
        isScripted = true;
      }
    }
    // The sleep happens after the control lock is released, so a waiting poll does not block the
    // control entries or other services.
    if (wait && waitMs > 0) Sleep(static_cast<DWORD>(waitMs));
    if (isScripted) {
      if (state) *state = scripted.first;
      if (progress) *progress = scripted.second;
      return CL_JOB_RUNNING;
    }
    return job_.Poll(state, progress);
  }

  HRESULT GetResult() override {
    HRESULT hr;
    if (Scripted("Service.GetResult", "", &hr)) return hr;
    return job_.Result();
  }

  HRESULT EndJob() override {
    HRESULT hr;
    if (Scripted("Service.EndJob", "", &hr)) return hr;
    // Stopping cancels an unfinished job and waits for its thread, so a later Start finds no job
    // running.
    job_.Stop();
    return S_OK;
  }

  HRESULT DetachDrive() override {
    HRESULT hr;
    if (Scripted("Service.DetachDrive", "", &hr)) return hr;
    // The job is stopped before the drive is released, because its work still uses that drive's
    // letter.
    job_.Stop();
    if (drive_) drive_->Release();
    drive_ = nullptr;
    mounted_ = false;
    return S_OK;
  }

  HRESULT StartImageChecksum(HANDLE file, LONG option) override {
    HRESULT hr;
    if (Scripted("Service.StartImageChecksum", std::to_string(option), &hr)) return hr;
    LARGE_INTEGER size{};
    // The handle stays the caller's: it is rewound here and then read on the worker thread, so it
    // must stay open until the job ends.
    if (file == INVALID_HANDLE_VALUE || !file || !GetFileSizeEx(file, &size)) return E_INVALIDARG;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return CL_E_FILE_IO;
    // The size is rounded up to whole sectors; a file of two and a half sectors counts as three.
    const ULONGLONG total = (static_cast<ULONGLONG>(size.QuadPart) + CL_SECTOR_BYTES - 1) / CL_SECTOR_BYTES;
    return job_.Start([this, file, total](const Job::Step& step, const std::atomic<bool>&) -> HRESULT {
      Checksum sum;
      std::vector<unsigned char> buffer(static_cast<size_t>(kStepSectors) * CL_SECTOR_BYTES);
      for (ULONGLONG done = 0; done < total;) {
        const DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(kStepSectors, total - done));
        const DWORD want = n * CL_SECTOR_BYTES;
        DWORD got = 0;
        while (got < want) {
          DWORD chunk = 0;
          if (!ReadFile(file, buffer.data() + got, want - got, &chunk, nullptr)) return CL_E_FILE_IO;
          // A read of zero bytes means end of file, and the rest of the buffer is then
          // zero-filled.
          if (chunk == 0) break;
          got += chunk;
        }
        std::memset(buffer.data() + got, 0, want - got);  // the last sector's tail
        sum.Add(buffer.data(), want);
        done += n;
        if (!step(static_cast<float>(done) / static_cast<float>(total), CL_STATE_WRITING)) return CL_E_USER_ABORT;
      }
      // checksum_ changes only when a checksum job succeeds, so a failed or cancelled job leaves
      // the previous value.
      checksum_ = sum.value;
      return S_OK;
    });
  }

  HRESULT StartDiscChecksum(LONG firstSector, LONG sectors, LONG option) override {
    HRESULT hr;
    if (Scripted("Service.StartDiscChecksum",
                 std::to_string(firstSector) + " " + std::to_string(sectors) + " " + std::to_string(option), &hr))
      return hr;
    zvsim::DriveState state;
    if (HRESULT e = Mounted(&state); FAILED(e)) return e;
    // Zero sectors is allowed. The job then reads nothing, finishes at the first poll and sets the
    // checksum to the FNV offset basis.
    if (firstSector < 0 || sectors < 0) return E_INVALIDARG;
    const char16_t letter = drive_->Letter();
    return job_.Start([this, letter, firstSector, sectors](const Job::Step& step, const std::atomic<bool>&) -> HRESULT {
      Checksum sum;
      std::vector<unsigned char> buffer(static_cast<size_t>(kStepSectors) * CL_SECTOR_BYTES);
      for (LONG done = 0; done < sectors;) {
        const auto n = static_cast<std::uint32_t>(std::min<LONG>(kStepSectors, sectors - done));
        if (zvsim::Result r = zvsim::ReadSectors(letter, static_cast<std::uint64_t>(firstSector) + done, n,
                                                 buffer.data());
            r != zvsim::Result::Ok)
          return Code(r);
        sum.Add(buffer.data(), static_cast<size_t>(n) * CL_SECTOR_BYTES);
        done += static_cast<LONG>(n);
        if (!step(static_cast<float>(done) / static_cast<float>(sectors), CL_STATE_WRITING)) return CL_E_USER_ABORT;
      }
      checksum_ = sum.value;
      return S_OK;
    });
  }

  ULONGLONG GetChecksum() override {
    HRESULT hr;
    // The call is logged, and a scripted answer is used up but has no effect, because this method
    // returns the checksum and not an HRESULT.
    Scripted("Service.GetChecksum", "", &hr);
    return checksum_;
  }

  HRESULT AttachImageDrive(ICLDrive* image) override {
    HRESULT hr;
    if (Scripted("Service.AttachImageDrive", "", &hr)) return hr;
    auto* d = static_cast<Drive*>(image);
    if (!d) return E_POINTER;
    // Only image drives can be attached here, as only machine drives can be attached by
    // AttachDrive. The reference order matches AttachDrive.
    if (!d->IsImage()) return CL_E_INVALID_IMAGE;
    d->AddRef();
    if (image_) image_->Release();
    image_ = d;
    imageMounted_ = false;
    return S_OK;
  }

  HRESULT MountImage() override {
    HRESULT hr;
    if (Scripted("Service.MountImage", "", &hr)) return hr;
    if (!image_) return CL_E_STATE;
    // The file is opened only to check that it exists and is not empty, then closed. The copy job
    // later opens it again by path.
    HANDLE file = CreateFileW(image_->Path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return CL_E_INVALID_IMAGE;
    LARGE_INTEGER size{};
    const bool ok = GetFileSizeEx(file, &size) && size.QuadPart > 0;
    CloseHandle(file);
    if (!ok) return CL_E_INVALID_IMAGE;
    imageMounted_ = true;
    return S_OK;
  }

  HRESULT UnmountImage() override {
    HRESULT hr;
    if (Scripted("Service.UnmountImage", "", &hr)) return hr;
    imageMounted_ = false;
    return S_OK;
  }

  HRESULT DetachImageDrive() override {
    HRESULT hr;
    if (Scripted("Service.DetachImageDrive", "", &hr)) return hr;
    if (image_) image_->Release();
    image_ = nullptr;
    imageMounted_ = false;
    return S_OK;
  }

  HRESULT Cancel() override {
    HRESULT hr;
    if (Scripted("Service.Cancel", "", &hr)) return hr;
    // Only sets the flag. The job stops at its next step, and the polls then report the abort.
    job_.Cancel();
    return S_OK;
  }

  HRESULT GetDiscStatus(LONG* blank, LONG, LONG* erasable, LONG) override {
    HRESULT hr;
    if (Scripted("Service.GetDiscStatus", "", &hr)) return hr;
    zvsim::DriveState state;
    if (HRESULT e = Mounted(&state); FAILED(e)) return e;
    if (blank) *blank = state.status == zvsim::MediumStatus::Blank ? 1 : 0;
    // Erasable needs a rewritable medium in a drive that writes that kind; image drives never do.
    if (erasable) *erasable = zvsim::IsRewritable(state.kind) && drive_->Writes(state.kind) ? 1 : 0;
    return S_OK;
  }

  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved12() override { return E_NOTIMPL; }
  HRESULT Reserved17() override { return E_NOTIMPL; }
  HRESULT Reserved18() override { return E_NOTIMPL; }
  HRESULT Reserved19() override { return E_NOTIMPL; }
  HRESULT Reserved20() override { return E_NOTIMPL; }
  HRESULT Reserved21() override { return E_NOTIMPL; }
  HRESULT Reserved22() override { return E_NOTIMPL; }
  HRESULT Reserved24() override { return E_NOTIMPL; }
  HRESULT Reserved28() override { return E_NOTIMPL; }

 private:
  static HRESULT Refuse(HRESULT hr, void** ppv) {
    if (ppv) *ppv = nullptr;
    return hr;
  }

  // The mounted disc's state, still usable.
  HRESULT Mounted(zvsim::DriveState* state) {
    // The medium is checked on every call, so opening the tray after MountDisc makes the disc
    // queries fail with CL_E_DRV_NOTREADY.
    if (!drive_ || !mounted_) return CL_E_STATE;
    return LoadedState(drive_->Letter(), state);
  }

  ServiceKind kind_;
  Drive* drive_ = nullptr;
  bool mounted_ = false;
  Drive* image_ = nullptr;
  bool imageMounted_ = false;
  Job job_;
  ULONGLONG checksum_ = 0;
};

// ---- 5. engine ----------------------------------------------------------------------------------

class Engine final : public Object<ICLEngine> {
 public:
  ~Engine() override { Clear(); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return Answer(riid, ppv, {&IID_ICLEngine}, this); }

  HRESULT ScanDrives(LONG flags) override {
    HRESULT hr;
    if (Scripted("Engine.ScanDrives", std::to_string(flags), &hr)) return hr;
    // The previous drives are released first. drives_ holds one reference to each drive, and
    // callers keep their drives from GetDrive across a rescan through their own references.
    Clear();
    for (const zvsim::DriveDescription& d : zvsim::ListDrives()) drives_.push_back(new Drive(d));
    return S_OK;
  }

  HRESULT GetDriveCount(LONG* count) override {
    HRESULT hr;
    if (Scripted("Engine.GetDriveCount", "", &hr)) return hr;
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(drives_.size());
    return S_OK;
  }

  HRESULT GetDrive(LONG index, ICLDrive** drive) override {
    HRESULT hr;
    if (Scripted("Engine.GetDrive", std::to_string(index), &hr)) return hr;
    if (!drive) return E_POINTER;
    *drive = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= drives_.size()) return E_INVALIDARG;
    *drive = drives_[static_cast<size_t>(index)];
    (*drive)->AddRef();
    return S_OK;
  }

  HRESULT CreateImageDrive(LONG reserved, ULONG kind, const WCHAR* path, ICLDrive** drive) override {
    HRESULT hr;
    // The kind appears in the log and in the script key in hex form.
    if (Scripted("Engine.CreateImageDrive", std::to_string(reserved) + " " + enginesim::Hex(kind), &hr)) return hr;
    if (!drive || !path) return E_POINTER;
    *drive = new Drive(kind, path);
    return S_OK;
  }

  HRESULT CreateService(REFGUID service, ICLService** out) override {
    // The name is used only for the log and the script key. A GUID that is not one of the three
    // services ends in CLASS_E_CLASSNOTAVAILABLE.
    const char* name = IsEqualGUID(service, CLSID_CLBurningService)    ? "Burning"
                       : IsEqualGUID(service, CLSID_CLCDCopyService)   ? "CDCopy"
                       : IsEqualGUID(service, CLSID_CLDiscCopyService) ? "DiscCopy"
                                                                        : "unknown";
    HRESULT hr;
    if (Scripted("Engine.CreateService", name, &hr)) {
      if (out) *out = nullptr;
      return hr;
    }
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualGUID(service, CLSID_CLBurningService))
      *out = static_cast<IDiscCopy*>(new Service(ServiceKind::Burning));
    else if (IsEqualGUID(service, CLSID_CLCDCopyService))
      *out = static_cast<IDiscCopy*>(new Service(ServiceKind::CdCopy));
    else if (IsEqualGUID(service, CLSID_CLDiscCopyService))
      *out = static_cast<IDiscCopy*>(new Service(ServiceKind::DiscCopy));
    return *out ? S_OK : CLASS_E_CLASSNOTAVAILABLE;
  }

  HRESULT Reserved5() override { return E_NOTIMPL; }

 private:
  void Clear() {
    // Each drive gives up the reference drives_ held.
    for (Drive* d : drives_) d->Release();
    drives_.clear();
  }
  std::vector<Drive*> drives_;
};

// ---- 6. entry points ----------------------------------------------------------------------------

zvplatform::StaticClassFactory<Engine> g_factory(g_locks);

}  // namespace

#ifndef ZV_CLSIM_WITHOUT_CLASS_OBJECT
ZV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  HRESULT hr;
  if (Scripted("Module.DllGetClassObject", "", &hr)) {
    if (ppv) *ppv = nullptr;
    return hr;
  }
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The factory answers only the engine's class id.
  if (!IsEqualCLSID(clsid, CLSID_CLEngine)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}
#endif

ZV_MODULE_EXPORT HRESULT DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

// ---- the control entries (sim/clsim.h)

ZV_MODULE_EXPORT void ClSim_SetAnswer(const char* call, HRESULT answer, unsigned count) {
  Control& c = Ctl();
  std::lock_guard g(c.lock);
  // The answer is stored as a DWORD and Scripted casts it back to an HRESULT. A null call name is
  // ignored.
  if (call) c.script.Set(call, static_cast<DWORD>(answer), count);
}

ZV_MODULE_EXPORT void ClSim_SetInquiry(char letter, const void* record, unsigned size) {
  Control& c = Ctl();
  std::lock_guard g(c.lock);
  std::array<unsigned char, sizeof(CLInquiry)> bytes{};
  // A shorter record leaves the rest zero and a longer one is cut to the record's size. A null
  // record stores an all-zero record, which GetInquiry then returns instead of the drive's texts.
  if (record) std::memcpy(bytes.data(), record, std::min<size_t>(size, bytes.size()));
  c.inquiries[letter] = bytes;
}

ZV_MODULE_EXPORT void ClSim_SetWriteMask(char letter, ULONG mask) {
  Control& c = Ctl();
  std::lock_guard g(c.lock);
  // Applies to machine drives only; image drives never use an override.
  c.writeMasks[letter] = mask;
}

ZV_MODULE_EXPORT void ClSim_SetSpeeds(const float* speeds, unsigned count) {
  Control& c = Ctl();
  std::lock_guard g(c.lock);
  c.speeds.assign(speeds, speeds + count);
  // The current speed becomes the last one listed. With an empty list it is 0, and SetWriteSpeed
  // then answers E_INVALIDARG.
  c.current = c.speeds.empty() ? 0.0f : c.speeds.back();
}

ZV_MODULE_EXPORT void ClSim_SetPollWaits(BOOL wait) {
  Control& c = Ctl();
  std::lock_guard g(c.lock);
  c.pollWaits = wait != FALSE;
}

ZV_MODULE_EXPORT void ClSim_ScriptPolls(const LONG* states, const float* progress, unsigned count) {
  Control& c = Ctl();
  std::lock_guard g(c.lock);
  // Entries are appended to any already queued, and Service.Poll uses one per poll while a job
  // runs.
  for (unsigned i = 0; i < count; ++i) c.polls.emplace_back(states[i], progress[i]);
}

ZV_MODULE_EXPORT const char* ClSim_CallLog() {
  Control& c = Ctl();
  std::lock_guard g(c.lock);
  return c.script.LogText();
}

ZV_MODULE_EXPORT void ClSim_Reset() {
  Control& c = Ctl();
  std::lock_guard g(c.lock);
  // Restores every field of Control to the same values as its member initializers.
  c.script.Clear();
  c.inquiries.clear();
  c.writeMasks.clear();
  c.speeds = {4.0f, 8.0f, 16.0f};
  c.current = 16.0f;
  c.pollWaits = true;
  c.polls.clear();
}
