// The archiver engine over the ORL edition on a machine with real disks (fixed, USB), a simulated
// optical drive driven by our PrimoSDK simulator and a network share: set-up, the device map and
// its filtering, target selection, media counts and their cache, the media wait, the power
// supply, abort and reset, the reports, and the temporary preload folder.
#include "archiver/ZRVArchiver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archiver/editions/Config.h"
#include "archiver/editions/ORLConfig.h"
#include "archiver/editions/TmpFolderFinders.h"
#include "archiver/editions/VeskRPMgr.h"
#include "archiver/editions/ZVArchiverFactory.h"
#include "filecopier/FCState.h"
#include "filecopier/FCUtils.h"
#include "foundation/ZVLog.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/pe_writer.h"
#include "platform/testing/win32_test.h"
#include "sim/opticaldrive.h"
#include "tests/archiver/support/recording_archiver_observer.h"
#include "tests/archiver/support/recovery_disk.h"
#include "tests/filecopier/support/device_machine.h"
#include "tests/filecopier/support/fake_targets.h"
#include "tests/optical/burn_fixture.h"
#include "win/clock.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/modules.h"
#include "win/text.h"
#include "win/volumes.h"

namespace ZrvGenericArchiver {
namespace {

using zvfilecopier::ZVDeviceInfo;

constexpr HRESULT kNoFactory = static_cast<HRESULT>(0x800401AA);
constexpr HRESULT kDescriptionFailed = static_cast<HRESULT>(0x80040193);
constexpr HRESULT kNoObserver = static_cast<HRESULT>(0x8004019F);
constexpr HRESULT kNotBootable = static_cast<HRESULT>(0x800400D9);
constexpr HRESULT kTargetNull = static_cast<HRESULT>(0x800400D4);
constexpr std::uint64_t MiB = 1024 * 1024;

// The copy engine's devices on the machine of device_machine.h: C: and E: fixed, F: and a
// partition without a letter on the USB disk, B: the simulated optical drive, the network entry.
constexpr DWORD kC = 0, kE = 1, kF = 2, kUsbNoLetter = 3, kB = 4, kNetwork = 5;

LONG StateOf(ZRVArchiver& engine) { return engine.FileCopier().GetState()->m_Id; }

// The engine with what it keeps to itself in reach, for the preload tests.
class OpenArchiver : public ZRVArchiver {
 public:
  using ZRVArchiver::ZRVArchiver;
  using ZRVArchiver::AdoptTemporaryPreload;
  using ZRVArchiver::m_FakeDirectOTC;
  using ZRVArchiver::m_MediaCountCache;
  using ZRVArchiver::m_OTCLocation;
};

class ArchiverTest : public ::testing::Test {
 protected:
  ArchiverTest() : time_(SYSTEMTIME{2026, 12, 0, 13, 3, 0, 0, 0}) {}

  // The device machine with the ORL product installed, its engine PrimoSDK.
  void BuildMachine() {
    zvtesting::BuildDeviceMachine(m_);
    ASSERT_TRUE(zvplatform::WriteORLEdition(m_.Folder()));
  }
  // A new engine over the ORL factory, initialised with `mask`; observed unless told otherwise.
  void Init(DWORD mask, bool observe = true) {
    factory_.SetType(ORL_FACTORY);
    engine_ = std::make_unique<OpenArchiver>();
    ASSERT_EQ(engine_->SetFactory(&factory_), S_OK);
    ASSERT_EQ(engine_->Initialize(mask), S_OK);
    if (observe) {
      ASSERT_EQ(engine_->SetObserver(&observer_), S_OK);
    }
  }
  std::vector<DWORD> ClientDevices() {
    std::vector<DWORD> out;
    DWORD count = 0;
    EXPECT_EQ(engine_->GetDeviceCount(count), S_OK);
    for (DWORD i = 0; i < count; ++i) {
      ZVDeviceInfo info;
      EXPECT_EQ(engine_->GetDeviceInfo(i, info), S_OK);
      out.push_back(info.m_Index);
    }
    EXPECT_EQ(out, engine_->DeviceMap());
    return out;
  }
  void Source(const char16_t* path, std::size_t bytes) {
    m_.File(path, std::string(bytes, 's'));
    ASSERT_EQ(engine_->FileCopier().AddElement(path, u"\\", 4), S_OK);
  }

