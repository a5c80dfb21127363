// The device manager: enumeration of the disks the machine lists, of the writers of the burning
// engine in use and of the network entry; engine selection, switch and failover; finding the copy
// engine's target again after a new enumeration. Sections: helpers; life; enumeration; the
// device list; engines.
#include "filecopier/ZVDeviceManager.h"

#include <algorithm>
#include <exception>

#include "disks/ZVDisk.h"
#include "filecopier/FCConfig.h"
#include "filecopier/FCObserver.h"
#include "filecopier/fcresults.h"
#include "filecopier/fctexts.h"
#include "filecopier/mediakinds.h"
#include "filecopier/targets/ZVHDDDevice.h"
#include "filecopier/targets/ZVODDDevice.h"
#include "foundation/ZVLog.h"
#include "foundation/ZVSystem.h"
#include "optical/ZVODDManager.h"
#include "sim/burner.h"
#include "win/errors.h"

namespace zvfilecopier {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

// Hands hr to the log's exit record and returns what Exiting gives back, cast to HRESULT. Each
// "return Exit(...)" therefore closes the Entering record of its method.
HRESULT Exit(HRESULT hr) { return static_cast<HRESULT>(Log().Exiting(static_cast<int>(hr))); }

// More writers than this is taken for an engine that answers nonsense.
constexpr unsigned kMaxWriters = 1000;

// The engine of the module "ZVODDIM2.DLL" over libburn: the only one that reaches the real drives a
// machine names (<burner>), whatever engine the configuration asks for.
constexpr int kBurnModuleEngine = 16;
// Engine 0 is never replaced. Any other engine becomes kBurnModuleEngine whenever zvsim lists a
// burner, so a request for engine 3 becomes 16. Initialize and SelectEngineForMedia both map
// through here, so m_CurrentEngine holds the mapped value.
int EngineReachingTheDrives(int inEngine) {
  return inEngine != 0 && !zvsim::ListBurners().empty() ? kBurnModuleEngine : inEngine;
}

// The two kinds that FindAgain matches by disk and partition number rather than by letter.
bool IsDiskTarget(DeviceInfoTypeEnum inType) {
  return inType == DEVICE_TYPE_LOCAL_HARD_DRIVE || inType == DEVICE_REMOVABLE_USB_DEVICE;
}

}  // namespace

// ---- helpers

struct ZVDeviceManager::SavedTarget {
  // A copy taken before the list is rebuilt, so it outlives the device it came from.
  ZVDeviceInfo info;
  bool bootable = false;
  wstring16 bootPath;
  bool firstMediaOnly = true;
  // The per-medium values the copy engine set before the last medium.
  LONGLONG mediaSizeMB = 0;
  LONGLONG plannedMediumMB = 0;
  ZVSessionDBManager* database = nullptr;
  int mediaNumber = 0;
  // The address of the caller's finder pointer, copied as is; the finder itself is not owned here.
  TmpFolderFinder** finder = nullptr;
  // The burn settings of an optical target: what its first disc fixed for the following ones.
  bool optical = false;
  DWORD validatedMediaType = 0;
  LONGLONG validatedAvailableSpace = 0;
  // Defaults to all flags. It is restored only when both the saved and the found device are
  // optical.
  DWORD acceptedMedia = 0xFFFFFFFF;

  // A letter a bootable preparation defined: it stays while the target is found again.
  std::shared_ptr<TemporaryLetter> temporaryLetter;

