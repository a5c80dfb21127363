// Every source has one place on the media: zvclient copy and archive run as processes, with sources
// of one name, of names that differ only in case, nested sources spelled otherwise (a "\\?\" path,
// "..", a link, a trailing dot) and client lists that put nested entries at places of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/ZVCrypto.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "sim/opticaldrive.h"
#include "tests/client/client_machine.h"
#include "tests/client/client_process.h"
#include "tests/client/default_machine.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
using zvplatform::Utf16ToUtf8;

const std::string kOnOneName =
    "CheckCopyIntegrity failed: two entries land on one name on the medium and one would be lost (two sources of "
    "one name, names differing only in case, or a file and a folder): ";
const std::string kInsideElsewhere =
    "failed: a source lies inside another that puts it elsewhere than its own place on the media, and a file is "
    "copied to one place only: ";

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The medium's root of each target of zvclient copy, as the test process reaches it.
std::u16string RootOf(const std::string& target) { return target == "share" ? u"\\\\ZVNAS\\Backup" : u"E:"; }

int DiscSessions() {
  zvsim::DriveState d;
  EXPECT_EQ(zvsim::GetState(u'D', &d), zvsim::Result::Ok);
  return static_cast<int>(d.sessions);
}

// What the disc in D: holds, each folder with a trailing backslash.
std::vector<std::u16string> DiscFiles() {
  EXPECT_EQ(zvsim::CloseTray(u'D'), zvsim::Result::Ok);
  std::vector<std::u16string> files;
  EXPECT_EQ(zvsim::ListFiles(u'D', &files), zvsim::Result::Ok);
  return files;
}

class SourcePlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvclienttest::DeclareClientMachine(m_);
    m_.Build();
    // \P\Music\Album: a folder three deep, with a file at each level.
    m_.File(u"S:\\P\\p.txt", "p").File(u"S:\\P\\Music\\m.txt", "music").File(u"S:\\P\\Music\\Album\\a.txt", "album");
  }

  using Run = zvclienttest::ClientRun;
  Run Client(const std::vector<std::string>& args) { return zvclienttest::RunClient(args, m_.Folder()); }

  static bool Says(const Run& run, const std::string& end) {
    for (const std::string& l : run.lines)
      if (l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0) return true;
    return false;
  }

  zvtesting::MachineBuilder m_;
};

// Two folders of one name (S:\A\Docs and S:\B\Docs) went on the medium as one \Docs, exit 0, as
// long as none of their entries met, and with case folded one folder went into the other's
// (S:\D\Docs\SUB\b.txt landed in \Docs\Sub): each typed source has its place to itself, so they
// are refused at the check naming both, on every target, before anything is written.
TEST_F(SourcePlacesTest, TwoFoldersOfOneNameAreRefusedAtTheCheckNamingBoth) {
  m_.File(u"S:\\A\\Docs\\same.txt", "from A").File(u"S:\\B\\Docs\\sub\\same.txt", "from B");
  m_.File(u"S:\\C\\Docs\\Sub\\a.txt", "from C").File(u"S:\\D\\Docs\\SUB\\b.txt", "from D");
  const struct {
    std::string first, second;
  } cases[] = {{"S:\\A\\Docs", "S:\\B\\Docs"}, {"S:\\C\\Docs", "S:\\D\\Docs"}};
  for (const auto& c : cases) {
    for (const std::string target : {"E:", "share", "cd"}) {
      SCOPED_TRACE(c.second + " onto " + target);
      const Run run = Client({"copy", c.first, c.second, "--to", target, "--auto", "--yes"});
      EXPECT_EQ(run.status, 1) << run.All();
      EXPECT_TRUE(run.Has("zvclient: " + kOnOneName + c.first + " and " + c.second + " (0x800700B7)")) << run.All();
      EXPECT_FALSE(Exists(RootOf(target) + u"\\Docs"));
      EXPECT_EQ(DiscSessions(), 0);
    }
  }
}

