#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/registry_seed.h"
#include "platform/testing/win32_test.h"
#include "win/registry.h"
#include "win/files.h"
#include "win/security.h"

namespace {

using zvtesting::MachineBuilder;

constexpr WCHAR kVendor[] = u"SOFTWARE\\Vendor";

std::vector<BYTE> Bytes(std::u16string_view s) {
  std::vector<BYTE> out(s.size() * 2);
  std::memcpy(out.data(), s.data(), out.size());
  return out;
}

// A key closed at the end of the scope.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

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
  Read r{0, 0xEEEE, static_cast<DWORD>(size < 0 ? 0 : size), std::vector<BYTE>(size < 0 ? 0 : size, 0xCC)};
  Key k;
  r.rc = RegOpenKeyExW(root, subKey, 0, sam, &k.h);
  if (r.rc) return r;
  r.rc = RegQueryValueExW(k.h, name, nullptr, &r.type, size < 0 ? nullptr : r.data.data(), &r.size);
  return r;
}

std::string StoreText(const MachineBuilder& m) {
  std::string text;
  zvplatform::host::ReadWholeFile(m.Folder() + "/state/registry.reg", &text);
  return text;
}

bool EnableRestorePrivilege(bool on) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  TOKEN_PRIVILEGES tp{1, {{{0, 0}, on ? SE_PRIVILEGE_ENABLED : 0u}}};
  const bool ok = LookupPrivilegeValueW(nullptr, u"SeRestorePrivilege", &tp.Privileges[0].Luid) &&
                  AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) && GetLastError() == 0;
  CloseHandle(token);
  return ok;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { m.Build(); }
  MachineBuilder m;
};

}  // namespace

TEST_F(RegistryTest, ReadsGiveStoredBytesAndMissingOnesLeaveOutputsAlone) {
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Read r = ReadValue(HKEY_LOCAL_MACHINE, c.subKey, c.name, c.size);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.size, c.size_out);
    if (c.rc == 0 && c.size >= 0) {
      r.data.resize(r.size);
      EXPECT_EQ(r.data, c.data);
    }
    if (c.rc != 0 && c.size > 0) {
      EXPECT_EQ(r.data, std::vector<BYTE>(c.size, 0xCC)) << "output touched";
    }
  }
}

TEST_F(RegistryTest, HandlesKeepTheirRightsAndSeeDeletion) {
  Key parent, child;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVendor, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parent.h, nullptr), 0);
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(parent.h, u"Child", 0, nullptr, 0, KEY_READ, nullptr, &child.h, &disposition), 0);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  const BYTE one[4] = {1, 0, 0, 0};
  EXPECT_EQ(RegSetValueExW(child.h, u"v", 0, REG_DWORD, one, 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), ERROR_ACCESS_DENIED) << "a key with sub-keys stays";
  EXPECT_EQ(RegDeleteKeyW(parent.h, u"Child"), 0);
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExW(child.h, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyW(parent.h, u"Child"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(child.h), 0);
  EXPECT_EQ(RegCloseKey(child.h), ERROR_INVALID_HANDLE);
  child.h = nullptr;
}

