// The tray and operation states of a writer. Each state class has one process-wide instance,
// Boost.Serialization's singleton of that class, built when the library loads; a state allows an
// operation by overriding its handler, and every handler it does not override refuses with
// E_ACCESSDENIED.
#pragma once

#include "optical/ZVWriter.h"

namespace zvlib {

// ---- tray states: the tray and whether a medium is identified

class CZVWriter::TrayBaseState {
 public:
  virtual ~TrayBaseState();
  // Handlers: E_ACCESSDENIED unless the state allows them.
  virtual HRESULT GetMediaInfo(CZVWriter* writer, ZVODDMediaInfo* outInfo);
  virtual HRESULT OpenTray(CZVWriter* writer);
  virtual HRESULT CloseTray(CZVWriter* writer);
  virtual HRESULT LockTray(CZVWriter* writer);
  virtual HRESULT UnlockTray(CZVWriter* writer);
  virtual HRESULT IsMediaIn(CZVWriter* writer);
  // Implementations: the engine's operation and the move to the next state.
  virtual HRESULT DoGetMediaInfo(CZVWriter* writer, ZVODDMediaInfo* outInfo);
  virtual HRESULT DoOpenTray(CZVWriter* writer);
  virtual HRESULT DoCloseTray(CZVWriter* writer);
  virtual HRESULT DoLockTray(CZVWriter* writer);
  virtual HRESULT DoUnlockTray(CZVWriter* writer);
  virtual HRESULT DoIsMediaIn(CZVWriter* writer);

  LONG m_nId = 0;

 protected:
  TrayBaseState() = default;
  TrayBaseState(const TrayBaseState&) = delete;
  TrayBaseState& operator=(const TrayBaseState&) = delete;
};

class CZVWriter::TrayUnknownState : public virtual TrayBaseState {
 public:
  HRESULT OpenTray(CZVWriter* writer) override;
  HRESULT CloseTray(CZVWriter* writer) override;
  HRESULT IsMediaIn(CZVWriter* writer) override;

 protected:
  TrayUnknownState() { m_nId = TRAY_STATE_UNKNOWN; }
};

class CZVWriter::TrayOpenState : public virtual TrayBaseState {
 public:
  HRESULT CloseTray(CZVWriter* writer) override;
  HRESULT IsMediaIn(CZVWriter* writer) override;

 protected:
  TrayOpenState() { m_nId = TRAY_STATE_OPEN; }
};

class CZVWriter::TrayCloseEmptyState : public virtual TrayBaseState {
 public:
  HRESULT OpenTray(CZVWriter* writer) override;
  HRESULT IsMediaIn(CZVWriter* writer) override;

 protected:
  TrayCloseEmptyState() { m_nId = TRAY_STATE_CLOSE_EMPTY; }
};

class CZVWriter::TrayCloseLoadedState : public virtual TrayBaseState {
 public:
  HRESULT GetMediaInfo(CZVWriter* writer, ZVODDMediaInfo* outInfo) override;
  HRESULT OpenTray(CZVWriter* writer) override;
  HRESULT LockTray(CZVWriter* writer) override;
  HRESULT IsMediaIn(CZVWriter* writer) override;

 protected:
  TrayCloseLoadedState() { m_nId = TRAY_STATE_CLOSE_LOADED; }
};

class CZVWriter::TrayLockedEmptyState : public virtual TrayBaseState {
 public:
  HRESULT UnlockTray(CZVWriter* writer) override;
  HRESULT IsMediaIn(CZVWriter* writer) override;

 protected:
  TrayLockedEmptyState() { m_nId = TRAY_STATE_LOCKED_EMPTY; }
};

class CZVWriter::TrayLockedLoadedState : public virtual TrayBaseState {
 public:
  HRESULT GetMediaInfo(CZVWriter* writer, ZVODDMediaInfo* outInfo) override;
  HRESULT UnlockTray(CZVWriter* writer) override;
  HRESULT IsMediaIn(CZVWriter* writer) override;

