// Optical disc fixtures (see optical_fixtures.h).
#include "testing/optical_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "host/host.h"
#include "sim/opticaldrive.h"
#include "testing/disk_fixtures.h"

namespace zvtesting {

void MakeIsoImage(const std::string& folder, const std::string& image, const std::string& label) {
  const ToolResult r = RunTool({"genisoimage", "-quiet", "-input-charset", "utf-8", "-J", "-V", label, "-o", image, folder});
  ASSERT_EQ(r.status, 0) << r.out;
}

void WriteSessionThenKill(char16_t letter, const std::u16string& image) {
  std::vector<int> codes;
  ASSERT_EQ(zvplatform::host::RunInChildProcesses(
                1,
                [&](int) {
                  if (zvsim::WriteImageFile(letter, image) != zvsim::Result::Ok) return 1;
                  std::raise(SIGKILL);
                  return 2;
                },
                &codes),
            0);
  ASSERT_EQ(codes, std::vector<int>{128 + SIGKILL});
}

void WriteTree(const std::string& folder, const std::map<std::string, std::string>& files) {
  for (const auto& [path, contents] : files) {
    const std::filesystem::path p = std::filesystem::path(folder) / path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
  }
}

std::vector<std::string> XorrisoFiles(const std::string& image) {
  const ToolResult r = RunTool({"xorriso", "-report_about", "FATAL", "-local_charset", "UTF-8", "-indev", image, "-find", "/", "-type", "f"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> out;
  std::stringstream in(r.out);
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 2 && line.front() == '\'' && line.back() == '\'') out.push_back(line.substr(1, line.size() - 2));
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Calls `entry` with each line of `isoinfo -l` (with `joliet`, of the Joliet tree) that is no
// listing heading, and the folder whose listing holds it ("/dir/").
void ForEachIsoinfoLine(const std::string& image, bool joliet,
                        const std::function<void(const std::string& dir, const std::string& line)>& entry) {
  std::vector<std::string> argv{"isoinfo", "-l", "-i", image};
  if (joliet) argv.push_back("-J");
  const ToolResult r = RunTool(argv);
  EXPECT_EQ(r.status, 0) << r.out;
  std::stringstream in(r.out);
  std::string line, dir;
  const std::string kListing = "Directory listing of ";
  while (std::getline(in, line)) {
    if (line.rfind(kListing, 0) == 0) {
      dir = line.substr(kListing.size());
    } else {
      entry(dir, line);
    }
  }
}

}  // namespace

std::map<std::string, std::uint64_t> IsoinfoJolietFiles(const std::string& image) {
  std::map<std::string, std::uint64_t> out;
  ForEachIsoinfoLine(image, true, [&out](const std::string& dir, const std::string& line) {
    // "----------   0    0    0      3 Dec 12 2026 [     32 00]  a.txt "
    const auto bracket = line.find("]  ");
    if (line.size() < 10 || line[0] != '-' || bracket == std::string::npos) return;
    std::string name = line.substr(bracket + 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::stringstream fields(line.substr(10));
    std::string a, b, c;
    std::uint64_t size = 0;
    fields >> a >> b >> c >> size;
    out[dir + name] = size;
  });
  return out;
}

std::map<std::string, std::string> IsoinfoFolderDates(const std::string& image, bool joliet) {
  std::map<std::string, std::string> out;
  ForEachIsoinfoLine(image, joliet, [&out](std::string dir, const std::string& line) {
    // "d---------   0    0    0   2048 Feb  2 2002 [     28 02]  . "
    const auto bracket = line.find('[');
    if (line.empty() || line[0] != 'd' || bracket == std::string::npos || line.find("]  . ") == std::string::npos)
      return;
    std::stringstream fields(line.substr(0, bracket));
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() < 3) return;
    for (char& c : dir) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out[dir] = words[words.size() - 3] + " " + words[words.size() - 2] + " " + words.back();
  });
  return out;
}

}  // namespace zvtesting
