#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "machine/disks.h"
#include "machine/fileobject.h"
#include "machine/handles.h"
#include "machine/machine.h"
#include "sim/opticaldrive.h"
#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/registry.h"
#include "win/mutex.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/volumes.h"

namespace zm = zvplatform::machine;
using zvtesting::DriveKind;
using zvtesting::MachineBuilder;

namespace {

TEST(MachineXmlTest, EverySettingSurvivesWriteAndLoad) {
  MachineBuilder b;
  b.Windows(6, 1, 7601, 1)
      .Edition(u"Ultimate")
      .Architecture(u"x64", true)
      .WindowsPE(true)
      .WindowsFolder(u"D:\\Win & <Co>")
      .UtcOffset(-330)
      .Drive(u'd', DriveKind::Fixed, u"NTFS", u"Données")
      .Drive(u'E', DriveKind::Removable, u"FAT32")
      .DiskRegion(u'E', 1, 2)
      .Capacity(u'E', 123456789012ull)
      .FreeSpace(u'E', 42)
      .Share(u"nas", u"backup", u"zv", u"p\"w")
      .RawXml("<disk index=\"0\" image=\"disks/0.img\"/>")
      .Build();
  auto m = zm::Current();
  ASSERT_NE(m, nullptr) << zm::MachineError();
  const zm::WindowsInfo& w = m->Windows();
  EXPECT_EQ(w.major, 6u);
  EXPECT_EQ(w.minor, 1u);
  EXPECT_EQ(w.build, 7601u);
  EXPECT_EQ(w.servicePackMajor, 1);
  EXPECT_EQ(w.edition, u"Ultimate");
  EXPECT_EQ(w.architecture, u"x64");
  EXPECT_TRUE(w.wow64);
  EXPECT_TRUE(w.windowsPE);
  EXPECT_EQ(w.folder, u"D:\\Win & <Co>");
  EXPECT_EQ(w.utcOffsetMinutes, -330);
  EXPECT_EQ(zvplatform::Clock::LocalOffsetMinutes(), -330);  // the clock keeps the machine's time zone
  const zm::DriveInfo* d = m->Drive(u'D');
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->label, u"Données");
  EXPECT_EQ(d->folder, b.Folder() + "/drives/D");  // made absolute on load
  const zm::DriveInfo* e = m->DriveByGuid(u"{5A56C0DE-0000-4000-8000-000000000045}");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->letter, u'E');
  EXPECT_EQ(e->kind, DriveKind::Removable);
  EXPECT_EQ(e->disk, 1);
  EXPECT_EQ(e->partition, 2);
  EXPECT_EQ(e->capacity.value_or(0), 123456789012ull);
  EXPECT_EQ(e->free.value_or(0), 42u);
  EXPECT_EQ(e->serial, 0x5A560000u + u'E');
  const zm::ShareInfo* s = m->Share(u"NAS", u"Backup");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->password, u"p\"w");
  // Elements of other parts are kept for them.
  auto disks = m->Root().Children("disk");
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(*disks[0]->Attribute("image"), "disks/0.img");
}

