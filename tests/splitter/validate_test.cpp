// Split size validation: class sums against the medium, each class counted once, the refusal lines,
// and a folder that fits on no medium beside the All entries refused before any medium is made.
#include <gtest/gtest.h>

#include "splitter/trace.h"
#include "splitfixture.h"

namespace zvfilecopier::testing {
namespace {

// Adds Fill, which lays out whole-folder sizes as files for the class cases.
class ValidateTest : public SplitFixture {
 protected:
  // Files of at most 100 MB under `folder`, `mb` MB in all.
  void Fill(const std::u16string& folder, LONGLONG mb) {
    // For example, mb = 251 gives fa.bin of 100 MB, fb.bin of 100 MB and fc.bin of 51 MB.
    for (int i = 0; mb > 0; ++i) {
      LONGLONG part = std::min<LONGLONG>(mb, 100);
      tree.AddFile(folder + u"\\f" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u".bin", part * MB);
      mb -= part;
    }
  }
};

// This is the prefix of the refusal lines of every 650 MB split here; the 4,400 MB test writes its
// own line out.
const std::u16string kLinePrefix = u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=650)";

TEST_F(ValidateTest, ClassSumsPassOrRefuseWithTheirLine) {
  struct Class {
    const char16_t* location;
    LONGLONG mb;
    bool together;
  };
  struct Case {
    const char* why;
    std::vector<Class> classes;
    DWORD reserved;
    DWORD method;
    LONG media;               // when it passes
    std::u16string failed;   // the refusal, after the line's prefix
  };
  // Passing cases expect their media count and no Error line. Refused cases expect 0, a first
  // Error line of prefix plus failure, and no events at all, not even BEGIN. "Exactly one medium"
  // shows that First must stay below the split size. Reserved 100 plus First 600 gives 700, which
  // is more than 650. The last two cases differ only in method: with method 1 the 600 MB folder is
  // weighed whole beside All 60, and 660 is more than 650; with method 0 its 100 MB files spread
  // over two media.
  const Case cases[] = {
      {"First 400 beside All 200 fit one medium", {{u"First", 400, false}, {u"All", 200, false}}, 0, 0, 1, u""},
      {"330 MB of All files fit (counted once)", {{u"All", 330, false}}, 0, 0, 1, u""},
      {"First of 651 MB", {{u"First", 651, false}}, 0, 0, 0, u"FAILED2 \t\t\t\t\t\t\t -> iSizeFirst=651"},
      {"First of exactly one medium", {{u"First", 650, false}}, 0, 0, 0, u"FAILED2 \t\t\t\t\t\t\t -> iSizeFirst=650"},
      {"First 300 beside All 400", {{u"First", 300, false}, {u"All", 400, false}}, 0, 0, 0,
       u"FAILED3\t\t\t\t\t\t\t -> (iSizeAll+iSizeFirst) > dwSplitSize"},
      {"reserved 100 before First 600", {{u"First", 600, false}}, 100, 0, 0,
       u"FAILED5\t\t\t\t\t\t\t -> iSizeFirst+dwFirstMediaFreeSpaceSize=700"},
      {"Last of 660 MB", {{u"Last", 660, false}}, 0, 0, 0, u"FAILED6\t\t\t\t\t\t\t -> iSizeLast=660"},
      {"Last 300 beside All 400", {{u"Last", 300, false}, {u"All", 400, false}}, 0, 0, 0,
       u"FAILED7\t\t\t\t\t\t\t -> (iSizeAll+iSizeLast) > dwSplitSize"},
      {"a group of 651 MB", {{u"Any", 651, true}}, 0, 0, 0, u"FAILED8\t\t\t\t\t\t\t -> iSizeGroup=651"},
      {"a group of 300 beside All 400", {{u"Any", 300, true}, {u"All", 400, false}}, 0, 0, 0,
       u"FAILED9\t\t\t\t\t\t\t -> (iSizeAll+iSizeGroup) > dwSplitSize"},
      {"groups of 200 and 300", {{u"Any", 200, true}, {u"Any", 300, true}}, 0, 0, 2, u""},
      {"a folder of 600 beside All 60", {{u"Any", 600, false}, {u"All", 60, false}}, 0, 1, 0,
       u"FAILED10\t\t\t\t\t\t\t -> (iSizeAll+iSizeBigEntry) > dwSplitSize, D:\\c0 (size=600MB) fits on no medium"},
      {"files of 100 beside All 60", {{u"Any", 600, false}, {u"All", 60, false}}, 0, 0, 2, u""},
  };
  for (const Case& k : cases) {
    CZVRulesFactory::GetInstance()->ResetRulesCatalog();
    // Assigning a fresh tree keeps the same object the fixture's scope was built over, while
    // dropping the last case's files.
    tree = CZVMemoryFileSource();
    for (std::size_t c = 0; c < k.classes.size(); ++c) {
      // Each class gets its own folder, D:\c0, D:\c1 and so on, by its index.
      std::u16string folder = u"D:\\c" + std::u16string(1, static_cast<char16_t>(u'0' + c));
      Fill(folder, k.classes[c].mb);
      ASSERT_EQ(S_OK, Include(folder, k.classes[c].location, u"", k.classes[c].together));
    }
    // The capture is made per case, so errors.front() is this case's first Error line.
    splitlog::ScopedCapture log;
    Recorder rec;
    EXPECT_EQ(k.media, Split(650, k.method, rec, k.reserved)) << k.why;
    auto errors = log.Texts(splitlog::Kind::Error);
    if (k.failed.empty()) {
      EXPECT_TRUE(errors.empty()) << k.why << ": " << Narrow(errors.empty() ? u"" : errors.front());
    } else {
      ASSERT_FALSE(errors.empty()) << k.why;
      EXPECT_EQ(Narrow(kLinePrefix + k.failed), Narrow(errors.front())) << k.why;
      EXPECT_TRUE(rec.events.empty()) << k.why << ": a refused split makes no media";
    }
  }
}

// Sizes are 100 MB First, 50 MB All and 30 MB Last. The biggest file reported is the first 100 MB
// file found, D:\first\fa.bin.
TEST_F(ValidateTest, SizesLine) {
  Fill(u"D:\\first", 100);
  Fill(u"D:\\all", 50);
  Fill(u"D:\\last", 30);
  ASSERT_EQ(S_OK, Include(u"D:\\first", u"First"));
  ASSERT_EQ(S_OK, Include(u"D:\\all", u"All"));
  ASSERT_EQ(S_OK, Include(u"D:\\last", u"Last"));
  splitlog::ScopedCapture log;
  Recorder rec;
  EXPECT_EQ(2, Split(650, 0, rec));
  EXPECT_TRUE(log.Has(splitlog::Kind::Info,
                      u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=650MB)\t\t\t\t\tiSizeBigFile=100MB "
                      u"iSizeFirst=100MB iSizeLast=30MB iSizeGroup=0MB iSizeAll=50MB"));
  EXPECT_TRUE(log.Has(splitlog::Kind::Info,
                      u"CZVFileDescCatalog::ValidateSplitSize(...) \t\t\t\t\tiSizeBigFile=100MB FileName= "
                      u"D:\\first\\fa.bin"));
  // The All file appears on each medium: the first medium is announced with 1 and carries First,
  // and the second is announced with 0 and carries Last.
  EXPECT_EQ((std::vector<std::string>{"BEGIN", "NEW 1", "D:\\first\\fa.bin", "D:\\all\\fa.bin", "NEW 0",
                                      "D:\\last\\fa.bin", "D:\\all\\fa.bin", "END"}),
            rec.events);
}

