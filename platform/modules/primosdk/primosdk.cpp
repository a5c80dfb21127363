// Stand-in of the burning library "primosdk.dll" over the machine's simulated optical drives, with
// the control entries of sim/primosim.h. Sections: the library's state; units and media; the job
// that runs a burn, verification or erase; the image built for a burn on the fly; the entry points;
// the control.
//
// One process holds one library state, as one loaded library does. A job advances with the
// platform clock; its real work is done in the status call that finds it at its end, which answers
// "running" once more with both amounts equal before the final code.
// libisofs wants the fixed-width types declared before it, and declares struct burn_source itself.
#define LIBISOFS_WITHOUT_LIBBURN 1
#include <cstdint>
#include <ctime>

#include <libisofs/libisofs.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../enginesim/EngineSim.h"
#include "sim/opticaldrive.h"
#include "sim/primosim.h"
#include "vendor/primosdk.h"
#include "win/clock.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/text.h"

namespace {

using enginesim::Hex;
using zvsim::MediumKind;
using zvsim::Result;

// ---- the library's state

constexpr DWORD kDefaultRate = 4096;        // sectors a second: 8 MB/s
constexpr DWORD kQuickEraseSectors = 4096;  // the work of a quick erase
constexpr DWORD kUnknownMediaCode = 0x2FF;  // a disc the library does not name

struct Unit {
  DWORD host = 0;
  DWORD target = 0;
  WCHAR letter = 0;
  DWORD type = 0;
  std::string description;
  bool drive = true;  // a drive of the machine, not a unit added by the control
};

struct Overrides {
  std::optional<DWORD> type;
  std::optional<std::string> description;
  std::optional<std::vector<DWORD>> mediaCodes;
  DWORD discStatus = 0;
  DWORD mediaCode = 0;
};

struct Job {
  enum Kind { Write, Verify, Erase, OnTheFly } kind = Write;
  WCHAR letter = 0;
  ULONGLONG start = 0;
  DWORD total = 0;
  bool finishing = false;
  DWORD outcome = PRIMOSDK_OK;
  std::u16string image;  // Write, Verify: the image file
  bool closeDisc = false;
  bool quick = false;
  std::vector<unsigned char> data;  // OnTheFly: the image built
};

struct Entry {
  bool folder = false;
  std::u16string source;
  std::map<std::u16string, std::unique_ptr<Entry>> children;  // by upper-case name
  std::u16string name;
};

struct Image {
  bool open = false;
  WCHAR letter = 0;
  std::u16string label;
  std::u16string boot;
  Entry root{true};
};

struct Library {
  enginesim::Script script;
  bool initialised = false;
  DWORD nextHandle = 0x5A000001;
  std::vector<DWORD> handles;
  std::vector<Unit> units;  // taken when a handle is given
  std::vector<Unit> added;
  std::map<WCHAR, Overrides> overrides;
  std::map<WCHAR, DWORD> unitStatus;  // how the unit ended its last job
  std::map<WCHAR, std::string> blockHolder;
  std::map<WCHAR, bool> ainOff;
  std::optional<Job> job;
  DWORD lastFinal = PRIMOSDK_OK;
  DWORD rate = kDefaultRate;
  Image image;
};

// The process's one library state, as long as the module is loaded.
Library& Lib() {
  static Library library;
  return library;
}

std::recursive_mutex& Lock() {
  static std::recursive_mutex lock;
  return lock;
}

WCHAR Upper(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

DWORD Answer(const std::string& call, DWORD code) { return Lib().script.Answer(call, code); }

std::optional<DWORD> Scripted(const char* entry, const std::string& call) { return Lib().script.Scripted(entry, call); }

bool KnownHandle(DWORD handle) {
  const auto& h = Lib().handles;
  return std::find(h.begin(), h.end(), handle) != h.end();
}

// ---- units and media

DWORD MediaCodeOf(MediumKind kind) {
  switch (kind) {
    case MediumKind::CdR: return 0x202;
    case MediumKind::CdRw: return 0x203;
    case MediumKind::DvdMinusR: return 0x204;
    case MediumKind::DvdRam: return 0x206;
    case MediumKind::DvdMinusRw: return 0x207;
    case MediumKind::DvdPlusRw: return 0x209;
    case MediumKind::DvdPlusR: return 0x210;
    case MediumKind::DvdPlusRDl: return 0x214;
    case MediumKind::DvdMinusRDl: return 0x215;
    case MediumKind::BdR: return 0x217;
    case MediumKind::BdRe: return 0x6000001;
    case MediumKind::Custom: break;
  }
  return kUnknownMediaCode;
}

// The unit type a drive reports: the most capable kind it writes.
DWORD UnitTypeOf(const zvsim::DriveDescription& d) {
  using K = MediumKind;
  for (K k : {K::DvdPlusR, K::DvdPlusRw, K::DvdPlusRDl, K::BdR, K::BdRe})
    if (d.Writes(k)) return 0x209;
  if (d.Writes(K::DvdMinusRw)) return 0x207;
  if (d.Writes(K::DvdRam)) return 0x206;
  if (d.Writes(K::DvdMinusR) || d.Writes(K::DvdMinusRDl)) return 0x204;
  if (d.Writes(K::CdRw)) return 0x203;
  if (d.Writes(K::CdR)) return 0x202;
  return 0x205;  // a reader
}

void TakeUnits() {
  Library& lib = Lib();
  lib.units.clear();
  for (const zvsim::DriveDescription& d : zvsim::ListDrives()) {
    Unit u;
    u.host = static_cast<DWORD>(d.host);
    u.target = static_cast<DWORD>(d.target);
    u.letter = d.letter;
    const Overrides& o = lib.overrides[d.letter];
    u.type = o.type.value_or(UnitTypeOf(d));
    u.description = o.description.value_or(d.vendor + " " + d.product + " " + d.revision);
    lib.units.push_back(u);
  }
  for (const Unit& u : lib.added) lib.units.push_back(u);
}

// The unit a unit value names: by its letter when it carries one, else by host and target.
const Unit* FindUnit(const DWORD* unit) {
  if (!unit) return nullptr;
  const WCHAR letter = Upper(static_cast<WCHAR>(*unit & 0xFF));
  const DWORD host = *unit >> 24, target = (*unit >> 16) & 0xFF;
  for (const Unit& u : Lib().units) {
    if (letter ? u.letter == letter : (u.host == host && u.target == target)) return &u;
  }
  return nullptr;
}

// The drive a call acts on, or the code that refuses the call.
DWORD DriveOf(DWORD handle, const DWORD* unit, WCHAR* letter) {
  if (!KnownHandle(handle)) return PRIMOSDK_BADHANDLE;
  const Unit* u = FindUnit(unit);
  if (!u || !u->drive) return PRIMOSDK_BADUNIT;
  *letter = u->letter;
  return PRIMOSDK_OK;
}

DWORD CodeOf(Result r) {
  switch (r) {
    case Result::Ok: return PRIMOSDK_OK;
    case Result::NoMachine: return PRIMOSDK_NOASPI;
    case Result::NoDrive: return PRIMOSDK_BADUNIT;
    case Result::TrayOpen:
    case Result::NoMedium:
    case Result::NotReady: return PRIMOSDK_NOTREADY;
    case Result::NotWritable:
    case Result::Incomplete:
    case Result::NotRewritable: return PRIMOSDK_INVALIDMEDIUM;
    case Result::NothingWritten: return PRIMOSDK_CMDSEQUENCE;
    case Result::Full: return PRIMOSDK_NOSPACE;
    case Result::Cancelled: return PRIMOSDK_USERABORT;
    case Result::BadImage: return PRIMOSDK_FILEERROR;
    case Result::IoError: return PRIMOSDK_WRITEERROR;
    case Result::MediumPresent:
    case Result::Locked:
    case Result::Busy: return PRIMOSDK_UNITERROR;
    case Result::BadArgument: return PRIMOSDK_BADPARAM;
  }
  return PRIMOSDK_INTERR;
}

// The drive's state when a medium can be used (tray closed, medium in), else the refusing code.
DWORD Medium(WCHAR letter, zvsim::DriveState* state) {
  if (Result r = zvsim::GetState(letter, state); r != Result::Ok) return CodeOf(r);
  if (state->tray == zvsim::Tray::Open || !state->medium) return PRIMOSDK_NOTREADY;
  return PRIMOSDK_OK;
}

// Whether the drive can take `sectors` more on its medium; the refusing code otherwise.
DWORD Writable(WCHAR letter, ULONGLONG sectors) {
  zvsim::DriveState s;
  if (DWORD code = Medium(letter, &s)) return code;
  zvsim::DriveDescription d;
  zvsim::Describe(letter, &d);
  if (!d.Writes(s.kind) || s.status == zvsim::MediumStatus::Closed || s.status == zvsim::MediumStatus::Incomplete)
    return PRIMOSDK_INVALIDMEDIUM;
  if (sectors > s.capacity - std::min(s.capacity, s.used)) return PRIMOSDK_NOSPACE;
  return PRIMOSDK_OK;
}

ULONGLONG FileSectors(const std::u16string& path, bool* exists) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  *exists = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
            !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  if (!*exists) return 0;
  const ULONGLONG bytes = static_cast<ULONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  return (bytes + zvsim::kSectorBytes - 1) / zvsim::kSectorBytes;
}

// ---- the image of a burn on the fly

constexpr std::size_t kJolietNameUnits = 103;

void InitIso() {
  static std::once_flag once;
  std::call_once(once, [] {
    iso_init_with_flag(1);
    static char utf8[] = "UTF-8";
    iso_set_local_charset(utf8, 0);
  });
}

// The folder at an image path ("\a\b"); nullptr when a component is missing or is a file.
Entry* FolderAt(const std::u16string& path) {
  Entry* at = &Lib().image.root;
  std::u16string part;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != u'\\') {
      part += Upper(path[i]);
      continue;
    }
    if (part.empty()) continue;
    auto it = at->children.find(part);
    if (it == at->children.end() || !it->second->folder) return nullptr;
    at = it->second.get();
    part.clear();
  }
  return at;
}

