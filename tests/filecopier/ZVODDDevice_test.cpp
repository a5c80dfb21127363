// The optical target over the mock engine: the description of the loaded disc, the judgement of
// discs, the media wait, the copy modes with real images, verification that reads drive B back,
// the simulations in virtual time and the writer-event mapping.
#include "filecopier/targets/ZVODDDevice.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "filecopier/TmpFolderFinder.h"
#include "filecopier/fcresults.h"
#include "optical/ZVWriterStates.h"
#include "optical/engines/ZVMockEngine.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/optical_fixtures.h"
#include "platform/testing/tools.h"
#include "platform/testing/win32_test.h"
#include "sim/opticaldrive.h"
#include "tests/filecopier/support/recording_observer.h"
#include "win/clock.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {
namespace {

using zvtesting::RecordingObserver;

// Fixed starting moment for the virtual clock that time_ installs, so every tick count a test
// reads starts from the same point.
constexpr SYSTEMTIME kStart{2026, 12, 6, 12, 9, 0, 0, 0};

// The mock engine's writer with the disc, the presence answer and burning on the fly scripted.
class DiscWriter : public zvlib::CZVMockWriter {
 public:
  // Scripted disc answered by DoGetMediaInfo; RefreshDescribesTheLoadedDisc shows type 0x2 with
  // status 1 reading as a blank CD of 650 MB.
  zvlib::ZVODDMediaInfo media{0x2, 1};
  // When false, DoIsMediaIn answers E_FAIL, which the target treats as an empty drive.
  bool mediaIn = true;
  // When false, IsBurnOnTheFlyAvailable answers E_NOTIMPL, and copy mode 1 falls back to building
  // and burning an ISO.
  bool onTheFly = true;
  // Every image path handed to DoBurnISOImage, in call order; it is recorded even when the
  // simulated burn then fails.
  std::vector<std::u16string> burntImages;
  // Counts on-the-fly burns, which write nothing to drive B.
  int onTheFlyBurns = 0;

  // Current operation state of the base writer, compared with the CZVWriter OPERATION_STATE_*
  // constants.
  LONG OperationId() const { return m_pOperationState->m_nId; }
  zvlib::ZVODDBurnMode BurnMode() const { return m_BurnMode; }
  // The base writer's cancel flag, set through ZVODDDevice::SetCancel or a poll that keeps an
  // earlier abort.
  bool CancelRequested() const { return m_bUserCancel; }
  const zvlib::CZVString& TempFolder() const { return m_TempFolder; }
  HRESULT IsBurnOnTheFlyAvailable() override { return onTheFly ? S_OK : E_NOTIMPL; }

