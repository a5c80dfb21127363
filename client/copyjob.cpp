// zvclient copy / resume: plans and runs a copy through the copy engine, and answers what the
// engine asks on the terminal. Sections: texts and small helpers; the observer; engine set-up;
// copy; resume.
#include "client/copyjob.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/console.h"
#include "client/copymachine.h"
#include "client/failures.h"
#include "client/sessions.h"
#include "client/sourcelist.h"
#include "filecopier/FCConfig.h"
#include "filecopier/FCObserver.h"
#include "filecopier/FCUtils.h"
#include "filecopier/ZVFileCopier.h"
#include "filecopier/fcresults.h"
#include "foundation/ZVIni.h"
#include "sim/burner.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/reason.h"
#include "win/text.h"

namespace zvclient {

using namespace zvfilecopier;

namespace {

// ---- texts and small helpers

std::u16string SessionRecordPath(const std::u16string& session) {
  return std::u16string(kDatabaseFolder) + u"\\" + session + u".zvclient";
}

// What a resume needs beyond the session database: the target and the disc size, an INI file
// beside the database.
constexpr char16_t kRecordSection[] = u"zvclient";

// The sources and the name's prefix too, so that a session whose planning a kill cut short can
// be planned again.
bool WriteSessionRecord(const std::u16string& session, const CopyOptions& o) {
  zvlib::CZVIni ini;
  bool ok = ini.AddSection(kRecordSection) && ini.AddValue(kRecordSection, u"Target", o.target.c_str()) &&
            ini.AddValue(kRecordSection, u"Medium", zvplatform::Format(u"%u", o.mediumMB).c_str()) &&
            ini.AddValue(kRecordSection, u"Session", o.session.c_str()) &&
            (o.drive.empty() || ini.AddValue(kRecordSection, u"Drive", o.drive.c_str())) &&
            ini.AddValue(kRecordSection, u"Sources", zvplatform::Format(u"%u", unsigned(o.sources.size())).c_str());
  for (std::size_t i = 0; ok && i < o.sources.size(); ++i)
    ok = ini.AddValue(kRecordSection, zvplatform::Format(u"Source%u", unsigned(i + 1)).c_str(), o.sources[i].c_str());
  if (ok && !o.firstDisc.empty())
    ok = ini.AddValue(kRecordSection, u"Disc", zvplatform::Utf8ToUtf16(o.firstDisc).c_str()) &&
         ini.AddValue(kRecordSection, u"DiscSectors", zvplatform::Format(u"%llu", static_cast<unsigned long long>(o.firstDiscSectors)).c_str());
  for (const auto& [medium, identity] : o.written)
    ok = ok && ini.AddValue(kRecordSection, zvplatform::Format(u"Written%d", medium).c_str(),
                            zvplatform::Utf8ToUtf16(identity).c_str());
  return ok && ini.Save(SessionRecordPath(session).c_str());
}

bool ReadSessionRecord(const std::u16string& session, CopyOptions& o) {
  zvlib::CZVIni ini;
  int medium = 0;
  if (!ini.Load(SessionRecordPath(session).c_str()) || !ini.GetString(kRecordSection, u"Target", &o.target) ||
      !ini.GetNumber(kRecordSection, u"Medium", &medium) || medium <= 0)
    return false;
  o.mediumMB = static_cast<unsigned>(medium);
  ini.GetString(kRecordSection, u"Session", &o.session);
  ini.GetString(kRecordSection, u"Drive", &o.drive);
  int count = 0;
  ini.GetNumber(kRecordSection, u"Sources", &count);
  o.sources.clear();
  for (int i = 1; i <= count; ++i) {
    std::u16string source;
    if (ini.GetString(kRecordSection, zvplatform::Format(u"Source%d", i).c_str(), &source) && !source.empty())
      o.sources.push_back(source);
  }
  if (o.sources.size() != static_cast<std::size_t>(count)) o.sources.clear();
  std::u16string disc;
  int sectors = 0;
  if (ini.GetString(kRecordSection, u"Disc", &disc) && ini.GetNumber(kRecordSection, u"DiscSectors", &sectors) && sectors > 0) {
    o.firstDisc = U8(disc);
    o.firstDiscSectors = static_cast<std::uint64_t>(sectors);
  }
  // Media are written in their order: the first missing one ends the list.
  o.written.clear();
  for (int medium = 1;; ++medium) {
    std::u16string identity;
    if (!ini.GetString(kRecordSection, zvplatform::Format(u"Written%d", medium).c_str(), &identity) || identity.empty()) break;
    o.written[medium] = U8(identity);
  }
  return !o.target.empty();
}

// The record, and what a run killed while it saved the record left beside it. True when the record
// was there.
bool DeleteSessionRecord(const std::u16string& session) {
  DeleteFileW((SessionRecordPath(session) + u".tmp").c_str());
  return DeleteFileW(SessionRecordPath(session).c_str());
}

// The names of the sessions whose records lie beside the database, in no order.
std::vector<std::u16string> RecordedSessions() {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((std::u16string(kDatabaseFolder) + u"\\*.zvclient").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return names;
  do {
    const std::u16string file = fd.cFileName;
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(file.substr(0, file.rfind(u'.')));
  } while (FindNextFileW(f, &fd));
  FindClose(f);
  return names;
}

// What lies at `path` as a directory listing shows it, without following a link; false when nothing does.
bool EntryOf(const std::u16string& path, DWORD* attributes) {
  WIN32_FIND_DATAW fd;
  const HANDLE f = FindFirstFileW(path.c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return false;
  FindClose(f);
  *attributes = fd.dwFileAttributes;
  return true;
}

// Why the database cannot be opened at all, in words with the system's code: a link that leads
// nowhere or out of the machine, a folder; "" when it can, or when it is not there yet.
std::string DatabaseUnopenable() {
  const HANDLE file = CreateFileW(kDatabaseFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return "";
  }
  DWORD attributes = 0;
  if (!EntryOf(kDatabaseFile, &attributes)) return "";
  // A link out of the drive is listed as a folder's link: the link first.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return attributes & FILE_ATTRIBUTE_DIRECTORY ? "it is a folder" : "";
  // The open refuses both kinds of link alike; following the link tells them apart.
  std::string host;
  const DWORD followed = zvplatform::HostFileOfPath(kDatabaseFile, &host) ? error : GetLastError();
  if (followed == ERROR_FILE_NOT_FOUND || followed == ERROR_PATH_NOT_FOUND)
    return "it is a link to nothing: " + U8(zvplatform::SystemReason(followed));
  return "it is a link that leads out of the machine: " + U8(zvplatform::SystemReason(error));
}

// The sessions of the database; false, the reason said, when it is damaged or cannot be read:
// nothing is then read from it or written into it.
bool ReadDatabase(std::vector<SessionSummary>* sessions) {
  if (const std::string why = DatabaseUnopenable(); !why.empty()) {
    Complain("the session database %s cannot be opened: %s", U8(kDatabaseFile).c_str(), why.c_str());
    return false;
  }
  std::string error;
  const HRESULT hr = ReadSessions(kDatabaseFile, sessions, &error);
  if (hr == S_OK) return true;
  const std::string file = U8(kDatabaseFile);
  if (hr == ERROR_RESUME_SESSION_DAMAGED)
    Complain("the session database %s is damaged (%s): nothing is read from it or written into it; move it aside and "
             "copy anew (%s)",
             file.c_str(), error.c_str(), Hex(hr).c_str());
  else if (hr == ERROR_SESSION_DATABASE_BUSY)
    Complain("the session database %s is in use by another program (%s) (%s)", file.c_str(), error.c_str(),
             Hex(hr).c_str());
  else
    Complain("cannot read the session database %s: %s", file.c_str(), error.c_str());
  return false;
}

// A failure of the session database as a whole, said with its file.
bool DatabaseFailure(HRESULT hr) {
  return hr == ERROR_SESSION_DATABASE_BUSY || hr == ERROR_RESUME_SESSION_DAMAGED || hr == ERROR_INIT_DBMANAGER;
}

// Why a file that is there cannot be opened for writing ("" when it can): read-only, or refused
// (another user's file, a mode that forbids it), in words with the system's code.
std::string NotWritable(const std::u16string& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) return "is read-only";
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return "";
  }
  // Held by another program is no lasting fault: the engine waits for it. Gone since it was seen
  // (the journal of another copy's transaction, removed as it ends) is none either.
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_FILE_NOT_FOUND) return "";
  return "cannot be opened for writing: " + U8(zvplatform::SystemReason(error));
}

// Why the database cannot take a session's writes, or "": the file, the journal SQLite writes
// beside it for each change, and the folder that takes the journal.
std::string DatabaseNotWritable() {
  DWORD attributes = 0;
  if (!EntryOf(kDatabaseFile, &attributes)) return "";  // made with the first session
  if (const std::string why = NotWritable(kDatabaseFile, attributes); !why.empty())
    return why == "is read-only" ? "the file is read-only" : "it " + why;
  // The journal SQLite makes beside the database: one left there that cannot be written, or a
  // folder of its name, fails the session's first write, which would be said as another failure.
  const std::u16string journal = std::u16string(kDatabaseFile) + u"-journal";
  const std::string named = "its journal " + U8(journal);
  if (EntryOf(journal, &attributes)) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return named + " is a folder";
    if (const std::string why = NotWritable(journal, attributes); !why.empty()) return named + " " + why;
  }
  // A folder that takes no new file fails the same first write.
  const std::u16string probe = std::u16string(kDatabaseFile) + u"-probe";
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  else if (GetLastError() == ERROR_ACCESS_DENIED) return "its folder takes no new file";
  return "";
}

