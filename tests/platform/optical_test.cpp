// Simulated optical drives through the hardware API: tray and medium, writing and closing sessions
// (read back through the drive letter and checked with xorriso and isoinfo), cancel, full disc,
// erase, injected faults, the call log, and one tray shared by two processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "host/host.h"
#include "sim/opticaldrive.h"
#include "testing/machine_builder.h"
#include "testing/optical_fixtures.h"
#include "testing/win32_test.h"
#include "win/files.h"
#include "win/security.h"
#include "win/storage.h"
#include "win/devices.h"
#include "win/text.h"
#include "win/volumes.h"

namespace {

using zvsim::MediumKind;
using zvsim::MediumStatus;
using zvsim::Result;
using zvsim::Tray;

class OpticalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.Drive(u'C').OpticalDrive(u'E', "CD-R,CD-RW,DVD+R,custom").Build();
    work_ = machine_.Folder() + "/work";
    std::filesystem::create_directories(work_);
  }

  zvsim::DriveState State() {
    zvsim::DriveState s;
    EXPECT_EQ(zvsim::GetState(u'E', &s), Result::Ok);
    return s;
  }

  // An ISO image of `files` on C:\images\<name>.iso; answers its host path.
  std::string Image(const std::string& name, const std::map<std::string, std::string>& files,
                    const std::string& label) {
    const std::string src = work_ + "/" + name;
    zvtesting::WriteTree(src, files);
    machine_.Directory(u"C:\\images");
    const std::string image = machine_.HostPath(u"C:\\images") + "/" + name + ".iso";
    zvtesting::MakeIsoImage(src, image, label);
    return image;
  }

  Result Burn(const std::string& name, bool leaveOpen = false) {
    const Result r = zvsim::WriteImageFile(u'E', u"C:\\images\\" + zvplatform::Utf8ToUtf16(name) + u".iso");
    return r == Result::Ok ? zvsim::CloseSession(u'E', leaveOpen) : r;
  }

  std::string ReadBack(std::u16string_view path) {
    HANDLE h = CreateFileW(std::u16string(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    CloseHandle(h);
    return out;
  }

  // A writer that hands out `sectors` sectors of one byte value.
  static zvsim::SectorReader Filler(char value) {
    return [value](void* buffer, std::uint32_t n) {
      std::memset(buffer, value, static_cast<std::size_t>(n) * zvsim::kSectorBytes);
      return true;
    };
  }

  zvtesting::MachineBuilder machine_;
  std::string work_;
};

TEST_F(OpticalTest, DeclarationIsListed) {
  const auto drives = zvsim::ListDrives();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].letter, u'E');
  EXPECT_EQ(drives[0].vendor, "ZVSIM");
  EXPECT_TRUE(drives[0].Writes(MediumKind::CdRw));
  EXPECT_FALSE(drives[0].Writes(MediumKind::DvdPlusRw));
  EXPECT_EQ(zvsim::LoadMedium(u'C', MediumKind::CdR), Result::NoDrive);
  EXPECT_EQ(GetDriveTypeW(u"E:\\"), DRIVE_CDROM);
}

TEST_F(OpticalTest, MediumInOpenTrayIsRefusedUntilTheTrayCloses) {
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR, 0, /*closeTray=*/false), Result::Ok);
  auto s = State();
  EXPECT_TRUE(s.medium);
  EXPECT_EQ(s.tray, Tray::Open);
  EXPECT_EQ(s.capacity, 359846u);
  EXPECT_EQ(zvsim::WriteImage(u'E', 1, Filler('x')), Result::TrayOpen);
  EXPECT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), Result::MediumPresent);
  ASSERT_EQ(zvsim::CloseTray(u'E'), Result::Ok);
  EXPECT_EQ(zvsim::WriteImage(u'E', 1, Filler('x')), Result::Ok);
  // A blank or unclosed disc has no files to show.
  EXPECT_EQ(GetFileAttributesW(u"E:\\"), INVALID_FILE_ATTRIBUTES);
  EXPECT_LAST_ERROR(ERROR_NOT_READY);
}

