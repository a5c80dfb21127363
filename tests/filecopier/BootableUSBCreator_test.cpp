// BootableUSBCreator: a USB disk image made bootable (empty MBR with our boot code, one active
// partition, NTFS through the stand-in format.com and convert.exe), checked with sfdisk, blkid and
// ntfsls; the refusals, the guards on which disk is wiped and which letter is formatted; the
// conversion of a partition; the small tests. Every run checks that the image outside the sectors
// the operation may write is unchanged.
#include "filecopier/targets/BootableUSBCreator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "filecopier/FCObserver.h"
#include "filecopier/FCUtils.h"
#include "filecopier/targets/ZVHDDDevice.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "platform/testing/win32_test.h"
#include "win/clock.h"
#include "win/devices.h"
#include "win/files.h"
#include "win/volumes.h"

namespace zvfilecopier {
namespace {

using zvtesting::MachineBuilder;
using zvtesting::RunTool;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t kDiskBytes = 64 * MiB;
constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kTrack = 63 * kSector;      // where the new partition starts
constexpr std::uint64_t kCylinder = 255 * 63;        // sectors
constexpr std::uint64_t kDiskSectors = kDiskBytes / kSector;
constexpr std::uint64_t kOldStart = 2048 * kSector;  // the partition a fixture disk holds before

using Range = std::pair<std::uint64_t, std::uint64_t>;  // [first byte, end byte)

// A 64-bit FNV-1a hash of the image with the given byte ranges left out.
std::uint64_t HashOutside(const std::string& image, const std::vector<Range>& skipped) {
  std::ifstream in(image, std::ios::binary);
  std::vector<char> buf(1 << 20);
  std::uint64_t hash = 0xcbf29ce484222325ull, at = 0;
  while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0) {
    const auto n = std::uint64_t(in.gcount());
    for (std::uint64_t i = 0; i < n; ++i, ++at) {
      bool skip = false;
      for (const Range& r : skipped) skip = skip || (r.first <= at && at < r.second);
      if (skip) continue;
      hash = (hash ^ std::uint8_t(buf[i])) * 0x100000001b3ull;
    }
  }
  return hash;
}

// Bytes of the image written at an offset (a fixture's own marks).
void Poke(const std::string& image, std::uint64_t offset, const std::string& bytes) {
  std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(offset));
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string Peek(const std::string& image, std::uint64_t offset, std::size_t n) {
  std::ifstream f(image, std::ios::binary);
  f.seekg(std::streamoff(offset));
  std::string out(n, '\0');
  f.read(out.data(), std::streamsize(n));
  return out;
}

// The file-system type and label that blkid finds at an offset of the image.
std::pair<std::string, std::string> Blkid(const std::string& image, std::uint64_t offset) {
  const auto r = RunTool({"blkid", "-p", "-O", std::to_string(offset), "-o", "export", image});
  std::smatch m;
  std::string type, label;
  if (std::regex_search(r.out, m, std::regex("\nTYPE=(\\S+)"))) type = m[1];
  if (std::regex_search(r.out, m, std::regex("\nLABEL=(\\S+)"))) label = m[1];
  return {type, label};
}

// What ntfsls lists in the root of the NTFS volume at [offset, offset + length) of the image: its
// files, or its system files.
zvtesting::ToolResult NtfsRoot(const std::string& image, std::uint64_t offset, std::uint64_t length,
                               const std::string& scratch, bool system = false) {
  std::ifstream in(image, std::ios::binary);
  std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
  in.seekg(std::streamoff(offset));
  std::vector<char> buf(1 << 20);
  for (std::uint64_t done = 0; done < length;) {
    in.read(buf.data(), std::streamsize(std::min<std::uint64_t>(buf.size(), length - done)));
    out.write(buf.data(), in.gcount());
    done += std::uint64_t(in.gcount());
  }
  out.close();
  return RunTool({"ntfsls", "-f", system ? "-s" : "-a", scratch});
}

struct Answers : FCObserver {
  bool format = true, convert = true;
  int formatAsked = 0, convertAsked = 0;
  void TargetWillBeFormatedInNTFS(bool& go) override {
    ++formatAsked;
    go = format;
  }
  void TargetWillBeConvertedToNTFS(bool& go) override {
    ++convertAsked;
    go = convert;
  }
};

class BootableUSBTest : public ::testing::Test {
 protected:
  // A machine running `windows` (6.1 Windows 7, 5.1 XP) with a 64 MiB USB disk 0 that held one
  // partition at 1 MiB, the stand-in tools installed unless told otherwise.
  void Make(DWORD major, DWORD minor, bool tools = true, const std::string& bus = "USBSTOR",
            std::optional<bool> removable = std::nullopt) {
    m_.Windows(major, minor, major == 6 ? 7601 : 2600).Drive(u'C').File(u"C:\\WINDOWS\\explorer.exe", "MZ");
    m_.Directory(u"C:\\WINDOWS\\system32");
    image_ = zvtesting::AddDisk(m_, 0, kDiskBytes, bus, removable);
    zvtesting::Sfdisk(image_, "label: dos\n2048,20M,c\n");
    m_.Build();
    if (tools) {
      m_.Tool(u"format.com", ZV_FORMAT_TOOL);
      m_.Tool(u"convert.exe", ZV_CONVERT_TOOL);
    }
    ASSERT_TRUE(FCUtils::GetOSVersionString());
  }
  // Marks in the sectors a preparation must not touch: between the table and the new partition,
  // and in the 4 MiB the partition leaves free before the backup GPT.
  void MarkGaps() {
    Poke(image_, 40 * kSector, "between the table and the partition");
    Poke(image_, kDiskBytes - 2 * MiB, "in the free tail of the disk");
  }
  // The bytes a full preparation may write: the MBR, the primary and backup GPT areas, the new
  // partition (start one track in, end rounded down to a cylinder).
  static std::uint64_t PartitionEnd() {
    return ((kTrack + kDiskBytes - 4 * MiB) / kSector / kCylinder) * kCylinder * kSector;
  }
  static std::vector<Range> PreparedRanges() {
    return {{0, 34 * kSector}, {kTrack, PartitionEnd()}, {kDiskBytes - 33 * kSector, kDiskBytes}};
  }

