// Screen-saver setting and thread execution state (the requests that keep the system and the
// display awake). The screen-saver flag belongs to the machine's session: a change lasts until the
// process ends unless it is written to the user profile (SPIF_UPDATEINIFILE), which persists it in
// the registry under HKEY_CURRENT_USER\Control Panel\Desktop as Windows does. Execution state is
// per thread and ends with the thread.
#pragma once

#include "win/errors.h"
#include "win/types.h"

constexpr UINT SPI_GETSCREENSAVEACTIVE = 0x0010;
constexpr UINT SPI_SETSCREENSAVEACTIVE = 0x0011;
constexpr UINT SPIF_UPDATEINIFILE = 0x0001;
constexpr UINT SPIF_SENDCHANGE = 0x0002;

// Only the screen-saver-active actions are served; any other action or flag is refused with
// ERROR_INVALID_PARAMETER. On a machine without a screen saver the set action fails with
// ERROR_NOT_SUPPORTED and the get action reports it inactive.
BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);

using EXECUTION_STATE = DWORD;
constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_USER_PRESENT = 0x00000004;
constexpr EXECUTION_STATE ES_AWAYMODE_REQUIRED = 0x00000040;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

// With ES_CONTINUOUS the flags replace the thread's standing requests; without it they only reset
// the idle timers once. Answers the thread's previous state (a new thread's is ES_CONTINUOUS), or 0
// with the last error set on failure.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE esFlags);

// The AC line status of the machine (<power acLine="0|1|unknown"/>, default "1"); the battery
// fields read as unknown: the archiver asks only whether the computer runs on mains power.
struct SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;  // 0 offline, 1 online, 255 unknown
  BYTE BatteryFlag;
  BYTE BatteryLifePercent;
  BYTE SystemStatusFlag;
  DWORD BatteryLifeTime;
  DWORD BatteryFullLifeTime;
};
static_assert(sizeof(SYSTEM_POWER_STATUS) == 12);
constexpr BYTE AC_LINE_OFFLINE = 0;
constexpr BYTE AC_LINE_ONLINE = 1;
constexpr BYTE AC_LINE_UNKNOWN = 255;
BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* lpSystemPowerStatus);

namespace zvplatform {
// The standing requests of every live thread of this process on the active machine, ORed, without
// ES_CONTINUOUS: what keeps the machine awake now.
EXECUTION_STATE MachineExecutionRequests();
}  // namespace zvplatform
