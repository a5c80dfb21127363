// Which of the sources a person names the engine copies once, and where those land: a drive's root
// holds its folders, a link leads into the folder it names, and a source given again after one
// inside another repeats it.
#include "filecopier/SourcePlaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/machine_builder.h"
#include "win/text.h"

namespace zvfilecopier {
namespace {

using zvplatform::Utf16ToUtf8;

TEST(SourcesCopiedOnceTest, SourcesInsideOthersAreCopiedOnceWhereTheirHolderPutsThem) {
  zvtesting::MachineBuilder m;
  m.Drive(u'S').File(u"S:\\P\\p.txt", "p").File(u"S:\\P\\Music\\m.txt", "m").Build();
  m.Symlink(u"S:\\Link", m.HostPath(u"S:\\P\\Music"));
  const struct {
    std::vector<std::u16string> sources;
    std::vector<std::u16string> kept;
    std::string said;  // each source copied once: "index>holder at landing", or "index>holder" when it repeats
  } cases[] = {
      {{u"S:\\", u"S:\\P\\Music"}, {u"S:\\"}, "1>0 at \\P\\Music;"},
      {{u"S:\\P\\p.txt", u"S:\\P"}, {u"S:\\P"}, "0>1 at \\P\\p.txt;"},
      {{u"S:\\Link", u"S:\\P"}, {u"S:\\P"}, "0>1 at \\P\\Music;"},
      {{u"S:\\P", u"S:\\P\\Music", u"S:\\P\\x\\..\\Music"}, {u"S:\\P"}, "1>0 at \\P\\Music;2>1;"},
      {{u"S:\\P\\Music", u"S:\\P\\p.txt", u"S:\\P\\Music\\"}, {u"S:\\P\\Music", u"S:\\P\\p.txt"}, "2>0;"},
  };
  for (const auto& c : cases) {
    std::string sources;
    for (const std::u16string& s : c.sources) sources += Utf16ToUtf8(s) + " ";
    SCOPED_TRACE(sources);
    std::vector<std::u16string> kept;
    std::string said;
    for (const SourceCopiedOnce& once : SourcesCopiedOnce(c.sources, kept))
      said += std::to_string(once.source) + ">" + std::to_string(once.holder) +
              (once.landing.empty() ? "" : " at " + Utf16ToUtf8(once.landing)) + ";";
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
}  // namespace zvfilecopier
