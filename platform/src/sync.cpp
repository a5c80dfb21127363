// Synchronisation.
//   1. Critical sections
//   2. Events and waits (on the one clock)
#include "win/sync.h"

// ---- 1. Critical sections --------------------------------------------------------------------

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  cs->Lock = new std::recursive_mutex;
  cs->RecursionCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD /*spinCount*/) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  cs->Lock->lock();
  ++cs->RecursionCount;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs->Lock->try_lock()) return FALSE;
  ++cs->RecursionCount;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  --cs->RecursionCount;
  cs->Lock->unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete cs->Lock;
  cs->Lock = nullptr;
}
