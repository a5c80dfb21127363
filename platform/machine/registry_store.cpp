// Registry tree and its text form.
//
// Sections: tree operations; value encodings; writer; reader.
//
// Format (UTF-8, one item per line, LF ends, lines starting with ';' are comments):
//   ZV-REGISTRY 1                          first line of a store; "ZV-HIVE 1" of a hive file
//   !mount HKEY_LOCAL_MACHINE\TEST=<file>  a store's offline hive mounted at that key (Windows path)
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Vendor]   a key; in a hive "[\]" is the root, "[\Sub]" below it
//   @=sz:"text"                            the default value
//   "Name"=dword:0000002a                  dword:, qword: (hex), sz:, expand:, multi:"a","b",
//   "Blob"=hex:01,ff                       hex: (REG_BINARY), hex(N): any type as raw bytes
// A text value is written in its text form only when that form gives back the same bytes (one
// terminating NUL, no NUL inside, valid UTF-16); anything else is kept as hex(N) so that a value
// stored without terminator, or with an odd length, reads back exactly.
#include "machine/registry_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "format/le.h"
#include "win/text.h"

namespace zvplatform::reg {

using namespace std::string_view_literals;

namespace {

// Registry type numbers that have a text form of their own; a value of any other type, or one
// whose bytes do not fit its form, is written and read as hex(N).
constexpr DWORD kSz = 1, kExpandSz = 2, kBinary = 3, kDword = 4, kMultiSz = 7, kQword = 11;
constexpr std::string_view kStoreHeader = "ZV-REGISTRY 1";
constexpr std::string_view kHiveHeader = "ZV-HIVE 1";
constexpr std::string_view kMount = "!mount ";

// Names are matched without regard to case by upper-casing them. Map keys hold the folded form,
// while each Key and Value keeps its name as first written.
std::u16string Fold(std::u16string_view s) { return ToUpper(s); }

}  // namespace

// ---- tree operations ----

Key* Key::Child(std::u16string_view childName) {
  auto it = subkeys.find(Fold(childName));
  return it == subkeys.end() ? nullptr : &it->second;
}

const Key* Key::Child(std::u16string_view childName) const {
  auto it = subkeys.find(Fold(childName));
  return it == subkeys.end() ? nullptr : &it->second;
}

Key& Key::CreateChild(std::u16string_view childName, bool* created) {
  // The name is set only on insertion, so an existing child keeps its first spelling.
  // CreateChild(u"software") on an existing "Software" returns that key unchanged, with *created
  // false.
  auto [it, inserted] = subkeys.try_emplace(Fold(childName));
  if (inserted) it->second.name = std::u16string(childName);
  if (created) *created = inserted;
  return it->second;
}

bool Key::RemoveChild(std::u16string_view childName) { return subkeys.erase(Fold(childName)) > 0; }

Value* Key::FindValue(std::u16string_view valueName) {
  auto it = valueIndex.find(Fold(valueName));
  return it == valueIndex.end() ? nullptr : &values[it->second];
}

void Key::SetValue(std::u16string_view valueName, DWORD type, std::vector<BYTE> data) {
  // A new name is appended to `values`, so values keep their insertion order, which the writer
  // follows. An existing value keeps its name and place; only its type and data are replaced.
  auto [it, inserted] = valueIndex.try_emplace(Fold(valueName), values.size());
  if (inserted) values.push_back(Value{std::u16string(valueName), type, {}});
  Value& v = values[it->second];
  v.type = type;
  v.data = std::move(data);
}

bool Key::RemoveValue(std::u16string_view valueName) {
  auto it = valueIndex.find(Fold(valueName));
  if (it == valueIndex.end()) return false;
  // Erasing from the vector moves every later value down one place, so each index above `at` is
  // lowered. With A, B, C at 0, 1, 2, removing B leaves A at 0 and C at 1.
  const std::size_t at = it->second;
  valueIndex.erase(it);
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(at));
  for (auto& [folded, position] : valueIndex)
    if (position > at) --position;
  return true;
}

void Key::ClearValues() {
  values.clear();
  valueIndex.clear();
}

// One trailing backslash is allowed, and an empty path gives no parts. An empty part (leading or
// doubled separator) fails, so "A\B\" gives {A, B}, while "A\\B" and "\" alone give false.
bool SplitPath(std::u16string_view path, std::vector<std::u16string>& parts) {
  parts.clear();
  if (path.empty()) return true;
  if (path.back() == u'\\') path.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find(u'\\', start);
    std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? end : end - start);
    if (part.empty()) return false;
    parts.emplace_back(part);
    if (end == std::u16string_view::npos) return true;
    start = end + 1;
  }
}