  zvplatform::ScopedVirtualTime clock_{SYSTEMTIME{2011, 3, 2, 1, 10, 0, 0, 0}};
  MachineBuilder m_;
  std::string image_;
  zvtesting::ScratchFolder scratch_;
};

// The client decides nothing is lost: without an observer, or when it says no, the disk is
// byte-identical and the answer is the cancel code.
TEST_F(BootableUSBTest, RefusalLeavesTheDiskIdentical) {
  Make(6, 1);
  const std::uint64_t before = HashOutside(image_, {});
  WCHAR letter = u'C';
  BootableUSBCreator none(nullptr);
  EXPECT_EQ(none.CreateBootablePartition(letter, 0, 1, false, false), HRESULT(0x800400F1));
  Answers no;
  no.format = false;
  BootableUSBCreator refused(&no);
  EXPECT_EQ(refused.CreateBootablePartition(letter, 0, 1, false, false), HRESULT(0x800400F1));
  EXPECT_EQ(no.formatAsked, 1);
  EXPECT_EQ(letter, u'C');
  EXPECT_EQ(HashOutside(image_, {}), before);
}

// A USB stick that held a GPT becomes a bootable MBR disk: our boot code, a zero signature and
// 55 AA; one active partition of type 0x17 one track in, ending on a cylinder 4 MiB before the end;
// NTFS labelled "USBBoot" that ntfsls reads; the letter it was mounted on.
TEST_F(BootableUSBTest, FullRunOnAStickThatHeldAGpt) {
  Make(6, 1);
  // The stick held a GPT before its MBR was rewritten: the GPT's header and table are still there.
  const std::string mbr0 = Peek(image_, 0, 512);
  zvtesting::Sgdisk(image_, {"-g", "-o", "-n", "1:2048:+20M", "-t", "1:0700"});
  Poke(image_, 0, mbr0);
  ASSERT_NE(RunTool({"sgdisk", "-p", image_}).out.find("Invalid partition data"), std::string::npos)
      << "sgdisk finds the stale GPT beside the MBR";
  MarkGaps();
  const std::uint64_t before = HashOutside(image_, PreparedRanges());
  Answers yes;
  BootableUSBCreator creator(&yes);
  WCHAR letter = u'C';
  ASSERT_EQ(creator.CreateBootablePartition(letter, 0, 1, false, false), S_OK);
  EXPECT_EQ(letter, u'D') << "the first free letter, where the partition was mounted";
  EXPECT_EQ(yes.formatAsked, 1);

  const std::string mbr = Peek(image_, 0, 512);
  EXPECT_EQ(mbr.substr(0, 440), std::string(reinterpret_cast<const char*>(BootableUSBCreator::BootCodeImage()), 440));
  EXPECT_EQ(mbr.substr(440, 6), std::string(6, '\0')) << "a zero disk signature";
  EXPECT_EQ(mbr.substr(510), "\x55\xAA");
  EXPECT_EQ(Peek(image_, kSector, 8), std::string(8, '\0')) << "no GPT header is left at LBA 1";
  EXPECT_EQ(Peek(image_, kDiskBytes - kSector, 8), std::string(8, '\0')) << "nor its backup";
  EXPECT_NE(RunTool({"sgdisk", "-p", image_}).out.find("invalid GPT and valid MBR"), std::string::npos);

  const auto parts = zvtesting::SfdiskDump(image_);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].start, 63u);
  EXPECT_EQ(parts[0].size, PartitionEnd() / kSector - 63);
  EXPECT_EQ(parts[0].type, 0x17u);
  EXPECT_TRUE(parts[0].bootable);
  EXPECT_EQ(Blkid(image_, kTrack), std::make_pair(std::string("ntfs"), std::string("USBBoot")));
  const auto listing = NtfsRoot(image_, kTrack, PartitionEnd() - kTrack, scratch_ / "volume", true);
  EXPECT_EQ(listing.status, 0) << listing.out;
  EXPECT_NE(listing.out.find("$MFT"), std::string::npos) << listing.out;

  // The letter is the new partition's, and its (empty) root can be used.
  zvtesting::UniqueHandle volume(CreateFileW(u"\\\\.\\D:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  ASSERT_WIN32_OK(DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr));
  EXPECT_EQ(number.DeviceNumber, 0u);
  EXPECT_EQ(number.PartitionNumber, 1u);
  EXPECT_EQ(HashOutside(image_, PreparedRanges()), before);
}

// A USB disk target made bootable prepares its disk at Prepare and takes the new volume's letter.
TEST_F(BootableUSBTest, BootableDiskTargetPreparesItsDiskAtPrepare) {
  Make(6, 1);
  MarkGaps();
  const std::uint64_t before = HashOutside(image_, PreparedRanges());
  struct UsbTarget : ZVHDDDevice {
    UsbTarget() : ZVHDDDevice(DEVICE_REMOVABLE_USB_DEVICE) {}
    using ZVHDDDevice::m_Info;
  } usb;
  usb.m_Info.m_DiskNumber = 0;
  usb.m_Info.m_PartitionNumber = 1;
  Answers yes;
  usb.m_Observer = &yes;
  ASSERT_TRUE(usb.CanBeBootable());
  ASSERT_EQ(usb.SetBootable(true, u"", true, false, false), S_OK);
  ASSERT_EQ(usb.Prepare(), S_OK);
  EXPECT_EQ(yes.formatAsked, 1);
  EXPECT_EQ(usb.Info().m_DeviceLetter, u'D');
  const auto parts = zvtesting::SfdiskDump(image_);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].type, 0x17u);
  EXPECT_TRUE(parts[0].bootable);
  EXPECT_EQ(HashOutside(image_, PreparedRanges()), before);

  // Refused by the client: the answer is the refusal, and the disk keeps what it has.
  Answers no;
  no.format = false;
  usb.m_Observer = &no;
  const std::uint64_t all = HashOutside(image_, {});
  EXPECT_EQ(usb.Prepare(), HRESULT(0x800400F1));
  EXPECT_EQ(HashOutside(image_, {}), all);
}

