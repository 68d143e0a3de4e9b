// Core Foundation's base: reference-counted objects, CFRetain/CFRelease,
// the allocator and index types.
#ifndef TARNW_PLATFORM_CARBON_CFBASE_H
#define TARNW_PLATFORM_CARBON_CFBASE_H

#include "platform/carbon/mactypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef const struct __CFType *CFTypeRef;
typedef const struct __CFAllocator *CFAllocatorRef;

// The only allocator of the stand-in: a null reference means the default.
#define kCFAllocatorDefault ((CFAllocatorRef)0)

typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);

#ifdef __cplusplus
}

#include <atomic>

// Every object of the stand-in starts with this record: a reference count
// of 1 at creation, destroyed through its virtual destructor when the last
// CFRelease drops it. Units derive their own records from it.
struct __CFType {
  __CFType() = default;
  __CFType(const __CFType &) = delete;
  __CFType &operator=(const __CFType &) = delete;
  virtual ~__CFType() = default;
  std::atomic<CFIndex> retainCount{1};
};
#endif

#endif
