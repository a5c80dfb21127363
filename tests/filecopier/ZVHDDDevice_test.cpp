// The disk and network target on folder-backed drives of a simulated machine: the observer's
// answers, cancellation, verification, commits in a real session database, platform faults, the
// image mode checked with xorriso, and the share connection.
#include "filecopier/targets/ZVHDDDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filecopier/ZVFileCopier.h"
#include "filecopier/ZVSessionDBManager.h"
#include "filecopier/fcresults.h"
#include "foundation/ZVLog.h"
#include "machine/handles.h"
#include "machine/machine.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/optical_fixtures.h"
#include "platform/testing/powercut.h"
#include "platform/testing/win32_test.h"
#include "platform/testing/tools.h"
#include "tests/filecopier/support/fake_targets.h"
#include "tests/filecopier/support/process_log.h"
#include "tests/filecopier/support/recording_observer.h"
#include "tests/foundation/log_lines.h"
#include "tests/optical/burn_fixture.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/text.h"
#include "win/volumes.h"

namespace zvfilecopier {
namespace {

using zvtesting::RecordingObserver;
using zvtesting::ScopedFault;

constexpr SYSTEMTIME kStart{2026, 12, 6, 12, 9, 0, 0, 0};

class DiskTargetTest : public ::testing::Test {
 protected:
  DiskTargetTest() : time_(kStart), disk_(DEVICE_TYPE_LOCAL_HARD_DRIVE) {
    machine_.Drive(u'C').Drive(u'E')
        .File(u"C:\\src\\a.txt", "alpha")
        .File(u"C:\\src\\b.txt", "bravo bravo")
        .File(u"C:\\tree\\top.txt", "top")
        .File(u"C:\\tree\\sub\\one.txt", "one")
        .File(u"C:\\tree\\sub\\two.txt", "two two")
        .File(u"C:\\tree\\sub\\deeper\\three.txt", "three")
        .Directory(u"C:\\out")
        .Build();
    disk_.m_Info.m_DeviceLetter = u'E';
    disk_.m_Observer = &observer_;
    disk_.m_pFakeSwitches = &fakes_;
  }

  HRESULT Copy(const PathVector& sources, const PathVector& destinations, bool commit = false, int mode = 0,
               const wstring16& volume = u"VOL", const wstring16& copyText = u"") {
    return disk_.Copy(sources, destinations, skipped_, mode, volume, copyText, commit);
  }
  HRESULT Verify(const PathVector& sources, const PathVector& destinations) {
    return disk_.Verify(sources, destinations, skipped_, 1);
  }
  std::string Target(std::u16string_view path) const {
    return machine_.Exists(path) ? machine_.ReadFile(path) : "<missing>";
  }

