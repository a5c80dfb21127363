// The client's main job: a copy of sources onto a target through the copy engine's public
// operations, answering the engine's observer on the terminal (progress bars, medium prompts,
// verification, summary), and the resume of a session that stopped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zvclient {

// Exit codes of `copy` and `resume`.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 3;  // the session stays open: `zvclient resume NAME` goes on

constexpr unsigned kDefaultMediumMB = 16;

struct CopyOptions {
  std::vector<std::u16string> sources;  // Windows paths of files or folders
  std::u16string target;                // "E:", "cd", "share" or a UNC path
  // The writer a disc copy began on ("F:"), once chosen: a resume goes on there, not on another.
  std::u16string drive;
  std::u16string session;               // the session name's prefix; empty: "Session"
  bool automatic = false;               // swap discs without asking
  bool yes = false;                     // answer yes to the questions that destroy data (with automatic)
  unsigned mediumMB = kDefaultMediumMB;  // size of one simulated disc
  // The disc in a real drive gives the size of each medium instead (a copy without --medium).
  bool mediumOfRealDisc = false;
  bool showDiscs = false;               // list what each written medium holds
  bool dryRun = false;                  // plan, say the plan and stop: nothing written, no session kept
  bool keepImages = false;              // keep the image of each disc once the disc is verified
  // The disc of the first medium (a kind as zvdrive names it, and its sectors), once it is
  // written: a resume asks for the same.
  std::string firstDisc;
  std::uint64_t firstDiscSectors = 0;
  // The volume identity (VolumeIdentity) of each medium written and verified, by medium number.
  std::map<int, std::string> written;
  // The volume name of each medium's disc, by medium number, recorded before its burn: a disc a
  // kill kept out of `written` (between its verification and the record's save) is known by it.
  std::map<int, std::string> burnt;
  // A resume's media that the session counts written and `written` lacks, by their volume names:
  // a disc of such a name is one of them, never erased.
  std::map<int, std::string> unrecorded;
};

// All work on the process's machine and answer an exit code.
int RunCopy(const CopyOptions& options);
// The target and disc size come from the session's record; a target in `given` replaces them (a
// session whose record is missing). `given` also brings --auto and --show.
int RunResume(const std::u16string& sessionName, const CopyOptions& given);
// The sessions of the database that can go on, with their next medium and target.
int ListSessions();
// Removes a session from the database, with its record.
int DropSession(const std::u16string& sessionName);

// Where the engine keeps its sessions on the machine.
constexpr char16_t kDatabaseFolder[] = u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV";
constexpr char16_t kDatabaseFile[] = u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db";

}  // namespace zvclient
