// The crash tests' copying process, run on the machine named by ZV_MACHINE in virtual time. It
// drives the copy engine through its public operations: C:\src into \backup of the folder-backed
// disk E:, on media of 1 MB, each verified, the session database in C:\db.
//   zvcrashcopy start PREFIX KILLAT        plans and copies under a session named PREFIX_<time>
//   zvcrashcopy resume NAME PREFIX KILLAT  resumes session NAME; when there is no plan to resume
//                                          (no such session, or one without media), starts anew
// KILLAT > 0 kills the process (SIGKILL, no clean-up at all) at that observer callback, counted
// from 1 over every callback of the run. Lines written: "planned K" (callbacks when the plan was
// committed), "resume 0x…" (Resume's answer), "result 0x…" and "callbacks N". Exit 0 when the copy
// completed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "filecopier/FCObserver.h"
#include "filecopier/ZVFileCopier.h"
#include "filecopier/targets/ZVHDDDevice.h"
#include "tests/filecopier/support/fake_targets.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/text.h"

namespace {

using namespace zvfilecopier;

constexpr HRESULT kSessionNotFound = static_cast<HRESULT>(0x800400DA);
constexpr HRESULT kSessionWithoutMedia = static_cast<HRESULT>(0x800400DB);

// Counts every callback and dies at the chosen one; says yes to every question that goes on.
class KillingObserver : public FCObserver {
 public:
  explicit KillingObserver(long killAt) : killAt_(killAt) {}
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
  void ProgressInfo(ProgressTypeEnum, int, UINT64, UINT64) override { Tick(); }
  void FileCopyProgress(const wstring16&, const wstring16&, UINT64, UINT64, int) override { Tick(); }
  void CopyMediaSucceeded(bool& goOn) override {
    Tick();
    goOn = true;
  }
  void CopyHasFinished() override { Tick(); }

 private:
  void Tick() {
    if (++count_ == killAt_) std::raise(SIGKILL);
  }
  long killAt_;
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
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "start" && argc == 4) || (mode == "resume" && argc == 5))) {
    std::fprintf(stderr, "usage: zvcrashcopy start PREFIX KILLAT | resume NAME PREFIX KILLAT\n");
    return 2;
  }
  zvplatform::ScopedVirtualTime time(SYSTEMTIME{2026, 12, 6, 12, 9, 0, 0, 0});
  KillingObserver observer(std::atol(argv[argc - 1]));
  // The one target, the folder-backed disk E:.
  auto devices = std::make_unique<zvtesting::FakeDeviceManager>();
  auto disk = std::make_unique<ZVHDDDevice>(DEVICE_TYPE_LOCAL_HARD_DRIVE);
  disk->m_Info.m_DeviceLetter = u'E';
  disk->m_Info.m_Capacity = 100;
  disk->m_Info.m_AvailableSpace = 100;
  devices->Add(std::move(disk));
  ZVFileCopier engine(std::move(devices));
  FCConfig config;
  config.DatabaseLocation = u"C:\\db\\session.db";
  config.VerifMode = 1;
  config.CustomMediaSize = 1;
  HRESULT hr = engine.Initialize(config);
  if (SUCCEEDED(hr)) hr = engine.SetObserver(&observer);
  if (SUCCEEDED(hr)) hr = engine.SelectTargetDeviceFromLetter(u'E');
  if (SUCCEEDED(hr)) {
    if (mode == "start") {
      hr = StartNew(engine, observer, zvplatform::Utf8ToUtf16(argv[2]));
    } else {
      const HRESULT resumed = engine.Resume(zvplatform::Utf8ToUtf16(argv[2]).c_str());
      Line("resume", static_cast<DWORD>(resumed), true);
      if (resumed == kSessionNotFound || resumed == kSessionWithoutMedia) {
        hr = engine.Reset(false);
        if (SUCCEEDED(hr)) hr = engine.SelectTargetDeviceFromLetter(u'E');
        if (SUCCEEDED(hr)) hr = StartNew(engine, observer, zvplatform::Utf8ToUtf16(argv[3]));
      } else {
        hr = FAILED(resumed) ? resumed : engine.StartResumedSession();
      }
    }
  }
  Line("result", static_cast<DWORD>(hr), true);
  Line("callbacks", static_cast<unsigned long>(observer.Count()));
  return hr == S_OK ? 0 : 1;
}
