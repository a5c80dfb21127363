// zvclient copy onto a real drive through the libburn module "ZVODDIM2.DLL": the machine binds G:
// to libburn's pseudo-drive on a file, each written disc is kept beside it, and every disc is read
// back by xorriso (its media check, and its tree extracted and compared with the sources) after
// our own verification through the drive letter. A copy killed between two discs resumes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "tests/client/client_process.h"
#include "tests/client/source_tree.h"

#ifdef ZV_BURN_MODULE
namespace {

using zvclienttest::Contents;
using zvclienttest::kTree;
using zvclienttest::Session;
using zvtesting::DriveKind;


class BurnCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.Drive(u'C').Directory(u"C:\\WINDOWS\\system32").Directory(u"C:\\WINDOWS\\Temp").Directory(u"C:\\Temp");
    m_.Drive(u'G', DriveKind::CdRom, u"CDFS").Medium(u'G', true);
    m_.RawXml("<burner letter=\"G\" address=\"stdio:discs/g.iso\"/>");
    m_.Drive(u'S', DriveKind::Fixed, u"NTFS", u"DATA");
    for (const auto& [path, size] : kTree) m_.File(path, Contents(path, size));
    m_.Module(u"ZVODDIM2.DLL", ZV_BURN_MODULE);
    m_.Build();
    zvtesting::RunTool({"mkdir", "-p", m_.Folder() + "/discs"});
  }

  zvtesting::ToolResult Client(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ZV_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    return zvtesting::RunTool(argv, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + m_.Folder()}, true});
  }

  // Each written pseudo-disc passes xorriso's media check and holds one source folder, equal to
  // it; together they hold every folder once.
  void ExpectDiscsHoldTheTree(const std::vector<std::string>& discs) {
    std::set<std::string> folders;
    const std::string out = m_.Folder() + "/extracted";
    for (const std::string& disc : discs) {
      SCOPED_TRACE(disc);
      const auto check = zvtesting::RunTool({"xorriso", "-abort_on", "NEVER", "-indev", disc, "-check_media", "--"});
      EXPECT_EQ(check.status, 0) << check.out;
      // One region from block 0, all of it good.
      EXPECT_NE(check.out.find("Media region :          0 ,"), std::string::npos) << check.out;
      EXPECT_NE(check.out.find(", + good"), std::string::npos) << check.out;
      EXPECT_EQ(check.out.find(", - "), std::string::npos) << check.out;
      zvtesting::RunTool({"rm", "-rf", out});
      const auto extract = zvtesting::RunTool({"xorriso", "-osirrox", "on", "-indev", disc, "-extract", "/", out});
      ASSERT_EQ(extract.status, 0) << extract.out;
      const auto list = zvtesting::RunTool({"ls", out + "/Tree"});
      const std::string folder = list.out.substr(0, list.out.find('\n'));
      EXPECT_TRUE(folders.insert(folder).second) << folder;
      const auto diff = zvtesting::RunTool({"diff", "-r", m_.Folder() + "/drives/S/Tree/" + folder, out + "/Tree/" + folder});
      EXPECT_EQ(diff.status, 0) << diff.out;
    }
    EXPECT_EQ(folders, (std::set<std::string>{"one", "three", "two"}));
  }

  std::vector<std::string> Discs() const {
    const std::string base = m_.Folder() + "/discs/g.iso";
    return {base + ".1", base + ".2", base};
  }

  zvtesting::MachineBuilder m_;
};

TEST_F(BurnCopyTest, ThreePseudoDiscsEachVerifiedAndReadBackByXorriso) {
  const auto run = Client({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1", "--session", "Burn"});
  ASSERT_EQ(run.status, 0) << run.out;
  for (const char* line : {"  medium 1 written and verified: G:\\ (ZVBACKUP_1)", "  medium 3 written and verified: G:\\ (ZVBACKUP_3)",
                           "zvclient: copy complete"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  EXPECT_NE(run.out.find("  the written disc is kept as " + m_.Folder() + "/discs/g.iso.1"), std::string::npos) << run.out;
  ExpectDiscsHoldTheTree(Discs());
}

TEST_F(BurnCopyTest, ACopyKilledBetweenDiscsResumesOntoTheNextOne) {
  {
    Session run({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1", "--session", "Killed"}, m_.Folder());
    ASSERT_FALSE(run.Await("insert medium 2 of 3: ").empty());
  }  // killed here
  const auto list = Client({"resume"});
  const std::size_t at = list.out.find("  Killed_");
  ASSERT_NE(at, std::string::npos) << list.out;
  const std::string session = list.out.substr(at + 2, list.out.find(' ', at + 2) - at - 2);
  const auto run = Client({"resume", session, "--auto"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("zvclient: copy complete"), std::string::npos) << run.out;
  ExpectDiscsHoldTheTree(Discs());
}

// `zvclient machine --drive` binds letters to real drives: a device replaces the simulated D:, a
// pseudo-drive gets a letter of its own; nothing is opened while the machine is built.
TEST(BurnMachineTest, DriveOptionWritesTheBindings) {
  const std::string folder = zvtesting::RunTool({"mktemp", "-d"}).out;
  const std::string where = folder.substr(0, folder.find('\n')) + "/m";
  const auto made = zvtesting::RunTool({ZV_CLIENT, "machine", where, "--drive", "D:/dev/sr0", "--drive", "g:stdio:discs/g.iso"});
  ASSERT_EQ(made.status, 0) << made.out;
  const auto xml = zvtesting::RunTool({"cat", where + "/machine.xml"}).out;
  EXPECT_NE(xml.find("<burner letter=\"D\" address=\"/dev/sr0\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<burner letter=\"G\" address=\"stdio:discs/g.iso\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<drive letter=\"G\" kind=\"cdrom\" folder=\"drives/G\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<optical letter=\"D\""), std::string::npos) << xml;
  EXPECT_EQ(zvtesting::RunTool({"ls", where + "/drives/C/Program Files/ZRV/ZVODDIM2.DLL"}).status, 0);
  for (const char* wrong : {"D:/tmp/x", "D:", "A:/dev/sr0", "D/dev/sr0"}) {
    const auto refused = zvtesting::RunTool({ZV_CLIENT, "machine", where + "2", "--drive", wrong});
    EXPECT_EQ(refused.status, 2) << wrong << refused.out;
  }
  zvtesting::RunTool({"rm", "-rf", folder.substr(0, folder.find('\n'))});
}

}  // namespace
#endif  // ZV_BURN_MODULE
