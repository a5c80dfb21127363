// The burn flows on the mock engine: the events and results of each burn mode, the image really
// built (checked with xorriso) and removed, the failures that stop a flow, and the image's name.
#include <gtest/gtest.h>

#include "optical/iso/ZVIso.h"
#include "platform/testing/optical_fixtures.h"
#include "tests/optical/burn_fixture.h"
#include "win/files.h"

namespace zvtesting {
namespace {

using zvlib::CZVString;
using zvlib::CZVWriter;
using zvlib::ZVPathList;
using namespace zvlib;

constexpr LONG kBurnt = CZVWriter::OPERATION_STATE_BURNT;
constexpr LONG kBurningFailed = CZVWriter::OPERATION_STATE_BURNING_FAILED;

class BurnFlowTest : public WriterTestBase {
 protected:
  BurnFlowTest() {
    machine_.Directory(u"C:\\Temp")
        .File(u"C:\\Src\\readme.txt", "read me\r\n")
        .File(u"C:\\Src\\Drivers\\net\\e1000.inf", std::string(5000, 'n'))
        .File(u"C:\\Src\\Drivers\\video.inf", "video")
        .File(u"C:\\Src\\boot.img", std::string(2048 * 4, 'b'));
    writer_.SetTempFolder(u"C:\\Temp\\");
    writer_.SetCallBack(&sink_);
    sink_.entries.clear();
  }

  // A file and a folder source.
  const ZVPathList sources_{u"C:\\Src\\readme.txt", u"C:\\Src\\Drivers"};
  const ZVPathList destinations_{u"\\", u"\\Drivers\\"};

  std::vector<SeenEvent> EventsBut(LONG skipped) const {
    std::vector<SeenEvent> out;
    for (const auto& e : sink_.Events())
      if (!(e.code == 21 && e.phase == skipped)) out.push_back(e);
    return out;
  }

