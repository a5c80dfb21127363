// The writer's tray and media operations on a simulated optical drive: the presence test, the
// wait for a medium with its polls and pauses in virtual time, the readiness wait and the
// volume lock.
#include <gtest/gtest.h>

#include "foundation/ZVLog.h"
#include "sim/opticaldrive.h"
#include "tests/foundation/log_lines.h"
#include "tests/optical/writer_fixture.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/storage.h"

using namespace zvlib;
using zvtesting::EventRecorder;
using zvtesting::ScriptedWriter;
using zvtesting::SeenEvent;
using W = CZVWriter;

namespace {

constexpr WCHAR kDrive = u'E';
constexpr HRESULT kNotAvailable = static_cast<HRESULT>(0x8007000Cu);

// The media type flag and status an engine would report for a simulated medium.
LONG TypeOf(zvsim::MediumKind kind) {
  switch (kind) {
    case zvsim::MediumKind::CdR:
    case zvsim::MediumKind::CdRw: return 0x2;
    case zvsim::MediumKind::DvdMinusRDl:
    case zvsim::MediumKind::DvdPlusRDl: return 0x100;
    case zvsim::MediumKind::BdR:
    case zvsim::MediumKind::BdRe: return 0x2000000;
    case zvsim::MediumKind::Custom: return 0x8000000;
    default: return 0x10;
  }
}

// An engine whose tray operations and media query act on the simulated drive of its letter
// (scripted answers still win); its lock hooks do nothing, as the volume controls do the locking.
class DriveWriter : public ScriptedWriter {
 public:
  using ScriptedWriter::ScriptedWriter;

 protected:
  static HRESULT FromSim(zvsim::Result r) { return r == zvsim::Result::Ok ? S_OK : E_FAIL; }
  HRESULT DoOpenTray() override {
    HRESULT hr;
    return Scripted("DoOpenTray", hr) ? hr : FromSim(zvsim::OpenTray(m_DriveLetter));
  }
  HRESULT DoCloseTray() override {
    HRESULT hr;
    return Scripted("DoCloseTray", hr) ? hr : FromSim(zvsim::CloseTray(m_DriveLetter));
  }
  HRESULT DoGetMediaInfo(ZVODDMediaInfo* outInfo) override {
    HRESULT hr;
    if (Scripted("DoGetMediaInfo", hr)) return hr;
    zvsim::DriveState state;
    if (zvsim::GetState(m_DriveLetter, &state) != zvsim::Result::Ok || !state.medium) return E_FAIL;
    outInfo->type = TypeOf(state.kind);
    outInfo->status = state.status == zvsim::MediumStatus::Blank ? 1 : 2;
    return S_OK;
  }
};

class WriterMediaTest : public zvtesting::WriterTestBase {
 protected:
  WriterMediaTest() {
    machine_.OpticalDrive(kDrive);
    writer_.SetCallBack(&sink_);
    sink_.entries.clear();
  }
  ~WriterMediaTest() override { zvplatform::ClearFaults(); }

  std::vector<std::string> EngineCalls() const {
    std::vector<std::string> names;
    for (const auto& c : writer_.calls) names.push_back(c.name);
    return names;
  }
  zvsim::DriveState Drive() const {
    zvsim::DriveState state;
    EXPECT_EQ(zvsim::GetState(kDrive, &state), zvsim::Result::Ok);
    return state;
  }