  zvplatform::ScopedVirtualTime time_;
  zvtesting::MachineBuilder m_;
  zvtesting::RecordingArchiverObserver observer_;  // outlives the engine
  ZVArchiverFactory factory_;                      // outlives the engine, as in the COM object
  std::unique_ptr<OpenArchiver> engine_;
};

// Before Initialize nothing reaches a configuration or a recovery-partition manager: the
// operations that need one refuse, the others answer what the copy engine answers.
TEST_F(ArchiverTest, BeforeInitializeNothingNeedsTheEditionObjects) {
  m_.Build();
  ZRVArchiver engine;
  EXPECT_EQ(engine.SetFactory(nullptr), E_INVALIDARG);
  EXPECT_EQ(engine.Initialize(ARCHIVER_DEVICE_ODD), kNoFactory);
  EXPECT_EQ(StateOf(engine), zvfilecopier::FC_STATE_UNKNOWN);
  EXPECT_FALSE(engine.FileCopier().IsInitialized());
  EXPECT_EQ(engine.SetMode(ORL_OTC), E_FAIL);
  wstring16 name = u"kept";
  EXPECT_EQ(engine.SetVolumeName(VOL_NAME, u"X"), E_POINTER);
  EXPECT_EQ(engine.GetVolumeName(VOL_NAME, name), E_POINTER);
  EXPECT_EQ(name, u"kept");
  EXPECT_EQ(engine.SetAcceptedMediaTypes(MEDIA_TYPE_DVD), E_FAIL);
  int type = 7, status = 7, count = 7;
  EXPECT_EQ(engine.WaitForMediaOnTarget(0, true, type, status), E_FAIL);
  EXPECT_EQ(engine.GetMediaCountForType(MEDIA_TYPE_CUSTOM, count), E_FAIL);
  EXPECT_EQ(engine.GetMediaCountForType(MEDIA_TYPE_CD, count), E_ACCESSDENIED);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(engine.SetTargetBootable(true, true, false), kTargetNull);
  EXPECT_EQ(engine.GetRPLocation(), u"");
  DWORD devices = 9;
  EXPECT_EQ(engine.GetDeviceCount(devices), S_OK);
  EXPECT_EQ(devices, 0u);
  EXPECT_EQ(engine.SelectTargetDevice(0), E_INVALIDARG);
  EXPECT_EQ(engine.RefreshTargets(), kNoObserver);
  std::vector<wstring16> locations{u"old"};
  EXPECT_EQ(engine.GetLocationList(locations), S_OK);
  ASSERT_EQ(locations.size(), 9u);
  EXPECT_EQ(locations[0], u"Config Location: ");
  EXPECT_EQ(locations[8], u"RP Location:     WARNING: RP NOT DETECTED");
  wstring16 version;
  engine.GetFileCopierVersion(version);
  EXPECT_EQ(version, u"  9.0.28.53");
}

// The XPD kind has no settings: Initialize fails before it touches anything, the copy engine
// included, and the engine keeps no edition object.
TEST_F(ArchiverTest, AKindWithoutConfigurationFailsAndLeavesTheCopyEngineAlone) {
  BuildMachine();
  for (FactoriesEnum kind : {XPD_FACTORY, CUSTOM_FACTORY, FACTORY_TYPE_UNSET}) {
    SCOPED_TRACE(kind);
    ZVArchiverFactory factory;
    factory.SetType(kind);
    ZRVArchiver engine;
    ASSERT_EQ(engine.SetFactory(&factory), S_OK);
    EXPECT_EQ(engine.Initialize(ARCHIVER_DEVICE_ODD | ARCHIVER_DEVICE_USB), E_FAIL);
    EXPECT_EQ(engine.GetConfig(), nullptr);
    EXPECT_EQ(engine.GetRPMgr(), nullptr);
    EXPECT_FALSE(engine.FileCopier().IsInitialized());
    EXPECT_EQ(StateOf(engine), zvfilecopier::FC_STATE_UNKNOWN);
    EXPECT_EQ(engine.FileCopier().GetTmpFolderFinder(), nullptr);
  }
}

// The client sees the allowed kinds only, numbered from 0; each maps to the copy engine's index.
TEST_F(ArchiverTest, TheDeviceMapKeepsTheAllowedKindsInTheCopyEnginesOrder) {
  BuildMachine();
  struct Case {
    DWORD mask;
    std::vector<DWORD> map;
  };
  const Case cases[] = {
      {ARCHIVER_DEVICE_UNSET, {}},
      {ARCHIVER_DEVICE_ODD, {kB}},
      {ARCHIVER_DEVICE_HDD, {kC, kE}},
      {ARCHIVER_DEVICE_ODD | ARCHIVER_DEVICE_USB, {kF, kUsbNoLetter, kB}},
      {ARCHIVER_DEVICE_USB | ARCHIVER_DEVICE_NETWORK, {kF, kUsbNoLetter, 4}},  // no writer: the network is 4
      {15, {kC, kE, kF, kUsbNoLetter, kB, kNetwork}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    engine_.reset();
    Init(c.mask);
    EXPECT_EQ(ClientDevices(), c.map);
    // The settings object now says what the mask said.
    Config* config = engine_->GetConfig();
    EXPECT_EQ(config->IsODDAllowed(), (c.mask & 1) != 0);
    EXPECT_EQ(config->IsHDDAllowed(), (c.mask & 2) != 0);
    EXPECT_EQ(config->IsUSBAllowed(), (c.mask & 4) != 0);
    EXPECT_EQ(config->IsNetworkAllowed(), (c.mask & 8) != 0);
  }
  // The edition's objects are the factory's, the same for every engine.
  EXPECT_EQ(engine_->GetConfig(), factory_.GetConfig());
  EXPECT_EQ(engine_->GetRPMgr(), factory_.GetRPMgr());
  EXPECT_EQ(StateOf(*engine_), zvfilecopier::FC_STATE_OBSERVER_SET);
  // The copy engine reports to the engine, which passes the calls on to its own observer.
  EXPECT_EQ(engine_->FileCopier().GetObserver(), engine_.get());
  // The edition's finder replaced the copy engine's own.
  EXPECT_NE(dynamic_cast<ORLTmpFolderFinder*>(engine_->FileCopier().GetTmpFolderFinder()), nullptr);
}

TEST_F(ArchiverTest, SelectingATargetByClientIndexOrByLetter) {
  BuildMachine();
  Init(ARCHIVER_DEVICE_ODD | ARCHIVER_DEVICE_USB);
  ZVDeviceInfo info;
  EXPECT_EQ(engine_->GetDeviceInfo(3, info), E_INVALIDARG);
  EXPECT_EQ(engine_->SelectTargetDevice(3), E_INVALIDARG) << "an index equal to the count";
  EXPECT_EQ(engine_->GetTargetDeviceType(), DEVICE_TYPE_UNKNOWN);
  ASSERT_EQ(engine_->SelectTargetDevice(2), S_OK);
  EXPECT_EQ(engine_->GetTargetDeviceType(), DEVICE_TYPE_OPTICAL_DEVICE);
  ASSERT_EQ(engine_->GetTargetInfo(info), S_OK);
  EXPECT_EQ(info.m_DeviceLetter, u'B');
  ASSERT_EQ(engine_->SelectTargetDevice(0), S_OK);
  EXPECT_EQ(engine_->GetTargetDeviceType(), DEVICE_REMOVABLE_USB_DEVICE);
  // A letter reaches every device of the copy engine, allowed or not.
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'e'), S_OK);
  EXPECT_EQ(engine_->GetTargetDeviceType(), DEVICE_TYPE_LOCAL_HARD_DRIVE);
  EXPECT_EQ(engine_->SelectTargetDeviceFromLetter(u'q'), E_FAIL);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'b'), S_OK);
  EXPECT_EQ(engine_->GetTargetDeviceType(), DEVICE_TYPE_OPTICAL_DEVICE);
  WCHAR letter = 0;
  EXPECT_EQ(engine_->GetFirstOpticalDriveLetter(letter), S_OK);
  EXPECT_EQ(letter, u'B');
  EXPECT_EQ(engine_->GetFirstFlashDriveLetter(letter), S_OK);
  EXPECT_EQ(letter, u'F') << "the USB partition without a letter has none to give";
}

