// Autoplay suppression while a copy engine lives: an IQueryCancelAutoPlay object that cancels
// every autoplay, registered in the Running Object Table under a class moniker of
// CLSID_QueryCancelAutoPlay. The registration is process-wide: the first copy engine that finds
// it free registers, the first one destroyed while it stands revokes it.
#pragma once

#include "win/shell.h"
#include "win/types.h"

namespace zvfilecopier {

class CQueryCancelAutoplay final : public IQueryCancelAutoPlay {
 public:
  CQueryCancelAutoplay() = default;
  CQueryCancelAutoplay(const CQueryCancelAutoplay&) = delete;
  CQueryCancelAutoplay& operator=(const CQueryCancelAutoplay&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // S_FALSE whatever it is given: the autoplay is cancelled.
  HRESULT AllowAutoPlay(LPCWSTR pszPath, DWORD dwContentType, LPCWSTR pszLabel, DWORD dwSerialNumber) override;

 private:
  ~CQueryCancelAutoplay() = default;
  LONG m_cRef = 1;
};

// The process-wide registration record.
struct AutoplayRegistration {
  bool registered = false;
  DWORD cookie = 0;
};
AutoplayRegistration& AutoplayRecord();

// Windows newer than the first release of Windows 2000 (NT 5.0 build 2195).
bool IsWindows2000OrLater();
HRESULT RegisterAutoplayBlocker();
// Revokes the record's registration; always S_OK.
HRESULT RevokeAutoplayBlocker();

// What a copy engine does at its initialisation and in its destructor with its configuration's
// DisableAutoplay.
void SuppressAutoplayAtInit(bool disableAutoplay);
void RestoreAutoplayAtExit(bool disableAutoplay);

}  // namespace zvfilecopier
