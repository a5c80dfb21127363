// Whole sessions through the registered library, as a client drives them: the ORL edition's
// recovery files and a client list burnt onto discs of the simulated optical drive, the order of
// calls the copy engine enforces, an abort from inside a callback, a client that lets go of the
// object during any method that calls it back, calls from a callback that would tear down what the
// running method uses, and the release of the object with the edition's clean-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "sim/opticaldrive.h"
#include "tests/archiver/support/engine_machine.h"
#include "tests/comserver/support/client_observer.h"
#include "tests/comserver/support/server_fixture.h"
#include "win/com.h"
#include "win/modules.h"

namespace zvcomtest {
namespace {

constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800400F1);
constexpr const char16_t* kOrlInstall = u"C:\\Program Files\\Zarvel\\Orlinde One";

std::u16string Rp(const std::u16string& below) { return std::u16string(kOrlInstall) + u"\\RPFiles\\" + below; }

class Text {
 public:
  explicit Text(const char16_t* s) : b_(SysAllocString(s)) {}
  ~Text() { SysFreeString(b_); }
  operator BSTR() const { return b_; }

 private:
  BSTR b_;
};

// The engine's machine with the ORL edition, a blank CD-R of 2 MB in R:, and the library
// registered; the client creates the archiver and observes it.
class ComCopyTest : public zvtesting::EngineMachineTest {
 protected:
  void SetUp() override {
    BuildMachine(5, 1, 2600);
    ASSERT_TRUE(zvplatform::WriteORLEdition(m_.Folder()));
    m_.File(Rp(u"preload\\part.swm"), std::string(150 * 1024, 'p'));
    m_.File(Rp(u"preload\\big.swm"), std::string(600 * 1024, 'b'));
    m_.File(CommonAppData() + u"\\Zarvel\\Orlinde One\\Parameters\\Excluded.xml", "<Root></Root>");
    // The library is large beside the machine's small system disk: C: gets room for it.
    m_.Capacity(u'C', 256ull << 20).FreeSpace(u'C', 128ull << 20);
    m_.Module(u"COMZRVArchiver.dll", ZV_COMZRVARCHIVER_MODULE);
    ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));  // the copy engine initialises COM too
    live_ = zvplatform::LiveBstrCount();
    module_ = LoadLibraryW(kModulePath);
    ASSERT_NE(module_, nullptr);
    auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllRegisterServer"));
    ASSERT_EQ(reg(), S_OK);
    void* p = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_COMArchiver, nullptr, CLSCTX_INPROC_SERVER, IID_ICOMArchiver, &p), S_OK);
    archiver_ = static_cast<ICOMArchiver*>(p);
    client_ = new Client;
  }
  void TearDown() override {
    if (archiver_) archiver_->Release();
    if (client_) {
      EXPECT_EQ(client_->Release(), 0u) << "the archiver gave its reference back";
    }
    auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllCanUnloadNow"));
    EXPECT_EQ(canUnload(), S_OK);  // and the library stays loaded, as in server_fixture.h
    EXPECT_EQ(zvplatform::LiveBstrCount(), live_);
    CoUninitialize();
  }

  // Initialize for the optical drive, observed, in the ORL mode, with R: the target and the
  // edition's recovery files and the client list as sources.
  void SetUpSession() {
    ASSERT_EQ(archiver_->Initialize(ORL_FACTORY, static_cast<DevicesTypeEnum>(ARCHIVER_DEVICE_ODD)), S_OK);
    ASSERT_EQ(archiver_->SetObserver(client_), S_OK);
    ASSERT_EQ(archiver_->RefreshTargets(), S_OK);
    ULONG count = 0;
    ASSERT_EQ(archiver_->GetDeviceCount(&count), S_OK);
    ASSERT_EQ(count, 1u) << "the optical drive alone";
    IArchiverDeviceInfo* info = nullptr;
    ASSERT_EQ(archiver_->GetDeviceInfo(0, &info), S_OK);
    BSTR letter = nullptr;
    ASSERT_EQ(info->GetDeviceLetter(&letter), S_OK);
    EXPECT_EQ(std::u16string(letter), u"R");
    SysFreeString(letter);
    DeviceInfoTypeEnum type{};
    ASSERT_EQ(info->GetType(&type), S_OK);
    EXPECT_EQ(type, DEVICE_TYPE_OPTICAL_DEVICE);
    info->Release();
    ASSERT_EQ(archiver_->SetMode(ORL_EHC), S_OK);
    ASSERT_EQ(archiver_->SelectTargetDevice(0), S_OK);
    ASSERT_EQ(archiver_->AddSourcesFromRP(), S_OK);
    ASSERT_EQ(archiver_->AddSourcesFromXml(Text(kList)), S_OK);
  }

  // After each disc the client goes on, and a blank disc goes in.
  void SwapDiscs(std::uint64_t sectors = kDiscSectors) {
    client_->hooks["CopyMediaSucceeded"] = [sectors] {
      ASSERT_EQ(zvsim::Eject(u'R'), zvsim::Result::Ok);
      ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR, sectors), zvsim::Result::Ok);
    };
    client_->answerFor["CopyMediaSucceeded"] = VARIANT_TRUE;
  }

  // Three sources of 360 MB on H:, no two of which fit one CD (planned for a CD-R's 702 MB), and
  // a blank CD-R of full size in R:. The files are sparse on the host, with a few bytes of their
  // own, so that making them is quick and each disc's copy is told apart from the others.
  void ThreeDiscSources() {
    for (int i = 0; i < 3; ++i) {
      const std::u16string file = BigSource(i);
      m_.File(file, "");
      const std::string host = m_.HostPath(file);
      std::filesystem::resize_file(host, kBigFile);
      std::fstream f(host, std::ios::in | std::ios::out | std::ios::binary);
      for (std::uint64_t at : {std::uint64_t{0}, kBigFile / 2, kBigFile - 1}) {
        f.seekp(static_cast<std::streamoff>(at));
        f.put(static_cast<char>('A' + i));
      }
    }
    m_.Capacity(u'H', 4096ull << 20).FreeSpace(u'H', 2048ull << 20);
    // The image of a disc is made in a temporary folder.
    m_.Capacity(u'C', 8192ull << 20).FreeSpace(u'C', 4096ull << 20);
    ASSERT_EQ(zvsim::Eject(u'R'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  }
  // A new archiver in place of one the test let go of.
  void NewArchiver() {
    void* p = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_COMArchiver, nullptr, CLSCTX_INPROC_SERVER, IID_ICOMArchiver, &p), S_OK);
    archiver_ = static_cast<ICOMArchiver*>(p);
  }

  // The copy engine's index of the target, as WaitForMediaOnTarget takes it.
  ULONG TargetIndex() {
    IArchiverDeviceInfo* info = nullptr;
    ULONG index = 0;
    EXPECT_EQ(archiver_->GetTargetInfo(&info), S_OK);
    if (info) {
      EXPECT_EQ(info->GetDeviceIndex(&index), S_OK);
      info->Release();
    }
    return index;
  }

  // `hook` runs in every callback that a method of the archiver can make.
  void OnEveryCallback(const std::function<void()>& hook) {
    for (const char* name : {"NotifyUser", "ProgressInfo", "FileCopyProgress", "DeviceListHasChanged",
                             "TargetDeviceNotAvailable", "CheckWaitMediaAbort", "CopyError", "FileAlreadyExists"})
      client_->hooks[name] = hook;
  }

  static std::u16string BigSource(int i) { return zvplatform::Format(u"H:\\src\\big%d.bin", i); }

  // The client's calls that tell the course of a multi-disc copy, in their order: the copy
  // engine's end, new-medium and validation events, the discs made, the questions, the end.
  std::vector<std::string> Course() const {
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (std::size_t end; (end = client_->log.find('\n', pos)) != std::string::npos; pos = end + 1) {
      const std::string line = client_->log.substr(pos, end - pos);
      if (line.starts_with("NotifyUser 19 ") || line.starts_with("NotifyUser 20 ") || line.starts_with("NotifyUser 55 ") ||
          line == "CopyMediaSucceeded" || line == "CopyHasFinished")
        out.push_back(line);
      else if (line.starts_with("OpticalMediaCreated "))
        out.push_back("OpticalMediaCreated");
    }
    return out;
  }

  static constexpr std::uint64_t kBigFile = 360ull << 20;
  static constexpr std::uint64_t kDiscSectors = 8192;  // 16 MB: the plan is made for the disc's own room
  HMODULE module_ = nullptr;
  long live_ = 0;
  ICOMArchiver* archiver_ = nullptr;
  Client* client_ = nullptr;
};

