// The NTFS file-system controls answered from the bytes of an mkntfs image (NtfsVolumeView), and the
// shell's wildcard match. The table in win/fsctl.h is the list of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/le.h"
#include "platform/testing/tools.h"
#include "win/errors.h"
#include "win/fsctl.h"

using zvplatform::NtfsVolumeView;

namespace {

// Reads the little-endian 64-bit value at the given offset, so expected values come straight from
// the raw bytes.
ULONGLONG Le64(const std::vector<BYTE>& b, std::size_t at) { return zvformat::Le64(&b[at]); }

// An mkntfs image of 8 MiB with 4 KiB clusters and 1 KiB records, made once.
const std::vector<BYTE>& Image() {
  // The function-local static runs the lambda once per process, so mkntfs runs once and every test
  // copies its bytes.
  static const std::vector<BYTE> bytes = [] {
    zvtesting::ScratchFolder dir;
    const std::string image = dir / "ntfs.img";
    { std::ofstream create(image, std::ios::binary); }
    std::filesystem::resize_file(image, 8 << 20);
    const auto made = zvtesting::RunTool({"mkntfs", "-F", "-q", "-Q", "-c", "4096", image});
    // EXPECT is used rather than ASSERT because ASSERT_* needs a function returning void, and this
    // lambda returns the image.
    EXPECT_EQ(made.status, 0) << made.out;
    std::ifstream in(image, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

struct View {
  // bytes is declared before view, so it is built first; the reader captures this, so a View must
  // stay where it was constructed.
  explicit View(std::vector<BYTE> b) : bytes(std::move(b)), view([this](ULONGLONG o, void* p, DWORD n) { return Read(o, p, n); }, bytes.size()) {}
  bool Read(ULONGLONG offset, void* p, DWORD n) {
    // The offset is compared with the size before subtracting, so size - offset cannot wrap; with
    // 8 MiB of bytes, offset 8 MiB - 512 and n = 1024 are refused.
    if (failReads || offset > bytes.size() || n > bytes.size() - offset) {
      SetLastError(ERROR_READ_FAULT);
      return false;
    }
    std::memcpy(p, bytes.data() + offset, n);
    return true;
  }
  // Asks for record n; out must hold the 12-byte header of reference and length ahead of the
  // record, which is why callers pass 12 + 1024.
  DWORD Record(ULONGLONG n, std::vector<BYTE>& out, DWORD* returned = nullptr) {
    NTFS_FILE_RECORD_INPUT_BUFFER in{};
    in.FileReferenceNumber.QuadPart = static_cast<LONGLONG>(n);
    DWORD r = 0;
    const DWORD e = view.Control(FSCTL_GET_NTFS_FILE_RECORD, &in, sizeof(in), out.data(), static_cast<DWORD>(out.size()), &r);
    if (returned != nullptr) *returned = r;
    return e;
  }
  NTFS_VOLUME_DATA_BUFFER Data(DWORD* error) {
    NTFS_VOLUME_DATA_BUFFER d{};
    DWORD r = 0;
    *error = view.Control(FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &d, sizeof(d), &r);
    return d;
  }
  std::vector<BYTE> bytes;
  bool failReads = false;
  NtfsVolumeView view;
};

}  // namespace

TEST(NtfsVolumeViewTest, VolumeDataComesFromTheBootSectorAndMft) {
  View v(Image());
  DWORD error = 0;
  const NTFS_VOLUME_DATA_BUFFER d = v.Data(&error);
  ASSERT_EQ(error, 0u);
  EXPECT_EQ(d.BytesPerSector, 512u);
  EXPECT_EQ(d.BytesPerCluster, 4096u);
  EXPECT_EQ(d.BytesPerFileRecordSegment, 1024u);
  // The MFT start and the serial number must equal the boot sector's values read at these offsets.
  EXPECT_EQ(static_cast<ULONGLONG>(d.MftStartLcn.QuadPart), Le64(Image(), 0x30));
  EXPECT_EQ(static_cast<ULONGLONG>(d.VolumeSerialNumber.QuadPart), Le64(Image(), 0x48));
  EXPECT_EQ(d.MftValidDataLength.QuadPart % 1024, 0);
  EXPECT_GE(d.MftValidDataLength.QuadPart, 16 * 1024) << "at least the 16 system records";
  NTFS_VOLUME_DATA_BUFFER small{};
  DWORD returned = 0;
  // A 95-byte output is smaller than the structure, so the control is refused rather than cut
  // short.
  EXPECT_EQ(v.view.Control(FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &small, 95, &returned), ERROR_INSUFFICIENT_BUFFER);
  // A control code that the view does not handle.
  EXPECT_EQ(v.view.Control(0x00090000, nullptr, 0, &small, sizeof(small), &returned), ERROR_INVALID_FUNCTION);
}

TEST(NtfsVolumeViewTest, FileRecordsAreTheHighestInUseAtOrBelowAndFixedUp) {
  View v(Image());
  std::vector<BYTE> out(12 + 1024);
  DWORD returned = 0;
  ASSERT_EQ(v.Record(5, out, &returned), 0u);
  EXPECT_EQ(returned, 12u + 1024u);
  // The header's first 8 bytes hold the number of the record returned, here the one asked for.
  EXPECT_EQ(Le64(out, 0), 5u);
  EXPECT_EQ(std::memcmp(&out[12], "FILE", 4), 0);
  // The sector tails carry the saved words again, not the sequence number.
  const std::size_t usa = out[12 + 4] | (out[12 + 5] << 8);
  EXPECT_EQ(out[12 + 510], out[12 + usa + 2]);
  EXPECT_EQ(out[12 + 511], out[12 + usa + 3]);
  // Past the MFT: the last record in use; every answer is in use and answers itself.
  ASSERT_EQ(v.Record(0xFFFFFFFFFFFFull, out), 0u);
  const ULONGLONG last = Le64(out, 0);
  EXPECT_GE(last, 15u);
  // Walks down from last: asking for n returns some record got ≤ n, and setting n to got makes the
  // next n-- ask for got - 1. For example, if 20 is free and 19 is in use, asking for 20 returns
  // 19 and 18 is asked next; the loop ends once n reaches 0.
  for (ULONGLONG n = last + 1; n-- > 0;) {
    ASSERT_EQ(v.Record(n, out), 0u) << n;
    const ULONGLONG got = Le64(out, 0);
    EXPECT_LE(got, n);
    n = got;
  }
  NTFS_FILE_RECORD_INPUT_BUFFER in{};
  // 7 input bytes cannot hold the 8-byte file reference.
  EXPECT_EQ(v.view.Control(FSCTL_GET_NTFS_FILE_RECORD, &in, 7, out.data(), 1036, &returned), ERROR_INVALID_PARAMETER);
  // 1035 is one byte short of the 12-byte header plus a 1024-byte record.
  EXPECT_EQ(v.view.Control(FSCTL_GET_NTFS_FILE_RECORD, &in, 8, out.data(), 1035, &returned), ERROR_INSUFFICIENT_BUFFER);
}

TEST(NtfsVolumeViewTest, TornRecordIsCorruptAndTheOthersStayReadable) {
  std::vector<BYTE> bytes = Image();
  // The MFT's byte offset is its starting cluster times the 4096-byte cluster size.
  const std::size_t mft = static_cast<std::size_t>(Le64(bytes, 0x30)) * 4096;
  bytes[mft + 3 * 1024 + 1022] ^= 0xFF;  // record 3's second sector tail
  View v(bytes);
  std::vector<BYTE> out(12 + 1024);
  // Only the damaged record fails its fixup check, and its neighbours 2 and 4 still read.
  EXPECT_EQ(v.Record(3, out), ERROR_FILE_CORRUPT);
  EXPECT_EQ(v.Record(2, out), 0u);
  EXPECT_EQ(v.Record(4, out), 0u);
}

TEST(NtfsVolumeViewTest, ImpossibleVolumesAreUnrecognised) {
  const std::vector<BYTE>& pristine = Image();
  const std::size_t mft = static_cast<std::size_t>(Le64(pristine, 0x30)) * 4096;
  struct Case {
    const char* defect;
    std::size_t offset;
    BYTE value;
  } cases[] = {
      {"NotNtfs", 3, 'X'},
      {"ZeroSectorsPerCluster", 0x0D, 0},
      {"SectorsPerClusterNotAPowerOfTwo", 0x0D, 3},
      {"ZeroBytesPerSector", 0x0C, 0},
      {"ZeroClustersPerRecord", 0x40, 0},
      {"RecordOf2Bytes", 0x40, 0xFF},
      {"MftBeyondTheVolume", 0x37, 0x7F},
      {"MoreSectorsThanTheRegion", 0x2F, 0x01},
      {"MftRecordWithoutFileMagic", mft, 'X'},
      {"MftRecordTorn", mft + 510, 0x00},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so only its own defect is present.
    std::vector<BYTE> bytes = pristine;
    bytes[c.offset] = c.value;
    // For the zero bytes-per-sector case the byte before the offset is cleared too, so both bytes
    // read as zero.
    if (c.offset == 0x0C) bytes[0x0B] = 0;
    View v(bytes);
    DWORD error = 0;
    v.Data(&error);
    EXPECT_EQ(error, ERROR_UNRECOGNIZED_VOLUME) << c.defect;
    std::vector<BYTE> out(12 + 1024);
    // Once the volume is rejected, record requests are rejected with the same code.
    EXPECT_EQ(v.Record(0, out), ERROR_UNRECOGNIZED_VOLUME) << c.defect << ": every later call too";
  }
}

TEST(NtfsVolumeViewTest, ReadFailuresAreReportedAndRetried) {
  View v(Image());
  v.failReads = true;
  DWORD error = 0;
  // With reads failing, the call reports the read error itself.
  v.Data(&error);
  EXPECT_EQ(error, ERROR_READ_FAULT);
  v.failReads = false;
  v.Data(&error);
  EXPECT_EQ(error, 0u) << "a read error is not remembered as an unrecognised volume";
}