// Splits "\a\b\name" into its folder and its name; false for a path without a name.
bool Split(const WCHAR* path, std::u16string* folder, std::u16string* name) {
  if (!path) return false;
  std::u16string p(path);
  while (!p.empty() && p.back() == u'\\') p.pop_back();
  const auto cut = p.rfind(u'\\');
  *folder = cut == std::u16string::npos ? u"" : p.substr(0, cut);
  *name = cut == std::u16string::npos ? p : p.substr(cut + 1);
  return !name->empty();
}

std::u16string Key(const std::u16string& name) {
  std::u16string key;
  for (WCHAR c : name) key += Upper(c);
  return key;
}

// A file's last-write time in seconds since 1970, or `fallback` when it cannot be read.
time_t LastWriteOf(const std::u16string& path, time_t fallback) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return fallback;
  constexpr long long kSecondsFrom1601To1970 = 11644473600;
  constexpr unsigned long long kTicksPerSecond = 10000000;
  const unsigned long long ticks =
      (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  if (ticks == 0) return fallback;
  return static_cast<time_t>(static_cast<long long>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970);
}

void SetTimes(IsoNode* node, time_t t) {
  iso_node_set_mtime(node, t);
  iso_node_set_atime(node, t);
  iso_node_set_ctime(node, t);
}

// A folder is added by its path on the disc alone; its source is derived from what the files
// beneath it came from, when the image is built. A file "\A\B\f.txt" from "S:\x\A\B\f.txt" makes
// "\A\B" the folder "S:\x\A\B" and, walking up while the names agree, "\A" the folder "S:\x\A".
// Files that disagree about a folder leave it without a source.
struct FolderSource {
  std::u16string path;  // empty: none derived
  bool disputed = false;
};
// Only folders with a file beneath them have an entry.
using FolderSources = std::map<const Entry*, FolderSource>;

bool SameName(const std::u16string& a, const std::u16string& b) { return zvplatform::CompareNoCase(a, b) == 0; }

// What the file `file`, in the folders `chain` (the root first), tells of their sources.
void NoteFile(const std::vector<const Entry*>& chain, const Entry& file, FolderSources& sources) {
  for (const Entry* folder : chain) sources[folder];
  std::u16string at = file.source;
  const Entry* entry = &file;
  for (std::size_t level = chain.size();;) {
    const auto cut = at.find_last_of(u"\\/");
    if (cut == std::u16string::npos || !SameName(at.substr(cut + 1), entry->name)) return;
    if (entry != &file) {
      FolderSource& known = sources[entry];
      if (known.path.empty() && !known.disputed) {
        known.path = at;
      } else if (!SameName(known.path, at)) {
        known.disputed = true;
        known.path.clear();
      }
    }
    at.erase(cut);
    if (--level == 0) return;  // the disc's root is no source folder's copy
    entry = chain[level];
  }
}