 protected:
  HRESULT DoIsMediaIn() override { return mediaIn ? S_OK : E_FAIL; }
  HRESULT DoGetMediaInfo(zvlib::ZVODDMediaInfo* out) override {
    if (out) *out = media;
    return S_OK;
  }
  // The image goes onto the simulated disc in drive B, whose files then show at B:.
  HRESULT DoBurnISOImage(const WCHAR* image, LONG) override {
    burntImages.push_back(image);
    // The drive is emptied first so each burn starts on a fresh medium, and a later verification
    // reads only the latest image.
    zvsim::Eject(u'B');
    // Any failing simulation step answers E_FAIL, the same way a real burn failure reaches the
    // target.
    if (zvsim::LoadMedium(u'B', zvsim::MediumKind::DvdPlusR) != zvsim::Result::Ok ||
        zvsim::WriteImageFile(u'B', image) != zvsim::Result::Ok || zvsim::CloseSession(u'B') != zvsim::Result::Ok)
      return E_FAIL;
    return S_OK;
  }
  HRESULT DoBurnOnTheFly(const zvlib::ZVPathList&, const zvlib::ZVPathList&, const zvlib::CZVString&,
                         const zvlib::CZVString&) override {
    ++onTheFlyBurns;
    return S_OK;
  }
};

class DiscManager : public zvlib::CZVMockManager {
 public:
  HRESULT DetectWriters() override {
    // The nothrow allocation turns an out-of-memory failure into E_FAIL instead of an exception.
    writer = new (std::nothrow) DiscWriter;
    return writer ? AddWriter(writer) : E_FAIL;
  }
  // Stays null until DetectWriters runs; Writer() dereferences it, so the fixture relies on
  // manager_.Create() having succeeded.
  DiscWriter* writer = nullptr;
};

// A finder that answers a fixed folder, or nothing.
class FixedFinder : public TmpFolderFinder {
 public:
  bool FindTmpFolder(ULONGLONG inSizeMB, wstring16& outPath) override {
    // Records each size asked for, so a test can check which size the target requested (650, its
    // m_MediaSizeMB).
    asked.push_back(inSizeMB);
    outPath = folder;
    // An empty folder means no folder was found, which the target reports as ERROR_NO_TEMP_FOLDER.
    return !folder.empty();
  }
  wstring16 folder;
  std::vector<ULONGLONG> asked;
};

class OpticalTargetTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so config_ exists before odd_ takes its address, and
  // the virtual clock runs before anything else.
  OpticalTargetTest() : time_(kStart), odd_(&config_) {
    // B: is a simulated drive: what the mock engine burns is read back from it.
    machine_.Drive(u'C').OpticalDrive(u'B')
        .File(u"C:\\src\\a.txt", "alpha")
        .File(u"C:\\tree\\top.txt", "top")
        .File(u"C:\\tree\\sub\\one.txt", "one")
        .File(u"C:\\boot\\boot.img", std::string(2048, 'b'))
        .Directory(u"C:\\tmp")
        .Build();
    // Capacity that the "custom medium" case expects to be reported for media type 0x8000000.
    config_.CustomMediaSize = 700;
    EXPECT_EQ(manager_.Create(), S_OK);
    managerPointer_ = &manager_;
    // The target holds a pointer to this pointer, so the fixture keeps the manager while odd_ only
    // refers to it.
    odd_.m_ppODDManager = &managerPointer_;
    odd_.m_Info.m_DeviceLetter = u'B';
    odd_.m_Observer = &observer_;
    odd_.m_pFakeSwitches = &config_;
    // Through this double pointer a test can set finderPointer_ to null and odd_ then sees no
    // finder at all.
    odd_.m_ppTmpFolderFinder = &finderPointer_;
    // The size that is passed to the finder and used as the 650 MB total in every ProgressInfo
    // call.
    odd_.m_MediaSizeMB = 650;
    // Medium 1 counts as the first medium, which decides whether a first-medium-only boot image
    // goes on the disc.
    odd_.m_CurrentMediaNumber = 1;
  }
  // Releases the manager while odd_ is still alive, because the destructor body runs before the
  // members are destroyed.
  ~OpticalTargetTest() override { manager_.Release(); }

  DiscWriter& Writer() { return *manager_.writer; }
  // Each medium starts with the writer idle, as the copy engine leaves it before a medium.
  HRESULT Copy(int mode, const wstring16& copyText = u"C:\\tmp", const wstring16& volume = u"SET_1") {
    // Copy refuses a writer left in an earlier operation's state, so each medium starts idle.
    EXPECT_EQ(odd_.ForceIdleState(), S_OK);
    return odd_.Copy(sources_, destinations_, skipped_, mode, volume, copyText, false);
  }

  zvtesting::MachineBuilder machine_;
  zvplatform::ScopedVirtualTime time_;
  FCConfig config_;
  DiscManager manager_;
  zvlib::CZVODDManager* managerPointer_ = nullptr;
  FixedFinder finder_;
  TmpFolderFinder* finderPointer_ = &finder_;
  RecordingObserver observer_;
  SkippedFiles skipped_;
  // Sources pair with destinations by index: a.txt goes to the root and the tree goes under
  // \data\tree.
  const PathVector sources_{u"C:\\src\\a.txt", u"C:\\tree"};
  const PathVector destinations_{u"\\", u"\\data\\tree"};
  ZVODDDevice odd_;
};

TEST_F(OpticalTargetTest, RefreshDescribesTheLoadedDisc) {
  struct Case {
    const char* why;
    bool in;
    zvlib::ZVODDMediaInfo media;
    LONGLONG capacity, available;
    const char16_t* text;
    bool valid;
  };
  // An available space of -1 goes with discs that already hold data; the closed BD still reports
  // its capacity but is invalid.
  const Case cases[] = {
      {"blank CD", true, {0x2, 1}, 650, 650, u"CD", true},
      {"rewritable DVD with data", true, {0x11, 2}, 4400, -1, u"DVD", true},
      {"closed BD", true, {0x2000000, 3}, 22000, -1, u"BD", false},
      {"custom medium", true, {0x8000000, 1}, 700, 700, u"CUSTOM", true},
      {"no disc", false, {0x2, 1}, 0, 0, u"No Disk", false},
  };
  // One odd_ serves every case, so each RefreshInfo must overwrite all fields the previous case
  // set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Writer().mediaIn = c.in;
    Writer().media = c.media;
    ASSERT_EQ(odd_.RefreshInfo(), S_OK);
    EXPECT_EQ(odd_.m_Info.m_Capacity, c.capacity);
    EXPECT_EQ(odd_.m_Info.m_AvailableSpace, c.available);
    EXPECT_EQ(odd_.m_Info.m_LoadedMediaText, c.text);
    EXPECT_EQ(odd_.m_Info.m_IsValid, c.valid);
    // The media status is copied only when a disc is present, and is 0 otherwise.
    EXPECT_EQ(odd_.m_Info.m_MediaStatus, c.in ? DWORD(c.media.status) : 0u);
  }
}

