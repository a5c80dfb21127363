// PathMatchSpecW's own cases: several patterns, blanks, case folding beyond ASCII. The file-name
// rules it shares with FindFirstFileW are one table in tests/splitter/filesource_test.cpp. Then
// the native folder query: names across queries and buffers, patterns, restarts and its refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "host/host.h"
#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/ntfile.h"

namespace {

using zvtesting::ScopedFault;
using zvtesting::UniqueHandle;

// Each case is a file name, a pattern and the expected answer. A blank after ';' is skipped. An
// empty pattern matches nothing, while "*" matches an empty name. "t*" must match from the name's
// first unit, so "notes.txt" fails and "txt" passes.
TEST(PathMatchSpecTest, Table) {
  struct Case {
    const char16_t* file;
    const char16_t* spec;
    BOOL match;
  } cases[] = {
      {u"a.txt", u"*.txt", TRUE},   {u"A.TXT", u"*.txt", TRUE},  {u"a", u"*.*", TRUE},     {u"abc", u"a?c", TRUE},
      {u"ac", u"a?c", FALSE},       {u"x.y", u"*.z;*.y", TRUE},  {u"x.y", u"*.z; *.y", TRUE}, {u"x", u"", FALSE},
      {u"", u"*", TRUE},            {u"aaa", u"a*a*a", TRUE},    {u"ab", u"a*b*c", FALSE}, {u"\u00C4b", u"\u00E4B", TRUE},
      {u"notes.txt", u"t*", FALSE}, {u"txt", u"t*", TRUE},       {u"a.b.c", u"*.c", TRUE}, {u"abc", u"ABC", TRUE},
  };
  // The streamed value is the file name's length in UTF-16 units, which tells a failing case apart
  // from the others.
  for (const Case& c : cases) EXPECT_EQ(PathMatchSpecW(c.file, c.spec), c.match) << std::u16string(c.file).size();
  // A null file name is no match, even against "*".
  EXPECT_FALSE(PathMatchSpecW(nullptr, u"*"));
}

class NtQueryDirectoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp builds "dir" with "b.txt" added before "A.txt", so the listing's order cannot come
    // from creation order. "Sub" holds "inner", which must never appear in a listing of "dir".
    m.Drive(u'C')
        .File(u"C:\\dir\\b.txt", "b")
        .File(u"C:\\dir\\A.txt", "a")
        .File(u"C:\\dir\\c", "")
        .Directory(u"C:\\dir\\Sub")
        .File(u"C:\\dir\\Sub\\inner", "")
        .Build();
  }

  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder. The default access,
  // FILE_LIST_DIRECTORY, is what the query needs; Refusals shows that FILE_READ_ATTRIBUTES alone
  // is denied.
  static HANDLE OpenFolder(const char16_t* path, DWORD access = FILE_LIST_DIRECTORY) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }

  // Every name the handle gives with answers of `length` bytes, checking the chain of each answer.
  static std::vector<std::u16string> Names(HANDLE folder, ULONG length, bool single = false,
                                           std::u16string pattern = u"") {
    std::vector<std::u16string> names;
    // Using ULONGLONG elements keeps the answer 8-byte aligned. length / 8 + 1 elements always
    // hold at least `length` bytes; for example, 22 bytes gives 3 elements, which is 24 bytes.
    std::vector<ULONGLONG> buffer(length / 8 + 1);
    auto* answer = reinterpret_cast<BYTE*>(buffer.data());
    // UNICODE_STRING lengths count bytes, two per UTF-16 unit.
    UNICODE_STRING spec{static_cast<USHORT>(pattern.size() * 2), static_cast<USHORT>(pattern.size() * 2), pattern.data()};
    IO_STATUS_BLOCK io{};
    NTSTATUS status;
    bool first = true;
    // The pattern goes only with the first query, and later queries go on with the pattern the
    // handle keeps. The loop stops at the first status other than success.
    while ((status = NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &io, answer, length, FileNamesInformation,
                                          single, first && !pattern.empty() ? &spec : nullptr, FALSE)) == STATUS_SUCCESS) {
      first = false;
      for (ULONG at = 0;;) {
        FILE_NAMES_INFORMATION entry;
        // Only the fixed part is copied. The 12 used on the following lines is this same fixed
        // size, the three ULONGs before FileName.
        std::memcpy(&entry, answer + at, offsetof(FILE_NAMES_INFORMATION, FileName));
        // Each name must end within the byte count the answer reports in io.Information.
        EXPECT_LE(at + 12 + entry.FileNameLength, io.Information);
        names.emplace_back(entry.FileNameLength / 2, u'\0');
        std::memcpy(names.back().data(), answer + at + 12, entry.FileNameLength);
        if (entry.NextEntryOffset == 0) break;
        // Every entry after the first must start at an 8-byte boundary.
        EXPECT_EQ(entry.NextEntryOffset % 8, 0u);
        EXPECT_FALSE(single) << "one name per answer";
        at += entry.NextEntryOffset;
      }
    }
    // An empty listing ends on its first query with STATUS_NO_SUCH_FILE; any other listing ends
    // with STATUS_NO_MORE_FILES after its last name.
    EXPECT_EQ(status, names.empty() ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES);
    return names;
  }

  // SetUp builds the machine once; OrderOfNamesThatBeginAlike adds more files to it afterwards.
  zvtesting::MachineBuilder m;
};