void NoteFiles(std::vector<const Entry*>& chain, FolderSources& sources) {
  for (const auto& [key, entry] : chain.back()->children) {
    if (!entry->folder) {
      NoteFile(chain, *entry, sources);
      continue;
    }
    chain.push_back(entry.get());
    NoteFiles(chain, sources);
    chain.pop_back();
  }
}

// The source of `folder` in a folder whose source is `parentSource`: the derived one, else, for a
// folder with no file beneath it (an empty one), the parent's folder of the same name when the
// machine has it. Empty when there is none: the folder is then dated at the burn, as the image
// build dates a folder it makes for a destination.
std::u16string SourceOf(const Entry& folder, const std::u16string& parentSource, const FolderSources& sources) {
  const auto known = sources.find(&folder);
  if (known != sources.end()) return known->second.path;
  if (parentSource.empty()) return u"";
  const std::u16string candidate = parentSource + u"\\" + folder.name;
  const DWORD attributes = GetFileAttributesW(candidate.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? candidate : u"";
}

// Adds the entries below `folder`, whose source is `source`, each dated by its source or at `now`.
int AddTree(IsoImage* iso, IsoDir* dir, const Entry& folder, const std::u16string& source,
            const FolderSources& sources, time_t now) {
  for (const auto& [key, entry] : folder.children) {
    const std::string name = zvplatform::Utf16ToUtf8(entry->name);
    if (entry->folder) {
      IsoDir* sub = nullptr;
      int r = iso_image_add_new_dir(iso, dir, name.c_str(), &sub);
      if (r < 0) return r;
      const std::u16string subSource = SourceOf(*entry, source, sources);
      SetTimes(reinterpret_cast<IsoNode*>(sub), subSource.empty() ? now : LastWriteOf(subSource, now));
      if ((r = AddTree(iso, sub, *entry, subSource, sources, now)) < 0) return r;
      continue;
    }
    std::vector<unsigned char> content;
    if (!enginesim::ReadWholeFile(entry->source, &content)) return ISO_FILE_ERROR;
    // libisofs takes the buffer and frees it.
    auto* buffer = static_cast<unsigned char*>(std::malloc(std::max<std::size_t>(content.size(), 1)));
    if (!buffer) return ISO_OUT_OF_MEM;
    if (!content.empty()) std::memcpy(buffer, content.data(), content.size());
    IsoStream* stream = nullptr;
    if (iso_memory_stream_new(buffer, content.size(), &stream) < 0) {
      std::free(buffer);
      return ISO_OUT_OF_MEM;
    }
    IsoFile* file = nullptr;
    const int r = iso_image_add_new_file(iso, dir, name.c_str(), stream, &file);
    if (r < 0) {
      iso_stream_unref(stream);
      return r;
    }
    SetTimes(reinterpret_cast<IsoNode*>(file), LastWriteOf(entry->source, now));
  }
  return ISO_SUCCESS;
}

int AddBoot(IsoImage* iso, const std::u16string& boot) {
  std::vector<unsigned char> content;
  if (!enginesim::ReadWholeFile(boot, &content) || content.empty()) return ISO_FILE_ERROR;
  auto* buffer = static_cast<unsigned char*>(std::malloc(content.size()));
  if (!buffer) return ISO_OUT_OF_MEM;
  std::memcpy(buffer, content.data(), content.size());
  IsoStream* stream = nullptr;
  if (iso_memory_stream_new(buffer, content.size(), &stream) < 0) {
    std::free(buffer);
    return ISO_OUT_OF_MEM;
  }
  IsoFile* file = nullptr;
  int r = iso_image_add_new_file(iso, iso_image_get_root(iso), "boot.img", stream, &file);
  if (r < 0) {
    iso_stream_unref(stream);
    return r;
  }
  constexpr int kHidden = LIBISO_HIDE_ON_RR | LIBISO_HIDE_ON_JOLIET | LIBISO_HIDE_ON_1999;
  iso_node_set_hidden(reinterpret_cast<IsoNode*>(file), kHidden);
  ElToritoBootImage* record = nullptr;
  r = iso_image_set_boot_image(iso, "/boot.img", ELTORITO_NO_EMUL, "/boot.cat", &record);
  if (r >= 0) iso_image_set_boot_catalog_hidden(iso, kHidden);
  return r;
}

// The ISO 9660 image (with Joliet names) of the entries added; false when a source cannot be read.
bool BuildImage(std::vector<unsigned char>* out) {
  InitIso();
  const Image& image = Lib().image;
  IsoImage* iso = nullptr;
  if (iso_image_new(zvplatform::Utf16ToUtf8(image.label.substr(0, 32)).c_str(), &iso) < 0) return false;
  if (!image.label.empty()) {
    iso_image_set_volume_id(iso, zvplatform::Utf16ToUtf8(image.label.substr(0, 16)).c_str());
  }
  // The burn's time is the machine's: the root and every folder without a source carry it.
  const time_t now = static_cast<time_t>(_time64(nullptr));
  IsoDir* root = iso_image_get_root(iso);
  SetTimes(reinterpret_cast<IsoNode*>(root), now);
  FolderSources sources;
  std::vector<const Entry*> chain{&image.root};
  NoteFiles(chain, sources);
  bool ok = AddTree(iso, root, image.root, u"", sources, now) >= 0 && (image.boot.empty() || AddBoot(iso, image.boot) >= 0);
  IsoWriteOpts* opts = nullptr;
  burn_source* source = nullptr;
  if (ok && iso_write_opts_new(&opts, 0) >= 0) {
    // The file system an image burn writes: level 2 names without ";1" in either hierarchy, an
    // ISO 9660 name without extension with its dot, Joliet names of up to 103 characters with
    // surrogates kept, every level of the tree, times in UTC and each entry's own time in its
    // directory record.
    iso_write_opts_set_iso_level(opts, 2);
    iso_write_opts_set_rockridge(opts, 0);
    iso_write_opts_set_joliet(opts, 1);
    iso_write_opts_set_omit_version_numbers(opts, 1);
    iso_write_opts_set_no_force_dots(opts, 2);
    iso_write_opts_set_joliet_long_names(opts, 1);
    iso_write_opts_set_joliet_utf16(opts, 1);
    iso_write_opts_set_joliet_longer_paths(opts, 1);
    iso_write_opts_set_allow_deep_paths(opts, 1);
    iso_write_opts_set_allow_longer_paths(opts, 1);
    iso_write_opts_set_always_gmt(opts, 1);
    constexpr int kMtimeIso9660AndJoliet = 1 | 2;
    iso_write_opts_set_dir_rec_mtime(opts, kMtimeIso9660AndJoliet);
    ok = iso_image_create_burn_source(iso, opts, &source) >= 0;
    iso_write_opts_free(opts);
  } else {
    ok = false;
  }
  if (ok) {
    const auto size = static_cast<std::size_t>(source->get_size(source));
    out->assign(size, 0);
    std::size_t done = 0;
    while (ok && done < size) {
      const int n = source->read_xt(source, out->data() + done, static_cast<int>(std::min<std::size_t>(size - done, 1 << 16)));
      ok = n > 0;
      done += ok ? static_cast<std::size_t>(n) : 0;
    }
  }
  if (source) {
    if (!ok) source->cancel(source);
    source->free_data(source);
    std::free(source);
  }
  iso_image_unref(iso);
  return ok;
}

// ---- the job

DWORD StartJob(Job job) {
  Library& lib = Lib();
  job.start = GetTickCount64();
  lib.unitStatus[job.letter] = PRIMOSDK_RUNNING;
  lib.job = std::move(job);
  return PRIMOSDK_OK;
}

// Compares the disc's last session with the image file.
DWORD CompareDisc(const Job& job) {
  zvsim::DriveState s;
  if (DWORD code = Medium(job.letter, &s)) return code;
  if (s.sessions == 0) return PRIMOSDK_NOTREADABLE;
  std::vector<unsigned char> image;
  if (!enginesim::ReadWholeFile(job.image, &image)) return PRIMOSDK_FILEERROR;
  // The session image is the simulated hardware's own file, read as the drive holds it.
  std::vector<unsigned char> disc;
  if (zvsim::ReadSessionImage(job.letter, s.sessions, &disc) != Result::Ok) disc.clear();
  if (disc.size() < image.size() || !std::equal(image.begin(), image.end(), disc.begin())) return PRIMOSDK_INCOMPATIBLE;
  return PRIMOSDK_OK;
}

// The real work of a job that reached its end.
DWORD Perform(Job& job) {
  switch (job.kind) {
    case Job::Write: {
      Result r = zvsim::WriteImageFile(job.letter, job.image);
      if (r == Result::Ok) r = zvsim::CloseSession(job.letter, !job.closeDisc);
      return CodeOf(r);
    }
    case Job::OnTheFly: {
      const std::vector<unsigned char>& data = job.data;
      std::size_t at = 0;
      Result r = zvsim::WriteImage(job.letter, job.total, [&](void* buffer, std::uint32_t sectors) {
        const std::size_t want = static_cast<std::size_t>(sectors) * zvsim::kSectorBytes;
        const std::size_t n = std::min(want, data.size() - std::min(at, data.size()));
        std::memcpy(buffer, data.data() + at, n);
        std::memset(static_cast<unsigned char*>(buffer) + n, 0, want - n);
        at += n;
        return true;
      });
      // A burn on the fly closes the disc, as the image burn with its closing flag does.
      if (r == Result::Ok) r = zvsim::CloseSession(job.letter, false);
      return CodeOf(r);
    }
    case Job::Verify: return CompareDisc(job);
    case Job::Erase: return CodeOf(zvsim::Erase(job.letter));
  }
  return PRIMOSDK_INTERR;
}

DWORD EndJob(DWORD code) {
  Library& lib = Lib();
  lib.unitStatus[lib.job->letter] = code;
  lib.lastFinal = code;
  lib.job.reset();
  return code;
}

// The start of a call on a drive: the scripted answer, or the refusal of an unknown handle or
// unit; nullopt when the call is to act. With `state`, a drive without a usable medium refuses too.
std::optional<DWORD> OnDrive(const char* entry, const std::string& call, DWORD handle, const DWORD* unit,
                             WCHAR* letter, zvsim::DriveState* state = nullptr) {
  if (auto s = Scripted(entry, call)) return s;
  if (DWORD code = DriveOf(handle, unit, letter)) return Answer(call, code);
  if (state) {
    if (DWORD code = Medium(*letter, state)) return Answer(call, code);
  }
  return std::nullopt;
}

// ---- entry points

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

ZV_MODULE_EXPORT DWORD PrimoSDK_Init(DWORD* release) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_Init";
  if (auto s = Scripted("PrimoSDK_Init", call)) {
    // A scripted release number is a library that is ready all the same.
    Lib().initialised = *s == PRIMOSDK_RELEASE_1 || *s == PRIMOSDK_RELEASE_1025 || *s == PRIMOSDK_RELEASE_1028;
    return *s;
  }
  Lib().initialised = true;
  if (release) *release = PRIMOSDK_RELEASE_1;
  return Answer(call, PRIMOSDK_RELEASE_1);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_GetHandle(DWORD* handle) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_GetHandle";
  if (auto s = Scripted("PrimoSDK_GetHandle", call)) return *s;
  Library& lib = Lib();
  if (!lib.initialised) return Answer(call, PRIMOSDK_CMDSEQUENCE);
  if (!handle) return Answer(call, PRIMOSDK_BADPARAM);
  *handle = lib.nextHandle++;
  lib.handles.push_back(*handle);
  TakeUnits();
  return Answer(call, PRIMOSDK_OK);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_ReleaseHandle(DWORD handle) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_ReleaseHandle";
  if (auto s = Scripted("PrimoSDK_ReleaseHandle", call)) return *s;
  auto& h = Lib().handles;
  auto it = std::find(h.begin(), h.end(), handle);
  if (it == h.end()) return Answer(call, PRIMOSDK_BADHANDLE);
  h.erase(it);
  return Answer(call, PRIMOSDK_OK);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_End() {
  Guard g(Lock());
  const std::string call = "PrimoSDK_End";
  if (auto s = Scripted("PrimoSDK_End", call)) return *s;
  Library& lib = Lib();
  lib.initialised = false;
  lib.handles.clear();
  return Answer(call, PRIMOSDK_OK);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_Trace(DWORD on) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_Trace " + std::to_string(on);
  if (auto s = Scripted("PrimoSDK_Trace", call)) return *s;
  return Answer(call, PRIMOSDK_OK);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_UnitInfo(DWORD handle, DWORD* unit, DWORD* unitType, char* description, DWORD) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_UnitInfo " + Hex(unit ? *unit : 0);
  if (auto s = Scripted("PrimoSDK_UnitInfo", call)) return *s;
  if (!KnownHandle(handle)) return PRIMOSDK_BADHANDLE;
  const Unit* u = FindUnit(unit);
  if (!u) return PRIMOSDK_BADUNIT;  // most addresses answer nothing: not logged
  *unit = (*unit & 0xFFFFFF00u) | (u->letter & 0xFF);
  if (unitType) *unitType = u->type;
  if (description) {
    // A text of the buffer's size or more fills it without terminator, as a careless library would.
    const std::size_t n = std::min<std::size_t>(u->description.size(), PRIMOSDK_DESCRIPTION_BYTES);
    std::memcpy(description, u->description.data(), n);
    if (n < PRIMOSDK_DESCRIPTION_BYTES) description[n] = 0;
  }
  return Answer(call, PRIMOSDK_OK);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_UnitInfo2(DWORD handle, DWORD* unit, DWORD* mediaCodes, DWORD* readCodes,
                                          DWORD* features, DWORD* bufferSize) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_UnitInfo2 " + Hex(unit ? *unit : 0);
  WCHAR letter = 0;
  if (auto refused = OnDrive("PrimoSDK_UnitInfo2", call, handle, unit, &letter)) return *refused;
  if (!mediaCodes) return Answer(call, PRIMOSDK_BADPARAM);
  const Overrides& o = Lib().overrides[letter];
  std::vector<DWORD> codes;
  if (o.mediaCodes) {
    codes = *o.mediaCodes;
  } else {
    zvsim::DriveDescription d;
    zvsim::Describe(letter, &d);
    for (int k = 0; k < zvsim::kMediumKindCount; ++k) {
      const DWORD code = MediaCodeOf(static_cast<MediumKind>(k));
      if (d.Writes(static_cast<MediumKind>(k)) && code != kUnknownMediaCode &&
          std::find(codes.begin(), codes.end(), code) == codes.end())
        codes.push_back(code);
    }
    codes.push_back(PRIMOSDK_MEDIA_CODES_END);
  }
  if (codes.size() > PRIMOSDK_MEDIA_CODES_MAX) codes.resize(PRIMOSDK_MEDIA_CODES_MAX);
  std::copy(codes.begin(), codes.end(), mediaCodes);
  if (readCodes) *readCodes = 0;
  if (features) *features = 0;
  if (bufferSize) *bufferSize = 2048;
  return Answer(call, PRIMOSDK_OK);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_MoveMedium(DWORD handle, DWORD* unit, DWORD action) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_MoveMedium " + Hex(unit ? *unit : 0) + " " + Hex(action);
  WCHAR letter = 0;
  if (auto refused = OnDrive("PrimoSDK_MoveMedium", call, handle, unit, &letter)) return *refused;
  switch (action) {
    case PRIMOSDK_OPENTRAY: return Answer(call, CodeOf(zvsim::OpenTray(letter)));
    case PRIMOSDK_CLOSETRAY: return Answer(call, CodeOf(zvsim::CloseTray(letter)));
    case PRIMOSDK_END_ON_THE_FLY: return Answer(call, PRIMOSDK_OK);
    default: return Answer(call, PRIMOSDK_BADPARAM);
  }
}

ZV_MODULE_EXPORT DWORD PrimoSDK_UnitLock(DWORD handle, DWORD* unit, DWORD action) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_UnitLock " + Hex(unit ? *unit : 0) + " " + Hex(action);
  WCHAR letter = 0;
  if (auto refused = OnDrive("PrimoSDK_UnitLock", call, handle, unit, &letter)) return *refused;
  if (action != PRIMOSDK_LOCK && action != PRIMOSDK_UNLOCK) return Answer(call, PRIMOSDK_BADPARAM);
  return Answer(call, enginesim::MediaRemoval(letter, action == PRIMOSDK_LOCK) ? PRIMOSDK_UNITERROR : PRIMOSDK_OK);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_UnitReady(DWORD handle, DWORD* unit) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_UnitReady " + Hex(unit ? *unit : 0);
  WCHAR letter = 0;
  zvsim::DriveState s;
  if (auto refused = OnDrive("PrimoSDK_UnitReady", call, handle, unit, &letter, &s)) return *refused;
  if (s.notReady) {  // spinning up: one question less to go
    zvsim::SetNotReady(letter, s.notReady - 1);
    return Answer(call, PRIMOSDK_NOTREADY);
  }
  return Answer(call, PRIMOSDK_OK);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_DiscInfoEx(DWORD handle, DWORD* unit, DWORD flags, DWORD* status, DWORD* mediaCode,
                                           DWORD* sessions, DWORD* tracks, DWORD* freeSectors, DWORD* sectors) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_DiscInfoEx " + Hex(unit ? *unit : 0) + " " + Hex(flags);
  WCHAR letter = 0;
  zvsim::DriveState s;
  if (auto refused = OnDrive("PrimoSDK_DiscInfoEx", call, handle, unit, &letter, &s)) return *refused;
  if (!status) return Answer(call, PRIMOSDK_BADPARAM);
  const Overrides& o = Lib().overrides[letter];
  DWORD st = PRIMOSDK_DISC_BLANK;
  if (s.status == zvsim::MediumStatus::Appendable) st = PRIMOSDK_DISC_APPENDABLE;
  // A session left open takes no new one: to a writer the disc is as good as closed.
  if (s.status == zvsim::MediumStatus::Closed || s.status == zvsim::MediumStatus::Incomplete)
    st = zvsim::IsRewritable(s.kind) ? PRIMOSDK_DISC_CLOSED_REWRITABLE : PRIMOSDK_DISC_CLOSED;
  *status = o.discStatus ? o.discStatus : st;
  if (mediaCode) *mediaCode = o.mediaCode ? o.mediaCode : MediaCodeOf(s.kind);
  if (sessions) *sessions = s.sessions;
  if (tracks) *tracks = s.sessions;
  if (freeSectors) *freeSectors = static_cast<DWORD>(s.capacity - std::min(s.capacity, s.used));
  if (sectors) *sectors = static_cast<DWORD>(s.used);
  return Answer(call, PRIMOSDK_OK);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_DiscInfo2(DWORD handle, DWORD* unit, DWORD* mediaCode, DWORD* format, DWORD* erasable,
                                          DWORD* tracks, DWORD*) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_DiscInfo2 " + Hex(unit ? *unit : 0);
  WCHAR letter = 0;
  zvsim::DriveState s;
  if (auto refused = OnDrive("PrimoSDK_DiscInfo2", call, handle, unit, &letter, &s)) return *refused;
  if (!mediaCode) return Answer(call, PRIMOSDK_BADPARAM);
  const Overrides& o = Lib().overrides[letter];
  *mediaCode = o.mediaCode ? o.mediaCode : MediaCodeOf(s.kind);
  if (format) *format = 0;
  if (erasable) *erasable = zvsim::IsRewritable(s.kind) ? 1 : 0;
  if (tracks) *tracks = s.sessions;
  return Answer(call, PRIMOSDK_OK);
}

