// zvclient archive, the main job through ICOMArchiver, run as a process on the default machine that
// `zvclient machine` builds (the COM server, both editions, a recovery partition R:, a writer D:
// with the PrimoSDK simulator, a USB disk E:, the sample tree and the recordings). Each written
// disc and the USB disk are checked file by file against their sources by CRC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/ZVCrypto.h"
#include "platform/testing/tools.h"
#include "sim/opticaldrive.h"
#include "win/files.h"
#include "win/machine.h"
#include "tests/client/client_process.h"
#include "tests/client/default_machine.h"
#include "win/text.h"

namespace {

using zvplatform::Utf16ToUtf8;

using zvclienttest::Session;

constexpr char kCreated[] =
    "zvclient: COMZRVArchiver.dll registered; COMZRVArchiver.COMArchiver {B53D98FC-BA95-4AAE-B67D-055D0A490330} "
    "created (copy engine 9.0.28.53)";

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = zvplatform::NewMachineFolder("zv-archive-");
    ASSERT_FALSE(folder_.empty());
    std::string error;
    ASSERT_TRUE(zvclienttest::CopyDefaultMachine(folder_, &error)) << error;
    zvplatform::UseMachine(folder_);
  }
  void TearDown() override {
    zvplatform::UseMachine("");
    zvplatform::RemoveMachineFolder(folder_);
  }

  // Every file below `root` on the target (a Windows folder) whose path names a source (the
  // target path below the root with S:\ in front) has that source's CRC. Answers the sources met.
  std::set<std::u16string> ExpectSourcesEqual(const std::u16string& root, const std::u16string& sourceRoot = u"S:") {
    std::set<std::u16string> met;
    Walk(root, [&](const std::u16string& copy) {
      const std::u16string source = sourceRoot + copy.substr(root.size());
      if (GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES) return;
      SCOPED_TRACE(Utf16ToUtf8(copy));
      EXPECT_EQ(zvlib::ComputeFileCrc32(copy.c_str()), zvlib::ComputeFileCrc32(source.c_str()));
      met.insert(source);
    });
    return met;
  }

  // The files below a folder of the machine.
  template <class F>
  static void Walk(const std::u16string& folder, F&& visit) {
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((folder + u"\\*").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return;
    do {
      const std::u16string name = fd.cFileName;
      if (name == u"." || name == u"..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) Walk(folder + u"\\" + name, visit);
      else visit(folder + u"\\" + name);
    } while (FindNextFileW(f, &fd));
    FindClose(f);
  }

  static std::set<std::u16string> Below(const std::u16string& folder) {
    std::set<std::u16string> files;
    Walk(folder, [&](const std::u16string& f) { files.insert(f); });
    return files;
  }

  // The drive `letter` of the machine says `bytes` free whatever its host file system has: the
  // machine.xml line of the drive gains the figure, which every later run of the client reads.
  void StateFreeRoom(char letter, std::uint64_t bytes) {
    const std::string file = folder_ + "/machine.xml";
    std::string xml;
    {
      std::ifstream in(file, std::ios::binary);
      xml.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::size_t line = xml.find(std::string("<drive letter=\"") + letter + "\"");
    ASSERT_NE(line, std::string::npos) << xml;
    xml.insert(xml.find("/>", line), " free=\"" + std::to_string(bytes) + "\"");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << xml;
  }

  // The written disc in D: as the tray closes on it.
  std::set<std::u16string> CheckDisc() {
    EXPECT_EQ(zvsim::CloseTray(u'D'), zvsim::Result::Ok);
    return ExpectSourcesEqual(u"D:");
  }

  std::string folder_;
};

// --auto: the client swaps the discs itself; three CDs, each verified, the last one still in D:.
TEST_F(ArchiveTest, ThreeDiscsWithAutomaticSwaps) {
  Session run({"archive", "S:\\Sample", "S:\\Recordings", "--to", "cd", "--auto"}, folder_);
  const int status = run.Wait();
  ASSERT_EQ(status, 0) << (run.lines.empty() ? "" : run.lines.back());
  for (const char* line : {kCreated, "edition: ORL", "  3  D:  optical   ZVSIM CD/DVD-RW SIM 1.00",
                           "  medium 1: a blank CD-R goes into D: (Ok)", "target: D: ZVSIM CD/DVD-RW SIM 1.00",
                           "plan: 3 discs of 702 MB (blank CD, each written and verified in turn) for 1472.3 MB of sources "
                           "onto D: ZVSIM CD/DVD-RW SIM 1.00",
                           "medium 1 of 3: CD in D: ZVSIM CD/DVD-RW SIM 1.00",
                           "  medium 1 written and verified: D:\\ (ORL_1)", "insert medium 2 of 3: the written disc leaves D:",
                           "  medium 3 written and verified: D:\\ (ORL_3)", "zvclient: copy complete",
                           "  media:    3 of 3, on D: ZVSIM CD/DVD-RW SIM 1.00"})
    EXPECT_TRUE(run.Has(line)) << line;
  EXPECT_EQ(run.Count("insert medium "), 2);
  // A list for each source: two sources named apart never merge on the media.
  EXPECT_EQ(run.Count("sources: the client's list C:\\WINDOWS\\Temp\\"), 2);
  EXPECT_FALSE(CheckDisc().empty());
}

// Without --auto each next disc is the user's: the test takes each written disc out, checks it,
// puts a blank one in and presses Enter. Together the discs hold every source file.
TEST_F(ArchiveTest, ThePromptsAreAnsweredByTheUserAndEveryDiscHoldsItsSources) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  Session run({"archive", "S:\\Sample", "S:\\Recordings", "--to", "cd"}, folder_);
  std::set<std::u16string> copied;
  for (int next = 2; next <= 3; ++next) {
    const std::string prompt = run.Await("insert medium ");
    ASSERT_EQ(prompt, "insert medium " + std::to_string(next) +
                          " of 3: take the written disc out of D:, put a blank one in and press Enter (q to stop)");
    const std::set<std::u16string> disc = CheckDisc();
    EXPECT_FALSE(disc.empty());
    copied.insert(disc.begin(), disc.end());
    ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR), zvsim::Result::Ok);
    run.Send("\n");
  }
  ASSERT_EQ(run.Wait(), 0);
  EXPECT_TRUE(run.Has("zvclient: copy complete"));
  const std::set<std::u16string> last = CheckDisc();
  copied.insert(last.begin(), last.end());
  std::set<std::u16string> sources = Below(u"S:\\Sample");
  for (const std::u16string& f : Below(u"S:\\Recordings")) sources.insert(f);
  EXPECT_EQ(copied, sources);
}

// A declined prompt stops the copy after the disc written; Enter without a new disc is asked again
// while the writer waits, and the end of the input ends that wait.
struct DeclineCase {
  const char* name;
  const char* input;
  const char* again;  // the question asked while the writer waits, or ""
};

class ArchiveDeclineTest : public ArchiveTest, public ::testing::WithParamInterface<DeclineCase> {};

TEST_P(ArchiveDeclineTest, ADeclinedPromptStopsAfterTheWrittenDisc) {
  const DeclineCase& c = GetParam();
  ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  Session run({"archive", "S:\\Sample", "S:\\Recordings", "--to", "cd"}, folder_);
  ASSERT_FALSE(run.Await("insert medium 2 of 3: ").empty());
  run.Send(c.input);
  run.EndInput();
  EXPECT_EQ(run.Wait(), 3);
  if (*c.again) {
    EXPECT_TRUE(run.Has(c.again));
  }
  EXPECT_TRUE(run.Has("zvclient: stopped after medium 1 of 3"));
  EXPECT_FALSE(run.Has("zvclient: copy complete"));
  EXPECT_FALSE(CheckDisc().empty()) << "the written disc is whole";
}

