// Code-page conversion on ICU converters: code page, UTF-16 and UTF-8 in
// every direction, the helpers around them, and the mapping of ICU statuses
// into conversion codes and of those codes into diagnostics.
#ifndef TARNW_FOUNDATION_ICUSUPPT_H
#define TARNW_FOUNDATION_ICUSUPPT_H

#include <stddef.h>
#include <stdint.h>
#include <unicode/ucnv.h>
#include <unicode/utypes.h>
#include <wchar.h>

#include "messages/oxtwl20i_mo_ids.h"

// Result of the conversion functions.
enum VoConvertReturn : int32_t {
  VoConvertOK = 0,
  VoConvertTruncated = 1,
  VoConvertIllegalChar = 2,
  VoConvertUnused = 3,  // never produced
  VoConvertFailed = 4,
  VoConvertBadTable = 5,
  VoConvertNoData = 6
};

// The messages of the conversion diagnostics (MSG_CONV_*) are named in
// messages/oxtwl20i_mo_ids.h.

// A source length meaning "terminated by a zero unit (or NUL byte)".
enum { OX_TERMINATED = -3 };

VoConvertReturn mapICUreturn(UErrorCode status);
int32_t setConversionReturnLength(VoConvertReturn code, int32_t length);
int checkOXreturn(VoConvertReturn code);
int checkICUreturn(UErrorCode status);

// Streaming forms: written/consumed count target/source units.
VoConvertReturn oxAnsiToUCS2(uint16_t *target, int32_t capacity, const char *source,
                             int32_t sourceLength, int32_t *written, int32_t *consumed,
                             UConverter *converter, int swap);
VoConvertReturn oxUCS2ToAnsi(char *target, int32_t capacity, uint16_t *source, int32_t sourceLength,
                             int32_t *written, int32_t *consumed, UConverter *converter, int swap);
VoConvertReturn oxAnsiToUTF8(char *target, int32_t capacity, const char *source,
                             int32_t sourceLength, int32_t *written, int32_t *consumed,
                             UConverter *sourceConverter, UConverter *utf8Converter);
VoConvertReturn oxUTF8ToAnsi(char *target, int32_t capacity, const char *source,
                             int32_t sourceLength, int32_t *written, int32_t *consumed,
                             UConverter *targetConverter, UConverter *utf8Converter);
VoConvertReturn oxCpgToCpg(char *target, int32_t capacity, const char *source, int32_t sourceLength,
                           int32_t *written, int32_t *consumed, UConverter *sourceConverter,
                           UConverter *targetConverter);

// Whole forms: needed is the length of the whole conversion.
VoConvertReturn oxAnsiToUCS2(uint16_t *target, int32_t capacity, const char *source,
                             int32_t sourceLength, int32_t *needed, UConverter *converter,
                             int swap);
VoConvertReturn oxUCS2ToAnsi(char *target, int32_t capacity, uint16_t *source, int32_t sourceLength,
                             int32_t *needed, UConverter *converter, int swap);
VoConvertReturn oxAnsiToUTF8(char *target, int32_t capacity, const char *source,
                             int32_t sourceLength, int32_t *needed, UConverter *sourceConverter,
                             UConverter *utf8Converter);
VoConvertReturn oxUTF8ToAnsi(char *target, int32_t capacity, const char *source,
                             int32_t sourceLength, int32_t *needed, UConverter *targetConverter,
                             UConverter *utf8Converter);
VoConvertReturn oxCpgToCpg(char *target, int32_t capacity, const char *source, int32_t sourceLength,
                           int32_t *needed, UConverter *sourceConverter,
                           UConverter *targetConverter);

VoConvertReturn oxUTF16ToUTF8(char *target, int32_t capacity, uint16_t *source,
                              int32_t sourceLength, int32_t *length, int swap);
VoConvertReturn oxUTF16ToUTF8ReqLen(char *target, int32_t capacity, uint16_t *source,
                                    int32_t sourceLength, int32_t *needed, int swap);
VoConvertReturn oxUTF8ToUTF16(uint16_t *target, int32_t capacity, const char *source,
                              int32_t sourceLength, int32_t *length, int swap);
VoConvertReturn oxUTF8ToUTF16ReqLen(uint16_t *target, int32_t capacity, const char *source,
                                    int32_t sourceLength, int32_t *needed, int swap);

// Converters by IANA number: the canonical name's converter; ICU's default
// converter for 0 and for numbers without a record.
UConverter *oxOpenConverter(int32_t ianaNumber, UErrorCode *status);
int32_t oxMaxCharSize(const UConverter *converter);
int32_t oxMaxCharSize(int32_t ianaNumber);
int VerifyCodePage(int32_t ianaNumber);

uint32_t oxUCS2Len(const uint16_t *text);
uint32_t oxUnicodeLen(const wchar_t *text);
uint32_t oxAsciiLenOfUnicodeStr(const wchar_t *text, uint32_t length);
uint32_t oxAsciiLenOfUnicodeStr(const void *any, const wchar_t *text, uint32_t length);
uint32_t oxAsciiLenOfUnicodeStr(const wchar_t *text);
uint32_t oxAsciiLenOfUnicodeStr(const void *any, const wchar_t *text);
wchar_t *oxUnicodeDup(const wchar_t *text);
uint32_t oxUnicodeCopy(wchar_t *target, const wchar_t *text);
void oxUCS2Swap(uint16_t *target, const uint16_t *source, uint32_t count);

uint32_t UTF16CharFromUTF8Char(uint32_t codePoint);
uint32_t UTF8CharFromUTF16Char(uint32_t codePoint);
char *oxAppendUTF8(char *buffer, uint32_t codePoint);
// Upper-cases in place and gives the text's new length: a character keeps
// its form when its upper case would need more bytes.
int32_t oxUTF8Upper(char *text);
int32_t oxUTF8Upper(char *text, int32_t length);

#endif
