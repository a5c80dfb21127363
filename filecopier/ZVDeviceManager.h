// ZVDeviceManager: builds and owns the copy engine's possible targets (one disk target per usable
// partition of the machine's disks, one optical target per writer of the burning engine in use,
// the network entry) and the engine manager of that engine; switches engines and finds the copy
// engine's target again in every new list.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "filecopier/FCDeviceManager.h"
#include "filecopier/ZVDeviceInfo.h"
#include "win/types.h"

namespace zvlib {
class CZVODDManager;
}  // namespace zvlib

namespace zvfilecopier {

class ZVDeviceManager : public FCDeviceManager {
 public:
  ZVDeviceManager();
  ZVDeviceManager(const ZVDeviceManager&) = delete;
  ZVDeviceManager& operator=(const ZVDeviceManager&) = delete;
  // Deletes the devices, then releases the engine manager their writers belong to.
  ~ZVDeviceManager() override;

  HRESULT Initialize(FCConfig* inConfig) override;
  // With optical targets allowed, creates the engine manager of `inEngine` (with `inFallback`,
  // of the configuration's secondary engine when that fails; E_FAIL when none could be created),
  // then enumerates the drives.
  HRESULT Initialize(int inEngine, bool inFallback);
  // Replaces the engine manager with one of `inEngine`, which becomes the current engine even when
  // no manager could be created (E_FAIL then).
  HRESULT SelectManagerType(int inEngine);
  // Deletes every device and enumerates the drives again.
  HRESULT RefreshDriveList();
  HRESULT RefreshDeviceList(ZVDevice* inCurrent, ZVDevice*& outNew) override;
  HRESULT GetDeviceInfo(std::size_t inIndex, ZVDeviceInfo& outInfo) override;
  HRESULT GetDevice(ZVDevice*& outDevice, std::size_t inIndex) override;
  std::size_t GetDeviceCount() const override { return m_Devices.size(); }
  void SetObserver(FCObserver* inObserver) override;
  // Letter 0 names no drive (a partition without a letter, the network entry): null.
  ZVDevice* FindDeviceByLetter(WCHAR inLetter) override;
  ZVDevice* FindDeviceByLetter(const ZVDeviceInfo& inInfo) { return FindDeviceByLetter(inInfo.m_DeviceLetter); }
  HRESULT LoadFailOverEngine(ZVDevice* inCurrent, ZVDevice*& outNew) override;
  // Re-creates the devices on `inEngine` and finds the current target again, with its per-medium
  // values, its optical burn settings and its boot setting. `outNew` is null whenever the
  // current device is no longer in the list (0x800400FD, or E_FAIL when the engine failed).
  HRESULT SwitchEngine(int inEngine, ZVDevice* inCurrent, ZVDevice*& outNew);
  HRESULT SelectEngineForMedia(ZVDevice*& outDevice, DWORD inMediaFlags, ZVDevice* inCurrent) override;
  void SetOpticalTargetSwitch(ZVDevice* inDevice, bool inSwitch) override;

  // Capacity (MB), label and single flag of the first known media kind of `inMediaFlags`.
  static HRESULT GetMediaSizeForType(LONGLONG& outSizeMB, wstring16& outLabel, DWORD& outFlag,
                                     const FCConfig* inConfig, DWORD inMediaFlags);

  int GetCurrentEngine() const { return m_CurrentEngine; }
  zvlib::CZVODDManager* GetODDManager() const { return m_ZVODDManager; }
  bool HasBurningEngine() const override;

 private:
  // What a target carries over to the device that replaces it in a new list.
  struct SavedTarget;
  // The device of the new list that stands for the saved target: an optical target by its drive
  // letter, a disk target by its disk and partition numbers, the network entry as the network
  // entry; null when there is none.
  ZVDevice* FindAgain(const ZVDeviceInfo& inSaved);
  // Re-applies the saved boot setting (a bootable one only where the device can be bootable).
  void RestoreBootSetting(ZVDevice* inDevice, const SavedTarget& inSaved);
  void DeleteDevices();
  HRESULT EnumerateDisks();
  HRESULT EnumerateBurners();
  void Append(std::unique_ptr<ZVDevice> inDevice);

  std::vector<std::unique_ptr<ZVDevice>> m_Devices;
  FCConfig* m_pConfig = nullptr;
  zvlib::CZVODDManager* m_ZVODDManager = nullptr;
  int m_CurrentEngine = -1;
  FCObserver* m_Observer = nullptr;
  unsigned m_ListGeneration = 0;  // counts the deletions of the list
};

}  // namespace zvfilecopier
