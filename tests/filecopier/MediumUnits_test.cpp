// What the layout counts for a medium against what the image builder really makes of the same
// files: the count of an image is never below the image's sectors and stays within a few sectors
// of them, exact where every directory's records are of one size; a folder entry counts at least
// what its folder makes; clusters round each file up.
#include "splitter/mediumunits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "optical/iso/ZVIso.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {
namespace {

constexpr LONGLONG kSector = 2048;

struct TreeFile {
  std::u16string folder;  // below the image root, "" or "a\b"
  std::u16string name;
  LONGLONG bytes;
};

class MediumUnitsTest : public ::testing::Test {
 protected:
  MediumUnitsTest() { m_.Drive(u'C').Directory(u"C:\\out").Build(); }

  static BOOL Ignore(int, DWORD_PTR, DWORD, LPVOID) { return TRUE; }

  // Sectors of the image the builder makes of `files`, the tree under C:\t standing for the
  // image root.
  LONGLONG RealSectors(const std::vector<TreeFile>& files) {
    std::filesystem::remove_all(m_.HostPath(u"C:\\t"));
    m_.Directory(u"C:\\t");
    // Written straight to the host: the builder's own writes are made safe against power loss,
    // which thousands of small files would wait on.
    for (const TreeFile& f : files) {
      const std::filesystem::path host = m_.HostPath(u"C:\\t\\" + (f.folder.empty() ? f.name : f.folder + u"\\" + f.name));
      std::filesystem::create_directories(host.parent_path());
      std::ofstream(host, std::ios::binary) << std::string(static_cast<std::size_t>(f.bytes), 'x');
    }
    zviso::IZVIso* builder = zviso::CreateIsoBuilder(1, &Ignore, nullptr);
    EXPECT_EQ(builder->AddPath(u"C:\\t", u""), S_OK);
    EXPECT_EQ(builder->BuildIso(u"C:\\out\\t.iso", u""), S_OK);
    delete builder;
    const auto bytes = static_cast<LONGLONG>(std::filesystem::file_size(m_.HostPath(u"C:\\out\\t.iso")));
    DeleteFileW(u"C:\\out\\t.iso");
    return bytes / kSector;
  }