TEST_F(RegistryTest, EnumerationOrderAndShortBuffers) {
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
    keys.emplace_back(name, n);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  WCHAR small[5];
  DWORD n = 5;
  EXPECT_EQ(RegEnumKeyExW(k.h, 0, small, &n, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA)
      << "\"Alpha\" needs 6 units with its terminator";

  WCHAR name[4];
  DWORD nameUnits = 4, type = 0, size = 1;
  BYTE data[1];
  EXPECT_EQ(RegEnumValueW(k.h, 1, name, &nameUnits, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 2u) << "values in the order they were set: \"a\" is second";
  nameUnits = 4;
  size = 0;
  EXPECT_EQ(RegEnumValueW(k.h, 0, name, &nameUnits, nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(std::u16string(name, nameUnits), u"z");
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(RegEnumValueW(k.h, 2, name, &nameUnits, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, StoreFileIsTheTextFormWrittenWhole) {
  ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, kVendor, u"InstallPath", REG_SZ, Bytes(std::u16string(u"C:\\Prog\0", 8))), 0);
  ASSERT_EQ(SetValue(HKEY_CURRENT_USER, u"Control Panel\\Desktop", u"ScreenSaveActive", REG_SZ,
                     Bytes(std::u16string(u"1\0", 2))),
            0);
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
    m.Architecture(wow64 ? u"x64" : u"x86", wow64).Build();
    ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, kVendor, u"Bits", REG_DWORD, {32, 0, 0, 0}), 0);
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVendor, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &k.h,
                              nullptr),
              0);
    const BYTE bits64[4] = {64, 0, 0, 0};
    ASSERT_EQ(RegSetValueExW(k.h, u"Bits", 0, REG_DWORD, bits64, 4), 0);

    const BYTE defaultView = ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"Bits", 4).data[0];
    const BYTE view64 = ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"Bits", 4, KEY_READ | KEY_WOW64_64KEY).data[0];
    const BYTE view32 = ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"Bits", 4, KEY_READ | KEY_WOW64_32KEY).data[0];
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
  m.Drive(u'C').File(u"C:\\Windows\\System32\\config\\SOFTWARE", "ZV-HIVE 1\n[\\]\n[\\Vendor]\n\"Ver\"=sz:\"7\"\n");
  constexpr WCHAR kHive[] = u"C:\\WINDOWS\\system32\\config\\software";

  EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST", kHive), ERROR_PRIVILEGE_NOT_HELD);
  ASSERT_TRUE(EnableRestorePrivilege(true));
  EXPECT_EQ(RegLoadKeyW(HKEY_CURRENT_USER, u"TEST", kHive), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST", u"C:\\nothing"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST", kHive), 0);
  EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST", kHive), ERROR_ALREADY_EXISTS);

  Read r = ReadValue(HKEY_LOCAL_MACHINE, u"TEST\\Vendor", u"Ver", 16);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.size, 4u);
  ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, u"TEST\\Vendor\\New", u"x", REG_DWORD, {5, 0, 0, 0}), 0);
  EXPECT_EQ(m.ReadFile(u"C:\\Windows\\System32\\config\\SOFTWARE"),
            "ZV-HIVE 1\n[\\]\n[\\Vendor]\n\"Ver\"=sz:\"7\"\n[\\Vendor\\New]\n\"x\"=dword:00000005\n");
  EXPECT_EQ(StoreText(m).find("Vendor"), std::string::npos) << "hive content stays out of the store";

  EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), ERROR_INVALID_PARAMETER) << "not a hive";
  EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST"), 0);
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, u"TEST\\Vendor", u"Ver", 16).rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST"), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(EnableRestorePrivilege(false));
  EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST"), ERROR_PRIVILEGE_NOT_HELD);
}

TEST_F(RegistryTest, InjectedFaultIsAnsweredAndChangesNothing) {
  zvtesting::ScopedFault fault("RegSetValueExW", ERROR_WRITE_FAULT, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\*");
  EXPECT_EQ(SetValue(HKEY_LOCAL_MACHINE, kVendor, u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_WRITE_FAULT);
  EXPECT_EQ(fault.Hits(), 1u);
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"v", 4).rc, ERROR_FILE_NOT_FOUND);
}

// Processes sharing a machine each rewrite the whole store; the machine's lock must keep every key.
TEST_F(RegistryTest, TwoProcessesWritingTheStoreLoseNoKey) {
  constexpr int kKeysPerProcess = 40;
  std::vector<int> exitCodes;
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
  for (DWORD n = 16; RegEnumKeyExW(race.h, count, name, &n, nullptr, nullptr, nullptr, nullptr) == 0; n = 16) ++count;
  EXPECT_EQ(count, 2u * kKeysPerProcess);
}

TEST(RegistrySeedTest, SeedsPhysicalPathsWithExactValues) {
  MachineBuilder m;
  m.Architecture(u"x64", true).Build();
  zvtesting::SeedRegistry(R"([HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Vendor]
"InstallPath"=sz:"C:\\Program Files\\Vendor"
"Raw"=hex(1):41,00
[HKEY_CURRENT_USER\Software\Vendor]
@=dword:00000007
)");
  Read path = ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"InstallPath", 64);  // the 32-bit view of a WOW64 machine
  EXPECT_EQ(path.rc, 0);
  path.data.resize(path.size);
  EXPECT_EQ(path.data, Bytes(std::u16string(u"C:\\Program Files\\Vendor\0", 24)));
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kVendor, u"Raw", 8).size, 2u);
  Read dword = ReadValue(HKEY_CURRENT_USER, u"Software\\Vendor", nullptr, 4);
  EXPECT_EQ(dword.type, REG_DWORD);
  EXPECT_EQ(dword.data[0], 7);
}
