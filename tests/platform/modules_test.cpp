// Modules: loading from the machine's module folder only, built-in functions, string tables.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/modules.h"

namespace {

constexpr const char16_t* kModuleFolder = u"C:\\Program Files\\ZRV";

class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two folders are made on drive C: the module folder, which loads may use, and another one
    // with an identical copy, so a refused load from it shows the folder rule and not a missing
    // file.
    machine_.Drive(u'C').Directory(kModuleFolder).Directory(u"C:\\Other").Build();
    Install(u"C:\\Program Files\\ZRV\\TestMod.dll", ZV_TEST_MODULE);
    Install(u"C:\\Other\\TestMod.dll", ZV_TEST_MODULE);
    // A text file with a module's name, which a later test loads to get ERROR_BAD_EXE_FORMAT.
    std::filesystem::path junk = machine_.HostPath(u"C:\\Program Files\\ZRV\\Junk.dll");
    std::FILE* f = std::fopen(junk.c_str(), "w");
    std::fputs("not a shared object", f);
    std::fclose(f);
  }
  // Each test must free every module it loads; an unbalanced LoadLibraryW shows here as a count
  // above zero.
  void TearDown() override { EXPECT_EQ(zvplatform::LoadedModuleCount(), 0u) << "every load is freed"; }

  void Install(const char16_t* windowsPath, const char* hostFile) {
    std::filesystem::copy_file(hostFile, machine_.HostPath(windowsPath));
  }

  zvtesting::MachineBuilder machine_;
};

using AddFn = int (*)(int, int);

}  // namespace

TEST_F(ModulesTest, LoadsByNameCaseInsensitivelyWithDefaultExtension) {
  // No extension is given, so .dll is added, and the name is matched regardless of case.
  HMODULE a = LoadLibraryW(u"testmod");
  ASSERT_NE(a, nullptr) << GetLastError();
  // A second load of the same file returns the same handle and raises its reference count to two,
  // so two FreeLibrary calls are needed to unload it.
  HMODULE b = LoadLibraryW(u"TESTMOD.DLL");
  EXPECT_EQ(a, b) << "one module, two references";
  EXPECT_EQ(GetModuleHandleW(u"TestMod.dll"), a);
  auto add = reinterpret_cast<AddFn>(GetProcAddress(a, "ZvTestAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(GetProcAddress(a, "Missing"), nullptr);
  EXPECT_LAST_ERROR(ERROR_PROC_NOT_FOUND);
  WCHAR path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(a, path, MAX_PATH), 0u);
  // The file name comes back as it is spelled in the folder, not as the caller wrote it.
  EXPECT_EQ(std::u16string(path), u"C:\\Program Files\\ZRV\\TestMod.dll");
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(GetModuleHandleW(u"testmod"), a) << "still loaded once";
  EXPECT_TRUE(FreeLibrary(b));
  // After the second free the module is gone, and looking it up fails with ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(GetModuleHandleW(u"testmod"), nullptr);
  EXPECT_LAST_ERROR(ERROR_MOD_NOT_FOUND);
}

TEST_F(ModulesTest, LoadsOnlyFromTheModuleFolder) {
  const struct {
    const char16_t* name;
    DWORD error;
  } cases[] = {
      {u"nosuch", ERROR_MOD_NOT_FOUND},
      {u"testmod.", ERROR_MOD_NOT_FOUND},  // a trailing dot: no extension, no such file
      {u"C:\\Other\\TestMod.dll", ERROR_MOD_NOT_FOUND},
      {u"..\\Other\\TestMod.dll", ERROR_MOD_NOT_FOUND},
      {u"Junk.dll", ERROR_BAD_EXE_FORMAT},
      {u"", ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Reset before each case, so the error checked is the one this load set.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.name), nullptr);
    EXPECT_LAST_ERROR(c.error);
  }
  // A full path is accepted when it points inside the module folder, and it is compared regardless
  // of case.
  HMODULE full = LoadLibraryW(u"c:\\program files\\zrv\\testmod.dll");
  ASSERT_NE(full, nullptr) << "a full path inside the folder is fine";
  FreeLibrary(full);
}

