// The rules catalog: locations read from their texts, rules merged per path, contradictions
// reported, all-together groups numbered, missing paths skipped.
#include <gtest/gtest.h>

#include "splitter/trace.h"
#include "splitfixture.h"

namespace zvfilecopier::testing {
namespace {

// Location texts are matched without regard to letter case and only as whole words, so "first" and
// "LAST" are read, but "Firstly" is not taken by its prefix. Only First, Last, All and Any have a
// value of their own; NotFirst, NotLast, a blank and an empty text all fall back to ZVLOC_ANY.
TEST(RuleLocationTest, Texts) {
  struct Case {
    const char16_t* text;
    ZVRuleLocation loc;
  } cases[] = {
      {u"First", ZVLOC_FIRST}, {u"first", ZVLOC_FIRST}, {u"LAST", ZVLOC_LAST},      {u"All", ZVLOC_ALL},
      {u"any", ZVLOC_ANY},     {u"NotFirst", ZVLOC_ANY}, {u"NotLast", ZVLOC_ANY},   {u" ", ZVLOC_ANY},
      {u"", ZVLOC_ANY},        {u"Firstly", ZVLOC_ANY},
  };
  // The narrowed text names the failing case, because the loop runs every case under one test.
  for (const Case& k : cases) EXPECT_EQ(k.loc, ParseRuleLocation(k.text)) << Narrow(k.text);
}

// The tree holds D:\x\a.txt so that rules on D:\x find an existing source. Rules whose source is
// not in the tree are skipped, as PathsGroupsAndMissingSources shows.
class RulesTest : public SplitFixture {
 protected:
  RulesTest() { tree.AddFile(u"D:\\x\\a.txt", 1); }
  CZVRulesFactory& rules() { return *CZVRulesFactory::GetInstance(); }
};

// Each case starts from an empty catalog and applies all its steps to D:\x. An include All absorbs
// later includes, and an exclude All absorbs later excludes. A contradicting step returns E_FAIL,
// yet both of its locations stay in the entry. Any action text other than INCLUDE, even an empty
// one, counts as an exclude.
TEST_F(RulesTest, RulesForOnePathMerge) {
  using Locs = MediaDescriptEnumVector;
  struct Step {
    const char16_t* action;
    const char16_t* location;
  };
  struct Case {
    const char* why;
    std::vector<Step> steps;
    HRESULT last;
    Locs include, exclude;
  } cases[] = {
      {"include Any and exclude Any contradict", {{u"INCLUDE", u"Any"}, {u"EXCLUDE", u"Any"}}, E_FAIL, {ZVLOC_ANY},
       {ZVLOC_ANY}},
      {"include All takes no further include", {{u"INCLUDE", u"All"}, {u"include", u"First"}}, S_OK, {ZVLOC_ALL}, {}},
      {"exclude All takes no further exclude", {{u"EXCLUDE", u"All"}, {u"EXCLUDE", u"Last"}}, S_OK, {}, {ZVLOC_ALL}},
      {"exclude All then include All contradict", {{u"EXCLUDE", u"All"}, {u"INCLUDE", u"All"}}, E_FAIL, {ZVLOC_ALL},
       {ZVLOC_ALL}},
      {"include Any twice", {{u"INCLUDE", u"Any"}, {u"INCLUDE", u"any"}}, S_OK, {ZVLOC_ANY, ZVLOC_ANY}, {}},
      {"anything but INCLUDE excludes", {{u"INCLUDE", u"First"}, {u"", u"Last"}}, S_OK, {ZVLOC_FIRST}, {ZVLOC_LAST}},
  };
  for (const Case& k : cases) {
    rules().ResetRulesCatalog();
    HRESULT hr = S_OK;
    // hr keeps only the last step's result, which is the step each case expects to succeed or
    // contradict.
    for (const Step& s : k.steps) hr = Rule(s.action, u"D:\\x", s.location, s.location);
    EXPECT_EQ(k.last, hr) << k.why;
    // All steps name one path, so the catalog holds exactly one entry even after a failed step.
    ASSERT_EQ(1u, rules().m_mpRules.size()) << k.why;
    const CZVPathRules& r = *rules().m_mpRules.begin()->second;
    EXPECT_EQ(k.include, r.vtIncludeLocations) << k.why;
    EXPECT_EQ(k.exclude, r.vtExcludeLocations) << k.why;
    // Each recorded include location carries one target path and excludes carry none, so the two
    // vectors grow together.
    EXPECT_EQ(k.include.size(), r.vtTargetPaths.size()) << k.why;
  }
}

// The rejected second rule is logged at Info level between two rows of stars. The log shows that
// rule's own fields (EXCLUDE, target T, ID 8, its XPath). Its GroupID is the one the D:\x entry
// got from the first, all-together rule.
TEST_F(RulesTest, ContradictionIsReported) {
  splitlog::ScopedCapture log;
  ZVRuleTexts r;
  r.strAction = u"INCLUDE";
  r.strLocation = u"Any";
  r.strSourcePath = u"D:\\x";
  r.strRuleID = u"7";
  r.strAllTogether = u"TRUE";
  ASSERT_EQ(S_OK, rules().AddRuleTexts(r));
  // The group is read before the failing call because the log prints the number the entry already
  // holds.
  const INT group = rules().m_mpRules.at(u"D:\\x")->iGroupID;
  r.strAction = u"EXCLUDE";
  r.strTargetPath = u"T";
  r.strRuleID = u"8";
  r.strXPath = u"/RulesFile/Rule[2]";
  EXPECT_EQ(E_FAIL, rules().AddRuleTexts(r));
  std::vector<std::u16string> expected = {
      u"*********** RULE NODE ERROR *****************",
      u"CZVPathRules::LogInvalidRule(...) ",
      u"CZVPathRules::LogInvalidRule(...) Action           = EXCLUDE",
      u"CZVPathRules::LogInvalidRule(...) Location         = Any",
      u"CZVPathRules::LogInvalidRule(...) SourcePath       = D:\\x",
      u"CZVPathRules::LogInvalidRule(...) TargetPath       = T",
      u"CZVPathRules::LogInvalidRule(...) ID               = 8",
      u"CZVPathRules::LogInvalidRule(...) AllTogether      = TRUE / GroupID=" +
          std::u16string(zvplatform::Format(u"%d", group)),
      u"CZVPathRules::LogInvalidRule(...) XPath            = /RulesFile/Rule[2]",
      u"**********************************************",
  };
  EXPECT_EQ(expected, log.Texts(splitlog::Kind::Info));
}

// Each new all-together entry takes the next number from m_iGroupIDCount. With base = 5, D:\x gets
// 5, D:\X gets 6 and the count becomes 7. The third rule joins the existing D:\x entry and takes
// no number.
TEST_F(RulesTest, PathsGroupsAndMissingSources) {
  tree.AddFile(u"D:\\X\\b.txt", 1);
  const INT base = rules().m_iGroupIDCount;
  splitlog::ScopedCapture log;
  EXPECT_EQ(S_OK, Rule(u"INCLUDE", u"D:\\x", u"Any", u"", true));
  EXPECT_EQ(S_OK, Rule(u"INCLUDE", u"D:\\X", u"First", u"", true));  // other letter case: another entry
  EXPECT_EQ(S_OK, Rule(u"INCLUDE", u"D:\\x", u"Last", u"", true));   // a further rule opens no group
  // A source absent from the tree still returns S_OK. It is only logged as a warning and not
  // catalogued, and this holds for wildcard text too.
  EXPECT_EQ(S_OK, Rule(u"INCLUDE", u"D:\\nowhere", u"Any"));
  EXPECT_EQ(S_OK, Rule(u"INCLUDE", u"D:\\x\\*.*", u"Any"));
  EXPECT_EQ(2u, rules().m_mpRules.size());
  EXPECT_EQ(base, rules().m_mpRules.at(u"D:\\x")->iGroupID);
  EXPECT_EQ(base + 1, rules().m_mpRules.at(u"D:\\X")->iGroupID);
  EXPECT_EQ(base + 2, rules().GetGroupIDCount());
  EXPECT_TRUE(log.Has(splitlog::Kind::Warning, u"CZVRulesFactory::ADdToCatalog(...) Path D:\\nowhere not exist"));
  EXPECT_TRUE(log.Has(splitlog::Kind::Warning, u"CZVRulesFactory::ADdToCatalog(...) Path D:\\x\\*.* not exist"));

  // The exclude joins the existing D:\X entry. That one object then appears in both the include
  // map and the exclude map.
  EXPECT_EQ(S_OK, Rule(u"EXCLUDE", u"D:\\X", u"Last"));
  ZVRules includes, excludes;
  rules().GetIncludeRules(includes);
  rules().GetExcludeRules(excludes);
  EXPECT_EQ(2u, includes.size());
  ASSERT_EQ(1u, excludes.size());
  EXPECT_EQ(rules().m_mpRules.at(u"D:\\X"), excludes.at(u"D:\\X")) << "the same object stands in both maps";

  // A reset empties the map but keeps the group counter, so a group number is never handed out
  // twice.
  rules().ResetRulesCatalog();
  EXPECT_TRUE(rules().m_mpRules.empty());
  EXPECT_EQ(base + 2, rules().GetGroupIDCount()) << "group numbers keep growing";
}

}  // namespace
}  // namespace zvfilecopier::testing
