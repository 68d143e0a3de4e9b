#include "odbc/connection/basehandle.h"

#include <sql.h>

#include <atomic>

#include "foundation/volock.h"

// The live handles sit in an open-addressing table that the look-up reads
// without a lock: every slot is one atomic word holding a handle's address
// with its kind in the low bits (handles are objects, aligned to at least
// 8 bytes; the kinds fit in 3 bits). Entering and leaving are serialised by
// a lock. A slot goes from empty to a handle, from a handle to "left", and
// from "left" to another handle, never back to empty: a look-up for a live
// handle therefore never stops at an empty slot before reaching it. The
// look-up stops after the longest distance any handle was ever placed from
// its home slot, so that any other pointer is refused in bounded time.
// When the live handles fill half of the table, a table twice the size
// takes their places and is published; the old one stays readable for
// look-ups already under way and is never freed (the tables only double,
// so all of them together take at most twice the last one's room).

namespace {

const int16_t NO_KIND = 0;

enum : uintptr_t {
  SLOT_EMPTY = 0,
  SLOT_LEFT = 1,    // a handle left: the probe goes on past it
  KIND_MASK = 0x7,  // the kind in the low bits of a slot
  MIN_ALIGN = 8
};
enum : uint32_t { FIRST_CAPACITY = 64 };  // a power of two

static_assert(SQL_HANDLE_ENV > 0 && SQL_HANDLE_DESC <= (int)KIND_MASK, "kinds fit the low bits");

struct Table {
  uint32_t mask;                   // capacity - 1
  uint32_t live;                   // handles in the table (under the lock)
  std::atomic<uint32_t> farthest;  // longest distance from a home slot
  std::atomic<uintptr_t> *slots;
  Table *retired;  // the table this one replaced, still read by late look-ups
};

// The table look-ups read; constant-initialised, so that no order of static
// construction matters.
std::atomic<Table *> current{nullptr};

// Serialises entering and leaving; made on first use and never freed:
// handles may outlive static destruction.
// (Held in a plain struct: the allocation is not the framework's.)
struct ChangeLock {
  VoCriticalSection lock;
};
VoCriticalSection &changeLock() {
  static ChangeLock *made = new ChangeLock();
  return made->lock;
}

// Whether a slot holds this handle (of any kind).
bool holds(uintptr_t slot, const void *handle) {
  return (slot & ~(uintptr_t)KIND_MASK) == (uintptr_t)handle;
}

uint32_t homeOf(const void *handle, uint32_t mask) {
  // Fibonacci hashing of the address without its always-zero low bits.
  const uint64_t h = ((uint64_t)(uintptr_t)handle >> 3) * 0x9E3779B97F4A7C15ull;
  return (uint32_t)(h >> 32) & mask;
}

Table *newTable(uint32_t capacity) {
  Table *t = new Table();
  t->mask = capacity - 1;
  t->live = 0;
  t->retired = nullptr;
  t->farthest.store(0, std::memory_order_relaxed);
  t->slots = new std::atomic<uintptr_t>[capacity];
  for (uint32_t i = 0; i < capacity; i++) t->slots[i].store(SLOT_EMPTY, std::memory_order_relaxed);
  return t;
}

// Under the registry's lock; the handle is not in the table.
void place(Table *t, uintptr_t word) {
  const uint32_t home = homeOf((const void *)(word & ~(uintptr_t)KIND_MASK), t->mask);
  for (uint32_t d = 0;; d++) {
    std::atomic<uintptr_t> &slot = t->slots[(home + d) & t->mask];
    const uintptr_t held = slot.load(std::memory_order_relaxed);
    if (held != SLOT_EMPTY && held != SLOT_LEFT) continue;
    // The distance is known before the handle can be found at it.
    if (d > t->farthest.load(std::memory_order_relaxed))
      t->farthest.store(d, std::memory_order_release);
    slot.store(word, std::memory_order_release);
    t->live++;
    return;
  }
}

}  // namespace

void BaseHandles::enter(const void *handle, int16_t kind) {
  if (handle == nullptr || ((uintptr_t)handle & (MIN_ALIGN - 1)) != 0 || kind <= NO_KIND ||
      kind > (int16_t)KIND_MASK)
    return;  // cannot be a handle: never found
  VoLockGuard hold(changeLock());
  Table *t = current.load(std::memory_order_relaxed);
  if (t == nullptr) {
    t = newTable(FIRST_CAPACITY);
    current.store(t, std::memory_order_release);
  }
  const uintptr_t word = (uintptr_t)handle | (uintptr_t)kind;
  // Entered again without leaving: the new kind holds.
  const uint32_t home = homeOf(handle, t->mask);
  const uint32_t farthest = t->farthest.load(std::memory_order_relaxed);
  for (uint32_t d = 0; d <= farthest; d++) {
    std::atomic<uintptr_t> &slot = t->slots[(home + d) & t->mask];
    if (holds(slot.load(std::memory_order_relaxed), handle)) {
      slot.store(word, std::memory_order_release);
      return;
    }
  }
  if ((t->live + 1) * 2 > t->mask + 1) {
    Table *bigger = newTable((t->mask + 1) * 2);
    bigger->retired = t;
    for (uint32_t i = 0; i <= t->mask; i++) {
      const uintptr_t held = t->slots[i].load(std::memory_order_relaxed);
      if (held != SLOT_EMPTY && held != SLOT_LEFT) place(bigger, held);
    }
    current.store(bigger, std::memory_order_release);
    t = bigger;
  }
  place(t, word);
}

void BaseHandles::leave(const void *handle) {
  if (handle == nullptr) return;
  VoLockGuard hold(changeLock());
  Table *t = current.load(std::memory_order_relaxed);
  if (t == nullptr) return;
  const uint32_t home = homeOf(handle, t->mask);
  const uint32_t farthest = t->farthest.load(std::memory_order_relaxed);
  for (uint32_t d = 0; d <= farthest; d++) {
    std::atomic<uintptr_t> &slot = t->slots[(home + d) & t->mask];
    const uintptr_t held = slot.load(std::memory_order_relaxed);
    if (held == SLOT_EMPTY) return;
    if (holds(held, handle)) {
      slot.store(SLOT_LEFT, std::memory_order_release);
      t->live--;
      return;
    }
  }
}

int16_t BaseHandles::kindOf(const void *handle) {
  const Table *t = current.load(std::memory_order_acquire);
  if (t == nullptr || handle == nullptr) return NO_KIND;
  const uint32_t home = homeOf(handle, t->mask);
  const uint32_t farthest = t->farthest.load(std::memory_order_acquire);
  for (uint32_t d = 0; d <= farthest; d++) {
    const uintptr_t held = t->slots[(home + d) & t->mask].load(std::memory_order_acquire);
    if (held == SLOT_EMPTY) break;
    if (holds(held, handle)) return (int16_t)(held & KIND_MASK);
  }
  return NO_KIND;
}
