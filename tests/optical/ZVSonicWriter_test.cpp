// The PrimoSDK engine's writer against our simulator: the media and status tables, tray and lock,
// image burns with their events and the disc they leave, cancels, verification, erasing, the burn
// on the fly, and whole burns through the writer's flows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <type_traits>

#include "optical/engines/ZVSonicWriter.h"
#include "platform/testing/tools.h"
#include "tests/optical/sonic_fixture.h"

namespace zvtesting {
namespace {

using namespace zvlib;
using zvsim::MediumKind;

class SonicWriterTest : public EngineWriterTest<SonicTestBase, TestSonicManager, TestSonicWriter> {
 protected:
  std::unique_ptr<TestSonicWriter> NewWriter(TestSonicManager& manager) override {
    return std::make_unique<TestSonicWriter>(manager, UnitOf(u'E'));
  }
};

// ---- media identification

TEST_F(SonicWriterTest, MediaCodeTable) {
  const std::pair<DWORD, LONG> cases[] = {
      {513, 0x2},    {514, 0x6},   {515, 0x3},   {517, 0x10},   {516, 0x30},        {519, 0x31},
      {533, 0x300},  {528, 0x50},  {521, 0x51},  {532, 0x500},  {518, 0x1000},      {535, 0x6000000},
      {0x6000001, 0x6000000},      {0x2FF, 0},   {520, 0},
  };
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdPlusR), zvsim::Result::Ok);
  for (const auto& [code, flags] : cases) {
    sim_->SetMediaCode(u'E', code);
    ZVODDMediaInfo info{-1, -1};
    ASSERT_EQ(writer_->DoGetMediaInfo(&info), S_OK) << code;
    EXPECT_EQ(info.type, flags) << code;
    EXPECT_EQ(info.status, 1) << code;  // blank
  }
}

TEST_F(SonicWriterTest, DiscStatusTable) {
  const std::pair<DWORD, LONG> cases[] = {{769, 3}, {770, 2}, {771, 3}, {772, 1}, {773, 0}, {0x300, 0}};
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), zvsim::Result::Ok);
  for (const auto& [status, reported] : cases) {
    sim_->SetDiscStatus(u'E', status);
    LogCapture log(machine_);
    ZVODDMediaInfo info;
    ASSERT_EQ(writer_->DoGetMediaInfo(&info), S_OK);
    EXPECT_EQ(info.status, reported) << status;
    EXPECT_EQ(info.type, 0x6);
    EXPECT_EQ(log.Has(u"Warning: unrecognized media status"), reported == 0) << status;
  }
}

// PrimoSDK_DiscInfoEx answers the disc status and five further values, the last the sectors written;
// called with the shape the engine relies on, not the shared declaration, so that the declaration
// cannot hide a value the library does not write.
TEST_F(SonicWriterTest, DiscInfoExAnswersTheStatusAndFiveValuesTheLastTheSectorsWritten) {
  using FiveValues = DWORD (*)(DWORD, DWORD*, DWORD, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*);
  EXPECT_TRUE((std::is_same_v<PFN_PrimoSDK_DiscInfoEx, FiveValues>));
  const auto discInfoEx =
      reinterpret_cast<FiveValues>(GetProcAddress(manager_.Wrapper()->m_hModule, "PrimoSDK_DiscInfoEx"));
  ASSERT_NE(discInfoEx, nullptr);
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR, 1000), zvsim::Result::Ok);
  const std::u16string image = u"C:\\Work\\small.iso";
  MakeImage({{"a.txt", std::string(10000, 'a')}}, image);
  ASSERT_EQ(zvsim::WriteImageFile(u'E', image), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::CloseSession(u'E', true), zvsim::Result::Ok);
  const DWORD used = static_cast<DWORD>(State().used);
  ASSERT_GT(used, 0u);
  constexpr DWORD kUntouched = 0xA5A5A5A5;
  DWORD unit = UnitOf(u'E');
  DWORD status = kUntouched, media = kUntouched, sessions = kUntouched, tracks = kUntouched, room = kUntouched,
        sectors = kUntouched;
  ASSERT_EQ(discInfoEx(manager_.Handle(), &unit, PRIMOSDK_DISCINFO_ON_THE_FLY, &status, &media, &sessions, &tracks,
                       &room, &sectors),
            PRIMOSDK_OK);
  EXPECT_EQ(status, PRIMOSDK_DISC_APPENDABLE);
  EXPECT_EQ(sessions, 1u);
  EXPECT_EQ(room, 1000u - used);
  EXPECT_EQ(sectors, used);
  EXPECT_NE(media, kUntouched);
  EXPECT_NE(tracks, kUntouched);
  // Media identification passes none of the five.
  status = kUntouched;
  EXPECT_EQ(discInfoEx(manager_.Handle(), &unit, PRIMOSDK_DISCINFO_MEDIA, &status, nullptr, nullptr, nullptr, nullptr,
                       nullptr),
            PRIMOSDK_OK);
  EXPECT_EQ(status, PRIMOSDK_DISC_APPENDABLE);
}

