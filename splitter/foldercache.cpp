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
  pattern += u"\\*";  // every name, as "*.*", without matching each
  // A listing the source holds is read where it is, in the listings' order through `m_order`.
  const std::vector<SplitDirEntry>* entries = m_source.Held(pattern);
  if (!entries) {
    if (!m_source.List(pattern, m_scratch)) return nullptr;
    entries = &m_scratch;
  }
  const std::vector<SplitDirEntry>& listed = *entries;
  m_order.clear();
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (listed[i].name != u"." && listed[i].name != u"..") m_order.push_back(static_cast<uint32_t>(i));
  auto order = [&](uint32_t a, uint32_t b) { return ListingOrder(listed[a].name, listed[b].name); };
  if (!std::is_sorted(m_order.begin(), m_order.end(), order)) std::sort(m_order.begin(), m_order.end(), order);
  Listing listing;
  std::size_t chars = 0;
  for (const uint32_t i : m_order) chars += listed[i].name.size();
  WCHAR* names = m_names.Take(chars);
  Listing::Item* items = m_items.Take(m_order.size());
  uint32_t at = 0;
  for (std::size_t k = 0; k < m_order.size(); ++k) {
    const SplitDirEntry& e = listed[m_order[k]];
    items[k] = Listing::Item{e.info.llSize, e.info.ftLastWrite, at, e.info.dwAttributes,
                             static_cast<uint16_t>(e.name.size())};
    std::copy(e.name.begin(), e.name.end(), names + at);
    at += static_cast<uint32_t>(e.name.size());
  }
  listing.names = names;
  listing.items = items;
  listing.count = m_order.size();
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
      std::size_t lo = 0, hi = l->Count();
      while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (zvplatform::CompareNoCase(l->Name(mid), name) < 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      std::size_t found = l->Count();
      for (std::size_t i = lo; i < l->Count() && zvplatform::EqualsNoCase(l->Name(i), name); ++i)
        if (found == l->Count() || l->Name(i) == name) found = i;
      if (found < l->Count()) {
        info = l->Info(found);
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
  FolderUnits units(m_units);
  for (std::size_t i = 0; i < l->Count(); ++i) {
    const Listing::Item& e = l->items[i];
    if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      sub.resize(base);
      sub += l->Name(i);
      Listing* child = Measure(sub);
      if (!child) continue;
      units.AddFolder(l->Name(i), child->inner, child->isoPathBelow, child->jolietPathBelow);
      if (!skipped) l->size += child->size;
      if (child->biggest > l->biggest) {
        l->biggest = child->biggest;
        l->biggestName = child->biggestName;
      }
    } else {
      units.AddFile(l->Name(i), e.size);
      if (!skipped) l->size += e.size;
      if (e.size > l->biggest) {
        l->biggest = e.size;
        l->biggestName = l->Name(i);
      }
    }
  }
  l->inner = units.Inner();
  l->isoPathBelow = units.IsoPathBelow();
  l->jolietPathBelow = units.JolietPathBelow();
  return l;
}

LONGLONG CZVFolderCache::Occupied(std::u16string_view folder) {
  const Listing* l = Measure(std::u16string(folder));
  if (!l) return 0;
  if (m_units.kind == MediumKind::Bytes) return l->size;
  return FolderCost(m_units, l->inner, l->isoPathBelow, l->jolietPathBelow);
}

LONGLONG CZVFolderCache::DirSize(std::u16string_view folder) {
  const Listing* l = Measure(std::u16string(folder));
  return l ? l->size : 0;
}

const CZVFolderCache::Listing* CZVFolderCache::Measured(std::u16string_view folder) {
  return Measure(std::u16string(folder));
}

}  // namespace zvfilecopier
