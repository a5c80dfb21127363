// The control of our simulator of the CL burning library "CBS.dll" (built in platform/modules/CBS):
// scripted answers of its calls, inquiry records, write speeds, poll behaviour, and the log of its
// calls. The simulator exports these entries; ClSim loads the module from the machine's module
// folder (keeping it, and so its settings, loaded while it lives) and calls them.
//
// Calls are named "<object>.<method>" as the call log writes them, the object being "Engine",
// "Drive", "ImageDrive" or "Service" (any service object, copy and erase interfaces included), plus
// "Module.DllGetClassObject", "Service.QueryDiscCopy" and "Service.QueryErase" for the binding.
// Jobs advance one step per poll (half a megabyte of a copy).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "sim/simmodule.h"
#include "win/types.h"

extern "C" {
// The next `count` calls of `call` answer `answer` without doing anything. A call named with its
// arguments as the log writes them ("Engine.GetDrive 1") is scripted for those arguments only.
using PFN_ClSim_SetAnswer = void (*)(const char* call, HRESULT answer, unsigned count);
// The inquiry record of the drive on `letter`: `size` bytes (at most 32) laid over a zeroed record.
using PFN_ClSim_SetInquiry = void (*)(char letter, const void* record, unsigned size);
// The disc types the drive on `letter` reports it writes, in place of those of its medium kinds.
using PFN_ClSim_SetWriteMask = void (*)(char letter, ULONG mask);
// The write speeds of every drive, in ascending order; the speed in force starts at the last one.
using PFN_ClSim_SetSpeeds = void (*)(const float* speeds, unsigned count);
// Whether Poll waits on the clock as it is asked (it does unless told otherwise).
using PFN_ClSim_SetPollWaits = void (*)(BOOL wait);
// The next `count` polls of a running job answer these states and progresses before the job goes on.
using PFN_ClSim_ScriptPolls = void (*)(const LONG* states, const float* progress, unsigned count);
// The calls since the last reset, one line each ("Drive.CtrlTray 1"); valid until the next call.
using PFN_ClSim_CallLog = const char* (*)();
// Forgets every setting and the call log.
using PFN_ClSim_Reset = void (*)();
}

namespace zvsim {

class ClSim : public SimModule {
 public:
  ClSim() : SimModule(u"CBS.dll") {}

  void Reset() { Call<PFN_ClSim_Reset>("ClSim_Reset"); }
  void SetAnswer(const char* call, HRESULT answer, unsigned count = 1) {
    Call<PFN_ClSim_SetAnswer>("ClSim_SetAnswer", call, answer, count);
  }
  void SetInquiry(char letter, const void* record, unsigned size) {
    Call<PFN_ClSim_SetInquiry>("ClSim_SetInquiry", letter, record, size);
  }
  void SetWriteMask(char letter, ULONG mask) { Call<PFN_ClSim_SetWriteMask>("ClSim_SetWriteMask", letter, mask); }
  void SetSpeeds(const std::vector<float>& speeds) {
    Call<PFN_ClSim_SetSpeeds>("ClSim_SetSpeeds", speeds.data(), static_cast<unsigned>(speeds.size()));
  }
  void SetPollWaits(bool wait) { Call<PFN_ClSim_SetPollWaits>("ClSim_SetPollWaits", wait ? TRUE : FALSE); }
  void ScriptPolls(const std::vector<LONG>& states, const std::vector<float>& progress) {
    Call<PFN_ClSim_ScriptPolls>("ClSim_ScriptPolls", states.data(), progress.data(),
                                static_cast<unsigned>(std::min(states.size(), progress.size())));
  }
  std::vector<std::string> Calls() { return Lines(Call<PFN_ClSim_CallLog>("ClSim_CallLog")); }
};

}  // namespace zvsim