// S:\Sample2 and S:\sample2 are two folders on a drive that tells case apart: one was said to be
// "given twice" and never copied. Both are refused by name, as two sources of one name are. A
// folder typed in another case than it has lands under its own name, not the typed one.
TEST_F(SourcePlacesTest, FoldersThatDifferOnlyInCaseAreTwoSourcesAndATypedCaseIsNotTheName) {
  m_.File(u"S:\\Sample2\\upper.txt", "upper");
  fs::create_directories(m_.HostPath(u"S:\\") + "/sample2");
  std::ofstream(m_.HostPath(u"S:\\") + "/sample2/lower.txt") << "lower";
  for (const std::string target : {"E:", "share", "cd"}) {
    SCOPED_TRACE(target);
    const Run run = Client({"copy", "S:\\Sample2", "S:\\sample2", "--to", target, "--auto", "--yes"});
    EXPECT_EQ(run.status, 1) << run.All();
    EXPECT_FALSE(Says(run, "is given twice: it is copied once")) << run.All();
    EXPECT_TRUE(run.Has("zvclient: " + kOnOneName + "S:\\Sample2 and S:\\sample2 (0x800700B7)")) << run.All();
    EXPECT_FALSE(Exists(RootOf(target) + u"\\Sample2"));
    EXPECT_EQ(DiscSessions(), 0);
  }
  // Typed as "S:\TREE\ONE": the folder is S:\Tree\one, and it lands as \one.
  for (const std::string target : {"E:", "share"}) {
    SCOPED_TRACE(target);
    const Run run = Client({"copy", "S:\\TREE\\ONE", "--to", target, "--auto", "--yes"});
    ASSERT_EQ(run.status, 0) << run.All();
    const std::u16string root = RootOf(target);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((root + u"\\one").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    EXPECT_EQ(std::u16string(found.cFileName), u"one");
    EXPECT_EQ(zvlib::ComputeFileCrc32((root + u"\\one\\a.bin").c_str()), zvlib::ComputeFileCrc32(u"S:\\Tree\\one\\a.bin"));
  }
  const Run run = Client({"copy", "S:\\TREE\\ONE", "--to", "cd", "--auto"});
  ASSERT_EQ(run.status, 0) << run.All();
  EXPECT_EQ(DiscFiles(), (std::vector<std::u16string>{u"one\\", u"one\\a.bin", u"one\\b.txt"}));
}

// A source inside another, spelled otherwise (a "\\?\" path, "..", a link into the other), was
// copied twice: once inside the other and once at its own place. Nesting is judged on where each
// source leads: the inner one is said, with the place where it lands, and copied once there.
struct Nested {
  std::vector<std::string> sources;
  std::string said;
  std::u16string notThere;  // the place the inner source would have had of its own
};
const Nested kNested[] = {
    {{"\\\\?\\S:\\P", "S:\\P\\Music"}, "zvclient: S:\\P\\Music lies inside \\\\?\\S:\\P: it is copied once, as \\P\\Music",
     u"\\Music"},
    {{"S:\\P", "S:\\P\\x\\..\\Music\\."},
     "zvclient: S:\\P\\x\\..\\Music\\. lies inside S:\\P: it is copied once, as \\P\\Music", u"\\Music"},
    {{"S:\\P", "S:\\Link"}, "zvclient: S:\\Link lies inside S:\\P: it is copied once, as \\P\\Music", u"\\Link"},
    // The outermost source says where it lands (it said \Music\Album).
    {{"S:\\P\\Music\\Album", "S:\\P\\Music", "S:\\P"},
     "zvclient: S:\\P\\Music\\Album lies inside S:\\P: it is copied once, as \\P\\Music\\Album", u"\\Album"},
    {{"S:\\p\\music", "S:\\P"}, "zvclient: S:\\p\\music lies inside S:\\P: it is copied once, as \\P\\Music", u"\\music"},
};

class NestedSourcesTest : public SourcePlacesTest {
 protected:
  void SetUp() override {
    SourcePlacesTest::SetUp();
    m_.Symlink(u"S:\\Link", m_.HostPath(u"S:\\P\\Music"));
  }

  // Each shape of kNested onto `target` ("E:" or "share"): the inner source said and copied once.
  void CopyEachOnce(const std::string& target) {
    for (const Nested& c : kNested) {
      SCOPED_TRACE(c.said + " onto " + target);
      std::vector<std::string> args{"copy"};
      args.insert(args.end(), c.sources.begin(), c.sources.end());
      for (const char* a : {"--to", target.c_str(), "--auto", "--yes"}) args.push_back(a);
      const Run run = Client(args);
      ASSERT_EQ(run.status, 0) << run.All();
      EXPECT_TRUE(run.Has(c.said)) << run.All();
      EXPECT_TRUE(run.Has("  files:    3")) << run.All();
      const std::u16string root = RootOf(target);
      EXPECT_FALSE(Exists(root + c.notThere));
      EXPECT_EQ(zvlib::ComputeFileCrc32((root + u"\\P\\Music\\Album\\a.txt").c_str()),
                zvlib::ComputeFileCrc32(u"S:\\P\\Music\\Album\\a.txt"));
    }
  }
};

TEST_F(NestedSourcesTest, ASourceInsideAnotherSpelledOtherwiseIsCopiedOnceOnTheUsbDiskAndADisc) {
  CopyEachOnce("E:");
  const Run run = Client({"copy", "\\\\?\\S:\\P", "S:\\Link", "--to", "cd", "--auto"});
  ASSERT_EQ(run.status, 0) << run.All();
  EXPECT_EQ(DiscFiles(), (std::vector<std::u16string>{u"P\\", u"P\\Music\\", u"P\\Music\\Album\\",
                                                      u"P\\Music\\Album\\a.txt", u"P\\Music\\m.txt", u"P\\p.txt"}));
}

TEST_F(NestedSourcesTest, ASourceInsideAnotherSpelledOtherwiseIsCopiedOnceOnTheShare) { CopyEachOnce("share"); }

// "S:\P." is the folder S:\P, as Windows takes it (it failed "cannot be read: error 3").
TEST_F(SourcePlacesTest, ATrailingDotIsTheFolderWindowsTakes) {
  for (const std::string target : {"E:", "share"}) {
    SCOPED_TRACE(target);
    const Run run = Client({"copy", "S:\\P.", "--to", target, "--auto", "--yes"});
    ASSERT_EQ(run.status, 0) << run.All();
    EXPECT_TRUE(run.Has("  files:    3")) << run.All();
    EXPECT_EQ(zvlib::ComputeFileCrc32((RootOf(target) + u"\\P\\Music\\m.txt").c_str()),
              zvlib::ComputeFileCrc32(u"S:\\P\\Music\\m.txt"));
  }
}

// Through the COM server: zvclient's sources each have a place to themselves, as with copy, while
// a client list may send its entries to one place on purpose, where their folders merge; a clash
// that only case separates, and an entry inside another that puts it elsewhere, are refused
// naming both.
class ArchivePlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = zvplatform::NewMachineFolder("zv-places-");
    ASSERT_FALSE(folder_.empty());
    std::string error;
    ASSERT_TRUE(zvclienttest::CopyDefaultMachine(folder_, &error)) << error;
    zvplatform::UseMachine(folder_);
    for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
             {"A/Docs/same.txt", "from A"}, {"B/Docs/sub/same.txt", "from B"}, {"C/Docs/Sub/a.txt", "from C"},
             {"D/Docs/SUB/b.txt", "from D"}, {"P/p.txt", "p"}, {"P/Music/m.txt", "music"},
             {"Sample2/upper.txt", "upper"}, {"sample2/lower.txt", "lower"}}) {
      fs::create_directories(fs::path(S(path)).parent_path());
      std::ofstream(S(path)) << text;
    }
  }
  void TearDown() override {
    zvplatform::UseMachine("");
    zvplatform::RemoveMachineFolder(folder_);
  }

  std::string S(const std::string& path) const { return folder_ + "/drives/S/" + path; }

  // A list of (FullPath, TargetPath) entries, as S:\<name>.
  std::string List(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::ofstream out(S(name));
    out << "<Factory>";
    for (const auto& [full, target] : entries)
      out << "<FILE><FullPath>" << full << "</FullPath><TargetPath>" << target << "</TargetPath></FILE>";
    out << "</Factory>\n";
    return "S:\\" + name;
  }

  // Runs `args`, which must fail (exit 1) with a line that starts with `start` and ends with `end`,
  // writing nothing: "" when it does, else what it said.
  std::string Refused(const std::vector<std::string>& args, const std::string& start, const std::string& end) {
    zvclienttest::Session run(args, folder_);
    const int status = run.Wait();
    bool said = false;
    for (const std::string& l : run.lines)
      said = said || (l.rfind(start, 0) == 0 && l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0);
    if (status != 1 || !said || Exists(u"E:\\Docs") || DiscSessions() != 0) return run.raw.empty() ? "(nothing)" : run.raw;
    return "";
  }

  std::string folder_;
};

