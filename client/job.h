// One run of the copy engine for `copy` and `resume`: its set-up, the plan, the check, the copy or
// the resume, and what is said at the end.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/console.h"
#include "client/copyjob.h"
#include "client/copyterminal.h"
#include "filecopier/ZVDeviceInfo.h"
#include "filecopier/ZVFileCopier.h"

namespace zvclient {

// One run of the engine from Initialize to a selected target.
class Job {
 public:
  explicit Job(const CopyOptions& o) : options_(o) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // The engine still tells the terminal of its end, but a Ctrl-C then cancels nothing.
  ~Job() {
    if (terminal_) terminal_->EngineEnding();
  }

  // What the run left in the engine's image folder.
  void SayImagesLeft();

  // Initialize, observer, target selection.
  bool SetUp();

  // For a disc target, a blank disc in the drive for the medium `what`; `step` the engine's step
  // that would otherwise refuse a drive another copy holds.
  bool FirstDisc(const std::string& what, const char* step);

  // The plan as the engine's planner makes it of the sources, said before a disc is asked for:
  // how many media, of what kind, how much on each.
  // A disk takes the copy as one medium: sources it has no room for are said here, with both sizes,
  // as Check says them; a file that no medium takes too, before any disc is asked for. Another
  // cause the planner meets fails here with --dry-run; a copy finds it in Prepare, which says it
  // as it always has.
  bool SayPlan();

  int Copy();

  // `written`: the session's every medium is written, which the resume closes without a disc.
  int Resume(const std::u16string& session, bool written);

 private:
  // The user stopped at the question for the first disc.
  bool Declined() const { return drive_ && drive_->Declined(); }

  // Each written disc's volume identity goes into the session's record, so that a resume knows the
  // session's own media when one is put back.
  void RecordWrittenDisc(const std::u16string& session, const wstring16& root);

  // As each medium begins, before its burn: the first medium's disc goes into the session's record,
  // so that a resume asks for its kind, and each disc's volume name, so that a resume knows a disc
  // of the session whose identity a kill kept out of the record.
  void RecordMediumBegun(const std::u16string& session);

  // What the check found in the sources that no medium holds is said, and left out only on the
  // user's word (--yes answers it; --auto alone stops). False when the copy stops.
  bool SkipUnfitSources();

  // Names on standard error, each with its reason, what the check found in the sources that no
  // medium holds; answers their paths.
  std::vector<std::u16string> SayUnfitSources();

  std::string TargetText() const;

  bool Failed(const char* what, HRESULT hr, const std::string& subject = "");

  // The file or device a failure concerns, as far as the client can tell.
  std::string Subject(HRESULT hr) const;

  int StoppedBeforeCopy();

  void DropCurrentSession();

  int SourcesChanged(const std::u16string& session, const std::vector<std::string>& changed);

  int Fail(const char* what, HRESULT hr);

  int Stopped(const std::u16string& session);

  int Finish(HRESULT hr, const std::u16string& session, std::chrono::steady_clock::time_point start);

  CopyOptions options_;
  std::unique_ptr<Drive> drive_;
  std::unique_ptr<Terminal> terminal_;  // declared before the engine: it hears the engine's last events
  zvfilecopier::ZVFileCopier engine_;
  zvfilecopier::ZVDeviceInfo target_;
  int index_ = -1;
  bool optical_ = false;
  ULONG leftOff_ = 0;  // the sources' entries that the user let the check leave out
};


}  // namespace zvclient
