// The writer object. Sections: construction; events; settings and descriptions; the state-guarded
// operations; the base bodies of the engine operations.
#include "optical/ZVWriter.h"

#include "foundation/ZVLog.h"
#include "optical/ZVWriterStates.h"

namespace zvlib {
namespace {

CZVLog& Log() { return *CZVLog::GetInstance(); }

}  // namespace

// ---- construction

CZVWriter::CZVWriter()
    : m_pCallBack(&m_DefaultCallBack),
      m_pTrayState(TrayState(TRAY_STATE_UNKNOWN)),
      m_pOperationState(OperationState(OPERATION_STATE_IDLE)),
      m_hVolume(INVALID_HANDLE_VALUE) {}

// The drive, the sink and the state objects are not the writer's: nothing to release there.
CZVWriter::~CZVWriter() = default;

void CZVWriter::SetTrayState(TrayStateId id) { m_pTrayState = TrayState(id); }

void CZVWriter::SetOperationState(OperationStateId id) { m_pOperationState = OperationState(id); }

HRESULT CZVWriter::ForceOperationState(LONG id) {
  OperationBaseState* state = OperationState(id);
  if (!state) return E_FAIL;
  m_pOperationState = state;
  return S_OK;
}

// ---- events

HRESULT CZVWriter::SendEvent(ZVODDEventEnum code, ZVODDEventInfo& info) { return m_pCallBack->OnEvent(code, &info); }

HRESULT CZVWriter::SendEvent(ZVODDEventEnum code, ZVODDEventPhase phase, bool withWriter) {
  ZVODDEventInfo info;
  info.writer = withWriter ? this : nullptr;
  info.phase = phase;
  return SendEvent(code, info);
}

// ---- settings and descriptions

HRESULT CZVWriter::SetUserCancel(bool cancel) {
  m_bUserCancel = cancel;
  if (cancel) Log().Variable(u"m_bUserCancel", int(m_bUserCancel), FALSE, FALSE);
  return S_OK;
}

HRESULT CZVWriter::SetFlags(bool deleteIsoAfterBurn) {
  m_bDeleteIsoAfterBurn = deleteIsoAfterBurn;
  return S_OK;
}

DWORD CZVWriter::GetSupportedMedia() {
  SendEvent(ZVODD_DRIVE_GET_SUPPORTED_MEDIA);
  return m_SupportedMedia;
}

HRESULT CZVWriter::AddSupportedMedia(DWORD media) {
  m_SupportedMedia |= media;
  SendEvent(ZVODD_DRIVE_ADD_SUPPORTED_MEDIA);
  return S_OK;
}

WCHAR CZVWriter::GetDriveLetter() {
  SendEvent(ZVODD_DRIVE_GET_DRIVE_LETTER);
  return m_DriveLetter;
}

HRESULT CZVWriter::SetDriveLetter(WCHAR letter) {
  m_DriveLetter = letter;
  SendEvent(ZVODD_DRIVE_SET_DRIVE_LETTER);
  return S_OK;
}

// The new sink hears of its installation first.
HRESULT CZVWriter::SetCallBack(CZVWriterCallBack* callBack) {
  m_pCallBack = callBack ? callBack : &m_DefaultCallBack;
  SendEvent(ZVODD_MGT_SET_CALLBACK);
  return S_OK;
}

const WCHAR* CZVWriter::GetModelName() {
  SendEvent(ZVODD_DRIVE_GET_MODEL_NAME);
  return m_ModelName.GetString();
}

HRESULT CZVWriter::SetModelName(const WCHAR* name) {
  m_ModelName = name;
  SendEvent(ZVODD_DRIVE_SET_MODEL_NAME);
  return S_OK;
}

void CZVWriter::SetTempFolder(const CZVString& folder) { m_TempFolder = folder; }

// ---- the state-guarded operations

HRESULT CZVWriter::SetBurnMode(ZVODDBurnMode mode) {
  HRESULT hr = m_pOperationState->SetBurnMode(this, mode);
  SendEvent(ZVODD_OPERATION_SET_BURN_MODE);
  return hr;
}

HRESULT CZVWriter::GetMediaInfo(ZVODDMediaInfo* outInfo) {
  Log().Info(u"GetMediaInfo()");
  HRESULT hr = m_pTrayState->GetMediaInfo(this, outInfo);
  SendEvent(ZVODD_OPERATION_GET_MEDIA_INFO);
  return hr;
}

// The cancel request is set even when the engine refuses its own cancel hook.
HRESULT CZVWriter::UserCancel() {
  Log().Info(u"UserCancel()");
  HRESULT hr = m_pOperationState->UserCancel(this);
  m_bUserCancel = true;
  Log().Variable(u"m_bUserCancel", int(m_bUserCancel), FALSE, FALSE);
  SendEvent(ZVODD_OPERATION_USER_CANCEL);
  return hr;
}

// ---- the base bodies of the engine operations

HRESULT CZVWriter::IsBurnOnTheFlyAvailable() { return E_NOTIMPL; }

HRESULT CZVWriter::CheckUserCancel() { return m_bUserCancel ? E_ABORT : S_OK; }

HRESULT CZVWriter::DoVerifyFile(const WCHAR*) { return E_NOTIMPL; }
HRESULT CZVWriter::DoFormatRW(LONG) { return E_NOTIMPL; }
HRESULT CZVWriter::DoGetMediaInfo(ZVODDMediaInfo*) { return E_NOTIMPL; }
HRESULT CZVWriter::DoOpenTray() { return E_NOTIMPL; }
HRESULT CZVWriter::DoCloseTray() { return E_NOTIMPL; }
HRESULT CZVWriter::DoLockTray() { return E_NOTIMPL; }
HRESULT CZVWriter::DoUnlockTray() { return E_NOTIMPL; }
HRESULT CZVWriter::DoUserCancel() { return S_OK; }
HRESULT CZVWriter::DoBurnISOImage(const WCHAR*, LONG) { return E_NOTIMPL; }
HRESULT CZVWriter::DoBurnOnTheFly(const ZVPathList&, const ZVPathList&, const CZVString&, const CZVString&) {
  return E_NOTIMPL;
}

// The burn flows and the verification are not built yet: until they are, they refuse.
HRESULT CZVWriter::DoBurnFiles(const ZVPathList&, const ZVPathList&, const CZVString&, const CZVString&) {
  return E_NOTIMPL;
}
HRESULT CZVWriter::DoBuildISOImage(const ZVPathList&, const ZVPathList&, const CZVString&, const CZVString&,
                                   const CZVString&) {
  return E_NOTIMPL;
}
HRESULT CZVWriter::DoVerifyMedia(const ZVPathList&, const ZVPathList&) { return E_NOTIMPL; }

}  // namespace zvlib