TEST_F(ComCopyTest, DiscsOfTheOpticalDriveThroughCom) {
  SetUpSession();
  ASSERT_EQ(archiver_->Start(), E_ACCESSDENIED) << "Start before Prepare";
  ASSERT_EQ(archiver_->Check(), S_OK);
  ASSERT_EQ(archiver_->Prepare(), S_OK);
  ULONGLONG totalMB = 0;
  ASSERT_EQ(archiver_->GetSourceTotalSize(&totalMB), S_OK);

  // Each disc is read back when it is made: what it holds equals its source.
  const std::vector<std::pair<std::u16string, std::u16string>> sources = {
      {u"data\\f0.bin", u"H:\\src\\f0.bin"},          {u"data\\deep\\f1.bin", u"H:\\src\\deep\\f1.bin"},
      {u"data\\f2.bin", u"H:\\src\\f2.bin"},          {u"one.txt", u"H:\\one.txt"},
      {u"preload\\part.swm", Rp(u"preload\\part.swm")}, {u"preload\\big.swm", Rp(u"preload\\big.swm")}};
  std::vector<std::u16string> burnt;
  int discs = 0;
  client_->hooks["OpticalMediaCreated"] = [&] {
    ++discs;
    std::vector<std::u16string> files;
    ASSERT_EQ(zvsim::ListFiles(u'R', &files), zvsim::Result::Ok);
    for (const auto& [onDisc, source] : sources)
      for (const auto& f : files)
        if (zvplatform::EqualsNoCase(f, onDisc)) {
          ExpectCopy(source, u"R:\\" + onDisc);
          burnt.push_back(onDisc);
        }
  };
  SwapDiscs();
  ASSERT_EQ(archiver_->Start(), S_OK) << client_->log;
  EXPECT_GE(discs, 1);
  EXPECT_EQ(burnt.size(), sources.size()) << "every source is on a disc, once";
  EXPECT_NE(client_->log.find("CopyHasFinished\n"), std::string::npos);
  EXPECT_NE(client_->log.find("OpticalMediaCreated R:\\"), std::string::npos);
  EXPECT_EQ(archiver_->Start(), E_ACCESSDENIED) << "a finished copy does not start again";
}

