// CZVWriter: one optical drive that writes discs. The base of every engine's writer: it reports
// through the event sink, asks its tray and operation states before acting, waits for media and
// locks the tray; the engines override the operations that touch the drive.
#pragma once

#include <vector>

#include "foundation/ZVError.h"
#include "foundation/ZVString.h"
#include "optical/ZVWriterCallBack.h"
#include "win/types.h"

// What the library exports of the writer: the state objects' accessors.
#define ZV_WRITER_EXPORT __attribute__((visibility("default")))

namespace zvlib {

// How BurnFiles puts the files on the disc. Any other value makes DoBurnFiles do nothing.
enum ZVODDBurnMode : LONG {
  BURN_MODE_BUILD_AND_BURN_ISO = 0,
  BURN_MODE_ON_THE_FLY = 1,
  BURN_MODE_BURN_EXISTING_ISO = 2,
  BURN_MODE_BUILD_ISO_ONLY = 3,
};

// What a media query or a media wait found.
struct ZVODDMediaInfo {
  LONG type = 0;    // media-type flags of the device layer (0x2 CD, 0x10 DVD, 0x100 DVD DL, ...)
  LONG status = 0;  // engine-defined; 1 blank and 2 holding data count as usable
  // The bytes the whole disc holds (written or not), as its engine reports them; 0 when the engine
  // cannot tell, and the kind's usual size stands for it.
  ULONGLONG capacityBytes = 0;
};

// Element i of the destinations is where element i of the sources appears on the disc.
using ZVPathList = std::vector<CZVString>;

// The files a burn put on its disc below one folder source: their paths relative to the folder,
// as listed when the burn began. A file saved into the folder later is not on the disc.
struct ZVBurntFolder {
  CZVString source;
  std::vector<CZVString> files;
};
using ZVBurntFolders = std::vector<ZVBurntFolder>;

class CZVWriter {
 public:
  // The state objects: one process-wide instance of each class, shared by every writer.
  class TrayBaseState;
  class TrayUnknownState;
  class TrayOpenState;
  class TrayCloseEmptyState;
  class TrayCloseLoadedState;
  class TrayLockedEmptyState;
  class TrayLockedLoadedState;
  class OperationBaseState;
  class OperationIdleState;
  class OperationBuildingISOState;
  class OperationISOBuiltState;
  class OperationBuildingISOFailedState;
  class OperationBurningState;
  class OperationBurntState;
  class OperationBurningFailedState;
  class OperationBurningISOState;
  class OperationBurningOnTheFlyState;
  class OperationVerifyingState;
  class OperationVerifyingFailedState;
  class OperationFormatingState;
  class OperationFormatingFailedState;
  class OperationWaitingMediaState;
  class OperationWaitingMediaFailedState;

  // The states' ids (m_nId).
  enum TrayStateId : LONG {
    TRAY_STATE_UNKNOWN = 0,
    TRAY_STATE_OPEN = 1,
    TRAY_STATE_CLOSE_EMPTY = 2,
    TRAY_STATE_CLOSE_LOADED = 3,
    TRAY_STATE_LOCKED_EMPTY = 4,
    TRAY_STATE_LOCKED_LOADED = 5,
  };
  enum OperationStateId : LONG {
    OPERATION_STATE_IDLE = 0,
    OPERATION_STATE_BUILDING_ISO = 2,
    OPERATION_STATE_ISO_BUILT = 3,
    OPERATION_STATE_BUILDING_ISO_FAILED = 4,
    OPERATION_STATE_BURNING = 5,
    OPERATION_STATE_BURNT = 6,
    OPERATION_STATE_BURNING_FAILED = 7,
    OPERATION_STATE_BURNING_ISO = 10,
    OPERATION_STATE_BURNING_ON_THE_FLY = 11,
    OPERATION_STATE_VERIFYING = 14,
    OPERATION_STATE_VERIFYING_FAILED = 15,
    OPERATION_STATE_FORMATING = 16,
    OPERATION_STATE_FORMATING_FAILED = 17,
    OPERATION_STATE_WAITING_MEDIA = 18,
    OPERATION_STATE_WAITING_MEDIA_FAILED = 19,
  };

  CZVWriter(const CZVWriter&) = delete;
  CZVWriter& operator=(const CZVWriter&) = delete;
  virtual ~CZVWriter();

