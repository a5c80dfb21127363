#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "machine/flattable.h"

namespace {

using zvplatform::FoldedNameTable;

// Adds and removes at random against a std::map: every name present is found with its value and
// every removed one is gone, through growth and the shifting of runs on removal. Few distinct names
// in a small table make long runs and wrap-arounds.
TEST(FlatTableTest, AgreesWithAMapThroughAddsAndRemovals) {
  for (int names : {5, 40, 3000}) {
    SCOPED_TRACE(names);
    std::mt19937 rng(static_cast<unsigned>(names));
    FoldedNameTable<int> table;
    std::map<std::u16string, int> model;
    for (int step = 0; step < 20000; ++step) {
      std::u16string name = u"n" + std::u16string(1, static_cast<char16_t>(u'a' + rng() % 26));
      for (std::uint32_t v = rng() % static_cast<std::uint32_t>(names); v; v /= 26) name += static_cast<char16_t>(u'a' + v % 26);
      if (rng() % 3 == 0) {
        table.Erase(name);
        model.erase(name);
      } else {
        table.Set(name, step);
        model[name] = step;
      }
      if (step % 97 == 0 || step == 19999) {
        ASSERT_EQ(table.Size(), model.size());
        for (const auto& [k, v] : model) {
          const int* got = table.Find(k);
          ASSERT_NE(got, nullptr);
          EXPECT_EQ(*got, v);
        }
        std::size_t seen = 0;
        table.ForEach([&](std::u16string_view k, int v) {
          ++seen;
          auto it = model.find(std::u16string(k));
          ASSERT_NE(it, model.end());
          EXPECT_EQ(it->second, v);
        });
        EXPECT_EQ(seen, model.size());
      }
    }
  }
}

// Names removed and added again and again in one folder do not make its text grow without bound.
TEST(FlatTableTest, RemovedNamesAreReclaimed) {
  FoldedNameTable<int> table;
  table.Set(u"kept", 1);
  for (int i = 0; i < 200000; ++i) {
    const std::u16string name = u"temporary-file-" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u".tmp";
    table.Set(name, i);
    table.Erase(name);
  }
  EXPECT_EQ(table.Size(), 1u);
  ASSERT_NE(table.Find(u"kept"), nullptr);
  EXPECT_LE(table.TextUnits(), 8192u);
}

}  // namespace
