/*
 * Checks that parameter values are written into a statement's SQL text as literals. A test gives
 * the statement an analysed text, binds the parameters for their types and sizes, and then passes
 * raw value bytes to textualBindParam, which replaces one marker a call. The statement keeps a
 * VoReplaceString as a cursor over that text, with finished output on one side and the unread rest
 * on the other, and built() joins the two. The cursor moves forward, so parameters go in rising
 * order, and parameter 1 starts again from the original text.
 */
#include "odbc/statement/basetextualbind.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseenv.h"
#include "odbc/statement/basesqls.h"
#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;
using odbc_test::TestStatement;

namespace {

using Diags = std::vector<std::pair<int, int>>;

class TextualBindTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    // These have to be set before statementText copies them: the marker scan uses them to tell a
    // "?" inside quotes from a marker.
    BaseTestAccess::quoteChars(conn)[0] = '\'';
    BaseTestAccess::quoteChars(conn)[1] = '"';
  }
  void TearDown() override {
    env->flags &= ~BASE_ENV_ODBC2;
    StmtTest::TearDown();
  }
  // The statement's analysed text, as a rewritten statement keeps it.
  void statementText(const char *sql) {
    auto *text = new BaseSqlString(sql, SQL_NTS, voCPLocale);
    // The order matters: the text makes its own copy, then receives the quote characters, and is
    // scanned last, because the scan reads those characters.
    ASSERT_EQ(text->makeCopy(), 0);
    memcpy(text->quoteChars, conn->getQuoteChars(), sizeof text->quoteChars);
    ASSERT_EQ(text->scanSql(BASE_SCAN_MARKERS, nullptr), 0);
    delete BaseTestAccess::sqlCopy(stmt);
    BaseTestAccess::sqlCopy(stmt) = text;
    BaseTestAccess::numParams(stmt) = (uint16_t)text->paramOffsets.count;
  }
  // No data pointer is bound: the value goes straight to textualBindParam, and the binding
  // supplies the types, size and digits.
  void bind(uint16_t n, int16_t cType, int16_t sqlType, SQLULEN size, int16_t digits = 0) {
    ASSERT_EQ(stmt->SQLBindParameter(n, SQL_PARAM_INPUT, cType, sqlType, size, digits, nullptr, 0,
                                     nullptr),
              SQL_SUCCESS);
  }
  // textualBindParam inside a call, so its diagnostics reach the list.
  int bindText(uint16_t n, const void *data, int32_t length) {
    // -2 would show that the lambda never ran. The lambda reports SQL_SUCCESS whatever happens, so
    // a failed bind is seen in rc and in the diagnostics.
    int rc = -2;
    stmt->run(SQL_API_SQLNUMPARAMS, [&] {
      rc = stmt->textualBindParam(n, (void *)data, length);
      return SQL_SUCCESS;
    });
    return rc;
  }
  // The text so far: what was written and the unread rest behind it.
  std::string built() {
    VoReplaceString *r = BaseTestAccess::textualReplacer(stmt);
    if (r == nullptr) return "<none>";
    return std::string(r->target->data, r->writeOffset) + std::string(r->data, r->length);
  }
  Diags diags() { return diagNumbers(BaseTestAccess::errorList(stmt)); }
  void odbc2(bool on) {
    env->flags = on ? (env->flags | BASE_ENV_ODBC2) : (env->flags & ~BASE_ENV_ODBC2);
  }
};

// The length is kept apart from the bytes because it may be a code, SQL_NTS or SQL_NULL_DATA, or
// less than the text, as in the counted-text case.
struct Value {
  std::string bytes;
  int32_t length;
};

template <typename T>
Value valueOf(const T &v) {
  return {std::string((const char *)&v, sizeof v), (int32_t)sizeof v};
}
Value textOf(const char *s, int32_t length = SQL_NTS) { return {s, length}; }

