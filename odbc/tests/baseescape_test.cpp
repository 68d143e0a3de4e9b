/*
 * Checks how ODBC escape sequences in SQL text are found, validated and replaced by the native
 * form of a driver. The fixture's expand() sends a statement through expandEscapes, which locates
 * an escape, checks its content and passes it to the connection's hook; the test driver answers
 * with " <kind:number:text>", so the expected strings show just what the hook received. Quotes,
 * nesting, double-byte characters and parameter markers are followed on the way. Errors go to the
 * connection's diagnostics, which must be inside a call while the text is expanded.
 */
#include "odbc/connection/baseescape.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "odbc/connection/basestr.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;

namespace {

// Keeps the connection's diagnostics inside a call for the length of a test, because expandEscapes
// is called directly and not through an ODBC function that would enter by itself.
class EscapeTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    // The three bytes are the quote characters in use. The zero leaves the third place empty; the
    // double-byte test puts a backquote there.
    memcpy(BaseTestAccess::quoteChars(conn), "'\"\0", 3);
    // With "N" a FULL OUTER JOIN is refused, while LEFT still passes. Tests that need full joins
    // set "Y" themselves.
    conn->setInfoText(SQL_OUTER_JOINS, "N");
    BaseTestAccess::diagnostics(conn).enterCall(0);
  }
  void TearDown() override {
    // Ends the call opened in SetUp while the connection still exists.
    BaseTestAccess::diagnostics(conn).exitCall(SQL_SUCCESS);
    StmtTest::TearDown();
  }
  // The expanded text, or "E<message>" after a failure.
  std::string expand(const char *sql, uint32_t flags = 0) {
    // Expansions in one test share the list, so it is emptied first; otherwise record 1 could be
    // left over from the statement before.
    BaseTestAccess::diagnostics(conn).clear();
    BaseInString in(sql, SQL_NTS);
    // 99 is a value none of the checks expects, so an output that was not written stands out.
    markers = 99;
    removed = 99;
    procedure = 99;
    if (conn->expandEscapes(&in, flags, &markers, &removed, 0, &procedure) != 0) {
      BaseError *e = BaseTestAccess::diagnostics(conn).getErrorAtPos(1);
      return e == nullptr ? "E?"
                          : "E" + std::to_string(e->classNumber) + "/" + std::to_string(e->number);
    }
    // The expansion replaces the text inside the same BaseInString, so the result is read from the
    // object that brought the input.
    return std::string(in.data, in.length);
  }
  // Outputs of the latest expand(). removed is 1 if the return marker of a procedure call was
  // dropped from the text, and procedure tells the form of the call or is 0 without one.
  uint32_t markers = 0;
  int removed = 0;
  int procedure = 0;
};

// The scan works in two steps. Called with kind 0 it looks for an opening and sets the kind, 1 for
// the vendor comment and 2 for a brace; called again with that kind it moves on to the closing. If
// nothing is found, the position is the length of the text and the kind is 0.
TEST_F(EscapeTest, ScanFindsEscapesOutsideQuotesAndCountsMarkers) {
  struct Case {
    const char *sql;
    uint32_t start, end;
    int kind;
    uint32_t markers;
  } cases[] = {
      {"SELECT '{' , ? FROM t", 21, 0, 0, 1},
      {"SELECT ? FROM {oj t} WHERE ?", 14, 19, 2, 1},
      {"x --(*vendor(Microsoft),product(ODBC) fn UCASE(a) *)-- y", 2, 50, 1, 0},
      {"x {fn CONCAT({fn UCASE(a)}, '}')} y", 2, 32, 2, 0},
      {"x {fn UCASE(a)", 2, 14, 0, 0},
      {"x {fn UCASE({d '2004-01-01')}", 2, 29, 0, 0},
      {"ab--(", 5, 0, 0, 0},
  };
  // In the second row the brace opens at 14 and closes at 19, and the marker count is 1, since the
  // second question mark lies behind the escape. In the fourth row neither the inner escape nor
  // the quoted '}' ends the outer one, which closes at 32.
  for (const Case &c : cases) {
    VoSubString text(c.sql);
    uint32_t markers = 0, position = 0;
    int kind = 0;
    conn->scanForEscape(text, &markers, &position, &kind);
    EXPECT_EQ(position, c.start) << c.sql;
    if (kind != 0) {
      // The search for the closing gets no marker counter, so question marks inside an escape are
      // not counted. An escape left open resets the kind to 0.
      conn->scanForEscape(text, nullptr, &position, &kind);
      EXPECT_EQ(position, c.end) << c.sql;
    }
    EXPECT_EQ(kind, c.kind) << c.sql;
    EXPECT_EQ(markers, c.markers) << c.sql;
  }
}