// The variant built for the binding tests lacks this one entry point.
#ifndef PRIMOSIM_WITHOUT_DISCINFO
ZV_MODULE_EXPORT DWORD PrimoSDK_DiscInfo(DWORD handle, DWORD* unit, DWORD* mediaCode, DWORD* sessions, DWORD* tracks,
                                         DWORD* used, DWORD* free) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_DiscInfo " + Hex(unit ? *unit : 0);
  WCHAR letter = 0;
  zvsim::DriveState s;
  if (auto refused = OnDrive("PrimoSDK_DiscInfo", call, handle, unit, &letter, &s)) return *refused;
  if (mediaCode) *mediaCode = MediaCodeOf(s.kind);
  if (sessions) *sessions = s.sessions;
  if (tracks) *tracks = s.sessions;
  if (used) *used = static_cast<DWORD>(s.used);
  if (free) *free = static_cast<DWORD>(s.capacity - std::min(s.capacity, s.used));
  return Answer(call, PRIMOSDK_OK);
}
#endif

namespace {

DWORD WriteImageFile(const std::string& call, DWORD handle, DWORD* unitList, const std::u16string& image, DWORD flags) {
  WCHAR letter = 0;
  if (DWORD code = DriveOf(handle, unitList, &letter)) return Answer(call, code);
  if (Lib().job) return Answer(call, PRIMOSDK_CMDSEQUENCE);
  bool exists = false;
  const ULONGLONG sectors = FileSectors(image, &exists);
  if (!exists || sectors == 0) return Answer(call, PRIMOSDK_FILEERROR);
  if (DWORD code = Writable(letter, sectors)) return Answer(call, code);
  Job job;
  job.kind = Job::Write;
  job.letter = letter;
  job.total = static_cast<DWORD>(sectors);
  job.image = image;
  job.closeDisc = (flags & PRIMOSDK_WRITE_CLOSE_DISC) != 0;
  return Answer(call, StartJob(std::move(job)));
}

}  // namespace

