// The ISO image builder on a simulated machine: images read back by isoinfo, xorriso and 7z with
// names, sizes and contents equal to the source tree; El Torito record; progress, abort and the
// failures of sources, target and names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "optical/iso/IsoExtents.h"
#include "optical/iso/ZVIso.h"
#include "testing/disk_fixtures.h"
#include "testing/machine_builder.h"
#include "testing/optical_fixtures.h"
#include "testing/win32_test.h"
#include "win/clock.h"
#include "win/files.h"
#include "win/text.h"

namespace zviso {
namespace {

using zvlib::CZVString;
using zvtesting::RunTool;

std::string U8(const std::u16string& s) { return zvplatform::Utf16ToUtf8(s); }
std::u16string W(const std::string& s) { return zvplatform::Utf8ToUtf16(s); }

std::string Pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (auto& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// What the callback saw, in order; `answer` decides each reply (TRUE when unset).
struct Recorder {
  struct Call {
    int type;
    DWORD value1;
    DWORD value2;
    std::u16string text;
  };
  std::vector<Call> calls;
  std::function<BOOL(const Call&, std::size_t index)> answer;

  static BOOL Callback(int type, DWORD_PTR value1, DWORD value2, LPVOID context) {
    auto* self = static_cast<Recorder*>(context);
    Call c{type, 0, value2, {}};
    if (type == ISO_EVENT_ERROR) {
      c.text.assign(reinterpret_cast<const WCHAR*>(value1), value2);
    } else {
      c.value1 = static_cast<DWORD>(value1);
    }
    self->calls.push_back(c);
    return self->answer ? self->answer(c, self->calls.size() - 1) : TRUE;
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
      for (const auto& c : calls) {
      if (c.type == ISO_EVENT_ERROR) out.push_back(U8(c.text));
    }
    return out;
  }
};

struct Builder {
  IZVIso* p;
  explicit Builder(Recorder* rec, int choice = 1) : p(CreateIsoBuilder(choice, &Recorder::Callback, rec)) {}
  ~Builder() { delete p; }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  IZVIso* operator->() const { return p; }
};

// One file of a fixture: its path on the machine, its path in the image, its content.
struct TreeFile {
  std::u16string source;
  std::string image;
  std::string content;
};

// path -> size of every file (and -1 for every folder) as a reader lists the image.
using Listing = std::map<std::string, long long>;

// `isoinfo -l`: the ISO 9660 hierarchy under its own names, or with `joliet` the Joliet one.
Listing Isoinfo(const std::string& image, bool joliet) {
  std::vector<std::string> argv{"isoinfo", "-l", "-i", image};
  if (joliet) argv.insert(argv.begin() + 1, "-J");
  auto r = RunTool(argv);
  EXPECT_EQ(0, r.status) << r.out;
  static const std::regex dirLine(R"(^Directory listing of /(.*)$)");
  static const std::regex entry(R"(^([d-])[-rwxsStT]{9}\s+\d+\s+\d+\s+\d+\s+(\d+)\s+\w{3}\s+\d+\s+\d{4}\s+\[\s*\d+\s+\d+\]\s+(.*?)\s*$)");
  Listing out;
  std::string dir;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, dirLine)) {
      dir = m[1];
    } else if (std::regex_match(line, m, entry) && m[3] != "." && m[3] != "..") {
      out[dir + std::string(m[3])] = m[1] == "d" ? -1 : std::stoll(m[2]);
    }
  }
  return out;
}
Listing IsoinfoJoliet(const std::string& image) { return Isoinfo(image, true); }

// `xorriso -find`: every path of the image (it reads the Joliet hierarchy when there is no Rock Ridge).
std::vector<std::string> XorrisoFind(const std::string& image) {
  auto r = RunTool({"xorriso", "-local_charset", "UTF-8", "-indev", image, "-find", "/"});
  EXPECT_EQ(0, r.status) << r.out;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 3 && line.front() == '\'' && line.back() == '\'') out.push_back(line.substr(2, line.size() - 3));
  }
  return out;
}

// `7z l -slt`: every entry with its size (-1 for a folder), El Torito's "[BOOT]" entries included.
Listing SevenZipList(const std::string& image) {
  auto r = RunTool({"7z", "l", "-slt", "-sccUTF-8", image});
  EXPECT_EQ(0, r.status) << r.out;
  Listing out;
  std::istringstream in(r.out.substr(r.out.find("----------")));
  std::string path;
  bool folder = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
    if (line.rfind("Folder = ", 0) == 0) folder = line.substr(9) == "+";
    if (line.rfind("Size = ", 0) == 0) out[path] = folder ? -1 : std::stoll(line.substr(7));
  }
  return out;
}

// (first sector, bytes) of every file `isoinfo -l` lists: the ISO 9660 hierarchy, or with
// `joliet` the Joliet one; sorted.
std::vector<IsoFileExtent> IsoinfoExtents(const std::string& image, bool joliet) {
  std::vector<std::string> argv{"isoinfo", "-l", "-i", image};
  if (joliet) argv.insert(argv.begin() + 1, "-J");
  auto r = RunTool(argv);
  EXPECT_EQ(0, r.status) << r.out;
  static const std::regex file(R"(^-[-rwxsStT]{9}\s+\d+\s+\d+\s+\d+\s+(\d+)\s+\w{3}\s+\d+\s+\d{4}\s+\[\s*(\d+)\s+\d+\])");
  std::vector<IsoFileExtent> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, file)) {
      out.push_back({static_cast<DWORD>(std::stoul(m[2])), static_cast<DWORD>(std::stoul(m[1]))});
    }
  }
  std::sort(out.begin(), out.end(), [](const IsoFileExtent& a, const IsoFileExtent& b) {
    return a.sector != b.sector ? a.sector < b.sector : a.bytes < b.bytes;
  });
  return out;
}

