/*
 * Drives values through the driver's conversions in both directions and checks the return code,
 * the bytes written, the reported length and the posted diagnostics. The path under test starts
 * with the code page step, goes on to application values entering internal formats and internal
 * values leaving for C types, and ends with prepared column plans, which are compared with the
 * one-shot column form. The fixture makes the statement's error list the current one, so whatever
 * a conversion posts stays there until diags() reads and empties it. Buffers are mostly filled
 * with 0xFF beforehand, and lengths start at odd negative values, so a missing or surplus write
 * shows. Connection and statement settings last from case to case within a test, which is why
 * loops set them again for each row.
 */
#include "odbc/conversion/convert.h"

#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/cnvcache.h"
#include "foundation/ramfree.h"
#include "odbc/conversion/datetime.h"
#include "odbc/statement/basestmt.h"
#include "odbc/tests/convcase.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"
#include "runtime/tests/support/testenv.h"

using odbc_test::StmtTest;

namespace {

using conv_test::bytes;
using conv_test::raw;

// ISO-8859-1 and UTF-8 as IANA numbers.
constexpr int32_t kLatin1 = 4;
constexpr int32_t kUTF8 = 106;

// Three two-byte characters and one three-byte character make nine bytes before the terminator. A
// call that passes length 6 therefore converts the umlauts and leaves the euro out.
const char kUmlautsUTF8[] = "\xC3\xA4\xC3\xB6\xC3\xBC\xE2\x82\xAC";  // äöü€
// Four units without a terminator, so callers must pass the length in bytes: 8 for all of it, 4
// for the first two characters.
const uint16_t kUmlautsUTF16[] = {0xE4, 0xF6, 0xFC, 0x20AC};

// Appends the two bytes of each unit in the host's own byte order, so size() of the result is a
// byte count. No terminator is added to the text; where a test expects one, the 0 is listed as a
// unit.
std::string utf16(std::initializer_list<uint16_t> units) {
  std::string s;
  for (uint16_t u : units) s.append((const char *)&u, 2);
  return s;
}

// The runtime's comma-decimal locale fixture, held for a scope.
class CommaLocale : public tarnw_test::CommaLocaleTest {
 public:
  // Test fixtures normally get SetUp and TearDown from the framework. This one is a plain local
  // object, so the constructor and destructor call them, and leaving the scope early, as a skipped
  // test does, still undoes the locale.
  CommaLocale() { SetUp(); }
  ~CommaLocale() override { TearDown(); }
  bool use() { return useCommaLocale(); }
  // The framework's base class leaves TestBody pure virtual; without this empty body no object of
  // the class could be created.
  void TestBody() override {}
};

// Gives each test a connection with ISO-8859-1 as the application's narrow code page, UTF-8 on the
// connection's side and UCS-2 as the wide form. The expected bytes in the tables depend on these
// defaults, so a test that changes one has to set it back before it relies on it again.
class ConvertTest : public StmtTest {
 protected:
  // The two table runs are members rather than test bodies so that the plain tests and the
  // comma-locale test execute exactly the same cases.
  void runFromApplicationTable();
  void runToApplicationTable();
  void SetUp() override {
    StmtTest::SetUp();
    // The accessors return references into the connection, so these assignments change its live
    // state. They must follow the base SetUp, which supplies conn and stmt.
    BaseTestAccess::appCodePage(conn) = kLatin1;
    BaseTestAccess::unicodeInfo(conn) = voUnicodeInfo{voCPUTF8, voWideUCS2};
    // The tests fill column and parameter records numbered 1 to 3, so the descriptor arrays must
    // exist before a test body runs. A failure here is fatal for the test because getRecord would
    // have nothing to return.
    ASSERT_EQ(stmt->allocArrays(4, BASE_ARRAYS_IRD | BASE_ARRAYS_PARAMS), 0);
    VoErrorKeeper::setErrorList(&BaseTestAccess::errorList(stmt));
  }
  void TearDown() override {
    // The current list belongs to the statement, so it is given up before the base class takes its
    // objects down. In the other order the keeper would be left pointing at a list whose owner is
    // gone.
    VoErrorKeeper::giveUpErrorList();
    StmtTest::TearDown();
  }
  // Diagnostics as ODBC error numbers, warnings negative; the list emptied.
  std::vector<int> diags() {
    std::vector<int> out;
    for (uint32_t i = 0; i < BaseTestAccess::errorList(stmt).count; i++) {
      VoError *e = BaseTestAccess::errorList(stmt).getNodeAtPos(i);
      // Collects the class number, not the message number kept in the field named number: the
      // truncation with message CONV_MSG_COPY_TRUNCATED, for example, comes out as -4. The order
      // is the order of the list.
      out.push_back(e->isWarning() ? -(int)e->classNumber : (int)e->classNumber);
    }
    // Emptying here is what keeps cases apart, since the next call sees only what was posted after
    // this one. Some tests call diags() for this effect alone and drop the result.
    BaseTestAccess::errorList(stmt).deleteContents();
    return out;
  }
  // Must be called before diags(), which empties the list; on an empty list the result is an empty
  // string.
  std::string lastText() {
    VoError *e = BaseTestAccess::errorList(stmt).getLastError();
    return e != nullptr ? e->getErrorText() : "";
  }
  // The flag sits in the environment and stays until it is switched again, so table loops call
  // this for each row instead of only for the rows that want ODBC 2 behaviour.
  void odbc2(bool on) {
    if (on)
      env->flags |= BASE_ENV_ODBC2;
    else
      env->flags &= ~BASE_ENV_ODBC2;
  }
  // Overwrites four fields of the row descriptor's record n and returns it for further changes.
  // Other fields, recordFlags among them, keep what an earlier call left there.
  BaseRecord *column(uint16_t n, int16_t sqlType, int32_t length, int16_t precision,
                     int16_t scale) {
    BaseRecord *r = BaseTestAccess::ird(stmt)->getRecord(n);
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
  // A null output pointer asks applyCodePage to allocate the result, which the caller then
  // releases with ramFree. A pointer that is not null is taken as the caller's own buffer, with
  // length giving its capacity on entry.
  void *out = nullptr;
  int32_t length = 0;
  ASSERT_EQ(conn->applyCodePage(InternalChar, kUmlautsUTF8, SQL_NTS, InternalWChar, &out, &length,
                                info, 0, 0, 0),
            0);
  // Nine UTF-8 bytes become four units, so length must be 8 bytes. The terminator is written
  // behind them but not counted, which the check of unit 4 confirms.
  EXPECT_EQ(std::string((char *)out, (size_t)length), std::string((const char *)kUmlautsUTF16, 8));
  EXPECT_EQ(((uint16_t *)out)[4], 0) << "terminated";
  void *back = nullptr;
  int32_t units = 0;
  ASSERT_EQ(
      conn->applyCodePage(InternalWChar, out, length, InternalChar, &back, &units, info, 1, 1, 0),
      0);
  EXPECT_EQ(std::string((char *)back, (size_t)units), kUmlautsUTF8);
  ramFree(out);
  ramFree(back);
  EXPECT_TRUE(diags().empty());

  // In units with the units flag; and the swapped form comes back swapped.
  out = nullptr;
  // 0x6100 is 'a' (0x0061) with its two bytes exchanged. The last argument, 1, asks for the byte
  // swap, so the result must be 'a', 'b' in host order.
  std::string swapped = utf16({0x6100, 0x6200});
  ASSERT_EQ(conn->applyCodePage(InternalWChar, swapped.data(), 4, InternalWChar, &out, &length,
                                voUnicodeInfo{voCPUCS2, voWideUCS2}, 0, 1, 1),
            0);
  // Four bytes of output are reported as 2 because the second to last argument asks for a count of
  // units instead of bytes.
  EXPECT_EQ(length, 2);
  EXPECT_EQ(std::string((char *)out, 4), utf16({'a', 'b'}));
  ramFree(out);
}

TEST_F(ConvertTest, CodePageSubstitutionModes) {
  // "äöü€" from a UTF-16 application into ISO-8859-1, which has no euro.
  const std::vector<std::vector<int>> want = {{}, {60}, {-2}};
  // The mode decides what becomes of a character the target code page lacks. Mode 0 substitutes it
  // silently, mode 1 fails with error 60, and mode 2 substitutes it and posts warning 2; the
  // vector above is indexed by the mode.
  for (int mode = 0; mode <= 2; mode++) {
    SCOPED_TRACE(mode);
    BaseConnection *c = conn;
    // The converter is built on first use and kept by the connection. Deleting it makes the next
    // call build a new one under the mode set below, and the pointer must be nulled as well, or
    // that call would use the freed object.
    delete BaseTestAccess::converter(c);
    BaseTestAccess::converter(c) = nullptr;
    BaseTestAccess::reportCodepageConversionErrors(c) = mode;
    void *out = nullptr;
    int32_t length = 0;
    int rc = c->applyCodePage(InternalWChar, kUmlautsUTF16, 8, InternalChar, &out, &length,
                              voUnicodeInfo{voCPLocale, voWideUCS2}, 1, 0, 0);
    EXPECT_EQ(rc, mode == 1 ? 1 : 0);
    EXPECT_EQ(diags(), want[mode]);
    if (rc == 0) {
      // The comparison stops after the three umlauts, so the byte that stands in for the euro is
      // left open.
      EXPECT_EQ(std::string((char *)out, 3), "\xE4\xF6\xFC");
    }
    ramFree(out);
  }
  // Latin-1 text into UTF-16 and UTF-8.
  void *out = nullptr;
  int32_t length = 0;
  // The wide form is given as UTF-8 here, so although the target is InternalWChar the result is a
  // byte string: three Latin-1 bytes become six.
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
  // The target is not null now, so the result goes straight into the stack buffer and nothing has
  // to be freed. The length is read as capacity and overwritten with the result's length, which is
  // why it is assigned again before each call below.
  void *target = buffer;
  int32_t length = sizeof buffer;
  ASSERT_EQ(applyCodePage(InternalWChar, "", 0, InternalWChar, &target, &length, ucs2, 0, 0, 0,
                          BaseTestAccess::converter(conn), kLatin1),
            0);
  EXPECT_EQ(length, 0);
  // Two zero bytes for a UCS-2 terminator, and the third byte still holds the fill value.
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
  // Of the six bytes of room, the last two go to the terminator, so only 'a' and 'b' fit. Length
  // still reports 6, the size of the whole text, and byte seven is untouched.
  EXPECT_EQ(std::string((char *)buffer, 7), utf16({'a', 'b', 0}) + "\xFF");
  // Reads the message number first, because the diags() call on the next line empties the list.
  EXPECT_EQ(BaseTestAccess::errorList(stmt).getLastError()->number, CONV_MSG_COPY_TRUNCATED);
  EXPECT_EQ(diags(), std::vector<int>({-4}));

  // A conversion cut in a caller's buffer keeps whole characters and posts
  // one warning 4.
  memset(buffer, 0xFF, sizeof buffer);
  length = 4;
  ASSERT_EQ(conn->applyCodePage(InternalWChar, kUmlautsUTF16, 4, InternalChar, &target, &length,
                                voUnicodeInfo{voCPUTF8, voWideUCS2}, 1, 0, 0),
            0);
  EXPECT_EQ(length, 4);
  // The two characters need C3 A4 C3 B6 and a NUL, five bytes for a room of four. After the first
  // character two bytes are left, too few for the second one with its terminator, so the NUL
  // follows directly and the fourth byte keeps its fill. Length is 4, the size of the uncut text.
  EXPECT_EQ(std::string((char *)buffer, 4), bytes({0xC3, 0xA4, 0, 0xFF}));
  EXPECT_EQ(diags(), std::vector<int>({-4}));

  // The offset form goes on behind the offset and reports what it wrote.
  memset(buffer, 0xFF, sizeof buffer);
  length = 5;
  // The extra argument 2 skips the two source bytes of the first umlaut. The two characters left
  // need four bytes and a terminator, but five bytes of room hold one unit, its terminator and a
  // spare byte. Unlike the plain form, which reports the whole text, this one reports the 2 bytes
  // it wrote.
  ASSERT_EQ(conn->applyCodePage(InternalChar, kUmlautsUTF8, 6, InternalWChar, &target, &length, 2,
                                voUnicodeInfo{voCPUTF8, voWideUCS2}, 0, 0, 0),
            0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(std::string((char *)buffer, 4), utf16({0xF6, 0}));
}

TEST_F(ConvertTest, CodePageRefusals) {
  // The same target serves all three calls. The final check that it is null thus also covers the
  // two refusals before it, which must not have allocated anything into it.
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

TEST_F(ConvertTest, CodePageMemoryShortage) {
  void *out = nullptr;
  int32_t length = 0;
  {
    // The failure object lives only inside the braces, so the conversion after them runs with
    // memory available again. A fresh connection has no converter yet, which makes that object the
    // first allocation to fail.
    odbc_test::FailNext fail(1, 0);  // the connection's converter
    EXPECT_EQ(conn->applyCodePage(InternalChar, "ab", 2, InternalWChar, &out, &length,
                                  voUnicodeInfo{voCPUTF8, voWideUCS2}, 0, 0, 0),
              1);
  }
  EXPECT_EQ(BaseTestAccess::converter(conn), nullptr);
  diags();
  // This call must succeed before the second shortage is tried, because it leaves the converter in
  // place. The next failing allocation is then the one for the output text.
  ASSERT_EQ(conn->applyCodePage(InternalChar, "ab", 2, InternalWChar, &out, &length,
                                voUnicodeInfo{voCPUTF8, voWideUCS2}, 0, 0, 0),
            0);
  ramFree(out);
  // Needed because a stale address would be taken as a caller's buffer, and the call below would
  // then have no allocation to fail.
  out = nullptr;
  {
    odbc_test::FailNext fail(1, 0);  // the output
    EXPECT_EQ(conn->applyCodePage(InternalChar, "ab", 2, InternalWChar, &out, &length,
                                  voUnicodeInfo{voCPUTF8, voWideUCS2}, 0, 0, 0),
              1);
  }
  EXPECT_EQ(out, nullptr);
  std::vector<int> got = diags();
  // Only the last diagnostic is pinned to 17; others may stand before it.
  EXPECT_EQ(got.back(), 17);
}

TEST_F(ConvertTest, CodePageFourByteCharacters) {
  // Two characters of four bytes each, so the source length is 8 bytes. Each round narrows them to
  // one text type and widens them back, which must restore the same 8 bytes.
  const uint32_t wide[] = {0xE4, 0x20AC};
  for (int32_t textType : {(int32_t)voCPUTF8, (int32_t)voCPLocale, (int32_t)voCPUCS2}) {
    SCOPED_TRACE(textType);
    voUnicodeInfo info{textType, voWideFourByte};
    void *narrow = nullptr;
    int32_t length = 0;
    int rc =
        conn->applyCodePage(InternalWChar, wide, 8, InternalChar, &narrow, &length, info, 1, 0, 0);
    // The way back is skipped here because a substituted euro cannot be restored, so a round trip
    // could not match.
    if (textType == voCPLocale) {  // no euro in ISO-8859-1: substituted quietly
      EXPECT_EQ(rc, 0);
      ramFree(narrow);
      diags();
      continue;
    }
    ASSERT_EQ(rc, 0);
    // The narrow side takes five bytes in UTF-8 (two and three) and four in UCS-2, where
    // InternalChar carries two-byte units although its name suggests single bytes.
    std::string expect =
        textType == voCPUTF8 ? std::string("\xC3\xA4\xE2\x82\xAC") : utf16({0xE4, 0x20AC});
    EXPECT_EQ(std::string((char *)narrow, (size_t)length), expect);
    void *back = nullptr;
    int32_t backLength = 0;
    ASSERT_EQ(conn->applyCodePage(InternalChar, narrow, length, InternalWChar, &back, &backLength,
                                  info, 0, 1, 0),
              0);
    // The result fills 8 bytes; 2 is reported because the units flag is set for the way back.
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
  // Compared with the text's length for character targets and with the byte count for binary ones.
  uint32_t columnSize;
  int16_t digits;
  // The format the caller demands, which need not be the natural one for the SQL type: several
  // rows ask for InternalNumeric with a float, timestamp or integer column.
  InternalType wanted;
  bool odbc2;
  int rc;
  // The exact bytes of the internal value. They are compared only when the row expects success, so
  // refused rows leave this empty.
  std::string expected;
  std::vector<int> diags;
  uint16_t unicodeFlag = 0;
};

TEST_F(ConvertTest, FromApplicationTable) { runFromApplicationTable(); }

void ConvertTest::runFromApplicationTable() {
  using conv_test::date;
  using conv_test::numeric;
  using conv_test::stamp;
  using conv_test::timeOf;
  // 12345 is 0x3039, stored with the low byte first as 0x39, 0x30. With scale 2 and sign 0, which
  // means negative in this ODBC structure, the value is -123.45. The matching row expects
  // numeric(3, "12345", true): three digits stand before the decimal point.
  SQL_NUMERIC_STRUCT num{};
  num.precision = 5;
  num.scale = 2;
  num.sign = 0;
  num.val[0] = 12345 & 0xFF;
  num.val[1] = 12345 >> 8;
  const std::string chars12 = "abcdefghijkl";
  // The early rows show how the class depends on mode and target. 29 February 2001 gives 36 for a
  // date column, but 37 in ODBC 2 mode or for a character column; 1900 is no leap year, 2000 is.
  // Later rows separate refusing from cutting: twelve characters for a column of ten give error 32
  // normally and ten characters with warning 4 in ODBC 2 mode. The double 2.5 for DECIMAL(5,2)
  // becomes digits 00250 and sign C, packed as 00 25 0C.
  const std::vector<InCase> cases = {
      {SQL_C_TYPE_DATE,
       raw(date(2001, 2, 29)),
       SQL_TYPE_DATE,
       10,
       0,
       InternalDate,
       false,
       1,
       "",
       {36}},
      {SQL_C_TYPE_DATE,
       raw(date(2001, 2, 29)),
       SQL_TYPE_DATE,
       10,
       0,
       InternalDate,
       true,
       1,
       "",
       {37}},
      {SQL_C_TYPE_DATE,
       raw(date(2001, 2, 29)),
       SQL_VARCHAR,
       30,
       0,
       InternalChar,
       false,
       1,
       "",
       {37}},
      {SQL_C_TYPE_DATE,
       raw(date(1900, 2, 29)),
       SQL_TYPE_DATE,
       10,
       0,
       InternalDate,
       false,
       1,
       "",
       {36}},
      {SQL_C_TYPE_DATE,
       raw(date(2000, 2, 29)),
       SQL_TYPE_DATE,
       10,
       0,
       InternalDate,
       false,
       0,
       raw(date(2000, 2, 29)),
       {}},
      {SQL_C_TYPE_TIME,
       raw(timeOf(24, 0, 0)),
       SQL_TYPE_TIME,
       8,
       0,
       InternalTime,
       false,
       1,
       "",
       {36}},
      {SQL_C_TYPE_TIME, raw(timeOf(24, 0, 0)), SQL_CHAR, 8, 0, InternalChar, false, 1, "", {37}},
      {SQL_C_TYPE_TIMESTAMP,
       raw(stamp(2001, 2, 29, 0, 0, 0, 0)),
       SQL_CHAR,
       30,
       0,
       InternalChar,
       true,
       1,
       "",
       {36}},
      {SQL_C_NUMERIC,
       raw(num),
       SQL_NUMERIC,
       10,
       2,
       InternalNumeric,
       false,
       0,
       numeric(3, "12345", true),
       {}},
      {SQL_C_CHAR,
       "{d '1999-12-31'}",
       SQL_TYPE_DATE,
       10,
       0,
       InternalDate,
       false,
       0,
       raw(date(1999, 12, 31)),
       {}},
      {SQL_C_CHAR,
       "{ts '1999-12-31 23:59:58'}",
       SQL_TYPE_TIME,
       8,
       0,
       InternalTime,
       false,
       0,
       raw(timeOf(23, 59, 58)),
       {}},
      {SQL_C_CHAR, "0A1b", SQL_BINARY, 2, 0, InternalBinary, false, 0, bytes({0x0A, 0x1B}), {}},
      {SQL_C_CHAR, "0G", SQL_BINARY, 2, 0, InternalBinary, false, 1, "", {41}},
      {SQL_C_CHAR, "0A1B2C", SQL_BINARY, 2, 0, InternalBinary, false, 1, "", {32}},
      {SQL_C_BINARY, "12345", SQL_INTEGER, 10, 0, InternalInteger, false, 1, "", {34}},
      {SQL_C_BINARY, "123", SQL_INTEGER, 10, 0, InternalInteger, false, 1, "", {34}},
      {SQL_C_BINARY,
       raw((int32_t)-7),
       SQL_INTEGER,
       10,
       0,
       InternalInteger,
       false,
       0,
       raw((int32_t)-7),
       {}},
      {SQL_C_BINARY, "abcdef", SQL_VARBINARY, 4, 0, InternalBinary, true, 0, "abcd", {-4}},
      {SQL_C_BINARY, "abcdef", SQL_VARBINARY, 4, 0, InternalBinary, false, 1, "", {32}},
      {SQL_C_CHAR, chars12, SQL_CHAR, 10, 0, InternalChar, false, 1, "", {32}},
      {SQL_C_CHAR, chars12, SQL_CHAR, 10, 0, InternalChar, true, 0, "abcdefghij", {-4}},
      {SQL_C_TYPE_TIMESTAMP,
       raw(stamp(1999, 12, 31, 23, 59, 58, 0)),
       SQL_CHAR,
       19,
       0,
       InternalChar,
       false,
       1,
       "",
       {32}},
      {SQL_C_TYPE_TIMESTAMP,
       raw(stamp(1999, 12, 31, 23, 59, 58, 0)),
       SQL_CHAR,
       19,
       0,
       InternalChar,
       true,
       0,
       "1999-12-31 23:59:58",
       {-14}},
      {SQL_C_LONG,
       raw((int32_t)42),
       SQL_INTEGER,
       10,
       0,
       InternalInteger,
       false,
       0,
       raw((int32_t)42),
       {}},
      {SQL_C_LONG, raw((int32_t)70000), SQL_SMALLINT, 5, 0, InternalSmallInt, false, 1, "", {34}},
      {SQL_C_CHAR, "123", SQL_SMALLINT, 5, 0, InternalChar, false, 0, "123", {}},
      {SQL_C_DOUBLE,
       raw(2.5),
       SQL_DECIMAL,
       5,
       2,
       InternalPackedDecimal,
       false,
       0,
       bytes({0x00, 0x25, 0x0C}),
       {}},
      {SQL_C_CHAR, "1-2", SQL_INTERVAL_YEAR_TO_MONTH, 2, 0, InternalChar, false, 0, "1-2", {}},
      {SQL_C_CHAR,
       "INTERVAL '1-2' YEAR TO MONTH",
       SQL_INTERVAL_YEAR_TO_MONTH,
       2,
       0,
       InternalChar,
       false,
       0,
       "1-2",
       {}},
      {SQL_C_CHAR,
       "{12345678-9ABC-DEF0-1234-56789ABCDEF0}",
       SQL_GUID,
       16,
       0,
       InternalGuid,
       false,
       0,
       bytes({0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
              0xDE, 0xF0}),
       {}},
      // Unicode: 24 writes swapped UCS-2; wide text into a narrow column is
      // narrowed first.
      {SQL_C_WCHAR,
       utf16({'a', 'b'}),
       SQL_WVARCHAR,
       10,
       0,
       InternalUCS2Swapped,
       false,
       0,
       bytes({0, 'a', 0, 'b'}),
       {},
       1},
      {SQL_C_WCHAR,
       utf16({0xE4, 0xF6}),
       SQL_VARCHAR,
       10,
       0,
       InternalUTF8,
       false,
       0,
       "\xC3\xA4\xC3\xB6",
       {},
       1},
      {SQL_C_WCHAR,
       utf16({0xE4, 0xF6, 'x'}),
       SQL_VARCHAR,
       2,
       0,
       InternalUTF8,
       false,
       1,
       "",
       {32},
       1},
      {SQL_C_CHAR, "12", SQL_WVARCHAR, 10, 0, InternalUCS2, false, 0, utf16({'1', '2'}), {}, 1},
      // Bytes shorter than a fixed form are refused for a numeric target
      // too; a packed decimal may be shorter than its precision's size.
      {SQL_C_BINARY, "abc", SQL_FLOAT, 15, 0, InternalNumeric, false, 1, "", {34}},
      {SQL_C_BINARY, "abc", SQL_TYPE_TIMESTAMP, 23, 0, InternalNumeric, false, 1, "", {34}},
      {SQL_C_BINARY, "abc", SQL_INTEGER, 10, 0, InternalNumeric, false, 1, "", {34}},
      {SQL_C_BINARY,
       bytes({0x12, 0x3C}),
       SQL_DECIMAL,
       10,
       0,
       InternalNumeric,
       false,
       0,
       numeric(3, "123"),
       {}},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const InCase &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    // Set for every row, so a row that wants ODBC 2 does not pass the mode on to the next one.
    odbc2(c.odbc2);
    unsigned char out[128];
    memset(out, 0xFF, sizeof out);
    // No row expects -5, so a conversion that returns success without setting the length fails the
    // check below.
    int32_t length = -5;
    int rc = convertCToInternal(stmt, c.cType, c.columnSize, c.digits, 0, c.value.data(),
                                (int32_t)c.value.size(), c.sqlType, c.wanted, out, &length,
                                sizeof out, c.unicodeFlag);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(diags(), c.diags);
    // Checks above are not fatal, so the remaining rows still run after a mismatch. Output is
    // compared only when success was both expected and returned; otherwise its content says
    // nothing.
    if (rc != 0 || c.rc != 0) continue;
    EXPECT_EQ(std::string((char *)out, c.expected.size()), c.expected);
    EXPECT_EQ(length, (int32_t)c.expected.size());
  }
}

TEST_F(ConvertTest, FromApplicationColumnAndParameterForms) {
  // The flag makes the difference in this test: with it, SQL_SMALLINT maps to the unsigned
  // internal format checked below.
  column(2, SQL_SMALLINT, 2, 5, 0)->recordFlags |= BASE_REC_UNSIGNED;
  int16_t value = 4000;
  unsigned char out[8];
  // Starts as a format the test does not expect, so the check proves that the call chose one
  // itself.
  InternalType chosen = InternalBinary;
  int32_t length = 0;
  // The cast to uint16_t selects the overload that takes a column number and reads the SQL type,
  // size and flags from the row descriptor. It also picks the internal format and returns it
  // through chosen.
  ASSERT_EQ(convertCToInternal(stmt, (uint16_t)2, SQL_C_SHORT, &value, 2, out, &chosen, &length,
                               sizeof out, 0),
            0);
  EXPECT_EQ(chosen, InternalUSmallInt);
  EXPECT_EQ(std::string((char *)out, 2), raw((uint16_t)4000));
  // NULL stays NULL.
  ASSERT_EQ(convertCToInternal(stmt, (uint16_t)2, SQL_C_SHORT, nullptr, SQL_NULL_DATA, out, &chosen,
                               &length, sizeof out, 0),
            0);
  EXPECT_EQ(length, SQL_NULL_DATA);

  // Without a length pointer text gets its NUL behind it.
  BaseRecord *p = BaseTestAccess::ipd(stmt)->getRecord(1);
  // For a parameter the SQL type comes from the implementation descriptor and the C type from the
  // application descriptor. The text "0a0B" is thus read as two hexadecimal bytes, and the request
  // for InternalChar writes them out as digits again, which explains the upper case in the result.
  p->conciseType = SQL_VARBINARY;
  p->length = 4;
  BaseTestAccess::apd(stmt)->getRecord(1)->conciseType = SQL_C_CHAR;
  char hex[16];
  // The fill is not zero, so the string comparison holds only if the conversion wrote the
  // terminator itself.
  memset(hex, 0x7F, sizeof hex);
  ASSERT_EQ(
      convertCToInternal(stmt, (uint16_t)1, "0a0B", 4, InternalChar, hex, nullptr, sizeof hex, 0),
      0);
  EXPECT_STREQ(hex, "0A0B");
}

// ---------------------------------------------------------------- to the application

struct OutCase {
  int16_t sqlType;
  uint32_t columnSize;
  int16_t scale;
  int16_t cType;
  std::string value;
  // How the value's bytes are to be read. It can differ from the SQL type: some rows give a date
  // or GUID column its value as InternalChar text.
  InternalType format;
  // Rows for SQL_C_LONG and the date-time structures pass 0 and still get a full value, so those
  // targets do not consult it. Text, binary and GUID targets do, and a GUID with 8 bytes of room
  // is refused.
  int32_t bufferLength;
  int rc;
  std::string expected;  // written bytes, terminator included
  // The length of the uncut value in bytes, without the terminator, even where the buffer received
  // less.
  int64_t length;
  std::vector<int> diags;
  uint32_t workArounds = 0;
  bool odbc2 = false;
};

TEST_F(ConvertTest, ToApplicationTable) { runToApplicationTable(); }

// The host application's locale has a decimal comma: nothing changes.
TEST_F(ConvertTest, TablesUnderCommaLocale) {
  // Declared before both runs so that the locale holds for the two of them; the destructor
  // restores it on every way out, the skip included.
  CommaLocale comma;
  if (!comma.use()) GTEST_SKIP() << "no comma-decimal locale";
  runFromApplicationTable();
  runToApplicationTable();
}

void ConvertTest::runToApplicationTable() {
  using conv_test::date;
  using conv_test::numeric;
  using conv_test::stamp;
  SQLGUID guid{0x12345678, 0x9ABC, 0xDEF0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}};
  // 125 with scale 1 and sign 0 is -12.5, the structure expected for numeric(2, "125", true).
  SQL_NUMERIC_STRUCT n125{};
  n125.precision = 3;
  n125.scale = 1;
  n125.sign = 0;
  n125.val[0] = 125;
  // Text and fractions may be cut with warning 4, but losing integer digits is error 34: 123.456
  // in five bytes becomes "123." with length 7, while 12345 in three bytes is refused. A date
  // needs 11 bytes for its ten characters and NUL. Hexadecimal output keeps whole pairs, so three
  // bytes in a buffer of six give "0A1B" and length 6. The 65536 work-around bit leaves out
  // trailing zeros: 1.500 becomes "1.5".
  const std::vector<OutCase> cases = {
      {SQL_TYPE_DATE, 10, 0, SQL_C_CHAR, raw(date(1999, 12, 31)), InternalDate, 10, 1, "", 0, {34}},
      {SQL_TYPE_DATE,
       10,
       0,
       SQL_C_CHAR,
       raw(date(1999, 12, 31)),
       InternalDate,
       11,
       0,
       std::string("1999-12-31", 11),
       10,
       {}},
      {SQL_TYPE_TIMESTAMP,
       23,
       3,
       SQL_C_CHAR,
       raw(stamp(1999, 12, 31, 23, 59, 58, 120000000)),
       InternalTimestamp,
       30,
       0,
       std::string("1999-12-31 23:59:58.120", 24),
       23,
       {}},
      {SQL_TYPE_TIMESTAMP,
       23,
       3,
       SQL_C_WCHAR,
       raw(stamp(1999, 12, 31, 23, 59, 58, 0)),
       InternalTimestamp,
       39,
       1,
       "",
       0,
       {34}},
      {SQL_TYPE_TIME,
       8,
       0,
       SQL_C_CHAR,
       raw(stamp(1999, 12, 31, 1, 2, 3, 0)),
       InternalTimestamp,
       9,
       0,
       std::string("01:02:03", 9),
       8,
       {}},
      {SQL_DOUBLE, 15, 0, SQL_C_CHAR, raw(0.1), InternalDouble, 20, 0, std::string(".1", 3), 2, {}},
      {SQL_DOUBLE,
       15,
       0,
       SQL_C_CHAR,
       raw(123.456),
       InternalDouble,
       5,
       0,
       std::string("123.", 5),
       7,
       {-4}},
      {SQL_INTEGER, 10, 0, SQL_C_CHAR, raw((int32_t)12345), InternalInteger, 3, 1, "", 0, {34}},
      {SQL_INTEGER,
       10,
       0,
       SQL_C_WCHAR,
       raw((int32_t)-12),
       InternalInteger,
       10,
       0,
       utf16({'-', '1', '2', 0}),
       6,
       {}},
      {SQL_DECIMAL,
       10,
       3,
       SQL_C_CHAR,
       numeric(1, "15"),
       InternalNumeric,
       20,
       0,
       std::string("1.500", 6),
       5,
       {}},
      {SQL_DECIMAL,
       10,
       3,
       SQL_C_CHAR,
       numeric(1, "15"),
       InternalNumeric,
       20,
       0,
       std::string("1.5", 4),
       3,
       {},
       65536},
      {SQL_DECIMAL,
       10,
       3,
       SQL_C_CHAR,
       numeric(1, "2"),
       InternalNumeric,
       20,
       0,
       std::string("2", 2),
       1,
       {},
       65536},
      {SQL_VARBINARY,
       3,
       0,
       SQL_C_CHAR,
       bytes({0x0A, 0x1B, 0x2C}),
       InternalBinary,
       6,
       0,
       std::string("0A1B", 5),
       6,
       {-4}},
      {SQL_VARBINARY,
       3,
       0,
       SQL_C_WCHAR,
       bytes({0xFE}),
       InternalBinary,
       8,
       0,
       utf16({'F', 'E', 0}),
       4,
       {}},
      {SQL_DECIMAL,
       10,
       1,
       SQL_C_NUMERIC,
       numeric(2, "125", true),
       InternalNumeric,
       19,
       0,
       raw(n125),
       19,
       {}},
      {SQL_INTEGER,
       10,
       0,
       SQL_C_LONG,
       raw((int32_t)7),
       InternalInteger,
       0,
       0,
       raw((int32_t)7),
       4,
       {}},
      {SQL_DOUBLE, 15, 0, SQL_C_LONG, raw(7.5), InternalDouble, 0, 0, raw((int32_t)7), 4, {-14}},
      {SQL_TYPE_DATE,
       10,
       0,
       SQL_C_TYPE_TIMESTAMP,
       raw(date(1999, 12, 31)),
       InternalDate,
       0,
       0,
       raw(stamp(1999, 12, 31, 0, 0, 0, 0)),
       16,
       {}},
      {SQL_TYPE_DATE,
       10,
       0,
       SQL_C_TYPE_TIMESTAMP,
       "1999-12-31",
       InternalChar,
       0,
       0,
       raw(stamp(1999, 12, 31, 0, 0, 0, 0)),
       16,
       {}},
      {SQL_TYPE_TIMESTAMP,
       19,
       0,
       SQL_C_TYPE_DATE,
       raw(stamp(1999, 12, 31, 1, 0, 0, 0)),
       InternalTimestamp,
       0,
       0,
       raw(date(1999, 12, 31)),
       6,
       {-14}},
      {SQL_GUID,
       16,
       0,
       SQL_C_CHAR,
       raw(guid),
       InternalGuid,
       39,
       0,
       "{12345678-9ABC-DEF0-1234-56789ABCDEF0}" + std::string(1, '\0'),
       38,
       {}},
      {SQL_GUID,
       16,
       0,
       SQL_C_CHAR,
       raw(guid),
       InternalGuid,
       10,
       0,
       std::string("{12345678", 10),
       38,
       {-4}},
      {SQL_GUID, 16, 0, SQL_C_GUID, raw(guid), InternalGuid, 8, 1, "", 0, {34}},
      {SQL_GUID,
       16,
       0,
       SQL_C_GUID,
       "{12345678-9abc-def0-1234-56789abcdef0}",
       InternalChar,
       16,
       0,
       raw(guid),
       16,
       {}},
      {SQL_INTEGER, 10, 0, SQL_C_BINARY, raw((int32_t)9), InternalInteger, 2, 1, "", 0, {34}},
      {SQL_INTEGER,
       10,
       0,
       SQL_C_BINARY,
       raw((int32_t)9),
       InternalInteger,
       4,
       0,
       raw((int32_t)9),
       4,
       {}},
      {SQL_VARCHAR, 10, 0, SQL_C_BINARY, "abc", InternalChar, 10, 0, "abc", 3, {}},
      {SQL_VARCHAR,
       10,
       0,
       SQL_C_CHAR,
       "abcdef",
       InternalChar,
       4,
       0,
       std::string("abc", 4),
       6,
       {-4}},
      {SQL_VARCHAR,
       10,
       0,
       SQL_C_WCHAR,
       "\xC3\xA4"
       "b",
       InternalUTF8,
       10,
       0,
       utf16({0xE4, 'b', 0}),
       4,
       {}},
      {SQL_WVARCHAR,
       10,
       0,
       SQL_C_CHAR,
       utf16({0xE4, 'b'}),
       InternalUCS2,
       10,
       0,
       std::string("\xE4"
                   "b",
                   3),
       2,
       {}},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const OutCase &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    odbc2(c.odbc2);
    // Assigned for each row, zero included, so the bit of one row does not reach the following
    // ones.
    BaseTestAccess::workArounds(conn) = c.workArounds;
    unsigned char buffer[64];
    memset(buffer, 0xFF, sizeof buffer);
    SQLINTEGER length = -5;
    // The output string ties the buffer, its size and the length variable together, and the
    // conversion writes through it. Wide targets are marked as UCS-2 here, because the same class
    // also carries narrow text.
    BaseOutString out(buffer, c.bufferLength, &length, nullptr,
                      c.cType == SQL_C_WCHAR ? voCPUCS2 : voCPLocale);
    int rc = BaseConvertInternalToC(stmt, c.sqlType, c.columnSize, c.scale, 0, c.cType, &out,
                                    c.value.data(), (uint32_t)c.value.size(), c.format, 1);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(diags(), c.diags);
    if (rc != 0) {
      // A refusal must leave the application's buffer as it was; its first byte stands for the
      // rest.
      EXPECT_EQ(buffer[0], 0xFF) << "nothing written";
      continue;
    }
    EXPECT_EQ(std::string((char *)buffer, c.expected.size()), c.expected);
    // The byte directly behind the expected output must keep its fill, which catches a terminator
    // that is too wide or a value written past its end.
    EXPECT_EQ(buffer[c.expected.size()], 0xFF) << "written behind the value";
    EXPECT_EQ(length, c.length);
  }
  BaseTestAccess::workArounds(conn) = 0;
}

TEST_F(ConvertTest, TimeToTimestampTakesToday) {
  SQL_TIME_STRUCT t{1, 2, 3};
  SQL_TIMESTAMP_STRUCT ts;
  // The expected date is read from the clock around the call. If the local day changed in between,
  // it is unclear which date the conversion saw, so that attempt is dropped and a second one made.
  for (int attempt = 0; attempt < 2; attempt++) {
    time_t before = time(nullptr);
    memset(&ts, 0xFF, sizeof ts);
    SQLINTEGER length = 0;
    BaseOutString out(&ts, 0, &length, nullptr);
    ASSERT_EQ(BaseConvertInternalToC(stmt, SQL_TYPE_TIME, 8, 0, 0, SQL_C_TYPE_TIMESTAMP, &out, &t,
                                     sizeof t, InternalTime, 1),
              0);
    time_t after = time(nullptr);
    struct tm a, b;
    localtime_r(&before, &a);
    localtime_r(&after, &b);
    if (a.tm_mday != b.tm_mday) continue;  // midnight passed: once more
    // The C library counts years from 1900 and months from 0, while the ODBC structure holds the
    // calendar values.
    EXPECT_EQ(ts.year, a.tm_year + 1900);
    EXPECT_EQ(ts.month, a.tm_mon + 1);
    EXPECT_EQ(ts.day, a.tm_mday);
    EXPECT_EQ(ts.hour, 1);
    EXPECT_EQ(ts.second, 3);
    EXPECT_EQ(length, 16);
    break;
  }
}

TEST_F(ConvertTest, NumericStructLimits) {
  using conv_test::numeric;
  // A negative scale under UsePositiveScale becomes 0 with zeros.
  BaseTestAccess::usePositiveScale(conn) = 1;
  SQL_NUMERIC_STRUCT s;
  memset(&s, 0xFF, sizeof s);
  SQLINTEGER length = 0;
  BaseOutString out(&s, sizeof s, &length, nullptr);
  // The value is 1200, held as the digits 12 with four places before the point, so its natural
  // scale would be -2. With positive scales demanded, the two zeros move into the number:
  // precision 4, scale 0.
  std::string value = numeric(4, "12");
  ASSERT_EQ(BaseConvertInternalToC(stmt, SQL_DECIMAL, 10, 0, 0, SQL_C_NUMERIC, &out, value.data(),
                                   (uint32_t)value.size(), InternalNumeric, 1),
            0);
  EXPECT_EQ(s.scale, 0);
  EXPECT_EQ(s.precision, 4);
  // The shift binds tighter than the bitwise or, so this joins 0xB0 and 0x04 to 0x04B0, which is
  // 1200.
  EXPECT_EQ(s.val[0] | s.val[1] << 8, 1200);
  // ... and more than 16 digits after that is refused.
  value = numeric(18, "1");
  // One digit with 18 places before the point would need 17 zeros appended, giving 18 digits, more
  // than the 16 allowed under this setting.
  EXPECT_EQ(BaseConvertInternalToC(stmt, SQL_DECIMAL, 38, 0, 0, SQL_C_NUMERIC, &out, value.data(),
                                   (uint32_t)value.size(), InternalNumeric, 1),
            1);
  EXPECT_EQ(diags(), std::vector<int>({34}));
  // Must be switched off before the next case. Otherwise the single digit there would also be
  // filled up with zeros and refused, instead of being stored with a negative scale.
  BaseTestAccess::usePositiveScale(conn) = 0;
  // Over 39 digits would pass 2^128 - 1; one digit and scale -39 is fine.
  value = numeric(40, "1");
  EXPECT_EQ(BaseConvertInternalToC(stmt, SQL_DOUBLE, 15, 0, 0, SQL_C_NUMERIC, &out, value.data(),
                                   (uint32_t)value.size(), InternalNumeric, 1),
            0);
  EXPECT_EQ(s.scale, -39);
  // Forty-one significant digits cannot be moved into the scale as the zeros of the case before
  // could, and the number is larger than the 16 bytes of val can hold.
  value = numeric(41, std::string(41, '7'));
  EXPECT_EQ(BaseConvertInternalToC(stmt, SQL_DOUBLE, 15, 0, 0, SQL_C_NUMERIC, &out, value.data(),
                                   (uint32_t)value.size(), InternalNumeric, 1),
            1);
  EXPECT_EQ(diags(), std::vector<int>({34}));
}

TEST_F(ConvertTest, IntervalTargets) {
  SQL_INTERVAL_STRUCT iv;
  memset(&iv, 0xFF, sizeof iv);
  SQLINTEGER length = 0;
  BaseOutString out(&iv, sizeof iv, &length, nullptr);
  int32_t five = 5;
  ASSERT_EQ(BaseConvertInternalToC(stmt, SQL_INTEGER, 10, 0, 0, SQL_C_INTERVAL_DAY, &out, &five, 4,
                                   InternalInteger, 1),
            0);
  EXPECT_EQ(iv.interval_type, SQL_IS_DAY);
  EXPECT_EQ(iv.intval.day_second.day, 5u);
  // 28 bytes is the size of the whole interval structure, not of the one field that was set.
  EXPECT_EQ(length, 28);
  const char text[] = "INTERVAL '3-11' YEAR TO MONTH";
  // The size is reduced by one to leave out the literal's NUL. A target with months alone takes in
  // the years: 3 * 12 + 11 = 47.
  ASSERT_EQ(BaseConvertInternalToC(stmt, SQL_INTERVAL_YEAR_TO_MONTH, 2, 0, 0, SQL_C_INTERVAL_MONTH,
                                   &out, text, sizeof text - 1, InternalChar, 1),
            0);
  EXPECT_EQ(iv.intval.year_month.month, 47u);
}

TEST_F(ConvertTest, RoundTripsPerCType) {
  using conv_test::stamp;
  SQL_NUMERIC_STRUCT num{};
  num.precision = 4;
  num.scale = 2;
  num.sign = 1;
  // 0x04D2 is 1234, low byte first; scale 2 makes it 12.34, and sign 1 means positive.
  num.val[0] = 0xD2;
  num.val[1] = 0x04;  // 12.34
  struct Trip {
    int16_t cType;
    std::string value;
    int16_t sqlType;
    uint32_t size;
    int16_t scale;
  };
  // The values are chosen to expose detours. -9007199254740993 is -(2^53 + 1), which a double
  // cannot hold, so a path through floating point would change it. -32768 is the smallest 16-bit
  // value, and the timestamp falls on a leap day with milliseconds that fit its scale of 3.
  const std::vector<Trip> trips = {
      {SQL_C_LONG, raw((int32_t)-123456), SQL_INTEGER, 10, 0},
      {SQL_C_SHORT, raw((int16_t)-32768), SQL_SMALLINT, 5, 0},
      {SQL_C_SBIGINT, raw((int64_t)-9007199254740993LL), SQL_BIGINT, 19, 0},
      {SQL_C_DOUBLE, raw(3.25), SQL_DOUBLE, 15, 0},
      {SQL_C_FLOAT, raw(1.5f), SQL_REAL, 7, 0},
      {SQL_C_TYPE_TIMESTAMP, raw(stamp(2024, 2, 29, 23, 59, 59, 123000000)), SQL_TYPE_TIMESTAMP, 23,
       3},
      {SQL_C_NUMERIC, raw(num), SQL_DECIMAL, 10, 2},
      {SQL_C_BIT, raw((uint8_t)1), SQL_BIT, 1, 0},
  };
  for (const Trip &t : trips) {
    SCOPED_TRACE(t.cType);
    unsigned char internal[128];
    int32_t internalLength = 0;
    InternalType format = BaseMapSqlTypeToInternalType(t.sqlType, 0);
    // SQL types that map to a packed decimal are carried as InternalNumeric instead, and both
    // conversions below must be told the same format.
    if (format == InternalPackedDecimal) format = InternalNumeric;
    // The length set here is handed to the second conversion as the size of the internal value, so
    // a wrong count on the way in also spoils the way out.
    ASSERT_EQ(convertCToInternal(stmt, t.cType, t.size, t.scale, 0, t.value.data(),
                                 (int32_t)t.value.size(), t.sqlType, format, internal,
                                 &internalLength, sizeof internal, 1),
              0);
    unsigned char back[64];
    memset(back, 0xFF, sizeof back);
    SQLINTEGER length = 0;
    BaseOutString out(back, sizeof back, &length, nullptr);
    ASSERT_EQ(BaseConvertInternalToC(stmt, t.sqlType, t.size, t.scale, 0, t.cType, &out, internal,
                                     (uint32_t)internalLength, format, 1),
              0);
    // Compared with the bytes the application sent, not with a value worked out separately: the
    // trip must change nothing.
    EXPECT_EQ(std::string((char *)back, t.value.size()), t.value);
    EXPECT_EQ(length, (SQLINTEGER)t.value.size());
    EXPECT_TRUE(diags().empty());
  }
}

TEST_F(ConvertTest, ColumnFormTagsDiagnostics) {
  column(3, SQL_INTEGER, 4, 10, 0);
  char buffer[3];
  SQLINTEGER length = 0;
  BaseOutString out(buffer, sizeof buffer, &length, nullptr);
  int32_t value = 12345;
  EXPECT_EQ(convertInternalToC(stmt, (uint16_t)3, SQL_C_CHAR, &out, &value, 4, InternalInteger, 1),
            1);
  // Five digits cannot fit into three bytes, so error 34 is posted, and this form adds the
  // column's number to the text. The text is read before diags() empties the list.
  EXPECT_NE(lastText().find("(column 3)"), std::string::npos) << lastText();
  EXPECT_EQ(diags(), std::vector<int>({34}));
}

TEST_F(ConvertTest, LongUtf8TextInWidePieces) {
  // "aäb€c" in UTF-8, read as SQL_C_WCHAR two characters a piece.
  column(1, SQL_VARCHAR, 100, 0, 0);
  const std::string text =
      "a\xC3\xA4"
      "b\xE2\x82\xAC"
      "c";
  std::u16string got;
  // The conversion starts reading at this byte offset of the source and does not advance it, so
  // the loop adds the consumed count itself.
  BaseTestAccess::getDataState(stmt)[BASE_GETDATA_POSITION] = 0;
  // The text has 8 bytes. The first piece takes "aä" and consumes 3, the second takes "b€" and
  // consumes 4, and the third holds "c" alone. The limit of four pieces ends the loop should the
  // position fail to advance.
  for (int piece = 0; piece < 4 && (uint32_t)BaseTestAccess::getDataState(
                                       stmt)[BASE_GETDATA_POSITION] < text.size();
       piece++) {
    char16_t buffer[3];
    SQLINTEGER length = 0;
    BaseOutString out(buffer, sizeof buffer, &length, nullptr, voCPUCS2);
    ASSERT_EQ(convertInternalToC(stmt, (uint16_t)1, SQL_C_WCHAR, &out, text.data(),
                                 (uint32_t)text.size(), InternalUTF8, 1),
              0);
    diags();
    uint32_t consumed = (uint32_t)BaseTestAccess::getDataState(stmt)[BASE_GETDATA_CONSUMED];
    // A consumed count above zero means the value was cut, so both characters before the
    // terminator are valid and length tells the size of everything left. Zero means the rest
    // fitted, and length then gives the size of this piece.
    got += std::u16string(buffer, consumed != 0 ? 2 : (size_t)length / 2);
    if (consumed == 0) break;
    BaseTestAccess::getDataState(stmt)[BASE_GETDATA_POSITION] += (int32_t)consumed;
  }
  EXPECT_EQ(got, u"a\u00E4b\u20ACc");
  // The offset belongs to the statement, so it is put back for whatever reads a column next.
  BaseTestAccess::getDataState(stmt)[BASE_GETDATA_POSITION] = 0;
}

TEST_F(ConvertTest, OutputParameters) {
  conn->resources[CONV_MSG_PARAMETER_NUMBER] = " [param %d1]";
  // The application's record is needed in its derived type, because that type holds the data,
  // length and indicator pointers.
  BaseAXDRecord *a = (BaseAXDRecord *)BaseTestAccess::apd(stmt)->getRecord(1);
  BaseRecord *p = BaseTestAccess::ipd(stmt)->getRecord(1);
  p->conciseType = SQL_INTEGER;
  p->precision = 10;
  a->conciseType = SQL_C_CHAR;
  int32_t value = 12345;
  // No data pointer: skipped.
  EXPECT_EQ(convertInternalToC(stmt, (uint16_t)1, &value, 4, InternalInteger), 0);
  char buffer[3];
  // Both start at 77, so the later checks prove that each variable was really written, not only
  // the indicator.
  SQLLEN length = 77, indicator = 77;
  a->dataPtr = buffer;
  a->octetLength = sizeof buffer;
  a->octetLengthPtr = &length;
  a->indicatorPtr = &indicator;
  EXPECT_EQ(convertInternalToC(stmt, (uint16_t)1, &value, 4, InternalInteger), 1);
  EXPECT_NE(lastText().find("(parameter 1)"), std::string::npos) << lastText();
  EXPECT_EQ(diags(), std::vector<int>({34}));
  // NULL goes to the SQLLEN indicator.
  EXPECT_EQ(convertInternalToC(stmt, (uint16_t)1, &value, SQL_NULL_DATA, InternalInteger), 0);
  EXPECT_EQ(indicator, SQL_NULL_DATA);
  EXPECT_EQ(length, SQL_NULL_DATA);
  // The pointers are back where they were after a bound row.
  char rows[2][8];
  a->dataPtr = rows[0];
  a->octetLength = sizeof rows[0];
  SQLLEN lengths[2] = {0, 0};
  a->octetLengthPtr = lengths;
  a->indicatorPtr = lengths;
  // Selects the second parameter set. The data address then moves on by octetLength, 8 bytes to
  // rows[1], and the length address by one SQLLEN to lengths[1].
  BaseTestAccess::paramRow(stmt) = 1;
  value = 42;
  EXPECT_EQ(convertInternalToC(stmt, (uint16_t)1, &value, 4, InternalInteger), 0);
  BaseTestAccess::paramRow(stmt) = 0;
  EXPECT_STREQ(rows[1], "42");
  EXPECT_EQ(lengths[1], 2);
  // The conversion shifts the record's pointers while it works, so they must be back at the first
  // row afterwards; otherwise the next row would be counted from the wrong start.
  EXPECT_EQ(a->dataPtr, rows[0]);
  EXPECT_EQ(a->octetLengthPtr, lengths);
  // The pointers refer to local arrays that end with this function, while the descriptor record
  // lives on until TearDown.
  a->dataPtr = nullptr;
  a->octetLengthPtr = nullptr;
  a->indicatorPtr = nullptr;
}

TEST_F(ConvertTest, ParameterPhraseOnlyOnce) {
  conn->resources[CONV_MSG_PARAMETER_NUMBER] = " [param %d1]";
  // Two equal errors are posted so that one can be reworded and the other left as it is. The call
  // below must then treat them differently.
  postConversionError(BASE_ERR_OUT_OF_RANGE);
  postConversionError(BASE_ERR_OUT_OF_RANGE);
  // The driver's wording with another number counts as carrying the phrase.
  VoError *e = BaseTestAccess::errorList(stmt).getLastError();
  e->message.initialize("bad [param 9]");
  addParameterNumber2(stmt, 0, &BaseTestAccess::errorList(stmt), 9);
  EXPECT_NE(std::string(BaseTestAccess::errorList(stmt).getNodeAtPos(0)->getErrorText())
                .find("(parameter 9)"),
            std::string::npos);
  // The second text already has the shape of the driver's phrase, " [param ", a number and a
  // bracket, so nothing is appended. The first lacks it and gets "(parameter 9)".
  EXPECT_EQ(std::string(BaseTestAccess::errorList(stmt).getNodeAtPos(1)->getErrorText()),
            "bad [param 9]");
  diags();
  // Without the driver's phrase every diagnostic gets the text.
  conn->resources.erase(CONV_MSG_PARAMETER_NUMBER);
  postConversionError(BASE_ERR_OUT_OF_RANGE);
  addParameterNumber2(stmt, 0, &BaseTestAccess::errorList(stmt), 4);
  EXPECT_NE(lastText().find("(parameter 4)"), std::string::npos);
  diags();
}

// ---------------------------------------------------------------- regression cases

// Bytes of a poisoned buffer that must stay untouched.
constexpr unsigned char kPoison = 0xFF;
// Room behind an application buffer that must keep its poison.
constexpr size_t kGuard = 16;

// Reports whether the bytes from the given index to the end still hold the fill. It cannot see a
// stray write of 0xFF itself, and an index at or past the end gives true.
bool untouched(const std::vector<unsigned char> &buffer, size_t from) {
  for (size_t i = from; i < buffer.size(); i++)
    if (buffer[i] != kPoison) return false;
  return true;
}

// Binary data as SQL_C_WCHAR into buffers too small for a whole hexadecimal
// pair: the terminator stays inside the buffer, and a four-byte character
// build gets a terminator of four bytes.
TEST_F(ConvertTest, BinaryAsWideTextStaysInItsBuffer) {
  // SQLWCHAR has two or four bytes depending on the build, so the sizes of the four-byte rows are
  // calculated from it.
  const uint32_t unit = sizeof(SQLWCHAR);
  struct Small {
    int32_t appWide;
    int32_t bufferLength;
    std::string written;  // the bytes the buffer holds afterwards
    std::vector<int> diags;
  };
  const std::string hexAB = utf16({'A', 'B'});
  const std::string wideAB = conv_test::units("AB", unit);
  // One byte prints as "AB", which takes 4 bytes in UCS-2 plus 2 for the terminator. With 6 bytes
  // it fits; with 5 the pair is not split, so only the terminator is written. With less room than
  // a terminator takes, only as many zero bytes are written as there is room for, and with none
  // nothing is.
  const std::vector<Small> cases = {
      {voWideUCS2, 0, "", {-4}},
      {voWideUCS2, 1, std::string(1, '\0'), {-4}},
      {voWideUCS2, 2, std::string(2, '\0'), {-4}},
      {voWideUCS2, 5, std::string(2, '\0'), {-4}},
      {voWideUCS2, 6, hexAB + std::string(2, '\0'), {}},
      {voWideFourByte, 1, std::string(1, '\0'), {-4}},
      {voWideFourByte, 2, std::string(2, '\0'), {-4}},
      {voWideFourByte, 3, std::string(3, '\0'), {-4}},
      {voWideFourByte, 4, std::string(4, '\0'), {-4}},
      {voWideFourByte, (int32_t)(2 * unit + 4), wideAB + std::string(4, '\0'), {}},
  };
  const std::string value = bytes({0xAB});
  for (size_t i = 0; i < cases.size(); i++) {
    const Small &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    BaseTestAccess::unicodeInfo(conn).appWideType = c.appWide;
    // The guard area behind the stated size is real memory, so an overrun shows up as changed fill
    // instead of damaging the heap.
    std::vector<unsigned char> buffer((size_t)c.bufferLength + kGuard, kPoison);
    SQLINTEGER length = -5;
    BaseOutString out(buffer.data(), c.bufferLength, &length, nullptr,
                      c.appWide == voWideUCS2 ? voCPUCS2 : voCPLocale);
    ASSERT_EQ(BaseConvertInternalToC(stmt, SQL_VARBINARY, 8, 0, 0, SQL_C_WCHAR, &out, value.data(),
                                     (uint32_t)value.size(), InternalBinary, 1),
              0);
    EXPECT_EQ(diags(), c.diags);
    // The reported length counts the digits alone in their real width, so it stays the same for
    // cut and uncut rows.
    const uint32_t digit = c.appWide == voWideUCS2 ? sizeof(uint16_t) : unit;
    EXPECT_EQ(length, (SQLINTEGER)(2 * digit)) << "the whole text's length";
    EXPECT_EQ(std::string((char *)buffer.data(), c.written.size()), c.written);
    EXPECT_TRUE(untouched(buffer, c.written.size())) << "written behind the value";
  }
  BaseTestAccess::unicodeInfo(conn).appWideType = voWideUCS2;
}

// A copy between texts of one kind drops trailing zero units without
// reading behind a source of explicit length.
TEST_F(ConvertTest, CodePageCopyStaysInsideItsSource) {
  struct Copy {
    voUnicodeInfo info;
    InternalType form;
    std::string source;
    std::string expected;
  };
  // Two rows end in zero units that must go: the eight bytes of 'a', 'b', 0, 0 shrink to four. The
  // others have no zero to drop, and in the one-unit rows a search for one has nothing beyond that
  // single unit to look at.
  const std::vector<Copy> cases = {
      {voUnicodeInfo{voCPUCS2, voWideUCS2}, InternalWChar, utf16({'u'}), utf16({'u'})},
      {voUnicodeInfo{voCPUCS2, voWideUCS2}, InternalWChar, utf16({'a', 'b', 0, 0}),
       utf16({'a', 'b'})},
      {voUnicodeInfo{voCPUTF8, voWideUTF8}, InternalWChar, "xy", "xy"},
      {voUnicodeInfo{voCPLocale, voWideCodePage}, InternalChar, "z", "z"},
      {voUnicodeInfo{voCPLocale, voWideCodePage}, InternalChar, std::string("z\0\0", 3), "z"},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const Copy &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    // The source on the heap at its exact size, so that a read behind it shows.
    std::unique_ptr<char[]> source(new char[c.source.size()]);
    memcpy(source.get(), c.source.data(), c.source.size());
    void *out = nullptr;
    int32_t length = 0;
    // Source and target use the same form, so this is the copying path and not a change of code
    // page.
    ASSERT_EQ(conn->applyCodePage(c.form, source.get(), (int32_t)c.source.size(), c.form, &out,
                                  &length, c.info, 1, 0, 0),
              0);
    EXPECT_EQ(std::string((char *)out, (size_t)length), c.expected);
    ramFree(out);
    EXPECT_TRUE(diags().empty());
  }
  // The same through the conversion of a parameter: "u" without terminator
  // for a long character column.
  std::unique_ptr<char[]> u(new char[2]);
  memcpy(u.get(), utf16({'u'}).data(), 2);
  unsigned char out[16];
  int32_t length = 0;
  ASSERT_EQ(convertCToInternal(stmt, SQL_C_WCHAR, 100, 0, 0, u.get(), 2, SQL_LONGVARCHAR,
                               InternalUCS2, out, &length, sizeof out, 1),
            0);
  EXPECT_EQ(std::string((char *)out, (size_t)length), utf16({'u'}));
}

// ASCII text between UTF-8 and a narrow code page that keeps ASCII comes
// out as it goes in, with the conversion's lengths, cuts and warnings; any
// other byte, code page or pair of forms goes through the conversion.
TEST_F(ConvertTest, AsciiTextPassesAsItStands) {
  column(2, SQL_VARCHAR, 32, 0, 0);
  struct Read {
    std::string value;
    int32_t buffer;
    int32_t position;  // where earlier pieces ended
    std::string expected;
    SQLINTEGER length;
    std::vector<int> diagnostics;
    int32_t consumed;
  };
  // In the cut row six letters meet four bytes: "abc" and a NUL, length 6, three source bytes
  // consumed. Reading on from position 3 yields "def" with length 3 and consumed 0, as nothing is
  // left. Zero bytes inside the given length count as text, so "ab" with two of them has length 4.
  // In the last row the length, 3, counts Latin-1 output, while the consumed 3 counts UTF-8
  // source: one byte and two.
  const std::vector<Read> reads = {
      {"row 12", 16, 0, std::string("row 12\0", 7), 6, {}, 0},
      {"abcdef", 4, 0, std::string("abc\0", 4), 6, {-4}, 3},
      {"abcdef", 16, 3, std::string("def\0", 4), 3, {}, 0},
      {std::string("ab\0\0", 4), 16, 0, std::string("ab\0\0\0", 5), 4, {}, 0},
      {"x\xC3\xA4y", 16, 0, std::string("x\xE4y\0", 4), 3, {}, 0},
      {"x\xC3\xA4y", 3, 0, std::string("x\xE4\0", 3), 3, {-4}, 3},
  };
  for (size_t i = 0; i < reads.size(); i++) {
    const Read &r = reads[i];
    SCOPED_TRACE("read " + std::to_string(i));
    std::vector<char> buffer(32, '\xFF');
    SQLINTEGER length = -7;
    BaseOutString out(buffer.data(), r.buffer, &length, nullptr);
    // Each row sets its own start, since the offset remains in the statement from the read before.
    BaseTestAccess::getDataState(stmt)[BASE_GETDATA_POSITION] = r.position;
    ASSERT_EQ(convertInternalToC(stmt, (uint16_t)2, SQL_C_CHAR, &out, r.value.data(),
                                 (uint32_t)r.value.size(), InternalUTF8, 1),
              0);
    EXPECT_EQ(std::string(buffer.data(), r.expected.size()), r.expected);
    EXPECT_EQ(buffer[r.expected.size()], '\xFF');
    EXPECT_EQ(length, r.length);
    EXPECT_EQ(diags(), r.diagnostics);
    EXPECT_EQ(BaseTestAccess::getDataState(stmt)[BASE_GETDATA_CONSUMED], r.consumed);
  }
  BaseTestAccess::getDataState(stmt)[BASE_GETDATA_POSITION] = 0;

  struct Case {
    voUnicodeInfo info;
    InternalType source, target;
    int32_t codePage;
    std::string text;
    int byteSwap;
    bool unchanged;
  };
  const voUnicodeInfo utf8Text{voCPUTF8, voWideUCS2}, narrowText{voCPLocale, voWideUTF8};
  // The texts place a byte above 0x7F at each spot the scan could miss: first and last in a group
  // of eight, directly behind sixteen bytes, and further into the tail. An empty text counts as
  // unchanged. Asking for a byte swap, or a code page that may alter ASCII, gives false even for
  // pure ASCII.
  const std::vector<Case> cases = {
      {utf8Text, InternalWChar, InternalChar, kLatin1, "plain ASCII", 0, true},
      {utf8Text, InternalWChar, InternalChar, 3, "us-ascii", 0, true},
      {utf8Text, InternalWChar, InternalChar, 2252, "windows-1252", 0, true},
      {utf8Text, InternalWChar, InternalChar, kUTF8, "utf-8", 0, true},
      {utf8Text, InternalWChar, InternalChar, kLatin1, "", 0, true},
      {utf8Text, InternalWChar, InternalChar, kLatin1, "\xC3\xA4", 0, false},
      {utf8Text, InternalWChar, InternalChar, kLatin1, "\x7F\x80", 0, false},
      // Words and tails of the scan.
      {utf8Text, InternalWChar, InternalChar, kLatin1, "eight by", 0, true},
      {utf8Text, InternalWChar, InternalChar, kLatin1, "sixteen bytes ok and a tail", 0, true},
      {utf8Text, InternalWChar, InternalChar, kLatin1, "\x80seven b", 0, false},
      {utf8Text, InternalWChar, InternalChar, kLatin1, "seven b\x80", 0, false},
      {utf8Text, InternalWChar, InternalChar, kLatin1, "sixteen bytes ok\xFF", 0, false},
      {utf8Text, InternalWChar, InternalChar, kLatin1, "sixteen bytes ok and\xFF", 0, false},
      {utf8Text, InternalWChar, InternalChar, 17, "shift_jis", 0, false},
      {utf8Text, InternalWChar, InternalChar, 2028, "ebcdic", 0, false},
      {utf8Text, InternalWChar, InternalChar, kLatin1, "swapped", 1, false},
      // Narrow to narrow and UTF-8 to UTF-8 are copies of their own.
      {narrowText, InternalChar, InternalChar, kLatin1, "copy", 0, false},
      {voUnicodeInfo{voCPUTF8, voWideUTF8}, InternalWChar, InternalWChar, kLatin1, "copy", 0,
       false},
      {narrowText, InternalChar, InternalWChar, kLatin1, "to UTF-8", 0, true},
      {voUnicodeInfo{voCPUCS2, voWideUCS2}, InternalWChar, InternalChar, kLatin1, "ucs2", 0, false},
      {voUnicodeInfo{voCPUTF8, voWideUCS2}, InternalWChar, InternalWChar, kLatin1, "wide", 0,
       false},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    BaseTestAccess::appCodePage(conn) = c.codePage;
    // This asks only whether the text could be passed on as it is; nothing is converted, so no
    // output or diagnostics have to be checked.
    EXPECT_EQ(baseTextUnchanged(conn, c.source, c.text.data(), (uint32_t)c.text.size(), c.target,
                                c.info, 0, c.byteSwap),
              c.unchanged);
  }
  BaseTestAccess::appCodePage(conn) = kLatin1;
}

// Numbers whose C type has their own format come as their bytes stand,
// extremes and special values too; a value shorter than its format is
// refused as before.
TEST_F(ConvertTest, SameFormatNumbersComeAsTheyStand) {
  struct Case {
    int16_t sqlType, cType;
    InternalType format;
    std::string value;
  };
  // All comparisons are made on bytes, because by value a NaN equals nothing and -0.0 equals 0.0.
  // Infinity is written out with the low byte first, and the NaN carries a set low bit that a pass
  // through arithmetic could lose.
  const std::vector<Case> cases = {
      {SQL_INTEGER, SQL_C_SLONG, InternalInteger, raw((int32_t)INT32_MIN)},
      {SQL_INTEGER, SQL_C_ULONG, InternalUInteger, raw((uint32_t)UINT32_MAX)},
      {SQL_SMALLINT, SQL_C_SSHORT, InternalSmallInt, raw((int16_t)-1)},
      {SQL_TINYINT, SQL_C_UTINYINT, InternalUTinyInt, raw((uint8_t)255)},
      {SQL_BIGINT, SQL_C_SBIGINT, InternalBigInt, raw((int64_t)INT64_MIN)},
      {SQL_BIGINT, SQL_C_UBIGINT, InternalUBigInt, raw((uint64_t)UINT64_MAX)},
      {SQL_DOUBLE, SQL_C_DOUBLE, InternalDouble, raw(-0.0)},
      {SQL_DOUBLE, SQL_C_DOUBLE, InternalDouble, bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x7F})},  // +inf
      {SQL_DOUBLE, SQL_C_DOUBLE, InternalDouble, bytes({1, 0, 0, 0, 0, 0, 0xF8, 0x7F})},  // NaN
      {SQL_REAL, SQL_C_FLOAT, InternalReal, raw(-3.5f)},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    column(1, c.sqlType, (int32_t)c.value.size(), 10, 0);
    unsigned char buffer[16];
    memset(buffer, 0xFF, sizeof buffer);
    SQLINTEGER length = -7;
    // Size 0 is given although the buffer has 16 bytes: fixed-size targets do not look at it.
    BaseOutString out(buffer, 0, &length, nullptr);
    ASSERT_EQ(convertInternalToC(stmt, (uint16_t)1, c.cType, &out, c.value.data(),
                                 (uint32_t)c.value.size(), c.format, 1),
              0);
    EXPECT_EQ(std::string((char *)buffer, c.value.size()), c.value);
    EXPECT_EQ(buffer[c.value.size()], 0xFF);
    EXPECT_EQ(length, (SQLINTEGER)c.value.size());
    EXPECT_TRUE(diags().empty());
    // One byte short: refused with a diagnostic, nothing written.
    memset(buffer, 0xFF, sizeof buffer);
    // The same output string is used again after the refill, so the untouched first byte belongs
    // to this refused call alone.
    EXPECT_EQ(convertInternalToC(stmt, (uint16_t)1, c.cType, &out, c.value.data(),
                                 (uint32_t)c.value.size() - 1, c.format, 1),
              1);
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_FALSE(diags().empty());
  }
}

// Number texts longer than the engine's own buffer: whole in a buffer that
// holds them, cut by the output string in one that does not.
TEST_F(ConvertTest, LongNumberTextsComeWhole) {
  struct Long {
    int16_t scale;
    int32_t bufferLength;
    int32_t written;  // characters in the buffer before the terminator
  };
  // A scale of 250 gives a point and 250 digits, 251 characters. A buffer of 300 holds them all;
  // one of 100 holds 99 and the NUL. For the 701 characters of scale 700, a buffer of 701 is one
  // byte short because of the terminator, so 700 are written.
  const std::vector<Long> cases = {
      {250, 300, 251}, {250, 100, 99}, {700, 1000, 701}, {700, 20, 19}, {700, 701, 700},
  };
  // Packed decimal keeps one digit in each half byte and the sign in the last one: 1, 2, 3 and C
  // for plus.
  const std::string packed = bytes({0x12, 0x3C});  // 123
  for (size_t i = 0; i < cases.size(); i++) {
    const Long &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    // ".000...0123": the digits at the end of `scale` fraction places.
    const std::string text = "." + std::string((size_t)c.scale - 3, '0') + "123";
    std::vector<unsigned char> buffer((size_t)c.bufferLength + kGuard, kPoison);
    SQLINTEGER length = -5;
    BaseOutString out(buffer.data(), c.bufferLength, &length, nullptr);
    ASSERT_EQ(BaseConvertInternalToC(stmt, SQL_DECIMAL, (uint32_t)c.scale + 3, c.scale, 0,
                                     SQL_C_CHAR, &out, packed.data(), (uint32_t)packed.size(),
                                     InternalPackedDecimal, 1),
              0);
    bool cut = c.written < (int32_t)text.size();
    EXPECT_EQ(diags(), cut ? std::vector<int>({-4}) : std::vector<int>());
    EXPECT_EQ(length, (SQLINTEGER)text.size());
    // One byte more than the written characters is compared, so the NUL must follow directly at
    // the cut.
    EXPECT_EQ(std::string((char *)buffer.data(), (size_t)c.written + 1),
              text.substr(0, (size_t)c.written) + std::string(1, '\0'));
    EXPECT_TRUE(untouched(buffer, (size_t)c.written + 1));
  }
}

// Every result of a conversion from the application stays inside the
// output capacity it is given, whatever the column size allows.
TEST_F(ConvertTest, FromApplicationKeepsToTheCapacity) {
  SQLGUID guid{0x12345678, 0x9ABC, 0xDEF0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}};
  const std::string guidText = "{12345678-9ABC-DEF0-1234-56789ABCDEF0}";
  struct Capped {
    int16_t cType;
    std::string value;
    int16_t sqlType;
    uint32_t columnSize;
    InternalType wanted;
    bool odbc2;
    uint32_t capacity;
    // False passes a null length pointer. The caller could then find the end only by a terminator,
    // so the result needs one more byte.
    bool lengthTarget;
    int rc;
    std::string expected;
    std::vector<int> diags;
    uint16_t unicodeFlag = 0;
  };
  // In nearly all rows the column size would admit the value and the capacity does not, so the
  // capacity alone causes error 32. Three characters fit exactly into three bytes because a length
  // is returned and no NUL is needed. The last two rows show the opposite: four bytes make eight
  // digits, refused with 8 bytes of room and accepted with 9.
  const std::vector<Capped> cases = {
      {SQL_C_CHAR, "abcdefghij", SQL_VARCHAR, 100, InternalChar, false, 4, true, 1, "", {32}},
      {SQL_C_CHAR, "abcdefghij", SQL_VARCHAR, 100, InternalChar, true, 4, true, 0, "abcd", {-4}},
      {SQL_C_CHAR, "abc", SQL_VARCHAR, 100, InternalChar, false, 3, true, 0, "abc", {}},
      {SQL_C_LONG,
       raw((int32_t)123456),
       SQL_VARCHAR,
       100,
       InternalChar,
       false,
       4,
       true,
       1,
       "",
       {32}},
      {SQL_C_TYPE_TIMESTAMP,
       raw(conv_test::stamp(1999, 12, 31, 23, 59, 58, 0)),
       SQL_CHAR,
       30,
       InternalChar,
       false,
       10,
       true,
       1,
       "",
       {32}},
      {SQL_C_DOUBLE, raw(2.5), SQL_DECIMAL, 30, InternalPackedDecimal, false, 4, true, 1, "", {32}},
      {SQL_C_CHAR, "1.5", SQL_DECIMAL, 30, InternalNumeric, false, 8, true, 1, "", {32}},
      {SQL_C_DOUBLE, raw(2.5), SQL_DOUBLE, 15, InternalNumeric, false, 8, true, 1, "", {32}},
      {SQL_C_LONG, raw((int32_t)7), SQL_INTEGER, 10, InternalInteger, false, 2, true, 1, "", {32}},
      {SQL_C_CHAR,
       std::string(40, '1'),
       SQL_INTERVAL_DAY,
       2,
       InternalChar,
       false,
       8,
       true,
       1,
       "",
       {32}},
      {SQL_C_CHAR, guidText, SQL_GUID, 16, InternalChar, false, 16, true, 1, "", {32}},
      {SQL_C_GUID, raw(guid), SQL_CHAR, 40, InternalChar, false, 20, true, 1, "", {32}},
      {SQL_C_BINARY,
       bytes({0x0A, 0x0B, 0x0C, 0x0D}),
       SQL_VARBINARY,
       10,
       InternalChar,
       false,
       6,
       true,
       1,
       "",
       {32}},
      {SQL_C_CHAR, "0A1B2C3D", SQL_VARBINARY, 10, InternalBinary, false, 2, true, 1, "", {32}},
      {SQL_C_WCHAR,
       utf16({'a', 'b', 'c', 'd', 'e', 'f'}),
       SQL_WVARCHAR,
       100,
       InternalUCS2,
       false,
       6,
       true,
       1,
       "",
       {32},
       1},
      // Without a length target the terminator needs its room too.
      {SQL_C_BINARY,
       bytes({0x0A, 0x0B, 0x0C, 0x0D}),
       SQL_VARBINARY,
       10,
       InternalChar,
       false,
       8,
       false,
       1,
       "",
       {32}},
      {SQL_C_BINARY,
       bytes({0x0A, 0x0B, 0x0C, 0x0D}),
       SQL_VARBINARY,
       10,
       InternalChar,
       false,
       9,
       false,
       0,
       std::string("0A0B0C0D", 9),
       {}},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const Capped &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    odbc2(c.odbc2);
    std::vector<unsigned char> out(c.capacity + kGuard, kPoison);
    int32_t length = -5;
    int rc = convertCToInternal(stmt, c.cType, c.columnSize, 0, 0, c.value.data(),
                                (int32_t)c.value.size(), c.sqlType, c.wanted, out.data(),
                                c.lengthTarget ? &length : nullptr, c.capacity, c.unicodeFlag);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(diags(), c.diags);
    // Checked for refused rows as well, since a conversion could fail only after it had already
    // written too far.
    EXPECT_TRUE(untouched(out, c.capacity)) << "written behind the capacity";
    if (rc != 0 || c.rc != 0) continue;
    EXPECT_EQ(std::string((char *)out.data(), c.expected.size()), c.expected);
    if (c.lengthTarget) {
      EXPECT_EQ(length, (int32_t)c.expected.size());
    }
  }
  odbc2(false);
}

// Text parameters sent as UTF-8 are measured against the column size in
// characters, however many bytes each character takes there.
TEST_F(ConvertTest, TextParameterColumnSizeCountsCharacters) {
  struct Sized {
    const char *what;
    int16_t cType;
    std::string value;
    int32_t appCodePage;
    int16_t sqlType;
    uint32_t columnSize;
    bool odbc2;
    int rc;
    // Compared over the returned length, so a wrong length fails here too.
    std::string expected;  // UTF-8
    std::vector<int> diags;
  };
  // The literal is split because a hexadecimal escape takes in all hex digits that follow it;
  // written together, the final 'e' would become part of \xDF.
  const std::string latin1 =
      "Gr\xFC\xDF"
      "e";  // Grüße
  const std::string grusse =
      "Gr\xC3\xBC\xC3\x9F"
      "e";
  const std::string threeByte = "\xE2\x82\xAC\xE6\x97\xA5";         // €日
  const std::string fourByte = "\xF0\x9F\x98\x80\xF0\x9F\x98\x81";  // two emoji
  // Each of these characters needs two UTF-16 units, so the text has four units but two
  // characters. Column size 2 must accept it, which shows that surrogate pairs count once.
  const std::string wideFour = utf16({0xD83D, 0xDE00, 0xD83D, 0xDE01});
  // The rows mostly come in pairs, one with the column size equal to the number of characters and
  // one with a size smaller by one. The five characters of the umlaut text take seven UTF-8 bytes,
  // so a count of bytes would wrongly refuse column size 5. In ODBC 2 mode, size 1 keeps the first
  // character with its three or four bytes and posts warning 4.
  const std::vector<Sized> cases = {
      {"ascii at the limit",
       SQL_C_WCHAR,
       utf16({'a', 'b', 'c'}),
       kLatin1,
       SQL_WVARCHAR,
       3,
       false,
       0,
       "abc",
       {}},
      {"ascii beyond",
       SQL_C_WCHAR,
       utf16({'a', 'b', 'c'}),
       kLatin1,
       SQL_WVARCHAR,
       2,
       false,
       1,
       "",
       {32}},
      {"narrow ascii beyond", SQL_C_CHAR, "abc", kLatin1, SQL_VARCHAR, 2, false, 1, "", {32}},
      {"narrow 2-byte at the limit",
       SQL_C_CHAR,
       latin1,
       kLatin1,
       SQL_VARCHAR,
       5,
       false,
       0,
       grusse,
       {}},
      {"narrow 2-byte beyond", SQL_C_CHAR, latin1, kLatin1, SQL_VARCHAR, 4, false, 1, "", {32}},
      {"wide 2-byte at the limit",
       SQL_C_WCHAR,
       utf16({'G', 'r', 0xFC, 0xDF, 'e'}),
       kLatin1,
       SQL_VARCHAR,
       5,
       false,
       0,
       grusse,
       {}},
      {"wide 2-byte beyond",
       SQL_C_WCHAR,
       utf16({'G', 'r', 0xFC, 0xDF, 'e'}),
       kLatin1,
       SQL_WVARCHAR,
       4,
       false,
       1,
       "",
       {32}},
      {"narrow 3-byte at the limit",
       SQL_C_CHAR,
       threeByte,
       kUTF8,
       SQL_VARCHAR,
       2,
       false,
       0,
       threeByte,
       {}},
      {"narrow 3-byte beyond", SQL_C_CHAR, threeByte, kUTF8, SQL_VARCHAR, 1, false, 1, "", {32}},
      {"wide 3-byte at the limit",
       SQL_C_WCHAR,
       utf16({0x20AC, 0x65E5}),
       kLatin1,
       SQL_WVARCHAR,
       2,
       false,
       0,
       threeByte,
       {}},
      {"wide 3-byte beyond",
       SQL_C_WCHAR,
       utf16({0x20AC, 0x65E5}),
       kLatin1,
       SQL_WVARCHAR,
       1,
       false,
       1,
       "",
       {32}},
      {"narrow 4-byte at the limit",
       SQL_C_CHAR,
       fourByte,
       kUTF8,
       SQL_VARCHAR,
       2,
       false,
       0,
       fourByte,
       {}},
      {"narrow 4-byte beyond", SQL_C_CHAR, fourByte, kUTF8, SQL_VARCHAR, 1, false, 1, "", {32}},
      {"wide 4-byte at the limit",
       SQL_C_WCHAR,
       wideFour,
       kLatin1,
       SQL_WVARCHAR,
       2,
       false,
       0,
       fourByte,
       {}},
      {"wide 4-byte beyond", SQL_C_WCHAR, wideFour, kLatin1, SQL_WVARCHAR, 1, false, 1, "", {32}},
      // ODBC 2 cuts between characters, never inside one.
      {"odbc2 3-byte cut",
       SQL_C_WCHAR,
       utf16({0x20AC, 0x65E5}),
       kLatin1,
       SQL_WVARCHAR,
       1,
       true,
       0,
       "\xE2\x82\xAC",
       {-4}},
      {"odbc2 4-byte cut",
       SQL_C_CHAR,
       fourByte,
       kUTF8,
       SQL_VARCHAR,
       1,
       true,
       0,
       fourByte.substr(0, 4),
       {-4}},
  };
  for (const Sized &c : cases) {
    SCOPED_TRACE(c.what);
    odbc2(c.odbc2);
    // Tells the conversion how to read the narrow source: the three- and four-byte texts under
    // SQL_C_CHAR are UTF-8 already, the umlaut text is ISO-8859-1.
    BaseTestAccess::appCodePage(conn) = c.appCodePage;
    unsigned char out[64];
    int32_t length = -5;
    int rc = convertCToInternal(stmt, c.cType, c.columnSize, 0, 0, c.value.data(),
                                (int32_t)c.value.size(), c.sqlType, InternalUTF8, out, &length,
                                sizeof out, 1);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(diags(), c.diags);
    if (rc != 0 || c.rc != 0) continue;
    EXPECT_EQ(std::string((char *)out, (size_t)length), c.expected);
  }
  odbc2(false);
  BaseTestAccess::appCodePage(conn) = kLatin1;
}

}  // namespace

