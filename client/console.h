// The terminal side shared by the client's jobs: texts of sizes and bars, the user's answers, the
// per-folder tally of a written medium, and the blank discs of the simulated writer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "filecopier/typelib_enums.h"
#include "sim/opticaldrive.h"

namespace zvclient {

// Installs the handler of Ctrl-C, SIGTERM and SIGHUP: the first only sets a flag, as Ctrl-C does
// (a second one ends the process).
void CatchInterrupt();
// Whether Ctrl-C was pressed, or SIGTERM or SIGHUP came, since CatchInterrupt.
bool Interrupted();
// "Ctrl-C", "SIGTERM" or "SIGHUP": the signal that set the flag.
const char* InterruptName();

std::string U8(const std::u16string& s);
// "1.8 MB", "0.3 MB"; under a tenth of a megabyte "12 KB".
std::string Megabytes(unsigned long long bytes);
std::string Bar(int percent, int width);

// A line of a failure on standard error, after what standard output holds so far (so that the two
// keep their order on a terminal): "zvclient: " and the formatted text.
void Complain(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line of a reason, a stop or an answered question on standard error, after what standard output
// holds so far: the formatted text alone.
void Tell(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether a question met the end of the input (every later question would meet it too).
bool InputEnded();
// While the client waits on its own (no question asked): true when q was typed or the input ended
// (said), which stop the wait; any other line is passed over. Never waits for input. Under --auto
// (AnswerAutomatically) the end of the input stops nothing: such a run has no one typing, and
// waits on until what it waits for comes or a signal stops it.
bool StopTyped();
void AnswerAutomatically(bool automatic);
// A real drive's writer waiting for the far end of its pipe (a reader, or the readback file
// filled): the wait is said once (`said` holds what was said last); true when the user stops the
// wait, whichever it is, by q (or the end of the input, but under --auto).
bool FarEndWaitStopped(char16_t letter, std::string* said);

// Questions, their answers' echoes and hints go to standard error: with standard output in a file
// the person still sees what is asked.
// A question that goes on by default: Enter, y or yes go on; q, n or no stop, as do the end of the
// input and Ctrl-C. Any other answer is asked again.
bool AskEnter(const std::string& prompt);
// A question whose yes destroys data: only y or yes (any case) say yes; anything else, the end of
// the input and Ctrl-C say no.
bool AskYes(const std::string& prompt);
// The question after a medium failed its verification: the retry writes it again, on a blank disc
// in place of a written one (a rewritable one may be erased instead).
inline constexpr const char* kWriteAgain =
    "  write the medium again? Enter retries (a written disc is replaced by a blank one or erased), q stops";

// What to do with a file that cannot be copied: Enter, r, y or yes retries it, s leaves it out, q
// stops the copy, as do the end of the input and Ctrl-C. Any other answer is asked again. Fail (the
// file counts as failed, and its medium with it) is CopyErrorQuestion's own answer.
enum class CopyErrorAnswer { Retry, Skip, Stop, Fail };
inline constexpr const char* kCopyErrorQuestion = "  Enter retries the file, s skips it (it stays off the medium), q stops";
CopyErrorAnswer AskAboutCopyError(const std::string& prompt);

// The question of a file that cannot be copied, asked of the user: a retry that fails with the same
// error as the last try is asked again at most kMostSameRetries times, the last time saying so; the
// next such failure counts the file as failed, said and not asked (a retry that cannot help is not
// offered for ever, whatever the input says).
class CopyErrorQuestion {
 public:
  static constexpr int kMostSameRetries = 3;
  CopyErrorAnswer Ask(const std::u16string& file, unsigned error);

 private:
  std::u16string file_;
  unsigned error_ = 0;
  int same_ = 0;  // failures of file_ with error_ in a row after the first
};
// The answer of --auto and --yes to a question that is not asked, shown with it: --yes says yes to
// one that destroys data (`destroys`), which --auto alone answers no; --auto says yes to the others.
bool AnswerUnasked(const std::string& question, bool destroys, bool yes);
// A file of the medium that changed or went since the plan, found once its medium was read (the
// copy engine's CopyError with ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED): named with how, and left off
// the media only on y or yes (--yes answers it; --auto alone stops). True to leave it off.
bool LeaveOffChangedFile(const std::u16string& file, bool automatic, bool yes);
// The summary's line for entries of the sources left off ("" for none): `atCheck` named by the
// check, `whileCopied` as their media were written.
std::string LeftOffLine(unsigned long atCheck, unsigned long whileCopied, unsigned long keptEarlier = 0);
// The files of a disk target that the copy would overwrite, one question each: y or yes overwrites
// the file, all overwrites it and every later one, none keeps it and every later one (each then said
// with that answer), anything else keeps it. With `automatic` or `yes` nothing is asked
// (AnswerUnasked).
class OverwriteQuestion {
 public:
  bool Ask(const std::string& file, bool automatic, bool yes);

 private:
  int all_ = -1;  // the answer for every file: 1 overwrites, 0 keeps; -1 before one is given
  bool unasked_ = false;  // --auto or --yes answered for every file: said once, at the first
};

// The progress of a medium: its bar, the whole copy's bar, the throughput, the time left and the
// file being copied. On a terminal one line is redrawn in place; otherwise (a log, a pipe) a line
// is printed when a phase begins or ends and every few seconds between. The clock is the
// platform's, which a simulated burn advances, or the real one for a copy that takes real time.
class ProgressLine {
 public:
  static constexpr unsigned long long kLineEveryMs = 5000;
  static constexpr int kImagePhase = 0;  // the step that builds a disc's image
  static constexpr int kBarWidth = 20;
  static constexpr int kNarrowBarWidth = 10;  // on a narrow terminal

  // `terminal`: whether standard output is one (isatty), decided by the caller.
  explicit ProgressLine(bool terminal) : terminal_(terminal) {}

  // `phase` numbers the step of a medium (image, burn/copy, verify); `doneMB` of `totalMB` are
  // the step's amounts (0 of 0 when unknown).
  void Show(int phase, const char* name, int percent, int overall, unsigned long long doneMB,
            unsigned long long totalMB);
  // The file being copied ("" when the step has none).
  void SetFile(const std::string& file);
  // Ends an open terminal line so that other output starts on a line of its own; a new medium
  // starts the step's clock again.
  void EndLine();
  void NewMedium() { phase_ = -1; }
  // The real clock for disks, USB disks and shares: their copy takes real time, while the
  // platform's clock stands still between a simulated drive's steps.
  void UseRealTime(bool real) { realTime_ = real; }

 private:
  unsigned long long Now() const;
  // The line, fitted to `inColumns` of a terminal (0: as long as it is).
  std::string Text(std::size_t inColumns) const;
  void Draw(unsigned long long now);

  bool terminal_;
  bool realTime_ = false;
  bool open_ = false;
  int phase_ = -1;
  const char* name_ = "";
  int percent_ = -1, overall_ = 0;
  unsigned long long doneMB_ = 0, totalMB_ = 0;
  unsigned long long phaseStart_ = 0, lastDraw_ = 0;
  std::string file_;
  std::size_t drawnWidth_ = 0;
};

unsigned long long FileBytes(const std::u16string& path);
// The bytes of a file, or of the files at and below a folder.
unsigned long long BytesBelow(const std::u16string& path);
// The first file at or below `path` that cannot be opened for reading, or "".
std::u16string FirstUnreadable(const std::u16string& path);
// What a disc refuses at or below `path`, as Check judges it: the first file or folder whose name
// or last-write time a disc cannot hold, or "A and B" for two entries that land on one name; "".
std::u16string FirstNameADiscRefuses(const std::u16string& path);
bool IsFolder(const std::u16string& path);
// The largest file at or below `path` with its bytes; "" when there is none.
std::u16string LargestFile(const std::u16string& path, unsigned long long* bytes);

// Prints what a written medium holds below `root`, folder by folder: files and bytes.
void PrintFolders(const std::u16string& root);

// The plan, said before the first medium is asked for: "plan: 3 discs of 16 MB (blank CD or DVD,
// each written and verified in turn) for 40.2 MB of sources onto D: ...". A disc target (`type`)
// takes discs of `discMB` of the kind `discKind` names ("CD or DVD"; one disc is "written and
// verified"); the others take the copy whole. `sources` says how much the sources hold.
void SayPlan(DeviceInfoTypeEnum type, long count, unsigned long long discMB, const std::string& discKind,
             const std::string& sources, const std::string& target);
inline constexpr const char* kDryRunDone = "zvclient: --dry-run: nothing was written and no session was kept";

// The images of the discs that the engine's ISO copy mode builds in its temporary folder: once its
// disc is verified an image is said with its size and removed, or kept (--keep-images); the image
// of a disc that a stop or a failure left unverified is said at the end and stays.
class DiscImages {
 public:
  void Keep(bool keep) { keep_ = keep; }
  // A disc begins: its image is built in `folder` ("" when none is), named by its volume name,
  // one of `names` (the first whose image is there).
  void Begin(std::u16string folder, std::vector<std::u16string> names);
  // The disc whose volume name is `volume` is verified.
  void Done(const std::u16string& volume);
  // At the end of the run: the image of the disc not verified, and the images kept.
  void SayLeft() const;
  // The image of the disc whose volume name is `volume` when images are built in `folder`; "" when
  // either is empty.
  static std::u16string PathIn(std::u16string folder, const std::u16string& volume);

 private:
  std::u16string Path(const std::u16string& volume) const;

  bool keep_ = false;
  std::u16string folder_;                // where the image of the disc being written is built
  std::vector<std::u16string> pending_;  // the names of the disc being written, until it is verified
  int kept_ = 0;
  unsigned long long keptBytes_ = 0;
  std::string keptOnHost_;  // ", on the host <folder>" of the images kept, or ""
};

// The whole megabytes a disc of `sectors` holds, as the engine counts a disc's room.
std::uint64_t DiscMB(std::uint64_t sectors);

// The volume at `root` ("G:\\") as a session knows its written disc: its volume name and serial
// number ("ZVBACKUP_1 1A2B-3C4D"), which a burn makes anew; "" when no volume can be read there.
std::string VolumeIdentity(const std::u16string& root);

// The simulated CD/DVD writer of the machine: blank discs in and written discs out.
class Drive {
 public:
  Drive(char16_t letter, unsigned mediumMB, bool automatic);

  // Sectors of the simulated blank disc: the medium's data plus room for the file system; 0 (a
  // medium of 0 MB) gives a disc of the kind's own size.
  std::uint64_t Sectors() const { return mediumMB_ ? (std::uint64_t(mediumMB_) * 5 / 4 + 2) * 512 : 0; }

  // How a person swaps the disc from another terminal.
  std::string SwapHint() const;

  // A blank disc in the closed tray: loaded by the client with `automatic`, else asked of the
  // user. False when the user stops. After a refusal of the disc in the drive (`refused`) that
  // disc is never taken again without a swap: the client swaps it, or the user is asked. A written
  // rewritable disc is said and offered for erasing (y or yes; --yes erases it unasked, --auto
  // alone swaps it): the client erases it in the drive.
  bool EnsureBlank(const std::string& why, bool refused = false);
  // The medium the writer's disc is asked for: a disc of that medium taken out is a rejected one.
  void SetWanted(int medium) { wanted_ = medium; }
  // A disc was accepted for a medium: the refusals counted for --auto start again.
  void NoteAccepted() { refusedInARow_ = 0; }
  // The writer refused the disc in the drive for `why` ("medium 2 of 3"): says why. False once
  // --auto has had three blank discs in a row refused, said: the copy stops. A disc the writer
  // cannot give back (another process holds the drive) is refused again and again with no new
  // disc asked for, and counts each time.
  bool NoteRefusal(const std::string& why);
  // The last EnsureBlank ended because the user stopped (q, n, the end of the input, Ctrl-C),
  // not because no disc could be had.
  bool Declined() const { return declined_; }
  // --yes: a written rewritable disc is erased without asking.
  void SetYes(bool yes) { yes_ = yes; }

  // Remembers the disc of the first medium: the later ones must be of its kind and hold a medium of
  // the plan, and a disc that does not is said and never taken. Set from a session's record when
  // it is resumed.
  void NoteFirstMedium();
  void SetFirstMedium(int kind, std::uint64_t capacity);
  // Through COM the plan is for the first disc, whatever its room: the least room (MB) a first disc
  // needs for any medium of the copy (its largest file, and 1 MB), below which it is said and never taken.
  void SetLeastMB(std::uint64_t mb) { leastMB_ = mb; }
  // The first medium's zvsim::MediumKind and capacity (sectors); false before it is noted.
  bool FirstMedium(int* kind, std::uint64_t* capacity) const {
    *kind = firstKind_;
    *capacity = firstCapacity_;
    return noted_;
  }
  // Why the engine refused the disc in the drive, as the user can act on it: "D: holds a DVD+R;
  // this copy needs a CD-R".
  std::string Refusal() const;

  // A real drive's disc is judged by the engine at every medium: `status` gives its media status
  // (1 blank, 2 holding data, 0 none, other values closed or written once), `erase` erases it
  // (true when done).
  void SetEngine(std::function<int()> status, std::function<bool()> erase) {
    status_ = std::move(status);
    erase_ = std::move(erase);
  }
  // The volume identities of the media the session wrote, by medium number: a disc put back that
  // is one of them is never erased (the session would count a medium that no longer exists).
  // `unrecorded`: the volume names of media the session wrote whose identities are unknown: a disc
  // of one of those names is taken for that medium.
  void SetSessionMedia(const std::map<int, std::string>* written,
                       const std::map<int, std::string>* unrecorded = nullptr) {
    written_ = written;
    unrecorded_ = unrecorded;
  }
  // The drive as the user is told of it: its letter, and a real drive's address ("F: (/dev/sr0)").
  std::string Named() const;
  bool Real() const { return real_; }
  // ": <why>" when the drive's last burn failed for a reason libburn's words do not give (the host
  // file system of a pseudo-drive full), else "".
  std::string BurnFailure() const;
  // "; the N discs kept beside its file take …" for a pseudo-drive on a file whose kept discs take
  // the room of its file system, else "".
  std::string KeptDiscsRoom() const;

  // Takes the written disc out (automatic swaps).
  void EjectWritten();
  // No disc in the drive: one accepted a moment ago was taken out (another program's eject). A real
  // drive answers false: its engine judges its disc.
  bool Empty() const;
  // The disc in the drive holds a whole session: the burn of the medium it was put in for ended. A
  // real drive answers false.
  bool Burnt() const;

  // " (busy: process N works on it)" when another process holds the simulated drive, else "".
  std::string BusyNote() const;
  // "D: is in use by another program (busy: process N works on it)" when another live process holds
  // the simulated drive, else "": such a drive is left as it is (EnsureBlank answers false at once).
  std::string Busy() const;
  // Why the last EnsureBlank found no blank disc: Busy(), or "no blank disc in D:".
  std::string NoBlankDisc() const;
  char16_t Letter() const { return letter_; }
  bool Automatic() const { return automatic_; }
  // "medium 1 of this session (ZVBACKUP_1 1A2B-3C4D)" when the disc in the drive is one the
  // session wrote, else "".
  std::string OwnMedium() const;

 private:
  // Why the disc in the drive will not do: a kind the drive does not write, a session left open,
  // or a write-once disc already written.
  std::string Unusable(const zvsim::DriveState& s, bool writes) const;
  // The kind a blank disc must be: the first medium's, else a CD-R.
  zvsim::MediumKind Needed() const;
  // MB a medium of the plan takes: the copy's disc size, else (through COM, which plans for the
  // first disc) the first disc's room; before the first disc, the least a first disc needs.
  std::uint64_t PlannedMB() const;
  // Why the disc in the drive will not do as the next medium: another kind than the first medium's
  // ("D: holds a DVD+R; this copy needs a CD-R"), or too little room for a medium of the plan;
  // "" when it will.
  std::string Mismatch(const zvsim::DriveState& s) const;
  // EnsureBlank for a real drive: its disc as the engine judges it.
  bool EnsureRealBlank(const std::string& why, bool refused);
  // Why a real drive's disc of media status `status` will not do.
  std::string RealRefusal(int status, bool swapDue) const;
  char16_t letter_;
  unsigned mediumMB_;
  bool automatic_;
  bool real_;  // a real drive of the machine (libburn), not a simulated one
  std::string address_;  // a real drive's, as libburn opens it
  std::function<int()> status_;
  std::function<bool()> erase_;
  const std::map<int, std::string>* written_ = nullptr;
  const std::map<int, std::string>* unrecorded_ = nullptr;
  bool yes_ = false;
  bool noted_ = false;
  bool declined_ = false;
  int wanted_ = 0;
  int refusedInARow_ = 0;  // blank discs --auto put in that the writer refused, since one was accepted
  int firstKind_ = 0;  // zvsim::MediumKind of the first disc
  std::uint64_t firstCapacity_ = 0;
  std::uint64_t leastMB_ = 0;  // SetLeastMB
};

}  // namespace zvclient
