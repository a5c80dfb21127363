// Each callback reads the observer once, so a call in progress keeps the observer it started with,
// and passes its arguments by reference: the observer's answer lands in the caller's variable.
#include "archiver/ArchiverObserverForwarder.h"

namespace ZrvGenericArchiver {

// The two enum values reach the observer as DWORDs through static_cast, with their numbers
// unchanged, because the observer's NotifyUser takes plain DWORDs rather than the copy engine's
// enum types.
void ArchiverObserverForwarder::NotifyUser(FCEventEnum inEvent, ProgressSubtypeEnum inStatus) {
  if (ZVArchiverObserver* o = m_Observer) o->NotifyUser(static_cast<DWORD>(inEvent), static_cast<DWORD>(inStatus));
}

void ArchiverObserverForwarder::CheckWaitMediaAbort(bool& abort) {
  if (ZVArchiverObserver* o = m_Observer) o->CheckWaitMediaAbort(abort);
}

// Retry and skip are two separate answers in one call; the observer may set either or both, and
// the copy engine reads both variables after the call returns.
void ArchiverObserverForwarder::CopyError(const wstring16& file, DWORD error, bool& retry, bool& skip) {
  if (ZVArchiverObserver* o = m_Observer) o->CopyError(file, error, retry, skip);
}

void ArchiverObserverForwarder::FileAlreadyExists(const wstring16& file, bool& overwrite) {
  if (ZVArchiverObserver* o = m_Observer) o->FileAlreadyExists(file, overwrite);
}

void ArchiverObserverForwarder::FileCopied(const wstring16& file, const wstring16& mediaName) {
  if (ZVArchiverObserver* o = m_Observer) o->FileCopied(file, mediaName);
}

// Every argument but mediaId is input passed through unchanged; mediaId is the only value that
// comes back, so the identifier the observer assigns to the new drive medium lands in the caller's
// variable.
void ArchiverObserverForwarder::DriveMediaCreated(const wstring16& rootPath, const wstring16& description,
                                                  UINT64 volumeSerial, const wstring16& volumeGuid, UINT64& mediaId) {
  if (ZVArchiverObserver* o = m_Observer) o->DriveMediaCreated(rootPath, description, volumeSerial, volumeGuid, mediaId);
}

void ArchiverObserverForwarder::OpticalMediaCreated(const wstring16& rootPath, const wstring16& description,
                                                    UINT64& mediaId) {
  if (ZVArchiverObserver* o = m_Observer) o->OpticalMediaCreated(rootPath, description, mediaId);
}

// The login and password pass straight through; the forwarder keeps no copy of them or of any
// other argument, so nothing outlives the call here.
void ArchiverObserverForwarder::NetworkMediaCreated(const wstring16& path, const wstring16& description,
                                                    const wstring16& login, const wstring16& password,
                                                    UINT64& mediaId) {
  if (ZVArchiverObserver* o = m_Observer) o->NetworkMediaCreated(path, description, login, password, mediaId);
}

// The progress figures pass through as given, with no scaling or clamping.
void ArchiverObserverForwarder::ProgressInfo(ProgressTypeEnum type, int progress, UINT64 elapsed, UINT64 total) {
  if (ZVArchiverObserver* o = m_Observer) o->ProgressInfo(type, progress, elapsed, total);
}

void ArchiverObserverForwarder::FileCopyProgress(const wstring16& source, const wstring16& destination,
                                                 UINT64 fileSize, UINT64 bytesCopied, int percent) {
  if (ZVArchiverObserver* o = m_Observer) o->FileCopyProgress(source, destination, fileSize, bytesCopied, percent);
}

// continueCopy is the observer's answer after a medium succeeds; with no observer set, the
// caller's own value stands.
void ArchiverObserverForwarder::CopyMediaSucceeded(bool& continueCopy) {
  if (ZVArchiverObserver* o = m_Observer) o->CopyMediaSucceeded(continueCopy);
}

void ArchiverObserverForwarder::CopyFailed(bool& retry) {
  if (ZVArchiverObserver* o = m_Observer) o->CopyFailed(retry);
}

// Verification failures come here and copy failures go to CopyFailed, so an observer can answer
// retry differently for each.
void ArchiverObserverForwarder::VerifFailed(bool& retry) {
  if (ZVArchiverObserver* o = m_Observer) o->VerifFailed(retry);
}

void ArchiverObserverForwarder::CopyHasFinished() {
  if (ZVArchiverObserver* o = m_Observer) o->CopyHasFinished();
}

void ArchiverObserverForwarder::UserMustCloseTray(bool& skipVerification) {
  if (ZVArchiverObserver* o = m_Observer) o->UserMustCloseTray(skipVerification);
}

void ArchiverObserverForwarder::TargetWillBeConvertedToNTFS(bool& continueConversion) {
  if (ZVArchiverObserver* o = m_Observer) o->TargetWillBeConvertedToNTFS(continueConversion);
}

// The method name, with its spelling, must match the base declaration for override to compile, so
// it stays as it is.
void ArchiverObserverForwarder::TargetWillBeFormatedInNTFS(bool& continueFormatting) {
  if (ZVArchiverObserver* o = m_Observer) o->TargetWillBeFormatedInNTFS(continueFormatting);
}

void ArchiverObserverForwarder::RWDiscWillBeFormatted(bool& continueFormatting) {
  if (ZVArchiverObserver* o = m_Observer) o->RWDiscWillBeFormatted(continueFormatting);
}

// The last two callbacks take no arguments and return no answer; they only announce an event.
void ArchiverObserverForwarder::TargetDeviceNotAvailable() {
  if (ZVArchiverObserver* o = m_Observer) o->TargetDeviceNotAvailable();
}

void ArchiverObserverForwarder::DeviceListHasChanged() {
  if (ZVArchiverObserver* o = m_Observer) o->DeviceListHasChanged();
}

}  // namespace ZrvGenericArchiver
