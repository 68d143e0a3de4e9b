#include "odbc/conversion/convert.h"

#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "foundation/cnvcache.h"
#include "foundation/ramfree.h"
#include "odbc/conversion/datetime.h"
#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/tests/convcase.h"

using odbc_test::StmtTest;

namespace {

using conv_test::bytes;
using conv_test::raw;

// ISO-8859-1 and UTF-8 as IANA numbers.
constexpr int32_t kLatin1 = 4;
constexpr int32_t kUTF8 = 106;

const char kUmlautsUTF8[] = "\xC3\xA4\xC3\xB6\xC3\xBC\xE2\x82\xAC";  // äöü€
const uint16_t kUmlautsUTF16[] = {0xE4, 0xF6, 0xFC, 0x20AC};

std::string utf16(std::initializer_list<uint16_t> units) {
  std::string s;
  for (uint16_t u : units) s.append((const char *)&u, 2);
  return s;
}

class ConvertTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    conn->appCodePage = kLatin1;
    conn->unicodeInfo = voUnicodeInfo{voCPUTF8, voWideUCS2};
    ASSERT_EQ(stmt->allocArrays(4, BASE_ARRAYS_IRD | BASE_ARRAYS_PARAMS), 0);
    VoErrorKeeper::setErrorList(&stmt->errorList);
  }
  void TearDown() override {
    VoErrorKeeper::giveUpErrorList();
    StmtTest::TearDown();
  }
  // Diagnostics as ODBC error numbers, warnings negative; the list emptied.
  std::vector<int> diags() {
    std::vector<int> out;
    for (uint32_t i = 0; i < stmt->errorList.count; i++) {
      VoError *e = stmt->errorList.getNodeAtPos(i);
      out.push_back(e->isWarning() ? -(int)e->classNumber : (int)e->classNumber);
    }
    stmt->errorList.deleteContents();
    return out;
  }
  std::string lastText() {
    VoError *e = stmt->errorList.getLastError();
    return e != nullptr ? e->getErrorText() : "";
  }
  void odbc2(bool on) {
    if (on) env->flags |= BASE_ENV_ODBC2;
    else env->flags &= ~BASE_ENV_ODBC2;
  }
  BaseRecord *column(uint16_t n, int16_t sqlType, int32_t length, int16_t precision,
                     int16_t scale) {
    BaseRecord *r = stmt->ird->getRecord(n);
    r->conciseType = sqlType;
    r->length = length;
    r->precision = precision;
    r->scale = scale;
    return r;
  }
};

// ---------------------------------------------------------------- code pages

