// The RecDev engine's writer. Sections: the library's texts; construction; tray and lock; media
// identification; the notices; the image burn; blanking.
#include "optical/engines/ZVRecDevWriter.h"

#include <algorithm>

#include "foundation/ZVLog.h"
#include "win/text.h"

namespace zvlib {
namespace {

CZVLog& Log() { return *CZVLog::GetInstance(); }

// This equals what MediaFlagsOf gives disc types 20 and 21; DoBurnISOImage compares the queried
// type with it to force closing and to skip finalisation.
constexpr LONG kDoubleLayerMinus = 0x300;  // DVD-R DL: written at once, no finalisation

// The media flags of a disc type.
LONG MediaFlagsOf(DWORD discType) {
  // Several disc types share flags (7 and 8, 18 and 19, 20 and 21); any type not listed, 0
  // included, yields 0, and DoGetMediaInfo still reports that 0 as the type.
  switch (discType) {
    case 1: return 0x2;
    case 2: return 0x6;
    case 3: return 0x3;
    case 4: return 0x10;
    case 5: return 0x30;
    case 6: return 0x1000;
    case 7:
    case 8: return 0x31;
    case 9: return 0x51;
    case 13: return 0x50;
    case 14: return 0x500;
    case 16: return 0x2000000;
    case 17: return 0x6000001;
    case 18:
    case 19: return 0x6000000;
    case 20:
    case 21: return 0x300;
    default: return 0;
  }
}

// The reported status of the disc-status byte.
LONG StatusOf(BYTE status) {
  // Bytes 0 and 3 both report 1; any byte above 3 reports 0.
  switch (status) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 3: return 1;
    default: return 0;
  }
}

// The library code's bits are read as a signed LONG for events and %d log formats, so codes above
// 0x7FFFFFFF come out negative.
LONG AsLong(DWORD code) { return static_cast<LONG>(code); }

}  // namespace

// ---- the library's texts

CZVString RecDevText(const char* text, std::size_t bytes) {
  CZVString out;
  if (!text || bytes == 0) return out;
  // The text is read only up to the first NUL inside `bytes`, so a field filled to its end without
  // a terminator stays in bounds; for example, 8 bytes "ABC\0..." give a length of 3.
  const std::size_t length = std::find(text, text + bytes, '\0') - text;
  if (length == 0) return out;
  // In the ANSI code page each byte yields at most one UTF-16 unit, so `length` units are always
  // enough room.
  std::u16string wide(length, u'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), static_cast<int>(length));
  // A failed conversion (n is 0) leaves the result empty; otherwise the string keeps only the n
  // units written.
  if (n > 0) out.assign(wide.data(), static_cast<std::size_t>(n));
  return out;
}

WCHAR RecDevDriveLetter(const CZVString& deviceName) {
  // The letter is taken from index size-2: "\\\\.\\e:" (6 units) gives 'e', which is raised to
  // 'E'. A name under 3 units, or one with a non-letter there, gives 0, and the manager then gives
  // that drive no writer.
  if (deviceName.size() < 3) return 0;
  WCHAR letter = deviceName[deviceName.size() - 2];
  if (letter >= u'a' && letter <= u'z') letter = static_cast<WCHAR>(letter - u'a' + u'A');
  return letter >= u'A' && letter <= u'Z' ? letter : 0;
}

// ---- construction

CZVRecDevWriter::CZVRecDevWriter(const RECDEV_DEVICE_ADDRESS& address, WCHAR letter, CRecDevWrapper* wrapper)
    : m_pWrapper(wrapper) {
  RecDevErrorArea error;
  // When creation fails, m_pGrabber is set back to null, which makes the destructor skip
  // m_Destroy; the writer is still built.
  if (m_pWrapper->m_Create(&m_pGrabber, error.text, sizeof error.text, &error.length, &error.detail, &NoticeCallback,
                           this, address.host, address.path, address.target, address.lun,
                           RECDEV_GRABBER_MODE) != EN_SUCCESS)
    m_pGrabber = nullptr;
  char vendor[RECDEV_TEXT_BYTES] = {}, product[RECDEV_TEXT_BYTES] = {}, revision[RECDEV_TEXT_BYTES] = {};
  DWORD type = 0;
  m_pWrapper->m_GetDeviceInformation(m_pGrabber, vendor, product, revision, &type);
  // Vendor, product and revision are joined with no separator, each read only within its own
  // buffer.
  const CZVString model =
      RecDevText(vendor, sizeof vendor) + RecDevText(product, sizeof product) + RecDevText(revision, sizeof revision);
  SetModelName(model.c_str());
  SetDriveLetter(letter);
  // The answer arrays are zeroed, so a query that writes nothing leaves its media unsupported.
  BYTE f[10] = {}, ex[4] = {}, dl[4] = {};
  m_pWrapper->m_GetSupportedMediaFormats(m_pGrabber, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8],
                                         &f[9]);
  m_pWrapper->m_GetSupportedMediaFormatsEx(m_pGrabber, &ex[0], &ex[1], &ex[2], &ex[3]);
  m_pWrapper->m_GetSupportedDLFormats(m_pGrabber, &dl[0], &dl[1], &dl[2], &dl[3]);
  // Each nonzero answer adds its flags. For example, f[6] adds 0x6, the same flags MediaFlagsOf
  // gives disc type 2, and dl[3] adds 0x300, as for types 20 and 21.
  const std::pair<bool, DWORD> rows[] = {{f[6] != 0, 0x6},   {f[8] != 0, 0x30},  {f[9] != 0, 0x1000},
                                         {ex[3] != 0, 0x50}, {dl[2] != 0, 0x500}, {dl[3] != 0, 0x300}};
  for (const auto& [set, flags] : rows)
    if (set) AddSupportedMedia(flags);
}

