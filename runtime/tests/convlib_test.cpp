/*
 * Tests the conversions between text, numbers, byte strings, UTF-8, date records and packed
 * decimals. The tests are largely tables: a row gives the input and the expected result code, and
 * outputs are filled beforehand with a marker so that an untouched target can be told from a
 * written one. Across the tables 0 is success, 13 a target that is too small, 16 a stored but
 * shortened result, 20 a value out of range and 21 a text or value that is not a number. Small
 * helpers build date records, era names and the floating-point cases that the locale test runs
 * again. Tests that arm an allocation failure switch it off again before they go on.
 */
#include "runtime/convlib.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/testenv.h"

namespace {

// Put into the output before a call. It is not the expected value of any successful row, so
// finding it afterwards means nothing was stored.
const int32_t kSentinel = 7777;

// ---------------------------------------------------------------------------
// Result texts

TEST(ConvErrorMessage, GivesTheTableRowOrEmptyTexts) {
  // Codes 1 to 25 have a row and return 1. Codes outside that range, such as 0, 26 and -1, return
  // 0 and still set both pointers, to empty texts and not to null.
  struct Case {
    int32_t code;
    int32_t result;
    const char *text;
    const char *tag;
  } cases[] = {
      {1, 1, "Illegal string representation of a byte stream", "[22005]"},
      {2, 1, "Illegal value for a day field", "[22008]"},
      {3, 1, "Illegal value for a month field", "[22008]"},
      {11, 1, "Illegal value for fractions of a second field base", "[S1000]"},
      {13, 1, "Target too small to contain data", "[22003]"},
      {16, 1, "Truncation", "[01004]"},
      {18, 1, "Memory allocation failed", "[S1001]"},
      {22, 1, "Round to zero", "[01004]"},
      {23, 1, "The date specified is out of program range for era calculation (< 8 Sep 1868)",
       "[S1000]"},
      {25, 1, "No valid SYEAR was specified", "[S1000]"},
      {0, 0, "", ""},
      {26, 0, "", ""},
      {-1, 0, "", ""},
  };
  for (const Case &c : cases) {
    const char *text = nullptr, *tag = nullptr;
    EXPECT_EQ(CONV_ErrorMessage(c.code, &text, &tag), c.result) << c.code;
    EXPECT_STREQ(text, c.text) << c.code;
    EXPECT_STREQ(tag, c.tag) << c.code;
  }
  for (int32_t code = 1; code <= 25; code++) {
    const char *text = nullptr, *tag = nullptr;
    ASSERT_EQ(CONV_ErrorMessage(code, &text, &tag), 1);
    EXPECT_NE(strlen(text), 0u) << code;
    // A tag is five characters within square brackets, so its length is 7 for every code.
    EXPECT_EQ(strlen(tag), 7u) << code;
  }
}

// ---------------------------------------------------------------------------
// Text to number

TEST(ConvIsNumber, AcceptsExactlyTheFlaggedForm) {
  // The rows show what the flags admit: 0x01 leading blanks, 0x02 trailing blanks, 0x04 a decimal
  // separator, 0x08 an exponent with E, and 0x40 next to 0x08 also an exponent with D. 0x10 and
  // 0x20 widen the blanks to tabs and newlines, so "\t42\n" passes with 0x33 but not with 0x03.
  // With 0x100 even "abc" is accepted here, although the conversions below still refuse it. One
  // blank may follow the E, two may not.
  struct Case {
    const char *text;
    int32_t flags;
    char sep;
    int32_t result;
  } cases[] = {
      {"42", 0, '.', 0},         {"-42", 0, '.', 0},
      {"- 42", 0, '.', 0},  // blanks after the sign are always allowed
      {" 42", 0, '.', 21},       {" 42", 0x01, '.', 0},
      {"42 ", 0, '.', 21},       {"42 ", 0x02, '.', 0},
      {"\t42\n", 0x03, '.', 21}, {"\t42\n", 0x33, '.', 0},
      {"", 0, '.', 21},          {"-", 0, '.', 21},
      {"4.5", 0, '.', 21},       {"4.5", 0x04, '.', 0},
      {"4,5", 0x04, '.', 21},    {"4,5", 0x04, ',', 0},
      {"4.", 0x04, '.', 0},      {".5", 0x04, '.', 0},
      {".", 0x04, '.', 21},      {"1E3", 0, '.', 21},
      {"1E3", 0x08, '.', 0},     {"1e-3", 0x08, '.', 0},
      {"1E 3", 0x08, '.', 0},    {"1E  3", 0x08, '.', 21},
      {"1E", 0x08, '.', 21},     {"1D3", 0x08, '.', 21},
      {"1D3", 0x48, '.', 0},     {"1d+3", 0x48, '.', 0},
      {"1.5E3", 0x0C, '.', 0},   {"abc", 0x100, '.', 0},
      {"++1", 0, '.', 21},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CONV_IsNumber(c.text, c.flags, c.sep), c.result)
        << "'" << c.text << "' flags " << c.flags;
  EXPECT_EQ(CONV_IsNumber(nullptr, 0, '.'), 21);
}

// A fraction is cut toward zero and reported with 16 while the value is still stored: "-1.50"
// gives -1. Results 20 and 21 store nothing. The range is compared before the fraction is cut, so
// "2147483647.5E0" is refused although its integer part would fit. "1E-400" is too small for a
// double and ends as 0 with 16. With flag 0x100 the leading number is used and the rest ignored,
// as in "12abc".
TEST(ConvStringToInt32, ReadsIntegersAndReportsEveryFailure) {
  struct Case {
    const char *text;
    int32_t flags;
    char sep;
    int32_t result;
    int32_t value;  // kSentinel: left untouched
  } cases[] = {
      {"42", 0, '.', 0, 42},
      {"-0", 0, '.', 0, 0},
      {"+7", 0, '.', 0, 7},
      {"7.5", 0, '.', 21, kSentinel},
      {"1E3", 0, '.', 21, kSentinel},
      {"7 ", 0, '.', 21, kSentinel},
      {"2147483647", 0, '.', 0, 2147483647},
      {"-2147483648", 0, '.', 0, INT32_MIN},
      {"2147483648", 0, '.', 20, kSentinel},
      {"-2147483649", 0, '.', 20, kSentinel},
      {"99999999999999999999999", 0, '.', 20, kSentinel},
      {"1.50", 0x0D, '.', 16, 1},
      {"1.00", 0x0D, '.', 0, 1},
      {"-1.50", 0x0D, '.', 16, -1},
      {".5", 0x0D, '.', 16, 0},
      {"1,50", 0x0D, ',', 16, 1},
      {"1E3", 0x0D, '.', 0, 1000},
      {"1E-400", 0x0D, '.', 16, 0},
      {"1E400", 0x0D, '.', 20, kSentinel},
      {"2.5E0", 0x0D, '.', 16, 2},
      {"-2.5E0", 0x0D, '.', 16, -2},
      {"2147483647.5E0", 0x0D, '.', 20, kSentinel},
      {"1D2", 0x4D, '.', 0, 100},
      {"  - 12  ", 0x03, '.', 0, -12},
      {"12abc", 0x100, '.', 0, 12},
      {"12.05xyz", 0x100, '.', 16, 12},
      {"abc", 0x100, '.', 21, kSentinel},
  };
  for (const Case &c : cases) {
    int32_t v = kSentinel;
    EXPECT_EQ(CONV_StringToInt32(&v, c.text, c.flags, c.sep), c.result) << "'" << c.text << "'";
    EXPECT_EQ(v, c.value) << "'" << c.text << "'";
  }
  // The text limit is 999 characters, sign included. At that length the number is read and found
  // too large (20); one character more and the length itself is refused (19).
  std::string longest(999, '1');
  longest[0] = '-';
  int32_t v = kSentinel;
  EXPECT_EQ(CONV_StringToInt32(&v, longest.c_str(), 0, '.'), 20);  // read, but too large
  longest += "1";
  EXPECT_EQ(CONV_StringToInt32(&v, longest.c_str(), 0, '.'), 19);
  EXPECT_EQ(v, kSentinel);
}

TEST(ConvStringToInteger, SmallerAndUnsignedTargetsCheckTheirRange) {
  uint32_t u = 5;
  EXPECT_EQ(CONV_StringToUInt32(&u, "-1", 0, '.'), 20);
  // Any minus sign is out of range for an unsigned target, even on zero, whereas the signed
  // conversion accepts "-0" as 0.
  EXPECT_EQ(CONV_StringToUInt32(&u, "-0", 0, '.'), 20);
  EXPECT_EQ(u, 5u);
  EXPECT_EQ(CONV_StringToUInt32(&u, "4294967295", 0, '.'), 0);
  EXPECT_EQ(u, 4294967295u);
  EXPECT_EQ(CONV_StringToUInt32(&u, "4294967296", 0, '.'), 20);
  EXPECT_EQ(CONV_StringToUInt32(&u, "4.5E9", 0x0D, '.'), 20);
  EXPECT_EQ(CONV_StringToUInt32(&u, "4.2E9", 0x0D, '.'), 0);
  EXPECT_EQ(u, 4200000000u);

  // The r fields are result codes and the v fields the stored values for the 16-bit and 8-bit
  // targets, where a u marks the unsigned one. For "128" the signed byte is refused with 20 and
  // keeps its initial 0, while the unsigned byte stores 128. "12.7" is cut to 12 with 16 in all
  // four.
  struct Case {
    const char *text;
    int32_t flags;
    int32_t r16, v16, ru16, vu16, r8, v8, ru8, vu8;
  } cases[] = {
      {"127", 0, 0, 127, 0, 127, 0, 127, 0, 127},     {"128", 0, 0, 128, 0, 128, 20, 0, 0, 128},
      {"-129", 0, 0, -129, 20, 0, 20, 0, 20, 0},      {"256", 0, 0, 256, 0, 256, 20, 0, 20, 0},
      {"65535", 0, 20, 0, 0, 65535, 20, 0, 20, 0},    {"-32768", 0, 0, -32768, 20, 0, 20, 0, 20, 0},
      {"12.7", 0x0D, 16, 12, 16, 12, 16, 12, 16, 12}, {"x", 0, 21, 0, 21, 0, 21, 0, 21, 0},
  };
  for (const Case &c : cases) {
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int8_t i8 = 0;
    uint8_t u8 = 0;
    EXPECT_EQ(CONV_StringToInt16(&i16, c.text, c.flags, '.'), c.r16) << c.text;
    EXPECT_EQ(i16, c.v16) << c.text;
    EXPECT_EQ(CONV_StringToUInt16(&u16, c.text, c.flags, '.'), c.ru16) << c.text;
    EXPECT_EQ(u16, c.vu16) << c.text;
    EXPECT_EQ(CONV_StringToInt8(&i8, c.text, c.flags, '.'), c.r8) << c.text;
    EXPECT_EQ(i8, c.v8) << c.text;
    EXPECT_EQ(CONV_StringToUInt8(&u8, c.text, c.flags, '.'), c.ru8) << c.text;
    EXPECT_EQ(u8, c.vu8) << c.text;
  }
}

// Comma separators, D exponents and blanks after the sign or the E have to be rewritten before the
// standard C number syntax can read the text. "2D-1" is read as 2E-1, which is 0.2. The two
// extremes differ: "1E400" is refused and stores nothing, but "1E-400" stores 0 and reports 22.
TEST(ConvStringToDouble, NormalisesTheTextAndReadsItInTheCLocale) {
  struct Case {
    const char *text;
    int32_t flags;
    char sep;
    int32_t result;
    double value;  // NAN: left untouched
  } cases[] = {
      {"1.5", 0x04, '.', 0, 1.5},       {"1,5", 0x04, ',', 0, 1.5},
      {"1.5", 0x04, ',', 21, NAN},      {"-1,25E2", 0x0C, ',', 0, -125},
      {"+2e3", 0x08, '.', 0, 2000},     {"2E 3", 0x08, '.', 0, 2000},
      {"2d3", 0x48, '.', 0, 2000},      {"2D-1", 0x48, '.', 0, 0.2},
      {" - 7", 0x01, '.', 0, -7},       {"1E400", 0x08, '.', 20, NAN},
      {"-1E400", 0x08, '.', 20, NAN},   {"1E-400", 0x08, '.', 22, 0},
      {"abc", 0, '.', 21, NAN},         {"abc", 0x100, '.', 21, NAN},
      {"3.25xyz", 0x100, '.', 0, 3.25},
  };
  for (const Case &c : cases) {
    double v = NAN;
    EXPECT_EQ(CONV_StringToDouble(&v, c.text, c.flags, c.sep), c.result) << c.text;
    // NAN never compares equal, not even to itself, so the untouched rows need isnan in place of a
    // comparison.
    if (isnan(c.value))
      EXPECT_TRUE(isnan(v)) << c.text;
    else
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
  }
  std::string tooLong(1000, '1');
  double v = 0;
  EXPECT_EQ(CONV_StringToDouble(&v, tooLong.c_str(), 0, '.'), 19);
  tooLong.pop_back();
  // 999 digits pass the length limit, but the number is near 1.1E998 and a double ends near
  // 1.8E308, so the result turns from 19 into 20.
  EXPECT_EQ(CONV_StringToDouble(&v, tooLong.c_str(), 0, '.'), 20);
}

TEST(ConvStringToFloat, RefusesMagnitudesAFloatCannotHold) {
  float f = 1;
  // This is the largest float written with eight digits. It must round to that float and not to
  // infinity.
  EXPECT_EQ(CONV_StringToFloat(&f, "3.4028234E38", 0x0C, '.'), 0);
  EXPECT_FALSE(isinf(f));
  EXPECT_EQ(CONV_StringToFloat(&f, "1E39", 0x0C, '.'), 20);
  // Below the stated bound, but rounding to float would give infinity.
  f = 1;
  EXPECT_EQ(CONV_StringToFloat(&f, "3.4028237E38", 0x0C, '.'), 20);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(CONV_StringToFloat(&f, "-0.25", 0x04, '.'), 0);
  EXPECT_EQ(f, -0.25f);
}

// ---------------------------------------------------------------------------
// Number to number

TEST(ConvDoubleToInteger, ComparesBoundsBeforeTruncating) {
  // Bounds are compared with the unrounded value. 32767.5 is above the int16 limit and gives 20,
  // though cutting it first would give 32767; uint16 has room and stores 32767 with 16. In the
  // same way -0.5 is refused by the unsigned targets but becomes 0 with 16 in the signed ones, and
  // -128.9 is refused by int8 only among the signed types.
  struct Case {
    double value;
    int32_t r32, v32;
    int32_t ru32;
    uint32_t vu32;
    int32_t r16, v16, ru16, vu16, r8, v8, ru8, vu8;
  } cases[] = {
      {32766.5, 16, 32766, 16, 32766, 16, 32766, 16, 32766, 20, 0, 20, 0},
      {32767.5, 16, 32767, 16, 32767, 20, 0, 16, 32767, 20, 0, 20, 0},
      {-32768.0, 0, -32768, 20, 0, 0, -32768, 20, 0, 20, 0, 20, 0},
      {-0.5, 16, 0, 20, 0, 16, 0, 20, 0, 16, 0, 20, 0},
      {255.0, 0, 255, 0, 255, 0, 255, 0, 255, 20, 0, 0, 255},
      {-128.9, 16, -128, 20, 0, 16, -128, 20, 0, 20, 0, 20, 0},
      {-128.0, 0, -128, 20, 0, 0, -128, 20, 0, 0, -128, 20, 0},
      {2147483647.5, 20, 0, 16, 2147483647u, 20, 0, 20, 0, 20, 0, 20, 0},
      {4294967295.0, 20, 0, 0, 4294967295u, 20, 0, 20, 0, 20, 0, 20, 0},
      {NAN, 21, 0, 21, 0, 21, 0, 21, 0, 21, 0, 21, 0},
      {INFINITY, 20, 0, 20, 0, 20, 0, 20, 0, 20, 0, 20, 0},
  };
  for (const Case &c : cases) {
    // The targets are renewed for every row, so the 0 expected beside a refusal is this initial
    // value and not one left by an earlier row.
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int8_t i8 = 0;
    uint8_t u8 = 0;
    EXPECT_EQ(CONV_DoubleToInt32(&i32, c.value), c.r32) << c.value;
    EXPECT_EQ(i32, c.v32) << c.value;
    EXPECT_EQ(CONV_DoubleToUInt32(&u32, c.value), c.ru32) << c.value;
    EXPECT_EQ(u32, c.vu32) << c.value;
    EXPECT_EQ(CONV_DoubleToInt16(&i16, c.value), c.r16) << c.value;
    EXPECT_EQ(i16, c.v16) << c.value;
    EXPECT_EQ(CONV_DoubleToUInt16(&u16, c.value), c.ru16) << c.value;
    EXPECT_EQ(u16, c.vu16) << c.value;
    EXPECT_EQ(CONV_DoubleToInt8(&i8, c.value), c.r8) << c.value;
    EXPECT_EQ(i8, c.v8) << c.value;
    EXPECT_EQ(CONV_DoubleToUInt8(&u8, c.value), c.ru8) << c.value;
    EXPECT_EQ(u8, c.vu8) << c.value;
  }
  float f = 0;
  EXPECT_EQ(CONV_DoubleToFloat(&f, 1e39), 20);
  EXPECT_EQ(CONV_DoubleToFloat(&f, -1e39), 20);
  EXPECT_EQ(CONV_DoubleToFloat(&f, 1.5), 0);
  EXPECT_EQ(f, 1.5f);
}

TEST(ConvIntegerToInteger, StoresOnlyValuesInTheTargetRange) {
  // The columns hold only result codes. The stored value follows from them: the source value on
  // success, or the preset 9 on refusal.
  struct Case {
    int64_t value;  // taken as int32 and, when not negative, as uint32
    int32_t ru32, r16, ru16, r8, ru8, r32;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 0},         {-1, 20, 0, 20, 0, 20, 0},       {127, 0, 0, 0, 0, 0, 0},
      {128, 0, 0, 0, 20, 0, 0},      {255, 0, 0, 0, 20, 0, 0},        {256, 0, 0, 0, 20, 20, 0},
      {-128, 20, 0, 20, 0, 20, 0},   {-129, 20, 0, 20, 20, 20, 0},    {32767, 0, 0, 0, 20, 20, 0},
      {32768, 0, 20, 0, 20, 20, 0},  {65535, 0, 20, 0, 20, 20, 0},    {65536, 0, 20, 20, 20, 20, 0},
      {70000, 0, 20, 20, 20, 20, 0}, {-32769, 20, 20, 20, 20, 20, 0},
  };
  for (const Case &c : cases) {
    int32_t v = (int32_t)c.value;
    uint32_t u32 = 9;
    int16_t i16 = 9;
    uint16_t u16 = 9;
    int8_t i8 = 9;
    uint8_t u8 = 9;
    EXPECT_EQ(CONV_Int32ToUInt32(&u32, v), c.ru32) << v;
    EXPECT_EQ(u32, c.ru32 ? 9u : (uint32_t)v) << v;
    EXPECT_EQ(CONV_Int32ToInt16(&i16, v), c.r16) << v;
    EXPECT_EQ(i16, c.r16 ? 9 : v) << v;
    EXPECT_EQ(CONV_Int32ToUInt16(&u16, v), c.ru16) << v;
    EXPECT_EQ(u16, c.ru16 ? 9 : v) << v;
    EXPECT_EQ(CONV_Int32ToInt8(&i8, v), c.r8) << v;
    EXPECT_EQ(i8, c.r8 ? 9 : v) << v;
    EXPECT_EQ(CONV_Int32ToUInt8(&u8, v), c.ru8) << v;
    EXPECT_EQ(u8, c.ru8 ? 9 : v) << v;
    // For a value that is not negative the target limits are the same from either source type, so
    // the same columns serve. Negative rows are left out, because cast to uint32 they would become
    // large positive numbers. The r32 column is used only here.
    if (v >= 0) {
      uint32_t uv = (uint32_t)v;
      int32_t i32 = 9;
      EXPECT_EQ(CONV_UInt32ToInt32(&i32, uv), c.r32) << v;
      EXPECT_EQ(CONV_UInt32ToInt16(&i16, uv), c.r16) << v;
      EXPECT_EQ(CONV_UInt32ToUInt16(&u16, uv), c.ru16) << v;
      EXPECT_EQ(CONV_UInt32ToInt8(&i8, uv), c.r8) << v;
      EXPECT_EQ(CONV_UInt32ToUInt8(&u8, uv), c.ru8) << v;
    }
  }
  int32_t i32 = 0;
  EXPECT_EQ(CONV_UInt32ToInt32(&i32, 70000u), 0);
  EXPECT_EQ(i32, 70000);
  i32 = 3;
  EXPECT_EQ(CONV_UInt32ToInt32(&i32, 2147483648u), 20);
  EXPECT_EQ(i32, 3);
  double d = 0;
  float f = 0;
  EXPECT_EQ(CONV_Int32ToDouble(&d, -5), 0);
  EXPECT_EQ(d, -5.0);
  EXPECT_EQ(CONV_Int32ToFloat(&f, -5), 0);
  EXPECT_EQ(f, -5.0f);
  // A double holds every 32-bit integer exactly, so the largest uint32 can be compared with ==. A
  // float has 24 bits of precision, which is why the float checks use small values.
  EXPECT_EQ(CONV_UInt32ToDouble(&d, 4294967295u), 0);
  EXPECT_EQ(d, 4294967295.0);
  EXPECT_EQ(CONV_UInt32ToFloat(&f, 16u), 0);
  EXPECT_EQ(f, 16.0f);
}

