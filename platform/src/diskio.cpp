// Raw disks and volumes. Sections: disk images; partitions and their regions; volume names and
// run-time letters; the physical-drive device (reads, writes, layout controls); the volume device;
// the volume API (DefineDosDeviceW, volume names and path names, boot-sector volume information).
//
// What Windows answers for the tricky inputs, and what we answer:
//   ReadFile/WriteFile on \\.\PhysicalDriveN or \\.\X: at an offset or length that is not a whole
//     number of sectors: 87 (ERROR_INVALID_PARAMETER).
//   A read that starts at or beyond the end: 0 bytes, success; one that crosses the end: cut at the end.
//   A write that crosses the end: 27 (ERROR_SECTOR_NOT_FOUND), nothing written.
//   IOCTL_DISK_GET_DRIVE_LAYOUT(_EX) with a buffer too small for every entry: 122.
//   GetVolumePathNamesForVolumeNameW with a short buffer: 234 (ERROR_MORE_DATA) and the length needed.
//   GetVolumeNameForVolumeMountPointW without the trailing backslash: 123; with room for fewer
//     than 50 characters: 206.
#include "platform/src/rawdisks.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "format/fat.h"
#include "format/le.h"
#include "format/ntfs.h"
#include "host/host.h"
#include "host/hosterror.h"
#include "machine/handles.h"
#include "platform/src/filecore.h"
#include "platform/src/ioctl.h"
#include "platform/src/lasterror.h"
#include "win/diskio.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/text.h"
#include "win/volumes.h"

namespace zvplatform::diskio {
namespace {

// Returned by RegionWrite for a write that starts beyond or runs past the end of its region; the
// check comes before any byte is written.
constexpr DWORD kErrorSectorNotFound = 27;

}  // namespace

// --- disk images ---

std::shared_ptr<DiskImage> DiskImage::OpenFile(const std::string& hostPath, bool write, DWORD* error) {
  // Index -1 is not a machine disk index; only the host path is filled in, so Open takes the
  // geometry from the DiskInfo defaults and takes the size from the file when that size is zero.
  machine::DiskInfo info;
  info.index = -1;
  info.image = hostPath;
  return Open(info, write, error);
}

// FindDisk fills the disk's description from the machine; an index it does not know yields
// ERROR_FILE_NOT_FOUND and no image.
std::shared_ptr<DiskImage> DiskImage::Open(const machine::Machine& m, int index, bool write, DWORD* error) {
  machine::DiskInfo info;
  if (!machine::FindDisk(m, index, info)) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  return Open(info, write, error);
}

// Opens read-only, or read-write when asked, and copies the described geometry. A host failure is
// turned into a Windows code by HostError. A described size of zero falls back to the file's own
// size from fstat. If fstat also fails, the size stays 0 and every Read or Write of one byte or
// more is refused.
std::shared_ptr<DiskImage> DiskImage::Open(const machine::DiskInfo& info, bool write, DWORD* error) {
  auto& h = host::Calls();
  int fd = h.open(info.image.c_str(), host::kRead | (write ? host::kWrite : 0u), 0);
  if (fd < 0) {
    *error = host::HostError(fd, "open", info.image);
    return nullptr;
  }
  auto image = std::shared_ptr<DiskImage>(new DiskImage());
  image->fd_ = fd;
  image->info_ = info;
  image->geometry_.bytesPerSector = info.bytesPerSector;
  image->geometry_.sectorsPerTrack = info.sectorsPerTrack;
  image->geometry_.tracksPerCylinder = info.heads;
  image->geometry_.diskSize = info.size;
  // A described size wins over the file's size, so an image file shorter than the described disk
  // still reports the full disk.
  if (!info.size) {
    host::Stat st{};
    if (h.fstat(fd, &st) == 0) image->geometry_.diskSize = st.size;
  }
  *error = ERROR_SUCCESS;
  return image;
}

DiskImage::~DiskImage() {
  if (fd_ >= 0) host::Calls().close(fd_);
}

// The bound is written as length > size - offset so that offset + length cannot wrap; offset is
// checked first so the subtraction cannot wrap either. With a 1048576-byte disk, offset 1048064
// and length 512 pass, but length 1024 is refused.
bool DiskImage::Read(ULONGLONG offset, void* buffer, DWORD length) {
  if (offset > geometry_.diskSize || length > geometry_.diskSize - offset) return false;
  std::int64_t n = host::Calls().pread(fd_, buffer, length, offset);
  if (n < 0) return false;
  // A sparse image shorter than the disk reads as zeros beyond its end.
  if (std::uint64_t(n) < length) std::memset(static_cast<BYTE*>(buffer) + n, 0, length - size_t(n));
  return true;
}

bool DiskImage::Write(ULONGLONG offset, const void* buffer, DWORD length) {
  if (offset > geometry_.diskSize || length > geometry_.diskSize - offset) return false;
  // Succeeds only when pwrite reports every byte written. A short write returns false even though
  // some bytes may already be in the file.
  return host::Calls().pwrite(fd_, buffer, length, offset) == std::int64_t(length);
}

// A failed fsync becomes ERROR_WRITE_FAULT; the host error itself is not kept.
DWORD DiskImage::Flush() { return host::Calls().fsync(fd_) < 0 ? ERROR_WRITE_FAULT : ERROR_SUCCESS; }

// --- partitions ---

std::optional<PartitionPlace> FindPartition(const machine::Machine& m, int disk, DWORD number) {
  // Opens the disk read-only on each call, so the answer follows the image as it is now. Partition
  // number 0 is never a partition. A disk that cannot be opened also gives no partition.
  DWORD error = 0;
  auto image = DiskImage::Open(m, disk, false, &error);
  if (!image || number == 0) return std::nullopt;
  const auto& g = image->Geometry();
  // GPT numbers are 1-based positions in the entry array, and lastLba is inclusive. With firstLba
  // 2048, lastLba 4095 and 512-byte sectors: offset 1048576, length 1048576, type 0, gpt true.
  if (layout::DetectStyle(*image, g) == PARTITION_STYLE_GPT) {
    layout::GptLayout gpt;
    // A nonzero return from ReadGpt is an error code, so an unreadable table gives no partition,
    // as does a number beyond the entry count.
    if (layout::ReadGpt(*image, g, gpt) || number > gpt.entries.size()) return std::nullopt;
    const auto& e = gpt.entries[number - 1];
    return PartitionPlace{disk, number, e.firstLba * g.bytesPerSector, (e.lastLba + 1 - e.firstLba) * g.bytesPerSector, 0, true};
  }
  layout::MbrLayout mbr;
  // MBR entries are matched by their PartitionNumber, not by position. Container (extended)
  // entries and entries of type 0 are skipped, so those numbers name no partition.
  if (layout::ReadMbrLayout(*image, g, mbr)) return std::nullopt;
  for (const auto& e : mbr.entries)
    if (e.PartitionNumber == number && !IsContainerPartition(e.PartitionType) && e.PartitionType)
      return PartitionPlace{disk, number, ULONGLONG(e.StartingOffset.QuadPart), ULONGLONG(e.PartitionLength.QuadPart),
                            e.PartitionType, false};
  return std::nullopt;
}

}  // namespace zvplatform::diskio

