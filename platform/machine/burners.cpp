// The real drives of the machine: their bindings in machine.xml, the swap of a pseudo-disc, and the
// file view of their letter, extracted from the medium's ISO 9660 tree whenever the medium changed.
#include "machine/burners.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "host/host.h"
#include "machine/optical.h"
#include "machine/paths.h"
#include "sim/burner.h"
#include "win/machine.h"
#include "win/errors.h"
#include "win/text.h"

namespace zvplatform::burners {
namespace {

constexpr std::string_view kStdio = "stdio:";
constexpr std::string_view kDevices = "/dev/";
// What stands in a kept disc's name in place of a medium number when it is not whole.
constexpr std::string_view kUnfinished = "unfinished";
constexpr std::string_view kRejected = "rejected";
constexpr std::uint64_t kSectorBytes = 2048;
constexpr std::uint64_t kDescriptorSector = 16;
constexpr std::size_t kDescriptorBytes = 16 * kSectorBytes;  // the volume descriptors looked at

struct Binding {
  WCHAR letter = 0;
  std::string address;   // libburn's form; as machine.xml writes it when the drive cannot be used
  std::string path;      // the host file or device behind it
  std::string readback;  // where the written medium is read from
  std::string named;          // the path as machine.xml names it ("discs/pipe")
  std::string readbackNamed;  // the readback file as machine.xml names it
  std::string problem;        // why the address cannot be used: nothing is ever opened there
};

// Why a machine path names no file of the machine folder: a link on its way leads out of it, or
// the path itself lies elsewhere.
std::string Outside(const machine::Machine& m, const std::string& path, const char* what) {
  const std::string lexical = !path.empty() && path[0] == '/' ? path : m.Folder() + "/" + path;
  std::string target;
  host::Stat st;
  if (path.find("..") == std::string::npos) {
    if (host::Calls().realpath(lexical.c_str(), &target) == 0 && target != lexical)
      return std::string(what) + " " + path + " leads out of the machine folder through a link, to " + target;
    if (host::Calls().lstat(lexical.c_str(), &st) == 0 && st.isLink)
      return std::string(what) + " " + path + " is a link out of the machine folder";
  }
  return std::string(what) + " " + path + " lies outside the machine folder";
}

bool SafeDevice(const std::string& path) {
  return path.size() > kDevices.size() && path.compare(0, kDevices.size(), kDevices) == 0 &&
         path.find("/..") == std::string::npos && path.find("//") == std::string::npos;
}

std::optional<Binding> Bind(const machine::Machine& m, const machine::XmlNode& n) {
  const std::string* l = n.Attribute("letter");
  const std::string* address = n.Attribute("address");
  if (!l || l->size() != 1 || !address) return std::nullopt;
  Binding b;
  b.letter = ToUpper(static_cast<WCHAR>((*l)[0]));
  const machine::DriveInfo* drive = m.Drive(b.letter);
  if (!drive || drive->kind != machine::DriveKind::CdRom || drive->folder.empty()) return std::nullopt;
  // A drive whose address cannot be used stays a drive of the machine, with the reason; nothing
  // of it is opened.
  const auto unusable = [&](std::string why) {
    b.address = *address;
    b.path.clear();
    b.readback.clear();
    b.problem = std::move(why);
    return b;
  };
  if (address->compare(0, kStdio.size(), kStdio) == 0) {
    b.path = m.HostPath(address->substr(kStdio.size()));
    if (b.path.empty()) return unusable(Outside(m, address->substr(kStdio.size()), "its file"));
    b.address = std::string(kStdio) + b.path;
    b.named = address->substr(kStdio.size());
  } else if (SafeDevice(*address)) {
    b.path = b.address = b.named = *address;
    host::Stat st;
    if (host::Calls().lstat(b.path.c_str(), &st) != 0) return unusable("the device " + b.path + " does not exist");
    if (st.special != host::Stat::Special::BlockDevice && st.special != host::Stat::Special::CharDevice)
      return unusable(b.path + " is no device");
  } else {
    return unusable("only a pseudo-drive (stdio:PATH) or a device below /dev/ is ever opened");
  }
  b.readback = b.path;
  b.readbackNamed = b.named;
  if (const std::string* readback = n.Attribute("readback")) {
    b.readback = m.HostPath(*readback);
    b.readbackNamed = *readback;
    if (b.readback.empty()) return unusable(Outside(m, *readback, "its readback file"));
  }
  return b;
}

std::vector<Binding> Bindings(const machine::Machine& m) {
  std::map<WCHAR, Binding> byLetter;
  for (const machine::XmlNode* n : m.Root().Children("burner"))
    if (std::optional<Binding> b = Bind(m, *n)) byLetter.emplace(b->letter, std::move(*b));
  std::vector<Binding> list;
  for (auto& [letter, b] : byLetter) list.push_back(std::move(b));
  return list;
}

std::optional<Binding> Find(const machine::Machine& m, WCHAR letter) {
  for (Binding& b : Bindings(m))
    if (b.letter == ToUpper(letter)) return b;
  return std::nullopt;
}

// A drive whose address can be used: nothing is read or written at any other.
std::optional<Binding> FindUsable(const machine::Machine& m, WCHAR letter) {
  std::optional<Binding> b = Find(m, letter);
  if (b && !b->problem.empty()) return std::nullopt;
  return b;
}

// What identifies the medium's content: the descriptors, and for a file its size and time.
struct Medium {
  bool iso = false;           // the whole volume is there
  std::uint64_t sectors = 0;  // the volume's size its primary descriptor gives; 0 without one
  std::uint64_t bytes = 0;    // a regular file's size
  std::string stamp;
  std::string file;     // a regular file's size, time and inode; "" for none
  std::string primary;  // the sector of the primary volume descriptor, as read
  std::u16string label;
  DWORD serial = 0;
};

// A regular file's size, time and inode, which change whenever anyone writes it again; "" for
// anything else.
std::string FileStamp(const host::Stat& st) {
  if (!st.isRegular) return {};
  return std::to_string(st.size) + ':' + std::to_string(st.mtimeTicks) + ':' + std::to_string(st.inode);
}

// The primary descriptor's volume space size, in sectors (both byte orders; the first is little).
constexpr std::size_t kVolumeSpaceAt = 80;

// The volume space size of a primary volume descriptor that begins `bytes`; 0 when too short.
std::uint64_t VolumeSectors(const std::uint8_t* bytes, std::size_t size) {
  if (size < kVolumeSpaceAt + 4) return 0;
  return static_cast<std::uint64_t>(bytes[kVolumeSpaceAt]) | bytes[kVolumeSpaceAt + 1] << 8 |
         bytes[kVolumeSpaceAt + 2] << 16 | static_cast<std::uint64_t>(bytes[kVolumeSpaceAt + 3]) << 24;
}

// The folder of `path` (a host path inside the machine folder, its links resolved as HostPath
// resolved them), opened below the machine folder with no link on the way, for its name only; its
// last component in `name`. -1 when the path lies elsewhere or a link has taken the place of a
// folder on its way since: nothing there is ever opened. The caller closes it.
int OpenFolderOf(const machine::Machine& m, const std::string& path, std::string* name) {
  const std::string& root = m.Folder();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash < root.size() || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != '/' || slash + 1 == path.size())
    return -1;
  *name = path.substr(slash + 1);
  const int rootFd = m.HeldFolder(root);
  if (rootFd < 0) return -1;
  const std::string below = slash == root.size() ? "." : path.substr(root.size() + 1, slash - root.size() - 1);
  return host::Calls().openAt(rootFd, below.c_str(), host::kPathOnly | host::kDirectory | host::kNoLinks, 0);
}

Medium LookOpen(int fd);

// The medium in the file `name` of the folder open as `folderFd`: only a regular file there is read
// (a pipe, a sequential drive named without a readback file, holds nothing to read, and opening it
// would wait for a writer), and never through a link.
Medium LookAt(int folderFd, const std::string& name) {
  host::Stat st;
  if (host::Calls().fstatAt(folderFd, name.c_str(), &st) != 0 || !st.isRegular) return Medium{};
  return LookOpen(host::Calls().openAt(folderFd, name.c_str(), host::kRead | host::kNoFollow | host::kNoWait, 0));
}

// The medium at `path` opened for reading: a real drive's device, or a regular file of the machine
// folder reached through its folder's descriptor; a negative errno.
int OpenMedium(const machine::Machine& m, const std::string& path) {
  if (SafeDevice(path)) return host::Calls().open(path.c_str(), host::kRead, 0);
  std::string name;
  const zvplatform::HostFd folder(OpenFolderOf(m, path, &name));
  if (folder.fd < 0) return -ENOENT;
  host::Stat st;
  if (host::Calls().fstatAt(folder.fd, name.c_str(), &st) != 0 || !st.isRegular) return -ENOENT;
  return host::Calls().openAt(folder.fd, name.c_str(), host::kRead | host::kNoFollow | host::kNoWait, 0);
}

// The medium at `path`, as OpenMedium reaches it.
Medium Look(const machine::Machine& m, const std::string& path) { return LookOpen(OpenMedium(m, path)); }

// The medium in the file or device open as `fd`, which it closes.
Medium LookOpen(int fd) {
  Medium medium;
  if (fd < 0) return medium;
  host::Stat st;
  std::string descriptors(kDescriptorBytes, '\0');
  const std::int64_t n = host::Calls().fstat(fd, &st) == 0 && (st.isRegular || !st.isDir)
                             ? host::Calls().pread(fd, descriptors.data(), descriptors.size(),
                                                   kDescriptorSector * kSectorBytes)
                             : -1;
  host::Calls().close(fd);
  if (n <= 0) return medium;
  descriptors.resize(static_cast<std::size_t>(n));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(descriptors.data());
  medium.iso = optical::ReadVolumeDescriptors(bytes, descriptors.size(), &medium.label, &medium.serial);
  // A readback file still being filled (the far end of a pipe) is no medium until it holds the
  // whole volume.
  if (medium.iso) medium.sectors = VolumeSectors(bytes, descriptors.size());
  if (st.isRegular) medium.bytes = st.size;
  if (medium.iso && st.isRegular && st.size < medium.sectors * kSectorBytes) medium.iso = false;
  medium.primary = descriptors.substr(0, std::min<std::size_t>(descriptors.size(), kSectorBytes));
  medium.file = FileStamp(st);
  std::ostringstream stamp;
  stamp << std::hash<std::string>{}(descriptors);
  if (st.isRegular) stamp << ':' << medium.file;
  medium.stamp = stamp.str();
  return medium;
}

// The medium number a copy puts at the end of a volume name ("ZVBACKUP_2"); 1 for a volume without
// one (a copy of one medium).
unsigned MediumNumber(const std::u16string& label) {
  const std::size_t cut = label.rfind(u'_');
  if (cut == std::u16string::npos || cut + 1 == label.size() || label.size() - cut > 6) return 1;
  unsigned n = 0;
  for (std::size_t i = cut + 1; i < label.size(); ++i) {
    if (label[i] < u'0' || label[i] > u'9') return 1;
    n = n * 10 + static_cast<unsigned>(label[i] - u'0');
  }
  return n ? n : 1;
}

std::string StateName(WCHAR letter) { return "burner-" + Utf16ToUtf8(std::u16string(1, ToUpper(letter))); }
// The last burn onto a drive read through a readback file: the file's stamp when the burn began,
// a line break, and the hex of the primary volume descriptor the burn wrote (none while it runs or
// after it failed).
std::string BurnStateName(WCHAR letter) { return StateName(letter) + "-burn"; }

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) hex += {kDigits[c >> 4], kDigits[c & 15]};
  return hex;
}

