// Where the engine's sources go on the media: the client's source lists (an XML document whose root
// "Factory" holds one "FILE" element per source, each with its "FullPath", "TargetPath" and
// "Location") and the folders of the recovery partition's files.
#pragma once

#include <vector>

#include "win/types.h"

namespace ZrvGenericArchiver {

// One "FILE" element of a list, its texts processed: the source without "\*.*" (a bare drive with
// its backslash), the folder on the media without its trailing backslash ("\" for the root), and
// the placement (a MediaDescriptEnum value, 4 Any unless "Location" names another).
struct ClientSourceEntry {
  wstring16 SourcePath;
  wstring16 TargetPath;
  LONGLONG Placement = 0;
  bool operator==(const ClientSourceEntry&) const = default;
};

// Reads the list file (plain XML or the protected container) into `outEntries`, in document
// order. A "FILE" element without "FullPath" or "TargetPath" takes the previous element's.
// 0x800401A7 when the file does not load, 0x800401A8 when its root is not "Factory", 0x800401B8
// when an element's folder on the media leaves the media (a ".." component, a drive or a stream
// (a ':'), a share or device ("\\" first), a device name such as CON or AUX\x), 0x800401B9 when
// the document refers to an entity other than the five of XML (its text would not be read whole);
// `outEntries` is then empty and
// `outRefused`, when given, holds every element refused, in document order, or, for an entity, its
// reference in the TargetPath of its one entry ("&name;").
HRESULT ReadClientSourceList(const wstring16& inPath, std::vector<ClientSourceEntry>& outEntries,
                             std::vector<ClientSourceEntry>* outRefused = nullptr);

// True for a folder on the media that stays on the media: see ReadClientSourceList.
bool IsSafeMediaFolder(const wstring16& inFolder);

// Each pair of backslashes made one, in one pass from the left (three backslashes give two).
void CollapseDoubledBackslashes(wstring16& ioPath);

// The folder on the media of a recovery-partition entry found below `inLocation` (the folder that
// holds the partition's files): the entry's folder (a file's parent) with the location replaced by
// "\", doubled backslashes made single, "WinRE" renamed "WindowsRE" and, in Windows PE on
// Windows XP, "i386" renamed "MiniNT" (each first occurrence, any case). Always true.
bool BuildRPTargetPath(const wstring16& inEntry, const wstring16& inLocation, wstring16& outTarget);

}  // namespace ZrvGenericArchiver
