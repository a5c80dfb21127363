// PE32 writer: DOS stub header, PE headers, one ".rsrc" section holding a three-level resource
// tree (RT_VERSION / 1 / language) and a VS_VERSIONINFO block.
#include "platform/testing/pe_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "format/le.h"

namespace zvtesting {
namespace {

using Bytes = std::vector<BYTE>;

void Put16(Bytes& b, size_t at, DWORD v) { zvformat::PutLe16(&b[at], WORD(v)); }
void Put32(Bytes& b, size_t at, DWORD v) { zvformat::PutLe32(&b[at], v); }
void Pad4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

// One version node: wLength, wValueLength, wType, key, padding, value, padding, children.
Bytes VersionNode(std::u16string_view key, WORD type, const Bytes& value, WORD valueLength, const std::vector<Bytes>& children) {
  Bytes b(6, 0);
  for (char16_t c : key) {
    b.push_back(BYTE(c));
    b.push_back(BYTE(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  Pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const auto& c : children) {
    Pad4(b);
    b.insert(b.end(), c.begin(), c.end());
  }
  Put16(b, 0, DWORD(b.size()));
  Put16(b, 2, valueLength);
  Put16(b, 4, type);
  return b;
}

Bytes Text(std::u16string_view s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(BYTE(c));
    b.push_back(BYTE(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

Bytes VersionBlock(const PeVersionSpec& s) {
  Bytes fixed(52, 0);
  Put32(fixed, 0, 0xFEEF04BD);
  Put32(fixed, 4, 0x00010000);
  Put32(fixed, 8, DWORD(s.major) << 16 | s.minor);
  Put32(fixed, 12, DWORD(s.build) << 16 | s.revision);
  Put32(fixed, 16, DWORD(s.major) << 16 | s.minor);
  Put32(fixed, 20, DWORD(s.build) << 16 | s.revision);
  Put32(fixed, 24, 0x3F);
  Put32(fixed, 32, 0x00040004);  // VOS_NT_WINDOWS32
  Put32(fixed, 36, 2);           // VFT_DLL
  char hex[9];
  std::snprintf(hex, sizeof hex, "%04x%04x", s.language, s.codePage);
  std::u16string tableKey(hex, hex + 8);
  Bytes fileVersion = VersionNode(u"FileVersion", 1, Text(s.fileVersion), WORD(s.fileVersion.size() + 1), {});
  Bytes table = VersionNode(tableKey, 1, {}, 0, {fileVersion});
  Bytes strings = VersionNode(u"StringFileInfo", 1, {}, 0, {table});
  Bytes translation{BYTE(s.language), BYTE(s.language >> 8), BYTE(s.codePage), BYTE(s.codePage >> 8)};
  Bytes var = VersionNode(u"Translation", 0, translation, 4, {});
  Bytes vars = VersionNode(u"VarFileInfo", 1, {}, 0, {var});
  return VersionNode(u"VS_VERSION_INFO", 0, fixed, 52, {strings, vars});
}

}  // namespace

std::vector<BYTE> BuildPeWithVersion(const PeVersionSpec& spec) {
  constexpr DWORD kPe = 0x40, kOptional = kPe + 24, kSections = kOptional + 224, kRawStart = 0x200, kRva = 0x1000;
  // Resource section: root, name and language directories (16 + 8 each), data entry, block.
  Bytes rsrc(0x58, 0);
  auto dir = [&](size_t at, DWORD id, DWORD target) {
    Put16(rsrc, at + 14, 1);  // one id entry
    Put32(rsrc, at + 16, id);
    Put32(rsrc, at + 20, target);
  };
  dir(0x00, 16, 0x80000000u | 0x18);
  dir(0x18, 1, 0x80000000u | 0x30);
  dir(0x30, spec.language, 0x48);
  Bytes block = VersionBlock(spec);
  Put32(rsrc, 0x48, kRva + 0x58);
  Put32(rsrc, 0x4C, DWORD(block.size()));
  rsrc.insert(rsrc.end(), block.begin(), block.end());
  DWORD rawSize = DWORD((rsrc.size() + 0x1FF) & ~size_t(0x1FF));

  Bytes f(kRawStart, 0);
  f[0] = 'M';
  f[1] = 'Z';
  Put32(f, 0x3C, kPe);
  f[kPe] = 'P';
  f[kPe + 1] = 'E';
  Put16(f, kPe + 4, 0x14C);                  // i386
  Put16(f, kPe + 6, spec.withVersion ? 1 : 0);
  Put16(f, kPe + 20, 224);                   // optional header size
  Put16(f, kPe + 22, 0x2102);                // executable, 32-bit, DLL
  Put16(f, kOptional, 0x10B);                // PE32
  Put32(f, kOptional + 28, 0x10000000);      // image base
  Put32(f, kOptional + 32, 0x1000);          // section alignment
  Put32(f, kOptional + 36, 0x200);           // file alignment
  Put32(f, kOptional + 56, kRva + 0x1000);   // image size
  Put32(f, kOptional + 60, kRawStart);       // headers size
  Put16(f, kOptional + 68, 2);               // GUI subsystem
  Put32(f, kOptional + 92, 16);              // data directories
  if (!spec.withVersion) return f;
  Put32(f, kOptional + 96 + 2 * 8, kRva);    // resource directory
  Put32(f, kOptional + 100 + 2 * 8, DWORD(rsrc.size()));
  const char name[8] = {'.', 'r', 's', 'r', 'c'};
  for (int i = 0; i < 8; ++i) f[kSections + i] = BYTE(name[i]);
  Put32(f, kSections + 8, DWORD(rsrc.size()));
  Put32(f, kSections + 12, kRva);
  Put32(f, kSections + 16, rawSize);
  Put32(f, kSections + 20, kRawStart);
  Put32(f, kSections + 36, 0x40000040);      // initialised data, readable
  rsrc.resize(rawSize, 0);
  f.insert(f.end(), rsrc.begin(), rsrc.end());
  return f;
}

void WritePeWithVersion(const std::string& hostPath, const PeVersionSpec& spec) {
  std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
  auto bytes = BuildPeWithVersion(spec);
  std::ofstream(hostPath, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace zvtesting
