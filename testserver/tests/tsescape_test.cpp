// The SQLite back end's reading of ODBC escapes: each translated text runs
// on an in-memory SQLite database and answers the value ODBC gives the
// escape; what SQLite cannot express is refused with a text naming it.
#include "testserver/backend/tsescape.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

using twts::translateEscapes;

// Both output strings start with this text, so a write to the wrong one shows. A translation that
// succeeds must leave the failure text as it was, and a refused one must leave the native text as
// it was.
const char kPoison[] = "\x7f poisoned";

// Gives each test its own in-memory database and the rows() helper, which turns a translation and
// its execution into one string, so that a case is a plain comparison of texts.
class EscapeTranslation : public ::testing::Test {
 protected:
  // The rows are picked to tell right from wrong translations. 'x_y' and 'xzy' differ only where
  // LIKE's underscore wildcard sits, so losing an ESCAPE clause would match both. Table u has a
  // partner for a = 1 only, so an outer join must yield NULL for 2 and 3.
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_,
                           "CREATE TABLE t (a INTEGER, s VARCHAR(20));"
                           "CREATE TABLE u (a INTEGER, v VARCHAR(20));"
                           "INSERT INTO t VALUES (1, 'x_y'), (2, 'xzy'), (3, 'abc');"
                           "INSERT INTO u VALUES (1, 'one');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  // Relies on rows() having finalized its statements: sqlite3_close refuses to close a connection
  // that still has one open.
  void TearDown() override { sqlite3_close(db_); }

