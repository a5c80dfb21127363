// Raw disks and volumes of the machine: \\.\PhysicalDriveN, \\.\X:, the disk controls, run-time
// letters, volume names and version resources.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "format/le.h"
#include "platform/src/rawdisks.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/pe_writer.h"
#include "platform/testing/win32_test.h"
#include "win/devices.h"
#include "win/diskio.h"
#include "win/files.h"
#include "win/version.h"
#include "win/volumes.h"

using zvtesting::ImageFile;

namespace {

// Bytes in a mebibyte, used for disk sizes and offsets throughout.
constexpr std::uint64_t MiB = 1024 * 1024;
// An sfdisk script: a DOS label with a fixed ID, two primaries, an extended partition taking the
// rest, and six logical partitions chained inside it.
const char* const kSixLogicals =
    "label: dos\nlabel-id: 0x12345678\n,20M,7,*\n,10M,c\n,,5\n,5M,83\n,5M,83\n,5M,83\n,5M,83\n,5M,83\n,5M,7\n";

// Fixture whose MachineBuilder each test fills and builds itself; Open keeps every handle it got
// so TearDown closes them even when an assertion ends the test early.
class DiskIoTest : public ::testing::Test {
 protected:
  HANDLE Open(const char16_t* path, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    HANDLE h = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // Failed opens are not recorded, so TearDown never closes INVALID_HANDLE_VALUE.
    if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
    return h;
  }
  void TearDown() override {
    for (HANDLE h : handles_) CloseHandle(h);
  }
  // Seeks to offset, then reads length bytes; returns the read's Win32 error, or success with out
  // trimmed to the bytes actually read, so a short read at the disk end shows as a smaller vector.
  static DWORD Read(HANDLE h, LONGLONG offset, DWORD length, std::vector<BYTE>* out = nullptr) {
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    // A zero length still allocates one byte so data() is never null.
    std::vector<BYTE> buf(length ? length : 1);
    DWORD got = 0;
    if (!ReadFile(h, buf.data(), length, &got, nullptr)) return GetLastError();
    buf.resize(got);
    if (out) *out = buf;
    return ERROR_SUCCESS;
  }
  // Seeks to offset and writes length copies of fill, returning the write's Win32 error or
  // success.
  static DWORD Write(HANDLE h, LONGLONG offset, DWORD length, BYTE fill) {
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    std::vector<BYTE> buf(length, fill);
    DWORD done = 0;
    return WriteFile(h, buf.data(), length, &done, nullptr) ? ERROR_SUCCESS : GetLastError();
  }

  // Each test adds its disks and drives here and calls Build before opening any device.
  zvtesting::MachineBuilder m_;
  std::vector<HANDLE> handles_;
};

TEST_F(DiskIoTest, RawAccessIsSectorAlignedAndBoundedByTheDisk) {
  std::string image = zvtesting::AddDisk(m_, 0, 8 * MiB);
  m_.Build();
  HANDLE disk = Open(u"\\\\.\\PhysicalDrive0");
  ASSERT_NE(disk, INVALID_HANDLE_VALUE) << GetLastError();
  struct {
    const char* what;
    bool write;
    LONGLONG offset;
    DWORD length;
    DWORD error;
    DWORD got;  // bytes read
  } cases[] = {
      {"one sector", false, 0, 512, 0, 512},
      {"unaligned offset", false, 1, 512, ERROR_INVALID_PARAMETER, 0},
      {"unaligned length", false, 0, 100, ERROR_INVALID_PARAMETER, 0},
      {"last sector", false, LONGLONG(8 * MiB) - 512, 512, 0, 512},
      {"crossing the end is cut", false, LONGLONG(8 * MiB) - 512, 1024, 0, 512},
      {"at the end reads nothing", false, LONGLONG(8 * MiB), 512, 0, 0},
      {"write one sector", true, 4096, 512, 0, 0},
      {"write unaligned", true, 4097, 512, ERROR_INVALID_PARAMETER, 0},
      {"write crossing the end", true, LONGLONG(8 * MiB) - 512, 1024, 27, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Writes only check the return code; what they left on the disk is checked on the image after
    // the loop.
    if (c.write) {
      EXPECT_EQ(Write(disk, c.offset, c.length, 0xA5), c.error);
      continue;
    }
    std::vector<BYTE> got;
    EXPECT_EQ(Read(disk, c.offset, c.length, &got), c.error);
    // Read leaves got empty on failure, so its size is checked only for successful reads.
    if (!c.error) {
      EXPECT_EQ(got.size(), c.got);
    }
  }
  // ImageFile reads the host image directly, so this shows the write at 4096 reached the file byte
  // for byte.
  EXPECT_EQ(ImageFile(image).Bytes(4096, 512), std::vector<BYTE>(512, 0xA5));
  EXPECT_EQ(ImageFile(image).Bytes(8 * MiB - 512, 512), std::vector<BYTE>(512, 0)) << "the refused write left no trace";
  // Drive 7 is not in the machine, so the open fails with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(Open(u"\\\\.\\PhysicalDrive7"), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(DiskIoTest, GeometryAndLengthFromTheMachine) {
  zvtesting::AddDisk(m_, 0, 64 * MiB);
  m_.Build();
  // Upper case still opens drive 0: device names match without regard to case.
  HANDLE disk = Open(u"\\\\.\\PHYSICALDRIVE0");
  ASSERT_NE(disk, INVALID_HANDLE_VALUE);
  DISK_GEOMETRY g{};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &got, nullptr));
  EXPECT_EQ(got, sizeof g);
  EXPECT_EQ(g.BytesPerSector, 512u);
  EXPECT_EQ(g.SectorsPerTrack, 63u);
  EXPECT_EQ(g.TracksPerCylinder, 255u);
  // 131072 / 16065 is about 8.16, and only whole cylinders are counted.
  EXPECT_EQ(g.Cylinders.QuadPart, 8) << "131072 sectors / 16065 per cylinder";
  EXPECT_EQ(g.MediaType, FixedMedia);
  GET_LENGTH_INFORMATION len{};
  ASSERT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &len, sizeof len, &got, nullptr));
  EXPECT_EQ(len.Length.QuadPart, LONGLONG(64 * MiB));
  // 40 bytes hold the geometry, DiskSize and the first data byte; DiskSize is read at its offset
  // into the byte array.
  BYTE ex[40] = {};
  ASSERT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, ex, sizeof ex, &got, nullptr));
  LONGLONG size = 0;
  std::memcpy(&size, ex + offsetof(DISK_GEOMETRY_EX, DiskSize), 8);
  EXPECT_EQ(size, LONGLONG(64 * MiB));
  // One byte short of the geometry record is refused outright.
  EXPECT_FALSE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g - 1, &got, nullptr));
  EXPECT_LAST_ERROR(DWORD(ERROR_INSUFFICIENT_BUFFER));
}

