// zvclient: the command-line client on a simulated machine. Its main job drives a copy through the
// COM server (zvclient archive); without arguments it shows that job on a fresh default machine:
// the sample tree copied through ICOMArchiver onto three simulated CDs, each verified, and what
// each disc holds. copy and resume drive the copy engine directly.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/comcopy.h"
#include "client/console.h"
#include "client/copyjob.h"
#include "client/copymachine.h"
#include "client/failures.h"
#include "client/selfcheck.h"
#include "filecopier/fctexts.h"
#include "filecopier/typelib_enums.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/machine.h"
#include "win/text.h"

namespace {

// Printed by --version next to the copy engine's own version text.
constexpr const char* kClientVersion = "1.1";

// Printed by Help when the first argument is --help, -h or help; each command's own text below is
// printed when --help or -h appears anywhere among that command's words.
constexpr const char* kUsage =
    "usage: zvclient [COMMAND] [ARGUMENTS]\n"
    "\n"
    "  zvclient                  demonstration: a fresh default machine, its trees S:\\Sample and\n"
    "                            S:\\Recordings copied through the COM server onto three simulated CDs\n"
    "  zvclient demo [--keep]    the same; --keep leaves its machine\n"
    "  zvclient archive ...      a copy through the COM server (the main job)\n"
    "  zvclient copy ...         a copy through the copy engine directly (discs of any size, shares)\n"
    "  zvclient resume [NAME]    goes on with a stopped copy-engine session; without NAME lists them\n"
    "  zvclient machine [FOLDER] builds the default machine\n"
    "  zvclient selfcheck        the platform's self-check on a bare default machine\n"
    "  zvclient --version        the client's and the copy engine's versions\n"
    "\n"
    "zvclient COMMAND --help says more about each command. archive, copy and resume work on the machine\n"
    "named by ZV_MACHINE; without it archive and copy build a default machine and print its folder.\n"
    "Exit codes: 0 done, 1 failed, 2 wrong use, 3 stopped (by a question answered no, q, Ctrl-C or the\n"
    "end of the input).\n";

// The archive command's help, shown before any of its arguments are parsed, so a malformed command
// line that also holds --help still gets this text and the done exit code.
constexpr const char* kArchiveHelp =
    "usage: zvclient archive [SOURCE...] --to TARGET [--list XML]... [--rp] [--edition orl|vesk] [--mode N]\n"
    "                        [--auto] [--yes] [--show] [--dry-run] [--keep-images]\n"
    "\n"
    "Drives the copy through COM: registers COMZRVArchiver.dll, creates COMZRVArchiver.COMArchiver by its\n"
    "ProgID, initializes the edition, lists the devices, selects TARGET and adds the sources; says the\n"
    "plan before the first disc is asked for; then Check, Prepare and Start.\n"
    "\n"
    "  SOURCE          a folder or file of the machine (S:\\Sample): a folder goes on the media under its\n"
    "                  own name, a file at the root\n"
    "  --to TARGET     cd (the CD/DVD writer) or a drive letter (E:); a share cannot be a target through COM\n"
    "  --list XML      a source list of your own (root \"Factory\"); may be repeated\n"
    "  --rp            the edition's recovery files (with --mode 100 the recovery partition R: itself)\n"
    "  --edition E     orl (default) or vesk\n"
    "  --mode N        the archiving mode (ArchiverModeEnum: 0-5, 10-12, 31, 32, 100; 0 the default)\n"
    "  --auto          swaps the discs itself and answers the questions (shown with the answer): yes, but no\n"
    "                  to one that destroys data (formatting, erasing, overwriting) unless --yes is given\n"
    "  --yes           answers yes to the questions that destroy data, without asking\n"
    "  --show          lists what each written disc holds\n"
    "  --dry-run       says the plan (how many media of what size for how much of the sources) and stops:\n"
    "                  no disc is asked for, nothing is written (exit code 0)\n"
    "  --keep-images   keeps the image of each disc, which the engine builds in its temporary folder (each\n"
    "                  is named with its size); without it an image is removed once its disc is verified\n"
    "\n"
    "Without --auto each next disc is asked for; Enter goes on, q stops. A question that destroys data\n"
    "(formatting, erasing, overwriting) goes on only for y or yes. Ctrl-C stops the copy: before Start\n"
    "nothing is copied. Exit codes: 0 done, 1 failed, 2 wrong use, 3 stopped.\n";

// The copy command's help; copy takes sources, --to, --session, --medium and the flags that
// Arguments::Copying reads.
constexpr const char* kCopyHelp =
    "usage: zvclient copy SOURCE... --to TARGET [--session NAME] [--medium MB] [--auto] [--yes] [--show]\n"
    "                     [--dry-run] [--keep-images]\n"
    "\n"
    "Drives the copy engine directly.\n"
    "\n"
    "  SOURCE          a folder or file of the machine: a folder goes on the media under its own name,\n"
    "                  a file at the root\n"
    "  --to TARGET     E: (a disk or USB disk), cd (the writer, as many discs as needed), share\n"
    "                  (\\\\ZVNAS\\Backup) or the UNC path of another share\n"
    "  --session NAME  first part of the session name (default \"Session\"; none of \\ / : * ? \" < > |);\n"
    "                  the full name is printed\n"
    "  --medium MB     size of one simulated disc (default 16)\n"
    "  --auto          swaps the discs itself; a question that destroys data (erasing a rewritable disc,\n"
    "                  overwriting a file) is answered no unless --yes is given\n"
    "  --yes           answers yes to the questions that destroy data, without asking\n"
    "  --show          lists what each written disc holds\n"
    "  --dry-run       says the plan (how many media of what size for how much of the sources) and stops:\n"
    "                  no disc is asked for, nothing is written, no session is kept (exit code 0)\n"
    "  --keep-images   keeps the image of each disc, which the engine builds in its temporary folder (each\n"
    "                  is named with its size); without it an image is removed once its disc is verified\n"
    "\n"
    "The plan is said before the first disc is asked for, and what each medium holds once it is made.\n"
    "A copy that stops (q at a prompt, the end of the input, Ctrl-C) keeps its session:\n"
    "zvclient resume NAME goes on with it. Exit codes: 0 done, 1 failed, 2 wrong use, 3 stopped.\n";

// The resume command's help; resume takes the Shared flags, --keep-images, --drop, --to and
// --medium, but not --dry-run.
constexpr const char* kResumeHelp =
    "usage: zvclient resume                 lists the sessions of the machine's session database\n"
    "       zvclient resume NAME [--auto] [--yes] [--show] [--keep-images] [--to TARGET [--medium MB]]\n"
    "       zvclient resume NAME --drop     removes a session that cannot go on\n"
    "\n"
    "Goes on with a copy-engine session that stopped, from the next medium it did not write, onto the\n"
    "target it was started with; --to gives the target (and --medium the disc size) of a session whose\n"
    "record is missing (a copy stopped while it was planned). A session whose sources changed cannot go\n"
    "on: put them back or drop it.\n"
    "Exit codes: 0 done, 1 failed, 2 wrong use, 3 stopped (the session stays open).\n";

constexpr const char* kMachineHelp =
    "usage: zvclient machine [FOLDER] [--replace] [--drive L:ADDRESS [--readback L:FILE]]... [--source L:FOLDER]...\n"
    "\n"
    "Builds the default machine in FOLDER (a new temporary folder without it) and prints the\n"
    "ZV_MACHINE line for it. A FOLDER that exists and is not empty is refused unless --replace is\n"
    "given, which removes what it holds first.\n"
    "  --drive L:ADDRESS  the letter L: is a real drive, burnt through the libburn module: ADDRESS is\n"
    "                     a device (D:/dev/sr0) or a pseudo-drive on a file of the machine folder\n"
    "                     (F:stdio:discs/F.iso, its folder made); a real D: replaces the simulated\n"
    "                     writer\n"
    "  --readback L:FILE  the pseudo-drive L: is a pipe (made when missing: G:stdio:discs/pipe) whose\n"
    "                     far end puts each disc into FILE of the machine folder (G:discs/G.iso),\n"
    "                     where the letter and the verification read it\n"
    "  --source L:FOLDER  the letter L: shows the host folder FOLDER (S:/home/me/Photos), read-only, as\n"
    "                     a source; S: replaces the data drive and its sample tree. What the folder\n"
    "                     holds that Windows cannot (FIFOs, sockets, device nodes, names that are not\n"
    "                     UTF-8, files that cannot be read) is named by a copy's check\n";

constexpr const char* kSelfcheckHelp =
    "usage: zvclient selfcheck [--keep]\n"
    "\n"
    "The platform's self-check on a bare default machine in a temporary folder; --keep leaves the\n"
    "machine for ZV_MACHINE.\n";

constexpr const char* kDemoHelp =
    "usage: zvclient demo [--keep]\n"
    "\n"
    "The demonstration (as zvclient without arguments); --keep leaves its machine.\n";

// UTF-8 from argv to the UTF-16 text the platform and engine take; every machine path and session
// name passes through it.
std::u16string Wide(const std::string& s) { return zvplatform::Utf8ToUtf16(s); }

// A path of the machine as typed: forward slashes are the same as backslashes (S:/Sample/Music), and
// S:\Sample\ is S:\Sample.
std::u16string MachinePath(const std::string& s) {
  // Converted first, so the separator swap and trimming below work on UTF-16 units.
  std::u16string path = Wide(s);
  // Every forward slash becomes a backslash: S:/Sample/Music becomes S:\Sample\Music, and
  // //ZVNAS/Backup becomes \\ZVNAS\Backup.
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  // A folder typed with its trailing separator is the folder (a drive's root keeps its own).
  while (path.size() > 3 && path.back() == u'\\' && path[path.size() - 2] != u'\\') path.pop_back();
  return path;
}

// A share target is the word share in any case, or a UNC path: two leading backslashes and
// something after them. It is applied to a target already passed through MachinePath, so
// //ZVNAS/Backup counts too.
bool NamesShare(const std::u16string& target) {
  return zvplatform::ToLower(target) == u"share" || (target.size() > 2 && target[0] == u'\\' && target[1] == u'\\');
}

// The arguments of one command: its flags and options in any order, its words, and a one-line
// refusal naming what was wrong.
class Arguments {
 public:
  // argv[0] is the program and argv[1] the command main dispatched on, so the command's own words
  // start at index 2.
  Arguments(const char* command, int argc, char** argv) : command_(command) {
    for (int i = 2; i < argc; ++i) words_.emplace_back(argv[i]);
  }