TEST_F(OpticalTest, WrittenImageReadsBackThroughTheDriveLetter) {
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  const std::map<std::string, std::string> files = {
      {"readme.txt", "first disc\r\n"},
      {"data/big.bin", big},
      {"data/deep/Long name \xC3\xA9t\xC3\xA9.txt", "accented"},
      {"empty.dat", ""},
  };
  const std::string image = Image("disc1", files, "BACKUP_01");
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdPlusR), Result::Ok);
  std::uint64_t lastDone = 0, total = 0;
  ASSERT_EQ(zvsim::WriteImageFile(u'E', u"C:\\images\\disc1.iso",
                                  [&](std::uint64_t done, std::uint64_t all) {
                                    EXPECT_GT(done, lastDone);
                                    lastDone = done;
                                    total = all;
                                    return true;
                                  }),
            Result::Ok);
  EXPECT_EQ(lastDone, total);
  EXPECT_EQ(total * zvsim::kSectorBytes, std::filesystem::file_size(image));
  EXPECT_EQ(GetFileAttributesW(u"E:\\readme.txt"), INVALID_FILE_ATTRIBUTES) << "not before the session closes";
  ASSERT_EQ(zvsim::CloseSession(u'E'), Result::Ok);

  // Every source file, read through E: with the Windows calls, equals its source.
  for (const auto& [path, contents] : files) {
    std::u16string win = u"E:\\" + zvplatform::Utf8ToUtf16(path);
    std::replace(win.begin(), win.end(), u'/', u'\\');
    EXPECT_EQ(ReadBack(win), contents) << path;
  }
  // The burnt image, read by independent tools, lists the same files.
  const std::string burnt = zvsim::SessionImagePath(u'E', 1);
  std::vector<std::string> expected;
  for (const auto& [path, contents] : files) expected.push_back("/" + path);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(zvtesting::XorrisoFiles(burnt), expected);
  const auto joliet = zvtesting::IsoinfoJolietFiles(burnt);
  EXPECT_EQ(joliet.at("/readme.txt"), 12u);
  EXPECT_EQ(joliet.at("/data/big.bin"), big.size());
  EXPECT_EQ(joliet.at("/empty.dat"), 0u);

  WCHAR label[64] = {}, fs[16] = {};
  ASSERT_WIN32_OK(GetVolumeInformationW(u"E:\\", label, 64, nullptr, nullptr, nullptr, fs, 16));
  EXPECT_EQ(std::u16string(label), u"BACKUP_01");
  EXPECT_EQ(std::u16string(fs), u"CDFS");
  auto s = State();
  EXPECT_EQ(s.status, MediumStatus::Closed);
  EXPECT_EQ(s.used, total);
  EXPECT_EQ(zvsim::WriteImage(u'E', 1, Filler('x')), Result::NotWritable) << "a closed disc takes nothing more";

  std::vector<std::u16string> listed;
  ASSERT_EQ(zvsim::ListFiles(u'E', &listed), Result::Ok);
  EXPECT_EQ(listed, (std::vector<std::u16string>{u"data\\", u"data\\big.bin", u"data\\deep\\",
                                                  u"data\\deep\\Long name \u00e9t\u00e9.txt", u"empty.dat",
                                                  u"readme.txt"}));

  // Ejecting takes the files away; the next disc starts blank.
  ASSERT_EQ(zvsim::Eject(u'E'), Result::Ok);
  EXPECT_EQ(GetFileAttributesW(u"E:\\readme.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_LAST_ERROR(ERROR_NOT_READY);
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::DvdPlusR), Result::Ok);
  EXPECT_EQ(State().status, MediumStatus::Blank);
  EXPECT_FALSE(GetVolumeInformationW(u"E:\\", label, 64, nullptr, nullptr, nullptr, fs, 16));
  EXPECT_LAST_ERROR(ERROR_NOT_READY);
}

