// The default machine grown for the client's copies: a CD/DVD writer, a data drive, a USB flash
// disk with its partition table, a recovery partition, a network share, both editions' products
// and the modules.
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/processes.h"
#include "win/text.h"
#include "machine/edition_files.h"
#include "machine/machine.h"
#include "platform/src/disklayout.h"

namespace zvplatform::machine {

namespace {

constexpr const char* kUsbImage = "disks/usb.img";
constexpr const char* kRecoveryImage = "disks/recovery.img";
constexpr std::uint64_t kRecoveryBytes = 64ull << 20;  // the first partition of the system disk, 1 MiB in
// The system volume C: follows the recovery partition on the same disk: its partition is what a
// program finds the system disk and its recovery partition by, and what it opens to ask a fixed
// drive whether it has media and room (4 GiB, so that a copy's temporary files fit beside it).
constexpr std::uint64_t kSystemBytes = 4ull << 30;
constexpr ULONGLONG kFirstPartitionSector = 2048;  // 1 MiB in, as partitioning tools align it
constexpr DWORD kSectorBytes = 512;
constexpr BYTE kFat32Lba = 0x0C;
constexpr BYTE kNtfs = 0x07;
constexpr std::uint64_t kSystemOffset = kRecoveryBytes;
constexpr std::uint64_t kSystemDiskBytes = kRecoveryBytes + kSystemBytes;
constexpr DWORD kSystemDiskSignature = 0x5A565253;  // "SRVZ"

// The image file of a disk as the partition-table codec's sector store.
class ImageStore : public layout::SectorStore {
 public:
  explicit ImageStore(int fd) : fd_(fd) {}
  bool Read(ULONGLONG offset, void* buffer, DWORD length) override {
    return host::Calls().pread(fd_, buffer, length, offset) == std::int64_t(length);
  }
  bool Write(ULONGLONG offset, const void* buffer, DWORD length) override {
    return host::Calls().pwrite(fd_, buffer, length, offset) == std::int64_t(length);
  }
  bool Sync() override { return host::Calls().fsync(fd_) == 0; }