// Only the sector sizes of real disks make a disk; any other value (or one that is no plain
// number) leaves the disk out of the machine instead of breaking the sector arithmetic.
TEST(DiskSectorSizeTest, OnlyRealSectorSizesMakeADisk) {
  // Only 512, 1024, 2048 and 4096 pass; signs and spaces are refused, and 4294967808 is 2^32 +
  // 512, which would become 512 if cut to 32 bits.
  const struct {
    const char* bytesPerSector;
    bool valid;
  } cases[] = {{"512", true},    {"1024", true},   {"2048", true}, {"4096", true}, {"256", false}, {"0", false},
               {"513", false},   {"8192", false},  {" -512", false}, {"-512", false}, {"+512", false},
               {"4294967808", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytesPerSector);
    zvtesting::MachineBuilder m;
    // The disk is declared by raw XML so bytesPerSector can carry any string.
    std::filesystem::create_directories(m.Folder() + "/disks");
    zvtesting::MakeSparseImage(m.Folder() + "/disks/0.img", 16 * MiB);
    zvtesting::Sfdisk(m.Folder() + "/disks/0.img", "label: dos\n,4M,7\n");
    m.RawXml(std::string("<disk index=\"0\" image=\"disks/0.img\" bus=\"IDE\" bytesPerSector=\"") + c.bytesPerSector +
             "\" sectorsPerTrack=\"63\" heads=\"255\"/>");
    m.Build();
    HANDLE disk = CreateFileW(u"\\\\.\\PhysicalDrive0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (!c.valid) {
      EXPECT_EQ(disk, INVALID_HANDLE_VALUE);
      EXPECT_LAST_ERROR(DWORD(ERROR_FILE_NOT_FOUND));
      continue;
    }
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    DISK_GEOMETRY g{};
    DWORD got = 0;
    EXPECT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &got, nullptr));
    // The geometry echoes the configured size exactly, so its decimal text equals the input.
    EXPECT_EQ(std::to_string(g.BytesPerSector), c.bytesPerSector);
    // A 48-byte layout header plus four 144-byte entries; the layout control must also work at the
    // non-512 sector sizes.
    std::vector<BYTE> ex(48 + 4 * 144);
    EXPECT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, ex.data(), DWORD(ex.size()), &got, nullptr));
    CloseHandle(disk);
  }
}

