// The RecDev engine's writer against our simulator: the disc-type and status tables, tray and lock,
// the image burn with its protection, calibration, notices and finalisation, cancels, blanking,
// and whole burns through the writer's flows.
#include <gtest/gtest.h>

#include "optical/engines/ZVRecDevWriter.h"
#include "tests/optical/recdev_fixture.h"

namespace zvtesting {
namespace {

using namespace zvlib;
using zvsim::MediumKind;

// Builds on the shared engine-writer tests; the NewWriter override supplies the engine's own
// writer for E:.
class RecDevWriterTest : public EngineWriterTest<RecDevTestBase, TestRecDevManager, TestRecDevWriter> {
 protected:
  std::unique_ptr<TestRecDevWriter> NewWriter(TestRecDevManager& manager) override {
    // The writer is bound both to the simulator's address of E: and to the letter E.
    return std::make_unique<TestRecDevWriter>(manager, AddressOf(u'E'), u'E');
  }
};

// ---- media identification

TEST_F(RecDevWriterTest, DiscTypeTable) {
  // Pairs of a disc type from the library and the media flags the writer reports; 7 and 8 read
  // alike, 17 differs from 18 and 19 by its lowest bit, and 10, 11, 12, 15, 22 and 0xFFFF all read
  // as 0.
  const std::pair<DWORD, LONG> cases[] = {
      {1, 0x2},   {2, 0x6},          {3, 0x3},          {4, 0x10},         {5, 0x30},      {6, 0x1000},
      {7, 0x31},  {8, 0x31},         {9, 0x51},         {13, 0x50},        {14, 0x500},    {16, 0x2000000},
      {17, 0x6000001}, {18, 0x6000000}, {19, 0x6000000}, {20, 0x300},     {21, 0x300},    {10, 0},
      {11, 0},    {12, 0},           {15, 0},           {22, 0},           {0xFFFF, 0},
  };
  // The CD-R is loaded only so that the query has a disc; SetDiscType overrides its type on each
  // pass.
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), zvsim::Result::Ok);
  for (const auto& [type, flags] : cases) {
    sim_->SetDiscType(u'E', type);
    // Both fields start at -1, so a type the writer left unset would fail the check.
    ZVODDMediaInfo info{-1, -1};
    ASSERT_EQ(writer_->DoGetMediaInfo(&info), S_OK) << type;
    EXPECT_EQ(info.type, flags) << type;
  }
}

TEST_F(RecDevWriterTest, DiscStatusTableAndAFailedQuery) {
  // Status bytes 0 and 3 both report 1, 1 reports 2 and 2 reports 3; 4 and any byte beyond it
  // report 0.
  const std::pair<BYTE, LONG> cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 1}, {4, 0}, {0xFF, 0}};
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdPlusR), zvsim::Result::Ok);
  for (const auto& [status, reported] : cases) {
    sim_->SetDiscStatus(u'E', status);
    ZVODDMediaInfo info;
    ASSERT_EQ(writer_->DoGetMediaInfo(&info), S_OK);
    EXPECT_EQ(info.status, reported) << int(status);
    // The type stays that of the loaded DVD+R whatever the status says.
    EXPECT_EQ(info.type, 0x50);
  }
  sim_->SetAnswer("RecDev_CdvdBurnerGrabber_GetDiscInformation", EN_SCSI_CDB_FAILED);
  ZVODDMediaInfo info{7, 7};
  EXPECT_EQ(writer_->DoGetMediaInfo(&info), E_FAIL) << "a failed query is a failure";
  // The failed query leaves the caller's status at its earlier value of 7.
  EXPECT_EQ(info.status, 7);
  zvsim::Eject(u'E');
  // Reset drops the scripted failure, so the last E_FAIL comes from the ejected disc alone.
  sim_->Reset();
  EXPECT_EQ(writer_->DoGetMediaInfo(&info), E_FAIL) << "no disc";
}

// ---- tray and lock

