// zvclient copy and resume run as processes on a fresh machine: a CD writer driven by the
// PrimoSDK simulator, a USB disk, a share and a small source tree. The output's prompts and
// summary are checked, and every medium's files against their sources by CRC.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZVCrypto.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/optical_fixtures.h"
#include "platform/testing/tools.h"
#include "sim/opticaldrive.h"
#include "tests/client/client_machine.h"
#include "tests/client/client_process.h"
#include "tests/client/live_folder.h"
#include "tests/client/source_tree.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

namespace {

using zvclienttest::Contents;
using zvclienttest::kKiB;
using zvclienttest::kTree;
using zvclienttest::Session;
using zvclienttest::StopCase;

// A CD-R with room for one medium of 1 MB and its file system, as the client loads them.
constexpr std::uint64_t kDiscSectors = 1536;


class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvclienttest::DeclareClientMachine(m_);
    m_.Build();
  }

  using Run = zvclienttest::ClientRun;
  Run Client(const std::vector<std::string>& args, const std::string& input = "") {
    return zvclienttest::RunClient(args, m_.Folder(), input);
  }

  // Every source file below `folder` (a source folder) is on the medium under `root` with the
  // same CRC.
  void ExpectCopied(const std::u16string& folder, const std::u16string& root) {
    int found = 0;
    for (const auto& [path, size] : kTree) {
      if (path.rfind(folder + u"\\", 0) != 0) continue;
      ++found;
      const std::u16string copy = root + path.substr(folder.rfind(u'\\'));
      SCOPED_TRACE(zvplatform::Utf16ToUtf8(copy));
      ASSERT_NE(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES);
      EXPECT_EQ(zvlib::ComputeFileCrc32(copy.c_str()), zvlib::ComputeFileCrc32(path.c_str()));
    }
    EXPECT_GT(found, 0);
  }

  // The disc in D: as the tray closes on it: exactly the files of one source folder, each with
  // its source's CRC. Answers that folder ("" when the disc holds something else).
  std::u16string DiscFolder() {
    EXPECT_EQ(zvsim::CloseTray(u'D'), zvsim::Result::Ok);
    std::vector<std::u16string> files;
    EXPECT_EQ(zvsim::ListFiles(u'D', &files), zvsim::Result::Ok);
    if (files.size() < 2) return u"";
    const std::u16string name = files[1].substr(5, files[1].size() - 6);  // "Tree\<name>\"
    const std::u16string folder = u"S:\\Tree\\" + name;
    std::vector<std::u16string> expected{u"Tree\\", u"Tree\\" + name + u"\\"};
    for (const auto& [path, size] : kTree)
      if (path.rfind(folder + u"\\", 0) == 0) expected.push_back(u"Tree\\" + name + path.substr(folder.size()));
    EXPECT_EQ(files, expected);
    ExpectCopied(folder, u"D:\\Tree");
    return files == expected ? folder : u"";
  }

  // The disc in D: holds S:\Tree\one alone, file by file.
  void ExpectOneOnTheDisc() {
    ASSERT_EQ(zvsim::CloseTray(u'D'), zvsim::Result::Ok);
    std::vector<std::u16string> files;
    ASSERT_EQ(zvsim::ListFiles(u'D', &files), zvsim::Result::Ok);
    EXPECT_EQ(files, (std::vector<std::u16string>{u"one\\", u"one\\a.bin", u"one\\b.txt"}));
    ExpectCopied(u"S:\\Tree\\one", u"D:");
  }

  // A source held by this process is named and asked about, asked again after an Enter while still
  // held, and released before the second Enter.
  static void RetriedUntilReleased(Session& run, HANDLE held, const std::string& named, const std::string& question) {
    EXPECT_EQ(run.Await(named).rfind(named, 0), 0u);
    ASSERT_EQ(run.Await(question), question);
    run.Send("\n");
    ASSERT_EQ(run.Await(named).rfind(named, 0), 0u) << "not asked again while still held";
    ASSERT_EQ(run.Await(question), question);
    CloseHandle(held);
    run.Send("\n");
  }

  static void SwapDisc() {
    ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  }

  zvtesting::MachineBuilder m_;
};

TEST_F(ClientTest, AutomaticCopyOntoThreeDiscsVerifiesEachAndSummarizes) {
  const Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1", "--session", "Auto"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.Starting("plan:"),
            "plan: 3 discs of 1 MB (blank CD or DVD, each written and verified in turn) for 1.8 MB of sources onto D: "
            "ZVSIM DVD-RW SIM 1.00");
  // The plan made, with what each medium holds.
  const std::string planned = run.Starting("planned:");
  EXPECT_EQ(planned.substr(0, 22), "planned: session Auto_");
  EXPECT_EQ(planned.substr(planned.find(',')), ", 3 media (0.6 MB, 0.6 MB, 0.6 MB)") << planned;
  for (const char* line : {"medium 1 of 3: CD in D: ZVSIM DVD-RW SIM 1.00", "  medium 1 written and verified: D:\\ (ZVBACKUP_1)",
                           "insert medium 2 of 3: the written disc leaves D:",
                           "  medium 2 of 3: a blank CD-R of 1 MB goes into D: (Ok)",
                           "  medium 3 written and verified: D:\\ (ZVBACKUP_3)", "zvclient: copy complete",
                           "  files:    6", "  bytes:    1843200 (1.8 MB)"})
    EXPECT_TRUE(run.Has(line)) << line;
  EXPECT_EQ(run.Starting("  media:"), "  media:    3 of 3, on D: ZVSIM DVD-RW SIM 1.00");
  // The bars: a disc's image, burn and verification each take a third of it, each disc a third of
  // the whole.
  for (const char* line : {"  medium [####################] 100% verify  overall [######..............]  33%",
                           "  medium [....................]   0% image   overall [######..............]  33%",
                           "  medium [####################] 100% burn    overall [###########.........]  55%",
                           "  medium [####################] 100% verify  overall [####################] 100%"})
    EXPECT_FALSE(run.Starting(line).empty()) << line;
  // The image is built in real time while the simulated drive's clock stands still: no throughput
  // is said for it (it once said thousands of MB/s).
  for (const std::string& l : run.lines) {
    if (l.find("% image ") != std::string::npos) {
      EXPECT_EQ(l.find("MB/s"), std::string::npos) << l;
    }
  }
  const std::string session = run.Starting("  session:  Auto_");
  EXPECT_NE(session.find(" in C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db"),
            std::string::npos)
      << session;
  // The last disc is still in the drive; the session is done in the database.
  EXPECT_NE(DiscFolder(), u"");
  const std::string db = m_.HostPath(u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db");
  EXPECT_EQ(zvtesting::RunTool({"sqlite3", db, "SELECT Status FROM Session; SELECT count(*) FROM File;"}).out, "2\n0\n");
}

// A disc the drive cannot write from its start is taken out with --auto and a blank one loaded,
// instead of burning onto it and failing: one whose session a burn killed between writing and
// closing left open (it reads as written and takes nothing more), and a blank one of a kind the
// drive does not write.
TEST_F(ClientTest, AutoSwapsADiscTheDriveCannotWrite) {
  zvtesting::WriteTree(m_.Folder() + "/killed", {{"old.txt", "from the killed burn"}});
  zvtesting::MakeIsoImage(m_.Folder() + "/killed", m_.HostPath(u"C:\\Temp") + "/killed.iso", "KILLED");
  const struct {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"session left open",
       [] {
         ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
         zvtesting::WriteSessionThenKill(u'D', u"C:\\Temp\\killed.iso");
       }},
      {"kind not written", [] { ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::BdR), zvsim::Result::Ok); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zvsim::Eject(u'D');
    c.arrange();
    // Bounded: a client that burns onto the disc again and again must fail the test, not hang it.
    const zvtesting::ToolResult r = zvtesting::RunTool(
        {"timeout", "120", ZV_CLIENT, "copy", "S:\\Tree\\one", "--to", "cd", "--auto", "--medium", "1"},
        zvtesting::ToolOptions{"", {"ZV_MACHINE=" + m_.Folder()}, false});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  medium 1: a blank CD-R of 1 MB goes into D: (Ok)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("zvclient: copy complete"), std::string::npos) << r.out;
    ASSERT_EQ(zvsim::CloseTray(u'D'), zvsim::Result::Ok);
    std::vector<std::u16string> files;
    ASSERT_EQ(zvsim::ListFiles(u'D', &files), zvsim::Result::Ok);
    EXPECT_EQ(files, (std::vector<std::u16string>{u"one\\", u"one\\a.bin", u"one\\b.txt"}));
    ExpectCopied(u"S:\\Tree\\one", u"D:");
  }
}

// Without --auto the client asks for each next disc; at the end of its input it stops, and each
// resume writes one more disc until the session is complete.
TEST_F(ClientTest, StopAtTheDiscPromptAndResumeDiscByDisc) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  Run run = Client({"copy", "S:\\Tree", "--to", "D:", "--medium", "1", "--session", "Manual"});
  ASSERT_EQ(run.status, 3);
  EXPECT_TRUE(run.Has("insert medium 2 of 3: take the written disc out of D:, put a blank one in and press Enter "
                      "(q to stop)"));
  EXPECT_TRUE(run.Has("  (no answer: stopping)"));
  const std::string stop = run.Starting("zvclient: stopped after medium 1 of 3; the session stays open: zvclient resume ");
  ASSERT_FALSE(stop.empty());
  const std::string session = stop.substr(stop.rfind(' ') + 1);
  EXPECT_EQ(session.rfind("Manual_", 0), 0u);
  // Each disc holds one whole folder.
  std::set<std::u16string> folders{DiscFolder()};

  SwapDisc();
  run = Client({"resume", session});
  ASSERT_EQ(run.status, 3);
  EXPECT_TRUE(run.Has("plan: medium 2 of 3 is next"));
  EXPECT_TRUE(run.Has("  medium 2 written and verified: D:\\ (ZVBACKUP_2)"));
  EXPECT_TRUE(run.Has("zvclient: stopped after medium 2 of 3; the session stays open: zvclient resume " + session));
  folders.insert(DiscFolder());

  SwapDisc();
  run = Client({"resume", session});
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(run.Has("zvclient: copy complete"));
  EXPECT_TRUE(run.Has("  files:    2"));
  // The media of the whole copy, and those this run wrote.
  EXPECT_EQ(run.Starting("  media:"), "  media:    3 of 3 (1 written in this run), on D: ZVSIM DVD-RW SIM 1.00");
  folders.insert(DiscFolder());
  EXPECT_EQ(folders, (std::set<std::u16string>{u"S:\\Tree\\one", u"S:\\Tree\\two", u"S:\\Tree\\three"}));
  // The session is gone: nothing is left to resume.
  EXPECT_EQ(Client({"resume", session}).status, 1);
}

// The session's own medium 1, a rewritable disc left in the drive, is never offered for erasing by
// a resume: it is named as that medium, and a yes given anyway erases nothing.
TEST_F(ClientTest, AResumeNeverErasesTheSessionsOwnRewritableDisc) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdRw, kDiscSectors), zvsim::Result::Ok);
  const Run copy = Client({"copy", "S:\\Tree", "--to", "D:", "--medium", "1", "--session", "OwnRw"});
  ASSERT_EQ(copy.status, 3) << copy.All();
  const std::string stop = copy.Starting("zvclient: stopped after medium 1 of 3; the session stays open: zvclient resume ");
  ASSERT_FALSE(stop.empty()) << copy.All();
  const std::u16string first = DiscFolder();
  const Run run = Client({"resume", stop.substr(stop.rfind(' ') + 1)}, "y\n");
  EXPECT_EQ(run.status, 3) << run.All();
  const std::string said = run.Starting("  D: holds medium 1 of this session (ZVBACKUP_1 ");
  EXPECT_NE(said.find("): it is not erased"), std::string::npos) << run.All();
  EXPECT_FALSE(run.Has("  D: erased (Ok)")) << run.All();
  EXPECT_EQ(DiscFolder(), first);
}

// Ctrl-C at a question of a copy, and of its resume, stops as q does: exit 3 and the session kept,
// which a resume then finishes.
TEST_F(ClientTest, CtrlCStopsACopyAndItsResumeKeepingTheSession) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  std::string session;
  {
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Break"}, m_.Folder());
    ASSERT_FALSE(run.Await("insert medium 2 of 3: ").empty());
    run.Interrupt();
    EXPECT_EQ(run.Wait(), 3);
    EXPECT_TRUE(run.Has("  (Ctrl-C: stopping)"));
    for (const std::string& line : run.lines)
      if (line.rfind("zvclient: stopped after medium 1 of 3; the session stays open: zvclient resume ", 0) == 0)
        session = line.substr(line.rfind(' ') + 1);
    ASSERT_FALSE(session.empty());
  }
  SwapDisc();
  {
    Session run({"resume", session}, m_.Folder());
    ASSERT_FALSE(run.Await("insert medium 3 of 3: ").empty());
    run.Interrupt();
    EXPECT_EQ(run.Wait(), 3);
    EXPECT_TRUE(run.Has("zvclient: stopped after medium 2 of 3; the session stays open: zvclient resume " + session));
  }
  SwapDisc();
  const Run run = Client({"resume", session, "--auto"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.Has("zvclient: copy complete"));
}

// Enter without a new disc: the written disc is refused and the client asks again while the drive
// waits; the end of its input aborts the wait, which ends the copy instead of waiting for ever.
TEST_F(ClientTest, EnterWithoutANewDiscAsksAgainAndAnAbortedWaitStops) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  const Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--medium", "1"}, "\n");
  ASSERT_EQ(run.status, 3);
  EXPECT_TRUE(run.Has("  medium 2 of 3: insert a blank disc into D: and press Enter (q to stop)"));
  EXPECT_TRUE(run.Has("  (no answer: stopping)"));
  EXPECT_FALSE(run.Starting("zvclient: stopped after medium 1 of 3; the session stays open").empty());
  EXPECT_NE(DiscFolder(), u"");
}

// A burn that fails is retried at once with --auto: the retry runs on the failover engine, and the
// copy completes with every disc verified.
TEST_F(ClientTest, AFailedBurnIsRetriedOnTheFailoverEngine) {
  ASSERT_EQ(zvsim::InjectFault(u'D', "write", zvsim::Result::IoError, 1), zvsim::Result::Ok);
  const Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1"});
  ASSERT_EQ(run.status, 0);
  // The writer keeps its name under the failover engine (the CL engine names it in its own way).
  for (const char* line : {"medium 1 of 3: CD in D: ZVSIM DVD-RW SIM 1.00", "  copy of medium 1 FAILED",
                           "  medium 1 again",
                           "medium 1 of 3: CD in D: ZVSIM DVD-RW SIM 1.00 (through the failover burning engine)",
                           "medium 3 of 3: CD in D: ZVSIM DVD-RW SIM 1.00 (through the failover burning engine)",
                           "  medium 3 written and verified: D:\\ (ZVBACKUP_3)", "  files:    6"})
    EXPECT_TRUE(run.Has(line)) << line;
  EXPECT_NE(DiscFolder(), u"");
}

