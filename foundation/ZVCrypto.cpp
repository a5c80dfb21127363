// Hash and cipher engine. The digests and Blowfish come from Nettle; CRC-32 from libdeflate (zlib's
// values); CRC-64 is ours (no library has the variant). The context handling, the byte order of
// the Blowfish halves (least significant byte first) and the zero padding are this engine's own.
#include "foundation/ZVCrypto.h"

#include <nettle/blowfish.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "format/le.h"
#include "win/errors.h"

namespace zvlib {

namespace {

// Each create call stamps its context with this value, and the calls that take the context compare
// it, answering ERROR_BAD_ARGUMENTS when it differs.
constexpr DWORD kHashMarker = 160;
constexpr DWORD kCipherMarker = 28;
// Blowfish works on 8-byte blocks; the padding, encryption and decryption loops all step by this
// size.
constexpr DWORD kBlowfishBlock = 8;
// The greatest length whose padded size (a whole number of blocks) still fits 32 bits.
constexpr DWORD kMaxCipherLength = 0xFFFFFFFFu / kBlowfishBlock * kBlowfishBlock;
// The key lengths CryptoCreate accepts, in bits: 40 bits is a 5-byte key and 448 bits a 56-byte
// one.
constexpr DWORD kMinKeyBits = 40;
constexpr DWORD kMaxKeyBits = 448;

// ---- CRC-64/WE (ECMA-182 polynomial, most significant bit first) ---------------------------

constexpr std::uint64_t kCrc64Poly = 0x42F0E1EBA9EA3693ull;

// Builds, at compile time, the table for a byte-at-a-time, most-significant-bit-first CRC: entry i
// is i placed in the top byte and run through eight shift-and-divide steps. For i = 1 the bit
// reaches bit 63 after seven shifts, and the eighth step gives 0 ^ poly, so entry 1 is kCrc64Poly
// itself.
constexpr std::array<std::uint64_t, 256> MakeCrc64Table() {
  std::array<std::uint64_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint64_t c = std::uint64_t(i) << 56;
    for (int b = 0; b < 8; ++b) c = (c & (1ull << 63)) ? (c << 1) ^ kCrc64Poly : c << 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCrc64Table = MakeCrc64Table();

}  // namespace

// ---- hash contexts -------------------------------------------------------------------------

struct ZVHashContext {
  // Chooses which union member is live; HashCreate sets it once and every switch below reads it.
  DWORD algId;
  DWORD marker;
  // Only the member that algId names is used.
  union {
    std::uint32_t crc32;
    std::uint64_t crc64;
    md5_ctx md5;
    sha1_ctx sha1;
    sha256_ctx sha256;
    sha512_ctx sha384;  // SHA-384 runs on the SHA-512 context
  } state;
};

namespace {

// The ids HashCreate accepts, SHA-512 among them; any other id gets ERROR_NOT_SUPPORTED before
// anything is allocated.
bool HashIdKnown(DWORD id) {
  switch (id) {
    case ZV_HASH_CRC32: case ZV_HASH_CRC64: case ZV_HASH_CRC40: case ZV_HASH_MD5:
    case ZV_HASH_SHA1: case ZV_HASH_SHA256: case ZV_HASH_SHA384: case ZV_HASH_SHA512:
      return true;
    default:
      return false;
  }
}

}  // namespace

CZVCrypto::CZVCrypto() = default;
CZVCrypto::~CZVCrypto() = default;

ZVHashContext* CZVCrypto::HashCreate(DWORD dwAlgId) {
  if (!HashIdKnown(dwAlgId)) {
    SetError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // The nothrow form turns a failed allocation into a null result with ERROR_OUTOFMEMORY rather
  // than an exception.
  auto* c = new (std::nothrow) ZVHashContext{};
  if (!c) {
    SetError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  c->algId = dwAlgId;
  c->marker = kHashMarker;
  // SHA-512 takes the default branch: the context is made but its state is never set up, and
  // HashUpdate refuses it.
  switch (dwAlgId) {
    case ZV_HASH_CRC32: c->state.crc32 = 0; break;  // the library keeps the complemented register
    // Both CRC-64 variants start from all ones, and HashFinal complements the register, so an
    // empty input gives ~~0 = 0.
    case ZV_HASH_CRC64: case ZV_HASH_CRC40: c->state.crc64 = ~0ull; break;
    case ZV_HASH_MD5: md5_init(&c->state.md5); break;
    case ZV_HASH_SHA1: sha1_init(&c->state.sha1); break;
    case ZV_HASH_SHA256: sha256_init(&c->state.sha256); break;
    case ZV_HASH_SHA384: sha384_init(&c->state.sha384); break;
    default: break;
  }
  return c;
}

BOOL CZVCrypto::HashUpdate(ZVHashContext* pCtx, const BYTE* pData, DWORD dwLength) {
  if (!pData) return FALSE;
  if (!pCtx || pCtx->marker != kHashMarker) {
    SetError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  switch (pCtx->algId) {
    case ZV_HASH_SHA512:
      SetError(ERROR_NOT_SUPPORTED);
      return FALSE;
    case ZV_HASH_CRC32:
      // libdeflate takes and returns the finished value, so the register can be fed back chunk
      // after chunk; starting from 0 gives the CRC of the data alone.
      pCtx->state.crc32 = libdeflate_crc32(pCtx->state.crc32, pData, dwLength);
      break;
    case ZV_HASH_CRC64:
    case ZV_HASH_CRC40: {
      std::uint64_t crc = pCtx->state.crc64;
      // Table-driven step: the register's top byte XOR the data byte picks a table entry, which is
      // XORed into the register shifted left one byte. A length of 0 leaves the register as it
      // was.
      for (DWORD i = 0; i < dwLength; ++i) crc = kCrc64Table[((crc >> 56) ^ pData[i]) & 0xFF] ^ (crc << 8);
      pCtx->state.crc64 = crc;
      break;
    }
    case ZV_HASH_MD5: md5_update(&pCtx->state.md5, dwLength, pData); break;
    case ZV_HASH_SHA1: sha1_update(&pCtx->state.sha1, dwLength, pData); break;
    case ZV_HASH_SHA256: sha256_update(&pCtx->state.sha256, dwLength, pData); break;
    case ZV_HASH_SHA384: sha384_update(&pCtx->state.sha384, dwLength, pData); break;
    default: break;
  }
  SetError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CZVCrypto::HashFinal(ZVHashContext* pCtx, BYTE* pOut) {
  // Past this check, every path frees the context, the SHA-512 one included, so the pointer must
  // not be used again.
  if (!pCtx || pCtx->marker != kHashMarker) {
    SetError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  switch (pCtx->algId) {
    case ZV_HASH_CRC32:
      // Written least significant byte first: a CRC of 0x12345678 becomes 78 56 34 12.
      zvformat::PutLe32(pOut, pCtx->state.crc32);
      break;
    case ZV_HASH_CRC64:
    case ZV_HASH_CRC40: {
      const std::uint64_t crc = ~pCtx->state.crc64;
      // The 40-bit variant keeps the first 5 bytes of the little-endian form, that is, bits 0 to
      // 39 of the complemented register; pOut needs 8 or 5 bytes to match.
      const std::size_t bytes = pCtx->algId == ZV_HASH_CRC64 ? 8 : 5;
      BYTE le[8];
      zvformat::PutLe64(le, crc);
      std::memcpy(pOut, le, bytes);
      break;
    }
    case ZV_HASH_MD5: md5_digest(&pCtx->state.md5, MD5_DIGEST_SIZE, pOut); break;
    case ZV_HASH_SHA1: sha1_digest(&pCtx->state.sha1, SHA1_DIGEST_SIZE, pOut); break;
    case ZV_HASH_SHA256: sha256_digest(&pCtx->state.sha256, SHA256_DIGEST_SIZE, pOut); break;
    case ZV_HASH_SHA384: sha384_digest(&pCtx->state.sha384, SHA384_DIGEST_SIZE, pOut); break;
    default:  // SHA-512: nothing was hashed, nothing is written
      break;
  }
  delete pCtx;
  return TRUE;
}

// Each UTF-16 unit is fed as two little-endian bytes, so 'A' (0x0041) is hashed as 41 00 and the
// terminator is never hashed; an empty password gives the MD5 of no bytes.
BOOL CZVCrypto::CryptoDeriveKey(LPCWSTR pszPassword, BYTE* pKey16) {
  if (!pszPassword) return FALSE;
  ZVHashContext* c = HashCreate(ZV_HASH_MD5);
  if (!c) return FALSE;
  for (const WCHAR* p = pszPassword; *p; ++p) {
    BYTE le[2];
    zvformat::PutLe16(le, *p);
    if (!HashUpdate(c, le, 2)) {
      // HashFinal is called on failure because it is what frees the context; it also writes the
      // digest of the units hashed so far into pKey16.
      HashFinal(c, pKey16);
      return FALSE;
    }
  }
  return HashFinal(c, pKey16);
}

// ---- Blowfish ------------------------------------------------------------------------------

struct ZVCipherContext {
  DWORD marker;
  // The context's own copy of the caller's key; CryptoDestroy wipes and frees it.
  BYTE* key;
  DWORD keyLength;
  // CryptoCreate always sets ZV_CIPHER_BLOWFISH here; encrypt and decrypt check it.
  DWORD kind;
  DWORD blockSize;
  blowfish_ctx schedule;
};

namespace {

// The cipher itself reads each 4-byte half most significant byte first; this engine's blocks hold
// each half least significant byte first, so the halves are turned around on the way in and out.
void SwapHalves(BYTE* block) {
  std::reverse(block, block + 4);
  std::reverse(block + 4, block + kBlowfishBlock);
}

void EncryptBlock(const ZVCipherContext* c, const BYTE* in, BYTE* out) {
  BYTE b[kBlowfishBlock];
  // Working on a local copy leaves pIn untouched and lets in and out be the same buffer.
  std::memcpy(b, in, sizeof b);
  SwapHalves(b);
  blowfish_encrypt(&c->schedule, sizeof b, b, b);
  SwapHalves(b);
  std::memcpy(out, b, sizeof b);
}

void DecryptBlock(const ZVCipherContext* c, BYTE* buf) {
  SwapHalves(buf);
  blowfish_decrypt(&c->schedule, kBlowfishBlock, buf, buf);
  SwapHalves(buf);
}

}  // namespace

ZVCipherContext* CZVCrypto::CryptoCreate(const BYTE* pKey, DWORD dwKeyBits) {
  if (!pKey) return nullptr;
  if (dwKeyBits < kMinKeyBits || dwKeyBits > kMaxKeyBits) {
    SetError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto* c = new (std::nothrow) ZVCipherContext{};
  if (!c) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  c->marker = kCipherMarker;
  // Bits are cut down to whole bytes: 128 bits makes a 16-byte key, and 44 bits makes a 5-byte
  // key, the same as 40.
  c->keyLength = dwKeyBits / 8;
  c->key = new (std::nothrow) BYTE[c->keyLength];
  if (!c->key) {
    delete c;
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The caller's buffer must hold keyLength bytes.
  std::memcpy(c->key, pKey, c->keyLength);
  c->kind = ZV_CIPHER_BLOWFISH;
  c->blockSize = kBlowfishBlock;
  // Weak keys are accepted: the engine never refused them and data encrypted with one must open.
  (void)blowfish_set_key(&c->schedule, c->keyLength, c->key);
  return c;
}

DWORD CZVCrypto::CryptoGetPaddedSize(ZVCipherContext* pCtx, DWORD dwLength) {
  if (!pCtx || pCtx->marker != kCipherMarker) {
    SetError(ERROR_BAD_ARGUMENTS);
    return 0;
  }
  const DWORD bs = pCtx->blockSize;
  if (dwLength > kMaxCipherLength) {  // the padded size would not fit 32 bits
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Rounds up to a whole block: 13 gives (13 + 7) / 8 * 8 = 16, 16 stays 16, and 0 gives 0. The
  // cap keeps dwLength + 7 within 32 bits: 0xFFFFFFF8 + 7 = 0xFFFFFFFF.
  return (dwLength + bs - 1) / bs * bs;
}

BOOL CZVCrypto::CryptoEncrypt(DWORD dwLength, ZVCipherContext* pCtx, const BYTE* pIn, BYTE* pOut) {
  if (!pCtx || pCtx->marker != kCipherMarker) {
    SetError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  if (pCtx->kind != ZV_CIPHER_BLOWFISH) {
    SetError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (dwLength > kMaxCipherLength) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // For 13 bytes, whole = 8: the first block is encrypted directly, and the 5 bytes left over are
  // copied into a zeroed block that fills pOut[8..15].
  const DWORD whole = dwLength / kBlowfishBlock * kBlowfishBlock;
  for (DWORD off = 0; off < whole; off += kBlowfishBlock) EncryptBlock(pCtx, pIn + off, pOut + off);
  if (const DWORD rest = dwLength - whole) {
    BYTE last[kBlowfishBlock] = {};
    std::memcpy(last, pIn + whole, rest);
    EncryptBlock(pCtx, last, pOut + whole);
  }
  SetError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CZVCrypto::CryptoDecrypt(BYTE* pBuffer, ZVCipherContext* pCtx, DWORD dwLength) {
  if (!pCtx || pCtx->marker != kCipherMarker) {
    SetError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  if (pCtx->kind != ZV_CIPHER_BLOWFISH) {
    SetError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Only whole blocks are decrypted: for 13 bytes, the first 8 are decrypted and bytes 8 to 12
  // stay as they were; a length under 8 changes nothing and still reports success.
  const DWORD whole = dwLength / kBlowfishBlock * kBlowfishBlock;
  for (DWORD off = 0; off < whole; off += kBlowfishBlock) DecryptBlock(pCtx, pBuffer + off);
  SetError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CZVCrypto::CryptoDestroy(ZVCipherContext* pCtx) {
  if (!pCtx) return FALSE;
  if (pCtx->marker != kCipherMarker) {
    SetError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  // The key copy is wiped through a volatile pointer so the stores are not dropped.
  volatile BYTE* key = pCtx->key;
  for (DWORD i = 0; i < pCtx->keyLength; ++i) key[i] = 0;
  delete[] pCtx->key;
  volatile BYTE* schedule = reinterpret_cast<BYTE*>(&pCtx->schedule);
  // The key schedule derived from the key is wiped the same way before the context is freed.
  for (std::size_t i = 0; i < sizeof pCtx->schedule; ++i) schedule[i] = 0;
  pCtx->marker = 0;
  delete pCtx;
  SetError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace zvlib