// Whether a readback file is the disc the last burn wrote: written since that burn began, with the
// burn's own volume descriptor. The file an earlier burn left there, or one that a far end never
// wrote again, is no proof of the disc now in the drive.
bool FromLastBurn(const machine::Machine& m, const Binding& b, const Medium& medium) {
  if (b.readback == b.path) return true;
  const std::string burn = machine::ReadState(m, BurnStateName(b.letter));
  if (burn.empty()) return true;  // no burn since the machine was made
  const std::size_t cut = burn.find('\n');
  if (cut == std::string::npos) return false;
  return medium.file != burn.substr(0, cut) && Hex(medium.primary) == burn.substr(cut + 1);
}

// The stamp each letter's file view was last seen with in this process.
struct Seen {
  std::mutex lock;
  std::map<std::pair<std::string, WCHAR>, std::string> stamps;
};
Seen& SeenViews() {
  static Seen* seen = new Seen;
  return *seen;
}

// Brings the letter's folder in line with the medium: the state file keeps the stamp extracted
// last, shared by every process, and its lock keeps two extractions apart.
DWORD Refresh(const machine::Machine& m, const Binding& b, Medium* out) {
  *out = Look(m, b.readback);
  if (out->iso && !FromLastBurn(m, b, *out)) out->iso = false;
  const machine::DriveInfo* drive = m.Drive(b.letter);
  const std::string wanted = out->iso ? out->stamp : std::string("none");
  Seen& seen = SeenViews();
  const auto key = std::make_pair(m.HostPath("."), b.letter);
  {
    std::lock_guard g(seen.lock);
    auto it = seen.stamps.find(key);
    if (it != seen.stamps.end() && it->second == wanted) return out->iso ? 0 : ERROR_NOT_READY;
  }
  bool extracted = true;
  machine::UpdateState(m, StateName(b.letter), [&](std::string text) -> std::optional<std::string> {
    if (text == wanted) return std::nullopt;
    // A blank or swapped disc takes its files out of the letter.
    const zvplatform::HostFd view(optical::RenewView(m, drive->folder));
    const zvplatform::HostFd image(out->iso ? OpenMedium(m, b.readback) : -1);
    if (out->iso && optical::ExtractImage(image.fd, view.fd) != 0) {
      extracted = false;
      return std::string("none");
    }
    return wanted;
  });
  if (!extracted) return ERROR_NOT_READY;
  std::lock_guard g(seen.lock);
  seen.stamps[key] = wanted;
  return out->iso ? 0 : ERROR_NOT_READY;
}

}  // namespace