INSTANTIATE_TEST_SUITE_P(Answers, ArchiveDeclineTest,
                         ::testing::Values(DeclineCase{"Q", "q\n", ""},
                                           DeclineCase{"Enter", "\n", "  medium 2 of 3: insert a blank disc into D: and press Enter (q to stop)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The format question of a USB target destroys what the disk holds: only y or yes formats it. Any
// other answer, q and the end of the input leave the disk as it was and stop before the copy.
// --auto alone never formats: only --yes says yes to a question that destroys data.
TEST_F(ArchiveTest, AutoAloneNeverFormatsTheUsbDisk) {
  const std::string marker = folder_ + "/drives/E/keep.txt";
  std::ofstream(marker) << "the user's file\n";
  Session run({"archive", "S:\\Sample\\Music", "--to", "E:", "--auto"}, folder_);
  EXPECT_EQ(run.Wait(), 3);
  EXPECT_TRUE(run.Has("  (--auto: no; only --yes says yes to it)"));
  EXPECT_TRUE(run.Has("zvclient: stopped before the copy began: nothing was copied to E: ZVSIM Flash Disk USB Device"));
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the disk was formatted";
}

struct FormatAnswer {
  const char* name;
  const char* input;  // "" ends the input at once
  int status;
};

class ArchiveFormatAnswerTest : public ArchiveTest, public ::testing::WithParamInterface<FormatAnswer> {};

TEST_P(ArchiveFormatAnswerTest, OnlyAnExplicitYesFormatsTheUsbDisk) {
  const FormatAnswer& c = GetParam();
  const std::string marker = folder_ + "/drives/E/keep.txt";
  std::ofstream(marker) << "the user's file\n";
  Session run({"archive", "S:\\Sample\\Music", "--to", "E:"}, folder_);
  ASSERT_EQ(run.Await("  the target must be formatted in NTFS"),
            "  the target must be formatted in NTFS and its files are lost: y or yes formats it, anything else stops");
  run.Send(c.input);
  run.EndInput();
  EXPECT_EQ(run.Wait(), c.status);
  if (c.status == 0) {
    EXPECT_FALSE(std::filesystem::exists(marker)) << "formatted";
    EXPECT_EQ(ExpectSourcesEqual(u"E:\\Music", u"S:\\Sample\\Music").size(), Below(u"S:\\Sample\\Music").size());
    // The host tools' warnings of a format that worked are no output of the client.
    for (const std::string& l : run.lines) {
      EXPECT_EQ(l.find("Warning"), std::string::npos) << l;
      EXPECT_EQ(l.find("is not a block device"), std::string::npos) << l;
    }
    return;
  }
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the disk was formatted";
  EXPECT_TRUE(run.Has("zvclient: stopped before the copy began: nothing was copied to E: ZVSIM Flash Disk USB Device"));
  EXPECT_EQ(GetFileAttributesW(u"E:\\Music"), INVALID_FILE_ATTRIBUTES);
}

INSTANTIATE_TEST_SUITE_P(Answers, ArchiveFormatAnswerTest,
                         ::testing::Values(FormatAnswer{"N", "n\n", 3}, FormatAnswer{"Enter", "\n", 3},
                                           FormatAnswer{"Format", "format\n", 3}, FormatAnswer{"Q", "q\n", 3},
                                           FormatAnswer{"EndOfInput", "", 3}, FormatAnswer{"BlankedYes", " YES \n", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C at a question before Start stops before Start: nothing is copied, and the client says so
// (it once ran the whole copy and then reported it aborted).
TEST_F(ArchiveTest, CtrlCBeforeStartStopsBeforeStart) {
  const std::string marker = folder_ + "/drives/E/keep.txt";
  std::ofstream(marker) << "the user's file\n";
  Session run({"archive", "S:\\Sample\\Music", "--to", "E:"}, folder_);
  ASSERT_FALSE(run.Await("  the target must be formatted in NTFS").empty());
  run.Interrupt();
  EXPECT_EQ(run.Wait(), 3);
  EXPECT_TRUE(run.Has("  (Ctrl-C: stopping)"));
  EXPECT_TRUE(run.Has("zvclient: stopped before the copy began: nothing was copied to E: ZVSIM Flash Disk USB Device"));
  EXPECT_EQ(run.Count("medium 1 of 1: "), 0) << "no medium was begun";
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(GetFileAttributesW(u"E:\\Music"), INVALID_FILE_ATTRIBUTES);
}

// Every way a person stops at the question for the first disc (the drive empty) stops before the
// copy: exit 3 and said so, never "no blank disc" with exit 1. Ctrl-C there once crashed the
// client ("pure virtual method called"): the archiver's clean-up reached the observer, which
// aborted through the archiver being destroyed.
class ArchiveStopTest : public ArchiveTest, public ::testing::WithParamInterface<int> {};

TEST_P(ArchiveStopTest, EveryStopAtTheFirstDiscPromptStopsBeforeTheCopy) {
  for (const zvclienttest::StopCase& c : zvclienttest::StopCasesOf(GetParam())) {
    SCOPED_TRACE(c.what);
    Session run({"archive", "S:\\Sample", "--to", "cd"}, folder_, true);
    ASSERT_FALSE(run.Await("  medium 1: insert a blank disc into D: and press Enter (q to stop)").empty());
    c.stop(run);
    EXPECT_EQ(run.Wait(), 3) << run.raw;
    if (*c.said) {
      EXPECT_TRUE(run.HasAfterEcho(c.said));
    }
    EXPECT_TRUE(run.Has("zvclient: stopped before the copy began: nothing was copied to D: ZVSIM CD/DVD-RW SIM 1.00"))
        << run.raw;
    EXPECT_EQ(run.raw.find("pure virtual"), std::string::npos);
    EXPECT_EQ(run.Count("zvclient: no blank disc"), 0);
    EXPECT_EQ(run.Count("Ctrl-C: the copy is aborted"), 0) << "nothing to abort";
    zvsim::DriveState d;
    ASSERT_EQ(zvsim::GetState(u'D', &d), zvsim::Result::Ok);
    EXPECT_FALSE(d.medium);
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ + "/drives/C/WINDOWS/Temp"))
    left.push_back(entry.path().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Stops, ArchiveStopTest, ::testing::Values(0, 1), zvclienttest::StopHalfName);

// Ctrl-C while the disc is verified: the disc is not whole and the client says so (it once tried
// the verification again after the stop and called the disc whole).
TEST_F(ArchiveTest, CtrlCWhileTheDiscIsVerifiedLeavesItNotWhole) {
  Session run({"archive", "S:\\Sample", "--to", "cd", "--auto"}, folder_, true, {"ZV_INTERRUPT_AT=ReadFile|D:\\*|2"},
              ZV_CLIENT_KILLABLE);
  EXPECT_EQ(run.Wait(), 3);
  EXPECT_TRUE(run.Has("Ctrl-C: the copy is aborted"));
  EXPECT_TRUE(run.Has("zvclient: aborted after medium 0 of 1: no medium is whole; medium 1 was burnt and not verified"))
      << run.raw;
  EXPECT_EQ(run.Count("  medium 1 written"), 0);
  EXPECT_EQ(run.Count("  close the tray"), 0);
}

// A file named as a source lands at the root of the medium, as with `zvclient copy`, not in a folder
// of its own name; the run leaves neither its source list nor the planner's rules in the machine's
// temporary folder.
TEST_F(ArchiveTest, AFileSourceGoesToTheRootAndTheRunLeavesNoFiles) {
  const std::u16string file = u"S:\\Sample\\Music\\Album B\\track-04.mp3";
  ASSERT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
  Session run({"archive", Utf16ToUtf8(file), "S:\\Sample\\Photos", "--to", "E:", "--auto", "--yes"}, folder_);
  ASSERT_EQ(run.Wait(), 0) << (run.lines.empty() ? "" : run.lines.back());
  const DWORD atRoot = GetFileAttributesW(u"E:\\track-04.mp3");
  ASSERT_NE(atRoot, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(atRoot & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(zvlib::ComputeFileCrc32(u"E:\\track-04.mp3"), zvlib::ComputeFileCrc32(file.c_str()));
  EXPECT_EQ(ExpectSourcesEqual(u"E:\\Photos", u"S:\\Sample\\Photos").size(), 24u);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ + "/drives/C/WINDOWS/Temp"))
    left.push_back(entry.path().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

// A run killed (SIGKILL, no clean-up) while it waits for its second disc leaves its temporary folder
// with the source list and the engine's MASTER.LOG; the next run removes all of it, and leaves the
// folder of a process that still runs (the test's own) as it is.
TEST_F(ArchiveTest, WhatAKilledRunLeftInItsTemporaryFolderIsRemovedByTheNext) {
  const std::string temp = folder_ + "/drives/C/WINDOWS/Temp";
  const std::string live = temp + "/zv" + std::to_string(getpid()) + "/ZRVArchiver0";
  std::filesystem::create_directories(live);
  std::ofstream(live + "/MASTER.LOG") << "[Master]\r\n";
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, 11264), zvsim::Result::Ok);
  std::string killed;
  {
    Session run({"archive", "S:\\Sample", "--to", "cd"}, folder_);
    ASSERT_FALSE(run.Await("insert medium 2 of 2: ").empty()) << run.raw;
    killed = temp + "/zv" + std::to_string(run.Pid());
    ASSERT_TRUE(std::filesystem::exists(killed + "/ZRVArchiver0/MASTER.LOG")) << killed;
    run.Signal(SIGKILL);
    run.Wait();
  }
  ASSERT_TRUE(std::filesystem::exists(killed));
  const zvtesting::ToolResult next =
      zvtesting::RunTool({ZV_CLIENT, "archive", "S:\\Sample\\Music", "--to", "E:", "--dry-run"},
                         zvtesting::ToolOptions{"", {"ZV_MACHINE=" + folder_}, false});
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_FALSE(std::filesystem::exists(killed));
  EXPECT_TRUE(std::filesystem::exists(live + "/MASTER.LOG"));
}

// A source typed with forward slashes is the same source as with backslashes: the folder goes on the
// medium under its own name (it was once refused for want of a name).
TEST_F(ArchiveTest, ForwardSlashesNameTheSameSource) {
  Session run({"archive", "S:/Sample/Photos/", "--to", "E:", "--auto", "--yes"}, folder_);
  ASSERT_EQ(run.Wait(), 0) << (run.lines.empty() ? "" : run.lines.back());
  EXPECT_EQ(ExpectSourcesEqual(u"E:\\Photos", u"S:\\Sample\\Photos").size(), 24u);
}

// A DVD where the second CD is asked for: the writer refuses it, the client says why and asks
// again (it once closed the tray on the refused disc for ever); a CD then finishes the copy.
TEST_F(ArchiveTest, AWrongDiscIsSaidAndAskedAgain) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  Session run({"archive", "S:\\Recordings\\2024", "S:\\Recordings\\2025", "--to", "cd"}, folder_);
  ASSERT_FALSE(run.Await("insert medium 2 of 2: ").empty());
  ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::DvdPlusR), zvsim::Result::Ok);
  run.Send("\n");
  EXPECT_EQ(run.Await("  D: holds"), "  D: holds a DVD+R; this copy needs a CD-R");
  EXPECT_EQ(run.Await("  medium 2 of 2: "), "  medium 2 of 2: insert a blank disc into D: and press Enter (q to stop)");
  ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  run.Send("\n");
  EXPECT_EQ(run.Wait(), 0) << (run.lines.empty() ? "" : run.lines.back());
  EXPECT_TRUE(run.Has("  medium 2 written and verified: D:\\ (ORL_2)"));
}

// A first disc too small for any medium of the copy (256 sectors: 0.5 MB) is named and another asked
// for, as a later disc is and as `zvclient copy` does (Prepare once failed: "no medium could be
// planned for the sources (0x800400E1)", the disc unnamed); --auto puts a blank CD-R in.
TEST_F(ArchiveTest, AFirstDiscTooSmallIsSaidAndAnotherAskedFor) {
  const std::string said = "  D: holds a CD-R of 0.5 MB; this copy needs a CD-R of at least ";
  {
    ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, 256), zvsim::Result::Ok);
    Session run({"archive", "S:\\Sample\\Music", "--to", "cd"}, folder_);
    const std::string refused = run.Await("  D: holds");
    ASSERT_TRUE(refused.starts_with(said) && refused.ends_with(" MB")) << refused << "\n" << run.raw;
    ASSERT_EQ(run.Await("  medium 1: "), "  medium 1: insert a blank disc into D: and press Enter (q to stop)");
    ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR), zvsim::Result::Ok);
    run.Send("\n");
    EXPECT_EQ(run.Wait(), 0) << run.raw;
    EXPECT_TRUE(run.Has("zvclient: copy complete")) << run.raw;
    EXPECT_EQ(run.raw.find("Prepare failed"), std::string::npos) << run.raw;
  }
  ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, 256), zvsim::Result::Ok);
  Session run({"archive", "S:\\Sample\\Music", "--to", "cd", "--auto"}, folder_);
  EXPECT_EQ(run.Wait(), 0) << run.raw;
  EXPECT_EQ(run.Count(said), 1) << run.raw;
  EXPECT_TRUE(run.Has("  medium 1: a blank CD-R goes into D: (Ok)")) << run.raw;
  EXPECT_EQ(run.Count("  medium 1 written and verified: D:\\ ("), 1) << run.raw;
}

