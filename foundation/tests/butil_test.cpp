/*
 * Checks the byte, string and counter helpers of butil.h with small literal inputs. Comparisons
 * are expected to give exactly -1, 0 or 1, so callers may rely on the values and not just the
 * sign. Where a helper needs temporary memory, FailNext makes the allocation fail and a
 * ScopedErrorList receives the resulting error. The initialisation counter is shared by the whole
 * process, so its test begins from 0 and has to bring it back there.
 */
#include "foundation/butil.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>

#include "foundation/tests/support/foundtest.h"

TEST(Bytes, CopiesFillsAndCompares) {
  char buf[16] = "abcdef";
  // A simple ascending copy would overwrite source bytes 2 to 5 before reading them and repeat
  // "ab". The closing NUL at index 8 comes from the zero-filled rest of the array.
  BUTMMCPD(buf + 2, buf, 6);  // overlapping, target above source
  EXPECT_STREQ(buf, "ababcdef");
  BUTMEMCP(buf, "xy", 2);
  BUTU8FIL(buf + 2, 'z', 3);
  EXPECT_EQ(std::string(buf, 8), "xyzzzdef");
  // As signed characters 0xFF would be -1 and sort below 0x01.
  EXPECT_EQ(BUTMMCMP("\x01", "\xFF", 1), -1);  // unsigned
  EXPECT_EQ(BUTMMCMP("abc", "abc", 3), 0);
  EXPECT_EQ(BUTMMCMP("abd", "abc", 3), 1);
  EXPECT_EQ(memCompareHuge("\xFF", "\x01", 1), 1);
  EXPECT_EQ(memEqual("abc", "abd", 2), 1);
  EXPECT_EQ(memEqual("abc", "abd", 3), 0);
  EXPECT_EQ(BUTSTCMP("a", "b"), -1);
  EXPECT_EQ(BUTSTLEN("hello"), 5u);
  char s[16];
  BUTSTCPY(s, "ab");
  BUTSTCAT(s, "cd");
  EXPECT_STREQ(s, "abcd");
}

