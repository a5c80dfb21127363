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
#include "tests/client/client_process.h"
#include "win/files.h"
#include "win/text.h"

namespace {

using zvclienttest::Session;
using zvtesting::DriveKind;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kUsbBytes = 64ull << 20;
// A CD-R with room for one medium of 1 MB and its file system, as the client loads them.
constexpr std::uint64_t kDiscSectors = 1536;

// Three folders of 600 KB: with media of 1 MB each folder fills one disc.
const std::map<std::u16string, std::size_t> kTree = {
    {u"S:\\Tree\\one\\a.bin", 300 * kKiB}, {u"S:\\Tree\\one\\b.txt", 300 * kKiB},
    {u"S:\\Tree\\two\\c.bin", 300 * kKiB}, {u"S:\\Tree\\two\\d.bin", 300 * kKiB},
    {u"S:\\Tree\\three\\e.bin", 300 * kKiB}, {u"S:\\Tree\\three\\f.bin", 300 * kKiB},
};

std::string Contents(const std::u16string& path, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2166136261u;
  for (char16_t c : path) x = (x ^ c) * 16777619u;
  for (char& b : bytes) b = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  return bytes;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.Drive(u'C').Directory(u"C:\\WINDOWS\\system32").Directory(u"C:\\WINDOWS\\Temp").Directory(u"C:\\Temp");
    m_.OpticalDrive(u'D', "CD-R,CD-RW,DVD+R");
    m_.Drive(u'S', DriveKind::Fixed, u"NTFS", u"DATA");
    for (const auto& [path, size] : kTree) m_.File(path, Contents(path, size));
    m_.Drive(u'E', DriveKind::Removable, u"FAT32", u"USB").DiskRegion(u'E', 0, 1).Capacity(u'E', kUsbBytes - (1 << 20));
    m_.Share(u"ZVNAS", u"Backup");
    m_.Module(u"primosdk.dll", ZV_PRIMOSDK_MODULE).Module(u"RecDev.dll", ZV_RECDEV_MODULE).Module(u"CBS.dll", ZV_CBS_MODULE);
    const std::string usb = zvtesting::AddDisk(m_, 0, kUsbBytes, "USBSTOR");
    zvtesting::Sfdisk(usb, "label: dos\n2048,,c\n");
    m_.Build();
  }