// On XP the partition is type 0x07, formatted FAT32 and converted, with the same label.
TEST_F(BootableUSBTest, OnXpFormatsFat32AndConverts) {
  Make(5, 1);
  MarkGaps();
  const std::uint64_t before = HashOutside(image_, PreparedRanges());
  Answers yes;
  WCHAR letter = u'C';
  ASSERT_EQ(BootableUSBCreator(&yes).CreateBootablePartition(letter, 0, 1, false, false), S_OK);
  const auto parts = zvtesting::SfdiskDump(image_);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].type, 0x07u);
  EXPECT_TRUE(parts[0].bootable);
  EXPECT_EQ(Blkid(image_, kTrack), std::make_pair(std::string("ntfs"), std::string("USBBoot")));
  EXPECT_EQ(HashOutside(image_, PreparedRanges()), before);
}

// Failures leave the disk as far as the preparation got, and never touch anything else.
TEST_F(BootableUSBTest, MissingFormatToolLeavesAnUnformattedPartition) {
  Make(6, 1, /*tools=*/false);
  MarkGaps();
  const std::uint64_t before = HashOutside(image_, PreparedRanges());
  Answers yes;
  WCHAR letter = u'C';
  EXPECT_EQ(BootableUSBCreator(&yes).CreateBootablePartition(letter, 0, 1, false, false), HRESULT(0x8004010F));
  EXPECT_EQ(letter, u'C');
  const auto parts = zvtesting::SfdiskDump(image_);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].type, 0x17u);
  EXPECT_FALSE(parts[0].bootable);
  EXPECT_EQ(Blkid(image_, kTrack).first, "");
  EXPECT_EQ(HashOutside(image_, PreparedRanges()), before);
}

