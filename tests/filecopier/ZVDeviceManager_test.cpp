// The device manager over a machine with real disk images (an IDE disk with a primary and a
// logical partition, a USB stick with a lettered and an unlettered partition), a network share and
// optical drives written through the mock engine or our PrimoSDK simulator: the device list, the
// disk-test failure, engine selection, switch and failover, and finding the target again.
#include "filecopier/ZVDeviceManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filecopier/fcresults.h"
#include "filecopier/targets/ZVHDDDevice.h"
#include "filecopier/targets/ZVODDDevice.h"
#include "optical/ZVODDManager.h"
#include "platform/testing/win32_test.h"
#include "tests/filecopier/support/device_machine.h"
#include "tests/filecopier/support/recording_observer.h"
#include "tests/optical/burn_fixture.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/text.h"

namespace zvfilecopier {
namespace {

using zvtesting::RecordingObserver;
using zvtesting::ScopedFault;

constexpr int kMock = 32;
constexpr int kPrimo = 2;
constexpr int kRecDev = 4;  // no module of it on the machine

// The machine of device_machine.h with the boot image of a bootable optical target.
class DeviceManagerTest : public ::testing::Test {
 protected:
  explicit DeviceManagerTest(WCHAR opticalLetter = u'B') : time_(SYSTEMTIME{2026, 12, 6, 12, 9, 0, 0, 0}) {
    ntfsSerial_ = zvtesting::BuildDeviceMachine(machine_, opticalLetter);
    machine_.File(u"C:\\boot\\boot.img", std::string(2048, 'b'));
    config_.AllowNetwork = true;
    config_.Primary = kMock;
    config_.Secondary = kPrimo;
    config_.Failover = kPrimo;
    config_.CustomMediaSize = 700;
  }

  std::vector<ZVDeviceInfo> List() {
    std::vector<ZVDeviceInfo> out;
    for (std::size_t i = 0; i < manager_.GetDeviceCount(); ++i) {
      ZVDeviceInfo info;
      EXPECT_EQ(manager_.GetDeviceInfo(i, info), S_OK);
      out.push_back(info);
    }
    return out;
  }
  ZVDevice* Device(std::size_t index) {
    ZVDevice* device = nullptr;
    EXPECT_EQ(manager_.GetDevice(device, index), S_OK);
    return device;
  }
  // The device of the list with that type and drive letter.
  ZVDevice* Find(DeviceInfoTypeEnum type, WCHAR letter) {
    for (std::size_t i = 0; i < manager_.GetDeviceCount(); ++i)
      if (Device(i)->m_Info.m_Type == type && Device(i)->m_Info.m_DeviceLetter == letter) return Device(i);
    return nullptr;
  }

