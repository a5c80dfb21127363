// CZVError: the last error of the object that embeds it, a 32-bit code and a text for it.
// Codes with bit 0x10000000 set are this library's own; their texts live in the string table of the
// message module "CZVError.dll", read only when the host has loaded it.
#pragma once

#include "foundation/ZVString.h"

namespace zvlib {

// This library's codes: 0x10000000 + n, n being the string identifier in the message module.
constexpr DWORD ZV_ERROR_BASE = 0x10000000;
constexpr bool IsZVErrorCode(DWORD code) { return (code & ZV_ERROR_BASE) != 0; }

// The n-th unusable pointer argument of an operation (first to fifth).
enum ZVArgumentErrorCodes : DWORD {
  ZV_ERROR_INVALID_ARG1 = ZV_ERROR_BASE + 2,
  ZV_ERROR_INVALID_ARG2 = ZV_ERROR_BASE + 3,
  ZV_ERROR_INVALID_ARG3 = ZV_ERROR_BASE + 4,
  ZV_ERROR_INVALID_ARG4 = ZV_ERROR_BASE + 5,
  ZV_ERROR_INVALID_ARG5 = ZV_ERROR_BASE + 6,
};

class CZVError {
 public:
  // Name under which the host loads the message module.
  static constexpr const WCHAR* kMessageModule = u"CZVError.dll";

  CZVError() = default;
  // The message is rebuilt from the code, not copied.
  CZVError(const CZVError& other);
  CZVError& operator=(const CZVError& other);
  virtual ~CZVError();

  // The text of m_Code into outText (empty when it cannot be looked up); m_Message is untouched.
  CZVString& GetErrorMessage(CZVString& outText) const;

  // The foundation's convention after every operation: the code goes into the object and into the
  // thread's last-error value. Returns TRUE for 0 (success), FALSE otherwise.
  BOOL Set(DWORD code);

  CZVString m_Message = u"OK";
  DWORD m_Code = 0;
};

}  // namespace zvlib
