// First-fit queries over a list of sizes: a segment tree of minima.
#include "splitter/fitlist.h"

#include <algorithm>

namespace zvfilecopier {

void FitIndex::Assign(const std::vector<LONGLONG>& sizes) {
  m_count = sizes.size();
  m_present = sizes.size();
  m_leaves = 1;
  while (m_leaves < m_count) m_leaves *= 2;
  m_tree.assign(2 * m_leaves, kGone);
  for (std::size_t i = 0; i < m_count; ++i) m_tree[m_leaves + i] = sizes[i];
  for (std::size_t n = m_leaves - 1; n >= 1; --n) {
    m_tree[n] = std::min(m_tree[2 * n], m_tree[2 * n + 1]);
  }
}

void FitIndex::Remove(std::size_t i) {
  std::size_t n = m_leaves + i;
  if (i >= m_count || m_tree[n] == kGone) return;
  m_tree[n] = kGone;
  --m_present;
  // Above the first minimum that stays as it was, none changes.
  for (n /= 2; n >= 1; n /= 2) {
    const LONGLONG m = std::min(m_tree[2 * n], m_tree[2 * n + 1]);
    if (m_tree[n] == m) break;
    m_tree[n] = m;
  }
}

std::size_t FitIndex::First(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from,
                            LONGLONG limit) const {
  if (hi <= from || m_tree[node] > limit) return npos;
  if (hi - lo == 1) return lo;
  std::size_t mid = lo + (hi - lo) / 2;
  std::size_t r = First(2 * node, lo, mid, from, limit);
  return r != npos ? r : First(2 * node + 1, mid, hi, from, limit);
}

std::size_t FitIndex::Last(std::size_t node, std::size_t lo, std::size_t hi, std::size_t upto,
                           LONGLONG limit) const {
  if (lo > upto || m_tree[node] > limit) return npos;
  if (hi - lo == 1) return lo;
  std::size_t mid = lo + (hi - lo) / 2;
  std::size_t r = Last(2 * node + 1, mid, hi, upto, limit);
  return r != npos ? r : Last(2 * node, lo, mid, upto, limit);
}

std::size_t FitIndex::FirstFit(std::size_t from, LONGLONG limit) const {
  if (m_count == 0 || from >= m_count) return npos;
  return First(1, 0, m_leaves, from, limit);
}

std::size_t FitIndex::LastFit(std::size_t upto, LONGLONG limit) const {
  if (m_count == 0) return npos;
  if (upto >= m_count) upto = m_count - 1;
  return Last(1, 0, m_leaves, upto, limit);
}

}  // namespace zvfilecopier
