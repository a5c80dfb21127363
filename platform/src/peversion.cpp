// PE version resources. Sections: PE headers and sections; the resource tree; version blocks.
#include "platform/src/peversion.h"

#include <cstring>

#include "format/le.h"
#include "win/errors.h"
#include "win/text.h"
#include "win/version.h"

namespace zvplatform::pe {
namespace {

constexpr WORD kPe32Magic = 0x10B, kPe32PlusMagic = 0x20B;
constexpr DWORD kResourceDirectoryIndex = 2;
constexpr DWORD kSectionHeaderSize = 40;
constexpr DWORD kSubdirectoryBit = 0x80000000u;

struct Reader {
  const std::vector<BYTE>& b;
  bool Has(size_t off, size_t n) const { return off <= b.size() && n <= b.size() - off; }
  WORD U16(size_t off) const { return Has(off, 2) ? zvformat::Le16(&b[off]) : 0; }
  DWORD U32(size_t off) const { return Has(off, 4) ? zvformat::Le32(&b[off]) : 0; }
};

struct Section {
  DWORD va, vsize, rawOffset, rawSize;
};

// File offset of a relative virtual address, or 0 when no section holds it.
size_t RvaToOffset(const std::vector<Section>& sections, DWORD rva, DWORD size) {
  for (const auto& s : sections) {
    DWORD span = s.vsize ? s.vsize : s.rawSize;
    if (rva >= s.va && rva - s.va < span && size <= span - (rva - s.va) && rva - s.va + size <= s.rawSize)
      return size_t(s.rawOffset) + (rva - s.va);
  }
  return 0;
}

// First entry of a resource directory at `dir` (offset in the file) matching `id`, or any entry
// when `id` is 0. Returns the entry's OffsetToData field, or 0 when none.
DWORD DirectoryEntry(const Reader& r, size_t dir, WORD id) {
  if (!r.Has(dir, 16)) return 0;
  DWORD named = r.U16(dir + 12), ids = r.U16(dir + 14);
  for (DWORD i = 0; i < named + ids; ++i) {
    size_t e = dir + 16 + size_t(i) * 8;
    if (!r.Has(e, 8)) return 0;
    DWORD name = r.U32(e);
    if (id == 0 || (!(name & kSubdirectoryBit) && name == id)) return r.U32(e + 4);
  }
  return 0;
}

}  // namespace

DWORD FindVersionResource(const std::vector<BYTE>& file, std::vector<BYTE>& out) {
  out.clear();
  Reader r{file};
  if (r.U16(0) != 0x5A4D) return ERROR_BAD_FORMAT;  // "MZ"
  size_t pe = r.U32(0x3C);
  if (!r.Has(pe, 24) || std::memcmp(&file[pe], "PE\0\0", 4) != 0) return ERROR_BAD_FORMAT;
  size_t coff = pe + 4;
  DWORD sectionCount = r.U16(coff + 2);
  size_t optional = coff + 20;
  DWORD optionalSize = r.U16(coff + 16);
  WORD magic = r.U16(optional);
  size_t dirCountAt = magic == kPe32Magic ? optional + 92 : magic == kPe32PlusMagic ? optional + 108 : 0;
  if (!dirCountAt) return ERROR_BAD_FORMAT;
  if (r.U32(dirCountAt) <= kResourceDirectoryIndex) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  DWORD resRva = r.U32(dirCountAt + 4 + kResourceDirectoryIndex * 8);
  DWORD resSize = r.U32(dirCountAt + 8 + kResourceDirectoryIndex * 8);
  if (!resRva || !resSize) return ERROR_RESOURCE_TYPE_NOT_FOUND;

  std::vector<Section> sections;
  size_t table = optional + optionalSize;
  for (DWORD i = 0; i < sectionCount; ++i) {
    size_t s = table + size_t(i) * kSectionHeaderSize;
    if (!r.Has(s, kSectionHeaderSize)) return ERROR_BAD_FORMAT;
    sections.push_back({r.U32(s + 12), r.U32(s + 8), r.U32(s + 20), r.U32(s + 16)});
  }
  size_t root = RvaToOffset(sections, resRva, 16);
  if (!root) return ERROR_BAD_FORMAT;
  // Three levels: type (RT_VERSION), name (first), language (first); then the data entry.
  DWORD e = DirectoryEntry(r, root, kRtVersion);
  if (!(e & kSubdirectoryBit)) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  e = DirectoryEntry(r, root + (e & ~kSubdirectoryBit), 0);
  if (!(e & kSubdirectoryBit)) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  e = DirectoryEntry(r, root + (e & ~kSubdirectoryBit), 0);
  if (!e || (e & kSubdirectoryBit)) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  size_t data = root + e;
  if (!r.Has(data, 16)) return ERROR_BAD_FORMAT;
  DWORD rva = r.U32(data), size = r.U32(data + 4);
  size_t at = RvaToOffset(sections, rva, size);
  if (!at || size < 6 || !r.Has(at, size)) return ERROR_BAD_FORMAT;
  out.assign(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + size));
  return ERROR_SUCCESS;
}

