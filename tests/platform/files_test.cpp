/*
 * Exercises the Win32 file calls against a machine that MachineBuilder lays out as folders on the
 * host, checking each answer and last error against what Windows gives. FilesTest builds drive C
 * with C:\dir\existing.txt and an empty C:\dir\folder before every test, and its Open, ReadAll and
 * Write helpers wrap CreateFileW, ReadFile and WriteFile; CopyTest adds a 20 MiB source under
 * C:\src. ScopedHostCall replaces a host call for one scope so that it can be counted or made to
 * fail, and ScopedFault makes a Win32 call fail by name and path. A PowerCutScope followed by
 * PowerCut throws away whatever was not flushed, so durability is checked by reading the files
 * afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "machine/handles.h"
#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/system.h"
#include "win/text.h"
#include "win/volumes.h"

using zvtesting::DriveKind;
using zvtesting::MachineBuilder;
using zvtesting::ScopedFault;
using zvtesting::UniqueHandle;

namespace {

// Each test gets a fresh machine. existing.txt holds "old contents", 12 bytes, which is the size
// several expectations below rely on.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.Drive(u'C')
        .File(u"C:\\dir\\existing.txt", "old contents")
        .Directory(u"C:\\dir\\folder")
        .Build();
  }

  // The argument order differs from CreateFileW: disposition comes before share. Share defaults to
  // 0, so a handle made here refuses every other open of the file unless the test passes a share
  // mode.
  static HANDLE Open(const char16_t* path, DWORD access, DWORD disposition, DWORD share = 0, DWORD flags = 0) {
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
  }

  // Opens for reading and shares only reading, so it is refused while another handle holds write
  // access or shares no reading. A refused open gives an empty string, the same as an empty file.
  // The loop ends on the first zero-byte read, which is the end of the file, or on a failed read.
  static std::string ReadAll(const char16_t* path) {
    UniqueHandle h(Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ));
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (h.valid() && ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    return out;
  }

  // Asserts that the whole buffer went out. An ASSERT that fails here returns from this helper
  // only, and the calling test goes on.
  static void Write(HANDLE h, std::string_view data) {
    DWORD n = 0;
    ASSERT_WIN32_OK(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr));
    ASSERT_EQ(n, data.size());
  }

  MachineBuilder m;
};

// Dispositions against what is already there (Windows's answers; last error also on success).
TEST_F(FilesTest, CreateFileDispositions) {
  // One open of a path by disposition and flags, with the handle's fate, the last error read
  // straight after the call, and the contents the path holds afterwards.
  struct Case {
    const char16_t* path;
    DWORD disposition;
    DWORD flags;
    bool opens;
    DWORD lastError;
    const char* contentsAfter;  // of the path, when it is a file afterwards
  };
  // Successful opens expect last error 0 except where the name already existed under CREATE_ALWAYS
  // or OPEN_ALWAYS, so a success must also clear the last error. The folder, bad-flag and bad-name
  // cases pin the refusals Windows gives.
  const Case cases[] = {
      {u"C:\\dir\\existing.txt", CREATE_NEW, 0, false, ERROR_FILE_EXISTS, "old contents"},
      {u"C:\\dir\\new1.txt", CREATE_NEW, 0, true, 0, ""},
      {u"C:\\dir\\existing.txt", CREATE_ALWAYS, 0, true, ERROR_ALREADY_EXISTS, ""},
      {u"C:\\dir\\new2.txt", CREATE_ALWAYS, 0, true, 0, ""},
      {u"C:\\dir\\existing.txt", OPEN_EXISTING, 0, true, 0, "old contents"},
      {u"C:\\dir\\missing.txt", OPEN_EXISTING, 0, false, ERROR_FILE_NOT_FOUND, nullptr},
      {u"C:\\nodir\\missing.txt", OPEN_EXISTING, 0, false, ERROR_PATH_NOT_FOUND, nullptr},
      {u"C:\\nodir\\new.txt", CREATE_ALWAYS, 0, false, ERROR_PATH_NOT_FOUND, nullptr},
      {u"C:\\dir\\existing.txt", OPEN_ALWAYS, 0, true, ERROR_ALREADY_EXISTS, "old contents"},
      {u"C:\\dir\\new3.txt", OPEN_ALWAYS, 0, true, 0, ""},
      {u"C:\\dir\\existing.txt", TRUNCATE_EXISTING, 0, true, 0, ""},
      {u"C:\\dir\\missing.txt", TRUNCATE_EXISTING, 0, false, ERROR_FILE_NOT_FOUND, nullptr},
      {u"C:\\dir\\folder", OPEN_EXISTING, 0, false, ERROR_ACCESS_DENIED, nullptr},
      {u"C:\\dir\\folder", OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, true, 0, nullptr},
      {u"C:\\dir\\folder", CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS, false, ERROR_FILE_EXISTS, nullptr},
      {u"C:\\dir\\existing.txt", 0, 0, false, ERROR_INVALID_PARAMETER, "old contents"},
      {u"C:\\dir\\existing.txt", OPEN_EXISTING, FILE_FLAG_OVERLAPPED, false, ERROR_INVALID_PARAMETER, "old contents"},
      {u"C:\\dir\\existing.txt", OPEN_EXISTING, FILE_FLAG_POSIX_SEMANTICS, false, ERROR_INVALID_PARAMETER, "old contents"},
      {u"C:\\dir\\existing.txt\\", OPEN_EXISTING, 0, false, ERROR_INVALID_NAME, nullptr},
      {u"C:\\dir\\bad|name", CREATE_NEW, 0, false, ERROR_INVALID_NAME, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.path) + " disposition " + std::to_string(c.disposition));
    // Rewrites existing.txt before every case, so that a CREATE_ALWAYS or TRUNCATE_EXISTING of an
    // earlier case cannot change what a later case expects to read.
    m.File(u"C:\\dir\\existing.txt", "old contents");
    // Asks for read and write access and shares nothing. The handle is closed before ReadAll runs,
    // because ReadAll's own open would otherwise be refused.
    HANDLE h = Open(c.path, GENERIC_READ | GENERIC_WRITE, c.disposition, 0, c.flags);
    // Taken at once, before the EXPECT macros or CloseHandle can overwrite it.
    DWORD e = GetLastError();
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(e, c.lastError) << zvtesting::DescribeError(e);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    // Null for paths that stay missing or are folders, which have no contents to read.
    if (c.contentsAfter) {
      EXPECT_EQ(ReadAll(c.path), c.contentsAfter);
    }
  }
}

// An open for reading only of what is there, the form a verification or a reader of settings uses
// for every file: each entry a drive's folder may hold answers as Windows does, a FIFO without
// waiting for a writer, and only a regular file's bytes are read.
TEST_F(FilesTest, ReadOpensOfWhatIsThereAnswerForEachKindOfEntry) {
  const std::string dir = m.HostPath(u"C:\\dir");
  // The FIFO is made on the host directly: the Win32 calls offer no way to make one.
  ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0644), 0);
  m.File(u"C:\\dir\\held.txt", "held");
  // Shares nothing, so any later open of held.txt is refused whatever share mode it asks for.
  UniqueHandle exclusive(Open(u"C:\\dir\\held.txt", GENERIC_READ, OPEN_EXISTING));  // shares nothing
  ASSERT_TRUE(exclusive.valid());
  struct Case {
    const char16_t* path;
    DWORD error;           // 0: opens
    const char* contents;  // what it reads
  };
  const Case cases[] = {
      {u"C:\\dir\\existing.txt", 0, "old contents"},
      {u"c:\\DIR\\Existing.TXT", 0, "old contents"},  // names in another case
      {u"C:\\dir\\folder", ERROR_ACCESS_DENIED, nullptr},  // a folder, without backup semantics
      {u"C:\\dir\\pipe", ERROR_CANT_ACCESS_FILE, nullptr},
      {u"C:\\dir\\held.txt", ERROR_SHARING_VIOLATION, nullptr},
      {u"C:\\dir\\missing.txt", ERROR_FILE_NOT_FOUND, nullptr},
      {u"C:\\nowhere\\missing.txt", ERROR_PATH_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.path));
    // Every case opens the same way: read access, sharing read and write, with the sequential-scan
    // hint.
    UniqueHandle h(Open(c.path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_SEQUENTIAL_SCAN));
    if (c.error) {
      EXPECT_FALSE(h.valid());
      EXPECT_LAST_ERROR(c.error);
      continue;
    }
    ASSERT_TRUE(h.valid()) << zvtesting::DescribeError(GetLastError());
    // Both files that open are shorter than 64 bytes, so a single ReadFile returns all of their
    // contents.
    char buf[64];
    DWORD n = 0;
    ASSERT_WIN32_OK(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), c.contents);
    // The handle holds its share mode: an open that shares no reading is refused meanwhile.
    EXPECT_EQ(Open(c.path, GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  }
}

// Reserved device names, with any extension, name devices in every folder: NUL swallows what is
// written and reads empty, the others are devices this machine does not have. None makes a file.
TEST_F(FilesTest, ReservedDeviceNamesAreDevicesNotFiles) {
  struct Case {
    const char16_t* name;
    bool device;
    DWORD error;  // of an open for writing; 0: opens
  };
  // The first group are device names with or without an extension, including a space before the
  // dot. The second group only look like device names, and each must become a plain file.
  const Case cases[] = {
      {u"NUL", true, 0},     {u"nul.txt", true, 0},     {u"Nul .tar.gz", true, 0},
      {u"CON", true, ERROR_FILE_NOT_FOUND},  {u"con.log", true, ERROR_FILE_NOT_FOUND},
      {u"aux", true, ERROR_FILE_NOT_FOUND},  {u"PRN.x", true, ERROR_FILE_NOT_FOUND},
      {u"com1", true, ERROR_FILE_NOT_FOUND}, {u"COM9.bin", true, ERROR_FILE_NOT_FOUND},
      {u"lpt1", true, ERROR_FILE_NOT_FOUND}, {u"Lpt9.prn", true, ERROR_FILE_NOT_FOUND},
      // Only those names: these are ordinary files.
      {u"COM0", false, 0},   {u"LPT10", false, 0},      {u"nulx", false, 0},
      {u"xnul", false, 0},   {u"con_", false, 0},
  };
  for (const Case& c : cases) {
    // Every name is placed under C:\dir\folder, so a device name is a device in a subfolder as
    // much as at the drive's root.
    const std::u16string path = std::u16string(u"C:\\dir\\folder\\") + c.name;
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(path));
    // With CREATE_ALWAYS, a name that were not a device would become a new file here.
    UniqueHandle h(Open(path.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS));
    if (c.error) {
      EXPECT_FALSE(h.valid());
      EXPECT_LAST_ERROR(c.error);
    } else {
      ASSERT_TRUE(h.valid()) << zvtesting::DescribeError(GetLastError());
      Write(h, "bytes");
      char buf[8];
      // n starts at 7, a count neither answer gives, so a ReadFile that never set n could not
      // pass.
      DWORD n = 7;
      SetFilePointer(h, 0, nullptr, FILE_BEGIN);
      ASSERT_WIN32_OK(ReadFile(h, buf, sizeof buf, &n, nullptr));
      // After "bytes" is written and the pointer rewound, NUL reads back nothing while an ordinary
      // file gives its 5 bytes.
      EXPECT_EQ(n, c.device ? 0u : 5u);
    }
    const std::string host = m.HostPath(u"C:\\dir\\folder") + "/" + zvplatform::Utf16ToUtf8(c.name);
    zvplatform::host::Stat st;
    // Checked on the host: a device name must leave no entry in the folder, and an ordinary name
    // must leave one.
    EXPECT_EQ(zvplatform::host::Calls().lstat(host.c_str(), &st) == 0, !c.device);
  }
  WCHAR full[MAX_PATH];
  // A device name's full path is the device itself. \\.\nul is seven characters, and the count
  // excludes the terminator.
  EXPECT_EQ(GetFullPathNameW(u"C:\\dir\\nul.txt", MAX_PATH, full, nullptr), 7u);
  EXPECT_EQ(std::u16string(full), u"\\\\.\\nul");
  // A folder cannot take a device name either, and no host entry is made for it.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\dir\\aux", nullptr));
  zvplatform::host::Stat st;
  EXPECT_LT(zvplatform::host::Calls().lstat((m.HostPath(u"C:\\dir") + "/aux").c_str(), &st), 0);
}

// A trailing separator names a folder: a file cannot be made by that name (123), nor can two
// names that differ only in an unpaired surrogate end up as one host file.
TEST_F(FilesTest, NamesThatCannotBeFiles) {
  // A trailing separator is refused for a new name under both dispositions, and nothing is
  // created.
  EXPECT_EQ(Open(u"C:\\dir\\newfile\\", GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_INVALID_NAME);
  EXPECT_EQ(Open(u"C:\\dir\\newfile\\", GENERIC_WRITE, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_INVALID_NAME);
  EXPECT_FALSE(m.Exists(u"C:\\dir\\newfile"));
  // The same trailing separator on an existing folder is accepted.
  UniqueHandle folder(Open(u"C:\\dir\\folder\\", GENERIC_READ, OPEN_EXISTING, 0, FILE_FLAG_BACKUP_SEMANTICS));
  EXPECT_TRUE(folder.valid());

  // Two lone high surrogates that differ in one unit. A host conversion that mapped both to one
  // replacement character would make these two names a single host file.
  const std::u16string a = u"C:\\dir\\s\xD800", b = u"C:\\dir\\s\xD801";
  UniqueHandle first(Open(a.c_str(), GENERIC_WRITE, CREATE_NEW));
  if (first.valid()) Write(first, "first");
  UniqueHandle second(Open(b.c_str(), GENERIC_WRITE, CREATE_NEW));
  // The first create may be refused. If both opens succeed, they must be two files with different
  // contents.
  EXPECT_FALSE(first.valid() && second.valid() && ReadAll(a.c_str()) == ReadAll(b.c_str()))
      << "two names, one file";
  // The second name was created with CREATE_NEW, so it must not have met the first as an existing
  // file.
  EXPECT_FALSE(second.valid() && GetLastError() == ERROR_ALREADY_EXISTS);
}

// Traces the file pointer through writes, reads, seeks and truncation on a new, read-write handle
// that shares nothing.
TEST_F(FilesTest, ReadWriteSeekAndSize) {
  UniqueHandle h(Open(u"C:\\dir\\data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW));
  ASSERT_TRUE(h.valid());
  Write(h, "0123456789");
  // After 10 bytes the pointer is at 10, and moving back 4 returns the new position, 6.
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_CURRENT), 6u);
  Write(h, "AB");
  LARGE_INTEGER pos;
  pos.QuadPart = 3;
  ASSERT_WIN32_OK(SetFilePointerEx(h, pos, nullptr, FILE_BEGIN));
  char buf[16] = {};
  DWORD n = 0;
  ASSERT_WIN32_OK(ReadFile(h, buf, sizeof buf, &n, nullptr));
  // "AB" overwrote bytes 6 and 7, giving "012345AB89". Reading from offset 3 gives the 7 bytes
  // that follow.
  EXPECT_EQ(std::string(buf, n), "345AB89");
  ASSERT_WIN32_OK(ReadFile(h, buf, sizeof buf, &n, nullptr));  // end of file: success, no bytes
  EXPECT_EQ(n, 0u);

  // Past the end and back: SetEndOfFile cuts or extends at the pointer.
  pos.QuadPart = 5LL << 32;  // 20 GiB: a sparse extension needs no space
  LARGE_INTEGER now;
  // 5 << 32 is 21474836480. The pointer may sit past the end, and the new position comes back
  // through `now`.
  ASSERT_WIN32_OK(SetFilePointerEx(h, pos, &now, FILE_BEGIN));
  EXPECT_EQ(now.QuadPart, 5LL << 32);
  LONG high = 0;
  // With a high word passed in, the low part of the result is 4 and the high word is set to 0.
  EXPECT_EQ(SetFilePointer(h, 4, &high, FILE_BEGIN), 4u);
  EXPECT_EQ(high, 0);
  ASSERT_WIN32_OK(SetEndOfFile(h));
  // sizeHigh starts at 7 so the check proves GetFileSize wrote it. SetEndOfFile at 4 left "0123".
  DWORD sizeHigh = 7;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 4u);
  EXPECT_EQ(sizeHigh, 0u);

  // From the current position 4, moving by -5 would reach -1. That is refused, and the pointer
  // stays at 4.
  pos.QuadPart = -5;
  EXPECT_FALSE(SetFilePointerEx(h, pos, nullptr, FILE_CURRENT));
  EXPECT_LAST_ERROR(ERROR_NEGATIVE_SEEK);

  // An OVERLAPPED on a synchronous handle gives the offset.
  OVERLAPPED ov{};
  ov.Offset = 1;
  // The pointer is at the end, where a read by pointer would give nothing, so "12" shows that the
  // OVERLAPPED offset 1 was used.
  ASSERT_WIN32_OK(ReadFile(h, buf, 2, &n, &ov));
  EXPECT_EQ(std::string(buf, n), "12");
}

// A read answers the file as it is at the read, whatever its size was when the handle was opened:
// grown or cut by another handle since. A read that comes short at the file's end asks the host no
// more: a small file read whole is one read of the host.
TEST_F(FilesTest, AReadAnswersTheFileAsItIsNowWithNoEmptyReadAtItsEnd) {
  namespace hc = zvplatform::host;
  // Static because the replacement is a captureless lambda turned into a plain function pointer
  // with unary plus, and such a function cannot reach locals.
  static std::atomic<unsigned> reads;
  // Swaps the host's pread for a counting wrapper for this test's scope. The wrapper passes every
  // call on to the real pread.
  const hc::ScopedHostCall<decltype(hc::HostCalls::pread)> counted{
      &hc::HostCalls::pread, +[](int fd, void* b, std::size_t n, std::uint64_t o) -> std::int64_t {
        ++reads;
        return hc::RealCalls().pread(fd, b, n, o);
      }};
  // Both handles share reading and writing, so the writer and the reader do not refuse each other.
  UniqueHandle w(Open(u"C:\\dir\\moving.bin", GENERIC_WRITE, CREATE_NEW, FILE_SHARE_READ | FILE_SHARE_WRITE));
  ASSERT_TRUE(w.valid());
  Write(w, "0123456789");
  UniqueHandle r(Open(u"C:\\dir\\moving.bin", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE));
  ASSERT_TRUE(r.valid());
  // Resets the counter, then reads up to 64 bytes from offset 0 through a zeroed OVERLAPPED, so
  // every call reads the file from its start, independent of r's pointer.
  const auto readAll = [&] {
    char buf[64];
    DWORD n = 0;
    OVERLAPPED at{};
    reads = 0;
    EXPECT_TRUE(ReadFile(r, buf, sizeof buf, &n, &at));
    return std::string(buf, n);
  };
  EXPECT_EQ(readAll(), "0123456789");
  // 10 bytes asked into 64 come back short, and that short read must end the call without a
  // further, empty pread.
  EXPECT_EQ(reads.load(), 1u) << "the read that came short at the end is the last";
  // w's pointer is still at 10, so this appends, and the file grows to 20 bytes after r was
  // opened.
  Write(w, "abcdefghij");
  EXPECT_EQ(readAll(), "0123456789abcdefghij") << "grown since the open";
  // Truncates through the writer to 4 bytes. The reader must see the shorter file.
  ASSERT_EQ(SetFilePointer(w, 4, nullptr, FILE_BEGIN), 4u);
  ASSERT_WIN32_OK(SetEndOfFile(w));
  EXPECT_EQ(readAll(), "0123") << "cut since the open";
}

TEST_F(FilesTest, ServedFlagsActAsOnWindows) {
  {  // DELETE_ON_CLOSE: gone with the last handle
    // The file exists while its handle is open and is gone once UniqueHandle closes it at the end
    // of the block.
    UniqueHandle h(Open(u"C:\\dir\\scratch.tmp", GENERIC_WRITE, CREATE_NEW, 0, FILE_FLAG_DELETE_ON_CLOSE));
    Write(h, "scratch");
    EXPECT_TRUE(m.Exists(u"C:\\dir\\scratch.tmp"));
  }
  EXPECT_FALSE(m.Exists(u"C:\\dir\\scratch.tmp"));

  // NO_BUFFERING: offsets and lengths in whole sectors, else 87.
  UniqueHandle raw(Open(u"C:\\dir\\raw.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW, 0, FILE_FLAG_NO_BUFFERING));
  // One 512-byte sector is aligned. 100 bytes is not, and neither is a read starting at offset 10.
  std::string sector(512, 's');
  Write(raw, sector);
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(raw, sector.data(), 100, &n, nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  SetFilePointer(raw, 10, nullptr, FILE_BEGIN);
  EXPECT_FALSE(ReadFile(raw, sector.data(), 512, &n, nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);

  // WRITE_THROUGH: every write is as good as flushed.
  zvtesting::PowerCutScope scope;
  {
    UniqueHandle wt(Open(u"C:\\dir\\journal.log", GENERIC_WRITE, CREATE_NEW, 0, FILE_FLAG_WRITE_THROUGH));
    Write(wt, "entry 1\n");
  }
  // The write-through handle was closed without any flush, and its bytes must still survive the
  // cut.
  zvtesting::PowerCut();
  EXPECT_EQ(m.ReadFile(u"C:\\dir\\journal.log"), "entry 1\n");
}

// The name is not the file: a delete-on-close file renamed while open goes under its new name,
// and whatever took its old name stays.
TEST_F(FilesTest, DeleteOnCloseDeletesTheFileOfTheHandle) {
  // DELETE access with FILE_SHARE_DELETE lets MoveFileW and DeleteFileW act on the file while this
  // handle holds it open.
  HANDLE h = Open(u"C:\\dir\\scratch.tmp", GENERIC_WRITE | DELETE, CREATE_NEW, FILE_SHARE_DELETE,
                  FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Write(h, "scratch");
  ASSERT_WIN32_OK(MoveFileW(u"C:\\dir\\scratch.tmp", u"C:\\dir\\folder\\moved.tmp"));
  // A new file takes the old name after the rename. Closing the handle must delete moved.tmp, the
  // file of the handle, and leave this one alone.
  m.File(u"C:\\dir\\scratch.tmp", "a new file of the old name");
  ASSERT_WIN32_OK(CloseHandle(h));
  EXPECT_EQ(m.ReadFile(u"C:\\dir\\scratch.tmp"), "a new file of the old name");
  EXPECT_FALSE(m.Exists(u"C:\\dir\\folder\\moved.tmp"));

  // Deleted meanwhile and the name taken again: nothing more goes.
  h = Open(u"C:\\dir\\gone.tmp", GENERIC_WRITE | DELETE, CREATE_NEW, FILE_SHARE_DELETE, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The name is freed while the handle is still open, and then taken by "kept", which the close
  // must not remove.
  ASSERT_WIN32_OK(DeleteFileW(u"C:\\dir\\gone.tmp"));
  m.File(u"C:\\dir\\gone.tmp", "kept");
  ASSERT_WIN32_OK(CloseHandle(h));
  EXPECT_EQ(m.ReadFile(u"C:\\dir\\gone.tmp"), "kept");
}

// Windows releases the handle even when CloseHandle reports a failure; later opens that do not
// share must not find it still open.
TEST_F(FilesTest, CloseHandleReleasesTheHandleUnderAFault) {
  HANDLE h = Open(u"C:\\dir\\existing.txt", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The machine's count of open handles, compared after the failing close to show that exactly one
  // handle went.
  const std::size_t before = zvplatform::OpenHandleCount();
  {
    // The fault makes this one CloseHandle report ERROR_IO_DEVICE. Hits shows it fired once.
    ScopedFault fault("CloseHandle", ERROR_IO_DEVICE);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_LAST_ERROR(ERROR_IO_DEVICE);
    EXPECT_EQ(fault.Hits(), 1u);
  }
  EXPECT_EQ(zvplatform::OpenHandleCount(), before - 1);
  // The handle was released despite the reported failure, so its value is now unknown.
  EXPECT_FALSE(CloseHandle(h));  // the value names nothing now
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  // Opens sharing nothing. This could only succeed if the first handle's share mode was gone.
  UniqueHandle again(Open(u"C:\\dir\\existing.txt", GENERIC_WRITE, OPEN_EXISTING));
  EXPECT_TRUE(again.valid()) << zvtesting::DescribeError(GetLastError());

  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(u"C:\\dir\\*", &fd);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  {
    // The same rule for a search handle: FindClose reports a failure but the handle is gone
    // afterwards.
    ScopedFault fault("FindClose", ERROR_IO_DEVICE);
    EXPECT_FALSE(FindClose(find));
  }
  EXPECT_FALSE(FindNextFileW(find, &fd));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

// Access is checked against the handle's own rights, not the file's; unknown or invalid handle
// values fail with ERROR_INVALID_HANDLE.
TEST_F(FilesTest, AccessIsCheckedPerHandle) {
  UniqueHandle r(Open(u"C:\\dir\\existing.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ));
  DWORD n;
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  // A value no open returned, so it names no handle.
  EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(0x7FF0), nullptr, 0, &n, nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, ShareModesDecideSecondOpens) {
  // The first open's access and share mode against the second's. A second open succeeds only if
  // each open shares what the other asks for.
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  };
  const Case cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},  // first does not share write
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ, true},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // second does not share write
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ, 0, FILE_READ_ATTRIBUTES, 0, true},                        // attributes only never conflict
  };
  for (const Case& c : cases) {
    UniqueHandle a(Open(u"C:\\dir\\existing.txt", c.firstAccess, OPEN_EXISTING, c.firstShare));
    ASSERT_TRUE(a.valid());
    // Spelled in upper case, so the check meets the first handle by file, not by spelling.
    UniqueHandle b(Open(u"C:\\DIR\\EXISTING.TXT", c.secondAccess, OPEN_EXISTING, c.secondShare));
    // The case's index in the table, from pointer difference, identifies which row failed.
    EXPECT_EQ(b.valid(), c.secondOpens) << "case " << (&c - cases);
    if (!c.secondOpens) EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  }
  // Shares reading only, so a delete of the file is refused while it is open.
  UniqueHandle open(Open(u"C:\\dir\\existing.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ));
  EXPECT_FALSE(DeleteFileW(u"C:\\dir\\existing.txt"));
  EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
}

TEST_F(FilesTest, DeleteMoveAndFolders) {
  EXPECT_FALSE(DeleteFileW(u"C:\\dir\\folder"));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(u"C:\\dir\\nothing"));
  EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);

  // Folder names compare without case, so Folder is the existing folder.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\dir\\Folder", nullptr));  // exists, in another case
  EXPECT_LAST_ERROR(ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\a\\b", nullptr));
  EXPECT_LAST_ERROR(ERROR_PATH_NOT_FOUND);
  // Makes every missing folder along the path and returns an error code rather than a BOOL. The
  // later calls return the code for an existing folder, for an existing file, and for a path that
  // is not absolute.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\a\\b\\c", nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(PathIsDirectoryW(u"C:\\A\\B\\C"));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\a\\b", nullptr), static_cast<int>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\dir\\existing.txt", nullptr), static_cast<int>(ERROR_FILE_EXISTS));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"relative\\x", nullptr), static_cast<int>(ERROR_BAD_PATHNAME));

  // C:\a still holds b, so it is refused. existing.txt is a file, so RemoveDirectoryW refuses it
  // with ERROR_DIRECTORY.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\a"));
  EXPECT_LAST_ERROR(ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\dir\\existing.txt"));
  EXPECT_LAST_ERROR(ERROR_DIRECTORY);
  ASSERT_WIN32_OK(RemoveDirectoryW(u"C:\\a\\b\\c"));
  EXPECT_TRUE(PathIsDirectoryEmptyW(u"C:\\a\\b"));

  m.File(u"C:\\dir\\other.txt", "other");
  // MoveFileW never replaces; replacing takes MOVEFILE_REPLACE_EXISTING.
  EXPECT_FALSE(MoveFileW(u"C:\\dir\\existing.txt", u"C:\\dir\\other.txt"));
  EXPECT_LAST_ERROR(ERROR_ALREADY_EXISTS);
  ASSERT_WIN32_OK(MoveFileExW(u"C:\\dir\\existing.txt", u"C:\\dir\\other.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(m.ReadFile(u"C:\\dir\\other.txt"), "old contents");
  // A rename that changes only the case renames the file itself.
  ASSERT_WIN32_OK(MoveFileW(u"C:\\dir\\other.txt", u"C:\\dir\\OTHER.txt"));
  EXPECT_EQ(m.ReadFile(u"C:\\dir\\OTHER.txt"), "old contents");
  EXPECT_FALSE(m.Exists(u"C:\\dir\\other.txt"));
  // Delaying a move until reboot is refused.
  EXPECT_FALSE(MoveFileExW(u"C:\\dir\\OTHER.txt", u"C:\\x", MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

// MoveFileW allows a copy, so a file moves to another drive. A folder cannot be copied, and
// MoveFileExW without MOVEFILE_COPY_ALLOWED refuses files too.
TEST_F(FilesTest, MoveAcrossDrivesCopiesFilesButNotFolders) {
  m.Drive(u'E', DriveKind::Removable);
  ASSERT_WIN32_OK(MoveFileW(u"C:\\dir\\existing.txt", u"E:\\moved.txt"));
  EXPECT_EQ(m.ReadFile(u"E:\\moved.txt"), "old contents");
  EXPECT_FALSE(m.Exists(u"C:\\dir\\existing.txt"));
  EXPECT_FALSE(MoveFileW(u"C:\\dir\\folder", u"E:\\folder"));
  EXPECT_LAST_ERROR(ERROR_NOT_SAME_DEVICE);
  EXPECT_FALSE(MoveFileExW(u"E:\\moved.txt", u"C:\\back.txt", 0));
  EXPECT_LAST_ERROR(ERROR_NOT_SAME_DEVICE);
}

TEST_F(FilesTest, AttributesReadOnlyHiddenSystem) {
  const char16_t* f = u"C:\\dir\\existing.txt";
  // A file made by the builder carries only ARCHIVE, and a folder only DIRECTORY.
  EXPECT_EQ(GetFileAttributesW(f), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(u"C:\\dir\\folder"), FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_WIN32_OK(SetFileAttributesW(f, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(GetFileAttributesW(f), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // Read-only: no write access, no delete; hidden/system: CREATE_ALWAYS must ask for them.
  EXPECT_FALSE(Open(f, GENERIC_WRITE, OPEN_EXISTING) != INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(f));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  ASSERT_WIN32_OK(SetFileAttributesW(f, FILE_ATTRIBUTE_HIDDEN));
  // A hidden file can be replaced by CREATE_ALWAYS only if the open asks for HIDDEN; an open
  // asking only for NORMAL is denied.
  EXPECT_EQ(Open(f, GENERIC_WRITE, CREATE_ALWAYS, 0, FILE_ATTRIBUTE_NORMAL), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  WIN32_FIND_DATAW fd;  // a folder listing reports the same bits
  UniqueHandle find(FindFirstFileW(u"C:\\dir\\exist*", &fd));
  ASSERT_TRUE(find.valid());
  EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
  // NORMAL clears everything else and reads back as NORMAL alone.
  ASSERT_WIN32_OK(SetFileAttributesW(f, FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(f), FILE_ATTRIBUTE_NORMAL);

  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_WIN32_OK(GetFileAttributesExW(f, GetFileExInfoStandard, &data));
  // "old contents" is 12 bytes.
  EXPECT_EQ(data.nFileSizeLow, 12u);
  EXPECT_EQ(GetFileAttributesW(u"C:\\dir\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, FileTimesAndInformation) {
  UniqueHandle h(Open(u"C:\\dir\\existing.txt", GENERIC_WRITE, OPEN_EXISTING));
  FILETIME t;
  t.dwHighDateTime = 0x01C00000;  // some time in 1998
  t.dwLowDateTime = 0x12345670;   // a multiple of 100 ns steps the host keeps
  // Only the last write time is set; the two null pointers leave the other two times as they are.
  ASSERT_WIN32_OK(SetFileTime(h, nullptr, nullptr, &t));
  FILETIME back;
  ASSERT_WIN32_OK(GetFileTime(h, nullptr, nullptr, &back));
  EXPECT_EQ(back.dwHighDateTime, t.dwHighDateTime);
  EXPECT_EQ(back.dwLowDateTime, t.dwLowDateTime);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_WIN32_OK(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(info.nFileSizeLow, 12u);
  EXPECT_EQ(info.nNumberOfLinks, 1u);
  // The serial depends on the drive letter, as the expression shows.
  EXPECT_EQ(info.dwVolumeSerialNumber, 0x5A560000u + u'C');
}

// A FILETIME reaches the year 30828; a count of nanoseconds since 1970 ends in 2262. Times past 2262
// go onto the file and come back through every way of reading them (the handle, the find data, the
// attributes), as they were, as far as the host's file system keeps them (ext4 to 2446); the
// seconds since 1970 of any of them are right. One with the top bit set is no time.
TEST_F(FilesTest, FileTimesPastTheYear2262AreKeptExactly) {
  // A date, its seconds since 1970, and whether the host file system can store it.
  const struct {
    const char* when;
    std::int64_t unixSeconds;
    bool onHost;
  } cases[] = {{"2262-04-12", 9223372800, true},
               {"2300-01-01", 10413792000, true},
               {"9999-12-31", 253402214400, false},
               {"30000-01-01", 884541340800, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    // Unix seconds to FILETIME ticks: add 11644473600 seconds for 1601 to 1970, then count 100 ns
    // steps. For 2262-04-12 this gives (9223372800 + 11644473600) × 10^7 = 208678464000000000. In
    // nanoseconds since 1970 that date is about 9.2234e18, just past int64's limit of about
    // 9.2233e18, while as ticks it is well inside. Even 30000-01-01 comes to about 8.96e18 ticks.
    const std::int64_t ticks = (c.unixSeconds + 11644473600) * 10000000;
    const FILETIME t = zvplatform::FileTimeFromTicks(ticks);
    EXPECT_EQ(zvplatform::TicksOf(t), ticks);
    EXPECT_EQ(zvplatform::UnixSecondsFromFileTime(t), c.unixSeconds);
    // For dates the host cannot store, only the conversions are checked and the file is not
    // touched.
    if (!c.onHost) continue;
    {
      // The handle is closed before the search and the attribute query read the time back by name.
      UniqueHandle h(Open(u"C:\\dir\\existing.txt", GENERIC_WRITE, OPEN_EXISTING));
      ASSERT_WIN32_OK(SetFileTime(h, nullptr, nullptr, &t));
      FILETIME back;
      ASSERT_WIN32_OK(GetFileTime(h, nullptr, nullptr, &back));
      EXPECT_EQ(zvplatform::TicksOf(back), ticks);
    }
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(u"C:\\dir\\existing.txt", &fd);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    EXPECT_EQ(zvplatform::TicksOf(fd.ftLastWriteTime), ticks);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_WIN32_OK(GetFileAttributesExW(u"C:\\dir\\existing.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(zvplatform::TicksOf(data.ftLastWriteTime), ticks);
  }
  UniqueHandle h(Open(u"C:\\dir\\existing.txt", GENERIC_WRITE, OPEN_EXISTING));
  // The high word has its top bit set, so read as a signed 64-bit tick count the time is negative,
  // and SetFileTime refuses it.
  const FILETIME beyond{0, 0x80000000u};
  EXPECT_FALSE(SetFileTime(h, nullptr, nullptr, &beyond));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

TEST_F(FilesTest, FindFirstFileWildcards) {
  for (const char16_t* name : {u"b.txt", u"A.TXT", u"c.doc", u"noext", u"d.txt.bak", u"ab"})
    m.File(std::u16string(u"C:\\find\\") + name, "x");
  m.Directory(u"C:\\find\\Sub");
  struct Case {
    const char16_t* pattern;
    std::vector<std::u16string> names;  // in the order FindNextFileW gives them
    DWORD error;
  };
  // The expected lists are in case-insensitive name order with "." and ".." first. "*." matches
  // names without an extension, "?" matches one character, forward slashes and another case are
  // accepted, and a bare name returns the entry under its real case.
  const Case cases[] = {
      {u"C:\\find\\*", {u".", u"..", u"A.TXT", u"ab", u"b.txt", u"c.doc", u"d.txt.bak", u"noext", u"Sub"}, 0},
      {u"C:\\find\\*.*", {u".", u"..", u"A.TXT", u"ab", u"b.txt", u"c.doc", u"d.txt.bak", u"noext", u"Sub"}, 0},
      {u"C:\\find\\*.txt", {u"A.TXT", u"b.txt"}, 0},
      {u"c:/FIND/?.TXT", {u"A.TXT", u"b.txt"}, 0},
      {u"C:\\find\\*.", {u".", u"..", u"ab", u"noext", u"Sub"}, 0},
      {u"C:\\find\\a?", {u"ab"}, 0},
      {u"C:\\find\\*.txt*", {u"A.TXT", u"b.txt", u"d.txt.bak"}, 0},
      {u"C:\\find\\sub", {u"Sub"}, 0},  // no wildcard: the entry itself, real name
      {u"C:\\find\\*.zip", {}, ERROR_FILE_NOT_FOUND},
      {u"C:\\find\\", {}, ERROR_FILE_NOT_FOUND},
      {u"C:\\nofolder\\*", {}, ERROR_PATH_NOT_FOUND},
      {u"C:\\find\\missing", {}, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.pattern));
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(c.pattern, &fd);
    std::vector<std::u16string> got;
    if (h != INVALID_HANDLE_VALUE) {
      // Collects every name until FindNextFileW fails, which must be with ERROR_NO_MORE_FILES.
      do got.emplace_back(fd.cFileName);
      while (FindNextFileW(h, &fd));
      EXPECT_LAST_ERROR(ERROR_NO_MORE_FILES);
      EXPECT_TRUE(FindClose(h));
    } else {
      EXPECT_LAST_ERROR(c.error);
    }
    EXPECT_EQ(got, c.names);
  }
  // The root lists no "." and "..", only what is in it.
  WIN32_FIND_DATAW fd;
  HANDLE root = FindFirstFileW(u"C:\\*", &fd);
  ASSERT_NE(root, INVALID_HANDLE_VALUE);
  std::vector<std::u16string> names;
  do names.emplace_back(fd.cFileName);
  while (FindNextFileW(root, &fd));
  EXPECT_TRUE(FindClose(root));
  // The root holds only dir, made in SetUp, and find, made by this test.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"dir", u"find"}));
}

TEST_F(FilesTest, PathMatchSpec) {
  struct Case {
    const char16_t* file;
    const char16_t* spec;
    BOOL match;
  };
  // Patterns may be a semicolon-separated list; "*.*" matches a name without a dot; an empty
  // pattern matches nothing.
  const Case cases[] = {
      {u"C:\\x\\Report.TXT", u"*.txt", TRUE},    {u"noext", u"*.*", TRUE},   {u"a.b", u"*.c;*.b", TRUE},
      {u"a.b", u"*.c; *.d", FALSE},              {u"abc", u"a?c", TRUE},     {u"abc", u"a?", FALSE},
      {u"pagefile.sys", u"PAGEFILE.SYS", TRUE},  {u"x.tmp", u"", FALSE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PathMatchSpecW(c.file, c.spec), c.match) << zvplatform::Utf16ToUtf8(c.file) << " / "
                                                       << zvplatform::Utf16ToUtf8(c.spec);
}

TEST(ShellPathTest, RemoveFileSpecAndAddBackslash) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
    BOOL removed;
  };
  // PathRemoveFileSpecW cuts the last part of the path and returns TRUE only if it changed the
  // buffer. A root, a bare drive and an empty string stay as they are, and a trailing backslash is
  // what gets removed.
  const Case cases[] = {
      {u"C:\\dir\\file.txt", u"C:\\dir", TRUE}, {u"C:\\file.txt", u"C:\\", TRUE}, {u"C:\\", u"C:\\", FALSE},
      {u"C:", u"C:", FALSE},                        {u"file.txt", u"", TRUE},            {u"\\file", u"\\", TRUE},
      {u"C:\\dir\\", u"C:\\dir", TRUE},         {u"\\\\srv\\share\\f", u"\\\\srv\\share", TRUE},
      {u"", u"", FALSE},
  };
  for (const Case& c : cases) {
    WCHAR buf[MAX_PATH];
    std::u16string in = c.in;
    // Copies the case into a writable buffer, because the call edits the path in place.
    std::copy(in.begin(), in.end(), buf);
    buf[in.size()] = 0;
    EXPECT_EQ(PathRemoveFileSpecW(buf), c.removed) << zvplatform::Utf16ToUtf8(c.in);
    EXPECT_EQ(std::u16string(buf), c.out) << zvplatform::Utf16ToUtf8(c.in);
  }
  WCHAR path[MAX_PATH] = u"C:\\dir";
  // "C:\dir" is 6 characters. The backslash goes at index 6, and the result points at the new
  // terminator, path + 7.
  EXPECT_EQ(PathAddBackslashW(path), path + 7);
  EXPECT_EQ(std::u16string(path), u"C:\\dir\\");
  EXPECT_EQ(PathAddBackslashW(path), path + 7);  // already there
  // MAX_PATH - 1 characters fill the buffer up to its terminator, so a backslash does not fit and
  // the call returns null.
  std::u16string full(MAX_PATH - 1, u'x');
  std::copy(full.begin(), full.end(), path);
  path[MAX_PATH - 1] = 0;
  EXPECT_EQ(PathAddBackslashW(path), nullptr);  // no room
}

// ---- copying

struct Progress {
  // One entry per call of the progress routine: its reason code and the bytes copied so far.
  std::vector<DWORD> reasons;
  std::vector<LONGLONG> done;
  DWORD answer = PROGRESS_CONTINUE;
  // The routine returns PROGRESS_CONTINUE for the first answerAfter calls and `answer` after them;
  // with answerAfter 1 the second call gives the answer.
  int answerAfter = 0;  // calls before `answer` is given
  BOOL* cancelFlag = nullptr;
  // When the call count reaches cancelAfter, the routine sets *cancelFlag, the flag CopyFileExW
  // was handed. -1 never matches.
  int cancelAfter = -1;
};

// Records every call and checks that no count exceeds the total. GetFileSizeEx on both handles
// fails unless the copy passes real handles.
DWORD CALLBACK_Progress(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                        DWORD reason, HANDLE src, HANDLE dst, LPVOID data) {
  auto* p = static_cast<Progress*>(data);
  p->reasons.push_back(reason);
  p->done.push_back(transferred.QuadPart);
  EXPECT_LE(transferred.QuadPart, total.QuadPart);
  LARGE_INTEGER size;
  EXPECT_TRUE(GetFileSizeEx(src, &size));  // the handles are real
  EXPECT_TRUE(GetFileSizeEx(dst, &size));
  if (p->cancelFlag && static_cast<int>(p->reasons.size()) == p->cancelAfter) *p->cancelFlag = TRUE;
  return static_cast<int>(p->reasons.size()) > p->answerAfter ? p->answer : PROGRESS_CONTINUE;
}

class CopyTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    // 20 MiB. Each byte mixes its position with its 4096-byte block number, so a chunk written at
    // the wrong offset or repeated would make the compare fail.
    big.resize(20u << 20);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 12));
    m.File(u"C:\\src\\big.bin", big);
  }
  std::string big;
};

TEST_F(CopyTest, CopiesContentsTimesAndReportsEveryChunk) {
  Progress p;
  // The copy closes both its handles before returning, so the count of open handles is 0 at the
  // end.
  ASSERT_WIN32_OK(CopyFileExW(u"C:\\src\\big.bin", u"C:\\dir\\copy.bin", CALLBACK_Progress, &p, nullptr, 0));
  EXPECT_TRUE(m.ReadFile(u"C:\\dir\\copy.bin") == big);
  ASSERT_GE(p.reasons.size(), 3u);  // 20 MiB comes in more than one chunk
  // The first call announces the stream with 0 bytes done. Every later call reports a finished
  // chunk with a larger count, and the last count equals the whole file.
  EXPECT_EQ(p.reasons.front(), CALLBACK_STREAM_SWITCH);
  EXPECT_EQ(p.done.front(), 0);
  for (std::size_t i = 1; i < p.reasons.size(); ++i) {
    EXPECT_EQ(p.reasons[i], CALLBACK_CHUNK_FINISHED);
    EXPECT_GT(p.done[i], p.done[i - 1]);
  }
  EXPECT_EQ(p.done.back(), static_cast<LONGLONG>(big.size()));
  WIN32_FILE_ATTRIBUTE_DATA a, b;
  ASSERT_WIN32_OK(GetFileAttributesExW(u"C:\\src\\big.bin", GetFileExInfoStandard, &a));
  ASSERT_WIN32_OK(GetFileAttributesExW(u"C:\\dir\\copy.bin", GetFileExInfoStandard, &b));
  // The copy takes the source's last write time.
  EXPECT_EQ(a.ftLastWriteTime.dwLowDateTime, b.ftLastWriteTime.dwLowDateTime);
  EXPECT_EQ(a.ftLastWriteTime.dwHighDateTime, b.ftLastWriteTime.dwHighDateTime);
  EXPECT_EQ(zvplatform::OpenHandleCount(), 0u);
}

TEST_F(CopyTest, CancelFlagStopsWithRequestAbortedAndNoPartialTarget) {
  BOOL cancel = FALSE;
  Progress p;
  p.cancelFlag = &cancel;
  // The flag is set during the second call, the first chunk's report. The copy must then stop
  // without another callback, so exactly two reasons are recorded.
  p.cancelAfter = 2;  // after the first chunk
  EXPECT_FALSE(CopyFileExW(u"C:\\src\\big.bin", u"C:\\dir\\copy.bin", CALLBACK_Progress, &p, &cancel, 0));
  EXPECT_LAST_ERROR(ERROR_REQUEST_ABORTED);
  EXPECT_EQ(p.reasons.size(), 2u);
  // A cancelled copy removes its partial target and closes its handles.
  EXPECT_FALSE(m.Exists(u"C:\\dir\\copy.bin"));
  EXPECT_EQ(zvplatform::OpenHandleCount(), 0u);
}

TEST_F(CopyTest, ProgressAnswersCancelAndStopAbortWithoutTarget) {
  for (DWORD answer : {PROGRESS_CANCEL, PROGRESS_STOP}) {
    Progress p;
    p.answer = answer;
    // The second call, the first chunk, returns CANCEL or STOP. Both abort and leave no target.
    p.answerAfter = 1;
    EXPECT_FALSE(CopyFileExW(u"C:\\src\\big.bin", u"C:\\dir\\copy.bin", CALLBACK_Progress, &p, nullptr, 0));
    EXPECT_LAST_ERROR(ERROR_REQUEST_ABORTED);
    EXPECT_FALSE(m.Exists(u"C:\\dir\\copy.bin"));
  }
  Progress quiet;
  // With answerAfter 0 the very first call returns QUIET. The copy still completes, with no
  // further callbacks.
  quiet.answer = PROGRESS_QUIET;
  ASSERT_WIN32_OK(CopyFileExW(u"C:\\src\\big.bin", u"C:\\dir\\copy.bin", CALLBACK_Progress, &quiet, nullptr, 0));
  EXPECT_EQ(quiet.reasons.size(), 1u);  // nothing after the quiet answer
}

// A progress routine may copy too, into another folder; the copy it interrupts still removes its own
// target when cancelled, from its own folder.
TEST_F(CopyTest, ACopyMadeByTheProgressRoutineLeavesTheCancelledCopyItsFolder) {
  m.File(u"C:\\src\\small.txt", "small").File(u"C:\\other\\keep.txt", "keep");
  struct Nested {
    int calls = 0;
    BOOL copied = FALSE;
  } nested;
  // On its second call, the routine makes a copy of its own into C:\other and then cancels the
  // outer copy.
  auto routine = [](LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE,
                    LPVOID data) -> DWORD {
    auto* n = static_cast<Nested*>(data);
    // The last argument is TRUE, so the nested copy fails if small.txt already exists in C:\other.
    if (++n->calls == 2) n->copied = CopyFileW(u"C:\\src\\small.txt", u"C:\\other\\small.txt", TRUE);
    return n->calls == 2 ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
  };
  EXPECT_FALSE(CopyFileExW(u"C:\\src\\big.bin", u"C:\\dir\\copy.bin", routine, &nested, nullptr, 0));
  EXPECT_LAST_ERROR(ERROR_REQUEST_ABORTED);
  EXPECT_TRUE(nested.copied);
  EXPECT_EQ(m.ReadFile(u"C:\\other\\small.txt"), "small");
  EXPECT_FALSE(m.Exists(u"C:\\dir\\copy.bin"));
  EXPECT_TRUE(m.Exists(u"C:\\other\\keep.txt"));
  EXPECT_EQ(zvplatform::OpenHandleCount(), 0u);
}

TEST_F(CopyTest, TargetRules) {
  EXPECT_FALSE(CopyFileW(u"C:\\src\\big.bin", u"C:\\dir\\existing.txt", TRUE));
  EXPECT_LAST_ERROR(ERROR_FILE_EXISTS);
  EXPECT_FALSE(CopyFileW(u"C:\\src\\none.bin", u"C:\\dir\\x", FALSE));
  EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(CopyFileW(u"C:\\src\\big.bin", u"C:\\nodir\\x", FALSE));
  EXPECT_LAST_ERROR(ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(CopyFileW(u"C:\\src\\big.bin", u"C:\\dir\\folder", FALSE));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  // Copying a file onto itself under another case opens the same file twice and is refused by the
  // copy's own share modes.
  EXPECT_FALSE(CopyFileW(u"C:\\src\\big.bin", u"c:\\SRC\\BIG.bin", FALSE));
  EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  // COPY_FILE_RESTARTABLE is refused.
  EXPECT_FALSE(CopyFileExW(u"C:\\src\\big.bin", u"C:\\dir\\x", nullptr, nullptr, nullptr, COPY_FILE_RESTARTABLE));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  // The source's read-only and hidden bits go with the copy, and ARCHIVE is added. After that the
  // read-only target refuses being overwritten.
  ASSERT_WIN32_OK(SetFileAttributesW(u"C:\\src\\big.bin", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  ASSERT_WIN32_OK(CopyFileW(u"C:\\src\\big.bin", u"C:\\dir\\existing.txt", FALSE));  // overwrites
  EXPECT_EQ(GetFileAttributesW(u"C:\\dir\\existing.txt"),
            FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_FALSE(CopyFileW(u"C:\\src\\big.bin", u"C:\\dir\\existing.txt", FALSE));  // now read-only
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
}

// A folder scan that found no stored attributes on a file spares the copy asking again, for as
// long as the file's change time stays the one the scan saw.
TEST_F(CopyTest, SourceAttributeReadSparedOnlyWhileTheScanStillHolds) {
  namespace hc = zvplatform::host;
  // A file's name, a change made after the second scan, the number of attribute reads the copy
  // should make, and the copy's attributes.
  struct Case {
    const char16_t* name;
    void (*afterScan)(const std::u16string& path);
    int reads;       // of the source's attribute by the copy
    DWORD attributes;  // of the copy
  };
  const Case cases[] = {
      {u"plain.bin", [](const std::u16string&) {}, 0, FILE_ATTRIBUTE_ARCHIVE},
      {u"hidden.bin",
       [](const std::u16string& p) { ASSERT_WIN32_OK(SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_HIDDEN)); }, 1,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      {u"replaced.bin",
       [](const std::u16string& p) {
         ASSERT_WIN32_OK(DeleteFileW(p.c_str()));
         UniqueHandle h(CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_SYSTEM, nullptr));
       },
       1, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
  };
  // Every case file, and had.bin, starts as plain bytes just written.
  for (const Case& c : cases) m.File(u"C:\\scan\\" + std::u16string(c.name), "bytes");
  m.File(u"C:\\scan\\had.bin", "bytes");
  // had.bin has a stored attribute before any scan, so a scan never notes it as having none.
  ASSERT_WIN32_OK(SetFileAttributesW(u"C:\\scan\\had.bin", FILE_ATTRIBUTE_HIDDEN));
  // Later changes must fall in a later step of the file system's clock, as the two seconds that a
  // scan demands guarantee outside a test.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A search of C:\scan, done only for what it notes about the files it finds.
  auto scan = [] {
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(u"C:\\scan\\*", &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    FindClose(f);
  };
  // Counts the host's reads of a file's stored attributes. The counter is static because the
  // replacement is a captureless lambda turned into a plain function pointer.
  static std::atomic<int> reads{0};
  using ReadFn = std::int64_t (*)(int, const char*, void*, std::size_t);
  hc::ScopedHostCall<ReadFn> counted(&hc::HostCalls::fgetXattr, +[](int fd, const char* n, void* b, std::size_t size) {
    ++reads;
    return hc::RealCalls().fgetXattr(fd, n, b, size);
  });
  // Copies one file from C:\scan into C:\copy, checking how often the copy read the source's
  // attributes and what attributes the copy ended with.
  auto copy = [](const std::u16string& name, int expectedReads, DWORD attributes) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(name));
    reads = 0;
    ASSERT_WIN32_OK(CopyFileW((u"C:\\scan\\" + name).c_str(), (u"C:\\copy\\" + name).c_str(), FALSE));
    EXPECT_EQ(reads.load(), expectedReads);
    EXPECT_EQ(GetFileAttributesW((u"C:\\copy\\" + name).c_str()), attributes);
  };
  ASSERT_WIN32_OK(CreateDirectoryW(u"C:\\copy", nullptr));
  // Right after the files were written, their change times are too recent to trust, so plain.bin
  // still costs the copy one read.
  scan();  // the files changed just now: the scan notes none of them
  copy(u"plain.bin", 1, FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_WIN32_OK(DeleteFileW(u"C:\\copy\\plain.bin"));
  {
    // For this block, the host clock reads an hour ahead.
    hc::ScopedHostCall<std::int64_t (*)()> later(&hc::HostCalls::wallClockNs,
                                                 +[] { return hc::RealCalls().wallClockNs() + 3'600'000'000'000; });
    scan();  // an hour on, the same files are old enough
  }
  for (const Case& c : cases) {
    // Each change comes after the noting scan. Only plain.bin, left alone, is copied with no
    // attribute read; a set attribute or a replaced file costs one.
    c.afterScan(u"C:\\scan\\" + std::u16string(c.name));
    copy(c.name, c.reads, c.attributes);
  }
  // Had stored attributes when scanned, so nothing was spared and the copy reads once.
  copy(u"had.bin", 1, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
}

// A scan asks again for the stored attributes of a file it once found without any as soon as the
// file changed in any way (through the API, by another program on the host, or replaced), and
// shows what a direct query of each file shows.
TEST_F(CopyTest, ScanAsksAgainOnceANotedFileChanged) {
  namespace hc = zvplatform::host;
  // Four files written at once. After the noting scan, each is changed differently: through the
  // API, directly on the host, replaced, or left alone.
  const char16_t* names[] = {u"plain.bin", u"hidden.bin", u"outside.bin", u"replaced.bin"};
  for (const char16_t* n : names) m.File(u"C:\\scan\\" + std::u16string(n), "bytes");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // changes below fall in a later clock step
  auto scan = [] {
    std::vector<WIN32_FIND_DATAW> found;
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(u"C:\\scan\\*.bin", &fd);
    EXPECT_NE(f, INVALID_HANDLE_VALUE);
    if (f == INVALID_HANDLE_VALUE) return found;
    do found.push_back(fd);
    while (FindNextFileW(f, &fd));
    FindClose(f);
    return found;
  };
  {
    hc::ScopedHostCall<std::int64_t (*)()> later(&hc::HostCalls::wallClockNs,
                                                 +[] { return hc::RealCalls().wallClockNs() + 3'600'000'000'000; });
    // With the clock an hour ahead, all four files are old enough for the scan to note them as
    // having no stored attributes.
    ASSERT_EQ(scan().size(), 4u);  // an hour on, every file is old enough to be noted
  }
  ASSERT_WIN32_OK(SetFileAttributesW(u"C:\\scan\\hidden.bin", FILE_ATTRIBUTE_HIDDEN));
  // Writes the stored attribute straight on the host under the attribute name shown, bypassing the
  // API. The scan must notice this and show what the expectation below names.
  ASSERT_EQ(hc::RealCalls().setXattr((m.Folder() + "/drives/C/scan/outside.bin").c_str(), "user.zv.attributes", "6", 1), 0);
  ASSERT_WIN32_OK(DeleteFileW(u"C:\\scan\\replaced.bin"));
  UniqueHandle h(CreateFileW(u"C:\\scan\\replaced.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_SYSTEM, nullptr));
  ASSERT_TRUE(h.valid());

  using ScanFn = int (*)(int, const char*, bool (*)(const hc::Stat&), std::vector<hc::ScanEntry>*);
  // The real predicate the scan passes in. The wrapper calls it for each entry and counts how
  // often it lets the scan skip asking again.
  static bool (*known)(const hc::Stat&) = nullptr;
  static int spared = 0;
  spared = 0;
  hc::ScopedHostCall<ScanFn> counted(&hc::HostCalls::scanDirAt, +[](int fd, const char* x, bool (*k)(const hc::Stat&),
                                                                     std::vector<hc::ScanEntry>* out) {
    known = k;
    // Passes the same answer on, since a true left operand makes `++spared > 0` true as well. Only
    // entries the scan skips are counted.
    return hc::RealCalls().scanDirAt(fd, x, +[](const hc::Stat& st) { return known(st) && ++spared > 0; }, out);
  });
  const std::vector<WIN32_FIND_DATAW> found = scan();
  ASSERT_EQ(found.size(), 4u);
  std::map<std::u16string, DWORD> shown;
  for (const WIN32_FIND_DATAW& fd : found) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(fd.cFileName));
    shown[fd.cFileName] = fd.dwFileAttributes;
    // Every entry a search shows must agree with a direct query of the same file.
    EXPECT_EQ(fd.dwFileAttributes, GetFileAttributesW((u"C:\\scan\\" + std::u16string(fd.cFileName)).c_str()));
  }
  EXPECT_EQ(shown[u"plain.bin"], static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(shown[u"hidden.bin"], static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(shown[u"outside.bin"], static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(shown[u"replaced.bin"], static_cast<DWORD>(FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
  // Exactly one entry was skipped, which matches the unchanged plain.bin.
  EXPECT_EQ(spared, 1);  // plain.bin alone, unchanged, is not asked again
}

// ---- faults and full media

TEST_F(CopyTest, WriteFaultDuringCopySurfacesAsDiskFull) {
  // Makes WriteFile fail with ERROR_DISK_FULL for paths under C:\DIR. The hit count below shows it
  // fired once during the copy.
  ScopedFault full("WriteFile", ERROR_DISK_FULL, u"C:\\DIR\\*", 2);
  EXPECT_FALSE(CopyFileExW(u"C:\\src\\big.bin", u"C:\\dir\\copy.bin", nullptr, nullptr, nullptr, 0));
  EXPECT_LAST_ERROR(ERROR_DISK_FULL);
  EXPECT_EQ(full.Hits(), 1u);
  // A copy that failed part way removes its target.
  EXPECT_FALSE(m.Exists(u"C:\\dir\\copy.bin"));
}

TEST_F(FilesTest, WriteFaultWithPartialWrite) {
  // Per the expectations below, the rule makes the second WriteFile on log.txt write 3 bytes and
  // then fail with ERROR_DISK_FULL, once.
  zvplatform::FaultRule rule{"WriteFile", u"*\\log.txt", 2, false, ERROR_DISK_FULL, 3, {}};
  ScopedFault fault(rule);
  UniqueHandle h(Open(u"C:\\dir\\log.txt", GENERIC_WRITE, CREATE_NEW));
  Write(h, "first;");
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, "second;", 7, &n, nullptr));
  EXPECT_LAST_ERROR(ERROR_DISK_FULL);
  EXPECT_EQ(n, 3u);
  Write(h, "third");  // transient: the next call goes through
  EXPECT_EQ(fault.Hits(), 1u);
  // "first;", then "sec" (the 3 bytes of the failing write), then "third".
  EXPECT_EQ(m.ReadFile(u"C:\\dir\\log.txt"), "first;secthird");
}

TEST_F(FilesTest, PersistentFaultOnOnePathOnly) {
  // Pattern matching ignores case. The rule keeps failing opens of existing.txt on every try, 3
  // hits, and leaves other names alone.
  ScopedFault denied("CreateFileW", ERROR_ACCESS_DENIED, u"c:\\dir\\EXISTING.*", 1, true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Open(u"C:\\dir\\existing.txt", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  }
  UniqueHandle other(Open(u"C:\\dir\\other.txt", GENERIC_WRITE, CREATE_NEW));
  EXPECT_TRUE(other.valid());
  EXPECT_EQ(denied.Hits(), 3u);
}

TEST_F(FilesTest, CapacityMakesADriveFull) {
  // Capacity 1000 bytes with 600 used leaves 400 available.
  m.Drive(u'E', DriveKind::Removable, u"FAT32", u"SMALL").Capacity(u'E', 1000).File(u"E:\\have.bin", std::string(600, 'h'));
  ULARGE_INTEGER avail, total, free;
  ASSERT_WIN32_OK(GetDiskFreeSpaceExW(u"E:\\", &avail, &total, &free));
  EXPECT_EQ(total.QuadPart, 1000u);
  EXPECT_EQ(avail.QuadPart, 400u);
  UniqueHandle h(Open(u"E:\\new.bin", GENERIC_WRITE, CREATE_NEW));
  // After 300 more bytes only 100 remain, so a 200-byte write is refused. A 600-byte copy is
  // refused too and leaves no partial file.
  Write(h, std::string(300, 'n'));
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, std::string(200, 'n').data(), 200, &n, nullptr));
  EXPECT_LAST_ERROR(ERROR_DISK_FULL);
  EXPECT_FALSE(CopyFileW(u"E:\\have.bin", u"E:\\copy.bin", FALSE));
  EXPECT_LAST_ERROR(ERROR_DISK_FULL);
  EXPECT_FALSE(m.Exists(u"E:\\copy.bin"));
}

// The room left on a drive with a capacity is not found by walking the drive for every write
// that grows a file.
TEST_F(FilesTest, GrowingWritesDoNotWalkTheDrive) {
  m.Drive(u'E', DriveKind::Removable).Capacity(u'E', 1 << 20);
  // Twenty files, so walking the drive would take more than one folder listing.
  for (int i = 0; i < 20; ++i) m.File(u"E:\\many\\f" + zvplatform::Utf8ToUtf16(std::to_string(i)), "x");
  UniqueHandle h(Open(u"E:\\log.txt", GENERIC_WRITE, CREATE_NEW));
  Write(h, "first line\n");
  static std::atomic<int> listings{0};
  listings = 0;
  using ListFn = int (*)(const char*, std::vector<zvplatform::host::DirEntry>*);
  // Counts the host's folder listings during the writes below. None may happen.
  zvplatform::host::ScopedHostCall<ListFn> counted(&zvplatform::host::HostCalls::listDir,
                                                   +[](const char* p, std::vector<zvplatform::host::DirEntry>* out) {
                                                     ++listings;
                                                     return zvplatform::host::RealCalls().listDir(p, out);
                                                   });
  for (int i = 0; i < 100; ++i) Write(h, "another line\n");
  EXPECT_EQ(listings.load(), 0);
  DWORD n = 0;  // and the capacity still holds
  // 1 MiB equals the whole capacity, and the drive already holds data, so this write must be
  // refused.
  std::string big(1 << 20, 'b');
  EXPECT_FALSE(WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &n, nullptr));
  EXPECT_LAST_ERROR(ERROR_DISK_FULL);
}

TEST_F(FilesTest, PowerCutKeepsOnlyFlushedBytes) {
  zvtesting::PowerCutScope scope;
  {
    UniqueHandle kept(Open(u"C:\\dir\\kept.bin", GENERIC_WRITE, CREATE_NEW));
    Write(kept, "durable");
    // Only "durable" is flushed. " lost" after the flush, the never-flushed new file, and the
    // append to existing.txt are all unflushed.
    ASSERT_WIN32_OK(FlushFileBuffers(kept));
    Write(kept, " lost");
    UniqueHandle lost(Open(u"C:\\dir\\lost.bin", GENERIC_WRITE, CREATE_NEW));
    Write(lost, "never flushed");
    UniqueHandle old(Open(u"C:\\dir\\existing.txt", GENERIC_WRITE, OPEN_EXISTING));
    SetFilePointer(old, 0, nullptr, FILE_END);
    Write(old, " appended");
  }
  // Three files were written since their last flush, and the cut reports 3. kept.bin goes back to
  // its flushed bytes, lost.bin disappears entirely, and existing.txt loses the append.
  EXPECT_EQ(zvtesting::PowerCut(), 3u);
  EXPECT_EQ(m.ReadFile(u"C:\\dir\\kept.bin"), "durable");
  EXPECT_FALSE(m.Exists(u"C:\\dir\\lost.bin"));
  EXPECT_EQ(m.ReadFile(u"C:\\dir\\existing.txt"), "old contents");
}

// FlushFileBuffers on a volume handle writes out every file of the volume, as on Windows, copies
// and renames included: the cut keeps them, and what another drive holds unflushed is lost.
TEST_F(FilesTest, AVolumeFlushKeepsEveryFileOfThatVolumeOnly) {
  m.Drive(u'E', DriveKind::Removable).Directory(u"E:\\d");
  zvtesting::PowerCutScope scope;
  {
    UniqueHandle written(Open(u"E:\\d\\written.bin", GENERIC_WRITE, CREATE_NEW));
    Write(written, "written");
  }
  // The copies, the rename and the earlier written file on E: are all unflushed until the volume
  // flush below. other.txt is unflushed on C.
  ASSERT_WIN32_OK(CopyFileExW(u"C:\\dir\\existing.txt", u"E:\\d\\copied.txt", nullptr, nullptr, nullptr, 0));
  ASSERT_WIN32_OK(CopyFileExW(u"C:\\dir\\existing.txt", u"E:\\d\\renamed.tmp", nullptr, nullptr, nullptr, 0));
  ASSERT_WIN32_OK(MoveFileExW(u"E:\\d\\renamed.tmp", u"E:\\d\\renamed.txt", 0));
  ASSERT_WIN32_OK(CopyFileExW(u"C:\\dir\\existing.txt", u"C:\\dir\\other.txt", nullptr, nullptr, nullptr, 0));
  {
    // A drive of the file view has no sectors: it opens for the flush only.
    EXPECT_EQ(Open(u"\\\\.\\E:", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_LAST_ERROR(ERROR_NOT_SUPPORTED);
    // Write access on the volume opens a handle that can flush; writing sectors through it is
    // refused.
    UniqueHandle volume(Open(u"\\\\.\\E:", GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE));
    ASSERT_TRUE(volume.valid()) << GetLastError();
    ASSERT_WIN32_OK(FlushFileBuffers(volume));
    char sector[512] = {};
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(volume, sector, sizeof sector, &n, nullptr));
    EXPECT_LAST_ERROR(ERROR_NOT_SUPPORTED);
  }
  {
    // Written after the flush, so the cut takes it.
    UniqueHandle after(Open(u"E:\\d\\after.bin", GENERIC_WRITE, CREATE_NEW));
    Write(after, "after the flush");
  }
  zvtesting::PowerCut();
  EXPECT_EQ(m.ReadFile(u"E:\\d\\written.bin"), "written");
  EXPECT_EQ(m.ReadFile(u"E:\\d\\copied.txt"), "old contents");
  EXPECT_EQ(m.ReadFile(u"E:\\d\\renamed.txt"), "old contents");
  EXPECT_FALSE(m.Exists(u"E:\\d\\renamed.tmp"));
  EXPECT_FALSE(m.Exists(u"E:\\d\\after.bin"));
  EXPECT_FALSE(m.Exists(u"C:\\dir\\other.txt"));
}

// A rename is on disk only once its folder is flushed: the power cut takes back one whose folder
// never was, and brings back the file it replaced.
TEST_F(FilesTest, PowerCutUndoesRenamesWhoseFolderWasNotFlushed) {
  m.File(u"C:\\dir\\from.txt", "new").File(u"C:\\dir\\to.txt", "old");
  zvtesting::PowerCutScope scope;
  const std::string from = m.HostPath(u"C:\\dir\\from.txt"), to = m.HostPath(u"C:\\dir\\to.txt");
  // A host rename, called directly, leaving the folder unflushed, is the one change the cut
  // reports and undoes.
  ASSERT_EQ(zvplatform::host::Calls().rename(from.c_str(), to.c_str(), false), 0);
  EXPECT_EQ(zvtesting::PowerCut(), 1u);
  EXPECT_EQ(m.ReadFile(u"C:\\dir\\from.txt"), "new");
  EXPECT_EQ(m.ReadFile(u"C:\\dir\\to.txt"), "old");
}

// A rename through a handle (FILE_RENAME_INFO, DELETE access) replaces its new name in one rename,
// and is not written through: a power cut before a flush takes it back and brings back the file it
// replaced; a flush of its folder, or of its volume, keeps it. What Windows refuses is refused.
BOOL RenameByHandle(HANDLE h, const std::u16string& name, bool replace, HANDLE root = nullptr) {
  // Room for the header up to FileName, the name, and a terminator. For E:\d\file.txt, 13
  // characters, FileNameLength is 26 bytes and the buffer holds 28 bytes past the header.
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace;
  // A RootDirectory makes the name relative to that folder. The refusal cases pass one to show
  // this form is refused.
  info->RootDirectory = root;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
  std::memcpy(info->FileName, name.data(), name.size() * sizeof(WCHAR));
  return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
}

TEST_F(FilesTest, ARenameByHandleIsOnDiskOnlyOnceItsFolderOrVolumeIsFlushed) {
  m.Drive(u'E', DriveKind::Removable).Directory(u"E:\\d");
  enum class Flush { None, Folder, Volume };
  // The same rename with no flush, with its folder flushed, and with its volume flushed. Only the
  // first is undone by the cut.
  for (const Flush flush : {Flush::None, Flush::Folder, Flush::Volume}) {
    SCOPED_TRACE(static_cast<int>(flush));
    // Each pass rewrites both files, so a pass does not depend on what an earlier cut left.
    m.File(u"E:\\d\\work.tmp", "new").File(u"E:\\d\\file.txt", "old");
    zvtesting::PowerCutScope scope;
    {
      // DELETE access is what a rename through a handle requires.
      UniqueHandle work(Open(u"E:\\d\\work.tmp", DELETE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_DELETE));
      ASSERT_TRUE(work.valid()) << GetLastError();
      ASSERT_WIN32_OK(RenameByHandle(work, u"E:\\d\\file.txt", true));
    }
    EXPECT_EQ(m.ReadFile(u"E:\\d\\file.txt"), "new");
    EXPECT_FALSE(m.Exists(u"E:\\d\\work.tmp"));
    if (flush != Flush::None) {
      UniqueHandle flushed(flush == Flush::Folder
                               ? Open(u"E:\\d", GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      FILE_FLAG_BACKUP_SEMANTICS)
                               : Open(u"\\\\.\\E:", GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE));
      ASSERT_TRUE(flushed.valid()) << GetLastError();
      ASSERT_WIN32_OK(FlushFileBuffers(flushed));
    }
    zvtesting::PowerCut();
    EXPECT_EQ(m.ReadFile(u"E:\\d\\file.txt"), flush == Flush::None ? "old" : "new");
    EXPECT_EQ(m.Exists(u"E:\\d\\work.tmp"), flush == Flush::None);
    // Without a flush the cut brings work.tmp back. Removing it keeps the next pass's E:\d the
    // same as this one's.
    DeleteFileW(u"E:\\d\\work.tmp");
  }
}

TEST_F(FilesTest, ARenameByHandleRefusesWhatWindowsRefuses) {
  m.Drive(u'E', DriveKind::Removable).Directory(u"E:\\d");
  m.File(u"C:\\dir\\ro.txt", "read-only");
  ASSERT_WIN32_OK(SetFileAttributesW(u"C:\\dir\\ro.txt", FILE_ATTRIBUTE_READONLY));
  struct Case {
    const char* what;
    DWORD access;
    const char16_t* name;
    bool replace;
    bool root;
    DWORD error;
  };
  const Case cases[] = {
      {"no DELETE access", GENERIC_READ, u"C:\\dir\\new.txt", true, false, ERROR_ACCESS_DENIED},
      {"an existing name, no replace", DELETE, u"C:\\dir\\existing.txt", false, false, ERROR_ALREADY_EXISTS},
      {"a read-only file replaced", DELETE, u"C:\\dir\\ro.txt", true, false, ERROR_ACCESS_DENIED},
      {"a folder replaced", DELETE, u"C:\\dir\\folder", true, false, ERROR_ACCESS_DENIED},
      {"another drive", DELETE, u"E:\\d\\moved.txt", true, false, ERROR_NOT_SAME_DEVICE},
      {"a name relative to a folder", DELETE, u"new.txt", true, true, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case opens from.txt anew with that case's access, and from.txt must keep its contents
    // after every refusal.
    m.File(u"C:\\dir\\from.txt", "from");
    UniqueHandle from(Open(u"C:\\dir\\from.txt", c.access, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_DELETE));
    ASSERT_TRUE(from.valid()) << GetLastError();
    // A folder handle for the one case that passes a root.
    UniqueHandle folder(Open(u"C:\\dir", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             FILE_FLAG_BACKUP_SEMANTICS));
    EXPECT_FALSE(RenameByHandle(from, c.name, c.replace, c.root ? static_cast<HANDLE>(folder) : nullptr));
    EXPECT_LAST_ERROR(c.error);
    EXPECT_EQ(m.ReadFile(u"C:\\dir\\from.txt"), "from");
  }
  EXPECT_EQ(m.ReadFile(u"C:\\dir\\existing.txt"), "old contents");
  EXPECT_EQ(m.ReadFile(u"C:\\dir\\ro.txt"), "read-only");
}

// A drive that no disk of the machine holds has no raw view to keep in step with its names: a
// rename there, through a handle or by name, takes no lock of the machine's state (which every
// process of the machine shares, and a rename would read under it).
TEST_F(FilesTest, ARenameOnADriveOfNoDiskTakesNoLockOfTheMachine) {
  namespace hc = zvplatform::host;
  // Counts host file locks taken while the two renames run; the counter is reset after setup so
  // only the renames are counted.
  static std::atomic<unsigned> locks;
  const hc::ScopedHostCall<decltype(hc::HostCalls::flock)> counted{&hc::HostCalls::flock, +[](int fd, bool exclusive) {
                                                                     ++locks;
                                                                     return hc::RealCalls().flock(fd, exclusive);
                                                                   }};
  m.Drive(u'E', DriveKind::Removable).Directory(u"E:\\d").File(u"E:\\d\\file.txt", "old");
  m.File(u"E:\\d\\work.tmp", "new").File(u"E:\\d\\named.tmp", "newer");
  UniqueHandle work(Open(u"E:\\d\\work.tmp", DELETE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_DELETE));
  ASSERT_TRUE(work.valid()) << GetLastError();
  locks = 0;
  ASSERT_WIN32_OK(RenameByHandle(work, u"E:\\d\\file.txt", true));
  EXPECT_EQ(m.ReadFile(u"E:\\d\\file.txt"), "new");
  ASSERT_WIN32_OK(MoveFileExW(u"E:\\d\\named.tmp", u"E:\\d\\file.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(m.ReadFile(u"E:\\d\\file.txt"), "newer");
  EXPECT_EQ(locks.load(), 0u);
}

// The file a rename replaces is kept in the folder of the machine that runs now: a machine removed
// before (an earlier test's) gets no folder back outside it.
TEST(PowerCutMachinesTest, ReplacedFilesAreKeptInTheCurrentMachine) {
  std::string earlier;
  // Two machines one after another; the second run checks that the first's folder did not reappear
  // after its machine was removed.
  for (int run = 0; run < 2; ++run) {
    MachineBuilder m;
    m.Drive(u'C').File(u"C:\\dir\\from.txt", "new").File(u"C:\\dir\\to.txt", "old").Build();
    zvtesting::PowerCutScope scope;
    ASSERT_WIN32_OK(MoveFileExW(u"C:\\dir\\from.txt", u"C:\\dir\\to.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(m.ReadFile(u"C:\\dir\\to.txt"), "new");
    if (run == 1) {
      zvplatform::host::Stat st;
      EXPECT_LT(zvplatform::host::Calls().lstat(earlier.c_str(), &st), 0) << earlier << " came back";
    }
    earlier = m.Folder();
  }
}

// Moves survive a power cut as soon as they report success: within a folder, between folders and
// between drives (where the copy must be on disk before the source goes).
TEST_F(FilesTest, MovesAreDurableWhenTheyReturn) {
  m.Drive(u'E', DriveKind::Removable);
  struct Case {
    const char16_t* from;
    const char16_t* to;
    DWORD flags;
    // The host's renameAt is replaced with one that always returns -EXDEV, so the move has to copy
    // and then remove the source.
    bool otherFileSystem;  // the host cannot rename: the move copies
  };
  const Case cases[] = {
      {u"C:\\dir\\a.txt", u"C:\\dir\\b.txt", 0, false},
      {u"C:\\dir\\a.txt", u"C:\\dir\\existing.txt", MOVEFILE_REPLACE_EXISTING, false},
      {u"C:\\dir\\a.txt", u"C:\\dir\\folder\\b.txt", 0, false},
      {u"C:\\dir\\a.txt", u"E:\\b.txt", MOVEFILE_COPY_ALLOWED, false},
      {u"C:\\dir\\a.txt", u"E:\\b.txt", MOVEFILE_COPY_ALLOWED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.to) + (c.otherFileSystem ? " copied" : ""));
    m.File(c.from, "moved contents").File(u"C:\\dir\\existing.txt", "old contents");
    zvtesting::PowerCutScope scope;
    using RenameFn = int (*)(int, const char*, int, const char*);
    zvplatform::host::ScopedHostCall<RenameFn> noRename(
        &zvplatform::host::HostCalls::renameAt,
        c.otherFileSystem ? +[](int, const char*, int, const char*) { return -EXDEV; } : zvplatform::host::Calls().renameAt);
    ASSERT_WIN32_OK(MoveFileExW(c.from, c.to, c.flags));
    zvtesting::PowerCut();
    EXPECT_EQ(m.ReadFile(c.to), "moved contents");
    EXPECT_FALSE(m.Exists(c.from));
    // Clears the target so the next case's move starts fresh.
    DeleteFileW(c.to);
  }
}

// A folder that cannot be flushed makes the move fail, and the cut then shows the old names.
TEST_F(FilesTest, MoveWhoseFolderCannotBeFlushedFails) {
  m.File(u"C:\\dir\\a.txt", "a");
  zvtesting::PowerCutScope scope;
  using SyncFn = int (*)(int);
  // Every fsync of a folder fails with EIO; fsync of a file goes to the real call.
  zvplatform::host::ScopedHostCall<SyncFn> folderSync(&zvplatform::host::HostCalls::fsync, +[](int fd) {
    zvplatform::host::Stat st;
    if (zvplatform::host::RealCalls().fstat(fd, &st) == 0 && st.isDir) return -EIO;
    return zvplatform::host::RealCalls().fsync(fd);
  });
  EXPECT_FALSE(MoveFileW(u"C:\\dir\\a.txt", u"C:\\dir\\b.txt"));
  // The host's EIO is reported as ERROR_IO_DEVICE. Because the move failed, the cut shows the old
  // name again.
  EXPECT_LAST_ERROR(ERROR_IO_DEVICE);
  zvtesting::PowerCut();
  EXPECT_EQ(m.ReadFile(u"C:\\dir\\a.txt"), "a");
  EXPECT_FALSE(m.Exists(u"C:\\dir\\b.txt"));
}

// ---- drives and folders

TEST(DrivesTest, TypesLettersAndVolumes) {
  MachineBuilder m;
  m.Drive(u'C', DriveKind::Fixed, u"NTFS", u"SYSTEM")
      .Drive(u'D', DriveKind::CdRom)
      .Drive(u'E', DriveKind::Removable, u"FAT32", u"STICK")
      .Drive(u'F', DriveKind::None)
      .Share(u"nas", u"share")
      .Serial(u'E', 0x1234ABCD)
      .Build();
  // Bit n stands for the letter n places after A. C, D and E give bits 2, 3 and 4, which is
  // 0b11100. F, built with DriveKind::None, is left out.
  EXPECT_EQ(GetLogicalDrives(), 0b11100u);  // C D E, no F
  WCHAR list[32];
  DWORD n = GetLogicalDriveStringsW(32, list);
  EXPECT_EQ(std::u16string(list, n), std::u16string(u"C:\\\0D:\\\0E:\\\0", 12));
  // A buffer too small returns the size needed: three entries of four characters each make 12,
  // plus the final terminator, 13.
  EXPECT_EQ(GetLogicalDriveStringsW(5, list), 13u);
  struct Case {
    const char16_t* root;
    UINT type;
  };
  // A remote share reports DRIVE_REMOTE, and a path that is not a root, like C:\dir\, reports no
  // root.
  const Case types[] = {{u"C:\\", DRIVE_FIXED},        {u"d:", DRIVE_CDROM},       {u"E:\\", DRIVE_REMOVABLE},
                        {u"F:\\", DRIVE_NO_ROOT_DIR},  {u"Z:\\", DRIVE_NO_ROOT_DIR}, {u"\\\\nas\\share\\", DRIVE_REMOTE},
                        {u"C:\\dir\\", DRIVE_NO_ROOT_DIR}};
  for (const Case& c : types) EXPECT_EQ(GetDriveTypeW(c.root), c.type) << zvplatform::Utf16ToUtf8(c.root);

  WCHAR label[32], fs[16];
  DWORD serial = 0, maxLen = 0, flags = 0;
  ASSERT_WIN32_OK(GetVolumeInformationW(u"E:\\", label, 32, &serial, &maxLen, &flags, fs, 16));
  EXPECT_EQ(std::u16string(label), u"STICK");
  EXPECT_EQ(std::u16string(fs), u"FAT32");
  EXPECT_EQ(serial, 0x1234ABCDu);
  EXPECT_EQ(maxLen, 255u);
  // The CD drive holds no disc and is not ready. A root without a backslash is an invalid name. A
  // label buffer of 3 cannot hold "STICK" and fails with ERROR_BAD_LENGTH.
  EXPECT_FALSE(GetVolumeInformationW(u"D:\\", label, 32, &serial, &maxLen, &flags, fs, 16));
  EXPECT_LAST_ERROR(ERROR_NOT_READY);
  EXPECT_FALSE(GetVolumeInformationW(u"C:", label, 32, &serial, &maxLen, &flags, fs, 16));
  EXPECT_LAST_ERROR(ERROR_INVALID_NAME);
  EXPECT_FALSE(GetVolumeInformationW(u"C:\\", label, 3, &serial, &maxLen, &flags, fs, 16));
  EXPECT_LAST_ERROR(ERROR_BAD_LENGTH);
  // A volume can also be named in the volume-name form rather than by drive letter. The one named
  // here answers with C's label.
  ASSERT_WIN32_OK(GetVolumeInformationW(u"\\\\?\\Volume{5a56c0de-0000-4000-8000-000000000043}\\", label, 32,
                                        &serial, nullptr, nullptr, fs, 16));
  EXPECT_EQ(std::u16string(label), u"SYSTEM");
}

TEST(DrivesTest, WellKnownFolders) {
  MachineBuilder m;
  m.Default().Build();
  WCHAR buf[MAX_PATH];
  UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
  EXPECT_EQ(std::u16string(buf, n), u"C:\\WINDOWS");
  // With too small a buffer, the call returns the length needed with the terminator: C:\WINDOWS is
  // 10 characters, so 11.
  EXPECT_EQ(GetWindowsDirectoryW(buf, 3), 11u);
  n = GetSystemDirectoryW(buf, MAX_PATH);
  EXPECT_EQ(std::u16string(buf, n), u"C:\\WINDOWS\\system32");
  n = GetTempPathW(MAX_PATH, buf);
  std::u16string temp(buf, n);
  EXPECT_EQ(temp.substr(0, 16), u"C:\\WINDOWS\\Temp\\");
  EXPECT_EQ(temp.back(), u'\\');
  EXPECT_TRUE(PathIsDirectoryW(temp.c_str()));
  n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::u16string self(buf, n);
  EXPECT_EQ(self.substr(0, 17), u"C:\\Program Files\\");  // a program outside the machine
  // A buffer of 4 is filled and cut: three characters and a terminator give a count of 4, with
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 4), 4u);
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(buf[3], 0);
}

TEST(DrivesTest, NoMachineFailsClearly) {
  // Points the process at a machine folder that does not exist. A call that needs the machine must
  // then fail with ERROR_BAD_ENVIRONMENT, and the error message must name the variable to set.
  zvplatform::machine::SetMachineFolder("/nonexistent/zv-machine");
  EXPECT_EQ(CreateFileW(u"C:\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_BAD_ENVIRONMENT);
  EXPECT_NE(zvplatform::machine::MachineError().find("set ZV_MACHINE"), std::string::npos);
  // Undoes the setting made above.
  zvplatform::machine::ClearMachineFolder();
}

}  // namespace
