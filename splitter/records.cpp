// Conversions between the two forms of a rule.
#include "splitter/records.h"

#include <algorithm>

namespace zvfilecopier {

ZVModuleRule ToModuleRule(const ZVRule& rule) {
  ZVModuleRule out{};
  out.AllTogether = rule.AllTogether;
  out.Action = rule.Action;
  out.RuleID = rule.RuleID;
  std::copy(std::begin(rule.SourcePath), std::end(rule.SourcePath), out.SourcePath);
  std::copy(std::begin(rule.TargetPath), std::end(rule.TargetPath), out.TargetPath);
  out.Location = rule.Location;
  return out;
}

ZVRule FromModuleRule(const ZVModuleRule& rule) {
  ZVRule out{};
  out.AllTogether = rule.AllTogether;
  out.Action = rule.Action;
  out.RuleID = rule.RuleID;
  std::copy(std::begin(rule.SourcePath), std::end(rule.SourcePath), out.SourcePath);
  std::copy(std::begin(rule.TargetPath), std::end(rule.TargetPath), out.TargetPath);
  out.Location = rule.Location;
  return out;
}

}  // namespace zvfilecopier
