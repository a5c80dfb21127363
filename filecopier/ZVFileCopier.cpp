// ZVFileCopier: construction and destruction, the hand-over of the public operations to the
// current state, initialisation and the small workers. Sections: helpers; life; operations
// through the state; operations of every state; small workers; initialisation.
#include "filecopier/ZVFileCopier.h"

#include <exception>
#include <new>

#include "filecopier/CQueryCancelAutoplay.h"
#include "filecopier/ZVDeviceManager.h"
#include "filecopier/fcresults.h"
#include "filecopier/fctexts.h"
#include "filecopier/targets/ZVDevice.h"
#include "foundation/PowerManager.h"
#include "foundation/ZVLog.h"
#include "win/errors.h"
#include "win/mutex.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {

// Every log line of this file goes through the one shared log instance.
zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

// Hands the code to the log's Exiting and returns what it answers, so `return Exit(hr)` logs the
// leaving of a method and gives back its result in one step.
HRESULT Exit(HRESULT hr) { return static_cast<HRESULT>(Log().Exiting(static_cast<int>(hr))); }

// A null text becomes an empty one, so the log never formats a null pointer; the null check itself
// is left to the worker that gets the path.
const WCHAR* TextOrEmpty(const WCHAR* text) { return text ? text : u""; }

}  // namespace

// ---- life

ZVFileCopier::ZVFileCopier(std::unique_ptr<FCDeviceManager> inDeviceManager)
    : m_DeviceManager(inDeviceManager ? std::move(inDeviceManager) : std::make_unique<ZVDeviceManager>()),
      m_SessionPrefix(fctexts::kDefaultSessionPrefix) {
  // Every public operation goes through m_State, so a state must be set before any call; the
  // copier starts in the unknown state until an initialisation chooses another.
  SetState(GetFCState(FC_STATE_UNKNOWN));
}

ZVFileCopier::~ZVFileCopier() {
  // m_bInitialized is set only as the last step of DoInitialize, so autoplay is put back here only
  // after a whole initialisation.
  if (m_bInitialized) RestoreAutoplayAtExit(m_Config.DisableAutoplay);
  Log().Entering(fctexts::kDestructorEntry);
  // The cleanups may throw a std::exception; it is caught and logged so it does not leave the
  // destructor, but the steps after the one that threw are skipped.
  try {
    CleanUp();
    ReleaseTarget();
    // The copier owns the finder (SetTmpFolderFinder deletes the one it replaces), so it is
    // deleted here and the pointer nulled.
    delete m_TmpFolderFinder;
    m_TmpFolderFinder = nullptr;
    Log().Step(fctexts::kStepDBDestroy);
    m_DBSessionManager.Destroy();
    RestorePowerSettings();
  } catch (const std::exception& e) {
    Log().Error(fctexts::kExceptionRaised, e.what());
  }
  Exit(S_OK);
}

// Puts back the screen saver and the execution state that the first initialisation found, and
// drops every reference the engine took on the power record.
void ZVFileCopier::RestorePowerSettings() {
  // Nothing was changed unless DoInitialize got as far as setting m_bPowerManaged.
  if (!m_bPowerManaged) return;
  CPowerManager* power = CPowerManager::GetInstance();
  if (!power) return;
  Log().Step(fctexts::kStepPowerRestore);
  // The code treats 0 from RestoreInitalState as success; only then is the current sleep state
  // recorded as the initial one, and the observer hears END or ERROR accordingly.
  const bool restored = power->RestoreInitalState() == 0;
  if (restored) power->m_CurrentSleepState = power->m_InitialSleepState;
  PostObserverMessage(FC_EVENT_POWER_MANAGEMENT_RESTORED, restored ? FC_SUBTYPE_END : FC_SUBTYPE_ERROR);
  Log().Step(fctexts::kStepPowerClose);
  // The references of the initialisations and the one just taken.
  for (ULONG i = 0; i <= m_PowerReferences; ++i) CPowerManager::Close();
  m_PowerReferences = 0;
}

void ZVFileCopier::SetState(FCState* newState) {
  // Only the pointer changes; the new state's object comes from GetFCState and is not deleted
  // here.
  Log().Entering(fctexts::kSetStateEntry, static_cast<const void*>(newState));
  m_State = newState;
  Log().Exiting();
}

