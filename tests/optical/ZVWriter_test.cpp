// The writer object: its starting values, the event sink, the settings and their events, and the
// cancel request.
#include <gtest/gtest.h>

#include "tests/optical/writer_fixture.h"

using namespace zvlib;
using zvtesting::EventRecorder;
using zvtesting::ScriptedWriter;
using zvtesting::SeenEvent;
using W = CZVWriter;

namespace {

using WriterTest = zvtesting::WriterTestBase;

TEST_F(WriterTest, ANewWriterStartsEmptyIdleAndUnknown) {
  ScriptedWriter w(0);
  EventRecorder sink;
  EXPECT_EQ(w.TrayId(), W::TRAY_STATE_UNKNOWN);
  EXPECT_EQ(w.OperationId(), W::OPERATION_STATE_IDLE);
  EXPECT_FALSE(w.CancelRequested());
  EXPECT_EQ(w.CheckUserCancel(), S_OK);
  EXPECT_TRUE(w.DeleteIsoAfterBurn());
  EXPECT_TRUE(w.OpenTrayWhileWaiting());
  EXPECT_EQ(w.VolumeHandle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(w.BurnMode(), BURN_MODE_BUILD_AND_BURN_ISO);
  EXPECT_TRUE(w.TempFolder().empty());
  EXPECT_EQ(w.m_IsoName, u"Image.iso");
  EXPECT_EQ(w.IsBurnOnTheFlyAvailable(), E_NOTIMPL);
  w.SetCallBack(&sink);
  EXPECT_EQ(w.GetSupportedMedia(), 0u);
  EXPECT_EQ(w.GetDriveLetter(), 0);
  EXPECT_EQ(std::u16string(w.GetModelName()), u"");
}

// The engine-facing operations that the base leaves to the engines refuse with E_NOTIMPL; the
// cancel hook is the exception.
TEST_F(WriterTest, BaseEngineOperationsAreNotImplemented) {
  class BaseWriter : public W {
   public:
    std::vector<HRESULT> Answers() {
      ZVODDMediaInfo info;
      const ZVPathList none;
      return {DoVerifyFile(u"x"), DoFormatRW(0),  DoGetMediaInfo(&info), DoOpenTray(),
              DoCloseTray(),      DoLockTray(),   DoUnlockTray(),        DoBurnISOImage(u"x", 1),
              DoBurnOnTheFly(none, none, u"", u""), DoUserCancel()};
    }
  } w;
  std::vector<HRESULT> expected(9, E_NOTIMPL);
  expected.push_back(S_OK);
  EXPECT_EQ(w.Answers(), expected);
}

// The settings and descriptions send their own code with a zero record; the plain stores send
// nothing.
TEST_F(WriterTest, SettingsSendTheirEvents) {
  ScriptedWriter w;
  EventRecorder sink;
  w.SetCallBack(&sink);
  sink.entries.clear();

  EXPECT_EQ(w.SetModelName(u"ZVSIM DVD-RW 8X"), S_OK);
  EXPECT_EQ(std::u16string(w.GetModelName()), u"ZVSIM DVD-RW 8X");
  EXPECT_EQ(w.AddSupportedMedia(0x2), S_OK);
  EXPECT_EQ(w.AddSupportedMedia(0x10), S_OK);
  EXPECT_EQ(w.GetSupportedMedia(), 0x12u);
  EXPECT_EQ(w.SetDriveLetter(u'F'), S_OK);
  EXPECT_EQ(w.GetDriveLetter(), u'F');
  w.SetTempFolder(CZVString(u"C:\\Temp\\"));
  EXPECT_EQ(w.TempFolder(), u"C:\\Temp\\");
  EXPECT_EQ(w.SetFlags(false), S_OK);
  EXPECT_FALSE(w.DeleteIsoAfterBurn());
  EXPECT_TRUE(w.OpenTrayWhileWaiting());  // the second flag keeps its value
  EXPECT_EQ(w.SetUserCancel(true), S_OK);
  EXPECT_EQ(w.CheckUserCancel(), E_ABORT);
  EXPECT_EQ(w.SetUserCancel(false), S_OK);
  EXPECT_EQ(w.CheckUserCancel(), S_OK);

  const std::vector<SeenEvent> expected = {{13, 0, false}, {14, 0, false}, {15, 0, false}, {15, 0, false},
                                           {16, 0, false}, {17, 0, false}, {18, 0, false}};
  EXPECT_EQ(sink.Events(), expected) << zvtesting::Describe(sink.Events());
  for (const auto& e : sink.entries) {
    EXPECT_EQ(e.info.code, 0);
    EXPECT_EQ(e.info.current, 0u);
    EXPECT_EQ(e.info.total, 0u);
  }
}

// A new sink hears of its installation first; NULL puts the default sink back, which takes the
// announcement and silences every later event.
TEST_F(WriterTest, SinkInstallationAndRemoval) {
  ScriptedWriter w;
  EventRecorder first, second;
  EXPECT_EQ(w.SetCallBack(&first), S_OK);
  EXPECT_EQ(first.Events(), (std::vector<SeenEvent>{{34, 0, false}}));
  EXPECT_EQ(w.SetCallBack(&second), S_OK);
  EXPECT_EQ(first.Count(34), 1u);
  EXPECT_EQ(second.Events(), (std::vector<SeenEvent>{{34, 0, false}}));

  EXPECT_EQ(w.SetCallBack(nullptr), S_OK);
  EXPECT_NE(w.Sink(), nullptr);
  w.GetDriveLetter();
  w.SetBurnMode(BURN_MODE_ON_THE_FLY);
  EXPECT_EQ(first.entries.size(), 1u);
  EXPECT_EQ(second.entries.size(), 1u);
  // The default sink answers S_OK to everything.
  ZVODDEventInfo info;
  EXPECT_EQ(w.Sink()->OnEvent(ZVODD_BURN_PROGRESS, &info), S_OK);
}

// A sink's answer does not change what the writer does.
TEST_F(WriterTest, SinkAnswersAreIgnored) {
  ScriptedWriter w;
  EventRecorder sink;
  sink.answer = E_ABORT;
  w.SetCallBack(&sink);
  EXPECT_EQ(w.SetBurnMode(BURN_MODE_BURN_EXISTING_ISO), S_OK);
  EXPECT_EQ(w.BurnMode(), BURN_MODE_BURN_EXISTING_ISO);
  EXPECT_EQ(w.SetDriveLetter(u'G'), S_OK);
  EXPECT_EQ(w.GetDriveLetter(), u'G');
}

// Any 32-bit mode is stored: the burn flow decides what an unknown one does (nothing).
TEST_F(WriterTest, BurnModeOutsideTheKnownValuesIsStored) {
  ScriptedWriter w;
  EXPECT_EQ(w.SetBurnMode(static_cast<ZVODDBurnMode>(7)), S_OK);
  EXPECT_EQ(w.BurnMode(), 7);
}

// The cancel request is set even when the engine refuses its cancel hook, and the engine's
// answer comes back; a request made from inside an event is seen at once.
TEST_F(WriterTest, UserCancelSetsTheRequestWhateverTheEngineSays) {
  ScriptedWriter w;
  w.answers["DoUserCancel"] = E_NOTIMPL;
  EXPECT_EQ(w.UserCancel(), E_NOTIMPL);
  EXPECT_TRUE(w.CancelRequested());
  EXPECT_EQ(w.CheckUserCancel(), E_ABORT);

  ScriptedWriter v;
  EventRecorder sink;
  sink.onEvent = [&](ZVODDEventEnum code, const ZVODDEventInfo&) {
    if (code == ZVODD_DRIVE_GET_DRIVE_LETTER) v.UserCancel();
  };
  v.SetCallBack(&sink);
  v.GetDriveLetter();
  EXPECT_EQ(v.CheckUserCancel(), E_ABORT);
  EXPECT_EQ(sink.Count(ZVODD_OPERATION_USER_CANCEL), 1u);
}

}  // namespace
