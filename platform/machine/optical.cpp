// The simulated optical drives. Sections: names and capacities; the declaration in machine.xml;
// the drive state (text in the state folder) and the call log; tray and medium; writing and
// closing sessions (images extracted with libisofs); the answers to the Windows side.
//
// State file state/optical-<L>, one "key=value" per line; session images state/optical/<L>/session-N.iso.
// Long work (writing an image, extracting the files) runs outside the machine lock with the drive
// marked busy by this process, so other processes neither wait on it nor change the medium under it.
#include "machine/optical.h"

#include <libisofs/libisofs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>

#include "format/le.h"
#include "machine/burners.h"
#include "machine/paths.h"
#include "host/host.h"
#include "host/processes.h"
#include "sim/opticaldrive.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/storage.h"
#include "win/text.h"

namespace zvsim {

// ---- names and capacities

namespace {

struct KindRow {
  MediumKind kind;
  const char* name;
  std::uint64_t sectors;
  bool rewritable;
};

// Capacities of the usual discs (user data sectors of 2048 bytes).
constexpr KindRow kKinds[] = {
    {MediumKind::CdR, "CD-R", 359846, false},
    {MediumKind::CdRw, "CD-RW", 359846, true},
    {MediumKind::DvdMinusR, "DVD-R", 2298496, false},
    {MediumKind::DvdPlusR, "DVD+R", 2295104, false},
    {MediumKind::DvdMinusRw, "DVD-RW", 2298496, true},
    {MediumKind::DvdPlusRw, "DVD+RW", 2295104, true},
    {MediumKind::DvdMinusRDl, "DVD-R DL", 4171712, false},
    {MediumKind::DvdPlusRDl, "DVD+R DL", 4173824, false},
    {MediumKind::DvdRam, "DVD-RAM", 2236704, true},
    {MediumKind::BdR, "BD-R", 12219392, false},
    {MediumKind::BdRe, "BD-RE", 12219392, true},
    {MediumKind::Custom, "custom", 0, false},
};
static_assert(std::size(kKinds) == kMediumKindCount);

constexpr const char* kResultNames[] = {"Ok",       "NoMachine",     "NoDrive",        "TrayOpen", "NoMedium",
                                        "MediumPresent", "Locked",   "NotReady",       "NotWritable",
                                        "NotRewritable", "NothingWritten", "Full",     "Cancelled",
                                        "BadImage", "Busy",          "IoError",        "BadArgument",
                                        "Incomplete"};
static_assert(std::size(kResultNames) == static_cast<std::size_t>(Result::Incomplete) + 1);

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

const char* KindName(MediumKind kind) { return kKinds[static_cast<int>(kind)].name; }

bool KindFromName(std::string_view name, MediumKind* kind) {
  for (const KindRow& r : kKinds)
    if (SameNoCase(name, r.name)) {
      *kind = r.kind;
      return true;
    }
  return false;
}

const char* StatusName(MediumStatus status) {
  switch (status) {
    case MediumStatus::Blank: return "blank";
    case MediumStatus::Appendable: return "appendable";
    case MediumStatus::Closed: return "closed";
    case MediumStatus::Incomplete: return "incomplete";
  }
  return "blank";
}

const char* ResultName(Result result) { return kResultNames[static_cast<int>(result)]; }

bool ResultFromName(std::string_view name, Result* result) {
  for (std::size_t i = 0; i < std::size(kResultNames); ++i)
    if (SameNoCase(name, kResultNames[i])) {
      *result = static_cast<Result>(i);
      return true;
    }
  return false;
}

std::uint64_t DefaultCapacity(MediumKind kind) { return kKinds[static_cast<int>(kind)].sectors; }
bool IsRewritable(MediumKind kind) { return kKinds[static_cast<int>(kind)].rewritable; }

}  // namespace zvsim

namespace zvplatform::optical {
namespace {

using zvsim::DriveDescription;
using zvsim::DriveState;
using zvsim::MediumKind;
using zvsim::MediumStatus;
using zvsim::Result;
using zvsim::Tray;

// ---- the declaration in machine.xml

std::optional<DriveDescription> Declaration(const machine::Machine& m, WCHAR letter) {
  letter = ToUpper(letter);
  const machine::DriveInfo* drive = m.Drive(letter);
  if (!drive || drive->kind != machine::DriveKind::CdRom) return std::nullopt;
  for (const machine::XmlNode* n : m.Root().Children("optical")) {
    const std::string* l = n->Attribute("letter");
    if (!l || l->size() != 1 || ToUpper(static_cast<WCHAR>((*l)[0])) != letter) continue;
    DriveDescription d;
    d.letter = letter;
    auto text = [&](const char* key) {
      const std::string* v = n->Attribute(key);
      return v ? *v : std::string();
    };
    d.model = text("model");
    d.vendor = text("vendor");
    d.product = text("product");
    d.revision = text("revision");
    d.host = std::atoi(text("host").c_str());
    d.target = std::atoi(text("target").c_str());
    const std::string* writes = n->Attribute("writes");
    if (!writes) {
      d.writes = (1u << zvsim::kMediumKindCount) - 1;  // every kind
    } else {
      std::stringstream list(*writes);
      std::string name;
      while (std::getline(list, name, ',')) {
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        MediumKind k;
        if (zvsim::KindFromName(name, &k)) d.writes |= 1u << static_cast<int>(k);
      }
    }
    return d;
  }
  return std::nullopt;
}

// ---- the drive state

struct Fault {
  std::string op;
  Result result = Result::IoError;
  unsigned count = 0;
};

struct State {
  DriveState drive;
  DWORD serial = 0;
  int busy = 0;               // process id of the process working on the drive
  unsigned long long busySince = 0;    // its start (host::ProcessStartTicks): a pid reused is no holder
  unsigned long long volumeSince = 0;  // the start of the volume lock's holder
  std::string volumeHolder;   // "pid:object" of the handle holding the volume lock
  std::vector<Fault> faults;
};

std::string StateName(WCHAR letter) { return "optical-" + Utf16ToUtf8(std::u16string(1, ToUpper(letter))); }

std::string LetterName(WCHAR letter) { return Utf16ToUtf8(std::u16string(1, ToUpper(letter))); }

std::string SessionName(unsigned n) { return "session-" + std::to_string(n) + ".iso"; }

std::string SessionPath(const machine::Machine& m, WCHAR letter, unsigned n) {
  const std::string optical = m.StatePath("optical");
  return optical.empty() ? optical : optical + "/" + LetterName(letter) + "/" + SessionName(n);
}

// The folder of the drive's session images, state/optical/<L>, made where missing and opened below
// the machine folder with no link on the way (the caller closes it): the images are reached through
// it, never where a link put in the place of a folder on their way leads.
int OpenImages(const machine::Machine& m, WCHAR letter) { return m.OpenStateFolder("optical/" + LetterName(letter)); }

// Session `n`'s image opened for reading (with `write`, also for writing) through that folder, never
// through a link in its name; a negative errno.
int OpenSession(const machine::Machine& m, WCHAR letter, unsigned n, bool write = false) {
  const zvplatform::HostFd folder(OpenImages(m, letter));
  if (folder.fd < 0) return folder.fd;
  const unsigned flags = host::kRead | host::kNoFollow | (write ? unsigned{host::kWrite} : 0u);
  return host::Calls().openAt(folder.fd, SessionName(n).c_str(), flags, 0);
}

int HolderPid(const std::string& holder) { return std::atoi(holder.c_str()); }

State Parse(const std::string& text) {
  State s;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), v = line.substr(eq + 1);
    const unsigned long long n = std::strtoull(v.c_str(), nullptr, 10);
    DriveState& d = s.drive;
    if (key == "tray") d.tray = v == "open" ? Tray::Open : Tray::Closed;
    else if (key == "locks") d.locks = static_cast<unsigned>(n);
    else if (key == "medium") d.medium = zvsim::KindFromName(v, &d.kind);
    else if (key == "status")
      d.status = v == "closed"       ? MediumStatus::Closed
                 : v == "appendable" ? MediumStatus::Appendable
                 : v == "incomplete" ? MediumStatus::Incomplete
                                     : MediumStatus::Blank;
    else if (key == "capacity") d.capacity = n;
    else if (key == "used") d.used = n;
    else if (key == "sessions") d.sessions = static_cast<unsigned>(n);
    else if (key == "track") d.trackOpen = n != 0;
    else if (key == "label") d.label = Utf8ToUtf16(v);
    else if (key == "serial") s.serial = static_cast<DWORD>(n);
    else if (key == "notready") d.notReady = static_cast<unsigned>(n);
    else if (key == "busy") s.busy = static_cast<int>(n);
    else if (key == "busysince") s.busySince = n;
    else if (key == "volumelocksince") s.volumeSince = n;
    else if (key == "volumelock") s.volumeHolder = v;
    else if (key == "fault") {
      // op,result,count
      std::stringstream f(v);
      Fault fault;
      std::string result, count;
      if (std::getline(f, fault.op, ',') && std::getline(f, result, ',') && std::getline(f, count) &&
          zvsim::ResultFromName(result, &fault.result)) {
        fault.count = static_cast<unsigned>(std::strtoul(count.c_str(), nullptr, 10));
        s.faults.push_back(fault);
      }
    }
  }
  // A written session that was never closed makes the disc incomplete, also in a state written
  // before the status existed.
  if (s.drive.medium && s.drive.trackOpen) s.drive.status = MediumStatus::Incomplete;
  // A process that ended while it held the drive or the volume lock holds nothing any more.
  if (s.busy && !host::ProcessAlive(s.busy, s.busySince)) s.busy = 0;
  if (!s.volumeHolder.empty() && !host::ProcessAlive(HolderPid(s.volumeHolder), s.volumeSince)) s.volumeHolder.clear();
  s.drive.volumeLocked = !s.volumeHolder.empty();
  return s;
}

std::string Format(const State& s) {
  const DriveState& d = s.drive;
  std::string out;
  auto put = [&](const char* key, const std::string& v) { out += std::string(key) + "=" + v + "\n"; };
  put("tray", d.tray == Tray::Open ? "open" : "closed");
  put("locks", std::to_string(d.locks));
  put("medium", d.medium ? zvsim::KindName(d.kind) : "none");
  put("status", zvsim::StatusName(d.status));
  put("capacity", std::to_string(d.capacity));
  put("used", std::to_string(d.used));
  put("sessions", std::to_string(d.sessions));
  put("track", d.trackOpen ? "1" : "0");
  // A label is outside text: it cannot break a line of the state.
  std::string label = Utf16ToUtf8(d.label);
  std::replace(label.begin(), label.end(), '\n', ' ');
  std::replace(label.begin(), label.end(), '\r', ' ');
  put("label", label);
  put("serial", std::to_string(s.serial));
  put("notready", std::to_string(d.notReady));
  put("busy", std::to_string(s.busy));
  put("busysince", std::to_string(s.busy ? s.busySince : 0));
  put("volumelock", s.volumeHolder);
  put("volumelocksince", std::to_string(s.volumeHolder.empty() ? 0 : s.volumeSince));
  for (const Fault& f : s.faults)
    if (f.count) put("fault", f.op + "," + zvsim::ResultName(f.result) + "," + std::to_string(f.count));
  return out;
}

State Read(const machine::Machine& m, WCHAR letter) { return Parse(machine::ReadState(m, StateName(letter))); }

// Runs `change` on the drive's state under the machine lock; the state is written back when the
// answer is Ok or when `always` says so (a fault that fired counts down).
Result Update(const machine::Machine& m, WCHAR letter, const std::function<Result(State&, bool& always)>& change) {
  Result result = Result::Ok;
  const int r = machine::UpdateState(m, StateName(letter), [&](std::string text) {
    State s = Parse(text);
    bool always = false;
    result = change(s, always);
    return result == Result::Ok || always ? Format(s) : text;
  });
  return r < 0 ? Result::IoError : result;
}

// A fault injected for `op`: its result (counted down), else Ok.
Result TakeFault(State& s, std::string_view op, bool& always) {
  for (Fault& f : s.faults)
    if (f.count && f.op == op) {
      --f.count;
      always = true;
      return f.result;
    }
  return Result::Ok;
}

// Whether a fault was injected for `op`, whatever its result (counted down).
bool TakeMark(State& s, std::string_view op, bool& always) {
  for (Fault& f : s.faults)
    if (f.count && f.op == op) {
      --f.count;
      always = true;
      return true;
    }
  return false;
}

constexpr std::size_t kLogLines = 2000;

std::string LogName(WCHAR letter) { return StateName(letter) + ".log"; }

void Append(const machine::Machine& m, WCHAR letter, const std::string& line) {
  machine::UpdateState(m, LogName(letter), [&](std::string text) {
    text += line + "\n";
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    while (lines-- > kLogLines) text.erase(0, text.find('\n') + 1);
    return text;
  });
}

// Clears the drive letter's folder (the files of the disc that was in it); the new folder's
// descriptor, or a negative errno.
int ClearFiles(const machine::Machine& m, WCHAR letter) {
  const machine::DriveInfo* drive = m.Drive(letter);
  if (!drive || drive->folder.empty()) return -ENOENT;
  return RenewView(m, drive->folder);
}

void RemoveImages(const machine::Machine& m, WCHAR letter) {
  // Through the state folder's descriptor: never where a link put in its place leads.
  const zvplatform::HostFd optical(m.OpenStateFolder("optical"));
  if (optical.fd >= 0) host::RemoveTreeAt(optical.fd, LetterName(letter));
}

bool Readable(const State& s) {
  const DriveState& d = s.drive;
  return d.tray == Tray::Closed && d.medium && d.sessions > 0 && d.notReady == 0 && !s.busy;
}

}  // namespace

