// The entry block of CZVFileArray: appending and linking entries, path look-ups, full paths and searches.
// Entries are packed records addressed by byte offsets; offset 0 is the root pseudo-entry.
#include "disks/filearray.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "format/fat.h"
#include "format/le.h"
#include "format/ntfs.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/memory.h"
#include "win/text.h"

namespace zvlib {
namespace {

// The first huge page of the host: a block that grows in whole huge pages faults once per 2 MiB, not
// once per 4 KiB (pages are only taken as they are touched).
constexpr DWORD kInitialCapacity = 2u << 20;
// Entry offsets are 32-bit and stay below 2 GiB: the space reserved for a block.
constexpr SIZE_T kMaxBlock = 0x80000000u;
// ReadVolume reads exactly this many bytes from offset 0 into m_BootSector, and DetectVolumeKind
// and ReadSectors read their fields only from that copy.
constexpr DWORD kBootSectorBytes = 512;
// Every entry is at least this long (header, one terminator unit, no extra bytes), so m_Used /
// kRootLength bounds how many entries the block can hold; the child walks use that bound to stop
// on broken sibling links.
constexpr DWORD kRootLength = sizeof(ZVFileEntry);  // header and an empty name
// ZVNameHash looks at no more than this many units, so two names sharing their first 1023 units
// hash alike and NameEquals alone tells them apart.
constexpr DWORD kMaxHashedUnits = 1023;
// The directory bit of the entry attributes, the same value as FILE_ATTRIBUTE_DIRECTORY.
constexpr DWORD kFolderAttribute = 0x10;
// A folder whose children FindChild walks past this many gets an index of them.
constexpr DWORD kChildWalkBeforeIndex = 32;
// Deeper than any path of MAX_PATH units can be: a bound for walks over links read from outside input.
constexpr DWORD kMaxDepth = 4096;

// Match hides an entry only when its own name starts with '$' and its FirstLevelAncestor's name
// equals one of these exactly (case-sensitive).
const char16_t* const kNtfsSystemFiles[] = {u"$MFT",     u"$MFTMirr", u"$LogFile", u"$Volume",
                                            u"$AttrDef", u"$Bitmap",  u"$Boot",    u"$BadClus",
                                            u"$Secure",  u"$UpCase",  u"$Extend"};

// The CRC-32 table of each byte (v[0]), and of each byte followed by one, two and three zero bytes: four
// bytes are taken in one step of four independent look-ups.
struct CrcTable {
  DWORD v[4][256];
  constexpr CrcTable() : v() {
    for (DWORD i = 0; i < 256; ++i) {
      DWORD c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      v[0][i] = c;
    }
    // v[t][i] is v[t-1][i] pushed through one more zero byte, so v[t] gives the effect of byte i
    // when t further bytes follow it in the same four-byte step.
    for (int t = 1; t < 4; ++t)
      for (DWORD i = 0; i < 256; ++i) v[t][i] = (v[t - 1][i] >> 8) ^ v[0][v[t - 1][i] & 0xFF];
  }
};
// Built at compile time, so ZVNameHash can be called during static initialization.
constexpr CrcTable kCrc;

// The low byte of a unit lower-cased. ASCII folds without the table (same mapping); names are mostly ASCII.
inline DWORD LowerByte(WCHAR c) {
  // Only the low byte of the lowered unit is kept, so units that differ only in their high byte
  // hash alike; a matching hash is therefore never taken as equality without NameEquals.
  const WCHAR lower = c < 0x80 ? (c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c) : zvplatform::ToLower(c);
  return lower & 0xFF;
}

// FindFirst uses this to choose between a hash-and-text comparison and PathMatchSpecW.
bool HasWildcard(const std::u16string& s) { return s.find_first_of(u"*?") != std::u16string::npos; }

// The text after the last dot; empty without a dot.
std::u16string_view Extension(std::u16string_view name) {
  // rfind takes the last dot: "a.tar.gz" gives "gz", and "name." gives an empty view.
  const auto dot = name.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
}

// No dot returns 0, and an empty extension also hashes to 0 (~0xFFFFFFFF), so "a" and "a." share
// ExtHash 0.
DWORD ExtensionHash(std::u16string_view name) {
  const auto dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return 0;
  const auto ext = name.substr(dot + 1);
  return ZVNameHash(ext.data(), ext.size());
}

}  // namespace

// Case-insensitive CRC-32 over lowered low bytes, starting from all ones and inverted at the end.
// Example: six units take one four-unit step for units 0 to 3, then two single steps for units 4
// and 5; an empty name returns 0.
DWORD ZVNameHash(const WCHAR* text, std::size_t length) {
  if (length > kMaxHashedUnits) length = kMaxHashedUnits;
  DWORD crc = 0xFFFFFFFFu;
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    // The four units are XORed in as a little-endian word: unit i lands in the lowest byte and
    // still has three bytes after it, hence v[3] for that byte below.
    crc ^= LowerByte(text[i]) | LowerByte(text[i + 1]) << 8 | LowerByte(text[i + 2]) << 16 | LowerByte(text[i + 3]) << 24;
    crc = kCrc.v[3][crc & 0xFF] ^ kCrc.v[2][(crc >> 8) & 0xFF] ^ kCrc.v[1][(crc >> 16) & 0xFF] ^ kCrc.v[0][crc >> 24];
  }
  for (; i < length; ++i) crc = kCrc.v[0][(crc ^ LowerByte(text[i])) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// If InitBlock fails, m_pBuffer stays null and AppendEntry then fails with ERROR_OUTOFMEMORY.
CZVFileArray::CZVFileArray() : m_hVolume(INVALID_HANDLE_VALUE) { InitBlock(); }

// The volume handle never outlives ReadVolume.
CZVFileArray::~CZVFileArray() = default;

// MEM_RELEASE needs size 0 and the reservation base; the committed pages are released with it.
void CZVFileArray::FreeBlock::operator()(BYTE* block) const { VirtualFree(block, 0, MEM_RELEASE); }

bool CZVFileArray::InitBlock() {
  // Index keys are offsets into the block being replaced, so they are cleared before any new block
  // exists.
  ForgetChildIndex();
  m_pBuffer.reset(static_cast<BYTE*>(VirtualAlloc(nullptr, kMaxBlock, MEM_RESERVE, PAGE_NOACCESS)));
  // Only kMaxBlock of address space is reserved; the first kInitialCapacity bytes are committed,
  // and AppendEntry commits the rest as the block grows.
  if (m_pBuffer == nullptr || VirtualAlloc(m_pBuffer.get(), kInitialCapacity, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    m_pBuffer.reset();
    m_Used = m_Capacity = 0;
    return false;
  }
  m_Capacity = kInitialCapacity;
  ZVFileEntry* root = At(0);
  root->Signature = ZVFILEENTRY_SIGNATURE;
  root->ExtraOffset = static_cast<WORD>(kRootLength);
  m_Used = kRootLength;
  // The WORD just past the last entry holds that entry's length; AppendEntry reads it to step back
  // to the previous entry and set its Length, the forward link a whole-list FindNext follows. The
  // last entry's Length stays 0, which ends that walk.
  const WORD back = static_cast<WORD>(kRootLength);
  std::memcpy(m_pBuffer.get() + m_Used, &back, sizeof(back));
  return true;
}

void CZVFileArray::Reset() {
  // A block holding only the root is already fresh; any other reset frees the block, and every
  // entry offset handed out earlier becomes invalid.
  if (m_pBuffer != nullptr && m_Used == kRootLength) return;
  m_pBuffer.reset();
  InitBlock();
}

bool CZVFileArray::IsEntry(DWORD entry) const {
  // The offset must leave room for at least a minimal entry before m_Used and carry the signature;
  // e.g. with m_Used 100, offset 95 is refused without reading it.
  if (m_pBuffer == nullptr || entry >= m_Used || m_Used - entry < kRootLength) return false;
  return At(entry)->Signature == ZVFILEENTRY_SIGNATURE;
}

const ZVFileEntry* CZVFileArray::GetEntry(DWORD entry) const { return IsEntry(entry) ? At(entry) : nullptr; }

// ExtraOffset counts the stored terminator: for "ab" the name takes 6 bytes, so (6 / 2) - 1 = 2.
// The entry is not checked here; callers pass valid offsets.
std::size_t CZVFileArray::NameLength(DWORD entry) const {
  return (At(entry)->ExtraOffset - ZVFILEENTRY_HEADER) / sizeof(WCHAR) - 1;
}

std::u16string CZVFileArray::GetName(DWORD entry) const {
  if (!IsEntry(entry)) return {};
  std::u16string name(NameLength(entry), u'\0');
  std::memcpy(name.data(), m_pBuffer.get() + entry + ZVFILEENTRY_HEADER, name.size() * sizeof(WCHAR));
  return name;
}

// Units are copied one at a time because packed entries with odd extra lengths leave names
// unaligned; the exact comparison skips FoldCase for most units.
bool CZVFileArray::NameEquals(DWORD entry, const WCHAR* name, std::size_t length) const {
  if (NameLength(entry) != length) return false;
  const BYTE* stored = m_pBuffer.get() + entry + ZVFILEENTRY_HEADER;
  for (std::size_t i = 0; i < length; ++i) {
    WCHAR c;
    std::memcpy(&c, stored + i * sizeof(WCHAR), sizeof(c));
    if (c != name[i] && zvplatform::FoldCase(c) != zvplatform::FoldCase(name[i])) return false;
  }
  return true;
}

// Children stay in insertion order; a parent that already has an index gets the new child added,
// so an indexed parent's index always holds every child linked after indexing.
void CZVFileArray::LinkAsLastChild(DWORD entry, DWORD parent) {
  ZVFileEntry* p = At(parent);
  ZVFileEntry* e = At(entry);
  e->Parent = parent;
  e->NextSibling = 0;
  if (p->FirstChild == 0) {
    p->FirstChild = entry;
    e->PrevSibling = 0;
  } else {
    At(p->LastChild)->NextSibling = entry;
    e->PrevSibling = p->LastChild;
  }
  p->LastChild = entry;
  if (m_HashedFolders.count(parent)) m_ChildByHash.emplace(ULONGLONG{parent} << 32 | e->NameHash, entry);
}

// Keys put the parent offset in the high 32 bits and the name hash in the low 32, so one container
// serves all indexed folders.
void CZVFileArray::IndexChildren(DWORD parent) const {
  DWORD steps = 0;
  for (DWORD child = At(parent)->FirstChild; child != 0 && IsEntry(child); child = At(child)->NextSibling) {
    m_ChildByHash.emplace(ULONGLONG{parent} << 32 | At(child)->NameHash, child);
    if (++steps > m_Used / kRootLength) break;  // more children than entries: broken links
  }
  m_HashedFolders.insert(parent);
}

void CZVFileArray::ForgetChildIndex() {
  m_ChildByHash.clear();
  m_HashedFolders.clear();
}

DWORD CZVFileArray::AppendEntry(const WCHAR* name, std::size_t nameLength, DWORD parent, DWORD extraLength,
                                const void* extra) {
  return AppendEntry(name, nameLength, ZVNameHash(name, nameLength), parent, extraLength, extra);
}

// 0 is the root's offset, so returning 0 can never be confused with a new entry; each failure sets
// the last error.
DWORD CZVFileArray::AppendEntry(const WCHAR* name, std::size_t nameLength, DWORD nameHash, DWORD parent,
                                DWORD extraLength, const void* extra) {
  if (m_pBuffer == nullptr) {
    SetLastError(ERROR_OUTOFMEMORY);
    return 0;
  }
  if (nameLength > ZVFILEARRAY_MAX_NAME || extraLength > 0xFF) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  if (parent != ZVFILEENTRY_UNLINKED && !IsEntry(parent)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The entry is header, name plus terminator, then the extra bytes; the extra bytes are capped at
  // 0xFF because ExtraLength is one byte.
  const DWORD nameBytes = static_cast<DWORD>((nameLength + 1) * sizeof(WCHAR));
  const DWORD length = ZVFILEENTRY_HEADER + nameBytes + extraLength;
  // Offsets are 32-bit: the block stops growing long before they would wrap.
  if (static_cast<ULONGLONG>(m_Used) + length + 4 > 0x7FFFFFFFull) {
    SetLastError(ERROR_OUTOFMEMORY);
    return 0;
  }
  // Capacity doubles until the entry and its trailing back-link word fit, capped at kMaxBlock;
  // only the new part is committed. Example: 2 MiB in use with 100 bytes needed past it gives 4
  // MiB, committing 2 MiB at offset 2 MiB.
  if (m_Used + length + 4 > m_Capacity) {
    ULONGLONG capacity = m_Capacity;
    while (m_Used + length + 4 > capacity) capacity *= 2;
    capacity = std::min<ULONGLONG>(capacity, kMaxBlock);
    if (VirtualAlloc(m_pBuffer.get() + m_Capacity, static_cast<SIZE_T>(capacity - m_Capacity), MEM_COMMIT,
                     PAGE_READWRITE) == nullptr) {
      // A failed commit drops the whole block, so every earlier entry is lost, not just the one
      // being added.
      m_pBuffer.reset();
      m_Used = m_Capacity = 0;
      ForgetChildIndex();
      SetLastError(ERROR_OUTOFMEMORY);
      return 0;
    }
    m_Capacity = static_cast<DWORD>(capacity);
  }
  const DWORD entry = m_Used;
  WORD back;
  std::memcpy(&back, m_pBuffer.get() + entry, sizeof(back));
  // The back-link word sits where the new entry starts, so it is read before the memset below
  // overwrites it.
  At(entry - back)->Length = back;

  // Zeroing leaves the new entry's child and sibling links, flags, times and Length at 0.
  std::memset(m_pBuffer.get() + entry, 0, length);
  ZVFileEntry* e = At(entry);
  e->Signature = ZVFILEENTRY_SIGNATURE;
  e->Parent = parent;
  e->ExtraLength = static_cast<BYTE>(extraLength);
  e->ExtraOffset = static_cast<WORD>(ZVFILEENTRY_HEADER + nameBytes);
  std::memcpy(m_pBuffer.get() + entry + ZVFILEENTRY_HEADER, name, nameLength * sizeof(WCHAR));
  if (extra != nullptr && extraLength != 0) std::memcpy(m_pBuffer.get() + entry + e->ExtraOffset, extra, extraLength);
  e->NameHash = nameHash;
  e->ExtHash = ExtensionHash(std::u16string_view(name, nameLength));
  // An entry added with ZVFILEENTRY_UNLINKED sits in the block but in no folder; only a whole-list
  // FindNext reaches it.
  if (parent != ZVFILEENTRY_UNLINKED) LinkAsLastChild(entry, parent);
  m_Used += length;
  const WORD newBack = static_cast<WORD>(length);
  std::memcpy(m_pBuffer.get() + m_Used, &newBack, sizeof(newBack));
  return entry;
}

DWORD CZVFileArray::AddFromInfo(const ZVFileInfo* info, DWORD parent, DWORD extraLength, const void* extra) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::size_t pathLength = 0;
  while (pathLength < MAX_PATH && info->Path[pathLength] != 0) ++pathLength;
  std::size_t start = pathLength;
  while (start > 0 && info->Path[start - 1] != u'\\') --start;
  const DWORD entry = AppendEntry(info->Path + start, pathLength - start, parent, extraLength, extra);
  if (entry == 0) return 0;
  ZVFileEntry* e = At(entry);
  FillEntry(e, info->Attributes, info->CreationTime, info->LastAccessTime, info->ChangeTime, info->Size,
            ZVFILEENTRY_NO_SERIAL);
  // FillEntry copies ModificationTime from the change time; the info's own value then replaces it.
  e->ModificationTime = info->ModificationTime;
  e->Flags = 0;
  return entry;
}

void CZVFileArray::FillEntry(ZVFileEntry* e, DWORD attributes, const FILETIME& creation, const FILETIME& access,
                             const FILETIME& change, ULONGLONG size, DWORD serial) {
  // FILETIME halves joined into one 64-bit count so the filter bounds compare them directly.
  auto value = [](const FILETIME& t) { return static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime; };
  e->Attributes = attributes;
  e->CreationTime = value(creation);
  e->LastAccessTime = value(access);
  e->ChangeTime = value(change);
  e->ModificationTime = e->ChangeTime;
  e->Size = size;
  e->VolumeSerial = serial;
}

DWORD CZVFileArray::FindChild(LPCWSTR name, DWORD parent) const {
  if (name == nullptr || !IsEntry(parent)) return 0;
  const std::size_t length = zvplatform::WideLength(name);
  const DWORD hash = ZVNameHash(name, length);
  // For an indexed parent a missing key means no such child, and 0 returns without walking; a key
  // whose stored name differs falls through to the walk.
  if (m_HashedFolders.count(parent)) {
    const auto first = m_ChildByHash.find(ULONGLONG{parent} << 32 | hash);
    if (first == m_ChildByHash.end()) return 0;
    if (NameEquals(first->second, name, length)) return first->second;
    // Another name of the same hash came first: the walk settles it.
  }
  DWORD steps = 0;
  for (DWORD child = At(parent)->FirstChild; child != 0 && IsEntry(child); child = At(child)->NextSibling) {
    if (At(child)->NameHash == hash && NameEquals(child, name, length)) return child;
    if (++steps > m_Used / kRootLength) break;  // more children than entries: broken links
  }
  // The index is built only after a walk that failed to find the name and passed more than 32
  // children; lookups that succeed never build it.
  if (steps > kChildWalkBeforeIndex && !m_HashedFolders.count(parent)) IndexChildren(parent);
  return 0;
}

DWORD CZVFileArray::AddPath(LPCWSTR path, const ZVFileInfo* info, DWORD flags, DWORD extraLength) {
  if (info != nullptr) path = info->Path;
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::size_t length = 0;
  if (info != nullptr)
    while (length < MAX_PATH && path[length] != 0) ++length;
  else
    length = zvplatform::WideLength(path);
  const std::u16string text(path, length);
  std::vector<std::u16string> parts;
  // Empty components are dropped, so "\a\\b\" splits into "a" and "b"; a drive such as "C:" is a
  // component like any other.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t next = std::min(text.find(u'\\', at), text.size());
    if (next > at) parts.emplace_back(text.substr(at, next - at));
    at = next + 1;
  }
  DWORD current = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const DWORD child = FindChild(parts[i].c_str(), current);
    // With ZVFA_ADD_DUPLICATE the existing last component is marked superseded and a same-named
    // sibling is appended and marked as its duplicate; both remain linked.
    if (child != 0 && last && (flags & ZVFA_ADD_DUPLICATE) != 0) {
      At(child)->Flags |= ZVFE_SUPERSEDED;
      const DWORD added = info != nullptr ? AddFromInfo(info, current, extraLength, nullptr)
                                          : AddByName(parts[i].c_str(), current, extraLength);
      if (added == 0) return 0;
      At(added)->Flags |= ZVFE_DUPLICATE;
      SetLastError(0);
      return added;
    }
    if (child != 0) {
      current = child;
      continue;
    }
    if ((flags & ZVFA_LOOKUP_ONLY) != 0) {
      SetLastError(ERROR_NOT_FOUND);
      return 0;
    }
    DWORD added;
    if (info != nullptr) {
      // Created from the info, under the component's own name.
      ZVFileInfo named = *info;
      std::memset(named.Path, 0, sizeof(named.Path));
      std::memcpy(named.Path, parts[i].data(), std::min<std::size_t>(parts[i].size(), MAX_PATH - 1) * sizeof(WCHAR));
      // A component with more components below it is a folder, whatever the final one is.
      if (!last) {
        named.Attributes = kFolderAttribute;
        named.Size = 0;
      }
      added = AddFromInfo(&named, current, extraLength, nullptr);
    } else {
      added = AddByName(parts[i].c_str(), current, extraLength);
    }
    if (added == 0) return 0;
    current = added;
  }
  // A path with no components (empty, or only backslashes) leaves current at the root and is
  // refused.
  if (current == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  SetLastError(0);
  return current;
}

// The chain is gathered leaf to root, at most kMaxDepth long, so a parent cycle fails instead of
// looping.
std::u16string CZVFileArray::GetFullPath(DWORD entry) const {
  if (entry == 0 || !IsEntry(entry)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  std::vector<DWORD> chain;
  for (DWORD e = entry; e != 0; e = At(e)->Parent) {
    if (!IsEntry(e) || chain.size() >= kMaxDepth) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return {};
    }
    chain.push_back(e);
  }
  std::u16string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += GetName(*it);
    // Folders get a trailing backslash. Example: "C:" (folder) then "dir" (folder) builds
    // "C:\dir\", cut to "C:\dir"; "C:" alone builds "C:\", kept because its length is 3.
    if ((At(*it)->Attributes & kFolderAttribute) != 0 && (path.empty() || path.back() != u'\\')) path += u'\\';
  }
  if (!path.empty() && path.back() == u'\\' && path.size() != 3) path.pop_back();
  SetLastError(0);
  return path;
}

// Climbs to the ancestor whose grandparent is the root or unlinked. Example: for root, "C:",
// "$Extend", "x" it returns "$Extend"; an entry directly under "C:" returns itself, as does "C:".
DWORD CZVFileArray::FirstLevelAncestor(DWORD entry) const {
  DWORD x = entry;
  for (DWORD depth = 0; depth < kMaxDepth; ++depth) {
    const DWORD parent = At(x)->Parent;
    if (parent == 0 || parent == ZVFILEENTRY_UNLINKED || !IsEntry(parent)) return x;
    const DWORD grand = At(parent)->Parent;
    if (grand == 0 || grand == ZVFILEENTRY_UNLINKED) return x;
    x = parent;
  }
  return x;
}

bool CZVFileArray::Match(DWORD entry, const ZVFileFilterCopy& c) const {
  const ZVFileFilter& f = c.Filter;
  const ZVFileEntry* e = At(entry);
  // The name is copied out only when a name-based test needs it.
  const bool byName = (f.Flags & (ZVFF_HIDE_NTFS_SYSTEM | ZVFF_HIDE_SYSTEM_VOLUME_INFORMATION)) != 0 ||
                      f.NamePattern != nullptr || f.ExtPattern != nullptr;
  const std::u16string name = byName ? GetName(entry) : std::u16string();
  // Example: "C:\$Extend\$Quota" is hidden, while "C:\$Recycle.Bin" (not listed) and
  // "C:\$Extend\data" (no '$') are shown.
  if ((f.Flags & ZVFF_HIDE_NTFS_SYSTEM) != 0 && !name.empty() && name[0] == u'$') {
    const std::u16string top = GetName(FirstLevelAncestor(entry));
    for (const char16_t* system : kNtfsSystemFiles)
      if (top == system) return false;
  }
  if ((f.Flags & ZVFF_HIDE_SYSTEM_VOLUME_INFORMATION) != 0) {
    const DWORD top = FirstLevelAncestor(entry);
    if ((At(top)->Attributes & kFolderAttribute) != 0 &&
        zvplatform::EqualsNoCase(GetName(top), u"System Volume Information"))
      return false;
  }
  if (f.NamePattern != nullptr) {
    // A pattern without wildcards is checked by hash first, then by case-insensitive text; an
    // empty pattern goes to PathMatchSpecW.
    if (!c.NamePattern.empty() && !c.NameHasWildcard) {
      if (e->NameHash != c.NameHash || !zvplatform::EqualsNoCase(name, c.NamePattern)) return false;
    } else if (!PathMatchSpecW(name.c_str(), c.NamePattern.c_str())) {
      return false;
    }
  }
  if (f.ExtPattern != nullptr) {
    if (!c.ExtPattern.empty() && !c.ExtHasWildcard) {
      // A wildcard-free extension pattern is compared by hash alone.
      if (e->ExtHash != c.ExtHash) return false;
    } else {
      const std::u16string ext(Extension(name));
      if (!PathMatchSpecW(ext.c_str(), c.ExtPattern.c_str())) return false;
    }
  }
  // Every bound is optional through its pointer and inclusive: a value equal to a minimum or
  // maximum passes.
  if (f.RequiredAttributes != nullptr && (e->Attributes & *f.RequiredAttributes) != *f.RequiredAttributes) return false;
  if (f.ExcludedAttributes != nullptr && (e->Attributes & *f.ExcludedAttributes) != 0) return false;
  if (f.RequiredFlags != nullptr && (e->Flags & *f.RequiredFlags) != *f.RequiredFlags) return false;
  if (f.MinCreationTime != nullptr && e->CreationTime < *f.MinCreationTime) return false;
  if (f.MinLastAccessTime != nullptr && e->LastAccessTime < *f.MinLastAccessTime) return false;
  if (f.MinModificationTime != nullptr && e->ModificationTime < *f.MinModificationTime) return false;
  if (f.MaxCreationTime != nullptr && e->CreationTime > *f.MaxCreationTime) return false;
  if (f.MaxLastAccessTime != nullptr && e->LastAccessTime > *f.MaxLastAccessTime) return false;
  if (f.MaxModificationTime != nullptr && e->ModificationTime > *f.MaxModificationTime) return false;
  if (f.MinSize != nullptr && e->Size < *f.MinSize) return false;
  if (f.MaxSize != nullptr && e->Size > *f.MaxSize) return false;
  return true;
}

ZVFileFind* CZVFileArray::FindFirst(const ZVFileFilter* filter, DWORD* outEntry) {
  DWORD folder = 0;
  bool wholeList = filter == nullptr || filter->Folder == nullptr;
  if (!wholeList && filter->Folder[0] != 0) {
    folder = AddPath(filter->Folder, nullptr, 0, 0);
    if (folder == 0) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return nullptr;
    }
  }
  // A block holding only the root has no entries to return.
  if (m_pBuffer == nullptr || m_Used <= kRootLength) {
    SetLastError(ERROR_NO_MORE_FILES);
    return nullptr;
  }
  auto* find = new (std::nothrow) ZVFileFind;
  auto* copy = new (std::nothrow) ZVFileFilterCopy{};
  if (find == nullptr || copy == nullptr) {
    delete find;
    delete copy;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  find->pFilter = copy;
  if (filter != nullptr) {
    // The strings are copied into the find so patterns outlive the caller's filter, and the
    // pointers in copy->Filter are rebound to those copies; hashes and wildcard flags are computed
    // once here for Match.
    copy->Filter = *filter;
    if (filter->Folder != nullptr) copy->Folder = filter->Folder;
    if (filter->NamePattern != nullptr) copy->NamePattern = filter->NamePattern;
    if (filter->ExtPattern != nullptr) copy->ExtPattern = filter->ExtPattern;
    copy->Filter.Folder = filter->Folder != nullptr ? copy->Folder.c_str() : nullptr;
    copy->Filter.NamePattern = filter->NamePattern != nullptr ? copy->NamePattern.c_str() : nullptr;
    copy->Filter.ExtPattern = filter->ExtPattern != nullptr ? copy->ExtPattern.c_str() : nullptr;
    copy->NameHash = ZVNameHash(copy->NamePattern.data(), copy->NamePattern.size());
    copy->ExtHash = ZVNameHash(copy->ExtPattern.data(), copy->ExtPattern.size());
    copy->NameHasWildcard = HasWildcard(copy->NamePattern);
    copy->ExtHasWildcard = HasWildcard(copy->ExtPattern);
  }
  find->WholeList = wholeList ? 1 : 0;
  find->Folder = folder;
  // The first match is fetched at once; on failure the find is deleted while its last error is
  // kept.
  if (!FindNext(find, outEntry)) {
    const DWORD error = GetLastError();
    delete find;
    SetLastError(error);
    return nullptr;
  }
  return find;
}

BOOL CZVFileArray::FindNext(ZVFileFind* find, DWORD* outEntry) {
  if (find == nullptr || find->pFilter == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto finish = [find]() {
    find->Current = ZVFILEENTRY_UNLINKED;
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  };
  // Current set to ZVFILEENTRY_UNLINKED marks an ended search, so later calls keep failing with
  // ERROR_NO_MORE_FILES.
  if (find->Current == ZVFILEENTRY_UNLINKED || m_pBuffer == nullptr || !IsEntry(find->Current)) return finish();
  const ZVFileFilterCopy& filter = *find->pFilter;
  const bool recurse = (filter.Filter.Flags & ZVFF_RECURSE) != 0;
  DWORD current = find->Current;
  for (;;) {
    DWORD next = 0;
    // The whole list follows Length links in storage order, starting after the root, and visits
    // unlinked and superseded entries too.
    if (find->WholeList != 0) {
      const WORD length = At(current)->Length;
      if (length == 0) return finish();
      next = current + length;
    } else if (current == 0) {
      next = IsEntry(find->Folder) ? At(find->Folder)->FirstChild : 0;
    } else if (recurse && At(current)->FirstChild != 0) {
      next = At(current)->FirstChild;
    } else {
      // With no children to enter, the walk takes the next sibling, else climbs to the first
      // ancestor with one, stopping at the search folder so its siblings are never visited.
      DWORD x = current;
      for (DWORD depth = 0; depth < kMaxDepth && IsEntry(x); ++depth) {
        if (At(x)->NextSibling != 0) {
          next = At(x)->NextSibling;
          break;
        }
        x = At(x)->Parent;
        if (x == find->Folder || x == ZVFILEENTRY_UNLINKED) break;
      }
    }
    if (next == 0 || !IsEntry(next)) return finish();
    current = next;
    // Entries that fail Match are skipped inside this loop, so one call may pass over many
    // entries.
    if (Match(current, filter)) {
      find->Current = current;
      if (outEntry != nullptr) *outEntry = current;
      SetLastError(0);
      return TRUE;
    }
  }
}

void CZVFileArray::FindClose(ZVFileFind* find) { delete find; }

bool CZVFileArray::DetectVolumeKind() {
  namespace fat = zvformat::fat::boot;
  namespace ntfs = zvformat::ntfs::boot;
  const BYTE* b = m_BootSector;
  m_VolumeKind = ZVVOLUME_UNKNOWN;
  // Later matches overwrite earlier ones, so the NTFS OEM test decides when several signatures
  // appear.
  if (std::memcmp(b + fat::kFsType16, "FAT12", 5) == 0) m_VolumeKind = ZVVOLUME_FAT12;
  if (std::memcmp(b + fat::kFsType16, "FAT16", 5) == 0) m_VolumeKind = ZVVOLUME_FAT16;
  if (std::memcmp(b + fat::kFsType32, "FAT32", 5) == 0) m_VolumeKind = ZVVOLUME_FAT32;
  if (std::memcmp(b + ntfs::kOem, ntfs::kOemText, sizeof ntfs::kOemText) == 0) m_VolumeKind = ZVVOLUME_NTFS;
  // A volume whose OEM field carries the recovery label: NTFS keeps no FAT count.
  if (std::memcmp(b + fat::kOem, "RECOVERY", 8) == 0 && m_VolumeKind == ZVVOLUME_UNKNOWN)
    m_VolumeKind = b[fat::kFatCount] != 0 ? ZVVOLUME_FAT32 : ZVVOLUME_NTFS;
  return m_VolumeKind != ZVVOLUME_UNKNOWN;
}

BOOL CZVFileArray::ReadSectors(ULONGLONG firstSector, LPVOID buffer, DWORD bytes) {
  // The sector size is read from the boot sector; e.g. sector 2048 at 512 bytes per sector reads
  // from byte 1048576.
  const DWORD bytesPerSector = zvformat::Le16(m_BootSector + zvformat::fat::boot::kBytesPerSector);
  if (m_pVolume == nullptr || bytesPerSector == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return m_pVolume->Read(firstSector * bytesPerSector, buffer, bytes);
}

bool CZVFileArray::ReadVolume(LPCWSTR path, IZVRawVolume& volume) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The volume is held only for this call; every exit clears m_pVolume, so ReadSectors works only
  // during ReadNtfs or ReadFat.
  m_pVolume = &volume;
  if (!volume.Read(0, m_BootSector, kBootSectorBytes)) {
    m_pVolume = nullptr;
    return false;
  }
  if (!DetectVolumeKind()) {
    m_pVolume = nullptr;
    SetLastError(ERROR_BAD_FORMAT);
    return false;
  }
  const int result = m_VolumeKind == ZVVOLUME_NTFS ? ReadNtfs(path) : ReadFat(path);
  // Clearing m_pVolume must not lose the reader's error, so it is saved and restored around it.
  const DWORD error = GetLastError();
  m_pVolume = nullptr;
  SetLastError(error);
  return result != 0;
}


}  // namespace zvlib
