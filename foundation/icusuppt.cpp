/*
 * Converts text between code pages, UTF-16 and UTF-8 with ICU and reduces ICU's status to a
 * VoConvertReturn, which checkOXreturn can turn into a posted diagnostic. The streaming forms fill
 * the target and report units written and consumed; the whole forms keep room for a terminator and
 * report the length needed, even past the target's end. Code page conversions go through UTF-16,
 * either in pivot-sized pieces or one character at a time. The caller supplies the converters, and
 * their state is reset at the start of a conversion, so one converter must not serve two
 * conversions at once.
 */
#include "foundation/icusuppt.h"

#include <string.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "foundation/ramalloc.h"
#include "foundation/ucnvapcp.h"
#include "foundation/voerror.h"

// ---------------------------------------------------------------- codes

VoConvertReturn mapICUreturn(UErrorCode status) {
  // Matches exact values, so an ICU warning without a case of its own lands in default and becomes
  // VoConvertFailed; mapConversion filters those out before calling here.
  switch (status) {
    case U_ZERO_ERROR: return VoConvertOK;
    case U_FILE_ACCESS_ERROR: return VoConvertNoData;
    case U_ILLEGAL_CHAR_FOUND: return VoConvertIllegalChar;
    case U_INVALID_TABLE_FORMAT:
    case U_INVALID_TABLE_FILE: return VoConvertBadTable;
    case U_BUFFER_OVERFLOW_ERROR:
    case U_STRING_NOT_TERMINATED_WARNING: return VoConvertTruncated;
    default: return VoConvertFailed;
  }
}

// The code of a conversion's status: ICU's warnings other than "not
// terminated" describe a good result.
static VoConvertReturn mapConversion(UErrorCode status) {
  // Has to come before the U_SUCCESS test: ICU counts its warnings as success, so a text that
  // filled the target without a terminator would otherwise come out as VoConvertOK.
  if (status == U_STRING_NOT_TERMINATED_WARNING) return VoConvertTruncated;
  if (U_SUCCESS(status)) return VoConvertOK;
  return mapICUreturn(status);
}

// Gives the length for codes from VoConvertOK to VoConvertUnused and 0 for the rest. The result
// depends on the order of the enum's values.
int32_t setConversionReturnLength(VoConvertReturn code, int32_t length) {
  return code >= VoConvertOK && code <= VoConvertUnused ? length : 0;
}

// Posts the diagnostic and writes its SQLSTATE and class; the shared static
// diagnostics stay untouched.
static int postConversion(uint16_t number, bool warning, const char *sqlState,
                          uint16_t classNumber) {
  VoError &e = warning ? addWarning(number) : addError(number);
  if (!e.isStatic()) {
    // Six bytes are the five SQLSTATE characters and their NUL, so sqlState must be a full
    // five-character literal.
    memcpy(e.sqlState, sqlState, 6);
    e.classNumber = classNumber;
  }
  // The result depends on severity alone: a caller goes on after a warning (0) and stops after an
  // error (1), even when the diagnostic was a static one left unwritten.
  return warning ? 0 : 1;
}

// Success posts nothing. Truncation and illegal characters are warnings and return 0 like success;
// the other codes post an error and return 1.
int checkOXreturn(VoConvertReturn code) {
  switch (code) {
    case VoConvertOK: return 0;
    case VoConvertTruncated: return postConversion(MSG_CONV_TRUNCATED, true, "01004", 4);
    case VoConvertIllegalChar: return postConversion(MSG_CONV_ILLEGAL, true, "01000", 2);
    case VoConvertBadTable: return postConversion(MSG_CONV_BAD_TABLE, false, "HY000", 60);
    case VoConvertNoData: return postConversion(MSG_CONV_NO_DATA, false, "HY000", 60);
    default: return postConversion(MSG_CONV_FAILED, false, "HY000", 60);
  }
}

// The same diagnostics keyed by the ICU status; "not terminated" has no row
// of its own here.
int checkICUreturn(UErrorCode status) {
  // Without this line mapICUreturn would make the status a truncation, which is a warning
  // returning 0; here it posts the failure error and returns 1.
  if (status == U_STRING_NOT_TERMINATED_WARNING) return checkOXreturn(VoConvertFailed);
  return checkOXreturn(mapICUreturn(status));
}