TEST(MachineXmlTest, BadDescriptionsSayWhat) {
  struct Case {
    const char* xml;
    const char* said;  // part of the message
  };
  const Case cases[] = {
      {"<machine><drive letter='C'", "not well-formed"},
      {"<computer/>", "not <machine>"},
      {"<machine><drive letter='CD'/></machine>", "letter"},
      {"<machine><drive letter='C' kind='floppy'/></machine>", "unknown kind"},
      {"<machine><drive letter='C' serial='xyz'/></machine>", "serial=\"xyz\" is not a number"},
      {"<machine><share server='s'/></machine>", "<share> needs"},
      {"<machine><windows utcOffset='+2h'/></machine>", "utcOffset=\"+2h\""},
      {"<machine><windows oemCodePage='1252'/></machine>", "oemCodePage=\"1252\" is not 437 or 850"},
      {"<!DOCTYPE machine [<!ENTITY x SYSTEM 'http://example.invalid/x'>]><machine>&x;</machine>", ""},
      // Numbers fit their field: nothing wraps, no blank or sign is read past.
      {"<machine><windows major='4294967296'/></machine>", "major=\"4294967296\" is out of range"},
      {"<machine><windows sp='65536'/></machine>", "sp=\"65536\" is out of range"},
      {"<machine><drive letter='E' capacity=' -1'/></machine>", "capacity=\" -1\" is not a number"},
      {"<machine><drive letter='E' capacity='18446744073709551616'/></machine>", "is out of range"},
      {"<machine><drive letter='E' disk='2147483648'/></machine>", "disk=\"2147483648\" is out of range"},
      {"<machine><drive letter='E' partition='+1'/></machine>", "partition=\"+1\" is not a number"},
      {"<machine><drive letter='E' serial='0x12'/></machine>", "serial=\"0x12\" is not a number"},
      // One letter, one folder.
      {"<machine><drive letter='C' folder='drives/C'/><drive letter='c'/></machine>",
       "drive letter C: is described twice"},
      {"<machine><drive letter='C' folder='drives/C'/><drive letter='E' folder='./drives//C'/></machine>",
       "drives C: and E: have the same folder"},
  };
  std::string folder = zvplatform::NewMachineFolder("zv-badxml-");
  ASSERT_FALSE(folder.empty());
  for (const Case& c : cases) {
    ASSERT_EQ(zvplatform::host::WriteFileAtomic(folder + "/machine.xml", c.xml), 0);
    std::string why;
    auto m = zm::Machine::Load(folder, &why);
    if (*c.said) {
      EXPECT_EQ(m, nullptr) << c.xml;
      EXPECT_NE(why.find(c.said), std::string::npos) << why;
    } else {  // an outside entity is neither fetched nor expanded
      ASSERT_NE(m, nullptr) << why;
      EXPECT_TRUE(m->Drives().empty());
    }
  }
  zvplatform::RemoveMachineFolder(folder);
}

TEST(MachineXmlTest, NumbersAtTheirLimitsLoad) {
  std::string folder = zvplatform::NewMachineFolder("zv-limits-");
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(zvplatform::host::WriteFileAtomic(
                folder + "/machine.xml",
                "<machine><windows major='4294967295' sp='65535'/><drive letter='E' folder='drives/E' "
                "serial='FFFFFFFF' disk='2147483647' capacity='18446744073709551615'/></machine>"),
            0);
  std::string why;
  auto m = zm::Machine::Load(folder, &why);
  ASSERT_NE(m, nullptr) << why;
  EXPECT_EQ(m->Windows().major, 4294967295u);
  EXPECT_EQ(m->Windows().servicePackMajor, 65535);
  EXPECT_EQ(m->Drive(u'E')->serial, 0xFFFFFFFFu);
  EXPECT_EQ(m->Drive(u'E')->disk, 2147483647);
  EXPECT_EQ(m->Drive(u'E')->capacity.value_or(0), UINT64_MAX);
  zvplatform::RemoveMachineFolder(folder);
}

