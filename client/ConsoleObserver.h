// The client's IZRVArchiverObserver: the terminal side of a copy driven through ICOMArchiver.
// Progress bars, one line per written medium, the "insert the next medium" prompts (answered by
// the user, or by the client itself with --auto), retries, and Ctrl-C: the signal only sets a
// flag, and the next callback calls ICOMArchiver::Abort on the client's thread.
#pragma once

#include <map>
#include <string>

#include "client/console.h"
#include "comserver/COMZRVArchiverLib.h"

namespace zvclient {

class ConsoleObserver final : public IZRVArchiverObserver {
 public:
  // `archiver` is borrowed (no reference: the archiver holds this observer); `drive` is the
  // writer for an optical target, else null; `automatic` answers the questions without asking.
  ConsoleObserver(ICOMArchiver* archiver, Drive* drive, bool automatic, bool showDiscs);

  // The writer of an optical target, once it is chosen.
  void SetDrive(Drive* drive) {
    drive_ = drive;
    progress_.UseRealTime(drive == nullptr);
    if (drive) drive->SetSessionMedia(&written_);
  }
  // --yes: the questions that destroy data are answered yes without asking (--auto alone says no).
  void SetYes(bool yes) { yes_ = yes; }
  // A dry run: what the check finds that no medium holds is named and planned without, unasked.
  void SetDryRun(bool dryRun) { dryRun_ = dryRun; }
  // The plan: its media, and the size of a disc (what an image of one may take).
  void SetMediaCount(long count) { mediaCount_ = count; }
  void SetDiscSize(unsigned long long discMB) { discMB_ = discMB; }
  // At the end of the run: the images of the discs left in the engine's folder.
  void SayImagesLeft();
  void EndLine();
  // The archiver is going: no later callback calls it.
  void ForgetArchiver() { archiver_ = nullptr; }

  // After Ctrl-C: Abort (said once). True when the copy is being aborted.
  bool Stopping();
  // The user stopped: a question answered no or q, Ctrl-C, the end of the input.
  bool Stopped() { return declined || Stopping(); }

  int files = 0;
  unsigned long leftOff = 0;  // files that changed while copied, left off on the user's word
  unsigned long leftOffAtCheck = 0;  // entries no medium holds, left off at the check on the user's word
  unsigned long long bytes = 0;
  int media = 0;             // media written
  bool declined = false;     // the user stopped at a question
  bool aborted = false;      // Abort was called after Ctrl-C
  bool finished = false;     // CopyHasFinished came
  bool begun = false;        // the medium after the written ones was begun
  std::string changed;       // what a yes to a question changed on the target before the copy
  DiscImages images;         // the discs' images, kept with --keep-images

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  // IDispatch: the client is called early-bound only.
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  HRESULT NotifyUser(ULONG inMessageCode, ULONG inMessageSubType) override;
  HRESULT CopyError(BSTR inFileName, ULONG inErrorCode, VARIANT_BOOL* outRetry, VARIANT_BOOL* outSkip) override;
  HRESULT FileCopied(BSTR inFileName, BSTR inMediaName) override;
  HRESULT ProgressInfo(ULONGLONG inProgressType, LONG inProgress, ULONGLONG inElapsedSize,
                       ULONGLONG inTotalSize) override;
  HRESULT CopyMediaSucceeded(VARIANT_BOOL* outContinue) override;
  HRESULT CopyFailed(VARIANT_BOOL* outRetry) override;
  HRESULT VerifFailed(VARIANT_BOOL* outRetry) override;
  HRESULT FileAlreadyExists(BSTR inFileName, VARIANT_BOOL* outOverwrite) override;
  HRESULT UserMustCloseTray(VARIANT_BOOL* outSkipVerif) override;
  HRESULT TargetWillBeConvertedToNTFS(VARIANT_BOOL* outContinue) override;
  HRESULT DriveMediaCreated(BSTR inPath, BSTR inDescription, ULONGLONG inVolumeSN, BSTR inVOLGUID,
                            ULONGLONG* outMediaID) override;
  HRESULT OpticalMediaCreated(BSTR inPath, BSTR inDescription, ULONGLONG* outMediaID) override;
  HRESULT NetworkMediaCreated(BSTR inPath, BSTR inDescription, BSTR inLogin, BSTR inPassword,
                              ULONGLONG* outMediaID) override;
  HRESULT CopyHasFinished() override;
  HRESULT RWDiscWillBeFormatted(VARIANT_BOOL* outContinue) override;
  HRESULT TargetDeviceNotAvailable() override;
  HRESULT DeviceListHasChanged() override;
  HRESULT FileCopyProgress(BSTR inSrcFile, BSTR inDstFile, ULONGLONG inTotalFileSize, ULONGLONG inTotalSizeCopied,
                           LONG inPercentProgress) override;
  HRESULT TargetWillBeFormatedInNTFS(VARIANT_BOOL* outContinue) override;
  HRESULT CheckWaitMediaAbort(VARIANT_BOOL* outAbort) override;

 private:
  ~ConsoleObserver() = default;

  bool Optical() const { return drive_ != nullptr; }
  int Current() const { return media + 1; }  // the medium being written
  std::string OfCount(int medium) const;
  std::string Where();
  void MediumDone(const std::u16string& root, const std::u16string& description);
  // `mediumMB`: the room the engine asks its temporary folder to have for the image.
  void NoteImage(unsigned long long mediumMB);
  // A yes/no question: Enter says yes, q or the end of input no; a question that destroys data
  // (`destroys`) takes only y or yes. --auto says `automatic` (and shows the question with its
  // answer). A no stops the copy unless `noStops` is false.
  bool Ask(const std::string& question, bool automatic, bool destroys = false, bool noStops = true);
  // A question before the copy whose yes changes the target (`change` says how).
  bool AskChange(const std::string& question, const std::string& change, bool destroys);

  ULONG refs_ = 1;
  ICOMArchiver* archiver_;
  Drive* drive_;
  // Each disc this copy wrote, by its volume name and serial: never erased for a later medium.
  std::map<int, std::string> written_;
  bool automatic_;
  bool yes_ = false;
  bool dryRun_ = false;
  bool showDiscs_;
  long mediaCount_ = 0;
  unsigned long long discMB_ = 0;
  ProgressLine progress_;
  bool verified_ = false;  // the medium being written went through verification
  OverwriteQuestion overwrites_;
  CopyErrorQuestion copyErrors_;
  bool refused_ = false;   // the engine refused the disc in the drive
  std::string saidWait_;   // what a real drive waits for, as said last
  bool aborting_ = false;  // within Abort
  std::string writerName_;  // the writer's name at the first medium
};

}  // namespace zvclient