// ---- ISO 9660 volume descriptors

bool ReadVolumeDescriptors(const std::uint8_t* data, std::size_t size, std::u16string* label, DWORD* serial) {
  constexpr std::size_t kDescriptor = zvsim::kSectorBytes;
  constexpr std::size_t kVolumeIdAt = 40, kVolumeIdBytes = 32, kEscapesAt = 88;
  bool primary = false, joliet = false;
  std::u16string primaryLabel, jolietLabel;
  DWORD sum = 0;
  for (std::size_t at = 0; at + kDescriptor <= size && at < 64 * kDescriptor; at += kDescriptor) {
    const std::uint8_t* d = data + at;
    if (std::memcmp(d + 1, "CD001", 5) != 0) break;
    const std::uint8_t type = d[0];
    if (type == 255) break;  // set terminator
    if (type == 1 && !primary) {
      primary = true;
      for (std::size_t i = 0; i < kVolumeIdBytes; ++i) primaryLabel += static_cast<char16_t>(d[kVolumeIdAt + i]);
      // A serial number of our own from the descriptor's bytes, as Windows derives one from them.
      for (std::size_t i = 0; i < kDescriptor; i += 4)
        sum += zvformat::Le32(d + i);
    } else if (type == 2 && !joliet && d[kEscapesAt] == '%' && d[kEscapesAt + 1] == '/' &&
               (d[kEscapesAt + 2] == '@' || d[kEscapesAt + 2] == 'C' || d[kEscapesAt + 2] == 'E')) {
      joliet = true;
      for (std::size_t i = 0; i + 1 < kVolumeIdBytes; i += 2)
        jolietLabel += static_cast<char16_t>(d[kVolumeIdAt + i] << 8 | d[kVolumeIdAt + i + 1]);
    }
  }
  if (!primary) return false;
  std::u16string l = joliet ? jolietLabel : primaryLabel;
  while (!l.empty() && (l.back() == u' ' || l.back() == 0)) l.pop_back();
  for (char16_t& c : l)
    if (c < 0x20) c = u' ';
  *label = l;
  *serial = sum;
  return true;
}

