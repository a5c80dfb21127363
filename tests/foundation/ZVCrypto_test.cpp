// Hash and cipher engine: known answers from independent implementations (Python's zlib,
// hashlib and the cryptography package's Blowfish), the engine's result codes and padding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZVCrypto.h"
#include "win/errors.h"

using namespace zvlib;

namespace {

// Two lowercase hex digits per byte, high nibble first.
std::string Hex(const BYTE* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Feeds `data` in uneven pieces so that the block buffering is crossed at every offset kind.
std::string Digest(DWORD id, const std::vector<BYTE>& data, std::size_t outLen) {
  CZVCrypto engine;
  ZVHashContext* c = engine.HashCreate(id);
  if (!c) return "create failed";
  // Sizes around the 64- and 128-byte block lengths, cycled, so updates start and end at many
  // offsets inside a block.
  const std::size_t pieces[] = {1, 63, 64, 65, 127, 129};
  std::size_t off = 0;
  for (std::size_t i = 0; off < data.size(); ++i) {
    // The last piece is cut to what is left; empty data makes no update call, so the empty cases
    // test the final step alone.
    const std::size_t n = std::min(pieces[i % 6], data.size() - off);
    if (!engine.HashUpdate(c, data.data() + off, static_cast<DWORD>(n))) return "update failed";
    off += n;
  }
  // Four guard bytes of 0xEE past the digest size; the first must be untouched after the final
  // step.
  std::vector<BYTE> out(outLen + 4, 0xEE);
  if (!engine.HashFinal(c, out.data())) return "final failed";
  EXPECT_EQ(out[outLen], 0xEE) << "digest of id " << id << " wrote past its size";
  return Hex(out.data(), outLen);
}

std::vector<BYTE> Bytes(const char* s) { return std::vector<BYTE>(s, s + std::strlen(s)); }

std::vector<BYTE> Pattern1000() {
  std::vector<BYTE> v(1000);
  // Byte i is i*7+3 truncated to 8 bits, e.g. i=37 gives 262, stored as 6.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<BYTE>(i * 7 + 3);
  return v;
}

}  // namespace

// The CRC40 case expects the first five bytes of the CRC64 answer for the same input, and the
// empty CRCs give all zeros.
TEST(CryptoHashTest, KnownAnswers) {
  struct Case {
    DWORD id;
    std::vector<BYTE> data;
    std::size_t len;
    const char* hex;
  } cases[] = {
      {ZV_HASH_CRC32, Bytes("123456789"), 4, "2639f4cb"},
      {ZV_HASH_CRC64, Bytes("123456789"), 8, "0af0a4f1e359ec62"},
      {ZV_HASH_CRC40, Bytes("123456789"), 5, "0af0a4f1e3"},
      {ZV_HASH_CRC32, {}, 4, "00000000"},
      {ZV_HASH_CRC64, {}, 8, "0000000000000000"},
      {ZV_HASH_MD5, {}, 16, "d41d8cd98f00b204e9800998ecf8427e"},
      {ZV_HASH_SHA1, {}, 20, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {ZV_HASH_SHA256, {}, 32, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {ZV_HASH_SHA384, {}, 48,
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
      {ZV_HASH_MD5, Pattern1000(), 16, "10046f077f2082ac19676b8079f1cb1a"},
      {ZV_HASH_SHA1, Pattern1000(), 20, "4231a8a50a10fa9758db8ec71fdef855b751048a"},
      {ZV_HASH_SHA256, Pattern1000(), 32, "1e9bc38cbf860b9ec31918b065f9b52476c549a782e0e7990bed8ce3868d2371"},
      {ZV_HASH_SHA384, Pattern1000(), 48,
       "94c38db521ca733b8904c2d14b6e82d33dcfcc26e1318c579dbee1fc2f472019034e792263b9d46e90e700de2f6e7e91"},
  };
  for (const auto& c : cases) EXPECT_EQ(Digest(c.id, c.data, c.len), c.hex) << "id " << c.id << " over " << c.data.size();
}

// Message lengths around the padding boundary: 55/56 bytes for 64-byte blocks, 111/112 for 128
// (expected digests from hashlib).
TEST(CryptoHashTest, PaddingBoundaries) {
  struct Case {
    DWORD id;
    std::size_t len;
    std::size_t out;
    const char* hex;
  } cases[] = {
      {ZV_HASH_MD5, 55, 16, "ef1772b6dff9a122358552954ad0df65"},
      {ZV_HASH_MD5, 56, 16, "3b0c8ac703f828b04c6c197006d17218"},
      {ZV_HASH_SHA1, 55, 20, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {ZV_HASH_SHA1, 56, 20, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {ZV_HASH_SHA256, 55, 32, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {ZV_HASH_SHA256, 56, 32, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {ZV_HASH_SHA384, 111, 48,
       "3c37955051cb5c3026f94d551d5b5e2ac38d572ae4e07172085fed81f8466b8f90dc23a8ffcdea0b8d8e58e8fdacc80a"},
      {ZV_HASH_SHA384, 112, 48,
       "187d4e07cb306103c69967bf544d0dfbe9042577599c73c330abc0cb64c61236d5ed565ee19119d8c31779a38f791fcd"},
  };
  // Padding adds one marker byte and an 8-byte length: 55+1+8 fills a 64-byte block, so 56 needs a
  // second block; for 128-byte blocks with a 16-byte length, 111+1+16 is the limit.
  for (const auto& c : cases)
    EXPECT_EQ(Digest(c.id, std::vector<BYTE>(c.len, 'a'), c.out), c.hex) << "id " << c.id << " len " << c.len;
}

TEST(CryptoHashTest, RefusedIdsAndBadContexts) {
  CZVCrypto engine;
  // Ids the engine refuses; each sets both its own error code and the thread's last error to
  // ERROR_NOT_SUPPORTED.
  for (DWORD id : {4u, 6u, 8u, 9u, 11u, 14u, 16u, 0xFFFFFFFFu}) {
    // Cleared first, so a code left by an earlier call cannot pass the check.
    SetLastError(0);
    EXPECT_EQ(engine.HashCreate(id), nullptr) << id;
    EXPECT_EQ(engine.GetErrorCode(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  }

  // SHA-512: a context exists, it refuses data, and its final writes nothing.
  ZVHashContext* c = engine.HashCreate(ZV_HASH_SHA512);
  ASSERT_NE(c, nullptr);
  const BYTE data[3] = {1, 2, 3};
  EXPECT_FALSE(engine.HashUpdate(c, data, 3));
  EXPECT_EQ(engine.GetErrorCode(), ERROR_NOT_SUPPORTED);
  BYTE out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // The final step succeeds without writing, so the 9s stay.
  EXPECT_TRUE(engine.HashFinal(c, out));
  EXPECT_EQ(Hex(out, 8), "0909090909090909");

  // Null data: FALSE and no code; null context: 160.
  c = engine.HashCreate(ZV_HASH_MD5);
  SetLastError(1234);
  // Null data answers FALSE and leaves the thread's last error at 1234.
  EXPECT_FALSE(engine.HashUpdate(c, nullptr, 3));
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_FALSE(engine.HashUpdate(nullptr, data, 3));
  EXPECT_EQ(engine.GetErrorCode(), ERROR_BAD_ARGUMENTS);
  // A zero-length update succeeds and resets the engine's error code to 0.
  EXPECT_TRUE(engine.HashUpdate(c, data, 0));
  EXPECT_EQ(engine.GetErrorCode(), 0u);
  BYTE md5[16];
  EXPECT_TRUE(engine.HashFinal(c, md5));
  EXPECT_FALSE(engine.HashFinal(nullptr, md5));
  EXPECT_EQ(engine.GetErrorCode(), ERROR_BAD_ARGUMENTS);
}

TEST(CryptoHashTest, WrongMarkerIsRefused) {
  CZVCrypto engine;
  ZVHashContext* c = engine.HashCreate(ZV_HASH_SHA1);
  ASSERT_TRUE(c);
  // The marker is the context's second 32-bit field.
  DWORD* marker = reinterpret_cast<DWORD*>(c) + 1;
  ASSERT_EQ(*marker, 160u);
  *marker = 161;
  const BYTE data[1] = {0};
  // With the marker changed, update and final both refuse with ERROR_BAD_ARGUMENTS.
  EXPECT_FALSE(engine.HashUpdate(c, data, 1));
  EXPECT_EQ(engine.GetErrorCode(), ERROR_BAD_ARGUMENTS);
  BYTE out[20];
  EXPECT_FALSE(engine.HashFinal(c, out));  // refused final leaves the context to its caller
  *marker = 160;
  // The context still exists after the refused final, so the restored marker lets it finish.
  EXPECT_TRUE(engine.HashFinal(c, out));
}

TEST(CryptoKeyTest, DeriveKeyIsMd5OfUtf16Le) {
  CZVCrypto engine;
  BYTE key[16];
  // The key is MD5 over the name's UTF-16LE bytes; the empty name gives the MD5 of no bytes, the
  // same as the empty MD5 case above.
  ASSERT_TRUE(engine.CryptoDeriveKey(u"settings.xml", key));
  EXPECT_EQ(Hex(key, 16), "1881a54a6b2d362655fd645ff970bceb");  // hashlib.md5("settings.xml" as UTF-16LE)
  ASSERT_TRUE(engine.CryptoDeriveKey(u"", key));
  EXPECT_EQ(Hex(key, 16), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_FALSE(engine.CryptoDeriveKey(nullptr, key));
}

TEST(CryptoCipherTest, KeyLengthLimits) {
  CZVCrypto engine;
  BYTE key[56] = {};
  struct {
    DWORD bits;
    bool ok;
    DWORD keyBytes;
  } cases[] = {{39, false, 0}, {40, true, 5}, {44, true, 5}, {128, true, 16}, {448, true, 56}, {449, false, 0}};
  for (const auto& c : cases) {
    ZVCipherContext* ctx = engine.CryptoCreate(key, c.bits);
    EXPECT_EQ(ctx != nullptr, c.ok) << c.bits;
    if (!ctx) {
      EXPECT_EQ(engine.GetErrorCode(), ERROR_NOT_SUPPORTED);
      continue;
    }
    // Key length in bytes is the third field, after the marker and the key pointer.
    struct Head {
      DWORD marker;
      BYTE* key;
      DWORD keyLength;
    };
    EXPECT_EQ(reinterpret_cast<Head*>(ctx)->keyLength, c.keyBytes) << c.bits;
    EXPECT_TRUE(engine.CryptoDestroy(ctx));
  }
  SetLastError(77);
  // A null key is refused without touching the thread's last error.
  EXPECT_EQ(engine.CryptoCreate(nullptr, 128), nullptr);
  EXPECT_EQ(GetLastError(), 77u);
  EXPECT_FALSE(engine.CryptoDestroy(nullptr));
}

// The published vector (all-zero key and block give 4EF99745 6198DD78) with this engine's
// byte order: each 32-bit half stored least significant byte first.
TEST(CryptoCipherTest, PublishedVectorInLittleEndianHalves) {
  CZVCrypto engine;
  const BYTE key[8] = {};
  ZVCipherContext* ctx = engine.CryptoCreate(key, 64);
  ASSERT_TRUE(ctx);
  BYTE block[8] = {}, out[8];
  ASSERT_TRUE(engine.CryptoEncrypt(8, ctx, block, out));
  EXPECT_EQ(Hex(out, 8), "4597f94e78dd9861");
  engine.CryptoDestroy(ctx);
}

// Cross-checked with the cryptography package: Blowfish-ECB over each word byte-swapped.
TEST(CryptoCipherTest, EncryptPadsWithZerosAndDecryptsInPlace) {
  CZVCrypto engine;
  BYTE key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<BYTE>(i + 1);
  ZVCipherContext* ctx = engine.CryptoCreate(key, 128);
  ASSERT_TRUE(ctx);
  // 23 bytes are padded to 24 with one zero byte.
  const char* plain = "Blowfish ECB LE!0123456";  // 23 bytes
  ASSERT_EQ(engine.CryptoGetPaddedSize(ctx, 23), 24u);
  // Eight guard bytes past the padded size; out[24] must stay 0xEE.
  BYTE out[24 + 8];
  std::memset(out, 0xEE, sizeof out);
  ASSERT_TRUE(engine.CryptoEncrypt(23, ctx, reinterpret_cast<const BYTE*>(plain), out));
  EXPECT_EQ(Hex(out, 24), "5594553dac565a01219c3d25ccbb72c87fb2b0a94b9d934b");
  EXPECT_EQ(out[24], 0xEE);
  // Decrypting in place returns the text, and byte 23 is the zero padding.
  ASSERT_TRUE(engine.CryptoDecrypt(out, ctx, 24));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 23), plain);
  EXPECT_EQ(out[23], 0);
  EXPECT_TRUE(engine.CryptoDestroy(ctx));
}

TEST(CryptoCipherTest, PaddedSizesEcbAndBadContexts) {
  CZVCrypto engine;
  const BYTE key[16] = {7};
  ZVCipherContext* ctx = engine.CryptoCreate(key, 128);
  ASSERT_TRUE(ctx);
  // Sizes round up to a multiple of 8; 0 stays 0, and 0xFFFFFFF8 is the largest multiple of 8 that
  // fits in 32 bits.
  const DWORD sizes[][2] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {1000, 1000}, {1001, 1008}, {0xFFFFFFF8u, 0xFFFFFFF8u}};
  for (const auto& s : sizes) EXPECT_EQ(engine.CryptoGetPaddedSize(ctx, s[0]), s[1]) << s[0];
  // Lengths whose padded size does not fit 32 bits are refused, also by the encryption that would
  // write that many bytes.
  for (const DWORD n : {0xFFFFFFF9u, 0xFFFFFFFFu}) {
    // 0xFFFFFFF9 would round up to 0x100000000, which does not fit, so the answer is 0 with
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(engine.CryptoGetPaddedSize(ctx, n), 0u) << n;
    EXPECT_EQ(engine.GetErrorCode(), ERROR_INVALID_PARAMETER);
    BYTE none[8] = {};
    EXPECT_FALSE(engine.CryptoEncrypt(n, ctx, none, none)) << n;
    EXPECT_EQ(engine.GetErrorCode(), ERROR_INVALID_PARAMETER);
  }

  // ECB: equal input blocks give equal output blocks; 9 bytes give 16, decrypted as 9 + 7 zeros.
  BYTE in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}, out[16];
  ASSERT_TRUE(engine.CryptoEncrypt(16, ctx, in, out));
  // Two identical 8-byte input blocks give identical output blocks.
  EXPECT_EQ(std::memcmp(out, out + 8, 8), 0);
  // 9 bytes encrypt to 16; the second block is the ninth byte followed by seven zeros.
  ASSERT_TRUE(engine.CryptoEncrypt(9, ctx, in, out));
  ASSERT_TRUE(engine.CryptoDecrypt(out, ctx, 16));
  EXPECT_EQ(Hex(out, 16), "01020304050607080100000000000000");

  // A remainder handed to decryption is left as it is.
  BYTE odd[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // Only the first 8 bytes are whole blocks; the last 3 pass through unchanged.
  ASSERT_TRUE(engine.CryptoDecrypt(odd, ctx, 11));
  EXPECT_EQ(Hex(odd + 8, 3), "090a0b");

  EXPECT_EQ(engine.CryptoGetPaddedSize(nullptr, 5), 0u);
  EXPECT_EQ(engine.GetErrorCode(), ERROR_BAD_ARGUMENTS);
  EXPECT_FALSE(engine.CryptoEncrypt(8, nullptr, in, out));
  EXPECT_EQ(engine.GetErrorCode(), ERROR_BAD_ARGUMENTS);
  EXPECT_FALSE(engine.CryptoDecrypt(out, nullptr, 8));
  // The cipher context's marker is its first 32-bit field.
  DWORD* marker = reinterpret_cast<DWORD*>(ctx);
  *marker = 27;
  // A wrong marker makes Destroy refuse and keep the context.
  EXPECT_FALSE(engine.CryptoDestroy(ctx));
  EXPECT_EQ(engine.GetErrorCode(), ERROR_BAD_ARGUMENTS);
  *marker = 28;
  // With the marker restored, Destroy succeeds and resets the error code to 0.
  EXPECT_TRUE(engine.CryptoDestroy(ctx));
  EXPECT_EQ(engine.GetErrorCode(), 0u);
}