// `archive S:\A\Docs S:\B\Docs` made one \Docs: each source the client names has its place to
// itself, on a disc and on the USB disk; S:\Sample2 and S:\sample2 are two.
TEST_F(ArchivePlacesTest, TypedSourcesOfOneNameAreRefusedAtTheCheckNamingBoth) {
  const struct {
    std::string first, second, target;
  } cases[] = {{"S:\\A\\Docs", "S:\\B\\Docs", "cd"}, {"S:\\A\\Docs", "S:\\B\\Docs", "E:"}, {"S:\\Sample2", "S:\\sample2", "cd"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second + " onto " + c.target);
    EXPECT_EQ(Refused({"archive", c.first, c.second, "--to", c.target, "--auto", "--yes"}, "zvclient: Check failed: ",
                      c.first + " and " + c.second + " (0x800700B7)"),
              "");
  }
}

// A list's author sends two folders to one place on purpose: they merge; but where only case
// tells two of their entries apart (S:\C\Docs\Sub and S:\D\Docs\SUB) one would go into the other,
// and the list is refused naming both.
TEST_F(ArchivePlacesTest, AListMergesItsFoldersAtOnePlaceUnlessOnlyCaseSeparatesTwoEntries) {
  const std::string byCase = List("case.xml", {{"S:\\C\\Docs", "\\Docs"}, {"S:\\D\\Docs", "\\Docs"}});
  EXPECT_EQ(Refused({"archive", "--list", byCase, "--to", "cd", "--auto"}, "zvclient: Check failed: ",
                    "S:\\C\\Docs\\Sub and S:\\D\\Docs\\SUB (0x800700B7)"),
            "");
  const std::string merged = List("merged.xml", {{"S:\\A\\Docs", "\\Docs"}, {"S:\\B\\Docs", "\\Docs"}});
  zvclienttest::Session run({"archive", "--list", merged, "--to", "E:", "--auto", "--yes"}, folder_);
  ASSERT_EQ(run.Wait(), 0) << run.raw;
  EXPECT_EQ(zvlib::ComputeFileCrc32(u"E:\\Docs\\same.txt"), zvlib::ComputeFileCrc32(u"S:\\A\\Docs\\same.txt"));
  EXPECT_EQ(zvlib::ComputeFileCrc32(u"E:\\Docs\\sub\\same.txt"), zvlib::ComputeFileCrc32(u"S:\\B\\Docs\\sub\\same.txt"));
}

