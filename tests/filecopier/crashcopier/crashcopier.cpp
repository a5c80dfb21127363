// The crash tests' copying process, run on the machine named by ZV_MACHINE in virtual time. It
// drives the copy engine with its own device manager through its public operations: C:\src into
// \backup of the disk target E: (or, with --optical, of discs in the writer R:), on media of 1 MB,
// each verified, the session database in C:\db.
//   zvcrashcopy [--optical] start PREFIX KILLAT        plans and copies under a session PREFIX_<time>
//   zvcrashcopy [--optical] resume NAME PREFIX KILLAT  resumes session NAME; when there is no plan to
//                                                      resume (no such session, or one without
//                                                      media), starts anew
// KILLAT kills the process (SIGKILL, no clean-up at all): N > 0 at that observer callback, counted
// from 1 over every callback of the run; sN just before the N-th FlushFileBuffers of the run (each
// durable write of the session database). 0 never. Lines written: "planned K" (callbacks when the
// plan was committed), "resume 0x…" (Resume's answer), "result 0x…", "callbacks N" and, with sN,
// "durable writes W" (the run's FlushFileBuffers calls). Exit 0 when the copy completed.
// With --optical every disc reported written is put on a shelf, as a user keeps the discs of a set;
// a disc left closed in the writer by a killed run goes there at the start of the next run, and a
// disc left half written is thrown away.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "filecopier/FCObserver.h"
#include "filecopier/ZVFileCopier.h"
#include "sim/opticaldrive.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/devices.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/storage.h"
#include "win/text.h"