// The plan is made for the room of the blank disc in the drive: a small one (22 MB) gives discs of
// its size, each written and verified (the copy once planned 650 MB discs and the burn failed for
// want of room, with no reason said), and a later disc that holds as much serves.
TEST_F(ArchiveTest, ThePlanIsForTheRoomOfTheBlankDiscInTheDrive) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, 11264), zvsim::Result::Ok);
  Session run({"archive", "S:\\Sample", "--to", "cd", "--auto"}, folder_);
  EXPECT_EQ(run.Wait(), 0) << run.raw;
  EXPECT_TRUE(run.Has("plan: 2 discs of 22 MB (blank CD, each written and verified in turn) for 37.3 MB of sources onto "
                      "D: ZVSIM CD/DVD-RW SIM 1.00"))
      << run.raw;
  EXPECT_TRUE(run.Has("  medium 2 written and verified: D:\\ (ORL_2)")) << run.raw;
  EXPECT_TRUE(run.Has("zvclient: copy complete")) << run.raw;
  for (const std::string& l : run.lines) EXPECT_EQ(l.find("FAILED"), std::string::npos) << l;
}

// A source deleted or rewritten while the next disc is asked for stops the copy before that disc,
// naming the file on standard error as `zvclient copy` names it (the failure of Start once named
// nothing). Only the file is touched: a planned folder's own date, all that was once compared, stays.
TEST_F(ArchiveTest, ASourceChangedBeforeTheNextDiscIsNamed) {
  const struct {
    const char* what;
    bool gone;
  } cases[] = {{"deleted", true}, {"rewritten", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, 11264), zvsim::Result::Ok);
    Session run({"archive", "S:\\Sample", "--to", "cd"}, folder_, false, {}, ZV_CLIENT, true);
    ASSERT_FALSE(run.Await("insert medium 2 of 2: ").empty()) << run.raw;
    const std::set<std::u16string> written = CheckDisc();
    ASSERT_FALSE(written.empty());
    std::u16string source;
    for (const std::u16string& f : Below(u"S:\\Sample"))
      if (!written.count(f)) source = f;
    ASSERT_FALSE(source.empty());
    std::string host;
    ASSERT_TRUE(zvplatform::HostFileOfPath(source, &host));
    if (c.gone) {
      ASSERT_TRUE(DeleteFileW(source.c_str()));
    } else {
      std::ofstream(host, std::ios::binary | std::ios::trunc) << "rewritten";
      std::filesystem::last_write_time(host, std::filesystem::last_write_time(host) + std::chrono::hours(1));
    }
    ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, 11264), zvsim::Result::Ok);
    run.Send("\n");
    const std::string failed = run.Await("zvclient: Start failed: ");
    run.EndInput();
    EXPECT_EQ(run.Wait(), 1) << run.raw;
    const std::string says = "zvclient: Start failed: a source file changed since the copy was planned: " +
                             Utf16ToUtf8(source) + (c.gone ? ": gone since the copy was planned" : "") + " (0x800400F8)";
    EXPECT_EQ(failed, says) << run.raw;
    EXPECT_NE(std::find(run.errors.begin(), run.errors.end(), says), run.errors.end()) << "on standard error";
  }
}

// Failures, reasons and stops go to standard error, as with `zvclient copy`: the targets found
// beside a target that is not there, and a stop with what it left.
TEST_F(ArchiveTest, FailuresAndStopsGoToStandardError) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> errors;  // lines of standard error, none of standard output
  };
  const Case cases[] = {
      {"a target missing", {"archive", "S:\\Sample", "--to", "X:"}, 1,
       {"targets of this machine:", "  3  D:  optical   ZVSIM CD/DVD-RW SIM 1.00", "zvclient: no target \"X:\" on this machine"}},
      {"a stop at the next disc", {"archive", "S:\\Recordings\\2024", "S:\\Recordings\\2025", "--to", "cd"}, 3,
       {"insert medium 2 of 2: take the written disc out of D:, put a blank one in and press Enter (q to stop)",
        "zvclient: stopped after medium 1 of 2"}},
      // The disc prompts --auto answers, with their answers (the first disc is the one written above).
      {"the discs --auto puts in", {"archive", "S:\\Recordings\\2024", "S:\\Recordings\\2025", "--to", "cd", "--auto"}, 0,
       {"  medium 1: a blank CD-R goes into D: (Ok)", "insert medium 2 of 2: the written disc leaves D:",
        "  medium 2 of 2: a blank CD-R goes into D: (Ok)"}},
  };
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zvclienttest::SplitRun run = zvclienttest::RunSplit(c.args, folder_);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const std::string& error : c.errors) {
      EXPECT_NE(("\n" + run.err).find("\n" + error + "\n"), std::string::npos) << error << "\n" << run.err;
      EXPECT_EQ(run.out.find(error), std::string::npos) << run.out;
    }
  }
}

// Ctrl-C only sets a flag: the observer aborts the copy from the callback it is in, on the client's
// thread, and the client says so.
TEST_F(ArchiveTest, CtrlCAbortsTheCopyFromTheObserver) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  Session run({"archive", "S:\\Sample", "S:\\Recordings", "--to", "cd"}, folder_);
  ASSERT_FALSE(run.Await("insert medium 2 of 3: ").empty());
  run.Interrupt();
  EXPECT_EQ(run.Wait(), 3);
  EXPECT_TRUE(run.Has("  (Ctrl-C: stopping)"));
  EXPECT_TRUE(run.Has("Ctrl-C: the copy is aborted"));
  EXPECT_FALSE(run.Has("zvclient: copy complete"));
  EXPECT_TRUE(run.Has("zvclient: aborted after medium 1 of 3: medium 1 is whole; media 2 to 3 were not written"));
  EXPECT_EQ(run.Count("medium 2 of 3: "), 0) << "no second disc was begun";
}

// The USB disk takes the whole copy: a folder whose name holds a markup character (the client's
// source list carries it unchanged), a list of the user's own, and the ORL edition's recovery
// files, whose partition R: the edition finds.
TEST_F(ArchiveTest, UsbDiskWithAFolderAListAndTheRecoveryFiles) {
  ASSERT_TRUE(CreateDirectoryW(u"S:\\Tom & Jerry", nullptr));
  {
    std::ofstream(folder_ + "/drives/S/Tom & Jerry/episode.txt") << "cat and mouse\n";
    std::ofstream(folder_ + "/drives/S/music.xml")
        << "<Factory><FILE><FullPath>S:\\Sample\\Music\\Album B\\*.*</FullPath><TargetPath>\\Tracks\\</TargetPath>"
           "<Location>All</Location></FILE></Factory>\n";
  }
  Session run({"archive", "S:\\Tom & Jerry", "S:\\Sample\\Photos", "--list", "S:\\music.xml", "--rp", "--to", "E:",
               "--auto", "--yes"},
              folder_);
  ASSERT_EQ(run.Wait(), 0) << (run.lines.empty() ? "" : run.lines.back());
  for (const char* line : {"  0  E:  USB disk  ZVSIM Flash Disk USB Device", "  1  R:  disk      ZVSIM System Disk",
                           "target: E: ZVSIM Flash Disk USB Device",
                           // The default mode takes the recovery files below the install folder, not R:.
                           "sources: the edition's recovery files C:\\Program Files\\Zarvel\\Orlinde One\\RPFiles",
                           "  (--yes: yes)", "  medium 1 written and verified: E:\\ (ZVSIM Flash Disk USB Device)",
                           "  media:    1 of 1, on E: ZVSIM Flash Disk USB Device"})
    EXPECT_TRUE(run.Has(line)) << line;
  EXPECT_EQ(run.Count("sources: the recovery partition"), 0);
  EXPECT_EQ(ExpectSourcesEqual(u"E:\\Tom & Jerry", u"S:\\Tom & Jerry").size(), 1u);
  EXPECT_EQ(ExpectSourcesEqual(u"E:\\Photos", u"S:\\Sample\\Photos").size(), 24u);
  EXPECT_EQ(ExpectSourcesEqual(u"E:\\Tracks", u"S:\\Sample\\Music\\Album B").size(), 4u);
  const std::u16string rpFiles = u"C:\\Program Files\\Zarvel\\Orlinde One\\RPFiles";
  EXPECT_EQ(ExpectSourcesEqual(u"E:\\recovery", rpFiles + u"\\recovery").size(), Below(rpFiles + u"\\recovery").size());
  EXPECT_NE(GetFileAttributesW(u"E:\\MASTER.LOG"), INVALID_FILE_ATTRIBUTES);
}

