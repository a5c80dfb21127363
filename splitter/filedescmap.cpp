// The catalog's compact map: entries, their keys and hash, the sort before ordered walks, and the
// FileDesc of an entry built on demand.
//
// Sections: dates; keys; the hash; adds and erases; order; descriptions; iteration.
#include "splitter/filedescmap.h"

#include <algorithm>
#include <stdexcept>

#include "win/clock.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {
constexpr uint64_t kHashBasis = 14695981039346656037ULL;
constexpr uint64_t kHashPrime = 1099511628211ULL;
inline uint64_t HashStep(uint64_t h, WCHAR c) { return (h ^ c) * kHashPrime; }
inline uint8_t TagOf(uint64_t h) { return static_cast<uint8_t>(h >> 56); }

// The platform's lower case, with the ASCII units from a table (every name goes through it).
struct AsciiLower {
  WCHAR units[128];
  AsciiLower() {
    for (WCHAR c = 0; c < 128; ++c) units[c] = zvplatform::ToLower(c);
  }
};
inline WCHAR Lower(WCHAR c) {
  static const AsciiLower table;
  return c < 128 ? table.units[c] : zvplatform::ToLower(c);
}
inline std::size_t SlotOf(uint64_t h, std::size_t mask) { return static_cast<std::size_t>(h ^ (h >> 29)) & mask; }

// The 14 digits of a date text as a number, or false for any other text.
bool DateNumber(std::u16string_view text, ULONGLONG& out) {
  if (text.size() != 14) return false;
  out = 0;
  for (WCHAR c : text) {
    if (c < u'0' || c > u'9') return false;
    out = out * 10 + static_cast<ULONGLONG>(c - u'0');
  }
  return true;
}
}  // namespace

// ---- dates