// A column's plan gives what the column form gives, value by value: the
// same bytes, lengths, result, diagnostics (with their column phrase) and
// consumed count, for the values its shortcuts take and for those that
// leave them (short values, cuts, later pieces, other code pages).
TEST_F(ConvertTest, PlansGiveWhatTheColumnFormGives) {
  // The fraction uses all nine digits, so the rows with scale 9 and scale 3 can differ if one way
  // honours the scale and the other does not.
  SQL_TIMESTAMP_STRUCT stamp{2024, 2, 29, 23, 59, 58, 123456789};
  SQL_DATE_STRUCT day{1999, 12, 31};
  struct Case {
    int16_t sqlType, scale, cType;
    InternalType format;
    std::string value;
    int32_t buffer;    // -1: no buffer, the length alone
    int32_t position;  // where earlier pieces ended
  };
  const std::vector<Case> cases = {
      {SQL_INTEGER, 0, SQL_C_SLONG, InternalInteger, raw((int32_t)-42), 4, 0},
      {SQL_INTEGER, 0, SQL_C_SLONG, InternalInteger, raw((int32_t)-42).substr(0, 3), 4, 0},
      {SQL_INTEGER, 0, SQL_C_SBIGINT, InternalInteger, raw((int32_t)7), 8, 0},
      {SQL_INTEGER, 0, SQL_C_SLONG, InternalInteger, raw((int32_t)9), -1, 0},
      {SQL_DOUBLE, 0, SQL_C_DOUBLE, InternalDouble, raw(2.5), 8, 0},
      {SQL_DOUBLE, 0, SQL_C_SLONG, InternalDouble, raw(2.5), 4, 0},
      {SQL_TYPE_TIMESTAMP, 9, SQL_C_TYPE_TIMESTAMP, InternalTimestamp, raw(stamp), 16, 0},
      {SQL_TYPE_TIMESTAMP, 3, SQL_C_TYPE_TIMESTAMP, InternalTimestamp, raw(stamp), 16, 0},
      {SQL_TYPE_TIMESTAMP, 9, SQL_C_TYPE_DATE, InternalTimestamp, raw(stamp), 6, 0},
      {SQL_TYPE_DATE, 0, SQL_C_TYPE_TIMESTAMP, InternalDate, raw(day), 16, 0},
      {SQL_TYPE_TIMESTAMP, 0, SQL_C_TYPE_TIMESTAMP, InternalChar, "2001-02-03 04:05:06", 16, 0},
      {SQL_VARCHAR, 0, SQL_C_CHAR, InternalUTF8, "row 12", 16, 0},
      {SQL_VARCHAR, 0, SQL_C_CHAR, InternalUTF8, "abcdef", 7, 0},
      {SQL_VARCHAR, 0, SQL_C_CHAR, InternalUTF8, "abcdef", 6, 0},
      {SQL_VARCHAR, 0, SQL_C_CHAR, InternalUTF8, "abcdef", 16, 3},
      {SQL_VARCHAR, 0, SQL_C_CHAR, InternalUTF8, "x\xC3\xA4y", 16, 0},
      {SQL_VARCHAR, 0, SQL_C_CHAR, InternalUTF8, "abc", -1, 0},
      {SQL_CHAR, 0, SQL_C_CHAR, InternalChar, "abcdef", 4, 0},
      {SQL_WVARCHAR, 0, SQL_C_CHAR, InternalUTF8, "wide", 16, 0},
      {SQL_VARCHAR, 0, SQL_C_WCHAR, InternalUTF8, "wide", 16, 0},
      // Date-time values in their target's own format, whole and short.
      {SQL_TYPE_TIMESTAMP, 9, SQL_C_TYPE_TIMESTAMP, InternalTimestamp, raw(stamp), -1, 0},
      {SQL_TYPE_TIMESTAMP, 9, SQL_C_TYPE_TIMESTAMP, InternalTimestamp, raw(stamp).substr(0, 10), 16,
       0},
      {SQL_TYPE_DATE, 0, SQL_C_TYPE_DATE, InternalDate, raw(day), 6, 0},
      {SQL_TYPE_TIME, 0, SQL_C_TYPE_TIME, InternalTime, raw(SQL_TIME_STRUCT{23, 59, 58}), 6, 0},
      // Text longer than a word of the ASCII scan, a wider byte in a word
      // and in the tail.
      {SQL_VARCHAR, 0, SQL_C_CHAR, InternalUTF8, "ascii text past two words", 40, 0},
      {SQL_VARCHAR, 0, SQL_C_CHAR, InternalUTF8, "ascii t\xC3\xA4xt in a word", 40, 0},
      {SQL_VARCHAR, 0, SQL_C_CHAR, InternalUTF8, "sixteen bytes ok\xC3\xA4", 40, 0},
  };
  struct Outcome {
    int rc;
    std::string bytes;
    SQLINTEGER length;
    SQLLEN indicator;
    std::vector<std::string> diagnostics;
    int32_t consumed;
  };
  VoErrorList &list = BaseTestAccess::errorList(stmt);
  // Runs one case through the plan if there is one and through the column form otherwise, with
  // identical preparation, and gathers everything an application could observe. Sharing the code
  // means that a difference between two outcomes comes from the conversion alone.
  auto outcome = [&](const Case &c, const BaseToCPlan *plan) {
    char buffer[64];
    memset(buffer, 0xFF, sizeof buffer);
    Outcome o{};
    o.length = -7;
    o.indicator = -7;
    BaseOutString out(c.buffer < 0 ? nullptr : buffer, c.buffer < 0 ? 0 : c.buffer, &o.length,
                      &o.indicator);
    BaseTestAccess::getDataState(stmt)[BASE_GETDATA_POSITION] = c.position;
    // Set to -7 first, so the comparison also shows whether one way writes the consumed count and
    // the other leaves it alone.
    BaseTestAccess::getDataState(stmt)[BASE_GETDATA_CONSUMED] = -7;
    o.rc = plan != nullptr ? BaseToCPlanRun(plan, &out, c.value.data(), (uint32_t)c.value.size())
                           : convertInternalToC(stmt, (uint16_t)2, c.cType, &out, c.value.data(),
                                                (uint32_t)c.value.size(), c.format, 1);
    // Takes all 64 bytes, not only the value, so anything one way writes behind it counts as a
    // difference.
    o.bytes.assign(buffer, sizeof buffer);
    for (uint32_t i = 0; i < list.count; i++) {
      VoError *e = list.getNodeAtPos(i);
      // Joins class, a "w" for warnings and the full text, so a missing column phrase makes the
      // outcomes unequal.
      o.diagnostics.push_back(std::to_string(e->classNumber) + (e->isWarning() ? "w " : " ") +
                              e->getErrorText());
    }
    list.deleteContents();
    o.consumed = BaseTestAccess::getDataState(stmt)[BASE_GETDATA_CONSUMED];
    return o;
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    // The record must be complete before the plan is prepared, because the plan is derived from
    // the column's type, size and scale.
    column(2, c.sqlType, 32, 19, c.scale);
    const Outcome expected = outcome(c, nullptr);
    BaseToCPlan plan{};
    // The plan carries its own pointer to the error list. It is set to the one the fixture made
    // current, so both ways post where the lambda looks.
    plan.list = VoErrorKeeper::getCurrentList();
    ASSERT_EQ(BaseToCPlanPrepare(&plan, stmt, 2, c.cType, c.format, 1), 0);
    // Twice: a plan serves every value of its column.
    for (int round = 0; round < 2; round++) {
      const Outcome got = outcome(c, &plan);
      EXPECT_EQ(got.rc, expected.rc);
      EXPECT_EQ(got.bytes, expected.bytes);
      EXPECT_EQ(got.length, expected.length);
      EXPECT_EQ(got.indicator, expected.indicator);
      EXPECT_EQ(got.diagnostics, expected.diagnostics);
      EXPECT_EQ(got.consumed, expected.consumed);
    }
  }
  BaseTestAccess::getDataState(stmt)[BASE_GETDATA_POSITION] = 0;
}

