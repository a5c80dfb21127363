// CZVFile and CZVTextFile. Every operation leaves its code in m_Error and in the thread's last-error
// value (0 after a success).
#include "foundation/ZVFile.h"

#include "win/errors.h"

namespace zvlib {

namespace {
// Compared with the first two bytes that CZVTextFile::Open reads.
constexpr BYTE kUnicodeMark[2] = {0xFF, 0xFE};
}

// A refused name leaves m_Name empty and the code in m_Error; nothing is thrown.
CZVFile::CZVFile(const WCHAR* name) { Attach(name); }

CZVFile::~CZVFile() {
  // An owner that forgot Close must not leak the handle.
  if (IsOpen()) CloseHandle(m_hFile);
}

BOOL CZVFile::Attach(const WCHAR* name) {
  if (!name) return m_Error.Set(ERROR_BAD_ARGUMENTS);
  const std::size_t length = zvplatform::WideLength(name);
  // A refused name leaves any name attached earlier in place; an empty string, for example, gives
  // ERROR_INVALID_NAME.
  if (length == 0 || length > kMaxName) return m_Error.Set(ERROR_INVALID_NAME);
  m_Name.assign(name, length);
  return m_Error.Set(ERROR_SUCCESS);
}

void CZVFile::Detach() { m_Name.clear(); }

BOOL CZVFile::Exists() const {
  // Access 0 requests neither reading nor writing, and backup semantics let a folder's name open
  // as well.
  HANDLE h = CreateFileW(m_Name.c_str(), 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  CloseHandle(h);
  return TRUE;
}

BOOL CZVFile::Open(DWORD access, DWORD share, DWORD creation, DWORD flagsAndAttributes) {
  // A null handle is reset to INVALID_HANDLE_VALUE; the result of CreateFileW below replaces the
  // code recorded here.
  if (m_hFile == nullptr) {
    m_Error.Set(ERROR_INVALID_HANDLE);
    m_hFile = INVALID_HANDLE_VALUE;
  } else if (m_hFile != INVALID_HANDLE_VALUE) {
    CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    m_Error.Set(ERROR_SUCCESS);
  }
  m_hFile = CreateFileW(m_Name.c_str(), access, share, nullptr, creation, flagsAndAttributes, nullptr);
  // A failed open leaves m_hFile at INVALID_HANDLE_VALUE, so IsOpen is false and Close answers
  // ERROR_INVALID_HANDLE.
  return m_Error.Set(m_hFile == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS);
}

BOOL CZVFile::Close() {
  if (!IsOpen()) return m_Error.Set(ERROR_INVALID_HANDLE);
  CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
  return m_Error.Set(ERROR_SUCCESS);
}

BOOL CZVFile::Read(DWORD count, void* buffer, DWORD* outRead) {
  if (!IsOpen()) return m_Error.Set(ERROR_INVALID_TARGET_HANDLE);
  // A null buffer is accepted only with a count of 0, which goes on to ReadFile.
  if (!buffer && count != 0) return m_Error.Set(ERROR_BUFFER_OVERFLOW);
  DWORD done = 0;
  const BOOL ok = ReadFile(m_hFile, buffer, count, &done, nullptr);
  // outRead gets the byte count even when ReadFile fails, so a caller can see a partial read.
  if (outRead) *outRead = done;
  return m_Error.Set(ok ? ERROR_SUCCESS : GetLastError());
}

BOOL CZVFile::Write(DWORD count, const void* buffer, DWORD* outWritten) {
  if (!IsOpen()) return m_Error.Set(ERROR_INVALID_TARGET_HANDLE);
  DWORD done = 0;
  const BOOL ok = WriteFile(m_hFile, buffer, count, &done, nullptr);
  if (outWritten) *outWritten = done;
  return m_Error.Set(ok ? ERROR_SUCCESS : GetLastError());
}

BOOL CZVFile::Seek(LONGLONG& ioPos, DWORD origin) {
  if (!IsOpen()) return m_Error.Set(ERROR_INVALID_TARGET_HANDLE);
  LARGE_INTEGER distance;
  distance.QuadPart = ioPos;
  LARGE_INTEGER position;
  // On failure, ioPos keeps the distance that was passed in.
  if (!SetFilePointerEx(m_hFile, distance, &position, origin)) return m_Error.Set(GetLastError());
  ioPos = position.QuadPart;
  return m_Error.Set(ERROR_SUCCESS);
}

LONGLONG CZVFile::GetSize() {
  HANDLE h = m_hFile;
  // Without an open handle, the name is opened just for the query, sharing read and write so that
  // a writer holding the file does not block it.
  const bool ownHandle = !IsOpen();
  if (ownHandle) {
    h = CreateFileW(m_Name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      m_Error.Set(GetLastError());
      return -1;
    }
  }
  LARGE_INTEGER size;
  const BOOL ok = GetFileSizeEx(h, &size);
  // The code is taken before CloseHandle, which may change the thread's last error.
  const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
  if (ownHandle) CloseHandle(h);
  m_Error.Set(code);
  return ok ? size.QuadPart : -1;
}

BOOL CZVTextFile::Open(DWORD creation) {
  // Cleared first so that a failed open leaves the file unmarked.
  m_Unicode = FALSE;
  if (!CZVFile::Open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, creation, 0)) return FALSE;
  BYTE mark[2] = {};
  DWORD read = 0;
  // A file shorter than 2 bytes, such as a new empty one, gives read < 2 and is treated as
  // unmarked.
  if (Read(sizeof mark, mark, &read) && read == sizeof mark && mark[0] == kUnicodeMark[0] &&
      mark[1] == kUnicodeMark[1]) {
    m_Unicode = TRUE;
    return m_Error.Set(ERROR_SUCCESS);
  }
  LONGLONG start = 0;
  // Goes back over the bytes just read: a file starting 41 00 stays unmarked, at position 0.
  return Seek(start, FILE_BEGIN);
}

BOOL CZVTextFile::WriteText(DWORD byteCount, const WCHAR* text) {
  if (!text) return FALSE;
  if (byteCount == 0) return TRUE;
  const std::size_t units = zvplatform::WideLength(text);
  // The length comes from the text itself: with a byteCount of 10 and the text "ab", 4 bytes are
  // written.
  return Write(static_cast<DWORD>(units * sizeof(WCHAR)), text);
}

BOOL CZVTextFile::WriteString(const CZVString& text) {
  if (!m_Unicode) return m_Error.Set(ERROR_BAD_FORMAT);
  return WriteText(static_cast<DWORD>(text.GetLength() * sizeof(WCHAR)), text.GetString());
}

}  // namespace zvlib
