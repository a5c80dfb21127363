// Verification of burnt media on a simulated drive: the disc is the image our flow built, written
// through the drive's test API, so the verification reads real bytes back from B:.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "optical/ZVVerif.h"
#include "platform/testing/win32_test.h"
#include "sim/opticaldrive.h"
#include "tests/optical/burn_fixture.h"
#include "win/files.h"

namespace zvtesting {
namespace {

using namespace zvlib;

constexpr WCHAR kDrive = u'B';
constexpr LONG kVerifyingFailed = CZVWriter::OPERATION_STATE_VERIFYING_FAILED;
constexpr std::size_t kMiB = 1 << 20;

class VerifyTest : public WriterTestBase {
 protected:
  VerifyTest() {
    machine_.OpticalDrive(kDrive)
        .Directory(u"C:\\Temp")
        .File(u"C:\\Src\\readme.txt", "read me\r\n")
        .File(u"C:\\Src\\empty.txt", "")
        .File(u"C:\\Src\\big.bin", std::string(3 * kMiB, 'x'))
        .File(u"C:\\Src\\Boot\\BCD", "store")
        .File(u"C:\\Src\\Data\\abcd.txt", "abcd")
        .File(u"C:\\Src\\Data\\deep\\inner.txt", "inner");
    writer_.SetTempFolder(u"C:\\Temp");
    writer_.SetDeleteIso(false);
    writer_.SetCallBack(&sink_);
  }

  // Builds the image of the sources with the writer's own flow and burns it onto B: through the
  // drive's test API; the writer is left in Burnt, as after a burn.
  void Burn() {
    writer_.SetBurnMode(BURN_MODE_BUILD_ISO_ONLY);
    ASSERT_EQ(writer_.BurnFiles(sources_, destinations_, u"", u"DISC"), S_OK);
    ASSERT_EQ(zvsim::LoadMedium(kDrive, zvsim::MediumKind::DvdPlusR), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::WriteImageFile(kDrive, u"C:\\Temp\\Image.iso.iso"), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::CloseSession(kDrive), zvsim::Result::Ok);
    ASSERT_EQ(writer_.OperationId(), CZVWriter::OPERATION_STATE_BURNT);
    sink_.entries.clear();
  }

  std::vector<SeenEvent> VerifyEvents() const {
    std::vector<SeenEvent> out;
    for (const auto& e : sink_.Events())
      if (e.code == 27 && e.phase != ZVODD_PHASE_PROGRESS) out.push_back(e);
    return out;
  }