TEST_F(EscapeTest, EscapesBecomeTheDriversNativeForm) {
  // The native form starts with a blank, which explains the double blanks in the results. LOCATE
  // is number 67 with two arguments and 10 with three, and the comma in 'a,b' does not count as a
  // separator. An unknown word in braces leaves the text as it is, but an unknown word behind a
  // valid vendor header is an error. A comment naming another vendor is passed through.
  struct Case {
    const char *sql;
    const char *result;
  } cases[] = {
      {"SELECT a FROM t", "SELECT a FROM t"},
      {"SELECT {d '2004-02-29'}", "SELECT  <1:0:2004-02-29>"},
      {"SELECT {d '2004-2-29'}", "E51/6029"},
      {"SELECT {t '10:11:12'}", "SELECT  <0:0:10:11:12>"},
      {"SELECT {t '10:11:1'}", "E51/6030"},
      {"{ts '2004-02-29 10:11:12'}", " <2:0:2004-02-29 10:11:12>"},
      {"{ts '2004-02-29 10:11:12.5'}", " <2:0:2004-02-29 10:11:12.5>"},
      {"{ts '2004-02-29 10:11:12.'}", "E51/6031"},
      {"{ts '2004-02-29 10:11:12.1234567890'}", "E51/6031"},
      {"{ts '2004-02-29 10:1x:12'}", "E51/6031"},
      {"{fn ucase(a)} x", " <3:18:(a)> x"},
      {"{fn LOCATE('a', b)}", " <3:67:('a', b)>"},
      {"{fn LOCATE('a', b, 2)}", " <3:10:('a', b, 2)>"},
      {"{fn LOCATE('a,b', c)}", " <3:67:('a,b', c)>"},
      {"{fn NOSUCH(a)}", "E51/6027"},
      {"{fn}", "E51/6049"},
      {"{fn UCASE(a)", "E51/6021"},
      {"{oj t LEFT OUTER JOIN u ON t.a = u.a}", " <4:0:t LEFT OUTER JOIN u ON t.a = u.a>"},
      {"{oj t FULL OUTER JOIN u ON t.a = u.a}", "E51/6022"},
      {"{oj t, u}", "E51/6046"},
      {"LIKE 'a\\%' {escape '\\'}", "LIKE 'a\\%'  <5:0:'\\'>"},
      {"{call p(?)}", " <6:0:p(?)>"},
      {"{?=call p}", " <6:0:p>"},
      {"{? call p}", "E51/6005"},
      {"{interval '1-2' year to month}", " <14:0:'1-2' year to month>"},
      {"{INTERVAL '1' YEAR}", " <8:0:'1' YEAR>"},
      {"{INTERVAL '1' MONTH}", " <9:0:'1' MONTH>"},
      {"{INTERVAL '1 2' DAY TO HOUR}", " <15:0:'1 2' DAY TO HOUR>"},
      {"{INTERVAL '1 2:3' DAY TO MINUTE}", " <16:0:'1 2:3' DAY TO MINUTE>"},
      {"{INTERVAL '1 2:3:4' DAY TO SECOND}", " <17:0:'1 2:3:4' DAY TO SECOND>"},
      {"{INTERVAL '2:3' HOUR TO MINUTE}", " <18:0:'2:3' HOUR TO MINUTE>"},
      {"{INTERVAL '2:3:4' HOUR TO SECOND}", " <19:0:'2:3:4' HOUR TO SECOND>"},
      {"{INTERVAL '3:4' MINUTE TO SECOND}", " <20:0:'3:4' MINUTE TO SECOND>"},
      {"{INTERVAL '1' DAY}", " <10:0:'1' DAY>"},
      {"{INTERVAL '1' HOUR}", " <11:0:'1' HOUR>"},
      {"{INTERVAL '1' MINUTE}", " <12:0:'1' MINUTE>"},
      {"{INTERVAL '1' SECOND}", " <13:0:'1' SECOND>"},
      {"{b '0101'}", " <21:0:0101>"},
      {"{l x}", " <22:0:x>"},
      {"{other thing} x", "{other thing} x"},
      {"--(*vendor(Microsoft),product(ODBC) fn UCASE(a) *)--", " <3:18:(a)>"},
      {"--(*VENDOR(other),PRODUCT(ODBC) fn UCASE(a) *)-- x",
       "--(*VENDOR(other),PRODUCT(ODBC) fn UCASE(a) *)-- x"},
      {"--(*vendor(Microsoft) fn UCASE(a) *)--", "E51/6028"},
      {"--(*vendor(Microsoft),product(ODBC) other *)--", "E51/6005"},
  };
  for (const Case &c : cases) EXPECT_EQ(expand(c.sql), c.result) << c.sql;
}

