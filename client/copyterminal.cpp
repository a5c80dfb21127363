// The observer of `copy` and `resume`: what the copy engine tells and asks, on the terminal.
#include "client/copyterminal.h"

#include <unistd.h>

#include <cstdio>

#include "client/failures.h"
#include "filecopier/fcresults.h"
#include "sim/burner.h"
#include "win/files.h"
#include "win/text.h"

namespace zvclient {

using namespace zvfilecopier;

namespace {

// The engine's copy mode that builds an image of each disc before burning it.
constexpr int kCopyModeIso = 0;

}  // namespace

Terminal::Terminal(ZVFileCopier& engine, const ZVDeviceInfo& target, Drive* drive, bool showDiscs)
    : engine_(engine), target_(target), drive_(drive), showDiscs_(showDiscs), progress_(isatty(STDOUT_FILENO) != 0) {
  progress_.UseRealTime(!Optical());
}

void Terminal::NotifyUser(FCEventEnum event, ProgressSubtypeEnum status) {
  // The first event after the session exists records it, before any other step of the plan.
  if (onPlanning) onPlanning();
  StopAtInterrupt();
  if (event == FC_EVENT_RESUME_SOURCE_FILES_HAVE_CHANGED) {
    sourceChanged = true;
  } else if (event == FC_EVENT_MEDIA_VALIDATION && status == FC_SUBTYPE_ERROR && drive_ && drive_->Real()) {
    // A real drive shows its disc again at once: the client says why it will not do and waits
    // for another (or its erase) before the engine looks again; a stop ends the engine's wait.
    EndLine();
    drive_->SetWanted(engine_.GetMediaNumber());
    // The image an earlier try of this medium left (a failed or killed burn keeps it) takes room
    // that its build takes back anyway: a pseudo-disc sharing its file system is looked at again
    // without it.
    if (!stopped && RemoveLeftImage()) {
      std::fflush(stdout);
      return;
    }
    if (stopped || !drive_->EnsureBlank(OfCount(), true)) Stop();
  } else if (event == FC_EVENT_MEDIA_VALIDATION && status == FC_SUBTYPE_ERROR && drive_) {
    // The disc put in for the next medium does not do: say why and ask for another.
    EndLine();
    refused_ = true;
    // A writer that refuses every disc, or one it cannot give back, ends the engine's wait here.
    if (!drive_->NoteRefusal(OfCount()) && !stopped) Stop();
  } else if (event == FC_EVENT_COPY && status == FC_SUBTYPE_START) {
    EndLine();
    NoteImageFolder();
    progress_.NewMedium();
    refused_ = false;
    if (drive_) drive_->NoteFirstMedium();
    if (drive_) drive_->NoteAccepted();
    if (onMedium) onMedium();
    std::printf("medium %d of %d: %s\n", engine_.GetMediaNumber(), Count(), Where().c_str());
  } else if (event == FC_EVENT_COPY && status == FC_SUBTYPE_NOT_DEFINED) {
    EndLine();
    ++notWritten;
    std::printf("medium %d of %d: not written, every file of it was left off\n", engine_.GetMediaNumber(), Count());
  } else if ((event == FC_EVENT_VERIFYING || event == FC_EVENT_COPY) && status == FC_SUBTYPE_ERROR) {
    EndLine();
    // A step that a stop cut short did not fail: the stop is what happened.
    if (stopped)
      Tell("  medium %d was stopped and is not whole", engine_.GetMediaNumber());
    else
      Tell("  %s of medium %d FAILED%s", event == FC_EVENT_COPY ? "copy" : "verification", engine_.GetMediaNumber(),
           event == FC_EVENT_COPY && drive_ && drive_->Real() ? (drive_->BurnFailure() + BurnLogHint()).c_str()
                                                              : ReadbackProblem().c_str());
  }
  std::fflush(stdout);
}

void Terminal::ProgressInfo(ProgressTypeEnum type, int progress, UINT64 doneMB, UINT64 totalMB) {
  StopAtInterrupt();
  // After a stop the bar keeps what was done, not what a step cut short reports at its end.
  if (stopped) return;
  int phase;
  const char* name;
  switch (type) {
    case PROGRESS_BUILD_ISO: phase = 0, name = "image"; break;
    case PROGRESS_COPY: phase = 1, name = Optical() ? "burn" : "copy"; break;
    case PROGRESS_VERIFICATION: phase = 2, name = "verify"; break;
    default: return;
  }
  if (progress < 0) progress = 0;
  if (progress > 100) progress = 100;
  // A medium's share of the whole: image, burn and verification for a disc, copy and
  // verification for the others.
  const int first = Optical() ? 0 : 1;
  const double within = (phase - first + progress / 100.0) / (3 - first);
  const int count = Count() > 0 ? Count() : 1;
  const int done = engine_.GetMediaNumber() - 1;
  const int overall = static_cast<int>((done + within) * 100.0 / count);
  progress_.Show(phase, name, progress, overall, doneMB, totalMB);
}

void Terminal::FileCopyProgress(const wstring16& source, const wstring16&, UINT64, UINT64, int) {
  StopAtInterrupt();
  progress_.SetFile(U8(source));
}

void Terminal::FileCopied(const wstring16& file, const wstring16&) {
  ++files;
  bytes += FileBytes(file);
}

void Terminal::OpticalMediaCreated(const wstring16& root, const wstring16& description, UINT64&) {
  MediumDone(root, description);
}

void Terminal::DriveMediaCreated(const wstring16& root, const wstring16& description, UINT64, const wstring16&, UINT64&) {
  MediumDone(root, description);
}

void Terminal::NetworkMediaCreated(const wstring16& path, const wstring16& description, const wstring16&, const wstring16&,
                         UINT64&) {
  MediumDone(path, description);
}

void Terminal::CopyMediaSucceeded(bool& continueCopy) {
  EndLine();
  const int next = engine_.GetMediaNumber();
  const std::string what = "medium " + std::to_string(next) + " of " + std::to_string(Count());
  if (!drive_) {
    continueCopy = true;
    return;
  }
  if (drive_->Automatic()) {
    drive_->EjectWritten();
    Tell("insert %s: the written disc leaves %c:", what.c_str(), char(drive_->Letter()));
    drive_->SetWanted(engine_.GetMediaNumber());
    continueCopy = drive_->EnsureBlank(what);
  } else {
    continueCopy = AskEnter("insert " + what + ": take the written disc out of " +
                            std::string(1, char(drive_->Letter())) +
                            ":, put a blank one in and press Enter (q to stop)\n" + drive_->SwapHint());
    // A real drive's disc is judged before the engine takes it: a written one is not taken unasked.
    if (continueCopy && drive_->Real()) continueCopy = drive_->EnsureBlank(what);
  }
  if (!continueCopy) stopped = true;
  std::fflush(stdout);
}

void Terminal::CheckWaitMediaAbort(bool& abort) {
  // A real drive's writer waits for a disc on its own; its refusals are answered as they come.
  // It may wait for the far end of its pipe: said once; a wait that only a stop ends stops at q
  // or at the end of the input too.
  if (drive_ && drive_->Real()) {
    // A copy the user stopped waits for nothing more (the verification's wait comes after a
    // stopped burn, and would wait its whole patience).
    if (stopped) {
      abort = true;
      return;
    }
    if (zvsim::BurnerWait(drive_->Letter()) != saidWait_) EndLine();
    if (FarEndWaitStopped(drive_->Letter(), &saidWait_)) abort = stopped = true;
    return;
  }
  if (!drive_) return;
  EndLine();
  drive_->SetWanted(engine_.GetMediaNumber());
  abort = !drive_->EnsureBlank(OfCount(), refused_);
  refused_ = false;
  if (abort) stopped = true;
}

void Terminal::CopyFailed(bool& retry) {
  retry = !stopped && (drive_ && drive_->Automatic() ? true : AskEnter("  retry the medium? Enter retries, q stops"));
  if (retry) std::printf("  medium %d again\n", engine_.GetMediaNumber());
}

void Terminal::VerifFailed(bool& retry) {
  // --auto answers itself, without waiting for an input that may never come: a disc is replaced
  // and burnt again; a disk's files are not written over unasked, so its copy stops, the session
  // kept.
  if (stopped) return;
  if (drive_ && drive_->Automatic()) {
    retry = true;
  } else if (automatic) {
    Tell("%s\n  (--auto: stop)", kWriteAgain);
  } else {
    retry = AskEnter(kWriteAgain);
  }
}

void Terminal::CopyError(const wstring16& file, DWORD error, bool& retry, bool& skip) {
  EndLine();
  std::fflush(stdout);
  // A file that changed while its medium was written: left off on a yes, else the copy stops
  // naming it (the engine answers the change, not a stop).
  if (error == static_cast<DWORD>(ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED)) {
    if (stopped) return;
    skip = LeaveOffChangedFile(file, automatic, yes);
    std::fflush(stdout);
    return;
  }
  std::fprintf(stderr, "  cannot copy %s: error %u (%s)\n", U8(file).c_str(), static_cast<unsigned>(error),
              U8(zvplatform::SystemMessage(error)).c_str());
  if (stopped) return;
  // An automatic run neither loses a file nor tries for ever: the copy stops, the file named.
  CopyErrorAnswer answer = CopyErrorAnswer::Stop;
  if (drive_ && drive_->Automatic()) Tell("%s\n  (--auto: stop)", kCopyErrorQuestion);
  else answer = copyErrors_.Ask(file, static_cast<unsigned>(error));
  if (answer == CopyErrorAnswer::Stop) {
    stopped = true;
    // The medium goes no further (a failed entry would not end it).
    cancelling_ = true;
    engine_.Cancel();
    cancelling_ = false;
    return;
  }
  retry = answer == CopyErrorAnswer::Retry;
  skip = answer == CopyErrorAnswer::Skip;
}

void Terminal::FileAlreadyExists(const wstring16& file, bool& overwrite) {
  StopAtInterrupt();
  overwrite = false;
  if (stopped) return;
  EndLine();
  overwrite = overwrites_.Ask(U8(file), automatic, yes);
  if (!overwrite && (InputEnded() || Interrupted())) Stop();
  std::fflush(stdout);
}

void Terminal::RWDiscWillBeFormatted(bool& go) {
  // The session exists while the target is prepared: its record first, the question after.
  if (onPlanning) onPlanning();
  // A disc the session wrote is never erased: the session would count a medium that is gone.
  if (drive_)
    if (const std::string own = drive_->OwnMedium(); !own.empty()) {
      Tell("  %s holds %s: it is not erased", drive_->Named().c_str(), own.c_str());
      go = false;
      stopped = true;
      return;
    }
  // --auto alone never erases.
  const std::string question = "  " + (drive_ ? drive_->Named() : std::string("the drive")) +
                               " holds a rewritable disc that will be erased and its files are lost: y or yes "
                               "erases it, anything else stops";
  go = automatic || yes ? AnswerUnasked(question, true, yes) : AskYes(question);
  if (!go) stopped = true;
}

void Terminal::SayImagesLeft() {
  EndLine();
  images.SayLeft();
}

void Terminal::StopAtInterrupt() {
  if (ending_ || cancelling_ || !Interrupted()) return;
  if (!stopped) {
    stopped = true;
    EndLine();
    Tell("  (%s: stopping)", InterruptName());
  }
  Stop();
}

void Terminal::Stop() {
  stopped = true;
  // The cancel itself may call back (the drive unlocked): not cancelled again from within.
  cancelling_ = true;
  engine_.Cancel();
  cancelling_ = false;
}

std::string Terminal::OfCount() const {
  return "medium " + std::to_string(engine_.GetMediaNumber()) + " of " + std::to_string(Count());
}

std::string Terminal::Where() const {
  ZVDeviceInfo now = target_;
  engine_.GetTargetInfo(now);
  if (now.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE) return U8(now.m_NetworkPath);
  // A disc names its writer as the device list named it: a failover engine, which names the
  // writer in its own way, is said as such.
  if (Optical())
    return U8(now.m_LoadedMediaText) + " in " + std::string(1, char(now.m_DeviceLetter)) + ": " + U8(target_.m_Name) +
           (engine_.IsFailoverDone() ? " (through the failover burning engine)" : "");
  return U8(now.m_Name) + " on " + std::string(1, char(now.m_DeviceLetter)) + ":";
}

std::string Terminal::ReadbackProblem() const {
  if (!drive_) {
    // A disk's verification names the file whose copy is unlike it now: its same size and time
    // hid a change while it was copied, or the medium holds it wrong.
    const ZVITarget* target = engine_.m_TargetDevice ? engine_.m_TargetDevice->GetTargetInterface() : nullptr;
    if (target && !target->m_GoneCopy.empty())
      return ": " + U8(target->m_GoneCopy) +
             " is no longer on the medium (another program deleted, renamed or moved it)";
    if (!target || target->m_DifferingFile.empty()) return "";
    return ": " + U8(target->m_DifferingFile) +
           " is unlike its copy on the medium (changed while it was copied, or written wrong)";
  }
  if (!drive_->Real()) return "";
  const std::string why = zvsim::BurnerReadbackProblem(drive_->Letter());
  return why.empty() ? "" : ": " + why;
}

void Terminal::MediumDone(const wstring16& root, const wstring16& description) {
  EndLine();
  ++media;
  std::printf("  medium %d written%s: %s (%s)\n", engine_.GetMediaNumber(),
              engine_.Config().VerifMode ? " and verified" : "", U8(root).c_str(), U8(description).c_str());
  if (showDiscs_ && Optical()) PrintFolders(root);
  if (Optical()) images.Done(description);
  if (onMediumDone) onMediumDone(root);
  std::fflush(stdout);
}

void Terminal::NoteImageFolder() {
  std::u16string folder, name;
  ImageOfMedium(&folder, &name);
  images.Begin(folder, name.empty() ? std::vector<std::u16string>{} : std::vector<std::u16string>{name});
}

void Terminal::ImageOfMedium(std::u16string* folder, std::u16string* name) {
  folder->clear();
  name->clear();
  if (!Optical() || engine_.Config().CopyModeEnum != kCopyModeIso) return;
  *folder = engine_.Config().TargetCopyText;
  ZVITarget* target = engine_.m_TargetDevice ? engine_.m_TargetDevice->GetTargetInterface() : nullptr;
  if (folder->empty() && engine_.GetTmpFolderFinder() && target)
    engine_.GetTmpFolderFinder()->FindTmpFolder(static_cast<ULONGLONG>(target->m_MediaSizeMB), *folder);
  // The medium's volume name names its image.
  *name = MediumVolumeName();
}

std::u16string Terminal::MediumVolumeName() const {
  std::u16string name = engine_.m_VolumeName;
  if (Count() > 1 && engine_.Config().NumberVolumeNames)
    name += u"_" + zvplatform::Utf8ToUtf16(std::to_string(engine_.GetMediaNumber()));
  return name;
}

bool Terminal::RemoveLeftImage() {
  std::u16string folder, name;
  ImageOfMedium(&folder, &name);
  const std::u16string image = DiscImages::PathIn(folder, name);
  if (image.empty() || GetFileAttributesW(image.c_str()) == INVALID_FILE_ATTRIBUTES ||
      !zvsim::TakesPseudoDiscRoom(drive_->Letter(), image))
    return false;
  const unsigned long long bytes = FileBytes(image);
  const bool removed = DeleteFileW(image.c_str());
  Tell("  the image %s (%s) left from an earlier try of this medium %s %c:", U8(image).c_str(), Megabytes(bytes).c_str(),
       removed ? "is removed (this medium's build writes it anew): its room goes to the disc in"
               : "could not be removed: it keeps room from the disc in",
       char(drive_->Letter()));
  return removed;
}

}  // namespace zvclient