  // Captures everything before RefreshDriveList destroys the device. A device without a target
  // interface keeps the boot and medium defaults.
  explicit SavedTarget(ZVDevice* inDevice) : info(inDevice->m_Info) {
    // Sharing the letter object keeps it alive after the old ZVHDDDevice is destroyed.
    if (auto* hdd = dynamic_cast<ZVHDDDevice*>(inDevice)) temporaryLetter = hdd->m_TemporaryLetter;
    ZVITarget* target = inDevice->GetTargetInterface();
    if (target) {
      bootable = target->IsBootable();
      bootPath = target->GetBootPath();
      mediaSizeMB = target->m_MediaSizeMB;
      plannedMediumMB = target->m_PlannedMediumMB;
    }
    firstMediaOnly = inDevice->m_bFirstMediaOnly;
    database = inDevice->m_pDBSessionManager;
    mediaNumber = inDevice->m_CurrentMediaNumber;
    finder = inDevice->m_ppTmpFolderFinder;
    if (const auto* odd = dynamic_cast<const ZVODDDevice*>(inDevice)) {
      optical = true;
      validatedMediaType = odd->m_ValidatedMediaType;
      validatedAvailableSpace = odd->m_ValidatedAvailableSpace;
      acceptedMedia = odd->m_AcceptedMedia;
    }
  }

  // Only SwitchEngine calls this; RefreshDeviceList restores just the boot setting.
  void RestoreMediumValues(ZVDevice* inDevice) const {
    if (ZVITarget* target = inDevice->GetTargetInterface()) {
      target->m_MediaSizeMB = mediaSizeMB;
      target->m_PlannedMediumMB = plannedMediumMB;
    }
    inDevice->m_pDBSessionManager = database;
    inDevice->m_CurrentMediaNumber = mediaNumber;
    inDevice->m_ppTmpFolderFinder = finder;
    auto* odd = dynamic_cast<ZVODDDevice*>(inDevice);
    if (optical && odd) {
      odd->m_ValidatedMediaType = validatedMediaType;
      odd->m_ValidatedAvailableSpace = validatedAvailableSpace;
      odd->m_AcceptedMedia = acceptedMedia;
    }
  }
};

// Returns the first match in list order. An optical target matches by its nonzero drive letter,
// and the network target matches the network entry. A disk target matches any local or USB entry
// with the same disk and partition number. A saved target of any other type never matches.
ZVDevice* ZVDeviceManager::FindAgain(const ZVDeviceInfo& inSaved) {
  for (const auto& device : m_Devices) {
    const ZVDeviceInfo& info = device->m_Info;
    switch (inSaved.m_Type) {
      case DEVICE_TYPE_OPTICAL_DEVICE:
        if (info.m_Type == DEVICE_TYPE_OPTICAL_DEVICE && inSaved.m_DeviceLetter &&
            info.m_DeviceLetter == inSaved.m_DeviceLetter)
          return device.get();
        break;
      case DEVICE_TYPE_NETWORK_HARD_DRIVE:
        if (info.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE) return device.get();
        break;
      default:
        // The drive letter of a disk target can be missing or change; its place on the disks cannot.
        if (IsDiskTarget(inSaved.m_Type) && IsDiskTarget(info.m_Type) && info.m_DiskNumber == inSaved.m_DiskNumber &&
            info.m_PartitionNumber == inSaved.m_PartitionNumber)
          return device.get();
        break;
    }
  }
  return nullptr;
}

void ZVDeviceManager::RestoreBootSetting(ZVDevice* inDevice, const SavedTarget& inSaved) {
  // The temporary letter is handed back only while it is still the letter the saved description
  // carried.
  if (auto* hdd = dynamic_cast<ZVHDDDevice*>(inDevice); hdd && inSaved.temporaryLetter &&
      inSaved.temporaryLetter->Letter() == inSaved.info.m_DeviceLetter)
    hdd->m_TemporaryLetter = inSaved.temporaryLetter;
  ZVITarget* target = inDevice->GetTargetInterface();
  if (!target) return;
  // A target that was bootable but no longer can be gets a warning and no SetBootable call.
  if (inSaved.bootable && !target->CanBeBootable()) {
    Log().Warning(fctexts::kDMNotBootableAnyMore);
    return;
  }
  target->SetBootable(inSaved.bootable, inSaved.bootPath, inSaved.firstMediaOnly, false, true);
}

