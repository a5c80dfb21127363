// CZVIni: an INI file of sections and key/value entries, comment lines kept. Reads UTF-16LE (with
// byte-order mark) or ANSI files; always writes UTF-16LE with FF FE and CR LF.
#pragma once

#include <unordered_map>
#include <vector>

#include "foundation/ZVString.h"

namespace zvlib {

class ZVIniValue {
 public:
  // The key of a comment line; the comment's text (without its marker) is the value.
  static constexpr const WCHAR* kCommentKey = u";";

  ZVIniValue() = default;
  ZVIniValue(const ZVIniValue& other) = default;
  ZVIniValue& operator=(const ZVIniValue& other) = default;
  virtual ~ZVIniValue() = default;

  HRESULT SetKey(const WCHAR* key);
  HRESULT SetValue(const WCHAR* value);
  bool IsComment() const { return m_Key == kCommentKey; }

  wstring16 m_Key;
  wstring16 m_Value;
};

class ZVIniSection : public std::vector<ZVIniValue> {
 public:
  ZVIniSection() = default;
  virtual ~ZVIniSection() = default;
  // Index of the first entry whose key equals `key` regardless of case, or -1.
  int FindValue(const WCHAR* key) const;

  wstring16 m_Name;
};

class CZVIni : private std::unordered_map<wstring16, ZVIniSection*> {
 public:
  CZVIni() = default;
  CZVIni(const CZVIni&) = delete;
  CZVIni& operator=(const CZVIni&) = delete;
  virtual ~CZVIni();

  // Clears the table first; false when the file cannot be opened or its body cannot be read or
  // converted (the table then stays empty). A file shorter than 2 bytes is an empty table.
  BOOL Load(const WCHAR* path, BOOL* outUnicode = nullptr);
  // Writes a sibling temporary file and renames it over `path`: false, with `path` untouched, when
  // any step fails.
  BOOL Save(const WCHAR* path) const;
  void Clear();
  BOOL AddSection(const WCHAR* name);
  BOOL AddValue(const WCHAR* section, const WCHAR* key, const WCHAR* value);
  // The value of `key` becomes `value`, as the system's profile-string writer sets it: the entry
  // keeps its place when it exists (found regardless of case), else it is added at the end of the
  // section, which is added when missing.
  BOOL SetValue(const WCHAR* section, const WCHAR* key, const WCHAR* value);
  BOOL GetString(const WCHAR* section, const WCHAR* key, wstring16* outValue) const;
  // The value read as a stream reads a decimal int; an unreadable value leaves *outValue, still TRUE.
  BOOL GetNumber(const WCHAR* section, const WCHAR* key, int* outValue) const;
  // As GetNumber, accepting only 0 and 1.
  BOOL GetBool(const WCHAR* section, const WCHAR* key, bool* outValue) const;
  BOOL HasSection(const WCHAR* name) const;
  // The file's text: UTF-16LE after FF FE, else ANSI converted. 0, E_INVALIDARG when the file cannot
  // be opened, or the failure of reading or converting its body (outText then empty).
  static HRESULT ReadFile(const WCHAR* path, BOOL* outUnicode, wstring16* outText);

 private:
  ZVIniSection* FindSection(const WCHAR* name) const;
  // Section names in the order they were added: Save writes them in that order.
  std::vector<wstring16> m_Order;
};

}  // namespace zvlib