TEST_F(RecDevWriterTest, TrayAndLock) {
  // The normal cycle is checked first; then all four tray entries are scripted busy and each call
  // must fail.
  ExpectTrayCycle(*writer_);
  for (const char* entry : {"RecDev_CdvdBurnerGrabber_Load", "RecDev_CdvdBurnerGrabber_Lock",
                            "RecDev_CdvdBurnerGrabber_Release", "RecDev_CdvdBurnerGrabber_Eject"})
    sim_->SetAnswer(entry, EN_SCSI_DEVICE_BUSY);
  EXPECT_EQ(writer_->DoCloseTray(), E_FAIL);
  EXPECT_EQ(writer_->DoLockTray(), E_FAIL);
  EXPECT_EQ(writer_->DoUnlockTray(), E_FAIL);
  EXPECT_EQ(writer_->DoOpenTray(), E_FAIL);
  // This engine has no cancel of its own to offer.
  EXPECT_EQ(writer_->DoUserCancel(), E_NOTIMPL);
}

// ---- the image burn

TEST_F(RecDevWriterTest, BurnHappyPathEventsAndTheDiscEqualsTheImage) {
  // The file of 1,500,000 bytes makes the image large enough for the three or more progress
  // notices asserted below.
  const std::string image = MakeImage({{"a.txt", std::string(1500000, 'a')}, {"sub/b.txt", "bee"}},
                                      u"C:\\Work\\image.iso");
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdPlusR), zvsim::Result::Ok);
  // Found gives the manager's writer for E:, so this burn goes through the public BurnISOImage and
  // its flow rather than the engine's DoBurnISOImage.
  CZVWriter* writer = Found();
  LogCapture log(machine_);
  ASSERT_EQ(writer->BurnISOImage(u"C:\\Work\\image.iso", 1), S_OK);

  std::vector<SeenEvent> burn;
  // Progress (phase 2) is left out; what remains must be, in order, two events of phase 1, one of
  // phase 3 and two of phase 4.
  for (const SeenEvent& e : sink_.Events())
    if (e.code == 24 && e.phase != 2) burn.push_back(e);
  EXPECT_EQ(burn, (std::vector<SeenEvent>{{24, 1, true}, {24, 1, false}, {24, 3, false}, {24, 4, false},
                                          {24, 4, true}}));
  // Progress in bytes, rising to the image's size; the notices of start and end as engine notices.
  const auto progress = EventsOf(24);
  std::vector<Seen> amounts;
  for (const Seen& s : progress)
    if (s.phase == 2) amounts.push_back(s);
  ASSERT_GE(amounts.size(), 3u);
  // Fields read as phase, current, total and code: the last progress has both amounts at the
  // image's size.
  EXPECT_EQ(amounts.back(), (Seen{2, image.size(), image.size(), 0}));
  EXPECT_GT(sink_.Count(ZVODD_ENGINE_NOTICE), 2u);

  // The first session written to the simulated disc holds exactly the image's bytes.
  EXPECT_EQ(ReadHostFile(zvsim::SessionImagePath(u'E', 1)), image);
  EXPECT_EQ(DiscFiles(u'E'), (std::vector<std::u16string>{u"a.txt", u"sub\\", u"sub\\b.txt"}));
  EXPECT_EQ(State().status, zvsim::MediumStatus::Closed);
  // DVD+R closed with the whole disc.
  const auto calls = sim_->Calls();
  // Each recorded call reads as the entry, the drive, its arguments and, after "->", the code it
  // returned.
  EXPECT_TRUE(HasCall(calls, "RecDev_CdvdBurnerGrabber_TrackAtOnceFromFile E C:\\Work\\image.iso -> 0"));
  EXPECT_TRUE(HasCall(calls, "RecDev_CdvdBurnerGrabber_CloseDVDplusR E -> 0"));
  for (const char16_t* line : {u"Info:    Entering BurnISOImage : C:\\Work\\image.iso,1.", u"Info:    Burn Start.",
                               u"Info:    Finalisation Start.", u"Info:    Finalisation Complete.",
                               u"Info:    End of BurnISOImage."})
    EXPECT_TRUE(log.Has(line)) << std::string(line, line + std::char_traits<char16_t>::length(line));
}