namespace {

// ---- extraction of a session image

void InitIsoLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    iso_init_with_flag(1);  // no locale set up from the environment
    static char utf8[] = "UTF-8";
    iso_set_local_charset(utf8, 0);
  });
}

// A name from an image must stay one component of the folder.
bool SafeName(const char* name) {
  if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strchr(name, '/') == nullptr;
}

// The recorded last-write time of an entry, as the disc's file view shows it.
std::int64_t RecordedTimeTicks(IsoNode* node) {
  constexpr std::int64_t kTicksPerSecond = 10000000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  return (static_cast<std::int64_t>(iso_node_get_mtime(node)) + kSecondsFrom1601To1970) * kTicksPerSecond;
}

int SetRecordedTime(int fd, IsoNode* node) {
  const std::int64_t t = RecordedTimeTicks(node);
  return host::Calls().setTimes(fd, t, t);
}

// Writes `n` bytes at `offset`, leaving a run of zeros unwritten (a hole, read back as zeros once
// the file's length is set): a disc of mostly zeros then costs the host neither the writes nor the room.
int WriteOrSkipZeros(int fd, const void* data, std::size_t n, std::uint64_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (n && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, n - 1) == 0) return 0;
  const std::int64_t w = host::Calls().pwrite(fd, data, n, offset);
  return w == static_cast<std::int64_t>(n) ? 0 : w < 0 ? static_cast<int>(w) : -EIO;
}

// A file's data, read straight from its extents in the image in large reads: libisofs's stream
// of an imported file hands it out a block at a time, through a call and a copy of each.
int CopyExtents(int image, IsoFile* file, int folder, const char* name, IsoNode* node, std::vector<char>& buffer) {
  int count = 0;
  iso_file_section* sections = nullptr;
  if (iso_file_get_old_image_sections(file, &count, &sections, 0) != 1) return -EIO;
  int fd = host::Calls().openAt(folder, name, host::kWrite | host::kCreate | host::kTruncate | host::kNoFollow, 0644);
  int result = fd < 0 ? fd : 0;
  std::uint64_t offset = 0;
  for (int i = 0; result == 0 && i < count; ++i) {
    std::uint64_t at = std::uint64_t{sections[i].block} * zvsim::kSectorBytes;
    for (std::uint64_t left = sections[i].size; result == 0 && left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      const std::int64_t got = host::Calls().pread(image, buffer.data(), n, at);
      if (got != static_cast<std::int64_t>(n)) {
        result = -EIO;  // the image ends before the file's data
        break;
      }
      result = WriteOrSkipZeros(fd, buffer.data(), n, offset);
      offset += n;
      at += n;
      left -= n;
    }
  }
  std::free(sections);
  if (result == 0) result = host::Calls().ftruncate(fd, offset);
  if (result == 0) result = SetRecordedTime(fd, node);
  if (fd >= 0) host::Calls().close(fd);
  return result;
}

