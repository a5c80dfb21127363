// A machine whose disk 0 holds the system drive C: (FAT) and a recovery partition (FAT with the
// label at offset 3, or NTFS with it at 0x1F0), shown as a drive or without a letter, and the
// recovery trees the listing tests use.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "win/text.h"

namespace zvtesting {

inline constexpr std::uint64_t kRecoveryMiB = 1024 * 1024;

struct RecoveryDisk {
  std::string image;
  std::uint64_t systemOffset = 0, recoveryOffset = 0;
  bool ntfs = false;
  // The recovery partition's files: the drive's folder, or the letterless volume's.
  std::string hostFolder;
};

// Partition 1 (16 MiB FAT) is C:; partition 2 (32 MiB) is the recovery partition: with `letter`
// it is that fixed drive, else a volume without a letter whose files are in volumes/rp.
inline RecoveryDisk AddRecoveryDisk(MachineBuilder& m, WCHAR letter, bool ntfs = false) {
  RecoveryDisk d;
  d.ntfs = ntfs;
  d.image = AddDisk(m, 0, 64 * kRecoveryMiB);
  Sfdisk(d.image, ntfs ? "label: dos\n,16M,6\n,32M,7\n" : "label: dos\n,16M,6\n,32M,6\n");
  const auto dump = SfdiskDump(d.image);
  d.systemOffset = dump.at(0).start * 512;
  d.recoveryOffset = dump.at(1).start * 512;
  FormatFat(d.image, d.systemOffset, 16 * kRecoveryMiB, "SYSTEM");
  if (ntfs)
    FormatNtfs(d.image, d.recoveryOffset, 32 * kRecoveryMiB, "RECOVERY");
  else
    FormatFat(d.image, d.recoveryOffset, 32 * kRecoveryMiB, "RECOVERY");
  m.Drive(u'C', DriveKind::Fixed, u"FAT").DiskRegion(u'C', 0, 1).WindowsFolder(u"C:\\WINDOWS");
  const std::u16string fs = ntfs ? u"NTFS" : u"FAT";
  if (letter) {
    m.Drive(letter, DriveKind::Fixed, fs).DiskRegion(letter, 0, 2);
    d.hostFolder = m.HostPath(std::u16string{letter, u':', u'\\'});
  } else {
    m.RawXml("<volume disk=\"0\" partition=\"2\" folder=\"volumes/rp\" fs=\"" + zvplatform::Utf16ToUtf8(fs) + "\"/>");
    d.hostFolder = m.Folder() + "/volumes/rp";
  }
  std::filesystem::create_directories(d.hostFolder);
  return d;
}

// Writes the label where the file system keeps it (or `text` at the other place, for a test of
// labels that are not where they belong).
inline void WriteRecoveryLabel(const RecoveryDisk& d, const char* text = "RECOVERY", bool otherPlace = false) {
  const bool at1F0 = d.ntfs != otherPlace;
  ASSERT_TRUE(ImageFile(d.image).Write(d.recoveryOffset + (at1F0 ? 0x1F0 : 3), text, 8));
}

// Files of the recovery partition, by path below its root ("Boot\\BCD").
inline void PutRecoveryFiles(const RecoveryDisk& d, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [path, contents] : files) {
    std::string host = d.hostFolder + "/" + path;
    for (char& c : host)
      if (c == '\\') c = '/';
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    if (!path.empty() && path.back() == '\\') {
      std::filesystem::create_directories(host);
      continue;
    }
    std::ofstream(host, std::ios::binary) << contents;
  }
}

// The raw view of a FAT recovery partition made to hold the files of its folder.
inline void MirrorRecoveryFiles(const RecoveryDisk& d) { MirrorFolderIntoFat(d.image, d.recoveryOffset, d.hostFolder); }

// A Windows 7 factory partition: the brand entry, the master log, the known folders and two
// folders whose names share a beginning.
inline const std::vector<std::pair<std::string, std::string>>& SevenLayout() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"Orlinde\\id.txt", "brand"},
      {"master.log", "log"},
      {"bootmgr", "boot manager"},
      {"Boot\\BCD", "store"},
      {"Boot\\Fonts\\a.ttf", "a"},
      {"Boot\\Fonts\\b.ttf", "b"},
      {"preload\\Tmp1\\x.txt", "x"},
      {"preload\\TMPDATA", "t"},
      {"preload\\app.exe", "MZ"},
      {"preload\\big.wim", "wim"},
      {"Recovery\\reagent.xml", "<r/>"},
      {"Recovery\\WindowsRE\\WinRE.WIM", "winre"},
      {"Recovery\\WindowsRE\\boot.sdi", "sdi"},
      {"Sources\\install.wim", "install"},
      {"Data\\d.txt", "d"},
      {"Data2\\e.txt", "e"},
      {"System Volume Information\\tracking.log", "t"},
  };
  return files;
}

// An exclusion list file: one "FILE" element per entry, each with one "FullPath".
inline std::string ExclusionList(const std::vector<std::string>& entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root>\n";
  for (const std::string& e : entries) xml += "  <FILE><FullPath>" + e + "</FullPath></FILE>\n";
  return xml + "</Root>\n";
}

}  // namespace zvtesting