bool Bound(const machine::Machine& m, WCHAR letter) { return Find(m, letter).has_value(); }

DWORD FileViewError(const machine::Machine& m, WCHAR letter) {
  const std::optional<Binding> b = Find(m, letter);
  if (!b) return 0;
  if (!b->problem.empty()) return ERROR_NOT_READY;
  Medium medium;
  return Refresh(m, *b, &medium);
}

DWORD VolumeInfo(const machine::Machine& m, WCHAR letter, std::u16string* label, DWORD* serial) {
  const std::optional<Binding> b = FindUsable(m, letter);
  if (!b) return ERROR_NOT_READY;
  Medium medium;
  if (DWORD e = Refresh(m, *b, &medium)) return e;
  *label = medium.label;
  *serial = medium.serial;
  return 0;
}

}  // namespace zvplatform::burners

namespace zvsim {

namespace zb = zvplatform::burners;

std::vector<BurnerBinding> ListBurners() {
  std::vector<BurnerBinding> list;
  const auto m = zvplatform::machine::Current();
  if (!m) return list;
  for (const zb::Binding& b : zb::Bindings(*m)) list.push_back({b.letter, b.address, b.problem});
  return list;
}

Result BurnerAddress(char16_t letter, std::string* address) {
  const auto m = zvplatform::machine::Current();
  if (!m) return Result::NoMachine;
  const std::optional<zb::Binding> b = zb::Find(*m, letter);
  if (!b) return Result::NoDrive;
  if (address) *address = b->address;
  return Result::Ok;
}

Result BurnerNamedFile(char16_t letter, std::string* named) {
  const auto m = zvplatform::machine::Current();
  if (!m) return Result::NoMachine;
  const std::optional<zb::Binding> b = zb::Find(*m, letter);
  if (!b) return Result::NoDrive;
  if (named) *named = b->named;
  return Result::Ok;
}

namespace {

// The process's notes on its drives, by letter.
struct Notes {
  std::mutex lock;
  std::map<char16_t, std::string> byLetter;