// ---------------------------------------------------------------------------
// Number to text

TEST(ConvIntegerToString, NeedsRoomForTheTerminator) {
  char buf[16];
  memset(buf, 'x', sizeof buf);
  // "-100000" has 7 characters and needs 8 bytes with the terminator. Unlike the fixed and
  // exponent forms of a double, an integer text is not shortened: one byte too few gives 13 and
  // the buffer stays as it was.
  EXPECT_EQ(CONV_Int32ToString(buf, -100000, 7), 13);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(CONV_Int32ToString(buf, -100000, 8), 0);
  EXPECT_STREQ(buf, "-100000");
  EXPECT_EQ(CONV_Int32ToString(buf, INT32_MIN, 16), 0);
  EXPECT_STREQ(buf, "-2147483648");
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(CONV_UInt32ToString(buf, 4294967295u, 10), 13);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(CONV_UInt32ToString(buf, 4294967295u, 11), 0);
  EXPECT_STREQ(buf, "4294967295");
  EXPECT_EQ(CONV_UInt32ToString(buf, 0, 0), 13);
}

// One call of CONV_DoubleToString. By the rows, style 1 is the exponent form, 2 the fixed form and
// 3 the shorter of the two. digits counts the places after the separator for styles 1 and 2 and
// the significant digits for style 3. length is the full text without terminator, even when the
// buffer gets less.
struct DoubleCase {
  double value;
  int32_t style, digits, size;
  char sep;
  int32_t result;
  const char *text;  // null: buffer untouched
  int32_t length;    // -1: not checked
};