CZVRecDevWriter::~CZVRecDevWriter() {
  if (!m_pGrabber) return;
  // Any exception from the library is swallowed, so the destructor never throws.
  try {
    m_pWrapper->m_Destroy(&m_pGrabber);
  } catch (...) {
    // The library's own failure on the way out changes nothing for us.
  }
}

// ---- tray and lock

HRESULT CZVRecDevWriter::TrayCall(PFN_RecDev_CdvdBurnerGrabber_Eject call) {
  RecDevErrorArea error;
  // All four tray and lock calls share the Eject signature; only EN_SUCCESS maps to S_OK, and the
  // error text is dropped.
  return call(m_pGrabber, error.text, sizeof error.text, &error.length, &error.detail) == EN_SUCCESS ? S_OK : E_FAIL;
}

HRESULT CZVRecDevWriter::DoOpenTray() { return TrayCall(m_pWrapper->m_Eject); }
HRESULT CZVRecDevWriter::DoCloseTray() { return TrayCall(m_pWrapper->m_Load); }
HRESULT CZVRecDevWriter::DoLockTray() { return TrayCall(m_pWrapper->m_Lock); }
HRESULT CZVRecDevWriter::DoUnlockTray() { return TrayCall(m_pWrapper->m_Release); }

// ---- media identification

HRESULT CZVRecDevWriter::DoGetMediaInfo(ZVODDMediaInfo* outInfo) {
  // The disc type is queried first, but its flags are reported only if the disc information is
  // then read successfully.
  const LONG flags = MediaFlagsOf(m_pWrapper->m_GetInsertedDiscType(m_pGrabber));
  RecDevErrorArea error;
  BYTE information[RECDEV_DISC_INFORMATION_BYTES] = {};
  const DWORD code = m_pWrapper->m_GetDiscInformation(m_pGrabber, error.text, sizeof error.text, &error.length,
                                                      &error.detail, information);
  // A disc the library could not read is no identified disc.
  if (code != EN_SUCCESS) return E_FAIL;
  // With a null outInfo the call still returns S_OK once the disc information was read.
  if (outInfo) {
    outInfo->type = flags;
    outInfo->status = StatusOf(information[RECDEV_DISC_STATUS_AT]);
  }
  return S_OK;
}

// ---- the notices

