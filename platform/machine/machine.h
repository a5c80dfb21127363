// The simulated machine: its description (machine.xml), the active machine of the process, the
// embedded default machine, and the run-time state store shared by every process on the machine.
// Platform-internal: subsystem code sees the machine only through the win/ headers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace zvplatform::machine {

// machine.xml as a small tree, so that every part of the platform can read its own elements.
struct XmlNode {
  std::string name;
  std::map<std::string, std::string> attributes;  // UTF-8
  std::vector<XmlNode> children;
  std::string text;
  const std::string* Attribute(std::string_view key) const;
  std::vector<const XmlNode*> Children(std::string_view childName) const;
};

enum class DriveKind { None, Fixed, Removable, CdRom, Remote };

struct WindowsInfo {
  DWORD major = 5;
  DWORD minor = 1;
  DWORD build = 2600;
  WORD servicePackMajor = 3;
  WORD servicePackMinor = 0;
  std::u16string edition = u"Professional";
  std::u16string architecture = u"x86";  // x86 | x64
  bool wow64 = false;
  bool windowsPE = false;
  std::u16string folder = u"C:\\WINDOWS";
  LONG utcOffsetMinutes = 0;  // local time = UTC + this (no daylight saving)
  std::u16string user = u"Administrator";  // the user logged on
  UINT oemCodePage = 437;     // 437 or 850: the code page of FAT short names
};

struct DriveInfo {
  WCHAR letter = u'C';  // upper case
  DriveKind kind = DriveKind::Fixed;
  std::string folder;  // host folder of the volume's files (absolute once loaded)
  std::u16string fileSystem = u"NTFS";
  std::u16string label;
  DWORD serial = 0;
  std::u16string guid;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
  int disk = -1;
  int partition = -1;
  std::optional<std::uint64_t> capacity;  // total bytes reported; writes beyond it fail with disk full
  std::optional<std::uint64_t> free;      // free bytes reported, as given
  // `folder` is a host folder a user named as a source (machine.xml `source`): it may lie outside
  // the machine folder, and no call changes what it holds.
  bool hostSource = false;
  std::u16string VolumeName() const { return u"\\\\?\\Volume" + guid + u"\\"; }
};

struct ShareInfo {
  std::u16string server;
  std::u16string name;
  std::string folder;
  std::u16string user;      // the users it admits, comma-separated; empty: everyone
  std::u16string password;
};

// Folders of the machine. modules/tools are Windows-form (they live on a drive); registry and
// state are host folders relative to the machine folder.
struct FolderInfo {
  std::u16string modules = u"C:\\Program Files\\ZRV";
  std::u16string tools = u"C:\\WINDOWS\\system32";
  std::string registry = "registry";
  std::string state = "state";
};

// Everything machine.xml says. `extra` holds elements of other platform parts, as raw XML text
// when written by a builder, and parsed into Machine::Root() when loaded.
struct MachineSpec {
  WindowsInfo windows;
  std::vector<DriveInfo> drives;
  std::vector<ShareInfo> shares;
  FolderInfo folders;
  std::vector<std::string> extra;
};

class Machine {
 public:
  // Loads <folder>/machine.xml. Answers nullptr and a message on failure.
  static std::shared_ptr<const Machine> Load(const std::string& folder, std::string* error);

  const std::string& Folder() const { return folder_; }
  const MachineSpec& Spec() const { return spec_; }
  const WindowsInfo& Windows() const { return spec_.windows; }
  const std::vector<DriveInfo>& Drives() const { return spec_.drives; }
  const DriveInfo* Drive(WCHAR letter) const;
  const DriveInfo* DriveByGuid(std::u16string_view guid) const;
  const std::vector<ShareInfo>& Shares() const { return spec_.shares; }
  const ShareInfo* Share(std::u16string_view server, std::u16string_view name) const;
  const FolderInfo& Folders() const { return spec_.folders; }
  const XmlNode& Root() const { return root_; }
  // A host path of the machine (relative to the machine folder, or absolute inside it) resolved
  // inside the machine folder: links on the way are followed and must stay inside, ".." is
  // refused, parts that do not exist yet are taken as written. "" when the path leaves the
  // machine folder or is the folder itself, so that nothing outside is ever opened.
  std::string HostPath(const std::string& path) const;
  // The host path of `rest` ("name", "dir/name") in the machine's state folder, or of the folder
  // itself for "": "" when the state folder leads out of the machine folder (a link put in its
  // place), so that nothing is ever made or opened outside it.
  std::string StatePath(std::string_view rest = {}) const;
  // The state folder's folder `below` ("" for itself, "mutexes"), made where missing and opened for
  // its name only below the machine folder with no link on the way, so that the state's files are
  // reached through it and never where a link put in its place leads. The caller closes it; a
  // negative errno when it cannot be (-ELOOP: a link has taken a folder's place).
  int OpenStateFolder(std::string_view below = {}, unsigned mode = 0755) const;
  // The host folder `path` (absolute, the machine folder or inside it, as the machine resolved its
  // folders when it loaded) opened for its name only below the machine folder with no link on the
  // way, made where missing when `make` says so: a link that has taken the place of a folder on the
  // way fails the open (-ELOOP) and is never followed. The caller closes it; a negative errno.
  int OpenFolder(const std::string& path, bool make) const;
  // The host folder `folder` (the root of a drive or share) as it was when the machine loaded, or
  // when first asked for one made later, held open for its name only: where a link has since
  // taken the folder's place, look-ups go on below the folder held and never where the link
  // leads. -1 when there is none (the folder was never there without a link on its way).
  int HeldFolder(const std::string& folder) const;