// Without a free letter the new partition could never be formatted: the disk is not wiped, and the
// client is not asked.
TEST_F(BootableUSBTest, NoFreeLetterLeavesTheDiskIdentical) {
  for (WCHAR c = u'D'; c <= u'Z'; ++c) m_.Drive(c);
  Make(6, 1);
  const std::uint64_t before = HashOutside(image_, {});
  Answers yes;
  BootableUSBCreator creator(&yes);
  EXPECT_EQ(creator.GetAFreeLetter(), 0);
  WCHAR letter = u'C';
  EXPECT_EQ(creator.CreateBootablePartition(letter, 0, 1, false, false), HRESULT(0x8004010E));
  EXPECT_EQ(yes.formatAsked, 0);
  EXPECT_EQ(letter, u'C');
  EXPECT_EQ(HashOutside(image_, {}), before);
}

// Twenty bootable preparations in a row on a machine with the default machine's letters (C, D, E,
// R and S taken, 19 free): each target's letter goes when the target does, so every run gets the
// first free letter, and the label Prepare gives the volume is in its file system on the image.
TEST_F(BootableUSBTest, TwentyPreparationsInARowOnOneMachine) {
  for (WCHAR c : {u'D', u'E', u'R', u'S'}) m_.Drive(c);
  Make(6, 1);
  struct UsbTarget : ZVHDDDevice {
    UsbTarget() : ZVHDDDevice(DEVICE_REMOVABLE_USB_DEVICE) {}
    using ZVHDDDevice::m_Info;
  };
  Answers yes;
  for (int run = 1; run <= 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string label = "USB" + std::to_string(run);
    {
      UsbTarget usb;
      usb.m_Info.m_DiskNumber = 0;
      usb.m_Info.m_PartitionNumber = 1;
      usb.m_Observer = &yes;
      ASSERT_EQ(usb.SetBootable(true, u"", true, false, false), S_OK);
      ASSERT_EQ(usb.SetTargetVolName(std::u16string(label.begin(), label.end())), S_OK);
      ASSERT_EQ(usb.Prepare(), S_OK);
      ASSERT_EQ(usb.Info().m_DeviceLetter, u'F');
      ASSERT_NE(GetDriveTypeW(u"F:\\"), UINT(DRIVE_NO_ROOT_DIR));
      EXPECT_EQ(Blkid(image_, kTrack), std::make_pair(std::string("ntfs"), label));
    }
    EXPECT_EQ(GetDriveTypeW(u"F:\\"), UINT(DRIVE_NO_ROOT_DIR)) << "the letter went with its target";
  }
  EXPECT_EQ(yes.formatAsked, 20);
}