TEST_F(NtQueryDirectoryFileTest, NamesInFindOrderAcrossAnswersOfAnySize) {
  const std::vector<std::u16string> all{u".", u"..", u"A.txt", u"b.txt", u"c", u"Sub"};
  // With 40 bytes, "." takes 14 bytes and ".." starts at 16, ending at 32. A third entry would
  // start at 32 and need at least 14 bytes, which passes 40. A length of 22 fits the fixed part
  // plus one five-unit name.
  for (ULONG length : {4096u, 40u, 12u + 10u}) {  // all at once, two or three, one at a time
    UniqueHandle dir(OpenFolder(u"C:\\dir"));
    ASSERT_TRUE(dir.valid());
    EXPECT_EQ(Names(dir, length), all) << length;
  }
  // An upper-case path with a trailing backslash opens the same folder. With single set, the loop
  // gets one name per query.
  UniqueHandle dir(OpenFolder(u"C:\\DIR\\", GENERIC_READ));
  EXPECT_EQ(Names(dir, 4096, true), all);
  UniqueHandle root(OpenFolder(u"C:\\"));
  // The root lists only "dir"; "inner" and the files of "dir" stay out.
  EXPECT_EQ(Names(root, 4096), std::vector<std::u16string>{u"dir"}) << "no dots in a root";
  UniqueHandle matched(OpenFolder(u"C:\\dir"));
  // The pattern matches without regard to case, so "c" and "Sub" drop out.
  EXPECT_EQ(Names(matched, 4096, false, u"*.TXT"), (std::vector<std::u16string>{u"A.txt", u"b.txt"}));
  UniqueHandle none(OpenFolder(u"C:\\dir"));
  // With no match, Names expects STATUS_NO_SUCH_FILE from the first query.
  EXPECT_EQ(Names(none, 4096, false, u"*.doc"), std::vector<std::u16string>{});
}

