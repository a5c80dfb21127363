// Mutexes, waited for with WaitForSingleObject and WaitForMultipleObjects (win/sync.h) and closed
// with CloseHandle.
#pragma once

#include "win/sync.h"
#include "win/types.h"

// Mutexes. A named mutex is one object for every process of the machine, as a "Global\" name is
// on Windows (a lock file in the machine's state holds it between processes; names are
// case-sensitive); an unnamed one serves this process. The owning thread may wait on it again (each
// wait counts, each ReleaseMutex takes one back); ReleaseMutex by another thread fails with 288. A
// process that ends lets go of what it owned: the next wait succeeds (Windows says
// WAIT_ABANDONED there). ERROR_ALREADY_EXISTS (183) after a create tells that this process had the
// name open already. A wait on a mutex that another process owns looks again every few
// milliseconds.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);