// True for the codes after which the target is terminated and swapped. It compares enum positions,
// so a value inserted before VoConvertIllegalChar would count as good too.
static bool goodCode(VoConvertReturn code) { return code <= VoConvertIllegalChar; }

// ---------------------------------------------------------------- streaming

VoConvertReturn oxAnsiToUCS2(uint16_t *target, int32_t capacity, const char *source,
                             int32_t sourceLength, int32_t *written, int32_t *consumed,
                             UConverter *converter, int swap) {
  if (target == nullptr || capacity <= 0 || source == nullptr || written == nullptr ||
      converter == nullptr || sourceLength < 0)
    return VoConvertFailed;
  UErrorCode status = U_ZERO_ERROR;
  // A converter reused after a call that ran out of room may still hold pending output; the reset
  // keeps it out of this text.
  ucnv_resetToUnicode(converter);
  UChar *t = (UChar *)target;
  const char *s = source;
  // The flush argument is true, so the source is taken as the whole text: an incomplete character
  // at its end is dealt with now and not held for a later call.
  ucnv_toUnicode(converter, &t, (UChar *)target + capacity, &s, source + sourceLength, nullptr,
                 true, &status);
  VoConvertReturn code = mapConversion(status);
  *written = (int32_t)(t - (UChar *)target);
  if (consumed) *consumed = (int32_t)(s - source);
  if (goodCode(code)) {
    // The text may use the whole capacity, and then no terminator is written; callers must go by
    // *written. The swap can leave the terminator out because zero reads the same in either byte
    // order.
    if (*written < capacity) target[*written] = 0;
    if (swap) oxUCS2Swap(target, target, (uint32_t)*written);
  }
  return code;
}

VoConvertReturn oxUCS2ToAnsi(char *target, int32_t capacity, uint16_t *source, int32_t sourceLength,
                             int32_t *written, int32_t *consumed, UConverter *converter, int swap) {
  if (target == nullptr || capacity <= 0 || source == nullptr || written == nullptr ||
      converter == nullptr || sourceLength < 0)
    return VoConvertFailed;
  // Swaps the caller's buffer in place and does not restore it. All sourceLength units are
  // swapped, including those past *consumed, so a second call on the remainder with swap set would
  // turn them back.
  if (swap) oxUCS2Swap(source, source, (uint32_t)sourceLength);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_resetFromUnicode(converter);
  char *t = target;
  const UChar *s = (const UChar *)source;
  ucnv_fromUnicode(converter, &t, target + capacity, &s, (const UChar *)source + sourceLength,
                   nullptr, true, &status);
  VoConvertReturn code = mapConversion(status);
  *written = (int32_t)(t - target);
  // Counts UTF-16 units, while *written counts bytes.
  if (consumed) *consumed = (int32_t)(s - (const UChar *)source);
  if (goodCode(code) && *written < capacity) target[*written] = '\0';
  return code;
}

// Writes up to `count` NUL bytes at t that fit before end.
static void terminate(char *t, const char *end, int count) {
  for (int i = 0; i < count && t + i < end; i++) t[i] = '\0';
}