namespace {
// Bitwise reflected CRC-32, starting from all ones and inverted at the end, as GPT header
// checksums use; 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
// polynomial is applied without a branch.
DWORD Crc32(const BYTE* p, size_t n) {
  DWORD crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
constexpr auto Put32 = zvformat::PutLe32;
constexpr auto Put64 = zvformat::PutLe64;
}  // namespace

// Crafted primary GPT headers with valid CRCs (and no backup to fall back on): the layout
// control answers ERROR_INVALID_DATA, never an exception, an abort or a huge allocation.
TEST_F(DiskIoTest, CraftedGptHeaderIsInvalidData) {
  // Byte offsets inside the GPT header of the fields the cases edit.
  constexpr DWORD kEntriesLba = 72, kCount = 80, kEntrySize = 84, kLastUsable = 48, kCurrent = 24;
  const struct {
    const char* what;
    void (*edit)(BYTE* header);
  } cases[] = {
      // 4096 entries of 256 MiB at a sector whose byte offset wraps the 64-bit sum to 0.
      {"entry array size wraps the offset",
       [](BYTE* h) {
         Put32(h + kEntrySize, 0x10000000);
         Put32(h + kCount, 4096);
         // The array is 4096 × 0x10000000 = 2^40 bytes; the LBA times 512 is 2^64 - 2^40, so
         // offset plus size sums to 2^64, which wraps to 0.
         Put64(h + kEntriesLba, (0ull - (1ull << 40)) / 512);
       }},
      {"entry size far too big", [](BYTE* h) { Put32(h + kEntrySize, 0x80000000u); }},
      {"entry size not 128 times a power of two", [](BYTE* h) { Put32(h + kEntrySize, 136); }},
      {"no entries", [](BYTE* h) { Put32(h + kCount, 0); }},
      {"entry array past the disk", [](BYTE* h) { Put64(h + kEntriesLba, 32767); }},
      {"entry array over the header", [](BYTE* h) { Put64(h + kEntriesLba, 1); }},
      {"last usable sector past the disk", [](BYTE* h) { Put64(h + kLastUsable, 1ull << 62); }},
      {"header not where it lies", [](BYTE* h) { Put64(h + kCurrent, 5); }},
  };
  // The GPT table is made once with sgdisk, then copied over each case's new image so every case
  // edits an untouched header.
  zvtesting::ScratchFolder scratch;
  const std::string table = scratch / "gpt.img";
  zvtesting::MakeSparseImage(table, 16 * MiB);
  zvtesting::Sgdisk(table, {"-n", "1:2048:+4M"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zvtesting::MachineBuilder m;
    std::string image = zvtesting::AddDisk(m, 0, 16 * MiB);
    std::filesystem::copy_file(table, image, std::filesystem::copy_options::overwrite_existing);
    m.Build();
    ImageFile file(image);
    // The primary header sits at LBA 1, byte 512.
    auto header = file.Bytes(512, 512);
    c.edit(header.data());
    // The CRC field is zeroed before hashing the 92 header bytes because the checksum is taken
    // with that field as zero; each case thus passes the CRC and fails only on the field it
    // edited.
    Put32(header.data() + 16, 0);
    Put32(header.data() + 16, Crc32(header.data(), 92));
    ASSERT_TRUE(file.Write(512, header.data(), 512));
    // Zeroing the last sector removes the backup header, so no valid copy remains to fall back to.
    ASSERT_TRUE(file.Write(16 * MiB - 512, std::vector<BYTE>(512, 0).data(), 512));  // no backup
    HANDLE disk = CreateFileW(u"\\\\.\\PhysicalDrive0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    // Room for 128 entries, so the refusal cannot come from a small output buffer.
    std::vector<BYTE> ex(48 + 128 * 144);
    DWORD got = 0;
    EXPECT_FALSE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, ex.data(), DWORD(ex.size()), &got, nullptr));
    EXPECT_LAST_ERROR(DWORD(ERROR_INVALID_DATA));
    CloseHandle(disk);
  }
}

TEST_F(DiskIoTest, LayoutControlGrowsWithTheChainAndMatchesSfdisk) {
  std::string image = zvtesting::AddDisk(m_, 0, 128 * MiB);
  zvtesting::Sfdisk(image, kSixLogicals);
  m_.Build();
  HANDLE disk = Open(u"\\\\.\\PhysicalDrive0", GENERIC_READ);
  ASSERT_NE(disk, INVALID_HANDLE_VALUE);
  // An 8-byte header plus 27 entries of 32 bytes: one entry short of the 28 needed.
  std::vector<BYTE> buf(8 + 27 * 32);
  DWORD got = 0;
  EXPECT_FALSE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buf.data(), DWORD(buf.size()), &got, nullptr));
  EXPECT_LAST_ERROR(DWORD(ERROR_INSUFFICIENT_BUFFER));
  // Ten more entries give room for 37, more than the 28 needed.
  buf.resize(buf.size() + 10 * 32);
  ASSERT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buf.data(), DWORD(buf.size()), &got, nullptr));
  DRIVE_LAYOUT_INFORMATION head;
  std::memcpy(&head, buf.data(), 8);
  // 28 is four slots of the MBR table plus four for each of the six links of the logical chain.
  ASSERT_EQ(head.PartitionCount, 28u);
  EXPECT_EQ(head.Signature, 0x12345678u);
  std::vector<PARTITION_INFORMATION> entries(28);
  std::memcpy(entries.data(), buf.data() + 8, 28 * 32);
  // Each partition sfdisk lists is found by start and type rather than by slot position, then its
  // length is compared in bytes.
  for (const auto& d : zvtesting::SfdiskDump(image)) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const PARTITION_INFORMATION& e) {
      return e.StartingOffset.QuadPart == LONGLONG(d.start * 512) && e.PartitionType == d.type;
    });
    ASSERT_NE(it, entries.end()) << d.number;
    EXPECT_EQ(it->PartitionLength.QuadPart, LONGLONG(d.size * 512));
  }

  // The extended form: the same entries, 144 bytes each.
  std::vector<BYTE> ex(48 + 28 * 144);
  ASSERT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, ex.data(), DWORD(ex.size()), &got, nullptr));
  // Starts at 9 so a call that fails to write the style cannot pass as MBR, whose value is 0.
  DWORD style = 9, count = 0;
  std::memcpy(&style, ex.data(), 4);
  std::memcpy(&count, ex.data() + 4, 4);
  EXPECT_EQ(style, DWORD(PARTITION_STYLE_MBR));
  EXPECT_EQ(count, 28u);

  // Setting the layout needs write access.
  EXPECT_FALSE(DeviceIoControl(disk, IOCTL_DISK_SET_DRIVE_LAYOUT, buf.data(), got, nullptr, 0, &got, nullptr));
  EXPECT_LAST_ERROR(DWORD(ERROR_ACCESS_DENIED));
}