std::string ReadHost(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The volume identifier of the Joliet descriptor (UCS-2 big-endian at offset 40 of the descriptor
// of type 2 whose escape sequence at offset 88 is "%/@", "%/C" or "%/E").
std::u16string JolietVolumeId(const std::string& image) {
  const std::string bytes = ReadHost(image);
  for (std::size_t sector = 16; (sector + 1) * 2048 <= bytes.size(); ++sector) {
    const char* d = bytes.data() + sector * 2048;
    if (static_cast<unsigned char>(d[0]) == 255) break;
    if (d[0] == 2 && d[88] == '%' && d[89] == '/') {
      std::u16string id;
      for (int i = 0; i < 32; i += 2) id.push_back(static_cast<char16_t>((static_cast<unsigned char>(d[40 + i]) << 8) |
                                                                         static_cast<unsigned char>(d[41 + i])));
      while (!id.empty() && id.back() == u' ') id.pop_back();
      return id;
    }
  }
  return u"(none)";
}

std::string PvdVolumeId(const std::string& image) {
  const std::string bytes = ReadHost(image);
  if (bytes.size() < 17 * 2048) return "(none)";
  std::string id = bytes.substr(16 * 2048 + 40, 32);
  while (!id.empty() && id.back() == ' ') id.pop_back();
  return id;
}

class IsoBuilderTest : public ::testing::Test {
 protected:
  IsoBuilderTest() {
    machine.Drive(u'C').Build();
    machine.Directory(u"C:\\out");
  }

  std::string Host(const std::u16string& win) const { return machine.HostPath(win); }
  std::string Image() const { return Host(kImage); }
  bool ImageExists() const { return std::filesystem::exists(Image()); }
  void Add(const std::vector<TreeFile>& files) {
    for (const auto& f : files) machine.File(f.source, f.content);
  }
  void Sparse(const std::u16string& win, std::uintmax_t bytes) {
    machine.File(win, "");
    std::filesystem::resize_file(Host(win), bytes);
  }

  zvplatform::ScopedVirtualTime time{SYSTEMTIME{2024, 5, 0, 17, 9, 30, 0, 0}};
  zvtesting::MachineBuilder machine;
  static constexpr const WCHAR* kImage = u"C:\\out\\image.iso";
};

std::vector<TreeFile> FixtureTree() {
  const std::string longName(99, 'n');
  return {
      {u"C:\\src\\docs\\readme.txt", "Data/docs/readme.txt", "hello\r\n"},
      {u"C:\\src\\docs\\empty.dat", "Data/docs/empty.dat", ""},
      {u"C:\\src\\docs\\NoExtension", "Data/docs/NoExtension", "abc"},
      {u"C:\\src\\docs\\exact.bin", "Data/docs/exact.bin", Pattern(2048, 1)},
      // Larger than the read-ahead block, with a tail that is not a whole sector.
      {u"C:\\src\\big\\large.bin", "Data/big/large.bin", Pattern((9 << 20) + 123, 2)},
      {u"C:\\src\\deep\\l1\\l2\\l3\\l4\\l5\\l6\\l7\\l8\\l9\\deep.txt", "Data/deep/l1/l2/l3/l4/l5/l6/l7/l8/l9/deep.txt",
       "deep"},
      // The longest Joliet name (103 characters).
      {u"C:\\src\\names\\" + W(longName) + u".txt", "Data/names/" + longName + ".txt", "103"},
      {u"C:\\src\\names\\\u00dcn\u00efc\u00f6d\u00e9 \u0424\u0430\u0439\u043b \u6587\u4ef6.txt",
       "Data/names/\u00dcn\u00efc\u00f6d\u00e9 \u0424\u0430\u0439\u043b \u6587\u4ef6.txt", "utf"},
      // Two names alike in their first 31 characters, the ISO 9660 limit.
      {u"C:\\src\\names\\a name with spaces longer than thirty-one one.txt",
       "Data/names/a name with spaces longer than thirty-one one.txt", "one"},
      {u"C:\\src\\names\\a name with spaces longer than thirty-one two.txt",
       "Data/names/a name with spaces longer than thirty-one two.txt", "two"},
      {u"C:\\extra\\setup.ini", "setup.ini", "[setup]\r\n"},
      {u"C:\\extra\\tool.exe", "Tools/Bin/tool.exe", Pattern(5000, 3)},
  };
}

void AddFixturePairs(IZVIso* b) {
  ASSERT_EQ(S_OK, b->AddPath(u"C:\\src\\", u"\\Data"));
  ASSERT_EQ(S_OK, b->AddPath(u"C:\\extra\\setup.ini", u""));
  ASSERT_EQ(S_OK, b->AddPath(u"C:\\extra\\tool.exe", u"\\Tools\\Bin\\"));
}

TEST_F(IsoBuilderTest, FixtureTreeReadsBackWithIndependentTools) {
  const auto tree = FixtureTree();
  Add(tree);
  machine.Directory(u"C:\\src\\emptydir");
  Recorder rec;
  Builder b(&rec);
  AddFixturePairs(b.p);
  ASSERT_EQ(S_OK, b->BuildIso(kImage, u""));

  // Every folder on the way to a file, and the empty folder.
  Listing expected{{"Data/emptydir", -1}};
  for (const auto& f : tree) {
    expected[f.image] = static_cast<long long>(f.content.size());
    for (auto cut = f.image.rfind('/'); cut != std::string::npos; cut = f.image.rfind('/', cut - 1)) {
      expected[f.image.substr(0, cut)] = -1;
      if (cut == 0) break;
    }
  }

  // isoinfo prints names in the C locale: compare the names it can print, count the others.
  Listing isoinfo = IsoinfoJoliet(Image());
  EXPECT_EQ(expected.size(), isoinfo.size());
  for (const auto& [path, size] : expected) {
    if (std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      EXPECT_EQ(size, isoinfo.count(path) ? isoinfo[path] : -2) << path;
    }
  }

  std::vector<std::string> want;
  for (const auto& [path, size] : expected) want.push_back(path);
  std::vector<std::string> found = XorrisoFind(Image());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(want, found);

  EXPECT_EQ(expected, SevenZipList(Image()));

  // The ISO 9660 hierarchy keeps every level too (more than 8), under its own upper-case names.
  const Listing primary = Isoinfo(Image(), false);
  EXPECT_EQ(4ll, primary.count("DATA/DEEP/L1/L2/L3/L4/L5/L6/L7/L8/L9/DEEP.TXT")
                     ? primary.at("DATA/DEEP/L1/L2/L3/L4/L5/L6/L7/L8/L9/DEEP.TXT")
                     : -2);
  EXPECT_EQ(expected.size(), primary.size());

  // Contents, extracted by 7z.
  const std::string out = machine.Folder() + "/extracted";
  auto r = RunTool({"7z", "x", "-y", "-sccUTF-8", "-o" + out, Image()});
  ASSERT_EQ(0, r.status) << r.out;
  for (const auto& f : tree) EXPECT_EQ(f.content, ReadHost(out + "/" + f.image)) << f.image;

  // Progress: the start (0 of total), growing counts, the end twice (last chunk, final report).
  ASSERT_GE(rec.calls.size(), 3u);
  const DWORD total = rec.calls.front().value2;
  EXPECT_EQ(std::filesystem::file_size(Image()), static_cast<std::uintmax_t>(total) * 2048);
  EXPECT_EQ(0u, rec.calls.front().value1);
  DWORD last = 0;
  for (const auto& c : rec.calls) {
    EXPECT_EQ(ISO_EVENT_PROGRESS, c.type);
    EXPECT_EQ(total, c.value2);
    EXPECT_GE(c.value1, last);
    last = c.value1;
  }
  EXPECT_EQ(total, rec.calls.back().value1);
  EXPECT_EQ(total, rec.calls[rec.calls.size() - 2].value1);
}

// Contents are written beside the image library, at the sectors it lays out: files of every size
// around the tag that marks them (32 bytes), a sector and the read-ahead block, many small ones
// copied at once, and the last file of the image ending inside its last sector.
TEST_F(IsoBuilderTest, ContentsOfEverySizeLandAtTheirRecordedSectors) {
  std::vector<TreeFile> tree;
  unsigned seed = 20;
  for (std::size_t size : {std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{33}, std::size_t{2047},
                           std::size_t{2048}, std::size_t{2049}, std::size_t{(4u << 20) - 1}, std::size_t{4u << 20},
                           std::size_t{(4u << 20) + 2049}}) {
    const std::string name = "size" + std::to_string(size) + ".bin";
    tree.push_back({u"C:\\src\\sizes\\" + W(name), "sizes/" + name, Pattern(size, ++seed)});
  }
  for (int i = 0; i < 300; ++i) {
    const std::string name = "f" + std::to_string(i) + ".dat";
    tree.push_back({u"C:\\src\\many\\" + W(name), "many/" + name, Pattern(static_cast<std::size_t>(i) * 97 % 9000, ++seed)});
  }
  tree.push_back({u"C:\\src\\zz\\last.bin", "zz/last.bin", Pattern((1u << 20) + 7, ++seed)});
  Add(tree);
  Recorder rec;
  Builder b(&rec);
  ASSERT_EQ(S_OK, b->AddPath(u"C:\\src", u""));
  ASSERT_EQ(S_OK, b->BuildIso(kImage, u""));

  const std::string out = machine.Folder() + "/extracted";
  auto r = RunTool({"7z", "x", "-y", "-o" + out, Image()});
  ASSERT_EQ(0, r.status) << r.out;
  for (const auto& f : tree) EXPECT_EQ(f.content, ReadHost(out + "/" + f.image)) << f.image;

  // Both hierarchies point every file at one place, and what follows a file in its last sector is zeros.
  const std::string bytes = ReadHost(Image());
  const auto primary = IsoinfoExtents(Image(), false), joliet = IsoinfoExtents(Image(), true);
  EXPECT_EQ(tree.size(), primary.size());
  EXPECT_EQ(primary, joliet);
  for (const auto& e : primary) {
    const std::size_t end = std::size_t{e.sector} * 2048 + e.bytes;
    const std::size_t pad = (2048 - e.bytes % 2048) % 2048;
    ASSERT_LE(end + pad, bytes.size());
    EXPECT_EQ(std::string(pad, '\0'), bytes.substr(end, pad)) << "after the file at sector " << e.sector;
  }
  EXPECT_EQ(0u, bytes.size() % 2048);
}

// The reader of the image's file records: both hierarchies as isoinfo lists them, in an image of
// the builder and in one of genisoimage; a damaged image is refused, never followed.
TEST_F(IsoBuilderTest, FileRecordsReadBackAsIsoinfoListsThem) {
  machine.File(u"C:\\src\\a.txt", "alpha");
  machine.File(u"C:\\src\\empty.txt", "");
  machine.File(u"C:\\src\\sub\\deeper\\b.bin", Pattern(70000, 30));
  for (int i = 0; i < 120; ++i) machine.File(u"C:\\src\\wide\\file" + W(std::to_string(i)) + u".txt", Pattern(i * 10, i));
  Recorder rec;
  Builder b(&rec);
  ASSERT_EQ(S_OK, b->AddPath(u"C:\\src", u""));
  ASSERT_EQ(S_OK, b->BuildIso(kImage, u""));
  const std::string other = Host(u"C:\\out\\other.iso");
  auto r = RunTool({"genisoimage", "-quiet", "-J", "-iso-level", "2", "-o", other, Host(u"C:\\src")});
  ASSERT_EQ(0, r.status) << r.out;

  auto extentsOf = [](const std::u16string& image, IsoImageExtents& out) {
    HANDLE h = CreateFileW(image.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    const BOOL ok = ReadImageExtents(h, out);
    CloseHandle(h);
    return ok;
  };
  auto sorted = [](std::vector<IsoFileExtent> v) {
    std::sort(v.begin(), v.end(), [](const IsoFileExtent& a, const IsoFileExtent& b) {
      return a.sector != b.sector ? a.sector < b.sector : a.bytes < b.bytes;
    });
    return v;
  };
  for (const std::u16string& image : {std::u16string(kImage), std::u16string(u"C:\\out\\other.iso")}) {
    SCOPED_TRACE(U8(image));
    IsoImageExtents got;
    ASSERT_TRUE(extentsOf(image, got));
    EXPECT_EQ(123u, got.primary.size());
    EXPECT_EQ(IsoinfoExtents(Host(image), false), sorted(got.primary));
    EXPECT_EQ(IsoinfoExtents(Host(image), true), sorted(got.joliet));
  }

  // Damage to the builder's image, one kind at a time.
  const std::string good = ReadHost(Image());
  auto le32 = [&good](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(good[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(good[at + 1])) << 8 |
           static_cast<std::size_t>(static_cast<unsigned char>(good[at + 2])) << 16;
  };
  const std::size_t root = le32(16 * 2048 + 156 + 2) * 2048;  // the primary root directory
  const std::size_t firstChild = root + static_cast<unsigned char>(good[root]) +
                                 static_cast<unsigned char>(good[root + static_cast<unsigned char>(good[root])]);
  ASSERT_EQ('A', good[firstChild + 33]) << "the root's first entry is A.TXT";
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"no descriptors", [](std::string& s) { s.replace(16 * 2048, 2048, std::string(2048, '\0')); }},
      {"cut inside the directories", [root](std::string& s) { s.resize(root + 100); }},
      {"a record running past its directory",
       [](std::string& s) { s.replace(16 * 2048 + 156 + 10, 4, std::string("\x64\0\0\0", 4)); }},
      {"a name longer than its record", [firstChild](std::string& s) { s[firstChild + 32] = static_cast<char>(200); }},
      {"a folder that is its own parent",
       [firstChild](std::string& s) {
         s[firstChild + 25] = 2;  // A.TXT made a folder at the root's sector
         for (int i = 0; i < 4; ++i) s[firstChild + 2 + i] = s[16 * 2048 + 156 + 2 + i];
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::string damaged = good;
    k.damage(damaged);
    machine.File(u"C:\\out\\damaged.iso", damaged);
    IsoImageExtents got;
    EXPECT_FALSE(extentsOf(u"C:\\out\\damaged.iso", got));
  }
}

TEST_F(IsoBuilderTest, VolumeLabelIsTheNameCutToSixteenCharacters) {
  machine.File(u"C:\\a.txt", "a");
  struct Case {
    const WCHAR* name;  // nullptr: never set
    std::u16string joliet;
    std::string primary;  // ISO 9660 allows upper-case letters, digits and '_' only
  } cases[] = {
      {nullptr, u"Vol Name", "VOL_NAME"},
      {u"Recovery 1", u"Recovery 1", "RECOVERY_1"},
      {u"RECOVERY_DISC_01", u"RECOVERY_DISC_01", "RECOVERY_DISC_01"},
      {u"Seventeen chars!x", u"Seventeen chars!", "SEVENTEEN_CHARS_"},
      // A character beyond the BMP across the cut goes whole; one that ends at the 16th unit stays,
      // and libisofs writes it as '_', since it keeps the Joliet volume identifier in UCS-2.
      {u"ABCDEFGHIJKLMNO\U0001F600Z", u"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
      {u"ABCDEFGHIJKLMN\U0001F600Z", u"ABCDEFGHIJKLMN_", "ABCDEFGHIJKLMN_"},
  };
  for (const auto& k : cases) {
    Recorder rec;
    Builder b(&rec);
    ASSERT_EQ(S_OK, b->AddPath(u"C:\\a.txt", u""));
    if (k.name) {
      ASSERT_EQ(S_OK, b->SetVolumeName(k.name));
    }
    ASSERT_EQ(S_OK, b->BuildIso(kImage, u""));
    EXPECT_EQ(k.joliet, JolietVolumeId(Image())) << U8(k.joliet);
    EXPECT_EQ(k.primary, PvdVolumeId(Image()));
  }
}

TEST_F(IsoBuilderTest, BootImageMakesANoEmulationElToritoRecord) {
  const std::string boot = Pattern(4096, 9);
  machine.File(u"C:\\boot\\etfsboot.com", boot);
  machine.File(u"C:\\a.txt", "a");
  {
    Recorder rec;
    Builder b(&rec);
    ASSERT_EQ(S_OK, b->AddPath(u"C:\\a.txt", u""));
    ASSERT_EQ(S_OK, b->BuildIso(kImage, u"C:\\boot\\etfsboot.com"));
  }
  auto r = RunTool({"xorriso", "-indev", Image(), "-report_el_torito", "plain"});
  ASSERT_EQ(0, r.status) << r.out;
  // One BIOS entry, bootable, no emulation, default load segment, 4 sectors to load.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.out, m, std::regex(R"(El Torito boot img :\s+1\s+BIOS\s+y\s+none\s+0x0000\s+0x00\s+4\s+(\d+))")))
      << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("boot img :   2")) << r.out;
  const std::string bytes = ReadHost(Image());
  const std::size_t lba = std::stoul(m[1]);
  EXPECT_EQ(boot, bytes.substr(lba * 2048, boot.size())) << "the boot image's sectors";
  // The boot image and its catalog are on the disc but in no directory.
  EXPECT_EQ((Listing{{"a.txt", 1}, {"[BOOT]/Boot-NoEmul.img", 2048}}), SevenZipList(Image()));

  // Without a boot image path, no El Torito record.
  {
    Recorder rec;
    Builder b(&rec);
    ASSERT_EQ(S_OK, b->AddPath(u"C:\\a.txt", u""));
    ASSERT_EQ(S_OK, b->BuildIso(kImage, u""));
  }
  r = RunTool({"xorriso", "-indev", Image(), "-report_el_torito", "plain"});
  EXPECT_EQ(std::string::npos, r.out.find("El Torito boot img")) << r.out;

  // A boot image that does not exist fails the build.
  ASSERT_TRUE(DeleteFileW(kImage));
  Recorder rec;
  Builder b(&rec);
  ASSERT_EQ(S_OK, b->AddPath(u"C:\\a.txt", u""));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), b->BuildIso(kImage, u"C:\\boot\\missing.com"));
  EXPECT_FALSE(ImageExists());
  EXPECT_EQ((std::vector<std::string>{"Cannot read the boot image C:\\boot\\missing.com (error 2)"}), rec.Errors());
}

// Stopping the build: by the callback's answer or by Abort, from the callback's thread or another.
TEST_F(IsoBuilderTest, AbortLeavesNoImage) {
  machine.File(u"C:\\src\\large.bin", Pattern(6 << 20, 4));
  IZVIso* current = nullptr;
  struct Case {
    const char* what;
    std::function<BOOL(const Recorder::Call&, std::size_t)> answer;
  } cases[] = {
      {"FALSE to the start", [](const Recorder::Call&, std::size_t i) { return i == 0 ? FALSE : TRUE; }},
      {"FALSE in the middle", [](const Recorder::Call&, std::size_t i) { return i == 2 ? FALSE : TRUE; }},
      {"Abort in the callback",
       [&current](const Recorder::Call&, std::size_t i) {
         if (i == 1) current->Abort();
         return TRUE;
       }},
      {"Abort from another thread",
       [&current](const Recorder::Call&, std::size_t i) {
         if (i == 1) std::thread([&current] { current->Abort(); }).join();
         return TRUE;
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Recorder rec;
    rec.answer = k.answer;
    Builder b(&rec);
    current = b.p;
    ASSERT_EQ(S_OK, b->AddPath(u"C:\\src", u""));
    EXPECT_EQ(E_ABORT, b->BuildIso(kImage, u""));
    EXPECT_FALSE(ImageExists());
    EXPECT_EQ((std::vector<std::string>{"gh Aborted"}), rec.Errors());
    EXPECT_LT(rec.calls.size(), 6u) << "the build went on after the abort";

    // The next build of the same builder starts clean.
    rec.answer = nullptr;
    rec.calls.clear();
    EXPECT_EQ(S_OK, b->BuildIso(kImage, u""));
    EXPECT_TRUE(ImageExists());
    EXPECT_TRUE(DeleteFileW(kImage));
  }
}

TEST_F(IsoBuilderTest, FalseToTheFinalReportAbortsAfterTheImageIsComplete) {
  machine.File(u"C:\\a.txt", "a");
  Recorder rec;
  bool endSeen = false;
  rec.answer = [&endSeen](const Recorder::Call& c, std::size_t) {
    const bool end = c.value1 == c.value2 && c.value1 != 0;
    if (end && endSeen) return FALSE;  // the second report of the end is the final one
    endSeen = endSeen || end;
    return TRUE;
  };
  Builder b(&rec);
  ASSERT_EQ(S_OK, b->AddPath(u"C:\\a.txt", u""));
  EXPECT_EQ(E_ABORT, b->BuildIso(kImage, u""));
  ASSERT_TRUE(ImageExists());
  EXPECT_EQ((Listing{{"a.txt", 1}}), SevenZipList(Image()));
}

// A source that vanishes, cannot be listed or read, and a target that cannot be written: the build
// fails with the system's code as an HRESULT, tells why, and leaves no image.
TEST_F(IsoBuilderTest, FailuresOfSourcesAndTargetLeaveNoImage) {
  machine.File(u"C:\\src\\docs\\readme.txt", "hello");
  machine.File(u"C:\\src\\big\\large.bin", Pattern(9 << 20, 6));
  struct Case {
    const char* op;
    std::u16string pattern;
    unsigned nth;
    DWORD error;
    std::string message;
  } cases[] = {
      // Listed, then gone when its content is read.
      {"CreateFileW", u"C:\\src\\big\\large.bin", 1, ERROR_FILE_NOT_FOUND,
       "Cannot read the file C:\\src\\big\\large.bin (error 2)"},
      // Its second block cannot be read.
      {"ReadFile", u"C:\\src\\big\\large.bin", 2, ERROR_READ_FAULT,
       "Cannot read the file C:\\src\\big\\large.bin (error 30)"},
      {"FindFirstFileW", u"C:\\src\\docs\\*", 1, ERROR_ACCESS_DENIED, "Cannot list the folder C:\\src\\docs (error 5)"},
      {"WriteFile", kImage, 3, ERROR_DISK_FULL, "Cannot write the image file C:\\out\\image.iso (error 112)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.op);
    Recorder rec;
    Builder b(&rec);
    ASSERT_EQ(S_OK, b->AddPath(u"C:\\src", u"\\Data"));
    zvtesting::ScopedFault fault(k.op, k.error, k.pattern, k.nth, true);
    EXPECT_EQ(HRESULT_FROM_WIN32(k.error), b->BuildIso(kImage, u""));
    EXPECT_GE(fault.Hits(), 1u);
    EXPECT_FALSE(ImageExists());
    EXPECT_EQ(std::vector<std::string>{k.message}, rec.Errors());
  }
}

// A copier thread that the system cannot start (the first, or the second while the first runs)
// fails the build with an error code: the message says why, no image is left, nothing stays open
// on the target, and the next build of the same builder to the same path succeeds.
TEST_F(IsoBuilderTest, ACopierThreadThatCannotStartFailsTheBuildAndLeavesNothing) {
  machine.File(u"C:\\src\\big\\large.bin", Pattern(3 << 20, 8));
  machine.File(u"C:\\src\\small.txt", "small");
  Recorder rec;
  Builder b(&rec);
  ASSERT_EQ(S_OK, b->AddPath(u"C:\\src", u"\\Data"));
  for (unsigned nth : {1u, 2u}) {
    SCOPED_TRACE(nth);
    rec.calls.clear();
    {
      zvtesting::ScopedFault fault("CreateThread", ERROR_NOT_ENOUGH_MEMORY, u"", nth);
      EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), b->BuildIso(kImage, u""));
      EXPECT_EQ(1u, fault.Hits());
    }
    EXPECT_FALSE(ImageExists());
    EXPECT_EQ(std::vector<std::string>{"Cannot start a thread of the image build (error 8)"}, rec.Errors());
  }
  // The target's name is free again: created, written and read back.
  rec.calls.clear();
  ASSERT_EQ(S_OK, b->BuildIso(kImage, u""));
  EXPECT_EQ((Listing{{"Data", -1}, {"Data/big", -1}, {"Data/big/large.bin", 3 << 20}, {"Data/small.txt", 5}}),
            SevenZipList(Image()));
}

// A file that vanishes or shrinks once listed, before its content is copied, fails the build.
TEST_F(IsoBuilderTest, SourcesChangingDuringTheBuildFailIt) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    DWORD error;
  } cases[] = {
      {"vanishes", [](const std::string& host) { std::filesystem::remove(host); }, ERROR_FILE_NOT_FOUND},
      {"shrinks", [](const std::string& host) { std::filesystem::resize_file(host, 1 << 20); }, ERROR_HANDLE_EOF},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    machine.File(u"C:\\src\\docs\\readme.txt", "hello");
    machine.File(u"C:\\src\\big\\large.bin", Pattern(9 << 20, 6));
    Recorder rec;
    const std::string host = Host(u"C:\\src\\big\\large.bin");
    rec.answer = [&](const Recorder::Call&, std::size_t i) {
      if (i == 0) k.change(host);  // the start: laid out, nothing copied yet
      return TRUE;
    };
    Builder b(&rec);
    ASSERT_EQ(S_OK, b->AddPath(u"C:\\src", u"\\Data"));
    EXPECT_EQ(HRESULT_FROM_WIN32(k.error), b->BuildIso(kImage, u""));
    EXPECT_FALSE(ImageExists());
    EXPECT_EQ(std::vector<std::string>{"Cannot read the file C:\\src\\big\\large.bin (error " +
                                       std::to_string(k.error) + ")"},
              rec.Errors());
  }
}

TEST_F(IsoBuilderTest, FilesOfFourGibibytesAreRefusedBeforeAnythingIsWritten) {
  constexpr std::uintmax_t k4G = 4ull << 30;
  Sparse(u"C:\\big\\exact.bin", k4G);
  Sparse(u"C:\\deep\\a\\b\\c\\exact.bin", k4G);
  Sparse(u"C:\\fits\\below.bin", k4G - 1);
  machine.File(kImage, "an older image");
  struct Case {
    std::u16string source;
    HRESULT expected;
  } cases[] = {
      {u"C:\\big\\exact.bin", ZVISO_E_FILE_TOO_LARGE},
      {u"C:\\deep", ZVISO_E_FILE_TOO_LARGE},
      // Accepted: the build starts (and is stopped at once, so as not to write 4 GiB).
      {u"C:\\fits\\below.bin", E_ABORT},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(U8(k.source));
    Recorder rec;
    rec.answer = [](const Recorder::Call&, std::size_t) { return FALSE; };
    Builder b(&rec);
    ASSERT_EQ(S_OK, b->AddPath(k.source, u"\\"));
    EXPECT_EQ(k.expected, b->BuildIso(kImage, u""));
    if (k.expected == ZVISO_E_FILE_TOO_LARGE) {
      EXPECT_TRUE(rec.calls.empty());
      EXPECT_EQ("an older image", machine.ReadFile(kImage));
    } else {
      ASSERT_FALSE(rec.calls.empty());
      EXPECT_GE(rec.calls.front().value2, k4G / 2048) << "the file's sectors are in the total";
    }
  }
}

// Joliet names hold 103 characters in the image; longer source names are refused, never shortened.
TEST_F(IsoBuilderTest, NamesLongerThanTheJolietLimitAreRefused) {
  struct Case {
    std::size_t length;
    bool folder;
  } cases[] = {{104, false}, {107, false}, {104, true}, {180, false}};
  for (const auto& k : cases) {
    const std::u16string name(k.length, u'x');
    const std::u16string source = k.folder ? u"C:\\src\\" + name + u"\\f.txt" : u"C:\\src\\" + name;
    SCOPED_TRACE(k.length);
    std::filesystem::remove_all(Host(u"C:\\src"));
    machine.File(source, "x");
    machine.File(u"C:\\src\\ok.txt", "ok");
    Recorder rec;
    Builder b(&rec);
    ASSERT_EQ(S_OK, b->AddPath(u"C:\\src", u"\\Data"));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), b->BuildIso(kImage, u""));
    EXPECT_FALSE(ImageExists());
    EXPECT_EQ(std::vector<std::string>{"Name too long for the Joliet directory (" + std::to_string(k.length) +
                                       " characters, at most 103): \\Data\\" + U8(name)},
              rec.Errors());
  }
}