 protected:
  TrayLockedLoadedState() { m_nId = TRAY_STATE_LOCKED_LOADED; }
};

// ---- operation states: the burning work

class CZVWriter::OperationBaseState {
 public:
  virtual ~OperationBaseState();
  // Handlers: E_ACCESSDENIED unless the state allows them.
  virtual HRESULT SetBurnMode(CZVWriter* writer, ZVODDBurnMode mode);
  virtual HRESULT VerifyFile(CZVWriter* writer, const WCHAR* imagePath);
  virtual HRESULT VerifyMedia(CZVWriter* writer, const ZVPathList& sources, const ZVPathList& destinations);
  virtual HRESULT FormatRW(CZVWriter* writer, LONG mode);
  virtual HRESULT BurnISOImage(CZVWriter* writer, const WCHAR* imagePath, LONG closeDisc);
  virtual HRESULT BurnOnTheFly(CZVWriter* writer, const ZVPathList& sources, const ZVPathList& destinations,
                               const CZVString& bootImage, const CZVString& volumeName);
  virtual HRESULT BurnFiles(CZVWriter* writer, const ZVPathList& sources, const ZVPathList& destinations,
                            const CZVString& bootImage, const CZVString& volumeName);
  virtual HRESULT BuildISOImage(CZVWriter* writer, const ZVPathList& sources, const ZVPathList& destinations,
                                const CZVString& bootImage, const CZVString& volumeName, const CZVString& imagePath);
  virtual HRESULT UserCancel(CZVWriter* writer);
  virtual HRESULT WaitMedia(CZVWriter* writer, ZVODDMediaInfo* outInfo);
  // Implementations: the running state, the writer's operation, then the success or failure state.
  virtual HRESULT DoSetBurnMode(CZVWriter* writer, ZVODDBurnMode mode);
  virtual HRESULT DoVerifyFile(CZVWriter* writer, const WCHAR* imagePath);
  virtual HRESULT DoVerifyMedia(CZVWriter* writer, const ZVPathList& sources, const ZVPathList& destinations);
  virtual HRESULT DoFormatRW(CZVWriter* writer, LONG mode);
  virtual HRESULT DoBuildISOImage(CZVWriter* writer, const ZVPathList& sources, const ZVPathList& destinations,
                                  const CZVString& bootImage, const CZVString& volumeName,
                                  const CZVString& imagePath);
  virtual HRESULT DoBurnISOImage(CZVWriter* writer, const WCHAR* imagePath, LONG closeDisc);
  virtual HRESULT DoBurnOnTheFly(CZVWriter* writer, const ZVPathList& sources, const ZVPathList& destinations,
                                 const CZVString& bootImage, const CZVString& volumeName);
  virtual HRESULT DoBurnFiles(CZVWriter* writer, const ZVPathList& sources, const ZVPathList& destinations,
                              const CZVString& bootImage, const CZVString& volumeName);
  virtual HRESULT DoUserCancel(CZVWriter* writer);
  virtual HRESULT DoWaitMedia(CZVWriter* writer, ZVODDMediaInfo* outInfo);

  LONG m_nId = 1;

 protected:
  OperationBaseState() = default;
  // Runs `work` in the running state, then moves to the success state for a result that is not
  // negative and to the failure state otherwise.
  template <class F>
  static HRESULT RunWork(CZVWriter* writer, OperationStateId running, OperationStateId success,
                         OperationStateId failure, F work);
  OperationBaseState(const OperationBaseState&) = delete;
  OperationBaseState& operator=(const OperationBaseState&) = delete;
};

// A state that allows nothing but UserCancel: the running and the failed states.
#define ZV_OPERATION_STATE_CANCEL_ONLY(Name, id)                 \
  class CZVWriter::Name : public virtual OperationBaseState {    \
   public:                                                       \
    HRESULT UserCancel(CZVWriter* writer) override {             \
      return OperationBaseState::DoUserCancel(writer);           \
    }                                                            \
                                                                 \
   protected:                                                    \
    Name() { m_nId = id; }                                       \
  };

class CZVWriter::OperationIdleState : public virtual OperationBaseState {
 public:
  HRESULT SetBurnMode(CZVWriter* writer, ZVODDBurnMode mode) override;
  HRESULT BurnISOImage(CZVWriter* writer, const WCHAR* imagePath, LONG closeDisc) override;
  HRESULT BurnOnTheFly(CZVWriter* writer, const ZVPathList& sources, const ZVPathList& destinations,
                       const CZVString& bootImage, const CZVString& volumeName) override;
  HRESULT BurnFiles(CZVWriter* writer, const ZVPathList& sources, const ZVPathList& destinations,
                    const CZVString& bootImage, const CZVString& volumeName) override;
  HRESULT UserCancel(CZVWriter* writer) override;
  HRESULT WaitMedia(CZVWriter* writer, ZVODDMediaInfo* outInfo) override;
  HRESULT FormatRW(CZVWriter* writer, LONG mode) override;

