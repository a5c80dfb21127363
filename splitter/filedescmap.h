// The catalog's map of entries: a million files must fit in a few tens of bytes each, so an entry
// is a compact record (folder prefix interned, name in one arena, target folder interned, the
// last-write time kept raw) and a FileDesc is only built when an entry is handed out. Keys are the
// lower-case source paths. Walks add keys mostly in ascending order: while they come so (or a few
// places behind the last), the entries stay sorted and a binary search finds a key; a key further
// back switches to a hash (built then), until the next ordered walk sorts the entries again (Seal).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "win/files.h"
#include "splitter/chunkedvector.h"
#include "splitter/records.h"

namespace zvfilecopier {

// What the catalog learns of one file or folder before it is placed.
struct FileDescFields {
  CZVPathRules* pPathRules = nullptr;
  DWORD dwAttributes = 0;
  INT iGroupID = -1;
  LONGLONG llSize = 0;
  LONGLONG llOccupied = -1;  // what it takes on the medium (MediumUnits); -1: its size rounded
  // A folder entry on an image: path-table bytes of the folders below it.
  uint32_t isoPath = 0, jolietPath = 0;
  FILETIME ftLastWrite{};
};

// "%Y%m%d%H%M%S" of a last-write time in the machine's local time; times before 1970 show 1970.
CZVString DateText(const FILETIME& ft);

class CZVFileDescMap {
 public:
  struct Entry {
    CZVPathRules* rule;
    LONGLONG size;
    LONGLONG occupied;  // FileDescFields::llOccupied
    uint32_t isoPath, jolietPath;
    ULONGLONG date;  // a FILETIME (kDateTime) or the date text's 14 digits as a number (kDateNumber)
    uint32_t prefix;  // source path = prefix text + name
    uint32_t name;    // where the name is in the arena; extras (own key, date text, media index) follow it
    uint32_t target;
    DWORD attributes;
    INT group;
    uint16_t nameLen;
    uint16_t flags;
  };

  using value_type = std::pair<std::u16string, FileDesc>;

  // Walks the live entries in key order, building each pair as it is read.
  class iterator {
   public:
    iterator() = default;
    const value_type& operator*() const;
    const value_type* operator->() const { return &**this; }
    iterator& operator++();
    bool operator==(const iterator& o) const { return m_index == o.m_index; }
    bool operator!=(const iterator& o) const { return m_index != o.m_index; }

   private:
    friend class CZVFileDescMap;
    iterator(const CZVFileDescMap* map, std::size_t index);
    const CZVFileDescMap* m_map = nullptr;
    std::size_t m_index = 0;
    mutable bool m_built = false;
    mutable value_type m_value;
  };
  using const_iterator = iterator;

  // ---- the catalog's own paths
  // Adds the entry of `path` (key: its lower-case text) unless the key is there; false when it was.
  bool Insert(std::u16string_view path, const FileDescFields& fields, std::u16string_view target);
  bool Contains(std::u16string_view key) const { return Find(key) != kNone; }
  // Whether this map holds the key of an entry of `other`.
  bool ContainsKeyOf(const CZVFileDescMap& other, const Entry& e) const;

  // ---- the map's interface (tests, the big-file cut, small callers)
  bool emplace(const std::u16string& key, const FileDesc& desc);
  std::size_t erase(std::u16string_view key);
  iterator erase(iterator it);
  std::size_t count(std::u16string_view key) const { return Contains(key) ? 1 : 0; }
  FileDesc at(std::u16string_view key) const;  // std::out_of_range when absent
  iterator begin() const;
  iterator end() const;
  iterator upper_bound(std::u16string_view key) const;
  std::size_t size() const { return m_entries.size() - m_dead; }
  bool empty() const { return size() == 0; }
  void clear();

