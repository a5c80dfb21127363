// Open-addressed hash tables in one array, for the platform's hot look-ups (folder names, file
// identities): no node per entry, and a miss costs a short scan of neighbouring slots.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zvplatform {

// The probing scheme. A Slot has a `std::uint64_t hash` and `bool Empty() const`; the table keeps at
// most half its slots used and grows by doubling. The home slot comes from the high bits of the hash
// multiplied by the golden ratio, so keys that differ only in their low bits (a folder's consecutive
// inodes, say) land far apart instead of forming one long run that every miss walks to its end.
// Erasing shifts the rest of a run back: no tombstones.
template <class Slot>
class FlatTable {
 public:
  explicit FlatTable(std::size_t slots = 16) { Clear(slots); }

  // Empties the table, with `slots` slots (a power of two).
  void Clear(std::size_t slots = 16) {
    slots_.clear();
    slots_.resize(slots);
    shift_ = 64 - std::countr_zero(slots);
    count_ = 0;
  }
  std::size_t Size() const { return count_; }

  // The slot holding the key `match` accepts, or the empty slot where that key goes.
  template <class Match>
  Slot& Find(std::uint64_t hash, Match&& match) {
    return slots_[IndexOf(hash, match)];
  }
  template <class Match>
  const Slot* Lookup(std::uint64_t hash, Match&& match) const {
    const Slot& s = slots_[IndexOf(hash, match)];
    return s.Empty() ? nullptr : &s;
  }

  template <class F>
  void ForEach(F&& f) const {
    for (const Slot& s : slots_)
      if (!s.Empty()) f(s);
  }

  // Call after filling a slot Find gave as empty. Growing moves the slots: the reference is stale then.
  void Added() {
    if (++count_ * 2 > slots_.size()) Grow();
  }

  // Empties a slot Find gave as used, moving later slots of its run back so no look-up stops short.
  void Erase(Slot& gone) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = static_cast<std::size_t>(&gone - slots_.data());
    for (std::size_t i = (hole + 1) & mask; !slots_[i].Empty(); i = (i + 1) & mask) {
      const std::size_t home = Home(slots_[i].hash);
      // The slot may move into the hole only when its home is not within (hole, i].
      if (((i - home) & mask) >= ((i - hole) & mask)) {
        slots_[hole] = std::move(slots_[i]);
        hole = i;
      }
    }
    slots_[hole] = Slot{};
    --count_;
  }

 private:
  std::size_t Home(std::uint64_t hash) const { return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_); }
  template <class Match>
  std::size_t IndexOf(std::uint64_t hash, Match& match) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = Home(hash);
    while (!slots_[i].Empty() && (slots_[i].hash != hash || !match(slots_[i]))) i = (i + 1) & mask;
    return i;
  }
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    --shift_;
    const std::size_t mask = slots_.size() - 1;
    for (Slot& o : old) {
      if (o.Empty()) continue;
      std::size_t i = Home(o.hash);
      while (!slots_[i].Empty()) i = (i + 1) & mask;
      slots_[i] = std::move(o);
    }
  }

  std::vector<Slot> slots_;
  int shift_ = 60;
  std::size_t count_ = 0;
};

// FNV-1a over UTF-16 units.
inline std::uint64_t HashUnits(std::u16string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (char16_t c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Case-folded names (the caller folds them) mapped to a value, the names kept in one text: a look-up
// or an addition costs no allocation once grown. The units of removed names are reclaimed when they
// come to outweigh the live ones.
template <class Value>
class FoldedNameTable {
 public:
  void Clear() {
    text_.clear();
    table_.Clear();
    liveUnits_ = 0;
  }
  std::size_t Size() const { return table_.Size(); }
  std::size_t TextUnits() const { return text_.size(); }  // live names and the removed not yet reclaimed

  const Value* Find(std::u16string_view folded) const {
    const Slot* s = table_.Lookup(HashUnits(folded), Matcher{text_, folded});
    return s ? &s->value : nullptr;
  }
  // Adds the name, or gives it the new value when present.
  void Set(std::u16string_view folded, Value value) {
    const std::uint64_t hash = HashUnits(folded);
    Slot& s = table_.Find(hash, Matcher{text_, folded});
    if (!s.Empty()) {
      s.value = std::move(value);
      return;
    }
    s = Slot{hash, static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(folded.size()), std::move(value)};
    text_.append(folded);
    liveUnits_ += folded.size();
    table_.Added();
  }
  void Erase(std::u16string_view folded) {
    Slot& s = table_.Find(HashUnits(folded), Matcher{text_, folded});
    if (s.Empty()) return;
    liveUnits_ -= s.length;
    table_.Erase(s);
    if (text_.size() > 4096 && text_.size() > 4 * liveUnits_) Compact();
  }
  // Calls f(folded name, value) for each entry.
  template <class F>
  void ForEach(F&& f) const {
    table_.ForEach([&](const Slot& s) { f(std::u16string_view(text_).substr(s.start, s.length), s.value); });
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t start = 0, length = 0;  // length 0: empty (no name is empty)
    Value value{};
    bool Empty() const { return length == 0; }
  };
  struct Matcher {
    const std::u16string& text;
    std::u16string_view want;
    bool operator()(const Slot& s) const { return std::u16string_view(text).substr(s.start, s.length) == want; }
  };
  void Compact() {
    FoldedNameTable fresh;
    ForEach([&](std::u16string_view name, const Value& v) { fresh.Set(name, v); });
    *this = std::move(fresh);
  }
  std::u16string text_;
  std::size_t liveUnits_ = 0;
  FlatTable<Slot> table_;
};

}  // namespace zvplatform