HRESULT ZVFileCopier::DeriveStateAfterInit() {
  // Indexed by [observer set][target set]: for example an observer with no target gives row 1,
  // column 0, FC_STATE_OBSERVER_SET.
  static constexpr FCStateEnum kDerived[2][2] = {
      {FC_STATE_IDLE, FC_STATE_TARGET_SET},                 // no observer: without, with a target
      {FC_STATE_OBSERVER_SET, FC_STATE_CONFIGURATION_SET},  // observer set
  };
  SetState(GetFCState(kDerived[m_Observer != nullptr][m_TargetDevice != nullptr]));
  return S_OK;
}

void ZVFileCopier::PostObserverMessage(FCEventEnum inEvent, ProgressSubtypeEnum inStatus) {
  Log().Entering(fctexts::kPostObserverMessageEntry);
  // With no observer the event is dropped; callers need not check for one.
  if (m_Observer) m_Observer->NotifyUser(inEvent, inStatus);
  Log().Exiting();
}

wstring16 ZVFileCopier::GetVersion() const { return fctexts::kFileCopierVersion; }

// ---- operations through the state

HRESULT ZVFileCopier::Initialize(const FCConfig& inConfig) {
  // Each public operation hands the copier to the current state, which decides what the operation
  // does in that state; the state may change during the call.
  Log().Entering(fctexts::kInitializeEntry);
  return Exit(m_State->Initialize(this, inConfig));
}

// Unlike the other overload, neither entry nor result is logged here; the same holds for
// GetMediaCount, Resume, SetTargetParameter, StartResumedSession and PurgeSession.
HRESULT ZVFileCopier::Initialize(const WCHAR* inXMLConfig) { return m_State->Initialize(this, inXMLConfig); }

HRESULT ZVFileCopier::CheckCopyIntegrity() {
  Log().Entering(fctexts::kCheckCopyIntegrityEntry);
  return Exit(m_State->CheckCopyIntegrity(this));
}

HRESULT ZVFileCopier::StartCopy() {
  Log().Entering(fctexts::kStartCopyEntry);
  return Exit(m_State->StartCopy(this));
}

HRESULT ZVFileCopier::EstimateMediaCount(LONGLONG inMediaSize, DWORD& outMediaCount) {
  Log().Entering(fctexts::kEstimateMediaCountEntry, inMediaSize);
  return Exit(m_State->EstimateMediaCount(this, inMediaSize, outMediaCount));
}

HRESULT ZVFileCopier::AddElement(const WCHAR* inSrcPath, const WCHAR* inDstPath, LONGLONG inFlag) {
  Log().Entering(fctexts::kAddElementEntry, TextOrEmpty(inSrcPath), TextOrEmpty(inDstPath), inFlag);
  return Exit(m_State->AddElement(this, inSrcPath, inDstPath, inFlag));
}

HRESULT ZVFileCopier::GetMediaCount(int& outMediaCount) { return m_State->GetMediaCount(this, outMediaCount); }

HRESULT ZVFileCopier::Resume(const WCHAR* inSessionName) { return m_State->Resume(this, inSessionName); }

HRESULT ZVFileCopier::Continue() {
  Log().Entering(fctexts::kContinueEntry);
  return Exit(m_State->Continue(this));
}

HRESULT ZVFileCopier::Prepare() {
  Log().Entering(fctexts::kPrepareEntry);
  return Exit(m_State->Prepare(this));
}

HRESULT ZVFileCopier::SelectTargetDevice(DWORD inDeviceIndex) {
  Log().Entering(fctexts::kSelectTargetDeviceEntry, inDeviceIndex);
  return Exit(m_State->SelectTargetDevice(this, inDeviceIndex));
}

HRESULT ZVFileCopier::SelectTargetDeviceFromLetter(WCHAR inLetter) {
  Log().Entering(fctexts::kSelectTargetDeviceFromLetterEntry, inLetter);
  return Exit(m_State->SelectTargetDeviceFromLetter(this, inLetter));
}

HRESULT ZVFileCopier::SetSessionName(const WCHAR* inName) {
  Log().Entering(fctexts::kSetSessionNameEntry);
  return Exit(m_State->SetSessionName(this, inName));
}

HRESULT ZVFileCopier::SetConfigParameter(int inIndex, const GenericParam& inValue) {
  Log().Entering(fctexts::kSetConfigParameterEntry, inIndex);
  return Exit(m_State->SetConfigParameter(this, inIndex, inValue));
}