namespace zvplatform::machine {
bool PartitionRegion(const Machine& m, int disk, int partition, ULONGLONG& offset, ULONGLONG& length) {
  // A negative partition becomes 0, which FindPartition rejects, so the call returns false and
  // leaves offset and length unchanged.
  auto place = diskio::FindPartition(m, disk, partition < 0 ? 0 : DWORD(partition));
  if (!place) return false;
  offset = place->offset;
  length = place->length;
  return true;
}
}  // namespace zvplatform::machine

namespace zvplatform::diskio {

// --- volume names and run-time letters ---

namespace {

// Name of the machine state entry that holds the letters bound at run time, read by DefinedLetter
// and rewritten by BindLetter.
constexpr const char* kDosDevicesState = "dosdevices";

// The run-time letters: one line "X=disk,partition" each.
std::map<WCHAR, std::pair<int, DWORD>> ParseDosDevices(const std::string& text) {
  // Lines that do not yield all three fields, or whose letter is not an upper-case A to Z, are
  // dropped. A later line for the same letter replaces an earlier one. "E=0,2" maps E to disk 0,
  // partition 2.
  std::map<WCHAR, std::pair<int, DWORD>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    int disk = -1;
    unsigned part = 0;
    char letter = 0;
    if (std::sscanf(line.c_str(), "%c=%d,%u", &letter, &disk, &part) == 3 && letter >= 'A' && letter <= 'Z')
      out[WCHAR(letter)] = {disk, part};
  }
  return out;
}

// The map iterates in letter order, so the text always comes out sorted, and ParseDosDevices reads
// it back unchanged.
std::string FormatDosDevices(const std::map<WCHAR, std::pair<int, DWORD>>& map) {
  std::string text;
  for (const auto& [letter, target] : map)
    text += std::string(1, char(letter)) + "=" + std::to_string(target.first) + "," + std::to_string(target.second) + "\n";
  return text;
}

// "\device\harddiskN\partitionM" (any case).
bool ParseRawTarget(std::u16string_view target, int& disk, DWORD& partition) {
  // Matching is case-insensitive because the whole target is lowercased first;
  // "\Device\Harddisk0\Partition1" gives disk 0, partition 1.
  const std::u16string t = ToLower(target);
  constexpr std::u16string_view kDisk = u"\\device\\harddisk", kPart = u"\\partition";
  if (t.compare(0, kDisk.size(), kDisk) != 0) return false;
  size_t i = kDisk.size(), start = i;
  // Each digit loop stops once its value reaches 1000, so at most four digits are taken.
  // "harddisk12345" stops at 1234, and the leftover '5' then fails the "\partition" match.
  // Partition 0 and any trailing text are refused.
  ULONGLONG d = 0, p = 0;
  while (i < t.size() && t[i] >= u'0' && t[i] <= u'9' && d < 1000) d = d * 10 + (t[i++] - u'0');
  if (i == start || t.compare(i, kPart.size(), kPart) != 0) return false;
  i += kPart.size();
  start = i;
  while (i < t.size() && t[i] >= u'0' && t[i] <= u'9' && p < 1000) p = p * 10 + (t[i++] - u'0');
  if (i == start || i != t.size() || p == 0) return false;
  disk = int(d);
  partition = DWORD(p);
  return true;
}

// Returns a pointer into the machine's drive list, the first entry for this disk and partition
// whose kind is not None.
const machine::DriveInfo* DriveOfPartition(const machine::Machine& m, int disk, DWORD partition) {
  for (const auto& d : m.Drives())
    if (d.disk == disk && d.partition == int(partition) && d.kind != machine::DriveKind::None) return &d;
  return nullptr;
}

}  // namespace