// The files and folders of a burnt disc show the last-write times their directory records hold, as
// Windows shows them, not the time the drive read the disc.
TEST_F(OpticalTest, BurntEntriesShowTheirRecordedTimes) {
  const std::string src = work_ + "/times";
  zvtesting::WriteTree(src, {{"old.txt", "2001"}, {"Semi/older.txt", "1985"}, {"Semi/late.txt", "2027"}});
  const auto touch = [](const std::string& path, long long seconds) {
    const std::chrono::sys_seconds t{std::chrono::seconds{seconds}};
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(t));
  };
  const long long k2001 = 1000000000, k1985 = 486000000, k2027 = 1800000000, k1999 = 930000000;
  touch(src + "/old.txt", k2001);
  touch(src + "/Semi/older.txt", k1985);
  touch(src + "/Semi/late.txt", k2027);
  touch(src + "/Semi", k1999);
  machine_.Directory(u"C:\\images");
  zvtesting::MakeIsoImage(src, machine_.HostPath(u"C:\\images") + "/times.iso", "TIMES");
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), Result::Ok);
  ASSERT_EQ(Burn("times"), Result::Ok);
  const struct {
    const char16_t* path;
    long long seconds;
  } entries[] = {{u"E:\\old.txt", k2001}, {u"E:\\Semi\\older.txt", k1985}, {u"E:\\Semi\\late.txt", k2027},
                 {u"E:\\Semi", k1999}};
  for (const auto& e : entries) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_WIN32_OK(GetFileAttributesExW(e.path, GetFileExInfoStandard, &data));
    const long long ns = zvplatform::UnixNsFromFileTime(data.ftLastWriteTime);
    EXPECT_EQ(ns / 1000000000, e.seconds) << zvplatform::Utf16ToUtf8(e.path);
  }
}

TEST_F(OpticalTest, AppendableDiscShowsEverySession) {
  Image("s1", {{"one.txt", "1"}, {"shared.txt", "old"}}, "S1");
  Image("s2", {{"two.txt", "2"}, {"shared.txt", "new"}}, "S2");
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdRw), Result::Ok);
  ASSERT_EQ(Burn("s1", /*leaveOpen=*/true), Result::Ok);
  EXPECT_EQ(State().status, MediumStatus::Appendable);
  EXPECT_EQ(ReadBack(u"E:\\one.txt"), "1");
  ASSERT_EQ(Burn("s2"), Result::Ok);
  auto s = State();
  EXPECT_EQ(s.status, MediumStatus::Closed);
  EXPECT_EQ(s.sessions, 2u);
  EXPECT_EQ(s.label, u"S2");
  EXPECT_EQ(ReadBack(u"E:\\one.txt"), "1");
  EXPECT_EQ(ReadBack(u"E:\\two.txt"), "2");
  EXPECT_EQ(ReadBack(u"E:\\shared.txt"), "new");

  // Erasing a rewritable disc blanks it; a write-once disc cannot be erased.
  ASSERT_EQ(zvsim::Erase(u'E'), Result::Ok);
  s = State();
  EXPECT_EQ(s.status, MediumStatus::Blank);
  EXPECT_EQ(s.used, 0u);
  EXPECT_EQ(s.kind, MediumKind::CdRw);
  EXPECT_EQ(GetFileAttributesW(u"E:\\one.txt"), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(zvsim::Eject(u'E'), Result::Ok);
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), Result::Ok);
  EXPECT_EQ(zvsim::Erase(u'E'), Result::NotRewritable);
}

