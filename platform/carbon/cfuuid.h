// CFUUID: 128-bit identifiers as Core Foundation objects. Equal bytes give
// the same object, as long as one is alive; constants live for good.
#ifndef TARNW_PLATFORM_CARBON_CFUUID_H
#define TARNW_PLATFORM_CARBON_CFUUID_H

#include "platform/carbon/cfbase.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __CFUUID *CFUUIDRef;

typedef struct CFUUIDBytes {
  UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
  UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
} CFUUIDBytes;

// A new reference (CFRelease it); null when memory ran out.
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef alloc, CFUUIDBytes bytes);
CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1, UInt8 byte2,
                                UInt8 byte3, UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7,
                                UInt8 byte8, UInt8 byte9, UInt8 byte10, UInt8 byte11, UInt8 byte12,
                                UInt8 byte13, UInt8 byte14, UInt8 byte15);
// A constant that is never freed (do not release it).
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1,
                                         UInt8 byte2, UInt8 byte3, UInt8 byte4, UInt8 byte5,
                                         UInt8 byte6, UInt8 byte7, UInt8 byte8, UInt8 byte9,
                                         UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                         UInt8 byte14, UInt8 byte15);
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);

#ifdef __cplusplus
}

// The stand-in's identifier record (so that a CFUUIDRef converts to a
// CFTypeRef as in C).
struct __CFUUID : __CFType {
  explicit __CFUUID(const CFUUIDBytes &value) : bytes(value) {}
  ~__CFUUID() override;
  CFUUIDBytes bytes;
};
#endif

#endif
