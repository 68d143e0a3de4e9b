/*
 * Checks which SQL and C types may be converted into each other, and how type codes map to default
 * C types, interval codes and internal value formats. The code lists are joined into two tables of
 * permitted pairs, one for fetching and one for binding; fetchExpected and bindExpected look a
 * pair up there, and expectMatrix holds the real checks against them for all pairs of kUniverse.
 * The remaining tests run tables of single cases through the mapping functions. Refusals post
 * diagnostics to the current error list, so tests that provoke them install a ScopedErrorList
 * first, except where its absence is the point.
 */
#include "odbc/conversion/convtypes.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;
using found_test::ScopedErrorList;

namespace {

using Codes = std::vector<int>;

// Joins two lists into a new one, keeping order and duplicates. Taking a by value leaves the left
// operand untouched, so the named groups below can be reused in many sums.
Codes operator+(Codes a, const Codes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Compares plain numbers, so a code matches under any of its names: SQL_C_LONG and SQL_INTEGER are
// both 4.
bool has(const Codes &codes, int code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Type codes as the matrices name them.
const Codes kCharSql = {SQL_CHAR,  SQL_VARCHAR,  SQL_LONGVARCHAR,
                        SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR};
// These types convert to and from single-field intervals; the approximate types and SQL_BIT in the
// next list do not, which is why the two groups stay apart.
const Codes kExactSql = {SQL_NUMERIC,  SQL_DECIMAL, SQL_INTEGER,
                         SQL_SMALLINT, SQL_TINYINT, SQL_BIGINT};
const Codes kApproxBitSql = {SQL_BIT, SQL_REAL, SQL_FLOAT, SQL_DOUBLE};
// Binary has an empty fetch row and appears in no bind row, so it pairs just with the C types that
// are always admitted.
const Codes kBinarySql = {SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY};
const Codes kYearMonthSingle = {SQL_INTERVAL_YEAR, SQL_INTERVAL_MONTH};
// Built from kYearMonthSingle at run time. Namespace-scope objects of one source file are
// initialised in order of definition, so a group must stand below the groups it sums; moved above
// them it would read vectors not yet constructed.
const Codes kYearMonth = kYearMonthSingle + Codes{SQL_INTERVAL_YEAR_TO_MONTH};
const Codes kDayTimeSingle = {SQL_INTERVAL_DAY, SQL_INTERVAL_HOUR, SQL_INTERVAL_MINUTE,
                              SQL_INTERVAL_SECOND};
// Intervals spanning several fields have no single number for a value, so their rows admit other
// intervals of the same class but no integer or numeric type.
const Codes kDayTimeDouble = {SQL_INTERVAL_DAY_TO_HOUR,    SQL_INTERVAL_DAY_TO_MINUTE,
                              SQL_INTERVAL_DAY_TO_SECOND,  SQL_INTERVAL_HOUR_TO_MINUTE,
                              SQL_INTERVAL_HOUR_TO_SECOND, SQL_INTERVAL_MINUTE_TO_SECOND};
const Codes kDayTime = kDayTimeSingle + kDayTimeDouble;
// Three widths have a neutral code beside the signed and the unsigned one; the 64-bit width has
// just the two, which makes eleven.
const Codes kIntegerC = {SQL_C_STINYINT, SQL_C_UTINYINT, SQL_C_TINYINT, SQL_C_SBIGINT,
                         SQL_C_UBIGINT,  SQL_C_SSHORT,   SQL_C_USHORT,  SQL_C_SHORT,
                         SQL_C_SLONG,    SQL_C_ULONG,    SQL_C_LONG};
// The interval C type codes equal the interval SQL type codes.
const Codes kSingleIntervals = kYearMonthSingle + kDayTimeSingle;

// Every code the tests pair: all known SQL and C codes, the ODBC 2 date
// codes and codes nobody knows.
const Codes kUniverse = kCharSql + kExactSql + kApproxBitSql + kBinarySql + kYearMonth + kDayTime +
                        kIntegerC +
                        Codes{SQL_TYPE_DATE,
                              SQL_TYPE_TIME,
                              SQL_TYPE_TIMESTAMP,
                              SQL_GUID,
                              SQL_C_BINARY,
                              SQL_C_DEFAULT,
                              SQL_ARD_TYPE,
                              SQL_APD_TYPE,
                              SQL_C_NUMERIC,
                              SQL_C_FLOAT,
                              SQL_C_DOUBLE,
                              9,
                              10,
                              11,
                              0,
                              100,
                              114,
                              -12,
                              -80,
                              50};

// One matrix line: each code in left admits each code in right. The left lists within a table must
// not overlap, because the lookup stops at the first row that holds the code.
struct Row {
  Codes left;   // SQL types (fetch) or C types (bind)
  Codes right;  // the further C types (fetch) or SQL types (bind) they admit
};

// The fetch matrix, row by row.
const Codes kFetchAlways = {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY, SQL_C_DEFAULT, SQL_ARD_TYPE};
const Codes kNumberC =
    Codes{SQL_C_BIT, SQL_C_NUMERIC} + kIntegerC + Codes{SQL_C_FLOAT, SQL_C_DOUBLE};
// Leaves out character columns and the targets in kFetchAlways, since fetchExpected admits those
// before it looks here.
const std::vector<Row> kFetchRows = {
    {kExactSql, kNumberC + kSingleIntervals},
    {kApproxBitSql, kNumberC},
    {kBinarySql, {}},
    {{SQL_TYPE_DATE}, {SQL_C_TYPE_DATE, SQL_C_TYPE_TIMESTAMP}},
    {{SQL_TYPE_TIME}, {SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP}},
    {{SQL_TYPE_TIMESTAMP}, {SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP}},
    {kYearMonthSingle, Codes{SQL_C_NUMERIC} + kIntegerC + kYearMonth},
    {{SQL_INTERVAL_YEAR_TO_MONTH}, kYearMonth},
    {kDayTimeSingle, Codes{SQL_C_NUMERIC} + kIntegerC + kDayTime},
    {kDayTimeDouble, kDayTime},
    {{SQL_GUID}, {SQL_C_GUID}},
};

// Example: SQL_INTERVAL_DAY to SQL_C_BIT passes neither shortcut, lands on the kDayTimeSingle row
// and is refused because that row lists SQL_C_NUMERIC and the integers but not SQL_C_BIT.
bool fetchExpected(int sqlType, int cType) {
  if (has(kFetchAlways, cType) || has(kCharSql, sqlType)) return true;
  for (const Row &row : kFetchRows)
    if (has(row.left, sqlType)) return has(row.right, cType);
  // Reached for SQL types without a row, such as 9 or 1234. They still convert to the kFetchAlways
  // targets, and to nothing else.
  return false;
}

// The bind matrix, row by row.
const Codes kBindAlwaysC = {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY, SQL_C_DEFAULT};
const Codes kNumberSql = {SQL_BIT,     SQL_TINYINT, SQL_SMALLINT, SQL_INTEGER, SQL_BIGINT,
                          SQL_DECIMAL, SQL_NUMERIC, SQL_REAL,     SQL_FLOAT,   SQL_DOUBLE};
// Holds the same codes as kExactSql in another order. A change to one without the other would make
// the fetch and bind expectations for intervals disagree.
const Codes kExactForIntervals = {SQL_TINYINT, SQL_SMALLINT, SQL_INTEGER,
                                  SQL_BIGINT,  SQL_DECIMAL,  SQL_NUMERIC};
// Keyed by C type, the other way round from kFetchRows. SQL_ARD_TYPE has no entry here or in
// kBindAlwaysC, so as a parameter type it is admitted for character SQL types alone, although any
// column may be fetched with it.
const std::vector<Row> kBindRows = {
    {Codes{SQL_C_NUMERIC} + kIntegerC, kNumberSql + kSingleIntervals},
    {{SQL_C_BIT, SQL_C_FLOAT, SQL_C_DOUBLE}, kNumberSql},
    {{SQL_C_TYPE_DATE}, {SQL_TYPE_DATE, SQL_TYPE_TIMESTAMP}},
    {{SQL_C_TYPE_TIME}, {SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP}},
    {{SQL_C_TYPE_TIMESTAMP}, {SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP}},
    {kYearMonthSingle, kExactForIntervals + kYearMonth},
    {{SQL_C_INTERVAL_YEAR_TO_MONTH}, kYearMonth},
    {kDayTimeSingle, kExactForIntervals + kDayTime},
    {kDayTimeDouble, kDayTime},
    {{SQL_C_GUID}, {SQL_GUID}},
};

// Example: SQL_C_GUID into SQL_WLONGVARCHAR is admitted by the character shortcut, while
// SQL_C_GUID into SQL_INTEGER reaches the GUID row, which lists SQL_GUID alone, and is refused.
bool bindExpected(int cType, int sqlType) {
  if (has(kBindAlwaysC, cType) || has(kCharSql, sqlType)) return true;
  for (const Row &row : kBindRows)
    if (has(row.left, cType)) return has(row.right, sqlType);
  return false;
}

// Checks every pair of codes (first argument, second argument) against the
// expectation; one diagnostic for every refusal, none for an admitted pair.
template <class Check, class Expected>
void expectMatrix(Check check, Expected expected) {
  // Has to be in place before the first check, so that the diagnostics of all refusals land in it
  // and can be counted at the end.
  ScopedErrorList errors;
  uint32_t refused = 0;
  // kUniverse does not name SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BIT or SQL_C_GUID, but they are
  // covered: their values equal those of SQL_CHAR, SQL_WCHAR, SQL_BIT and SQL_GUID.
  for (int first : kUniverse)
    for (int second : kUniverse) {
      bool admitted = expected(first, second);
      // EXPECT rather than ASSERT keeps the loop going, so one wrong pair does not hide the
      // others; the streamed codes name the pair.
      EXPECT_EQ(check(1, (SQLSMALLINT)first, (SQLSMALLINT)second), admitted ? 0 : 1)
          << first << " with " << second;
      // Counted from the expectation, not from the check's result, so a refusal that posts nothing
      // or posts twice shows up in the total. Codes that occur twice in kUniverse are called twice
      // and counted twice.
      if (!admitted) refused++;
    }
  EXPECT_EQ(errors.list.count, refused);
  // Keeps the test from passing with nothing refused and nothing posted.
  EXPECT_GT(refused, 0u);
}

TEST(ConversionMatrix, FetchAdmitsExactlyTheMatrix) {
  expectMatrix(BaseIsSqlToCValid, fetchExpected);  // SQL type, C type
}

TEST(ConversionMatrix, BindAdmitsExactlyTheMatrix) {
  expectMatrix(BaseIsCToSqlValid, bindExpected);  // C type, SQL type
}

// Results are written out by hand here, so a mistake made both in the tables above and in the
// checks would still show.
TEST(ConversionMatrix, NotableCases) {
  ScopedErrorList errors;
  struct Case {
    int sqlType, cType, fetch, bind;  // expected results: 0 admitted, 1 refused
  } cases[] = {
      {1234, SQL_C_CHAR, 0, 0},
      {1234, SQL_C_WCHAR, 0, 0},
      {1234, SQL_C_BINARY, 0, 0},
      {1234, SQL_C_DEFAULT, 0, 0},
      {1234, SQL_C_LONG, 1, 1},
      {SQL_VARCHAR, 9, 0, 0},  // the ODBC 2 date code into a character column
      {SQL_TYPE_DATE, 9, 1, 1},
      {SQL_INTERVAL_DAY, SQL_C_BIT, 1, 1},
      {SQL_INTERVAL_DAY, SQL_C_SLONG, 0, 0},
      {SQL_INTEGER, SQL_ARD_TYPE, 0, 1},
      {SQL_BINARY, SQL_ARD_TYPE, 0, 1},
      {SQL_INTEGER, SQL_APD_TYPE, 1, 1},
      {SQL_CHAR, SQL_APD_TYPE, 0, 0},
      {SQL_WLONGVARCHAR, SQL_ARD_TYPE, 0, 0},
      {SQL_BINARY, SQL_C_LONG, 1, 1},
      {SQL_INTERVAL_YEAR, SQL_C_DOUBLE, 1, 1},
      {SQL_INTERVAL_YEAR, SQL_C_INTERVAL_DAY, 1, 1},
      {SQL_INTERVAL_YEAR_TO_MONTH, SQL_C_LONG, 1, 1},
      {SQL_INTERVAL_SECOND, SQL_C_INTERVAL_MINUTE_TO_SECOND, 0, 0},
      {SQL_BIT, SQL_C_INTERVAL_YEAR, 1, 1},
      {SQL_DECIMAL, SQL_C_INTERVAL_SECOND, 0, 0},
      {SQL_TYPE_TIME, SQL_C_TYPE_DATE, 1, 1},
      {SQL_GUID, SQL_C_LONG, 1, 1},
      {9, SQL_C_TYPE_DATE, 1, 1},
  };
  // The two checks take their codes in opposite order: SQL type first for a fetch, C type first
  // for a bind. Swapping them would still compile, as both are SQLSMALLINT.
  for (const Case &c : cases) {
    EXPECT_EQ(BaseIsSqlToCValid(2, (SQLSMALLINT)c.sqlType, (SQLSMALLINT)c.cType), c.fetch)
        << c.sqlType << " -> " << c.cType;
    EXPECT_EQ(BaseIsCToSqlValid(2, (SQLSMALLINT)c.cType, (SQLSMALLINT)c.sqlType), c.bind)
        << c.cType << " -> " << c.sqlType;
  }
}

// The catalogue built from the conversion layer's message source.
class ConversionTexts : public found_test::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    std::ifstream in(std::string(TARNW_SOURCE_DIR) + "/messages/oxtwl20i.mo/61-conversion.msg");
    std::stringstream source;
    source << in.rdbuf();
    // A source file that cannot be opened leaves the stream empty. Stopping here reports that
    // directly instead of as wrong message texts later.
    ASSERT_FALSE(source.str().empty());
    std::string cat = path(std::string(kBundle) + "/oxtwl20i.mo");
    // Removes a catalogue already standing under this name before building the new one. The result
    // is ignored because the file need not exist.
    unlink(cat.c_str());
    ASSERT_NE(buildCatalogue(std::string(kBundle) + "/oxtwl20i.mo", source.str()), "");
  }
};

// The second of the three calls is admitted and must add nothing, so the list holds two errors:
// the fetch refusal at 0 and the bind refusal at 1.
TEST_F(ConversionTexts, RefusalsPostErrorSeventeenWithTheirMessage) {
  ScopedErrorList errors;
  ASSERT_EQ(BaseIsSqlToCValid(3, SQL_TYPE_DATE, SQL_C_LONG), 1);
  ASSERT_EQ(BaseIsCToSqlValid(65535, SQL_C_GUID, SQL_WLONGVARCHAR), 0);
  ASSERT_EQ(BaseIsCToSqlValid(65535, SQL_C_GUID, SQL_INTEGER), 1);
  // ASSERT, because the lines below dereference the entries at 0 and 1.
  ASSERT_EQ(errors.list.count, 2u);

  VoError *fetch = errors.list.errorAt(0);
  EXPECT_EQ(fetch->classNumber, BASE_ERR_NOT_CONVERTIBLE);
  EXPECT_EQ(fetch->number, CONV_MSG_FETCH_REFUSED);
  EXPECT_FALSE(fetch->isWarning());
  EXPECT_EQ(fetch->nativeCode, 0);
  // The message shows the bare numbers: 91 is SQL_TYPE_DATE and 4 is SQL_C_LONG.
  EXPECT_STREQ(fetch->getErrorText(), "Column 3 of SQL type 91 cannot be returned as C type 4.");

  VoError *bind = errors.list.errorAt(1);
  EXPECT_EQ(bind->classNumber, BASE_ERR_NOT_CONVERTIBLE);
  EXPECT_EQ(bind->number, CONV_MSG_BIND_REFUSED);
  // 65535 is the largest 16-bit unsigned number and must not turn into -1 on its way into the
  // text; -11 is SQL_C_GUID.
  EXPECT_STREQ(bind->getErrorText(), "Parameter 65535 of C type -11 cannot be sent as SQL type 4.");
}

TEST(ConversionDiagnostics, RefusalWithoutAListOrMemoryStillFails) {
  // Makes sure no list is left from elsewhere; otherwise the two calls below would not exercise
  // the case without one.
  ASSERT_EQ(VoErrorKeeper::getCurrentList(), nullptr);
  EXPECT_EQ(BaseIsSqlToCValid(1, SQL_BINARY, SQL_C_LONG), 1);
  EXPECT_EQ(BaseIsCToSqlValid(1, SQL_C_LONG, SQL_BINARY), 1);

  ScopedErrorList errors;
  {
    // Confined to its own block so that the forced failure is over before the list is examined.
    // The refusal must still return 1 although its diagnostic cannot be stored.
    FailNext fail(1, 0);
    EXPECT_EQ(BaseIsSqlToCValid(1, SQL_BINARY, SQL_C_LONG), 1);
  }
  EXPECT_EQ(errors.list.count, 0u);
  // The lost diagnostic leaves a trace: the list stays empty but remembers that memory ran out.
  EXPECT_TRUE(errors.memoryPending());
}

TEST(DefaultCType, ResolvesEverySqlType) {
  struct Case {
    int sqlType, wide, narrow;  // C type for a Unicode and for an ANSI application
  } cases[] = {
      {SQL_INTEGER, SQL_C_LONG, SQL_C_LONG},
      {SQL_SMALLINT, SQL_C_SHORT, SQL_C_SHORT},
      {SQL_REAL, SQL_C_FLOAT, SQL_C_FLOAT},
      {SQL_TINYINT, SQL_C_TINYINT, SQL_C_TINYINT},
      {SQL_BIT, SQL_C_BIT, SQL_C_BIT},
      {SQL_GUID, SQL_C_GUID, SQL_C_GUID},
      {SQL_TYPE_DATE, SQL_C_TYPE_DATE, SQL_C_TYPE_DATE},
      {SQL_TYPE_TIME, SQL_C_TYPE_TIME, SQL_C_TYPE_TIME},
      {SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP},
      {SQL_FLOAT, SQL_C_DOUBLE, SQL_C_DOUBLE},
      {SQL_DOUBLE, SQL_C_DOUBLE, SQL_C_DOUBLE},
      {SQL_BIGINT, SQL_C_SBIGINT, SQL_C_SBIGINT},
      {SQL_BINARY, SQL_C_BINARY, SQL_C_BINARY},
      {SQL_VARBINARY, SQL_C_BINARY, SQL_C_BINARY},
      {SQL_LONGVARBINARY, SQL_C_BINARY, SQL_C_BINARY},
      {SQL_WCHAR, SQL_C_WCHAR, SQL_C_CHAR},
      {SQL_WVARCHAR, SQL_C_WCHAR, SQL_C_CHAR},
      {SQL_WLONGVARCHAR, SQL_C_WCHAR, SQL_C_CHAR},
      {SQL_NUMERIC, SQL_C_CHAR, SQL_C_CHAR},
      {SQL_DECIMAL, SQL_C_CHAR, SQL_C_CHAR},
      {SQL_CHAR, SQL_C_CHAR, SQL_C_CHAR},
      {SQL_VARCHAR, SQL_C_CHAR, SQL_C_CHAR},
      {SQL_LONGVARCHAR, SQL_C_CHAR, SQL_C_CHAR},
      {9, SQL_C_CHAR, SQL_C_CHAR},
      {0, SQL_C_CHAR, SQL_C_CHAR},
      {-12, SQL_C_CHAR, SQL_C_CHAR},
      // Codes beyond the small ones, unknown as well.
      {-129, SQL_C_CHAR, SQL_C_CHAR},
      {128, SQL_C_CHAR, SQL_C_CHAR},
      {-32768, SQL_C_CHAR, SQL_C_CHAR},
      {32767, SQL_C_CHAR, SQL_C_CHAR},
  };
  // The two results differ just for the three wide character types. Numeric and decimal default to
  // text, and so do unknown codes; -32768 and 32767 are the ends of the SQLSMALLINT range.
  for (const Case &c : cases) {
    EXPECT_EQ(BaseMapSqlTypeToCType((SQLSMALLINT)c.sqlType, 0), c.wide) << c.sqlType;
    EXPECT_EQ(BaseMapSqlTypeToCType((SQLSMALLINT)c.sqlType, 1), c.narrow) << c.sqlType;
  }
  // Interval types stand for themselves.
  for (int code : kYearMonth + kDayTime) {
    // Works without a translation because the interval codes are the same numbers on the SQL and
    // the C side.
    EXPECT_EQ(BaseMapSqlTypeToCType((SQLSMALLINT)code, 0), code);
    EXPECT_EQ(BaseMapSqlTypeToCType((SQLSMALLINT)code, 1), code);
  }
}

// The type codes run without gaps from 101 to 113, so subtracting 100 gives the interval codes 1
// to 13: SQL_INTERVAL_YEAR_TO_MONTH, 107, becomes 7.
TEST(IntervalCodes, TypeCodeLessOneHundred) {
  for (int code = SQL_INTERVAL_YEAR; code <= SQL_INTERVAL_MINUTE_TO_SECOND; code++) {
    EXPECT_EQ(mapSqlTypeToIntervalType((SQLSMALLINT)code), code - 100);
    EXPECT_EQ(mapCTypeToIntervalType((SQLSMALLINT)code), code - 100);
  }
  EXPECT_EQ(mapSqlTypeToIntervalType(SQL_INTERVAL_YEAR_TO_MONTH), SQL_IS_YEAR_TO_MONTH);
  EXPECT_EQ(mapCTypeToIntervalType(SQL_C_INTERVAL_MINUTE_TO_SECOND), SQL_IS_MINUTE_TO_SECOND);
  // 100 and 114 are the neighbours of the valid range, -101 checks the sign, and 1 is already an
  // interval code, which must not be taken for a type code. Zero means the type is no interval.
  for (int code : {100, 114, 0, 1, -101, 9}) {
    EXPECT_EQ(mapSqlTypeToIntervalType((SQLSMALLINT)code), 0) << code;
    EXPECT_EQ(mapCTypeToIntervalType((SQLSMALLINT)code), 0) << code;
  }
}

// The unsigned flag matters for the four integer widths and is ignored elsewhere; SQL types
// without a format of their own fall back to binary.
TEST(InternalFormats, OfSqlTypes) {
  struct Case {
    int sqlType;
    InternalType plain, whenUnsigned;
  } cases[] = {
      {SQL_CHAR, InternalChar, InternalChar},
      {SQL_VARCHAR, InternalChar, InternalChar},
      {SQL_LONGVARCHAR, InternalChar, InternalChar},
      {SQL_NUMERIC, InternalNumeric, InternalNumeric},
      {SQL_DECIMAL, InternalNumeric, InternalNumeric},
      {SQL_INTEGER, InternalInteger, InternalUInteger},
      {SQL_SMALLINT, InternalSmallInt, InternalUSmallInt},
      {SQL_FLOAT, InternalDouble, InternalDouble},
      {SQL_DOUBLE, InternalDouble, InternalDouble},
      {SQL_REAL, InternalReal, InternalReal},
      {SQL_TYPE_DATE, InternalDate, InternalDate},
      {SQL_TYPE_TIME, InternalTime, InternalTime},
      {SQL_TYPE_TIMESTAMP, InternalTimestamp, InternalTimestamp},
      {SQL_GUID, InternalGuid, InternalGuid},
      {SQL_WCHAR, InternalWChar, InternalWChar},
      {SQL_WVARCHAR, InternalWChar, InternalWChar},
      {SQL_WLONGVARCHAR, InternalWChar, InternalWChar},
      {SQL_BIT, InternalBit, InternalBit},
      {SQL_TINYINT, InternalTinyInt, InternalUTinyInt},
      {SQL_BIGINT, InternalBigInt, InternalUBigInt},
      {SQL_BINARY, InternalBinary, InternalBinary},
      {SQL_VARBINARY, InternalBinary, InternalBinary},
      {SQL_LONGVARBINARY, InternalBinary, InternalBinary},
      {9, InternalBinary, InternalBinary},
      {1234, InternalBinary, InternalBinary},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(BaseMapSqlTypeToInternalType((SQLSMALLINT)c.sqlType, 0), c.plain) << c.sqlType;
    EXPECT_EQ(BaseMapSqlTypeToInternalType((SQLSMALLINT)c.sqlType, 1), c.whenUnsigned) << c.sqlType;
  }
  // Interval values travel as literal text.
  for (int code : kYearMonth + kDayTime) {
    EXPECT_EQ(BaseMapSqlTypeToInternalType((SQLSMALLINT)code, 0), InternalChar) << code;
    EXPECT_EQ(BaseMapSqlTypeToInternalType((SQLSMALLINT)code, 1), InternalChar) << code;
  }
}

// Codes that state their sign ignore the flag, while the neutral SQL_C_TINYINT, SQL_C_SHORT and
// SQL_C_LONG follow it: SQL_C_LONG is InternalInteger at 0 and InternalUInteger at 1.
TEST(InternalFormats, OfCTypes) {
  struct Case {
    int cType;
    int plain, whenUnsigned;  // -1: no format of its own
  } cases[] = {
      {SQL_C_CHAR, InternalChar, InternalChar},
      {SQL_C_WCHAR, InternalWChar, InternalWChar},
      {SQL_C_BIT, InternalBit, InternalBit},
      {SQL_C_STINYINT, InternalTinyInt, InternalTinyInt},
      {SQL_C_UTINYINT, InternalUTinyInt, InternalUTinyInt},
      {SQL_C_TINYINT, InternalTinyInt, InternalUTinyInt},
      {SQL_C_SSHORT, InternalSmallInt, InternalSmallInt},
      {SQL_C_USHORT, InternalUSmallInt, InternalUSmallInt},
      {SQL_C_SHORT, InternalSmallInt, InternalUSmallInt},
      {SQL_C_SLONG, InternalInteger, InternalInteger},
      {SQL_C_ULONG, InternalUInteger, InternalUInteger},
      {SQL_C_LONG, InternalInteger, InternalUInteger},
      {SQL_C_SBIGINT, InternalBigInt, InternalBigInt},
      {SQL_C_UBIGINT, InternalUBigInt, InternalUBigInt},
      {SQL_C_FLOAT, InternalReal, InternalReal},
      {SQL_C_DOUBLE, InternalDouble, InternalDouble},
      {SQL_C_NUMERIC, InternalNumeric, InternalNumeric},
      {SQL_C_TYPE_DATE, InternalDate, InternalDate},
      {SQL_C_TYPE_TIME, InternalTime, InternalTime},
      {SQL_C_TYPE_TIMESTAMP, InternalTimestamp, InternalTimestamp},
      {SQL_C_GUID, InternalGuid, InternalGuid},
      {SQL_C_BINARY, -1, -1},
      {SQL_C_DEFAULT, -1, -1},
      {SQL_ARD_TYPE, -1, -1},
      {9, -1, -1},
      {1234, -1, -1},
  };
  for (const Case &c : cases)
    for (int unsignedFlag : {0, 1}) {
      int expected = unsignedFlag ? c.whenUnsigned : c.plain;
      // Preset so that a refused call can be seen to leave the output alone; the comparison below
      // expects InternalUnused again in that case.
      InternalType type = InternalUnused;
      EXPECT_EQ(BaseMapCTypeToInternalType((SQLSMALLINT)c.cType, unsignedFlag, &type),
                expected < 0 ? 1 : 0)
          << c.cType;
      EXPECT_EQ(type, expected < 0 ? InternalUnused : (InternalType)expected) << c.cType;
    }
  // Interval C types are refused here, whereas interval SQL types map to InternalChar in the test
  // above.
  for (int code : kYearMonth + kDayTime) {
    InternalType type = InternalUnused;
    EXPECT_EQ(BaseMapCTypeToInternalType((SQLSMALLINT)code, 0, &type), 1) << code;
  }
}

TEST(InternalFormats, ColumnSizeIsLengthForTextAndBinaryElsePrecision) {
  for (int code : kUniverse) {
    // 100 stands for the length and 7 for the precision, unequal so that the result tells which
    // was returned. SQL_C_BINARY counts as binary too, being the same number as SQL_BINARY.
    uint32_t expected = has(kCharSql + kBinarySql, code) ? 100u : 7u;
    EXPECT_EQ(BaseColumnSize((SQLSMALLINT)code, 100, 7), expected) << code;
  }
}

// A size of 0 marks formats whose length varies or that hold no value, so callers cannot take it
// for a real width.
TEST(InternalFormats, LayoutsAndFixedSizes) {
  struct Case {
    InternalType type;
    uint32_t size;
  } cases[] = {
      {InternalBinary, 0},      {InternalChar, 0},          {InternalBit, 1},
      {InternalTinyInt, 1},     {InternalUTinyInt, 1},      {InternalSmallInt, 2},
      {InternalUSmallInt, 2},   {InternalInteger, 4},       {InternalUInteger, 4},
      {InternalBigInt, 8},      {InternalUBigInt, 8},       {InternalPackedDecimal, 0},
      {InternalNumeric, 0},     {InternalReal, 4},          {InternalDouble, 8},
      {InternalDate, 6},        {InternalTime, 6},          {InternalTimestamp, 16},
      {InternalUnused, 0},      {InternalWChar, 0},         {InternalGuid, 16},
      {InternalUCS2, 0},        {InternalUTF8, 0},          {InternalUCS2Alt, 0},
      {InternalUCS2Swapped, 0}, {InternalTimeFraction, 12},
  };
  ASSERT_EQ(sizeof cases / sizeof cases[0], 26u);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    // The table is ordered by enumerator value, which pins the numbering: inserting or reordering
    // a format fails here.
    EXPECT_EQ(cases[i].type, (InternalType)i);
    EXPECT_EQ(internalTypeSize(cases[i].type), cases[i].size) << i;
  }
  // One past the last format and one before the first both give 0 instead of reading outside a
  // table.
  EXPECT_EQ(internalTypeSize((InternalType)26), 0u);
  EXPECT_EQ(internalTypeSize((InternalType)-1), 0u);