  // Sectors the layout counts for the same files placed one by one.
  static LONGLONG CountedSectors(const std::vector<TreeFile>& files) {
    MediumUnits units;
    units.kind = MediumKind::Image;
    MediumFill fill;
    fill.Start(units, LONGLONG{1} << 40, 0);
    for (const TreeFile& f : files) fill.Add({f.folder, f.name, false, units.Round(f.bytes)});
    EXPECT_EQ(fill.Used() % kSector, 0);
    return fill.Used() / kSector;
  }
  zvtesting::MachineBuilder m_;
};

std::u16string Numbered(const char* format, int i) {
  char text[64];
  std::snprintf(text, sizeof text, format, i);
  return zvplatform::Utf8ToUtf16(text);
}

// Names of one length in one folder: every record of a directory has one size, and the count is
// the image's sectors exactly, for every size of file around a sector and for empty ones.
TEST_F(MediumUnitsTest, FilesOfOneNameLengthCountExactly) {
  for (LONGLONG bytes : {0, 1, 2047, 2048, 2049, 70000}) {
    for (int count : {1, 47, 48, 600}) {
      SCOPED_TRACE(std::to_string(bytes) + " bytes x " + std::to_string(count));
      std::vector<TreeFile> files;
      for (int i = 0; i < count; ++i) files.push_back({u"backup", Numbered("F%04d.BIN", i), bytes});
      EXPECT_EQ(CountedSectors(files), RealSectors(files));
    }
  }
}

// Trees as backups hold them: names of every length, blanks, dots, accents and characters the
// ISO 9660 names change, files of every size, folders nested. The count is never below
// the image and close above it.
TEST_F(MediumUnitsTest, TreesOfEveryKindCountAtLeastTheirImageAndCloseToIt) {
  std::mt19937 random(45);
  const std::u16string alphabets[] = {u"abcdefghijklmnopqrstuvwxyz0123456789", u"ABCdef xyz-+()._\u00e9\u00fc\u4e2d",
                                      u"abcxyz_"};
  for (int tree = 0; tree < 12; ++tree) {
    SCOPED_TRACE(tree);
    const std::u16string& alphabet = alphabets[tree % 3];
    const int longest = 1 + static_cast<int>(random() % 60);
    auto name = [&](bool file) {
      std::u16string n;
      const int length = 1 + static_cast<int>(random() % static_cast<unsigned>(longest));
      for (int i = 0; i < length; ++i) n += alphabet[random() % alphabet.size()];
      while (!n.empty() && (n.back() == u'.' || n.back() == u' ')) n.pop_back();
      while (!n.empty() && n.front() == u' ') n.erase(0, 1);
      if (n.empty()) n.assign(1, u'n');
      if (file && random() % 3 != 0) n += random() % 2 ? u".txt" : u".jpeg";
      return n;
    };
    std::vector<std::u16string> folders;
    std::set<std::u16string> taken;  // folded paths
    auto fresh = [&](const std::u16string& parent, const std::u16string& n) {
      const std::u16string path = parent.empty() ? n : parent + u"\\" + n;
      std::u16string folded(path.size(), u'\0');
      zvplatform::FoldCaseInto(path, folded.data());
      return taken.insert(folded).second ? path : std::u16string();
    };
    for (int i = 0, n = static_cast<int>(random() % 25); i < n; ++i) {
      const std::u16string parent = folders.empty() || random() % 3 == 0 ? u"" : folders[random() % folders.size()];
      const std::u16string path = fresh(parent, name(false));
      if (!path.empty()) folders.push_back(path);
    }
    std::vector<TreeFile> files;
    const LONGLONG sizes[] = {0, 1, 2047, 2048, 2049, 100000};
    for (int i = 0, n = static_cast<int>(random() % 500); i < n; ++i) {
      const std::u16string folder = folders.empty() || random() % 4 == 0 ? u"" : folders[random() % folders.size()];
      const std::u16string file = name(true);
      if (fresh(folder, file).empty()) continue;
      files.push_back({folder, file, sizes[random() % 6]});
    }
    const LONGLONG real = RealSectors(files);
    const LONGLONG counted = CountedSectors(files);
    EXPECT_GE(counted, real);
    EXPECT_LE(counted, real + real / 50 + 8);
  }
}

// A folder entry counts its whole folder: what it adds to a medium is at least what the folder
// adds to the image.
TEST_F(MediumUnitsTest, AFolderEntryCountsAtLeastItsFolder) {
  MediumUnits units;
  units.kind = MediumKind::Image;
  std::vector<TreeFile> files;
  for (int i = 0; i < 300; ++i) files.push_back({u"top\\sub", Numbered("a file named %d.txt", i), i * 37});
  for (int i = 0; i < 40; ++i) files.push_back({u"top", Numbered("F%02d", i), 2049});
  FolderUnits sub(units), top(units);
  for (const TreeFile& f : files) (f.folder == u"top" ? top : sub).AddFile(f.name, f.bytes);
  top.AddFolder(u"sub", sub.Inner(), sub.IsoPathBelow(), sub.JolietPathBelow());
  MediumFill fill;
  fill.Start(units, LONGLONG{1} << 40, 0);
  fill.Add({u"", u"top", true, top.Inner(), top.IsoPathBelow(), top.JolietPathBelow()});
  const LONGLONG real = RealSectors(files);
  EXPECT_GE(fill.Used() / kSector, real);
  EXPECT_LE(fill.Used() / kSector, real + real / 50 + 8);
  EXPECT_GE(FolderCost(units, top.Inner(), top.IsoPathBelow(), top.JolietPathBelow()) + units.Empty(), fill.Used());
}

// Clusters: each file whole clusters, an empty one none, each folder (the root too) the clusters
// of its entries: "." and "..", and a short entry with long-name parts of 13 units for each name.
TEST_F(MediumUnitsTest, ClustersRoundEachFileAndCountEachFolder) {
  MediumUnits units;
  units.kind = MediumKind::Clusters;
  units.cluster = 4096;
  MediumFill fill;
  fill.Start(units, 1 << 20, 0);
  EXPECT_EQ(fill.Used(), 4096) << "the root";
  EXPECT_EQ(units.Empty(), 4096);
  for (LONGLONG bytes : {0, 1, 4095, 4096, 4097}) fill.Add({u"\\a\\b", u"f", false, units.Round(bytes)});
  EXPECT_EQ(fill.Used(), (0 + 1 + 1 + 1 + 2) * 4096 + 3 * 4096);
  // 63 names of one entry and a long-name part (64 bytes) fill \\a\\b's first cluster beside "."
  // and ".." (64 bytes); one more takes a second cluster.
  for (int i = 0; i < 63 - 5; ++i) fill.Add({u"\\a\\b", u"g", false, 0});
  EXPECT_EQ(fill.Used(), 8 * 4096);
  fill.Add({u"\\a\\b", u"g", false, 0});
  EXPECT_EQ(fill.Used(), 9 * 4096);
  // A name of 14 units takes three entries: 42 of them fill a cluster.
  FolderUnits folder(units);
  for (int i = 0; i < 42; ++i) folder.AddFile(u"fourteen units", 1);
  EXPECT_EQ(folder.Inner(), 42 * 4096 + 4096);
  folder.AddFile(u"fourteen units", 1);
  EXPECT_EQ(folder.Inner(), 43 * 4096 + 2 * 4096);
  EXPECT_TRUE(fill.HoldsWith({u"\\a", u"g", false, units.Round(1 << 20) - fill.Used()}));
  EXPECT_FALSE(fill.HoldsWith({u"\\c", u"g", false, units.Round(1 << 20) - fill.Used()}));
}

}  // namespace
}  // namespace zvfilecopier
