/*
 * Checks how text is stepped through, compared, classified and case-mapped, with the code page
 * passed to most calls. Many functions come in two forms, one working on pointers and one on byte
 * offsets or lengths, and both are tried. Tests on the fixture need a UTF-8 host locale; the
 * others run in whatever locale is set.
 */
#include "foundation/vochar.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <string.h>

#include <string>

// Character classes follow the host's locale; these tests switch to UTF-8.
class Utf8Locale : public ::testing::Test {
 protected:
  void SetUp() override {
    // setlocale may reuse the memory behind its result, so the name is copied before the locale
    // changes.
    saved_ = setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  }
  void TearDown() override { setlocale(LC_CTYPE, saved_.c_str()); }
  std::string saved_;
};

TEST(VoChar, Utf8CharacterSizes) {
  struct Case {
    unsigned char b;
    int size;
  } cases[] = {{0x41, 1}, {0xC3, 2}, {0xDF, 2}, {0xE2, 3}, {0xEF, 3},
               {0xF0, 1}, {0xFF, 1}, {0x80, 1}, {0xBF, 1}};
  for (const Case &c : cases) {
    // The zeros after the lead byte show that the size comes from the first byte alone: E2 gives 3
    // with no continuation bytes behind it.
    char s[4] = {(char)c.b, 0, 0, 0};
    EXPECT_EQ(voCharSize(s, voCPUTF8), c.size) << std::hex << (int)c.b;
  }
}

TEST(VoChar, CountingAndLastCharacter) {
  const char t[] =
      "\xC3\xA9"
      "A";
  EXPECT_EQ(voCharLen(t, voCPUTF8), 2u);
  EXPECT_EQ(voCharLen(t, 3u, voCPUTF8), 2u);
  EXPECT_EQ(voCharLen(t, 4u, voCPUCS2), 2u);
  const uint16_t units[] = {0x41, 0x42, 0};
  EXPECT_EQ(voCharLen((const char *)units, voCPUCS2), 2u);
  EXPECT_EQ(voUCS2Length(units), 2u);
  // E2 82 is the start of a three-byte character that is cut off, so it is not counted.
  EXPECT_EQ(voUTF8CharLen("\xC3\xA9\xE2\x82", 4), 1u);
  // A four-byte character counts as one here, although voCharSize gives 1 byte for an F0 lead.
  EXPECT_EQ(voUTF8CharLen("\xF0\x9F\x98\x80"
                          "a",
                          5),
            2u);
  const char *empty = "";
  EXPECT_EQ(voCharLast(empty, voCPLocale), empty);
  const char *abc = "abc";
  EXPECT_EQ(voCharLast(abc, voCPLocale), abc + 2);
  // With a length instead of a pointer the result is a byte offset: the A starts at offset 2.
  EXPECT_EQ(voCharLast(t, 3u, voCPUTF8), 2u);
  EXPECT_EQ(voCharLast(t, 0u, voCPUTF8), 0u);
  EXPECT_EQ(voCharNext(t, voCPUTF8), t + 2);
  EXPECT_EQ(voCharNext(t, 0u, voCPUTF8), 2u);
}

TEST(VoChar, PreviousCharacter) {
  const char t[] =
      "a\xE2\x82\xAC"
      "b";  // a, euro sign, b
  EXPECT_EQ(voCharPrev(t, t, voCPUTF8), t);
  EXPECT_EQ(voCharPrev(t, t + 4, voCPUTF8), t + 1);  // looks back three bytes for E2
  EXPECT_EQ(voCharPrev(t, t + 1, voCPUTF8), t);
  EXPECT_EQ(voCharPrev(t, 5u, voCPUTF8), 4u);
  EXPECT_EQ(voCharPrev("ab", 1u, voCPLocale), 0u);
  const char *s = "ab";
  EXPECT_EQ(voCharPrev(s, s, voCPLocale), s);
}

TEST(VoChar, EqualityAndSingleByteTests) {
  EXPECT_EQ(voCharEqual("a", "ab", voCPLocale), 1);
  EXPECT_EQ(voCharEqual("a", "b", voCPLocale), 0);
  EXPECT_EQ(voCharEqual("xa", 1, "a", 0, voCPLocale), 1);
  // Both characters start with C3, so the second byte has to be compared as well.
  EXPECT_EQ(voCharEqual("\xC3\xA9", "\xC3\xA8", voCPUTF8), 0);
  const char *s = "a;b";
  EXPECT_EQ(voStrSBCSChar(s, s + 1, ';'), 1);
  EXPECT_EQ(voStrSBCSChar(s, s + 2, ';'), 0);
  EXPECT_EQ(voIs2ndByte(s, s + 1), 0);
}

TEST_F(Utf8Locale, ClassesDecodeInTheLocale) {
  EXPECT_EQ(voIsAlpha("\xC3\xA9", voCPUTF8), 1);
  EXPECT_EQ(voIsAlphaNumeric("7", voCPUTF8), 1);
  EXPECT_EQ(voIsAlpha("7", voCPUTF8), 0);
  EXPECT_EQ(voIsAlpha("x\xC3\xA9", 1, voCPUTF8), 1);
  EXPECT_EQ(voIsWhiteSpace("\xE2\x80\x83"), 1);  // em space
  EXPECT_EQ(voIsWhiteSpace(" "), 1);
  EXPECT_EQ(voIsWhiteSpace("x"), 0);
  EXPECT_EQ(voIsWhiteSpace("\xFF"), 0);  // does not decode
  const char *t = " \xE2\x80\x83x";
  // One byte for the space and three for the em space put the x at offset 4.
  EXPECT_EQ(voSkipBlanks(t, voCPUTF8), t + 4);
  EXPECT_EQ(*voSkipBlanks("  ", voCPUTF8), '\0');
  // In a UTF-8 locale mblen sees two-byte characters.
  EXPECT_EQ(voIsLeadByte("\xC3\xA9"), 1);
  const char *u = "\xC3\xA9z";
  EXPECT_EQ(voIs2ndByte(u, u + 1), 1);
  EXPECT_EQ(voIs2ndByte(u, u + 2), 0);
  EXPECT_EQ(voCharSize(u, voCPLocale), 2);
}

TEST(VoChar, SixteenBitOverloadsUseIcu) {
  // The casts select the 16-bit overloads instead of the wide-character library functions of the
  // same names.
  EXPECT_EQ(towupper((uint16_t)0x00E9), 0x00C9);
  EXPECT_EQ(towlower((uint16_t)0x0130), 0x0069);
  EXPECT_EQ(iswalpha((uint16_t)0x00E9), 1);
  EXPECT_EQ(iswalnum((uint16_t)0x0661), 1);  // Arabic-Indic digit one
  EXPECT_EQ(iswspace((uint16_t)0x2003), 1);
  EXPECT_EQ(iswspace((uint16_t)'a'), 0);
}

TEST_F(Utf8Locale, CaseMappingIsAsciiOnly) {
  char t[] = "abc\xC4\xB1xyz\xC3\xA9";  // dotless i stays two bytes
  strUpper(t);
  EXPECT_STREQ(t, "ABC\xC4\xB1XYZ\xC3\xA9");
  strLower(t);
  EXPECT_STREQ(t, "abc\xC4\xB1xyz\xC3\xA9");
  char c[] = "abcdef";
  strUpper(c, 3);
  EXPECT_STREQ(c, "ABCdef");
  strLower(c, 2);
  EXPECT_STREQ(c, "abCdef");
  // A null text has to be accepted quietly; there is no result to check.
  strUpper(nullptr, 3);
}