HRESULT ZVFileCopier::SetObserver(FCObserver* observer) {
  Log().Entering(fctexts::kSetObserverEntry, static_cast<const void*>(observer));
  return Exit(m_State->SetObserver(this, observer));
}

HRESULT ZVFileCopier::SetTargetParameter(int inIndex, const GenericParam& inValue) {
  return m_State->SetTargetParameter(this, inIndex, inValue);
}

HRESULT ZVFileCopier::Reset(bool leaveFiles) {
  Log().Entering(fctexts::kResetEntry);
  return Exit(m_State->Reset(this, leaveFiles));
}

HRESULT ZVFileCopier::Cancel() {
  Log().Entering(fctexts::kCancelEntry);
  return Exit(m_State->Cancel(this));
}

HRESULT ZVFileCopier::StartResumedSession() { return m_State->StartResumedSession(this); }

ULONG ZVFileCopier::GetDeviceCount() {
  Log().Entering(fctexts::kGetDeviceCountEntry);
  // The count is not an HRESULT, so the entry is logged but the exit is not.
  return m_State->GetDeviceCount(this);
}

HRESULT ZVFileCopier::GetDeviceInfo(std::size_t inIndex, ZVDeviceInfo& outInfo) {
  Log().Entering(fctexts::kGetDeviceInfoEntry);
  return Exit(m_State->GetDeviceInfo(this, inIndex, outInfo));
}

HRESULT ZVFileCopier::PurgeSession(const WCHAR* inName) { return m_State->PurgeSession(this, inName); }

HRESULT ZVFileCopier::DeviceStatusChanged(WCHAR inVolumeLetter, bool unplugged) {
  Log().Entering(fctexts::kDeviceStatusChangedEntry, inVolumeLetter);
  return Exit(m_State->DeviceStatusChanged(this, inVolumeLetter, unplugged));
}

// ---- operations of every state

HRESULT ZVFileCopier::ForceAddElement(const WCHAR* inSrcPath, const WCHAR* inDstPath, LONGLONG inFlag) {
  Log().Entering(fctexts::kForceAddElementEntry, TextOrEmpty(inSrcPath), TextOrEmpty(inDstPath), inFlag);
  // Both paths are checked here, before they are turned into strings for the container.
  if (!inSrcPath || !inDstPath) return Exit(E_INVALIDARG);
  // The state is not asked, and the put-at-start mark is true, so, unlike DoAddElement, this
  // source's files go first on their medium; AddSource's own errors come back unchanged.
  return Exit(m_FileContainer.AddSource(inSrcPath, inDstPath, inFlag, true));
}

HRESULT ZVFileCopier::SetTmpFolderFinder(TmpFolderFinder* inTmpFolderFinder) {
  Log().Entering(fctexts::kSetTmpFolderFinderEntry, static_cast<const void*>(inTmpFolderFinder));
  if (!inTmpFolderFinder) {
    Log().Error(fctexts::kTmpFolderFinderNull);
    return Exit(ERROR_NO_TMP_FOLDER_FINDER);
  }
  // Passing the finder already held keeps it; any other replaces and deletes the old one, so a
  // caller must not delete a finder it has handed over.
  if (inTmpFolderFinder != m_TmpFolderFinder) delete m_TmpFolderFinder;
  m_TmpFolderFinder = inTmpFolderFinder;
  // A temporary folder must never lie on the drive that the copy may fill or format.
  if (m_TargetDevice) m_TmpFolderFinder->SetTargetDrive(m_TargetDevice->m_Info.m_DeviceLetter);
  return Exit(S_OK);
}

