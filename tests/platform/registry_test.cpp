/*
 * Exercises the emulated Win32 registry API end to end on a machine built by MachineBuilder. Keys
 * and values go through RegCreateKeyExW, RegSetValueExW, RegQueryValueExW and related calls, and
 * the results are checked both through the API and as the text of the store file or of a loaded
 * hive file. Small helpers wrap handles, set or read one value, and toggle SeRestorePrivilege for
 * hive loading. HostCallSweep and per-test ScopedHostCall guards replace host file calls, so
 * failures can be injected and the files checked to be wholly old or wholly new afterwards. Other
 * tests cover case folding, WOW64 redirection, depth limits, concurrent writers and files changed
 * on disk.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/registry_seed.h"
#include "platform/testing/tools.h"
#include "platform/testing/win32_test.h"
#include "win/registry.h"
#include "win/files.h"
#include "win/security.h"

namespace {

using zvtesting::MachineBuilder;

// This is a path below a root key and names no root itself, so tests pass it together with
// HKEY_LOCAL_MACHINE.
constexpr WCHAR kVendor[] = u"SOFTWARE\\Vendor";

// Copies the UTF-16 units byte for byte in the host's byte order. The view's length decides
// whether a terminator is included.
std::vector<BYTE> Bytes(std::u16string_view s) {
  std::vector<BYTE> out(s.size() * 2);
  std::memcpy(out.data(), s.data(), out.size());
  return out;
}

// A key closed at the end of the scope.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    // Tests that close a handle themselves reset h to nullptr, so the destructor does not close it
    // again.
    if (h) RegCloseKey(h);
  }
};

// Creates or opens subKey with KEY_WRITE and then sets one value. The first nonzero error code is
// returned, so a failed create never reaches the set.
LONG SetValue(HKEY root, const WCHAR* subKey, const WCHAR* name, DWORD type, const std::vector<BYTE>& data) {
  Key k;
  LONG rc = RegCreateKeyExW(root, subKey, 0, nullptr, 0, KEY_WRITE, nullptr, &k.h, nullptr);
  if (rc) return rc;
  return RegSetValueExW(k.h, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// Reads a value into a buffer of `size` bytes (no buffer when size is -1).
struct Read {
  LONG rc;
  DWORD type;
  DWORD size;
  std::vector<BYTE> data;
};
Read ReadValue(HKEY root, const WCHAR* subKey, const WCHAR* name, long size, REGSAM sam = KEY_READ) {
  // type starts as 0xEEEE and the buffer as 0xCC bytes, so tests can tell whether a failing call
  // wrote to them. size is the buffer size going in and the byte count coming out.
  Read r{0, 0xEEEE, static_cast<DWORD>(size < 0 ? 0 : size), std::vector<BYTE>(size < 0 ? 0 : size, 0xCC)};
  Key k;
  r.rc = RegOpenKeyExW(root, subKey, 0, sam, &k.h);
  if (r.rc) return r;
  // A negative size passes no data buffer, so the call reports only the type and the size needed.
  r.rc = RegQueryValueExW(k.h, name, nullptr, &r.type, size < 0 ? nullptr : r.data.data(), &r.size);
  return r;
}

std::string StoreText(const MachineBuilder& m) {
  std::string text;
  // Reads the store file straight from the host, bypassing the registry API, so tests see exactly
  // what is on disk. The read's result is ignored, so a missing file gives empty text.
  zvplatform::host::ReadWholeFile(m.Folder() + "/state/registry.reg", &text);
  return text;
}

bool EnableRestorePrivilege(bool on) {
  HANDLE token = nullptr;
  // RegLoadKeyW and RegUnLoadKeyW check this privilege. Success also requires the last error to be
  // 0, because AdjustTokenPrivileges can succeed without assigning the privilege.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  // Holds one privilege entry, whose LUID is filled in below. Attribute 0 clears the enabled flag
  // when on is false.
  TOKEN_PRIVILEGES tp{1, {{{0, 0}, on ? SE_PRIVILEGE_ENABLED : 0u}}};
  const bool ok = LookupPrivilegeValueW(nullptr, u"SeRestorePrivilege", &tp.Privileges[0].Luid) &&
                  AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) && GetLastError() == 0;
  CloseHandle(token);
  return ok;
}

namespace hc = zvplatform::host;

// Fails the n-th host call made while `failAt` is set (0: none), with EIO: every open, read,
// write, flush, rename, lock and close a store change makes on the way. A failing close still
// releases the descriptor, as the host's does.
struct HostCallSweep {
  // calls counts the intercepted host calls made while failAt is nonzero.
  static inline unsigned calls = 0;
  static inline unsigned failAt = 0;
  // With failAt at 0 the && short-circuits, so nothing is counted. Otherwise only call number
  // failAt fails, and exactly one call fails per run.
  static bool Fail() { return failAt && ++calls == failAt; }
  static const hc::HostCalls& Real() { return hc::RealCalls(); }

  // Each member swaps one HostCalls entry for a forwarding lambda while the sweep object lives.
  // The unary + turns each captureless lambda into a plain function pointer.
  hc::ScopedHostCall<decltype(hc::HostCalls::open)> open{
      &hc::HostCalls::open, +[](const char* p, unsigned f, unsigned m) { return Fail() ? -EIO : Real().open(p, f, m); }};
  // The real close runs before the failure is reported, so the descriptor is released even in the
  // failing run.
  hc::ScopedHostCall<decltype(hc::HostCalls::close)> close{&hc::HostCalls::close, +[](int fd) {
                                                              const bool fail = Fail();
                                                              const int r = Real().close(fd);
                                                              return fail ? -EIO : r;
                                                            }};
  hc::ScopedHostCall<decltype(hc::HostCalls::pread)> pread{
      &hc::HostCalls::pread, +[](int fd, void* b, std::size_t n, std::uint64_t o) -> std::int64_t {
        return Fail() ? -EIO : Real().pread(fd, b, n, o);
      }};
  hc::ScopedHostCall<decltype(hc::HostCalls::pwrite)> pwrite{
      &hc::HostCalls::pwrite, +[](int fd, const void* b, std::size_t n, std::uint64_t o) -> std::int64_t {
        return Fail() ? -EIO : Real().pwrite(fd, b, n, o);
      }};
  hc::ScopedHostCall<decltype(hc::HostCalls::fsync)> fsync{&hc::HostCalls::fsync,
                                                            +[](int fd) { return Fail() ? -EIO : Real().fsync(fd); }};
  hc::ScopedHostCall<decltype(hc::HostCalls::rename)> rename{
      &hc::HostCalls::rename,
      +[](const char* a, const char* b, bool n) { return Fail() ? -EIO : Real().rename(a, b, n); }};
  hc::ScopedHostCall<decltype(hc::HostCalls::unlink)> unlink{
      &hc::HostCalls::unlink, +[](const char* p) { return Fail() ? -EIO : Real().unlink(p); }};
  hc::ScopedHostCall<decltype(hc::HostCalls::flock)> flock{
      &hc::HostCalls::flock, +[](int fd, bool x) { return Fail() ? -EIO : Real().flock(fd, x); }};
  hc::ScopedHostCall<decltype(hc::HostCalls::mkdir)> mkdir{
      &hc::HostCalls::mkdir, +[](const char* p, unsigned m) { return Fail() ? -EIO : Real().mkdir(p, m); }};
  hc::ScopedHostCall<decltype(hc::HostCalls::lstat)> lstat{
      &hc::HostCalls::lstat, +[](const char* p, hc::Stat* st) { return Fail() ? -EIO : Real().lstat(p, st); }};
  hc::ScopedHostCall<decltype(hc::HostCalls::fstat)> fstat{
      &hc::HostCalls::fstat, +[](int fd, hc::Stat* st) { return Fail() ? -EIO : Real().fstat(fd, st); }};

  // Runs `op` with host call n failing; true when the fault fired.
  template <class F>
  static bool Run(unsigned n, F&& op) {
    // Resets the counter and arms failure number n around op. The result is true when at least n
    // calls were made, so call n was reached and failed. false means op finished first, which ends
    // a sweep.
    calls = 0;
    failAt = n;
    op();
    failAt = 0;
    return calls >= n;
  }
};

class RegistryTest : public ::testing::Test {
 protected:
  // Each test gets a freshly built machine; m stays in the fixture so tests can reach its folder
  // and files.
  void SetUp() override { m.Build(); }
  MachineBuilder m;
};

}  // namespace

TEST_F(RegistryTest, ReadsGiveStoredBytesAndMissingOnesLeaveOutputsAlone) {
  // Four values: text with a terminator, text without one, no bytes at all, and a dword whose
  // bytes are stored as given.
  ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, kVendor, u"Path", REG_SZ, Bytes(std::u16string(u"C:\\A\0", 5))), 0);
  ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, kVendor, u"NoTerm", REG_SZ, Bytes(u"AB")), 0);
  ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, kVendor, u"Empty", REG_SZ, {}), 0);
  ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, kVendor, u"Count", REG_DWORD, {0x41, 0, 0x42, 0}), 0);
  struct Case {
    const char* why;
    const WCHAR* subKey;
    const WCHAR* name;
    long size;  // -1: no buffer, size query only
    LONG rc;
    DWORD type;
    DWORD size_out;
    std::vector<BYTE> data;
  };
  // On success, size_out is the stored byte count; for example "C:\A" plus its terminator is 5
  // units, or 10 bytes. A short buffer gives ERROR_MORE_DATA along with the needed size and the
  // type. A missing key or value leaves type and size at their input values, 0xEEEE and 8. A
  // leading separator is refused, while doubled separators inside or at the end are accepted.
  const std::vector<Case> cases = {
      {"text with terminator", kVendor, u"Path", 64, 0, REG_SZ, 10, Bytes(std::u16string(u"C:\\A\0", 5))},
      {"text stored without terminator reads back without one", kVendor, u"NoTerm", 64, 0, REG_SZ, 4, Bytes(u"AB")},
      {"empty value", kVendor, u"Empty", 64, 0, REG_SZ, 0, {}},
      {"dword", kVendor, u"Count", 64, 0, REG_DWORD, 4, {0x41, 0, 0x42, 0}},
      {"size query", kVendor, u"Path", -1, 0, REG_SZ, 10, {}},
      {"short buffer gives the size needed", kVendor, u"Path", 4, ERROR_MORE_DATA, REG_SZ, 10, {}},
      {"names fold case", u"software\\VENDOR", u"path", 64, 0, REG_SZ, 10, Bytes(std::u16string(u"C:\\A\0", 5))},
      {"missing value", kVendor, u"Nope", 8, ERROR_FILE_NOT_FOUND, 0xEEEE, 8, {}},
      {"missing key", u"SOFTWARE\\Nope", u"Path", 8, ERROR_FILE_NOT_FOUND, 0xEEEE, 8, {}},
      {"leading separator", u"\\SOFTWARE\\Vendor", u"Path", 8, ERROR_BAD_PATHNAME, 0xEEEE, 8, {}},
      {"doubled separators read as one", u"SOFTWARE\\\\Vendor\\\\", u"Path", 64, 0, REG_SZ, 10,
       Bytes(std::u16string(u"C:\\A\0", 5))},
      {"doubled leading separator", u"\\\\SOFTWARE\\Vendor", u"Path", 8, ERROR_BAD_PATHNAME, 0xEEEE, 8, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Read r = ReadValue(HKEY_LOCAL_MACHINE, c.subKey, c.name, c.size);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.size, c.size_out);
    // Only the first size bytes are compared; the rest of the 64-byte buffer keeps its 0xCC
    // filler.
    if (c.rc == 0 && c.size >= 0) {
      r.data.resize(r.size);
      EXPECT_EQ(r.data, c.data);
    }
    // Every failure, including ERROR_MORE_DATA, must leave each byte of a supplied buffer at 0xCC.
    if (c.rc != 0 && c.size > 0) {
      EXPECT_EQ(r.data, std::vector<BYTE>(c.size, 0xCC)) << "output touched";
    }
  }
}

TEST_F(RegistryTest, HandlesKeepTheirRightsAndSeeDeletion) {
  Key parent, child;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVendor, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parent.h, nullptr), 0);
  DWORD disposition = 0;
  // The child is opened with KEY_READ only, so setting a value through it is denied even though
  // the parent has full access.
  ASSERT_EQ(RegCreateKeyExW(parent.h, u"Child", 0, nullptr, 0, KEY_READ, nullptr, &child.h, &disposition), 0);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  const BYTE one[4] = {1, 0, 0, 0};
  EXPECT_EQ(RegSetValueExW(child.h, u"v", 0, REG_DWORD, one, 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), ERROR_ACCESS_DENIED) << "a key with sub-keys stays";
  // Deleting through the parent handle succeeds while the child handle is still open. That handle
  // then answers ERROR_KEY_DELETED, and a second delete finds nothing.
  EXPECT_EQ(RegDeleteKeyW(parent.h, u"Child"), 0);
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExW(child.h, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyW(parent.h, u"Child"), ERROR_FILE_NOT_FOUND);
  // A second close gives ERROR_INVALID_HANDLE, and h is reset so the Key destructor does not try a
  // third time.
  EXPECT_EQ(RegCloseKey(child.h), 0);
  EXPECT_EQ(RegCloseKey(child.h), ERROR_INVALID_HANDLE);
  child.h = nullptr;
}

TEST_F(RegistryTest, EnumerationOrderAndShortBuffers) {
  // Sub-keys are created out of order and in mixed case. Enumeration must return them as Alpha,
  // beta, gamma, while values come back in the order they were set.
  for (const WCHAR* name : {u"beta", u"Alpha", u"gamma"}) {
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(u"Software\\E\\") + name).c_str(), 0, nullptr, 0,
                              KEY_READ, nullptr, &k.h, nullptr),
              0);
  }
  ASSERT_EQ(SetValue(HKEY_CURRENT_USER, u"Software\\E", u"z", REG_BINARY, {1}), 0);
  ASSERT_EQ(SetValue(HKEY_CURRENT_USER, u"Software\\E", u"a", REG_BINARY, {2, 3}), 0);
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\E", 0, KEY_READ, &k.h), 0);
  std::vector<std::u16string> keys;
  for (DWORD i = 0;; ++i) {
    WCHAR name[16];
    DWORD n = 16;
    LONG rc = RegEnumKeyExW(k.h, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, 0);
    // n comes back as the name length without its terminator.
    keys.emplace_back(name, n);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  WCHAR small[5];
  DWORD n = 5;
  EXPECT_EQ(RegEnumKeyExW(k.h, 0, small, &n, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA)
      << "\"Alpha\" needs 6 units with its terminator";

  WCHAR name[4];
  // nameUnits counts WCHARs and size counts bytes. The 2 bytes of "a" do not fit the 1-byte
  // buffer, so size is set to the 2 needed.
  DWORD nameUnits = 4, type = 0, size = 1;
  BYTE data[1];
  EXPECT_EQ(RegEnumValueW(k.h, 1, name, &nameUnits, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 2u) << "values in the order they were set: \"a\" is second";
  nameUnits = 4;
  // Passing no data buffer with size 0 succeeds and reports the size needed, which is 1 byte for
  // "z".
  size = 0;
  EXPECT_EQ(RegEnumValueW(k.h, 0, name, &nameUnits, nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(std::u16string(name, nameUnits), u"z");
  EXPECT_EQ(size, 1u);
  // Index 2 is past the two values, so the end of enumeration is reported.
  EXPECT_EQ(RegEnumValueW(k.h, 2, name, &nameUnits, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, StoreFileIsTheTextFormWrittenWhole) {
  ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, kVendor, u"InstallPath", REG_SZ, Bytes(std::u16string(u"C:\\Prog\0", 8))), 0);
  ASSERT_EQ(SetValue(HKEY_CURRENT_USER, u"Control Panel\\Desktop", u"ScreenSaveActive", REG_SZ,
                     Bytes(std::u16string(u"1\0", 2))),
            0);
  // After each change the store holds the whole tree: every key gets a section, even when empty,
  // and each parent comes before its children. The sz form drops the stored terminator and doubles
  // backslashes. The built machine supplies the other keys such as SOFTWARE\Classes and
  // HKEY_USERS.
  EXPECT_EQ(StoreText(m),
            "ZV-REGISTRY 1\n"
            "[HKEY_CURRENT_USER]\n"
            "[HKEY_CURRENT_USER\\Control Panel]\n"
            "[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"
            "\"ScreenSaveActive\"=sz:\"1\"\n"
            "[HKEY_CURRENT_USER\\Software]\n"
            "[HKEY_LOCAL_MACHINE]\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes]\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\n"
            "\"InstallPath\"=sz:\"C:\\\\Prog\"\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM]\n"
            "[HKEY_USERS]\n");
}

// A 32-bit process under WOW64 reads and writes HKLM\SOFTWARE through Wow6432Node unless it asks
// for the 64-bit view; without WOW64 the view flags change nothing.
TEST(RegistryViewTest, SoftwareOfA32BitProcessIsRedirectedOnlyUnderWow64) {
  for (bool wow64 : {true, false}) {
    SCOPED_TRACE(wow64 ? "WOW64" : "32-bit Windows");
    MachineBuilder m;
    // Passing x64 with true gives the WOW64 case and x86 with false gives the 32-bit case,
    // matching the trace labels.
    m.Architecture(wow64 ? u"x64" : u"x86", wow64).Build();
    // The plain write uses the default view, then 64 is written through KEY_WOW64_64KEY. Under
    // WOW64 the two writes land in different keys; otherwise the second overwrites the first.
    ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, kVendor, u"Bits", REG_DWORD, {32, 0, 0, 0}), 0);
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVendor, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &k.h,
                              nullptr),
              0);
    const BYTE bits64[4] = {64, 0, 0, 0};
    ASSERT_EQ(RegSetValueExW(k.h, u"Bits", 0, REG_DWORD, bits64, 4), 0);

    // Each read asks for 4 bytes and takes the first byte as the value written.
    const BYTE defaultView = ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"Bits", 4).data[0];
    const BYTE view64 = ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"Bits", 4, KEY_READ | KEY_WOW64_64KEY).data[0];
    const BYTE view32 = ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"Bits", 4, KEY_READ | KEY_WOW64_32KEY).data[0];
    // Reading Wow6432Node directly through the 64-bit view shows where the 32-bit write was
    // stored. Without WOW64 that node does not exist.
    const Read node = ReadValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Vendor", u"Bits", 4, KEY_READ | KEY_WOW64_64KEY);
    if (wow64) {
      EXPECT_EQ(defaultView, 32);
      EXPECT_EQ(view32, 32);
      EXPECT_EQ(view64, 64);
      EXPECT_EQ(node.rc, 0);
      EXPECT_EQ(node.data[0], 32);
    } else {
      EXPECT_EQ(defaultView, 64);
      EXPECT_EQ(view32, 64);
      EXPECT_EQ(node.rc, ERROR_FILE_NOT_FOUND);
    }
  }
}

TEST_F(RegistryTest, OfflineHiveLoadsWritesThroughAndUnloads) {
  // The hive file is created at one spelling of the path and loaded through a differently cased
  // one, so the load depends on the path being matched without regard to case.
  m.Drive(u'C').File(u"C:\\Windows\\System32\\config\\SOFTWARE", "ZV-HIVE 1\n[\\]\n[\\Vendor]\n\"Ver\"=sz:\"7\"\n");
  constexpr WCHAR kHive[] = u"C:\\WINDOWS\\system32\\config\\software";

  // Checks run in this order. Without the privilege the load fails first. With it,
  // HKEY_CURRENT_USER as root is refused, a missing file gives ERROR_FILE_NOT_FOUND, and a second
  // load under the same name gives ERROR_ALREADY_EXISTS.
  EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST", kHive), ERROR_PRIVILEGE_NOT_HELD);
  ASSERT_TRUE(EnableRestorePrivilege(true));
  EXPECT_EQ(RegLoadKeyW(HKEY_CURRENT_USER, u"TEST", kHive), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST", u"C:\\nothing"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST", kHive), 0);
  EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST", kHive), ERROR_ALREADY_EXISTS);

  Read r = ReadValue(HKEY_LOCAL_MACHINE, u"TEST\\Vendor", u"Ver", 16);
  EXPECT_EQ(r.rc, 0);
  // Size 4 is "7" plus its terminator in UTF-16.
  EXPECT_EQ(r.size, 4u);
  // Creating a key and a value inside the hive rewrites the whole hive file, with the root as [\].
  // The store gains none of the hive's keys.
  ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, u"TEST\\Vendor\\New", u"x", REG_DWORD, {5, 0, 0, 0}), 0);
  EXPECT_EQ(m.ReadFile(u"C:\\Windows\\System32\\config\\SOFTWARE"),
            "ZV-HIVE 1\n[\\]\n[\\Vendor]\n\"Ver\"=sz:\"7\"\n[\\Vendor\\New]\n\"x\"=dword:00000005\n");
  EXPECT_EQ(StoreText(m).find("Vendor"), std::string::npos) << "hive content stays out of the store";

  // Only a mounted key can be unloaded. After unloading, its keys vanish and a second unload finds
  // nothing. With the privilege off, the privilege error comes back even for a name that is not
  // loaded, so that check comes first.
  EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), ERROR_INVALID_PARAMETER) << "not a hive";
  EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST"), 0);
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, u"TEST\\Vendor", u"Ver", 16).rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST"), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(EnableRestorePrivilege(false));
  EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST"), ERROR_PRIVILEGE_NOT_HELD);
}

TEST_F(RegistryTest, InjectedFaultIsAnsweredAndChangesNothing) {
  // The fault makes RegSetValueExW fail with ERROR_WRITE_FAULT for keys matching the pattern, and
  // Hits counts the calls it caught. The read afterwards shows that the failed set stored no
  // value.
  zvtesting::ScopedFault fault("RegSetValueExW", ERROR_WRITE_FAULT, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\*");
  EXPECT_EQ(SetValue(HKEY_LOCAL_MACHINE, kVendor, u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_WRITE_FAULT);
  EXPECT_EQ(fault.Hits(), 1u);
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"v", 4).rc, ERROR_FILE_NOT_FOUND);
}

// Processes sharing a machine each rewrite the whole store; the machine's lock must keep every key.
TEST_F(RegistryTest, TwoProcessesWritingTheStoreLoseNoKey) {
  constexpr int kKeysPerProcess = 40;
  std::vector<int> exitCodes;
  // Runs the lambda in two child processes with index 0 and 1 and collects their exit codes. Each
  // process creates 40 distinct keys named P<child>K<letter><letter>; for example, i=27 in child 1
  // gives P1KBb.
  ASSERT_EQ(zvplatform::host::RunInChildProcesses(2,
                                                  [](int child) {
                                                    for (int i = 0; i < kKeysPerProcess; ++i) {
                                                      const std::u16string sub =
                                                          u"SOFTWARE\\Race\\P" + std::u16string(1, u'0' + child) +
                                                          u"K" + std::u16string(1, u'A' + i % 26) +
                                                          std::u16string(1, u'a' + i / 26);
                                                      Key k;
                                                      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub.c_str(), 0, nullptr, 0,
                                                                          KEY_WRITE, nullptr, &k.h, nullptr))
                                                        return 1;
                                                    }
                                                    return 0;
                                                  },
                                                  &exitCodes),
            0);
  EXPECT_EQ(exitCodes, (std::vector<int>{0, 0}));
  Key race;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Race", 0, KEY_READ, &race.h), 0);
  DWORD count = 0;
  WCHAR name[16];
  // n is reset to the buffer size before each call, since the call overwrites it. Eighty keys
  // means neither process's rewrite of the store dropped the other's keys.
  for (DWORD n = 16; RegEnumKeyExW(race.h, count, name, &n, nullptr, nullptr, nullptr, nullptr) == 0; n = 16) ++count;
  EXPECT_EQ(count, 2u * kKeysPerProcess);
}

TEST(RegistrySeedTest, SeedsPhysicalPathsWithExactValues) {
  MachineBuilder m;
  m.Architecture(u"x64", true).Build();
  // The seed text is written at physical paths. The value placed under Wow6432Node is the one the
  // 32-bit default view reads as SOFTWARE\Vendor. @ names the unnamed value, which is read back
  // below by passing a null name.
  zvtesting::SeedRegistry(R"([HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Vendor]
"InstallPath"=sz:"C:\\Program Files\\Vendor"
"Raw"=hex(1):41,00
[HKEY_CURRENT_USER\Software\Vendor]
@=dword:00000007
)");
  Read path = ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"InstallPath", 64);  // the 32-bit view of a WOW64 machine
  EXPECT_EQ(path.rc, 0);
  path.data.resize(path.size);
  // 24 units: the 23 characters of the path plus its terminator.
  EXPECT_EQ(path.data, Bytes(std::u16string(u"C:\\Program Files\\Vendor\0", 24)));
  // hex(1):41,00 stays exactly two bytes; no terminator is added.
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"Raw", 8).size, 2u);
  Read dword = ReadValue(HKEY_CURRENT_USER, u"Software\\Vendor", nullptr, 4);
  EXPECT_EQ(dword.type, REG_DWORD);
  EXPECT_EQ(dword.data[0], 7);
}

// One failed read of the store used to read as an empty store that the change then wrote back:
// 50 values became 0, with success reported.
TEST_F(RegistryTest, FailedReadOfTheStoreLeavesItWholeAndIsReported) {
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, kVendor, (u"v" + std::u16string(1, u'A' + i % 26) + std::u16string(1, u'a' + i / 26)).c_str(),
                       REG_DWORD, {BYTE(i), 0, 0, 0}),
              0);
  const std::string before = StoreText(m);
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVendor, 0, KEY_ALL_ACCESS, &k.h), 0);
  struct Case {
    const char* why;
    std::function<LONG()> call;
  };
  const BYTE one[4] = {1, 0, 0, 0};
  // Three changes and one plain query are each run against two failures of the store read.
  const std::vector<Case> cases = {
      {"set value", [&] { return RegSetValueExW(k.h, u"new", 0, REG_DWORD, one, 4); }},
      {"delete value", [&] { return RegDeleteValueW(k.h, u"vAa"); }},
      {"create key", [&] {
         Key sub;
         return RegCreateKeyExW(k.h, u"Sub", 0, nullptr, 0, KEY_WRITE, nullptr, &sub.h, nullptr);
       }},
      {"query value", [&] {
         DWORD size = 4;
         BYTE data[4];
         return RegQueryValueExW(k.h, u"vAa", nullptr, nullptr, data, &size);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The store's open (below the state folder) at the descriptor limit, then a read error on the
    // store itself.
    {
      hc::ScopedHostCall<decltype(hc::HostCalls::openAt)> guard(
          &hc::HostCalls::openAt, +[](int dir, const char* p, unsigned f, unsigned mode) {
            // Only the open of registry.reg fails, with EMFILE, which comes back as
            // ERROR_TOO_MANY_OPEN_FILES; every other openAt goes through.
            return std::string_view(p) == "registry.reg" ? -EMFILE : hc::RealCalls().openAt(dir, p, f, mode);
          });
      EXPECT_EQ(c.call(), ERROR_TOO_MANY_OPEN_FILES);
    }
    {
      hc::ScopedHostCall<decltype(hc::HostCalls::pread)> guard(
          &hc::HostCalls::pread, +[](int, void*, std::size_t, std::uint64_t) -> std::int64_t { return -EIO; });
      EXPECT_EQ(c.call(), ERROR_IO_DEVICE);
    }
    // The file must still hold all 50 values byte for byte, showing that nothing was written after
    // the failed read.
    EXPECT_EQ(StoreText(m), before);
  }
}

// Every host call of a change failing in turn: each run ends with the store (and the hive file of
// a change inside a loaded hive) exactly as before and an error, or exactly as after and success.
TEST_F(RegistryTest, FaultSweepOverEveryHostCallOfAChangeEndsOldOrNew) {
  m.Drive(u'C').File(u"C:\\hive.dat", "ZV-HIVE 1\n[\\]\n[\\Vendor]\n\"Ver\"=sz:\"7\"\n");
  ASSERT_TRUE(EnableRestorePrivilege(true));
  ASSERT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST", u"C:\\hive.dat"), 0);
  ASSERT_TRUE(EnableRestorePrivilege(false));
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, kVendor, (u"v" + std::u16string(1, u'0' + i)).c_str(), REG_DWORD, {BYTE(i), 0, 0, 0}), 0);
  // Setting the unnamed value creates an Empty key with no sub-keys, for the delete-key case to
  // remove.
  ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\Empty", nullptr, REG_SZ, {}), 0);

  const std::string storePath = m.Folder() + "/state/registry.reg";
  const std::string hivePath = m.HostPath(u"C:\\hive.dat");
  // Joins the store and hive file texts around a separator, so one string captures both and
  // restore can split them at the first separator.
  const auto state = [&] {
    std::string store, hive;
    hc::ReadWholeFile(storePath, &store);
    hc::ReadWholeFile(hivePath, &hive);
    return store + "\n--\n" + hive;
  };
  const auto restore = [&](const std::string& s) {
    const auto cut = s.find("\n--\n");
    ASSERT_EQ(hc::WriteFileAtomic(storePath, s.substr(0, cut)), 0);
    ASSERT_EQ(hc::WriteFileAtomic(hivePath, s.substr(cut + 4)), 0);
  };
  const BYTE nine[4] = {9, 0, 0, 0};
  struct Case {
    const char* why;
    std::function<LONG()> change;
  };
  const std::vector<Case> cases = {
      {"set value", [&] { return RegSetValueExW(HKEY_LOCAL_MACHINE, u"v9", 0, REG_DWORD, nine, 4); }},
      {"set value in a key", [&] {
         Key k;
         LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVendor, 0, KEY_WRITE, &k.h);
         return rc ? rc : RegSetValueExW(k.h, u"v2", 0, REG_DWORD, nine, 4);
       }},
      {"delete value", [&] {
         Key k;
         LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVendor, 0, KEY_WRITE, &k.h);
         return rc ? rc : RegDeleteValueW(k.h, u"v3");
       }},
      {"create key", [&] {
         Key k;
         return RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\New\\Deeper", 0, nullptr, 0, KEY_WRITE,
                                nullptr, &k.h, nullptr);
       }},
      {"delete key", [&] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\Empty"); }},
      {"set value in a loaded hive", [&] {
         Key k;
         LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"TEST\\Vendor", 0, KEY_WRITE, &k.h);
         return rc ? rc : RegSetValueExW(k.h, u"Ver", 0, REG_DWORD, nine, 4);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case first runs without faults to record the after state, which must differ from
    // before.
    const std::string before = state();
    ASSERT_EQ(c.change(), 0);
    const std::string after = state();
    ASSERT_NE(after, before);
    unsigned n = 1, failures = 0;
    // n counts up from 1. Each run restores the before state, fails host call n and checks the
    // outcome. The loop ends when the change finishes without reaching call n, which must then be
    // a plain success.
    for (;; ++n) {
      restore(before);
      LONG rc = 0;
      bool fired = false;
      {
        // The sweep lives only in this block, so the real host calls are back in place before
        // state() reads the files.
        HostCallSweep sweep;
        fired = HostCallSweep::Run(n, [&] { rc = c.change(); });
      }
      const std::string now = state();
      if (!fired) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(now, after);
        break;
      }
      // A run that fails a call but reports success must have the full change on disk. A reported
      // error must leave both files exactly as before.
      if (rc == 0) {
        EXPECT_EQ(now, after) << "success claimed with host call " << n << " failing, but the change is not on disk";
      } else {
        ++failures;
        EXPECT_EQ(now, before) << "error " << rc << " with host call " << n << " failing, but the store changed";
      }
    }
    EXPECT_GT(failures, 0u);
    EXPECT_GT(n, 3u) << "the sweep reached the store's read, write and rename";
    // Puts the files back so the next case starts from the same state.
    restore(before);
  }
}

// Windows stops at 512 levels; a deeper store or hive file is refused, never walked or rewritten.
TEST_F(RegistryTest, KeyDepthIsCappedAt512ForTheApiStoresAndHives) {
  std::u16string path = u"SOFTWARE";
  // HKEY_LOCAL_MACHINE and SOFTWARE are levels 1 and 2, and the loop adds K for levels 3 to 512,
  // so k ends up at exactly level 512.
  for (int depth = 3; depth <= 512; ++depth) path += u"\\K";  // HKEY_LOCAL_MACHINE\SOFTWARE\K...: 512 levels
  Key k;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k.h, nullptr), 0);
  Key tooDeep;
  // One more level fails with ERROR_BAD_PATHNAME, whether created relative to the deepest handle
  // or by full path.
  EXPECT_EQ(RegCreateKeyExW(k.h, u"K", 0, nullptr, 0, KEY_WRITE, nullptr, &tooDeep.h, nullptr), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (path + u"\\K").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &tooDeep.h, nullptr),
            ERROR_BAD_PATHNAME);

  std::string deep = "[HKEY_LOCAL_MACHINE";
  for (int i = 0; i < 10000; ++i) deep += "\\K";
  deep += "]\n";
  // A store holding a 10000-level key is written straight to disk. Both a change and a read must
  // answer ERROR_BADDB, and the file must be left as it was.
  const std::string stored = "ZV-REGISTRY 1\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\n\"v\"=dword:00000001\n" + deep;
  ASSERT_EQ(hc::WriteFileAtomic(m.Folder() + "/state/registry.reg", stored), 0);
  const BYTE one[4] = {1, 0, 0, 0};
  EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"x", 0, REG_DWORD, one, 4), ERROR_BADDB);
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"v", 4).rc, ERROR_BADDB);
  EXPECT_EQ(StoreText(m), stored);

  // Resetting to an empty store means the following load meets only the deep hive.
  ASSERT_EQ(hc::WriteFileAtomic(m.Folder() + "/state/registry.reg", "ZV-REGISTRY 1\n"), 0);
  m.Drive(u'C').File(u"C:\\deep.dat", "ZV-HIVE 1\n[\\" + deep.substr(std::string("[HKEY_LOCAL_MACHINE\\").size()));
  ASSERT_TRUE(EnableRestorePrivilege(true));
  EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST", u"C:\\deep.dat"), ERROR_BADDB);
  ASSERT_TRUE(EnableRestorePrivilege(false));
}

// A loaded hive is kept by its Windows path and reached as every file is: its folder made a link out
// after the load, the value was read from the outside file and the change written over it.
TEST_F(RegistryTest, ALoadedHiveWhoseFolderIsLinkedOutIsNeitherReadNorWritten) {
  // This hive file has no [\] line; the later write adds it, as the final expected text shows.
  m.Drive(u'C').File(u"C:\\hives\\user.dat", "ZV-HIVE 1\n[\\Vendor]\n\"Ver\"=sz:\"INSIDE\"\n");
  ASSERT_TRUE(EnableRestorePrivilege(true));
  ASSERT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST", u"C:\\hives\\user.dat"), 0);
  ASSERT_TRUE(EnableRestorePrivilege(false));
  // The store records the mount by the hive's Windows path, not by a host path.
  EXPECT_NE(StoreText(m).find("=C:\\hives\\user.dat\n"), std::string::npos) << StoreText(m);
  zvtesting::ScratchFolder outside;
  const std::string secret = "ZV-HIVE 1\n[\\Vendor]\n\"Ver\"=sz:\"OUTSIDE-HIVE-VALUE\"\n";
  std::ofstream(outside / "user.dat", std::ios::binary) << secret;
  const std::string hives = m.HostPath(u"C:\\hives");
  // The hives folder is moved aside and replaced by a symbolic link to a scratch folder holding a
  // different hive. Since the hive is reached by its Windows path, both the read and the write
  // must fail, and the outside file must stay byte for byte.
  std::filesystem::rename(hives, hives + ".saved");
  std::filesystem::create_directory_symlink(outside.Path(), hives);
  const Read r = ReadValue(HKEY_LOCAL_MACHINE, u"TEST\\Vendor", u"Ver", 64);
  EXPECT_NE(r.rc, 0) << "read " << std::string(r.data.begin(), r.data.end());
  EXPECT_NE(SetValue(HKEY_LOCAL_MACHINE, u"TEST\\Vendor", u"New", REG_DWORD, {5, 0, 0, 0}), 0);
  std::string now;
  ASSERT_EQ(hc::ReadWholeFile(outside / "user.dat", &now), 0);
  EXPECT_EQ(now, secret);
  // The folder back in its place, the hive is read and written again.
  std::filesystem::remove(hives);
  std::filesystem::rename(hives + ".saved", hives);
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, u"TEST\\Vendor", u"Ver", 64).rc, 0);
  ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, u"TEST\\Vendor", u"New", REG_DWORD, {5, 0, 0, 0}), 0);
  EXPECT_EQ(m.ReadFile(u"C:\\hives\\user.dat"),
            "ZV-HIVE 1\n[\\]\n[\\Vendor]\n\"Ver\"=sz:\"INSIDE\"\n\"New\"=dword:00000005\n");
}

// Reads reuse the parsed store only while its bytes and its hives' bytes are unchanged: a file
// written behind the registry's back is seen at the next call.
TEST_F(RegistryTest, ReadsSeeFilesChangedOnDisk) {
  m.Drive(u'C').File(u"C:\\hive.dat", "ZV-HIVE 1\n[\\Vendor]\n\"Ver\"=sz:\"7\"\n");
  ASSERT_TRUE(EnableRestorePrivilege(true));
  ASSERT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST", u"C:\\hive.dat"), 0);
  ASSERT_TRUE(EnableRestorePrivilege(false));
  ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, kVendor, u"v", REG_DWORD, {1, 0, 0, 0}), 0);
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"v", 4).data[0], 1);
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, u"TEST\\Vendor", u"Ver", 4).data[0], '7');

  std::string store = StoreText(m);
  // The dword is changed on disk from 1 to 2 behind the API, and the next read must return 2.
  store.replace(store.find("dword:00000001"), 14, "dword:00000002");
  ASSERT_EQ(hc::WriteFileAtomic(m.Folder() + "/state/registry.reg", store), 0);
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"v", 4).data[0], 2);
  // Rewrites the hive file through the builder; the next read inside the mount must see "8".
  m.File(u"C:\\hive.dat", "ZV-HIVE 1\n[\\Vendor]\n\"Ver\"=sz:\"8\"\n");
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, u"TEST\\Vendor", u"Ver", 4).data[0], '8');
  // Deleting the hive file makes reads inside the mount return ERROR_FILE_NOT_FOUND.
  ASSERT_EQ(hc::Calls().unlink(m.HostPath(u"C:\\hive.dat").c_str()), 0);
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, u"TEST\\Vendor", u"Ver", 4).rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"v", 4).rc, 0) << "keys outside the hive stay readable";
}
