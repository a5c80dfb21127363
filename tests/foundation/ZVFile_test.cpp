// CZVFile and CZVTextFile: error codes of each operation, the UTF-16 text file, handle ownership;
// FormatTime and Now over the platform clock.
#include "foundation/ZVFile.h"
#include "fstrings_testing.h"
#include "platform/testing/win32_test.h"

using zvlib::CZVFile;
using zvlib::CZVTextFile;

namespace {

// Each test expects the folder C:\work to exist and m_Path not to exist yet:
// OpenWriteSeekReadClose first checks that Exists is false, and GetSizeOpensForTheQueryOnly writes
// the file itself.
class CZVFileTest : public fstest::MachineTest {
 protected:
  const std::u16string m_Path = u"C:\\work\\data.bin";
};

TEST_F(CZVFileTest, AttachValidatesTheName) {
  struct Case {
    const WCHAR* name;
    DWORD code;
  };
  // The longest name Attach accepts is 65535 characters; one more is refused with
  // ERROR_INVALID_NAME, as the empty name is.
  const std::u16string tooLong(65536, u'a');
  const std::u16string longest(65535, u'a');
  const Case cases[] = {
      {nullptr, ERROR_BAD_ARGUMENTS}, {u"", ERROR_INVALID_NAME}, {tooLong.c_str(), ERROR_INVALID_NAME},
      {longest.c_str(), ERROR_SUCCESS}, {u"C:\\work\\x", ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    CZVFile file;
    // No case expects this leftover code, so the last-error check below shows that Attach sets the
    // thread's last error on success as well as on failure.
    SetLastError(12345);
    EXPECT_EQ(file.Attach(c.name), c.code == ERROR_SUCCESS ? TRUE : FALSE);
    EXPECT_EQ(file.m_Error.m_Code, c.code);
    EXPECT_LAST_ERROR(c.code);
  }
}

// The object has a name but was never opened. Reads, writes and seeks fail with
// ERROR_INVALID_TARGET_HANDLE, while Close fails with ERROR_INVALID_HANDLE.
TEST_F(CZVFileTest, OperationsWithoutHandleFailWithTheirCodes) {
  CZVFile file(m_Path.c_str());
  BYTE buffer[4];
  EXPECT_FALSE(file.Read(4, buffer));
  EXPECT_LAST_ERROR(ERROR_INVALID_TARGET_HANDLE);
  EXPECT_FALSE(file.Write(4, buffer));
  EXPECT_EQ(file.m_Error.m_Code, ERROR_INVALID_TARGET_HANDLE);
  LONGLONG pos = 0;
  EXPECT_FALSE(file.Seek(pos, FILE_BEGIN));
  EXPECT_LAST_ERROR(ERROR_INVALID_TARGET_HANDLE);
  EXPECT_FALSE(file.Close());
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

TEST_F(CZVFileTest, OpenWriteSeekReadClose) {
  CZVFile file(m_Path.c_str());
  EXPECT_FALSE(file.Exists());
  ASSERT_TRUE(file.Open(GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL));
  DWORD done = 0;
  ASSERT_TRUE(file.Write(5, "hello", &done));
  EXPECT_EQ(done, 5u);
  LONGLONG pos = 1;
  ASSERT_TRUE(file.Seek(pos, FILE_BEGIN));
  EXPECT_EQ(pos, 1);
  char got[8] = {};
  // This asks for eight bytes from position 1 of a 5-byte file. The read succeeds with done = 4,
  // so reaching the end is not a failure, and the zeroed buffer ends the string.
  ASSERT_TRUE(file.Read(8, got, &done));
  EXPECT_EQ(done, 4u);
  EXPECT_STREQ(got, "ello");
  EXPECT_FALSE(file.Read(4, nullptr)) << "an unusable buffer is refused before the system is asked";
  EXPECT_LAST_ERROR(ERROR_BUFFER_OVERFLOW);
  // A seek before the start fails. The test only requires that some error is set, and the size
  // check after it shows the file unchanged.
  pos = -10;
  EXPECT_FALSE(file.Seek(pos, FILE_BEGIN));
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(file.GetSize(), 5);

  // Attaching another name keeps the open handle.
  EXPECT_TRUE(file.Attach(u"C:\\work\\other"));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.Close());
  EXPECT_EQ(file.m_Error.m_Code, ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CZVFile(m_Path.c_str()).Exists());
  EXPECT_TRUE(CZVFile(u"C:\\work").Exists()) << "folders count";
}

TEST_F(CZVFileTest, GetSizeOpensForTheQueryOnly) {
  ASSERT_TRUE(fstest::WriteBytes(m_Path, std::string(1234, 'x')));
  CZVFile file(m_Path.c_str());
  EXPECT_EQ(file.GetSize(), 1234);
  // GetSize opened the file for the query alone: the object stays closed and its error is
  // ERROR_SUCCESS. A missing file gives -1 and ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.m_Error.m_Code, ERROR_SUCCESS);
  CZVFile missing(u"C:\\work\\missing.bin");
  EXPECT_EQ(missing.GetSize(), -1);
  EXPECT_EQ(missing.m_Error.m_Code, ERROR_FILE_NOT_FOUND);
  EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
}

// Regression: a CZVFile destroyed with its handle open leaked the handle (and its share lock).
TEST_F(CZVFileTest, DestructorClosesAnOpenHandle) {
  {
    CZVFile file(m_Path.c_str());
    // Share mode 0 locks out every other open of the file. The second CreateFileW fails with a
    // sharing violation until the destructor closes the handle.
    ASSERT_TRUE(file.Open(GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(CreateFileW(m_Path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE)
        << "no sharing while open";
    EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  }
  HANDLE h = CreateFileW(m_Path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << "the handle went with the object";
  CloseHandle(h);
}

TEST_F(CZVFileTest, TextFileNeedsTheByteOrderMark) {
  CZVTextFile text(m_Path.c_str());
  ASSERT_TRUE(text.Open(CREATE_ALWAYS));
  EXPECT_FALSE(text.IsUnicode()) << "a new file has no mark";
  EXPECT_FALSE(text.WriteString(zvlib::CZVString(u"abc")));
  EXPECT_LAST_ERROR(ERROR_BAD_FORMAT);
  // The mark goes in with a raw Write, and SetUnicode tells the object so; after both, the text
  // writes below succeed.
  ASSERT_TRUE(text.Write(2, "\xFF\xFE"));
  text.SetUnicode(TRUE);
  // WriteText stops at the terminator. A count of 10 writes only "abc", a count of 0 writes
  // nothing but still succeeds, and a null text fails.
  EXPECT_TRUE(text.WriteText(10, u"abc")) << "the count only tells 'nothing' apart";
  EXPECT_TRUE(text.WriteText(0, u"ignored"));
  EXPECT_FALSE(text.WriteText(4, nullptr));
  // The embedded null also ends the string when writing, so only "d" reaches the file, which ends
  // up as the mark plus "abcd".
  EXPECT_TRUE(text.WriteString(zvlib::CZVString(std::u16string(u"d\0e", 3))));
  EXPECT_TRUE(text.Close());
  EXPECT_EQ(fstest::ReadBytes(m_Path), fstest::Utf16Le(u"abcd"));

  // Reopened: the mark is recognised and the position stays after it.
  ASSERT_TRUE(text.Open(OPEN_EXISTING));
  EXPECT_TRUE(text.IsUnicode());
  char first[2];
  // After a recognised mark the position stays past it, so the first two bytes read are 'a' and
  // the zero high byte of UTF-16LE.
  ASSERT_TRUE(text.Read(2, first));
  EXPECT_EQ(std::string(first, 2), std::string("a\0", 2));
  text.Close();
  // Without the mark the position goes back to the start.
  ASSERT_TRUE(fstest::WriteBytes(m_Path, "plain"));
  ASSERT_TRUE(text.Open(OPEN_EXISTING));
  EXPECT_FALSE(text.IsUnicode());
  ASSERT_TRUE(text.Read(2, first));
  EXPECT_EQ(std::string(first, 2), "pl");
}

}  // namespace
