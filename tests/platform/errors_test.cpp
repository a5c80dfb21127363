// The last error and the message table.
#include <gtest/gtest.h>

#include <thread>

#include "win/errors.h"

TEST(LastErrorTest, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD seen = 1;
  std::thread([&] { seen = GetLastError(); SetLastError(ERROR_DISK_FULL); }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FormatMessageTest, SystemMessagesEndInCrLf) {
  WCHAR buf[256];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 ERROR_FILE_NOT_FOUND, 0, buf, 256, nullptr);
  EXPECT_EQ(std::u16string(buf), u"The file cannot be found.\r\n");
  EXPECT_EQ(n, 27u);
  EXPECT_EQ(zvplatform::SystemMessage(ERROR_DISK_FULL), u"There is not enough space on the disk.");
}

TEST(FormatMessageTest, MaxWidthMaskTurnsLineBreaksIntoBlanks) {
  WCHAR buf[64];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                 nullptr, ERROR_ACCESS_DENIED, LANG_USER_DEFAULT, buf, 64, nullptr);
  EXPECT_EQ(std::u16string(buf, n), u"Access is denied. ");
  const DWORD_PTR args[] = {0};
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                           u"one\r\ntwo%nthree", 0, 0, buf, 64, const_cast<DWORD_PTR*>(args)),
            14u);
  EXPECT_EQ(std::u16string(buf), u"one two\r\nthree") << "%n is a hard line break and stays";
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | 40, nullptr, 5, 0, buf, 64, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "wrapping at a width is not served";
}

TEST(FormatMessageTest, EveryCodeTheSystemProducesHasAMessage) {
  const DWORD codes[] = {0,   2,   3,   5,   6,   8,   10,  11,  14,   21,   50,   80,   87,
                         111, 112, 114, 122, 123, 160, 183, 234, 259, 1168, 1223, 1300, 1314};
  for (DWORD code : codes) EXPECT_FALSE(zvplatform::SystemMessage(code).empty()) << code;
}

TEST(FormatMessageTest, AllocatesUnknownsAndShortBuffers) {
  WCHAR* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text, n), u"Access is denied.\r\n");
  EXPECT_EQ(LocalFree(text), nullptr);

  WCHAR buf[8];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 0xDEAD, 0, buf, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, buf, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buf, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "inserts are not expanded";
}

TEST(FormatMessageTest, ExpandsInsertsFromAnArgumentArray) {
  const WCHAR* drive = u"E:";
  const DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(drive), 3, 0xBEEF, reinterpret_cast<DWORD_PTR>("narrow")};
  const struct {
    const char16_t* format;
    const char16_t* want;
  } cases[] = {
      {u"Drive %1 is full.", u"Drive E: is full."},
      {u"%2!d! of %1, code %3!08X!", u"3 of E:, code 0000BEEF"},
      {u"%4!hs!%n100%% done%0 and not this", u"narrow\r\n100% done"},
      {u"tab%tdot%.", u"tab\tdot."},
  };
  for (const auto& c : cases) {
    WCHAR buf[64];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, c.format, 0, 0, buf, 64,
                                   const_cast<DWORD_PTR*>(args));
    EXPECT_EQ(std::u16string(buf, n), c.want);
  }
  WCHAR buf[64];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"%1", 0, 0, buf, 64, nullptr), 0u) << "a va_list is not served";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"%1!*d!", 0, 0, buf, 64,
                           const_cast<DWORD_PTR*>(args)),
            0u);
}
