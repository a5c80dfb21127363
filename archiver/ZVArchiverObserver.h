// ZVArchiverObserver: what the archiver engine tells its owner (the COM archiver object) and asks it,
// the copy engine's callbacks passed on by name. Operations that are not pure do nothing by default,
// except the answers of CopyError and FileAlreadyExists; a question's caller sets its default first.
#pragma once

#include "filecopier/typelib_enums.h"
#include "win/types.h"

namespace ZrvGenericArchiver {

class ZVArchiverObserver {
 public:
  virtual ~ZVArchiverObserver() = default;

  // inEvent is an FCEventEnum value, inPhase a ProgressSubtypeEnum value.
  virtual void NotifyUser(DWORD /*inEvent*/, DWORD /*inPhase*/) {}
  // Retry the file, do not skip it.
  virtual void CopyError(const wstring16& file, DWORD error, bool& retry, bool& skip);
  // Never overwrite unless asked.
  virtual void FileAlreadyExists(const wstring16& file, bool& overwrite);
  virtual void FileCopied(const wstring16& /*file*/, const wstring16& /*mediaName*/) {}
  virtual void DriveMediaCreated(const wstring16& /*path*/, const wstring16& /*description*/, UINT64 /*volumeSerial*/,
                                 const wstring16& /*volumeGuid*/, UINT64& /*mediaId*/) {}
  virtual void OpticalMediaCreated(const wstring16& /*path*/, const wstring16& /*description*/, UINT64& /*mediaId*/) {}
  virtual void NetworkMediaCreated(const wstring16& /*path*/, const wstring16& /*description*/,
                                   const wstring16& /*login*/, const wstring16& /*password*/, UINT64& /*mediaId*/) {}
  virtual void ProgressInfo(ProgressTypeEnum /*type*/, int /*progress*/, UINT64 /*elapsed*/, UINT64 /*total*/) {}
  virtual void FileCopyProgress(const wstring16& /*source*/, const wstring16& /*destination*/, UINT64 /*fileSize*/,
                                UINT64 /*bytesCopied*/, int /*percent*/) {}
  virtual void CopyMediaSucceeded(bool& /*continueCopy*/) {}
  virtual void CopyFailed(bool& /*retry*/) {}
  virtual void VerifFailed(bool& /*retry*/) {}
  virtual void UserMustCloseTray(bool& /*skipVerification*/) {}
  virtual void TargetWillBeConvertedToNTFS(bool& /*continueConversion*/) {}
  virtual void TargetWillBeFormatedInNTFS(bool& continueFormatting) = 0;
  virtual void RWDiscWillBeFormatted(bool& /*continueFormatting*/) {}
  virtual void TargetDeviceNotAvailable() = 0;
  virtual void DeviceListHasChanged() = 0;
  // Not in the copy engine's order: this interface has CopyHasFinished here and
  // CheckWaitMediaAbort last. Calls are passed on by name.
  virtual void CopyHasFinished() = 0;
  virtual void CheckWaitMediaAbort(bool& abort) = 0;
};

}  // namespace ZrvGenericArchiver