// A folder gains files while its disc is made, from another program saving one every 20 ms: the
// disc's verification asked the disc for a file saved after the burn had read the folder ("dest
// file is missing: D:\T\sub\new7.txt"), failed, failed again on a blank disc through the failover
// engine, and the copy failed. A disc is verified against the files it was built with, on the first
// engine and on the failover one (its first burn failing here).
TEST_F(ClientTest, FilesSavedIntoASourceFolderWhileItsDiscIsMadeAreNotAskedOfTheDisc) {
  const std::map<std::u16string, std::string> planned = {{u"S:\\T\\a.txt", "a"},
                                                         {u"S:\\T\\big.bin", std::string(4 << 20, 'b')},
                                                         {u"S:\\T\\sub\\s1.txt", "s1"}};
  std::filesystem::create_directories(m_.HostPath(u"S:\\T\\sub"));
  for (const auto& [path, bytes] : planned) std::ofstream(m_.HostPath(path), std::ios::binary) << bytes;
  for (const bool failover : {false, true}) {
    SCOPED_TRACE(failover ? "through the failover engine" : "on the first engine");
    ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, 16384), zvsim::Result::Ok);
    if (failover) {
      ASSERT_EQ(zvsim::InjectFault(u'D', "write", zvsim::Result::IoError, 1), zvsim::Result::Ok);
    }
    // What the last run saw saved is a planned file of this one: the saver saves under the same names.
    for (const auto& entry : std::filesystem::directory_iterator(m_.HostPath(u"S:\\T\\sub")))
      if (entry.path().filename().string().starts_with("new")) std::filesystem::remove(entry.path());
    Run run{};
    {
      zvclienttest::LiveFolder saver(m_.HostPath(u"S:\\T\\sub"), m_.HostPath(u"S:\\draft"));
      run = Client({"copy", "S:\\T", "--to", "cd", "--auto", "--yes"});
      ASSERT_GT(saver.Saved(), 5);
    }
    EXPECT_EQ(run.status, 0) << run.All();
    EXPECT_TRUE(run.Has("zvclient: copy complete")) << run.All();
    EXPECT_FALSE(run.Mentions("verification of medium 1 FAILED")) << run.All();
    EXPECT_EQ(run.Mentions("(through the failover burning engine)"), failover) << run.All();
    ASSERT_EQ(zvsim::CloseTray(u'D'), zvsim::Result::Ok);
    for (const auto& [path, bytes] : planned) {
      const std::u16string copy = u"D:" + path.substr(2);
      EXPECT_EQ(zvlib::ComputeFileCrc32(copy.c_str()), zvlib::ComputeFileCrc32(path.c_str()))
          << zvplatform::Utf16ToUtf8(copy);
    }
  }
}

// The first disc reads back with a byte changed after its burn: its verification fails, --auto
// retries, the written disc leaves the drive and a blank one goes in (a CD-R takes nothing more),
// and the medium is burnt and verified on it; the copy completes with every disc verified.
TEST_F(ClientTest, ADiscThatFailsItsVerificationIsWrittenAgainOnABlankOne) {
  ASSERT_EQ(zvsim::InjectFault(u'D', "damage", zvsim::Result::Ok, 1), zvsim::Result::Ok);
  const Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1"});
  ASSERT_EQ(run.status, 0) << run.All();
  const auto at = [&](const std::string& line) {
    return std::find(run.lines.begin(), run.lines.end(), line) - run.lines.begin();
  };
  const std::vector<std::string> order{"medium 1 of 3: CD in D: ZVSIM DVD-RW SIM 1.00",
                                       "  verification of medium 1 FAILED",
                                       "  medium 1 of 3: a blank CD-R of 1 MB goes into D: (Ok)",
                                       "  medium 1 written and verified: D:\\ (ZVBACKUP_1)",
                                       "  medium 2 written and verified: D:\\ (ZVBACKUP_2)",
                                       "  medium 3 written and verified: D:\\ (ZVBACKUP_3)",
                                       "zvclient: copy complete"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_LT(at(order[i]), static_cast<std::ptrdiff_t>(run.lines.size())) << order[i] << "\n" << run.All();
    if (i) {
      EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i];
    }
  }
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "  verification of medium 1 FAILED"), 1);
  EXPECT_EQ(run.Starting("  media:"), "  media:    3 of 3, on D: ZVSIM DVD-RW SIM 1.00");
  EXPECT_TRUE(run.Has("  files:    6"));
  // The damaged disc was burnt once and never written over.
  std::size_t damaged = 0;
  for (const std::string& line : zvsim::CallLog(u'D')) {
    damaged += line.rfind("damage at byte ", 0) == 0;
    EXPECT_EQ(line.find("NotWritable"), std::string::npos) << line;
  }
  EXPECT_EQ(damaged, 1u);
  EXPECT_NE(DiscFolder(), u"");
  const std::string db = m_.HostPath(u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db");
  EXPECT_EQ(zvtesting::RunTool({"sqlite3", db, "SELECT Status FROM Session; SELECT count(*) FROM File;"}).out, "2\n0\n");
}

// 12 000 files of one byte onto discs of 16 MB (CD-Rs of 11 264 sectors as --auto loads them):
// each file takes a sector and its directory records, so the plan makes two media (by their bytes
// it made one, whose image of 12 628 sectors no disc held), every image fits its disc, and the
// copy completes with every disc verified. The sanitizer build, whose every call costs several
// times as much, takes the same path at a sixteenth of the size: 750 files onto discs of 1 MB.
TEST_F(ClientTest, TwelveThousandFilesOfOneByteAreSpreadOverDiscsThatHoldThem) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kFiles = 750;
  constexpr std::uint64_t kDiscSectors = 704;
  const std::string discMB = "1", sourceSize = "1 KB";
#else
  constexpr int kFiles = 12000;
  constexpr std::uint64_t kDiscSectors = 11264;
  const std::string discMB = "16", sourceSize = "12 KB";
#endif
  // Written straight to the host: the machine's own writes wait for the disk, file by file.
  const std::string folder = m_.HostPath(u"S:\\") + "/Small";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%05d.txt", i);
    std::ofstream(folder + name, std::ios::binary) << static_cast<char>('a' + i % 26);
  }
  const Run run = Client({"copy", "S:\\Small", "--to", "cd", "--auto", "--medium", discMB});
  ASSERT_EQ(run.status, 0) << run.All();
  EXPECT_TRUE(run.Starting("plan: 2 discs of " + discMB + " MB (blank CD or DVD, each written and verified in turn) for " +
                           sourceSize + " of sources onto D: ")
                  .size())
      << run.Starting("plan:");
  for (const std::string& line : {std::string("  medium 1 written and verified: D:\\ (ZVBACKUP_1)"),
                                  std::string("  medium 2 written and verified: D:\\ (ZVBACKUP_2)"),
                                  std::string("zvclient: copy complete"), "  files:    " + std::to_string(kFiles)})
    EXPECT_TRUE(run.Has(line)) << line << "\n" << run.All();
  // Each burn took its disc's image whole: two images, none beyond the disc, nothing refused.
  std::vector<std::uint64_t> burns;
  for (const std::string& line : zvsim::CallLog(u'D')) {
    EXPECT_EQ(line.find("Full"), std::string::npos) << line;
    if (line.rfind("WriteImage ", 0) == 0) burns.push_back(std::stoull(line.substr(11)));
  }
  ASSERT_EQ(burns.size(), 2u);
  for (std::uint64_t sectors : burns) EXPECT_LE(sectors, kDiscSectors);
  EXPECT_GT(burns[0], kDiscSectors / 2) << "the first disc is filled";
  EXPECT_GT(burns[0], burns[1]);
}