  // Scans every word, including one that would be an option's value, so --help or -h anywhere wins
  // over parsing.
  bool AskedForHelp() const {
    for (const std::string& w : words_)
      if (w == "--help" || w == "-h") return true;
    return false;
  }

  // Walks the arguments: `option` is called with each one starting with '-', `word` with the others.
  // Either may refuse (answer false) after calling Refuse.
  template <class Option, class Word>
  bool Walk(Option&& option, Word&& word) {
    // next_ is reset on each walk and shared with Value. When an option reads its value, next_
    // moves past it, and the loop never sees the value as a word.
    for (next_ = 0; next_ < words_.size();) {
      const std::string& a = words_[next_++];
      // A lone - is shorter than two characters and so goes to `word`. The first callback that
      // answers false ends the walk at once.
      if (a.size() > 1 && a[0] == '-' ? !option(a) : !word(a)) return false;
    }
    return true;
  }

  // The value after the option being read; refuses when there is none (or an option stands there),
  // and an option given twice unless it is `repeatable`.
  bool Value(const std::string& option, const char* what, std::string* out, bool repeatable = false) {
    // A value may not begin with --. "--to --auto" is refused, but "--medium -1" takes -1 as the
    // value and leaves it to the caller's own check.
    if (next_ >= words_.size() || (words_[next_].size() > 1 && words_[next_].rfind("--", 0) == 0)) {
      Refuse(option + " needs a value: " + what);
      return false;
    }
    *out = words_[next_++];
    // emplace keeps the first value of an option. A repeat finds it as `earlier`, giving "--to E:
    // and --to cd: give --to once". The second value has already been consumed and written to
    // *out. A repeatable option such as --list passes each value on, but given_ still holds only
    // the first.
    const auto [earlier, first] = given_.emplace(option, *out);
    if (!first && !repeatable)
      return Refuse(option + " " + earlier->second + " and " + option + " " + *out + ": give " + option + " once");
    return true;
  }
  // Whether an option with a value was given.
  bool Given(const std::string& option) const { return given_.count(option) != 0; }

