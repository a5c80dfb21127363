// The CL engine: the loader of "CBS.dll", the manager's detection of drives, and the writer's
// operations through the library's drive, service, copy and erase objects. Sections: 1. loader;
// 2. manager; 3. writer construction and inquiry texts; 4. tray and lock; 5. media information and
// speeds; 6. burn; 7. verification; 8. erase.
#include "optical/engines/ZVCLEngine.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <type_traits>

#include "foundation/ZVLog.h"
#include "optical/engines/EngineLibrary.h"
#include "win/clock.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/text.h"

namespace zvlib {
namespace {

// Every message in this engine goes through the one shared log instance.
CZVLog& Log() { return *CZVLog::GetInstance(); }

// Loaded by DetectWriters through CComDllLoader, from this library's own folder.
constexpr const WCHAR* kLibraryName = u"CBS.dll";
// Paths longer than this are refused before any library call; exactly 260 characters is still
// accepted.
constexpr DWORD kMaxImagePath = 260;
// HRESULT_FROM_WIN32(ERROR_DRIVE_LOCKED): the lock is held already.
constexpr HRESULT kDriveLocked = static_cast<HRESULT>(0x8007006Cu);

// Polls: the burn's wait and scale, the verification's and the erase's.
constexpr LONG kBurnPollMs = 100;
// The burn's and the erase's progress events both count from 0 to this total.
constexpr ULONGLONG kBurnScale = 100;
constexpr LONG kVerifyPollMs = 300;
constexpr ULONGLONG kVerifyStep = 300;  // each checksum is half of the verification's 600
constexpr LONG kErasePollMs = 300;

// The codes that the writer's failure events carry for its own failures.
constexpr LONG kNoDrive = 1;
// Failure codes 1 to 4 travel in the event's code field, next to the library's own HRESULTs for
// other failures.
constexpr LONG kNoService = 2;
constexpr LONG kNoImage = 3;
constexpr LONG kChecksumsDiffer = 4;

// Library disc-type bits and the writer's media flags they stand for, in the order they are
// matched (the last row whose bit equals a reported type wins).
constexpr std::pair<ULONG, DWORD> kMediaTable[] = {
    {0x2, 0x6},          {0x4, 0x3},          {0x100, 0x50},      {0x80, 0x30},        {0x1000, 0x500},
    {0x2000, 0x300},     {0x400000, 0x10000}, {0x800000, 0x30000}, {0x1000000, 0x50000}, {0x2000000, 0x90000},
    {0x80000, 0x200000}, {0x4000000, 0x50001}, {0x8000000, 0x110001}, {0x10000, 0x2000000}, {0x40000, 0x6000000},
    {0x100000, 0x6000001}, {0x800, 0x1000},   {0x400, 0x51},      {0x200, 0x31},       {0x40, 0x10},
    {0x1, 0x2},
};

// A progress of the library (0 to 1) on a scale, truncated; nonsense counts as nothing done.
ULONGLONG Amount(float progress, ULONGLONG scale) {
  // Written as a negated comparison so that NaN and negative values both give 0, since any
  // comparison with NaN is false.
  if (!(progress > 0.0f)) return 0;
  // Progress is clamped at 1 and truncated. For example, 0.456 on a scale of 100 gives 45.6, which
  // becomes 45; 1.3 gives 100.
  return static_cast<ULONGLONG>(std::min(progress, 1.0f) * static_cast<float>(scale));
}

// The burn's event phase for a job state; none for states that say nothing.
ZVODDEventPhase BurnPhase(LONG state) {
  // Only the listed job states produce an event; every other state leaves the poll loop without
  // sending one.
  switch (state) {
    case 16: return ZVODD_PHASE_ABORTED;
    case 64:
    case 128:
    case 160: return ZVODD_PHASE_PROGRESS;
    case 80:
    case 96:
    case 112:
    case 144:
    case 176:
    case 192:
    case 208: return ZVODD_PHASE_FINISHING;
    default: return ZVODD_PHASE_NONE;
  }
}

// While erasing, only the aborting and erasing states are reported.
ZVODDEventPhase ErasePhase(LONG state) {
  if (state == CL_STATE_ABORTING) return ZVODD_PHASE_ABORTED;
  if (state == CL_STATE_ERASING) return ZVODD_PHASE_PROGRESS;
  return ZVODD_PHASE_NONE;
}

// An interface pointer released when it goes.
template <class I>
struct Held {
  I* p = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p) p->Release();
  }
  // This gives the pointer's slot to out-parameter calls such as QueryInterface. It is used only
  // while p is still null, because a value already in p would be overwritten without being
  // released.
  void** out() { return reinterpret_cast<void**>(&p); }
};

