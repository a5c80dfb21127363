// ZrvGenericArchiver::ORLConfig: locations, settings loader, boot files and the placement of the
// recovery files of the ORL edition.
#include "archiver/editions/ORLConfig.h"

#include "archiver/editions/texts.h"
#include "archiver/rpmgr.h"
#include "filecopier/FCUtils.h"
#include "foundation/XMLFinder.h"
#include "foundation/ZVLog.h"
#include "foundation/ZVSystem.h"
#include "splitter/records.h"
#include "win/errors.h"
#include "win/system.h"

namespace ZrvGenericArchiver {

using zvfilecopier::FCConfig;
using zvfilecopier::FCUtils;
using zvlib::CZVLog;
using zvlib::CZVString;

namespace {

// Every log line in this file goes through the CZVLog singleton.
CZVLog& Log() { return *CZVLog::GetInstance(); }

// The common application-data folder; false when the shell cannot give it.
bool CommonAppData(wstring16& outFolder) {
  WCHAR folder[MAX_PATH] = {};
  // FALSE asks the shell not to create the folder when it does not exist.
  if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, FALSE)) return false;
  outFolder = folder;
  return true;
}

// A string value of the product's key, read with the WOW64 file-system redirection off. On failure
// false and the read's system code, taken before the redirection is switched on again.
bool ReadProductValue(const WCHAR* inName, wstring16& outValue, DWORD& outError) {
  zvlib::CZVWin64OS wow64;
  wow64.DisableFsRedirection();
  zvlib::CZVRegistry registry;
  CZVString value;
  const BOOL read = registry.GetStringValue(edtexts::kORLRegistryKey, inName, value);
  outError = read ? ERROR_SUCCESS : registry.m_Error.m_Code;
  wow64.EnableFsRedirection();
  // On failure, outValue keeps its earlier contents.
  if (read) outValue = value;
  return read;
}

// Each search resumes just past the inserted text, so text in inNew that matches inOld is never
// replaced again. For example, with "a" replaced by "ba" in "a-a": the match at 0 gives "ba-a",
// the search resumes at 2 and finds the match at 3, giving "ba-ba", and the search from 5 ends.
void ReplaceAll(wstring16& ioText, const wstring16& inOld, const wstring16& inNew) {
  for (std::size_t at = ioText.find(inOld); at != wstring16::npos; at = ioText.find(inOld, at + inNew.size()))
    ioText.replace(at, inOld.size(), inNew);
}

// The settings keys below "ArchiverSettings/Copy_Settings/" in the order they are read, with their
// defaults.
enum SettingKey {
  // These enumerators index both kSettings and the values array in LoadSettings. The order here
  // must therefore match the rows of kSettings, and kSettingCount sizes both arrays.
  kPrimary, kSecondary, kFailover, kFailoverCount, kCDDefault, kDVDDefault, kDVDDLDefault, kBDDefault,
  kRWDefault, kFakeBuild, kFakeBurn, kFakeVerify, kFakeFailBuild, kFakeFailBurn, kFakeFailVerify,
  kCopyMode, kDoFilesCheck, kAddAskMediaFiles, kSettingCount
};

bool IsFlag(int inValue) { return inValue == 0 || inValue == 1; }
bool IsCopyMode(int inValue) { return inValue >= 0 && inValue <= 2; }

constexpr const WCHAR* kFlagRule = u"the setting takes 0 or 1";
constexpr const WCHAR* kNumberRule = u"the setting takes a whole number";

struct Setting {
  const WCHAR* name;
  int defaultValue;
  bool (*allowed)(int);  // null: any number
  const WCHAR* rule;
};

// Only Primary and CopyMode have a checker. For example, Primary = 7 is refused with kEngineRule.
// A row with no checker takes any whole number: "abc" reports kNumberRule, and a number too large
// for an int reports the whole-number range text.
constexpr Setting kSettings[kSettingCount] = {
    {u"Primary", 1, Config::IsEngineValue, Config::kEngineRule},
    {u"Secondary", 4, nullptr, kNumberRule},
    {u"Failover", 4, nullptr, kNumberRule},
    {u"Failover_count", 2, nullptr, kNumberRule},
    {u"CD_default", 1, nullptr, kNumberRule},
    {u"DVD_default", 1, nullptr, kNumberRule},
    {u"DVDDL_default", 1, nullptr, kNumberRule},
    {u"BD_default", 1, nullptr, kNumberRule},
    {u"RW_default", 1, nullptr, kNumberRule},
    {u"FakeBuild", 0, nullptr, kNumberRule},
    {u"FakeBurn", 0, nullptr, kNumberRule},
    {u"FakeVerify", 0, nullptr, kNumberRule},
    {u"FakeFailBuild", 0, nullptr, kNumberRule},
    {u"FakeFailBurn", 0, nullptr, kNumberRule},
    {u"FakeFailVerify", 0, nullptr, kNumberRule},
    {u"CopyMode", 0, IsCopyMode, u"a copy mode is 0, 1 or 2"},
    {u"DoFilesCheck", 1, nullptr, kNumberRule},
    {u"AddAskMediaFiles", 1, nullptr, kNumberRule},
};

}  // namespace

