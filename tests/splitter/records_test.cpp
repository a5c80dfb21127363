// Rule records: the two forms carry the same six fields; the words only the iCZVSplit form has do
// not cross to the outside module.
#include <gtest/gtest.h>

#include <cstring>

#include "splitter/records.h"

namespace zvfilecopier {
namespace {

TEST(RuleRecordTest, FormsConvertFieldByField) {
  ZVRule r{};
  r.AllTogether = 1;
  r.Action = 1;
  r.RuleID = 42;
  const std::u16string src = u"D:\\src", dst = u"Data";
  std::copy(src.begin(), src.end(), r.SourcePath);
  std::copy(dst.begin(), dst.end(), r.TargetPath);
  r.Reserved = 7;
  r.Location = ZVLOC_LAST;
  r.LocationNotForced = 9;

  ZVModuleRule m = ToModuleRule(r);
  EXPECT_EQ(1, m.AllTogether);
  EXPECT_EQ(1, m.Action);
  EXPECT_EQ(42, m.RuleID);
  EXPECT_EQ(src, std::u16string(m.SourcePath));
  EXPECT_EQ(dst, std::u16string(m.TargetPath));
  EXPECT_EQ(ZVLOC_LAST, m.Location);
  // Location sits right after TargetPath in the outside form.
  LONG raw = 0;
  std::memcpy(&raw, reinterpret_cast<const char*>(&m) + 1052, sizeof raw);
  EXPECT_EQ(ZVLOC_LAST, raw);

  ZVRule back = FromModuleRule(m);
  EXPECT_EQ(0, back.Reserved);
  EXPECT_EQ(0, back.LocationNotForced);
  EXPECT_EQ(ZVLOC_LAST, back.Location);
  EXPECT_EQ(0, std::memcmp(back.SourcePath, r.SourcePath, sizeof r.SourcePath));
}

}  // namespace
}  // namespace zvfilecopier