// A copy or erase interface is given up by ending its job and detaching it before its release.
template <class I>
struct GivenUp : Held<I> {
  // This body runs before Held's destructor, so the job is ended and the drive detached while the
  // reference is still held; Release comes last. A copy interface also detaches and unmounts its
  // image drive first.
  ~GivenUp() {
    if (!this->p) return;
    if constexpr (std::is_same_v<I, IDiscCopy>) {
      this->p->DetachImageDrive();
      this->p->UnmountImage();
    }
    this->p->EndJob();
    this->p->DetachDrive();
  }
};

}  // namespace

// ---- 1. loader --------------------------------------------------------------------------------

CComDllLoader::CComDllLoader(const WCHAR* fileName, HRESULT* outResult) {
  // If the library does not load, m_hrLoad keeps the value it started with and both entry points
  // stay null.
  m_hModule = LoadEngineLibrary(fileName);
  if (m_hModule) {
    // Both lookups always run, because the first result is saved before the second call. Only when
    // both succeed is the load counted as successful.
    const bool bound = BindEntry(m_hModule, "DllGetClassObject", m_pGetClassObject);
    if (BindEntry(m_hModule, "DllCanUnloadNow", m_pCanUnloadNow) && bound) {
      m_hrLoad = S_OK;
    } else {
      // A library that lacks either export is freed at once, so that no half-bound loader stays
      // behind.
      FreeLibrary(m_hModule);
      m_hModule = nullptr;
      m_pGetClassObject = nullptr;
      m_pCanUnloadNow = nullptr;
    }
  }
  // outResult may be null; the same result is also kept in m_hrLoad for CreateInstance and Unload.
  if (outResult) *outResult = m_hrLoad;
}

HRESULT CComDllLoader::CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out) {
  // Every call after a failed load, or after Unload, refuses here without touching the null entry
  // points.
  if (FAILED(m_hrLoad)) return E_FAIL;
  Held<IClassFactory> factory;
  // The factory reference is released by Held once CreateInstance returns. The object that was
  // created keeps its own reference.
  if (FAILED(m_pGetClassObject(clsid, IID_IClassFactory, factory.out())) || !factory.p) return E_FAIL;
  return factory.p->CreateInstance(outer, iid, out);
}

void CComDllLoader::Unload() {
  // If DllCanUnloadNow reports objects still alive, the library stays loaded and the loader stays
  // usable.
  if (FAILED(m_hrLoad) || m_pCanUnloadNow() != S_OK) return;
  FreeLibrary(m_hModule);
  m_hModule = nullptr;
  m_pGetClassObject = nullptr;
  m_pCanUnloadNow = nullptr;
  // Resetting m_hrLoad makes later CreateInstance and Unload calls refuse instead of calling into
  // the freed module.
  m_hrLoad = E_FAIL;
}

// ---- 2. manager -------------------------------------------------------------------------------

CZVCLManager::~CZVCLManager() { UnloadManager(); }

HRESULT CZVCLManager::DetectWriters() {
  Log().Info(u"CZVCLMANAGER : DetectWriters()");
  // The loader is made only once. If loading fails, m_pLoader stays set with m_bLoaded 0, so later
  // calls do not try to load again and end at the missing-engine check.
  if (!m_pLoader) {
    HRESULT load = E_FAIL;
    m_pLoader = new (std::nothrow) CComDllLoader(kLibraryName, &load);
    if (m_pLoader && SUCCEEDED(load)) {
      m_bLoaded = 1;
      // The HRESULT is not checked here; a failure shows up only as m_pEngine staying null.
      m_pLoader->CreateInstance(CLSID_CLEngine, nullptr, IID_ICLEngine, reinterpret_cast<void**>(&m_pEngine));
    }
  }
  // A library that loaded but made no engine is as unusable as one that did not load.
  if (!m_pEngine) {
    Log().Warning(u"CBS LOAD FAIL!");
    return E_FAIL;
  }
  // The drive list is rescanned on every call, before the count is read.
  HRESULT hr = m_pEngine->ScanDrives(0);
  if (FAILED(hr)) {
    Log().Warning(u"scan drives failed with Error : %d - \"%s\"", hr, CLErrorName(hr));
    return hr;
  }
  LONG count = 0;
  hr = m_pEngine->GetDriveCount(&count);
  if (FAILED(hr)) {
    Log().Warning(u"GetDriveCount failed with Error : %d - \"%s\"", hr, CLErrorName(hr));
    return hr;
  }
  // A drive that cannot be asked is passed over without failing the others; without any writer
  // the first refusal tells why, whatever order the drives come in.
  bool found = false;
  // Only the first failure is kept. For example, if drive 0 fails with A and drive 1 fails with B
  // and no writer is made, the result is A. With no drives at all, the result is S_OK.
  HRESULT refused = S_OK;
  for (LONG index = 0; index < count; ++index) {
    Held<ICLDrive> drive;
    hr = m_pEngine->GetDrive(index, &drive.p);
    if (FAILED(hr)) {
      Log().Warning(u"Get drives failed with Error : %d - \"%s\"", hr, CLErrorName(hr));
      if (SUCCEEDED(refused)) refused = hr;
      continue;
    }
    if (!drive.p) continue;
    ULONG mask = 0;
    // A failed query is logged and recorded, but the loop still reads mask. If the query did not
    // fill it, mask is still 0 and the drive is skipped on the next line.
    hr = drive.p->GetWriteDiscTypes(&mask);
    if (FAILED(hr)) {
      Log().Warning(u"GetWriteDiscTypes failed with Error : %d - \"%s\"", hr, CLErrorName(hr));
      if (SUCCEEDED(refused)) refused = hr;
    }
    if (mask == 0) continue;
    CZVCLWriter* writer = new (std::nothrow) CZVCLWriter(m_pEngine, drive.p);
    if (!writer) {
      Log().Warning(u"Impossible to initialize the CZVCLWriter!");
      // An allocation failure ends detection at once, even after some writers were already added.
      return E_FAIL;
    }
    // Clearing p keeps Held from releasing the reference that the writer will now release in its
    // destructor.
    drive.p = nullptr;  // the writer holds it now
    AddWriter(writer);
    found = true;
  }
  // Once a writer is made, a drive passed over does not take the engine away from it.
  return found ? S_OK : refused;
}