// ---- value encodings ----

namespace {

// Reads little-endian 16-bit units. A trailing odd byte is not read, which is why callers check
// for an even length first.
std::u16string UnitsOf(const std::vector<BYTE>& data) {
  std::u16string s(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = zvformat::Le16(&data[2 * i]);
  return s;
}

void AppendUnits(std::vector<BYTE>& data, std::u16string_view s) {
  for (char16_t c : s) {
    BYTE le[2];
    zvformat::PutLe16(le, c);
    data.insert(data.end(), le, le + 2);
  }
}

// Whether the text goes through UTF-8 and back unchanged. A text form is written only when this
// holds.
bool RoundTrips(std::u16string_view s) { return Utf8ToUtf16(Utf16ToUtf8(s)) == s; }

// Escapes only backslash, quote, LF and CR, on the UTF-8 bytes; ReadQuoted undoes exactly these
// four.
std::string Quote(std::u16string_view s) {
  std::string out = "\"";
  for (char c : Utf16ToUtf8(s)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// The type is written in decimal, the bytes as lower-case pairs joined by commas. Type 4 with
// bytes 01 ff gives "hex(4):01,ff"; empty data gives the prefix alone.
std::string Hex(DWORD type, const std::vector<BYTE>& data) {
  std::string out = type == kBinary ? "hex:" : "hex(" + std::to_string(type) + "):";
  char buf[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    if (i) out += ',';
    out += buf;
  }
  return out;
}

// The exact text form of a value, or hex(N) when no text form gives back the same bytes.
std::string Encode(const Value& v) {
  const auto& d = v.data;
  char buf[32];
  // Only exactly 4 bytes take the dword form: Le32 value 42 gives "dword:0000002a". Any other
  // length falls through to hex(4).
  if (v.type == kDword && d.size() == 4) {
    std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(zvformat::Le32(d.data())));
    return buf;
  }
  if (v.type == kQword && d.size() == 8) {
    std::snprintf(buf, sizeof buf, "qword:%016llx", static_cast<unsigned long long>(zvformat::Le64(d.data())));
    return buf;
  }
  // Bytes 41 00 00 00 give sz:"A". Bytes 41 00 have no terminator and so become hex(1):41,00, and
  // a NUL inside the text also forces hex.
  if ((v.type == kSz || v.type == kExpandSz) && d.size() >= 2 && d.size() % 2 == 0) {
    std::u16string s = UnitsOf(d);
    if (s.back() == u'\0' && s.find(u'\0') == s.size() - 1 && RoundTrips(s.substr(0, s.size() - 1)))
      return (v.type == kSz ? "sz:" : "expand:") + Quote(std::u16string_view(s).substr(0, s.size() - 1));
  }
  if (v.type == kMultiSz && d.size() >= 2 && d.size() % 2 == 0) {
    std::u16string s = UnitsOf(d);
    // Each string NUL-terminated, then one more NUL; an empty string inside would end the list.
    const std::u16string_view all(s);
    // "\0" alone is the empty list and is written as a bare "multi:". Otherwise the first unit is
    // not NUL, the data ends in two NULs, and no double NUL comes earlier: "a\0b\0\0" is well
    // formed, "a\0\0b\0\0" is not.
    const bool wellFormed = all == u"\0"sv || (all.size() >= 3 && all[0] != u'\0' && all.ends_with(u"\0\0"sv) &&
                                                all.substr(0, all.size() - 1).find(u"\0\0"sv) == all.npos);
    if (wellFormed) {
      std::string out = "multi:";
      std::size_t start = 0;
      bool ok = true;
      // Stops at the final unit, the list's closing NUL. For "\0" the loop never runs.
      while (start + 1 < s.size()) {
        std::size_t end = s.find(u'\0', start);
        std::u16string_view item = std::u16string_view(s).substr(start, end - start);
        ok = ok && RoundTrips(item);
        if (start) out += ',';
        out += Quote(item);
        start = end + 1;
      }
      if (ok) return out;
    }
  }
  return Hex(v.type, d);
}

}  // namespace

// ---- writer ----

namespace {

// The section line comes first, then the values in stored order, with the unnamed default value
// written as @.
void WriteKey(std::string& out, const Key& key, const std::string& path) {
  out += '[' + path + "]\n";
  for (const Value& v : key.values)
    out += (v.name.empty() ? std::string("@") : Quote(v.name)) + '=' + Encode(v) + '\n';
}

// Depth first, in the order of the subkey map. At the store top (empty path) or the hive root
// ("\") the child name is appended without another separator. A child with a hive file gives a
// mount line only, and its subtree is left out of this text.
void WriteTree(std::string& out, std::string& mounts, const Key& key, const std::string& path) {
  for (const auto& [folded, child] : key.subkeys) {
    std::string childPath = path.empty() || path == "\\" ? path + Utf16ToUtf8(child.name)
                                                          : path + '\\' + Utf16ToUtf8(child.name);
    if (!child.hiveFile.empty()) {
      mounts += std::string(kMount) + childPath + '=' + child.hiveFile + '\n';
      continue;
    }
    WriteKey(out, child, childPath);
    WriteTree(out, mounts, child, childPath);
  }
}

}  // namespace

// Mount lines are placed right after the header, before every key section.
std::string SerializeStore(const Key& root) {
  std::string body, mounts;
  WriteTree(body, mounts, root, "");
  return std::string(kStoreHeader) + '\n' + mounts + body;
}

// The hive root comes first as "[\]", which KeyOfSection reads back as the root itself.
std::string SerializeHive(const Key& hiveRoot) {
  std::string body, mounts;
  WriteKey(body, hiveRoot, "\\");
  WriteTree(body, mounts, hiveRoot, "\\");
  return std::string(kHiveHeader) + '\n' + body;
}

// ---- reader ----

namespace {

// `lineNo` counts from 1 and is the line being read; `error` may be null.
struct Reader {
  std::string_view text;
  std::size_t lineNo = 0;
  std::string* error;

  bool Fail(const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  }
};

// Reads a quoted string at `pos`; leaves `pos` after the closing quote.
bool ReadQuoted(std::string_view line, std::size_t& pos, std::u16string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  std::string raw;
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      out = Utf8ToUtf16(raw);
      return true;
    }
    if (c == '\\') {
      if (++pos >= line.size()) return false;
      switch (line[pos]) {
        case '\\': raw += '\\'; break;
        case '"': raw += '"'; break;
        case 'n': raw += '\n'; break;
        case 'r': raw += '\r'; break;
        default: return false;
      }
    } else {
      raw += c;
    }
  }
  return false;
}

// Wants two hex digits per byte with single commas between them. Empty input gives no bytes and
// true; a trailing comma or a single digit such as "1,ff" fails.
bool ReadHexBytes(std::string_view s, std::vector<BYTE>& out) {
  out.clear();
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (pos + 2 > s.size() || !std::isxdigit(static_cast<unsigned char>(s[pos])) ||
        !std::isxdigit(static_cast<unsigned char>(s[pos + 1])))
      return false;
    out.push_back(static_cast<BYTE>(std::stoul(std::string(s.substr(pos, 2)), nullptr, 16)));
    pos += 2;
    if (pos < s.size()) {
      if (s[pos] != ',') return false;
      ++pos;
      if (pos == s.size()) return false;
    }
  }
  return true;
}

