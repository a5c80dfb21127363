// FCConfig: defaults, the configuration XML reader and the parameter table.
#include "filecopier/FCConfig.h"

#include <climits>
#include <memory>
#include <stdexcept>

#include "filecopier/FCUtils.h"
#include "filecopier/fctexts.h"
#include "foundation/ZVXmlInterface.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {

using zvlib::IZVXml;
using zvlib::IZVXmlNode;

// Deleter for the XML objects: they are given back with Release rather than delete, and a null
// pointer is skipped.
struct ReleaseXml {
  template <class T>
  void operator()(T* p) const {
    if (p) p->Release();
  }
};
using XmlDoc = std::unique_ptr<IZVXml, ReleaseXml>;
using XmlNode = std::unique_ptr<IZVXmlNode, ReleaseXml>;

// The BSTR's text, freed; a null BSTR is the empty text.
wstring16 Take(BSTR text) {
  wstring16 s = text ? wstring16(text, SysStringLen(text)) : wstring16();
  SysFreeString(text);
  return s;
}

bool Is(const wstring16& name, const WCHAR* key) { return name == key; }

// Optional sign then decimal digits, the whole text, within 64 bits.
bool ParseWhole(const wstring16& text, LONGLONG& out) {
  std::size_t i = 0;
  bool negative = false;
  // The empty text fails below, and so does a lone "+" or "-", because nothing is left to parse
  // after the sign.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i == text.size()) return false;
  unsigned long long magnitude = 0;
  // The negative limit is one larger, so "-9223372036854775808" parses while "9223372036854775808"
  // fails.
  const unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    unsigned digit = static_cast<unsigned>(text[i] - u'0');
    // The check comes before the multiplication, so magnitude*10+digit never exceeds limit. With
    // the positive limit, a magnitude of 922337203685477580 accepts a last digit of 7 but rejects
    // 8.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // Negating in unsigned arithmetic lets the magnitude 2^63 become the lowest LONGLONG without a
  // signed overflow.
  out = negative ? static_cast<LONGLONG>(0 - magnitude) : static_cast<LONGLONG>(magnitude);
  return true;
}

// The "DisableAutoplay" conversion: a whole decimal int or an exception.
int StrictInt(const wstring16& text) {
  LONGLONG v = 0;
  // Text beyond the int range, such as "3000000000", also throws. So does any non-digit, so "1x"
  // is rejected, where Number would give 1.
  if (!ParseWhole(text, v) || v < INT_MIN || v > INT_MAX)
    throw std::invalid_argument("DisableAutoplay is not a whole number: " + zvplatform::Utf16ToUtf8(text));
  return static_cast<int>(v);
}

// The leading decimal integer of a configuration value; 0 when the text does not start with one.
int Number(const wstring16& text) { return _wtoi(text.c_str()); }

}  // namespace

// ---- GenericParam

void GenericParam::SetString(const WCHAR* inText) {
  m_Text = inText ? inText : u"";
  // The type mark is only recorded: GetInt parses m_Text whatever the type, so a string "42" reads
  // as 42.
  m_Type = 1;
}

void GenericParam::SetInt(int inValue) { SetInt64(inValue); }

void GenericParam::SetInt64(LONGLONG inValue) {
  m_Text = zvplatform::Utf8ToUtf16(std::to_string(inValue));
  m_Type = 0;
}

HRESULT GenericParam::GetInt(LONGLONG& outValue) const {
  LONGLONG v = 0;
  if (!ParseWhole(m_Text, v)) return E_INVALIDARG;
  outValue = v;
  return S_OK;
}

// ---- FCConfig