  // ---- engine-overridable operations that the owner may call

  // S_OK when the engine can burn without an image.
  virtual HRESULT IsBurnOnTheFlyAvailable();
  // E_ABORT while a cancel request is pending, else S_OK.
  virtual HRESULT CheckUserCancel();

  // ---- settings and descriptions

  HRESULT SetUserCancel(bool cancel);
  // Keep or delete the temporary image after a burn; the open-tray-while-waiting flag keeps its value.
  HRESULT SetFlags(bool deleteIsoAfterBurn);
  DWORD GetSupportedMedia();
  HRESULT AddSupportedMedia(DWORD media);
  // The letter without colon; 0 before the engine set it.
  WCHAR GetDriveLetter();
  HRESULT SetDriveLetter(WCHAR letter);
  // NULL installs the default sink, which ignores everything. The sink is borrowed.
  HRESULT SetCallBack(CZVWriterCallBack* callBack);
  // Valid while the writer lives and the name is not changed.
  const WCHAR* GetModelName();
  HRESULT SetModelName(const WCHAR* name);
  void SetTempFolder(const CZVString& folder);
  // Allowed in the Idle state only; the event goes out either way.
  HRESULT SetBurnMode(ZVODDBurnMode mode);
  // Allowed while the tray state says a medium is identified; the caller's record is left as it
  // was when refused.
  HRESULT GetMediaInfo(ZVODDMediaInfo* outInfo);
  // Accepted in every operation state; the cancel request is set whatever the engine answers.
  HRESULT UserCancel();

  // ---- tray and media

  // S_OK when a medium is in.
  HRESULT IsMediaIn();
  HRESULT OpenTray();
  HRESULT CloseTray();
  // The volume is locked and its removal prevented even when the tray state refuses.
  HRESULT LockTray();
  HRESULT UnlockTray();
  // Waits until a medium is in and reads its media information; a cancelled wait answers S_OK
  // and leaves the caller's record as it was (the final event 1 says "aborted").
  HRESULT WaitMedia(ZVODDMediaInfo* outInfo);
  // S_OK when the drive's medium is readable, after a second's pause; else 0x8007000C.
  HRESULT WaitForDriveIsAvailable(WCHAR letter);
  // Always S_OK: the volume controls' own results do not matter.
  HRESULT LockTrayWithIOCtrl(WCHAR letter);
  HRESULT UnlockTrayWithIOCtrl(WCHAR letter);

  // ---- burning and verification

  // Puts the sources on the disc as the burn mode says (through an image, on the fly, or from the
  // image already in the temporary folder). Allowed in Idle.
  HRESULT BurnFiles(const ZVPathList& sources, const ZVPathList& destinations, const CZVString& bootImage,
                    const CZVString& volumeName);
  // One image build; reachable from inside BurnFiles only (state Burning).
  HRESULT BuildISOImage(const ZVPathList& sources, const ZVPathList& destinations, const CZVString& bootImage,
                        const CZVString& volumeName, const CZVString& imagePath);
  // Burns an existing image file. Allowed in Idle and ISOBuilt.
  HRESULT BurnISOImage(const WCHAR* imagePath, LONG closeDisc);
  // Burns without an image; a folder source goes into the parent of its destination.
  HRESULT BurnOnTheFly(const ZVPathList& sources, const ZVPathList& destinations, const CZVString& bootImage,
                       const CZVString& volumeName);
  // Compares every burnt file with its source by CRC-32. Allowed in Burnt.
  HRESULT VerifyMedia(const ZVPathList& sources, const ZVPathList& destinations);
  // Erases the rewritable disc in the drive (quickly when `quick`), so that it takes a new burn.
  // Allowed in Idle.
  HRESULT FormatRW(LONG quick);
  // The temporary image: <temp folder>\<image name>.iso, the name reduced to one file-name component.
  CZVString TempImagePath() const;
  // An image's file name from a client's volume name, reduced to one file-name component (what
  // follows the last '\\', '/' or ':'), so that an image never lands outside its folder;
  // "Image.iso" when nothing usable is left.
  static CZVString ImageFileName(const CZVString& name);

  // ---- states

  // The owner's way to move a writer to another operation state (Idle before each medium, Burnt
  // before a repeated verification, the failed states for simulated failures). E_FAIL for an id
  // that names no operation state; the state is then unchanged.
  ZV_WRITER_EXPORT HRESULT ForceOperationState(LONG id);

