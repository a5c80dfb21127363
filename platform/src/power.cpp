// Screen saver and execution state.
//
// Sections: the session's screen saver; thread execution state; the AC line.
//
// The screen saver of the machine's session starts as the user profile says
// (HKEY_CURRENT_USER\Control Panel\Desktop, "ScreenSaveActive" "1"/"0"), else as machine.xml says
// (<power screenSaver="1|0|none"/>, default "1"; "none": the machine has no screen saver). A set
// without SPIF_UPDATEINIFILE lives in the process only; with it the profile value is written too.
#include "win/power.h"

#include <mutex>
#include <set>

#include "machine/machine.h"
#include "platform/src/lasterror.h"
#include "src/per_machine.h"
#include "win/faults.h"
#include "win/registry.h"

using zvplatform::Fail;

namespace {

// ---- the session's screen saver ----

constexpr char16_t kDesktopKey[] = u"Control Panel\\Desktop";
constexpr char16_t kScreenSaveActive[] = u"ScreenSaveActive";

// The profile's value: 1, 0, or -1 when it says nothing.
int ProfileScreenSaver() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return -1;
  WCHAR text[8] = {};
  DWORD size = sizeof(text) - sizeof(WCHAR);
  DWORD type = 0;
  const LONG rc = RegQueryValueExW(key, kScreenSaveActive, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return -1;
  return text[0] == u'1' ? 1 : 0;
}

LONG WriteProfileScreenSaver(bool active) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  const WCHAR text[2] = {active ? u'1' : u'0', 0};
  rc = RegSetValueExW(key, kScreenSaveActive, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text));
  RegCloseKey(key);
  return rc;
}

struct ScreenSaver {
  bool present = true;
  bool active = true;

  ScreenSaver() = default;
  explicit ScreenSaver(const zvplatform::machine::Machine& m) {
    auto nodes = m.Root().Children("power");
    const std::string* setting = nodes.empty() ? nullptr : nodes.front()->Attribute("screenSaver");
    present = !setting || *setting != "none";
    active = present && (!setting || *setting != "0");
    if (present) {
      if (int profile = ProfileScreenSaver(); profile >= 0) active = profile == 1;
    }
  }
};

zvplatform::PerMachine<ScreenSaver>& Session() {
  static zvplatform::PerMachine<ScreenSaver> session;
  return session;
}

// ---- thread execution state ----

constexpr EXECUTION_STATE kKnownFlags =
    ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_USER_PRESENT | ES_AWAYMODE_REQUIRED | ES_CONTINUOUS;

struct ThreadPower;
std::mutex g_threadsMutex;
std::set<ThreadPower*> g_threads;

// One thread's standing requests, for the machine it made them on.
struct ThreadPower {
  std::string machineFolder;
  EXECUTION_STATE flags = ES_CONTINUOUS;

  ThreadPower() {
    std::lock_guard lock(g_threadsMutex);
    g_threads.insert(this);
  }
  ~ThreadPower() {
    std::lock_guard lock(g_threadsMutex);
    g_threads.erase(this);
  }
};

thread_local ThreadPower t_power;

}  // namespace

BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni) {
  if (zvplatform::FaultFires("SystemParametersInfoW")) return FALSE;
  if ((fWinIni & ~(SPIF_UPDATEINIFILE | SPIF_SENDCHANGE)) != 0) return Fail(ERROR_INVALID_PARAMETER);
  auto m = zvplatform::machine::Current();
  if (!m) return Fail(ERROR_BAD_ENVIRONMENT);
  switch (uiAction) {
    case SPI_GETSCREENSAVEACTIVE: {
      if (!pvParam) return Fail(ERROR_INVALID_PARAMETER);
      const bool active = Session().With(*m, [](ScreenSaver& s) { return s.active; });
      *static_cast<BOOL*>(pvParam) = active ? TRUE : FALSE;
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
    case SPI_SETSCREENSAVEACTIVE: {
      const bool active = uiParam != 0;
      const bool present = Session().With(*m, [&](ScreenSaver& s) {
        if (s.present) s.active = active;
        return s.present;
      });
      if (!present) return Fail(ERROR_NOT_SUPPORTED);
      if (fWinIni & SPIF_UPDATEINIFILE) {
        if (LONG rc = WriteProfileScreenSaver(active)) return Fail(static_cast<DWORD>(rc));
      }
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE esFlags) {
  if (zvplatform::FaultFires("SetThreadExecutionState")) return 0;
  if (esFlags & ~kKnownFlags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto m = zvplatform::machine::Current();
  if (!m) {
    SetLastError(ERROR_BAD_ENVIRONMENT);
    return 0;
  }
  ThreadPower& self = t_power;  // registers the thread on first use, before the lock is taken
  std::lock_guard lock(g_threadsMutex);
  if (self.machineFolder != m->Folder()) {
    self.machineFolder = m->Folder();
    self.flags = ES_CONTINUOUS;
  }
  const EXECUTION_STATE previous = self.flags;
  if (esFlags & ES_CONTINUOUS) self.flags = esFlags;
  SetLastError(ERROR_SUCCESS);
  return previous;
}

namespace zvplatform {

EXECUTION_STATE MachineExecutionRequests() {
  auto m = machine::Current();
  if (!m) return 0;
  std::lock_guard lock(g_threadsMutex);
  EXECUTION_STATE all = 0;
  for (const ThreadPower* t : g_threads)
    if (t->machineFolder == m->Folder()) all |= t->flags;
  return all & ~ES_CONTINUOUS;
}

}  // namespace zvplatform

// ---- the AC line ----

BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* lpSystemPowerStatus) {
  if (zvplatform::FaultFires("GetSystemPowerStatus")) return FALSE;
  if (!lpSystemPowerStatus) return Fail(ERROR_INVALID_PARAMETER);
  auto m = zvplatform::machine::Current();
  if (!m) return Fail(ERROR_BAD_ENVIRONMENT);
  auto nodes = m->Root().Children("power");
  const std::string* line = nodes.empty() ? nullptr : nodes.front()->Attribute("acLine");
  BYTE status = AC_LINE_ONLINE;
  if (line) status = *line == "0" ? AC_LINE_OFFLINE : *line == "1" ? AC_LINE_ONLINE : AC_LINE_UNKNOWN;
  // Battery flag 255, percent 255 and times of -1 are Windows' "unknown".
  *lpSystemPowerStatus = SYSTEM_POWER_STATUS{status, 255, 255, 0, 0xFFFFFFFF, 0xFFFFFFFF};
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