  struct Run {
    int status;
    std::vector<std::string> lines;  // standard output and error, split at line ends and carriage returns
    bool Has(const std::string& line) const {
      for (const std::string& l : lines)
        if (l == line) return true;
      return false;
    }
    std::string All() const {
      std::string all;
      for (const std::string& l : lines) all += l + "\n";
      return all;
    }
    // The first line that starts with `prefix`, or "".
    std::string Starting(const std::string& prefix) const {
      for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) return l;
      return "";
    }
  };

  Run Client(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{ZV_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    zvtesting::ToolResult r = zvtesting::RunTool(argv, zvtesting::ToolOptions{input, {"ZV_MACHINE=" + m_.Folder()}, false});
    Run run{r.status, {}};
    std::string line;
    for (char c : r.out) {
      if (c == '\n' || c == '\r') {
        run.lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    if (!line.empty()) run.lines.push_back(line);
    return run;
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

  static void SwapDisc() {
    ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  }

  zvtesting::MachineBuilder m_;
};

TEST_F(ClientTest, AutomaticCopyOntoThreeDiscsVerifiesEachAndSummarizes) {
  const Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1", "--session", "Auto"});
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(run.Starting("plan: 3 media for 1 MB of sources onto D: ").size()) << run.Starting("plan:");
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
        zvtesting::ToolOptions{"", {"ZV_MACHINE=" + m_.Folder()}, true});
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
  // The CL engine, the failover, names the writer in its own way.
  for (const char* line : {"medium 1 of 3: CD in D: ZVSIM DVD-RW SIM 1.00", "  copy of medium 1 FAILED",
                           "  medium 1 again", "medium 1 of 3: CD in D: ZVSIMDVD-RW SIM1.00",
                           "medium 3 of 3: CD in D: ZVSIMDVD-RW SIM1.00",
                           "  medium 3 written and verified: D:\\ (ZVBACKUP_3)", "  files:    6"})
    EXPECT_TRUE(run.Has(line)) << line;
  EXPECT_NE(DiscFolder(), u"");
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
// says which file, and leaves the blank disc as it was; a USB disk takes the same sources.
TEST_F(ClientTest, ANameADiscCannotHoldIsRefusedAtCheckAndNamed) {
  HANDLE h = CreateFileW(u"S:\\Tree\\one\\a;b.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  const Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(run.Starting("zvclient: CheckCopyIntegrity failed: a name holds a character that a disc cannot hold (one of * / : ; ? "
                            "\\ or a control character): S:\\Tree\\one\\a;b.txt (0x8007007B)")
                   .empty())
      << (run.lines.empty() ? "" : run.lines.back());
  zvsim::DriveState d;
  ASSERT_EQ(zvsim::GetState(u'D', &d), zvsim::Result::Ok);
  EXPECT_EQ(d.status, zvsim::MediumStatus::Blank);
  EXPECT_EQ(Client({"copy", "S:\\Tree", "--to", "E:"}).status, 0);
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
  for (std::size_t i = 0; i < copies.size(); ++i) {
    SCOPED_TRACE(copies[i].session);
    EXPECT_EQ(runs[i].status, 0) << (runs[i].lines.empty() ? "" : runs[i].lines.back());
    EXPECT_TRUE(runs[i].Has("zvclient: copy complete"));
    ExpectCopied(copies[i].folder, copies[i].root);
  }
  std::string expected = "First|2\nP0|2\nP1|2\nP2|2\nP3|2\n";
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
      {{"copy", "S:\\Tree", "--to", "cd", "--medium", "1"}, 1, "zvclient: no blank disc in D:"},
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
                                         " medium 2 of 3 is next; no record of its target (--to TARGET)");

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

// A resume refused because a source changed names the source and how it changed, and says what the
// user can do (it once printed only "Resume failed: 0x80004005").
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

  SwapDisc();
  run = Client({"resume", session});
  EXPECT_EQ(run.status, 1) << run.All();
  EXPECT_EQ(run.Starting("zvclient: the session "),
            "zvclient: the session " + session + " cannot go on: a source changed since the copy was planned:");
  // The plan names a folder with its trailing backslash.
  const std::string how = run.Starting("  " + zvplatform::Utf16ToUtf8(changed) + "\\: modified at ");
  EXPECT_NE(how.find(", after the copy was planned (as of "), std::string::npos) << run.All();
  EXPECT_TRUE(run.Has("  put it back as it was and resume again, or drop the session (zvclient resume " + session +
                      " --drop) and copy anew"));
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
              "  E:\\one\\a.bin is already on the medium: y or yes overwrites it, anything else keeps it")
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
TEST_F(ClientTest, QuestionsAndFailuresGoToStandardError) {
  SwapDisc();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;  // a line of standard error
    std::string output;  // a line of standard output
  };
  const Case cases[] = {
      {{"copy", "S:\\Tree", "--to", "cd", "--medium", "1"}, 3,
       "insert medium 2 of 3: take the written disc out of D:, put a blank one in and press Enter (q to stop)",
       "medium 1 of 3: CD in D: ZVSIM DVD-RW SIM 1.00"},
      {{"copy", "S:\\none", "--to", "E:"}, 1, "zvclient: cannot add S:\\none: the source is not on this machine: S:\\none (0x800400F5)", ""},
      {{"copy", "S:\\Tree", "--to", "X:"}, 1, "zvclient: no target \"X:\" on this machine", ""},
      {{"resume", "Nothing_1"}, 1, "zvclient: no open session Nothing_1 on this machine (zvclient resume lists them)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const zvclienttest::SplitRun run = zvclienttest::RunSplit(c.args, m_.Folder());
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.err.find(c.error + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find(c.error), std::string::npos) << run.out;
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