// Reads the state afresh on each call, and uppercases the letter, so 'e' finds a binding stored as
// 'E'.
std::optional<std::pair<int, DWORD>> DefinedLetter(const machine::Machine& m, WCHAR letter) {
  auto map = ParseDosDevices(machine::ReadState(m, kDosDevicesState));
  auto it = map.find(ToUpper(letter));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

namespace {

// The <volume> element of a partition, or nullptr.
const machine::XmlNode* VolumeElement(const machine::Machine& m, int disk, DWORD partition) {
  // Attributes are parsed with atoi and strtoul, so a non-numeric value reads as 0 and can match
  // disk 0; the first matching element wins.
  for (const machine::XmlNode* v : m.Root().Children("volume")) {
    const std::string* d = v->Attribute("disk");
    const std::string* p = v->Attribute("partition");
    if (d && p && std::atoi(d->c_str()) == disk && std::strtoul(p->c_str(), nullptr, 10) == partition) return v;
  }
  return nullptr;
}

// An absent node or attribute gives an empty string, which callers treat as "not given".
std::u16string Text(const machine::XmlNode* node, const char* key) {
  const std::string* v = node ? node->Attribute(key) : nullptr;
  return v ? Utf8ToUtf16(*v) : std::u16string();
}

}  // namespace

// Lookup order: a live drive entry with a GUID, then any drive entry for the partition (including
// kind None), then the <volume> element's guid, and last a GUID built from the disk, the partition
// and its offset.
std::u16string PartitionGuid(const machine::Machine& m, int disk, DWORD partition) {
  if (const auto* d = DriveOfPartition(m, disk, partition); d && !d->guid.empty()) return d->guid;
  for (const auto& d : m.Drives())
    if (d.disk == disk && d.partition == int(partition) && !d.guid.empty()) return d.guid;
  if (std::u16string guid = Text(VolumeElement(m, disk, partition), "guid"); !guid.empty()) return guid;
  auto place = FindPartition(m, disk, partition);
  ULONGLONG offset = place ? place->offset : 0;
  // Fields: a fixed base plus the disk, the partition number, zero, the top 16 bits of the offset,
  // then its low 48 bits. A partition at offset 1048576 ends in "-0000-000000100000}". A partition
  // that is not found uses offset 0.
  return Format(u"{%08x-%04x-%04x-%04x-%012I64x}", unsigned(0x5A560000u + unsigned(disk)), unsigned(partition), 0u,
                unsigned(offset >> 48), offset & 0xFFFFFFFFFFFFull);
}

// Takes "X:" or "Volume{...}" without the "\\?\" prefix, which callers strip. For a letter, a
// run-time binding wins over the machine's drive of that letter; the target's drive is then only
// the entry for that partition, possibly null.
std::optional<VolumeTarget> ResolveVolume(const machine::Machine& m, std::u16string_view name) {
  VolumeTarget t;
  if (name.size() == 2 && name[1] == u':') {
    WCHAR letter = ToUpper(name[0]);
    if (auto defined = DefinedLetter(m, letter)) {
      t.disk = defined->first;
      t.partition = defined->second;
      t.drive = DriveOfPartition(m, t.disk, t.partition);
      t.guid = PartitionGuid(m, t.disk, t.partition);
      return t;
    }
    const auto* d = m.Drive(letter);
    if (!d || d->kind == machine::DriveKind::None) return std::nullopt;
    t.drive = d;
    t.disk = d->disk;
    // A drive with no partition (0 or negative) gets partition 0, which OpenVolume and
    // SetVolumeMountPointW take as "no partition to address".
    t.partition = d->partition > 0 ? DWORD(d->partition) : 0;
    t.guid = d->guid;
    return t;
  }
  constexpr std::u16string_view kVolume = u"Volume{";
  if (name.size() > kVolume.size() && EqualsNoCase(name.substr(0, kVolume.size()), kVolume)) {
    // Starting one character before the end of "Volume{" keeps the opening brace, and trailing
    // backslashes are dropped: "Volume{ab}\" gives "{ab}". The size check guarantees at least one
    // character after the brace.
    std::u16string_view guid = name.substr(kVolume.size() - 1);
    while (!guid.empty() && guid.back() == u'\\') guid.remove_suffix(1);
    if (const auto* d = m.DriveByGuid(guid)) {
      t.drive = d;
      t.disk = d->disk;
      t.partition = d->partition > 0 ? DWORD(d->partition) : 0;
      t.guid = d->guid;
      return t;
    }
    // A partition without a drive entry: its derived name (partitions are numbered from 1 without gaps).
    for (const auto& disk : machine::Disks(m))
      for (DWORD p = 1;; ++p) {
        // Each step opens and parses the disk image again. The scan of a disk ends at the first
        // number with no partition.
        auto place = FindPartition(m, disk.index, p);
        if (!place) break;
        if (EqualsNoCase(PartitionGuid(m, disk.index, p), guid)) {
          t.disk = disk.index;
          t.partition = p;
          // The GUID is kept in the caller's spelling, since the match above ignores case.
          t.guid = std::u16string(guid);
          return t;
        }
      }
  }
  return std::nullopt;
}

namespace {

// A drive entry for (disk, partition): a copy of the machine's entry for it, else its <volume>
// element, else a volume without files.
machine::DriveInfo BuildVolumeDrive(const machine::Machine& m, int disk, DWORD partition) {
  // A copy of the drive entry is taken so the GUID can be set without touching the machine's list.
  // A new entry is Removable only when the disk's bus is USBSTOR (any case).
  machine::DriveInfo d;
  if (const auto* existing = DriveOfPartition(m, disk, partition)) {
    d = *existing;
  } else {
    machine::DiskInfo info;
    bool removable = machine::FindDisk(m, disk, info) && EqualsNoCase(info.bus, u"USBSTOR");
    d.kind = removable ? machine::DriveKind::Removable : machine::DriveKind::Fixed;
    d.letter = 0;
    d.disk = disk;
    d.partition = int(partition);
    d.folder.clear();
    d.label.clear();
    d.serial = 0;
    std::u16string fs;
    DWORD serial = 0;
    // The file system and serial come from the partition's boot sector when it is recognized.
    // Otherwise the file system keeps the DriveInfo default and the serial stays 0.
    if (BootSectorVolumeInfo(m, disk, partition, &fs, &serial)) {
      d.fileSystem = fs;
      d.serial = serial;
    }
    // A partition with a letter given at run time shows the folder its mount made.
    bool lettered = false;
    for (const auto& entry : ParseDosDevices(machine::ReadState(m, kDosDevicesState)))
      lettered = lettered || (entry.second.first == disk && entry.second.second == partition);
    // lstat rather than stat, so a link standing at the mount folder's path does not count as the
    // folder.
    if (host::Stat st{}; lettered && host::Calls().lstat(MountFolder(m, disk, partition).c_str(), &st) == 0 && st.isDir)
      d.folder = MountFolder(m, disk, partition);
    // The <volume> element overrides what came before: its folder is resolved through HostPath,
    // and an empty fs attribute is ignored. The label is always taken from it, empty when absent.
    if (const machine::XmlNode* v = VolumeElement(m, disk, partition)) {
      if (const std::string* folder = v->Attribute("folder")) d.folder = m.HostPath(*folder);
      if (auto fsText = Text(v, "fs"); !fsText.empty()) d.fileSystem = fsText;
      d.label = Text(v, "label");
      // The serial attribute is hexadecimal: "1234ABCD" gives 0x1234ABCD.
      if (const std::string* serialText = v->Attribute("serial")) d.serial = DWORD(std::strtoul(serialText->c_str(), nullptr, 16));
    }
  }
  // Set in both branches; for an existing entry that already has a GUID, PartitionGuid returns
  // that same GUID.
  d.guid = PartitionGuid(m, disk, partition);
  return d;
}

// Entries handed out as pointers: kept for the life of the process, one per machine and key.
const machine::DriveInfo* Keep(const machine::Machine& m, const std::string& key, machine::DriveInfo d) {
  // Keyed by the machine's folder plus the caller's key. A repeated key reuses its slot, so a
  // pointer handed out earlier stays valid but now shows the newest entry. The mutex guards the
  // map, not reads through the returned pointers.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<machine::DriveInfo>> kept;
  std::lock_guard lock(mutex);
  auto& slot = kept[m.Folder() + "|" + key];
  if (!slot) slot = std::make_unique<machine::DriveInfo>();
  *slot = std::move(d);
  return slot.get();
}

}  // namespace

}  // namespace zvplatform::diskio

// The drives machine.xml lists under no letter (declared in machine/machine.h for path resolution).
namespace zvplatform::machine {

// Only letters bound at run time yield an entry. Letter 'e' bound to disk 0, partition 2 is kept
// under the key "E:0,2", so rebinding E elsewhere makes a new slot.
const DriveInfo* RuntimeDrive(const Machine& m, WCHAR letter) {
  auto defined = diskio::DefinedLetter(m, letter);
  if (!defined) return nullptr;
  DriveInfo d = diskio::BuildVolumeDrive(m, defined->first, defined->second);
  d.letter = ToUpper(letter);
  return diskio::Keep(m, Utf16ToUtf8(std::u16string(1, d.letter)) + ":" + std::to_string(defined->first) + "," +
                             std::to_string(defined->second),
                      std::move(d));
}

const DriveInfo* VolumeDrive(const Machine& m, std::u16string_view guid) {
  // The GUID is expected with its braces, so prefixing "Volume" gives a name ResolveVolume
  // accepts.
  auto target = diskio::ResolveVolume(m, u"Volume" + std::u16string(guid));
  // A target with no disk, such as a drive of the file view only, yields null.
  if (!target || target->disk < 0) return nullptr;
  // A drive entry already in the machine's list is returned as is, without copying or Keep.
  if (target->drive) return target->drive;
  return diskio::Keep(m, "guid:" + Utf16ToUtf8(ToUpper(guid)), diskio::BuildVolumeDrive(m, target->disk, target->partition));
}

}  // namespace zvplatform::machine

