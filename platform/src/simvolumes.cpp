// Formatting and converting the volumes of the machine's disks with the host's tools (sim/volumes.h).
// Sections: the region of a letter; host tools; splicing a scratch volume; format; convert.
//
// Every tool works on a scratch file or on the image through an offset, and writes only inside the
// partition's region: mkfs.fat --offset with the region's size, mkntfs on a scratch volume of the
// region's size copied into place. The scratch volume and the folder of a converted volume's files
// are made below the state folder's descriptor and handed to the tools as descriptors (their
// /proc/self/fd names), never by a path that a link put in a folder's place could lead elsewhere.
#include "sim/volumes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "host/host.h"
#include "host/processes.h"
#include "machine/disks.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "platform/src/ntfsrecord.h"
#include "platform/src/rawdisks.h"
#include "win/text.h"

namespace zvsim {
namespace {

namespace zm = zvplatform::machine;
namespace host = zvplatform::host;
using zvplatform::Utf16ToUtf8;

// ---- the region of a letter

struct Region {
  std::string image;   // host path of the disk image
  std::uint64_t offset = 0, length = 0;
  DWORD sectorsPerTrack = 63, heads = 255, bytesPerSector = 512;
  std::string folder;  // host folder of the letter's file view
  std::shared_ptr<const zm::Machine> machine;
};

bool Fail(std::string* message, std::string text) {
  if (message) *message = std::move(text);
  return false;
}

bool RegionOf(char16_t letter, Region* out, std::string* message) {
  const auto m = zm::Current();
  if (!m) return Fail(message, "no simulated machine: " + zm::MachineError());
  letter = zvplatform::ToUpper(letter);
  const std::string name = Utf16ToUtf8(std::u16string{letter, u':'});
  auto target = zvplatform::diskio::ResolveVolume(*m, std::u16string{letter, u':'});
  if (!target || target->disk < 0 || target->partition == 0)
    return Fail(message, name + " is bound to no partition of a disk");
  auto place = zvplatform::diskio::FindPartition(*m, target->disk, target->partition);
  zm::DiskInfo disk;
  if (!place || !zm::FindDisk(*m, target->disk, disk)) return Fail(message, name + ": the partition cannot be read");
  const zm::DriveInfo* drive = m->Drive(letter);
  if (!drive || drive->kind == zm::DriveKind::None) drive = zm::RuntimeDrive(*m, letter);
  out->image = disk.image;
  out->offset = place->offset;
  out->length = place->length;
  out->sectorsPerTrack = disk.sectorsPerTrack;
  out->heads = disk.heads;
  out->bytesPerSector = disk.bytesPerSector;
  out->folder = drive ? drive->folder : std::string();
  out->machine = m;
  return true;
}

// The name of this process's scratch in the state folder.
std::string ScratchName() { return "format." + std::to_string(host::Calls().getpid()); }

// ---- host tools

// Descriptors handed to a tool are its 3, 4, ... in the order given.
constexpr int kFirstFd = 3;

bool Run(std::vector<std::string> argv, std::string* message, const std::vector<int>& passed = {}) {
  // mtools would refuse a volume whose geometry it does not expect of a floppy or a disk.
  // Their banners are not the output of the program that asked for the volume.
  const std::string name = argv[0];
  argv.erase(argv.begin());
  // Their warnings (a lowercase label, a volume that is no block device) are no failure: said only
  // with the failure they explain.
  std::string said;
  const int code = host::RunSystemTool(name, argv, {"MTOOLS_SKIP_CHECK=1", "LC_ALL=C"}, &said, passed);
  if (code == -ENOENT) return Fail(message, name + " is not installed on the host");
  if (code < 0) return Fail(message, name + " could not be started");
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  if (code != 0)
    return Fail(message, name + " failed with exit code " + std::to_string(code) + (said.empty() ? "" : ": " + said));
  return true;
}

// ---- splicing a scratch volume

// Through memcmp: a byte loop costs seconds per volume in unoptimised builds.
bool AllZero(const char* p, std::size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

// Copies the scratch volume over the region; blocks of zeros are written only where the image
// holds something else, so a sparse image stays sparse.

bool Splice(const Region& r, int src, std::string* message) {
  auto& h = host::Calls();
  const int dst = h.open(r.image.c_str(), host::kRead | host::kWrite, 0);
  bool ok = src >= 0 && dst >= 0;
  std::vector<char> buf(1 << 20), old(1 << 20);
  for (std::uint64_t done = 0; ok && done < r.length;) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(buf.size(), r.length - done));
    const std::int64_t n = h.pread(src, buf.data(), want, done);
    if (n <= 0) break;
    const bool zero = AllZero(buf.data(), std::size_t(n));
    bool write = !zero;
    if (zero) {
      const std::int64_t o = h.pread(dst, old.data(), std::size_t(n), r.offset + done);
      write = o < 0 || !AllZero(old.data(), std::size_t(o));
    }
    if (write) ok = h.pwrite(dst, buf.data(), std::size_t(n), r.offset + done) == n;
    done += std::uint64_t(n);
  }
  if (ok && dst >= 0) ok = h.fsync(dst) == 0;
  if (dst >= 0) h.close(dst);
  return ok || Fail(message, "the new volume could not be written into the disk image");
}

// A scratch file of the region's size in the state folder, named by nothing once it is made (its
// name goes at once, with whatever a link or a crashed run left under it), so that no process can
// reach it but through this one's descriptor. The descriptor, or -1.
int MakeScratch(const Region& r) {
  auto& h = host::Calls();
  const zvplatform::HostFd state(r.machine->OpenStateFolder());
  if (state.fd < 0) return -1;
  const std::string name = ScratchName();
  h.unlinkAt(state.fd, name.c_str(), false);
  const int fd = h.openAt(state.fd, name.c_str(), host::kRead | host::kWrite | host::kCreate | host::kExclusive | host::kNoFollow, 0600);
  if (fd < 0) return -1;
  h.unlinkAt(state.fd, name.c_str(), false);
  if (h.ftruncate(fd, r.length) < 0) {
    h.close(fd);
    return -1;
  }
  return fd;
}

// A fresh NTFS volume of the region's size in the scratch open as `scratch`, its boot sector placed
// as on the disk.
bool MakeNtfs(const Region& r, int scratch, const std::string& label, std::string* message) {
  if (scratch < 0) return Fail(message, "no room for a scratch volume");
  std::vector<std::string> argv{"mkntfs", "-q", "-F", "-f", "-s", std::to_string(r.bytesPerSector), "-p",
                                std::to_string(r.offset / r.bytesPerSector), "-H", std::to_string(r.heads), "-S",
                                std::to_string(r.sectorsPerTrack)};
  if (!label.empty()) argv.insert(argv.end(), {"-L", label});
  argv.push_back(host::FdEntry(kFirstFd));
  return Run(argv, message, {scratch});
}

// Empties the letter's file view: a new volume holds no files. The folder is the one the letter's
// files are reached through (the folder the machine holds where a link has taken its place), its
// entries removed through its descriptor and never followed.
void EmptyFolder(char16_t letter) {
  zvplatform::ResolvedPath root;
  if (zvplatform::ResolvePath(std::u16string{letter, u':', u'\\'}, &root) != 0) return;
  const zvplatform::HostFd folder(zvplatform::OpenResolved(root, host::kRead | host::kDirectory, 0));
  std::vector<host::DirEntry> entries;
  if (folder.fd < 0 || host::Calls().listDirAt(folder.fd, &entries) < 0) return;
  for (const auto& e : entries) host::RemoveTreeAt(folder.fd, e.name);
}

// The 11-byte volume label of a FAT boot sector, blanks trimmed; empty for "NO NAME".
std::string FatLabel(const Region& r) {
  BYTE s[512] = {};
  const int fd = host::Calls().open(r.image.c_str(), host::kRead, 0);
  if (fd < 0) return std::string();
  const bool read = host::Calls().pread(fd, s, sizeof s, r.offset) == std::int64_t(sizeof s);
  host::Calls().close(fd);
  if (!read) return std::string();
  const bool fat32 = s[0x42] == 0x29;
  std::string label(reinterpret_cast<const char*>(s + (fat32 ? 0x47 : 0x2B)), 11);
  while (!label.empty() && label.back() == ' ') label.pop_back();
  return label == "NO NAME" ? std::string() : label;
}

// ---- labels

std::uint16_t Get16(const BYTE* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t Get32(const BYTE* p) { return std::uint32_t(Get16(p)) | std::uint32_t(Get16(p + 2)) << 16; }
void Put16(BYTE* p, std::uint32_t v) {
  p[0] = BYTE(v);
  p[1] = BYTE(v >> 8);
}
void Put32(BYTE* p, std::uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// NTFS layout used here: the boot sector gives the bytes per sector (0x0B), sectors per cluster
// (0x0D), the clusters of $MFT (0x30) and $MFTMirr (0x38) and the size of a record (0x40: clusters,
// or 2^-n bytes when negative). A record starts "FILE", with its update sequence (offset 0x04, count
// 0x06: the sequence number, then the saved last two bytes of each 512-byte stride), its first
// attribute (0x14) and the bytes in use (0x18) and allocated (0x1C). An attribute: type, length,
// resident flag (0x08); a resident one its value length (0x10) and offset (0x14). Type 0x60 is
// $VOLUME_NAME, UTF-16LE; 0xFFFFFFFF ends the list.
constexpr std::size_t kStride = 512;
constexpr std::size_t kHeaderFields = 0x28;
constexpr std::uint64_t kVolumeRecord = 3;
constexpr std::uint32_t kVolumeName = 0x60, kEndOfAttributes = 0xFFFFFFFF;

// The file system the boot sector of the region `letter` is bound to (RegionOf found it) names;
// empty when it names none.
std::u16string BootSectorFileSystem(char16_t letter) {
  const auto m = zm::Current();
  auto target = zvplatform::diskio::ResolveVolume(*m, std::u16string{zvplatform::ToUpper(letter), u':'});
  std::u16string fs;
  DWORD serial = 0;
  if (!target || !zvplatform::diskio::BootSectorVolumeInfo(*m, target->disk, target->partition, &fs, &serial)) return {};
  return fs;
}

bool IsFatVolume(char16_t letter) {
  const std::u16string fs = BootSectorFileSystem(letter);
  return fs == u"FAT" || fs == u"FAT32";
}

}  // namespace

bool SetNtfsVolumeName(BYTE* rec, std::size_t size, const std::u16string& label) {
  if (size < kStride || std::memcmp(rec, "FILE", 4) != 0) return false;
  const std::size_t usa = Get16(rec + 0x04), strides = Get16(rec + 0x06);
  // The update sequence array lies between the header's fixed fields (the last, at 0x28) and the
  // first attribute: anywhere else its numbers would land on the fields or the values edited here.
  const std::size_t firstAttribute = Get16(rec + 0x14);
  if (strides < 2 || strides - 1 != size / kStride || usa < kHeaderFields || usa + 2 * strides > firstAttribute ||
      firstAttribute > size)
    return false;
  const std::uint16_t usn = Get16(rec + usa);
  for (std::size_t i = 1; i < strides; ++i) {
    BYTE* end = rec + i * kStride - 2;
    if (Get16(end) != usn) return false;  // a torn record: leave it alone
    std::memcpy(end, rec + usa + 2 * i, 2);
  }
  const std::uint32_t used = Get32(rec + 0x18), allocated = Get32(rec + 0x1C);
  if (used > size || allocated > size) return false;
  std::size_t at = firstAttribute;
  while (at + 0x18 <= used && Get32(rec + at) != kEndOfAttributes) {
    const std::uint32_t length = Get32(rec + at + 4);
    if (length < 0x18 || at + length > used) return false;
    if (Get32(rec + at) == kVolumeName && rec[at + 8] == 0) {
      const std::size_t valueAt = Get16(rec + at + 0x14);
      const std::size_t bytes = label.size() * 2;
      const std::size_t newLength = (valueAt + bytes + 7) / 8 * 8;
      if (valueAt < 0x18 || valueAt > length || used - length + newLength > allocated) return false;
      std::memmove(rec + at + newLength, rec + at + length, used - at - length);
      std::memset(rec + at + valueAt, 0, newLength - valueAt);
      for (std::size_t i = 0; i < label.size(); ++i) Put16(rec + at + valueAt + 2 * i, label[i]);
      Put32(rec + at + 4, std::uint32_t(newLength));
      Put32(rec + at + 0x10, std::uint32_t(bytes));
      const std::uint32_t nowUsed = std::uint32_t(used - length + newLength);
      if (nowUsed < used) std::memset(rec + nowUsed, 0, used - nowUsed);
      Put32(rec + 0x18, nowUsed);
      // A new update sequence number (never 0 nor 0xFFFF), saved bytes, and the number at each end.
      std::uint16_t next = std::uint16_t(usn + 1);
      if (next == 0 || next == 0xFFFF) next = 1;
      Put16(rec + usa, next);
      for (std::size_t i = 1; i < strides; ++i) {
        BYTE* end = rec + i * kStride - 2;
        std::memcpy(rec + usa + 2 * i, end, 2);
        Put16(end, next);
      }
      return true;
    }
    at += length;
  }
  return false;
}

namespace {

bool WriteNtfsLabel(const Region& r, const std::u16string& label, std::string* message) {
  auto& h = host::Calls();
  const int fd = h.open(r.image.c_str(), host::kRead | host::kWrite, 0);
  if (fd < 0) return Fail(message, "the disk image cannot be opened");
  BYTE boot[512] = {};
  bool ok = h.pread(fd, boot, sizeof boot, r.offset) == std::int64_t(sizeof boot);
  const std::uint64_t cluster = std::uint64_t(Get16(boot + 0x0B)) * boot[0x0D];
  const auto perRecord = static_cast<std::int8_t>(boot[0x40]);
  const std::uint64_t recordSize =
      perRecord > 0 ? cluster * std::uint64_t(perRecord) : (perRecord > -31 ? std::uint64_t(1) << -perRecord : 0);
  ok = ok && cluster && recordSize >= kStride && recordSize <= 65536 && recordSize % kStride == 0;
  std::vector<BYTE> record(ok ? std::size_t(recordSize) : 0);
  std::uint64_t lcn[2] = {0, 0};
  std::memcpy(&lcn[0], boot + 0x30, 8);
  std::memcpy(&lcn[1], boot + 0x38, 8);
  for (std::uint64_t first : lcn) {
    const std::uint64_t at = first * cluster + kVolumeRecord * recordSize;
    ok = ok && at + recordSize <= r.length && h.pread(fd, record.data(), record.size(), r.offset + at) == std::int64_t(record.size()) &&
         SetNtfsVolumeName(record.data(), record.size(), label) &&
         h.pwrite(fd, record.data(), record.size(), r.offset + at) == std::int64_t(record.size());
  }
  ok = ok && h.fsync(fd) == 0;
  h.close(fd);
  return ok || Fail(message, "the $Volume record of the NTFS volume cannot be written");
}

}  // namespace

// ---- labels

LabelResult LabelVolume(char16_t letter, std::u16string_view label, std::string* message) {
  Region r;
  if (!RegionOf(letter, &r, nullptr)) return LabelResult::kNotOnADisk;
  const std::u16string fs = BootSectorFileSystem(letter);
  if (fs == u"NTFS")
    return WriteNtfsLabel(r, std::u16string(label), message) ? LabelResult::kWritten : LabelResult::kFailed;
  if (fs != u"FAT" && fs != u"FAT32") return LabelResult::kNotOnADisk;
  const std::string fat = r.image + "@@" + std::to_string(r.offset);
  const bool ok = label.empty() ? Run({"mlabel", "-c", "-i", fat, "::"}, message)
                                : Run({"mlabel", "-i", fat, "::" + Utf16ToUtf8(label)}, message);
  return ok ? LabelResult::kWritten : LabelResult::kFailed;
}

// ---- format

bool FormatVolume(char16_t letter, std::u16string_view fileSystem, std::u16string_view label, std::string* message) {
  Region r;
  if (!RegionOf(letter, &r, message)) return false;
  const std::u16string fs = zvplatform::ToUpper(fileSystem);
  bool ok = false;
  if (fs == u"NTFS") {
    const zvplatform::HostFd scratch(MakeScratch(r));
    ok = MakeNtfs(r, scratch.fd, Utf16ToUtf8(label), message) && Splice(r, scratch.fd, message);
  } else if (fs == u"FAT32" || fs == u"FAT") {
    std::vector<std::string> argv{"mkfs.fat", "-F", fs == u"FAT32" ? "32" : "16", "--offset",
                                  std::to_string(r.offset / r.bytesPerSector), "-h",
                                  std::to_string(r.offset / r.bytesPerSector), "-S", std::to_string(r.bytesPerSector)};
    if (!label.empty()) argv.insert(argv.end(), {"-n", Utf16ToUtf8(label)});
    argv.insert(argv.end(), {r.image, std::to_string(r.length / 1024)});
    ok = Run(argv, message);
  } else {
    return Fail(message, "unknown file system " + Utf16ToUtf8(fileSystem));
  }
  if (ok && !r.folder.empty()) EmptyFolder(zvplatform::ToUpper(letter));
  return ok;
}

// ---- convert

bool ConvertVolumeToNtfs(char16_t letter, std::string* message) {
  Region r;
  if (!RegionOf(letter, &r, message)) return false;
  if (!IsFatVolume(letter)) return Fail(message, "the volume is not a FAT volume");
  // The files come out first; nothing is written before they are all out and can all go back. Their
  // folder (mode 0700) is made and entered below the state folder's descriptor, and the tools reach
  // it through this process's descriptor of it.
  auto& h = host::Calls();
  const zvplatform::HostFd state(r.machine->OpenStateFolder());
  if (state.fd < 0) return Fail(message, "the machine's state folder cannot be opened");
  const std::string name = ScratchName() + ".files";
  host::RemoveTreeAt(state.fd, name);
  const int made = h.mkdirAt(state.fd, name.c_str(), 0700);
  const zvplatform::HostFd files(made < 0 ? made : h.openAt(state.fd, name.c_str(), host::kRead | host::kDirectory | host::kNoFollow, 0));
  if (files.fd < 0) return Fail(message, "no room for the volume's files");
  const std::string fat = r.image + "@@" + std::to_string(r.offset);
  std::vector<host::DirEntry> entries;
  bool ok = Run({"mcopy", "-s", "-n", "-m", "-i", fat, "::/", host::FdEntry(kFirstFd) + "/"}, message, {files.fd}) &&
            h.listDirAt(files.fd, &entries) >= 0;
  for (const auto& e : entries)
    if (ok && e.isDir) ok = Fail(message, "the volume holds folders, which cannot be converted here; nothing was changed");
  const zvplatform::HostFd scratch(ok ? MakeScratch(r) : -1);
  if (ok) ok = MakeNtfs(r, scratch.fd, FatLabel(r), message);
  for (const auto& e : entries)
    if (ok)
      ok = Run({"ntfscp", "-q", "-f", "-t", host::FdEntry(kFirstFd), host::FdEntry(kFirstFd + 1) + "/" + e.name, e.name},
               message, {scratch.fd, files.fd});
  if (ok) ok = Splice(r, scratch.fd, message);
  host::RemoveTreeAt(state.fd, name);
  return ok;
}

// ---- rename

namespace {

// "dir\\name" as mtools names it on the volume: "::/dir/name".
std::string ToolPath(std::u16string_view path) {
  std::string out = "::/" + Utf16ToUtf8(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace

bool RenameInRawView(char16_t letter, std::u16string_view from, std::u16string_view to, std::string* message) {
  // A drive of the machine's description on no partition has no raw view, and no letter bound at
  // run time stands for it (a letter is bound only where the description has no drive): known
  // without the machine's state, which every rename would otherwise read under its lock.
  if (const auto m = zm::Current()) {
    const zm::DriveInfo* d = m->Drive(zvplatform::ToUpper(letter));
    if (d && d->kind != zm::DriveKind::None && (d->disk < 0 || d->partition <= 0)) return true;
  }
  Region r;
  if (!RegionOf(letter, &r, nullptr) || !IsFatVolume(letter)) return true;
  const std::string fat = r.image + "@@" + std::to_string(r.offset);
  const std::string source = ToolPath(from), goal = ToolPath(to);
  // mren refuses a name that differs from the old one only in case: it goes through a passing name
  // beside it, unique to this process.
  // A failure of the one step leaves both names as they were: the raw view did not hold the file.
  if (!zvplatform::EqualsNoCase(from, to)) {
    // The file view has replaced a file of the new name (MOVEFILE_REPLACE_EXISTING): so does the raw one.
    Run({"mren", "-D", "o", "-i", fat, source, goal}, nullptr);
    return true;
  }
  const std::size_t cut = goal.find_last_of('/');
  const std::string passing = goal.substr(0, cut + 1) + "zv" + std::to_string(host::Calls().getpid() % 100000) + ".ren";
  if (!Run({"mren", "-i", fat, source, passing}, nullptr)) return true;
  if (Run({"mren", "-i", fat, passing, goal}, message)) return true;
  Run({"mren", "-i", fat, passing, source}, nullptr);
  return false;
}

}  // namespace zvsim