// How each disc is finished: the close call, the state it leaves, and what the log says.
TEST_F(RecDevWriterTest, FinalisationByMediaAndCloseFlag) {
  struct Case {
    MediumKind kind;
    // Passed to the burn as its close flag.
    LONG closeDisc;
    const char* close;  // the close call, or "" for none
    zvsim::MediumStatus status;
  };
  const Case cases[] = {
      {MediumKind::CdR, 0, "RecDev_CdvdBurnerGrabber_CloseSession E -> 0", zvsim::MediumStatus::Appendable},
      {MediumKind::CdR, 1, "RecDev_CdvdBurnerGrabber_CloseSession E -> 0", zvsim::MediumStatus::Closed},
      {MediumKind::DvdPlusR, 0, "RecDev_CdvdBurnerGrabber_CloseSession E -> 0", zvsim::MediumStatus::Appendable},
      {MediumKind::DvdPlusRDl, 1, "RecDev_CdvdBurnerGrabber_CloseDVDplusR E -> 0", zvsim::MediumStatus::Closed},
      // DVD-R DL is written at once: closed although the caller asked to leave it open.
      {MediumKind::DvdMinusRDl, 0, "", zvsim::MediumStatus::Closed},
  };
  MakeImage({{"a.txt", "a"}}, u"C:\\Work\\image.iso");
  // Each case starts from a freshly loaded medium, with the simulator's calls and answers reset.
  for (const Case& c : cases) {
    zvsim::Eject(u'E');
    ASSERT_EQ(zvsim::LoadMedium(u'E', c.kind), zvsim::Result::Ok);
    sim_->Reset();
    LogCapture log(machine_);
    ASSERT_EQ(writer_->DoBurnISOImage(u"C:\\Work\\image.iso", c.closeDisc), S_OK) << zvsim::KindName(c.kind);
    const auto calls = sim_->Calls();
    const bool closed = HasCall(calls, "RecDev_CdvdBurnerGrabber_CloseSession E -> 0") ||
                        HasCall(calls, "RecDev_CdvdBurnerGrabber_CloseDVDplusR E -> 0");
    // Either close call counts as a close; an empty expected call means neither may appear.
    EXPECT_EQ(closed, *c.close != 0) << zvsim::KindName(c.kind);
    if (*c.close) {
      EXPECT_TRUE(HasCall(calls, c.close)) << zvsim::KindName(c.kind);
    }
    EXPECT_EQ(State().status, c.status) << zvsim::KindName(c.kind);
    // The log names no finalisation exactly when no close call is expected.
    EXPECT_EQ(log.Has(u"Info:    No Finalisation Needed."), *c.close == 0) << zvsim::KindName(c.kind);
    EXPECT_EQ(DiscFiles(u'E'), std::vector<std::u16string>{u"a.txt"});
  }
}

// The burn reads the disc through the engine itself: a writer whose tray state refuses the public
// query (no medium identified yet) still finds the double-layer disc and needs no finalisation.
TEST_F(RecDevWriterTest, BurnAsksTheEnginesOwnMediaInformation) {
  MakeImage({{"a.txt", "a"}}, u"C:\\Work\\image.iso");
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdMinusRDl), zvsim::Result::Ok);
  CZVWriter* writer = Found();
  ZVODDMediaInfo refused;
  ASSERT_EQ(writer->GetMediaInfo(&refused), E_ACCESSDENIED);
  EXPECT_EQ(writer->BurnISOImage(u"C:\\Work\\image.iso", 0), S_OK);
  EXPECT_EQ(State().status, zvsim::MediumStatus::Closed);

  // Without a disc the library cannot tell: no burn starts.
  zvsim::Eject(u'E');
  sim_->Reset();
  EXPECT_EQ(writer_->DoBurnISOImage(u"C:\\Work\\image.iso", 1), E_FAIL);
  // The failed media query stops the burn before any TrackAtOnce call of any kind.
  for (const auto& call : sim_->Calls()) EXPECT_EQ(call.find("TrackAtOnce"), std::string::npos) << call;
}

