// The binding of "RecDev.dll" and the names of its return codes.
#include "optical/engines/RecDevWrapper.h"

#include <iterator>

#include "optical/engines/EngineLibrary.h"

namespace zvlib {

// Copying is deleted, so the handle is freed by one wrapper only. Every function pointer below
// becomes unusable after this runs.
CRecDevWrapper::~CRecDevWrapper() {
  if (m_hModule) FreeLibrary(m_hModule);
}

HRESULT CRecDevWrapper::Bind() {
  // The library is loaded only on the first call. A retry after a failed lookup reuses the handle
  // that is already loaded.
  if (!m_hModule) m_hModule = LoadEngineLibrary(u"RecDev.dll");
  if (!m_hModule) return E_FAIL;
  HMODULE m = m_hModule;
  // Lookups stop at the first missing name; pointers bound before it keep their values and Bind
  // returns E_FAIL. All 22 names must be exported for S_OK.
  const bool bound =
      BindEntry(m, "RecDev_FindDevice", m_FindDevice) && BindEntry(m, "RecDev_Destroy", m_Destroy) &&
      BindEntry(m, "RecDev_GetDeviceNameByDeviceAddress", m_GetDeviceNameByDeviceAddress) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_Create", m_Create) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_GetDeviceInformation", m_GetDeviceInformation) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_GetSupportedMediaFormats", m_GetSupportedMediaFormats) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_GetSupportedMediaFormatsEx", m_GetSupportedMediaFormatsEx) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_GetSupportedDLFormats", m_GetSupportedDLFormats) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_Eject", m_Eject) && BindEntry(m, "RecDev_CdvdBurnerGrabber_Load", m_Load) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_GetBUP", m_GetBUP) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_SetBUP", m_SetBUP) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_SendOPC", m_SendOPC) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_TrackAtOnceFromFile", m_TrackAtOnceFromFile) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_CloseDVDplusR", m_CloseDVDplusR) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_CloseSession", m_CloseSession) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_GetInsertedDiscType", m_GetInsertedDiscType) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_GetDiscInformation", m_GetDiscInformation) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_Lock", m_Lock) && BindEntry(m, "RecDev_CdvdBurnerGrabber_Release", m_Release) &&
      BindEntry(m, "RecDev_CdvdBurnerGrabber_Cancel", m_Cancel) && BindEntry(m, "RecDev_CdvdBurnerGrabber_Blank", m_Blank);
  return bound ? S_OK : E_FAIL;
}

// The code is used directly as an index, so these names must stay in the library's numeric order
// with no gaps: 0 is "EN_SUCCESS", 14 is "EN_USER_EXCEPTION" and 20 is "EN_RANGE".
const WCHAR* RecDevErrorName(DWORD code) {
  static constexpr const WCHAR* kNames[] = {
      u"EN_SUCCESS",
      u"EN_FAILURE",
      u"EN_INVALID_INPUT_PARAMETER",
      u"EN_INVALID_STATE",
      u"EN_MEMORY_ALLOCATION_FAILED",
      u"EN_SYSTEM_CALL_FAILED",
      u"EN_SCSI_TRANSPORT_FAILED",
      u"EN_SCSI_DEVICE_BUSY",
      u"EN_SCSI_CDB_FAILED",
      u"EN_SCSI_DEVICE_INVALID_TYPE",
      u"EN_INVALID_RESPONSE",
      u"EN_BUFFER_UNDERRUN",
      u"EN_INVALID_EXCEPTION",
      u"EN_ACCESS_TO_FEATURE_DENIED",
      u"EN_USER_EXCEPTION",
      u"EN_PATH_TOO_LONG",
      u"EN_UNDER_CONSTRUCTION",
      u"EN_NOT_FOUND",
      u"EN_FILE_TOO_BIG",
      u"EN_NOT_IMPLEMENTED",
      u"EN_RANGE",
  };
  // std::size(kNames) is 21, so any code from 21 up gets the fallback text instead of a read past
  // the array. Because DWORD is unsigned, a negative value passed in becomes a large code and
  // falls here too.
  return code < std::size(kNames) ? kNames[code] : u"Unkonw error";
}

}  // namespace zvlib
