// The control of the RecDev simulator ("RecDev.dll" built in platform/modules/RecDev): what a test
// sets beside the library's own entry points. The simulator exports these entries; RecDevSim loads
// the module from the machine's module folder and calls them.
//
// The simulator works on the machine's optical drives: a drive declared with host adapter h and
// target t has the address (bus 1, h, 0, t, 0) and the device name "\\.\X:". Its long calls run
// at once on the caller's thread, with a progress notice for every half megabyte written.
#pragma once

#include <string>
#include <vector>

#include "sim/simmodule.h"
#include "win/types.h"

extern "C" {
// Forgets every script and override, and the call log.
using PFN_RecDevSim_Reset = void (*)();
// The next `count` calls of the entry point (its exported name) answer `code` without acting;
// 0xFFFFFFFF: every call.
using PFN_RecDevSim_SetAnswer = void (*)(const char* entry, DWORD code, DWORD count);
// Overrides of a drive: its device name; its format flags (bit i for flag i + 1 of the ten, four
// and four flags); the disc type (0: from the medium); the disc status byte (with `on` false: from
// the medium); buffer-underrun protection.
using PFN_RecDevSim_SetDeviceName = void (*)(WCHAR letter, const char* name);
using PFN_RecDevSim_SetFormats = void (*)(WCHAR letter, DWORD formats, DWORD formatsEx, DWORD dlFormats);
using PFN_RecDevSim_SetDiscType = void (*)(WCHAR letter, DWORD type);
using PFN_RecDevSim_SetDiscStatus = void (*)(WCHAR letter, BYTE status, BOOL on);
using PFN_RecDevSim_SetBUP = void (*)(WCHAR letter, BOOL supported, BOOL enabled);
// Sends a notice to the notice callback of every grabber of the drive.
using PFN_RecDevSim_Notify = void (*)(WCHAR letter, DWORD notice, ULONGLONG total, ULONGLONG current);
// Grabbers created and not destroyed.
using PFN_RecDevSim_Grabbers = DWORD (*)();
// Every call so far, one line each ("RecDev_CdvdBurnerGrabber_SendOPC E -> 0").
using PFN_RecDevSim_CallLog = const char* (*)();
}

namespace zvsim {

constexpr DWORD kRecDevEveryCall = 0xFFFFFFFF;  // SetAnswer: every later call

class RecDevSim : public SimModule {
 public:
  RecDevSim() : SimModule(u"RecDev.dll") {}

  void Reset() { Call<PFN_RecDevSim_Reset>("RecDevSim_Reset"); }
  void SetAnswer(const char* entry, DWORD code, DWORD count = 1) {
    Call<PFN_RecDevSim_SetAnswer>("RecDevSim_SetAnswer", entry, code, count);
  }
  void SetDeviceName(WCHAR letter, const char* name) {
    Call<PFN_RecDevSim_SetDeviceName>("RecDevSim_SetDeviceName", letter, name);
  }
  void SetFormats(WCHAR letter, DWORD formats, DWORD formatsEx, DWORD dlFormats) {
    Call<PFN_RecDevSim_SetFormats>("RecDevSim_SetFormats", letter, formats, formatsEx, dlFormats);
  }
  void SetDiscType(WCHAR letter, DWORD type) { Call<PFN_RecDevSim_SetDiscType>("RecDevSim_SetDiscType", letter, type); }
  void SetDiscStatus(WCHAR letter, BYTE status, bool on = true) {
    Call<PFN_RecDevSim_SetDiscStatus>("RecDevSim_SetDiscStatus", letter, status, on ? TRUE : FALSE);
  }
  void SetBUP(WCHAR letter, bool supported, bool enabled) {
    Call<PFN_RecDevSim_SetBUP>("RecDevSim_SetBUP", letter, supported ? TRUE : FALSE, enabled ? TRUE : FALSE);
  }
  void Notify(WCHAR letter, DWORD notice, ULONGLONG total, ULONGLONG current) {
    Call<PFN_RecDevSim_Notify>("RecDevSim_Notify", letter, notice, total, current);
  }
  DWORD Grabbers() { return Call<PFN_RecDevSim_Grabbers>("RecDevSim_Grabbers"); }
  std::vector<std::string> Calls() { return Lines(Call<PFN_RecDevSim_CallLog>("RecDevSim_CallLog")); }
};

}  // namespace zvsim
