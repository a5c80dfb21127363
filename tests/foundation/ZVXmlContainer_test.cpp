// The protected XML container: golden header bytes, round trips of the three kinds, containers
// written by an independent implementation (tests/foundation/make_container.py), and damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "XmlTestSupport.h"
#include "foundation/ZVGzip.h"
#include "foundation/ZVXmlContainer.h"

using namespace zvlib;

namespace {

// Copies each char of the string into a byte vector, so a text document can be handed to
// BuildContainer or compared with decoded bytes.
std::vector<BYTE> Bytes(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }

const std::string kDoc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings a=\"1\"><Path>C:\\x</Path></Settings>\n";

// Converts the helper's string to bytes. When the helper cannot run, the result is no longer than
// a header, which the size assertion in IndependentContainersOpen reports.
std::vector<BYTE> PythonContainer(const char* kind, const char* fileName, const std::string& xml) {
  const std::string file = xmltest::PythonContainer(kind, fileName, xml);
  return std::vector<BYTE>(file.begin(), file.end());
}

// Reads the little-endian 32-bit value at off. For example, bytes 24 00 00 00 read as 36. There is
// no bounds check, so off + 4 must not exceed f.size().
DWORD Field(const std::vector<BYTE>& f, std::size_t off) {
  return DWORD(f[off]) | DWORD(f[off + 1]) << 8 | DWORD(f[off + 2]) << 16 | DWORD(f[off + 3]) << 24;
}

// Writes v little-endian over the four bytes at off, the inverse of Field. The vector must already
// hold them.
void PutField(std::vector<BYTE>& f, std::size_t off, DWORD v) {
  for (int i = 0; i < 4; ++i) f[off + i] = BYTE(v >> (8 * i));
}

// One container kind: the name passed to the helper and used in failure messages, and the two
// flags given to BuildContainer. No kind has both flags off; that header is tested as damage.
struct Kind {
  const char* name;
  bool compress, encrypt;
};
const Kind kKinds[] = {{"gzip", true, false}, {"encrypted", false, true}, {"encrypted-gzip", true, true}};

}  // namespace

TEST(ContainerTest, IndependentContainersOpen) {
  for (const Kind& k : kKinds) {
    const std::vector<BYTE> file = PythonContainer(k.name, "Settings.xml", kDoc);
    ASSERT_GT(file.size(), kContainerHeaderSize) << k.name << ": python3 with the cryptography package is needed";
    ZVContainerHeader header = NewContainerHeader();
    std::vector<BYTE> xml;
    // The folder differs from the name the helper was given, but the last component matches, and
    // the key comes from that component alone.
    ASSERT_EQ(OpenContainer(file, u"C:\\Data\\Settings.xml", header, xml), ZVContainerResult::Ok) << k.name;
    EXPECT_EQ(std::string(xml.begin(), xml.end()), kDoc) << k.name;
    EXPECT_EQ(header.compressed, k.compress ? 1u : 0u);
    EXPECT_EQ(header.encrypted, k.encrypt ? 1u : 0u);
  }
}

TEST(ContainerTest, RoundTripsOfEveryKindWithHeaderFields) {
  const std::vector<BYTE> doc = Bytes(kDoc);
  for (const Kind& k : kKinds) {
    ZVContainerHeader header = NewContainerHeader();
    std::vector<BYTE> file;
    ASSERT_TRUE(BuildContainer(doc, u"D:\\a\\b.xml", k.compress, k.encrypt, header, file)) << k.name;
    // Golden fields at their offsets.
    EXPECT_EQ(std::memcmp(file.data(), "!ZRVZRV!", 8), 0);
    // Header layout: the 8-byte magic, then seven DWORDs at offsets 8 to 32, which is why the
    // header length is 36.
    EXPECT_EQ(Field(file, 8), 36u) << "header length";
    EXPECT_EQ(Field(file, 12), k.compress ? 1u : 0u) << "compressed";
    EXPECT_EQ(Field(file, 16), k.encrypt ? 1u : 0u) << "encrypted";
    std::vector<BYTE> gz;
    // These length checks assume BuildContainer's gzip stream is exactly as long as a level-9
    // compression of the same document.
    ASSERT_TRUE(GzipCompress(doc, 9, gz));
    if (!k.encrypt) {
      EXPECT_EQ(Field(file, 20), gz.size()) << "gzip length";
      EXPECT_EQ(Field(file, 24), gz.size()) << "first-save length: the compressed file";
      EXPECT_EQ(Field(file, 28), 0u);
      EXPECT_EQ(Field(file, 32), 0u);
      EXPECT_EQ(file.size(), 36 + gz.size());
    } else {
      // The bytes that get encrypted are the gzip stream when compressing, otherwise the raw
      // document.
      const std::size_t plain = k.compress ? gz.size() : doc.size();
      EXPECT_EQ(Field(file, 20), k.compress ? gz.size() : 0u) << "gzip length";
      EXPECT_EQ(Field(file, 24), k.compress ? doc.size() : 0u) << "first-save length: the uncompressed file";
      // The length rounds up to whole 8-byte blocks. For example, plain 87 gives (87 + 7) / 8 * 8
      // = 88.
      EXPECT_EQ(Field(file, 28), (plain + 7) / 8 * 8) << "encrypted length";
      EXPECT_EQ(Field(file, 32), plain) << "plain length";
    }
    std::vector<BYTE> back;
    ZVContainerHeader read = NewContainerHeader();
    ASSERT_EQ(OpenContainer(file, u"b.xml", read, back), ZVContainerResult::Ok) << k.name;
    EXPECT_EQ(back, doc) << k.name;
  }
}

