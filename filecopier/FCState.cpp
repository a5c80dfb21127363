// The copy engine's state objects. Sections: the process-wide instances; the base state (refusals
// and the runs shared by the states); the ten states.
#include "filecopier/FCState.h"

#include <boost/serialization/singleton.hpp>

#include "filecopier/ZVFileCopier.h"
#include "win/errors.h"

// One instance of each state class. The explicit instantiations emit every member of the
// singleton (the instance pointer, the accessors, the wrapper object inside get_instance and its
// guard) and export them, so the instances are built when the library loads and reachable from
// outside it.
template class ZV_FCSTATE_EXPORT boost::serialization::singleton<zvfilecopier::FCStateUnknown>;
// Ten instantiations, one for each class GetFCState below can return, FCStateUnknown included.
template class ZV_FCSTATE_EXPORT boost::serialization::singleton<zvfilecopier::FCStateIdle>;
template class ZV_FCSTATE_EXPORT boost::serialization::singleton<zvfilecopier::FCStateTargetSet>;
template class ZV_FCSTATE_EXPORT boost::serialization::singleton<zvfilecopier::FCStateObserverSet>;
template class ZV_FCSTATE_EXPORT boost::serialization::singleton<zvfilecopier::FCStateConfigurationSet>;
template class ZV_FCSTATE_EXPORT boost::serialization::singleton<zvfilecopier::FCStateChecked>;
template class ZV_FCSTATE_EXPORT boost::serialization::singleton<zvfilecopier::FCStateReady>;
template class ZV_FCSTATE_EXPORT boost::serialization::singleton<zvfilecopier::FCStateCopying>;
template class ZV_FCSTATE_EXPORT boost::serialization::singleton<zvfilecopier::FCStateWaitingForNextMedia>;
template class ZV_FCSTATE_EXPORT boost::serialization::singleton<zvfilecopier::FCStateFinished>;