struct Extraction {
  int image = -1;  // the image file, read for the files' data
  std::vector<char> buffer = std::vector<char>(1 << 20);
};

// The entries of `dir` made in the folder open as `folder`, each one relative to the folder that
// holds it and never through a link: what another session or process put in a name's place leads
// nowhere else.
int ExtractDir(IsoDir* dir, int folder, int depth, Extraction& x) {
  if (depth > 100) return -ELOOP;
  IsoDirIter* it = nullptr;
  if (iso_dir_get_children(dir, &it) < 0) return -EIO;
  IsoNode* node = nullptr;
  int result = 0;
  while (result == 0 && iso_dir_iter_next(it, &node) == 1) {
    const char* name = iso_node_get_name(node);
    if (!SafeName(name)) continue;
    switch (iso_node_get_type(node)) {
      case LIBISO_DIR: {
        result = host::Calls().mkdirAt(folder, name, 0755);
        if (result == -EEXIST) result = 0;  // an earlier session's folder: its entries stay
        const int sub = result < 0 ? result : host::Calls().openAt(folder, name, host::kRead | host::kDirectory | host::kNoFollow, 0);
        if (sub < 0) {
          result = sub;
          break;
        }
        result = ExtractDir(reinterpret_cast<IsoDir*>(node), sub, depth + 1, x);
        // A folder's time is set once its entries are in: each of them changes it.
        if (result == 0) result = SetRecordedTime(sub, node);
        host::Calls().close(sub);
        break;
      }
      case LIBISO_FILE:
        result = CopyExtents(x.image, reinterpret_cast<IsoFile*>(node), folder, name, node, x.buffer);
        break;
      default:
        break;  // links and special files are not part of a data disc's file view
    }
  }
  iso_dir_iter_free(it);
  return result;
}

// The image as libisofs reads it, a block at a time, served from a window of blocks read in one
// call: its own file source makes a call of each block. It reads the descriptor the extraction
// opened, so the tree and the files' data come from one file whatever happens to the path.
struct WindowedImage {
  static constexpr std::uint32_t kBlocks = 512;
  int fd = -1;  // not owned
  std::uint32_t first = 0, count = 0;  // the blocks in the window
  std::vector<std::uint8_t> window = std::vector<std::uint8_t>(std::size_t{kBlocks} * zvsim::kSectorBytes);

  static WindowedImage& Of(IsoDataSource* src) { return *static_cast<WindowedImage*>(src->data); }
  static int Open(IsoDataSource* src) {
    Of(src).count = 0;
    return ISO_SUCCESS;
  }
  static int Close(IsoDataSource*) { return ISO_SUCCESS; }
  static int ReadBlock(IsoDataSource* src, std::uint32_t lba, std::uint8_t* buffer) {
    WindowedImage& w = Of(src);
    if (w.fd < 0 || !buffer) return ISO_NULL_POINTER;
    if (lba < w.first || lba >= w.first + w.count) {
      const std::uint64_t at = std::uint64_t{lba} * zvsim::kSectorBytes;
      const std::int64_t n = host::Calls().pread(w.fd, w.window.data(), w.window.size(), at);
      if (n < static_cast<std::int64_t>(zvsim::kSectorBytes)) return ISO_DATA_SOURCE_MISHAP;
      w.first = lba;
      w.count = static_cast<std::uint32_t>(n / zvsim::kSectorBytes);
    }
    std::memcpy(buffer, w.window.data() + std::size_t{lba - w.first} * zvsim::kSectorBytes, zvsim::kSectorBytes);
    return ISO_SUCCESS;
  }
  static void Free(IsoDataSource*) {}

  // libisofs frees the source itself, with free(). The window stays with the extraction: libisofs
  // keeps the source referenced from what it leaks on some damaged images, and that must not hold
  // a megabyte each time.
  IsoDataSource* NewSource() {
    auto* src = static_cast<IsoDataSource*>(std::calloc(1, sizeof(IsoDataSource)));
    if (!src) return nullptr;
    src->refcount = 1;
    src->open = Open;
    src->close = Close;
    src->read_block = ReadBlock;
    src->free_data = Free;
    src->data = this;
    return src;
  }
};

}  // namespace

int RenewView(const machine::Machine& m, const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos || slash + 1 == folder.size()) return -EINVAL;
  const std::string name = folder.substr(slash + 1);
  const zvplatform::HostFd parent(m.OpenFolder(folder.substr(0, slash), true));
  if (parent.fd < 0) return parent.fd;
  if (int r = host::RemoveTreeAt(parent.fd, name); r < 0) return r;
  if (int r = host::Calls().mkdirAt(parent.fd, name.c_str(), 0755); r < 0 && r != -EEXIST) return r;
  return host::Calls().openAt(parent.fd, name.c_str(), host::kPathOnly | host::kDirectory | host::kNoFollow, 0);
}

int ExtractImage(int image, int folder) {
  if (image < 0) return image;
  if (folder < 0) return folder;
  InitIsoLibrary();
  IsoImage* iso = nullptr;
  if (iso_image_new("disc", &iso) < 0) return -ENOMEM;
  Extraction x;
  x.image = image;
  WindowedImage window{x.image};
  IsoDataSource* source = window.NewSource();
  IsoReadOpts* opts = nullptr;
  int result = -EINVAL;
  if (source && iso_read_opts_new(&opts, 0) >= 0) {
    iso_read_opts_set_preferjoliet(opts, 1);
    IsoReadImageFeatures* features = nullptr;
    if (iso_image_import(iso, source, opts, &features) >= 0) {
      result = ExtractDir(iso_image_get_root(iso), folder, 0, x);
      if (features) iso_read_image_features_destroy(features);
    }
  }
  if (opts) iso_read_opts_free(opts);
  if (source) iso_data_source_unref(source);
  iso_image_unref(iso);
  return result;
}

// ---- the Windows side

bool Declared(const machine::Machine& m, WCHAR letter) { return Declaration(m, letter).has_value(); }

DWORD FileViewError(const machine::Machine& m, WCHAR letter) {
  if (burners::Bound(m, letter)) return burners::FileViewError(m, letter);
  if (!Declared(m, letter)) return 0;
  return Readable(Read(m, letter)) ? 0 : ERROR_NOT_READY;
}