HRESULT CZVCLManager::UnloadManager() {
  if (m_pEngine) {
    // The engine is released before the loader's Unload, so that DllCanUnloadNow has no live
    // engine object counting against unloading.
    m_pEngine->Release();
    m_pEngine = nullptr;
  }
  if (m_pLoader) {
    if (m_bLoaded) m_pLoader->Unload();
    delete m_pLoader;
    m_pLoader = nullptr;
  }
  m_bLoaded = 0;
  return S_OK;
}

// ---- 3. writer construction and inquiry texts ---------------------------------------------------

CZVString CLInquiryModelName(const CLInquiry& record) {
  // The vendor, product and revision fields are joined with no separator. For example, "AB" + "X1"
  // + "10" gives "ABX110", and an empty field adds nothing.
  CZVString name;
  const auto append = [&name](const char* field, size_t width) {
    // strnlen stops at the field's width, because a fixed inquiry field may fill its whole width
    // with no terminator.
    const int length = static_cast<int>(strnlen(field, width));
    if (length == 0) return;
    WCHAR wide[32] = {};
    // A conversion that needs more than 32 wide characters returns 0, so that field is left out
    // rather than cut short.
    const int n = MultiByteToWideChar(CP_ACP, 0, field, length, wide, static_cast<int>(std::size(wide)));
    if (n > 0) name.append(wide, static_cast<size_t>(n));
  };
  append(record.vendor, sizeof(record.vendor));
  append(record.product, sizeof(record.product));
  append(record.revision, sizeof(record.revision));
  return name;
}

CZVCLWriter::CZVCLWriter(ICLEngine* engine, ICLDrive* drive) : m_pEngine(engine), m_pDrive(drive) {
  m_SupportedMedia = 0;
  ULONG mask = 0;
  if (drive) {
    char letter = 0;
    // The char goes through unsigned char first, so that a byte from 0x80 up does not sign-extend
    // into a wrong WCHAR.
    if (SUCCEEDED(drive->GetDriveLetter(&letter))) SetDriveLetter(static_cast<WCHAR>(static_cast<unsigned char>(letter)));
    CLInquiry record{};
    if (SUCCEEDED(drive->GetInquiry(&record))) SetModelName(CLInquiryModelName(record).GetString());
    const HRESULT hr = drive->GetWriteDiscTypes(&mask);
    if (FAILED(hr)) Log().Warning(u"GetWriteDiscTypes failed with Error : %d - \"%s\"", hr, CLErrorName(hr));
  }
  // Each writer keeps its own copy of the table; DoGetMediaInfo matches against this copy.
  m_MediaTable.assign(std::begin(kMediaTable), std::end(kMediaTable));
  // Several rows can match one mask. For example, a mask with bits 0x2 and 0x4 adds flags 0x6 and
  // 0x3. With no drive, or a failed query, mask stays 0 and nothing is added.
  for (const auto& [bit, flags] : m_MediaTable)
    if (mask & bit) AddSupportedMedia(flags);
}

CZVCLWriter::~CZVCLWriter() {
  if (!m_pDrive) return;
  // Exceptions from Release are swallowed so that they cannot escape the destructor.
  try {
    m_pDrive->Release();
  } catch (...) {
  }
}