  zvtesting::MachineBuilder machine_;
  zvplatform::ScopedVirtualTime time_;
  FCFakeSwitches fakes_;
  RecordingObserver observer_;
  SkippedFiles skipped_;
  ZVHDDDevice disk_;
};

TEST_F(DiskTargetTest, FilesAndFoldersLandUnderTheirDestinationsAndVerify) {
  const PathVector sources{u"C:\\src\\a.txt", u"C:\\tree"};
  const PathVector destinations{u"\\docs", u"\\backup\\tree"};
  EXPECT_EQ(Copy(sources, destinations), S_OK);
  EXPECT_EQ(Target(u"E:\\docs\\a.txt"), "alpha");
  EXPECT_EQ(Target(u"E:\\backup\\tree\\top.txt"), "top");
  EXPECT_EQ(Target(u"E:\\backup\\tree\\sub\\deeper\\three.txt"), "three");
  EXPECT_EQ(observer_.CallsOf("CopyStarted").size(), 1u);
  EXPECT_EQ(observer_.CallsOf("CopyFinished").size(), 1u);
  // 5, then 5 + 3 + 7 + 3 bytes of the tree (sub before top.txt): whole percent of the 23 bytes.
  EXPECT_EQ(observer_.CallsOf("CopyProgress"),
            (std::vector<std::string>{"CopyProgress(21)", "CopyProgress(43)", "CopyProgress(56)",
                                      "CopyProgress(86)", "CopyProgress(100)"}));
  EXPECT_EQ(observer_.CallsOf("ProgressInfo").front(), "ProgressInfo(0,0,0,0)");
  EXPECT_EQ(Verify(sources, destinations), S_OK);
  EXPECT_EQ(observer_.CallsOf("ProgressInfo").back(), "ProgressInfo(1,100,0,0)");
}

TEST_F(DiskTargetTest, AnEmptyFileReportsItsCopyComplete) {
  machine_.File(u"C:\\src\\empty.bin", "");
  EXPECT_EQ(Copy({u"C:\\src\\empty.bin"}, {u"\\"}), S_OK);
  EXPECT_EQ(Target(u"E:\\empty.bin"), "");
  EXPECT_EQ(observer_.CallsOf("FileCopyProgress"),
            (std::vector<std::string>{"FileCopyProgress(C:\\src\\empty.bin,E:\\empty.bin,0,0,100)"}));
}

// What the client answers decides the fate of the file; the next entry is copied in every case,
// and the medium fails when any entry failed, also when the last one succeeded.
TEST_F(DiskTargetTest, ObserverAnswersDecideExistingFilesAndCopyErrors) {
  struct Case {
    const char* name;
    bool existing;            // E:\a.txt holds "old" before the copy
    const char* question;     // the question scripted
    std::vector<bool> answer;
    bool persistentFault;     // the copy of a.txt fails every time (else only once)
    HRESULT result;
    std::string aOnTarget;
    bool aSkipped;
  };
  const std::vector<Case> cases{
      {"overwrite no", true, "FileAlreadyExists", {false}, false, S_OK, "old", true},
      {"overwrite yes", true, "FileAlreadyExists", {true}, false, S_OK, "alpha", false},
      {"error retry", false, "CopyError", {true, false}, false, S_OK, "alpha", false},
      {"error skip", false, "CopyError", {false, true}, true, S_OK, "<missing>", true},
      {"error neither", false, "CopyError", {false, false}, true, E_FAIL, "<missing>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(u"E:\\a.txt");
    DeleteFileW(u"E:\\b.txt");
    if (c.existing) machine_.File(u"E:\\a.txt", "old");
    observer_.Clear();
    skipped_.clear();
    const bool copyError = std::string(c.question) == "CopyError";
    std::optional<ScopedFault> fault;
    if (copyError) fault.emplace("CopyFileExW", ERROR_ACCESS_DENIED, u"C:\\src\\a.txt", 1, c.persistentFault);
    if (copyError) observer_.AnswerAlways(c.question, {c.answer[0], c.answer[1]});
    else observer_.AnswerAlways(c.question, {c.answer[0]});
    EXPECT_EQ(Copy({u"C:\\src\\a.txt", u"C:\\src\\b.txt"}, {u"\\", u"\\"}), c.result);
    EXPECT_EQ(Target(u"E:\\a.txt"), c.aOnTarget);
    EXPECT_EQ(Target(u"E:\\b.txt"), "bravo bravo");
    EXPECT_EQ(skipped_.count(u"c:\\SRC\\A.TXT"), c.aSkipped ? 1u : 0u);
    if (copyError) {
      EXPECT_EQ(observer_.CallsOf("CopyError").front(), "CopyError(C:\\src\\a.txt,5,0,0)");
    }
  }
}

// The files of a folder the copy has just made are made without a look at their names: one that
// another program puts there meanwhile fails the copy's create (the system answers 80 for it) and is
// asked about as any file already there, kept on a no, and the folder's other files are copied.
TEST_F(DiskTargetTest, AFileAnotherProgramPutsInAFolderTheCopyMadeIsAskedAbout) {
  observer_.AnswerAlways("FileAlreadyExists", {false});
  const int id = zvplatform::AddFault({.op = "CopyFileExW",
                                       .pattern = u"C:\\tree\\sub\\one.txt",
                                       .nth = 1,
                                       .error = ERROR_FILE_EXISTS,
                                       .sideEffect = [this] { machine_.File(u"E:\\backup\\sub\\one.txt", "theirs"); }});
  EXPECT_EQ(Copy({u"C:\\tree"}, {u"\\backup"}), S_OK);
  EXPECT_EQ(zvplatform::FaultHits(id), 1u);
  zvplatform::RemoveFault(id);
  EXPECT_EQ(observer_.CallsOf("FileAlreadyExists"),
            (std::vector<std::string>{"FileAlreadyExists(E:\\backup\\sub\\one.txt,1)"}));
  EXPECT_EQ(observer_.Count("CopyError"), 0u);
  EXPECT_EQ(Target(u"E:\\backup\\sub\\one.txt"), "theirs");
  EXPECT_EQ(skipped_.count(u"C:\\tree\\sub\\one.txt"), 1u);
  EXPECT_EQ(Target(u"E:\\backup\\sub\\two.txt"), "two two");
  EXPECT_EQ(Target(u"E:\\backup\\sub\\deeper\\three.txt"), "three");
}

// In a folder the target already held, a file its listing did not hold is made without a look too:
// one another program puts there just before the copy's create is asked about, never overwritten.
TEST_F(DiskTargetTest, AFileAnotherProgramPutsInAHeldFolderAfterItsListingIsAskedAbout) {
  machine_.File(u"E:\\backup\\sub\\earlier.txt", "earlier");
  observer_.AnswerAlways("FileAlreadyExists", {false});
  const int id = zvplatform::AddFault({.op = "CopyFileExW",
                                       .pattern = u"C:\\tree\\sub\\one.txt",
                                       .nth = 1,
                                       .sideEffect = [this] { machine_.File(u"E:\\backup\\sub\\one.txt", "theirs"); },
                                       .fails = false});
  EXPECT_EQ(Copy({u"C:\\tree"}, {u"\\backup"}), S_OK);
  EXPECT_EQ(zvplatform::FaultHits(id), 1u);
  zvplatform::RemoveFault(id);
  EXPECT_EQ(observer_.CallsOf("FileAlreadyExists"),
            (std::vector<std::string>{"FileAlreadyExists(E:\\backup\\sub\\one.txt,1)"}));
  EXPECT_EQ(Target(u"E:\\backup\\sub\\one.txt"), "theirs");
  EXPECT_EQ(skipped_.count(u"C:\\tree\\sub\\one.txt"), 1u);
  EXPECT_EQ(Target(u"E:\\backup\\sub\\two.txt"), "two two");
  EXPECT_EQ(Target(u"E:\\backup\\sub\\earlier.txt"), "earlier");
}

// A repeated copy lists a folder the target holds, and its copy there, as the work names of its
// parent's folders are reserved; its own copy begins with those listings instead of listing both
// folders a second time.
TEST_F(DiskTargetTest, ARepeatedCopyListsEachFolderAndItsCopyOnce) {
  for (const char16_t* name : {u"top.txt", u"sub\\one.txt", u"sub\\two.txt", u"sub\\deeper\\three.txt"})
    machine_.File(std::u16string(u"E:\\tree\\") + name, "earlier");
  observer_.AnswerAlways("FileAlreadyExists", {true});
  const auto listings = [](const char16_t* folder) {  // "folder\*.*", the copy's listing
    return std::make_unique<ScopedFault>(zvplatform::FaultRule{"FindFirstFileW", std::u16string(folder) + u"\\???",
                                                                UINT_MAX, false, 0, SIZE_MAX, {}, false});
  };
  const auto sub = listings(u"C:\\tree\\sub"), subCopy = listings(u"E:\\tree\\sub");
  const auto deeper = listings(u"C:\\tree\\sub\\deeper"), deeperCopy = listings(u"E:\\tree\\sub\\deeper");
  EXPECT_EQ(Copy({u"C:\\tree"}, {u"\\tree"}), S_OK);
  EXPECT_EQ(sub->Calls(), 1u);
  EXPECT_EQ(subCopy->Calls(), 1u);
  EXPECT_EQ(deeper->Calls(), 1u);
  EXPECT_EQ(deeperCopy->Calls(), 1u);
  EXPECT_EQ(Target(u"E:\\tree\\sub\\deeper\\three.txt"), "three");
  EXPECT_EQ(Target(u"E:\\tree\\sub\\two.txt"), "two two");
}

TEST_F(DiskTargetTest, ARefusedOverwriteIsNeitherCopiedNorVerified) {
  machine_.File(u"E:\\a.txt", "different");
  observer_.AnswerAlways("FileAlreadyExists", {false});
  EXPECT_EQ(Copy({u"C:\\src\\a.txt"}, {u"\\"}), S_OK);
  EXPECT_EQ(observer_.CallsOf("FileAlreadyExists"), (std::vector<std::string>{"FileAlreadyExists(E:\\a.txt,1)"}));
  EXPECT_EQ(Verify({u"C:\\src\\a.txt"}, {u"\\"}), S_OK);
  EXPECT_EQ(Target(u"E:\\a.txt"), "different");
  EXPECT_EQ(observer_.Count("VerifFailed"), 0u);
}

TEST_F(DiskTargetTest, ACancelInsideASubFolderStopsTheMediumWithoutARetryQuestion) {
  // The client aborts while the first file of the sub-folder is being copied.
  bool armed = true;
  observer_.OnCall("FileCopyProgress", [&] {
    if (armed && observer_.CallsOf("FileCopyProgress").back().find("one.txt") != std::string::npos) {
      armed = false;
      disk_.SetCancel(true);
    }
  });
  observer_.AnswerAlways("CopyError", {true, false});  // a client that would retry for ever
  const PathVector sources{u"C:\\tree", u"C:\\src\\a.txt"};
  EXPECT_EQ(Copy(sources, {u"\\tree", u"\\"}), CANCELED_BY_USER);
  EXPECT_EQ(observer_.Count("CopyError"), 0u);
  EXPECT_EQ(Target(u"E:\\tree\\sub\\two.txt"), "<missing>");
  EXPECT_EQ(Target(u"E:\\a.txt"), "<missing>");
  EXPECT_EQ(Verify(sources, {u"\\tree", u"\\"}), CANCELED_BY_USER);

  // The next copy starts with both cancel indications clear.
  observer_.Clear();
  EXPECT_EQ(Copy(sources, {u"\\tree", u"\\"}), S_OK);
  EXPECT_EQ(Target(u"E:\\tree\\sub\\two.txt"), "two two");
  EXPECT_EQ(Target(u"E:\\a.txt"), "alpha");
}

TEST_F(DiskTargetTest, AVerificationMismatchIsRetriedAsAskedButNotForEver) {
  const PathVector sources{u"C:\\src\\a.txt"};
  ASSERT_EQ(Copy(sources, {u"\\"}), S_OK);
  machine_.File(u"E:\\a.txt", "alphX");

  // A client that always answers retry: the medium fails after a bounded number of questions.
  observer_.AnswerAlways("VerifFailed", {true});
  EXPECT_EQ(Verify(sources, {u"\\"}), E_FAIL);
  EXPECT_EQ(observer_.Count("VerifFailed"), static_cast<std::size_t>(ZVHDDDevice::kMaxVerifyRetries + 1));

  // A retry after the client mended the file passes.
  observer_.Clear();
  observer_.OnCall("VerifFailed", [&] { machine_.File(u"E:\\a.txt", "alpha"); }, 1);
  EXPECT_EQ(Verify(sources, {u"\\"}), S_OK);
  EXPECT_EQ(observer_.Count("VerifFailed"), 1u);

  // No retry: E_FAIL at once.
  machine_.File(u"E:\\a.txt", "alphX");
  observer_.Clear();
  observer_.AnswerAlways("VerifFailed", {false});
  EXPECT_EQ(Verify(sources, {u"\\"}), E_FAIL);
  EXPECT_EQ(observer_.Count("VerifFailed"), 1u);
}

TEST_F(DiskTargetTest, AFileUnreadableOnBothSidesFailsVerification) {
  const PathVector sources{u"C:\\src\\a.txt", u"C:\\tree"};
  ASSERT_EQ(Copy(sources, {u"\\", u"\\tree"}), S_OK);
  // Both CRCs fail alike; equal failures must not pass as equal files.
  ScopedFault fault("ReadFile", ERROR_READ_FAULT, u"*a.txt", 1, true);
  EXPECT_EQ(Verify({u"C:\\src\\a.txt"}, {u"\\"}), E_FAIL);
  EXPECT_GE(fault.Hits(), 2u);
  ScopedFault inTree("ReadFile", ERROR_READ_FAULT, u"E:\\tree\\sub\\two.txt", 1, true);
  EXPECT_EQ(Verify({u"C:\\tree"}, {u"\\tree"}), E_FAIL);
  EXPECT_GE(inTree.Hits(), 1u);
}

// A folder of many files is judged in its listing's order, whatever reads its files ahead: the first
// copy found unlike its source (changed, gone, unreadable) is the one named and logged, nothing after
// it is judged or reported, and a cancel stops it where it came.
TEST_F(DiskTargetTest, AFolderOfManyFilesIsJudgedInItsListingsOrderAndStopsAtItsFirstFault) {
  constexpr int kFiles = 60;
  for (int i = 0; i < kFiles; ++i)
    machine_.File(u"C:\\many\\f" + zvplatform::Utf8ToUtf16(std::to_string(i)) + u".txt", std::string(40 + i, 'a' + i % 26));
  // The order in which the folder lists its files (the host's, not the names').
  std::vector<wstring16> listed;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"C:\\many\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do
    if (data.cFileName[0] != u'.') listed.push_back(data.cFileName);
  while (FindNextFileW(find, &data));
  FindClose(find);
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(kFiles));
  const auto source = [&](int at) { return u"C:\\many\\" + listed[at]; };
  const auto copy = [&](int at) { return u"E:\\many\\" + listed[at]; };
  const auto linesStarting = [&](const zvlib::CZVString& file, const std::u16string& start) {
    const auto lines = zvtesting::LogLines(machine_.HostPath(file));
    return std::count_if(lines.begin(), lines.end(), [&](const std::u16string& l) { return l.rfind(start, 0) == 0; });
  };

  struct Case {
    const char* name;
    std::vector<int> changed, gone, unreadable;  // listing positions of the copies spoilt
    int cancelAt;                                // the file whose progress report cancels; -1: none
    HRESULT expected;
    int firstFault;  // the position named; -1: none
  };
  const Case cases[] = {
      {"all equal", {}, {}, {}, -1, S_OK, -1},
      {"three changed", {17, 33, 51}, {}, {}, -1, E_FAIL, 17},
      {"the first and the last changed", {0, kFiles - 1}, {}, {}, -1, E_FAIL, 0},
      {"gone before changed", {40}, {9}, {}, -1, E_FAIL, 9},
      {"changed before gone", {9}, {40}, {}, -1, E_FAIL, 9},
      {"unreadable source before changed", {45}, {}, {12}, -1, E_FAIL, 12},
      {"a cancel", {50}, {}, {}, 20, CANCELED_BY_USER, -1},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    skipped_.clear();
    disk_.SetCancel(false);
    ASSERT_EQ(Copy({u"C:\\many"}, {u"\\many"}), S_OK);
    observer_.Clear();
    for (int at : c.changed) machine_.File(copy(at), "changed " + std::to_string(at));
    for (int at : c.gone) ASSERT_TRUE(DeleteFileW(copy(at).c_str()));
    std::vector<std::unique_ptr<ScopedFault>> faults;
    for (int at : c.unreadable) faults.push_back(std::make_unique<ScopedFault>("ReadFile", ERROR_READ_FAULT, source(at), 1, true));
    if (c.cancelAt >= 0)
      observer_.OnCall("ProgressInfo", [&] {
        if (observer_.Count("ProgressInfo") == static_cast<std::size_t>(c.cancelAt) + 2) disk_.SetCancel(true);
      });
    const zvlib::CZVString log = zvtesting::OpenProcessLog(machine_, (u"C:\\Logs\\many" + zvplatform::Utf8ToUtf16(std::to_string(round++))).c_str());
    EXPECT_EQ(Verify({u"C:\\many"}, {u"\\many"}), c.expected);
    zvlib::CZVLog::GetInstance()->Close(FALSE);

    // One progress report before the first file, then one for each file judged equal.
    const int judged = c.firstFault >= 0 ? c.firstFault : c.cancelAt >= 0 ? c.cancelAt + 1 : kFiles;
    EXPECT_EQ(observer_.Count("ProgressInfo"), static_cast<std::size_t>(judged) + 1);
    const bool gone = c.firstFault >= 0 && std::count(c.gone.begin(), c.gone.end(), c.firstFault);
    EXPECT_EQ(disk_.m_GoneCopy, gone ? copy(c.firstFault) : u"");
    EXPECT_EQ(disk_.m_DifferingFile, c.firstFault >= 0 && !gone ? source(c.firstFault) : u"");
    // Only the file named is logged unlike its copy, with what its reads met.
    for (int at = 0; at < kFiles; ++at) {
      const long expected = at == c.firstFault ? 1 : 0;
      EXPECT_EQ(linesStarting(log, u"Error: Verification failed: (" + source(at) + u"=") +
                    linesStarting(log, u"Error: Verification failed: the copy of " + source(at) + u" "),
                expected)
          << zvplatform::Utf16ToUtf8(listed[at]);
      const bool unreadable = std::count(c.unreadable.begin(), c.unreadable.end(), at) > 0;
      EXPECT_EQ(linesStarting(log, u"Error: Failed to open file " + source(at)), unreadable && at == c.firstFault ? 1 : 0)
          << zvplatform::Utf16ToUtf8(listed[at]);
    }
    faults.clear();
    // The copies mended for the next case.
    for (int at : c.changed) machine_.File(copy(at), machine_.ReadFile(source(at)));
    for (int at : c.gone) machine_.File(copy(at), machine_.ReadFile(source(at)));
  }
}

// A real session database: only what was written (and, without verification, copied) is committed.
class DiskTargetDbTest : public DiskTargetTest {
 protected:
  void SetUp() override {
    machine_.Directory(u"C:\\db");
    ASSERT_EQ(db_.Create(u"C:\\db\\session.db"), S_OK);
    ASSERT_EQ(db_.BeginSession(u"S", 1700000000, 650, 1, 0), S_OK);
    ASSERT_EQ(db_.AddMedia(1), S_OK);
    for (const wstring16& source : sources_) {
      FileRecord r;
      r.SetSourcePath(source);
      r.SetDestinationPath(u"\\");
      r.MediaIndex = 1;
      r.State = kFilePlanned;
      ASSERT_EQ(db_.AddFile(r), S_OK);
    }
    disk_.m_pDBSessionManager = &db_;
    disk_.m_CurrentMediaNumber = 1;
  }
  std::vector<std::string> Committed() {
    std::vector<std::string> out;
    EXPECT_EQ(db_.FindFirstMediaFile(1), S_OK);
    FileRecord r;
    while (db_.FindNextMediaFile(r) == S_OK)
      if (r.State == kFileCommitted) out.push_back(zvplatform::Utf16ToUtf8(r.SourcePath));
    return out;
  }