// A copy and a resume write their session: a database that cannot be written is said, with its
// file and why, before anything is copied.
bool DatabaseWritable() {
  const std::string why = DatabaseNotWritable();
  if (why.empty()) return true;
  Complain("the session database %s cannot be written: %s; nothing was copied (%s)", U8(kDatabaseFile).c_str(),
           why.c_str(), Hex(ERROR_INIT_DBMANAGER).c_str());
  return false;
}

// The session's line in the database, if it has one, in `out`; false when the database is refused.
bool FindSession(const std::u16string& name, std::optional<SessionSummary>* out) {
  std::vector<SessionSummary> sessions;
  if (!ReadDatabase(&sessions)) return false;
  out->reset();
  for (const SessionSummary& s : sessions)
    if (s.name == name) *out = s;
  return true;
}

// Removes a session from the database through a fresh engine.
HRESULT PurgeFromDatabase(const std::u16string& name);

// The engine's copy mode that builds an image of each disc before burning it.
constexpr int kCopyModeIso = 0;

// ---- the observer: the terminal side of the engine's events and questions

class Terminal : public FCObserver {
 public:
  Terminal(ZVFileCopier& engine, const ZVDeviceInfo& target, Drive* drive, bool showDiscs)
      : engine_(engine), target_(target), drive_(drive), showDiscs_(showDiscs) {
    progress_.UseRealTime(!Optical());
  }

  int files = 0;
  unsigned long long bytes = 0;
  int media = 0;
  bool stopped = false;
  bool sourceChanged = false;        // the engine's event 15: a resume found a changed source
  std::function<void()> onPlanning;  // called while the copy is planned: the session may exist
  DiscImages images;                 // the discs' images, kept with --keep-images
  std::function<void()> onMedium;    // called as each medium begins, its disc in the drive
  std::function<void(const wstring16& root)> onMediumDone;  // called as each disc is written and verified
  bool automatic = false;            // --auto: nothing is asked
  bool yes = false;                  // --yes: a question that destroys data is answered yes