TEST(ContainerTest, EncryptedLengthsAreThePaddedPlainLength) {
  // 1001 pads to 1008, while 1000, already whole blocks, gains no extra block.
  for (const auto& [plain, padded] : {std::pair{1001u, 1008u}, {1000u, 1000u}}) {
    std::vector<BYTE> doc(plain, 'x');
    ZVContainerHeader header = NewContainerHeader();
    std::vector<BYTE> file;
    ASSERT_TRUE(BuildContainer(doc, u"f.xml", false, true, header, file));
    EXPECT_EQ(header.plainLength, plain);
    EXPECT_EQ(header.encryptedLength, padded);
    EXPECT_EQ(file.size(), 36 + padded);
  }
}

// The key is the file's own name: under another name the bytes decrypt to noise.
TEST(ContainerTest, KeyIsTheFileNameOnly) {
  std::vector<BYTE> file;
  ZVContainerHeader header = NewContainerHeader();
  ASSERT_TRUE(BuildContainer(Bytes(kDoc), u"C:\\one\\Name.xml", false, true, header, file));
  std::vector<BYTE> xml;
  // The trailing backslash still leaves Name.xml as the component the key is taken from.
  EXPECT_EQ(OpenContainer(file, u"E:\\other\\folder\\Name.xml\\", header, xml), ZVContainerResult::Ok);
  EXPECT_EQ(std::string(xml.begin(), xml.end()), kDoc) << "same last component, other folder";
  // A wrong key is not detected as an error: the result is Ok and only the decoded bytes differ.
  ASSERT_EQ(OpenContainer(file, u"C:\\one\\Renamed.xml", header, xml), ZVContainerResult::Ok);
  EXPECT_NE(std::string(xml.begin(), xml.end()), kDoc);
}

TEST(ContainerTest, DamagedContainersFailCleanly) {
  const std::vector<BYTE> doc = Bytes(kDoc);
  std::vector<BYTE> enc, gz, both;
  ZVContainerHeader h = NewContainerHeader();
  ASSERT_TRUE(BuildContainer(doc, u"x.xml", false, true, h, enc));
  ASSERT_TRUE(BuildContainer(doc, u"x.xml", true, false, h, gz));
  ASSERT_TRUE(BuildContainer(doc, u"x.xml", true, true, h, both));

  struct Case {
    const char* why;
    std::vector<BYTE> file;
    ZVContainerResult expected;
  };
  // Both helpers take the vector by value, so each case alters its own copy and enc, gz and both
  // stay intact for the next case.
  auto with = [](std::vector<BYTE> f, std::size_t off, DWORD v) {
    PutField(f, off, v);
    return f;
  };
  auto cut = [](std::vector<BYTE> f, std::size_t n) {
    f.resize(n);
    return f;
  };
  // The declared gzip length stays inside the file, so the header checks pass and the failure
  // comes from inflating the shortened stream. That is why this case expects Undecodable rather
  // than Damaged.
  std::vector<BYTE> gzTruncatedStream = gz;
  PutField(gzTruncatedStream, 20, Field(gz, 20) - 10);
  // 0xFFFFFFF8 is a whole number of blocks, so only the beyond-the-file check can reject it.
  // Subtracting 3 breaks block alignment while staying inside the file.
  const Case cases[] = {
      {"magic only", cut(enc, 8), ZVContainerResult::Damaged},
      {"header cut short", cut(enc, 35), ZVContainerResult::Damaged},
      {"header without payload", cut(enc, 36), ZVContainerResult::Damaged},
      {"encrypted payload cut", cut(enc, enc.size() - 8), ZVContainerResult::Damaged},
      {"gzip payload cut", cut(gz, gz.size() - 1), ZVContainerResult::Damaged},
      {"encrypted length beyond the file", with(enc, 28, 0xFFFFFFF8u), ZVContainerResult::Damaged},
      {"gzip length beyond the file", with(gz, 20, 0xFFFFFFFFu), ZVContainerResult::Damaged},
      {"plain length above encrypted length", with(enc, 32, Field(enc, 28) + 1), ZVContainerResult::Damaged},
      {"plain length huge", with(both, 32, 0xFFFFFFFFu), ZVContainerResult::Damaged},
      {"encrypted length not whole blocks", with(enc, 28, Field(enc, 28) - 3), ZVContainerResult::Damaged},
      {"neither flag", with(with(gz, 12, 0), 16, 0), ZVContainerResult::Damaged},
      {"gzip stream ends early", gzTruncatedStream, ZVContainerResult::Undecodable},
  };
  for (const Case& c : cases) {
    ZVContainerHeader header = NewContainerHeader();
    std::vector<BYTE> xml;
    EXPECT_EQ(OpenContainer(c.file, u"x.xml", header, xml), c.expected) << c.why;
    // A failed open must not leave partial output in xml.
    EXPECT_TRUE(xml.empty()) << c.why;
  }
}

