// Raw FAT reader of CZVFileArray: reads FAT12/16/32 directories cluster by cluster from the volume, checks
// every find against the mounted view, and falls back to a search of the mounted volume when the two views
// disagree about a folder. The boot sector, the FAT and the directories are outside input: geometry is
// checked before use, chains and depth are bounded, names and paths are bounded to what Windows can hold.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "disks/filearray.h"
#include "disks/rawlog.h"
#include "format/fat.h"
#include "format/le.h"
#include "win/errors.h"
#include "win/clock.h"

namespace zvlib {
namespace {

namespace fat = zvformat::fat;

// Boot sector fields.
constexpr DWORD kBytesPerSectorField = fat::boot::kBytesPerSector;
constexpr DWORD kSectorsPerClusterField = fat::boot::kSectorsPerCluster;
constexpr DWORD kReservedSectorsField = fat::boot::kReservedSectors;
constexpr DWORD kFatCountField = fat::boot::kFatCount;
constexpr DWORD kRootEntriesField = fat::boot::kRootEntries;
constexpr DWORD kTotalSectors16Field = fat::boot::kTotalSectors16;
constexpr DWORD kFatSectors16Field = fat::boot::kFatSectors16;
constexpr DWORD kTotalSectors32Field = fat::boot::kTotalSectors32;
constexpr DWORD kFatSectors32Field = fat::boot::kFatSectors32;
constexpr DWORD kRootClusterField = fat::boot::kRootCluster;

// Directory entries.
constexpr DWORD kDirEntryBytes = fat::dir::kEntryBytes;
constexpr DWORD kAttrField = fat::dir::kAttributes;
constexpr DWORD kCaseField = fat::dir::kCase;
constexpr DWORD kCreateTimeField = fat::dir::kCreateTime;
constexpr DWORD kCreateDateField = fat::dir::kCreateDate;
constexpr DWORD kAccessDateField = fat::dir::kAccessDate;
constexpr DWORD kClusterHighField = fat::dir::kClusterHigh;
constexpr DWORD kWriteTimeField = fat::dir::kWriteTime;
constexpr DWORD kWriteDateField = fat::dir::kWriteDate;
constexpr DWORD kClusterLowField = fat::dir::kClusterLow;
constexpr DWORD kSizeField = fat::dir::kSize;
constexpr BYTE kLongNameAttr = fat::dir::kLongNameAttr;
constexpr BYTE kVolumeLabelAttr = fat::dir::kVolumeLabelAttr;
constexpr BYTE kDirectoryAttr = fat::dir::kDirectoryAttr;
constexpr BYTE kDeleted = fat::dir::kDeleted;
constexpr BYTE kOrdinalMask = fat::dir::kOrdinalMask;
constexpr const auto& kLongNameUnitOffsets = fat::dir::kLongNameUnitOffsets;

constexpr DWORD kMaxPath = MAX_PATH - 1;     // units of a full path, without the NUL
constexpr DWORD kMaxDepth = 128;             // a path of 259 units cannot be deeper
constexpr DWORD kFatWindowBytes = 64 * 1024;  // FAT bytes cached at a time
constexpr std::size_t kMaxDirectoryBytes = 65536 * kDirEntryBytes;  // FAT directories hold 65536 entries at most
constexpr DWORD kRunBytes = 64 * 1024;  // directory clusters read at a time, where they follow one another

using zvformat::Le16;
using zvformat::Le32;

bool IsPowerOfTwo(DWORD v) { return v != 0 && (v & (v - 1)) == 0; }

// DOS date and time as FILETIME, local to UTC when asked; an impossible one gives a zero time.
FILETIME DosToFileTime(WORD date, WORD time, bool localToUtc) {
  FILETIME local{0, 0};
  FILETIME utc{0, 0};
  if (!DosDateTimeToFileTime(date, time, &local)) return utc;
  if (!localToUtc) return local;
  if (!LocalFileTimeToFileTime(&local, &utc)) return FILETIME{0, 0};
  return utc;
}

}  // namespace

struct CZVFileArray::FatGeometry {
  DWORD bytesPerSector = 0;
  DWORD sectorsPerCluster = 0;
  DWORD clusterBytes = 0;
  DWORD reservedSectors = 0;
  DWORD rootEntries = 0;
  ULONGLONG rootSector = 0;     // FAT12/16
  DWORD rootSectors = 0;        // FAT12/16
  ULONGLONG firstDataSector = 0;
  DWORD clusterCount = 0;       // data clusters 2 .. clusterCount + 1
  DWORD rootCluster = 0;        // FAT32
  // A window of the first FAT.
  std::vector<BYTE> window;
  ULONGLONG windowStart = ~0ull;
  ULONGLONG fatBytes = 0;
  // First clusters of the folders walked so far: no two folders of a sound volume share one, and a
  // damaged one that makes folders share (or loop back to an ancestor) would be walked again and again.
  std::unordered_set<DWORD> walked;
  // The last time converted of each kind: the items of a folder mostly share their dates.
  struct TimeCache {
    bool valid = false;
    DWORD key = 0;
    FILETIME value{0, 0};
  };
  std::array<TimeCache, 2> times;  // local times made UTC, and times taken as they are
};

// What the entry of a directory item holds besides its name.
struct CZVFileArray::FatItem {
  DWORD attributes = 0;
  FILETIME creation{0, 0};
  FILETIME access{0, 0};
  FILETIME change{0, 0};
  ULONGLONG size = 0;
};

// The entries of one folder by name hash, for finding an existing item of a name before adding it: the
// first entry of each hash, in a table of open addressing (entry 0, the root, marks a free slot).
class CZVFileArray::FatChildren {
 public:
  explicit FatChildren(std::size_t most) {
    std::size_t size = 16;
    while (size < most * 2) size *= 2;
    m_Slots.assign(size, {0, 0});
  }
  // The first entry added with `hash`, or 0.
  DWORD Find(DWORD hash) const {
    for (std::size_t at = Start(hash);; at = (at + 1) & (m_Slots.size() - 1)) {
      if (m_Slots[at].second == 0) return 0;
      if (m_Slots[at].first == hash) return m_Slots[at].second;
    }
  }
  // Keeps the first entry of a hash; the table grows to stay at most half full.
  void Add(DWORD hash, DWORD entry) {
    if ((m_Count + 1) * 2 > m_Slots.size()) {
      std::vector<std::pair<DWORD, DWORD>> old(m_Slots.size() * 2, {0, 0});
      old.swap(m_Slots);
      m_Count = 0;
      for (const auto& [h, e] : old)
        if (e != 0) Add(h, e);
    }
    std::size_t at = Start(hash);
    for (; m_Slots[at].second != 0; at = (at + 1) & (m_Slots.size() - 1))
      if (m_Slots[at].first == hash) return;
    m_Slots[at] = {hash, entry};
    ++m_Count;
  }