void CZVRecDevWriter::NoticeCallback(DWORD notice, void* context, ULONGLONG* total, ULONGLONG* current) {
  // The context is the writer that the constructor passed at grabber creation; a null context is
  // ignored.
  auto* writer = static_cast<CZVRecDevWriter*>(context);
  if (!writer) return;
  Log().Info(u"RecDevWriter : Callback");
  Log().Info(u"CallBack Number : %d", AsLong(notice));
  ZVODDEventInfo info;
  HRESULT answer = S_OK;
  // Only progress notices carry counts and can return the sink's answer; any other notice goes out
  // as ZVODD_ENGINE_NOTICE with a default info, and its answer is ignored.
  if (notice == RECDEV_NOTICE_PROGRESS) {
    info.phase = ZVODD_PHASE_PROGRESS;
    info.current = current ? *current : 0;
    info.total = total ? *total : 0;
    answer = writer->SendEvent(ZVODD_OPERATION_BURN_ISO, info);
  } else {
    writer->SendEvent(ZVODD_ENGINE_NOTICE, info);
  }
  // The sink's E_ABORT on progress is a cancel request, as with every engine.
  if (answer == E_ABORT) writer->m_bUserCancel = true;
  // Whatever set it, a pending cancel is passed to the library through m_Cancel on each notice for
  // which CheckUserCancel answers E_ABORT.
  if (writer->CheckUserCancel() == E_ABORT) writer->m_pWrapper->m_Cancel(writer->m_pGrabber);
}

// ---- the image burn

void CZVRecDevWriter::SendBurnEnd(ZVODDEventPhase phase, DWORD code) {
  ZVODDEventInfo info;
  info.phase = phase;
  // Only aborted and failed ends carry the library code; the started, finishing and ended phases
  // keep info's default code.
  if (phase == ZVODD_PHASE_ABORTED || phase == ZVODD_PHASE_FAILED) info.code = AsLong(code);
  SendEvent(ZVODD_OPERATION_BURN_ISO, info);
}

HRESULT CZVRecDevWriter::DoBurnISOImage(const WCHAR* imagePath, LONG closeDisc) {
  Log().Info(u"RecDevWriter : BurnISOImage");
  Log().Info(u"Entering BurnISOImage : %s,%d.", imagePath, static_cast<int>(closeDisc));
  // The engine's own query: the public one is refused by the tray states while a copy runs.
  ZVODDMediaInfo media;
  if (FAILED(DoGetMediaInfo(&media))) {
    Log().Warning(u"GetMediaInfo failed");
    return E_FAIL;
  }
  // DVD-R DL is always closed, whatever closeDisc the caller gave.
  if (media.type == kDoubleLayerMinus) closeDisc = 1;
  RecDevErrorArea error;
  BYTE supported = 0, enabled = 0;
  // The BUP query's result is not checked; supported and enabled stay 0 if it writes nothing,
  // which only changes the logging.
  m_pWrapper->m_GetBUP(m_pGrabber, error.text, sizeof error.text, &error.length, &error.detail, &supported, &enabled);
  if (!supported) Log().Info(u"BUP not supported.");
  if (enabled) Log().Info(u"BUP enabled.");
  // A failed attempt to enable BUP is logged, and the burn goes on.
  if (supported && !enabled) {
    RecDevErrorArea set;
    const DWORD code = m_pWrapper->m_SetBUP(m_pGrabber, set.text, sizeof set.text, &set.length, &set.detail, 1);
    if (code == EN_SUCCESS) Log().Info(u"BUP enabled.");
    else Log().Warning(u"Can not set BUP (error %d).- \"%s\"", AsLong(code), RecDevErrorName(code));
  }
  RecDevErrorArea opc;
  DWORD code = m_pWrapper->m_SendOPC(m_pGrabber, opc.text, sizeof opc.text, &opc.length, &opc.detail);
  // A failed OPC returns E_FAIL before any started event, so the sink sees no phase of the burn.
  if (code != EN_SUCCESS) {
    Log().Warning(u"RecDev_CdvdBurnerGrabber_SendOPC Failed (error %d).- \"%s\"", AsLong(code), RecDevErrorName(code));
    return E_FAIL;
  }
  // From here on every path sends exactly one closing phase through SendBurnEnd before returning.
  SendBurnEnd(ZVODD_PHASE_STARTED, 0);
  char ansi[RECDEV_TEXT_BYTES] = {};
  // A path the buffer cannot hold is refused rather than cut to another file's name.
  const bool converted =
      imagePath && WideCharToMultiByte(CP_ACP, 0, imagePath, -1, ansi, sizeof ansi, nullptr, nullptr) > 0;
  Log().Info(u"Burn Start.");
  RecDevErrorArea track;
  // The library's flag is the inverse of closeDisc (1 gives 0). A null path or a failed conversion
  // skips the library and becomes EN_INVALID_INPUT_PARAMETER, reported as a failed burn.
  code = converted ? m_pWrapper->m_TrackAtOnceFromFile(m_pGrabber, track.text, sizeof track.text, &track.length,
                                                       &track.detail, ansi, 0, 0, closeDisc ? 0 : 1,
                                                       RECDEV_TRACK_MODE, RECDEV_WRITE_TYPE)
                   : EN_INVALID_INPUT_PARAMETER;
  ZVODDEventPhase phase = ZVODD_PHASE_ENDED;
  if (code == EN_USER_EXCEPTION) {
    Log().Info(u"User ABort.");
    phase = ZVODD_PHASE_ABORTED;
  } else if (code != EN_SUCCESS) {
    Log().Warning(u"Burning error %d.- \"%s\"", AsLong(code), RecDevErrorName(code));
    phase = ZVODD_PHASE_FAILED;
  } else if (media.type == kDoubleLayerMinus) {
    Log().Info(u"No Finalisation Needed.");
  } else {
    Log().Info(u"Finalisation Start.");
    SendBurnEnd(ZVODD_PHASE_FINISHING, 0);
    RecDevErrorArea close;
    // The flags 0x50, 0x51 and 0x500 (MediaFlagsOf types 13, 9 and 14) use m_CloseDVDplusR, but
    // only when the disc is to be closed; every other medium, and these without closing, closes
    // only the session.
    const bool plusR = media.type == 0x50 || media.type == 0x51 || media.type == 0x500;
    code = plusR && closeDisc
               ? m_pWrapper->m_CloseDVDplusR(m_pGrabber, RECDEV_CLOSE_DISC, close.text, sizeof close.text,
                                             &close.length, &close.detail)
               : m_pWrapper->m_CloseSession(m_pGrabber, close.text, sizeof close.text, &close.length, &close.detail);
    if (code == EN_SUCCESS) {
      Log().Info(u"Finalisation Complete.");
    } else if (code == EN_USER_EXCEPTION) {
      Log().Info(u"User Abort.");
      phase = ZVODD_PHASE_ABORTED;
    } else {
      Log().Warning(u"Finalisation Error : %d.- \"%s\"", AsLong(code), RecDevErrorName(code));
      phase = ZVODD_PHASE_FAILED;
    }
  }
  // When finalisation ran, `code` is its result; for DVD-R DL it stays the burn's EN_SUCCESS, so
  // the phase is ENDED.
  SendBurnEnd(phase, code);
  Log().Info(u"End of BurnISOImage.");
  return code == EN_SUCCESS ? S_OK : E_FAIL;
}

