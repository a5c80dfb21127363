// The binding of "RecDev.dll": from the module folder, every entry point required; and the names
// of the library's return codes.
#include <gtest/gtest.h>

#include "optical/engines/RecDevWrapper.h"
#include "tests/optical/recdev_fixture.h"

namespace zvtesting {
namespace {

using namespace zvlib;

class RecDevBindingTest : public RecDevTestBase {};

TEST_F(RecDevBindingTest, EveryEntryPointIsRequired) {
  {
    CRecDevWrapper wrapper;
    EXPECT_EQ(wrapper.Bind(), E_FAIL);  // no library in the module folder
  }
  EXPECT_EQ(CreateODDManager(ODD_ENGINE_RECDEV), nullptr);

  InstallLibrary(ZV_RECDEV_NOBLANK_MODULE);
  const std::size_t before = zvplatform::LoadedModuleCount();
  {
    CRecDevWrapper wrapper;
    EXPECT_EQ(wrapper.Bind(), E_FAIL);
    EXPECT_NE(wrapper.m_Cancel, nullptr);  // the entries before the missing one
    EXPECT_EQ(wrapper.m_Blank, nullptr);
  }
  EXPECT_EQ(CreateODDManager(ODD_ENGINE_RECDEV), nullptr);
  EXPECT_EQ(zvplatform::LoadedModuleCount(), before);
}

TEST_F(RecDevBindingTest, BindsFromTheModuleFolder) {
  InstallLibrary();
  CRecDevWrapper wrapper;
  ASSERT_EQ(wrapper.Bind(), S_OK);
  WCHAR path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(wrapper.m_hModule, path, MAX_PATH), 0u);
  EXPECT_EQ(std::u16string(path), u"C:\\Program Files\\ZRV\\RecDev.dll");
}

TEST(RecDevErrorNameTest, NamesTheTableAndNothingElse) {
  const std::pair<DWORD, const char16_t*> cases[] = {
      {0, u"EN_SUCCESS"},         {1, u"EN_FAILURE"},        {13, u"EN_ACCESS_TO_FEATURE_DENIED"},
      {14, u"EN_USER_EXCEPTION"}, {20, u"EN_RANGE"},         {21, u"Unkonw error"},
      {0xFFFFFFFF, u"Unkonw error"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(std::u16string(RecDevErrorName(code)), name) << code;
}

}  // namespace
}  // namespace zvtesting