  const PathVector sources_{u"C:\\src\\a.txt", u"C:\\src\\b.txt", u"C:\\tree"};
  const PathVector destinations_{u"\\", u"\\", u"\\tree"};
  ZVSessionDBManager db_;
};

TEST_F(DiskTargetDbTest, EachCopiedEntryIsCommittedWhenNoVerificationFollows) {
  EXPECT_EQ(Copy(sources_, destinations_, true), S_OK);
  EXPECT_EQ(Committed(), (std::vector<std::string>{"C:\\src\\a.txt", "C:\\src\\b.txt", "C:\\tree"}));
}

TEST_F(DiskTargetDbTest, OnlyVerifiedEntriesAreCommittedWithVerification) {
  ASSERT_EQ(Copy(sources_, destinations_, false), S_OK);
  EXPECT_TRUE(Committed().empty());
  machine_.File(u"E:\\b.txt", "tampered");
  EXPECT_EQ(Verify(sources_, destinations_), E_FAIL);
  EXPECT_EQ(Committed(), (std::vector<std::string>{"C:\\src\\a.txt"}));
}

// The volume's flush runs beside the verification, and a large file's flush as soon as it is
// copied: a flush that fails commits nothing, however the files compared, and the client hears the
// flush's code when nothing else failed; a medium whose files were never flushed is never called
// written. Every file here is flushed behind in the rows that say so.
TEST_F(DiskTargetDbTest, AFailedFlushOfTheMediumCommitsNothing) {
  struct Case {
    const char* name;
    bool verified;
    bool tampered;
    bool behind;  // E: emptied first: every file is new, and flushed behind
    std::u16string flushFails;
    HRESULT expected;
  };
  const HRESULT writeFault = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  for (const Case& c : {Case{"verified equal", true, false, false, u"\\\\.\\E:", writeFault},
                        Case{"one file differs", true, true, false, u"\\\\.\\E:", E_FAIL},
                        Case{"committed while copying", false, false, false, u"\\\\.\\E:", writeFault},
                        Case{"a file flushed behind, verified", true, false, true, u"E:\\b.txt", writeFault},
                        Case{"a file flushed behind, committed while copying", false, false, true, u"E:\\tree\\top.txt",
                             writeFault}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(db_.SetMediaFilesState(kFilePlanned, 1), S_OK);
    if (c.behind)
      for (const char16_t* copy : {u"E:\\a.txt", u"E:\\b.txt", u"E:\\tree"}) std::filesystem::remove_all(machine_.HostPath(copy));
    disk_.m_FlushBehindBytes = c.behind ? 1 : ULLONG_MAX;
    ScopedFault fault("FlushFileBuffers", ERROR_WRITE_FAULT, c.flushFails, 1, true);
    if (c.verified) {
      ASSERT_EQ(Copy(sources_, destinations_, false), S_OK);
      if (c.tampered) machine_.File(u"E:\\b.txt", "tampered");
      EXPECT_EQ(Verify(sources_, destinations_), c.expected);
    } else {
      EXPECT_EQ(Copy(sources_, destinations_, true), c.expected);
    }
    EXPECT_EQ(fault.Hits(), 1u);
    EXPECT_TRUE(Committed().empty());
  }
  // The same medium, flushed, commits what verified; a read-only file is flushed behind as any other.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\src\\a.txt", FILE_ATTRIBUTE_READONLY));
  disk_.m_FlushBehindBytes = 1;
  ASSERT_EQ(Copy(sources_, destinations_, false), S_OK);
  EXPECT_EQ(Verify(sources_, destinations_), S_OK);
  EXPECT_EQ(Committed(), (std::vector<std::string>{"C:\\src\\a.txt", "C:\\src\\b.txt", "C:\\tree"}));
  EXPECT_EQ(GetFileAttributesW(u"E:\\a.txt") & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

// A file the target holds is replaced by a copy flushed under a work name before it takes the
// file's name: when that flush fails, the file's copy fails as a write does. Its earlier copy keeps
// the name, whole; the work file goes, and the file is never committed. The other files, flushed,
// are committed where no verification follows.
TEST_F(DiskTargetDbTest, AReplacedFileWhoseFlushFailsKeepsItsEarlierCopyAndCommitsNothingOfIt) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed while copying" : "verified");
    ASSERT_EQ(db_.SetMediaFilesState(kFilePlanned, 1), S_OK);
    observer_.Clear();
    observer_.AnswerAlways("FileAlreadyExists", {true});
    observer_.AnswerAlways("CopyError", {false, false});
    machine_.File(u"E:\\a.txt", "earlier a").File(u"E:\\b.txt", "earlier b").File(u"E:\\tree\\top.txt", "earlier");
    // The second work file's flush: b.txt's.
    ScopedFault fault("FlushFileBuffers", ERROR_WRITE_FAULT, u"E:\\~zv*", 2, true);
    EXPECT_EQ(Copy(sources_, destinations_, commit), E_FAIL);
    EXPECT_EQ(fault.Hits(), 1u);
    EXPECT_EQ(observer_.CallsOf("CopyError"),
              (std::vector<std::string>{"CopyError(C:\\src\\b.txt," + std::to_string(ERROR_WRITE_FAULT) + ",0,0)"}));
    EXPECT_EQ(Target(u"E:\\b.txt"), "earlier b");
    EXPECT_EQ(Target(u"E:\\a.txt"), "alpha");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(machine_.HostPath(u"E:\\")))
      EXPECT_NE(entry.path().filename().string().rfind("~zv", 0), 0u) << entry.path();
    const std::vector<std::string> flushed{"C:\\src\\a.txt", "C:\\tree"};
    EXPECT_EQ(Committed(), commit ? flushed : std::vector<std::string>{});
  }
}

// A file another program made under a replace's work name, after the name was chosen and recorded:
// the copy wrote over it and renamed it onto the replaced file, and the medium's end removed every
// name the record held, the other's file too, also one made after the new copy left the name. The
// copy makes its work file only under a free name (another, a few times at most, else the copy
// fails as one whose name is taken), and the record names only what may hold this run's file.
TEST_F(DiskTargetDbTest, AFileAnotherMakesUnderAWorkNameStays) {
  struct Case {
    const char* name;
    unsigned taken;   // the copies of a.txt as each of which another makes its work name first
    bool takenAfter;  // another makes each work name of the copy once the copy is done
    HRESULT result;
    std::string a;
  };
  for (const Case& c : {Case{"taken as the copy begins", 1, false, S_OK, "alpha"},
                        Case{"taken at each try", UINT_MAX, false, E_FAIL, "earlier a"},
                        Case{"taken once the copy left it", 0, true, S_OK, "alpha"}}) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(machine_.HostPath(u"E:\\")))
      std::filesystem::remove_all(entry.path());
    machine_.File(u"E:\\a.txt", "earlier a");
    observer_.Clear();
    observer_.AnswerAlways("FileAlreadyExists", {true});
    observer_.AnswerAlways("CopyError", {false, false});
    // As each copy of a.txt begins, its work name is recorded and not yet made.
    std::vector<wstring16> names;
    unsigned copies = 0;
    zvplatform::FaultRule rule;
    rule.op = "CopyFileExW";
    rule.pattern = u"C:\\src\\a.txt";
    rule.persistent = true;
    rule.fails = false;
    rule.sideEffect = [&] {
      std::vector<wstring16> recorded;
      ASSERT_EQ(db_.GetWorkFiles(u"S", recorded), S_OK);
      for (const wstring16& work : recorded) {
        if (std::find(names.begin(), names.end(), work) != names.end()) continue;
        names.push_back(work);
        if (copies < c.taken) machine_.File(work, "another's");
      }
      ++copies;
    };
    {
      ScopedFault taking(std::move(rule));
      EXPECT_EQ(Copy(sources_, destinations_, true), c.result);
    }
    ASSERT_FALSE(names.empty());
    if (c.takenAfter)
      for (const wstring16& work : names) machine_.File(work, "another's");
    EXPECT_EQ(disk_.MediumDone(), S_OK);
    EXPECT_EQ(Target(u"E:\\a.txt"), c.a);
    EXPECT_EQ(Target(u"E:\\b.txt"), "bravo bravo");
    const std::vector<std::string> errors = observer_.CallsOf("CopyError");
    if (FAILED(c.result)) {
      EXPECT_EQ(errors, (std::vector<std::string>{"CopyError(C:\\src\\a.txt," + std::to_string(ERROR_FILE_EXISTS) + ",0,0)"}));
      EXPECT_EQ(copies, 4u);
    } else {
      EXPECT_TRUE(errors.empty());
    }
    // The other's files stay, and nothing of the copy's is left beside them or in the record.
    unsigned others = 0;
    for (const auto& entry : std::filesystem::directory_iterator(machine_.HostPath(u"E:\\")))
      others += entry.path().filename().string().rfind("~zv", 0) == 0;
    for (const wstring16& work : names) {
      if (machine_.Exists(work)) {
        EXPECT_EQ(machine_.ReadFile(work), "another's") << zvplatform::Utf16ToUtf8(work);
      }
    }
    const unsigned made = c.takenAfter ? static_cast<unsigned>(names.size()) : std::min<unsigned>(c.taken, 4);
    EXPECT_EQ(others, made);
    std::vector<wstring16> left;
    ASSERT_EQ(db_.GetWorkFiles(u"S", left), S_OK);
    EXPECT_TRUE(left.empty());
  }
}