// The buffer is larger than any size in the tables, so the size passed to the call, and not the
// array, is what limits the text. A null text in a row means the first byte must still be the
// marker.
void checkDoubleCases(const DoubleCase *cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const DoubleCase &c = cases[i];
    char buf[600];
    memset(buf, 'x', sizeof buf);
    int32_t length = -5;
    EXPECT_EQ(CONV_DoubleToString(buf, c.value, c.size, c.style, c.digits, c.sep, &length),
              c.result)
        << "case " << i;
    if (c.text)
      EXPECT_STREQ(buf, c.text) << "case " << i;
    else
      EXPECT_EQ(buf[0], 'x') << "case " << i;
    if (c.length >= 0) {
      EXPECT_EQ(length, c.length) << "case " << i;
    }
  }
}

TEST(ConvDoubleToString, FormatsEachStyleAndFitsTheBuffer) {
  // Only decimals may be lost. "1234.57" needs 8 bytes: with 7 it becomes "1234.5", with 6 the
  // separator would come last and is dropped too, and with 4 the integer part no longer fits, so
  // 13. In exponent form the mantissa is cut and the exponent kept, so "1,235E5" becomes "1,2E5"
  // in 6 bytes. Style 3 changes form when that helps: "123456" needs 7 bytes, so with 6 the
  // exponent form "1.23456E5", of length 9, is cut to "1.2E5".
  const DoubleCase cases[] = {
      // fixed
      {1234.5678, 2, 2, 20, '.', 0, "1234.57", 7},
      {1234.5678, 2, 2, 20, ',', 0, "1234,57", 7},
      {1234.5678, 2, 2, 7, '.', 16, "1234.5", 7},
      {1234.5678, 2, 2, 6, '.', 16, "1234", 7},
      {1234.5678, 2, 2, 4, '.', 13, nullptr, 7},
      {-0.5, 2, 3, 20, '.', 0, "-0.500", 6},
      {7.0, 2, 0, 20, '.', 0, "7", 1},
      // exponent
      {123456.0, 1, 3, 30, ',', 0, "1,235E5", 7},
      {123456.0, 1, 3, 6, ',', 16, "1,2E5", 7},
      {123456.0, 1, 3, 4, ',', 16, "1E5", 7},
      {123456.0, 1, 3, 3, ',', 13, nullptr, 7},
      {-123456.0, 1, 3, 4, '.', 13, nullptr, 8},
      {1.5e-300, 1, 1, 30, '.', 0, "1.5E-300", 8},
      {0.0, 1, 2, 30, '.', 0, "0.00E0", 6},
      // shortest
      {0.000123456, 3, 3, 30, '.', 0, "0.000123", 8},
      {123456.0, 3, 6, 30, '.', 0, "123456", 6},
      {123456.0, 3, 6, 6, '.', 16, "1.2E5", 9},
      {1e20, 3, 3, 30, ',', 0, "1E20", 4},
      {-2.5, 3, 3, 30, ',', 0, "-2,5", 4},
      // refused
      {1.0, 4, 2, 30, '.', 19, nullptr, -1},
      {1.0, 2, 101, 30, '.', 19, nullptr, -1},
      {1.0, 2, -1, 30, '.', 19, nullptr, -1},
      {1.0, 2, 2, 1, '.', 19, nullptr, -1},
      {INFINITY, 2, 2, 30, '.', 20, nullptr, -1},
      {NAN, 2, 2, 30, '.', 21, nullptr, -1},
  };
  checkDoubleCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(ConvDoubleToString, TheLargestFixedTextFits) {
  char buf[600];
  int32_t length = 0;
  ASSERT_EQ(CONV_DoubleToString(buf, 1e308, sizeof buf, 2, 100, '.', &length), 0);
  // 1e308 has 309 integer digits; the separator and 100 decimals follow, 410 characters in all.
  EXPECT_EQ(length, 309 + 1 + 100);
  EXPECT_EQ(strlen(buf), 410u);
  // The double nearest to 1e308 is not exactly that power of ten. The digits 10979 after the zeros
  // show that the exact stored value is printed, without padding zeros after 17 digits.
  EXPECT_EQ(strncmp(buf, "1000000000000000010979", 22), 0);
}

TEST(ConvFormatNumString, CleansAndCutsNumberTexts) {
  // Outer blanks, a plus sign and needless leading zeros are removed first, and length is that of
  // the cleaned text. "-12,345" is then cut like a number: 5 bytes leave room for "-12,", whose
  // separator is dropped, and 3 bytes cannot hold "-12", so 13. For "-,5" in 2 bytes a lone minus
  // would remain, and "0" is written in its place. A size of 1 is refused before length is set.
  struct Case {
    const char *number;
    int32_t size;
    char sep;
    int32_t result;
    const char *text;
    int32_t length;
  } cases[] = {
      {"  -  007.50 ", 20, '.', 0, "-7.50", 5},
      {"+0.5", 20, '.', 0, "0.5", 3},
      {"000", 20, '.', 0, "0", 1},
      {"00,25", 20, ',', 0, "0,25", 4},
      {"-12,345", 6, ',', 16, "-12,3", 7},
      {"-12,345", 5, ',', 16, "-12", 7},
      {"-12,345", 4, ',', 16, "-12", 7},
      {"-12,345", 3, ',', 13, nullptr, 7},
      {"-,5", 2, ',', 16, "0", 3},
      {"12", 1, '.', 13, nullptr, -1},
  };
  for (const Case &c : cases) {
    char buf[32];
    memset(buf, 'x', sizeof buf);
    int32_t length = -1;
    EXPECT_EQ(CONV_FormatNumString(buf, c.number, c.size, c.sep, &length), c.result)
        << c.number << " size " << c.size;
    if (c.text)
      EXPECT_STREQ(buf, c.text) << c.number << " size " << c.size;
    else
      EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(length, c.length) << c.number;
  }
  std::string tooLong(1000, '1');
  char buf[8];
  // A null length pointer is accepted when the caller does not need the length.
  EXPECT_EQ(CONV_FormatNumString(buf, tooLong.c_str(), sizeof buf, '.', nullptr), 13);
}

// ---------------------------------------------------------------------------
// Hexadecimal byte strings

TEST(ConvBinaryToString, WritesUpperCaseHexAndCutsWholeBytes) {
  const uint8_t bytes[] = {0x01, 0xAB, 0xF0};
  char buf[16];
  // Two bytes give four hexadecimal digits and a terminator, so 5 is the exact size. With 4 a
  // whole pair is left out, never half of one. With 1 only the terminator fits, which still counts
  // as truncation (16), while size 0 has no room even for that and gives 13.
  EXPECT_EQ(CONV_BinaryToString(buf, bytes, 5, 2), 0);
  EXPECT_STREQ(buf, "01AB");
  EXPECT_EQ(CONV_BinaryToString(buf, bytes, 4, 2), 16);
  EXPECT_STREQ(buf, "01");
  EXPECT_EQ(CONV_BinaryToString(buf, bytes, 1, 3), 16);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(CONV_BinaryToString(buf, bytes, 7, 3), 0);
  EXPECT_STREQ(buf, "01ABF0");
  buf[0] = 'x';
  EXPECT_EQ(CONV_BinaryToString(buf, bytes, 0, 2), 13);
  EXPECT_EQ(buf[0], 'x');
}

TEST(ConvBinaryToString, OverlappingInputIsCopiedFirst) {
  // Each byte grows to two characters, so writing "12" for the first byte would overwrite 0x34
  // before it was read. The input therefore has to be copied before the output starts.
  char buf[16] = {0x12, 0x34, (char)0xCD};
  EXPECT_EQ(CONV_BinaryToString(buf, (const uint8_t *)buf, sizeof buf, 3), 0);
  EXPECT_STREQ(buf, "1234CD");

  char again[16] = {0x12, 0x34};
  MMFLAT_Test_FailNext(1, 0);
  // The copy needs memory. When that fails the call must stop before its first write, so both
  // input bytes survive.
  EXPECT_EQ(CONV_BinaryToString(again, (const uint8_t *)again, sizeof again, 2), 18);
  MMFLAT_Test_FailNext(0, 0);
  EXPECT_EQ(again[0], 0x12);
  EXPECT_EQ(again[1], 0x34);
}

TEST(ConvStringToBinary, ReadsUpperCasePairsOnly) {
  // The size argument goes both ways: room on entry, bytes written on return. The whole text is
  // checked before anything is stored, so "01Ag" leaves the buffer and the size alone although its
  // first pair is good. A single digit left at the end is ignored without an error: "01A" gives
  // one byte and result 0.
  struct Case {
    const char *text;
    int32_t room;
    int32_t result;
    int32_t count;  // -1: size untouched
    const char *bytes;
  } cases[] = {
      {"01AB", 4, 0, 2, "\x01\xAB"}, {"01ab", 4, 1, -1, ""}, {"01AB", 1, 16, 1, "\x01"},
      {"01A", 4, 0, 1, "\x01"},      {"01Ag", 4, 1, -1, ""}, {"", 4, 0, 0, ""},
      {"FF", 0, 13, -1, ""},
  };
  for (const Case &c : cases) {
    uint8_t buf[8];
    memset(buf, 0x77, sizeof buf);
    int32_t size = c.room;
    EXPECT_EQ(CONV_StringToBinary(buf, c.text, &size), c.result) << c.text;
    if (c.count < 0) {
      EXPECT_EQ(size, c.room) << c.text;
      EXPECT_EQ(buf[0], 0x77) << c.text;
    } else {
      EXPECT_EQ(size, c.count) << c.text;
      EXPECT_EQ(memcmp(buf, c.bytes, (size_t)c.count), 0) << c.text;
      // The byte after the output keeps its marker, since binary output gets no terminator.
      EXPECT_EQ(buf[c.count], 0x77) << c.text;
    }
  }
}

TEST(ConvStringToBinary, OverlappingInputIsCopiedFirst) {
  char buf[16] = "0A1B2C3D";
  int32_t size = sizeof buf;
  EXPECT_EQ(CONV_StringToBinary((uint8_t *)buf, buf, &size), 0);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(memcmp(buf, "\x0A\x1B\x2C\x3D", 4), 0);

  char again[16] = "0A1B";
  size = sizeof again;
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(CONV_StringToBinary((uint8_t *)again, again, &size), 18);
  MMFLAT_Test_FailNext(0, 0);
  // After the failed copy both the text and the size are as they were passed in.
  EXPECT_STREQ(again, "0A1B");
  EXPECT_EQ(size, 16);
}

// ---------------------------------------------------------------------------
// Trimming and lengths

TEST(ConvTrim, RemovesTheFlaggedBlanks) {
  // The bits mean the same as for numbers: 0x01 and 0x02 choose the ends, 0x10 and 0x20 add tabs
  // and newlines to what counts as blank. With 0x03 the text "\t a b \t" does not change, because
  // a tab stands at each end and stops the trimming at once. Blanks between letters stay.
  struct Case {
    const char *text;
    int32_t flags;
    const char *result;
  } cases[] = {
      {"\t a b \t", 0x13, "a b"},
      {"\t a b \t", 0x03, "\t a b \t"},
      {"  a  ", 0x01, "a  "},
      {"  a  ", 0x02, "  a"},
      {"\na\n", 0x23, "a"},
      {"   ", 0x03, ""},
      {"", 0x13, ""},
  };
  for (const Case &c : cases) {
    char buf[32];
    // Trimming works in place, so the literal is first copied into a writable buffer.
    strcpy(buf, c.text);
    CONV_Trim(buf, c.flags);
    EXPECT_STREQ(buf, c.result) << "'" << c.text << "' " << c.flags;
  }
  char field[] = "ab   cd";
  // Only the first 5 characters, "ab   ", belong to the field. The terminator goes after its last
  // non-blank, which also cuts off the "cd" behind it.
  CONV_TrimWithStrlen(field, 5);
  EXPECT_STREQ(field, "ab");
  // Blanks are dropped from the end of the first 4 characters only; "xyz" lies beyond the given
  // length and is not looked at.
  EXPECT_EQ(CONV_GetTrimmedLength("ab  xyz", 4), 2);
  EXPECT_EQ(CONV_GetTrimmedLength("    ", 4), 0);
  EXPECT_EQ(CONV_GetTrimmedLength("abc", 0), 0);
  // The result is the smaller of the two counts and not a measured length: with 6 and 5 it is 5
  // although the text has 3 characters.
  EXPECT_EQ(CONV_GetTrimmedLengthUTF8Chars("abc", 3, 5), 3);
  EXPECT_EQ(CONV_GetTrimmedLengthUTF8Chars("abc", 6, 5), 5);
  EXPECT_EQ(CONV_GetTrimmedLengthUTF8Chars("abc", 0, 5), 0);
}

// ---------------------------------------------------------------------------
// UTF-8

TEST(ConvUTF8, EncodesEveryLength) {
  // The rows take the first and last value of the encoded lengths, where an error in a limit would
  // show. The range goes up to 0x7FFFFFFF with the old 5-byte and 6-byte forms, beyond the 4 bytes
  // that present-day UTF-8 allows.
  struct Case {
    uint32_t cp;
    const char *bytes;
    int32_t n;
  } cases[] = {
      {0x41, "\x41", 1},
      {0x7F, "\x7F", 1},
      {0x80, "\xC2\x80", 2},
      {0xE9, "\xC3\xA9", 2},
      {0x7FF, "\xDF\xBF", 2},
      {0x800, "\xE0\xA0\x80", 3},
      {0x20AC, "\xE2\x82\xAC", 3},
      {0xD800, "\xED\xA0\x80", 3},  // a lone surrogate is taken as it is
      {0xFFFF, "\xEF\xBF\xBF", 3},
      {0x10000, "\xF0\x90\x80\x80", 4},
      {0x1FFFFF, "\xF7\xBF\xBF\xBF", 4},
      {0x200000, "\xF8\x88\x80\x80\x80", 5},
      {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF", 5},
      {0x4000000, "\xFC\x84\x80\x80\x80\x80", 6},
      {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF", 6},
  };
  for (const Case &c : cases) {
    char buf[8];
    memset(buf, 'x', sizeof buf);
    int32_t written = 0;
    EXPECT_EQ(CONV_WCharToUTF8_BytesNeeded(c.cp), c.n) << std::hex << c.cp;
    EXPECT_EQ(CONV_WCharToUTF8(c.cp, buf, 6, &written), 0) << std::hex << c.cp;
    EXPECT_EQ(written, c.n);
    EXPECT_EQ(memcmp(buf, c.bytes, (size_t)c.n), 0) << std::hex << c.cp;
    EXPECT_EQ(buf[c.n], 'x');  // no NUL added
  }
  char buf[4] = {'x', 'x', 'x', 'x'};
  int32_t written = 0;
  EXPECT_EQ(CONV_WCharToUTF8(0x20AC, buf, 2, &written), 13);
  // When the room is too small, written reports the bytes that would be needed. For a value that
  // has no encoding it is 0.
  EXPECT_EQ(written, 3);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(CONV_WCharToUTF8(0x80000000u, buf, 4, &written), 19);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(buf[0], 'x');
}

TEST(ConvUTF8, ConvertsTextsUnitByUnit) {
  // Both arrays hold the same four characters. U+10348 is one unit in the 32-bit text and takes 4
  // bytes, so 1 + 2 + 3 + 4 = 10. In the 16-bit text it is the pair 0xD800, 0xDF48, and each half
  // is encoded alone in 3 bytes, so 1 + 2 + 3 + 3 + 3 = 12.
  const uint32_t wide[] = {0x61, 0xE9, 0x20AC, 0x10348, 0};
  const uint16_t narrow[] = {0x61, 0xE9, 0x20AC, 0xD800, 0xDF48, 0};
  char buf[32];
  int32_t written = -1;

  // The count is only an upper limit: the walk ends at the zero unit. A count of -1, used below,
  // sets no limit and relies on that zero.
  EXPECT_EQ(CONV_WCharStrToUTF8(wide, 100, buf, sizeof buf, &written), 0);
  EXPECT_EQ(written, 10);
  EXPECT_EQ(memcmp(buf, "a\xC3\xA9\xE2\x82\xAC\xF0\x90\x8D\x88", 10), 0);
  EXPECT_EQ(CONV_WCharStrToUTF8_BytesNeeded(wide, 100), 10);
  EXPECT_EQ(CONV_WCharStrToUTF8_BytesNeeded(wide, 2), 3);
  EXPECT_EQ(CONV_WCharStrToUTF8_BytesNeeded(wide, -1), 10);

  EXPECT_EQ(CONV_WCharStrToUTF8(wide, 2, buf, sizeof buf, &written), 0);
  EXPECT_EQ(written, 3);
  // The euro sign does not fit in the 2 bytes left: the walk ends there.
  EXPECT_EQ(CONV_WCharStrToUTF8(wide, 100, buf, 5, &written), 13);
  EXPECT_EQ(written, 3);

  // 16-bit units: surrogates are not combined.
  EXPECT_EQ(CONV_WChar16StrToUTF8(narrow, -1, buf, sizeof buf, &written), 0);
  EXPECT_EQ(written, 12);
  EXPECT_EQ(memcmp(buf, "a\xC3\xA9\xE2\x82\xAC\xED\xA0\x80\xED\xBD\x88", 12), 0);
  EXPECT_EQ(CONV_WChar16StrToUTF8(narrow, 1, buf, sizeof buf, &written), 0);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(CONV_WChar16StrToUTF8(narrow, 10, buf, 0, &written), 13);
  EXPECT_EQ(written, 0);
}

// ---------------------------------------------------------------------------
// The process locale does not change number texts.

using ConvCommaLocale = tarnw_test::CommaLocaleTest;

// Runs number conversions while the process uses a comma as decimal point. The standard functions
// follow the locale: strtod would stop at the point in "1.5" and return 1. The separator must
// therefore come from the argument alone, in both directions.
TEST_F(ConvCommaLocale, NumbersStayInTheCLocale) {
  // Without such a locale the checks would pass and prove nothing, so the test is skipped visibly.
  if (!useCommaLocale()) GTEST_SKIP() << "no comma-decimal locale available";
  double d = 0;
  EXPECT_EQ(CONV_StringToDouble(&d, "1.5", 0x04, '.'), 0);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(CONV_StringToDouble(&d, "2,25E1", 0x0C, ','), 0);
  EXPECT_EQ(d, 22.5);
  int32_t i = 0;
  EXPECT_EQ(CONV_StringToInt32(&i, "1.5E1", 0x0D, '.'), 0);
  EXPECT_EQ(i, 15);

  // The ';' row uses a separator that is neither the C locale's point nor the comma of the active
  // one, so it can only come from the argument.
  const DoubleCase cases[] = {
      {1.5, 2, 2, 30, '.', 0, "1.50", 4},
      {1.5, 1, 2, 30, '.', 0, "1.50E0", 6},
      {1.5, 3, 4, 30, '.', 0, "1.5", 3},
      {1.5, 2, 1, 30, ';', 0, "1;5", 3},
  };
  checkDoubleCases(cases, sizeof cases / sizeof cases[0]);
  // The caller's locale is untouched.
  EXPECT_STREQ(localeconv()->decimal_point, ",");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Dates and times

const int16_t NS = CONV_NOT_SET;

// Builds a record in which every field not given is marked as not set. The weekday is the last
// parameter, so rows that need only a date and a weekday pass NS for the time, fraction and
// precision. The era is always unset, as the conversions determine it themselves.
CONV_DateTime dateTime(int y, int mo, int d, int h = NS, int mi = NS, int s = NS,
                       int32_t fraction = NS, int precision = NS, int dow = NS) {
  CONV_DateTime r;
  r.day = (int16_t)d;
  r.month = (int16_t)mo;
  r.year = (int16_t)y;
  r.dayOfWeek = (int16_t)dow;
  r.second = (int16_t)s;
  r.minute = (int16_t)mi;
  r.hour = (int16_t)h;
  r.fraction = fraction;
  r.precision = (int16_t)precision;
  r.era = NS;
  return r;
}

// A names table with eras and the first-year name; day, month and marker
// entries left to the built-in texts.
struct EraNames {
  // All entries start as null, which selects the built-in text. The constructor then fills four
  // era names, oldest first, and the name for the first year of an era.
  const char *table[CONV_NAME_COUNT] = {};
  EraNames() {
    table[40] = "Meiji";
    table[41] = "Taisho";
    table[42] = "Showa";
    table[43] = "Heisei";
    table[44] = "Gannen";
  }
};

TEST(ConvDateTimeToString, FormatsFieldsByTheirFormat) {
  EraNames eras;
  // type is the kind of the last field handled and count the number of fields handled, a failing
  // one included. Pieces that are not a valid field, such as "%x", "%00D" and "%1234D", are copied
  // as plain text and not counted. A text cut for lack of room still ends properly: "%04Z" in 3
  // bytes gives "20" with 13, while a cut within the fraction gives 16. Hours 0 and 24 both print
  // as 12, the first with AM, the second with PM.
  struct Case {
    CONV_DateTime record;
    const char *format;
    bool withEras;
    int32_t size;
    int32_t result;
    const char *text;
    int32_t type, count;
  } cases[] = {
      {dateTime(2004, 3, 5, 14, 7, 9, 5, 3), "%04Z-%02M-%02D %02H:%02I:%02S.%-9.9F", false, 64, 0,
       "2004-03-05 14:07:09.005000000", 1, 7},
      {dateTime(2004, 3, 5, NS, NS, NS, NS, NS, 5), "%T, %D %V %Z", false, 64, 0,
       "Friday, 5 March 2004", 13, 4},
      {dateTime(2004, 3, 5), "%W", false, 64, 0, "MAR", 11, 1},
      {dateTime(2004, 3, 5, 14), "%P%Q", false, 64, 0, "2PM", 6, 2},
      {dateTime(2004, 3, 5, 0), "%P %Q", false, 64, 0, "12 AM", 6, 2},
      {dateTime(2004, 3, 5, 24), "%P %Q", false, 64, 0, "12 PM", 6, 2},
      {dateTime(2004, 3, 5, NS, NS, NS, NS, NS, 1), "[%5U][%-5U][%05D][%1V]", false, 64, 0,
       "[  Mon][Mon  ][00005][M]", 10, 4},
      {dateTime(2004, 3, 5), "%Y|%02Y|%%|%x|%0D|%00D|%1234D", false, 64, 0,
       "4|04|%|%x|5|%00D|%1234D", 0, 3},
      {dateTime(2004, 3, 5), "%04Z-%02M", false, 5, 13, "2004", 13, 1},
      {dateTime(2004, 3, 5), "%04Z-%02M", false, 6, 13, "2004-", 13, 1},
      {dateTime(2004, 3, 5), "%04Z", false, 3, 13, "20", 13, 1},
      {dateTime(2004, 3, 5), "%-6V!", false, 4, 13, "Mar", 10, 1},
      {dateTime(2004, 3, 5), "%6V!", false, 4, 13, " Ma", 10, 1},
      {dateTime(2004, 3, 5, 1, 2, 3, 123456, 6), "%S.%F", false, 6, 16, "3.123", 1, 2},
      // fraction without a precision: its digits, padded with blanks
      {dateTime(2004, 3, 5, 1, 2, 3, 5), "%-9.9F|", false, 64, 0, "5        |", 1, 1},
      // failing fields stop the output
      {dateTime(2004, 3, 32), "a%Db", false, 64, 2, "a", 0, 1},
      {dateTime(2004, 13, 5), "%M", false, 64, 3, "", 4, 1},
      {dateTime(NS, 3, 5), "x%Y", false, 64, 4, "x", 12, 1},
      {dateTime(2004, 3, 5, 25), "%H", false, 64, 8, "", 2, 1},
      {dateTime(2004, 3, 5, 12, 60), "%I", false, 64, 7, "", 3, 1},
      {dateTime(2004, 3, 5, 12, 0, 60), "%S", false, 64, 6, "", 7, 1},
      {dateTime(2004, 3, 5, -1), "%Q", false, 64, 8, "", 6, 1},
      {dateTime(2004, 3, 5), "%T", false, 64, 5, "", 8, 1},
      {dateTime(2004, 3, 5, 0, 0, 0, 1000, 3), "%F", false, 64, 10, "", 1, 1},
      {dateTime(2004, 3, 5, 0, 0, 0, 5, 10), "%F", false, 64, 11, "", 1, 1},
      // eras
      {dateTime(1989, 1, 8), "%E %J", true, 64, 0, "Heisei Gannen", 15, 2},
      {dateTime(1989, 1, 7), "%E %J", true, 64, 0, "Showa 64", 15, 2},
      {dateTime(1912, 7, 31), "%E%J", true, 64, 0, "TaishoGannen", 15, 2},
      {dateTime(1868, 9, 7), "%E", true, 64, 23, "", 14, 1},
      {dateTime(1989, 1, 8), "%E", false, 64, 24, "", 14, 1},
      {dateTime(1989, 2, 30), "%E", true, 64, 2, "", 14, 1},
      {dateTime(1990, 1, 8), "%J", true, 64, 0, "1990", 15, 1},
      {dateTime(1990, 1, 8), "%E %J", true, 64, 0, "Heisei 2", 15, 2},
      {dateTime(1, 1, 8), "%J", false, 64, 25, "", 15, 1},
  };
  for (const Case &c : cases) {
    // The call writes the era into the record, so each row works on a copy. The marker in type and
    // count shows whether they were set.
    CONV_DateTime r = c.record;
    char buf[64];
    memset(buf, 'x', sizeof buf);
    int32_t type = 99, count = 99;
    EXPECT_EQ(CONV_DateTimeToString(buf, &r, c.size, c.format, c.withEras ? eras.table : nullptr,
                                    &type, &count),
              c.result)
        << c.format;
    EXPECT_STREQ(buf, c.text) << c.format;
    EXPECT_EQ(type, c.type) << c.format;
    EXPECT_EQ(count, c.count) << c.format;
  }
}

TEST(ConvDateTimeToString, EraIsStoredInTheRecordAndNamesCanBeReplaced) {
  EraNames eras;
  CONV_DateTime r = dateTime(1989, 1, 7);
  r.era = 1;
  char buf[32];
  EXPECT_EQ(CONV_DateTimeToString(buf, &r, sizeof buf, "%D", eras.table, nullptr, nullptr), 0);
  EXPECT_EQ(r.era, NS);  // reset by every call
  EXPECT_EQ(CONV_DateTimeToString(buf, &r, sizeof buf, "%E", eras.table, nullptr, nullptr), 0);
  // The era is an index from 0 for the oldest name. 7 January 1989 is the last day of the third
  // era, hence 2; one day later the next era begins.
  EXPECT_EQ(r.era, 2);

  // Only two names are replaced. The month's full name and its abbreviation have separate entries,
  // so %V prints "maart" while %W keeps the built-in "MAR".
  const char *dutch[CONV_NAME_COUNT] = {};
  dutch[CONV_NAME_MONTH + 2] = "maart";
  dutch[CONV_NAME_PM] = "nm";
  r = dateTime(2004, 3, 5, 15);
  EXPECT_EQ(CONV_DateTimeToString(buf, &r, sizeof buf, "%V %W %Q", dutch, nullptr, nullptr), 0);
  EXPECT_STREQ(buf, "maart MAR nm");
}

TEST(ConvDateTimeToString, ARecordInsideTheBufferIsCopiedFirst) {
  // The record and the output share their first bytes. Without a copy, writing the year would
  // destroy fields that the later parts of the format still need.
  union {
    CONV_DateTime record;
    char text[64];
  } u;
  u.record = dateTime(2004, 3, 5, 14, 7, 9, 5, 3);
  EXPECT_EQ(
      CONV_DateTimeToString(u.text, &u.record, sizeof u.text,
                            "%04Z-%02M-%02D %02H:%02I:%02S.%-9.9F", nullptr, nullptr, nullptr),
      0);
  EXPECT_STREQ(u.text, "2004-03-05 14:07:09.005000000");
}

TEST(ConvODBCStrings, DirectFormsMatchTheFormattedOnes) {
  struct Case {
    CONV_DateTime record;
    const char *ts, *time, *date;
  } cases[] = {
      {dateTime(2004, 3, 5, 14, 7, 9, 5, 3), "2004-03-05 14:07:09.005000000", "14:07:09",
       "2004-03-05"},
      {dateTime(1, 12, 31, 0, 0, 0, 0, 9), "0001-12-31 00:00:00.000000000", "00:00:00",
       "0001-12-31"},
      {dateTime(1999, 1, 2, 23, 59, 58, 123456789, 9), "1999-01-02 23:59:58.123456789", "23:59:58",
       "1999-01-02"},
  };
  for (const Case &c : cases) {
    char direct[40], formatted[40];
    int32_t type = 99, count = 99;
    CONV_DateTime r = c.record;
    // The timestamp has 29 characters, so 30 bytes hold it whole. With 29 the last fraction digit
    // is lost, which is reported as 16.
    EXPECT_EQ(CONV_DateTimeToODBCTSString(direct, &r, 30, &type, &count), 0);
    EXPECT_STREQ(direct, c.ts);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(CONV_DateTimeToODBCTSString(formatted, &r, 29, &type, &count), 16);
    EXPECT_EQ(strncmp(formatted, c.ts, 28), 0);
    EXPECT_EQ(CONV_DateTimeToODBCTimeString(direct, &r, 9, &type, &count), 0);
    EXPECT_STREQ(direct, c.time);
    // "14:07:09" needs 9 bytes. Losing part of a second is not a mere truncation of decimals, so
    // the result is 13 and not 16; the date behaves alike with 10 bytes.
    EXPECT_EQ(CONV_DateTimeToODBCTimeString(formatted, &r, 8, &type, &count), 13);
    EXPECT_EQ(strncmp(formatted, c.time, 7), 0);
    EXPECT_EQ(CONV_DateTimeToODBCDateString(direct, &r, 11, &type, &count), 0);
    EXPECT_STREQ(direct, c.date);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(CONV_DateTimeToODBCDateString(formatted, &r, 10, &type, &count), 13);
    EXPECT_EQ(strlen(formatted), 9u);
    EXPECT_EQ(strncmp(formatted, c.date, 9), 0);
  }
  // A fraction without precision: nine digits, leading zeros kept.
  CONV_DateTime r = dateTime(2004, 3, 5, 1, 2, 3, 5);
  char buf[40];
  EXPECT_EQ(CONV_DateTimeToODBCTSString(buf, &r, sizeof buf, nullptr, nullptr), 0);
  EXPECT_STREQ(buf, "2004-03-05 01:02:03.000000005");
  // The formatted form checks its fields.
  r = dateTime(2004, 13, 5, 1, 2, 3, 5, 3);
  // "2004-" fits in 8 bytes, so the month is reached and its bad value reported (3) before the
  // room runs out.
  EXPECT_EQ(CONV_DateTimeToODBCDateString(buf, &r, 8, nullptr, nullptr), 3);
}

TEST(ConvCalcDateTimeLength, MeasuresTheLongestOutput) {
  // The length includes the terminator and assumes the longest value of each field: "Wednesday"
  // gives 9 + 1, and "%W %U %Q" gives 3 + 1 + 3 + 1 + 2 + 1 = 11. %E has no built-in names to
  // measure, so without a table it fails with 13 and length 0.
  struct Case {
    const char *format;
    int32_t result, length;
  } cases[] = {
      {"%04Z-%02M-%02D %02H:%02I:%02S.%-9.9F", 0, 30},
      {"%T", 0, 10},  // Wednesday
      {"%V", 0, 10},  // September
      {"%W %U %Q", 0, 11},
      {"%F", 0, 10},
      {"%E", 13, 0},
      {"%J", 0, 7},  // -32767
  };
  for (const Case &c : cases) {
    int32_t length = -1;
    EXPECT_EQ(CONV_CalcDateTimeLength(c.format, nullptr, &length), c.result) << c.format;
    EXPECT_EQ(length, c.length) << c.format;
  }
  const char *names[CONV_NAME_COUNT] = {};
  names[CONV_NAME_DAY + 3] = "Woensdagmiddag";
  int32_t length = 0;
  EXPECT_EQ(CONV_CalcDateTimeLength("%T", names, &length), 0);
  // The replaced name has 14 letters and is longer than the built-in day names that remain, so it
  // decides the length: 14 + 1.
  EXPECT_EQ(length, 15);
}

// The length is an upper bound for every year the record allows (five
// digits and a sign) and every value of the other fields.
TEST(ConvCalcDateTimeLength, BoundsEveryYear) {
  const char *formats[] = {
      "%D", "%F", "%H", "%I", "%M", "%P", "%Q",   "%S",     "%T",
      "%U", "%V", "%W", "%Y", "%Z", "%J", "%02Z", "%-9.9F", "%04Z-%02M-%02D %02H:%02I:%02S.%-9.9F"};
  const int years[] = {-32767, -1, 0, 9999, 32767};
  for (const char *format : formats) {
    int32_t length = 0;
    ASSERT_EQ(CONV_CalcDateTimeLength(format, nullptr, &length), 0) << format;
    for (int year : years) {
      for (int month : {1, 9, 12}) {
        // Picks values that print long: weekday 3 is Wednesday, month 9 September, and hour,
        // minute, second and fraction are at their maximum. Day 28 exists in every month, so no
        // combination is refused.
        CONV_DateTime r = dateTime(year, month, 28, 23, 59, 59, 999999999, 9, 3);
        char buf[200];
        ASSERT_EQ(CONV_DateTimeToString(buf, &r, sizeof buf, format, nullptr, nullptr, nullptr), 0)
            << format << " " << year;
        EXPECT_LE((int32_t)strlen(buf) + 1, length) << format << " " << year << ": " << buf;
      }
    }
  }
}

TEST(ConvCheckDateTime, ChecksOnlyTheSetFields) {
  // A field that is not set is skipped, and a date is judged by what is known: 29 February passes
  // without a year, but fails for 1900, which is divisible by 100 and not by 400. Hour 24 is
  // allowed only as exact midnight, so 24:00:01 gives 8. A fraction must stay below ten to the
  // power of its precision: with 3, 999 passes and 1000 gives 10. Without a precision nine digits
  // are the limit.
  struct Case {
    CONV_DateTime record;
    int32_t result;
  } cases[] = {
      {dateTime(NS, NS, NS), 0},
      {dateTime(2000, 2, 29), 0},
      {dateTime(1900, 2, 29), 2},
      {dateTime(NS, 2, 29), 0},
      {dateTime(2001, 2, 30), 2},
      {dateTime(2001, 4, 31), 2},
      {dateTime(2001, 5, 31), 0},
      {dateTime(2001, 5, 0), 2},
      {dateTime(2001, 0, 5), 3},
      {dateTime(NS, NS, NS, 24, 0, 1), 8},
      {dateTime(NS, NS, NS, 24, 0, 0), 0},
      {dateTime(NS, NS, NS, 24), 0},
      {dateTime(NS, NS, NS, 25), 8},
      {dateTime(NS, NS, NS, 1, 60), 7},
      {dateTime(NS, NS, NS, 1, 1, 60), 6},
      {dateTime(NS, NS, NS, 1, 1, 1, 5, 0), 11},
      {dateTime(NS, NS, NS, 1, 1, 1, 999, 3), 0},
      {dateTime(NS, NS, NS, 1, 1, 1, 1000, 3), 10},
      {dateTime(NS, NS, NS, 1, 1, 1, 1000000000), 10},
      {dateTime(NS, NS, NS, 1, 1, 1, -1), 10},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    EXPECT_EQ(CONV_CheckDateTime(&cases[i].record), cases[i].result) << "case " << i;
}

TEST(ConvGetDayOfWeek, ComputesTheWeekdayOfValidDates) {
  // Weekdays count from Sunday as 0: 1 January 1970, a Thursday, gives 4. Unlike in the plain
  // check, year, month and day must all be set here; a missing year gives 4 and a missing day 2.
  // On failure the weekday stays unset.
  struct Case {
    CONV_DateTime record;
    int32_t result;
    int dow;
  } cases[] = {
      {dateTime(1970, 1, 1), 0, 4},   {dateTime(2004, 3, 5), 0, 5},
      {dateTime(2000, 2, 29), 0, 2},  {dateTime(2026, 12, 17), 0, 4},
      {dateTime(1900, 2, 29), 2, NS}, {dateTime(2004, 13, 1), 3, NS},
      {dateTime(NS, 3, 5), 4, NS},    {dateTime(2004, 3, NS), 2, NS},
  };
  for (Case &c : cases) {
    EXPECT_EQ(CONV_GetDayOfWeek(&c.record), c.result) << c.record.year << "-" << c.record.month;
    EXPECT_EQ(c.record.dayOfWeek, c.dow) << c.record.year << "-" << c.record.month;
  }
}

TEST(ConvStringToDateTime, ScansTextsByTheFormat) {
  EraNames eras;
  // Result 14 means the text ended early, 15 that text was left over, 17 that it does not match
  // the format, and 12 that a field was given twice. Fields read before a failure stay in the
  // record. Some checks need the whole date and come last: "31 4" stores both numbers and then
  // gives 2. An era year is counted from the era's first year, so Showa 64 is 1926 + 63 = 1989. If
  // that falls outside the era, the result is 4 and the year read stays: 64.
  struct Case {
    const char *text, *format;
    bool withEras;
    int32_t result;
    int y, mo, d, h, mi, s;
    int32_t fraction;
    int32_t type;
  } cases[] = {
      {"2004-03-05", "%04Z-%02M-%02D", false, 0, 2004, 3, 5, NS, NS, NS, NS, 0},
      {"2004-03-05X", "%04Z-%02M-%02D", false, 15, 2004, 3, 5, NS, NS, NS, NS, 0},
      {"2004-03", "%04Z-%02M-%02D", false, 14, 2004, 3, NS, NS, NS, NS, NS, 4},
      {"2004-03-05", "%04Z/%02M", false, 17, 2004, NS, NS, NS, NS, NS, NS, 13},
      {"200", "%04Z", false, 14, NS, NS, NS, NS, NS, NS, NS, 13},
      {"20x4", "%04Z", false, 17, NS, NS, NS, NS, NS, NS, NS, 13},
      {"02 PM", "%02P %Q", false, 0, NS, NS, NS, 14, NS, NS, NS, 6},
      {"PM 02", "%Q %02P", false, 0, NS, NS, NS, 14, NS, NS, NS, 5},
      {"12 PM", "%P %Q", false, 0, NS, NS, NS, 12, NS, NS, NS, 6},
      {"11 AM", "%P %Q", false, 0, NS, NS, NS, 11, NS, NS, NS, 6},
      {"13 PM", "%P %Q", false, 9, NS, NS, NS, NS, NS, NS, NS, 5},
      {"PM PM", "%Q %Q", false, 12, NS, NS, NS, NS, NS, NS, NS, 6},
      {"31 4", "%D %M", false, 2, NS, 4, 31, NS, NS, NS, NS, 4},
      {"29 2 1900", "%D %M %Z", false, 2, 1900, 2, 29, NS, NS, NS, NS, 13},
      {"5 5", "%D %D", false, 12, NS, NS, 5, NS, NS, NS, NS, 0},
      {"24:00:01", "%H:%I:%S", false, 8, NS, NS, NS, 24, 0, 1, NS, 7},
      {"24:00:00", "%H:%I:%S", false, 0, NS, NS, NS, 24, 0, 0, NS, 7},
      {"25", "%H", false, 8, NS, NS, NS, NS, NS, NS, NS, 2},
      {"x", "%H", false, 17, NS, NS, NS, NS, NS, NS, NS, 2},
      {"04", "%Y", false, 0, 1904, NS, NS, NS, NS, NS, NS, 12},
      {"Friday, 5 March 2004", "%T, %D %V %Z", false, 0, 2004, 3, 5, NS, NS, NS, NS, 13},
      {"  MAR|Fri  |", "%5W|%-5U|", false, 0, NS, 3, NS, NS, NS, NS, NS, 9},
      {"friday", "%T", false, 17, NS, NS, NS, NS, NS, NS, NS, 8},
      {"Mar", "%5W", false, 14, NS, NS, NS, NS, NS, NS, NS, 11},
      {"100%", "%D%%", false, 2, NS, NS, NS, NS, NS, NS, NS, 0},
      {"10%", "%D%%", false, 0, NS, NS, 10, NS, NS, NS, NS, 0},
      // fractions: without a width a number, with one the precision's digits
      {"12.5", "%S.%F", false, 0, NS, NS, NS, NS, NS, 12, 5, 1},
      {"12.1000000000", "%S.%F", false, 10, NS, NS, NS, NS, NS, 12, NS, 1},
      {"12.5  ", "%S.%-3F", false, 0, NS, NS, NS, NS, NS, 12, 500, 1},
      {"12. 5 ", "%S.%3F", false, 0, NS, NS, NS, NS, NS, 12, 500, 1},
      {"12. 5 ", "%S.%-3F", false, 17, NS, NS, NS, NS, NS, 12, NS, 1},
      {"12.5x ", "%S.%-3F", false, 17, NS, NS, NS, NS, NS, 12, NS, 1},
      {"12.1234", "%S.%4F", false, 10, NS, NS, NS, NS, NS, 12, NS, 1},
      // eras
      {"Heisei Gannen 1 8", "%E %J %M %D", true, 0, 1989, 1, 8, NS, NS, NS, NS, 0},
      {"Showa 64 1 7", "%E %J %M %D", true, 0, 1989, 1, 7, NS, NS, NS, NS, 0},
      {"Showa 64 1 8", "%E %J %M %D", true, 4, 64, 1, 8, NS, NS, NS, NS, 0},
      {"Heisei 1 1 7", "%E %J %M %D", true, 4, 1, 1, 7, NS, NS, NS, NS, 0},
      {"Meiji 46", "%E %J", true, 4, 46, NS, NS, NS, NS, NS, NS, 15},
      {"Taisho 15", "%E %J", true, 0, 1926, NS, NS, NS, NS, NS, NS, 15},
      {"Heisei", "%E", false, 24, NS, NS, NS, NS, NS, NS, NS, 14},
      {"5", "%J", false, 25, NS, NS, NS, NS, NS, NS, NS, 15},
      {"Edo", "%E", true, 17, NS, NS, NS, NS, NS, NS, NS, 14},
  };
  for (const Case &c : cases) {
    // Every field starts with a plausible value, so an expected NS proves that the call resets the
    // record first. The precision of 3 is input: a fraction field with a width is scaled to it, so
    // "5  " becomes 500.
    CONV_DateTime r = dateTime(1, 1, 1, 1, 1, 1, 1, 3, 1);
    r.era = 1;
    // For a fraction field without a width no precision is given, and the digits are then stored
    // as a plain number: ".5" becomes 5.
    if (strstr(c.format, "%S.%F")) r.precision = NS;
    int32_t type = 99, count = 99;
    // The base 1900 is added to %Y only: "04" becomes 1904, while the %Z rows keep the year as
    // written.
    EXPECT_EQ(CONV_StringToDateTime(&r, c.text, c.format, 1900, c.withEras ? eras.table : nullptr,
                                    &type, &count),
              c.result)
        << c.text << " / " << c.format;
    EXPECT_EQ(r.year, c.y) << c.text;
    EXPECT_EQ(r.month, c.mo) << c.text;
    EXPECT_EQ(r.day, c.d) << c.text;
    EXPECT_EQ(r.hour, c.h) << c.text;
    EXPECT_EQ(r.minute, c.mi) << c.text;
    EXPECT_EQ(r.second, c.s) << c.text;
    EXPECT_EQ(r.fraction, c.fraction) << c.text;
    EXPECT_EQ(type, c.type) << c.text;
  }
}

TEST(ConvStringToDateTime, ATextInsideTheRecordIsCopiedFirst) {
  // The text lies in the very record that the call resets and fills. It has to be copied first, or
  // resetting the day would wipe out "7 3" before it was read.
  union {
    CONV_DateTime record;
    char text[sizeof(CONV_DateTime)];
  } u;
  static_assert(sizeof u.text >= 8, "room for the text");
  memcpy(u.text, "7 3", 4);
  EXPECT_EQ(CONV_StringToDateTime(&u.record, u.text, "%D %M", 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(u.record.day, 7);
  EXPECT_EQ(u.record.month, 3);

  memcpy(u.text, "7 3", 4);
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(CONV_StringToDateTime(&u.record, u.text, "%D %M", 0, nullptr, nullptr, nullptr), 18);
  MMFLAT_Test_FailNext(0, 0);
  // The text is intact after the failed copy, so the record is not reset until the copy exists.
  EXPECT_STREQ(u.text, "7 3");
}

TEST(ConvStringToDateTime, AYearBeyondEveryRangeIsABadYear) {
  // Numbers far past the long range are read as its limit; adding the year
  // base must not overflow.
  const struct {
    // Each base has the same sign as its number, so adding it would push the limit value further
    // outward. The last row reaches the same case through a field width of 20.
    const char *text, *format;
    int32_t base;
  } cases[] = {
      {"99999999999999999999", "%Y", 1900},
      {"-99999999999999999999", "%Y", -1900},
      {"9223372036854775807", "%Y", 2000},
      {"99999999999999999999", "%020Y", 100},
  };
  for (const auto &c : cases) {
    CONV_DateTime r = dateTime(NS, NS, NS, NS, NS, NS, NS, NS);
    EXPECT_EQ(CONV_StringToDateTime(&r, c.text, c.format, c.base, nullptr, nullptr, nullptr), 4)
        << c.text;
    EXPECT_EQ(r.year, NS) << c.text;
  }
}

TEST(ConvDateTime, FormattedTextsScanBack) {
  const char *formats[] = {"%04Z-%02M-%02D %02H:%02I:%02S.%-9.9F", "%T, %D %V %Z %P:%02I %Q",
                           "%U %W %D %Z"};
  CONV_DateTime r = dateTime(2026, 12, 17, 15, 4, 5, 123, 3, 4);
  for (const char *f : formats) {
    char text[64];
    // The formatting call changes the era of its record, so r itself stays unchanged for the next
    // format.
    CONV_DateTime in = r;
    ASSERT_EQ(CONV_DateTimeToString(text, &in, sizeof text, f, nullptr, nullptr, nullptr), 0) << f;
    // The first format prints nine fraction digits, "123000000". Reading them back needs a
    // precision of 9; with the original 3 the fraction would be refused as too large.
    CONV_DateTime out = dateTime(NS, NS, NS, NS, NS, NS, NS, 9);
    EXPECT_EQ(CONV_StringToDateTime(&out, text, f, 0, nullptr, nullptr, nullptr), 0) << text;
    EXPECT_EQ(out.year, 2026) << text;
    EXPECT_EQ(out.month, 12) << text;
    EXPECT_EQ(out.day, 17) << text;
  }
}

// ---------------------------------------------------------------------------
// Library decimals

TEST(ConvStringToDecimal, PacksAnOddDigitCount) {
  // Two digits share a byte and the last half-byte is the sign, C for plus and D for minus, so
  // only an odd number of digits fills the bytes exactly. An even number gets a zero behind it and
  // a scale one higher: "12" becomes 12.0, stored as 12 0C with count 3 and scale 1. With 2 bytes
  // there is room for three digits: "12.345" loses decimals and gives 16, but "12345" would lose
  // integer digits and gives 13.
  struct Case {
    const char *text;
    int32_t flags;
    char sep;
    int32_t room;
    int32_t result;
    const char *bytes;
    int32_t count, scale;
  } cases[] = {
      {"12", 0x100, '.', 8, 0, "\x12\x0C", 3, 1},
      {"12", 0, '.', 8, 21, nullptr, 0, 0},
      {"123", 0, '.', 8, 0, "\x12\x3C", 3, 0},
      {"-123", 0, '.', 8, 0, "\x12\x3D", 3, 0},
      {"+123", 0, '.', 8, 21, nullptr, 0, 0},
      {"1,5", 0x04, ',', 8, 0, "\x15\x0C", 3, 2},
      {",5", 0x04, ',', 8, 0, "\x5C", 1, 1},
      {"  -12.345 ", 0x07, '.', 8, 0, "\x12\x34\x5D", 5, 3},
      {"12.345", 0x04, '.', 2, 16, "\x12\x3C", 3, 1},
      {"12.345", 0x04, '.', 1, 13, nullptr, 0, 0},
      {"12345", 0x04, '.', 2, 13, nullptr, 0, 0},
      {"1.5E2", 0x0C, '.', 8, 0, "\x15\x0C", 3, 0},
      {"15E1", 0x08, '.', 8, 0, "\x15\x0C", 3, 0},
      {"-25E-1", 0x0C, '.', 8, 0, "\x25\x0D", 3, 2},
      {"1E400", 0x0C, '.', 8, 20, nullptr, 0, 0},
      {"abc", 0x0C, '.', 8, 21, nullptr, 0, 0},
      {"12", 0x100, '.', 0, 13, nullptr, 0, 0},
  };
  for (const Case &c : cases) {
    uint8_t out[8];
    memset(out, 0x77, sizeof out);
    int32_t count = 0, scale = 0;
    EXPECT_EQ(CONV_StringToDecimal(out, c.text, c.room, &count, &scale, c.flags, c.sep), c.result)
        << c.text;
    if (c.bytes) {
      // The digits and the sign take count / 2 + 1 bytes: 2 for three digits, 3 for five. The byte
      // behind them must keep its marker.
      size_t n = (size_t)c.count / 2 + 1;
      EXPECT_EQ(memcmp(out, c.bytes, n), 0) << c.text;
      EXPECT_EQ(out[n], 0x77) << c.text;
      EXPECT_EQ(count, c.count) << c.text;
      EXPECT_EQ(scale, c.scale) << c.text;
    } else {
      EXPECT_EQ(out[0], 0x77) << c.text;
    }
  }
  std::string tooLong(1000, '1');
  uint8_t out[8];
  int32_t count = 0, scale = 0;
  EXPECT_EQ(CONV_StringToDecimal(out, tooLong.c_str(), 8, &count, &scale, 0x100, '.'), 13);
}

TEST(ConvDecimalToString, PrintsBothLayouts) {
  // n is the number of digits and s how many of them are decimals. Layout 2 packs two digits per
  // byte with the sign last. Layout 1 has one digit in the low half of each byte and the sign in
  // the high half of the last: 01 02 D3 with s 1 is -12.3. When all digits are decimals no zero is
  // put before the separator: ".012". A digit half-byte above 9, an unknown layout or s greater
  // than n gives 19 and leaves the length unset.
  struct Case {
    const char *bytes;
    int32_t n, s, layout, size;
    char sep;
    int32_t result;
    const char *text;
    int32_t length;
  } cases[] = {
      {"\x12\x3C", 3, 0, 2, 16, '.', 0, "123", 3},
      {"\x12\x3D", 3, 1, 2, 16, ',', 0, "-12,3", 5},
      {"\x00\x12\x3C", 4, 2, 2, 16, '.', 0, "1.23", 4},
      {"\x00\x01\x2C", 4, 2, 2, 16, '.', 0, "0.12", 4},
      {"\x01\x2C", 3, 3, 2, 16, '.', 0, ".012", 4},
      {"\x00\x0C", 3, 0, 2, 16, '.', 0, "0", 1},
      {"\x01\x02\xD3", 3, 1, 1, 16, '.', 0, "-12.3", 5},
      {"\x00\x05\xC0", 3, 0, 1, 16, '.', 0, "50", 2},
      {"\x12\x34\x5D", 5, 3, 2, 6, '.', 16, "-12.3", 7},
      {"\x12\x34\x5D", 5, 3, 2, 5, '.', 16, "-12", 7},
      {"\x12\x34\x5D", 5, 3, 2, 4, '.', 16, "-12", 7},
      {"\x12\x34\x5D", 5, 3, 2, 3, '.', 13, nullptr, 7},
      {"\x12\x3C", 3, 0, 2, 1, '.', 13, nullptr, 3},
      {"\x1A\x3C", 3, 0, 2, 16, '.', 19, nullptr, -1},
      {"\x12\x3C", 3, 0, 3, 16, '.', 19, nullptr, -1},
      {"\x12\x3C", 3, 4, 2, 16, '.', 19, nullptr, -1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    const Case &c = cases[i];
    char buf[32];
    memset(buf, 'x', sizeof buf);
    int32_t length = -1;
    EXPECT_EQ(CONV_DecimalToString(buf, (const uint8_t *)c.bytes, c.size, c.n, c.s, c.sep, c.layout,
                                   &length),
              c.result)
        << "case " << i;
    if (c.text)
      EXPECT_STREQ(buf, c.text) << "case " << i;
    else
      EXPECT_EQ(buf[0], 'x') << "case " << i;
    EXPECT_EQ(length, c.length) << "case " << i;
  }
}

TEST(ConvDecimal, NumbersGoThroughTheDecimalForm) {
  uint8_t out[16];
  int32_t count = 0, scale = 0;
  // -1234 has four digits, so a zero is added and the scale becomes 1: 12 34 0D stands for
  // -1234.0. The ten digits of the largest uint32 become eleven in the same way.
  EXPECT_EQ(CONV_Int32ToDecimal(out, -1234, sizeof out, &count, &scale), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(scale, 1);
  EXPECT_EQ(memcmp(out, "\x12\x34\x0D", 3), 0);
  EXPECT_EQ(CONV_UInt32ToDecimal(out, 4294967295u, sizeof out, &count, &scale), 0);
  EXPECT_EQ(count, 11);
  EXPECT_EQ(scale, 1);
  EXPECT_EQ(memcmp(out, "\x42\x94\x96\x72\x95\x0C", 6), 0);
  EXPECT_EQ(CONV_Int32ToDecimal(out, 12345, 2, &count, &scale), 13);

  EXPECT_EQ(CONV_DoubleToDecimal(out, -2.5, sizeof out, &count, &scale), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(scale, 2);
  EXPECT_EQ(memcmp(out, "\x25\x0D", 2), 0);
  EXPECT_EQ(CONV_DoubleToDecimal(out, INFINITY, sizeof out, &count, &scale), 20);
  EXPECT_EQ(CONV_DoubleToDecimal(out, NAN, sizeof out, &count, &scale), 21);

  const uint8_t d[] = {0x12, 0x34, 0x5D};  // -12.345
  double v = 0;
  EXPECT_EQ(CONV_DecimalToDouble(&v, d, 5, 3, 2), 0);
  EXPECT_DOUBLE_EQ(v, -12.345);
  float f = 0;
  EXPECT_EQ(CONV_DecimalToFloat(&f, d, 5, 3, 2), 0);
  EXPECT_FLOAT_EQ(f, -12.345f);
  int32_t i32 = 0;
  // The integer part is stored and the lost .345 reported with 16. The unsigned target below
  // refuses the negative value and keeps its 9.
  EXPECT_EQ(CONV_DecimalToInt32(&i32, d, 5, 3, 2), 16);
  EXPECT_EQ(i32, -12);
  uint32_t u32 = 9;
  EXPECT_EQ(CONV_DecimalToUInt32(&u32, d, 5, 3, 2), 20);
  EXPECT_EQ(u32, 9u);
  int16_t i16 = 0;
  EXPECT_EQ(CONV_DecimalToInt16(&i16, d, 5, 3, 2), 16);
  EXPECT_EQ(i16, -12);
  int8_t i8 = 0;
  EXPECT_EQ(CONV_DecimalToInt8(&i8, d, 5, 3, 2), 16);
  EXPECT_EQ(i8, -12);

  const uint8_t whole[] = {0x01, 0x02, 0x05, 0xC0};  // 1250, layout 1, scale 1 → 125.0
  uint16_t u16 = 0;
  // The only decimal is a zero, so nothing is lost and the result is 0, not 16.
  EXPECT_EQ(CONV_DecimalToUInt16(&u16, whole, 4, 1, 1), 0);
  EXPECT_EQ(u16, 125);
  uint8_t u8 = 0;
  EXPECT_EQ(CONV_DecimalToUInt8(&u8, whole, 4, 1, 1), 0);
  EXPECT_EQ(u8, 125);
  const uint8_t fraction[] = {0x00, 0x5C};  // .05 as two fraction digits of three
  // With three digits and a scale of 3 there is no integer digit at all. The integer part counts
  // as 0, and the lost decimals give 16.
  EXPECT_EQ(CONV_DecimalToInt32(&i32, fraction, 3, 3, 2), 16);
  EXPECT_EQ(i32, 0);
  const uint8_t bad[] = {0x1F, 0x0C};
  EXPECT_EQ(CONV_DecimalToInt32(&i32, bad, 3, 0, 2), 19);
}

// ---------------------------------------------------------------------------
// TSP BCD

TEST(ConvTSPBCD, PacksWithoutTrailingZerosAndPrintsBack) {
  // The first byte is the digit count, the second a signed number of decimals, then come the
  // packed digits with the sign last. Trailing zeros are taken out and make the decimals negative:
  // "1200" is 12 with 0xFE, which is -2. An even count gets a zero half-byte in front. If the text
  // had a leading zero, that half-byte is counted too, so "012" has count 3 and "12" count 2 with
  // the same digit bytes, and both print as "12". Zero loses its minus sign.
  struct Case {
    const char *text;
    int32_t result;
    std::vector<uint8_t> bytes;
    const char *back;
  } cases[] = {
      {"123.45", 0, {5, 2, 0x12, 0x34, 0x5C}, "123.45"},
      {"1200", 0, {2, 0xFE, 0x01, 0x2C}, "1200"},
      {"-0.05", 0, {1, 2, 0x5D}, "-0.05"},
      {"0", 0, {1, 0, 0x0C}, "0"},
      {"", 0, {1, 0, 0x0C}, "0"},
      {"-000,000", 0, {1, 0, 0x0C}, "0"},
      {"0012", 0, {3, 0, 0x01, 0x2C}, "12"},
      {"012", 0, {3, 0, 0x01, 0x2C}, "12"},
      {"00012", 0, {3, 0, 0x01, 0x2C}, "12"},
      {"0123", 0, {3, 0, 0x12, 0x3C}, "123"},
      {"12", 0, {2, 0, 0x01, 0x2C}, "12"},
      {"+1.50", 0, {2, 1, 0x01, 0x5C}, "1.5"},
      {"100.00", 0, {1, 0xFE, 0x1C}, "100"},
      {"0,12", 0, {2, 2, 0x01, 0x2C}, "0.12"},
      {"-10.5", 0, {3, 1, 0x10, 0x5D}, "-10.5"},
      {"1.2.3", 21, {}, nullptr},
      {"1-2", 21, {}, nullptr},
      {" 12", 21, {}, nullptr},
      {"1e5", 21, {}, nullptr},
  };
  for (const Case &c : cases) {
    uint8_t out[CONV_TSPBCD_MAX_BYTES];
    memset(out, 0x77, sizeof out);
    EXPECT_EQ(CONV_StringToTSPBCD(out, c.text), c.result) << c.text;
    // A refused text must not leave a partly written result, so the first byte still holds the
    // marker.
    if (c.result != 0) {
      EXPECT_EQ(out[0], 0x77) << c.text;
      continue;
    }
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes) << c.text;
    EXPECT_EQ(out[c.bytes.size()], 0x77) << c.text;
    char text[CONV_TSPBCD_MAX_TEXT];
    EXPECT_EQ(CONV_TSPBCDToString(text, out), 0) << c.text;
    EXPECT_STREQ(text, c.back) << c.text;
  }
}

TEST(ConvTSPBCD, RefusesWhatDoesNotFitAndBadBytes) {
  uint8_t out[CONV_TSPBCD_MAX_BYTES];
  // The digit count ends at 127, so this text just fits and one digit more is refused.
  std::string digits(127, '7');
  ASSERT_EQ(CONV_StringToTSPBCD(out, digits.c_str()), 0);
  EXPECT_EQ(out[0], 127);
  char text[CONV_TSPBCD_MAX_TEXT];
  EXPECT_EQ(CONV_TSPBCDToString(text, out), 0);
  EXPECT_EQ(std::string(text), digits);

  memset(out, 0x77, sizeof out);
  EXPECT_EQ(CONV_StringToTSPBCD(out, (digits + "7").c_str()), 20);
  // Here the second byte is the limit, as it holds -128 to 127. A 1 with 129 zeros would need
  // -129, and the next text needs 128 decimals. A 1 with 127 zeros needs -127, which is stored as
  // 0x81.
  EXPECT_EQ(CONV_StringToTSPBCD(out, ("1" + std::string(129, '0')).c_str()), 20);
  EXPECT_EQ(CONV_StringToTSPBCD(out, ("0." + std::string(127, '0') + "1").c_str()), 20);
  EXPECT_EQ(out[0], 0x77);
  ASSERT_EQ(CONV_StringToTSPBCD(out, ("1" + std::string(127, '0')).c_str()), 0);
  EXPECT_EQ(out[1], 0x81);

  // The longest texts fit the documented buffer.
  const uint8_t wide[] = {127,  0x80, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
                          0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
                          0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
                          0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
                          0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
                          0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9D};
  static_assert(sizeof wide == CONV_TSPBCD_MAX_BYTES, "a full TSP BCD");
  EXPECT_EQ(CONV_TSPBCDToString(text, wide), 0);
  // A minus sign, 127 digits and 128 zeros for the second byte 0x80 (-128) make 256 characters,
  // one less than the buffer for the terminator.
  EXPECT_EQ(strlen(text), (size_t)CONV_TSPBCD_MAX_TEXT - 1);
  const uint8_t small[] = {1, 127, 0x9C};
  EXPECT_EQ(CONV_TSPBCDToString(text, small), 0);
  // One digit with 127 decimals prints as "0." followed by 126 zeros and the 9, so 2 + 127 = 129.
  EXPECT_EQ(strlen(text), 129u);

  // The rows break one rule after another: a count of 0, a count above 127, a sign half-byte that
  // is neither C nor D, and digit half-bytes above 9 in the last byte and in an earlier one. The
  // text keeps its old content in each case, so the bytes are checked before anything is written.
  struct Bad {
    std::vector<uint8_t> bytes;
  } bad[] = {
      {{0, 0, 0x0C}}, {{128, 0, 0x0C}}, {{1, 0, 0x0A}}, {{1, 0, 0xAC}}, {{2, 0, 0x1A, 0x2C}}};
  for (const Bad &b : bad) {
    strcpy(text, "keep");
    EXPECT_EQ(CONV_TSPBCDToString(text, b.bytes.data()), 21);
    EXPECT_STREQ(text, "keep");
  }
}

}  // namespace
