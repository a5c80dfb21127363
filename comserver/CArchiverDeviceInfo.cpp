// ArchiverDeviceInfo: getters answer E_INVALIDARG for a null out-pointer, setters with a string
// E_INVALIDARG for a null one; the loaded-media setter is accepted and changes nothing, as the
// description's own setter does.
#include "comserver/CArchiverDeviceInfo.h"

#include "filecopier/mediakinds.h"

using zvfilecopier::ZVDeviceInfo;

namespace {

// Copies exactly `text.size()` characters, so NULs inside the text survive. An empty text still
// gives a non-null, empty BSTR. The caller owns the new string and frees it with SysFreeString; on
// allocation failure `*out` is null.
HRESULT GiveText(const wstring16& text, BSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// VARIANT_TRUE is -1, not 1, so a client that compares the answer with VARIANT_TRUE sees true.
HRESULT GiveBool(bool value, VARIANT_BOOL* out) {
  if (!out) return E_INVALIDARG;
  *out = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// T comes from the out-pointer and U from the value, so each getter converts its field to the type
// the interface declares with one static_cast.
template <class T, class U>
HRESULT Give(U value, T* out) {
  if (!out) return E_INVALIDARG;
  *out = static_cast<T>(value);
  return S_OK;
}

// A BSTR may hold NULs: its length is its prefix.
bool TakeText(BSTR in, wstring16* out) {
  // A null BSTR gives false, which the setters turn into E_INVALIDARG. An empty but non-null BSTR
  // is taken as empty text.
  if (!in) return false;
  out->assign(in, SysStringLen(in));
  return true;
}

}  // namespace

// One pointer answers all three IIDs, so every query returns the same IUnknown identity. Any other
// IID gives null.
IUnknown* CArchiverDeviceInfo::InterfaceFor(REFIID riid) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IArchiverDeviceInfo))
    return static_cast<IArchiverDeviceInfo*>(this);
  return nullptr;
}

HRESULT CArchiverDeviceInfo::Create(const ZVDeviceInfo& inInfo, IArchiverDeviceInfo** outDeviceInfo) {
  *outDeviceInfo = nullptr;
  zvplatform::com::ComObject<CArchiverDeviceInfo>* object = nullptr;
  // Any failure of CreateInstance is answered as E_OUTOFMEMORY, whatever its own code.
  if (FAILED(zvplatform::com::ComObject<CArchiverDeviceInfo>::CreateInstance(&object))) return E_OUTOFMEMORY;
  // The description is copied here, so later changes in the engine do not reach this object.
  object->m_Info = inInfo;
  void* p = nullptr;
  object->AddRef();  // held across the query, so a refusal frees the object
  // On success the query adds the caller's reference. The Release below drops only the temporary
  // one, leaving a count of one.
  const HRESULT hr = object->QueryInterface(IID_IArchiverDeviceInfo, &p);
  object->Release();
  *outDeviceInfo = static_cast<IArchiverDeviceInfo*>(p);
  return hr;
}

HRESULT CArchiverDeviceInfo::GetName(BSTR* name) { return GiveText(m_Info.GetName(), name); }
// The type and the index are read from public fields of the snapshot; the other getters go through
// its accessors.
HRESULT CArchiverDeviceInfo::GetType(DeviceInfoTypeEnum* type) { return Give(m_Info.m_Type, type); }
HRESULT CArchiverDeviceInfo::GetAvailableSpace(LONGLONG* freespace) { return Give(m_Info.GetAvailableSpace(), freespace); }
HRESULT CArchiverDeviceInfo::GetCapacity(LONGLONG* capacity) { return Give(m_Info.GetCapacity(), capacity); }

HRESULT CArchiverDeviceInfo::GetDeviceLetter(BSTR* driveId) {
  // A zero letter means the device has none. It gives an empty string rather than a one-character
  // string holding NUL.
  const WCHAR letter = m_Info.GetDeviceLetter();
  return GiveText(letter ? wstring16(1, letter) : wstring16(), driveId);
}

