// The simulated optical drives of the machine as hardware: what a burning engine of ours, the
// `zvdrive` tool and the tests do to a drive that Windows calls cannot (load and eject media, write
// an image, close the session, erase). Windows programs see the same drives through \\.\X:, the
// storage controls and the file view of the drive letter.
//
// A drive is declared in machine.xml on a cdrom letter:
//   <drive letter="E" kind="cdrom" folder="drives/E" fs="CDFS" guid="{…}"/>
//   <optical letter="E" model="…" vendor="ZVSIM" product="DVD-RW 8X" revision="1.00" host="1" target="0"
//            writes="CD-R,CD-RW,DVD-R,DVD+R,DVD-RW,DVD+RW"/>
// Its state (tray, locks, medium, sessions, faults) lives in the machine's state folder, changed
// atomically under the machine lock, so every process on the machine sees one tray.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zvsim {

constexpr std::uint32_t kSectorBytes = 2048;

enum class MediumKind {
  CdR,
  CdRw,
  DvdMinusR,
  DvdPlusR,
  DvdMinusRw,
  DvdPlusRw,
  DvdMinusRDl,
  DvdPlusRDl,
  DvdRam,
  BdR,
  BdRe,
  Custom,  // any capacity, write-once
};
constexpr int kMediumKindCount = 12;

// Incomplete: a session was written and never closed (its writer stopped between the two); the
// disc holds data but no file system to read, and takes no new session.
enum class MediumStatus { Blank, Appendable, Closed, Incomplete };
enum class Tray { Closed, Open };

enum class Result {
  Ok,
  NoMachine,       // no simulated machine in use
  NoDrive,         // the letter has no optical drive
  TrayOpen,        // the medium cannot be used while the tray is open
  NoMedium,
  MediumPresent,   // a medium is in the tray already
  Locked,          // medium removal is prevented
  NotReady,        // the drive is still spinning up
  NotWritable,     // the drive does not write this kind, or the medium is closed
  NotRewritable,   // erase of a write-once medium
  NothingWritten,  // close of a session without a written track
  Full,            // more sectors than the medium holds
  Cancelled,
  BadImage,        // the image cannot be read (or is not ISO 9660 when the session closes)
  Busy,            // another operation runs on the drive (possibly in another process)
  IoError,         // the host failed (also the usual injected fault)
  BadArgument,
  Incomplete,      // a session was written and not closed: the disc takes nothing more
};

// Names as used by zvdrive and the call log ("CD-R", "DVD+R DL", "blank", "Full"…).
const char* KindName(MediumKind kind);
bool KindFromName(std::string_view name, MediumKind* kind);  // case-insensitive
const char* StatusName(MediumStatus status);
const char* ResultName(Result result);
bool ResultFromName(std::string_view name, Result* result);
// Capacity in 2048-byte sectors of a medium of that kind (Custom: 0, the caller gives it).
std::uint64_t DefaultCapacity(MediumKind kind);
bool IsRewritable(MediumKind kind);

// What machine.xml declares about a drive.
struct DriveDescription {
  char16_t letter = 0;
  std::string model;
  std::string vendor;
  std::string product;
  std::string revision;
  int host = 0;    // host adapter
  int target = 0;  // target id
  std::uint32_t writes = 0;  // bit (1 << kind) for each kind the drive writes
  bool Writes(MediumKind kind) const { return (writes >> static_cast<int>(kind)) & 1u; }
};

struct DriveState {
  Tray tray = Tray::Closed;
  unsigned locks = 0;        // media-removal locks (IOCTL_STORAGE_MEDIA_REMOVAL)
  bool medium = false;
  MediumKind kind = MediumKind::CdR;
  MediumStatus status = MediumStatus::Blank;
  std::uint64_t capacity = 0;  // sectors
  std::uint64_t used = 0;      // sectors written in closed or open sessions
  unsigned sessions = 0;       // sessions written
  bool trackOpen = false;      // an image was written and its session not closed yet (status Incomplete)
  std::u16string label;        // volume name of the last closed session
  unsigned notReady = 0;       // presence checks still answering "not ready"
  bool volumeLocked = false;   // FSCTL_LOCK_VOLUME held by a handle
  int holder = 0;              // the process that works on the drive (a burn, an erase), 0 for none
};

