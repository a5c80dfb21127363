// zvclient copy: the job that plans and runs a copy through the copy engine (the plan, a dry run,
// the check, the run and its summary), and the resume of a session that the job goes on with.
#include "client/copyjob.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "client/console.h"
#include "client/copymachine.h"
#include "client/databasecheck.h"
#include "client/failures.h"
#include "client/job.h"
#include "client/sessionrecord.h"
#include "client/sessions.h"
#include "client/sourcelist.h"
#include "filecopier/FCUtils.h"
#include "filecopier/SourcePlaces.h"
#include "filecopier/fcresults.h"
#include "sim/burner.h"
#include "win/files.h"
#include "win/text.h"

namespace zvclient {

using namespace zvfilecopier;

namespace {

constexpr LONGLONG kAnyMedium = 4;  // a source element may go on any medium

}  // namespace

void Job::SayImagesLeft() {
  if (terminal_) terminal_->SayImagesLeft();
}

bool Job::FirstDisc(const std::string& what, const char* step) {
  if (!optical_) return true;
  // The disc in a drive that another copy holds is that copy's: nothing is swapped or erased.
  if (const HRESULT held = engine_.HoldTarget(); FAILED(held)) return Failed(step, held);
  if (!drive_->EnsureBlank(what)) {
    if (!drive_->Declined()) Complain("%s", drive_->NoBlankDisc().c_str());
    return false;
  }
  engine_.GetDeviceInfo(static_cast<std::size_t>(index_), target_);  // the disc just loaded
  return true;
}

bool Job::SayPlan() {
  // A dry run finds what Check would name in the sources and plans without it, as a yes at the
  // check copies. It names them after the plan's line, where the run's check does, or before the
  // failure that ends it without a plan.
  bool unfit = false;
  if (options_.dryRun) {
    std::u16string clash;
    unfit = FAILED(engine_.FindUnfitSources(clash)) && !engine_.GetUnfitSources().empty();
    if (unfit) {
      std::vector<std::u16string> paths;
      for (const ZVFileCopier::UnfitSource& u : engine_.GetUnfitSources()) paths.push_back(u.path);
      engine_.SkipSources(paths);
    }
  }
  const auto sayUnfit = [&] {
    if (!unfit) return true;
    unfit = false;
    const std::size_t count = SayUnfitSources().size();
    std::fprintf(stderr, "  a copy asks whether to copy without %s (left off the media)\n", count == 1 ? "it" : "them");
    return true;
  };
  const auto failed = [&](const char* what, HRESULT hr) { return sayUnfit() && Failed(what, hr); };
  if (!optical_ && engine_.MeasureTargetSpace() == ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET)
    return failed("CheckCopyIntegrity", ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET);
  DWORD count = 0;
  const LONGLONG mediumMB = optical_ ? LONGLONG(options_.mediumMB) : -1;
  HRESULT hr = engine_.EstimateMediaCount(mediumMB, count);
  // What the check will name may be what the plan cannot take (a link out of the drive): the plan
  // is said as a yes there makes it.
  if (FAILED(hr) && !options_.dryRun) {
    std::u16string clash;
    if (FAILED(engine_.FindUnfitSources(clash)) && !engine_.GetUnfitSources().empty()) {
      std::vector<std::u16string> paths;
      for (const ZVFileCopier::UnfitSource& u : engine_.GetUnfitSources()) paths.push_back(u.path);
      hr = engine_.EstimateMediaCountWithout(paths, mediumMB, count);
    }
  }
  if (hr == ERROR_SOURCE_FILE_LARGER_THAN_MEDIUM || hr == kFileTooLargeForADisc) return failed("EstimateMediaCount", hr);
  // The rest of the check that needs no disc, as the run's check follows its plan: a dry run ends
  // as the run would.
  if (options_.dryRun) {
    if (const HRESULT checked = engine_.CheckPlaces(optical_); FAILED(checked))
      return failed("CheckCopyIntegrity", checked);
  }
  if (FAILED(hr)) return !options_.dryRun || failed("EstimateMediaCount", hr);
  // Nothing left to put on a medium (every source left off): the run's plan fails there.
  if (options_.dryRun && count == 0) return failed("Prepare", ERROR_PREPARE_SPAN_RETURN0);
  unsigned long long bytes = 0;
  for (const std::u16string& source : options_.sources) bytes += BytesBelow(source);
  zvclient::SayPlan(target_.m_Type, static_cast<long>(count), options_.mediumMB, "CD or DVD", Megabytes(bytes),
                    TargetText());
  return sayUnfit();
}

int Job::Copy() {
  const auto start = std::chrono::steady_clock::now();
  if (!SetUp()) return kExitFailed;
  options_.sources = SourcesCopiedOnce(options_.sources);
  for (const std::u16string& source : options_.sources) {
    const HRESULT hr = engine_.AddElement(source.c_str(), zvfilecopier::OwnPlace(source).c_str(), kAnyMedium);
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
  terminal_->onMedium = [this, session] { RecordMediumBegun(session); };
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

int Job::Resume(const std::u16string& session, bool written) {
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
  terminal_->onMedium = [this, session] { RecordMediumBegun(session); };
  terminal_->onMediumDone = [this, session](const wstring16& root) { RecordWrittenDisc(session, root); };
  hr = engine_.StartResumedSession();
  return Finish(hr, session, start);
}

void Job::RecordWrittenDisc(const std::u16string& session, const wstring16& root) {
  const std::string identity = VolumeIdentity(root);
  if (identity.empty() || !optical_) return;
  options_.written[engine_.GetMediaNumber()] = identity;
  WriteSessionRecord(session, options_);
}

void Job::RecordMediumBegun(const std::u16string& session) {
  if (!optical_) return;
  bool changed = false;
  int kind = 0;
  std::uint64_t sectors = 0;
  if (options_.firstDisc.empty() && drive_ && drive_->FirstMedium(&kind, &sectors)) {
    options_.firstDisc = zvsim::KindName(static_cast<zvsim::MediumKind>(kind));
    options_.firstDiscSectors = sectors;
    changed = true;
  }
  const std::string name = U8(terminal_->MediumVolumeName());
  if (!name.empty() && options_.burnt[engine_.GetMediaNumber()] != name) {
    options_.burnt[engine_.GetMediaNumber()] = name;
    changed = true;
  }
  if (changed) WriteSessionRecord(session, options_);
}

bool Job::SkipUnfitSources() {
  const std::vector<std::u16string> paths = SayUnfitSources();
  const std::string question =
      "  y or yes copies without " + std::string(paths.size() == 1 ? "it" : "them") + " (left off the media), anything else stops";
  if (!(options_.automatic || options_.yes ? AnswerUnasked(question, true, options_.yes) : AskYes(question))) return false;
  leftOff_ = engine_.SkipSources(paths);
  return true;
}

std::vector<std::u16string> Job::SayUnfitSources() {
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

std::string Job::TargetText() const {
  if (target_.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE) return U8(target_.m_NetworkPath);
  return std::string(1, char(target_.m_DeviceLetter)) + ": " + U8(target_.m_Name);
}

bool Job::Failed(const char* what, HRESULT hr, const std::string& subject) {
  if (terminal_) terminal_->EndLine();
  PrintFailure(what, hr, subject.empty() ? Subject(hr) : subject);
  return false;
}

std::string Job::Subject(HRESULT hr) const {
  if (DatabaseFailure(hr)) return U8(kDatabaseFile);
  if (hr == ERROR_SOURCE_FILE_LARGER_THAN_MEDIUM || hr == kFileTooLargeForADisc)
    return LargerThanMediumSubject(options_.sources, optical_ ? LONGLONG(options_.mediumMB) : engine_.GetMediaSize());
  if (hr == ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET) {
    const ZVFileCopier::TargetSpace::Figures f = engine_.GetTargetSpace().InMegabytes();
    return U8(f.needed) + " MB needed (" + U8(f.sources) + " MB of sources and " + U8(f.margin) + " MB kept free), " +
           U8(f.room) + " MB free on " + TargetText();
  }
  // A disc refused for its room: what the first medium needs and what the disc holds, as measured then.
  if (hr == ERROR_PREPARE_MEDIA_REFUSED && optical_ && engine_.m_TargetDevice) {
    const ZVITarget* target = engine_.m_TargetDevice->GetTargetInterface();
    const LONGLONG room = engine_.m_TargetDevice->m_Info.m_Capacity;
    if (target && room >= 0 && room < target->m_PlannedMediumMB)
      return DiscTooSmallSubject(TargetText(), room, target->m_PlannedMediumMB);
  }
  // The entries the engine's check named, when it named them.
  if ((hr == kNamesOnOneNameOfADisc || hr == ERROR_SOURCE_INSIDE_ANOTHER ||
       hr == kTargetEntryOfOtherKind) && !engine_.FailedSource().empty())
    return U8(engine_.FailedSource());
  if (const std::optional<std::string> source = SourceSubject(hr, options_.sources)) return *source;
  return index_ < 0 ? "" : TargetText();
}

int Job::StoppedBeforeCopy() {
  terminal_->EndLine();
  Complain("stopped before the copy began: nothing was copied to %s", TargetText().c_str());
  DropCurrentSession();
  return kExitStopped;
}

void Job::DropCurrentSession() {
  const std::u16string session = engine_.SessionDatabase().GetCurrentSessionName();
  if (session.empty()) return;
  // A plan made whole leaves the engine ready to copy, a state that purges nothing: its
  // database then drops the session.
  if (FAILED(engine_.PurgeSession(session.c_str()))) engine_.SessionDatabase().PurgeSession(session);
  DeleteSessionRecord(session);
}

int Job::SourcesChanged(const std::u16string& session, const std::vector<std::string>& changed) {
  Complain("the session %s cannot go on: %s changed since the copy was planned:", U8(session).c_str(),
              changed.size() == 1 ? "a source" : (std::to_string(changed.size()) + " sources").c_str());
  for (const std::string& line : changed) std::fprintf(stderr, "  %s\n", line.c_str());
  std::fprintf(stderr, "  put %s back as it was and resume again, or drop the session (zvclient resume %s --drop) and copy "
              "anew\n",
              changed.size() == 1 ? "it" : "them", U8(session).c_str());
  return kExitFailed;
}

int Job::Fail(const char* what, HRESULT hr) {
  Failed(what, hr);
  return kExitFailed;
}

int Job::Stopped(const std::u16string& session) {
  const int written = engine_.GetMediaNumber() - 1;
  if (written > 0)
    Complain("stopped after medium %d of %d; the session stays open: zvclient resume %s", written,
                engine_.GetCurrentMediaCount(), U8(session).c_str());
  else
    Complain("stopped before medium 1 of %d was whole; the session stays open: zvclient resume %s",
                engine_.GetCurrentMediaCount(), U8(session).c_str());
  return kExitStopped;
}

int Job::Finish(HRESULT hr, const std::u16string& session, std::chrono::steady_clock::time_point start) {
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
  // A resume writes the media left: those of this run are told apart from the whole. A medium of
  // the plan whose every file was left off was not written, and is no medium.
  const int planned = engine_.GetCurrentMediaCount();
  const int count = planned - terminal_->notWritten;
  const std::string thisRun = terminal_->media == 0 ? " (each written before this run)"
                              : terminal_->media < count
                                  ? " (" + std::to_string(terminal_->media) + " written in this run)"
                                  : std::string();
  const int unwritten = terminal_->notWritten;
  const std::string notWritten =
      unwritten == 0 ? std::string()
                     : " (the plan had " + std::to_string(planned) + "; " + std::to_string(unwritten) +
                           (unwritten == 1 ? " was not written, every file of it" : " were not written, every file of them") +
                           " left off)";
  std::printf("  media:    %d of %d%s%s, on %s\n", count, count, thisRun.c_str(), notWritten.c_str(),
              TargetText().c_str());
  std::printf("  files:    %d\n", terminal_->files);
  std::printf("%s", LeftOffLine(leftOff_, engine_.GetLeftOffCount(), engine_.GetKeptEarlierCount()).c_str());
  // A file the copy wrote under a work name and could not take off the target stays there: the user
  // hears which, not only the log.
  if (const std::vector<std::u16string> left = engine_.GetWorkFilesLeft(); !left.empty()) {
    std::printf("  not removed: %zu work file%s of the copy, left on the medium (the log %s%s says why):\n", left.size(),
                left.size() == 1 ? "" : "s", LogFile().c_str(), OnHost(zvplatform::Utf8ToUtf16(LogFile())).c_str());
    for (const std::u16string& path : left) std::printf("    %s\n", U8(FCUtils::ShownPath(path)).c_str());
  }
  if (const ULONG skipped = engine_.GetSkippedCount())
    std::printf("  skipped:  %lu, not copied (the log %s%s names them)\n", static_cast<unsigned long>(skipped),
                LogFile().c_str(), OnHost(zvplatform::Utf8ToUtf16(LogFile())).c_str());
  std::printf("  bytes:    %llu (%s)\n", terminal_->bytes, Megabytes(terminal_->bytes).c_str());
  std::printf("  time:     %.1f s\n", seconds);
  std::printf("  session:  %s in %s\n", U8(session).c_str(), U8(kDatabaseFile).c_str());
  return kExitDone;
}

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

}  // namespace zvclient
