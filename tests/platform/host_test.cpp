// The host helpers built on the table of host calls.
#include <gtest/gtest.h>

#include "host/host.h"
#include "testing/machine_builder.h"
#include "testing/win32_test.h"

namespace {

// The atomic write is durable when it returns: a power cut right after shows the new contents,
// never the old ones.
TEST(WriteFileAtomicTest, NewContentsSurviveAPowerCut) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').File(u"C:\\state.txt", "old").Build();
  const std::string path = m.HostPath(u"C:\\state.txt");
  zvtesting::PowerCutScope scope;
  ASSERT_EQ(zvplatform::host::WriteFileAtomic(path, "new"), 0);
  zvtesting::PowerCut();
  EXPECT_EQ(m.ReadFile(u"C:\\state.txt"), "new");
}

}  // namespace