TEST_F(OpticalTargetTest, AnUnknownMediaKindIsLookedUpAgainAfterAPause) {
  // Type 0x1 alone is a kind the target cannot size, so it reports a capacity of 0 while still
  // marking the disc valid.
  Writer().media = {0x1, 1};
  // Virtual time: GetTickCount64 moves only when the code under test waits.
  const ULONGLONG before = GetTickCount64();
  EXPECT_EQ(odd_.RefreshInfo(), S_OK);
  EXPECT_GE(GetTickCount64() - before, ZVODDDevice::kMediaKindRetryMs);
  EXPECT_EQ(odd_.m_Info.m_Capacity, 0);
  EXPECT_TRUE(odd_.m_Info.m_IsValid);
}

TEST_F(OpticalTargetTest, WithoutAWriterEveryDriveOperationFails) {
  // No writer serves drive Q, so each call below finds no writer; SetTargetVolName answers
  // E_ACCESSDENIED instead of E_FAIL.
  odd_.m_Info.m_DeviceLetter = u'Q';
  PathVector none;
  EXPECT_EQ(odd_.RefreshInfo(), E_FAIL);
  EXPECT_EQ(odd_.Validate(), E_FAIL);
  EXPECT_EQ(odd_.Prepare(), E_FAIL);
  EXPECT_EQ(odd_.SetCancel(true), E_FAIL);
  EXPECT_EQ(odd_.Copy(none, none, skipped_, 0, u"V", u"", false), E_FAIL);
  EXPECT_EQ(odd_.Verify(none, none, skipped_, 1), E_FAIL);
  int type = 0, status = 0;
  EXPECT_EQ(odd_.WaitForMedia(-1, true, &type, &status), E_FAIL);
  EXPECT_EQ(odd_.SetTargetVolName(u"X"), E_ACCESSDENIED);
}

TEST_F(OpticalTargetTest, EveryDiscOfACopyMustBeOfTheKindAndOfferTheSpaceOfTheFirst) {
  // Accepted kinds form a bit mask; 0x2000000 shares no bit with it and is refused.
  odd_.m_AcceptedMedia = 0x2 | 0x10;
  Writer().media = {0x2000000, 1};
  EXPECT_EQ(odd_.Validate(), E_FAIL);  // not an accepted kind
  Writer().media = {0x2, 1};
  EXPECT_EQ(odd_.Validate(), S_OK);
  // The first accepted disc fixes the type and space that every later disc of the copy must match.
  EXPECT_EQ(odd_.m_ValidatedMediaType, 0x2u);
  EXPECT_EQ(odd_.m_ValidatedAvailableSpace, 650);
  EXPECT_EQ(odd_.Validate(), S_OK);
  // A rewritable CD offers the same space, but the copy began on a CD-R.
  Writer().media = {0x2 | 0x1, 1};
  EXPECT_EQ(odd_.Validate(), E_FAIL);
  // The disc is described before it is judged, so the refused disc's 650 MB still shows in m_Info.
  EXPECT_EQ(odd_.m_Info.m_AvailableSpace, 650);
  Writer().media = {0x10, 1};
  // Type 0x10 offers 4400 MB, a different kind and size from the first disc, so it is refused.
  EXPECT_EQ(odd_.Validate(), E_FAIL);
  // A new session judges its first disc afresh.
  odd_.ClearValidatedMedia();
  EXPECT_EQ(odd_.Validate(), S_OK);
  EXPECT_EQ(odd_.m_ValidatedAvailableSpace, 4400);
  // Preparing the target for a medium keeps what the first disc set.
  EXPECT_EQ(odd_.Prepare(), S_OK);
  EXPECT_EQ(odd_.m_ValidatedMediaType, 0x10u);
}

