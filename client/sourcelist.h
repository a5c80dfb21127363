// The client's source lists for the archiver (root "Factory", one "FILE" per source): ICOMArchiver
// adds sources only from such lists or from the recovery partition, so a folder reaches the copy
// through a list that the client writes into its temporary folder, one for each source: the
// entries of one list may share a place of the media on purpose, two sources named apart may not.
#pragma once

#include <string>
#include <vector>

namespace zvclient {

// The list's text: each folder (a Windows path) goes below the media's root under its own name
// ("S:\Sample" -> "\Sample"; a drive root -> "\"), each file at the root, on any medium.
std::string SourceListXml(const std::vector<std::u16string>& sources);

// The sources as the copy takes them, as the engine judges them (zvfilecopier::SourcesCopiedOnce):
// each that repeats one or lies inside a folder among them is said on standard output, with where
// it lands, and left out; the others are answered.
std::vector<std::u16string> SourcesCopiedOnce(const std::vector<std::u16string>& sources);

// Writes a list for each of `sources` into the process's temporary folder. Answers their paths, or
// none with the reason in `error`.
std::vector<std::u16string> WriteSourceLists(const std::vector<std::u16string>& sources, std::string* error);

// Removes what a run leaves in the process's temporary folder: the source lists, the rules that
// the splitter writes beside it, and the folder itself when that leaves it empty.
void RemoveRunFiles();
// The same for each run that no longer runs (a killed one, or one ended by a second Ctrl-C), with
// the archiver engine's folders (its MASTER.LOG) that such a run left there.
void RemoveFilesOfEndedRuns();

}  // namespace zvclient
