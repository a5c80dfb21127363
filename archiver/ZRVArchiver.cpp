// ZRVArchiver: construction and destruction, the set-up operations, the version and location
// reports, the media-count cache and the temporary preload folder.
// Sections: helpers; life; set-up; reports; media-count cache; temporary preload.
#include "archiver/ZRVArchiver.h"

#include <cstdint>
#include <exception>
#include <iostream>
#include <vector>

#include "archiver/editions/Config.h"
#include "archiver/editions/ZVArchiverFactory.h"
#include "archiver/engtexts.h"
#include "archiver/rpmgr.h"
#include "filecopier/FCUtils.h"
#include "foundation/ZVLog.h"
#include "foundation/ZVPathString.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/text.h"
#include "win/version.h"

namespace ZrvGenericArchiver {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

HRESULT Exit(HRESULT hr) { return static_cast<HRESULT>(Log().Exiting(static_cast<int>(hr))); }

// The low 32 bits of a pointer, as the set-up lines show it.
int PointerValue(const void* p) { return static_cast<int>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

// ---- life

ZRVArchiver::ZRVArchiver(std::unique_ptr<zvfilecopier::FCDeviceManager> inDeviceManager)
    : m_FileCopier(std::move(inDeviceManager)) {
  m_MediaCountCache.fill(kMediaCountUnknown);
}

// The edition objects are the factory's and still alive here: the owner destroys the engine first.
ZRVArchiver::~ZRVArchiver() {
  try {
    RemoveTemporaryPreload();
    if (m_Config) {
      m_Config->ProtectRPFolders();
      if (m_Config->IsRPMounted() && m_RPMgr && m_RPMgr->GetRPPath().empty()) m_RPMgr->UnmountRP();
    }
  } catch (const std::exception& e) {
    std::cout << engtexts::kExceptionRaised << e.what() << std::endl;
  }
}

// ---- set-up

HRESULT ZRVArchiver::SetFactory(ZVArchiverFactory* inFactory) {
  Log().Entering(engtexts::kSetFactoryEntry, PointerValue(inFactory));
  if (!inFactory) return Exit(E_INVALIDARG);
  m_Factory = inFactory;
  return Exit(S_OK);
}

HRESULT ZRVArchiver::SetObserver(ZVArchiverObserver* inObserver) {
  Log().Entering(engtexts::kSetObserverEntry, PointerValue(inObserver));
  m_Observer = inObserver;
  return Exit(S_OK);
}

HRESULT ZRVArchiver::Initialize(DWORD inAllowedDevices) {
  Log().Entering(engtexts::kInitializeEntry, static_cast<int>(inAllowedDevices));
  m_FailureSubject.clear();
  if (!m_Factory) {
    Log().Error(engtexts::kNoFactory);
    return Exit(static_cast<HRESULT>(0x800401AA));
  }
  Log().Step(engtexts::kStepGetConfig);
  // A kind without settings (XPD, custom, unset) stops here, before the copy engine is touched.
  Config* config = m_Factory->GetConfig();
  if (!config) {
    Log().Error(engtexts::kNoConfigOfKind);
    return Exit(E_FAIL);
  }
  m_Config = config;
  ClearMediaCountCache();

  wstring16 configLocation;
  m_Config->GetConfigLocation(configLocation);
  Log().Info(engtexts::kConfigLocation, configLocation);

  m_Config->SetODDAllowed((inAllowedDevices & ARCHIVER_DEVICE_ODD) != 0);
  m_Config->SetHDDAllowed((inAllowedDevices & ARCHIVER_DEVICE_HDD) != 0);
  m_Config->SetUSBAllowed((inAllowedDevices & ARCHIVER_DEVICE_USB) != 0);
  m_Config->SetNetworkAllowed((inAllowedDevices & ARCHIVER_DEVICE_NETWORK) != 0);

  Log().Step(engtexts::kStepGetLogLocation);
  wstring16 logLocation;
  HRESULT hr = m_Config->GetLogLocation(logLocation);
  Log().Info(engtexts::kLogLocation, logLocation);
  if (FAILED(hr)) {
    Log().Error(engtexts::kGetLogLocationFailed);
    return Exit(hr);
  }
  if (!logLocation.empty()) {
    Log().Step(engtexts::kStepSetLogFile, logLocation);
    Log().SetLogFile(zvlib::CZVString(logLocation));
    Log().m_KeepCount = 1;
    Log().Open(TRUE, FALSE);
  } else {
    Log().Info(engtexts::kSkipLogInit);
  }

  m_RPMgr = m_Factory->GetRPMgr();
  m_Config->SetRPMgr(m_RPMgr);

  // The location may end in blanks, which the system's path handling drops.
  wstring16 settingsFile = configLocation;
  while (!settingsFile.empty() && settingsFile.back() == u' ') settingsFile.pop_back();
  zvfilecopier::FCConfig fcConfig;
  if (FAILED(hr = m_Config->LoadSettings(fcConfig))) {
    if (!m_Config->GetSettingsFault().empty()) m_FailureSubject = settingsFile + u": " + m_Config->GetSettingsFault();
    return Exit(hr);
  }
  if (FAILED(hr = Config::ApplyToFCConfig(*m_Config, fcConfig))) return Exit(hr);

  if (FAILED(hr = m_FileCopier.Initialize(fcConfig))) {
    Log().Error(engtexts::kFileCopierInitializeFailed);
    if (m_FileCopier.BurningEngineMissing())
      m_FailureSubject = settingsFile + u": " + m_Config->GetEngineSettingsText();
    return Exit(hr);
  }
  if (FAILED(hr = m_FileCopier.SetObserver(this))) return Exit(hr);

  zvfilecopier::TmpFolderFinder* finder = m_Factory->GetTmpFolderFinder();
  if (!finder) {
    Log().Error(engtexts::kNoTmpFolderFinder);
    return Exit(E_FAIL);
  }
  if (FAILED(hr = m_FileCopier.SetTmpFolderFinder(finder))) {
    Log().Error(engtexts::kSetTmpFolderFinderFailed);
    return Exit(hr);
  }
  if (FAILED(hr = BuildDeviceMap())) return Exit(hr);
  m_Config->UnprotectRPFolders();
  return Exit(S_OK);
}

HRESULT ZRVArchiver::SetMode(ArchiverModeEnum inMode) {
  Log().Entering(engtexts::kSetModeEntry, static_cast<int>(inMode));
  if (!m_Config) {
    Log().Error(engtexts::kConfigNull);
    return Exit(E_FAIL);
  }
  if (const HRESULT hr = m_Config->SetMode(inMode); FAILED(hr)) {
    Log().Error(engtexts::kSetModeFailed);
    return Exit(hr);
  }
  RenameVQMFoldersIfNeeded();
  return Exit(S_OK);
}

// ---- reports

void ZRVArchiver::GetFileCopierVersion(wstring16& outVersion) const { outVersion = m_FileCopier.GetVersion(); }

// The file version of the host program (the client), not of this library.
HRESULT ZRVArchiver::LogVersion() {
  Log().Entering(engtexts::kLogVersionEntry);
  std::vector<WCHAR> program(MAX_PATH + 1, 0);
  GetModuleFileNameW(nullptr, program.data(), MAX_PATH);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.data(), &handle);
  if (size == 0) {
    const DWORD error = GetLastError();
    Log().Error(engtexts::kVersionInfoSizeFailed, error);
    return Exit(E_FAIL);
  }
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(program.data(), handle, size, block.data())) {
    const DWORD error = GetLastError();
    Log().Error(engtexts::kVersionInfoFailed, error);
    return Exit(E_FAIL);
  }
  struct Translation {
    WORD language;
    WORD codePage;
  };
  void* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), engtexts::kTranslation, &translation, &length) ||
      length < sizeof(Translation)) {
    Log().Error(engtexts::kNoVersion);
    return Exit(E_FAIL);
  }
  const Translation first = *static_cast<const Translation*>(translation);
  zvlib::CZVString key;
  key.Format(engtexts::kFileVersionKey, static_cast<unsigned>(first.language), static_cast<unsigned>(first.codePage));
  void* text = nullptr;
  UINT characters = 0;
  // A translation without a file-version text logs an empty version, as the block says nothing.
  wstring16 version;
  if (VerQueryValueW(block.data(), key.c_str(), &text, &characters) && text)
    version = static_cast<const WCHAR*>(text);
  Log().Info(engtexts::kVersion, version);
  return Exit(S_OK);
}