  // Prints the reason and a pointer to --help on standard error. It answers false, so a Walk
  // callback can `return args.Refuse(...)` to end the walk.
  bool Refuse(const std::string& why) {
    std::fprintf(stderr, "zvclient %s: %s\n", command_, why.c_str());
    std::fprintf(stderr, "zvclient %s --help shows how it is used\n", command_);
    return false;
  }
  // Used for any dash word a command does not take.
  bool Unknown(const std::string& option) { return Refuse("unknown option " + option); }
  // For checks made after the walk: prints like Refuse, but answers the wrong-use exit code for
  // main to return.
  int Usage(const std::string& why) {
    Refuse(why);
    return zvclient::kExitUsage;
  }
  // --auto, --yes and --show, which the copying commands share.
  static bool Shared(const std::string& option, bool* automatic, bool* yes, bool* show) {
    // AnswerAutomatically(true) is called as soon as --auto is read, before the remaining words
    // are checked, so it is already on even if a later word is refused.
    if (option == "--auto") {
      zvclient::AnswerAutomatically(true);
      // The assignment answers true, which tells the caller the option was recognised.
      return *automatic = true;
    }
    if (option == "--yes") return *yes = true;
    if (option == "--show") return *show = true;
    // False means not one of the shared flags. Callers then try their own options or refuse the
    // word as unknown.
    return false;
  }
  // The shared ones, --dry-run and --keep-images: what archive and copy both take.
  static bool Copying(const std::string& option, bool* automatic, bool* yes, bool* show, bool* dryRun,
                      bool* keepImages) {
    // Each flag only sets its bool; giving it twice is not refused, unlike an option with a value.
    if (option == "--dry-run") return *dryRun = true;
    if (option == "--keep-images") return *keepImages = true;
    return Shared(option, automatic, yes, show);
  }
  // Walk, with each word a source path of the machine into `sources`.
  template <class Option>
  bool WalkSources(Option&& option, std::vector<std::u16string>* sources) {
    // Every non-option word is a source, normalised by MachinePath. This callback never refuses,
    // so sources are not checked here and duplicates are kept in order.
    return Walk(std::forward<Option>(option), [sources](const std::string& a) {
      sources->push_back(MachinePath(a));
      return true;
    });
  }

 private:
  // Names the command in every refusal line, such as "zvclient copy: ...".
  const char* command_;
  std::vector<std::string> words_;
  // Index of the next word to read, advanced by both Walk and Value.
  std::size_t next_ = 0;
  // Holds only options read through Value, so Given is true for --to or --medium but never for
  // flags such as --auto.
  std::map<std::string, std::string> given_;  // the options with a value, with the first value
};

// Why a session name cannot be one ("" when it can): the name names the session's record file.
std::string SessionNameProblem(const std::string& name) {
  // The name becomes the record file's name, so it must be non-empty and free of control
  // characters and the characters listed below.
  if (name.empty()) return "an empty name";
  // The control-character test comes first. A NUL is therefore reported as a control character,
  // since strchr would also match the string's own terminator.
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("\\/:*?\"<>|", c))
      return std::string("a session name cannot hold ") + (static_cast<unsigned char>(c) < 0x20 ? "a control character" : std::string(1, c)) +
             " (nor any of \\ / : * ? \" < > |)";
  // Callers treat an empty answer as acceptance and any other text as the reason to print.
  return "";
}

