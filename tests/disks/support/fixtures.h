// Disk-image fixtures of the raw-reader tests: FAT images made by mkfs.fat and mtools, NTFS images made by
// mkntfs and the ntfsfixture tool, and the lists that mdir and ntfsls (the independent oracles) give of them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disks/filearray.h"
#include "platform/testing/tools.h"
#include "win/text.h"

namespace zvtesting {


// An mtools command: the tool and its arguments, with "IMG" standing for "-i <image>".
using MtoolsCommand = std::vector<std::string>;

// Runs a tool; a failure fails the current test with the tool's output.
inline std::string Run(const std::vector<std::string>& argv, const ToolOptions& options = {}) {
  const ToolResult r = RunTool(argv, options);
  std::string line;
  for (const std::string& a : argv) line += a + " ";
  EXPECT_EQ(r.status, 0) << line << "\n" << r.out;
  return r.out;
}

// A FAT image: mkfs.fat with `mkfsArgs`, then each mtools command.
inline std::string MakeFatImage(const ScratchFolder& dir, const std::string& name, const std::string& mkfsArgs,
                                unsigned sizeKiB, const std::vector<MtoolsCommand>& mtools = {}) {
  const std::string image = dir / name;
  std::filesystem::remove(image);
  std::vector<std::string> mkfs{"mkfs.fat", "-C"};
  for (const std::string& w : Words(mkfsArgs)) mkfs.push_back(w);
  mkfs.push_back(image);
  mkfs.push_back(std::to_string(sizeKiB));
  Run(mkfs);
  for (const MtoolsCommand& command : mtools) {
    std::vector<std::string> argv;
    for (const std::string& a : command) {
      if (a != "IMG") {
        argv.push_back(a);
        continue;
      }
      argv.push_back("-i");
      argv.push_back(image);
    }
    Run(argv);
  }
  return image;
}

// An NTFS image of `sizeMiB` made by mkntfs with `mkntfsArgs`, then the ntfsfixture commands (tab-separated).
inline std::string MakeNtfsImage(const ScratchFolder& dir, const std::string& name, unsigned sizeMiB,
                                 const std::string& mkntfsArgs, const std::string& fixture = {}) {
  const std::string image = dir / name;
  std::filesystem::remove(image);
  { std::ofstream create(image, std::ios::binary); }
  std::filesystem::resize_file(image, std::uint64_t(sizeMiB) << 20);
  std::vector<std::string> mkntfs{"mkntfs", "-F", "-q", "-Q"};
  for (const std::string& w : Words(mkntfsArgs)) mkntfs.push_back(w);
  mkntfs.push_back(image);
  Run(mkntfs);
  if (!fixture.empty()) {
#ifdef ZV_NTFSFIXTURE
    Run({ZV_NTFSFIXTURE, image}, ToolOptions{fixture, {}, false});
#else
    ADD_FAILURE() << "built without the ntfsfixture tool";
#endif
  }
  return image;
}

// "D:\a\b" paths of what `mdir -/ -b` lists.
inline std::set<std::u16string> MdirPaths(const std::string& image, char16_t drive = u'D') {
  const std::string out = Run({"mdir", "-i", image, "-/", "-b", "::"}, ToolOptions{{}, {"LC_ALL=C.UTF-8"}, true});
  std::set<std::u16string> paths;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("::/", 0) != 0) continue;
    line = line.substr(2);
    if (line.size() > 1 && line.back() == '/') line.pop_back();
    std::u16string path = zvplatform::Utf8ToUtf16(line);
    for (auto& c : path)
      if (c == u'/') c = u'\\';
    paths.insert(std::u16string{drive, u':'} + path);
  }
  return paths;
}

// "D:\a\b" paths of what `ntfsls -R -a -s` lists (system files included).
inline std::set<std::u16string> NtfslsPaths(const std::string& image, char16_t drive = u'D') {
  const std::string out = Run({"ntfsls", "-R", "-a", "-s", image}, ToolOptions{{}, {"LC_ALL=C.UTF-8"}, true});
  std::set<std::u16string> paths;
  std::istringstream in(out);
  std::string folder;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] == '/' && line.back() == ':') {
      folder = line.substr(0, line.size() - 1);
      if (folder == "/") folder.clear();
      continue;
    }
    if (line == "." || line == "..") continue;
    std::u16string path = zvplatform::Utf8ToUtf16(folder + "/" + line);
    for (auto& c : path)
      if (c == u'/') c = u'\\';
    paths.insert(std::u16string{drive, u':'} + path);
  }
  return paths;
}

// The full paths of every entry of a list but the drive entry, searched as a whole.
inline std::set<std::u16string> ListedPaths(zvlib::CZVFileArray& list, std::vector<std::u16string>* inOrder = nullptr) {
  std::set<std::u16string> paths;
  DWORD entry = 0;
  zvlib::ZVFileFind* find = list.FindFirst(nullptr, &entry);
  for (bool more = find != nullptr; more; more = list.FindNext(find, &entry) != FALSE) {
    const std::u16string path = list.GetFullPath(entry);
    if (path.size() == 3 && path[1] == u':') continue;  // the drive entry
    paths.insert(path);
    if (inOrder != nullptr) inOrder->push_back(path);
  }
  zvlib::CZVFileArray::FindClose(find);
  return paths;
}

// Paths as UTF-8 lines, for readable failure messages.
inline std::string Lines(const std::set<std::u16string>& paths) {
  std::string text;
  for (const auto& p : paths) text += zvplatform::Utf16ToUtf8(p) + "\n";
  return text;
}

}  // namespace zvtesting