// A disc whose session a killed burn left open reads as written and unusable (status 3), and a burn
// onto it is refused as an invalid medium before any job starts, not as a busy unit at its end.
TEST_F(SonicWriterTest, ADiscWithASessionLeftOpenIsNoBlankDisc) {
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), zvsim::Result::Ok);
  const std::u16string image = u"C:\\Work\\open.iso";
  MakeImage({{"a.txt", "a"}}, image);
  ASSERT_EQ(zvsim::WriteImageFile(u'E', image), zvsim::Result::Ok);
  ZVODDMediaInfo info;
  ASSERT_EQ(writer_->DoGetMediaInfo(&info), S_OK);
  EXPECT_EQ(info.status, 3);
  LogCapture log(machine_);
  EXPECT_EQ(writer_->DoBurnISOImage(image.c_str(), 1), E_FAIL);
  EXPECT_TRUE(LogStarts(log, u"Error: Burn Error : 9 - \"PRIMOSDK_INVALIDMEDIUM\""));
  EXPECT_EQ(State().status, zvsim::MediumStatus::Incomplete);
}

// The disc the simulator loads is reported as the real kinds are.
TEST_F(SonicWriterTest, LoadedMediaAndTheirStatus) {
  ZVODDMediaInfo info{7, 7};
  EXPECT_EQ(writer_->DoGetMediaInfo(&info), E_FAIL) << "no medium: the library answers not ready";
  EXPECT_EQ(info.type, 7);
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdPlusRw), zvsim::Result::Ok);
  ASSERT_EQ(writer_->DoGetMediaInfo(&info), S_OK);
  EXPECT_EQ(info.type, 0x51);
  EXPECT_EQ(info.status, 1);
  for (const char* entry : {"PrimoSDK_DiscInfoEx", "PrimoSDK_DiscInfo2"}) {
    sim_->SetAnswer(entry, PRIMOSDK_SCSIERROR);
    EXPECT_EQ(writer_->DoGetMediaInfo(&info), E_FAIL) << entry << ": a refused query is a failure";
  }
}

// ---- tray and lock

TEST_F(SonicWriterTest, TrayAndLock) {
  ExpectTrayCycle(*writer_);
  ASSERT_EQ(writer_->DoCloseTray(), S_OK);
  ASSERT_EQ(writer_->DoLockTray(), S_OK);
  {
    LogCapture log(machine_);
    EXPECT_EQ(writer_->DoOpenTray(), E_FAIL);
    EXPECT_TRUE(LogStarts(log, u"Error: PrimoSDK_MoveMedium failed : 13"));
  }
  ASSERT_EQ(writer_->DoUnlockTray(), S_OK);

  // A drive that answers "not ready" after closing its tray has closed it.
  sim_->SetAnswer("PrimoSDK_MoveMedium", PRIMOSDK_NOTREADY, 2);
  EXPECT_EQ(writer_->DoCloseTray(), S_OK);
  EXPECT_EQ(writer_->DoOpenTray(), E_FAIL);
  sim_->SetAnswer("PrimoSDK_UnitLock", PRIMOSDK_UNITERROR, 2);
  EXPECT_EQ(writer_->DoLockTray(), E_FAIL);
  EXPECT_EQ(writer_->DoUnlockTray(), E_FAIL);
}

// The writer's own tray flow over the engine: a closed tray with a medium is identified.
TEST_F(SonicWriterTest, WaitMediaIdentifiesTheLoadedDisc) {
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdMinusRw, 0, false), zvsim::Result::Ok);
  CZVWriter* writer = Found();
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->CloseTray(), S_OK);
  ZVODDMediaInfo info;
  EXPECT_EQ(writer->WaitMedia(&info), S_OK);
  EXPECT_EQ(info.type, 0x31);
  EXPECT_EQ(info.status, 1);
}