TEST_F(ComCopyTest, ThreeDiscsWithTheClientSwappingMedia) {
  ThreeDiscSources();
  SetUpSession();
  ASSERT_EQ(archiver_->Check(), S_OK);
  ASSERT_EQ(archiver_->Prepare(), S_OK);
  std::vector<std::u16string> bigOnDisc;
  client_->hooks["OpticalMediaCreated"] = [&] {
    std::vector<std::u16string> files;
    ASSERT_EQ(zvsim::ListFiles(u'R', &files), zvsim::Result::Ok);
    for (int i = 0; i < 3; ++i)
      for (const auto& f : files)
        if (zvplatform::EqualsNoCase(f, zvplatform::Format(u"data\\big%d.bin", i))) {
          ExpectCopy(BigSource(i), u"R:\\" + f);
          bigOnDisc.push_back(f);
        }
  };
  SwapDiscs(0);  // a blank CD-R of its full size each time
  ASSERT_EQ(archiver_->Start(), S_OK) << client_->log;
  EXPECT_EQ(bigOnDisc.size(), 3u) << "one large file on each disc";
  // Each disc but the last: made (and verified, as the edition asks), then the client is asked to
  // go on, and the new medium is asked for and validated (a request's start is posted only when a
  // medium is refused); after the last the copy ends once.
  const std::vector<std::string> disc = {"OpticalMediaCreated", "CopyMediaSucceeded", "NotifyUser 19 4",
                                         "NotifyUser 20 1", "NotifyUser 20 4"};
  std::vector<std::string> want;
  for (int i = 0; i < 2; ++i) want.insert(want.end(), disc.begin(), disc.end());
  want.insert(want.end(), {"OpticalMediaCreated", "NotifyUser 55 4", "CopyHasFinished"});
  EXPECT_EQ(Course(), want) << client_->log;
}

