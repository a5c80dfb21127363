// CZVIni: parsing, lookup and saving of INI files. Section names are keyed upper-cased; keys match
// regardless of case, first match winning; names and keys are never trimmed inside.
#include "foundation/ZVIni.h"

#include <limits>
#include <memory>

#include "foundation/ZVHandles.h"
#include "win/errors.h"
#include "win/files.h"

namespace zvlib {

namespace {
// Save writes this unit first; stored little-endian it becomes the bytes FF FE that ReadFile looks
// for to take a file as UTF-16LE.
constexpr WCHAR kByteOrderMark = 0xFEFF;
// Save writes "<path>.tmp" beside the target and renames it over the target only once it is
// written whole.
constexpr const WCHAR* kTempSuffix = u".tmp";

// The runtime library's wide white-space class.
bool IsWideSpace(WCHAR c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims both ends only and returns a view into the caller's storage, so the source string must
// outlive the result. CR counts as white space, so CR LF files lose their CR here.
std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsWideSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsWideSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A signed 32-bit decimal number as a stream reads it: leading blanks skipped, optional sign,
// digits up to the first character that does not fit. Out of range counts as unreadable.
bool ReadNumber(const wstring16& text, int* out) {
  // Walks one index through blanks, sign and digits, so "  -42abc" reads as -42 and "abc" or "-"
  // read as nothing.
  std::size_t i = 0;
  while (i < text.size() && IsWideSpace(text[i])) ++i;
  bool negative = false;
  // Only one sign is taken: "+-5" finds no digit after '+' and fails.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
    value = value * 10 + (text[i] - u'0');
    // The bound is INT_MAX + 1 so that "-2147483648" gets through the loop; it also keeps the long
    // long far from overflow, since at most one more digit is ever multiplied in.
    if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return false;
  }
  if (digits == 0) return false;
  if (negative) value = -value;
  // Only now is the sign known: "2147483648" passes the loop and fails here, while its negative
  // passes.
  if (value > std::numeric_limits<int>::max()) return false;
  *out = static_cast<int>(value);
  return true;
}

// A short read counts as a failure as well as a failed call.
bool ReadAll(HANDLE h, void* buffer, DWORD count) {
  DWORD done = 0;
  return ::ReadFile(h, buffer, count, &done, nullptr) && done == count;
}
}  // namespace

HRESULT ZVIniValue::SetKey(const WCHAR* key) {
  if (!key) return E_INVALIDARG;
  m_Key = key;
  return S_OK;
}

HRESULT ZVIniValue::SetValue(const WCHAR* value) {
  if (!value) return E_INVALIDARG;
  m_Value = value;
  return S_OK;
}

// Comment entries are compared too, so the key ";" finds the first comment line.
int ZVIniSection::FindValue(const WCHAR* key) const {
  if (!key) return -1;
  for (std::size_t i = 0; i < size(); ++i)
    if (zvplatform::EqualsNoCase((*this)[i].m_Key, key)) return static_cast<int>(i);
  return -1;
}

CZVIni::~CZVIni() { Clear(); }

void CZVIni::Clear() {
  // The map owns its sections through raw pointers: each is deleted before the map and the order
  // list are emptied.
  for (auto& entry : *this) delete entry.second;
  clear();
  m_Order.clear();
}

ZVIniSection* CZVIni::FindSection(const WCHAR* name) const {
  if (!name) return nullptr;
  // Keys are upper-cased, so "Log" and "LOG" name one section; m_Name keeps the case it was added
  // with.
  const auto it = find(zvplatform::ToUpper(name));
  return it == end() ? nullptr : it->second;
}

BOOL CZVIni::HasSection(const WCHAR* name) const { return FindSection(name) != nullptr; }

BOOL CZVIni::AddSection(const WCHAR* name) {
  // A section already present under any case is refused, which keeps the map and m_Order free of
  // duplicates.
  if (!name || FindSection(name)) return FALSE;
  auto section = std::make_unique<ZVIniSection>();
  section->m_Name = name;
  emplace(zvplatform::ToUpper(name), section.release());
  m_Order.push_back(zvplatform::ToUpper(name));
  return TRUE;
}

BOOL CZVIni::AddValue(const WCHAR* section, const WCHAR* key, const WCHAR* value) {
  if (!key || !value) return FALSE;
  ZVIniSection* s = FindSection(section);
  if (!s) return FALSE;
  ZVIniValue entry;
  entry.SetKey(key);
  entry.SetValue(value);
  // Comment lines may repeat, but a second entry with a key already present is refused, so Load
  // keeps the first of repeated keys.
  if (!entry.IsComment() && s->FindValue(key) >= 0) return FALSE;
  s->push_back(std::move(entry));
  return TRUE;
}

BOOL CZVIni::SetValue(const WCHAR* section, const WCHAR* key, const WCHAR* value) {
  // The comment key is refused so that SetValue never makes or changes comment lines.
  if (!section || !key || !value || wstring16(key) == ZVIniValue::kCommentKey) return FALSE;
  // The result of AddSection is not needed: the lookup that follows says whether the section now
  // exists.
  if (!FindSection(section)) AddSection(section);
  ZVIniSection* s = FindSection(section);
  if (!s) return FALSE;
  const int at = s->FindValue(key);
  if (at < 0) return AddValue(section, key, value);
  return SUCCEEDED((*s)[static_cast<std::size_t>(at)].SetValue(value));
}

BOOL CZVIni::GetString(const WCHAR* section, const WCHAR* key, wstring16* outValue) const {
  if (!key || !outValue) return FALSE;
  const ZVIniSection* s = FindSection(section);
  if (!s) return FALSE;
  // Unlike FindValue, comment entries are skipped here, so ";" is never found as a key.
  for (const ZVIniValue& v : *s) {
    if (!v.IsComment() && zvplatform::EqualsNoCase(v.m_Key, key)) {
      *outValue = v.m_Value;
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CZVIni::GetNumber(const WCHAR* section, const WCHAR* key, int* outValue) const {
  wstring16 text;
  if (!outValue || !GetString(section, key, &text)) return FALSE;
  // ReadNumber writes only on success, so an unreadable value leaves *outValue as the caller set
  // it, and the answer is still TRUE.
  ReadNumber(text, outValue);
  return TRUE;
}

BOOL CZVIni::GetBool(const WCHAR* section, const WCHAR* key, bool* outValue) const {
  wstring16 text;
  if (!outValue || !GetString(section, key, &text)) return FALSE;
  int number = 0;
  // A value such as "2" or "yes" leaves *outValue untouched.
  if (ReadNumber(text, &number) && (number == 0 || number == 1)) *outValue = number == 1;
  return TRUE;
}

HRESULT CZVIni::ReadFile(const WCHAR* path, BOOL* outUnicode, wstring16* outText) {
  // The text is cleared before the arguments are checked, so every failure leaves it empty.
  if (outText) outText->clear();
  if (!path || !outText) return E_INVALIDARG;
  CZVHandle owned(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!owned.IsValid()) return E_INVALIDARG;
  const HANDLE file = owned.Get();
  LARGE_INTEGER length;
  if (!GetFileSizeEx(file, &length)) return HRESULT_FROM_WIN32(GetLastError());
  // The cap is 0x7FFFFFFF bytes, which also keeps the int cast of the size for MultiByteToWideChar
  // in range.
  if (length.QuadPart > std::numeric_limits<DWORD>::max() / 2) return E_OUTOFMEMORY;
  const DWORD size = static_cast<DWORD>(length.QuadPart);
  BYTE mark[2];
  DWORD got = 0;
  if (!::ReadFile(file, mark, 2, &got, nullptr)) return HRESULT_FROM_WIN32(GetLastError());
  // *outUnicode is left unset for a file this short.
  if (got < 2) return S_OK;  // empty or one byte: an empty text

  const bool unicode = mark[0] == 0xFF && mark[1] == 0xFE;
  if (outUnicode) *outUnicode = unicode;
  if (unicode) {
    // The body is the file less its mark: 10 bytes give 8 bytes of body, 4 units; 9 bytes give 7
    // and are refused.
    const DWORD body = size - 2;
    if (body % sizeof(WCHAR) != 0) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);  // a cut code unit
    wstring16 text(body / sizeof(WCHAR), u'\0');
    if (!ReadAll(file, text.data(), body)) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    // Assigning through c_str stops at the first NUL unit, so text after an embedded NUL is
    // dropped.
    outText->assign(text.c_str());
    return S_OK;
  }

  // Without the mark the two bytes already read belong to the text, so reading restarts at offset
  // 0.
  LARGE_INTEGER start{};
  std::string bytes(size, '\0');
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !ReadAll(file, bytes.data(), size))
    return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
  // The first call only counts units; with MB_ERR_INVALID_CHARS, any byte invalid in the ANSI code
  // page fails the whole file.
  const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(size), nullptr, 0);
  if (units <= 0) return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
  wstring16 text(static_cast<std::size_t>(units), u'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(size), text.data(), units) != units)
    return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
  outText->assign(text.c_str());
  return S_OK;
}

BOOL CZVIni::Load(const WCHAR* path, BOOL* outUnicode) {
  Clear();
  wstring16 text;
  BOOL unicode = FALSE;
  if (FAILED(ReadFile(path, &unicode, &text))) return FALSE;
  if (outUnicode) *outUnicode = unicode;

  wstring16 current;
  bool inSection = false;
  std::size_t begin = 0;
  // `<=` lets a last line with no '\n' be parsed: for "a\nb", "b" runs from 2 to 3, then begin
  // becomes 4 and the loop stops.
  while (begin <= text.size()) {
    std::size_t end = text.find(u'\n', begin);
    if (end == wstring16::npos) end = text.size();
    const std::u16string_view line = Trim(std::u16string_view(text).substr(begin, end - begin));
    begin = end + 1;
    if (line.empty()) continue;
    if (line.front() == u'[' && line.back() == u']' && line.size() >= 2) {
      // A repeated header is refused by AddSection, but current still names it, so its entries go
      // to the first section of that name.
      current.assign(line.substr(1, line.size() - 2));
      AddSection(current.c_str());
      inSection = true;
    } else if (!inSection) {
      // Lines before the first header are dropped.
      continue;  // nothing belongs to no section
    } else if (line.front() == u';' || line.front() == u'#') {
      // The marker is dropped and the text stored under ";"; Save writes ';' back, so a '#'
      // comment is saved as a ';' one.
      AddValue(current.c_str(), ZVIniValue::kCommentKey, wstring16(line.substr(1)).c_str());
    } else if (const std::size_t eq = line.find(u'='); eq != std::u16string_view::npos) {
      // Only the line's ends were trimmed: "a = b" gives key "a " and value " b". A line with no
      // '=' is dropped.
      AddValue(current.c_str(), wstring16(line.substr(0, eq)).c_str(), wstring16(line.substr(eq + 1)).c_str());
    }
  }
  return TRUE;
}

BOOL CZVIni::Save(const WCHAR* path) const {
  if (!path) return FALSE;
  wstring16 text(1, kByteOrderMark);
  for (const wstring16& key : m_Order) {
    // m_Order holds the upper-cased keys AddSection put in the map, so at() always finds them.
    const ZVIniSection& section = *at(key);
    text += u"[" + section.m_Name + u"]\r\n";
    for (const ZVIniValue& v : section) {
      if (!v.m_Key.empty() && v.m_Key.front() == u';')
        text += v.m_Key + v.m_Value + u"\r\n";
      else
        text += v.m_Key + u"=" + v.m_Value + u"\r\n";
    }
  }

  // A failed write must not leave a cut file under the real name: write beside it, then rename.
  const wstring16 temp = wstring16(path) + kTempSuffix;
  // The result is not checked: when no leftover exists, CreateFileW below makes the file.
  SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only leftover of an interrupted save
  CZVHandle h(CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.IsValid()) return FALSE;
  const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(WCHAR));
  DWORD written = 0;
  const bool ok =
      WriteFile(h.Get(), text.data(), bytes, &written, nullptr) && written == bytes && FlushFileBuffers(h.Get());
  // The write's error is taken now, because closing the handle can change the last error.
  const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
  const bool closed = h.Close();
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on disk.
  if (ok && closed && MoveFileExW(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return TRUE;
  const DWORD failure = ok ? GetLastError() : code;
  // Deleting the temporary file can overwrite the last error, so the step's own failure is set
  // back afterwards.
  DeleteFileW(temp.c_str());
  SetLastError(failure);
  return FALSE;
}

}  // namespace zvlib