// ---- life

ZVDeviceManager::ZVDeviceManager() { Log().Info(fctexts::kDMConstructor); }

ZVDeviceManager::~ZVDeviceManager() {
  Log().Entering(fctexts::kDMDestructor);
  try {
    // Devices are deleted first, while the manager whose address the optical targets hold still
    // exists. Exceptions are logged so none leaves the destructor.
    DeleteDevices();
    zvlib::ReleaseODDManager(&m_ZVODDManager);
  } catch (const std::exception& e) {
    Log().Error(fctexts::kExceptionRaised, e.what());
  }
  Log().Exiting();
}

HRESULT ZVDeviceManager::Initialize(FCConfig* inConfig) {
  Log().Entering(fctexts::kDMInitializeConfig, static_cast<const void*>(inConfig));
  // Without a configuration nothing is changed.
  if (!inConfig) return Exit(E_INVALIDARG);
  m_pConfig = inConfig;
  // Starts with the primary engine and falls back to the secondary one when it fails.
  return Exit(Initialize(m_pConfig->Primary, true));
}

HRESULT ZVDeviceManager::Initialize(int inEngine, bool inFallback) {
  Log().Entering(fctexts::kDMInitialize, inEngine, static_cast<int>(inFallback));
  // Without a configuration, or when it forbids optical targets, no engine is selected and only
  // the list is refreshed.
  if (m_pConfig && m_pConfig->AllowODD) {
    if (FAILED(SelectManagerType(EngineReachingTheDrives(inEngine))) && inFallback)
      SelectManagerType(EngineReachingTheDrives(m_pConfig->Secondary));
    // When no manager could be made, the list is not rebuilt and m_ListGeneration stays the same.
    // SwitchEngine relies on this to keep its current device.
    if (!m_ZVODDManager) return Exit(E_FAIL);
  }
  return Exit(RefreshDriveList());
}

// True when no burning engine is called for, or when one exists.
bool ZVDeviceManager::HasBurningEngine() const { return !m_pConfig || !m_pConfig->AllowODD || m_ZVODDManager; }

HRESULT ZVDeviceManager::SelectManagerType(int inEngine) {
  Log().Entering(fctexts::kDMSelectManagerType, inEngine);
  // The old manager is released before the new one is made, so a failed creation leaves none.
  // m_CurrentEngine is set even then.
  zvlib::ReleaseODDManager(&m_ZVODDManager);
  m_ZVODDManager = zvlib::CreateODDManager(inEngine);
  Log().Info(fctexts::kDMManagerPointer, static_cast<const void*>(m_ZVODDManager));
  m_CurrentEngine = inEngine;
  return Exit(m_ZVODDManager ? S_OK : E_FAIL);
}

// ---- enumeration

void ZVDeviceManager::DeleteDevices() {
  m_Devices.clear();
  // Bumped on each clear so SwitchEngine can tell whether the list was rebuilt, and with it
  // whether its device pointers are still valid.
  ++m_ListGeneration;
}

void ZVDeviceManager::Append(std::unique_ptr<ZVDevice> inDevice) {
  // Each device's index is its position in m_Devices.
  inDevice->m_Info.m_Index = static_cast<DWORD>(m_Devices.size());
  m_Devices.push_back(std::move(inDevice));
}

