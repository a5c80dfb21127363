// WritePrivateProfileStringW: one key of an INI file set in place, the rest of the file kept.
// Sections: reading the file; locating section and key; writing it back.
//
// What Windows does, and this does, for the tricky inputs:
//   file missing (its folder exists)      created, ANSI
//   file starts with FF FE                 rewritten as UTF-16LE with the mark
//   "  Key  =old" for key "KEY"            "Key=new", the line's own end kept
//   key missing in the section             "key=value\r\n" after the section's last non-blank line
//   section missing                        "[section]\r\nkey=value\r\n" at the end (a last line
//                                          without its end gets "\r\n" first)
//   a character without an ANSI form       written as '?'
//   section NULL                           ERROR_INVALID_PARAMETER
//   folder missing                         ERROR_PATH_NOT_FOUND, nothing written
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win/errors.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/profile.h"
#include "win/system.h"
#include "win/text.h"

namespace {

struct Line {
  std::u16string text;  // without its end
  std::string raw;      // the bytes as read, end included: written back unchanged
  std::string end;      // the bytes of its end (CR LF or LF), empty for a last line without one
};

std::u16string FromUtf16Bytes(std::string_view bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(char16_t(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8)));
  return text;
}

std::u16string Trimmed(std::u16string_view s) {
  const std::size_t b = s.find_first_not_of(u" \t");
  if (b == std::u16string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(u" \t");
  return std::u16string(s.substr(b, e - b + 1));
}

bool IsBlank(const Line& l) { return Trimmed(l.text).empty(); }

// The section a line opens ("[name]", blanks around it ignored), or false.
bool SectionOf(const Line& l, std::u16string* name) {
  const std::u16string t = Trimmed(l.text);
  if (t.empty() || t[0] != u'[') return false;
  const std::size_t close = t.find(u']');
  *name = Trimmed(std::u16string_view(t).substr(1, close == std::u16string::npos ? t.size() - 1 : close - 1));
  return true;
}

// The key of a line: the text before its '=' (the whole line without one), blanks trimmed.
std::u16string KeyOf(const Line& l) {
  const std::size_t eq = l.text.find(u'=');
  return Trimmed(std::u16string_view(l.text).substr(0, eq));
}

// ---- reading the file

bool ReadAll(LPCWSTR path, std::string* out, bool* exists) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    *exists = false;
    return e == ERROR_FILE_NOT_FOUND;
  }
  *exists = true;
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(h, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0) out->append(buffer, got);
  const DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) SetLastError(e);
  return ok;
}

std::u16string FromAnsi(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::u16string text(bytes.size(), u'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), text.data(), int(text.size()));
  text.resize(n > 0 ? std::size_t(n) : 0);
  return text;
}

std::string ToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  std::string bytes(text.size() * 2, '\0');
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), bytes.data(), int(bytes.size()), "?",
                                    nullptr);
  bytes.resize(n > 0 ? std::size_t(n) : 0);
  return bytes;
}

std::string ToUtf16Bytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(char(c & 0xFF));
    bytes.push_back(char(c >> 8));
  }
  return bytes;
}

// Cuts the body into lines at LF (a CR before it belongs to the end).
std::vector<Line> SplitLines(const std::string& body, bool unicode) {
  std::vector<Line> lines;
  const std::size_t unit = unicode ? 2 : 1;
  std::size_t start = 0;
  auto unitAt = [&](std::size_t i) -> char16_t {
    return unicode ? char16_t(std::uint8_t(body[i]) | (std::uint8_t(body[i + 1]) << 8)) : char16_t(std::uint8_t(body[i]));
  };
  const std::size_t end = body.size() - body.size() % unit;
  for (std::size_t i = 0; i < end; i += unit) {
    if (unitAt(i) != u'\n') continue;
    Line l;
    l.raw = body.substr(start, i + unit - start);
    std::size_t textEnd = i;
    if (textEnd >= start + unit && unitAt(textEnd - unit) == u'\r') textEnd -= unit;
    const std::string bytes = body.substr(start, textEnd - start);
    l.text = unicode ? FromUtf16Bytes(bytes) : FromAnsi(bytes);
    l.end = body.substr(textEnd, i + unit - textEnd);
    lines.push_back(std::move(l));
    start = i + unit;
  }
  if (start < body.size()) {
    Line l;
    l.raw = body.substr(start);
    const std::string bytes = body.substr(start, end > start ? end - start : 0);
    l.text = unicode ? FromUtf16Bytes(bytes) : FromAnsi(bytes);
    lines.push_back(std::move(l));
  }
  return lines;
}

