// The terminal side of the copy engine's events and questions for `copy` and `resume`: progress
// bars, a line per medium, disc swaps, the questions of a copy, the images left, Ctrl-C.
#pragma once

#include <functional>
#include <string>

#include "client/console.h"
#include "filecopier/FCObserver.h"
#include "filecopier/ZVDeviceInfo.h"
#include "filecopier/ZVFileCopier.h"

namespace zvclient {

class Terminal : public zvfilecopier::FCObserver {
 public:
  Terminal(zvfilecopier::ZVFileCopier& engine, const zvfilecopier::ZVDeviceInfo& target, Drive* drive, bool showDiscs);

  int files = 0;
  unsigned long long bytes = 0;
  int media = 0;
  int notWritten = 0;  // media of the plan not written in this run: every file of them was left off
  bool stopped = false;
  bool sourceChanged = false;        // the engine's event 15: a resume found a changed source
  std::function<void()> onPlanning;  // called while the copy is planned: the session may exist
  DiscImages images;                 // the discs' images, kept with --keep-images
  std::function<void()> onMedium;    // called as each medium begins, its disc in the drive
  std::function<void(const wstring16& root)> onMediumDone;  // called as each disc is written and verified
  bool automatic = false;            // --auto: nothing is asked
  bool yes = false;                  // --yes: a question that destroys data is answered yes

  void NotifyUser(FCEventEnum event, ProgressSubtypeEnum status) override;
  void ProgressInfo(ProgressTypeEnum type, int progress, UINT64 doneMB, UINT64 totalMB) override;
  void FileCopyProgress(const wstring16& source, const wstring16&, UINT64, UINT64, int) override;
  void FileCopied(const wstring16& file, const wstring16&) override;
  void OpticalMediaCreated(const wstring16& root, const wstring16& description, UINT64&) override;
  void DriveMediaCreated(const wstring16& root, const wstring16& description, UINT64, const wstring16&, UINT64&) override;
  void NetworkMediaCreated(const wstring16& path, const wstring16& description, const wstring16&, const wstring16&,
                           UINT64&) override;

  // A medium is done and another follows: the next disc, from the user or by the client.
  void CopyMediaSucceeded(bool& continueCopy) override;
  void CheckWaitMediaAbort(bool& abort) override;

  // After a stop (Ctrl-C), a medium that the stop cut short is not tried again.
  void CopyFailed(bool& retry) override;
  void VerifFailed(bool& retry) override;
  void CopyError(const wstring16& file, DWORD error, bool& retry, bool& skip) override;
  // A file of the medium that the copy would replace: kept unless the user says y or yes (or --yes
  // with --auto). The end of the input stops the copy, as at every question.
  void FileAlreadyExists(const wstring16& file, bool& overwrite) override;
  void RWDiscWillBeFormatted(bool& go) override;
  void EndLine() { progress_.EndLine(); }
  void EngineEnding() { ending_ = true; }

  // At the end of the run: the images this run left in the engine's folder, said with their sizes.
  void SayImagesLeft();

  // The volume name of the medium being written, as the engine names its disc.
  std::u16string MediumVolumeName() const;

  // Ctrl-C only sets a flag: the copy is cancelled from the next callback, on this thread (a
  // question asked meanwhile reads it as a stop), and again from every callback after it, since a
  // target clears the request as it begins a medium.
  void StopAtInterrupt();

  // The user stopped at a question: the copy is cancelled.
  void Stop();

 private:
  bool Optical() const { return target_.m_Type == DEVICE_TYPE_OPTICAL_DEVICE; }
  int Count() const { return engine_.GetCurrentMediaCount(); }
  std::string OfCount() const;
  std::string Where() const;

  // Why a real drive's readback file held no disc to verify: ": discs/G.iso holds …", or "".
  std::string ReadbackProblem() const;

  void MediumDone(const wstring16& root, const wstring16& description);

  // The ISO copy mode builds each disc's image in a temporary folder, which the engine finds (its
  // setting, else its folder finder) as it begins the medium: asked the same way, it answers the
  // same folder, before the image takes any room.
  void NoteImageFolder();
  // The folder and the volume name of the image the medium is built into; none outside the ISO mode.
  void ImageOfMedium(std::u16string* folder, std::u16string* name);
  // Removes the image of the medium that an earlier try left where it takes the room of the
  // pseudo-disc refused for it: the build writes it anew. True when removed.
  bool RemoveLeftImage();

  zvfilecopier::ZVFileCopier& engine_;
  zvfilecopier::ZVDeviceInfo target_;
  Drive* drive_;
  bool showDiscs_;
  ProgressLine progress_;
  OverwriteQuestion overwrites_;
  CopyErrorQuestion copyErrors_;
  bool refused_ = false;  // the engine refused the disc in the drive
  std::string saidWait_;  // what a real drive waits for, as said last
  bool ending_ = false;   // the engine is being torn down
  bool cancelling_ = false;
};


}  // namespace zvclient