TEST_F(EscapeTest, ProcedureKindsMarkersAndTheReturnMarker) {
  // The marker in front of the equals sign stands for the return value. It is dropped by default,
  // which removed reports as 1, and the call has kind 6. With BASE_ESC_KEEP_RETURN it is kept,
  // removed is 0 and the kind is 7.
  EXPECT_EQ(expand("{?=call p(?)}"), " <6:0:p(?)>");
  EXPECT_EQ(procedure, BASE_PROC_CALL_RETURN);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(expand("{?=call p(?)}", BASE_ESC_KEEP_RETURN), " <7:0:p(?)>");
  EXPECT_EQ(procedure, BASE_PROC_CALL_RETURN);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(expand("{call p(?)}"), " <6:0:p(?)>");
  EXPECT_EQ(procedure, BASE_PROC_CALL);
  EXPECT_EQ(expand("SELECT ?, '?', {fn UCASE(?)} FROM t WHERE a = ?"),
            "SELECT ?, '?',  <3:18:(?)> FROM t WHERE a = ?");
  // Of the four question marks one is quoted and one lies inside the escape, so two are counted.
  EXPECT_EQ(markers, 2u);
  EXPECT_EQ(procedure, 0);
  // Makes the test driver's hook fail; the escape itself is valid, so the error can only come from
  // there.
  conn->nativeEscapeFails = true;
  EXPECT_EQ(expand("{fn UCASE(a)}"), "E60/0");
}

TEST_F(EscapeTest, OnlyTheFirstJoinUnderTheWorkAround) {
  EXPECT_EQ(expand("{oj t LEFT OUTER JOIN u ON 1=1 FULL OUTER JOIN v ON 1=1}"), "E51/6022");
  // With this flag the check ends after the first join, so the FULL join behind the LEFT one goes
  // through unnoticed and the text reaches the hook unchanged.
  BaseTestAccess::workArounds(conn) |= BASE_WA_FIRST_JOIN_ONLY;
  EXPECT_EQ(expand("{oj t LEFT OUTER JOIN u ON 1=1 FULL OUTER JOIN v ON 1=1}"),
            " <4:0:t LEFT OUTER JOIN u ON 1=1 FULL OUTER JOIN v ON 1=1>");
}

