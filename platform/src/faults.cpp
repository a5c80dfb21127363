// The fault table: rules by operation and path pattern, counted calls and hits.
#include "win/faults.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "win/errors.h"
#include "win/text.h"

namespace zvplatform {
namespace {

struct Entry {
  FaultRule rule;
  unsigned calls = 0;  // matching calls seen
  bool active = true;
};

struct Table {
  std::mutex mu;
  std::map<int, Entry> rules;
  std::map<int, unsigned> hits;
  int next = 1;
  std::atomic<int> live{0};  // fast path: no rule, no lock
};

Table& TheTable() {
  static Table t;
  return t;
}

// "*", the operation's name, or one of the names of a list "WriteFile|FlushFileBuffers".
bool OpMatches(std::string_view rule, std::string_view op) {
  if (rule == "*") return true;
  for (std::size_t start = 0;;) {
    const std::size_t bar = rule.find('|', start);
    if (rule.substr(start, bar == std::string_view::npos ? bar : bar - start) == op) return true;
    if (bar == std::string_view::npos) return false;
    start = bar + 1;
  }
}

}  // namespace

int AddFault(FaultRule rule) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  int id = t.next++;
  if (rule.nth == 0) rule.nth = 1;
  t.rules[id] = Entry{std::move(rule)};
  t.hits[id] = 0;
  ++t.live;
  return id;
}

void RemoveFault(int id) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.rules.erase(id)) --t.live;
}

void ClearFaults() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  t.rules.clear();
  t.hits.clear();
  t.live = 0;
}

unsigned FaultHits(int id) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.hits.find(id);
  return it == t.hits.end() ? 0 : it->second;
}

unsigned FaultCalls(int id) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.rules.find(id);
  return it == t.rules.end() ? 0 : it->second.calls;
}

bool FaultFires(std::string_view op, std::u16string_view path, FaultHit* hit) {
  Table& t = TheTable();
  if (t.live.load(std::memory_order_relaxed) == 0) return false;
  std::function<void()> effect;
  std::vector<std::function<void()>> probes;
  FaultHit fired;
  bool any = false;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    for (auto& [id, e] : t.rules) {
      const FaultRule& r = e.rule;
      if (!OpMatches(r.op, op)) continue;
      if (!r.pattern.empty() && !WildcardMatch(r.pattern, path)) continue;
      ++e.calls;
      bool fires = r.persistent ? e.calls >= r.nth : e.calls == r.nth;
      if (fires && !r.fails) {
        ++t.hits[id];
        probes.push_back(r.sideEffect);
        continue;
      }
      if (!fires || any) continue;
      any = true;
      ++t.hits[id];
      fired.error = r.error;
      fired.partialBytes = r.partialBytes;
      effect = r.sideEffect;
    }
  }
  for (const auto& probe : probes)
    if (probe) probe();
  if (!any) return false;
  if (effect) effect();
  if (hit) *hit = fired;
  SetLastError(fired.error);
  return true;
}

}  // namespace zvplatform