// This edition permits optical and USB targets only, and uses the same volume name for every name
// size.
ORLConfig::ORLConfig() {
  m_AllowODD = true;
  m_AllowHDD = false;
  m_AllowUSB = true;
  m_AllowNetwork = false;
  for (wstring16& name : m_VolumeNames) name = u"ORL";
  m_NumberVolumeNames = true;
}

// The location is cached only once the file exists. A missing file answers kSettingsFileMissing,
// and the next call looks again. E_FAIL means the shell could not give the common application-data
// folder.
HRESULT ORLConfig::GetConfigLocation(wstring16& outPath) {
  if (!m_ConfigLocation.empty()) {
    outPath = m_ConfigLocation;
    return S_OK;
  }
  wstring16 path;
  if (!CommonAppData(path)) return E_FAIL;
  // The text ends with a blank, which Windows path handling drops.
  path += edtexts::kORLSettingsFile;
  if (!FCUtils::FileExists(path)) return kSettingsFileMissing;
  m_ConfigLocation = path;
  outPath = path;
  Log().Info(edtexts::kORLConfigLocationLine, path.c_str());
  return S_OK;
}

HRESULT ORLConfig::LoadSettings(FCConfig& outConfig) {
  // Cleared first, so a fault is left behind only by the kSettingsUnusable answers below.
  m_SettingsFault.clear();
  wstring16 location;
  if (HRESULT hr = GetConfigLocation(location); FAILED(hr)) return hr;
  // Each slot is given its key's default just before that key is read.
  int values[kSettingCount];
  {
    zvlib::CXMLFinder finder(location.c_str());
    // Defaults in place of a document that does not load would only fail later, far from the file.
    if (FAILED(finder.GetLoadResult())) {
      m_SettingsFault = u"it is not an XML document";
      return kSettingsUnusable;
    }
    for (int i = 0; i < kSettingCount; ++i) {
      values[i] = kSettings[i].defaultValue;
      const wstring16 node = wstring16(edtexts::kORLCopySettings) + kSettings[i].name;
      // The first key that fails stops the load. Since keys are read in table order, the fault
      // names the earliest unusable key, and outConfig stays untouched.
      if (HRESULT hr = ReadCheckedSetting(finder, node.c_str(), values[i], kSettings[i].allowed, kSettings[i].rule);
          FAILED(hr))
        return hr;
    }
    // The copy engine takes its verification from the configuration, never from this key; a value
    // it could not take is still a fault of the file.
    int verifMode = 1;
    const wstring16 node = wstring16(edtexts::kORLCopySettings) + u"VerifMode";
    // The value is checked as 0 or 1 and then discarded.
    if (HRESULT hr = ReadCheckedSetting(finder, node.c_str(), verifMode, IsFlag, kFlagRule); FAILED(hr)) return hr;
  }
  wstring16 database;
  // This check comes after the file has been validated, so a missing shell folder answers E_FAIL,
  // not a settings fault.
  if (FAILED(GetDatabaseLocation(database))) return E_FAIL;

  FillFCConfig(outConfig,
               {values[kPrimary], values[kSecondary], values[kFailover], values[kFailoverCount], values[kCDDefault],
                values[kDVDDefault], values[kDVDDLDefault], values[kBDDefault], values[kRWDefault]},
               database, edtexts::kORLCopySettings);
  outConfig.FakeBuild = values[kFakeBuild];
  outConfig.FakeBurn = values[kFakeBurn];
  outConfig.FakeVerify = values[kFakeVerify];
  outConfig.FakeFailBuild = values[kFakeFailBuild];
  outConfig.FakeFailBurn = values[kFakeFailBurn];
  outConfig.FakeFailVerify = values[kFakeFailVerify];
  outConfig.CopyModeEnum = values[kCopyMode];
  // A key with no checker counts any nonzero value as on; for example, DoFilesCheck = 2 gives
  // true.
  outConfig.DoFilesCheck = values[kDoFilesCheck] != 0;
  outConfig.AddAskMediaFiles = values[kAddAskMediaFiles] != 0;
  outConfig.CopyIsDestructive = false;
  return S_OK;
}

