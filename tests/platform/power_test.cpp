#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"
#include "win/power.h"
#include "win/registry.h"

namespace {

using zvtesting::MachineBuilder;

BOOL ScreenSaverActive() {
  BOOL active = -1;
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  return active;
}

}  // namespace

TEST(ScreenSaverTest, StartsAsTheProfileOrTheMachineSays) {
  struct Case {
    const char* why;
    const char* powerXml;         // nullptr: no <power> element
    const char16_t* profileValue; // nullptr: no profile value
    BOOL active;
  };
  const Case cases[] = {
      {"default machine", nullptr, nullptr, TRUE},
      {"machine says off", "<power screenSaver=\"0\"/>", nullptr, FALSE},
      {"profile wins over the machine", "<power screenSaver=\"0\"/>", u"1", TRUE},
      {"profile off", nullptr, u"0", FALSE},
      {"no screen saver at all", "<power screenSaver=\"none\"/>", u"1", FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    MachineBuilder m;
    if (c.powerXml) m.RawXml(c.powerXml);
    m.Build();
    if (c.profileValue) {
      HKEY k = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Control Panel\\Desktop", 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                                nullptr),
                0);
      const WCHAR text[2] = {c.profileValue[0], 0};
      ASSERT_EQ(RegSetValueExW(k, u"ScreenSaveActive", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 4), 0);
      RegCloseKey(k);
    }
    EXPECT_EQ(ScreenSaverActive(), c.active);
  }
}

// Only SPIF_UPDATEINIFILE reaches the user profile; without it the change dies with the process.
TEST(ScreenSaverTest, SessionChangeStaysOutOfTheProfile) {
  MachineBuilder m;
  m.Build();
  ASSERT_WIN32_OK(SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE));
  EXPECT_EQ(ScreenSaverActive(), FALSE);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Control Panel\\Desktop", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);

  ASSERT_WIN32_OK(SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE));
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Control Panel\\Desktop", 0, KEY_READ, &k), 0);
  WCHAR text[4] = {};
  DWORD size = sizeof(text);
  EXPECT_EQ(RegQueryValueExW(k, u"ScreenSaveActive", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), 0);
  EXPECT_EQ(std::u16string(text), u"0");
  RegCloseKey(k);
}

TEST(ScreenSaverTest, RefusalsAndMissingScreenSaver) {
  MachineBuilder m;
  m.RawXml("<power screenSaver=\"none\"/>").Build();
  EXPECT_FALSE(SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE));
  EXPECT_LAST_ERROR(ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, nullptr, 0));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  BOOL active = FALSE;
  EXPECT_FALSE(SystemParametersInfoW(0x0072 /* SPI_GETSCREENSAVERRUNNING */, 0, &active, 0));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0x80));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

TEST(ExecutionStateTest, ContinuousRequestsStandOneShotsDoNot) {
  MachineBuilder m;
  m.Build();
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS) << "a new thread holds nothing";
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
  EXPECT_EQ(zvplatform::MachineExecutionRequests(), ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
  EXPECT_EQ(SetThreadExecutionState(ES_SYSTEM_REQUIRED), ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
  EXPECT_EQ(SetThreadExecutionState(0), ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED)
      << "without ES_CONTINUOUS nothing changes";
  EXPECT_EQ(SetThreadExecutionState(0x100), 0u);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);

  // Another thread's requests are its own and end with it.
  std::thread([] {
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_AWAYMODE_REQUIRED), ES_CONTINUOUS);
    EXPECT_EQ(zvplatform::MachineExecutionRequests(), ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED);
  }).join();
  EXPECT_EQ(zvplatform::MachineExecutionRequests(), ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
  EXPECT_EQ(zvplatform::MachineExecutionRequests(), 0u);
}

TEST(ExecutionStateTest, AFreshMachineStartsWithoutRequests) {
  {
    MachineBuilder first;
    first.Build();
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  }
  MachineBuilder second;
  second.Build();
  EXPECT_EQ(zvplatform::MachineExecutionRequests(), 0u);
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS);
}

// The AC line as the machine says it; the battery is never described (Windows' "unknown").
TEST(PowerStatusTest, ACLineFromTheMachineAndABatteryOfUnknownState) {
  MachineBuilder m;
  m.RawXml("<power acLine=\"0\"/>").Build();
  SYSTEM_POWER_STATUS status{};
  ASSERT_WIN32_OK(GetSystemPowerStatus(&status));
  EXPECT_EQ(status.ACLineStatus, AC_LINE_OFFLINE);
  EXPECT_EQ(status.BatteryFlag, 255);
  EXPECT_EQ(status.BatteryLifePercent, 255);
  EXPECT_EQ(status.BatteryLifeTime, 0xFFFFFFFFu);
  EXPECT_FALSE(GetSystemPowerStatus(nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}
