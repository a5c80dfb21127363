// The archiver engine's forwarding of the copy engine's callbacks to its own observer: by name,
// with the arguments unchanged, the answers landing in the copy engine's variables.
#include "archiver/ArchiverObserverForwarder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filecopier/ZVFileCopier.h"
#include "filecopier/targets/ZVHDDDevice.h"
#include "platform/testing/machine_builder.h"
#include "tests/archiver/support/recording_archiver_observer.h"
#include "tests/filecopier/support/fake_targets.h"
#include "win/clock.h"

namespace ZrvGenericArchiver {
namespace {

using zvfilecopier::FCObserver;
using zvtesting::RecordingArchiverObserver;

// The values of the reference arguments after a call, as "1,0" or "99".
template <class... T>
std::string Out(T... values) {
  std::string s;
  ((s += (s.empty() ? "" : ",") + std::to_string(values)), ...);
  return s;
}

struct Case {
  const char* op;
  // Makes the call with the caller's values in the reference arguments; answers what they hold after.
  std::function<std::string(FCObserver&)> call;
  std::string line;      // what the archiver observer receives
  std::string answered;  // after the scripted answer below
  std::string kept;      // the caller's values: no observer, or an observer that leaves the question alone
  std::string base;      // through an observer that overrides only the pure operations; empty: as kept
};

// The recording observer's answers, each unlike the caller's values in the table.
void ScriptAnswers(zvtesting::RecordingObserver& rec) {
  rec.AnswerAlways("CheckWaitMediaAbort", {true});
  rec.AnswerAlways("CopyError", {false, true});
  rec.AnswerAlways("FileAlreadyExists", {false});
  rec.AnswerAlways("CopyMediaSucceeded", {false});
  rec.AnswerAlways("CopyFailed", {false});
  rec.AnswerAlways("VerifFailed", {true});
  rec.AnswerAlways("UserMustCloseTray", {true});
  rec.AnswerAlways("TargetWillBeConvertedToNTFS", {false});
  rec.AnswerAlways("TargetWillBeFormatedInNTFS", {false});
  rec.AnswerAlways("RWDiscWillBeFormatted", {false});
  rec.SetMediaId(99);
}

// Sizes above 4 GiB: a 32-bit narrowing on the way would show.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"NotifyUser", [](FCObserver& o) { o.NotifyUser(FC_EVENT_FINISHED, FC_SUBTYPE_ERROR); return Out(); },
       "NotifyUser(55,6)", "", "", ""},
      {"CheckWaitMediaAbort", [](FCObserver& o) { bool abort = false; o.CheckWaitMediaAbort(abort); return Out(abort); },
       "CheckWaitMediaAbort(0)", "1", "0", ""},
      {"CopyError",
       [](FCObserver& o) {
         bool retry = false, skip = false;
         o.CopyError(u"C:\\Données\\a.txt", 112, retry, skip);
         return Out(retry, skip);
       },
       "CopyError(C:\\Données\\a.txt,112,0,0)", "0,1", "0,0", "1,0"},
      {"FileAlreadyExists",
       [](FCObserver& o) {
         bool overwrite = true;
         o.FileAlreadyExists(u"F:\\x.doc", overwrite);
         return Out(overwrite);
       },
       "FileAlreadyExists(F:\\x.doc,1)", "0", "1", "0"},
      {"FileCopied", [](FCObserver& o) { o.FileCopied(u"C:\\a\\b.txt", u"Disc 2"); return Out(); },
       "FileCopied(C:\\a\\b.txt,Disc 2)", "", "", ""},
      {"DriveMediaCreated",
       [](FCObserver& o) {
         UINT64 id = 7;
         o.DriveMediaCreated(u"F:\\", u"USB disk", 0x1234ABCD5678EF01ull, u"\\\\?\\Volume{42}\\", id);
         return Out(id);
       },
       "DriveMediaCreated(F:\\,USB disk,1311862289879068417,\\\\?\\Volume{42}\\)", "99", "7", ""},
      {"OpticalMediaCreated",
       [](FCObserver& o) {
         UINT64 id = 7;
         o.OpticalMediaCreated(u"E:\\", u"DVD", id);
         return Out(id);
       },
       "OpticalMediaCreated(E:\\,DVD)", "99", "7", ""},
      {"NetworkMediaCreated",
       [](FCObserver& o) {
         UINT64 id = 7;
         o.NetworkMediaCreated(u"\\\\srv\\share\\", u"Network Location", u"user", u"pw", id);
         return Out(id);
       },
       "NetworkMediaCreated(\\\\srv\\share\\,Network Location,user,pw)", "99", "7", ""},
      {"ProgressInfo",
       [](FCObserver& o) {
         o.ProgressInfo(PROGRESS_FSB, 42, 5000000000ull, 9000000000ull);
         return Out();
       },
       "ProgressInfo(4,42,5000000000,9000000000)", "", "", ""},
      {"FileCopyProgress",
       [](FCObserver& o) {
         o.FileCopyProgress(u"C:\\big.bin", u"F:\\big.bin", 6000000000ull, 4294967301ull, 71);
         return Out();
       },
       "FileCopyProgress(C:\\big.bin,F:\\big.bin,6000000000,4294967301,71)", "", "", ""},
      {"CopyMediaSucceeded", [](FCObserver& o) { bool go = true; o.CopyMediaSucceeded(go); return Out(go); },
       "CopyMediaSucceeded(1)", "0", "1", ""},
      {"CopyFailed", [](FCObserver& o) { bool retry = true; o.CopyFailed(retry); return Out(retry); },
       "CopyFailed(1)", "0", "1", ""},
      {"VerifFailed", [](FCObserver& o) { bool retry = false; o.VerifFailed(retry); return Out(retry); },
       "VerifFailed(0)", "1", "0", ""},
      {"CopyHasFinished", [](FCObserver& o) { o.CopyHasFinished(); return Out(); }, "CopyHasFinished()", "", "", ""},
      {"UserMustCloseTray", [](FCObserver& o) { bool skip = false; o.UserMustCloseTray(skip); return Out(skip); },
       "UserMustCloseTray(0)", "1", "0", ""},
      {"TargetWillBeConvertedToNTFS",
       [](FCObserver& o) { bool go = true; o.TargetWillBeConvertedToNTFS(go); return Out(go); },
       "TargetWillBeConvertedToNTFS(1)", "0", "1", ""},
      {"TargetWillBeFormatedInNTFS",
       [](FCObserver& o) { bool go = true; o.TargetWillBeFormatedInNTFS(go); return Out(go); },
       "TargetWillBeFormatedInNTFS(1)", "0", "1", ""},
      {"RWDiscWillBeFormatted", [](FCObserver& o) { bool go = true; o.RWDiscWillBeFormatted(go); return Out(go); },
       "RWDiscWillBeFormatted(1)", "0", "1", ""},
      {"TargetDeviceNotAvailable", [](FCObserver& o) { o.TargetDeviceNotAvailable(); return Out(); },
       "TargetDeviceNotAvailable()", "", "", ""},
      {"DeviceListHasChanged", [](FCObserver& o) { o.DeviceListHasChanged(); return Out(); },
       "DeviceListHasChanged()", "", "", ""},
  };
  return cases;
}