// A text plan keeps the output string's rules at every room around the
// text's length (none, no room at all, the terminator only, one short,
// just enough): the same bytes, lengths and diagnostics as the column form.
TEST_F(ConvertTest, TextPlansKeepTheRulesOfTheRoom) {
  const std::string text = "twelve bytes";
  // The text has 12 characters, so 13 is the first room that holds it with its NUL and 12 forces a
  // cut. The negative and zero rooms leave no place even for the terminator.
  const int32_t rooms[] = {-3, 0, 1, 2, 12, 13, 14, 40};
  const InternalType formats[] = {InternalUTF8, InternalChar};
  VoErrorList &list = BaseTestAccess::errorList(stmt);
  for (InternalType format : formats) {
    column(2, SQL_VARCHAR, 32, 19, 0);
    BaseToCPlan plan{};
    plan.list = VoErrorKeeper::getCurrentList();
    // Prepared once per format and used for all rooms, as the room belongs to the output string
    // and not to the plan.
    ASSERT_EQ(BaseToCPlanPrepare(&plan, stmt, 2, SQL_C_CHAR, format, 1), 0);
    for (int32_t room : rooms) {
      SCOPED_TRACE(std::to_string(format) + " room " + std::to_string(room));
      std::string bytes[2];
      SQLINTEGER lengths[2] = {-7, -7};
      SQLLEN indicators[2] = {-7, -7};
      std::vector<int> posted[2];
      int rc[2];
      // Way 0 is the column form and sets the standard, way 1 is the plan. The checks below
      // compare the two and state no fixed result.
      for (int way = 0; way < 2; way++) {
        char buffer[48];
        memset(buffer, 0xFF, sizeof buffer);
        // The buffer is larger than the largest room, so a write past the stated room lands in
        // filled memory and shows when all 48 bytes are compared.
        BaseOutString out(buffer, room, &lengths[way], &indicators[way]);
        rc[way] = way == 0 ? convertInternalToC(stmt, (uint16_t)2, SQL_C_CHAR, &out, text.data(),
                                                (uint32_t)text.size(), format, 1)
                           : BaseToCPlanRun(&plan, &out, text.data(), (uint32_t)text.size());
        bytes[way].assign(buffer, sizeof buffer);
        for (uint32_t i = 0; i < list.count; i++)
          posted[way].push_back(list.getNodeAtPos(i)->classNumber);
        list.deleteContents();
      }
      EXPECT_EQ(rc[1], rc[0]);
      EXPECT_EQ(bytes[1], bytes[0]);
      EXPECT_EQ(lengths[1], lengths[0]);
      EXPECT_EQ(indicators[1], indicators[0]);
      EXPECT_EQ(posted[1], posted[0]);
    }
  }
}

