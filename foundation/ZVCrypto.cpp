// Hash and cipher engine. Sections: result codes; CRC-64 table; MD5; SHA-1; SHA-256; SHA-384/512
// block function; hash contexts; Blowfish; cipher contexts.
// The algorithms follow their published definitions; only the context handling, the byte order of
// the Blowfish halves (least significant byte first) and the zero padding are this engine's own.
#include "foundation/ZVCrypto.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "win/errors.h"

namespace zvlib {

namespace {

constexpr DWORD kHashMarker = 160;
constexpr DWORD kCipherMarker = 28;
constexpr DWORD kBlowfishBlock = 8;
// The greatest length whose padded size (a whole number of blocks) still fits 32 bits.
constexpr DWORD kMaxCipherLength = 0xFFFFFFFFu / kBlowfishBlock * kBlowfishBlock;
constexpr DWORD kMinKeyBits = 40;
constexpr DWORD kMaxKeyBits = 448;

// ---- little helpers ------------------------------------------------------------------------

constexpr std::uint32_t Rotl32(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

std::uint32_t LoadLe32(const BYTE* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void StoreLe32(BYTE* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}
std::uint32_t LoadBe32(const BYTE* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
void StoreBe32(BYTE* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (24 - 8 * i));
}
std::uint64_t LoadBe64(const BYTE* p) { return std::uint64_t(LoadBe32(p)) << 32 | LoadBe32(p + 4); }
void StoreBe64(BYTE* p, std::uint64_t v) {
  StoreBe32(p, std::uint32_t(v >> 32));
  StoreBe32(p + 4, std::uint32_t(v));
}

// ---- CRC-64/WE (ECMA-182 polynomial, most significant bit first) ---------------------------

constexpr std::uint64_t kCrc64Poly = 0x42F0E1EBA9EA3693ull;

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

// ---- MD5 (RFC 1321) ------------------------------------------------------------------------

constexpr std::uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kMd5S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                           14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void Md5Block(std::uint32_t* h, const BYTE* block) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = LoadLe32(block + 4 * i);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const std::uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl32(a + f + kMd5K[i] + m[g], kMd5S[i]);
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

// ---- SHA-1 (FIPS 180) ----------------------------------------------------------------------

void Sha1Block(std::uint32_t* h, const BYTE* block) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBe32(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = Rotl32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const std::uint32_t t = Rotl32(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl32(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

// ---- SHA-256 (FIPS 180) --------------------------------------------------------------------

constexpr std::uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// ---- SHA-384 / SHA-512 (FIPS 180) ---------------------------------------------------------

constexpr std::uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// SHA-256 and SHA-512 share one compression; they differ in word size, round count, constants and
// the rotation amounts of their sigma functions.
template <class W>
struct ShaTraits;
template <>
struct ShaTraits<std::uint32_t> {
  static constexpr int kRounds = 64;
  static constexpr const std::uint32_t* K = kSha256K;
  static constexpr int s0[3] = {7, 18, 3}, s1[3] = {17, 19, 10}, S0[3] = {2, 13, 22}, S1[3] = {6, 11, 25};
  static std::uint32_t Load(const BYTE* p) { return LoadBe32(p); }
};
template <>
struct ShaTraits<std::uint64_t> {
  static constexpr int kRounds = 80;
  static constexpr const std::uint64_t* K = kSha512K;
  static constexpr int s0[3] = {1, 8, 7}, s1[3] = {19, 61, 6}, S0[3] = {28, 34, 39}, S1[3] = {14, 18, 41};
  static std::uint64_t Load(const BYTE* p) { return LoadBe64(p); }
};

template <class W>
constexpr W Rotr(W v, int n) {
  return (v >> n) | (v << (8 * sizeof(W) - n));
}

template <class W>
void Sha2Block(W* h, const BYTE* block) {
  using T = ShaTraits<W>;
  W w[T::kRounds];
  for (int i = 0; i < 16; ++i) w[i] = T::Load(block + sizeof(W) * i);
  for (int i = 16; i < T::kRounds; ++i) {
    const W s0 = Rotr(w[i - 15], T::s0[0]) ^ Rotr(w[i - 15], T::s0[1]) ^ (w[i - 15] >> T::s0[2]);
    const W s1 = Rotr(w[i - 2], T::s1[0]) ^ Rotr(w[i - 2], T::s1[1]) ^ (w[i - 2] >> T::s1[2]);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  W v[8];
  std::memcpy(v, h, sizeof v);
  for (int i = 0; i < T::kRounds; ++i) {
    const W S1 = Rotr(v[4], T::S1[0]) ^ Rotr(v[4], T::S1[1]) ^ Rotr(v[4], T::S1[2]);
    const W ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const W t1 = v[7] + S1 + ch + T::K[i] + w[i];
    const W S0 = Rotr(v[0], T::S0[0]) ^ Rotr(v[0], T::S0[1]) ^ Rotr(v[0], T::S0[2]);
    const W maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    for (int j = 7; j > 0; --j) v[j] = v[j - 1];
    v[4] += t1;
    v[0] = t1 + S0 + maj;
  }
  for (int i = 0; i < 8; ++i) h[i] += v[i];
}

constexpr std::uint64_t kSha384Init[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                          0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                          0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr std::uint64_t kSha512Init[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                          0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                          0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

}  // namespace

// ---- hash contexts -------------------------------------------------------------------------

struct ZVHashContext {
  DWORD algId;
  DWORD marker;
  std::uint64_t count;      // bytes fed
  std::uint64_t countHigh;  // upper half of SHA-384's 128-bit byte counter
  BYTE block[128];
  union {
    std::uint32_t crc32;
    std::uint64_t crc64;
    std::uint32_t h32[8];
    std::uint64_t h64[8];
  } state;
};

namespace {

DWORD BlockSize(DWORD algId) { return algId == ZV_HASH_SHA384 ? 128 : 64; }

void CompressBlock(ZVHashContext* c, const BYTE* block) {
  switch (c->algId) {
    case ZV_HASH_MD5: Md5Block(c->state.h32, block); break;
    case ZV_HASH_SHA1: Sha1Block(c->state.h32, block); break;
    case ZV_HASH_SHA256: Sha2Block(c->state.h32, block); break;
    case ZV_HASH_SHA384: Sha2Block(c->state.h64, block); break;
    default: break;
  }
}

void FeedBlocks(ZVHashContext* c, const BYTE* data, std::size_t len) {
  const DWORD bs = BlockSize(c->algId);
  std::size_t used = static_cast<std::size_t>(c->count % bs);
  const std::uint64_t before = c->count;
  c->count += len;
  if (c->count < before) ++c->countHigh;
  if (used) {
    const std::size_t take = std::min<std::size_t>(bs - used, len);
    std::memcpy(c->block + used, data, take);
    used += take;
    data += take;
    len -= take;
    if (used < bs) return;
    CompressBlock(c, c->block);
  }
  for (; len >= bs; data += bs, len -= bs) CompressBlock(c, data);
  if (len) std::memcpy(c->block, data, len);
}

// Standard padding: 0x80, zeros, then the message length in bits (64-bit little-endian for MD5,
// big-endian 64-bit for SHA-1/256, big-endian 128-bit for SHA-384).
void FinishBlocks(ZVHashContext* c) {
  const DWORD bs = BlockSize(c->algId);
  const DWORD lenBytes = bs == 128 ? 16 : 8;
  BYTE tail[128 * 2] = {};
  const std::size_t used = static_cast<std::size_t>(c->count % bs);
  std::memcpy(tail, c->block, used);
  tail[used] = 0x80;
  const std::size_t total = used + 1 + lenBytes <= bs ? bs : 2 * bs;
  const std::uint64_t bitsLow = c->count << 3;
  const std::uint64_t bitsHigh = (c->countHigh << 3) | (c->count >> 61);
  BYTE* lenAt = tail + total - lenBytes;
  if (c->algId == ZV_HASH_MD5) {
    StoreLe32(lenAt, std::uint32_t(bitsLow));
    StoreLe32(lenAt + 4, std::uint32_t(bitsLow >> 32));
  } else if (lenBytes == 16) {
    StoreBe64(lenAt, bitsHigh);
    StoreBe64(lenAt + 8, bitsLow);
  } else {
    StoreBe64(lenAt, bitsLow);
  }
  for (std::size_t off = 0; off < total; off += bs) CompressBlock(c, tail + off);
}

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
  auto* c = new (std::nothrow) ZVHashContext{};
  if (!c) {
    SetError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  c->algId = dwAlgId;
  c->marker = kHashMarker;
  switch (dwAlgId) {
    case ZV_HASH_CRC32: c->state.crc32 = 0; break;  // zlib keeps the complemented register
    case ZV_HASH_CRC64: case ZV_HASH_CRC40: c->state.crc64 = ~0ull; break;
    case ZV_HASH_MD5: {
      const std::uint32_t init[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
      std::memcpy(c->state.h32, init, sizeof init);
      break;
    }
    case ZV_HASH_SHA1: {
      const std::uint32_t init[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
      std::memcpy(c->state.h32, init, sizeof init);
      break;
    }
    case ZV_HASH_SHA256: {
      const std::uint32_t init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
      std::memcpy(c->state.h32, init, sizeof init);
      break;
    }
    case ZV_HASH_SHA384: std::memcpy(c->state.h64, kSha384Init, sizeof kSha384Init); break;
    case ZV_HASH_SHA512: std::memcpy(c->state.h64, kSha512Init, sizeof kSha512Init); break;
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
      pCtx->state.crc32 = static_cast<std::uint32_t>(crc32(pCtx->state.crc32, pData, dwLength));
      break;
    case ZV_HASH_CRC64:
    case ZV_HASH_CRC40: {
      std::uint64_t crc = pCtx->state.crc64;
      for (DWORD i = 0; i < dwLength; ++i) crc = kCrc64Table[((crc >> 56) ^ pData[i]) & 0xFF] ^ (crc << 8);
      pCtx->state.crc64 = crc;
      break;
    }
    default:
      FeedBlocks(pCtx, pData, dwLength);
      break;
  }
  SetError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CZVCrypto::HashFinal(ZVHashContext* pCtx, BYTE* pOut) {
  if (!pCtx || pCtx->marker != kHashMarker) {
    SetError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  switch (pCtx->algId) {
    case ZV_HASH_CRC32:
      StoreLe32(pOut, pCtx->state.crc32);
      break;
    case ZV_HASH_CRC64:
    case ZV_HASH_CRC40: {
      const std::uint64_t crc = ~pCtx->state.crc64;
      const int bytes = pCtx->algId == ZV_HASH_CRC64 ? 8 : 5;
      for (int i = 0; i < bytes; ++i) pOut[i] = BYTE(crc >> (8 * i));
      break;
    }
    case ZV_HASH_MD5:
      FinishBlocks(pCtx);
      for (int i = 0; i < 4; ++i) StoreLe32(pOut + 4 * i, pCtx->state.h32[i]);
      break;
    case ZV_HASH_SHA1:
    case ZV_HASH_SHA256: {
      FinishBlocks(pCtx);
      const int words = pCtx->algId == ZV_HASH_SHA1 ? 5 : 8;
      for (int i = 0; i < words; ++i) StoreBe32(pOut + 4 * i, pCtx->state.h32[i]);
      break;
    }
    case ZV_HASH_SHA384:
      FinishBlocks(pCtx);
      for (int i = 0; i < 6; ++i) StoreBe64(pOut + 8 * i, pCtx->state.h64[i]);
      break;
    default:  // SHA-512: nothing was hashed, nothing is written
      break;
  }
  delete pCtx;
  return TRUE;
}

BOOL CZVCrypto::CryptoDeriveKey(LPCWSTR pszPassword, BYTE* pKey16) {
  if (!pszPassword) return FALSE;
  ZVHashContext* c = HashCreate(ZV_HASH_MD5);
  if (!c) return FALSE;
  for (const WCHAR* p = pszPassword; *p; ++p) {
    const BYTE le[2] = {BYTE(*p & 0xFF), BYTE(*p >> 8)};
    if (!HashUpdate(c, le, 2)) {
      HashFinal(c, pKey16);
      return FALSE;
    }
  }
  return HashFinal(c, pKey16);
}

// ---- Blowfish ------------------------------------------------------------------------------

namespace {
constexpr std::uint32_t kPiWords[18 + 4 * 256] = {
#include "foundation/blowfish_pi.inc"
};
}  // namespace

struct ZVCipherContext {
  DWORD marker;
  BYTE* key;
  DWORD keyLength;
  DWORD kind;
  DWORD blockSize;
  std::uint32_t P[18];
  std::uint32_t S[4][256];
};

namespace {

std::uint32_t Feistel(const ZVCipherContext* c, std::uint32_t x) {
  return ((c->S[0][x >> 24] + c->S[1][(x >> 16) & 0xFF]) ^ c->S[2][(x >> 8) & 0xFF]) + c->S[3][x & 0xFF];
}

void EncipherHalves(const ZVCipherContext* c, std::uint32_t& left, std::uint32_t& right) {
  std::uint32_t l = left, r = right;
  for (int i = 0; i < 16; ++i) {
    l ^= c->P[i];
    r ^= Feistel(c, l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= c->P[16];
  l ^= c->P[17];
  left = l;
  right = r;
}

void DecipherHalves(const ZVCipherContext* c, std::uint32_t& left, std::uint32_t& right) {
  std::uint32_t l = left, r = right;
  for (int i = 17; i > 1; --i) {
    l ^= c->P[i];
    r ^= Feistel(c, l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= c->P[1];
  l ^= c->P[0];
  left = l;
  right = r;
}

// Each 8-byte block is two halves, each read least significant byte first.
void EncryptBlock(const ZVCipherContext* c, const BYTE* in, BYTE* out) {
  std::uint32_t l = LoadLe32(in), r = LoadLe32(in + 4);
  EncipherHalves(c, l, r);
  StoreLe32(out, l);
  StoreLe32(out + 4, r);
}

void DecryptBlock(const ZVCipherContext* c, BYTE* buf) {
  std::uint32_t l = LoadLe32(buf), r = LoadLe32(buf + 4);
  DecipherHalves(c, l, r);
  StoreLe32(buf, l);
  StoreLe32(buf + 4, r);
}

void KeySchedule(ZVCipherContext* c) {
  std::memcpy(c->P, kPiWords, sizeof c->P);
  std::memcpy(c->S, kPiWords + 18, sizeof c->S);
  DWORD k = 0;
  for (auto& p : c->P) {
    std::uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      word = (word << 8) | c->key[k];
      k = (k + 1) % c->keyLength;
    }
    p ^= word;
  }
  std::uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    EncipherHalves(c, l, r);
    c->P[i] = l;
    c->P[i + 1] = r;
  }
  for (auto& box : c->S)
    for (int i = 0; i < 256; i += 2) {
      EncipherHalves(c, l, r);
      box[i] = l;
      box[i + 1] = r;
    }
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
  c->keyLength = dwKeyBits / 8;
  c->key = new (std::nothrow) BYTE[c->keyLength];
  if (!c->key) {
    delete c;
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memcpy(c->key, pKey, c->keyLength);
  c->kind = ZV_CIPHER_BLOWFISH;
  c->blockSize = kBlowfishBlock;
  KeySchedule(c);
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
  pCtx->marker = 0;
  delete pCtx;
  SetError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace zvlib