// Names compare as Windows compares them: folders differing only in case are one folder (the first
// spelling stays); a file landing on the name of another replaces it (the later pair wins).
TEST_F(IsoBuilderTest, NamesDifferingOnlyInCaseAreOneName) {
  machine.File(u"C:\\a\\readme.txt", "first");
  machine.File(u"C:\\b\\README.TXT", "second");
  machine.File(u"C:\\x\\sub\\one.txt", "1");
  machine.File(u"C:\\y\\SUB\\two.txt", "2");
  Recorder rec;
  Builder b(&rec);
  ASSERT_EQ(S_OK, b->AddPath(u"C:\\a\\readme.txt", u"\\Docs"));
  ASSERT_EQ(S_OK, b->AddPath(u"C:\\b\\README.TXT", u"\\DOCS\\"));
  ASSERT_EQ(S_OK, b->AddPath(u"C:\\x", u"\\Data"));
  ASSERT_EQ(S_OK, b->AddPath(u"C:\\y", u"\\data"));
  ASSERT_EQ(S_OK, b->BuildIso(kImage, u""));
  EXPECT_EQ((Listing{{"Docs", -1},
                     {"Docs/README.TXT", 6},
                     {"Data", -1},
                     {"Data/sub", -1},
                     {"Data/sub/one.txt", 1},
                     {"Data/sub/two.txt", 1}}),
            SevenZipList(Image()));
  const std::string out = machine.Folder() + "/extracted";
  ASSERT_EQ(0, RunTool({"7z", "x", "-y", "-o" + out, Image()}).status);
  EXPECT_EQ("second", ReadHost(out + "/Docs/README.TXT"));
}

