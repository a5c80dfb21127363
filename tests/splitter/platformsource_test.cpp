// The split over a simulated machine's drive: sparse files of real sizes listed through the file
// API, a link back up the tree that the walk does not follow.
#include <gtest/gtest.h>

#include <filesystem>

#include "splitter/catalog.h"
#include "splitter/rules.h"
#include "splitfixture.h"

namespace zvfilecopier::testing {

void SparseFile(zvtesting::MachineBuilder& machine, std::u16string_view winPath, std::uintmax_t bytes) {
  machine.File(winPath, "");
  std::filesystem::resize_file(machine.HostPath(winPath), bytes);
}

namespace {

class MachineSplitTest : public ::testing::Test {
 protected:
  MachineSplitTest() {
    CZVRulesFactory::GetInstance()->ResetRulesCatalog();
    CZVFileDescCatalog::GetInstance()->ResetFileCatalog();
  }
  ~MachineSplitTest() override { CZVRulesFactory::GetInstance()->ResetRulesCatalog(); }

  zvtesting::MachineBuilder machine;
};

TEST_F(MachineSplitTest, SparseTreeWithALinkCycle) {
  machine.Drive(u'D');
  machine.Build();
  SparseFile(machine, u"D:\\src\\a.bin", 300 * MB);
  SparseFile(machine, u"D:\\src\\sub\\b.bin", 200 * MB);
  SparseFile(machine, u"D:\\src\\sub\\c.bin", 250 * MB);
  machine.Symlink(u"D:\\src\\sub\\loop", machine.HostPath(u"D:\\src"));

  ZVRuleTexts r;
  r.strAction = u"INCLUDE";
  r.strSourcePath = u"D:\\src";
  r.strLocation = u"Any";
  r.strTargetPath = u"Data";
  struct Case {
    DWORD method;
    std::vector<std::string> events;
    std::vector<LONGLONG> bytes;
  } cases[] = {
      // The folder (750 MB) is taken apart; its sub-folder (450 MB, the link not counted) is one entry.
      {1, {"BEGIN", "NEW 1", "D:\\src\\a.bin", "NEW 0", "D:\\src\\sub\\", "END"}, {300 * MB, 450 * MB}},
      {0,
       {"BEGIN", "NEW 1", "D:\\src\\a.bin", "D:\\src\\sub\\b.bin", "NEW 0", "D:\\src\\sub\\c.bin", "END"},
       {500 * MB, 250 * MB}},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(S_OK, CZVRulesFactory::GetInstance()->AddRuleTexts(r));
    Recorder rec;
    EXPECT_EQ(2, CZVFileDescCatalog::GetInstance()->SplitIntoMedias(u"", 0, 650, 0, k.method, u"", &Recorder::Callback,
                                                                      &rec));
    EXPECT_EQ(k.events, rec.events) << "method " << k.method;
    EXPECT_EQ(k.bytes, rec.mediaBytes) << "method " << k.method;
    CZVRulesFactory::GetInstance()->ResetRulesCatalog();
  }
}

}  // namespace
}  // namespace zvfilecopier::testing