// Every truncation and every single-byte change of each kind: an answer, never a crash or an
// out-of-bounds access (this test earns its keep under the sanitizers).
TEST(ContainerTest, EveryTruncationAndByteFlipIsSafe) {
  std::string big;
  // Forty items make the payload span many blocks and a nontrivial gzip stream, giving the cut and
  // flip loops many positions to hit.
  for (int i = 0; i < 40; ++i) big += "<Item n=\"" + std::to_string(i) + "\">value</Item>";
  const std::vector<BYTE> doc = Bytes("<R>" + big + "</R>");
  for (const Kind& k : kKinds) {
    ZVContainerHeader h = NewContainerHeader();
    std::vector<BYTE> file;
    ASSERT_TRUE(BuildContainer(doc, u"t.xml", k.compress, k.encrypt, h, file));
    std::vector<BYTE> xml;
    // Every proper prefix, from zero bytes up to one short of the full file, must be refused.
    for (std::size_t n = 0; n < file.size(); ++n) {
      std::vector<BYTE> cut(file.begin(), file.begin() + n);
      EXPECT_NE(OpenContainer(cut, u"t.xml", h, xml), ZVContainerResult::Ok) << k.name << " cut at " << n;
    }
    // Results here are not checked, since a flip inside the payload may still open Ok. Only
    // completing without a crash or out-of-bounds access counts.
    for (std::size_t i = 0; i < file.size(); ++i) {
      std::vector<BYTE> flipped = file;
      flipped[i] ^= 0x5A;
      OpenContainer(flipped, u"t.xml", h, xml);
    }
  }
}

TEST(GzipTest, ConcatenatedMembersAndLimits) {
  std::vector<BYTE> a, b;
  ASSERT_TRUE(GzipCompress(Bytes("<a>"), 9, a));
  ASSERT_TRUE(GzipCompress(Bytes("</a>"), 1, b));
  // Two members compressed at different levels decode as one continuous output.
  a.insert(a.end(), b.begin(), b.end());
  std::vector<BYTE> out;
  ASSERT_TRUE(GzipDecompress(a, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "<a></a>");
  // Bytes after the members that do not begin another member are ignored, as zlib's reader does;
  // a damaged member or no member at all still fails.
  a.push_back('x');
  ASSERT_TRUE(GzipDecompress(a, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "<a></a>");
  std::vector<BYTE> damaged(b);
  // The second copy of b starts a valid member header but stops after 12 bytes. It is a damaged
  // member, not ignorable trailing bytes like the 'x'.
  damaged.insert(damaged.end(), b.begin(), b.begin() + 12);
  EXPECT_FALSE(GzipDecompress(damaged, out));
  // Leading junk means no member at all.
  EXPECT_FALSE(GzipDecompress(Bytes("x<a/>"), out));
  // A stream that inflates past the limit is refused rather than allocated.
  std::vector<BYTE> zeros(kMaxInflatedSize + 1, 0), bomb;
  ASSERT_TRUE(GzipCompress(zeros, 9, bomb));
  // The buffer is released before decompressing. The next check confirms the input is under 1 MiB,
  // so the refusal comes from the inflated size alone.
  zeros = {};
  EXPECT_LT(bomb.size(), 1u << 20);
  EXPECT_FALSE(GzipDecompress(bomb, out));
}