// Full batches of replaces are flushed and renamed on a thread of their own while the copy goes on:
// a copy among them that cannot be flushed is still settled with the client before its entry is
// counted written: left off, it keeps its earlier copy and fails its entry alone; written again, it
// takes its name. No work file stays either way, and every other file holds its new copy.
TEST_F(DiskTargetDbTest, ABatchSettledBehindTheCopySettlesItsFailuresBeforeItsEntryIsWritten) {
  disk_.m_ReplaceBatchFiles = 1;  // each replaced file is a batch of its own, settled behind
  for (const bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "written again" : "left off");
    ASSERT_EQ(db_.SetMediaFilesState(kFilePlanned, 1), S_OK);
    observer_.Clear();
    observer_.AnswerAlways("FileAlreadyExists", {true});
    observer_.AnswerAlways("CopyError", {retry, false});
    machine_.File(u"E:\\a.txt", "earlier a").File(u"E:\\b.txt", "earlier b").File(u"E:\\tree\\top.txt", "earlier")
        .File(u"E:\\tree\\sub\\one.txt", "earlier").File(u"E:\\tree\\sub\\two.txt", "earlier")
        .File(u"E:\\tree\\sub\\deeper\\three.txt", "earlier");
    ScopedFault fault("FlushFileBuffers", ERROR_WRITE_FAULT, u"E:\\tree\\sub\\deeper\\~zv*");
    EXPECT_EQ(Copy(sources_, destinations_, true), retry ? S_OK : E_FAIL);
    EXPECT_EQ(fault.Hits(), 1u);
    EXPECT_EQ(observer_.CallsOf("CopyError"),
              (std::vector<std::string>{"CopyError(C:\\tree\\sub\\deeper\\three.txt," +
                                        std::to_string(ERROR_WRITE_FAULT) + ",0,0)"}));
    EXPECT_EQ(Target(u"E:\\tree\\sub\\deeper\\three.txt"), retry ? "three" : "earlier");
    // A failed entry stops where its failure is heard, a batch or two after the file.
    for (const auto& [name, bytes] : {std::pair{u"top.txt", "top"}, {u"sub\\one.txt", "one"}, {u"sub\\two.txt", "two two"}}) {
      const std::string held = Target(std::u16string(u"E:\\tree\\") + name);
      EXPECT_TRUE(held == bytes || (!retry && held == "earlier")) << held;
    }
    EXPECT_EQ(Target(u"E:\\a.txt"), "alpha");
    EXPECT_EQ(Target(u"E:\\b.txt"), "bravo bravo");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(machine_.HostPath(u"E:\\")))
      EXPECT_NE(entry.path().filename().string().rfind("~zv", 0), 0u) << entry.path();
    const std::vector<std::string> all{"C:\\src\\a.txt", "C:\\src\\b.txt", "C:\\tree"};
    EXPECT_EQ(Committed(), retry ? all : std::vector<std::string>(all.begin(), all.begin() + 2));
  }
}

