// ZrvGenericArchiver::VeskConfig: the settings of the Vesk edition. Every file lies in one settings
// folder below the Kellarin install folder named by the registry; boot files and settings follow the
// Windows generation, the archiver mode decides a copy's optional steps, and the system drive's
// recovery folders stay protected while no archiver works.
#pragma once

#include <initializer_list>
#include <vector>

#include "archiver/editions/ADRSplitCheck.h"
#include "archiver/editions/Config.h"

namespace ZrvGenericArchiver {

class VeskConfig : public Config {
 public:
  // A recovery-partition path that contains the pattern (any case) takes the placement.
  struct PlacementRule {
    wstring16 Pattern;
    LONG Placement;  // a MediaDescriptEnum location
  };

  VeskConfig();
  ~VeskConfig() override;

  HRESULT GetConfigLocation(wstring16& outPath) override;
  HRESULT LoadSettings(zvfilecopier::FCConfig& outConfig) override;
  HRESULT GetLogLocation(wstring16& outPath) override;
  HRESULT GetDatabaseLocation(wstring16& outPath) override;
  HRESULT GetBootImg(wstring16& outPath) override;
  HRESULT GetBootMGR(int inDeviceType, wstring16& outPath) override;
  HRESULT GetNTLDR(int inDeviceType, wstring16& outPath) override;
  HRESULT GetBCD(wstring16& outPath) override;
  HRESULT GetSDI(wstring16& outPath) override;
  HRESULT GetInstallDir(wstring16& outPath) override;
  HRESULT GetRPFilesLocation(wstring16& outPath, bool& outIsRecoveryPartition) override;
  // Empty (and S_OK) when the recovery files cannot be located or hold no master log.
  HRESULT GetMasterLogPath(wstring16& outPath) override;
  bool NeedsVQMFolderRename() override;
  bool IsMasterLogNeeded() override;
  bool IsAskMediaFilesNeeded() override;
  bool IsBCDExportNeeded() override;
  bool IsOTCNeeded() override;
  bool GetBootOption5() override;
  bool IsRPMounted() override;
  HRESULT GetRPExcludeFile(wstring16& outPath) override;
  HRESULT GetRPFilePlacement(const wstring16& inPath, LONGLONG& outPlacement) override;
  bool IsBootable() override;
  HRESULT GetAutorunFiles(wstring16& outFirst, wstring16& outSecond) override;
  bool IsSetOEMID() override;
  HRESULT ProtectRPFolders() override;
  HRESULT UnprotectRPFolders() override;
  bool IsBackupTableNeeded() override;
  // VESK_VQM mounts the recovery partition, VESK_ADR runs the split check; either's failure is
  // answered (the mode is stored all the same, but for a manager missing or a mount failing).
  HRESULT SetMode(int inMode) override;

  // ---- the Vesk edition's own operations
  virtual void SetConfigFolder(const wstring16& inFolder);
  // The sources the last applications-and-drivers split check handed back.
  virtual void GetBootFilePairs(ADRSourceEntries& outEntries);
  virtual void BuildPlacementTable();
  // The split check over the settings folder's "ADR" archive; its failure is answered.
  virtual HRESULT RunADRSplitCheck();
  // inDeviceType: a DeviceInfoTypeEnum value. For a target other than optical, BOOTMGR is made
  // from BOO.MGR when missing.
  virtual HRESULT GetBootMGRForMode(int inMode, int inDeviceType, wstring16& outPath);

 protected:
  std::vector<PlacementRule> m_PlacementTable;
  ADRSourceEntries m_BootFileEntries;

 private:
  // The install folder, a backslash and the settings folder; the install folder's failure.
  HRESULT GetSettingsFolder(wstring16& outFolder);
  // BCD or BOOT.SDI of the generation's boot folder; none in the modes that do not boot from it.
  HRESULT GetBootStoreFile(const WCHAR* inName, wstring16& outPath);
  bool InMode(std::initializer_list<int> inModes) const;
  void ProtectFolders(BOOL inEnable);
};

}  // namespace ZrvGenericArchiver
