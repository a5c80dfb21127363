// CZVPathString: path operations over Windows-form paths; existence tests go to the shell's path API.
#include "foundation/ZVPathString.h"

#include "win/files.h"

namespace zvlib {

namespace {
// Position of the '.' that starts the extension, or npos.
CZVString::size_type ExtensionDot(const CZVString& s) {
  // Searches for the last '\' or '.' together, so a dot inside a folder name is not taken: in
  // "C:\a.b\file" the last of them is the '\' at 6, giving npos.
  const auto p = s.find_last_of(u"\\.");
  return (p != CZVString::npos && s[p] == u'.') ? p : CZVString::npos;
}
}  // namespace

CZVPathString::~CZVPathString() = default;

BOOL CZVPathString::AddBackslash() {
  // An empty text gets a backslash as well, so "" becomes "\".
  if (empty() || back() != u'\\') push_back(u'\\');
  return TRUE;
}

BOOL CZVPathString::RemoveBackslash() {
  if (empty() || back() != u'\\') return FALSE;
  pop_back();
  return TRUE;
}

// The empty test comes first, so an empty path answers FALSE without asking the shell.
BOOL CZVPathString::FileExists() const { return !empty() && PathFileExistsW(c_str()); }

BOOL CZVPathString::IsDirectory() const { return PathIsDirectoryW(c_str()) ? TRUE : FALSE; }

BOOL CZVPathString::IsDirectoryEmpty() const { return PathIsDirectoryEmptyW(c_str()); }

CZVPathString CZVPathString::GetExtension() const {
  const size_type dot = ExtensionDot(*this);
  // A trailing dot gives an empty extension, because Mid past the end returns an empty text:
  // "name." gives "".
  return dot == npos ? CZVPathString() : CZVPathString(Mid(dot + 1));
}

void CZVPathString::RemoveExtension() {
  const size_type dot = ExtensionDot(*this);
  // Erases from the dot to the end: "a\b.txt" becomes "a\b", and "a.b\c" stays as it is.
  if (dot != npos) erase(dot);
}

CZVPathString CZVPathString::GetFileName() {
  if (empty()) return CZVPathString();
  // Trimming first lets "C:\dir\file\\" give "file"; the object stays trimmed even when the answer
  // is empty.
  TrimTrailingBackslashes();
  if (IsDirectory()) return CZVPathString();
  const size_type slash = rfind(u'\\');
  // Drops everything up to and including the last backslash; with no backslash the whole text is
  // the name.
  if (slash != npos) erase(0, slash + 1);
  return *this;
}

void CZVPathString::RemoveFileName() {
  // An existing folder keeps the whole text; otherwise "C:\a\b.txt" becomes "C:\a", and a text
  // without a backslash stays unchanged.
  if (IsDirectory()) return;
  const size_type slash = rfind(u'\\');
  if (slash != npos) erase(slash);
}

}  // namespace zvlib