  void Note(char16_t letter, const std::string& text) {
    std::lock_guard g(lock);
    byLetter[zvplatform::ToUpper(letter)] = text;
  }
  std::string Of(char16_t letter) {
    std::lock_guard g(lock);
    auto it = byLetter.find(zvplatform::ToUpper(letter));
    return it == byLetter.end() ? std::string() : it->second;
  }
};
Notes& BurnerProblems() {
  static Notes* problems = new Notes;
  return *problems;
}
Notes& BurnFailures() {
  static Notes* failures = new Notes;
  return *failures;
}

}  // namespace

void NoteBurnerProblem(char16_t letter, const std::string& reason) { BurnerProblems().Note(letter, reason); }
std::string BurnerProblem(char16_t letter) { return BurnerProblems().Of(letter); }
void NoteBurnFailure(char16_t letter, const std::string& reason) { BurnFailures().Note(letter, reason); }
std::string BurnFailure(char16_t letter) { return BurnFailures().Of(letter); }

Result BurnerWriteBegins(char16_t letter) {
  const auto m = zvplatform::machine::Current();
  if (!m) return Result::NoMachine;
  const std::optional<zb::Binding> b = zb::FindUsable(*m, letter);
  if (!b) return Result::NoDrive;
  if (b->readback == b->path) return Result::Ok;
  namespace host = zvplatform::host;
  host::Stat st;
  const std::string text = (host::Calls().lstat(b->readback.c_str(), &st) == 0 ? zb::FileStamp(st) : "") + "\n";
  return zvplatform::machine::UpdateState(*m, zb::BurnStateName(b->letter), [&](std::string) { return text; }) == 0
             ? Result::Ok
             : Result::IoError;
}

Result BurnerWriteEnded(char16_t letter, const std::string& primaryDescriptor) {
  const auto m = zvplatform::machine::Current();
  if (!m) return Result::NoMachine;
  const std::optional<zb::Binding> b = zb::FindUsable(*m, letter);
  if (!b) return Result::NoDrive;
  if (b->readback == b->path) return Result::Ok;
  const int r = zvplatform::machine::UpdateState(
      *m, zb::BurnStateName(b->letter), [&](std::string text) -> std::optional<std::string> {
        const std::size_t cut = text.find('\n');
        if (cut == std::string::npos) return std::nullopt;  // no burn began
        return text.substr(0, cut + 1) + zb::Hex(primaryDescriptor);
      });
  return r == 0 ? Result::Ok : Result::IoError;
}

namespace {

// The far end of a pipe is looked at this often, and a readback file given this long to change
// again before the verification gives up on it.
constexpr auto kFarEndPoll = std::chrono::milliseconds(100);
constexpr auto kReadbackPatience = std::chrono::seconds(5);
// A wait for the readback file is said only once it lasts this long: a far end that keeps up is
// not worth a line.
constexpr auto kReadbackSaidAfter = std::chrono::seconds(1);
constexpr std::string_view kReaderWait = "a reader of ";

// What each drive waits for, and the pipe each drive holds open for writing while it burns.
struct FarEnds {
  std::mutex lock;
  std::map<char16_t, std::string> waits;
  std::map<char16_t, int> held;
  std::map<char16_t, std::string> readbackProblems;
  // The burn and the readback file's stamp when a wait gave up on them: a wait again (the
  // verification tried once more) gives up at once while neither changed.
  std::map<char16_t, std::string> givenUp;
};
FarEnds& FarEndState() {
  static FarEnds* ends = new FarEnds;
  return *ends;
}

void NoteWait(char16_t letter, const std::string& what) {
  FarEnds& ends = FarEndState();
  std::lock_guard g(ends.lock);
  if (what.empty()) ends.waits.erase(letter);
  else ends.waits[letter] = what;
}

// AwaitBurnerReadback, `why` always given.
Result AwaitReadback(char16_t letter, const std::function<bool()>& goOn, std::string* why);

std::string Unhex(const std::string& hex) {
  std::string bytes;
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(digit(hex[i]) << 4 | digit(hex[i + 1]));
  return bytes;
}

}  // namespace

Result AwaitBurnerReader(char16_t letter, const std::function<bool()>& goOn) {
  namespace host = zvplatform::host;
  const auto m = zvplatform::machine::Current();
  if (!m) return Result::NoMachine;
  const std::optional<zb::Binding> b = zb::Find(*m, letter);
  if (!b) return Result::NoDrive;
  host::Stat st;
  if (host::Calls().lstat(b->path.c_str(), &st) != 0 || st.special != host::Stat::Special::Fifo) return Result::Ok;
  EndBurnerReader(b->letter);
  // An open for writing that does not wait fails with ENXIO while no one has the pipe open for reading.
  for (bool noted = false;;) {
    const int fd = host::Calls().open(b->path.c_str(), host::kWrite | host::kNoWait, 0);
    if (fd != -ENXIO) {
      NoteWait(b->letter, "");
      if (fd < 0) return Result::IoError;
      FarEnds& ends = FarEndState();
      std::lock_guard g(ends.lock);
      ends.held[b->letter] = fd;
      return Result::Ok;
    }
    if (!noted) NoteWait(b->letter, std::string(kReaderWait) + b->named);
    noted = true;
    if (!goOn()) {
      NoteWait(b->letter, "");
      return Result::Cancelled;
    }
    std::this_thread::sleep_for(kFarEndPoll);
  }
}

void EndBurnerReader(char16_t letter) {
  FarEnds& ends = FarEndState();
  std::lock_guard g(ends.lock);
  const auto it = ends.held.find(zvplatform::ToUpper(letter));
  if (it == ends.held.end()) return;
  zvplatform::host::Calls().close(it->second);
  ends.held.erase(it);
}

std::string BurnerWait(char16_t letter, bool* endless) {
  FarEnds& ends = FarEndState();
  std::lock_guard g(ends.lock);
  const auto it = ends.waits.find(zvplatform::ToUpper(letter));
  if (endless) *endless = it != ends.waits.end() && it->second.compare(0, kReaderWait.size(), kReaderWait) == 0;
  return it == ends.waits.end() ? std::string() : it->second;
}

std::string BurnerReadbackProblem(char16_t letter) {
  FarEnds& ends = FarEndState();
  std::lock_guard g(ends.lock);
  const auto it = ends.readbackProblems.find(zvplatform::ToUpper(letter));
  return it == ends.readbackProblems.end() ? std::string() : it->second;
}

Result AwaitBurnerReadback(char16_t letter, const std::function<bool()>& goOn, std::string* why) {
  std::string problem;
  const Result r = AwaitReadback(letter, goOn, &problem);
  FarEnds& ends = FarEndState();
  std::lock_guard g(ends.lock);
  ends.readbackProblems[zvplatform::ToUpper(letter)] = problem;
  if (why) *why = problem;
  return r;
}

namespace {

Result AwaitReadback(char16_t letter, const std::function<bool()>& goOn, std::string* why) {
  namespace host = zvplatform::host;
  const auto m = zvplatform::machine::Current();
  if (!m) return Result::NoMachine;
  const std::optional<zb::Binding> b = zb::Find(*m, letter);
  if (!b) return Result::NoDrive;
  if (b->readback == b->path) return Result::Ok;
  const auto begun = std::chrono::steady_clock::now();
  auto changed = begun;
  std::string last = "?";
  const std::string burn = zvplatform::machine::ReadState(*m, zb::BurnStateName(b->letter));
  const auto Stamp = [&] {
    host::Stat st;
    return host::Calls().lstat(b->readback.c_str(), &st) == 0 ? zb::FileStamp(st) : std::string();
  };
  FarEnds& ends = FarEndState();
  if (zb::FileViewError(*m, b->letter) != 0) {
    std::lock_guard g(ends.lock);
    if (ends.givenUp[b->letter] == burn + '\n' + Stamp()) {
      *why = ends.readbackProblems[b->letter];
      if (!why->empty()) return Result::NotReady;
    }
  }
  for (;;) {
    if (zb::FileViewError(*m, b->letter) == 0) break;
    const std::string now = Stamp();
    const auto at = std::chrono::steady_clock::now();
    if (now != last) changed = at;
    last = now;
    if (at - changed >= kReadbackPatience) {
      NoteWait(b->letter, "");
      {
        std::lock_guard g(ends.lock);
        ends.givenUp[b->letter] = burn + '\n' + now;
      }
      // Why, from the burn's own record: the file's stamp as it began and the descriptor it wrote.
      const std::size_t cut = burn.find('\n');
      const std::string before = cut == std::string::npos ? "" : burn.substr(0, cut);
      const std::string primary = cut == std::string::npos ? "" : Unhex(burn.substr(cut + 1));
      const std::uint64_t wanted = zb::VolumeSectors(reinterpret_cast<const std::uint8_t*>(primary.data()), primary.size());
      const zb::Medium medium = zb::Look(*m, b->readback);
      if (now.empty())
        *why = b->readbackNamed + " is no file: the far end of " + b->named + " kept nothing there";
      else if (now == before)
        *why = b->readbackNamed + " was not written since the burn began: the far end of " + b->named + " kept nothing there";
      else if (medium.iso)
        *why = b->readbackNamed + " holds another volume than the one this burn wrote";
      else
        *why = b->readbackNamed + " holds " + std::to_string(medium.bytes / zb::kSectorBytes) + " of " +
               std::to_string(wanted) + " sectors of the disc this burn wrote";
      *why += " (unchanged for " + std::to_string(kReadbackPatience.count()) + " s)";
      return Result::NotReady;
    }
    if (at - begun >= kReadbackSaidAfter) NoteWait(b->letter, "the far end of " + b->named + " to fill " + b->readbackNamed);
    if (!goOn()) {
      NoteWait(b->letter, "");
      return Result::Cancelled;
    }
    std::this_thread::sleep_for(kFarEndPoll);
  }
  NoteWait(b->letter, "");
  return Result::Ok;
}

}  // namespace

namespace {

std::uint64_t FileBytesAt(int folder, const std::string& name) {
  zvplatform::host::Stat st;
  return zvplatform::host::Calls().fstatAt(folder, name.c_str(), &st) == 0 ? st.size : 0;
}

// The disc file of the writer at `letter`, which writes into a file (a stdio: address), through
// its folder's descriptor: a link put in the folder's place since leads nowhere. No file there is
// Ok; a file that is there and regular is answered by `use(binding, folder, name)`.
template <class Use>
Result WithDiscFile(char16_t letter, Use use) {
  namespace host = zvplatform::host;
  const auto m = zvplatform::machine::Current();
  if (!m) return Result::NoMachine;
  const std::optional<zb::Binding> b = zb::FindUsable(*m, letter);
  if (!b) return Result::NoDrive;
  if (b->address.compare(0, zb::kStdio.size(), zb::kStdio) != 0) return Result::NotWritable;
  std::string name;
  const zvplatform::HostFd folder(zb::OpenFolderOf(*m, b->path, &name));
  if (folder.fd < 0) return Result::IoError;
  host::Stat st;
  if (host::Calls().fstatAt(folder.fd, name.c_str(), &st) != 0 || !st.exists) return Result::Ok;
  if (!st.isRegular) return Result::NotWritable;
  return use(*b, folder.fd, name);
}

// Moves the disc file `name` (in the folder open as `folder`) aside to a kept name, for
// SwapBurnerDisc.
Result KeepDisc(const zb::Binding& b, int folder, const std::string& name, std::string* keptAs, int wantedMedium) {
  namespace host = zvplatform::host;
  // A whole disc is named by the medium's number in its volume name (ZVBACKUP_2 is medium 2; a
  // volume without one is a copy's only medium, 1); a number an earlier copy's disc holds gets a
  // second one after it. A disc that is not whole never takes a medium's name: a restore would
  // take it for that medium.
  const zb::Medium medium = zb::LookAt(folder, name);
  const int number = medium.iso ? static_cast<int>(zb::MediumNumber(medium.label)) : 0;
  const std::string stem = name + "." +
                           (!medium.iso                ? std::string(zb::kUnfinished)
                            : number == wantedMedium ? std::string(zb::kRejected)
                                                     : std::to_string(number));
  for (unsigned k = 1; k < 100000; ++k) {
    const std::string kept = stem + (k == 1 ? "" : "." + std::to_string(k));
    // A new name that never replaces a kept disc, then the drive's name goes.
    const int e = host::Calls().linkAt(folder, name.c_str(), folder, kept.c_str());
    if (e == -EEXIST) continue;
    if (e != 0 || host::Calls().unlinkAt(folder, name.c_str(), false) != 0) return Result::IoError;
    if (keptAs) *keptAs = b.path.substr(0, b.path.size() - name.size()) + kept;
    return Result::Ok;
  }
  return Result::IoError;
}

}  // namespace

Result SwapBurnerDisc(char16_t letter, std::string* keptAs, int wantedMedium) {
  if (keptAs) keptAs->clear();
  return WithDiscFile(letter, [&](const zb::Binding& b, int folder, const std::string& name) {
    return KeepDisc(b, folder, name, keptAs, wantedMedium);
  });
}

std::uint64_t PseudoDiscRoom(char16_t letter, std::uint64_t space) {
  namespace host = zvplatform::host;
  namespace zm = zvplatform::machine;
  const auto m = zm::Current();
  if (!m) return space;
  const std::optional<zb::Binding> b = zb::FindUsable(*m, letter);
  if (!b || b->address.compare(0, zb::kStdio.size(), zb::kStdio) != 0 || b->readback != b->path) return space;
  // The host file system a drive's folder lies on.
  const auto DeviceOf = [](const std::string& path, std::uint64_t* device) {
    host::Stat st;
    if (host::Calls().lstat(path.c_str(), &st) != 0) return false;
    *device = st.device;
    return true;
  };
  // The disc's folder, held: what is measured is its file system whatever its path leads to.
  std::string name;
  const zvplatform::HostFd folder(zb::OpenFolderOf(*m, b->path, &name));
  host::Stat held;
  if (folder.fd < 0 || host::Calls().fstat(folder.fd, &held) != 0) return space;
  // The view of a disc taken out since goes: the room it frees is the next disc's.
  const std::string measure = host::FdEntry(folder.fd);
  std::uint64_t total = 0, before = 0, after = 0;
  std::uint32_t block = 0;
  const bool measured = host::Calls().statfs(measure.c_str(), &total, &before, &block) == 0;
  zb::Medium medium;
  zb::Refresh(*m, *b, &medium);
  if (measured && host::Calls().statfs(measure.c_str(), &total, &after, &block) == 0 && after > before)
    space += after - before;
  const std::uint64_t disc = held.device;
  std::uint64_t other = 0;
  unsigned copies = 1;
  // The letter's file view takes the disc's files once more while the disc is read.
  if (const zm::DriveInfo* d = m->Drive(b->letter); d && DeviceOf(d->folder, &other) && other == disc) ++copies;
  // The disc's image is built in a temporary folder of a fixed drive before it is burnt.
  for (const zm::DriveInfo& d : m->Drives())
    if (d.kind == zm::DriveKind::Fixed && !d.hostSource && DeviceOf(d.folder, &other) && other == disc) {
      ++copies;
      break;
    }
  return space / copies;
}

bool TakesPseudoDiscRoom(char16_t letter, const std::u16string& windowsPath) {
  namespace host = zvplatform::host;
  const auto m = zvplatform::machine::Current();
  if (!m) return false;
  const std::optional<zb::Binding> b = zb::FindUsable(*m, letter);
  if (!b || b->address.compare(0, zb::kStdio.size(), zb::kStdio) != 0 || b->readback != b->path) return false;
  std::string file, name;
  if (!zvplatform::HostFileOfPath(windowsPath, &file)) return false;
  const zvplatform::HostFd folder(zb::OpenFolderOf(*m, b->path, &name));
  // The file as resolved, with no link on the way since: a name swapped for one leads nowhere.
  const zvplatform::HostFd held(host::Calls().open(file.c_str(), host::kPathOnly | host::kNoFollow | host::kNoLinks, 0));
  host::Stat disc, st;
  return folder.fd >= 0 && held.fd >= 0 && host::Calls().fstat(folder.fd, &disc) == 0 &&
         host::Calls().fstat(held.fd, &st) == 0 && disc.device == st.device;
}

Result DescribeBurner(char16_t letter, BurnerView* out) {
  namespace host = zvplatform::host;
  const auto m = zvplatform::machine::Current();
  if (!m) return Result::NoMachine;
  const std::optional<zb::Binding> b = zb::Find(*m, letter);
  if (!b) return Result::NoDrive;
  *out = BurnerView{};
  out->address = b->address;
  out->problem = b->problem;
  if (!b->problem.empty()) return Result::Ok;
  if (b->readback != b->path) out->readback = b->readback;
  DWORD serial = 0;
  out->medium = zb::VolumeInfo(*m, b->letter, &out->label, &serial) == 0;
  if (b->address.compare(0, zb::kStdio.size(), zb::kStdio) != 0) return Result::Ok;
  // The kept pseudo-discs beside the drive's file: "<file>.<n>" and "<file>.<n>.<k>", whole, then
  // "<file>.unfinished" and "<file>.unfinished.<k>".
  const std::size_t slash = b->path.rfind('/');
  const std::string folder = b->path.substr(0, slash), base = b->path.substr(slash + 1) + ".";
  std::string name;
  const zvplatform::HostFd held(zb::OpenFolderOf(*m, b->path, &name));
  std::vector<host::DirEntry> entries;
  if (held.fd < 0 || host::Calls().listDirAt(held.fd, &entries) < 0) return Result::Ok;
  std::vector<std::pair<std::vector<unsigned long>, std::string>> kept;
  const std::string unfinished = std::string(zb::kUnfinished);
  std::vector<std::pair<std::vector<unsigned long>, std::string>> rejected;
  for (const host::DirEntry& e : entries) {
    if (e.isDir || e.name.compare(0, base.size(), base) != 0) continue;
    std::vector<unsigned long> numbers;
    std::string rest = e.name.substr(base.size());
    // A rejected disc is listed after the unfinished ones, by its k.
    if (const std::string r(zb::kRejected); rest == r || rest.compare(0, r.size() + 1, r + ".") == 0) {
      const std::string k = rest.size() > r.size() ? rest.substr(r.size() + 1) : "1";
      if (!k.empty() && k.size() <= 9 && k.find_first_not_of("0123456789") == std::string::npos)
        rejected.emplace_back(std::vector<unsigned long>{std::stoul(k)}, folder + "/" + e.name);
      continue;
    }
    // An unfinished disc sorts after every whole one (number 0 before its k).
    if (rest == unfinished || rest.compare(0, unfinished.size() + 1, unfinished + ".") == 0) {
      numbers.push_back(0);
      rest = rest.size() > unfinished.size() ? rest.substr(unfinished.size() + 1) : "";
      if (rest.empty()) {
        kept.emplace_back(std::vector<unsigned long>{0, 1}, folder + "/" + e.name);
        continue;
      }
    }
    for (std::size_t at = 0; at <= rest.size() && !rest.empty();) {
      const std::size_t dot = std::min(rest.find('.', at), rest.size());
      const std::string digits = rest.substr(at, dot - at);
      if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        numbers.clear();
        break;
      }
      numbers.push_back(std::stoul(digits));
      at = dot + 1;
    }
    if (!numbers.empty() && numbers.size() <= 2) kept.emplace_back(numbers, folder + "/" + e.name);
  }
  // Whole discs by medium number, then the unfinished ones.
  std::sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) {
    return std::make_pair(x.first[0] == 0, x.first) < std::make_pair(y.first[0] == 0, y.first);
  });
  for (auto& [numbers, path] : kept) {
    KeptDisc disc;
    disc.whole = numbers[0] != 0;
    if (!disc.whole) {
      const zb::Medium medium = zb::LookAt(held.fd, path.substr(folder.size() + 1));
      disc.contents = medium.sectors ? zvplatform::Utf16ToUtf8(medium.label) + ", " +
                                           std::to_string(medium.bytes / zb::kSectorBytes) + " of " +
                                           std::to_string(medium.sectors) + " sectors"
                                     : "no ISO 9660 volume";
    }
    disc.bytes = FileBytesAt(held.fd, path.substr(folder.size() + 1));
    disc.path = std::move(path);
    out->kept.push_back(std::move(disc));
  }
  std::sort(rejected.begin(), rejected.end());
  for (auto& [k, path] : rejected) {
    KeptDisc disc;
    disc.whole = false;
    disc.rejected = true;
    disc.contents = zvplatform::Utf16ToUtf8(zb::LookAt(held.fd, path.substr(folder.size() + 1)).label);
    disc.bytes = FileBytesAt(held.fd, path.substr(folder.size() + 1));
    disc.path = std::move(path);
    out->kept.push_back(std::move(disc));
  }
  return Result::Ok;
}

Result EmptyBurnerDisc(char16_t letter) {
  namespace host = zvplatform::host;
  return WithDiscFile(letter, [](const zb::Binding&, int folder, const std::string& name) {
    const int fd = host::Calls().openAt(folder, name.c_str(), host::kWrite | host::kNoFollow | host::kNoWait, 0);
    if (fd < 0) return Result::IoError;
    if (host::Stat opened; host::Calls().fstat(fd, &opened) != 0 || !opened.isRegular) {
      host::Calls().close(fd);
      return Result::NotWritable;
    }
    const bool emptied = host::Calls().ftruncate(fd, 0) == 0;
    host::Calls().close(fd);
    return emptied ? Result::Ok : Result::IoError;
  });
}

}  // namespace zvsim
