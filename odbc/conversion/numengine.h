// The numeric conversion engine: values between the numeric internal
// formats, between numbers and their text forms, and between numbers and
// dates, times and timestamps (a date counts as its Julian day number). Also
// the pieces the conversion engines share: the view of a text value, the
// truncation modes and their reporting, the range rule, the locked ecvt and
// the powers of ten of SQL_NUMERIC_STRUCT magnitudes.
//
// Numbers are read and written in the C locale whatever the host application
// set: text is stepped unit by unit and any character outside ASCII is an
// invalid character.
#ifndef TARNW_ODBC_CONVERSION_NUMENGINE_H
#define TARNW_ODBC_CONVERSION_NUMENGINE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "foundation/volock.h"
#include "odbc/conversion/convtypes.h"

// How the engines report lost fraction digits, seconds or fields.
enum TruncationMode : uint16_t {
  TruncSilent = 0,     // nothing; a text that did not fit reports its full length
  TruncWarn = 1,       // warning 14
  TruncInputRules = 2  // ODBC 2: warning 14; ODBC 3: error 32 from the application, else 34
};

// At most this many significant digits are read from a number's text.
constexpr uint32_t kMaxTextDigits = 79;
// At most this many digits a value carries through the engine (a packed
// decimal's, the longest): room for a format 12 result's digits.
constexpr uint32_t kMaxNumberDigits = 512;

// Bytes of one character of a text format: 1 and 22 one byte, 21 and 23 one
// 16-bit unit, 19 one unit of the application's wide characters; 0 for the
// formats that are not text.
uint32_t textUnitSize(InternalType format);

// A text value as a row of units of 1, 2 or 4 bytes.
struct ConvText {
  const void *data;
  uint32_t units;     // length in units
  uint32_t unitSize;  // 1, 2 or 4

  // The unit at i as a character code; 0 past the end.
  uint32_t at(uint32_t i) const;
  // ASCII white space (blank, tab, line feed, vertical tab, form feed, return).
  bool blankAt(uint32_t i) const;
  // Narrows the view to its run without leading and trailing white space.
  void trim();
};

// A text source of `bytes` bytes in a text format.
ConvText makeConvText(InternalType format, const void *source, uint32_t bytes);

// Writes characters as units of a text format; never more than `capacity`.
struct ConvTextWriter {
  void *target;
  uint32_t unitSize;
  uint32_t capacity;  // in characters
  uint32_t written = 0;

  void put(char c);
  void put(const char *text, uint32_t count);
  uint32_t bytes() const { return written * unitSize; }
};

// The target side of one engine call and the rules of its flag word.
struct ConvJob {
  InternalType target;
  void *out;
  uint32_t *outLength;  // may be null
  uint32_t maximum;
  int16_t scale;
  uint16_t mode;   // TruncationMode
  uint16_t flags;  // ConversionFlag bits

  bool odbc2() const { return (flags & ConvFlagOdbc2) != 0; }
  bool odbc3() const { return (flags & ConvFlagOdbc3) != 0; }
  bool fromApplication() const { return (flags & ConvFlagFromApplication) != 0; }
  bool towardsApplication() const { return (flags & ConvFlagToApplication) != 0; }
  bool odbc3Input() const { return odbc3() && fromApplication(); }

  // Posts error `number` and gives 1.
  int fail(uint16_t number) const { return failConversion(number); }
  void setLength(uint32_t bytes) const {
    if (outLength != nullptr) *outLength = bytes;
  }
  // Writes a fixed-size value and its length; 0.
  template <class T>
  int store(const T &value) const {
    memcpy(out, &value, sizeof value);
    setLength((uint32_t)sizeof value);
    return 0;
  }
};

// Range failure of a value: 32 for an ODBC 3 application's text input,
// otherwise 34.
uint16_t rangeErrorNumber(bool textSource, uint16_t flags);

// Reports a loss by the truncation mode; 1 when the mode turns it into an
// error (posted), else 0.
int reportTruncation(uint16_t mode, uint16_t flags);

// Converts the source value into the target format. maximum: characters of a
// text target given in bytes (for 19 and 21 the units are maximum / unit size
// characters), the precision of targets 11 and 12; scale: digits after the
// point of targets 11 and 12, the fraction digits to which exact values are
// padded in text targets. *outLength (when given) receives the bytes written
// (text without terminator; under TruncSilent the full length the text
// needed). A target 12 must have its approximate field set by the caller
// and room for the header and the value's digits (at most the precision when
// the field is 0). 0, or 1 after posting an error.
int BaseConvertNum(InternalType sourceFormat, const void *source, uint32_t sourceLength,
                   InternalType targetFormat, void *target, uint32_t *outLength, uint32_t maximum,
                   int16_t scale, uint16_t truncationMode, uint16_t flags);

// 10^0 to 10^38, each as the 16 bytes of its little-endian magnitude, one
// byte a word.
constexpr uint32_t kNumericGridPowers = 39;
constexpr uint32_t kNumericMagnitudeBytes = 16;
extern const uint32_t (&NumericConversionGrid)[kNumericGridPowers][kNumericMagnitudeBytes];

// Decimal text of a 16-byte little-endian magnitude, without leading zeros
// (at most 39 digits and a NUL; zero is "0"). Returns 0.
int BaseConvertHexHugeToNumString(const uint8_t *magnitude, char *text);
// The 16-byte little-endian magnitude of `count` decimal digits. 0, or 1 with
// error 34 when the value passes 2^128 - 1 (more than 39 digits) and 41 at a
// character that is not a digit.
int BaseConvertNumStringToHexHuge(const char *digits, uint32_t count, uint8_t *magnitude);

// Skips leading white space and reads decimal digits into *value; the
// position behind them, or null when there is no digit or the value passes
// 4294967295.
const char *getNumFromString(const char *text, uint32_t *value);

// Serialises every use of the C library's ecvt, which answers in static
// storage. Built on first use; not recursive.
VoCriticalSection &ECVT_R_LOCK();

namespace tarnw {
// ecvt under ECVT_R_LOCK, its digits copied into buffer (always terminated,
// cut to size); returns buffer. Not the C library's ecvt_r.
char *ecvt_r(double value, int digits, int *decimalPoint, int *sign, char *buffer, size_t size);
}  // namespace tarnw

#endif
