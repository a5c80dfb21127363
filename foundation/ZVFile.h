// CZVFile: a thin owner of one system file handle and its name, keeping the code of its last
// operation; CZVTextFile adds the UTF-16LE text file (byte-order mark FF FE) that the log writes.
#pragma once

#include "foundation/ZVError.h"
#include "win/files.h"

namespace zvlib {

class CZVFile {
 public:
  // Longest name Attach accepts, in UTF-16 units.
  static constexpr std::size_t kMaxName = 65535;

  CZVFile() = default;
  explicit CZVFile(const WCHAR* name);
  CZVFile(const CZVFile&) = delete;
  CZVFile& operator=(const CZVFile&) = delete;
  // Closes a handle that is still open.
  virtual ~CZVFile();

  // Keeps the name for later operations; an open handle stays open.
  BOOL Attach(const WCHAR* name);
  void Detach();
  // Whether the name can be opened (folders count too); the error is not touched.
  BOOL Exists() const;
  // Closes an open handle first, then opens the attached name with the given values.
  BOOL Open(DWORD access, DWORD share, DWORD creation, DWORD flagsAndAttributes);
  BOOL Close();
  BOOL Read(DWORD count, void* buffer, DWORD* outRead = nullptr);
  BOOL Write(DWORD count, const void* buffer, DWORD* outWritten = nullptr);
  // ioPos: the distance on input, the new position on output. origin: FILE_BEGIN, FILE_CURRENT, FILE_END.
  BOOL Seek(LONGLONG& ioPos, DWORD origin);
  // The size in bytes, opening the name for the query when no handle is open; -1 on failure.
  LONGLONG GetSize();

  BOOL IsOpen() const { return m_hFile != nullptr && m_hFile != INVALID_HANDLE_VALUE; }
  HANDLE GetHandle() const { return m_hFile; }
  const wstring16& GetName() const { return m_Name; }

  CZVError m_Error;

 protected:
  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  wstring16 m_Name;
};

class CZVTextFile : public CZVFile {
 public:
  using CZVFile::CZVFile;
  using CZVFile::Open;

  // Read and write access, read sharing; sets the Unicode flag when the file begins with FF FE
  // (the position then stays after the mark), else clears it and goes back to the start.
  BOOL Open(DWORD creation);
  // Writes the text up to its first NUL, 2 bytes a unit; byteCount only tells "nothing" (0) apart.
  BOOL WriteText(DWORD byteCount, const WCHAR* text);
  // Refuses with ERROR_BAD_FORMAT unless the file is marked Unicode.
  BOOL WriteString(const CZVString& text);

  BOOL IsUnicode() const { return m_Unicode; }
  // The owner marks a file it created after writing the byte-order mark itself.
  void SetUnicode(BOOL unicode) { m_Unicode = unicode; }

 private:
  BOOL m_Unicode = FALSE;
};

}  // namespace zvlib
