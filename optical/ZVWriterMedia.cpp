// The writer's tray and media operations. Sections: the presence test; the public tray
// operations; the wait for a medium; the readiness wait before a verification; the volume lock.
#include "foundation/ZVLog.h"
#include "optical/ZVWriter.h"
#include "optical/ZVWriterStates.h"
#include "win/clock.h"
#include "win/devices.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/storage.h"

namespace zvlib {
namespace {

CZVLog& Log() { return *CZVLog::GetInstance(); }

// HRESULT_FROM_WIN32(ERROR_INVALID_ACCESS): the answer of a drive whose medium is not readable.
constexpr HRESULT kDriveNotAvailable = static_cast<HRESULT>(0x8007000Cu);

// A presence test that takes longer than this counts as a medium found: a drive that slow is
// busy reading one.
constexpr ULONGLONG kSlowAnswerMs = 20000;

// One series of polls while waiting for a medium, the pause between two polls and the pause
// after an unsuccessful series.
constexpr int kPollsPerRound = 15;
constexpr DWORD kPollPauseMs = 1000;
constexpr DWORD kRoundPauseMs = 5000;

// The pause before each readiness test of WaitForDriveIsAvailable.
constexpr DWORD kReadyPauseMs = 1000;

// A control without buffers; its answer as a BOOL.
BOOL Control(HANDLE device, DWORD code, void* input = nullptr, DWORD inputSize = 0) {
  DWORD returned = 0;
  return DeviceIoControl(device, code, input, inputSize, nullptr, 0, &returned, nullptr);
}

}  // namespace

CZVString CZVWriter::DevicePath(WCHAR letter) {
  CZVString path;
  path.Format(u"\\\\.\\%c:", letter);
  return path;
}

// ---- the presence test

// A device that cannot be opened counts as holding a medium: the engine's media query decides.
HRESULT CZVWriter::DoIsMediaIn() {
  Log().Entering(u"CZVWriter::DoIsMediaIn()");
  const ULONGLONG start = GetTickCount64();
  HRESULT hr = S_OK;
  HANDLE device =
      CreateFileW(DevicePath(m_DriveLetter).GetString(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device != INVALID_HANDLE_VALUE) {
    if (Control(device, IOCTL_STORAGE_CHECK_VERIFY)) {
      Log().Info(u"media is in");
    } else {
      Log().Info(u"No media in");
      hr = E_FAIL;
    }
    CloseHandle(device);
  }
  if (GetTickCount64() - start > kSlowAnswerMs) hr = S_OK;
  return Log().Exiting(hr);
}

// ---- the public tray operations

HRESULT CZVWriter::IsMediaIn() {
  Log().Info(u"IsMediaIn()");
  SendEvent(ZVODD_TRAY_IS_MEDIA_IN, ZVODD_PHASE_STARTED, true);
  HRESULT hr = m_pTrayState->IsMediaIn(this);
  SendEvent(ZVODD_TRAY_IS_MEDIA_IN, ZVODD_PHASE_ENDED, true);
  return hr;
}

HRESULT CZVWriter::OpenTray() {
  Log().Info(u"OpenTray()");
  HRESULT hr = m_pTrayState->OpenTray(this);
  SendEvent(ZVODD_TRAY_OPEN);
  return hr;
}

HRESULT CZVWriter::CloseTray() {
  Log().Info(u"CloseTray()");
  HRESULT hr = m_pTrayState->CloseTray(this);
  SendEvent(ZVODD_TRAY_CLOSE);
  return hr;
}

// The volume controls run whatever the tray state answered.
HRESULT CZVWriter::LockTray() {
  Log().Info(u"LockTray()");
  HRESULT hr = m_pTrayState->LockTray(this);
  LockTrayWithIOCtrl(GetDriveLetter());
  SendEvent(ZVODD_TRAY_LOCK);
  return hr;
}

HRESULT CZVWriter::UnlockTray() {
  HRESULT hr = m_pTrayState->UnlockTray(this);
  UnlockTrayWithIOCtrl(GetDriveLetter());
  SendEvent(ZVODD_TRAY_UNLOCK);
  return hr;
}

// ---- erasing

HRESULT CZVWriter::FormatRW(LONG quick) {
  Log().Info(u"FormatRW()");
  const HRESULT hr = m_pOperationState->FormatRW(this, quick);
  m_bUserCancel = false;
  return hr;
}

// ---- the wait for a medium

HRESULT CZVWriter::WaitMedia(ZVODDMediaInfo* outInfo) {
  Log().Info(u"WaitMedia()");
  SendEvent(ZVODD_OPERATION_WAIT_MEDIA, ZVODD_PHASE_STARTED, true);
  HRESULT hr = m_pOperationState->WaitMedia(this, outInfo);
  SendEvent(ZVODD_OPERATION_WAIT_MEDIA, ZVODD_PHASE_ENDED, true);
  m_bUserCancel = false;
  return hr;
}

// `progress` is the record of events 1, 38 and 39: the writer and phase 2 until the end.
void CZVWriter::PollForMedia(ZVODDEventInfo& progress) {
  while (CheckUserCancel() != E_ABORT && m_pTrayState->m_nId != TRAY_STATE_CLOSE_LOADED &&
         m_pTrayState->m_nId != TRAY_STATE_LOCKED_LOADED) {
    bool found = false;
    for (int poll = 0; poll < kPollsPerRound; ++poll) {
      SendEvent(ZVODD_WAIT_MEDIA_POLL, progress);
      if (CheckUserCancel() == E_ABORT) break;
      if (SUCCEEDED(IsMediaIn())) {
        found = true;
        break;
      }
      Sleep(kPollPauseMs);
    }
    if (CheckUserCancel() == E_ABORT) break;
    if (found) {
      SetTrayState(TRAY_STATE_CLOSE_LOADED);
      SendEvent(ZVODD_TRAY_LOADED);
      break;
    }
    SetTrayState(TRAY_STATE_CLOSE_EMPTY);
    SendEvent(ZVODD_TRAY_EMPTY);
    if (m_bOpenTrayWhileWaiting) {
      Log().Info(u"OpenTray()");
      m_pTrayState->OpenTray(this);
      SendEvent(ZVODD_TRAY_OPEN);
    }
    SendEvent(ZVODD_QUERY_PLEASE_INSERT_MEDIA, progress);
    Sleep(kRoundPauseMs);
  }
}

// A cancelled wait answers S_OK with the final event 1 in phase 5 and the caller's record
// unchanged; a failed media query of a medium still in answers its code, also leaving the record
// unchanged.
HRESULT CZVWriter::DoWaitMedia(ZVODDMediaInfo* outInfo) {
  Log().Info(u"CZVWriter::WaitMedia()");
  if (!m_pTrayState) return E_FAIL;
  ZVODDEventInfo progress;
  progress.writer = this;
  progress.phase = ZVODD_PHASE_PROGRESS;
  SendEvent(ZVODD_WAIT_MEDIA_PROGRESS, progress);

  // No medium at the start: the tray is opened once for the user, whatever the settings say.
  if (FAILED(IsMediaIn())) {
    SetTrayState(TRAY_STATE_CLOSE_EMPTY);
    SendEvent(ZVODD_TRAY_EMPTY);
    DoOpenTray();
    SendEvent(ZVODD_QUERY_PLEASE_INSERT_MEDIA, progress);
  }
  HRESULT hr = S_OK;
  for (;;) {
    PollForMedia(progress);
    if (CheckUserCancel() == E_ABORT) {
      Log().Info(u"Aborting.");
      progress.phase = ZVODD_PHASE_ABORTED;
      hr = S_OK;
      break;
    }
    SendEvent(ZVODD_WAIT_MEDIA_PROGRESS, progress);
    Log().Info(u"GetMediaInfo()");
    ZVODDMediaInfo info;
    hr = m_pTrayState->GetMediaInfo(this, &info);
    SendEvent(ZVODD_OPERATION_GET_MEDIA_INFO);
    if (SUCCEEDED(hr)) {
      Log().Info(u"WaitMedia() - GetMediaInfo: status=%ld, type=%ld", info.status, info.type);
      if (outInfo) *outInfo = info;
      progress.phase = ZVODD_PHASE_ENDED;
      break;
    }
    Log().Info(u"GetMediaInfo failed");
    // A medium taken out between the presence test and its query is waited for again, as one
    // taken out before the presence test is; a medium still in whose query fails fails the wait.
    if (SUCCEEDED(DoIsMediaIn())) {
      progress.phase = ZVODD_PHASE_FAILED;
      break;
    }
    SetTrayState(TRAY_STATE_CLOSE_EMPTY);
    SendEvent(ZVODD_TRAY_EMPTY);
    SendEvent(ZVODD_QUERY_PLEASE_INSERT_MEDIA, progress);
  }
  SendEvent(ZVODD_WAIT_MEDIA_PROGRESS, progress);
  return hr;
}

// ---- the readiness wait before a verification

HRESULT CZVWriter::WaitForDriveIsAvailable(WCHAR letter) {
  Log().Entering(u"zvlib::CZVWriter::WaitForDriveIsAvailable");
  Sleep(kReadyPauseMs);
  HRESULT hr = kDriveNotAvailable;
  HANDLE device = OpenVolume(letter);
  if (device == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    Log().Error(u"error : 0x%x", code);
  } else {
    if (Control(device, IOCTL_STORAGE_CHECK_VERIFY)) hr = S_OK;
    CloseHandle(device);
  }
  return Log().Exiting(hr);
}

// ---- the volume lock

HANDLE CZVWriter::OpenVolume(WCHAR letter) {
  return CreateFileW(DevicePath(letter).GetString(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The handle lives only for the two controls, whose answers do not matter: closing it releases
// the volume lock, while the removal lock stays counted in the drive.
void CZVWriter::VolumeControls(DWORD volumeCode, BOOL preventRemoval) {
  if (m_hVolume == INVALID_HANDLE_VALUE) return;
  Control(m_hVolume, volumeCode);
  PREVENT_MEDIA_REMOVAL request{static_cast<BOOLEAN>(preventRemoval)};
  Control(m_hVolume, IOCTL_STORAGE_MEDIA_REMOVAL, &request, sizeof(request));
  CloseHandle(m_hVolume);
  m_hVolume = INVALID_HANDLE_VALUE;
}

HRESULT CZVWriter::LockTrayWithIOCtrl(WCHAR letter) {
  if (m_hVolume != INVALID_HANDLE_VALUE) {
    CloseHandle(m_hVolume);
    m_hVolume = INVALID_HANDLE_VALUE;
  }
  m_hVolume = OpenVolume(letter);
  VolumeControls(FSCTL_LOCK_VOLUME, TRUE);
  return S_OK;
}

HRESULT CZVWriter::UnlockTrayWithIOCtrl(WCHAR letter) {
  if (m_hVolume == INVALID_HANDLE_VALUE) m_hVolume = OpenVolume(letter);
  VolumeControls(FSCTL_UNLOCK_VOLUME, FALSE);
  return S_OK;
}

}  // namespace zvlib
