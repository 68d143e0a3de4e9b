#include "odbc/connection/basehandle.h"

#include <unordered_map>

#include "foundation/volock.h"

namespace {

const int16_t NO_KIND = 0;

// The table and its lock live until the process (or the shared object)
// ends; made on first use, so that no order of static construction matters.
struct HandleTable {
  VoCriticalSection lock;
  std::unordered_map<const void *, int16_t> kinds;
};

HandleTable &table() {
  static HandleTable *t = new HandleTable();  // never freed: handles may outlive static destruction
  return *t;
}

}  // namespace

void BaseHandles::enter(const void *handle, int16_t kind) {
  HandleTable &t = table();
  VoLockGuard hold(t.lock);
  t.kinds[handle] = kind;
}

void BaseHandles::leave(const void *handle) {
  HandleTable &t = table();
  VoLockGuard hold(t.lock);
  t.kinds.erase(handle);
}

int16_t BaseHandles::kindOf(const void *handle) {
  if (handle == nullptr) return NO_KIND;
  HandleTable &t = table();
  VoLockGuard hold(t.lock);
  auto found = t.kinds.find(handle);
  return found != t.kinds.end() ? found->second : NO_KIND;
}