  // The base name of the temporary image; the image is <temp folder>\<name>.iso.
  CZVString m_IsoName = u"Image.iso";

 protected:
  // Only the engines' writers are built.
  CZVWriter();

  // ---- what the engines override (the burn flows and the verification are the base's)

  // S_OK when a medium is in, E_FAIL when not: the drive's own answer to a readiness check.
  virtual HRESULT DoIsMediaIn();
  virtual HRESULT DoBurnFiles(const ZVPathList& sources, const ZVPathList& destinations, const CZVString& bootImage,
                              const CZVString& volumeName);
  virtual HRESULT DoWaitMedia(ZVODDMediaInfo* outInfo);
  virtual HRESULT DoBuildISOImage(const ZVPathList& sources, const ZVPathList& destinations,
                                  const CZVString& bootImage, const CZVString& volumeName, const CZVString& imagePath);
  virtual HRESULT DoVerifyMedia(const ZVPathList& sources, const ZVPathList& destinations);
  virtual HRESULT DoVerifyFile(const WCHAR* imagePath);
  virtual HRESULT DoFormatRW(LONG mode);
  virtual HRESULT DoGetMediaInfo(ZVODDMediaInfo* outInfo);
  virtual HRESULT DoOpenTray();
  virtual HRESULT DoCloseTray();
  virtual HRESULT DoLockTray();
  virtual HRESULT DoUnlockTray();
  virtual HRESULT DoUserCancel();
  virtual HRESULT DoBurnISOImage(const WCHAR* imagePath, LONG closeDisc);
  virtual HRESULT DoBurnOnTheFly(const ZVPathList& sources, const ZVPathList& destinations,
                                 const CZVString& bootImage, const CZVString& volumeName);

  // ---- events

  // Hands the record to the current sink and answers what the sink answered (the writer's own
  // flows ignore it; the engines read E_ABORT on their progress events).
  HRESULT SendEvent(ZVODDEventEnum code, ZVODDEventInfo& info);
  // A record that is zero but for the phase, and the writer when `withWriter`.
  HRESULT SendEvent(ZVODDEventEnum code, ZVODDEventPhase phase = ZVODD_PHASE_NONE, bool withWriter = false);

  // ---- the state objects by id; NULL for an id that names none

  static TrayBaseState* TrayState(LONG id);
  static OperationBaseState* OperationState(LONG id);
  void SetTrayState(TrayStateId id);
  void SetOperationState(OperationStateId id);

  bool m_bUserCancel = false;
  CZVDefaultWriterCallBack m_DefaultCallBack;
  DWORD m_SupportedMedia = 0;
  CZVString m_ModelName;
  CZVString m_TempFolder;
  WCHAR m_DriveLetter = 0;
  ZVODDBurnMode m_BurnMode = BURN_MODE_BUILD_AND_BURN_ISO;
  CZVError m_Error;
  CZVWriterCallBack* m_pCallBack;   // never NULL
  TrayBaseState* m_pTrayState;
  OperationBaseState* m_pOperationState;
  bool m_bDeleteIsoAfterBurn = true;
  bool m_bOpenTrayWhileWaiting = true;
  HANDLE m_hVolume;  // open only inside one lock or unlock call
  LONG m_VerifiedCount = 0;
  // The folder sources of the last burn as it found them, which its verification compares.
  ZVBurntFolders m_BurntFolders;

  // The image builder's progress and error reports as event 21; FALSE aborts the build.
  static BOOL IsoBuildProgressCallback(int type, DWORD_PTR value1, DWORD value2, LPVOID context);
  // The verifier's start, step and end reports as event 27; zero stops the verification.
  static BOOL VerifProgressCallback(LONG type, DWORD_PTR unused, DWORD value, LPVOID context);

 private:
  // The device path \\.\X: of a drive letter.
  static CZVString DevicePath(WCHAR letter);
  // The drive's device for the readiness test and the volume controls.
  static HANDLE OpenVolume(WCHAR letter);
  // One control on the volume (lock or unlock) and the removal control, then the handle closed.
  void VolumeControls(DWORD volumeCode, BOOL preventRemoval);
  // Polls until the tray state says a medium is in, or a cancel request arrives.
  void PollForMedia(ZVODDEventInfo& progress);
};

}  // namespace zvlib
