// The directory tree of an image as the builder assembles it from (source, destination) pairs: names
// compared as Windows compares them, each source listed through the file API with sizes and times.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "foundation/ZVString.h"
#include "win/errors.h"
#include "win/types.h"

namespace zviso {

struct IsoEntry {
  zvlib::CZVString name;  // as it appears in the image
  bool folder = false;
  // The path on the computer; empty for a folder made only for a destination (the root, or a parent
  // of a destination), which is dated at the build.
  zvlib::CZVString source;
  ULONGLONG size = 0;
  FILETIME lastWrite{};
  // Children of a folder by their case-folded name; the map keeps them in one stable order.
  std::map<std::u16string, std::unique_ptr<IsoEntry>> children;
};

// Key under which a name is found in its folder: two names differing only in case are one name.
std::u16string FoldedName(const std::u16string& name);

// What listing one source found. A failure leaves `hr` negative with `message` saying why.
struct IsoListing {
  std::unique_ptr<IsoEntry> tree;  // a folder standing for the image root, holding the source
  bool missing = false;            // the source does not exist
  HRESULT hr = S_OK;
  zvlib::CZVString message;
};

// Lists `source` (a file, or a folder with its whole content) into a tree that holds it under the
// folder `destination` of the image; for a folder source that destination, unless it is the root,
// stands for the folder and carries its path and last-write time. Files of 4 GiB or more end the
// listing with ZVISO_E_FILE_TOO_LARGE, a folder that cannot be listed with its error.
IsoListing ListSource(const zvlib::CZVString& source, const zvlib::CZVString& destination);

// Moves everything of `from` into the folder `into`: folders of one name merge (the first spelling
// stays); a file replaces a file of the same name, through `onReplace`. A file and a folder of one
// name cannot both stay: the merge stops there and answers the failure with a message naming both.
using IsoReplaceNotice = void (*)(const IsoEntry& replaced, const IsoEntry& by, void* context);
HRESULT MergeTree(IsoEntry& into, IsoEntry& from, IsoReplaceNotice onReplace, void* context,
                  zvlib::CZVString& outMessage);

// The first entry whose name the Joliet hierarchy cannot hold (CheckJolietName) or whose last-write
// time a directory record cannot hold (CheckRecordableTime), shown by its image path, or with
// `bySource` by its path on the computer where it has one; S_OK when there is none. `outSubject`,
// when given, receives the path shown.
HRESULT FindRefusedName(const IsoEntry& root, zvlib::CZVString& outMessage, bool bySource = false,
                        zvlib::CZVString* outSubject = nullptr);

}  // namespace zviso