TEST_F(EscapeTest, FullOuterJoinsWhenTheDataSourceHasThem) {
  conn->setInfoText(SQL_OUTER_JOINS, "Y");
  // Saying "Y" to outer joins is not enough: the capability bits must include SQL_OJ_FULL, or the
  // join is refused with 6022.
  struct Case {
    intptr_t caps;
    const char *result;
  } cases[] = {
      {SQL_OJ_LEFT | SQL_OJ_RIGHT, "E51/6022"},
      {SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_FULL, " <4:0:t FULL OUTER JOIN u ON t.a = u.a>"},
  };
  for (const Case &c : cases) {
    conn->setInfo(SQL_OJ_CAPABILITIES, c.caps, BASE_INFO_INT32);
    EXPECT_EQ(expand("{oj t FULL OUTER JOIN u ON t.a = u.a}"), c.result) << c.caps;
  }
}

// The join conditions move from ON to the WHERE clause of the query around the escape. One style
// marks the columns of the optional table with (+), the other wraps that table in OUTER (...). An
// empty style keeps the join as written.
TEST_F(EscapeTest, OuterJoinsInTheDataSourcesForm) {
  conn->setInfoText(SQL_OUTER_JOINS, "Y");
  conn->setInfo(SQL_OJ_CAPABILITIES, SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_FULL, BASE_INFO_INT32);
  const char *const mark = BASE_OJ_MARK_TEXT;
  const char *const outer = BASE_OJ_OUTER_TEXT;
  // An existing WHERE condition is put in parentheses, or its OR would bypass the join condition.
  // Conditions of two escapes share one WHERE, and those in a subquery stay inside its
  // parentheses. The word GROUP in quotes does not end the clause. The mark style refuses OR,
  // parentheses and a comparison of the outer table with a constant; the OUTER style accepts OR
  // and adds parentheses. FULL joins fit neither style.
  struct Case {
    const char *style;
    const char *sql;
    const char *result;
  } cases[] = {
      {mark, "SELECT * FROM {oj t LEFT OUTER JOIN u ON t.a = u.a}",
       "SELECT * FROM  <4:0:t, u> WHERE t.a = u.a (+)"},
      {mark, "SELECT * FROM {oj t LEFT OUTER JOIN u ON t.a = u.a} WHERE x = 1 OR y = 2",
       "SELECT * FROM  <4:0:t, u> WHERE t.a = u.a (+) AND ( x = 1 OR y = 2)"},
      {mark, "SELECT a FROM {oj t x RIGHT OUTER JOIN u y ON x.a = y.a AND x.b > 2} GROUP BY a",
       "SELECT a FROM  <4:0:t x, u y> WHERE x.a (+) = y.a AND x.b (+) > 2 GROUP BY a"},
      {mark, "{oj t LEFT OUTER JOIN u ON t.a = u.a LEFT OUTER JOIN s.v ON u.b <= v.b}",
       " <4:0:t, u, s.v> WHERE t.a = u.a (+) AND u.b <= v.b (+)"},
      {mark,
       "SELECT * FROM {oj t LEFT OUTER JOIN u ON t.a = u.a}, {oj v LEFT OUTER JOIN w ON v.b = w.b}",
       "SELECT * FROM  <4:0:t, u>,  <4:0:v, w> WHERE t.a = u.a (+) AND v.b = w.b (+)"},
      {mark,
       "SELECT * FROM t0 WHERE EXISTS (SELECT 1 FROM {oj t LEFT OUTER JOIN u ON t.a = u.a}) AND z "
       "= 1",
       "SELECT * FROM t0 WHERE EXISTS (SELECT 1 FROM  <4:0:t, u> WHERE t.a = u.a (+)) AND z = 1"},
      {mark,
       "SELECT * FROM {oj t LEFT OUTER JOIN u ON t.a = u.a} WHERE s = 'GROUP' AND (d = {d "
       "'2004-02-29'}) ORDER BY 1",
       "SELECT * FROM  <4:0:t, u> WHERE t.a = u.a (+) AND ( s = 'GROUP' AND (d =  "
       "<1:0:2004-02-29>)) ORDER BY 1"},
      {mark, "{oj t LEFT OUTER JOIN u ON t.a = u.a OR t.b = u.b}", "E51/6047"},
      {mark, "{oj t LEFT OUTER JOIN u ON (t.a = u.a)}", "E51/6047"},
      {mark, "{oj t LEFT OUTER JOIN u ON t.a = 1}", "E51/6047"},
      {mark, "{oj t LEFT OUTER JOIN u ON t.a}", "E51/6047"},
      {mark, "{oj t LEFT OUTER JOIN u}", "E51/6047"},
      {mark, "{oj t FULL OUTER JOIN u ON t.a = u.a}", "E102/0"},
      {outer, "SELECT * FROM {oj t LEFT OUTER JOIN u ON t.a = u.a} WHERE x = 1",
       "SELECT * FROM  <4:0:t, OUTER (u)> WHERE t.a = u.a AND ( x = 1)"},
      {outer, "{oj t RIGHT OUTER JOIN u ON t.a = u.a OR u.a IS NULL}",
       " <4:0:u, OUTER (t)> WHERE (t.a = u.a OR u.a IS NULL)"},
      {outer, "{oj t LEFT OUTER JOIN u ON t.a = u.a LEFT OUTER JOIN v ON t.b = v.b}",
       " <4:0:t, OUTER (u), OUTER (v)> WHERE t.a = u.a AND t.b = v.b"},
      {outer, "{oj t LEFT OUTER JOIN u ON t.a = u.a RIGHT OUTER JOIN v ON t.b = v.b}", "E102/0"},
      {outer, "{oj t FULL OUTER JOIN u ON t.a = u.a}", "E102/0"},
      {"", "{oj t LEFT OUTER JOIN u ON t.a = u.a}", " <4:0:t LEFT OUTER JOIN u ON t.a = u.a>"},
  };
  for (const Case &c : cases) {
    BaseTestAccess::outerJoinText(conn) = c.style;
    EXPECT_EQ(expand(c.sql), c.result) << c.style << " " << c.sql;
  }
  BaseTestAccess::outerJoinText(conn) = mark;
  BaseTestAccess::workArounds(conn) |=
      BASE_WA_FIRST_JOIN_ONLY;  // the joins after the first stay as written
  // Only the first join is rewritten. The second stays in the FROM list in its standard form, and
  // its condition gets no mark.
  EXPECT_EQ(expand("{oj t LEFT OUTER JOIN u ON t.a = u.a LEFT OUTER JOIN v ON u.b = v.b}"),
            " <4:0:t, u LEFT OUTER JOIN v ON u.b = v.b> WHERE t.a = u.a (+)");
  BaseTestAccess::outerJoinText(conn) = "";
}

