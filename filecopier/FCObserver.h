// FCObserver: how the copy engine and its parts (planner, device manager, targets, bootable-USB
// preparation) tell their client what happens and ask what to do. Every operation does nothing by
// default; a question's caller sets the reference argument to its default before the call.
#pragma once

#include "filecopier/typelib_enums.h"
#include "win/types.h"

namespace zvfilecopier {

class FCObserver {
 public:
  virtual ~FCObserver() = default;

  virtual void NotifyUser(FCEventEnum /*inEvent*/, ProgressSubtypeEnum /*inStatus*/) {}
  virtual void CheckWaitMediaAbort(bool& /*abort*/) {}
  virtual void SpanStarted() {}
  virtual void SpanProgress(int /*percent*/) {}
  virtual void SpanFinished() {}
  virtual void IsoBuildStarted() {}
  virtual void IsoBuildProgress(int /*percent*/) {}
  virtual void IsoBuildFinished() {}
  virtual void CopyStarted() {}
  virtual void CopyProgress(int /*percent*/) {}
  virtual void CopyFinalizing() {}
  virtual void CopyFinished() {}
  virtual void VerifStarted() {}
  virtual void VerifProgress(int /*percent*/) {}
  virtual void VerifFinished() {}
  virtual void CopyError(const wstring16& /*file*/, DWORD /*error*/, bool& /*retry*/, bool& /*skip*/) {}
  virtual void FileAlreadyExists(const wstring16& /*file*/, bool& /*overwrite*/) {}
  virtual void FileCopied(const wstring16& /*file*/, const wstring16& /*mediaName*/) {}
  virtual void DriveMediaCreated(const wstring16& /*rootPath*/, const wstring16& /*description*/,
                                 UINT64 /*volumeSerial*/, const wstring16& /*volumeGuid*/, UINT64& /*mediaId*/) {}
  virtual void OpticalMediaCreated(const wstring16& /*rootPath*/, const wstring16& /*description*/,
                                   UINT64& /*mediaId*/) {}
  virtual void NetworkMediaCreated(const wstring16& /*path*/, const wstring16& /*description*/,
                                   const wstring16& /*login*/, const wstring16& /*password*/, UINT64& /*mediaId*/) {}
  virtual void ProgressInfo(ProgressTypeEnum /*type*/, int /*progress*/, UINT64 /*elapsed*/, UINT64 /*total*/) {}
  virtual void FileCopyProgress(const wstring16& /*source*/, const wstring16& /*destination*/, UINT64 /*fileSize*/,
                                UINT64 /*bytesCopied*/, int /*percent*/) {}
  virtual void CopyMediaSucceeded(bool& /*continueCopy*/) {}
  virtual void CopyFailed(bool& /*retry*/) {}
  virtual void VerifFailed(bool& /*retry*/) {}
  virtual void CopyHasFinished() {}
  virtual void UserMustCloseTray(bool& /*skipVerification*/) {}
  virtual void TargetWillBeConvertedToNTFS(bool& /*continueConversion*/) {}
  virtual void TargetWillBeFormatedInNTFS(bool& /*continueFormatting*/) {}
  virtual void RWDiscWillBeFormatted(bool& /*continueFormatting*/) {}
  virtual void TargetDeviceNotAvailable() {}
  virtual void DeviceListHasChanged() {}
};

}  // namespace zvfilecopier
