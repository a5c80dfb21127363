// The optical target: the drive description from its writer, the judgement of inserted discs, the
// burn and verification flows through the writer with their simulations, and the writer's events
// turned into the copy engine's notifications.
#include "filecopier/targets/ZVODDDevice.h"

#include <set>

#include "filecopier/FCUtils.h"
#include "filecopier/TmpFolderFinder.h"
#include "filecopier/fcresults.h"
#include "filecopier/fctexts.h"
#include "filecopier/mediakinds.h"
#include "foundation/ZVLog.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/files.h"

namespace zvfilecopier {

namespace {

using zvlib::CZVWriter;


zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

HRESULT Traced(HRESULT hr) { return Log().Exiting(static_cast<int>(hr)); }

// The burn mode in which the writer does nothing: build and burn are both simulated.
constexpr zvlib::ZVODDBurnMode kBurnModeNothing = static_cast<zvlib::ZVODDBurnMode>(4);
constexpr DWORD kMediaRewritableBit = 0x1;
constexpr int kCopyModeIso = 0;
constexpr int kCopyModeOnTheFly = 1;
constexpr int kCopyModeIsoFile = 2;
constexpr int kVerifModeCrc = 1;
constexpr ULONGLONG kBytesPerMB = 1048576;

zvlib::ZVPathList PathList(const PathVector& paths) { return zvlib::ZVPathList(paths.begin(), paths.end()); }

// The first file of the sources that cannot be opened as the image builder opens it (read, shared
// for reading only), with the system's error: a file another program holds without sharing it so.
// 0 when every file opens.
DWORD FindUnreadableFile(const PathVector& inSources, wstring16& outFile) {
  for (const wstring16& source : inSources) {
    const DWORD attributes = GetFileAttributesW(source.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;  // the change detection's and the builder's to say
    std::set<wstring16> files;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) FCUtils::ListFilesBelow(source, files);
    else files.insert(source);
    for (const wstring16& file : files) {
      HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        continue;
      }
      const DWORD error = GetLastError();
      // Gone since it was listed: the copy engine names what went once the disc is written.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;
      outFile = file;
      return error ? error : ERROR_ACCESS_DENIED;
    }
  }
  return 0;
}

// The lists without `inFile`: a folder source that holds it gives way to its entries, down to the
// file's own folder, each with the destination the burn gives it below the folder's (a folder's
// destination is where its content goes; a file lands in its destination).
void LeaveOut(const wstring16& inFile, PathVector& ioSources, PathVector& ioDestinations) {
  for (std::size_t i = 0; i < ioSources.size(); ++i) {
    const wstring16 source = ioSources[i];
    const wstring16 destination = ioDestinations[i];
    const wstring16 prefix = source.ends_with(u'\\') ? source : source + u'\\';
    if (source != inFile && !inFile.starts_with(prefix)) continue;
    ioSources.erase(ioSources.begin() + static_cast<std::ptrdiff_t>(i));
    ioDestinations.erase(ioDestinations.begin() + static_cast<std::ptrdiff_t>(i));
    if (source == inFile) return;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((prefix + u"*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const wstring16 name = data.cFileName;
        if (name == u"." || name == u"..") continue;
        const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        ioSources.push_back(prefix + name);
        ioDestinations.push_back(!folder ? destination
                                 : destination.ends_with(u'\\') ? destination + name
                                                                  : destination + u'\\' + name);
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    LeaveOut(inFile, ioSources, ioDestinations);
    return;
  }
}

}  // namespace

ZVODDDevice::ZVODDDevice(const FCConfig* inConfig) : m_pConfig(inConfig) {
  m_Info.m_Type = DEVICE_TYPE_OPTICAL_DEVICE;
}

ZVODDDevice::~ZVODDDevice() {
  try {
    UnlockDrive();
    if (CZVWriter* writer = Writer()) writer->SetCallBack(nullptr);
  } catch (...) {
  }
}

CZVWriter* ZVODDDevice::Writer() {
  if (!m_ppODDManager || !*m_ppODDManager) return nullptr;
  CZVWriter* writer = (*m_ppODDManager)->GetWriterFromLetter(m_Info.m_DeviceLetter, nullptr);
  if (writer) writer->SetCallBack(this);
  return writer;
}

void ZVODDDevice::ClearValidatedMedia() {
  m_ValidatedMediaType = 0;
  m_ValidatedAvailableSpace = 0;
}

void ZVODDDevice::Notify(FCEventEnum inEvent, ProgressSubtypeEnum inStatus) {
  if (m_Observer) m_Observer->NotifyUser(inEvent, inStatus);
}

// ---- source interface

HRESULT ZVODDDevice::MapSourcePath(const wstring16& in, wstring16& out) {
  out = in;
  return S_OK;
}

HRESULT ZVODDDevice::GetSourceSize(const wstring16& inPath, LONGLONG& outSize) {
  return MeasureSource(inPath, outSize);
}

HRESULT ZVODDDevice::CheckAccess() {
  Log().Entering(fctexts::kODDCheckAccess);
  return Traced(S_OK);
}

HRESULT ZVODDDevice::SetDeviceParameter(int, const GenericParam&) {
  Log().Entering(fctexts::kODDSetDeviceParameter);
  return Traced(S_OK);
}

HRESULT ZVODDDevice::GetDeviceParameter(int, GenericParam&) {
  Log().Entering(fctexts::kODDGetDeviceParameter);
  return Traced(S_OK);
}

void ZVODDDevice::DescribeNoDisc() {
  m_Info.m_IsValid = false;
  m_Info.m_AvailableSpace = 0;
  m_Info.m_Capacity = 0;
  m_Info.m_MediaStatus = 0;
  m_Info.m_LoadedMediaType = 0;
  m_Info.m_LoadedMediaText = fctexts::kNoDisk;
}

HRESULT ZVODDDevice::RefreshInfo() {
  Log().Entering(fctexts::kODDRefreshInfo);
  CZVWriter* writer = Writer();
  if (!writer) return Traced(E_FAIL);
  m_Info.m_SupportedMedia = writer->GetSupportedMedia();
  if (FAILED(writer->IsMediaIn())) {
    Log().Info(fctexts::kODDNoMedia);
    DescribeNoDisc();
    return Traced(S_OK);
  }
  zvlib::ZVODDMediaInfo media;
  if (FAILED(writer->GetMediaInfo(&media))) {
    Log().Info(fctexts::kODDGetMediaInfoFailed);
    DescribeNoDisc();
    return Traced(S_OK);
  }
  const DWORD type = static_cast<DWORD>(media.type);
  Log().Info(fctexts::kODDMediaType, type);
  LONGLONG sizeMB = 0;
  wstring16 label;
  DWORD flag = 0;
  if (FAILED(GetMediaSizeForType(sizeMB, label, flag, m_pConfig, type))) {
    Log().Error(fctexts::kODDMediaKindFailed, type);
    Log().Info(fctexts::kODDMediaKind, type, label, static_cast<int>(sizeMB));
    Sleep(kMediaKindRetryMs);
    GetMediaSizeForType(sizeMB, label, flag, m_pConfig, type);
  }
  // A disc holds what its engine says it holds (a CD-R 702 MB, a DVD+R 4482 MB, a small simulated
  // one less): the kind's usual size only stands in when the engine cannot tell.
  if (media.capacityBytes > 0) sizeMB = static_cast<LONGLONG>(media.capacityBytes / kBytesPerMB);
  const DWORD status = static_cast<DWORD>(media.status);
  m_Info.m_AvailableSpace = status == kStatusBlank ? sizeMB : -1;
  m_Info.m_Capacity = sizeMB;
  m_Info.m_MediaStatus = status;
  m_Info.m_LoadedMediaType = type;
  m_Info.m_LoadedMediaText = label;
  m_Info.m_IsValid = status == kStatusBlank || status == kStatusRewritableWithData;
  Log().Info(fctexts::kODDDeviceInfo, static_cast<int>(m_Info.m_SupportedMedia), m_Info.m_IsValid ? 1 : 0,
             static_cast<int>(m_Info.m_AvailableSpace), static_cast<int>(m_Info.m_Capacity),
             static_cast<int>(m_Info.m_LoadedMediaType), m_Info.m_LoadedMediaText);
  return Traced(S_OK);
}

HRESULT ZVODDDevice::WaitMedia(zvlib::ZVODDMediaInfo* outInfo) {
  Log().Entering(fctexts::kODDWaitMedia);
  CZVWriter* writer = Writer();
  if (!writer) return Traced(E_FAIL);
  return Traced(writer->WaitMedia(outInfo));
}

HRESULT ZVODDDevice::ForceState(LONG inId) {
  CZVWriter* writer = Writer();
  if (!writer) return E_FAIL;
  return writer->ForceOperationState(inId);
}

HRESULT ZVODDDevice::ForceIdleState() {
  Log().Entering(fctexts::kODDForceIdleState);
  return Traced(ForceState(CZVWriter::OPERATION_STATE_IDLE));
}

HRESULT ZVODDDevice::ForceBurntState() {
  Log().Entering(fctexts::kODDForceBurntState);
  return Traced(ForceState(CZVWriter::OPERATION_STATE_BURNT));
}

HRESULT ZVODDDevice::SetIsoTmpPath(const wstring16& inFolder) {
  Log().Entering(fctexts::kODDSetIsoTmpPath, inFolder);
  CZVWriter* writer = Writer();
  if (!writer) return Traced(E_FAIL);
  writer->SetTempFolder(zvlib::CZVString(inFolder));
  return Traced(S_OK);
}

// ---- drive and tray

HRESULT ZVODDDevice::OpenTray() {
  Log().Entering(fctexts::kODDOpenTray);
  CZVWriter* writer = Writer();
  return Traced(writer ? writer->OpenTray() : E_FAIL);
}

HRESULT ZVODDDevice::CloseTray() {
  Log().Entering(fctexts::kODDCloseTray);
  CZVWriter* writer = Writer();
  return Traced(writer ? writer->CloseTray() : E_FAIL);
}

HRESULT ZVODDDevice::LockDrive() {
  Log().Entering(fctexts::kODDLockDrive);
  CZVWriter* writer = Writer();
  if (!writer) return Traced(E_FAIL);
  return Traced(FAILED(writer->LockTray()) ? E_FAIL : S_OK);
}

HRESULT ZVODDDevice::UnlockDrive() {
  CZVWriter* writer = Writer();
  if (!writer) return E_FAIL;
  // The writer may hold more than one lock of ours.
  for (int i = 0; i < 3; ++i) writer->UnlockTray();
  return S_OK;
}

HRESULT ZVODDDevice::UnlockDriveOnce(CZVWriter* writer) {
  Log().Entering(fctexts::kODDUnlockDrive);
  return Traced(FAILED(writer->UnlockTray()) ? E_FAIL : S_OK);
}

HRESULT ZVODDDevice::SetCancel(bool inCancel) {
  CZVWriter* writer = Writer();
  if (!writer) {
    Log().Error(fctexts::kODDSetCancelNoWriter, static_cast<const void*>(writer));
    return E_FAIL;
  }
  return inCancel ? writer->UserCancel() : writer->SetUserCancel(false);
}

// ---- preparing and judging media

HRESULT ZVODDDevice::SetBootable(bool inMustBeBootable, const wstring16& inPath, bool inFirstMediaOnly, bool, bool) {
  Log().Entering(fctexts::kODDSetBootable, inMustBeBootable ? 1 : 0, inPath);
  if (!inMustBeBootable) {
    m_bBootable = false;
    m_BootPath.clear();
    return Traced(S_OK);
  }
  if (inPath.empty()) {
    Log().Info(fctexts::kODDBootPathEmpty);
    return Traced(E_INVALIDARG);
  }
  if (!FCUtils::FileExists(inPath)) {
    Log().Info(fctexts::kODDBootPathMissing, inPath);
    return Traced(ERROR_BOOT_IMAGE_MISSING);
  }
  m_bBootable = true;
  m_BootPath = inPath;
  m_bFirstMediaOnly = inFirstMediaOnly;
  return Traced(S_OK);
}

HRESULT ZVODDDevice::Prepare() {
  Log().Entering(fctexts::kODDPrepare);
  if (!Writer()) return Traced(E_FAIL);
  if (m_Info.m_MediaStatus != kStatusRewritableWithData) return Traced(S_OK);
  if (!m_Observer) return Traced(E_FAIL);
  bool erase = false;
  m_Observer->RWDiscWillBeFormatted(erase);
  // A client that does not want the disc erased ends the copy; the disc keeps its data.
  return Traced(erase ? S_OK : CANCELED_BY_USER);
}

bool ZVODDDevice::IsLoadedMediumErasable() { return (m_Info.m_LoadedMediaType & kMediaRewritable) != 0; }

HRESULT ZVODDDevice::EraseMedium() {
  Log().Entering(fctexts::kODDEraseMedium);
  CZVWriter* writer = Writer();
  if (!writer) return Traced(E_FAIL);
  writer->ForceOperationState(CZVWriter::OPERATION_STATE_IDLE);
  const HRESULT hr = writer->FormatRW(1);
  RefreshInfo();
  return Traced(hr);
}

HRESULT ZVODDDevice::Validate() {
  Log().Entering(fctexts::kODDValidate);
  if (FAILED(RefreshInfo())) return Traced(E_FAIL);
  // Every disc must hold a medium of the plan (a written rewritable one once erased): one too small
  // is refused before anything is written on it, a larger one serves.
  if (m_PlannedMediumMB > 0 && m_Info.m_Capacity < m_PlannedMediumMB) {
    Log().Info(fctexts::kODDDiscTooSmall, static_cast<int>(m_Info.m_Capacity), static_cast<int>(m_PlannedMediumMB));
    return Traced(E_FAIL);
  }
  // Every medium of a copy must be of the first one's kind (a CD-RW where the copy began on a
  // CD-R is not the medium it asks for, whatever its room), and blank when the first was: a disc
  // that holds data (no room available) serves only a copy that began on such a disc.
  if (m_ValidatedMediaType != 0)
    return Traced(m_Info.m_LoadedMediaType == m_ValidatedMediaType &&
                          (m_Info.m_AvailableSpace >= 0 || m_ValidatedAvailableSpace < 0)
                      ? S_OK
                      : E_FAIL);
  if ((m_Info.m_LoadedMediaType & m_AcceptedMedia) == 0) return Traced(E_FAIL);
  m_ValidatedMediaType = m_Info.m_LoadedMediaType;
  m_ValidatedAvailableSpace = m_Info.m_AvailableSpace;
  return Traced(S_OK);
}

HRESULT ZVODDDevice::WaitForMedia(int inAcceptedMedia, bool inAllowRewritable, int* outMediaType,
                                  int* outMediaStatus) {
  CZVWriter* writer = Writer();
  if (!writer) return E_FAIL;
  if (FAILED(writer->IsMediaIn())) Notify(FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_START);
  zvlib::ZVODDMediaInfo media;
  const HRESULT r = writer->WaitMedia(&media);
  const DWORD type = static_cast<DWORD>(media.type);
  const DWORD status = static_cast<DWORD>(media.status);
  const bool usable = (type & static_cast<DWORD>(inAcceptedMedia)) != 0 &&
                      (status == kStatusBlank || status == kStatusRewritableWithData);
  const bool allowed = usable && (inAllowRewritable || (type & kMediaRewritableBit) == 0);
  if (SUCCEEDED(r) && allowed) Notify(FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_END);
  else writer->OpenTray();
  RefreshInfo();
  if (outMediaType) *outMediaType = media.type;
  if (outMediaStatus) *outMediaStatus = media.status;
  if (status == kStatusUnexpected) return E_UNEXPECTED;
  if (r == E_ABORT) return E_ABORT;
  // A disc refused and ejected is never an accepted one.
  return allowed ? S_OK : E_INVALIDARG;
}

// ---- simulation

void ZVODDDevice::Simulate(zvlib::ZVODDEventEnum inCode, zvlib::ZVODDEventPhase inPhase, ULONGLONG inCurrent) {
  zvlib::ZVODDEventInfo info;
  info.phase = inPhase;
  info.current = inCurrent;
  info.total = 100;
  OnEvent(inCode, &info);
}

void ZVODDDevice::SimulateSteps(zvlib::ZVODDEventEnum inCode, zvlib::ZVODDEventPhase inLastPhase) {
  for (ULONGLONG current = 0; current < 100; current += 10) {
    Simulate(inCode, zvlib::ZVODD_PHASE_PROGRESS, current);
    Sleep(kFakeStepMs);
  }
  Simulate(inCode, inLastPhase, 100);
  Sleep(kFakeStepMs);
}

// ---- burning and verifying

HRESULT ZVODDDevice::Copy(const PathVector& inSources, const PathVector& inDestinations, SkippedFiles& ioSkipped,
                          int inCopyMode, const wstring16& inVolumeName, const wstring16& inCopyText, bool) {
  Log().Entering(fctexts::kODDCopy);
  CZVWriter* writer = Writer();
  if (!writer) return Traced(E_FAIL);
  const FCFakeSwitches& fakes = Fakes();
  if (fakes.FakeBuild == 1) {
    Log().Info(fctexts::kODDFakeBuild);
    Simulate(zvlib::ZVODD_OPERATION_BURN_FILES, zvlib::ZVODD_PHASE_STARTED);
    if (inCopyMode == kCopyModeIso) {
      Simulate(zvlib::ZVODD_OPERATION_BUILD_ISO, zvlib::ZVODD_PHASE_STARTED);
      SimulateSteps(zvlib::ZVODD_OPERATION_BUILD_ISO, zvlib::ZVODD_PHASE_PROGRESS);
      Simulate(zvlib::ZVODD_OPERATION_BUILD_ISO, zvlib::ZVODD_PHASE_ENDED);
    }
  } else if (fakes.FakeFailBurn == 1) {
    Log().Info(fctexts::kFakeFailBurnLine);
    writer->ForceOperationState(CZVWriter::OPERATION_STATE_BURNING_FAILED);
    return Traced(E_FAIL);
  }

  // A source folder that cannot be listed would be burnt as an empty one: it fails the medium, and
  // the client hears which folder, as for a file that cannot be read.
  for (const wstring16& source : inSources) {
    const DWORD attributes = GetFileAttributesW(source.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    for (;;) {
      wstring16 unlistable;
      const DWORD error = FCUtils::FindUnlistableFolder(source, unlistable);
      if (error == 0) break;
      Log().Error(fctexts::kListFolderFailed, unlistable, error);
      bool retry = false;
      bool skip = false;
      if (m_Observer) m_Observer->CopyError(unlistable, error, retry, skip);
      if (!retry) return Traced(HRESULT_FROM_WIN32(error));
    }
  }

  // A file another program holds would fail the burn unnamed, and again on a retry: it is named
  // before the image is built and settled as on a disk, retried, left off the disc or the copy
  // stopped.
  PathVector sources = inSources;
  PathVector destinations = inDestinations;
  // Files left off while an earlier disc of this medium was written stay off this one.
  for (const wstring16& file : ioSkipped) LeaveOut(file, sources, destinations);
  if (inCopyMode != kCopyModeIsoFile) {
    for (;;) {
      wstring16 file;
      const DWORD error = FindUnreadableFile(sources, file);
      if (error == 0) break;
      Log().Error(fctexts::kCannotReadSourceFile, file, error);
      bool retry = false;
      bool skip = false;
      if (m_Observer) m_Observer->CopyError(file, error, retry, skip);
      if (retry) continue;
      if (!skip) return Traced(m_Observer ? CANCELED_BY_USER : HRESULT_FROM_WIN32(error));
      ioSkipped.insert(file);
      LeaveOut(file, sources, destinations);
    }
  }

  wstring16 folder = inCopyText;
  if (folder.empty()) {
    if (!m_ppTmpFolderFinder || !*m_ppTmpFolderFinder) return Traced(ERROR_NO_TMP_FOLDER_FINDER);
    if (!(*m_ppTmpFolderFinder)->FindTmpFolder(static_cast<ULONGLONG>(m_MediaSizeMB), folder))
      return Traced(ERROR_NO_TEMP_FOLDER);
  }
  writer->SetUserCancel(false);
  SetIsoTmpPath(folder);

  switch (inCopyMode) {
    case kCopyModeOnTheFly:
      if (SUCCEEDED(writer->IsBurnOnTheFlyAvailable())) {
        Log().Info(fctexts::kODDModeOnTheFly);
        writer->SetBurnMode(zvlib::BURN_MODE_ON_THE_FLY);
      } else {
        Log().Info(fctexts::kODDModeIso);
        if (folder.empty()) return Traced(ERROR_NO_TEMP_FOLDER);
        SetIsoTmpPath(folder);
        writer->SetBurnMode(zvlib::BURN_MODE_BUILD_AND_BURN_ISO);
      }
      break;
    case kCopyModeIso: {
      Log().Info(fctexts::kODDModeIso);
      if (folder.empty()) return Traced(ERROR_NO_TEMP_FOLDER);
      SetIsoTmpPath(folder);
      const bool buildSimulated = fakes.FakeBuild == 1 || fakes.FakeFailBuild == 1;
      const bool burnSimulated = fakes.FakeBurn == 1 || fakes.FakeFailBurn == 1;
      writer->SetBurnMode(buildSimulated && burnSimulated ? kBurnModeNothing
                          : buildSimulated                ? zvlib::BURN_MODE_BURN_EXISTING_ISO
                          : burnSimulated                 ? zvlib::BURN_MODE_BUILD_ISO_ONLY
                                                          : zvlib::BURN_MODE_BUILD_AND_BURN_ISO);
      writer->SetFlags(false);
      writer->m_IsoName = inVolumeName;
      break;
    }
    case kCopyModeIsoFile:
      Log().Info(fctexts::kODDModeIsoFile);
      if (inSources.empty()) return Traced(E_INVALIDARG);
      return Traced(writer->BurnISOImage(inSources.front().c_str(), 1));
    default:
      return Traced(E_FAIL);
  }

  const bool withBoot = !m_BootPath.empty() && (!m_bFirstMediaOnly || m_CurrentMediaNumber == 1);
  const wstring16 bootImage = withBoot ? m_BootPath : wstring16();
  Log().Info(fctexts::kODDBootPath, bootImage);
  HRESULT r = writer->BurnFiles(PathList(sources), PathList(destinations), zvlib::CZVString(bootImage),
                                zvlib::CZVString(inVolumeName));
  if (fakes.FakeBurn == 1) {
    Log().Info(fctexts::kFakeBurnLine);
    Simulate(zvlib::ZVODD_OPERATION_BURN_ISO, zvlib::ZVODD_PHASE_STARTED);
    SimulateSteps(zvlib::ZVODD_BURN_PROGRESS, zvlib::ZVODD_PHASE_FINISHING);
    Simulate(zvlib::ZVODD_OPERATION_BURN_ISO, zvlib::ZVODD_PHASE_ENDED);
    Simulate(zvlib::ZVODD_OPERATION_BURN_FILES, zvlib::ZVODD_PHASE_ENDED);
    ForceBurntState();
    r = S_OK;
  } else if (fakes.FakeFailBurn == 1) {
    Log().Info(fctexts::kFakeFailBurnLine);
    writer->ForceOperationState(CZVWriter::OPERATION_STATE_BURNING_FAILED);
    r = E_FAIL;
  }
  return Traced(r);
}

HRESULT ZVODDDevice::Verify(const PathVector& inSources, const PathVector& inDestinations, SkippedFiles& ioSkipped,
                            int inVerifMode) {
  Log().Entering(fctexts::kODDVerify);
  CZVWriter* writer = Writer();
  if (!writer) {
    Log().Info(fctexts::kODDNoWriter);
    return Traced(E_FAIL);
  }
  const FCFakeSwitches& fakes = Fakes();
  if (fakes.FakeVerify == 1) {
    Log().Info(fctexts::kFakeVerifyLine);
    Simulate(zvlib::ZVODD_OPERATION_VERIFY_MEDIA, zvlib::ZVODD_PHASE_STARTED);
    SimulateSteps(zvlib::ZVODD_OPERATION_VERIFY_MEDIA, zvlib::ZVODD_PHASE_PROGRESS);
    Simulate(zvlib::ZVODD_OPERATION_VERIFY_MEDIA, zvlib::ZVODD_PHASE_ENDED);
    writer->ForceOperationState(CZVWriter::OPERATION_STATE_IDLE);
    return Traced(S_OK);
  }
  if (fakes.FakeFailVerify == 1) {
    Log().Info(fctexts::kFakeFailVerifyLine);
    writer->ForceOperationState(CZVWriter::OPERATION_STATE_VERIFYING_FAILED);
    return Traced(E_FAIL);
  }
  // The verifier looks for a folder's content where the burn put it: under the folder's own
  // destination, so it gets the lists of the burn, without the files left off the disc.
  PathVector burntSources = inSources;
  PathVector burntDestinations = inDestinations;
  for (const wstring16& file : ioSkipped) LeaveOut(file, burntSources, burntDestinations);
  const zvlib::ZVPathList destinations = PathList(burntDestinations);
  if (inVerifMode != kVerifModeCrc) return Traced(E_INVALIDARG);
  const zvlib::ZVPathList sources = PathList(burntSources);
  const HRESULT r = writer->VerifyMedia(sources, destinations);
  if (SUCCEEDED(r)) return Traced(S_OK);

  Log().Step(fctexts::kODDFirstVerifFailed, static_cast<DWORD>(r));
  Log().Step(fctexts::kODDStepUnlockDrive);
  UnlockDriveOnce(writer);
  Log().Step(fctexts::kODDStepOpenTray);
  OpenTray();
  CloseTray();
  Log().Step(fctexts::kODDStepQueryUser);
  if (!m_Observer) {
    Log().Info(fctexts::kODDNoObserver);
    return Traced(E_FAIL);
  }
  bool skip = false;
  m_Observer->UserMustCloseTray(skip);
  if (skip) {
    Log().Info(fctexts::kODDSkipVerif);
    return Traced(S_OK);
  }
  Log().Info(fctexts::kODDRetryVerif);
  ForceIdleState();
  CloseTray();
  zvlib::ZVODDMediaInfo media;
  if (FAILED(WaitMedia(&media))) return Traced(E_FAIL);
  LockDrive();
  ForceBurntState();
  return Traced(writer->VerifyMedia(sources, destinations));
}

// ---- the writer's events

HRESULT ZVODDDevice::OnEvent(zvlib::ZVODDEventEnum inCode, zvlib::ZVODDEventInfo* inInfo) {
  if (!m_Observer || !inInfo) return E_FAIL;
  FCObserver& o = *m_Observer;
  const LONG phase = inInfo->phase;
  const auto status = static_cast<ProgressSubtypeEnum>(phase >= 0 && phase <= 6 ? phase : 0);
  const auto T = static_cast<ULONGLONG>(m_MediaSizeMB);
  const int p = inInfo->total ? static_cast<int>(inInfo->current * 100 / inInfo->total) : 0;
  // The done amount as the client has always seen it: the percentage scaled by a single-precision 0.01.
  const auto d = static_cast<ULONGLONG>(static_cast<double>(p) * static_cast<double>(0.01f) * static_cast<double>(T));
  using namespace zvlib;
  switch (inCode) {
    case ZVODD_TRAY_OPEN:
    case ZVODD_TRAY_CLOSE:
    case ZVODD_TRAY_LOCK:
    case ZVODD_TRAY_UNLOCK:
      o.NotifyUser(static_cast<FCEventEnum>(FC_EVENT_ZVODD_TRAY_OPEN + (inCode - ZVODD_TRAY_OPEN)), status);
      break;
    case ZVODD_OPERATION_BUILD_ISO:
      if (phase == ZVODD_PHASE_STARTED) {
        o.NotifyUser(FC_EVENT_ZVODD_OPERATION_BUILD_ISO, status);
        o.ProgressInfo(PROGRESS_BUILD_ISO, 0, 0, T);
        o.IsoBuildStarted();
        o.IsoBuildProgress(0);
      } else if (phase == ZVODD_PHASE_PROGRESS) {
        o.ProgressInfo(PROGRESS_BUILD_ISO, p, d, T);
        o.IsoBuildProgress(p);
      } else if (phase == ZVODD_PHASE_ENDED) {
        o.ProgressInfo(PROGRESS_BUILD_ISO, 100, T, T);
        o.NotifyUser(FC_EVENT_ZVODD_OPERATION_BUILD_ISO, status);
        o.IsoBuildProgress(100);
        o.IsoBuildFinished();
      }
      break;
    case ZVODD_OPERATION_BURN_FILES:
      if (phase == ZVODD_PHASE_PROGRESS) o.ProgressInfo(PROGRESS_COPY, p, d, T);
      else if (phase == ZVODD_PHASE_FINISHING) o.NotifyUser(FC_EVENT_FINALIZING, status);
      else if (phase == ZVODD_PHASE_ENDED) o.ProgressInfo(PROGRESS_COPY, 100, T, T);
      break;
    case ZVODD_BURN_PROGRESS:
    case ZVODD_OPERATION_BURN_ISO:
    case ZVODD_OPERATION_BURN_ON_THE_FLY: {
      const bool image = inCode == ZVODD_OPERATION_BURN_ISO;
      if (phase == ZVODD_PHASE_STARTED) {
        if (image) o.NotifyUser(FC_EVENT_ZVODD_OPERATION_BURN_ISO, status);
        o.ProgressInfo(PROGRESS_COPY, 0, 0, T);
        o.CopyStarted();
        o.CopyProgress(0);
      } else if (phase == ZVODD_PHASE_PROGRESS) {
        o.ProgressInfo(PROGRESS_COPY, p, d, T);
        o.CopyProgress(p);
      } else if (phase == ZVODD_PHASE_FINISHING) {
        if (!image) o.CopyFinalizing();
        o.NotifyUser(FC_EVENT_FINALIZING, status);
      } else if (phase == ZVODD_PHASE_ENDED) {
        o.ProgressInfo(PROGRESS_COPY, 100, T, T);
        if (image) o.NotifyUser(FC_EVENT_ZVODD_OPERATION_BURN_ISO, status);
        o.CopyProgress(100);
        o.CopyFinished();
      }
      break;
    }
    case ZVODD_OPERATION_VERIFY_FILE:
      if (phase == ZVODD_PHASE_PROGRESS) o.ProgressInfo(PROGRESS_VERIFICATION, p, d, T);
      else if (phase == ZVODD_PHASE_ENDED) o.ProgressInfo(PROGRESS_VERIFICATION, 100, T, T);
      break;
    case ZVODD_OPERATION_VERIFY_MEDIA:
      if (phase == ZVODD_PHASE_STARTED) {
        o.NotifyUser(FC_EVENT_ZVODD_OPERATION_VERIFY_MEDIA, status);
        o.ProgressInfo(PROGRESS_VERIFICATION, 0, d, T);
        o.VerifStarted();
        o.VerifProgress(0);
      } else if (phase == ZVODD_PHASE_PROGRESS) {
        o.ProgressInfo(PROGRESS_VERIFICATION, p, d, T);
        o.VerifProgress(p);
      } else if (phase == ZVODD_PHASE_ENDED) {
        o.ProgressInfo(PROGRESS_VERIFICATION, 100, T, T);
        o.NotifyUser(FC_EVENT_ZVODD_OPERATION_VERIFY_MEDIA, status);
        o.VerifProgress(100);
        o.VerifFinished();
      }
      break;
    case ZVODD_QUERY_PLEASE_INSERT_MEDIA:
    case ZVODD_WAIT_MEDIA_POLL: {
      bool abort = false;
      o.CheckWaitMediaAbort(abort);
      // Only an abort is passed on: a poll answered "go on" must not clear a cancel asked before.
      if (abort) static_cast<ZVITarget*>(this)->SetCancel(true);
      o.NotifyUser(FC_EVENT_ZVODD_QUERY_PLEASE_INSERT_MEDIA, status);
      break;
    }
    default:
      break;
  }
  return S_OK;
}

}  // namespace zvfilecopier
