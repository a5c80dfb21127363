// The protected XML container: header codec, the checked loader and the writer. Nothing here
// touches a file: CZVXml reads and writes the bytes.
#include "foundation/ZVXmlContainer.h"

#include <cstddef>
#include <cstring>

#include "foundation/ZVCrypto.h"
#include "foundation/ZVGzip.h"
#include "format/le.h"

namespace zvlib {

namespace {

constexpr DWORD kKeyBits = 128;

using zvformat::Le32;
using zvformat::PutLe32;

// The cipher context of one container, destroyed (key wiped) on every path out.
class ContainerCipher {
 public:
  // The key comes from the file name alone, so the same name always gives the same cipher. When
  // the key cannot be derived or the engine makes no context, m_pCtx stays null and Ok() is false;
  // callers check Ok() before any other use.
  explicit ContainerCipher(LPCWSTR pszFileName) {
    BYTE key[16];
    if (DeriveContainerKey(pszFileName, key)) m_pCtx = m_Engine.CryptoCreate(key, kKeyBits);
  }
  // Only a context that was actually created is destroyed, so a failed constructor leaves nothing
  // to release.
  ~ContainerCipher() {
    if (m_pCtx) m_Engine.CryptoDestroy(m_pCtx);
  }
  ContainerCipher(const ContainerCipher&) = delete;
  ContainerCipher& operator=(const ContainerCipher&) = delete;

  bool Ok() const { return m_pCtx != nullptr; }
  DWORD PaddedSize(DWORD n) { return m_Engine.CryptoGetPaddedSize(m_pCtx, n); }
  // The output is sized to the engine's padded length and zero-filled first, so the bytes past the
  // input are zeros before encryption. The result is the engine's answer.
  bool Encrypt(std::span<const BYTE> in, std::vector<BYTE>& out) {
    out.assign(PaddedSize(static_cast<DWORD>(in.size())), 0);
    return m_Engine.CryptoEncrypt(static_cast<DWORD>(in.size()), m_pCtx, in.data(), out.data());
  }
  // Decrypts in place over the whole buffer, so the caller must pass whole cipher blocks.
  bool Decrypt(std::span<BYTE> buf) { return m_Engine.CryptoDecrypt(buf.data(), m_pCtx, static_cast<DWORD>(buf.size())); }