 private:
  std::size_t Start(DWORD hash) const { return hash & (m_Slots.size() - 1); }  // every bit of a CRC is well mixed
  std::vector<std::pair<DWORD, DWORD>> m_Slots;  // hash and entry
  std::size_t m_Count = 0;
};

// One directory item: its entries are `count` consecutive entries of the directory from `first`, the
// long-name parts first and the short entry last. Its name is `nameLength` units of the directory's names
// from `nameStart`.
struct CZVFileArray::FatDirectoryRecord {
  std::size_t nameStart = 0;
  std::size_t nameLength = 0;
  BYTE attributes = 0;
  DWORD announced = 0;
  DWORD longParts = 0;
  std::size_t first = 0;
  std::size_t count = 0;
};

bool CZVFileArray::LoadFatGeometry() {
  FatGeometry g;
  const BYTE* b = m_BootSector;
  g.bytesPerSector = Le16(b + kBytesPerSectorField);
  g.sectorsPerCluster = b[kSectorsPerClusterField];
  g.reservedSectors = Le16(b + kReservedSectorsField);
  const DWORD fats = b[kFatCountField];
  g.rootEntries = Le16(b + kRootEntriesField);
  const bool fat32 = m_VolumeKind == ZVVOLUME_FAT32;
  const DWORD fatSectors = fat32 && Le16(b + kFatSectors16Field) == 0 ? Le32(b + kFatSectors32Field)
                                                                      : Le16(b + kFatSectors16Field);
  const ULONGLONG totalSectors =
      Le16(b + kTotalSectors16Field) != 0 ? Le16(b + kTotalSectors16Field) : Le32(b + kTotalSectors32Field);
  // What no FAT volume can have.
  if (!IsPowerOfTwo(g.bytesPerSector) || g.bytesPerSector < 512 || g.bytesPerSector > 4096 ||
      !IsPowerOfTwo(g.sectorsPerCluster) || g.sectorsPerCluster > 128 || g.reservedSectors == 0 || fats == 0 ||
      fatSectors == 0 || (!fat32 && g.rootEntries == 0)) {
    RawLogWarning(u"FAT boot sector of %c: has impossible values", m_DriveLetter);
    return false;
  }
  g.clusterBytes = g.bytesPerSector * g.sectorsPerCluster;
  if (g.clusterBytes > 65536) return false;
  g.rootSector = g.reservedSectors + static_cast<ULONGLONG>(fats) * fatSectors;
  g.rootSectors = fat32 ? 0 : (g.rootEntries * kDirEntryBytes + g.bytesPerSector - 1) / g.bytesPerSector;
  g.firstDataSector = g.rootSector + g.rootSectors;
  if (totalSectors <= g.firstDataSector) return false;
  ULONGLONG clusters = (totalSectors - g.firstDataSector) / g.sectorsPerCluster;
  // Clusters that the FAT cannot describe do not exist.
  g.fatBytes = static_cast<ULONGLONG>(fatSectors) * g.bytesPerSector;
  const ULONGLONG described = m_VolumeKind == ZVVOLUME_FAT12 ? g.fatBytes * 2 / 3 : g.fatBytes / (fat32 ? 4 : 2);
  clusters = std::min<ULONGLONG>(clusters, described >= 2 ? described - 2 : 0);
  clusters = std::min<ULONGLONG>(clusters, fat32 ? 0x0FFFFFF5ull : m_VolumeKind == ZVVOLUME_FAT16 ? 0xFFF5 : 0xFF5);
  if (clusters == 0) return false;
  g.clusterCount = static_cast<DWORD>(clusters);
  if (fat32) {
    g.rootCluster = Le32(b + kRootClusterField) & 0x0FFFFFFF;
    if (g.rootCluster < 2 || g.rootCluster > g.clusterCount + 1) return false;
  }
  delete m_pFat;
  m_pFat = new FatGeometry(std::move(g));
  return true;
}

bool CZVFileArray::IsEndOfChain(DWORD cluster) const {
  switch (m_VolumeKind) {
    case ZVVOLUME_FAT12: return cluster >= 0xFF8;
    case ZVVOLUME_FAT16: return cluster >= 0xFFF8;
    default: return cluster >= 0x0FFFFFF8;
  }
}

DWORD CZVFileArray::NextFatCluster(DWORD cluster) {
  FatGeometry& g = *m_pFat;
  ULONGLONG offset;  // within the first FAT
  DWORD width = 2;
  if (m_VolumeKind == ZVVOLUME_FAT32) {
    offset = static_cast<ULONGLONG>(cluster) * 4;
    width = 4;
  } else if (m_VolumeKind == ZVVOLUME_FAT16) {
    offset = static_cast<ULONGLONG>(cluster) * 2;
  } else {
    offset = static_cast<ULONGLONG>(cluster) * 3 / 2;
  }
  if (offset + width > g.fatBytes) return 0;
  if (offset < g.windowStart || offset + width > g.windowStart + g.window.size()) {
    const ULONGLONG start = offset / g.bytesPerSector * g.bytesPerSector;
    const DWORD bytes = static_cast<DWORD>(std::min<ULONGLONG>(kFatWindowBytes, g.fatBytes - start));
    g.window.resize(bytes);
    g.windowStart = ~0ull;
    if (!m_pVolume->Read(static_cast<ULONGLONG>(g.reservedSectors) * g.bytesPerSector + start, g.window.data(), bytes))
      return 0;  // an unreadable piece ends the chain
    g.windowStart = start;
  }
  const BYTE* p = g.window.data() + (offset - g.windowStart);
  if (m_VolumeKind == ZVVOLUME_FAT32) return Le32(p) & 0x0FFFFFFF;  // the top four bits are reserved
  const WORD v = Le16(p);
  if (m_VolumeKind == ZVVOLUME_FAT16) return v;
  return (cluster & 1) != 0 ? v >> 4 : v & 0x0FFF;
}

// `count` clusters that follow one another on the volume from `first`.
bool CZVFileArray::ReadFatClusters(DWORD first, DWORD count, BYTE* buffer) {
  const FatGeometry& g = *m_pFat;
  if (first < 2 || count == 0 || first > g.clusterCount + 1 || count > g.clusterCount + 2 - first) return false;
  const ULONGLONG sector = g.firstDataSector + static_cast<ULONGLONG>(first - 2) * g.sectorsPerCluster;
  return m_pVolume->Read(sector * g.bytesPerSector, buffer, count * g.clusterBytes) != FALSE;
}

void CZVFileArray::BuildFatNames(std::vector<FatDirectoryRecord>& records, const std::vector<FatDirEntry>& entries,
                                 std::u16string& names) const {
  names.clear();
  for (FatDirectoryRecord& r : records) {
    const BYTE* last = entries[r.first + r.count - 1].data();
    r.attributes = last[kAttrField];
    r.nameStart = names.size();
    BuildFatName(r, entries, last, names);
    r.nameLength = names.size() - r.nameStart;
  }
}

// Appends the item's name to `names`.
void CZVFileArray::BuildFatName(const FatDirectoryRecord& r, const std::vector<FatDirEntry>& entries, const BYTE* last,
                                std::u16string& names) const {
  if (r.count == 1) {
    // 8.3: blanks trimmed, bytes read in the machine's OEM code page, the NT lower-case flags
    // applied, "." only before a non-blank extension.
    const bool lowerBase = (last[kCaseField] & fat::dir::kLowerName) != 0;
    const bool lowerExt = (last[kCaseField] & fat::dir::kLowerExtension) != 0;
    auto part = [&names](const BYTE* bytes, DWORD n, bool lower) {
      WCHAR wide[fat::dir::kNameBytes] = {};
      const int got = n ? MultiByteToWideChar(CP_OEMCP, 0, reinterpret_cast<const char*>(bytes), int(n), wide,
                                              fat::dir::kNameBytes)
                        : 0;
      for (int i = 0; i < got; ++i) names += lower ? zvplatform::ToLower(wide[i]) : wide[i];
    };
    BYTE base[fat::dir::kNameBytes];
    std::memcpy(base, last + fat::dir::kName, sizeof base);
    if (base[0] == fat::dir::kEscapedE5) base[0] = kDeleted;  // stands for a first byte 0xE5
    DWORD baseEnd = sizeof base;
    while (baseEnd > 0 && base[baseEnd - 1] == ' ') --baseEnd;
    part(base, baseEnd, lowerBase);
    const BYTE* ext = last + fat::dir::kExtension;
    DWORD extEnd = fat::dir::kExtensionBytes;
    while (extEnd > 0 && ext[extEnd - 1] == ' ') --extEnd;
    if (extEnd > 0) {
      names += u'.';
      part(ext, extEnd, lowerExt);
    }
    return;
  }
  // Long name: the parts from the one before the short entry back to the first, up to the first NUL.
  const std::size_t parts = last[kAttrField] != kLongNameAttr ? r.count - 1 : r.count;
  for (std::size_t k = parts; k-- > 0;) {
    const BYTE* e = entries[r.first + k].data();
    for (DWORD u : kLongNameUnitOffsets) {
      const WCHAR c = static_cast<WCHAR>(Le16(e + u));
      if (c == 0 || names.size() - r.nameStart >= ZVFILEARRAY_MAX_NAME) return;
      names += c;
    }
  }
}

BOOL CZVFileArray::WalkFatDirectory(const std::u16string& folder, DWORD folderEntry, DWORD firstCluster, DWORD depth) {
  if (m_pVolume == nullptr || m_pFat == nullptr) return FALSE;
  const FatGeometry& g = *m_pFat;
  const bool fixedRoot = firstCluster == 0 && m_VolumeKind != ZVVOLUME_FAT32;
  // A directory's clusters mostly follow one another on the volume: such a run is read at once.
  const DWORD maxRun = std::max<DWORD>(1, kRunBytes / g.clusterBytes);
  const std::size_t blockBytes = fixedRoot ? static_cast<std::size_t>(g.rootSectors) * g.bytesPerSector
                                           : static_cast<std::size_t>(g.clusterBytes) * maxRun;
  const std::unique_ptr<BYTE[]> block(new BYTE[blockBytes]);  // only what was read is looked at: not cleared
  std::vector<FatDirectoryRecord> records;
  std::vector<FatDirEntry> entries;
  entries.reserve(g.clusterBytes / kDirEntryBytes);
  constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t open = kNone;  // index of the group still taking entries
  DWORD cluster = fixedRoot ? 0 : firstCluster;
  // A chain visits each cluster once, and a directory holds at most 65536 entries: a chain that comes
  // back to a cluster, or goes on past that, is damaged.
  std::unordered_set<DWORD> visited;
  const DWORD bad = m_VolumeKind == ZVVOLUME_FAT12 ? 0xFF7 : m_VolumeKind == ZVVOLUME_FAT16 ? 0xFFF7 : 0x0FFFFFF7;
  const auto endsChain = [&](DWORD next) {
    return next == bad || IsEndOfChain(next) || next < 2 || next > g.clusterCount + 1;
  };
  std::size_t bytes = 0;  // read into `block` this time
  for (std::size_t read = 0; !m_Stop; read += bytes) {
    DWORD last = cluster;  // of the run
    if (fixedRoot) {
      // The whole root region, whatever the cluster size.
      bytes = blockBytes;
      if (!m_pVolume->Read(g.rootSector * g.bytesPerSector, block.get(), static_cast<DWORD>(bytes))) break;
    } else {
      if (!visited.insert(cluster).second || visited.size() > g.clusterCount || read >= kMaxDirectoryBytes) {
        RawLogWarning(u"FAT directory %s: cluster chain loops or runs too long", folder);
        break;
      }
      // The run takes the chain's next clusters while each is the one after its predecessor and would pass
      // the checks above; the first that would not is left to them.
      DWORD run = 1;
      for (; run < maxRun; ++run) {
        const DWORD next = NextFatCluster(last);
        if (next != last + 1 || endsChain(next) || visited.count(next) != 0 || visited.size() >= g.clusterCount ||
            read + static_cast<std::size_t>(run) * g.clusterBytes >= kMaxDirectoryBytes)
          break;
        visited.insert(next);
        last = next;
      }
      if (!ReadFatClusters(cluster, run, block.get())) {
        // Unreadable somewhere: as far as the first cluster alone goes.
        for (DWORD c = cluster + 1; run > 1 && c <= last; ++c) visited.erase(c);
        run = 1;
        last = cluster;
        if (!ReadFatClusters(cluster, 1, block.get())) break;
      }
      bytes = static_cast<std::size_t>(run) * g.clusterBytes;
    }
    bool ended = false;
    for (std::size_t at = 0; at + kDirEntryBytes <= bytes; at += kDirEntryBytes) {
      const BYTE* e = block.get() + at;
      if (e[0] == 0) {  // the first free entry ends the directory
        ended = true;
        break;
      }
      entries.emplace_back();
      std::memcpy(entries.back().data(), e, kDirEntryBytes);
      const std::size_t index = entries.size() - 1;
      if (e[kAttrField] == kLongNameAttr) {
        const DWORD ordinal = e[0] & kOrdinalMask;
        if (open != kNone && records[open].longParts < records[open].announced - 1) {
          ++records[open].count;
          ++records[open].longParts;
          continue;
        }
        records.emplace_back();
        FatDirectoryRecord& group = records.back();
        group.announced = (e[0] & 0x80) != 0 ? 1 : ordinal + 1;
        group.first = index;
        group.count = 1;
        group.longParts = 1;
        open = group.announced == 1 ? kNone : records.size() - 1;  // a deleted part stays a group of its own
      } else if (open == kNone) {
        records.emplace_back();
        records.back().first = index;
        records.back().count = 1;
      } else {
        ++records[open].count;
        open = kNone;
      }
    }
    if (ended || fixedRoot) break;
    const DWORD next = NextFatCluster(last);
    if (endsChain(next)) break;
    cluster = next;
  }
  if (m_Stop) return TRUE;
  std::u16string names;
  BuildFatNames(records, entries, names);
  AddFatRecords(records, entries, names, folder, folderEntry, depth);
  return TRUE;
}

// A DOS date and time as FILETIME through the cache of the last one of its kind.
FILETIME CZVFileArray::FatTime(WORD date, WORD time, bool localToUtc) {
  FatGeometry::TimeCache& cache = m_pFat->times[localToUtc ? 0 : 1];
  const DWORD key = static_cast<DWORD>(date) << 16 | time;
  if (!cache.valid || cache.key != key) {
    cache.value = DosToFileTime(date, time, localToUtc);
    cache.key = key;
    cache.valid = true;
  }
  return cache.value;
}

// What AddPath does for the item's full path, knowing the entry of its folder: the existing entry of that
// name, or a new one named, as AddPath names it, by the path's last component. `children` holds the
// folder's first child of each name hash, so that a folder of many items is not scanned once per item; a
// hash shared by another name asks FindChild.
DWORD CZVFileArray::AddFatEntry(const FatItem& item, std::u16string_view path, std::u16string_view name,
                                DWORD folderEntry, FatChildren& children) {
  const DWORD hash = ZVNameHash(name.data(), name.size());
  if (const DWORD first = children.Find(hash)) {
    if (NameEquals(first, name.data(), name.size())) return first;
    const std::u16string text(name);
    if (const DWORD existing = FindChild(text.c_str(), folderEntry)) return existing;
  }
  // The path's last component up to a NUL: the name itself unless a damaged one holds a '\\' or a NUL.
  std::u16string_view own = path.substr(0, path.find(u'\0'));
  own = own.substr(own.rfind(u'\\') + 1);
  const DWORD added = AppendEntry(own.data(), own.size(), own == name ? hash : ZVNameHash(own.data(), own.size()),
                                  folderEntry, 0, nullptr);
  if (added == 0) return 0;
  FillEntry(At(added), item.attributes, item.creation, item.access, item.change, item.size, ZVFILEENTRY_NO_SERIAL);
  children.Add(hash, added);
  return added;
}

void CZVFileArray::AddFatRecords(const std::vector<FatDirectoryRecord>& records, const std::vector<FatDirEntry>& entries,
                                 const std::u16string& names, const std::u16string& folder, DWORD folderEntry,
                                 DWORD depth) {
  FatChildren children(records.size());
  DWORD steps = 0;
  for (DWORD c = At(folderEntry)->FirstChild; c != 0 && IsEntry(c) && steps++ <= m_Used / ZVFILEENTRY_HEADER;
       c = At(c)->NextSibling)
    children.Add(At(c)->NameHash, c);
  std::u16string path = folder + u"\\";  // the folder's, then each item's
  const std::size_t folderLength = path.size();
  for (const FatDirectoryRecord& r : records) {
    if (m_Stop) return;
    const BYTE* s = entries[r.first + r.count - 1].data();
    const std::u16string_view name = std::u16string_view(names).substr(r.nameStart, r.nameLength);
    // "." and ".." stand for the folder and its parent; ".profile" and the like are items.
    if (name.empty() || name == u"." || name == u".." || s[0] == kDeleted) continue;
    if ((r.attributes & kVolumeLabelAttr) != 0) continue;  // labels and stray long-name parts
    path.resize(folderLength);
    path += name;
    if (path.size() > kMaxPath) {
      RawLogWarning(u"FAT entry %s: path longer than %u characters, left out", path, kMaxPath);
      continue;
    }
    FatItem item;
    item.attributes = r.attributes;
    item.creation = FatTime(Le16(s + kCreateDateField), Le16(s + kCreateTimeField), true);
    item.access = FatTime(Le16(s + kAccessDateField), 0, false);
    item.change = FatTime(Le16(s + kWriteDateField), Le16(s + kWriteTimeField), true);
    item.size = Le32(s + kSizeField);
    if ((r.attributes & kDirectoryAttr) != 0) {
      if (!m_pVolume->MountedPathExists(path.c_str())) {
        // The raw and the mounted views disagree: list what the mounted file system shows.
        RawLogWarning(u"FAT folder %s not in the mounted view: listing the mounted volume", path);
        WalkMountedFolder(folder.substr(0, 2), 0);
        m_Stop = 1;
        return;
      }
      const DWORD entry = AddFatEntry(item, path, name, folderEntry, children);
      if (entry == 0) continue;
      DWORD cluster = Le16(s + kClusterLowField);
      if (m_VolumeKind == ZVVOLUME_FAT32) cluster |= static_cast<DWORD>(Le16(s + kClusterHighField)) << 16;
      cluster &= 0x0FFFFFFF;
      if (depth + 1 >= kMaxDepth) {
        RawLogWarning(u"FAT folder %s: deeper than %u levels, not read", path, kMaxDepth);
        continue;
      }
      if (cluster < 2) continue;  // no clusters: empty
      if (!m_pFat->walked.insert(cluster).second) {
        RawLogWarning(u"FAT folder %s: its clusters are another folder's, not read again", path);
        continue;
      }
      WalkFatDirectory(path, entry, cluster, depth + 1);
    } else if (m_pVolume->MountedPathExists(path.c_str())) {
      AddFatEntry(item, path, name, folderEntry, children);
    }
  }
}

int CZVFileArray::ReadFat(LPCWSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  m_Stop = 0;
  if (path[0] == 0) {
    SetLastError(ERROR_BAD_PATHNAME);
    return 0;
  }
  m_DriveLetter = path[0];
  if (!LoadFatGeometry()) {
    SetLastError(ERROR_BAD_FORMAT);
    return 0;
  }
  ZVFileInfo drive{};
  drive.Attributes = kDirectoryAttr;
  drive.Path[0] = m_DriveLetter;
  drive.Path[1] = u':';
  const DWORD driveEntry = AddPath(nullptr, &drive, 0, 0);
  if (driveEntry == 0) {
    delete m_pFat;
    m_pFat = nullptr;
    return 0;
  }
  const std::u16string root(drive.Path, 2);
  if (m_VolumeKind == ZVVOLUME_FAT32) m_pFat->walked.insert(m_pFat->rootCluster);
  const int result = WalkFatDirectory(root, driveEntry, m_VolumeKind == ZVVOLUME_FAT32 ? m_pFat->rootCluster : 0, 0);
  delete m_pFat;
  m_pFat = nullptr;
  SetLastError(0);
  return result;
}

}  // namespace zvlib