// Sectors read back as the sessions lie one after the other; past the written end, with an open
// tray or an injected fault, nothing is read.
TEST_F(OpticalTest, SectorsReadBackAcrossSessions) {
  const std::string one = Image("r1", {{"one.txt", std::string(5000, '1')}}, "R1");
  const std::string two = Image("r2", {{"two.txt", std::string(3000, '2')}}, "R2");
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdRw), Result::Ok);
  ASSERT_EQ(Burn("r1", /*leaveOpen=*/true), Result::Ok);
  ASSERT_EQ(Burn("r2"), Result::Ok);
  std::string disc;
  std::uint64_t boundary = 0;  // the second session's first sector
  for (const std::string& image : {one, two}) {
    boundary = disc.size() / zvsim::kSectorBytes;
    std::string bytes;
    ASSERT_GE(zvplatform::host::ReadWholeFile(image, &bytes), 0);
    bytes.resize((bytes.size() + zvsim::kSectorBytes - 1) / zvsim::kSectorBytes * zvsim::kSectorBytes, '\0');
    disc += bytes;
  }
  const auto sectors = static_cast<std::uint32_t>(disc.size() / zvsim::kSectorBytes);
  std::string read(disc.size(), 'x');
  ASSERT_EQ(zvsim::ReadSectors(u'E', 0, sectors, read.data()), Result::Ok);
  EXPECT_TRUE(read == disc);
  // A span that starts in the first session and ends in the second.
  ASSERT_GT(boundary, 3u);
  const std::uint64_t first = boundary - 3;
  ASSERT_EQ(zvsim::ReadSectors(u'E', first, 6, read.data()), Result::Ok);
  EXPECT_EQ(std::memcmp(read.data(), disc.data() + first * zvsim::kSectorBytes, 6 * zvsim::kSectorBytes), 0);

  EXPECT_EQ(zvsim::ReadSectors(u'E', sectors - 1, 2, read.data()), Result::BadArgument);
  ASSERT_EQ(zvsim::InjectFault(u'E', "read", Result::IoError), Result::Ok);
  EXPECT_EQ(zvsim::ReadSectors(u'E', 0, 1, read.data()), Result::IoError);
  ASSERT_EQ(zvsim::OpenTray(u'E'), Result::Ok);
  EXPECT_EQ(zvsim::ReadSectors(u'E', 0, 1, read.data()), Result::TrayOpen);
}