// A USB disk and a share take the whole copy on one medium.
TEST_F(ClientTest, UsbDiskAndShareTakeTheWholeCopy) {
  struct Case {
    const char* target;
    std::u16string root;
    const char* media;
  };
  const Case cases[] = {
      {"E:", u"E:", "  media:    1 of 1, on E: ZV Test Disk 0"},
      {"share", u"\\\\ZVNAS\\Backup", "  media:    1 of 1, on \\\\ZVNAS\\Backup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Run run = Client({"copy", "S:\\Tree\\one", "S:\\Tree\\two", "--to", c.target});
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(run.Has(c.media)) << run.Starting("  media:");
    EXPECT_TRUE(run.Has("  files:    4"));
    ExpectCopied(u"S:\\Tree\\one", c.root);
    ExpectCopied(u"S:\\Tree\\two", c.root);
  }
}

// A source file that another program holds without sharing it for reading is not copied: the copy
// names it and asks; Enter retries (the file released meanwhile is copied and verified), s leaves
// it off the medium and the rest is copied, q stops with the session kept.
TEST_F(ClientTest, ASourceHeldByAnotherProgramIsNamedAndRetriedSkippedOrStopped) {
  constexpr const char16_t* kHeld = u"S:\\Tree\\one\\a.bin";
  const std::string named = "  cannot copy S:\\Tree\\one\\a.bin: error 32 (";
  const std::string question = "  Enter retries the file, s skips it (it stays off the medium), q stops";
  // This process is the other program.
  HANDLE held = CreateFileW(kHeld, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  {
    Session run({"copy", "S:\\Tree\\one", "--to", "E:"}, m_.Folder());
    RetriedUntilReleased(run, held, named, question);
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_TRUE(run.Has("zvclient: copy complete"));
    EXPECT_TRUE(run.Has("  files:    2"));
    ExpectCopied(u"S:\\Tree\\one", u"E:");
  }
  ASSERT_TRUE(DeleteFileW(u"E:\\one\\a.bin"));
  ASSERT_TRUE(DeleteFileW(u"E:\\one\\b.txt"));
  held = CreateFileW(kHeld, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Run run = Client({"copy", "S:\\Tree\\one", "--to", "E:"}, "s\n");
  EXPECT_EQ(run.status, 0) << run.All();
  EXPECT_EQ(run.Starting(named).rfind(named, 0), 0u);
  EXPECT_EQ(GetFileAttributesW(u"E:\\one\\a.bin"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(zvlib::ComputeFileCrc32(u"E:\\one\\b.txt"), zvlib::ComputeFileCrc32(u"S:\\Tree\\one\\b.txt"));

  ASSERT_TRUE(DeleteFileW(u"E:\\one\\b.txt"));
  run = Client({"copy", "S:\\Tree\\one", "--to", "E:"}, "q\n");
  EXPECT_EQ(run.status, 3) << run.All();
  EXPECT_EQ(run.Starting(named).rfind(named, 0), 0u);
  EXPECT_FALSE(run.Has("zvclient: copy complete"));
  EXPECT_FALSE(run.Starting("zvclient: stopped ").empty()) << run.All();
  EXPECT_EQ(run.Starting("  verify again"), "") << "a medium with a file missing went on to its verification";
  CloseHandle(held);
}

// On a disc the same: a source file held by another program is named and asked about before the
// image is built (the medium once failed twice, the second time through the failover engine, and
// the copy ended with an unnamed 0x80004005). Enter retries, s leaves it off the disc (the rest is
// burnt and verified), q stops with the disc still blank.
TEST_F(ClientTest, ASourceHeldByAnotherProgramIsNamedBeforeTheDiscIsBurnt) {
  constexpr const char16_t* kHeld = u"S:\\Tree\\one\\a.bin";
  const std::string named = "  cannot copy S:\\Tree\\one\\a.bin: error 32 (";
  const std::string question = "  Enter retries the file, s skips it (it stays off the medium), q stops";
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  HANDLE held = CreateFileW(kHeld, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  {
    Session run({"copy", "S:\\Tree\\one", "--to", "cd", "--medium", "1"}, m_.Folder());
    RetriedUntilReleased(run, held, named, question);
    run.EndInput();
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_TRUE(run.Has("zvclient: copy complete"));
    EXPECT_EQ(run.Count("  copy of medium"), 0) << "no burn failed";
  }
  ExpectOneOnTheDisc();

  SwapDisc();
  held = CreateFileW(kHeld, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Run run = Client({"copy", "S:\\Tree\\one", "--to", "cd", "--medium", "1"}, "s\n");
  EXPECT_EQ(run.status, 0) << run.All();
  EXPECT_EQ(run.Starting(named).rfind(named, 0), 0u);
  EXPECT_TRUE(run.Has("  files:    1")) << run.All();
  ASSERT_EQ(zvsim::CloseTray(u'D'), zvsim::Result::Ok);
  std::vector<std::u16string> files;
  ASSERT_EQ(zvsim::ListFiles(u'D', &files), zvsim::Result::Ok);
  EXPECT_EQ(files, (std::vector<std::u16string>{u"one\\", u"one\\b.txt"}));
  EXPECT_EQ(zvlib::ComputeFileCrc32(u"D:\\one\\b.txt"), zvlib::ComputeFileCrc32(u"S:\\Tree\\one\\b.txt"));

  SwapDisc();
  run = Client({"copy", "S:\\Tree\\one", "--to", "cd", "--medium", "1"}, "q\n");
  EXPECT_EQ(run.status, 3) << run.All();
  EXPECT_EQ(run.Starting(named).rfind(named, 0), 0u);
  EXPECT_EQ(run.Starting("  copy of medium"), "") << run.All();
  zvsim::DriveState d;
  ASSERT_EQ(zvsim::GetState(u'D', &d), zvsim::Result::Ok);
  EXPECT_EQ(d.status, zvsim::MediumStatus::Blank);
  CloseHandle(held);
}

// A link to a folder inside the drive is that folder on every target: planned with its files,
// written, and verified equal (the disk's copy by CRC, the disc's image against the disc); the
// listing goes through it as a path through it does.
TEST_F(ClientTest, ALinkToAFolderInsideTheDriveIsCopiedAsThatFolder) {
  m_.Symlink(u"S:\\Tree\\two\\lnk", m_.HostPath(u"S:\\Tree\\three"));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"S:\\Tree\\two\\lnk\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << GetLastError();
  FindClose(find);
  auto expectLinkCopied = [&](const std::u16string& root) {
    for (const char16_t* name : {u"e.bin", u"f.bin"}) {
      const std::u16string copy = root + u"\\two\\lnk\\" + name;
      SCOPED_TRACE(zvplatform::Utf16ToUtf8(copy));
      ASSERT_NE(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES);
      EXPECT_EQ(zvlib::ComputeFileCrc32(copy.c_str()),
                zvlib::ComputeFileCrc32((std::u16string(u"S:\\Tree\\three\\") + name).c_str()));
    }
  };
  Run run = Client({"copy", "S:\\Tree\\two", "--to", "E:"});
  ASSERT_EQ(run.status, 0) << run.All();
  EXPECT_TRUE(run.Has("  files:    4")) << run.All();
  ExpectCopied(u"S:\\Tree\\two", u"E:");
  expectLinkCopied(u"E:");

  // Discs of 2 MB: the folder and the link's files on one, the image holding the link as a folder.
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, 2 * kDiscSectors), zvsim::Result::Ok);
  run = Client({"copy", "S:\\Tree\\two", "--to", "cd", "--auto", "--medium", "2"});
  ASSERT_EQ(run.status, 0) << run.All();
  EXPECT_TRUE(run.Has("  files:    4")) << run.All();
  EXPECT_EQ(zvsim::CloseTray(u'D'), zvsim::Result::Ok);
  std::vector<std::u16string> files;
  ASSERT_EQ(zvsim::ListFiles(u'D', &files), zvsim::Result::Ok);
  EXPECT_NE(std::find(files.begin(), files.end(), u"two\\lnk\\e.bin"), files.end()) << files.size();
}

// The summary counts what the medium holds: a folder beside a link to it and a link to one of its
// files give 5 files and 700 bytes on each target. A link to a folder was once counted as one file
// of 0 bytes (4 files, 400 bytes), its files left out of the count.
TEST_F(ClientTest, TheSummaryCountsTheFilesOfALinkToAFolderAsTheMediumHoldsThem) {
  m_.File(u"S:\\L\\a\\f1", std::string(100, '1')).File(u"S:\\L\\a\\f2", std::string(200, '2'));
  m_.Symlink(u"S:\\L\\l", m_.HostPath(u"S:\\L\\a")).Symlink(u"S:\\L\\lf", m_.HostPath(u"S:\\L\\a\\f1"));
  for (const char* target : {"E:", "share", "cd"}) {
    SCOPED_TRACE(target);
    if (std::string(target) == "cd") SwapDisc();
    const Run run = Client({"copy", "S:\\L", "--to", target, "--auto"});
    ASSERT_EQ(run.status, 0) << run.All();
    EXPECT_TRUE(run.Has("  files:    5")) << run.All();
    EXPECT_TRUE(run.Has("  bytes:    700 (1 KB)")) << run.All();
  }
  EXPECT_EQ(zvlib::ComputeFileCrc32(u"E:\\L\\l\\f2"), zvlib::ComputeFileCrc32(u"S:\\L\\a\\f2"));
  EXPECT_EQ(zvlib::ComputeFileCrc32(u"E:\\L\\lf"), zvlib::ComputeFileCrc32(u"S:\\L\\a\\f1"));
}

// A link that leads back into its own path is a loop: not listed, and a copy of a folder holding
// one is refused naming it, as a link out of the machine is (below).
TEST_F(ClientTest, ALinkBackIntoItsOwnPathIsRefusedAndNamed) {
  m_.Symlink(u"S:\\Tree\\two\\back", m_.HostPath(u"S:\\Tree"));
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW(u"S:\\Tree\\two\\back\\*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME);
  // The same folder by its own path is listed, and a file is still opened through the link.
  HANDLE find = FindFirstFileW(u"S:\\Tree\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  EXPECT_NE(GetFileAttributesW(u"S:\\Tree\\two\\back\\one\\a.bin"), INVALID_FILE_ATTRIBUTES);
  const Run run = Client({"copy", "S:\\Tree\\two", "--to", "E:"});
  EXPECT_NE(run.status, 0);
  EXPECT_FALSE(run.Has("zvclient: copy complete"));
  bool named = false;
  for (const std::string& line : run.lines) named = named || line.find("S:\\Tree\\two\\back") != std::string::npos;
  EXPECT_TRUE(named) << run.All();
}

// A source folder that cannot be listed (a link that leads out of the machine) is never copied as
// an empty folder: on a disk, a share and discs the copy fails and says which folder.
TEST_F(ClientTest, AnUnlistableFolderFailsTheCopyAndIsNamed) {
  for (const auto& [path, size] : kTree) {
    if (path.rfind(u"S:\\Tree\\two\\", 0) == 0) {
      ASSERT_TRUE(DeleteFileW(path.c_str()));
    }
  }
  ASSERT_TRUE(RemoveDirectoryW(u"S:\\Tree\\two"));
  m_.Symlink(u"S:\\Tree\\two", "/");
  const std::vector<std::string> targets[] = {{"--to", "E:"}, {"--to", "share"}, {"--to", "cd", "--auto", "--medium", "1"}};
  for (const std::vector<std::string>& target : targets) {
    SCOPED_TRACE(target[1]);
    std::vector<std::string> args{"copy", "S:\\Tree"};
    args.insert(args.end(), target.begin(), target.end());
    const Run run = Client(args);
    EXPECT_NE(run.status, 0);
    EXPECT_FALSE(run.Has("zvclient: copy complete"));
    bool named = false;
    for (const std::string& line : run.lines) named = named || line.find("S:\\Tree\\two") != std::string::npos;
    EXPECT_TRUE(named) << "no line names the folder";
  }
}

// A name Windows allows and a disc's Joliet directory refuses: the copy onto discs stops at Check,
// says which file (one of the entries the user may leave off: --auto alone stops), and leaves the
// blank disc as it was; a USB disk takes the same sources.
TEST_F(ClientTest, ANameADiscCannotHoldIsRefusedAtCheckAndNamed) {
  HANDLE h = CreateFileW(u"S:\\Tree\\one\\a;b.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  const Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1"});
  EXPECT_EQ(run.status, 3);
  EXPECT_TRUE(run.Has("  S:\\Tree\\one\\a;b.txt: name with a character the Joliet directory cannot hold (U+003B)"))
      << (run.lines.empty() ? "" : run.lines.back());
  zvsim::DriveState d;
  ASSERT_EQ(zvsim::GetState(u'D', &d), zvsim::Result::Ok);
  EXPECT_EQ(d.status, zvsim::MediumStatus::Blank);
  EXPECT_EQ(Client({"copy", "S:\\Tree", "--to", "E:"}).status, 0);
}

// What else a disc cannot hold as it is stops the copy at Check, named, with the disc left blank: a
// name ending in a dot (made through the host, as "\\?\" paths allow), two names of one folder that
// differ only in case (both named), a last-write time after the last year a disc records.
TEST_F(ClientTest, WhatADiscCannotHoldIsRefusedAtCheckAndNamed) {
  const std::string one = m_.HostPath(u"S:\\Tree\\one");
  struct Case {
    std::string name;  // made in S:\Tree\one
    long long time;    // seconds since 1970, 0: as made
    std::string line;
    int status;
  } cases[] = {
      // Windows holds no such name either: one of the entries the user may leave off, on every target.
      {"lonely.", 0, "  S:\\Tree\\one\\lonely.: a name that ends in a dot or a blank, which Windows takes off", 3},
      {"A.BIN", 0,
       "zvclient: CheckCopyIntegrity failed: two entries land on one name on the medium and one would be lost (two "
       "sources of one name, names differing only in case, or a file and a folder): S:\\Tree\\one\\A.BIN and "
       "S:\\Tree\\one\\a.bin (0x800700B7)",
       1},
      // A time is one of the entries the user may leave off: --auto alone stops.
      {"late.txt", 5869584000,  // 2156-01-01
       "  S:\\Tree\\one\\late.txt: last-write time a disc cannot record (year 2156, a disc records 1900 to 2155)", 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string host = one + "/" + k.name;
    std::ofstream(host) << "odd";
    if (k.time) {
      const std::chrono::sys_seconds t{std::chrono::seconds{k.time}};
      std::filesystem::last_write_time(host, std::chrono::file_clock::from_sys(t));
    }
    const Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1"});
    EXPECT_EQ(run.status, k.status);
    EXPECT_TRUE(run.Has(k.line)) << (run.lines.empty() ? "" : run.lines.back());
    zvsim::DriveState d;
    ASSERT_EQ(zvsim::GetState(u'D', &d), zvsim::Result::Ok);
    EXPECT_EQ(d.sessions, 0u);
    std::filesystem::remove(host);
  }
}

// One session database per machine: four copies run at once, each with a session of its own, while
// a sqlite3 shell writes batches of 3 000 rows in transactions it holds. Each writer waits for the
// others; every session is in the database afterwards, whole.
TEST_F(ClientTest, ConcurrentCopiesAndAHeldBatchKeepEverySession) {
  const std::string db = m_.HostPath(u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db");
  ASSERT_EQ(Client({"copy", "S:\\Tree\\three", "--to", "E:", "--session", "First"}).status, 0) << "the database made";
  struct Copy {
    std::string source, target, session;
    std::u16string folder, root;
  };
  const std::vector<Copy> copies = {
      {"S:\\Tree\\one", "E:", "P0", u"S:\\Tree\\one", u"E:"},
      {"S:\\Tree\\two", "E:", "P1", u"S:\\Tree\\two", u"E:"},
      {"S:\\Tree\\one", "share", "P2", u"S:\\Tree\\one", u"\\\\ZVNAS\\Backup"},
      {"S:\\Tree\\three", "share", "P3", u"S:\\Tree\\three", u"\\\\ZVNAS\\Backup"},
  };
  zvtesting::ToolSession shell({"sqlite3", db});
  ASSERT_TRUE(shell.Started());
  ASSERT_EQ(shell.Exchange(".timeout 300000\nSELECT 'ready';\n", "ready\n"), "");
  std::vector<Run> runs(copies.size());
  std::atomic<std::size_t> finished{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < copies.size(); ++i)
    threads.emplace_back([&, i] {
      runs[i] = Client({"copy", copies[i].source, "--to", copies[i].target, "--session", copies[i].session, "--auto"});
      ++finished;
    });
  // Batches as the planner writes them, each held while its rows go in, while the copies run (a
  // few: a writer that takes the lock back at once and for ever would only starve them).
  constexpr int kMostBatches = 6;
  int batches = 0;
  while ((finished < copies.size() && batches < kMostBatches) || batches < 2) {
    const std::string name = "Held" + std::to_string(batches++);
    const std::string batch =
        "BEGIN IMMEDIATE; INSERT INTO Session (Name, Creation_Date, Media_Size, Type, Status) VALUES ('" + name +
        "', 1700000000, 0, 3, 0); WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 3000) "
        "INSERT INTO File (SourcePath, DestinationPath, Size, State, LastModif, UserData, MediaId, SessionId) "
        "SELECT 'S:\\held\\' || n, '\\held\\' || n, n, 1, 0, 4, NULL, (SELECT id FROM Session WHERE Name = '" +
        name + "') FROM k; COMMIT;\nSELECT 'batch';\n";
    // The copies' threads still run: a failed batch ends the loop, never the test, before they are joined.
    const std::string failed = shell.Exchange(batch, "batch\n");
    EXPECT_EQ(failed, "") << name;
    if (!failed.empty()) break;
  }
  for (std::thread& t : threads) t.join();
  // Two copies share each target: while one writes it, the other is refused before it writes
  // anything and keeps no session; one that comes after the first has ended copies.
  std::string expected = "First|2\n";
  std::map<std::string, int> completeOnto;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    SCOPED_TRACE(copies[i].session);
    if (runs[i].status == 1 && !runs[i].Starting("zvclient: CheckCopyIntegrity failed: the target is in use by another copy").empty())
      continue;
    EXPECT_EQ(runs[i].status, 0) << (runs[i].lines.empty() ? "" : runs[i].lines.back());
    EXPECT_TRUE(runs[i].Has("zvclient: copy complete"));
    ExpectCopied(copies[i].folder, copies[i].root);
    expected += copies[i].session + "|2\n";
    ++completeOnto[copies[i].target];
  }
  EXPECT_GE(completeOnto["E:"], 1);
  EXPECT_GE(completeOnto["share"], 1);
  for (int b = 0; b < batches; ++b) expected += "Held" + std::to_string(b) + "|3000\n";
  EXPECT_EQ(shell.Exchange("SELECT substr(Name, 1, instr(Name || '_', '_') - 1), Status FROM Session WHERE Name NOT "
                           "LIKE 'Held%' ORDER BY Name; SELECT s.Name, count(*) FROM Session s JOIN File f ON "
                           "f.SessionId = s.id WHERE s.Name LIKE 'Held%' GROUP BY s.id ORDER BY s.id; "
                           "PRAGMA integrity_check;\nSELECT 'end';\n",
                           "end\n"),
            expected + "ok\n");
}

TEST_F(ClientTest, RefusalsSayWhyAndChangeNothing) {
  // A folder whose path is too long for the media: the plan names it, not the target.
  const std::u16string deep = u"S:\\" + std::u16string(130, u'd') + u"\\" + std::u16string(130, u'e');
  m_.File(deep + u"\\f.txt", "f");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;  // the start of the line that says why
  };
  const Case cases[] = {
      {{"copy", "S:\\Tree", "--to", "Q:"}, 1, "zvclient: no target \"Q:\" on this machine"},
      {{"copy", "S:\\Missing", "--to", "E:"},
       1,
       "zvclient: cannot add S:\\Missing: the source is not on this machine: S:\\Missing (0x800400F5)"},
      {{"copy", "S:\\Tree", "--to", "cd", "--medium", "1"},
       3,
       "zvclient: stopped before the copy began: nothing was copied to D: ZVSIM DVD-RW SIM 1.00"},
      {{"copy", zvplatform::Utf16ToUtf8(deep), "--to", "E:"},
       1,
       "zvclient: Prepare failed: no medium could be planned for the sources: " + zvplatform::Utf16ToUtf8(deep) +
           " (0x800400E1)"},
      {{"resume", "Nothing_1"}, 1, "zvclient: no open session Nothing_1 on this machine (zvclient resume lists them)"},
      {{"copy", "S:\\Tree"}, 2, ""},
      {{"copy", "--to", "E:"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Run run = Client(c.args);
    EXPECT_EQ(run.status, c.status);
    if (!c.line.empty()) {
      EXPECT_FALSE(run.Starting(c.line).empty()) << (run.lines.empty() ? "" : run.lines.back());
    }
  }
  EXPECT_EQ(GetFileAttributesW(u"E:\\Tree"), INVALID_FILE_ATTRIBUTES);
}

// A file that no disc of the copy holds whole (the big-file splitter is off): the refusal, with the
// plan, names the file, its size and the medium's size, and no disc is written.
TEST_F(ClientTest, AFileLargerThanAMediumIsNamedWithItsSizeAndTheMediums) {
  m_.File(u"S:\\Big\\small.txt", "s").File(u"S:\\Big\\sub\\huge.bin", std::string(1536 << 10, 'h'));
  const Run run = Client({"copy", "S:\\Big", "--to", "cd", "--medium", "1", "--auto"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.Starting("zvclient: EstimateMediaCount failed"),
            "zvclient: EstimateMediaCount failed: a file is larger than a medium, which takes a file only whole: "
            "S:\\Big\\sub\\huge.bin, 1572864 bytes, for a medium of 1 MB (0x800700DF)")
      << run.All();
  zvsim::DriveState state;
  ASSERT_EQ(zvsim::GetState(u'D', &state), zvsim::Result::Ok);
  EXPECT_EQ(state.sessions, 0u);
}

// A disc of another kind where the next disc is asked for: the writer refuses it and opens the
// tray. The client says why and asks again instead of closing the tray on the same disc for ever;
// a right disc then goes on.
TEST_F(ClientTest, AWrongDiscIsRefusedWithItsReasonAndAskedAgain) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1"}, m_.Folder());
  ASSERT_FALSE(run.Await("insert medium 2 of 3: ").empty());
  ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::DvdPlusR), zvsim::Result::Ok);
  run.Send("\n");
  EXPECT_EQ(run.Await("  D: holds"), "  D: holds a DVD+R; this copy needs a CD-R");
  EXPECT_EQ(run.Await("  medium 2 of 3: "), "  medium 2 of 3: insert a blank disc into D: and press Enter (q to stop)");
  // Enter again without a swap: the same refusal, the same question; no loop without an answer.
  run.Send("\n");
  EXPECT_EQ(run.Await("  D: holds"), "  D: holds a DVD+R; this copy needs a CD-R");
  ASSERT_FALSE(run.Await("  medium 2 of 3: insert a blank disc").empty());
  SwapDisc();
  run.Send("\n");
  EXPECT_EQ(run.Await("  medium 2 written"), "  medium 2 written and verified: D:\\ (ZVBACKUP_2)");
  run.EndInput();
  EXPECT_EQ(run.Wait(), 3);
  EXPECT_NE(DiscFolder(), u"");
}

// A disc in the drive that no copy can write is said with why before a blank one is asked for: the
// question alone once left the user guessing why the disc in the drive would not do.
TEST_F(ClientTest, ADiscThatCannotBeWrittenIsSaidBeforeABlankOneIsAskedFor) {
  const auto writeZeros = [](bool close) {
    const zvsim::SectorReader zeros = [](void* buffer, std::uint32_t sectors) {
      std::memset(buffer, 0, std::size_t{sectors} * 2048);
      return true;
    };
    ASSERT_EQ(zvsim::WriteImage(u'D', 32, zeros), zvsim::Result::Ok);
    if (close) {
      ASSERT_EQ(zvsim::CloseSession(u'D'), zvsim::Result::Ok);
    }
  };
  const struct {
    const char* name;
    zvsim::MediumKind kind;
    int written;  // 0 blank, 1 a session left open, 2 a closed session
    const char* said;
  } kRows[] = {
      {"a kind the drive does not write", zvsim::MediumKind::BdR, 0, "  D: holds a BD-R, which this drive does not write"},
      {"a session left open", zvsim::MediumKind::CdR, 1, "  D: holds a CD-R whose last session a stopped burn left open"},
      {"a written CD-R", zvsim::MediumKind::CdR, 2, "  D: holds a written CD-R, which cannot be written again"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    zvsim::Eject(u'D');
    ASSERT_EQ(zvsim::LoadMedium(u'D', row.kind, row.kind == zvsim::MediumKind::CdR ? kDiscSectors : 0), zvsim::Result::Ok);
    if (row.written) writeZeros(row.written == 2);
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1"}, m_.Folder());
    EXPECT_EQ(run.Await("  medium 1: "), "  medium 1: insert a blank disc into D: and press Enter (q to stop)");
    run.EndInput();
    EXPECT_EQ(run.Wait(), 3);
    EXPECT_EQ(run.Count(row.said), 1) << run.raw;
  }
}

// A copy killed while it is planned leaves a session in the database and no record of its target.
// `resume` lists it, goes on with it when told the target, and drops a session on request.
TEST_F(ClientTest, SessionsAreListedResumedWithoutTheirRecordAndDropped) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Lost"});
  ASSERT_EQ(run.status, 3);
  std::string stop = run.Starting("zvclient: stopped after medium 1 of 3; the session stays open: zvclient resume ");
  const std::string lost = stop.substr(stop.rfind(' ') + 1);
  ASSERT_EQ(lost.rfind("Lost_", 0), 0u);
  const std::string records = m_.HostPath(u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV");
  ASSERT_TRUE(std::filesystem::remove(records + "/" + lost + ".zvclient"));

  SwapDisc();
  run = Client({"copy", "S:\\Tree\\one", "--to", "cd", "--medium", "1", "--session", "Other"});
  ASSERT_EQ(run.status, 0);
  run = Client({"resume"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.lines.size(), 3u) << "the complete session is not listed";
  EXPECT_EQ(run.Starting("  Lost_"), "  " + lost + std::string(24 - lost.size(), ' ') +
                                         " media 2 to 3 of 3 left; no record of its target (--to TARGET)");

  run = Client({"resume", lost});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.Starting("zvclient: the session "),
            "zvclient: the session " + lost + " has no record of its target: zvclient resume " + lost +
                " --to TARGET [--medium MB] goes on with it, --drop removes it");

  SwapDisc();
  run = Client({"resume", lost, "--to", "cd", "--medium", "1", "--auto"});
  ASSERT_EQ(run.status, 0) << (run.lines.empty() ? "" : run.lines.back());
  EXPECT_TRUE(run.Has("zvclient: copy complete"));
  EXPECT_TRUE(run.Has("  files:    4"));

  // One more stopped session, dropped by name: gone from the database with its record.
  SwapDisc();
  run = Client({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Drop"});
  ASSERT_EQ(run.status, 3);
  stop = run.Starting("zvclient: stopped after medium 1 of 3; the session stays open: zvclient resume ");
  const std::string dropped = stop.substr(stop.rfind(' ') + 1);
  run = Client({"resume", dropped, "--drop"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.Has("zvclient: session " + dropped + " dropped; what its media hold stays on them"));
  EXPECT_FALSE(std::filesystem::exists(records + "/" + dropped + ".zvclient"));
  const std::string db = records + "/ZVSessions.db";
  EXPECT_EQ(zvtesting::RunTool({"sqlite3", db, "SELECT count(*) FROM Session WHERE Name = '" + dropped + "';"}).out, "0\n");
  EXPECT_EQ(zvtesting::RunTool({"sqlite3", db, "PRAGMA integrity_check;"}).out, "ok\n");
  run = Client({"resume"});
  EXPECT_TRUE(run.Has("no session to resume in C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db"));
}

// A changed source's line ("...: modified T1 (its time was T2 when the copy was planned)..."): T1
// is `later` seconds after T2, each a time of the file (it once said T2 as the plan's own time).
void ExpectTimesOfTheFile(const std::string& how, long later) {
  const std::size_t at = how.find(": modified ");
  const std::size_t was = how.find(" (its time was ");
  const std::size_t end = how.find(" when the copy was planned)");
  ASSERT_TRUE(at != std::string::npos && was != std::string::npos && end != std::string::npos) << how;
  auto seconds = [](const std::string& utc) {
    std::tm tm{};
    EXPECT_NE(strptime(utc.c_str(), "%Y-%m-%d %H:%M:%S UTC", &tm), nullptr) << utc;
    return static_cast<long>(timegm(&tm));
  };
  EXPECT_EQ(seconds(how.substr(at + 11, was - at - 11)) - seconds(how.substr(was + 15, end - was - 15)), later) << how;
}

// A resume refused because a source changed names the source and how it changed, and says what the
// user can do (it once printed only "Resume failed: 0x80004005"). A file new in a planned folder, and
// the folder's date it moves, are no change: they once refused the resume too.
TEST_F(ClientTest, AResumeRefusedForAChangedSourceSaysWhichAndHow) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Changed"});
  ASSERT_EQ(run.status, 3);
  const std::string stop = run.Starting("zvclient: stopped after medium 1 of 3; the session stays open: zvclient resume ");
  const std::string session = stop.substr(stop.rfind(' ') + 1);
  const std::u16string written = DiscFolder();
  // A folder still to be written (the plan holds folders) gets a new file, a day after the plan.
  std::u16string changed;
  for (const auto& [path, size] : kTree)
    if (path.rfind(written + u"\\", 0) != 0) {
      changed = path.substr(0, path.rfind(u'\\'));
      break;
    }
  const std::string host = m_.HostPath(changed);
  const auto planned = std::filesystem::last_write_time(host);
  std::ofstream(host + "/new.txt") << "added after the plan\n";
  std::filesystem::last_write_time(host, planned + std::chrono::hours(24));
  // A planned file of it written anew, a day later, 5 bytes long.
  std::string rewritten;
  for (const auto& entry : std::filesystem::directory_iterator(host))
    if (entry.path().filename() != "new.txt") rewritten = entry.path().filename().string();
  const auto fileTime = std::filesystem::last_write_time(host + "/" + rewritten);
  const std::size_t size = std::filesystem::file_size(host + "/" + rewritten);
  std::ofstream(host + "/" + rewritten, std::ios::trunc) << "anew\n";
  std::filesystem::last_write_time(host + "/" + rewritten, fileTime + std::chrono::hours(24));

  SwapDisc();
  run = Client({"resume", session});
  EXPECT_EQ(run.status, 1) << run.All();
  // The file written anew alone: neither the folder's date nor the file new in it.
  EXPECT_EQ(run.Starting("zvclient: the session "),
            "zvclient: the session " + session + " cannot go on: a source changed since the copy was planned:");
  // Both times are the file's own, the later first: neither is said as the plan's.
  const std::string shown = zvplatform::Utf16ToUtf8(changed) + "\\" + rewritten;
  const std::string how = run.Starting("  " + shown + ": modified ");
  ExpectTimesOfTheFile(how, 24 * 3600);
  EXPECT_NE(how.find("; its size is now 5 bytes, was " + std::to_string(size)), std::string::npos) << how;
  EXPECT_FALSE(run.Has("  " + zvplatform::Utf16ToUtf8(changed) + "\\new.txt: added after the copy was planned"))
      << run.All();
  EXPECT_TRUE(run.Has("  put it back as it was and resume again, or drop the session (zvclient resume " + session +
                      " --drop) and copy anew"));

  // Put back as it was, the new file still there: the resume goes on to the end.
  m_.File(zvplatform::Utf8ToUtf16(zvplatform::Utf16ToUtf8(changed) + "\\" + rewritten),
          Contents(zvplatform::Utf8ToUtf16(shown), size));
  std::filesystem::last_write_time(host + "/" + rewritten, fileTime);
  run = Client({"resume", session, "--auto"});
  EXPECT_EQ(run.status, 0) << run.All();
  EXPECT_TRUE(run.Has("zvclient: copy complete")) << run.All();
}

// A source gone after the plan is named where the copy meets it: below a folder before the next
// disc (not the drive), and a file of a disc already written at a resume (not only the session).
TEST_F(ClientTest, ASourceGoneAfterThePlanIsNamedNotTheDriveOrTheSession) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  {
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1"}, m_.Folder());
    ASSERT_FALSE(run.Await("insert medium 2 of 3: ").empty());
    const std::u16string written = DiscFolder();
    std::u16string gone;
    for (const auto& [path, size] : kTree)
      if (gone.empty() && path.rfind(written + u"\\", 0) != 0) gone = path;
    // Deleted an hour after the plan: the plan dates its folders in whole seconds.
    const std::string folder = m_.HostPath(gone.substr(0, gone.rfind(u'\\')));
    const auto planned = std::filesystem::last_write_time(folder);
    ASSERT_TRUE(DeleteFileW(gone.c_str()));
    std::filesystem::last_write_time(folder, planned + std::chrono::hours(1));
    SwapDisc();
    run.Send("\n");
    // The input ends once the copy said why it failed, never before it read the Enter.
    const std::string failed = run.Await("zvclient: the copy failed: ");
    run.EndInput();
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_EQ(failed.rfind("zvclient: the copy failed: a source file changed since the copy was planned: " +
                               zvplatform::Utf16ToUtf8(gone) + ": gone since the copy was planned (0x800400F8)", 0),
              0u)
        << failed;
    m_.File(gone, Contents(gone, kTree.at(gone)));
  }
  // File sources, two on each disc; one written on the first disc is gone at the resume.
  SwapDisc();
  const std::vector<std::u16string> files{u"S:\\Tree\\one\\a.bin", u"S:\\Tree\\one\\b.txt",
                                          u"S:\\Tree\\two\\c.bin", u"S:\\Tree\\two\\d.bin"};
  std::vector<std::string> args{"copy"};
  for (const std::u16string& f : files) args.push_back(zvplatform::Utf16ToUtf8(f));
  for (const char* a : {"--to", "cd", "--medium", "1"}) args.push_back(a);
  Run run = Client(args, "q\n");
  ASSERT_EQ(run.status, 3) << run.All();
  const std::string stop = run.Starting("zvclient: stopped after medium 1 of 2; the session stays open: zvclient resume ");
  ASSERT_FALSE(stop.empty()) << run.All();
  const std::string session = stop.substr(stop.rfind(' ') + 1);
  ASSERT_EQ(zvsim::CloseTray(u'D'), zvsim::Result::Ok);
  std::vector<std::u16string> onDisc;
  ASSERT_EQ(zvsim::ListFiles(u'D', &onDisc), zvsim::Result::Ok);
  ASSERT_FALSE(onDisc.empty());
  std::u16string lost;
  for (const std::u16string& f : files)
    if (f.substr(f.rfind(u'\\') + 1) == onDisc.front()) lost = f;
  ASSERT_TRUE(DeleteFileW(lost.c_str())) << zvplatform::Utf16ToUtf8(onDisc.front());
  SwapDisc();
  run = Client({"resume", session, "--auto"});
  EXPECT_EQ(run.status, 1) << run.All();
  EXPECT_EQ(run.Starting("zvclient: Resume failed: "),
            "zvclient: Resume failed: the sources of the session cannot be read back: " + session + ": " +
                zvplatform::Utf16ToUtf8(lost) + ": gone since the copy was planned (0x800400FA)")
      << run.All();
}

// A file deleted or rewritten deeper down than a folder of the plan still to be written (the folder
// keeps its date) is named before the next disc, which is not written: the copy once went on without
// the file, or with its new bytes, and said "copy complete".
TEST_F(ClientTest, AFileChangedDeepBelowAFolderIsNamedBeforeTheNextDisc) {
  const struct {
    const char* what;
    bool gone;
  } cases[] = {{"deleted", true}, {"rewritten", false}};
  for (const char16_t* folder : {u"S:\\Tree\\one", u"S:\\Tree\\two", u"S:\\Tree\\three"})
    m_.File(std::u16string(folder) + u"\\deep\\g.txt", "planned\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SwapDisc();
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1"}, m_.Folder());
    ASSERT_FALSE(run.Await("insert medium 2 of 3: ").empty()) << run.raw;
    ASSERT_EQ(zvsim::CloseTray(u'D'), zvsim::Result::Ok);
    std::vector<std::u16string> onDisc;
    ASSERT_EQ(zvsim::ListFiles(u'D', &onDisc), zvsim::Result::Ok);
    ASSERT_GE(onDisc.size(), 2u);
    const std::u16string written = u"S:\\" + onDisc[1].substr(0, onDisc[1].size() - 1);  // "Tree\<name>\"
    const std::u16string changed = written == u"S:\\Tree\\one" ? u"S:\\Tree\\two\\deep\\g.txt"
                                                               : u"S:\\Tree\\one\\deep\\g.txt";
    const std::string host = m_.HostPath(changed);
    if (c.gone) {
      ASSERT_TRUE(DeleteFileW(changed.c_str()));
    } else {
      std::ofstream(host, std::ios::binary | std::ios::trunc) << "rewritten\n";
      std::filesystem::last_write_time(host, std::filesystem::last_write_time(host) + std::chrono::hours(1));
    }
    SwapDisc();
    run.Send("\n");
    const std::string failed = run.Await("zvclient: the copy failed: ");
    run.EndInput();
    EXPECT_EQ(run.Wait(), 1) << run.raw;
    const std::string says = "zvclient: the copy failed: a source file changed since the copy was planned: " +
                             zvplatform::Utf16ToUtf8(changed) + (c.gone ? ": gone since the copy was planned" : "") +
                             " (0x800400F8); the session stays open: zvclient resume ";
    EXPECT_EQ(failed.rfind(says, 0), 0u) << run.raw;
    m_.File(changed, "planned\n");
  }
}

// A source file deleted, cut to 0 bytes or written anew at the moment its own medium begins (the
// USB disk's first folder made, or the image of disc 2 created: nothing of the medium read yet) is
// named as the copy reads it: --auto stops the copy naming it, with the session kept; --yes leaves it
// off the medium and the summary counts it. The copy once ended "copy complete" with the file gone
// from the medium in silence (the summary a file short), or with its new bytes written and verified.
TEST_F(ClientTest, AFileChangedAsItsOwnMediumBeginsIsNamedNeverCalledCopied) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string at;  // the moment: OP|PATH|N
    const char* how;
    const char16_t* file;
    bool yes;
  } cases[] = {
      {"E:, deleted, --auto", {"copy", "S:\\Tree", "--to", "E:", "--auto"}, "SHCreateDirectoryExW|E:\\Tree|1", "delete",
       u"S:\\Tree\\two\\c.bin", false},
      {"E:, rewritten, --auto", {"copy", "S:\\Tree", "--to", "E:", "--auto"}, "SHCreateDirectoryExW|E:\\Tree|1",
       "rewrite", u"S:\\Tree\\two\\c.bin", false},
      {"E:, deleted, --yes", {"copy", "S:\\Tree", "--to", "E:", "--auto", "--yes"}, "SHCreateDirectoryExW|E:\\Tree|1",
       "delete", u"S:\\Tree\\two\\c.bin", true},
      {"disc 2, rewritten, --auto",
       {"copy", "S:\\Tree\\one", "S:\\Tree\\two", "S:\\Tree\\three", "--to", "cd", "--medium", "1", "--auto"},
       "CreateFileW|*\\ZVBACKUP_2.iso|1", "rewrite", u"S:\\Tree\\two\\c.bin", false},
      {"disc 2, truncated, --yes",
       {"copy", "S:\\Tree\\one", "S:\\Tree\\two", "S:\\Tree\\three", "--to", "cd", "--medium", "1", "--auto", "--yes"},
       "CreateFileW|*\\ZVBACKUP_2.iso|1", "truncate", u"S:\\Tree\\two\\c.bin", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool disc = std::find(c.args.begin(), c.args.end(), "cd") != c.args.end();
    if (disc) SwapDisc();
    const std::string file = zvplatform::Utf16ToUtf8(c.file);
    Session run(c.args, m_.Folder(), false,
                {"ZV_CHANGE_AT=" + c.at + "|" + c.how + "|" + file}, ZV_CLIENT_KILLABLE);
    const int status = run.Wait();
    ASSERT_NE(std::find(run.lines.begin(), run.lines.end(), "killhook: " + std::string(c.how) + " " + file + ": done"),
              run.lines.end())
        << run.raw;
    const bool gone = std::string(c.how) == "delete";
    const std::string named = "zvclient: " + file + (gone ? ": gone since the copy was planned" : ": changed while it was copied");
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), named), run.lines.end()) << run.raw;
    if (!c.yes) {
      EXPECT_EQ(status, 1) << run.raw;
      const std::string failed = "zvclient: the copy failed: a source file changed since the copy was planned: " + file +
                                 (gone ? ": gone since the copy was planned" : "") +
                                 " (0x800400F8); the session stays open: zvclient resume ";
      bool said = false;
      for (const std::string& l : run.lines) said = said || l.rfind(failed, 0) == 0;
      EXPECT_TRUE(said) << run.raw;
      EXPECT_FALSE(run.Has("zvclient: copy complete")) << run.raw;
      if (disc) {
        EXPECT_FALSE(run.Has("  medium 2 written and verified: D:\\ (ZVBACKUP_2)")) << run.raw;
      }
    } else {
      EXPECT_EQ(status, 0) << run.raw;
      EXPECT_TRUE(run.Has("zvclient: copy complete")) << run.raw;
      EXPECT_TRUE(run.Has("  files:    5")) << run.raw;
      EXPECT_TRUE(run.Has("  left off: 1 entry of the sources, named as it was copied")) << run.raw;
      // The disc of medium 2 holds d.bin alone (its image 0.4 MB, not 0.7); the USB disk keeps no
      // copy of it.
      if (disc) {
        EXPECT_TRUE(run.Has("  its image C:\\Temp\\ZVBACKUP_2.iso (0.4 MB) is removed")) << run.raw;
      } else {
        EXPECT_EQ(GetFileAttributesW(u"E:\\Tree\\two\\c.bin"), INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(GetFileAttributesW(u"E:\\Tree\\two\\d.bin"), INVALID_FILE_ATTRIBUTES);
      }
    }
    // The tree as planned again, and an empty USB disk, for the next case.
    m_.File(c.file, Contents(c.file, kTree.at(c.file)));
    zvtesting::RunTool({"rm", "-rf", m_.HostPath(u"E:\\Tree")});
  }
}

// A resume refused for a changed file names that file alone: the session database, the client's
// records and its log, in a folder the copy also takes, change whatever the plan holds and are no
// reason to name (they were listed as changed sources, with the folder that holds them).
TEST_F(ClientTest, ARefusedResumeNamesNoneOfTheSystemsOwnFiles) {
  // The plan takes its folders by name: C:\\Aaa fills the first disc, the folder of the session
  // database and C:\\Zzz go on the second.
  for (const char16_t* file : {u"C:\\Aaa\\one\\a.bin", u"C:\\Aaa\\two\\b.bin", u"C:\\Aaa\\three\\c.bin"})
    m_.File(file, std::string(300 * kKiB, 'u'));
  const std::u16string changed = u"C:\\Zzz\\d.bin";
  m_.File(changed, std::string(50 * kKiB, 'z'));
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  Run run = Client({"copy", "C:\\Aaa", "C:\\Documents and Settings\\All Users\\Application Data", "C:\\Zzz", "--to",
                    "cd", "--medium", "1", "--session", "Own"});
  ASSERT_EQ(run.status, 3) << run.All();
  const std::string stop = run.Starting("zvclient: stopped after medium 1 of 2");
  ASSERT_FALSE(stop.empty()) << run.All();
  const std::string session = stop.substr(stop.rfind(' ') + 1);
  // Grown in place, its folder's date put back.
  const std::string host = m_.HostPath(changed);
  const std::string folder = host.substr(0, host.rfind('/'));
  const auto folderTime = std::filesystem::last_write_time(folder);
  std::ofstream(host, std::ios::app) << std::string(12 * kKiB, 'x');
  std::filesystem::last_write_time(folder, folderTime);

  SwapDisc();
  run = Client({"resume", session});
  EXPECT_EQ(run.status, 1) << run.All();
  EXPECT_NE(run.Starting("  " + zvplatform::Utf16ToUtf8(changed) + ": modified "), "") << run.All();
  EXPECT_EQ(run.All().find("Application Data"), std::string::npos) << run.All();
}

// A file written anew while its medium is copied, with its size and its old time put back, looks
// as planned: only the verification of the disk sees it. The verification failed naming no file,
// and under --auto "write the medium again?" waited on an input held open. The failure names the
// file, and --auto answers itself: the copy stops, the session kept.
TEST_F(ClientTest, AChangeThatKeepsSizeAndTimeIsNamedByTheDisksVerification) {
  const std::u16string changed = u"S:\\Tree\\one\\a.bin";
  const std::string file = zvplatform::Utf16ToUtf8(changed);
  Session run({"copy", "S:\\Tree\\one", "--to", "E:", "--auto"}, m_.Folder(), false,
              {"ZV_CHANGE_AT=CopyFileExW|S:\\Tree\\one\\b.txt|1|disguise|" + file}, ZV_CLIENT_KILLABLE);
  // Its input stays open: an answer it waited for would never come (the test's bound ends it).
  const std::string failed = run.Await("zvclient: the copy failed: ");
  run.EndInput();
  EXPECT_EQ(run.Wait(), 1) << run.raw;
  EXPECT_TRUE(run.Has("killhook: disguise " + file + ": done")) << run.raw;
  EXPECT_TRUE(run.Has("  verification of medium 1 FAILED: " + file +
                      " is unlike its copy on the medium (changed while it was copied, or written wrong)"))
      << run.raw;
  EXPECT_TRUE(run.Has("  (--auto: stop)")) << run.raw;
  EXPECT_NE(failed.find("the session stays open: zvclient resume "), std::string::npos) << run.raw;
  EXPECT_FALSE(run.Has("zvclient: copy complete")) << run.raw;
  m_.File(changed, Contents(changed, kTree.at(changed)));
}

// A file rewritten below a folder still to be written (the folder's own date stays as planned) is
// found by the resume, named with how it changed, and the resume refused; a file changed below a
// folder already written is no reason to refuse.
TEST_F(ClientTest, AResumeRefusedForAFileChangedBelowAFolderNamesTheFile) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Inner"});
  ASSERT_EQ(run.status, 3);
  const std::string stop = run.Starting("zvclient: stopped after medium 1 of 3; the session stays open: zvclient resume ");
  const std::string session = stop.substr(stop.rfind(' ') + 1);
  const std::u16string written = DiscFolder();
  std::u16string changed, kept;
  for (const auto& [path, size] : kTree) {
    if (path.rfind(written + u"\\", 0) == 0) kept = path;
    else if (changed.empty()) changed = path;
  }
  // Grown by 12 KB in place, its folder's date put back; the written folder's file rewritten too.
  const auto plannedTime = std::filesystem::last_write_time(m_.HostPath(changed));
  for (const std::u16string& file : {changed, kept}) {
    const std::string host = m_.HostPath(file);
    const std::string folder = host.substr(0, host.rfind('/'));
    const auto folderTime = std::filesystem::last_write_time(folder);
    const auto fileTime = std::filesystem::last_write_time(host);
    std::ofstream(host, std::ios::app) << std::string(12 * kKiB, 'x');
    std::filesystem::last_write_time(host, fileTime + std::chrono::hours(1));
    std::filesystem::last_write_time(folder, folderTime);
  }

  SwapDisc();
  run = Client({"resume", session});
  EXPECT_EQ(run.status, 1) << run.All();
  EXPECT_EQ(run.Starting("zvclient: the session "),
            "zvclient: the session " + session + " cannot go on: a source changed since the copy was planned:");
  const std::string how = run.Starting("  " + zvplatform::Utf16ToUtf8(changed) + ": modified ");
  ExpectTimesOfTheFile(how, 3600);
  EXPECT_NE(how.find("; its size is now " + std::to_string(300 * kKiB + 12 * kKiB) + " bytes, was " +
                     std::to_string(300 * kKiB)),
            std::string::npos)
      << how;
  EXPECT_EQ(run.Starting("  " + zvplatform::Utf16ToUtf8(kept)), "") << "a written folder's file was named";
  // Put back as planned (size and time), the resume goes on.
  const std::string host = m_.HostPath(changed);
  const std::string folder = host.substr(0, host.rfind('/'));
  const auto folderTime = std::filesystem::last_write_time(folder);
  std::filesystem::resize_file(host, 300 * kKiB);
  std::filesystem::last_write_time(host, plannedTime);
  std::filesystem::last_write_time(folder, folderTime);
  run = Client({"resume", session, "--auto"});
  EXPECT_EQ(run.status, 0) << run.All();
  EXPECT_TRUE(run.Has("zvclient: copy complete"));
}

// Progress for a log: whole lines, never carriage returns, the first and last of each step and one
// every few seconds of the (virtual) clock between, with the throughput and the time left.
TEST_F(ClientTest, ProgressIntoALogIsWholeLinesEveryFewSeconds) {
  const zvtesting::ToolResult r = zvtesting::RunTool(
      {ZV_CLIENT, "copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "16"},
      zvtesting::ToolOptions{"", {"ZV_MACHINE=" + m_.Folder()}, true});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  int bars = 0, rates = 0;
  std::size_t at = 0;
  for (std::size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = r.out.substr(at, end - at);
    if (line.rfind("  medium [", 0) != 0) continue;
    ++bars;
    if (line.find(" MB/s") != std::string::npos) ++rates;
  }
  // One disc of three steps: a first and a last line for each, a few between.
  EXPECT_GE(bars, 6);
  EXPECT_LE(bars, 20);
  EXPECT_GT(rates, 0);
}

// On a terminal the bar is one line redrawn in place.
TEST_F(ClientTest, ProgressOnATerminalRedrawsOneLine) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("ZV_MACHINE", m_.Folder().c_str(), 1);
    execl(ZV_CLIENT, ZV_CLIENT, "copy", "S:\\Tree\\one", "--to", "E:", nullptr);
    _exit(127);
  }
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("\r  medium [....................]   0% copy "), std::string::npos) << out;
  EXPECT_NE(out.find("\r  medium [####################] 100% verify "), std::string::npos) << out;
  // From the first redraw to the medium's report one line ends: the bar's own.
  const std::size_t first = out.find("\r  medium [");
  const std::size_t done = out.find("  medium 1 written");
  ASSERT_NE(done, std::string::npos);
  const std::string bar = out.substr(first, done - first);
  EXPECT_EQ(std::count(bar.begin(), bar.end(), '\n'), 1) << bar;
}

// ---- stops on a terminal: each way a person stops the client, at each prompt and in each phase

constexpr char kStoppedBefore[] = "zvclient: stopped before the copy began: nothing was copied to D: ZVSIM DVD-RW SIM 1.00";
constexpr char kFirstDisc[] = "  medium 1: insert a blank disc into D: and press Enter (q to stop)";

// The line of `session` in the listing of `zvclient resume`.
std::string Listed(const std::string& session, const std::string& state) {
  return "  " + session + std::string(session.size() < 24 ? 24 - session.size() : 0, ' ') + " " + state;
}

// The session that a stopped run names in its last words ("... zvclient resume NAME").
std::string NamedSession(const std::vector<std::string>& lines) {
  for (auto l = lines.rbegin(); l != lines.rend(); ++l)
    if (l->rfind("zvclient: stopped ", 0) == 0) return l->substr(l->rfind(' ') + 1);
  return "";
}

// The kind of the first disc is the kind the copy asks for, within a run and in a resume of it
// (from the session's record): a disc of another kind, with the same room, is said and refused,
// and the wait goes on until a disc of that kind is in.
TEST_F(ClientTest, ADiscOfAnotherKindThanTheFirstIsRefusedWithinARunAndOnResume) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  {
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Kind"}, m_.Folder());
    ASSERT_FALSE(run.Await("insert medium 2 of 3: ").empty());
    ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdRw, kDiscSectors), zvsim::Result::Ok);
    run.Send("\n");
    EXPECT_EQ(run.Await("  D: holds"), "  D: holds a CD-RW; this copy needs a CD-R");
    EXPECT_EQ(run.Await("  medium 2 of 3: "), "  medium 2 of 3: insert a blank disc into D: and press Enter (q to stop)");
    run.EndInput();
    EXPECT_EQ(run.Wait(), 3);
  }
  const Run listed = Client({"resume"});
  std::string session = listed.Starting("  Kind_");
  ASSERT_FALSE(session.empty()) << listed.All();
  session = session.substr(2, session.find(' ', 2) - 2);

  ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::DvdPlusR, kDiscSectors), zvsim::Result::Ok);
  Session run({"resume", session}, m_.Folder());
  EXPECT_EQ(run.Await("  D: holds"), "  D: holds a DVD+R; this copy needs a CD-R");
  EXPECT_EQ(run.Await("  the next medium: "), "  the next medium: insert a blank disc into D: and press Enter (q to stop)");
  EXPECT_NE(run.Await("    in another terminal: ").find(" load D CD-R 1536"), std::string::npos);
  // Enter without a swap: said again, asked again.
  run.Send("\n");
  EXPECT_EQ(run.Await("  D: holds"), "  D: holds a DVD+R; this copy needs a CD-R");
  ASSERT_FALSE(run.Await("  the next medium: insert a blank disc").empty());
  SwapDisc();
  run.Send("\n");
  EXPECT_EQ(run.Await("  medium 2 written"), "  medium 2 written and verified: D:\\ (ZVBACKUP_2)");
  run.EndInput();
  EXPECT_EQ(run.Wait(), 3);
  zvsim::DriveState state;
  ASSERT_EQ(zvsim::GetState(u'D', &state), zvsim::Result::Ok);
  EXPECT_EQ(state.kind, zvsim::MediumKind::CdR);
}

