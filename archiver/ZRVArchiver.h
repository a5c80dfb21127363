// ZRVArchiver: the archiver engine behind the COM archiver object. It drives the embedded copy
// engine with the settings, sources and policies of the edition chosen at Initialize, and passes the
// copy engine's callbacks on to its own observer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "archiver/ArchiverObserverForwarder.h"
#include "archiver/EngineTempFolder.h"
#include "archiver/ZVArchiverObserver.h"
#include "filecopier/FCDeviceManager.h"
#include "filecopier/ZVDeviceInfo.h"
#include "filecopier/ZVFileContainer.h"
#include "filecopier/ZVFileCopier.h"
#include "filecopier/typelib_enums.h"
#include "win/types.h"

namespace ZrvGenericArchiver {

class Config;
class ZVArchiverFactory;
namespace rpmgr {
class RPMgr;
}  // namespace rpmgr

// The copy engine's observer is the engine itself: the forwarder base passes the callbacks on by
// name to the observer set with SetObserver (held by the base as m_Observer).
class ZRVArchiver : public ArchiverObserverForwarder {
 public:
  // Slots of m_MediaCountCache: MEDIA_TYPE_CURRENT, CD, DVD, DVD DL, BD.
  static constexpr std::size_t kMediaCountSlots = 5;
  // A cache slot that holds no count.
  static constexpr int kMediaCountUnknown = -100;

  // Without a device manager the copy engine makes its own over the machine's drives.
  explicit ZRVArchiver(std::unique_ptr<zvfilecopier::FCDeviceManager> inDeviceManager = nullptr);
  ZRVArchiver(const ZRVArchiver&) = delete;
  ZRVArchiver& operator=(const ZRVArchiver&) = delete;
  ~ZRVArchiver() override;

  // ---- set-up
  virtual HRESULT Initialize(DWORD inAllowedDevices);
  virtual HRESULT SetObserver(ZVArchiverObserver* inObserver);
  virtual HRESULT SetFactory(ZVArchiverFactory* inFactory);
  virtual HRESULT SetMode(ArchiverModeEnum inMode);

  // ---- devices, media and target (ZRVArchiverDevices.cpp)
  virtual HRESULT RefreshTargets();
  virtual HRESULT GetDeviceCount(DWORD& outDeviceCount);
  virtual HRESULT GetDeviceInfo(std::size_t inIndex, zvfilecopier::ZVDeviceInfo& outInfo);
  virtual HRESULT SelectTargetDevice(std::size_t inIndex);
  virtual HRESULT GetFirstFlashDriveLetter(WCHAR& outLetter);
  virtual HRESULT GetFirstOpticalDriveLetter(WCHAR& outLetter);
  virtual HRESULT SelectTargetDeviceFromLetter(WCHAR inLetter);
  virtual HRESULT GetTargetInfo(zvfilecopier::ZVDeviceInfo& outInfo);
  virtual HRESULT GetSourceTotalSize(UINT64& outSizeMB);
  virtual HRESULT GetMediaCountForSize(UINT64 inSizeMB, int& outMediaCount);
  virtual HRESULT GetMediaCountForType(MediaTypeEnum inType, int& outMediaCount);
  virtual HRESULT SetTargetBootable(bool inMustBeBootable, bool firstMediaOnly, bool SetOEMID);
  virtual HRESULT SetVolumeName(VolumeNameSizeEnum inType, const wstring16& inName);
  virtual HRESULT GetVolumeName(VolumeNameSizeEnum inType, wstring16& outName);
  virtual HRESULT WaitForMediaOnTarget(DWORD inTargetIndex, bool inAllowRW, int& outType, int& outStatus);
  virtual HRESULT SetAcceptedMediaTypes(int inMask);

  // ---- sources (ZRVArchiverSources.cpp)
  virtual HRESULT AddSourcesFromXml(const wstring16& inFilePath);
  virtual HRESULT AddSourcesFromRP();
  virtual HRESULT AddBootFilesFromConfig();

  // ---- the copy (ZRVArchiverPrepare.cpp)
  virtual HRESULT Check();
  virtual HRESULT Prepare();
  virtual HRESULT Start();

  // ---- control and small services (ZRVArchiverDevices.cpp unless noted)
  virtual HRESULT Abort();
  virtual HRESULT Reset(bool inLeaveFiles);
  virtual HRESULT ClearSources();  // ZRVArchiverSources.cpp
  virtual HRESULT CheckPowerSupply(BYTE& outStatus);
  virtual wstring16 GetRPLocation();
  virtual HRESULT GetLocationList(std::vector<wstring16>& outList);
  virtual HRESULT EstimateNumMedia(UINT64 inTotalSizeMB, UINT64 inMediaSizeMB, int& outMediaCount);
  virtual HRESULT SetFSBPath(const wstring16& inPath);            // ZRVArchiverSources.cpp
  virtual HRESULT AddBackupToCopy(const wstring16& inSrcPath);    // ZRVArchiverSources.cpp
  virtual HRESULT DeviceStatusChanged(WCHAR inVolumeLetter, bool unplugged);
  virtual HRESULT FormatDiskInNTFS(WCHAR inLetter);