  RecordingMockWriter writer_;
  EventRecorder sink_;
};

// Mode 0: the image is built with the folder's content and the boot record, handed to the engine
// and removed; the events of the build nest inside those of the burn.
TEST_F(BurnFlowTest, BuildAndBurnKeepsImageWhenAskedAndItHoldsTheTree) {
  writer_.SetDeleteIso(false);
  ASSERT_EQ(writer_.BurnFiles(sources_, destinations_, u"C:\\Src\\boot.img", u"BACKUP"), S_OK);
  EXPECT_EQ(writer_.OperationId(), kBurnt);
  ASSERT_EQ(writer_.burntImages, (std::vector<std::u16string>{u"C:\\Temp\\Image.iso.iso"}));
  EXPECT_GT(sink_.Count(21), 2u);  // progress in sectors between start and end
  EXPECT_EQ(EventsBut(ZVODD_PHASE_PROGRESS), (std::vector<SeenEvent>{
                                                 {22, 1, true},
                                                 {21, 1, true},
                                                 {21, 4, true},
                                                 {24, 1, true},
                                                 {24, 4, true},
                                                 {22, 4, true},
                                             }))
      << Describe(sink_.Events());
  const std::string image = machine_.HostPath(u"C:\\Temp\\Image.iso.iso");
  const auto files = XorrisoFiles(image);
  for (const char* want : {"/readme.txt", "/Drivers/video.inf", "/Drivers/net/e1000.inf"})
    EXPECT_NE(std::find(files.begin(), files.end(), want), files.end()) << want;
  // The last progress event reached the image's total.
  const auto& last = [&] {
    const EventRecorder::Entry* found = nullptr;
    for (const auto& e : sink_.entries)
      if (e.event.code == 21 && e.event.phase == ZVODD_PHASE_PROGRESS) found = &e;
    return *found;
  }();
  EXPECT_EQ(last.info.current, last.info.total);
  EXPECT_FALSE(last.event.withWriter);
}

TEST_F(BurnFlowTest, ImageIsRemovedAfterBurnAndAfterBuildOnly) {
  for (auto mode : {zvlib::BURN_MODE_BUILD_AND_BURN_ISO, zvlib::BURN_MODE_BUILD_ISO_ONLY}) {
    writer_.ForceOperationState(CZVWriter::OPERATION_STATE_IDLE);
    writer_.SetBurnMode(mode);
    writer_.burntImages.clear();
    ASSERT_EQ(writer_.BurnFiles(sources_, destinations_, u"", u"BACKUP"), S_OK) << mode;
    EXPECT_EQ(writer_.OperationId(), kBurnt);
    EXPECT_EQ(writer_.burntImages.size(), mode == zvlib::BURN_MODE_BUILD_AND_BURN_ISO ? 1u : 0u);
    EXPECT_FALSE(machine_.Exists(u"C:\\Temp\\Image.iso.iso")) << mode;
  }
}

// Mode 2 burns the image already there, and deletes it; without one it fails before the engine.
TEST_F(BurnFlowTest, BurnExistingImage) {
  writer_.SetBurnMode(zvlib::BURN_MODE_BURN_EXISTING_ISO);
  sink_.entries.clear();
  EXPECT_EQ(writer_.BurnFiles(sources_, destinations_, u"", u"BACKUP"), E_INVALIDARG);
  EXPECT_EQ(writer_.OperationId(), kBurningFailed);
  EXPECT_TRUE(writer_.burntImages.empty());
  EXPECT_EQ(sink_.Events(), (std::vector<SeenEvent>{{22, 1, true}, {24, 1, true}, {24, 6, true}, {24, 4, true}, {22, 4, true}}));

  machine_.File(u"C:\\Temp\\Image.iso.iso", std::string(2048, 'i'));
  writer_.ForceOperationState(CZVWriter::OPERATION_STATE_IDLE);
  EXPECT_EQ(writer_.BurnFiles(sources_, destinations_, u"", u"BACKUP"), S_OK);
  EXPECT_EQ(writer_.burntImages, (std::vector<std::u16string>{u"C:\\Temp\\Image.iso.iso"}));
  EXPECT_FALSE(machine_.Exists(u"C:\\Temp\\Image.iso.iso"));
}

// A burn on the fly gives the engine each destination as an image build takes it (a folder's is the
// folder it becomes, not its parent, so a folder renamed on the disc keeps its new name), without a
// trailing separator.
TEST_F(BurnFlowTest, OnTheFlyGivesTheEngineTheDestinationsAsGiven) {
  writer_.SetBurnMode(zvlib::BURN_MODE_ON_THE_FLY);
  const ZVPathList sources{u"C:\\Src\\readme.txt", u"C:\\Src\\Drivers", u"C:\\Src\\Drivers", u"C:\\Src\\readme.txt"};
  const ZVPathList destinations{u"\\Docs\\", u"\\Drivers\\", u"\\Setup\\Drivers", u""};
  sink_.entries.clear();
  ASSERT_EQ(writer_.BurnFiles(sources, destinations, u"", u"V"), S_OK);
  ASSERT_EQ(writer_.onTheFlyDestinations.size(), 1u);
  EXPECT_EQ(writer_.onTheFlyDestinations[0], (ZVPathList{u"\\Docs", u"\\Drivers", u"\\Setup\\Drivers", u""}));
  EXPECT_EQ(sink_.Events(), (std::vector<SeenEvent>{{22, 1, true}, {25, 1, true}, {25, 4, true}, {22, 4, true}}));
  EXPECT_EQ(writer_.OperationId(), kBurnt);
}

TEST_F(BurnFlowTest, NothingHappensForUnequalListsOrUnknownMode) {
  EXPECT_EQ(writer_.BurnFiles(sources_, ZVPathList{u"\\"}, u"", u"V"), E_INVALIDARG);
  EXPECT_EQ(sink_.Count(21), 0u);
  writer_.ForceOperationState(CZVWriter::OPERATION_STATE_IDLE);
  writer_.SetBurnMode(static_cast<zvlib::ZVODDBurnMode>(7));
  EXPECT_EQ(writer_.BurnFiles(sources_, destinations_, u"", u"V"), S_OK);
  EXPECT_EQ(writer_.OperationId(), kBurnt);
  EXPECT_EQ(sink_.Count(21) + sink_.Count(24), 0u);
}

// BurnFiles clears the cancel request when it returns, whatever it answers, also when its state
// refuses it; in mode 7 no inner operation clears it on its behalf.
TEST_F(BurnFlowTest, TheCancelRequestEndsWithTheBurn) {
  writer_.SetBurnMode(static_cast<zvlib::ZVODDBurnMode>(7));
  for (const auto& [state, answer] : {std::pair{CZVWriter::OPERATION_STATE_IDLE, S_OK},
                                      std::pair{CZVWriter::OPERATION_STATE_BURNT, E_ACCESSDENIED}}) {
    writer_.ForceOperationState(state);
    writer_.SetUserCancel(true);
    EXPECT_EQ(writer_.BurnFiles(sources_, destinations_, u"", u"V"), answer);
    EXPECT_FALSE(writer_.CancelRequested()) << state;
  }
}

// A build that failed, or answered anything but S_OK, burns nothing and leaves no image.
TEST_F(BurnFlowTest, IncompleteImageIsNeverBurnt) {
  const ZVPathList missing{u"C:\\Src\\readme.txt", u"C:\\Src\\gone.txt"};
  EXPECT_EQ(writer_.BurnFiles(missing, ZVPathList{u"\\", u"\\"}, u"", u"V"), E_INVALIDARG);
  EXPECT_EQ(writer_.OperationId(), kBurningFailed);
  for (HRESULT answer : {S_FALSE, E_FAIL}) {
    writer_.ForceOperationState(CZVWriter::OPERATION_STATE_IDLE);
    writer_.scriptBuild = true;
    writer_.buildAnswer = answer;
    EXPECT_TRUE(FAILED(writer_.BurnFiles(sources_, destinations_, u"", u"V"))) << answer;
    EXPECT_EQ(writer_.OperationId(), kBurningFailed);
  }
  EXPECT_TRUE(writer_.burntImages.empty());
  EXPECT_FALSE(machine_.Exists(u"C:\\Temp\\Image.iso.iso"));
}

// A cancel request from the sink aborts the build at its next progress report.
TEST_F(BurnFlowTest, CancelDuringBuildAbortsIt) {
  machine_.File(u"C:\\Src\\big.bin", std::string(4 << 20, 'x'));
  LogCapture log(machine_);
  sink_.onEvent = [&](zvlib::ZVODDEventEnum code, const zvlib::ZVODDEventInfo& info) {
    if (code == 21 && info.phase == ZVODD_PHASE_PROGRESS && info.current > 0) writer_.UserCancel();
  };
  const HRESULT hr = writer_.BurnFiles(ZVPathList{u"C:\\Src\\big.bin"}, ZVPathList{u"\\"}, u"", u"V");
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(writer_.OperationId(), kBurningFailed);
  EXPECT_TRUE(writer_.burntImages.empty());
  EXPECT_TRUE(log.Has(u"Info:    Aborting ISO building"));
}

// The image name comes from the client's volume name: it never leaves the temporary folder.
TEST_F(BurnFlowTest, ImageNameIsOneComponentInsideTheTempFolder) {
  const struct {
    const char16_t* folder;
    const char16_t* name;
    const char16_t* path;
  } cases[] = {
      {u"C:\\Temp\\\\\\", u"Image.iso", u"C:\\Temp\\Image.iso.iso"},
      {u"C:\\Temp", u"BACKUP_1", u"C:\\Temp\\BACKUP_1.iso"},
      {u"C:\\Temp", u"..\\..\\Windows\\evil", u"C:\\Temp\\evil.iso"},
      {u"C:\\Temp", u"a/b/c", u"C:\\Temp\\c.iso"},
      {u"C:\\Temp", u"D:evil", u"C:\\Temp\\evil.iso"},
      {u"C:\\Temp", u"..", u"C:\\Temp\\Image.iso.iso"},
      {u"C:\\Temp", u"sub\\", u"C:\\Temp\\Image.iso.iso"},
  };
  for (const auto& c : cases) {
    writer_.SetTempFolder(c.folder);
    writer_.m_IsoName = c.name;
    EXPECT_EQ(std::u16string(writer_.TempImagePath()), std::u16string(c.path)) << zvplatform::Utf16ToUtf8(c.name);
  }
  writer_.SetDeleteIso(false);
  writer_.SetBurnMode(zvlib::BURN_MODE_BUILD_ISO_ONLY);
  writer_.m_IsoName = u"..\\Escaped";
  ASSERT_EQ(writer_.BurnFiles(sources_, destinations_, u"", u"V"), S_OK);
  EXPECT_TRUE(machine_.Exists(u"C:\\Temp\\Escaped.iso"));
  EXPECT_FALSE(machine_.Exists(u"C:\\Escaped.iso"));
}

// The builder's error text reaches the sink as event 21 phase 5 and the log.
TEST_F(BurnFlowTest, BuilderErrorIsReported) {
  LogCapture log(machine_);
  const WCHAR text[] = u"Cannot read the file X";
  SetLastError(0);
  EXPECT_TRUE(RecordingMockWriter::IsoProgress(zviso::ISO_EVENT_ERROR, reinterpret_cast<DWORD_PTR>(text), 22,
                                                  &writer_));
  ASSERT_EQ(sink_.entries.size(), 1u);
  EXPECT_EQ(sink_.entries[0].event, (SeenEvent{21, 5, false}));
  EXPECT_EQ(sink_.entries[0].info.current, reinterpret_cast<ULONGLONG>(text));
  EXPECT_EQ(sink_.entries[0].info.total, 22u);
  EXPECT_TRUE(log.Has(u"Error:  An error occurred: Cannot read the file X"));
}

}  // namespace
}  // namespace zvtesting
