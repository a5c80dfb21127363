// COMArchiver: ICOMArchiver forwarded to the engine. Results are the engine's, unchanged, except
// for the argument checks named here: a null out-pointer gives E_INVALIDARG for the strings and
// E_POINTER elsewhere, and a call from a client's callback that would tear down what the running
// method uses, which gives E_ACCESSDENIED as the copy engine's states do during a copy.
#include "comserver/CCOMArchiver.h"

#include "comserver/CArchiverDeviceInfo.h"
#include "foundation/ZVLog.h"

using zvfilecopier::ZVDeviceInfo;

namespace {

// The source of the error objects: the class's ProgID.
constexpr const WCHAR* kErrorSource = u"COMZRVArchiver.COMArchiver.1";

// A null BSTR counts as the empty string.
wstring16 Text(BSTR in) { return in ? wstring16(in, SysStringLen(in)) : wstring16(); }

// Unlike the device-info helper, this one does not check `out`. Every caller here checks the
// out-pointer before calling it.
HRESULT GiveText(const wstring16& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// An engine's device description handed out as a new ArchiverDeviceInfo.
HRESULT GiveDeviceInfo(HRESULT engineResult, const ZVDeviceInfo& info, IArchiverDeviceInfo** out) {
  // A failed engine call passes its code through unchanged. It also clears `*out` when one is
  // given, so a null out-pointer gives E_POINTER only when the engine succeeded.
  if (FAILED(engineResult)) {
    if (out) *out = nullptr;
    return engineResult;
  }
  if (!out) return E_POINTER;
  if (FAILED(CArchiverDeviceInfo::Create(info, out))) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace

// Scoped guard for a method call. It holds a reference so a client that drops its last reference
// from a callback cannot free the object mid-call. It also sets `m_Running`, which makes Exclusive
// refuse nested calls.
class CCOMArchiver::Running {
 public:
  // Only the outermost guard clears the flag. For example, Start sets it; a callback then calls
  // GetSourceTotalSize, whose guard finds the flag already set and leaves it set on return.
  explicit Running(CCOMArchiver& object) : m_Object(object), m_Outermost(!object.m_Running) {
    // The cast picks one of the object's IUnknown bases: it derives from both ICOMArchiver and
    // ISupportErrorInfo, so a plain AddRef would be ambiguous.
    static_cast<ICOMArchiver&>(m_Object).AddRef();
    m_Object.m_Running = true;
  }
  // The last reference may go here: nothing of the object is touched after the Release.
  ~Running() {
    // The flag is cleared before the Release, which may delete the object.
    if (m_Outermost) m_Object.m_Running = false;
    static_cast<ICOMArchiver&>(m_Object).Release();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  CCOMArchiver& m_Object;
  bool m_Outermost;
};

template <class Op>
HRESULT CCOMArchiver::Exclusive(const WCHAR* method, Op&& op) {
  if (m_Running) {
    // Said in the log: the caller sees only E_ACCESSDENIED.
    zvlib::CZVLog::GetInstance()->Error(u"COMArchiver::%s refused: called from a callback of a running method",
                                        method);
    // This clears error info left on the thread by an earlier call, so the client's GetErrorInfo
    // cannot describe an older failure.
    SetErrorInfo(0, nullptr);
    return E_ACCESSDENIED;
  }
  Running running(*this);
  // The engine's failure subject is cleared first, so Said reports only what this call named.
  m_Archiver->ClearFailureSubject();
  return Said(op());
}

// An error object is built only for a failed call whose engine named a subject. Otherwise
// SetErrorInfo receives null, which clears the thread's error info.
HRESULT CCOMArchiver::Said(HRESULT hr) {
  const wstring16& subject = m_Archiver->FailureSubject();
  IErrorInfo* info = nullptr;
  ICreateErrorInfo* create = nullptr;
  if (FAILED(hr) && !subject.empty() && SUCCEEDED(CreateErrorInfo(&create))) {
    // Both strings are copied because ICreateErrorInfo's setters take non-const pointers, while
    // the subject is a const reference and the source a constant.
    wstring16 description = subject, source = kErrorSource;
    create->SetGUID(IID_ICOMArchiver);
    create->SetSource(source.data());
    create->SetDescription(description.data());
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    create->Release();
  }
  // SetErrorInfo keeps its own reference, so ours is released right after.
  SetErrorInfo(0, info);
  if (info) info->Release();
  return hr;
}

// Only ICOMArchiver's methods set error info.
HRESULT CCOMArchiver::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualIID(riid, IID_ICOMArchiver) ? S_OK : S_FALSE;
}

// Like Exclusive, it keeps the object alive and marks it running. Unlike Exclusive, it neither
// refuses a nested call nor touches error info, so its methods also work from a callback.
template <class Op>
HRESULT CCOMArchiver::Kept(Op&& op) {
  Running running(*this);
  return op();
}

CCOMArchiver::CCOMArchiver() {
  m_Archiver.emplace();
  m_ArchiverFactory.emplace();
}

// The engine goes before the factory because Initialize hands the engine a pointer into
// `m_ArchiverFactory`.
CCOMArchiver::~CCOMArchiver() {
  m_Archiver.reset();
  m_ArchiverFactory.reset();
  if (m_ClientObserver) m_ClientObserver->Release();
}

IUnknown* CCOMArchiver::InterfaceFor(REFIID riid) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_ICOMArchiver))
    return static_cast<ICOMArchiver*>(this);
  // This lets a client learn that ICOMArchiver failures carry error info.
  if (IsEqualIID(riid, IID_ISupportErrorInfo)) return static_cast<ISupportErrorInfo*>(this);
  return nullptr;
}

