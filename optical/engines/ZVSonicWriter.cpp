// The PrimoSDK engine's writer. Sections: construction and the media table; tray and lock; media
// identification; the running job; image burn, verification and erase; the burn on the fly.
#include "optical/engines/ZVSonicWriter.h"

#include <cstring>

#include "foundation/ZVLog.h"
#include "win/clock.h"
#include "win/files.h"
#include "win/text.h"

namespace zvlib {
namespace {

// Drives one writing unit through the library with the manager's handle and wrapper; the unit
// value carries host, target id and drive letter. Tray and lock calls turn the library's code into
// S_OK or E_FAIL, and media queries go through a table of media codes. Image burn, verification
// and erase each start a job, which RunJob polls once a second while it sends progress events to
// the sink. The burn on the fly runs PrepareOnTheFly, AddSource for each pair, RunOnTheFlyBurn and
// CloseOnTheFly in that order. An OnTheFly record notes each thing taken, and the close gives back
// only those.
CZVLog& Log() { return *CZVLog::GetInstance(); }

constexpr std::size_t kModelNameChars = 64;
constexpr int kAnsiPathBytes = 1024;
constexpr DWORD kPassMs = 1000;
// A drive that stays not ready this many seconds before a burn on the fly is given up.
constexpr int kReadyTries = 60;
constexpr const char* kOnTheFlyHolder = "Burn on the fly";
constexpr const char* kReleaseHolder = "ZVODDIM";
constexpr ULONGLONG kSectorBytes = 2048;

// (PrimoSDK media code, media flags), in the order of the table; a later equal code wins the media
// query, every equal code adds to the supported media.
constexpr std::pair<DWORD, DWORD> kMediaTable[] = {
    {0x201, 0x2},       {0x202, 0x6},   {0x203, 0x3},    {0x205, 0x10},       {0x204, 0x30},
    {0x207, 0x31},      {0x215, 0x300}, {0x210, 0x50},   {0x209, 0x51},       {0x214, 0x500},
    {0x206, 0x1000},    {0x215, 0x300}, {0x217, 0x6000000}, {0x6000001, 0x6000000},
};

LONG AsLong(DWORD code) { return static_cast<LONG>(code); }

}  // namespace

// Counts characters up to the first NUL within `bytes`, then converts at most 64 of them into a
// 64-character buffer; an 80-byte description with no NUL gives its first 64 characters. A null
// pointer or a failed conversion gives empty text.
CZVString PrimoSDKDescriptionText(const char* description, std::size_t bytes) {
  CZVString text;
  if (!description) return text;
  std::size_t length = 0;
  while (length < bytes && description[length]) ++length;
  WCHAR wide[kModelNameChars] = {};
  const int n = MultiByteToWideChar(CP_ACP, 0, description, static_cast<int>(std::min(length, kModelNameChars)),
                                    wide, static_cast<int>(kModelNameChars));
  if (n > 0) text.assign(wide, static_cast<std::size_t>(n));
  return text;
}

// ---- construction

CZVSonicWriter::CZVSonicWriter(DWORD handle, DWORD unit, const CZVString& description, CPrimoSDKWrapper* wrapper)
    : m_hPrimo(handle), m_Unit(unit), m_pWrapper(wrapper), m_MediaTable(std::begin(kMediaTable), std::end(kMediaTable)) {
  SetModelName(description.c_str());
  // The drive letter is the unit's low byte.
  SetDriveLetter(static_cast<WCHAR>(unit & 0xFF));
  // The library ends the list with a mark when there is room; the array's size bounds it otherwise.
  DWORD codes[PRIMOSDK_MEDIA_CODES_MAX];
  // Slots the library leaves unwritten keep the end mark, so the loop below stops after the last
  // reported code.
  std::fill(std::begin(codes), std::end(codes), PRIMOSDK_MEDIA_CODES_END);
  DWORD read = 0, features = 0, buffer = 0;
  m_pWrapper->m_UnitInfo2(m_hPrimo, &m_Unit, codes, &read, &features, &buffer);
  // Each reported code adds the flags of every table row with that code.
  for (DWORD code : codes) {
    if (code == PRIMOSDK_MEDIA_CODES_END) break;
    for (const auto& [tableCode, flags] : m_MediaTable)
      if (tableCode == code) AddSupportedMedia(flags);
  }
}

// ---- tray and lock

HRESULT CZVSonicWriter::DoOpenTray() {
  const DWORD code = m_pWrapper->m_MoveMedium(m_hPrimo, &m_Unit, PRIMOSDK_OPENTRAY);
  if (code == PRIMOSDK_OK) return S_OK;
  Log().Error(u"PrimoSDK_MoveMedium failed : %ld", AsLong(code));
  return E_FAIL;
}

HRESULT CZVSonicWriter::DoCloseTray() {
  const DWORD code = m_pWrapper->m_MoveMedium(m_hPrimo, &m_Unit, PRIMOSDK_CLOSETRAY);
  // A drive that closed its tray answers "not ready" while it spins the disc up.
  if (code == PRIMOSDK_OK || code == PRIMOSDK_NOTREADY) return S_OK;
  Log().Error(u"PrimoSDK_MoveMedium failed : %ld", AsLong(code));
  return E_FAIL;
}

HRESULT CZVSonicWriter::DoLockTray() {
  return m_pWrapper->m_UnitLock(m_hPrimo, &m_Unit, PRIMOSDK_LOCK) == PRIMOSDK_OK ? S_OK : E_FAIL;
}

HRESULT CZVSonicWriter::DoUnlockTray() {
  return m_pWrapper->m_UnitLock(m_hPrimo, &m_Unit, PRIMOSDK_UNLOCK) == PRIMOSDK_OK ? S_OK : E_FAIL;
}

// ---- media identification

HRESULT CZVSonicWriter::DoGetMediaInfo(ZVODDMediaInfo* outInfo) {
  // The disc status becomes 1 for blank, 2 for appendable and 3 for either kind of closed disc;
  // any other status leaves 0 and logs a warning.
  Log().Info(u"BEFORE PrimoSDK_DiscInfoEx");
  DWORD status = 0, freeSectors = 0, usedSectors = 0;
  const DWORD infoCode = m_pWrapper->m_DiscInfoEx(m_hPrimo, &m_Unit, PRIMOSDK_DISCINFO_MEDIA, &status, nullptr,
                                                  nullptr, nullptr, &freeSectors, &usedSectors);
  Log().Info(u"After PrimoSDK_DiscInfoEx: Media Status= %ld", AsLong(status));
  LONG reported = 0;
  switch (status) {
    case PRIMOSDK_DISC_CLOSED: reported = 3; break;
    case PRIMOSDK_DISC_APPENDABLE: reported = 2; break;
    case PRIMOSDK_DISC_CLOSED_REWRITABLE: reported = 3; break;
    case PRIMOSDK_DISC_BLANK: reported = 1; break;
    default: Log().Warning(u"unrecognized media status"); break;
  }
  Log().Info(u"BEFORE PrimoSDK_DiscInfo2");
  DWORD mediaCode = 0;
  const DWORD typeCode = m_pWrapper->m_DiscInfo2(m_hPrimo, &m_Unit, &mediaCode, nullptr, nullptr, nullptr, nullptr);
  DWORD flags = 0;
  // The last row with an equal code wins. A code that is not in the table leaves the flags at 0.
  for (const auto& [code, rowFlags] : m_MediaTable)
    if (code == mediaCode) flags = rowFlags;
  Log().Info(u"After PrimoSDK_DiscInfo2: SCType= %ld", AsLong(mediaCode));
  Log().Info(u"After PrimoSDK_DiscInfo2: eType= %ld", AsLong(flags));
  // A query the library refused tells nothing about the disc.
  if (infoCode != PRIMOSDK_OK || typeCode != PRIMOSDK_OK) return E_FAIL;
  // With a null outInfo the queries still run, and success is still reported.
  if (outInfo) {
    outInfo->type = static_cast<LONG>(flags);
    outInfo->status = reported;
    // Free plus used sectors, 2048 bytes each: 1000 free and 359000 used give 360000 × 2048 =
    // 737,280,000 bytes.
    outInfo->capacityBytes = (ULONGLONG(freeSectors) + usedSectors) * kSectorBytes;
  }
  return S_OK;
}

// ---- the running job

HRESULT CZVSonicWriter::Progress(const JobStyle& style, ZVODDEventPhase phase, ULONGLONG current, ULONGLONG total) {
  // Returns the sink's answer, which RunJob reads as a possible cancel.
  ZVODDEventInfo info;
  info.phase = phase;
  info.current = current;
  info.total = total;
  return SendEvent(style.event, info);
}

CZVSonicWriter::JobEnd CZVSonicWriter::RunJob(const JobStyle& style, DWORD* unitList) {
  JobEnd end;
  DWORD action = PRIMOSDK_GETSTATUS;
  DWORD current = 0, total = 0;
  // Each poll fills current and total, and the next pass reports them after its sleep, so an event
  // shows the amounts from one poll earlier.
  end.last = m_pWrapper->m_RunningStatus(m_hPrimo, action, &current, &total);
  while (end.last == PRIMOSDK_RUNNING) {
    Sleep(kPassMs);
    // Without everyPass, a pass that reports nothing done yet sends no event.
    if (current != 0 || style.everyPass) {
      const ZVODDEventPhase phase =
          style.finishingPhase && current == total ? ZVODD_PHASE_FINISHING : ZVODD_PHASE_PROGRESS;
      const HRESULT answer = Progress(style, phase, current, total);
      if (answer == E_ABORT && style.sinkSetsCancel) m_bUserCancel = true;
      // Burns set sinkSetsCancel, so the sink's E_ABORT only sets the cancel request here. Erases
      // set anyAnswerAborts, so any answer other than S_OK aborts them. Verification has neither
      // flag, so only E_ABORT aborts it. Once the action is the abort, it stays so for every later
      // poll.
      if ((style.anyAnswerAborts && answer != S_OK) || (!style.sinkSetsCancel && answer == E_ABORT))
        action = PRIMOSDK_ABORT;
    }
    if (CheckUserCancel() == E_ABORT) action = PRIMOSDK_ABORT;
    end.last = m_pWrapper->m_RunningStatus(m_hPrimo, action, &current, &total);
  }
  // The unit status is asked only when the job ended with OK; Code() prefers a non-OK running
  // status over it.
  if (end.last == PRIMOSDK_OK) end.unit = m_pWrapper->m_UnitStatus(m_hPrimo, unitList, nullptr, nullptr, nullptr, nullptr);
  return end;
}

// ---- image burn, verification, erase

HRESULT CZVSonicWriter::DoBurnISOImage(const WCHAR* imagePath, LONG closeDisc) {
  Log().Info(u"CZVSonicWriter:DoBurnISOImage()");
  Log().Info(u"Burning... : FileName:%s , CloseDisc:%d", imagePath, static_cast<int>(closeDisc));
  // A non-zero closeDisc asks the library to close the disc after writing the image.
  const DWORD flags = closeDisc ? PRIMOSDK_WRITE_IMAGE_CLOSE : PRIMOSDK_WRITE_IMAGE;
  char ansi[kAnsiPathBytes] = {};
  // The library takes a list of units ended by a mark; this list holds only this unit.
  DWORD unitList[] = {m_Unit, PRIMOSDK_UNIT_LIST_END};
  // A path the buffer cannot hold is refused rather than cut to another file's name.
  DWORD code = PRIMOSDK_BADPARAM;
  // WideCharToMultiByte returns 0 when the buffer is too small, so a path longer than 1024 bytes
  // leaves the code at BADPARAM and nothing is written.
  if (imagePath && WideCharToMultiByte(CP_ACP, 0, imagePath, -1, ansi, kAnsiPathBytes, nullptr, nullptr) > 0)
    code = m_pWrapper->m_WriteOtherCDImage(m_hPrimo, unitList, ansi, flags, 0);
  if (code != PRIMOSDK_OK) {
    Log().Error(u"Burn Error : %d - \"%s\"", AsLong(code), PrimoSDKErrorName(code));
  } else {
    // The started event goes out only after the library has accepted the job.
    Progress({ZVODD_OPERATION_BURN_ISO}, ZVODD_PHASE_STARTED, 0, 0);
    const JobEnd end = RunJob({ZVODD_OPERATION_BURN_ISO, false, true, true, false}, unitList);
    code = end.Code();
    if (code == PRIMOSDK_OK) Log().Info(u"Burning complete");
    else if (code == PRIMOSDK_USERABORT) Log().Info(u"User Abort");
    else Log().Warning(u"Burn Error : %d - \"%s\"", AsLong(code), PrimoSDKErrorName(code));
  }
  Log().Info(u"Burn End : %d", AsLong(code));
  // A user abort ends in E_FAIL as well; only the logs tell it apart.
  if (code == PRIMOSDK_OK) return S_OK;
  Log().Error(u"DoBurnISOImage failed : %ld", AsLong(code));
  return E_FAIL;
}

HRESULT CZVSonicWriter::DoVerifyFile(const WCHAR* imagePath) {
  DWORD unitList[] = {m_Unit, PRIMOSDK_UNIT_LIST_END};
  ZVODDEventInfo info;
  // On success the job's amounts are reported only when non-zero; the sink's E_ABORT aborts the
  // job.
  DWORD code = m_pWrapper->m_VerifyOtherCDImage(m_hPrimo, unitList, imagePath, PRIMOSDK_VERIFY_IMAGE, 0);
  if (code == PRIMOSDK_OK) {
    Progress({ZVODD_VERIFY_FILE_PROGRESS}, ZVODD_PHASE_STARTED, 0, 0);
    code = RunJob({ZVODD_VERIFY_FILE_PROGRESS, false, false, false, false}, unitList).Code();
    info.phase = code == PRIMOSDK_OK ? ZVODD_PHASE_ENDED
                 : code == PRIMOSDK_USERABORT ? ZVODD_PHASE_ABORTED
                                              : ZVODD_PHASE_FAILED;
  } else {
    info.phase = ZVODD_PHASE_FAILED;
  }
  // The final event carries the library's code only for a failure, not for an abort.
  if (info.phase == ZVODD_PHASE_FAILED) info.code = AsLong(code);
  SendEvent(ZVODD_VERIFY_FILE_PROGRESS, info);
  return code == PRIMOSDK_OK ? S_OK : E_FAIL;
}

HRESULT CZVSonicWriter::DoFormatRW(LONG quick) {
  Log().Info(u"SonicWriter : DoFormatRW()");
  ZVODDEventInfo info;
  // A non-zero quick asks for a quick erase, zero for a full one.
  DWORD code = m_pWrapper->m_EraseMedium(m_hPrimo, &m_Unit, quick ? PRIMOSDK_ERASE_QUICK : PRIMOSDK_ERASE_FULL);
  if (code == PRIMOSDK_OK) {
    Progress({ZVODD_FORMAT_PROGRESS}, ZVODD_PHASE_STARTED, 0, 0);
    DWORD unit = m_Unit;
    // Progress goes out on every pass, and any answer of the sink other than S_OK aborts the
    // erase.
    code = RunJob({ZVODD_FORMAT_PROGRESS, true, false, false, true}, &unit).Code();
  }
  if (code == PRIMOSDK_OK) {
    info.phase = ZVODD_PHASE_ENDED;
    Log().Info(u"Formatting complete");
  } else if (code == PRIMOSDK_USERABORT) {
    info.phase = ZVODD_PHASE_ABORTED;
    Log().Info(u"User Abort");
  } else {
    info.phase = ZVODD_PHASE_FAILED;
    info.code = AsLong(code);
    Log().Warning(u"Formatting Error : %d - \"%s\"", AsLong(code), PrimoSDKErrorName(code));
  }
  // One final event is sent whatever the outcome, after any started and progress events.
  SendEvent(ZVODD_FORMAT_PROGRESS, info);
  return code == PRIMOSDK_OK ? S_OK : E_FAIL;
}

// ---- the burn on the fly

HRESULT CZVSonicWriter::DoBurnOnTheFly(const ZVPathList& sources, const ZVPathList& destinations,
                                       const CZVString& bootImage, const CZVString& volumeName) {
  // Source i goes to destination i; destinations beyond the number of sources are ignored.
  if (destinations.size() < sources.size()) return E_INVALIDARG;
  CZVString label = volumeName;
  if (label.empty()) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The date alone: a line end has no place in a volume name.
    label.Format(u"%4.4d/%2.2d/%2.2d", static_cast<int>(now.wYear), static_cast<int>(now.wMonth),
                 static_cast<int>(now.wDay));
  }
  OnTheFly taken;
  // Each later step runs only when every earlier one succeeded. An empty source list fails after
  // the preparation, and the close below still runs.
  BOOL ok = PrepareOnTheFly(label, bootImage, taken);
  if (!ok) Log().Warning(u"Prepare On The Fly Failed ");
  ok = ok && !sources.empty();
  for (std::size_t i = 0; ok && i < sources.size(); ++i) ok = AddSource(sources[i], destinations[i]);
  ok = ok && RunOnTheFlyBurn(taken);
  // What was taken is given back whatever happened: the drive must not stay blocked.
  if (!CloseOnTheFly(kReleaseHolder, taken)) {
    Log().Warning(u"Close On The Fly Failed ");
    ok = FALSE;
  }
  return ok ? S_OK : E_FAIL;
}

