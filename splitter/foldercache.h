// The folders of one split, each listed once: sorted listings (case-insensitive, so plans do not
// depend on the order a file system returns), folder sizes and biggest files computed once per
// folder. A link to a folder is the folder it leads to, as on every target (the platform's listing
// refuses one that leads back into its own path, so no walk is endless).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "splitter/filesource.h"
#include "splitter/mediumunits.h"

namespace zvfilecopier {

class CZVFolderCache {
 public:
  struct Listing {
    // One entry: its name in `names`, the rest in plain fields (a million of them must stay small).
    struct Item {
      LONGLONG size;
      FILETIME ftLastWrite;
      uint32_t name;
      DWORD attributes;
      uint16_t nameLen;
    };
    const WCHAR* names = nullptr;  // both in the cache's blocks
    const Item* items = nullptr;   // sorted by ListingOrder of their names
    std::size_t count = 0;
    std::size_t Count() const { return count; }
    std::u16string_view Name(std::size_t i) const { return std::u16string_view(names + items[i].name, items[i].nameLen); }
    SplitFileInfo Info(std::size_t i) const {
      return SplitFileInfo{items[i].attributes, items[i].size, items[i].ftLastWrite};
    }

    bool measured = false;
    LONGLONG size = 0;             // total of the files below, "System Volume Information" left out
    LONGLONG biggest = -1;         // biggest file below, -1 when none
    std::u16string biggestName;    // its name alone
    // What the folder takes on a medium of the cache's units (FolderUnits), all files counted.
    LONGLONG inner = 0, isoPathBelow = 0, jolietPathBelow = 0;
  };

  explicit CZVFolderCache(ISplitFileSource& source) : m_source(source) {}
  CZVFolderCache(const CZVFolderCache&) = delete;
  CZVFolderCache& operator=(const CZVFolderCache&) = delete;

  // Listing of a folder (trailing backslash optional), or null when it cannot be listed.
  const Listing* List(std::u16string_view folder);
  // Attributes of a path, from its folder's listing when there is one.
  bool Query(const std::u16string& path, SplitFileInfo& info);
  // Total size of the files below a folder; 0 for a folder that cannot be listed.
  LONGLONG DirSize(std::u16string_view folder);
  // What a folder entry of this folder takes on a medium (FolderCost); 0 when it cannot be listed.
  LONGLONG Occupied(std::u16string_view folder);
  // Its Inner and path-table bytes below it (FolderUnits), when it can be listed.
  const Listing* Units(std::u16string_view folder) { return Measure(std::u16string(folder)); }
  // The units Occupied counts in; set before the first listing is measured.
  void SetUnits(const MediumUnits& units) { m_units = units; }
  const MediumUnits& Units() const { return m_units; }
  // Biggest file below a folder, or null when it holds none.
  const Listing* Measured(std::u16string_view folder);
  void Clear() {
    m_listings.clear();
    m_names.Clear();
    m_items.Clear();
  }

  // The entry a walk is at: the next Query of exactly this path is answered from it (the walk
  // has just listed it), without a search. Null clears it.
  void Hint(const std::u16string* path, const SplitFileInfo* info) {
    m_hintPath = path;
    m_hintInfo = info;
  }

 private:
  Listing* Measure(const std::u16string& folder);

  // Listings live as long as the cache: their entries and names are taken from large blocks, not
  // one allocation each, so that they do not scatter the heap between a walk's short-lived buffers.
  template <class T>
  class Blocks {
   public:
    T* Take(std::size_t n) {
      if (n > m_left) {
        const std::size_t size = n > kBlock ? n : kBlock;
        m_blocks.emplace_back(new T[size]);
        m_next = m_blocks.back().get();
        m_left = size;
      }
      T* p = m_next;
      m_next += n;
      m_left -= n;
      return p;
    }
    void Clear() {
      m_blocks.clear();
      m_next = nullptr;
      m_left = 0;
    }

   private:
    static constexpr std::size_t kBlock = (std::size_t{1} << 20) / sizeof(T);
    std::vector<std::unique_ptr<T[]>> m_blocks;
    T* m_next = nullptr;
    std::size_t m_left = 0;
  };

  ISplitFileSource& m_source;
  MediumUnits m_units;
  std::unordered_map<std::u16string, Listing> m_listings;  // key: upper-case path without trailing '\'
  std::vector<SplitDirEntry> m_scratch;
  std::vector<uint32_t> m_order;  // the entries of a listing being read, in the listings' order
  Blocks<WCHAR> m_names;
  Blocks<Listing::Item> m_items;
  const std::u16string* m_hintPath = nullptr;
  const SplitFileInfo* m_hintInfo = nullptr;
};

// Holds a walk's hint for the length of one call.
class ScopedHint {
 public:
  ScopedHint(CZVFolderCache& cache, const std::u16string& path, const SplitFileInfo& info) : m_cache(cache) {
    m_cache.Hint(&path, &info);
  }
  ~ScopedHint() { m_cache.Hint(nullptr, nullptr); }
  ScopedHint(const ScopedHint&) = delete;
  ScopedHint& operator=(const ScopedHint&) = delete;

 private:
  CZVFolderCache& m_cache;
};

// Orders names as the listings are sorted: upper-case code units, then exact code units.
bool ListingOrder(std::u16string_view a, std::u16string_view b);

}  // namespace zvfilecopier