TEST_F(RecDevWriterTest, UnderrunProtectionAndCalibration) {
  struct Case {
    bool supported, enabled;
    // Whether the simulated drive supports and has already enabled the protection, and whether
    // SetBUP must be called.
    DWORD setAnswer;  // scripted answer of SetBUP, 0: the library's own
    std::vector<const char16_t*> lines;
    bool set;
  };
  // SetBUP is called only when the protection is supported but off; a successful call logs it as
  // enabled, and a failed one logs a warning with the code and its name while the burn still
  // succeeds.
  const Case cases[] = {
      {false, false, 0, {u"Info:    BUP not supported."}, false},
      {true, true, 0, {u"Info:    BUP enabled."}, false},
      {true, false, 0, {u"Info:    BUP enabled."}, true},
      {true, false, EN_SCSI_CDB_FAILED, {u"Warning: Can not set BUP (error 8).- \"EN_SCSI_CDB_FAILED\""}, true},
  };
  MakeImage({{"a.txt", "a"}}, u"C:\\Work\\image.iso");
  for (const Case& c : cases) {
    zvsim::Eject(u'E');
    ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), zvsim::Result::Ok);
    sim_->Reset();
    sim_->SetBUP(u'E', c.supported, c.enabled);
    if (c.setAnswer) sim_->SetAnswer("RecDev_CdvdBurnerGrabber_SetBUP", c.setAnswer);
    LogCapture log(machine_);
    EXPECT_EQ(writer_->DoBurnISOImage(u"C:\\Work\\image.iso", 1), S_OK) << "a protection failure does not stop the burn";
    for (const char16_t* line : c.lines) EXPECT_TRUE(log.Has(line));
    bool set = false;
    // rfind at position 0 tests whether a recorded call starts with the SetBUP entry.
    for (const auto& call : sim_->Calls()) set |= call.rfind("RecDev_CdvdBurnerGrabber_SetBUP", 0) == 0;
    EXPECT_EQ(set, c.set);
  }
  // A failed power calibration ends the burn before anything is written or announced.
  zvsim::Eject(u'E');
  zvsim::LoadMedium(u'E', MediumKind::CdR);
  sim_->SetAnswer("RecDev_CdvdBurnerGrabber_SendOPC", EN_SCSI_CDB_FAILED);
  // The sink's entries are cleared so that Count(24) sees only this burn.
  sink_.entries.clear();
  LogCapture log(machine_);
  EXPECT_EQ(writer_->DoBurnISOImage(u"C:\\Work\\image.iso", 1), E_FAIL);
  EXPECT_TRUE(log.Has(u"Warning: RecDev_CdvdBurnerGrabber_SendOPC Failed (error 8).- \"EN_SCSI_CDB_FAILED\""));
  // No event 24 at all: the failed calibration comes before the burn's start event.
  EXPECT_EQ(sink_.Count(24), 0u);
  EXPECT_EQ(State().sessions, 0u);
}

TEST_F(RecDevWriterTest, BurnAndFinalisationErrors) {
  MakeImage({{"a.txt", "a"}}, u"C:\\Work\\image.iso");
  struct Case {
    const char* entry;
    DWORD code;
    LONG phase;
    const char16_t* line;
  };
  // Each case scripts one entry's answer and the last burn event expected; errors end in phase 6
  // and the user exception in phase 5, each carrying the library's code.
  const Case cases[] = {
      {"RecDev_CdvdBurnerGrabber_TrackAtOnceFromFile", EN_BUFFER_UNDERRUN, 6,
       u"Warning: Burning error 11.- \"EN_BUFFER_UNDERRUN\""},
      {"RecDev_CdvdBurnerGrabber_CloseSession", EN_SCSI_CDB_FAILED, 6,
       u"Warning: Finalisation Error : 8.- \"EN_SCSI_CDB_FAILED\""},
      {"RecDev_CdvdBurnerGrabber_CloseSession", EN_USER_EXCEPTION, 5, u"Info:    User Abort."},
  };
  for (const Case& c : cases) {
    zvsim::Eject(u'E');
    ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), zvsim::Result::Ok);
    sim_->Reset();
    sim_->SetAnswer(c.entry, c.code);
    sink_.entries.clear();
    LogCapture log(machine_);
    EXPECT_EQ(writer_->DoBurnISOImage(u"C:\\Work\\image.iso", 1), E_FAIL) << c.entry;
    EXPECT_EQ(EventsOf(24).back(), (Seen{c.phase, 0, 0, static_cast<LONG>(c.code)})) << c.entry;
    EXPECT_TRUE(log.Has(c.line)) << c.entry;
  }
}