BOOL CZVSonicWriter::PrepareOnTheFly(const CZVString& volumeLabel, const CZVString& bootImage, OnTheFly& taken) {
  Log().Info(u" Begin PrepareOnTheFly");
  // Every call of the burn on the fly addresses the unit as m_DriveLetter, which is kept in
  // m_OnTheFlyUnit for the burn and the close.
  DWORD unit = m_DriveLetter;
  m_OnTheFlyUnit = unit;
  auto fail = [](const WCHAR* why) {
    Log().Info(u"%s", why);
    return FALSE;
  };
  // A drive spinning a disc up answers "not ready" for a while; one that stays so is given up.
  for (int tries = 1;; ++tries) {
    const DWORD code = m_pWrapper->m_UnitReady(m_hPrimo, &unit);
    if (code == PRIMOSDK_OK) break;
    const bool refused = code == PRIMOSDK_CMDSEQUENCE || code == PRIMOSDK_INTERR || code == PRIMOSDK_BADHANDLE ||
                         code == PRIMOSDK_BADUNIT;
    // At most 60 tries one second apart, about a minute. These four codes, or a cancel by the
    // user, end the wait at once.
    if (refused || tries >= kReadyTries || CheckUserCancel() == E_ABORT)
      return fail(u" End PrepareOnTheFly: PrimoSDK_UnitReady Failed ");
    Sleep(kPassMs);
  }
  DWORD status = 0;
  // Only a blank or appendable disc can take the burn.
  if (m_pWrapper->m_DiscInfoEx(m_hPrimo, &unit, PRIMOSDK_DISCINFO_ON_THE_FLY, &status, nullptr, nullptr, nullptr,
                               nullptr, nullptr) != PRIMOSDK_OK ||
      (status != PRIMOSDK_DISC_BLANK && status != PRIMOSDK_DISC_APPENDABLE))
    return fail(u" End PrepareOnTheFly: Problem ");
  // NOTREADY and BADPARAM fail. OK takes the block under this holder's name and records it. Any
  // other answer goes on without a block.
  const DWORD query = m_pWrapper->m_UnitVxBlock(m_hPrimo, &unit, PRIMOSDK_VX_QUERY, nullptr);
  if (query == PRIMOSDK_NOTREADY) return fail(u" End PrepareOnTheFly: Problem(Drive not Available) ");
  if (query == PRIMOSDK_BADPARAM) return fail(u" End PrepareOnTheFly: Problem(One or more Parameters is invalid ) ");
  if (query == PRIMOSDK_OK) {
    if (m_pWrapper->m_UnitVxBlock(m_hPrimo, &unit, PRIMOSDK_VX_TAKE, kOnTheFlyHolder) != PRIMOSDK_OK)
      return fail(u" End PrepareOnTheFly: Problem(Drive is Available but PB) ");
    taken.blocked = true;
  }
  // Each success from here on is recorded in taken, so CloseOnTheFly undoes it even when a later
  // step here fails.
  if (m_pWrapper->m_UnitAIN(m_hPrimo, &unit, PRIMOSDK_AIN_OFF) != PRIMOSDK_OK)
    return fail(u" End PrepareOnTheFly: Problem in PrimoSDK_UnitAIN");
  taken.ainOff = true;
  DWORD unitList[] = {unit, PRIMOSDK_UNIT_LIST_END};
  if (m_pWrapper->m_NewImage(m_hPrimo, unitList, volumeLabel.c_str(), 0, PRIMOSDK_IMAGE_AREA, 0, u"") != PRIMOSDK_OK)
    return fail(u" End PrepareOnTheFly: Problem in PrimoSDK_NewImage");
  taken.imageOpen = true;
  // A boot entry is added only when a boot image was given.
  if (!bootImage.empty() && m_pWrapper->m_AddBootable(m_hPrimo, bootImage.c_str(), PRIMOSDK_BOOTABLE) != PRIMOSDK_OK)
    return fail(u" End PrepareOnTheFly: Problem in PrimoSDK_AddBootable");
  // The disc is asked again once the image is set up; only the answer code counts here.
  if (m_pWrapper->m_DiscInfoEx(m_hPrimo, &unit, PRIMOSDK_DISCINFO_ON_THE_FLY, &status, nullptr, nullptr, nullptr,
                               nullptr, nullptr) != PRIMOSDK_OK)
    return fail(u" End PrepareOnTheFly: Problem in PrimoSDK_DiscInfoEx");
  Log().Info(u" End PrepareOnTheFly");
  return TRUE;
}