// Windows allows ';' in a name, Joliet does not: the image library would rename the file (and a
// neighbour to keep them apart) and the disc would fail its verification. Such a name in a file, a
// folder or a destination is refused before anything is written, naming it as it lies in the image.
TEST_F(IsoBuilderTest, NamesTheJolietDirectoryCannotHoldAreRefused) {
  struct Case {
    std::u16string file;  // made below C:\src
    std::u16string destination;
    std::string message;
  } cases[] = {
      {u"a;b.txt", u"\\Data", "Name with a character the Joliet directory cannot hold (U+003B): \\Data\\a;b.txt"},
      {u"x;y\\f.txt", u"\\Data", "Name with a character the Joliet directory cannot hold (U+003B): \\Data\\x;y"},
      {u"ok.txt", u"\\Set;1\\Data", "Name with a character the Joliet directory cannot hold (U+003B): \\Set;1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.message);
    std::filesystem::remove_all(Host(u"C:\\src"));
    machine.File(u"C:\\src\\" + k.file, "x");
    machine.File(u"C:\\src\\a_b.txt", "neighbour");
    machine.File(kImage, "an older image");
    Recorder rec;
    Builder b(&rec);
    ASSERT_EQ(S_OK, b->AddPath(u"C:\\src", k.destination));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_NAME), b->BuildIso(kImage, u""));
    EXPECT_EQ("an older image", machine.ReadFile(kImage));
    EXPECT_EQ(std::vector<std::string>{k.message}, rec.Errors());
  }
}