TEST(ArchiverObserverForwarderTest, EveryCallbackReachesTheSameNamedOperationAndItsAnswerFlowsBack) {
  EXPECT_EQ(Cases().size(), 20u);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.op);
    RecordingArchiverObserver obs;
    ScriptAnswers(obs.rec);
    ArchiverObserverForwarder fwd;
    fwd.ForwardTo(&obs);
    EXPECT_EQ(c.call(fwd), c.answered);
    EXPECT_EQ(obs.rec.Calls(), std::vector<std::string>{c.line});
  }
}

TEST(ArchiverObserverForwarderTest, WithoutObserverEveryAnswerKeepsTheCallersValue) {
  ArchiverObserverForwarder fwd;
  for (const Case& c : Cases()) EXPECT_EQ(c.call(fwd), c.kept) << c.op;
}

// An owner that overrides only what it must: CopyError answers retry and no skip, FileAlreadyExists
// no overwrite, every other question keeps the caller's value.
class PureOnlyObserver : public ZVArchiverObserver {
 public:
  std::vector<std::string> calls;
  void TargetWillBeFormatedInNTFS(bool&) override { calls.push_back("TargetWillBeFormatedInNTFS"); }
  void TargetDeviceNotAvailable() override { calls.push_back("TargetDeviceNotAvailable"); }
  void DeviceListHasChanged() override { calls.push_back("DeviceListHasChanged"); }
  void CopyHasFinished() override { calls.push_back("CopyHasFinished"); }
  void CheckWaitMediaAbort(bool&) override { calls.push_back("CheckWaitMediaAbort"); }
};

