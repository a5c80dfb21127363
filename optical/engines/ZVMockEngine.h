// The mock engine: one drive, B:, whose writer answers every drive operation with success without
// touching a drive; the writer base still builds images and verifies by reading drive B:.
#pragma once

#include "optical/ZVODDManager.h"
#include "optical/ZVWriter.h"

namespace zvlib {

class CZVMockWriter : public CZVWriter {
 public:
  CZVMockWriter();

  HRESULT IsBurnOnTheFlyAvailable() override { return S_OK; }

 protected:
  HRESULT DoIsMediaIn() override { return S_OK; }
  HRESULT DoVerifyFile(const WCHAR*) override { return S_OK; }
  HRESULT DoFormatRW(LONG) override { return S_OK; }
  HRESULT DoGetMediaInfo(ZVODDMediaInfo* outInfo) override;
  HRESULT DoOpenTray() override { return S_OK; }
  HRESULT DoCloseTray() override { return S_OK; }
  HRESULT DoLockTray() override { return S_OK; }
  HRESULT DoUnlockTray() override { return S_OK; }
  HRESULT DoUserCancel() override { return S_OK; }
  HRESULT DoBurnISOImage(const WCHAR*, LONG) override { return S_OK; }
  HRESULT DoBurnOnTheFly(const ZVPathList&, const ZVPathList&, const CZVString&, const CZVString&) override {
    return S_OK;
  }
};

class CZVMockManager : public CZVODDManager {
 public:
  HRESULT DetectWriters() override;
  HRESULT CreateManager() override { return S_OK; }
  HRESULT UnloadManager() override { return S_OK; }
  HRESULT DestroyManager() override { return S_OK; }
};

}  // namespace zvlib