HRESULT ZVFileCopier::RefreshTargets() {
  Log().Entering(fctexts::kRefreshTargetsEntry);
  // A refresh reports through the observer, so without one it is refused before the device list is
  // touched.
  if (!m_Observer) {
    Log().Error(fctexts::kInvalidObserver);
    return Exit(ERROR_INVALID_OBSERVER);
  }
  // The enumeration deletes the targets a running copy or a medium wait still uses.
  const LONG id = m_State->m_Id;
  if (id == FC_STATE_COPYING || id == FC_STATE_WAITING_FOR_NEXT_MEDIA) return Exit(E_ACCESSDENIED);
  if (!m_DeviceManager) return Exit(E_FAIL);
  // The enumeration deletes the devices: the target is dropped first, so that nothing (an
  // observer called back during the refresh included) can reach the old one, then bound again.
  ZVDevice* current = m_TargetDevice;
  m_TargetDevice = nullptr;
  ZVDevice* newTarget = nullptr;
  // The manager gets the old target and answers the device that stands for it after the
  // enumeration, or null when none does.
  const HRESULT hr = m_DeviceManager->RefreshDeviceList(current, newTarget);
  m_TargetDevice = newTarget;
  // With no target left, the state falls back to observer-set, so operations that need a target
  // are refused until one is selected again.
  if (!m_TargetDevice) SetState(GetFCState(FC_STATE_OBSERVER_SET));
  // The finder gets the new target's letter, or 0 when there is none.
  SelectTargetDriveOfFinder();
  return Exit(hr);
}

HRESULT ZVFileCopier::GetTargetInfo(ZVDeviceInfo& outInfo) {
  Log().Entering(fctexts::kGetTargetInfoEntry);
  if (!m_TargetDevice) {
    Log().Error(fctexts::kTargetNull);
    return Exit(ERROR_TARGET_NULL);
  }
  // A copy of the info, so the caller's value stays valid even after a refresh deletes the device.
  outInfo = m_TargetDevice->m_Info;
  return Exit(S_OK);
}

// ---- small workers

void ZVFileCopier::SelectTargetDriveOfFinder() {
  // Letter 0 when there is no target, so the finder has no drive to keep away from.
  if (m_TmpFolderFinder) m_TmpFolderFinder->SetTargetDrive(m_TargetDevice ? m_TargetDevice->m_Info.m_DeviceLetter : 0);
}

HRESULT ZVFileCopier::DoSetObserver(FCObserver* observer) {
  Log().Entering(fctexts::kDoSetObserverEntry, static_cast<const void*>(observer));
  // A null observer is refused; otherwise the spanner and the device manager are given the same
  // observer, so all of them report to one place.
  if (!observer) return Exit(E_FAIL);
  m_Observer = observer;
  m_Spanner.SetObserver(observer);
  if (m_DeviceManager) m_DeviceManager->SetObserver(observer);
  return Exit(S_OK);
}

// ---- the hold of the target

namespace {

// What two copies must never share: a USB disk whole (its preparation makes its partitions anew),
// a share, else a drive.
wstring16 TargetHoldKey(const ZVDeviceInfo& inInfo) {
  // Upper-casing makes "e:" and "E:", or two spellings of one share, name the same hold; for
  // example USB disk 2 gives "disk 2" and a plain drive E gives "E:".
  switch (inInfo.m_Type) {
    case DEVICE_TYPE_NETWORK_HARD_DRIVE: return zvplatform::ToUpper(inInfo.m_NetworkPath);
    case DEVICE_REMOVABLE_USB_DEVICE: return zvplatform::Format(u"disk %u", static_cast<unsigned>(inInfo.m_DiskNumber));
    default: return zvplatform::Format(u"%c:", zvplatform::ToUpper(inInfo.m_DeviceLetter));
  }
}

// The hold named `inName`, taken: its handle; null with `outHeld` when another holds it, or when
// it cannot be made (a warning: the copy then goes on without it).
HANDLE TakeHold(const wstring16& inName, bool& outHeld) {
  outHeld = false;
  // Creates the named mutex, or opens it when another process made it first, without owning it
  // yet.
  HANDLE hold = CreateMutexW(nullptr, FALSE, inName.c_str());
  if (!hold) {
    const DWORD error = GetLastError();
    Log().Warning(fctexts::kTargetHoldFailed, inName, error);
    return nullptr;
  }
  // A zero timeout never blocks: only WAIT_OBJECT_0 means this thread now owns the hold; any other
  // answer closes the handle and reports it held.
  if (WaitForSingleObject(hold, 0) != WAIT_OBJECT_0) {
    CloseHandle(hold);
    outHeld = true;
    return nullptr;
  }
  return hold;
}

// Null is ignored and the handle is nulled after closing, so calling this twice on one hold does
// nothing the second time.
void LetGo(HANDLE& ioHold) {
  if (!ioHold) return;
  ReleaseMutex(ioHold);
  CloseHandle(ioHold);
  ioHold = nullptr;
}

}  // namespace

