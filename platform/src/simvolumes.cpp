// Formatting and converting the volumes of the machine's disks with the host's tools (sim/volumes.h).
// Sections: the region of a letter; host tools; splicing a scratch volume; format; convert.
//
// Every tool works on a scratch file or on the image through an offset, and writes only inside the
// partition's region: mkfs.fat --offset with the region's size, mkntfs on a scratch volume of the
// region's size copied into place.
#include "sim/volumes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "host/processes.h"
#include "machine/disks.h"
#include "machine/machine.h"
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
  std::string scratch;  // a scratch path of this process in the machine state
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
  out->scratch = m->HostPath(m->Folders().state) + "/format." + std::to_string(host::Calls().getpid());
  return true;
}

// ---- host tools

bool Run(std::vector<std::string> argv, std::string* message) {
  // mtools would refuse a volume whose geometry it does not expect of a floppy or a disk.
  // Their banners are not the output of the program that asked for the volume.
  const std::string name = argv[0];
  argv.erase(argv.begin());
  const int code = host::RunSystemTool(name, argv, {"MTOOLS_SKIP_CHECK=1", "LC_ALL=C"});
  if (code == -ENOENT) return Fail(message, name + " is not installed on the host");
  if (code < 0) return Fail(message, name + " could not be started");
  if (code != 0) return Fail(message, name + " failed with exit code " + std::to_string(code));
  return true;
}

// ---- splicing a scratch volume

// Copies the scratch volume over the region; blocks of zeros are written only where the image
// holds something else, so a sparse image stays sparse.
bool Splice(const Region& r, const std::string& scratch, std::string* message) {
  auto& h = host::Calls();
  const int src = h.open(scratch.c_str(), host::kRead, 0);
  const int dst = h.open(r.image.c_str(), host::kRead | host::kWrite, 0);
  bool ok = src >= 0 && dst >= 0;
  std::vector<char> buf(1 << 20), old(1 << 20);
  for (std::uint64_t done = 0; ok && done < r.length;) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(buf.size(), r.length - done));
    const std::int64_t n = h.pread(src, buf.data(), want, done);
    if (n <= 0) break;
    const bool zero = std::all_of(buf.begin(), buf.begin() + n, [](char c) { return c == 0; });
    bool write = !zero;
    if (zero) {
      const std::int64_t o = h.pread(dst, old.data(), std::size_t(n), r.offset + done);
      write = o < 0 || !std::all_of(old.begin(), old.begin() + std::max<std::int64_t>(o, 0), [](char c) { return c == 0; });
    }
    if (write) ok = h.pwrite(dst, buf.data(), std::size_t(n), r.offset + done) == n;
    done += std::uint64_t(n);
  }
  if (ok && dst >= 0) ok = h.fsync(dst) == 0;
  if (src >= 0) h.close(src);
  if (dst >= 0) h.close(dst);
  return ok || Fail(message, "the new volume could not be written into the disk image");
}

// A fresh NTFS volume of the region's size in the scratch file, its boot sector placed as on the disk.
bool MakeNtfs(const Region& r, const std::string& label, std::string* message) {
  auto& h = host::Calls();
  h.unlink(r.scratch.c_str());
  const int fd = h.open(r.scratch.c_str(), host::kWrite | host::kCreate | host::kTruncate, 0600);
  if (fd < 0 || h.ftruncate(fd, r.length) < 0) {
    if (fd >= 0) h.close(fd);
    return Fail(message, "no room for a scratch volume");
  }
  h.close(fd);
  std::vector<std::string> argv{"mkntfs", "-q", "-F", "-f", "-s", std::to_string(r.bytesPerSector), "-p",
                                std::to_string(r.offset / r.bytesPerSector), "-H", std::to_string(r.heads), "-S",
                                std::to_string(r.sectorsPerTrack)};
  if (!label.empty()) argv.insert(argv.end(), {"-L", label});
  argv.push_back(r.scratch);
  return Run(argv, message);
}

// Empties the letter's file view: a new volume holds no files.
void EmptyFolder(const std::string& folder) {
  if (folder.empty()) return;
  std::vector<host::DirEntry> entries;
  if (host::Calls().listDir(folder.c_str(), &entries) < 0) return;
  for (const auto& e : entries) host::RemoveTree(folder + "/" + e.name);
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

// Whether the boot sector of the region `letter` is bound to (RegionOf found it) says FAT.
bool IsFatVolume(char16_t letter) {
  const auto m = zm::Current();
  auto target = zvplatform::diskio::ResolveVolume(*m, std::u16string{zvplatform::ToUpper(letter), u':'});
  std::u16string fs;
  DWORD serial = 0;
  return target && zvplatform::diskio::BootSectorVolumeInfo(*m, target->disk, target->partition, &fs, &serial) &&
         (fs == u"FAT" || fs == u"FAT32");
}

}  // namespace

// ---- format

bool FormatVolume(char16_t letter, std::u16string_view fileSystem, std::u16string_view label, std::string* message) {
  Region r;
  if (!RegionOf(letter, &r, message)) return false;
  const std::u16string fs = zvplatform::ToUpper(fileSystem);
  bool ok = false;
  if (fs == u"NTFS") {
    ok = MakeNtfs(r, Utf16ToUtf8(label), message) && Splice(r, r.scratch, message);
    host::Calls().unlink(r.scratch.c_str());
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
  if (ok) EmptyFolder(r.folder);
  return ok;
}

// ---- convert

bool ConvertVolumeToNtfs(char16_t letter, std::string* message) {
  Region r;
  if (!RegionOf(letter, &r, message)) return false;
  if (!IsFatVolume(letter)) return Fail(message, "the volume is not a FAT volume");
  // The files come out first; nothing is written before they are all out and can all go back.
  const std::string files = r.scratch + ".files";
  host::RemoveTree(files);
  host::MakeDirs(files, 0700);
  const std::string fat = r.image + "@@" + std::to_string(r.offset);
  std::vector<host::DirEntry> entries;
  bool ok = Run({"mcopy", "-s", "-n", "-m", "-i", fat, "::/", files + "/"}, message) &&
            host::Calls().listDir(files.c_str(), &entries) >= 0;
  for (const auto& e : entries)
    if (ok && e.isDir) ok = Fail(message, "the volume holds folders, which cannot be converted here; nothing was changed");
  if (ok) ok = MakeNtfs(r, FatLabel(r), message);
  for (const auto& e : entries)
    if (ok) ok = Run({"ntfscp", "-q", "-f", "-t", r.scratch, files + "/" + e.name, e.name}, message);
  if (ok) ok = Splice(r, r.scratch, message);
  host::Calls().unlink(r.scratch.c_str());
  host::RemoveTree(files);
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
  Region r;
  if (!RegionOf(letter, &r, nullptr) || !IsFatVolume(letter)) return true;
  const std::string fat = r.image + "@@" + std::to_string(r.offset);
  const std::string source = ToolPath(from), goal = ToolPath(to);
  // mren refuses a name that differs from the old one only in case: it goes through a passing name
  // beside it, unique to this process.
  // A failure of the one step leaves both names as they were: the raw view did not hold the file.
  if (!zvplatform::EqualsNoCase(from, to)) {
    Run({"mren", "-i", fat, source, goal}, nullptr);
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
