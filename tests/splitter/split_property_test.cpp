// Random trees and rules through the whole split: every included file is placed exactly once (All
// files once on every medium) or the split is refused with its line; no medium reaches its size;
// the layout always ends.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "win/text.h"
#include "splitter/sizes.h"
#include "splitter/trace.h"
#include "splitfixture.h"

namespace zvfilecopier::testing {
namespace {

class SplitPropertyTest : public SplitFixture {};

struct File {
  std::u16string path;
  LONGLONG size;
};

std::u16string Upper(const std::u16string& s) { return zvplatform::ToUpper(s); }

bool Under(const std::u16string& path, const std::u16string& folder) { return ContainsPathText(path, folder); }

TEST_F(SplitPropertyTest, EveryIncludedFileOnceOrRefusedWithItsLine) {
  std::mt19937 rng(7);
  int laidOut = 0, refused = 0;
  for (int round = 0; round < 250; ++round) {
    CZVRulesFactory::GetInstance()->ResetRulesCatalog();
    tree = CZVMemoryFileSource();
    const DWORD split = rng() % 2 ? 650 : 100;
    const DWORD method = rng() % 3;
    const DWORD reserved = rng() % 4 == 0 ? static_cast<DWORD>(rng() % (split / 2)) : 0;
    std::lognormal_distribution<double> sizeMB(std::log(split / 40.0), 1.6);

    // A tree: top folders t0..tn, sub-folders, files of log-normal sizes (some of a medium or more);
    // the classes that go whole onto one medium (First, Last, All, groups) hold a few files only.
    std::vector<File> files;
    std::map<std::u16string, const char16_t*> locationOf;
    std::vector<bool> together;
    const char16_t* locations[] = {u"Any", u"Any", u"Any", u"First", u"Last", u"All"};
    const int tops = 1 + static_cast<int>(rng() % 4);
    for (int t = 0; t < tops; ++t) {
      const char16_t* loc = locations[rng() % 6];
      locationOf[u"D:\\t" + std::u16string(1, static_cast<char16_t>(u'0' + t))] = loc;
      together.push_back(rng() % 4 == 0);
      const bool whole = std::u16string(loc) != u"Any" || together.back();
      const int n = 1 + static_cast<int>(rng() % (whole ? 4 : 40));
      for (int i = 0; i < n; ++i) {
        std::u16string path = u"D:\\t" + std::u16string(1, static_cast<char16_t>(u'0' + t));
        const int depth = static_cast<int>(rng() % 3);
        for (int d = 0; d < depth; ++d) path += u"\\s" + std::u16string(1, static_cast<char16_t>(u'a' + rng() % 3));
        path += u"\\F" + std::u16string(zvplatform::Format(u"%d", i)) + u".bin";
        const LONGLONG size = static_cast<LONGLONG>(std::min(sizeMB(rng), 3.0 * split) * MB);
        if (tree.FileCount() && Upper(path) == Upper(files.back().path)) continue;
        tree.AddFile(path, size);
        files.push_back({path, size});
      }
    }
    // Rules: each top folder included somewhere; excludes of sub-folders and single files.
    std::vector<std::u16string> excluded;
    for (int t = 0; t < tops; ++t) {
      std::u16string top = u"D:\\t" + std::u16string(1, static_cast<char16_t>(u'0' + t));
      ASSERT_EQ(S_OK, Include(top, locationOf[top], u"T", together[t]));
    }
    for (int x = static_cast<int>(rng() % 3); x > 0; --x) {
      const File& f = files[rng() % files.size()];
      std::u16string path = rng() % 2 ? f.path : f.path.substr(0, f.path.rfind(u'\\'));
      if (path.size() <= 5) continue;  // never a whole top folder
      ASSERT_EQ(S_OK, Exclude(path, locationOf[path.substr(0, 5)]));  // an exclude acts on its own location
      excluded.push_back(path);
    }

    auto isAll = [&](const File& f) { return std::u16string(locationOf[f.path.substr(0, 5)]) == u"All"; };
    auto included = [&](const File& f) {
      return FitsOnMedium(f.size, split) &&
             std::none_of(excluded.begin(), excluded.end(), [&](const std::u16string& x) { return Under(f.path, x); });
    };

    splitlog::ScopedCapture log;
    Recorder rec;
    const LONG media = Split(split, method, rec, reserved);
    ASSERT_GE(media, 0) << "round " << round;
    if (media == 0 && rec.events == std::vector<std::string>{"BEGIN"}) {
      // An empty catalog lays out no medium.
      ASSERT_TRUE(std::none_of(files.begin(), files.end(), included)) << "round " << round;
      continue;
    }
    if (media == 0) {
      auto errors = log.Texts(splitlog::Kind::Error);
      bool validationLine = false;
      for (const auto& e : errors)
        validationLine |= e.rfind(u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=", 0) == 0;
      ASSERT_TRUE(validationLine) << "round " << round << ": a split the validation let through must be laid out: "
                                  << (errors.empty() ? std::string() : Narrow(errors.back())) << " events "
                                  << rec.events.size();
      ++refused;
      continue;
    }
    ++laidOut;
    ASSERT_EQ(static_cast<std::size_t>(media), rec.media.size()) << "round " << round;
    ASSERT_EQ("END", rec.events.back());
    for (std::size_t m = 0; m < rec.mediaBytes.size(); ++m) {
      const LONGLONG used = rec.mediaBytes[m] + (m == 0 ? SplitBytes(reserved) : 0);
      ASSERT_TRUE(FitsOnMedium(used, split)) << "round " << round << " medium " << m;
    }
    // Files placed on each medium, folder entries opened up.
    std::map<std::u16string, int> placed;  // upper-case path -> times
    for (const auto& medium : rec.media)
      for (const std::u16string& p : medium) {
        std::u16string entry = p;
        if (!entry.empty() && entry.back() == u'\\') entry.pop_back();
        for (const File& f : files)
          if (Under(f.path, entry)) ++placed[Upper(f.path)];
      }
    for (const File& f : files) {
      const int expected = !included(f) ? 0 : isAll(f) ? media : 1;
      ASSERT_EQ(expected, placed[Upper(f.path)]) << "round " << round << " " << Narrow(f.path) << " method " << method;
    }
  }
  EXPECT_GT(laidOut, 100) << refused << " refused";
  EXPECT_GT(refused, 5);
}

}  // namespace
}  // namespace zvfilecopier::testing