HRESULT ZVFileCopier::HoldTarget() {
  if (!m_TargetDevice) return S_OK;  // the caller's own check refuses a missing target
  const wstring16 name = zvplatform::Format(fctexts::kTargetHoldName, TargetHoldKey(m_TargetDevice->m_Info));
  // A hold on the same name is kept as it is; a different name (the target changed) releases the
  // old hold before taking the new one.
  if (m_TargetHold && name == m_TargetHoldName) return S_OK;
  ReleaseTarget();
  bool held = false;
  HANDLE hold = TakeHold(name, held);
  if (held) {
    Log().Error(fctexts::kTargetHeldByAnotherCopy, name);
    return ERROR_TARGET_IN_USE;
  }
  // Without the hold the copy goes on as it always did; only a hold another copy owns refuses.
  if (!hold) return S_OK;
  m_TargetHold = hold;
  m_TargetHoldName = name;
  // A USB disk is held whole, and by its letter too: while its preparation makes its partitions
  // anew the letter is on no device of the list, and another copy asking for it must hear that the
  // target is in use, not that it is missing.
  if (m_TargetDevice->m_Info.m_Type == DEVICE_REMOVABLE_USB_DEVICE && m_TargetDevice->m_Info.m_DeviceLetter) {
    const wstring16 letter = zvplatform::Format(
        fctexts::kTargetHoldName, zvplatform::Format(u"%c:", zvplatform::ToUpper(m_TargetDevice->m_Info.m_DeviceLetter)));
    // The result of this second hold is not checked: a letter that cannot be held leaves
    // m_TargetLetterHold null and the copy goes on on the disk hold alone.
    m_TargetLetterHold = TakeHold(letter, held);
  }
  return S_OK;
}

void ZVFileCopier::ReleaseTarget() {
  // The letter hold is let go even when there is no disk hold; the name is cleared only together
  // with a disk hold.
  LetGo(m_TargetLetterHold);
  if (!m_TargetHold) return;
  LetGo(m_TargetHold);
  m_TargetHoldName.clear();
}

bool ZVFileCopier::IsLetterHeldByAnotherCopy(WCHAR inLetter) {
  bool held = false;
  HANDLE hold = TakeHold(zvplatform::Format(fctexts::kTargetHoldName, zvplatform::Format(u"%c:", zvplatform::ToUpper(inLetter))),
                         held);
  // The hold is taken only to test it and let go at once; LetGo ignores the null handle returned
  // when the letter is held elsewhere or the mutex could not be made.
  LetGo(hold);
  return held;
}

bool ZVFileCopier::HoldLetter(WCHAR inLetter, HANDLE& outHold) {
  bool held = false;
  // Answers true unless another owner has the letter; outHold may still be null when the mutex
  // could not be made, and the caller gives a real one back through LetGoOfLetter.
  outHold = TakeHold(zvplatform::Format(fctexts::kTargetHoldName, zvplatform::Format(u"%c:", zvplatform::ToUpper(inLetter))),
                     held);
  return !held;
}

void ZVFileCopier::LetGoOfLetter(HANDLE& ioHold) { LetGo(ioHold); }

HRESULT ZVFileCopier::DoSelectTargetDevice(DWORD inDeviceIndex) {
  Log().Entering(fctexts::kDoSelectTargetDeviceEntry, inDeviceIndex);
  ZVDevice* device = nullptr;
  // Without a device manager the selection fails with E_FAIL, like an unknown index.
  const HRESULT hr = m_DeviceManager ? m_DeviceManager->GetDevice(device, inDeviceIndex) : E_FAIL;
  if (FAILED(hr) || !device) {
    Log().Error(fctexts::kGetDeviceFailed);
    // A success result without a device is turned into E_FAIL, so callers never see success with a
    // null target.
    return Exit(FAILED(hr) ? hr : E_FAIL);
  }
  // Choosing another device drops the hold on the previous one; choosing the same device again
  // keeps its hold.
  if (device != m_TargetDevice) ReleaseTarget();
  m_TargetDevice = device;
  SelectTargetDriveOfFinder();
  return Exit(S_OK);
}

