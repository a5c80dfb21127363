// Power record of the process: sleep, display-off and screen saver held off during a copy.
#include "foundation/PowerManager.h"

#include <new>

#include "win/errors.h"
#include "win/power.h"

namespace {

constexpr int kSleepStateNew = 2;
constexpr int kSleepAllowed = 1;
constexpr int kSleepHeldOff = 0;
constexpr EXECUTION_STATE kHoldAwake = ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED;

// Changes the session's screen saver only: never SPIF_UPDATEINIFILE.
int SwitchScreenSaver(BOOL active) {
  if (SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, active, nullptr, SPIF_SENDCHANGE)) return 0;
  const DWORD error = GetLastError();
  return error ? static_cast<int>(error) : static_cast<int>(ERROR_GEN_FAILURE);
}

}  // namespace

CPowerManager* CPowerManager::s_Instance = nullptr;

CPowerManager::CPowerManager()
    : m_CurrentSleepState(kSleepStateNew),
      m_InitialSleepState(kSleepStateNew),
      m_bScreenSaverActive(FALSE),
      m_ExecutionState(0),
      m_RefCount(0) {}

CPowerManager* CPowerManager::GetInstance() {
  if (!s_Instance) {
    CPowerManager* record = new (std::nothrow) CPowerManager();
    if (!record) return nullptr;
    record->CaptureInitialState();
    s_Instance = record;
  }
  ++s_Instance->m_RefCount;
  return s_Instance;
}

void CPowerManager::CaptureInitialState() {
  SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &m_bScreenSaverActive, 0);
  // Asking is changing: the call that reports the flags also replaces them, so put them back at once.
  m_ExecutionState = SetThreadExecutionState(ES_CONTINUOUS);
  SetThreadExecutionState(m_ExecutionState);
  const bool bothRequired = (m_ExecutionState & ES_DISPLAY_REQUIRED) && (m_ExecutionState & ES_SYSTEM_REQUIRED);
  m_InitialSleepState = bothRequired ? kSleepHeldOff : kSleepAllowed;
  m_CurrentSleepState = m_InitialSleepState;
}

int CPowerManager::DisableSleepMode() {
  const int result = SwitchScreenSaver(FALSE);
  SetThreadExecutionState(kHoldAwake);
  m_CurrentSleepState = kSleepHeldOff;
  return result;
}

int CPowerManager::RestoreInitalState() {
  const int result = SwitchScreenSaver(m_bScreenSaverActive);
  // ES_CONTINUOUS makes the captured flags replace our hold; without it (a capture that got 0)
  // the call would only reset the idle timers and leave the hold in place.
  SetThreadExecutionState(ES_CONTINUOUS | m_ExecutionState);
  if (result == 0) m_CurrentSleepState = m_InitialSleepState;
  return result;
}

HRESULT CPowerManager::Close() {
  if (!s_Instance || s_Instance->m_RefCount == 0) return E_INVALIDARG;
  if (--s_Instance->m_RefCount == 0) {
    delete s_Instance;
    s_Instance = nullptr;
  }
  return S_OK;
}
