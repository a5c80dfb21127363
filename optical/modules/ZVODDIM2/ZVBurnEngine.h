// The burning engine over libburn: its manager finds the real drives the machine names (never
// another: libburn scans nothing), and its writer burns images, reads the
// medium's kind and state, erases, moves and locks the tray.
#pragma once

#include <string>

#include "optical/ZVODDManager.h"
#include "optical/ZVWriter.h"

namespace burn {
struct burn_drive;
struct burn_drive_info;
}  // namespace burn

namespace zvlib {

class CZVBurnManager : public CZVODDManager {
 public:
  CZVBurnManager() = default;
  HRESULT DetectWriters() override;
  HRESULT CreateManager() override;
  HRESULT UnloadManager() override;
  HRESULT DestroyManager() override { return S_OK; }

 private:
  bool m_bInitialized = false;
};

class CZVBurnWriter : public CZVWriter {
 public:
  // `address` is libburn's ("/dev/sr0", "stdio:/path"); `media` the device layer's flags of the
  // kinds the drive writes.
  CZVBurnWriter(WCHAR letter, const std::string& address, const CZVString& model, DWORD media);
  ~CZVBurnWriter() override;

  // libisofs's image goes to libburn as it is made, without an image file.
  HRESULT IsBurnOnTheFlyAvailable() override { return S_OK; }
  // Write speed in kB/s for the next burns; 0 the drive's fastest.
  void SetSpeed(int kilobytesPerSecond) { m_nSpeed = kilobytesPerSecond; }

  class Grab;

 protected:
  HRESULT DoIsMediaIn() override;
  HRESULT DoGetMediaInfo(ZVODDMediaInfo* outInfo) override;
  HRESULT DoOpenTray() override;
  HRESULT DoCloseTray() override;
  HRESULT DoLockTray() override;
  HRESULT DoUnlockTray() override;
  HRESULT DoUserCancel() override { return S_OK; }
  HRESULT DoVerifyFile(const WCHAR*) override { return S_OK; }
  // Non-zero: a quick erase.
  HRESULT DoFormatRW(LONG quick) override;
  HRESULT DoBurnISOImage(const WCHAR* imagePath, LONG closeDisc) override;
  // A folder source goes into its destination folder under its own name, as in every engine.
  HRESULT DoBurnOnTheFly(const ZVPathList& sources, const ZVPathList& destinations, const CZVString& bootImage,
                         const CZVString& volumeName) override;
  // A drive read through a readback file is verified once the far end has put the disc there.
  HRESULT DoVerifyMedia(const ZVPathList& sources, const ZVPathList& destinations) override;

 private:
  // The medium as a copy sees it: the device layer's type flags and status (1 blank, 2 holding
  // data that an erase removes, 3 closed or written once).
  HRESULT Identify(burn::burn_drive* drive, ZVODDMediaInfo* outInfo);
  // Makes the medium writable from its start: a blank one as it is, a rewritable one erased (the
  // copy asked before), anything else refused with the reason in the log.
  HRESULT PrepareMedium(burn::burn_drive* drive);
  // Blanks a rewritable medium, following the drive to its end.
  HRESULT Erase(burn::burn_drive* drive, LONG quick);
  // Writes one track from `source` (a struct burn_source, still the caller's to free) and follows
  // it to its end with progress events of `event`; E_ABORT after a cancel.
  HRESULT WriteTrack(burn::burn_drive* drive, void* source, LONG closeDisc, ZVODDEventEnum event);
  // Waits for the end of the write thread that libburn started (the count of ended ones was
  // `endedBefore` when it started).
  void AwaitWriteThreadEnd(burn::burn_drive* drive, unsigned endedBefore);
  // Waits for the drive to be idle again, sending progress events; cancels on request.
  HRESULT Follow(burn::burn_drive* drive, ZVODDEventEnum event, bool* outCancelled);
  // One poll of a wait for the far end of a pipe: a poll event, through which the copy may stop
  // the wait; false once it did.
  bool FarEndPoll();

  std::string m_Address;
  int m_nSpeed = 0;
  burn::burn_drive_info* m_pLocked = nullptr;  // held from LockTray to UnlockTray
};

// Takes every libburn message out of its queue; those of severity SORRY and above go into the log
// as errors (their text with the severity), the last one kept in `outLast`. The count of those.
int DrainBurnMessages(CZVString* outLast = nullptr);
// How many of libburn's write threads said they end, over the process's life (seen by the drains).
unsigned BurnWriteThreadsEnded();
// How many writes libburn refused before starting their thread (seen by the drains).
unsigned BurnWritesRefused();
// The system's error code of the last message of SORRY and above the drains saw since the last
// call (0 none).
int TakeBurnOsError();

}  // namespace zvlib