namespace {

using namespace zvfilecopier;

constexpr HRESULT kSessionNotFound = static_cast<HRESULT>(0x800400DA);
constexpr HRESULT kSessionWithoutMedia = static_cast<HRESULT>(0x800400DB);
constexpr WCHAR kWriter = u'R';
constexpr int kPrimoSDK = 2;
constexpr const char16_t* kShelf = u"C:\\shelf\\";

// Keeps the written disc in the writer on the shelf, in the next free folder of its volume name
// (C:\shelf\SET_2.1, .2, …): the last one of a name is the disc of that medium.
void ShelveDisc() {
  zvsim::DriveState state;
  if (zvsim::GetState(kWriter, &state) != zvsim::Result::Ok) std::abort();
  if (!state.medium || state.sessions == 0 || state.trackOpen || state.label.empty()) return;
  // A disc that cannot be read (its session left unfinished) is no disc of the set.
  std::vector<std::u16string> files;
  if (zvsim::ListFiles(kWriter, &files) != zvsim::Result::Ok) return;
  std::u16string shelf;
  for (int n = 1; shelf.empty() || PathFileExistsW(shelf.c_str()); ++n)
    shelf = kShelf + state.label + u"." + zvplatform::Utf8ToUtf16(std::to_string(n));
  SHCreateDirectoryExW(nullptr, shelf.c_str(), nullptr);
  for (const std::u16string& path : files) {
    const std::u16string to = shelf + u"\\" + path;
    if (path.back() == u'\\') {
      SHCreateDirectoryExW(nullptr, to.c_str(), nullptr);
    } else {
      CopyFileW((std::u16string(1, kWriter) + u":\\" + path).c_str(), to.c_str(), FALSE);
    }
  }
}

void LoadBlankDisc() {
  zvsim::DriveState state;
  if (zvsim::GetState(kWriter, &state) != zvsim::Result::Ok) std::abort();
  if (state.medium) zvsim::Eject(kWriter);
  if (zvsim::LoadMedium(kWriter, zvsim::MediumKind::CdR) != zvsim::Result::Ok) std::abort();
}

// Windows releases the media-removal locks of a process that ends; the simulated drive counts
// them in the machine's state, where a killed run leaves them: they are released here.
void ReleaseLocksOfAKilledRun() {
  zvsim::DriveState state;
  if (zvsim::GetState(kWriter, &state) != zvsim::Result::Ok) std::abort();
  if (state.locks == 0) return;
  HANDLE drive = CreateFileW(u"\\\\.\\R:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (drive == INVALID_HANDLE_VALUE) std::abort();
  PREVENT_MEDIA_REMOVAL allow{FALSE};
  DWORD returned = 0;
  for (unsigned i = 0; i < state.locks; ++i)
    DeviceIoControl(drive, IOCTL_STORAGE_MEDIA_REMOVAL, &allow, sizeof allow, nullptr, 0, &returned, nullptr);
  CloseHandle(drive);
}

// Counts every callback and dies at the chosen one; says yes to every question that goes on.
class KillingObserver : public FCObserver {
 public:
  KillingObserver(long killAt, bool optical) : killAt_(killAt), optical_(optical) {}
  long Count() const { return count_; }

  void NotifyUser(FCEventEnum, ProgressSubtypeEnum) override { Tick(); }
  void SpanStarted() override { Tick(); }
  void SpanProgress(int) override { Tick(); }
  void SpanFinished() override { Tick(); }
  void CopyStarted() override { Tick(); }
  void CopyProgress(int) override { Tick(); }
  void CopyFinished() override { Tick(); }
  void VerifStarted() override { Tick(); }
  void VerifProgress(int) override { Tick(); }
  void VerifFinished() override { Tick(); }
  void FileAlreadyExists(const wstring16&, bool& overwrite) override {
    Tick();
    overwrite = true;  // a file the killed run left half written
  }
  void FileCopied(const wstring16&, const wstring16&) override { Tick(); }
  void DriveMediaCreated(const wstring16&, const wstring16&, UINT64, const wstring16&, UINT64&) override { Tick(); }
  void OpticalMediaCreated(const wstring16&, const wstring16&, UINT64&) override {
    Tick();
    ShelveDisc();
  }
  void ProgressInfo(ProgressTypeEnum, int, UINT64, UINT64) override { Tick(); }
  void FileCopyProgress(const wstring16&, const wstring16&, UINT64, UINT64, int) override { Tick(); }
  void CopyMediaSucceeded(bool& goOn) override {
    Tick();
    if (optical_) LoadBlankDisc();
    goOn = true;
  }
  void CopyFailed(bool& retry) override {
    Tick();
    retry = true;
  }
  void CopyHasFinished() override { Tick(); }

 private:
  void Tick() {
    if (++count_ == killAt_) std::raise(SIGKILL);
  }
  long killAt_;
  bool optical_;
  long count_ = 0;
};

void Line(const char* what, unsigned long value, bool hex = false) {
  std::printf(hex ? "%s 0x%08lX\n" : "%s %lu\n", what, value);
  std::fflush(stdout);
}

HRESULT StartNew(ZVFileCopier& engine, const KillingObserver& observer, const std::u16string& prefix) {
  HRESULT hr = engine.SetSessionName(prefix.c_str());
  if (SUCCEEDED(hr)) hr = engine.AddElement(u"C:\\src", u"\\backup", 4);
  if (SUCCEEDED(hr)) hr = engine.CheckCopyIntegrity();
  if (SUCCEEDED(hr)) hr = engine.Prepare();
  if (FAILED(hr)) return hr;
  Line("planned", static_cast<unsigned long>(observer.Count()));
  return engine.StartCopy();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool optical = !args.empty() && args[0] == "--optical";
  if (optical) args.erase(args.begin());
  const std::string mode = args.empty() ? "" : args[0];
  if (!((mode == "start" && args.size() == 3) || (mode == "resume" && args.size() == 4))) {
    std::fprintf(stderr, "usage: zvcrashcopy [--optical] start PREFIX KILLAT | resume NAME PREFIX KILLAT\n");
    return 2;
  }
  zvplatform::ScopedVirtualTime time(SYSTEMTIME{2026, 12, 6, 12, 9, 0, 0, 0});
  const std::string killAt = args.back();
  const bool atSync = !killAt.empty() && killAt[0] == 's';
  int syncRule = -1;
  if (atSync) {
    zvplatform::FaultRule rule;
    rule.op = "FlushFileBuffers";
    rule.nth = static_cast<unsigned>(std::atol(killAt.c_str() + 1));
    rule.sideEffect = [] { std::raise(SIGKILL); };
    syncRule = zvplatform::AddFault(std::move(rule));
  }
  if (optical) {
    // What a killed run left in the writer: a finished disc goes on the shelf, any other out.
    ReleaseLocksOfAKilledRun();
    zvsim::CloseTray(kWriter);
    ShelveDisc();
    LoadBlankDisc();
  }
  KillingObserver observer(atSync ? 0 : std::atol(killAt.c_str()), optical);
  ZVFileCopier engine;
  FCConfig config;
  config.AllowODD = optical;
  config.DatabaseLocation = u"C:\\db\\session.db";
  config.VerifMode = 1;
  config.CustomMediaSize = 1;
  if (optical) {
    config.CopyModeEnum = 1;  // an image built in the temporary folder, then burnt
    config.TargetCopyText = u"H:\\tmp";
    config.NumberVolumeNames = true;
    config.Primary = config.Secondary = config.Failover = kPrimoSDK;
    config.CD_default = config.DVD_default = config.Custom_default = kPrimoSDK;
    engine.m_VolumeName = u"SET";
  }
  const WCHAR letter = optical ? kWriter : u'E';
  HRESULT hr = engine.Initialize(config);
  if (SUCCEEDED(hr)) hr = engine.SetObserver(&observer);
  if (SUCCEEDED(hr)) hr = engine.SelectTargetDeviceFromLetter(letter);
  if (SUCCEEDED(hr)) {
    if (mode == "start") {
      hr = StartNew(engine, observer, zvplatform::Utf8ToUtf16(args[1]));
    } else {
      const HRESULT resumed = engine.Resume(zvplatform::Utf8ToUtf16(args[1]).c_str());
      Line("resume", static_cast<DWORD>(resumed), true);
      if (resumed == kSessionNotFound || resumed == kSessionWithoutMedia) {
        hr = engine.Reset(false);
        if (SUCCEEDED(hr)) hr = engine.SelectTargetDeviceFromLetter(letter);
        if (SUCCEEDED(hr)) hr = StartNew(engine, observer, zvplatform::Utf8ToUtf16(args[2]));
      } else {
        hr = FAILED(resumed) ? resumed : engine.StartResumedSession();
      }
    }
  }
  Line("result", static_cast<DWORD>(hr), true);
  Line("callbacks", static_cast<unsigned long>(observer.Count()));
  if (atSync) Line("durable writes", zvplatform::FaultCalls(syncRule));
  return hr == S_OK ? 0 : 1;
}