  zvtesting::MachineBuilder machine_;
  zvplatform::ScopedVirtualTime time_;
  DWORD ntfsSerial_ = 0;
  FCConfig config_;
  RecordingObserver observer_;
  ZVDeviceManager manager_;
};

class DeviceManagerWithoutBTest : public DeviceManagerTest {
 protected:
  DeviceManagerWithoutBTest() : DeviceManagerTest(u'G') {}  // the simulated drive is on G:
};

TEST_F(DeviceManagerTest, EnumeratesTheListedDisksTheMockWriterAndTheNetworkLast) {
  ASSERT_EQ(manager_.Initialize(&config_), S_OK);
  EXPECT_EQ(manager_.GetCurrentEngine(), kMock);
  struct Expected {
    DeviceInfoTypeEnum type;
    const char16_t* name;
    WCHAR letter;
    LONGLONG capacity, available;
    const char16_t* text;
    const char16_t* fileSystem;
    const char16_t* label;
    DWORD serial;
    bool flash;
    DWORD disk, partition;
  };
  // The extended container is no target; disk 1 is not on the machine and is not looked for. The
  // serials are the volumes' own (the FAT fixtures are made with volume id 1234ABCD).
  const Expected expected[] = {
      {DEVICE_TYPE_LOCAL_HARD_DRIVE, u"ZV Test Disk 0", u'C', 16, 10, u"Hard Drive", u"NTFS", u"SYSTEM", ntfsSerial_,
       false, 0, 1},
      {DEVICE_TYPE_LOCAL_HARD_DRIVE, u"ZV Test Disk 0", u'E', 20, 5, u"Hard Drive", u"FAT", u"DATA", 0x1234ABCD, false, 0,
       2},
      {DEVICE_REMOVABLE_USB_DEVICE, u"ZV Test Disk 2", u'F', 16, 16, u"Hard Drive", u"FAT", u"STICK", 0x1234ABCD, true, 2,
       1},
      {DEVICE_REMOVABLE_USB_DEVICE, u"ZV Test Disk 2", 0, 15, 15, u"Hard Drive", u"", u"", 0, true, 2, 2},
      {DEVICE_TYPE_OPTICAL_DEVICE, u"TheMockWriterDevice", u'B', 700, 700, u"CUSTOM", u"", u"", 0, false, 0, 0},
      {DEVICE_TYPE_NETWORK_HARD_DRIVE, u"", 0, -1, -1, u"Network Drive", u"", u"", 0, false, 0, 0},
  };
  const std::vector<ZVDeviceInfo> list = List();
  ASSERT_EQ(list.size(), std::size(expected));
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    const ZVDeviceInfo& got = list[i];
    const Expected& want = expected[i];
    EXPECT_EQ(got.m_Index, i);
    EXPECT_EQ(got.m_Type, want.type);
    EXPECT_EQ(got.m_Name, want.name);
    EXPECT_EQ(got.m_DeviceLetter, want.letter);
    EXPECT_EQ(got.m_Capacity, want.capacity);
    EXPECT_EQ(got.m_AvailableSpace, want.available);
    EXPECT_EQ(got.m_LoadedMediaText, want.text);
    EXPECT_EQ(got.m_FileSystem, want.fileSystem);
    EXPECT_EQ(got.m_VolumeLabel, want.label);
    EXPECT_EQ(got.m_VolumeSerialNumber, want.serial);
    EXPECT_EQ(got.m_bFlash, want.flash);
    EXPECT_EQ(got.m_DiskNumber, want.disk);
    EXPECT_EQ(got.m_PartitionNumber, want.partition);
  }
  // Every device is wired to the manager, the configuration's switches and the observer.
  manager_.SetObserver(&observer_);
  for (std::size_t i = 0; i < manager_.GetDeviceCount(); ++i) {
    EXPECT_EQ(Device(i)->m_pDeviceManager, &manager_);
    EXPECT_EQ(Device(i)->m_pFakeSwitches, &config_);
    EXPECT_EQ(Device(i)->m_Observer, &observer_);
  }
  ZVDeviceInfo info;
  EXPECT_EQ(manager_.GetDeviceInfo(list.size(), info), E_INVALIDARG);
  ZVDevice* device = Device(0);
  EXPECT_EQ(manager_.GetDevice(device, list.size()), E_INVALIDARG);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(manager_.FindDeviceByLetter(u'E'), Device(1));
  EXPECT_EQ(manager_.FindDeviceByLetter(u'B'), Device(4));
  EXPECT_EQ(manager_.FindDeviceByLetter(0), nullptr) << "letter 0 names no drive";
  EXPECT_EQ(manager_.FindDeviceByLetter(u'Q'), nullptr);
}

TEST_F(DeviceManagerTest, WithoutOpticalDrivesNoEngineIsTriedAndWithoutNetworkNoEntry) {
  config_.AllowODD = false;
  config_.AllowNetwork = false;
  config_.Primary = kRecDev;  // would fail, and so would the secondary
  config_.Secondary = kRecDev;
  ASSERT_EQ(manager_.Initialize(&config_), S_OK);
  EXPECT_EQ(manager_.GetODDManager(), nullptr);
  EXPECT_EQ(manager_.GetCurrentEngine(), -1) << "no engine was tried";
  const std::vector<ZVDeviceInfo> list = List();
  ASSERT_EQ(list.size(), 4u);
  for (const ZVDeviceInfo& info : list) EXPECT_TRUE(info.m_Type == 1 || info.m_Type == 2) << info.m_Type;
}

TEST_F(DeviceManagerTest, EngineFallbackAndFailure) {
  EXPECT_EQ(manager_.Initialize(nullptr), E_INVALIDARG);
  // The primary engine has no module: the secondary one lists the simulated drive.
  config_.Primary = kRecDev;
  ASSERT_EQ(manager_.Initialize(&config_), S_OK);
  EXPECT_EQ(manager_.GetCurrentEngine(), kPrimo);
  ASSERT_NE(Find(DEVICE_TYPE_OPTICAL_DEVICE, u'B'), nullptr);
  // Neither engine: E_FAIL, and without fallback the secondary is not tried.
  config_.Secondary = kRecDev;
  EXPECT_EQ(manager_.Initialize(&config_), E_FAIL);
  EXPECT_EQ(manager_.GetCurrentEngine(), kRecDev);
  EXPECT_EQ(manager_.Initialize(kRecDev, false), E_FAIL);
  config_.Secondary = kMock;
  EXPECT_EQ(manager_.Initialize(kRecDev, false), E_FAIL);
  EXPECT_EQ(manager_.GetODDManager(), nullptr);
  EXPECT_EQ(manager_.Initialize(kRecDev, true), S_OK);
  EXPECT_EQ(manager_.GetCurrentEngine(), kMock);
}

// Every failing geometry query of the USB disk either skips the disk (it cannot be opened or
// read) or fails the enumeration with 0x80040108, the IDE disk's devices kept.
TEST_F(DeviceManagerTest, AGeometryFailureOfADiskEndsTheEnumerationWithTheDevicesSoFar) {
  unsigned diskTests = 0;
  const unsigned fired = zvtesting::FaultSweep("DeviceIoControl", ERROR_IO_DEVICE, u"\\\\.\\PHYSICALDRIVE2", [&](unsigned) {
    const HRESULT hr = manager_.Initialize(&config_);
    if (hr == ERROR_DISK_TEST) {
      // The test of the stick's first or second partition failed.
      ++diskTests;
      const std::size_t count = manager_.GetDeviceCount();
      ASSERT_TRUE(count == 2u || count == 3u) << count;
      const WCHAR letters[] = {u'C', u'E', u'F'};
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(Device(i)->m_Info.m_DeviceLetter, letters[i]) << i;
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(manager_.GetDeviceCount() == 4u || manager_.GetDeviceCount() == 6u) << manager_.GetDeviceCount();
    }
  });
  EXPECT_GT(fired, 0u);
  EXPECT_GT(diskTests, 0u) << "a geometry failure of the disk test";
}

TEST_F(DeviceManagerTest, MediaKindsAndTheirSizes) {
  struct Case {
    DWORD flags;
    const FCConfig* config;
    LONGLONG size;
    const char16_t* label;
    DWORD flag;
    HRESULT hr;
  } cases[] = {
      {0x12, nullptr, 650, u"CD", 0x2, S_OK},
      {0x8000000, &config_, 700, u"CUSTOM", 0x8000000, S_OK},
      {0x8000000, nullptr, 4400, u"CUSTOM", 0x8000000, S_OK},
      {0x2000100, nullptr, 8150, u"DVD DL", 0x100, S_OK},
      {0x1, nullptr, 0, u"", 0, E_FAIL},
  };
  for (const Case& c : cases) {
    LONGLONG size = -5;
    wstring16 label;
    DWORD flag = 0;
    EXPECT_EQ(ZVDeviceManager::GetMediaSizeForType(size, label, flag, c.config, c.flags), c.hr) << c.flags;
    EXPECT_EQ(size, c.size) << c.flags;
    EXPECT_EQ(label, c.label) << c.flags;
    EXPECT_EQ(flag, c.flag) << c.flags;
  }
}

// The engine for the loaded kind: -1 or the engine in use keeps the device; another engine
// re-creates the list on it; no known kind leaves the output alone.
TEST_F(DeviceManagerTest, EngineSelectionPerMediaKind) {
  config_.DVD_default = -1;
  config_.Custom_default = kMock;
  config_.CD_default = kPrimo;
  config_.RW_default = kRecDev;
  ASSERT_EQ(manager_.Initialize(&config_), S_OK);
  ZVDevice* mock = Find(DEVICE_TYPE_OPTICAL_DEVICE, u'B');
  ASSERT_NE(mock, nullptr);
  for (DWORD flags : {0x10u, 0x11u, 0x8000000u}) {
    ZVDevice* out = nullptr;
    EXPECT_EQ(manager_.SelectEngineForMedia(out, flags, mock), S_OK) << flags;
    EXPECT_EQ(out, mock) << flags;
  }
  ZVDevice* untouched = Device(0);
  EXPECT_EQ(manager_.SelectEngineForMedia(untouched, 0x4, mock), S_OK);
  EXPECT_EQ(untouched, Device(0)) << "no kind: the output is left as it was";
  EXPECT_EQ(manager_.GetCurrentEngine(), kMock);

  ZVDevice* out = nullptr;
  ASSERT_EQ(manager_.SelectEngineForMedia(out, 0x2, mock), S_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(manager_.GetCurrentEngine(), kPrimo);
  EXPECT_EQ(out, Find(DEVICE_TYPE_OPTICAL_DEVICE, u'B'));
  EXPECT_NE(out->m_Info.m_Name, u"TheMockWriterDevice");
  EXPECT_EQ(manager_.GetODDManager()->GetEngineType(), kPrimo);

  // A rewritable disc alone asks for RecDev, which is not there: the old list stays.
  ZVDevice* primo = out;
  EXPECT_EQ(manager_.SelectEngineForMedia(out, 0x1, primo), E_FAIL);
  EXPECT_EQ(out, primo);
  EXPECT_EQ(manager_.GetODDManager(), nullptr);
}

// After a switch the drive's new target carries on where the old one was: the medium's values,
// the first disc's burn settings and the boot image.
TEST_F(DeviceManagerTest, SwitchEngineCarriesTheTargetOver) {
  ASSERT_EQ(manager_.Initialize(&config_), S_OK);
  auto* old = dynamic_cast<ZVODDDevice*>(Find(DEVICE_TYPE_OPTICAL_DEVICE, u'B'));
  ASSERT_NE(old, nullptr);
  ZVSessionDBManager* database = reinterpret_cast<ZVSessionDBManager*>(0x1000);
  TmpFolderFinder* finder = nullptr;
  old->m_MediaSizeMB = 512;
  old->m_pDBSessionManager = database;
  old->m_CurrentMediaNumber = 3;
  old->m_ppTmpFolderFinder = &finder;
  old->m_ValidatedMediaType = 0x10;
  old->m_ValidatedAvailableSpace = 4400;
  old->m_AcceptedMedia = 0x12;
  ASSERT_EQ(old->SetBootable(true, u"C:\\boot\\boot.img", false, false, false), S_OK);

  ZVDevice* out = nullptr;
  ASSERT_EQ(manager_.SwitchEngine(kPrimo, old, out), S_OK);
  auto* now = dynamic_cast<ZVODDDevice*>(out);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now, Find(DEVICE_TYPE_OPTICAL_DEVICE, u'B'));
  EXPECT_EQ(now->m_MediaSizeMB, 512);
  EXPECT_EQ(now->m_pDBSessionManager, database);
  EXPECT_EQ(now->m_CurrentMediaNumber, 3);
  EXPECT_EQ(now->m_ppTmpFolderFinder, &finder);
  EXPECT_EQ(now->m_ValidatedMediaType, 0x10u);
  EXPECT_EQ(now->m_ValidatedAvailableSpace, 4400);
  EXPECT_EQ(now->m_AcceptedMedia, 0x12u);
  EXPECT_TRUE(now->IsBootable());
  EXPECT_EQ(now->GetBootPath(), u"C:\\boot\\boot.img");
  EXPECT_FALSE(now->m_bFirstMediaOnly) << "a boot image on every medium stays so";

  // Failover: the configuration's failover engine, the same way.
  config_.Failover = kMock;
  ASSERT_EQ(manager_.LoadFailOverEngine(now, out), S_OK);
  EXPECT_EQ(manager_.GetCurrentEngine(), kMock);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->m_Info.m_Name, u"TheMockWriterDevice");
  EXPECT_EQ(out->m_CurrentMediaNumber, 3);