// The copy engine's device list where the description of the device just selected cannot be read.
class FlakyDeviceManager : public zvtesting::FakeDeviceManager {
 public:
  HRESULT GetDeviceInfo(std::size_t inIndex, ZVDeviceInfo& outInfo) override {
    if (failDescriptions) return E_FAIL;
    return FakeDeviceManager::GetDeviceInfo(inIndex, outInfo);
  }
  bool failDescriptions = false;
};

TEST_F(ArchiverTest, ASelectionWhoseDescriptionFailsAnswers0x80040193) {
  BuildMachine();
  auto manager = std::make_unique<FlakyDeviceManager>();
  FlakyDeviceManager* devices = manager.get();
  for (WCHAR letter : {u'E', u'F'}) {
    auto* target = devices->Add(std::make_unique<zvtesting::FakeTarget>(DEVICE_REMOVABLE_USB_DEVICE, letter, 100, 100));
    target->m_Info.m_Index = static_cast<DWORD>(devices->targets.size() - 1);
  }
  factory_.SetType(ORL_FACTORY);
  OpenArchiver engine(std::move(manager));
  ASSERT_EQ(engine.SetFactory(&factory_), S_OK);
  ASSERT_EQ(engine.Initialize(ARCHIVER_DEVICE_USB), S_OK);
  ASSERT_EQ(engine.DeviceMap(), (std::vector<DWORD>{0, 1}));
  devices->failDescriptions = true;
  EXPECT_EQ(engine.SelectTargetDevice(1), kDescriptionFailed);
  EXPECT_EQ(engine.GetTargetDeviceType(), DEVICE_TYPE_UNKNOWN);
  // The copy engine did select it.
  ZVDeviceInfo info;
  ASSERT_EQ(engine.GetTargetInfo(info), S_OK);
  EXPECT_EQ(info.m_DeviceLetter, u'F');
  // A description that cannot be read while the map is built ends Initialize with its code.
  EXPECT_EQ(engine.Initialize(ARCHIVER_DEVICE_USB), E_FAIL);
  EXPECT_TRUE(engine.DeviceMap().empty());
}

// RefreshTargets needs the engine's own observer (the copy engine's is the engine itself).
TEST_F(ArchiverTest, RefreshTargetsNeedsAnObserverAndRebuildsTheMap) {
  BuildMachine();
  Init(ARCHIVER_DEVICE_ODD | ARCHIVER_DEVICE_HDD, false);
  EXPECT_EQ(engine_->RefreshTargets(), kNoObserver);
  ASSERT_EQ(engine_->SetObserver(&observer_), S_OK);
  ASSERT_EQ(engine_->SelectTargetDevice(1), S_OK);
  engine_->GetConfig()->SetODDAllowed(false);
  EXPECT_EQ(engine_->RefreshTargets(), S_OK);
  EXPECT_EQ(ClientDevices(), (std::vector<DWORD>{kC, kE}));
}