 private:
  int fd_;
};

// The MBR of a disk of `bytes`: one FAT32 partition from 1 MiB in up to `firstEnd` (0: the end of
// the disk) and, when `firstEnd` is set, an NTFS partition over the rest.
int WritePartitionTable(int fd, std::uint64_t bytes, DWORD signature, std::uint64_t firstEnd) {
  layout::Geometry g;
  g.diskSize = bytes;
  layout::MbrLayout table;
  table.signature = signature;
  table.entries.resize(4);
  auto set = [](PARTITION_INFORMATION& p, std::uint64_t from, std::uint64_t to, DWORD number, BYTE type) {
    p.StartingOffset.QuadPart = LONGLONG(from);
    p.PartitionLength.QuadPart = LONGLONG(to - from);
    p.HiddenSectors = DWORD(from / kSectorBytes);
    p.PartitionNumber = number;
    p.PartitionType = type;
    p.RecognizedPartition = TRUE;
    p.RewritePartition = TRUE;
  };
  set(table.entries[0], kFirstPartitionSector * kSectorBytes, firstEnd ? firstEnd : bytes, 1, kFat32Lba);
  if (firstEnd) set(table.entries[1], firstEnd, bytes, 2, kNtfs);
  ImageStore store(fd);
  return layout::WriteMbrLayout(store, g, table) == 0 ? 0 : -5;  // EIO
}

// A sparse image of `bytes` with an MBR holding one FAT32 partition over the rest of the disk;
// `oemName` (8 characters, may be empty) is written where the partition's boot sector keeps it.
int WriteDiskImage(const std::string& path, std::uint64_t bytes, DWORD signature, std::string_view oemName) {
  int fd = host::Calls().open(path.c_str(), host::kRead | host::kWrite | host::kCreate | host::kTruncate, 0644);
  if (fd < 0) return fd;
  int r = host::Calls().ftruncate(fd, bytes);
  if (r == 0) r = WritePartitionTable(fd, bytes, signature, 0);
  constexpr ULONGLONG kOemIdOffset = 3;
  if (r == 0 && !oemName.empty() &&
      host::Calls().pwrite(fd, oemName.data(), oemName.size(), kFirstPartitionSector * kSectorBytes + kOemIdOffset) !=
          std::int64_t(oemName.size()))
    r = -5;
  host::Calls().close(fd);
  return r;
}

// The system disk grows by the system volume C: after its recovery partition, once that holds its
// files (mtools misreads a FAT volume made in a larger image). C:'s region stays blank: its files
// live in its file view only, and nothing reads them raw.
int AddSystemPartition(const std::string& folder) {
  const std::string image = folder + "/" + kRecoveryImage;
  int fd = host::Calls().open(image.c_str(), host::kRead | host::kWrite, 0);
  if (fd < 0) return fd;
  int r = host::Calls().ftruncate(fd, kSystemDiskBytes);
  if (r == 0) r = WritePartitionTable(fd, kSystemDiskBytes, kSystemDiskSignature, kSystemOffset);
  host::Calls().close(fd);
  return r;
}

int InstallModule(const std::string& folder, const CopyMachineModule& module) {
  std::string data;
  if (int r = host::ReadWholeFile(module.hostFile, &data); r < 0) {
    std::fprintf(stderr, "zv platform: cannot read the module %s\n", module.hostFile.c_str());
    return r;
  }
  std::string name = folder + "/drives/C/Program Files/ZRV/";
  for (char16_t c : module.name) name += char(c < 0x80 ? c : '_');
  if (int r = host::WriteFileAtomic(name, data); r < 0) return r;
  return host::Calls().chmod(name.c_str(), 0755);
}

// A drive whose files lie in drives/<letter>; its volume GUID ends with the letter's code.
DriveInfo FolderDrive(WCHAR letter, DriveKind kind, std::u16string fs, std::u16string label, DWORD serial) {
  DriveInfo d;
  d.letter = letter;
  d.kind = kind;
  d.folder = std::string("drives/") + char(letter);
  d.fileSystem = std::move(fs);
  d.label = std::move(label);
  d.serial = serial;
  char code[8];
  std::snprintf(code, sizeof code, "%02x", unsigned(letter) & 0xFFu);
  d.guid = u"{5a56c0de-0000-4000-8000-0000000000" + std::u16string(code, code + 2) + u"}";
  return d;
}

// The raw view of R: as its file view: a FAT32 file system over the partition holding the same
// files (the host's mkfs.fat and mcopy), so that a reader of the raw volume lists them; its boot
// sector then says "RECOVERY" again in its OEM name. Without the host's tools the raw view keeps
// the label alone; a tool that runs and fails fails the machine.
int FillRecoveryVolume(const std::string& folder) {
  const std::string image = folder + "/" + kRecoveryImage;
  const std::string files = folder + "/drives/R";
  const std::string sectors = std::to_string(kFirstPartitionSector);
  const std::vector<std::string> env{"MTOOLS_SKIP_CHECK=1", "LC_ALL=C"};
  const std::uint64_t kib = (kRecoveryBytes - kFirstPartitionSector * kSectorBytes) / 1024;
  const int made = host::RunSystemTool("mkfs.fat",
                                       {"-F", "32", "--offset", sectors, "-h", sectors, "-S",
                                        std::to_string(kSectorBytes), "-n", "RECOVERY", image, std::to_string(kib)},
                                       env);
  if (made == -2) return 0;  // ENOENT: no mkfs.fat on the host
  if (made != 0) return -5;  // EIO
  std::vector<host::DirEntry> entries;
  if (int r = host::Calls().listDir(files.c_str(), &entries); r < 0) return r;
  std::vector<std::string> args{"-s", "-o", "-i", image + "@@" + std::to_string(kFirstPartitionSector * kSectorBytes)};
  std::vector<std::string> names;
  for (const host::DirEntry& e : entries) names.push_back(files + "/" + e.name);
  std::sort(names.begin(), names.end());
  args.insert(args.end(), names.begin(), names.end());
  args.push_back("::/");
  if (host::RunSystemTool("mcopy", args, env) != 0) return -5;  // EIO
  const int fd = host::Calls().open(image.c_str(), host::kRead | host::kWrite, 0);
  if (fd < 0) return fd;
  static const char kLabel[] = "RECOVERY";
  const bool written = host::Calls().pwrite(fd, kLabel, 8, kFirstPartitionSector * kSectorBytes + 3) == 8;
  host::Calls().close(fd);
  return written ? 0 : -5;
}

// The recovery partition R: as the ORL edition's factory left it: a fixed FAT32 drive whose boot
// sector says "RECOVERY", the brand entry at its root, the preload, recovery and boot folders (the
// boot manager and store come from the edition's own boot files), and the product's exclusion list
// (entries written with the factory's drive letter C:).
int PopulateRecoveryPartition(const std::string& folder) {
  std::string why;
  const auto m = Machine::Load(folder, &why);
  if (!m) return -2;  // ENOENT
  static const char kStandIn[] = "recovery stand-in of the simulated machine\n";
  const std::vector<std::pair<std::u16string, std::string>> files = {
      {u"R:\\Orlinde\\factory.txt", "Orlinde One factory image\r\n"},
      {u"R:\\boot\\boot.sdi", kStandIn},
      {u"R:\\boot\\Fonts\\wgl4_boot.ttf", kStandIn},
      {u"R:\\preload\\factory.swm", std::string(256 * 1024, 'F')},
      {u"R:\\preload\\drivers\\net.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n"},
      {u"R:\\preload\\TMPDATA", "scratch of the factory\r\n"},
      {u"R:\\recovery\\reagent.xml", "<WindowsRE/>\r\n"},
      {u"R:\\recovery\\WinRE.wim", std::string(64 * 1024, 'W')},
      {CommonAppDataFolder(m->Windows()) + u"\\Zarvel\\Orlinde One\\Parameters\\Excluded.xml",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root>\n  <FILE><FullPath>C:\\preload\\TMPDATA</FullPath></FILE>\n"
       "</Root>\n"},
  };
  for (const auto& [path, data] : files)
    if (int r = WriteDriveFile(*m, path, data); r < 0) return r;
  return FillRecoveryVolume(folder);
}

// The folders of a pseudo-drive's file and of its readback file, and the pipe of one read back.
int MakePseudoDrive(const std::string& folder, const CopyMachineRealDrive& real) {
  constexpr std::string_view kStdio = "stdio:";
  if (real.address.compare(0, kStdio.size(), kStdio) != 0) return real.readback.empty() ? 0 : -22;  // EINVAL
  const std::string file = MachineFilePath(folder, real.address.substr(kStdio.size()));
  const std::string readback = real.readback.empty() ? std::string() : MachineFilePath(folder, real.readback);
  if (file.empty() || (!real.readback.empty() && readback.empty())) return -22;  // EINVAL
  for (const std::string& path : {file, readback}) {
    if (path.empty()) continue;
    if (int r = host::MakeDirs(path.substr(0, path.rfind('/'))); r < 0) return r;
  }
  if (readback.empty()) return 0;
  host::Stat st;
  if (host::Calls().lstat(file.c_str(), &st) == 0) return 0;  // the user's pipe, or a file that fails at the burn
  return host::Calls().mkfifo(file.c_str(), 0600);
}

}  // namespace

MachineSpec CopyMachineSpec(std::uint64_t usbBytes, const std::vector<CopyMachineRealDrive>& realDrives,
                            const std::vector<CopyMachineSource>& sources) {
  MachineSpec spec = DefaultMachineSpec();
  for (DriveInfo& d : spec.drives) {
    if (d.letter == u'D') {
      d.folder = "drives/D";  // shows the disc's files once a session is written
      d.label.clear();
    }
    if (d.letter == u'C') {
      d.disk = 1;
      d.partition = 2;
      d.capacity = kSystemBytes;
    }
  }
  DriveInfo usb = FolderDrive(u'E', DriveKind::Removable, u"FAT32", u"USB", 0x5A561E00);
  usb.disk = 0;
  usb.partition = 1;
  usb.capacity = usbBytes - kFirstPartitionSector * kSectorBytes;
  spec.drives.push_back(usb);
  spec.drives.push_back(FolderDrive(u'S', DriveKind::Fixed, u"NTFS", u"DATA", 0x5A561053));
  DriveInfo recovery = FolderDrive(u'R', DriveKind::Fixed, u"FAT32", u"RECOVERY", 0x5A561052);
  recovery.disk = 1;
  recovery.partition = 1;
  recovery.capacity = kRecoveryBytes - kFirstPartitionSector * kSectorBytes;
  spec.drives.push_back(recovery);
  spec.shares.push_back(ShareInfo{u"ZVNAS", u"Backup", "shares/ZVNAS/Backup", u"", u""});
  for (const CopyMachineSource& source : sources) {
    const WCHAR letter = ToUpper(source.letter);
    DriveInfo d = FolderDrive(letter, DriveKind::Fixed, u"NTFS", u"SOURCE", 0x5A560000u | letter);
    d.folder = source.hostFolder;
    d.hostSource = true;
    auto same = std::find_if(spec.drives.begin(), spec.drives.end(), [&](const DriveInfo& o) { return o.letter == letter; });
    if (same != spec.drives.end()) *same = d;
    else spec.drives.push_back(d);
  }
  bool simulatedD = true;
  for (const CopyMachineRealDrive& real : realDrives) {
    const WCHAR letter = ToUpper(real.letter);
    if (letter == u'D') simulatedD = false;
    else if (std::none_of(spec.drives.begin(), spec.drives.end(), [&](const DriveInfo& d) { return d.letter == letter; }))
      spec.drives.push_back(FolderDrive(letter, DriveKind::CdRom, u"CDFS", u"", 0));
    spec.extra.push_back("<burner letter=\"" + Utf16ToUtf8(std::u16string(1, letter)) + "\" address=\"" +
                         XmlEscape(real.address) + "\"" +
                         (real.readback.empty() ? "" : " readback=\"" + XmlEscape(real.readback) + "\"") + "/>");
  }
  if (simulatedD)
    spec.extra.push_back(
        "<optical letter=\"D\" model=\"ZV simulated writer\" vendor=\"ZVSIM\" product=\"CD/DVD-RW SIM\" "
        "revision=\"1.00\" host=\"1\" target=\"0\" writes=\"CD-R,CD-RW,DVD-R,DVD+R,DVD-RW,DVD+RW\"/>");
  spec.extra.push_back(
      "<disk index=\"0\" image=\"" + std::string(kUsbImage) +
      "\" bus=\"USBSTOR\" instance=\"USBSTOR\\DISK&amp;VEN_ZVSIM&amp;PROD_FLASH_DISK&amp;REV_1.00\\0001&amp;0\" "
      "friendly=\"ZVSIM Flash Disk USB Device\" description=\"Disk drive\" removable=\"1\"/>");
  spec.extra.push_back("<disk index=\"1\" image=\"" + std::string(kRecoveryImage) +
                       "\" bus=\"IDE\" friendly=\"ZVSIM System Disk\" description=\"Disk drive\" removable=\"0\"/>");
  return spec;
}

int PopulateCopyMachine(const std::string& folder, const std::vector<CopyMachineModule>& modules,
                        std::uint64_t usbBytes, const std::vector<CopyMachineRealDrive>& realDrives,
                        const std::vector<CopyMachineSource>& sources) {
  if (usbBytes < (kFirstPartitionSector + 1) * kSectorBytes || usbBytes % kSectorBytes) return -22;  // EINVAL
  if (int r = PopulateDefaultMachine(folder); r < 0) return r;
  if (int r = WriteMachineXml(folder, CopyMachineSpec(usbBytes, realDrives, sources)); r < 0) return r;
  for (const CopyMachineRealDrive& real : realDrives) {
    if (int r = host::MakeDirs(folder + "/drives/" + Utf16ToUtf8(std::u16string(1, ToUpper(real.letter)))); r < 0)
      return r;
    if (int r = MakePseudoDrive(folder, real); r < 0) return r;
  }
  for (const char* dir : {"/drives/D", "/drives/E", "/drives/R", "/drives/S", "/shares/ZVNAS/Backup", "/disks"})
    if (int r = host::MakeDirs(folder + dir); r < 0) return r;
  if (int r = WriteDiskImage(folder + "/" + kUsbImage, usbBytes, 0x5A565553, ""); r < 0) return r;  // "SUVZ"
  if (int r = WriteDiskImage(folder + "/" + kRecoveryImage, kRecoveryBytes, kSystemDiskSignature, "RECOVERY"); r < 0)
    return r;
  for (const CopyMachineModule& module : modules)
    if (int r = InstallModule(folder, module); r < 0) return r;
  if (int r = PopulateORLEdition(folder); r < 0) return r;
  if (int r = PopulateVeskEdition(folder); r < 0) return r;
  if (int r = PopulateRecoveryPartition(folder); r < 0) return r;
  return AddSystemPartition(folder);
}

}  // namespace zvplatform::machine