TEST_F(ComCopyTest, AClientThatLeavesTheNextMediumQuestionUnansweredStopsAfterTheFirstDisc) {
  ThreeDiscSources();
  SetUpSession();
  ASSERT_EQ(archiver_->Check(), S_OK);
  ASSERT_EQ(archiver_->Prepare(), S_OK);
  ASSERT_FALSE(client_->answers);
  ASSERT_TRUE(client_->answerFor.empty()) << "CopyMediaSucceeded returns with its answer untouched";
  EXPECT_EQ(archiver_->Start(), S_OK) << client_->log;
  const std::vector<std::string> want = {"OpticalMediaCreated", "CopyMediaSucceeded", "NotifyUser 55 4", "CopyHasFinished"};
  EXPECT_EQ(Course(), want) << client_->log;
}

TEST_F(ComCopyTest, AbortFromInsideACallbackStopsTheCopy) {
  SetUpSession();
  ASSERT_EQ(archiver_->Check(), S_OK);
  ASSERT_EQ(archiver_->Prepare(), S_OK);
  SwapDiscs();
  int aborts = 0;
  client_->hooks["FileCopyProgress"] = [&] {
    if (aborts++ == 0) {
      EXPECT_EQ(archiver_->Abort(), S_OK);
    }
  };
  client_->hooks["ProgressInfo"] = client_->hooks["FileCopyProgress"];
  EXPECT_EQ(archiver_->Start(), kCancelled);
  EXPECT_GE(aborts, 1);
  EXPECT_EQ(client_->log.find("CopyHasFinished"), std::string::npos);
  EXPECT_EQ(client_->log.find("OpticalMediaCreated"), std::string::npos) << "no disc was finished";
  EXPECT_EQ(archiver_->Reset(VARIANT_FALSE), S_OK);
}

TEST_F(ComCopyTest, AClientThatLetsGoDuringTheCopyKeepsTheObjectUntilStartReturns) {
  SetUpSession();
  ASSERT_EQ(archiver_->Check(), S_OK);
  ASSERT_EQ(archiver_->Prepare(), S_OK);
  SwapDiscs();
  ICOMArchiver* held = archiver_;
  client_->hooks["OpticalMediaCreated"] = [&] {
    if (archiver_ != nullptr) {
      archiver_ = nullptr;
      held->Release();  // the client's last reference, in the middle of the copy
    }
  };
  EXPECT_EQ(held->Start(), S_OK);
  EXPECT_NE(client_->log.find("CopyHasFinished\n"), std::string::npos) << "the copy ran to its end";
  EXPECT_EQ(client_->refs, 1u) << "the object is gone and gave the observer back";
}