CZVString DateText(const FILETIME& ft) {
  constexpr ULONGLONG kUnixEpoch = 116444736000000000ULL;
  FILETIME utc = ft;
  ULONGLONG v = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  if (v < kUnixEpoch) {
    utc.dwLowDateTime = static_cast<DWORD>(kUnixEpoch);
    utc.dwHighDateTime = static_cast<DWORD>(kUnixEpoch >> 32);
  }
  FILETIME local{};
  SYSTEMTIME st{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return CZVString();
  WCHAR text[15];
  const unsigned fields[] = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  int pos = 0;
  for (int f = 0; f < 6; ++f) {
    int digits = f == 0 ? 4 : 2;
    unsigned v2 = fields[f];
    for (int d = digits - 1; d >= 0; --d) {
      text[pos + d] = static_cast<WCHAR>(u'0' + v2 % 10);
      v2 /= 10;
    }
    pos += digits;
  }
  text[14] = 0;
  return CZVString(text);
}

// ---- keys

inline WCHAR CZVFileDescMap::KeyParts::at(std::size_t i) const {
  if (i < head.size()) return head[i];
  WCHAR c = tail[i - head.size()];
  return lowerTail ? Lower(c) : c;
}

std::u16string_view CZVFileDescMap::Extra(const Entry& e, uint16_t flag) const {
  uint32_t pos = e.name + e.nameLen;
  for (uint16_t f : {kOwnKey, kDateText}) {
    if (!(e.flags & f)) continue;
    const std::size_t n = Text(pos, 1)[0];
    if (f == flag) return Text(pos + 1, n);
    pos += static_cast<uint32_t>(1 + n);
  }
  return flag == kMediaIndex ? Text(pos, 2) : std::u16string_view();
}

CZVFileDescMap::KeyParts CZVFileDescMap::Parts(const Entry& e) const {
  if (e.flags & kOwnKey) return KeyParts{Extra(e, kOwnKey), std::u16string_view(), false};
  return KeyParts{LowerOf(m_prefixes[e.prefix]), Text(e.name, e.nameLen), true};
}

int CZVFileDescMap::Compare(const KeyParts& a, const KeyParts& b) {
  const std::size_t n = std::min(a.size(), b.size());
  // The heads first, as plain text (a head is never lowered); most keys compared share theirs.
  std::size_t i = std::min(a.head.size(), b.head.size());
  if (a.head.data() != b.head.data()) {
    for (std::size_t h = 0; h < i; ++h)
      if (a.head[h] != b.head[h]) return a.head[h] < b.head[h] ? -1 : 1;
  }
  for (; i < n; ++i) {
    const WCHAR ca = a.at(i), cb = b.at(i);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int CZVFileDescMap::Compare(const Entry& a, const Entry& b) const {
  if (a.prefix != b.prefix || ((a.flags | b.flags) & kOwnKey)) return Compare(Parts(a), Parts(b));
  // The same folder: the names decide.
  const std::u16string_view x = Text(a.name, a.nameLen), y = Text(b.name, b.nameLen);
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    const WCHAR ca = Lower(x[i]), cb = Lower(y[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
}

std::u16string CZVFileDescMap::KeyOf(const Entry& e) const {
  const KeyParts k = Parts(e);
  std::u16string out(k.head);
  out.reserve(k.size());
  for (WCHAR c : k.tail) out += k.lowerTail ? Lower(c) : c;
  return out;
}

std::u16string CZVFileDescMap::PathOf(const Entry& e) const {
  std::u16string out;
  const std::u16string_view prefix = TextOf(m_prefixes[e.prefix]);
  out.reserve(prefix.size() + e.nameLen);
  out.append(prefix).append(Text(e.name, e.nameLen));
  return out;
}

// ---- the hash

uint64_t CZVFileDescMap::HashOf(std::u16string_view key) {
  uint64_t h = kHashBasis;
  for (WCHAR c : key) h = HashStep(h, c);
  return h;
}

uint64_t CZVFileDescMap::HashOf(const Entry& e) const {
  if (e.flags & kOwnKey) return HashOf(Extra(e, kOwnKey));
  uint64_t h = m_prefixes[e.prefix].hash;
  for (WCHAR c : Text(e.name, e.nameLen)) h = HashStep(h, Lower(c));
  return h;
}

uint32_t CZVFileDescMap::Find(std::u16string_view key) const {
  return Find(KeyParts{key, std::u16string_view(), false}, [key] { return HashOf(key); });
}

template <class Hash>
uint32_t CZVFileDescMap::Find(const KeyParts& key, Hash hash) const {
  if (m_entries.empty()) return kNone;
  if (m_sorted) {
    // Keys ascend strictly, erased entries included: at most one entry has the key.
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                               [this](const Entry& e, const KeyParts& k) { return Compare(Parts(e), k) < 0; });
    if (it == m_entries.end() || (it->flags & kDead) || Compare(Parts(*it), key) != 0) return kNone;
    return static_cast<uint32_t>(it - m_entries.begin());
  }
  Index();
  const uint64_t h = hash();
  const std::size_t mask = m_slots.size() - 1;
  const uint8_t tag = TagOf(h);
  for (std::size_t i = SlotOf(h, mask);; i = (i + 1) & mask) {
    const uint32_t s = m_slots[i];
    if (s == 0) return kNone;
    if (s == kTomb || m_tags[i] != tag) continue;
    const KeyParts p = Parts(m_entries[s - 1]);
    if (p.size() == key.size() && Compare(p, key) == 0) return s - 1;
  }
}

bool CZVFileDescMap::ContainsKeyOf(const CZVFileDescMap& other, const Entry& e) const {
  if (empty()) return false;
  return Find(other.Parts(e), [&] { return other.HashOf(e); }) != kNone;
}

void CZVFileDescMap::PlaceInSlots(uint32_t index, uint64_t hash) const {
  const std::size_t mask = m_slots.size() - 1;
  std::size_t i = SlotOf(hash, mask);
  while (m_slots[i] != 0 && m_slots[i] != kTomb) i = (i + 1) & mask;
  if (m_slots[i] == 0) ++m_slotsUsed;
  m_slots[i] = index + 1;
  m_tags[i] = TagOf(hash);
}

void CZVFileDescMap::Index() const {
  if ((m_entries.size() + 1) * 2 > m_slots.size() || m_slotsUsed * 2 > m_slots.size()) {
    std::size_t n = 16;
    while (n < 4 * m_entries.size()) n *= 2;
    m_slots.assign(n, 0);
    m_tags.assign(n, 0);
    m_slotsUsed = 0;
    m_indexed = 0;
  }
  for (; m_indexed < m_entries.size(); ++m_indexed)
    if (!(m_entries[m_indexed].flags & kDead))
      PlaceInSlots(static_cast<uint32_t>(m_indexed), HashOf(m_entries[m_indexed]));
}

// ---- adds and erases

uint32_t CZVFileDescMap::PrefixId(std::u16string_view text) {
  if (m_lastPrefix != kNone && TextOf(m_prefixes[m_lastPrefix]) == text) return m_lastPrefix;
  if ((m_prefixes.size() + 1) * 2 > m_prefixSlots.size()) {
    m_prefixSlots.assign(std::max<std::size_t>(16, 4 * m_prefixSlots.size()), 0);
    for (uint32_t id = 0; id < m_prefixes.size(); ++id) {
      const std::size_t mask = m_prefixSlots.size() - 1;
      std::size_t i = SlotOf(HashOf(TextOf(m_prefixes[id])), mask);
      while (m_prefixSlots[i]) i = (i + 1) & mask;
      m_prefixSlots[i] = id + 1;
    }
  }
  const std::size_t mask = m_prefixSlots.size() - 1;
  std::size_t i = SlotOf(HashOf(text), mask);
  for (; m_prefixSlots[i]; i = (i + 1) & mask)
    if (TextOf(m_prefixes[m_prefixSlots[i] - 1]) == text) return m_lastPrefix = m_prefixSlots[i] - 1;
  Prefix p;
  p.text = Reserve(2 * text.size());
  p.len = static_cast<uint16_t>(text.size());
  p.hash = kHashBasis;
  Put(text);
  for (WCHAR c : text) {
    const WCHAR l = Lower(c);
    p.hash = HashStep(p.hash, l);
    Put(l);
  }
  m_prefixes.push_back(p);
  m_prefixSlots[i] = static_cast<uint32_t>(m_prefixes.size());
  return m_lastPrefix = static_cast<uint32_t>(m_prefixes.size() - 1);
}

uint32_t CZVFileDescMap::TargetId(std::u16string_view text) {
  if (m_lastTarget != kNone && std::u16string_view(m_targets[m_lastTarget]) == text) return m_lastTarget;
  auto it = m_targetIds.find(std::u16string(text));
  if (it == m_targetIds.end()) {
    m_targets.emplace_back(std::u16string(text));
    it = m_targetIds.emplace(std::u16string(text), static_cast<uint32_t>(m_targets.size() - 1)).first;
  }
  return m_lastTarget = it->second;
}

uint32_t CZVFileDescMap::Reserve(std::size_t n) {
  if (m_blocks.empty() || m_blocks.back().size() + n >= kBlock) {
    m_blocks.emplace_back();
    // Later blocks are taken whole at once: pages only count once written.
    if (m_blocks.size() > 1) m_blocks.back().reserve(kBlock);
  }
  std::vector<WCHAR>& b = m_blocks.back();
  if (b.size() + n > b.capacity()) b.reserve(std::min(kBlock, std::max(2 * b.capacity(), b.size() + n)));
  return static_cast<uint32_t>(((m_blocks.size() - 1) << kBlockBits) | b.size());
}

void CZVFileDescMap::Append(const Entry& e) {
  if (!m_sorted || m_entries.empty() || Compare(m_entries.back(), e) < 0) {
    m_entries.push_back(e);
    return;
  }
  // A key a little behind the last one (listings sort '_' after the letters, keys before them)
  // goes to its place and the entries stay sorted; one further back switches to the hash.
  constexpr std::size_t kShiftLimit = 256;
  const std::size_t pos = static_cast<std::size_t>(
      std::lower_bound(m_entries.begin(), m_entries.end(), e,
                       [this](const Entry& a, const Entry& b) { return Compare(a, b) < 0; }) -
      m_entries.begin());
  if (pos < m_entries.size() && (m_entries[pos].flags & kDead) && Compare(m_entries[pos], e) == 0) {
    m_entries[pos] = e;  // the erased entry of the same key: its place is this one's
    --m_dead;
    return;
  }
  if (m_entries.size() - pos > kShiftLimit) {
    m_entries.push_back(e);
    m_sorted = false;
    return;
  }
  const Entry last = m_entries.back();
  m_entries.push_back(last);
  for (std::size_t i = m_entries.size() - 2; i > pos; --i) m_entries[i] = m_entries[i - 1];
  m_entries[pos] = e;
}

bool CZVFileDescMap::Insert(std::u16string_view path, const FileDescFields& fields, std::u16string_view target) {
  const std::size_t cut = path.rfind(u'\\');
  const std::size_t nameAt = cut == std::u16string_view::npos ? 0 : cut + 1;
  Entry e{};
  e.prefix = PrefixId(path.substr(0, nameAt));
  const std::u16string_view name = path.substr(nameAt);
  const KeyParts k{LowerOf(m_prefixes[e.prefix]), name, true};
  // A key past the last one is new: a walk in order never searches.
  const bool last = !m_entries.empty() && m_sorted && [&] {
    const Entry& b = m_entries.back();
    if (b.prefix != e.prefix || (b.flags & kOwnKey)) return Compare(Parts(b), k) < 0;
    const std::u16string_view x = Text(b.name, b.nameLen);
    const std::size_t n = std::min(x.size(), name.size());
    for (std::size_t i = 0; i < n; ++i) {
      const WCHAR ca = Lower(x[i]), cb = Lower(name[i]);
      if (ca != cb) return ca < cb;
    }
    return x.size() < name.size();
  }();
  if (!last && Find(k, [&] {
        uint64_t h = m_prefixes[e.prefix].hash;
        for (WCHAR c : name) h = HashStep(h, Lower(c));
        return h;
      }) != kNone)
    return false;
  e.rule = fields.pPathRules;
  e.size = fields.llSize;
  e.occupied = fields.llOccupied;
  e.isoPath = fields.isoPath;
  e.jolietPath = fields.jolietPath;
  e.date = (static_cast<ULONGLONG>(fields.ftLastWrite.dwHighDateTime) << 32) | fields.ftLastWrite.dwLowDateTime;
  e.flags = kDateTime;
  e.target = TargetId(target);
  e.attributes = fields.dwAttributes;
  e.group = fields.iGroupID;
  e.name = Reserve(name.size());
  e.nameLen = static_cast<uint16_t>(name.size());
  Put(name);
  Append(e);
  return true;
}

bool CZVFileDescMap::emplace(const std::u16string& key, const FileDesc& desc) {
  if (Find(key) != kNone) return false;
  const std::u16string_view path = desc.strFileName;
  const std::size_t cut = path.rfind(u'\\');
  const std::size_t nameAt = cut == std::u16string_view::npos ? 0 : cut + 1;
  Entry e{};
  e.prefix = PrefixId(path.substr(0, nameAt));
  e.rule = desc.pPathRules;
  e.size = desc.llSize;
  e.occupied = -1;
  e.target = TargetId(desc.strTargetPath);
  e.attributes = desc.dwAttributes;
  e.group = desc.iGroupID;
  // Extras after the name: a key that is not the path's lower-case text, a date text that is not
  // 14 digits, a media index.
  const std::u16string_view name = path.substr(nameAt);
  const KeyParts natural{LowerOf(m_prefixes[e.prefix]), name, true};
  if (natural.size() != key.size() || Compare(natural, KeyParts{key, std::u16string_view(), false}) != 0)
    e.flags |= kOwnKey;
  if (!desc.strDate.empty()) e.flags |= DateNumber(desc.strDate, e.date) ? kDateNumber : kDateText;
  if (desc.dwMediaIndex) e.flags |= kMediaIndex;
  e.name = Reserve(name.size() + (e.flags & kOwnKey ? 1 + key.size() : 0) +
                   (e.flags & kDateText ? 1 + desc.strDate.size() : 0) + (e.flags & kMediaIndex ? 2 : 0));
  e.nameLen = static_cast<uint16_t>(name.size());
  Put(name);
  if (e.flags & kOwnKey) {
    Put(static_cast<WCHAR>(key.size()));
    Put(key);
  }
  if (e.flags & kDateText) {
    Put(static_cast<WCHAR>(desc.strDate.size()));
    Put(desc.strDate);
  }
  if (e.flags & kMediaIndex) {
    Put(static_cast<WCHAR>(desc.dwMediaIndex & 0xFFFF));
    Put(static_cast<WCHAR>(desc.dwMediaIndex >> 16));
  }
  Append(e);
  return true;
}

void CZVFileDescMap::Kill(uint32_t index) {
  Entry& e = m_entries[index];
  if (index < m_indexed) {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = SlotOf(HashOf(e), mask);; i = (i + 1) & mask) {
      if (m_slots[i] == index + 1) {
        m_slots[i] = kTomb;
        break;
      }
    }
  }
  e.flags |= kDead;
  ++m_dead;
}

std::size_t CZVFileDescMap::erase(std::u16string_view key) {
  const uint32_t i = Find(key);
  if (i == kNone) return 0;
  Kill(i);
  return 1;
}

CZVFileDescMap::iterator CZVFileDescMap::erase(iterator it) {
  if (it.m_index < m_entries.size() && !(m_entries[it.m_index].flags & kDead))
    Kill(static_cast<uint32_t>(it.m_index));
  return iterator(this, it.m_index + 1);
}

void CZVFileDescMap::clear() { *this = CZVFileDescMap(); }

// ---- order

void CZVFileDescMap::Seal() {
  if (m_sorted && m_dead == 0) return;
  if (m_dead) {
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.flags & kDead; }),
                    m_entries.end());
    m_dead = 0;
  }
  if (!m_sorted) {
    std::sort(m_entries.begin(), m_entries.end(), [this](const Entry& a, const Entry& b) { return Compare(a, b) < 0; });
    m_sorted = true;
  }
  // Sorted, the binary search serves: the hash goes until keys come out of order again.
  std::vector<uint32_t>().swap(m_slots);
  std::vector<uint8_t>().swap(m_tags);
  m_slotsUsed = m_indexed = 0;
}

