// The RecDev engine's writer: tray and lock, media identification, image burns in one track with
// buffer-underrun protection and finalisation, and blanking, each a call of the drive's grabber
// whose notices become writer events.
#pragma once

#include "optical/ZVWriter.h"
#include "optical/engines/RecDevWrapper.h"

namespace zvlib {

// The error area most grabber calls take: a zeroed text buffer, its size, a length set to 31 before
// the call, and a detail code.
struct RecDevErrorArea {
  char text[RECDEV_TEXT_BYTES] = {};
  DWORD length = RECDEV_ERROR_LENGTH;
  DWORD detail = 0;
};

// A text of the library (ANSI, NUL-terminated within `bytes`, or filling them) as wide text.
CZVString RecDevText(const char* text, std::size_t bytes);
// The drive letter at the end of a device name ("\\.\E:" gives E), upper case; 0 when the name
// has none.
WCHAR RecDevDriveLetter(const CZVString& deviceName);

class CZVRecDevWriter : public CZVWriter {
 public:
  // Creates the drive's grabber with the writer's notice callback; the wrapper is the manager's.
  CZVRecDevWriter(const RECDEV_DEVICE_ADDRESS& address, WCHAR letter, CRecDevWrapper* wrapper);
  ~CZVRecDevWriter() override;

 protected:
  // Non-zero: a quick blank.
  HRESULT DoFormatRW(LONG quick) override;
  HRESULT DoGetMediaInfo(ZVODDMediaInfo* outInfo) override;
  HRESULT DoOpenTray() override;
  HRESULT DoCloseTray() override;
  HRESULT DoLockTray() override;
  HRESULT DoUnlockTray() override;
  HRESULT DoUserCancel() override { return E_NOTIMPL; }
  HRESULT DoBurnISOImage(const WCHAR* imagePath, LONG closeDisc) override;

  // The library's notices of the running call, the writer as context.
  static void NoticeCallback(DWORD notice, void* context, ULONGLONG* total, ULONGLONG* current);

  void* m_pGrabber = nullptr;
  CRecDevWrapper* m_pWrapper;

 private:
  // One tray or lock call: E_FAIL when the library answers other than EN_SUCCESS.
  HRESULT TrayCall(PFN_RecDev_CdvdBurnerGrabber_Eject call);
  // Sends event 24 with the phase and, for phases 5 and 6, the code.
  void SendBurnEnd(ZVODDEventPhase phase, DWORD code);
};

}  // namespace zvlib