// Each method that calls the client back, with the client's last reference let go in its first
// callback: the object lives until the method returns, then goes with the observer's reference.
TEST_F(ComCopyTest, AClientThatLetsGoInACallbackKeepsTheObjectUntilTheMethodReturns) {
  using Step = std::function<void(ICOMArchiver*)>;
  const Step nothing = [](ICOMArchiver*) {};
  const Step checked = [](ICOMArchiver* a) { ASSERT_EQ(a->Check(), S_OK); };
  const Step prepared = [](ICOMArchiver* a) {
    ASSERT_EQ(a->Check(), S_OK);
    ASSERT_EQ(a->Prepare(), S_OK);
  };
  LONG type = 0, status = 0;
  ULONG index = 0;
  struct Case {
    const char* method;
    Step before;
    std::function<HRESULT(ICOMArchiver*)> call;
  } const cases[] = {
      {"Check", nothing, [](ICOMArchiver* a) { return a->Check(); }},
      {"Prepare", checked, [](ICOMArchiver* a) { return a->Prepare(); }},
      {"Reset", prepared, [](ICOMArchiver* a) { return a->Reset(VARIANT_FALSE); }},
      {"RefreshTargets", nothing, [](ICOMArchiver* a) { return a->RefreshTargets(); }},
      {"Initialize", nothing,
       [](ICOMArchiver* a) { return a->Initialize(ORL_FACTORY, static_cast<DevicesTypeEnum>(ARCHIVER_DEVICE_ODD)); }},
      {"WaitForMediaOnTarget",
       [&](ICOMArchiver*) {
         index = TargetIndex();
         ASSERT_EQ(zvsim::Eject(u'R'), zvsim::Result::Ok);  // the wait polls, asking the client each time
         client_->answerFor["CheckWaitMediaAbort"] = VARIANT_TRUE;
       },
       [&](ICOMArchiver* a) { return a->WaitForMediaOnTarget(index, 0, &type, &status); }},
  };
  for (const Case& c : cases) {
    if (!archiver_) NewArchiver();
    SetUpSession();
    c.before(archiver_);
    ICOMArchiver* held = archiver_;
    archiver_ = nullptr;
    bool letGo = false;
    OnEveryCallback([&] {
      if (!letGo) {
        letGo = true;
        held->Release();
      }
    });
    c.call(held);
    EXPECT_TRUE(letGo) << c.method << " called the client back";
    EXPECT_EQ(client_->refs, 1u) << c.method << ": the object is gone and gave the observer back";
    client_->hooks.clear();
    client_->answerFor.clear();
    if (!letGo) held->Release();
    ASSERT_EQ(zvsim::Eject(u'R'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  }
}

// From a callback of Check, Prepare or Reset (Reset unlocks the drive and reports it), the calls
// that would replace or free the target, its writer, the sources, the settings or the session are
// refused as during a copy; the questions about the copy are answered. The method then finishes
// and the object works on.
TEST_F(ComCopyTest, CallsFromACallbackThatWouldTearDownTheRunningMethodAreRefused) {
  LONG type = 0, status = 0;
  ULONGLONG size = 0;
  ULONG count = 0;
  BSTR version = nullptr;
  const Text letter(u"R"), list(kList);
  using Reentry = std::function<HRESULT(ICOMArchiver*)>;
  const std::vector<std::pair<const char*, Reentry>> refused = {
      {"Initialize",
       [](ICOMArchiver* a) { return a->Initialize(ORL_FACTORY, static_cast<DevicesTypeEnum>(ARCHIVER_DEVICE_ODD)); }},
      {"RefreshTargets", [](ICOMArchiver* a) { return a->RefreshTargets(); }},
      {"SelectTargetDevice", [](ICOMArchiver* a) { return a->SelectTargetDevice(0); }},
      {"SelectTargetDeviceFromLetter", [&](ICOMArchiver* a) { return a->SelectTargetDeviceFromLetter(letter); }},
      {"SetTargetBootable", [](ICOMArchiver* a) { return a->SetTargetBootable(VARIANT_TRUE, VARIANT_TRUE); }},
      {"WaitForMediaOnTarget", [&](ICOMArchiver* a) { return a->WaitForMediaOnTarget(0, 0, &type, &status); }},
      {"AddSourcesFromXml", [&](ICOMArchiver* a) { return a->AddSourcesFromXml(list); }},
      {"AddSourcesFromRP", [](ICOMArchiver* a) { return a->AddSourcesFromRP(); }},
      {"ClearSources", [](ICOMArchiver* a) { return a->ClearSources(); }},
      {"SetMode", [](ICOMArchiver* a) { return a->SetMode(ORL_OTC); }},
      {"Check", [](ICOMArchiver* a) { return a->Check(); }},
      {"Prepare", [](ICOMArchiver* a) { return a->Prepare(); }},
      {"Start", [](ICOMArchiver* a) { return a->Start(); }},
      {"Reset", [](ICOMArchiver* a) { return a->Reset(VARIANT_TRUE); }},
  };
  const std::vector<std::pair<const char*, Reentry>> answered = {
      {"GetDeviceCount", [&](ICOMArchiver* a) { return a->GetDeviceCount(&count); }},
      {"GetSourceTotalSize", [&](ICOMArchiver* a) { return a->GetSourceTotalSize(&size); }},
      {"GetFileCopierVersion",
       [&](ICOMArchiver* a) {
         const HRESULT hr = a->GetFileCopierVersion(&version);
         SysFreeString(version);
         return hr;
       }},
  };
  struct Running {
    const char* method;
    std::function<HRESULT(ICOMArchiver*)> call;
  } const methods[] = {
      {"Check", [](ICOMArchiver* a) { return a->Check(); }},
      {"Prepare", [](ICOMArchiver* a) { return a->Prepare(); }},
      {"Reset", [](ICOMArchiver* a) { return a->Reset(VARIANT_FALSE); }},
  };
  SetUpSession();
  for (const Running& m : methods) {
    std::vector<std::string> wrong;
    bool called = false;
    OnEveryCallback([&] {
      if (called) return;
      called = true;
      for (const auto& [name, call] : refused)
        if (const HRESULT hr = call(archiver_); hr != E_ACCESSDENIED) wrong.push_back(name + (" " + std::to_string(hr)));
      for (const auto& [name, call] : answered)
        if (const HRESULT hr = call(archiver_); hr != S_OK) wrong.push_back(name + (" " + std::to_string(hr)));
    });
    EXPECT_EQ(m.call(archiver_), S_OK) << m.method << "\n" << client_->log;
    EXPECT_TRUE(called) << m.method << " called the client back";
    EXPECT_EQ(wrong, std::vector<std::string>{}) << "answered otherwise during " << m.method;
    client_->hooks.clear();
  }
  // What was refused runs now.
  ASSERT_EQ(archiver_->Initialize(ORL_FACTORY, static_cast<DevicesTypeEnum>(ARCHIVER_DEVICE_ODD)), S_OK);
  ASSERT_EQ(archiver_->RefreshTargets(), S_OK);
  ASSERT_EQ(archiver_->SelectTargetDevice(0), S_OK);
  EXPECT_EQ(archiver_->AddSourcesFromXml(list), S_OK);
  EXPECT_EQ(archiver_->Check(), S_OK);
}

// Reset unlocks the drive of a prepared copy and reports it; an Initialize from that report would
// free the writer that the unlock still uses.
TEST_F(ComCopyTest, InitializeFromTheResetsReportIsRefusedAndTheDriveIsUnlocked) {
  SetUpSession();
  ASSERT_EQ(archiver_->Check(), S_OK);
  ASSERT_EQ(archiver_->Prepare(), S_OK);
  HRESULT answer = S_FALSE;
  bool asked = false;
  client_->hooks["NotifyUser"] = [&] {
    if (asked) return;  // once, whatever the call itself reports
    asked = true;
    answer = archiver_->Initialize(ORL_FACTORY, static_cast<DevicesTypeEnum>(ARCHIVER_DEVICE_ODD));
  };
  EXPECT_EQ(archiver_->Reset(VARIANT_FALSE), S_OK);
  EXPECT_EQ(answer, E_ACCESSDENIED) << "Reset reported to the client, and Initialize was refused";
  client_->hooks.clear();
  EXPECT_EQ(archiver_->Initialize(ORL_FACTORY, static_cast<DevicesTypeEnum>(ARCHIVER_DEVICE_ODD)), S_OK);
}

TEST_F(ComCopyTest, ReleasingTheObjectRunsTheEnginesCleanUpWhileTheEditionLives) {
  ASSERT_EQ(archiver_->Initialize(ORL_FACTORY, static_cast<DevicesTypeEnum>(ARCHIVER_DEVICE_ODD)), S_OK);
  ASSERT_EQ(archiver_->SetObserver(client_), S_OK);
  ASSERT_EQ(client_->refs, 2u);
  archiver_->Release();
  archiver_ = nullptr;
  EXPECT_EQ(client_->refs, 1u);
  EXPECT_TRUE(m_.Exists(Rp(u"preload\\part.swm"))) << "the recovery files stay";
}

}  // namespace
}  // namespace zvcomtest