  // ---- OTC preload and edition steps (ZRVArchiverPrepare.cpp)
  virtual int GetORLModeKind();
  virtual HRESULT SetFakeDirectOTCOnTarget();
  virtual bool GetFakeDirectOTCOnTarget();
  virtual HRESULT FindOTCLocation(INT64 inTotalSizeMB, wstring16& outLocation);
  virtual HRESULT isOTCLocation(WCHAR inLetter, bool& outIsOTC);
  virtual HRESULT SetOTCLocation(const wstring16& inLocation);

  virtual HRESULT LogVersion();

  // ---- called by the engine itself
  virtual HRESULT BuildDeviceMap();
  virtual HRESULT addToFileListIfNotAlreadyThere(const zvfilecopier::SourceElement& inElement);  // Sources
  virtual HRESULT RenameVQMFoldersIfNeeded();                                                     // Prepare
  virtual int TranslateMediaTypeFlags(int inMask);
  virtual bool IsDiskOrlindeOTC(const wstring16& inLocation);  // Prepare
  virtual HRESULT CreateOTCFlagOnDisk(WCHAR inLetter);         // Prepare
  virtual HRESULT ExportBCD();                                 // Prepare

  void GetFileCopierVersion(wstring16& outVersion) const;

  // What the last failure of Initialize, AddSourcesFromXml, Check or Start concerns beyond its code:
  // the settings file and the settings of burning engines none of which loads, a list's refused or
  // unusable entry, the source that cannot be read, the source that changed since the plan. Empty
  // when nothing more is known; each of those calls starts it afresh.
  const wstring16& FailureSubject() const { return m_FailureSubject; }
  void ClearFailureSubject() { m_FailureSubject.clear(); }
  HRESULT UpdateAndAddMasterLog();  // ZRVArchiverPrepare.cpp

  // ---- views for the owner and for checks
  const std::vector<DWORD>& DeviceMap() const { return m_DeviceMap; }
  zvfilecopier::ZVFileCopier& FileCopier() { return m_FileCopier; }
  Config* GetConfig() const { return m_Config; }
  rpmgr::RPMgr* GetRPMgr() const { return m_RPMgr; }
  int GetTargetDeviceType() const { return m_TargetDeviceType; }
  const wstring16& GetOTCLocation() const { return m_OTCLocation; }

 protected:
  // Forgets every cached media count: the sources, the target or the copy engine's state changed.
  void ClearMediaCountCache();
  // The temporary preload (m_OTCLocation + "preload", while m_FakeDirectOTC is false): after
  // m_OTCLocation is set, AdoptTemporaryPreload creates the folder when it does not exist yet and
  // remembers its exact path; RemoveTemporaryPreload (Start, destruction) deletes only that
  // remembered folder, never through a link, and never a folder the engine found already there.
  void AdoptTemporaryPreload();
  void RemoveTemporaryPreload();

  ZVArchiverFactory* m_Factory = nullptr;  // borrowed, owned by the COM object
  rpmgr::RPMgr* m_RPMgr = nullptr;         // borrowed from the factory
  Config* m_Config = nullptr;              // borrowed from the factory
  std::int32_t m_TargetDeviceType = DEVICE_TYPE_UNKNOWN;
  zvfilecopier::ZVFileCopier m_FileCopier;
  std::vector<zvfilecopier::SourceElement> m_SourceList;
  std::array<std::int32_t, kMediaCountSlots> m_MediaCountCache;
  // m_Observer: in the forwarder base.
  bool m_FakeDirectOTC = false;
  wstring16 m_OTCLocation;
  std::vector<DWORD> m_DeviceMap;  // copy-engine device index of each device the client sees

 private:
  // What the cached counts were computed for: the sources in the copy engine's container.
  std::uint64_t SourcesFingerprint() const;

  // Prepare: the boot image or volume, BCD, SDI and boot manager of a bootable copy.
  HRESULT AddBootFiles(const zvfilecopier::ZVDeviceInfo& inTarget, const wstring16& inVolumeName);
  // One boot file into `inMediaFolder` on the first medium: it takes the place of whatever the
  // sources would put at the same name there, and a source that the sources already hold (the
  // plan keeps one place per source path) goes through a copy of its own in the temporary folder.
  HRESULT AddBootFile(const wstring16& inPath, const WCHAR* inMediaFolder);
  // Writes the counts into the engine's MASTER.LOG: the sources' total and the media count of the
  // plan (`inFromPlan`, after the copy engine's Prepare) or of the estimate.
  HRESULT WriteMasterLogCounts(bool inFromPlan);

  wstring16 m_FailureSubject;
  std::uint64_t m_MediaCountSources = 0;  // fingerprint of the sources the cached counts are for
  wstring16 m_OwnedPreload;  // the preload folder this engine created; empty when none
  EngineTempFolder m_TempFolder;  // MASTER.LOG, the exported BCD store and boot-file copies of a copy
};

}  // namespace ZrvGenericArchiver
