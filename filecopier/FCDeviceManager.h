// FCDeviceManager: what the copy engine asks of the device manager that owns its targets and the
// burning-engine manager. The engine keeps one and reaches the targets only through it, so a
// session can be driven over any list of targets.
#pragma once

#include <cstddef>

#include "win/types.h"

namespace zvfilecopier {

class FCObserver;
class ZVDevice;
class ZVDeviceInfo;
struct FCConfig;

class FCDeviceManager {
 public:
  virtual ~FCDeviceManager() = default;

  // Keeps the configuration (borrowed), selects its primary burning engine and enumerates the
  // drives, deleting the devices of the previous enumeration. E_INVALIDARG for null.
  virtual HRESULT Initialize(FCConfig* inConfig) = 0;
  // The operations that take the current device and give a new one may delete the current
  // device: the caller drops it before the call and keeps only `outNew`, which is the device that
  // stands for it afterwards (the current one when nothing was deleted), or null when it is gone.

  // Enumerates again and finds the current device's drive in the new list: `outNew` is that
  // device, or null when the drive is gone. 0x800400CF without an observer.
  virtual HRESULT RefreshDeviceList(ZVDevice* inCurrent, ZVDevice*& outNew) = 0;
  // The device's description after its refresh; E_INVALIDARG beyond the list.
  virtual HRESULT GetDeviceInfo(std::size_t inIndex, ZVDeviceInfo& outInfo) = 0;
  // The device at that index; null and E_INVALIDARG beyond the list.
  virtual HRESULT GetDevice(ZVDevice*& outDevice, std::size_t inIndex) = 0;
  virtual std::size_t GetDeviceCount() const = 0;
  // Kept and handed to every device.
  virtual void SetObserver(FCObserver* inObserver) = 0;
  // The first device with that drive letter, or null.
  virtual ZVDevice* FindDeviceByLetter(WCHAR inLetter) = 0;
  // Re-creates the devices on the configuration's failover engine; `outNew` is the current
  // device's drive in the new list.
  virtual HRESULT LoadFailOverEngine(ZVDevice* inCurrent, ZVDevice*& outNew) = 0;
  // Switches to the engine configured for the loaded media kind when it differs from the engine
  // in use; `outDevice` is the current device again (re-created after a switch).
  virtual HRESULT SelectEngineForMedia(ZVDevice*& outDevice, DWORD inMediaFlags, ZVDevice* inCurrent) = 0;
  // Hands an optical device the configuration's choice between its burn flows (the device
  // manager knows its optical devices); other devices are left alone.
  virtual void SetOpticalTargetSwitch(ZVDevice* inDevice, bool inSwitch) = 0;
  // False when optical drives are wanted and neither configured burning engine could be loaded
  // (what a failed Initialize then lacked).
  virtual bool HasBurningEngine() const { return true; }
};

}  // namespace zvfilecopier