// Every host path of the description lies inside the machine folder once loaded: a folder of "/"
// or "../.." would make the host drive C:. A link inside pointing inside is fine; a raw host device
// is named only by <disk device>.
TEST(MachineXmlTest, FoldersResolveInsideTheMachineFolder) {
  std::string folder = zvplatform::NewMachineFolder("zv-inside-");
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(zvplatform::host::MakeDirs(folder + "/store/c"), 0);
  ASSERT_EQ(zvplatform::host::MakeDirs(folder + "/drives"), 0);
  ASSERT_EQ(zvplatform::host::Calls().symlink("../store/c", (folder + "/drives/Linked").c_str()), 0);
  ASSERT_EQ(zvplatform::host::Calls().symlink("/", (folder + "/drives/Root").c_str()), 0);
  ASSERT_EQ(zvplatform::host::Calls().symlink(folder.c_str(), (folder + "/drives/Self").c_str()), 0);
  struct Case {
    std::string xml;  // inside <machine>
    const char* said;  // part of the message; "" when it loads
  };
  const char* kOutside = "is not a folder inside the machine folder";
  const std::vector<Case> cases = {
      {"<drive letter='C' folder='/'/>", kOutside},
      {"<drive letter='C' folder='../../..'/>", kOutside},
      {"<drive letter='C' folder='drives/../../x'/>", kOutside},
      {"<drive letter='C' folder='.'/>", kOutside},
      {"<drive letter='C' folder='drives/Root'/>", kOutside},
      {"<drive letter='C' folder='drives/Root/etc'/>", kOutside},
      {"<drive letter='C' folder='drives/Self'/>", kOutside},
      {"<drive letter='C' folder='" + folder + "/../x'/>", kOutside},
      {"<share server='s' name='n' folder='/'/>", kOutside},
      {"<folders state='../x'/>", kOutside},
      {"<folders registry='/tmp'/>", kOutside},
      {"<drive letter='H' folder='drives/H' image='/etc/passwd'/>", kOutside},
      {"<disk index='0' image='/dev/sda'/>", kOutside},
      {"<disk index='0' image='../0.img'/>", kOutside},
      {"<volume disk='0' partition='1' folder='/etc'/>", kOutside},
      {"<drive letter='C' folder='drives/Linked'/>", ""},
      {"<drive letter='C' folder='" + folder + "/drives/C'/>", ""},
      {"<drive letter='C' folder='drives/Linked/new/folder'/>", ""},
      {"<disk index='0' device='/dev/null'/>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    ASSERT_EQ(zvplatform::host::WriteFileAtomic(folder + "/machine.xml", "<machine>" + c.xml + "</machine>"), 0);
    std::string why;
    auto m = zm::Machine::Load(folder, &why);
    if (*c.said) {
      EXPECT_EQ(m, nullptr);
      EXPECT_NE(why.find(c.said), std::string::npos) << why;
    } else {
      EXPECT_NE(m, nullptr) << why;
    }
  }
  const auto load = [&](const std::string& xml) {
    EXPECT_EQ(zvplatform::host::WriteFileAtomic(folder + "/machine.xml", "<machine>" + xml + "</machine>"), 0);
    std::string why;
    auto m = zm::Machine::Load(folder, &why);
    EXPECT_NE(m, nullptr) << why;
    return m;
  };
  // Resolved once, at load: the link's target, the device as named.
  auto m = load("<drive letter='C' folder='drives/Linked'/><disk index='0' device='/dev/null'/>");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Drive(u'C')->folder, folder + "/store/c");
  zm::DiskInfo disk;
  ASSERT_TRUE(zm::FindDisk(*m, 0, disk));
  EXPECT_EQ(disk.image, "/dev/null");
  m = load("<disk index='0' image='disks/0.img'/>");
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(zm::FindDisk(*m, 0, disk));
  EXPECT_EQ(disk.image, folder + "/disks/0.img");
  zvplatform::RemoveMachineFolder(folder);
}