// In the ORL factory state the recovery partition R: itself is the source: its files as its raw
// file system lists them, without the entry that the product's exclusion list names.
TEST_F(ArchiveTest, TheFactoryStateCopiesTheRecoveryPartition) {
  Session run({"archive", "--rp", "--mode", "100", "--to", "E:", "--auto", "--yes"}, folder_);
  ASSERT_EQ(run.Wait(), 0) << (run.lines.empty() ? "" : run.lines.back());
  EXPECT_TRUE(run.Has("sources: the recovery partition R:\\"));
  // Setting the mode gives the partition's folders the edition's case ("recovery" -> "Recovery").
  auto lower = [](const std::set<std::u16string>& paths) {
    std::set<std::u16string> out;
    for (const std::u16string& p : paths) out.insert(zvplatform::ToLower(p));
    return out;
  };
  std::set<std::u16string> expected = lower(Below(u"R:"));
  EXPECT_EQ(expected.erase(u"r:\\preload\\tmpdata"), 1u);
  EXPECT_EQ(lower(ExpectSourcesEqual(u"E:", u"R:")), expected);
  EXPECT_EQ(GetFileAttributesW(u"E:\\preload\\TMPDATA"), INVALID_FILE_ATTRIBUTES);
}

// A refusal says why and copies nothing. A test per row: each builds its own machine.
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string line;  // the start of the line that says why
};

const std::vector<RefusalCase>& RefusalCases() {
  static const std::vector<RefusalCase> cases = {
      {"ShareByName", {"archive", "S:\\Sample", "--to", "share"},
       2,
       "zvclient archive: --to share: a network share cannot be a target through COM"},
      {"ShareByPath", {"archive", "S:\\Sample", "--to", "\\\\ZVNAS\\Backup"},
       2,
       "zvclient archive: --to \\\\ZVNAS\\Backup: a network share cannot be a target"},
      {"NoSuchTarget", {"archive", "S:\\Sample", "--to", "Q:"}, 1, "zvclient: no target \"Q:\" on this machine"},
      {"NoSuchSource", {"archive", "S:\\Missing", "--to", "E:"}, 1, "zvclient: no source S:\\Missing on this machine"},
      {"NoSuchList", {"archive", "--list", "S:\\none.xml", "--to", "E:"},
       1,
       "zvclient: AddSourcesFromXml failed: the source list cannot be read: it is missing or is not an XML file: "
       "S:\\none.xml (0x800401A7)"},
      // Lists the archiver refuses whole: one source would go outside the media, one refers to an entity.
      {"ListGoingOutside", {"archive", "--list", "S:\\trav.xml", "--to", "E:"},
       1,
       "zvclient: AddSourcesFromXml failed: an entry of the source list goes outside the media (a TargetPath with "
       "\"..\", a drive, a share or a device name): nothing of the list is copied: S:\\trav.xml: the entry "
       "S:\\Sample\\Music to \"..\\..\\Music\" (0x800401B8)"},
      // Each entry that goes outside is named, not only the first.
      {"ListGoingOutsideTwice", {"archive", "--list", "S:\\twice.xml", "--to", "E:"},
       1,
       "zvclient: AddSourcesFromXml failed: an entry of the source list goes outside the media (a TargetPath with "
       "\"..\", a drive, a share or a device name): nothing of the list is copied: S:\\twice.xml: the entries "
       "S:\\Sample\\Music to \"..\\..\\Music\", S:\\Sample\\Video to \"\\AUX\\x\" (0x800401B8)"},
      {"ListTargetADevice", {"archive", "--list", "S:\\dev.xml", "--to", "E:"},
       1,
       "zvclient: AddSourcesFromXml failed: an entry of the source list goes outside the media (a TargetPath with "
       "\"..\", a drive, a share or a device name): nothing of the list is copied: S:\\dev.xml: the entry "
       "S:\\Sample\\Music to \"\\AUX\\x\" (0x800401B8)"},
      // Entries that name no source of the machine: gone, a device, a path climbing out of its drive, a host path.
      {"ListOfSourcesNotThere", {"archive", "--list", "S:\\odd.xml", "--to", "E:"},
       1,
       "zvclient: AddSourcesFromXml failed: sources of the list are not on this machine: nothing of the list is "
       "copied: S:\\odd.xml: the entries S:\\Sample\\Missing, \\\\.\\PhysicalDrive0, C:\\..\\..\\etc, /etc "
       "(0x800401BA)"},
      {"ListWithAnEntity", {"archive", "--list", "S:\\entity.xml", "--to", "E:"},
       1,
       "zvclient: AddSourcesFromXml failed: the source list refers to an XML entity, whose text is not read: write "
       "the text out: S:\\entity.xml: the reference &ext; (0x800401B9)"},
      {"NoTarget", {"archive", "S:\\Sample"}, 2, ""},
      {"NoSource", {"archive", "--to", "E:"}, 2, ""},
      {"NoSuchEdition", {"archive", "S:\\Sample", "--to", "E:", "--edition", "xpd"}, 2, ""},
  };
  return cases;
}