HRESULT ZRVArchiver::GetLocationList(std::vector<wstring16>& outList) {
  outList.clear();
  // Without settings there is nothing to list but the recovery partition.
  auto item = [&](const WCHAR* label, auto&& ask) {
    wstring16 value;
    if (m_Config) ask(value);
    outList.push_back(wstring16(label) + value);
  };
  item(engtexts::kConfigLocationItem, [&](wstring16& v) { m_Config->GetConfigLocation(v); });
  item(engtexts::kLogLocationItem, [&](wstring16& v) { m_Config->GetLogLocation(v); });
  item(engtexts::kDatabaseLocationItem, [&](wstring16& v) { m_Config->GetDatabaseLocation(v); });
  item(engtexts::kBootImgLocationItem, [&](wstring16& v) { m_Config->GetBootImg(v); });
  item(engtexts::kBootMgrCDLocationItem,
       [&](wstring16& v) { m_Config->GetBootMGR(DEVICE_TYPE_OPTICAL_DEVICE, v); });
  item(engtexts::kBootMgrUSBLocationItem,
       [&](wstring16& v) { m_Config->GetBootMGR(DEVICE_REMOVABLE_USB_DEVICE, v); });
  item(engtexts::kBCDLocationItem, [&](wstring16& v) { m_Config->GetBCD(v); });
  item(engtexts::kSDILocationItem, [&](wstring16& v) { m_Config->GetSDI(v); });
  const wstring16 rp = GetRPLocation();
  outList.push_back(wstring16(engtexts::kRPLocationItem) + (rp.empty() ? wstring16(engtexts::kRPNotDetected) : rp));
  return S_OK;
}

