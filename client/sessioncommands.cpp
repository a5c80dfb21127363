// zvclient resume: goes on with a session that stopped, lists the sessions that can go on, and
// drops one (`--drop`).
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/console.h"
#include "client/copyjob.h"
#include "client/copymachine.h"
#include "client/databasecheck.h"
#include "client/enginesetup.h"
#include "client/failures.h"
#include "client/job.h"
#include "client/sessionrecord.h"
#include "client/sessions.h"
#include "client/sourcelist.h"
#include "filecopier/ZVFileCopier.h"

namespace zvclient {

using namespace zvfilecopier;

namespace {

// Removes a session from the database through a fresh engine.
HRESULT PurgeFromDatabase(const std::u16string& name) {
  ZVFileCopier engine;
  HRESULT hr = engine.Initialize(ConfigFor());
  if (SUCCEEDED(hr)) hr = engine.PurgeSession(name.c_str());
  return hr;
}

}  // namespace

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
  // The media the session counts written (those before the first with files left) whose disc's
  // identity never reached the record: killed between the disc's verification and the save.
  for (const auto& [medium, name] : options.burnt)
    if (summary && summary->Planned() && (summary->next < 0 || medium < summary->next) && !options.written.count(medium))
      options.unrecorded[medium] = name;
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