// The burning service of one operation, released and cleared when the operation ends.
class CZVCLWriter::ServiceScope {
 public:
  // A failed CreateService is not reported here. It leaves m_pService null, and the caller checks
  // for that.
  explicit ServiceScope(CZVCLWriter& writer) : m_Writer(writer) {
    if (writer.m_pEngine) writer.m_pEngine->CreateService(CLSID_CLBurningService, &writer.m_pService);
  }
  // The service is cleared as well as released, so the next operation creates a new one and never
  // sees a released pointer.
  ~ServiceScope() {
    if (!m_Writer.m_pService) return;
    m_Writer.m_pService->Release();
    m_Writer.m_pService = nullptr;
  }
  ServiceScope(const ServiceScope&) = delete;
  ServiceScope& operator=(const ServiceScope&) = delete;

  // The media query and the verification log the attach and mount failures without the code's name.
  bool m_bShortMessages = false;
  // The speed setting logs a missing service as an error.
  bool m_bMissingServiceIsError = false;

 private:
  CZVCLWriter& m_Writer;
};

HRESULT CZVCLWriter::BeginServiceOperation(ServiceScope& scope) {
  // The drive is checked before the service, so a writer without a drive always reports the drive
  // first.
  if (!m_pDrive) {
    Log().Info(u"Can NOT get the Drive!");
    return E_FAIL;
  }
  if (!m_pService) {
    if (scope.m_bMissingServiceIsError)
      Log().Error(u"Can NOT create this service!");
    else
      Log().Info(u"Can NOT create this service!");
    return E_FAIL;
  }
  return OpenService(scope);
}