  // Packed decimal: p / 2 + 1 bytes; 12345 at precision 5 is 12 34 5C.
  EXPECT_EQ(packedDecimalLength(5), 3u);
  EXPECT_EQ(packedDecimalLength(4), 3u);  // an even precision gets a leading zero digit
  EXPECT_EQ(packedDecimalLength(1), 1u);

  // Numeric: the header's four 16-bit fields, then the digits.
  unsigned char value[8 + 3] = {};
  // Lays the header over the first eight bytes of the buffer, which leaves the last three for the
  // digits.
  auto *header = reinterpret_cast<InternalNumericHeader *>(value);
  // Places the decimal point relative to the first digit: -2 puts two zeros between point and
  // digits, so 125 means 0.00125.
  header->integerDigits = -2;
  header->digitCount = 3;
  header->negative = 1;
  header->approximate = 0;
  // Copies the three digits without a terminator; digitCount is what bounds them.
  memcpy(internalNumericDigits(header), "125", 3);  // -0.00125
  // Low byte first: -2 is stored as FE FF, so the expected bytes are those of a little-endian
  // machine.
  const unsigned char expected[] = {0xFE, 0xFF, 3, 0, 1, 0, 0, 0, '1', '2', '5'};
  EXPECT_EQ(memcmp(value, expected, sizeof expected), 0);
}