// A repeated copy whose batches are flushed and renamed behind it, the power cut at each copy,
// write, flush and rename of it: at every cut each file holds its earlier copy or its new one, whole.
TEST_F(DiskTargetTest, APowerCutWhileBatchesSettleBehindTheCopyLeavesEveryFileWhole) {
  constexpr unsigned kMostCalls = 500;  // a bound for a sweep that never ends
  const std::vector<std::pair<std::u16string, std::string>> files{
      {u"top.txt", "top"}, {u"sub\\one.txt", "one"}, {u"sub\\two.txt", "two two"}, {u"sub\\deeper\\three.txt", "three"}};
  observer_.AnswerAlways("FileAlreadyExists", {true});
  observer_.AnswerAlways("CopyError", {false, false});
  unsigned cuts = 0, mixed = 0;
  for (unsigned n = 1; n < kMostCalls; ++n) {
    SCOPED_TRACE("power cut at call " + std::to_string(n));
    std::filesystem::remove_all(machine_.HostPath(u"E:\\tree"));
    for (const auto& [name, bytes] : files) machine_.File(u"E:\\tree\\" + name, "earlier " + bytes);
    bool cut = false;
    {
      zvtesting::PowerCutScope tracking;
      zvtesting::ScopedPowerCut power("CopyFileExW|WriteFile|FlushFileBuffers|SetFileInformationByHandle", u"", n);
      ZVHDDDevice disk(DEVICE_TYPE_LOCAL_HARD_DRIVE);
      disk.m_Info.m_DeviceLetter = u'E';
      disk.m_Observer = &observer_;
      disk.m_pFakeSwitches = &fakes_;
      disk.m_ReplaceBatchFiles = 1;
      const HRESULT copied = disk.Copy({u"C:\\tree"}, {u"\\tree"}, skipped_, 0, u"VOL", u"", false);
      cut = power.Cut();
      if (!cut) {
        EXPECT_EQ(copied, S_OK);
      }
    }
    unsigned renewed = 0;
    for (const auto& [name, bytes] : files) {
      const std::string held = Target(u"E:\\tree\\" + name);
      EXPECT_TRUE(held == bytes || held == "earlier " + bytes) << zvplatform::Utf16ToUtf8(name) << ": " << held;
      renewed += held == bytes;
    }
    if (!cut) {
      EXPECT_EQ(renewed, files.size());
      break;
    }
    ++cuts;
    mixed += renewed > 0 && renewed < files.size();
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(cuts, 8u) << "the cuts reached every file's copy, flush and rename";
  EXPECT_GT(mixed, 0u) << "a cut came between two files' renames";
}

// A replaced file's earlier copy is held open across its rename and let go behind the copy: by the
// medium's end every such handle is closed, also where the rename failed and the earlier copy kept
// its name, whether the batch settled behind the copy or at the entry's end.
TEST_F(DiskTargetTest, TheEarlierCopiesOfReplacedFilesAreLetGoByTheMediumsEnd) {
  observer_.AnswerAlways("FileAlreadyExists", {true});
  observer_.AnswerAlways("CopyError", {false, true});
  for (const std::size_t batch : {std::size_t{1}, std::size_t{1000}}) {
    SCOPED_TRACE("batches of " + std::to_string(batch));
    for (const char16_t* name : {u"top.txt", u"sub\\one.txt", u"sub\\two.txt", u"sub\\deeper\\three.txt"})
      machine_.File(std::u16string(u"E:\\tree\\") + name, "earlier");
    skipped_.clear();
    const std::size_t before = zvplatform::OpenHandleCount();
    {
      ZVHDDDevice disk(DEVICE_TYPE_LOCAL_HARD_DRIVE);
      disk.m_Info.m_DeviceLetter = u'E';
      disk.m_Observer = &observer_;
      disk.m_pFakeSwitches = &fakes_;
      disk.m_ReplaceBatchFiles = batch;
      // The second rename fails: its file keeps its earlier copy, and the client skips it.
      ScopedFault fault("SetFileInformationByHandle", ERROR_WRITE_FAULT, u"E:\\tree\\*", 2);
      EXPECT_EQ(disk.Copy({u"C:\\tree"}, {u"\\tree"}, skipped_, 0, u"VOL", u"", false), S_OK);
      EXPECT_EQ(fault.Hits(), 1u);
      EXPECT_EQ(disk.MediumDone(), S_OK);
      EXPECT_EQ(zvplatform::OpenHandleCount(), before);
    }
    unsigned earlier = 0;
    for (const auto& [name, bytes] : {std::pair{u"top.txt", "top"}, {u"sub\\one.txt", "one"}, {u"sub\\two.txt", "two two"},
                                      {u"sub\\deeper\\three.txt", "three"}}) {
      const std::string held = Target(std::u16string(u"E:\\tree\\") + name);
      EXPECT_TRUE(held == bytes || held == "earlier") << held;
      earlier += held == "earlier";
    }
    EXPECT_EQ(earlier, 1u);
  }
}

// Platform faults during the copy: the client hears the system's code, the medium fails, the other
// entries are written and committed, and the failed file is neither left half-written nor committed.
TEST_F(DiskTargetDbTest, FaultsAreReportedAndNothingIsLost) {
  struct Case {
    const char* name;
    const char* op;
    DWORD error;
    std::u16string pattern;
  };
  for (const Case& c : {Case{"read error", "ReadFile", ERROR_READ_FAULT, u"C:\\src\\b.txt"},
                        Case{"disk full", "WriteFile", ERROR_DISK_FULL, u"E:\\b.txt"}}) {
    SCOPED_TRACE(c.name);
    observer_.Clear();
    observer_.AnswerAlways("CopyError", {false, false});
    ScopedFault fault(c.op, c.error, c.pattern, 1, true);
    EXPECT_EQ(Copy(sources_, destinations_, true), E_FAIL);
    EXPECT_GE(fault.Hits(), 1u);
    EXPECT_EQ(observer_.CallsOf("CopyError"),
              (std::vector<std::string>{"CopyError(C:\\src\\b.txt," + std::to_string(c.error) + ",0,0)"}));
    EXPECT_EQ(Target(u"E:\\b.txt"), "<missing>");
    EXPECT_EQ(Target(u"E:\\tree\\sub\\deeper\\three.txt"), "three");
    EXPECT_EQ(Committed(), (std::vector<std::string>{"C:\\src\\a.txt", "C:\\tree"}));
  }
}

// What the client chose not to copy (a kept file, a file skipped after an error, a file skipped
// inside a folder) stays uncommitted, whether the medium is verified or not; the rest commits.
TEST_F(DiskTargetDbTest, SkippedFilesAreNeverCommitted) {
  for (const bool verified : {false, true}) {
    SCOPED_TRACE(verified ? "verified" : "committed while copying");
    ASSERT_EQ(db_.SetMediaFilesState(kFileBeingWritten, 1), S_OK);
    DeleteFileW(u"E:\\b.txt");
    std::filesystem::remove_all(machine_.HostPath(u"E:\\tree"));
    machine_.File(u"E:\\a.txt", "kept");
    observer_.Clear();
    skipped_.clear();
    observer_.AnswerAlways("FileAlreadyExists", {false});
    observer_.AnswerAlways("CopyError", {false, true});
    ScopedFault unreadable("CopyFileExW", ERROR_ACCESS_DENIED, u"C:\\tree\\sub\\two.txt", 1, true);
    EXPECT_EQ(Copy(sources_, destinations_, !verified), S_OK);
    EXPECT_GE(unreadable.Hits(), 1u);
    if (verified) {
      EXPECT_EQ(Verify(sources_, destinations_), S_OK);
    }
    EXPECT_EQ(Committed(), (std::vector<std::string>{"C:\\src\\b.txt"}));
    EXPECT_EQ(skipped_, (SkippedFiles{u"C:\\src\\a.txt", u"C:\\tree\\sub\\two.txt"}));
  }
}

// A folder that cannot be listed (a link that leaves the machine, a lasting listing fault) is never
// copied or verified as an empty folder: the client hears the folder's name and code, the medium
// fails and the folder is not committed; the other entries still are.
TEST_F(DiskTargetDbTest, AnUnlistableFolderFailsTheMedium) {
  struct Case {
    const char* name;
    std::u16string folder;
    DWORD error;
    bool link;
  };
  // The link case goes last: it replaces the folder for good.
  for (const Case& c : {Case{"listing fault", u"C:\\tree\\sub", ERROR_READ_FAULT, false},
                        Case{"link out of the machine", u"C:\\tree\\sub\\deeper", ERROR_PATH_NOT_FOUND, true}}) {
    SCOPED_TRACE(c.name);
    if (c.link) {
      ASSERT_TRUE(DeleteFileW(u"C:\\tree\\sub\\deeper\\three.txt"));
      ASSERT_TRUE(RemoveDirectoryW(c.folder.c_str()));
      machine_.Symlink(c.folder, "/");
    }
    std::optional<ScopedFault> fault;
    if (!c.link) fault.emplace("FindFirstFileW", c.error, c.folder + u"\\*", 1, true);
    observer_.Clear();
    observer_.AnswerAlways("CopyError", {false, false});
    skipped_.clear();
    EXPECT_EQ(Copy(sources_, destinations_, true), HRESULT_FROM_WIN32(c.error));
    EXPECT_EQ(observer_.CallsOf("CopyError"),
              (std::vector<std::string>{"CopyError(" + zvplatform::Utf16ToUtf8(c.folder) + "," +
                                        std::to_string(c.error) + ",0,0)"}));
    EXPECT_EQ(Committed(), (std::vector<std::string>{"C:\\src\\a.txt", "C:\\src\\b.txt"}));
    EXPECT_EQ(Verify(sources_, destinations_), HRESULT_FROM_WIN32(c.error)) << "nor verified as empty";
    // Skipped whole at the client's word: the medium passes without the folder, which stays uncommitted.
    observer_.AnswerAlways("CopyError", {false, true});
    skipped_.clear();
    EXPECT_EQ(Copy(sources_, destinations_, true), S_OK);
    EXPECT_EQ(skipped_, (SkippedFiles{c.folder}));
    EXPECT_EQ(Verify(sources_, destinations_), S_OK);
    EXPECT_EQ(Committed(), (std::vector<std::string>{"C:\\src\\a.txt", "C:\\src\\b.txt"}));
  }
}

TEST_F(DiskTargetTest, ADriveThatFillsUpFailsTheFileThatDoesNotFit) {
  machine_.Capacity(u'E', 12);
  observer_.AnswerAlways("CopyError", {false, false});
  EXPECT_EQ(Copy({u"C:\\src\\a.txt", u"C:\\src\\b.txt"}, {u"\\", u"\\"}), E_FAIL);
  EXPECT_EQ(Target(u"E:\\a.txt"), "alpha");
  EXPECT_EQ(Target(u"E:\\b.txt"), "<missing>");
  EXPECT_EQ(observer_.CallsOf("CopyError"),
            (std::vector<std::string>{"CopyError(C:\\src\\b.txt,112,0,0)"}));
}

// A repeated copy writes each new copy beside the earlier copies its batch still holds only while
// the volume has the room; the room is looked at once and counted down by each file written, not
// looked at for every file. Another program that fills the disk after the look must not make a file
// fail that a look would have let through: its copy finds the disk full, the earlier copies' room is
// given back, and the copy is made. A disk that stays full still fails the file, asked about once.
TEST_F(DiskTargetTest, ARepeatedCopyCountsTheRoomItWritesAndStillFitsWhatALookWouldHave) {
  constexpr int kFiles = 8;
  constexpr std::size_t kBytes = 256 << 10;
  struct Case {
    const char* name;
    std::uint64_t capacity;  // beside the earlier copies: a look's room lasts for some files
    bool filled;             // another program leaves 64 KiB free as the third file's copy begins
    bool staysFull;          // the third file's copy finds the disk full every time
    unsigned mostLooks;      // at the volume's room
  };
  for (const Case& c : {Case{"room to spare", 16 << 20, false, false, 1}, Case{"filled after the look", 4 << 20, true, false, 10},
                        Case{"full for good", 4 << 20, false, true, 10}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(machine_.HostPath(u"E:\\big"));
    std::filesystem::remove(machine_.HostPath(u"E:\\filler"));
    for (int i = 1; i <= kFiles; ++i) {
      const std::u16string name = u"f" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".bin";
      machine_.File(u"C:\\big\\" + name, std::string(kBytes, static_cast<char>('a' + i)));
      machine_.File(u"E:\\big\\" + name, std::string(kBytes, 'e'));
    }
    machine_.Capacity(u'E', c.capacity);
    observer_.Clear();
    observer_.AnswerAlways("FileAlreadyExists", {true});
    observer_.AnswerAlways("CopyError", {false, false});
    const auto fill = [] {
      ULARGE_INTEGER available{};
      ASSERT_TRUE(GetDiskFreeSpaceExW(u"E:\\", &available, nullptr, nullptr));
      const std::string bytes(available.QuadPart - (64 << 10), 'x');
      HANDLE h = CreateFileW(u"E:\\filler", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
      CloseHandle(h);
    };
    ScopedFault filler(zvplatform::FaultRule{"CopyFileExW", u"C:\\big\\f3.bin", c.filled ? 1u : UINT_MAX, false, 0,
                                             SIZE_MAX, fill, false});
    ScopedFault full("CopyFileExW", ERROR_DISK_FULL, u"C:\\big\\f3.bin", c.staysFull ? 1u : UINT_MAX, true);
    ScopedFault looks(zvplatform::FaultRule{"GetDiskFreeSpaceExW", u"", UINT_MAX, false, 0, SIZE_MAX, {}, false});
    ZVHDDDevice disk(DEVICE_TYPE_LOCAL_HARD_DRIVE);
    disk.m_Info.m_DeviceLetter = u'E';
    disk.m_Observer = &observer_;
    disk.m_pFakeSwitches = &fakes_;
    skipped_.clear();
    EXPECT_EQ(disk.Copy({u"C:\\big"}, {u"\\big"}, skipped_, 0, u"VOL", u"", false), c.staysFull ? E_FAIL : S_OK);
    EXPECT_EQ(disk.MediumDone(), S_OK);
    EXPECT_EQ(filler.Hits(), c.filled ? 1u : 0u);
    EXPECT_LE(looks.Calls(), c.mostLooks);
    // Asked about once, the file fails its entry: the copy stops there.
    EXPECT_EQ(full.Hits(), c.staysFull ? 2u : 0u);
    EXPECT_EQ(observer_.CallsOf("CopyError"),
              c.staysFull ? std::vector<std::string>{"CopyError(C:\\big\\f3.bin,112,0,0)"} : std::vector<std::string>{});
    for (int i = 1; i <= kFiles; ++i) {
      const std::u16string name = u"E:\\big\\f" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".bin";
      const bool kept = c.staysFull && i >= 3;
      const std::string held = Target(name);
      EXPECT_TRUE(held == std::string(kBytes, kept ? 'e' : static_cast<char>('a' + i)))
          << "f" << i << ".bin holds " << held.size() << " bytes from " << held.substr(0, 1);
    }
    for (const auto& entry : std::filesystem::directory_iterator(machine_.HostPath(u"E:\\big")))
      EXPECT_NE(entry.path().filename().string().rfind("~zv", 0), 0u) << entry.path();
  }
}

TEST_F(DiskTargetTest, FakeSwitchesSimulateOnlyTogether) {
  struct Case {
    int burn, failBurn, verify, failVerify;
    HRESULT copy, verifyResult;
    bool copied;
  };
  for (const Case& c : {Case{0, 1, 0, 1, S_OK, S_OK, true}, Case{1, 0, 1, 0, S_OK, S_OK, false},
                        Case{1, 1, 1, 1, E_FAIL, E_FAIL, false}}) {
    SCOPED_TRACE(std::to_string(c.burn) + std::to_string(c.failBurn));
    DeleteFileW(u"E:\\a.txt");
    fakes_.FakeBurn = c.burn;
    fakes_.FakeFailBurn = c.failBurn;
    fakes_.FakeVerify = c.verify;
    fakes_.FakeFailVerify = c.failVerify;
    EXPECT_EQ(Copy({u"C:\\src\\a.txt"}, {u"\\"}), c.copy);
    EXPECT_EQ(machine_.Exists(u"E:\\a.txt"), c.copied);
    EXPECT_EQ(Verify({u"C:\\src\\a.txt"}, {u"\\"}), c.verifyResult);
  }
}

TEST_F(DiskTargetTest, ImageModeBuildsAnIsoNamedAfterTheVolumeInTheCopyFolder) {
  const PathVector sources{u"C:\\src\\a.txt", u"C:\\tree"};
  EXPECT_EQ(Copy(sources, {u"\\docs", u"\\tree"}, false, 3, u"BACKUP_1", u"C:\\out\\"), S_OK);
  ASSERT_TRUE(machine_.Exists(u"C:\\out\\BACKUP_1.iso"));
  EXPECT_EQ(zvtesting::XorrisoFiles(machine_.HostPath(u"C:\\out\\BACKUP_1.iso")),
            (std::vector<std::string>{"/docs/a.txt", "/tree/sub/deeper/three.txt", "/tree/sub/one.txt",
                                      "/tree/sub/two.txt", "/tree/top.txt"}));
  EXPECT_FALSE(machine_.Exists(u"E:\\docs"));
  EXPECT_GE(observer_.Count("ProgressInfo"), 1u);
  EXPECT_EQ(observer_.CallsOf("ProgressInfo").back().rfind("ProgressInfo(2,100,", 0), 0u);

  // A volume name is one file name: it never places the image elsewhere.
  EXPECT_EQ(Copy(sources, {u"\\docs", u"\\tree"}, false, 3, u"..\\..\\escaped", u"C:\\out"), S_OK);
  EXPECT_TRUE(machine_.Exists(u"C:\\out\\escaped.iso"));
  EXPECT_FALSE(machine_.Exists(u"C:\\escaped.iso"));

  // Without an observer there is nobody to report to.
  disk_.m_Observer = nullptr;
  EXPECT_EQ(Copy(sources, {u"\\", u"\\"}, false, 3, u"X", u"C:\\out"), ERROR_IMAGE_COPY_WITHOUT_OBSERVER);
}

TEST_F(DiskTargetTest, ACancelDuringTheImageBuildStopsIt) {
  machine_.File(u"C:\\big\\data.bin", std::string(4 << 20, 'x'));
  observer_.OnCall("ProgressInfo", [&] { disk_.SetCancel(true); }, 1);
  EXPECT_EQ(Copy({u"C:\\big"}, {u"\\big"}, false, 3, u"BIG", u"C:\\out"), CANCELED_BY_USER);
}

TEST_F(DiskTargetTest, BaseAnswersOfADiskTarget) {
  EXPECT_EQ(disk_.GetTargetInterface(), static_cast<ZVITarget*>(&disk_));
  EXPECT_EQ(disk_.GetDevice(), &disk_);
  EXPECT_FALSE(disk_.IsBootable());
  EXPECT_TRUE(disk_.GetBootPath().empty());
  EXPECT_TRUE(disk_.m_bFirstMediaOnly);
  EXPECT_FALSE(disk_.CanBeBootable());
  EXPECT_FALSE(disk_.HasUnlimitedSpace());
  int type = 0, status = 0;
  EXPECT_EQ(disk_.WaitForMedia(0x10, true, &type, &status), E_NOTIMPL);
  for (HRESULT hr : {disk_.LockDrive(), disk_.UnlockDrive(), disk_.OpenTray(), disk_.CloseTray(), disk_.Validate()})
    EXPECT_EQ(hr, S_OK);

  disk_.m_Info.m_Capacity = 1000;
  disk_.m_Info.m_AvailableSpace = 10;
  EXPECT_EQ(disk_.GetAvailableSpace(), 10);
  EXPECT_EQ(disk_.SetBootable(true, u"RESCUE", false, true, false), S_OK);
  EXPECT_EQ(disk_.GetAvailableSpace(), 1000);  // the disk will be repartitioned
  EXPECT_EQ(disk_.GetBootPath(), u"RESCUE");

  ZVHDDDevice usb(DEVICE_REMOVABLE_USB_DEVICE);
  EXPECT_TRUE(usb.CanBeBootable());
  EXPECT_EQ(usb.CheckAccess(), S_OK);

  machine_.File(u"C:\\tmp1", "1").File(u"C:\\tmp3", "3");
  disk_.m_FilesToDelete = {u"C:\\tmp1", u"C:\\tmp2", u"C:\\tmp3"};
  disk_.DeleteListedFiles();
  EXPECT_FALSE(machine_.Exists(u"C:\\tmp1"));
  EXPECT_FALSE(machine_.Exists(u"C:\\tmp3"));
  EXPECT_EQ(disk_.m_FilesToDelete.size(), 3u);
}

// Preparing a medium gives the volume the name set for it; a name the volume cannot take leaves
// its label and does not fail the medium.
TEST_F(DiskTargetTest, PrepareLabelsTheVolume) {
  const auto label = [] {
    WCHAR text[64] = {};
    EXPECT_TRUE(GetVolumeInformationW(u"E:\\", text, 64, nullptr, nullptr, nullptr, nullptr, 0));
    return std::u16string(text);
  };
  EXPECT_EQ(disk_.Prepare(), S_OK);
  EXPECT_EQ(label(), u"");
  ASSERT_EQ(disk_.SetTargetVolName(u"BACKUP_2"), S_OK);
  EXPECT_EQ(disk_.Prepare(), S_OK);
  EXPECT_EQ(label(), u"BACKUP_2");
  ASSERT_EQ(disk_.SetTargetVolName(u"A NAME LONGER THAN THIRTY-TWO CHARS"), S_OK);
  EXPECT_EQ(disk_.Prepare(), S_OK);
  EXPECT_EQ(label(), u"BACKUP_2");
}

TEST_F(DiskTargetTest, SourceChecksMeasureAndOpenEveryFile) {
  LONGLONG size = 0;
  EXPECT_EQ(disk_.GetSourceSize(u"C:\\tree", size), S_OK);
  EXPECT_EQ(size, 18);
  EXPECT_EQ(disk_.GetSourceSize(u"C:\\src\\b.txt", size), S_OK);
  EXPECT_EQ(size, 11);
  EXPECT_TRUE(FAILED(disk_.GetSourceSize(u"C:\\src\\none.txt", size)));
  EXPECT_EQ(disk_.CheckFilesAreReadable(u"C:\\tree"), S_OK);
  EXPECT_EQ(disk_.CheckFilesAreReadable(u"C:\\src\\none.txt"), E_FAIL);
  ScopedFault locked("CreateFileW", ERROR_SHARING_VIOLATION, u"C:\\tree\\sub\\two.txt", 1, true);
  EXPECT_EQ(disk_.CheckFilesAreReadable(u"C:\\tree"), E_FAIL);
}

// The description read from the disk that holds the volume: the partition's size, the volume's
// used space, the disk's name and bus, and the volume's label and serial.
TEST(DiskTargetRefreshTest, DescribesTheVolumeFromItsDiskAndPartition) {
  constexpr std::uint64_t MiB = 1 << 20;
  for (const char* bus : {"IDE", "USBSTOR"}) {
    SCOPED_TRACE(bus);
    zvtesting::MachineBuilder m;
    zvplatform::ScopedVirtualTime time(kStart);
    const std::string image = zvtesting::AddDisk(m, 0, 64 * MiB, bus);
    zvtesting::Sfdisk(image, "label: dos\n,8M,6\n,32M,7\n");
    m.Drive(u'C').Drive(u'E', zvtesting::DriveKind::Fixed, u"NTFS", u"DATA").DiskRegion(u'E', 0, 2)
        .Serial(u'E', 0x1234ABCD).Capacity(u'E', 32 * MiB).File(u"E:\\used.bin", std::string(3 * MiB, 'u'))
        .Build();
    ZVHDDDevice disk(DEVICE_TYPE_LOCAL_HARD_DRIVE);
    disk.m_Info.m_DeviceLetter = u'e';
    ASSERT_EQ(disk.RefreshInfo(), S_OK);
    const ZVDeviceInfo& info = disk.Info();
    EXPECT_EQ(info.m_Name, u"ZV Test Disk 0");
    EXPECT_EQ(info.m_DeviceLetter, u'E');
    EXPECT_EQ(info.m_Capacity, 32);
    EXPECT_EQ(info.m_AvailableSpace, 29);
    EXPECT_EQ(info.m_DiskNumber, 0u);
    EXPECT_EQ(info.m_PartitionNumber, 2u);
    EXPECT_EQ(info.m_bFlash, std::string(bus) == "USBSTOR");
    EXPECT_EQ(info.m_FileSystem, u"NTFS");
    EXPECT_EQ(info.m_VolumeLabel, u"DATA");
    EXPECT_EQ(info.m_VolumeSerialNumber, 0x1234ABCDu);

    ZVHDDDevice none(DEVICE_TYPE_LOCAL_HARD_DRIVE);
    EXPECT_EQ(none.RefreshInfo(), E_FAIL);
    none.m_Info.m_DeviceLetter = u'Q';
    EXPECT_EQ(none.RefreshInfo(), E_FAIL);
  }
}

// ---- network share

class NetworkTargetTest : public ::testing::Test {
 protected:
  NetworkTargetTest() : time_(kStart), share_(DEVICE_TYPE_NETWORK_HARD_DRIVE) {
    machine_.Drive(u'C').File(u"C:\\src\\a.txt", "alpha").Share(u"nas", u"backup", u"zv,operator", u"secret");
    machine_.Spec().windows.user = u"operator";
    machine_.Share(u"nas", u"private", u"someone", u"x").Build();
    share_.m_Observer = &observer_;
  }
  void SetParameter(int index, const WCHAR* text) {
    GenericParam p;
    p.SetString(text);
    ASSERT_EQ(share_.SetDeviceParameter(index, p), S_OK);
  }

  zvtesting::MachineBuilder machine_;
  zvplatform::ScopedVirtualTime time_;
  RecordingObserver observer_;
  ZVHDDDevice share_;
};

TEST_F(NetworkTargetTest, MissingOrRefusedSharesFail) {
  for (const WCHAR* path : {u"\\\\nas\\nothere", u"\\\\elsewhere\\backup", u"\\\\nas\\private"}) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(path));
    SetParameter(ZVHDDDevice::PARAM_NETWORK_PATH, path);
    EXPECT_EQ(share_.begin(), E_FAIL);
    EXPECT_EQ(share_.CheckAccess(), E_FAIL);
  }
}

TEST_F(NetworkTargetTest, AReachableShareConnectsPassesTheWriteTestAndTakesTheCopy) {
  SetParameter(ZVHDDDevice::PARAM_NETWORK_PATH, u"\\\\nas\\backup");
  EXPECT_TRUE(share_.HasUnlimitedSpace());
  EXPECT_EQ(share_.begin(), S_OK);
  EXPECT_EQ(share_.end(), S_OK);
  // The connection stays after end.
  EXPECT_EQ(zvplatform::machine::ReadState(*zvplatform::machine::Current(), "netuse"), "\\\\NAS\\BACKUP\n");
  EXPECT_EQ(share_.CheckAccess(), S_OK);
  EXPECT_FALSE(machine_.Exists(u"\\\\nas\\backup\\access"));

  SkippedFiles skipped;
  EXPECT_EQ(share_.Copy({u"C:\\src\\a.txt"}, {u"\\set1"}, skipped, 0, u"V", u"", false), S_OK);
  EXPECT_EQ(machine_.ReadFile(u"\\\\nas\\backup\\set1\\a.txt"), "alpha");
  EXPECT_EQ(share_.Verify({u"C:\\src\\a.txt"}, {u"\\set1"}, skipped, 1), S_OK);

  machine_.File(u"\\\\nas\\backup\\access", "left over");
  EXPECT_EQ(share_.CheckAccess(), E_FAIL);
  EXPECT_EQ(machine_.ReadFile(u"\\\\nas\\backup\\access"), "left over");
}

// A share's files are flushed one by one before they are committed; a read-only one (the copy keeps
// its source's attribute) as well, behind the copy too, and it stays read-only. Regression: its flush asked for write
// access, failed, and the medium was never committed.
TEST_F(NetworkTargetTest, AReadOnlyFileOnAShareIsFlushedAndCommitted) {
  machine_.Directory(u"C:\\db");
  ZVSessionDBManager db;
  ASSERT_EQ(db.Create(u"C:\\db\\session.db"), S_OK);
  ASSERT_EQ(db.BeginSession(u"S", 1700000000, 650, 1, 0), S_OK);
  ASSERT_EQ(db.AddMedia(1), S_OK);
  FileRecord row;
  row.SetSourcePath(u"C:\\src\\a.txt");
  row.SetDestinationPath(u"\\");
  row.MediaIndex = 1;
  row.State = kFilePlanned;
  ASSERT_EQ(db.AddFile(row), S_OK);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\src\\a.txt", FILE_ATTRIBUTE_READONLY));
  SetParameter(ZVHDDDevice::PARAM_NETWORK_PATH, u"\\\\nas\\backup");
  ASSERT_EQ(share_.begin(), S_OK);
  share_.m_pDBSessionManager = &db;
  share_.m_CurrentMediaNumber = 1;
  for (const bool verified : {false, true}) {
    SCOPED_TRACE(verified ? "verified, flushed behind the copy too" : "committed while copying");
    ASSERT_EQ(db.SetMediaFilesState(kFilePlanned, 1), S_OK);
    share_.m_FlushBehindBytes = verified ? 1 : ULLONG_MAX;
    SkippedFiles skipped;
    observer_.AnswerAlways("FileAlreadyExists", {true});
    ASSERT_EQ(share_.Copy({u"C:\\src\\a.txt"}, {u"\\"}, skipped, 0, u"V", u"", !verified), S_OK);
    if (verified) {
      EXPECT_EQ(share_.Verify({u"C:\\src\\a.txt"}, {u"\\"}, skipped, 1), S_OK);
    }
    ASSERT_EQ(db.FindFirstMediaFile(1), S_OK);
    ASSERT_EQ(db.FindNextMediaFile(row), S_OK);
    EXPECT_EQ(row.State, kFileCommitted);
    EXPECT_NE(GetFileAttributesW(u"\\\\nas\\backup\\a.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  }
}

TEST_F(NetworkTargetTest, ThePasswordStaysInTheDescriptionAndOutOfTheLog) {
  zvtesting::LogCapture log(machine_);
  SetParameter(ZVHDDDevice::PARAM_NETWORK_PATH, u"\\\\nas\\backup");
  SetParameter(ZVHDDDevice::PARAM_USER_NAME, u"operator");
  SetParameter(ZVHDDDevice::PARAM_PASSWORD, u"Pa55-w0rd");
  EXPECT_EQ(share_.begin(), S_OK);
  EXPECT_EQ(share_.CheckAccess(), S_OK);
  SkippedFiles skipped;
  EXPECT_EQ(share_.Copy({u"C:\\src\\a.txt", u"C:\\src\\none"}, {u"\\", u"\\"}, skipped, 0, u"V", u"", false), E_INVALIDARG);
  EXPECT_EQ(share_.Verify({u"C:\\src\\a.txt"}, {u"\\"}, skipped, 1), S_OK);

  GenericParam p;
  EXPECT_EQ(share_.GetDeviceParameter(ZVHDDDevice::PARAM_PASSWORD, p), S_OK);
  EXPECT_EQ(p.GetText(), u"Pa55-w0rd");
  EXPECT_EQ(share_.Info().m_NetworkPassword, u"Pa55-w0rd");
  EXPECT_EQ(share_.SetDeviceParameter(3, p), E_INVALIDARG);
  EXPECT_EQ(share_.GetDeviceParameter(-1, p), E_INVALIDARG);

  const auto lines = log.Lines();
  EXPECT_GT(lines.size(), 5u);
  for (const auto& line : lines) EXPECT_EQ(line.find(u"Pa55-w0rd"), std::u16string::npos) << zvplatform::Utf16ToUtf8(line);
}


// ---- a power cut during a copy

// The power goes at one write or flush of a whole disk copy (three media of 1 MB, verified), each
// in turn over the shards; the machine then starts again and the copy is resumed (or, without a
// plan, made anew): every medium then holds its sources. A cut never loses a file that the session
// database calls written. Regression: the files of a medium were committed without a flush, and
// a cut after the commit left them missing while the resume skipped them.
class PowerCutCopyTest : public ::testing::TestWithParam<unsigned> {
 public:
  static constexpr unsigned kShards = 32;

 protected:
  static constexpr std::size_t kKiB = 1024;

  void NewMachine() {
    machine_ = std::make_unique<zvtesting::MachineBuilder>();
    machine_->Drive(u'C').Drive(u'E').Directory(u"C:\\db");
    const char* names[] = {"a.bin", "b.bin", "sub\\c.bin", "sub\\d.bin", "sub\\deep\\e.bin", "f.txt"};
    for (int i = 0; i < 6; ++i) {
      std::string bytes(i == 5 ? 17 : 400 * kKiB, static_cast<char>('a' + i));
      bytes[static_cast<std::size_t>(i) * 3] = '!';  // no two files alike
      machine_->File(u"C:\\src\\" + zvplatform::Utf8ToUtf16(names[i]), bytes);
    }
    machine_->Build();
  }
  // An engine over the disk E:, media of 1 MB, each verified; null when it cannot start.
  std::unique_ptr<ZVFileCopier> Engine() {
    auto devices = std::make_unique<zvtesting::FakeDeviceManager>();
    auto disk = std::make_unique<ZVHDDDevice>(DEVICE_TYPE_LOCAL_HARD_DRIVE);
    disk->m_Info.m_DeviceLetter = u'E';
    disk->m_Info.m_Capacity = disk->m_Info.m_AvailableSpace = 64;
    // Every other shard flushes the large files behind the copy, on a thread of their own.
    if (GetParam() % 2) disk->m_FlushBehindBytes = 256 * kKiB;
    devices->Add(std::move(disk));
    auto engine = std::make_unique<ZVFileCopier>(std::move(devices));
    FCConfig config;
    config.DatabaseLocation = u"C:\\db\\session.db";
    config.VerifMode = 1;
    config.CustomMediaSize = 1;
    if (engine->Initialize(config) != S_OK || engine->SetObserver(&observer_) != S_OK ||
        engine->SelectTargetDevice(0) != S_OK)
      return nullptr;
    return engine;
  }
  static HRESULT CopyAnew(ZVFileCopier& engine) {
    HRESULT hr = engine.SetSessionName(u"cut");
    if (SUCCEEDED(hr)) hr = engine.AddElement(u"C:\\src", u"\\backup", 4);
    if (SUCCEEDED(hr)) hr = engine.CheckCopyIntegrity();
    if (SUCCEEDED(hr)) hr = engine.Prepare();
    return SUCCEEDED(hr) ? engine.StartCopy() : hr;
  }
  std::string Sql(const std::string& query) const {
    std::string out = zvtesting::RunTool({"sqlite3", machine_->HostPath(u"C:\\db\\session.db"), query},
                                         zvtesting::ToolOptions{"", {}, true})
                          .out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  zvplatform::ScopedVirtualTime time_{kStart};
  std::unique_ptr<zvtesting::MachineBuilder> machine_;
  RecordingObserver observer_;
};

TEST_P(PowerCutCopyTest, ACutAtAnyWriteOfADiskCopyThenAResumeGivesMediaEqualToTheSources) {
  constexpr unsigned kMostWrites = 2000;  // a bound for a sweep that never ends
  observer_.AnswerAlways("FileAlreadyExists", {true});
  observer_.AnswerAlways("CopyMediaSucceeded", {true});
  unsigned writes = 0, lostByTheCut = 0;
  for (unsigned n = 1 + GetParam(); n < kMostWrites; n += kShards) {
    SCOPED_TRACE("power cut at write " + std::to_string(n));
    NewMachine();
    bool cut = false;
    {
      zvtesting::PowerCutScope tracking;
      zvtesting::ScopedPowerCut power("WriteFile|FlushFileBuffers", u"", n);
      std::unique_ptr<ZVFileCopier> engine = Engine();  // the cut may come while it starts
      const HRESULT copied = engine ? CopyAnew(*engine) : E_FAIL;
      cut = power.Cut();
      if (!cut) {
        EXPECT_EQ(copied, S_OK);
      }
      engine.reset();  // still without power: it writes nothing more
    }
    if (!cut) break;
    writes = n;
    // The machine starts again: the session goes on where its database says it stopped.
    const std::string session = Sql("SELECT Name FROM Session;");
    std::unique_ptr<ZVFileCopier> engine = Engine();
    ASSERT_NE(engine, nullptr);
    HRESULT hr = session.empty() ? E_FAIL : engine->Resume(zvplatform::Utf8ToUtf16(session).c_str());
    if (SUCCEEDED(hr)) {
      hr = engine->StartResumedSession();
    } else {
      EXPECT_TRUE(session.empty() || hr == static_cast<HRESULT>(0x800400DB)) << std::hex << hr;
      engine = Engine();
      ASSERT_NE(engine, nullptr);
      hr = CopyAnew(*engine);
    }
    ASSERT_EQ(hr, S_OK);
    engine.reset();
    const zvtesting::ToolResult diff = zvtesting::RunTool(
        {"diff", "-r", "-q", machine_->HostPath(u"C:\\src"), machine_->HostPath(u"E:\\backup")},
        zvtesting::ToolOptions{"", {}, true});
    EXPECT_EQ(diff.status, 0) << diff.out;
    lostByTheCut += diff.status != 0;
    EXPECT_EQ(Sql("SELECT count(*) FROM File;"), "0");
    if (::testing::Test::HasFailure()) break;
  }
  RecordProperty("writes", static_cast<int>(writes));
  EXPECT_EQ(lostByTheCut, 0u);
  EXPECT_GT(writes, 100u) << "the cuts reached the copy's media";
}

INSTANTIATE_TEST_SUITE_P(Shards, PowerCutCopyTest, ::testing::Range(0u, PowerCutCopyTest::kShards));

}  // namespace
}  // namespace zvfilecopier