// ---- image burns

TEST_F(SonicWriterTest, BurnHappyPathEventsAndTheDiscEqualsTheImage) {
  const std::string image = MakeImage({{"a.txt", std::string(300000, 'a')}, {"sub/b.txt", "bee"}},
                                      u"C:\\Work\\image.iso");
  const ULONGLONG sectors = image.size() / 2048;
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdPlusR), zvsim::Result::Ok);
  sim_->SetRate(static_cast<DWORD>(sectors / 3 + 1));  // about four passes
  CZVWriter* writer = Found();
  LogCapture log(machine_);
  const ULONGLONG start = GetTickCount64();
  ASSERT_EQ(writer->BurnISOImage(u"C:\\Work\\image.iso", 1), S_OK);

  const std::vector<SeenEvent> frame = {sink_.Events().front(), sink_.Events().back()};
  EXPECT_EQ(frame, (std::vector<SeenEvent>{{24, 1, true}, {24, 4, true}}));
  const auto burn = EventsOf(24);
  ASSERT_GE(burn.size(), 5u);
  EXPECT_EQ(burn[1], (Seen{1, 0, 0, 0}));  // the engine's start, without the writer
  ULONGLONG last = 0;
  for (std::size_t i = 2; i + 2 < burn.size(); ++i) {
    EXPECT_EQ(burn[i].phase, 2);
    EXPECT_GT(burn[i].current, last);
    EXPECT_EQ(burn[i].total, sectors);
    last = burn[i].current;
  }
  EXPECT_EQ(burn[burn.size() - 2], (Seen{3, sectors, sectors, 0}));
  // One pass a second of the platform clock.
  // The first pass has no amount to report yet.
  EXPECT_EQ(GetTickCount64() - start, 1000 * (burn.size() - 2));

  const zvsim::DriveState s = State();
  EXPECT_EQ(s.status, zvsim::MediumStatus::Closed);
  EXPECT_EQ(s.sessions, 1u);
  const std::string disc = ReadHostFile(zvsim::SessionImagePath(u'E', 1));
  ASSERT_EQ(disc.size(), image.size());
  EXPECT_TRUE(disc == image) << "the disc holds other bytes than the image";
  EXPECT_EQ(DiscFiles(u'E'), (std::vector<std::u16string>{u"a.txt", u"sub\\", u"sub\\b.txt"}));
  EXPECT_TRUE(log.Has(u"Info:    Burning... : FileName:C:\\Work\\image.iso , CloseDisc:1"));
  EXPECT_TRUE(log.Has(u"Info:    Burning complete"));
  EXPECT_TRUE(HasCall(sim_->Calls(), "PrimoSDK_WriteOtherCDImage C:\\Work\\image.iso 0x11100A0 -> 0"));
}

TEST_F(SonicWriterTest, AnAppendableBurnLeavesTheDiscOpen) {
  MakeImage({{"a.txt", "a"}}, u"C:\\Work\\image.iso");
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), zvsim::Result::Ok);
  ASSERT_EQ(writer_->DoBurnISOImage(u"C:\\Work\\image.iso", 0), S_OK);
  EXPECT_EQ(State().status, zvsim::MediumStatus::Appendable);
  ZVODDMediaInfo info;
  ASSERT_EQ(writer_->DoGetMediaInfo(&info), S_OK);
  EXPECT_EQ(info.status, 2);
}

