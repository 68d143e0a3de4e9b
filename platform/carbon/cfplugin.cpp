/*
 * Counts the live instances of each factory in one map guarded by gLock. The map is keyed by the
 * bytes of the UUID and not by its pointer, so it holds no reference and two UUID objects of equal
 * bytes share one count.
 */
#include "platform/carbon/cfplugin.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>

namespace {

using Key = std::array<UInt8, sizeof(CFUUIDBytes)>;

std::mutex gLock;
// Built at the first call, so it is ready even during static initialisation. Callers hold gLock.
std::map<Key, CFIndex> &instances() {
  static std::map<Key, CFIndex> table;
  return table;
}

Key keyOf(CFUUIDRef id) {
  CFUUIDBytes bytes = CFUUIDGetUUIDBytes(id);
  Key key;
  std::memcpy(key.data(), &bytes, key.size());
  return key;
}

}  // namespace

void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID) {
  if (factoryID == nullptr) return;
  std::lock_guard<std::mutex> hold(gLock);
  ++instances()[keyOf(factoryID)];
}

void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID) {
  if (factoryID == nullptr) return;
  std::lock_guard<std::mutex> hold(gLock);
  auto found = instances().find(keyOf(factoryID));
  if (found == instances().end()) return;
  // The entry goes when its count reaches 0, so an absent factory and a count of 0 mean the same.
  if (--found->second <= 0) instances().erase(found);
}

CFIndex TarnwCarbon_InstanceCountForFactory(CFUUIDRef factoryID) {
  if (factoryID == nullptr) return 0;
  std::lock_guard<std::mutex> hold(gLock);
  auto found = instances().find(keyOf(factoryID));
  return found == instances().end() ? 0 : found->second;
}
