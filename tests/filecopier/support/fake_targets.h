// A scripted target and a device manager over a fixed list of them, for driving the copy engine
// without drives: each target answers its copy interface from fields a test sets, counts the
// calls it receives, and copies nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filecopier/FCDeviceManager.h"
#include "filecopier/ZVSessionDBManager.h"
#include "filecopier/targets/ZVDevice.h"
#include "win/errors.h"

namespace zvtesting {

class FakeTarget : public zvfilecopier::ZVDevice {
 public:
  FakeTarget(DeviceInfoTypeEnum type, WCHAR letter, LONGLONG capacityMB, LONGLONG freeMB) {
    m_Info.m_Type = type;
    m_Info.m_DeviceLetter = letter;
    m_Info.m_Capacity = capacityMB;
    m_Info.m_AvailableSpace = freeMB;
    m_Info.m_Name = u"Fake Drive";
  }

  HRESULT MapSourcePath(const wstring16& in, wstring16& out) override {
    out = in;
    return S_OK;
  }
  HRESULT GetSourceSize(const wstring16&, LONGLONG& outSize) override {
    outSize = 0;
    return S_OK;
  }
  HRESULT CheckAccess() override { return accessResult; }
  zvfilecopier::ZVDevice* GetDevice() override { return this; }
  zvfilecopier::ZVITarget* GetTargetInterface() override { return this; }
  HRESULT RefreshInfo() override { return S_OK; }

  HRESULT begin() override { ++begins; return S_OK; }
  HRESULT end() override { ++ends; return S_OK; }
  bool CanBeBootable() override { return m_Info.m_Type != DEVICE_TYPE_LOCAL_HARD_DRIVE; }
  bool IsOpticalDrive() override { return m_Info.m_Type == DEVICE_TYPE_OPTICAL_DEVICE; }
  HRESULT Copy(const zvfilecopier::PathVector& inSources, const zvfilecopier::PathVector&,
               zvfilecopier::SkippedFiles& ioSkipped, int, const wstring16& inVolumeName, const wstring16&,
               bool inCommitEachFile) override {
    copied.push_back(inSources);
    for (const wstring16& source : inSources)
      for (const wstring16& s : skip)
        if (s == source) ioSkipped.insert(source);
    volumeNames.push_back(inVolumeName);
    if (m_bCancel) return static_cast<HRESULT>(0x800400F1);
    HRESULT hr = S_OK;
    if (!copyResults.empty()) {
      hr = copyResults.front();
      copyResults.erase(copyResults.begin());
    }
    // A disk target commits each file it wrote when the medium will not be verified.
    if (SUCCEEDED(hr) && inCommitEachFile && m_pDBSessionManager)
      for (const wstring16& source : inSources)
        if (!ioSkipped.count(source)) m_pDBSessionManager->CommitFile(m_CurrentMediaNumber, source);
    return hr;
  }
  HRESULT Verify(const zvfilecopier::PathVector&, const zvfilecopier::PathVector&, zvfilecopier::SkippedFiles&,
                 int) override {
    ++verifies;
    if (verifyResults.empty()) return S_OK;
    const HRESULT hr = verifyResults.front();
    verifyResults.erase(verifyResults.begin());
    return hr;
  }
  HRESULT Prepare() override { return prepareResult; }
  HRESULT SetBootable(bool mustBe, const wstring16& path, bool, bool, bool) override {
    m_bBootable = mustBe;
    m_BootPath = path;
    return S_OK;
  }
  LONGLONG GetCapacity() override { return m_Info.m_Capacity; }
  LONGLONG GetAvailableSpace() override { return m_Info.m_AvailableSpace; }
  bool HasTray() override { return IsOpticalDrive(); }
  bool IsLoadedMediaRewritable() override { return false; }
  HRESULT Validate() override {
    if (validateResults.empty()) return validateResult;
    const HRESULT hr = validateResults.front();
    validateResults.erase(validateResults.begin());
    return hr;
  }
  bool HasUnlimitedSpace() override {
    return m_Info.m_Type == DEVICE_TYPE_OPTICAL_DEVICE ||
           m_Info.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE;
  }
  HRESULT SetCancel(bool inCancel) override {
    m_bCancel = inCancel;
    ++cancels;
    return S_OK;
  }
  HRESULT UnlockDrive() override { ++unlocks; return S_OK; }
  HRESULT WaitForMedia(int, bool, int* outMediaType, int* outMediaStatus) override {
    if (!IsOpticalDrive()) return E_NOTIMPL;
    *outMediaType = static_cast<int>(m_Info.m_LoadedMediaType);
    *outMediaStatus = 1;
    return waitResult;
  }
  HRESULT LockDrive() override { ++locks; return S_OK; }
  HRESULT WaitMedia(zvlib::ZVODDMediaInfo* outInfo) override {
    ++waits;
    // A medium found fills the record, as the writer's wait does.
    if (outInfo && SUCCEEDED(waitResult)) *outInfo = {static_cast<LONG>(m_Info.m_LoadedMediaType), 1};
    return waitResult;
  }
  HRESULT SetDeviceParameter(int inIndex, const zvfilecopier::GenericParam&) override {
    lastParameter = inIndex;
    return S_OK;
  }