TEST_F(SonicWriterTest, CancelMidBurnAbortsTheJobAndLeavesTheMediumUsable) {
  MakeImage({{"a.txt", std::string(400000, 'a')}}, u"C:\\Work\\image.iso");
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdMinusR), zvsim::Result::Ok);
  sim_->SetRate(20);
  CZVWriter* writer = Found();
  sink_.onEvent = [&](ZVODDEventEnum code, const ZVODDEventInfo& info) {
    if (code == 24 && info.phase == ZVODD_PHASE_PROGRESS && info.current >= 40) sink_.answer = E_ABORT;
  };
  LogCapture log(machine_);
  EXPECT_EQ(writer->BurnISOImage(u"C:\\Work\\image.iso", 1), E_FAIL);
  EXPECT_EQ(writer->CheckUserCancel(), S_OK) << "the request ends with the burn";
  // The status call after the cancel asks the library to abort; the job ends as aborted.
  const auto calls = sim_->Calls();
  std::size_t aborts = 0;
  for (const auto& c : calls) aborts += c == "PrimoSDK_RunningStatus 0x2000000 -> 24";
  EXPECT_EQ(aborts, 1u);
  EXPECT_TRUE(log.Has(u"Info:    User Abort"));
  EXPECT_TRUE(LogStarts(log, u"Error: DoBurnISOImage failed : 24"));
  const auto events = sink_.Events();
  EXPECT_EQ(std::vector<SeenEvent>(events.end() - 2, events.end()),
            (std::vector<SeenEvent>{{24, 6, true}, {24, 4, true}}));

  // Nothing was written: the disc takes the next burn.
  EXPECT_EQ(State().sessions, 0u);
  EXPECT_EQ(State().status, zvsim::MediumStatus::Blank);
  sink_.onEvent = nullptr;
  sink_.answer = S_OK;
  sim_->SetRate(1000000);
  ASSERT_EQ(writer->ForceOperationState(CZVWriter::OPERATION_STATE_IDLE), S_OK);
  EXPECT_EQ(writer->BurnISOImage(u"C:\\Work\\image.iso", 1), S_OK);
  EXPECT_EQ(DiscFiles(u'E'), std::vector<std::u16string>{u"a.txt"});
}

// Failures at the start and at the end, each reported as E_FAIL with the library's code named.
TEST_F(SonicWriterTest, BurnFailuresAreFailures) {
  MakeImage({{"a.txt", "a"}}, u"C:\\Work\\image.iso");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char16_t* line;
  };
  const Case cases[] = {
      {"no medium", [] {}, u"Error: Burn Error : 14 - \"PRIMOSDK_NOTREADY\""},
      {"write-once disc closed",
       [&] {
         zvsim::LoadMedium(u'E', MediumKind::CdR);
         writer_->DoBurnISOImage(u"C:\\Work\\image.iso", 1);
       },
       u"Error: Burn Error : 9 - \"PRIMOSDK_INVALIDMEDIUM\""},
      {"write fault at the end",
       [&] {
         zvsim::LoadMedium(u'E', MediumKind::CdR);
         zvsim::InjectFault(u'E', "write", zvsim::Result::IoError);
       },
       u"Warning: Burn Error : 31 - \"PRIMOSDK_WRITEERROR\""},
      // The job answers success but the unit tells otherwise.
      {"unit status", [&] {
         zvsim::LoadMedium(u'E', MediumKind::CdR);
         sim_->SetAnswer("PrimoSDK_UnitStatus", PRIMOSDK_SCSIERROR);
       },
       u"Warning: Burn Error : 12 - \"PRIMOSDK_SCSIERROR\""},
  };
  for (const Case& c : cases) {
    zvsim::Eject(u'E');
    c.arrange();
    LogCapture log(machine_);
    sink_.entries.clear();
    EXPECT_EQ(writer_->DoBurnISOImage(u"C:\\Work\\image.iso", 1), E_FAIL) << c.what;
    EXPECT_TRUE(LogStarts(log, c.line)) << c.what;
  }
}

// ---- verification and erasing

TEST_F(SonicWriterTest, VerifyFileComparesTheDiscWithTheImage) {
  MakeImage({{"a.txt", std::string(100000, 'a')}}, u"C:\\Work\\image.iso");
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdPlusR), zvsim::Result::Ok);
  ASSERT_EQ(writer_->DoBurnISOImage(u"C:\\Work\\image.iso", 1), S_OK);
  sim_->SetRate(10);
  sink_.entries.clear();
  ASSERT_EQ(writer_->DoVerifyFile(u"C:\\Work\\image.iso"), S_OK);
  auto verify = EventsOf(2);
  ASSERT_GE(verify.size(), 3u);
  EXPECT_EQ(verify.front(), (Seen{1, 0, 0, 0}));
  EXPECT_EQ(verify.back(), (Seen{4, 0, 0, 0}));
  EXPECT_EQ(verify[1].phase, 2);
  EXPECT_TRUE(HasCall(sim_->Calls(), "PrimoSDK_VerifyOtherCDImage C:\\Work\\image.iso 0x100000 -> 0"));

  // Another image: the comparison fails with the library's code.
  sim_->SetRate(1000000);
  MakeImage({{"a.txt", std::string(100000, 'b')}}, u"C:\\Work\\other.iso");
  sink_.entries.clear();
  EXPECT_EQ(writer_->DoVerifyFile(u"C:\\Work\\other.iso"), E_FAIL);
  EXPECT_EQ(EventsOf(2).back(), (Seen{6, 0, 0, PRIMOSDK_INCOMPATIBLE}));

  // A missing image is refused at the start.
  sink_.entries.clear();
  EXPECT_EQ(writer_->DoVerifyFile(u"C:\\Work\\none.iso"), E_FAIL);
  EXPECT_EQ(EventsOf(2), (std::vector<Seen>{{6, 0, 0, PRIMOSDK_FILEERROR}}));

  // The sink's E_ABORT aborts the comparison.
  sim_->SetRate(10);
  sink_.entries.clear();
  sink_.answer = E_ABORT;
  EXPECT_EQ(writer_->DoVerifyFile(u"C:\\Work\\image.iso"), E_FAIL);
  EXPECT_EQ(EventsOf(2).back().phase, ZVODD_PHASE_ABORTED);
}