  DriveWriter writer_{kDrive};
  EventRecorder sink_;
};

// ---- the presence test

// The presence test asks the drive; a drive that cannot be opened, or that takes more than 20
// seconds to answer, counts as holding a medium.
TEST_F(WriterMediaTest, PresenceTestAsksTheDrive) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    HRESULT expected;
    LONG tray;
  } cases[] = {
      {"empty closed tray", [] {}, E_FAIL, W::TRAY_STATE_CLOSE_EMPTY},
      {"medium in the closed tray", [] { zvsim::LoadMedium(kDrive, zvsim::MediumKind::DvdPlusR); }, S_OK,
       W::TRAY_STATE_CLOSE_LOADED},
      {"medium in the open tray",
       [] { zvsim::LoadMedium(kDrive, zvsim::MediumKind::DvdPlusR, 0, false); }, E_FAIL, W::TRAY_STATE_CLOSE_EMPTY},
      {"drive spinning up",
       [] {
         zvsim::LoadMedium(kDrive, zvsim::MediumKind::CdR);
         zvsim::SetNotReady(kDrive, 1);
       },
       E_FAIL, W::TRAY_STATE_CLOSE_EMPTY},
      {"device that cannot be opened",
       [] { zvplatform::AddFault({.op = "CreateFileW", .pattern = u"\\\\.\\E:", .error = ERROR_ACCESS_DENIED}); },
       S_OK, W::TRAY_STATE_CLOSE_LOADED},
      {"answer after 20.5 seconds",
       [] {
         zvplatform::AddFault({.op = "DeviceIoControl",
                               .error = ERROR_NOT_READY,
                               .sideEffect = [] { zvplatform::Clock::Advance(20500); }});
       },
       S_OK, W::TRAY_STATE_CLOSE_LOADED},
      {"answer after 19.5 seconds",
       [] {
         zvplatform::AddFault({.op = "DeviceIoControl",
                               .error = ERROR_NOT_READY,
                               .sideEffect = [] { zvplatform::Clock::Advance(19500); }});
       },
       E_FAIL, W::TRAY_STATE_CLOSE_EMPTY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zvsim::Eject(kDrive);
    zvsim::CloseTray(kDrive);
    c.setup();
    EXPECT_EQ(writer_.IsMediaIn(), c.expected);
    EXPECT_EQ(writer_.TrayId(), c.tray);
    zvplatform::ClearFaults();
  }
  // A letter without any device.
  DriveWriter nowhere(u'Q');
  EXPECT_EQ(nowhere.IsMediaIn(), S_OK);
}

// ---- the wait for a medium

// A medium already in: no poll, straight to the media information.
TEST_F(WriterMediaTest, MediumAlreadyInIsIdentifiedWithoutPolling) {
  ASSERT_EQ(zvsim::LoadMedium(kDrive, zvsim::MediumKind::DvdPlusR), zvsim::Result::Ok);
  const ULONGLONG start = GetTickCount64();
  ZVODDMediaInfo info;
  EXPECT_EQ(writer_.WaitMedia(&info), S_OK);
  EXPECT_EQ(info.type, 0x10);
  EXPECT_EQ(info.status, 1);
  const std::vector<SeenEvent> expected = {{30, 1, true}, {1, 2, true}, {10, 1, true}, {10, 4, true},
                                           {1, 2, true},  {31, 0, false}, {1, 4, true}, {30, 4, true}};
  EXPECT_EQ(sink_.Events(), expected) << zvtesting::Describe(sink_.Events());
  EXPECT_EQ(GetTickCount64() - start, 0u);
  EXPECT_EQ(writer_.OperationId(), W::OPERATION_STATE_IDLE);
  EXPECT_EQ(writer_.TrayId(), W::TRAY_STATE_CLOSE_LOADED);
  // Beside the writer's own presence test, the engine was only asked for the media information.
  EXPECT_EQ(EngineCalls(), (std::vector<std::string>{"DoWaitMedia", "DoIsMediaIn", "DoGetMediaInfo"}));
}

// A medium put in while the writer polls, once as the whole event sequence.
TEST_F(WriterMediaTest, MediumLoadedDuringThePollsEndsTheWait) {
  sink_.onEvent = [&](ZVODDEventEnum code, const ZVODDEventInfo&) {
    if (code == ZVODD_WAIT_MEDIA_POLL && sink_.Count(ZVODD_WAIT_MEDIA_POLL) == 3)
      zvsim::LoadMedium(kDrive, zvsim::MediumKind::CdR);
  };
  ZVODDMediaInfo info;
  EXPECT_EQ(writer_.WaitMedia(&info), S_OK);
  EXPECT_EQ(info.type, 0x2);
  EXPECT_EQ(info.status, 1);
  const std::vector<SeenEvent> expected = {
      {30, 1, true}, {1, 2, true},                                  // the wait starts
      {10, 1, true}, {10, 4, true}, {11, 0, false}, {38, 2, true},  // no medium: the tray opens once
      {39, 2, true}, {10, 1, true}, {10, 4, true},                  // poll 1
      {39, 2, true}, {10, 1, true}, {10, 4, true},                  // poll 2
      {39, 2, true}, {10, 1, true}, {10, 4, true}, {12, 0, false},  // poll 3 finds the medium
      {1, 2, true},  {31, 0, false}, {1, 4, true}, {30, 4, true}};
  EXPECT_EQ(sink_.Events(), expected) << zvtesting::Describe(sink_.Events());
  // The tray was opened for the user, directly through the engine and outside the states.
  EXPECT_EQ(writer_.calls[2].name, "DoOpenTray");
  EXPECT_EQ(writer_.OperationId(), W::OPERATION_STATE_IDLE);
  EXPECT_EQ(writer_.TrayId(), W::TRAY_STATE_CLOSE_LOADED);
}