// With the flag set, the UCS2 and UTF8 formats become InternalWChar and their encoding moves into
// textType and swap. Without it they come back unchanged and textType stays voCPLocale.
TEST(UnicodeForms, FoldingNeedsTheFlag) {
  struct Case {
    InternalType in;
    uint16_t flag;
    InternalType out;
    int textType, swap;
  } cases[] = {
      {InternalUCS2, 1, InternalWChar, voCPUCS2, 0},
      {InternalUCS2Alt, 1, InternalWChar, voCPUCS2, 0},
      {InternalUTF8, 1, InternalWChar, voCPUTF8, 0},
      {InternalUCS2Swapped, 1, InternalWChar, voCPUCS2, 1},
      {InternalWChar, 1, InternalWChar, voCPLocale, 0},
      {InternalChar, 1, InternalChar, voCPLocale, 0},
      {InternalUCS2, 0, InternalUCS2, voCPLocale, 0},
      {InternalUTF8, 0, InternalUTF8, voCPLocale, 0},
      {InternalUCS2Swapped, 0, InternalUCS2Swapped, voCPLocale, 0},
  };
  for (const Case &c : cases) {
    voUnicodeInfo info;
    // An arbitrary start value: the function has to write swap in each case, including those where
    // nothing is folded.
    int swap = 7;
    EXPECT_EQ(foldInternalType(c.in, c.flag, info, swap), c.out) << c.in << "/" << c.flag;
    EXPECT_EQ(info.textType, c.textType) << c.in << "/" << c.flag;
    EXPECT_EQ(info.appWideType, voBuildWideType);
    EXPECT_EQ(swap, c.swap) << c.in << "/" << c.flag;
  }
}

TEST(UnicodeForms, BuildWideTypeIsTheDriverManagersWideCharacter) {
  EXPECT_EQ(voBuildWideType, (int32_t)sizeof(SQLWCHAR));
  voUnicodeInfo info;
  EXPECT_EQ(info.textType, voCPLocale);
  // The wide form depends on the platform's SQLWCHAR, two bytes or four, so the expectation is
  // worked out from its size instead of being fixed.
  EXPECT_EQ(info.appWideType, sizeof(SQLWCHAR) == 2 ? voWideUCS2 : voWideFourByte);
}

// The first argument selects bit 1 or 2, the second bit 4 or 8, and the result is their sum: false
// and true give 2 + 8 = 10.
TEST(ConversionFlags, DirectionAndVersion) {
  EXPECT_EQ(conversionFlags(true, false), 5);
  EXPECT_EQ(conversionFlags(false, false), 6);
  EXPECT_EQ(conversionFlags(true, true), 9);
  EXPECT_EQ(conversionFlags(false, true), 10);
}

}  // namespace