// Help counts as a finished command, so it exits with the done code.
int Help(const char* text) {
  std::printf("%s", text);
  return zvclient::kExitDone;
}

// The engine's waits poll with Sleep: in virtual time they cost nothing.
void UseVirtualTime() { zvplatform::Clock::UseVirtualTime(zvplatform::Clock::Now(), GetTickCount64()); }

// A run that copies: its log (the client's own with `ownLog`), Ctrl-C caught, virtual time.
void StartRun(bool ownLog) {
  // copy and resume pass true, archive false. After this Ctrl-C is caught and the clock runs in
  // virtual time, so parsing and machine checks all finish before either starts.
  zvclient::StartLog(ownLog);
  zvclient::CatchInterrupt();
  UseVirtualTime();
}

// Formats a system error as its number followed by the system's message in parentheses.
std::string ErrorText(DWORD code) {
  return std::to_string(code) + " (" + zvplatform::Utf16ToUtf8(zvplatform::SystemMessage(code)) + ")";
}

// A machine for copy and resume: ZV_MACHINE, else (for copy) a new default machine that stays.
bool PickMachine(bool mayBuild) {
  // A ZV_MACHINE set to an empty string counts as unset. A non-empty one must pass MachineReason,
  // whose empty answer means the machine can be used; any other answer is printed with a hint.
  const char* named = std::getenv("ZV_MACHINE");
  if (named && *named) {
    const std::string problem = zvplatform::MachineReason();
    if (!problem.empty())
      zvclient::Complain("%s; set ZV_MACHINE to a machine's folder (zvclient machine FOLDER builds one)", problem.c_str());
    return problem.empty();
  }
  // resume passes false: its session lives on a particular machine, so a fresh one would hold
  // nothing to resume.
  if (!mayBuild) {
    zvclient::Complain("set ZV_MACHINE to the machine folder of the session");
    return false;
  }
  // A new default machine for copy or archive. Its folder is kept and printed, so the run's
  // sessions can be resumed later through ZV_MACHINE.
  const std::string folder = zvplatform::NewMachineFolder("zv-machine-");
  std::string error;
  if (folder.empty() || !zvclient::BuildClientMachine(folder, &error)) {
    // Two failures share one message: no folder was made (the system error is shown), or the build
    // failed (its own error text is shown).
    zvclient::Complain("%s", folder.empty() ? ("no machine folder: error " + ErrorText(GetLastError())).c_str()
                                                 : error.c_str());
    return false;
  }
  std::printf("zvclient: new default machine in %s (ZV_MACHINE=%s to work on it again)\n", folder.c_str(),
              folder.c_str());
  return true;
}

// The same job as "archive S:\Sample S:\Recordings --to cd --auto --show", on its own fresh
// machine. Unlike StartRun, it starts no log.
int Demo(bool keep) {
  const std::string folder = zvplatform::NewMachineFolder("zv-demo-");
  std::string error;
  if (folder.empty() || !zvclient::BuildClientMachine(folder, &error)) {
    zvclient::Complain("%s", folder.empty() ? ("no machine folder: error " + ErrorText(GetLastError())).c_str()
                                                 : error.c_str());
    // A folder made for a build that failed is removed, so a failed demo leaves nothing behind.
    if (!folder.empty()) zvplatform::RemoveMachineFolder(folder);
    return zvclient::kExitFailed;
  }
  std::printf("zvclient: demonstration on a fresh default machine in %s\n", folder.c_str());
  std::printf("  D: CD/DVD writer (PrimoSDK simulator), E: USB disk, S: data drive, R: recovery partition,\n"
              "  \\\\ZVNAS\\Backup share; the ORL and Vesk editions; the COM server COMZRVArchiver.dll\n");
  std::printf("  zvclient archive S:\\Sample S:\\Recordings --to cd --auto --show\n");
  std::fflush(stdout);
  zvclient::CatchInterrupt();
  UseVirtualTime();
  zvclient::ArchiveOptions o;
  o.folders = {zvclient::kSampleTree, zvclient::kRecordingsTree};
  o.target = u"cd";
  o.automatic = true;
  // Options are filled here rather than parsed, so the automatic answering that --auto would
  // switch on is switched on directly.
  zvclient::AnswerAutomatically(true);
  o.showDiscs = true;
  // The archive's exit code becomes the demo's, whether the machine folder is then kept or
  // removed.
  const int result = zvclient::RunArchive(o);
  // Runs before the folder is either removed or reported as kept.
  zvplatform::UseMachine("");
  if (keep) std::printf("  machine kept in %s (ZV_MACHINE=%s)\n", folder.c_str(), folder.c_str());
  else zvplatform::RemoveMachineFolder(folder);
  return result;
}