TEST_F(SonicWriterTest, FormatOfARewritableDisc) {
  MakeImage({{"a.txt", "a"}}, u"C:\\Work\\image.iso");
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdRw), zvsim::Result::Ok);
  ASSERT_EQ(writer_->DoBurnISOImage(u"C:\\Work\\image.iso", 1), S_OK);
  ASSERT_EQ(State().status, zvsim::MediumStatus::Closed);
  sink_.entries.clear();
  LogCapture log(machine_);
  EXPECT_EQ(writer_->DoFormatRW(1), S_OK);  // quick
  EXPECT_TRUE(HasCall(sim_->Calls(), "PrimoSDK_EraseMedium 0x1040045 2 -> 0"));
  const auto format = EventsOf(3);
  ASSERT_GE(format.size(), 3u);
  EXPECT_EQ(format.front().phase, 1);
  EXPECT_EQ(format[1].phase, 2);  // every pass, also before any amount
  EXPECT_EQ(format.back(), (Seen{4, 0, 0, 0}));
  EXPECT_TRUE(log.Has(u"Info:    Formatting complete"));
  EXPECT_EQ(State().status, zvsim::MediumStatus::Blank);
  EXPECT_EQ(State().sessions, 0u);

  // A full erase, cancelled by any answer of the sink but S_OK.
  sim_->SetRate(1000);
  sink_.entries.clear();
  sink_.answer = E_FAIL;
  EXPECT_EQ(writer_->DoFormatRW(0), E_FAIL);
  EXPECT_TRUE(HasCall(sim_->Calls(), "PrimoSDK_EraseMedium 0x1040045 1 -> 0"));
  EXPECT_EQ(EventsOf(3).back().phase, ZVODD_PHASE_ABORTED);

  // A write-once disc cannot be erased.
  zvsim::Eject(u'E');
  zvsim::LoadMedium(u'E', MediumKind::DvdPlusR);
  sink_.entries.clear();
  sink_.answer = S_OK;
  EXPECT_EQ(writer_->DoFormatRW(1), E_FAIL);
  EXPECT_EQ(EventsOf(3), (std::vector<Seen>{{6, 0, 0, PRIMOSDK_INVALIDMEDIUM}}));
}

// ---- the burn on the fly

class SonicOnTheFlyTest : public SonicWriterTest {
 protected:
  void SetUp() override {
    SonicWriterTest::SetUp();
    machine_.File(u"C:\\Src\\readme.txt", "read me")
        .File(u"C:\\Src\\Drivers\\sub\\a.sys", std::string(5000, 's'))
        .File(u"C:\\Src\\Drivers\\top.inf", "inf")
        .Directory(u"C:\\Src\\Drivers\\empty");
    ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdPlusR), zvsim::Result::Ok);
  }
  const ZVPathList sources_ = {u"C:\\Src\\readme.txt", u"C:\\Src\\Drivers"};
  const ZVPathList destinations_ = {u"\\Docs\\", u"\\Setup\\Drivers\\"};
  const std::vector<std::u16string> disc_ = {u"Docs\\",          u"Docs\\readme.txt",       u"Setup\\",
                                             u"Setup\\Drivers\\", u"Setup\\Drivers\\empty\\", u"Setup\\Drivers\\sub\\",
                                             u"Setup\\Drivers\\sub\\a.sys", u"Setup\\Drivers\\top.inf"};
};