TEST_F(ModulesTest, InjectedLoadFaultNamesTheModule) {
  // The pattern limits the fault to names matching testmod*, which TestMod.dll matches despite its
  // case.
  zvtesting::ScopedFault missing("LoadLibraryW", ERROR_MOD_NOT_FOUND, u"testmod*");
  EXPECT_EQ(LoadLibraryW(u"TestMod.dll"), nullptr);
  EXPECT_LAST_ERROR(ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(missing.Hits(), 1u);
  // The fault is still in scope, yet this load succeeds, so the fault answered only one call.
  HMODULE m = LoadLibraryW(u"TestMod.dll");
  ASSERT_NE(m, nullptr);
  FreeLibrary(m);
}

TEST_F(ModulesTest, StringAndMessageTables) {
  // Loaded as a data file only to read its string and message tables.
  HMODULE m = LoadLibraryExW(u"TestMod.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  WCHAR buf[64];
  // The return is the length in characters without the terminator: 31 for this string.
  EXPECT_EQ(LoadStringW(m, 101, buf, 64), 31);
  EXPECT_EQ(std::u16string(buf), u"The medium in drive %1 is full.");
  EXPECT_EQ(LoadStringW(m, 1, buf, 6), 5) << "cut to the buffer, terminated";
  EXPECT_EQ(std::u16string(buf), u"First");
  const WCHAR* direct = nullptr;
  // A size of 0 makes LoadStringW store a pointer to the string inside the module instead of
  // copying it; that string is not terminated, so its length of 12 is needed to read it.
  EXPECT_EQ(LoadStringW(m, 1, reinterpret_cast<LPWSTR>(&direct), 0), 12);
  EXPECT_EQ(std::u16string(direct, 12), u"First string");
  EXPECT_EQ(LoadStringW(m, 7, buf, 64), 0);
  EXPECT_LAST_ERROR(ERROR_RESOURCE_NAME_NOT_FOUND);

  // The message text ends with CR LF, and both are counted in the 29 characters returned.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, m, 0x20000001, 0, buf, 64, nullptr),
            29u);
  EXPECT_EQ(std::u16string(buf), u"The disc cannot be written.\r\n");
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, m, 5, 0, buf, 64, nullptr), 0u);
  EXPECT_LAST_ERROR(ERROR_MR_MID_NOT_FOUND);
  // With FORMAT_MESSAGE_FROM_SYSTEM added, an id the module lacks is looked up in the system table
  // instead.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, m,
                           5, 0, buf, 64, nullptr),
            19u)
      << "the system table answers what the module does not know";
  FreeLibrary(m);
}

TEST_F(ModulesTest, FindsTheModuleHoldingAnAddress) {
  HMODULE m = LoadLibraryW(u"TestMod");
  ASSERT_NE(m, nullptr);
  const FARPROC add = GetProcAddress(m, "ZvTestAdd");
  HMODULE found = nullptr;
  // UNCHANGED_REFCOUNT means the lookup adds no reference, so no FreeLibrary is owed for it.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(add), &found));
  EXPECT_EQ(found, m);
  // Code of the program itself belongs to the program's module.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&LoadLibraryW), &found));
  EXPECT_EQ(found, GetModuleHandleW(nullptr));
  WCHAR programFile[MAX_PATH];
  EXPECT_GT(GetModuleFileNameW(found, programFile, MAX_PATH), 0u) << "the program's handle names the program";
  // FreeLibrary on the program's handle reports success but unloads nothing, and m still answers
  // its functions afterwards.
  EXPECT_TRUE(FreeLibrary(found)) << "freeing the program's handle changes nothing";
  EXPECT_NE(GetProcAddress(m, "ZvTestAdd"), nullptr);
  FreeLibrary(m);
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

namespace {
BOOL FakeIsWow64Process(HANDLE, BOOL* wow64) {
  *wow64 = TRUE;
  return TRUE;
}
}  // namespace

TEST(BuiltInModuleTest, AnswersRegisteredFunctions) {
  // The function is registered under kernel32 before the lookup, so GetProcAddress on that
  // built-in module can return it.
  zvplatform::RegisterBuiltIn(u"kernel32", "ZvTestIsWow64Process", &FakeIsWow64Process);
  // The built-in module is found without any load, here with a name in another case and with the
  // extension.
  HMODULE k = GetModuleHandleW(u"KERNEL32.DLL");
  ASSERT_NE(k, nullptr);
  using Fn = BOOL (*)(HANDLE, BOOL*);
  auto fn = reinterpret_cast<Fn>(GetProcAddress(k, "ZvTestIsWow64Process"));
  ASSERT_NE(fn, nullptr);
  BOOL wow = FALSE;
  EXPECT_TRUE(fn(nullptr, &wow));
  EXPECT_TRUE(wow);
  EXPECT_EQ(GetProcAddress(k, "NoSuchFunction"), nullptr);
  EXPECT_LAST_ERROR(ERROR_PROC_NOT_FOUND);
  // Loading a built-in module returns the same handle that GetModuleHandleW gave.
  EXPECT_EQ(LoadLibraryW(u"kernel32.dll"), k);
  EXPECT_TRUE(FreeLibrary(k));
  EXPECT_EQ(GetModuleHandleW(u"kernel32"), k) << "built-in modules stay";
}
