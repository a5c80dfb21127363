// The binding of "primosdk.dll": from the module folder by its absolute path, every entry point
// required; and the names of the library's return codes.
#include <gtest/gtest.h>

#include "optical/engines/PrimoSDKWrapper.h"
#include "tests/optical/sonic_fixture.h"

namespace zvtesting {
namespace {

using namespace zvlib;

class PrimoSDKBindingTest : public SonicTestBase {};

TEST_F(PrimoSDKBindingTest, BindsEveryEntryPointFromTheModuleFolder) {
  InstallLibrary();
  CPrimoSDKWrapper wrapper;
  ASSERT_EQ(wrapper.Bind(), S_OK);
  EXPECT_NE(wrapper.m_DiscInfo, nullptr);  // bound although never called
  EXPECT_NE(wrapper.m_WriteOtherCDImageWcs, nullptr);
  // The path the library was loaded from is the module folder's, not a name looked up.
  WCHAR path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(wrapper.m_hModule, path, MAX_PATH), 0u);
  EXPECT_EQ(std::u16string(path), u"C:\\Program Files\\ZRV\\primosdk.dll");
}

TEST_F(PrimoSDKBindingTest, MissingLibraryOrEntryPointFailsAndTheFactoryGivesNoEngine) {
  {
    CPrimoSDKWrapper wrapper;
    EXPECT_EQ(wrapper.Bind(), E_FAIL);  // no library in the module folder
    EXPECT_EQ(wrapper.m_hModule, nullptr);
  }
  EXPECT_EQ(CreateODDManager(ODD_ENGINE_PRIMOSDK), nullptr);

  InstallLibrary(ZV_PRIMOSDK_NODISCINFO_MODULE);
  const std::size_t before = zvplatform::LoadedModuleCount();
  {
    CPrimoSDKWrapper wrapper;
    EXPECT_EQ(wrapper.Bind(), E_FAIL);
    EXPECT_NE(wrapper.m_hModule, nullptr) << "the library stays loaded until the wrapper goes";
    EXPECT_NE(wrapper.m_WriteOtherCDImageWcs, nullptr);  // the entries before the missing one
  }
  EXPECT_EQ(zvplatform::LoadedModuleCount(), before);
  EXPECT_EQ(CreateODDManager(ODD_ENGINE_PRIMOSDK), nullptr);
  EXPECT_EQ(zvplatform::LoadedModuleCount(), before);
}

TEST(PrimoSDKErrorNameTest, NamesTheTableAndNothingElse) {
  const std::pair<DWORD, const char16_t*> cases[] = {
      {0, u"PRIMOSDK_OK"},           {2, u"PRIMOSDK_NOASPI/PRIMOSDK_NO_DRIVER"},
      {10, u"PRIMOSDK_RUNNING"},     {14, u"PRIMOSDK_NOTREADY"},
      {24, u"PRIMOSDK_USERABORT"},   {39, u"PRIMOSDK_PROTECTEDWMA"},
      {5, u"Unknown error"},         {15, u"Unknown error"},
      {40, u"Unknown error"},        {0xFFFFFFFF, u"Unknown error"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(std::u16string(PrimoSDKErrorName(code)), name) << code;
}

}  // namespace
}  // namespace zvtesting