// The order by folded names, then by units, where names share long beginnings, differ in one unit or only
// in case, begin one another, or hold units that fold beyond ASCII ('_' sorts after the letters, as upper case compares);
// the query and FindFirstFileW give the same order.
TEST_F(NtQueryDirectoryFileTest, OrderOfNamesThatBeginAlike) {
  const std::vector<std::u16string> order{u"abc1.txt",             u"ABC2.txt",           u"file numbe",           u"File Number 09.txt", u"FILE NUMBER 1.TXT",
                                          u"file number 1.txt",    u"file number 1.txt.bak", u"file number 10.txt",
                                          u"filez",                u"file_number",        u"\u00E9t\u00E9 file"};
  // Files are created in reverse, so the expected order cannot come from creation order.
  for (auto it = order.rbegin(); it != order.rend(); ++it) m.File(u"C:\\order\\" + *it, "");
  // The listing gives "." and ".." before every other name.
  std::vector<std::u16string> expected{u".", u".."};
  expected.insert(expected.end(), order.begin(), order.end());
  UniqueHandle dir(OpenFolder(u"C:\\order"));
  ASSERT_TRUE(dir.valid());
  EXPECT_EQ(Names(dir, 4096), expected);
  WIN32_FIND_DATAW fd;
  // FindFirstFileW already fills fd with the first entry, hence the do-while loop.
  HANDLE find = FindFirstFileW(u"C:\\order\\*", &fd);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::u16string> found;
  do found.emplace_back(fd.cFileName);
  while (FindNextFileW(find, &fd));
  FindClose(find);
  EXPECT_EQ(found, expected);
}