  HRESULT accessResult = S_OK;
  HRESULT prepareResult = S_OK;
  HRESULT validateResult = S_OK;
  HRESULT waitResult = S_OK;  // the optical medium waits
  std::vector<HRESULT> copyResults;    // answers of the next Copy calls, then S_OK
  std::vector<HRESULT> verifyResults;  // the same for Verify
  std::vector<HRESULT> validateResults;  // the next Validate calls, then validateResult
  std::vector<wstring16> skip;           // sources the client chooses not to copy
  std::vector<zvfilecopier::PathVector> copied;
  std::vector<wstring16> volumeNames;
  int begins = 0, ends = 0, verifies = 0, cancels = 0, unlocks = 0, waits = 0, locks = 0, lastParameter = -1;
};

// The engine's device manager over targets made by the test (scripted or real ones); Initialize
// keeps them (a real enumeration would make new ones) unless `initializeResult` fails.
class FakeDeviceManager : public zvfilecopier::FCDeviceManager {
 public:
  template <class T>
  T* Add(std::unique_ptr<T> target) {
    T* added = target.get();
    targets.push_back(std::move(target));
    return added;
  }

  HRESULT Initialize(zvfilecopier::FCConfig* inConfig) override {
    ++initializations;
    return inConfig ? initializeResult : E_INVALIDARG;
  }
  HRESULT RefreshDeviceList(zvfilecopier::ZVDevice* inCurrent, zvfilecopier::ZVDevice*& outNew) override {
    outNew = inCurrent;
    if (!observer) return static_cast<HRESULT>(0x800400CF);
    observer->DeviceListHasChanged();
    outNew = inCurrent && inCurrent->m_Info.m_DeviceLetter != goneLetter
                 ? FindDeviceByLetter(inCurrent->m_Info.m_DeviceLetter)
                 : nullptr;
    if (inCurrent && !outNew) observer->TargetDeviceNotAvailable();
    return S_OK;
  }
  HRESULT GetDeviceInfo(std::size_t inIndex, zvfilecopier::ZVDeviceInfo& outInfo) override {
    if (inIndex >= targets.size()) return E_INVALIDARG;
    outInfo = targets[inIndex]->m_Info;
    return S_OK;
  }
  HRESULT GetDevice(zvfilecopier::ZVDevice*& outDevice, std::size_t inIndex) override {
    outDevice = inIndex < targets.size() ? targets[inIndex].get() : nullptr;
    return outDevice ? S_OK : E_INVALIDARG;
  }
  std::size_t GetDeviceCount() const override { return targets.size(); }
  void SetObserver(zvfilecopier::FCObserver* inObserver) override {
    observer = inObserver;
    for (auto& t : targets) t->m_Observer = inObserver;
  }
  zvfilecopier::ZVDevice* FindDeviceByLetter(WCHAR inLetter) override {
    for (auto& t : targets)
      if (t->m_Info.m_DeviceLetter == inLetter) return t.get();
    return nullptr;
  }
  HRESULT LoadFailOverEngine(zvfilecopier::ZVDevice* inCurrent, zvfilecopier::ZVDevice*& outNew) override {
    ++failovers;
    outNew = failoverTarget ? failoverTarget : inCurrent;
    return outNew ? S_OK : E_FAIL;
  }
  HRESULT SelectEngineForMedia(zvfilecopier::ZVDevice*& outDevice, DWORD, zvfilecopier::ZVDevice* inCurrent) override {
    outDevice = inCurrent;
    return S_OK;
  }
  void SetOpticalTargetSwitch(zvfilecopier::ZVDevice*, bool inSwitch) override { opticalSwitch = inSwitch ? 1 : 0; }

  std::vector<std::unique_ptr<zvfilecopier::ZVDevice>> targets;
  zvfilecopier::FCObserver* observer = nullptr;
  zvfilecopier::ZVDevice* failoverTarget = nullptr;
  WCHAR goneLetter = 0;  // the drive a new enumeration no longer finds
  HRESULT initializeResult = S_OK;
  int initializations = 0, failovers = 0, opticalSwitch = -1;
};

}  // namespace zvtesting