// The folder of `zvclient machine FOLDER`: new, or empty, or emptied when --replace asked for it.
// Answers 0, or the exit code of the refusal.
int MachineFolderProblem(const std::string& folder, bool replace, Arguments& args) {
  namespace fs = std::filesystem;
  // Answers 0 when the build may go ahead in the folder; any other answer is the exit code of the
  // refusal.
  std::error_code ec;
  // symlink_status judges a symbolic link as itself. A link, even one pointing at a folder, is
  // therefore refused as not a folder.
  const fs::file_status status = fs::symlink_status(folder, ec);
  // A missing folder is fine; the build makes it.
  if (!fs::exists(status)) return 0;
  // The comma prints the refusal and then answers the wrong-use code.
  if (!fs::is_directory(status)) return args.Refuse(folder + " exists and is not a folder"), zvclient::kExitUsage;
  // If emptiness cannot be read, is_empty answers false and sets ec, and the checks go on as if
  // the folder held something.
  if (fs::is_empty(folder, ec)) return 0;
  if (!replace) {
    args.Refuse(folder + " is not empty (--replace removes what it holds and builds the machine there)");
    return zvclient::kExitUsage;
  }
  // With --replace, each entry is removed recursively. Later calls overwrite ec, which is why
  // emptiness is checked again afterwards.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
  // The second is_empty catches an entry whose removal failed even when a later removal cleared
  // ec.
  if (ec || !fs::is_empty(folder, ec)) {
    zvclient::Complain("cannot empty %s: %s", folder.c_str(), ec.message().c_str());
    return zvclient::kExitFailed;
  }
  return 0;
}

// The file of the machine folder a pseudo-drive's address or readback names ("" in a folder not
// made yet, whose absolute paths are unknown), judged before anything is made.
bool InMachine(const std::string& folder, const std::string& path) {
  // path is never empty here, because the callers take it from an argument longer than its L: or
  // L:stdio: prefix. An absolute path with no folder named is refused, since the temporary folder
  // does not exist yet; a relative one is left to InMachineFolder.
  return (path[0] != '/' || !folder.empty()) && zvplatform::InMachineFolder(folder, path);
}