TEST(MachineXmlTest, WithoutAMachineCallsFailAndSayHowToMakeOne) {
  zm::SetMachineFolder("/nonexistent/zv-machine");
  EXPECT_EQ(CreateFileW(u"C:\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_BAD_ENVIRONMENT);
  EXPECT_EQ(GetLogicalDrives(), 0u);
  EXPECT_LAST_ERROR(ERROR_BAD_ENVIRONMENT);
  std::string problem = zvplatform::MachineProblem();
  EXPECT_NE(problem.find("does not exist"), std::string::npos) << problem;
  EXPECT_NE(problem.find("set ZV_MACHINE"), std::string::npos) << problem;
  EXPECT_NE(problem.find("zvclient selfcheck"), std::string::npos) << problem;
  zm::ClearMachineFolder();
}

TEST(MachineXmlTest, DefaultMachineHasTheShellAndAnEmptyCdDrive) {
  MachineBuilder b;
  b.Default().Build();
  EXPECT_EQ(GetFileAttributesW(u"c:\\windows\\explorer.exe"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(PathIsDirectoryW(u"C:\\WINDOWS\\system32"));
  EXPECT_EQ(GetDriveTypeW(u"D:\\"), DRIVE_CDROM);
  EXPECT_FALSE(PathFileExistsW(u"D:\\"));
  EXPECT_LAST_ERROR(ERROR_NOT_READY);
}

// Read-modify-write under the lock: no update is lost however the callers interleave.
TEST(MachineStateTest, UpdatesAreSerialisedAndAtomic) {
  MachineBuilder b;
  b.Drive(u'C').Build();
  auto m = zm::Current();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(zm::ReadState(*m, "counter"), "");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        zm::UpdateState(*m, "counter", [](std::string old) { return std::to_string(old.empty() ? 1 : std::stoi(old) + 1); });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(zm::ReadState(*m, "counter"), "200");
  std::vector<zvplatform::host::DirEntry> files;
  ASSERT_EQ(zvplatform::host::Calls().listDir((b.Folder() + "/state").c_str(), &files), 0);
  for (const auto& f : files) EXPECT_TRUE(f.name == "counter" || f.name == ".lock") << "left over: " << f.name;
}

// The state stands in for the registry and drive state, which Windows flushes lazily, and a run
// changes it hundreds of times: an update is whole for every reader at once and left for the host
// to flush. A power cut may take the last one back, never leave a part of it.
TEST(MachineStateTest, AnUpdateIsWholeAtOnceAndLeftForTheHostToFlush) {
  MachineBuilder b;
  b.Drive(u'C').Build();
  auto m = zm::Current();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(zm::UpdateState(*m, "drive", [](std::string) { return std::string("old state"); }), 0);
  ASSERT_EQ(zvplatform::host::SyncFolderOf(b.Folder() + "/state/drive"), 0);
  zvtesting::PowerCutScope scope;
  ASSERT_EQ(zm::UpdateState(*m, "drive", [](std::string old) { return old + ", then the new one"; }), 0);
  EXPECT_EQ(zm::ReadState(*m, "drive"), "old state, then the new one");
  zvtesting::PowerCut();
  EXPECT_EQ(zm::ReadState(*m, "drive"), "old state");
}

// A device registered by another platform part is opened through CreateFileW and read with ReadFile.
class CountingDevice : public zvplatform::FileObject {
 public:
  DWORD Read(void* buf, DWORD n, std::uint64_t offset, DWORD* done) override {
    auto* p = static_cast<unsigned char*>(buf);
    for (DWORD i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(offset + i);
    *done = n;
    return 0;
  }
  DWORD Write(const void*, DWORD, std::uint64_t, DWORD* done) override {
    *done = 0;
    return ERROR_WRITE_PROTECT;
  }
  DWORD Size(std::uint64_t* size) override {
    *size = 1 << 20;
    return 0;
  }
};

TEST(HandleTableTest, DevicesOpenThroughRegisteredOpeners) {
  MachineBuilder b;
  b.Drive(u'C').Build();
  zvplatform::RegisterDeviceOpener(u"ZvCounter", [](const zvplatform::DeviceOpen& o, DWORD* error)
                                                     -> std::shared_ptr<zvplatform::FileObject> {
    if (!zvplatform::EqualsNoCase(o.name, u"ZvCounter0")) {  // device names ignore case
      *error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    return std::make_shared<CountingDevice>();
  });
  std::size_t before = zvplatform::OpenHandleCount();
  zvtesting::UniqueHandle h(CreateFileW(u"\\\\.\\zvcounter0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(h.valid());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h.get()) % 4, 0u);
  EXPECT_EQ(zvplatform::OpenHandleCount(), before + 1);
  LARGE_INTEGER at;
  at.QuadPart = 0x100;
  ASSERT_WIN32_OK(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  unsigned char buf[4];
  DWORD n = 0;
  ASSERT_WIN32_OK(ReadFile(h, buf, 4, &n, nullptr));
  zvtesting::ExpectBytes(buf, 0, {0x00, 0x01, 0x02, 0x03}, "bytes at 0x100 count from the low byte of the offset");
  EXPECT_FALSE(WriteFile(h, buf, 4, &n, nullptr));
  EXPECT_LAST_ERROR(ERROR_WRITE_PROTECT);
  EXPECT_EQ(CreateFileW(u"\\\\.\\ZvCounter1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CreateFileW(u"\\\\.\\NoSuchDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
}

// A test can replace one host call; the error reaches the caller as its Win32 code.
TEST(HostCallsTest, ReplacedHostCallFailsWriteFileWithTheMappedError) {
  MachineBuilder b;
  b.Drive(u'C').Build();
  zvtesting::UniqueHandle h(CreateFileW(u"C:\\f.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  ASSERT_TRUE(h.valid());
  struct Case {
    int errnoValue;
    DWORD error;
  };
  for (Case c : {Case{28 /* ENOSPC */, ERROR_DISK_FULL}, Case{13 /* EACCES */, ERROR_ACCESS_DENIED}}) {
    static int failWith;
    failWith = c.errnoValue;
    zvplatform::host::ScopedHostCall guard(&zvplatform::host::HostCalls::pwrite,
                                           +[](int, const void*, std::size_t, std::uint64_t) -> std::int64_t {
                                             return -failWith;
                                           });
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(h, "abc", 3, &n, nullptr));
    EXPECT_LAST_ERROR(c.error);
  }
  DWORD n = 0;
  EXPECT_WIN32_OK(WriteFile(h, "abc", 3, &n, nullptr));  // the real call is back
}

// The machine's state folder made a link to a folder outside the machine, after it loaded: the
// state lock, the labels, the registry store and the mutexes once went to the host's root ("/.lock",
// "/labels", "/registry.reg", "/mutexes/<name>"), the state path answered "" and "/name" appended.
// Each call now fails, and neither the outside folder nor the host's root gains a file; a machine
// whose state folder leads out does not load, and says why.
TEST(MachineStateTest, AStateFolderThatLeadsOutIsNeverWrittenThrough) {
  const char* const kAtRoot[] = {"/.lock", "/labels", "/registry.reg", "/mutexes"};
  for (const char* path : kAtRoot) {
    zvplatform::host::Stat st;
    ASSERT_NE(zvplatform::host::Calls().lstat(path, &st), 0) << path << " is there before the test";
  }
  MachineBuilder b;
  b.Drive(u'C').File(u"C:\\inside.txt", "inside").Build();
  std::string outside = zvplatform::NewMachineFolder("zv-outside-");
  ASSERT_FALSE(outside.empty());
  const std::string state = b.Folder() + "/state";
  ASSERT_EQ(zvplatform::host::RemoveTree(state), 0);
  ASSERT_EQ(zvplatform::host::Calls().symlink(outside.c_str(), state.c_str()), 0);

  EXPECT_FALSE(SetVolumeLabelW(u"C:\\", u"OUT"));
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Global\\ZvLeadsOut"), nullptr);
  HKEY key = nullptr;
  const LONG created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZvLeadsOut", 0, nullptr, 0, KEY_WRITE, nullptr,
                                       &key, nullptr);
  if (created == ERROR_SUCCESS) {
    const DWORD one = 1;
    EXPECT_NE(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  MoveFileW(u"C:\\inside.txt", u"C:\\moved.txt");
  for (const char* path : kAtRoot) {
    zvplatform::host::Stat st;
    EXPECT_NE(zvplatform::host::Calls().lstat(path, &st), 0) << path << " was made at the host's root";
  }
  for (const auto& entry : std::filesystem::directory_iterator(outside)) ADD_FAILURE() << "made outside: " << entry.path();

  std::string why;
  EXPECT_EQ(zm::Machine::Load(b.Folder(), &why), nullptr);
  EXPECT_NE(why.find("the machine's state folder leads out of the machine folder"), std::string::npos) << why;
  ASSERT_EQ(zvplatform::host::Calls().unlink(state.c_str()), 0);
  zvplatform::RemoveMachineFolder(outside);
}

// The same with a thread swapping the state folder for a link out and back as fast as it can: each
// call works in the machine's own state folder or fails; the outside folder sees no file made,
// opened or changed (3 in 3 000 tries once wrote at the host's root, one into the outside folder).
TEST(MachineStateTest, AStateFolderSwappedForALinkOutIsNeverWrittenThrough) {
  MachineBuilder b;
  b.Drive(u'C').File(u"C:\\inside.txt", "inside").Build();
  std::string outside = zvplatform::NewMachineFolder("zv-outside-");
  ASSERT_FALSE(outside.empty());
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, outside.c_str(), IN_OPEN | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE), 0);
  const std::string state = b.Folder() + "/state";
  ASSERT_TRUE(SetVolumeLabelW(u"C:\\", u"FIRST"));  // the state folder and its files are there
  std::atomic<bool> stop{false};
  std::atomic<unsigned> swaps{0};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      std::error_code ec;
      std::filesystem::create_symlink(outside, state + ".link", ec);
      std::filesystem::rename(state, state + ".saved", ec);
      std::filesystem::rename(state + ".link", state, ec);
      std::filesystem::rename(state, state + ".link", ec);
      std::filesystem::rename(state + ".saved", state, ec);
      std::filesystem::remove(state + ".link", ec);
      swaps.fetch_add(1, std::memory_order_relaxed);
    }
  });
  int done = 0;
  for (int i = 0; i < 1500; ++i) {
    done += SetVolumeLabelW(u"C:\\", i % 2 ? u"ODD" : u"EVEN") != FALSE;
    if (HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\ZvSwapped")) {
      ++done;
      CloseHandle(mutex);
    }
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZvSwapped", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
      const DWORD value = static_cast<DWORD>(i);
      done += RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
      RegCloseKey(key);
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0u);
  EXPECT_GT(done, 0) << "the inside state was caught too";
  char events[4096];
  EXPECT_LE(read(watch, events, sizeof events), 0) << "the outside folder saw a file made, opened or changed";
  close(watch);
  for (const auto& entry : std::filesystem::directory_iterator(outside)) ADD_FAILURE() << "made outside: " << entry.path();
  for (const char* path : {"/.lock", "/labels", "/registry.reg", "/mutexes"}) {
    zvplatform::host::Stat st;
    EXPECT_NE(zvplatform::host::Calls().lstat(path, &st), 0) << path << " was made at the host's root";
  }
  zvplatform::RemoveMachineFolder(outside);
}

// The state folder swapped for a link out at the very moment an ejected disc's images are removed (as
// the drive's folder in it is looked at): the images went through the link, and an outside folder of
// that name lost its files. They are removed through the folder held before the swap.
namespace swapped_state {
std::string g_state, g_outside;
bool g_swapped = false;
void SwapOnce(std::string_view name) {
  if (g_swapped || !name.ends_with("D")) return;
  g_swapped = true;
  std::filesystem::rename(g_state, g_state + ".saved");
  std::filesystem::create_directory_symlink(g_outside, g_state);
}
int Lstat(const char* path, zvplatform::host::Stat* out) {
  const int r = zvplatform::host::RealCalls().lstat(path, out);
  if (std::string_view(path).ends_with("/optical/D")) SwapOnce(path);
  return r;
}
int FstatAt(int dir, const char* name, zvplatform::host::Stat* out) {
  const int r = zvplatform::host::RealCalls().fstatAt(dir, name, out);
  SwapOnce(name);
  return r;
}
}  // namespace swapped_state

TEST(MachineStateTest, ADiscsImagesAreRemovedThroughTheStateFolderHeld) {
  namespace ss = swapped_state;
  MachineBuilder b;
  b.Drive(u'C').OpticalDrive(u'D').Build();
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR), zvsim::Result::Ok);  // the state is there
  std::string outside = zvplatform::NewMachineFolder("zv-outside-");
  ASSERT_FALSE(outside.empty());
  ASSERT_EQ(zvplatform::host::MakeDirs(outside + "/optical/D"), 0);
  ASSERT_EQ(zvplatform::host::WriteFileAtomic(outside + "/optical/D/session-1.iso", "KEEP"), 0);
  ASSERT_EQ(zvplatform::host::MakeDirs(b.Folder() + "/state/optical/D"), 0);
  ss::g_state = b.Folder() + "/state";
  ss::g_outside = outside;
  ss::g_swapped = false;
  {
    zvplatform::host::ScopedHostCall lstat(&zvplatform::host::HostCalls::lstat, &ss::Lstat);
    zvplatform::host::ScopedHostCall fstatAt(&zvplatform::host::HostCalls::fstatAt, &ss::FstatAt);
    zvsim::Eject(u'D');  // the disc goes, and its images with it
  }
  EXPECT_TRUE(ss::g_swapped) << "the images' removal was not met";
  std::string kept;
  EXPECT_EQ(zvplatform::host::ReadWholeFile(outside + "/optical/D/session-1.iso", &kept), 0);
  EXPECT_EQ(kept, "KEEP");
  if (ss::g_swapped) {
    std::filesystem::remove(ss::g_state);
    std::filesystem::rename(ss::g_state + ".saved", ss::g_state);
  }
  zvplatform::RemoveMachineFolder(outside);
}

// A machine folder that cannot be made says why, so that a program can tell its user.
TEST(MachineXmlTest, MachineFolderFailuresKeepTheirCause) {
  {
    zvplatform::host::ScopedHostCall guard(&zvplatform::host::HostCalls::mkdtemp,
                                           +[](const char*, std::string*) -> int { return -13; /* EACCES */ });
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(zvplatform::NewMachineFolder("zv-denied-"), "");
    EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  }
  std::string folder = zvplatform::NewMachineFolder("zv-notafolder-");
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(zvplatform::host::WriteFileAtomic(folder + "/plain", "not a folder"), 0);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(zvplatform::WriteDefaultMachine(folder + "/plain"));
  EXPECT_LAST_ERROR(ERROR_PATH_NOT_FOUND);
  zvplatform::RemoveMachineFolder(folder);
}

TEST(MachineBuilderDeathTest, AMachineFolderThatCannotBeMadeSaysWhy) {
  EXPECT_DEATH(
      {
        zvplatform::host::ScopedHostCall guard(&zvplatform::host::HostCalls::mkdtemp,
                                               +[](const char*, std::string*) -> int { return -13; /* EACCES */ });
        MachineBuilder b;
      },
      "MachineBuilder: cannot make a machine folder under the temporary folder: error 5 ");
}

}  // namespace
