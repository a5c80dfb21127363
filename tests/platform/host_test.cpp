// The host helpers built on the table of host calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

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

// An attribute read through a descriptor answers alike whatever the descriptor was opened for (its
// name only, or its bytes) and whatever descriptor had its number before (closed through the host
// calls or behind their back).
TEST(HostXattrTest, AReadThroughAnyDescriptorAnswersTheAttribute) {
  namespace hc = zvplatform::host;
  zvtesting::MachineBuilder m;
  m.Drive(u'C').File(u"C:\\a.bin", "bytes").Build();
  const std::string path = m.HostPath(u"C:\\a.bin");
  if (::setxattr(path.c_str(), "user.zv.test", "v1", 2, 0) != 0) GTEST_SKIP() << "no user attributes here";
  const hc::HostCalls& h = hc::RealCalls();
  auto read = [&](int fd) {
    char buf[16];
    const std::int64_t n = h.fgetXattr(fd, "user.zv.test", buf, sizeof buf);
    return n < 0 ? "error " + std::to_string(-n) : std::string(buf, static_cast<std::size_t>(n));
  };
  const int named = h.open(path.c_str(), hc::kPathOnly | hc::kNoFollow, 0);
  ASSERT_GE(named, 0);
  EXPECT_EQ(read(named), "v1");
  ::close(named);  // behind the host calls' back
  const int opened = h.open(path.c_str(), hc::kRead, 0);
  ASSERT_GE(opened, 0);
  EXPECT_EQ(read(opened), "v1");
  h.close(opened);
  const int again = h.open(path.c_str(), hc::kPathOnly | hc::kNoFollow, 0);
  ASSERT_GE(again, 0);
  ::close(again);
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // not through the host calls
  ASSERT_GE(raw, 0);
  EXPECT_EQ(read(raw), "v1");
  ::close(raw);
}

}  // namespace