  // ---- the entries in key order (after Seal, until the next change)
  void Seal();
  std::size_t Count() const { return m_entries.size(); }
  const Entry& At(std::size_t i) const { return m_entries[i]; }
  std::u16string KeyOf(const Entry& e) const;
  std::u16string PathOf(const Entry& e) const;
  // Fills `out` as the entry's FileDesc (its strings reuse their buffers).
  void Describe(const Entry& e, FileDesc& out) const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint16_t kDead = 1, kDateTime = 2, kDateNumber = 4, kDateText = 8, kOwnKey = 16,
                            kMediaIndex = 32;

  // A folder prefix: its text and its lower case side by side in the arena.
  struct Prefix {
    uint64_t hash;  // of the lower case, continued over a name
    uint32_t text;
    uint16_t len;
  };
  std::u16string_view TextOf(const Prefix& p) const { return Text(p.text, p.len); }
  std::u16string_view LowerOf(const Prefix& p) const { return Text(p.text + p.len, p.len); }
  // A key as two parts: `head` as is, then `tail` lower-cased when `lowerTail`.
  struct KeyParts {
    std::u16string_view head, tail;
    bool lowerTail;
    std::size_t size() const { return head.size() + tail.size(); }
    WCHAR at(std::size_t i) const;
  };

  KeyParts Parts(const Entry& e) const;
  uint64_t HashOf(const Entry& e) const;
  static uint64_t HashOf(std::u16string_view key);
  static int Compare(const KeyParts& a, const KeyParts& b);
  int Compare(const Entry& a, const Entry& b) const;
  bool Equals(const Entry& e, std::u16string_view key) const;
  // The live entry of a key (kNone when none); `hash` is asked for only when the hash is in use.
  uint32_t Find(std::u16string_view key) const;
  template <class Hash>
  uint32_t Find(const KeyParts& key, Hash hash) const;
  // Appends an entry whose key is absent.
  void Append(const Entry& e);
  // The hash over every entry, while the entries are out of order.
  void Index() const;
  void PlaceInSlots(uint32_t index, uint64_t hash) const;
  uint32_t PrefixId(std::u16string_view text);
  uint32_t TargetId(std::u16string_view text);
  // Room for `n` code units in one block of the arena: the arena position they will take.
  uint32_t Reserve(std::size_t n);
  std::u16string_view Text(uint32_t at, std::size_t n) const {
    return std::u16string_view(m_blocks[at >> kBlockBits].data() + (at & (kBlock - 1)), n);
  }
  void Put(std::u16string_view text) { m_blocks.back().insert(m_blocks.back().end(), text.begin(), text.end()); }
  void Put(WCHAR c) { m_blocks.back().push_back(c); }
  void Kill(uint32_t index);
  std::u16string_view Extra(const Entry& e, uint16_t flag) const;

  // Blocks, not one vector, so that growing never holds two copies of a million entries or names.
  CZVChunkedVector<Entry> m_entries;
  static constexpr unsigned kBlockBits = 20;
  static constexpr std::size_t kBlock = std::size_t{1} << kBlockBits;
  std::vector<std::vector<WCHAR>> m_blocks;  // grown by Reserve only (vector's reserve is exact)
  std::vector<Prefix> m_prefixes;
  std::vector<uint32_t> m_prefixSlots;  // open addressing by the hash of the text: prefix id + 1
  std::vector<CZVString> m_targets;
  std::unordered_map<std::u16string, uint32_t> m_targetIds;
  uint32_t m_lastPrefix = kNone, m_lastTarget = kNone;
  // Open addressing: 0 empty, kTomb erased, else entry index + 1; built on demand.
  mutable std::vector<uint32_t> m_slots;
  mutable std::vector<uint8_t> m_tags;  // the top byte of each slot's hash: most probes end here
  mutable std::size_t m_slotsUsed = 0;
  mutable std::size_t m_indexed = 0;  // entries [0, m_indexed) are in the slots
  std::size_t m_dead = 0;
  bool m_sorted = true;
  static constexpr uint32_t kTomb = UINT32_MAX;
};

}  // namespace zvfilecopier
