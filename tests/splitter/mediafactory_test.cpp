// Media layout: the order of events (first, last, between), the fills, groups, aborts, and the
// faults mended (no entry lost, the layout always ends, a refused entry fails the split).
#include "splitter/mediafactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "splitfixture.h"
#include "splitter/sizes.h"
#include "splitter/trace.h"

namespace zvfilecopier::testing {
namespace {

FileDesc Entry(const std::string& name, LONGLONG bytes, INT group = -1, DWORD attributes = 0) {
  FileDesc d;
  d.strFileName = std::u16string(name.begin(), name.end());
  d.llSize = bytes;
  d.iGroupID = group;
  d.dwAttributes = attributes;
  return d;
}

void Put(ZVFileDescMap& map, const FileDesc& d) { map.emplace(d.strFileName, d); }

// The six maps in the order CreateMediaFiles takes them; a Catalog{} is an empty catalog.
struct Catalog {
  ZVFileDescMap all, any, first, last, notFirst, notLast;
};

// Because the factory is one shared instance, the callback, its user parameter, the output method
// and the total are set afresh on every call. The call returns what CreateMediaFiles returns: the
// media count, or 0 or an error code when the layout fails, as the tests below expect.
LONG Layout(const Catalog& c, DWORD split, Recorder& rec, DWORD method = 1, DWORD reserved = 0, int groups = 0) {
  CZVMediaFactory* f = CZVMediaFactory::GetInstance();
  f->m_lpCB = &Recorder::Callback;
  f->m_lpUserParam = &rec;
  f->m_dwOutputMethod = method;
  // The total sums every map, so a key put into two maps is counted twice, as the test at the
  // First and Any entry relies on.
  LONGLONG total = 0;
  for (const ZVFileDescMap* m : {&c.all, &c.any, &c.first, &c.last, &c.notFirst, &c.notLast})
    for (const auto& kv : *m) total += kv.second.llSize;
  f->m_llTotalSize = total;
  return f->CreateMediaFiles(u"", u"", 0, split, reserved, groups, c.all, c.any, c.first, c.last, c.notFirst,
                             c.notLast);
}

using Events = std::vector<std::string>;

// The free entries a 400, b 300, c 200, d 100 MB on 650 MB media.
Catalog Abcd() {
  // With method 1 on 650 MB media, a (400) fits, b would make 700 and is passed, c makes 600, and
  // d would make 700. b and d then go on the second medium.
  Catalog c;
  Put(c.any, Entry("a", 400 * MB));
  Put(c.any, Entry("b", 300 * MB));
  Put(c.any, Entry("c", 200 * MB));
  Put(c.any, Entry("d", 100 * MB));
  return c;
}

TEST(MediaFactoryTest, AbcdEventsByOutputMethod) {
  struct Case {
    DWORD method;
    Events events;
  } cases[] = {
      {0, {"BEGIN", "NEW 1", "a", "c", "NEW 0", "b", "d", "END"}},
      {1, {"BEGIN", "NEW 1", "a", "c", "NEW 0", "b", "d", "END"}},
      {2, {"BEGIN", "NEW 1", "a", "c", "NEW 0", "d", "b", "END"}},
  };
  for (const Case& k : cases) {
    Recorder rec;
    // Methods 0 and 1 fill both media from the front. Method 2 fills the second medium from the
    // back, so d comes before b.
    EXPECT_EQ(2, Layout(Abcd(), 650, rec, k.method)) << k.method;
    EXPECT_EQ(k.events, rec.events) << "method " << k.method;
    // The factory polls the callback at least once during a layout.
    EXPECT_GT(rec.polls, 0);
  }
}

// 300 + 200 = 500 MB fits. The single medium is announced as NEW 1, with no NEW 0 after it.
TEST(MediaFactoryTest, CatalogThatFitsGivesOneMediumAnnouncedWithOne) {
  Catalog c;
  Put(c.any, Entry("x", 300 * MB));
  Put(c.any, Entry("y", 200 * MB));
  Recorder rec;
  EXPECT_EQ(1, Layout(c, 650, rec));
  EXPECT_EQ((Events{"BEGIN", "NEW 1", "x", "y", "END"}), rec.events);
}

// With nothing to place, no medium is announced and no END is reported.
TEST(MediaFactoryTest, EmptyCatalogGivesNoMediaAfterBegin) {
  Recorder rec;
  EXPECT_EQ(0, Layout(Catalog{}, 650, rec));
  EXPECT_EQ((Events{"BEGIN"}), rec.events);
}

TEST(MediaFactoryTest, EntriesThatTheOneMediumLeavesGoOnFurtherMedia) {
  struct Case {
    const char* why;
    Catalog catalog;
    DWORD reserved;
    LONG count;
    Events events;
  };
  std::vector<Case> cases;
  {
    // 650 MB in all: a single medium taken whole would hold a alone and drop b.
    Catalog c;
    // 400 + 250 = 650 is not below 650, so the fit test is strict.
    Put(c.any, Entry("a", 400 * MB));
    Put(c.any, Entry("b", 250 * MB));
    cases.push_back({"total of exactly one medium", c, 0, 2, {"BEGIN", "NEW 1", "a", "NEW 0", "b", "END"}});
  }
  {
    Catalog c;
    // a fits on the first medium, yet the Last entry still opens a last medium of its own.
    Put(c.any, Entry("a", 100 * MB));
    Put(c.last, Entry("z", 10 * MB));
    cases.push_back({"a Last entry", c, 0, 2, {"BEGIN", "NEW 1", "a", "NEW 0", "z", "END"}});
  }
  {
    Catalog c;
    Put(c.any, Entry("a", 100 * MB));
    Put(c.notFirst, Entry("n", 10 * MB));
    cases.push_back({"a NotFirst entry", c, 0, 2, {"BEGIN", "NEW 1", "a", "NEW 0", "n", "END"}});
  }
  {
    // With 600 MB reserved, 600 + 40 fits on the first medium but 600 + 60 does not, so b goes
    // first and a goes on the last medium.
    Catalog c;
    Put(c.any, Entry("a", 60 * MB));
    Put(c.any, Entry("b", 40 * MB));
    cases.push_back({"the reserved space", c, 600, 2, {"BEGIN", "NEW 1", "b", "NEW 0", "a", "END"}});
  }
  {
    // A NotLast entry left by the first medium cannot go on the last: a medium between takes it.
    Catalog c;
    Put(c.notLast, Entry("n", 60 * MB));
    cases.push_back({"a NotLast entry and the reserved space", c, 600, 3,
                     {"BEGIN", "NEW 1", "NEW 0", "NEW 2", "n", "END"}});
  }
  for (const Case& k : cases) {
    Recorder rec;
    EXPECT_EQ(k.count, Layout(k.catalog, 650, rec, 1, k.reserved)) << k.why;
    EXPECT_EQ(k.events, rec.events) << k.why;
  }
}

TEST(MediaFactoryTest, SizesRoundedToWholeMBNeverFillAMediumPastItsSize) {
  // 325.9 + 324.9 MB: 649 in whole MB, yet 650.8 MB in bytes.
  Catalog c;
  // 9 * MB / 10 rounds down in integer division. The byte sum still passes 650 MB, so b needs a
  // second medium.
  Put(c.any, Entry("a", 325 * MB + 9 * MB / 10));
  Put(c.any, Entry("b", 324 * MB + 9 * MB / 10));
  Recorder rec;
  EXPECT_EQ(2, Layout(c, 650, rec));
  EXPECT_EQ((Events{"BEGIN", "NEW 1", "a", "NEW 0", "b", "END"}), rec.events);
}

TEST(MediaFactoryTest, ReservedSpaceLeavesRoomForLessThanItsRest) {
  Catalog c;
  // 600 + 50 MB equals the medium and so does not fit, while one byte less does. Only b sits
  // beside the reserve.
  Put(c.any, Entry("a", 50 * MB));
  Put(c.any, Entry("b", 50 * MB - 1));
  Recorder rec;
  Layout(c, 650, rec, 1, 600);
  EXPECT_EQ((Events{"BEGIN", "NEW 1", "b", "NEW 0", "a", "END"}), rec.events);
}

TEST(MediaFactoryTest, AllEntriesGoOnEveryMediumAndCount) {
  Catalog c;
  Put(c.all, Entry("all", 100 * MB));
  // The names f10 to f24 all have two digits, so their key order is numeric order.
  for (int i = 0; i < 15; ++i) Put(c.any, Entry("f" + std::to_string(10 + i), 100 * MB));
  Recorder rec;
  LONG n = Layout(c, 650, rec);
  ASSERT_GT(n, 0);
  ASSERT_EQ(static_cast<size_t>(n), rec.media.size());
  // At five free entries per medium, the fifteen entries give three media.
  for (size_t i = 0; i < rec.media.size(); ++i) {
    const auto& m = rec.media[i];
    EXPECT_EQ(u"all", m.front());  // the All entry opens every medium (there are no First or Last entries)
    EXPECT_LT(rec.mediaBytes[i], 650 * MB);
    EXPECT_EQ(6u, m.size());  // the All entry and five of 100 MB: 600 < 650
  }
}

// Also when the catalog's total, which counts the key in both maps, is over a medium: no empty
// last medium is made for it.
TEST(MediaFactoryTest, EntryInFirstAndAnyIsPlacedOnceOnTheFirstMedium) {
  // At 400 MB the doubled total of 800 MB is over a medium, yet only one medium is made.
  for (const LONGLONG mb : {10, 400}) {
    Catalog c;
    Put(c.first, Entry("x", mb * MB));
    Put(c.any, Entry("x", mb * MB));
    Recorder rec;
    EXPECT_EQ(1, Layout(c, 650, rec)) << mb;
    EXPECT_EQ((Events{"BEGIN", "NEW 1", "x", "END"}), rec.events) << mb;
  }
}

// In {300, 500}, g1 (500) goes first. 500 + 300 = 800 is over 650, so g0 takes the second medium.
TEST(MediaFactoryTest, GroupsGreatestFirstOnePerMediumNoneLost) {
  struct Case {
    std::vector<LONGLONG> groupMB;
    Events events;
  } cases[] = {
      {{300, 500}, {"BEGIN", "NEW 1", "g1", "NEW 0", "g0", "END"}},
      // Three groups that each need a medium: none of them may be dropped.
      {{400, 400, 400}, {"BEGIN", "NEW 1", "g0", "NEW 0", "g1", "NEW 2", "g2", "END"}},
  };
  for (const Case& k : cases) {
    Catalog c;
    for (size_t g = 0; g < k.groupMB.size(); ++g)
      Put(c.any, Entry("g" + std::to_string(g), k.groupMB[g] * MB, static_cast<INT>(g)));
    Recorder rec;
    // Each event is BEGIN, END, one group name or a NEW. The media count is therefore the event
    // count less 2 and less one per group: 6 - 2 - 2 = 2, and 8 - 2 - 3 = 3.
    EXPECT_EQ(static_cast<LONG>(k.events.size() - 2 - k.groupMB.size()),
              Layout(c, 650, rec, 1, 0, static_cast<int>(k.groupMB.size())));
    EXPECT_EQ(k.events, rec.events);
  }
}

TEST(MediaFactoryTest, EntryThatFitsOnNoMediumEndsTheLayoutWithItsName) {
  // A 645 MB folder beside 10 MB for every medium: no medium can take it.
  Catalog c;
  // 10 + 645 = 655 MB is over 650, while 10 + 5 fits. The layout stops after the second medium's
  // All entry and reports no END.
  Put(c.all, Entry("every", 10 * MB));
  Put(c.any, Entry("D:\\big", 645 * MB, -1, kFolderAttribute));
  Put(c.any, Entry("D:\\small", 5 * MB));
  splitlog::ScopedCapture log;
  Recorder rec;
  EXPECT_EQ(0, Layout(c, 650, rec));
  EXPECT_EQ((Events{"BEGIN", "NEW 1", "every", "D:\\small", "NEW 0", "every"}), rec.events);
  EXPECT_TRUE(log.Has(splitlog::Kind::Error,
                      u"CZVMediaFactory::CreateMediaFiles(...) FAILED D:\\big (size=645MB) fits on no medium of 650MB "
                      u"beside the 10MB for every medium"));
}

TEST(MediaFactoryTest, RepliesToEvents) {
  struct Case {
    const char* why;
    DWORD event;
    LONG reply;
    int from;
    LONG result;
    size_t eventsSeen;
  } cases[] = {
      {"abort at BEGIN", SPLITCB_BEGIN, 1, 0, E_ABORT, 1},
      {"abort at END", SPLITCB_END, 1, 0, 0, 8},
      {"abort at a poll", SPLITCB_POLL, 1, 3, 0, 3},
      {"2 at a poll goes on", SPLITCB_POLL, 2, 0, 2, 8},
      {"-1 at BEGIN goes on", SPLITCB_BEGIN, -1, 0, 2, 8},
      {"a file the receiver could not record", SPLITCB_FILE, -2147467259, 3, 0, 6},
      {"1 to a file", SPLITCB_FILE, 1, 1, 0, 3},
      {"replies to a new medium are not looked at", SPLITCB_NEW_MEDIA, 1, 0, 2, 8},
  };
  for (const Case& k : cases) {
    Recorder rec;
    // The Recorder answers the chosen event with the chosen reply, and replyAfter sets where the
    // replies start. A full Abcd run shows eight events, so a smaller count marks where the layout
    // stopped.
    rec.replyTo[k.event] = k.reply;
    rec.replyAfter = k.from;
    // In this table a result of 0 marks a failed layout and 2 the media count of a finished one.
    // E_ABORT comes only from the abort at BEGIN.
    EXPECT_EQ(k.result, Layout(Abcd(), 650, rec)) << k.why;
    EXPECT_EQ(k.eventsSeen, rec.events.size()) << k.why;
  }
}

// ---- equivalence with the direct scan

// The fills as the plain scan does them: place the first entry that fits, erase it, restart from
// the front (or from the back for method 2); media first, last, between while anything is left.
struct Scan {
  DWORD split;
  LONGLONG used = 0;
  Events events;
  std::vector<LONGLONG> placed;
  // The scan uses the same strict test as the factory: an entry fits only while the fill plus its
  // size stays below SplitBytes(split).
  bool Fits(LONGLONG s) const { return used + s < SplitBytes(split); }
  void Add(const FileDesc& d) {
    events.push_back(Narrow(d.strFileName));
    used += d.llSize;
  }
  // After each placement the scan starts over at index 0, the plain order the factory's placements
  // must match.
  void Forward(std::vector<FileDesc>& v) {
    for (size_t i = 0; i < v.size();) {
      if (Fits(v[i].llSize)) {
        Add(v[i]);
        v.erase(v.begin() + static_cast<long>(i));
        i = 0;
      } else {
        ++i;
      }
    }
  }
  // This works like Forward but from the end, starting over at the last element after each
  // placement. It is method 2's fill of the last medium.
  void Backward(std::vector<FileDesc>& v) {
    for (size_t i = v.size(); i > 0;) {
      if (Fits(v[i - 1].llSize)) {
        Add(v[i - 1]);
        v.erase(v.begin() + static_cast<long>(i - 1));
        i = v.size();
      } else {
        --i;
      }
    }
  }
};

TEST(MediaFactoryTest, SamePlacementsAsTheRestartingScan) {
  // A fixed seed makes every round repeat exactly. Only methods 1 and 2 are drawn.
  std::mt19937 rng(20261212);
  for (int round = 0; round < 300; ++round) {
    const DWORD split = 650;
    const DWORD method = 1 + rng() % 2;
    Catalog c;
    std::vector<FileDesc> any;
    int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
      char name[16];
      // Zero-padded names make the map's key order match the vector's order, so the scan and the
      // factory see the entries in the same order.
      snprintf(name, sizeof name, "f%03d", i);
      LONGLONG bytes = static_cast<LONGLONG>(rng() % (600 * MB));
      // About one entry in five is under 5 MB, so small entries fill the gaps that large ones
      // leave.
      if (rng() % 5 == 0) bytes = static_cast<LONGLONG>(rng() % (5 * MB));
      FileDesc d = Entry(name, bytes);
      Put(c.any, d);
      any.push_back(d);
    }
    std::vector<FileDesc> first, last;
    // In about a third of the rounds each, a First or Last entry is added, below 200 MB.
    if (rng() % 3 == 0) {
      FileDesc d = Entry("first", static_cast<LONGLONG>(rng() % (200 * MB)));
      Put(c.first, d);
      first.push_back(d);
    }
    if (rng() % 3 == 0) {
      FileDesc d = Entry("last", static_cast<LONGLONG>(rng() % (200 * MB)));
      Put(c.last, d);
      last.push_back(d);
    }
    // The scan.
    Scan s{split};
    s.events = {"BEGIN", "NEW 1"};
    for (auto& d : first) s.Add(d);
    s.Forward(any);
    // A second medium, announced as NEW 0, is made only when free entries are left or a Last entry
    // waits. Otherwise the first medium is the only one.
    if (!any.empty() || !last.empty()) {
      s.used = 0;
      s.events.push_back("NEW 0");
      for (auto& d : last) s.Add(d);
      if (method == 2) s.Backward(any); else s.Forward(any);
      // Media after the last are numbered from 2 and always filled forward. The loop ends only if
      // every entry left fits on an empty medium.
      for (int m = 2; !any.empty(); ++m) {
        s.used = 0;
        s.events.push_back("NEW " + std::to_string(m));
        s.Forward(any);
      }
    }
    s.events.push_back("END");

    Recorder rec;
    Layout(c, split, rec, method);
    // ASSERT stops at the first round that differs, so the message names that round.
    ASSERT_EQ(s.events, rec.events) << "round " << round;
  }
}

}  // namespace
}  // namespace zvfilecopier::testing
