// Where a source lands on the medium: the one rule by which the engine's check refuses a source put
// in two places and by which the sources a person names are each copied once.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "win/types.h"

namespace zvfilecopier {

// The medium path `inRest` ("\\a\\b", or "") below the medium folder `inFolder`.
wstring16 MediumPathBelow(const wstring16& inFolder, const wstring16& inRest);

// The place of a source a person names: a folder below the medium's root under its own name
// ("S:\Sample" -> "\Sample"; a drive's root -> "\"), a file at the root.
wstring16 OwnPlace(const wstring16& inSource);

// The source as the copy takes it: a full path, ".." and trailing dots and blanks gone as Windows
// takes them, each name as it is written on its drive (a link keeps its own name, the folders on
// the way are those the links lead to). A path that leads nowhere stays as given.
wstring16 OwnPath(const wstring16& inSource);

// The source among `inHeld` (keyed by the paths they resolve to, none inside another) that the
// resolved path `inResolved` is or lies inside, with the rest of the path below it ("" or "\a\b"
// in `outRest`); null for none. A drive's root ("S:\") holds what lies on its drive.
template <typename T>
const T* HolderOf(const std::map<wstring16, T>& inHeld, const wstring16& inResolved, wstring16& outRest) {
  for (std::size_t cut = inResolved.size(); cut != wstring16::npos;
       cut = cut == 0 ? wstring16::npos : inResolved.rfind(u'\\', cut - 1)) {
    for (const std::size_t length : {cut, cut + 1}) {
      if (length > inResolved.size() || (length == cut + 1 && inResolved[cut] != u'\\')) continue;
      const auto at = inHeld.find(inResolved.substr(0, length));
      if (at == inHeld.end()) continue;
      outRest = inResolved.substr(cut);
      return &at->second;
    }
  }
  return nullptr;
}

// A source of those a person names that the copy takes with another: the index of the source, of
// the source it repeats or lies inside (the outermost, the first given of one path), and where it
// lands there ("" when it repeats that source).
struct SourceCopiedOnce {
  std::size_t source = 0;
  std::size_t holder = 0;
  wstring16 landing;
};

// The sources a person names, each at its own place (OwnPlace), as the copy takes them: those
// that repeat one or lie inside a folder among them, judged by where each leads (a link to a
// folder leads into that folder), are copied once with that folder, in their place inside it.
// The others go into `outKept` (OwnPath of each), in the order given.
std::vector<SourceCopiedOnce> SourcesCopiedOnce(const std::vector<wstring16>& inSources,
                                                std::vector<wstring16>& outKept);

}  // namespace zvfilecopier
