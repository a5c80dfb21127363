// The control entries of our simulator of the CL burning library "CBS.dll", for tests: scripted
// answers of its calls, inquiry records, write speeds, poll behaviour, and the log of its calls.
// The simulator keeps these in the loaded module: a test that sets them before the engine loads
// the library holds a reference of its own (LoadLibraryW) until it is done.
//
// Calls are named "<object>.<method>" as the call log writes them, the object being "Engine",
// "Drive", "ImageDrive" or "Service" (any service object, copy and erase interfaces included), plus
// "Module.DllGetClassObject", "Service.QueryDiscCopy" and "Service.QueryErase" for the binding.
#pragma once

#include "win/modules.h"
#include "win/types.h"

namespace clsim {

// The next `count` calls of `call` answer `answer` without doing anything.
using SetAnswerFn = void (*)(const char* call, HRESULT answer, unsigned count);
// The inquiry record of the drive on `letter`: `size` bytes (at most 32) laid over a zeroed record.
using SetInquiryFn = void (*)(char letter, const void* record, unsigned size);
// The write speeds of every drive, in ascending order; the speed in force starts at the last one.
using SetSpeedsFn = void (*)(const float* speeds, unsigned count);
// Whether Poll waits on the clock as it is asked (it does unless told otherwise).
using SetPollWaitsFn = void (*)(BOOL wait);
// The next `count` polls of a running job answer these states and progresses before the job goes on.
using ScriptPollsFn = void (*)(const LONG* states, const float* progress, unsigned count);
// The calls since the last reset, one line each ("Drive.CtrlTray 1"); valid until the next call.
using CallLogFn = const char* (*)();
// Forgets every setting and the call log.
using ResetFn = void (*)();

inline constexpr const char* kSetAnswer = "ClSimSetAnswer";
inline constexpr const char* kSetInquiry = "ClSimSetInquiry";
inline constexpr const char* kSetSpeeds = "ClSimSetSpeeds";
inline constexpr const char* kSetPollWaits = "ClSimSetPollWaits";
inline constexpr const char* kScriptPolls = "ClSimScriptPolls";
inline constexpr const char* kCallLog = "ClSimCallLog";
inline constexpr const char* kReset = "ClSimReset";

// A control entry of the loaded simulator; NULL when it is not loaded or lacks the entry.
template <class F>
F Entry(const char* name) {
  HMODULE module = GetModuleHandleW(u"CBS.dll");
  return module ? reinterpret_cast<F>(GetProcAddress(module, name)) : nullptr;
}

}  // namespace clsim
