// An ordered list of entries with first-fit queries: the leftmost (or rightmost) entry at or past a
// position whose size is within a limit, in O(log n). The media factory's fills are single ordered
// passes whose limit only shrinks, so they visit the same entries as a scan that restarts after each
// placement, at a fraction of its cost.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "win/types.h"

namespace zvfilecopier {

class FitIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Sizes of the entries, in list order; every entry starts present.
  void Assign(const std::vector<LONGLONG>& sizes);
  std::size_t Count() const { return m_count; }
  std::size_t Present() const { return m_present; }
  bool Empty() const { return m_present == 0; }
  bool IsPresent(std::size_t i) const { return m_tree[m_leaves + i] != kGone; }
  void Remove(std::size_t i);
  // Smallest size still present (kGone when none).
  LONGLONG Smallest() const { return m_tree.empty() ? kGone : m_tree[1]; }
  // First present entry at index >= from with size <= limit, or npos.
  std::size_t FirstFit(std::size_t from, LONGLONG limit) const;
  // Last present entry at index <= upto with size <= limit, or npos.
  std::size_t LastFit(std::size_t upto, LONGLONG limit) const;

  static constexpr LONGLONG kGone = std::numeric_limits<LONGLONG>::max();

 private:
  std::size_t First(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from, LONGLONG limit) const;
  std::size_t Last(std::size_t node, std::size_t lo, std::size_t hi, std::size_t upto, LONGLONG limit) const;

  std::size_t m_count = 0;
  std::size_t m_present = 0;
  std::size_t m_leaves = 1;
  std::vector<LONGLONG> m_tree;  // 1-based heap of minima; leaves at [m_leaves, 2*m_leaves)
};

}  // namespace zvfilecopier