class ArchiveRefusalTest : public ArchiveTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ArchiveRefusalTest, RefusalsSayWhy) {
  const RefusalCase& c = RefusalCases()[GetParam()];
  std::ofstream(folder_ + "/drives/S/trav.xml")
      << "<Factory><FILE><FullPath>S:\\Sample\\Photos</FullPath><TargetPath>\\Photos</TargetPath></FILE>"
         "<FILE><FullPath>S:\\Sample\\Music</FullPath><TargetPath>..\\..\\Music</TargetPath></FILE></Factory>\n";
  std::ofstream(folder_ + "/drives/S/dev.xml")
      << "<Factory><FILE><FullPath>S:\\Sample\\Photos</FullPath><TargetPath>\\Photos</TargetPath></FILE>"
         "<FILE><FullPath>S:\\Sample\\Music</FullPath><TargetPath>\\AUX\\x</TargetPath></FILE></Factory>\n";
  std::ofstream(folder_ + "/drives/S/twice.xml")
      << "<Factory><FILE><FullPath>S:\\Sample\\Photos</FullPath><TargetPath>\\Photos</TargetPath></FILE>"
         "<FILE><FullPath>S:\\Sample\\Music</FullPath><TargetPath>..\\..\\Music</TargetPath></FILE>"
         "<FILE><FullPath>S:\\Sample\\Video</FullPath><TargetPath>\\AUX\\x</TargetPath></FILE></Factory>\n";
  std::ofstream(folder_ + "/drives/S/odd.xml")
      << "<Factory><FILE><FullPath>S:\\Sample\\Photos</FullPath><TargetPath>\\Photos</TargetPath></FILE>"
         "<FILE><FullPath>S:\\Sample\\Missing</FullPath></FILE><FILE><FullPath>\\\\.\\PhysicalDrive0</FullPath>"
         "</FILE><FILE><FullPath>C:\\..\\..\\etc</FullPath></FILE><FILE><FullPath>/etc</FullPath></FILE></Factory>\n";
  std::ofstream(folder_ + "/drives/S/entity.xml")
      << "<!DOCTYPE Factory [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]><Factory><FILE><FullPath>S:\\&ext;"
         "</FullPath><TargetPath>\\x</TargetPath></FILE></Factory>\n";
  Session run(c.args, folder_);
  EXPECT_EQ(run.Wait(), c.status);
  if (!c.line.empty()) {
    bool found = false;
    for (const std::string& l : run.lines) found = found || l.rfind(c.line, 0) == 0;
    EXPECT_TRUE(found) << (run.lines.empty() ? "" : run.lines.back());
  }
  EXPECT_EQ(GetFileAttributesW(u"E:\\Sample"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(u"E:\\Photos"), INVALID_FILE_ATTRIBUTES);
}

INSTANTIATE_TEST_SUITE_P(Rows, ArchiveRefusalTest, ::testing::Range<std::size_t>(0, RefusalCases().size()),
                         [](const auto& info) { return std::string(RefusalCases()[info.param].name); });

// The archiver's Check refuses what a disc cannot hold as it is, as the copy engine's does, and the
// client names it; the blank disc stays blank. A name ending in a dot (made through the host, as
// "\\?\" paths allow), two names of one folder that differ only in case, a time after 2155.
TEST_F(ArchiveTest, WhatADiscCannotHoldIsRefusedAtCheckAndNamed) {
  ASSERT_TRUE(CreateDirectoryW(u"S:\\Odd", nullptr));
  HANDLE h = CreateFileW(u"S:\\Odd\\readme.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  std::string odd;
  ASSERT_TRUE(zvplatform::HostFileOfPath(u"S:\\Odd\\readme.txt", &odd));
  odd = std::filesystem::path(odd).parent_path().string();
  struct Case {
    std::string name;
    long long time;  // seconds since 1970, 0: as made
    std::string says;
    int status = 1;
  } cases[] = {
      // Windows holds no such name either: one of the entries the user may leave off, on every target.
      {"lonely.", 0, "  S:\\Odd\\lonely.: a name that ends in a dot or a blank, which Windows takes off", 3},
      {"README.TXT", 0,
       "or a file and a folder): S:\\Odd\\README.TXT and S:\\Odd\\readme.txt (0x800700B7)"},
      {"late.txt", 5869584000, "  S:\\Odd\\late.txt: last-write time a disc cannot record (year 2156, a disc records 1900 to 2155)", 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string host = odd + "/" + k.name;
    std::ofstream(host) << "odd";
    if (k.time) {
      const std::chrono::sys_seconds t{std::chrono::seconds{k.time}};
      std::filesystem::last_write_time(host, std::chrono::file_clock::from_sys(t));
    }
    Session run({"archive", "S:\\Odd", "--to", "cd", "--auto"}, folder_);
    EXPECT_EQ(run.Wait(), k.status);
    bool said = false;
    for (const std::string& l : run.lines)
      said = said || (l.size() >= k.says.size() && l.compare(l.size() - k.says.size(), k.says.size(), k.says) == 0);
    EXPECT_TRUE(said) << (run.lines.empty() ? "" : run.lines.back());
    zvsim::DriveState d;
    ASSERT_EQ(zvsim::GetState(u'D', &d), zvsim::Result::Ok);
    EXPECT_EQ(d.sessions, 0u);
    std::filesystem::remove(host);
  }
}

// An entry of a list that cannot be read (another program holds it without read sharing) is named
// at Check, not the list or the target.
TEST_F(ArchiveTest, AListsEntryThatCannotBeReadIsNamed) {
  std::ofstream(folder_ + "/drives/S/held.xml")
      << "<Factory><FILE><FullPath>S:\\Sample\\Photos</FullPath><TargetPath>\\Photos</TargetPath></FILE>"
         "<FILE><FullPath>S:\\held.txt</FullPath><TargetPath>\\</TargetPath></FILE></Factory>\n";
  std::ofstream(folder_ + "/drives/S/held.txt") << "held\n";
  HANDLE held = CreateFileW(u"S:\\held.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Session run({"archive", "--list", "S:\\held.xml", "--to", "E:", "--auto", "--yes"}, folder_);
  EXPECT_EQ(run.Wait(), 1);
  CloseHandle(held);
  EXPECT_TRUE(run.Has("zvclient: Check failed: an entry of the sources cannot go on a medium (it cannot be read, or a "
                      "disc cannot record its time): S:\\held.txt (0x800400D1)"))
      << (run.lines.empty() ? "" : run.lines.back());
  EXPECT_EQ(GetFileAttributesW(u"E:\\Photos"), INVALID_FILE_ATTRIBUTES);
}

// A settings file the edition cannot use is said at Initialize with the file and the setting (a file
// that was no XML once failed later as "no target", a primary engine of "abc" went through, one of 9
// was said only as an engine this machine cannot load).
TEST_F(ArchiveTest, SettingsTheEditionCannotUseAreNamedAtInitialize) {
  const std::u16string settings =
      u"C:\\Documents and Settings\\All Users\\Application Data\\Zarvel\\Orlinde One\\parameters\\Archiver_Settings.xml";
  std::string host;
  ASSERT_TRUE(zvplatform::HostFileOfPath(settings, &host));
  const std::pair<std::string, std::string> cases[] = {
      {"Primary=1\n", "it is not an XML document"},
      {"<ArchiverSettings><Copy_Settings><Primary>abc</Primary></Copy_Settings></ArchiverSettings>\n",
       "\"ArchiverSettings/Copy_Settings/Primary\" = abc: a burning engine is 1 to 5, or -1"},
      {"<ArchiverSettings><Copy_Settings><Primary>9</Primary><Secondary>7</Secondary></Copy_Settings>"
       "</ArchiverSettings>\n",
       "\"ArchiverSettings/Copy_Settings/Primary\" = 9: a burning engine is 1 to 5, or -1"},
      // A number past what the setting holds is refused, not cut to the largest it holds.
      {"<ArchiverSettings><Copy_Settings><Failover_count>99999999999999</Failover_count></Copy_Settings>"
       "</ArchiverSettings>\n",
       "\"ArchiverSettings/Copy_Settings/Failover_count\" = 99999999999999: the setting takes a whole number from "
       "-2147483648 to 2147483647"},
  };
  for (const auto& [file, named] : cases) {
    SCOPED_TRACE(file);
    std::ofstream(host, std::ios::trunc) << file;
    Session run({"archive", "S:\\Sample\\Music", "--to", "E:", "--auto", "--yes"}, folder_);
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_TRUE(run.Has("zvclient: Initialize failed: the edition's settings file cannot be read, or holds a value the "
                        "edition cannot use: " +
                        Utf16ToUtf8(settings) + ": " + named + " (0x800401A5)"))
        << (run.lines.empty() ? "" : run.lines.back());
  }
}

// A log folder that cannot be written (the log's settings name a missing folder, or one outside the
// machine) is said once on standard error, and the copy goes on without a log: through COM, where
// the archiver opens the log, and in the client's own copy.
TEST_F(ArchiveTest, ALogFolderThatCannotBeWrittenIsSaidOnce) {
  struct Case {
    std::string folder;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"C:\\Missing\\Logs", {"archive", "S:\\Sample\\Music", "--to", "E:", "--auto", "--yes"}},
      {"\\\\ELSEWHERE\\Logs", {"copy", "S:\\Sample\\Music", "--to", "share", "--auto", "--yes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string ini = "\xFF\xFE";
    for (char ch : "[log]\r\npath=" + c.folder + "\\zvclient\r\nloglevel=3\r\n") ini += {ch, '\0'};
    HANDLE h = CreateFileW(u"C:\\Program Files\\ZRV\\ZV_LOG.INI", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, ini.data(), static_cast<DWORD>(ini.size()), &written, nullptr));
    CloseHandle(h);
    const std::string said = "the log cannot be written in " + c.folder + " (";
    Session run(c.args, folder_);
    EXPECT_EQ(run.Wait(), 0) << (run.lines.empty() ? "" : run.lines.back());
    EXPECT_EQ(run.Count(said), 1);
    EXPECT_TRUE(run.Has("zvclient: copy complete"));
    if (&c != &cases[0]) continue;
    // On standard error: gone with it.
    zvtesting::ToolOptions quiet;
    quiet.env = {"ZV_MACHINE=" + folder_};
    quiet.dropErrors = true;
    std::vector<std::string> argv{ZV_CLIENT};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const zvtesting::ToolResult again = zvtesting::RunTool(argv, quiet);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("zvclient: copy complete"), std::string::npos);
    EXPECT_EQ(again.out.find(said), std::string::npos) << "said on standard output";
  }
}

// Two copies onto one USB disk started a moment apart: the first holds the disk from its check on
// (here it waits at the format question); the second is refused at its check before it writes
// anything, and the disk ends with the first copy's files only.
TEST_F(ArchiveTest, ASecondCopyOntoTheDiskInUseIsRefusedBeforeItWrites) {
  Session first({"archive", "S:\\Sample\\Photos", "--to", "E:"}, folder_);
  ASSERT_EQ(first.Await("  the target must be formatted in NTFS").rfind("  the target must be formatted", 0), 0u);
  {
    Session second({"archive", "S:\\Sample\\Music", "--to", "E:", "--auto", "--yes"}, folder_);
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_TRUE(second.Has("zvclient: Check failed: the target is in use by another copy: nothing was written to it; "
                           "try again once that copy ends: E: ZVSIM Flash Disk USB Device (0x80040117)"))
        << (second.lines.empty() ? "" : second.lines.back());
    EXPECT_EQ(second.Count("  the target must be formatted"), 0);
  }
  first.Send("yes\n");
  first.EndInput();
  EXPECT_EQ(first.Wait(), 0) << (first.lines.empty() ? "" : first.lines.back());
  EXPECT_TRUE(first.Has("zvclient: copy complete"));
  EXPECT_EQ(GetFileAttributesW(u"E:\\Music"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ExpectSourcesEqual(u"E:\\Photos", u"S:\\Sample\\Photos").size(), Below(u"S:\\Sample\\Photos").size());
  // Nothing of the second copy's sources anywhere on the disk.
  std::set<std::u16string> music;
  Walk(u"S:\\Sample\\Music", [&](const std::u16string& f) { music.insert(f.substr(f.find_last_of(u'\\'))); });
  Walk(u"E:", [&](const std::u16string& f) {
    EXPECT_EQ(music.count(f.substr(f.find_last_of(u'\\'))), 0u) << Utf16ToUtf8(f);
  });
}

// Archives onto E: started together while another copy holds E: and has made its partitions anew
// (its preparation wipes the USB disk's table, here cut by the test): each says E: is in use, none
// that it is missing (some once said `no target "E:" on this machine`, the disk listed without
// partitions while the holder prepared it).
TEST_F(ArchiveTest, ArchivesStartedTogetherOntoATargetAnotherCopyHoldsSayItIsInUse) {
  Session first({"archive", "S:\\Sample\\Photos", "--to", "E:"}, folder_);
  ASSERT_EQ(first.Await("  the target must be formatted in NTFS").rfind("  the target must be formatted", 0), 0u);
  const std::string image = folder_ + "/disks/usb.img";
  constexpr std::streamoff kTable = 446, kTableBytes = 64;  // the MBR's four partition entries
  std::string table(kTableBytes, '\0');
  {
    std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
    disk.seekg(kTable);
    disk.read(table.data(), kTableBytes);
    disk.seekp(kTable);
    disk.write(std::string(kTableBytes, '\0').data(), kTableBytes);
  }
  {
    std::vector<std::unique_ptr<Session>> together;
    for (int i = 0; i < 4; ++i)
      together.push_back(std::make_unique<Session>(
          std::vector<std::string>{"archive", "S:\\Sample\\Music", "--to", "E:", "--auto", "--yes"}, folder_));
    for (const auto& run : together) {
      EXPECT_EQ(run->Wait(), 1) << run->raw;
      EXPECT_TRUE(run->Has("zvclient: SelectTargetDevice failed: the target is in use by another copy: nothing was "
                           "written to it; try again once that copy ends: E: (0x80040117)"))
          << run->raw;
      EXPECT_EQ(run->Count("zvclient: no target"), 0) << run->raw;
    }
  }
  {
    std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
    disk.seekp(kTable);
    disk.write(table.data(), kTableBytes);
  }
  first.Send("q\n");
  EXPECT_EQ(first.Wait(), 3) << first.raw;
  EXPECT_EQ(GetFileAttributesW(u"E:\\Music"), INVALID_FILE_ATTRIBUTES);
}

// Each edition and mode that takes the recovery files, onto the USB disk E: of the default machine:
// every file of the recovery files is on the medium at its place with its source's bytes (less what
// the exclusion list names; a boot file of the edition's in the place of one of the same name), the
// medium boots with the edition's \BOOTMGR and \Boot\BCD, the copy was verified, and MASTER.LOG is
// ANSI text as the profile writer writes it from an empty file.
struct EditionCase {
  const char* name;
  std::vector<std::string> args;
  std::u16string recoveryFiles;          // what the edition lists
  std::vector<std::u16string> excluded;  // below it, lower case
  std::u16string bootFolder;             // where the edition keeps the boot files a USB medium gets
  std::u16string bootMgr, bcd, sdi;      // below it (no SDI: empty)
};

const std::u16string kOrlBoot = u"C:\\Program Files\\Zarvel\\Orlinde One\\RPFiles\\recovery";
const std::u16string kVeskBoot = u"C:\\Program Files\\Vesk\\Kellarin\\Components\\VQMCpn\\BOOTDISK_VISTA";

class EditionMediumTest : public ArchiveTest, public ::testing::WithParamInterface<EditionCase> {
 protected:
  static bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
  static void ExpectCopy(const std::u16string& source, const std::u16string& copy) {
    ASSERT_TRUE(Exists(copy)) << Utf16ToUtf8(copy) << " is missing";
    EXPECT_EQ(zvlib::ComputeFileCrc32(copy.c_str()), zvlib::ComputeFileCrc32(source.c_str())) << Utf16ToUtf8(copy);
  }
};

TEST_P(EditionMediumTest, EveryFileBootsAndVerifiesOnTheMedium) {
  const EditionCase& c = GetParam();
  Session run(c.args, folder_);
  ASSERT_EQ(run.Wait(), 0) << (run.lines.empty() ? "" : run.lines.back());
  EXPECT_EQ(run.Count("  medium 1 written and verified: E:\\"), 1);
  EXPECT_EQ(run.Count("insert medium"), 0);

  std::map<std::u16string, std::u16string> boot = {{u"\\bootmgr", c.bootFolder + c.bootMgr},
                                                   {u"\\boot\\bcd", c.bootFolder + c.bcd}};
  if (!c.sdi.empty()) boot[u"\\boot\\boot.sdi"] = c.bootFolder + c.sdi;
  const std::set<std::u16string> excluded(c.excluded.begin(), c.excluded.end());
  std::size_t files = 0;
  Walk(c.recoveryFiles, [&](const std::u16string& file) {
    const std::u16string below = file.substr(c.recoveryFiles.size());
    const std::u16string key = zvplatform::ToLower(below);
    if (excluded.count(key)) {
      EXPECT_FALSE(Exists(u"E:" + below)) << Utf16ToUtf8(below) << " is excluded";
      return;
    }
    ++files;
    ExpectCopy(boot.count(key) ? boot[key] : file, u"E:" + below);
  });
  EXPECT_GT(files, 4u);
  for (const auto& [below, source] : boot) ExpectCopy(source, u"E:" + below);

  std::ifstream file(folder_ + "/drives/E/MASTER.LOG", std::ios::binary);
  const std::string master((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t sizeAt = master.find("Size=");
  ASSERT_NE(sizeAt, std::string::npos) << master;
  const std::string size = master.substr(sizeAt + 5, master.find('\r', sizeAt) - sizeAt - 5);
  EXPECT_EQ(master, "[Master]\r\nCDs=1\r\nBootImg=1\r\nSize=" + size + "\r\nSize_CD0=" + size + "\r\n")
      << "Windows XP: the size per medium too";
}

INSTANTIATE_TEST_SUITE_P(
    DefaultMachine, EditionMediumTest,
    ::testing::Values(
        EditionCase{"OrlMode0", {"archive", "--rp", "--mode", "0", "--to", "E:", "--auto", "--yes"},
                    u"C:\\Program Files\\Zarvel\\Orlinde One\\RPFiles", {}, kOrlBoot, u"\\USB\\BOOTMGR",
                    u"\\COMMON\\BOOT\\BCD", u""},
        EditionCase{"OrlOTC", {"archive", "--rp", "--mode", "31", "--to", "E:", "--auto", "--yes"},
                    u"C:\\Program Files\\Zarvel\\Orlinde One\\RPFiles", {}, kOrlBoot, u"\\USB\\BOOTMGR",
                    u"\\COMMON\\BOOT\\BCD", u""},
        EditionCase{"OrlEHC", {"archive", "--rp", "--mode", "32", "--to", "E:", "--auto", "--yes"},
                    u"C:\\Program Files\\Zarvel\\Orlinde One\\RPFiles", {}, kOrlBoot, u"\\USB\\BOOTMGR",
                    u"\\COMMON\\BOOT\\BCD", u""},
        EditionCase{"OrlFactoryState", {"archive", "--rp", "--mode", "100", "--to", "E:", "--auto", "--yes"}, u"R:",
                    {u"\\preload\\tmpdata"}, kOrlBoot, u"\\USB\\BOOTMGR", u"\\COMMON\\BOOT\\BCD", u""},
        // The Vesk lister leaves the brand entry out; the edition's SDI takes the place of R:'s.
        EditionCase{"VeskMediaCreator",
                    {"archive", "--edition", "vesk", "--mode", "4", "--rp", "--to", "E:", "--auto", "--yes"}, u"R:",
                    {u"\\orlinde\\factory.txt"}, kVeskBoot, u"\\BOOTMGR", u"\\BOOT\\BCD", u"\\BOOT\\BOOT.SDI"}),
    [](const ::testing::TestParamInfo<EditionCase>& info) { return std::string(info.param.name); });

// The plan is said before the first disc is asked for, in the words of `zvclient copy`: discs of
// the kind of a blank disc already in the drive, else of the CD the client asks for; or the USB
// disk. --dry-run stops there: no disc asked for or loaded, nothing written (the USB disk keeps its
// file and is not formatted), nothing left in the machine's temporary folders, exit code 0.
struct PlanCase {
  const char* name;
  std::vector<std::string> args;
  bool dvdLoaded;  // a blank DVD+R waits in D: before the run
  std::string plan;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class ArchivePlanTest : public ArchiveTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(ArchivePlanTest, ThePlanComesBeforeTheFirstDiscAndADryRunStopsThere) {
  const PlanCase& c = GetParam();
  const bool dryRun = std::find(c.args.begin(), c.args.end(), "--dry-run") != c.args.end();
  const std::string marker = folder_ + "/drives/E/keep.txt";
  std::ofstream(marker) << "the user's file\n";
  if (c.dvdLoaded) {
    ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::DvdPlusR), zvsim::Result::Ok);
  }
  Session run(c.args, folder_);
  if (!dryRun) {
    // The plan is among the lines before the question for the disc; the user stops there.
    EXPECT_EQ(run.Await("  medium 1: "), "  medium 1: insert a blank disc into D: and press Enter (q to stop)");
    EXPECT_TRUE(run.Has(c.plan)) << run.raw;
    run.Send("q\n");
    EXPECT_EQ(run.Wait(), 3);
    return;
  }
  EXPECT_EQ(run.Wait(), 0) << run.raw;
  EXPECT_TRUE(run.Has(c.plan)) << run.raw;
  EXPECT_TRUE(run.Has("zvclient: --dry-run: nothing was written and no session was kept")) << run.raw;
  EXPECT_EQ(run.Count("  medium 1: "), 0) << "no disc was asked for";
  EXPECT_EQ(run.Count("planned: "), 0);
  EXPECT_EQ(run.Count("  the target must be formatted"), 0);
  zvsim::DriveState d;
  ASSERT_EQ(zvsim::GetState(u'D', &d), zvsim::Result::Ok);
  EXPECT_EQ(d.medium, c.dvdLoaded);
  EXPECT_EQ(d.sessions, 0u);
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the USB disk was formatted";
  EXPECT_EQ(Below(u"E:"), std::set<std::u16string>{u"E:\\keep.txt"});
  for (const char* temp : {"/drives/C/WINDOWS/Temp", "/drives/C/Temp"}) {
    if (!std::filesystem::exists(folder_ + temp)) continue;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ + temp))
      left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ArchivePlanTest,
    ::testing::Values(
        PlanCase{"DiscAskedAfterThePlan", {"archive", "S:\\Sample", "--to", "cd"}, false,
                 "plan: 1 disc of 702 MB (blank CD, written and verified) for 37.3 MB of sources onto D: "
                 "ZVSIM CD/DVD-RW SIM 1.00"},
        PlanCase{"DiscsDryRun", {"archive", "S:\\Sample", "S:\\Recordings", "--to", "cd", "--dry-run"}, false,
                 "plan: 3 discs of 702 MB (blank CD, each written and verified in turn) for 1472.3 MB of sources onto "
                 "D: ZVSIM CD/DVD-RW SIM 1.00"},
        PlanCase{"TheBlankDvdInTheDrive", {"archive", "S:\\Sample", "S:\\Recordings", "--to", "cd", "--dry-run"}, true,
                 "plan: 1 disc of 4482 MB (blank DVD, written and verified) for 1472.3 MB of sources onto "
                 "D: ZVSIM CD/DVD-RW SIM 1.00"},
        PlanCase{"UsbDiskDryRun", {"archive", "S:\\Sample\\Music", "--to", "E:", "--dry-run"}, false,
                 "plan: 1 medium: the USB disk for 15.9 MB of sources onto E: ZVSIM Flash Disk USB Device"},
        PlanCase{"RecoveryFilesDryRun", {"archive", "--rp", "--to", "E:", "--auto", "--yes", "--dry-run"}, false,
                 "plan: 1 medium: the USB disk for less than 1 MB of sources onto E: ZVSIM Flash Disk USB Device"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ISO copy mode builds each disc's image in the engine's temporary folder (C:\Temp here): once
// its disc is verified the client names the image with its size and removes it; --keep-images keeps
// them and says where and how much; a stop while a disc is verified leaves that disc's image, said.
struct ImageCase {
  const char* name;
  std::vector<std::string> options;  // after the sources
  std::string interruptAt;           // ZV_INTERRUPT_AT for a stop, or ""
  int status;
  std::vector<std::string> left;     // the images C:\Temp keeps
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class ArchiveImageTest : public ArchiveTest, public ::testing::WithParamInterface<ImageCase> {
 protected:
  std::map<std::string, std::uintmax_t> Images() { return zvclienttest::IsoImages(folder_ + "/drives/C/Temp"); }
  static std::string Size(std::uintmax_t bytes) { return zvclienttest::TenthsOfMB(bytes); }
};

TEST_P(ArchiveImageTest, EachVerifiedDiscsImageIsRemovedOrKeptAndAStopLeavesItsOwn) {
  const ImageCase& c = GetParam();
  std::vector<std::string> args{"archive", "S:\\Recordings\\2024", "S:\\Recordings\\2025", "--to", "cd"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  Session run(args, folder_, false, c.interruptAt.empty() ? std::vector<std::string>{} : std::vector<std::string>{"ZV_INTERRUPT_AT=" + c.interruptAt},
              c.interruptAt.empty() ? ZV_CLIENT : ZV_CLIENT_KILLABLE);
  ASSERT_EQ(run.Wait(), c.status) << run.raw;
  const std::map<std::string, std::uintmax_t> images = Images();
  std::vector<std::string> names;
  std::uintmax_t all = 0;
  for (const auto& [name, bytes] : images) {
    names.push_back(name);
    all += bytes;
    const std::string said = c.status == 0 ? "  its image stays: C:\\Temp\\" : "  the image of the medium not verified stays: C:\\Temp\\";
    EXPECT_TRUE(run.Has(said + name + " (" + Size(bytes) + "), on the host " + folder_ + "/drives/C/Temp/" + name))
        << name << "\n" << run.raw;
  }
  EXPECT_EQ(names, c.left);
  if (c.status != 0) return;
  if (images.empty()) {
    for (const char* name : {"ORL_1.iso", "ORL_2.iso"}) {
      const std::string start = "  its image C:\\Temp\\" + std::string(name) + " (", end = " MB) is removed";
      bool removed = false;
      for (const std::string& l : run.lines)
        removed = removed || (l.rfind(start, 0) == 0 && l.size() > start.size() + end.size() &&
                              l.compare(l.size() - end.size(), end.size(), end) == 0);
      EXPECT_TRUE(removed) << name << "\n" << run.raw;
    }
  } else {
    EXPECT_TRUE(run.Has("  images kept in C:\\Temp: 2, " + Size(all) + " in all, on the host " + folder_ + "/drives/C/Temp"))
        << run.raw;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ArchiveImageTest,
    ::testing::Values(ImageCase{"Removed", {"--auto"}, "", 0, {}},
                      ImageCase{"Kept", {"--auto", "--keep-images"}, "", 0, {"ORL_1.iso", "ORL_2.iso"}},
                      ImageCase{"LeftAfterAStop", {"--auto"}, "ReadFile|D:\\*|2", 3, {"ORL_1.iso"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A one-disc archive onto a DVD left its image (C:\\Temp\\ORL.iso) and said nothing of it, --keep-images
// or not: the client looked for it in the folder the finder answers for the room of the whole DVD,
// where the engine asks for the room of the medium. On a DVD as on a CD, the image of the verified
// disc is removed and said, or kept and named.
TEST_F(ArchiveTest, TheImageOfAOneDiscArchiveIsRemovedOrNamedOnADvdAsOnACd) {
  for (const zvsim::MediumKind kind : {zvsim::MediumKind::DvdPlusR, zvsim::MediumKind::CdR}) {
    for (const bool keep : {false, true}) {
      SCOPED_TRACE(std::string(zvsim::KindName(kind)) + (keep ? " --keep-images" : ""));
      zvsim::Eject(u'D');
      ASSERT_EQ(zvsim::LoadMedium(u'D', kind, 0), zvsim::Result::Ok);
      std::vector<std::string> args{"archive", "S:\\Sample", "--to", "cd", "--auto"};
      if (keep) args.push_back("--keep-images");
      Session run(args, folder_);
      ASSERT_EQ(run.Wait(), 0) << run.raw;
      ASSERT_TRUE(run.Has("  medium 1 written and verified: D:\\ (ORL)")) << run.raw;
      const std::map<std::string, std::uintmax_t> images = zvclienttest::IsoImages(folder_ + "/drives/C/Temp");
      if (!keep) {
        EXPECT_TRUE(images.empty()) << run.raw;
        EXPECT_NE(run.raw.find("  its image C:\\Temp\\ORL.iso ("), std::string::npos) << run.raw;
        EXPECT_NE(run.raw.find(" MB) is removed\n"), std::string::npos) << run.raw;
        continue;
      }
      ASSERT_EQ(images.size(), 1u) << run.raw;
      ASSERT_EQ(images.begin()->first, "ORL.iso");
      const std::string size = zvclienttest::TenthsOfMB(images.begin()->second);
      EXPECT_TRUE(run.Has("  its image stays: C:\\Temp\\ORL.iso (" + size + "), on the host " + folder_ +
                          "/drives/C/Temp/ORL.iso"))
          << run.raw;
      std::filesystem::remove(folder_ + "/drives/C/Temp/ORL.iso");
    }
  }
}

// Ctrl-C at each step of an archive onto discs, raised at a call that only that step makes: an
// abort said as one (exit 3, no "FAILED", no bar after it, no medium called whole that the stop
// cut), the discs as the stop left them, and no file of the run left in the temporary folder.
TEST_F(ArchiveTest, ACtrlCAtEachStepOfADiscArchiveIsAnAbort) {
  const std::vector<std::string> one{"archive", "S:\\Sample", "--to", "cd", "--auto"};
  const std::vector<std::string> two{"archive", "S:\\Recordings\\2024", "S:\\Recordings\\2025", "--to", "cd", "--auto"};
  const std::string cut = "zvclient: aborted after medium 0 of 1: no medium is whole; medium 1 was begun and is not whole";
  // A stop while the disc is burnt lets the burn end: the disc is whole and closed, not verified.
  const std::string burnt = "zvclient: aborted after medium 0 of 1: no medium is whole; medium 1 was burnt and not verified";
  const struct {
    const char* step;
    const std::vector<std::string>& args;
    const char* at;
    const char* bar;  // the bar of the step the stop cuts, or a line said before the stop
    std::string said;
    zvsim::MediumStatus disc;  // the disc the run leaves in D:
  } cases[] = {
      {"image", one, "ReadFile|S:\\Sample\\Music\\*|1", "image", cut, zvsim::MediumStatus::Blank},
      {"burn", one, "ReadFile|C:\\Temp\\ORL*.iso|70", "burn", burnt, zvsim::MediumStatus::Closed},
      {"verify", one, "ReadFile|D:\\*|2", "verify", burnt, zvsim::MediumStatus::Closed},
      // In the wait for the second disc, once it is in.
      {"disc swap", two, "DeviceIoControl|\\\\.\\D:|36", "  medium 2 of 2: a blank CD-R goes into D: (Ok)",
       "zvclient: aborted after medium 1 of 2: medium 1 is whole; medium 2 was not written", zvsim::MediumStatus::Blank},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    Session run(c.args, folder_, false, {std::string("ZV_INTERRUPT_AT=") + c.at}, ZV_CLIENT_KILLABLE);
    EXPECT_EQ(run.Wait(), 3) << run.raw;
    const auto stop = std::find(run.lines.begin(), run.lines.end(), "Ctrl-C: the copy is aborted");
    ASSERT_NE(stop, run.lines.end()) << run.raw;
    const std::string lastBar = zvclienttest::LastBarBeforeStop(run.lines, stop);
    if (c.bar[0] == ' ') {
      EXPECT_NE(std::find(run.lines.begin(), stop, c.bar), stop) << run.raw;
    } else {
      EXPECT_NE(lastBar.find(std::string("% ") + c.bar), std::string::npos) << lastBar;
      EXPECT_EQ(lastBar.find("100%"), std::string::npos) << lastBar;
      EXPECT_EQ(run.Count("  medium 1 written"), 0) << run.raw;
    }
    EXPECT_EQ(run.Count("  medium 2 written"), 0) << run.raw;
    EXPECT_TRUE(run.Has(c.said)) << run.raw;
    zvsim::DriveState d;
    ASSERT_EQ(zvsim::GetState(u'D', &d), zvsim::Result::Ok);
    EXPECT_TRUE(d.medium);
    EXPECT_EQ(d.status, c.disc);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ + "/drives/C/WINDOWS/Temp"))
      left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
  }
}

// A stop while the devices are listed, before a target is chosen: the abort the observer asks for
// has no copy to stop, and its failure is said in words with its code (it was "Abort answered
// 0x800400D4"); the run stops before the copy.
TEST_F(ArchiveTest, AnAbortBeforeATargetIsChosenIsSaidInWords) {
  Session run({"archive", "S:\\Sample\\Music", "--to", "E:", "--auto", "--yes"}, folder_, false,
              {"ZV_INTERRUPT_AT=DeviceIoControl|\\\\.\\PHYSICALDRIVE*|1"}, ZV_CLIENT_KILLABLE);
  EXPECT_EQ(run.Wait(), 3) << run.raw;
  EXPECT_TRUE(run.Has("  Abort failed: there is no target: none is selected yet, or it is gone (0x800400D4)")) << run.raw;
  EXPECT_EQ(run.Count("  Abort answered"), 0) << run.raw;
  EXPECT_EQ(run.Count("zvclient: stopped before the copy began: "), 1) << run.raw;
}

// The first disc taken out by another process after the client accepted it, at each drive check
// before the writer takes it for the first medium, while the archive is checked and planned: it is
// waited for again as a disc taken out a moment earlier is (it ended the archive with "Prepare
// failed": "the disc in the writer does not do", or "no medium could be planned for the sources
// (0x800400E1)"); the client puts a blank disc in and the disc holds every source.
TEST_F(ArchiveTest, TheFirstDiscTakenOutWhileTheArchiveIsPlannedIsWaitedForAgain) {
  const std::vector<std::string> args{"archive", "S:\\Sample", "--to", "cd", "--auto"};
  std::size_t whole = 0;
  {
    Session run(args, folder_);
    ASSERT_EQ(run.Wait(), 0) << run.raw;
    whole = CheckDisc().size();
  }
  zvclienttest::TakeTheDiscOutAtEachCheck(
      args, folder_, "target: D: ZVSIM CD/DVD-RW SIM 1.00", "medium 1 of 1: CD in D:",
      "  medium 1: a blank CD-R goes into D: (Ok)", std::string(ZV_ZVDRIVE) + " eject D",
      [] { ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok); },
      [&](const zvclienttest::EjectRun&) { EXPECT_EQ(CheckDisc().size(), whole); });
}

// A file larger than the blank CD is said with the plan, with both sizes, before the disc is
// taken; sources the USB disk has no room for, with both sizes at Check. The host file system has
// little room left, as when other work fills it: the temporary folder of the copy goes where the
// machine gives room, never by what the host has free at that moment.
TEST_F(ArchiveTest, AFileNoMediumTakesAndSourcesTheDiskCannotHoldAreSaidWithTheirSizes) {
  ASSERT_TRUE(CreateDirectoryW(u"S:\\Video", nullptr));
  HANDLE h = CreateFileW(u"S:\\Video\\film.mkv", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  std::string host;
  ASSERT_TRUE(zvplatform::HostFileOfPath(u"S:\\Video\\film.mkv", &host));
  std::filesystem::resize_file(host, 5ull << 30);
  // The copy's temporary folder takes the size of the sources: S: is the drive with room for it.
  StateFreeRoom('S', 8ull << 30);
  const struct {
    const char* target;
    std::string says;
  } cases[] = {
      {"cd",
       "zvclient: GetMediaCountForSize failed: a file is larger than a medium, which takes a file only whole: "
       "S:\\Video\\film.mkv, 5368709120 bytes, for a medium of 702 MB (0x800700DF)"},
      {"E:",
       "zvclient: Check failed: the sources do not fit on the target: 5122 MB needed (5120 MB of sources and 2 MB kept "
       "free), 254 MB free on E: (0x800400D3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const zvtesting::ToolResult r =
        zvtesting::RunTool({ZV_CLIENT_KILLABLE, "archive", "S:\\Video", "--to", c.target, "--auto"},
                           zvtesting::ToolOptions{"", {"ZV_MACHINE=" + folder_, "ZV_HOST_FREE_MB=1024"}, false});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.says + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("blank"), std::string::npos) << r.out;
  }
  zvsim::DriveState d;
  ASSERT_EQ(zvsim::GetState(u'D', &d), zvsim::Result::Ok);
  EXPECT_EQ(d.sessions, 0u);
}


// A USB disk takes the copy as one medium, which Check judges before the plan is said: sources it
// cannot hold are refused there, also by --dry-run (which said "plan: 6 media: the USB disk" and
// ended well while the copy failed at Check); a dry run that ends well is a copy that fits.
TEST_F(ArchiveTest, ADryRunOntoTheUsbDiskEndsWellOnlyForACopyThatFits) {
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "--dry-run" : "copy");
    std::vector<std::string> args{ZV_CLIENT, "archive", "S:\\Recordings", "--to", "E:", "--auto"};
    if (dryRun) args.push_back("--dry-run");
    const zvtesting::ToolResult r = zvtesting::RunTool(args, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + folder_}, false});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("zvclient: Check failed: the sources do not fit on the target: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("plan: "), std::string::npos) << r.out;
  }
  const zvtesting::ToolResult fits = zvtesting::RunTool({ZV_CLIENT, "archive", "S:\\Sample\\Photos", "--to", "E:", "--dry-run"},
                                                        zvtesting::ToolOptions{"", {"ZV_MACHINE=" + folder_}, false});
  EXPECT_EQ(fits.status, 0) << fits.out;
  EXPECT_NE(fits.out.find("plan: 1 medium: the USB disk"), std::string::npos) << fits.out;
}

}  // namespace

namespace {

// Two folders of one name go to one place of the media: Check refuses them naming both, before a
// disc is written.
TEST_F(ArchiveTest, TwoSourcesOfOneNameAreRefusedAtCheckNamingBoth) {
  for (const char16_t* folder : {u"S:\\A", u"S:\\A\\Docs", u"S:\\B", u"S:\\B\\Docs"})
    ASSERT_TRUE(CreateDirectoryW(folder, nullptr));
  for (const char16_t* file : {u"S:\\A\\Docs\\same.txt", u"S:\\B\\Docs\\same.txt"}) {
    HANDLE h = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  Session run({"archive", "S:\\A\\Docs", "S:\\B\\Docs", "--to", "cd", "--auto"}, folder_);
  EXPECT_EQ(run.Wait(), 1);
  const std::string says = "or a file and a folder): S:\\A\\Docs and S:\\B\\Docs (0x800700B7)";
  bool said = false;
  for (const std::string& l : run.lines)
    said = said || (l.rfind("zvclient: Check failed: ", 0) == 0 && l.size() >= says.size() &&
                    l.compare(l.size() - says.size(), says.size(), says) == 0);
  EXPECT_TRUE(said) << (run.lines.empty() ? "" : run.lines.back());
  zvsim::DriveState d;
  ASSERT_EQ(zvsim::GetState(u'D', &d), zvsim::Result::Ok);
  EXPECT_EQ(d.sessions, 0u);
}

// Runs started together each register the server before they create the archiver: every one gets
// its archiver (a registration never takes the classes away from another run), and a run that fails
// fails only because another holds the target.
TEST_F(ArchiveTest, RunsStartedTogetherAllRegisterTheServer) {
  std::vector<std::unique_ptr<Session>> runs;
  for (int i = 0; i < 5; ++i)
    runs.push_back(std::make_unique<Session>(
        std::vector<std::string>{"archive", "S:\\Sample\\Music", "--to", "E:", "--dry-run"}, folder_));
  for (auto& run : runs) {
    const int status = run->Wait();
    EXPECT_TRUE(run->Has(kCreated)) << run->raw;
    if (status != 0) {
      EXPECT_NE(run->raw.find("0x80040117"), std::string::npos) << run->raw;
    }
  }
}

// A disk's verification that fails under --auto ("write the medium again?") waited on an input held
// open; the archiver's client answers itself as zvclient copy does: the copy stops there, exit 1,
// nothing written over unasked. (A file rewritten with its size and time kept, after its copy.)
TEST_F(ArchiveTest, AFailedVerificationOfADiskIsAnsweredUnderAuto) {
  const std::string file = "S:\\Sample\\Music\\Album A\\track-01.mp3";
  Session run({"archive", "S:\\Sample\\Music", "--to", "E:", "--auto", "--yes"}, folder_, false,
              {"ZV_CHANGE_AT=CopyFileExW|S:\\Sample\\Music\\Album A\\track-03.mp3|1|disguise|" + file},
              ZV_CLIENT_KILLABLE);
  EXPECT_FALSE(run.Await("  (--auto: stop)").empty()) << run.raw;
  run.EndInput();
  EXPECT_EQ(run.Wait(), 1) << run.raw;
  EXPECT_TRUE(run.Has("killhook: disguise " + file + ": done")) << run.raw;
  EXPECT_TRUE(run.Has("  verification of medium 1 FAILED")) << run.raw;
  EXPECT_TRUE(run.Has("  write the medium again? Enter retries (a written disc is replaced by a blank one or erased), q stops"))
      << run.raw;
}

}  // namespace
