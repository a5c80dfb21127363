// File mappings: stores through a view are the file's contents for every reader at once and stay
// after the process dies; a mapping beyond the file's end extends it only where the room is there;
// what the calls refuse, with the Windows codes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/memory.h"

namespace {

using zvtesting::ScopedFault;
using zvtesting::UniqueHandle;

constexpr DWORD kView = 2 * kAllocationGranularity;

HANDLE OpenReadWrite(const WCHAR* path) {
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::string HostBytes(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadThroughHandle(const WCHAR* path, DWORD offset, DWORD bytes) {
  UniqueHandle reader(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  std::string out(bytes, '\0');
  OVERLAPPED at{};
  at.Offset = offset;
  DWORD got = 0;
  if (!reader.valid() || !ReadFile(reader, out.data(), bytes, &got, &at)) return "read failed";
  out.resize(got);
  return out;
}

TEST(FileMappingTest, ViewStoresAreTheFileAtOnceAndTheMappingExtendsIt) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').File(u"C:\\log.bin", "head").Build();
  UniqueHandle file(OpenReadWrite(u"C:\\log.bin"));
  ASSERT_TRUE(file.valid());
  UniqueHandle mapping(CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 3 * kAllocationGranularity, nullptr));
  ASSERT_WIN32_OK(mapping.get());
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 3 * kAllocationGranularity) << "extended, with zeros";
  EXPECT_EQ(HostBytes(m.HostPath(u"C:\\log.bin")), std::string("head") + std::string(3 * kAllocationGranularity - 4, '\0'));

  // A view of the whole mapping and one from the second granule: both show the same file.
  auto* whole = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  auto* second = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, kAllocationGranularity, kView));
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(whole, 4), "head");
  std::memcpy(whole + 4, "-line", 5);
  std::memcpy(second + 10, "far", 3);
  EXPECT_EQ(ReadThroughHandle(u"C:\\log.bin", 0, 9), "head-line") << "no flush, no unmap";
  EXPECT_EQ(ReadThroughHandle(u"C:\\log.bin", kAllocationGranularity + 10, 3), "far");
  EXPECT_EQ(std::string(whole + kAllocationGranularity + 10, 3), "far");

  // The views outlive the mapping's handle and the file's; the stores stay after the unmap.
  ASSERT_TRUE(CloseHandle(mapping.get()));
  std::memcpy(whole + 9, "!", 1);
  EXPECT_TRUE(UnmapViewOfFile(whole));
  EXPECT_TRUE(UnmapViewOfFile(second));
  EXPECT_FALSE(UnmapViewOfFile(whole)) << "unmapped already";
  EXPECT_LAST_ERROR(ERROR_INVALID_ADDRESS);
  EXPECT_EQ(ReadThroughHandle(u"C:\\log.bin", 0, 10), "head-line!");
  // Whole 2 MiB pieces from a 2 MiB offset (the host may map them as large pages): the same stores.
  constexpr DWORD kPiece = 2u << 20;
  UniqueHandle large(CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 2 * kPiece, nullptr));
  ASSERT_WIN32_OK(large.get());
  auto* piece = static_cast<char*>(MapViewOfFile(large, FILE_MAP_WRITE, 0, kPiece, kPiece));
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece) % kPiece, 0u) << "aligned as its offset";
  std::memcpy(piece + kPiece - 4, "tail", 4);
  EXPECT_TRUE(UnmapViewOfFile(piece));
  EXPECT_EQ(ReadThroughHandle(u"C:\\log.bin", 2 * kPiece - 4, 8), "tail");
  // A mapping no larger than the file leaves its size alone.
  UniqueHandle smaller(CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 100, nullptr));
  ASSERT_WIN32_OK(smaller.get());
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 2 * kPiece);
}

// A process that dies right after a store leaves it in the file: the page is the file's, not the
// process's.
TEST(FileMappingTest, StoresSurviveTheProcessKilled) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').File(u"C:\\log.bin", "").Build();
  std::vector<int> codes;
  ASSERT_EQ(zvplatform::host::RunInChildProcesses(
                1,
                [](int) {
                  HANDLE file = OpenReadWrite(u"C:\\log.bin");
                  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, kAllocationGranularity, nullptr);
                  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
                  if (!view) return 1;
                  std::memcpy(view, "last words", 10);
                  ::kill(::getpid(), SIGKILL);
                  return 2;
                },
                &codes),
            0);
  ASSERT_EQ(codes, std::vector<int>{128 + SIGKILL});
  EXPECT_EQ(HostBytes(m.HostPath(u"C:\\log.bin")).substr(0, 10), "last words");
}

// The room is reserved before any view exists: a full drive refuses the mapping and keeps the file.
TEST(FileMappingTest, NoRoomNoMapping) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').File(u"C:\\log.bin", "head").Capacity(u'C', 1u << 20).Build();
  UniqueHandle file(OpenReadWrite(u"C:\\log.bin"));
  ASSERT_TRUE(file.valid());
  EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 2u << 20, nullptr), nullptr);
  EXPECT_LAST_ERROR(ERROR_DISK_FULL);
  // The host's own refusal: the file goes back to its length.
  {
    zvplatform::host::ScopedHostCall<int (*)(int, std::uint64_t, std::uint64_t)> full(
        &zvplatform::host::HostCalls::allocate, [](int fd, std::uint64_t offset, std::uint64_t) {
          zvplatform::host::RealCalls().ftruncate(fd, offset + 10);
          return -ENOSPC;
        });
    EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 4096, nullptr), nullptr);
    EXPECT_LAST_ERROR(ERROR_DISK_FULL);
  }
  EXPECT_EQ(HostBytes(m.HostPath(u"C:\\log.bin")), "head");
  {
    ScopedFault fault("CreateFileMappingW", ERROR_ACCESS_DENIED, u"C:\\log.bin");
    EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 4096, nullptr), nullptr);
    EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
    EXPECT_EQ(fault.Hits(), 1u);
  }
}