  ZVDevice* none = Device(0);
  EXPECT_EQ(manager_.SwitchEngine(kPrimo, nullptr, none), E_FAIL);
  EXPECT_EQ(none, nullptr);
}

TEST_F(DeviceManagerWithoutBTest, SwitchToAnEngineWithoutTheDriveLosesTheTarget) {
  ASSERT_EQ(manager_.Initialize(&config_), S_OK);
  ZVDevice* mock = Find(DEVICE_TYPE_OPTICAL_DEVICE, u'B');
  ASSERT_NE(mock, nullptr);
  ZVDevice* out = mock;
  EXPECT_EQ(manager_.SwitchEngine(kPrimo, mock, out), ERROR_TARGET_LOST_AFTER_ENGINE_SWITCH);
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(Find(DEVICE_TYPE_OPTICAL_DEVICE, u'G'), nullptr) << "the simulator's own drive is listed";
  EXPECT_EQ(Find(DEVICE_TYPE_OPTICAL_DEVICE, u'B'), nullptr);
}

// A target is found again by what identifies it: the optical drive by its letter, a disk target
// by its disk and partition (a partition without a letter and the network entry both have letter
// 0), the network entry as the network entry.
TEST_F(DeviceManagerTest, RefreshFindsEachTargetAgainByItsIdentity) {
  EXPECT_EQ(manager_.Initialize(&config_), S_OK);
  ZVDevice* out = Device(0);
  EXPECT_EQ(manager_.RefreshDeviceList(Device(0), out), ERROR_INVALID_OBSERVER);
  EXPECT_EQ(out, Device(0)) << "nothing was deleted";
  manager_.SetObserver(&observer_);
  for (std::size_t index = 0; index < 6; ++index) {
    SCOPED_TRACE(index);
    ZVDevice* current = Device(index);
    const ZVDeviceInfo before = current->m_Info;
    observer_.Clear();
    ASSERT_EQ(manager_.RefreshDeviceList(current, out), S_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out, Device(index));
    EXPECT_EQ(out->m_Info.m_Type, before.m_Type);
    EXPECT_EQ(out->m_Info.m_DiskNumber, before.m_DiskNumber);
    EXPECT_EQ(out->m_Info.m_PartitionNumber, before.m_PartitionNumber);
    EXPECT_EQ(observer_.Count("DeviceListHasChanged"), 1u);
    EXPECT_EQ(observer_.Count("TargetDeviceNotAvailable"), 0u);
  }
  // Without a current device only the list changes.
  observer_.Clear();
  EXPECT_EQ(manager_.RefreshDeviceList(nullptr, out), S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(observer_.Count("DeviceListHasChanged"), 1u);
  EXPECT_EQ(observer_.Count("TargetDeviceNotAvailable"), 0u);
}

TEST_F(DeviceManagerTest, ATargetGoneFromTheListIsDroppedAndTheObserverTold) {
  ASSERT_EQ(manager_.Initialize(&config_), S_OK);
  manager_.SetObserver(&observer_);
  ZVDevice* network = Device(5);
  ASSERT_EQ(network->m_Info.m_Type, DEVICE_TYPE_NETWORK_HARD_DRIVE);
  config_.AllowNetwork = false;
  ZVDevice* out = network;
  EXPECT_EQ(manager_.RefreshDeviceList(network, out), S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(observer_.Count("DeviceListHasChanged"), 1u);
  EXPECT_EQ(observer_.Count("TargetDeviceNotAvailable"), 1u);
  EXPECT_EQ(manager_.GetDeviceCount(), 5u);
}

// The boot setting goes with the target only where the new device can be bootable.
TEST_F(DeviceManagerTest, TheBootSettingIsReappliedOnlyToABootableTarget) {
  ASSERT_EQ(manager_.Initialize(&config_), S_OK);
  manager_.SetObserver(&observer_);
  ZVDevice* stick = Find(DEVICE_REMOVABLE_USB_DEVICE, u'F');
  ASSERT_NE(stick, nullptr);
  ASSERT_EQ(stick->SetBootable(true, u"USBBOOT", true, false, true), S_OK);
  ZVDevice* out = nullptr;
  ASSERT_EQ(manager_.RefreshDeviceList(stick, out), S_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->IsBootable());
  EXPECT_EQ(out->GetBootPath(), u"USBBOOT");

  // A fixed disk cannot be made bootable: a flag set on it is not carried over.
  ZVDevice* fixed = Find(DEVICE_TYPE_LOCAL_HARD_DRIVE, u'C');
  ASSERT_EQ(fixed->SetBootable(true, u"SYS", true, false, true), S_OK);
  ASSERT_EQ(manager_.RefreshDeviceList(fixed, out), S_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->IsBootable());
}

TEST_F(DeviceManagerTest, TheLogTellsTheEnumeration) {
  zvtesting::LogCapture log(machine_);
  ASSERT_EQ(manager_.Initialize(&config_), S_OK);
  const auto lines = log.Lines();
  auto has = [&](const std::u16string& tail) {
    for (const auto& line : lines)
      if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return true;
    return false;
  };
  for (const char16_t* tail : {u"Step:    EnumerateDisks", u"Step:    Enumerate Burners", u"Step:    GetWriterCount",
                               u"Info:    NB Writer:1", u"Info:    Get Writer:0"})
    EXPECT_TRUE(has(tail)) << zvplatform::Utf16ToUtf8(tail);
}

}  // namespace
}  // namespace zvfilecopier
