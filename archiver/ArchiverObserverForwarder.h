// The archiver engine's side of the copy engine's observer: every callback the engine's owner cares
// about goes on, unchanged and by name, to the engine's ZVArchiverObserver when one is set.
// The archiver engine derives from this class, so the copy engine's observer is the engine itself.
#pragma once

#include "archiver/ZVArchiverObserver.h"
#include "filecopier/FCObserver.h"

namespace ZrvGenericArchiver {

// The phase callbacks (SpanStarted to VerifFinished) are not overridden: they reach nobody.
// Without an observer a call returns at once and every answer keeps the caller's default.
class ArchiverObserverForwarder : public zvfilecopier::FCObserver {
 public:
  // Borrowed; may be replaced or cleared between calls.
  void ForwardTo(ZVArchiverObserver* observer) { m_Observer = observer; }

  void NotifyUser(FCEventEnum inEvent, ProgressSubtypeEnum inStatus) override;
  void CheckWaitMediaAbort(bool& abort) override;
  void CopyError(const wstring16& file, DWORD error, bool& retry, bool& skip) override;
  void FileAlreadyExists(const wstring16& file, bool& overwrite) override;
  void FileCopied(const wstring16& file, const wstring16& mediaName) override;
  void DriveMediaCreated(const wstring16& rootPath, const wstring16& description, UINT64 volumeSerial,
                         const wstring16& volumeGuid, UINT64& mediaId) override;
  void OpticalMediaCreated(const wstring16& rootPath, const wstring16& description, UINT64& mediaId) override;
  void NetworkMediaCreated(const wstring16& path, const wstring16& description, const wstring16& login,
                           const wstring16& password, UINT64& mediaId) override;
  void ProgressInfo(ProgressTypeEnum type, int progress, UINT64 elapsed, UINT64 total) override;
  void FileCopyProgress(const wstring16& source, const wstring16& destination, UINT64 fileSize, UINT64 bytesCopied,
                        int percent) override;
  void CopyMediaSucceeded(bool& continueCopy) override;
  void CopyFailed(bool& retry) override;
  void VerifFailed(bool& retry) override;
  void CopyHasFinished() override;
  void UserMustCloseTray(bool& skipVerification) override;
  void TargetWillBeConvertedToNTFS(bool& continueConversion) override;
  void TargetWillBeFormatedInNTFS(bool& continueFormatting) override;
  void RWDiscWillBeFormatted(bool& continueFormatting) override;
  void TargetDeviceNotAvailable() override;
  void DeviceListHasChanged() override;

 protected:
  ZVArchiverObserver* m_Observer = nullptr;
};

}  // namespace ZrvGenericArchiver
