// A vector kept in chunks of 2^Bits elements, each taken whole once: growing never copies what is
// there, never holds two copies at once, and a million elements cost a few hundred allocations
// (small blocks interleaved with a walk's short-lived buffers scatter the heap).
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <vector>

namespace zvfilecopier {

template <class T, unsigned Bits = 12>
class CZVChunkedVector {
  static constexpr std::size_t kChunk = std::size_t{1} << Bits;

  template <class V, class U>
  class Iter {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::remove_const_t<U>;
    using difference_type = std::ptrdiff_t;
    using pointer = U*;
    using reference = U&;

    Iter() = default;
    Iter(V* v, difference_type i) : m_v(v), m_i(i) {}
    U& operator*() const { return (*m_v)[static_cast<std::size_t>(m_i)]; }
    U* operator->() const { return &**this; }
    U& operator[](difference_type n) const { return *(*this + n); }
    Iter& operator++() { return ++m_i, *this; }
    Iter operator++(int) { return Iter(m_v, m_i++); }
    Iter& operator--() { return --m_i, *this; }
    Iter operator--(int) { return Iter(m_v, m_i--); }
    Iter& operator+=(difference_type n) { return m_i += n, *this; }
    Iter& operator-=(difference_type n) { return m_i -= n, *this; }
    Iter operator+(difference_type n) const { return Iter(m_v, m_i + n); }
    friend Iter operator+(difference_type n, const Iter& it) { return it + n; }
    Iter operator-(difference_type n) const { return Iter(m_v, m_i - n); }
    difference_type operator-(const Iter& o) const { return m_i - o.m_i; }
    bool operator==(const Iter& o) const { return m_i == o.m_i; }
    bool operator!=(const Iter& o) const { return m_i != o.m_i; }
    bool operator<(const Iter& o) const { return m_i < o.m_i; }
    bool operator>(const Iter& o) const { return m_i > o.m_i; }
    bool operator<=(const Iter& o) const { return m_i <= o.m_i; }
    bool operator>=(const Iter& o) const { return m_i >= o.m_i; }

   private:
    V* m_v = nullptr;
    difference_type m_i = 0;
  };

 public:
  using iterator = Iter<CZVChunkedVector, T>;
  using const_iterator = Iter<const CZVChunkedVector, const T>;

  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  T& operator[](std::size_t i) { return m_chunks[i >> Bits][i & (kChunk - 1)]; }
  const T& operator[](std::size_t i) const { return m_chunks[i >> Bits][i & (kChunk - 1)]; }
  T& back() { return (*this)[m_size - 1]; }
  const T& back() const { return (*this)[m_size - 1]; }

  void push_back(const T& v) {
    if ((m_size >> Bits) == m_chunks.size()) m_chunks.emplace_back();
    std::vector<T>& c = m_chunks.back();
    if (c.size() == c.capacity()) c.reserve(kChunk);  // exact: a chunk never grows past kChunk
    c.push_back(v);
    ++m_size;
  }
  // Drops the elements from `from` on.
  void erase(const_iterator from, const_iterator) { Shrink(static_cast<std::size_t>(from - cbegin())); }
  void erase(iterator from, iterator) { Shrink(static_cast<std::size_t>(from - begin())); }
  void clear() { Shrink(0); }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, static_cast<std::ptrdiff_t>(m_size)); }
  const_iterator begin() const { return cbegin(); }
  const_iterator end() const { return cend(); }
  const_iterator cbegin() const { return const_iterator(this, 0); }
  const_iterator cend() const { return const_iterator(this, static_cast<std::ptrdiff_t>(m_size)); }

 private:
  void Shrink(std::size_t n) {
    if (n >= m_size) return;
    m_chunks.resize((n + kChunk - 1) >> Bits);
    if (!m_chunks.empty()) m_chunks.back().resize(n - ((m_chunks.size() - 1) << Bits));
    m_size = n;
  }

  std::vector<std::vector<T>> m_chunks;
  std::size_t m_size = 0;
};

}  // namespace zvfilecopier
