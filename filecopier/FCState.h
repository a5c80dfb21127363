// The copy engine's states. Every public operation of ZVFileCopier is handed to its current state,
// which either runs the engine's worker and then may move the engine on, or refuses with
// E_ACCESSDENIED and changes nothing. Each state class has one process-wide instance, the
// Boost.Serialization singleton of that class, built when the library loads and shared by every
// engine: a state holds nothing of an engine.
#pragma once

#include <cstddef>

#include "win/types.h"

// The state singletons leave the library under their Boost names.
#define ZV_FCSTATE_EXPORT __attribute__((visibility("default")))

namespace zvfilecopier {

// Declared only, because this header needs these types only by pointer or reference.
class FCObserver;
class GenericParam;
class ZVDeviceInfo;
class ZVFileCopier;
struct FCConfig;

// The numbers GetFCState takes. 0 and any value outside 1 to 9 map to Unknown.
enum FCStateEnum : LONG {
  FC_STATE_UNKNOWN = 0,
  FC_STATE_IDLE = 1,
  FC_STATE_TARGET_SET = 2,
  FC_STATE_OBSERVER_SET = 3,
  FC_STATE_CONFIGURATION_SET = 4,
  FC_STATE_CHECKED = 5,
  FC_STATE_READY = 6,
  FC_STATE_COPYING = 7,
  FC_STATE_WAITING_FOR_NEXT_MEDIA = 8,
  FC_STATE_FINISHED = 9,
};

// The base refuses nearly everything; each subclass reopens only the operations its state permits.
class FCState {
 public:
  // Out of line so that the class's virtual table is emitted in FCState.cpp.
  virtual ~FCState();

  // Refused with E_ACCESSDENIED unless the state allows them; SetConfigParameter and Cancel run
  // everywhere, GetDeviceCount answers 0.
  virtual HRESULT Initialize(ZVFileCopier* fc, const FCConfig& inConfig);
  virtual HRESULT Initialize(ZVFileCopier* fc, const WCHAR* inXMLConfig);
  virtual HRESULT CheckCopyIntegrity(ZVFileCopier* fc);
  virtual HRESULT StartCopy(ZVFileCopier* fc);
  virtual HRESULT EstimateMediaCount(ZVFileCopier* fc, LONGLONG inMediaSize, DWORD& outMediaCount);
  virtual HRESULT AddElement(ZVFileCopier* fc, const WCHAR* inSrcPath, const WCHAR* inDstPath, LONGLONG inFlag);
  virtual HRESULT GetMediaCount(ZVFileCopier* fc, int& outMediaCount);
  virtual HRESULT Resume(ZVFileCopier* fc, const WCHAR* inSessionName);
  virtual HRESULT Continue(ZVFileCopier* fc);
  virtual HRESULT Prepare(ZVFileCopier* fc);
  virtual HRESULT SelectTargetDevice(ZVFileCopier* fc, DWORD inDeviceIndex);
  virtual HRESULT SelectTargetDeviceFromLetter(ZVFileCopier* fc, WCHAR inLetter);
  virtual HRESULT SetSessionName(ZVFileCopier* fc, const WCHAR* inName);
  // Never refused: it forwards to the engine in every state.
  virtual HRESULT SetConfigParameter(ZVFileCopier* fc, int inIndex, const GenericParam& inValue);
  virtual HRESULT SetObserver(ZVFileCopier* fc, FCObserver* observer);
  virtual HRESULT SetTargetParameter(ZVFileCopier* fc, int inIndex, const GenericParam& inValue);
  virtual HRESULT Reset(ZVFileCopier* fc, bool leaveFiles);
  // Never refused, like SetConfigParameter.
  virtual HRESULT Cancel(ZVFileCopier* fc);
  virtual HRESULT StartResumedSession(ZVFileCopier* fc);
  // Refusing states return 0 instead of an error code.
  virtual ULONG GetDeviceCount(ZVFileCopier* fc);
  virtual HRESULT GetDeviceInfo(ZVFileCopier* fc, std::size_t inIndex, ZVDeviceInfo& outInfo);
  virtual HRESULT PurgeSession(ZVFileCopier* fc, const WCHAR* inName);
  virtual HRESULT DeviceStatusChanged(ZVFileCopier* fc, WCHAR inVolumeLetter, bool unplugged);

  // Display name set by the constructor, such as u"COPYING..." for Copying.
  wstring16 m_Name;
  // The state's FCStateEnum value held as LONG. It is the same number GetFCState takes, so
  // GetFCState(s->m_Id) returns s for every state but Unknown, whose 0 also maps back to it.
  LONG m_Id;

