// The host file behind a Windows path, for outside libraries that open files by host path: only
// existing files that stay on their drive are answered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/machine_builder.h"
#include "win/errors.h"
#include "win/machine.h"

namespace {

TEST(HostFileOfPathTest, OnlyFilesThatStayOnTheirDrive) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').Drive(u'D').File(u"C:\\Data\\apps.mdb", "db").File(u"D:\\other.mdb", "x").Build();
  std::filesystem::create_directories(m.Folder() + "/outside");
  std::filesystem::path outside = m.Folder() + "/outside/secret.mdb";
  { std::ofstream(outside) << "s"; }
  m.Symlink(u"C:\\Data\\inside.mdb", m.HostPath(u"C:\\Data\\apps.mdb"));
  m.Symlink(u"C:\\Data\\away.mdb", outside.string());
  m.Symlink(u"C:\\Data\\otherdrive.mdb", m.HostPath(u"D:\\other.mdb"));
  const std::string real = std::filesystem::canonical(m.HostPath(u"C:\\Data\\apps.mdb")).string();
  struct {
    const char16_t* path;
    std::string host;
    DWORD error;
  } cases[] = {
      {u"c:\\data\\APPS.MDB", real, 0},          // letter case as the drive's files have it
      {u"C:\\Data\\..\\Data\\apps.mdb", real, 0},
      {u"C:\\Data\\inside.mdb", real, 0},          // a link inside the drive
      {u"C:\\Data\\away.mdb", "", ERROR_ACCESS_DENIED},
      {u"C:\\Data\\otherdrive.mdb", "", ERROR_ACCESS_DENIED},
      {u"C:\\Data", "", ERROR_ACCESS_DENIED},      // a folder
      {u"C:\\Data\\missing.mdb", "", ERROR_FILE_NOT_FOUND},
      {u"Q:\\apps.mdb", "", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    std::string host;
    SetLastError(0);
    EXPECT_EQ(zvplatform::HostFileOfPath(c.path, &host), c.error == 0) << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    EXPECT_EQ(host, c.host);
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

}  // namespace