// A burnt disc takes no change through the file API: every call that would change it fails with
// ERROR_WRITE_PROTECT, as on a disc volume of Windows, and nothing changes on it or beside it;
// reading still works.
TEST_F(OpticalTest, TheFileApiChangesNothingOnADisc) {
  Image("disc", {{"readme.txt", "burnt"}, {"data/one.txt", "one"}}, "DISC");
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), Result::Ok);
  ASSERT_EQ(Burn("disc"), Result::Ok);
  machine_.File(u"C:\\local.txt", "local");
  const auto open = [](const char16_t* path, DWORD access, DWORD disposition, DWORD flags = 0) {
    HANDLE h = CreateFileW(path, access, FILE_SHARE_READ, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    CloseHandle(h);
    return TRUE;
  };
  const struct {
    const char* what;
    std::function<BOOL()> call;
  } changes[] = {
      {"new file", [&] { return open(u"E:\\new.txt", GENERIC_WRITE, CREATE_NEW); }},
      {"new file opened for reading", [&] { return open(u"E:\\new.txt", GENERIC_READ, CREATE_NEW); }},
      {"missing file opened always", [&] { return open(u"E:\\new.txt", GENERIC_READ, OPEN_ALWAYS); }},
      {"file opened for writing", [&] { return open(u"E:\\readme.txt", GENERIC_WRITE, OPEN_EXISTING); }},
      {"file appended to", [&] { return open(u"E:\\readme.txt", FILE_APPEND_DATA, OPEN_EXISTING); }},
      {"file replaced", [&] { return open(u"E:\\readme.txt", GENERIC_WRITE, CREATE_ALWAYS); }},
      {"file truncated", [&] { return open(u"E:\\readme.txt", GENERIC_WRITE, TRUNCATE_EXISTING); }},
      {"file's times opened", [&] { return open(u"E:\\readme.txt", FILE_WRITE_ATTRIBUTES, OPEN_EXISTING); }},
      {"file deleted on close",
       [&] { return open(u"E:\\readme.txt", GENERIC_READ | DELETE, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE); }},
      {"DeleteFileW", [] { return DeleteFileW(u"E:\\readme.txt"); }},
      {"CreateDirectoryW", [] { return CreateDirectoryW(u"E:\\folder", nullptr); }},
      {"RemoveDirectoryW", [] { return RemoveDirectoryW(u"E:\\data"); }},
      {"SetFileAttributesW", [] { return SetFileAttributesW(u"E:\\readme.txt", FILE_ATTRIBUTE_HIDDEN); }},
      {"renamed on the disc", [] { return MoveFileExW(u"E:\\readme.txt", u"E:\\renamed.txt", 0); }},
      {"moved off the disc",
       [] { return MoveFileExW(u"E:\\readme.txt", u"C:\\moved.txt", MOVEFILE_COPY_ALLOWED); }},
      {"moved onto the disc",
       [] { return MoveFileExW(u"C:\\local.txt", u"E:\\local.txt", MOVEFILE_COPY_ALLOWED); }},
      {"copied onto the disc", [] { return CopyFileW(u"C:\\local.txt", u"E:\\local.txt", FALSE); }},
      {"hard link", [] { return CreateHardLinkW(u"E:\\link.txt", u"E:\\readme.txt", nullptr); }},
      {"SHCreateDirectoryExW",
       [] { return SHCreateDirectoryExW(nullptr, u"E:\\a\\b", nullptr) == ERROR_SUCCESS ? TRUE : FALSE; }},
      {"SetNamedSecurityInfoW",
       [] {
         std::u16string path = u"E:\\readme.txt";
         const DWORD e = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                               nullptr, nullptr);
         SetLastError(e);
         return e == ERROR_SUCCESS ? TRUE : FALSE;
       }},
      {"SetFileSecurityW",
       [] {
         SECURITY_DESCRIPTOR sd;
         InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
         SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
         return SetFileSecurityW(u"E:\\data", DACL_SECURITY_INFORMATION, &sd);
       }},
  };
  for (const auto& c : changes) {
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT) << c.what;
  }
  std::vector<std::u16string> listed;
  ASSERT_EQ(zvsim::ListFiles(u'E', &listed), Result::Ok);
  EXPECT_EQ(listed, (std::vector<std::u16string>{u"data\\", u"data\\one.txt", u"readme.txt"}));
  EXPECT_EQ(ReadBack(u"E:\\readme.txt"), "burnt");
  EXPECT_EQ(ReadBack(u"C:\\local.txt"), "local");
  EXPECT_EQ(GetFileAttributesW(u"C:\\moved.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(open(u"E:\\readme.txt", GENERIC_READ, OPEN_ALWAYS)) << "an existing file opens for reading";
  EXPECT_EQ(GetFileAttributesW(u"E:\\readme.txt") & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(OpticalTest, CancelledWriteLeavesTheMediumBlank) {
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), Result::Ok);
  std::atomic<bool> cancel{false};
  // By the flag during the write, and by the progress routine answering false.
  EXPECT_EQ(zvsim::WriteImage(u'E', 2000, Filler('a'),
                              [&](std::uint64_t done, std::uint64_t) {
                                if (done >= 256) cancel = true;
                                return true;
                              },
                              &cancel),
            Result::Cancelled);
  EXPECT_EQ(zvsim::WriteImage(u'E', 2000, Filler('a'), [](std::uint64_t, std::uint64_t) { return false; }),
            Result::Cancelled);
  auto s = State();
  EXPECT_EQ(s.status, MediumStatus::Blank);
  EXPECT_EQ(s.used, 0u);
  EXPECT_FALSE(s.trackOpen);
  EXPECT_EQ(zvsim::CloseSession(u'E'), Result::NothingWritten);
  EXPECT_FALSE(std::filesystem::exists(zvsim::SessionImagePath(u'E', 1)));
  EXPECT_FALSE(std::filesystem::exists(zvsim::SessionImagePath(u'E', 1) + ".part"));
  EXPECT_EQ(zvsim::WriteImage(u'E', 10, Filler('a')), Result::Ok) << "the disc is still usable";
}

TEST_F(OpticalTest, WritePastCapacityFailsAsFullAndLeavesTheMediumUsable) {
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::Custom, 300), Result::Ok);
  EXPECT_EQ(State().capacity, 300u);
  bool read = false;
  EXPECT_EQ(zvsim::WriteImage(u'E', 301,
                              [&](void*, std::uint32_t) {
                                read = true;
                                return false;
                              }),
            Result::Full);
  EXPECT_FALSE(read) << "nothing is written";
  EXPECT_EQ(State().used, 0u);
  Image("small", {{"a.txt", "a"}}, "SMALL");  // genisoimage's smallest image is well under 300 sectors
  ASSERT_EQ(Burn("small", /*leaveOpen=*/true), Result::Ok);
  const std::uint64_t used = State().used;
  EXPECT_EQ(zvsim::WriteImage(u'E', 300 - used + 1, Filler('z')), Result::Full);
  EXPECT_EQ(zvsim::WriteImage(u'E', 300 - used, Filler('z')), Result::Ok);
  EXPECT_EQ(zvsim::LoadMedium(u'E', MediumKind::Custom, 0), Result::BadArgument) << "a custom disc needs its capacity";
}

