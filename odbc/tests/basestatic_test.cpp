/*
 * Tests the static cursor cache: serve scripts a result, cacheStaticRows copies it into the
 * stores, and getStaticData converts cells back for the application. The helpers fill and read run
 * the last two inside st->run, so diagnostics are collected as in a real call, and BaseTestAccess
 * reaches the statement's internal state. A cell is spread over parallel stores for length,
 * offset, type, cut flag and value. Rows and columns count from 1, store positions from 0. The
 * order is serve, fill, read, and a further serve and fill replace the earlier result on the same
 * statement.
 */
#include "odbc/statement/basestatic.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/teststatic.h"

using odbc_test::StaticStmtTest;
using odbc_test::TestCell;
using odbc_test::TestColumn;
using odbc_test::TestRow;

namespace {

constexpr int32_t kLatin1 = 4;

// The length, indicator and row count are members so that a test can still check them after the
// call that set them has ended.
class StaticCacheTest : public StaticStmtTest {
 protected:
  // Fills the cache inside a call, as execute does; the cursor row count
  // is taken before the exit resets it.
  int fill() {
    // Stays -1 if run does not reach the lambda, so a call refused early cannot pass for success
    // or for an expected failure of 1.
    int rc = -1;
    st->run(SQL_API_SQLEXECUTE, [&] {
      rc = st->cacheStaticRows();
      cursorRowCount = BaseTestAccess::errorList(st).cursorRowCount;
      return (SQLRETURN)(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
    });
    return rc;
  }
  // Reads a cached cell inside a call; the diagnostics stay in the list.
  int read(uint32_t row, uint16_t column, int16_t cType, void *buffer, int32_t bufferLength,
           voCPType cp = voCPLocale) {
    // The row read is rowset start plus current row, so with the latter at 0 the argument is the
    // row number itself.
    BaseTestAccess::rowsetStart(st) = row;
    BaseTestAccess::currentRow(st) = 0;
    // -5 is neither a real length nor SQL_NULL_DATA, so a value that was not written shows up.
    length = -5;
    indicator = -5;
    int rc = -1;
    st->run(SQL_API_SQLGETDATA, [&] {
      BaseOutString out(buffer, bufferLength, &length, &indicator, cp);
      rc = st->getStaticData(column, cType, &out);
      return (SQLRETURN)(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
    });
    return rc;
  }
  // The position is in bytes, not cells: cell k is at 4k in the length, offset and type stores and
  // at k among the cut flags. A failed read is reported but does not stop the test; the caller
  // then gets a zero value.
  template <typename T>
  T cell(BaseCacheStore store, uint64_t at) {
    T value{};
    EXPECT_EQ(BaseTestAccess::cacheFiles(st)[store].tmpRead((uint32_t)at, &value, sizeof value), 0);
    return value;
  }

  SQLINTEGER length = 0;
  SQLLEN indicator = 0;
  int32_t cursorRowCount = 0;
};

TEST(StaticCacheTable, InternalTypesAndPresetLengths) {
  // The unsigned flag decides only for the C types that leave the sign open: SQL_C_LONG turns into
  // InternalUInteger with it, while SQL_C_SLONG and SQL_C_ULONG ignore it. SQL_C_FLOAT widens to a
  // double, hence its preset of 8. A preset of 0 does not mean an empty value, as integers have it
  // too and are stored with length 4.
  struct Case {
    int16_t cType;
    int unsignedFlag;
    InternalType type;
    int32_t preset;
  } cases[] = {
      {SQL_C_CHAR, 0, InternalChar, 0},
      {SQL_C_INTERVAL_YEAR, 0, InternalChar, 0},
      {SQL_C_INTERVAL_MINUTE_TO_SECOND, 1, InternalChar, 0},
      {SQL_C_WCHAR, 0, InternalWChar, 0},
      {SQL_C_BINARY, 0, InternalBinary, 0},
      {SQL_C_BIT, 1, InternalBit, 0},
      {SQL_C_TINYINT, 0, InternalTinyInt, 0},
      {SQL_C_TINYINT, 1, InternalUTinyInt, 0},
      {SQL_C_STINYINT, 1, InternalTinyInt, 0},
      {SQL_C_UTINYINT, 0, InternalUTinyInt, 0},
      {SQL_C_SHORT, 0, InternalSmallInt, 0},
      {SQL_C_SHORT, 1, InternalUSmallInt, 0},
      {SQL_C_SSHORT, 1, InternalSmallInt, 0},
      {SQL_C_USHORT, 0, InternalUSmallInt, 0},
      {SQL_C_LONG, 0, InternalInteger, 0},
      {SQL_C_LONG, 1, InternalUInteger, 0},
      {SQL_C_SLONG, 1, InternalInteger, 0},
      {SQL_C_ULONG, 0, InternalUInteger, 0},
      {SQL_C_SBIGINT, 1, InternalBigInt, 0},
      {SQL_C_UBIGINT, 0, InternalUBigInt, 0},
      {SQL_C_FLOAT, 0, InternalDouble, 8},
      {SQL_C_DOUBLE, 0, InternalDouble, 8},
      {SQL_C_NUMERIC, 0, InternalNumeric, 88},
      {SQL_C_TYPE_DATE, 0, InternalDate, 6},
      {SQL_C_TYPE_TIME, 0, InternalTime, 6},
      {SQL_C_TYPE_TIMESTAMP, 0, InternalTimestamp, 16},
      {SQL_C_GUID, 0, InternalGuid, 16},
  };
  for (const Case &c : cases) {
    // Both start values differ from what any case expects, so an output that is left unset fails
    // the comparison.
    InternalType type = InternalUnused;
    int32_t preset = -1;
    ASSERT_EQ(baseCacheInternalType(c.cType, c.unsignedFlag, &type, &preset), 0) << c.cType;
    EXPECT_EQ(type, c.type) << c.cType << "/" << c.unsignedFlag;
    EXPECT_EQ(preset, c.preset) << c.cType;
  }
  InternalType type = InternalUnused;
  int32_t preset = 0;
  // A type without a cache form returns 1: SQL_C_DEFAULT names no concrete type, and the second
  // code is not in the table above.
  EXPECT_EQ(baseCacheInternalType(SQL_C_DEFAULT, 0, &type, &preset), 1);
  EXPECT_EQ(baseCacheInternalType(SQL_C_TYPE_DATE + 50, 0, &type, &preset), 1);

  // Settings below 80, negative ones included, count as 80; from there on they are taken as given
  // until the upper bound checked last.
  EXPECT_EQ(baseCacheLongColLength(10), 80u);
  EXPECT_EQ(baseCacheLongColLength(-1), 80u);
  EXPECT_EQ(baseCacheLongColLength(100), 100u);
  EXPECT_EQ(baseCacheLongColLength(4096), 4096u);
  // The read buffer of 3L + 8 bytes stays a valid 32-bit length.
  EXPECT_LE(3ull * baseCacheLongColLength(INT32_MAX) + 8, (uint64_t)INT32_MAX);
}

TEST_F(StaticCacheTest, RowsAreCachedAndReadBack) {
  // The rows mix NULL with an empty text, which must stay distinguishable in the cache, and 1.5
  // and -0.25 are exact in both float and double.
  serve({{"ID", SQL_INTEGER, 4, 10, 0, 0, ""},
         {"NAME", SQL_VARCHAR, 20, 20, 0, 0, ""},
         {"SCORE", SQL_REAL, 4, 7, 0, 0, ""}},
        {{TestCell::of<int32_t>(7), TestCell::text("seven"), TestCell::of<float>(1.5f)},
         {TestCell::of<int32_t>(-8), TestCell::null(), TestCell::of<float>(-0.25f)},
         {TestCell::null(), TestCell::text(""), TestCell::null()}});
  ASSERT_EQ(fill(), 0);
  EXPECT_TRUE(BaseTestAccess::errorList(st).count == 0);
  EXPECT_EQ(BaseTestAccess::cacheRowsCached(st), 3u);
  EXPECT_EQ(cursorRowCount, 3);
  // The driver was asked for each column's default C type.
  EXPECT_EQ(st->askedCTypes,
            (std::vector<int16_t>{SQL_C_LONG, SQL_C_CHAR, SQL_C_FLOAT, SQL_C_LONG, SQL_C_CHAR,
                                  SQL_C_FLOAT, SQL_C_LONG, SQL_C_CHAR, SQL_C_FLOAT}));

  // The stores: cell k at 4k; values back to back from 0; NULL takes none.
  struct Stored {
    int32_t length;
    uint32_t offset;
    InternalType type;
  } stored[] = {{4, 0, InternalInteger},   {5, 4, InternalChar},   {8, 9, InternalDouble},
                {4, 17, InternalInteger},  {-1, 21, InternalChar}, {8, 21, InternalDouble},
                {-1, 29, InternalInteger}, {0, 29, InternalChar},  {-1, 29, InternalDouble}};
  // With three columns, k is 3 * (row - 1) + column - 1. The first row puts 4 bytes at 0, 5 at 4
  // and 8 at 9, so the second starts at 17. Its NULL name is recorded at 21 with length -1 and
  // uses no bytes, so the score sits at 21 as well.
  for (uint32_t k = 0; k < 9; k++) {
    EXPECT_EQ(cell<int32_t>(BASE_CACHE_LENGTHS, 4 * k), stored[k].length) << k;
    EXPECT_EQ(cell<uint32_t>(BASE_CACHE_OFFSETS, 4 * k), stored[k].offset) << k;
    EXPECT_EQ(cell<int32_t>(BASE_CACHE_TYPES, 4 * k), (int32_t)stored[k].type) << k;
    EXPECT_EQ(cell<uint8_t>(BASE_CACHE_CUT_FLAGS, k), 0) << k;
  }
  EXPECT_EQ(cell<double>(BASE_CACHE_VALUES, 9), 1.5);

  int32_t number = 0;
  ASSERT_EQ(read(2, 1, SQL_C_LONG, &number, sizeof number), 0);
  EXPECT_EQ(number, -8);
  char text[16];
  // Filled with nonzero bytes so that the string comparison also proves that a terminator was
  // written.
  memset(text, 0xFF, sizeof text);
  ASSERT_EQ(read(1, 2, SQL_C_CHAR, text, sizeof text), 0);
  EXPECT_STREQ(text, "seven");
  EXPECT_EQ(length, 5);
  // A REAL is kept as a double and comes back as SQL_C_FLOAT.
  float score = 0;
  ASSERT_EQ(read(2, 3, SQL_C_FLOAT, &score, sizeof score), 0);
  EXPECT_EQ(score, -0.25f);
  // NULL reads as SQL_NULL_DATA; the current row counts from the rowset start.
  BaseTestAccess::rowsetStart(st) = 2;
  // Start 2 plus current row 1 gives row 3, whose ID is NULL.
  BaseTestAccess::currentRow(st) = 1;
  length = 0;
  indicator = 0;
  st->run(SQL_API_SQLGETDATA, [&] {
    BaseOutString out(&number, (int32_t)sizeof number, &length, &indicator);
    EXPECT_EQ(st->getStaticData(1, SQL_C_LONG, &out), 0);
    return (SQLRETURN)SQL_SUCCESS;
  });
  EXPECT_EQ(indicator, SQL_NULL_DATA);
  EXPECT_EQ(read(3, 2, SQL_C_CHAR, text, sizeof text), 0);
  // The empty text in row 3 has length 0, in contrast to the NULL beside it.
  EXPECT_EQ(length, 0);
  EXPECT_EQ(BaseTestAccess::errorList(st).count, 0u);
  // Outside the cached rows and columns nothing is read.
  EXPECT_EQ(read(4, 1, SQL_C_LONG, &number, sizeof number), 1);
  // Rows 1 to 3 and columns 1 to 3 exist, so row 4, column 4 and row 0 are each refused with 1.
  EXPECT_EQ(read(1, 4, SQL_C_LONG, &number, sizeof number), 1);
  EXPECT_EQ(read(0, 1, SQL_C_LONG, &number, sizeof number), 1);
}

TEST_F(StaticCacheTest, FetchStaticRowAnswersFromTheRowCount) {
  serve({{"ID", SQL_INTEGER, 4, 10, 0, 0, ""}},
        {{TestCell::of<int32_t>(1)}, {TestCell::of<int32_t>(2)}, {TestCell::of<int32_t>(3)}});
  ASSERT_EQ(fill(), 0);
  // Taken after the fill, which does fetch from the driver, so that only later fetches would
  // change it.
  size_t fetchesAfterFill = st->countOf("fetchRow");
  // The call returns 0 even for a row that does not exist; the answer is in the status alone.
  const struct {
    uint32_t row;
    uint16_t status;
  } cases[] = {{0, SQL_ROW_NOROW}, {1, SQL_ROW_SUCCESS}, {3, SQL_ROW_SUCCESS}, {4, SQL_ROW_NOROW}};
  for (const auto &c : cases) {
    uint16_t status = 99;
    EXPECT_EQ(st->fetchStaticRow(c.row, &status, 1), 0);
    EXPECT_EQ(status, c.status) << c.row;
  }
  EXPECT_EQ(st->countOf("fetchRow"), fetchesAfterFill) << "the driver is not asked again";

  // An empty result: no rows cached, the first row is missing.
  serve({{"ID", SQL_INTEGER, 4, 10, 0, 0, ""}}, {});
  ASSERT_EQ(fill(), 0);
  EXPECT_EQ(BaseTestAccess::cacheRowsCached(st), 0u);
  uint16_t status = 99;
  st->fetchStaticRow(1, &status, 0);
  EXPECT_EQ(status, SQL_ROW_NOROW);

  // A result without columns only counts its rows.
  serve({}, {{}, {}});
  ASSERT_EQ(fill(), 0);
  EXPECT_EQ(BaseTestAccess::cacheRowsCached(st), 2u);
  // Without columns there are no cells to store, so the length store has no spill path although
  // two rows were counted.
  EXPECT_EQ(BaseTestAccess::cacheFiles(st)[BASE_CACHE_LENGTHS].spillPath, nullptr);
}

TEST_F(StaticCacheTest, LongValuesAreCutAndWarnWhenRead) {
  const std::string longText(300, 'x');
  // The value has 300 characters. A setting of 100 keeps 100, a setting of 10 is raised and keeps
  // 80, and 4096 keeps them all, so only the first two cases are cut.
  struct Case {
    int32_t setting;
    uint32_t kept;
    TestCell value;
  } cases[] = {{100, 100, TestCell::text(longText)},
               {10, 80, TestCell::text(longText)},  // below 80 counts as 80
               {4096, 300, TestCell::text(longText)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.setting);
    // Set before the fill, because the cut happens when the value enters the cache and not when it
    // is read.
    BaseTestAccess::staticCursorLongColBuffLen(conn) = c.setting;
    serve({{"ID", SQL_INTEGER, 4, 10, 0, 0, ""}, {"MEMO", SQL_LONGVARCHAR, 1000, 1000, 0, 0, ""}},
          {{TestCell::of<int32_t>(1), c.value}});
    ASSERT_EQ(fill(), 0);
    EXPECT_EQ(BaseTestAccess::errorList(st).count, 0u) << "the driver's cut warning is dropped";
    // MEMO is the second cell of the only row: byte 4 in the length store, byte 1 among the cut
    // flags.
    EXPECT_EQ(cell<int32_t>(BASE_CACHE_LENGTHS, 4), (int32_t)c.kept);
    const bool cut = c.kept < longText.size();
    EXPECT_EQ(cell<uint8_t>(BASE_CACHE_CUT_FLAGS, 1), cut ? 1 : 0);
    // Room for all 300 characters and the terminator, so a warning can only come from the cut made
    // while caching.
    char text[400];
    ASSERT_EQ(read(1, 2, SQL_C_CHAR, text, sizeof text), 0);
    EXPECT_EQ(std::string(text), longText.substr(0, c.kept));
    if (cut) {
      ASSERT_EQ(diagNumbers(BaseTestAccess::errorList(st)),
                (std::vector<std::pair<int, int>>{{BASE_ERR_GENERAL, BASE_MSG_CACHE_VALUE_CUT}}));
      VoError *e = BaseTestAccess::errorList(st).getErrorAtPos(1);
      EXPECT_TRUE(e->isWarning());
      // The blank behind the number keeps "column 20" from matching.
      EXPECT_NE(std::string(e->getErrorText()).find("column 2 "), std::string::npos)
          << e->getErrorText();
    } else {
      EXPECT_EQ(BaseTestAccess::errorList(st).count, 0u);
    }
  }
  // The application's own cut (warning 4) stands alone.
  BaseTestAccess::staticCursorLongColBuffLen(conn) = 100;
  serve({{"MEMO", SQL_LONGVARCHAR, 1000, 1000, 0, 0, ""}}, {{TestCell::text(longText)}});
  ASSERT_EQ(fill(), 0);
  char small[10];
  // Ten bytes hold nine characters and the terminator, far less than the 100 cached, so the read
  // itself cuts; the cache's own warning must not be added to that.
  ASSERT_EQ(read(1, 1, SQL_C_CHAR, small, sizeof small), 0);
  EXPECT_EQ(states(BaseTestAccess::errorList(st)), std::vector<std::string>{"01004"});
  // A driver that cannot tell the length: the value is taken as cut.
  TestCell unknown = TestCell::text("abc");
  unknown.noTotal = true;
  serve({{"MEMO", SQL_LONGVARCHAR, 1000, 1000, 0, 0, ""}}, {{unknown}});
  ASSERT_EQ(fill(), 0);
  // Three characters were served, but without a total the whole limit of 100 is stored as the
  // length and the cell is flagged.
  EXPECT_EQ(cell<int32_t>(BASE_CACHE_LENGTHS, 0), 100);
  EXPECT_EQ(cell<uint8_t>(BASE_CACHE_CUT_FLAGS, 0), 1);
}

TEST_F(StaticCacheTest, WideAndGuidColumns) {
  BaseTestAccess::appCodePage(conn) = kLatin1;
  BaseTestAccess::unicodeInfo(conn) = voUnicodeInfo{voCPUTF8, voWideUCS2};
  // "aä€" and a supplementary character in UTF-16.
  const std::u16string wide = u"a\u00E4\u20AC\U0001D11E";
  // The byte count is given explicitly because UTF-16 text contains zero bytes that would end a C
  // string. The five code units, the last two a surrogate pair, make 10 bytes here, and the UTF-8
  // form also comes to 1 + 2 + 3 + 4 = 10.
  const std::string wideBytes((const char *)wide.data(), wide.size() * 2);
  SQLGUID guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  serve({{"W", SQL_WVARCHAR, 10, 10, 0, 0, ""}, {"G", SQL_GUID, 16, 16, 0, 0, ""}},
        {{TestCell::text(wideBytes), TestCell::of(guid)}});
  ASSERT_EQ(fill(), 0) << (BaseTestAccess::errorList(st).count
                               ? BaseTestAccess::errorList(st).getErrorAtPos(1)->getErrorText()
                               : "");
  EXPECT_EQ(st->askedCTypes, (std::vector<int16_t>{SQL_C_WCHAR, SQL_C_GUID}));
  EXPECT_EQ(st->askedCodePages[0], (voCPType)BaseTestAccess::wideCodePage(st));
  EXPECT_EQ(cell<int32_t>(BASE_CACHE_TYPES, 0), (int32_t)InternalWChar);
  // The GUID is the second cell, so its type and its length are at byte 4.
  EXPECT_EQ(cell<int32_t>(BASE_CACHE_TYPES, 4), (int32_t)InternalGuid);
  EXPECT_EQ(cell<int32_t>(BASE_CACHE_LENGTHS, 4), 16);
  // Held in the connection's text form (UTF-8), handed back as UTF-16.
  EXPECT_EQ(cell<int32_t>(BASE_CACHE_LENGTHS, 0), 1 + 2 + 3 + 4);
  char16_t back[16];
  // No zero unit is left in the buffer, so building the string below depends on the terminator
  // that the read writes.
  memset(back, 0xFF, sizeof back);
  ASSERT_EQ(read(1, 1, SQL_C_WCHAR, back, sizeof back, voCPUCS2), 0);
  EXPECT_EQ(std::u16string(back), wide);
  SQLGUID got;
  memset(&got, 0, sizeof got);
  ASSERT_EQ(read(1, 2, SQL_C_GUID, &got, sizeof got), 0);
  EXPECT_EQ(memcmp(&got, &guid, sizeof guid), 0);
}

TEST_F(StaticCacheTest, FailuresStopTheCaching) {
  const std::vector<TestColumn> columns = {{"ID", SQL_INTEGER, 4, 10, 0, 0, ""},
                                           {"NAME", SQL_VARCHAR, 3, 3, 0, 0, ""}};
  const std::vector<TestRow> rows = {{TestCell::of<int32_t>(1), TestCell::text("a")},
                                     {TestCell::of<int32_t>(2), TestCell::text("b")}};
  // Each case fails in the second row. The second fetch fails in the first case; in the other, two
  // columns per row make the fourth getData the name of row two. Either way two fetches have taken
  // place and no third may follow.
  struct Case {
    const char *hook;
    std::vector<int> outcomes;  // scripted errors, 0 succeeds
    size_t fetches;
  } cases[] = {{"fetchRow", {0, 68}, 2}, {"getData", {0, 0, 0, 77}, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hook);
    serve(columns, rows);
    // A leftover count, so that the 0 checked below has to be set by the failing fill.
    BaseTestAccess::cacheRowsCached(st) = 9;
    size_t before = st->countOf("fetchRow");
    for (int e : c.outcomes) st->scriptErrors(c.hook, {e});
    EXPECT_EQ(fill(), 1);
    EXPECT_EQ(st->countOf("fetchRow") - before, c.fetches);
    EXPECT_EQ(diagNumbers(BaseTestAccess::errorList(st)).size(), 1u);
    EXPECT_EQ(diagNumbers(BaseTestAccess::errorList(st))[0].first, c.outcomes.back());
    EXPECT_EQ(BaseTestAccess::cacheRowsCached(st), 0u);
  }
  // A text too long for its column fails the conversion (ODBC 3).
  serve({{"NAME", SQL_VARCHAR, 1, 1, 0, 0, ""}}, {{TestCell::text("abcd")}});
  // Four characters do not fit a column of size 1, and this is an error rather than a cut with a
  // warning, unlike the long column above.
  EXPECT_EQ(fill(), 1);
  EXPECT_EQ(states(BaseTestAccess::errorList(st)), std::vector<std::string>{"22001"});
  // Memory for the buffers.
  serve(columns, rows);
  // Compared after the failure to show that the buffers are obtained before the first row is
  // fetched; otherwise a row would be consumed and lost.
  size_t fetches = st->countOf("fetchRow");
  {
    odbc_test::FailNext fail(1, 0);
    EXPECT_EQ(st->cacheStaticRows(), 1);
  }
  EXPECT_EQ(st->countOf("fetchRow"), fetches);
}

TEST_F(StaticCacheTest, FullStoresStopWithError60) {
  // One page per store: the length store holds 512 cells of 4 bytes.
  for (VoTmpFile &f : BaseTestAccess::cacheFiles(st)) f.pageLimit = 1;
  std::vector<TestRow> rows;
  // 600 rows of one column need 600 length cells, 88 more than a page holds.
  for (int32_t i = 0; i < 600; i++) rows.push_back({TestCell::of<int32_t>(i)});
  serve({{"ID", SQL_INTEGER, 4, 10, 0, 0, ""}}, rows);
  EXPECT_EQ(fill(), 1);
  EXPECT_EQ(diagNumbers(BaseTestAccess::errorList(st)),
            (std::vector<std::pair<int, int>>{{BASE_ERR_GENERAL, BASE_MSG_CACHE_FULL}}));
  EXPECT_EQ(states(BaseTestAccess::errorList(st)), std::vector<std::string>{"HY000"});
  EXPECT_EQ(BaseTestAccess::cacheRowsCached(st), 0u);
  // Rows 1 to 512 fill the page, and row 513 has to be fetched before its cell can be found not to
  // fit.
  EXPECT_EQ(st->fetched, 513u) << "caching stops at the row that did not fit";
  // The same result fits with the full budget.
  for (VoTmpFile &f : BaseTestAccess::cacheFiles(st)) f.pageLimit = VOTMP_MAX_PAGES;
  // Served again because the failed fill has already consumed part of the scripted rows.
  serve({{"ID", SQL_INTEGER, 4, 10, 0, 0, ""}}, rows);
  ASSERT_EQ(fill(), 0);
  EXPECT_EQ(BaseTestAccess::cacheRowsCached(st), 600u);
  int32_t last = 0;
  ASSERT_EQ(read(600, 1, SQL_C_LONG, &last, sizeof last), 0);
  // The values count from 0, so row 600 holds 599; it lies beyond the first page of each 4-byte
  // store.
  EXPECT_EQ(last, 599);
}

}  // namespace