TEST_F(DiskIoTest, SetLayoutWritesTheTableSfdiskReads) {
  std::string image = zvtesting::AddDisk(m_, 0, 64 * MiB);
  m_.Build();
  HANDLE disk = Open(u"\\\\.\\PhysicalDrive0");
  // A wiped disk: no entry, and the extended form says RAW.
  std::vector<BYTE> ex(48 + 4 * 144);
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, ex.data(), DWORD(ex.size()), &got, nullptr));
  DWORD style = 9;
  std::memcpy(&style, ex.data(), 4);
  EXPECT_EQ(style, DWORD(PARTITION_STYLE_RAW));
  // An 8-byte header (count 4, then the signature) followed by four 32-byte entries, of which only
  // the first is filled.
  std::vector<BYTE> in(8 + 4 * 32, 0);
  DWORD count = 4, signature = 0xCAFE0001;
  std::memcpy(in.data(), &count, 4);
  std::memcpy(in.data() + 4, &signature, 4);
  PARTITION_INFORMATION p{};
  p.StartingOffset.QuadPart = 63 * 512;
  // Starts at sector 63 and runs 16065 - 63 = 16002 sectors, ending at the close of the first
  // 16065-sector cylinder.
  p.PartitionLength.QuadPart = (16065 - 63) * 512;
  p.PartitionType = 0x0C;
  p.BootIndicator = TRUE;
  // RewritePartition asks for this entry to be written into the table.
  p.RewritePartition = TRUE;
  std::memcpy(in.data() + 8, &p, 32);
  ASSERT_TRUE(DeviceIoControl(disk, IOCTL_DISK_SET_DRIVE_LAYOUT, in.data(), DWORD(in.size()), nullptr, 0, &got, nullptr));
  EXPECT_TRUE(DeviceIoControl(disk, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &got, nullptr));
  // sfdisk reads the image itself, so the table must already be on disk after the two controls.
  auto dump = zvtesting::SfdiskDump(image);
  ASSERT_EQ(dump.size(), 1u);
  EXPECT_EQ(dump[0].start, 63u);
  EXPECT_EQ(dump[0].size, 16002u);
  EXPECT_EQ(dump[0].type, 0x0Cu);
  EXPECT_TRUE(dump[0].bootable);
  // A count larger than the buffer holds is refused.
  count = 5;
  std::memcpy(in.data(), &count, 4);
  // Count 5 needs 8 + 5 × 32 = 168 bytes, but the buffer holds 8 + 4 × 32 = 136.
  EXPECT_FALSE(DeviceIoControl(disk, IOCTL_DISK_SET_DRIVE_LAYOUT, in.data(), DWORD(in.size()), nullptr, 0, &got, nullptr));
  EXPECT_LAST_ERROR(DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(DiskIoTest, GptLayoutFromTheProtectiveMbrAndHeader) {
  std::string image = zvtesting::AddDisk(m_, 0, 32 * MiB);
  // Two partitions: the first from sector 2048, the second placed after it with its own type code.
  zvtesting::Sgdisk(image, {"-n", "1:2048:+8M", "-n", "2:0:+4M", "-t", "2:EF00"});
  m_.Build();
  HANDLE disk = Open(u"\\\\.\\PhysicalDrive0", GENERIC_READ);
  std::vector<BYTE> ex(48 + 2 * 144);
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, ex.data(), DWORD(ex.size()), &got, nullptr));
  DWORD style = 0, count = 0;
  std::memcpy(&style, ex.data(), 4);
  std::memcpy(&count, ex.data() + 4, 4);
  EXPECT_EQ(style, DWORD(PARTITION_STYLE_GPT));
  ASSERT_EQ(count, 2u);
  auto print = zvtesting::SgdiskPrint(image);
  for (DWORD i = 0; i < 2; ++i) {
    PARTITION_INFORMATION_EX e;
    std::memcpy(&e, ex.data() + 48 + i * 144, 144);
    EXPECT_EQ(e.StartingOffset.QuadPart, LONGLONG(print[i].start * 512));
    // sgdisk prints inclusive end sectors, so a partition spans end + 1 - start sectors.
    EXPECT_EQ(e.PartitionLength.QuadPart, LONGLONG((print[i].end + 1 - print[i].start) * 512));
    // Numbers are 1-based and follow the entry order here.
    EXPECT_EQ(e.PartitionNumber, i + 1);
  }
  // The 32-byte form cannot describe a GPT disk, so the call fails.
  std::vector<BYTE> old(8 + 27 * 32);
  EXPECT_FALSE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, old.data(), DWORD(old.size()), &got, nullptr))
      << "the old form knows no GPT";
}