HRESULT CArchiverDeviceInfo::SetName(BSTR inName) {
  wstring16 name;
  if (!TakeText(inName, &name)) return E_INVALIDARG;
  m_Info.SetName(name);
  return S_OK;
}

HRESULT CArchiverDeviceInfo::SetType(DeviceInfoTypeEnum inType) {
  m_Info.SetType(inType);
  return S_OK;
}

HRESULT CArchiverDeviceInfo::SetAvailableSpace(LONGLONG inAvailableSpace) {
  m_Info.SetAvailableSpace(inAvailableSpace);
  return S_OK;
}

HRESULT CArchiverDeviceInfo::SetCapacity(LONGLONG inCapacity) {
  m_Info.SetCapacity(inCapacity);
  return S_OK;
}

HRESULT CArchiverDeviceInfo::SetDeviceLetter(BSTR inDeviceLetter) {
  // Only the first character is kept, so "E:\" stores 'E'. A null or empty BSTR is refused.
  if (!inDeviceLetter || SysStringLen(inDeviceLetter) == 0) return E_INVALIDARG;
  m_Info.SetDeviceLetter(inDeviceLetter[0]);
  return S_OK;
}

HRESULT CArchiverDeviceInfo::GetLoadedMediaText(BSTR* outMediaTypeText) {
  return GiveText(m_Info.GetLoadedMediaText(), outMediaTypeText);
}

HRESULT CArchiverDeviceInfo::SetLoadedMediaText(BSTR inMediaTypeText) {
  wstring16 text;
  if (!TakeText(inMediaTypeText, &text)) return E_INVALIDARG;
  m_Info.SetLoadedMediaText(text);
  return S_OK;
}

HRESULT CArchiverDeviceInfo::GetLoadedMediaType(ULONG* outMediaType) { return Give(m_Info.GetLoadedMediaType(), outMediaType); }

HRESULT CArchiverDeviceInfo::SetLoadedMediaType(ULONG inMediaType) {
  m_Info.SetLoadedMediaType(inMediaType);
  return S_OK;
}

HRESULT CArchiverDeviceInfo::GetSupportedMediaType(ULONG* outSupportedMediaType) {
  return Give(m_Info.GetSupportedMediaType(), outSupportedMediaType);
}

// The four Support methods differ only in the media kind they pass to SupportsMedia.
HRESULT CArchiverDeviceInfo::SupportCD(VARIANT_BOOL* outVal) {
  return GiveBool(m_Info.SupportsMedia(zvfilecopier::kMediaCD), outVal);
}
HRESULT CArchiverDeviceInfo::SupportDVD(VARIANT_BOOL* outVal) {
  return GiveBool(m_Info.SupportsMedia(zvfilecopier::kMediaDVD), outVal);
}
HRESULT CArchiverDeviceInfo::SupportDVDDL(VARIANT_BOOL* outVal) {
  return GiveBool(m_Info.SupportsMedia(zvfilecopier::kMediaDVDDL), outVal);
}
HRESULT CArchiverDeviceInfo::SupportBD(VARIANT_BOOL* outVal) {
  return GiveBool(m_Info.SupportsMedia(zvfilecopier::kMediaBD), outVal);
}
HRESULT CArchiverDeviceInfo::SupportLoadedMedia(VARIANT_BOOL* outVal) { return GiveBool(m_Info.SupportLoadedMedia(), outVal); }
HRESULT CArchiverDeviceInfo::GetFileSystem(BSTR* outFS) { return GiveText(m_Info.GetFileSystem(), outFS); }
HRESULT CArchiverDeviceInfo::IsFlash(VARIANT_BOOL* outVal) { return GiveBool(m_Info.IsFlash(), outVal); }
HRESULT CArchiverDeviceInfo::GetDeviceIndex(ULONG* outDeviceIndex) { return Give(m_Info.m_Index, outDeviceIndex); }
