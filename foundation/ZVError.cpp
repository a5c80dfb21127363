// CZVError: code plus text; the text comes from the system's message table or, for this library's
// codes, from the string table of the message module when the host has it loaded.
#include "foundation/ZVError.h"

#include "win/errors.h"
#include "win/modules.h"

namespace zvlib {

CZVError::CZVError(const CZVError& other) : m_Code(other.m_Code) { GetErrorMessage(m_Message); }

CZVError& CZVError::operator=(const CZVError& other) {
  m_Code = other.m_Code;
  GetErrorMessage(m_Message);
  return *this;
}

CZVError::~CZVError() = default;

CZVString& CZVError::GetErrorMessage(CZVString& outText) const {
  outText.Empty();
  WCHAR* buffer = outText.GetBuffer();
  if (!buffer) return outText;
  buffer[0] = 0;
  constexpr int kChars = static_cast<int>(CZVString::kBufferChars);
  if (IsZVErrorCode(m_Code)) {
    // Never loads the module: a host that did not load it gets no text.
    if (HMODULE module = GetModuleHandleW(kMessageModule)) {
      if (LoadStringW(module, m_Code - ZV_ERROR_BASE, buffer, kChars) <= 0) buffer[0] = 0;
    }
  } else if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, m_Code,
                            MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) /* the user's default language */, buffer,
                            kChars, nullptr) == 0) {
    buffer[0] = 0;
  }
  outText.ReleaseBuffer();
  return outText;
}

BOOL CZVError::Set(DWORD code) {
  m_Code = code;
  SetLastError(code);
  return code == 0;
}

}  // namespace zvlib
