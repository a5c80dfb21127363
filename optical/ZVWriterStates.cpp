// The writer's state objects. Sections: the process-wide instances; tray states; operation states.
#include "optical/ZVWriterStates.h"

#include <boost/serialization/singleton.hpp>

#include "foundation/ZVLog.h"

// One instance of each state class. The explicit instantiations emit every member of the
// singleton (the instance pointer, the accessors, the wrapper object inside get_instance and its
// guard) and export them, so the instances are built when the library loads and reachable from
// outside it.
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::TrayUnknownState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::TrayOpenState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::TrayCloseEmptyState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::TrayCloseLoadedState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::TrayLockedEmptyState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::TrayLockedLoadedState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::OperationIdleState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::OperationBuildingISOState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::OperationISOBuiltState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::OperationBuildingISOFailedState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::OperationBurningState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::OperationBurntState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::OperationBurningFailedState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::OperationBurningISOState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::OperationBurningOnTheFlyState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::OperationVerifyingState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::OperationVerifyingFailedState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::OperationFormatingState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::OperationFormatingFailedState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::OperationWaitingMediaState>;
template class ZV_WRITER_EXPORT boost::serialization::singleton<zvlib::CZVWriter::OperationWaitingMediaFailedState>;

namespace zvlib {
namespace {

template <class S>
S* Instance() {
  return &boost::serialization::singleton<S>::get_mutable_instance();
}

}  // namespace

CZVWriter::TrayBaseState* CZVWriter::TrayState(LONG id) {
  switch (id) {
    case TRAY_STATE_UNKNOWN: return Instance<TrayUnknownState>();
    case TRAY_STATE_OPEN: return Instance<TrayOpenState>();
    case TRAY_STATE_CLOSE_EMPTY: return Instance<TrayCloseEmptyState>();
    case TRAY_STATE_CLOSE_LOADED: return Instance<TrayCloseLoadedState>();
    case TRAY_STATE_LOCKED_EMPTY: return Instance<TrayLockedEmptyState>();
    case TRAY_STATE_LOCKED_LOADED: return Instance<TrayLockedLoadedState>();
    default: return nullptr;
  }
}

CZVWriter::OperationBaseState* CZVWriter::OperationState(LONG id) {
  switch (id) {
    case OPERATION_STATE_IDLE: return Instance<OperationIdleState>();
    case OPERATION_STATE_BUILDING_ISO: return Instance<OperationBuildingISOState>();
    case OPERATION_STATE_ISO_BUILT: return Instance<OperationISOBuiltState>();
    case OPERATION_STATE_BUILDING_ISO_FAILED: return Instance<OperationBuildingISOFailedState>();
    case OPERATION_STATE_BURNING: return Instance<OperationBurningState>();
    case OPERATION_STATE_BURNT: return Instance<OperationBurntState>();
    case OPERATION_STATE_BURNING_FAILED: return Instance<OperationBurningFailedState>();
    case OPERATION_STATE_BURNING_ISO: return Instance<OperationBurningISOState>();
    case OPERATION_STATE_BURNING_ON_THE_FLY: return Instance<OperationBurningOnTheFlyState>();
    case OPERATION_STATE_VERIFYING: return Instance<OperationVerifyingState>();
    case OPERATION_STATE_VERIFYING_FAILED: return Instance<OperationVerifyingFailedState>();
    case OPERATION_STATE_FORMATING: return Instance<OperationFormatingState>();
    case OPERATION_STATE_FORMATING_FAILED: return Instance<OperationFormatingFailedState>();
    case OPERATION_STATE_WAITING_MEDIA: return Instance<OperationWaitingMediaState>();
    case OPERATION_STATE_WAITING_MEDIA_FAILED: return Instance<OperationWaitingMediaFailedState>();
    default: return nullptr;
  }
}

// ---- tray states

CZVWriter::TrayBaseState::~TrayBaseState() = default;

HRESULT CZVWriter::TrayBaseState::GetMediaInfo(CZVWriter*, ZVODDMediaInfo*) { return E_ACCESSDENIED; }
HRESULT CZVWriter::TrayBaseState::OpenTray(CZVWriter*) { return E_ACCESSDENIED; }
HRESULT CZVWriter::TrayBaseState::CloseTray(CZVWriter*) { return E_ACCESSDENIED; }
HRESULT CZVWriter::TrayBaseState::LockTray(CZVWriter*) { return E_ACCESSDENIED; }
HRESULT CZVWriter::TrayBaseState::UnlockTray(CZVWriter*) { return E_ACCESSDENIED; }
HRESULT CZVWriter::TrayBaseState::IsMediaIn(CZVWriter*) { return E_ACCESSDENIED; }

HRESULT CZVWriter::TrayBaseState::DoGetMediaInfo(CZVWriter* writer, ZVODDMediaInfo* outInfo) {
  HRESULT hr = writer ? writer->DoGetMediaInfo(outInfo) : E_INVALIDARG;
  if (FAILED(hr) && outInfo) *outInfo = ZVODDMediaInfo{};
  return hr;
}

HRESULT CZVWriter::TrayBaseState::DoOpenTray(CZVWriter* writer) {
  if (!writer) return E_INVALIDARG;
  HRESULT hr = writer->DoOpenTray();
  if (FAILED(hr)) return hr;
  writer->SetTrayState(TRAY_STATE_OPEN);
  return S_OK;
}

// A tray closed without a medium fails with the presence test's code, in state CloseEmpty.
HRESULT CZVWriter::TrayBaseState::DoCloseTray(CZVWriter* writer) {
  if (!writer) return E_INVALIDARG;
  HRESULT hr = writer->DoCloseTray();
  if (FAILED(hr)) return hr;
  writer->SetTrayState(TRAY_STATE_CLOSE_EMPTY);
  hr = writer->DoIsMediaIn();
  if (SUCCEEDED(hr)) writer->SetTrayState(TRAY_STATE_CLOSE_LOADED);
  return hr;
}

// Locked counts as empty whether or not a medium is in: the media information is asked again
// only after an unlock or a presence test.
HRESULT CZVWriter::TrayBaseState::DoLockTray(CZVWriter* writer) {
  if (!writer) return E_INVALIDARG;
  HRESULT hr = writer->DoLockTray();
  if (SUCCEEDED(hr)) writer->SetTrayState(TRAY_STATE_LOCKED_EMPTY);
  return hr;
}

HRESULT CZVWriter::TrayBaseState::DoUnlockTray(CZVWriter* writer) {
  if (!writer) return E_INVALIDARG;
  HRESULT hr = writer->DoUnlockTray();
  if (FAILED(hr)) return hr;
  writer->SetTrayState(TRAY_STATE_CLOSE_EMPTY);
  if (SUCCEEDED(writer->DoIsMediaIn())) writer->SetTrayState(TRAY_STATE_CLOSE_LOADED);
  return hr;
}

HRESULT CZVWriter::TrayBaseState::DoIsMediaIn(CZVWriter* writer) {
  if (!writer) return E_INVALIDARG;
  HRESULT hr = writer->DoIsMediaIn();
  writer->SetTrayState(SUCCEEDED(hr) ? TRAY_STATE_CLOSE_LOADED : TRAY_STATE_CLOSE_EMPTY);
  return hr;
}

HRESULT CZVWriter::TrayUnknownState::OpenTray(CZVWriter* w) { return TrayBaseState::DoOpenTray(w); }
HRESULT CZVWriter::TrayUnknownState::CloseTray(CZVWriter* w) { return TrayBaseState::DoCloseTray(w); }
HRESULT CZVWriter::TrayUnknownState::IsMediaIn(CZVWriter* w) { return TrayBaseState::DoIsMediaIn(w); }

HRESULT CZVWriter::TrayOpenState::CloseTray(CZVWriter* w) { return TrayBaseState::DoCloseTray(w); }
HRESULT CZVWriter::TrayOpenState::IsMediaIn(CZVWriter* w) { return TrayBaseState::DoIsMediaIn(w); }

HRESULT CZVWriter::TrayCloseEmptyState::OpenTray(CZVWriter* w) { return TrayBaseState::DoOpenTray(w); }
HRESULT CZVWriter::TrayCloseEmptyState::IsMediaIn(CZVWriter* w) { return TrayBaseState::DoIsMediaIn(w); }

HRESULT CZVWriter::TrayCloseLoadedState::GetMediaInfo(CZVWriter* w, ZVODDMediaInfo* outInfo) {
  return TrayBaseState::DoGetMediaInfo(w, outInfo);
}
HRESULT CZVWriter::TrayCloseLoadedState::OpenTray(CZVWriter* w) { return TrayBaseState::DoOpenTray(w); }
HRESULT CZVWriter::TrayCloseLoadedState::LockTray(CZVWriter* w) { return TrayBaseState::DoLockTray(w); }
HRESULT CZVWriter::TrayCloseLoadedState::IsMediaIn(CZVWriter* w) { return TrayBaseState::DoIsMediaIn(w); }

HRESULT CZVWriter::TrayLockedEmptyState::UnlockTray(CZVWriter* w) { return TrayBaseState::DoUnlockTray(w); }
HRESULT CZVWriter::TrayLockedEmptyState::IsMediaIn(CZVWriter* w) { return TrayBaseState::DoIsMediaIn(w); }

HRESULT CZVWriter::TrayLockedLoadedState::GetMediaInfo(CZVWriter* w, ZVODDMediaInfo* outInfo) {
  return TrayBaseState::DoGetMediaInfo(w, outInfo);
}
HRESULT CZVWriter::TrayLockedLoadedState::UnlockTray(CZVWriter* w) { return TrayBaseState::DoUnlockTray(w); }
HRESULT CZVWriter::TrayLockedLoadedState::IsMediaIn(CZVWriter* w) { return TrayBaseState::DoIsMediaIn(w); }

// ---- operation states

template <class F>
HRESULT CZVWriter::OperationBaseState::RunWork(CZVWriter* writer, OperationStateId running, OperationStateId success,
                                               OperationStateId failure, F work) {
  if (!writer) return E_INVALIDARG;
  writer->SetOperationState(running);
  // No exception leaves a writer operation: one that escapes the work fails it, and the writer
  // does not stay in the running state.
  HRESULT hr = E_FAIL;
  try {
    hr = work();
  } catch (...) {
    CZVLog::GetInstance()->Error(u"Unexpected exception");
  }
  writer->SetOperationState(SUCCEEDED(hr) ? success : failure);
  return hr;
}

CZVWriter::OperationBaseState::~OperationBaseState() = default;

HRESULT CZVWriter::OperationBaseState::SetBurnMode(CZVWriter*, ZVODDBurnMode) { return E_ACCESSDENIED; }
HRESULT CZVWriter::OperationBaseState::VerifyFile(CZVWriter*, const WCHAR*) { return E_ACCESSDENIED; }
HRESULT CZVWriter::OperationBaseState::VerifyMedia(CZVWriter*, const ZVPathList&, const ZVPathList&) {
  return E_ACCESSDENIED;
}
HRESULT CZVWriter::OperationBaseState::FormatRW(CZVWriter*, LONG) { return E_ACCESSDENIED; }
HRESULT CZVWriter::OperationBaseState::BurnISOImage(CZVWriter*, const WCHAR*, LONG) { return E_ACCESSDENIED; }
HRESULT CZVWriter::OperationBaseState::BurnOnTheFly(CZVWriter*, const ZVPathList&, const ZVPathList&,
                                                     const CZVString&, const CZVString&) {
  return E_ACCESSDENIED;
}
HRESULT CZVWriter::OperationBaseState::BurnFiles(CZVWriter*, const ZVPathList&, const ZVPathList&, const CZVString&,
                                                  const CZVString&) {
  return E_ACCESSDENIED;
}
HRESULT CZVWriter::OperationBaseState::BuildISOImage(CZVWriter*, const ZVPathList&, const ZVPathList&,
                                                      const CZVString&, const CZVString&, const CZVString&) {
  return E_ACCESSDENIED;
}
HRESULT CZVWriter::OperationBaseState::UserCancel(CZVWriter*) { return E_ACCESSDENIED; }
HRESULT CZVWriter::OperationBaseState::WaitMedia(CZVWriter*, ZVODDMediaInfo*) { return E_ACCESSDENIED; }

HRESULT CZVWriter::OperationBaseState::DoSetBurnMode(CZVWriter* writer, ZVODDBurnMode mode) {
  if (!writer) return E_INVALIDARG;
  writer->m_BurnMode = mode;
  return S_OK;
}

HRESULT CZVWriter::OperationBaseState::DoVerifyFile(CZVWriter* writer, const WCHAR* imagePath) {
  return RunWork(writer, OPERATION_STATE_VERIFYING, OPERATION_STATE_IDLE, OPERATION_STATE_VERIFYING_FAILED,
                 [&] { return writer->DoVerifyFile(imagePath); });
}

HRESULT CZVWriter::OperationBaseState::DoVerifyMedia(CZVWriter* writer, const ZVPathList& sources,
                                                     const ZVPathList& destinations) {
  return RunWork(writer, OPERATION_STATE_VERIFYING, OPERATION_STATE_IDLE, OPERATION_STATE_VERIFYING_FAILED,
                 [&] { return writer->DoVerifyMedia(sources, destinations); });
}

HRESULT CZVWriter::OperationBaseState::DoFormatRW(CZVWriter* writer, LONG mode) {
  return RunWork(writer, OPERATION_STATE_FORMATING, OPERATION_STATE_IDLE, OPERATION_STATE_FORMATING_FAILED,
                 [&] { return writer->DoFormatRW(mode); });
}

HRESULT CZVWriter::OperationBaseState::DoBuildISOImage(CZVWriter* writer, const ZVPathList& sources,
                                                       const ZVPathList& destinations, const CZVString& bootImage,
                                                       const CZVString& volumeName, const CZVString& imagePath) {
  return RunWork(writer, OPERATION_STATE_BUILDING_ISO, OPERATION_STATE_ISO_BUILT, OPERATION_STATE_BUILDING_ISO_FAILED,
                 [&] { return writer->DoBuildISOImage(sources, destinations, bootImage, volumeName, imagePath); });
}

HRESULT CZVWriter::OperationBaseState::DoBurnISOImage(CZVWriter* writer, const WCHAR* imagePath, LONG closeDisc) {
  return RunWork(writer, OPERATION_STATE_BURNING_ISO, OPERATION_STATE_BURNT, OPERATION_STATE_BURNING_FAILED,
                 [&] { return writer->DoBurnISOImage(imagePath, closeDisc); });
}

HRESULT CZVWriter::OperationBaseState::DoBurnOnTheFly(CZVWriter* writer, const ZVPathList& sources,
                                                      const ZVPathList& destinations, const CZVString& bootImage,
                                                      const CZVString& volumeName) {
  return RunWork(writer, OPERATION_STATE_BURNING_ON_THE_FLY, OPERATION_STATE_BURNT, OPERATION_STATE_BURNING_FAILED,
                 [&] { return writer->DoBurnOnTheFly(sources, destinations, bootImage, volumeName); });
}

// The flow inside may pass through other states; its result alone decides where it ends.
HRESULT CZVWriter::OperationBaseState::DoBurnFiles(CZVWriter* writer, const ZVPathList& sources,
                                                   const ZVPathList& destinations, const CZVString& bootImage,
                                                   const CZVString& volumeName) {
  return RunWork(writer, OPERATION_STATE_BURNING, OPERATION_STATE_BURNT, OPERATION_STATE_BURNING_FAILED,
                 [&] { return writer->DoBurnFiles(sources, destinations, bootImage, volumeName); });
}

HRESULT CZVWriter::OperationBaseState::DoUserCancel(CZVWriter* writer) {
  return writer ? writer->DoUserCancel() : E_INVALIDARG;
}

HRESULT CZVWriter::OperationBaseState::DoWaitMedia(CZVWriter* writer, ZVODDMediaInfo* outInfo) {
  return RunWork(writer, OPERATION_STATE_WAITING_MEDIA, OPERATION_STATE_IDLE, OPERATION_STATE_WAITING_MEDIA_FAILED,
                 [&] { return writer->DoWaitMedia(outInfo); });
}

HRESULT CZVWriter::OperationIdleState::SetBurnMode(CZVWriter* w, ZVODDBurnMode mode) {
  return OperationBaseState::DoSetBurnMode(w, mode);
}
HRESULT CZVWriter::OperationIdleState::BurnISOImage(CZVWriter* w, const WCHAR* imagePath, LONG closeDisc) {
  return OperationBaseState::DoBurnISOImage(w, imagePath, closeDisc);
}
HRESULT CZVWriter::OperationIdleState::BurnOnTheFly(CZVWriter* w, const ZVPathList& sources,
                                                    const ZVPathList& destinations, const CZVString& bootImage,
                                                    const CZVString& volumeName) {
  return OperationBaseState::DoBurnOnTheFly(w, sources, destinations, bootImage, volumeName);
}
HRESULT CZVWriter::OperationIdleState::BurnFiles(CZVWriter* w, const ZVPathList& sources,
                                                 const ZVPathList& destinations, const CZVString& bootImage,
                                                 const CZVString& volumeName) {
  return OperationBaseState::DoBurnFiles(w, sources, destinations, bootImage, volumeName);
}
HRESULT CZVWriter::OperationIdleState::UserCancel(CZVWriter* w) { return OperationBaseState::DoUserCancel(w); }
HRESULT CZVWriter::OperationIdleState::WaitMedia(CZVWriter* w, ZVODDMediaInfo* outInfo) {
  return OperationBaseState::DoWaitMedia(w, outInfo);
}
HRESULT CZVWriter::OperationIdleState::FormatRW(CZVWriter* w, LONG mode) {
  return OperationBaseState::DoFormatRW(w, mode);
}

HRESULT CZVWriter::OperationBurningState::BurnOnTheFly(CZVWriter* w, const ZVPathList& sources,
                                                       const ZVPathList& destinations, const CZVString& bootImage,
                                                       const CZVString& volumeName) {
  return OperationBaseState::DoBurnOnTheFly(w, sources, destinations, bootImage, volumeName);
}
HRESULT CZVWriter::OperationBurningState::BuildISOImage(CZVWriter* w, const ZVPathList& sources,
                                                        const ZVPathList& destinations, const CZVString& bootImage,
                                                        const CZVString& volumeName, const CZVString& imagePath) {
  return OperationBaseState::DoBuildISOImage(w, sources, destinations, bootImage, volumeName, imagePath);
}
HRESULT CZVWriter::OperationBurningState::UserCancel(CZVWriter* w) { return OperationBaseState::DoUserCancel(w); }

HRESULT CZVWriter::OperationISOBuiltState::BurnISOImage(CZVWriter* w, const WCHAR* imagePath, LONG closeDisc) {
  return OperationBaseState::DoBurnISOImage(w, imagePath, closeDisc);
}
HRESULT CZVWriter::OperationISOBuiltState::UserCancel(CZVWriter* w) { return OperationBaseState::DoUserCancel(w); }

HRESULT CZVWriter::OperationBurntState::VerifyFile(CZVWriter* w, const WCHAR* imagePath) {
  return OperationBaseState::DoVerifyFile(w, imagePath);
}
HRESULT CZVWriter::OperationBurntState::VerifyMedia(CZVWriter* w, const ZVPathList& sources,
                                                    const ZVPathList& destinations) {
  return OperationBaseState::DoVerifyMedia(w, sources, destinations);
}
HRESULT CZVWriter::OperationBurntState::UserCancel(CZVWriter* w) { return OperationBaseState::DoUserCancel(w); }

}  // namespace zvlib