// Code page to code page through a UTF-16 pivot on the stack; the UTF-8
// directions copy a leading ASCII run without the converters.
static VoConvertReturn pivotConvert(char *target, int32_t capacity, const char *source,
                                    int32_t sourceLength, int32_t *written, int32_t *consumed,
                                    UConverter *decoder, UConverter *encoder, bool asciiFirst,
                                    int terminators) {
  if (target == nullptr || capacity <= 0 || source == nullptr || written == nullptr ||
      decoder == nullptr || encoder == nullptr || sourceLength < 0)
    return VoConvertFailed;
  int32_t ascii = 0;
  // The shortcut rests on bytes below 0x80 meaning the same characters in both encodings.
  // oxCpgToCpg turns it off, since neither of its code pages has to be UTF-8.
  if (asciiFirst) {
    while (ascii < sourceLength && (unsigned char)source[ascii] < 0x80) ascii++;
    // All ASCII with a byte to spare for the terminator: neither converter is touched.
    if (ascii == sourceLength && ascii < capacity) {
      memcpy(target, source, (size_t)ascii);
      target[ascii] = '\0';
      *written = ascii;
      if (consumed) *consumed = ascii;
      return VoConvertOK;
    }
    // The ASCII run fills the target by itself. With capacity 8 and 10 leading ASCII bytes, 8 are
    // copied, 8 reported consumed, and no terminator is written. A source of exactly 8 ASCII bytes
    // also ends here as truncated, in line with ICU's "not terminated" status.
    if (ascii >= capacity) {
      memcpy(target, source, (size_t)capacity);
      *written = capacity;
      if (consumed) *consumed = capacity;
      return VoConvertTruncated;
    }
    // The run is shorter than the capacity here, so it fits and the converters start with at least
    // one free byte.
    memcpy(target, source, (size_t)ascii);
  }
  char *t = target + ascii;
  char *end = target + capacity;
  const char *s = source + ascii;
  const char *sourceEnd = source + sourceLength;
  ucnv_resetToUnicode(decoder);
  ucnv_resetFromUnicode(encoder);
  VoConvertReturn code = VoConvertOK;
  UChar pivot[2000];
  // Each pass decodes up to 2000 units and encodes them. A source giving 5000 units takes three
  // passes of 2000, 2000 and 1000; the first two end in overflow, and the decoder keeps its state
  // for the next pass.
  for (;;) {
    UChar *p = pivot;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(decoder, &p, pivot + 2000, &s, sourceEnd, nullptr, true, &status);
    bool more = status == U_BUFFER_OVERFLOW_ERROR;  // the pivot is full: not a failure
    if (!more && U_FAILURE(status)) {
      code = mapConversion(status);
      break;
    }
    const UChar *q = pivot;
    status = U_ZERO_ERROR;
    // Flushes on the last piece alone. A surrogate pair may be split between two pivots, and the
    // encoder must then hold the lead unit until the trail arrives.
    ucnv_fromUnicode(encoder, &t, end, &q, p, nullptr, !more, &status);
    // A full target also arrives here, as a buffer overflow, and ends the loop as
    // VoConvertTruncated.
    if (U_FAILURE(status)) {
      code = mapConversion(status);
      break;
    }
    if (!more) break;
  }
  *written = (int32_t)(t - target);
  if (consumed) *consumed = (int32_t)(s - source);
  if (goodCode(code)) terminate(t, end, terminators);
  return code;
}

VoConvertReturn oxAnsiToUTF8(char *target, int32_t capacity, const char *source,
                             int32_t sourceLength, int32_t *written, int32_t *consumed,
                             UConverter *sourceConverter, UConverter *utf8Converter) {
  return pivotConvert(target, capacity, source, sourceLength, written, consumed, sourceConverter,
                      utf8Converter, true, 1);
}

VoConvertReturn oxUTF8ToAnsi(char *target, int32_t capacity, const char *source,
                             int32_t sourceLength, int32_t *written, int32_t *consumed,
                             UConverter *targetConverter, UConverter *utf8Converter) {
  return pivotConvert(target, capacity, source, sourceLength, written, consumed, utf8Converter,
                      targetConverter, true, 1);
}

VoConvertReturn oxCpgToCpg(char *target, int32_t capacity, const char *source, int32_t sourceLength,
                           int32_t *written, int32_t *consumed, UConverter *sourceConverter,
                           UConverter *targetConverter) {
  // Two NUL bytes, because the target code page may use two-byte units and one zero byte would not
  // end such a text.
  return pivotConvert(target, capacity, source, sourceLength, written, consumed, sourceConverter,
                      targetConverter, false, 2);
}

// ---------------------------------------------------------------- whole