DWORD VolumeInfo(const machine::Machine& m, WCHAR letter, std::u16string* label, DWORD* serial) {
  if (burners::Bound(m, letter)) return burners::VolumeInfo(m, letter, label, serial);
  const State s = Read(m, letter);
  if (!Readable(s)) return ERROR_NOT_READY;
  *label = s.drive.label;
  *serial = s.serial;
  return 0;
}

void Log(const machine::Machine& m, WCHAR letter, const std::string& line) { Append(m, letter, line); }

DWORD CheckVerify(const machine::Machine& m, WCHAR letter) {
  DWORD error = 0;
  const Result r = Update(m, letter, [&](State& s, bool& always) {
    if (Result f = TakeFault(s, "checkverify", always); f != Result::Ok) return f;
    const DriveState& d = s.drive;
    if (d.tray == Tray::Open || !d.medium) return Result::NotReady;
    if (s.drive.notReady) {
      --s.drive.notReady;
      always = true;
      return Result::NotReady;
    }
    return Result::Ok;
  });
  if (r != Result::Ok) error = r == Result::IoError ? ERROR_IO_DEVICE : ERROR_NOT_READY;
  Append(m, letter, std::string("IOCTL_STORAGE_CHECK_VERIFY -> ") + zvsim::ResultName(r));
  return error;
}

DWORD MediaRemoval(const machine::Machine& m, WCHAR letter, bool prevent) {
  const Result r = Update(m, letter, [&](State& s, bool& always) {
    if (Result f = TakeFault(s, "lock", always); f != Result::Ok) return f;
    if (prevent) ++s.drive.locks;
    else if (s.drive.locks) --s.drive.locks;
    return Result::Ok;
  });
  Append(m, letter, std::string("IOCTL_STORAGE_MEDIA_REMOVAL ") + (prevent ? "prevent" : "allow") + " -> " +
                        zvsim::ResultName(r));
  return r == Result::Ok ? 0 : ERROR_IO_DEVICE;
}

DWORD LockVolume(const machine::Machine& m, WCHAR letter, const std::string& holder) {
  const Result r = Update(m, letter, [&](State& s, bool& always) {
    if (Result f = TakeFault(s, "volumelock", always); f != Result::Ok) return f;
    if (!s.volumeHolder.empty() && s.volumeHolder != holder) return Result::Busy;
    s.volumeHolder = holder;
    s.volumeSince = host::ProcessStartTicks(HolderPid(holder));
    return Result::Ok;
  });
  Append(m, letter, std::string("FSCTL_LOCK_VOLUME -> ") + zvsim::ResultName(r));
  return r == Result::Ok ? 0 : ERROR_ACCESS_DENIED;
}

DWORD UnlockVolume(const machine::Machine& m, WCHAR letter, const std::string& holder) {
  const Result r = Update(m, letter, [&](State& s, bool&) {
    if (s.volumeHolder != holder) return Result::NotReady;  // this handle holds no lock
    s.volumeHolder.clear();
    return Result::Ok;
  });
  Append(m, letter, std::string("FSCTL_UNLOCK_VOLUME -> ") + zvsim::ResultName(r));
  return r == Result::Ok ? 0 : ERROR_NOT_LOCKED;
}

bool LockedByOther(const machine::Machine& m, WCHAR letter, const std::string& holder) {
  const State s = Read(m, letter);
  return !s.volumeHolder.empty() && s.volumeHolder != holder;
}

}  // namespace zvplatform::optical

// ---- the simulated-hardware API