// ---- media-count cache

void ZRVArchiver::ClearMediaCountCache() {
  m_MediaCountCache.fill(kMediaCountUnknown);
  m_MediaCountSources = SourcesFingerprint();
}

// FNV-1a over every source element as the copy engine holds it: a count cached for other sources
// (added, cleared, or added by another path than the engine's own operations) is never reused.
std::uint64_t ZRVArchiver::SourcesFingerprint() const {
  std::uint64_t hash = 1469598103934665603ULL;
  auto mix = [&](std::uint64_t value) {
    hash ^= value;
    hash *= 1099511628211ULL;
  };
  for (const zvfilecopier::SourceElement& e : m_FileCopier.FileContainer().Elements()) {
    for (WCHAR c : e.m_SourcePath) mix(c);
    mix(0x10000);
    for (WCHAR c : e.m_DestinationPath) mix(c);
    mix(0x10001);
    mix(static_cast<std::uint64_t>(e.m_PlacementFlag));
    mix(e.m_IsFolder);
    mix(e.m_PutAtStartOfMedia);
  }
  mix(m_FileCopier.FileContainer().Elements().size());
  return hash;
}

// ---- temporary preload

void ZRVArchiver::AdoptTemporaryPreload() {
  if (m_FakeDirectOTC || m_OTCLocation.empty()) return;
  zvlib::CZVPathString folder(m_OTCLocation);
  folder.AddBackslash();
  folder += engtexts::kPreloadFolder;
  if (!m_OwnedPreload.empty() && zvplatform::EqualsNoCase(m_OwnedPreload, folder)) return;
  if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // Someone else's folder (or a link): never ours to delete.
    Log().Warning(engtexts::kPreloadNotOwned, folder);
    return;
  }
  if (SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr) == ERROR_SUCCESS) m_OwnedPreload = folder;
}

void ZRVArchiver::RemoveTemporaryPreload() {
  if (m_OwnedPreload.empty()) return;
  const wstring16 folder = std::move(m_OwnedPreload);
  m_OwnedPreload.clear();
  // The preload is on the target now: it is the copy's result, not a temporary folder.
  if (m_FakeDirectOTC) return;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    Log().Warning(engtexts::kPreloadNotAFolder, folder);
    return;
  }
  zvfilecopier::FCUtils::DeleteFolder(folder);
}

}  // namespace ZrvGenericArchiver