// Polls come a second apart in series of 15; after each unsuccessful series the tray is opened
// again (when the writer is set to) and the wait pauses five seconds.
TEST_F(WriterMediaTest, PollsComeInSeriesOfFifteenWithPauses) {
  struct Case {
    int loadAtPoll;
    bool openWhileWaiting;
  } cases[] = {{1, true}, {15, true}, {16, true}, {20, true}, {31, true}, {20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("medium at poll " + std::to_string(c.loadAtPoll) + (c.openWhileWaiting ? "" : ", tray left"));
    zvsim::Eject(kDrive);
    zvsim::CloseTray(kDrive);
    DriveWriter w(kDrive);
    EventRecorder sink;
    w.SetOpenTrayWhileWaiting(c.openWhileWaiting);
    w.SetCallBack(&sink);
    sink.onEvent = [&](ZVODDEventEnum code, const ZVODDEventInfo&) {
      if (code == ZVODD_WAIT_MEDIA_POLL && sink.Count(ZVODD_WAIT_MEDIA_POLL) == size_t(c.loadAtPoll))
        zvsim::LoadMedium(kDrive, zvsim::MediumKind::DvdPlusR);
    };
    const ULONGLONG start = GetTickCount64();
    ZVODDMediaInfo info;
    EXPECT_EQ(w.WaitMedia(&info), S_OK);
    EXPECT_EQ(info.type, 0x10);

    // Poll k (from 0) of series s comes at s * (15 * 1 s + 5 s) + k * 1 s.
    std::vector<ULONGLONG> expected;
    for (int p = 0; p < c.loadAtPoll; ++p) expected.push_back(start + (p / 15) * 20000 + (p % 15) * 1000);
    EXPECT_EQ(sink.TicksOf(ZVODD_WAIT_MEDIA_POLL), expected);
    const size_t series = (c.loadAtPoll - 1) / 15;  // unsuccessful ones
    EXPECT_EQ(sink.Count(ZVODD_TRAY_EMPTY), 1 + series);
    EXPECT_EQ(sink.Count(ZVODD_QUERY_PLEASE_INSERT_MEDIA), 1 + series);
    EXPECT_EQ(sink.Count(ZVODD_TRAY_OPEN), c.openWhileWaiting ? series : 0);
    EXPECT_EQ(sink.Count(ZVODD_TRAY_LOADED), 1u);
    size_t opens = 0;
    for (const auto& call : w.calls) opens += call.name == "DoOpenTray";
    EXPECT_EQ(opens, 1 + (c.openWhileWaiting ? series : 0));
    // The found medium ends the wait without a further pause.
    EXPECT_EQ(GetTickCount64(), expected.back());
    // Every event of the wait names the writer.
    for (const auto& e : sink.entries) {
      if (e.event.code == ZVODD_WAIT_MEDIA_POLL || e.event.code == ZVODD_QUERY_PLEASE_INSERT_MEDIA) {
        EXPECT_EQ(e.info.writer, static_cast<CZVWriter*>(&w));
      }
    }
  }
}

// The sink answers a poll or a request for a medium with a cancel, as the optical target does
// when its client aborts the wait: the wait ends at its next check with S_OK, the final event 1
// in phase 5 and the caller's record untouched.
TEST_F(WriterMediaTest, CancelFromTheSinkEndsTheWait) {
  struct Case {
    LONG code;    // the event answered with the cancel
    size_t nth;   // its occurrence
    size_t polls;  // presence tests of the loop that ran
    ULONGLONG elapsed;
  } cases[] = {
      {ZVODD_QUERY_PLEASE_INSERT_MEDIA, 1, 0, 0},  // before the first poll
      {ZVODD_WAIT_MEDIA_POLL, 1, 0, 0},            // the poll's presence test does not run
      {ZVODD_WAIT_MEDIA_POLL, 4, 3, 3000},
      {ZVODD_QUERY_PLEASE_INSERT_MEDIA, 2, 15, 20000},  // after the pause of the first series
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("cancel at event " + std::to_string(c.code) + " #" + std::to_string(c.nth));
    DriveWriter w(kDrive);
    EventRecorder sink;
    w.SetCallBack(&sink);
    sink.onEvent = [&](ZVODDEventEnum code, const ZVODDEventInfo&) {
      if (code == c.code && sink.Count(code) == c.nth) w.UserCancel();
    };
    const ULONGLONG start = GetTickCount64();
    ZVODDMediaInfo info{7, 7};
    EXPECT_EQ(w.WaitMedia(&info), S_OK);
    EXPECT_EQ(info.type, 7);
    EXPECT_EQ(info.status, 7);
    EXPECT_EQ(GetTickCount64() - start, c.elapsed);
    EXPECT_EQ(sink.Count(ZVODD_TRAY_IS_MEDIA_IN), 2 * (1 + c.polls));
    EXPECT_EQ(sink.Count(ZVODD_OPERATION_GET_MEDIA_INFO), 0u);
    auto events = sink.Events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(std::vector<SeenEvent>(events.end() - 3, events.end()),
              (std::vector<SeenEvent>{{32, 0, false}, {1, 5, true}, {30, 4, true}}))
        << zvtesting::Describe(events);
    EXPECT_EQ(w.OperationId(), W::OPERATION_STATE_IDLE);
    // The request ends with the wait: it does not carry over to the next operation.
    EXPECT_EQ(w.CheckUserCancel(), S_OK);
  }
}

// A medium whose information the engine refuses: the engine's code, the final event 1 in phase
// 6, the failed state, and the caller's record untouched.
TEST_F(WriterMediaTest, RefusedMediaInformationFailsTheWait) {
  constexpr HRESULT kEngineError = static_cast<HRESULT>(0x80041234u);
  zvsim::LoadMedium(kDrive, zvsim::MediumKind::DvdPlusR);
  writer_.answers["DoGetMediaInfo"] = kEngineError;
  ZVODDMediaInfo info{7, 7};
  EXPECT_EQ(writer_.WaitMedia(&info), kEngineError);
  EXPECT_EQ(info.type, 7);
  EXPECT_EQ(info.status, 7);
  auto events = sink_.Events();
  EXPECT_EQ(std::vector<SeenEvent>(events.end() - 4, events.end()),
            (std::vector<SeenEvent>{{1, 2, true}, {31, 0, false}, {1, 6, true}, {30, 4, true}}))
      << zvtesting::Describe(events);
  EXPECT_EQ(writer_.OperationId(), W::OPERATION_STATE_WAITING_MEDIA_FAILED);
  // Only a forced Idle lets the owner wait again.
  EXPECT_EQ(writer_.WaitMedia(&info), E_ACCESSDENIED);
  EXPECT_EQ(writer_.ForceOperationState(W::OPERATION_STATE_IDLE), S_OK);
  writer_.answers.erase("DoGetMediaInfo");
  EXPECT_EQ(writer_.WaitMedia(&info), S_OK);
  EXPECT_EQ(info.type, 0x10);
}

// A device that cannot be opened counts as a medium: the wait does not poll and the engine's
// media query decides.
// A medium taken out by another program between the presence test and the query of its
// information is waited for again, as one taken out a moment earlier is (the wait once failed,
// and the copy engine took that for a stop of the user's); the medium put in then ends the wait.
TEST_F(WriterMediaTest, AMediumTakenOutBeforeItsQueryIsWaitedForAgain) {
  ASSERT_EQ(zvsim::LoadMedium(kDrive, zvsim::MediumKind::DvdPlusR), zvsim::Result::Ok);
  sink_.onEvent = [&](ZVODDEventEnum code, const ZVODDEventInfo&) {
    // The second event 1 comes just before the query: the medium leaves.
    if (code == ZVODD_WAIT_MEDIA_PROGRESS && sink_.Count(ZVODD_WAIT_MEDIA_PROGRESS) == 2) zvsim::Eject(kDrive);
    if (code == ZVODD_WAIT_MEDIA_POLL && sink_.Count(ZVODD_WAIT_MEDIA_POLL) == 3)
      zvsim::LoadMedium(kDrive, zvsim::MediumKind::CdR);
  };
  ZVODDMediaInfo info{7, 7};
  EXPECT_EQ(writer_.WaitMedia(&info), S_OK);
  EXPECT_EQ(info.type, 0x2) << "the medium put in afterwards";
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(sink_.Count(ZVODD_OPERATION_GET_MEDIA_INFO), 2u);
  EXPECT_EQ(sink_.Count(ZVODD_TRAY_EMPTY), 1u);
  EXPECT_EQ(sink_.Count(ZVODD_QUERY_PLEASE_INSERT_MEDIA), 1u);
  EXPECT_EQ(sink_.Count(ZVODD_WAIT_MEDIA_POLL), 3u);
  auto events = sink_.Events();
  EXPECT_EQ(std::vector<SeenEvent>(events.end() - 4, events.end()),
            (std::vector<SeenEvent>{{1, 2, true}, {31, 0, false}, {1, 4, true}, {30, 4, true}}))
      << zvtesting::Describe(events);
  EXPECT_EQ(writer_.OperationId(), W::OPERATION_STATE_IDLE);
  EXPECT_EQ(writer_.TrayId(), W::TRAY_STATE_CLOSE_LOADED);

  // A stop while it waits again ends the wait as any stop does.
  ASSERT_EQ(zvsim::Eject(kDrive), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::LoadMedium(kDrive, zvsim::MediumKind::DvdPlusR), zvsim::Result::Ok);
  DriveWriter w(kDrive);
  EventRecorder sink;
  w.SetCallBack(&sink);
  sink.onEvent = [&](ZVODDEventEnum code, const ZVODDEventInfo&) {
    if (code == ZVODD_WAIT_MEDIA_PROGRESS && sink.Count(ZVODD_WAIT_MEDIA_PROGRESS) == 2) zvsim::Eject(kDrive);
    if (code == ZVODD_WAIT_MEDIA_POLL && sink.Count(ZVODD_WAIT_MEDIA_POLL) == 2) w.UserCancel();
  };
  info = ZVODDMediaInfo{7, 7};
  EXPECT_EQ(w.WaitMedia(&info), S_OK);
  EXPECT_EQ(info.type, 7);
  events = sink.Events();
  EXPECT_EQ(std::vector<SeenEvent>(events.end() - 2, events.end()), (std::vector<SeenEvent>{{1, 5, true}, {30, 4, true}}))
      << zvtesting::Describe(events);
}

TEST_F(WriterMediaTest, DeviceThatCannotBeOpenedIsNotWaitedFor) {
  DriveWriter nowhere(u'Q');
  EventRecorder sink;
  nowhere.SetCallBack(&sink);
  ZVODDMediaInfo info{7, 7};
  EXPECT_EQ(nowhere.WaitMedia(&info), E_FAIL);  // the engine finds no drive Q:
  EXPECT_EQ(sink.Count(ZVODD_WAIT_MEDIA_POLL), 0u);
  EXPECT_EQ(info.type, 7);
  EXPECT_EQ(nowhere.OperationId(), W::OPERATION_STATE_WAITING_MEDIA_FAILED);
}

// ---- the tray, and the volume lock

// One tray cycle through the writer on the drive, compared with the whole list of events.
TEST_F(WriterMediaTest, TrayCycleEvents) {
  EXPECT_EQ(writer_.OpenTray(), S_OK);
  EXPECT_EQ(Drive().tray, zvsim::Tray::Open);
  EXPECT_EQ(writer_.TrayId(), W::TRAY_STATE_OPEN);

  ASSERT_EQ(zvsim::LoadMedium(kDrive, zvsim::MediumKind::DvdPlusRw, 0, false), zvsim::Result::Ok);
  EXPECT_EQ(writer_.CloseTray(), S_OK);
  EXPECT_EQ(Drive().tray, zvsim::Tray::Closed);
  EXPECT_EQ(writer_.TrayId(), W::TRAY_STATE_CLOSE_LOADED);
  ZVODDMediaInfo info;
  EXPECT_EQ(writer_.GetMediaInfo(&info), S_OK);
  EXPECT_EQ(info.type, 0x10);

  EXPECT_EQ(writer_.LockTray(), S_OK);
  EXPECT_EQ(writer_.TrayId(), W::TRAY_STATE_LOCKED_EMPTY);
  EXPECT_EQ(Drive().locks, 1u);
  EXPECT_FALSE(Drive().volumeLocked);  // released with its handle
  EXPECT_EQ(writer_.VolumeHandle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(zvsim::OpenTray(kDrive), zvsim::Result::Locked);  // the user cannot take the disc out

  EXPECT_EQ(writer_.UnlockTray(), S_OK);
  EXPECT_EQ(writer_.TrayId(), W::TRAY_STATE_CLOSE_LOADED);
  EXPECT_EQ(Drive().locks, 0u);

  EXPECT_EQ(writer_.OpenTray(), S_OK);  // the eject
  EXPECT_EQ(Drive().tray, zvsim::Tray::Open);
  EXPECT_EQ(writer_.TrayId(), W::TRAY_STATE_OPEN);

  const std::vector<SeenEvent> expected = {{6, 0, false},                  // open
                                           {7, 0, false},                  // close on the loaded disc
                                           {31, 0, false},                 // its media information
                                           {18, 0, false}, {8, 0, false},  // lock
                                           {18, 0, false}, {9, 0, false},  // unlock
                                           {6, 0, false}};                 // eject
  EXPECT_EQ(sink_.Events(), expected) << zvtesting::Describe(sink_.Events());
}

// A lock refused by the tray state still locks the volume and prevents removal; so does the
// unlock, each time it is asked. A drive that cannot be opened is left alone without a failure.
TEST_F(WriterMediaTest, VolumeControlsRunWhateverTheTrayStateSays) {
  zvsim::LoadMedium(kDrive, zvsim::MediumKind::CdR);
  EXPECT_EQ(writer_.LockTray(), E_ACCESSDENIED);  // Unknown allows no lock
  EXPECT_EQ(writer_.TrayId(), W::TRAY_STATE_UNKNOWN);
  EXPECT_EQ(Drive().locks, 1u);
  EXPECT_EQ(sink_.Count(ZVODD_TRAY_LOCK), 1u);
  EXPECT_EQ(writer_.LockTray(), E_ACCESSDENIED);
  EXPECT_EQ(Drive().locks, 2u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(writer_.UnlockTray(), E_ACCESSDENIED);
  EXPECT_EQ(Drive().locks, 0u);
  EXPECT_EQ(writer_.VolumeHandle(), INVALID_HANDLE_VALUE);

  DriveWriter nowhere(u'Q');
  EXPECT_EQ(nowhere.LockTrayWithIOCtrl(u'Q'), S_OK);
  EXPECT_EQ(nowhere.UnlockTrayWithIOCtrl(u'Q'), S_OK);
  EXPECT_EQ(nowhere.VolumeHandle(), INVALID_HANDLE_VALUE);
}

// ---- the readiness wait before a verification

TEST_F(WriterMediaTest, DriveAvailableOnlyWhenItsMediumIsReadable) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    HRESULT expected;
  } cases[] = {
      {"no medium", [] {}, kNotAvailable},
      {"medium in", [] { zvsim::LoadMedium(kDrive, zvsim::MediumKind::CdR); }, S_OK},
      {"tray open", [] { zvsim::LoadMedium(kDrive, zvsim::MediumKind::CdR, 0, false); }, kNotAvailable},
      {"spinning up",
       [] {
         zvsim::LoadMedium(kDrive, zvsim::MediumKind::CdR);
         zvsim::SetNotReady(kDrive, 1);
       },
       kNotAvailable},
      {"device that cannot be opened",
       [] { zvplatform::AddFault({.op = "CreateFileW", .pattern = u"\\\\.\\E:", .error = ERROR_ACCESS_DENIED}); },
       kNotAvailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zvsim::Eject(kDrive);
    zvsim::CloseTray(kDrive);
    c.setup();
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(writer_.WaitForDriveIsAvailable(kDrive), c.expected);
    EXPECT_EQ(GetTickCount64() - start, 1000u);  // a second's pause before each test
    zvplatform::ClearFaults();
  }
  // A drive that spins up for two tests answers on the third.
  zvsim::LoadMedium(kDrive, zvsim::MediumKind::CdR);
  zvsim::SetNotReady(kDrive, 2);
  std::vector<HRESULT> answers;
  for (int i = 0; i < 3; ++i) answers.push_back(writer_.WaitForDriveIsAvailable(kDrive));
  EXPECT_EQ(answers, (std::vector<HRESULT>{kNotAvailable, kNotAvailable, S_OK}));
  EXPECT_EQ(writer_.WaitForDriveIsAvailable(u'Q'), kNotAvailable);
}

// ---- the log

// A wait that finds its medium at the second poll, then one that the user cancels, in the log.
TEST_F(WriterMediaTest, WaitWritesItsLines) {
  machine_.Directory(u"C:\\App").Directory(u"C:\\Logs");
  std::string ini = "\xFF\xFE";  // UTF-16LE settings: every level
  for (char c : std::string("[log]\r\nloglevel=63\r\n")) ini += {c, '\0'};
  machine_.File(u"C:\\App\\ZV_LOG.INI", ini);
  zvplatform::SetProgramPath(u"C:\\App\\client.exe");
  CZVLog& log = *CZVLog::GetInstance();
  log.SetLogFile(CZVString(u"C:\\Logs\\writer"));
  ASSERT_TRUE(log.Open(TRUE, FALSE));
  const CZVString file = log.GetCurrentFile();

  sink_.onEvent = [&](ZVODDEventEnum code, const ZVODDEventInfo&) {
    if (code == ZVODD_WAIT_MEDIA_POLL && sink_.Count(code) == 2) zvsim::LoadMedium(kDrive, zvsim::MediumKind::CdR);
    if (code == ZVODD_WAIT_MEDIA_POLL && sink_.Count(code) == 4) writer_.UserCancel();
  };
  ZVODDMediaInfo info;
  EXPECT_EQ(writer_.WaitMedia(&info), S_OK);
  zvsim::Eject(kDrive);
  zvsim::CloseTray(kDrive);
  EXPECT_EQ(writer_.WaitMedia(&info), S_OK);
  log.Close(FALSE);
  zvplatform::SetProgramPath(u"");

  const auto lines = zvtesting::LogLines(machine_.HostPath(file));
  const std::u16string expected[] = {
      u"Info:    WaitMedia()",
      u"Info:    CZVWriter::WaitMedia()",
      u"Info:    IsMediaIn()",
      u"Entering  CZVWriter::DoIsMediaIn : ",
      u"Info:    No media in",
      u"Exiting   CZVWriter::DoIsMediaIn RETURNED -2147467259",
      u"Info:    IsMediaIn()",  // poll 1
      u"Info:    No media in",
      u"Info:    IsMediaIn()",  // poll 2
      u"Info:    media is in",
      u"Exiting   CZVWriter::DoIsMediaIn RETURNED 0",
      u"Info:    GetMediaInfo()",
      u"Info:    WaitMedia() - GetMediaInfo: status=1, type=2",
      u"Info:    WaitMedia()",  // the second wait
      u"Info:    IsMediaIn()",
      u"Info:    UserCancel()",
      u"Variable m_bUserCancel=1",
      u"Info:    Aborting.",
  };
  size_t at = 0;
  for (const auto& want : expected) {
    while (at < lines.size() && lines[at] != want) ++at;
    if (at >= lines.size()) {
      std::string all;
      for (const auto& l : lines) all += zvplatform::Utf16ToUtf8(l) + "\n";
      FAIL() << "missing or out of order: " << zvplatform::Utf16ToUtf8(want) << "\n" << all;
    }
  }
}

}  // namespace