// Each entry lands at its destination as the image build puts it, and verification finds it there.
TEST_F(SonicOnTheFlyTest, EntriesLandAtTheirDestinationsAndVerify) {
  CZVWriter* writer = Found();
  EXPECT_EQ(writer->IsBurnOnTheFlyAvailable(), S_OK);
  ASSERT_EQ(writer->BurnOnTheFly(sources_, destinations_, u"", u"FLYDISC"), S_OK);
  EXPECT_EQ(DiscFiles(u'E'), disc_);
  EXPECT_EQ(State().label, u"FLYDISC");
  EXPECT_EQ(sim_->Held(u'E'), 0u) << "the drive is given back";
  const auto calls = sim_->Calls();
  EXPECT_TRUE(HasCall(calls, "PrimoSDK_UnitVxBlock 0x45 4 Burn on the fly -> 0"));
  EXPECT_TRUE(HasCall(calls, "PrimoSDK_UnitVxBlock 0x45 8 ZVODDIM -> 0"));
  EXPECT_TRUE(HasCall(calls, "PrimoSDK_MoveMedium 0x45 0x41 -> 0"));
  const auto burn = EventsOf(24);
  ASSERT_GE(burn.size(), 2u);
  EXPECT_EQ(burn.front().phase, 1);
  // The end reports the bytes on the disc.
  EXPECT_EQ(burn.back(), (Seen{4, State().used * 2048, 0, 0}));
  EXPECT_EQ(sink_.Events().back(), (SeenEvent{25, 4, true}));

  EXPECT_EQ(writer->VerifyMedia(sources_, destinations_), S_OK);
}

// The calls of a burn on the fly carry the values the engine is bound to: the on-the-fly query
// flags, the drive taken and given back by name, the image's file-system area of 512 sectors with
// its reserved values, the boot flag, the write flags and speed, the end-of-burn tray action.
TEST_F(SonicOnTheFlyTest, CallsCarryTheFixedValuesInOrder) {
  machine_.File(u"C:\\Src\\boot.img", std::string(2048, 'b'));
  ASSERT_EQ(writer_->DoBurnOnTheFly({u"C:\\Src\\readme.txt"}, {u"\\"}, u"C:\\Src\\boot.img", u"FLY"), S_OK);
  // From the burn's first call on; the job's passes (RunningStatus) leave out.
  std::vector<std::string> calls;
  for (const auto& call : sim_->Calls())
    if ((!calls.empty() || call.rfind("PrimoSDK_UnitReady", 0) == 0) && call.rfind("PrimoSDK_RunningStatus", 0) != 0)
      calls.push_back(call);
  const std::vector<std::string> expected = {
      "PrimoSDK_UnitReady 0x45 -> 0",
      "PrimoSDK_DiscInfoEx 0x45 0x11000A0 -> 0",
      "PrimoSDK_UnitVxBlock 0x45 16 -> 0",
      "PrimoSDK_UnitVxBlock 0x45 4 Burn on the fly -> 0",
      "PrimoSDK_UnitAIN 0x45 4 -> 0",
      "PrimoSDK_NewImage 0x45 FLY 0 512 0 \"\" -> 0",
      "PrimoSDK_AddBootable C:\\Src\\boot.img 0x1000000 -> 0",
      "PrimoSDK_DiscInfoEx 0x45 0x11000A0 -> 0",
      "PrimoSDK_AddFile \\readme.txt C:\\Src\\readme.txt -> 0",
      "PrimoSDK_WriteImage 0x20 0xFFFFFFF0 -> 0",
      "PrimoSDK_UnitStatus 0x45 -> 0",  // the job ended: how did the unit end it
      "PrimoSDK_UnitReady 0x45 -> 0",
      "PrimoSDK_DiscInfoEx 0x45 0x11000A0 -> 0",
      "PrimoSDK_UnitStatus 0x45 -> 0",
      "PrimoSDK_MoveMedium 0x45 0x41 -> 0",
      "PrimoSDK_CloseImage -> 0",
      "PrimoSDK_UnitAIN 0x45 8 -> 0",
      "PrimoSDK_UnitVxBlock 0x45 8 ZVODDIM -> 0",
  };
  EXPECT_EQ(calls, expected);
}