// ---- descriptions

void CZVFileDescMap::Describe(const Entry& e, FileDesc& out) const {
  out.pPathRules = e.rule;
  out.dwAttributes = e.attributes;
  out.iGroupID = e.group;
  out.llSize = e.size;
  out.dwMediaIndex = 0;
  if (e.flags & kMediaIndex) {
    const std::u16string_view m = Extra(e, kMediaIndex);
    out.dwMediaIndex = static_cast<DWORD>(m[0]) | (static_cast<DWORD>(m[1]) << 16);
  }
  const std::u16string_view prefix = TextOf(m_prefixes[e.prefix]);
  out.strFileName.assign(prefix);
  out.strFileName.append(Text(e.name, e.nameLen));
  out.strTargetPath.assign(m_targets[e.target]);
  if (e.flags & kDateTime) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(e.date);
    ft.dwHighDateTime = static_cast<DWORD>(e.date >> 32);
    out.strDate = DateText(ft);
  } else if (e.flags & kDateNumber) {
    WCHAR text[14];
    ULONGLONG v = e.date;
    for (int d = 13; d >= 0; --d, v /= 10) text[d] = static_cast<WCHAR>(u'0' + v % 10);
    out.strDate.assign(text, 14);
  } else if (e.flags & kDateText) {
    out.strDate.assign(Extra(e, kDateText));
  } else {
    out.strDate.clear();
  }
}