ZV_MODULE_EXPORT DWORD PrimoSDK_WriteOtherCDImage(DWORD handle, DWORD* unitList, const char* image, DWORD flags,
                                                  DWORD) {
  Guard g(Lock());
  const std::string call = std::string("PrimoSDK_WriteOtherCDImage ") + (image ? image : "(null)") + " " + Hex(flags);
  if (auto s = Scripted("PrimoSDK_WriteOtherCDImage", call)) return *s;
  if (!image) return Answer(call, PRIMOSDK_BADPARAM);
  WCHAR wide[1024] = {};
  if (!MultiByteToWideChar(CP_ACP, 0, image, -1, wide, 1024)) return Answer(call, PRIMOSDK_BADPARAM);
  return WriteImageFile(call, handle, unitList, wide, flags);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_WriteOtherCDImageWcs(DWORD handle, DWORD* unitList, const WCHAR* image, DWORD flags,
                                                     DWORD) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_WriteOtherCDImageWcs " + (image ? zvplatform::Utf16ToUtf8(image) : "(null)");
  if (auto s = Scripted("PrimoSDK_WriteOtherCDImageWcs", call)) return *s;
  if (!image) return Answer(call, PRIMOSDK_BADPARAM);
  return WriteImageFile(call, handle, unitList, image, flags);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_VerifyOtherCDImage(DWORD handle, DWORD* unitList, const WCHAR* image, DWORD flags,
                                                   DWORD) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_VerifyOtherCDImage " + (image ? zvplatform::Utf16ToUtf8(image) : "(null)") +
                           " " + Hex(flags);
  WCHAR letter = 0;
  if (auto refused = OnDrive("PrimoSDK_VerifyOtherCDImage", call, handle, unitList, &letter)) return *refused;
  if (Lib().job) return Answer(call, PRIMOSDK_CMDSEQUENCE);
  bool exists = false;
  const ULONGLONG sectors = image ? FileSectors(image, &exists) : 0;
  if (!exists) return Answer(call, PRIMOSDK_FILEERROR);
  Job job;
  job.kind = Job::Verify;
  job.letter = letter;
  job.total = static_cast<DWORD>(std::max<ULONGLONG>(sectors, 1));
  job.image = image;
  return Answer(call, StartJob(std::move(job)));
}