// Two entries that land on one name, where one would be lost: a file and a folder from two pairs
// (either order, or a file where a destination needs a folder), or two names of one source folder
// that differ only in case. The build fails naming both; a file over a file stays a replacement.
TEST_F(IsoBuilderTest, EntriesThatWouldBeLostFailTheBuildNamingBoth) {
  machine.File(u"C:\\f\\Item", "a file");
  machine.File(u"C:\\d\\Item\\in.txt", "in a folder");
  machine.File(u"C:\\a.txt", "a");
  machine.File(u"C:\\c\\Readme.txt", "lower");
  std::ofstream(Host(u"C:\\c") + "/README.TXT") << "upper";
  struct Case {
    IsoPathList pairs;
    std::string message;
  } cases[] = {
      {{{u"C:\\f\\Item", u"\\"}, {u"C:\\d", u"\\"}},
       "Two entries land on one name in the image and one would be lost: C:\\f\\Item and C:\\d\\Item"},
      {{{u"C:\\d", u"\\"}, {u"C:\\f\\Item", u"\\"}},
       "Two entries land on one name in the image and one would be lost: C:\\d\\Item and C:\\f\\Item"},
      {{{u"C:\\f\\Item", u"\\"}, {u"C:\\a.txt", u"\\Item"}},
       "Two entries land on one name in the image and one would be lost: C:\\f\\Item and \\Item"},
      {{{u"C:\\c", u"\\Docs"}},
       "Two entries land on one name in the image and one would be lost: C:\\c\\README.TXT and C:\\c\\Readme.txt"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.message);
    Recorder rec;
    Builder b(&rec);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), b->BuildIso(k.pairs, kImage, u""));
    EXPECT_FALSE(ImageExists());
    EXPECT_EQ(std::vector<std::string>{k.message}, rec.Errors());
  }
}

// Creates a file of the host under the folder `hostFolder` by a name the machine's paths would
// change (a trailing dot or blank), as a program reaching it through "\\?\" could.
void HostFile(const std::string& hostFolder, const std::string& name, const std::string& content) {
  std::filesystem::create_directories(hostFolder);
  std::ofstream(hostFolder + "/" + name, std::ios::binary) << content;
}

// Seconds since 1970 (UTC) of the dates the tests record.
constexpr long long k1980 = 315576000;   // 1980-01-01 12:00:00, the first year of a FAT date
constexpr long long k2001 = 1000000000;  // 2001-09-09 01:46:40
constexpr long long k2037 = 2145873600;  // 2037-12-31 12:00:00, the last year before 32-bit time runs out
constexpr long long k2100 = 4116744000;  // 2100-06-15 12:00:00
// The years a directory record holds, 1900 to 2155 (one byte after 1900), and beyond them. The
// host's file system holds no time before 1901-12-13 20:45:52 (32-bit seconds): its earliest.
constexpr long long k1899 = -2208988801;  // 1899-12-31 23:59:59
constexpr long long k1900 = -2208988800;  // 1900-01-01 00:00:00, the first recordable second
constexpr long long kHostEarliest = -2147483648;
constexpr long long k2155 = 5869583999;   // 2155-12-31 23:59:59, the last
constexpr long long k2156 = 5869584000;   // 2156-01-01 00:00:00
constexpr long long k2300 = 10413792000;  // 2300-01-01 00:00:00

// Sets the last-write time of a file or folder of the machine: through touch beyond the years the
// standard library's file clock holds (2262).
void Touch(const std::string& host, long long unixSeconds) {
  if (unixSeconds > k2155) {
    ASSERT_EQ(0, RunTool({"touch", "-d", "@" + std::to_string(unixSeconds), host}).status) << host;
    return;
  }
  const std::chrono::sys_seconds time{std::chrono::seconds{unixSeconds}};
  std::filesystem::last_write_time(host, std::chrono::file_clock::from_sys(time));
}

