/*
 * Pins the exact results of the GLIB_ comparison, formatting, matching, text, time and wide-string
 * functions. Many tests loop over a local table, so a new case is usually one more row. Formatting
 * goes through fmt(), which runs GLIB_snprintf on a fresh buffer and returns both the result and
 * the text, while printC() reaches the variant that takes a va_list. Wide inputs are
 * zero-terminated vectors, often built by wide(). Several expected values differ from standard C,
 * such as the result for cut output, so the tables and not the C manual define the behaviour.
 */
#include "runtime/glib.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/tests/support/testenv.h"

namespace {

using W = std::vector<GLIB_WCHAR>;

// Each byte is widened through unsigned char, so "\xE9" becomes 0x00E9 and not a sign-extended
// 0xFFE9. The zero unit is stored in the vector, so an empty string still gives a valid pointer to
// a terminator.
W wide(const char *s) {
  W w;
  for (; *s; s++) w.push_back((unsigned char)*s);
  w.push_back(0);
  return w;
}

// Formats into a buffer of the given size; returns the result and the text.
template <typename... A>
std::pair<int, std::string> fmt(size_t size, const char *format, A... args) {
  // The '#' fill holds no zero byte, so the text returned below ends only where the formatter put
  // its terminator. A size of 0 must not be passed, because nothing would be written and the
  // string constructor would read past the buffer.
  std::vector<char> buf(size + 8, '#');
  int r = GLIB_snprintf(buf.data(), size, format, args...);
  return {r, std::string(buf.data())};
}

// Turns a variable argument list into the va_list that GLIB_vsnprintf_CLocale expects. The result
// is passed back unchanged.
int printC(char *buf, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = GLIB_vsnprintf_CLocale(buf, size, format, ap);
  va_end(ap);
  return n;
}

TEST(GlibCompare, StricmpFoldsAsciiAndComparesSignedBytes) {
  // Results are exactly -1, 0 or 1. The row "[" against "a" shows that folding goes to lower case:
  // '[' is 0x5B and 'a' is 0x61, giving -1, while folding to 'A' (0x41) would give 1. Bytes count
  // as signed, so "\xE9" is -23 and sorts before 'a'.
  struct Case {
    const char *a, *b;
    int expected;
  } cases[] = {
      {"abc", "ABC", 0}, {"a", "B", -1},    {"ab", "a", 1},        {"", "", 0},
      {"B", "a", 1},     {"\xE9", "a", -1}, {"a", "\xE9", 1},      {"abc", "abd", -1},
      {"[", "a", -1},    {"Zed", "zed", 0}, {"abcdef", "ABCD", 1},
  };
  for (const auto &c : cases) EXPECT_EQ(GLIB_stricmp(c.a, c.b), c.expected) << c.a << " " << c.b;
  // With count 3 the differing fourth character is not reached; with count 4, 'x' against 'y'
  // gives -1.
  EXPECT_EQ(GLIB_strnicmp("abcX", "ABCy", 3), 0);
  EXPECT_EQ(GLIB_strnicmp("abcX", "ABCy", 4), -1);
  // A zero or negative count compares nothing and therefore reports equality.
  EXPECT_EQ(GLIB_strnicmp("x", "y", 0), 0);
  EXPECT_EQ(GLIB_strnicmp("x", "y", -3), 0);
  // The count may exceed both strings: the terminator of "ab" meets 'c' and ends the comparison.
  EXPECT_EQ(GLIB_strnicmp("ab", "abc", 10), -1);
}

TEST(GlibFormat, IntegerConversions) {
  // Some rows are easy to misread. A precision turns off the '0' flag, so "%06.3d" pads with
  // spaces. The 0x prefix counts towards the width, so "%#08x" leaves six digits. Octal output
  // gets a leading 0 even without '#', so 8 prints as "010". The 'h' size keeps the low 16 bits,
  // so 65535 becomes -1.
  struct Case {
    const char *format;
    long value;
    const char *expected;
  } cases[] = {
      {"%d", 42, "42"},       {"%05d", -42, "-0042"},   {"%-5d|", 42, "42   |"},
      {"%+d", 0, "+0"},       {"% d", 7, " 7"},         {"%.0d", 0, ""},
      {"%.3d", 7, "007"},     {"%06.3d", 7, "   007"},  {"%#x", 255, "0xff"},
      {"%#x", 0, "0"},        {"%#X", 255, "0XFF"},     {"%#08x", 255, "0x0000ff"},
      {"%o", 8, "010"},       {"%o", 0, "0"},           {"%.3o", 8, "010"},
      {"%.0o", 0, "0"},       {"%u", -1, "4294967295"}, {"%i", -2147483647 - 1, "-2147483648"},
      {"%hd", 65535, "-1"},   {"%hu", 65537, "1"},      {"%hx", 0x12345, "2345"},
      {"%5x", 0xab, "   ab"}, {"%-+5d|", 3, "+3   |"},  {"%x", -1, "ffffffff"},
      {"%%%d", 5, "%5"},
  };
  for (const auto &c : cases) {
    // The cast matters because a conversion without 'l' reads an int, while the table stores a
    // long.
    auto r = fmt(64, c.format, (int)c.value);
    EXPECT_EQ(r.second, c.expected) << c.format;
    EXPECT_EQ(r.first, (int)strlen(c.expected)) << c.format;
  }
  // 'l' reads a long.
  EXPECT_EQ(fmt(64, ">> Enter:%ld %s", 5L, "X").second, ">> Enter:5 X");
  // The value does not fit in 32 bits, so reading it as an int would give other digits.
  EXPECT_EQ(fmt(64, "%ld", -9000000000L).second, "-9000000000");
  EXPECT_EQ(fmt(64, "%lx", 0x123456789abL).second, "123456789ab");
  // '*' width and precision; a negative width means '-'.
  EXPECT_EQ(fmt(64, "%*d|", 4, 1).second, "   1|");
  EXPECT_EQ(fmt(64, "%*d|", -4, 1).second, "1   |");
  EXPECT_EQ(fmt(64, "%.*d|", 3, 1).second, "001|");
  EXPECT_EQ(fmt(64, "%0.*d|", -1, 1).second, "1|");
}

TEST(GlibFormat, CharactersAndStrings) {
  // Width has no effect on %c here, with or without '-', unlike in standard C.
  EXPECT_EQ(fmt(64, "%5c", 'a').second, "a");
  EXPECT_EQ(fmt(64, "%-5c|", 'a').second, "a|");
  EXPECT_EQ(fmt(64, "%s", (const char *)nullptr).second, "(null)");
  EXPECT_EQ(fmt(64, "%6s|", "ab").second, "    ab|");
  EXPECT_EQ(fmt(64, "%-6s|", "ab").second, "ab    |");
  EXPECT_EQ(fmt(64, "%.2s", "abcdef").second, "ab");
  // The '0' flag does not apply to text; the padding stays spaces.
  EXPECT_EQ(fmt(64, "%06s", "ab").second, "    ab");

  W e = {0xE9, 0};
  // One wide unit becomes two UTF-8 bytes, and the result counts bytes, not characters.
  auto r = fmt(64, "%ls", e.data());
  EXPECT_EQ(r.first, 2);
  EXPECT_EQ(r.second, "\xC3\xA9");
  W mixed = {'a', 0x20AC, 'b', 0};
  EXPECT_EQ(fmt(64, "%ls", mixed.data()).second,
            "a\xE2\x82\xAC"
            "b");
  // Precision: characters are taken while the bytes so far are below it.
  EXPECT_EQ(fmt(64, "%.2ls", mixed.data()).second, "a\xE2\x82\xAC");
  // With precision 2 above, 'a' brings the count to 1, still below 2, so the three-byte euro sign
  // is taken whole. With precision 1 the count has already reached the limit after 'a'.
  EXPECT_EQ(fmt(64, "%.1ls", mixed.data()).second, "a");
  EXPECT_EQ(fmt(64, "%.0ls|", mixed.data()).second, "|");
  // Width is measured in bytes too: the two-byte character leaves room for two spaces out of four.
  EXPECT_EQ(fmt(64, "%4ls|", e.data()).second, "  \xC3\xA9|");
  EXPECT_EQ(fmt(64, "%-4ls|", e.data()).second, "\xC3\xA9  |");
  EXPECT_EQ(fmt(64, "%ls", (const GLIB_WCHAR *)nullptr).second, "(null)");

  EXPECT_EQ(fmt(64, "%lc", 0x41).second, "A");
  // As with %c, the width is ignored.
  EXPECT_EQ(fmt(64, "%5lc", 0x20AC).second, "\xE2\x82\xAC");
  EXPECT_EQ(fmt(64, "%lc", 0x10348).second, "\xF0\x90\x8D\x88");
  // Values that cannot be encoded, whether too large or negative, make the whole call return -1.
  EXPECT_EQ(fmt(64, "x%lc", 0x4000000).first, -1);
  EXPECT_EQ(fmt(64, "x%lc", -5).first, -1);
}

TEST(GlibFormat, EscapesInTheFormat) {
  // The C++ literal halves the backslashes, so the formatter itself sees two-character sequences
  // such as \n and turns each into one byte. That leaves ten bytes of output.
  auto r = fmt(64, "a\\\\b\\a\\b\\f\\n\\r\\t\\v");
  EXPECT_EQ(r.first, 10);
  EXPECT_EQ(r.second, std::string("a\\b\a\b\f\n\r\t\v"));
  // An unknown escape stops the output: what came before it stays in the buffer, "cd" is not
  // written and the result is -1.
  r = fmt(64, "ab\\qcd");
  EXPECT_EQ(r.first, -1);
  EXPECT_EQ(r.second, "ab");
  // A path put into the format itself ends the output.
  EXPECT_EQ(fmt(64, "C:\\dir").first, -1);
  // A lone backslash at the end of the format counts as an unknown escape as well.
  EXPECT_EQ(fmt(64, "end\\").first, -1);
}

TEST(GlibFormat, InvalidConversionsEndTheOutput) {
  struct Case {
    const char *format;
    const char *expected;
  } cases[] = {
      {"ab%q", "ab"},  {"ab%", "ab"},  {"ab%lld", "ab"},
      {"ab%Lf", "ab"}, {"ab%n", "ab"}, {"ab%p", "ab"},
  };
  for (const auto &c : cases) {
    // The two integers are there for any row, but the expected text shows that no part of them is
    // printed.
    auto r = fmt(64, c.format, 1, 2);
    EXPECT_EQ(r.first, -1) << c.format;
    EXPECT_EQ(r.second, c.expected) << c.format;
  }
}

TEST(GlibFormat, TruncationGivesMinusOneAndCutsNarrowText) {
  // A size of 10 holds nine characters and the terminator, so nine characters return 9 and ten
  // return -1. Unlike C99, the length that would have been needed is not reported. Padding is cut
  // the same way: "%8s" with "ab" needs six spaces and size 4 leaves room for three.
  struct Case {
    size_t size;
    const char *format;
    const char *arg;
    int result;
    const char *expected;
  } cases[] = {
      {10, "%s", "abcdefghijkl", -1, "abcdefghi"},
      {10, "%s", "abcdefghi", 9, "abcdefghi"},
      {10, "%s", "abcdefghij", -1, "abcdefghi"},
      {4, "%8s", "ab", -1, "   "},
      {4, "ab%-4s|", "c", -1, "abc"},
      {1, "%s", "abc", -1, ""},
  };
  for (const auto &c : cases) {
    auto r = fmt(c.size, c.format, c.arg);
    EXPECT_EQ(r.first, c.result) << c.format << " " << c.size;
    EXPECT_EQ(r.second, c.expected) << c.format << " " << c.size;
  }
  // Digits and padding are cut at the last byte too.
  EXPECT_EQ(fmt(4, "%d", 123456).second, "123");
  // The full text would be "00001"; its first three characters remain.
  EXPECT_EQ(fmt(4, "%05d", 1).second, "000");
  // A huge width or precision is bounded by the buffer.
  EXPECT_EQ(fmt(8, "%999999999999d", 1).first, -1);
  EXPECT_EQ(fmt(8, "%.2000000000d", 1).second, "0000000");

  // Size 0 writes nothing.
  char untouched[4] = "xyz";
  // With size 0 the result is 0, not -1, although the text did not fit. The test uses its own
  // array because fmt() needs a terminator to be written.
  EXPECT_EQ(GLIB_snprintf(untouched, 0, "%s", "abc"), 0);
  EXPECT_STREQ(untouched, "xyz");
}

TEST(GlibFormat, WideTextThatDoesNotFitIsLeftOutWhole) {
  W euro = {0x20AC, 0x20AC, 0};
  // One euro sign alone would fit, since 2 + 3 = 5, yet the conversion is dropped as a unit and
  // leaves only "ab".
  auto r = fmt(6, "ab%ls", euro.data());  // 2 + 6 bytes, room for 5
  EXPECT_EQ(r.first, -1);
  EXPECT_EQ(r.second, "ab");
  // The character needs three bytes and one is left. The 'z' after it would fit, but output has
  // already ended.
  r = fmt(4, "ab%lcz", 0x20AC);
  EXPECT_EQ(r.first, -1);
  EXPECT_EQ(r.second, "ab");
  // Five bytes and the terminator fill the six exactly, so this is the smallest size that
  // succeeds.
  r = fmt(6, "ab%lc", 0x20AC);
  EXPECT_EQ(r.first, 5);
  EXPECT_EQ(r.second, "ab\xE2\x82\xAC");
}

TEST(GlibFormat, FloatingPointThroughTheCLibrary) {
  // 2.25 with one decimal gives "2.2", because an exact tie rounds to the even digit. The '#' flag
  // keeps the point in "3." even with no decimals.
  struct Case {
    const char *format;
    double value;
    const char *expected;
  } cases[] = {
      {"%f", 1.5, "1.500000"},        {"%.2f", 3.14159, "3.14"},
      {"%8.3f|", -2.5, "  -2.500|"},  {"%-8.1f|", 2.25, "2.2     |"},
      {"%+.1e", 12345.0, "+1.2e+04"}, {"%E", 0.5, "5.000000E-01"},
      {"%g", 0.0001, "0.0001"},       {"%G", 1e-10, "1E-10"},
      {"%#.0f", 3.0, "3."},           {"%010.2f", -1.5, "-000001.50"},
  };
  for (const auto &c : cases) {
    auto r = fmt(64, c.format, c.value);
    EXPECT_EQ(r.second, c.expected) << c.format;
    EXPECT_EQ(r.first, (int)strlen(c.expected)) << c.format;
  }
  // A width or precision of 129 is refused with -1 although the buffer is large enough; the next
  // case shows that 128 is accepted.
  EXPECT_EQ(fmt(1024, "%129f", 1.0).first, -1);
  EXPECT_EQ(fmt(1024, "%.129f", 1.0).first, -1);
  auto r = fmt(1024, "%128.128f", 1e308);
  // 1e308 has 309 digits before the point, then come the point and 128 decimals. The result may
  // thus be far longer than the width limit.
  EXPECT_EQ(r.first, 309 + 1 + 128);
  EXPECT_EQ(fmt(1024, "%.3f|%d|%s", 2.0, 7, "x").second, "2.000|7|x");
  // The C library's own formatter in the C locale (C99 rules, no escapes).
  char buf[16];
  // Here the result is the full length needed: 4 for "0.12", 1 for the backslash and 12 for the
  // text, making 17. The buffer keeps 15 characters, and the backslash is copied as it stands.
  EXPECT_EQ(printC(buf, sizeof buf, "%.2f\\%s", 0.125, "abcdefghijkl"), 17);
  EXPECT_STREQ(buf, "0.12\\abcdefghij");
}

// The host may have set a locale with a decimal comma: numbers still use '.'.
using GlibCommaLocale = tarnw_test::CommaLocaleTest;

TEST_F(GlibCommaLocale, FloatingPointIgnoresTheProcessLocale) {
  // The check means something only under a locale with a decimal comma, so the test is skipped
  // rather than passed where none can be set.
  if (!useCommaLocale()) GTEST_SKIP() << "no comma-decimal locale available";
  auto r = fmt(64, "%.2f %g %E", 1.25, 0.5, 2.0);
  char viaLibrary[32];
  printC(viaLibrary, sizeof viaLibrary, "%.1f", 2.5);
  std::string stricmpOk = GLIB_stricmp("I", "i") == 0 ? "ok" : "bad";
  EXPECT_EQ(r.second, "1.25 0.5 2.000000E+00");
  EXPECT_STREQ(viaLibrary, "2.5");
  EXPECT_EQ(stricmpOk, "ok");
}

TEST(GlibLike, PatternTable) {
  // '%' matches any run, even an empty one, '_' exactly one character, and a backslash makes the
  // next character literal. A pattern that ends in a lone backslash matches nothing, not even a
  // value with the same text. "%aab" on "aaab" needs a retry: the attempt at the first 'a' fails
  // and the one at the second succeeds.
  struct Case {
    const char *pattern, *value;
    int expected;
  } cases[] = {
      {"a%c", "abc", 1},   {"a%c", "ac", 1},     {"a%c", "ab", 0},     {"%_", "a", 1},
      {"%_", "", 0},       {"_", "", 0},         {"_", "x", 1},        {"\\%", "%", 1},
      {"\\%", "a", 0},     {"\\%", "", 0},       {"%", "", 1},         {"", "", 1},
      {"", "a", 0},        {"%", "anything", 1}, {"%%%", "", 1},       {"a\\", "a", 0},
      {"a\\", "a\\", 0},   {"%b%d", "abcd", 1},  {"%b%d", "abcde", 0}, {"a%b%c", "aXbYbZc", 1},
      {"%aab", "aaab", 1}, {"%_%_", "a", 0},     {"%_%_", "ab", 1},    {"%__", "ab", 1},
      {"a_c", "abc", 1},   {"a_c", "abbc", 0},   {"abc", "ABC", 0},    {"%\\_", "a_", 1},
      {"%\\_", "ab", 0},   {"ab%", "ab", 1},     {"a%%b", "ab", 1},    {"%ss%", "mississippi", 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(GLIB_ValueMatchesPattern(c.pattern, c.value), c.expected)
        << "'" << c.pattern << "' '" << c.value << "'";
    // Runs the same row through the wide matcher, so both versions must agree.
    W p = wide(c.pattern), v = wide(c.value);
    EXPECT_EQ(GLIB_ValueMatchesPatternW(p.data(), v.data()), c.expected)
        << "W '" << c.pattern << "' '" << c.value << "'";
  }
}

TEST(GlibLike, ExUsesItsOwnCharactersAndCaseFolding) {
  // The third argument names the any-run, single and escape characters in that order, and the last
  // one turns on case folding. With "*?!" a '%' is an ordinary character.
  EXPECT_EQ(GLIB_ValueMatchesPatternEx("a*c", "abbc", "*?!", 0), 1);
  EXPECT_EQ(GLIB_ValueMatchesPatternEx("a?c", "abc", "*?!", 0), 1);
  EXPECT_EQ(GLIB_ValueMatchesPatternEx("a%c", "abc", "*?!", 0), 0);
  EXPECT_EQ(GLIB_ValueMatchesPatternEx("a%c", "a%c", "*?!", 0), 1);
  EXPECT_EQ(GLIB_ValueMatchesPatternEx("!*", "*", "*?!", 0), 1);
  EXPECT_EQ(GLIB_ValueMatchesPatternEx("!*", "x", "*?!", 0), 0);
  EXPECT_EQ(GLIB_ValueMatchesPatternEx("AB*", "abc", "*?!", 1), 1);
  EXPECT_EQ(GLIB_ValueMatchesPatternEx("AB*", "abc", "*?!", 0), 0);
  EXPECT_EQ(GLIB_ValueMatchesPatternEx("*B", "XXb", "*?!", 1), 1);
  // Wide units above 0xFF compare exactly.
  W p = {'%', 0x20AC, 0}, v = {'a', 0x20AC, 0}, v2 = {'a', 0xAC, 0};
  EXPECT_EQ(GLIB_ValueMatchesPatternW(p.data(), v.data()), 1);
  // 0x20AC and 0xAC share their low byte, so a comparison narrowed to bytes would match here.
  EXPECT_EQ(GLIB_ValueMatchesPatternW(p.data(), v2.data()), 0);
}

TEST(GlibText, CopyTrimCaseAndDigits) {
  char d[16];
  EXPECT_STREQ(GLIB_CopyNonBlanks(d, "abc def", 10), "abc");
  // The limit counts characters without the terminator, which is still written, so the destination
  // needs one byte more than the limit.
  EXPECT_STREQ(GLIB_CopyNonBlanks(d, "abc def", 2), "ab");
  EXPECT_STREQ(GLIB_CopyNonBlanks(d, "a\tb", 10), "a");
  EXPECT_STREQ(GLIB_CopyNonBlanks(d, "", 10), "");
  EXPECT_EQ(GLIB_CopyNonBlanks(nullptr, "x", 3), nullptr);

  // The flags add up: 1 trims the front, 2 the end, 4 also removes tabs and 8 also removes line
  // feeds and carriage returns. With 9 the leading tab in "\t\n ab" is not removable, so it also
  // shields the line feed behind it.
  struct Trim {
    const char *in;
    int flags;
    const char *out;
  } trims[] = {
      {"  ab  ", 1, "ab  "},       {"  ab  ", 2, "  ab"},     {"  ab  ", 3, "ab"},
      {"\t ab \t", 3, "\t ab \t"}, {"\t ab \t", 7, "ab"},     {"\r\n ab\n", 11, "ab"},
      {"\t\r ab\n\t", 15, "ab"},   {"\t\n ab", 9, "\t\n ab"}, {"   ", 3, ""},
  };
  for (const auto &t : trims) {
    std::string s = t.in;
    // Trimming works inside the buffer and does not change the length the std::string knows, so
    // the check below reads c_str().
    GLIB_strtrim(&s[0], t.flags);
    EXPECT_STREQ(s.c_str(), t.out) << t.flags;
  }

  // A writable array is needed because the case functions change the text in place. The byte 0xC9
  // stays as it is: only ASCII letters are folded.
  char t[] = "aB\xC9z1";
  EXPECT_STREQ(GLIB_strlwr(t), "ab\xC9z1");
  EXPECT_STREQ(GLIB_strupr(t), "AB\xC9Z1");
  EXPECT_EQ(GLIB_AreDigits("0123456789"), 1);
  // An empty string passes as digits, so a caller that needs a number must test for emptiness
  // separately.
  EXPECT_EQ(GLIB_AreDigits(""), 1);
  EXPECT_EQ(GLIB_AreDigits("12a"), 0);
  EXPECT_EQ(GLIB_AreDigits("1\xB9"), 0);
  EXPECT_STREQ(GLIB_ExtSkipBlanks(" \t\nx y"), "x y");
}

TEST(GlibText, Strtol) {
  // endAt is the offset of the returned end pointer. In " +-5x" the second sign makes the value 0,
  // yet the end still moves past the 5 to offset 4. A moved end therefore does not prove that a
  // number was read.
  struct Case {
    const char *text;
    long value;
    size_t endAt;
  } cases[] = {
      {"  42abc", 42, 4}, {"-17", -17, 3}, {" +-5x", 0, 4}, {"  +- ", 0, 4},
      {"", 0, 0},         {"abc", 0, 0},   {"\t9 9", 9, 2},
  };
  for (const auto &c : cases) {
    char *end = nullptr;
    EXPECT_EQ(GLIB_strtol(c.text, &end), c.value) << c.text;
    EXPECT_EQ((size_t)(end - c.text), c.endAt) << c.text;
  }
}

TEST(GlibMisc, RandSequence) {
  // The state belongs to the caller and is rewritten by each call. From a zero seed the results
  // must start 0, 21468, which fixes the sequence.
  uint32_t seed = 0;
  EXPECT_EQ(GLIB_rand(&seed), 0);
  EXPECT_EQ(seed, 12345u);
  EXPECT_EQ(GLIB_rand(&seed), 21468);
  seed = 0xFFFFFFFFu;  // wraps without overflow traps
  int r = GLIB_rand(&seed);
  EXPECT_GE(r, 0);
  EXPECT_LE(r, 32767);
}

TEST(GlibMisc, CtimeInUtc) {
  const char *savedTz = getenv("TZ");
  // The value is copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved = savedTz ? savedTz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  char buf[64];
  memset(buf, '#', sizeof buf);
  // Unlike the C library's ctime, the text has no newline at the end.
  EXPECT_STREQ(GLIB_ctime(0, buf, sizeof buf), "Thu Jan  1 00:00:00 1970");
  // Size 11 leaves room for ten characters, so the text is cut after the day and still terminated.
  EXPECT_STREQ(GLIB_ctime(86400 * 365, buf, 11), "Fri Jan  1");
  EXPECT_STREQ(GLIB_ctime(0, buf, 1), "");
  char untouched[3] = "xy";
  GLIB_ctime(0, untouched, 0);
  EXPECT_STREQ(untouched, "xy");
  EXPECT_EQ(GLIB_ctime(0, nullptr, 10), nullptr);
  // TZ belongs to the whole process, so it is restored, or removed if it was not set, before later
  // tests run.
  if (savedTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(GlibWide, StringFunctions) {
  W a = wide("Hello"), b = wide("hello");
  EXPECT_EQ(GLIB_wcslen(a.data()), 5u);
  // wcscmp reports only -1, 0 or 1, whereas wcsncmp below returns the difference of the units,
  // here 72 - 104 = -32.
  EXPECT_EQ(GLIB_wcscmp(a.data(), b.data()), -1);
  EXPECT_EQ(GLIB_wcscmp(b.data(), a.data()), 1);
  EXPECT_EQ(GLIB_wcscmp(a.data(), a.data()), 0);
  W hi = {0xFFFF, 0}, lo = {0x0041, 0};
  EXPECT_EQ(GLIB_wcscmp(hi.data(), lo.data()), 1);  // unsigned units
  EXPECT_EQ(GLIB_wcsncmp(a.data(), b.data(), 0), 0);
  EXPECT_EQ(GLIB_wcsncmp(a.data(), b.data(), 3), 'H' - 'h');
  W abc = wide("abc"), abd = wide("abd");
  EXPECT_EQ(GLIB_wcsncmp(abc.data(), abd.data(), 2), 0);
  EXPECT_EQ(GLIB_wcsncmp(abc.data(), abd.data(), 3), -1);
  EXPECT_EQ(GLIB_wcsicmp(a.data(), b.data()), 0);
  W ab = wide("AB"), abz = wide("abz");
  // The strings agree after folding until "AB" ends, so the result is 0 - 'z'.
  EXPECT_EQ(GLIB_wcsicmp(ab.data(), abz.data()), -'z');
  EXPECT_EQ(GLIB_wcsnicmp(ab.data(), abz.data(), 2), 0);
  EXPECT_EQ(GLIB_wcsnicmp(ab.data(), abz.data(), 0), 0);
  EXPECT_EQ(GLIB_wcsicmp(abd.data(), abc.data()), 1);

  GLIB_WCHAR buf[16];
  GLIB_wcscpy(buf, a.data());
  W world = wide(" world");
  GLIB_wcscat(buf, world.data());
  EXPECT_EQ(GLIB_wcslen(buf), 11u);
  EXPECT_EQ(GLIB_wcscmp(buf, wide("Hello world").data()), 0);
  // The limit of 2 excludes the terminator: 13 units and the zero use 14 of the 16.
  GLIB_wcsncat(buf, wide("XYZ").data(), 2);
  EXPECT_EQ(GLIB_wcscmp(buf, wide("Hello worldXY").data()), 0);

  GLIB_WCHAR pad[6];
  // The filler shows how far the copy writes: zeros pad up to the limit of 5 and the sixth unit
  // must keep 0x7777.
  for (auto &u : pad) u = 0x7777;
  GLIB_wcsncpy(pad, wide("ab").data(), 5);
  EXPECT_EQ(pad[0], 'a');
  EXPECT_EQ(pad[2], 0);
  EXPECT_EQ(pad[4], 0);
  EXPECT_EQ(pad[5], 0x7777);

  EXPECT_EQ(GLIB_wcschr(a.data(), 'l'), a.data() + 2);
  // Searching for 0 finds the terminator instead of failing.
  EXPECT_EQ(GLIB_wcschr(a.data(), 0), a.data() + 5);
  EXPECT_EQ(GLIB_wcschr(a.data(), 'z'), nullptr);
  W lo2 = wide("lo"), empty = wide(""), no = wide("lol");
  EXPECT_EQ(GLIB_wcsstr(a.data(), lo2.data()), a.data() + 3);
  EXPECT_EQ(GLIB_wcsstr(a.data(), empty.data()), a.data());
  EXPECT_EQ(GLIB_wcsstr(a.data(), no.data()), nullptr);

  W mixed = {'a', 'B', 0xC9, 0xE9, 'z', 0};
  // As in the byte versions, only ASCII letters change, so 0xE9 does not become 0xC9.
  GLIB_wcsupr(mixed.data());
  EXPECT_EQ(mixed[0], 'A');
  EXPECT_EQ(mixed[3], 0xE9);
  GLIB_wcslwr(mixed.data());
  EXPECT_EQ(mixed[1], 'b');
  EXPECT_EQ(mixed[2], 0xC9);

  W num = wide("  -123x"), longNum = wide("0000000000000000000123");
  EXPECT_EQ(GLIB_wtoi(num.data()), -123);
  // Nineteen zeros and the 1 use up the twenty units, so the 2 and 3 are not read.
  EXPECT_EQ(GLIB_wtoi(longNum.data()), 1);  // the first 20 units only
  W highByte = {0x0131, '2', 0};            // only the low bytes count
  // 0x0131 has the low byte 0x31, which is '1', hence 12.
  EXPECT_EQ(GLIB_wtoi(highByte.data()), 12);
}

TEST(GlibWide, StrtowcsSignExtends) {
  // Bytes are sign-extended, so 0xE9 becomes 0xFFE9, unlike in wide(). The caller owns the result
  // and releases it with free().
  GLIB_WCHAR *w = GLIB_strtowcs("A\xE9\x80");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[0], 0x41);
  EXPECT_EQ(w[1], 0xFFE9);
  EXPECT_EQ(w[2], 0xFF80);
  EXPECT_EQ(w[3], 0);
  free(w);
  EXPECT_EQ(GLIB_strtowcs(nullptr), nullptr);
}

}  // namespace
