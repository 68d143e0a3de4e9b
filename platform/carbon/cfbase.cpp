/*
 * Retain and release change an atomic count held in the object itself, and null is accepted
 * throughout.
 */
#include "platform/carbon/cfbase.h"

CFTypeRef CFRetain(CFTypeRef object) {
  if (object != nullptr) {
    const_cast<__CFType *>(object)->retainCount.fetch_add(1);
  }
  return object;
}

void CFRelease(CFTypeRef object) {
  if (object == nullptr) {
    return;
  }
  __CFType *owned = const_cast<__CFType *>(object);
  // fetch_sub returns the count before the decrement, so just the one call that saw 1 deletes the
  // object.
  if (owned->retainCount.fetch_sub(1) == 1) {
    delete owned;
  }
}

CFIndex CFGetRetainCount(CFTypeRef object) {
  return object == nullptr ? 0 : object->retainCount.load();
}
