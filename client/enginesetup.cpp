// The copy engine's set-up: its configuration, the device the target text names, the observer and
// the target's parameters.
#include "client/enginesetup.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "client/copymachine.h"
#include "client/failures.h"
#include "client/job.h"
#include "client/sessions.h"
#include "sim/burner.h"
#include "win/text.h"

namespace zvclient {

using namespace zvfilecopier;

namespace {

constexpr int kPrimoSDK = 2, kRecDev = 4, kCL = 8, kBurnModule = 16;
constexpr int kNetworkPathParameter = 0;
constexpr int kCustomMediaSizeParameter = 22;
constexpr char16_t kVolumeName[] = u"ZVBACKUP";  // the media are ZVBACKUP_1, ZVBACKUP_2...
constexpr LONGLONG kLargestMediumMB = 999999;     // as --medium takes it

bool IsUnc(const std::u16string& t) { return t.size() > 2 && t[0] == u'\\' && t[1] == u'\\'; }
bool Same(const std::u16string& a, const char16_t* b) { return zvplatform::ToLower(a) == b; }

}  // namespace

FCConfig ConfigFor() {
  FCConfig c;
  c.AllowNetwork = true;
  // A machine that names real drives burns them with the libburn module, also after a failed disc:
  // no other engine reaches them.
  const bool real = !zvsim::ListBurners().empty();
  c.Primary = real ? kBurnModule : kPrimoSDK;
  c.Secondary = kRecDev;
  c.Failover = real ? kBurnModule : kCL;
  // Keep the engine in use whatever disc is loaded.
  c.CD_default = c.DVD_default = c.DVDDL_default = c.BD_default = c.RW_default = c.Custom_default = -1;
  c.VerifMode = 1;
  c.NumberVolumeNames = true;
  c.DatabaseLocation = kDatabaseFile;
  return c;
}

bool NamesOptical(const std::u16string& t) { return Same(t, u"cd") || Same(t, u"dvd"); }

namespace {

// The device the target text names: its index in the engine's list, or -1.
int FindDevice(ZVFileCopier& engine, const std::u16string& target, ZVDeviceInfo& out) {
  const ULONG count = engine.GetDeviceCount();
  for (ULONG i = 0; i < count; ++i) {
    ZVDeviceInfo info;
    if (FAILED(engine.GetDeviceInfo(i, info))) continue;
    bool match = false;
    if (NamesOptical(target)) match = info.m_Type == DEVICE_TYPE_OPTICAL_DEVICE;
    else if (Same(target, u"share") || IsUnc(target)) match = info.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE;
    else if ((target.size() == 2 && target[1] == u':') || target.size() == 1)
      match = info.m_DeviceLetter && zvplatform::ToUpper(std::u16string(1, info.m_DeviceLetter)) ==
                                         zvplatform::ToUpper(target.substr(0, 1));
    if (match) {
      out = info;
      return static_cast<int>(i);
    }
  }
  return -1;
}

// After a target that is not there, on standard error with the failure: each target by the name
// --to takes (the network entry as "share", with the share a copy writes to), then the real drives
// that have no writer, with why.
void ListDevices(ZVFileCopier& engine) {
  std::fprintf(stderr, "targets of this machine:\n");
  std::vector<char16_t> optical;
  for (ULONG i = 0; i < engine.GetDeviceCount(); ++i) {
    ZVDeviceInfo info;
    if (FAILED(engine.GetDeviceInfo(i, info))) continue;
    if (info.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE) {
      std::fprintf(stderr, "  share: network   %s\n", U8(kDefaultShare).c_str());
      continue;
    }
    static const char* kKinds[] = {"optical", "disk", "USB disk", "network"};
    const char* kind = info.m_Type >= 0 && info.m_Type <= 3 ? kKinds[info.m_Type] : "?";
    if (info.m_Type == DEVICE_TYPE_OPTICAL_DEVICE) optical.push_back(zvplatform::ToUpper(info.m_DeviceLetter));
    std::fprintf(stderr, "  %c: %-9s %s\n", info.m_DeviceLetter ? char(info.m_DeviceLetter) : '-', kind, U8(info.m_Name).c_str());
  }
  std::fputs(UnusableBurnerLines([&](char16_t letter) {
               return std::find(optical.begin(), optical.end(), letter) != optical.end();
             }).c_str(),
             stderr);
}

}  // namespace

bool Job::SetUp() {
  std::string error;
  if (!MakeFolders(kDatabaseFolder, &error)) {
    Complain("%s", error.c_str());
    return false;
  }
  engine_.SessionDatabase().SetBusyNotice(SayDatabaseWait);
  HRESULT hr = engine_.Initialize(ConfigFor());
  if (FAILED(hr)) return Failed("Initialize", hr);
  const std::u16string& wanted = options_.drive.empty() ? options_.target : options_.drive;
  index_ = FindDevice(engine_, wanted, target_);
  if (index_ < 0) {
    Complain("no target \"%s\" on this machine", U8(wanted).c_str());
    ListDevices(engine_);
    return false;
  }
  optical_ = target_.m_Type == DEVICE_TYPE_OPTICAL_DEVICE;
  if (optical_) options_.drive = std::u16string(1, target_.m_DeviceLetter) + u":";
  // A real drive's blank disc has the size its engine reads from it (libburn's reckoning).
  if (optical_ && options_.mediumOfRealDisc && target_.m_Capacity > 0 &&
      zvsim::BurnerAddress(target_.m_DeviceLetter, nullptr) == zvsim::Result::Ok)
    options_.mediumMB = static_cast<unsigned>(std::min<LONGLONG>(target_.m_Capacity, kLargestMediumMB));
  if (optical_) {
    // The simulated discs are small; the other targets take the whole copy on one medium.
    GenericParam size;
    size.SetInt(static_cast<int>(options_.mediumMB));
    if (FAILED(hr = engine_.SetConfigParameter(kCustomMediaSizeParameter, size))) return Failed("SetConfigParameter", hr);
  }
  if (optical_) {
    drive_ = std::make_unique<Drive>(target_.m_DeviceLetter, options_.mediumMB, options_.automatic);
    drive_->SetYes(options_.yes);
    // The engine's target for the drive, as it is at the call (a failover replaces it).
    drive_->SetEngine(
        [this] {
          ZVDevice* device = engine_.m_TargetDevice;
          if (!device || FAILED(device->RefreshInfo())) return 0;
          return static_cast<int>(device->m_Info.m_MediaStatus);
        },
        [this] {
          ZVITarget* target = engine_.m_TargetDevice ? engine_.m_TargetDevice->GetTargetInterface() : nullptr;
          return target && SUCCEEDED(target->EraseMedium());
        });
    zvsim::MediumKind kind;
    if (!options_.firstDisc.empty() && zvsim::KindFromName(options_.firstDisc, &kind))
      drive_->SetFirstMedium(static_cast<int>(kind), options_.firstDiscSectors);
  }
  if (drive_) drive_->SetSessionMedia(&options_.written, &options_.unrecorded);
  terminal_ = std::make_unique<Terminal>(engine_, target_, drive_.get(), options_.showDiscs);
  terminal_->automatic = options_.automatic;
  terminal_->yes = options_.yes;
  terminal_->images.Keep(options_.keepImages);
  if (FAILED(hr = engine_.SetObserver(terminal_.get()))) return Failed("SetObserver", hr);
  if (FAILED(hr = engine_.SelectTargetDevice(static_cast<DWORD>(index_)))) return Failed("SelectTargetDevice", hr);
  engine_.m_VolumeName = kVolumeName;
  if (target_.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE) {
    GenericParam path;
    path.SetString(IsUnc(options_.target) ? options_.target.c_str() : kDefaultShare);
    if (FAILED(hr = engine_.SetTargetParameter(kNetworkPathParameter, path))) return Failed("SetTargetParameter", hr);
    target_.m_NetworkPath = path.GetText();
  }
  return true;
}

}  // namespace zvclient
