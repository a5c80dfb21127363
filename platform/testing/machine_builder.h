// Test machines: a fresh simulated machine in its own temporary folder, described in a few lines.
//   MachineBuilder m;
//   m.Drive(u'C').File(u"C:\\dir\\a.txt", "bytes").Capacity(u'C', 1 << 20).Build();
// Build() writes machine.xml and makes the machine the process's active one; changes after Build()
// are written and loaded at once. The destructor deactivates the machine and removes the folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "win/types.h"

namespace zvtesting {

using zvplatform::machine::DriveKind;

class MachineBuilder {
 public:
  MachineBuilder();
  ~MachineBuilder();
  MachineBuilder(const MachineBuilder&) = delete;
  MachineBuilder& operator=(const MachineBuilder&) = delete;

  // The embedded default machine (C: fixed NTFS with WINDOWS\explorer.exe and system32, D: CD-ROM).
  MachineBuilder& Default();

  MachineBuilder& Windows(DWORD major, DWORD minor, DWORD build, WORD servicePack = 0);
  // The OEM code page (437 or 850): mtools writes FAT short names in 850.
  MachineBuilder& OemCodePage(UINT codePage);
  MachineBuilder& Edition(std::u16string edition);
  MachineBuilder& Architecture(std::u16string arch, bool wow64 = false);
  MachineBuilder& WindowsPE(bool on);
  MachineBuilder& WindowsFolder(std::u16string folder);
  // The machine's time zone: local time is UTC plus this many minutes.
  MachineBuilder& UtcOffset(LONG minutes);

  // A drive with its host folder drives/<letter>; CD-ROM drives start without medium.
  MachineBuilder& Drive(WCHAR letter, DriveKind kind = DriveKind::Fixed, std::u16string fileSystem = u"NTFS",
                        std::u16string label = u"");
  MachineBuilder& Medium(WCHAR letter, bool present);
  MachineBuilder& Serial(WCHAR letter, DWORD serial);
  MachineBuilder& VolumeGuid(WCHAR letter, std::u16string guid);
  MachineBuilder& DiskRegion(WCHAR letter, int disk, int partition);
  MachineBuilder& Capacity(WCHAR letter, std::uint64_t bytes);
  MachineBuilder& FreeSpace(WCHAR letter, std::uint64_t bytes);
  MachineBuilder& Share(std::u16string server, std::u16string name, std::u16string user = u"",
                        std::u16string password = u"");
  // Files and folders by their Windows path on a drive or share added before.
  MachineBuilder& File(std::u16string_view winPath, std::string_view contents);
  MachineBuilder& Directory(std::u16string_view winPath);
  // A symbolic link at `winPath` to the host path `target`.
  MachineBuilder& Symlink(std::u16string_view winPath, const std::string& target);
  // An element of another platform part, written into machine.xml as given.
  MachineBuilder& RawXml(std::string element);

  // A simulated optical drive: a CD-ROM drive (host folder drives/<letter>) declared as an optical
  // drive that writes the kinds in `writes` (names as zvsim::KindName, comma-separated; empty: all).
  MachineBuilder& OpticalDrive(WCHAR letter, std::string writes = "", std::string product = "DVD-RW SIM");
  // Copies a host file (a module or a stand-in program we built) into the machine's module or tool
  // folder under `name` ("RecDev.dll", "format.com"); the folder's drive must exist.
  MachineBuilder& Module(std::u16string_view name, const std::string& hostFile);
  MachineBuilder& Tool(std::u16string_view name, const std::string& hostFile);

  MachineBuilder& Build();

  const std::string& Folder() const { return folder_; }
  // Host path of a Windows path as written (no case folding).
  std::string HostPath(std::u16string_view winPath) const;
  std::string ReadFile(std::u16string_view winPath) const;
  bool Exists(std::u16string_view winPath) const;
  zvplatform::machine::MachineSpec& Spec() { return spec_; }

 private:
  zvplatform::machine::DriveInfo& DriveOf(WCHAR letter);
  void Changed();

  std::string folder_;
  zvplatform::machine::MachineSpec spec_;
  bool built_ = false;
};

}  // namespace zvtesting