TEST(ArchiverObserverForwarderTest, BaseAnswersOfAnObserverThatOverridesOnlyThePureOperations) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.op);
    PureOnlyObserver obs;
    ArchiverObserverForwarder fwd;
    fwd.ForwardTo(&obs);
    EXPECT_EQ(c.call(fwd), c.base.empty() ? c.kept : c.base);
  }
  // Called as the base class, whatever the caller put there.
  PureOnlyObserver obs;
  ZVArchiverObserver& base = obs;
  bool retry = false, skip = true, overwrite = true;
  base.CopyError(u"C:\\a", 5, retry, skip);
  base.FileAlreadyExists(u"C:\\a", overwrite);
  EXPECT_TRUE(retry);
  EXPECT_FALSE(skip);
  EXPECT_FALSE(overwrite);
}

// CheckWaitMediaAbort is second in the copy engine's interface and last in the archiver's;
// CopyHasFinished sits after VerifFailed in one and after DeviceListHasChanged in the other.
TEST(ArchiverObserverForwarderTest, InterfacesOrderedDifferentlyMeetByName) {
  PureOnlyObserver obs;
  ArchiverObserverForwarder fwd;
  fwd.ForwardTo(&obs);
  FCObserver& o = fwd;
  bool abort = false;
  o.CheckWaitMediaAbort(abort);
  o.CopyHasFinished();
  o.TargetDeviceNotAvailable();
  EXPECT_EQ(obs.calls, (std::vector<std::string>{"CheckWaitMediaAbort", "CopyHasFinished", "TargetDeviceNotAvailable"}));
}

TEST(ArchiverObserverForwarderTest, PhaseCallbacksReachNobody) {
  RecordingArchiverObserver obs;
  ArchiverObserverForwarder fwd;
  fwd.ForwardTo(&obs);
  FCObserver& o = fwd;
  o.SpanStarted();
  o.SpanProgress(50);
  o.SpanFinished();
  o.IsoBuildStarted();
  o.IsoBuildProgress(50);
  o.IsoBuildFinished();
  o.CopyStarted();
  o.CopyProgress(50);
  o.CopyFinalizing();
  o.CopyFinished();
  o.VerifStarted();
  o.VerifProgress(50);
  o.VerifFinished();
  EXPECT_TRUE(obs.rec.Calls().empty()) << obs.rec.Calls().front();
}

TEST(ArchiverObserverForwarderTest, ObserverReplacedOrClearedBetweenCalls) {
  RecordingArchiverObserver first, second;
  first.rec.AnswerAlways("CopyFailed", {false});
  second.rec.AnswerAlways("CopyFailed", {false});
  ArchiverObserverForwarder fwd;
  FCObserver& o = fwd;
  bool retry[3] = {true, true, true};
  fwd.ForwardTo(&first);
  o.CopyFailed(retry[0]);
  fwd.ForwardTo(&second);
  o.CopyFailed(retry[1]);
  fwd.ForwardTo(nullptr);
  o.CopyFailed(retry[2]);
  EXPECT_EQ(first.rec.Calls(), std::vector<std::string>{"CopyFailed(1)"});
  EXPECT_EQ(second.rec.Calls(), std::vector<std::string>{"CopyFailed(1)"});
  EXPECT_FALSE(retry[0]);
  EXPECT_FALSE(retry[1]);
  EXPECT_TRUE(retry[2]);
}

// ---- behind the real copy engine

