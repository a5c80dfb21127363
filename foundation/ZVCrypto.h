// The library's hash and cipher engine: CRC-32/64, MD5, SHA-1/256/384 digests and Blowfish in ECB
// mode, handed out as caller-owned contexts; plus the file checksum used to verify copies.
#pragma once

#include <string>
#include <vector>

#include "foundation/ZVError.h"
#include "win/types.h"

namespace zvlib {

// Algorithm ids of HashCreate. Ids not listed here are refused.
enum ZVHashId : DWORD {
  ZV_HASH_CRC32 = 0,   // 4 bytes, least significant first
  ZV_HASH_CRC64 = 1,   // CRC-64/WE, 8 bytes, least significant first
  ZV_HASH_CRC40 = 2,   // the low 5 bytes of the CRC-64
  ZV_HASH_MD5 = 3,     // 16 bytes
  ZV_HASH_SHA1 = 5,    // 20 bytes
  ZV_HASH_SHA256 = 7,  // 32 bytes
  ZV_HASH_SHA384 = 10, // 48 bytes
  ZV_HASH_SHA512 = 15, // a context can be made, but it hashes nothing and writes no digest
};

// Cipher kinds of a cipher context; CryptoCreate makes Blowfish only.
enum ZVCipherKind : DWORD { ZV_CIPHER_BLOWFISH = 2 };

struct ZVHashContext;
struct ZVCipherContext;

class CZVCrypto {
 public:
  CZVCrypto();
  virtual ~CZVCrypto();
  CZVCrypto(const CZVCrypto&) = delete;
  CZVCrypto& operator=(const CZVCrypto&) = delete;

  // Null with 14 when out of memory, with 50 for a refused id.
  ZVHashContext* HashCreate(DWORD dwAlgId);
  // FALSE without a code for null data; 160 for a bad context; 50 for the SHA-512 id.
  BOOL HashUpdate(ZVHashContext* pCtx, const BYTE* pData, DWORD dwLength);
  // Writes the digest (sized by the caller for the id) and frees the context.
  BOOL HashFinal(ZVHashContext* pCtx, BYTE* pOut);

  // MD5 of the password's UTF-16LE units (no terminator) into 16 bytes.
  BOOL CryptoDeriveKey(LPCWSTR pszPassword, BYTE* pKey16);
  // Blowfish context with the key schedule done; key length 40 to 448 bits.
  ZVCipherContext* CryptoCreate(const BYTE* pKey, DWORD dwKeyBits);
  DWORD CryptoGetPaddedSize(ZVCipherContext* pCtx, DWORD dwLength);
  // ECB; `pOut` holds CryptoGetPaddedSize(dwLength) bytes; a last partial block is completed with zeros.
  BOOL CryptoEncrypt(DWORD dwLength, ZVCipherContext* pCtx, const BYTE* pIn, BYTE* pOut);
  // ECB in place over the whole 8-byte blocks of the buffer; a remainder is left untouched.
  BOOL CryptoDecrypt(BYTE* pBuffer, ZVCipherContext* pCtx, DWORD dwLength);
  BOOL CryptoDestroy(ZVCipherContext* pCtx);

  // Result code of the last operation that reported one (also set as the thread's last error).
  DWORD GetErrorCode() const { return m_Error.m_Code; }

  CZVError m_Error;

 private:
  void SetError(DWORD code) { m_Error.Set(code); }
};

// CRC-32 (zlib's) of a whole file, or 0xFFFFFFFF when the file cannot be opened or read.
DWORD ComputeFileCrc32(LPCWSTR pszPath);

// When ComputeFileCrc32 reads a file in parts summed on threads of their own.
struct FileCrcSplit {
  ULONGLONG parallelFrom = 64ull << 20;  // a smaller file is read in one pass on the caller's thread
  ULONGLONG leastPart = 16ull << 20;
  unsigned mostParts = 0;  // 0: one part per core, at most 4
};
// The number of parts a file of `size` bytes is read in.
unsigned FileCrcParts(ULONGLONG size, const FileCrcSplit& split);
// ComputeFileCrc32 with the split given (the value is the same whatever the split).
DWORD ComputeFileCrc32(LPCWSTR pszPath, const FileCrcSplit& split);

// An error line of a CRC's read, kept to be logged later: its format takes `text`, and `error` is
// the thread's last error when it was met.
struct FileCrcNote {
  const WCHAR* format;
  std::u16string text;
  DWORD error;
};
using FileCrcNotes = std::vector<FileCrcNote>;
// ComputeFileCrc32 for a thread that reads ahead of the one whose log it is: the lines it would
// log are added to `outNotes` instead, for LogFileCrcNotes to say in their place.
DWORD ComputeFileCrc32(LPCWSTR pszPath, FileCrcNotes& outNotes);
void LogFileCrcNotes(const FileCrcNotes& notes);

}  // namespace zvlib