// The next disc is one the plan's media fit on, whatever the first disc's own size: with --auto the
// client loads a disc of the plan's size after a full-size first one (it once refused its own disc
// as smaller than the first, and stopped after medium 1); the README's own flow (a copy stopped at
// medium 2, then `resume NAME --auto`) finishes; a person who loads the disc the hint names is
// answered with the next medium, not the hint again.
TEST_F(ClientTest, TheNextDiscIsOneThePlansMediaFitOn) {
  const struct {
    const char* what;
    zvsim::MediumKind first;
    const char* loaded;  // the client's line as it loads the second disc
  } cases[] = {
      {"a CD-R of its kind's size", zvsim::MediumKind::CdR, "  medium 2 of 3: a blank CD-R of 1 MB goes into D: (Ok)"},
      {"a DVD+R of its kind's size", zvsim::MediumKind::DvdPlusR, "  medium 2 of 3: a blank DVD+R of 1 MB goes into D: (Ok)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zvsim::Eject(u'D');
    ASSERT_EQ(zvsim::LoadMedium(u'D', c.first), zvsim::Result::Ok);
    const Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--auto"});
    EXPECT_EQ(run.status, 0) << run.All();
    EXPECT_TRUE(run.Has(c.loaded)) << run.All();
    EXPECT_TRUE(run.Starting("  D: holds").empty()) << run.All();
    EXPECT_TRUE(run.Has("zvclient: copy complete")) << run.All();
  }

  // The README's flow: a full-size CD-R first, q at medium 2, each resume goes on.
  zvsim::Eject(u'D');
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  const Run first = Client({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Mine"}, "q\n");
  ASSERT_EQ(first.status, 3) << first.All();
  const std::string session = NamedSession(first.lines);
  ASSERT_EQ(session.rfind("Mine_", 0), 0u) << first.All();
  {
    // By hand: the disc the hint names is taken.
    Session run({"resume", session}, m_.Folder());
    const std::string hint = run.Await("    in another terminal: ");
    EXPECT_NE(hint.find(" load D CD-R 1536"), std::string::npos) << hint;
    SwapDisc();
    run.Send("\n");
    EXPECT_EQ(run.Await("  medium 2 written"), "  medium 2 written and verified: D:\\ (ZVBACKUP_2)") << run.raw;
    run.EndInput();
    EXPECT_EQ(run.Wait(), 3);
    for (const std::string& l : run.lines) EXPECT_EQ(l.find("this copy needs"), std::string::npos) << l;
  }
  const Run resumed = Client({"resume", session, "--auto"});
  EXPECT_EQ(resumed.status, 0) << resumed.All();
  EXPECT_TRUE(resumed.Has("zvclient: copy complete")) << resumed.All();
  EXPECT_EQ(resumed.Starting("  media:"), "  media:    3 of 3 (1 written in this run), on D: ZVSIM DVD-RW SIM 1.00");
}

// A disc smaller than the plan's media is said before anything is written on it, as the first disc
// and as a later one (it was burnt and failed for want of room), and --auto puts one that fits in.
TEST_F(ClientTest, ADiscTooSmallForThePlansMediaIsSaidBeforeWriting) {
  constexpr std::uint64_t kHalfMB = 256;  // sectors: a disc of 0.5 MB, for media of 1 MB
  const std::string small = "  D: holds a CD-R of 0.5 MB; this copy needs a CD-R of at least 1 MB";
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kHalfMB), zvsim::Result::Ok);
  {
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1"}, m_.Folder());
    EXPECT_EQ(run.Await("  D: holds"), small) << run.raw;
    EXPECT_EQ(run.Await("  medium 1: "), "  medium 1: insert a blank disc into D: and press Enter (q to stop)");
    // A disc of the plan's size is written; then a small one again for medium 2.
    SwapDisc();
    run.Send("\n");
    ASSERT_FALSE(run.Await("insert medium 2 of 3: ").empty()) << run.raw;
    ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kHalfMB), zvsim::Result::Ok);
    run.Send("\n");
    EXPECT_EQ(run.Await("  D: holds"), small) << run.raw;
    run.EndInput();
    EXPECT_EQ(run.Wait(), 3);
    for (const std::string& l : run.lines) EXPECT_EQ(l.find("FAILED"), std::string::npos) << l;
    zvsim::DriveState s;
    ASSERT_EQ(zvsim::GetState(u'D', &s), zvsim::Result::Ok);
    EXPECT_EQ(s.status, zvsim::MediumStatus::Blank);
  }
  const Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--auto"});
  EXPECT_EQ(run.status, 0) << run.All();
  EXPECT_TRUE(run.Has(small)) << run.All();
  EXPECT_TRUE(run.Has("  medium 1: a blank CD-R of 1 MB goes into D: (Ok)")) << run.All();
  EXPECT_TRUE(run.Has("zvclient: copy complete")) << run.All();
}