VoConvertReturn oxAnsiToUCS2(uint16_t *target, int32_t capacity, const char *source,
                             int32_t sourceLength, int32_t *needed, UConverter *converter,
                             int swap) {
  if (target == nullptr || capacity <= 0 || source == nullptr || needed == nullptr ||
      converter == nullptr || sourceLength < 0)
    return VoConvertFailed;
  // Clears the last two units so that the buffer ends in zero even when the conversion fails and
  // the code below writes no terminator.
  for (int32_t i = capacity >= 2 ? capacity - 2 : 0; i < capacity; i++) target[i] = 0;
  int32_t room = capacity - 1;
  UErrorCode status = U_ZERO_ERROR;
  // ICU returns the full length needed even when it exceeds room, and accepts a null target when
  // room is 0. With capacity 1 the call therefore just measures.
  int32_t n = ucnv_toUChars(converter, room ? (UChar *)target : nullptr, room, source, sourceLength,
                            &status);
  *needed = n;
  // The last unit was kept for the terminator.
  VoConvertReturn code =
      status == U_STRING_NOT_TERMINATED_WARNING ? VoConvertOK : mapConversion(status);
  if (goodCode(code)) {
    // n can exceed what was stored: with capacity 5 and 9 units needed, room and got are 4, the
    // zero goes to index 4 and *needed is 9.
    int32_t got = n < room ? n : room;
    target[got] = 0;
    if (swap) oxUCS2Swap(target, target, (uint32_t)got);
  }
  return code;
}

VoConvertReturn oxUCS2ToAnsi(char *target, int32_t capacity, uint16_t *source, int32_t sourceLength,
                             int32_t *needed, UConverter *converter, int swap) {
  if (target == nullptr || capacity <= 0 || source == nullptr || needed == nullptr ||
      converter == nullptr || sourceLength < 0)
    return VoConvertFailed;
  if (swap) oxUCS2Swap(source, source, (uint32_t)sourceLength);
  int32_t maxSize = ucnv_getMaxCharSize(converter);
  // Clears the tail by one character of the largest size. With capacity 10 and a maximum of 3,
  // bytes 7 to 9 become zero; the conversion gets 9 bytes, so byte 9 remains as the terminator of
  // a truncated text.
  for (int32_t i = capacity > maxSize ? capacity - maxSize : 0; i < capacity; i++) target[i] = '\0';
  int32_t room = capacity - 1;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(converter, room ? target : nullptr, room, (const UChar *)source,
                              sourceLength, &status);
  *needed = n;
  VoConvertReturn code =
      status == U_STRING_NOT_TERMINATED_WARNING ? VoConvertOK : mapConversion(status);
  // On truncation n is at least capacity, so the test also prevents a write past the target; the
  // cleared last byte ends the text then.
  if (goodCode(code) && n < capacity) target[n] = '\0';
  return code;
}