// Counts for a kind of medium: the loaded medium decides the kind; a count is kept, but only for
// the sources and the target it was computed for.
TEST_F(ArchiverTest, MediaCountsFollowTheSourcesAndTheTarget) {
  BuildMachine();
  Init(ARCHIVER_DEVICE_USB | ARCHIVER_DEVICE_HDD);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'F'), S_OK);  // 16 MB free
  Source(u"C:\\src\\a.bin", 6 * MiB);
  int count = 0;
  ASSERT_EQ(engine_->GetMediaCountForType(MEDIA_TYPE_CURRENT, count), S_OK);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(engine_->GetMediaCountForType(MEDIA_TYPE_CD, count), S_OK);
  EXPECT_EQ(count, 1);
  // More sources: the counts of the old sources are not reused.
  Source(u"C:\\src\\b.bin", 6 * MiB);
  Source(u"C:\\src\\c.bin", 6 * MiB);
  ASSERT_EQ(engine_->GetMediaCountForType(MEDIA_TYPE_CURRENT, count), S_OK);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(engine_->GetMediaCountForSize(7, count), S_OK);
  EXPECT_EQ(count, 3);
  // Another target: the current medium is another size.
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'C'), S_OK);  // 10 MB free
  ASSERT_EQ(engine_->GetMediaCountForType(MEDIA_TYPE_CURRENT, count), S_OK);
  EXPECT_EQ(count, 3);
  for (MediaTypeEnum invalid : {MEDIA_TYPE_NONE, MEDIA_TYPE_DVDRW, static_cast<MediaTypeEnum>(64)}) {
    count = 7;
    EXPECT_EQ(engine_->GetMediaCountForType(invalid, count), E_INVALIDARG);
    EXPECT_EQ(count, 7);
  }
  UINT64 total = 0;
  EXPECT_EQ(engine_->GetSourceTotalSize(total), S_OK);
  EXPECT_EQ(total, 18u);
  // A reset that drops the files drops their counts too.
  ASSERT_EQ(engine_->Reset(false), S_OK);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'C'), S_OK);
  Source(u"C:\\src\\a.bin", 6 * MiB);
  ASSERT_EQ(engine_->GetMediaCountForType(MEDIA_TYPE_CURRENT, count), S_OK);
  EXPECT_EQ(count, 1);
}