// The path is cached only after a successful read. On failure, the registry's error code is
// dropped, outPath is cleared, and the next call reads the value again.
HRESULT ORLConfig::GetUserSettingsFilePath(wstring16& outPath) {
  if (!m_UserSettingsFilePath.empty()) {
    outPath = m_UserSettingsFilePath;
    return S_OK;
  }
  wstring16 path;
  DWORD error = 0;
  if (!ReadProductValue(edtexts::kORLSettingsValue, path, error)) {
    outPath.clear();
    return E_FAIL;
  }
  m_UserSettingsFilePath = path;
  outPath = path;
  Log().Info(edtexts::kORLUserSettingsLine, path.c_str());
  return S_OK;
}

// outPath is cleared before any lookup, so every failure below leaves it empty. Nothing is cached
// unless the whole path is built.
HRESULT ORLConfig::GetLogLocation(wstring16& outPath) {
  if (!m_LogLocation.empty()) {
    outPath = m_LogLocation;
    return S_OK;
  }
  outPath.clear();
  wstring16 settings;
  if (HRESULT hr = GetUserSettingsFilePath(settings); FAILED(hr)) return hr;
  CZVString folder;
  {
    zvlib::CXMLFinder finder(settings.c_str());
    if (HRESULT hr = finder.GetLoadResult(); FAILED(hr)) return hr;
    if (HRESULT hr = finder.Get(edtexts::kORLLogLocationNode, folder); FAILED(hr)) return hr;
    // An empty folder would put the log at the root of the current drive.
    if (folder.empty()) return E_INVALIDARG;
  }
  wstring16 appData;
  // Without the folder there is no log; the engine then skips its log set-up.
  if (!CommonAppData(appData)) return S_OK;
  wstring16 path = folder;
  // The placeholder text in the folder is replaced by the common application-data folder before
  // the log file name is appended.
  ReplaceAll(path, edtexts::kProgramDataPlaceholder, appData);
  path += edtexts::kORLLogFileName;
  m_LogLocation = path;
  outPath = path;
  Log().Info(edtexts::kORLLogLocationLine, path.c_str());
  return S_OK;
}

// After the first success the database path is cached, unlike the exclude file path below, which
// is rebuilt on every call.
HRESULT ORLConfig::GetDatabaseLocation(wstring16& outPath) {
  if (!m_DatabaseLocation.empty()) {
    outPath = m_DatabaseLocation;
    return S_OK;
  }
  wstring16 path;
  if (!CommonAppData(path)) {
    outPath.clear();
    return E_FAIL;
  }
  m_DatabaseLocation = path + edtexts::kORLDatabaseFile;
  outPath = m_DatabaseLocation;
  return S_OK;
}

HRESULT ORLConfig::GetRPExcludeFile(wstring16& outPath) {
  wstring16 path;
  if (!CommonAppData(path)) {
    outPath.clear();
    return E_FAIL;
  }
  outPath = path + edtexts::kORLExcludeFile;
  return S_OK;
}

// This method only reads m_InstallDir, which is set through SetInstallDir. Each call made before
// that reads the registry again.
HRESULT ORLConfig::GetInstallDir(wstring16& outPath) {
  Log().Entering(edtexts::kORLInstallDirEntry);
  if (!m_InstallDir.empty()) {
    outPath = m_InstallDir;
    return Log().Exiting(static_cast<int>(S_OK));
  }
  wstring16 path;
  DWORD error = 0;
  if (!ReadProductValue(edtexts::kORLInstallDirValue, path, error)) {
    // The read's code is put back as the thread's last error before the error line is logged.
    SetLastError(error);
    Log().Error(edtexts::kORLInstallDirError);
    // A failed read always answers a failure, even one that left no code behind.
    return Log().Exiting(static_cast<int>(error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error)));
  }
  // The folder always ends in a backslash, so "C:\ORL" becomes "C:\ORL\", and an empty value
  // becomes "\".
  if (path.empty() || path.back() != u'\\') path += u'\\';
  outPath = path;
  Log().Info(edtexts::kORLInstallDirLine, path.c_str());
  return Log().Exiting(static_cast<int>(S_OK));
}

// The tail is appended directly, since GetInstallDir's folder already ends in a backslash.
HRESULT ORLConfig::InstallPath(const WCHAR* inTail, wstring16& outPath) {
  wstring16 folder;
  if (HRESULT hr = GetInstallDir(folder); FAILED(hr)) return hr;
  outPath = folder + inTail;
  return S_OK;
}

