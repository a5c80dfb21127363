// The client's observer of a copy through ICOMArchiver.
#include "client/ConsoleObserver.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "client/failures.h"
#include "filecopier/TmpFolderFinder.h"
#include "filecopier/fcresults.h"
#include "sim/burner.h"
#include "win/errors.h"
#include "win/text.h"

namespace zvclient {

namespace {

std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// One reference of an out-pointer, released when it goes.
template <class I>
struct Held {
  I* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
};

std::u16string Read(IArchiverDeviceInfo* info, HRESULT (IArchiverDeviceInfo::*get)(BSTR*)) {
  BSTR b = nullptr;
  if (FAILED((info->*get)(&b))) return u"";
  std::u16string text = Text(b);
  SysFreeString(b);
  return text;
}

VARIANT_BOOL Bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

ConsoleObserver::ConsoleObserver(ICOMArchiver* archiver, Drive* drive, bool automatic, bool showDiscs)
    : archiver_(archiver), drive_(drive), automatic_(automatic), showDiscs_(showDiscs),
      progress_(isatty(STDOUT_FILENO) != 0) {
  progress_.UseRealTime(drive == nullptr);
  if (drive) drive->SetSessionMedia(&written_);
}

HRESULT ConsoleObserver::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IZRVArchiverObserver)) {
    *ppv = static_cast<IZRVArchiverObserver*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG ConsoleObserver::Release() {
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT ConsoleObserver::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

void ConsoleObserver::EndLine() { progress_.EndLine(); }

// Abort again from every callback after the first: a step that a stop cut short may be tried
// once more by the engine (a verification after the tray was closed), which the stop must end too.
bool ConsoleObserver::Stopping() {
  if (!Interrupted()) return false;
  if (!archiver_ || aborting_) return true;  // the archiver is going, or the abort calls back
  if (!aborted) {
    EndLine();
    Tell("%s: the copy is aborted", InterruptName());
  }
  aborting_ = true;
  const HRESULT hr = archiver_->Abort();
  aborting_ = false;
  if (FAILED(hr) && !aborted) Tell("  Abort failed: %s (%s)", Meaning(hr).c_str(), Hex(hr).c_str());
  aborted = true;
  std::fflush(stdout);
  return true;
}

std::string ConsoleObserver::OfCount(int medium) const {
  return "medium " + std::to_string(medium) + " of " + std::to_string(mediaCount_);
}

// The target as it is now: a disc names its medium and its writer as the engine in use sees them.
std::string ConsoleObserver::Where() {
  Held<IArchiverDeviceInfo> info;
  if (!archiver_ || FAILED(archiver_->GetTargetInfo(&info.p)) || !info.p) return "?";
  const std::string letter = U8(Read(info.p, &IArchiverDeviceInfo::GetDeviceLetter));
  const std::string name = U8(Read(info.p, &IArchiverDeviceInfo::GetName));
  // The writer keeps the name it had at the first medium: a failover engine, which names it in its
  // own way, is said as such.
  if (Optical()) {
    if (writerName_.empty()) writerName_ = name;
    return U8(Read(info.p, &IArchiverDeviceInfo::GetLoadedMediaText)) + " in " + letter + ": " + writerName_ +
           (name != writerName_ ? " (through the failover burning engine)" : "");
  }
  return name + " on " + letter + ":";
}

bool ConsoleObserver::Ask(const std::string& question, bool automatic, bool destroys, bool noStops) {
  EndLine();
  if (automatic_ || (destroys && yes_)) {
    const bool yes = AnswerUnasked(question, destroys, yes_) && automatic;
    if (!yes && noStops) declined = true;
    return yes;
  }
  const bool yes = destroys ? AskYes(question) : AskEnter(question);
  if (!yes && !Stopping() && noStops) declined = true;
  return yes;
}

bool ConsoleObserver::AskChange(const std::string& question, const std::string& change, bool destroys) {
  const bool yes = Ask(question, true, destroys) && !aborted;
  if (yes) changed = change;
  return yes;
}

HRESULT ConsoleObserver::NotifyUser(ULONG code, ULONG phase) {
  if (Stopping()) return S_OK;
  if (code == FC_EVENT_COPY && phase == FC_SUBTYPE_START) {
    EndLine();
    progress_.NewMedium();
    verified_ = false;
    begun = true;
    refused_ = false;
    if (drive_) {
      drive_->NoteFirstMedium();
      drive_->NoteAccepted();
      NoteImage(discMB_);
    }
    std::printf("%s: %s\n", OfCount(Current()).c_str(), Where().c_str());
  } else if (code == FC_EVENT_MEDIA_VALIDATION && phase == FC_SUBTYPE_ERROR && drive_) {
    // The disc put in for the next medium does not do: say why and ask for another.
    EndLine();
    refused_ = true;
    // A writer that refuses every disc, or one it cannot give back, ends the engine's wait here.
    if (!drive_->NoteRefusal(OfCount(Current())) && !aborted) {
      declined = aborted = true;
      archiver_->Abort();
    }
  } else if (code == FC_EVENT_VERIFYING && phase == FC_SUBTYPE_ERROR) {
    EndLine();
    Tell("  verification of medium %d FAILED", Current());
  } else if (code == FC_EVENT_COPY && phase == FC_SUBTYPE_ERROR) {
    EndLine();
    Tell("  copy of medium %d FAILED", Current());
  }
  std::fflush(stdout);
  return S_OK;
}

HRESULT ConsoleObserver::ProgressInfo(ULONGLONG type, LONG progress, ULONGLONG elapsed, ULONGLONG total) {
  if (Stopping()) return S_OK;
  int phase;
  const char* name;
  switch (type) {
    case PROGRESS_BUILD_ISO: phase = 0, name = "image"; break;
    case PROGRESS_COPY: phase = 1, name = Optical() ? "burn" : "copy"; break;
    case PROGRESS_VERIFICATION: phase = 2, name = "verify", verified_ = true; break;
    default: return S_OK;
  }
  // The image's build begins: its total is the medium's size that the engine asked its folder
  // finder to have room for, far less than the disc's on a DVD that the medium does not fill.
  if (phase == 0 && progress == 0 && elapsed == 0 && drive_) NoteImage(total);
  if (progress < 0) progress = 0;
  if (progress > 100) progress = 100;
  // A medium's share of the whole: image, burn and verification for a disc, copy and
  // verification for the others.
  const int first = Optical() ? 0 : 1;
  const double within = (phase - first + progress / 100.0) / (3 - first);
  const long count = mediaCount_ > 0 ? mediaCount_ : 1;
  const int overall = static_cast<int>((media + within) * 100.0 / count);
  progress_.Show(phase, name, int(progress), overall, elapsed, total);
  return S_OK;
}

HRESULT ConsoleObserver::FileCopied(BSTR file, BSTR) {
  ++files;
  bytes += FileBytes(Text(file));
  Stopping();
  return S_OK;
}

HRESULT ConsoleObserver::FileCopyProgress(BSTR source, BSTR, ULONGLONG, ULONGLONG, LONG) {
  if (!Stopping()) progress_.SetFile(U8(Text(source)));
  return S_OK;
}

void ConsoleObserver::MediumDone(const std::u16string& root, const std::u16string& description) {
  EndLine();
  ++media;
  begun = false;
  std::printf("  medium %d written%s: %s (%s)\n", media, verified_ ? " and verified" : "", U8(root).c_str(),
              U8(description).c_str());
  if (Optical())
    if (const std::string identity = VolumeIdentity(root); !identity.empty()) written_[media] = identity;
  if (showDiscs_ && Optical()) PrintFolders(root);
  std::fflush(stdout);
}

HRESULT ConsoleObserver::DriveMediaCreated(BSTR path, BSTR description, ULONGLONG, BSTR, ULONGLONG*) {
  MediumDone(Text(path), Text(description));
  return S_OK;
}

HRESULT ConsoleObserver::OpticalMediaCreated(BSTR path, BSTR description, ULONGLONG*) {
  MediumDone(Text(path), Text(description));
  images.Done(Text(description));
  std::fflush(stdout);
  return S_OK;
}

// The disc that begins has its image built (in the ISO copy mode) in the folder the engine's
// temporary-folder finder answers, which the client's finder, asked alike, answers too; the disc's
// volume name names it, numbered when the copy takes more than one disc and the edition numbers
// its discs.
void ConsoleObserver::NoteImage(unsigned long long mediumMB) {
  zvfilecopier::TmpFolderFinder finder;
  finder.SetTargetDrive(drive_->Letter());
  std::u16string folder;
  finder.FindTmpFolder(mediumMB, folder);
  BSTR b = nullptr;
  const std::u16string volume = archiver_ && SUCCEEDED(archiver_->GetVolumeName(VOL_NAME, &b)) ? Text(b) : u"";
  SysFreeString(b);
  std::vector<std::u16string> names;
  if (!volume.empty() && mediaCount_ > 1) names.push_back(volume + u"_" + zvplatform::Utf8ToUtf16(std::to_string(Current())));
  if (!volume.empty()) names.push_back(volume);
  images.Begin(folder, names);
}

void ConsoleObserver::SayImagesLeft() {
  EndLine();
  images.SayLeft();
}

HRESULT ConsoleObserver::NetworkMediaCreated(BSTR path, BSTR description, BSTR, BSTR, ULONGLONG*) {
  MediumDone(Text(path), Text(description));
  return S_OK;
}

// A medium is done and another follows: the next disc, from the user or by the client.
HRESULT ConsoleObserver::CopyMediaSucceeded(VARIANT_BOOL* outContinue) {
  EndLine();
  bool go = !Stopping();
  const std::string what = OfCount(Current());
  if (go && drive_) {
    if (automatic_) {
      drive_->EjectWritten();
      Tell("insert %s: the written disc leaves %c:", what.c_str(), char(drive_->Letter()));
      drive_->SetWanted(Current());
      go = drive_->EnsureBlank(what);
      if (!go) declined = true;
    } else {
      go = Ask("insert " + what + ": take the written disc out of " + std::string(1, char(drive_->Letter())) +
                   ":, put a blank one in and press Enter (q to stop)\n" + drive_->SwapHint(),
               true);
      go = go && !Stopping();
    }
  }
  *outContinue = Bool(go);
  std::fflush(stdout);
  return S_OK;
}

HRESULT ConsoleObserver::CheckWaitMediaAbort(VARIANT_BOOL* outAbort) {
  if (Stopping()) {
    *outAbort = VARIANT_TRUE;
    return S_OK;
  }
  if (!drive_) return S_OK;
  // A real drive's writer may wait for the far end of its pipe.
  if (drive_->Real() && !zvsim::BurnerWait(drive_->Letter()).empty()) {
    EndLine();
    if (FarEndWaitStopped(drive_->Letter(), &saidWait_)) {
      declined = true;
      *outAbort = VARIANT_TRUE;
    }
    return S_OK;
  }
  saidWait_.clear();
  EndLine();
  drive_->SetWanted(Current());
  bool abort = !drive_->EnsureBlank(OfCount(Current()), refused_);
  refused_ = false;
  if (abort && !Stopping()) declined = true;
  abort = abort || aborted;
  *outAbort = Bool(abort);
  return S_OK;
}

HRESULT ConsoleObserver::CopyFailed(VARIANT_BOOL* outRetry) {
  if (Stopping() || declined) {
    *outRetry = VARIANT_FALSE;
    return S_OK;
  }
  const bool retry = Ask("  retry the medium? Enter retries, q stops", true);
  if (retry) std::printf("  medium %d again\n", Current());
  *outRetry = Bool(retry && !aborted);
  return S_OK;
}

HRESULT ConsoleObserver::VerifFailed(VARIANT_BOOL* outRetry) {
  if (Stopping()) {
    *outRetry = VARIANT_FALSE;
    return S_OK;
  }
  // A disk's files are not written over unasked: --auto stops its copy there, the session kept, as
  // zvclient copy does; a disc is replaced and burnt again.
  if (automatic_ && !drive_) {
    EndLine();
    Tell("%s\n  (--auto: stop)", kWriteAgain);
    *outRetry = VARIANT_FALSE;
    return S_OK;
  }
  *outRetry = Bool(Ask(kWriteAgain, true) && !aborted);
  return S_OK;
}

HRESULT ConsoleObserver::CopyError(BSTR file, ULONG error, VARIANT_BOOL* outRetry, VARIANT_BOOL* outSkip) {
  EndLine();
  std::fflush(stdout);
  // A file that changed while its medium was written: left off on a yes, else Start fails naming it.
  if (error == static_cast<ULONG>(zvfilecopier::ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED)) {
    if (Stopping()) return S_OK;
    const bool skip = LeaveOffChangedFile(Text(file), automatic_, yes_);
    if (skip) ++leftOff;
    if (outSkip) *outSkip = Bool(skip);
    std::fflush(stdout);
    return S_OK;
  }
  // What the archiver's check found in the sources that no medium holds, each entry on a line
  // ("path<TAB>why"): named as `zvclient copy` names it, and left off on a yes (a dry run plans
  // without it, as a yes does).
  if (error == static_cast<ULONG>(zvfilecopier::ERROR_CHECK_OPEN_FILES_CHECK)) {
    if (Stopping()) return S_OK;
    std::vector<std::string> lines;
    std::istringstream listing(U8(Text(file)));
    for (std::string line; std::getline(listing, line);) lines.push_back(line);
    std::fprintf(stderr, "zvclient: %zu entr%s of the sources cannot go on a medium:\n", lines.size(),
                 lines.size() == 1 ? "y" : "ies");
    for (std::string& line : lines) {
      const std::size_t tab = line.find('\t');
      if (tab != std::string::npos) line.replace(tab, 1, ": ");
      std::fprintf(stderr, "  %s\n", line.c_str());
    }
    const char* them = lines.size() == 1 ? "it" : "them";
    bool skip = true;
    if (dryRun_) {
      std::fprintf(stderr, "  a copy asks whether to copy without %s (left off the media)\n", them);
    } else {
      const std::string question =
          std::string("  y or yes copies without ") + them + " (left off the media), anything else stops";
      skip = automatic_ || yes_ ? AnswerUnasked(question, true, yes_) : AskYes(question);
    }
    if (skip) leftOffAtCheck += lines.size();
    else declined = true;
    if (outSkip) *outSkip = Bool(skip);
    return S_OK;
  }
  std::fprintf(stderr, "  cannot copy %s: error %u (%s)\n", U8(Text(file)).c_str(), static_cast<unsigned>(error),
              U8(zvplatform::SystemMessage(error)).c_str());
  if (Stopping()) return S_OK;
  // --auto neither loses a file nor tries for ever: the copy stops, the file named.
  CopyErrorAnswer answer = CopyErrorAnswer::Stop;
  if (automatic_) Tell("%s\n  (--auto: stop)", kCopyErrorQuestion);
  else answer = copyErrors_.Ask(Text(file), static_cast<unsigned>(error));
  if (Stopping() || answer == CopyErrorAnswer::Stop) {
    // The medium goes no further and is not tried again.
    declined = true;
    archiver_->Abort();
    return S_OK;
  }
  if (outRetry) *outRetry = Bool(answer == CopyErrorAnswer::Retry);
  if (outSkip) *outSkip = Bool(answer == CopyErrorAnswer::Skip);
  return S_OK;
}

HRESULT ConsoleObserver::FileAlreadyExists(BSTR file, VARIANT_BOOL* outOverwrite) {
  if (Stopping()) return S_OK;
  // A no keeps the file on the medium and the copy goes on; the end of the input stops it.
  const bool overwrite = overwrites_.Ask(U8(Text(file)), automatic_, yes_);
  if (!overwrite && InputEnded() && !aborted) {
    declined = aborted = true;
    archiver_->Abort();
  }
  *outOverwrite = Bool(overwrite);
  return S_OK;
}

HRESULT ConsoleObserver::UserMustCloseTray(VARIANT_BOOL*) {
  if (Stopping()) return S_OK;
  EndLine();
  Tell("  close the tray of the writer");
  return S_OK;
}

HRESULT ConsoleObserver::TargetWillBeConvertedToNTFS(VARIANT_BOOL* outContinue) {
  if (Stopping()) return S_OK;
  *outContinue = Bool(AskChange("  the target must be converted to NTFS (its files are kept): Enter converts it, q "
                                "stops",
                                "converted to NTFS", false));
  return S_OK;
}

HRESULT ConsoleObserver::TargetWillBeFormatedInNTFS(VARIANT_BOOL* outContinue) {
  if (Stopping()) return S_OK;
  *outContinue = Bool(AskChange("  the target must be formatted in NTFS and its files are lost: y or yes formats it, "
                                "anything else stops",
                                "formatted in NTFS", true));
  return S_OK;
}

HRESULT ConsoleObserver::RWDiscWillBeFormatted(VARIANT_BOOL* outContinue) {
  if (Stopping()) return S_OK;
  // A disc this copy wrote is never erased.
  if (drive_)
    if (const std::string own = drive_->OwnMedium(); !own.empty()) {
      Tell("  %s holds %s: it is not erased", drive_->Named().c_str(), own.c_str());
      *outContinue = Bool(false);
      return S_OK;
    }
  // The drive and, for a real one, its address: the disc in it is the one erased.
  const std::string disc = drive_ ? drive_->Named() + " holds a written disc: it" : "the rewritable disc";
  *outContinue = Bool(AskChange("  " + disc + " will be erased and its files are lost: y or yes erases it, anything else "
                                "stops",
                                "erased", true));
  return S_OK;
}

HRESULT ConsoleObserver::CopyHasFinished() {
  finished = true;
  return S_OK;
}

HRESULT ConsoleObserver::TargetDeviceNotAvailable() {
  EndLine();
  Tell("  the target is not available");
  Stopping();
  return S_OK;
}

HRESULT ConsoleObserver::DeviceListHasChanged() {
  Stopping();
  return S_OK;
}

}  // namespace zvclient