// The set control of the extended form, GPT: partitions keep their slots (numbers), a new one takes
// the first free slot, and a table that cannot be is refused whole.
TEST_F(DiskIoTest, GptSetLayoutKeepsSlotsAndRefusesWhatCannotBe) {
  std::string image = zvtesting::AddDisk(m_, 0, 32 * MiB);
  // Partitions 1 and 3 leave slot 2 free; partition 3 gets a name so the rewrite can be shown to
  // keep it.
  zvtesting::Sgdisk(image, {"-n", "1:2048:+4M", "-n", "3:0:+4M", "-c", "3:third"});
  std::string mbrImage = zvtesting::AddDisk(m_, 1, 8 * MiB);
  // A second, MBR-labelled disk on which the GPT set control is refused.
  zvtesting::Sfdisk(mbrImage, "label: dos\n,4M,7\n");
  m_.Build();
  auto before = zvtesting::SgdiskPrint(image);
  ASSERT_EQ(before.size(), 2u);
  HANDLE disk = Open(u"\\\\.\\PhysicalDrive0");
  std::vector<BYTE> ex(48 + 3 * 144);
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, ex.data(), DWORD(ex.size()), &got, nullptr));
  // Only used slots are listed, two entries, although room for three was given.
  ASSERT_EQ(got, 48u + 2 * 144);
  // Copies the current layout, raises the count to 3 and appends extra as the third entry, so the
  // two existing partitions are sent back unchanged.
  auto set = [&](const PARTITION_INFORMATION_EX& extra, HANDLE h) {
    std::vector<BYTE> in(ex);
    DWORD count = 3;
    std::memcpy(in.data() + 4, &count, 4);
    std::memcpy(in.data() + 48 + 2 * 144, &extra, 144);
    DWORD n = 0;
    return DeviceIoControl(h, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, in.data(), DWORD(in.size()), nullptr, 0, &n, nullptr);
  };
  PARTITION_INFORMATION_EX added{};
  added.PartitionStyle = PARTITION_STYLE_GPT;
  // (end + 1) × 512 is the byte after partition 3; adding a MiB and truncating to a MiB multiple
  // gives a MiB boundary past it. For an end sector of 18431 the byte after is 9 MiB and the start
  // becomes 10 MiB.
  added.StartingOffset.QuadPart = LONGLONG((before[1].end + 1) * 512 + MiB) / LONGLONG(MiB) * LONGLONG(MiB);
  added.PartitionLength.QuadPart = LONGLONG(4 * MiB);
  added.Gpt.PartitionType = GUID{0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
  added.Gpt.PartitionId = GUID{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  PARTITION_INFORMATION_EX overlapping = added;
  // Starts 1 MiB into partition 1, so it overlaps it.
  overlapping.StartingOffset.QuadPart = LONGLONG(before[0].start * 512 + MiB);

  // A read-only handle is refused with ERROR_ACCESS_DENIED.
  EXPECT_FALSE(set(added, Open(u"\\\\.\\PhysicalDrive0", GENERIC_READ)));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(set(overlapping, disk));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(zvtesting::SgdiskPrint(image).size(), 2u) << "a refused table changes nothing";
  // The MBR disk does not take the GPT set control.
  EXPECT_FALSE(set(added, Open(u"\\\\.\\PhysicalDrive1")));
  EXPECT_LAST_ERROR(ERROR_INVALID_FUNCTION);

  ASSERT_WIN32_OK(set(added, disk));
  auto after = zvtesting::SgdiskPrint(image);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].number, 1);
  EXPECT_EQ(after[0].start, before[0].start);
  EXPECT_EQ(after[1].number, 2) << "the first free slot";
  EXPECT_EQ(after[1].start * 512, std::uint64_t(added.StartingOffset.QuadPart));
  EXPECT_EQ(after[2].number, 3) << "kept its slot";
  EXPECT_EQ(after[2].start, before[1].start);
  // sgdisk checks the written headers, entries and checksums itself.
  auto verify = zvtesting::RunTool({"sgdisk", "-v", image});
  EXPECT_NE(verify.out.find("No problems found"), std::string::npos) << verify.out;
  // Partition 3's name survives the rewrite along with its slot.
  auto info = zvtesting::RunTool({"sgdisk", "-i", "3", image});
  EXPECT_NE(info.out.find("Partition name: 'third'"), std::string::npos) << info.out;
}

// A GPT disk holds up to 128 partitions: the last of 70 is reached by its volume GUID name too.
TEST_F(DiskIoTest, PartitionsBeyondSixtyFourHaveVolumeNames) {
  std::string image = zvtesting::AddDisk(m_, 0, 96 * MiB);
  std::vector<std::string> args;
  // 70 partitions of 1 MiB each, past 64, on a 96 MiB disk.
  for (int i = 1; i <= 70; ++i) {
    args.push_back("-n");
    args.push_back(std::to_string(i) + ":0:+1M");
  }
  zvtesting::Sgdisk(image, args);
  // Byte offset of the 70th partition, used to mark its first sector.
  const std::uint64_t offset = zvtesting::SgdiskPrint(image).at(69).start * 512;
  m_.Build();
  // The marker is written into the image directly, to be read back through the volume's GUID name.
  std::fstream(image, std::ios::in | std::ios::out | std::ios::binary).seekp(std::streamoff(offset)) << "seventy";
  // The raw target names partition 70 of disk 0, giving X: to it.
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"X:", u"\\Device\\Harddisk0\\Partition70"));
  WCHAR name[MAX_PATH] = {};
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"X:\\", name, MAX_PATH)) << GetLastError();
  std::u16string volume(name);
  // Drops the trailing backslash so CreateFileW opens the volume device instead of its root
  // directory.
  volume.pop_back();
  HANDLE v = Open(volume.c_str(), GENERIC_READ);
  ASSERT_NE(v, INVALID_HANDLE_VALUE) << GetLastError();
  std::vector<BYTE> first;
  ASSERT_EQ(Read(v, 0, 512, &first), 0u);
  EXPECT_EQ(std::string(first.begin(), first.begin() + 7), "seventy");
}

