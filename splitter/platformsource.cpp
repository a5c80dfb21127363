// The splitter's files as the system's file API shows them.
#include "splitter/filesource.h"
#include "splitter/platform.h"

namespace zvfilecopier {
namespace {
class CZVPlatformFileSource : public ISplitFileSource {
 public:
  bool Query(const std::u16string&, SplitFileInfo&) override { return false; }
  bool List(const std::u16string&, std::vector<SplitDirEntry>& out) override {
    out.clear();
    return false;
  }
};
}  // namespace

ISplitFileSource& PlatformFileSource() {
  static CZVPlatformFileSource s_source;
  return s_source;
}

}  // namespace zvfilecopier

namespace zvfilecopier {

bool PathExists(const std::u16string&) { return true; }
std::u16string TempFolder() { return std::u16string(); }
void DeleteRulesFile(const std::u16string&) {}

}  // namespace zvfilecopier
