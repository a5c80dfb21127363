// Medium units. The image's figures follow how the image builder lays an image out (ISO 9660 level
// 2 without version numbers, Joliet with long names, no Rock Ridge): 16 sectors of system area,
// the primary and Joliet volume descriptors and the terminator, then for each hierarchy its
// directories and its two path tables, a sector that empty files share, and the files' content
// from sector 33 at the earliest; El Torito adds its record and catalog.
#include "splitter/mediumunits.h"

#include <algorithm>

#include "format/fat.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {

constexpr LONGLONG kSector = 2048;
constexpr LONGLONG kSystemArea = 16;
constexpr LONGLONG kDescriptors = 3;       // primary, Joliet, terminator
constexpr LONGLONG kBootSectors = 2;       // El Torito record and catalog
constexpr LONGLONG kFirstContent = 33;     // where content starts at the earliest
constexpr int kDotRecords = 68;            // "." and ".." of every directory
constexpr int kIsoNameMost = 31;           // ISO 9660 level 2
constexpr int kJolietNameMost = 103;       // Joliet long names
constexpr LONGLONG kRootPathEntry = 10;    // a path-table entry of the root, in either hierarchy

LONGLONG Up(LONGLONG n, LONGLONG unit) { return unit > 0 ? (n + unit - 1) / unit * unit : n; }
LONGLONG Sectors(LONGLONG bytes) { return (bytes + kSector - 1) / kSector; }

// A directory record with an identifier of `bytes`, padded to an even length.
int Record(int bytes) { return 33 + bytes + ((33 + bytes) & 1); }
int PathEntry(int bytes) { return 8 + bytes + (bytes & 1); }

bool DCharacter(WCHAR c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// Length of the ISO 9660 name of a name kept as it is (upper case, a dot added to a file name
// without extension); -1 when characters change or the name is cut, which may also make the
// builder number it.
int IsoLength(std::u16string_view name, bool isFolder) {
  int dots = 0;
  for (WCHAR c : name) {
    if (c == u'.') {
      ++dots;
    } else if (!DCharacter(c)) {
      return -1;
    }
  }
  if (isFolder ? dots > 0 : (dots > 1 || name.empty() || name.front() == u'.' || name.back() == u'.')) return -1;
  const auto length = static_cast<int>(name.size()) + (!isFolder && dots == 0 ? 1 : 0);
  return length <= kIsoNameMost ? length : -1;
}

// A name's entries in a folder of a disk volume, and what every folder holds before them.
LONGLONG VolumeEntries(std::u16string_view name) {
  return static_cast<LONGLONG>(zvformat::fat::dir::NameEntriesBytes(name.size()));
}
constexpr auto kVolumeDots = static_cast<LONGLONG>(zvformat::fat::dir::kDotEntriesBytes);

int JolietBytes(std::u16string_view name) { return 2 * std::min(static_cast<int>(name.size()), kJolietNameMost); }

int IsoRecord(std::u16string_view name, bool isFolder, bool& changed) {
  const int length = IsoLength(name, isFolder);
  if (length < 0) changed = true;
  return Record(length < 0 ? kIsoNameMost : length);
}

int IsoPathEntry(std::u16string_view name) {
  const int length = IsoLength(name, true);
  return PathEntry(length < 0 ? kIsoNameMost : length);
}

// Sectors of a directory whose records are all of `record` bytes.
LONGLONG Uniform(LONGLONG count, int record) {
  const LONGLONG first = (kSector - kDotRecords) / record;
  if (count <= first) return 1;
  const LONGLONG per = kSector / record;
  return 1 + (count - first + per - 1) / per;
}

// Both tables (L and M) of a hierarchy.
LONGLONG PathTables(LONGLONG bytes) { return 2 * Sectors(bytes); }

}  // namespace

// ---- units

LONGLONG MediumUnits::Round(LONGLONG bytes) const {
  switch (kind) {
    case MediumKind::Clusters: return Up(bytes, cluster);
    case MediumKind::Image: return Up(bytes, kSector);
    default: return bytes;
  }
}

LONGLONG MediumUnits::Empty() const {
  switch (kind) {
    case MediumKind::Clusters: return reserve + cluster;  // the root folder
    case MediumKind::Image: return reserve + (kFirstContent + (bootable ? kBootSectors : 0)) * kSector;
    default: return reserve;
  }
}