namespace zvsim {
namespace {

namespace zo = zvplatform::optical;
namespace zm = zvplatform::machine;
namespace host = zvplatform::host;
using zo::State;

// The machine and the drive's declaration, or why not.
struct Drive {
  std::shared_ptr<const zm::Machine> machine;
  DriveDescription description;
  char16_t letter = 0;
};

Result Find(char16_t letter, Drive* out) {
  out->machine = zm::Current();
  if (!out->machine) return Result::NoMachine;
  auto d = zo::Declaration(*out->machine, letter);
  if (!d) return Result::NoDrive;
  out->description = *d;
  out->letter = d->letter;
  return Result::Ok;
}

// One API call: finds the drive, runs `change` under the machine lock (with the injected fault of
// `op` first) and logs `what` with the result.
Result Change(char16_t letter, std::string_view op, const std::string& what,
              const std::function<Result(const Drive&, State&)>& change) {
  Drive drive;
  if (Result r = Find(letter, &drive); r != Result::Ok) return r;
  const Result r = zo::Update(*drive.machine, drive.letter, [&](State& s, bool& always) {
    if (s.busy && s.busy != host::Calls().getpid()) return Result::Busy;
    if (Result f = zo::TakeFault(s, op, always); f != Result::Ok) return f;
    return change(drive, s);
  });
  zo::Append(*drive.machine, drive.letter, what + " -> " + ResultName(r));
  return r;
}

void RemoveMedium(const Drive& drive, State& s) {
  s.drive.medium = false;
  s.drive.status = MediumStatus::Blank;
  s.drive.capacity = s.drive.used = 0;
  s.drive.sessions = 0;
  s.drive.trackOpen = false;
  s.drive.label.clear();
  s.drive.notReady = 0;
  s.serial = 0;
  const zvplatform::HostFd view(zo::ClearFiles(*drive.machine, drive.letter));
  zo::RemoveImages(*drive.machine, drive.letter);
}

}  // namespace

std::vector<DriveDescription> ListDrives() {
  std::vector<DriveDescription> out;
  auto m = zm::Current();
  if (!m) return out;
  for (char16_t l = u'A'; l <= u'Z'; ++l)
    if (auto d = zo::Declaration(*m, l)) out.push_back(*d);
  return out;
}

Result Describe(char16_t letter, DriveDescription* out) {
  Drive drive;
  const Result r = Find(letter, &drive);
  if (r == Result::Ok) *out = drive.description;
  return r;
}

Result GetState(char16_t letter, DriveState* out) {
  Drive drive;
  if (Result r = Find(letter, &drive); r != Result::Ok) return r;
  const zo::State s = zo::Read(*drive.machine, drive.letter);
  *out = s.drive;
  out->holder = s.busy;
  return Result::Ok;
}

Result OpenTray(char16_t letter) {
  return Change(letter, "open", "OpenTray", [](const Drive&, State& s) {
    if (s.drive.locks) return Result::Locked;
    s.drive.tray = Tray::Open;
    return Result::Ok;
  });
}

Result CloseTray(char16_t letter) {
  return Change(letter, "close", "CloseTray", [](const Drive&, State& s) {
    s.drive.tray = Tray::Closed;
    return Result::Ok;
  });
}

Result LoadMedium(char16_t letter, MediumKind kind, std::uint64_t capacity, bool closeTray) {
  const std::string what = std::string("LoadMedium ") + KindName(kind) + (capacity ? " " + std::to_string(capacity) : "");
  return Change(letter, "load", what, [&](const Drive& drive, State& s) {
    if (kind == MediumKind::Custom && capacity == 0) return Result::BadArgument;
    if (s.drive.medium) return Result::MediumPresent;
    if (s.drive.tray == Tray::Closed && s.drive.locks) return Result::Locked;
    const zvplatform::HostFd view(zo::ClearFiles(*drive.machine, drive.letter));
    zo::RemoveImages(*drive.machine, drive.letter);
    s.drive.medium = true;
    s.drive.kind = kind;
    s.drive.status = MediumStatus::Blank;
    s.drive.capacity = capacity ? capacity : DefaultCapacity(kind);
    s.drive.used = 0;
    s.drive.sessions = 0;
    s.drive.trackOpen = false;
    s.drive.label.clear();
    s.serial = 0;
    s.drive.tray = closeTray ? Tray::Closed : Tray::Open;
    return Result::Ok;
  });
}

Result Eject(char16_t letter) {
  return Change(letter, "eject", "Eject", [](const Drive& drive, State& s) {
    if (s.drive.locks) return Result::Locked;
    s.drive.tray = Tray::Open;
    if (s.drive.medium) RemoveMedium(drive, s);
    return Result::Ok;
  });
}

Result ReleaseLocks(char16_t letter) {
  return Change(letter, "unlock", "ReleaseLocks", [](const Drive&, State& s) {
    s.drive.locks = 0;
    s.volumeHolder.clear();
    s.drive.volumeLocked = false;
    return Result::Ok;
  });
}

Result SetNotReady(char16_t letter, unsigned count) {
  return Change(letter, "notready", "SetNotReady " + std::to_string(count), [&](const Drive&, State& s) {
    s.drive.notReady = count;
    return Result::Ok;
  });
}

namespace {

// What every write and close needs: the tray closed with a medium in it, spun up.
Result Usable(const State& s) {
  if (s.drive.tray == Tray::Open) return Result::TrayOpen;
  if (!s.drive.medium) return Result::NoMedium;
  if (s.drive.notReady) return Result::NotReady;
  return Result::Ok;
}

// Starts a long operation on a usable medium: checks `allowed`, marks the drive busy with this
// process and gives the number of the session being written. A refusal is logged.
Result Begin(const Drive& drive, std::string_view op, const std::string& what, unsigned* session,
             const std::function<Result(const State&)>& allowed) {
  const int pid = host::Calls().getpid();
  const Result r = zo::Update(*drive.machine, drive.letter, [&](State& s, bool& always) {
    if (s.busy) return Result::Busy;
    if (Result f = zo::TakeFault(s, op, always); f != Result::Ok) return f;
    if (Result u = Usable(s); u != Result::Ok) return u;
    if (Result a = allowed(s); a != Result::Ok) return a;
    s.busy = pid;
    s.busySince = host::ProcessStartTicks(pid);
    *session = s.drive.sessions + 1;
    return Result::Ok;
  });
  if (r != Result::Ok) zo::Append(*drive.machine, drive.letter, what + " -> " + ResultName(r));
  return r;
}

// Ends a long operation: clears the busy mark and applies `finish` under the machine lock.
Result Finish(const Drive& drive, const std::string& what, Result outcome,
              const std::function<void(State&)>& finish) {
  const Result r = zo::Update(*drive.machine, drive.letter, [&](State& s, bool& always) {
    always = true;
    s.busy = 0;
    if (outcome == Result::Ok) finish(s);
    return outcome;
  });
  zo::Append(*drive.machine, drive.letter, what + " -> " + ResultName(r));
  return r;
}

// A session closed with "damage" injected has its last non-zero byte changed as it closes: the
// disc then reads back other than what was burnt, in a file's content where the image has any.
Result DamageIfAsked(const Drive& drive, unsigned session) {
  bool damage = false;
  zo::Update(*drive.machine, drive.letter, [&](State& s, bool& always) {
    damage = zo::TakeMark(s, "damage", always);
    return Result::Ok;
  });
  if (!damage) return Result::Ok;
  const zvplatform::HostFd file(zo::OpenSession(*drive.machine, drive.letter, session, true));
  const int fd = file.fd;
  host::Stat st;
  if (fd < 0 || host::Calls().fstat(fd, &st) < 0) return Result::IoError;
  const std::uint64_t sectors = st.size / kSectorBytes;
  std::vector<std::uint8_t> sector(kSectorBytes);
  for (std::uint64_t n = sectors; n-- > 0;) {
    if (host::Calls().pread(fd, sector.data(), kSectorBytes, n * kSectorBytes) != static_cast<std::int64_t>(kSectorBytes))
      return Result::IoError;
    for (std::size_t i = kSectorBytes; i-- > 0;) {
      if (!sector[i]) continue;
      const std::uint8_t changed = static_cast<std::uint8_t>(~sector[i]);
      if (host::Calls().pwrite(fd, &changed, 1, n * kSectorBytes + i) != 1) return Result::IoError;
      zo::Append(*drive.machine, drive.letter, "damage at byte " + std::to_string(n * kSectorBytes + i));
      return Result::Ok;
    }
  }
  return Result::Ok;
}

}  // namespace

Result WriteImage(char16_t letter, std::uint64_t sectors, const SectorReader& read, const Progress& progress,
                  const std::atomic<bool>* cancel) {
  Drive drive;
  if (Result r = Find(letter, &drive); r != Result::Ok) return r;
  const std::string what = "WriteImage " + std::to_string(sectors);
  unsigned session = 0;
  const Result r = Begin(drive, "write", what, &session, [&](const State& s) {
    if (s.drive.trackOpen) return Result::Incomplete;
    if (!drive.description.Writes(s.drive.kind) || s.drive.status == MediumStatus::Closed) return Result::NotWritable;
    if (sectors > s.drive.capacity - std::min(s.drive.used, s.drive.capacity)) return Result::Full;
    return Result::Ok;
  });
  if (r != Result::Ok) return r;
  // The session's image is written through the drive's state folder, opened below the machine
  // folder with no link on the way: never where a link put in a folder's place leads.
  const std::string name = zo::SessionName(session), part = name + ".part";
  // A folder that cannot be reached so fails the write, which still ends: the drive is not left busy.
  const zvplatform::HostFd folder(zo::OpenImages(*drive.machine, drive.letter));
  int fd = folder.fd < 0 ? folder.fd
                         : host::Calls().openAt(folder.fd, part.c_str(),
                                                host::kWrite | host::kCreate | host::kTruncate | host::kNoFollow, 0644);
  Result outcome = fd < 0 ? Result::IoError : Result::Ok;
  constexpr std::uint32_t kChunk = 256;  // sectors per step: half a megabyte
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kChunk) * kSectorBytes);
  std::uint64_t done = 0;
  while (outcome == Result::Ok && done < sectors) {
    if (cancel && cancel->load()) {
      outcome = Result::Cancelled;
      break;
    }
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, sectors - done));
    if (!read(buffer.data(), n)) {
      outcome = Result::BadImage;
      break;
    }
    const std::size_t bytes = static_cast<std::size_t>(n) * kSectorBytes;
    if (zo::WriteOrSkipZeros(fd, buffer.data(), bytes, done * kSectorBytes) != 0) {
      outcome = Result::IoError;
      break;
    }
    done += n;
    if (progress && !progress(done, sectors)) outcome = Result::Cancelled;
  }
  if (fd >= 0 && outcome == Result::Ok && host::Calls().ftruncate(fd, done * kSectorBytes) < 0) outcome = Result::IoError;
  if (fd >= 0 && host::Calls().fsync(fd) < 0 && outcome == Result::Ok) outcome = Result::IoError;
  if (fd >= 0) host::Calls().close(fd);
  if (outcome == Result::Ok && host::Calls().renameAt(folder.fd, part.c_str(), folder.fd, name.c_str()) < 0)
    outcome = Result::IoError;
  if (outcome != Result::Ok && folder.fd >= 0) host::Calls().unlinkAt(folder.fd, part.c_str(), false);
  return Finish(drive, what, outcome, [&](State& s) {
    s.drive.used += sectors;
    s.drive.trackOpen = true;
    s.drive.status = MediumStatus::Incomplete;
  });
}