 protected:
  // Protected, so only a subclass, or the singleton's wrapper deriving from one, can build a
  // state.
  FCState(const WCHAR* inName, FCStateEnum inId) : m_Name(inName), m_Id(inId) {}
  // No copies: each class keeps its single shared instance.
  FCState(const FCState&) = delete;
  FCState& operator=(const FCState&) = delete;

  // What an allowing state runs: the worker, then, when it succeeded, the move.
  static HRESULT DoInitialize(ZVFileCopier* fc, const FCConfig& inConfig);
  // Used by the states allowed to re-initialise. On failure it may still derive the state, unlike
  // the other Do functions.
  static HRESULT DoReinitialize(ZVFileCopier* fc, const FCConfig& inConfig);
  static HRESULT DoInitializeXml(ZVFileCopier* fc, const WCHAR* inXMLConfig);
  static HRESULT DoCheckCopyIntegrity(ZVFileCopier* fc);
  static HRESULT DoStartCopy(ZVFileCopier* fc);
  static HRESULT DoEstimateMediaCount(ZVFileCopier* fc, LONGLONG inMediaSize, DWORD& outMediaCount);
  static HRESULT DoAddElement(ZVFileCopier* fc, const WCHAR* inSrcPath, const WCHAR* inDstPath, LONGLONG inFlag);
  static HRESULT DoGetMediaCount(ZVFileCopier* fc, int& outMediaCount);
  static HRESULT DoResume(ZVFileCopier* fc, const WCHAR* inSessionName);
  static HRESULT DoContinue(ZVFileCopier* fc);
  static HRESULT DoPrepare(ZVFileCopier* fc);
  // Carries `next` because the state reached after selecting a target depends on the state the
  // selection was made from.
  static HRESULT DoSelectTargetDevice(ZVFileCopier* fc, DWORD inDeviceIndex, FCStateEnum next);
  static HRESULT DoSelectTargetDeviceFromLetter(ZVFileCopier* fc, WCHAR inLetter, FCStateEnum next);
  static HRESULT DoSetSessionName(ZVFileCopier* fc, const WCHAR* inName);
  static HRESULT DoSetObserver(ZVFileCopier* fc, FCObserver* observer, FCStateEnum next);
  static HRESULT DoSetTargetParameter(ZVFileCopier* fc, int inIndex, const GenericParam& inValue);
  // Always re-derives the state afterwards, even when the reset failed.
  static HRESULT DoReset(ZVFileCopier* fc, bool leaveFiles);
  static HRESULT DoStartResumedSession(ZVFileCopier* fc);
  static ULONG DoGetDeviceCount(ZVFileCopier* fc);
  static HRESULT DoGetDeviceInfo(ZVFileCopier* fc, std::size_t inIndex, ZVDeviceInfo& outInfo);
  static HRESULT DoPurgeSession(ZVFileCopier* fc, const WCHAR* inName);
  static HRESULT DoDeviceStatusChanged(ZVFileCopier* fc, WCHAR inVolumeLetter, bool unplugged);
};

// The state object of a number; every number but 1 to 9 gives FCStateUnknown.
FCState* GetFCState(LONG inId);

// The ten states. Each overrides what it allows; its only constructor is protected, so the
// singleton's wrapper builds the one instance.

// What every state but Unknown allows.
#define ZV_FCSTATE_AFTER_INIT                                                                  \
  HRESULT Reset(ZVFileCopier* fc, bool leaveFiles) override;                                  \
  ULONG GetDeviceCount(ZVFileCopier* fc) override;                                            \
  HRESULT GetDeviceInfo(ZVFileCopier* fc, std::size_t inIndex, ZVDeviceInfo& outInfo) override;

// What the states from Idle to Ready allow.
#define ZV_FCSTATE_BEFORE_COPY                                                                 \
  ZV_FCSTATE_AFTER_INIT                                                                        \
  HRESULT EstimateMediaCount(ZVFileCopier* fc, LONGLONG inMediaSize, DWORD& outMediaCount) override; \
  HRESULT DeviceStatusChanged(ZVFileCopier* fc, WCHAR inVolumeLetter, bool unplugged) override;

// What the states from Idle to ConfigurationSet allow besides.
#define ZV_FCSTATE_SETTING_UP                                                                  \
  ZV_FCSTATE_BEFORE_COPY                                                                       \
  HRESULT AddElement(ZVFileCopier* fc, const WCHAR* inSrcPath, const WCHAR* inDstPath, LONGLONG inFlag) override; \
  HRESULT SelectTargetDevice(ZVFileCopier* fc, DWORD inDeviceIndex) override;                 \
  HRESULT SelectTargetDeviceFromLetter(ZVFileCopier* fc, WCHAR inLetter) override;            \
  HRESULT SetSessionName(ZVFileCopier* fc, const WCHAR* inName) override;                     \
  HRESULT SetObserver(ZVFileCopier* fc, FCObserver* observer) override;                       \
  HRESULT PurgeSession(ZVFileCopier* fc, const WCHAR* inName) override;

// Declaring this one overload hides the XML Initialize by name when calling through the derived
// class. Calls through FCState* still see both overloads.
#define ZV_FCSTATE_REINITIALIZE HRESULT Initialize(ZVFileCopier* fc, const FCConfig& inConfig) override;

// The state before any initialisation: only Initialize is accepted. Reset is refused and
// GetDeviceCount answers 0.
class FCStateUnknown : public FCState {
 public:
  HRESULT Initialize(ZVFileCopier* fc, const FCConfig& inConfig) override;
  HRESULT Initialize(ZVFileCopier* fc, const WCHAR* inXMLConfig) override;