 private:
  CZVCrypto m_Engine;
  ZVCipherContext* m_pCtx = nullptr;
};

// The last component of a Windows path, trailing backslashes ignored (the name the key is made of).
const WCHAR* FileNamePart(LPCWSTR path, std::size_t& len) {
  // Backslash is the only separator. For "C:\d\a.xml\", n drops from 11 to 10, start stops at 5,
  // and the result is "a.xml" with len 5. A name without a backslash is returned whole.
  std::size_t n = 0;
  while (path[n]) ++n;
  while (n > 0 && path[n - 1] == u'\\') --n;
  std::size_t start = n;
  while (start > 0 && path[start - 1] != u'\\') --start;
  len = n - start;
  return path + start;
}

// A reader of the gzip stream (libxml2's) also takes uncompressed bytes as they are.
ZVContainerResult Inflate(std::span<const BYTE> gz, std::vector<BYTE>& xml) {
  if (!IsGzip(gz)) {
    xml.assign(gz.begin(), gz.end());
    return ZVContainerResult::Ok;
  }
  // On a bad stream the output is emptied, so the caller never parses a partly inflated document.
  if (GzipDecompress(gz, xml)) return ZVContainerResult::Ok;
  xml.clear();
  return ZVContainerResult::Undecodable;
}

}  // namespace

ZVContainerHeader NewContainerHeader() {
  ZVContainerHeader h{};
  std::memcpy(h.magic, kContainerMagic, kContainerMagicSize);
  h.headerLength = kContainerHeaderSize;
  return h;
}

// Only the magic is compared. A file shorter than the magic is not a container.
bool IsContainer(std::span<const BYTE> file) {
  return file.size() >= kContainerMagicSize && std::memcmp(file.data(), kContainerMagic, kContainerMagicSize) == 0;
}

// Each field is read little-endian at its struct offset, so the result does not depend on host
// byte order. headerLength is read but nothing here checks it.
ZVContainerHeader ReadContainerHeader(std::span<const BYTE, kContainerHeaderSize> b) {
  ZVContainerHeader h;
  std::memcpy(h.magic, b.data(), kContainerMagicSize);
  h.headerLength = Le32(&b[offsetof(ZVContainerHeader, headerLength)]);
  h.compressed = Le32(&b[offsetof(ZVContainerHeader, compressed)]);
  h.encrypted = Le32(&b[offsetof(ZVContainerHeader, encrypted)]);
  h.gzipLength = Le32(&b[offsetof(ZVContainerHeader, gzipLength)]);
  h.firstSaveLength = Le32(&b[offsetof(ZVContainerHeader, firstSaveLength)]);
  h.encryptedLength = Le32(&b[offsetof(ZVContainerHeader, encryptedLength)]);
  h.plainLength = Le32(&b[offsetof(ZVContainerHeader, plainLength)]);
  return h;
}

// This is the exact mirror of ReadContainerHeader, so a header written here reads back field for
// field.
void WriteContainerHeader(const ZVContainerHeader& h, std::span<BYTE, kContainerHeaderSize> out) {
  std::memcpy(out.data(), h.magic, kContainerMagicSize);
  PutLe32(&out[offsetof(ZVContainerHeader, headerLength)], h.headerLength);
  PutLe32(&out[offsetof(ZVContainerHeader, compressed)], h.compressed);
  PutLe32(&out[offsetof(ZVContainerHeader, encrypted)], h.encrypted);
  PutLe32(&out[offsetof(ZVContainerHeader, gzipLength)], h.gzipLength);
  PutLe32(&out[offsetof(ZVContainerHeader, firstSaveLength)], h.firstSaveLength);
  PutLe32(&out[offsetof(ZVContainerHeader, encryptedLength)], h.encryptedLength);
  PutLe32(&out[offsetof(ZVContainerHeader, plainLength)], h.plainLength);
}

// Only the last path component is used, so the same name in different folders gives the same key.
// The copy makes a terminated string, because the name part can end before trailing backslashes.
bool DeriveContainerKey(LPCWSTR pszFileName, BYTE (&key)[16]) {
  if (!pszFileName) return false;
  std::size_t len = 0;
  const WCHAR* name = FileNamePart(pszFileName, len);
  const std::u16string copy(name, len);
  CZVCrypto engine;
  return engine.CryptoDeriveKey(copy.c_str(), key);
}

ZVContainerResult OpenContainer(std::span<const BYTE> file, LPCWSTR pszFileName, ZVContainerHeader& header,
                                std::vector<BYTE>& xml) {
  xml.clear();
  // Too short for a header: `header` is left as it was.
  if (file.size() < kContainerHeaderSize) return ZVContainerResult::Damaged;
  header = ReadContainerHeader(file.first<kContainerHeaderSize>());
  const std::span<const BYTE> payload = file.subspan(kContainerHeaderSize);

  // The encrypted flag is checked first. The compressed flag then only decides whether the
  // decrypted bytes are inflated.
  if (header.encrypted) {
    // Cipher text is whole blocks; the plain data is inside it.
    if (header.encryptedLength > payload.size() || header.encryptedLength % 8 != 0 ||
        header.plainLength > header.encryptedLength)
      return ZVContainerResult::Damaged;
    std::vector<BYTE> clear(payload.begin(), payload.begin() + header.encryptedLength);
    ContainerCipher cipher(pszFileName);
    if (!cipher.Ok() || !cipher.Decrypt(clear)) return ZVContainerResult::Damaged;
    // This drops the cipher padding. For example, encryptedLength 24 with plainLength 20 keeps 20
    // bytes.
    clear.resize(header.plainLength);
    if (!header.compressed) {
      xml = std::move(clear);
      return ZVContainerResult::Ok;
    }
    return Inflate(clear, xml);
  }
  if (header.compressed) {
    if (header.gzipLength > payload.size()) return ZVContainerResult::Damaged;
    // Bytes after gzipLength are ignored.
    return Inflate(payload.first(header.gzipLength), xml);
  }
  return ZVContainerResult::Damaged;  // neither flag: nothing to parse
}

bool BuildContainer(std::span<const BYTE> xml, LPCWSTR pszFileName, bool compress, bool encrypt,
                    ZVContainerHeader& header, std::vector<BYTE>& file) {
  std::vector<BYTE> gz;
  // Without compression, gz stays empty.
  if (compress && !GzipCompress(xml, kContainerGzipLevel, gz)) return false;
  const DWORD xmlLength = static_cast<DWORD>(xml.size());
  const DWORD gzLength = static_cast<DWORD>(gz.size());

  std::vector<BYTE> payload;
  header.compressed = compress ? 1 : 0;
  header.encrypted = encrypt ? 1 : 0;
  // The compressed stream is encrypted when there is one, otherwise the serialised document.
  if (encrypt) {
    ContainerCipher cipher(pszFileName);
    const std::span<const BYTE> plain = compress ? std::span<const BYTE>(gz) : xml;
    if (!cipher.Ok() || !cipher.Encrypt(plain, payload)) return false;
    header.gzipLength = compress ? gzLength : 0;
    // The length the document had before it was compressed.
    header.firstSaveLength = compress ? xmlLength : 0;
    header.plainLength = static_cast<DWORD>(plain.size());
    header.encryptedLength = static_cast<DWORD>(payload.size());
  } else {
    // Unencrypted, the payload is the gzip stream itself, and both the gzip and first-save lengths
    // hold its size.
    payload = std::move(gz);
    header.gzipLength = header.firstSaveLength = gzLength;
    header.plainLength = header.encryptedLength = 0;
  }
  // The header goes first and the payload is appended at offset 36.
  file.resize(kContainerHeaderSize);
  WriteContainerHeader(header, std::span<BYTE, kContainerHeaderSize>(file.data(), kContainerHeaderSize));
  file.insert(file.end(), payload.begin(), payload.end());
  return true;
}

}  // namespace zvlib
