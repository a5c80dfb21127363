// Recovery-partition mounting on machines with real disk images: the volume found on a drive that
// shows it, or its partition mapped on a free letter and the letter taken away again.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "testing/disk_fixtures.h"
#include "testing/machine_builder.h"
#include "win/files.h"
#include "win/errors.h"
#include "win/volumes.h"
#include "splitter/rpmgmt.h"

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
using zvtesting::DriveKind;

// Where a label is written into a boot sector.
enum class Label { None, At3, At1F0 };

struct Disk {
  std::string image;
  std::uint64_t offsets[3] = {};
};

// Disk `index`: partition 1 FAT (drive C, the system folder), 2 NTFS, 3 FAT.
Disk MakeDisk(zvtesting::MachineBuilder& m, int index = 0) {
  Disk d;
  d.image = zvtesting::AddDisk(m, index, 64 * MiB);
  zvtesting::Sfdisk(d.image, "label: dos\n,16M,6\n,16M,7\n,8M,6\n");
  auto dump = zvtesting::SfdiskDump(d.image);
  for (int i = 0; i < 3; ++i) d.offsets[i] = dump[size_t(i)].start * 512;
  zvtesting::FormatFat(d.image, d.offsets[0], 16 * MiB, "SYSTEM");
  zvtesting::FormatNtfs(d.image, d.offsets[1], 16 * MiB, "DATA");
  zvtesting::FormatFat(d.image, d.offsets[2], 8 * MiB, "MORE");
  m.Drive(u'C', DriveKind::Fixed, u"FAT").DiskRegion(u'C', index, 1).WindowsFolder(u"C:\\WINDOWS");
  return d;
}

void WriteLabel(const Disk& d, int partition, Label where, const char* text) {
  if (where == Label::None) return;
  const std::uint64_t at = d.offsets[partition - 1] + (where == Label::At3 ? 3 : 0x1F0);
  ASSERT_TRUE(zvtesting::ImageFile(d.image).Write(at, text, 8));
}

// A partition without a drive letter, its files in <machine>/volumes/<name>.
void Letterless(zvtesting::MachineBuilder& m, int disk, int partition, const char* fs) {
  const std::string name = "p" + std::to_string(disk) + "_" + std::to_string(partition);
  m.RawXml("<volume disk=\"" + std::to_string(disk) + "\" partition=\"" + std::to_string(partition) +
           "\" folder=\"volumes/" + name + "\" fs=\"" + fs + "\"/>");
  std::filesystem::create_directories(m.Folder() + "/volumes/" + name);
}

UINT DriveType(WCHAR letter) { return GetDriveTypeW(std::u16string{letter, u':', u'\\'}.c_str()); }

struct MachineCase {
  const char* name;
  // Builds the machine's drives and labels on a disk made by MakeDisk.
  void (*build)(zvtesting::MachineBuilder&, const Disk&);
  int disk;
  HRESULT hr;
  const char16_t* mountPoint;
  BOOL keepLetter;
};

const MachineCase kCases[] = {
    {"already shown as R", [](auto& m, const Disk& d) {
       WriteLabel(d, 2, Label::At1F0, "RECOVERY");
       m.Drive(u'R', DriveKind::Fixed, u"NTFS").DiskRegion(u'R', 0, 2);
     }, -1, S_OK, u"R:\\", TRUE},
    {"NTFS without a letter", [](auto& m, const Disk& d) {
       WriteLabel(d, 2, Label::At1F0, "RECOVERY");
       Letterless(m, 0, 2, "NTFS");
     }, -1, S_OK, u"Y:\\", FALSE},
    {"FAT label at offset 3, any case", [](auto& m, const Disk& d) {
       WriteLabel(d, 3, Label::At3, "recovery");
       Letterless(m, 0, 3, "FAT");
       m.Drive(u'Y', DriveKind::CdRom);  // the free letter is the next one down
     }, 0, S_OK, u"X:\\", FALSE},
    {"FAT label at the NTFS place", [](auto& m, const Disk& d) {
       WriteLabel(d, 3, Label::At1F0, "RECOVERY");
       Letterless(m, 0, 3, "FAT");
     }, -1, HRESULT(0x8007000F), u"", TRUE},
    {"RECOVER and a blank", [](auto& m, const Disk& d) {
       WriteLabel(d, 2, Label::At1F0, "RECOVER ");
       m.Drive(u'R', DriveKind::Fixed, u"NTFS").DiskRegion(u'R', 0, 2);
     }, -1, HRESULT(0x8007000F), u"", TRUE},
    {"every letter in use", [](auto& m, const Disk& d) {
       WriteLabel(d, 2, Label::At1F0, "RECOVERY");
       Letterless(m, 0, 2, "NTFS");
       for (WCHAR l = u'D'; l <= u'Y'; ++l) m.Drive(l, DriveKind::CdRom);
     }, -1, HRESULT(0x800710DF), u"", TRUE},
    {"two recovery volumes: the first from Y down", [](auto& m, const Disk& d) {
       WriteLabel(d, 2, Label::At1F0, "RECOVERY");
       WriteLabel(d, 3, Label::At3, "RECOVERY");
       m.Drive(u'R', DriveKind::Fixed, u"NTFS").DiskRegion(u'R', 0, 2);
       m.Drive(u'S', DriveKind::Fixed, u"FAT").DiskRegion(u'S', 0, 3);
     }, -1, S_OK, u"S:\\", TRUE},
    {"a disk that does not exist", [](auto& m, const Disk& d) {
       WriteLabel(d, 2, Label::At1F0, "RECOVERY");
       Letterless(m, 0, 2, "NTFS");
     }, 5, HRESULT(0x80070002), u"", TRUE},
};

