/*
 * Tests the text forms of integers in decimal and hexadecimal. The name convert serves both
 * directions: with the text first and a pointer last it parses, and with a buffer first and a
 * number last it formats. Parsing returns 0 or 1 and explains a failure through a diagnostic,
 * while formatting returns a count of characters or digits. The parsing tests collect diagnostics
 * in one list per test, so takeError empties it after each read.
 */
#include "foundation/numconv.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "foundation/tests/support/foundtest.h"

using found_test::ScopedErrorList;

class Convert : public found_test::CatalogueTest {};
class Hex : public found_test::CatalogueTest {};

// The number and parameter text of the last diagnostic, then the list emptied.
static std::string takeError(ScopedErrorList &e) {
  // A case that expects an empty string thereby also checks that no diagnostic was left.
  if (e.list.count == 0) return "";
  // For a text that begins "The value 12ab " the part after the first 10 characters up to the next
  // space is kept, which gives 12ab. Other texts, such as that of 2708, are returned whole.
  std::string text = e.lastText();
  // The parameter of "The value %s1 ..." texts.
  if (text.rfind("The value ", 0) == 0) text = text.substr(10, text.find(' ', 10) - 10);
  std::string s = std::to_string(e.lastNumber()) + ":" + text;
  e.list.deleteContents();
  return s;
}

TEST_F(Convert, UnsignedSixtyFour) {
  ScopedErrorList e;
  struct Case {
    const char *text;
    int rc;
    uint64_t value;
    const char *error;
  } cases[] = {
      {"  +42  ", 0, 42, ""},
      {"++42", 0, 42, ""},
      {"", 0, 0, ""},
      {"   ", 0, 0, ""},
      {"18446744073709551615", 0, UINT64_MAX, ""},
      {"18446744073709551616", 1, 7, "2701:18446744073709551616"},
      {" 99999999999999999999", 1, 7, "2701:99999999999999999999"},
      {"12ab", 1, 7, "2702:12ab"},
      {"12 ", 0, 12, ""},
      {"-1", 1, 7, "2702:-1"},
  };
  for (const Case &c : cases) {
    // Starts at 7 to show that a rejected text leaves the target alone, whereas an empty or blank
    // text is accepted and stores 0. Surrounding blanks and repeated plus signs are allowed, but
    // the first value past UINT64_MAX is refused.
    uint64_t v = 7;
    EXPECT_EQ(convert(c.text, &v), c.rc) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(takeError(e), c.error) << c.text;
  }
}

TEST_F(Convert, SignedAndNarrowForms) {
  ScopedErrorList e;
  int64_t s64 = 0;
  // The negative range reaches one further than the positive one, so this magnitude is accepted
  // with a minus sign and refused without it.
  EXPECT_EQ(convert("-9223372036854775808", &s64), 0);
  EXPECT_EQ(s64, INT64_MIN);
  EXPECT_EQ(convert("9223372036854775808", &s64), 1);
  EXPECT_EQ(takeError(e), "2701:9223372036854775808");
  EXPECT_EQ(convert(" -17", &s64), 0);
  EXPECT_EQ(s64, -17);
  int32_t s32 = 0;
  EXPECT_EQ(convert("-2147483648", &s32), 0);
  EXPECT_EQ(s32, INT32_MIN);
  EXPECT_EQ(convert("2147483648", &s32), 1);
  EXPECT_EQ(takeError(e), "2701:2147483648");
  uint32_t u32 = 3;
  EXPECT_EQ(convert("-5", &u32), 1);
  EXPECT_EQ(takeError(e), "2702:5");
  EXPECT_EQ(u32, 3u);
  EXPECT_EQ(convert("4294967296", &u32), 1);
  EXPECT_EQ(takeError(e), "2701:4294967296");
  // The cast chooses the 32-bit unsigned form, since a plain null pointer would fit several
  // overloads.
  EXPECT_EQ(convert("4294967295", (uint32_t *)nullptr), 0);  // validation only
  int16_t s16 = 0;
  EXPECT_EQ(convert("-32769", &s16), 1);
  EXPECT_EQ(takeError(e), "2701:-32769");
  EXPECT_EQ(convert("-32768", &s16), 0);
  EXPECT_EQ(s16, INT16_MIN);
  uint16_t u16 = 0;
  EXPECT_EQ(convert("65535", &u16), 0);
  EXPECT_EQ(u16, 65535);
  uint8_t u8 = 0;
  EXPECT_EQ(convert("255", &u8), 0);
  EXPECT_EQ(u8, 255);
  EXPECT_EQ(convert("256", &u8), 1);
  EXPECT_EQ(takeError(e), "2701:256");
  int8_t s8 = 0;
  EXPECT_EQ(convert("-128", &s8), 0);
  EXPECT_EQ(s8, -128);
  EXPECT_EQ(convert("128", &s8), 1);
  EXPECT_EQ(takeError(e), "2701:128");
}

TEST_F(Convert, CountedFormsParseACopy) {
  ScopedErrorList e;
  uint64_t u = 0;
  // The count ends the number in the middle of the text, where no terminator stands.
  EXPECT_EQ(convert("12345", 3u, &u), 0);
  EXPECT_EQ(u, 123u);
  int32_t s = 0;
  EXPECT_EQ(convert("-42xyz", 3u, &s), 0);
  EXPECT_EQ(s, -42);
  uint16_t h = 0;
  EXPECT_EQ(convert("7x", 2u, &h), 1);
  EXPECT_EQ(takeError(e), "2702:7x");
  // At most 99 characters are taken.
  std::string big(150, '1');
  // The 150 digits are cut to 99, which is still far too large for 64 bits, and the message shows
  // the shortened copy.
  EXPECT_EQ(convert(big.c_str(), 150u, &u), 1);
  EXPECT_EQ(takeError(e), "2701:" + std::string(99, '1'));
}