HRESULT ZVDeviceManager::RefreshDriveList() {
  Log().Entering(fctexts::kDMRefreshDriveList);
  // Every earlier device pointer dies here. If disk enumeration fails, the list keeps only what
  // was appended before the failure.
  DeleteDevices();
  HRESULT hr = EnumerateDisks();
  if (FAILED(hr)) return Exit(hr);
  if (m_pConfig && m_pConfig->AllowODD) {
    Log().Step(fctexts::kDMStepEnumerateBurners);
    // Writers are enumerated only when an engine manager exists; with none, the list holds no
    // optical targets.
    if (m_ZVODDManager) {
      hr = EnumerateBurners();
      if (FAILED(hr)) return Exit(hr);
    }
  }
  if (m_pConfig && m_pConfig->AllowNetwork) {
    // The network entry always comes last and carries -1 for both sizes.
    auto network = std::make_unique<ZVHDDDevice>(DEVICE_TYPE_NETWORK_HARD_DRIVE);
    network->m_pDeviceManager = this;
    network->m_pFakeSwitches = m_pConfig;
    network->m_Observer = m_Observer;
    network->m_Info.m_Capacity = -1;
    network->m_Info.m_AvailableSpace = -1;
    network->m_Info.m_MediaStatus = 0;
    network->m_Info.m_LoadedMediaText = fctexts::kNetworkDrive;
    Append(std::move(network));
  }
  return Exit(S_OK);
}

HRESULT ZVDeviceManager::EnumerateDisks() {
  Log().Step(fctexts::kDMStepEnumerateDisks);
  // Only the disks the machine lists: a disk number that is not there is never opened.
  zvlib::CZVSystem system;
  system.EnumerateDisks();
  std::vector<DWORD> numbers;
  for (const zvlib::ZVDiskInterfaceInfo& listed : system.m_Disks) numbers.push_back(listed.DeviceNumber);
  std::sort(numbers.begin(), numbers.end());
  // A disk the system lists more than once is opened once: numbers {1, 0, 1} become {0, 1}.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

  for (DWORD number : numbers) {
    zvlib::CZVDisk disk;
    disk.m_DiskNumber = number;
    // A disk that cannot be opened or read is skipped rather than treated as an error.
    if (!disk.Open() || !disk.Enumerate()) {
      Log().Info(fctexts::kDMDiskSkipped, number);
      continue;
    }
    // The type is chosen once per disk: IDE or SCSI gives a local hard drive, anything else a
    // removable USB device.
    const DeviceInfoTypeEnum type = disk.IsIdeOrScsi() ? DEVICE_TYPE_LOCAL_HARD_DRIVE : DEVICE_REMOVABLE_USB_DEVICE;
    for (DWORD i = 0; i < disk.GetPartitionCount(); ++i) {
      zvlib::CZVPartition partition = disk.GetPartition(i);
      // Empty, container and unallocated partitions get no entry.
      if (partition.IsEmpty() || partition.IsContainer() || partition.m_Unallocated) continue;
      auto device = std::make_unique<ZVHDDDevice>(type);
      device->m_pDeviceManager = this;
      device->m_pFakeSwitches = m_pConfig;
      device->m_Observer = m_Observer;
      device->m_Info.m_LoadedMediaText = fctexts::kHardDrive;
      const HRESULT described = ZVHDDDevice::DescribePartition(disk, partition, device->m_Info);
      // A failed disk test ends the enumeration at once, and devices appended so far stay in the
      // list.
      if (described == ERROR_DISK_TEST) {
        Log().Error(fctexts::kDMDiskTestFailed, number);
        return ERROR_DISK_TEST;
      }
      // Incomplete volume facts are logged, and the device is still listed.
      if (described == S_FALSE) Log().Error(fctexts::kDMVolumeInformationFailed);
      Append(std::move(device));
    }
  }
  return S_OK;
}