TEST_F(ValidateTest, FolderThatFitsNoMediumBesideAllFilesFailsCleanlyAndQuickly) {
  // 4,395 MB in one folder entry beside 10 MB for every medium on 4,400 MB media.
  Fill(u"D:\\big", 4395);
  Fill(u"D:\\every", 10);
  ASSERT_EQ(S_OK, Include(u"D:\\big"));
  ASSERT_EQ(S_OK, Include(u"D:\\every", u"All"));
  splitlog::ScopedCapture log;
  Recorder rec;
  // 4,395 + 10 = 4,405 MB is more than 4,400 MB, so FAILED10 names the folder entry.
  EXPECT_EQ(0, Split(4400, 1, rec));
  EXPECT_TRUE(rec.events.empty()) << "refused before the layout makes a single medium";
  EXPECT_EQ(u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=4400)FAILED10\t\t\t\t\t\t\t -> "
            u"(iSizeAll+iSizeBigEntry) > dwSplitSize, D:\\big (size=4395MB) fits on no medium",
            log.Texts(splitlog::Kind::Error).front());
}

// Regression: an All file was counted twice in the "All files beside the biggest file" test.
TEST_F(ValidateTest, AnAllFileStandsBesideTheOthersNotBesideItself) {
  // In the first case the lone All file is also the biggest file, and 330 + 330 would exceed 650.
  // In the second case 0.5 + 0.5 MB would reach 1 MB. Only the third case really sums two files:
  // 330 + 330 = 660 MB, which is more than 650, so FAILED4.
  struct Case {
    const char* why;
    DWORD splitMB;
    LONGLONG allBytes, anyBytes;
    LONG media;
  } cases[] = {
      {"one All file of 330 MB on 650 MB media", 650, 330 * MB, 0, 1},
      {"one All file of 0.5 MB on 1 MB media", 1, MB / 2, 0, 1},
      {"an Any file of 330 MB beside an All file of 330 MB", 650, 330 * MB, 330 * MB, 0},
  };
  for (const Case& k : cases) {
    CZVRulesFactory::GetInstance()->ResetRulesCatalog();
    tree = CZVMemoryFileSource();
    tree.AddFile(u"D:\\all\\every.bin", k.allBytes);
    ASSERT_EQ(S_OK, Include(u"D:\\all\\every.bin", u"All"));
    // An anyBytes of zero means no Any file is added.
    if (k.anyBytes) {
      tree.AddFile(u"D:\\any\\one.bin", k.anyBytes);
      ASSERT_EQ(S_OK, Include(u"D:\\any\\one.bin"));
    }
    splitlog::ScopedCapture log;
    Recorder rec;
    EXPECT_EQ(k.media, Split(k.splitMB, 1, rec)) << k.why;
    auto errors = log.Texts(splitlog::Kind::Error);
    if (k.media) {
      EXPECT_TRUE(errors.empty()) << k.why << ": " << Narrow(errors.empty() ? u"" : errors.front());
    } else {
      ASSERT_FALSE(errors.empty()) << k.why;
      // Only the 650 MB case reaches this branch, so kLinePrefix fits.
      EXPECT_EQ(Narrow(kLinePrefix + u"FAILED4\t\t\t\t\t\t\t -> (iSizeAll+iSizeBigFile) > dwSplitSize"),
                Narrow(errors.front()))
          << k.why;
    }
  }
}

