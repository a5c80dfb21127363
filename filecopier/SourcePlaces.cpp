// Where a source lands on the medium, and which of the sources a person names are copied once.
#include "filecopier/SourcePlaces.h"

#include <algorithm>

#include "filecopier/FCUtils.h"
#include "win/files.h"

namespace zvfilecopier {

namespace {

wstring16 WithoutTrailingBackslashes(wstring16 path) {
  while (path.size() > 3 && path.back() == u'\\') path.pop_back();
  return path;
}

}  // namespace

wstring16 MediumPathBelow(const wstring16& inFolder, const wstring16& inRest) {
  return inFolder.empty() || inFolder == u"\\" ? (inRest.empty() ? u"\\" : inRest) : inFolder + inRest;
}

wstring16 OwnPlace(const wstring16& inSource) {
  const DWORD attributes = GetFileAttributesW(inSource.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return u"\\";
  const wstring16 source = WithoutTrailingBackslashes(inSource);
  const std::size_t cut = source.find_last_of(u"\\:");
  return u"\\" + (cut == wstring16::npos ? source : source.substr(cut + 1));
}

wstring16 OwnPath(const wstring16& inSource) {
  wstring16 path = inSource;
  if (path.starts_with(u"\\\\?\\UNC\\")) path = u"\\\\" + path.substr(8);
  else if (path.starts_with(u"\\\\?\\") && path.size() > 6 && path[5] == u':') path = path.substr(4);
  WCHAR full[MAX_PATH];
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return inSource;
  path = WithoutTrailingBackslashes(wstring16(full, length));
  const std::size_t cut = path.find_last_of(u'\\');
  if (path.size() <= 3 || cut == wstring16::npos) return path;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return inSource;
  FindClose(find);
  const wstring16 parent = FCUtils::ResolvedPath(path.substr(0, cut + 1));
  if (parent.empty()) return inSource;
  return (parent.back() == u'\\' ? parent : parent + u'\\') + found.cFileName;
}

std::vector<SourceCopiedOnce> SourcesCopiedOnce(const std::vector<wstring16>& inSources,
                                                std::vector<wstring16>& outKept) {
  // Each source by where it leads, so that two spellings of one folder ("\\?\", "..", another case
  // on a drive that tells case apart, a link) are one, and folders of one name in two cases are two.
  struct Source {
    std::size_t index;
    wstring16 path, resolved;
  };
  std::vector<Source> sources;
  for (std::size_t i = 0; i < inSources.size(); ++i) {
    Source s{i, OwnPath(inSources[i]), {}};
    s.resolved = FCUtils::ResolvedPath(s.path);
    if (s.resolved.empty()) s.resolved = WithoutTrailingBackslashes(s.path);
    sources.push_back(std::move(s));
  }
  // A holder sorts before what it holds; of one path, the first given is the one copied.
  std::vector<const Source*> order;
  for (const Source& s : sources) order.push_back(&s);
  std::stable_sort(order.begin(), order.end(),
                   [](const Source* a, const Source* b) { return a->resolved < b->resolved; });
  std::map<wstring16, const Source*> first;  // the first given of each path
  std::map<wstring16, const Source*> held;   // the sources copied, none inside another
  std::vector<bool> kept(sources.size());
  std::vector<SourceCopiedOnce> once;
  for (const Source* s : order) {
    if (const auto [at, added] = first.emplace(s->resolved, s); !added) {
      once.push_back({s->index, at->second->index, {}});
      continue;
    }
    wstring16 rest;
    if (const Source* const* holder = HolderOf(held, s->resolved, rest)) {
      once.push_back({s->index, (*holder)->index, MediumPathBelow(OwnPlace((*holder)->path), rest)});
      continue;
    }
    held.emplace(s->resolved, s);
    kept[s->index] = true;
  }
  for (const Source& s : sources)
    if (kept[s.index]) outKept.push_back(s.path);
  std::sort(once.begin(), once.end(),
            [](const SourceCopiedOnce& a, const SourceCopiedOnce& b) { return a.source < b.source; });
  return once;
}

}  // namespace zvfilecopier
