// ZrvGenericArchiver::Config: the abstract base of an edition's settings (locations, boot files,
// volume names, mode, target kinds and the values the copy engine's configuration takes from it).
#pragma once

#include "filecopier/FCConfig.h"
#include "filecopier/ZVDeviceInfo.h"
#include "filecopier/typelib_enums.h"
#include "win/errors.h"
#include "win/types.h"

namespace zvlib {
class CXMLFinder;
}

namespace ZrvGenericArchiver {

namespace rpmgr {
class RPMgr;
}

// An edition's settings file does not exist.
constexpr HRESULT kSettingsFileMissing = static_cast<HRESULT>(0x8004019A);
// An edition's settings file is no XML document, or holds a value the edition cannot use.
constexpr HRESULT kSettingsUnusable = static_cast<HRESULT>(0x800401A5);

class Config {
 public:
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  virtual ~Config();

  virtual HRESULT GetConfigLocation(wstring16& outPath) = 0;
  virtual void SetConfigLocation(const wstring16& inPath);
  virtual HRESULT LoadSettings(zvfilecopier::FCConfig& outConfig) = 0;
  virtual HRESULT GetLogLocation(wstring16& outPath) = 0;
  virtual void SetLogLocation(const wstring16& inPath);
  virtual void SetLogFileName(const wstring16& inName);
  virtual HRESULT GetDatabaseLocation(wstring16& outPath) = 0;
  virtual void SetDatabaseLocation(const wstring16& inPath);
  virtual HRESULT GetBootImg(wstring16& outPath) = 0;
  // inDeviceType: a DeviceInfoTypeEnum value.
  virtual HRESULT GetBootMGR(int inDeviceType, wstring16& outPath) = 0;
  virtual HRESULT GetNTLDR(int inDeviceType, wstring16& outPath) = 0;
  virtual HRESULT GetBCD(wstring16& outPath) = 0;
  virtual HRESULT GetSDI(wstring16& outPath) = 0;
  virtual bool GetNumberVolumeNames();
  virtual HRESULT GetInstallDir(wstring16& outPath) = 0;
  virtual void SetInstallDir(const wstring16& inPath);
  // inType: a VolumeNameSizeEnum value; E_INVALIDARG for any other.
  virtual HRESULT SetVolumeName(int inType, const wstring16& inName);
  virtual HRESULT GetVolumeName(int inType, wstring16& outName);
  virtual HRESULT SetRPPath(const wstring16& inPath);
  virtual wstring16 GetRPPath();
  virtual HRESULT GetRPFilesLocation(wstring16& outPath, bool& outIsRecoveryPartition) = 0;
  virtual HRESULT GetMasterLogPath(wstring16& outPath) = 0;
  virtual bool NeedsVQMFolderRename() = 0;
  virtual bool IsMasterLogNeeded() = 0;
  virtual bool IsAskMediaFilesNeeded() = 0;
  virtual bool IsBCDExportNeeded() = 0;
  virtual bool IsOTCNeeded() = 0;
  virtual bool GetBootOption5() = 0;
  virtual int GetSessionType();
  virtual bool IsRPMounted() = 0;
  virtual HRESULT GetRPExcludeFile(wstring16& outPath) = 0;
  // outPlacement: a source element's placement flag (a MediaDescriptEnum location).
  virtual HRESULT GetRPFilePlacement(const wstring16& inPath, LONGLONG& outPlacement) = 0;
  virtual bool IsBootable() = 0;
  // Files for the root of every medium; the base has none and answers E_FAIL.
  virtual HRESULT GetAutorunFiles(wstring16& outFirst, wstring16& outSecond);
  virtual bool IsSetOEMID() = 0;
  virtual HRESULT ProtectRPFolders();
  virtual HRESULT UnprotectRPFolders();
  virtual bool IsODDAllowed();
  virtual bool IsHDDAllowed();
  virtual bool IsUSBAllowed();
  virtual bool IsNetworkAllowed();
  virtual bool IsBackupTableNeeded() = 0;
  // MediaTypeEnum bits.
  virtual int GetAcceptedMediaTypes();
  virtual void SetAcceptedMediaTypes(int inTypes);
  // An ArchiverModeEnum value.
  virtual int GetMode();
  virtual HRESULT SetMode(int inMode);
  // Borrowed; a manager that is set takes the configuration's recovery-partition path.
  virtual void SetRPMgr(rpmgr::RPMgr* inRPMgr);
  // The volume name for the device's kind and file system, written to outName and returned.
  virtual wstring16& GetTargetVolumeName(wstring16& outName, const zvfilecopier::ZVDeviceInfo& inDevice);
  virtual int GetCustomMediaSize();
  virtual void SetCustomMediaSize(int inMB);
  virtual void SetVerifMode(int inMode);
  virtual int GetVerifMode();
  virtual void SetNumberVolumeNames(bool inNumber);
  virtual void SetOpticalTargetSwitch(bool inSwitch);
  virtual bool GetOpticalTargetSwitch();
  // A configuration engine value (1 to 5, -1); 0 keeps the loader's primary engine.
  virtual void SetEngineChoice(int inChoice);
  virtual int GetEngineChoice();
  virtual void SetCheckParameter(const wstring16& inText);
  virtual void GetCheckParameter(wstring16& outText);
  virtual void SetODDAllowed(bool inAllowed);
  virtual void SetHDDAllowed(bool inAllowed);
  virtual void SetUSBAllowed(bool inAllowed);
  virtual void SetNetworkAllowed(bool inAllowed);

