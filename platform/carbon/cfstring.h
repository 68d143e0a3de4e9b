// Core Foundation strings: immutable texts of UTF-16 units, made from C
// strings or characters and read back as C strings or characters.
#ifndef TARNW_PLATFORM_CARBON_CFSTRING_H
#define TARNW_PLATFORM_CARBON_CFSTRING_H

#include "platform/carbon/cfbase.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __CFString *CFStringRef;
typedef UInt32 CFStringEncoding;

// The encodings the stand-in converts: ASCII (7 bits), ISO Latin-1 and
// UTF-8. Mac Roman is read as Latin-1 for its ASCII half and refused above.
enum {
  kCFStringEncodingMacRoman = 0,
  kCFStringEncodingASCII = 0x0600,
  kCFStringEncodingISOLatin1 = 0x0201,
  kCFStringEncodingUTF8 = 0x08000100
};

typedef CFIndex CFComparisonResult;
enum { kCFCompareLessThan = -1, kCFCompareEqualTo = 0, kCFCompareGreaterThan = 1 };
typedef CFOptionFlags CFStringCompareFlags;
enum { kCFCompareCaseInsensitive = 1 };

// A new string from a NUL-terminated text in the encoding; null when the
// text is not valid in it.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char *text,
                                      CFStringEncoding encoding);
// A new string from numBytes bytes of text (no terminator needed).
CFStringRef CFStringCreateWithBytes(CFAllocatorRef allocator, const UInt8 *bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef allocator, const UniChar *chars,
                                         CFIndex numChars);
CFStringRef CFStringCreateCopy(CFAllocatorRef allocator, CFStringRef string);

// Length in UTF-16 units, and one unit.
CFIndex CFStringGetLength(CFStringRef string);
UniChar CFStringGetCharacterAtIndex(CFStringRef string, CFIndex index);
void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar *buffer);

// The whole text in the encoding with its NUL into bufferSize bytes; false
// (buffer holding an empty text when it has room) when it does not fit or a
// character has no form in the encoding.
Boolean CFStringGetCString(CFStringRef string, char *buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
// The most bytes length units can need in the encoding (no NUL counted).
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);

CFComparisonResult CFStringCompare(CFStringRef first, CFStringRef second,
                                   CFStringCompareFlags options);

// A string that is never freed, one per distinct text (ASCII or UTF-8).
CFStringRef __CFStringMakeConstantString(const char *text);
#define CFSTR(text) __CFStringMakeConstantString("" text "")

#ifdef __cplusplus
}

#include <string>

// The stand-in's string record.
struct __CFString : __CFType {
  std::u16string units;
};

// The text as UTF-8 (lone surrogates become U+FFFD); empty for null.
std::string carbonStringToUtf8(CFStringRef string);
#endif

#endif