Result WriteImageFile(char16_t letter, std::u16string_view windowsPath, const Progress& progress,
                      const std::atomic<bool>* cancel) {
  const std::u16string path(windowsPath);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Result::BadImage;
  LARGE_INTEGER size{};
  Result r = Result::BadImage;
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    const auto bytes = static_cast<std::uint64_t>(size.QuadPart);
    const std::uint64_t sectors = (bytes + kSectorBytes - 1) / kSectorBytes;
    r = WriteImage(
        letter, sectors,
        [&](void* buffer, std::uint32_t n) {
          auto* p = static_cast<std::uint8_t*>(buffer);
          const std::size_t want = static_cast<std::size_t>(n) * kSectorBytes;
          std::size_t got = 0;
          while (got < want) {
            DWORD chunk = 0;
            if (!ReadFile(file, p + got, static_cast<DWORD>(want - got), &chunk, nullptr)) return false;
            if (chunk == 0) break;
            got += chunk;
          }
          std::memset(p + got, 0, want - got);  // the last sector's tail
          return true;
        },
        progress, cancel);
  }
  CloseHandle(file);
  return r;
}

Result CloseSession(char16_t letter, bool leaveOpen) {
  Drive drive;
  if (Result r = Find(letter, &drive); r != Result::Ok) return r;
  const std::string what = std::string("CloseSession") + (leaveOpen ? " open" : "");
  unsigned session = 0;
  const Result r = Begin(drive, "closesession", what, &session,
                         [](const State& s) { return s.drive.trackOpen ? Result::Ok : Result::NothingWritten; });
  if (r != Result::Ok) return r;
  // Every session's files, later sessions over earlier ones, as a multisession disc shows them.
  Result outcome = DamageIfAsked(drive, session);
  bool iso = true;
  const zvplatform::HostFd view(zo::ClearFiles(*drive.machine, drive.letter));
  if (view.fd < 0 && outcome == Result::Ok) outcome = Result::IoError;
  for (unsigned n = 1; n <= session && outcome == Result::Ok; ++n) {
    const zvplatform::HostFd image(zo::OpenSession(*drive.machine, drive.letter, n));
    const int e = zo::ExtractImage(image.fd, view.fd);
    if (e == -EINVAL) iso = n < session ? iso : false;  // data burnt, but no file system to show
    else if (e < 0) outcome = Result::IoError;
  }
  std::u16string label;
  DWORD serial = 0;
  if (iso) {
    // The last session's descriptors name the volume.
    const zvplatform::HostFd image(zo::OpenSession(*drive.machine, drive.letter, session));
    std::vector<std::uint8_t> descriptors(16 * kSectorBytes);
    const std::int64_t n =
        image.fd < 0 ? -1 : host::Calls().pread(image.fd, descriptors.data(), descriptors.size(), 16 * kSectorBytes);
    if (n > 0) zo::ReadVolumeDescriptors(descriptors.data(), static_cast<std::size_t>(n), &label, &serial);
  }
  return Finish(drive, what + (iso ? "" : " (no ISO 9660 file system)"), outcome, [&](State& s) {
    s.drive.sessions = session;
    s.drive.trackOpen = false;
    s.drive.status = leaveOpen ? MediumStatus::Appendable : MediumStatus::Closed;
    s.drive.label = label;
    s.serial = serial;
  });
}

Result Erase(char16_t letter) {
  return Change(letter, "erase", "Erase", [](const Drive& drive, State& s) {
    if (Result u = Usable(s); u != Result::Ok) return u;
    if (!IsRewritable(s.drive.kind) || !drive.description.Writes(s.drive.kind)) return Result::NotRewritable;
    const MediumKind kind = s.drive.kind;
    const std::uint64_t capacity = s.drive.capacity;
    RemoveMedium(drive, s);
    s.drive.medium = true;
    s.drive.kind = kind;
    s.drive.capacity = capacity;
    return Result::Ok;
  });
}