// Shift_JIS characters whose trail byte is '{', '}' or '`': 0x817B, 0x817D
// and 0x8160.
TEST_F(EscapeTest, DoubleByteCharactersAreSteppedWhole) {
  enum : int32_t { IANA_LATIN1 = 4, IANA_SHIFT_JIS = 17 };
  // Makes the backquote a quote character, so that the trail byte of 0x8160 would open a quote if
  // the scan went byte by byte.
  memcpy(BaseTestAccess::quoteChars(conn), "'\"`", 3);
  // The same bytes give different results by code page. In Latin-1 the trail byte 0x7B opens an
  // escape that has no end, 0x7D closes the function too early, and 0x60 starts a quote that hides
  // the question mark, giving 0 markers instead of 1.
  struct Case {
    int32_t codePage;
    const char *sql;
    const char *result;
    uint32_t markers;
  } cases[] = {
      {IANA_SHIFT_JIS, "SELECT \x81\x7B, ? FROM t", "SELECT \x81\x7B, ? FROM t", 1},
      {IANA_LATIN1, "SELECT \x81\x7B, ? FROM t", "E51/6021", 99},
      {IANA_SHIFT_JIS, "SELECT {fn UCASE(\x81\x7D)}, ?", "SELECT  <3:18:(\x81\x7D)>, ?", 1},
      {IANA_LATIN1, "SELECT {fn UCASE(\x81\x7D)}, ?", "SELECT  <3:18:(\x81>)}, ?", 1},
      {IANA_SHIFT_JIS, "SELECT \x81\x60, ? FROM t", "SELECT \x81\x60, ? FROM t", 1},
      {IANA_LATIN1, "SELECT \x81\x60, ? FROM t", "SELECT \x81\x60, ? FROM t", 0},
      {IANA_SHIFT_JIS, "'\x81\x60' {d '2004-02-29'} ?", "'\x81\x60'  <1:0:2004-02-29> ?", 1},
      {IANA_SHIFT_JIS, "x \x81", "x \x81", 0},  // a lead byte at the end stands alone
  };
  for (const Case &c : cases) {
    BaseTestAccess::appCodePage(conn) = c.codePage;
    EXPECT_EQ(expand(c.sql), c.result) << c.codePage << " " << c.sql;
    // 99 stands for a row whose expansion fails, so there is no count to compare.
    if (c.markers != 99) {
      EXPECT_EQ(markers, c.markers) << c.sql;
    }
  }
  BaseTestAccess::appCodePage(conn) = IANA_SHIFT_JIS;
  VoString out;
  ASSERT_EQ(out.initialize("", voCPLocale), 0);
  uint32_t position = 0;
  ASSERT_EQ(copyEscapeArgument(*conn, out, VoSubString("(`\x81\x60`, b)"), &position, 1, 0), 0);
  EXPECT_EQ(std::string(out.data, out.length), "`\x81\x60`");
  // The character takes bytes 2 and 3 and the closing backquote is byte 4, so the position ends on
  // the comma at 5.
  EXPECT_EQ(position, 5u);
}

