// The ISO image builder: the factory, the forwarding builder and the implementation that turns the
// pairs into a checked tree and hands it to the image writer, relaying its events to the caller.
#include "optical/iso/ZVIso.h"

#include <new>

#include "foundation/ZVLog.h"
#include "foundation/ZVPathString.h"
#include "optical/iso/IsoTexts.h"
#include "optical/iso/ZVIsoImpl.h"
#include "win/files.h"

namespace zviso {

using zvlib::CZVLog;
using zvlib::CZVString;

namespace {

CZVLog* Log() { return CZVLog::GetInstance(); }

// Tests for the UTF-16 surrogate ranges: high halves are 0xD800–0xDBFF and low halves are
// 0xDC00–0xDFFF.
bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// ---- factory

IZVIso* CreateIsoBuilder(int ImplChoice, IsoUserCallback lpUserCallback, LPVOID lpUserContext) {
  Log()->Variable(texts::kImplChoice, ImplChoice);
  // Choices 0 and 1 both give the same implementation. Any other value gives nullptr.
  if (ImplChoice != 0 && ImplChoice != 1) return nullptr;
  IZVIsoImpl* impl = new (std::nothrow) CZVIsoGHImpl;
  // A failed implementation allocation only logs. The builder is still made with a null
  // implementation, and each of its calls then returns E_FAIL.
  if (!impl) Log()->Error(texts::kImplFailed);
  IZVIso* builder = new (std::nothrow) IZVIsoGH(impl, lpUserCallback, lpUserContext);
  // The builder would have owned the implementation, so it is freed here when the builder cannot
  // be made.
  if (!builder) delete impl;
  return builder;
}

// ---- IZVIsoConcrete

IZVIsoConcrete::IZVIsoConcrete(IZVIsoImpl* impl, IsoUserCallback lpUserCallback, LPVOID lpUserContext)
    : m_pImpl(impl) {
  Log()->Entering(texts::kConcreteCtor, reinterpret_cast<const void*>(lpUserCallback),
                  static_cast<const void*>(lpUserContext));
  // With a null implementation, the caller's callback is dropped.
  if (m_pImpl) m_pImpl->SetUserCallback(lpUserCallback, lpUserContext);
  Log()->Exiting();
}

// The builder owns the implementation and deletes it with itself.
IZVIsoConcrete::~IZVIsoConcrete() { delete m_pImpl; }

HRESULT IZVIsoConcrete::BuildIso(const CZVString& strIsoFilePath, const CZVString& strBootImageFilePath) {
  return m_pImpl ? m_pImpl->BuildIso(strIsoFilePath, strBootImageFilePath) : E_FAIL;
}

HRESULT IZVIsoConcrete::BuildIso(const IsoPathList& paths, const CZVString& strIsoFilePath,
                                 const CZVString& strBootImageFilePath) {
  return m_pImpl ? m_pImpl->BuildIso(paths, strIsoFilePath, strBootImageFilePath) : E_FAIL;
}

HRESULT IZVIsoConcrete::AddPath(const CZVString& source, const CZVString& destination) {
  return m_pImpl ? m_pImpl->AddPath(source, destination) : E_FAIL;
}

HRESULT IZVIsoConcrete::SetVolumeName(const WCHAR* strVolName) {
  if (!strVolName) return E_INVALIDARG;
  return m_pImpl ? m_pImpl->SetVolumeName(strVolName) : E_FAIL;
}

void IZVIsoConcrete::Abort() {
  if (m_pImpl) m_pImpl->Abort();
}

HRESULT IZVIsoConcrete::StreamIso(const CZVString& strBootImageFilePath, IsoSourceSink sink, void* context) {
  if (!sink) return E_INVALIDARG;
  return m_pImpl ? m_pImpl->StreamIso(strBootImageFilePath, sink, context) : E_FAIL;
}

// ---- IZVIsoImpl

IZVIsoImpl::IZVIsoImpl() = default;
IZVIsoImpl::~IZVIsoImpl() = default;

void IZVIsoImpl::SetUserCallback(IsoUserCallback callback, LPVOID context) {
  lpUserCallback = callback;
  lpUserContext = context;
}

HRESULT IZVIsoImpl::BuildIso(const CZVString& strIsoFilePath, const CZVString& strBootImageFilePath) {
  Log()->Entering(texts::kBuildIsoEntry, strIsoFilePath, strBootImageFilePath);
  // The abort flag is cleared at the start of each build, so an earlier Abort() does not stop this
  // one.
  m_bAborted = 0;
  HRESULT hr = DoCreate();
  if (FAILED(hr)) {
    Log()->Error(texts::kDoCreateFailed, hr);
    return Log()->Exiting(hr);
  }
  // With nothing to add, the abort event that DoCreate just made is released before returning
  // E_FAIL.
  if (vssPaths.empty()) {
    DoRelease();
    return Log()->Exiting(E_FAIL);
  }
  hr = DoBuildIso(vssPaths, strIsoFilePath, strBootImageFilePath);
  DoRelease();
  if (FAILED(hr)) Log()->Error(texts::kDoBuildIsoFailed, hr);
  // An abort, whether from Abort() or from a user callback answering 0, turns any result into
  // E_ABORT, even a successful one.
  if (m_bAborted) hr = E_ABORT;
  return Log()->Exiting(hr);
}

HRESULT IZVIsoImpl::BuildIso(const IsoPathList& paths, const CZVString& strIsoFilePath,
                             const CZVString& strBootImageFilePath) {
  if (paths.empty()) return E_FAIL;
  Log()->Entering(texts::kBuildIsoPathsEntry, strIsoFilePath, strBootImageFilePath);
  // This list replaces the pairs gathered by AddPath and stays for later builds.
  vssPaths = paths;
  return Log()->Exiting(BuildIso(strIsoFilePath, strBootImageFilePath));
}

HRESULT IZVIsoImpl::StreamIso(const CZVString& strBootImageFilePath, IsoSourceSink sink, void* context) {
  // The sink is set only for this one build, and the target path is empty. Clearing it afterwards
  // makes a later BuildIso write a file again.
  m_Sink = sink;
  m_SinkContext = context;
  const HRESULT hr = BuildIso(CZVString(), strBootImageFilePath);
  m_Sink = nullptr;
  m_SinkContext = nullptr;
  return hr;
}

HRESULT IZVIsoImpl::AddPath(const CZVString& source, const CZVString& destination) {
  // The pair is kept even when the source does not exist and E_INVALIDARG is returned.
  vssPaths.emplace_back(source, destination);
  return zvlib::CZVPathString(source).FileExists() ? S_OK : E_INVALIDARG;
}

HRESULT IZVIsoImpl::SetVolumeName(const WCHAR* strVolName) {
  if (!strVolName) return E_INVALIDARG;
  m_VolumeName = strVolName;
  return RegisterVolumeName(m_VolumeName);
}

HRESULT IZVIsoImpl::RegisterVolumeName(const CZVString& strVolName) {
  Log()->Entering(texts::kRegisterVolumeNameEntry, strVolName);
  CZVString label = strVolName;
  // With the documented limit of 16, suppose units 16 and 17 form a surrogate pair. Then keep
  // drops to 15, and the label becomes 15 units rather than 16.
  if (label.GetLength() > kVolumeLabelChars) {
    Log()->Warning(texts::kVolumeNameTruncated, strVolName, static_cast<int>(kVolumeLabelChars + 1));
    // The cut never splits a surrogate pair: the Joliet label would end in a lone half.
    std::size_t keep = kVolumeLabelChars;
    if (IsHighSurrogate(label[keep - 1]) && IsLowSurrogate(label[keep])) --keep;
    label = label.Left(keep);
  }
  // The whole buffer is zeroed so that a shorter label leaves nothing of the previous one behind.
  std::fill(std::begin(m_VolumeLabel), std::end(m_VolumeLabel), WCHAR(0));
  std::copy(label.begin(), label.end(), m_VolumeLabel);
  return Log()->Exiting(S_OK);
}

void IZVIsoImpl::Abort() {
  // The flag is set before signalling. This means BuildIso still reports E_ABORT when no abort
  // event exists yet.
  m_bAborted = 1;
  AbortIso();
}

// ---- CZVIsoGHImpl

CZVIsoGHImpl::CZVIsoGHImpl() {
  InitializeCriticalSection(&m_EventLock);
  // Every builder starts with the default label until SetVolumeName replaces it.
  RegisterVolumeName(texts::kDefaultVolumeLabel);
}

CZVIsoGHImpl::~CZVIsoGHImpl() {
  if (m_hEventAbort) CloseHandle(m_hEventAbort);
  DeleteCriticalSection(&m_EventLock);
}

// Creates the abort event, which is manual-reset and unsignalled, under the lock. An event left
// from before is reused.
HRESULT CZVIsoGHImpl::DoCreate() {
  Log()->Entering(texts::kDoCreateEntry);
  HRESULT hr = S_OK;
  EnterCriticalSection(&m_EventLock);
  if (!m_hEventAbort) {
    m_hEventAbort = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_hEventAbort) {
      Log()->Error(texts::kCreateEventFailed);
      hr = E_FAIL;
    }
  }
  LeaveCriticalSection(&m_EventLock);
  Log()->Exiting();
  return hr;
}

// Signals the event, then closes it. The lock keeps AbortIso on another thread from using the
// handle while or after it is closed.
void CZVIsoGHImpl::DoRelease() {
  Log()->Entering(texts::kDoReleaseEntry);
  EnterCriticalSection(&m_EventLock);
  if (m_hEventAbort) {
    if (!SetEvent(m_hEventAbort)) Log()->Error(texts::kSetEventFailed);
    if (!CloseHandle(m_hEventAbort)) Log()->Error(texts::kCloseEventFailed);
    m_hEventAbort = nullptr;
  }
  LeaveCriticalSection(&m_EventLock);
  Log()->Exiting();
}

// Does nothing when no build holds an abort event.
void CZVIsoGHImpl::AbortIso() {
  Log()->Entering(texts::kAbortIsoEntry);
  EnterCriticalSection(&m_EventLock);
  if (m_hEventAbort && !SetEvent(m_hEventAbort)) Log()->Error(texts::kSetEventFailed);
  LeaveCriticalSection(&m_EventLock);
  Log()->Exiting();
}

HRESULT CZVIsoGHImpl::DoBuildIso(const IsoPathList& paths, const CZVString& strIsoTarget,
                                 const CZVString& strBootFile) {
  Log()->Entering(texts::kDoBuildIsoEntry, static_cast<int>(paths.size()), strBootFile, strIsoTarget);
  // Every source is listed and every file's size tested before anything else happens.
  std::vector<IsoListing> listings;
  listings.reserve(paths.size());
  // Every source is listed before the tree is built. Only an oversized file stops the loop here;
  // other listing failures are reported later by CreateDirTreeEx, in the order of the pairs.
  for (const auto& [source, destination] : paths) {
    listings.push_back(ListSource(source, destination));
    if (listings.back().hr == ZVISO_E_FILE_TOO_LARGE) {
      Log()->Error(u"%s", listings.back().message);
      return Log()->Exiting(ZVISO_E_FILE_TOO_LARGE);
    }
  }
  std::unique_ptr<IsoEntry> tree(new (std::nothrow) IsoEntry);
  if (!tree) {
    Log()->Error(texts::kDirTreeFailed);
    return Log()->Exiting(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
  }
  // The empty root entry is a folder, and each listing is merged into it.
  tree->folder = true;
  CZVString message;
  HRESULT hr = CreateDirTreeEx(listings, paths, *tree, message);
  if (FAILED(hr)) {
    Log()->Error(texts::kCreateDirTreeFailed);
  } else {
    // A name the Joliet hierarchy cannot hold would be changed on the disc and no longer match its source.
    hr = FindRefusedName(*tree, message);
  }

  BOOL built = FALSE;
  if (SUCCEEDED(hr)) {
    CZVString bootFile = strBootFile;
    if (bootFile.IsEmpty()) {
      Log()->Info(texts::kNotBootable);
    } else {
      Log()->Info(texts::kBootable);
      // Boot paths longer than kBootPathChars are cut to that length.
      if (bootFile.GetLength() > kBootPathChars) {
        Log()->Warning(texts::kBootPathTruncated, static_cast<int>(bootFile.GetLength()),
                       static_cast<int>(kBootPathChars + 1));
        bootFile = bootFile.Left(kBootPathChars);
      }
    }
    // A missing abort event is only logged. The build then runs with a null event, so Abort()
    // cannot stop the writer through it.
    if (!m_hEventAbort) Log()->Error(texts::kNoAbortEvent);
    IsoKitJob job;
    job.tree = tree.get();
    job.volumeLabel = m_VolumeLabel;
    job.bootImage = bootFile;
    job.target = strIsoTarget;
    job.onSource = m_Sink;
    job.sourceContext = m_SinkContext;
    // The static OnKitEvent gets this object back through job.context.
    job.onEvent = &CZVIsoGHImpl::OnKitEvent;
    job.context = this;
    job.abortEvent = m_hEventAbort;
    Log()->Info(texts::kBuilding);
    IsoKitError record;
    built = BuildImageFile(job, record);
    if (!built) {
      if (record.code == ZVISO_E_BUILD_FAILED) Log()->Error(texts::kBuildFailed);
      ReportKitError(record, message);
      // kKitAborted maps to E_ABORT. A failure record carrying a success code, such as 0, becomes
      // ZVISO_E_BUILD_FAILED, so a failed build never returns success.
      hr = record.code == kKitAborted ? E_ABORT : record.code;
      if (SUCCEEDED(hr)) hr = ZVISO_E_BUILD_FAILED;
    }
  }

  // A message takes precedence and is reported as an error at the last known progress. Only a
  // clean success sends the final progress event, with current equal to total.
  if (!message.IsEmpty()) {
    Log()->Error(texts::kMsgCatcher, message);
    Notify(m_CurrentProgress, m_Total, message);
  } else if (built) {
    Notify(m_Total, m_Total, CZVString());
  }
  return Log()->Exiting(hr);
}

HRESULT CZVIsoGHImpl::CreateDirTreeEx(std::vector<IsoListing>& listings, const IsoPathList& paths, IsoEntry& tree,
                                      CZVString& outMessage) {
  Log()->Entering(texts::kCreateDirTreeExEntry);
  // listings and paths run in parallel by index. The first missing source or failed listing stops
  // the merge. Otherwise each listing is merged in order, and OnReplace only logs an entry that a
  // later one with the same name replaced.
  for (std::size_t i = 0; i < listings.size(); ++i) {
    IsoListing& listing = listings[i];
    if (listing.missing) {
      Log()->Error(texts::kInputMissing, paths[i].first);
      return Log()->Exiting(E_INVALIDARG);
    }
    if (FAILED(listing.hr)) {
      outMessage = listing.message;
      return Log()->Exiting(listing.hr);
    }
    const HRESULT hr = MergeTree(tree, *listing.tree, &CZVIsoGHImpl::OnReplace, this, outMessage);
    if (FAILED(hr)) return Log()->Exiting(hr);
  }
  return Log()->Exiting(S_OK);
}

void CZVIsoGHImpl::OnReplace(const IsoEntry& replaced, const IsoEntry& by, void*) {
  Log()->Warning(texts::kSameName, by.source, replaced.source);
}

// A start event resets progress and sets the total. Each sectors event adds to the running count:
// a total of 500 followed by events of 100 and 50 reports 100/500, then 150/500. The answer is 0
// only for null pointers, so a callback's refusal reaches the writer through the abort event
// rather than through this result.
int CZVIsoGHImpl::OnKitEvent(void* context, const IsoKitEvent* event) {
  if (!context) {
    Log()->Error(texts::kNullContext);
    return 0;
  }
  if (!event) {
    Log()->Error(texts::kNullEvent);
    return 0;
  }
  auto* self = static_cast<CZVIsoGHImpl*>(context);
  switch (event->kind) {
    case kKitEventStart:
      self->m_CurrentProgress = 0;
      self->m_Total = event->amount;
      self->Notify(self->m_CurrentProgress, self->m_Total, CZVString());
      break;
    case kKitEventSectors:
      self->m_CurrentProgress += event->amount;
      self->Notify(self->m_CurrentProgress, self->m_Total, CZVString());
      break;
    default:
      break;
  }
  return 1;
}

// Empty text sends a progress event with current and total. Other text sends an error event with
// the text's pointer and length. A user callback answering 0 marks the build aborted and signals
// the abort event.
BOOL CZVIsoGHImpl::Notify(DWORD current, DWORD total, const CZVString& text) {
  if (!lpUserCallback) {
    Log()->Warning(texts::kNoUserCallback);
    // With no callback registered, every notification counts as accepted.
    return TRUE;
  }
  const BOOL answer = text.IsEmpty()
                          ? lpUserCallback(ISO_EVENT_PROGRESS, current, total, lpUserContext)
                          : lpUserCallback(ISO_EVENT_ERROR, reinterpret_cast<DWORD_PTR>(text.c_str()),
                                           static_cast<DWORD>(text.GetLength()), lpUserContext);
  if (answer) return answer;
  m_bAborted = 1;
  AbortIso();
  return FALSE;
}

void CZVIsoGHImpl::ReportKitError(const IsoKitError& record, CZVString& outMessage) {
  Log()->Error(texts::kErrCode, static_cast<DWORD>(record.code));
  // An aborted build is reported with the fixed aborted text, and any other failure with the
  // writer's own text.
  outMessage = record.code == kKitAborted ? CZVString(texts::kAbortedMessage) : record.text;
}

}  // namespace zviso