Result ReadSectors(char16_t letter, std::uint64_t first, std::uint32_t count, void* buffer) {
  const std::string what = "ReadSectors " + std::to_string(first) + " " + std::to_string(count);
  return Change(letter, "read", what, [&](const Drive& drive, State& s) {
    if (Result u = Usable(s); u != Result::Ok) return u;
    if (!buffer) return Result::BadArgument;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t start = 0;  // first sector of session n
    std::uint64_t next = first;
    const std::uint64_t end = first + count;
    const unsigned written = s.drive.sessions + (s.drive.trackOpen ? 1 : 0);
    for (unsigned n = 1; n <= written && next < end; ++n) {
      const int fd = zo::OpenSession(*drive.machine, drive.letter, n);
      if (fd < 0) return Result::IoError;
      host::Stat st;
      Result r = host::Calls().fstat(fd, &st) < 0 ? Result::IoError : Result::Ok;
      const std::uint64_t sectors = st.size / kSectorBytes;
      while (r == Result::Ok && next < end && next < start + sectors) {
        const std::uint64_t take = std::min(end, start + sectors) - next;
        const std::size_t bytes = static_cast<std::size_t>(take) * kSectorBytes;
        if (host::Calls().pread(fd, out + (next - first) * kSectorBytes, bytes, (next - start) * kSectorBytes) !=
            static_cast<std::int64_t>(bytes))
          r = Result::IoError;
        next += take;
      }
      host::Calls().close(fd);
      if (r != Result::Ok) return r;
      start += sectors;
    }
    return next == end ? Result::Ok : Result::BadArgument;
  });
}

Result InjectFault(char16_t letter, std::string_view op, Result result, unsigned count) {
  const std::string what = "InjectFault " + std::string(op) + " " + ResultName(result) + " " + std::to_string(count);
  Drive drive;
  if (Result r = Find(letter, &drive); r != Result::Ok) return r;
  if (op.empty() || op.find_first_of(",\n=") != std::string_view::npos) return Result::BadArgument;
  const Result r = zo::Update(*drive.machine, drive.letter, [&](State& s, bool&) {
    s.faults.push_back(zo::Fault{std::string(op), result, count});
    return Result::Ok;
  });
  zo::Append(*drive.machine, drive.letter, what + " -> " + ResultName(r));
  return r;
}

Result ClearFaults(char16_t letter) {
  Drive drive;
  if (Result r = Find(letter, &drive); r != Result::Ok) return r;
  return zo::Update(*drive.machine, drive.letter, [](State& s, bool&) {
    s.faults.clear();
    return Result::Ok;
  });
}

std::vector<std::string> CallLog(char16_t letter) {
  std::vector<std::string> out;
  Drive drive;
  if (Find(letter, &drive) != Result::Ok) return out;
  std::stringstream in(zm::ReadState(*drive.machine, zo::LogName(drive.letter)));
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

Result ClearCallLog(char16_t letter) {
  Drive drive;
  if (Result r = Find(letter, &drive); r != Result::Ok) return r;
  return zm::UpdateState(*drive.machine, zo::LogName(drive.letter), [](std::string) { return std::string(); }) < 0
             ? Result::IoError
             : Result::Ok;
}

namespace {

// The names below the folder open as `folder` (which it closes), each subfolder entered through
// its descriptor: one swapped for a link is listed as a name, never followed.
void ListFolder(int folder, const std::u16string& prefix, std::vector<std::u16string>* out) {
  if (folder < 0) return;
  const zvplatform::HostFd held(folder);
  std::vector<host::DirEntry> entries;
  if (host::Calls().listDirAt(folder, &entries) < 0) return;
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const host::DirEntry& e : entries) {
    const std::u16string name = prefix + zvplatform::Utf8ToUtf16(e.name);
    if (e.isDir) {
      out->push_back(name + u"\\");
      ListFolder(host::Calls().openAt(folder, e.name.c_str(), host::kPathOnly | host::kDirectory | host::kNoFollow, 0),
                 name + u"\\", out);
    } else {
      out->push_back(name);
    }
  }
}

void ListView(const zm::Machine& m, char16_t letter, std::vector<std::u16string>* out) {
  ListFolder(m.OpenFolder(m.Drive(zvplatform::ToUpper(letter))->folder, false), u"", out);
}

}  // namespace

Result ListFiles(char16_t letter, std::vector<std::u16string>* paths) {
  // A real drive's files are its medium's, as its letter shows them.
  if (const auto m = zm::Current(); m && zvplatform::burners::Bound(*m, letter)) {
    paths->clear();
    if (zvplatform::burners::FileViewError(*m, letter) != 0) return Result::NotReady;
    ListView(*m, letter, paths);
    return Result::Ok;
  }
  Drive drive;
  if (Result r = Find(letter, &drive); r != Result::Ok) return r;
  const State s = zo::Read(*drive.machine, drive.letter);
  paths->clear();
  if (Result u = Usable(s); u != Result::Ok) return u;
  if (s.drive.sessions == 0) return Result::NothingWritten;
  ListView(*drive.machine, drive.letter, paths);
  return Result::Ok;
}

std::string SessionImagePath(char16_t letter, unsigned n) {
  Drive drive;
  if (Find(letter, &drive) != Result::Ok) return {};
  return zo::SessionPath(*drive.machine, drive.letter, n);
}

Result ReadSessionImage(char16_t letter, unsigned n, std::vector<std::uint8_t>* bytes) {
  Drive drive;
  if (Result r = Find(letter, &drive); r != Result::Ok) return r;
  bytes->clear();
  const zvplatform::HostFd image(zo::OpenSession(*drive.machine, drive.letter, n));
  if (image.fd < 0) return Result::NothingWritten;
  std::uint8_t chunk[1 << 16];
  for (std::int64_t got; (got = host::Calls().pread(image.fd, chunk, sizeof chunk, bytes->size())) != 0;) {
    if (got < 0) return Result::IoError;
    bytes->insert(bytes->end(), chunk, chunk + got);
  }
  return Result::Ok;
}

}  // namespace zvsim
