// zvclient's plan against what the target can hold, run as a process: sources a USB disk has no
// room for, files larger than a disc or of 4 GiB and more. Each is said with the plan, with its
// sizes, before anything is written or a disc is asked for. Large sources are sparse files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/machine_builder.h"
#include "tests/client/client_machine.h"
#include "tests/client/client_process.h"

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

class ClientPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvclienttest::DeclareClientMachine(m_);
    m_.Build();
  }

  // A sparse source file of `bytes` bytes.
  void Sparse(const std::u16string& path, std::uint64_t bytes) {
    const std::filesystem::path host = m_.HostPath(path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host).close();
    std::filesystem::resize_file(host, bytes);
  }

  zvclienttest::ClientRun Client(const std::vector<std::string>& args, const std::string& input = "") {
    return zvclienttest::RunClient(args, m_.Folder(), input);
  }

  std::uint64_t HostSize(const std::u16string& path) { return std::filesystem::file_size(m_.HostPath(path)); }

  zvtesting::MachineBuilder m_;
};

// A disk takes the copy as one medium: 80 MB onto the 63 MB free of the USB disk is no plan of
// several media of the disk, but a refusal with both sizes, from --dry-run (which then fails) as
// from the copy, before anything is written.
TEST_F(ClientPlanTest, SourcesThatDoNotFitTheDiskAreRefusedWithBothSizes) {
  for (const char16_t* name : {u"S:\\Big\\a.bin", u"S:\\Big\\b.bin", u"S:\\Big\\c.bin", u"S:\\Big\\d.bin"})
    Sparse(name, 20 * kMiB);
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "--dry-run" : "copy");
    std::vector<std::string> args{"copy", "S:\\Big", "--to", "E:"};
    if (dryRun) args.push_back("--dry-run");
    const zvclienttest::ClientRun run = Client(args);
    EXPECT_EQ(run.status, 1) << run.All();
    EXPECT_TRUE(run.Mentions("zvclient: CheckCopyIntegrity failed: the sources do not fit on the target: 82 MB needed (80 "
                         "MB of sources and 2 MB kept free), 63 MB free on E: "))
        << run.All();
    EXPECT_TRUE(run.Mentions("(0x800400D3)")) << run.All();
    EXPECT_FALSE(run.Mentions("plan: ")) << run.All();
    EXPECT_FALSE(m_.Exists(u"E:\\Big"));
  }
}

// A repeat of a backup onto the disk replaces the files the last one left there, and their room
// counts as free: with 10 MB free and the last copy's 20 MB on E:, the same 20 MB are planned as
// one medium and copied again, where they were refused as not fitting.
TEST_F(ClientPlanTest, ARepeatedBackupCountsTheRoomOfTheFilesItReplaces) {
  for (const char16_t* name : {u"S:\\Big\\a.bin", u"S:\\Big\\b.bin", u"S:\\Big\\c.bin", u"S:\\Big\\d.bin"})
    Sparse(name, 5 * kMiB);
  const std::vector<std::string> args{"copy", "S:\\Big", "--to", "E:", "--yes"};
  ASSERT_EQ(Client(args).status, 0);
  m_.FreeSpace(u'E', 10 * kMiB);
  const zvclienttest::ClientRun run = Client(args);
  EXPECT_EQ(run.status, 0) << run.All();
  EXPECT_EQ(run.Starting("plan: "), "plan: 1 medium: the USB disk for 20.0 MB of sources onto E: ZV Test Disk 0") << run.All();
  EXPECT_TRUE(m_.Exists(u"E:\\Big\\d.bin"));
}

// A repeated backup whose new file is written before the file it replaces shrinks: the copy needs
// the new file's room while the old file still holds its own. With 20 MB of the last copy on E: and
// 12 MB free, a new a.bin of 16 MB and b.bin shrunk to 4 MB were let through as 20 MB in 32 MB, and
// the copy then failed at a.bin with error 112, the old b.bin already gone. The room of a replaced
// file counts only as far as its new file takes it over (4 MB of b.bin's 20), and not the largest
// such file's: its new copy is whole beside the old one before it takes its name (written after
// a.bin, E: holds 16 + 4 MB more than now). Refused at the check and at --dry-run, the last backup
// left whole.
TEST_F(ClientPlanTest, ARepeatedBackupIsJudgedAtItsFullestWhateverItWritesFirst) {
  Sparse(u"S:\\Big\\b.bin", 20 * kMiB);
  ASSERT_EQ(Client({"copy", "S:\\Big", "--to", "E:", "--yes"}).status, 0);
  // E: holds the last backup and as much else as leaves it 12 MB.
  const std::uint64_t capacity = zvclienttest::kUsbBytes - kMiB;
  std::uint64_t used = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(m_.HostPath(u"E:\\")))
    if (e.is_regular_file()) used += e.file_size();
  Sparse(u"E:\\filler.bin", capacity - used - 12 * kMiB);
  Sparse(u"S:\\Big\\a.bin", 16 * kMiB);
  Sparse(u"S:\\Big\\b.bin", 4 * kMiB);
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "--dry-run" : "copy");
    std::vector<std::string> args{"copy", "S:\\Big", "--to", "E:", "--yes"};
    if (dryRun) args.push_back("--dry-run");
    const zvclienttest::ClientRun run = Client(args);
    EXPECT_EQ(run.status, 1) << run.All();
    EXPECT_TRUE(run.Mentions("zvclient: CheckCopyIntegrity failed: the sources do not fit on the target: 22 MB needed (20 "
                             "MB of sources and 2 MB kept free), 12 MB free on E: "))
        << run.All();
    EXPECT_FALSE(run.Mentions("plan: ")) << run.All();
    EXPECT_FALSE(run.Mentions("error 112")) << run.All();
    EXPECT_FALSE(m_.Exists(u"E:\\Big\\a.bin"));
    EXPECT_EQ(HostSize(u"E:\\Big\\b.bin"), 20 * kMiB) << "the last backup is whole";
  }
}

