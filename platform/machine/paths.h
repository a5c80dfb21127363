// Windows-form paths: parsing and normalising (pure), and resolving them on the simulated machine
// to host paths with case-insensitive component lookup.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "machine/machine.h"
#include "win/types.h"

namespace zvplatform {

// A full, normalised Windows path.
struct WinPath {
  enum class Kind { Drive, Unc, Volume, Device };
  Kind kind = Kind::Drive;
  WCHAR drive = 0;            // Drive: upper-case letter
  std::u16string server;      // Unc
  std::u16string share;       // Unc
  std::u16string guid;        // Volume: "{…}"
  std::u16string device;      // Device: the name after \\.\ ("PhysicalDrive0", "C:", "CdRom0")
  std::vector<std::u16string> components;  // below the root
  bool trailingSeparator = false;
  bool literal = false;       // \\?\ form: no trimming of trailing dots and blanks

  // The root as Windows writes it: "C:\", "\\server\share\", "\\?\Volume{…}\", "\\.\C:".
  std::u16string Root() const;
  // Root plus components joined by "\" (no trailing separator unless the path is a root).
  std::u16string Full() const;
};

// Parses `path` against the current directory `cwd` (a full path). Applies Windows normalisation:
// "/" is "\", runs of separators collapse, "." drops, ".." stops at the root, a component ending
// in one dot loses it, and the last component loses trailing dots and blanks (not in \\?\ form).
// Answers 0 or ERROR_INVALID_NAME (123) / ERROR_BAD_PATHNAME (161) / ERROR_PATH_NOT_FOUND (3).
DWORD ParseWindowsPath(std::u16string_view path, std::u16string_view cwd, WinPath* out);

// Host names are bytes, Windows names UTF-16 units. A byte that is not part of valid UTF-8 shows in
// a Windows name as the lone surrogate U+DC00 + byte (U+DC80 to U+DCFF), and such a unit is written
// back as that byte: the name lists, opens and lands on the same host file, and equals no name of
// valid UTF-8 (whose decoding never gives a lone surrogate). text.cpp.
constexpr char16_t kEscapedByte = 0xDC00;
inline bool IsEscapedByte(char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }
std::u16string WindowsNameOfHost(std::string_view hostName);
std::string HostNameOfWindows(std::u16string_view windowsName);

// True when a component holds a character Windows refuses in names (control, < > : " | ? *), or
// an unpaired surrogate other than a host byte's (above), which the host could not tell from another.
bool HasInvalidNameChar(std::u16string_view component, bool allowWildcards = false);

// A path resolved on the machine.
struct ResolvedPath {
  std::shared_ptr<const machine::Machine> machine;
  WinPath win;
  const machine::DriveInfo* drive = nullptr;  // Drive and Volume kinds
  std::string root;   // host folder of the drive or share
  std::string host;   // host path: existing components with their real names, the rest as given
  // Index of the first component that does not exist; npos when the whole path exists.
  std::size_t missingAt = std::string::npos;
  bool throughFile = false;  // a component before missingAt is a file, not a folder
  bool throughLink = false;  // a link before the last component was followed
  host::Stat stat;    // of the whole path when it exists (links not followed)