 protected:
  FCStateUnknown();
};

// First state after initialisation: sources, target, observer and session name can be set here,
// but not re-initialisation.
class FCStateIdle : public FCState {
 public:
  ZV_FCSTATE_SETTING_UP

 protected:
  FCStateIdle();
};

// A target exists, so target parameters are accepted.
class FCStateTargetSet : public FCState {
 public:
  ZV_FCSTATE_SETTING_UP
  ZV_FCSTATE_REINITIALIZE
  HRESULT SetTargetParameter(ZVFileCopier* fc, int inIndex, const GenericParam& inValue) override;

 protected:
  FCStateTargetSet();
};

// An observer is set; selecting a target next reaches ConfigurationSet.
class FCStateObserverSet : public FCState {
 public:
  ZV_FCSTATE_SETTING_UP
  ZV_FCSTATE_REINITIALIZE

 protected:
  FCStateObserverSet();
};

// Both target and observer are set: the only state that runs the integrity check.
class FCStateConfigurationSet : public FCState {
 public:
  ZV_FCSTATE_SETTING_UP
  ZV_FCSTATE_REINITIALIZE
  HRESULT SetTargetParameter(ZVFileCopier* fc, int inIndex, const GenericParam& inValue) override;
  HRESULT CheckCopyIntegrity(ZVFileCopier* fc) override;
  HRESULT Resume(ZVFileCopier* fc, const WCHAR* inSessionName) override;

 protected:
  FCStateConfigurationSet();
};

// Checked state: setup is closed except for the session name and purging; Prepare leads to Ready.
class FCStateChecked : public FCState {
 public:
  ZV_FCSTATE_BEFORE_COPY
  ZV_FCSTATE_REINITIALIZE
  HRESULT Resume(ZVFileCopier* fc, const WCHAR* inSessionName) override;
  HRESULT Prepare(ZVFileCopier* fc) override;
  HRESULT SetSessionName(ZVFileCopier* fc, const WCHAR* inName) override;
  HRESULT PurgeSession(ZVFileCopier* fc, const WCHAR* inName) override;

 protected:
  FCStateChecked();
};

// The copy can be started, resumed or continued from here.
class FCStateReady : public FCState {
 public:
  ZV_FCSTATE_BEFORE_COPY
  ZV_FCSTATE_REINITIALIZE
  HRESULT StartCopy(ZVFileCopier* fc) override;
  HRESULT GetMediaCount(ZVFileCopier* fc, int& outMediaCount) override;
  HRESULT Resume(ZVFileCopier* fc, const WCHAR* inSessionName) override;
  HRESULT Continue(ZVFileCopier* fc) override;
  HRESULT StartResumedSession(ZVFileCopier* fc) override;

 protected:
  FCStateReady();
};

// The copy is running: Continue is its only state-specific operation.
class FCStateCopying : public FCState {
 public:
  ZV_FCSTATE_AFTER_INIT
  HRESULT Continue(ZVFileCopier* fc) override;

 protected:
  FCStateCopying();
};

// Between media: Continue is the only state-specific operation here as well.
class FCStateWaitingForNextMedia : public FCState {
 public:
  ZV_FCSTATE_AFTER_INIT
  HRESULT Continue(ZVFileCopier* fc) override;

 protected:
  FCStateWaitingForNextMedia();
};

// The copy is done: re-initialisation and purging a session are allowed.
class FCStateFinished : public FCState {
 public:
  ZV_FCSTATE_AFTER_INIT
  ZV_FCSTATE_REINITIALIZE
  HRESULT PurgeSession(ZVFileCopier* fc, const WCHAR* inName) override;

 protected:
  FCStateFinished();
};

#undef ZV_FCSTATE_REINITIALIZE
#undef ZV_FCSTATE_SETTING_UP
#undef ZV_FCSTATE_BEFORE_COPY
#undef ZV_FCSTATE_AFTER_INIT

}  // namespace zvfilecopier