// The position moves from separator to separator, and the argument number counts from there. From
// 0 the first argument of ('a', b, 2) ends at the comma at 4; from 4 the next one is b and ends at
// 7. Separators inside quotes, parentheses or braces are skipped. An empty argument between two
// commas exists, but "( )" has none, and a list without its closing parenthesis is refused.
TEST_F(EscapeTest, CopyEscapeArgumentTakesOneArgumentOfAFunction) {
  struct Case {
    const char *content;
    uint32_t position, argument, flags;
    const char *result;  // nullptr: no such argument
    uint32_t end;
  } cases[] = {
      {"('a', b, 2)", 0, 1, 0, "'a'", 4},
      {"('a', b, 2)", 0, 2, 0, " b", 7},
      {"('a', b, 2)", 0, 2, BASE_ESC_ARG_TRIM, "b", 7},
      {"('a', b, 2)", 4, 1, BASE_ESC_ARG_TRIM, "b", 7},
      {"('a', b, 2)", 7, 1, 0, " 2", 10},
      {"('a', b, 2)", 10, 1, 0, nullptr, 0},
      {"('a', b, 2)", 0, 4, 0, nullptr, 0},
      {"  ('x,)y', f(c, d), {fn UCASE(e)})", 0, 1, 0, "'x,)y'", 9},
      {"  ('x,)y', f(c, d), {fn UCASE(e)})", 0, 2, 0, " f(c, d)", 18},
      {"  ('x,)y', f(c, d), {fn UCASE(e)})", 0, 3, BASE_ESC_ARG_TRIM, "{fn UCASE(e)}", 33},
      {"(a,,b)", 0, 2, 0, "", 3},
      {"( )", 0, 1, 0, nullptr, 0},
      {"(a, b", 0, 2, 0, nullptr, 0},
      {"('a, b)", 0, 1, 0, nullptr, 0},
  };
  for (const Case &c : cases) {
    BaseTestAccess::diagnostics(conn).clear();
    VoString out;
    // The "<" shows that an argument is appended to the text already there, and that a failure
    // adds nothing.
    ASSERT_EQ(out.initialize("<", voCPLocale), 0);
    uint32_t position = c.position;
    int r = copyEscapeArgument(*conn, out, VoSubString(c.content), &position, c.argument, c.flags);
    if (c.result == nullptr) {
      EXPECT_EQ(r, 1) << c.content << " " << c.argument;
      EXPECT_EQ(std::string(out.data, out.length), "<") << c.content;
      // A failed call leaves the position where it was, so the caller can still use it.
      EXPECT_EQ(position, c.position) << c.content;
      BaseError *e = BaseTestAccess::diagnostics(conn).getErrorAtPos(1);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->number, 6005);
      continue;
    }
    EXPECT_EQ(r, 0) << c.content << " " << c.argument;
    EXPECT_EQ(std::string(out.data, out.length), std::string("<") + c.result) << c.content;
    EXPECT_EQ(position, c.end) << c.content << " " << c.argument;
  }
}

