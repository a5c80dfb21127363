// The process-wide power record: keeps the system and the display awake and the screen saver off
// while the copy engine works, and puts back what it found at first use.
#pragma once

#include "win/types.h"

class CPowerManager {
 public:
  // The record, created at the first call with the state found then; every call counts one
  // reference. Null only when the record cannot be allocated.
  static CPowerManager* GetInstance();

  // Switches the screen saver off for this session only (the user profile keeps its setting, so a
  // process that dies cannot leave it off for good) and holds off sleep and display-off.
  // 0, or the positive system code of a failed screen-saver switch; the hold is requested and the
  // current sleep state set to 0 either way.
  int DisableSleepMode();
  // Puts back the screen-saver setting and the execution state found at first use, without any
  // hold left by this record. 0, or the positive system code of a failed screen-saver switch.
  int RestoreInitalState();
  // Drops one reference; the last one destroys the record. E_INVALIDARG without a record or reference.
  static HRESULT Close();

  int m_CurrentSleepState;  // 2 new; 1 sleep allowed; 0 held off
  int m_InitialSleepState;  // captured once: 0 when both display and system were already required
  BOOL m_bScreenSaverActive;
  DWORD m_ExecutionState;   // thread execution state found at first use
  DWORD m_RefCount;

 private:
  CPowerManager();
  void CaptureInitialState();

  static CPowerManager* s_Instance;
};