// Where the application's code page may not keep ASCII, a text plan gives
// the column form's result for ASCII text as well.
TEST_F(ConvertTest, TextPlansFollowTheCodePageThatMayChangeAscii) {
  struct Case {
    int32_t codePage;
    std::string text;
  };
  const std::vector<Case> cases = {
      {17, "plain ASCII text"}, {2028, "plain ASCII text"}, {kLatin1, "plain ASCII text"}};
  VoErrorList &list = BaseTestAccess::errorList(stmt);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.codePage);
    // Set before the plan is prepared and kept through both ways. Pages 17 and 2028 are those that
    // AsciiTextPassesAsItStands expects to rule out passing text on unchanged; ISO-8859-1 is the
    // counterpart where that is possible.
    BaseTestAccess::appCodePage(conn) = c.codePage;
    column(2, SQL_VARCHAR, 32, 19, 0);
    std::string bytes[2];
    SQLINTEGER lengths[2] = {-7, -7};
    BaseToCPlan plan{};
    plan.list = VoErrorKeeper::getCurrentList();
    ASSERT_EQ(BaseToCPlanPrepare(&plan, stmt, 2, SQL_C_CHAR, InternalUTF8, 1), 0);
    for (int way = 0; way < 2; way++) {
      char buffer[40];
      memset(buffer, 0xFF, sizeof buffer);
      BaseOutString out(buffer, (int32_t)sizeof buffer, &lengths[way], nullptr);
      int rc = way == 0 ? convertInternalToC(stmt, (uint16_t)2, SQL_C_CHAR, &out, c.text.data(),
                                             (uint32_t)c.text.size(), InternalUTF8, 1)
                        : BaseToCPlanRun(&plan, &out, c.text.data(), (uint32_t)c.text.size());
      // Both ways must succeed, so that equal buffers mean equal results and not two refusals that
      // wrote nothing.
      EXPECT_EQ(rc, 0);
      bytes[way].assign(buffer, sizeof buffer);
      list.deleteContents();
    }
    // The whole buffer is compared with the column form's, not with the source text, because under
    // these code pages the right bytes need not be the ASCII ones.
    EXPECT_EQ(bytes[1], bytes[0]);
    EXPECT_EQ(lengths[1], lengths[0]);
  }
  BaseTestAccess::appCodePage(conn) = kLatin1;
}