// Exactly `digits` hex digits, at most 16 here, so the result always fits in 64 bits.
bool ReadNumber(std::string_view s, std::size_t digits, unsigned long long& out) {
  if (s.size() != digits) return false;
  out = 0;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    out = out << 4 | std::stoul(std::string(1, c), nullptr, 16);
  }
  return true;
}

bool DecodeValue(std::string_view s, DWORD& type, std::vector<BYTE>& data) {
  data.clear();
  auto starts = [&](std::string_view p) { return s.substr(0, p.size()) == p; };
  unsigned long long n = 0;
  if (starts("dword:")) {
    if (!ReadNumber(s.substr(6), 8, n)) return false;
    type = kDword;
    // Stored little-endian, the inverse of Le32 in Encode.
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<BYTE>(n >> (8 * i)));
    return true;
  }
  if (starts("qword:")) {
    if (!ReadNumber(s.substr(6), 16, n)) return false;
    type = kQword;
    for (int i = 0; i < 8; ++i) data.push_back(static_cast<BYTE>(n >> (8 * i)));
    return true;
  }
  if (starts("sz:") || starts("expand:")) {
    type = starts("sz:") ? kSz : kExpandSz;
    std::size_t pos = type == kSz ? 3 : 7;
    std::u16string text;
    if (!ReadQuoted(s, pos, text) || pos != s.size()) return false;
    AppendUnits(data, text);
    // Adds back the single terminating NUL that Encode left out of the quoted text.
    AppendUnits(data, std::u16string(1, u'\0'));
    return true;
  }
  if (starts("multi:")) {
    type = kMultiSz;
    std::size_t pos = 6;
    while (pos < s.size()) {
      std::u16string item;
      // An empty item is refused because its NUL would end the list early. A bare "multi:" yields
      // just the closing NUL, the same bytes Encode writes that way.
      if (!ReadQuoted(s, pos, item) || item.empty()) return false;
      AppendUnits(data, item);
      AppendUnits(data, std::u16string(1, u'\0'));
      if (pos < s.size() && (s[pos] != ',' || ++pos == s.size())) return false;
    }
    AppendUnits(data, std::u16string(1, u'\0'));
    return true;
  }
  if (starts("hex:")) {
    type = kBinary;
    return ReadHexBytes(s.substr(4), data);
  }
  if (starts("hex(")) {
    std::size_t close = s.find("):");
    // "hex():" is refused. N must be decimal digits only and at most 9 of them, so stoul cannot
    // overflow and the value fits a DWORD.
    if (close == std::string_view::npos || close == 4) return false;
    std::string num(s.substr(4, close - 4));
    if (num.find_first_not_of("0123456789") != std::string::npos || num.size() > 9) return false;
    type = static_cast<DWORD>(std::stoul(num));
    return ReadHexBytes(s.substr(close + 2), data);
  }
  return false;
}

