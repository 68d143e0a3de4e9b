#include "odbc/connection/basehandle.h"

#include <atomic>
#include <unordered_map>

#include "foundation/volock.h"

namespace {

const int16_t NO_KIND = 0;
// Handles a thread remembers from its last look-ups.
constexpr uint32_t kRemembered = 2;

// The table and its lock live until the process (or the shared object)
// ends; made on first use, so that no order of static construction matters.
struct HandleTable {
  VoCriticalSection lock;
  std::unordered_map<const void *, int16_t> kinds;
  // Counts the changes of the table (written under the lock): a handle
  // found live while it had a count stays live while the count stays.
  std::atomic<uint64_t> changes{1};
};

// A thread's last answers, each with the table's count it was found at.
struct Remembered {
  const void *handle = nullptr;
  uint64_t changes = 0;
  int16_t kind = NO_KIND;
};
thread_local Remembered remembered[kRemembered];
thread_local uint32_t nextRemembered = 0;

HandleTable &table() {
  static HandleTable *t = new HandleTable();  // never freed: handles may outlive static destruction
  return *t;
}

}  // namespace

void BaseHandles::enter(const void *handle, int16_t kind) {
  HandleTable &t = table();
  VoLockGuard hold(t.lock);
  t.kinds[handle] = kind;
  t.changes.fetch_add(1, std::memory_order_release);
}

void BaseHandles::leave(const void *handle) {
  HandleTable &t = table();
  VoLockGuard hold(t.lock);
  t.kinds.erase(handle);
  t.changes.fetch_add(1, std::memory_order_release);
}

int16_t BaseHandles::kindOf(const void *handle) {
  if (handle == nullptr) return NO_KIND;
  HandleTable &t = table();
  // The calls on one handle follow each other: while nothing entered or
  // left, the answer for it stands without the lock.
  const uint64_t now = t.changes.load(std::memory_order_acquire);
  for (const Remembered &r : remembered)
    if (r.handle == handle && r.changes == now) return r.kind;
  VoLockGuard hold(t.lock);
  auto found = t.kinds.find(handle);
  if (found == t.kinds.end()) return NO_KIND;
  Remembered &r = remembered[nextRemembered++ % kRemembered];
  r.handle = handle;
  r.changes = t.changes.load(std::memory_order_relaxed);
  r.kind = found->second;
  return r.kind;
}