namespace {

// "\a\b" for a destination "a\b\", "\a\b" or "\\a\b"; empty for the root.
CZVString ImageFolder(const CZVString& destination) {
  // Slashes become backslashes, and a backslash at the start or after another one is dropped.
  // "a/b\" goes "\a", "\a\", "\a\b", "\a\b\", and the loop below removes the trailing separator.
  CZVString folder;
  for (std::size_t i = 0; i < destination.size(); ++i) {
    const WCHAR c = destination[i] == u'/' ? u'\\' : destination[i];
    if (c == u'\\' && (folder.empty() || folder.back() == u'\\')) continue;
    if (folder.empty()) folder += u'\\';
    folder += c;
  }
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  return folder;
}

// The last component of a path on the computer.
CZVString LastName(CZVString path) {
  while (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
  // Trailing separators are stripped first, so "D:\docs\" gives "docs" and "C:\x\a.iso" gives
  // "a.iso".
  const auto cut = path.find_last_of(u"\\/:");
  return cut == CZVString::npos ? path : CZVString(path.substr(cut + 1));
}

}  // namespace

// A file goes into its destination folder under its own name; a folder becomes its destination
// folder, with its whole content (at the root for the root), as the image build puts them.
BOOL CZVSonicWriter::AddSource(const CZVString& source, const CZVString& destination) {
  // For example, source "C:\x\a.txt" with destination "docs" gives the folder "\docs" and the
  // image file "\docs\a.txt".
  const CZVString folder = ImageFolder(destination);
  const DWORD attributes = GetFileAttributesW(source.c_str());
  // A source whose attributes cannot be read fails the whole burn before anything is added.
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    Log().Info(u"AddFiles End : Error in  PrimoSDK_AddFile");
    return FALSE;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return CreateFolder(folder) && AddFiles(folder + u"\\" + LastName(source), source);
  if (folder.empty()) return AddFolderContent(folder, source);
  // The parent chain is made first; for "\a\b" that is "\a", and for "\a" the parent is empty, so
  // no folder is made. Then the folder entry itself is added, and then its content.
  return CreateFolder(folder.substr(0, folder.rfind(u'\\'))) && AddFiles(folder, source) &&
         AddFolderContent(folder, source);
}

BOOL CZVSonicWriter::CreateFolder(const CZVString& imageFolder) {
  Log().Info(u" Begin CreateFolder");
  // Every folder on the way, shortest first; the root needs none.
  for (std::size_t at = 1; at <= imageFolder.size(); ++at) {
    if (at < imageFolder.size() && imageFolder[at] != u'\\') continue;
    const CZVString path = imageFolder.substr(0, at);
    if (m_pWrapper->m_AddFolder(m_hPrimo, path.c_str()) != PRIMOSDK_OK) {
      Log().Info(u" End CreateFolder : Problem");
      return FALSE;
    }
  }
  Log().Info(u" End CreateFolder : OK");
  return TRUE;
}

BOOL CZVSonicWriter::AddFiles(const CZVString& imagePath, const CZVString& source) {
  Log().Info(u"AddFiles start");
  const DWORD attributes = GetFileAttributesW(source.c_str());
  // A source whose attributes cannot be read is taken for a file.
  const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  const DWORD code = folder ? m_pWrapper->m_AddFolder(m_hPrimo, imagePath.c_str())
                            : m_pWrapper->m_AddFile(m_hPrimo, imagePath.c_str(), source.c_str());
  if (code == PRIMOSDK_OK) return TRUE;
  Log().Info(u"AddFiles End : Error in  PrimoSDK_AddFile");
  return FALSE;
}

BOOL CZVSonicWriter::AddFolderContent(const CZVString& imageFolder, const CZVString& sourceFolder) {
  WIN32_FIND_DATAW found;
  const CZVString pattern = sourceFolder + u"\\*";
  HANDLE find = FindFirstFileW(pattern.c_str(), &found);
  // The search fails with ERROR_FILE_NOT_FOUND when nothing matches, and that counts as success;
  // any other error fails.
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty folder
  BOOL ok = TRUE;
  do {
    const CZVString name(found.cFileName);
    if (name == u"." || name == u"..") continue;
    const CZVString imagePath = imageFolder + u"\\" + name;
    const CZVString sourcePath = sourceFolder + u"\\" + name;
    ok = AddFiles(imagePath, sourcePath);
    // Subfolders are walked depth first, each right after its own entry is added.
    if (ok && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ok = AddFolderContent(imagePath, sourcePath);
  } while (ok && FindNextFileW(find, &found));
  FindClose(find);
  return ok;
}

BOOL CZVSonicWriter::RunOnTheFlyBurn(OnTheFly& taken) {
  Log().Info(u"Burn Start");
  DWORD size = 0;
  if (m_pWrapper->m_WriteImage(m_hPrimo, PRIMOSDK_WRITE_ON_THE_FLY, PRIMOSDK_MAX_SPEED, &size) != PRIMOSDK_OK) {
    Log().Info(u"Burn End : Error in  PrimoSDK_WriteImage");
    return FALSE;
  }
  // Set only once the library has accepted the write, so the close ends the on-the-fly mode only
  // after a burn that started.
  taken.burnt = true;
  Progress({ZVODD_OPERATION_BURN_ISO}, ZVODD_PHASE_STARTED, 0, 0);
  DWORD unitList[] = {m_OnTheFlyUnit, PRIMOSDK_UNIT_LIST_END};
  const JobEnd end = RunJob({ZVODD_OPERATION_BURN_ISO, false, true, true, false}, unitList);
  DWORD unit = m_OnTheFlyUnit, status = 0, sectors = 0;
  ULONGLONG current = 0;
  m_pWrapper->m_UnitReady(m_hPrimo, &unit);
  // The ended event carries the used sectors times 2048, so 1000 sectors give 2,048,000 bytes; a
  // failed query leaves 0.
  if (m_pWrapper->m_DiscInfoEx(m_hPrimo, &unit, PRIMOSDK_DISCINFO_ON_THE_FLY, &status, nullptr, nullptr, nullptr,
                               nullptr, &sectors) == PRIMOSDK_OK)
    current = static_cast<ULONGLONG>(sectors) * kSectorBytes;
  Progress({ZVODD_OPERATION_BURN_ISO}, ZVODD_PHASE_ENDED, current, 0);
  Log().Info(u"Burn End : %d", AsLong(end.Code()));
  // The unit status that CloseOnTheFly asks first tells a failed burn too; the job's own end
  // counts as well, so that no answer of the library turns a failed burn into a success.
  return end.Code() == PRIMOSDK_OK;
}

BOOL CZVSonicWriter::CloseOnTheFly(const char* holder, const OnTheFly& taken) {
  Log().Info(u" Begin CloseOnTheFly");
  DWORD unit = m_OnTheFlyUnit;
  BOOL ok = TRUE;
  // A failed step clears ok but does not stop the steps after it.
  auto step = [&](bool due, DWORD code, const WCHAR* why) {
    if (!due || code == PRIMOSDK_OK) return;
    Log().Info(u"%s", why);
    ok = FALSE;
  };
  // Each step runs when its counterpart ran, also after an earlier failure.
  if (taken.burnt) {
    step(true, m_pWrapper->m_UnitStatus(m_hPrimo, &unit, nullptr, nullptr, nullptr, nullptr),
         u" End CloseOnTheFly : Problem in PrimoSDK_UnitStatus");
    step(true, m_pWrapper->m_MoveMedium(m_hPrimo, &unit, PRIMOSDK_END_ON_THE_FLY),
         u" End CloseOnTheFly : Problem in PrimoSDK_MoveMedium");
  }
  if (taken.imageOpen)
    step(true, m_pWrapper->m_CloseImage(m_hPrimo), u" End CloseOnTheFly : Problem in PrimoSDK_CloseImage");
  if (taken.ainOff)
    step(true, m_pWrapper->m_UnitAIN(m_hPrimo, &unit, PRIMOSDK_AIN_ON), u" End CloseOnTheFly : Problem in PrimoSDK_UnitAIN");
  if (taken.blocked)
    step(true, m_pWrapper->m_UnitVxBlock(m_hPrimo, &unit, PRIMOSDK_VX_RELEASE, holder),
         u" End CloseOnTheFly : Problem in PrimoSDK_UnitVxBlock");
  if (ok) Log().Info(u" End CloseOnTheFly");
  return ok;
}

}  // namespace zvlib
