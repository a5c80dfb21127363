// A failed host call becomes a Win32 code in one place, with the caller's context, and leaves the
// call, the path and the errno behind for the log.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "host/host.h"
#include "host/hosterror.h"
#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/errors.h"
#include "win/files.h"

namespace {

using zvplatform::host::HostError;

TEST(HostErrorTest, MapsWithTheCallersContext) {
  struct Case {
    int result;
    zvplatform::host::ErrnoUse use;
    DWORD code;
  } cases[] = {
      {0, {}, ERROR_SUCCESS},
      {7, {}, ERROR_SUCCESS},  // a byte count is no failure
      {-ENOENT, {}, ERROR_FILE_NOT_FOUND},
      {-ENOENT, {.lastComponent = false}, ERROR_PATH_NOT_FOUND},
      {-EEXIST, {}, ERROR_ALREADY_EXISTS},
      {-EEXIST, {.creatingNew = true}, ERROR_FILE_EXISTS},
      {-ENOSPC, {}, ERROR_DISK_FULL},
      {-EACCES, {}, ERROR_ACCESS_DENIED},
      {-ENOTEMPTY, {}, ERROR_DIR_NOT_EMPTY},
      {-EROFS, {}, ERROR_WRITE_PROTECT},
  };
  for (const Case& c : cases) EXPECT_EQ(HostError(c.result, "open", "/x", c.use), c.code) << c.result;
}

// The host's errno, the call and the file reach the record and, for an errno Windows has no code
// for, the log; the caller sees the documented fallback.
TEST(HostErrorTest, UnmappedErrnoFromWriteFileIsLoggedWithCallAndPath) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').Build();
  zvtesting::UniqueHandle h(CreateFileW(u"C:\\f.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  ASSERT_TRUE(h.valid());
  zvplatform::host::ScopedHostCall guard(&zvplatform::host::HostCalls::pwrite,
                                         +[](int, const void*, std::size_t, std::uint64_t) -> std::int64_t {
                                           return -EHWPOISON;
                                         });
  ::testing::internal::CaptureStderr();
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, "abc", 3, &n, nullptr));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_LAST_ERROR(ERROR_GEN_FAILURE);
  const zvplatform::host::HostFailure& f = zvplatform::host::LastHostFailure();
  EXPECT_EQ(f.call, "pwrite");
  EXPECT_EQ(f.error, EHWPOISON);
  EXPECT_EQ(f.code, ERROR_GEN_FAILURE);
  EXPECT_TRUE(f.path.ends_with("/f.bin")) << f.path;
  EXPECT_NE(log.find("host call pwrite failed on \"" + f.path + "\" with errno " + std::to_string(EHWPOISON)),
            std::string::npos)
      << log;
}

}  // namespace