namespace zvplatform::diskio {

// Braces are stripped and the GUID lowercased, so "{ABC-1}" maps to "volumes/abc-1" under the
// machine's state path, the same folder for any spelling of the GUID.
std::string MountFolder(const machine::Machine& m, int disk, DWORD partition) {
  std::u16string guid = PartitionGuid(m, disk, partition);
  guid.erase(std::remove_if(guid.begin(), guid.end(), [](WCHAR c) { return c == u'{' || c == u'}'; }), guid.end());
  return m.StatePath("volumes/" + Utf16ToUtf8(ToLower(guid)));
}

// Reads the partition's first 512 bytes and requires the two signature bytes at the boot mark
// offset. NTFS is recognized by its OEM text, then FAT32 and FAT12/16 by their extended
// signatures. On a false return, some fields of info may already be set.
bool ReadBootSector(const machine::Machine& m, int disk, DWORD partition, BootSectorInfo* info) {
  auto place = FindPartition(m, disk, partition);
  DWORD error = 0;
  auto image = place ? DiskImage::Open(m, disk, false, &error) : nullptr;
  BYTE s[512];
  namespace fat = zvformat::fat::boot;
  namespace ntfs = zvformat::ntfs::boot;
  if (!image || !image->Read(place->offset, s, sizeof s) || s[layout::kBootMarkOffset] != 0x55 ||
      s[layout::kBootMarkOffset + 1] != 0xAA)
    return false;
  // Both keep bytes per sector and sectors per cluster at the same places; FAT's count is a
  // power of two up to 128, which NTFS's encoding reads alike.
  const WORD sectorBytes = zvformat::Le16(s + fat::kBytesPerSector);
  // Only powers of two from 512 to 4096 count: 4096 passes, and 1000 fails because 1000 & 999 is
  // nonzero. An invalid value zeroes both the sector size and the cluster size.
  const bool sectorValid = sectorBytes >= 512 && sectorBytes <= 4096 && (sectorBytes & (sectorBytes - 1)) == 0;
  info->sectorBytes = sectorValid ? sectorBytes : 0;
  info->clusterBytes = sectorValid ? static_cast<DWORD>(ntfs::ClusterBytes(s)) : 0;
  if (std::memcmp(s + ntfs::kOem, ntfs::kOemText, sizeof ntfs::kOemText) == 0) {
    info->fileSystem = u"NTFS";
    info->serial = zvformat::Le32(s + ntfs::kSerial);  // low half of the 64-bit volume serial
    return true;
  }
  // FAT: FAT32 keeps its extended parameter block at 0x40, FAT12/16 at 0x24.
  const WORD rootEntries = zvformat::Le16(s + fat::kRootEntries), sectorsPerFat16 = zvformat::Le16(s + fat::kFatSectors16);
  // Neither jump opcode means the sector is not FAT, after the NTFS test has already failed.
  if (s[fat::kJump] != fat::kJumpShort && s[fat::kJump] != fat::kJumpNear) return false;
  // FAT allows no more than 128 sectors per cluster, so a larger byte there leaves the cluster
  // size unknown.
  if (s[fat::kSectorsPerCluster] > 0x80) info->clusterBytes = 0;
  // FAT32 is told apart by zero root entries and zero 16-bit FAT sectors together with the
  // signature at its own offset. Only then is the FAT12/16 signature tried.
  if (rootEntries == 0 && sectorsPerFat16 == 0 && s[fat::kSignature32] == fat::kExtendedSignature) {
    info->fileSystem = u"FAT32";
    info->serial = zvformat::Le32(s + fat::kSerial32);
    return true;
  }
  if (s[fat::kSignature16] == fat::kExtendedSignature) {
    info->fileSystem = u"FAT";
    info->serial = zvformat::Le32(s + fat::kSerial16);
    return true;
  }
  return false;
}

// The outputs are written only when the boot sector is recognized; otherwise the caller's values
// stay as they were.
bool BootSectorVolumeInfo(const machine::Machine& m, int disk, DWORD partition, std::u16string* fileSystem, DWORD* serial) {
  BootSectorInfo info;
  if (!ReadBootSector(m, disk, partition, &info)) return false;
  *fileSystem = info.fileSystem;
  *serial = info.serial;
  return true;
}

// --- the physical-drive device ---

namespace {

// Both the offset and the length must be whole sectors: offset 1024 and length 512 pass with
// 512-byte sectors, and offset 100 gives 87.
DWORD CheckAligned(ULONGLONG offset, DWORD length, DWORD bps) {
  return offset % bps || length % bps ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

// Reads and writes of whole sectors inside [base, base + length) of an image.
DWORD RegionRead(DiskImage& image, ULONGLONG base, ULONGLONG length, void* buf, DWORD n, std::uint64_t offset, DWORD* done) {
  *done = 0;
  // Alignment is checked before the end, so a misaligned read past the end still gives 87 rather
  // than 0 bytes.
  if (DWORD e = CheckAligned(offset, n, image.Geometry().bytesPerSector)) return e;
  if (offset >= length) return ERROR_SUCCESS;
  // A read crossing the end is cut: with a 4096-byte region, offset 3584 and n 1024 read 512
  // bytes. Base is added only after this clip, so the read stays inside the region.
  DWORD take = DWORD(std::min<ULONGLONG>(n, length - offset));
  // On a failed image read, done stays 0 from the reset above.
  if (!image.Read(base + offset, buf, take)) return ERROR_READ_FAULT;
  *done = take;
  return ERROR_SUCCESS;
}

DWORD RegionWrite(DiskImage& image, ULONGLONG base, ULONGLONG length, const void* buf, DWORD n, std::uint64_t offset,
                  DWORD* done) {
  *done = 0;
  // Same alignment rule as reads, checked before the end for the same reason.
  if (DWORD e = CheckAligned(offset, n, image.Geometry().bytesPerSector)) return e;
  // Writes are all or nothing: with a 4096-byte region, offset 3584 and n 1024 give 27, and
  // nothing is written.
  if (offset > length || n > length - offset) return kErrorSectorNotFound;
  if (!image.Write(base + offset, buf, n)) return ERROR_WRITE_FAULT;
  *done = n;
  return ERROR_SUCCESS;
}

DISK_GEOMETRY GeometryOf(const DiskImage& image) {
  const auto& g = image.Geometry();
  DISK_GEOMETRY out{};
  // Cylinders are derived by the geometry itself. Media type follows whether the disk's
  // description says removable.
  out.Cylinders.QuadPart = LONGLONG(g.Cylinders());
  out.MediaType = image.Info().IsRemovable() ? RemovableMedia : FixedMedia;
  out.TracksPerCylinder = g.tracksPerCylinder;
  out.SectorsPerTrack = g.sectorsPerTrack;
  out.BytesPerSector = g.bytesPerSector;
  return out;
}

template <class T>
DWORD Answer(const T& value, void* out, DWORD outSize, DWORD* returned) {
  // A missing or short buffer gives ERROR_INSUFFICIENT_BUFFER and leaves *returned as the caller
  // set it; both IoControl methods set it to 0 first.
  if (!out || outSize < sizeof(T)) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(out, &value, sizeof(T));
  *returned = sizeof(T);
  return ERROR_SUCCESS;
}

// The geometry and length controls, common to disks and volumes.
DWORD SizeControls(DiskImage& image, ULONGLONG length, DWORD code, void* out, DWORD outSize, DWORD* returned) {
  // The geometry answers always describe the whole disk, even for a volume. Only the length answer
  // uses the length given, which for a volume is its region.
  switch (code) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
      return Answer(GeometryOf(image), out, outSize, returned);
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
      // Only the part before Data is filled and returned: the geometry and the disk size.
      constexpr DWORD kSize = offsetof(DISK_GEOMETRY_EX, Data);
      if (!out || outSize < kSize) return ERROR_INSUFFICIENT_BUFFER;
      DISK_GEOMETRY_EX g{};
      g.Geometry = GeometryOf(image);
      g.DiskSize.QuadPart = LONGLONG(image.Geometry().diskSize);
      std::memcpy(out, &g, kSize);
      *returned = kSize;
      return ERROR_SUCCESS;
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
      GET_LENGTH_INFORMATION l{};
      l.Length.QuadPart = LONGLONG(length);
      return Answer(l, out, outSize, returned);
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

// A whole disk image seen as one region from offset 0 to the disk size. The layout controls
// re-read the partition tables on every request; every other code falls through to SizeControls.
class PhysicalDrive : public FileObject {
 public:
  explicit PhysicalDrive(std::shared_ptr<DiskImage> image) : image_(std::move(image)) {}
  DWORD Read(void* buf, DWORD n, std::uint64_t offset, DWORD* done) override {
    return RegionRead(*image_, 0, image_->Geometry().diskSize, buf, n, offset, done);
  }
  DWORD Write(const void* buf, DWORD n, std::uint64_t offset, DWORD* done) override {
    return RegionWrite(*image_, 0, image_->Geometry().diskSize, buf, n, offset, done);
  }
  DWORD Size(std::uint64_t* size) override {
    *size = image_->Geometry().diskSize;
    return ERROR_SUCCESS;
  }
  DWORD Flush() override { return image_->Flush(); }
  DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    *returned = 0;
    const auto& g = image_->Geometry();
    switch (code) {
      case IOCTL_DISK_GET_DRIVE_LAYOUT: {
        layout::MbrLayout mbr;
        // The MBR-only form of the layout is refused on a GPT disk; callers must use the _EX form.
        if (layout::DetectStyle(*image_, g) == PARTITION_STYLE_GPT) return ERROR_INVALID_FUNCTION;
        if (DWORD e = layout::ReadMbrLayout(*image_, g, mbr)) return e;
        return layout::EncodeLayout(mbr, out, outSize, returned);
      }
      case IOCTL_DISK_GET_DRIVE_LAYOUT_EX: {
        if (layout::DetectStyle(*image_, g) == PARTITION_STYLE_GPT) {
          layout::GptLayout gpt;
          if (DWORD e = layout::ReadGpt(*image_, g, gpt)) return e;
          return layout::EncodeLayoutEx(gpt, g, out, outSize, returned);
        }
        layout::MbrLayout mbr;
        if (DWORD e = layout::ReadMbrLayout(*image_, g, mbr)) return e;
        return layout::EncodeLayoutEx(mbr, out, outSize, returned);
      }
      case IOCTL_DISK_SET_DRIVE_LAYOUT: {
        // Needs GENERIC_WRITE in the handle's access; write access opened through GENERIC_ALL or
        // FILE_WRITE_DATA alone is refused here.
        if (!(access & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
        layout::MbrLayout mbr;
        if (DWORD e = layout::DecodeLayout(in, inSize, mbr)) return e;
        return layout::WriteMbrLayout(*image_, g, mbr);  // flushes in its own order
      }
      case IOCTL_DISK_SET_DRIVE_LAYOUT_EX: {
        if (!(access & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
        // Only a disk that is already GPT accepts the _EX set.
        if (layout::DetectStyle(*image_, g) != PARTITION_STYLE_GPT) return ERROR_INVALID_FUNCTION;
        layout::GptLayout current, wanted;
        // The current table is read first because DecodeLayoutEx builds the wanted table from it
        // and the caller's input.
        if (DWORD e = layout::ReadGpt(*image_, g, current)) return e;
        if (DWORD e = layout::DecodeLayoutEx(in, inSize, g, current, wanted)) return e;
        if (DWORD e = layout::WriteGpt(*image_, g, wanted)) return e;
        return image_->Flush();
      }
      case IOCTL_DISK_UPDATE_PROPERTIES:
        return ERROR_SUCCESS;  // the layout is read from the image on every request
      default:
        return SizeControls(*image_, g.diskSize, code, out, outSize, returned);
    }
  }
  DiskImage& Image() { return *image_; }

 private:
  // Shared with nothing else here; each open makes its own image, and the image's file is closed
  // when the last owner goes.
  std::shared_ptr<DiskImage> image_;
};

// A volume's flush reaches both its views: the sectors of its image and the files of its folder.
DWORD FlushViews(DiskImage* image, const std::string& folder) {
  // An image flush error is returned at once, and the folder is then not flushed.
  if (image)
    if (DWORD e = image->Flush()) return e;
  return folder.empty() ? ERROR_SUCCESS : filecore::FlushFileView(folder);
}

// A partition, or a whole volume image, as a region of a disk image. Offsets in Read and Write are
// relative to the region's start, and the input buffer of IoControl is ignored.
class VolumeRegion : public FileObject {
 public:
  VolumeRegion(std::shared_ptr<DiskImage> image, PartitionPlace place, std::string folder)
      : image_(std::move(image)), place_(place), folder_(std::move(folder)) {}
  DWORD Read(void* buf, DWORD n, std::uint64_t offset, DWORD* done) override {
    return RegionRead(*image_, place_.offset, place_.length, buf, n, offset, done);
  }
  DWORD Write(const void* buf, DWORD n, std::uint64_t offset, DWORD* done) override {
    return RegionWrite(*image_, place_.offset, place_.length, buf, n, offset, done);
  }
  DWORD Size(std::uint64_t* size) override {
    *size = place_.length;
    return ERROR_SUCCESS;
  }
  DWORD Flush() override { return FlushViews(image_.get(), folder_); }
  DWORD IoControl(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned) override {
    *returned = 0;
    return SizeControls(*image_, place_.length, code, out, outSize, returned);
  }
  // Read by DiskGetPartitionInfoEx, which recognizes volumes by this class.
  const PartitionPlace& Place() const { return place_; }

 private:
  std::shared_ptr<DiskImage> image_;
  PartitionPlace place_;
  std::string folder_;  // host folder of the file view; empty for a partition without a letter
};

// A drive of the file view only: no sectors to read or write, but FlushFileBuffers on it
// writes out its files, as a volume handle's does on Windows.
class FileViewVolume : public FileObject {
 public:
  explicit FileViewVolume(std::string folder) : folder_(std::move(folder)) {}
  // There are no sectors behind this drive, so reads, writes and size queries are all refused.
  DWORD Read(void*, DWORD, std::uint64_t, DWORD*) override { return ERROR_NOT_SUPPORTED; }
  DWORD Write(const void*, DWORD, std::uint64_t, DWORD*) override { return ERROR_NOT_SUPPORTED; }
  DWORD Size(std::uint64_t*) override { return ERROR_NOT_SUPPORTED; }
  DWORD Flush() override { return FlushViews(nullptr, folder_); }

 private:
  std::string folder_;
};

// Any of these bits opens the image for writing; anything else opens it read-only.
bool WantsWrite(DWORD access) { return access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA); }

}  // namespace

// The name is expected to start with "PhysicalDrive". One to four decimal digits must follow:
// "PhysicalDrive01" opens disk 1, while "PhysicalDrive" and five-digit numbers give
// ERROR_FILE_NOT_FOUND. On success *error is set by DiskImage::Open.
std::shared_ptr<FileObject> OpenPhysicalDrive(const DeviceOpen& open, DWORD* error) {
  *error = ERROR_FILE_NOT_FOUND;
  auto m = machine::Current();
  if (!m) {
    *error = ERROR_BAD_ENVIRONMENT;
    return nullptr;
  }
  constexpr std::u16string_view kPrefix = u"PhysicalDrive";
  std::u16string_view digits = std::u16string_view(open.name).substr(kPrefix.size());
  if (digits.empty() || digits.size() > 4) return nullptr;
  int index = 0;
  for (WCHAR c : digits) {
    if (c < u'0' || c > u'9') return nullptr;
    index = index * 10 + (c - u'0');
  }
  auto image = DiskImage::Open(*m, index, WantsWrite(open.access), error);
  if (!image) return nullptr;
  return std::make_shared<PhysicalDrive>(std::move(image));
}

// Partitions of machine disks become regions of their disk image. Drives with no partition are
// served either from their own volume image or as a flush-only view of their folder.
std::shared_ptr<FileObject> OpenVolume(const DeviceOpen& open, DWORD* error) {
  *error = ERROR_FILE_NOT_FOUND;
  auto m = machine::Current();
  if (!m) {
    *error = ERROR_BAD_ENVIRONMENT;
    return nullptr;
  }
  auto target = ResolveVolume(*m, open.name);
  if (!target) return nullptr;
  if (target->disk < 0 || target->partition == 0) {
    // A drive with a volume image of its own is that whole file; any other drive of the file view
    // has no raw sectors here.
    const std::string* image = nullptr;
    // The first character of each <drive> element's letter is compared with the target drive's
    // letter, ignoring case. The loop does not stop, so the last matching element's image wins.
    for (const machine::XmlNode* d : m->Root().Children("drive"))
      if (target->drive && d->Attribute("letter") && !d->Attribute("letter")->empty() &&
          ToUpper(WCHAR((*d->Attribute("letter"))[0])) == target->drive->letter)
        image = d->Attribute("image");
    const std::string folder = target->drive ? target->drive->folder : std::string();
    if (!image) {
      // No sectors to read: only an open for the flush (write access, no read) is served.
      if (folder.empty() || (open.access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA))) {
        *error = ERROR_NOT_SUPPORTED;
        return nullptr;
      }
      *error = ERROR_SUCCESS;
      return std::make_shared<FileViewVolume>(folder);
    }
    auto file = DiskImage::OpenFile(m->HostPath(*image), WantsWrite(open.access), error);
    if (!file) return nullptr;
    // The whole file is the region: disk -1, number 0, offset 0, length the file's size, type 0,
    // MBR style.
    return std::make_shared<VolumeRegion>(file, PartitionPlace{-1, 0, 0, file->Geometry().diskSize, 0, false}, folder);
  }
  auto place = FindPartition(*m, target->disk, target->partition);
  if (!place) return nullptr;
  auto image = DiskImage::Open(*m, target->disk, WantsWrite(open.access), error);
  if (!image) return nullptr;
  // A partition opened through a Volume{...} name that has no drive entry gets an empty folder, so
  // its Flush only flushes the image.
  return std::make_shared<VolumeRegion>(std::move(image), *place, target->drive ? target->drive->folder : std::string());
}

}  // namespace zvplatform::diskio

// --- the partition-information control of volumes and disks ---

namespace zvplatform {

// Only volume handles answer; a physical-drive handle gets ERROR_INVALID_FUNCTION.
DWORD DiskGetPartitionInfoEx(IoctlCall& call) {
  auto* volume = dynamic_cast<diskio::VolumeRegion*>(call.object.get());
  if (!volume) return ERROR_INVALID_FUNCTION;
  const auto& p = volume->Place();
  PARTITION_INFORMATION_EX info{};
  info.PartitionStyle = p.gpt ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR;
  info.StartingOffset.QuadPart = LONGLONG(p.offset);
  info.PartitionLength.QuadPart = LONGLONG(p.length);
  info.PartitionNumber = p.number;
  if (!p.gpt) {
    info.Mbr.PartitionType = p.type;
    info.Mbr.RecognizedPartition = TRUE;
    // Hidden sectors always count 512-byte units, whatever the sector size: offset 1048576 gives
    // 2048.
    info.Mbr.HiddenSectors = DWORD(p.offset / 512);
  }
  // The structure is filled before the size check, but nothing is copied and returned stays unset
  // when the buffer is short.
  if (!call.out || call.outSize < sizeof(info)) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(call.out, &info, sizeof(info));
  call.returned = sizeof(info);
  return ERROR_SUCCESS;
}

}  // namespace zvplatform

// --- the volume API ---

namespace {

using namespace zvplatform;

// The three-letter root of a mount point "X:\", or 0.
WCHAR LetterOfRoot(std::u16string_view root) {
  // "c:\" gives 'C'; "C:", "C:\dir\" and "1:\" give 0.
  if (root.size() == 3 && root[1] == u':' && root[2] == u'\\') {
    WCHAR c = ToUpper(root[0]);
    if (c >= u'A' && c <= u'Z') return c;
  }
  return 0;
}

// A volume search: the names listed when it began.
class VolumeSearch : public KernelObject {
 public:
  // Taken once when the search begins; later changes to the machine are not seen by this search.
  std::vector<std::u16string> names;
  // Index of the name the next call hands out; it moves only when a name is delivered.
  std::size_t next = 0;
};

// Every partition of the machine's disks, then the drives with a volume GUID of their own.
std::vector<std::u16string> VolumeNames(const machine::Machine& m) {
  // GUIDs are deduplicated ignoring case, and the first spelling seen is kept. Empty GUIDs are
  // skipped. Partitions are scanned from 1 until the first missing number on each disk.
  std::vector<std::u16string> guids;
  auto add = [&](std::u16string guid) {
    if (guid.empty()) return;
    for (const auto& g : guids)
      if (EqualsNoCase(g, guid)) return;
    guids.push_back(std::move(guid));
  };
  for (const auto& disk : machine::Disks(m))
    for (DWORD p = 1; diskio::FindPartition(m, disk.index, p); ++p) add(diskio::PartitionGuid(m, disk.index, p));
  for (const auto& d : m.Drives())
    if (d.kind != machine::DriveKind::None) add(d.guid);
  std::vector<std::u16string> names;
  // A built GUID has 38 characters, so each such name has 49, needing a 50-character buffer with
  // the terminator.
  for (const auto& g : guids) names.push_back(u"\\\\?\\Volume" + g + u"\\");
  return names;
}

BOOL NextVolume(VolumeSearch& search, LPWSTR out, DWORD size) {
  if (search.next >= search.names.size()) return zvplatform::Fail(ERROR_NO_MORE_FILES);
  const std::u16string& name = search.names[search.next];
  // A short buffer leaves next unchanged, so a retry with a larger buffer gets the same name.
  if (name.size() + 1 > size) return zvplatform::Fail(ERROR_FILENAME_EXCED_RANGE);
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = 0;
  ++search.next;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The letters whose volume is (disk, partition), or the drive entry with that GUID.
std::vector<WCHAR> LettersOf(const machine::Machine& m, const diskio::VolumeTarget& t) {
  // With a disk and partition, drives are matched by those; otherwise by GUID, ignoring case.
  // Letters bound at run time are added for any target on a disk. Sorting then removing adjacent
  // duplicates lists each letter once.
  std::vector<WCHAR> letters;
  for (const auto& d : m.Drives()) {
    if (d.kind == machine::DriveKind::None) continue;
    bool same = t.disk >= 0 && t.partition ? d.disk == t.disk && d.partition == int(t.partition)
                                           : !t.guid.empty() && EqualsNoCase(d.guid, t.guid);
    if (same) letters.push_back(d.letter);
  }
  if (t.disk >= 0)
    for (WCHAR c = u'A'; c <= u'Z'; ++c)
      if (auto defined = diskio::DefinedLetter(m, c); defined && defined->first == t.disk && defined->second == t.partition)
        letters.push_back(c);
  std::sort(letters.begin(), letters.end());
  letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
  return letters;
}

}  // namespace

namespace {

// Binds `letter` to (disk, partition) in the machine state, or removes its binding; a new binding
// gets the partition's mount folder (made when missing) as its file view, unless the machine
// describes the volume's files. ERROR_ALREADY_EXISTS for a letter in use.
DWORD BindLetter(const machine::Machine& m, WCHAR letter, bool remove, int disk, DWORD partition) {
  // The machine's own drives are checked here; run-time bindings are checked inside the state
  // update below.
  if (!remove) {
    if (const auto* d = m.Drive(letter); d && d->kind != machine::DriveKind::None) return ERROR_ALREADY_EXISTS;
    const machine::XmlNode* v = diskio::VolumeElement(m, disk, partition);
    if (!(v && v->Attribute("folder"))) {
      // Made below the state folder's descriptor: never where a link put in its place leads.
      const std::string mount = diskio::MountFolder(m, disk, partition);
      const std::string state = m.StatePath();
      if (mount.empty() || state.empty()) return ERROR_WRITE_FAULT;
      const int folder = m.OpenStateFolder(std::string_view(mount).substr(state.size() + 1), 0700);
      if (folder < 0) return ERROR_WRITE_FAULT;
      // The descriptor is needed only to create the folder, so it is closed at once.
      host::Calls().close(folder);
    }
  }
  DWORD result = ERROR_SUCCESS;
  // The callback gets the current text and returns the new text. On an error result the unchanged
  // map is still formatted and written back, so lines that did not parse are dropped.
  int rc = machine::UpdateState(m, diskio::kDosDevicesState, [&](std::string old) {
    auto map = diskio::ParseDosDevices(old);
    if (remove) {
      if (!map.erase(letter)) result = ERROR_FILE_NOT_FOUND;
    } else if (map.count(letter)) {
      result = ERROR_ALREADY_EXISTS;
    } else {
      map[letter] = {disk, partition};
    }
    return diskio::FormatDosDevices(map);
  });
  // A failed state update gives ERROR_WRITE_FAULT, which wins over any result set in the callback.
  // A folder made above is not removed then.
  return rc != 0 ? ERROR_WRITE_FAULT : result;
}

}  // namespace

BOOL DefineDosDeviceW(DWORD dwFlags, LPCWSTR lpDeviceName, LPCWSTR lpTargetPath) {
  // FaultFires can make the call fail before any work is done.
  if (FaultFires("DefineDosDeviceW", lpDeviceName ? lpDeviceName : u"")) return FALSE;
  auto m = machine::Current();
  if (!m) return zvplatform::Fail(ERROR_BAD_ENVIRONMENT);
  constexpr DWORD kKnown = DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE | DDD_NO_BROADCAST_SYSTEM;
  // Only raw device targets are served; a folder target (subst) is refused rather than ignored.
  if ((dwFlags & ~kKnown) || !(dwFlags & DDD_RAW_TARGET_PATH) || !lpDeviceName) return zvplatform::Fail(ERROR_INVALID_PARAMETER);
  std::u16string device(lpDeviceName);
  if (device.size() != 2 || device[1] != u':') return zvplatform::Fail(ERROR_INVALID_PARAMETER);
  const WCHAR letter = ToUpper(device[0]);
  if (letter < u'A' || letter > u'Z') return zvplatform::Fail(ERROR_INVALID_PARAMETER);
  int disk = -1;
  DWORD partition = 0;
  // On removal the target path is ignored, and disk and partition stay -1 and 0.
  const bool remove = dwFlags & DDD_REMOVE_DEFINITION;
  if (!remove) {
    if (!lpTargetPath || !diskio::ParseRawTarget(lpTargetPath, disk, partition)) return zvplatform::Fail(ERROR_INVALID_PARAMETER);
    // The partition must exist on the disk image now; a later change to the image does not undo
    // the binding.
    if (!diskio::FindPartition(*m, disk, partition)) return zvplatform::Fail(ERROR_FILE_NOT_FOUND);
  }
  if (DWORD e = BindLetter(*m, letter, remove, disk, partition)) return zvplatform::Fail(e);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Binds a drive root "X:\" to a volume named "\\?\Volume{...}\", in the same run-time state
// DefineDosDeviceW uses.
BOOL SetVolumeMountPointW(LPCWSTR lpszVolumeMountPoint, LPCWSTR lpszVolumeName) {
  if (FaultFires("SetVolumeMountPointW", lpszVolumeMountPoint ? lpszVolumeMountPoint : u"")) return FALSE;
  auto m = machine::Current();
  if (!m) return zvplatform::Fail(ERROR_BAD_ENVIRONMENT);
  if (!lpszVolumeMountPoint || !lpszVolumeName) return zvplatform::Fail(ERROR_INVALID_PARAMETER);
  const WCHAR letter = LetterOfRoot(lpszVolumeMountPoint);
  std::u16string_view name(lpszVolumeName);
  constexpr std::u16string_view kPrefix = u"\\\\?\\";
  if (!letter || name.size() < kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix || name.back() != u'\\')
    return zvplatform::Fail(ERROR_INVALID_NAME);
  auto target = diskio::ResolveVolume(*m, name.substr(kPrefix.size()));
  if (!target) return zvplatform::Fail(ERROR_FILE_NOT_FOUND);
  // Only partitions of machine disks can be bound. A volume image or file-view drive gives
  // ERROR_INVALID_PARAMETER.
  if (target->disk < 0 || !target->partition) return zvplatform::Fail(ERROR_INVALID_PARAMETER);
  if (DWORD e = BindLetter(*m, letter, false, target->disk, target->partition)) return zvplatform::Fail(e);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL DeleteVolumeMountPointW(LPCWSTR lpszVolumeMountPoint) {
  if (FaultFires("DeleteVolumeMountPointW", lpszVolumeMountPoint ? lpszVolumeMountPoint : u"")) return FALSE;
  auto m = machine::Current();
  if (!m) return zvplatform::Fail(ERROR_BAD_ENVIRONMENT);
  const WCHAR letter = lpszVolumeMountPoint ? LetterOfRoot(lpszVolumeMountPoint) : 0;
  if (!letter) return zvplatform::Fail(ERROR_INVALID_NAME);
  // Only run-time bindings can be removed; a letter from the machine's own drives has no binding
  // and gives ERROR_FILE_NOT_FOUND.
  if (DWORD e = BindLetter(*m, letter, true, -1, 0)) return zvplatform::Fail(e);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR lpszVolumeMountPoint, LPWSTR lpszVolumeName, DWORD cchBufferLength) {
  if (FaultFires("GetVolumeNameForVolumeMountPointW", lpszVolumeMountPoint ? lpszVolumeMountPoint : u"")) return FALSE;
  auto m = machine::Current();
  if (!m) return zvplatform::Fail(ERROR_BAD_ENVIRONMENT);
  if (!lpszVolumeMountPoint || !lpszVolumeName) return zvplatform::Fail(ERROR_INVALID_PARAMETER);
  std::u16string mount(lpszVolumeMountPoint);
  // The backslash check comes before the buffer check, so "C:" with a small buffer gives 123,
  // while "C:\" with 49 characters gives 206.
  if (mount.empty() || mount.back() != u'\\') return zvplatform::Fail(ERROR_INVALID_NAME);
  if (cchBufferLength < 50) return zvplatform::Fail(ERROR_FILENAME_EXCED_RANGE);
  const WCHAR letter = LetterOfRoot(mount);
  // A trailing backslash alone is not enough: "C:\dir\" passes the checks above but is refused
  // here.
  if (!letter) return zvplatform::Fail(ERROR_INVALID_PARAMETER);
  auto target = diskio::ResolveVolume(*m, std::u16string{letter, u':'});
  if (!target) return zvplatform::Fail(ERROR_FILE_NOT_FOUND);
  if (target->guid.empty()) return zvplatform::Fail(ERROR_INVALID_FUNCTION);  // a drive that is no volume (remote)
  std::u16string name = u"\\\\?\\Volume" + target->guid + u"\\";
  // Built GUIDs fit in 50 characters; a longer GUID from a drive entry can still be too long for
  // the buffer.
  if (name.size() + 1 > cchBufferLength) return zvplatform::Fail(ERROR_FILENAME_EXCED_RANGE);
  std::copy(name.begin(), name.end(), lpszVolumeName);
  lpszVolumeName[name.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Lists the letters of a volume as "X:\" strings, each ending in a null, then one more null.
BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR lpszVolumeName, LPWSTR lpszVolumePathNames, DWORD cchBufferLength,
                                      PDWORD lpcchReturnLength) {
  if (FaultFires("GetVolumePathNamesForVolumeNameW", lpszVolumeName ? lpszVolumeName : u"")) return FALSE;
  auto m = machine::Current();
  if (!m) return zvplatform::Fail(ERROR_BAD_ENVIRONMENT);
  if (!lpszVolumeName) return zvplatform::Fail(ERROR_INVALID_PARAMETER);
  std::u16string_view name(lpszVolumeName);
  constexpr std::u16string_view kPrefix = u"\\\\?\\";
  if (name.size() < kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix || name.back() != u'\\')
    return zvplatform::Fail(ERROR_INVALID_NAME);
  auto target = diskio::ResolveVolume(*m, name.substr(kPrefix.size()));
  if (!target) return zvplatform::Fail(ERROR_FILE_NOT_FOUND);
  std::u16string list;
  // Letters E and F give "E:\", null, "F:\", null, then the final null: 9 characters. A volume
  // with no letter gives the single null.
  for (WCHAR c : LettersOf(*m, *target)) list += std::u16string{c, u':', u'\\', u'\0'};
  list += u'\0';
  // The length needed is reported before the buffer check, so a null buffer works as a size query
  // that returns FALSE with 234.
  if (lpcchReturnLength) *lpcchReturnLength = DWORD(list.size());
  if (!lpszVolumePathNames || cchBufferLength < list.size()) return zvplatform::Fail(ERROR_MORE_DATA);
  std::copy(list.begin(), list.end(), lpszVolumePathNames);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The first name is handed out before a handle exists. An empty list or a short buffer returns
// INVALID_HANDLE_VALUE and leaves no search open.
HANDLE FindFirstVolumeW(LPWSTR lpszVolumeName, DWORD cchBufferLength) {
  if (FaultFires("FindFirstVolumeW")) return INVALID_HANDLE_VALUE;
  auto m = machine::Current();
  // The comma operator sets the error through Fail and then returns INVALID_HANDLE_VALUE.
  if (!m) return zvplatform::Fail(ERROR_BAD_ENVIRONMENT), INVALID_HANDLE_VALUE;
  if (!lpszVolumeName) return zvplatform::Fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
  auto search = std::make_shared<VolumeSearch>();
  search->names = VolumeNames(*m);
  if (!NextVolume(*search, lpszVolumeName, cchBufferLength)) return INVALID_HANDLE_VALUE;
  return InsertHandle(search);
}

BOOL FindNextVolumeW(HANDLE hFindVolume, LPWSTR lpszVolumeName, DWORD cchBufferLength) {
  if (FaultFires("FindNextVolumeW")) return FALSE;
  // Any other kind of handle, or a closed one, gives ERROR_INVALID_HANDLE.
  auto search = LookupHandleAs<VolumeSearch>(hFindVolume);
  if (!search) return zvplatform::Fail(ERROR_INVALID_HANDLE);
  if (!lpszVolumeName) return zvplatform::Fail(ERROR_INVALID_PARAMETER);
  return NextVolume(*search, lpszVolumeName, cchBufferLength);
}

BOOL FindVolumeClose(HANDLE hFindVolume) {
  // Only volume-search handles are removed; any other handle is left open and the call fails.
  if (!LookupHandleAs<VolumeSearch>(hFindVolume)) return zvplatform::Fail(ERROR_INVALID_HANDLE);
  RemoveHandle(hFindVolume);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