namespace {

// One node of a version block: length, value length, type (1 text, 0 binary), key, value, children.
struct Node {
  const BYTE* base;
  DWORD size;  // wLength, bounded by the parent
  WORD valueLength;
  WORD type;
  std::u16string_view key;
  DWORD valueOffset;     // from base
  DWORD childrenOffset;  // from base
};

DWORD Align4(DWORD v) { return (v + 3) & ~3u; }

bool ParseNode(const BYTE* p, DWORD avail, Node& n) {
  if (avail < 6) return false;
  n.base = p;
  n.size = zvformat::Le16(p);
  n.valueLength = zvformat::Le16(p + 2);
  n.type = zvformat::Le16(p + 4);
  if (n.size < 6 || n.size > avail) return false;
  DWORD k = 6;
  while (k + 1 < n.size && (p[k] | p[k + 1])) k += 2;
  if (k + 1 >= n.size) return false;
  n.key = std::u16string_view(reinterpret_cast<const char16_t*>(p + 6), (k - 6) / 2);
  n.valueOffset = Align4(k + 2);
  DWORD valueBytes = n.type == 1 ? DWORD(n.valueLength) * 2 : n.valueLength;
  if (n.valueOffset > n.size) n.valueOffset = n.size;
  if (valueBytes > n.size - n.valueOffset) return false;
  n.childrenOffset = Align4(n.valueOffset + valueBytes);
  return true;
}

bool KeyEquals(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

}  // namespace

bool QueryValue(const BYTE* block, DWORD blockSize, std::u16string_view subBlock, const void** value, UINT* length) {
  if (!block || !value || !length) return false;
  Node node;
  if (reinterpret_cast<uintptr_t>(block) % 2 != 0 || !ParseNode(block, blockSize, node)) return false;
  size_t pos = 0;
  while (pos < subBlock.size()) {
    while (pos < subBlock.size() && subBlock[pos] == u'\\') ++pos;
    if (pos == subBlock.size()) break;
    size_t end = subBlock.find(u'\\', pos);
    if (end == std::u16string_view::npos) end = subBlock.size();
    std::u16string_view want = subBlock.substr(pos, end - pos);
    pos = end;
    bool found = false;
    for (DWORD c = node.childrenOffset; c + 6 <= node.size;) {
      Node child;
      if (!ParseNode(node.base + c, node.size - c, child)) return false;
      if (KeyEquals(child.key, want)) {
        node = child;
        found = true;
        break;
      }
      c += Align4(child.size);
    }
    if (!found) return false;
  }
  *value = node.base + node.valueOffset;
  *length = node.valueLength;
  return node.valueLength != 0 || node.type == 1;
}

}  // namespace zvplatform::pe
