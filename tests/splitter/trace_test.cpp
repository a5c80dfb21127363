// The splitter's lines in the process log file: a refused split leaves its refusal line, in UTF-16LE
// with its time stamp and CR LF, in the log the archiver opens.
#include <gtest/gtest.h>

#include "foundation/ZVLog.h"
#include "splitter/trace.h"
#include "win/clock.h"
#include "win/files.h"
#include "win/modules.h"
#include "splitfixture.h"

namespace zvfilecopier::testing {
namespace {

// Writes the text's raw UTF-16 code units after a leading U+FEFF, so the byte count is twice the
// unit count; returns false when the file cannot be created or WriteFile fails.
bool WriteUtf16File(const std::u16string& path, const std::u16string& text) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::u16string all = u"\xFEFF" + text;
  DWORD written = 0;
  BOOL ok = WriteFile(h, all.data(), static_cast<DWORD>(all.size() * 2), &written, nullptr);
  CloseHandle(h);
  return ok;
}

// Reads the file in a single ReadFile into a buffer of 65,536 code units (131,072 bytes), so only
// that much is ever returned; a file that cannot be opened gives an empty string.
std::u16string ReadUtf16File(const std::u16string& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return u"";
  std::u16string text(1 << 16, u'\0');
  DWORD read = 0;
  ReadFile(h, text.data(), static_cast<DWORD>(text.size() * 2), &read, nullptr);
  CloseHandle(h);
  // Keeps only the units actually read, for example 10 bytes give 5 units; any leading U+FEFF
  // stays as the first unit.
  text.resize(read / 2);
  return text;
}

TEST(SplitLogTest, RefusalLineInTheLogFile) {
  zvtesting::MachineBuilder machine;
  // The INI written below sets loglevel=1 in the folder of the program path set just after.
  machine.Drive(u'C').Drive(u'D').Directory(u"C:\\App").Directory(u"C:\\Logs").Build();
  SparseFile(machine, u"D:\\first\\a.bin", 400 * MB);
  SparseFile(machine, u"D:\\first\\b.bin", 251 * MB);
  // The fields are year, month, day of week, day, hour, minute, second and millisecond, and they
  // give the stamp the expected line carries.
  zvplatform::ScopedVirtualTime time(SYSTEMTIME{2011, 4, 0, 12, 9, 30, 15, 0});
  zvplatform::SetProgramPath(u"C:\\App\\client.exe");
  ASSERT_TRUE(WriteUtf16File(u"C:\\App\\ZV_LOG.INI", u"[log]\r\nloglevel=1\r\n"));
  zvlib::CZVLog* log = zvlib::CZVLog::GetInstance();
  log->SetLogFile(zvlib::CZVString(u"C:\\Logs\\archiver"));
  ASSERT_TRUE(log->Open(TRUE, FALSE));

  CZVRulesFactory::GetInstance()->ResetRulesCatalog();
  ZVRuleTexts r;
  r.strAction = u"INCLUDE";
  r.strLocation = u"First";
  r.strSourcePath = u"D:\\first";
  ASSERT_EQ(S_OK, CZVRulesFactory::GetInstance()->AddRuleTexts(r));
  SetLastError(0);
  // Files of 400 and 251 MB make 651 MB for First against 650 MB media, so validation refuses and
  // no media are counted; there is no callback.
  EXPECT_EQ(0, CZVFileDescCatalog::GetInstance()->SplitIntoMedias(u"", 0, 650, 0, 1, u"", nullptr, nullptr));
  // The file name is taken while the log is still open.
  const std::u16string file = log->GetCurrentFile();
  log->Close(FALSE);
  // Program path and rules are put back, so later tests do not see this test's values.
  zvplatform::SetProgramPath(u"");
  CZVRulesFactory::GetInstance()->ResetRulesCatalog();

  const std::u16string text = ReadUtf16File(file);
  EXPECT_NE(std::u16string::npos,
            text.find(u"[2011-04-12 09:30:15]   Error: CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=650)"
                      u"FAILED2 \t\t\t\t\t\t\t -> iSizeFirst=651\r\n"))
      << zvplatform::Utf16ToUtf8(text);
}

// The exit line carries the value returned, whole: a 64-bit count is not cut to 32 bits.
TEST(SplitLogTest, ExitLineCarriesTheWholeValue) {
  // Exiting returns its argument unchanged and records one "RETURNED" line per call. 0x100000005
  // is 4,294,967,301 and needs more than 32 bits. 5 << 40 is 5,497,558,138,880. E_ABORT as a LONG
  // keeps its sign: 0x80004004 gives -2,147,467,260.
  splitlog::ScopedCapture capture;
  EXPECT_EQ(splitlog::Exiting(LONGLONG{0x100000005}), LONGLONG{0x100000005});
  EXPECT_EQ(splitlog::Exiting(ULONGLONG{5} << 40), ULONGLONG{5} << 40);
  EXPECT_EQ(splitlog::Exiting(LONG{E_ABORT}), LONG{E_ABORT});
  EXPECT_EQ(splitlog::Exiting(DWORD{7}), DWORD{7});
  EXPECT_EQ(capture.Texts(splitlog::Kind::Exiting),
            (std::vector<std::u16string>{u"RETURNED 4294967301", u"RETURNED 5497558138880", u"RETURNED -2147467260",
                                         u"RETURNED 7"}));
}

}  // namespace
}  // namespace zvfilecopier::testing