// Options are parsed, then checked against each other, then the folder is checked. All refusals
// therefore happen before any folder is touched or emptied.
int Machine(int argc, char** argv) {
  Arguments args("machine", argc, argv);
  if (args.AskedForHelp()) return Help(kMachineHelp);
  std::string where;
  bool replace = false;
  std::vector<zvplatform::RealDrive> realDrives;
  std::vector<std::pair<char16_t, std::string>> sources;
  // Each entry is the full argument, kept for messages and for its letter, plus the file part
  // after L:.
  std::vector<std::pair<std::string, std::string>> readbacks;  // the option's text, the file
  // Set by --drive, --source or --readback. The next word is taken as that option's value instead
  // of as FOLDER.
  std::string take;  // the option whose value comes next
  // One set serves --source and --drive, so a letter cannot be named by both. --readback adds no
  // letter, since it refers to a drive's letter.
  std::set<char> letters;
  // Upper-cases the first character only when the argument is longer than two characters.
  // "s:/home/me" gives S, while "S:" gives 0, which every letter check below refuses.
  const auto Letter = [](const std::string& a) {
    return a.size() > 2 ? static_cast<char>(std::toupper(static_cast<unsigned char>(a[0]))) : 0;
  };
  const bool ok = args.Walk(
      [&](const std::string& a) {
        // The assignment answers true, so --replace is accepted.
        if (a == "--replace") return replace = true;
        if (a == "--drive" || a == "--source" || a == "--readback") {
          take = a;
          return true;
        }
        return args.Unknown(a);
      },
      [&](const std::string& a) {
        // take is read and cleared, so only the single word right after the option is its value.
        // Any word met with take empty is FOLDER.
        const std::string option = take;
        take.clear();
        const char letter = Letter(a);
        if (option == "--source") {
          std::error_code ec;
          // The host folder is made absolute against the current directory and normalised. It is
          // computed before the letter is checked, and left empty when nothing follows L:.
          const std::string folder = a.size() > 2 ? std::filesystem::absolute(a.substr(2), ec).lexically_normal().string() : "";
          // The machine's own letters hold its system, writer, USB disk and recovery partition.
          if (letter < 'F' || letter > 'Z' || letter == 'R' || a[1] != ':')
            return args.Refuse("--source " + a + ": not L:FOLDER with a free letter from F: to Z: (R: excepted)");
          // The host folder must exist as a directory now. The machine will show it read-only.
          if (!std::filesystem::is_directory(folder, ec)) return args.Refuse("--source " + a + ": " + folder + " is no folder");
          // A letter already taken by another --source or a --drive is refused.
          if (!letters.insert(letter).second) return args.Refuse("--source " + a + ": " + letter + ": is named twice");
          sources.emplace_back(static_cast<char16_t>(letter), folder);
          return true;
        }
        if (option == "--drive") {
          // For "D:/dev/sr0" the address is /dev/sr0, a device. For "F:stdio:discs/F.iso" it is a
          // pseudo-drive. Each prefix must be followed by at least one character.
          const std::string address = a.size() > 2 ? a.substr(2) : "";
          const bool device = address.rfind("/dev/", 0) == 0 && address.size() > 5;
          const bool pseudo = address.rfind("stdio:", 0) == 0 && address.size() > 6;
          if (letter < 'D' || letter > 'Z' || a[1] != ':' || !(device || pseudo))
            return args.Refuse("--drive " + a + ": not L:/dev/NAME or L:stdio:PATH");
          if (!letters.insert(letter).second) return args.Refuse("--drive " + a + ": " + letter + ": is named twice");
          // The readback file starts empty and is filled after the walk from a matching
          // --readback.
          realDrives.push_back({static_cast<char16_t>(letter), address, ""});
          return true;
        }
        if (option == "--readback") {
          // Only the L:FILE shape is checked here. Whether L: is a pseudo-drive is checked after
          // the walk, so --readback may come before its --drive.
          if (!letter || a[1] != ':') return args.Refuse("--readback " + a + ": not L:FILE");
          readbacks.emplace_back(a, a.substr(2));
          return true;
        }
        // At most one FOLDER; a second bare word is refused.
        if (!where.empty()) return args.Refuse("one folder only: " + a);
        where = a;
        return true;
      });
  // A refusal has already been printed, so only the exit code is left to return.
  if (!ok) return zvclient::kExitUsage;
  // Without a folder the machine goes into a new temporary one: --replace has nothing to empty.
  if (replace && where.empty()) return args.Usage("--replace needs the FOLDER whose contents it removes");
  // An option that ended the command line without its value.
  if (!take.empty()) {
    args.Refuse(take == "--drive" ? "--drive needs L:ADDRESS" : take == "--source" ? "--source needs L:FOLDER"
                                                                                  : "--readback needs L:FILE");
    return zvclient::kExitUsage;
  }
  // The ZV_MACHINE line must hold wherever it is used: an absolute folder.
  const std::string named = where.empty() ? std::string() : std::filesystem::absolute(where).lexically_normal().string();
  // libburn opens a pseudo-drive's file by the machine's binding, which holds only files of the
  // machine folder: any other address would bind nothing.
  for (const auto& [text, file] : readbacks) {
    // A readback's letter must name a --drive whose address starts with stdio:. A device drive or
    // an unnamed letter is refused.
    const char letter = Letter(text);
    auto drive = std::find_if(realDrives.begin(), realDrives.end(), [&](const zvplatform::RealDrive& d) {
      return d.letter == static_cast<char16_t>(letter) && d.address.rfind("stdio:", 0) == 0;
    });
    if (drive == realDrives.end())
      return args.Refuse("--readback " + text + ": " + letter + ": is no pseudo-drive named by --drive " + letter +
                         ":stdio:PATH"),
             zvclient::kExitUsage;
    // The readback file is judged against the absolute folder, or against no folder when none was
    // named.
    if (!InMachine(named, file))
      return args.Refuse("--readback " + text + ": the readback file lies in the machine folder (" + letter +
                         ":discs/" + letter + ".iso)"),
             zvclient::kExitUsage;
    // The matching pseudo-drive carries the readback file into the build.
    drive->readback = file;
  }
  // Only pseudo-drives are checked here, since device addresses name no file. Each stdio path must
  // lie in the machine folder.
  for (const zvplatform::RealDrive& drive : realDrives) {
    if (drive.address.rfind("stdio:", 0) != 0 || InMachine(named, drive.address.substr(6))) continue;
    const char letter = static_cast<char>(drive.letter);
    return args.Refuse("--drive " + std::string(1, letter) + ":" + drive.address +
                       ": a pseudo-drive's file lies in the machine folder (" + letter + ":stdio:discs/" + letter + ".iso)"),
           zvclient::kExitUsage;
  }
  // Only a named folder can already exist. A new temporary folder needs no check.
  if (!where.empty())
    if (const int problem = MachineFolderProblem(where, replace, args)) return problem;
  // A named folder is built at its absolute path, so the printed ZV_MACHINE line matches the
  // folder that was built.
  const std::string folder = where.empty() ? zvplatform::NewMachineFolder("zv-machine-") : named;
  std::string error;
  if (folder.empty() || !zvclient::BuildClientMachine(folder, &error, realDrives, sources)) {
    zvclient::Complain("%s", folder.empty() ? "no machine folder" : error.c_str());
    return zvclient::kExitFailed;
  }
  // The export line can be pasted into a shell to point later commands at this machine.
  std::printf("zvclient: default machine in %s\n  export ZV_MACHINE=%s\n", folder.c_str(), folder.c_str());
  return zvclient::kExitDone;
}

// --mode takes the archiving modes the type library defines, by number.
bool ParseMode(const std::string& text, int* mode) {
  // The set of accepted modes is built from the type library's own constants, so only those values
  // pass.
  static const std::set<int> kModes{ARCHIVER_MODE_UNSET, VESK_ADR, VESK_FFB, VESK_ARCHIVING, VESK_VQM, VESK_OSMEDIA, XPD_VQM,
                                    XPD_OS,   XPD_ADR, ORL_OTC,        ORL_EHC,  ORL_FACTORY_STATE};
  // At most three digits and nothing else. "05" parses as 5, while "0005", "-1" and "1e2" are
  // refused before atoi.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *mode = std::atoi(text.c_str());
  return kModes.count(*mode) != 0;
}

