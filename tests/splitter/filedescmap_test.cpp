// The catalog's compact map against std::map: keys in lower-case code-unit order whatever order they
// come in, the first entry of a key kept, erases and adds again, and every FileDesc field back as
// it went in, across the switch between the sorted and the hashed form and across arena blocks.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "win/text.h"
#include "splitter/filedescmap.h"

namespace zvfilecopier::testing {
namespace {

using Model = std::map<std::u16string, FileDesc>;

FileDesc Desc(const std::u16string& path, LONGLONG size, const std::u16string& date = u"",
              const std::u16string& target = u"\\t", DWORD media = 0) {
  FileDesc d;
  d.strFileName = path;
  d.llSize = size;
  d.strDate = date;
  d.strTargetPath = target;
  d.dwMediaIndex = media;
  d.iGroupID = static_cast<INT>(size % 3) - 1;
  d.dwAttributes = size % 2 ? kFolderAttribute : 0x20;
  return d;
}

void ExpectSame(const FileDesc& want, const FileDesc& got, const std::string& where) {
  EXPECT_EQ(want.strFileName, got.strFileName) << where;
  EXPECT_EQ(want.strTargetPath, got.strTargetPath) << where;
  EXPECT_EQ(want.strDate, got.strDate) << where;
  EXPECT_EQ(want.llSize, got.llSize) << where;
  EXPECT_EQ(want.iGroupID, got.iGroupID) << where;
  EXPECT_EQ(want.dwAttributes, got.dwAttributes) << where;
  EXPECT_EQ(want.dwMediaIndex, got.dwMediaIndex) << where;
  EXPECT_EQ(want.pPathRules, got.pPathRules) << where;
}

// Walks both in order and compares every pair; also each key through at() and count().
void ExpectEqual(const Model& model, const CZVFileDescMap& map, const std::string& where) {
  ASSERT_EQ(model.size(), map.size()) << where;
  auto m = model.begin();
  for (const auto& [key, desc] : map) {
    ASSERT_NE(m, model.end()) << where;
    EXPECT_EQ(m->first, key) << where;
    ExpectSame(m->second, desc, where + " at " + std::string(key.begin(), key.end()));
    ++m;
  }
  for (const auto& [key, desc] : model) {
    EXPECT_EQ(1u, map.count(key)) << where;
    ExpectSame(desc, map.at(key), where);
  }
}

// Fields that make the map keep extras beside a name, in one table.
TEST(FileDescMapTest, EveryFieldComesBackAsItWentIn) {
  struct Case {
    std::u16string key, path, date;
    DWORD media;
  };
  const Case cases[] = {
      {u"d:\\a\\b.txt", u"D:\\A\\b.TXT", u"20111231235959", 0},  // key: the path's lower case
      {u"d:\\a\\c.txt", u"D:\\a\\c.txt", u"2011123123595", 0},   // 13 digits: kept as text
      {u"d:\\a\\d.txt", u"D:\\a\\d.txt", u"yesterday", 7},
      {u"D:\\Own", u"D:\\a\\e.txt", u"", 0x12345678},  // a key that is not the path's
      {u"name", u"name", u"00000000000000", 0},        // no backslash at all
      {u"d:\\a\\", u"D:\\a\\", u"20000101000000", 0},  // a folder with its backslash: empty name
  };
  CZVFileDescMap map;
  Model model;
  LONGLONG size = 1;
  for (const Case& c : cases) {
    FileDesc d = Desc(c.path, size++, c.date, u"\\x", c.media);
    EXPECT_TRUE(map.emplace(c.key, d));
    model.emplace(c.key, d);
  }
  ExpectEqual(model, map, "fields");
  // A copy stands alone.
  CZVFileDescMap copy = map;
  map.clear();
  EXPECT_TRUE(map.empty());
  ExpectEqual(model, copy, "copy");
}

TEST(FileDescMapTest, InsertKeepsTheFirstEntryOfAKeyInEitherCase) {
  CZVFileDescMap map;
  FileDescFields f;
  f.llSize = 1;
  EXPECT_TRUE(map.Insert(u"D:\\x\\A.txt", f, u"\\one"));
  f.llSize = 2;
  EXPECT_FALSE(map.Insert(u"d:\\X\\a.TXT", f, u"\\two")) << "the same key, the walk in order";
  EXPECT_TRUE(map.Insert(u"D:\\x\\B.txt", f, u"\\two"));
  EXPECT_FALSE(map.Insert(u"D:\\X\\a.txt", f, u"\\two")) << "the same key, out of order";
  ASSERT_EQ(2u, map.size());
  const FileDesc a = map.at(u"d:\\x\\a.txt");
  EXPECT_EQ(u"D:\\x\\A.txt", a.strFileName);
  EXPECT_EQ(1, a.llSize);
  EXPECT_EQ(u"\\one", a.strTargetPath);
  EXPECT_EQ(0u, map.count(u"D:\\x\\A.txt")) << "keys are the lower-case text";
}

// Lower case orders '_' (0x5F) before letters, where upper case (the listings' order) puts it
// after them: a walk in listing order still comes out in key order.
TEST(FileDescMapTest, WalksInListingOrderComeOutInKeyOrder) {
  CZVFileDescMap map;
  Model model;
  FileDescFields f;
  for (const std::u16string name : {u"A", u"b", u"Z", u"_x", u"\u00C4", u"\u00E4b"}) {
    const std::u16string path = u"D:\\d\\" + name;
    map.Insert(path, f, u"\\");
    FileDesc d;
    d.strFileName = path;
    d.strTargetPath = u"\\";
    d.strDate = DateText(FILETIME{});
    model.emplace(zvplatform::ToLower(path), d);
  }
  ExpectEqual(model, map, "listing order");
}

// Random adds, erases by key and by iterator, and re-adds against std::map, with names long enough
// to fill more than one arena block.
TEST(FileDescMapTest, RandomChangesMatchStdMap) {
  std::mt19937 rng(20261213);
  CZVFileDescMap map;
  Model model;
  const std::u16string filler(40, u'n');
  auto pathOf = [&](unsigned i) {
    return u"D:\\F" + std::u16string(1, static_cast<WCHAR>(u'a' + i % 7)) + u"\\" + filler +
           zvplatform::Utf8ToUtf16(std::to_string(i));
  };
  for (int round = 0; round < 6; ++round) {
    // Rounds 0 and 3 add a run of ascending keys of one folder (round 0: the sorted form from the
    // start); the others add at random.
    for (unsigned n = 0; n < 4000; ++n) {
      const unsigned i = round % 3 == 0 ? (round + 1) * 100002 + 7 * n : rng() % 30000;
      const std::u16string path = pathOf(i);
      const std::u16string key = zvplatform::ToLower(path);
      const FileDesc d = Desc(path, static_cast<LONGLONG>(rng() % 1000), u"20200202020202");
      EXPECT_EQ(model.emplace(key, d).second, map.emplace(key, d));
    }
    // Erases from the random keys and from the run just added; an erased key is gone at once, and
    // half of them come back with new fields.
    for (unsigned n = 0; n < 1500; ++n) {
      const unsigned i = n % 2 ? rng() % 30000 : (round + 1) * 100002 + 7 * (rng() % 4000);
      const std::u16string path = pathOf(i);
      const std::u16string key = zvplatform::ToLower(path);
      EXPECT_EQ(model.erase(key), map.erase(key));
      EXPECT_EQ(0u, map.count(key));
      EXPECT_EQ(0u, map.erase(key));
      if (n % 4 == 0) {
        const FileDesc d = Desc(path, 5000 + n, u"", u"\\again");
        EXPECT_TRUE(map.emplace(key, d));
        model.emplace(key, d);
      }
    }
    ExpectEqual(model, map, "round " + std::to_string(round));
    // Every third entry through the iterator.
    unsigned n = 0;
    for (auto it = map.begin(); it != map.end();) {
      if (n++ % 3 == 0) {
        model.erase(it->first);
        it = map.erase(it);
      } else {
        ++it;
      }
    }
    ExpectEqual(model, map, "after erases by iterator, round " + std::to_string(round));
  }
  // Past the first block: 40 000 names of more than 45 units.
  for (unsigned i = 0; i < 40000; ++i) {
    const std::u16string path = pathOf(1000000 + i);
    const FileDesc d = Desc(path, i, u"19991231000000");
    model.emplace(zvplatform::ToLower(path), d);
    map.emplace(zvplatform::ToLower(path), d);
  }
  ExpectEqual(model, map, "two blocks");
  map.Seal();
  ASSERT_EQ(model.size(), map.Count());
  std::size_t i = 0;
  for (const auto& [key, desc] : model) {
    const CZVFileDescMap::Entry& e = map.At(i++);
    EXPECT_EQ(key, map.KeyOf(e));
    EXPECT_EQ(desc.strFileName, map.PathOf(e));
    EXPECT_EQ(desc.llSize, e.size);
  }
}

TEST(FileDescMapTest, UpperBoundAndAtOfAnAbsentKey) {
  CZVFileDescMap map;
  for (const char16_t* p : {u"D:\\b", u"D:\\d", u"D:\\f"}) map.emplace(zvplatform::ToLower(p), Desc(p, 1));
  EXPECT_EQ(u"d:\\d", map.upper_bound(u"d:\\b")->first);
  EXPECT_EQ(u"d:\\d", map.upper_bound(u"d:\\c")->first);
  EXPECT_TRUE(map.upper_bound(u"d:\\f") == map.end());
  EXPECT_THROW(map.at(u"d:\\c"), std::out_of_range);
  EXPECT_EQ(0u, map.erase(u"d:\\c"));
}

}  // namespace
}  // namespace zvfilecopier::testing