TEST_F(OpticalTargetTest, WaitForMediaAcceptsOrEjects) {
  struct Case {
    const char* why;
    zvlib::ZVODDMediaInfo media;
    int accepted;
    bool allowRewritable;
    HRESULT result;
    bool ejected;
  };
  const Case cases[] = {
      {"blank DVD wanted", {0x10, 1}, 0x10, false, S_OK, false},
      {"CD where a DVD is wanted", {0x2, 1}, 0x10, true, E_INVALIDARG, true},
      {"rewritable allowed", {0x11, 2}, 0x10, true, S_OK, false},
      {"rewritable refused", {0x11, 2}, 0x10, false, E_INVALIDARG, true},
      {"closed disc", {0x10, 3}, 0x10, true, E_INVALIDARG, true},
      {"unexpected status", {0x10, 4}, 0x10, true, E_UNEXPECTED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    observer_.Clear();
    Writer().media = c.media;
    // The -1 sentinels show that WaitForMedia writes out type and status even when it refuses the
    // disc.
    int type = -1, status = -1;
    EXPECT_EQ(odd_.WaitForMedia(c.accepted, c.allowRewritable, &type, &status), c.result);
    EXPECT_EQ(type, c.media.type);
    EXPECT_EQ(status, c.media.status);
    bool validated = false, opened = false;
    // Exactly one outcome is expected: an accepted disc ends media validation, and a refused one
    // opens the tray.
    for (auto [event, phase] : observer_.Events()) {
      validated |= event == FC_EVENT_MEDIA_VALIDATION && phase == FC_SUBTYPE_END;
      opened |= event == FC_EVENT_ZVODD_TRAY_OPEN;
    }
    EXPECT_EQ(validated, !c.ejected);
    EXPECT_EQ(opened, c.ejected);
  }
}

TEST_F(OpticalTargetTest, AMediaWaitTheClientAbortsEndsRefused) {
  Writer().mediaIn = false;
  // The first abort check answers go on and the second answers abort, so the wait polls twice.
  observer_.AnswerNext("CheckWaitMediaAbort", {false});
  observer_.AnswerNext("CheckWaitMediaAbort", {true});
  int type = -1, status = -1;
  EXPECT_EQ(odd_.WaitForMedia(-1, true, &type, &status), E_INVALIDARG);
  // No disc was ever present, so type and status come back 0.
  EXPECT_EQ(type, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(observer_.Events().front(), (std::pair<int, int>{FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_START}));
  EXPECT_EQ(observer_.Count("CheckWaitMediaAbort"), 2u);
}

TEST_F(OpticalTargetTest, APollAnsweredGoOnKeepsAnAbortAskedBefore) {
  // The abort is requested before the poll; a poll answered with go on must not clear it.
  ASSERT_EQ(odd_.SetCancel(true), S_OK);
  zvlib::ZVODDEventInfo poll;
  poll.phase = zvlib::ZVODD_PHASE_PROGRESS;
  EXPECT_EQ(odd_.OnEvent(zvlib::ZVODD_WAIT_MEDIA_POLL, &poll), S_OK);
  EXPECT_TRUE(Writer().CancelRequested());
  EXPECT_EQ(observer_.Calls(),
            (std::vector<std::string>{"CheckWaitMediaAbort(0)", "NotifyUser(52,2)"}));
}

TEST_F(OpticalTargetTest, ARewritableDiscIsErasedOnlyWhenTheClientAgrees) {
  // A disc with data on rewritable media must be erased, so Prepare asks the client before going
  // on.
  odd_.m_Info.m_MediaStatus = ZVODDDevice::kStatusRewritableWithData;
  observer_.AnswerNext("RWDiscWillBeFormatted", {true});
  EXPECT_EQ(odd_.Prepare(), S_OK);
  observer_.AnswerNext("RWDiscWillBeFormatted", {false});
  EXPECT_EQ(odd_.Prepare(), CANCELED_BY_USER);
  EXPECT_EQ(observer_.CallsOf("RWDiscWillBeFormatted"),
            (std::vector<std::string>{"RWDiscWillBeFormatted(0)", "RWDiscWillBeFormatted(0)"}));
  // With no observer to ask, the erase cannot be agreed to and Prepare fails.
  odd_.m_Observer = nullptr;
  EXPECT_EQ(odd_.Prepare(), E_FAIL);
  // A blank disc needs no question, so Prepare succeeds without an observer.
  odd_.m_Info.m_MediaStatus = ZVODDDevice::kStatusBlank;
  EXPECT_EQ(odd_.Prepare(), S_OK);
}

TEST_F(OpticalTargetTest, BootImageSettings) {
  EXPECT_EQ(odd_.SetBootable(true, u"", true, false, false), E_INVALIDARG);
  // A path to a missing file is refused and leaves the target not bootable.
  EXPECT_EQ(odd_.SetBootable(true, u"C:\\boot\\none.img", true, false, false), ERROR_BOOT_IMAGE_MISSING);
  EXPECT_FALSE(odd_.IsBootable());
  // The third argument sets m_bFirstMediaOnly; false here puts the boot image on every medium.
  EXPECT_EQ(odd_.SetBootable(true, u"C:\\boot\\boot.img", false, false, false), S_OK);
  EXPECT_TRUE(odd_.IsBootable());
  EXPECT_EQ(odd_.GetBootPath(), u"C:\\boot\\boot.img");
  EXPECT_FALSE(odd_.m_bFirstMediaOnly);
  // Switching boot off clears the stored path even though a path is passed.
  EXPECT_EQ(odd_.SetBootable(false, u"C:\\boot\\boot.img", true, false, false), S_OK);
  EXPECT_FALSE(odd_.IsBootable());
  EXPECT_TRUE(odd_.GetBootPath().empty());
}

TEST_F(OpticalTargetTest, ImageModeBuildsTheVolumesImageInTheCopyFolderAndKeepsIt) {
  // Mode 0 builds an ISO named after the volume inside the copy folder, then burns it.
  EXPECT_EQ(Copy(0, u"C:\\tmp", u"SET_1"), S_OK);
  EXPECT_EQ(Writer().TempFolder(), u"C:\\tmp");
  ASSERT_EQ(Writer().burntImages, (std::vector<std::u16string>{u"C:\\tmp\\SET_1.iso"}));
  // The image is read on the host with xorriso; its paths follow destinations_, with the tree
  // under /data/tree.
  EXPECT_EQ(zvtesting::XorrisoFiles(machine_.HostPath(u"C:\\tmp\\SET_1.iso")),
            (std::vector<std::string>{"/a.txt", "/data/tree/sub/one.txt", "/data/tree/top.txt"}));
  EXPECT_GE(observer_.Count("IsoBuildProgress"), 2u);
  EXPECT_EQ(observer_.CallsOf("IsoBuildFinished").size(), 1u);
}

TEST_F(OpticalTargetTest, CopyModesAndTheirRefusals) {
  // Mode 1 with on-the-fly burning available writes no image at all.
  EXPECT_EQ(Copy(1), S_OK);
  EXPECT_EQ(Writer().onTheFlyBurns, 1);
  EXPECT_EQ(Writer().BurnMode(), zvlib::BURN_MODE_ON_THE_FLY);

  // Without burning on the fly the image keeps the writer's own name.
  Writer().onTheFly = false;
  // m_IsoName is a base writer field, so the fallback image takes that name rather than the volume
  // name.
  Writer().m_IsoName = u"Image";
  EXPECT_EQ(Copy(1), S_OK);
  EXPECT_EQ(Writer().BurnMode(), zvlib::BURN_MODE_BUILD_AND_BURN_ISO);
  ASSERT_FALSE(Writer().burntImages.empty());
  EXPECT_EQ(Writer().burntImages.back(), u"C:\\tmp\\Image.iso");

  machine_.File(u"C:\\images\\ready.iso", "image");
  ASSERT_EQ(odd_.ForceIdleState(), S_OK);
  // Mode 2 burns an existing ISO as it is, with no copy into the temporary folder.
  EXPECT_EQ(odd_.Copy({u"C:\\images\\ready.iso"}, {u"\\"}, skipped_, 2, u"V", u"C:\\tmp", false), S_OK);
  EXPECT_EQ(Writer().burntImages.back(), u"C:\\images\\ready.iso");
  // Mode 7 is not a copy mode the target knows.
  EXPECT_EQ(Copy(7), E_FAIL);

  // The temporary folder comes from the finder when the configuration names none.
  finder_.folder = u"C:\\tmp";
  // An empty copy folder makes the target ask the finder, passing the 650 MB medium size.
  EXPECT_EQ(Copy(1, u""), S_OK);
  EXPECT_EQ(finder_.asked, (std::vector<ULONGLONG>{650}));
  finder_.folder.clear();
  EXPECT_EQ(Copy(1, u""), ERROR_NO_TEMP_FOLDER);
  finderPointer_ = nullptr;
  // With no finder at all, the error differs from the one for a finder that found nothing.
  EXPECT_EQ(Copy(1, u""), ERROR_NO_TMP_FOLDER_FINDER);
}

TEST_F(OpticalTargetTest, TheBootImageGoesOnTheFirstMediumOnlyWhenAsked) {
  ASSERT_EQ(odd_.SetBootable(true, u"C:\\boot\\boot.img", true, false, false), S_OK);
  const auto bootable = [&](const std::u16string& image) {
    // xorriso's El Torito report names a boot image only when the ISO carries one.
    return zvtesting::RunTool({"xorriso", "-indev", machine_.HostPath(image), "-report_el_torito", "plain"})
               .out.find("El Torito boot img") != std::string::npos;
  };
  // SetBootable was asked for the first medium only, so medium 2 gets no boot record.
  odd_.m_CurrentMediaNumber = 2;
  EXPECT_EQ(Copy(0, u"C:\\tmp", u"SECOND"), S_OK);
  EXPECT_FALSE(bootable(u"C:\\tmp\\SECOND.iso"));
  odd_.m_CurrentMediaNumber = 1;
  EXPECT_EQ(Copy(0, u"C:\\tmp", u"FIRST"), S_OK);
  EXPECT_TRUE(bootable(u"C:\\tmp\\FIRST.iso"));
}

TEST_F(OpticalTargetTest, SimulatedBuildAndBurnPaceTheirEventsOnTheClock) {
  config_.FakeBuild = 1;
  config_.FakeBurn = 1;
  const ULONGLONG before = GetTickCount64();
  EXPECT_EQ(Copy(0), S_OK);
  // The simulation advances the clock in steps of kFakeStepMs; build and burn together take
  // exactly 22 steps.
  EXPECT_EQ(GetTickCount64() - before, 22 * ZVODDDevice::kFakeStepMs);
  EXPECT_EQ(static_cast<LONG>(Writer().BurnMode()), 4);
  // A simulated burn never reaches DoBurnISOImage, yet it leaves the writer in the burnt state.
  EXPECT_TRUE(Writer().burntImages.empty());
  EXPECT_EQ(Writer().OperationId(), zvlib::CZVWriter::OPERATION_STATE_BURNT);
  EXPECT_EQ(observer_.CallsOf("IsoBuildProgress").size(), 13u);  // 0, 0..90, 100 and the end
  EXPECT_EQ(observer_.CallsOf("CopyProgress").back(), "CopyProgress(100)");
  EXPECT_EQ(observer_.CallsOf("CopyFinished").size(), 1u);
  // ProgressInfo arguments are phase, percent, megabytes done and total; the burn ends at 650 of
  // 650.
  EXPECT_EQ(observer_.CallsOf("ProgressInfo").back(), "ProgressInfo(0,100,650,650)");
}

TEST_F(OpticalTargetTest, SimulatedFailuresAnswerEFailInTheWritersFailedStates) {
  config_.FakeFailBurn = 1;
  finderPointer_ = nullptr;  // asked for nothing: the failure comes first
  // A failed simulated burn leaves the writer in its burning-failed state, not idle.
  EXPECT_EQ(Copy(1, u""), E_FAIL);
  EXPECT_EQ(Writer().OperationId(), zvlib::CZVWriter::OPERATION_STATE_BURNING_FAILED);
  config_.FakeFailVerify = 1;
  EXPECT_EQ(odd_.Verify(sources_, destinations_, skipped_, 1), E_FAIL);
  EXPECT_EQ(Writer().OperationId(), zvlib::CZVWriter::OPERATION_STATE_VERIFYING_FAILED);
  // FakeFailVerify stays set, yet with FakeVerify also set the verification passes, in exactly 11
  // steps.
  config_.FakeVerify = 1;
  const ULONGLONG before = GetTickCount64();
  EXPECT_EQ(odd_.Verify(sources_, destinations_, skipped_, 1), S_OK);
  EXPECT_EQ(GetTickCount64() - before, 11 * ZVODDDevice::kFakeStepMs);
  EXPECT_EQ(Writer().OperationId(), zvlib::CZVWriter::OPERATION_STATE_IDLE);
  EXPECT_EQ(observer_.CallsOf("VerifFinished").size(), 1u);
}

TEST_F(OpticalTargetTest, VerificationReadsTheDiscBackAndLetsTheClientSkipOrRetry) {
  ASSERT_EQ(Copy(0), S_OK);
  // A medium number of 0 is refused before anything is read.
  EXPECT_EQ(odd_.Verify(sources_, destinations_, skipped_, 0), E_INVALIDARG);
  // Each verification starts from the burnt state, which ForceBurntState restores before every
  // call.
  ASSERT_EQ(odd_.ForceBurntState(), S_OK);
  EXPECT_EQ(odd_.Verify(sources_, destinations_, skipped_, 1), S_OK);
  // A disc that matches its sources asks the client nothing.
  EXPECT_EQ(observer_.Count("UserMustCloseTray"), 0u);

  // The source changed after the burn, in a sub-folder that a good file follows: the client skips
  // the verification, the medium counts as verified.
  machine_.File(u"C:\\tree\\sub\\one.txt", "0ne");
  ASSERT_EQ(odd_.ForceBurntState(), S_OK);
  // Answering true skips the verification, and the medium still counts as verified.
  observer_.AnswerNext("UserMustCloseTray", {true});
  EXPECT_EQ(odd_.Verify(sources_, destinations_, skipped_, 1), S_OK);
  EXPECT_EQ(observer_.CallsOf("UserMustCloseTray"), (std::vector<std::string>{"UserMustCloseTray(0)"}));

  // A retry reads the disc once more: the failure stays a failure.
  ASSERT_EQ(odd_.ForceBurntState(), S_OK);
  // Answering false asks for a retry; the source still differs, so the retry fails too.
  observer_.AnswerNext("UserMustCloseTray", {false});
  EXPECT_TRUE(FAILED(odd_.Verify(sources_, destinations_, skipped_, 1)));

  // ... and passes when the difference went away meanwhile.
  ASSERT_EQ(odd_.ForceBurntState(), S_OK);
  // The hook restores the file while the client is being asked, so the retry reads matching
  // content.
  observer_.OnCall("UserMustCloseTray", [&] { machine_.File(u"C:\\tree\\sub\\one.txt", "one"); });
  EXPECT_EQ(odd_.Verify(sources_, destinations_, skipped_, 1), S_OK);
}

// A helper thread of the verification that cannot be started fails the verification and the retry
// the client asks for, without ending the process or leaving the writer verifying; the next
// medium's burn and verification work.
TEST_F(OpticalTargetTest, AVerificationThreadThatCannotStartFailsAndTheNextMediumWorks) {
  ASSERT_EQ(Copy(0), S_OK);
  {
    // CreateThread fails with ERROR_NOT_ENOUGH_MEMORY while this scope lasts.
    zvtesting::ScopedFault fault("CreateThread", ERROR_NOT_ENOUGH_MEMORY, u"", 1, true);
    observer_.AnswerNext("UserMustCloseTray", {false});
    EXPECT_EQ(odd_.Verify(sources_, destinations_, skipped_, 1), E_FAIL);
    // Two hits: one thread for the verification and one for the retry the client asked for.
    EXPECT_EQ(fault.Hits(), 2u);
  }
  EXPECT_EQ(Writer().OperationId(), zvlib::CZVWriter::OPERATION_STATE_VERIFYING_FAILED);
  // A failed thread start is not turned into a user cancel, so the next medium's operations are
  // not aborted.
  EXPECT_FALSE(Writer().CancelRequested());
  // The retry locked the drive again; the next medium starts with it unlocked, as a copy does.
  ASSERT_EQ(odd_.UnlockDrive(), S_OK);
  ASSERT_EQ(Copy(0), S_OK);
  EXPECT_EQ(odd_.Verify(sources_, destinations_, skipped_, 1), S_OK);
  EXPECT_EQ(Writer().OperationId(), zvlib::CZVWriter::OPERATION_STATE_IDLE);
}

// The writer's events as the client sees them, T = 650 MB.
TEST_F(OpticalTargetTest, WriterEventsMapToTheObserver) {
  struct Case {
    LONG code, phase;
    ULONGLONG current, total;
    std::vector<std::string> calls;
  };
  // The megabytes come from the truncated percent: 1 of 3 gives 33%, and 650*33/100 truncates to
  // 214; 3 of 4 gives 75% and 487.
  const Case cases[] = {
      {6, 1, 0, 0, {"NotifyUser(23,1)"}},
      {9, 9, 0, 0, {"NotifyUser(26,0)"}},
      {21, 1, 0, 0, {"NotifyUser(36,1)", "ProgressInfo(2,0,0,650)", "IsoBuildStarted()", "IsoBuildProgress(0)"}},
      {21, 2, 50, 100, {"ProgressInfo(2,50,324,650)", "IsoBuildProgress(50)"}},
      {21, 4, 0, 0, {"ProgressInfo(2,100,650,650)", "NotifyUser(36,4)", "IsoBuildProgress(100)", "IsoBuildFinished()"}},
      {22, 2, 1, 3, {"ProgressInfo(0,33,214,650)"}},
      {22, 3, 0, 0, {"NotifyUser(16,3)"}},
      {22, 4, 0, 0, {"ProgressInfo(0,100,650,650)"}},
      {23, 1, 0, 0, {"ProgressInfo(0,0,0,650)", "CopyStarted()", "CopyProgress(0)"}},
      {23, 2, 10, 0, {"ProgressInfo(0,0,0,650)", "CopyProgress(0)"}},
      {23, 3, 0, 0, {"CopyFinalizing()", "NotifyUser(16,3)"}},
      {24, 1, 0, 0, {"NotifyUser(38,1)", "ProgressInfo(0,0,0,650)", "CopyStarted()", "CopyProgress(0)"}},
      {24, 3, 0, 0, {"NotifyUser(16,3)"}},
      {24, 4, 0, 0, {"ProgressInfo(0,100,650,650)", "NotifyUser(38,4)", "CopyProgress(100)", "CopyFinished()"}},
      {25, 4, 0, 0, {"ProgressInfo(0,100,650,650)", "CopyProgress(100)", "CopyFinished()"}},
      {26, 2, 3, 4, {"ProgressInfo(1,75,487,650)"}},
      {27, 1, 0, 0, {"NotifyUser(41,1)", "ProgressInfo(1,0,0,650)", "VerifStarted()", "VerifProgress(0)"}},
      {27, 4, 0, 0, {"ProgressInfo(1,100,650,650)", "NotifyUser(41,4)", "VerifProgress(100)", "VerifFinished()"}},
      {38, 1, 0, 0, {"CheckWaitMediaAbort(0)", "NotifyUser(52,1)"}},
      {10, 1, 0, 0, {}},
      {31, 4, 0, 0, {}},
      {21, 3, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.phase));
    // The shared observer is cleared so each case compares only its own calls.
    observer_.Clear();
    zvlib::ZVODDEventInfo info;
    info.phase = static_cast<zvlib::ZVODDEventPhase>(c.phase);
    info.current = c.current;
    info.total = c.total;
    EXPECT_EQ(odd_.OnEvent(static_cast<zvlib::ZVODDEventEnum>(c.code), &info), S_OK);
    EXPECT_EQ(observer_.Calls(), c.calls);
  }
  // Without an observer, an event that needs one answers E_FAIL.
  odd_.m_Observer = nullptr;
  zvlib::ZVODDEventInfo info;
  EXPECT_EQ(odd_.OnEvent(zvlib::ZVODD_TRAY_OPEN, &info), E_FAIL);
}

TEST_F(OpticalTargetTest, ConstantAnswersOfAnOpticalTarget) {
  // The device is its own target interface: the address returned is odd_ itself.
  EXPECT_EQ(odd_.GetTargetInterface(), static_cast<ZVITarget*>(&odd_));
  EXPECT_EQ(odd_.m_Info.m_Type, DEVICE_TYPE_OPTICAL_DEVICE);
  EXPECT_TRUE(odd_.CanBeBootable() && odd_.IsOpticalDrive() && odd_.HasTray() && odd_.HasUnlimitedSpace());
  // The target answers S_OK for any path, even one that does not exist.
  EXPECT_EQ(odd_.CheckFilesAreReadable(u"C:\\nothing"), S_OK);
  EXPECT_EQ(odd_.CheckAccess(), S_OK);
  odd_.SetOpticalTargetSwitch(true);
  EXPECT_TRUE(odd_.GetOpticalTargetSwitch());
  ASSERT_EQ(odd_.RefreshInfo(), S_OK);
  EXPECT_EQ(odd_.LockDrive(), S_OK);
  EXPECT_EQ(odd_.UnlockDrive(), S_OK);
  // After a refresh and a lock/unlock pair, forcing idle leaves the writer in
  // OPERATION_STATE_IDLE.
  EXPECT_EQ(odd_.ForceIdleState(), S_OK);
  EXPECT_EQ(Writer().OperationId(), zvlib::CZVWriter::OPERATION_STATE_IDLE);
}

}  // namespace
}  // namespace zvfilecopier