// Joliet names of more than 64 characters, and names beyond the plane, reach the disc whole as in an
// image burn; a name longer than Joliet holds is refused by the library, never shortened.
TEST_F(SonicOnTheFlyTest, JolietNamesAreKeptWholeAndOneTooLongIsRefused) {
  const std::u16string longName = std::u16string(99, u'n') + u".txt";  // 103 characters
  const std::u16string smile = u"\U0001F600 smile.txt";
  machine_.File(u"C:\\Names\\" + longName, "long").File(u"C:\\Names\\" + smile, "smile");
  const ZVPathList sources{u"C:\\Names"}, destinations{u"\\Names\\"};
  CZVWriter* writer = Found();
  ASSERT_EQ(writer->BurnOnTheFly(sources, destinations, u"", u"NAMES"), S_OK);
  std::vector<std::u16string> disc = DiscFiles(u'E');
  std::sort(disc.begin(), disc.end());
  EXPECT_EQ(disc, (std::vector<std::u16string>{u"Names\\", u"Names\\" + longName, u"Names\\" + smile}));
  EXPECT_EQ(writer->VerifyMedia(sources, destinations), S_OK);

  zvsim::Eject(u'E');
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdPlusR), zvsim::Result::Ok);
  const std::u16string tooLong = std::u16string(100, u'n') + u".txt";  // 104 characters
  machine_.File(u"C:\\Long\\" + tooLong, "long");
  EXPECT_EQ(writer_->DoBurnOnTheFly({u"C:\\Long"}, {u"\\Long"}, u"", u"LONG"), E_FAIL);
  const std::string name = zvplatform::Utf16ToUtf8(tooLong);
  EXPECT_TRUE(HasCall(sim_->Calls(), "PrimoSDK_AddFile \\Long\\" + name + " C:\\Long\\" + name + " -> 4"));
  EXPECT_EQ(State().sessions, 0u);
  EXPECT_EQ(sim_->Held(u'E'), 0u);
}

// A folder of a burn on the fly carries the date of the folder its files came from, tied to it by
// walking up from each file while the names on the disc and on the computer agree; an empty folder
// that of its parent's source folder of the same name. A folder the names tie to no one folder (a
// destination named otherwise, two sources of one name) is dated at the burn, as the root is.
TEST_F(SonicOnTheFlyTest, FoldersCarryTheDatesOfTheFoldersTheirFilesCameFrom) {
  machine_.File(u"C:\\A\\Same\\a.txt", "a").File(u"C:\\B\\Same\\b.txt", "b");
  const struct {
    const char16_t* folder;
    const char* seconds;  // noon UTC of a day, touched the deepest first
  } old[] = {
      {u"C:\\Src\\Drivers\\sub", "@1012651200"},    {u"C:\\Src\\Drivers\\empty", "@1115294400"},
      {u"C:\\Src\\Drivers", "@1046692800"},          {u"C:\\Src", "@1002974400"},
      {u"C:\\A\\Same", "@1081080000"},               {u"C:\\B\\Same", "@1081080000"},
  };
  for (const auto& f : old) ASSERT_EQ(RunTool({"touch", "-d", f.seconds, machine_.HostPath(f.folder)}).status, 0);
  const std::string burnt = "Dec 12 2026";
  const struct {
    ZVPathList sources, destinations;  // a file's: the folder it goes into; a folder's: the one it becomes
    std::map<std::string, std::string> dates;
  } cases[] = {
      {sources_,
       {u"\\Docs", u"\\Setup\\Drivers"},
       {{"/", burnt},
        {"/DOCS/", burnt},
        {"/SETUP/", burnt},
        {"/SETUP/DRIVERS/", "Mar 3 2003"},
        {"/SETUP/DRIVERS/EMPTY/", "May 5 2005"},
        {"/SETUP/DRIVERS/SUB/", "Feb 2 2002"}}},
      {{u"C:\\A\\Same", u"C:\\B\\Same"}, {u"\\Same", u"\\Same"}, {{"/", burnt}, {"/SAME/", burnt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.sources.back()));
    zvsim::Eject(u'E');
    ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdPlusR), zvsim::Result::Ok);
    ASSERT_EQ(writer_->DoBurnOnTheFly(c.sources, c.destinations, u"", u"DATES"), S_OK);
    for (const bool joliet : {false, true})
      EXPECT_EQ(IsoinfoFolderDates(zvsim::SessionImagePath(u'E', 1), joliet), c.dates) << (joliet ? "Joliet" : "ISO 9660");
  }
}

TEST_F(SonicOnTheFlyTest, AnEmptyVolumeNameLabelsTheDiscWithTheDate) {
  ASSERT_EQ(writer_->DoBurnOnTheFly({u"C:\\Src\\readme.txt"}, {u""}, u"", u""), S_OK);
  EXPECT_EQ(DiscFiles(u'E'), std::vector<std::u16string>{u"readme.txt"});
  EXPECT_EQ(State().label, u"2026/12/12");
}