// Each stop at the question for the first disc stops before the copy: exit 3, said as such (it
// once said "no blank disc in D:" and failed with 1), no session left, the drive as it was.
class ClientStopTest : public ClientTest, public ::testing::WithParamInterface<int> {};

TEST_P(ClientStopTest, EveryStopAtTheFirstDiscPromptStopsBeforeTheCopy) {
  for (const StopCase& c : zvclienttest::StopCasesOf(GetParam())) {
    SCOPED_TRACE(c.what);
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "First"}, m_.Folder(), true);
    ASSERT_EQ(run.Await(kFirstDisc), kFirstDisc);
    c.stop(run);
    EXPECT_EQ(run.Wait(), 3);
    if (*c.said) {
      EXPECT_TRUE(run.HasAfterEcho(c.said));
    }
    EXPECT_TRUE(run.Has(kStoppedBefore)) << (run.lines.empty() ? "" : run.lines.back());
    EXPECT_EQ(run.Count("zvclient: no blank disc"), 0);
    zvsim::DriveState d;
    ASSERT_EQ(zvsim::GetState(u'D', &d), zvsim::Result::Ok);
    EXPECT_FALSE(d.medium);
  }
  EXPECT_TRUE(Client({"resume"}).Has(
      "no session to resume in C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db"));
}