// A letter whose binding to the new partition cannot be confirmed is not formatted.
TEST_F(BootableUSBTest, ALetterNotProvedToBeTheNewPartitionIsNotFormatted) {
  Make(6, 1);
  MarkGaps();
  const std::uint64_t before = HashOutside(image_, PreparedRanges());
  zvtesting::ScopedFault unproven("DeviceIoControl", ERROR_INVALID_FUNCTION, u"\\\\.\\D:", 1, true);
  Answers yes;
  WCHAR letter = u'C';
  EXPECT_EQ(BootableUSBCreator(&yes).CreateBootablePartition(letter, 0, 1, false, false), HRESULT(0x8004010E));
  EXPECT_GE(unproven.Hits(), 1u);
  EXPECT_EQ(Blkid(image_, kTrack).first, "");
  EXPECT_EQ(HashOutside(image_, PreparedRanges()), before);
}

// Only disks on the USB bus are wiped (a USB hard disk too); an internal disk, or a USB disk that
// holds the Windows volume, is refused before the client is asked, and stays byte-identical.
TEST(BootableUSBGuardTest, OnlyUsbDisksWithoutTheSystemVolumeAreWiped) {
  struct Case {
    const char* why;
    std::string bus;
    std::optional<bool> removable;
    bool windowsOnIt;
    HRESULT expected;
  };
  const Case cases[] = {
      {"an IDE disk", "IDE", std::nullopt, false, HRESULT(0x80040109)},
      {"a SCSI disk", "SCSI", std::nullopt, false, HRESULT(0x80040109)},
      {"a USB stick holding the Windows volume", "USBSTOR", std::nullopt, true, HRESULT(0x80040109)},
      {"a USB hard disk", "USBSTOR", false, false, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    zvplatform::ScopedVirtualTime clock(SYSTEMTIME{2011, 3, 2, 1, 10, 0, 0, 0});
    MachineBuilder m;
    m.Windows(6, 1, 7601).Drive(u'C').File(u"C:\\WINDOWS\\explorer.exe", "MZ");
    if (c.windowsOnIt) m.DiskRegion(u'C', 0, 1);
    const std::string image = zvtesting::AddDisk(m, 0, kDiskBytes, c.bus, c.removable);
    zvtesting::Sfdisk(image, "label: dos\n2048,20M,7\n");
    m.Build();
    m.Tool(u"format.com", ZV_FORMAT_TOOL);
    ASSERT_TRUE(FCUtils::GetOSVersionString());
    const std::uint64_t before = HashOutside(image, {});
    Answers yes;
    BootableUSBCreator creator(&yes);
    WCHAR letter = u'C';
    EXPECT_EQ(creator.CreateBootablePartition(letter, 0, 1, false, false), c.expected);
    if (FAILED(c.expected)) {
      EXPECT_EQ(yes.formatAsked, 0);
      EXPECT_EQ(creator.WipeDisk(0), E_ACCESSDENIED);
      ULONGLONG offset = 0;
      EXPECT_EQ(creator.CreatePartitionOnDisk(0, 0x17, offset), E_ACCESSDENIED);
      EXPECT_EQ(HashOutside(image, {}), before);
    } else {
      EXPECT_EQ(Blkid(image, kTrack).first, "ntfs");
    }
  }
}

// ConvertPartitionToNTFS on an NTFS partition, on FAT with and without consent, and on XP: our
// boot code and signature in the MBR, "RECOVERY" in the boot sector, a crafted NTLDR sector
// pointed at BOOTMGR; the partition table and everything else unchanged.
constexpr std::uint64_t kPartBytes = 40 * MiB;

// A machine running Windows `major`.1 with a USB disk whose partition at 1 MiB (NTFS, or FAT32
// holding README.TXT) is the removable drive E:. Answers the image.
std::string PartitionMachine(MachineBuilder& m, DWORD major, bool ntfs, const std::string& file, bool lettered = true) {
  m.Windows(major, 1, major == 6 ? 7601 : 2600).Drive(u'C').File(u"C:\\WINDOWS\\explorer.exe", "MZ");
  m.Directory(u"C:\\WINDOWS\\system32");
  const std::string image = zvtesting::AddDisk(m, 0, kDiskBytes, "USBSTOR");
  zvtesting::Sfdisk(image, ntfs ? "label: dos\n2048,40M,7\n" : "label: dos\n2048,40M,c\n");
  if (ntfs) {
    zvtesting::FormatNtfs(image, kOldStart, kPartBytes, "DATA");
  } else {
    zvtesting::FormatFat(image, kOldStart, kPartBytes, "DATA");
    std::ofstream(file) << "kept across the conversion\n";
    zvtesting::McopyInto(image, kOldStart, file, "/README.TXT");
  }
  if (lettered) m.Drive(u'E', zvtesting::DriveKind::Removable, ntfs ? u"NTFS" : u"FAT32").DiskRegion(u'E', 0, 1);
  m.Build();
  m.Tool(u"format.com", ZV_FORMAT_TOOL);
  m.Tool(u"convert.exe", ZV_CONVERT_TOOL);
  EXPECT_TRUE(FCUtils::GetOSVersionString());
  Poke(image, 40 * kSector, "between the table and the partition");
  Poke(image, kDiskBytes - 2 * MiB, "in the free tail of the disk");
  return image;
}

const std::string kSignature("\x7F\x76\x8C\x00", 4);

void ExpectTableOfOnePartition(const std::string& image, unsigned type) {
  const auto parts = zvtesting::SfdiskDump(image);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].start, 2048u);
  EXPECT_EQ(parts[0].size, kPartBytes / kSector);
  EXPECT_EQ(parts[0].type, type);
}

