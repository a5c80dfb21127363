// The security store's text format: SIDs in both forms, golden text, malformed input refused whole.
#include "machine/security_store.h"

#include <gtest/gtest.h>

namespace zvplatform::secstore {
namespace {

TEST(SecurityStoreTest, SidsInTextAndBinaryForm) {
  const auto admins = SidFromString("S-1-5-32-544");
  ASSERT_TRUE(admins);
  // revision 1, two sub-authorities, authority 5 big-endian, then 32 and 544 little-endian
  EXPECT_EQ(*admins, (SidBytes{1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0}));
  EXPECT_EQ(SidToString(admins->data(), admins->size()), "S-1-5-32-544");
  // SidLength gives 0 when the buffer is shorter than the sub-authority count in byte 1 requires:
  // 15 bytes against 16.
  EXPECT_EQ(SidLength(admins->data(), admins->size() - 1), 0u) << "cut short";
  // S-1-0 has no sub-authorities, so it is just the 8-byte header.
  EXPECT_EQ(SidFromString("S-1-0").value().size(), 8u) << "no sub-authority";
  // Refused in turn: empty text, no authority, revision 2, lowercase s, an empty trailing part, a
  // non-numeric part, an authority of 2^48, a sub-authority of 2^32, sixteen sub-authorities, and
  // an empty part.
  for (const char* bad : {"", "S-1", "S-2-5-18", "s-1-5-18", "S-1-5-", "S-1-5-x", "S-1-281474976710656",
                          "S-1-5-4294967296", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", "S-1--5"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SidFromString(bad));
  }
}

TEST(SecurityStoreTest, GoldenTextAndRoundTrip) {
  Store store;
  Descriptor locked;
  locked.owner = *SidFromString("S-1-5-32-544");
  locked.nullDacl = false;
  // Each entry is type, flags, mask and SID, written as two hex digits each for type and flags and
  // eight for the mask.
  locked.dacl = {{0, 9, 0x101F0000, *SidFromString("S-1-5-18")}, {0, 2, 0x101FFFFF, *SidFromString("S-1-5-18")}};
  store["drives/c/System Recovery"] = locked;
  Descriptor open;
  open.owner = *SidFromString("S-1-5-80");
  // Percent and tab in a key are escaped as %25 and %09, so the tab separators stay unambiguous.
  store["drives/c/odd%\tname"] = open;
  Descriptor empty = open;
  empty.nullDacl = false;  // a DACL without entries: no one has access
  store["drives/c/x"] = empty;
  // The lines come out in byte order of their keys, S before o before x.
  const std::string text = Serialize(store);
  EXPECT_EQ(text,
            "drives/c/System Recovery\tS-1-5-32-544\tD:(00;09;101F0000;S-1-5-18)(00;02;101FFFFF;S-1-5-18)\n"
            "drives/c/odd%25%09name\tS-1-5-80\tNULL\n"
            "drives/c/x\tS-1-5-80\tD:\n");
  Store again;
  ASSERT_TRUE(Parse(text, &again));
  EXPECT_EQ(again, store);
  ASSERT_TRUE(Parse("\r\n" + text + "\n\n", &again)) << "blank lines and CRLF";
  EXPECT_EQ(again, store);
}

TEST(SecurityStoreTest, AMalformedLineRefusesTheWholeText) {
  const std::string good = "a\tS-1-5-18\tNULL\n";
  // Each line breaks one rule: a missing field, an extra field, an empty key, lowercase null, an
  // unclosed group, a one-digit type, a missing SID, bad hex, junk after D:, a cut-off escape, an
  // escape that is not needed, or an empty group.
  for (const char* bad : {"a\tS-1-5-18", "a\tS-1-5-18\tNULL\textra", "\tS-1-5-18\tNULL", "a\tS-1-5\tnull",
                          "a\tS-1-5-18\tD:(00;00;101FFFFF;S-1-5-18", "a\tS-1-5-18\tD:(0;00;101FFFFF;S-1-5-18)",
                          "a\tS-1-5-18\tD:(00;00;101FFFFF)", "a\tS-1-5-18\tD:(00;00;1G1FFFFF;S-1-5-18)",
                          "a\tS-1-5-18\tD:x", "a%2\tS-1-5-18\tNULL", "a%41\tS-1-5-18\tNULL", "a\tS-1-5-18\tD:()"}) {
    SCOPED_TRACE(bad);
    // Parse must leave its output untouched even though the good line ahead of the bad one parsed.
    Store store{{"kept", Descriptor{}}};
    EXPECT_FALSE(Parse(good + bad + "\n", &store));
    EXPECT_EQ(store.count("kept"), 1u) << "the output is left alone";
  }
}

}  // namespace
}  // namespace zvplatform::secstore