// The same at the first disc of a resume: the session stays as it was, with its media left.
TEST_P(ClientStopTest, EveryStopAtTheFirstDiscPromptOfAResumeKeepsTheSession) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  const Run first = Client({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Again"});
  ASSERT_EQ(first.status, 3);
  const std::string session = NamedSession(first.lines);
  ASSERT_EQ(session.rfind("Again_", 0), 0u) << first.All();
  ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
  const std::string listed = Listed(session, "media 2 to 3 of 3 left; onto cd (discs of 1 MB)");
  for (const StopCase& c : zvclienttest::StopCasesOf(GetParam())) {
    SCOPED_TRACE(c.what);
    Session run({"resume", session, "--to", "cd", "--medium", "1"}, m_.Folder(), true);
    ASSERT_FALSE(run.Await("  the next medium: insert a blank disc into D:").empty());
    c.stop(run);
    EXPECT_EQ(run.Wait(), 3);
    if (*c.said) {
      EXPECT_TRUE(run.HasAfterEcho(c.said));
    }
    EXPECT_TRUE(run.Has(std::string(kStoppedBefore) + "; the session stays open: zvclient resume " + session))
        << (run.lines.empty() ? "" : run.lines.back());
    EXPECT_EQ(Client({"resume"}).Starting("  " + session), listed);
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, ClientStopTest, ::testing::Values(0, 1), zvclienttest::StopHalfName);

// SIGTERM and SIGHUP at the next disc's question stop as Ctrl-C does: exit 3, the written disc
// kept, the session open with its media left.
TEST_F(ClientTest, EachStopSignalAtTheNextDiscPromptKeepsTheSession) {
  for (const StopCase& c : zvclienttest::StopCasesOf(1)) {
    SCOPED_TRACE(c.what);
    SwapDisc();
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Signal"}, m_.Folder(), true);
    ASSERT_FALSE(run.Await("insert medium 2 of 3: ").empty());
    c.stop(run);
    EXPECT_EQ(run.Wait(), 3);
    EXPECT_TRUE(run.HasAfterEcho(c.said));
    const std::string session = NamedSession(run.lines);
    EXPECT_TRUE(run.Has("zvclient: stopped after medium 1 of 3; the session stays open: zvclient resume " + session));
    EXPECT_NE(DiscFolder(), u"");
    const Run listing = Client({"resume"});
    EXPECT_EQ(listing.Starting("  " + session), Listed(session, "media 2 to 3 of 3 left; onto cd (discs of 1 MB)"))
        << listing.All();
  }
}

// What a run that was killed left in its temporary folder (the planner's rules) is removed by the
// next run; the folder of a process that still runs is left alone.
TEST_F(ClientTest, TheNextRunRemovesWhatAKilledRunLeft) {
  SwapDisc();
  Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1"}, m_.Folder(), true);
  ASSERT_FALSE(run.Await("insert medium 2 of 3: ").empty());
  const std::string left = m_.HostPath(u"C:\\WINDOWS\\Temp") + "/zv" + std::to_string(run.Pid());
  run.Signal(SIGKILL);
  EXPECT_EQ(run.Wait(), 128 + SIGKILL);
  ASSERT_TRUE(std::filesystem::exists(left + "/Rules.xml")) << "the killed run's rules";
  const std::string alive = m_.HostPath(u"C:\\WINDOWS\\Temp") + "/zv" + std::to_string(getppid());
  std::filesystem::create_directories(alive);
  std::ofstream(alive + "/Rules.xml") << "<Rules/>\n";

  EXPECT_EQ(Client({"copy", "S:\\Tree\\one", "--to", "E:"}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(alive + "/Rules.xml")) << "a running process's folder";
  std::filesystem::remove_all(alive);
}

// ---- kills while a copy is planned

constexpr char kRecords[] = "C:\\Documents and Settings\\All Users\\Application Data\\ZRV";

// A copy killed at each durable write (the session database's and its record's) from the moment
// its session is recorded to the moment its plan is committed leaves a session that `resume`
// lists as not planned and completes by planning it again from its recorded sources (it once
// failed "the session has no media left" and listed it as "planned, every medium written").
// Sharded: each shard takes every kShards-th write.
class PlanKillTest : public ClientTest, public ::testing::WithParamInterface<int> {
 public:
  static constexpr int kShards = 4;
  static constexpr int kMostWrites = 60;

 protected:
};

TEST_P(PlanKillTest, AKillWhileTheCopyIsPlannedIsResumedToAWholeCopy) {
  const std::string records = m_.HostPath(zvplatform::Utf8ToUtf16(kRecords));
  // The database made by a whole copy first: each killed copy then makes the same writes.
  ASSERT_EQ(Client({"copy", "S:\\Tree\\one", "--to", "E:", "--session", "First"}).status, 0);
  int planned = 0, replanned = 0;
  for (int write = 1 + GetParam(); write <= kMostWrites; write += kShards) {
    SCOPED_TRACE("killed at durable write " + std::to_string(write));
    std::filesystem::remove_all(m_.HostPath(u"E:\\Tree"));
    // A name of its own: two copies in one second would get the same one.
    const std::string prefix = "Kill" + std::to_string(write);
    Session killed({"copy", "S:\\Tree", "--to", "E:", "--session", prefix}, m_.Folder(), false,
                   {"ZV_KILL_AT_SYNC=" + std::to_string(write)}, ZV_CLIENT_KILLABLE);
    const int status = killed.Wait();
    if (status == 0 || killed.Count("planned:") > 0) break;  // the copy went on after its plan: not this test's
    ASSERT_EQ(status, 128 + SIGKILL);
    // The sessions the listing names, and a recorded one that the kill undid in the database.
    std::set<std::string> sessions;
    std::map<std::string, std::string> states;
    const Run first = Client({"resume"});
    ASSERT_EQ(first.status, 0) << first.All();
    for (const std::string& line : first.lines)
      if (line.rfind("  " + prefix + "_", 0) == 0) {
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        sessions.insert(name);
        states[name] = line.substr(line.find_first_not_of(' ', 2 + name.size()));
      }
    if (std::filesystem::exists(records))
      for (const auto& entry : std::filesystem::directory_iterator(records))
        if (entry.path().extension() == ".zvclient") sessions.insert(entry.path().stem().string());
    for (const std::string& name : sessions) {
      SCOPED_TRACE(name + ": " + states[name]);
      if (!std::filesystem::exists(records + "/" + name + ".zvclient")) {
        // Killed before the session was recorded: not this test's.
        const Run drop = Client({"resume", name, "--drop"});
        EXPECT_EQ(drop.status, 0) << drop.All();
        EXPECT_FALSE(Client({"resume"}).Starting("  " + name).size()) << drop.All();
        continue;
      }
      const bool unplanned = states[name].empty() || states[name] == "not planned (resume plans it again); onto E:";
      if (!unplanned) {
        EXPECT_EQ(states[name], "nothing written yet, medium 1 of 1 left; onto E:");
      }
      const Run run = Client({"resume", name});
      ASSERT_EQ(run.status, 0) << run.All();
      EXPECT_EQ(run.Has("zvclient: the session " + name +
                        " was never planned (its planning was cut short): it is planned again from its sources"),
                unplanned);
      EXPECT_TRUE(run.Has("zvclient: copy complete"));
      for (const char16_t* folder : {u"S:\\Tree\\one", u"S:\\Tree\\two", u"S:\\Tree\\three"})
        ExpectCopied(folder, u"E:\\Tree");
      ++(unplanned ? replanned : planned);
    }
    const Run listing = Client({"resume"});
    EXPECT_TRUE(listing.Has(
        "no session to resume in C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db"))
        << listing.All();
    if (std::filesystem::exists(records))
      for (const auto& entry : std::filesystem::directory_iterator(records)) {
        EXPECT_EQ(entry.path().string().find(".zvclient"), std::string::npos) << "a record left: " << entry.path();
      }
  }
  EXPECT_GT(planned + replanned, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, PlanKillTest, ::testing::Range(0, PlanKillTest::kShards));

// ---- stops in the middle of a medium, at exact moments (Ctrl-C raised at a chosen file read)

// Ctrl-C while a disc's image is built and while it is verified: a stop, said as one (it was
// "copy of medium 1 FAILED", "verification of medium 1 FAILED", and bars at 100 % for steps the
// stop cut short), the medium not whole, the session open with every medium left; a resume then
// finishes the copy and the session is no longer listed (it stayed, with status 1 and no plan).
TEST_F(ClientTest, ACtrlCInTheMiddleOfAMediumIsAStopAndItsResumeFinishes) {
  const struct {
    const char* phase;
    const char* at;
  } cases[] = {{"image", "ReadFile|S:\\Tree\\*|2"}, {"verify", "ReadFile|D:\\*|2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    SwapDisc();
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Cut"}, m_.Folder(), true,
                {std::string("ZV_INTERRUPT_AT=") + c.at}, ZV_CLIENT_KILLABLE);
    EXPECT_EQ(run.Wait(), 3);
    const auto stop = std::find(run.lines.begin(), run.lines.end(), "  (Ctrl-C: stopping)");
    ASSERT_NE(stop, run.lines.end()) << run.raw;
    for (auto l = run.lines.begin(); l != run.lines.end(); ++l) {
      EXPECT_EQ(l->find("FAILED"), std::string::npos) << *l;
      EXPECT_NE(l->rfind("  medium 1 written", 0), 0u) << *l;
      if (l > stop) {
        EXPECT_NE(l->rfind("  medium [", 0), 0u) << "a bar after the stop: " << *l;
      }
    }
    bool phaseBegun = false;
    for (auto l = run.lines.begin(); l != stop; ++l)
      phaseBegun = phaseBegun || (l->rfind("  medium [", 0) == 0 && l->find(c.phase) != std::string::npos);
    EXPECT_TRUE(phaseBegun) << "stopped in the " << c.phase;
    EXPECT_TRUE(run.Has("  medium 1 was stopped and is not whole"));
    const std::string session = NamedSession(run.lines);
    EXPECT_TRUE(run.Has("zvclient: stopped before medium 1 of 3 was whole; the session stays open: zvclient resume " +
                        session));
    EXPECT_EQ(Client({"resume"}).Starting("  " + session), Listed(session, "media 1 to 3 of 3 left; onto cd (discs of 1 MB)"));

    SwapDisc();
    const Run resumed = Client({"resume", session, "--auto"});
    ASSERT_EQ(resumed.status, 0) << resumed.All();
    EXPECT_TRUE(resumed.Has("zvclient: copy complete"));
    EXPECT_TRUE(Client({"resume"}).Has(
        "no session to resume in C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db"));
  }
}

// The listing says each session's true state: one whose planning a kill cut short is not planned
// (its resume plans it again), one with media left says which, a copy whose planning failed leaves
// none, nor does one that a resume finished.
TEST_F(ClientTest, TheListingShowsEachSessionsTrueState) {
  const std::string records = m_.HostPath(zvplatform::Utf8ToUtf16(kRecords));
  // A copy killed at the first durable write after its session was recorded.
  std::string unplanned;
  for (int write = 1; write < 40 && unplanned.empty(); ++write) {
    Session killed({"copy", "S:\\Tree", "--to", "E:", "--session", "Unplanned"}, m_.Folder(), false,
                   {"ZV_KILL_AT_SYNC=" + std::to_string(write)}, ZV_CLIENT_KILLABLE);
    ASSERT_EQ(killed.Wait(), 128 + SIGKILL);
    if (!std::filesystem::exists(records)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(records))
      if (entry.path().extension() == ".zvclient") unplanned = entry.path().stem().string();
  }
  ASSERT_FALSE(unplanned.empty());
  // The sessions that a kill left without a record are no part of this test.
  for (const std::string& line : Client({"resume"}).lines) {
    if (line.rfind("  Unplanned_", 0) == 0 && line.rfind("  " + unplanned, 0) != 0) {
      EXPECT_EQ(Client({"resume", line.substr(2, line.find(' ', 2) - 2), "--drop"}).status, 0);
    }
  }

  // Planning that fails: a path too long for the media.
  const std::u16string deep = u"S:\\" + std::u16string(130, u'd') + u"\\" + std::u16string(130, u'e');
  m_.File(deep + u"\\f.txt", "f");
  EXPECT_EQ(Client({"copy", zvplatform::Utf16ToUtf8(deep), "--to", "E:", "--session", "Deep"}).status, 1);

  SwapDisc();
  Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Two"});
  ASSERT_EQ(run.status, 3);
  const std::string two = NamedSession(run.lines);
  SwapDisc();
  run = Client({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Three"});
  ASSERT_EQ(run.status, 3);
  const std::string three = NamedSession(run.lines);
  SwapDisc();
  ASSERT_EQ(Client({"resume", three}).status, 3);

  // Cut in its first medium, then finished by a resume.
  SwapDisc();
  Session cut({"copy", "S:\\Tree\\one", "--to", "cd", "--medium", "1", "--session", "Done"}, m_.Folder(), false,
              {"ZV_INTERRUPT_AT=ReadFile|S:\\Tree\\*|1"}, ZV_CLIENT_KILLABLE);
  ASSERT_EQ(cut.Wait(), 3);
  SwapDisc();
  ASSERT_EQ(Client({"resume", NamedSession(cut.lines)}).status, 0);

  run = Client({"resume"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "sessions in C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db:",
                           Listed(unplanned, "not planned (resume plans it again); onto E:"),
                           Listed(two, "media 2 to 3 of 3 left; onto cd (discs of 1 MB)"),
                           Listed(three, "medium 3 of 3 left; onto cd (discs of 1 MB)"),
                           "zvclient resume NAME goes on with one; zvclient resume NAME --drop removes one"}))
      << run.All();
}

// A disk copy made again over a file changed on the target asks before overwriting it: only y or yes
// overwrites; another answer keeps the file and the copy goes on; the end of the input stops the
// copy (exit 3). --auto keeps the file unless --yes is given, which also answers without --auto.
TEST_F(ClientTest, ACopyOverAChangedFileAsksBeforeOverwritingIt) {
  struct Case {
    std::vector<std::string> options;
    std::string input;
    bool overwritten;
    int status;
    const char* answer;  // the line after the question ("" for none)
  };
  const Case cases[] = {
      {{}, "y\n", true, 0, ""},
      {{}, "YES\n", true, 0, ""},
      {{}, "n\n", false, 0, "  (no)"},
      {{}, "\n", false, 0, "  (no)"},
      {{}, "", false, 3, "  (no answer: stopping)"},
      {{"--auto"}, "", false, 0, "  (--auto: no; only --yes says yes to it)"},
      {{"--auto", "--yes"}, "", true, 0, "  (--yes: yes)"},
      {{"--yes"}, "", true, 0, "  (--yes: yes)"},
  };
  ASSERT_EQ(Client({"copy", "S:\\Tree\\one", "--to", "E:"}).status, 0);
  const std::u16string copy = u"E:\\one\\a.bin";
  const std::string changed = "changed on the USB disk";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + (c.options.empty() ? "" : c.options.back()));
    // a.bin alone is on the target, changed: one question.
    DeleteFileW(u"E:\\one\\b.txt");
    m_.File(copy, changed);
    std::vector<std::string> args{"copy", "S:\\Tree\\one", "--to", "E:"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Run run = Client(args, c.input);
    EXPECT_EQ(run.status, c.status) << run.All();
    EXPECT_EQ(run.Starting("  E:\\"),
              "  E:\\one\\a.bin is already on the medium: y or yes overwrites it, all overwrites every one, none keeps "
              "every one, anything else keeps it")
        << run.All();
    if (*c.answer) {
      EXPECT_TRUE(run.Has(c.answer)) << run.All();
    }
    if (c.overwritten) {
      EXPECT_EQ(zvlib::ComputeFileCrc32(copy.c_str()), zvlib::ComputeFileCrc32(u"S:\\Tree\\one\\a.bin"));
    } else {
      std::string held(changed.size(), '\0');
      HANDLE h = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      DWORD read = 0;
      EXPECT_TRUE(ReadFile(h, held.data(), DWORD(held.size()), &read, nullptr));
      CloseHandle(h);
      EXPECT_EQ(held, changed);
    }
    EXPECT_EQ(run.Has("zvclient: copy complete"), c.status == 0);
  }
}

// With standard output in a file (> log) the questions and the failures still reach the person:
// they go to standard error, after what standard output held; the file holds the rest.
// "all" and "none" answer the question for every file of the copy that is already on the medium:
// one question, each file then said with the answer it took.
TEST_F(ClientTest, AnAnswerForAllOverwritesOrKeepsEveryFileOnTheMedium) {
  ASSERT_EQ(Client({"copy", "S:\\Tree\\one", "--to", "E:"}).status, 0);
  const std::vector<std::u16string> files{u"E:\\one\\a.bin", u"E:\\one\\b.txt"};
  const struct {
    const char* answer;
    bool overwritten;
    const char* said;  // the line of the file not asked about
  } cases[] = {
      {"all\n", true, "is already on the medium: overwritten, as answered for all"},
      {"ALL\n", true, "is already on the medium: overwritten, as answered for all"},
      {"none\n", false, "is already on the medium: kept, as answered for all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    for (const std::u16string& f : files) m_.File(f, "changed on the USB disk");
    const Run run = Client({"copy", "S:\\Tree\\one", "--to", "E:"}, c.answer);
    EXPECT_EQ(run.status, 0) << run.All();
    int asked = 0, said = 0;
    for (const std::string& l : run.lines) {
      asked += l.ends_with(" is already on the medium: y or yes overwrites it, all overwrites every one, none keeps every "
                           "one, anything else keeps it");
      said += l.ends_with(c.said);
    }
    EXPECT_EQ(asked, 1) << run.All();
    EXPECT_EQ(said, 1) << run.All();
    for (const std::u16string& f : files) {
      const std::u16string source = u"S:\\Tree" + f.substr(2);
      EXPECT_EQ(zvlib::ComputeFileCrc32(f.c_str()) == zvlib::ComputeFileCrc32(source.c_str()), c.overwritten)
          << zvplatform::Utf16ToUtf8(f);
    }
  }
}

TEST_F(ClientTest, QuestionsAndFailuresGoToStandardError) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> errors;  // the starts of lines of standard error, none of standard output
    std::string output;               // a line of standard output
  };
  const Case cases[] = {
      {"a stop at the next disc", SwapDisc, {"copy", "S:\\Tree", "--to", "cd", "--medium", "1"}, 3,
       {"insert medium 2 of 3: take the written disc out of D:, put a blank one in and press Enter (q to stop)",
        "zvclient: stopped after medium 1 of 3; the session stays open: zvclient resume Session_"},
       "medium 1 of 3: CD in D: ZVSIM DVD-RW SIM 1.00"},
      {"a written disc, then a stop", [] {},
       {"copy", "S:\\Tree\\one", "--to", "cd", "--medium", "1"}, 3,
       {"  D: holds a written CD-R, which cannot be written again", "zvclient: stopped before the copy began: "},
       "plan: 1 disc of 1 MB (blank CD or DVD, written and verified) for 0.6 MB of sources onto D: ZVSIM DVD-RW SIM "
       "1.00"},
      {"a disc too small, swapped by --auto",
       [] {
         zvsim::Eject(u'D');
         ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, 256), zvsim::Result::Ok);
       },
       {"copy", "S:\\Tree\\one", "--to", "cd", "--medium", "1", "--auto"}, 0,
       {"  D: holds a CD-R of 0.5 MB; this copy needs a CD-R of at least 1 MB",
        "  medium 1: a blank CD-R of 1 MB goes into D: (Ok)"},
       "zvclient: copy complete"},
      // The disc prompts --auto answers are questions with their answers: standard error.
      {"the next discs --auto puts in", SwapDisc, {"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--auto"}, 0,
       {"insert medium 2 of 3: the written disc leaves D:", "  medium 2 of 3: a blank CD-R of 1 MB goes into D: (Ok)"},
       "zvclient: copy complete"},
      {"a written rewritable disc --yes erases",
       [this] {
         zvtesting::WriteTree(m_.Folder() + "/old", {{"old.txt", "what the disc held"}});
         zvtesting::MakeIsoImage(m_.Folder() + "/old", m_.HostPath(u"C:\\Temp") + "/old.iso", "OLD");
         zvsim::Eject(u'D');
         ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdRw, kDiscSectors), zvsim::Result::Ok);
         ASSERT_EQ(zvsim::WriteImageFile(u'D', u"C:\\Temp\\old.iso"), zvsim::Result::Ok);
         ASSERT_EQ(zvsim::CloseSession(u'D'), zvsim::Result::Ok);
       },
       {"copy", "S:\\Tree\\one", "--to", "cd", "--medium", "1", "--auto", "--yes"}, 0,
       {"  D: erased (Ok)"}, "zvclient: copy complete"},
      {"a question --auto answers",
       [this] {
         ASSERT_EQ(Client({"copy", "S:\\Tree\\one", "--to", "E:"}).status, 0);
         DeleteFileW(u"E:\\one\\b.txt");
         m_.File(u"E:\\one\\a.bin", "changed");
       },
       {"copy", "S:\\Tree\\one", "--to", "E:", "--auto"}, 0,
       {"  E:\\one\\a.bin is already on the medium: y or yes overwrites it, all overwrites every one, none keeps "
        "every one, anything else keeps it",
        "  (--auto: no; only --yes says yes to it)"},
       "zvclient: copy complete"},
      {"a source missing", [] {}, {"copy", "S:\\none", "--to", "E:"}, 1,
       {"zvclient: cannot add S:\\none: the source is not on this machine: S:\\none (0x800400F5)"}, ""},
      {"a target missing", [] {}, {"copy", "S:\\Tree", "--to", "X:"}, 1,
       {"zvclient: no target \"X:\" on this machine", "targets of this machine:"}, ""},
      {"a session missing", [] {}, {"resume", "Nothing_1"}, 1,
       {"zvclient: no open session Nothing_1 on this machine (zvclient resume lists them)"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const zvclienttest::SplitRun run = zvclienttest::RunSplit(c.args, m_.Folder());
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const std::string& error : c.errors) {
      EXPECT_TRUE(run.err.starts_with(error) || run.err.find("\n" + error) != std::string::npos) << error << "\n" << run.err;
      EXPECT_EQ(run.out.find(error), std::string::npos) << run.out;
    }
    if (!c.output.empty()) {
      EXPECT_NE(run.out.find(c.output + "\n"), std::string::npos) << run.out;
    }
    EXPECT_EQ(run.out.find("zvclient: no "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("failed"), std::string::npos) << run.out;
  }
}

// Sources typed with forward slashes are the same sources as with backslashes: each folder goes on
// the medium under its own name, not nested under a name that holds a slash.
TEST_F(ClientTest, ForwardSlashesNameTheSameSources) {
  const Run run = Client({"copy", "S:/Tree/one", "S:/Tree/two/", "--to", "E:"});
  ASSERT_EQ(run.status, 0) << run.All();
  EXPECT_TRUE(run.Has("  files:    4")) << run.All();
  ExpectCopied(u"S:\\Tree\\one", u"E:");
  ExpectCopied(u"S:\\Tree\\two", u"E:");
  EXPECT_EQ(GetFileAttributesW(u"E:\\Tree"), INVALID_FILE_ATTRIBUTES);
}

// A written rewritable disc in the drive is said and offered for erasing: y or yes erases it and the
// copy goes onto it; another answer asks for a blank disc instead. --auto alone never erases it (a
// blank disc goes in in its place); --yes erases it unasked.
TEST_F(ClientTest, AWrittenRewritableDiscIsSaidAndErasedOnlyOnAYes) {
  struct Case {
    std::vector<std::string> options;
    std::string input;
    const char* otherwise;  // what a no leads to, as the question says
    const char* answer;     // the line after the question
    bool erased;
  };
  const Case cases[] = {
      {{}, "y\n", "asks for a blank disc", "", true},
      {{}, "n\n", "asks for a blank disc", "  (no)", false},
      {{"--auto"}, "", "puts a blank disc in", "  (--auto: no; only --yes says yes to it)", false},
      {{"--auto", "--yes"}, "", "puts a blank disc in", "  (--yes: yes)", true},
  };
  zvtesting::WriteTree(m_.Folder() + "/old", {{"old.txt", "what the disc held"}});
  zvtesting::MakeIsoImage(m_.Folder() + "/old", m_.HostPath(u"C:\\Temp") + "/old.iso", "OLD");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + (c.options.empty() ? "" : c.options.back()));
    zvsim::Eject(u'D');
    ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdRw, kDiscSectors), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::WriteImageFile(u'D', u"C:\\Temp\\old.iso"), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::CloseSession(u'D'), zvsim::Result::Ok);
    std::vector<std::string> args{"copy", "S:\\Tree\\one", "--to", "cd", "--medium", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Run run = Client(args, c.input);
    EXPECT_EQ(run.Starting("  D: holds"), std::string("  D: holds a written CD-RW: y or yes erases it for medium 1 (its "
                                                       "files are lost), anything else ") +
                                              c.otherwise)
        << run.All();
    if (*c.answer) {
      EXPECT_TRUE(run.Has(c.answer)) << run.All();
    }
    zvsim::DriveState d;
    ASSERT_EQ(zvsim::GetState(u'D', &d), zvsim::Result::Ok);
    if (c.erased) {
      EXPECT_EQ(run.status, 0) << run.All();
      EXPECT_TRUE(run.Has("  D: erased (Ok)")) << run.All();
      EXPECT_EQ(d.kind, zvsim::MediumKind::CdRw);
      ExpectOneOnTheDisc();
    } else if (c.options.empty()) {
      // Asked for a blank disc instead, the end of the input stops: the disc is as it was.
      EXPECT_NE(run.status, 0) << run.All();
      EXPECT_TRUE(run.Has("  medium 1: insert a blank disc into D: and press Enter (q to stop)")) << run.All();
      std::vector<std::u16string> files;
      ASSERT_EQ(zvsim::ListFiles(u'D', &files), zvsim::Result::Ok);
      EXPECT_EQ(files, std::vector<std::u16string>{u"old.txt"});
    } else {
      EXPECT_EQ(run.status, 0) << run.All();
      EXPECT_EQ(d.kind, zvsim::MediumKind::CdR);
      ExpectOneOnTheDisc();
    }
  }
}