TEST_F(RecDevWriterTest, CancelMidBurnStopsTheLibraryAndLeavesTheMediumUsable) {
  // The 3 MiB image yields more than two progress chunks, so the cancel at the second falls
  // mid-burn.
  MakeImage({{"a.txt", std::string(3 << 20, 'a')}}, u"C:\\Work\\image.iso");
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdMinusR), zvsim::Result::Ok);
  CZVWriter* writer = Found();
  int progress = 0;
  // From the second progress event on, the sink answers E_ABORT; the writer then calls Cancel, and
  // TrackAtOnceFromFile returns 14.
  sink_.onEvent = [&](ZVODDEventEnum code, const ZVODDEventInfo& info) {
    if (code == 24 && info.phase == ZVODD_PHASE_PROGRESS && ++progress == 2) sink_.answer = E_ABORT;
  };
  LogCapture log(machine_);
  EXPECT_EQ(writer->BurnISOImage(u"C:\\Work\\image.iso", 1), E_FAIL);
  // No progress event reaches the sink after the one that answered abort.
  EXPECT_EQ(progress, 2) << "the library stopped at the next chunk";
  EXPECT_TRUE(HasCall(sim_->Calls(), "RecDev_CdvdBurnerGrabber_Cancel E -> 0"));
  EXPECT_TRUE(HasCall(sim_->Calls(), "RecDev_CdvdBurnerGrabber_TrackAtOnceFromFile E C:\\Work\\image.iso -> 14"));
  EXPECT_TRUE(log.Has(u"Info:    User ABort."));
  const auto burn = EventsOf(24);
  // The phase-5 event with code 14 is third from last; two more burn events follow it.
  EXPECT_EQ(burn[burn.size() - 3], (Seen{5, 0, 0, 14}));
  EXPECT_EQ(writer->CheckUserCancel(), S_OK) << "the request ends with the burn";

  // Nothing was written; the sink is restored and the writer forced back to idle, and the second
  // burn must succeed on the same medium.
  EXPECT_EQ(State().sessions, 0u);
  sink_.onEvent = nullptr;
  sink_.answer = S_OK;
  ASSERT_EQ(writer->ForceOperationState(CZVWriter::OPERATION_STATE_IDLE), S_OK);
  EXPECT_EQ(writer->BurnISOImage(u"C:\\Work\\image.iso", 1), S_OK);
  EXPECT_EQ(DiscFiles(u'E'), std::vector<std::u16string>{u"a.txt"});
}

