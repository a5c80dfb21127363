// The CL burning engine: its library "CBS.dll", an in-process COM server loaded from the module
// folder without registration; the manager that finds the drives it writes with; and the writer
// that burns an image, verifies it by checksums, erases rewritable discs and moves the tray.
#pragma once

#include <utility>
#include <vector>

#include "optical/ZVODDManager.h"
#include "optical/ZVWriter.h"
#include "vendor/cl.h"

namespace zvlib {

// Loads one in-process COM server from a file and creates its objects through its class factory.
class CComDllLoader {
 public:
  // The result (S_OK once the file loaded with both entry points, else E_FAIL) goes to outResult.
  CComDllLoader(const WCHAR* fileName, HRESULT* outResult);
  CComDllLoader(const CComDllLoader&) = delete;
  CComDllLoader& operator=(const CComDllLoader&) = delete;

  HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out);
  // Frees the module when it says that it can be unloaded.
  void Unload();

 private:
  HMODULE m_hModule = nullptr;
  LPFNGETCLASSOBJECT m_pGetClassObject = nullptr;
  LPFNCANUNLOADNOW m_pCanUnloadNow = nullptr;
  HRESULT m_hrLoad = E_FAIL;
};

class CZVCLManager : public CZVODDManager {
 public:
  CZVCLManager() = default;
  ~CZVCLManager() override;
  HRESULT DetectWriters() override;
  HRESULT CreateManager() override { return S_OK; }
  HRESULT UnloadManager() override;
  HRESULT DestroyManager() override { return S_OK; }

 private:
  ICLEngine* m_pEngine = nullptr;
  CComDllLoader* m_pLoader = nullptr;
  LONG m_bLoaded = 0;
};

class CZVCLWriter : public CZVWriter {
 public:
  // Takes over the reference to `drive`; borrows `engine`, which must outlive the writer.
  CZVCLWriter(ICLEngine* engine, ICLDrive* drive);
  ~CZVCLWriter() override;

  // The drive's current write speed.
  virtual HRESULT GetSpeed(double* outSpeed);
  // Sets the write speed when the drive lists one at least as fast; the speed in force comes back.
  virtual HRESULT SetSpeed(double requested, double* outSpeed);

 protected:
  HRESULT DoVerifyFile(const WCHAR* imagePath) override;
  HRESULT DoFormatRW(LONG quick) override;
  HRESULT DoGetMediaInfo(ZVODDMediaInfo* outInfo) override;
  HRESULT DoOpenTray() override;
  HRESULT DoCloseTray() override;
  HRESULT DoLockTray() override;
  HRESULT DoUnlockTray() override;
  HRESULT DoUserCancel() override { return S_OK; }
  HRESULT DoBurnISOImage(const WCHAR* imagePath, LONG closeDisc) override;

 private:
  class ServiceScope;
  // One tray movement: 1 eject, 0 load.
  HRESULT MoveTray(LONG eject);
  // Attaches the drive to the operation's service and mounts the disc; logs what failed.
  HRESULT OpenService(ServiceScope& scope);
  // The same after checking that there are a drive and a service.
  HRESULT BeginServiceOperation(ServiceScope& scope);
  // Polls the job of `service` until it ends, pausing `waitMs` on the clock before each answer
  // (also when the library comes back at once); `onAnswer` sees each running answer and says
  // whether to ask the job to stop.
  template <class OnAnswer>
  static void PollJob(ICLService* service, LONG waitMs, OnAnswer onAnswer);
  // Follows a started checksum job as verification progress from `offset` on, then reads its
  // checksum; a failed job is reported and answered.
  HRESULT ChecksumJob(ICLService* service, LONG offset, ULONGLONG* outChecksum);

  ICLService* m_pService = nullptr;
  ICLEngine* m_pEngine;
  LONG m_bLocked = 0;
  ICLDrive* m_pDrive;
  LONG m_nSpeed = 0;
  std::vector<std::pair<ULONG, DWORD>> m_MediaTable;
};

// The name of a library code for messages: "E_BURN_FAIL_020B", or "Unknown error".
const WCHAR* CLErrorName(HRESULT code);
// The model name of an inquiry record: vendor, product and revision joined, each read within its
// field.
CZVString CLInquiryModelName(const CLInquiry& record);

}  // namespace zvlib