// A session whose rows are damaged says so, and how to drop it; the run's log, beside the session
// database, names the session and what is damaged.
TEST_F(ClientTest, ADamagedSessionIsSaidAndTheLogNamesIt) {
  Run run{};
  // A stopped copy whose file rows were damaged afterwards.
  SwapDisc();
  run = Client({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Hurt"});
  ASSERT_EQ(run.status, 3) << run.All();
  const std::string stop = run.Starting("zvclient: stopped after medium 1 of 3; the session stays open: zvclient resume ");
  ASSERT_FALSE(stop.empty()) << run.All();
  const std::string session = stop.substr(stop.rfind(' ') + 1);
  const std::string db = m_.HostPath(u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db");
  ASSERT_EQ(zvtesting::RunTool({"sqlite3", db, "update File set State=7"}).status, 0);
  SwapDisc();
  run = Client({"resume", session});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.Has("zvclient: Resume failed: the session's rows in the session database are damaged: it cannot go on "
                      "(nothing was written): " + session + " (0x80040115)"))
      << run.All();
  EXPECT_TRUE(run.Has("  zvclient resume " + session + " --drop removes it")) << run.All();
  std::string logs;  // the ASCII of the UTF-16 logs
  for (const auto& entry : std::filesystem::directory_iterator(
           m_.HostPath(u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\Logs"))) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      if (bytes[i + 1] == 0) logs += bytes[i];
  }
  EXPECT_NE(logs.find(session), std::string::npos) << logs.substr(0, 2000);
}

// The progress of a copy onto a share (a disk, a USB disk) goes by the real clock: into a pipe its
// lines give the throughput. The platform's clock stands still while files are copied, which once
// left such a copy with a bar of 0 % and one of 100 % and no rate at all.
TEST_F(ClientTest, ProgressOfAShareCopyGoesByTheRealClock) {
  // A large sparse file: its copy and its verification take real time.
  m_.Directory(u"S:\\Big");
  const std::string big = m_.HostPath(u"S:\\Big") + "/large.bin";
  std::ofstream(big).put('x');
  std::filesystem::resize_file(big, 256ull << 20);
  const Run run = Client({"copy", "S:\\Big", "--to", "share"});
  ASSERT_EQ(run.status, 0) << run.All();
  int rates = 0;
  for (const std::string& line : run.lines)
    rates += line.rfind("  medium [", 0) == 0 && line.find(" MB/s") != std::string::npos;
  EXPECT_GT(rates, 0) << run.All();
}

}  // namespace

// ---- the plan said before the first disc, --dry-run, and the images of the ISO copy mode

// The plan (how many media, of what kind, how much of the sources) comes before the first disc is
// asked for; --dry-run says it and stops: no disc asked for or written, no session in the database,
// no record beside it, exit 0. A source smaller than a megabyte is not said to be 0 MB.
TEST_F(ClientTest, ThePlanComesBeforeTheFirstDiscAndADryRunStopsThere) {
  const std::string db = m_.HostPath(u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db");
  const std::string records = m_.HostPath(zvplatform::Utf8ToUtf16(kRecords));
  {
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Asked"}, m_.Folder());
    const std::string plan = run.Await("plan: ");
    EXPECT_EQ(plan, "plan: 3 discs of 1 MB (blank CD or DVD, each written and verified in turn) for 1.8 MB of "
                    "sources onto D: ZVSIM DVD-RW SIM 1.00");
    EXPECT_FALSE(run.Await("  medium 1: insert a blank disc into D:").empty());
    EXPECT_EQ(run.Count("  medium 1: insert"), 1);
    run.Send("q\n");
    EXPECT_EQ(run.Wait(), 3);
  }
  struct Case {
    std::vector<std::string> args;
    const char* plan;
  };
  const Case cases[] = {
      {{"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--dry-run"},
       "plan: 3 discs of 1 MB (blank CD or DVD, each written and verified in turn) for 1.8 MB of sources onto D: "
       "ZVSIM DVD-RW SIM 1.00"},
      {{"copy", "S:\\Tree\\one", "S:\\Tree\\two", "--to", "E:", "--dry-run"}, "plan: 1 medium: the USB disk for 1.2 MB of sources onto E: "},
      {{"copy", "S:\\Tree\\one\\a.bin", "--to", "share", "--dry-run"}, "plan: 1 medium: the share for 0.3 MB of sources onto \\\\ZVNAS\\Backup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[3]);
    const Run run = Client(c.args);
    EXPECT_EQ(run.status, 0) << run.All();
    EXPECT_EQ(run.Starting("plan:").substr(0, std::string(c.plan).size()), c.plan) << run.All();
    EXPECT_TRUE(run.Has("zvclient: --dry-run: nothing was written and no session was kept")) << run.All();
    EXPECT_EQ(run.Starting("  medium 1: insert"), "");
    EXPECT_EQ(run.Starting("planned:"), "");
  }
  // Nothing was written: no disc, no copy on the USB disk or the share, no session, no record.
  zvsim::DriveState state;
  ASSERT_EQ(zvsim::GetState(u'D', &state), zvsim::Result::Ok);
  EXPECT_FALSE(state.medium);
  EXPECT_FALSE(std::filesystem::exists(m_.HostPath(u"E:\\one")));
  EXPECT_EQ(GetFileAttributesW(u"\\\\ZVNAS\\Backup\\a.bin"), INVALID_FILE_ATTRIBUTES);
  if (std::filesystem::exists(db)) {
    EXPECT_EQ(zvtesting::RunTool({"sqlite3", db, "SELECT count(*) FROM Session;"}).out, "0\n");
  }
  if (std::filesystem::exists(records)) {
    for (const auto& entry : std::filesystem::directory_iterator(records)) {
      EXPECT_NE(entry.path().extension(), ".zvclient") << entry.path();
    }
  }
}

// The ISO copy mode builds each disc's image in the engine's temporary folder: the client names
// each image with its size and removes it once its disc is verified; --keep-images keeps them and
// says where they are and how much they take.
class ImageTest : public ClientTest {
 protected:
  // The images in C:\Temp, with their sizes.
  std::map<std::string, std::uintmax_t> Images() { return zvclienttest::IsoImages(m_.HostPath(u"C:\\Temp")); }
  static std::string Size(std::uintmax_t bytes) { return zvclienttest::TenthsOfMB(bytes); }
};

TEST_F(ImageTest, EachDiscsImageIsRemovedOnceVerified) {
  const Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1"});
  ASSERT_EQ(run.status, 0) << run.All();
  for (int medium = 1; medium <= 3; ++medium) {
    const std::string line = run.Starting("  its image C:\\Temp\\ZVBACKUP_" + std::to_string(medium) + ".iso (");
    EXPECT_NE(line.find(" MB) is removed"), std::string::npos) << run.All();
  }
  EXPECT_TRUE(Images().empty());
}

TEST_F(ImageTest, KeptImagesAreNamedWithTheirSizes) {
  const Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1", "--keep-images"});
  ASSERT_EQ(run.status, 0) << run.All();
  const std::map<std::string, std::uintmax_t> kept = Images();
  ASSERT_EQ(kept.size(), 3u);
  std::uintmax_t all = 0;
  // Named for the user to open: with the host's path too.
  const std::string host = m_.HostPath(u"C:\\Temp");
  for (const auto& [name, bytes] : kept) {
    all += bytes;
    EXPECT_TRUE(run.Has("  its image stays: C:\\Temp\\" + name + " (" + Size(bytes) + "), on the host " + host + "/" + name))
        << name << "\n" << run.All();
  }
  EXPECT_TRUE(run.Has("  images kept in C:\\Temp: 3, " + Size(all) + " in all, on the host " + host)) << run.All();
}

// A stop while a disc is verified leaves that disc's image, said with its size; the resume that
// writes the disc again removes its own once verified.
TEST_F(ImageTest, AStopLeavesTheUnverifiedDiscsImageAndSaysIt) {
  Session cut({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--auto", "--session", "Cut"}, m_.Folder(), false,
              {"ZV_INTERRUPT_AT=ReadFile|D:\\*|2"}, ZV_CLIENT_KILLABLE);
  ASSERT_EQ(cut.Wait(), 3);
  const std::map<std::string, std::uintmax_t> left = Images();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(left.begin()->first, "ZVBACKUP_1.iso");
  EXPECT_TRUE(cut.Has("  the image of the medium not verified stays: C:\\Temp\\ZVBACKUP_1.iso (" +
                      Size(left.begin()->second) + "), on the host " + m_.HostPath(u"C:\\Temp\\ZVBACKUP_1.iso")))
      << cut.raw;
  const Run resumed = Client({"resume", NamedSession(cut.lines), "--auto"});
  ASSERT_EQ(resumed.status, 0) << resumed.All();
  EXPECT_NE(resumed.Starting("  its image C:\\Temp\\ZVBACKUP_1.iso ("), "") << resumed.All();
  EXPECT_TRUE(Images().empty());
}

// A disc taken out by another process (the drive tool) just after the writer's medium check, before
// it reads what the disc is, is waited for again as one taken out a moment earlier (it stopped the
// copy with "the copy was stopped (0x800400F1)"): the client puts a blank disc in again and the
// copy completes. A first run takes nothing out and shows which checks of the drive fall in the
// wait for the second disc; a run for each of them takes the disc out just after that check.
TEST_F(ClientTest, ADiscTakenOutJustAfterTheMediumCheckIsWaitedForAgain) {
  // The wait went on: a blank disc put in again, the second medium written and verified.
  zvclienttest::TakeTheDiscOutAtEachCheck(
      {"copy", "S:\\Tree\\one", "S:\\Tree\\two", "--to", "cd", "--medium", "1", "--auto"}, m_.Folder(),
      "  medium 2 of 2: a blank CD-R of 1 MB goes into D: (Ok)", "medium 2 of 2: CD in D:",
      "  medium 2 of 2: a blank CD-R of 1 MB goes into D: (Ok)", std::string(ZV_ZVDRIVE) + " eject D", [] { SwapDisc(); },
      [](const zvclienttest::EjectRun& run) {
        EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "  medium 2 written and verified: D:\\ (ZVBACKUP_2)"),
                  run.lines.end())
            << run.raw;
      });
}

// Ctrl-C at each step of a copy onto discs, raised at a call that only that step makes: a stop said
// as one (exit 3, no "FAILED", no bar after it, the cut medium not called whole) that leaves no
// file of the run in the temporary folder. Once media are planned the session stays open with the
// cut medium still to be written, and a resume writes and verifies every medium left; a stop while
// the copy is planned leaves nothing to resume.
TEST_F(ClientTest, ACtrlCAtEachStepOfADiscCopyIsAStopThatItsResumeFinishes) {
  const std::string open = "; the session stays open: zvclient resume ";
  // Medium 1 is whole; the cut medium 2 is said apart.
  const std::string after = "zvclient: stopped after medium 1 of 3" + open;
  const std::string left = "media 2 to 3 of 3 left; onto cd (discs of 1 MB)";
  const struct {
    const char* step;
    const char* at;
    const char* bar;   // the bar of the step the stop cuts, a line said before the stop, or ""
    std::string said;  // the run's last words, before the session's name
    zvsim::MediumStatus disc;  // the disc the run leaves in D:
  } cases[] = {
      // The session recorded, its plan not yet committed.
      {"planning", "GetFileAttributesExW|S:\\Tree\\two\\|2", "",
       "zvclient: stopped before the copy began: nothing was copied to D: ZVSIM DVD-RW SIM 1.00", zvsim::MediumStatus::Blank},
      {"image", "ReadFile|S:\\Tree\\two\\*|2", "image", after, zvsim::MediumStatus::Blank},
      // The simulated burn goes on to its end: the disc is written, not verified, not counted.
      {"burn", "ReadFile|C:\\Temp\\ZVBACKUP_2.iso|10", "burn", after, zvsim::MediumStatus::Closed},
      {"verify", "ReadFile|D:\\Tree\\two\\*|2", "verify", after, zvsim::MediumStatus::Closed},
      // In the wait for the second disc, once it is in.
      {"disc swap", "DeviceIoControl|\\\\.\\D:|19", "  medium 2 of 3: a blank CD-R of 1 MB goes into D: (Ok)", after,
       zvsim::MediumStatus::Blank},
  };
  const std::string temp = m_.HostPath(u"C:\\WINDOWS\\Temp");
  const std::string records = m_.HostPath(zvplatform::Utf8ToUtf16(kRecords));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    SwapDisc();
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--auto", "--session", "Step"}, m_.Folder(), false,
                {std::string("ZV_INTERRUPT_AT=") + c.at}, ZV_CLIENT_KILLABLE);
    EXPECT_EQ(run.Wait(), 3) << run.raw;
    const auto stop = std::find(run.lines.begin(), run.lines.end(), "  (Ctrl-C: stopping)");
    ASSERT_NE(stop, run.lines.end()) << run.raw;
    const std::string lastBar = zvclienttest::LastBarBeforeStop(run.lines, stop);
    EXPECT_EQ(run.Count("  medium 2 written"), 0) << run.raw;
    if (c.bar[0] == ' ') {
      EXPECT_NE(std::find(run.lines.begin(), stop, c.bar), stop) << run.raw;
      EXPECT_EQ(std::find(run.lines.begin(), stop, "medium 2 of 3: CD in D: ZVSIM DVD-RW SIM 1.00"), stop) << run.raw;
    } else if (*c.bar) {
      EXPECT_NE(lastBar.find(std::string("% ") + c.bar), std::string::npos) << lastBar;
      EXPECT_EQ(lastBar.find("100%"), std::string::npos) << lastBar;
      EXPECT_TRUE(run.Has("  medium 2 was stopped and is not whole")) << run.raw;
    }
    // The run's last words; a kept image may be said after them.
    std::string last;
    for (const std::string& l : run.lines)
      if (l.rfind("zvclient: ", 0) == 0) last = l;
    EXPECT_EQ(last.substr(0, c.said.size()), c.said) << run.raw;
    zvsim::DriveState d;
    ASSERT_EQ(zvsim::GetState(u'D', &d), zvsim::Result::Ok);
    EXPECT_TRUE(d.medium);
    EXPECT_EQ(d.status, c.disc);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp)) files.push_back(entry.path().string());
    EXPECT_EQ(files, std::vector<std::string>{});
    const std::string session = last.size() > c.said.size() ? last.substr(c.said.size()) : "";
    if (session.empty()) {
      // Nothing was planned: no session, no record.
      EXPECT_TRUE(Client({"resume"}).Has(
          "no session to resume in C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db"));
      if (std::filesystem::exists(records)) {
        for (const auto& entry : std::filesystem::directory_iterator(records))
          EXPECT_NE(entry.path().extension(), ".zvclient") << entry.path();
      }
      continue;
    }
    EXPECT_EQ(Client({"resume"}).Starting("  " + session), Listed(session, left));

    SwapDisc();
    const Run resumed = Client({"resume", session, "--auto"});
    ASSERT_EQ(resumed.status, 0) << resumed.All();
    EXPECT_TRUE(resumed.Has("zvclient: copy complete")) << resumed.All();
    EXPECT_TRUE(resumed.Has("  media:    3 of 3 (2 written in this run), on D: ZVSIM DVD-RW SIM 1.00")) << resumed.All();
    for (const std::string medium : {"2", "3"})
      EXPECT_TRUE(resumed.Has("  medium " + medium + " written and verified: D:\\ (ZVBACKUP_" + medium + ")"))
          << resumed.All();
    EXPECT_TRUE(Client({"resume"}).Has(
        "no session to resume in C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db"));
  }
}

