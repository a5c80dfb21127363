// The file records of a written image: where each file of the ISO 9660 and Joliet hierarchies says
// its content lies. The image writer checks them against the places it wrote the contents to.
#pragma once

#include <vector>

#include "win/types.h"

namespace zviso {

struct IsoFileExtent {
  DWORD sector;  // first 2048-byte sector of the content
  DWORD bytes;
  bool operator==(const IsoFileExtent&) const = default;
};

struct IsoImageExtents {
  std::vector<IsoFileExtent> primary;  // files of the ISO 9660 hierarchy, in directory order
  std::vector<IsoFileExtent> joliet;   // files of the Joliet hierarchy; empty without one
};

// Reads the volume descriptors and walks every directory of both hierarchies through `image`
// (a handle open for reading). FALSE when a descriptor or directory cannot be read or does not
// parse (a record running past its directory, a directory past the image's end or listed twice,
// no primary descriptor).
BOOL ReadImageExtents(HANDLE image, IsoImageExtents& outExtents);

}  // namespace zviso