// The drives of the active machine, in letter order.
std::vector<DriveDescription> ListDrives();
Result Describe(char16_t letter, DriveDescription* out);
Result GetState(char16_t letter, DriveState* out);

Result OpenTray(char16_t letter);   // Locked while removal is prevented
Result CloseTray(char16_t letter);
// Puts a blank medium into the tray (opening it when needed) and, with closeTray, closes it.
// `capacity` in sectors for Custom (0: the kind's default).
Result LoadMedium(char16_t letter, MediumKind kind, std::uint64_t capacity = 0, bool closeTray = true);
// Opens the tray and takes the medium out; its files leave the drive letter.
Result Eject(char16_t letter);
// Drops every media-removal lock and the volume lock, whoever took them: what frees a drive that a
// killed program left locked. Busy while another process works on the drive.
Result ReleaseLocks(char16_t letter);
// The next `count` presence checks answer "not ready" (a drive spinning up after a load).
Result SetNotReady(char16_t letter, unsigned count);

// Progress of a write: sectors written and the total; answering false cancels.
using Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;
// Fills `buffer` with the next `sectors` sectors of the image; false when the image cannot be read.
using SectorReader = std::function<bool(void* buffer, std::uint32_t sectors)>;

// Writes an image of `sectors` sectors as a track of a new session. More sectors than the medium
// has left fail as Full before anything is written; a cancel (the flag, or the progress answering
// false) and any failure leave the medium as it was. The session stays open until CloseSession.
Result WriteImage(char16_t letter, std::uint64_t sectors, const SectorReader& read, const Progress& progress = {},
                  const std::atomic<bool>* cancel = nullptr);
// The same from an image file named by its Windows path on the machine (its length rounded up to
// whole sectors, the tail filled with zeros).
Result WriteImageFile(char16_t letter, std::u16string_view windowsPath, const Progress& progress = {},
                      const std::atomic<bool>* cancel = nullptr);
// Closes the session written last: the disc's files (read from the written images with an ISO 9660
// reader, Joliet names preferred) appear at the drive letter; the medium becomes closed, or
// appendable with leaveOpen.
Result CloseSession(char16_t letter, bool leaveOpen = false);
// Blanks a rewritable medium.
Result Erase(char16_t letter);

// Reads `count` sectors of the written disc from sector `first` on (the sessions one after the
// other, as the drive lays them out): what a drive reads back for a verification. NotReady and
// friends as the file view would; BadArgument for sectors beyond those written.
Result ReadSectors(char16_t letter, std::uint64_t first, std::uint32_t count, void* buffer);

// Makes the next `count` calls of operation `op` on the drive fail with `result`. Operations:
// "open", "close", "load", "eject", "write", "closesession", "erase", "read", "checkverify", "lock"
// (the media-removal control), "volumelock". And "damage" (`result` aside): the next `count`
// sessions closed have the last non-zero byte burnt changed, so the disc reads back other than
// what was burnt.
Result InjectFault(char16_t letter, std::string_view op, Result result, unsigned count = 1);
Result ClearFaults(char16_t letter);

// Every operation on the drive, one line each ("LoadMedium DVD+R -> Ok"), oldest first.
std::vector<std::string> CallLog(char16_t letter);
Result ClearCallLog(char16_t letter);

// The files of the medium (written sessions), as paths relative to the disc's root with '\\'
// separators, folders ending with '\\', in name order. NotReady and friends as the file view would.
Result ListFiles(char16_t letter, std::vector<std::u16string>* paths);
// Host path of the image file of session `n` (1-based): for checks with outside tools.
std::string SessionImagePath(char16_t letter, unsigned n);
// The bytes of session `n`'s image (1-based), as the drive holds them: read through the drive's
// folder in the machine state, never by that path. NothingWritten when there is no such session.
Result ReadSessionImage(char16_t letter, unsigned n, std::vector<std::uint8_t>* bytes);

}  // namespace zvsim
