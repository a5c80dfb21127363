// Disk-image fixtures of the raw-reader tests: FAT images made by mkfs.fat and mtools, NTFS images made by
// mkntfs and the ntfsfixture tool, and the lists that mdir and ntfsls (the independent oracles) give of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disks/filearray.h"
#include "win/text.h"

namespace zvtesting {

// A fresh folder below the build tree, removed at the end (never a shared /tmp path).
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    m_Path = std::filesystem::path(ZV_BINARY_DIR) / "test-scratch" / ("rawlist-" + std::to_string(rd()));
    std::filesystem::create_directories(m_Path);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_Path, ec);
  }
  std::string operator/(const std::string& name) const { return (m_Path / name).string(); }
  const std::filesystem::path& Path() const { return m_Path; }

 private:
  std::filesystem::path m_Path;
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command; its output when `output` is given. Returns the exit status.
inline int Shell(const std::string& command, std::string* output = nullptr) {
  const std::string full = "export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8; " + command;
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
  const int status = pclose(p);
  if (output != nullptr) *output = text;
  return status;
}

// A FAT image: mkfs.fat with `mkfsArgs`, then each mtools command (mmd/mcopy/mdel/mrd arguments after
// the tool name, with IMG standing for "-i image").
inline std::string MakeFatImage(const ScratchDir& dir, const std::string& name, const std::string& mkfsArgs,
                                unsigned sizeKiB, const std::vector<std::string>& mtools = {}) {
  const std::string image = dir / name;
  EXPECT_EQ(Shell("rm -f " + Quote(image) + " && mkfs.fat -C " + mkfsArgs + " " + Quote(image) + " " +
                  std::to_string(sizeKiB) + " >/dev/null 2>&1"),
            0)
      << "mkfs.fat " << mkfsArgs;
  for (const std::string& command : mtools) {
    std::string line = command;
    const auto at = line.find("IMG");
    if (at != std::string::npos) line.replace(at, 3, "-i " + Quote(image));
    EXPECT_EQ(Shell(line + " 2>&1"), 0) << line;
  }
  return image;
}

// An NTFS image of `sizeMiB` made by mkntfs with `mkntfsArgs`, then the ntfsfixture commands (tab-separated).
inline std::string MakeNtfsImage(const ScratchDir& dir, const std::string& name, unsigned sizeMiB,
                                 const std::string& mkntfsArgs, const std::string& fixture = {}) {
  const std::string image = dir / name;
  EXPECT_EQ(Shell("rm -f " + Quote(image) + " && truncate -s " + std::to_string(sizeMiB) + "M " + Quote(image) +
                  " && mkntfs -F -q -Q " + mkntfsArgs + " " + Quote(image) + " >/dev/null 2>&1"),
            0)
      << "mkntfs " << mkntfsArgs;
  if (!fixture.empty()) {
#ifdef ZV_NTFSFIXTURE
    const std::string script = image + ".fixture";
    std::ofstream(script) << fixture;
    std::string out;
    EXPECT_EQ(Shell(Quote(ZV_NTFSFIXTURE) + " " + Quote(image) + " < " + Quote(script) + " 2>&1", &out), 0) << out;
#else
    ADD_FAILURE() << "built without the ntfsfixture tool";
#endif
  }
  return image;
}

// "D:\a\b" paths of what `mdir -/ -b` lists.
inline std::set<std::u16string> MdirPaths(const std::string& image, char16_t drive = u'D') {
  std::string out;
  EXPECT_EQ(Shell("mdir -i " + Quote(image) + " -/ -b ::", &out), 0);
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
  std::string out;
  EXPECT_EQ(Shell("ntfsls -R -a -s " + Quote(image) + " 2>/dev/null", &out), 0);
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
