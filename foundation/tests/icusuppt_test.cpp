/*
 * Checks the text conversions built on ICU, from status codes to whole strings. Conversions return
 * a VoConvertReturn code, which checkOXreturn turns into 0 or 1 and, unless it is VoConvertOK, a
 * diagnostic. They come in two forms: with written and consumed counts, the call reports what it
 * got through before the target filled up; with a single length, it reports what the complete
 * result needs even when the target is too small. Targets are often filled with a marker first, so
 * that bytes left untouched can be told from a terminator. The remaining tests cover UTF-16 and
 * UTF-8 helpers and opening converters by number.
 */
#include "foundation/icusuppt.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "foundation/ramalloc.h"
#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;
using found_test::ScopedErrorList;

namespace {

// Converters opened by explicit names, closed at scope end.
struct Cnv {
  UConverter *c;
  explicit Cnv(const char *name) {
    UErrorCode st = U_ZERO_ERROR;
    c = ucnv_open(name, &st);
    EXPECT_TRUE(U_SUCCESS(st)) << name;
  }
  ~Cnv() { ucnv_close(c); }
  // Lets a Cnv be passed where a UConverter pointer is expected. Ownership stays here, so the
  // pointer must not be used after the Cnv goes out of scope.
  operator UConverter *() const { return c; }
};

TEST(IcuCodes, StatusTableAndLengths) {
  struct {
    UErrorCode status;
    VoConvertReturn code;
  } rows[] = {{U_ZERO_ERROR, VoConvertOK},
              {U_FILE_ACCESS_ERROR, VoConvertNoData},
              {U_ILLEGAL_CHAR_FOUND, VoConvertIllegalChar},
              {U_INVALID_TABLE_FORMAT, VoConvertBadTable},
              {U_INVALID_TABLE_FILE, VoConvertBadTable},
              {U_BUFFER_OVERFLOW_ERROR, VoConvertTruncated},
              {U_STRING_NOT_TERMINATED_WARNING, VoConvertTruncated},
              {U_ILLEGAL_ARGUMENT_ERROR, VoConvertFailed},
              {U_AMBIGUOUS_ALIAS_WARNING, VoConvertFailed}};
  // Several statuses share one code, so the mapping cannot be reversed. ICU's own idea of success
  // is not followed either: a missing terminator counts as truncation, and the alias warning,
  // which U_SUCCESS accepts, maps to VoConvertFailed.
  for (auto &r : rows) EXPECT_EQ(mapICUreturn(r.status), r.code) << r.status;
  // A length survives only with codes that leave usable output: 17 stays 17 for truncated or
  // unused, and becomes 0 for failed and for no data.
  EXPECT_EQ(setConversionReturnLength(VoConvertFailed, 17), 0);
  EXPECT_EQ(setConversionReturnLength(VoConvertUnused, 17), 17);
  EXPECT_EQ(setConversionReturnLength(VoConvertTruncated, 17), 17);
  EXPECT_EQ(setConversionReturnLength(VoConvertNoData, 17), 0);
}

TEST(IcuCodes, DiagnosticsCarryStateAndClass) {
  struct {
    int code;  // conversion code, or ICU status for the second table
    bool icu;
    int result;
    uint16_t number;
    const char *state;
    uint16_t cls;
    bool warning;
  } rows[] = {
      {1, false, 0, 2735, "01004", 4, true},   {2, false, 0, 2736, "01000", 2, true},
      {3, false, 1, 2737, "HY000", 60, false}, {4, false, 1, 2737, "HY000", 60, false},
      {5, false, 1, 2738, "HY000", 60, false}, {6, false, 1, 2739, "HY000", 60, false},
      {15, true, 0, 2735, "01004", 4, true},   {12, true, 0, 2736, "01000", 2, true},
      {13, true, 1, 2738, "HY000", 60, false}, {14, true, 1, 2738, "HY000", 60, false},
      {4, true, 1, 2739, "HY000", 60, false},  {1, true, 1, 2737, "HY000", 60, false},
  };
  for (auto &r : rows) {
    ScopedErrorList errors;
    // The code has a meaning only together with the icu flag: 4 gives 2737 as a conversion code,
    // but 2739 as the ICU status U_FILE_ACCESS_ERROR.
    int got = r.icu ? checkICUreturn((UErrorCode)r.code) : checkOXreturn((VoConvertReturn)r.code);
    EXPECT_EQ(got, r.result) << r.code;
    ASSERT_EQ(errors.list.count, 1u) << r.code;
    VoError *e = errors.list.errorAt(0);
    EXPECT_EQ(e->number, r.number);
    EXPECT_STREQ(e->sqlState, r.state);
    EXPECT_EQ(e->classNumber, r.cls);
    EXPECT_EQ(e->isWarning(), r.warning);
  }
  // A success must add nothing, so this list has to stay empty until the forced failure below.
  ScopedErrorList errors;
  EXPECT_EQ(checkOXreturn(VoConvertOK), 0);
  EXPECT_EQ(checkICUreturn(U_ZERO_ERROR), 0);
  EXPECT_EQ(errors.list.count, 0u);
  {
    FailNext fail(100, 0);  // the out-of-memory record is shared: left untouched
    // The result is still 1 when there is no memory to record the diagnostic.
    EXPECT_EQ(checkOXreturn(VoConvertFailed), 1);
  }
  EXPECT_TRUE(errors.memoryPending());
}

TEST(IcuStreaming, AsciiFastPathAndTruncation) {
  Cnv latin("ISO-8859-1"), utf8("UTF-8");
  char out[10];
  int32_t written = -1, consumed = -1;
  memset(out, 'x', sizeof out);
  EXPECT_EQ(oxAnsiToUTF8(out, 10, "abc", 3, &written, &consumed, latin, utf8), VoConvertOK);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(written, 3);
  EXPECT_EQ(consumed, 3);
  memset(out, 'x', sizeof out);
  // The target takes two of the three letters and is then full. This form uses the last byte for
  // text rather than keeping it for a terminator, so the marker in the third byte stays.
  EXPECT_EQ(oxAnsiToUTF8(out, 2, "abc", 3, &written, &consumed, latin, utf8), VoConvertTruncated);
  EXPECT_EQ(std::string(out, 3), "abx");  // no terminator
  EXPECT_EQ(written, 2);

  // The byte after seven ASCII bytes goes through the converters both ways.
  char utf[16];
  // Seven bytes are copied one for one and 0xE9 grows to two, so 8 consumed bytes give 7 + 2 = 9
  // written.
  EXPECT_EQ(oxAnsiToUTF8(utf, 16, "abcdefg\xE9", 8, &written, &consumed, latin, utf8), VoConvertOK);
  EXPECT_STREQ(utf, "abcdefg\xC3\xA9");
  EXPECT_EQ(written, 9);
  EXPECT_EQ(consumed, 8);
  char back[16];
  // The converters keep their order, code page first and UTF-8 second, although the direction is
  // reversed. The consumed count may be null, unlike the written count, which
  // BadArgumentsFailAtOnce shows to be required.
  EXPECT_EQ(oxUTF8ToAnsi(back, 16, utf, 9, &written, nullptr, latin, utf8), VoConvertOK);
  EXPECT_STREQ(back, "abcdefg\xE9");
  EXPECT_EQ(written, 8);
}

TEST(IcuStreaming, BadArgumentsFailAtOnce) {
  Cnv latin("ISO-8859-1"), utf8("UTF-8");
  char out[8];
  // A valid source, so that the null length is the only thing wrong in the oxUTF16ToUTF8 call
  // below.
  uint16_t wide[8] = {'a', 0};
  int32_t w, c;
  EXPECT_EQ(oxAnsiToUTF8(nullptr, 8, "a", 1, &w, &c, latin, utf8), VoConvertFailed);
  EXPECT_EQ(oxAnsiToUTF8(out, 0, "a", 1, &w, &c, latin, utf8), VoConvertFailed);
  EXPECT_EQ(oxUTF8ToAnsi(out, 8, nullptr, 1, &w, &c, latin, utf8), VoConvertFailed);
  EXPECT_EQ(oxCpgToCpg(out, 8, "a", 1, nullptr, &c, latin, utf8), VoConvertFailed);
  EXPECT_EQ(oxAnsiToUCS2(wide, 0, "a", 1, &w, &c, latin, 0), VoConvertFailed);
  EXPECT_EQ(oxUCS2ToAnsi(out, 8, nullptr, 1, &w, &c, latin, 0), VoConvertFailed);
  EXPECT_EQ(oxUTF16ToUTF8(out, 8, wide, 1, nullptr, 0), VoConvertFailed);
  EXPECT_EQ(oxUTF8ToUTF16(wide, 0, "a", 1, &w, 0), VoConvertFailed);
  EXPECT_EQ(oxAnsiToUTF8(out, 8, "a", 1, (int32_t *)nullptr, latin, utf8), VoConvertFailed);
}

TEST(IcuStreaming, Utf16WithSwapsAndTerminators) {
  Cnv latin("ISO-8859-1");
  uint16_t wide[4] = {9, 9, 9, 9};
  int32_t written, consumed;
  // The last argument asks for swapped bytes in each unit, so 0x0041 is stored as 0x4100. The
  // terminator is 0 in either order.
  EXPECT_EQ(oxAnsiToUCS2(wide, 4, "A\xE9", 2, &written, &consumed, latin, 1), VoConvertOK);
  EXPECT_EQ(written, 2);
  EXPECT_EQ(wide[0], 0x4100);
  EXPECT_EQ(wide[1], 0xE900);
  EXPECT_EQ(wide[2], 0);
  // The capacity counts 16-bit units, not bytes. Both units are used for text and none is kept for
  // the terminator.
  EXPECT_EQ(oxAnsiToUCS2(wide, 2, "abc", 3, &written, &consumed, latin, 0), VoConvertTruncated);
  EXPECT_EQ(written, 2);

  // Swapped input is swapped in the caller's array.
  uint16_t source[2] = {0x4100, 0xE900};
  char out[4] = {'x', 'x', 'x', 'x'};
  // The array is left in native order afterwards, so passing it again with the swap flag would
  // swap it back.
  EXPECT_EQ(oxUCS2ToAnsi(out, 4, source, 2, &written, &consumed, latin, 1), VoConvertOK);
  EXPECT_STREQ(out, "A\xE9");
  EXPECT_EQ(source[0], 0x0041);
  EXPECT_EQ(consumed, 2);
}

TEST(IcuStreaming, LongTextPassesThePivotAndCodePageTerminator) {
  Cnv latin("ISO-8859-1"), utf8("UTF-8"), utf16("UTF-16BE");
  std::string src(5000, '\xE9');
  // 5000 characters of two bytes each and one terminator make 10001 bytes, so the result fits with
  // nothing to spare.
  std::string out(10001, 'x');
  int32_t written, consumed;
  EXPECT_EQ(oxAnsiToUTF8(&out[0], 10001, src.data(), 5000, &written, &consumed, latin, utf8),
            VoConvertOK);
  EXPECT_EQ(written, 10000);
  EXPECT_EQ(consumed, 5000);
  EXPECT_EQ(out.substr(9998, 3), std::string("\xC3\xA9\0", 3));

  char two[8];
  memset(two, 'x', sizeof two);
  // The terminator is as wide as one unit of the target code page. Two letters take 4 bytes, two
  // zero bytes follow, and the marker survives at index 6. The expected string needs an explicit
  // length because of its embedded zeros.
  EXPECT_EQ(oxCpgToCpg(two, 8, "ab", 2, &written, &consumed, latin, utf16), VoConvertOK);
  EXPECT_EQ(written, 4);
  EXPECT_EQ(std::string(two, 7), std::string("\0a\0b\0\0x", 7));
  EXPECT_EQ(oxCpgToCpg(two, 3, "ab", 2, &written, &consumed, latin, utf16), VoConvertTruncated);
}

TEST(IcuWhole, CountsPastTheTarget) {
  Cnv latin("ISO-8859-1"), utf8("UTF-8"), utf16("UTF-16BE");
  char out[5];
  int32_t needed = 0;
  // Five characters need 10 bytes. Of the 5 available, one goes to the terminator and the other
  // four hold two complete characters.
  EXPECT_EQ(oxAnsiToUTF8(out, 5, "\xE9\xE9\xE9\xE9\xE9", 5, &needed, latin, utf8),
            VoConvertTruncated);
  EXPECT_EQ(needed, 10);
  EXPECT_STREQ(out, "\xC3\xA9\xC3\xA9");
  char big[16];
  EXPECT_EQ(oxAnsiToUTF8(big, 16, "a\xE9\0zz", 5, &needed, latin, utf8), VoConvertOK);
  EXPECT_EQ(needed, 3);  // stops at the NUL of the source
  EXPECT_STREQ(big, "a\xC3\xA9");
  EXPECT_EQ(oxUTF8ToAnsi(big, 16, "a\xC3\xA9", 3, &needed, latin, utf8), VoConvertOK);
  EXPECT_STREQ(big, "a\xE9");

  // A character above U+FFFF is encoded itself, not as two halves.
  char pair[8];
  memset(pair, 'x', sizeof pair);
  // U+1F600 becomes the surrogate pair D83D DE00, which is 4 bytes, followed by a two-byte
  // terminator.
  EXPECT_EQ(oxCpgToCpg(pair, 8, "\xF0\x9F\x98\x80", 4, &needed, utf8, utf16), VoConvertOK);
  EXPECT_EQ(needed, 4);
  EXPECT_EQ(std::string(pair, 7), std::string("\xD8\x3D\xDE\x00\0\0x", 7));
  // The pair and its terminator need 6 bytes. With 5 the pair is dropped whole instead of being
  // cut in half, and the target holds just the two-byte terminator, while the reported length is
  // still 4.
  EXPECT_EQ(oxCpgToCpg(pair, 5, "\xF0\x9F\x98\x80", 4, &needed, utf8, utf16), VoConvertTruncated);
  EXPECT_EQ(needed, 4);
  EXPECT_EQ(pair[0], 0);
  EXPECT_EQ(pair[1], 0);
}

TEST(IcuWhole, Utf16FormsReserveTheTerminator) {
  Cnv latin("ISO-8859-1");
  uint16_t wide[3] = {7, 7, 7};
  int32_t needed = 0;
  // Unlike the form with written and consumed counts, this one keeps a unit for the terminator:
  // three units hold two letters and a 0, and all four letters are counted.
  EXPECT_EQ(oxAnsiToUCS2(wide, 3, "abcd", 4, &needed, latin, 0), VoConvertTruncated);
  EXPECT_EQ(needed, 4);
  EXPECT_EQ(wide[0], 'a');
  EXPECT_EQ(wide[2], 0);
  EXPECT_EQ(oxAnsiToUCS2(wide, 3, "ab", 2, &needed, latin, 1), VoConvertOK);
  EXPECT_EQ(wide[0], 0x6100);
  EXPECT_EQ(wide[2], 0);
  uint16_t one[1] = {7};
  // With a single unit there is room for the terminator alone, yet the needed length is still 2.
  EXPECT_EQ(oxAnsiToUCS2(one, 1, "ab", 2, &needed, latin, 0), VoConvertTruncated);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(needed, 2);

  uint16_t src[3] = {'a', 'b', 'c'};
  char out[4];
  EXPECT_EQ(oxUCS2ToAnsi(out, 4, src, 3, &needed, latin, 0), VoConvertOK);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(oxUCS2ToAnsi(out, 3, src, 3, &needed, latin, 0), VoConvertTruncated);
  EXPECT_EQ(needed, 3);
}

TEST(IcuUtf, TerminatedSourcesSwapsAndRequiredLengths) {
  uint16_t text[] = {'h', 0xE9, 'l', 0};
  char out[8];
  int32_t length = 0;
  EXPECT_EQ(oxUTF16ToUTF8(out, 8, text, OX_TERMINATED, &length, 0), VoConvertOK);
  EXPECT_STREQ(out, "h\xC3\xA9l");
  EXPECT_EQ(length, 4);
  // The text needs 1 + 2 + 1 = 4 bytes, which fills the target and leaves no place for the
  // terminator. The length is 4 here and also with a target of 2 bytes.
  EXPECT_EQ(oxUTF16ToUTF8(out, 4, text, 3, &length, 0), VoConvertTruncated);  // no room for NUL
  EXPECT_EQ(length, 4);
  EXPECT_EQ(oxUTF16ToUTF8(out, 2, text, 3, &length, 0), VoConvertTruncated);
  EXPECT_EQ(length, 4);
  uint16_t swapped[] = {0x6800, 0xE900, 0};
  // A terminator of 0 looks the same in both byte orders, so the end of a swapped text can be
  // found before or after swapping. As above, the caller's array ends up in native order.
  EXPECT_EQ(oxUTF16ToUTF8(out, 8, swapped, OX_TERMINATED, &length, 1), VoConvertOK);
  EXPECT_STREQ(out, "h\xC3\xA9");
  EXPECT_EQ(swapped[0], 'h');

  uint16_t wide[4];
  EXPECT_EQ(oxUTF8ToUTF16(wide, 4, "h\xC3\xA9", OX_TERMINATED, &length, 1), VoConvertOK);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(wide[1], 0xE900);
  EXPECT_EQ(wide[2], 0);
  // A high surrogate without its partner makes the conversion fail; it is not replaced by a
  // substitution character.
  uint16_t bad[] = {0xD800, 'a', 0};
  EXPECT_EQ(oxUTF16ToUTF8(out, 8, bad, OX_TERMINATED, &length, 0), VoConvertFailed);

  int32_t needed = 0;
  char small[4];
  // The needed length leaves out the terminator, so a caller must allocate one more than reported:
  // 4 is too small here and 5 is enough below. The short target is still terminated in its last
  // byte.
  EXPECT_EQ(oxUTF16ToUTF8ReqLen(small, 4, text, -1, &needed, 0), VoConvertTruncated);
  EXPECT_EQ(needed, 4);
  EXPECT_EQ(small[3], 0);
  EXPECT_EQ(oxUTF16ToUTF8ReqLen(out, 5, text, -1, &needed, 0), VoConvertOK);
  EXPECT_STREQ(out, "h\xC3\xA9l");
  uint16_t w2[2];
  EXPECT_EQ(oxUTF8ToUTF16ReqLen(w2, 2, "abc", -1, &needed, 0), VoConvertTruncated);
  EXPECT_EQ(needed, 3);
  EXPECT_EQ(w2[1], 0);
}

TEST(IcuHelpers, LengthsCopiesAndSwaps) {
  ScopedErrorList errors;
  EXPECT_EQ(oxUCS2Len(nullptr), 0u);
  uint16_t empty[] = {0};
  EXPECT_EQ(oxUCS2Len(empty), 0u);
  const wchar_t *w = L"abc";
  EXPECT_EQ(oxUnicodeLen(w), 3u);
  EXPECT_EQ(oxAsciiLenOfUnicodeStr(w), 3u);
  // The count bounds the measurement to two of the three characters, and the first argument may be
  // null.
  EXPECT_EQ(oxAsciiLenOfUnicodeStr(nullptr, w, 2), 2u);
  wchar_t *dup = oxUnicodeDup(w);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(wcscmp(dup, w), 0);
  ramFree(dup);
  {
    FailNext fail(1, 0);
    EXPECT_EQ(oxUnicodeDup(w), nullptr);
  }
  // Filled with 9 so that the check on the last element shows that no terminator is copied.
  wchar_t copy[4] = {9, 9, 9, 9};
  EXPECT_EQ(oxUnicodeCopy(copy, w), 3u);
  EXPECT_EQ(copy[3], 9);
  EXPECT_EQ(oxUnicodeCopy(nullptr, w), 0u);
  EXPECT_EQ(oxUnicodeCopy(copy, L""), 0u);

  uint16_t units[] = {0x0041, 0x00E9};
  // Source and target may be the same array.
  oxUCS2Swap(units, units, 2);
  EXPECT_EQ(units[0], 0x4100);
  EXPECT_EQ(units[1], 0xE900);

  EXPECT_EQ(UTF16CharFromUTF8Char(0xE9), 0xE9u);
  // The first unit of the pair, D83D, sits in the low 16 bits and the second, DE00, in the high
  // ones.
  EXPECT_EQ(UTF16CharFromUTF8Char(0x1F600), 0xDE00D83Du);
  EXPECT_EQ(UTF16CharFromUTF8Char(0x110000), 0u);
  EXPECT_EQ(UTF8CharFromUTF16Char(0x41), 0x41u);
  // The argument is a code point, not a UTF-16 unit, as 0x1F600 below shows. The UTF-8 bytes are
  // packed with the first one lowest, so C3 A9 reads as 0xA9C3.
  EXPECT_EQ(UTF8CharFromUTF16Char(0xE9), 0xA9C3u);
  EXPECT_EQ(UTF8CharFromUTF16Char(0x1F600), 0x80989FF0u);
  char buf[8];
  // The returned pointer is just past the last byte written, which gives the length without
  // needing a terminator.
  char *end = oxAppendUTF8(buf, 0x20AC);
  EXPECT_EQ(std::string(buf, end), "\xE2\x82\xAC");
}

TEST(IcuHelpers, Utf8Upper) {
  // é becomes É in place; ı shrinks to I; ɐ keeps its form (its upper case
  // needs three bytes); a lone continuation byte is left alone.
  char text[] = "a\xC3\xA9z\xC4\xB1!\xC9\x90\x80";
  // The source is 10 bytes long. Only the dotless i changes size, from two bytes to one, so the
  // text after it moves down and the new length is 9.
  EXPECT_EQ(oxUTF8Upper(text), 9);
  EXPECT_STREQ(text, "A\xC3\x89ZI!\xC9\x90\x80");
  char counted[] = "abc";
  EXPECT_EQ(oxUTF8Upper(counted, 2), 2);
  EXPECT_STREQ(counted, "ABc");
  EXPECT_EQ(oxUTF8Upper(counted, 0), 0);
  EXPECT_STREQ(counted, "ABc");
}

TEST(IcuConverters, OpenByNumber) {
  UErrorCode st = U_ZERO_ERROR;
  UConverter *def = ucnv_open(nullptr, &st);
  ASSERT_TRUE(U_SUCCESS(st));
  // The default converter depends on the system the test runs on, so the expected size is read
  // from ICU instead of being written down.
  int32_t defaultMax = ucnv_getMaxCharSize(def);
  ucnv_close(def);
  EXPECT_EQ(oxMaxCharSize(4), 1);
  EXPECT_EQ(oxMaxCharSize(0), defaultMax);
  EXPECT_EQ(oxMaxCharSize(99999), defaultMax);  // no record: ICU's default
  EXPECT_EQ(VerifyCodePage(2252), 1);           // opens with an ambiguous-alias warning
  EXPECT_EQ(VerifyCodePage(17), 1);
  EXPECT_EQ(VerifyCodePage(0), 1);
  EXPECT_EQ(VerifyCodePage(20), 0);  // a record whose converter ICU lacks
  EXPECT_EQ(oxMaxCharSize(20), 0);
  Cnv sjis("Shift_JIS");
  EXPECT_EQ(oxMaxCharSize((const UConverter *)sjis), 2);
}

}  // namespace