LONGLONG MediumUnits::FolderOfEmptyFiles() const {
  switch (kind) {
    // Its own cluster and one more that its entry may take its parent.
    case MediumKind::Clusters: return 2 * LONGLONG{cluster};
    // Its two directories, its path-table entries and its record in the root, each of which may
    // take a sector more.
    case MediumKind::Image: return 8 * kSector;
    default: return 0;
  }
}

void IsoRecords::Add(int record) {
  least = count == 0 ? record : std::min(least, record);
  most = count == 0 ? record : std::max(most, record);
  ++count;
  sum += record;
}

LONGLONG IsoRecords::Sectors(bool whole) const {
  if (whole) return Uniform(count, Record(kIsoNameMost));
  if (count == 0) return 1;
  if (least == most) return Uniform(count, most);
  // Every sector but the last is closed by a record that no longer fits: it holds more than
  // 2048 minus the greatest record.
  const LONGLONG bytes = kDotRecords + sum;
  return (bytes - 1) / (kSector + 1 - std::max(most, kDotRecords / 2)) + 1;
}

// ---- folders

void FolderUnits::AddFile(std::u16string_view name, LONGLONG bytes) {
  m_content += m_units.Round(bytes);
  if (m_units.kind == MediumKind::Clusters) m_entries += VolumeEntries(name);
  if (m_units.kind != MediumKind::Image) return;
  m_iso.Add(IsoRecord(name, false, m_changed));
  m_joliet.Add(Record(JolietBytes(name)));
}

void FolderUnits::AddFolder(std::u16string_view name, LONGLONG inner, LONGLONG isoPathBelow,
                            LONGLONG jolietPathBelow) {
  m_content += inner;
  if (m_units.kind == MediumKind::Clusters) m_entries += VolumeEntries(name);
  if (m_units.kind != MediumKind::Image) return;
  m_iso.Add(IsoRecord(name, true, m_changed));
  m_joliet.Add(Record(JolietBytes(name)));
  m_isoPath += IsoPathEntry(name) + isoPathBelow;
  m_jolietPath += PathEntry(JolietBytes(name)) + jolietPathBelow;
}

LONGLONG FolderUnits::Inner() const {
  switch (m_units.kind) {
    case MediumKind::Clusters: return m_content + m_units.Round(kVolumeDots + m_entries);
    case MediumKind::Image: return m_content + (m_iso.Sectors(m_changed) + m_joliet.Sectors()) * kSector;
    default: return m_content;
  }
}

LONGLONG FolderCost(const MediumUnits& units, LONGLONG inner, LONGLONG isoPathBelow, LONGLONG jolietPathBelow) {
  if (units.kind != MediumKind::Image) return inner;
  return inner + (PathTables(isoPathBelow + PathEntry(kIsoNameMost)) +
                  PathTables(jolietPathBelow + PathEntry(2 * kJolietNameMost))) *
                     kSector;
}

// ---- one medium

void MediumFill::Start(const MediumUnits& units, LONGLONG capacity, LONGLONG reserved) {
  m_units = units;
  m_capacity = capacity;
  m_reserved = reserved + units.reserve;
  m_content = 0;
  m_dirSectors = units.kind == MediumKind::Image ? 2 : 1;  // the root (in both hierarchies of an image)
  m_isoPath = m_jolietPath = kRootPathEntry;
  m_tree.clear();
  m_tree.emplace(std::u16string(), Folder{});
  m_marking = false;
  m_before.clear();
  m_made.clear();
}

LONGLONG MediumFill::Used() const {
  switch (m_units.kind) {
    case MediumKind::Clusters: return m_reserved + m_content + m_dirSectors * m_units.cluster;
    case MediumKind::Image: {
      const LONGLONG meta =
          kSystemArea + kDescriptors + m_dirSectors + PathTables(m_isoPath) + PathTables(m_jolietPath);
      const LONGLONG sectors = std::max(kFirstContent, meta + 1) + (m_units.bootable ? kBootSectors : 0);
      return m_reserved + sectors * kSector + m_content;
    }
    default: return m_reserved + m_content;
  }
}