HRESULT FCConfig::LoadFromXml(const WCHAR* inXml) {
  XmlDoc doc(zvlib::CreateXmlInterface(zvlib::ZV_XML_LIBXML));
  if (!doc) return E_OUTOFMEMORY;
  HRESULT hr = doc->LoadFromText(inXml);
  if (FAILED(hr)) return hr;

  IZVXmlNode* raw = nullptr;
  if (FAILED(doc->GetRootNode(&raw)) || !raw) return E_INVALIDARG;
  XmlNode root(raw);
  if (Take(root->GetName()) != fctexts::kConfigRoot) return E_INVALIDARG;
  raw = nullptr;
  // Only the root's first child is read, and it must be the copy-settings element; any further
  // children of the root are not looked at.
  if (FAILED(root->GetFirstChild(&raw)) || !raw) return E_INVALIDARG;
  XmlNode settings(raw);
  if (Take(settings->GetName()) != fctexts::kCopySettings) return E_INVALIDARG;

  raw = nullptr;
  // Each child node is owned by its XmlNode for one pass. raw is cleared first so that the next
  // call writes into an empty pointer. The loop ends when a call fails or yields no node, and
  // names not listed below are skipped.
  for (HRESULT step = settings->GetFirstChild(&raw); SUCCEEDED(step) && raw; step = settings->GetNextChild(&raw)) {
    XmlNode child(raw);
    raw = nullptr;
    const wstring16 name = Take(child->GetName());
    const wstring16 text = Take(child->GetText());
    // Number takes the leading integer, so "12abc" gives 12 and "abc" or "" gives 0. Each branch
    // below decides what that 0 means.
    const int n = Number(text);
    if (Is(name, fctexts::kPrimary)) {
      // Primary is written only while it is still 0, so a nonzero value it already holds is kept,
      // whether it was set before this call or by an earlier Primary element.
      if (Primary == 0) Primary = FCUtils::ToEngineFlag(n);
    } else if (Is(name, fctexts::kSecondary)) {
      Secondary = FCUtils::ToEngineFlag(n);
    } else if (Is(name, fctexts::kFailover)) {
      Failover = FCUtils::ToEngineFlag(n);
    } else if (Is(name, fctexts::kFailoverCount)) {
      Failover_count = n;
    } else if (Is(name, fctexts::kCDDefault)) {
      CD_default = FCUtils::ToEngineFlag(n);
    } else if (Is(name, fctexts::kDVDDefault)) {
      DVD_default = FCUtils::ToEngineFlag(n);
    } else if (Is(name, fctexts::kDVDDLDefault)) {
      DVDDL_default = FCUtils::ToEngineFlag(n);
    } else if (Is(name, fctexts::kBDDefault)) {
      BD_default = FCUtils::ToEngineFlag(n);
    } else if (Is(name, fctexts::kRWDefault)) {
      RW_default = FCUtils::ToEngineFlag(n);
    } else if (Is(name, fctexts::kFakeBuild)) {
      FakeBuild = n;
    } else if (Is(name, fctexts::kFakeBurn)) {
      FakeBurn = n;
    } else if (Is(name, fctexts::kFakeVerify)) {
      FakeVerify = n;
    } else if (Is(name, fctexts::kFakeFailBuild)) {
      FakeFailBuild = n;
    } else if (Is(name, fctexts::kFakeFailBurn)) {
      FakeFailBurn = n;
    } else if (Is(name, fctexts::kFakeFailVerify)) {
      FakeFailVerify = n;
    } else if (Is(name, fctexts::kVerifMode)) {
      VerifMode = n;
    } else if (Is(name, fctexts::kCopyModeEnum)) {
      CopyModeEnum = n;
    } else if (Is(name, fctexts::kDoFilesCheck)) {
      // Only exactly 1 sets the flag; "2" clears it.
      DoFilesCheck = n == 1;
    } else if (Is(name, fctexts::kAddAskMediaFiles)) {
      AddAskMediaFiles = n == 1;
    } else if (Is(name, fctexts::kCopyIsDestructive)) {
      // An empty element leaves the current value; any other text sets it from Number.
      if (!text.empty()) CopyIsDestructive = n == 1;
    } else if (Is(name, fctexts::kDatabaseLocation)) {
      DatabaseLocation = text;
    } else if (Is(name, fctexts::kDisableAutoplay)) {
      // Unlike the other fields, a non-numeric value here throws std::invalid_argument out of this
      // method instead of reading as 0.
      if (!text.empty()) DisableAutoplay = StrictInt(text) != 0;
    }
  }
  return S_OK;
}

HRESULT FCConfig::SetParameter(ULONG inIndex, const GenericParam& inValue) {
  // Index 25 takes the text as it is. Every other index needs a whole number, and 21 is rejected.
  if (inIndex == 25) {
    TargetCopyText = inValue.GetText();
    return S_OK;
  }
  LONGLONG v = 0;
  if (inIndex > 25 || inIndex == 21 || FAILED(inValue.GetInt(v))) return E_INVALIDARG;
  // This keeps the low 32 bits of the value: 4294967297 becomes 1, and -1 stays -1.
  const int low = static_cast<int>(static_cast<DWORD>(static_cast<ULONGLONG>(v)));
  // Fields that take a small set of values: 0..max.
  auto ranged = [&](int& field, LONGLONG max) {
    // The range is checked on the full 64-bit value, not on low, so 4294967297 is rejected even
    // though its low bits are 1.
    if (v < 0 || v > max) return E_INVALIDARG;
    field = static_cast<int>(v);
    return S_OK;
  };
  auto flag = [&](bool& field) {
    if (v < 0 || v > 1) return E_INVALIDARG;
    field = v == 1;
    return S_OK;
  };
  // Indexes 10 to 15 and 16 to 20 pick from these arrays in the order listed; for example, 12 is
  // FakeVerify and 18 is DVDDL_default.
  int* const fakes[] = {&FakeBuild, &FakeBurn, &FakeVerify, &FakeFailBuild, &FakeFailBurn, &FakeFailVerify};
  int* const perMedium[] = {&CD_default, &DVD_default, &DVDDL_default, &BD_default, &RW_default};
  switch (inIndex) {
    case 0: return ranged(FillingMode, 2);
    case 1: return ranged(SpanOnDemand, 1);
    case 2: Primary = FCUtils::ToEngineFlag(low); return S_OK;
    case 3: Secondary = FCUtils::ToEngineFlag(low); return S_OK;
    case 4: Failover = FCUtils::ToEngineFlag(low); return S_OK;
    case 5: Failover_count = low; return S_OK;
    case 6: return ranged(VerifMode, 1);
    case 7: return ranged(CopyModeEnum, 2);
    case 8: return flag(DoFilesCheck);
    case 9: return flag(AddAskMediaFiles);
    case 10: case 11: case 12: case 13: case 14: case 15: return ranged(*fakes[inIndex - 10], 1);
    case 16: case 17: case 18: case 19: case 20:
      *perMedium[inIndex - 16] = FCUtils::ToEngineFlag(low);
      return S_OK;
    // The low 32 bits are kept as an unsigned number, so -1 becomes 4294967295.
    case 22: CustomMediaSize = static_cast<UINT>(low); return S_OK;
    // Any nonzero value, including a negative one, turns these two on.
    case 23: NumberVolumeNames = v != 0; return S_OK;
    case 24: OpticalTargetSwitch = v != 0; return S_OK;
    default: return E_INVALIDARG;
  }
}

}  // namespace zvfilecopier