HRESULT ZVDeviceManager::EnumerateBurners() {
  Log().Step(fctexts::kDMStepGetWriterCount);
  const HRESULT refreshed = m_ZVODDManager->RefreshWriters();
  if (FAILED(refreshed)) {
    Log().Error(fctexts::kDMRefreshFailed, static_cast<DWORD>(refreshed));
    return E_FAIL;
  }
  const unsigned count = m_ZVODDManager->GetWriterCount();
  Log().Info(fctexts::kDMWriterCount, count);
  // An implausible count fails the whole enumeration before any writer is listed.
  if (count > kMaxWriters) {
    Log().Error(fctexts::kDMTooManyWriters);
    return E_FAIL;
  }
  for (unsigned i = 0; i < count; ++i) {
    Log().Info(fctexts::kDMGetWriter, i);
    zvlib::CZVWriter* writer = m_ZVODDManager->GetWriter(i);
    Log().Info(fctexts::kDMWriter, static_cast<const void*>(writer));
    // A missing writer is skipped, so indices stay dense.
    if (!writer) continue;
    auto device = std::make_unique<ZVODDDevice>(m_pConfig);
    device->m_pDeviceManager = this;
    device->m_pFakeSwitches = m_pConfig;
    device->m_Observer = m_Observer;
    // The target looks its writer up in whichever manager this pointer holds at each call.
    device->m_ppODDManager = &m_ZVODDManager;
    Log().Info(fctexts::kDMSetManager, static_cast<const void*>(m_ZVODDManager));
    const WCHAR* model = writer->GetModelName();
    device->m_Info.m_Name = model ? model : u"";
    device->m_Info.m_SupportedMedia = writer->GetSupportedMedia();
    device->m_Info.m_DeviceLetter = writer->GetDriveLetter();
    // RefreshInfo fills in the medium facts before the drive is unlocked and listed.
    device->RefreshInfo();
    device->UnlockDrive();
    Append(std::move(device));
  }
  return S_OK;
}

// ---- the device list

HRESULT ZVDeviceManager::RefreshDeviceList(ZVDevice* inCurrent, ZVDevice*& outNew) {
  Log().Entering(fctexts::kDMRefreshDeviceList);
  outNew = inCurrent;
  // Only this early failure leaves outNew as inCurrent.
  if (!m_Observer) {
    Log().Error(fctexts::kInvalidObserver);
    return Exit(ERROR_INVALID_OBSERVER);
  }
  std::unique_ptr<SavedTarget> saved;
  // Saved before the refresh, because the refresh destroys inCurrent.
  if (inCurrent) saved = std::make_unique<SavedTarget>(inCurrent);
  // From here on the current device is gone, whatever the enumeration answers.
  outNew = nullptr;
  const HRESULT hr = RefreshDriveList();
  // Observers hear of the change even when the refresh failed.
  m_Observer->DeviceListHasChanged();
  ZVDevice* found = saved && SUCCEEDED(hr) ? FindAgain(saved->info) : nullptr;
  // When the refresh failed, FindAgain is not tried, so a current target is reported as
  // unavailable too.
  if (saved && !found) {
    Log().Info(fctexts::kDMTargetNotAvailable);
    m_Observer->TargetDeviceNotAvailable();
  }
  // On failure outNew stays null.
  if (FAILED(hr)) return Exit(E_FAIL);
  if (found) {
    RestoreBootSetting(found, *saved);
    outNew = found;
  }
  return Exit(S_OK);
}

HRESULT ZVDeviceManager::GetDeviceInfo(std::size_t inIndex, ZVDeviceInfo& outInfo) {
  if (inIndex >= m_Devices.size()) return E_INVALIDARG;
  // The info is refreshed before it is copied out, so callers get current sizes and media.
  m_Devices[inIndex]->RefreshInfo();
  outInfo = m_Devices[inIndex]->m_Info;
  return S_OK;
}

HRESULT ZVDeviceManager::GetDevice(ZVDevice*& outDevice, std::size_t inIndex) {
  // An out-of-range index gives null and E_INVALIDARG.
  outDevice = inIndex < m_Devices.size() ? m_Devices[inIndex].get() : nullptr;
  return outDevice ? S_OK : E_INVALIDARG;
}

void ZVDeviceManager::SetObserver(FCObserver* inObserver) {
  m_Observer = inObserver;
  // Devices made later take m_Observer when they are created.
  for (const auto& device : m_Devices) device->m_Observer = inObserver;
}