// Sizes are compared to the byte, and a refusal shows them with the decimals that tell them apart:
// 8.3 MB and the 2 MB kept free fit in 10.5 MB; in 10.25 MB they do not, which shows only at one
// decimal. Both were refused before as "10 MB needed (8 MB of sources and 2 MB kept free), 10 MB
// free".
TEST_F(ClientPlanTest, ARefusalShowsTheNeedAndTheRoomApart) {
  Sparse(u"S:\\Fits\\a.bin", 8 * kMiB + 3 * kMiB / 10);
  m_.FreeSpace(u'E', 10 * kMiB + kMiB / 2);
  const zvclienttest::ClientRun fits = Client({"copy", "S:\\Fits", "--to", "E:", "--dry-run"});
  EXPECT_EQ(fits.status, 0) << fits.All();
  EXPECT_EQ(fits.Starting("plan: "), "plan: 1 medium: the USB disk for 8.3 MB of sources onto E: ZV Test Disk 0") << fits.All();
  m_.FreeSpace(u'E', 10 * kMiB + kMiB / 4);
  const zvclienttest::ClientRun over = Client({"copy", "S:\\Fits", "--to", "E:", "--dry-run"});
  EXPECT_EQ(over.status, 1) << over.All();
  EXPECT_TRUE(over.Mentions("the sources do not fit on the target: 10.3 MB needed (8.3 MB of sources and 2 MB kept free), "
                            "10.2 MB free on E: "))
      << over.All();
}

// A repeated backup where a folder of the last one is now a file (or a file a folder) stopped
// mid-copy with error 5: the check names the entry and its kind, on the USB disk and on the share,
// before anything is written.
TEST_F(ClientPlanTest, AnEntryOfTheOtherKindOnTheTargetIsNamedAtTheCheck) {
  const std::string share = m_.Folder() + "/shares/ZVNAS/Backup";
  const struct {
    const char* target;
    const char* root;
  } targets[] = {{"E:", "E:"}, {"share", "\\\\ZVNAS\\Backup"}};
  for (const auto& t : targets) {
    SCOPED_TRACE(t.target);
    std::filesystem::remove_all(m_.HostPath(u"S:\\Kinds"));
    m_.File(u"S:\\Kinds\\became file\\x.txt", "x");
    m_.File(u"S:\\Kinds\\became folder", "f");
    ASSERT_EQ(Client({"copy", "S:\\Kinds", "--to", t.target, "--yes"}).status, 0);
    std::filesystem::remove_all(m_.HostPath(u"S:\\Kinds"));
    m_.File(u"S:\\Kinds\\became file", "now a file");
    const zvclienttest::ClientRun run = Client({"copy", "S:\\Kinds", "--to", t.target, "--yes"});
    EXPECT_EQ(run.status, 1) << run.All();
    EXPECT_TRUE(run.Mentions(std::string("zvclient: CheckCopyIntegrity failed: the target holds an entry of the other kind "
                                         "where the copy puts a source (a folder where a file goes, or a file where a "
                                         "folder goes), which the copy does not replace: move or remove it: ") +
                             t.root + "\\Kinds\\became file is a folder where the copy puts the file S:\\Kinds\\became file "
                             "(0x8007010B)"))
        << run.All();
    EXPECT_FALSE(run.Mentions("error 5")) << run.All();
    std::filesystem::remove_all(m_.HostPath(u"S:\\Kinds"));
    m_.File(u"S:\\Kinds\\became folder\\y.txt", "y");
    const zvclienttest::ClientRun other = Client({"copy", "S:\\Kinds", "--to", t.target, "--yes"});
    EXPECT_EQ(other.status, 1) << other.All();
    EXPECT_TRUE(other.Mentions(std::string(": ") + t.root +
                               "\\Kinds\\became folder is a file where the copy puts the folder S:\\Kinds\\became folder "
                               "(0x8007010B)"))
        << other.All();
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(share + "/Kinds/became folder"));
}

