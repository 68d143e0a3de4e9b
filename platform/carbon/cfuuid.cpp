/*
 * Hands out one shared object for equal UUID bytes, so UUIDs that are alive together can be
 * compared by pointer. The table maps the bytes to plain pointers and owns no reference; an object
 * takes its own entry out when it is destroyed. gLock guards the table, but CFRelease lowers the
 * count without it. An object at count 0 can therefore still be in the table, and both the look-up
 * and the destructor allow for that.
 */
#include "platform/carbon/cfuuid.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace {

using Key = std::array<UInt8, sizeof(CFUUIDBytes)>;

std::mutex gLock;
// Never destroyed: constants stay reachable through it to the end.
std::map<Key, const __CFUUID *> &live() {
  static auto *table = new std::map<Key, const __CFUUID *>();
  return *table;
}

Key keyOf(const CFUUIDBytes &bytes) {
  Key key;
  std::memcpy(key.data(), &bytes, key.size());
  return key;
}

}  // namespace

__CFUUID::~__CFUUID() {
  std::lock_guard<std::mutex> hold(gLock);
  auto found = live().find(keyOf(bytes));
  // While this object waited for the lock, uniqued may have stored a new object under the same
  // bytes. Comparing the pointer keeps that entry in place.
  if (found != live().end() && found->second == this) live().erase(found);
}

namespace {

// The live object of these bytes with one more reference, or a new one;
// the lock makes a release racing with the look-up impossible to miss.
CFUUIDRef uniqued(const CFUUIDBytes &bytes, bool constant) {
  std::lock_guard<std::mutex> hold(gLock);
  Key key = keyOf(bytes);
  auto found = live().find(key);
  if (found != live().end()) {
    __CFType *object = const_cast<__CFUUID *>(found->second);
    // A count already at 0 is being destroyed: make a fresh one instead.
    CFIndex count = object->retainCount.load();
    // A plain increment could lift a count from 0 to 1 and hand out an object about to be deleted.
    // The exchange succeeds only if the count is still the positive value just read; on failure it
    // reloads count and the test runs again. The memory stays valid meanwhile, as the destructor
    // needs the lock held here.
    while (count > 0 && !object->retainCount.compare_exchange_weak(count, count + 1)) {
    }
    if (count > 0) {
      if (constant) object->retainCount.fetch_add(1);
      return found->second;
    }
  }
  __CFUUID *made = new (std::nothrow) __CFUUID(bytes);
  if (made == nullptr) return nullptr;
  // One reference beyond the caller's, so a new constant starts at 2 and outlasts one release by
  // the caller.
  if (constant) made->retainCount.fetch_add(1);
  // Assigning replaces the entry of an object that is being destroyed; an insertion would leave
  // the old pointer there.
  live()[key] = made;
  return made;
}

CFUUIDBytes bytesOf(UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4, UInt8 b5, UInt8 b6, UInt8 b7,
                    UInt8 b8, UInt8 b9, UInt8 b10, UInt8 b11, UInt8 b12, UInt8 b13, UInt8 b14,
                    UInt8 b15) {
  return CFUUIDBytes{b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15};
}

}  // namespace

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) {
  return uniqued(bytes, false);
}

CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4,
                                UInt8 b5, UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10,
                                UInt8 b11, UInt8 b12, UInt8 b13, UInt8 b14, UInt8 b15) {
  return uniqued(bytesOf(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15),
                 false);
}

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3,
                                         UInt8 b4, UInt8 b5, UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9,
                                         UInt8 b10, UInt8 b11, UInt8 b12, UInt8 b13, UInt8 b14,
                                         UInt8 b15) {
  return uniqued(bytesOf(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15),
                 true);
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
  // Null gives sixteen zero bytes, the same as a UUID made of zeros.
  if (uuid == nullptr) return CFUUIDBytes{};
  return uuid->bytes;
}
