// Conversions between the two forms of a rule: the six shared fields are copied, the words of the
// iCZVSplit form that the outside module does not know start at 0.
#include "splitter/records.h"

#include <algorithm>

namespace zvfilecopier {
namespace {
template <class To, class From>
To CopyRule(const From& rule) {
  To out{};
  out.AllTogether = rule.AllTogether;
  out.Action = rule.Action;
  out.RuleID = rule.RuleID;
  std::copy(std::begin(rule.SourcePath), std::end(rule.SourcePath), out.SourcePath);
  std::copy(std::begin(rule.TargetPath), std::end(rule.TargetPath), out.TargetPath);
  out.Location = rule.Location;
  return out;
}
}  // namespace

ZVModuleRule ToModuleRule(const ZVRule& rule) { return CopyRule<ZVModuleRule>(rule); }
ZVRule FromModuleRule(const ZVModuleRule& rule) { return CopyRule<ZVRule>(rule); }

}  // namespace zvfilecopier
