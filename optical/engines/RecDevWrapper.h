// CRecDevWrapper: the binding of the burning library "RecDev.dll" (its 22 entry points), and the
// names of its return codes for messages.
#pragma once

#include "vendor/recdev.h"
#include "win/errors.h"
#include "win/types.h"

namespace zvlib {

class CRecDevWrapper {
 public:
  CRecDevWrapper() = default;
  CRecDevWrapper(const CRecDevWrapper&) = delete;
  CRecDevWrapper& operator=(const CRecDevWrapper&) = delete;
  // Frees the library when one was loaded.
  ~CRecDevWrapper();

  // Loads the library (once) and looks up every entry point; E_FAIL when the library cannot be
  // loaded or lacks one of them (it then stays loaded until the wrapper goes).
  HRESULT Bind();

  HMODULE m_hModule = nullptr;
  PFN_RecDev_FindDevice m_FindDevice = nullptr;
  PFN_RecDev_Destroy m_Destroy = nullptr;
  PFN_RecDev_GetDeviceNameByDeviceAddress m_GetDeviceNameByDeviceAddress = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_Create m_Create = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_GetDeviceInformation m_GetDeviceInformation = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_GetSupportedMediaFormats m_GetSupportedMediaFormats = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_GetSupportedMediaFormatsEx m_GetSupportedMediaFormatsEx = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_GetSupportedDLFormats m_GetSupportedDLFormats = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_Eject m_Eject = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_Load m_Load = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_GetBUP m_GetBUP = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_SetBUP m_SetBUP = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_SendOPC m_SendOPC = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_TrackAtOnceFromFile m_TrackAtOnceFromFile = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_CloseDVDplusR m_CloseDVDplusR = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_CloseSession m_CloseSession = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_GetInsertedDiscType m_GetInsertedDiscType = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_GetDiscInformation m_GetDiscInformation = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_Lock m_Lock = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_Release m_Release = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_Cancel m_Cancel = nullptr;
  PFN_RecDev_CdvdBurnerGrabber_Blank m_Blank = nullptr;
};

// "EN_SUCCESS", "EN_USER_EXCEPTION" ...; "Unkonw error" for a code outside the table.
const WCHAR* RecDevErrorName(DWORD code);

}  // namespace zvlib