// The check finds a source by the target's name whatever its case: a folder of the last backup that
// is now a file named in other case is named as any other.
TEST_F(ClientPlanTest, AnEntryOfTheOtherKindIsFoundWhateverTheCaseOfItsName) {
  m_.File(u"S:\\Cased\\became file\\x.txt", "x");
  ASSERT_EQ(Client({"copy", "S:\\Cased", "--to", "E:", "--yes"}).status, 0);
  std::filesystem::remove_all(m_.HostPath(u"S:\\Cased"));
  m_.File(u"S:\\Cased\\Became File", "now a file");
  const zvclienttest::ClientRun run = Client({"copy", "S:\\Cased", "--to", "E:", "--yes"});
  EXPECT_EQ(run.status, 1) << run.All();
  EXPECT_TRUE(run.Mentions("E:\\Cased\\became file is a folder where the copy puts the file S:\\Cased\\became file (0x8007010B)"))
      << run.All();
}

// A last-write time past 2262 (where a count of nanoseconds since 1970 ends) arrives as it is on the
// share and the USB disk, and a disc's check names its true year; it arrived dated 2262-04-11 and
// was called "year 2262".
TEST_F(ClientPlanTest, ATimePastTheYear2262IsKeptOrNamedWithItsYear) {
  constexpr std::int64_t k2300 = 10413792000;  // 2300-01-01 00:00:00 UTC
  m_.File(u"S:\\Future\\far.txt", "from far ahead");
  const timespec times[2] = {{k2300, 0}, {k2300, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, m_.HostPath(u"S:\\Future\\far.txt").c_str(), times, 0), 0);
  const struct {
    const char* target;
    std::string copy;
  } targets[] = {{"E:", m_.HostPath(u"E:\\Future\\far.txt")}, {"share", m_.Folder() + "/shares/ZVNAS/Backup/Future/far.txt"}};
  for (const auto& t : targets) {
    SCOPED_TRACE(t.target);
    const zvclienttest::ClientRun run = Client({"copy", "S:\\Future", "--to", t.target, "--yes"});
    ASSERT_EQ(run.status, 0) << run.All();
    struct stat st {};
    ASSERT_EQ(stat(t.copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, k2300);
  }
  // --auto loads the disc and, alone, leaves nothing off: the copy stops at the check.
  const zvclienttest::ClientRun disc = Client({"copy", "S:\\Future", "--to", "cd", "--medium", "16", "--auto"});
  EXPECT_EQ(disc.status, 3) << disc.All();
  EXPECT_TRUE(disc.Has("  S:\\Future\\far.txt: last-write time a disc cannot record (year 2300, a disc records 1900 to "
                       "2155)"))
      << disc.All();
}

// A file that no disc takes is said with the plan, with the file's size and the disc's, and no
// disc is asked for: one larger than the disc, one of 4 GiB or more (which a disc's file system
// does not hold) however large the disc.
TEST_F(ClientPlanTest, AFileNoDiscTakesIsSaidWithThePlanBeforeAnyDisc) {
  Sparse(u"S:\\Recordings\\take.wav", 2 * kMiB);
  Sparse(u"S:\\Video\\film.mkv", 5ull << 30);
  const struct {
    const char* source;
    const char* medium;
    std::string says;
  } cases[] = {
      {"S:\\Recordings", "1",
       "a file is larger than a medium, which takes a file only whole: S:\\Recordings\\take.wav, 2097152 bytes, for a "
       "medium of 1 MB (0x800700DF)"},
      {"S:\\Video", "4400",
       "a file is larger than a medium, which takes a file only whole: S:\\Video\\film.mkv, 5368709120 bytes, for a "
       "medium of 4400 MB (0x800700DF)"},
      {"S:\\Video", "25000",
       "a file is of 4 GiB or more, and a disc's file system holds files only under 4 GiB: S:\\Video\\film.mkv, "
       "5368709120 bytes, for a medium of 25000 MB (0x80040FA0)"},
  };
  for (const auto& c : cases) {
    for (const bool dryRun : {true, false}) {
      SCOPED_TRACE(std::string(c.source) + " on " + c.medium + (dryRun ? " --dry-run" : ""));
      std::vector<std::string> args{"copy", c.source, "--to", "cd", "--medium", c.medium};
      if (dryRun) args.push_back("--dry-run");
      const zvclienttest::ClientRun run = Client(args);
      EXPECT_EQ(run.status, 1) << run.All();
      EXPECT_TRUE(run.Mentions("zvclient: EstimateMediaCount failed: " + c.says)) << run.All();
      EXPECT_FALSE(run.Mentions("plan: ")) << run.All();
      EXPECT_FALSE(run.Mentions("blank disc")) << run.All();
    }
  }
}

}  // namespace
