// The drives' capacity accounting: what a tree occupies in the drive's clusters, walked below the
// folder the machine holds for the drive, and whether a write still fits a drive with a capacity.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "format/fat.h"
#include "platform/src/filecore.h"
#include "platform/src/rawdisks.h"
#include "win/text.h"

namespace zvplatform::filecore {

namespace {

std::uint64_t Up(std::uint64_t bytes, DWORD cluster) { return cluster ? (bytes + cluster - 1) / cluster * cluster : bytes; }

}  // namespace

namespace {

// TreeBytes of the folder open as `folderFd`: each entry below it, never by a path, so that a
// folder swapped for a link meanwhile is not walked into.
std::uint64_t TreeBytesAt(int folderFd, DWORD cluster) {
  host::HostCalls& h = host::Calls();
  std::vector<host::DirEntry> entries;
  h.listDirAt(folderFd, &entries);
  std::uint64_t sum = 0, folder = zvformat::fat::dir::kDotEntriesBytes;
  for (const host::DirEntry& e : entries) {
    folder += zvformat::fat::dir::NameEntriesBytes(Utf8ToUtf16(e.name).size());
    host::Stat st;
    if (h.fstatAt(folderFd, e.name.c_str(), &st) < 0) continue;
    if (st.isRegular) sum += Up(st.size, cluster);
    if (!st.isDir) continue;
    const HostFd below(h.openAt(folderFd, e.name.c_str(), host::kPathOnly | host::kDirectory | host::kNoLinks, 0));
    if (below.fd >= 0) sum += TreeBytesAt(below.fd, cluster);
  }
  return cluster ? sum + Up(folder, cluster) : sum;
}

// The folder `path` at or below the root of a drive or share of the machine, opened below the
// folder the machine holds for that root with no link on the way; -1 when it cannot be (a link has
// taken a folder's place since). The caller closes it.
int OpenBelowHeldRoot(const std::string& path) {
  const auto m = zm::Current();
  if (!m) return -1;
  for (const zm::DriveInfo& d : m->Drives()) {
    if (d.folder.empty() || path.compare(0, d.folder.size(), d.folder) != 0 ||
        (path.size() > d.folder.size() && path[d.folder.size()] != '/'))
      continue;
    const int root = m->HeldFolder(d.folder);
    if (root < 0) return -1;
    const std::string below = path.size() > d.folder.size() ? path.substr(d.folder.size() + 1) : ".";
    return host::Calls().openAt(root, below.c_str(), host::kPathOnly | host::kDirectory | host::kNoLinks, 0);
  }
  return -1;
}

}  // namespace

std::uint64_t TreeBytes(const std::string& path, DWORD cluster) {
  const HostFd folder(OpenBelowHeldRoot(path));
  return folder.fd < 0 ? 0 : TreeBytesAt(folder.fd, cluster);
}

DWORD ClusterOf(const zm::DriveInfo* drive) {
  if (!drive || drive->disk < 0 || drive->partition <= 0) return 0;
  auto m = zm::Current();
  diskio::BootSectorInfo info;
  return m && diskio::ReadBootSector(*m, drive->disk, DWORD(drive->partition), &info) ? info.clusterBytes : 0;
}

namespace {

// The bytes in use on each drive with a capacity: walked once per machine, then counted up by
// this process's growth. Shrinking is not counted, so the count only errs high, and a walk again
// decides whenever the count says a change does not fit.
struct DriveUsage {
  std::mutex mu;
  std::weak_ptr<const zm::Machine> machine;
  const zm::Machine* seen = nullptr;
  struct Use {
    std::uint64_t bytes = 0;
    DWORD cluster = 0;
  };
  std::map<std::string, Use> used;
};

}  // namespace

namespace {

// Bytes of the entries of the folder at `path`, listed below the drive's folder as TreeBytes walks.
std::uint64_t FolderEntries(const std::string& path) {
  std::vector<host::DirEntry> entries;
  const HostFd folder(OpenBelowHeldRoot(path));
  if (folder.fd >= 0) host::Calls().listDirAt(folder.fd, &entries);
  std::uint64_t bytes = zvformat::fat::dir::kDotEntriesBytes;
  for (const host::DirEntry& e : entries) bytes += zvformat::fat::dir::NameEntriesBytes(Utf8ToUtf16(e.name).size());
  return bytes;
}

}  // namespace

bool Fits(const zm::DriveInfo* drive, std::uint64_t from, std::uint64_t to, const std::string* newFile) {
  if (!drive || !drive->capacity || (to <= from && !newFile)) return true;
  static DriveUsage& u = *new DriveUsage;
  std::lock_guard<std::mutex> lock(u.mu);
  auto current = zm::Current();
  if (u.machine.lock() != current || u.seen != current.get()) {
    u.used.clear();
    u.machine = current;
    u.seen = current.get();
  }
  auto it = u.used.find(drive->folder);
  if (it == u.used.end()) {
    const DWORD cluster = ClusterOf(drive);
    it = u.used.insert_or_assign(drive->folder, DriveUsage::Use{TreeBytes(drive->folder, cluster), cluster}).first;
  }
  DriveUsage::Use& use = it->second;
  const std::uint64_t content = to > from ? Up(to, use.cluster) - Up(from, use.cluster) : 0;
  // A file's first bytes may also have taken its folder a cluster more for its entries: counted,
  // so that the count still errs high.
  const std::uint64_t grow = content + (use.cluster && (from == 0 || newFile) ? use.cluster : 0);
  if (use.bytes + grow <= *drive->capacity) {
    use.bytes += grow;
    return true;
  }
  // The walk decides, exactly: the file's clusters, and a new file's entries in its folder.
  use.bytes = TreeBytes(drive->folder, use.cluster);
  std::uint64_t exact = content;
  if (newFile && use.cluster) {
    const std::string folder = newFile->substr(0, newFile->find_last_of('/'));
    const std::uint64_t before = FolderEntries(folder);
    exact += Up(before + zvformat::fat::dir::NameEntriesBytes(
                             Utf8ToUtf16(newFile->substr(newFile->find_last_of('/') + 1)).size()),
                use.cluster) -
             Up(before, use.cluster);
  }
  if (use.bytes + exact > *drive->capacity) return false;
  use.bytes += exact;
  return true;
}

}  // namespace zvplatform::filecore