TEST_F(TextualBindTest, EachTypeBecomesItsLiteral) {
  SQL_DATE_STRUCT date = {2024, 1, 2};
  SQL_TIME_STRUCT time = {13, 4, 5};
  SQL_TIMESTAMP_STRUCT stamp = {2024, 1, 2, 13, 4, 5, 0};
  const SQLINTEGER integer = 42;
  const SQLSMALLINT small = -7;
  const SQLBIGINT big = 9000000000LL;
  const SQLDOUBLE shortDouble = 1.5;
  // Eleven characters as text, past the limit of nine up to which a float literal stays without an
  // exponent; hence the E0 in its case.
  const SQLDOUBLE longDouble = 1234567.891;
  const SQLDOUBLE hugeDouble = 1.5e20;
  const SQLDOUBLE vastDouble = 1e300;
  const SQLREAL real = 0.25f;
  const unsigned char bit = 1;
  const unsigned char binary[] = {0x01, 0xAB, 0x00};
  SQLGUID guid = {};
  struct Case {
    const char *name;
    int16_t cType, sqlType;
    SQLULEN size;
    int16_t digits;
    Value value;
    int rc;
    std::string text;
    Diags diags;
  };
  // Numbers are written with a space on each side, so a -7 placed after a minus sign cannot form
  // the -- that starts an SQL comment. Character values are quoted with inner quotes doubled:
  // O'Br' becomes 'O''Br'''. Text bound to a date type is treated as characters in the same way,
  // unless it is an ODBC escape such as {d '2024-01-02'}, which yields the same native literal as
  // the date structure.
  const Case cases[] = {
      {"null", SQL_C_CHAR, SQL_VARCHAR, 10, 0, {"", SQL_NULL_DATA}, 0, "a = NULL;", {}},
      {"null number", SQL_C_LONG, SQL_INTEGER, 0, 0, {"", SQL_NULL_DATA}, 0, "a = NULL;", {}},
      {"text", SQL_C_CHAR, SQL_VARCHAR, 10, 0, textOf("abc"), 0, "a = 'abc';", {}},
      {"quote doubled", SQL_C_CHAR, SQL_CHAR, 10, 0, textOf("O'Br'"), 0, "a = 'O''Br''';", {}},
      {"counted text", SQL_C_CHAR, SQL_LONGVARCHAR, 10, 0, textOf("abcdef", 2), 0, "a = 'ab';", {}},
      {"wide column", SQL_C_CHAR, SQL_WVARCHAR, 10, 0, textOf("x"), 0, "a = 'x';", {}},
      {"number as text", SQL_C_LONG, SQL_VARCHAR, 10, 0, valueOf(integer), 0, "a = '42';", {}},
      {"integer", SQL_C_LONG, SQL_INTEGER, 0, 0, valueOf(integer), 0, "a =  42 ;", {}},
      {"smallint", SQL_C_SSHORT, SQL_SMALLINT, 0, 0, valueOf(small), 0, "a =  -7 ;", {}},
      {"bigint", SQL_C_SBIGINT, SQL_BIGINT, 0, 0, valueOf(big), 0, "a =  9000000000 ;", {}},
      {"decimal", SQL_C_CHAR, SQL_DECIMAL, 6, 2, textOf("12.50"), 0, "a =  12.50 ;", {}},
      {"short double", SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, valueOf(shortDouble), 0, "a =  1.5 ;", {}},
      {"long double",
       SQL_C_DOUBLE,
       SQL_DOUBLE,
       0,
       0,
       valueOf(longDouble),
       0,
       "a =  1234567.891E0 ;",
       {}},
      {"float text",
       SQL_C_CHAR,
       SQL_FLOAT,
       15,
       0,
       textOf("0.0000012345"),
       0,
       "a =  .0000012345E0 ;",
       {}},
      {"long integral double",
       SQL_C_DOUBLE,
       SQL_DOUBLE,
       0,
       0,
       valueOf(hugeDouble),
       0,
       "a =  150000000000000000000E0 ;",
       {}},
      {"exponent kept", SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, valueOf(vastDouble), 0, "a =  1E300 ;", {}},
      {"real", SQL_C_FLOAT, SQL_REAL, 0, 0, valueOf(real), 0, "a =  .25 ;", {}},
      {"date",
       SQL_C_TYPE_DATE,
       SQL_TYPE_DATE,
       10,
       0,
       valueOf(date),
       0,
       "a = <1:0:2024-01-02>;",
       {}},
      {"time", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, valueOf(time), 0, "a = <0:0:13:04:05>;", {}},
      {"timestamp",
       SQL_C_TYPE_TIMESTAMP,
       SQL_TYPE_TIMESTAMP,
       19,
       0,
       valueOf(stamp),
       0,
       "a = <2:0:2024-01-02 13:04:05>;",
       {}},
      {"date text",
       SQL_C_CHAR,
       SQL_TYPE_DATE,
       10,
       0,
       textOf("2024-01-02"),
       0,
       "a = '2024-01-02';",
       {}},
      {"date text quote",
       SQL_C_CHAR,
       SQL_TYPE_TIMESTAMP,
       19,
       0,
       textOf("2024' OR '1"),
       0,
       "a = '2024'' OR ''1';",
       {}},
      {"date escape",
       SQL_C_CHAR,
       SQL_TYPE_DATE,
       10,
       0,
       textOf("{d '2024-01-02'}"),
       0,
       "a = <1:0:2024-01-02>;",
       {}},
      {"bit", SQL_C_BIT, SQL_BIT, 1, 0, valueOf(bit), 0, "a = <22:0:1>;", {}},
      {"binary",
       SQL_C_BINARY,
       SQL_VARBINARY,
       4,
       0,
       {std::string((const char *)binary, 3), 3},
       0,
       "a = <21:0:01AB00>;",
       {}},
      {"other type", SQL_C_GUID, SQL_GUID, 16, 0, valueOf(guid), 0, "a = ;", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    statementText("a = ?;");
    bind(1, c.cType, c.sqlType, c.size, c.digits);
    EXPECT_EQ(bindText(1, c.value.bytes.data(), c.value.length), c.rc);
    EXPECT_EQ(built(), c.text);
    EXPECT_EQ(diags(), c.diags);
  }
}

// Character text over the parameter's length: ODBC 3 refuses it, ODBC 2
// cuts it with a warning; a length of -1 sets no limit.
TEST_F(TextualBindTest, TextOverItsLengthIsCutOrRefused) {
  struct Case {
    bool odbc2;
    SQLULEN size;
    int rc;
    std::string text;
    Diags diags;
  };
  // The limit counts characters before quotes are doubled. ab'cde has 6: a size of 4 keeps ab'c,
  // written 'ab''c', while a size of 6 takes the whole text although the literal holds 7
  // characters between its quotes. After a refusal the marker is gone but nothing stands in its
  // place.
  const Case cases[] = {
      {false, 4, 1, "a = ;", {{32, 0}}},
      {true, 4, 0, "a = 'ab''c';", {{4, 0}}},
      {false, 6, 0, "a = 'ab''cde';", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.odbc2);
    odbc2(c.odbc2);
    statementText("a = ?;");
    bind(1, SQL_C_CHAR, SQL_VARCHAR, c.size);
    EXPECT_EQ(bindText(1, "ab'cde", SQL_NTS), c.rc);
    EXPECT_EQ(built(), c.text);
    EXPECT_EQ(diags(), c.diags);
  }
  statementText("a = ?;");
  bind(1, SQL_C_CHAR, SQL_VARCHAR, 4);
  // Set directly in the IPD record after binding. The last case left ODBC 3 rules in force, under
  // which 6 characters against a size of 4 would be refused.
  BaseTestAccess::ipd(stmt)->getRecord(1)->length = -1;
  EXPECT_EQ(bindText(1, "ab'cde", SQL_NTS), 0);
  EXPECT_EQ(built(), "a = 'ab''cde';");
}

// A data source that has no literal of the type refuses it: its diagnostic
// stands, the call fails and no value is written.
TEST_F(TextualBindTest, RefusedNativeLiteralWritesNothing) {
  SQL_DATE_STRUCT date = {2024, 1, 2};
  conn->nativeEscapeFails = true;
  statementText("a = ? AND b = ?");
  bind(1, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10);
  bind(2, SQL_C_CHAR, SQL_VARCHAR, 10);
  EXPECT_EQ(bindText(1, &date, sizeof date), 1);
  EXPECT_EQ(diags(), (Diags{{60, 0}}));
  // The failed marker has been consumed, so parameter 2 can still follow.
  EXPECT_EQ(built(), "a =  AND b = ?");
  EXPECT_EQ(bindText(2, "x", 1), 0);
  EXPECT_EQ(built(), "a =  AND b = 'x'");
}

// Markers are taken in order; a "?" inside a quoted literal is no marker
// and stays, and parameter 1 starts the text anew.
TEST_F(TextualBindTest, MarkersInOrderAndQuotedMarkersStay) {
  const SQLINTEGER one = 1;
  statementText("INSERT INTO t VALUES (?, '?', \"?\", ?) -- end");
  ASSERT_EQ(BaseTestAccess::numParams(stmt), 2);
  bind(1, SQL_C_LONG, SQL_INTEGER, 0);
  bind(2, SQL_C_CHAR, SQL_VARCHAR, 10);
  EXPECT_EQ(bindText(1, &one, sizeof one), 0);
  EXPECT_EQ(built(), "INSERT INTO t VALUES ( 1 , '?', \"?\", ?) -- end");
  // The "?" in the value is not taken for a marker, since the text already written is not scanned
  // again.
  EXPECT_EQ(bindText(2, "a?b", SQL_NTS), 0);
  EXPECT_EQ(built(), "INSERT INTO t VALUES ( 1 , '?', \"?\", 'a?b') -- end");
  // Once past a marker the text cannot go back to it.
  EXPECT_EQ(bindText(2, "c", SQL_NTS), 1);
  EXPECT_EQ(diags(), (Diags{{67, 0}}));
  EXPECT_EQ(bindText(3, "c", SQL_NTS), 1);
  EXPECT_EQ(diags(), (Diags{{19, 0}}));
  EXPECT_EQ(bindText(1, nullptr, SQL_NULL_DATA), 0);
  EXPECT_EQ(built(), "INSERT INTO t VALUES (NULL, '?', \"?\", ?) -- end");
  // A long text moves the unread rest up without losing it.
  const std::string longText(2000, 'x');
  bind(2, SQL_C_CHAR, SQL_LONGVARCHAR, 4000);
  EXPECT_EQ(bindText(2, longText.c_str(), SQL_NTS), 0);
  EXPECT_EQ(built(), "INSERT INTO t VALUES (NULL, '?', \"?\", '" + longText + "') -- end");
  // A reset drops the cursor.
  ASSERT_EQ(BaseTestAccess::textualReplacer(stmt) != nullptr, true);
  // Without the cursor the text has to be started by parameter 1, so parameter 2 gets error 67.
  ASSERT_EQ(stmt->resetToPrepared(), 0);
  EXPECT_EQ(BaseTestAccess::textualReplacer(stmt), nullptr);
  EXPECT_EQ(bindText(2, "c", SQL_NTS), 1);
  EXPECT_EQ(diags(), (Diags{{67, 0}}));
}

// Without a rewritten statement's text there is nothing to write into.
TEST_F(TextualBindTest, NeedsTheStatementsText) {
  EXPECT_EQ(bindText(1, "x", 1), 1);
  EXPECT_EQ(diags(), (Diags{{67, 0}}));
  EXPECT_EQ(BaseTestAccess::textualReplacer(stmt), nullptr);
}

// A rewritten positioned statement: the key parameters behind the markers
// come from the current-of-cursor records, and a removed return value
// shifts the records but not the markers.
TEST_F(TextualBindTest, KeyParametersAndRemovedReturnValue) {
  TestStatement *cursor = newStatement();
  cursor->result = {
      {"id", SQL_INTEGER, 4, 10, 0, BASE_REC_KEY, ""},
      {"n", SQL_VARCHAR, 20, 20, 0, BASE_REC_KEY, ""},
  };
  uint16_t columns = 0;
  ASSERT_EQ(cursor->getNumResultCols(&columns), 0);
  // SQL_PRED_CHAR says the column can be searched with LIKE alone, which is why its key condition
  // reads n LIKE and not n =.
  static_cast<BaseIRDRecord *>(BaseTestAccess::ird(cursor)->getRecord(2))->searchable =
      SQL_PRED_CHAR;
  ASSERT_EQ(cursor->SQLSetCursorName((SQLCHAR *)"C1", SQL_NTS), SQL_SUCCESS);
  BaseTestAccess::stmtFlags(cursor) |= BASE_SF_FOR_UPDATE;
  BaseTestAccess::state(cursor) = BASE_STMT_CURSOR_OPEN;
  BaseTestAccess::rowsetStart(cursor) = 1;
  // In ODBC a blank means identifiers are not quoted, so id and n appear bare in the rewritten
  // text.
  conn->answerText(SQL_IDENTIFIER_QUOTE_CHAR, " ");
  conn->answer(SQL_TXN_CAPABLE, SQL_TC_ALL);
  const SQLINTEGER value = 9, key = 7;
  ASSERT_EQ(stmt->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0,
                                   (SQLPOINTER)&value, 0, nullptr),
            SQL_SUCCESS);
  // Preparing replaces WHERE CURRENT OF with one condition per key column. Marker 1 belongs to the
  // statement and markers 2 and 3 to the two key columns, whose types come from the cofcDesc
  // records.
  ASSERT_EQ(stmt->SQLPrepare((SQLCHAR *)"UPDATE t SET a = ? WHERE CURRENT OF C1", SQL_NTS),
            SQL_SUCCESS);
  ASSERT_NE(BaseTestAccess::sqlCopy(stmt), nullptr);
  ASSERT_EQ(BaseTestAccess::cofcDesc(stmt)->getCount(), 2);
  EXPECT_EQ(bindText(1, &value, sizeof value), 0);
  EXPECT_EQ(bindText(2, &key, sizeof key), 0);
  EXPECT_EQ(bindText(3, "a'b", SQL_NTS), 0);
  EXPECT_EQ(built(), "UPDATE t SET a =  9  WHERE (id =      7 ) AND (n LIKE  'a''b')");

  // With the return value removed, driver parameter 1 is record 2 of the
  // IPD and still the text's first marker.
  BaseTestAccess::bindFlags(stmt) |= BASE_BIND_RETURN_VALUE_REMOVED;
  // numParams still counts the removed return value, so one marker is left for the statement and
  // driver parameter 2 is already the first key. Record 2 is a VARCHAR, which is why the first
  // marker now gets 'z' in quotes. Parameter 0 stays out of range.
  BaseTestAccess::numParams(stmt) = 2;
  bind(2, SQL_C_CHAR, SQL_VARCHAR, 5);
  EXPECT_EQ(bindText(1, "z", SQL_NTS), 0);
  EXPECT_EQ(bindText(2, &key, sizeof key), 0);
  EXPECT_EQ(built(), "UPDATE t SET a = 'z' WHERE (id =      7 ) AND (n LIKE  ?)");
  EXPECT_EQ(bindText(0, "z", SQL_NTS), 1);
  EXPECT_EQ(diags(), (Diags{{19, 0}}));
}

TEST(FloatTextExponent, LongPlainTextsOnly) {
  // Nine characters need no exponent, ten do. An upper-case E counts as an existing exponent and a
  // lower-case one does not, so the last text is reported as needing one.
  EXPECT_FALSE(baseFloatTextNeedsExponent("123456789", 9));
  EXPECT_TRUE(baseFloatTextNeedsExponent("1234567890", 10));
  EXPECT_FALSE(baseFloatTextNeedsExponent("1.23456E+20", 11));
  EXPECT_TRUE(baseFloatTextNeedsExponent("1.23456e+20", 11));
}

}  // namespace