namespace zvfilecopier {

namespace {

// Uses the mutable accessor because every FCState operation is a non-const member. The reference
// is to a static instance, so the returned pointer stays valid while the library is loaded. It
// converts to the base pointer implicitly.
template <class S>
FCState* Instance() {
  return &boost::serialization::singleton<S>::get_mutable_instance();
}

}  // namespace

// Maps an id to its shared state object by exact value. FC_STATE_UNKNOWN has no case of its own
// and lands in the default branch. So do out-of-range numbers: GetFCState(0), GetFCState(10) and
// GetFCState(-1) all give the Unknown instance.
FCState* GetFCState(LONG inId) {
  switch (inId) {
    case FC_STATE_IDLE: return Instance<FCStateIdle>();
    case FC_STATE_TARGET_SET: return Instance<FCStateTargetSet>();
    case FC_STATE_OBSERVER_SET: return Instance<FCStateObserverSet>();
    case FC_STATE_CONFIGURATION_SET: return Instance<FCStateConfigurationSet>();
    case FC_STATE_CHECKED: return Instance<FCStateChecked>();
    case FC_STATE_READY: return Instance<FCStateReady>();
    case FC_STATE_COPYING: return Instance<FCStateCopying>();
    case FC_STATE_WAITING_FOR_NEXT_MEDIA: return Instance<FCStateWaitingForNextMedia>();
    case FC_STATE_FINISHED: return Instance<FCStateFinished>();
    default: return Instance<FCStateUnknown>();
  }
}

// ---- base state

FCState::~FCState() = default;

// Every refusal answers E_ACCESSDENIED without reading fc, so a null engine gets E_ACCESSDENIED
// here rather than E_INVALIDARG.
HRESULT FCState::Initialize(ZVFileCopier*, const FCConfig&) { return E_ACCESSDENIED; }
HRESULT FCState::Initialize(ZVFileCopier*, const WCHAR*) { return E_ACCESSDENIED; }
HRESULT FCState::CheckCopyIntegrity(ZVFileCopier*) { return E_ACCESSDENIED; }
HRESULT FCState::StartCopy(ZVFileCopier*) { return E_ACCESSDENIED; }
HRESULT FCState::EstimateMediaCount(ZVFileCopier*, LONGLONG, DWORD&) { return E_ACCESSDENIED; }
HRESULT FCState::AddElement(ZVFileCopier*, const WCHAR*, const WCHAR*, LONGLONG) { return E_ACCESSDENIED; }
HRESULT FCState::GetMediaCount(ZVFileCopier*, int&) { return E_ACCESSDENIED; }
HRESULT FCState::Resume(ZVFileCopier*, const WCHAR*) { return E_ACCESSDENIED; }
HRESULT FCState::Continue(ZVFileCopier*) { return E_ACCESSDENIED; }
HRESULT FCState::Prepare(ZVFileCopier*) { return E_ACCESSDENIED; }
HRESULT FCState::SelectTargetDevice(ZVFileCopier*, DWORD) { return E_ACCESSDENIED; }
HRESULT FCState::SelectTargetDeviceFromLetter(ZVFileCopier*, WCHAR) { return E_ACCESSDENIED; }
HRESULT FCState::SetSessionName(ZVFileCopier*, const WCHAR*) { return E_ACCESSDENIED; }
// Allowed in every state and never moves the engine. It is the only base operation besides Cancel
// that reaches the engine's worker.
HRESULT FCState::SetConfigParameter(ZVFileCopier* fc, int inIndex, const GenericParam& inValue) {
  return fc ? fc->DoSetConfigParameter(inIndex, inValue) : E_INVALIDARG;
}
HRESULT FCState::SetObserver(ZVFileCopier*, FCObserver*) { return E_ACCESSDENIED; }
HRESULT FCState::SetTargetParameter(ZVFileCopier*, int, const GenericParam&) { return E_ACCESSDENIED; }
HRESULT FCState::Reset(ZVFileCopier*, bool) { return E_ACCESSDENIED; }
// Runs in every state. This layer makes no move after it, so any change of state is left to
// DoCancel itself.
HRESULT FCState::Cancel(ZVFileCopier* fc) { return fc ? fc->DoCancel() : E_INVALIDARG; }
HRESULT FCState::StartResumedSession(ZVFileCopier*) { return E_ACCESSDENIED; }
// A refusing state answers 0, which a caller cannot tell apart from an engine that found no
// drives.
ULONG FCState::GetDeviceCount(ZVFileCopier*) { return 0; }
HRESULT FCState::GetDeviceInfo(ZVFileCopier*, std::size_t, ZVDeviceInfo&) { return E_ACCESSDENIED; }
HRESULT FCState::PurgeSession(ZVFileCopier*, const WCHAR*) { return E_ACCESSDENIED; }
HRESULT FCState::DeviceStatusChanged(ZVFileCopier*, WCHAR, bool) { return E_ACCESSDENIED; }

namespace {

// The worker's answer; on success the engine moves to `next`.
HRESULT MoveOnSuccess(ZVFileCopier* fc, HRESULT hr, FCStateEnum next) {
  // Expects a non-null fc; every caller checks it first. On failure the current state is kept and
  // the worker's code is passed through unchanged.
  if (SUCCEEDED(hr)) fc->SetState(GetFCState(next));
  return hr;
}

}  // namespace

// The first initialisation, from Unknown: on success the engine moves to Idle.
HRESULT FCState::DoInitialize(ZVFileCopier* fc, const FCConfig& inConfig) {
  if (!fc) return E_INVALIDARG;
  return MoveOnSuccess(fc, fc->DoInitialize(inConfig), FC_STATE_IDLE);
}

// A second initialisation enumerates the drives again and so drops the selected target: the state
// is derived afresh whenever the target went, also when a later step failed, so that no state
// claims a target the engine no longer has. A failure keeps its code.
HRESULT FCState::DoReinitialize(ZVFileCopier* fc, const FCConfig& inConfig) {
  if (!fc) return E_INVALIDARG;
  // Read before the worker runs, because a new initialisation enumerates the drives again and can
  // drop the target.
  const bool hadTarget = fc->m_TargetDevice != nullptr;
  const HRESULT hr = fc->DoInitialize(inConfig);
  // Worked cases: a success always re-derives the state. A failure after the target was lost also
  // re-derives it, yet still returns the failure. A failure with no target before, or with the
  // target kept, leaves the state as it was.
  if (SUCCEEDED(hr) || (hadTarget && !fc->m_TargetDevice)) fc->DeriveStateAfterInit();
  // Any success code from the worker, S_FALSE for one, is answered as S_OK.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT FCState::DoInitializeXml(ZVFileCopier* fc, const WCHAR* inXMLConfig) {
  if (!fc) return E_INVALIDARG;
  return MoveOnSuccess(fc, fc->DoInitialize(inXMLConfig), FC_STATE_IDLE);
}

// Only ConfigurationSet routes here; success moves the engine to Checked.
HRESULT FCState::DoCheckCopyIntegrity(ZVFileCopier* fc) {
  if (!fc) return E_INVALIDARG;
  return MoveOnSuccess(fc, fc->DoCheckCopyIntegrity(), FC_STATE_CHECKED);
}

// No move is made here: the step into Copying, if any, is not taken by this layer.
HRESULT FCState::DoStartCopy(ZVFileCopier* fc) { return fc ? fc->DoStartCopy() : E_INVALIDARG; }

HRESULT FCState::DoEstimateMediaCount(ZVFileCopier* fc, LONGLONG inMediaSize, DWORD& outMediaCount) {
  return fc ? fc->DoEstimateMediaCount(inMediaSize, outMediaCount) : E_INVALIDARG;
}

HRESULT FCState::DoAddElement(ZVFileCopier* fc, const WCHAR* inSrcPath, const WCHAR* inDstPath, LONGLONG inFlag) {
  return fc ? fc->DoAddElement(inSrcPath, inDstPath, inFlag) : E_INVALIDARG;
}

HRESULT FCState::DoGetMediaCount(ZVFileCopier* fc, int& outMediaCount) {
  return fc ? fc->DoGetMediaCount(outMediaCount) : E_INVALIDARG;
}

// Reached from ConfigurationSet, Checked and Ready; success always lands in Ready.
HRESULT FCState::DoResume(ZVFileCopier* fc, const WCHAR* inSessionName) {
  if (!fc) return E_INVALIDARG;
  return MoveOnSuccess(fc, fc->DoResume(inSessionName), FC_STATE_READY);
}

HRESULT FCState::DoContinue(ZVFileCopier* fc) { return fc ? fc->DoContinue() : E_INVALIDARG; }

// Reached only from Checked; success moves to Ready.
HRESULT FCState::DoPrepare(ZVFileCopier* fc) {
  if (!fc) return E_INVALIDARG;
  return MoveOnSuccess(fc, fc->DoPrepare(), FC_STATE_READY);
}

// The caller supplies `next`. Idle goes to TargetSet and ObserverSet goes to ConfigurationSet,
// while TargetSet and ConfigurationSet stay where they are.
HRESULT FCState::DoSelectTargetDevice(ZVFileCopier* fc, DWORD inDeviceIndex, FCStateEnum next) {
  if (!fc) return E_INVALIDARG;
  return MoveOnSuccess(fc, fc->DoSelectTargetDevice(inDeviceIndex), next);
}

HRESULT FCState::DoSelectTargetDeviceFromLetter(ZVFileCopier* fc, WCHAR inLetter, FCStateEnum next) {
  if (!fc) return E_INVALIDARG;
  return MoveOnSuccess(fc, fc->DoSelectTargetDeviceByLetter(inLetter), next);
}

HRESULT FCState::DoSetSessionName(ZVFileCopier* fc, const WCHAR* inName) {
  return fc ? fc->DoSetSessionName(inName) : E_INVALIDARG;
}

// From Idle a set observer leads to ObserverSet, and from TargetSet to ConfigurationSet.
// ObserverSet and ConfigurationSet stay put.
HRESULT FCState::DoSetObserver(ZVFileCopier* fc, FCObserver* observer, FCStateEnum next) {
  if (!fc) return E_INVALIDARG;
  return MoveOnSuccess(fc, fc->DoSetObserver(observer), next);
}

HRESULT FCState::DoSetTargetParameter(ZVFileCopier* fc, int inIndex, const GenericParam& inValue) {
  return fc ? fc->DoSetTargetParameter(inIndex, inValue) : E_INVALIDARG;
}

// The state is derived again whatever the worker answered, so even a failed reset leaves a state
// that matches the engine. The worker's code is returned unchanged.
HRESULT FCState::DoReset(ZVFileCopier* fc, bool leaveFiles) {
  if (!fc) return E_INVALIDARG;
  const HRESULT hr = fc->DoReset(leaveFiles);
  fc->DeriveStateAfterInit();
  return hr;
}

HRESULT FCState::DoStartResumedSession(ZVFileCopier* fc) { return fc ? fc->DoStartResumedSession() : E_INVALIDARG; }

ULONG FCState::DoGetDeviceCount(ZVFileCopier* fc) { return fc ? fc->DoGetDeviceCount() : 0; }

// Forwards to the engine's drive lookup; the index is passed on as given, without a range check
// here.
HRESULT FCState::DoGetDeviceInfo(ZVFileCopier* fc, std::size_t inIndex, ZVDeviceInfo& outInfo) {
  return fc ? fc->GetDriveInfo(inIndex, outInfo) : E_INVALIDARG;
}

HRESULT FCState::DoPurgeSession(ZVFileCopier* fc, const WCHAR* inName) {
  return fc ? fc->DoPurgeSession(inName) : E_INVALIDARG;
}

HRESULT FCState::DoDeviceStatusChanged(ZVFileCopier* fc, WCHAR inVolumeLetter, bool unplugged) {
  return fc ? fc->DoDeviceStatusChanged(inVolumeLetter, unplugged) : E_INVALIDARG;
}

// ---- the ten states

#define ZV_STATE_CONSTRUCTOR(Class, name, id) \
  Class::Class() : FCState(name, id) {}

// Each of these macros defines the bodies declared by the header macro of the matching name. A
// class must use both, since defining a member its class does not declare fails to compile.
#define ZV_AFTER_INIT(Class)                                                                        \
  HRESULT Class::Reset(ZVFileCopier* fc, bool leaveFiles) { return DoReset(fc, leaveFiles); }      \
  ULONG Class::GetDeviceCount(ZVFileCopier* fc) { return DoGetDeviceCount(fc); }                   \
  HRESULT Class::GetDeviceInfo(ZVFileCopier* fc, std::size_t inIndex, ZVDeviceInfo& outInfo) {     \
    return DoGetDeviceInfo(fc, inIndex, outInfo);                                                   \
  }

// Adds estimation and device-status handling to the after-init set; only the states from Idle to
// Ready use it.
#define ZV_BEFORE_COPY(Class)                                                                       \
  ZV_AFTER_INIT(Class)                                                                              \
  HRESULT Class::EstimateMediaCount(ZVFileCopier* fc, LONGLONG inMediaSize, DWORD& outMediaCount) { \
    return DoEstimateMediaCount(fc, inMediaSize, outMediaCount);                                    \
  }                                                                                                 \
  HRESULT Class::DeviceStatusChanged(ZVFileCopier* fc, WCHAR inVolumeLetter, bool unplugged) {     \
    return DoDeviceStatusChanged(fc, inVolumeLetter, unplugged);                                    \
  }

// `targetNext`: where a selected target leads; `observerNext`: where a set observer leads.
#define ZV_SETTING_UP(Class, targetNext, observerNext)                                              \
  ZV_BEFORE_COPY(Class)                                                                             \
  HRESULT Class::AddElement(ZVFileCopier* fc, const WCHAR* inSrcPath, const WCHAR* inDstPath,       \
                            LONGLONG inFlag) {                                                      \
    return DoAddElement(fc, inSrcPath, inDstPath, inFlag);                                          \
  }                                                                                                 \
  HRESULT Class::SelectTargetDevice(ZVFileCopier* fc, DWORD inDeviceIndex) {                        \
    return DoSelectTargetDevice(fc, inDeviceIndex, targetNext);                                     \
  }                                                                                                 \
  HRESULT Class::SelectTargetDeviceFromLetter(ZVFileCopier* fc, WCHAR inLetter) {                   \
    return DoSelectTargetDeviceFromLetter(fc, inLetter, targetNext);                                \
  }                                                                                                 \
  HRESULT Class::SetSessionName(ZVFileCopier* fc, const WCHAR* inName) { return DoSetSessionName(fc, inName); } \
  HRESULT Class::SetObserver(ZVFileCopier* fc, FCObserver* observer) {                              \
    return DoSetObserver(fc, observer, observerNext);                                               \
  }                                                                                                 \
  HRESULT Class::PurgeSession(ZVFileCopier* fc, const WCHAR* inName) { return DoPurgeSession(fc, inName); }

// Overrides only the FCConfig overload. Initialize with an XML string therefore stays refused in
// every state but Unknown.
#define ZV_REINITIALIZE(Class) \
  HRESULT Class::Initialize(ZVFileCopier* fc, const FCConfig& inConfig) { return DoReinitialize(fc, inConfig); }

// Unknown alone accepts both Initialize overloads. It takes the plain DoInitialize path, which
// always moves to Idle on success and never derives the state.
ZV_STATE_CONSTRUCTOR(FCStateUnknown, u"UNKNOWN", FC_STATE_UNKNOWN)
HRESULT FCStateUnknown::Initialize(ZVFileCopier* fc, const FCConfig& inConfig) { return DoInitialize(fc, inConfig); }
HRESULT FCStateUnknown::Initialize(ZVFileCopier* fc, const WCHAR* inXMLConfig) {
  return DoInitializeXml(fc, inXMLConfig);
}

// Idle has no ZV_REINITIALIZE, so a second Initialize from Idle is refused. SetTargetParameter is
// also refused until a target is set.
ZV_STATE_CONSTRUCTOR(FCStateIdle, u"IDLE", FC_STATE_IDLE)
ZV_SETTING_UP(FCStateIdle, FC_STATE_TARGET_SET, FC_STATE_OBSERVER_SET)

ZV_STATE_CONSTRUCTOR(FCStateTargetSet, u"TARGET SET", FC_STATE_TARGET_SET)
ZV_SETTING_UP(FCStateTargetSet, FC_STATE_TARGET_SET, FC_STATE_CONFIGURATION_SET)
ZV_REINITIALIZE(FCStateTargetSet)
HRESULT FCStateTargetSet::SetTargetParameter(ZVFileCopier* fc, int inIndex, const GenericParam& inValue) {
  return DoSetTargetParameter(fc, inIndex, inValue);
}

// With an observer already set, a selected target completes the configuration; setting the
// observer again stays in ObserverSet.
ZV_STATE_CONSTRUCTOR(FCStateObserverSet, u"OBSERVER SET", FC_STATE_OBSERVER_SET)
ZV_SETTING_UP(FCStateObserverSet, FC_STATE_CONFIGURATION_SET, FC_STATE_OBSERVER_SET)
ZV_REINITIALIZE(FCStateObserverSet)

ZV_STATE_CONSTRUCTOR(FCStateConfigurationSet, u"CONFIGURATION SET", FC_STATE_CONFIGURATION_SET)
ZV_SETTING_UP(FCStateConfigurationSet, FC_STATE_CONFIGURATION_SET, FC_STATE_CONFIGURATION_SET)
ZV_REINITIALIZE(FCStateConfigurationSet)
HRESULT FCStateConfigurationSet::SetTargetParameter(ZVFileCopier* fc, int inIndex, const GenericParam& inValue) {
  // Allowed only here and in TargetSet, once a target exists.
  return DoSetTargetParameter(fc, inIndex, inValue);
}
// The only state that accepts the integrity check.
HRESULT FCStateConfigurationSet::CheckCopyIntegrity(ZVFileCopier* fc) { return DoCheckCopyIntegrity(fc); }
HRESULT FCStateConfigurationSet::Resume(ZVFileCopier* fc, const WCHAR* inSessionName) {
  return DoResume(fc, inSessionName);
}

// Checked drops AddElement, target selection and SetObserver, so sources and target are fixed once
// checked. SetSessionName and PurgeSession are kept by separate overrides.
ZV_STATE_CONSTRUCTOR(FCStateChecked, u"CHECKED", FC_STATE_CHECKED)
ZV_BEFORE_COPY(FCStateChecked)
ZV_REINITIALIZE(FCStateChecked)
HRESULT FCStateChecked::Resume(ZVFileCopier* fc, const WCHAR* inSessionName) { return DoResume(fc, inSessionName); }
HRESULT FCStateChecked::Prepare(ZVFileCopier* fc) { return DoPrepare(fc); }
HRESULT FCStateChecked::SetSessionName(ZVFileCopier* fc, const WCHAR* inName) { return DoSetSessionName(fc, inName); }
HRESULT FCStateChecked::PurgeSession(ZVFileCopier* fc, const WCHAR* inName) { return DoPurgeSession(fc, inName); }

// Ready is the only state that starts a copy or answers GetMediaCount. Resume can be issued again
// from here.
ZV_STATE_CONSTRUCTOR(FCStateReady, u"READY", FC_STATE_READY)
ZV_BEFORE_COPY(FCStateReady)
ZV_REINITIALIZE(FCStateReady)
HRESULT FCStateReady::StartCopy(ZVFileCopier* fc) { return DoStartCopy(fc); }
HRESULT FCStateReady::GetMediaCount(ZVFileCopier* fc, int& outMediaCount) { return DoGetMediaCount(fc, outMediaCount); }
HRESULT FCStateReady::Resume(ZVFileCopier* fc, const WCHAR* inSessionName) { return DoResume(fc, inSessionName); }
HRESULT FCStateReady::Continue(ZVFileCopier* fc) { return DoContinue(fc); }
HRESULT FCStateReady::StartResumedSession(ZVFileCopier* fc) { return DoStartResumedSession(fc); }

// While copying, only Continue, Cancel, SetConfigParameter and the after-init queries are
// accepted; Initialize and PurgeSession are refused.
ZV_STATE_CONSTRUCTOR(FCStateCopying, u"COPYING...", FC_STATE_COPYING)
ZV_AFTER_INIT(FCStateCopying)
HRESULT FCStateCopying::Continue(ZVFileCopier* fc) { return DoContinue(fc); }

// Accepts the same set of operations as Copying.
ZV_STATE_CONSTRUCTOR(FCStateWaitingForNextMedia, u"WAITING FOR NEXT MEDIA...", FC_STATE_WAITING_FOR_NEXT_MEDIA)
ZV_AFTER_INIT(FCStateWaitingForNextMedia)
HRESULT FCStateWaitingForNextMedia::Continue(ZVFileCopier* fc) { return DoContinue(fc); }

// Finished accepts re-initialisation and PurgeSession, but no copy operation.
ZV_STATE_CONSTRUCTOR(FCStateFinished, u"FINISHED", FC_STATE_FINISHED)
ZV_AFTER_INIT(FCStateFinished)
ZV_REINITIALIZE(FCStateFinished)
HRESULT FCStateFinished::PurgeSession(ZVFileCopier* fc, const WCHAR* inName) { return DoPurgeSession(fc, inName); }

}  // namespace zvfilecopier
