// What a file takes on a medium, in the medium's own units: bytes as they are (a share), whole
// clusters for each file and for each folder's entries (a disk volume), or an ISO 9660 + Joliet image of
// 2048-byte sectors with its directory records, path tables and volume descriptors (a disc, an
// image file). The layout fills each medium by these, so that what it plans, the medium holds.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/fat.h"
#include "win/types.h"

namespace zvfilecopier {

enum class MediumKind { Bytes, Clusters, Image };

struct MediumUnits {
  MediumKind kind = MediumKind::Bytes;
  DWORD cluster = 0;      // Clusters: bytes of one cluster
  bool bootable = false;  // Image: an El Torito record and catalog go on every medium
  LONGLONG reserve = 0;   // bytes every medium keeps for files planned after the layout

  // What the content of a file of `bytes` occupies.
  LONGLONG Round(LONGLONG bytes) const;
  // What an empty medium already holds (the image's own structures, the reserve).
  LONGLONG Empty() const;
  // What a folder of a few empty files in the root may take (for a reserve).
  LONGLONG FolderOfEmptyFiles() const;
  // Whether a medium of `capacity` bytes holds `used`. Bytes keep the strict rule (a medium always
  // keeps some room); the other units are exact counts and may fill the medium to its last unit.
  bool Holds(LONGLONG used, LONGLONG capacity) const { return kind == MediumKind::Bytes ? used < capacity : used <= capacity; }
  // The greatest size still held in `room` free bytes (an inclusive bound for the fit queries).
  LONGLONG Limit(LONGLONG room) const { return kind == MediumKind::Bytes ? room - 1 : room; }
  // Whether one entry of `cost` (its Round or its folder's Occupied) fits an empty medium alone.
  bool FitsAlone(LONGLONG cost, LONGLONG capacity) const { return Holds(Empty() + cost, capacity); }
};

// What an entry of `size` takes, given what the catalog measured (-1 when it did not).
inline LONGLONG CostOf(const MediumUnits& units, LONGLONG size, LONGLONG occupied) {
  return occupied >= 0 ? occupied : units.Round(size);
}

// A directory's records on an image: how many, their total and their least and greatest size.
struct IsoRecords {
  LONGLONG count = 0, sum = 0;
  int least = 0, most = 0;
  void Add(int record);
  // Sectors of the directory's extent: "." and ".." first, records never across a sector. Exact
  // when the records are of one size, an upper bound otherwise; `whole`: every record counts as
  // the greatest an ISO 9660 name can make.
  LONGLONG Sectors(bool whole = false) const;
};

// What a folder and everything below it occupies, built up from its listing: its files' content,
// its own directory (its entries in whole clusters; on an image its extents), and the same of the
// folders below it.
// On an image, path-table entries are kept apart (a medium's tables are rounded as one).
class FolderUnits {
 public:
  explicit FolderUnits(const MediumUnits& units) : m_units(units) {}
  void AddFile(std::u16string_view name, LONGLONG bytes);
  // A sub-folder with its Inner and path-table bytes below it.
  void AddFolder(std::u16string_view name, LONGLONG inner, LONGLONG isoPathBelow, LONGLONG jolietPathBelow);
  // The folder with its content, without path tables.
  LONGLONG Inner() const;
  // Path-table bytes of the folders below this one.
  LONGLONG IsoPathBelow() const { return m_isoPath; }
  LONGLONG JolietPathBelow() const { return m_jolietPath; }

 private:
  const MediumUnits m_units;
  LONGLONG m_content = 0;
  LONGLONG m_entries = 0;  // Clusters: bytes of the entries of its names
  LONGLONG m_isoPath = 0, m_jolietPath = 0;
  IsoRecords m_iso, m_joliet;
  bool m_changed = false;
};

// What a folder entry costs a medium: its Inner and its path-table entries in tables of their own
// (its own entry counted at the greatest a name can make).
LONGLONG FolderCost(const MediumUnits& units, LONGLONG inner, LONGLONG isoPathBelow, LONGLONG jolietPathBelow);

// The occupancy of one medium as the layout places entries on it. An entry is placed under a
// folder of the medium (a file: the folder that receives it; a folder entry: the folder's parent)
// with its name; missing folders of that path are made as they would be on the medium.
class MediumFill {
 public:
  struct Placement {
    std::u16string_view folder;  // on the medium, "\a\b" or "\" (separators at either end ignored)
    std::u16string_view name;
    bool isFolder = false;
    LONGLONG cost = 0;  // Round of a file, Inner of a folder entry
    LONGLONG isoPath = 0, jolietPath = 0;  // a folder entry: path-table bytes below it
  };

  void Start(const MediumUnits& units, LONGLONG capacity, LONGLONG reserved);
  LONGLONG Used() const;
  bool Holds() const { return m_units.Holds(Used(), m_capacity); }
  // Free bytes before the next entry's own records and folders (for the fit queries).
  LONGLONG Room() const { return m_capacity - Used(); }
  const MediumUnits& Units() const { return m_units; }
  void Add(const Placement& p);
  // Whether the medium still holds everything with `p` placed; nothing changes.
  bool HoldsWith(const Placement& p);
  // Places `p` only when the medium then still holds everything; true when placed.
  bool TryAdd(const Placement& p);
  // Marks the state so that Rollback undoes every Add since.
  void Mark();
  void Rollback();

 private:
  struct Folder {
    IsoRecords iso, joliet;
    bool changed = false;  // an ISO 9660 name of it is not kept as is: every record counts whole
    LONGLONG isoSectors = 1, jolietSectors = 1;  // Clusters: isoSectors holds its clusters
    LONGLONG entries = zvformat::fat::dir::kDotEntriesBytes;  // Clusters: bytes of its entries
  };
  Folder& Ensure(const std::u16string& key, std::u16string_view path);
  void AddRecord(Folder& parent, std::u16string_view name, bool isFolder);
  void Resize(Folder& f);
  void Touch(const std::u16string& key, Folder& f);

  MediumUnits m_units;
  LONGLONG m_capacity = 0;
  LONGLONG m_reserved = 0;
  LONGLONG m_content = 0;  // bytes of content (files, folder entries' own totals)
  LONGLONG m_dirSectors = 0;  // directories' sectors of an image, or clusters of a volume
  LONGLONG m_isoPath = 0, m_jolietPath = 0;
  std::unordered_map<std::u16string, Folder> m_tree;  // by folded path without separators at the ends
  std::u16string m_key;
  // Undo log since Mark.
  bool m_marking = false;
  struct Saved {
    LONGLONG content, dirSectors, isoPath, jolietPath;
  } m_saved{};
  std::vector<std::pair<std::u16string, Folder>> m_before;  // folders as they were, first change only
  std::vector<std::u16string> m_made;
};

}  // namespace zvfilecopier
