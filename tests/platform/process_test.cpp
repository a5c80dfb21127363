// Processes: stand-in programs of the machine's tool folder started from an argument vector,
// waited for with a bound, their exit codes, termination, and the shell's start of a program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/files.h"
#include "win/process.h"
#include "win/sync.h"

namespace {

constexpr DWORD kBound = 20000;  // ms; the stand-in ends at once, this only keeps a broken run finite

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.Drive(u'C').Directory(u"C:\\WINDOWS\\system32").Directory(u"C:\\Other").Build();
    machine_.Tool(u"zvstandin.exe", ZV_TEST_STANDIN);
    machine_.File(u"C:\\Other\\zvstandin.exe", machine_.ReadFile(u"C:\\WINDOWS\\system32\\zvstandin.exe"));
  }

  static BOOL Create(std::u16string line, PROCESS_INFORMATION* pi, LPCWSTR application = nullptr) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    return CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, pi);
  }
  static DWORD EndAndExitCode(const PROCESS_INFORMATION& pi) {
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, kBound), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_WIN32_OK(GetExitCodeProcess(pi.hProcess, &code));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  }

  zvtesting::MachineBuilder machine_;
};

TEST_F(ProcessTest, ArgumentsReachTheProgramAsGivenAndNeverThroughAShell) {
  PROCESS_INFORMATION pi{};
  ASSERT_WIN32_OK(Create(uR"(zvstandin record C:\out.txt "two words" a\"b "c:\dir\\" $(touch x);|&)", &pi));
  EXPECT_NE(pi.dwProcessId, 0u);
  EXPECT_EQ(EndAndExitCode(pi), 0u);
  EXPECT_EQ(machine_.ReadFile(u"C:\\out.txt"),
            "zvstandin\nrecord\nC:\\out.txt\ntwo words\na\"b\nc:\\dir\\\n$(touch\nx);|&\n");

  // The application name wins over the command line's first token, which stays argv[0].
  ASSERT_WIN32_OK(Create(uR"(anything record C:\out2.txt)", &pi, u"C:\\WINDOWS\\system32\\ZVSTANDIN.EXE"));
  EXPECT_EQ(EndAndExitCode(pi), 0u);
  EXPECT_EQ(machine_.ReadFile(u"C:\\out2.txt"), "anything\nrecord\nC:\\out2.txt\n");
}

TEST_F(ProcessTest, ExitCodeAndShellStart) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = u"open";
  info.lpFile = u"zvstandin.exe";
  info.lpParameters = u"exit 7";
  info.nShow = SW_HIDE;
  ASSERT_WIN32_OK(ShellExecuteExW(&info));
  EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, kBound), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_WIN32_OK(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(info.hProcess);

  info.lpVerb = u"print";
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_LAST_ERROR(ERROR_NO_ASSOCIATION);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(info.hInstApp), SE_ERR_NOASSOC);
  info.lpVerb = nullptr;
  info.lpFile = u"missing.exe";
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(info.hInstApp), SE_ERR_FNF);
  EXPECT_EQ(info.hProcess, nullptr);
}

// Windows closes what a process left open when it ends: the exit is clean and a delete-on-close
// file goes with it.
TEST_F(ProcessTest, FileLeftOpenAtExitIsClosedCleanly) {
  PROCESS_INFORMATION pi;
  ASSERT_WIN32_OK(Create(uR"(zvstandin leaveopen C:\Other\scratch.tmp)", &pi));
  EXPECT_EQ(EndAndExitCode(pi), 0u);
  EXPECT_FALSE(machine_.Exists(u"C:\\Other\\scratch.tmp"));
}

TEST_F(ProcessTest, TerminatedProcessEndsWithTheGivenCode) {
  PROCESS_INFORMATION pi{};
  ASSERT_WIN32_OK(Create(u"zvstandin hang", &pi));
  DWORD code = 0;
  ASSERT_WIN32_OK(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  ASSERT_WIN32_OK(TerminateProcess(pi.hProcess, 42));
  EXPECT_EQ(WaitForSingleObject(pi.hThread, kBound), WAIT_OBJECT_0) << "the main thread ends with it";
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_EQ(EndAndExitCode(pi), 42u);
}

// A process opened by its id answers whether it still runs: STILL_ACTIVE while it does; once it
// ended (and was reaped) the id opens no more. Only the query rights are served.
TEST_F(ProcessTest, AProcessOpenedByItsIdTellsWhetherItRuns) {
  constexpr DWORD kTerminate = 0x0001;  // PROCESS_TERMINATE
  PROCESS_INFORMATION pi{};
  ASSERT_WIN32_OK(Create(u"zvstandin hang", &pi));
  HANDLE opened = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pi.dwProcessId);
  ASSERT_NE(opened, nullptr);
  DWORD code = 0;
  ASSERT_WIN32_OK(GetExitCodeProcess(opened, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(TerminateProcess(opened, 1)) << "opened for queries only";
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION | kTerminate, FALSE, pi.dwProcessId), nullptr);
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  CloseHandle(self);

  ASSERT_WIN32_OK(TerminateProcess(pi.hProcess, 3));
  EXPECT_EQ(EndAndExitCode(pi), 3u);
  EXPECT_EQ(WaitForSingleObject(opened, kBound), WAIT_OBJECT_0);
  ASSERT_WIN32_OK(GetExitCodeProcess(opened, &code));
  EXPECT_NE(code, STILL_ACTIVE);
  CloseHandle(opened);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pi.dwProcessId), nullptr);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0), nullptr);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessTest, ProgramsComeFromTheToolFolderOnly) {
  const char16_t* const kOutside[] = {
      uR"(C:\Other\zvstandin.exe exit 0)",  // the same program elsewhere on the machine
      uR"(/bin/sh -c "exit 0")",           // a host program
      u"sh -c true",                        // a bare name found only on the host's search path
      uR"(C:\WINDOWS\system32\..\..\Other\zvstandin.exe)",
  };
  for (const char16_t* line : kOutside) {
    PROCESS_INFORMATION pi{};
    EXPECT_FALSE(Create(line, &pi)) << std::string(line, line + std::char_traits<char16_t>::length(line));
    EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
  }
  PROCESS_INFORMATION pi{};
  STARTUPINFOW si{};
  si.cb = sizeof si;
  std::u16string line = u"zvstandin exit 0";
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, u"C:\\", &si, &pi));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

TEST(CommandLineTest, SplitsByTheRuntimeRules) {
  struct Case {
    const char16_t* line;
    bool program;
    std::vector<std::u16string> args;
  };
  const Case kCases[] = {
      {u"a b\tc", false, {u"a", u"b", u"c"}},
      {u"  \"a b\"  c ", false, {u"a b", u"c"}},
      {uR"(a\\b c\)", false, {uR"(a\\b)", uR"(c\)"}},
      {uR"(a\"b)", false, {u"a\"b"}},
      {uR"("a\\" b)", false, {u"a\\", u"b"}},
      {uR"(a\\\"b)", false, {uR"(a\"b)"}},
      {uR"("a""b" c)", false, {u"a\"b", u"c"}},
      {u"\"\"", false, {u""}},
      {uR"("C:\Program Files\x.exe" /q)", true, {uR"(C:\Program Files\x.exe)", u"/q"}},
      {uR"(C:\a\"b c)", true, {uR"(C:\a\"b)", u"c"}},
      {u"", true, {}},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(zvplatform::SplitCommandLine(c.line, c.program), c.args)
        << std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line));
}

}  // namespace