  ZVPathList sources_{u"C:\\Src\\readme.txt", u"C:\\Src\\empty.txt", u"C:\\Src\\big.bin", u"C:\\Src\\Boot\\BCD",
                      u"C:\\Src\\Data"};
  ZVPathList destinations_{u"\\", u"\\", u"\\Files\\", u"\\Boot\\", u"\\Data\\"};
  RecordingMockWriter writer_;
  EventRecorder sink_;
};

TEST_F(VerifyTest, EqualTreesPassWithStepsPerMebibyte) {
  Burn();
  ASSERT_EQ(writer_.VerifyMedia(sources_, destinations_), S_OK);
  EXPECT_EQ(writer_.OperationId(), CZVWriter::OPERATION_STATE_IDLE);
  EXPECT_EQ(VerifyEvents(), (std::vector<SeenEvent>{{27, 1, false}, {27, 4, false}, {27, 0, false}}))
      << Describe(sink_.Events());
  // 3 MiB read on each side: a total of 6 and one step per mebibyte, counted up to it.
  std::vector<ULONGLONG> steps;
  for (const auto& e : sink_.entries) {
    if (e.event.code != 27 || e.event.phase == ZVODD_PHASE_NONE) continue;
    EXPECT_EQ(e.info.total, 6u);
    if (e.event.phase == ZVODD_PHASE_PROGRESS) steps.push_back(e.info.current);
  }
  EXPECT_EQ(steps, (std::vector<ULONGLONG>{1, 2, 3, 4, 5, 6}));
}

// A changed byte, a file missing on the disc and a file that cannot be read each fail it.
TEST_F(VerifyTest, DifferencesFail) {
  Burn();
  const struct {
    const char* what;
    std::function<void(ZVPathList&, ZVPathList&)> change;
    const char16_t* logged;
  } cases[] = {
      {"corrupted byte",
       [&](ZVPathList&, ZVPathList&) {
         std::string data(3 * kMiB, 'x');
         data[2 * kMiB + 17] = 'y';
         machine_.File(u"C:\\Src\\big.bin", data);
       },
       u"Warning: Verification Error : crc mismatch: \"C:\\Src\\big.bin\", \"B:\\Files\\big.bin\""},
      {"missing on disc",
       [&](ZVPathList& s, ZVPathList& d) {
         machine_.File(u"C:\\Src\\late.txt", "late");
         s.push_back(u"C:\\Src\\late.txt");
         d.push_back(u"\\");
       },
       u"Warning: Verification Error : dest file is missing: \"B:\\late.txt\""},
      {"corrupted inside a folder source",
       [&](ZVPathList&, ZVPathList&) { machine_.File(u"C:\\Src\\Data\\deep\\inner.txt", "innes"); },
       u"Warning: Verification Error : crc mismatch: \"C:\\Src\\Data\\deep\\inner.txt\", "
       u"\"B:\\Data\\deep\\inner.txt\""},
  };
  for (const auto& c : cases) {
    ZVPathList sources = sources_, destinations = destinations_;
    LogCapture log(machine_);
    c.change(sources, destinations);
    writer_.ForceOperationState(CZVWriter::OPERATION_STATE_BURNT);
    sink_.entries.clear();
    EXPECT_EQ(writer_.VerifyMedia(sources, destinations), E_FAIL) << c.what;
    EXPECT_EQ(writer_.OperationId(), kVerifyingFailed) << c.what;
    EXPECT_EQ(VerifyEvents(), (std::vector<SeenEvent>{{27, 1, false}, {27, 4, false}, {27, 0, false}})) << c.what;
    bool found = false;
    for (const auto& line : log.Lines()) found |= line.rfind(c.logged, 0) == 0;
    EXPECT_TRUE(found) << c.what << [&] {
      std::string all;
      for (const auto& line : log.Lines())
        if (line.find(u"Verification") != std::u16string::npos) all += zvplatform::Utf16ToUtf8(line) + "\n";
      return all;
    }();
    machine_.File(u"C:\\Src\\big.bin", std::string(3 * kMiB, 'x'));
    machine_.File(u"C:\\Src\\Data\\deep\\inner.txt", "inner");
  }
}

// The walk of a folder source goes on in the parent after a sub-folder stopped it; a good file
// there must not wipe out the difference found below.
TEST_F(VerifyTest, ADifferenceInASubFolderStaysWhenGoodFilesFollowIt) {
  machine_.File(u"C:\\Src\\Data\\zz.txt", "after the sub-folder");
  Burn();
  machine_.File(u"C:\\Src\\Data\\deep\\inner.txt", "innes");
  writer_.ForceOperationState(CZVWriter::OPERATION_STATE_BURNT);
  EXPECT_EQ(writer_.VerifyMedia(sources_, destinations_), E_FAIL);
  EXPECT_EQ(writer_.OperationId(), kVerifyingFailed);
}

// Unreadable on either side is a failure, never a match of two "unreadable" CRCs.
TEST_F(VerifyTest, UnreadableFileFails) {
  Burn();
  for (const char16_t* pattern : {u"C:\\Src\\readme.txt", u"B:\\readme.txt"}) {
    ScopedFault fault("ReadFile", ERROR_CRC, pattern, 1, true);
    writer_.ForceOperationState(CZVWriter::OPERATION_STATE_BURNT);
    EXPECT_EQ(writer_.VerifyMedia(sources_, destinations_), E_FAIL) << zvplatform::Utf16ToUtf8(pattern);
    EXPECT_GT(fault.Hits(), 0u);
  }
  CalcCrcBoost state(0, nullptr, nullptr);
  EXPECT_TRUE(state.CompareFiles(u"C:\\Src\\readme.txt", u"C:\\Src\\readme.txt") == std::nullopt);
  ScopedFault both("ReadFile", ERROR_CRC, u"C:\\Src\\*", 1, true);
  EXPECT_TRUE(state.CompareFiles(u"C:\\Src\\readme.txt", u"C:\\Src\\readme.txt").has_value());
}

// The boot store given as a file is skipped with a log line; a file merely named like it is not.
TEST_F(VerifyTest, OnlyTheBootStoreIsSkipped) {
  machine_.File(u"C:\\Src\\abcd.txt", "abcd");
  sources_.push_back(u"C:\\Src\\abcd.txt");
  destinations_.push_back(u"\\");
  Burn();
  machine_.File(u"C:\\Src\\Boot\\BCD", "rewritten at boot");
  LogCapture log(machine_);
  EXPECT_EQ(writer_.VerifyMedia(sources_, destinations_), S_OK);
  EXPECT_TRUE(log.Has(u"Info:    Boot configuration store not verified: C:\\Src\\Boot\\BCD"));

  machine_.File(u"C:\\Src\\abcd.txt", "abce");
  writer_.ForceOperationState(CZVWriter::OPERATION_STATE_BURNT);
  EXPECT_EQ(writer_.VerifyMedia(sources_, destinations_), E_FAIL);
}

TEST_F(VerifyTest, CancelDuringVerification) {
  Burn();
  sink_.onEvent = [&](ZVODDEventEnum code, const ZVODDEventInfo& info) {
    if (code == 27 && info.phase == ZVODD_PHASE_PROGRESS && info.current == 2) writer_.UserCancel();
  };
  EXPECT_EQ(writer_.VerifyMedia(sources_, destinations_), E_ABORT);
  EXPECT_EQ(writer_.OperationId(), kVerifyingFailed);
  EXPECT_EQ(sink_.Count(27), 2u + 1u + 1u + 1u);  // start, two steps, end, the final record
  // A request before the start stops at the start.
  writer_.ForceOperationState(CZVWriter::OPERATION_STATE_BURNT);
  sink_.onEvent = nullptr;
  sink_.entries.clear();
  writer_.SetUserCancel(true);
  EXPECT_EQ(writer_.VerifyMedia(sources_, destinations_), E_ABORT);
  EXPECT_EQ(VerifyEvents(), (std::vector<SeenEvent>{{27, 1, false}, {27, 4, false}, {27, 0, false}}));
}

// A helper thread that cannot be started (the first one, or a later one while the first runs)
// ends the verification as an unknown error: E_FAIL, the failed state, both end events, nothing
// left running; the writer is made idle as its owner does and the next burn and verification work.
TEST_F(VerifyTest, AHelperThreadThatCannotStartFailsTheVerificationAndTheNextOneWorks) {
  Burn();
  for (unsigned nth : {1u, 2u}) {
    SCOPED_TRACE(nth);
    writer_.ForceOperationState(CZVWriter::OPERATION_STATE_BURNT);
    sink_.entries.clear();
    LogCapture log(machine_);
    {
      ScopedFault fault("CreateThread", ERROR_NOT_ENOUGH_MEMORY, u"", nth);
      EXPECT_EQ(writer_.VerifyMedia(sources_, destinations_), E_FAIL);
      EXPECT_EQ(fault.Hits(), 1u);
    }
    EXPECT_EQ(writer_.OperationId(), kVerifyingFailed);
    EXPECT_EQ(VerifyEvents(), (std::vector<SeenEvent>{{27, 1, false}, {27, 4, false}, {27, 0, false}}));
    // Error lines may end with the thread's last error.
    const auto lines = log.Lines();
    const auto has = [&](const std::u16string& start) {
      return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(has(u"Error: Verification error, unknown error"));
    EXPECT_TRUE(has(u"Error: Found an exception with CreateThread: Resource temporarily unavailable."));
  }
  ASSERT_EQ(writer_.ForceOperationState(CZVWriter::OPERATION_STATE_IDLE), S_OK);
  zvsim::Eject(kDrive);
  Burn();
  EXPECT_EQ(writer_.VerifyMedia(sources_, destinations_), S_OK);
  EXPECT_EQ(writer_.OperationId(), CZVWriter::OPERATION_STATE_IDLE);

  // A file's CRC alone: the failure is the file's, with the exception's text.
  LogCapture log(machine_);
  CalcCrcBoost state(0, nullptr, nullptr);
  DWORD crc = 0;
  ScopedFault fault("CreateThread", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(state.ComputeFileCrc(u"C:\\Src\\readme.txt", crc), 1);
  const auto lines = log.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
    return line.rfind(u"Error: Found an exception with CreateThread: Resource temporarily unavailable.", 0) == 0;
  }));
}

// Verification clears the cancel request when it returns, whatever it answers, also when its state
// refuses it: a cancel never carries over to the next operation.
TEST_F(VerifyTest, TheCancelRequestEndsWithTheVerification) {
  Burn();
  for (LONG state : {CZVWriter::OPERATION_STATE_BURNT, CZVWriter::OPERATION_STATE_IDLE}) {
    writer_.ForceOperationState(state);
    writer_.SetUserCancel(true);
    EXPECT_EQ(writer_.VerifyMedia(sources_, destinations_),
              state == CZVWriter::OPERATION_STATE_BURNT ? E_ABORT : E_ACCESSDENIED);
    EXPECT_FALSE(writer_.CancelRequested()) << state;
  }
  writer_.ForceOperationState(CZVWriter::OPERATION_STATE_BURNT);
  EXPECT_EQ(writer_.VerifyMedia(sources_, destinations_), S_OK);
}

// Bad inputs: lists of different lengths, a source gone before the total, no drive at all.
TEST_F(VerifyTest, FailuresBeforeAnyComparison) {
  Burn();
  EXPECT_EQ(writer_.VerifyMedia(sources_, ZVPathList{u"\\"}), E_INVALIDARG);
  EXPECT_EQ(VerifyEvents(), (std::vector<SeenEvent>{{27, 4, false}, {27, 0, false}}));
  EXPECT_EQ(writer_.OperationId(), kVerifyingFailed);

  DeleteFileW(u"C:\\Src\\readme.txt");
  writer_.ForceOperationState(CZVWriter::OPERATION_STATE_BURNT);
  EXPECT_EQ(writer_.VerifyMedia(sources_, destinations_), E_FAIL);
  EXPECT_EQ(writer_.OperationId(), kVerifyingFailed);

  writer_.SetLetter(u'Q');
  writer_.ForceOperationState(CZVWriter::OPERATION_STATE_BURNT);
  sink_.entries.clear();
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(writer_.VerifyMedia(sources_, destinations_), static_cast<HRESULT>(0x8007000C));
  EXPECT_GE(GetTickCount64() - start, 20000u);
  EXPECT_EQ(sink_.Count(27), 1u);  // the final record only
}

// A source larger than the helpers' read-ahead window (256 MiB) is still compared with its copy,
// and a difference in its last mebibyte still fails it: the pair being compared is always read.
TEST_F(VerifyTest, SourceLargerThanTheReadAheadWindow) {
  constexpr std::uint64_t kBig = 300ull * kMiB;
  machine_.Directory(u"C:\\Big").Directory(u"C:\\Disc\\Data");
  machine_.File(u"C:\\Big\\after.txt", "after").File(u"C:\\Disc\\Data\\after.txt", "after");
  for (const char16_t* path : {u"C:\\Big\\huge.bin", u"C:\\Disc\\Data\\huge.bin"}) {
    std::ofstream out(machine_.HostPath(path), std::ios::binary);
    out.seekp(static_cast<std::streamoff>(kBig - 1));
    out.put('z');
  }
  const ZVPathList sources{u"C:\\Big\\huge.bin", u"C:\\Big\\after.txt"};
  const ZVPathList destinations{u"\\Data\\", u"\\Data\\"};
  CZVVerif verifier;
  const VerifProgressFn goOn = [](LONG, DWORD_PTR, DWORD, LPVOID) -> BOOL { return TRUE; };
  EXPECT_EQ(verifier.VerifyBurning(u"C:\\Disc\\", goOn, nullptr, sources, destinations), S_OK);

  {
    std::fstream out(machine_.HostPath(u"C:\\Disc\\Data\\huge.bin"), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(kBig - kMiB / 2));
    out.put('y');
  }
  EXPECT_EQ(verifier.VerifyBurning(u"C:\\Disc\\", goOn, nullptr, sources, destinations), E_FAIL);
}

}  // namespace
}  // namespace zvtesting