// Character by character, so that the length needed past the end of the
// target can be counted.
static VoConvertReturn charConvert(char *target, int32_t capacity, const char *source,
                                   int32_t sourceLength, int32_t *needed, UConverter *decoder,
                                   UConverter *encoder, bool stopAtNul, bool forCodePage) {
  if (target == nullptr || capacity <= 0 || source == nullptr || needed == nullptr ||
      decoder == nullptr || encoder == nullptr || sourceLength < 0)
    return VoConvertFailed;
  int32_t minSize = ucnv_getMinCharSize(encoder);
  // Keeps space for the terminator ahead of the text. For a UTF-16 target, whose smallest
  // character is 2 bytes, that is 2 bytes; the UTF-8 directions keep 1.
  int32_t reserve = forCodePage && minSize > 1 ? minSize : 1;
  int terminators = forCodePage && minSize > 1 ? 2 : 1;
  char *end = target + capacity;
  // If the target holds no more than the terminator, limit equals target: nothing is stored and
  // the whole text is counted.
  char *limit = capacity > reserve ? end - reserve : target;
  char *t = target;
  const char *s = source;
  const char *sourceEnd = source + sourceLength;
  bool counting = false;
  int64_t counted = 0;
  VoConvertReturn code = VoConvertOK;
  ucnv_resetToUnicode(decoder);
  ucnv_resetFromUnicode(encoder);
  while (s < sourceEnd) {
    // Here the source ends at its first NUL byte even if sourceLength goes further. Code page to
    // code page passes false, because UTF-16 text contains zero bytes inside ordinary characters.
    if (stopAtNul && *s == '\0') break;
    UErrorCode status = U_ZERO_ERROR;
    UChar32 c = ucnv_getNextUChar(decoder, &s, sourceEnd, &status);
    // The remaining bytes gave no character, which is the end of the text and not a failure.
    if (status == U_INDEX_OUTOFBOUNDS_ERROR) break;
    if (U_FAILURE(status)) {
      code = mapConversion(status);
      break;
    }
    UChar units[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, c);
    if (!counting) {
      char *before = t;
      const UChar *u = units;
      status = U_ZERO_ERROR;
      ucnv_fromUnicode(encoder, &t, limit, &u, units + n, nullptr, true, &status);
      // Overflow is the one failure that does not end the loop: it switches from storing to
      // counting.
      if (status != U_BUFFER_OVERFLOW_ERROR) {
        if (U_FAILURE(status)) {
          code = mapConversion(status);
          break;
        }
        continue;
      }
      // This character does not fit: end the text here and count the rest.
      t = before;
      // Drops the bytes the encoder still holds from the character that did not fit. Take capacity
      // 6 and "abcd" plus a three-byte UTF-8 character: limit is 5, so the last one overflows, t
      // returns to 4 and the NUL goes there. The character is encoded again into scratch, giving 4
      // + 3 = 7 needed.
      ucnv_resetFromUnicode(encoder);
      terminate(t, end, terminators);
      // Stays set for the rest of the text, so a later, shorter character is not stored after a
      // gap.
      counting = true;
    }
    char scratch[64];
    char *sp = scratch;
    const UChar *u = units;
    status = U_ZERO_ERROR;
    ucnv_fromUnicode(encoder, &sp, scratch + sizeof scratch, &u, units + n, nullptr, true, &status);
    if (U_FAILURE(status)) {
      code = mapConversion(status);
      break;
    }
    counted += sp - scratch;
  }
  // The terminator is not included. Summing in 64 bits lets a length beyond INT32_MAX be capped
  // and not wrap.
  int64_t total = (int64_t)(t - target) + counted;
  *needed = total > INT32_MAX ? INT32_MAX : (int32_t)total;
  if (!counting) terminate(t, end, terminators);
  // A conversion failure met while counting takes precedence over truncation; *needed then covers
  // the characters before it.
  if (code == VoConvertOK && counting) code = VoConvertTruncated;
  return code;
}

VoConvertReturn oxAnsiToUTF8(char *target, int32_t capacity, const char *source,
                             int32_t sourceLength, int32_t *needed, UConverter *sourceConverter,
                             UConverter *utf8Converter) {
  return charConvert(target, capacity, source, sourceLength, needed, sourceConverter, utf8Converter,
                     true, false);
}

VoConvertReturn oxUTF8ToAnsi(char *target, int32_t capacity, const char *source,
                             int32_t sourceLength, int32_t *needed, UConverter *targetConverter,
                             UConverter *utf8Converter) {
  return charConvert(target, capacity, source, sourceLength, needed, utf8Converter, targetConverter,
                     true, false);
}

VoConvertReturn oxCpgToCpg(char *target, int32_t capacity, const char *source, int32_t sourceLength,
                           int32_t *needed, UConverter *sourceConverter,
                           UConverter *targetConverter) {
  return charConvert(target, capacity, source, sourceLength, needed, sourceConverter,
                     targetConverter, false, true);
}

// ---------------------------------------------------------------- UTF-16 and UTF-8

VoConvertReturn oxUTF16ToUTF8(char *target, int32_t capacity, uint16_t *source,
                              int32_t sourceLength, int32_t *length, int swap) {
  if (target == nullptr || capacity <= 0 || source == nullptr || length == nullptr)
    return VoConvertFailed;
  // ICU uses -1 for NUL-terminated text. Other negative lengths are refused before the source is
  // swapped.
  int32_t n = sourceLength == OX_TERMINATED ? -1 : sourceLength;
  if (n < -1) return VoConvertFailed;
  // Measuring before the swap works because the zero unit is the same in both byte orders. The
  // caller's source stays swapped.
  if (swap) oxUCS2Swap(source, source, n < 0 ? oxUCS2Len(source) : (uint32_t)n);
  UErrorCode status = U_ZERO_ERROR;
  int32_t out = 0;
  u_strToUTF8(target, capacity, &out, (const UChar *)source, n, &status);
  *length = out;
  // No byte is set aside here: a 5-byte result in a 5-byte target is stored whole but reported as
  // truncated, with *length 5 and no terminator.
  VoConvertReturn code = mapConversion(status);
  if (goodCode(code) && out < capacity) target[out] = '\0';
  return code;
}