// A list that sends S:\P to \Out and S:\P\Music to \Elsewhere ended "copy complete" with no
// \Out\Music: the list is refused naming both entries with their places. Put where S:\P puts it,
// the inner entry is copied once.
TEST_F(ArchivePlacesTest, AListsEntryInsideAnotherAtAPlaceOfItsOwnIsRefusedNamingBoth) {
  const std::string apart = List("apart.xml", {{"S:\\P", "\\Out"}, {"S:\\P\\Music", "\\Elsewhere"}});
  for (const std::string target : {"cd", "E:"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Refused({"archive", "--list", apart, "--to", target, "--auto", "--yes"}, "zvclient: Check " + kInsideElsewhere,
                      "S:\\P to \\Out and S:\\P\\Music to \\Elsewhere (0x800700A1)"),
              "");
    EXPECT_FALSE(Exists(u"E:\\Out"));
  }
  const std::string along = List("along.xml", {{"S:\\P\\Music", "\\Out\\Music"}, {"S:\\P", "\\Out"}});
  zvclienttest::Session run({"archive", "--list", along, "--to", "E:", "--auto", "--yes"}, folder_);
  ASSERT_EQ(run.Wait(), 0) << run.raw;
  EXPECT_EQ(zvlib::ComputeFileCrc32(u"E:\\Out\\Music\\m.txt"), zvlib::ComputeFileCrc32(u"S:\\P\\Music\\m.txt"));
  EXPECT_EQ(zvlib::ComputeFileCrc32(u"E:\\Out\\p.txt"), zvlib::ComputeFileCrc32(u"S:\\P\\p.txt"));
}

// Typed sources are judged by where they lead, as with copy: "\\?\S:\P" is S:\P (the archiver
// refused it as no source of this machine) and the link is S:\P\Music.
TEST_F(ArchivePlacesTest, TypedSourcesAreJudgedByWhereTheyLead) {
  fs::create_directory_symlink(S("P/Music"), S("Link"));
  zvclienttest::Session run({"archive", "\\\\?\\S:\\P", "S:\\Link", "--to", "E:", "--auto", "--yes"}, folder_);
  ASSERT_EQ(run.Wait(), 0) << run.raw;
  EXPECT_TRUE(run.Has("zvclient: S:\\Link lies inside \\\\?\\S:\\P: it is copied once, as \\P\\Music")) << run.raw;
  EXPECT_FALSE(Exists(u"E:\\Link"));
  EXPECT_EQ(zvlib::ComputeFileCrc32(u"E:\\P\\Music\\m.txt"), zvlib::ComputeFileCrc32(u"S:\\P\\Music\\m.txt"));
}

}  // namespace