// Walks (creating) the key named by a section path below `root`.
bool KeyOfSection(std::string_view sectionPath, bool hive, Key& root, Key*& key) {
  // A hive section must start with "\", which is removed, so "[\]" names the root. A store section
  // must not be empty, and paths deeper than kMaxKeyDepth fail. Keys are created along the way, so
  // a repeated section adds to the key it names.
  std::u16string path = Utf8ToUtf16(sectionPath);
  if (hive) {
    if (path.empty() || path[0] != u'\\') return false;
    path.erase(0, 1);
  } else if (path.empty()) {
    return false;
  }
  std::vector<std::u16string> parts;
  if (!SplitPath(path, parts) || parts.size() > kMaxKeyDepth) return false;
  key = &root;
  for (const auto& part : parts) key = &key->CreateChild(part);
  return true;
}

bool Parse(std::string_view text, Key& root, bool hive, std::string* error) {
  // Everything below `root` is dropped, and only its name and hive file are kept. After a failure,
  // `root` holds what was read up to the failing line.
  Reader r{text, 0, error};
  Key fresh;
  fresh.name = root.name;
  fresh.hiveFile = root.hiveFile;
  root = std::move(fresh);
  Key* current = nullptr;
  bool sawHeader = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    ++r.lineNo;
    // Accepts CRLF line ends as well as LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!sawHeader) {
      // The header must be the very first line; a comment or blank line before it fails.
      if (line != (hive ? kHiveHeader : kStoreHeader)) return r.Fail("not a registry file");
      sawHeader = true;
      continue;
    }
    if (line.empty() || line[0] == ';') continue;
    // Mount lines are recognised only in a store. In a hive such a line is taken as a value and
    // fails.
    if (!hive && line.substr(0, kMount.size()) == kMount) {
      std::string_view rest = line.substr(kMount.size());
      std::size_t eq = rest.find('=');
      Key* key = nullptr;
      // A file name with control characters could not be written back as one line.
      const std::string_view file = eq == std::string_view::npos ? std::string_view() : rest.substr(eq + 1);
      const bool plainFile = !file.empty() && std::ranges::none_of(file, [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      });
      // A line without '=' leaves `file` empty and so fails. The mount key is created as any
      // section's would be.
      if (!plainFile || !KeyOfSection(rest.substr(0, eq), false, root, key)) return r.Fail("bad mount line");
      key->hiveFile = std::string(file);
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']' || !KeyOfSection(line.substr(1, line.size() - 2), hive, root, current))
        return r.Fail("bad key line");
      continue;
    }
    // A value before the first section line has no key to go in.
    if (!current) return r.Fail("value outside a key");
    std::u16string name;
    std::size_t p = 0;
    // '@' stands for the unnamed default value, so `name` stays empty.
    if (line[0] == '@') {
      p = 1;
    } else if (!ReadQuoted(line, p, name)) {
      return r.Fail("bad value name");
    }
    if (p >= line.size() || line[p] != '=') return r.Fail("missing '='");
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!DecodeValue(line.substr(p + 1), type, data)) return r.Fail("bad value data");
    // A later line with the same name, in any case, replaces the earlier value's type and data.
    current->SetValue(name, type, std::move(data));
  }
  // Empty text fails here; a header with nothing after it gives an empty tree.
  if (!sawHeader) return r.Fail("empty file");
  return true;
}

}  // namespace

// A store and a hive differ only in their header, their section paths, and whether mount lines are
// allowed.
bool ParseStore(std::string_view text, Key& root, std::string* error) { return Parse(text, root, false, error); }
bool ParseHive(std::string_view text, Key& hiveRoot, std::string* error) { return Parse(text, hiveRoot, true, error); }

}  // namespace zvplatform::reg