TEST(Bytes, SwapsOfLargeRangesAndElements) {
  // The different characters at opposite ends show that the first and the last byte are both
  // exchanged in a range of 1300.
  std::string a(1300, 'a'), b(1300, 'b');
  a[1299] = 'A';
  b[0] = 'B';
  BUTMMSWP(&a[0], &b[0], 1300);
  EXPECT_EQ(a[0], 'B');
  EXPECT_EQ(b[1299], 'A');
  EXPECT_EQ(a.find('a'), std::string::npos);
  int v[3] = {1, 2, 3};
  butswap(v, 0, 2, sizeof(int));
  EXPECT_EQ(v[0], 3);
  EXPECT_EQ(v[2], 1);
  found_test::ScopedErrorList errors;
  {
    // The injected failure ends with this block. The swap has no return value, so unchanged
    // elements are the only sign here that it did not happen.
    found_test::FailNext f(1, 0);
    butswap(v, 0, 2, sizeof(int));  // no temporary: nothing happens
  }
  EXPECT_EQ(v[0], 3);
  char z[9] = "xxxxxxxx";
  memZero(z, 3);
  // The count is in units of four bytes: 1 clears indexes 4 to 7. Index 3 lies between the two
  // cleared ranges and must survive.
  memZero4Byte(z + 4, 1);
  for (int i : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(z[i], 0);
  EXPECT_EQ(z[3], 'x');
}

// Reverses the bytes of a native double, so the sign and exponent come first. This gives
// big-endian order only on a little-endian host.
static void bigEndian(double d, unsigned char out[8]) {
  unsigned char raw[8];
  memcpy(raw, &d, 8);
  for (int i = 0; i < 8; i++) out[i] = raw[7 - i];
}

// Negative values need the reverse of plain byte order: -3.0 has the larger bytes but is the
// smaller number. Zeros are ordered by their bits, so 0.0 ranks above -0.0 although the two are
// equal as numbers.
TEST(Bytes, FloatCompareOnBigEndianDoubles) {
  struct Case {
    double a, b;
    int expect;
  } cases[] = {{-1.0, 1.0, -1}, {-2.0, -1.0, -1}, {2.0, 1.0, 1},
               {1.5, 1.5, 0},   {-0.5, -3.0, 1},  {0.0, -0.0, 1}};
  for (const Case &c : cases) {
    unsigned char a[8], b[8];
    bigEndian(c.a, a);
    bigEndian(c.b, b);
    EXPECT_EQ(floatCompare(a, b), c.expect) << c.a << " " << c.b;
  }
}

// Values round up to the next multiple and exact multiples stay: 5 becomes 8 and 8 remains 8.
// Pointers follow the same rule, 0x1001 becoming 0x1010.
TEST(Bytes, Alignment) {
  uint32_t v = 5, w = 8, x = 1;
  EXPECT_EQ(alignOnByteBoundary(v, 4), 8u);
  EXPECT_EQ(alignOnByteBoundary(w, 4), 8u);
  EXPECT_EQ(alignOnByteBoundary(x, 8), 8u);
  uint16_t h = 3;
  EXPECT_EQ(alignOnByteBoundary(h, 2), 4);
  void *p = (void *)0x1001;
  EXPECT_EQ(alignOnByteBoundary(p, 16), (void *)0x1010);
  EXPECT_EQ(verifyByteBoundary(3), 0);
  EXPECT_EQ(verifyByteBoundary(8192), 0);
}

TEST(Strings, Comparisons) {
  EXPECT_EQ(strCompare("ab", 2, "abc", 3), -1);
  EXPECT_EQ(strCompare("abc", 3, "abc", 3), 0);
  EXPECT_EQ(strCompare("b", 1, "abc", 3), 1);
  EXPECT_EQ(strCompareCi("ABC", "abd"), -1);
  EXPECT_EQ(strCompareCi("abc", "ABC"), 0);
  EXPECT_EQ(strCompareCi("abc", "ab"), 1);
  EXPECT_EQ(strCompareCi("ab", 2, "ABc", 3), -1);
  EXPECT_EQ(strEqualCi("ab", "AB"), 1);
  EXPECT_EQ(strEqualCi("ab", 2, "ABc", 3), 0);
  EXPECT_EQ(strEqualCi("ab", 2, "ABc", 2), 1);
  EXPECT_EQ(isCharEqual("a", "A", 0), 1);
  EXPECT_EQ(isCharEqual("a", "A", 1), 0);
  EXPECT_EQ(strCompareIntl("a", "b"), -1);
  // The texts differ only at index 599, so a comparison that looked at a shorter prefix would
  // wrongly report them equal.
  std::string longA(600, 'x'), longB(600, 'x');
  longB[599] = 'y';
  EXPECT_EQ(strCompareIntl(longA.data(), 600, longB.data(), 600), -1);
  EXPECT_EQ(strCompareIntl("abX", 2, "abY", 2), 0);
  EXPECT_EQ(strCompareWithMaxLength("abc", "abd", 2), 0);
  // The shorter text counts as if filled up with blanks. "ab c" is therefore greater than "ab",
  // because 'c' is compared with a blank.
  EXPECT_EQ(strComparePad("ab", "ab  "), 0);
  EXPECT_EQ(strComparePad("ab c", "ab"), 1);
  EXPECT_EQ(strComparePad("ab", "abc"), -1);
}

TEST(Strings, CopiesAndQuotes) {
  char buf[32];
  // Here 4 is the size of the target with its NUL, leaving three characters. In the overload below
  // the 3 counts characters, and the NUL needs a further byte.
  strCopy(buf, 4, "abcdef");
  EXPECT_STREQ(buf, "abc");
  strCopy(buf, "hello", 3u);
  EXPECT_STREQ(buf, "hel");
  // The inner quote is doubled and two are added outside, so 4 characters become 7. The returned
  // pointer is at the NUL, ready for appending.
  char *end = strCopyQuoted(buf, "it's", voCPLocale, '\'');
  EXPECT_STREQ(buf, "'it''s'");
  EXPECT_EQ(end, buf + 7);
  // A length of 2 ends inside the two-byte character C3 A9, so that character is left out whole,
  // not split.
  strCopyQuoted(buf, "a\xC3\xA9", 2, voCPUTF8, '"');  // the crossing character is dropped
  EXPECT_STREQ(buf, "\"a\"");
  strcpy(buf, "x=");
  strCatQuoted(buf, "v", voCPLocale, '\'');
  EXPECT_STREQ(buf, "x='v'");
  end = strCopyUnquoted(buf, "'it''s'");
  EXPECT_STREQ(buf, "it's");
  EXPECT_EQ(end, buf + 4);
  strCopyUnquoted(buf, "'", 1);
  EXPECT_STREQ(buf, "");
}

// Quotes go only when the text begins and ends with one and those inside form pairs. In "'a''" the
// last two are a pair, so no closing quote is left and the text stays as it is.
TEST(Strings, RemoveQuotes) {
  struct Case {
    const char *in;
    uint32_t result;
    const char *out;
  } cases[] = {{"'it''s'", 4, "it's"}, {"'abc", 4, "'abc"}, {"'a'b'", 5, "'a'b'"},
               {"''", 0, ""},          {"x", 1, "x"},       {"abc'", 4, "abc'"},
               {"'a'''", 2, "a'"},     {"''''", 1, "'"},    {"'a''", 4, "'a''"}};
  for (const Case &c : cases) {
    char buf[32];
    strcpy(buf, c.in);
    uint32_t n = strRemoveQuotes(buf, (uint32_t)strlen(buf), '\'', voCPLocale);
    EXPECT_EQ(n, c.result) << c.in;
    // This overload reports a length, so exactly n bytes are compared without relying on a NUL;
    // the one below is checked as a terminated text.
    EXPECT_EQ(std::string(buf, n), c.out) << c.in;
    strcpy(buf, c.in);
    EXPECT_EQ(strRemoveQuotes(buf, '\'', voCPLocale), c.result);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(Strings, Searches) {
  const char *t = "a='x;y';b";
  // The semicolon at index 4 lies between quotes and is skipped, leaving the one at 7. An opening
  // quote without an end hides everything after it, as the next line shows.
  EXPECT_EQ(strFind(t, ';', '\'', '"', 0, voCPLocale), t + 7);
  EXPECT_EQ(strFind("a='x;y", ';', '\'', '"', 0, voCPLocale), nullptr);
  EXPECT_EQ(strFind(t, ';', voCPLocale), t + 4);
  EXPECT_EQ(strFindAnsi(t, ';'), t + 4);
  EXPECT_EQ(strFindReverse(t, ';', voCPLocale), t + 7);
  EXPECT_EQ(strFind(t, 'q', voCPLocale), nullptr);
  const char *h = "hello world";
  EXPECT_EQ(strFind(h, "wor", voCPLocale), h + 6);
  EXPECT_EQ(strFind(h, "", voCPLocale), nullptr);
  EXPECT_EQ(strFind("ab", "abc", voCPLocale), nullptr);
  EXPECT_EQ(strFindCi(h, "WOR", voCPLocale), h + 6);
  // The length of 5 limits the search to "hello": "LO" fits at 3, whereas "WO" begins at 6.
  EXPECT_EQ(strFindCi(h, 5, "LO", voCPLocale), h + 3);
  EXPECT_EQ(strFindCi(h, 5, "WO", 2, voCPLocale), nullptr);
  // The search steps by character: the bytes inside a UTF-8 character are skipped.
  const char *u = "\xC3\xA9\xA9";
  EXPECT_EQ(strFind(u, 3, "\xA9", 1, voCPUTF8), u + 2);
}

TEST(Strings, SearchCopiesThatCannotBeMadeGiveNull) {
  found_test::ScopedErrorList errors;
  found_test::FailNext f(1, 0);
  // Null also means "not found", so only the pending memory error tells the two apart.
  EXPECT_EQ(strFindCi("abc", "B", voCPLocale), nullptr);
  EXPECT_TRUE(errors.memoryPending());
}

TEST(Strings, ContainsAndDoesNotContain) {
  // Every character must belong to one of the classes or to the given set; with lower case alone
  // the '1' fails the test.
  EXPECT_EQ(strContains("abc1", 4, nullptr, STR_CLASS_LOWER | STR_CLASS_DIGIT, voCPLocale), 1);
  EXPECT_EQ(strContains("abc1", 4, nullptr, STR_CLASS_LOWER, voCPLocale), 0);
  EXPECT_EQ(strContains("aB_", 3, "_", STR_CLASS_LOWER | STR_CLASS_UPPER, voCPLocale), 1);
  EXPECT_EQ(strDoesNotContain("abc", 3, "xy", 0, voCPLocale), 1);
  EXPECT_EQ(strDoesNotContain("abc", 3, nullptr, STR_CLASS_DIGIT, voCPLocale), 1);
  EXPECT_EQ(strDoesNotContain("ab9", 3, nullptr, STR_CLASS_DIGIT, voCPLocale), 0);
}

TEST(Strings, Like) {
  // Trailing blanks in the text are ignored unless noTrim is set. For "ABCBD" and "%B_" the first
  // B leaves "BD" unmatched, so the search has to go back and try the second. An escape at the end
  // of a pattern matches nothing.
  struct Case {
    const char *text, *pattern;
    int caseSensitive, noTrim, expect;
  } cases[] = {
      {"ABC", "A%", 1, 0, 1},    {"ABC", "a_c", 0, 0, 1},    {"ABC", "a_c", 1, 0, 0},
      {"ABC", "%B", 1, 0, 0},    {"ABC", "%C", 1, 0, 1},     {"ABC", "A\\%C", 1, 0, 0},
      {"A%C", "A\\%C", 1, 0, 1}, {"ABC  ", "ABC", 1, 0, 1},  {"ABC  ", "ABC", 1, 1, 0},
      {"ABCBD", "%B_", 1, 0, 1}, {"ABCBD", "A%B%", 1, 0, 1}, {"ABCBDX", "%B%X", 1, 0, 1},
      {"", "%", 1, 0, 1},        {"", "_", 1, 0, 0},         {"A", "%__", 1, 0, 0},
      {"XAAB", "%AB", 1, 0, 1},  {"AB", "A\\", 1, 0, 0},     {"abc", "%%_%c", 1, 0, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(strLike(c.text, c.pattern, '%', '_', '\\', c.caseSensitive, c.noTrim, voCPLocale),
              c.expect)
        << c.text << " LIKE " << c.pattern;
}

TEST(Strings, RightTrim) {
  // The plain form also removes tabs and line ends, the Blanks form only blanks: "ab\t " keeps 3
  // characters. The pointer overloads cut the text itself.
  EXPECT_EQ(strRightTrim("ab  ", 4, voCPLocale), 2u);
  EXPECT_EQ(strRightTrim("ab\t\n", 4, voCPLocale), 2u);
  EXPECT_EQ(strRightTrimBlanks("ab\t ", 4, voCPLocale), 3u);
  EXPECT_EQ(strRightTrim("   ", 3, voCPLocale), 0u);
  char t[] = "xy  ";
  EXPECT_EQ(strRightTrim(t, voCPLocale), t + 2);
  EXPECT_STREQ(t, "xy");
  char u[] = "xy\t ";
  strRightTrimBlanks(u, voCPLocale);
  EXPECT_STREQ(u, "xy\t");
}

TEST(Counter, InitialisationsAndExchanges) {
  // Counting up returns the value before the step and counting down the value after it, so 0 marks
  // the first start and the last end.
  EXPECT_EQ(countDBLibInits(1), 0);
  EXPECT_EQ(countDBLibInits(1), 1);
  EXPECT_EQ(countDBLibInits(0), 1);
  EXPECT_EQ(countDBLibInits(0), 0);
  EXPECT_EQ(countDBLibInits(0), 0);  // never below 0
  intptr_t word = 5;
  EXPECT_EQ(atomicTaskExchange(&word, 7), 5);
  EXPECT_EQ(atomicThreadExchange(&word, 9), 7);
  EXPECT_EQ(word, 9);
  std::thread threads[4];
  // Four threads add 500 each. From 2000, one step down gives 1999, and a lost update would make
  // it less.
  for (auto &t : threads)
    t = std::thread([] {
      for (int i = 0; i < 500; i++) countDBLibInits(1);
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(countDBLibInits(0), 1999);
  // Counts down to 0 so that the shared counter is left as it was found.
  while (countDBLibInits(0) != 0) {
  }
}
