// CZVError: texts of system codes, of this library's codes from the message module only while the
// host has it loaded, and copies that rebuild their message from the code.
#include "foundation/ZVError.h"
#include "fstrings_testing.h"

using zvlib::CZVError;
using zvlib::CZVString;

namespace {

CZVString MessageOf(DWORD code) {
  CZVError error;
  error.m_Code = code;
  CZVString text(u"stale");
  return error.GetErrorMessage(text);
}

class CZVErrorTest : public fstest::MachineTest {};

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
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  EXPECT_TRUE(error.Set(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(CZVErrorTest, OwnCodesWithoutTheMessageModuleHaveNoText) {
  EXPECT_EQ(MessageOf(zvlib::ZV_ERROR_INVALID_ARG2), u"");
  EXPECT_EQ(MessageOf(0x10000101), u"");
  EXPECT_EQ(MessageOf(ERROR_FILE_NOT_FOUND), u"The file cannot be found.\r\n");
}

}  // namespace