  Machine() = default;
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

 private:
  bool ResolveFolders(std::string* error);

  std::string folder_;
  MachineSpec spec_;
  XmlNode root_;
  mutable std::mutex heldMu_;
  mutable std::map<std::string, int> held_;
};

// A number of machine.xml: digits only (of `base` 10 or 16), no blank, sign or prefix, at most `max`.
bool ParseNumber(std::string_view text, int base, std::uint64_t max, std::uint64_t* out);

// The active machine: the in-process setter wins over ZV_MACHINE. nullptr when there is none or it
// does not load; then `MachineError()` says why and how to make one.
std::shared_ptr<const Machine> Current();
std::string MachineError();
// Why the active machine cannot be used, without the advice ("" when it can): the caller says it,
// and the platform then says nothing of it itself.
std::string MachineReason();
void SetMachineFolder(const std::string& hostFolder);
void ClearMachineFolder();  // back to ZV_MACHINE
void ReloadMachine();

// UTF-8 text escaped for an XML attribute value (&, <, >, ").
std::string XmlEscape(std::string_view utf8);

// machine.xml text of a spec, and writing it (atomically) into a machine folder.
std::string MachineXml(const MachineSpec& spec);
int WriteMachineXml(const std::string& folder, const MachineSpec& spec);

// The embedded default machine: C: fixed NTFS with the Windows folder (explorer.exe, system32),
// D: CD-ROM, and the module folder. PopulateDefaultMachine writes it into `folder` (created).
MachineSpec DefaultMachineSpec();
int PopulateDefaultMachine(const std::string& folder);

// The default machine grown with what a copy needs (win/machine.h, WriteCopyMachine): D: becomes
// a CD/DVD writer, S: a data drive, E: a USB flash disk on disk 0, \\ZVNAS\Backup a share; the
// modules (Windows name, host file) are installed into the module folder.
struct CopyMachineModule {
  std::u16string name;
  std::string hostFile;
};
// A real drive on a CD-ROM letter: the libburn address it is bound to (<burner>). D: then stops
// being the simulated writer.
struct CopyMachineRealDrive {
  WCHAR letter;
  std::string address;
  std::string readback;  // a pipe's readback file (<burner readback>), or ""
};
// The host path of `path` (relative to `folder`, or absolute) when its text names a file inside
// the folder; "" when it has a ".." (as Machine::HostPath) or lies elsewhere. Links are not followed: the machine's own
// HostPath judges them when the path is used.
std::string MachineFilePath(const std::string& folder, const std::string& path);
// A host folder a user named as a source, on a fixed letter of its own (<drive source>); on S: it
// takes the data drive's place.
struct CopyMachineSource {
  WCHAR letter;
  std::string hostFolder;  // absolute
};
MachineSpec CopyMachineSpec(std::uint64_t usbBytes, const std::vector<CopyMachineRealDrive>& realDrives = {},
                            const std::vector<CopyMachineSource>& sources = {});
int PopulateCopyMachine(const std::string& folder, const std::vector<CopyMachineModule>& modules,
                        std::uint64_t usbBytes, const std::vector<CopyMachineRealDrive>& realDrives = {},
                        const std::vector<CopyMachineSource>& sources = {});

// The ORL edition's product (win/machine.h, WriteORLEdition) on the machine in `folder`
// (orl_edition.cpp). 0 or a negative errno.
int PopulateORLEdition(const std::string& folder);
// The Vesk edition's product (win/machine.h, WriteVeskEdition) on the machine in `folder`, whose
// drive C: must exist (vesk_edition.cpp). 0 or a negative errno.
int PopulateVeskEdition(const std::string& folder);

std::u16string DriveKindName(DriveKind kind);

// Run-time state shared by every process working on the machine: named text files in the state
// folder, read under a shared flock and replaced atomically (temp + rename, left for the host to
// flush as Windows flushes its registry lazily) under an exclusive one.
// ReadState: 0 and the text ("" when the file does not exist), or the negative errno of a read
// that failed. The short form answers "" for both.
int ReadState(const Machine& m, std::string_view name, std::string* text);
std::string ReadState(const Machine& m, std::string_view name);
// `change` receives the current text ("" when absent) and returns the new text, or nothing to
// leave the file alone. A file that exists but cannot be read is never replaced: the update stops
// with the read's error before `change` runs. 0, or a negative errno.
int UpdateState(const Machine& m, std::string_view name,
                const std::function<std::optional<std::string>(std::string)>& change);

// Drive entries for the file view of volumes the machine lists under no letter: a letter defined at
// run time, and a partition known only by its volume GUID name, described (when it has files) by
//   <volume disk="0" partition="3" guid="{…}" folder="volumes/recovery" fs="NTFS" label="RECOVERY"/>
// The disk layer (platform/src/diskio.cpp) makes them from the disks' partition tables and the
// machine state. The entries live as long as the process. nullptr: none.
const DriveInfo* RuntimeDrive(const Machine& m, WCHAR letter);
const DriveInfo* VolumeDrive(const Machine& m, std::u16string_view guid);

}  // namespace zvplatform::machine
