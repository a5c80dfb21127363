// ZRVArchiver: the devices the client sees (the device map), the target, media counts and waits,
// volume names, the boot setting and the control of a running copy.
// Sections: helpers; device map and selection; sizes and media counts; target settings; control.
#include <algorithm>
#include <vector>

#include "archiver/ZRVArchiver.h"
#include "archiver/editions/Config.h"
#include "archiver/engtexts.h"
#include "archiver/rpmgr.h"
#include "foundation/ZVLog.h"
#include "win/errors.h"
#include "win/power.h"

namespace ZrvGenericArchiver {

namespace {

// Every method here logs through the one shared log instance, so entries from this file and from
// the copy engine land in the same log.
zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

// Records the method's exit with its result and returns what the log's Exiting call gives back, so
// each public method can end with `return Exit(hr)`.
HRESULT Exit(HRESULT hr) { return static_cast<HRESULT>(Log().Exiting(static_cast<int>(hr))); }

// Returned when the copy engine accepted the new target but its details could not be read back, so
// m_TargetDeviceType keeps the previous target's type.
constexpr HRESULT kSelectDescriptionFailed = static_cast<HRESULT>(0x80040193);
// RefreshTargets refuses to run before SetObserver, because a refresh is meant to report through
// the observer.
constexpr HRESULT kNoObserverForRefresh = static_cast<HRESULT>(0x8004019F);
constexpr HRESULT kTargetNotBootable = static_cast<HRESULT>(0x800400D9);  // ERROR_SETBOOTABLE_TARGET_NOTBOOTABLE

// Device-layer media flags.
constexpr DWORD kFlagCD = 0x2;
constexpr DWORD kFlagDVD = 0x10;
constexpr DWORD kFlagDVDDL = 0x100;
constexpr DWORD kFlagBD = 0x2000000;
constexpr DWORD kFlagCustom = 0x8000000;
// Used by TranslateMediaTypeFlags for MEDIA_TYPE_DVDRW: it includes the kFlagDVD bit plus one more
// bit.
constexpr DWORD kFlagsDVDRW = 0x11;

// Media sizes in MB (MediaSizeReferenceEnum).
constexpr LONGLONG kSizeCD = 650;
constexpr LONGLONG kSizeDVD = 4400;
constexpr LONGLONG kSizeDVDDL = 8150;
constexpr LONGLONG kSizeBD = 22000;
// A negative size asks EstimateMediaCount to use the loaded medium's own room rather than a fixed
// reference size.
constexpr LONGLONG kSizeCurrentMedium = -1;  // the copy engine takes the loaded medium's size

}  // namespace

// ---- device map and selection

HRESULT ZRVArchiver::BuildDeviceMap() {
  Log().Entering(engtexts::kBuildDeviceMapEntry);
  // Rebuilt from scratch on each call. If GetDeviceInfo fails part way, the map keeps only the
  // devices read before the failure.
  m_DeviceMap.clear();
  const ULONG count = m_FileCopier.GetDeviceCount();
  for (ULONG i = 0; i < count; ++i) {
    zvfilecopier::ZVDeviceInfo info;
    if (const HRESULT hr = m_FileCopier.GetDeviceInfo(i, info); FAILED(hr)) return Exit(hr);
    bool allowed = false;
    // With no Config, or for a device type missing from the switch, no device is allowed, so the
    // client then sees an empty list.
    if (m_Config) {
      switch (info.m_Type) {
        case DEVICE_TYPE_OPTICAL_DEVICE: allowed = m_Config->IsODDAllowed(); break;
        case DEVICE_TYPE_LOCAL_HARD_DRIVE: allowed = m_Config->IsHDDAllowed(); break;
        case DEVICE_REMOVABLE_USB_DEVICE: allowed = m_Config->IsUSBAllowed(); break;
        case DEVICE_TYPE_NETWORK_HARD_DRIVE: allowed = m_Config->IsNetworkAllowed(); break;
        default: break;
      }
    }
    // The map stores the copy engine's own index (info.m_Index), not the loop position. Client
    // index 0 may therefore name engine device 3.
    if (allowed) m_DeviceMap.push_back(info.m_Index);
  }
  return Exit(S_OK);
}

HRESULT ZRVArchiver::RefreshTargets() {
  Log().Entering(engtexts::kRefreshTargetsEntry);
  if (!m_Observer) return Exit(kNoObserverForRefresh);
  if (const HRESULT hr = m_FileCopier.RefreshTargets(); FAILED(hr)) {
    Log().Error(engtexts::kRefreshTargetsFailed);
    return Exit(hr);
  }
  // The target may be another device now, or gone.
  ClearMediaCountCache();
  return Exit(BuildDeviceMap());
}

HRESULT ZRVArchiver::GetDeviceCount(DWORD& outDeviceCount) {
  Log().Entering(engtexts::kGetDeviceCountEntry);
  // Counts only the devices the edition allows, not everything the copy engine found.
  outDeviceCount = static_cast<DWORD>(m_DeviceMap.size());
  Log().Info(engtexts::kOutDeviceCount, static_cast<int>(outDeviceCount));
  return Exit(S_OK);
}

HRESULT ZRVArchiver::GetDeviceInfo(std::size_t inIndex, zvfilecopier::ZVDeviceInfo& outInfo) {
  Log().Entering(engtexts::kGetDeviceInfoEntry, static_cast<int>(inIndex));
  // inIndex is a client index and is translated through m_DeviceMap; anything at or past the map's
  // size is refused without touching the copy engine.
  if (inIndex >= m_DeviceMap.size()) return Exit(E_INVALIDARG);
  return Exit(m_FileCopier.GetDeviceInfo(m_DeviceMap[inIndex], outInfo));
}

HRESULT ZRVArchiver::SelectTargetDevice(std::size_t inIndex) {
  Log().Entering(engtexts::kSelectTargetDeviceEntry, static_cast<int>(inIndex));
  if (inIndex >= m_DeviceMap.size()) {
    Log().Error(engtexts::kSelectInvalidArg);
    return Exit(E_INVALIDARG);
  }
  const DWORD device = m_DeviceMap[inIndex];
  HRESULT hr = m_FileCopier.SelectTargetDevice(device);
  // A new target (or a refused one that may have dropped the old) makes the counts stale.
  ClearMediaCountCache();
  if (FAILED(hr)) {
    Log().Error(engtexts::kSelectFailed, static_cast<int>(device));
    return Exit(hr);
  }
  zvfilecopier::ZVDeviceInfo info;
  if (FAILED(m_FileCopier.GetDeviceInfo(device, info))) {
    Log().Error(engtexts::kDeviceInfoFailed, static_cast<int>(device));
    return Exit(kSelectDescriptionFailed);
  }
  // Cached so that FindOTCLocation can pick a strategy without asking the copy engine again.
  m_TargetDeviceType = info.m_Type;
  return Exit(S_OK);
}

HRESULT ZRVArchiver::SelectTargetDeviceFromLetter(WCHAR inLetter) {
  Log().Entering(engtexts::kSelectFromLetterEntry, inLetter);
  // The letter goes straight to the copy engine without passing through the device map, so a
  // device the edition hides can still be chosen by letter.
  HRESULT hr = m_FileCopier.SelectTargetDeviceFromLetter(inLetter);
  ClearMediaCountCache();
  if (FAILED(hr)) {
    Log().Error(engtexts::kSelectLetterFailed, inLetter);
    return Exit(hr);
  }
  zvfilecopier::ZVDeviceInfo info;
  // Reads the type from the target the copy engine now holds, because no client index is known
  // here.
  if (FAILED(m_FileCopier.GetTargetInfo(info))) {
    Log().Error(engtexts::kTargetInfoFailed);
    return Exit(kSelectDescriptionFailed);
  }
  m_TargetDeviceType = info.m_Type;
  return Exit(S_OK);
}

HRESULT ZRVArchiver::GetTargetInfo(zvfilecopier::ZVDeviceInfo& outInfo) { return m_FileCopier.GetTargetInfo(outInfo); }

namespace {

// The lowest drive letter among the client's devices that `wanted` accepts; E_INVALIDARG for none.
// A device without a letter (a partition that has none) gives no letter.
template <class Wanted>
HRESULT FirstLetter(ZRVArchiver& engine, WCHAR& outLetter, Wanted wanted) {
  DWORD count = 0;
  if (const HRESULT hr = engine.GetDeviceCount(count); FAILED(hr)) return hr;
  std::vector<WCHAR> letters;
  for (DWORD i = 0; i < count; ++i) {
    zvfilecopier::ZVDeviceInfo info;
    if (FAILED(engine.GetDeviceInfo(i, info))) continue;
    // Entries whose details cannot be read are skipped, not treated as fatal; a zero letter is
    // never a candidate.
    if (info.m_DeviceLetter != 0 && wanted(info)) letters.push_back(info.m_DeviceLetter);
  }
  if (letters.empty()) return E_INVALIDARG;
  // The lowest letter wins whatever the map order, e.g. devices F and E give E.
  outLetter = *std::min_element(letters.begin(), letters.end());
  return S_OK;
}

}  // namespace

HRESULT ZRVArchiver::GetFirstFlashDriveLetter(WCHAR& outLetter) {
  return FirstLetter(*this, outLetter, [](const zvfilecopier::ZVDeviceInfo& i) { return i.m_bFlash; });
}

HRESULT ZRVArchiver::GetFirstOpticalDriveLetter(WCHAR& outLetter) {
  return FirstLetter(*this, outLetter,
                     [](const zvfilecopier::ZVDeviceInfo& i) { return i.m_Type == DEVICE_TYPE_OPTICAL_DEVICE; });
}

// ---- sizes and media counts

HRESULT ZRVArchiver::GetSourceTotalSize(UINT64& outSizeMB) {
  Log().Entering(engtexts::kGetSourceTotalSizeEntry);
  const HRESULT hr = m_FileCopier.QuerySourceTotalSize(outSizeMB);
  // Logged even on failure, when outSizeMB holds whatever the copy engine left in it.
  Log().Info(engtexts::kOutSize, static_cast<LONGLONG>(outSizeMB));
  return Exit(hr);
}

HRESULT ZRVArchiver::GetMediaCountForSize(UINT64 inSizeMB, int& outMediaCount) {
  Log().Entering(engtexts::kGetMediaCountForSizeEntry, static_cast<LONGLONG>(inSizeMB));
  DWORD count = 0;
  const HRESULT hr = m_FileCopier.EstimateMediaCount(static_cast<LONGLONG>(inSizeMB), count);
  // outMediaCount is written only on success; on failure the caller's value is left as it was.
  if (SUCCEEDED(hr)) outMediaCount = static_cast<int>(count);
  Log().Info(engtexts::kOutMediaCount, static_cast<int>(count));
  return Exit(hr);
}

HRESULT ZRVArchiver::GetMediaCountForType(MediaTypeEnum inType, int& outMediaCount) {
  // Once Prepare has planned the copy, the current media are the plan's.
  if (inType == MEDIA_TYPE_CURRENT && m_FileCopier.GetCurrentMediaCount() > 0) {
    outMediaCount = m_FileCopier.GetCurrentMediaCount();
    return S_OK;
  }
  // The loaded medium decides the type; later tests win, so BD over DVD DL over DVD over CD. The
  // current medium stays the disc in the drive, counted for its own room as Prepare plans for it (a
  // CD-R holds 702 MB, a small one less), and is not cached: another disc may take its place.
  int type = inType;
  zvfilecopier::ZVDeviceInfo target;
  // If the target cannot be read, nothing counts as loaded and the requested type is kept.
  const DWORD loaded = SUCCEEDED(m_FileCopier.GetTargetInfo(target)) ? target.m_LoadedMediaType : 0;
  const bool loadedDisc = inType == MEDIA_TYPE_CURRENT && loaded != 0;
  // The loaded medium overrides a fixed request: asking for MEDIA_TYPE_CD while a DVD is loaded
  // gives type DVD, size 4400 and slot 2. With nothing loaded, the request stands.
  if (!loadedDisc) {
    if (loaded & kFlagCustom) type = MEDIA_TYPE_CUSTOM;
    if (loaded & kFlagCD) type = MEDIA_TYPE_CD;
    if (loaded & kFlagDVD) type = MEDIA_TYPE_DVD;
    if (loaded & kFlagDVDDL) type = MEDIA_TYPE_DVD_DL;
    if (loaded & kFlagBD) type = MEDIA_TYPE_BD;
  }
  LONGLONG size = 0;
  int slot = -1;
  switch (type) {
    // Current with a disc loaded uses slot -1 and is never cached; current with no disc uses slot
    // 0.
    case MEDIA_TYPE_CURRENT: size = kSizeCurrentMedium; slot = loadedDisc ? -1 : 0; break;
    case MEDIA_TYPE_CD: size = kSizeCD; slot = 1; break;
    case MEDIA_TYPE_DVD: size = kSizeDVD; slot = 2; break;
    case MEDIA_TYPE_DVD_DL: size = kSizeDVDDL; slot = 3; break;
    case MEDIA_TYPE_BD: size = kSizeBD; slot = 4; break;
    case MEDIA_TYPE_CUSTOM:
      if (!m_Config) return E_FAIL;
      // Custom sizes come from Config each time and, with slot -1, are never cached, so a change
      // of custom size takes effect at once.
      size = m_Config->GetCustomMediaSize();
      break;
    default:
      return E_INVALIDARG;
  }
  // Counts cached for other sources are stale: the container changed since they were computed.
  if (SourcesFingerprint() != m_MediaCountSources) ClearMediaCountCache();
  if (slot >= 0 && m_MediaCountCache[slot] != kMediaCountUnknown) {
    outMediaCount = m_MediaCountCache[slot];
    return S_OK;
  }
  DWORD count = 0;
  const HRESULT hr = m_FileCopier.EstimateMediaCount(size, count);
  if (SUCCEEDED(hr)) {
    outMediaCount = static_cast<int>(count);
    // Only successful counts are cached, so a failed estimate is tried again on the next call.
    if (slot >= 0) m_MediaCountCache[slot] = outMediaCount;
  }
  return hr;
}

// The number of media of `inMediaSizeMB` that `inTotalSizeMB` needs, rounded up, at least one.
HRESULT ZRVArchiver::EstimateNumMedia(UINT64 inTotalSizeMB, UINT64 inMediaSizeMB, int& outMediaCount) {
  Log().Entering(engtexts::kEstimateNumMediaEntry, static_cast<LONGLONG>(inTotalSizeMB),
                 static_cast<LONGLONG>(inMediaSizeMB));
  // A zero media size would divide by zero.
  if (inMediaSizeMB == 0) return Exit(E_INVALIDARG);
  // Rounds up: 9000 MB on 4400 MB media gives 2 plus a remainder, so 3.
  const UINT64 count = inTotalSizeMB / inMediaSizeMB + (inTotalSizeMB % inMediaSizeMB != 0 ? 1 : 0);
  // A total of 0 still needs one medium; huge counts are capped at the largest int.
  outMediaCount = count == 0 ? 1 : static_cast<int>(std::min<UINT64>(count, 0x7FFFFFFF));
  return Exit(S_OK);
}

int ZRVArchiver::TranslateMediaTypeFlags(int inMask) {
  static constexpr struct {
    int type;
    DWORD flags;
  } kTable[] = {{MEDIA_TYPE_CD, kFlagCD},         {MEDIA_TYPE_DVD, kFlagDVD},       {MEDIA_TYPE_DVD_DL, kFlagDVDDL},
                {MEDIA_TYPE_BD, kFlagBD},         {MEDIA_TYPE_DVDRW, kFlagsDVDRW}, {MEDIA_TYPE_CUSTOM, kFlagCustom}};
  DWORD flags = 0;
  // Each MediaTypeEnum value is tested as a bit of inMask, and the flags of every matching row are
  // ORed together. A mask holding the CD and DVD bits gives kFlagCD | kFlagDVD.
  for (const auto& row : kTable)
    if (inMask & row.type) flags |= row.flags;
  return static_cast<int>(flags);
}

HRESULT ZRVArchiver::WaitForMediaOnTarget(DWORD inTargetIndex, bool inAllowRW, int& outType, int& outStatus) {
  Log().Entering(engtexts::kWaitForMediaEntry, static_cast<int>(inTargetIndex));
  if (!m_Config) {
    Log().Error(engtexts::kConfigNull);
    return Exit(E_FAIL);
  }
  // The accepted types are stored as MediaTypeEnum bits in Config and turned into device-layer
  // flags only here, at wait time.
  const int accepted = TranslateMediaTypeFlags(m_Config->GetAcceptedMediaTypes());
  // inTargetIndex is passed to the copy engine as is, not through m_DeviceMap.
  return Exit(m_FileCopier.WaitForMediaOnTarget(inTargetIndex, accepted, inAllowRW, outType, outStatus));
}

HRESULT ZRVArchiver::SetAcceptedMediaTypes(int inMask) {
  Log().Entering(engtexts::kSetAcceptedMediaTypesEntry, inMask);
  if (!m_Config) return Exit(E_FAIL);
  // Stored as given; nothing is translated or validated until WaitForMediaOnTarget.
  m_Config->SetAcceptedMediaTypes(inMask);
  return Exit(S_OK);
}

// ---- target settings

HRESULT ZRVArchiver::SetVolumeName(VolumeNameSizeEnum inType, const wstring16& inName) {
  Log().Entering(engtexts::kSetVolumeNameEntry, static_cast<int>(inType), inName);
  // Without a Config there is nowhere to keep names, hence E_POINTER rather than E_FAIL.
  if (!m_Config) return Exit(E_POINTER);
  return Exit(m_Config->SetVolumeName(inType, inName));
}

HRESULT ZRVArchiver::GetVolumeName(VolumeNameSizeEnum inType, wstring16& outName) {
  Log().Entering(engtexts::kGetVolumeNameEntry, static_cast<int>(inType));
  if (!m_Config) return Exit(E_POINTER);
  return Exit(m_Config->GetVolumeName(inType, outName));
}

HRESULT ZRVArchiver::SetTargetBootable(bool inMustBeBootable, bool firstMediaOnly, bool SetOEMID) {
  Log().Entering(engtexts::kSetTargetBootableEntry, static_cast<int>(inMustBeBootable),
                 static_cast<int>(firstMediaOnly), static_cast<int>(SetOEMID));
  zvfilecopier::ZVDeviceInfo target;
  if (const HRESULT hr = m_FileCopier.GetTargetInfo(target); FAILED(hr)) return Exit(hr);
  switch (target.m_Type) {
    case DEVICE_TYPE_OPTICAL_DEVICE: {
      if (!m_Config) return Exit(E_FAIL);
      wstring16 image;
      if (const HRESULT hr = m_Config->GetBootImg(image); FAILED(hr)) {
        Log().Error(engtexts::kGetBootImgFailed);
        return Exit(hr);
      }
      Log().Info(engtexts::kBootImgPath, image);
      // Optical targets boot from the edition's boot image and keep the caller's firstMediaOnly
      // and SetOEMID choices.
      return Exit(m_FileCopier.SetTargetBootable(inMustBeBootable, image, firstMediaOnly, SetOEMID, true));
    }
    case DEVICE_REMOVABLE_USB_DEVICE: {
      if (!m_Config) return Exit(E_FAIL);
      wstring16 volumeName;
      m_Config->GetTargetVolumeName(volumeName, target);
      // USB targets are given the volume name instead of an image; firstMediaOnly is forced to
      // true and SetOEMID to false whatever the caller passed.
      return Exit(m_FileCopier.SetTargetBootable(inMustBeBootable, volumeName, true, false, true));
    }
    default:
      // Any target other than optical or USB is refused before the copy engine is asked.
      return Exit(kTargetNotBootable);
  }
}

// ---- control and small services

HRESULT ZRVArchiver::Abort() {
  Log().Entering(engtexts::kAbortEntry);
  return Exit(m_FileCopier.Cancel());
}

HRESULT ZRVArchiver::Reset(bool inLeaveFiles) {
  Log().Entering(engtexts::kResetEntry, static_cast<int>(inLeaveFiles));
  // With inLeaveFiles false, the engine's own source list is emptied as well as the copy engine's.
  if (!inLeaveFiles) m_SourceList.clear();
  const HRESULT hr = m_FileCopier.Reset(inLeaveFiles);
  // Cleared even when the copy engine's reset fails.
  ClearMediaCountCache();
  return Exit(hr);
}

HRESULT ZRVArchiver::CheckPowerSupply(BYTE& outStatus) {
  Log().Entering(engtexts::kCheckPowerSupplyEntry);
  SYSTEM_POWER_STATUS status{};
  if (GetSystemPowerStatus(&status)) {
    // ACLineStatus is passed through unchanged; the call never fails, and a failed query yields
    // AC_LINE_UNKNOWN.
    outStatus = status.ACLineStatus;
    Log().Info(engtexts::kPowerStatus, static_cast<int>(outStatus));
  } else {
    outStatus = AC_LINE_UNKNOWN;
    Log().Warning(engtexts::kPowerUnknown);
  }
  return Exit(S_OK);
}

wstring16 ZRVArchiver::GetRPLocation() {
  Log().Step(engtexts::kStepGetRPLocation);
  WCHAR letter = 0;
  if (m_RPMgr) {
    const wstring16 path = m_RPMgr->GetRPPath();
    // The recovery path's first character is preferred, e.g. a path starting "D:\" gives letter D.
    // GetRPLetter is tried only when the path is empty.
    if (!path.empty())
      letter = path[0];
    else if (!m_RPMgr->GetRPLetter(letter))
      letter = 0;
  }
  if (letter == 0) {
    Log().Error(engtexts::kGetRPLocationFailed);
    return wstring16();
  }
  // Builds a root such as "D:\"; an empty string tells the caller no location is known.
  const wstring16 location{letter, u':', u'\\'};
  Log().Info(engtexts::kRPLocation, location);
  return location;
}

HRESULT ZRVArchiver::DeviceStatusChanged(WCHAR inVolumeLetter, bool unplugged) {
  // The target may have gone with the device.
  ClearMediaCountCache();
  return m_FileCopier.DeviceStatusChanged(inVolumeLetter, unplugged);
}

HRESULT ZRVArchiver::FormatDiskInNTFS(WCHAR inLetter) { return m_FileCopier.FormatDiskInNTFS(inLetter); }

}  // namespace ZrvGenericArchiver