  bool Exists() const { return missingAt == std::string::npos; }
  bool ParentExists() const { return Exists() || (!throughFile && missingAt + 1 == win.components.size()); }
  bool IsRoot() const { return win.components.empty(); }
  // ERROR_FILE_NOT_FOUND when only the last component is missing, else ERROR_PATH_NOT_FOUND.
  DWORD MissingError() const;
  std::u16string Full() const { return win.Full(); }
};

// The first half of ResolvePath, without asking the host: the drive or share, the root, and `host`
// as the names are written. Same errors as ResolvePath apart from those of the file system.
DWORD LocatePath(std::u16string_view path, ResolvedPath* out);

// A drive path in the plain form most calls pass ("C:\\dir\\name": a drive letter, single separators,
// at least one name, none ending in a dot or a blank, no reserved device name, no wildcard) on a
// drive with files of its own (not an optical one): the drive and the host path LocatePath gives,
// without the general parse. False for any other path, which LocatePath then takes.
struct PlainPath {
  const machine::DriveInfo* drive = nullptr;
  std::string host;
  std::u16string_view name;  // the last component, as written
};
bool LocatePlainPath(std::u16string_view path, const machine::Machine& m, PlainPath* out);

// Resolves a Windows-form path on the active machine. Device paths (\\.\…) are parsed but not
// resolved (host stays empty). Answers 0 or a Win32 error: 10 without a machine, 3 for an unknown
// drive, 21 for a drive without medium, 53/67 for an unknown server/share, 123 for a bad name.
DWORD ResolvePath(std::u16string_view path, ResolvedPath* out);

// Follows a link that is the path's last component while its target stays inside the drive or
// share: `host` and `stat` become the target's. 0 when there is no such link;
// ERROR_CANT_RESOLVE_FILENAME for a loop of links; ERROR_ACCESS_DENIED when the target leaves the
// root or is missing (nothing is ever created through a link). The link is read and its target
// walked below the root's handle: a target outside is refused without being looked at
// (`leavesRoot` says so, where given).
DWORD FollowLastLink(ResolvedPath* rp, bool* leavesRoot = nullptr);

// Opens `rp.host` relative to the root's handle, following no link below the root: the check and
// the open are one step, so a link swapped in after ResolvePath fails the open (-ELOOP) instead of
// leading out. Answers the descriptor or a negative errno.
int OpenResolved(const ResolvedPath& rp, unsigned flags, unsigned mode);
// The folder that holds `rp.host`, opened the same way (for reading, so that it can be flushed),
// for the calls relative to it on the last component (`*name`): a delete, rename or new folder
// cannot be led out either.
int OpenResolvedParent(const ResolvedPath& rp, std::string* name);

// The whole content of the file at the Windows-form `path`, read through descriptors below its
// drive's or share's root with no link followed on the way (a link that is the last component is
// followed while it stays inside, as FollowLastLink does): a link put in a folder's place since
// leads nowhere. `where` (when given) receives the file's resolution. 0 or a Win32 error.
DWORD ReadFileOfPath(std::u16string_view path, std::string* bytes, ResolvedPath* where = nullptr);
// Replaces the file at `path` (made when missing, its folder existing) with `data` as
// host::WriteFileAtomic does, through the descriptor of its folder reached the same way. 0 or a
// Win32 error.
DWORD WriteFileOfPath(std::u16string_view path, const std::string& data);

// A host descriptor closed at the end of its scope.
struct HostFd {
  int fd = -1;
  explicit HostFd(int f) : fd(f) {}
  ~HostFd();
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
};

// This process created (or removed) the host file or folder `hostPath`: keeps the folder listing
// of the case-folded lookup current without listing the folder again.
void NoteNameAdded(const std::string& hostPath);
void NoteNameRemoved(const std::string& hostPath);
// The same for file `hostName` made in folder `dir` by a caller that held the folder and read its
// state just before the create (`before`) and after it (`after`), and knows of no other change to
// its names meanwhile: a listing current as of `before` takes the name and `after`; any other (also
// without both states) is dropped, to be read again when next asked.
void NoteCreatedIn(std::string_view dir, std::string_view hostName, const host::Stat* before, const host::Stat* after);
// Whether the process holds a listing of folder `dir` (so that a caller reads the states above only
// then).
bool HoldsListing(std::string_view dir);
// Drops the listing of folder `dir` (one that another's change may have left behind), unless it
// holds the case-folded name `unless`: it is read again when next asked.
void ForgetListing(std::string_view dir, std::u16string_view unless = {});

// A Windows name case-folded on the stack (it has at most 255 units), or in a string when longer.
class FoldedOnStack {
 public:
  explicit FoldedOnStack(std::u16string_view name);
  FoldedOnStack(const FoldedOnStack&) = delete;
  FoldedOnStack& operator=(const FoldedOnStack&) = delete;
  std::u16string_view View() const { return view_; }

 private:
  WCHAR units_[255];
  std::u16string spill_;
  std::u16string_view view_;
};

// The Windows form of a host path inside one of the machine's drives or shares.
std::optional<std::u16string> WindowsPathFromHost(const machine::Machine& m, const std::string& hostPath);

// The process's current directory (full Windows path, no trailing separator except at a root).
std::u16string CurrentDirectory();
void SetCurrentDirectoryPath(std::u16string full);

}  // namespace zvplatform