HRESULT ZVFileCopier::DoSelectTargetDeviceByLetter(WCHAR inLetter) {
  Log().Entering(fctexts::kDoSelectTargetDeviceByLetterEntry, inLetter);
  // Upper-cased first, so 'e' finds the device of E:.
  const WCHAR letter = zvplatform::ToUpper(inLetter);
  ZVDevice* device = m_DeviceManager ? m_DeviceManager->FindDeviceByLetter(letter) : nullptr;
  if (!device) {
    Log().Error(fctexts::kDeviceNotFound, letter);
    return Exit(E_FAIL);
  }
  if (device != m_TargetDevice) ReleaseTarget();
  m_TargetDevice = device;
  SelectTargetDriveOfFinder();
  return Exit(S_OK);
}

HRESULT ZVFileCopier::DoSetSessionName(const WCHAR* inName) {
  Log().Entering(fctexts::kDoSetSessionNameEntry, TextOrEmpty(inName));
  if (!inName) return Exit(E_INVALIDARG);
  // Replaces the prefix set at construction from kDefaultSessionPrefix.
  m_SessionPrefix = inName;
  return Exit(S_OK);
}

HRESULT ZVFileCopier::DoSetConfigParameter(int inIndex, const GenericParam& inValue) {
  // Refused before the cast, which would turn -1 into 4294967295.
  if (inIndex < 0) return E_INVALIDARG;
  return m_Config.SetParameter(static_cast<ULONG>(inIndex), inValue);
}

HRESULT ZVFileCopier::DoAddElement(const WCHAR* inSrcPath, const WCHAR* inDstPath, LONGLONG inFlag) {
  Log().Entering(fctexts::kDoAddElementEntry, TextOrEmpty(inSrcPath), TextOrEmpty(inDstPath), inFlag);
  if (!inSrcPath || !inDstPath) return Exit(E_INVALIDARG);
  // Added through the container with the put-at-start mark false; AddSource's codes come back as
  // they are.
  return Exit(m_FileContainer.AddSource(inSrcPath, inDstPath, inFlag, false));
}

ULONG ZVFileCopier::DoGetDeviceCount() {
  // 0 before a whole initialisation or without a manager, rather than an error, since the result
  // is a count.
  if (!m_bInitialized || !m_DeviceManager) return 0;
  return static_cast<ULONG>(m_DeviceManager->GetDeviceCount());
}

HRESULT ZVFileCopier::GetDriveInfo(std::size_t inIndex, ZVDeviceInfo& outInfo) {
  Log().Entering(fctexts::kGetDriveInfoEntry, static_cast<ULONGLONG>(inIndex));
  if (!m_bInitialized || !m_DeviceManager) {
    Log().Error(fctexts::kAccessDenied);
    return Exit(E_ACCESSDENIED);
  }
  // The index is checked by the device manager, whose result is returned as it is.
  return Exit(m_DeviceManager->GetDeviceInfo(inIndex, outInfo));
}

HRESULT ZVFileCopier::DoSetTargetParameter(int inIndex, const GenericParam& inValue) {
  Log().Entering(fctexts::kDoSetTargetParameterEntry);
  if (!m_TargetDevice) {
    Log().Error(fctexts::kSetTargetParameterNoTarget);
    return Exit(E_FAIL);
  }
  return Exit(m_TargetDevice->SetDeviceParameter(inIndex, inValue));
}

// ---- initialisation

HRESULT ZVFileCopier::DoInitialize(const WCHAR* inXMLConfig) {
  Log().Entering(fctexts::kDoInitializeXmlEntry, TextOrEmpty(inXMLConfig));
  Log().Step(fctexts::kStepLoadFromXml);
  FCConfig config;
  // A null text, a load error or an exception all end as ERROR_LOAD_CONFIG_XML; the load's own
  // code is not passed on.
  HRESULT hr = E_INVALIDARG;
  try {
    hr = inXMLConfig ? config.LoadFromXml(inXMLConfig) : E_INVALIDARG;
  } catch (const std::exception& e) {
    Log().Error(fctexts::kExceptionRaised, e.what());
    hr = E_FAIL;
  }
  if (FAILED(hr)) return Exit(ERROR_LOAD_CONFIG_XML);
  // The loaded config then goes through the same initialisation as one given directly.
  return Exit(DoInitialize(config));
}