ZVDevice* ZVDeviceManager::FindDeviceByLetter(WCHAR inLetter) {
  // Letter 0 never matches, so devices without a letter are never found here.
  if (!inLetter) return nullptr;
  for (const auto& device : m_Devices)
    if (device->m_Info.m_DeviceLetter == inLetter) return device.get();
  return nullptr;
}

void ZVDeviceManager::SetOpticalTargetSwitch(ZVDevice* inDevice, bool inSwitch) {
  // Devices that are not optical are ignored.
  if (auto* odd = dynamic_cast<ZVODDDevice*>(inDevice)) odd->SetOpticalTargetSwitch(inSwitch);
}

// ---- engines

HRESULT ZVDeviceManager::SwitchEngine(int inEngine, ZVDevice* inCurrent, ZVDevice*& outNew) {
  Log().Entering(fctexts::kDMSwitchEngine, inEngine);
  outNew = inCurrent;
  // Only a device with a target interface can be carried over.
  if (!inCurrent || !inCurrent->GetTargetInterface()) return Exit(E_FAIL);
  const SavedTarget saved(inCurrent);
  // The list is rebuilt unless no engine manager can be made; then the old list stays, its
  // optical targets without writers.
  const unsigned generation = m_ListGeneration;
  outNew = nullptr;
  // No fallback: a failing engine is not replaced by the secondary one.
  const HRESULT initialized = Initialize(inEngine, false);
  const bool rebuilt = m_ListGeneration != generation;
  if (FAILED(initialized)) {
    // If the list was rebuilt before the failure, inCurrent is destroyed and outNew stays null.
    if (!rebuilt) outNew = inCurrent;
    return Exit(E_FAIL);
  }
  ZVDevice* found = FindAgain(saved.info);
  if (!found) {
    Log().Error(fctexts::kDMTargetNotAvailable);
    return Exit(ERROR_TARGET_LOST_AFTER_ENGINE_SWITCH);
  }
  // Medium values go back first, then the boot setting.
  saved.RestoreMediumValues(found);
  RestoreBootSetting(found, saved);
  outNew = found;
  return Exit(S_OK);
}

HRESULT ZVDeviceManager::LoadFailOverEngine(ZVDevice* inCurrent, ZVDevice*& outNew) {
  Log().Entering(fctexts::kDMLoadFailOverEngine);
  if (!m_pConfig) {
    // Without a configuration there is no failover engine, and the current device stays.
    outNew = inCurrent;
    return Exit(E_FAIL);
  }
  return Exit(SwitchEngine(m_pConfig->Failover, inCurrent, outNew));
}

HRESULT ZVDeviceManager::SelectEngineForMedia(ZVDevice*& outDevice, DWORD inMediaFlags, ZVDevice* inCurrent) {
  Log().Entering(fctexts::kDMSelectEngineForMedia, inMediaFlags);
  const MediaKind* kind = FindMediaKind(inMediaFlags, true);
  // When no kind matches these flags, the call succeeds and leaves outDevice as it was.
  if (!kind) return Exit(S_OK);
  // The pointer to member picks this medium kind's engine field from the configuration; -1 when
  // there is no configuration.
  const int engine = m_pConfig ? m_pConfig->*(kind->engine) : -1;
  // Compared after mapping, so a request that maps to the engine in use causes no switch, e.g. 3
  // becoming 16 while 16 runs.
  if (engine == -1 || EngineReachingTheDrives(engine) == m_CurrentEngine) {
    outDevice = inCurrent;
    return Exit(S_OK);
  }
  return Exit(SwitchEngine(engine, inCurrent, outDevice));
}

HRESULT ZVDeviceManager::GetMediaSizeForType(LONGLONG& outSizeMB, wstring16& outLabel, DWORD& outFlag,
                                             const FCConfig* inConfig, DWORD inMediaFlags) {
  // Forwards to the free function of the same name.
  return zvfilecopier::GetMediaSizeForType(outSizeMB, outLabel, outFlag, inConfig, inMediaFlags);
}

}  // namespace zvfilecopier
