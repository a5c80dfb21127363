// The handle table: slots indexed by handle value / 4; freed slots are reused, most recent first.
#include "machine/handles.h"

#include <mutex>
#include <vector>

namespace zvplatform {

KernelObject::~KernelObject() = default;

namespace {

struct Table {
  std::mutex mu;
  // Value 0 must never name a slot, which is why the slot index is offset by one. Handle 8 is slot
  // 1.
  std::vector<std::shared_ptr<KernelObject>> slots;  // slot i is handle (i + 1) * 4
  std::vector<std::size_t> freeSlots;
  std::size_t used = 0;
};

Table& TheTable() {
  static Table t;
  return t;
}

// Rejects 0, values that are not multiples of 4, and INVALID_HANDLE_VALUE, so that no such value
// reaches the table.
bool SlotOf(HANDLE h, std::size_t* slot) {
  auto v = reinterpret_cast<std::uintptr_t>(h);
  if (v == 0 || v % 4 != 0 || h == INVALID_HANDLE_VALUE) return false;
  *slot = v / 4 - 1;
  return true;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  std::size_t i;
  // Freed slots come back last-freed first, so a just-closed handle value is the next one handed
  // out.
  if (!t.freeSlots.empty()) {
    i = t.freeSlots.back();
    t.freeSlots.pop_back();
  } else {
    i = t.slots.size();
    t.slots.emplace_back();
  }
  t.slots[i] = std::move(object);
  ++t.used;
  return reinterpret_cast<HANDLE>((i + 1) * 4);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
  std::size_t slot;
  if (!SlotOf(h, &slot)) return nullptr;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  // Hands back its own reference, so the object outlives a RemoveHandle that runs while the caller
  // still uses it. A freed slot holds an empty pointer and so gives nullptr as well.
  return slot < t.slots.size() ? t.slots[slot] : nullptr;
}

bool RemoveHandle(HANDLE h) {
  std::size_t slot;
  if (!SlotOf(h, &slot)) return false;
  std::shared_ptr<KernelObject> dying;  // released outside the lock: a destructor may close files
  Table& t = TheTable();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    // An empty slot means the handle was already closed; it returns false without pushing the slot
    // onto freeSlots a second time.
    if (slot >= t.slots.size() || !t.slots[slot]) return false;
    dying = std::move(t.slots[slot]);
    t.slots[slot].reset();
    t.freeSlots.push_back(slot);
    --t.used;
  }
  return true;
}

std::size_t OpenHandleCount() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.used;
}

}  // namespace zvplatform
