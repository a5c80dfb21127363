// The Vesk edition's settings: locations below the Kellarin install folder, the settings file by
// Windows generation, boot files, modes, placements and the recovery folders' protection.
#include "archiver/editions/VeskConfig.h"

#include "archiver/editions/SecurityDACL.h"
#include "archiver/editions/texts.h"
#include "archiver/rpmgr.h"
#include "filecopier/FCUtils.h"
#include "foundation/XMLFinder.h"
#include "foundation/ZVLog.h"
#include "foundation/ZVSystem.h"
#include "win/files.h"
#include "win/shell.h"
#include "win/text.h"

namespace ZrvGenericArchiver {

namespace {

using zvfilecopier::FCUtils;

constexpr HRESULT kUnknownWindows = static_cast<HRESULT>(0x800401A6);
constexpr HRESULT kNoInstallPath = static_cast<HRESULT>(0x800401AB);
constexpr HRESULT kNoRPMgr = static_cast<HRESULT>(0x800401AC);
constexpr HRESULT kNoExclusionList = static_cast<HRESULT>(0x800401AE);

// The placement values GetRPFilePlacement writes; the placement table and its fallback use only
// these three.
constexpr LONG kFirst = 1, kAll = 3, kAny = 4;

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

wstring16 WithoutTrailingBackslashes(wstring16 path) {
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  return path;
}

// The cached location, or the computed one stored on success.
template <class Compute>
HRESULT CachedLocation(wstring16& ioCache, wstring16& outPath, Compute compute) {
  // A failed compute still hands its partial path to the caller but leaves the cache empty, so the
  // next call computes again; an empty cache always means not yet known.
  if (!ioCache.empty()) {
    outPath = ioCache;
    return S_OK;
  }
  wstring16 path;
  const HRESULT hr = compute(path);
  outPath = path;
  if (SUCCEEDED(hr)) ioCache = path;
  return hr;
}

}  // namespace

VeskConfig::VeskConfig() {
  m_AllowODD = true;
  m_AllowHDD = false;
  m_AllowUSB = true;
  m_AllowNetwork = false;
  for (wstring16& name : m_VolumeNames) name = edtexts::kVeskVolumeName;
  m_ConfigFolder = edtexts::kVeskConfigFolder;
  m_ConfigFileName = edtexts::kVeskConfigFile;
  m_LogFileName = edtexts::kVeskLogFile;
  m_NumberVolumeNames = false;
  // The placement table is built once here, so its XP rules depend on the Windows generation seen
  // at construction.
  BuildPlacementTable();
}

VeskConfig::~VeskConfig() = default;

// ---- locations

HRESULT VeskConfig::GetInstallDir(wstring16& outPath) {
  Log().Entering(edtexts::kKellarinDirEntry);
  // Cached, and kept without a trailing backslash, unlike ORL's install folder; the registry is
  // read only while m_InstallDir is empty.
  if (!m_InstallDir.empty()) {
    outPath = m_InstallDir;
    return Log().Exiting(static_cast<int>(S_OK));
  }
  zvlib::CZVWin64OS win64;
  // Redirection is off only for the key search and is restored before the result is stored; keys
  // are tried in kKellarinKeys order, and the first hit wins.
  win64.DisableFsRedirection();
  zvlib::CZVRegistry registry;
  zvlib::CZVString value;
  bool found = false;
  for (const WCHAR* key : edtexts::kKellarinKeys)
    if (registry.GetStringValue(key, edtexts::kInstallPathValue, value)) {
      found = true;
      break;
    }
  win64.EnableFsRedirection();
  // No key found stores an empty folder: the next call searches again.
  m_InstallDir = found ? WithoutTrailingBackslashes(value.c_str()) : wstring16();
  outPath = m_InstallDir;
  return Log().Exiting(static_cast<int>(found ? S_OK : kNoInstallPath));
}

HRESULT VeskConfig::GetSettingsFolder(wstring16& outFolder) {
  wstring16 install;
  const HRESULT hr = GetInstallDir(install);
  if (FAILED(hr)) return hr;
  // Every settings-relative location derives from this; SetConfigFolder changes later results but
  // not locations already cached.
  outFolder = install + u"\\" + m_ConfigFolder;
  return S_OK;
}

HRESULT VeskConfig::GetConfigLocation(wstring16& outPath) {
  if (!m_ConfigLocation.empty()) {
    outPath = m_ConfigLocation;
    return S_OK;
  }
  wstring16 folder;
  if (const HRESULT hr = GetSettingsFolder(folder); FAILED(hr)) return hr;
  const wstring16 path = folder + u"\\" + m_ConfigFileName;
  // A missing file is not cached, so it is looked for again at the next call.
  if (!FCUtils::FileExists(path)) return kSettingsFileMissing;
  m_ConfigLocation = outPath = path;
  return S_OK;
}

HRESULT VeskConfig::GetLogLocation(wstring16& outPath) {
  return CachedLocation(m_LogLocation, outPath, [&](wstring16& path) {
    const HRESULT hr = GetSettingsFolder(path);
    if (SUCCEEDED(hr)) path += u"\\" + m_LogFileName;
    return hr;
  });
}

HRESULT VeskConfig::GetDatabaseLocation(wstring16& outPath) {
  return CachedLocation(m_DatabaseLocation, outPath, [&](wstring16& path) {
    const HRESULT hr = GetSettingsFolder(path);
    // Appended with no backslash, unlike the log name above.
    if (SUCCEEDED(hr)) path += edtexts::kVeskDatabase;
    return hr;
  });
}

// ---- settings

HRESULT VeskConfig::LoadSettings(zvfilecopier::FCConfig& outConfig) {
  // Cleared on every load and set only when the file fails to parse, so a stale reason never
  // survives a later load.
  m_SettingsFault.clear();
  wstring16 location;
  if (const HRESULT hr = GetConfigLocation(location); FAILED(hr)) return hr;
  zvlib::CXMLFinder finder(location.c_str());
  if (FAILED(finder.GetLoadResult())) {
    m_SettingsFault = u"it is not an XML document";
    return kSettingsUnusable;
  }

  const WCHAR* version = nullptr;
  // Generations are tested 7, Vista, XP; any other Windows fails before a key is read.
  const bool seven = FCUtils::IsSeven();
  if (seven)
    version = edtexts::kWin7;
  else if (FCUtils::IsVista())
    version = edtexts::kWinVista;
  else if (FCUtils::IsXP())
    version = edtexts::kWinXP;
  else
    return kUnknownWindows;

  // Each key starts at its default; a missing or empty key keeps it. Only the primary engine is
  // checked: the first engine a copy tries must be one (`unusable` keeps that check's answer).
  HRESULT unusable = S_OK;
  // Builds the node as root + generation + burning section + key; a missing Secondary key, for
  // example, yields 4, its default.
  auto read = [&](const WCHAR* generation, const WCHAR* key, int defaultValue, bool checked = false) {
    int value = defaultValue;
    const wstring16 node = wstring16(edtexts::kVeskSettingsRoot) + generation + edtexts::kVeskBurningSettings + key;
    if (checked)
      unusable = ReadCheckedSetting(finder, node.c_str(), value, IsEngineValue, kEngineRule);
    else
      ReadSetting(finder, node.c_str(), value);
    return value;
  };
  const int primary = read(version, u"Primary", 1, true);
  const int secondary = read(version, u"Secondary", 4);
  const int failover = read(version, u"Failover", 4);
  const int failoverCount = read(version, u"Failover_count", 2);
  const int cd = read(version, u"CD_default", 1);
  const int dvd = read(version, u"DVD_default", 1);
  const int dvddl = read(version, u"DVDDL_default", 1);
  const int bd = read(version, u"BD_default", 1);
  const int rw = read(version, u"RW_default", 1);
  const int disableAutoplay = read(version, u"DisableAutoplay", 1);
  // The simulation switches are always the Vista section's.
  zvfilecopier::FCFakeSwitches fake;
  // Read even when version is 7 or XP, from the Vista section.
  fake.FakeBuild = read(edtexts::kWinVista, u"FakeBuild", 0);
  fake.FakeBurn = read(edtexts::kWinVista, u"FakeBurn", 0);
  fake.FakeVerify = read(edtexts::kWinVista, u"FakeVerify", 0);
  fake.FakeFailBuild = read(edtexts::kWinVista, u"FakeFailBuild", 0);
  fake.FakeFailBurn = read(edtexts::kWinVista, u"FakeFailBurn", 0);
  fake.FakeFailVerify = read(edtexts::kWinVista, u"FakeFailVerify", 0);
  // A bad primary engine fails only after every key is read, and outConfig is not touched.
  if (FAILED(unusable)) return unusable;
  if (seven) {
    Log().Info(edtexts::kFakeLine, fake.FakeBuild, fake.FakeBurn, fake.FakeVerify);
    Log().Info(edtexts::kFakeFailLine, fake.FakeFailBuild, fake.FakeFailBurn, fake.FakeFailVerify);
  }

  wstring16 database;
  if (const HRESULT hr = GetDatabaseLocation(database); FAILED(hr)) return hr;

  // FillFCConfig gets the nine values in this order, with the section path of the current
  // generation.
  FillFCConfig(outConfig, {primary, secondary, failover, failoverCount, cd, dvd, dvddl, bd, rw}, database,
               wstring16(edtexts::kVeskSettingsRoot) + version + edtexts::kVeskBurningSettings);
  outConfig.DisableAutoplay = disableAutoplay != 0;
  // Copies the switches into outConfig's FCFakeSwitches base, leaving its other fields as
  // FillFCConfig set them.
  static_cast<zvfilecopier::FCFakeSwitches&>(outConfig) = fake;
  // These four are fixed for the edition, whatever the file holds.
  outConfig.CopyModeEnum = 0;
  outConfig.DoFilesCheck = false;
  outConfig.AddAskMediaFiles = false;
  outConfig.CopyIsDestructive = true;
  return S_OK;
}

// ---- boot files

HRESULT VeskConfig::GetBootImg(wstring16& outPath) {
  wstring16 folder;
  const HRESULT hr = GetSettingsFolder(folder);
  // outPath is cleared on failure; kVeskBootImg is appended without a backslash.
  outPath = SUCCEEDED(hr) ? folder + edtexts::kVeskBootImg : wstring16();
  return hr;
}

HRESULT VeskConfig::GetBootMGR(int inDeviceType, wstring16& outPath) {
  return GetBootMGRForMode(m_Mode, inDeviceType, outPath);
}

// Never an NTLDR for this edition: an empty path and S_OK, whatever the device.
HRESULT VeskConfig::GetNTLDR(int, wstring16& outPath) {
  outPath.clear();
  return S_OK;
}

HRESULT VeskConfig::GetBootMGRForMode(int inMode, int inDeviceType, wstring16& outPath) {
  outPath.clear();
  wstring16 folder;
  if (const HRESULT hr = GetSettingsFolder(folder); FAILED(hr)) return hr;
  // A folder failure comes first, even where the answer would be empty: OS media to a USB device,
  // or a current mode of ADR, get S_OK with no path.
  if ((inMode == VESK_OSMEDIA && inDeviceType == DEVICE_REMOVABLE_USB_DEVICE) || m_Mode == VESK_ADR) return S_OK;
  const wstring16 boot = folder + (FCUtils::IsSeven() ? edtexts::kBootDisk7 : edtexts::kBootDiskVista);
  const wstring16 booMgr = boot + edtexts::kBooMgr;
  // An optical target takes the shipped BOO.MGR file itself; any other device gets the BOOTMGR
  // name in the same folder.
  if (inDeviceType == DEVICE_TYPE_OPTICAL_DEVICE) {
    outPath = booMgr;
    return S_OK;
  }
  outPath = boot + edtexts::kBootMgr;
  // A disk target boots from BOOTMGR, which the edition ships as BOO.MGR; a failed copy shows
  // later as a missing file.
  if (!FCUtils::FileExists(outPath)) CopyFileW(booMgr.c_str(), outPath.c_str(), FALSE);
  return S_OK;
}

namespace {

// The Vista boot folder serves every generation but 7, and 7 in a preinstallation environment
// for the XPD media creator.
const WCHAR* BootDiskFor(int inMode) {
  if (!FCUtils::IsSeven() || (FCUtils::IsPE() && inMode == XPD_VQM)) return edtexts::kBootDiskVista;
  return edtexts::kBootDisk7;
}

}  // namespace

HRESULT VeskConfig::GetBootStoreFile(const WCHAR* inName, wstring16& outPath) {
  outPath.clear();
  // OS media and ADR get an empty path before the folder is looked up, so they succeed even with
  // no install folder.
  if (InMode({VESK_OSMEDIA, VESK_ADR})) return S_OK;
  wstring16 folder;
  if (const HRESULT hr = GetSettingsFolder(folder); FAILED(hr)) return hr;
  outPath = folder + BootDiskFor(m_Mode) + inName;
  return S_OK;
}

HRESULT VeskConfig::GetBCD(wstring16& outPath) { return GetBootStoreFile(edtexts::kBootBCD, outPath); }

HRESULT VeskConfig::GetSDI(wstring16& outPath) { return GetBootStoreFile(edtexts::kBootSDI, outPath); }

HRESULT VeskConfig::GetAutorunFiles(wstring16& outFirst, wstring16& outSecond) {
  if (m_Mode == VESK_OSMEDIA) {
    outFirst.clear();
    outSecond.clear();
    return S_OK;
  }
  wstring16 folder;
  if (const HRESULT hr = GetSettingsFolder(folder); FAILED(hr)) return hr;
  // ADR still needs the settings folder: a missing one fails even though no path is built.
  if (m_Mode == VESK_ADR) {
    outSecond.clear();  // the first is left as the caller gave it
    return S_OK;
  }
  outFirst = folder + edtexts::kAutorunInf;
  outSecond = folder + edtexts::kMediaIco;
  return S_OK;
}

// ---- the recovery partition

HRESULT VeskConfig::GetRPFilesLocation(wstring16& outPath, bool& outIsRecoveryPartition) {
  // Set true on every path, including when there is no manager, which gives S_OK and an empty
  // path.
  outIsRecoveryPartition = true;
  outPath.clear();
  if (!m_RPMgr) return S_OK;
  outPath = m_RPMgr->GetRPPath();
  if (!outPath.empty()) return S_OK;
  // The manager's stored path wins; detection runs only when it is empty, and its result is not
  // stored here.
  return SUCCEEDED(m_RPMgr->DoDetectRP(outPath)) ? S_OK : E_FAIL;
}

HRESULT VeskConfig::GetMasterLogPath(wstring16& outPath) {
  outPath.clear();
  wstring16 location;
  bool isRecoveryPartition = false;
  // Without a location the log would be looked for at the root of the current drive.
  if (FAILED(GetRPFilesLocation(location, isRecoveryPartition))) return S_OK;
  location = WithoutTrailingBackslashes(location);
  if (location.empty()) return S_OK;
  const wstring16 path = location + u"\\" + edtexts::kMasterLog;
  // An empty location and a missing file both leave outPath empty with S_OK; the caller tells them
  // apart from a found log by the empty path.
  if (FCUtils::FileExists(path)) outPath = path;
  return S_OK;
}

HRESULT VeskConfig::GetRPExcludeFile(wstring16& outPath) {
  wstring16 folder;
  if (const HRESULT hr = GetSettingsFolder(folder); FAILED(hr)) return hr;
  // The list name depends on the generation; a missing list fails with kNoExclusionList and leaves
  // outPath untouched.
  const wstring16 path =
      folder + u"\\" + (FCUtils::IsSeven() ? edtexts::kExcludedList7 : edtexts::kExcludedList);
  if (!FCUtils::FileExists(path)) return kNoExclusionList;
  outPath = path;
  return S_OK;
}

void VeskConfig::BuildPlacementTable() {
  // Rules are tried in order, and the first ContainsNoCase hit wins, so the specific windowsre WIM
  // entries stand before the folder rule.
  m_PlacementTable = {{u"sources\\boot.wim", kFirst},
                      {u"recovery\\windowsre\\boot.wim", kFirst},
                      {u"recovery\\windowsre\\winre.wim", kFirst},
                      {u"recovery\\windowsre\\", kFirst},
                      {u"boot\\", kFirst}};
  if (FCUtils::IsXP())
    m_PlacementTable.insert(m_PlacementTable.end(), {{u"i386\\Boot.img", kFirst},
                                                     {u"i386\\apps\\DTA", kAll},
                                                     {u"i386", kAny},
                                                     {u"minint", kFirst},
                                                     {u"cmdcons", kFirst},
                                                     {u"\\Info.exe", kAll}});
}

HRESULT VeskConfig::GetRPFilePlacement(const wstring16& inPath, LONGLONG& outPlacement) {
  // Empty input fails and leaves outPlacement as it was.
  if (inPath.empty()) return E_FAIL;
  for (const PlacementRule& rule : m_PlacementTable)
    if (FCUtils::ContainsNoCase(rule.Pattern, inPath)) {
      outPlacement = rule.Placement;
      return S_OK;
    }
  // When no rule matched, a path with the preload text and neither the WIM nor the INP extension
  // text gets kAll (3); anything else gets kAny (4).
  const bool preload = FCUtils::ContainsNoCase(edtexts::kPreload, inPath) &&
                       !FCUtils::ContainsNoCase(edtexts::kWimExtension, inPath) &&
                       !FCUtils::ContainsNoCase(edtexts::kInpExtension, inPath);
  outPlacement = preload ? kAll : kAny;
  return S_OK;
}

// ---- modes

bool VeskConfig::InMode(std::initializer_list<int> inModes) const {
  for (int mode : inModes)
    if (m_Mode == mode) return true;
  return false;
}

bool VeskConfig::NeedsVQMFolderRename() { return InMode({VESK_VQM, XPD_VQM}); }
bool VeskConfig::IsMasterLogNeeded() { return InMode({VESK_VQM, XPD_VQM}); }
bool VeskConfig::IsAskMediaFilesNeeded() { return InMode({VESK_VQM, XPD_VQM}); }
bool VeskConfig::IsBCDExportNeeded() { return InMode({VESK_VQM, XPD_VQM}); }
bool VeskConfig::IsSetOEMID() { return InMode({VESK_VQM, XPD_VQM}); }
bool VeskConfig::IsOTCNeeded() { return false; }
bool VeskConfig::GetBootOption5() { return false; }
bool VeskConfig::IsBackupTableNeeded() { return false; }
// Only VESK_VQM, unlike the other VQM-mode answers, which XPD_VQM shares.
bool VeskConfig::IsRPMounted() { return m_Mode == VESK_VQM; }
bool VeskConfig::IsBootable() { return InMode({VESK_VQM, VESK_OSMEDIA, XPD_VQM}); }

HRESULT VeskConfig::SetMode(int inMode) {
  Log().Entering(edtexts::kVeskSetModeEntry, inMode);
  HRESULT hr = S_OK;
  if (inMode == VESK_VQM) {
    // VQM mode needs a manager; without one the mode is left unchanged.
    if (!m_RPMgr) return Log().Exiting(static_cast<int>(kNoRPMgr));
    Log().Step(edtexts::kMountingRP);
    const wstring16 stored = m_RPMgr->GetRPPath();
    // Mounting is tried only when no path is stored; a failed mount returns before m_Mode changes.
    if (stored.empty()) {
      if (const HRESULT mount = m_RPMgr->MountRP(); FAILED(mount)) {
        Log().Error(edtexts::kMountRPFailed);
        return Log().Exiting(static_cast<int>(mount));
      }
    }
    // 'C' is only the starting value, which the log shows if GetRPLetter sets no letter; hr then
    // becomes E_FAIL.
    WCHAR letter = u'C';
    bool gotLetter = true;
    if (!stored.empty())
      letter = stored[0];
    else
      gotLetter = m_RPMgr->GetRPLetter(letter) != FALSE;
    hr = gotLetter ? S_OK : E_FAIL;
    Log().Info(edtexts::kRPLetterLine, static_cast<int>(hr), letter);
  } else if (inMode == VESK_ADR) {
    hr = RunADRSplitCheck();
  }
  // Also reached after a missing letter or a failed ADR check: the mode is set, and the failure is
  // returned.
  m_Mode = inMode;
  return Log().Exiting(static_cast<int>(hr));
}

HRESULT VeskConfig::RunADRSplitCheck() {
  wstring16 install;
  if (const HRESULT hr = GetInstallDir(install); FAILED(hr)) return hr;
  const wstring16 adr = install + u"\\" + m_ConfigFolder + edtexts::kADRFolder;
  // Cleared first, so the entries hold only what this check writes.
  m_BootFileEntries.clear();
  return ADRSplitCheck(adr.c_str(), install.c_str(), m_BootFileEntries);
}

// Locations already cached keep the old folder; only uncached ones see the new one.
void VeskConfig::SetConfigFolder(const wstring16& inFolder) { m_ConfigFolder = inFolder; }

// A copy of the entries that the last ADR check wrote.
void VeskConfig::GetBootFilePairs(ADRSourceEntries& outEntries) { outEntries = m_BootFileEntries; }

// ---- folder protection

void VeskConfig::ProtectFolders(BOOL inEnable) {
  // Nothing changes when the kSystemRecovery path is missing; otherwise each listed folder is
  // protected or opened on its own.
  if (!PathFileExistsW(edtexts::kSystemRecovery)) return;
  for (const WCHAR* folder : edtexts::kSystemRecoveryFolders) CSecurityDACL::Protect(folder, inEnable);
}

HRESULT VeskConfig::ProtectRPFolders() {
  // Always S_OK: Protect reports no result.
  ProtectFolders(TRUE);
  return S_OK;
}

HRESULT VeskConfig::UnprotectRPFolders() {
  ProtectFolders(FALSE);
  return S_OK;
}

}  // namespace ZrvGenericArchiver