ZV_MODULE_EXPORT DWORD PrimoSDK_EraseMedium(DWORD handle, DWORD* unit, DWORD mode) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_EraseMedium " + Hex(unit ? *unit : 0) + " " + std::to_string(mode);
  WCHAR letter = 0;
  if (auto refused = OnDrive("PrimoSDK_EraseMedium", call, handle, unit, &letter)) return *refused;
  if (Lib().job) return Answer(call, PRIMOSDK_CMDSEQUENCE);
  if (mode != PRIMOSDK_ERASE_FULL && mode != PRIMOSDK_ERASE_QUICK) return Answer(call, PRIMOSDK_BADPARAM);
  zvsim::DriveState s;
  if (DWORD code = Medium(letter, &s)) return Answer(call, code);
  if (!zvsim::IsRewritable(s.kind)) return Answer(call, PRIMOSDK_INVALIDMEDIUM);
  Job job;
  job.kind = Job::Erase;
  job.letter = letter;
  job.quick = mode == PRIMOSDK_ERASE_QUICK;
  job.total = job.quick ? kQuickEraseSectors : static_cast<DWORD>(s.capacity);
  return Answer(call, StartJob(std::move(job)));
}

ZV_MODULE_EXPORT DWORD PrimoSDK_RunningStatus(DWORD handle, DWORD action, DWORD* current, DWORD* total) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_RunningStatus " + Hex(action);
  if (auto s = Scripted("PrimoSDK_RunningStatus", call)) return *s;
  Library& lib = Lib();
  if (!KnownHandle(handle)) return Answer(call, PRIMOSDK_BADHANDLE);
  if (!lib.job) {
    if (current) *current = 0;
    if (total) *total = 0;
    return Answer(call, lib.lastFinal);
  }
  Job& job = *lib.job;
  if (action == PRIMOSDK_ABORT && !job.finishing) return Answer(call, EndJob(PRIMOSDK_USERABORT));
  const ULONGLONG elapsed = GetTickCount64() - job.start;
  const auto done = static_cast<DWORD>(std::min<ULONGLONG>(job.total, elapsed * lib.rate / 1000));
  if (total) *total = job.total;
  if (current) *current = done;
  if (done < job.total) return Answer(call, PRIMOSDK_RUNNING);
  if (!job.finishing) {
    job.finishing = true;
    job.outcome = Perform(job);
    return Answer(call, PRIMOSDK_RUNNING);
  }
  return Answer(call, EndJob(job.outcome));
}