// What was taken for the burn is given back after any failure, and the failure is reported.
TEST_F(SonicOnTheFlyTest, FailuresGiveTheDriveBack) {
  struct Case {
    const char* entry;
    DWORD code;
    ZVPathList sources;
  };
  const Case cases[] = {
      {"PrimoSDK_AddFile", PRIMOSDK_BADPARAM, sources_},
      {"PrimoSDK_AddFolder", PRIMOSDK_BADPARAM, sources_},
      {"PrimoSDK_WriteImage", PRIMOSDK_NOSPACE, sources_},
      {"PrimoSDK_AddBootable", PRIMOSDK_FILEERROR, sources_},
      {"PrimoSDK_NewImage", PRIMOSDK_CMDSEQUENCE, sources_},
      {"PrimoSDK_UnitStatus", PRIMOSDK_WRITEERROR, sources_},
      {"", 0, {u"C:\\Src\\missing.txt"}},
      {"", 0, {}},
  };
  machine_.File(u"C:\\Src\\boot.img", std::string(2048, 'b'));
  for (const Case& c : cases) {
    if (*c.entry) sim_->SetAnswer(c.entry, c.code);
    ZVPathList destinations(c.sources.size(), u"\\");
    EXPECT_EQ(writer_->DoBurnOnTheFly(c.sources, destinations, u"C:\\Src\\boot.img", u"X"), E_FAIL) << c.entry;
    EXPECT_EQ(sim_->Held(u'E'), 0u) << c.entry;
    sim_->Reset();
  }
  EXPECT_EQ(State().sessions, 1u) << "only the burn whose unit status was refused wrote";
}

// A drive that stays not ready is given up after a bounded wait on the platform clock, or at once
// on a cancel.
TEST_F(SonicOnTheFlyTest, NotReadyDriveIsAwaitedWithinABound) {
  sim_->SetAnswer("PrimoSDK_UnitReady", PRIMOSDK_NOTREADY, zvsim::kPrimoEveryCall);
  LogCapture log(machine_);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(writer_->DoBurnOnTheFly(sources_, destinations_, u"", u"X"), E_FAIL);
  EXPECT_EQ(GetTickCount64() - start, 59000u);
  EXPECT_TRUE(log.Has(u"Info:     End PrepareOnTheFly: PrimoSDK_UnitReady Failed "));
  EXPECT_TRUE(log.Has(u"Warning: Prepare On The Fly Failed "));

  writer_->SetUserCancel(true);
  const ULONGLONG again = GetTickCount64();
  EXPECT_EQ(writer_->DoBurnOnTheFly(sources_, destinations_, u"", u"X"), E_FAIL);
  EXPECT_EQ(GetTickCount64(), again);

  // A drive spinning up is waited for.
  sim_->Reset();
  writer_->SetUserCancel(false);
  zvsim::SetNotReady(u'E', 3);
  EXPECT_EQ(writer_->DoBurnOnTheFly(sources_, destinations_, u"", u"X"), S_OK);
}

// ---- whole burns through the writer's flows

class SonicFlowTest : public SonicWriterTest, public ::testing::WithParamInterface<ZVODDBurnMode> {};

TEST_P(SonicFlowTest, BuildBurnCloseAndVerifyATree) {
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdPlusR), zvsim::Result::Ok);
  BurnAndVerify(Found(), BackupTree(), GetParam(), u"BACKUP1");
}

TEST_P(SonicFlowTest, CancelDuringTheBurnLeavesAUsableMedium) {
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdPlusR), zvsim::Result::Ok);
  sim_->SetRate(100);
  CancelThenBurnAgain(Found(), GetParam(), [&] {
    EXPECT_TRUE(HasCall(sim_->Calls(), "PrimoSDK_RunningStatus 0x2000000 -> 24"));
    EXPECT_EQ(sim_->Held(u'E'), 0u);
    sim_->SetRate(1000000);
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, SonicFlowTest, ::testing::Values(BURN_MODE_BUILD_AND_BURN_ISO, BURN_MODE_ON_THE_FLY),
                         [](const auto& info) { return info.param == BURN_MODE_ON_THE_FLY ? "OnTheFly" : "Image"; });

}  // namespace
}  // namespace zvtesting