// Progress amounts beyond 4 GiB reach the sink whole; other notices are engine notices.
TEST_F(RecDevWriterTest, NoticesBecomeEvents) {
  // Each case sends a raw library notice to E: with a total and a current amount; notice 12
  // becomes progress event 24, for example 250 of 1000 as Seen{2, 250, 1000, 0}, and the second
  // case's 5 GiB of 6 GiB must not be cut to 32 bits; notice 7 becomes event 0 with no amounts.
  const struct {
    DWORD notice;
    ULONGLONG total, current;
    SeenEvent event;
    Seen seen;
  } cases[] = {
      {12, 1000, 250, {24, 2, false}, {2, 250, 1000, 0}},
      {12, 6ull << 30, 5ull << 30, {24, 2, false}, {2, 5ull << 30, 6ull << 30, 0}},
      {7, 99, 98, {0, 0, false}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    sink_.entries.clear();
    sim_->Notify(u'E', c.notice, c.total, c.current);
    // The manager's writer on E: has the default sink; ours is the one we made.
    ASSERT_EQ(sink_.Events(), std::vector<SeenEvent>{c.event}) << c.notice;
    EXPECT_EQ(EventsOf(c.event.code), std::vector<Seen>{c.seen}) << c.notice;
  }
  // A pending cancel goes to the library from the next notice.
  writer_->SetUserCancel(true);
  // The pending cancel set just before must turn this progress notice into a Cancel call to the
  // library.
  sim_->Notify(u'E', 12, 10, 1);
  EXPECT_TRUE(HasCall(sim_->Calls(), "RecDev_CdvdBurnerGrabber_Cancel E -> 0"));
}

// ---- blanking

TEST_F(RecDevWriterTest, FormatOfARewritableDisc) {
  MakeImage({{"a.txt", "a"}}, u"C:\\Work\\image.iso");
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdPlusRw), zvsim::Result::Ok);
  // A first burn leaves a session on the rewritable disc for the format to blank.
  ASSERT_EQ(writer_->DoBurnISOImage(u"C:\\Work\\image.iso", 1), S_OK);
  sink_.entries.clear();
  LogCapture log(machine_);
  // A close flag of 1 makes a quick blank and 0 a full one, as the recorded Blank calls show.
  EXPECT_EQ(writer_->DoFormatRW(1), S_OK);
  EXPECT_TRUE(HasCall(sim_->Calls(), "RecDev_CdvdBurnerGrabber_Blank E quick -> 0"));
  // The quick blank reports only its start (phase 1) and end (phase 4) as event 3.
  EXPECT_EQ(EventsOf(3), (std::vector<Seen>{{1, 0, 0, 0}, {4, 0, 0, 0}}));
  EXPECT_TRUE(log.Has(u"Info:    Formatting Complete."));
  EXPECT_EQ(State().status, zvsim::MediumStatus::Blank);
  EXPECT_EQ(State().sessions, 0u);

  // A full blank, cancelled from its progress.
  sink_.entries.clear();
  // The sink's E_ABORT ends the full blank with code 14 and an aborted event (phase 5).
  sink_.answer = E_ABORT;
  EXPECT_EQ(writer_->DoFormatRW(0), E_FAIL);
  EXPECT_TRUE(HasCall(sim_->Calls(), "RecDev_CdvdBurnerGrabber_Blank E full -> 14"));
  EXPECT_EQ(EventsOf(3).back(), (Seen{5, 0, 0, 14}));

  // A write-once disc cannot be blanked.
  zvsim::Eject(u'E');
  zvsim::LoadMedium(u'E', MediumKind::CdR);
  sink_.entries.clear();
  sink_.answer = S_OK;
  // The cancel flag is cleared so that the CD-R's refusal, not a cancel, is what ends the next
  // format.
  writer_->SetUserCancel(false);
  EXPECT_EQ(writer_->DoFormatRW(1), E_FAIL);
  // The write-once disc ends in phase 6 with the library's EN_SCSI_CDB_FAILED.
  EXPECT_EQ(EventsOf(3).back(), (Seen{6, 0, 0, EN_SCSI_CDB_FAILED}));
}

// ---- whole burns through the writer's flows

TEST_F(RecDevWriterTest, BuildBurnCloseAndVerifyATree) {
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), zvsim::Result::Ok);
  CZVWriter* writer = Found();
  const Backup backup = BackupTree();
  // The engine burns through an image only.
  EXPECT_EQ(writer->IsBurnOnTheFlyAvailable(), E_NOTIMPL);
  // The on-the-fly mode is accepted, but BurnFiles then refuses it; the writer is forced back to
  // idle before the image flow runs.
  ASSERT_EQ(writer->SetBurnMode(BURN_MODE_ON_THE_FLY), S_OK);
  EXPECT_EQ(writer->BurnFiles(backup.sources, backup.destinations, u"", u"BACKUP2"), E_NOTIMPL);
  ASSERT_EQ(writer->ForceOperationState(CZVWriter::OPERATION_STATE_IDLE), S_OK);
  BurnAndVerify(writer, backup, BURN_MODE_BUILD_AND_BURN_ISO, u"BACKUP2");
}

TEST_F(RecDevWriterTest, CancelDuringTheBurnLeavesAUsableMedium) {
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdPlusR), zvsim::Result::Ok);
  // The callback checks that the cancel of the burn reached the library as a Cancel call.
  CancelThenBurnAgain(Found(), BURN_MODE_BUILD_AND_BURN_ISO,
                      [&] { EXPECT_TRUE(HasCall(sim_->Calls(), "RecDev_CdvdBurnerGrabber_Cancel E -> 0")); });
}

}  // namespace
}  // namespace zvtesting