ZV_MODULE_EXPORT DWORD PrimoSDK_UnitStatus(DWORD handle, DWORD* unit, DWORD* command, DWORD* sense, DWORD* asc,
                                           DWORD* ascq) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_UnitStatus " + Hex(unit ? *unit : 0);
  WCHAR letter = 0;
  if (auto refused = OnDrive("PrimoSDK_UnitStatus", call, handle, unit, &letter)) return *refused;
  for (DWORD* out : {command, sense, asc, ascq})
    if (out) *out = 0;
  auto it = Lib().unitStatus.find(letter);
  return Answer(call, it == Lib().unitStatus.end() ? PRIMOSDK_OK : it->second);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_UnitVxBlock(DWORD handle, DWORD* unit, DWORD action, const char* holder) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_UnitVxBlock " + Hex(unit ? *unit : 0) + " " + std::to_string(action) +
                           (holder ? std::string(" ") + holder : "");
  WCHAR letter = 0;
  if (auto refused = OnDrive("PrimoSDK_UnitVxBlock", call, handle, unit, &letter)) return *refused;
  auto& held = Lib().blockHolder;
  switch (action) {
    case PRIMOSDK_VX_QUERY: return Answer(call, held.count(letter) ? PRIMOSDK_NOTREADY : PRIMOSDK_OK);
    case PRIMOSDK_VX_TAKE:
      if (!holder) return Answer(call, PRIMOSDK_BADPARAM);
      if (held.count(letter)) return Answer(call, PRIMOSDK_NOTREADY);
      held[letter] = holder;
      return Answer(call, PRIMOSDK_OK);
    case PRIMOSDK_VX_RELEASE:  // the text only names the program to others: any holder gives it back
      held.erase(letter);
      return Answer(call, PRIMOSDK_OK);
    default: return Answer(call, PRIMOSDK_BADPARAM);
  }
}

ZV_MODULE_EXPORT DWORD PrimoSDK_UnitAIN(DWORD handle, DWORD* unit, DWORD action) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_UnitAIN " + Hex(unit ? *unit : 0) + " " + std::to_string(action);
  WCHAR letter = 0;
  if (auto refused = OnDrive("PrimoSDK_UnitAIN", call, handle, unit, &letter)) return *refused;
  if (action != PRIMOSDK_AIN_OFF && action != PRIMOSDK_AIN_ON) return Answer(call, PRIMOSDK_BADPARAM);
  Lib().ainOff[letter] = action == PRIMOSDK_AIN_OFF;
  return Answer(call, PRIMOSDK_OK);
}

// Every value is logged, the reserved ones and the file-system area too, so that a test sees what
// the caller passed.
ZV_MODULE_EXPORT DWORD PrimoSDK_NewImage(DWORD handle, DWORD* unitList, const WCHAR* label, DWORD reserved1,
                                         DWORD area, DWORD reserved2, const WCHAR* reserved3) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_NewImage " + Hex(unitList ? *unitList : 0) + " " +
                           (label ? zvplatform::Utf16ToUtf8(label) : "(null)") + " " + std::to_string(reserved1) +
                           " " + std::to_string(area) + " " + std::to_string(reserved2) + " \"" +
                           (reserved3 ? zvplatform::Utf16ToUtf8(reserved3) : "(null)") + "\"";
  WCHAR letter = 0;
  if (auto refused = OnDrive("PrimoSDK_NewImage", call, handle, unitList, &letter)) return *refused;
  Image& image = Lib().image;
  if (image.open) return Answer(call, PRIMOSDK_CMDSEQUENCE);
  image = Image{};
  image.open = true;
  image.letter = letter;
  image.label = label ? label : u"";
  return Answer(call, PRIMOSDK_OK);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_AddBootable(DWORD handle, const WCHAR* bootImage, DWORD flags) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_AddBootable " + (bootImage ? zvplatform::Utf16ToUtf8(bootImage) : "(null)") +
                           " " + Hex(flags);
  if (auto s = Scripted("PrimoSDK_AddBootable", call)) return *s;
  if (!KnownHandle(handle)) return Answer(call, PRIMOSDK_BADHANDLE);
  Image& image = Lib().image;
  if (!image.open) return Answer(call, PRIMOSDK_CMDSEQUENCE);
  bool exists = false;
  if (!bootImage || FileSectors(bootImage, &exists) == 0) return Answer(call, PRIMOSDK_FILEERROR);
  image.boot = bootImage;
  return Answer(call, PRIMOSDK_OK);
}