// A driver that writes no native forms of its own leaves the framework's
// hook to refuse the escape, and the caller learns why.
TEST_F(EscapeTest, TheFrameworksOwnHookRefusesWithADiagnostic) {
  BaseTestAccess::diagnostics(conn).clear();
  VoString native;
  // The qualified name calls the framework's version and bypasses the override of the test driver.
  // 18 is the number that UCASE has in the expansions above.
  EXPECT_EQ(conn->BaseConnection::expandNativeEscape(native, VoSubString("(a)"), ESC_FUNCTION, 18),
            1);
  EXPECT_EQ(states(BaseTestAccess::diagnostics(conn)), std::vector<std::string>{"HYC00"});
  BaseError *e = BaseTestAccess::diagnostics(conn).getErrorAtPos(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->classNumber, 102);
}

TEST_F(EscapeTest, NativeSqlExpandsIntoTheCallersBuffer) {
  // SQLNativeSql enters and exits the diagnostics itself, so the call opened by SetUp has to be
  // closed first.
  BaseTestAccess::diagnostics(conn).exitCall(SQL_SUCCESS);
  char out[64];
  memset(out, 0x7F, sizeof out);
  SQLINTEGER length = -1;
  const char *sql = "SELECT {fn UCASE(a)} FROM t";
  EXPECT_EQ(conn->SQLNativeSql((SQLCHAR *)sql, SQL_NTS, (SQLCHAR *)out, sizeof out, &length),
            SQL_SUCCESS);
  EXPECT_STREQ(out, "SELECT  <3:18:(a)> FROM t");
  // The expanded text counts 6 for SELECT, 2 blanks, 10 for the native form and 7 for the rest,
  // which makes 25.
  EXPECT_EQ(length, 25);
  EXPECT_EQ(conn->SQLNativeSql((SQLCHAR *)sql, SQL_NTS, (SQLCHAR *)out, 8, &length),
            SQL_SUCCESS_WITH_INFO);
  // A buffer of 8 holds 7 characters and the NUL. The length still reports the full 25, and the
  // cut is announced by warning 01004.
  EXPECT_STREQ(out, "SELECT ");
  EXPECT_EQ(length, 25);
  EXPECT_EQ(states(BaseTestAccess::diagnostics(conn)), std::vector<std::string>{"01004"});
  // The escape is not closed, so the call fails with a syntax error, and its record replaces the
  // truncation warning.
  EXPECT_EQ(conn->SQLNativeSql((SQLCHAR *)"{fn X(", SQL_NTS, (SQLCHAR *)out, 8, &length),
            SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::diagnostics(conn)), std::vector<std::string>{"42000"});
  // Opens a call again, because TearDown will close one.
  BaseTestAccess::diagnostics(conn).enterCall(0);
}

}  // namespace