// Only digits, fewer than seven of them, so at most 999999. Anything else becomes 0, which is
// refused along with a literal 0. "016" gives 16, "1000000" is refused.
bool ParseMegabytes(const std::string& value, unsigned* mb, Arguments& args) {
  const unsigned long n = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos && value.size() < 7
                              ? std::strtoul(value.c_str(), nullptr, 10)
                              : 0;
  if (n == 0) return args.Refuse("--medium " + value + ": not a size in MB (1 to 999999)");
  *mb = static_cast<unsigned>(n);
  return true;
}

// Parses, refuses wrong use, picks or builds the machine, starts the run, then hands the options
// to RunArchive.
int Archive(int argc, char** argv) {
  Arguments args("archive", argc, argv);
  if (args.AskedForHelp()) return Help(kArchiveHelp);
  zvclient::ArchiveOptions o;
  std::string value;
  const bool ok = args.WalkSources(
      [&](const std::string& a) {
        if (a == "--to") {
          // cd or a drive letter, normalised like a source path. A share is refused after the
          // walk.
          if (!args.Value(a, "cd or a drive letter (E:)", &value)) return false;
          o.target = MachinePath(value);
        } else if (a == "--list") {
          // The one repeatable option: each --list adds another source list.
          if (!args.Value(a, "a source list file (S:\\list.xml)", &value, true)) return false;
          o.lists.push_back(MachinePath(value));
        } else if (a == "--edition") {
          if (!args.Value(a, "orl or vesk", &value)) return false;
          // Any edition other than orl or vesk is refused.
          if (value == "orl") o.edition = ORL_FACTORY;
          else if (value == "vesk") o.edition = VESK_FACTORY;
          else return args.Refuse("--edition " + value + ": no such edition (orl or vesk)");
        } else if (a == "--mode") {
          if (!args.Value(a, "an archiving mode number", &value)) return false;
          // Refused when the text is not digits or not one of the defined modes.
          if (!ParseMode(value, &o.mode))
            return args.Refuse("--mode " + value + ": not an archiving mode (0-5, 10-12, 31, 32 or 100)");
        } else if (a == "--rp") {
          o.recoveryPartition = true;
        } else if (!Arguments::Copying(a, &o.automatic, &o.yes, &o.showDiscs, &o.dryRun, &o.keepImages)) {
          return args.Unknown(a);
        }
        return true;
      },
      &o.folders);
  if (!ok) return zvclient::kExitUsage;
  // The target is required; checking it after the walk lets --to appear anywhere.
  if (o.target.empty()) return args.Usage("no target: --to cd or --to E:");
  // Refused before any machine is picked or built, so this wrong use leaves no new machine folder.
  if (NamesShare(o.target))
    return args.Usage("--to " + zvplatform::Utf16ToUtf8(o.target) +
                      ": a network share cannot be a target through COM (no ICOMArchiver method sets the share's "
                      "path); zvclient copy SOURCE --to share copies onto it through the copy engine");
  // --rp alone is enough to copy; sources and lists are then optional.
  if (o.folders.empty() && o.lists.empty() && !o.recoveryPartition)
    return args.Usage("nothing to copy: name a SOURCE, a --list or --rp");
  if (!PickMachine(true)) return zvclient::kExitFailed;
  // false: archive does not start the client's own log.
  StartRun(false);
  return zvclient::RunArchive(o);
}

// The same shape as Archive, except that sources are required and a share is an allowed target.
int Copy(int argc, char** argv) {
  Arguments args("copy", argc, argv);
  if (args.AskedForHelp()) return Help(kCopyHelp);
  zvclient::CopyOptions o;
  std::string value;
  const bool ok = args.WalkSources(
      [&](const std::string& a) {
        if (a == "--to") {
          if (!args.Value(a, "E:, cd, share or \\\\SERVER\\SHARE", &value)) return false;
          o.target = MachinePath(value);
        } else if (a == "--session") {
          if (!args.Value(a, "the first part of the session's name", &value)) return false;
          // Checked while parsing, so a bad name is refused before any machine is built. An empty
          // value is shown as "".
          if (const std::string why = SessionNameProblem(value); !why.empty())
            return args.Refuse("--session " + (value.empty() ? "\"\"" : value) + ": " + why);
          o.session = Wide(value);
        } else if (a == "--medium") {
          // Either the missing value or the bad size has already been refused, and the walk ends.
          if (!args.Value(a, "the size of one disc in MB", &value) || !ParseMegabytes(value, &o.mediumMB, args))
            return false;
        } else if (!Arguments::Copying(a, &o.automatic, &o.yes, &o.showDiscs, &o.dryRun, &o.keepImages)) {
          return args.Unknown(a);
        }
        return true;
      },
      &o.sources);
  if (!ok) return zvclient::kExitUsage;
  if (o.sources.empty()) return args.Usage("nothing to copy: name a SOURCE");
  if (o.target.empty()) return args.Usage("no target: --to E:, cd or share");
  // Read through Given, so an explicit "--medium 16" counts as given even though it equals the
  // default size.
  o.mediumOfRealDisc = !args.Given("--medium");
  if (!PickMachine(true)) return zvclient::kExitFailed;
  StartRun(true);
  // copy and resume use the client's own log (StartRun(true)).
  return zvclient::RunCopy(o);
}