HRESULT CCOMArchiver::Initialize(FactoriesEnum inType, DevicesTypeEnum inAllowedDevices) {
  return Exclusive(u"Initialize", [&] {
    // The factory type is set and wired into the engine on each Initialize, before the engine
    // initializes.
    m_ArchiverFactory->SetType(inType);
    m_Archiver->SetFactory(&*m_ArchiverFactory);
    return m_Archiver->Initialize(static_cast<DWORD>(inAllowedDevices));
  });
}

// SetObserver is not guarded, so it runs even during a running method. The engine is given this
// object as its observer, not the client's.
HRESULT CCOMArchiver::SetObserver(IZRVArchiverObserver* Observer) {
  if (!Observer) return E_INVALIDARG;
  // The new reference first: the same observer given again must not be freed on the way.
  Observer->AddRef();
  if (m_ClientObserver) m_ClientObserver->Release();
  m_ClientObserver = Observer;
  m_Archiver->SetObserver(this);
  return S_OK;
}

HRESULT CCOMArchiver::RefreshTargets() {
  return Exclusive(u"RefreshTargets", [&] { return m_Archiver->RefreshTargets(); });
}

HRESULT CCOMArchiver::GetDeviceCount(ULONG* outDeviceCount) {
  if (!outDeviceCount) return E_POINTER;
  DWORD count = 0;
  // Any engine failure becomes E_FAIL with a count of zero.
  if (FAILED(m_Archiver->GetDeviceCount(count))) {
    *outDeviceCount = 0;
    return E_FAIL;
  }
  *outDeviceCount = count;
  return S_OK;
}

// Unguarded: this call can come from a callback, and any engine failure passes through.
HRESULT CCOMArchiver::GetDeviceInfo(ULONG inDeviceIndex, IArchiverDeviceInfo** outDeviceInfo) {
  ZVDeviceInfo info;
  return GiveDeviceInfo(m_Archiver->GetDeviceInfo(inDeviceIndex, info), info, outDeviceInfo);
}

HRESULT CCOMArchiver::SelectTargetDevice(ULONG inDeviceIndex) {
  return Exclusive(u"SelectTargetDevice", [&] { return m_Archiver->SelectTargetDevice(inDeviceIndex); });
}

HRESULT CCOMArchiver::GetSourceTotalSize(ULONGLONG* outSize) {
  if (!outSize) return E_POINTER;
  return Kept([&] {
    UINT64 size = 0;
    const HRESULT hr = m_Archiver->GetSourceTotalSize(size);
    *outSize = SUCCEEDED(hr) ? size : 0;
    return hr;
  });
}

HRESULT CCOMArchiver::GetMediaCountForSize(ULONGLONG inSize, LONG* outMediaCount) {
  if (!outMediaCount) return E_POINTER;
  return Kept([&] {
    int count = 0;
    const HRESULT hr = m_Archiver->GetMediaCountForSize(inSize, count);
    *outMediaCount = SUCCEEDED(hr) ? count : 0;
    return hr;
  });
}

HRESULT CCOMArchiver::GetMediaCountForType(MediaTypeEnum inMediaType, LONG* outMediaCount) {
  if (!outMediaCount) return E_POINTER;
  return Kept([&] {
    int count = 0;
    const HRESULT hr = m_Archiver->GetMediaCountForType(inMediaType, count);
    *outMediaCount = SUCCEEDED(hr) ? count : 0;
    return hr;
  });
}

HRESULT CCOMArchiver::SetTargetBootable(VARIANT_BOOL inMustBeBootable, VARIANT_BOOL inFirstMediaOnly) {
  return Exclusive(u"SetTargetBootable", [&] {
    // Only exactly VARIANT_TRUE counts as true, so a client passing 1 asks for false. The third
    // argument is always false.
    return m_Archiver->SetTargetBootable(inMustBeBootable == VARIANT_TRUE, inFirstMediaOnly == VARIANT_TRUE, false);
  });
}

HRESULT CCOMArchiver::SetVolumeName(VolumeNameSizeEnum inNameID, BSTR inName) {
  // A null name reaches the engine as an empty one.
  return m_Archiver->SetVolumeName(inNameID, Text(inName));
}