namespace {

// Adds an entry under its folder, which must exist. An existing folder added again is no error.
DWORD AddEntry(const std::string& call, DWORD handle, const WCHAR* imagePath, bool folder, const WCHAR* source) {
  if (!KnownHandle(handle)) return Answer(call, PRIMOSDK_BADHANDLE);
  if (!Lib().image.open) return Answer(call, PRIMOSDK_CMDSEQUENCE);
  std::u16string parent, name;
  if (!Split(imagePath, &parent, &name)) return Answer(call, PRIMOSDK_BADPARAM);
  // A name the Joliet directory cannot hold whole is refused, never shortened on the disc.
  if (name.size() > kJolietNameUnits) return Answer(call, PRIMOSDK_BADPARAM);
  Entry* at = FolderAt(parent);
  if (!at) return Answer(call, PRIMOSDK_BADPARAM);
  auto found = at->children.find(Key(name));
  if (found != at->children.end()) {
    return Answer(call, folder && found->second->folder ? PRIMOSDK_OK : PRIMOSDK_ALREADYEXIST);
  }
  if (!folder) {
    const DWORD attributes = source ? GetFileAttributesW(source) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return Answer(call, PRIMOSDK_FILEERROR);
  }
  auto entry = std::make_unique<Entry>();
  entry->folder = folder;
  entry->name = name;
  if (source) entry->source = source;
  at->children.emplace(Key(name), std::move(entry));
  return Answer(call, PRIMOSDK_OK);
}

}  // namespace

ZV_MODULE_EXPORT DWORD PrimoSDK_AddFolder(DWORD handle, const WCHAR* imagePath) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_AddFolder " + (imagePath ? zvplatform::Utf16ToUtf8(imagePath) : "(null)");
  if (auto s = Scripted("PrimoSDK_AddFolder", call)) return *s;
  return AddEntry(call, handle, imagePath, true, nullptr);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_AddFile(DWORD handle, const WCHAR* imagePath, const WCHAR* source) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_AddFile " + (imagePath ? zvplatform::Utf16ToUtf8(imagePath) : "(null)") + " " +
                           (source ? zvplatform::Utf16ToUtf8(source) : "(null)");
  if (auto s = Scripted("PrimoSDK_AddFile", call)) return *s;
  return AddEntry(call, handle, imagePath, false, source);
}

ZV_MODULE_EXPORT DWORD PrimoSDK_WriteImage(DWORD handle, DWORD flags, DWORD speed, DWORD* size) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_WriteImage " + Hex(flags) + " " + Hex(speed);
  if (auto s = Scripted("PrimoSDK_WriteImage", call)) return *s;
  Library& lib = Lib();
  if (!KnownHandle(handle)) return Answer(call, PRIMOSDK_BADHANDLE);
  if (!lib.image.open || lib.job) return Answer(call, PRIMOSDK_CMDSEQUENCE);
  Job job;
  job.kind = Job::OnTheFly;
  job.letter = lib.image.letter;
  if (!BuildImage(&job.data)) return Answer(call, PRIMOSDK_FILEERROR);
  const ULONGLONG sectors = (job.data.size() + zvsim::kSectorBytes - 1) / zvsim::kSectorBytes;
  if (DWORD code = Writable(job.letter, sectors)) return Answer(call, code);
  job.total = static_cast<DWORD>(sectors);
  if (size) *size = job.total;
  return Answer(call, StartJob(std::move(job)));
}

ZV_MODULE_EXPORT DWORD PrimoSDK_CloseImage(DWORD handle) {
  Guard g(Lock());
  const std::string call = "PrimoSDK_CloseImage";
  if (auto s = Scripted("PrimoSDK_CloseImage", call)) return *s;
  if (!KnownHandle(handle)) return Answer(call, PRIMOSDK_BADHANDLE);
  Image& image = Lib().image;
  if (!image.open) return Answer(call, PRIMOSDK_CMDSEQUENCE);
  image = Image{};
  return Answer(call, PRIMOSDK_OK);
}

// ---- control

ZV_MODULE_EXPORT void PrimoSim_Reset() {
  Guard g(Lock());
  Library& lib = Lib();
  lib.script.Clear();
  lib.added.clear();
  lib.overrides.clear();
  lib.rate = kDefaultRate;
}

ZV_MODULE_EXPORT void PrimoSim_SetAnswer(const char* entry, DWORD code, DWORD count) {
  Guard g(Lock());
  if (entry) Lib().script.Set(entry, code, count);
}

ZV_MODULE_EXPORT void PrimoSim_SetRate(DWORD sectorsPerSecond) {
  Guard g(Lock());
  Lib().rate = std::max<DWORD>(sectorsPerSecond, 1);
}

ZV_MODULE_EXPORT void PrimoSim_SetUnitType(WCHAR letter, DWORD type) {
  Guard g(Lock());
  Lib().overrides[Upper(letter)].type = type;
}

ZV_MODULE_EXPORT void PrimoSim_SetDescription(WCHAR letter, const char* text) {
  Guard g(Lock());
  Lib().overrides[Upper(letter)].description = text ? text : "";
}

ZV_MODULE_EXPORT void PrimoSim_SetMediaCodes(WCHAR letter, const DWORD* codes, DWORD count) {
  Guard g(Lock());
  Lib().overrides[Upper(letter)].mediaCodes = std::vector<DWORD>(codes, codes + count);
}

ZV_MODULE_EXPORT void PrimoSim_SetDiscStatus(WCHAR letter, DWORD status) {
  Guard g(Lock());
  Lib().overrides[Upper(letter)].discStatus = status;
}

ZV_MODULE_EXPORT void PrimoSim_SetMediaCode(WCHAR letter, DWORD code) {
  Guard g(Lock());
  Lib().overrides[Upper(letter)].mediaCode = code;
}

ZV_MODULE_EXPORT void PrimoSim_AddUnit(DWORD host, DWORD target, WCHAR letter, DWORD type, const char* description) {
  Guard g(Lock());
  Unit u;
  u.host = host;
  u.target = target;
  u.letter = Upper(letter);
  u.type = type;
  u.description = description ? description : "";
  u.drive = false;
  Lib().added.push_back(u);
}

ZV_MODULE_EXPORT DWORD PrimoSim_Held(WCHAR letter) {
  Guard g(Lock());
  Library& lib = Lib();
  letter = Upper(letter);
  DWORD held = 0;
  if (lib.blockHolder.count(letter)) held |= zvsim::kPrimoHeldBlock;
  if (lib.ainOff[letter]) held |= zvsim::kPrimoHeldAinOff;
  if (lib.image.open && lib.image.letter == letter) held |= zvsim::kPrimoHeldImage;
  return held;
}

ZV_MODULE_EXPORT const char* PrimoSim_CallLog() {
  Guard g(Lock());
  return Lib().script.LogText();
}
