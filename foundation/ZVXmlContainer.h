// The protected XML container: a 36-byte header ("!ZRVZRV!", lengths, flags) followed by the
// document, gzip-compressed, Blowfish-encrypted, or both.
//
// The encryption key is the MD5 of the file's own name, so anyone who has the file has the key: the
// container is obfuscation, not protection. The format is kept because such files exist in the
// field; never put a secret in one.
//
// Layout (all numbers unsigned 32-bit little-endian):
//   0  magic "!ZRVZRV!"        8 header length (36)    12 compressed (0/1)    16 encrypted (0/1)
//   20 gzip length             24 first-save length (written, never read)
//   28 encrypted length (multiple of 8)                 32 plain length (bytes that were encrypted)
//   36 payload: the gzip stream, or encrypted-length bytes of cipher text
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "win/types.h"

namespace zvlib {

constexpr std::size_t kContainerMagicSize = 8;
constexpr BYTE kContainerMagic[kContainerMagicSize] = {'!', 'Z', 'R', 'V', 'Z', 'R', 'V', '!'};
constexpr DWORD kContainerHeaderSize = 36;
constexpr int kContainerGzipLevel = 9;

struct ZVContainerHeader {
  BYTE magic[kContainerMagicSize];
  DWORD headerLength;
  DWORD compressed;
  DWORD encrypted;
  DWORD gzipLength;
  DWORD firstSaveLength;
  DWORD encryptedLength;
  DWORD plainLength;
};
static_assert(sizeof(ZVContainerHeader) == kContainerHeaderSize);
static_assert(offsetof(ZVContainerHeader, headerLength) == 8 && offsetof(ZVContainerHeader, compressed) == 12 &&
              offsetof(ZVContainerHeader, encrypted) == 16 && offsetof(ZVContainerHeader, gzipLength) == 20 &&
              offsetof(ZVContainerHeader, firstSaveLength) == 24 &&
              offsetof(ZVContainerHeader, encryptedLength) == 28 && offsetof(ZVContainerHeader, plainLength) == 32);

// A fresh header image: magic, header length 36, flags and lengths 0.
ZVContainerHeader NewContainerHeader();
bool IsContainer(std::span<const BYTE> file);
ZVContainerHeader ReadContainerHeader(std::span<const BYTE, kContainerHeaderSize> bytes);
void WriteContainerHeader(const ZVContainerHeader& header, std::span<BYTE, kContainerHeaderSize> out);

// The key of a container: MD5 of its file name (last path component) as UTF-16LE.
bool DeriveContainerKey(LPCWSTR pszFileName, BYTE (&key)[16]);

enum class ZVContainerResult {
  Ok,
  Damaged,      // header lengths that do not fit the file or each other, no flag set, cipher failure
  Undecodable,  // the payload is not a readable gzip stream
};

// Opens a whole container file: checks every length against the file and each other, decrypts
// under the key of `pszFileName` and inflates in memory. `header` receives the 36 bytes of the
// file (when it has them), `xml` the document bytes to parse.
ZVContainerResult OpenContainer(std::span<const BYTE> file, LPCWSTR pszFileName, ZVContainerHeader& header,
                                std::vector<BYTE>& xml);

// Builds a whole container file from the serialised document, updating the flags and lengths of
// `header`; `compress`/`encrypt` choose the kind. False when the cipher or deflate fails.
bool BuildContainer(std::span<const BYTE> xml, LPCWSTR pszFileName, bool compress, bool encrypt,
                    ZVContainerHeader& header, std::vector<BYTE>& file);

}  // namespace zvlib