TEST_F(BootableUSBTest, ConvertNtfsGetsTheBootCodeTheLabelAndBootmgr) {
  image_ = PartitionMachine(m_, 6, true, "");
  // A boot sector that loads NTLDR: the name in 16-bit characters at offset 2 of its second sector.
  Poke(image_, kOldStart + kSector + 2, std::string("N\0T\0L\0D\0R\0", 10));
  const std::vector<Range> written{
      {0, 446}, {kOldStart + 0x1F0, kOldStart + 0x1F8}, {kOldStart + kSector + 2, kOldStart + kSector + 16}};
  const std::uint64_t before = HashOutside(image_, written);
  Answers yes;
  WCHAR letter = 0;
  ASSERT_EQ(BootableUSBCreator(&yes).ConvertPartitionToNTFS(letter, 0, 1, true), S_OK);
  EXPECT_EQ(letter, u'E');
  EXPECT_EQ(yes.formatAsked + yes.convertAsked, 0) << "an NTFS volume needs no consent";
  EXPECT_EQ(Peek(image_, 0, 446), std::string(reinterpret_cast<const char*>(BootableUSBCreator::BootCodeImage()), 446));
  EXPECT_EQ(Peek(image_, 440, 4), kSignature);
  EXPECT_EQ(Peek(image_, kOldStart + 0x1F0, 8), "RECOVERY");
  EXPECT_EQ(Peek(image_, kOldStart + kSector + 2, 14), std::string("B\0O\0O\0T\0M\0G\0R\0", 14));
  ExpectTableOfOnePartition(image_, 0x07);
  EXPECT_EQ(HashOutside(image_, written), before);
}

TEST_F(BootableUSBTest, ConvertFatWithConsentBecomesNtfsKeepingItsFiles) {
  image_ = PartitionMachine(m_, 6, false, scratch_ / "readme.txt");
  const std::vector<Range> written{{0, 446}, {kOldStart, kOldStart + kPartBytes}};
  const std::uint64_t before = HashOutside(image_, written);
  Answers yes;
  WCHAR letter = 0;
  ASSERT_EQ(BootableUSBCreator(&yes).ConvertPartitionToNTFS(letter, 0, 1, true), S_OK);
  EXPECT_EQ(letter, u'E');
  EXPECT_EQ(yes.convertAsked, 1);
  EXPECT_EQ(Blkid(image_, kOldStart), std::make_pair(std::string("ntfs"), std::string("DATA")));
  EXPECT_EQ(Peek(image_, kOldStart + 0x1F0, 8), "RECOVERY");
  EXPECT_EQ(Peek(image_, 440, 4), kSignature);
  const auto listing = NtfsRoot(image_, kOldStart, kPartBytes, scratch_ / "volume");
  EXPECT_NE(listing.out.find("README.TXT"), std::string::npos) << listing.out;
  ExpectTableOfOnePartition(image_, 0x0C);
  EXPECT_EQ(HashOutside(image_, written), before);
}