// Files and folders keep their own last-write times in both hierarchies, as isoinfo (the record's
// date) and 7z (in UTC) read them; before, every entry carried the build's time.
TEST_F(IsoBuilderTest, EntriesKeepTheirLastWriteTimesInBothHierarchies) {
  struct Case {
    const char* name;
    long long time;
    const char* isoinfo;  // isoinfo -l prints the date alone
    const char* sevenZip;
  } cases[] = {
      {"y1980.txt", k1980, "Jan  1 1980", "1980-01-01 12:00:00"},
      {"y2001.txt", k2001, "Sep  9 2001", "2001-09-09 01:46:40"},
      {"y2037.txt", k2037, "Dec 31 2037", "2037-12-31 12:00:00"},
      {"y2100.txt", k2100, "Jun 15 2100", "2100-06-15 12:00:00"},
  };
  for (const auto& k : cases) {
    machine.File(u"C:\\src\\" + W(k.name), k.name);
    Touch(Host(u"C:\\src\\" + W(k.name)), k.time);
    machine.Directory(u"C:\\src\\d" + W(k.name).substr(1, 4));
    Touch(Host(u"C:\\src\\d" + W(k.name).substr(1, 4)), k.time);
  }
  Recorder rec;
  Builder b(&rec);
  ASSERT_EQ(S_OK, b->AddPath(u"C:\\src", u""));
  ASSERT_EQ(S_OK, b->BuildIso(kImage, u""));

  for (const bool joliet : {false, true}) {
    std::vector<std::string> argv{"isoinfo", "-l", "-i", Image()};
    if (joliet) argv.insert(argv.begin() + 1, "-J");
    const std::string out = RunTool(argv).out;
    for (const auto& k : cases) {
      std::string file = k.name, folder = "d" + file.substr(1, 4);
      if (!joliet) {
        for (auto* name : {&file, &folder}) std::transform(name->begin(), name->end(), name->begin(), ::toupper);
      }
      for (const auto& name : {file, folder}) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, std::regex(R"((\w{3}\s+\d+\s+\d{4})\s+\[\s*\d+\s+\d+\]\s+)" + name + R"(\s*\n)")))
            << name << "\n" << out;
        EXPECT_EQ(k.isoinfo, m.str(1)) << (joliet ? "Joliet " : "ISO 9660 ") << name;
      }
    }
  }
  zvtesting::ToolOptions utc;
  utc.env = {"TZ=UTC"};
  const std::string slt = RunTool({"7z", "l", "-slt", Image()}, utc).out;
  for (const auto& k : cases) {
    for (const std::string& name : {std::string(k.name), "d" + std::string(k.name).substr(1, 4)}) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(slt, m, std::regex("Path = " + name + R"(\n(?:[^\n]+\n)*?Modified = ([^\n]+))")))
          << name;
      EXPECT_EQ(k.sevenZip, m.str(1)) << name;
    }
  }
}