class VolumeIoTest : public DiskIoTest {
 protected:
  // One 64 MiB disk with three partitions: FAT on the first as E: with a fixed volume GUID, NTFS
  // on the second as F:, and a third with no letter but a file folder and label declared by raw
  // XML.
  void SetUp() override {
    image_ = zvtesting::AddDisk(m_, 0, 64 * MiB);
    zvtesting::Sfdisk(image_, "label: dos\n,16M,6\n,16M,7\n,8M,7\n");
    auto dump = zvtesting::SfdiskDump(image_);
    // Sector starts from sfdisk, kept as byte offsets into the image.
    for (size_t i = 0; i < 3; ++i) offsets_[i] = dump[i].start * 512;
    zvtesting::FormatFat(image_, offsets_[0], 16 * MiB, "DATAFAT");
    zvtesting::FormatNtfs(image_, offsets_[1], 16 * MiB, "DATANTFS");
    m_.Drive(u'E', zvtesting::DriveKind::Fixed, u"FAT").DiskRegion(u'E', 0, 1).VolumeGuid(u'E', u"{0e0e0e0e-0000-0000-0000-000000000001}");
    m_.Drive(u'F', zvtesting::DriveKind::Fixed, u"NTFS").DiskRegion(u'F', 0, 2);
    m_.RawXml("<volume disk=\"0\" partition=\"3\" folder=\"volumes/three\" label=\"THREE\"/>");
    std::filesystem::create_directories(m_.Folder() + "/volumes/three/dir");
    std::ofstream(m_.Folder() + "/volumes/three/dir/file.txt") << "three";
    // Build comes last so the machine sees the formatted image and the folder's file.
    m_.Build();
  }
  std::string image_;
  std::uint64_t offsets_[3] = {};
};

TEST_F(VolumeIoTest, DriveDeviceIsThePartitionRegion) {
  HANDLE e = Open(u"\\\\.\\E:");
  ASSERT_NE(e, INVALID_HANDLE_VALUE) << GetLastError();
  std::vector<BYTE> boot;
  ASSERT_EQ(Read(e, 0, 512, &boot), 0u);
  // Sector 0 of E: is the first sector of partition 1 in the image.
  EXPECT_EQ(boot, ImageFile(image_).Bytes(offsets_[0], 512));
  DWORD got = 0;
  GET_LENGTH_INFORMATION len{};
  ASSERT_TRUE(DeviceIoControl(e, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &len, sizeof len, &got, nullptr));
  EXPECT_EQ(len.Length.QuadPart, LONGLONG(16 * MiB));
  std::vector<BYTE> none;
  // Reading at the partition's length succeeds with no data.
  EXPECT_EQ(Read(e, LONGLONG(16 * MiB), 512, &none), 0u);
  EXPECT_TRUE(none.empty()) << "the next partition is not part of E:";
  // A write crossing E:'s end fails with the same code 27 as on a whole disk.
  EXPECT_EQ(Write(e, LONGLONG(16 * MiB) - 512, 1024, 1), 27u);
  PARTITION_INFORMATION_EX info{};
  HANDLE f = Open(u"\\\\.\\F:", GENERIC_READ);
  ASSERT_TRUE(DeviceIoControl(f, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof info, &got, nullptr));
  EXPECT_EQ(info.PartitionNumber, 2u);
  EXPECT_EQ(info.StartingOffset.QuadPart, LONGLONG(offsets_[1]));
  // The partition info of F: reports its slot, start and MBR type.
  EXPECT_EQ(info.Mbr.PartitionType, 0x07);
}

TEST_F(VolumeIoTest, VolumeNamesPathNamesAndBootSectorInformation) {
  WCHAR name[MAX_PATH] = {};
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"E:\\", name, MAX_PATH));
  EXPECT_EQ(std::u16string(name), u"\\\\?\\Volume{0e0e0e0e-0000-0000-0000-000000000001}\\");
  // Without a trailing backslash the mount point is refused.
  EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"E:", name, MAX_PATH));
  EXPECT_LAST_ERROR(DWORD(ERROR_INVALID_NAME));
  // The name is 49 characters and needs 50 with its null, so 49 is one too few.
  EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"E:\\", name, 49));
  EXPECT_LAST_ERROR(DWORD(ERROR_FILENAME_EXCED_RANGE));
  WCHAR paths[16] = {};
  DWORD needed = 0;
  ASSERT_TRUE(GetVolumePathNamesForVolumeNameW(u"\\\\?\\Volume{0e0e0e0e-0000-0000-0000-000000000001}\\", paths, 16, &needed));
  EXPECT_EQ(std::u16string(paths), u"E:\\");
  // "E:\" is 3 characters, plus its null and the null that ends the list: 5.
  EXPECT_EQ(needed, 5u);
  // The raw volume by its GUID name, without the trailing backslash.
  HANDLE v = Open(u"\\\\?\\Volume{0e0e0e0e-0000-0000-0000-000000000001}", GENERIC_READ);
  ASSERT_NE(v, INVALID_HANDLE_VALUE) << GetLastError();
  std::vector<BYTE> boot;
  EXPECT_EQ(Read(v, 0, 512, &boot), 0u);
  EXPECT_EQ(boot, ImageFile(image_).Bytes(offsets_[0], 512));

  WCHAR fs[16] = {};
  DWORD serial = 0;
  ASSERT_TRUE(GetVolumeInformationW(u"E:\\", nullptr, 0, &serial, nullptr, nullptr, fs, 16));
  EXPECT_EQ(std::u16string(fs), u"FAT");
  EXPECT_EQ(serial, 0x1234ABCDu);
  ASSERT_TRUE(GetVolumeInformationW(u"F:\\", nullptr, 0, &serial, nullptr, nullptr, fs, 16));
  EXPECT_EQ(std::u16string(fs), u"NTFS");
  // The serial is the four bytes at 0x48 of F's boot sector, put together low byte first.
  EXPECT_EQ(serial, ImageFile(image_).Bytes(offsets_[1] + 0x48, 1)[0] | ImageFile(image_).Bytes(offsets_[1] + 0x49, 1)[0] << 8 |
                        ImageFile(image_).Bytes(offsets_[1] + 0x4A, 1)[0] << 16 |
                        DWORD(ImageFile(image_).Bytes(offsets_[1] + 0x4B, 1)[0]) << 24);
}