// The disc in the selected drive decides the kind counted for: a CD where a DVD is asked for is
// counted (and cached) as a CD. The sources are sparse files: only their sizes count here.
TEST_F(ArchiverTest, TheLoadedDiscDecidesTheKindOfMedium) {
  BuildMachine();
  ASSERT_EQ(zvsim::LoadMedium(u'B', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  Init(ARCHIVER_DEVICE_ODD);
  for (const char16_t* name : {u"C:\\src\\a.wim", u"C:\\src\\b.wim"}) {
    m_.File(name, "");
    std::filesystem::resize_file(m_.HostPath(name), 400 * MiB);
    ASSERT_EQ(engine_->FileCopier().AddElement(name, u"\\", 4), S_OK);
  }
  int count = 0;
  ASSERT_EQ(engine_->GetMediaCountForType(MEDIA_TYPE_DVD, count), S_OK) << "no target: a DVD";
  EXPECT_EQ(count, 1);
  ASSERT_EQ(engine_->SelectTargetDevice(0), S_OK);
  ASSERT_EQ(engine_->GetMediaCountForType(MEDIA_TYPE_DVD, count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(engine_->m_MediaCountCache[1], 2) << "the CD slot";
  EXPECT_EQ(engine_->m_MediaCountCache[2], ZRVArchiver::kMediaCountUnknown) << "the DVD slot";
  // The current medium is the disc itself, counted for its own room as Prepare plans for it (the
  // CD's 650 MB made two of them), and again for the next disc put in.
  ASSERT_EQ(zvsim::Eject(u'B'), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::LoadMedium(u'B', zvsim::MediumKind::CdR, 900 * 512), zvsim::Result::Ok);
  ASSERT_EQ(engine_->GetMediaCountForType(MEDIA_TYPE_CURRENT, count), S_OK);
  EXPECT_EQ(count, 1) << "a CD-R of 900 MB";
  ASSERT_EQ(zvsim::Eject(u'B'), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::LoadMedium(u'B', zvsim::MediumKind::CdR, 500 * 512), zvsim::Result::Ok);
  ASSERT_EQ(engine_->GetMediaCountForType(MEDIA_TYPE_CURRENT, count), S_OK);
  EXPECT_EQ(count, 2) << "a CD-R of 500 MB";
}

// ceil(total / medium), at least one medium; a medium of 0 MB is refused.
TEST_F(ArchiverTest, EstimateNumMediaRoundsUpForAnyMediumSize) {
  m_.Build();
  ZRVArchiver engine;
  struct Case {
    UINT64 total, medium;
    HRESULT result;
    int count;
  } cases[] = {
      {1000, 650, S_OK, 2}, {1300, 650, S_OK, 2}, {1301, 650, S_OK, 3}, {100, 650, S_OK, 1},
      {0, 650, S_OK, 1},    {1000, 100, S_OK, 10}, {1001, 1, S_OK, 1001}, {4400, 4400, S_OK, 1},
      {1000, 0, E_INVALIDARG, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << "/" << c.medium);
    int count = -5;
    EXPECT_EQ(engine.EstimateNumMedia(c.total, c.medium, count), c.result);
    EXPECT_EQ(count, c.count);
  }
}

TEST_F(ArchiverTest, TranslateMediaTypeFlagsMapsEachBit) {
  m_.Build();
  ZRVArchiver engine;
  const struct {
    int mask, flags;
  } cases[] = {{0, 0},        {1, 0x2},         {2, 0x10},       {4, 0x100}, {8, 0x2000000},
               {16, 0x11},    {32, 0x8000000},  {63, 0xA000113}, {3, 0x12},  {-1 & ~63, 0}};
  for (const auto& c : cases) EXPECT_EQ(engine.TranslateMediaTypeFlags(c.mask), c.flags) << c.mask;
}

// The media wait takes a copy-engine index and the accepted kinds of the configuration.
TEST_F(ArchiverTest, WaitForMediaOnTheSimulatedDrive) {
  BuildMachine();
  Init(ARCHIVER_DEVICE_ODD | ARCHIVER_DEVICE_USB);
  ASSERT_EQ(engine_->SetAcceptedMediaTypes(MEDIA_TYPE_DVD), S_OK);
  EXPECT_EQ(engine_->GetConfig()->GetAcceptedMediaTypes(), MEDIA_TYPE_DVD);
  // A CD where only a DVD is accepted is refused and ejected.
  ASSERT_EQ(zvsim::LoadMedium(u'B', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  int type = 0, status = 0;
  EXPECT_EQ(engine_->WaitForMediaOnTarget(kB, false, type, status), E_INVALIDARG);
  EXPECT_EQ(type & 0x2, 0x2);
  zvsim::DriveState state;
  ASSERT_EQ(zvsim::GetState(u'B', &state), zvsim::Result::Ok);
  EXPECT_EQ(state.tray, zvsim::Tray::Open);
  ASSERT_EQ(zvsim::Eject(u'B'), zvsim::Result::Ok);
  // A blank DVD is taken, and the drive locked for the copy.
  ASSERT_EQ(zvsim::LoadMedium(u'B', zvsim::MediumKind::DvdPlusR), zvsim::Result::Ok);
  ASSERT_EQ(engine_->WaitForMediaOnTarget(kB, false, type, status), S_OK);
  EXPECT_EQ(type & 0x10, 0x10);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(zvsim::GetState(u'B', &state), zvsim::Result::Ok);
  EXPECT_GT(state.locks, 0u);
  // Not a client index: F: is 0 for the client but the copy engine's 2, a disk.
  EXPECT_EQ(engine_->WaitForMediaOnTarget(kF, false, type, status), static_cast<HRESULT>(0x80040101));
  EXPECT_EQ(engine_->WaitForMediaOnTarget(99, false, type, status), E_INVALIDARG);
}

TEST_F(ArchiverTest, CheckPowerSupplyReportsTheACLine) {
  struct Case {
    const char* why;
    const char* powerXml;  // nullptr: no <power> element
    bool fault;
    BYTE status;
  } cases[] = {
      {"on mains by default", nullptr, false, 1},
      {"on battery", "<power acLine=\"0\"/>", false, 0},
      {"on mains", "<power acLine=\"1\"/>", false, 1},
      {"the line is not known", "<power acLine=\"unknown\"/>", false, 255},
      {"the status cannot be read", nullptr, true, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    zvtesting::MachineBuilder m;
    if (c.powerXml) m.RawXml(c.powerXml);
    m.Build();
    ZRVArchiver engine;
    std::unique_ptr<zvtesting::ScopedFault> fault;
    if (c.fault) fault = std::make_unique<zvtesting::ScopedFault>("GetSystemPowerStatus", ERROR_GEN_FAILURE);
    BYTE status = 42;
    EXPECT_EQ(engine.CheckPowerSupply(status), S_OK);
    EXPECT_EQ(status, c.status);
  }
}

TEST_F(ArchiverTest, AbortAndResetGoToTheCopyEngine) {
  BuildMachine();
  Init(ARCHIVER_DEVICE_USB);
  EXPECT_EQ(engine_->Abort(), engine_->FileCopier().Cancel()) << "no copy runs";
  ASSERT_EQ(engine_->SelectTargetDevice(0), S_OK);
  Source(u"C:\\src\\a.bin", 1024);
  ASSERT_EQ(StateOf(*engine_), zvfilecopier::FC_STATE_CONFIGURATION_SET);
  // Keeping the files keeps them in the copy engine; the target is dropped either way.
  EXPECT_EQ(engine_->Reset(true), S_OK);
  EXPECT_EQ(engine_->FileCopier().FileContainer().Elements().size(), 1u);
  EXPECT_EQ(StateOf(*engine_), zvfilecopier::FC_STATE_OBSERVER_SET);
  EXPECT_EQ(engine_->Reset(false), S_OK);
  EXPECT_TRUE(engine_->FileCopier().FileContainer().IsEmpty());
  // Abort on a selected target sets its cancel flag.
  ASSERT_EQ(engine_->SelectTargetDevice(0), S_OK);
  EXPECT_EQ(engine_->Abort(), S_OK);
}

// SetMode stores the mode in the edition's settings; the boot setting needs a bootable target.
TEST_F(ArchiverTest, ModeVolumeNamesAndBootSettingGoToTheEdition) {
  BuildMachine();
  Init(15);
  ASSERT_EQ(engine_->SetMode(ORL_OTC), S_OK);
  EXPECT_EQ(engine_->GetConfig()->GetMode(), ORL_OTC);
  wstring16 name;
  ASSERT_EQ(engine_->SetVolumeName(VOL_NAME_SHORT, u"SHORT"), S_OK);
  ASSERT_EQ(engine_->GetVolumeName(VOL_NAME_SHORT, name), S_OK);
  EXPECT_EQ(name, u"SHORT");
  EXPECT_EQ(engine_->SetVolumeName(static_cast<VolumeNameSizeEnum>(3), u"X"), E_INVALIDARG);
  EXPECT_EQ(engine_->SetTargetBootable(true, true, false), kTargetNull) << "no target yet";
  for (WCHAR fixedOrNetwork : {u'C'}) {
    ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(fixedOrNetwork), S_OK);
    EXPECT_EQ(engine_->SetTargetBootable(true, true, false), kNotBootable);
  }
  ASSERT_EQ(engine_->SelectTargetDevice(engine_->DeviceMap().size() - 1), S_OK);  // the network
  EXPECT_EQ(engine_->GetTargetDeviceType(), DEVICE_TYPE_NETWORK_HARD_DRIVE);
  EXPECT_EQ(engine_->SetTargetBootable(true, true, false), kNotBootable);
}

// With a log location the edition's log becomes the process log (one file kept); without one
// (the common application-data folder cannot be told when the log folder is resolved) the log
// stays as it is. No optical drive is allowed: the burning engine loads from the program's
// folder, which is "C:\App" here.
TEST_F(ArchiverTest, InitializeMovesTheLogToTheEditionsLogLocation) {
  BuildMachine();
  {
    zvtesting::LogCapture log(m_);
    // The second request of the folder is the log's: the settings file asked first.
    zvtesting::ScopedFault fault("SHGetSpecialFolderPathW", ERROR_GEN_FAILURE, u"", 2);
    Init(ARCHIVER_DEVICE_USB);
    ASSERT_EQ(fault.Hits(), 1u);
    bool skipped = false;
    for (const auto& line : log.Lines()) skipped |= line == u"Info:    Skip log_init";
    EXPECT_TRUE(skipped);
  }
  engine_.reset();
  ZVArchiverFactory other;
  other.SetType(ORL_FACTORY);
  ZRVArchiver engine;
  ASSERT_EQ(engine.SetFactory(&other), S_OK);
  zvplatform::SetProgramPath(u"C:\\App\\client.exe");
  ASSERT_EQ(engine.Initialize(ARCHIVER_DEVICE_USB), S_OK);
  zvlib::CZVLog& log = *zvlib::CZVLog::GetInstance();
  const std::u16string file = log.GetCurrentFile();
  log.Close(FALSE);
  zvplatform::SetProgramPath(u"");
  const std::u16string folder =
      u"C:\\Documents and Settings\\All Users\\Application Data\\Zarvel\\Orlinde One\\Logs\\COMArchiverLog.txt.";
  EXPECT_EQ(file.rfind(folder, 0), 0u) << zvplatform::Utf16ToUtf8(file);
  EXPECT_EQ(log.m_KeepCount, 1u);
}

// Settings whose burning engines none loads fail Initialize with 0x800400CB, and the engine names
// the file and those settings; without optical drives the same settings do.
TEST_F(ArchiverTest, SettingsWhoseBurningEnginesDoNotLoadAreNamed) {
  BuildMachine();
  const wstring16 settings =
      u"C:\\Documents and Settings\\All Users\\Application Data\\Zarvel\\Orlinde One\\parameters\\Archiver_Settings.xml";
  m_.File(settings, "<ArchiverSettings><Copy_Settings><Primary>3</Primary><Secondary>7</Secondary></Copy_Settings>"
                    "</ArchiverSettings>");
  factory_.SetType(ORL_FACTORY);
  engine_ = std::make_unique<OpenArchiver>();
  ASSERT_EQ(engine_->SetFactory(&factory_), S_OK);
  EXPECT_EQ(engine_->Initialize(ARCHIVER_DEVICE_ODD | ARCHIVER_DEVICE_USB), static_cast<HRESULT>(0x800400CB));
  EXPECT_EQ(engine_->FailureSubject(), settings +
                                           u": \"ArchiverSettings/Copy_Settings/Primary\" = 3, "
                                           u"\"ArchiverSettings/Copy_Settings/Secondary\" = 7");
  EXPECT_EQ(engine_->Initialize(ARCHIVER_DEVICE_USB), S_OK);
  EXPECT_EQ(engine_->FailureSubject(), u"");
  // A primary engine that loads: nothing to name.
  m_.File(settings, "<ArchiverSettings><Copy_Settings><Primary>2</Primary><Secondary>7</Secondary></Copy_Settings>"
                    "</ArchiverSettings>");
  engine_ = std::make_unique<OpenArchiver>();
  ASSERT_EQ(engine_->SetFactory(&factory_), S_OK);
  EXPECT_EQ(engine_->Initialize(ARCHIVER_DEVICE_ODD | ARCHIVER_DEVICE_USB), S_OK);
}

// A settings file the edition cannot use fails Initialize with 0x800401A5 naming the file and the
// setting, before the copy engine starts on defaults or on a value it cannot take; the shipped file
// and the keys' defaults still initialise.
TEST_F(ArchiverTest, SettingsTheEditionCannotUseFailInitializeNamingFileAndSetting) {
  BuildMachine();
  const wstring16 settings =
      u"C:\\Documents and Settings\\All Users\\Application Data\\Zarvel\\Orlinde One\\parameters\\Archiver_Settings.xml";
  const std::string shipped = m_.ReadFile(settings);
  factory_.SetType(ORL_FACTORY);
  struct Case {
    std::string file;
    wstring16 named;  // empty: the file is fine
  };
  auto keys = [](const std::string& inside) {
    return "<ArchiverSettings><Copy_Settings>" + inside + "</Copy_Settings></ArchiverSettings>";
  };
  const Case cases[] = {
      {keys("<Primary>abc</Primary>"),
       u"\"ArchiverSettings/Copy_Settings/Primary\" = abc: a burning engine is 1 to 5, or -1"},
      {keys("<Primary>99</Primary>"),
       u"\"ArchiverSettings/Copy_Settings/Primary\" = 99: a burning engine is 1 to 5, or -1"},
      {keys("<Primary>0</Primary>"),
       u"\"ArchiverSettings/Copy_Settings/Primary\" = 0: a burning engine is 1 to 5, or -1"},
      {keys("<VerifMode>-5</VerifMode>"), u"\"ArchiverSettings/Copy_Settings/VerifMode\" = -5: the setting takes 0 or 1"},
      {keys("<CopyMode>7</CopyMode>"), u"\"ArchiverSettings/Copy_Settings/CopyMode\" = 7: a copy mode is 0, 1 or 2"},
      {keys("<Failover_count>2x</Failover_count>"),
       u"\"ArchiverSettings/Copy_Settings/Failover_count\" = 2x: the setting takes a whole number"},
      {"Primary=1\r\nCopyMode=0\r\n", u"it is not an XML document"},
      {"", u"it is not an XML document"},
      {shipped, u""},
      {keys(""), u""},
      {keys("<Primary> -1 </Primary><VerifMode>0</VerifMode><CopyMode>2</CopyMode><Secondary/>"), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    m_.File(settings, c.file);
    engine_ = std::make_unique<OpenArchiver>();
    ASSERT_EQ(engine_->SetFactory(&factory_), S_OK);
    const HRESULT hr = engine_->Initialize(ARCHIVER_DEVICE_USB);
    if (c.named.empty()) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(engine_->FailureSubject(), u"");
    } else {
      EXPECT_EQ(hr, static_cast<HRESULT>(0x800401A5));
      EXPECT_EQ(engine_->FailureSubject(), settings + u": " + c.named);
    }
  }
}

// The locations of the ORL product; the recovery partition is not on this machine.
TEST_F(ArchiverTest, GetLocationListNamesEveryLocation) {
  BuildMachine();
  Init(ARCHIVER_DEVICE_ODD);
  std::vector<wstring16> list;
  ASSERT_EQ(engine_->GetLocationList(list), S_OK);
  const wstring16 data = u"C:\\Documents and Settings\\All Users\\Application Data\\Zarvel\\Orlinde One";
  const wstring16 install = u"C:\\Program Files\\Zarvel\\Orlinde One\\RPFiles\\recovery\\";
  const std::vector<wstring16> expected = {
      u"Config Location: " + data + u"\\parameters\\Archiver_Settings.xml ",
      u"Log Location: " + data + u"\\Logs\\COMArchiverLog.txt",
      u"Database Location: " + data + u"\\Database\\FCDB.sqlite",
      u"Boot Img Location: " + install + u"CD\\boot.img",
      u"BootMgr CD Location: " + install + u"CD\\BOO.MGR",
      u"BootMgr USB Location: " + install + u"USB\\BOOTMGR",
      u"BCD Location: " + install + u"COMMON\\BOOT\\BCD",
      u"SDI Location: ",
      u"RP Location:     WARNING: RP NOT DETECTED",
  };
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    EXPECT_EQ(zvplatform::Utf16ToUtf8(list[i]), zvplatform::Utf16ToUtf8(expected[i])) << i;
}

// The version of the host program (the client), read from its version resource.
TEST_F(ArchiverTest, LogVersionReadsTheHostProgramsFileVersion) {
  m_.Drive(u'C');
  m_.Build();
  zvtesting::PeVersionSpec spec;
  spec.fileVersion = u"4.2.0.17";
  zvtesting::WritePeWithVersion(m_.HostPath(u"C:\\App\\client.exe"), spec);
  spec.withVersion = false;
  zvtesting::WritePeWithVersion(m_.HostPath(u"C:\\App\\bare.exe"), spec);
  zvtesting::LogCapture log(m_);
  ZRVArchiver engine;
  EXPECT_EQ(engine.LogVersion(), S_OK);
  zvplatform::SetProgramPath(u"C:\\App\\bare.exe");
  EXPECT_EQ(engine.LogVersion(), E_FAIL);
  zvplatform::SetProgramPath(u"C:\\App\\missing.exe");
  EXPECT_EQ(engine.LogVersion(), E_FAIL);
  std::vector<std::u16string> found;
  for (const auto& line : log.Lines())
    if (line.rfind(u"Info:    Version : ", 0) == 0 || line.rfind(u"Error: GetFileVersionInfoSize", 0) == 0)
      found.push_back(line);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], u"Info:    Version : 4.2.0.17");
  EXPECT_EQ(found[1].find(u"Error: GetFileVersionInfoSize has failed :0x715."), 0u) << zvplatform::Utf16ToUtf8(found[1]);
  EXPECT_EQ(found[2].find(u"Error: GetFileVersionInfoSize has failed :0x2."), 0u) << zvplatform::Utf16ToUtf8(found[2]);
}

// The engine deletes a temporary preload folder only when it made it, and never through a link.
TEST_F(ArchiverTest, OnlyThePreloadFolderTheEngineMadeIsRemoved) {
  m_.Drive(u'C').Directory(u"C:\\Tmp").Directory(u"C:\\Keep").Directory(u"C:\\Linked");
  m_.File(u"C:\\Keep\\precious.txt", "keep me");
  m_.File(u"C:\\Data\\preload\\image.wim", "not the engine's");
  m_.Symlink(u"C:\\Linked\\preload", "../Keep");
  m_.Build();
  // Made by the engine (joined to the location with a separator): removed with its tree, but a
  // link inside leads nowhere.
  {
    OpenArchiver engine;
    engine.m_OTCLocation = u"C:\\Tmp\\TmpOTC\\";
    engine.AdoptTemporaryPreload();
    ASSERT_TRUE(m_.Exists(u"C:\\Tmp\\TmpOTC\\preload"));
    m_.File(u"C:\\Tmp\\TmpOTC\\preload\\DISK1\\a.inp", "index");
    std::filesystem::create_directory_symlink(m_.HostPath(u"C:\\Keep"), m_.HostPath(u"C:\\Tmp\\TmpOTC\\preload\\keep"));
  }
  EXPECT_FALSE(m_.Exists(u"C:\\Tmp\\TmpOTC\\preload"));
  EXPECT_EQ(m_.ReadFile(u"C:\\Keep\\precious.txt"), "keep me");
  // Found there, a folder or a link: never the engine's.
  for (const char16_t* location : {u"C:\\Data\\", u"C:\\Linked\\"}) {
    OpenArchiver engine;
    engine.m_OTCLocation = location;
    engine.AdoptTemporaryPreload();
  }
  EXPECT_EQ(m_.ReadFile(u"C:\\Data\\preload\\image.wim"), "not the engine's");
  EXPECT_EQ(m_.ReadFile(u"C:\\Keep\\precious.txt"), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(m_.HostPath(u"C:\\Linked\\preload")));
  // On the target (direct OTC) the preload is the copy's result: it stays.
  {
    OpenArchiver engine;
    engine.m_OTCLocation = u"C:\\Tmp\\";
    engine.AdoptTemporaryPreload();
    ASSERT_TRUE(m_.Exists(u"C:\\Tmp\\preload"));
    engine.m_FakeDirectOTC = true;
  }
  EXPECT_TRUE(m_.Exists(u"C:\\Tmp\\preload"));
  // Without a location nothing is made or removed.
  {
    OpenArchiver engine;
    engine.AdoptTemporaryPreload();
  }
  EXPECT_TRUE(m_.Exists(u"C:\\Tmp\\preload"));
}

// The Vesk edition's media-creator mode mounts the recovery partition through the engine; the
// engine's destruction, while the factory still owns the edition's objects, protects the recovery
// folders again and unmounts the partition it mounted.
class VeskLifeTest : public ::testing::Test {
 protected:
  VeskLifeTest() : time_(SYSTEMTIME{2026, 12, 0, 13, 3, 0, 0, 0}) { rpmgr::TheRPLetterMapping() = {}; }
  ~VeskLifeTest() override { rpmgr::TheRPLetterMapping() = {}; }
  void Build(bool label) {
    const zvtesting::RecoveryDisk disk = zvtesting::AddRecoveryDisk(m_, 0);
    m_.Windows(6, 1, 7601, 1).File(u"C:\\WINDOWS\\explorer.exe", "MZ");
    m_.Build();
    if (label) zvtesting::WriteRecoveryLabel(disk);
    ASSERT_TRUE(zvplatform::WriteVeskEdition(m_.Folder()));
    ASSERT_TRUE(zvfilecopier::FCUtils::GetOSVersionString());
    factory_.SetType(VESK_FACTORY);
  }
  static DWORD Hidden() {
    const DWORD attributes = GetFileAttributesW(u"C:\\System Recovery");
    return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  }
  zvplatform::ScopedVirtualTime time_;
  zvtesting::MachineBuilder m_;
  ZVArchiverFactory factory_;
};

TEST_F(VeskLifeTest, TheMountedPartitionGoesWithTheEngine) {
  Build(true);
  {
    ZRVArchiver engine;
    ASSERT_EQ(engine.SetFactory(&factory_), S_OK);
    ASSERT_EQ(engine.Initialize(ARCHIVER_DEVICE_HDD), S_OK);
    EXPECT_EQ(Hidden(), 0u) << "open while an archiver exists";
    ASSERT_EQ(engine.SetMode(VESK_VQM), S_OK);
    EXPECT_EQ(engine.GetRPLocation(), u"Y:\\");
    EXPECT_NE(GetDriveTypeW(u"Y:\\"), DRIVE_NO_ROOT_DIR);
  }
  EXPECT_EQ(GetDriveTypeW(u"Y:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(Hidden(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  EXPECT_EQ(factory_.GetConfig()->GetMode(), VESK_VQM) << "the factory's settings outlive the engine";
}

TEST_F(VeskLifeTest, AModeThatCannotMountIsRefusedAndNotStored) {
  Build(false);
  ZRVArchiver engine;
  ASSERT_EQ(engine.SetFactory(&factory_), S_OK);
  ASSERT_EQ(engine.Initialize(ARCHIVER_DEVICE_HDD), S_OK);
  ASSERT_EQ(engine.SetMode(VESK_FFB), S_OK);
  EXPECT_TRUE(FAILED(engine.SetMode(VESK_VQM)));
  EXPECT_EQ(engine.GetConfig()->GetMode(), VESK_FFB);
  EXPECT_EQ(engine.GetRPLocation(), u"");
}

}  // namespace
}  // namespace ZrvGenericArchiver