// An Any entry whose group number is not one of the split's is a free entry to the layout, so the
// validation weighs it as one: refused before any medium is made, never by the layout.
TEST_F(ValidateTest, EntryOfAnUnknownGroupIsWeighedAsAFreeEntry) {
  Fill(u"D:\\big", 600);
  Fill(u"D:\\every", 60);
  ASSERT_EQ(S_OK, Include(u"D:\\big", u"Any", u"", true));
  ASSERT_EQ(S_OK, Include(u"D:\\every", u"All"));
  // Rules are keyed by source path, and at() throws if the rule is absent. A group number of 1 <<
  // 30 is one the split does not know.
  CZVRulesFactory::GetInstance()->m_mpRules.at(u"D:\\big")->iGroupID = 1 << 30;
  splitlog::ScopedCapture log;
  Recorder rec;
  // Weighed as a free entry, 600 + 60 = 660 MB is more than 650 MB.
  EXPECT_EQ(0, Split(650, 1, rec));
  EXPECT_TRUE(rec.events.empty()) << "refused before the layout";
  ASSERT_FALSE(log.Texts(splitlog::Kind::Error).empty());
  EXPECT_EQ(Narrow(kLinePrefix + u"FAILED10\t\t\t\t\t\t\t -> (iSizeAll+iSizeBigEntry) > dwSplitSize, D:\\big "
                                 u"(size=600MB) fits on no medium"),
            Narrow(log.Texts(splitlog::Kind::Error).front()));
}

TEST_F(ValidateTest, Failed3ShowsItsSizesInMB) {
  Fill(u"D:\\first", 300);
  Fill(u"D:\\all", 400);
  ASSERT_EQ(S_OK, Include(u"D:\\first", u"First"));
  ASSERT_EQ(S_OK, Include(u"D:\\all", u"All"));
  splitlog::ScopedCapture log;
  Recorder rec;
  EXPECT_EQ(0, Split(650, 0, rec));
  // The Variable lines come in the order All, First, split size, with sizes given as MB counts,
  // not bytes.
  EXPECT_EQ((std::vector<std::u16string>{u"Variable iSizeAll=400", u"Variable iSizeFirst=300",
                                         u"Variable dwSplitSize=650"}),
            log.Texts(splitlog::Kind::Variable));
}

TEST_F(ValidateTest, CatalogLinesAndTheLastSplitsCallback) {
  Fill(u"D:\\d", 10);
  ASSERT_EQ(S_OK, Include(u"D:\\d"));
  splitlog::ScopedCapture log;
  Recorder rec;
  // A single 10 MB folder fits one medium; the checks below are about the log lines and the stored
  // callback.
  EXPECT_EQ(1, Split(650, 1, rec));
  EXPECT_EQ(&catalog(), CZVFileDescCatalog::GetInstance());
  EXPECT_TRUE(log.Has(splitlog::Kind::Entering, u"CZVFileDescCatalog::ResetFileCatalog(void)"));
  EXPECT_TRUE(log.Has(splitlog::Kind::Entering, u"CZVFileDescCatalog::GetInstance()"));
  // The callback and its parameter keep the last split's values until the next split sets them.
  EXPECT_EQ(&Recorder::Callback, catalog().m_lpCB);
  EXPECT_EQ(&rec, catalog().m_lpUserParam);
  // This is cleared because rec is local and goes out of scope at the end of the test.
  catalog().m_lpCB = nullptr;
}

TEST_F(ValidateTest, AbortAtTheValidationPollGivesNoMedia) {
  Fill(u"D:\\d", 10);
  ASSERT_EQ(S_OK, Include(u"D:\\d"));
  splitlog::ScopedCapture log;
  Recorder rec;
  // With replyAfter at 0 every POLL gets 1, the first included. Validation takes that as an abort,
  // so no medium is made and the "ABORT request" line is logged.
  rec.replyTo[SPLITCB_POLL] = 1;
  EXPECT_EQ(0, Split(650, 1, rec));
  EXPECT_TRUE(log.Has(splitlog::Kind::Error, u"CZVFileDescCatalog::ValidateSplitSize(...) ABORT request"));
  EXPECT_TRUE(rec.events.empty());
}

}  // namespace
}  // namespace zvfilecopier::testing
