// ZrvGenericArchiver::Config: the behaviour every edition shares, and the step that lays the
// configuration's own values over the copy engine's configuration after the edition's loader.
#include "archiver/editions/Config.h"

#include <limits>

#include "archiver/rpmgr.h"
#include "filecopier/FCUtils.h"
#include "foundation/XMLFinder.h"
#include "win/errors.h"
#include "win/text.h"

namespace ZrvGenericArchiver {

namespace {

bool IsVolumeNameType(int inType) { return inType >= VOL_NAME && inType <= VOL_NAME_TOO_LONG; }

// A number past what a setting holds (32 bits, as the settings are read).
constexpr const WCHAR* kWholeNumberRange = u"the setting takes a whole number from -2147483648 to 2147483647";

}  // namespace

Config::~Config() = default;

void Config::SetConfigLocation(const wstring16& inPath) { m_ConfigLocation = inPath; }
void Config::SetLogLocation(const wstring16& inPath) { m_LogLocation = inPath; }
void Config::SetLogFileName(const wstring16& inName) { m_LogFileName = inName; }
void Config::SetDatabaseLocation(const wstring16& inPath) { m_DatabaseLocation = inPath; }
bool Config::GetNumberVolumeNames() { return m_NumberVolumeNames; }
void Config::SetInstallDir(const wstring16& inPath) { m_InstallDir = inPath; }

// The range check keeps the index inside m_VolumeNames, which holds one name for each
// VolumeNameSizeEnum value from VOL_NAME to VOL_NAME_TOO_LONG; any other type leaves the names
// unchanged.
HRESULT Config::SetVolumeName(int inType, const wstring16& inName) {
  if (!IsVolumeNameType(inType)) return E_INVALIDARG;
  m_VolumeNames[inType] = inName;
  return S_OK;
}

// On E_INVALIDARG, outName keeps whatever it held before the call.
HRESULT Config::GetVolumeName(int inType, wstring16& outName) {
  if (!IsVolumeNameType(inType)) return E_INVALIDARG;
  outName = m_VolumeNames[inType];
  return S_OK;
}

// SetRPMgr also hands the stored path to a newly set manager, so the manager ends up with the same
// path whichever of the two calls comes first.
HRESULT Config::SetRPPath(const wstring16& inPath) {
  m_RPPath = inPath;
  if (m_RPMgr) m_RPMgr->SetRPPath(m_RPPath);
  return S_OK;
}

wstring16 Config::GetRPPath() { return m_RPPath; }
// Editions with sessions override this; the base answers 0.
int Config::GetSessionType() { return 0; }
// Both outputs are left untouched.
HRESULT Config::GetAutorunFiles(wstring16&, wstring16&) { return E_FAIL; }
HRESULT Config::ProtectRPFolders() { return S_OK; }
HRESULT Config::UnprotectRPFolders() { return S_OK; }
bool Config::IsODDAllowed() { return m_AllowODD; }
bool Config::IsHDDAllowed() { return m_AllowHDD; }
bool Config::IsUSBAllowed() { return m_AllowUSB; }
bool Config::IsNetworkAllowed() { return m_AllowNetwork; }
int Config::GetAcceptedMediaTypes() { return m_AcceptedMediaTypes; }
void Config::SetAcceptedMediaTypes(int inTypes) { m_AcceptedMediaTypes = inTypes; }
int Config::GetMode() { return m_Mode; }

HRESULT Config::SetMode(int inMode) {
  m_Mode = inMode;
  return S_OK;
}

// A null manager is accepted; later path changes then reach no manager until one is set.
void Config::SetRPMgr(rpmgr::RPMgr* inRPMgr) {
  m_RPMgr = inRPMgr;
  if (m_RPMgr) m_RPMgr->SetRPPath(GetRPPath());
}

// Any device that is neither a local hard drive nor a USB device, such as an optical drive, takes
// the VOL_NAME entry. A USB stick formatted as FAT32 takes VOL_NAME_SHORT, and one formatted as
// NTFS takes VOL_NAME_TOO_LONG.
wstring16& Config::GetTargetVolumeName(wstring16& outName, const zvfilecopier::ZVDeviceInfo& inDevice) {
  int type = VOL_NAME;
  if (inDevice.m_Type == DEVICE_TYPE_LOCAL_HARD_DRIVE || inDevice.m_Type == DEVICE_REMOVABLE_USB_DEVICE) {
    // Exact case: only an NTFS volume takes the long name.
    type = inDevice.GetFileSystem() == u"NTFS" ? VOL_NAME_TOO_LONG : VOL_NAME_SHORT;
  }
  outName = m_VolumeNames[type];
  return outName;
}

int Config::GetCustomMediaSize() { return m_CustomMediaSize; }
void Config::SetCustomMediaSize(int inMB) { m_CustomMediaSize = inMB; }
void Config::SetVerifMode(int inMode) { m_VerifMode = inMode; }
int Config::GetVerifMode() { return m_VerifMode; }
void Config::SetNumberVolumeNames(bool inNumber) { m_NumberVolumeNames = inNumber; }
void Config::SetOpticalTargetSwitch(bool inSwitch) { m_OpticalTargetSwitch = inSwitch; }
bool Config::GetOpticalTargetSwitch() { return m_OpticalTargetSwitch; }
void Config::SetEngineChoice(int inChoice) { m_EngineChoice = inChoice; }
int Config::GetEngineChoice() { return m_EngineChoice; }
void Config::SetCheckParameter(const wstring16& inText) { m_CheckParameter = inText; }
void Config::GetCheckParameter(wstring16& outText) { outText = m_CheckParameter; }
void Config::SetODDAllowed(bool inAllowed) { m_AllowODD = inAllowed; }
void Config::SetHDDAllowed(bool inAllowed) { m_AllowHDD = inAllowed; }
void Config::SetUSBAllowed(bool inAllowed) { m_AllowUSB = inAllowed; }
void Config::SetNetworkAllowed(bool inAllowed) { m_AllowNetwork = inAllowed; }

// Static so it can work on any edition's object. Every field below except Primary and
// TargetCopyText is overwritten unconditionally, so these values replace what LoadSettings wrote.
HRESULT Config::ApplyToFCConfig(Config& inConfig, zvfilecopier::FCConfig& ioConfig) {
  if (int choice = inConfig.GetEngineChoice(); choice != 0)
    ioConfig.Primary = zvfilecopier::FCUtils::ToEngineFlag(choice);
  ioConfig.VerifMode = inConfig.GetVerifMode();
  // A size of 0 passes through unchanged and lets the optical target use the loaded medium's
  // capacity.
  ioConfig.CustomMediaSize = static_cast<UINT>(inConfig.GetCustomMediaSize());
  ioConfig.NumberVolumeNames = inConfig.GetNumberVolumeNames();
  ioConfig.OpticalTargetSwitch = inConfig.GetOpticalTargetSwitch();
  wstring16 text;
  inConfig.GetCheckParameter(text);
  // An empty check parameter keeps the loader's TargetCopyText.
  if (!text.empty()) ioConfig.TargetCopyText = text;
  return S_OK;
}

// wcstol16 reads only the leading digits, so "12abc" gives 12 and a text with no leading number
// gives 0.
HRESULT Config::ReadSetting(zvlib::CXMLFinder& inFinder, const WCHAR* inNodePath, int& ioValue) {
  zvlib::CZVString text;
  if (HRESULT hr = inFinder.Get(inNodePath, text); FAILED(hr)) return hr;
  // The finder counts an empty element as an empty text; a settings key that is empty keeps its default.
  if (text.empty()) return E_INVALIDARG;
  ioValue = static_cast<int>(wcstol16(text.c_str(), nullptr, 10));
  return S_OK;
}

// A missing node, a node that cannot be read, or an empty node leaves ioValue at its default and
// answers S_OK, just as ReadSetting would leave it.
HRESULT Config::ReadCheckedSetting(zvlib::CXMLFinder& inFinder, const WCHAR* inNodePath, int& ioValue,
                                   bool (*inAllowed)(int), const WCHAR* inRule) {
  zvlib::CZVString text;
  if (FAILED(inFinder.Get(inNodePath, text)) || text.empty()) return S_OK;
  // The whole text, blanks around it aside, is the number: "abc" or "1x" is no setting of 0 or 1.
  // Read wider than the setting: a number it cannot hold is refused, never cut to the largest.
  const WCHAR* end = nullptr;
  // _wcstoi64 skips leading blanks and sets end to the start of the text when nothing converts.
  // That is how "abc" fails the test below.
  const LONGLONG value = _wcstoi64(text.c_str(), const_cast<WCHAR**>(&end), 10);
  // The last character consumed must be a digit. The loop then allows only blanks after it. For
  // example, " 7 " passes, while "1x" stops at 'x' and fails.
  bool number = end != text.c_str() && end[-1] >= u'0' && end[-1] <= u'9';
  for (; number && *end; ++end)
    number = *end == u' ' || *end == u'\t' || *end == u'\r' || *end == u'\n';
  const bool held = value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
  if (number && held && (!inAllowed || inAllowed(static_cast<int>(value)))) {
    ioValue = static_cast<int>(value);
    return S_OK;
  }
  // The range text is chosen only for a number that does not fit in an int under a key with no
  // checker, such as "3000000000". A text that is not a number, or a number the checker refuses,
  // names inRule instead.
  m_SettingsFault = zvplatform::Format(u"\"%s\" = %s: %s", inNodePath, text.c_str(),
                                       number && !held && !inAllowed ? kWholeNumberRange : inRule);
  return kSettingsUnusable;
}

// Every engine value goes through ToEngineFlag except FailoverCount, which is copied as read.
// SpanOnDemand and FillingMode are fixed here for every edition. The device permissions come
// through the virtual Is*Allowed methods, so any override an edition makes applies here too.
void Config::FillFCConfig(zvfilecopier::FCConfig& outConfig, const EngineSettings& inEngines,
                          const wstring16& inDatabase, const wstring16& inEngineNodes) {
  m_EngineSettingsText = zvplatform::Format(u"\"%sPrimary\" = %d, \"%sSecondary\" = %d", inEngineNodes.c_str(),
                                            inEngines.Primary, inEngineNodes.c_str(), inEngines.Secondary);
  outConfig.Primary = zvfilecopier::FCUtils::ToEngineFlag(inEngines.Primary);
  outConfig.Secondary = zvfilecopier::FCUtils::ToEngineFlag(inEngines.Secondary);
  outConfig.Failover = zvfilecopier::FCUtils::ToEngineFlag(inEngines.Failover);
  outConfig.Failover_count = inEngines.FailoverCount;
  outConfig.CD_default = zvfilecopier::FCUtils::ToEngineFlag(inEngines.CD);
  outConfig.DVD_default = zvfilecopier::FCUtils::ToEngineFlag(inEngines.DVD);
  outConfig.DVDDL_default = zvfilecopier::FCUtils::ToEngineFlag(inEngines.DVDDL);
  outConfig.BD_default = zvfilecopier::FCUtils::ToEngineFlag(inEngines.BD);
  outConfig.RW_default = zvfilecopier::FCUtils::ToEngineFlag(inEngines.RW);
  outConfig.SpanOnDemand = 0;
  outConfig.FillingMode = 1;
  outConfig.DatabaseLocation = inDatabase;
  outConfig.AllowODD = IsODDAllowed();
  outConfig.AllowHDD = IsHDDAllowed();
  outConfig.AllowUSB = IsUSBAllowed();
  outConfig.AllowNetwork = IsNetworkAllowed();
}

}  // namespace ZrvGenericArchiver