int Resume(int argc, char** argv) {
  Arguments args("resume", argc, argv);
  if (args.AskedForHelp()) return Help(kResumeHelp);
  std::u16string name;
  zvclient::CopyOptions given;
  bool drop = false;
  // The last option that only has meaning when the session is copied. It is named in the refusals
  // for a list or a drop.
  std::string copying;  // an option of a resume that copies
  std::string value;
  const bool ok = args.Walk(
      [&](const std::string& a) {
        // The Shared flags fill `given`, which RunResume receives with the session name. --dry-run
        // is not among them and is refused as unknown.
        if (Arguments::Shared(a, &given.automatic, &given.yes, &given.showDiscs)) {
          copying = a;
        } else if (a == "--keep-images") {
          given.keepImages = true;
          copying = a;
        } else if (a == "--drop") {
          drop = true;
        } else if (a == "--to") {
          if (!args.Value(a, "E:, cd, share or \\\\SERVER\\SHARE", &value)) return false;
          given.target = MachinePath(value);
          copying = a;
        } else if (a == "--medium") {
          // Recorded before the value is read, so --medium counts as a copying option even when
          // its value is later refused.
          copying = a;
          if (!args.Value(a, "the size of one disc in MB", &value) || !ParseMegabytes(value, &given.mediumMB, args))
            return false;
        } else {
          return args.Unknown(a);
        }
        return true;
      },
      [&](const std::string& a) {
        // One session name; a second bare word is refused.
        if (!name.empty()) return args.Refuse("one session only: " + a);
        // The name names the session's record in the database folder, as --session makes it.
        if (const std::string why = SessionNameProblem(a); !why.empty()) return args.Refuse(a + ": " + why);
        name = Wide(a);
        return true;
      });
  if (!ok) return zvclient::kExitUsage;
  // --drop removes one session, so it needs that session's name.
  if (drop && name.empty()) return args.Usage("--drop needs the session's NAME (zvclient resume lists them)");
  if (drop && !copying.empty()) return args.Usage("--drop removes the session: " + copying + " means nothing with it");
  // Without a name resume only lists sessions, so options for a copy are refused.
  if (name.empty() && !copying.empty())
    return args.Usage(copying + " needs the session's NAME (zvclient resume lists them)");
  // The disc size is only accepted together with --to, for a session whose record is missing.
  if (args.Given("--medium") && !args.Given("--to"))
    return args.Usage("--medium goes with --to: the disc size of a session whose record is missing (a recorded "
                      "session keeps its own)");
  // resume never builds a machine: ZV_MACHINE must name the machine that holds the session.
  if (!PickMachine(false)) return zvclient::kExitFailed;
  // Without a name the machine's sessions are listed and nothing is copied, so no run is started.
  if (name.empty()) return zvclient::ListSessions();
  if (drop) return zvclient::DropSession(name);
  // The log, Ctrl-C handling and virtual time start only for a resume that copies.
  StartRun(true);
  return zvclient::RunResume(name, given);
}

// selfcheck and demo take --keep alone.
int KeepOnly(const char* command, const char* help, int argc, char** argv, int (*run)(bool)) {
  // demo and selfcheck take --keep and nothing else. Any other option or bare word is refused
  // before `run` starts.
  Arguments args(command, argc, argv);
  if (args.AskedForHelp()) return Help(help);
  bool keep = false;
  const bool ok = args.Walk(
      [&](const std::string& a) { return a == "--keep" ? (keep = true) : args.Unknown(a); },
      [&](const std::string& a) { return args.Refuse("unexpected argument " + a); });
  // `run` receives whether --keep was given; its answer becomes the exit code.
  return ok ? run(keep) : zvclient::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Line-buffered stdout, so each line is written as soon as it ends even when output goes to a
  // pipe or file. This keeps it in step with the messages on stderr.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // With no command at all, the demonstration runs and its machine is removed afterwards.
  if (argc < 2) return Demo(false);
  const std::string command = argv[1];
  // Only these three words show the overview. Any other unknown word falls through to the refusal
  // at the end.
  if (command == "--help" || command == "-h" || command == "help") return Help(kUsage);
  if (command == "--version") {
    std::printf("zvclient %s (copy engine %s)\n", kClientVersion,
                zvplatform::Utf16ToUtf8(zvfilecopier::fctexts::kFileCopierVersion + 2).c_str());
    return zvclient::kExitDone;
  }
  // Demo and RunSelfCheck both take the --keep choice as their single bool.
  if (command == "demo") return KeepOnly("demo", kDemoHelp, argc, argv, Demo);
  if (command == "selfcheck") return KeepOnly("selfcheck", kSelfcheckHelp, argc, argv, RunSelfCheck);
  if (command == "machine") return Machine(argc, argv);
  if (command == "archive") return Archive(argc, argv);
  if (command == "copy") return Copy(argc, argv);
  if (command == "resume") return Resume(argc, argv);
  // An unknown command is wrong use: two lines on stderr and the wrong-use exit code.
  std::fprintf(stderr, "zvclient: unknown command %s\n", command.c_str());
  std::fprintf(stderr, "zvclient --help lists the commands\n");
  return zvclient::kExitUsage;
}
