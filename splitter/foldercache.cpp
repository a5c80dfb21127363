// Folder listings of one split, each read once, with their sizes.
#include "splitter/foldercache.h"

#include <algorithm>

#include "win/text.h"

namespace zvfilecopier {

namespace {
std::u16string_view WithoutSlash(std::u16string_view p) {
  while (p.size() > 1 && p.back() == u'\\') p.remove_suffix(1);
  return p;
}
}  // namespace

bool ListingOrder(std::u16string_view a, std::u16string_view b) {
  int c = zvplatform::CompareNoCase(a, b);
  return c != 0 ? c < 0 : a < b;
}

const CZVFolderCache::Listing* CZVFolderCache::List(std::u16string_view folder) {
  std::u16string_view p = WithoutSlash(folder);
  std::u16string key = zvplatform::ToUpper(p);
  auto it = m_listings.find(key);
  if (it != m_listings.end()) return &it->second;
  std::u16string pattern(p);
  pattern += u"\\*.*";
  if (!m_source.List(pattern, m_scratch)) return nullptr;
  Listing listing;
  listing.entries.reserve(m_scratch.size());
  for (SplitDirEntry& e : m_scratch) {
    if (e.name == u"." || e.name == u"..") continue;
    if ((e.info.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) && (e.info.dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    listing.entries.push_back(std::move(e));
  }
  auto order = [](const SplitDirEntry& a, const SplitDirEntry& b) { return ListingOrder(a.name, b.name); };
  if (!std::is_sorted(listing.entries.begin(), listing.entries.end(), order))
    std::sort(listing.entries.begin(), listing.entries.end(), order);
  return &m_listings.emplace(std::move(key), std::move(listing)).first->second;
}

bool CZVFolderCache::Query(const std::u16string& path, SplitFileInfo& info) {
  if (m_hintPath && *m_hintPath == path) {
    info = *m_hintInfo;
    return true;
  }
  std::u16string_view p = WithoutSlash(path);
  std::size_t cut = p.rfind(u'\\');
  if (cut != std::u16string_view::npos && cut + 1 < p.size() && p.find_first_of(u"*?") == std::u16string_view::npos) {
    if (const Listing* l = List(p.substr(0, cut))) {
      std::u16string_view name = p.substr(cut + 1);
      auto lo = std::lower_bound(l->entries.begin(), l->entries.end(), name,
                                 [](const SplitDirEntry& e, std::u16string_view n) {
                                   return zvplatform::CompareNoCase(e.name, n) < 0;
                                 });
      const SplitDirEntry* found = nullptr;
      for (auto i = lo; i != l->entries.end() && zvplatform::EqualsNoCase(i->name, name); ++i)
        if (!found || i->name == name) found = &*i;
      if (found) {
        info = found->info;
        return true;
      }
    }
  }
  return m_source.Query(path, info);
}

CZVFolderCache::Listing* CZVFolderCache::Measure(const std::u16string& folder) {
  const Listing* cl = List(folder);
  if (!cl) return nullptr;
  Listing* l = const_cast<Listing*>(cl);
  if (l->measured) return l;
  l->measured = true;
  bool skipped = folder.find(u"System Volume Information") != std::u16string::npos;
  std::u16string sub = std::u16string(WithoutSlash(folder)) + u"\\";
  const std::size_t base = sub.size();
  for (std::size_t i = 0; i < l->entries.size(); ++i) {
    const SplitDirEntry& e = l->entries[i];
    if (e.info.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      sub.resize(base);
      sub += e.name;
      Listing* child = Measure(sub);
      if (!child) continue;
      if (!skipped) l->size += child->size;
      if (child->biggest > l->biggest) {
        l->biggest = child->biggest;
        l->biggestName = child->biggestName;
      }
    } else {
      if (!skipped) l->size += e.info.llSize;
      if (e.info.llSize > l->biggest) {
        l->biggest = e.info.llSize;
        l->biggestName = e.name;
      }
    }
  }
  return l;
}

LONGLONG CZVFolderCache::DirSize(std::u16string_view folder) {
  const Listing* l = Measure(std::u16string(folder));
  return l ? l->size : 0;
}

const CZVFolderCache::Listing* CZVFolderCache::Measured(std::u16string_view folder) {
  return Measure(std::u16string(folder));
}

}  // namespace zvfilecopier