  void NotifyUser(FCEventEnum event, ProgressSubtypeEnum status) override {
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
      Tell("  %s", drive_->Refusal().c_str());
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

  void ProgressInfo(ProgressTypeEnum type, int progress, UINT64 doneMB, UINT64 totalMB) override {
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

  void FileCopyProgress(const wstring16& source, const wstring16&, UINT64, UINT64, int) override {
    StopAtInterrupt();
    progress_.SetFile(U8(source));
  }

  void FileCopied(const wstring16& file, const wstring16&) override {
    ++files;
    bytes += FileBytes(file);
  }

  void OpticalMediaCreated(const wstring16& root, const wstring16& description, UINT64&) override {
    MediumDone(root, description);
  }
  void DriveMediaCreated(const wstring16& root, const wstring16& description, UINT64, const wstring16&, UINT64&) override {
    MediumDone(root, description);
  }
  void NetworkMediaCreated(const wstring16& path, const wstring16& description, const wstring16&, const wstring16&,
                           UINT64&) override {
    MediumDone(path, description);
  }

  // A medium is done and another follows: the next disc, from the user or by the client.
  void CopyMediaSucceeded(bool& continueCopy) override {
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

  void CheckWaitMediaAbort(bool& abort) override {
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

  // After a stop (Ctrl-C), a medium that the stop cut short is not tried again.
  void CopyFailed(bool& retry) override {
    retry = !stopped && (drive_ && drive_->Automatic() ? true : AskEnter("  retry the medium? Enter retries, q stops"));
    if (retry) std::printf("  medium %d again\n", engine_.GetMediaNumber());
  }
  void VerifFailed(bool& retry) override {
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
  void CopyError(const wstring16& file, DWORD error, bool& retry, bool& skip) override {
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
    else answer = AskAboutCopyError(kCopyErrorQuestion);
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
  // A file of the medium that the copy would replace: kept unless the user says y or yes (or --yes
  // with --auto). The end of the input stops the copy, as at every question.
  void FileAlreadyExists(const wstring16& file, bool& overwrite) override {
    StopAtInterrupt();
    overwrite = false;
    if (stopped) return;
    EndLine();
    overwrite = overwrites_.Ask(U8(file), automatic, yes);
    if (!overwrite && (InputEnded() || Interrupted())) Stop();
    std::fflush(stdout);
  }
  void RWDiscWillBeFormatted(bool& go) override {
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

  void EndLine() { progress_.EndLine(); }
  void EngineEnding() { ending_ = true; }

  // At the end of the run: the images this run left in the engine's folder, said with their sizes.
  void SayImagesLeft() {
    EndLine();
    images.SayLeft();
  }

  // Ctrl-C only sets a flag: the copy is cancelled from the next callback, on this thread (a
  // question asked meanwhile reads it as a stop), and again from every callback after it, since a
  // target clears the request as it begins a medium.
  void StopAtInterrupt() {
    if (ending_ || cancelling_ || !Interrupted()) return;
    if (!stopped) {
      stopped = true;
      EndLine();
      Tell("  (%s: stopping)", InterruptName());
    }
    Stop();
  }

  // The user stopped at a question: the copy is cancelled.
  void Stop() {
    stopped = true;
    // The cancel itself may call back (the drive unlocked): not cancelled again from within.
    cancelling_ = true;
    engine_.Cancel();
    cancelling_ = false;
  }

 private:
  bool Optical() const { return target_.m_Type == DEVICE_TYPE_OPTICAL_DEVICE; }
  int Count() const { return engine_.GetCurrentMediaCount(); }
  std::string OfCount() const {
    return "medium " + std::to_string(engine_.GetMediaNumber()) + " of " + std::to_string(Count());
  }
  std::string Where() const {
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

  // Why a real drive's readback file held no disc to verify: ": discs/G.iso holds …", or "".
  std::string ReadbackProblem() const {
    if (!drive_) {
      // A disk's verification names the file whose copy is unlike it now: its same size and time
      // hid a change while it was copied, or the medium holds it wrong.
      const ZVITarget* target = engine_.m_TargetDevice ? engine_.m_TargetDevice->GetTargetInterface() : nullptr;
      if (!target || target->m_DifferingFile.empty()) return "";
      return ": " + U8(target->m_DifferingFile) +
             " is unlike its copy on the medium (changed while it was copied, or written wrong)";
    }
    if (!drive_->Real()) return "";
    const std::string why = zvsim::BurnerReadbackProblem(drive_->Letter());
    return why.empty() ? "" : ": " + why;
  }

  void MediumDone(const wstring16& root, const wstring16& description) {
    EndLine();
    ++media;
    std::printf("  medium %d written%s: %s (%s)\n", engine_.GetMediaNumber(),
                engine_.Config().VerifMode ? " and verified" : "", U8(root).c_str(), U8(description).c_str());
    if (showDiscs_ && Optical()) PrintFolders(root);
    if (Optical()) images.Done(description);
    if (onMediumDone) onMediumDone(root);
    std::fflush(stdout);
  }

  // The ISO copy mode builds each disc's image in a temporary folder, which the engine finds (its
  // setting, else its folder finder) as it begins the medium: asked the same way, it answers the
  // same folder, before the image takes any room.
  void NoteImageFolder() {
    std::u16string folder, name;
    ImageOfMedium(&folder, &name);
    images.Begin(folder, name.empty() ? std::vector<std::u16string>{} : std::vector<std::u16string>{name});
  }
  // The folder and the volume name of the image the medium is built into; none outside the ISO mode.
  void ImageOfMedium(std::u16string* folder, std::u16string* name) {
    folder->clear();
    name->clear();
    if (!Optical() || engine_.Config().CopyModeEnum != kCopyModeIso) return;
    *folder = engine_.Config().TargetCopyText;
    ZVITarget* target = engine_.m_TargetDevice ? engine_.m_TargetDevice->GetTargetInterface() : nullptr;
    if (folder->empty() && engine_.GetTmpFolderFinder() && target)
      engine_.GetTmpFolderFinder()->FindTmpFolder(static_cast<ULONGLONG>(target->m_MediaSizeMB), *folder);
    // The medium's volume name, as the engine numbers it, names its image.
    *name = engine_.m_VolumeName;
    if (Count() > 1 && engine_.Config().NumberVolumeNames)
      *name += u"_" + zvplatform::Utf8ToUtf16(std::to_string(engine_.GetMediaNumber()));
  }
  // Removes the image of the medium that an earlier try left where it takes the room of the
  // pseudo-disc refused for it: the build writes it anew. True when removed.
  bool RemoveLeftImage() {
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

  ZVFileCopier& engine_;
  ZVDeviceInfo target_;
  Drive* drive_;
  bool showDiscs_;
  ProgressLine progress_{isatty(STDOUT_FILENO) != 0};
  OverwriteQuestion overwrites_;
  bool refused_ = false;  // the engine refused the disc in the drive
  std::string saidWait_;  // what a real drive waits for, as said last
  bool ending_ = false;   // the engine is being torn down
  bool cancelling_ = false;
};

// ---- engine set-up

constexpr int kPrimoSDK = 2, kRecDev = 4, kCL = 8, kBurnModule = 16;
constexpr LONGLONG kAnyMedium = 4;  // a source element may go on any medium
constexpr int kNetworkPathParameter = 0;
constexpr int kCustomMediaSizeParameter = 22;
constexpr char16_t kVolumeName[] = u"ZVBACKUP";  // the media are ZVBACKUP_1, ZVBACKUP_2...
constexpr LONGLONG kLargestMediumMB = 999999;     // as --medium takes it

FCConfig ConfigFor() {
  FCConfig c;
  c.AllowNetwork = true;
  // A machine that names real drives burns them with the libburn module, also after a failed disc:
  // no other engine reaches them.
  const bool real = !zvsim::ListBurners().empty();
  c.Primary = real ? kBurnModule : kPrimoSDK;
  c.Secondary = kRecDev;
  c.Failover = real ? kBurnModule : kCL;
  // Keep the engine in use whatever disc is loaded.
  c.CD_default = c.DVD_default = c.DVDDL_default = c.BD_default = c.RW_default = c.Custom_default = -1;
  c.VerifMode = 1;
  c.NumberVolumeNames = true;
  c.DatabaseLocation = kDatabaseFile;
  return c;
}

bool IsUnc(const std::u16string& t) { return t.size() > 2 && t[0] == u'\\' && t[1] == u'\\'; }
bool Same(const std::u16string& a, const char16_t* b) { return zvplatform::ToLower(a) == b; }
bool NamesOptical(const std::u16string& t) { return Same(t, u"cd") || Same(t, u"dvd"); }

// The device the target text names: its index in the engine's list, or -1.
int FindDevice(ZVFileCopier& engine, const std::u16string& target, ZVDeviceInfo& out) {
  const ULONG count = engine.GetDeviceCount();
  for (ULONG i = 0; i < count; ++i) {
    ZVDeviceInfo info;
    if (FAILED(engine.GetDeviceInfo(i, info))) continue;
    bool match = false;
    if (NamesOptical(target)) match = info.m_Type == DEVICE_TYPE_OPTICAL_DEVICE;
    else if (Same(target, u"share") || IsUnc(target)) match = info.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE;
    else if ((target.size() == 2 && target[1] == u':') || target.size() == 1)
      match = info.m_DeviceLetter && zvplatform::ToUpper(std::u16string(1, info.m_DeviceLetter)) ==
                                         zvplatform::ToUpper(target.substr(0, 1));
    if (match) {
      out = info;
      return static_cast<int>(i);
    }
  }
  return -1;
}

// After a target that is not there, on standard error with the failure: each target by the name
// --to takes (the network entry as "share", with the share a copy writes to), then the real drives
// that have no writer, with why.
void ListDevices(ZVFileCopier& engine) {
  std::fprintf(stderr, "targets of this machine:\n");
  std::vector<char16_t> optical;
  for (ULONG i = 0; i < engine.GetDeviceCount(); ++i) {
    ZVDeviceInfo info;
    if (FAILED(engine.GetDeviceInfo(i, info))) continue;
    if (info.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE) {
      std::fprintf(stderr, "  share: network   %s\n", U8(kDefaultShare).c_str());
      continue;
    }
    static const char* kKinds[] = {"optical", "disk", "USB disk", "network"};
    const char* kind = info.m_Type >= 0 && info.m_Type <= 3 ? kKinds[info.m_Type] : "?";
    if (info.m_Type == DEVICE_TYPE_OPTICAL_DEVICE) optical.push_back(zvplatform::ToUpper(info.m_DeviceLetter));
    std::fprintf(stderr, "  %c: %-9s %s\n", info.m_DeviceLetter ? char(info.m_DeviceLetter) : '-', kind, U8(info.m_Name).c_str());
  }
  std::fputs(UnusableBurnerLines([&](char16_t letter) {
               return std::find(optical.begin(), optical.end(), letter) != optical.end();
             }).c_str(),
             stderr);
}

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
  void SayImagesLeft() {
    if (terminal_) terminal_->SayImagesLeft();
  }

  // Initialize, observer, target selection.
  bool SetUp() {
    std::string error;
    if (!MakeFolders(kDatabaseFolder, &error)) {
      Complain("%s", error.c_str());
      return false;
    }
    engine_.SessionDatabase().SetBusyNotice(SayDatabaseWait);
    HRESULT hr = engine_.Initialize(ConfigFor());
    if (FAILED(hr)) return Failed("Initialize", hr);
    const std::u16string& wanted = options_.drive.empty() ? options_.target : options_.drive;
    index_ = FindDevice(engine_, wanted, target_);
    if (index_ < 0) {
      Complain("no target \"%s\" on this machine", U8(wanted).c_str());
      ListDevices(engine_);
      return false;
    }
    optical_ = target_.m_Type == DEVICE_TYPE_OPTICAL_DEVICE;
    if (optical_) options_.drive = std::u16string(1, target_.m_DeviceLetter) + u":";
    // A real drive's blank disc has the size its engine reads from it (libburn's reckoning).
    if (optical_ && options_.mediumOfRealDisc && target_.m_Capacity > 0 &&
        zvsim::BurnerAddress(target_.m_DeviceLetter, nullptr) == zvsim::Result::Ok)
      options_.mediumMB = static_cast<unsigned>(std::min<LONGLONG>(target_.m_Capacity, kLargestMediumMB));
    if (optical_) {
      // The simulated discs are small; the other targets take the whole copy on one medium.
      GenericParam size;
      size.SetInt(static_cast<int>(options_.mediumMB));
      if (FAILED(hr = engine_.SetConfigParameter(kCustomMediaSizeParameter, size))) return Failed("SetConfigParameter", hr);
    }
    if (optical_) {
      drive_ = std::make_unique<Drive>(target_.m_DeviceLetter, options_.mediumMB, options_.automatic);
      drive_->SetYes(options_.yes);
      // The engine's target for the drive, as it is at the call (a failover replaces it).
      drive_->SetEngine(
          [this] {
            ZVDevice* device = engine_.m_TargetDevice;
            if (!device || FAILED(device->RefreshInfo())) return 0;
            return static_cast<int>(device->m_Info.m_MediaStatus);
          },
          [this] {
            ZVITarget* target = engine_.m_TargetDevice ? engine_.m_TargetDevice->GetTargetInterface() : nullptr;
            return target && SUCCEEDED(target->EraseMedium());
          });
      zvsim::MediumKind kind;
      if (!options_.firstDisc.empty() && zvsim::KindFromName(options_.firstDisc, &kind))
        drive_->SetFirstMedium(static_cast<int>(kind), options_.firstDiscSectors);
    }
    if (drive_) drive_->SetSessionMedia(&options_.written);
    terminal_ = std::make_unique<Terminal>(engine_, target_, drive_.get(), options_.showDiscs);
    terminal_->automatic = options_.automatic;
    terminal_->yes = options_.yes;
    terminal_->images.Keep(options_.keepImages);
    if (FAILED(hr = engine_.SetObserver(terminal_.get()))) return Failed("SetObserver", hr);
    if (FAILED(hr = engine_.SelectTargetDevice(static_cast<DWORD>(index_)))) return Failed("SelectTargetDevice", hr);
    engine_.m_VolumeName = kVolumeName;
    if (target_.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE) {
      GenericParam path;
      path.SetString(IsUnc(options_.target) ? options_.target.c_str() : kDefaultShare);
      if (FAILED(hr = engine_.SetTargetParameter(kNetworkPathParameter, path))) return Failed("SetTargetParameter", hr);
      target_.m_NetworkPath = path.GetText();
    }
    return true;
  }

  // For a disc target, a blank disc in the drive for the medium `what`; `step` the engine's step
  // that would otherwise refuse a drive another copy holds.
  bool FirstDisc(const std::string& what, const char* step) {
    if (!optical_) return true;
    // The disc in a drive that another copy holds is that copy's: nothing is swapped or erased.
    if (const HRESULT held = engine_.HoldTarget(); FAILED(held)) return Failed(step, held);
    if (!drive_->EnsureBlank(what)) {
      if (!drive_->Declined()) Complain("no blank disc in %c:", char(target_.m_DeviceLetter));
      return false;
    }
    engine_.GetDeviceInfo(static_cast<std::size_t>(index_), target_);  // the disc just loaded
    return true;
  }

  // The plan as the engine's planner makes it of the sources, said before a disc is asked for:
  // how many media, of what kind, how much on each.
  // A disk takes the copy as one medium: sources it has no room for are said here, with both sizes,
  // as Check says them; a file that no medium takes too, before any disc is asked for. Another
  // cause the planner meets fails here with --dry-run; a copy finds it in Prepare, which says it
  // as it always has.
  bool SayPlan() {
    // A dry run names what Check would name in the sources and plans without it, as a yes at the
    // check copies.
    if (options_.dryRun) {
      std::u16string clash;
      if (FAILED(engine_.FindUnfitSources(clash)) && !engine_.GetUnfitSources().empty()) {
        const std::vector<std::u16string> unfit = SayUnfitSources();
        std::fprintf(stderr, "  a copy asks whether to copy without %s (left off the media)\n",
                     unfit.size() == 1 ? "it" : "them");
        engine_.SkipSources(unfit);
      }
    }
    if (!optical_ && engine_.MeasureTargetSpace() == ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET)
      return Failed("CheckCopyIntegrity", ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET);
    DWORD count = 0;
    const HRESULT hr = engine_.EstimateMediaCount(optical_ ? LONGLONG(options_.mediumMB) : -1, count);
    if (hr == ERROR_SOURCE_FILE_LARGER_THAN_MEDIUM || hr == kFileTooLargeForADisc) return Failed("EstimateMediaCount", hr);
    // The rest of the check that needs no disc, as the run's check follows its plan: a dry run ends
    // as the run would.
    if (options_.dryRun) {
      if (const HRESULT checked = engine_.CheckPlaces(optical_); FAILED(checked))
        return Failed("CheckCopyIntegrity", checked);
    }
    if (FAILED(hr)) return !options_.dryRun || Failed("EstimateMediaCount", hr);
    // Nothing left to put on a medium (every source left off): the run's plan fails there.
    if (options_.dryRun && count == 0) return Failed("Prepare", ERROR_PREPARE_SPAN_RETURN0);
    unsigned long long bytes = 0;
    for (const std::u16string& source : options_.sources) bytes += BytesBelow(source);
    zvclient::SayPlan(target_.m_Type, static_cast<long>(count), options_.mediumMB, "CD or DVD", Megabytes(bytes),
                      TargetText());
    return true;
  }

  int Copy() {
    const auto start = std::chrono::steady_clock::now();
    if (!SetUp()) return kExitFailed;
    options_.sources = SourcesCopiedOnce(options_.sources);
    for (const std::u16string& source : options_.sources) {
      std::u16string destination = u"\\";
      if (IsFolder(source)) {
        std::u16string path = source;
        while (path.size() > 3 && path.back() == u'\\') path.pop_back();
        destination += path.substr(path.find_last_of(u"\\:") + 1);
      }
      const HRESULT hr = engine_.AddElement(source.c_str(), destination.c_str(), kAnyMedium);
      if (FAILED(hr)) {
        Complain("cannot add %s: %s (%s)", U8(source).c_str(), Meaning(hr, U8(source)).c_str(),
                    Hex(hr).c_str());
        return kExitFailed;
      }
    }
    if (!options_.session.empty()) engine_.SetSessionName(options_.session.c_str());
    if (!SayPlan()) return kExitFailed;
    if (options_.dryRun) {
      std::printf("%s\n", kDryRunDone);
      return kExitDone;
    }
    if (!FirstDisc("medium 1", "CheckCopyIntegrity")) return Declined() ? StoppedBeforeCopy() : kExitFailed;
    HRESULT hr = engine_.CheckCopyIntegrity();
    if (hr == ERROR_CHECK_OPEN_FILES_CHECK && !engine_.GetUnfitSources().empty()) {
      if (!SkipUnfitSources()) return StoppedBeforeCopy();
      hr = engine_.CheckCopyIntegrity();
    }
    if (FAILED(hr)) return Fail("CheckCopyIntegrity", hr);
    for (;;) {
      // The record goes beside the session as soon as the session exists, so that a copy killed
      // while it is planned can be resumed or dropped by its name.
      terminal_->onPlanning = [this, recorded = false]() mutable {
        const std::u16string name = engine_.SessionDatabase().GetCurrentSessionName();
        if (!recorded && !name.empty()) recorded = WriteSessionRecord(name, options_);
      };
      hr = engine_.Prepare();
      terminal_->onPlanning = nullptr;
      if (terminal_->stopped || Interrupted()) return StoppedBeforeCopy();
      // A disc taken out after it was accepted, before the plan judged it, is waited for again as
      // one taken out a moment earlier is; the session begun for it goes.
      if (!FAILED(hr) || !optical_ || !drive_->Empty()) break;
      DropCurrentSession();
      if (!FirstDisc("medium 1", "Prepare")) return Declined() ? StoppedBeforeCopy() : kExitFailed;
    }
    if (FAILED(hr)) {
      // A copy that could not be planned leaves no session to resume.
      Failed("Prepare", hr);
      DropCurrentSession();
      return kExitFailed;
    }
    const std::u16string session = engine_.SessionDatabase().GetCurrentSessionName();
    WriteSessionRecord(session, options_);
    terminal_->onMedium = [this, session] { RecordFirstDisc(session); };
    terminal_->onMediumDone = [this, session](const wstring16& root) { RecordWrittenDisc(session, root); };
    std::string each;
    for (const unsigned long long bytes : PlannedMediaBytes(kDatabaseFile, session))
      each += (each.empty() ? "" : ", ") + Megabytes(bytes);
    const int count = engine_.GetCurrentMediaCount();
    std::printf("planned: session %s, %d medi%s (%s)\n", U8(session).c_str(), count, count == 1 ? "um" : "a",
                each.c_str());
    std::fflush(stdout);
    hr = engine_.StartCopy();
    return Finish(hr, session, start);
  }

  // `written`: the session's every medium is written, which the resume closes without a disc.
  int Resume(const std::u16string& session, bool written) {
    const auto start = std::chrono::steady_clock::now();
    if (!SetUp() || (!written && !FirstDisc("the next medium", "Resume"))) {
      if (!Declined()) return kExitFailed;
      Complain("stopped before the copy began: nothing was copied to %s; the session stays open: zvclient resume %s",
                  TargetText().c_str(), U8(session).c_str());
      return kExitStopped;
    }
    std::printf("resuming session %s onto %s\n", U8(session).c_str(), TargetText().c_str());
    std::fflush(stdout);
    HRESULT hr = engine_.Resume(session.c_str());
    if (FAILED(hr)) {
      terminal_->EndLine();
      if (terminal_->stopped) return Stopped(session);
      if (terminal_->sourceChanged || hr == E_FAIL) {
        const std::vector<std::string> changed = ChangedSources(kDatabaseFile, session);
        if (!changed.empty()) return SourcesChanged(session, changed);
      }
      // A source of a written medium that is gone cannot be taken back into the session's sources.
      const std::u16string& failed = engine_.FailedSource();
      Failed("Resume", hr,
             hr == ERROR_SESSION_DATABASE_BUSY ? Subject(hr)
             : hr == ERROR_RESUME_FAILED_TO_RELOAD_SOURCE && !failed.empty() ? U8(session) + ": " + ChangedSourceSubject(failed)
                                                                            : U8(session));
      if (hr == ERROR_RESUME_SESSION_NOT_FOUND || hr == ERROR_RESUME_TOTAL_MEDIA_COUNT_ZERO ||
          hr == ERROR_RESUME_NO_MORE_FILE_TO_COPY || hr == ERROR_RESUME_SESSION_DAMAGED)
        std::fprintf(stderr, "  zvclient resume %s --drop removes it\n", U8(session).c_str());
      return kExitFailed;
    }
    if (written)
      std::printf("plan: each of the %d media is written: the session is closed\n", engine_.GetCurrentMediaCount());
    else
      std::printf("plan: medium %d of %d is next\n", engine_.GetMediaNumber(), engine_.GetCurrentMediaCount());
    terminal_->onMedium = [this, session] { RecordFirstDisc(session); };
    terminal_->onMediumDone = [this, session](const wstring16& root) { RecordWrittenDisc(session, root); };
    hr = engine_.StartResumedSession();
    return Finish(hr, session, start);
  }

 private:
  // The user stopped at the question for the first disc.
  bool Declined() const { return drive_ && drive_->Declined(); }

  // Each written disc's volume identity goes into the session's record, so that a resume knows the
  // session's own media when one is put back.
  void RecordWrittenDisc(const std::u16string& session, const wstring16& root) {
    const std::string identity = VolumeIdentity(root);
    if (identity.empty() || !optical_) return;
    options_.written[engine_.GetMediaNumber()] = identity;
    WriteSessionRecord(session, options_);
  }

  // The first medium's disc goes into the session's record, so that a resume asks for its kind.
  void RecordFirstDisc(const std::u16string& session) {
    int kind = 0;
    std::uint64_t sectors = 0;
    if (!options_.firstDisc.empty() || !drive_ || !drive_->FirstMedium(&kind, &sectors)) return;
    options_.firstDisc = zvsim::KindName(static_cast<zvsim::MediumKind>(kind));
    options_.firstDiscSectors = sectors;
    WriteSessionRecord(session, options_);
  }

  // What the check found in the sources that no medium holds is said, and left out only on the
  // user's word (--yes answers it; --auto alone stops). False when the copy stops.
  bool SkipUnfitSources() {
    const std::vector<std::u16string> paths = SayUnfitSources();
    const std::string question =
        "  y or yes copies without " + std::string(paths.size() == 1 ? "it" : "them") + " (left off the media), anything else stops";
    if (!(options_.automatic || options_.yes ? AnswerUnasked(question, true, options_.yes) : AskYes(question))) return false;
    leftOff_ = engine_.SkipSources(paths);
    return true;
  }

  // Names on standard error, each with its reason, what the check found in the sources that no
  // medium holds; answers their paths.
  std::vector<std::u16string> SayUnfitSources() {
    const std::vector<ZVFileCopier::UnfitSource>& unfit = engine_.GetUnfitSources();
    terminal_->EndLine();
    std::fflush(stdout);
    std::fprintf(stderr, "zvclient: %zu entr%s of the sources cannot go on a medium:\n", unfit.size(),
                 unfit.size() == 1 ? "y" : "ies");
    std::vector<std::u16string> paths;
    for (const ZVFileCopier::UnfitSource& u : unfit) {
      std::fprintf(stderr, "  %s: %s\n", U8(FCUtils::ShownPath(u.path)).c_str(), U8(u.why).c_str());
      paths.push_back(u.path);
    }
    return paths;
  }

  std::string TargetText() const {
    if (target_.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE) return U8(target_.m_NetworkPath);
    return std::string(1, char(target_.m_DeviceLetter)) + ": " + U8(target_.m_Name);
  }

  bool Failed(const char* what, HRESULT hr, const std::string& subject = "") {
    if (terminal_) terminal_->EndLine();
    PrintFailure(what, hr, subject.empty() ? Subject(hr) : subject);
    return false;
  }

  // The file or device a failure concerns, as far as the client can tell.
  std::string Subject(HRESULT hr) const {
    if (DatabaseFailure(hr)) return U8(kDatabaseFile);
    if (hr == ERROR_SOURCE_FILE_LARGER_THAN_MEDIUM || hr == kFileTooLargeForADisc)
      return LargerThanMediumSubject(options_.sources, optical_ ? LONGLONG(options_.mediumMB) : engine_.GetMediaSize());
    if (hr == ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET) {
      const ZVFileCopier::TargetSpace::Figures f = engine_.GetTargetSpace().InMegabytes();
      return U8(f.needed) + " MB needed (" + U8(f.sources) + " MB of sources and " + U8(f.margin) + " MB kept free), " +
             U8(f.room) + " MB free on " + TargetText();
    }
    // The entries the engine's check named, when it named them.
    if ((hr == kNamesOnOneNameOfADisc || hr == ERROR_SOURCE_INSIDE_ANOTHER ||
         hr == kTargetEntryOfOtherKind) && !engine_.FailedSource().empty())
      return U8(engine_.FailedSource());
    if (const std::optional<std::string> source = SourceSubject(hr, options_.sources)) return *source;
    return index_ < 0 ? "" : TargetText();
  }

  int StoppedBeforeCopy() {
    terminal_->EndLine();
    Complain("stopped before the copy began: nothing was copied to %s", TargetText().c_str());
    DropCurrentSession();
    return kExitStopped;
  }

  void DropCurrentSession() {
    const std::u16string session = engine_.SessionDatabase().GetCurrentSessionName();
    if (session.empty()) return;
    // A plan made whole leaves the engine ready to copy, a state that purges nothing: its
    // database then drops the session.
    if (FAILED(engine_.PurgeSession(session.c_str()))) engine_.SessionDatabase().PurgeSession(session);
    DeleteSessionRecord(session);
  }

  int SourcesChanged(const std::u16string& session, const std::vector<std::string>& changed) {
    Complain("the session %s cannot go on: %s changed since the copy was planned:", U8(session).c_str(),
                changed.size() == 1 ? "a source" : (std::to_string(changed.size()) + " sources").c_str());
    for (const std::string& line : changed) std::fprintf(stderr, "  %s\n", line.c_str());
    std::fprintf(stderr, "  put %s back as it was and resume again, or drop the session (zvclient resume %s --drop) and copy "
                "anew\n",
                changed.size() == 1 ? "it" : "them", U8(session).c_str());
    return kExitFailed;
  }

  int Fail(const char* what, HRESULT hr) {
    Failed(what, hr);
    return kExitFailed;
  }

  int Stopped(const std::u16string& session) {
    const int written = engine_.GetMediaNumber() - 1;
    if (written > 0)
      Complain("stopped after medium %d of %d; the session stays open: zvclient resume %s", written,
                  engine_.GetCurrentMediaCount(), U8(session).c_str());
    else
      Complain("stopped before medium 1 of %d was whole; the session stays open: zvclient resume %s",
                  engine_.GetCurrentMediaCount(), U8(session).c_str());
    return kExitStopped;
  }

  int Finish(HRESULT hr, const std::u16string& session, std::chrono::steady_clock::time_point start) {
    terminal_->EndLine();
    const bool finished = engine_.GetState() == GetFCState(FC_STATE_FINISHED);
    if (SUCCEEDED(hr) && !finished) return Stopped(session);
    // A medium that a stop cut short fails: the stop is what happened.
    if (FAILED(hr) && terminal_->stopped) return Stopped(session);
    if (FAILED(hr)) {
      // A source changed since the plan is the subject, not the target.
      const std::string subject = DatabaseFailure(hr) ? U8(kDatabaseFile)
                                  : hr == ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED && !engine_.FailedSource().empty()
                                      ? ChangedSourceSubject(engine_.FailedSource())
                                  : hr == ERROR_LEFT_OFF_COPY_STAYS && !engine_.FailedSource().empty()
                                      ? U8(FCUtils::ShownPath(engine_.FailedSource())) + " on " + TargetText()
                                      : TargetText() + (drive_ ? drive_->BusyNote() : std::string());
      Complain("the copy failed: %s (%s); the session stays open: zvclient resume %s", Meaning(hr, subject).c_str(),
               Hex(hr).c_str(), U8(session).c_str());
      return kExitFailed;
    }
    // A resume that finishes leaves the status the session had while copying (or before, when it
    // never began): it is marked complete, as a copy that finishes is, so that no listing takes it
    // for one to go on with.
    engine_.SessionDatabase().SetSessionStatus(kSessionStatusDone);
    DeleteSessionRecord(session);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("zvclient: copy complete\n");
    // A resume writes the media left: those of this run are told apart from the whole.
    const int count = engine_.GetCurrentMediaCount();
    const std::string thisRun = terminal_->media == 0 ? " (each written before this run)"
                                : terminal_->media < count
                                    ? " (" + std::to_string(terminal_->media) + " written in this run)"
                                    : std::string();
    std::printf("  media:    %d of %d%s, on %s\n", count, count, thisRun.c_str(), TargetText().c_str());
    std::printf("  files:    %d\n", terminal_->files);
    std::printf("%s", LeftOffLine(leftOff_, engine_.GetLeftOffCount(), engine_.GetKeptEarlierCount()).c_str());
    if (const ULONG skipped = engine_.GetSkippedCount())
      std::printf("  skipped:  %lu, not copied (the log %s%s names them)\n", static_cast<unsigned long>(skipped),
                  LogFile().c_str(), OnHost(zvplatform::Utf8ToUtf16(LogFile())).c_str());
    std::printf("  bytes:    %llu (%s)\n", terminal_->bytes, Megabytes(terminal_->bytes).c_str());
    std::printf("  time:     %.1f s\n", seconds);
    std::printf("  session:  %s in %s\n", U8(session).c_str(), U8(kDatabaseFile).c_str());
    return kExitDone;
  }

  CopyOptions options_;
  std::unique_ptr<Drive> drive_;
  std::unique_ptr<Terminal> terminal_;  // declared before the engine: it hears the engine's last events
  ZVFileCopier engine_;
  ZVDeviceInfo target_;
  int index_ = -1;
  bool optical_ = false;
  ULONG leftOff_ = 0;  // the sources' entries that the user let the check leave out
};

HRESULT PurgeFromDatabase(const std::u16string& name) {
  ZVFileCopier engine;
  HRESULT hr = engine.Initialize(ConfigFor());
  if (SUCCEEDED(hr)) hr = engine.PurgeSession(name.c_str());
  return hr;
}

}  // namespace

int RunCopy(const CopyOptions& options) {
  // A copy writes its session into the database: never into a damaged one.
  std::vector<SessionSummary> sessions;
  if (!ReadDatabase(&sessions) || !DatabaseWritable()) return kExitFailed;
  RemoveFilesOfEndedRuns();
  int code;
  {
    Job job(options);
    code = job.Copy();
    job.SayImagesLeft();
  }
  RemoveRunFiles();
  return code;
}

int RunResume(const std::u16string& sessionName, const CopyOptions& given) {
  CopyOptions options;
  const bool recorded = ReadSessionRecord(sessionName, options);
  // A session whose planning was cut short (a kill while the copy was planned) holds no plan, or
  // is not in the database at all when the kill undid its first writes: it is planned again from
  // the sources its record names, as a new session.
  std::optional<SessionSummary> summary;
  if (!FindSession(sessionName, &summary) || !DatabaseWritable()) return kExitFailed;
  // A copy killed after it closed its session and before it removed the session's record: the
  // record goes, the session stays as it is.
  if (summary && summary->Complete() && summary->media == 0) {
    if (!DeleteSessionRecord(sessionName)) {
      Complain("the session %s is complete: nothing is left to resume", U8(sessionName).c_str());
      return kExitFailed;
    }
    std::printf("zvclient: the session %s is complete: every medium was written; its record is removed\n",
                U8(sessionName).c_str());
    return kExitDone;
  }
  // A copy killed after its session was made and before its record was written: no plan, and
  // nothing says what the plan was made of.
  if (summary && !summary->Planned() && !recorded) {
    Complain("the session %s was never planned and has no record of its sources: nothing can go on with it; "
             "zvclient resume %s --drop removes it",
             U8(sessionName).c_str(), U8(sessionName).c_str());
    return kExitFailed;
  }
  if ((!summary || !summary->Planned()) && recorded) {
    if (options.sources.empty()) {
      Complain("the session %s was never planned and its record names no sources: zvclient resume %s --drop removes it",
                  U8(sessionName).c_str(), U8(sessionName).c_str());
      return kExitFailed;
    }
    if (!given.target.empty()) {
      options.target = given.target;
      options.mediumMB = given.mediumMB;
      options.drive.clear();
    }
    options.automatic = given.automatic;
    options.yes = given.yes;
    options.showDiscs = given.showDiscs;
    options.keepImages = given.keepImages;
    std::printf("zvclient: the session %s was never planned (its planning was cut short): it is planned again "
                "from its sources\n",
                U8(sessionName).c_str());
    if (const HRESULT hr = summary ? PurgeFromDatabase(sessionName) : S_OK; FAILED(hr)) {
      PrintFailure("PurgeSession", hr, U8(sessionName));
      return kExitFailed;
    }
    DeleteSessionRecord(sessionName);
    return RunCopy(options);
  }
  if (!given.target.empty()) {
    options.target = given.target;
    options.mediumMB = given.mediumMB;
    options.drive.clear();
  } else if (!recorded) {
    if (summary)
      Complain("the session %s has no record of its target: zvclient resume %s --to TARGET [--medium MB] "
                  "goes on with it, --drop removes it\n",
                  U8(sessionName).c_str(), U8(sessionName).c_str());
    else
      Complain("no open session %s on this machine (zvclient resume lists them)", U8(sessionName).c_str());
    return kExitFailed;
  }
  options.automatic = given.automatic;
  options.yes = given.yes;
  options.showDiscs = given.showDiscs;
  options.keepImages = given.keepImages;
  RemoveFilesOfEndedRuns();
  int code;
  {
    Job job(options);
    code = job.Resume(sessionName, summary && summary->Planned() && summary->next < 0);
    job.SayImagesLeft();
  }
  RemoveRunFiles();
  return code;
}

int ListSessions() {
  std::vector<SessionSummary> sessions;
  if (!ReadDatabase(&sessions)) return kExitFailed;
  // The records beside the database: of complete sessions (a kill before the record went), and of
  // sessions the database does not hold (a kill that undid their first writes).
  std::vector<std::pair<std::u16string, bool>> recordOnly;  // the name, and whether its session is complete
  for (const std::u16string& name : RecordedSessions()) {
    const auto held = std::find_if(sessions.begin(), sessions.end(), [&](const SessionSummary& s) { return s.name == name; });
    if (held == sessions.end() || (held->Complete() && held->media == 0))
      recordOnly.emplace_back(name, held != sessions.end());
  }
  std::sort(recordOnly.begin(), recordOnly.end());
  int open = static_cast<int>(recordOnly.size());
  for (const SessionSummary& s : sessions) open += !s.Complete();
  if (open == 0) {
    std::printf("no session to resume in %s\n", U8(kDatabaseFile).c_str());
    return kExitDone;
  }
  std::printf("sessions in %s:\n", U8(kDatabaseFile).c_str());
  auto onto = [](const CopyOptions& recorded) {
    return "onto " + U8(recorded.target) +
           (NamesOptical(recorded.target) ? " (discs of " + std::to_string(recorded.mediumMB) + " MB)" : std::string());
  };
  for (const SessionSummary& s : sessions) {
    if (s.Complete()) continue;  // nothing to resume
    CopyOptions recorded;
    const bool record = ReadSessionRecord(s.name, recorded);
    std::string where = record ? onto(recorded) : "no record of its target (--to TARGET)";
    std::string state;
    if (!s.Planned() && !record) {
      std::printf("  %-24s not planned and no record of its sources: only --drop removes it\n", U8(s.name).c_str());
      continue;
    }
    if (!s.Planned()) {
      state = !recorded.sources.empty() ? "not planned (resume plans it again)" : "not planned";
    } else if (s.next > 0) {
      const std::string of = " of " + std::to_string(s.media) + " left";
      state = s.next == s.media ? "medium " + std::to_string(s.next) + of
                                : "media " + std::to_string(s.next) + " to " + std::to_string(s.media) + of;
      if (s.status == 0) state = "nothing written yet, " + state;
    } else {
      state = "every medium written";
    }
    std::printf("  %-24s %s; %s\n", U8(s.name).c_str(), state.c_str(), where.c_str());
  }
  for (const auto& [name, complete] : recordOnly) {
    CopyOptions recorded;
    if (!ReadSessionRecord(name, recorded)) {
      std::printf("  %-24s only a record that names no target: only --drop removes it\n", U8(name).c_str());
      continue;
    }
    const char* state = complete                    ? "complete, only its record was left; resume closes it"
                        : !recorded.sources.empty() ? "not planned (resume plans it again)"
                                                    : "not planned";
    std::printf("  %-24s %s; %s\n", U8(name).c_str(), state, onto(recorded).c_str());
  }
  std::printf("zvclient resume NAME goes on with one; zvclient resume NAME --drop removes one\n");
  return kExitDone;
}

int DropSession(const std::u16string& sessionName) {
  std::vector<SessionSummary> sessions;
  if (!ReadDatabase(&sessions)) return kExitFailed;
  bool known = false;
  for (const SessionSummary& s : sessions) known = known || s.name == sessionName;
  const bool recorded = DeleteSessionRecord(sessionName);
  if (!known) {
    if (recorded) {
      std::printf("zvclient: session %s dropped (only its record was left)\n", U8(sessionName).c_str());
      return kExitDone;
    }
    Complain("no session %s on this machine (zvclient resume lists them)", U8(sessionName).c_str());
    return kExitFailed;
  }
  const HRESULT hr = PurgeFromDatabase(sessionName);
  if (FAILED(hr)) {
    PrintFailure("PurgeSession", hr, U8(sessionName));
    return kExitFailed;
  }
  std::printf("zvclient: session %s dropped; what its media hold stays on them\n", U8(sessionName).c_str());
  return kExitDone;
}

}  // namespace zvclient