TEST(Format, Decimal) {
  char buf[40];
  EXPECT_EQ(convert(buf, (uint64_t)0), 1u);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(convert(buf, UINT64_MAX), 20u);
  EXPECT_STREQ(buf, "18446744073709551615");
  // 19 digits and the sign make 20 characters; the returned length leaves out the terminator.
  EXPECT_EQ(convert(buf, (int64_t)INT64_MIN), 20u);
  EXPECT_STREQ(buf, "-9223372036854775808");
}

// The field is always padded to its width, and the returned count leaves out blanks and the sign.
// Zero gives a blank field and a count of 0. A number that does not fit also returns 0 and is
// shown as asterisks with the last column kept apart: 12345 in width 4 gives three asterisks and a
// blank. For -123 in width 3 the minus stands first when aligned left and last when aligned right.
TEST(Format, FixedWidthFields) {
  struct Case {
    uint32_t width;
    int64_t value;
    bool isSigned;
    int left;
    const char *field;
    uint32_t digits;
  } cases[] = {
      {4, 42, false, 0, "  42", 2},
      {4, 42, false, 1, "42  ", 2},
      {4, 0, false, 0, "    ", 0},
      {4, 12345, false, 0, "*** ", 0},
      {5, -42, true, 0, "  -42", 2},
      {5, -42, true, 1, "-42  ", 2},
      {12, 7, false, 0, "           7", 1},
      {12, 12345678901, false, 0, "*********** ", 0},
      {1, 5, false, 0, "5", 1},
      {1, 12, false, 0, " ", 0},
      {3, -123, true, 1, "-* ", 0},
      {3, -123, true, 0, "**-", 0},
  };
  for (const Case &c : cases) {
    char buf[40];
    // The cast chooses the signed or the unsigned overload; both receive the same 64-bit value.
    uint32_t n = c.isSigned ? convert(buf, c.width, (int64_t)c.value, c.left)
                            : convert(buf, c.width, (uint64_t)c.value, c.left);
    EXPECT_STREQ(buf, c.field) << c.value << " width " << c.width;
    EXPECT_EQ(n, c.digits) << c.value;
  }
}

TEST_F(Hex, BytesToTextAndBack) {
  char buf[16];
  const unsigned char bytes[] = {0x01, 0xAB};
  EXPECT_EQ(hexify(buf, bytes, 2u), 4u);
  EXPECT_EQ(std::string(buf, 4), "01AB");
  char inPlace[8] = {0x01, (char)0xAB};
  // Source and target may be the same buffer, although the two bytes grow to four characters over
  // their own place.
  hexify(inPlace, inPlace, 2u);
  EXPECT_EQ(std::string(inPlace, 4), "01AB");
  // The last argument is a minimum number of digits: 0x1F is padded to four, zero still gives one
  // digit, and a value that needs eight is not cut to two.
  EXPECT_EQ(hexify(buf, (uint32_t)0x1F, 4u), 4u);
  EXPECT_STREQ(buf, "001F");
  EXPECT_EQ(hexify(buf, (uint32_t)0, 0u), 1u);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(hexify(buf, (uint32_t)0xDEADBEEF, 2u), 8u);
  EXPECT_STREQ(buf, "DEADBEEF");
  unsigned char wide[8];
  const unsigned char z = 0x5A;
  // Each digit takes two bytes with the low byte first, so 0x5A becomes 35 00 41 00.
  EXPECT_EQ(wideHexify(wide, &z, 1u), 4u);
  EXPECT_EQ(memcmp(wide, "\x35\x00\x41\x00", 4), 0);
  EXPECT_EQ(isHexString("09afAF", 6), 1);
  EXPECT_EQ(isHexString("0g", 2), 0);

  ScopedErrorList e;
  unsigned char out[16] = {};
  EXPECT_EQ(dehexify(out, "01ab", 4u), 0);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[1], 0xAB);
  EXPECT_EQ(dehexify(out, "7", 1u), 0);  // odd: high nibble only
  EXPECT_EQ(out[0], 0x70);
  EXPECT_EQ(dehexify(out, "0G", 2u), 1);
  EXPECT_EQ(takeError(e), "2708:The text has a character that is not a hexadecimal digit.");
  // The literal is split because an escape of \0 directly followed by 1 would be read as a single
  // octal character. The length of 4 counts bytes, that is, two wide digits.
  EXPECT_EQ(wideDehexify(out,
                         "4\0"
                         "1\0",
                         4),
            0);
  EXPECT_EQ(out[0], 0x41);
  uint32_t count = 0;
  // Each decoded byte equal to 0x27 is stored twice: ten digits give five bytes, of which four are
  // doubled, so 4 * 2 + 1 = 9 bytes are written. The count is 9 / 4 in whole numbers, which is 2.
  EXPECT_EQ(dehexify(out, "2727272701", 10u, 0x27, &count), 0);
  EXPECT_EQ(memcmp(out, "\x27\x27\x27\x27\x27\x27\x27\x27\x01", 9), 0);
  EXPECT_EQ(count, 9u / 4);
}
