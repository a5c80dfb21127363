// RecordingArchiverObserver: a ZVArchiverObserver for tests that hands every call to a
// zvtesting::RecordingObserver of the copy engine's interface, so the archiver's tests record calls,
// script answers and run actions exactly as the copy engine's tests do:
//   RecordingArchiverObserver obs;
//   obs.rec.AnswerNext("CopyFailed", {false});
//   ... EXPECT_EQ(obs.rec.Calls(), (std::vector<std::string>{"NotifyUser(9,1)", "CopyFailed(1)"}));
// Every operation is overridden, so no base answer of ZVArchiverObserver is ever given.
#pragma once

#include "archiver/ZVArchiverObserver.h"
#include "tests/filecopier/support/recording_observer.h"

namespace zvtesting {

// Out-parameters such as retry, skip, overwrite, go, abort and mediaId are passed on by reference,
// so whatever rec writes into them, scripted through AnswerNext or not, is the answer the archiver
// reads.
class RecordingArchiverObserver : public ZrvGenericArchiver::ZVArchiverObserver {
 public:
  // Public so tests script answers and read the call log directly; all recorded state lives here,
  // and the observer adds none.
  RecordingObserver rec;

  void NotifyUser(DWORD inEvent, DWORD inPhase) override {
    // The archiver's plain DWORD event and phase are cast unchanged to the copy engine's enums, so
    // a recorded "NotifyUser(9,1)" carries the archiver's own numbers 9 and 1.
    rec.NotifyUser(static_cast<FCEventEnum>(inEvent), static_cast<ProgressSubtypeEnum>(inPhase));
  }
  void CopyError(const wstring16& file, DWORD error, bool& retry, bool& skip) override {
    // retry and skip are the archiver's own flags; rec sets both, so a test decides whether the
    // failed file is tried again or skipped.
    rec.CopyError(file, error, retry, skip);
  }
  void FileAlreadyExists(const wstring16& file, bool& overwrite) override { rec.FileAlreadyExists(file, overwrite); }
  void FileCopied(const wstring16& file, const wstring16& mediaName) override { rec.FileCopied(file, mediaName); }
  void DriveMediaCreated(const wstring16& path, const wstring16& description, UINT64 volumeSerial,
                         const wstring16& volumeGuid, UINT64& mediaId) override {
    // mediaId comes back filled by rec, which lets a test fix the id the archiver receives for a
    // new drive medium.
    rec.DriveMediaCreated(path, description, volumeSerial, volumeGuid, mediaId);
  }
  void OpticalMediaCreated(const wstring16& path, const wstring16& description, UINT64& mediaId) override {
    rec.OpticalMediaCreated(path, description, mediaId);
  }
  void NetworkMediaCreated(const wstring16& path, const wstring16& description, const wstring16& login,
                           const wstring16& password, UINT64& mediaId) override {
    rec.NetworkMediaCreated(path, description, login, password, mediaId);
  }
  // Progress type and counters are forwarded as given, so tests can check elapsed and total
  // exactly.
  void ProgressInfo(ProgressTypeEnum type, int progress, UINT64 elapsed, UINT64 total) override {
    rec.ProgressInfo(type, progress, elapsed, total);
  }
  void FileCopyProgress(const wstring16& source, const wstring16& destination, UINT64 fileSize, UINT64 bytesCopied,
                        int percent) override {
    rec.FileCopyProgress(source, destination, fileSize, bytesCopied, percent);
  }
  void CopyMediaSucceeded(bool& continueCopy) override { rec.CopyMediaSucceeded(continueCopy); }
  void CopyFailed(bool& retry) override { rec.CopyFailed(retry); }
  void VerifFailed(bool& retry) override { rec.VerifFailed(retry); }
  void UserMustCloseTray(bool& skipVerification) override { rec.UserMustCloseTray(skipVerification); }
  void TargetWillBeConvertedToNTFS(bool& go) override { rec.TargetWillBeConvertedToNTFS(go); }
  void TargetWillBeFormatedInNTFS(bool& go) override { rec.TargetWillBeFormatedInNTFS(go); }
  void RWDiscWillBeFormatted(bool& go) override { rec.RWDiscWillBeFormatted(go); }
  // Calls without arguments are forwarded too, so they keep their place in rec's recorded order.
  void TargetDeviceNotAvailable() override { rec.TargetDeviceNotAvailable(); }
  void DeviceListHasChanged() override { rec.DeviceListHasChanged(); }
  void CopyHasFinished() override { rec.CopyHasFinished(); }
  void CheckWaitMediaAbort(bool& abort) override { rec.CheckWaitMediaAbort(abort); }
};

}  // namespace zvtesting
