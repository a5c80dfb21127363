// The control of the PrimoSDK simulator ("primosdk.dll" built in platform/modules/primosdk): what a
// test sets beside the library's own entry points. The simulator exports these entries; PrimoSim
// loads the module from the machine's module folder and calls them.
//
// The simulator works on the machine's optical drives: a drive declared with host adapter h and
// target t answers at the unit (h << 24 | t << 16) with its letter in the low byte. Jobs advance
// with the platform clock at a rate in sectors per second; the real work (writing the disc,
// comparing it, erasing it) is done when the job reaches its end.
#pragma once

#include <string>
#include <vector>

#include "sim/simmodule.h"
#include "win/types.h"

extern "C" {
// Forgets every script and override, and the call log.
using PFN_PrimoSim_Reset = void (*)();
// The next `count` calls of the entry point (its exported name) answer `code` without acting;
// 0xFFFFFFFF: every call.
using PFN_PrimoSim_SetAnswer = void (*)(const char* entry, DWORD code, DWORD count);
// Sectors a job advances per second of the platform clock.
using PFN_PrimoSim_SetRate = void (*)(DWORD sectorsPerSecond);
// Overrides of a drive: its unit type, its description text (64 bytes or more are written without
// terminator), the media codes PrimoSDK_UnitInfo2 writes (exactly those, no end mark added), the
// disc status and media code of its disc (0: from the medium).
using PFN_PrimoSim_SetUnitType = void (*)(WCHAR letter, DWORD type);
using PFN_PrimoSim_SetDescription = void (*)(WCHAR letter, const char* text);
using PFN_PrimoSim_SetMediaCodes = void (*)(WCHAR letter, const DWORD* codes, DWORD count);
using PFN_PrimoSim_SetDiscStatus = void (*)(WCHAR letter, DWORD status);
using PFN_PrimoSim_SetMediaCode = void (*)(WCHAR letter, DWORD code);
// A unit that is no drive of the machine (a reader, a scanner): it answers only PrimoSDK_UnitInfo.
using PFN_PrimoSim_AddUnit = void (*)(DWORD host, DWORD target, WCHAR letter, DWORD type, const char* description);
// What is held on the drive: bit 0 the exclusive block, bit 1 auto-insert notification off, bit 2
// an on-the-fly image open.
using PFN_PrimoSim_Held = DWORD (*)(WCHAR letter);
// Every call so far, one line each ("PrimoSDK_RunningStatus 0x1000000 -> 10").
using PFN_PrimoSim_CallLog = const char* (*)();
}

namespace zvsim {

constexpr DWORD kPrimoEveryCall = 0xFFFFFFFF;  // SetAnswer: every later call
constexpr DWORD kPrimoHeldBlock = 1;
constexpr DWORD kPrimoHeldAinOff = 2;
constexpr DWORD kPrimoHeldImage = 4;

class PrimoSim : public SimModule {
 public:
  PrimoSim() : SimModule(u"primosdk.dll") {}

  void Reset() { Call<PFN_PrimoSim_Reset>("PrimoSim_Reset"); }
  void SetAnswer(const char* entry, DWORD code, DWORD count = 1) {
    Call<PFN_PrimoSim_SetAnswer>("PrimoSim_SetAnswer", entry, code, count);
  }
  void SetRate(DWORD sectorsPerSecond) { Call<PFN_PrimoSim_SetRate>("PrimoSim_SetRate", sectorsPerSecond); }
  void SetUnitType(WCHAR letter, DWORD type) { Call<PFN_PrimoSim_SetUnitType>("PrimoSim_SetUnitType", letter, type); }
  void SetDescription(WCHAR letter, const char* text) {
    Call<PFN_PrimoSim_SetDescription>("PrimoSim_SetDescription", letter, text);
  }
  void SetMediaCodes(WCHAR letter, const std::vector<DWORD>& codes) {
    Call<PFN_PrimoSim_SetMediaCodes>("PrimoSim_SetMediaCodes", letter, codes.data(), static_cast<DWORD>(codes.size()));
  }
  void SetDiscStatus(WCHAR letter, DWORD status) {
    Call<PFN_PrimoSim_SetDiscStatus>("PrimoSim_SetDiscStatus", letter, status);
  }
  void SetMediaCode(WCHAR letter, DWORD code) { Call<PFN_PrimoSim_SetMediaCode>("PrimoSim_SetMediaCode", letter, code); }
  void AddUnit(DWORD host, DWORD target, WCHAR letter, DWORD type, const char* description) {
    Call<PFN_PrimoSim_AddUnit>("PrimoSim_AddUnit", host, target, letter, type, description);
  }
  DWORD Held(WCHAR letter) { return Call<PFN_PrimoSim_Held>("PrimoSim_Held", letter); }
  std::vector<std::string> Calls() { return Lines(Call<PFN_PrimoSim_CallLog>("PrimoSim_CallLog")); }
};

}  // namespace zvsim