// A destination folder that stands for a source folder carries that folder's last-write time, under
// its own name or another, as `cp -r --preserve=timestamps` gives it; so does one made first as a
// parent or for a file that a later pair's folder then stands for. The root, and a folder made only
// as a parent of a deeper destination, are dated at the build.
TEST_F(IsoBuilderTest, DestinationFoldersTakeTheDateOfTheFolderTheyStandFor) {
  machine.File(u"C:\\src\\sub\\f.txt", "f").File(u"C:\\other\\o.txt", "o").File(u"C:\\a.txt", "a");
  Touch(Host(u"C:\\src\\sub"), 1046692800);  // 2003-03-03 12:00:00
  Touch(Host(u"C:\\src"), 1012651200);       // 2002-02-02 12:00:00
  Touch(Host(u"C:\\other"), 1081080000);     // 2004-04-04 12:00:00
  const std::string build = "May 17 2024";   // the machine's day
  struct Case {
    const char* what;
    IsoPathList pairs;
    std::map<std::string, std::string> dates;  // folder -> date, as isoinfo shows them
  } cases[] = {
      {"same name",
       {{u"C:\\src", u"\\src"}},
       {{"/", build}, {"/SRC/", "Feb 2 2002"}, {"/SRC/SUB/", "Mar 3 2003"}}},
      {"another name",
       {{u"C:\\src\\", u"\\Renamed\\"}},
       {{"/", build}, {"/RENAMED/", "Feb 2 2002"}, {"/RENAMED/SUB/", "Mar 3 2003"}}},
      {"below a parent",
       {{u"C:\\src", u"\\a\\b"}},
       {{"/", build}, {"/A/", build}, {"/A/B/", "Feb 2 2002"}, {"/A/B/SUB/", "Mar 3 2003"}}},
      {"the root", {{u"C:\\src", u"\\"}}, {{"/", build}, {"/SUB/", "Mar 3 2003"}}},
      {"a parent first",
       {{u"C:\\src\\sub", u"\\Data\\sub"}, {u"C:\\src", u"\\Data"}},
       {{"/", build}, {"/DATA/", "Feb 2 2002"}, {"/DATA/SUB/", "Mar 3 2003"}}},
      {"a file's folder first",
       {{u"C:\\a.txt", u"\\Data"}, {u"C:\\other", u"\\Data"}},
       {{"/", build}, {"/DATA/", "Apr 4 2004"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Recorder rec;
    Builder b(&rec);
    ASSERT_EQ(S_OK, b->BuildIso(k.pairs, kImage, u""));
    for (const bool joliet : {false, true}) {
      EXPECT_EQ(k.dates, zvtesting::IsoinfoFolderDates(Image(), joliet)) << (joliet ? "Joliet" : "ISO 9660");
    }
  }
}

// What a disc cannot hold as it is refuses the build before anything is written, naming the entry
// as it lies in the image: a name ending in a dot or a blank (Windows drops those when it opens the
// path, so the file could not be read), and a last-write time outside the years a directory record
// holds (it would be recorded as another date). The edges themselves read back equal (above).
TEST_F(IsoBuilderTest, EntriesADiscCannotHoldAsTheyAreAreRefused) {
  const std::string dotOrBlank = "Name ending in a dot or a blank, which Windows drops from a path: ";
  auto late = [](const char* year) {
    return "Last-write time a disc cannot record (year " + std::string(year) + ", a disc records 1900 to 2155): ";
  };
  struct Case {
    std::string name;      // below C:\src ("": C:\src itself)
    bool folder;
    long long time;        // 0: the time of creation
    std::string message;
  } cases[] = {
      {"a.txt.", false, 0, dotOrBlank + "\\Data\\a.txt."},
      {"b.txt ", false, 0, dotOrBlank + "\\Data\\b.txt "},
      {"lonely.", false, 0, dotOrBlank + "\\Data\\lonely."},
      {"folder.", true, 0, dotOrBlank + "\\Data\\folder."},
      {"y2156.txt", false, k2156, late("2156") + "\\Data\\y2156.txt"},
      {"d2156", true, k2156, late("2156") + "\\Data\\d2156"},
      {"", true, k2156, late("2156") + "\\Data"},  // the folder copied, whose time its destination takes
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.message);
    std::filesystem::remove_all(Host(u"C:\\src"));
    machine.File(u"C:\\src\\ok.txt", "ok");
    const std::string host = Host(u"C:\\src") + "/" + k.name;
    if (k.folder) {
      HostFile(host, "inner.txt", "inner");
    } else {
      HostFile(Host(u"C:\\src"), k.name, "refused");
    }
    if (k.time) Touch(host, k.time);
    machine.File(kImage, "an older image");
    Recorder rec;
    Builder b(&rec);
    ASSERT_EQ(S_OK, b->AddPath(u"C:\\src", u"\\Data"));
    const HRESULT expected = HRESULT_FROM_WIN32(k.time ? ERROR_INVALID_TIME : ERROR_INVALID_NAME);
    EXPECT_EQ(expected, b->BuildIso(kImage, u""));
    EXPECT_EQ("an older image", machine.ReadFile(kImage));
    EXPECT_EQ(std::vector<std::string>{k.message}, rec.Errors());
  }
}

// The bounds of a directory record's date to the second, and times beyond what the host's files
// hold: a time of 2300 is refused as 2300, never wrapped round to a recordable one.
TEST(RecordableTimeTest, YearsNineteenHundredToTwentyOneFiftyFive) {
  const auto at = [](long long unixSeconds) {
    const auto ticks = static_cast<ULONGLONG>(unixSeconds + 11644473600LL) * 10000000ULL;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  };
  struct Case {
    FILETIME time;
    const char* message;  // "" when recordable
  } cases[] = {
      {FILETIME{0, 0}, ""},  // no time: the build's own
      {at(k1899), "Last-write time a disc cannot record (year 1899, a disc records 1900 to 2155): X"},
      {at(k1900), ""},
      {at(k2155), ""},
      {at(k2156), "Last-write time a disc cannot record (year 2156, a disc records 1900 to 2155): X"},
      {at(k2300), "Last-write time a disc cannot record (year 2300, a disc records 1900 to 2155): X"},
      {at(-11644473600LL + 1), "Last-write time a disc cannot record (year 1601, a disc records 1900 to 2155): X"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    CZVString message;
    const HRESULT hr = CheckRecordableTime(k.time, CZVString(u"X"), message);
    EXPECT_EQ(hr, *k.message ? HRESULT_FROM_WIN32(ERROR_INVALID_TIME) : S_OK);
    EXPECT_EQ(U8(message), k.message);
  }
}

// What a reader extracted: relative path (with '/') -> content and last-write time, folders with
// content "(folder)".
struct Extracted {
  std::string content;
  long long time;
  bool operator==(const Extracted&) const = default;
};
using Tree = std::map<std::string, Extracted>;

std::ostream& operator<<(std::ostream& out, const Extracted& e) {
  return out << "{" << (e.content.size() > 40 ? std::to_string(e.content.size()) + " bytes" : e.content) << ", "
             << e.time << "}";
}

Tree ReadExtracted(const std::string& root) {
  Tree out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto since = std::chrono::file_clock::to_sys(entry.last_write_time()).time_since_epoch();
    out[entry.path().lexically_relative(root).string()] = {
        entry.is_directory() ? std::string("(folder)") : ReadHost(entry.path().string()),
        std::chrono::duration_cast<std::chrono::seconds>(since).count()};
  }
  return out;
}

// A tree of the four-reader check: its nodes below the tree's folder.
struct TreeNode {
  std::u16string path;  // a trailing '\' marks a folder
  std::string content;
  long long time;
};
struct TreeCase {
  const char* what;
  std::vector<TreeNode> nodes;
  // What Check says of a tree a disc cannot hold as it is, naming its entries (nothing is built
  // then); empty when the tree is built and read back.
  std::u16string refused = {};
  // The image's sectors when the tree fills a disc; 0: not checked.
  std::uintmax_t sectors = 0;
};

class FourReadersTest : public IsoBuilderTest {
 protected:
  // Each tree judged as Check judges the sources of a disc, then built alone and read back by
  // four independent tools: isoinfo (Joliet listing: names, sizes, dates), xorriso (every path), 7z
  // and bsdtar (extracted: names, contents and last-write times of files and folders); or refused
  // at Check naming its entries, and by the builder, which then writes nothing.
  void ExpectTreesReadBackEqual(const std::vector<TreeCase>& cases) {
    for (const auto& k : cases) {
      SCOPED_TRACE(k.what);
      const std::u16string root = u"C:\\trees\\" + W(k.what);
      // Made through the host: names the machine's paths would change or take for one another.
      const std::string hostRoot = Host(u"C:\\trees") + "/" + k.what;
      auto hostPath = [&](const std::u16string& path) {
        std::string p = U8(path);
        std::replace(p.begin(), p.end(), '\\', '/');
        return hostRoot + "/" + p;
      };
      // Expected: every node and every folder on the way, each with its time (folders on the way
      // take their first node's time), set deepest first so that no later change moves a folder's.
      Tree expected;
      std::map<std::u16string, long long> times;
      for (const TreeNode& n : k.nodes) {
        const bool folder = n.path.back() == u'\\';
        std::u16string path = folder ? n.path.substr(0, n.path.size() - 1) : n.path;
        std::filesystem::create_directories(hostPath(folder ? path : path.substr(0, path.rfind(u'\\') + 1)));
        if (!folder) std::ofstream(hostPath(path), std::ios::binary) << n.content;
        times[path] = n.time;
        expected[U8(path)] = {folder ? "(folder)" : n.content, n.time};
        for (auto cut = path.rfind(u'\\'); cut != std::u16string::npos; cut = path.rfind(u'\\', cut - 1)) {
          times.emplace(path.substr(0, cut), n.time);
          expected.emplace(U8(path.substr(0, cut)), Extracted{"(folder)", n.time});
          if (cut == 0) break;
        }
      }
      for (auto it = times.rbegin(); it != times.rend(); ++it) Touch(hostPath(it->first), it->second);
      Tree wanted;
      for (auto& [path, e] : expected) {
        std::string p = path;
        std::replace(p.begin(), p.end(), '\\', '/');
        wanted[p] = e;
      }

      CZVString message, subject;
      const HRESULT checked = CheckPairsForDisc({{CZVString(root), CZVString(u"")}}, message, subject);
      EXPECT_EQ(U8(k.refused), U8(message));
      Recorder rec;
      Builder b(&rec);
      ASSERT_EQ(S_OK, b->AddPath(root, u""));
      if (!k.refused.empty()) {
        EXPECT_TRUE(FAILED(checked));
        EXPECT_TRUE(FAILED(b->BuildIso(kImage, u"")));
        EXPECT_FALSE(ImageExists());
        continue;
      }
      ASSERT_EQ(S_OK, checked);
      ASSERT_EQ(S_OK, b->BuildIso(kImage, u""));
      if (k.sectors) {
        EXPECT_EQ(k.sectors, std::filesystem::file_size(Image()) / 2048);
      }

      // isoinfo prints names in the C locale: the names it can print are compared, the others counted.
      Listing isoinfo = IsoinfoJoliet(Image());
      EXPECT_EQ(wanted.size(), isoinfo.size());
      for (const auto& [path, e] : wanted) {
        if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) continue;
        const long long size = e.content == "(folder)" ? -1 : static_cast<long long>(e.content.size());
        EXPECT_EQ(size, isoinfo.count(path) ? isoinfo[path] : -2) << path;
      }

      std::vector<std::string> found = XorrisoFind(Image()), want;
      for (const auto& [path, e] : wanted) want.push_back(path);
      std::sort(found.begin(), found.end());
      EXPECT_EQ(want, found);

      const std::string sevenZip = machine.Folder() + "/7z-" + k.what;
      auto r = RunTool({"7z", "x", "-y", "-sccUTF-8", "-o" + sevenZip, Image()});
      ASSERT_EQ(0, r.status) << r.out;
      EXPECT_EQ(wanted, ReadExtracted(sevenZip));

      // bsdtar converts names to the locale's character set: a UTF-8 one.
      const std::string tar = machine.Folder() + "/bsdtar-" + k.what;
      std::filesystem::create_directories(tar);
      zvtesting::ToolOptions utf8;
      utf8.env = {"LC_ALL=C.UTF-8"};
      r = RunTool({"bsdtar", "-xf", Image(), "-C", tar}, utf8);
      ASSERT_EQ(0, r.status) << r.out;
      EXPECT_EQ(wanted, ReadExtracted(tar));
      ASSERT_TRUE(DeleteFileW(kImage));
    }
  }
};

// Trees made to break a reader or the builder, each read back by four independent tools: isoinfo
// (Joliet listing: names, sizes, dates), xorriso (every path), 7z and bsdtar (extracted: names,
// contents and last-write times of files and folders).
TEST_F(FourReadersTest, AdversarialTreesReadBackEqualInFourReaders) {
  const std::u16string astral = u"\U0001F600\U00020000";  // beyond the BMP: surrogate pairs in Joliet
  const std::u16string deep = u"1\\2\\3\\4\\5\\6\\7\\8\\9\\10\\11\\12\\";
  std::vector<TreeNode> wide;
  for (int i = 0; i < 1500; ++i) {
    wide.push_back({u"many\\f" + W(std::to_string(i)) + u".dat", Pattern(static_cast<std::size_t>(i % 7) * 300, i),
                    k2001 + i});
  }
  ExpectTreesReadBackEqual({
      {"names",
       {{astral + u" smile.txt", "astral", k2001},
        {u"folder " + astral + u"\\inner.txt", "inside", k2001},
        {std::u16string(101, u'l') + astral.substr(0, 2), "103 units, the last two a pair", k2001},
        {u"a.b.c.d.txt", "dots", k2001},
        {u".profile", "leading dot", k2001},
        {u"NoExtension", "none", k2001},
        {u"with  two  blanks.txt", "blanks", k2001},
        {u"caf\u00e9 \u0424\u0430\u0439\u043b \u6587\u4ef6.txt", "bmp", k2001},
        {u"empty.txt", "", k2001},
        {u"empty folder\\", "", k2001}}},
      {"deep", {{deep + u"deepest.txt", "twelve levels down", k2037}, {u"1\\top.txt", "top", k1980}}},
      {"dates",
       {{u"y1980.txt", "1980", k1980},
        {u"y2037.txt", "2037", k2037},
        {u"y2100.txt", "2100", k2100},
        {u"old folder\\", "", k1980},
        {u"late folder\\", "", k2100}}},
      {"wide", wide},
  });
}

// `count` files of `bytes` each in the folder "fill".
std::vector<TreeNode> FillingTree(std::size_t bytes, int count) {
  std::vector<TreeNode> nodes;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "fill\\F%04d.BIN", i);
    nodes.push_back({W(name), Pattern(bytes, static_cast<unsigned>(i)), k2001});
  }
  return nodes;
}