// ---- blanking

HRESULT CZVRecDevWriter::DoFormatRW(LONG quick) {
  Log().Info(u"RecDevWriter::DoFormatRW()");
  ZVODDEventInfo info;
  info.phase = ZVODD_PHASE_STARTED;
  // The started event goes out before m_Blank runs, so the sink sees the format begin even if
  // blanking fails at once.
  SendEvent(ZVODD_FORMAT_PROGRESS, info);
  RecDevErrorArea error;
  const DWORD code =
      m_pWrapper->m_Blank(m_pGrabber, error.text, sizeof error.text, &error.length, &error.detail, quick ? 0 : 1);
  if (code == EN_SUCCESS) {
    Log().Info(u"Formatting Complete.");
    info.phase = ZVODD_PHASE_ENDED;
  } else if (code == EN_USER_EXCEPTION) {
    Log().Info(u"User Abort.");
    info.phase = ZVODD_PHASE_ABORTED;
    // Aborted and failed ends carry the library code; a successful end keeps the default code.
    info.code = AsLong(code);
  } else {
    Log().Warning(u"Formatting error %d.- \"%s\"", AsLong(code), RecDevErrorName(code));
    info.phase = ZVODD_PHASE_FAILED;
    info.code = AsLong(code);
  }
  SendEvent(ZVODD_FORMAT_PROGRESS, info);
  // The library's result maps to S_OK only on EN_SUCCESS; a user abort also returns E_FAIL.
  return code == EN_SUCCESS ? S_OK : E_FAIL;
}

}  // namespace zvlib
