// Stand-in of the burning library "RecDev.dll" over the machine's simulated optical drives, with
// the control entries of sim/recdevsim.h. Sections: the library's state; drives, addresses and
// media; the grabbers and their notices; the entry points; the control.
//
// One process holds one library state, as one loaded library does. The long calls run on the
// caller's thread: a notice at their start, progress notices while the disc is written, a notice
// at their end; a cancel asked from inside a notice stops them with EN_USER_EXCEPTION.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "../enginesim/EngineSim.h"
#include "sim/opticaldrive.h"
#include "sim/recdevsim.h"
#include "vendor/recdev.h"
#include "win/modules.h"
#include "win/text.h"

namespace {

using zvsim::MediumKind;
using zvsim::Result;

// ---- the library's state

struct Grabber {
  // Drive letter of the grabber, taken from the drive description at creation; RecDevSim_Notify
  // compares it with an upper-cased letter.
  WCHAR letter = 0;
  // Called by Notice with the grabber's context and pointers to the total and current values; null
  // means notices are dropped but cancels still count.
  RECDEV_NOTICE_CALLBACK callback = nullptr;
  void* context = nullptr;
  // Atomic so Cancel may set it while a long call runs; each long call resets it to false first,
  // and WriteImageFile also receives its address to stop the write.
  std::atomic<bool> cancel{false};
};

// Per-letter replacements set through the RecDevSim_ control entries: an empty optional keeps the
// drive's own value, discType 0 means no override, and BUP starts supported and disabled.
struct Overrides {
  std::optional<std::string> name;
  std::optional<DWORD> formats, formatsEx, dlFormats;
  DWORD discType = 0;
  std::optional<BYTE> discStatus;
  bool bupSupported = true;
  bool bupEnabled = false;
};

// Lookups with overrides[letter] or leaveOpen[letter] insert a default entry, so reading a letter
// never fails.
struct Library {
  enginesim::Script script;
  std::set<Grabber*> grabbers;
  std::map<WCHAR, Overrides> overrides;
  std::map<WCHAR, bool> leaveOpen;  // how the track written last is to be closed
  // Grabbers never passed to RecDev_Destroy are freed here; Destroy erases from the set before
  // deleting, so a grabber is not deleted twice.
  ~Library() {
    for (Grabber* g : grabbers) delete g;
  }
};

// A function-local static, built on first use: every entry point in the process shares this one
// state.
Library& Lib() {
  static Library library;
  return library;
}

// Only ASCII lower case changes, e.g. u'e' becomes u'E'; every other value passes unchanged.
WCHAR Upper(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

// A zero letter gives "?", so calls on an unknown grabber are recorded as e.g. "RecDev_Destroy ?".
std::string Letter(WCHAR letter) { return std::string(1, static_cast<char>(letter ? letter : '?')); }

// Every entry that does not return a scripted answer ends here, handing its call text and code to
// the script and returning the script's result.
DWORD Answer(const std::string& call, DWORD code) { return Lib().script.Answer(call, code); }

// A present value replaces the whole call: the callers return it without touching the drives.
std::optional<DWORD> Scripted(const char* entry, const std::string& call) { return Lib().script.Scripted(entry, call); }

DWORD CodeOf(Result r) {
  switch (r) {
    case Result::Ok: return EN_SUCCESS;
    case Result::NoMachine: return EN_SYSTEM_CALL_FAILED;
    case Result::NoDrive: return EN_NOT_FOUND;
    case Result::TrayOpen:
    case Result::NoMedium:
    case Result::NotReady:
    case Result::NothingWritten: return EN_INVALID_STATE;
    case Result::NotWritable:
    case Result::Incomplete:
    case Result::NotRewritable: return EN_SCSI_CDB_FAILED;
    case Result::Full: return EN_FILE_TOO_BIG;
    case Result::Cancelled: return EN_USER_EXCEPTION;
    case Result::BadImage:
    case Result::BadArgument: return EN_INVALID_INPUT_PARAMETER;
    case Result::IoError: return EN_FAILURE;
    case Result::MediumPresent:
    case Result::Locked:
    case Result::Busy: return EN_SCSI_DEVICE_BUSY;
  }
  // Reached only for a value outside the listed enumerators.
  return EN_FAILURE;
}

// ---- drives, addresses and media

std::optional<zvsim::DriveDescription> DriveAt(BYTE host, BYTE path, BYTE target, BYTE lun) {
  // Only path 0 and lun 0 address drives; the drive is the first listed whose host and target both
  // match.
  if (path != 0 || lun != 0) return std::nullopt;
  for (const zvsim::DriveDescription& d : zvsim::ListDrives())
    if (d.host == host && d.target == target) return d;
  return std::nullopt;
}

// Bit i of the ten, four and four format flags of a drive.
void FormatsOf(WCHAR letter, DWORD* formats, DWORD* formatsEx, DWORD* dlFormats) {
  zvsim::DriveDescription d;
  zvsim::Describe(letter, &d);
  using K = MediumKind;
  // Each kind the drive writes sets its bit; e.g. a drive writing only CD-R and DVD-R gets formats
  // 0x3F | 0x40 | 0x100 = 0x17F.
  auto bit = [&](K kind, int i) { return d.Writes(kind) ? 1u << i : 0u; };
  *formats = 0x3F | bit(K::CdR, 6) | bit(K::CdRw, 7) | bit(K::DvdMinusR, 8) | bit(K::DvdRam, 9);
  *formatsEx = 0x3 | bit(K::DvdPlusRw, 2) | bit(K::DvdPlusR, 3);
  *dlFormats = 0x3 | bit(K::DvdPlusRDl, 2) | bit(K::DvdMinusRDl, 3);
  // A set override replaces the whole word, whatever the drive writes.
  const Overrides& o = Lib().overrides[letter];
  *formats = o.formats.value_or(*formats);
  *formatsEx = o.formatsEx.value_or(*formatsEx);
  *dlFormats = o.dlFormats.value_or(*dlFormats);
}

// Custom, and any kind not listed, falls through to the value after the switch.
DWORD DiscTypeOf(MediumKind kind) {
  switch (kind) {
    case MediumKind::CdR: return 2;
    case MediumKind::CdRw: return 3;
    case MediumKind::DvdMinusR: return 5;
    case MediumKind::DvdRam: return 6;
    case MediumKind::DvdMinusRw: return 7;
    case MediumKind::DvdPlusRw: return 9;
    case MediumKind::DvdPlusR: return 13;
    case MediumKind::DvdPlusRDl: return 14;
    case MediumKind::BdRe: return 17;
    case MediumKind::BdR: return 18;
    case MediumKind::DvdMinusRDl: return 20;
    case MediumKind::Custom: break;
  }
  return 22;  // a disc the library does not name
}

// The drive's state when a medium can be used (tray closed, medium in), else the refusing code.
DWORD Medium(WCHAR letter, zvsim::DriveState* state) {
  // A failure of GetState maps through CodeOf, e.g. NoDrive gives EN_NOT_FOUND.
  if (Result r = zvsim::GetState(letter, state); r != Result::Ok) return CodeOf(r);
  // The state is filled even when refused here, but callers use it only on EN_SUCCESS.
  if (state->tray == zvsim::Tray::Open || !state->medium) return EN_INVALID_STATE;
  return EN_SUCCESS;
}

// Writes only when there is a buffer of nonzero size; snprintf truncates to size - 1 characters,
// and length gets what was written, e.g. code 5 gives "RecDev error 5" with length 14.
void FillError(char* text, DWORD size, DWORD* length, DWORD code) {
  if (text && size) {
    std::snprintf(text, size, "RecDev error %u", static_cast<unsigned>(code));
    if (length) *length = static_cast<DWORD>(std::strlen(text));
  }
}

// ---- grabbers and notices

Grabber* Find(void* grabber) {
  // The pointer is only compared against the set, never dereferenced, before it is known to be
  // live.
  auto* g = static_cast<Grabber*>(grabber);
  return Lib().grabbers.count(g) ? g : nullptr;
}

// The start of a grabber call: the scripted answer, or the refusal of an unknown grabber (with the
// error area filled); nullopt when the call is to act.
std::optional<DWORD> OnGrabber(const char* entry, void* grabber, Grabber** g, std::string* call, char* text = nullptr,
                               DWORD size = 0, DWORD* length = nullptr) {
  *g = Find(grabber);
  *call = std::string(entry) + " " + Letter(*g ? (*g)->letter : 0);
  // A scripted answer wins even for an unknown grabber and is returned without passing through
  // Answer.
  if (auto s = Scripted(entry, *call)) {
    FillError(text, size, length, *s);
    return s;
  }
  if (!*g) {
    FillError(text, size, length, EN_INVALID_INPUT_PARAMETER);
    return Answer(*call, EN_INVALID_INPUT_PARAMETER);
  }
  // Only here is *g known to be non-null, so callers may dereference it after a nullopt.
  return std::nullopt;
}

// Sends a notice; false when a cancel was asked (now or before).
bool Notice(Grabber& g, DWORD notice, ULONGLONG total = 0, ULONGLONG current = 0) {
  // The callback gets pointers to local copies; the flag is read after the callback, so a Cancel
  // made inside it stops the call at once.
  if (g.callback) g.callback(notice, g.context, &total, &current);
  return !g.cancel.load();
}

// Ends a long call with `code`, filling the error area.
DWORD End(Grabber& g, const std::string& call, DWORD code, char* text, DWORD size, DWORD* length) {
  // The ENDED notice goes out on every outcome, cancel and failure included; the error area is
  // filled only on failure.
  Notice(g, RECDEV_NOTICE_ENDED);
  if (code != EN_SUCCESS) FillError(text, size, length, code);
  return Answer(call, code);
}

}  // namespace

// ---- entry points

ZV_MODULE_EXPORT DWORD RecDev_FindDevice(DWORD kind, DWORD flags, RECDEV_DEVICE_CALLBACK callback, void* context) {
  const std::string call = "RecDev_FindDevice " + std::to_string(kind) + " " + std::to_string(flags);
  if (auto s = Scripted("RecDev_FindDevice", call)) return *s;
  // Without a callback, or for any kind but burners, nothing is reported and the answer is 0.
  if (!callback || kind != RECDEV_FIND_BURNERS) return Answer(call, 0);
  callback(RECDEV_NOTICE_STARTED, context, nullptr);  // the search begins: no device yet
  for (const zvsim::DriveDescription& d : zvsim::ListDrives()) {
    // Path and lun are 0, the only values DriveAt accepts, so each reported address can be passed
    // back to create a grabber.
    RECDEV_DEVICE_ADDRESS address{1, static_cast<BYTE>(d.host), 0, static_cast<BYTE>(d.target), 0, {}};
    callback(RECDEV_NOTICE_DEVICE, context, &address);
  }
  // The answer is 1 however many drives were listed, none included.
  return Answer(call, 1);
}

// Call order: Create, then any grabber entries, then RecDev_Destroy; the grabber handle is the
// Grabber pointer itself.
ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_Create(void** grabber, char* text, DWORD size, DWORD* length,
                                                       DWORD* detail, RECDEV_NOTICE_CALLBACK callback, void* context,
                                                       BYTE host, BYTE path, BYTE target, BYTE lun, DWORD mode) {
  const std::string call = "RecDev_CdvdBurnerGrabber_Create " + std::to_string(host) + "." + std::to_string(path) +
                           "." + std::to_string(target) + "." + std::to_string(lun) + " " + std::to_string(mode) +
                           (callback ? " notices" : "");
  // Cleared before the script is consulted, so even a scripted answer leaves detail at 0.
  if (detail) *detail = 0;
  if (auto s = Scripted("RecDev_CdvdBurnerGrabber_Create", call)) {
    FillError(text, size, length, *s);
    return *s;
  }
  const auto drive = DriveAt(host, path, target, lun);
  // A null grabber argument answers EN_INVALID_INPUT_PARAMETER, an address with no drive
  // EN_NOT_FOUND.
  if (!grabber || !drive) {
    FillError(text, size, length, EN_NOT_FOUND);
    return Answer(call, grabber ? EN_NOT_FOUND : EN_INVALID_INPUT_PARAMETER);
  }
  // Owned by Library::grabbers from here until RecDev_Destroy or the end of the process.
  auto* g = new Grabber;
  g->letter = drive->letter;
  g->callback = callback;
  g->context = context;
  Lib().grabbers.insert(g);
  *grabber = g;
  return Answer(call, EN_SUCCESS);
}

// There is no Scripted step here: a live grabber is always released, whatever the script holds.
ZV_MODULE_EXPORT DWORD RecDev_Destroy(void** grabber) {
  Grabber* g = grabber ? Find(*grabber) : nullptr;
  const std::string call = "RecDev_Destroy " + Letter(g ? g->letter : 0);
  if (!g) return Answer(call, EN_INVALID_INPUT_PARAMETER);
  Lib().grabbers.erase(g);
  delete g;
  *grabber = nullptr;
  return Answer(call, EN_SUCCESS);
}

ZV_MODULE_EXPORT DWORD RecDev_GetDeviceNameByDeviceAddress(BYTE host, BYTE path, BYTE target, BYTE lun, char* name) {
  const std::string call = "RecDev_GetDeviceNameByDeviceAddress " + std::to_string(host) + "." + std::to_string(path) +
                           "." + std::to_string(target) + "." + std::to_string(lun);
  if (auto s = Scripted("RecDev_GetDeviceNameByDeviceAddress", call)) return *s;
  const auto drive = DriveAt(host, path, target, lun);
  if (!drive || !name) return Answer(call, EN_NOT_FOUND);
  // Without a name override the name is the device path of the letter, e.g. "\\.\E:" for drive E.
  const Overrides& o = Lib().overrides[drive->letter];
  const std::string text = o.name.value_or("\\\\.\\" + Letter(drive->letter) + ":");
  // The output is truncated to RECDEV_TEXT_BYTES, terminator included.
  std::snprintf(name, RECDEV_TEXT_BYTES, "%s", text.c_str());
  return Answer(call, EN_SUCCESS);
}

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_GetDeviceInformation(void* grabber, char* vendor, char* product,
                                                                     char* revision, DWORD* type) {
  Grabber* g = nullptr;
  std::string call;
  // No error area is passed here, so failures return only a code.
  if (auto s = OnGrabber("RecDev_CdvdBurnerGrabber_GetDeviceInformation", grabber, &g, &call)) return *s;
  zvsim::DriveDescription d;
  zvsim::Describe(g->letter, &d);
  // Null outputs are skipped; each text is truncated to RECDEV_TEXT_BYTES.
  for (auto [out, text] : {std::pair{vendor, &d.vendor}, std::pair{product, &d.product}, std::pair{revision, &d.revision}})
    if (out) std::snprintf(out, RECDEV_TEXT_BYTES, "%s", text->c_str());
  if (type) *type = 5;
  return Answer(call, EN_SUCCESS);
}

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_GetSupportedMediaFormats(void* grabber, BYTE* f1, BYTE* f2, BYTE* f3,
                                                                         BYTE* f4, BYTE* f5, BYTE* f6, BYTE* f7,
                                                                         BYTE* f8, BYTE* f9, BYTE* f10) {
  Grabber* g = nullptr;
  std::string call;
  if (auto s = OnGrabber("RecDev_CdvdBurnerGrabber_GetSupportedMediaFormats", grabber, &g, &call)) return *s;
  DWORD formats = 0, ex = 0, dl = 0;
  FormatsOf(g->letter, &formats, &ex, &dl);
  // Flag i takes bit i of formats, e.g. 0x17F sets f1 to f7 and f9, and clears f8 and f10.
  BYTE* flags[] = {f1, f2, f3, f4, f5, f6, f7, f8, f9, f10};
  for (int i = 0; i < 10; ++i)
    if (flags[i]) *flags[i] = (formats >> i) & 1;
  return Answer(call, EN_SUCCESS);
}

namespace {

// Shared by the Ex and DL entries: flag i takes bit i of the chosen four-bit word.
DWORD FourFlags(const char* entry, void* grabber, BYTE* f1, BYTE* f2, BYTE* f3, BYTE* f4, bool dl) {
  Grabber* g = nullptr;
  std::string call;
  if (auto s = OnGrabber(entry, grabber, &g, &call)) return *s;
  DWORD formats = 0, ex = 0, dlFormats = 0;
  FormatsOf(g->letter, &formats, &ex, &dlFormats);
  const DWORD bits = dl ? dlFormats : ex;
  BYTE* flags[] = {f1, f2, f3, f4};
  for (int i = 0; i < 4; ++i)
    if (flags[i]) *flags[i] = (bits >> i) & 1;
  return Answer(call, EN_SUCCESS);
}

}  // namespace

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_GetSupportedMediaFormatsEx(void* grabber, BYTE* f1, BYTE* f2, BYTE* f3,
                                                                           BYTE* f4) {
  return FourFlags("RecDev_CdvdBurnerGrabber_GetSupportedMediaFormatsEx", grabber, f1, f2, f3, f4, false);
}

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_GetSupportedDLFormats(void* grabber, BYTE* f1, BYTE* f2, BYTE* f3,
                                                                      BYTE* f4) {
  return FourFlags("RecDev_CdvdBurnerGrabber_GetSupportedDLFormats", grabber, f1, f2, f3, f4, true);
}

namespace {

// The tray and lock calls: one action on the drive of the grabber.
template <class Action>
DWORD DriveCall(const char* entry, void* grabber, char* text, DWORD size, DWORD* length, Action action) {
  // The action's code fills the error area even on success, so callers always get a text back.
  Grabber* g = nullptr;
  std::string call;
  if (auto s = OnGrabber(entry, grabber, &g, &call, text, size, length)) return *s;
  const DWORD code = action(g->letter);
  FillError(text, size, length, code);
  return Answer(call, code);
}

}  // namespace

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_Eject(void* grabber, char* text, DWORD size, DWORD* length, DWORD*) {
  // Eject opens the tray and Load below closes it; the simulator's result maps through CodeOf.
  return DriveCall("RecDev_CdvdBurnerGrabber_Eject", grabber, text, size, length,
                   [](WCHAR l) { return CodeOf(zvsim::OpenTray(l)); });
}

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_Load(void* grabber, char* text, DWORD size, DWORD* length, DWORD*) {
  return DriveCall("RecDev_CdvdBurnerGrabber_Load", grabber, text, size, length,
                   [](WCHAR l) { return CodeOf(zvsim::CloseTray(l)); });
}

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_Lock(void* grabber, char* text, DWORD size, DWORD* length, DWORD*) {
  // A true result from MediaRemoval is taken as failure of the lock, and likewise of the release
  // below.
  return DriveCall("RecDev_CdvdBurnerGrabber_Lock", grabber, text, size, length,
                   [](WCHAR l) { return enginesim::MediaRemoval(l, true) ? EN_SCSI_CDB_FAILED : EN_SUCCESS; });
}

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_Release(void* grabber, char* text, DWORD size, DWORD* length, DWORD*) {
  return DriveCall("RecDev_CdvdBurnerGrabber_Release", grabber, text, size, length,
                   [](WCHAR l) { return enginesim::MediaRemoval(l, false) ? EN_SCSI_CDB_FAILED : EN_SUCCESS; });
}

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_SendOPC(void* grabber, char* text, DWORD size, DWORD* length, DWORD*) {
  // Only checks that a usable medium is in: the tray is closed and a medium is present.
  return DriveCall("RecDev_CdvdBurnerGrabber_SendOPC", grabber, text, size, length, [](WCHAR l) {
    zvsim::DriveState s;
    return Medium(l, &s);
  });
}

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_GetBUP(void* grabber, char* text, DWORD size, DWORD* length, DWORD*,
                                                       BYTE* supported, BYTE* enabled) {
  Grabber* g = nullptr;
  std::string call;
  if (auto s = OnGrabber("RecDev_CdvdBurnerGrabber_GetBUP", grabber, &g, &call, text, size, length)) return *s;
  // Reads overrides only, so the drive's own capabilities play no part in BUP.
  const Overrides& o = Lib().overrides[g->letter];
  if (supported) *supported = o.bupSupported ? 1 : 0;
  if (enabled) *enabled = o.bupEnabled ? 1 : 0;
  return Answer(call, EN_SUCCESS);
}

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_SetBUP(void* grabber, char* text, DWORD size, DWORD* length, DWORD*,
                                                       BYTE on) {
  Grabber* g = nullptr;
  std::string call;
  if (auto s = OnGrabber("RecDev_CdvdBurnerGrabber_SetBUP", grabber, &g, &call, text, size, length)) return *s;
  Overrides& o = Lib().overrides[g->letter];
  // When unsupported, the enabled flag is left as it was.
  if (!o.bupSupported) return Answer(call, EN_ACCESS_TO_FEATURE_DENIED);
  o.bupEnabled = on != 0;
  return Answer(call, EN_SUCCESS);
}

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_TrackAtOnceFromFile(void* grabber, char* text, DWORD size,
                                                                    DWORD* length, DWORD*, const char* image, DWORD,
                                                                    DWORD, BYTE leaveOpen, DWORD, DWORD) {
  Grabber* g = nullptr;
  std::string call;
  if (auto s = OnGrabber("RecDev_CdvdBurnerGrabber_TrackAtOnceFromFile", grabber, &g, &call, text, size, length))
    return *s;
  // Appended after OnGrabber, so scripted and unknown-grabber calls are recorded without the image
  // path.
  call += std::string(" ") + (image ? image : "(null)") + (leaveOpen ? " open" : "");
  WCHAR path[RECDEV_TEXT_BYTES] = {};
  // A null path, or one that does not convert into RECDEV_TEXT_BYTES wide characters, is refused
  // before any notice is sent.
  if (!image || !MultiByteToWideChar(CP_ACP, 0, image, -1, path, RECDEV_TEXT_BYTES)) {
    FillError(text, size, length, EN_INVALID_INPUT_PARAMETER);
    return Answer(call, EN_INVALID_INPUT_PARAMETER);
  }
  // Clears a Cancel left from an earlier call, so only a cancel made during this call stops it.
  g->cancel = false;
  // A cancel from the STARTED notice ends the call before anything is written.
  if (!Notice(*g, RECDEV_NOTICE_STARTED)) return End(*g, call, EN_USER_EXCEPTION, text, size, length);
  const Result r = zvsim::WriteImageFile(
      g->letter, path,
      [&](std::uint64_t done, std::uint64_t total) {
        // Progress goes out in bytes: done 10 of 100 sectors reports 10 * kSectorBytes of 100 *
        // kSectorBytes; a false return (cancel) stops the write.
        return Notice(*g, RECDEV_NOTICE_PROGRESS, total * zvsim::kSectorBytes, done * zvsim::kSectorBytes);
      },
      &g->cancel);
  // A cancelled write maps to EN_USER_EXCEPTION through CodeOf.
  DWORD code = CodeOf(r);
  zvsim::DriveState s;
  // For DVD-R DL the session is closed at once with leaveOpen false, and no leaveOpen is recorded
  // for the letter.
  if (code == EN_SUCCESS && Medium(g->letter, &s) == EN_SUCCESS && s.kind == MediumKind::DvdMinusRDl) {
    // Written disc at once: the disc is final when the track ends.
    code = CodeOf(zvsim::CloseSession(g->letter, false));
  } else if (code == EN_SUCCESS) {
    // Kept for the next CloseSession or CloseDVDplusR on this letter; also reached when the medium
    // check above fails after a good write.
    Lib().leaveOpen[g->letter] = leaveOpen != 0;
  }
  return End(*g, call, code, text, size, length);
}

namespace {

// A long call like TrackAtOnceFromFile: reset cancel, STARTED notice, one close, ENDED through
// End.
DWORD CloseCall(const char* entry, void* grabber, char* text, DWORD size, DWORD* length, bool closeDisc) {
  Grabber* g = nullptr;
  std::string call;
  if (auto s = OnGrabber(entry, grabber, &g, &call, text, size, length)) return *s;
  g->cancel = false;
  if (!Notice(*g, RECDEV_NOTICE_STARTED)) return End(*g, call, EN_USER_EXCEPTION, text, size, length);
  // closeDisc forces a full close; otherwise the choice recorded by the last successful write
  // applies, and a letter never written reads false and is closed.
  const bool leaveOpen = !closeDisc && Lib().leaveOpen[g->letter];
  return End(*g, call, CodeOf(zvsim::CloseSession(g->letter, leaveOpen)), text, size, length);
}

}  // namespace

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_CloseDVDplusR(void* grabber, DWORD closeDisc, char* text, DWORD size,
                                                              DWORD* length, DWORD*) {
  // Any closeDisc value other than RECDEV_CLOSE_DISC behaves like CloseSession.
  return CloseCall("RecDev_CdvdBurnerGrabber_CloseDVDplusR", grabber, text, size, length,
                   closeDisc == RECDEV_CLOSE_DISC);
}

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_CloseSession(void* grabber, char* text, DWORD size, DWORD* length,
                                                             DWORD*) {
  return CloseCall("RecDev_CdvdBurnerGrabber_CloseSession", grabber, text, size, length, false);
}

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_GetInsertedDiscType(void* grabber) {
  Grabber* g = nullptr;
  std::string call;
  // The one DWORD carries both codes and disc types: a scripted answer or refusal comes back in
  // place of the type.
  if (auto s = OnGrabber("RecDev_CdvdBurnerGrabber_GetInsertedDiscType", grabber, &g, &call)) return *s;
  const Overrides& o = Lib().overrides[g->letter];
  zvsim::DriveState s;
  // A nonzero override answers even when no medium is in.
  if (o.discType) return Answer(call, o.discType);
  // No usable medium gives 0.
  return Answer(call, Medium(g->letter, &s) == EN_SUCCESS ? DiscTypeOf(s.kind) : 0);
}

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_GetDiscInformation(void* grabber, char* text, DWORD size,
                                                                   DWORD* length, DWORD*, BYTE* information) {
  Grabber* g = nullptr;
  std::string call;
  if (auto s = OnGrabber("RecDev_CdvdBurnerGrabber_GetDiscInformation", grabber, &g, &call, text, size, length))
    return *s;
  zvsim::DriveState s;
  // A null buffer is refused before the drive is checked; otherwise the medium check decides.
  const DWORD code = information ? Medium(g->letter, &s) : EN_INVALID_INPUT_PARAMETER;
  if (code != EN_SUCCESS) {
    FillError(text, size, length, code);
    return Answer(call, code);
  }
  std::memset(information, 0, RECDEV_DISC_INFORMATION_BYTES);
  information[0] = RECDEV_DISC_INFORMATION_BYTES - 2;  // the length of the rest, as drives give it
  // Blank gives 0, Appendable 1, every other status 2.
  BYTE status = s.status == zvsim::MediumStatus::Blank ? 0 : s.status == zvsim::MediumStatus::Appendable ? 1 : 2;
  // An override replaces only this byte; the rest stays as filled above.
  information[RECDEV_DISC_STATUS_AT] = Lib().overrides[g->letter].discStatus.value_or(status);
  return Answer(call, EN_SUCCESS);
}

ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_Cancel(void* grabber) {
  Grabber* g = nullptr;
  std::string call;
  if (auto s = OnGrabber("RecDev_CdvdBurnerGrabber_Cancel", grabber, &g, &call)) return *s;
  // Only sets the flag; the running long call sees it at its next notice, since Notice checks it
  // after each callback.
  g->cancel = true;
  return Answer(call, EN_SUCCESS);
}

// The variant built for the binding tests lacks this one entry point.
#ifndef RECDEVSIM_WITHOUT_BLANK
ZV_MODULE_EXPORT DWORD RecDev_CdvdBurnerGrabber_Blank(void* grabber, char* text, DWORD size, DWORD* length, DWORD*,
                                                      BYTE full) {
  Grabber* g = nullptr;
  std::string call;
  if (auto s = OnGrabber("RecDev_CdvdBurnerGrabber_Blank", grabber, &g, &call, text, size, length)) return *s;
  call += full ? " full" : " quick";
  // Cleared so a Cancel left from before does not stop this blank.
  g->cancel = false;
  // A full blank reports its progress in quarters, a quick one at once.
  const ULONGLONG steps = full ? 4 : 1;
  // A full blank sends STARTED then progress 1/4 to 4/4, a quick one STARTED then 1/1; the erase
  // runs only after all notices, so a cancel leaves the disc as it was.
  for (ULONGLONG i = 0; i <= steps; ++i) {
    const bool goOn = i == 0 ? Notice(*g, RECDEV_NOTICE_STARTED) : Notice(*g, RECDEV_NOTICE_PROGRESS, steps, i);
    if (!goOn) return End(*g, call, EN_USER_EXCEPTION, text, size, length);
  }
  return End(*g, call, CodeOf(zvsim::Erase(g->letter)), text, size, length);
}
#endif

// ---- control

ZV_MODULE_EXPORT void RecDevSim_Reset() {
  // Grabbers and the recorded leaveOpen choices survive a reset; only the script and the overrides
  // go.
  Library& lib = Lib();
  lib.script.Clear();
  lib.overrides.clear();
}

ZV_MODULE_EXPORT void RecDevSim_SetAnswer(const char* entry, DWORD code, DWORD count) {
  // A null entry name is ignored.
  if (entry) Lib().script.Set(entry, code, count);
}

ZV_MODULE_EXPORT void RecDevSim_SetDeviceName(WCHAR letter, const char* name) {
  // A null name is stored as an empty override, not removed, so the device path is no longer
  // given.
  Lib().overrides[Upper(letter)].name = name ? name : "";
}

ZV_MODULE_EXPORT void RecDevSim_SetFormats(WCHAR letter, DWORD formats, DWORD formatsEx, DWORD dlFormats) {
  Overrides& o = Lib().overrides[Upper(letter)];
  o.formats = formats;
  o.formatsEx = formatsEx;
  o.dlFormats = dlFormats;
}

// Setting 0 turns the override off, since GetInsertedDiscType treats 0 as none.
ZV_MODULE_EXPORT void RecDevSim_SetDiscType(WCHAR letter, DWORD type) { Lib().overrides[Upper(letter)].discType = type; }

// With on FALSE the override is removed and the medium's own status is reported again.
ZV_MODULE_EXPORT void RecDevSim_SetDiscStatus(WCHAR letter, BYTE status, BOOL on) {
  auto& o = Lib().overrides[Upper(letter)].discStatus;
  if (on) o = status;
  else o.reset();
}

ZV_MODULE_EXPORT void RecDevSim_SetBUP(WCHAR letter, BOOL supported, BOOL enabled) {
  Overrides& o = Lib().overrides[Upper(letter)];
  o.bupSupported = supported != FALSE;
  o.bupEnabled = enabled != FALSE;
}

ZV_MODULE_EXPORT void RecDevSim_Notify(WCHAR letter, DWORD notice, ULONGLONG total, ULONGLONG current) {
  letter = Upper(letter);
  // Iterates a copy, so grabbers created from inside a notice are not reached in this round.
  const std::set<Grabber*> grabbers = Lib().grabbers;
  for (Grabber* g : grabbers)
    if (g->letter == letter) Notice(*g, notice, total, current);
}

// Grabbers created and not yet destroyed.
ZV_MODULE_EXPORT DWORD RecDevSim_Grabbers() { return static_cast<DWORD>(Lib().grabbers.size()); }

// The text comes from the script, which receives every call text passed to Answer.
ZV_MODULE_EXPORT const char* RecDevSim_CallLog() { return Lib().script.LogText(); }