 protected:
  OperationIdleState() { m_nId = OPERATION_STATE_IDLE; }
};

// Burning: the flow inside DoBurnFiles builds the image or burns on the fly from here.
class CZVWriter::OperationBurningState : public virtual OperationBaseState {
 public:
  HRESULT BurnOnTheFly(CZVWriter* writer, const ZVPathList& sources, const ZVPathList& destinations,
                       const CZVString& bootImage, const CZVString& volumeName) override;
  HRESULT BuildISOImage(CZVWriter* writer, const ZVPathList& sources, const ZVPathList& destinations,
                        const CZVString& bootImage, const CZVString& volumeName,
                        const CZVString& imagePath) override;
  HRESULT UserCancel(CZVWriter* writer) override;

 protected:
  OperationBurningState() { m_nId = OPERATION_STATE_BURNING; }
};

class CZVWriter::OperationISOBuiltState : public virtual OperationBaseState {
 public:
  HRESULT BurnISOImage(CZVWriter* writer, const WCHAR* imagePath, LONG closeDisc) override;
  HRESULT UserCancel(CZVWriter* writer) override;

 protected:
  OperationISOBuiltState() { m_nId = OPERATION_STATE_ISO_BUILT; }
};

class CZVWriter::OperationBurntState : public virtual OperationBaseState {
 public:
  HRESULT VerifyFile(CZVWriter* writer, const WCHAR* imagePath) override;
  HRESULT VerifyMedia(CZVWriter* writer, const ZVPathList& sources, const ZVPathList& destinations) override;
  HRESULT UserCancel(CZVWriter* writer) override;

 protected:
  OperationBurntState() { m_nId = OPERATION_STATE_BURNT; }
};

ZV_OPERATION_STATE_CANCEL_ONLY(OperationBuildingISOState, OPERATION_STATE_BUILDING_ISO)
ZV_OPERATION_STATE_CANCEL_ONLY(OperationBuildingISOFailedState, OPERATION_STATE_BUILDING_ISO_FAILED)
ZV_OPERATION_STATE_CANCEL_ONLY(OperationBurningFailedState, OPERATION_STATE_BURNING_FAILED)
ZV_OPERATION_STATE_CANCEL_ONLY(OperationBurningISOState, OPERATION_STATE_BURNING_ISO)
ZV_OPERATION_STATE_CANCEL_ONLY(OperationBurningOnTheFlyState, OPERATION_STATE_BURNING_ON_THE_FLY)
ZV_OPERATION_STATE_CANCEL_ONLY(OperationVerifyingState, OPERATION_STATE_VERIFYING)
ZV_OPERATION_STATE_CANCEL_ONLY(OperationVerifyingFailedState, OPERATION_STATE_VERIFYING_FAILED)
ZV_OPERATION_STATE_CANCEL_ONLY(OperationFormatingState, OPERATION_STATE_FORMATING)
ZV_OPERATION_STATE_CANCEL_ONLY(OperationFormatingFailedState, OPERATION_STATE_FORMATING_FAILED)
ZV_OPERATION_STATE_CANCEL_ONLY(OperationWaitingMediaState, OPERATION_STATE_WAITING_MEDIA)
ZV_OPERATION_STATE_CANCEL_ONLY(OperationWaitingMediaFailedState, OPERATION_STATE_WAITING_MEDIA_FAILED)

#undef ZV_OPERATION_STATE_CANCEL_ONLY

}  // namespace zvlib
