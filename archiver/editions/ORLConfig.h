// ZrvGenericArchiver::ORLConfig: the ORL edition's settings. Settings file, database and exclusion
// list lie below the common application-data folder, boot files below the install folder that the
// registry names; the log folder comes from the product's user settings file.
#pragma once

#include "archiver/editions/Config.h"

namespace ZrvGenericArchiver {

class ORLConfig : public Config {
 public:
  ORLConfig();

  HRESULT GetConfigLocation(wstring16& outPath) override;
  HRESULT LoadSettings(zvfilecopier::FCConfig& outConfig) override;
  HRESULT GetLogLocation(wstring16& outPath) override;
  HRESULT GetDatabaseLocation(wstring16& outPath) override;
  HRESULT GetBootImg(wstring16& outPath) override;
  HRESULT GetBootMGR(int inDeviceType, wstring16& outPath) override;
  HRESULT GetNTLDR(int inDeviceType, wstring16& outPath) override;
  HRESULT GetBCD(wstring16& outPath) override;
  HRESULT GetSDI(wstring16& outPath) override;
  // Always ends with a backslash; read again at each call.
  HRESULT GetInstallDir(wstring16& outPath) override;
  HRESULT GetRPFilesLocation(wstring16& outPath, bool& outIsRecoveryPartition) override;
  HRESULT GetMasterLogPath(wstring16& outPath) override;
  bool NeedsVQMFolderRename() override;
  bool IsMasterLogNeeded() override;
  bool IsAskMediaFilesNeeded() override;
  bool IsBCDExportNeeded() override;
  bool IsOTCNeeded() override;
  bool GetBootOption5() override;
  int GetSessionType() override;
  bool IsRPMounted() override;
  HRESULT GetRPExcludeFile(wstring16& outPath) override;
  HRESULT GetRPFilePlacement(const wstring16& inPath, LONGLONG& outPlacement) override;
  bool IsBootable() override;
  bool IsSetOEMID() override;
  bool IsBackupTableNeeded() override;

  // The product's user settings file, named by the registry.
  HRESULT GetUserSettingsFilePath(wstring16& outPath);

 private:
  // The install folder followed by a fixed text.
  HRESULT InstallPath(const WCHAR* inTail, wstring16& outPath);

  wstring16 m_UserSettingsFilePath;
};

}  // namespace ZrvGenericArchiver