void MediumFill::Touch(const std::u16string& key, Folder& f) {
  if (!m_marking) return;
  for (const auto& saved : m_before)
    if (saved.first == key) return;
  if (std::find(m_made.begin(), m_made.end(), key) != m_made.end()) return;
  m_before.emplace_back(key, f);
}

void MediumFill::Resize(Folder& f) {
  if (m_units.kind == MediumKind::Clusters) {
    const LONGLONG clusters = m_units.Round(f.entries) / m_units.cluster;
    m_dirSectors += clusters - f.isoSectors;
    f.isoSectors = clusters;
    return;
  }
  const LONGLONG iso = f.iso.Sectors(f.changed), joliet = f.joliet.Sectors();
  m_dirSectors += iso - f.isoSectors + joliet - f.jolietSectors;
  f.isoSectors = iso;
  f.jolietSectors = joliet;
}

void MediumFill::AddRecord(Folder& parent, std::u16string_view name, bool isFolder) {
  if (m_units.kind == MediumKind::Clusters) {
    parent.entries += VolumeEntries(name);
    Resize(parent);
    return;
  }
  parent.iso.Add(IsoRecord(name, isFolder, parent.changed));
  parent.joliet.Add(Record(JolietBytes(name)));
  Resize(parent);
}

MediumFill::Folder& MediumFill::Ensure(const std::u16string& key, std::u16string_view path) {
  auto found = m_tree.find(key);
  if (found != m_tree.end()) return found->second;
  const std::size_t cut = key.rfind(u'\\');
  const std::u16string parentKey = cut == std::u16string::npos ? std::u16string() : key.substr(0, cut);
  const std::size_t pathCut = path.rfind(u'\\');
  const std::u16string_view name = pathCut == std::u16string_view::npos ? path : path.substr(pathCut + 1);
  Folder& parent =
      Ensure(parentKey, pathCut == std::u16string_view::npos ? std::u16string_view() : path.substr(0, pathCut));
  Touch(parentKey, parent);
  AddRecord(parent, name, true);
  m_dirSectors += m_units.kind == MediumKind::Image ? 2 : 1;
  if (m_units.kind == MediumKind::Image) {
    m_isoPath += IsoPathEntry(name);
    m_jolietPath += PathEntry(JolietBytes(name));
  }
  if (m_marking) m_made.push_back(key);
  return m_tree.emplace(key, Folder{}).first->second;
}

void MediumFill::Add(const Placement& p) {
  m_content += p.cost;
  if (m_units.kind == MediumKind::Bytes) return;
  std::u16string_view path = p.folder;
  while (!path.empty() && (path.front() == u'\\' || path.front() == u'/')) path.remove_prefix(1);
  while (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.remove_suffix(1);
  m_key.resize(path.size());
  zvplatform::FoldCaseInto(path, m_key.data());
  for (auto& c : m_key)
    if (c == u'/') c = u'\\';
  const std::u16string key = m_key;
  Folder& folder = Ensure(key, path);
  Touch(key, folder);
  AddRecord(folder, p.name, p.isFolder);
  // A folder entry's own directory is in its cost; its path-table entries join the medium's.
  if (p.isFolder) {
    m_isoPath += IsoPathEntry(p.name) + p.isoPath;
    m_jolietPath += PathEntry(JolietBytes(p.name)) + p.jolietPath;
  }
}

void MediumFill::Mark() {
  m_marking = true;
  m_saved = Saved{m_content, m_dirSectors, m_isoPath, m_jolietPath};
  m_before.clear();
  m_made.clear();
}

void MediumFill::Rollback() {
  for (auto& [key, folder] : m_before) m_tree[key] = folder;
  for (const auto& key : m_made) m_tree.erase(key);
  m_content = m_saved.content;
  m_dirSectors = m_saved.dirSectors;
  m_isoPath = m_saved.isoPath;
  m_jolietPath = m_saved.jolietPath;
  m_marking = false;
  m_before.clear();
  m_made.clear();
}

bool MediumFill::HoldsWith(const Placement& p) {
  if (m_units.kind == MediumKind::Bytes) return m_units.Holds(Used() + p.cost, m_capacity);
  Mark();
  Add(p);
  const bool holds = Holds();
  Rollback();
  return holds;
}

bool MediumFill::TryAdd(const Placement& p) {
  if (!HoldsWith(p)) return false;
  Add(p);
  return true;
}

}  // namespace zvfilecopier