// A partition without a letter is given the first free one as a mount point, and keeps it.
TEST_F(BootableUSBTest, ConvertMountsAPartitionWithoutALetter) {
  image_ = PartitionMachine(m_, 6, true, "", /*lettered=*/false);
  const std::vector<Range> written{{0, 446}};
  const std::uint64_t before = HashOutside(image_, written);
  Answers yes;
  WCHAR letter = 0;
  ASSERT_EQ(BootableUSBCreator(&yes).ConvertPartitionToNTFS(letter, 0, 1, false), S_OK);
  EXPECT_EQ(letter, u'D');
  WCHAR volume[MAX_PATH] = {};
  EXPECT_WIN32_OK(GetVolumeNameForVolumeMountPointW(u"D:\\", volume, MAX_PATH));
  EXPECT_EQ(Peek(image_, 0, 446), std::string(reinterpret_cast<const char*>(BootableUSBCreator::BootCodeImage()), 446));
  EXPECT_EQ(HashOutside(image_, written), before);
}

TEST(BootableUSBConvertTest, DeclinedOrOnXpNothingChanges) {
  struct Case {
    const char* why;
    DWORD major;
    bool consent;
    HRESULT expected;
  };
  for (const Case& c : {Case{"the client declines", 6, false, HRESULT(0x800400EC)},
                        Case{"Windows XP", 5, true, HRESULT(0x80040113)}}) {
    SCOPED_TRACE(c.why);
    zvplatform::ScopedVirtualTime clock(SYSTEMTIME{2011, 3, 2, 1, 10, 0, 0, 0});
    zvtesting::ScratchFolder scratch;
    MachineBuilder m;
    const std::string image = PartitionMachine(m, c.major, false, scratch / "readme.txt");
    const std::uint64_t before = HashOutside(image, {});
    Answers answers;
    answers.convert = c.consent;
    WCHAR letter = u'Q';
    EXPECT_EQ(BootableUSBCreator(&answers).ConvertPartitionToNTFS(letter, 0, 1, true), c.expected);
    EXPECT_EQ(letter, u'Q');
    EXPECT_EQ(HashOutside(image, {}), before);
  }
}

// The first sector tells a file system's boot sector (EB xx 90) from a master boot record.
TEST(BootableUSBSmallTest, FileSystemBootSectorAndFixedDisk) {
  struct Case {
    std::string start;
    bool fileSystem;
  };
  MachineBuilder m;
  m.Windows(6, 1, 7601).Drive(u'C').File(u"C:\\WINDOWS\\explorer.exe", "MZ");
  const std::string stick = zvtesting::AddDisk(m, 0, MiB, "USBSTOR");
  zvtesting::AddDisk(m, 1, MiB, "IDE");
  zvtesting::AddDisk(m, 2, MiB, "USBSTOR", false);
  m.Build();
  BootableUSBCreator creator;
  for (const Case& c : {Case{"\xEB\x58\x90", true}, Case{"\x33\xC0\x8E", false}, Case{"\xEB\x3C\x00", false}}) {
    Poke(stick, 0, c.start);
    BYTE first = 0, second = 0;
    EXPECT_EQ(creator.IsFileSystemBootSector(first, second, 0), c.fileSystem);
    EXPECT_EQ(first, BYTE(c.start[0]));
    EXPECT_EQ(second, BYTE(c.start[1]));
  }
  BYTE first = 0, second = 0;
  EXPECT_FALSE(creator.IsFileSystemBootSector(first, second, 7)) << "no such disk";

  struct Fixed {
    DWORD disk;
    HRESULT result;
    bool fixed;
  };
  for (const Fixed& f : {Fixed{0, S_OK, false}, Fixed{1, S_OK, true}, Fixed{2, S_OK, true}, Fixed{7, E_FAIL, false}}) {
    bool fixed = !f.fixed;
    EXPECT_EQ(creator.IsFixedDisk(fixed, f.disk), f.result) << f.disk;
    if (SUCCEEDED(f.result)) {
      EXPECT_EQ(fixed, f.fixed) << f.disk;
    }
  }
  zvtesting::ScopedFault geometry("DeviceIoControl", ERROR_GEN_FAILURE, u"\\\\.\\PHYSICALDRIVE1");
  bool fixed = true;
  EXPECT_EQ(creator.IsFixedDisk(fixed, 1), E_FAIL);
  EXPECT_FALSE(fixed);
  EXPECT_EQ(geometry.Hits(), 1u);
}

}  // namespace
}  // namespace zvfilecopier