// The volume search lists every partition, letter or not, and each volume's device number names
// its disk and partition, as a partition tool finds the volume of a partition.
TEST_F(VolumeIoTest, VolumeSearchListsEveryPartitionWithItsDeviceNumber) {
  WCHAR name[MAX_PATH] = {};
  // 20 characters cannot hold a volume GUID name.
  EXPECT_EQ(FindFirstVolumeW(name, 20), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_FILENAME_EXCED_RANGE);
  HANDLE search = FindFirstVolumeW(name, MAX_PATH);
  ASSERT_NE(search, INVALID_HANDLE_VALUE) << GetLastError();
  std::vector<std::u16string> names{name};
  while (FindNextVolumeW(search, name, MAX_PATH)) names.push_back(name);
  EXPECT_LAST_ERROR(ERROR_NO_MORE_FILES);
  EXPECT_WIN32_OK(FindVolumeClose(search));
  // A search handle closed once is no longer known.
  EXPECT_FALSE(FindVolumeClose(search));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  // The letterless third partition is listed along with E: and F:.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], u"\\\\?\\Volume{0e0e0e0e-0000-0000-0000-000000000001}\\");
  for (DWORD i = 0; i < 3; ++i) {
    // Drops the trailing backslash so the open gets the volume device.
    std::u16string device = names[i].substr(0, names[i].size() - 1);
    // Zero access rights suffice for the device-number control.
    HANDLE v = Open(device.c_str(), 0);
    ASSERT_NE(v, INVALID_HANDLE_VALUE) << GetLastError();
    STORAGE_DEVICE_NUMBER number{};
    DWORD got = 0;
    ASSERT_WIN32_OK(DeviceIoControl(v, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &got, nullptr));
    EXPECT_EQ(number.DeviceNumber, 0u);
    EXPECT_EQ(number.PartitionNumber, i + 1);
  }
}

TEST_F(VolumeIoTest, RunTimeLetterShowsTheLetterlessVolume) {
  // Before any mapping, G: has no root.
  EXPECT_EQ(GetDriveTypeW(u"G:\\"), UINT(DRIVE_NO_ROOT_DIR));
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_NO_BROADCAST_SYSTEM, u"G:", u"\\Device\\Harddisk0\\Partition3"));
  EXPECT_EQ(GetDriveTypeW(u"G:\\"), UINT(DRIVE_FIXED));
  // The letterless volume's files come from its declared folder.
  EXPECT_TRUE(PathFileExistsW(u"G:\\dir\\file.txt")) << "the <volume> folder is its file view";
  WCHAR name[MAX_PATH] = {};
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"G:\\", name, MAX_PATH));
  std::u16string guidPath = std::u16string(name) + u"dir\\file.txt";
  EXPECT_TRUE(PathFileExistsW(guidPath.c_str())) << "and so is its GUID name, with or without the letter";
  HANDLE g = Open(u"\\\\.\\G:", GENERIC_READ);
  ASSERT_NE(g, INVALID_HANDLE_VALUE);
  PARTITION_INFORMATION_EX info{};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(g, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof info, &got, nullptr));
  EXPECT_EQ(info.PartitionNumber, 3u);
  // A letter already defined cannot be defined again.
  EXPECT_FALSE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"G:", u"\\Device\\Harddisk0\\Partition3"));
  EXPECT_LAST_ERROR(DWORD(ERROR_ALREADY_EXISTS));
  // Disk 0 has no partition 9, so the mapping fails.
  EXPECT_FALSE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"H:", u"\\Device\\Harddisk0\\Partition9"));
  EXPECT_FALSE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"E:", u"\\Device\\Harddisk0\\Partition3")) << "a machine drive";
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, u"G:", nullptr));
  EXPECT_EQ(GetDriveTypeW(u"G:\\"), UINT(DRIVE_NO_ROOT_DIR));
  // The GUID path still works after the letter is removed.
  EXPECT_TRUE(PathFileExistsW(guidPath.c_str()));
}

// A partition the machine gives no files to gets a folder of its own when a letter is given to it
// at run time: empty at first, kept with the partition across letters.
TEST_F(VolumeIoTest, RunTimeLetterOfAVolumeWithoutFilesGetsAnEmptyFolder) {
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"G:", u"\\Device\\Harddisk0\\Partition2"));
  WIN32_FIND_DATAW found;
  // The new folder starts with no entries at all.
  EXPECT_EQ(FindFirstFileW(u"G:\\*", &found), INVALID_HANDLE_VALUE) << "empty";
  HANDLE h = CreateFileW(u"G:\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, u"G:", nullptr));
  // The same partition under another letter shows the file written through G:.
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"H:", u"\\Device\\Harddisk0\\Partition2"));
  EXPECT_TRUE(PathFileExistsW(u"H:\\new.txt"));
}