TEST_F(ConvertTest, CodePageUmlautsBothWays) {
  // A UTF-8 connection and a UTF-16 application.
  voUnicodeInfo info{voCPUTF8, voWideUCS2};
  void *out = nullptr;
  int32_t length = 0;
  ASSERT_EQ(conn->applyCodePage(InternalChar, kUmlautsUTF8, SQL_NTS, InternalWChar, &out, &length,
                                info, 0, 0, 0),
            0);
  EXPECT_EQ(std::string((char *)out, (size_t)length), std::string((const char *)kUmlautsUTF16, 8));
  EXPECT_EQ(((uint16_t *)out)[4], 0) << "terminated";
  void *back = nullptr;
  int32_t units = 0;
  ASSERT_EQ(conn->applyCodePage(InternalWChar, out, length, InternalChar, &back, &units, info, 1,
                                1, 0),
            0);
  EXPECT_EQ(std::string((char *)back, (size_t)units), kUmlautsUTF8);
  ramFree(out);
  ramFree(back);
  EXPECT_TRUE(diags().empty());

  // In units with the units flag; and the swapped form comes back swapped.
  out = nullptr;
  std::string swapped = utf16({0x6100, 0x6200});
  ASSERT_EQ(conn->applyCodePage(InternalWChar, swapped.data(), 4, InternalWChar, &out, &length,
                                voUnicodeInfo{voCPUCS2, voWideUCS2}, 0, 1, 1),
            0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(std::string((char *)out, 4), utf16({'a', 'b'}));
  ramFree(out);
}

TEST_F(ConvertTest, CodePageSubstitutionModes) {
  // "äöü€" from a UTF-16 application into ISO-8859-1, which has no euro.
  const std::vector<std::vector<int>> want = {{}, {60}, {-2}};
  for (int mode = 0; mode <= 2; mode++) {
    SCOPED_TRACE(mode);
    BaseConnection *c = conn;
    delete c->converter;
    c->converter = nullptr;
    c->reportCodepageConversionErrors = mode;
    void *out = nullptr;
    int32_t length = 0;
    int rc = c->applyCodePage(InternalWChar, kUmlautsUTF16, 8, InternalChar, &out, &length,
                              voUnicodeInfo{voCPLocale, voWideUCS2}, 1, 0, 0);
    EXPECT_EQ(rc, mode == 1 ? 1 : 0);
    EXPECT_EQ(diags(), want[mode]);
    if (rc == 0) {
      EXPECT_EQ(std::string((char *)out, 3), "\xE4\xF6\xFC");
    }
    ramFree(out);
  }
  // Latin-1 text into UTF-16 and UTF-8.
  void *out = nullptr;
  int32_t length = 0;
  ASSERT_EQ(conn->applyCodePage(InternalChar, "\xE4\xF6\xFC", 3, InternalWChar, &out, &length,
                                voUnicodeInfo{voCPLocale, voWideUTF8}, 0, 0, 0),
            0);
  EXPECT_EQ(std::string((char *)out, (size_t)length), "\xC3\xA4\xC3\xB6\xC3\xBC");
  ramFree(out);
}

TEST_F(ConvertTest, CodePageCallerBuffers) {
  voUnicodeInfo ucs2{voCPUCS2, voWideUCS2};
  // An empty source: one terminator of the output's width, length 0.
  unsigned char buffer[16];
  memset(buffer, 0xFF, sizeof buffer);
  void *target = buffer;
  int32_t length = sizeof buffer;
  ASSERT_EQ(applyCodePage(InternalWChar, "", 0, InternalWChar, &target, &length, ucs2, 0, 0, 0,
                          conn->converter, kLatin1),
            0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(std::string((char *)buffer, 3), bytes({0, 0, 0xFF}));

  // A UCS-2 copy into exactly the text's size: whole units, a terminator, the
  // whole length and one warning 4 with message 6086.
  std::string text = utf16({'a', 'b', 'c'});
  memset(buffer, 0xFF, sizeof buffer);
  length = 6;
  ASSERT_EQ(applyCodePage(InternalWChar, text.data(), 6, InternalWChar, &target, &length, ucs2, 0,
                          0, 0, nullptr, kLatin1),
            0);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(std::string((char *)buffer, 7), utf16({'a', 'b', 0}) + "\xFF");
  EXPECT_EQ(stmt->errorList.getLastError()->number, ConvMsgCopyTruncated);
  EXPECT_EQ(diags(), std::vector<int>({-4}));

  // A conversion cut in a caller's buffer keeps whole characters and posts
  // one warning 4.
  memset(buffer, 0xFF, sizeof buffer);
  length = 4;
  ASSERT_EQ(conn->applyCodePage(InternalWChar, kUmlautsUTF16, 4, InternalChar, &target, &length,
                                voUnicodeInfo{voCPUTF8, voWideUCS2}, 1, 0, 0),
            0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::string((char *)buffer, 4), bytes({0xC3, 0xA4, 0, 0xFF}));
  EXPECT_EQ(diags(), std::vector<int>({-4}));

  // The offset form goes on behind the offset and reports what it wrote.
  memset(buffer, 0xFF, sizeof buffer);
  length = 5;
  ASSERT_EQ(conn->applyCodePage(InternalChar, kUmlautsUTF8, 6, InternalWChar, &target, &length,
                                2, voUnicodeInfo{voCPUTF8, voWideUCS2}, 0, 0, 0),
            0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(std::string((char *)buffer, 4), utf16({0xF6, 0}));
}

TEST_F(ConvertTest, CodePageRefusals) {
  void *target = nullptr;
  int32_t length = 0;
  // Narrow to UCS-2 needs form 1 as source or form 19 as target.
  EXPECT_EQ(conn->applyCodePage(InternalWChar, "ab", 2, InternalChar, &target, &length,
                                voUnicodeInfo{voCPUCS2, voWideCodePage}, 1, 0, 0),
            1);
  EXPECT_EQ(diags(), std::vector<int>({17}));
  // No address for the output pointer.
  EXPECT_EQ(conn->applyCodePage(InternalChar, "ab", 2, InternalWChar, nullptr, &length,
                                voUnicodeInfo{voCPUTF8, voWideUCS2}, 0, 0, 0),
            1);
  EXPECT_EQ(diags(), std::vector<int>({17}));
  // A null source does nothing.
  EXPECT_EQ(conn->applyCodePage(InternalChar, nullptr, 2, InternalWChar, &target, &length,
                                voUnicodeInfo{voCPUTF8, voWideUCS2}, 0, 0, 0),
            0);
  EXPECT_EQ(target, nullptr);
}

TEST_F(ConvertTest, CodePageFourByteCharacters) {
  const uint32_t wide[] = {0xE4, 0x20AC};
  for (int32_t textType : {(int32_t)voCPUTF8, (int32_t)voCPLocale, (int32_t)voCPUCS2}) {
    SCOPED_TRACE(textType);
    voUnicodeInfo info{textType, voWideFourByte};
    void *narrow = nullptr;
    int32_t length = 0;
    int rc = conn->applyCodePage(InternalWChar, wide, 8, InternalChar, &narrow, &length, info, 1,
                                 0, 0);
    if (textType == voCPLocale) {  // no euro in ISO-8859-1: substituted quietly
      EXPECT_EQ(rc, 0);
      ramFree(narrow);
      diags();
      continue;
    }
    ASSERT_EQ(rc, 0);
    std::string expect = textType == voCPUTF8 ? std::string("\xC3\xA4\xE2\x82\xAC")
                                              : utf16({0xE4, 0x20AC});
    EXPECT_EQ(std::string((char *)narrow, (size_t)length), expect);
    void *back = nullptr;
    int32_t backLength = 0;
    ASSERT_EQ(conn->applyCodePage(InternalChar, narrow, length, InternalWChar, &back, &backLength,
                                  info, 0, 1, 0),
              0);
    EXPECT_EQ(backLength, 2) << "units";
    EXPECT_EQ(memcmp(back, wide, 8), 0);
    ramFree(narrow);
    ramFree(back);
    EXPECT_TRUE(diags().empty());
  }
}

// ---------------------------------------------------------------- from the application

struct InCase {
  int16_t cType;
  std::string value;
  int16_t sqlType;
  uint32_t columnSize;
  int16_t digits;
  InternalType wanted;
  bool odbc2;
  int rc;
  std::string expected;
  std::vector<int> diags;
  uint16_t unicodeFlag = 0;
};

TEST_F(ConvertTest, FromApplicationTable) {
  using conv_test::date;
  using conv_test::numeric;
  using conv_test::stamp;
  using conv_test::timeOf;
  SQL_NUMERIC_STRUCT num{};
  num.precision = 5;
  num.scale = 2;
  num.sign = 0;
  num.val[0] = 12345 & 0xFF;
  num.val[1] = 12345 >> 8;
  const std::string chars12 = "abcdefghijkl";
  const std::vector<InCase> cases = {
      {SQL_C_TYPE_DATE, raw(date(2001, 2, 29)), SQL_TYPE_DATE, 10, 0, InternalDate, false, 1, "", {36}},
      {SQL_C_TYPE_DATE, raw(date(2001, 2, 29)), SQL_TYPE_DATE, 10, 0, InternalDate, true, 1, "", {37}},
      {SQL_C_TYPE_DATE, raw(date(2001, 2, 29)), SQL_VARCHAR, 30, 0, InternalChar, false, 1, "", {37}},
      {SQL_C_TYPE_DATE, raw(date(1900, 2, 29)), SQL_TYPE_DATE, 10, 0, InternalDate, false, 1, "", {36}},
      {SQL_C_TYPE_DATE, raw(date(2000, 2, 29)), SQL_TYPE_DATE, 10, 0, InternalDate, false, 0, raw(date(2000, 2, 29)), {}},
      {SQL_C_TYPE_TIME, raw(timeOf(24, 0, 0)), SQL_TYPE_TIME, 8, 0, InternalTime, false, 1, "", {36}},
      {SQL_C_TYPE_TIME, raw(timeOf(24, 0, 0)), SQL_CHAR, 8, 0, InternalChar, false, 1, "", {37}},
      {SQL_C_TYPE_TIMESTAMP, raw(stamp(2001, 2, 29, 0, 0, 0, 0)), SQL_CHAR, 30, 0, InternalChar, true, 1, "", {36}},
      {SQL_C_NUMERIC, raw(num), SQL_NUMERIC, 10, 2, InternalNumeric, false, 0, numeric(3, "12345", true), {}},
      {SQL_C_CHAR, "{d '1999-12-31'}", SQL_TYPE_DATE, 10, 0, InternalDate, false, 0, raw(date(1999, 12, 31)), {}},
      {SQL_C_CHAR, "{ts '1999-12-31 23:59:58'}", SQL_TYPE_TIME, 8, 0, InternalTime, false, 0, raw(timeOf(23, 59, 58)), {}},
      {SQL_C_CHAR, "0A1b", SQL_BINARY, 2, 0, InternalBinary, false, 0, bytes({0x0A, 0x1B}), {}},
      {SQL_C_CHAR, "0G", SQL_BINARY, 2, 0, InternalBinary, false, 1, "", {41}},
      {SQL_C_CHAR, "0A1B2C", SQL_BINARY, 2, 0, InternalBinary, false, 1, "", {32}},
      {SQL_C_BINARY, "12345", SQL_INTEGER, 10, 0, InternalInteger, false, 1, "", {34}},
      {SQL_C_BINARY, "123", SQL_INTEGER, 10, 0, InternalInteger, false, 1, "", {34}},
      {SQL_C_BINARY, raw((int32_t)-7), SQL_INTEGER, 10, 0, InternalInteger, false, 0, raw((int32_t)-7), {}},
      {SQL_C_BINARY, "abcdef", SQL_VARBINARY, 4, 0, InternalBinary, true, 0, "abcd", {-4}},
      {SQL_C_BINARY, "abcdef", SQL_VARBINARY, 4, 0, InternalBinary, false, 1, "", {32}},
      {SQL_C_CHAR, chars12, SQL_CHAR, 10, 0, InternalChar, false, 1, "", {32}},
      {SQL_C_CHAR, chars12, SQL_CHAR, 10, 0, InternalChar, true, 0, "abcdefghij", {-4}},
      {SQL_C_TYPE_TIMESTAMP, raw(stamp(1999, 12, 31, 23, 59, 58, 0)), SQL_CHAR, 19, 0, InternalChar, false, 1, "", {32}},
      {SQL_C_TYPE_TIMESTAMP, raw(stamp(1999, 12, 31, 23, 59, 58, 0)), SQL_CHAR, 19, 0, InternalChar, true, 0, "1999-12-31 23:59:58", {-14}},
      {SQL_C_LONG, raw((int32_t)42), SQL_INTEGER, 10, 0, InternalInteger, false, 0, raw((int32_t)42), {}},
      {SQL_C_LONG, raw((int32_t)70000), SQL_SMALLINT, 5, 0, InternalSmallInt, false, 1, "", {34}},
      {SQL_C_CHAR, "123", SQL_SMALLINT, 5, 0, InternalChar, false, 0, "123", {}},
      {SQL_C_DOUBLE, raw(2.5), SQL_DECIMAL, 5, 2, InternalPackedDecimal, false, 0, bytes({0x00, 0x25, 0x0C}), {}},
      {SQL_C_CHAR, "1-2", SQL_INTERVAL_YEAR_TO_MONTH, 2, 0, InternalChar, false, 0, "1-2", {}},
      {SQL_C_CHAR, "INTERVAL '1-2' YEAR TO MONTH", SQL_INTERVAL_YEAR_TO_MONTH, 2, 0, InternalChar, false, 0, "1-2", {}},
      {SQL_C_CHAR, "{12345678-9ABC-DEF0-1234-56789ABCDEF0}", SQL_GUID, 16, 0, InternalGuid, false, 0,
       bytes({0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}), {}},
      // Unicode: 24 writes swapped UCS-2; wide text into a narrow column is
      // narrowed first.
      {SQL_C_WCHAR, utf16({'a', 'b'}), SQL_WVARCHAR, 10, 0, InternalUCS2Swapped, false, 0, bytes({0, 'a', 0, 'b'}), {}, 1},
      {SQL_C_WCHAR, utf16({0xE4, 0xF6}), SQL_VARCHAR, 10, 0, InternalUTF8, false, 0, "\xC3\xA4\xC3\xB6", {}, 1},
      {SQL_C_WCHAR, utf16({0xE4, 0xF6, 'x'}), SQL_VARCHAR, 2, 0, InternalUTF8, false, 1, "", {32}, 1},
      {SQL_C_CHAR, "12", SQL_WVARCHAR, 10, 0, InternalUCS2, false, 0, utf16({'1', '2'}), {}, 1},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const InCase &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    odbc2(c.odbc2);
    unsigned char out[128];
    memset(out, 0xFF, sizeof out);
    int32_t length = -5;
    int rc = convertCToInternal(stmt, c.cType, c.columnSize, c.digits, 0, c.value.data(),
                                (int32_t)c.value.size(), c.sqlType, c.wanted, out, &length,
                                sizeof out, c.unicodeFlag);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(diags(), c.diags);
    if (rc != 0 || c.rc != 0) continue;
    EXPECT_EQ(std::string((char *)out, c.expected.size()), c.expected);
    EXPECT_EQ(length, (int32_t)c.expected.size());
  }
}

TEST_F(ConvertTest, FromApplicationColumnAndParameterForms) {
  column(2, SQL_SMALLINT, 2, 5, 0)->recordFlags |= BASE_REC_UNSIGNED;
  int16_t value = 4000;
  unsigned char out[8];
  InternalType chosen = InternalBinary;
  int32_t length = 0;
  ASSERT_EQ(convertCToInternal(stmt, (uint16_t)2, SQL_C_SHORT, &value, 2, out, &chosen, &length,
                               sizeof out, 0),
            0);
  EXPECT_EQ(chosen, InternalUSmallInt);
  EXPECT_EQ(std::string((char *)out, 2), raw((uint16_t)4000));

  // Without a length pointer text gets its NUL behind it.
  BaseRecord *p = stmt->ipd->getRecord(1);
  p->conciseType = SQL_VARBINARY;
  p->length = 4;
  stmt->apd->getRecord(1)->conciseType = SQL_C_CHAR;
  char hex[16];
  memset(hex, 0x7F, sizeof hex);
  ASSERT_EQ(convertCToInternal(stmt, (uint16_t)1, "0a0B", 4, InternalChar, hex, nullptr,
                               sizeof hex, 0),
            0);
  EXPECT_STREQ(hex, "0A0B");
}

}  // namespace