  // After LoadSettings: the settings that choose the burning engines, as their nodes and values
  // ("ArchiverSettings/Copy_Settings/Primary" = 1, "…/Secondary" = 4).
  const wstring16& GetEngineSettingsText() const { return m_EngineSettingsText; }
  // After a LoadSettings that answered kSettingsUnusable: what of the file the edition cannot use
  // ("\"ArchiverSettings/Copy_Settings/Primary\" = abc: ..."); empty after any other answer.
  const wstring16& GetSettingsFault() const { return m_SettingsFault; }
  // A burning engine of a settings file: 1 to 5, or -1.
  static bool IsEngineValue(int inValue) { return (inValue >= 1 && inValue <= 5) || inValue == -1; }
  static constexpr const WCHAR* kEngineRule = u"a burning engine is 1 to 5, or -1";

  // Copies the configuration's own values over what the edition's loader wrote; always S_OK.
  static HRESULT ApplyToFCConfig(Config& inConfig, zvfilecopier::FCConfig& ioConfig);

 protected:
  Config() = default;

  // One integer of an edition's settings file: the leading decimal number of the node's text. A
  // missing node (0x80070490) or an empty one (E_INVALIDARG) leaves ioValue, the key's default.
  static HRESULT ReadSetting(zvlib::CXMLFinder& inFinder, const WCHAR* inNodePath, int& ioValue);
  // ReadSetting for a key whose value the edition must be able to use: a text that is no whole
  // decimal number, or a number that inAllowed refuses, answers kSettingsUnusable and names the
  // node, its text and inRule (what the key takes) in GetSettingsFault. inAllowed null: any number.
  HRESULT ReadCheckedSetting(zvlib::CXMLFinder& inFinder, const WCHAR* inNodePath, int& ioValue,
                             bool (*inAllowed)(int), const WCHAR* inRule);

  // The burning-engine keys of both editions' settings files, as configuration engine values.
  struct EngineSettings {
    int Primary, Secondary, Failover, FailoverCount, CD, DVD, DVDDL, BD, RW;
  };
  // What both loaders write alike: the engine flags, the failover count, the planning fields, the
  // session database and the device permissions. `inEngineNodes` is the path of the nodes the
  // engine keys were read from, for GetEngineSettingsText.
  void FillFCConfig(zvfilecopier::FCConfig& outConfig, const EngineSettings& inEngines,
                    const wstring16& inDatabase, const wstring16& inEngineNodes);

  rpmgr::RPMgr* m_RPMgr = nullptr;  // borrowed
  bool m_AllowODD = true;
  bool m_AllowHDD = true;
  bool m_AllowUSB = true;
  bool m_AllowNetwork = true;
  // Location caches: the first successful answer holds for the life of the object.
  wstring16 m_InstallDir;
  wstring16 m_ConfigLocation;
  wstring16 m_DatabaseLocation;
  wstring16 m_LogLocation;
  wstring16 m_VolumeNames[3];  // by VolumeNameSizeEnum
  wstring16 m_ConfigFolder;    // relative to the install folder
  wstring16 m_ConfigFileName;
  wstring16 m_LogFileName;
  int m_AcceptedMediaTypes = 0;
  int m_Mode = ARCHIVER_MODE_UNSET;
  int m_CustomMediaSize = 0;  // MB; 0 lets the optical target take the loaded medium's capacity
  int m_VerifMode = 1;
  bool m_NumberVolumeNames = true;
  wstring16 m_EngineSettingsText;
  wstring16 m_SettingsFault;
  bool m_OpticalTargetSwitch = true;  // as the copy engine's own default
  int m_EngineChoice = 0;
  wstring16 m_CheckParameter;
  wstring16 m_RPPath;
};

}  // namespace ZrvGenericArchiver