TEST_F(NtQueryDirectoryFileTest, RestartAndANameTooLongForTheBuffer) {
  UniqueHandle dir(OpenFolder(u"C:\\dir"));
  ULONGLONG buffer[8];
  auto* answer = reinterpret_cast<BYTE*>(buffer);
  IO_STATUS_BLOCK io{};
  const auto query = [&](ULONG length, BOOLEAN restart) {
    return NtQueryDirectoryFile(dir.get(), nullptr, nullptr, nullptr, &io, answer, length, FileNamesInformation, TRUE,
                                nullptr, restart);
  };
  // With single set to TRUE, each query gives one entry.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(query(sizeof buffer, FALSE), STATUS_SUCCESS);  // ".", "..", "A.txt"
  // "b.txt" is 10 bytes: a buffer of 16 holds its fixed part and 2 of its units, and keeps it for the next query.
  EXPECT_EQ(query(16, FALSE), STATUS_BUFFER_OVERFLOW);
  FILE_NAMES_INFORMATION entry;
  // The fixed part still carries the full name length of 10, although only 4 bytes of the name
  // fit. io.Information reports the 16 bytes written.
  std::memcpy(&entry, answer, 12);
  EXPECT_EQ(entry.FileNameLength, 10u);
  EXPECT_EQ(io.Information, 16u);
  EXPECT_EQ(std::memcmp(answer + 12, u"b.", 4), 0);
  // The entry that overflowed was not used up, so this query returns it whole.
  ASSERT_EQ(query(sizeof buffer, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(answer + 12, u"b.txt", 10), 0);
  // Restart goes back to the first entry; "." has a FileNameLength of 2.
  ASSERT_EQ(query(sizeof buffer, TRUE), STATUS_SUCCESS);
  std::memcpy(&entry, answer, 12);
  EXPECT_EQ(entry.FileNameLength, 2u) << "the restart begins with \".\" again";
}

// Each case changes one argument of an otherwise valid call. A length of 11 is shorter than the
// 12-byte fixed part of an entry.
TEST_F(NtQueryDirectoryFileTest, Refusals) {
  UniqueHandle dir(OpenFolder(u"C:\\dir"));
  UniqueHandle noList(OpenFolder(u"C:\\dir", FILE_READ_ATTRIBUTES));
  UniqueHandle file(CreateFileW(u"C:\\dir\\c", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  // Any non-null event is refused with STATUS_INVALID_PARAMETER, as is a handle to a plain file.
  HANDLE event = reinterpret_cast<HANDLE>(1);
  ULONGLONG buffer[64];
  IO_STATUS_BLOCK io{};
  struct Case {
    HANDLE handle;
    HANDLE event;
    ULONG length;
    FILE_INFORMATION_CLASS type;
    NTSTATUS expected;
  } cases[] = {
      {dir.get(), nullptr, sizeof buffer, static_cast<FILE_INFORMATION_CLASS>(1), STATUS_INVALID_INFO_CLASS},
      {dir.get(), nullptr, 11, FileNamesInformation, STATUS_INFO_LENGTH_MISMATCH},
      {dir.get(), event, sizeof buffer, FileNamesInformation, STATUS_INVALID_PARAMETER},
      {file.get(), nullptr, sizeof buffer, FileNamesInformation, STATUS_INVALID_PARAMETER},
      {noList.get(), nullptr, sizeof buffer, FileNamesInformation, STATUS_ACCESS_DENIED},
      {INVALID_HANDLE_VALUE, nullptr, sizeof buffer, FileNamesInformation, STATUS_INVALID_HANDLE},
  };
  // The expected status is streamed in hex to name the failing case.
  for (const Case& c : cases)
    EXPECT_EQ(NtQueryDirectoryFile(c.handle, c.event, nullptr, nullptr, &io, buffer, c.length, c.type, FALSE, nullptr,
                                   FALSE),
              c.expected)
        << std::hex << c.expected;
  // The fault makes the query on C:\dir fail. The call then returns STATUS_UNSUCCESSFUL, leaves
  // the injected error for GetLastError, and hits the fault exactly once.
  ScopedFault fault("NtQueryDirectoryFile", ERROR_ACCESS_DENIED, u"C:\\dir");
  EXPECT_EQ(NtQueryDirectoryFile(dir.get(), nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, FileNamesInformation,
                                 FALSE, nullptr, FALSE),
            STATUS_UNSUCCESSFUL);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(fault.Hits(), 1u);
}

}  // namespace

namespace {

// The search limited to folders answers just the entries the full listing shows as folders (a link
// by what it leads to), with the same data, and reads no file of the folder.
TEST(FindFirstFileExTest, LimitToDirectoriesAnswersTheFoldersOfTheFullListing) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C')
      .File(u"C:\\dir\\b.txt", "b")
      .File(u"C:\\dir\\c", "")
      .Directory(u"C:\\dir\\Sub")
      .Symlink(u"C:\\dir\\toSub", "Sub")
      .Symlink(u"C:\\dir\\toFile", "b.txt")
      .Symlink(u"C:\\dir\\out", "/")
      .Symlink(u"C:\\dir\\none", "nothing")
      .Build();
  // Hiding "Sub" gives it an attribute the limited search must report unchanged.
  ASSERT_WIN32_OK(SetFileAttributesW(u"C:\\dir\\Sub", FILE_ATTRIBUTE_HIDDEN));
  using Shown = std::tuple<std::u16string, DWORD, DWORD, DWORD, DWORD>;  // name, attributes, time, tag, size
  // collect keeps the name, attributes, low write time, reparse tag and low size. foldersOnly
  // filters by the directory attribute. An invalid handle gives an empty list.
  const auto collect = [](HANDLE find, WIN32_FIND_DATAW& d, bool foldersOnly) {
    std::vector<Shown> out;
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
      if (!foldersOnly || (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        out.emplace_back(d.cFileName, d.dwFileAttributes, d.ftLastWriteTime.dwLowDateTime, d.dwReserved0,
                         d.nFileSizeLow);
    } while (FindNextFileW(find, &d));
    FindClose(find);
    return out;
  };
  WIN32_FIND_DATAW d;
  // The full listing filtered to folders is the reference for every search below.
  const std::vector<Shown> folders = collect(FindFirstFileW(u"C:\\dir\\*", &d), d, true);
  std::vector<std::u16string> names;
  for (const Shown& s : folders) names.push_back(std::get<0>(s));
  // "out" and "toSub" count as folders because their targets are folders. "toFile" and the
  // dangling "none" do not.
  EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"out", u"Sub", u"toSub"}));

  using ScanFn = int (*)(int, const char*, bool (*)(const zvplatform::host::Stat&),
                         std::vector<zvplatform::host::ScanEntry>*);
  // The lambda cannot capture, since unary + turns it into a plain function pointer, so the
  // counter is static and reset here.
  static int scans = 0;
  scans = 0;
  // For this scope, scanDirAt goes through a wrapper that counts each call and forwards it to the
  // real call.
  zvplatform::host::ScopedHostCall<ScanFn> counted(
      &zvplatform::host::HostCalls::scanDirAt,
      +[](int fd, const char* x, bool (*k)(const zvplatform::host::Stat&), std::vector<zvplatform::host::ScanEntry>* out) {
        ++scans;
        return zvplatform::host::RealCalls().scanDirAt(fd, x, k, out);
      });
  EXPECT_EQ(collect(FindFirstFileExW(u"C:\\dir\\*", FindExInfoBasic, &d, FindExSearchLimitToDirectories, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH),
                    d, false),
            folders);
  EXPECT_EQ(scans, 0) << "no file of the folder is read";
  // "t*" leaves only "toSub", which is folders[4]; "toFile" is filtered out.
  EXPECT_EQ(collect(FindFirstFileExW(u"C:\\dir\\t*", FindExInfoStandard, &d, FindExSearchLimitToDirectories, nullptr, 0),
                    d, false),
            (std::vector<Shown>{folders[4]}));
  // The name-match search lists all nine entries: the two dots, two files, "Sub" and four links.
  EXPECT_EQ(collect(FindFirstFileExW(u"C:\\dir\\*", FindExInfoStandard, &d, FindExSearchNameMatch, nullptr, 0), d, false)
                .size(),
            9u);
  // Across the "t*" search and the full search, exactly one scan ran.
  EXPECT_EQ(scans, 1);

  // A name without a pattern: found when it is a folder.
  EXPECT_EQ(collect(FindFirstFileExW(u"C:\\dir\\SUB", FindExInfoBasic, &d, FindExSearchLimitToDirectories, nullptr, 0),
                    d, false),
            (std::vector<Shown>{folders[3]}));
  // A file, a link to a file and a dangling link are refused as not found.
  for (const char16_t* file : {u"C:\\dir\\c", u"C:\\dir\\toFile", u"C:\\dir\\none"}) {
    EXPECT_EQ(FindFirstFileExW(file, FindExInfoBasic, &d, FindExSearchLimitToDirectories, nullptr, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
  }
}

TEST(FindFirstFileExTest, WhatItDoesNotServeIsRefused) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').Directory(u"C:\\dir\\Sub").Build();
  WIN32_FIND_DATAW d;
  // A pointer to filter is a non-null search filter, which the search refuses.
  int filter = 0;
  struct Case {
    FINDEX_INFO_LEVELS level;
    FINDEX_SEARCH_OPS op;
    void* filter;
    DWORD flags;
  } cases[] = {
      {FindExInfoStandard, FindExSearchLimitToDevices, nullptr, 0},
      {FindExInfoStandard, FindExSearchLimitToDirectories, &filter, 0},
      {FindExInfoStandard, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_CASE_SENSITIVE},
      {FindExInfoStandard, FindExSearchNameMatch, nullptr, 0x4},
  };
  // The cases refuse the device search, any filter, a case-sensitive search and the flag value
  // 0x4.
  for (const Case& c : cases) {
    EXPECT_EQ(FindFirstFileExW(u"C:\\dir\\*", c.level, &d, c.op, c.filter, c.flags), INVALID_HANDLE_VALUE);
    EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  }
  // Null find data is refused as well.
  EXPECT_EQ(FindFirstFileExW(u"C:\\dir\\*", FindExInfoStandard, nullptr, FindExSearchNameMatch, nullptr, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  // The injected fault on this pattern fails the search once, and the search reports the injected
  // error.
  ScopedFault fault("FindFirstFileExW", ERROR_ACCESS_DENIED, u"C:\\dir\\*");
  EXPECT_EQ(FindFirstFileExW(u"C:\\dir\\*", FindExInfoBasic, &d, FindExSearchLimitToDirectories, nullptr, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_EQ(fault.Hits(), 1u);
}

}  // namespace