TEST(RecoveryMountTest, MachineStates) {
  for (const MachineCase& c : kCases) {
    SCOPED_TRACE(c.name);
    zvtesting::MachineBuilder m;
    Disk d = MakeDisk(m);
    c.build(m, d);
    m.Build();
    std::u16string before;
    for (WCHAR l = u'C'; l <= u'Z'; ++l) before += DriveType(l) == DRIVE_NO_ROOT_DIR ? u'-' : l;
    {
      CRPMgmt rp;
      EXPECT_EQ(rp.Mount(c.disk), c.hr);
      std::u16string mountPoint;
      EXPECT_EQ(rp.GetMountPoint(mountPoint), c.mountPoint[0] ? S_OK : HRESULT(0x8007000F));
      EXPECT_EQ(mountPoint, c.mountPoint);
      EXPECT_EQ(rp.m_bKeepLetter, c.keepLetter);
      if (c.mountPoint[0]) {
        EXPECT_EQ(DriveType(c.mountPoint[0]), DRIVE_FIXED);
        EXPECT_TRUE(rp.IsRecoveryVolume(c.mountPoint[0]));
      }
      EXPECT_EQ(rp.Unmount(false), S_OK);
      // A letter it mapped is gone; a drive that showed the volume already keeps it.
      EXPECT_EQ(std::u16string(rp.m_szMountPoint), c.keepLetter ? c.mountPoint : u"");
    }
    std::u16string after;
    for (WCHAR l = u'C'; l <= u'Z'; ++l) after += DriveType(l) == DRIVE_NO_ROOT_DIR ? u'-' : l;
    EXPECT_EQ(after, before) << "every letter as it was before the mount";
  }
}

// Without force the letter this object mapped goes, even when another recovery volume would be
// found first; with force the found one goes too.
TEST(RecoveryMountTest, UnmountRemovesItsOwnLetterAndForceTheFoundOne) {
  zvtesting::MachineBuilder m;
  Disk d = MakeDisk(m);
  WriteLabel(d, 2, Label::At1F0, "RECOVERY");
  Letterless(m, 0, 2, "NTFS");
  Letterless(m, 0, 3, "FAT");
  m.Build();
  // Y shows partition 3, not (yet) a recovery volume: the mount takes X for partition 2.
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"Y:", u"\\device\\harddisk0\\partition3"));
  CRPMgmt rp;
  ASSERT_EQ(rp.Mount(-1), S_OK);
  EXPECT_EQ(std::u16string(rp.m_szMountPoint), u"X:\\");
  WriteLabel(d, 3, Label::At3, "RECOVERY");
  std::u16string first;
  ASSERT_TRUE(rp.FindRecoveryVolume(first));
  EXPECT_EQ(first, u"Y:\\");

  EXPECT_EQ(rp.Unmount(false), S_OK);
  EXPECT_EQ(DriveType(u'X'), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(DriveType(u'Y'), DRIVE_FIXED) << "a letter this object did not map stays";
  EXPECT_EQ(rp.Unmount(true), S_OK);
  EXPECT_EQ(DriveType(u'Y'), DRIVE_NO_ROOT_DIR) << "force removes the recovery volume's letter";
  EXPECT_EQ(rp.Unmount(true), S_OK) << "no recovery volume left: nothing to do";
}

TEST(RecoveryMountTest, TheObjectGivesBackALetterItStillHolds) {
  zvtesting::MachineBuilder m;
  Disk d = MakeDisk(m, 1);
  WriteLabel(d, 2, Label::At1F0, "RECOVERY");
  Letterless(m, 1, 2, "NTFS");
  m.Build();
  {
    CRPMgmt rp;
    ASSERT_EQ(rp.Mount(-1), S_OK) << "disk 1 holds the system folder";
    EXPECT_EQ(rp.Mount(-1), S_OK) << "mounting again keeps the same letter";
    EXPECT_FALSE(rp.m_bKeepLetter);
    EXPECT_EQ(DriveType(u'Y'), DRIVE_FIXED);
    WCHAR small[3];
    EXPECT_EQ(rp.GetMountPoint(small, 3), S_OK);
    EXPECT_EQ(std::u16string(small), u"Y:");
    EXPECT_EQ(rp.GetMountPoint(nullptr, 3), E_INVALIDARG);
  }
  EXPECT_EQ(DriveType(u'Y'), DRIVE_NO_ROOT_DIR);
  EXPECT_FALSE(CRPMgmt::IsNTFS(u'Y'));
  EXPECT_FALSE(CRPMgmt::IsNTFS(u'C')) << "FAT";
}

}  // namespace
