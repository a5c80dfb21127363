// CZVPathString: a CZVString holding a Windows-form path, with the path operations the library needs.
#pragma once

#include "foundation/ZVString.h"

namespace zvlib {

class CZVPathString : public CZVString {
 public:
  CZVPathString() = default;
  CZVPathString(const WCHAR* text) : CZVString(text) {}
  CZVPathString(const CZVString& text) : CZVString(text) {}
  CZVPathString(const CZVPathString& other) = default;
  CZVPathString(CZVPathString&& other) noexcept = default;
  ~CZVPathString() override;
  CZVPathString& operator=(const CZVPathString& other) = default;
  CZVPathString& operator=(CZVPathString&& other) noexcept = default;
  using CZVString::operator=;

  // An empty text becomes a single backslash. Always TRUE.
  BOOL AddBackslash();
  // Removes one trailing backslash; TRUE when one was removed.
  BOOL RemoveBackslash();
  BOOL FileExists() const;
  BOOL IsDirectory() const;
  BOOL IsDirectoryEmpty() const;
  // Text after the last '.', when the last of all '\' and '.' is a '.'; else empty.
  CZVPathString GetExtension() const;
  void RemoveExtension();
  // Trims trailing backslashes of the object itself, then keeps only the last element in the
  // object as well (empty when the path names an existing folder). Call on a copy to keep the path.
  CZVPathString GetFileName();
  // Cuts at the last backslash unless the text names an existing folder.
  void RemoveFileName();
};

}  // namespace zvlib
