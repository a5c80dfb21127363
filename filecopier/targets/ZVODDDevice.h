// ZVODDDevice: the target for one optical drive. It writes nothing itself: each operation looks up
// the writer of its drive in the engine manager in use (which failover may replace), installs
// itself as the writer's event sink and calls the writer; the writer's events become the copy
// engine's notifications. It also judges inserted discs and offers simulated builds, burns and
// verifications for tests.
#pragma once

#include "filecopier/targets/ZVDevice.h"
#include "optical/ZVODDManager.h"
#include "optical/ZVWriterCallBack.h"

namespace zvfilecopier {

class ZVODDDevice : public ZVDevice, public zvlib::CZVWriterCallBack {
 public:
  // Media status of the description as the writer reports it.
  static constexpr DWORD kStatusBlank = 1;
  static constexpr DWORD kStatusRewritableWithData = 2;
  static constexpr DWORD kStatusUnexpected = 4;
  // The simulations' pace: one pause per tenth of an operation.
  static constexpr DWORD kFakeStepMs = 1000;
  // The pause before the media kind of an unknown disc is looked up again.
  static constexpr DWORD kMediaKindRetryMs = 4000;

  explicit ZVODDDevice(const FCConfig* inConfig);
  // Unlocks the drive and gives the writer back its default sink.
  ~ZVODDDevice() override;

  // ---- ZVISource
  HRESULT MapSourcePath(const wstring16& in, wstring16& out) override;
  HRESULT CheckFilesAreReadable(const wstring16&) override { return S_OK; }
  HRESULT GetSourceSize(const wstring16& inPath, LONGLONG& outSize) override;
  HRESULT CheckAccess() override;
  ZVDevice* GetDevice() override { return this; }
  ZVITarget* GetTargetInterface() override { return this; }
  HRESULT SetDeviceParameter(int inIndex, const GenericParam& inValue) override;
  HRESULT GetDeviceParameter(int inIndex, GenericParam& outValue) override;
  HRESULT RefreshInfo() override;
  HRESULT WaitMedia(zvlib::ZVODDMediaInfo* outInfo) override;
  HRESULT ForceIdleState() override;
  virtual void SetOpticalTargetSwitch(bool inSwitch) { m_bOpticalTargetSwitch = inSwitch; }
  virtual bool GetOpticalTargetSwitch() { return m_bOpticalTargetSwitch; }

  // ---- ZVITarget
  HRESULT begin() override { return S_OK; }
  HRESULT end() override { return S_OK; }
  bool CanBeBootable() override { return true; }
  bool IsOpticalDrive() override { return true; }
  HRESULT Copy(const PathVector& inSources, const PathVector& inDestinations, SkippedFiles& ioSkipped, int inCopyMode,
               const wstring16& inVolumeName, const wstring16& inCopyText, bool inCommitEachFile) override;
  HRESULT Verify(const PathVector& inSources, const PathVector& inDestinations, SkippedFiles& ioSkipped,
                 int inVerifMode) override;
  HRESULT Prepare() override;
  HRESULT SetBootable(bool inMustBeBootable, const wstring16& inPath, bool inFirstMediaOnly, bool inSetOEMID,
                      bool inTryConversion) override;
  LONGLONG GetCapacity() override { return m_Info.m_Capacity; }
  LONGLONG GetAvailableSpace() override { return m_Info.m_AvailableSpace; }
  bool HasTray() override { return true; }
  bool IsLoadedMediaRewritable() override { return m_Info.m_MediaStatus == kStatusRewritableWithData; }
  bool IsLoadedMediumErasable() override;
  // A quick erase through the writer, from its Idle state.
  HRESULT EraseMedium() override;
  HRESULT Validate() override;
  bool HasUnlimitedSpace() override { return true; }
  HRESULT SetCancel(bool inCancel) override;
  HRESULT LockDrive() override;
  // Three unlocks, whatever they answer.
  HRESULT UnlockDrive() override;
  HRESULT OpenTray() override;
  HRESULT CloseTray() override;
  HRESULT WaitForMedia(int inAcceptedMedia, bool inAllowRewritable, int* outMediaType, int* outMediaStatus) override;

  // ---- the writer's event sink
  HRESULT OnEvent(zvlib::ZVODDEventEnum inCode, zvlib::ZVODDEventInfo* inInfo) override;

  HRESULT ForceBurntState();
  HRESULT SetIsoTmpPath(const wstring16& inFolder);
  // Forgets the first disc's kind and space, by which every later disc is judged.
  void ClearValidatedMedia() override;

  zvlib::CZVODDManager** m_ppODDManager = nullptr;
  DWORD m_ValidatedMediaType = 0;
  LONGLONG m_ValidatedAvailableSpace = 0;
  DWORD m_AcceptedMedia = 0xFFFFFFFF;
  const FCConfig* m_pConfig = nullptr;
  bool m_bOpticalTargetSwitch = false;

 protected:
  // The writer of the drive with this target as its sink; NULL when there is none.
  zvlib::CZVWriter* Writer();
  // The unlock that Verify uses: one, logged, its result answered.
  HRESULT UnlockDriveOnce(zvlib::CZVWriter* writer);
  // One event to this target's own sink, as the writer would send it.
  void Simulate(zvlib::ZVODDEventEnum inCode, zvlib::ZVODDEventPhase inPhase, ULONGLONG inCurrent = 0);
  // Progress events for 0, 10 ... 90 % and the last one at 100 %, a pause after each.
  void SimulateSteps(zvlib::ZVODDEventEnum inCode, zvlib::ZVODDEventPhase inLastPhase);
  HRESULT ForceState(LONG inId);
  // The description of an empty drive ("No Disk").
  void DescribeNoDisc();
  void Notify(FCEventEnum inEvent, ProgressSubtypeEnum inStatus);
};

}  // namespace zvfilecopier
