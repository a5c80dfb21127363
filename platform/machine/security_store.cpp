// The machine's security store: SIDs in text and binary form, and the store's text format.
//
// Sections: SIDs; one line; the whole text.
#include "machine/security_store.h"

#include <charconv>
#include <cstdio>

namespace zvplatform::secstore {

namespace {

constexpr std::size_t kSidHeader = 8;  // revision, count, 6-byte authority
constexpr std::uint8_t kSidRevision = 1;
constexpr std::size_t kMaxSubAuthorities = 15;
constexpr std::uint64_t kMaxAuthority = (std::uint64_t{1} << 48) - 1;

template <class T>
bool ParseNumber(std::string_view text, T* out, int base = 10) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// ---- one line ----

std::string EscapePath(std::string_view path) {
  std::string out;
  for (char c : path) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\t': out += "%09"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

bool UnescapePath(std::string_view text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= text.size()) return false;
    if (!ParseNumber(text.substr(i + 1, 2), &value, 16)) return false;
    if (value != '%' && value != '\t' && value != '\r' && value != '\n') return false;
    *out += static_cast<char>(value);
    i += 2;
  }
  return !out->empty();
}

bool ParseAce(std::string_view text, Ace* ace) {
  const auto fields = Split(text, ';');
  if (fields.size() != 4 || fields[0].size() != 2 || fields[1].size() != 2 || fields[2].size() != 8) return false;
  auto sid = SidFromString(fields[3]);
  if (!sid || !ParseNumber(fields[0], &ace->type, 16) || !ParseNumber(fields[1], &ace->flags, 16) ||
      !ParseNumber(fields[2], &ace->mask, 16))
    return false;
  ace->sid = std::move(*sid);
  return true;
}

bool ParseDacl(std::string_view text, Descriptor* d) {
  if (text == "NULL") {
    d->nullDacl = true;
    return true;
  }
  if (text.substr(0, 2) != "D:") return false;
  d->nullDacl = false;
  text.remove_prefix(2);
  while (!text.empty()) {
    if (text.front() != '(') return false;
    const std::size_t close = text.find(')');
    if (close == std::string_view::npos) return false;
    Ace ace;
    if (!ParseAce(text.substr(1, close - 1), &ace)) return false;
    d->dacl.push_back(std::move(ace));
    text.remove_prefix(close + 1);
  }
  return true;
}

std::string SidText(const SidBytes& sid) { return SidToString(sid.data(), sid.size()).value_or(""); }

}  // namespace

// ---- SIDs ----

Descriptor DefaultDescriptor() {
  Descriptor d;
  d.owner = *SidFromString("S-1-5-32-544");
  return d;
}

std::size_t SidLength(const std::uint8_t* sid, std::size_t available) {
  if (!sid || available < kSidHeader || sid[0] != kSidRevision || sid[1] > kMaxSubAuthorities) return 0;
  const std::size_t length = kSidHeader + 4 * std::size_t{sid[1]};
  return length <= available ? length : 0;
}

std::optional<SidBytes> SidFromString(std::string_view text) {
  const auto parts = Split(text, '-');
  if (parts.size() < 3 || parts.size() - 3 > kMaxSubAuthorities || parts[0] != "S" || parts[1] != "1") return std::nullopt;
  std::uint64_t authority = 0;
  if (!ParseNumber(parts[2], &authority) || authority > kMaxAuthority) return std::nullopt;
  SidBytes sid(kSidHeader + 4 * (parts.size() - 3));
  sid[0] = kSidRevision;
  sid[1] = static_cast<std::uint8_t>(parts.size() - 3);
  for (int i = 0; i < 6; ++i) sid[2 + i] = static_cast<std::uint8_t>(authority >> (8 * (5 - i)));
  for (std::size_t i = 3; i < parts.size(); ++i) {
    std::uint32_t sub = 0;
    if (!ParseNumber(parts[i], &sub)) return std::nullopt;
    for (int b = 0; b < 4; ++b) sid[kSidHeader + 4 * (i - 3) + b] = static_cast<std::uint8_t>(sub >> (8 * b));
  }
  return sid;
}

std::optional<std::string> SidToString(const std::uint8_t* sid, std::size_t available) {
  const std::size_t length = SidLength(sid, available);
  if (!length) return std::nullopt;
  std::uint64_t authority = 0;
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | sid[2 + i];
  std::string text = "S-1-" + std::to_string(authority);
  for (std::size_t i = 0; i < sid[1]; ++i) {
    const std::uint8_t* p = sid + kSidHeader + 4 * i;
    const std::uint32_t sub = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
    text += "-" + std::to_string(sub);
  }
  return text;
}

// ---- the whole text ----

bool Parse(std::string_view text, Store* out) {
  Store store;
  for (std::string_view line : Split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const auto fields = Split(line, '\t');
    if (fields.size() != 3) return false;
    std::string path;
    Descriptor d;
    auto owner = SidFromString(fields[1]);
    if (!UnescapePath(fields[0], &path) || !owner || !ParseDacl(fields[2], &d)) return false;
    d.owner = std::move(*owner);
    store[path] = std::move(d);
  }
  *out = std::move(store);
  return true;
}

std::string Serialize(const Store& store) {
  std::string text;
  for (const auto& [path, d] : store) {
    text += EscapePath(path) + '\t' + SidText(d.owner) + '\t';
    if (d.nullDacl) {
      text += "NULL";
    } else {
      text += "D:";
      for (const auto& ace : d.dacl) {
        char head[32];
        std::snprintf(head, sizeof head, "(%02X;%02X;%08X;", ace.type, ace.flags, static_cast<unsigned>(ace.mask));
        text += head + SidText(ace.sid) + ')';
      }
    }
    text += '\n';
  }
  return text;
}

}  // namespace zvplatform::secstore