// The first disc taken out by another process after the client accepted it, at each drive check
// before the writer takes it for the first medium, while the copy is planned: it is waited for
// again as a disc taken out a moment earlier is (it ended the copy with "Prepare failed: the disc
// in the writer does not do (0x800400DE)" and left the session begun for it); the client puts a
// blank disc in and the copy completes, with one session.
TEST_F(ClientTest, TheFirstDiscTakenOutWhileTheCopyIsPlannedIsWaitedForAgain) {
  zvclienttest::TakeTheDiscOutAtEachCheck(
      {"copy", "S:\\Tree\\one", "S:\\Tree\\two", "--to", "cd", "--medium", "1", "--auto"}, m_.Folder(),
      "plan: 2 discs of 1 MB (blank CD or DVD, each written and verified in turn) for 1.2 MB of sources onto D: "
      "ZVSIM DVD-RW SIM 1.00",
      "medium 1 of 2: CD in D:", "  medium 1: a blank CD-R of 1 MB goes into D: (Ok)",
      std::string(ZV_ZVDRIVE) + " eject D", [] { SwapDisc(); },
      [this](const zvclienttest::EjectRun& run) {
        const auto planned = [](const std::string& l) { return l.rfind("planned: session ", 0) == 0; };
        EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(), planned), 1) << run.raw;
        EXPECT_TRUE(Client({"resume"}).Has(
            "no session to resume in C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db"));
      });
  // Every session the runs began is complete: none was left behind by a disc taken out.
  const std::string db = m_.HostPath(u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db");
  EXPECT_EQ(zvtesting::RunTool({"sqlite3", db, "SELECT count(*) FROM Session WHERE Status <> 2;"}).out, "0\n");
}

namespace {

// Two entries of the sources that would land on one name of the medium are refused at Check on
// every target, naming both, before anything is written: two folders of one name, and a folder
// and a file of one name.
TEST_F(ClientTest, SourcesOnOnePlaceOfTheMediumAreRefusedAtCheckNamingBoth) {
  m_.File(u"S:\\A\\Docs\\same.txt", "from A");
  m_.File(u"S:\\B\\Docs\\same.txt", "from B");
  m_.File(u"S:\\C\\Docs", "a file named as the folders");
  const std::string kRefused =
      "zvclient: CheckCopyIntegrity failed: two entries land on one name on the medium and one would be lost (two "
      "sources of one name, names differing only in case, or a file and a folder): ";
  struct Case {
    std::string first, second, named;
  } cases[] = {{"S:\\A\\Docs", "S:\\B\\Docs", "S:\\A\\Docs and S:\\B\\Docs"},
               {"S:\\A\\Docs", "S:\\C\\Docs", "S:\\A\\Docs and S:\\C\\Docs"}};
  for (const auto& [first, second, named] : cases) {
    for (const std::string target : {"cd", "E:", "share"}) {
      SCOPED_TRACE(second + " onto " + target);
      const Run run = Client({"copy", first, second, "--to", target, "--auto", "--yes"});
      EXPECT_EQ(run.status, 1) << run.All();
      EXPECT_TRUE(run.Has(kRefused + named + " (0x800700B7)")) << run.All();
      EXPECT_EQ(GetFileAttributesW(u"E:\\Docs"), INVALID_FILE_ATTRIBUTES);
      zvsim::DriveState d;
      ASSERT_EQ(zvsim::GetState(u'D', &d), zvsim::Result::Ok);
      EXPECT_EQ(d.sessions, 0u);
    }
  }
}

// Names of one folder that differ only in case are one name on a disk or a share, as on a disc:
// refused at Check naming both, never one copied over the other.
TEST_F(ClientTest, NamesDifferingOnlyInCaseAreRefusedAtCheckOnEveryTarget) {
  m_.File(u"S:\\Case\\README.TXT", "upper");
  std::ofstream(m_.HostPath(u"S:\\Case") + "/Readme.txt") << "mixed";
  for (const std::string target : {"E:", "share", "cd"}) {
    SCOPED_TRACE(target);
    const Run run = Client({"copy", "S:\\Case", "--to", target, "--auto", "--yes"});
    EXPECT_EQ(run.status, 1) << run.All();
    EXPECT_NE(run.Starting("zvclient: CheckCopyIntegrity failed: two entries land on one name on the medium")
                  .find(": S:\\Case\\README.TXT and S:\\Case\\Readme.txt (0x800700B7)"),
              std::string::npos)
        << run.All();
    EXPECT_EQ(GetFileAttributesW(u"E:\\Case"), INVALID_FILE_ATTRIBUTES);
  }
}

// A source inside another (or the same one twice) is said and copied once, inside the other where
// the user finds it, and its bytes are planned once.
TEST_F(ClientTest, ASourceInsideAnotherIsCopiedOnceWhereTheOtherPutsIt) {
  const Run run = Client({"copy", "S:\\Tree", "S:\\Tree\\one", "S:\\Tree", "--to", "E:", "--auto", "--yes"});
  ASSERT_EQ(run.status, 0) << run.All();
  EXPECT_TRUE(run.Has("zvclient: S:\\Tree\\one lies inside S:\\Tree: it is copied once, as \\Tree\\one")) << run.All();
  EXPECT_TRUE(run.Has("zvclient: S:\\Tree is given twice: it is copied once")) << run.All();
  EXPECT_NE(run.Starting("plan: ").find(" for 1.8 MB of sources "), std::string::npos) << run.All();
  ExpectCopied(u"S:\\Tree\\one", u"E:\\Tree");
  EXPECT_EQ(GetFileAttributesW(u"E:\\one"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
