// CZVError: texts of system codes, of this library's codes from the message module only while the
// host has it loaded, and copies that rebuild their message from the code.
#include "foundation/ZVError.h"
#include "fstrings_testing.h"
#include "win/modules.h"
#include "platform/testing/win32_test.h"

#include <fstream>
#include <iterator>

using zvlib::CZVError;
using zvlib::CZVString;

namespace {

CZVString MessageOf(DWORD code) {
  CZVError error;
  error.m_Code = code;
  CZVString text(u"stale");
  return error.GetErrorMessage(text);
}

class CZVErrorTest : public fstest::MachineTest {
 protected:
  // Puts the message module built beside the tests into the machine's module folder, where the
  // host finds it by its name.
  void InstallMessageModule() {
    const std::u16string folder = m_Machine.Spec().folders.modules;
    ASSERT_NE(SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr), -1);
    std::ifstream in(ZV_CZVERROR_MODULE, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(fstest::WriteBytes(folder + u"\\CZVError.dll", bytes));
  }
};

TEST_F(CZVErrorTest, NewErrorSaysOkButItsCodeHasTheSystemText) {
  const CZVError error;
  EXPECT_EQ(error.m_Code, 0u);
  EXPECT_EQ(error.m_Message, u"OK");
  CZVString text;
  EXPECT_EQ(error.GetErrorMessage(text), u"The operation succeeded.\r\n");
  EXPECT_EQ(error.m_Message, u"OK") << "the message field is not touched";
}

TEST_F(CZVErrorTest, CopiesRebuildTheMessageFromTheCode) {
  CZVError error;
  error.m_Code = ERROR_ACCESS_DENIED;  // the message field still says "OK"
  const CZVError copy(error);
  EXPECT_EQ(copy.m_Code, ERROR_ACCESS_DENIED);
  EXPECT_EQ(copy.m_Message, u"Access is denied.\r\n");
  CZVError assigned;
  assigned = error;
  EXPECT_EQ(assigned.m_Message, u"Access is denied.\r\n");
  error.m_Code = 0xDEADBEEF;  // unknown to the system
  assigned = error;
  EXPECT_EQ(assigned.m_Message, u"");
}

TEST_F(CZVErrorTest, SetStoresTheCodeAndTheThreadsLastError) {
  CZVError error;
  EXPECT_FALSE(error.Set(ERROR_NOT_FOUND));
  EXPECT_EQ(error.m_Code, ERROR_NOT_FOUND);
  EXPECT_LAST_ERROR(ERROR_NOT_FOUND);
  EXPECT_TRUE(error.Set(ERROR_SUCCESS));
  EXPECT_LAST_ERROR(ERROR_SUCCESS);
}

TEST_F(CZVErrorTest, OwnCodesWithoutTheMessageModuleHaveNoText) {
  EXPECT_EQ(MessageOf(zvlib::ZV_ERROR_INVALID_ARG2), u"");
  EXPECT_EQ(MessageOf(0x10000101), u"");
  EXPECT_EQ(MessageOf(ERROR_FILE_NOT_FOUND), u"The file cannot be found.\r\n");
}

TEST_F(CZVErrorTest, OwnCodesTakeTheirTextsFromTheLoadedMessageModule) {
  InstallMessageModule();
  EXPECT_EQ(MessageOf(zvlib::ZV_ERROR_INVALID_ARG2), u"") << "present, but the host has not loaded it";
  EXPECT_EQ(GetModuleHandleW(u"CZVError.dll"), nullptr) << "the library never loads it";

  HMODULE module = LoadLibraryW(u"CZVError.dll");
  ASSERT_NE(module, nullptr);
  // The string's identifier is code - 0x10000000: 2 for the first argument, 257 for the first disk failure.
  EXPECT_EQ(MessageOf(zvlib::ZV_ERROR_INVALID_ARG1), u"The first pointer argument is not valid.");
  EXPECT_EQ(MessageOf(zvlib::ZV_ERROR_INVALID_ARG5), u"The fifth pointer argument is not valid.");
  EXPECT_EQ(MessageOf(0x10000101), u"The disk is not open.");
  EXPECT_EQ(MessageOf(0x10000999), u"") << "no such string";
  EXPECT_EQ(MessageOf(ERROR_ACCESS_DENIED), u"Access is denied.\r\n") << "system codes still from the system";
  CZVError error;
  error.m_Code = 0x10000003;
  const CZVError copy(error);
  EXPECT_EQ(copy.m_Message, u"The second pointer argument is not valid.");
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(MessageOf(zvlib::ZV_ERROR_INVALID_ARG1), u"");
}

}  // namespace