HRESULT CCOMArchiver::GetVolumeName(VolumeNameSizeEnum inNameID, BSTR* outName) {
  if (!outName) return E_INVALIDARG;
  wstring16 name;
  const HRESULT hr = m_Archiver->GetVolumeName(inNameID, name);
  // The name is handed out even when the engine fails. Only an allocation failure replaces the
  // engine's result.
  if (FAILED(GiveText(name, outName))) return E_OUTOFMEMORY;
  return hr;
}

HRESULT CCOMArchiver::WaitForMediaOnTarget(ULONG inTargetIndex, LONG inAllowRW, LONG* outInsertedMediaType,
                                           LONG* outInsertedMediaStatus) {
  // The pointers are checked before the guard, so an E_POINTER return never marks the object
  // running.
  if (!outInsertedMediaType || !outInsertedMediaStatus) return E_POINTER;
  return Exclusive(u"WaitForMediaOnTarget", [&] {
    int type = 0, status = 0;
    const HRESULT hr = m_Archiver->WaitForMediaOnTarget(inTargetIndex, inAllowRW != 0, type, status);
    *outInsertedMediaType = SUCCEEDED(hr) ? type : 0;
    *outInsertedMediaStatus = SUCCEEDED(hr) ? status : 0;
    return hr;
  });
}

HRESULT CCOMArchiver::SetAcceptedMediaTypes(MediaTypeEnum inAcceptedMediaType) {
  return m_Archiver->SetAcceptedMediaTypes(inAcceptedMediaType);
}

HRESULT CCOMArchiver::AddSourcesFromXml(BSTR inFilePath) {
  return Exclusive(u"AddSourcesFromXml", [&] { return m_Archiver->AddSourcesFromXml(Text(inFilePath)); });
}

HRESULT CCOMArchiver::Check() {
  return Exclusive(u"Check", [&] { return m_Archiver->Check(); });
}

HRESULT CCOMArchiver::Start() {
  return Exclusive(u"Start", [&] { return m_Archiver->Start(); });
}

HRESULT CCOMArchiver::GetPowerStatus(USHORT* outStatus) {
  if (!outStatus) return E_POINTER;
  // 255 is set beforehand and handed out even on failure, so an engine that sets nothing yields
  // 255.
  BYTE status = 255;
  const HRESULT hr = m_Archiver->CheckPowerSupply(status);
  *outStatus = status;
  return hr;
}

HRESULT CCOMArchiver::GetRPLocation(BSTR* outRPLocation) {
  if (!outRPLocation) return E_INVALIDARG;
  return GiveText(m_Archiver->GetRPLocation(), outRPLocation);
}

HRESULT CCOMArchiver::SelectTargetDeviceFromLetter(BSTR inLetter) {
  // Only the first character is passed to the engine.
  if (!inLetter || SysStringLen(inLetter) == 0) return E_INVALIDARG;
  return Exclusive(u"SelectTargetDeviceFromLetter",
                   [&] { return m_Archiver->SelectTargetDeviceFromLetter(inLetter[0]); });
}

// The mode may rename the recovery folders that the sources point into.
HRESULT CCOMArchiver::SetMode(ArchiverModeEnum inMode) {
  return Exclusive(u"SetMode", [&] { return m_Archiver->SetMode(inMode); });
}

// The way a client stops a running method from its callbacks.
HRESULT CCOMArchiver::Abort() {
  return Kept([&] { return m_Archiver->Abort(); });
}

HRESULT CCOMArchiver::Reset(VARIANT_BOOL leaveFiles) {
  // As with SetTargetBootable, only exactly VARIANT_TRUE means true.
  return Exclusive(u"Reset", [&] { return m_Archiver->Reset(leaveFiles == VARIANT_TRUE); });
}

HRESULT CCOMArchiver::Prepare() {
  return Exclusive(u"Prepare", [&] { return m_Archiver->Prepare(); });
}

HRESULT CCOMArchiver::AddSourcesFromRP() {
  return Exclusive(u"AddSourcesFromRP", [&] { return m_Archiver->AddSourcesFromRP(); });
}

HRESULT CCOMArchiver::GetFileCopierVersion(BSTR* outVersion) {
  if (!outVersion) return E_INVALIDARG;
  wstring16 version;
  // The engine's result is ignored; only the string allocation decides the answer.
  m_Archiver->GetFileCopierVersion(version);
  return GiveText(version, outVersion);
}

HRESULT CCOMArchiver::ClearSources() {
  return Exclusive(u"ClearSources", [&] { return m_Archiver->ClearSources(); });
}

// Like GetDeviceInfo, this is unguarded and builds a new device-info object on each successful
// call.
HRESULT CCOMArchiver::GetTargetInfo(IArchiverDeviceInfo** outDeviceInfo) {
  ZVDeviceInfo info;
  return GiveDeviceInfo(m_Archiver->GetTargetInfo(info), info, outDeviceInfo);
}
