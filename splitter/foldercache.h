// The folders of one split, each listed once: sorted listings (case-insensitive, so plans do not
// depend on the order a file system returns), folder sizes and biggest files computed once per
// folder. Folder reparse points (links) are left out, so a link cycle cannot make a walk endless.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "splitter/filesource.h"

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
    std::u16string names;
    std::vector<Item> items;  // sorted by ListingOrder of their names
    std::size_t Count() const { return items.size(); }
    std::u16string_view Name(std::size_t i) const {
      return std::u16string_view(names).substr(items[i].name, items[i].nameLen);
    }
    SplitFileInfo Info(std::size_t i) const {
      return SplitFileInfo{items[i].attributes, items[i].size, items[i].ftLastWrite};
    }

    bool measured = false;
    LONGLONG size = 0;             // total of the files below, "System Volume Information" left out
    LONGLONG biggest = -1;         // biggest file below, -1 when none
    std::u16string biggestName;    // its name alone
  };

  explicit CZVFolderCache(ISplitFileSource& source) : m_source(source) {}

  // Listing of a folder (trailing backslash optional), or null when it cannot be listed.
  const Listing* List(std::u16string_view folder);
  // Attributes of a path, from its folder's listing when there is one.
  bool Query(const std::u16string& path, SplitFileInfo& info);
  // Total size of the files below a folder; 0 for a folder that cannot be listed.
  LONGLONG DirSize(std::u16string_view folder);
  // Biggest file below a folder, or null when it holds none.
  const Listing* Measured(std::u16string_view folder);
  void Clear() { m_listings.clear(); }

  // The entry a walk is at: the next Query of exactly this path is answered from it (the walk
  // has just listed it), without a search. Null clears it.
  void Hint(const std::u16string* path, const SplitFileInfo* info) {
    m_hintPath = path;
    m_hintInfo = info;
  }

 private:
  Listing* Measure(const std::u16string& folder);

  ISplitFileSource& m_source;
  std::unordered_map<std::u16string, Listing> m_listings;  // key: upper-case path without trailing '\'
  std::vector<SplitDirEntry> m_scratch;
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