VoConvertReturn oxUTF8ToUTF16(uint16_t *target, int32_t capacity, const char *source,
                              int32_t sourceLength, int32_t *length, int swap) {
  if (target == nullptr || capacity <= 0 || source == nullptr || length == nullptr)
    return VoConvertFailed;
  int32_t n = sourceLength == OX_TERMINATED ? -1 : sourceLength;
  if (n < -1) return VoConvertFailed;
  UErrorCode status = U_ZERO_ERROR;
  int32_t out = 0;
  u_strFromUTF8((UChar *)target, capacity, &out, source, n, &status);
  *length = out;
  VoConvertReturn code = mapConversion(status);
  if (goodCode(code)) {
    // ICU reports the full length even on overflow, so the swap must be limited to the units the
    // target can hold.
    int32_t got = out < capacity ? out : capacity;
    if (out < capacity) target[out] = 0;
    if (swap) oxUCS2Swap(target, target, (uint32_t)got);
  }
  return code;
}

VoConvertReturn oxUTF16ToUTF8ReqLen(char *target, int32_t capacity, uint16_t *source,
                                    int32_t sourceLength, int32_t *needed, int swap) {
  if (target == nullptr || capacity <= 0 || source == nullptr || needed == nullptr)
    return VoConvertFailed;
  for (int32_t i = capacity > 4 ? capacity - 4 : 0; i < capacity; i++) target[i] = '\0';
  // This form takes -1 itself for NUL-terminated text. A smaller length is left unswapped, and ICU
  // rejects it, which gives VoConvertFailed.
  if (swap && sourceLength >= -1)
    oxUCS2Swap(source, source, sourceLength < 0 ? oxUCS2Len(source) : (uint32_t)sourceLength);
  UErrorCode status = U_ZERO_ERROR;
  int32_t out = 0;
  // The byte held back makes ICU's "not terminated" status harmless: a 5-byte result in a 6-byte
  // target fills room exactly, and the terminator goes to index 5.
  int32_t room = capacity - 1;
  u_strToUTF8(room ? target : nullptr, room, &out, (const UChar *)source, sourceLength, &status);
  *needed = out;
  VoConvertReturn code =
      status == U_STRING_NOT_TERMINATED_WARNING ? VoConvertOK : mapConversion(status);
  if (goodCode(code) && out < capacity) target[out] = '\0';
  return code;
}

VoConvertReturn oxUTF8ToUTF16ReqLen(uint16_t *target, int32_t capacity, const char *source,
                                    int32_t sourceLength, int32_t *needed, int swap) {
  if (target == nullptr || capacity <= 0 || source == nullptr || needed == nullptr)
    return VoConvertFailed;
  for (int32_t i = capacity > 2 ? capacity - 2 : 0; i < capacity; i++) target[i] = 0;
  UErrorCode status = U_ZERO_ERROR;
  int32_t out = 0;
  int32_t room = capacity - 1;
  u_strFromUTF8(room ? (UChar *)target : nullptr, room, &out, source, sourceLength, &status);
  *needed = out;
  VoConvertReturn code =
      status == U_STRING_NOT_TERMINATED_WARNING ? VoConvertOK : mapConversion(status);
  if (goodCode(code)) {
    // out may be larger than room, so the terminator and the swap use the clamped count; index
    // room is the last unit of the target.
    int32_t got = out < room ? out : room;
    target[got] = 0;
    if (swap) oxUCS2Swap(target, target, (uint32_t)got);
  }
  return code;
}

// ---------------------------------------------------------------- converters