HRESULT CZVCLWriter::OpenService(ServiceScope& scope) {
  // The mount is tried only after the attach succeeds. Both steps must come after ServiceScope has
  // created m_pService.
  HRESULT hr = m_pService->AttachDrive(m_pDrive);
  if (FAILED(hr)) {
    if (scope.m_bShortMessages)
      Log().Warning(u"Service attach drive fail, Error Code = 0x%8x", static_cast<DWORD>(hr));
    else
      Log().Warning(u"Service attach drive fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
    return hr;
  }
  hr = m_pService->MountDisc();
  if (FAILED(hr)) {
    if (scope.m_bShortMessages)
      Log().Warning(u"Service mount disc fail, Error Code = 0x%8x", static_cast<DWORD>(hr));
    else
      Log().Warning(u"Service mount disc fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
  }
  return hr;
}

template <class OnAnswer>
void CZVCLWriter::PollJob(ICLService* service, LONG waitMs, OnAnswer onAnswer) {
  for (;;) {
    LONG state = 0;
    float progress = 0.0f;
    // GetTickCount64 does not wrap, so the subtraction below stays valid for long jobs.
    const ULONGLONG start = GetTickCount64();
    const HRESULT hr = service->Poll(waitMs, &state, &progress);
    // Every poll pauses, also when the library answers at once: the loop never spins.
    const ULONGLONG spent = GetTickCount64() - start;
    // Each round lasts at least waitMs. For example, with a wait of 100 ms, a poll that answers
    // after 30 ms is followed by a 70 ms sleep.
    if (spent < static_cast<ULONGLONG>(waitMs)) Sleep(static_cast<DWORD>(static_cast<ULONGLONG>(waitMs) - spent));
    // The loop ends on the first answer other than CL_JOB_RUNNING. The state from that last poll
    // is not passed to onAnswer; the caller reads the outcome with GetResult.
    if (hr != CL_JOB_RUNNING) return;
    onAnswer(state, progress);
  }
}

// ---- 4. tray and lock -----------------------------------------------------------------------------

HRESULT CZVCLWriter::DoLockTray() {
  // A second lock is refused without calling the drive, so one unlock always undoes the lock.
  if (m_bLocked) return kDriveLocked;
  m_bLocked = 1;
  // The flag is set even without a drive, and LockDrive's result is not checked.
  if (m_pDrive) m_pDrive->LockDrive(1);
  return S_OK;
}

HRESULT CZVCLWriter::DoUnlockTray() {
  // Unlocking is idempotent: a call on an unlocked tray does nothing and returns S_OK.
  if (m_bLocked) {
    m_bLocked = 0;
    if (m_pDrive) m_pDrive->LockDrive(0);
  }
  return S_OK;
}

HRESULT CZVCLWriter::MoveTray(LONG eject) {
  // A locked tray refuses before the drive is touched, so DoLockTray blocks both eject and load.
  if (m_bLocked) {
    Log().Warning(u"Bad state, locked");
    return E_INVALIDARG;
  }
  if (!m_pDrive) {
    Log().Info(u"Can NOT get the Drive!");
    return E_FAIL;
  }
  const HRESULT hr = m_pDrive->CtrlTray(eject);
  if (FAILED(hr)) Log().Warning(u"CtrlTray failed with Error : %d - \"%s\"", hr, CLErrorName(hr));
  return hr;
}

HRESULT CZVCLWriter::DoOpenTray() {
  Log().Info(u"CZVCLMANAGER : EjectTray()");
  return MoveTray(1);
}

HRESULT CZVCLWriter::DoCloseTray() {
  Log().Info(u"CZVCLMANAGER : LoadTray()");
  return MoveTray(0);
}

// ---- 5. media information and speeds --------------------------------------------------------------

HRESULT CZVCLWriter::DoGetMediaInfo(ZVODDMediaInfo* outInfo) {
  ServiceScope scope(*this);
  scope.m_bShortMessages = true;
  HRESULT hr = BeginServiceOperation(scope);
  if (FAILED(hr)) return hr;
  ULONG type = 0;
  LONG blank = 0;
  LONG appendable = 0;
  // The zero arguments are fields this query does not ask for.
  hr = m_pService->GetDiscInfo(&type, &blank, 0, &appendable, 0, 0, 0);
  if (FAILED(hr)) {
    Log().Warning(u"Service Get Disc Info fail, Error Code = 0x%8x", static_cast<DWORD>(hr));
    return hr;
  }
  DWORD flags = 0;
  // The match is exact, and the last matching row wins. A reported type with no matching row, or
  // with several bits set, gives flags 0.
  for (const auto& [bit, rowFlags] : m_MediaTable)
    if (bit == type) flags = rowFlags;
  if (outInfo) {
    outInfo->type = static_cast<LONG>(flags);
    // Blank takes precedence over appendable. For example, blank 0 and appendable 1 gives status
    // 2, and both 0 gives 3.
    outInfo->status = blank ? 1 : appendable ? 2 : 3;
  }
  return hr;
}

HRESULT CZVCLWriter::GetSpeed(double* outSpeed) {
  Log().Info(u"CZVCLWriter : GetSpeed");
  ServiceScope scope(*this);
  HRESULT hr = BeginServiceOperation(scope);
  if (FAILED(hr)) return hr;
  // The output is zeroed first, so a failed read leaves 0 rather than a stale value.
  if (outSpeed) *outSpeed = 0;
  float speed = 0;
  hr = m_pService->GetCurrentWriteSpeed(&speed);
  if (FAILED(hr))
    Log().Warning(u"GetCurrentWriteSpeed fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
  else if (outSpeed)
    *outSpeed = speed;
  return hr;
}

// A speed the drive would not take is reported as the failure it is.
HRESULT CZVCLWriter::SetSpeed(double requested, double* outSpeed) {
  Log().Info(u"CZVCLWriter : SetSpeed");
  ServiceScope scope(*this);
  scope.m_bMissingServiceIsError = true;
  HRESULT hr = BeginServiceOperation(scope);
  if (FAILED(hr)) return hr;
  // This start value is written into m_nSpeed before GetWriteSpeedCount is called, and that call
  // may overwrite it.
  m_nSpeed = 1350;
  LONG count = 0;
  hr = m_pService->GetWriteSpeedCount(&count, &m_nSpeed);
  if (FAILED(hr)) {
    Log().Warning(u"GetWriteSpeedCount fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
    return hr;
  }
  float last = 0;
  // Every index is read, but only the last speed is kept; a failed read at any index ends the
  // call.
  for (LONG index = 0; index < count; ++index) {
    hr = m_pService->GetWriteSpeed(index, &last);
    if (FAILED(hr)) {
      Log().Warning(u"GetWriteSpeed fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
      return hr;
    }
  }
  // A request above the last listed speed sets nothing and returns S_OK with that speed. For
  // example, with speeds 4, 8 and 16 and a request of 24, the output is 16. With count 0, last is
  // 0, so any positive request returns 0.
  if (static_cast<double>(last) < requested) {
    if (outSpeed) *outSpeed = last;
    return S_OK;
  }
  hr = m_pService->SetWriteSpeed(static_cast<float>(requested));
  if (FAILED(hr)) {
    Log().Warning(u"SetWriteSpeed fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
    return hr;
  }
  float inForce = 0;
  // The speed in force is read back, because the drive may settle on a speed other than the one
  // requested.
  hr = m_pService->GetCurrentWriteSpeed(&inForce);
  if (FAILED(hr)) {
    Log().Warning(u"GetCurrentWriteSpeed fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr),
                  CLErrorName(hr));
    return hr;
  }
  if (outSpeed) *outSpeed = inForce;
  if (static_cast<double>(inForce) != requested)
    Log().Warning(u"The speed corresponding to your need is %f", static_cast<double>(inForce));
  return S_OK;
}

// ---- 6. burn ----------------------------------------------------------------------------------------

HRESULT CZVCLWriter::DoBurnISOImage(const WCHAR* imagePath, LONG) {
  Log().Info(u"CZVCLMANAGER : BurnISOImage()");
  ZVODDEventInfo info;
  // Every event shares one info, so the progress set during polling travels with the phase events
  // sent in between.
  const auto send = [&](ZVODDEventPhase phase, LONG code = 0) {
    info.phase = phase;
    info.code = code;
    return SendEvent(ZVODD_OPERATION_BURN_ISO, info);
  };
  // The library takes the path in a buffer of 260 characters: a longer one is refused, as cutting
  // it would name another file.
  const std::u16string path = imagePath ? imagePath : u"";
  // The check uses the length in UTF-16 units. A null path becomes empty and passes this check.
  if (path.size() > kMaxImagePath) {
    const HRESULT tooLong = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    Log().Warning(u"Image path too long (%d characters, at most %d): %s", static_cast<int>(path.size()),
                  static_cast<int>(kMaxImagePath), path);
    send(ZVODD_PHASE_FAILED, tooLong);
    return tooLong;
  }

  if (!m_pDrive || !m_pEngine) {
    Log().Info(u"Can NOT get the Drive!");
    send(ZVODD_PHASE_FAILED, kNoDrive);
    return E_FAIL;
  }
  ULONG discType = 0;
  HRESULT hr = m_pDrive->GetDiscType(&discType, 0, 0);
  if (FAILED(hr)) {
    Log().Warning(u"Get disc type fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
    send(ZVODD_PHASE_FAILED, hr);
    return hr;
  }
  ULONG kind = CL_IMAGE_DVD;
  const GUID* serviceId = &CLSID_CLDiscCopyService;
  // Types 0x2 and 0x4 use the CD image kind with the CD copy service. The listed HD and BD types
  // keep the disc copy service, and every other type falls back to the DVD kind.
  switch (discType) {
    case 0x2:
    case 0x4:
      kind = CL_IMAGE_CD;
      serviceId = &CLSID_CLCDCopyService;
      break;
    case 0x80000:
    case 0x400000:
    case 0x800000:
    case 0x1000000:
    case 0x2000000:
    case 0x4000000:
    case 0x8000000: kind = CL_IMAGE_HD; break;
    case 0x10000:
    case 0x40000:
    case 0x100000: kind = CL_IMAGE_BD; break;
    default: break;
  }
  // image, service and copy are destroyed in reverse order. The copy therefore detaches and
  // unmounts the image drive and ends its job before the service and the image drive are released.
  Held<ICLDrive> image;
  hr = m_pEngine->CreateImageDrive(0, kind, path.c_str(), &image.p);
  if (FAILED(hr) || !image.p) {
    if (SUCCEEDED(hr)) hr = E_FAIL;
    send(ZVODD_PHASE_FAILED, hr);
    return hr;
  }
  Held<ICLService> service;
  // The HRESULT is ignored; only a null service counts as a failure.
  m_pEngine->CreateService(*serviceId, &service.p);
  if (!service.p) {
    Log().Info(u"Can NOT create this service!");
    send(ZVODD_PHASE_FAILED, kNoService);
    return E_FAIL;
  }
  GivenUp<IDiscCopy> copy;
  hr = service.p->QueryInterface(IID_IDiscCopy, copy.out());
  if (FAILED(hr) || !copy.p) {
    if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
    Log().Warning(u"Query interface IID_IDiscCopy fail, ErrorCode = 0x%8x.- \"%s\"", static_cast<DWORD>(hr),
                  CLErrorName(hr));
    send(ZVODD_PHASE_FAILED, hr);
    return hr;
  }
  // The steps run in this order: attach the burner, mount its disc, attach the image drive, mount
  // the image. Each step needs the one before it, and the first failure ends the burn.
  hr = copy.p->AttachDrive(m_pDrive);
  if (FAILED(hr)) {
    Log().Warning(u"Service attach drive fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
    send(ZVODD_PHASE_FAILED, hr);
    return hr;
  }
  hr = copy.p->MountDisc();
  if (FAILED(hr)) {
    Log().Warning(u"Service mount disc fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
    send(ZVODD_PHASE_FAILED, hr);
    return hr;
  }
  hr = copy.p->AttachImageDrive(image.p);
  if (FAILED(hr)) {
    Log().Warning(u"Service attach image drive fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr),
                  CLErrorName(hr));
    send(ZVODD_PHASE_FAILED, hr);
    return hr;
  }
  hr = copy.p->MountImage();
  if (FAILED(hr)) {
    Log().Warning(u"Service mount ISO image fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
    send(ZVODD_PHASE_FAILED, hr);
    return hr;
  }

  // The started event comes before Start, so a failure in Start is followed by a failed event.
  send(ZVODD_PHASE_STARTED);
  hr = copy.p->Start(CL_COPY_IMAGE, CL_COPY_CLOSE_DISC, 0);
  if (FAILED(hr)) {
    Log().Warning(u"Burn Fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
    send(ZVODD_PHASE_FAILED, hr);
    return hr;
  }
  // The user's cancel, or a sink that answers E_ABORT, stops the copy; the library then ends it.
  bool cancelled = false;
  PollJob(copy.p, kBurnPollMs, [&](LONG state, float progress) {
    info.current = Amount(progress, kBurnScale);
    info.total = kBurnScale;
    bool stop = false;
    if (const ZVODDEventPhase phase = BurnPhase(state); phase != ZVODD_PHASE_NONE)
      stop = send(phase) == E_ABORT;
    stop = stop || CheckUserCancel() == E_ABORT;
    // Cancel is requested only once, however many later polls also ask to stop. The loop keeps
    // polling until the library stops reporting the job as running.
    if (stop && !cancelled) {
      cancelled = true;
      Log().Info(u"Aborting the burn");
      copy.p->Cancel();
    }
  });
  // Progress is cleared so that the ended and failed events carry no stale amounts.
  info.current = info.total = 0;
  hr = copy.p->GetResult();
  if (SUCCEEDED(hr)) {
    send(ZVODD_PHASE_ENDED);
    Log().Info(u"Burn Complete!\n DiscCopy Service - OK");
    return hr;
  }
  send(ZVODD_PHASE_FAILED, hr);
  Log().Warning(u"Burn Fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
  // A cancelled burn answers the library's own result (its user-abort code), which names the cause.
  return hr;
}

// ---- 7. verification ----------------------------------------------------------------------------

HRESULT CZVCLWriter::ChecksumJob(ICLService* service, LONG offset, ULONGLONG* outChecksum) {
  ZVODDEventInfo info;
  info.phase = ZVODD_PHASE_PROGRESS;
  // The image pass fills 0 to 300 and the disc pass fills 300 to 600 of this total.
  info.total = 2 * kVerifyStep;
  PollJob(service, kVerifyPollMs, [&](LONG, float progress) {
    // For example, disc-pass progress of 0.5 gives 150 + 300 = 450 of 600.
    info.current = Amount(progress, kVerifyStep) + static_cast<ULONGLONG>(offset);
    SendEvent(ZVODD_VERIFY_FILE_PROGRESS, info);
  });
  const HRESULT hr = service->GetResult();
  if (FAILED(hr)) {
    // A separate info is used, so the failure event carries no progress amounts.
    ZVODDEventInfo failed;
    failed.phase = ZVODD_PHASE_FAILED;
    failed.code = hr;
    SendEvent(ZVODD_VERIFY_FILE_PROGRESS, failed);
    Log().Warning(u"Verify Fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
    return hr;
  }
  *outChecksum = service->GetChecksum();
  return hr;
}

HRESULT CZVCLWriter::DoVerifyFile(const WCHAR* imagePath) {
  Log().Info(u"CZVCLWriter : DoVerifyFile()");
  const auto fail = [this](LONG code) {
    ZVODDEventInfo info;
    info.phase = ZVODD_PHASE_FAILED;
    info.code = code;
    SendEvent(ZVODD_VERIFY_FILE_PROGRESS, info);
  };
  ServiceScope scope(*this);
  // The service comes from the scope. The image checksum needs only the service, so the drive is
  // checked later, after the image pass.
  if (!m_pService) {
    fail(kNoService);
    Log().Info(u"Can NOT create this service!");
    return E_FAIL;
  }
  SendEvent(ZVODD_VERIFY_FILE_PROGRESS, ZVODD_PHASE_STARTED);
  struct File {
    HANDLE h;
    ~File() {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  } file{imagePath ? CreateFileW(imagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                   : INVALID_HANDLE_VALUE};
  LARGE_INTEGER size{};
  // A missing file, an unreadable size, or a refused checksum start are all reported as the same
  // image failure.
  if (file.h == INVALID_HANDLE_VALUE || !GetFileSizeEx(file.h, &size) ||
      FAILED(m_pService->StartImageChecksum(file.h, 1))) {
    fail(kNoImage);
    Log().Info(u"No Drive Selected!");
    return E_FAIL;
  }
  ULONGLONG imageSum = 0;
  HRESULT hr = ChecksumJob(m_pService, 0, &imageSum);
  if (FAILED(hr)) return hr;

  if (!m_pDrive) {
    fail(kNoDrive);
    Log().Info(u"Can NOT get the Drive!");
    return E_FAIL;
  }
  scope.m_bShortMessages = true;
  // The same service is attached and mounted only now, for the disc pass; its earlier state came
  // from the image checksum.
  hr = OpenService(scope);
  if (FAILED(hr)) {
    fail(hr);
    return hr;
  }
  // The size is rounded up to whole sectors, so a size one byte past a whole number of sectors
  // counts one more sector.
  const ULONGLONG sectors = (static_cast<ULONGLONG>(size.QuadPart) + CL_SECTOR_BYTES - 1) / CL_SECTOR_BYTES;
  // A sector count that does not fit in a LONG is refused instead of being truncated in the cast.
  hr = sectors > static_cast<ULONGLONG>(LONG_MAX) ? E_INVALIDARG
                                                   : m_pService->StartDiscChecksum(0, static_cast<LONG>(sectors), 1);
  if (FAILED(hr)) {
    fail(hr);
    Log().Warning(u"Verify Fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
    return hr;
  }
  ULONGLONG discSum = 0;
  hr = ChecksumJob(m_pService, static_cast<LONG>(kVerifyStep), &discSum);
  if (FAILED(hr)) return hr;
  // Only the two checksums are compared; the disc is read for exactly as many sectors as the image
  // spans.
  if (imageSum == discSum) {
    SendEvent(ZVODD_VERIFY_FILE_PROGRESS, ZVODD_PHASE_ENDED);
    Log().Info(u"Verify OK!\n Burning Service - OK");
    return S_OK;
  }
  fail(kChecksumsDiffer);
  Log().Info(u"Verify Fail! \n Burning Service - Fail");
  return E_FAIL;
}

// ---- 8. erase -------------------------------------------------------------------------------------

HRESULT CZVCLWriter::DoFormatRW(LONG quick) {
  Log().Info(u"CZVCLWriter : FormatRW()");
  const auto send = [this](ZVODDEventPhase phase, LONG code = 0) {
    ZVODDEventInfo info;
    info.phase = phase;
    info.code = code;
    SendEvent(ZVODD_FORMAT_PROGRESS, info);
  };
  // Without a drive, the method returns before any event is sent.
  if (!m_pDrive) {
    Log().Info(u"Can NOT get the Drive!");
    return E_FAIL;
  }
  ServiceScope scope(*this);
  if (!m_pService) {
    send(ZVODD_PHASE_FAILED, kNoService);
    Log().Info(u"Can NOT create this service!");
    return E_FAIL;
  }
  HRESULT hr = OpenService(scope);
  if (FAILED(hr)) {
    send(ZVODD_PHASE_FAILED, hr);
    return hr;
  }
  // A library without the erase interface cannot format: that is a failure, not a silent end.
  GivenUp<ICLErase> erase;
  hr = m_pService->QueryInterface(IID_ICLErase, erase.out());
  if (FAILED(hr) || !erase.p) {
    if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
    Log().Warning(u"Query interface IID_ICLErase fail, ErrorCode = 0x%8x.- \"%s\"", static_cast<DWORD>(hr),
                  CLErrorName(hr));
    send(ZVODD_PHASE_FAILED, hr);
    // The failed event carries the real HRESULT, but the caller always gets E_FAIL.
    return E_FAIL;
  }
  LONG blank = 0;
  LONG erasable = 0;
  hr = erase.p->GetDiscStatus(&blank, 0, &erasable, 0);
  if (FAILED(hr)) {
    Log().Warning(u"Get disc status fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
    send(ZVODD_PHASE_FAILED, hr);
    return hr;
  }
  // Erasability is checked before blankness, so a disc that is both blank and not erasable reports
  // "not erasable". Both refusals send a failed event with code 0.
  if (!erasable) {
    send(ZVODD_PHASE_FAILED);
    Log().Info(u"This disc is not erasable.");
    return E_FAIL;
  }
  if (blank) {
    send(ZVODD_PHASE_FAILED);
    Log().Info(u"This disc is blank.");
    return E_FAIL;
  }
  send(ZVODD_PHASE_STARTED);
  // If Start fails, polling is skipped and the failure falls through to the failed branch below.
  hr = erase.p->Start(quick ? CL_ERASE_QUICK : CL_ERASE_FULL, 0, 0);
  if (SUCCEEDED(hr)) {
    PollJob(erase.p, kErasePollMs, [&](LONG state, float progress) {
      const ZVODDEventPhase phase = ErasePhase(state);
      if (phase == ZVODD_PHASE_NONE) return;
      ZVODDEventInfo info;
      info.phase = phase;
      // The erase uses the burn's scale of 100, so its progress runs from 0 to 100.
      info.current = Amount(progress, kBurnScale);
      info.total = kBurnScale;
      SendEvent(ZVODD_FORMAT_PROGRESS, info);
    });
    hr = erase.p->GetResult();
  }
  if (SUCCEEDED(hr)) {
    send(ZVODD_PHASE_ENDED);
    Log().Info(u"FORMAT RW Complete!");
  } else {
    send(ZVODD_PHASE_FAILED, hr);
    Log().Warning(u"FORMAT RW fail, Error Code = 0x%8x.- \"%s\"", static_cast<DWORD>(hr), CLErrorName(hr));
  }
  return hr;
}

}  // namespace zvlib