  // The translated text's rows, "a|b;c|d" (NULL as "~"), with the values
  // bound to its markers; "E<failure>" when it is refused.
  std::string rows(const char *sql, const std::vector<std::string> &values = {}) {
    // Set afresh on each call, so that a text left by an earlier case cannot pass for this one's.
    std::string native = kPoison, failure = kPoison;
    if (!translateEscapes(sql, &native, &failure)) {
      EXPECT_EQ(native, kPoison) << sql;
      return "E" + failure;
    }
    EXPECT_EQ(failure, kPoison) << sql;
    sqlite3_stmt *stmt = nullptr;
    // A translation that SQLite cannot parse comes back as "S", the native text and SQLite's
    // message, so the failed comparison shows what was generated.
    if (sqlite3_prepare_v2(db_, native.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      return "S" + native + ": " + sqlite3_errmsg(db_);
    // SQLite numbers parameters from 1, hence i + 1. All values are bound as text, even numbers:
    // the length 3 for RIGHT(?, ?) arrives as '3', and the translated expression has to cope with
    // that.
    for (size_t i = 0; i < values.size(); i++)
      sqlite3_bind_text(stmt, (int)i + 1, values[i].c_str(), -1, SQLITE_TRANSIENT);
    std::string out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      if (!out.empty()) out += ";";
      for (int c = 0; c < sqlite3_column_count(stmt); c++) {
        // A null pointer here means SQL NULL and becomes "~", while an empty string adds nothing
        // between the bars. That is how RIGHT('ab', 0) shows as the gap in "ab|ef||ab". The
        // pointer holds only until the next step or finalize, so the text is copied at once.
        const unsigned char *v = sqlite3_column_text(stmt, c);
        out +=
            (c > 0 ? "|" : "") + (v == nullptr ? std::string("~") : std::string((const char *)v));
      }
    }
    sqlite3_finalize(stmt);
    return out;
  }
  // Opened in SetUp and closed in TearDown; rows() only borrows it.
  sqlite3 *db_ = nullptr;
};

// Several cases sit where ODBC and SQLite differ. LENGTH leaves out trailing blanks (2 for 'ab
// '), CHAR_LENGTH counts them (4), and OCTET_LENGTH counts bytes, 2 for one two-byte UTF-8 letter.
// DAYOFWEEK counts from Sunday as 1, so Monday 2024-05-06 gives 2. SECONDS_SINCE_MIDNIGHT of
// 01:00:02 is 3600 + 2 = 3602. INSERT('abcdef', 2, 3, 'XY') replaces "bcd" and gives "aXYef".
TEST_F(EscapeTranslation, EscapesAnswerWhatOdbcDefines) {
  struct Case {
    const char *sql;
    // Given in the order of the markers in the ODBC text, whatever order the translation uses them
    // in. With "abcdef", "3", "d", "abcd" the first two go to RIGHT and give "def"; LOCATE then
    // looks for "d" in "abcd" and gives 4.
    std::vector<std::string> values;
    // In the form rows() builds. NOW, CURDATE and CURTIME change with the clock, so their case
    // compares only the lengths: 19, 10 and 8 characters.
    const char *result;
  } cases[] = {
      {"SELECT {d '2004-02-29'}, {t '23:59:01'}, {ts '2024-01-02 03:04:05.123456'}",
       {},
       "2004-02-29|23:59:01|2024-01-02 03:04:05.123456"},
      {"SELECT {fn UCASE('grace')}, {fn LCASE('ADA')}, {fn CONCAT('a', 'b')}", {}, "GRACE|ada|ab"},
      {"SELECT {fn UCASE({fn CONCAT(?, ?)})}", {"ab", "cd"}, "ABCD"},
      {"SELECT {fn LEFT('abcdef', 2)}, {fn RIGHT('abcdef', 2)}, {fn RIGHT('ab', 0)}, "
       "{fn RIGHT('ab', 5)}",
       {},
       "ab|ef||ab"},
      {"SELECT {fn LENGTH('ab  ')}, {fn CHAR_LENGTH('ab  ')}, {fn OCTET_LENGTH('\xc3\xbc')}",
       {},
       "2|4|2"},
      {"SELECT {fn LOCATE('c', 'abcabc')}, {fn LOCATE('c', 'abcabc', 4)}, "
       "{fn LOCATE('z', 'abc', 2)}",
       {},
       "3|6|0"},
      // An argument used twice and arguments swapped keep their own values.
      {"SELECT {fn RIGHT(?, ?)}, {fn LOCATE(?, ?)}", {"abcdef", "3", "d", "abcd"}, "def|4"},
      {"SELECT {fn SUBSTRING('abcdef', 2, 3)}, {fn REPLACE('aXa', 'X', 'b')}, "
       "{fn REPEAT('ab', 3)}, '[' || {fn SPACE(2)} || ']', {fn INSERT('abcdef', 2, 3, 'XY')}",
       {},
       "bcd|aba|ababab|[  ]|aXYef"},
      {"SELECT {fn LTRIM('  a ')} || '|', {fn RTRIM(' a  ')} || '|', {fn ASCII('A')}, "
       "{fn CHAR(66)}",
       {},
       "a || a||65|B"},
      {"SELECT {fn ABS(-2)}, {fn MOD(7, 3)}, {fn FLOOR(2.5)}, {fn CEILING(2.5)}, "
       "{fn POWER(2, 10)}, {fn ROUND(2.567, 1)}, {fn TRUNCATE(2.567, 1)}, {fn SIGN(-3)}",
       {},
       "2|1|2.0|3.0|1024.0|2.6|2.5|-1"},
      {"SELECT {fn IFNULL(NULL, 'x')}, {fn CONVERT('12', SQL_INTEGER)} + 1, "
       "typeof({fn CONVERT(3, SQL_VARCHAR)})",
       {},
       "x|13|text"},
      {"SELECT {fn YEAR({d '2024-05-06'})}, {fn MONTH({d '2024-05-06'})}, "
       "{fn DAYOFMONTH({d '2024-05-06'})}, {fn QUARTER({d '2024-05-06'})}, "
       "{fn DAYOFWEEK({d '2024-05-06'})}, {fn DAYNAME({d '2024-05-06'})}, "
       "{fn MONTHNAME({d '2024-05-06'})}, {fn HOUR({ts '2024-05-06 07:08:09'})}, "
       "{fn SECONDS_SINCE_MIDNIGHT({t '01:00:02'})}",
       {},
       "2024|5|6|2|2|Monday|May|7|3602"},
      {"SELECT length({fn NOW()}), length({fn CURDATE()}), length({fn CURTIME()})", {}, "19|10|8"},
      {"SELECT t.a, u.v FROM {oj t LEFT OUTER JOIN u ON t.a = u.a} ORDER BY t.a",
       {},
       "1|one;2|~;3|~"},
      {"SELECT a FROM t WHERE s LIKE 'x\\_%' {escape '\\'}", {}, "1"},
      {"{call upper(?)}", {"ab"}, "AB"},
      {"{call abs(-4)}", {}, "4"},
      {"{CALL upper('x')}", {}, "X"},
      // The long form, also inside the brace form and around it.
      {"SELECT --(*vendor(Microsoft),product(ODBC) fn UCASE('a') *)--, 1", {}, "A|1"},
      {"SELECT --(* VENDOR ( microsoft ) , PRODUCT ( odbc ) fn CONCAT(?, {fn LCASE(?)}) *)--",
       {"a", "B"},
       "ab"},
      // Braces and markers inside quoted text or comments are text.
      {"SELECT '{fn UCASE(a)}', '?', {fn UCASE(?)} -- {x} ?\n", {"b"}, "{fn UCASE(a)}|?|B"},
  };
  for (const Case &c : cases) EXPECT_EQ(rows(c.sql, c.values), c.result) << c.sql;
}

// Plain question marks are enough while the text is copied. Once an escape is present, its
// translation may repeat or reorder arguments, so each marker needs a number to keep its value.
TEST_F(EscapeTranslation, TextWithoutEscapesIsCopiedAndMarkersAreNumberedOnlyWithOne) {
  struct Case {
    const char *sql;
    // In the third case the markers outside the escape are numbered too: ?1 before it, ?2 inside
    // it and ?3 after it. The brace in '{' is quoted, so it does not count as an escape and the
    // marker behind it stays bare.
    const char *native;
  } cases[] = {
      {"SELECT a FROM t WHERE a = ? AND s = ?", "SELECT a FROM t WHERE a = ? AND s = ?"},
      {"SELECT '{', ? FROM t", "SELECT '{', ? FROM t"},
      {"SELECT ?, {fn UCASE(?)} FROM t WHERE a = ?", "SELECT ?1, upper(?2) FROM t WHERE a = ?3"},
  };
  for (const Case &c : cases) {
    std::string native = kPoison, failure = kPoison;
    // An assertion, since after a refusal there would be no native text to compare.
    ASSERT_TRUE(translateEscapes(c.sql, &native, &failure)) << failure;
    EXPECT_EQ(native, c.native);
    EXPECT_EQ(failure, kPoison);
  }
}

// The state in brackets sorts the refusals: HYC00 for what ODBC knows but this back end lacks,
// 42000 for malformed or unknown escapes, 22007 for bad literals. Support depends on the argument
// count as well as the name: SUBSTRING works with three arguments and is refused with one.
TEST_F(EscapeTranslation, WhatSqliteCannotExpressIsRefusedByName) {
  struct Case {
    const char *sql;
    // The leading "E" comes from rows(); the translator's own text starts at the bracket. Offsets
    // count from 0, so an escape right after "SELECT " is at 7.
    const char *failure;
  } cases[] = {
      {"SELECT {fn SOUNDEX('a')}",
       "E[HYC00]The scalar function SOUNDEX with 1 arguments is not supported by the SQLite back "
       "end"},
      {"SELECT {fn SUBSTRING('a')}",
       "E[HYC00]The scalar function SUBSTRING with 1 arguments is not supported by the SQLite "
       "back end"},
      {"SELECT {fn CONVERT(1, SQL_GUID)}",
       "E[HYC00]The scalar function CONVERT to SQL_GUID is not supported by the SQLite back end"},
      {"SELECT {fn NOSUCH(1)}", "E[42000]The scalar function NOSUCH is not known"},
      {"SELECT {fn UCASE('a'}", "E[42000]The arguments of the scalar function UCASE are not valid"},
      {"SELECT {fn }", "E[42000]The scalar function escape names no function"},
      {"SELECT {d '2004-2-29'}", "E[22007]The literal {D '2004-2-29'} is not a valid date"},
      {"SELECT {ts '2024-01-02 03:04:05.'}",
       "E[22007]The literal {TS '2024-01-02 03:04:05.'} is not a valid timestamp"},
      {"SELECT {t 10:11:12}", "E[22007]The literal {T 10:11:12} is not a valid time"},
      {"SELECT {interval '3' day}",
       "E[HYC00]Interval literals {interval ...} are not supported: SQLite has no interval type"},
      {"{?=call f(?)}",
       "E[HYC00]A procedure call with a return value {?=call ...} is not supported: SQLite has "
       "no procedures"},
      {"SELECT {fn UCASE('a')", "E[42000]The escape sequence at offset 7 has no closing brace"},
      {"SELECT {xyz 1}", "E[42000]The escape sequence {xyz 1} is not known"},
      {"SELECT --(*vendor(Other),product(ODBC) fn UCASE('a') *)--",
       "E[42000]The escape sequence does not begin with vendor(Microsoft),product(ODBC)"},
      {"SELECT --(*vendor(Microsoft),product(ODBC) fn UCASE('a')",
       "E[42000]The escape sequence at offset 7 has no closing *)--"},
  };
  // No values are passed, as a refused text never reaches the binding. rows() also checks that the
  // native text stayed untouched.
  for (const Case &c : cases) EXPECT_EQ(rows(c.sql), c.failure) << c.sql;
}

}  // namespace