// ---- writing it back

// Through a file beside it, flushed, then moved over it: a crash leaves the old file or the new
// one, never one cut short (the file is rewritten at every key set).
bool WriteAll(LPCWSTR path, const std::string& bytes) {
  const std::u16string temporary = std::u16string(path) + u".tmp";
  HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  DWORD e = 0;
  if (!bytes.empty() &&
      (!WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr) || written != bytes.size()))
    e = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
  else if (!FlushFileBuffers(h))
    e = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
  CloseHandle(h);
  if (!e && !MoveFileExW(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    e = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
  if (!e) return true;
  DeleteFileW(temporary.c_str());
  SetLastError(e);
  return false;
}

}  // namespace

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName) {
  if (zvplatform::FaultFires("WritePrivateProfileStringW", lpFileName ? lpFileName : u"")) return FALSE;
  if (!lpAppName || !lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string path = lpFileName;
  if (path.find_first_of(u"\\/:") == std::u16string::npos) {
    WCHAR windows[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return FALSE;
    path = std::u16string(windows) + u"\\" + path;
  }
  std::string body;
  bool exists = false;
  if (!ReadAll(path.c_str(), &body, &exists)) return FALSE;
  const bool unicode = body.size() >= 2 && body[0] == '\xFF' && body[1] == '\xFE';
  const std::string mark = unicode ? body.substr(0, 2) : std::string();
  std::vector<Line> lines = SplitLines(unicode ? body.substr(2) : body, unicode);
  auto encode = [&](std::u16string_view text) { return unicode ? ToUtf16Bytes(text) : ToAnsi(text); };
  auto newLine = [&](std::u16string text, std::string end = {}) {
    Line l;
    l.end = end.empty() ? encode(u"\r\n") : std::move(end);
    l.raw = encode(text) + l.end;
    l.text = std::move(text);
    return l;
  };
  auto endLine = [&](Line& l) {
    if (!l.end.empty()) return;
    l.end = encode(u"\r\n");
    l.raw += l.end;
  };

  const std::u16string_view section = lpAppName;
  std::size_t first = lines.size(), stop = lines.size();  // the section's header and the line after it
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::u16string name;
    if (!SectionOf(lines[i], &name)) continue;
    if (first != lines.size()) {
      stop = i;
      break;
    }
    if (zvplatform::EqualsNoCase(name, section)) first = i;
  }
  if (first == lines.size()) {
    if (lpKeyName && lpString) {
      if (!lines.empty()) endLine(lines.back());
      lines.push_back(newLine(u"[" + std::u16string(section) + u"]"));
      lines.push_back(newLine(std::u16string(lpKeyName) + u"=" + lpString));
    }
  } else if (!lpKeyName) {
    lines.erase(lines.begin() + std::ptrdiff_t(first), lines.begin() + std::ptrdiff_t(stop));
  } else {
    std::size_t key = stop, last = first;
    for (std::size_t i = first + 1; i < stop; ++i) {
      if (!IsBlank(lines[i])) last = i;
      if (key == stop && zvplatform::EqualsNoCase(KeyOf(lines[i]), std::u16string_view(lpKeyName))) key = i;
    }
    if (key != stop && !lpString) {
      lines.erase(lines.begin() + std::ptrdiff_t(key));
    } else if (key != stop) {
      lines[key] = newLine(KeyOf(lines[key]) + u"=" + lpString, lines[key].end);
    } else if (lpString) {
      endLine(lines[last]);
      lines.insert(lines.begin() + std::ptrdiff_t(last + 1), newLine(std::u16string(lpKeyName) + u"=" + lpString));
    }
  }
  std::string out = mark;
  for (const Line& l : lines) out += l.raw;
  if (exists && out == body) {
    SetLastError(0);
    return TRUE;
  }
  if (!WriteAll(path.c_str(), out)) return FALSE;
  SetLastError(0);
  return TRUE;
}