// What a verified copy of a small tree onto a folder-backed disk E: sent to `observer`, whose
// answers `rec` scripts; E:\backup\a.txt is there already.
std::vector<std::string> CopyOntoDisk(FCObserver& observer, zvtesting::RecordingObserver& rec, std::string& onTarget) {
  zvplatform::ScopedVirtualTime time{SYSTEMTIME{2026, 12, 6, 12, 9, 0, 0, 0}};
  zvtesting::MachineBuilder m;
  m.Windows(6, 1, 7601).Drive(u'C').Directory(u"C:\\db").Drive(u'E');
  m.File(u"C:\\WINDOWS\\explorer.exe", "MZ");
  m.File(u"C:\\src\\a.txt", "new text");
  m.File(u"C:\\src\\sub\\b.txt", "bee");
  m.File(u"E:\\backup\\a.txt", "old");
  m.Build();
  auto manager = std::make_unique<zvtesting::FakeDeviceManager>();
  auto disk = std::make_unique<zvfilecopier::ZVHDDDevice>(DEVICE_TYPE_LOCAL_HARD_DRIVE);
  disk->m_Info.m_DeviceLetter = u'E';
  disk->m_Info.m_Name = u"Backup Disk";
  disk->m_Info.m_Capacity = 100;
  disk->m_Info.m_AvailableSpace = 100;
  manager->Add(std::move(disk));
  zvfilecopier::FCConfig config;
  config.DatabaseLocation = u"C:\\db\\session.db";
  config.VerifMode = 1;
  {
    zvfilecopier::ZVFileCopier engine(std::move(manager));
    EXPECT_EQ(engine.Initialize(config), S_OK);
    EXPECT_EQ(engine.SetObserver(&observer), S_OK);
    EXPECT_EQ(engine.SelectTargetDevice(0), S_OK);
    EXPECT_EQ(engine.AddElement(u"C:\\src", u"\\backup", 4), S_OK);
    EXPECT_EQ(engine.CheckCopyIntegrity(), S_OK);
    EXPECT_EQ(engine.Prepare(), S_OK);
    EXPECT_EQ(engine.StartCopy(), S_OK);
  }
  onTarget = m.ReadFile(u"E:\\backup\\a.txt");
  return rec.Calls();
}

// The same copy seen by an observer of the copy engine's own interface and, through the archiver's
// forwarding, by the archiver's observer: the same calls in the same order with the same arguments,
// less the phase callbacks; the archiver observer's answer reaches the target that asked.
TEST(ArchiverObserverForwarderTest, ACopyReachesTheArchiverObserverAsTheCopyEngineSentIt) {
  zvtesting::RecordingObserver direct;
  direct.AnswerAlways("FileAlreadyExists", {false});
  std::string directFile;
  const std::vector<std::string> sent = CopyOntoDisk(direct, direct, directFile);

  RecordingArchiverObserver archiverObserver;
  archiverObserver.rec.AnswerAlways("FileAlreadyExists", {false});
  ArchiverObserverForwarder fwd;
  fwd.ForwardTo(&archiverObserver);
  std::string forwardedFile;
  const std::vector<std::string> received = CopyOntoDisk(fwd, archiverObserver.rec, forwardedFile);

  const std::vector<std::string> phases = {"SpanStarted",  "SpanProgress",  "SpanFinished",   "IsoBuildStarted",
                                           "IsoBuildProgress", "IsoBuildFinished", "CopyStarted", "CopyProgress",
                                           "CopyFinalizing", "CopyFinished",  "VerifStarted",   "VerifProgress",
                                           "VerifFinished"};
  std::vector<std::string> expected;
  std::size_t phaseCalls = 0;
  for (const std::string& line : sent) {
    const std::string name = line.substr(0, line.find('('));
    if (std::find(phases.begin(), phases.end(), name) != phases.end()) {
      ++phaseCalls;
    } else {
      expected.push_back(line);
    }
  }
  EXPECT_GT(phaseCalls, 0u) << "the copy engine sent no phase callback";
  EXPECT_EQ(received, expected);
  EXPECT_EQ(direct.Count("CopyHasFinished"), 1u);
  // The target's default is to overwrite; the answer keeps the old file, and the copy still succeeds.
  EXPECT_EQ(direct.CallsOf("FileAlreadyExists"), std::vector<std::string>{"FileAlreadyExists(E:\\backup\\a.txt,1)"});
  EXPECT_EQ(directFile, "old");
  EXPECT_EQ(forwardedFile, "old");
}

}  // namespace
}  // namespace ZrvGenericArchiver