HRESULT ZVFileCopier::DoInitialize(const FCConfig& inConfig) {
  Log().Entering(fctexts::kDoInitializeEntry);
  // The config is kept first because every later step reads it, and the device manager is handed a
  // pointer to this member.
  m_Config = inConfig;
  SuppressAutoplayAtInit(m_Config.DisableAutoplay);

  Log().Step(fctexts::kStepDBCreate, m_Config.DatabaseLocation);
  PostObserverMessage(FC_EVENT_INITIALIZE_DBMANAGER, FC_SUBTYPE_START);
  // Each stage tells the observer START, then END or ERROR; a database held by another program
  // gets its own code, any other failure ERROR_INIT_DBMANAGER.
  if (FAILED(m_DBSessionManager.Create(m_Config.DatabaseLocation))) {
    Log().Error(fctexts::kInitDBManager);
    PostObserverMessage(FC_EVENT_INITIALIZE_DBMANAGER, FC_SUBTYPE_ERROR);
    // Another program's hold is said as such: the database itself may be sound.
    if (m_DBSessionManager.Failure() == ERROR_SESSION_DATABASE_BUSY) return Exit(ERROR_SESSION_DATABASE_BUSY);
    return Exit(ERROR_INIT_DBMANAGER);
  }
  PostObserverMessage(FC_EVENT_INITIALIZE_DBMANAGER, FC_SUBTYPE_END);

  // Emptying the container means a new initialisation starts with no sources; the spanner then
  // reads the container and database members of this copier.
  if (FAILED(m_FileContainer.Clear())) {
    Log().Error(fctexts::kFileContainerClearFailed);
    return Exit(ERROR_FILE_CONTAINER_CLEAR_FAILED);
  }
  m_Spanner.SetContainer(&m_FileContainer);
  m_Spanner.SetDatabase(&m_DBSessionManager);

  // The enumeration deletes the previous targets: the selected one would dangle.
  m_TargetDevice = nullptr;
  Log().Step(fctexts::kStepDeviceManagerInitialize);
  PostObserverMessage(FC_EVENT_INITIALIZE_DRIVE_MANAGER, FC_SUBTYPE_START);
  m_BurningEngineMissing = false;
  if (!m_DeviceManager || FAILED(m_DeviceManager->Initialize(&m_Config))) {
    // True only when a manager exists and reports no burning engine; a missing manager leaves it
    // false.
    m_BurningEngineMissing = m_DeviceManager && !m_DeviceManager->HasBurningEngine();
    Log().Error(fctexts::kInitDeviceManager);
    PostObserverMessage(FC_EVENT_INITIALIZE_DRIVE_MANAGER, FC_SUBTYPE_ERROR);
    return Exit(ERROR_INIT_DEVICEMANAGER);
  }
  // An observer set before initialisation is handed to the device manager again after its
  // Initialize.
  if (m_Observer) m_DeviceManager->SetObserver(m_Observer);
  PostObserverMessage(FC_EVENT_INITIALIZE_DRIVE_MANAGER, FC_SUBTYPE_END);

  // With nothrow a failed allocation gives null, which SetTmpFolderFinder refuses with
  // ERROR_NO_TMP_FOLDER_FINDER instead of an exception leaving this method.
  TmpFolderFinder* finder = new (std::nothrow) TmpFolderFinder();
  const HRESULT finderResult = SetTmpFolderFinder(finder);
  if (FAILED(finderResult)) return Exit(finderResult);

  PostObserverMessage(FC_EVENT_POWER_MANAGEMENT_DISABLED, FC_SUBTYPE_START);
  CPowerManager* power = CPowerManager::GetInstance();
  if (!power) return Exit(ERROR_NO_POWER_MANAGER);
  // Each initialisation that gets the instance counts one reference, all of which
  // RestorePowerSettings closes.
  ++m_PowerReferences;
  Log().Step(fctexts::kStepDisableSleepMode);
  // Sleep is held off even when the screen-saver switch fails, so the destructor restores
  // the settings in either case.
  m_bPowerManaged = true;
  if (power->DisableSleepMode() != 0) {
    Log().Error(fctexts::kInitPwrDisableSleepMode);
    PostObserverMessage(FC_EVENT_POWER_MANAGEMENT_DISABLED, FC_SUBTYPE_ERROR);
    return Exit(ERROR_INIT_PWR_DISABLE_SLEEP_MODE);
  }
  PostObserverMessage(FC_EVENT_POWER_MANAGEMENT_DISABLED, FC_SUBTYPE_END);
  // Set only when every step has succeeded; DoGetDeviceCount and GetDriveInfo refuse to work
  // before this, and the destructor restores autoplay only after it.
  m_bInitialized = true;
  return Exit(S_OK);
}

}  // namespace zvfilecopier
