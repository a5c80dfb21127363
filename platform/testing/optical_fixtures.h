// Test fixtures for optical discs: ISO 9660 images with a Joliet tree made by genisoimage from a
// host folder, and the listings of independent readers (xorriso, isoinfo) to compare with.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zvtesting {

// genisoimage -J -V label -o image folder; fails the current test when it fails.
void MakeIsoImage(const std::string& folder, const std::string& image, const std::string& label);
// Writes `files` (relative path with '/' -> contents) below `folder`.
void WriteTree(const std::string& folder, const std::map<std::string, std::string>& files);
// The files of an image as `xorriso -indev image -find / -type f` lists them ("/dir/a.txt"), sorted.
std::vector<std::string> XorrisoFiles(const std::string& image);
// The files of an image's Joliet tree with their sizes as `isoinfo -J -l` lists them ("/dir/a.txt").
std::map<std::string, std::uint64_t> IsoinfoJolietFiles(const std::string& image);
// The date of every folder of an image, ISO 9660 tree or Joliet, as `isoinfo -l` shows it in the
// folder's own "." entry ("Feb 2 2002"), by the folder's path in upper case ("/", "/SAME/SUB/").
std::map<std::string, std::string> IsoinfoFolderDates(const std::string& image, bool joliet);
// What a burn killed between writing its session and closing it leaves: a child process writes
// the image (a Windows path on the machine) onto the medium of drive `letter` and is killed by
// SIGKILL before it closes the session. Fails the current test when it went otherwise.
void WriteSessionThenKill(char16_t letter, const std::u16string& image);

}  // namespace zvtesting
