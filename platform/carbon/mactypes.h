// Scalar types, result codes and four-character codes of the Mac toolbox.
#ifndef TARNW_PLATFORM_CARBON_MACTYPES_H
#define TARNW_PLATFORM_CARBON_MACTYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef int64_t SInt64;
typedef uint64_t UInt64;
typedef unsigned char Boolean;
typedef int32_t OSStatus;
typedef int16_t OSErr;
typedef uint32_t FourCharCode;
typedef FourCharCode OSType;
typedef uint16_t UniChar;
typedef unsigned long UniCharCount;
typedef unsigned char Str255[256];
typedef const unsigned char *ConstStr255Param;
typedef unsigned char *StringPtr;
typedef unsigned char Str63[64];
typedef unsigned char Str31[32];
typedef unsigned long ByteCount;
typedef int16_t ScriptCode;
typedef uint32_t TextEncoding;

// A QuickDraw rectangle, top and left inclusive.
typedef struct Rect {
  SInt16 top;
  SInt16 left;
  SInt16 bottom;
  SInt16 right;
} Rect;

enum { noErr = 0 };

#ifdef __cplusplus
}

// 'abcd' as the toolbox writes it: the first character in the high byte.
constexpr FourCharCode macFourCharCode(const char (&text)[5]) {
  return (static_cast<FourCharCode>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<FourCharCode>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<FourCharCode>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<FourCharCode>(static_cast<unsigned char>(text[3]));
}
#endif

#endif