// Another process cuts the file under a view: the store that meets no file neither ends the process
// nor reaches the file, and the view says it is lost. A store to a mapping not made here still ends
// the process, as without the guard.
TEST(FileMappingTest, FileCutUnderAViewLosesTheViewNotTheProcess) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').File(u"C:\\log.bin", "").Build();
  const std::string host = m.HostPath(u"C:\\log.bin");
  UniqueHandle file(OpenReadWrite(u"C:\\log.bin"));
  UniqueHandle mapping(CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, kView, nullptr));
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::memcpy(view, "kept", 4);
  EXPECT_FALSE(zvplatform::ViewLost(view));
  ASSERT_EQ(::truncate(host.c_str(), 2), 0);
  std::memcpy(view + 5000, "gone", 4);
  EXPECT_TRUE(zvplatform::ViewLost(view));
  EXPECT_EQ(HostBytes(host), "ke");
  EXPECT_TRUE(UnmapViewOfFile(view));

  std::vector<int> codes;
  ASSERT_EQ(zvplatform::host::RunInChildProcesses(
                1,
                [&host](int) {
                  const int fd = ::open(host.c_str(), O_RDWR);
                  auto* own = static_cast<char*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
                  if (own == MAP_FAILED || ::ftruncate(fd, 0) != 0) return 3;
                  own[0] = 'x';
                  return 2;
                },
                &codes),
            0);
  ASSERT_EQ(codes.size(), 1u);
  // Killed by the signal (a sanitizer's handler, when there is one, ends it with its own code).
  EXPECT_NE(codes[0], 2) << "the store ended the process";
  EXPECT_NE(codes[0], 3) << "the child's own mapping failed";
}

// Every view is guarded against a cut by another process; once the guard has no room left, a view
// is refused (the log then writes) rather than handed out unguarded.
TEST(FileMappingTest, ViewsBeyondTheGuardsRoomAreRefused) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').File(u"C:\\log.bin", "head").Build();
  UniqueHandle file(OpenReadWrite(u"C:\\log.bin"));
  UniqueHandle mapping(CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, kAllocationGranularity, nullptr));
  ASSERT_WIN32_OK(mapping.get());
  std::vector<void*> views;
  for (;;) {
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    if (!view) break;
    views.push_back(view);
    ASSERT_LT(views.size(), 10000u) << "the guard never ran out of room";
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_GT(views.size(), 0u);
  ASSERT_TRUE(UnmapViewOfFile(views.back()));
  views.pop_back();
  void* again = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  EXPECT_NE(again, nullptr) << "a freed guard is taken again";
  if (again) views.push_back(again);
  for (void* view : views) EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST(FileMappingTest, Refusals) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').File(u"C:\\log.bin", "head").Directory(u"C:\\dir").Build();
  UniqueHandle file(OpenReadWrite(u"C:\\log.bin"));
  UniqueHandle readOnly(CreateFileW(u"C:\\log.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
  UniqueHandle folder(CreateFileW(u"C:\\dir", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(file.valid() && readOnly.valid() && folder.valid());
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  struct {
    const char* what;
    HANDLE handle;
    LPSECURITY_ATTRIBUTES attributes;
    DWORD protect, size;
    LPCWSTR name;
    DWORD error;
  } creates[] = {
      {"size 0", file, nullptr, PAGE_READWRITE, 0, nullptr, ERROR_INVALID_PARAMETER},
      {"read-only handle", readOnly, nullptr, PAGE_READWRITE, 4096, nullptr, ERROR_ACCESS_DENIED},
      {"named", file, nullptr, PAGE_READWRITE, 4096, u"Local\\log", ERROR_INVALID_PARAMETER},
      {"attributes", file, &attributes, PAGE_READWRITE, 4096, nullptr, ERROR_INVALID_PARAMETER},
      {"no access", file, nullptr, PAGE_NOACCESS, 4096, nullptr, ERROR_INVALID_PARAMETER},
      {"folder", folder, nullptr, PAGE_READWRITE, 4096, nullptr, ERROR_INVALID_PARAMETER},
      {"no handle", INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 4096, nullptr, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : creates) {
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingW(c.handle, c.attributes, c.protect, 0, c.size, c.name), nullptr) << c.what;
    EXPECT_LAST_ERROR(c.error);
  }

  UniqueHandle mapping(CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, kView, nullptr));
  ASSERT_WIN32_OK(mapping.get());
  struct {
    const char* what;
    DWORD access, offset;
    SIZE_T bytes;
    DWORD error;
  } views[] = {
      {"read only", FILE_MAP_READ, 0, 0, ERROR_INVALID_PARAMETER},
      {"offset not on a granule", FILE_MAP_WRITE, 4096, 4096, ERROR_MAPPED_ALIGNMENT},
      {"offset at the end", FILE_MAP_WRITE, kView, 0, ERROR_ACCESS_DENIED},
      {"beyond the end", FILE_MAP_WRITE, kAllocationGranularity, kAllocationGranularity + 1, ERROR_ACCESS_DENIED},
  };
  for (const auto& v : views) {
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(mapping, v.access, 0, v.offset, v.bytes), nullptr) << v.what;
    EXPECT_LAST_ERROR(v.error);
  }
  EXPECT_EQ(MapViewOfFile(file, FILE_MAP_WRITE, 0, 0, 0), nullptr) << "a file handle is no mapping";
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  int local = 0;
  EXPECT_FALSE(UnmapViewOfFile(&local));
  EXPECT_LAST_ERROR(ERROR_INVALID_ADDRESS);
}

}  // namespace