UConverter *oxOpenConverter(int32_t ianaNumber, UErrorCode *status) {
  // Number 0 becomes a null name, which ucnv_open takes as ICU's default converter. The caller
  // must close the result, and *status must hold a success code on entry.
  const char *name = ianaNumber == 0 ? nullptr : ucnvIANAidToICUname(ianaNumber);
  return ucnv_open(name, status);
}

int32_t oxMaxCharSize(const UConverter *converter) {
  return converter ? (int32_t)ucnv_getMaxCharSize(converter) : 0;
}

// Opens and closes a converter on each call, so it costs far more than the overload taking an open
// one. Returns 0 when the converter can't be opened.
int32_t oxMaxCharSize(int32_t ianaNumber) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter *c = oxOpenConverter(ianaNumber, &status);
  if (c == nullptr || U_FAILURE(status)) {
    if (c) ucnv_close(c);
    return 0;
  }
  int32_t n = ucnv_getMaxCharSize(c);
  ucnv_close(c);
  return n;
}

// Tests by opening the converter and closing it again. Number 0 asks about the default converter.
int VerifyCodePage(int32_t ianaNumber) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter *c = oxOpenConverter(ianaNumber, &status);
  if (c) ucnv_close(c);
  return c != nullptr && U_SUCCESS(status) ? 1 : 0;
}

// ---------------------------------------------------------------- helpers

uint32_t oxUCS2Len(const uint16_t *text) {
  uint32_t n = 0;
  if (text)
    while (text[n] != 0) n++;
  return n;
}

uint32_t oxUnicodeLen(const wchar_t *text) {
  uint32_t n = 0;
  if (text)
    while (text[n] != 0) n++;
  return n;
}

// This and the next three overloads count one byte for each wide character; the unnamed parameters
// have no effect.
uint32_t oxAsciiLenOfUnicodeStr(const wchar_t *, uint32_t length) { return length; }
uint32_t oxAsciiLenOfUnicodeStr(const void *, const wchar_t *, uint32_t length) { return length; }
uint32_t oxAsciiLenOfUnicodeStr(const wchar_t *text) { return oxUnicodeLen(text); }
uint32_t oxAsciiLenOfUnicodeStr(const void *, const wchar_t *text) { return oxUnicodeLen(text); }

// A null text still yields an allocated block of one element, so a null result means that the
// allocation failed. The element after the text is left as ramAllocZ delivers it.
wchar_t *oxUnicodeDup(const wchar_t *text) {
  uint32_t n = oxUnicodeLen(text);
  wchar_t *copy = (wchar_t *)ramAllocZ(((size_t)n + 1) * sizeof(wchar_t));
  if (copy != nullptr && n != 0) memcpy(copy, text, (size_t)n * sizeof(wchar_t));
  return copy;
}

// Copies the characters without the terminator and returns their count. The target's size is not
// known here, so the caller must provide the room.
uint32_t oxUnicodeCopy(wchar_t *target, const wchar_t *text) {
  uint32_t n = oxUnicodeLen(text);
  if (target == nullptr || n == 0) return 0;
  memcpy(target, text, (size_t)n * sizeof(wchar_t));
  return n;
}

// Target and source may be the same buffer, since each unit is read before it is written. 0x1234
// becomes 0x3412, and a second swap restores it.
void oxUCS2Swap(uint16_t *target, const uint16_t *source, uint32_t count) {
  if (target == nullptr || source == nullptr) return;
  for (uint32_t i = 0; i < count; i++) {
    uint16_t u = source[i];
    target[i] = (uint16_t)((u >> 8) | (u << 8));
  }
}

// Packs a surrogate pair into one word with the lead unit in the low half: U+1F600 gives
// 0xDE00D83D. Values above U+10FFFF give 0, the same as U+0000.
uint32_t UTF16CharFromUTF8Char(uint32_t cp) {
  if (cp <= 0xFFFF) return cp;
  if (cp > 0x10FFFF) return 0;
  return (uint32_t)U16_LEAD(cp) | ((uint32_t)U16_TRAIL(cp) << 16);
}