// The edges of what a disc holds read back equal in the four readers: the last second a directory
// record holds and the earliest the host holds; dots and blanks where names keep them; files about
// one sector, which go through the image library below the tag's size and by the copiers above;
// files of 1, 2047, 2048 and 2049 bytes filling a disc of 512 sectors to its last sector.
// What a disc cannot hold as it is is refused at Check naming it, and nothing is built: names
// ending in a dot or a blank, names of one folder differing only in case, last-write times outside
// 1900 to 2155.
TEST_F(FourReadersTest, EdgesOfDatesNamesAndSectorsReadBackEqualInFourReadersOrAreRefusedAtCheck) {
  const std::u16string dotOrBlank = u"Name ending in a dot or a blank, which Windows drops from a path: C:\\trees\\";
  const std::u16string twins = u"Two entries land on one name in the image and one would be lost: C:\\trees\\";
  auto late = [](const std::u16string& year) {
    return u"Last-write time a disc cannot record (year " + year + u", a disc records 1900 to 2155): C:\\trees\\";
  };
  ExpectTreesReadBackEqual({
      // The last second a directory record holds, and the earliest the host holds.
      {"date edges",
       {{u"y1901.txt", "1901", kHostEarliest},
        {u"y2155.txt", "2155", k2155},
        {u"first folder\\", "", kHostEarliest},
        {u"last folder\\", "", k2155}}},
      // Names a disc holds beside those it refuses: dots and blanks inside and in front.
      {"dots and blanks",
       {{u"a.txt.b", "dot inside", k2001},
        {u"a .txt", "blank before the dot", k2001},
        {u"..two", "leading dots", k2001},
        {u"x. y.txt", "dot and blank inside", k2001}}},
      // Files about one sector: through the image library below the tag's size, by the copiers above.
      {"sector edges",
       {{u"one.bin", Pattern(1, 11), k2001},
        {u"less.bin", Pattern(2047, 12), k2001},
        {u"sector.bin", Pattern(2048, 13), k2001},
        {u"more.bin", Pattern(2049, 14), k2001},
        {u"s\\one.bin", Pattern(1, 15), k2001},
        {u"s\\more.bin", Pattern(2049, 16), k2001}}},
      // As many files of each size as a disc of 512 sectors holds: the image takes all 512 (one
      // file more makes 513 or 514).
      {"fill 1", FillingTree(1, 464), {}, 512},
      {"fill 2047", FillingTree(2047, 464), {}, 512},
      {"fill 2048", FillingTree(2048, 464), {}, 512},
      {"fill 2049", FillingTree(2049, 237), {}, 512},
      // Names ending in a dot or a blank, which Windows drops when it opens the path.
      {"dot", {{u"fine.txt", "fine", k2001}, {u"a.txt.", "dot", k2001}}, dotOrBlank + u"dot\\a.txt."},
      {"blank", {{u"fine.txt", "fine", k2001}, {u"b.txt ", "blank", k2001}}, dotOrBlank + u"blank\\b.txt "},
      {"lonely", {{u"fine.txt", "fine", k2001}, {u"lonely.", "lonely", k2001}}, dotOrBlank + u"lonely\\lonely."},
      {"folder dot", {{u"fine.txt", "fine", k2001}, {u"sub.\\inner.txt", "inner", k2001}}, dotOrBlank + u"folder dot\\sub."},
      // Names of one folder that differ only in case: one would be lost.
      {"case twins",
       {{u"README.TXT", "upper", k2001}, {u"Readme.txt", "mixed", k2001}},
       twins + u"case twins\\README.TXT and C:\\trees\\case twins\\Readme.txt"},
      {"case twin folders",
       {{u"Docs\\a.txt", "a", k2001}, {u"DOCS\\b.txt", "b", k2001}},
       twins + u"case twin folders\\DOCS and C:\\trees\\case twin folders\\Docs"},
      // Last-write times beyond 2155, named with their own year: one of 2300 is never taken for
      // 2262, where a count of nanoseconds since 1970 would end, nor wrapped round to a recordable one.
      {"y2156", {{u"fine.txt", "fine", k2001}, {u"late.txt", "2156", k2156}}, late(u"2156") + u"y2156\\late.txt"},
      {"y2300", {{u"fine.txt", "fine", k2001}, {u"later\\", "", k2300}}, late(u"2300") + u"y2300\\later"},
  });
}

TEST_F(IsoBuilderTest, ArgumentsAndPairs) {
  machine.File(u"C:\\a.txt", "a");
  EXPECT_EQ(nullptr, CreateIsoBuilder(2, nullptr, nullptr));
  EXPECT_EQ(nullptr, CreateIsoBuilder(-1, nullptr, nullptr));
  {
    Builder zero(nullptr, 0);
    ASSERT_NE(nullptr, zero.p);
    // A failed argument is a failure HRESULT, never the bare system code 87.
    EXPECT_EQ(E_INVALIDARG, zero->SetVolumeName(nullptr));
    EXPECT_EQ(E_FAIL, zero->BuildIso(kImage, u""));  // no pairs
    EXPECT_EQ(E_FAIL, zero->BuildIso(IsoPathList{}, kImage, u""));
  }
  Recorder rec;
  Builder b(&rec);
  // A missing source is refused at once and fails the build, which writes nothing.
  EXPECT_EQ(E_INVALIDARG, b->AddPath(u"C:\\missing.txt", u""));
  EXPECT_EQ(S_OK, b->AddPath(u"C:\\a.txt", u""));
  EXPECT_EQ(E_INVALIDARG, b->BuildIso(kImage, u""));
  EXPECT_FALSE(ImageExists());
  // The list form replaces the pairs; an existing image file is replaced whole.
  machine.File(kImage, Pattern(3 << 20, 8));
  EXPECT_EQ(S_OK, b->BuildIso(IsoPathList{{u"C:\\a.txt", u"\\x"}}, kImage, u""));
  EXPECT_EQ((Listing{{"x", -1}, {"x/a.txt", 1}}), SevenZipList(Image()));
  EXPECT_LT(std::filesystem::file_size(Image()), 3u << 20);
  // An Abort outside a build does not stop the next one.
  b->Abort();
  EXPECT_EQ(S_OK, b->BuildIso(kImage, u""));
  // Without a callback the build runs all the same.
  IZVIso* q = CreateIsoBuilder(1, nullptr, nullptr);
  ASSERT_EQ(S_OK, q->AddPath(u"C:\\a.txt", u""));
  EXPECT_EQ(S_OK, q->BuildIso(kImage, u""));
  q->Release();
}

}  // namespace
}  // namespace zviso