// Mount points on drive roots: the volume's GUID name gets the letter, deleting it takes it away.
TEST_F(VolumeIoTest, VolumeMountPointsOnDriveRoots) {
  WCHAR name[MAX_PATH] = {};
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"F:\\", name, MAX_PATH));
  // G: is mapped only to learn partition 3's GUID name, then removed so K: can take the volume.
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"G:", u"\\Device\\Harddisk0\\Partition3"));
  WCHAR three[MAX_PATH] = {};
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"G:\\", three, MAX_PATH));
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, u"G:", nullptr));

  ASSERT_TRUE(SetVolumeMountPointW(u"K:\\", three));
  EXPECT_TRUE(PathFileExistsW(u"K:\\dir\\file.txt"));
  HANDLE k = Open(u"\\\\.\\K:", GENERIC_READ);
  PARTITION_INFORMATION_EX info{};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(k, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof info, &got, nullptr));
  EXPECT_EQ(info.PartitionNumber, 3u);

  struct Case {
    const char16_t* mountPoint;
    const WCHAR* volume;
    DWORD error;
  };
  const Case refused[] = {
      {u"K:\\", three, ERROR_ALREADY_EXISTS},     // the letter is taken
      {u"E:\\", three, ERROR_ALREADY_EXISTS},     // a drive of the machine
      {u"C:\\mnt\\", three, ERROR_INVALID_NAME},  // folder mount points are not served
      {u"L:\\", u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\", ERROR_FILE_NOT_FOUND},
  };
  // Each refused mount point leaves its own error code.
  for (const Case& c : refused) {
    EXPECT_FALSE(SetVolumeMountPointW(c.mountPoint, c.volume));
    EXPECT_LAST_ERROR(c.error);
  }
  ASSERT_TRUE(DeleteVolumeMountPointW(u"K:\\"));
  EXPECT_EQ(GetDriveTypeW(u"K:\\"), UINT(DRIVE_NO_ROOT_DIR));
  // Removing a mount point that is gone fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(DeleteVolumeMountPointW(u"K:\\"));
  EXPECT_LAST_ERROR(DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(DiskIoTest, VersionResourcesOfMachineFiles) {
  m_.Drive(u'C').File(u"C:\\plain.txt", "text");
  m_.Build();
  zvtesting::PeVersionSpec spec;
  spec.fileVersion = u"6.0.6002.18005 (lh_sp2rtm.090410-1830)";
  // The PE with a version resource is written at the host path of a machine file after Build, and
  // the lookups below find it there.
  zvtesting::WritePeWithVersion(m_.HostPath(u"C:\\WINDOWS\\SYSTEM32\\KERNEL32.DLL"), spec);
  DWORD handle = 7;
  // A lower-case path finds the same file, and handle is set to 0.
  DWORD size = GetFileVersionInfoSizeW(u"c:\\windows\\system32\\kernel32.dll", &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(u"C:\\WINDOWS\\SYSTEM32\\KERNEL32.DLL", 0, size, block.data()));
  void* value = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileVersion", &value, &len));
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), spec.fileVersion);
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &len));
  EXPECT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(value)->dwSignature, 0xFEEF04BDu);
  // A string the resource does not carry gives ERROR_RESOURCE_TYPE_NOT_FOUND.
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\CompanyName", &value, &len));
  EXPECT_LAST_ERROR(DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));

  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\missing.dll", &handle), 0u);
  EXPECT_LAST_ERROR(DWORD(ERROR_FILE_NOT_FOUND));
  // An existing file that is no PE image gives ERROR_BAD_FORMAT rather than not found.
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\plain.txt", &handle), 0u);
  EXPECT_LAST_ERROR(DWORD(ERROR_BAD_FORMAT));
}

}  // namespace

namespace {

// A drive whose volume is an image file of its own (no partition table): \\.\X: is the whole file.
TEST_F(DiskIoTest, DriveWithAVolumeImageOpensThatFile) {
  std::filesystem::create_directories(m_.Folder() + "/volumes");
  std::filesystem::create_directories(m_.Folder() + "/drives/H");
  const std::string image = m_.Folder() + "/volumes/h.img";
  zvtesting::MakeSparseImage(image, 4 * MiB);
  zvtesting::FormatFat(image, 0, 4 * MiB, "STICK");
  // The image attribute gives H: its own volume image, whose sector 0 is the image's first sector.
  m_.RawXml("<drive letter=\"H\" kind=\"removable\" folder=\"drives/H\" fs=\"FAT\" image=\"volumes/h.img\"/>");
  m_.Drive(u'C');
  m_.Build();
  HANDLE h = Open(u"\\\\.\\H:", GENERIC_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  std::vector<BYTE> boot;
  ASSERT_EQ(Read(h, 0, 512, &boot), 0u);
  EXPECT_EQ(boot, ImageFile(image).Bytes(0, 512));
  // C: has only a folder, so its raw device cannot be opened.
  EXPECT_EQ(Open(u"\\\\.\\C:", GENERIC_READ), INVALID_HANDLE_VALUE) << "a folder-only drive has no raw sectors";
  EXPECT_LAST_ERROR(DWORD(ERROR_NOT_SUPPORTED));
}

}  // namespace