TEST_F(OpticalTest, DriveWritesOnlyItsKinds) {
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::BdR), Result::Ok);
  EXPECT_EQ(zvsim::WriteImage(u'E', 1, Filler('b')), Result::NotWritable);
}

TEST_F(OpticalTest, InjectedFaultsFireByOperationAndCountDown) {
  ASSERT_EQ(zvsim::InjectFault(u'E', "load", Result::IoError, 1), Result::Ok);
  ASSERT_EQ(zvsim::InjectFault(u'E', "write", Result::Full, 2), Result::Ok);
  EXPECT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), Result::IoError);
  EXPECT_FALSE(State().medium);
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), Result::Ok);
  EXPECT_EQ(zvsim::WriteImage(u'E', 1, Filler('f')), Result::Full);
  EXPECT_EQ(zvsim::WriteImage(u'E', 1, Filler('f')), Result::Full);
  EXPECT_EQ(zvsim::WriteImage(u'E', 1, Filler('f')), Result::Ok);
  EXPECT_EQ(zvsim::InjectFault(u'E', "bad,op", Result::IoError), Result::BadArgument);
}

TEST_F(OpticalTest, CallLogRecordsEveryOperation) {
  ASSERT_EQ(zvsim::ClearCallLog(u'E'), Result::Ok);
  zvsim::LoadMedium(u'E', MediumKind::CdR);
  zvsim::OpenTray(u'E');
  zvsim::CloseSession(u'E');
  HANDLE h = CreateFileW(u"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, nullptr, 0, &n, nullptr));
  CloseHandle(h);
  EXPECT_EQ(zvsim::CallLog(u'E'), (std::vector<std::string>{"LoadMedium CD-R -> Ok", "OpenTray -> Ok",
                                                             "CloseSession -> TrayOpen",
                                                             "IOCTL_STORAGE_CHECK_VERIFY -> NotReady"}));
}

TEST_F(OpticalTest, TwoProcessesSeeOneTray) {
  std::vector<int> codes;
  // The child loads a disc and prevents its removal; the parent sees both.
  ASSERT_EQ(zvplatform::host::RunInChildProcesses(
                1,
                [](int) {
                  if (zvsim::LoadMedium(u'E', MediumKind::DvdPlusR) != Result::Ok) return 1;
                  HANDLE h = CreateFileW(u"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
                  PREVENT_MEDIA_REMOVAL p{1};
                  DWORD n = 0;
                  if (!DeviceIoControl(h, IOCTL_STORAGE_MEDIA_REMOVAL, &p, sizeof p, nullptr, 0, &n, nullptr)) return 2;
                  CloseHandle(h);
                  return 0;
                },
                &codes),
            0);
  ASSERT_EQ(codes, std::vector<int>{0});
  auto s = State();
  EXPECT_TRUE(s.medium);
  EXPECT_EQ(s.kind, MediumKind::DvdPlusR);
  EXPECT_EQ(s.locks, 1u);
  EXPECT_EQ(zvsim::OpenTray(u'E'), Result::Locked);

  // The parent holds the volume lock: the child cannot open the volume.
  HANDLE h = CreateFileW(u"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_WIN32_OK(DeviceIoControl(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &n, nullptr));
  ASSERT_EQ(zvplatform::host::RunInChildProcesses(
                1,
                [](int) {
                  HANDLE c = CreateFileW(u"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
                  return c == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError()) : 0;
                },
                &codes),
            0);
  EXPECT_EQ(codes, std::vector<int>{static_cast<int>(ERROR_ACCESS_DENIED)});
  CloseHandle(h);
}

}  // namespace