HRESULT ORLConfig::GetBootImg(wstring16& outPath) { return InstallPath(edtexts::kORLBootImg, outPath); }

HRESULT ORLConfig::GetBootMGR(int inDeviceType, wstring16& outPath) {
  // Only an optical device takes the CD boot manager; every other device type takes the USB one.
  return InstallPath(inDeviceType == DEVICE_TYPE_OPTICAL_DEVICE ? edtexts::kORLBootMgrCD : edtexts::kORLBootMgrUSB,
                     outPath);
}

HRESULT ORLConfig::GetNTLDR(int inDeviceType, wstring16& outPath) {
  if (HRESULT hr = InstallPath(edtexts::kORLNtldr, outPath); FAILED(hr)) return hr;
  // An optical medium boots without it.
  if (inDeviceType == DEVICE_TYPE_OPTICAL_DEVICE) outPath.clear();
  return S_OK;
}

HRESULT ORLConfig::GetBCD(wstring16& outPath) { return InstallPath(edtexts::kORLBCD, outPath); }

HRESULT ORLConfig::GetSDI(wstring16& outPath) {
  outPath.clear();
  return S_OK;
}

HRESULT ORLConfig::GetRPFilesLocation(wstring16& outPath, bool& outIsRecoveryPartition) {
  // With no manager set, this branch answers S_OK with an empty path. Detection runs only when the
  // manager holds no path yet.
  if (GetMode() == ORL_FACTORY_STATE) {
    outPath.clear();
    if (m_RPMgr) {
      outPath = m_RPMgr->GetRPPath();
      if (outPath.empty())
        if (HRESULT hr = m_RPMgr->DoDetectRP(outPath); FAILED(hr)) return hr;
    }
    outIsRecoveryPartition = true;
    return S_OK;
  }
  wstring16 folder;
  if (HRESULT hr = GetInstallDir(folder); FAILED(hr)) return hr;
  // The trailing backslash is removed here so that kORLRPFiles is appended to the bare folder.
  if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  outPath = folder + edtexts::kORLRPFiles;
  outIsRecoveryPartition = false;
  return S_OK;
}

HRESULT ORLConfig::GetMasterLogPath(wstring16& outPath) {
  outPath.clear();
  return S_OK;
}

bool ORLConfig::NeedsVQMFolderRename() { return true; }
bool ORLConfig::IsMasterLogNeeded() { return true; }
bool ORLConfig::IsAskMediaFilesNeeded() { return true; }
bool ORLConfig::IsBCDExportNeeded() { return false; }
bool ORLConfig::IsOTCNeeded() { return GetMode() == ORL_OTC; }
bool ORLConfig::GetBootOption5() { return true; }

// Any mode other than the three listed, including the unset mode, gives 0.
int ORLConfig::GetSessionType() {
  switch (GetMode()) {
    case ORL_FACTORY_STATE: return 1;
    case ORL_OTC: return 2;
    case ORL_EHC: return 3;
    default: return 0;
  }
}

bool ORLConfig::IsRPMounted() { return false; }

// Examples: "D:\PRELOAD\setup.inp" gets ZVLOC_ANY, and "D:\PRELOAD\data.bin" gets ZVLOC_ALL.
// "D:\Drivers\a.inf" and "D:\Preload\a.inp" get ZVLOC_FIRST. In "D:\PRELOAD.d\file" the dot comes
// before the last backslash, so the name has no extension and gets ZVLOC_ALL.
HRESULT ORLConfig::GetRPFilePlacement(const wstring16& inPath, LONGLONG& outPlacement) {
  if (inPath.empty()) return E_FAIL;
  // Only these two spellings mark the preload folder.
  if (inPath.find(u"PRELOAD") == wstring16::npos && inPath.find(u"preload") == wstring16::npos) {
    outPlacement = zvfilecopier::ZVLOC_FIRST;
    return S_OK;
  }
  const std::size_t dot = inPath.rfind(u'.');
  const std::size_t slash = inPath.rfind(u'\\');
  const wstring16 extension =
      dot != wstring16::npos && (slash == wstring16::npos || dot > slash) ? inPath.substr(dot + 1) : wstring16();
  outPlacement = extension == u"inp" || extension == u"INP" ? zvfilecopier::ZVLOC_ANY : zvfilecopier::ZVLOC_ALL;
  return S_OK;
}

bool ORLConfig::IsBootable() { return true; }
bool ORLConfig::IsSetOEMID() { return true; }
bool ORLConfig::IsBackupTableNeeded() { return true; }

}  // namespace ZrvGenericArchiver