// UTF-8 bytes of the code point: their count, 0 above U+10FFFF.
static int utf8Bytes(uint32_t cp, unsigned char out[4]) {
  if (cp < 0x80) {
    out[0] = (unsigned char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = (unsigned char)(0xC0 | (cp >> 6));
    out[1] = (unsigned char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = (unsigned char)(0xE0 | (cp >> 12));
    out[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (unsigned char)(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp <= 0x10FFFF) {
    out[0] = (unsigned char)(0xF0 | (cp >> 18));
    out[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (unsigned char)(0x80 | (cp & 0x3F));
    return 4;
  }
  return 0;
}

// Packs the UTF-8 bytes with the first one lowest: U+20AC, bytes E2 82 AC, gives 0x00AC82E2. A
// value out of range has no bytes and gives 0.
uint32_t UTF8CharFromUTF16Char(uint32_t cp) {
  unsigned char b[4];
  int n = utf8Bytes(cp, b);
  uint32_t word = 0;
  for (int i = 0; i < n; i++) word |= (uint32_t)b[i] << (8 * i);
  return word;
}

// Needs up to four free bytes and writes no terminator. Returns the position after the character,
// so calls can be chained; a value above U+10FFFF returns buffer unchanged.
char *oxAppendUTF8(char *buffer, uint32_t cp) {
  unsigned char b[4];
  int n = utf8Bytes(cp, b);
  memcpy(buffer, b, (size_t)n);
  return buffer + n;
}

// Works in place with a read index r and a write index w. A character is never replaced by a
// longer one, so w cannot pass r and unread bytes are not overwritten. The result may be shorter
// than length, and bytes past it keep old contents.
int32_t oxUTF8Upper(char *text, int32_t length) {
  if (text == nullptr || length <= 0) return 0;
  unsigned char *p = (unsigned char *)text;
  int32_t r = 0, w = 0;
  while (r < length) {
    unsigned char b = p[r];
    int extra = b >= 0xC0 && b <= 0xDF   ? 1
                : b >= 0xE0 && b <= 0xEF ? 2
                : b >= 0xF0 && b <= 0xF4 ? 3
                                         : 0;
    // A sequence cut off by the end of the text is treated as a single byte, which keeps the reads
    // below within length.
    if (extra != 0 && r + extra >= length) extra = 0;
    // Clearing extra also ends the loop. The lead byte is then copied alone, and the bytes after
    // it are examined afresh.
    for (int i = 1; i <= extra; i++)
      if ((p[r + i] & 0xC0) != 0x80) extra = 0;
    int n = 1 + extra;
    uint32_t cp = b;
    if (extra == 1) cp = ((b & 0x1Fu) << 6) | (p[r + 1] & 0x3Fu);
    if (extra == 2) cp = ((b & 0x0Fu) << 12) | ((p[r + 1] & 0x3Fu) << 6) | (p[r + 2] & 0x3Fu);
    if (extra == 3)
      cp = ((b & 0x07u) << 18) | ((p[r + 1] & 0x3Fu) << 12) | ((p[r + 2] & 0x3Fu) << 6) |
           (p[r + 3] & 0x3Fu);
    unsigned char out[4];
    int m = 0;
    // u_toupper maps one code point to one code point, so a letter whose full upper case is two
    // letters stays as it is. A stray byte of 0x80 or above leaves m at 0 and is copied unchanged.
    if (b < 0x80 || extra != 0) m = utf8Bytes((uint32_t)u_toupper((UChar32)cp), out);
    // Dotless i (U+0131) shrinks from two bytes to the one byte of "I". U+0250 needs three bytes
    // in upper case instead of two, so it stays in lower case.
    if (m == 0 || m > n) {  // not a character, or its upper case is longer
      // Must be memmove: after an earlier character has shrunk, the two ranges can overlap.
      memmove(p + w, p + r, (size_t)n);
      m = n;
    } else {
      memcpy(p + w, out, (size_t)m);
    }
    w += m;
    r += n;
  }
  return w;
}

int32_t oxUTF8Upper(char *text) {
  if (text == nullptr) return 0;
  int32_t n = oxUTF8Upper(text, (int32_t)strlen(text));
  // The text may have become shorter, so the NUL has to move up to the new end.
  text[n] = '\0';
  return n;
}