FileDesc CZVFileDescMap::at(std::u16string_view key) const {
  const uint32_t i = Find(key);
  if (i == kNone) throw std::out_of_range("CZVFileDescMap::at");
  FileDesc out;
  Describe(m_entries[i], out);
  return out;
}

// ---- iteration

CZVFileDescMap::iterator::iterator(const CZVFileDescMap* map, std::size_t index) : m_map(map), m_index(index) {
  while (m_index < m_map->m_entries.size() && (m_map->m_entries[m_index].flags & kDead)) ++m_index;
}

const CZVFileDescMap::value_type& CZVFileDescMap::iterator::operator*() const {
  if (!m_built) {
    const Entry& e = m_map->m_entries[m_index];
    m_value.first = m_map->KeyOf(e);
    m_map->Describe(e, m_value.second);
    m_built = true;
  }
  return m_value;
}

CZVFileDescMap::iterator& CZVFileDescMap::iterator::operator++() {
  *this = iterator(m_map, m_index + 1);
  return *this;
}

// Sealing changes no content, only the order the entries are stored in.
CZVFileDescMap::iterator CZVFileDescMap::begin() const {
  const_cast<CZVFileDescMap*>(this)->Seal();
  return iterator(this, 0);
}

CZVFileDescMap::iterator CZVFileDescMap::end() const { return iterator(this, m_entries.size()); }

CZVFileDescMap::iterator CZVFileDescMap::upper_bound(std::u16string_view key) const {
  const_cast<CZVFileDescMap*>(this)->Seal();
  const KeyParts k{key, std::u16string_view(), false};
  auto it = std::upper_bound(m_entries.begin(), m_entries.end(), k,
                             [this](const KeyParts& a, const Entry& e) { return Compare(a, Parts(e)) < 0; });
  return iterator(this, static_cast<std::size_t>(it - m_entries.begin()));
}

}  // namespace zvfilecopier
