// The partition mounting helpers on machines whose recovery partition is a real partition of a disk
// image: shown by a drive, or without a letter and given one for the time it is needed.
#include "archiver/rpmount.h"

#include <gtest/gtest.h>

#include "tests/archiver/support/recovery_disk.h"
#include "win/errors.h"
#include "win/volumes.h"

namespace ZrvGenericArchiver {
namespace {

using zvtesting::DriveKind;
using zvtesting::MachineBuilder;

UINT DriveType(WCHAR letter) { return GetDriveTypeW(std::u16string{letter, u':', u'\\'}.c_str()); }

struct MountCase {
  const char* name;
  bool ntfs;
  const char* label;
  bool otherPlace;      // the label where the file system does not keep it
  WCHAR letter;         // the recovery partition's own drive, 0: none
  bool brand;           // the brand entry on that drive
  bool lettersTaken;    // D: to Y: all in use
  HRESULT hr;
  const char16_t* path;
  DWORD notOurs;
};

const MountCase kCases[] = {
    {"FAT without a letter", false, "RECOVERY", false, 0, false, false, S_OK, u"Y:\\", 0},
    {"NTFS without a letter", true, "RECOVERY", false, 0, false, false, S_OK, u"Y:\\", 0},
    {"the label in lower case", false, "recovery", false, 0, false, false, S_OK, u"Y:\\", 0},
    {"a drive showing it is reused", false, "RECOVERY", false, u'E', false, false, S_OK, u"E:\\", 1},
    {"a branded drive is not reused, its mount point is", true, "RECOVERY", false, u'E', true, false, S_OK, u"E:\\", 1},
    {"the label not where the file system keeps it", true, "RECOVERY", true, 0, false, false, HRESULT(0x8007000F), u"", 1},
    {"no label", false, "MSDOS5.0", false, 0, false, false, HRESULT(0x8007000F), u"", 1},
    {"every letter from Y down to C taken", false, "RECOVERY", false, 0, false, true, HRESULT(0x800710DF), u"", 1},
};

TEST(MountPartitionLetterTest, MachineStates) {
  for (const MountCase& c : kCases) {
    SCOPED_TRACE(c.name);
    MachineBuilder m;
    zvtesting::RecoveryDisk d = zvtesting::AddRecoveryDisk(m, c.letter, c.ntfs);
    if (c.brand) m.Directory(std::u16string{c.letter, u':', u'\\'} + u"Orlinde");
    if (c.lettersTaken)
      for (WCHAR l = u'D'; l <= u'Y'; ++l) m.Drive(l, DriveKind::CdRom);
    m.Build();
    zvtesting::WriteRecoveryLabel(d, c.label, c.otherPlace);
    RPLetterMapping mapping;
    EXPECT_EQ(MountPartitionLetter(mapping), c.hr);
    EXPECT_EQ(std::u16string(mapping.drivePath), c.path);
    EXPECT_EQ(mapping.letterNotOurs, c.notOurs);
    if (c.notOurs == 0) {
      EXPECT_EQ(DriveType(u'Y'), DRIVE_FIXED);
      EXPECT_TRUE(ReadBootSectorLabel(u'Y'));
      // A second mount keeps the letter this process defined, and its duty to remove it.
      EXPECT_EQ(MountPartitionLetter(mapping), S_OK);
      EXPECT_EQ(mapping.letterNotOurs, 0u);
    }
    EXPECT_EQ(UnmountPartitionLetter(mapping), S_OK);
    EXPECT_EQ(DriveType(u'Y'), c.lettersTaken ? DRIVE_CDROM : DRIVE_NO_ROOT_DIR) << "no letter is left behind";
    // A removed letter is forgotten; a drive that was found stays, and so does its path.
    EXPECT_EQ(std::u16string(mapping.drivePath), c.notOurs ? c.path : u"");
    EXPECT_EQ(mapping.letterNotOurs, 1u);
    if (c.letter) {
      EXPECT_EQ(DriveType(c.letter), DRIVE_FIXED);
    }
  }
}

// A system drive on no disk: the mapping is emptied.
TEST(MountPartitionLetterTest, SystemDriveOnNoDisk) {
  MachineBuilder m;
  m.Drive(u'C').Build();
  RPLetterMapping mapping;
  mapping.drivePath[0] = u'Q';
  EXPECT_EQ(MountPartitionLetter(mapping), HRESULT(0x80070003)) << "C: lies on no disk";
  EXPECT_EQ(mapping.drivePath[0], 0);
  EXPECT_EQ(mapping.letterNotOurs, 1u);
}

// The first fixed drive from Y: down with the label and without the brand entry; the label text.
TEST(FindRecoveryDriveTest, LettersLabelsAndBrand) {
  MachineBuilder m;
  zvtesting::RecoveryDisk d = zvtesting::AddRecoveryDisk(m, u'R', true);
  m.Drive(u'S').DiskRegion(u'S', 0, 2).Directory(u"S:\\Orlinde");
  m.Drive(u'K').DiskRegion(u'K', 0, 2);
  m.Drive(u'T', DriveKind::Removable, u"NTFS").DiskRegion(u'T', 0, 2);
  m.Build();
  zvtesting::WriteRecoveryLabel(d, "Recovery");
  WCHAR buffer[8] = {u'x', u'x', u'x', 0};
  EXPECT_TRUE(FindRecoveryDrive(buffer, 8));
  EXPECT_EQ(std::u16string(buffer), u"R:\\") << "S: holds the brand entry, T: is removable";
  EXPECT_TRUE(FindRecoveryDrive(buffer, 2));
  EXPECT_EQ(std::u16string(buffer), u"R");
  buffer[0] = u'x';
  EXPECT_TRUE(FindRecoveryDrive(buffer, 0));
  EXPECT_TRUE(FindRecoveryDrive(nullptr, 0x80000000u));
  EXPECT_EQ(buffer[0], u'x') << "nothing written without a usable capacity";
  EXPECT_EQ(GetVolumeBootLabel(u"S:\\"), u"Recovery") << "the text as written, from 0x1F0 of an NTFS volume";
  EXPECT_EQ(GetVolumeBootLabel(u"C:\\"), u"mkfs.fat") << "the OEM name of a FAT volume";
  EXPECT_EQ(GetVolumeBootLabel(u"Q:\\"), u"");
  EXPECT_EQ(FindFreeDriveLetter(), u'Y');
}

}  // namespace
}  // namespace ZrvGenericArchiver
