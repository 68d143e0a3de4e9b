// The catalog functions through the test driver: the driver's rows come
// from scripted results, the application reads them with SQLFetch and
// SQLGetData.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ramalloc.h"
#include "odbc/statement/basecattables.h"
#include "odbc/statement/basecattypes.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/testresult.h"

using odbc_test::StmtTest;
using odbc_test::TestResult;
using odbc_test::TestValue;

namespace {

// Marks SQL_NULL_DATA in the expected rows, so that a NULL column and an empty text are told
// apart.
const char kNull[] = "<null>";

TestValue T(const std::string &s) { return TestValue::text(s); }
TestValue I(int32_t v) { return TestValue::integer(v); }
TestValue N() { return TestValue::nullValue(); }

// The ODBC functions take a non-const SQLCHAR pointer, hence the cast. A null pointer passes
// through as null, which the tables tests use for arguments left out.
SQLCHAR *U(const char *s) { return (SQLCHAR *)s; }

// Fixture for the catalog functions. A test scripts the rows of a driver hook with serve(), makes
// the ODBC call on stmt, and reads the answer back with fetchAll(), text() and column(). Column
// numbers are the 1-based ones of ODBC throughout these helpers, while rows count from 0.
class CatalogTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    conn->setInfo(SQL_IDENTIFIER_CASE, SQL_IC_UPPER, BASE_INFO_INT16);
    conn->setInfoText(SQL_IDENTIFIER_QUOTE_CHAR, "\"");
    conn->setInfoText(SQL_SEARCH_PATTERN_ESCAPE, "\\");
    // 128 leaves room for the names used in the tests; a test that wants a length error or a
    // source without catalogs or schemas lowers a single limit itself.
    for (uint16_t t : {SQL_MAX_CATALOG_NAME_LEN, SQL_MAX_SCHEMA_NAME_LEN, SQL_MAX_TABLE_NAME_LEN,
                       SQL_MAX_PROCEDURE_NAME_LEN, SQL_MAX_COLUMN_NAME_LEN})
      conn->setInfo(t, 128, BASE_INFO_INT16);
    conn->setInfo(SQL_NULL_COLLATION, SQL_NC_HIGH, BASE_INFO_INT16);
    // With 1 the columns come from the executeColumns hook.
    // ColumnsSecondRoadDescribesEachTableFound sets 0 and gets them from described queries
    // instead.
    BaseTestAccess::driverDoesColumns(conn) = 1;
  }

  // Sets the rows that the named hook hands out from now on. A second call for the same hook
  // replaces the first result in catalogRows, but the earlier object stays alive in results_, so a
  // pointer still held to it remains valid.
  void serve(const char *hook, std::vector<std::vector<TestValue>> rows) {
    results_.emplace_back(new TestResult());
    results_.back()->rows = std::move(rows);
    stmt->catalogRows[hook] = results_.back().get();
  }

  // Every row of the open result, each column read as text (kNull for NULL).
  std::vector<std::vector<std::string>> fetchAll(int16_t cType = SQL_C_CHAR) {
    std::vector<std::vector<std::string>> out;
    SQLSMALLINT columns = 0;
    EXPECT_EQ(stmt->SQLNumResultCols(&columns), SQL_SUCCESS);
    // Goes on only with a plain SQL_SUCCESS: a row that comes with a warning or an error ends the
    // loop and shows up as a wrong row count in the caller.
    while (stmt->SQLFetch() == SQL_SUCCESS) {
      std::vector<std::string> row;
      for (SQLUSMALLINT c = 1; c <= columns; c++) row.push_back(text(c, cType));
      out.push_back(row);
    }
    return out;
  }

  std::string text(SQLUSMALLINT column, int16_t cType = SQL_C_CHAR) {
    char buffer[512] = {};
    SQLLEN indicator = 0;
    SQLRETURN rc = stmt->SQLGetData(column, cType, buffer, sizeof buffer, &indicator);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "column " << column;
    // Has to come before the wide branch: SQL_NULL_DATA is -1, and -1 / 2 gives 0 characters, so a
    // NULL would come back as an empty text.
    if (indicator == SQL_NULL_DATA) return kNull;
    if (cType == SQL_C_WCHAR) {
      std::string narrow;
      // The indicator counts bytes and a SQLWCHAR has two, hence the halved limit. The cast keeps
      // the low part of each character, which is enough for the ASCII texts read this way.
      for (SQLLEN i = 0; i < indicator / 2; i++) narrow += (char)((SQLWCHAR *)buffer)[i];
      return narrow;
    }
    return buffer;
  }

  // Picks one column out of fetched rows; c counts from 1 as in the ODBC calls, so c = 7 reads
  // r[6]. No rows give an empty list.
  std::vector<std::string> column(const std::vector<std::vector<std::string>> &rows, size_t c) {
    std::vector<std::string> out;
    for (const auto &r : rows) out.push_back(r[c - 1]);
    return out;
  }

  // verifyInputLength inside a statement call, so its diagnostics stay.
  int verifyInCall(const char *text, uint16_t infoType, char **plain, char **pattern) {
    // Starts at -1, a value the tests do not expect, so a call whose body was not run is noticed.
    // The body returns SQL_SUCCESS in either case because the result under test travels through
    // rc.
    int rc = -1;
    stmt->run(SQL_API_SQLCOLUMNS, [&] {
      rc = stmt->verifyInputLength(text, SQL_NTS, infoType, plain, pattern);
      return SQL_SUCCESS;
    });
    return rc;
  }

  // Owns the served results until the fixture goes; catalogRows has only plain pointers. Holding
  // them by unique_ptr keeps those pointers valid when the vector grows.
  std::vector<std::unique_ptr<TestResult>> results_;
};

// ---------------------------------------------------------------- the frame

TEST_F(CatalogTest, ForeignKeysKeepsServerOrderAndReadsRulesByOdbcVersion) {
  // Rows: KEY_SEQ, UPDATE_RULE, DELETE_RULE, DEFERRABILITY as the server sends them.
  auto row = [](const char *fk, TestValue seq, TestValue upd, TestValue del, TestValue def) {
    // Fourteen columns in result order: the foreign table is the 7th, the key sequence the 9th,
    // the update and delete rules the 10th and 11th, the deferrability the 14th.
    return std::vector<TestValue>{T("C"),   N(), T("PK"), T("ID"), T("C"), N(), T(fk),
                                  T("PID"), seq, upd,     del,     T("F"), N(), def};
  };
  for (bool odbc2 : {false, true}) {
    SCOPED_TRACE(odbc2 ? "ODBC 2" : "ODBC 3");
    env->flags = odbc2 ? (env->flags | BASE_ENV_ODBC2) : (env->flags & ~BASE_ENV_ODBC2);
    // The rows arrive as Z, A, M with the sequences 2, 1, 3. Sorting by name would give A, M, Z
    // and sorting by sequence A, Z, M, so the check on column 7 catches either.
    serve("executeForeign", {row("Z", I(2), I(1), I(1), I(7)), row("A", I(1), I(1), I(3), N()),
                             row("M", I(3), N(), N(), N())});
    ASSERT_EQ(stmt->SQLForeignKeys(U("C"), SQL_NTS, nullptr, 0, U("PK"), SQL_NTS, nullptr, 0,
                                   nullptr, 0, U("FK_T"), 4),
              SQL_SUCCESS);
    auto *h = static_cast<BaseForeignKeysInfo *>(stmt->holderAtHook);
    EXPECT_STREQ(h->pkCatalog, "C");
    EXPECT_EQ(h->pkSchema, nullptr);
    EXPECT_STREQ(h->pkTable, "PK");
    EXPECT_STREQ(h->fkTable, "FK_T");
    auto rows = fetchAll();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(column(rows, 7), (std::vector<std::string>{"Z", "A", "M"}));
    EXPECT_EQ(column(rows, 10), (std::vector<std::string>{"1", "1", kNull}));
    // The delete rules sent are 1 and 3. Both are read as "restrict": ODBC 3 gets 3 for both and
    // ODBC 2 gets 1 for both. The update rule 1 passes unchanged under either version, and NULL
    // stays NULL.
    const char *restrict = odbc2 ? "1" : "3";
    EXPECT_EQ(column(rows, 11), (std::vector<std::string>{restrict, restrict, kNull}));
    EXPECT_EQ(column(rows, 14), (std::vector<std::string>{"7", kNull, kNull}));
    EXPECT_EQ(column(rows, 0 + 2), (std::vector<std::string>{kNull, kNull, kNull}));
    EXPECT_EQ(stmt->SQLCloseCursor(), SQL_SUCCESS);
    // Closing the cursor also drops the request holder, which leaves the statement ready for the
    // next round.
    EXPECT_EQ(BaseTestAccess::catalogInfo(stmt), nullptr);
  }
}

TEST_F(CatalogTest, ResultColumnsAreDescribedFromTheColumnTables) {
  // One described column per entry: count is the number of columns in the whole result, column the
  // position that is described, and the rest is what SQLDescribeCol must report for it.
  struct Case {
    const char *hook;
    std::function<SQLRETURN()> call;
    SQLSMALLINT count;
    SQLUSMALLINT column;
    const char *name;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT nullable;
  };
  // SQLColumns stands here twice because two of its columns are looked at, the nullable 15th and
  // the 17th, which is reported as SQL_NO_NULLS.
  const Case cases[] = {
      {"executeTables",
       [&] { return stmt->SQLTables(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }, 5, 5,
       "REMARKS", SQL_VARCHAR, 254, SQL_NULLABLE},
      {"executeColumns",
       [&] { return stmt->SQLColumns(nullptr, 0, nullptr, 0, U("T"), SQL_NTS, nullptr, 0); }, 18,
       15, "DATETIME_CODE", SQL_SMALLINT, 5, SQL_NULLABLE},
      {"executeColumns",
       [&] { return stmt->SQLColumns(nullptr, 0, nullptr, 0, U("T"), SQL_NTS, nullptr, 0); }, 18,
       17, "ORDINAL_POSITION", SQL_INTEGER, 10, SQL_NO_NULLS},
      {"executeStatistics",
       [&] { return stmt->SQLStatistics(nullptr, 0, nullptr, 0, U("T"), SQL_NTS, 1, 0); }, 13, 10,
       "ASC_OR_DESC", SQL_CHAR, 1, SQL_NULLABLE},
      {"executeProcCols",
       [&] { return stmt->SQLProcedureColumns(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
       19, 18, "ORDINAL_POSITION", SQL_SMALLINT, 5, SQL_NO_NULLS},
      {"executeTablePriv",
       [&] { return stmt->SQLTablePrivileges(nullptr, 0, nullptr, 0, nullptr, 0); }, 7, 7,
       "IS_GRANTABLE", SQL_VARCHAR, 3, SQL_NULLABLE},
      {"executeColPriv",
       [&] {
         return stmt->SQLColumnPrivileges(nullptr, 0, nullptr, 0, U("T"), SQL_NTS, nullptr, 0);
       },
       8, 6, "GRANTEE", SQL_VARCHAR, 128, SQL_NO_NULLS},
      {"executeProcedures", [&] { return stmt->SQLProcedures(nullptr, 0, nullptr, 0, nullptr, 0); },
       8, 4, "NUM_INPUT_PARAMS", SQL_INTEGER, 10, SQL_NULLABLE},
      {"executePrimary",
       [&] { return stmt->SQLPrimaryKeys(nullptr, 0, nullptr, 0, U("T"), SQL_NTS); }, 6, 5,
       "KEY_SEQ", SQL_SMALLINT, 5, SQL_NO_NULLS},
      {"executeSpecial",
       [&] { return stmt->SQLSpecialColumns(1, nullptr, 0, nullptr, 0, U("T"), SQL_NTS, 0, 1); }, 8,
       1, "SCOPE", SQL_SMALLINT, 5, SQL_NULLABLE},
      {"getTypeInfo", [&] { return stmt->SQLGetTypeInfo(SQL_CHAR); }, 19, 12, "AUTO_UNIQUE",
       SQL_SMALLINT, 5, SQL_NULLABLE},
      {"executeForeign",
       [&] {
         return stmt->SQLForeignKeys(nullptr, 0, nullptr, 0, U("T"), SQL_NTS, nullptr, 0, nullptr,
                                     0, nullptr, 0);
       },
       14, 14, "DEFERRABILITY", SQL_SMALLINT, 5, SQL_NULLABLE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.hook) + " " + c.name);
    // An empty result is served on purpose: names, types and sizes have to be right without a
    // single row to take them from.
    serve(c.hook, {});
    ASSERT_EQ(c.call(), SQL_SUCCESS);
    SQLSMALLINT count = 0, type = 0, digits = 0, nullable = 0, nameLength = 0;
    SQLULEN size = 0;
    char name[64] = {};
    EXPECT_EQ(stmt->SQLNumResultCols(&count), SQL_SUCCESS);
    EXPECT_EQ(count, c.count);
    ASSERT_EQ(stmt->SQLDescribeCol(c.column, (SQLCHAR *)name, sizeof name, &nameLength, &type,
                                   &size, &digits, &nullable),
              SQL_SUCCESS);
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(nullable, c.nullable);
    EXPECT_EQ(stmt->SQLFetch(), SQL_NO_DATA);
    // Needed before the next entry, since a catalog call on a statement with an open cursor is
    // refused with 24000.
    EXPECT_EQ(stmt->SQLCloseCursor(), SQL_SUCCESS);
  }
}

TEST_F(CatalogTest, ArgumentAndStateErrorsResetTheStatement) {
  // hookCalls is how many driver hooks may run before the error. It is 0 in each entry, so the
  // arguments must be refused before the driver is asked.
  struct Case {
    const char *what;
    std::function<SQLRETURN()> call;
    const char *state;
    size_t hookCalls;
  };
  const Case cases[] = {
      {"primary keys without table",
       [&] { return stmt->SQLPrimaryKeys(U("C"), SQL_NTS, nullptr, 0, nullptr, 0); }, "HY009", 0},
      {"column privileges without table",
       [&] { return stmt->SQLColumnPrivileges(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
       "HY009", 0},
      {"statistics without table",
       [&] { return stmt->SQLStatistics(nullptr, 0, nullptr, 0, nullptr, 0, 0, 0); }, "HY009", 0},
      {"special columns without table",
       [&] { return stmt->SQLSpecialColumns(1, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1); },
       "HY009", 0},
      {"table name too long",
       [&] {
         return stmt->SQLColumns(nullptr, 0, nullptr, 0, U("ABCDEFGHIJ"), SQL_NTS, nullptr, 0);
       },
       "HY090", 0},
      {"catalogs against a source without catalogs",
       [&] { return stmt->SQLTables(U("%"), SQL_NTS, U(""), 0, U(""), 0, nullptr, 0); }, "HYC00",
       0},
  };
  // With a maximum of 8 the ten characters of ABCDEFGHIJ are too long. A catalog maximum of 0 says
  // that the source has no catalogs, which turns the listing request "%" into HYC00. The first
  // entry passes the catalog "C" under that same setting, yet its only record is the HY009 for the
  // absent table.
  conn->setInfo(SQL_MAX_TABLE_NAME_LEN, 8, BASE_INFO_INT16);
  conn->setInfo(SQL_MAX_CATALOG_NAME_LEN, 0, BASE_INFO_INT16);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto hookCalls = [&] {
      // rfind with position 0 is a test for the prefix "execute". The call log grows over the
      // entries, so the difference to the count taken before is compared, not the total.
      return std::count_if(stmt->calls.begin(), stmt->calls.end(), [](const std::string &c) {
        return c.rfind("execute", 0) == 0 || c == "getTypeInfo";
      });
    };
    auto before = hookCalls();
    EXPECT_EQ(c.call(), SQL_ERROR);
    EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), std::vector<std::string>{c.state});
    EXPECT_EQ((size_t)(hookCalls() - before), c.hookCalls);
    EXPECT_EQ(BaseTestAccess::catalogInfo(stmt), nullptr);
    // A refused call puts the statement back to where it was allocated, so the next entry can run
    // without closing a cursor.
    EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_ALLOCATED);
    EXPECT_EQ(BaseTestAccess::kind(stmt), BASE_KIND_NONE);
  }
  // The table-length message names the table and the maximum.
  conn->setInfo(SQL_MAX_TABLE_NAME_LEN, 8, BASE_INFO_INT16);
  EXPECT_EQ(stmt->SQLColumns(nullptr, 0, nullptr, 0, U("ABCDEFGHIJ"), SQL_NTS, nullptr, 0),
            SQL_ERROR);
  // The state HY090 alone does not tell which name was too long, so the numbers of the record are
  // compared here.
  EXPECT_EQ(
      diagNumbers(BaseTestAccess::errorList(stmt)),
      (std::vector<std::pair<int, int>>{{BASE_ERR_BAD_LENGTH, BASE_MSG_TABLE_NAME_TOO_LONG}}));
}

TEST_F(CatalogTest, ASecondCatalogCallNeedsTheCursorClosed) {
  serve("executePrimary", {{T("C"), N(), T("T"), T("A"), I(1), N()}});
  ASSERT_EQ(stmt->SQLPrimaryKeys(nullptr, 0, nullptr, 0, U("T"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLPrimaryKeys(nullptr, 0, nullptr, 0, U("T"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), std::vector<std::string>{"24000"});
  // The refused call must not touch the open result: its holder is still there and its one row can
  // still be fetched.
  ASSERT_NE(BaseTestAccess::catalogInfo(stmt), nullptr);
  EXPECT_EQ(fetchAll().size(), 1u);
  EXPECT_EQ(stmt->SQLCloseCursor(), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::catalogInfo(stmt), nullptr);
  // With the cursor closed the same request works again, and the hook hands out the rows served at
  // the start of the test.
  EXPECT_EQ(stmt->SQLPrimaryKeys(nullptr, 0, nullptr, 0, U("T"), SQL_NTS), SQL_SUCCESS);
}

TEST_F(CatalogTest, LongTextsAreCutTo254BytesWithAWarning) {
  std::string remarks(300, 'r');
  serve("executeTables", {{T("C"), T("S"), T("T"), T("TABLE"), T(remarks)}});
  // The warning belongs to SQLTables itself, so the text is cut while the call collects its rows.
  // The fetches afterwards are plain successes, which fetchAll() needs. Of the 300 characters 254
  // remain, the size that SQLDescribeCol reports for REMARKS.
  EXPECT_EQ(stmt->SQLTables(nullptr, 0, nullptr, 0, U("T"), SQL_NTS, nullptr, 0),
            SQL_SUCCESS_WITH_INFO);
  auto rows = fetchAll();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][4], std::string(254, 'r'));
}

TEST_F(CatalogTest, ColumnsReadAsWideTextAndDefaultTypes) {
  serve("executePrimary", {{N(), T("S"), T("T"), T("A"), I(2), T("PK")}});
  ASSERT_EQ(stmt->SQLPrimaryKeys(nullptr, 0, nullptr, 0, U("T"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  std::vector<std::string> wide;
  // Column 5, the key sequence, is left out here and read below as SQL_C_DEFAULT, which for a
  // SMALLINT column fills a two-byte integer. It is thus read after column 6, so the columns of a
  // row need not be taken in rising order.
  for (SQLUSMALLINT c : {1, 2, 3, 4, 6}) wide.push_back(text(c, SQL_C_WCHAR));
  EXPECT_EQ(wide, (std::vector<std::string>{kNull, "S", "T", "A", "PK"}));
  SQLSMALLINT seq = 0;
  SQLLEN indicator = 0;
  EXPECT_EQ(stmt->SQLGetData(5, SQL_C_DEFAULT, &seq, sizeof seq, &indicator), SQL_SUCCESS);
  EXPECT_EQ(seq, 2);
}

// ---------------------------------------------------------------- verifyInputLength

TEST_F(CatalogTest, VerifyInputLengthNormalisesNames) {
  // Input settings and the two results of one call. With pattern false the call gets a null
  // pointer for the pattern form, and escaped is not looked at.
  struct Case {
    const char *text;
    int32_t length;
    bool metadataId;
    bool pattern;
    intptr_t identifierCase;
    uint32_t workArounds;
    const char *plain;    // nullptr: stays null
    const char *escaped;  // the pattern form
  };
  const Case cases[] = {
      {"my_t%", SQL_NTS, false, true, SQL_IC_UPPER, 0, "my_t%", "my_t%"},
      {"%", SQL_NTS, false, true, SQL_IC_UPPER, 0, nullptr, nullptr},
      {"%", SQL_NTS, false, false, SQL_IC_UPPER, 0, "%", nullptr},
      {"a\\_b\\%c\\\\d\\x", SQL_NTS, false, true, SQL_IC_UPPER, 0, "a_b%c\\dx", "a\\_b\\%c\\\\dx"},
      {"a\\_b", SQL_NTS, false, false, SQL_IC_UPPER, 0, "a\\_b", nullptr},
      {"  my_tab  ", SQL_NTS, true, true, SQL_IC_UPPER, 0, "MY_TAB", "MY\\_TAB"},
      {"\"My\"\"Tab\"", SQL_NTS, true, true, SQL_IC_UPPER, 0, "My\"Tab", "My\"Tab"},
      {"\"My\"", SQL_NTS, false, false, SQL_IC_UPPER, 0, "My", nullptr},
      {"MixEd", SQL_NTS, true, false, SQL_IC_SENSITIVE, 0, "MixEd", nullptr},
      {"abcdef", 3, false, true, SQL_IC_UPPER, 0, "abc", "abc"},
      {"mixed", SQL_NTS, false, true, SQL_IC_UPPER, BASE_CAT_WA_UPPER_ARGUMENTS, "MIXED", "MIXED"},
      {"\"mixed\"", SQL_NTS, false, true, SQL_IC_UPPER, BASE_CAT_WA_UPPER_ARGUMENTS, "mixed",
       "mixed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.metadataId ? " metadata" : ""));
    conn->setInfo(SQL_IDENTIFIER_CASE, c.identifierCase, BASE_INFO_INT16);
    BaseTestAccess::workArounds(conn) = c.workArounds;
    // Set or cleared for each entry, because the statement is shared and the flag of the entry
    // before would otherwise still count. The same goes for the identifier case and the
    // work-arounds.
    BaseTestAccess::options(stmt).flags =
        c.metadataId ? (BaseTestAccess::options(stmt).flags | BASE_STMT_METADATA_ID)
                     : (BaseTestAccess::options(stmt).flags & ~BASE_STMT_METADATA_ID);
    // Preset to a pointer that is not null, so an expected null must have been written by the
    // call.
    char *plain = (char *)1, *pattern = (char *)1;
    ASSERT_EQ(stmt->verifyInputLength(c.text, c.length, SQL_MAX_TABLE_NAME_LEN, &plain,
                                      c.pattern ? &pattern : nullptr),
              0);
    if (c.plain == nullptr)
      EXPECT_EQ(plain, nullptr);
    else
      EXPECT_STREQ(plain, c.plain);
    if (c.pattern) {
      if (c.escaped == nullptr)
        EXPECT_EQ(pattern, nullptr);
      else
        EXPECT_STREQ(pattern, c.escaped);
      ramFree(pattern);
    }
    ramFree(plain);
  }
}

TEST_F(CatalogTest, VerifyInputLengthRefusesNullAndLongNames) {
  char *plain = nullptr, *pattern = nullptr;
  BaseTestAccess::options(stmt).flags |= BASE_STMT_METADATA_ID;
  // Under the metadata flag a name may not be null, so HY009 is recorded. The calls expected to
  // fail go through verifyInCall(), because their records are read afterwards.
  EXPECT_EQ(verifyInCall(nullptr, SQL_MAX_SCHEMA_NAME_LEN, &plain, &pattern), 1);
  EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), std::vector<std::string>{"HY009"});
  // A maximum of 0 stands for a source without schemas. Then even a null name is accepted under
  // the metadata flag and simply stays null.
  conn->setInfo(SQL_MAX_SCHEMA_NAME_LEN, 0, BASE_INFO_INT16);
  EXPECT_EQ(stmt->verifyInputLength(nullptr, 0, SQL_MAX_SCHEMA_NAME_LEN, &plain, &pattern), 0);
  EXPECT_EQ(plain, nullptr);
  BaseTestAccess::options(stmt).flags &= ~BASE_STMT_METADATA_ID;
  // Characters are counted, not bytes: four characters, eight bytes.
  conn->setInfo(SQL_MAX_COLUMN_NAME_LEN, 4, BASE_INFO_INT16);
  // The code page of the statement decides how the bytes are counted. As UTF-8 the eight bytes
  // below make four characters, just within the maximum of 4; counted as bytes they would be
  // refused.
  BaseTestAccess::textCodePage(stmt) = voCPUTF8;
  EXPECT_EQ(stmt->verifyInputLength("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f", SQL_NTS,
                                    SQL_MAX_COLUMN_NAME_LEN, &plain, nullptr),
            0);
  ramFree(plain);
  // Five characters exceed the maximum of 4. plain still holds the pointer freed above, so the
  // null checked next shows that a refused name clears the output and leaves nothing to free.
  EXPECT_EQ(verifyInCall("abcde", SQL_MAX_COLUMN_NAME_LEN, &plain, nullptr), 1);
  EXPECT_EQ(plain, nullptr);
  EXPECT_EQ(
      diagNumbers(BaseTestAccess::errorList(stmt)),
      (std::vector<std::pair<int, int>>{{BASE_ERR_BAD_LENGTH, BASE_MSG_COLUMN_NAME_TOO_LONG}}));
}

// ---------------------------------------------------------------- SQLTables

TEST_F(CatalogTest, TablesRecognisesTheListingRequests) {
  // mode is the kind of request that SQLTables must recognise from the arguments, and firstRow
  // what is left of the driver's row for that kind.
  struct Case {
    const char *what;
    const char *catalog;
    const char *schema;
    const char *table;
    const char *types;
    uint32_t mode;
    std::vector<std::string> firstRow;  // what reaches the application
  };
  // The same full row is served to each request. In a listing only the column asked for survives:
  // "%" as catalog turns C, S, T, VIEW, R into C and four NULLs.
  const std::vector<TestValue> driverRow = {T("C"), T("S"), T("T"), T("VIEW"), T("R")};
  // A listing needs empty texts in the other names. A null catalog is not an empty one, so "%" as
  // schema beside it stays an ordinary search and the row comes through whole.
  const Case cases[] = {
      {"catalogs", "%", "", "", nullptr, BASE_TABLES_CATALOGS, {"C", kNull, kNull, kNull, kNull}},
      {"schemas", "", "%", "", nullptr, BASE_TABLES_SCHEMAS, {kNull, "S", kNull, kNull, kNull}},
      {"types", "", "", "", "%", BASE_TABLES_TYPES, {kNull, kNull, kNull, "VIEW", kNull}},
      {"null catalog",
       nullptr,
       "%",
       "",
       nullptr,
       BASE_TABLES_ORDINARY,
       {"C", "S", "T", "VIEW", "R"}},
      {"ordinary", "C", "S%", "T", "'VIEW'", BASE_TABLES_ORDINARY, {"C", "S", "T", "VIEW", "R"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    serve("executeTables", {driverRow});
    ASSERT_EQ(stmt->SQLTables(U(c.catalog), SQL_NTS, U(c.schema), SQL_NTS, U(c.table), SQL_NTS,
                              U(c.types), SQL_NTS),
              SQL_SUCCESS);
    // holderAtHook is the holder as the driver hook saw it, so the mode has to be settled before
    // the driver is called.
    EXPECT_EQ(static_cast<BaseTablesInfo *>(stmt->holderAtHook)->mode, c.mode);
    // The hook gets the type list as the application wrote it, quotes included; a list left out is
    // logged as <null>.
    EXPECT_EQ(stmt->typeLists.back(), c.types != nullptr ? c.types : kNull);
    auto rows = fetchAll();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], c.firstRow);
    stmt->SQLCloseCursor();
  }
}

TEST_F(CatalogTest, TableTypeListsBecomeTypeBits) {
  // A type list as the application may write it, with the set of type bits that must come out of
  // it.
  struct Case {
    const char *list;
    uint8_t bits;
  };
  // No list or an empty one selects all types, while a list of unknown names selects none. Quotes,
  // upper or lower case and a blank after the comma make no difference, but a name must match as a
  // whole: TABLES is not TABLE, and SYSTEM_TABLE with an underscore adds no bit.
  const Case cases[] = {
      {nullptr, BASE_TT_ALL},
      {"", BASE_TT_ALL},
      {"'VIEW','TABLE'", BASE_TT_VIEW | BASE_TT_TABLE},
      {"view, SYSTEM TABLE", BASE_TT_VIEW | BASE_TT_SYSTEM_TABLE},
      {"SYSTEM_TABLE,GLOBAL TEMPORARY", BASE_TT_GLOBAL_TEMPORARY},
      {"ALIAS,SYNONYM,LOCAL TEMPORARY,TABLES",
       BASE_TT_ALIAS | BASE_TT_SYNONYM | BASE_TT_LOCAL_TEMPORARY},
      {"UNKNOWN", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list != nullptr ? c.list : "null");
    EXPECT_EQ(baseTableTypeBits(c.list, SQL_NTS), c.bits);
  }
  // The request keeps the bits, and a table-type listing with bits set by
  // the driver answers from them without reading its rows.
  serve("executeTables", {});
  ASSERT_EQ(stmt->SQLTables(nullptr, 0, nullptr, 0, U("T"), SQL_NTS, U("view"), SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(static_cast<BaseTablesInfo *>(stmt->holderAtHook)->typeBits, BASE_TT_VIEW);
  EXPECT_EQ(stmt->typeLists.back(), "view");
  stmt->SQLCloseCursor();
  // Acts as a driver that reports its table types through the holder while executeTables runs. It
  // has to happen inside the hook, as the holder belongs to the request and is made by the call.
  stmt->during["executeTables"] = [&] {
    static_cast<BaseTablesInfo *>(BaseTestAccess::catalogInfo(stmt))->typeBits =
        BASE_TT_VIEW | BASE_TT_TABLE | BASE_TT_GLOBAL_TEMPORARY | BASE_TT_SYNONYM;
  };
  serve("executeTables", {{N(), N(), N(), T("IGNORED"), N()}});
  ASSERT_EQ(stmt->SQLTables(U(""), 0, U(""), 0, U(""), 0, U("%"), 1), SQL_SUCCESS);
  // The row with IGNORED does not appear. The names follow a fixed order of the library, not the
  // order in which the bits were joined above.
  EXPECT_EQ(column(fetchAll(), 4),
            (std::vector<std::string>{"TABLE", "SYNONYM", "VIEW", "GLOBAL_TEMPORARY"}));
}

// ---------------------------------------------------------------- SQLColumns

std::vector<TestValue> columnRow(const char *table, const char *name, TestValue type,
                                 TestValue ordinal, TestValue nullable = I(1),
                                 TestValue isNullable = N(), TestValue octets = N()) {
  // The 18 columns of SQLColumns in result order. Columns 14 and 15, the data type without its
  // subcode and the subcode, are left NULL for the library to work out; octet length, ordinal and
  // the yes/no text are NULL unless a test gives them.
  return {N(),   T("S"),   T(table), T(name), type, T("TYPE"), I(10),  I(10),   I(0),
          I(10), nullable, N(),      N(),     N(),  N(),       octets, ordinal, isNullable};
}

TEST_F(CatalogTest, ColumnsAreGroupedByTableAndSortedByOrdinal) {
  // Table B comes before A and its columns in the order 3, 1, 2. In A the column ax has no
  // ordinal, so it has to be placed and numbered by the library.
  serve("executeColumns",
        {columnRow("B", "b3", I(SQL_VARCHAR), I(3)), columnRow("B", "b1", I(SQL_INTEGER), I(1)),
         columnRow("B", "b2", I(SQL_TYPE_DATE), I(2), I(0)),
         columnRow("A", "a2", I(SQL_INTEGER), I(2)), columnRow("A", "a1", I(SQL_INTEGER), I(1)),
         columnRow("A", "ax", I(SQL_INTERVAL_DAY_TO_SECOND), N(), I(2), T("MAYBE"), I(44))});
  // The positioned fetches further down go backwards, which a forward-only cursor does not allow.
  BaseTestAccess::options(stmt).cursorType = SQL_CURSOR_STATIC;
  ASSERT_EQ(stmt->SQLColumns(nullptr, 0, nullptr, 0, U("%"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  auto rows = fetchAll();
  ASSERT_EQ(rows.size(), 6u);
  // Only the columns inside a table are sorted; the tables stay in the order in which the driver
  // sent them.
  EXPECT_EQ(column(rows, 3), (std::vector<std::string>{"B", "B", "B", "A", "A", "A"}));
  EXPECT_EQ(column(rows, 4), (std::vector<std::string>{"b1", "b2", "b3", "a1", "a2", "ax"}));
  // ax goes behind the columns that have an ordinal and gets the next number, 3.
  EXPECT_EQ(column(rows, 17), (std::vector<std::string>{"1", "2", "3", "1", "2", "3"}));
  // Dates and intervals are split into a general type and a subcode: SQL_TYPE_DATE (91) becomes 9
  // with 1 in column 15, and SQL_INTERVAL_DAY_TO_SECOND (110) becomes 10 with 10. Other types are
  // repeated as they are and have no subcode.
  EXPECT_EQ(column(rows, 14), (std::vector<std::string>{"4", "9", "12", "4", "4", "10"}));
  EXPECT_EQ(column(rows, 15), (std::vector<std::string>{kNull, "1", kNull, kNull, kNull, "10"}));
  // The octet length is filled in only for the character column b3, with its size of 10. Integers
  // and dates stay NULL, and the 44 sent for ax is kept.
  EXPECT_EQ(column(rows, 16), (std::vector<std::string>{kNull, kNull, "10", kNull, kNull, "44"}));
  // Worked out from the nullable number, 0 giving NO and 1 giving YES. A text sent by the driver
  // wins, as MAYBE does for ax.
  EXPECT_EQ(column(rows, 18),
            (std::vector<std::string>{"YES", "NO", "YES", "YES", "YES", "MAYBE"}));
  // Positioned fetches walk the tables again from the start.
  ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 5), SQL_SUCCESS);
  // Positions run over both tables: b1, b2 and b3 are rows 1 to 3, so row 5 is the second column
  // of A. With six rows in all, position 7 below finds nothing.
  EXPECT_EQ(text(4), "a2");
  ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS);
  EXPECT_EQ(text(4), "b2");
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 7), SQL_NO_DATA);
  // An ODBC 2 application sees the old date type.
  env->flags |= BASE_ENV_ODBC2;
  ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS);
  // The flag was set after SQLColumns had run, so the type is translated when the row is read: 91
  // is now given out as 9.
  EXPECT_EQ(text(5), "9");
}

TEST_F(CatalogTest, ColumnsSecondRoadDescribesEachTableFound) {
  BaseTestAccess::driverDoesColumns(conn) = 0;
  // Separator and location shape the table name in the queries: the catalog stands in front,
  // followed by a dot.
  conn->setInfoText(SQL_CATALOG_NAME_SEPARATOR, ".");
  conn->setInfo(SQL_CATALOG_LOCATION, SQL_CL_START, BASE_INFO_INT16);
  stmt->describeOnCompile = true;
  // What the driver describes for a compiled query. C1 has no base name and keeps its own; C2
  // carries BASE2, and that is the name SQLColumns must report.
  stmt->result = {{"C1", SQL_VARCHAR, 20, 20, 0, 0, ""}, {"C2", SQL_INTEGER, 4, 10, 0, 0, "BASE2"}};
  // The query on table BAD fails to compile. Such a table is left out of the result, and the
  // failure must not reach the application as a record.
  stmt->during["prepareCompile"] = [&] {
    if (stmt->compiledTexts.back().find("BAD") != std::string::npos)
      stmt->script("prepareCompile", {1});
  };
  // Only the schema needs quotes, because of the quote character inside it, which is doubled; CAT
  // and T1 go in as they are.
  const std::string first = "SELECT * FROM CAT.\"we\"\"ird\".T1";
  // The second time the first query's prepare suspends the call once.
  for (bool suspend : {false, true}) {
    SCOPED_TRACE(suspend ? "suspended" : "direct");
    BaseTestAccess::options(stmt).flags =
        suspend ? (BaseTestAccess::options(stmt).flags | BASE_STMT_ASYNC)
                : BaseTestAccess::options(stmt).flags;
    stmt->suspendCompileOnce = suspend;
    stmt->compiledTexts.clear();
    serve("executeColumns", {});
    // The second table has neither catalog nor schema, so its query names just BAD, without a
    // leading separator.
    serve("executeTables", {{T("CAT"), T("we\"ird"), T("T1"), T("TABLE"), N()},
                            {N(), N(), T("BAD"), T("TABLE"), N()}});
    // Kept as a lambda because a suspended ODBC call is resumed by making it again.
    auto call = [&] {
      return stmt->SQLColumns(nullptr, 0, U("%"), SQL_NTS, U("%"), SQL_NTS, nullptr, 0);
    };
    if (suspend) {
      ASSERT_EQ(call(), SQL_STILL_EXECUTING);
    }
    ASSERT_EQ(call(), SQL_SUCCESS);
    std::vector<std::string> texts = {first, "SELECT * FROM BAD"};
    // The suspended prepare is made again with the same text, so the first query is logged twice;
    // the table list is not started over.
    if (suspend) texts.insert(texts.begin(), first);
    EXPECT_EQ(stmt->compiledTexts, texts);
    EXPECT_EQ(BaseTestAccess::errorList(stmt).recordCount(), 0u);
    EXPECT_EQ(BaseTestAccess::kind(stmt), BASE_KIND_CATALOG);
    // The inner SELECTs run on the application's own statement. Afterwards it must look like a
    // catalog statement again, with no SQL text left over from them and a single holder.
    EXPECT_EQ(BaseTestAccess::sqlCopy(stmt), nullptr);
    ASSERT_NE(BaseTestAccess::catalogInfo(stmt), nullptr);
    EXPECT_EQ(BaseTestAccess::catalogInfo(stmt)->nextHolder, nullptr);
    auto rows = fetchAll();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(column(rows, 3), (std::vector<std::string>{"T1", "T1"}));
    EXPECT_EQ(column(rows, 4), (std::vector<std::string>{"C1", "BASE2"}));
    EXPECT_EQ(column(rows, 5), (std::vector<std::string>{"12", "4"}));
    // C1 is a VARCHAR of 20, so it has 20 octets; the integer column has none.
    EXPECT_EQ(column(rows, 16), (std::vector<std::string>{"20", kNull}));
    stmt->SQLCloseCursor();
  }
}

// ---------------------------------------------------------------- SQLGetTypeInfo

TEST_F(CatalogTest, GetTypeInfoFiltersTheTypeTable) {
  struct Entry {
    const char *name;
    int16_t type;
    const char *prefix;
    uint16_t flags;
    int16_t maxScale;
  };
  const Entry entries[] = {{"INT", SQL_INTEGER, nullptr, BASE_TYPE_UNSIGNED, 0},
                           {"TS", SQL_TYPE_TIMESTAMP, "{ts '", 0, 6},
                           {"VC", SQL_VARCHAR, "'", BASE_TYPE_CASE_SENSITIVE, 0},
                           {"TS2", SQL_TYPE_TIMESTAMP, "'", 0, 3}};
  // With a type table on the connection SQLGetTypeInfo answers from it. The driver's hook is not
  // called, which the count of 0 after the loop confirms.
  BaseTestAccess::typeTable(conn) = (BaseTypeInfo *)ramAllocZ(sizeof(BaseTypeInfo) * 4);
  BaseTestAccess::typeCount(conn) = 4;
  for (int i = 0; i < 4; i++) {
    BaseTypeInfo &e = BaseTestAccess::typeTable(conn)[i];
    e.typeName = ramAllocStr(entries[i].name);
    e.dataType = entries[i].type;
    e.literalPrefix = entries[i].prefix ? ramAllocStr(entries[i].prefix) : nullptr;
    e.flags = entries[i].flags;
    e.maximumScale = entries[i].maxScale;
    e.columnSize = 10;
  }
  // The lists hold one value per expected row, column by column, for columns 1, 2, 4, 10, 14 and
  // 15 of the result.
  struct Case {
    bool odbc2;
    int16_t asked;
    uint32_t wa2;
    std::vector<std::string> names, types, prefixes, unsignedAttr, minScale, maxScale;
  };
  // Asking for all types in ODBC 3 gives the four entries in table order. Only INT has the
  // unsigned flag and shows 1, and VC has no scales. In ODBC 2, SQL_TIMESTAMP (11) finds both
  // entries of type 93 and reports them as 11. The work-around there shortens the prefix {ts ' to
  // the brace alone and leaves the plain quote as it is.
  const Case cases[] = {
      {false,
       SQL_ALL_TYPES,
       0,
       {"INT", "TS", "VC", "TS2"},
       {"4", "93", "12", "93"},
       {kNull, "{ts '", "'", "'"},
       {"1", kNull, kNull, kNull},
       {"0", "0", kNull, "0"},
       {"0", "6", kNull, "3"}},
      {true,
       SQL_TIMESTAMP,
       BASE_CAT_WA2_BRACE_LITERALS,
       {"TS", "TS2"},
       {"11", "11"},
       {"{", "'"},
       {kNull, kNull},
       {"0", "0"},
       {"6", "3"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asked);
    env->flags = c.odbc2 ? (env->flags | BASE_ENV_ODBC2) : (env->flags & ~BASE_ENV_ODBC2);
    BaseTestAccess::workArounds2(conn) = c.wa2;
    ASSERT_EQ(stmt->SQLGetTypeInfo(c.asked), SQL_SUCCESS);
    auto rows = fetchAll();
    EXPECT_EQ(column(rows, 1), c.names);
    EXPECT_EQ(column(rows, 2), c.types);
    EXPECT_EQ(column(rows, 4), c.prefixes);
    EXPECT_EQ(column(rows, 10), c.unsignedAttr);
    EXPECT_EQ(column(rows, 14), c.minScale);
    EXPECT_EQ(column(rows, 15), c.maxScale);
    stmt->SQLCloseCursor();
  }
  EXPECT_EQ(stmt->countOf("getTypeInfo"), 0u);
  // Back to ODBC 3, where the SQL_TIMESTAMP accepted above for ODBC 2 is no longer a valid type to
  // ask for.
  env->flags &= ~BASE_ENV_ODBC2;
  // A null state marks the entry that succeeds: SQL_CHAR is a known type without an entry in the
  // table, which gives an empty result and no error. -150 is answered with HYC00 instead.
  struct Failing {
    int16_t asked;
    const char *state;
  };
  for (const Failing &f :
       {Failing{-150, "HYC00"}, Failing{SQL_TIMESTAMP, "HY004"}, Failing{SQL_CHAR, nullptr}}) {
    SCOPED_TRACE(f.asked);
    if (f.state == nullptr) {
      EXPECT_EQ(stmt->SQLGetTypeInfo(f.asked), SQL_SUCCESS);
      EXPECT_EQ(stmt->SQLFetch(), SQL_NO_DATA);
      stmt->SQLCloseCursor();
      continue;
    }
    EXPECT_EQ(stmt->SQLGetTypeInfo(f.asked), SQL_ERROR);
    EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), std::vector<std::string>{f.state});
  }
}

// ---------------------------------------------------------------- the others

TEST_F(CatalogTest, PrivilegesAllBecomesOneRowPerPrivilege) {
  serve("executeTablePriv", {{N(), T("S"), T("T"), T("G"), T("U"), T("ALL"), T("NO")},
                             {N(), T("S"), T("T"), T("G"), T("U"), T("all"), T("NO")}});
  ASSERT_EQ(stmt->SQLTablePrivileges(nullptr, 0, nullptr, 0, U("T"), SQL_NTS), SQL_SUCCESS);
  auto rows = fetchAll();
  // ALL in capitals is spread over five rows, which repeat the other columns. The second row has
  // it in small letters and passes through as it is, so the match depends on case.
  EXPECT_EQ(column(rows, 6), (std::vector<std::string>{"SELECT", "INSERT", "UPDATE", "REFERENCES",
                                                       "DELETE", "all"}));
  EXPECT_EQ(column(rows, 5), std::vector<std::string>(6, "U"));
  stmt->SQLCloseCursor();
  serve("executeColPriv",
        {{N(), T("OWNER"), T("T"), T("C"), T("G"), T("OWNER"), T("ALL"), N()},
         {N(), T("OWNER"), T("T"), T("C"), T("G"), T("OTHER"), T("SELECT"), N()}});
  ASSERT_EQ(stmt->SQLColumnPrivileges(nullptr, 0, nullptr, 0, U("T"), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  rows = fetchAll();
  // For columns ALL stands for four privileges, as DELETE is not among them; the fifth row is the
  // SELECT of the other grantee.
  EXPECT_EQ(column(rows, 7),
            (std::vector<std::string>{"SELECT", "INSERT", "UPDATE", "REFERENCES", "SELECT"}));
  // The driver sent G as grantor in both rows. Where the grantee is also the schema, here OWNER,
  // the grantor becomes _SYSTEM; the row for OTHER keeps G.
  EXPECT_EQ(column(rows, 5),
            (std::vector<std::string>{"_SYSTEM", "_SYSTEM", "_SYSTEM", "_SYSTEM", "G"}));
}

TEST_F(CatalogTest, ProceduresAndProcedureColumnsDeriveTheirColumns) {
  // The numbers 1, 2 and 3 in columns 4 to 6 do not reach the application: the result has NULL
  // there, while the remark and the procedure type pass through.
  serve("executeProcedures", {{N(), T("S"), T("P"), I(1), I(2), I(3), T("R"), I(1)}});
  ASSERT_EQ(stmt->SQLProcedures(nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(
      fetchAll(),
      (std::vector<std::vector<std::string>>{{kNull, "S", "P", kNull, kNull, kNull, "R", "1"}}));
  stmt->SQLCloseCursor();
  auto param = [](const char *proc, int16_t columnType, int16_t type, TestValue ordinal,
                  TestValue isNullable) {
    // The 19 columns of SQLProcedureColumns in result order; the type is the 6th, nullable the
    // 12th and fixed at 0, the ordinal the 18th and the yes/no text the 19th.
    return std::vector<TestValue>{N(),   T("S"), T(proc), T("c"),  I(columnType), I(type), T("T"),
                                  I(10), I(10),  I(0),    I(10),   I(0),          N(),     N(),
                                  N(),   N(),    N(),     ordinal, isNullable};
  };
  serve("executeProcCols", {param("P", SQL_RETURN_VALUE, SQL_INTEGER, N(), N()),
                            param("P", SQL_PARAM_INPUT, SQL_VARCHAR, N(), T("YES")),
                            param("P", SQL_PARAM_OUTPUT, SQL_INTERVAL_DAY_TO_MINUTE, I(0), N()),
                            param("Q", SQL_PARAM_INPUT, SQL_INTEGER, I(7), N())});
  ASSERT_EQ(stmt->SQLProcedureColumns(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  auto rows = fetchAll();
  // A return value gets 0 and the parameters of P count on from 1, so the 0 sent for the third row
  // is replaced by 2 just as a NULL is. The 7 sent for Q is kept.
  EXPECT_EQ(column(rows, 18), (std::vector<std::string>{"0", "1", "2", "7"}));
  EXPECT_EQ(column(rows, 15), (std::vector<std::string>{"4", "12", "10", "4"}));
  // SQL_INTERVAL_DAY_TO_MINUTE (109) is split into the general type 10 and the subcode 9; the
  // other rows have no subcode.
  EXPECT_EQ(column(rows, 16), (std::vector<std::string>{kNull, kNull, "9", kNull}));
  EXPECT_EQ(column(rows, 17), (std::vector<std::string>{kNull, "10", kNull, kNull}));
  // Nullable is 0 in the four rows and gives NO, except where the driver sent YES itself.
  EXPECT_EQ(column(rows, 19), (std::vector<std::string>{"NO", "YES", "NO", "NO"}));
}

TEST_F(CatalogTest, StatisticsKeepsUniqueIndexesAndTheTableRow) {
  auto row = [](TestValue nonUnique, int16_t type, const char *index, TestValue card) {
    // A null index makes the row that describes the table as a whole, with no index name. Column 4
    // is the non-unique mark, column 5 the qualifier, columns 11 and 12 the cardinality and the
    // pages.
    return std::vector<TestValue>{N(),     N(),  T("T"), nonUnique, T("Q"), index ? T(index) : N(),
                                  I(type), I(1), T("C"), T("A"),    card,   I(5),
                                  N()};
  };
  for (SQLUSMALLINT unique : {SQL_INDEX_UNIQUE, SQL_INDEX_ALL}) {
    SCOPED_TRACE(unique);
    serve("executeStatistics",
          {row(N(), SQL_TABLE_STAT, nullptr, I(100)), row(I(0), SQL_INDEX_OTHER, "U1", I(9)),
           row(I(1), SQL_INDEX_OTHER, "N1", I(9))});
    ASSERT_EQ(stmt->SQLStatistics(nullptr, 0, nullptr, 0, U("T"), SQL_NTS, unique, 0), SQL_SUCCESS);
    // The driver sees 0 here; the emulation of SQLSpecialColumns passes 1 to the same hook.
    EXPECT_EQ(stmt->statisticsFlags.back(), 0);
    auto rows = fetchAll();
    std::vector<std::string> names = {kNull, "U1"};
    // N1 is marked non-unique and is dropped when only unique indexes are wanted. The table row
    // has no such mark and stays in both rounds.
    if (unique == SQL_INDEX_ALL) names.push_back("N1");
    EXPECT_EQ(column(rows, 6), names);
    // On the table row the qualifier Q sent by the driver is blanked.
    EXPECT_EQ(column(rows, 5)[0], kNull);
    EXPECT_EQ(column(rows, 11)[0], "100");
    // The cardinality is given for the table only: its 100 stays, while the 9 sent for the index
    // U1 becomes NULL.
    EXPECT_EQ(column(rows, 11)[1], kNull);
    EXPECT_EQ(column(rows, 12)[0], "5");
    stmt->SQLCloseCursor();
  }
}

TEST_F(CatalogTest, SpecialColumnsEmulationUsesTheFirstUsableUniqueIndex) {
  // With this work-around SQLSpecialColumns is answered from the statistics and columns of the
  // table, and the executeSpecial hook stays unused.
  BaseTestAccess::workArounds(conn) |= BASE_CAT_WA_EMULATE_SPECIAL;
  auto stat = [](const char *index, const char *column) {
    // Makes a unique index entry, or with a null index the table row, which the search for an
    // index has to pass over.
    return std::vector<TestValue>{N(),
                                  N(),
                                  T("T"),
                                  I(0),
                                  N(),
                                  index ? T(index) : N(),
                                  I(index ? SQL_INDEX_OTHER : SQL_TABLE_STAT),
                                  I(1),
                                  column ? T(column) : N(),
                                  T("A"),
                                  N(),
                                  N(),
                                  N()};
  };
  struct Case {
    SQLUSMALLINT identifierType;
    SQLUSMALLINT nullable;
    std::vector<std::string> columns;
  };
  // I1 covers A and B, and I2 covers C. When nullable columns are allowed, I1 is first and is
  // taken. Under SQL_NO_NULLS the nullable B rules out the whole of I1, not just that column, so
  // I2 is used. A request for SQL_ROWVER gives no rows.
  const Case cases[] = {{SQL_BEST_ROWID, SQL_NULLABLE, {"A", "B"}},
                        {SQL_BEST_ROWID, SQL_NO_NULLS, {"C"}},
                        {SQL_ROWVER, SQL_NULLABLE, {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nullable);
    serve("executeStatistics",
          {stat(nullptr, nullptr), stat("I1", "A"), stat("I1", "B"), stat("I2", "C")});
    serve("executeColumns", {columnRow("T", "A", I(SQL_INTEGER), I(1), I(0)),
                             columnRow("T", "B", I(SQL_VARCHAR), I(2), I(1)),
                             columnRow("T", "C", I(SQL_INTEGER), I(3), I(0))});
    ASSERT_EQ(stmt->SQLSpecialColumns(c.identifierType, nullptr, 0, nullptr, 0, U("T"), SQL_NTS,
                                      SQL_SCOPE_CURROW, c.nullable),
              SQL_SUCCESS);
    auto rows = fetchAll();
    EXPECT_EQ(column(rows, 2), c.columns);
    if (!rows.empty()) {
      // The scope is 2, for the session, although SQL_SCOPE_CURROW was asked for. The type name
      // comes from the columns result, and 1 in the last column says that this is no
      // pseudo-column.
      EXPECT_EQ(rows[0][0], "2");
      EXPECT_EQ(rows[0][3], "TYPE");
      EXPECT_EQ(rows[0][7], "1");
    }
    EXPECT_EQ(stmt->countOf("executeSpecial"), 0u);
    stmt->SQLCloseCursor();
  }
  // Two entries for three requests: the SQL_ROWVER request did not ask for statistics at all.
  EXPECT_EQ(stmt->statisticsFlags, (std::vector<uint16_t>{1, 1}));
}

// ---------------------------------------------------------------- suspended calls

TEST_F(CatalogTest, SuspendedCallsResumeAtTheirStage) {
  BaseTestAccess::options(stmt).flags |= BASE_STMT_ASYNC;
  // Stage 1: the hook runs again with the saved arguments.
  serve("executeForeign",
        {{N(), N(), T("PK"), T("A"), N(), N(), T("FK"), T("B"), I(1), N(), N(), N(), N(), N()}});
  // Makes the hook suspend the call once; the next call finds it ready.
  stmt->suspendHooks = {"executeForeign"};
  EXPECT_EQ(stmt->SQLForeignKeys(nullptr, 0, nullptr, 0, U("PK"), SQL_NTS, nullptr, 0, nullptr, 0,
                                 nullptr, 0),
            SQL_STILL_EXECUTING);
  EXPECT_EQ(
      stmt->SQLForeignKeys(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
      SQL_SUCCESS);
  EXPECT_EQ(stmt->countOf("executeForeign"), 2u);
  // The second call passed null for each name, so this PK can only come from the arguments saved
  // by the first one.
  EXPECT_STREQ(static_cast<BaseForeignKeysInfo *>(BaseTestAccess::catalogInfo(stmt))->pkTable,
               "PK");
  EXPECT_EQ(fetchAll().size(), 1u);
  stmt->SQLCloseCursor();
  // Stage 2 of SQLColumns: the table being filled waits under the stage.
  serve("executeColumns",
        {columnRow("A", "a2", I(SQL_INTEGER), I(2)), columnRow("A", "a1", I(SQL_INTEGER), I(1)),
         columnRow("B", "b1", I(SQL_INTEGER), I(1))});
  // Suspends the call while rows are being read, not at the hook, so columns already collected
  // must survive until the call is made again.
  stmt->catalogRows["executeColumns"]->pendAtRow = 2;
  EXPECT_EQ(stmt->SQLColumns(nullptr, 0, nullptr, 0, U("%"), SQL_NTS, nullptr, 0),
            SQL_STILL_EXECUTING);
  EXPECT_EQ(stmt->SQLColumns(nullptr, 0, nullptr, 0, U("%"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  // A completed call must leave nothing on the reentry stack, or the next function on this
  // statement would take it for its own stage.
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 0u);
  auto rows = fetchAll();
  // No column is lost or doubled by the pause, and A is still sorted although its columns arrived
  // as a2, a1.
  EXPECT_EQ(column(rows, 4), (std::vector<std::string>{"a1", "a2", "b1"}));
  stmt->SQLCloseCursor();
  // SQLGetTypeInfo from the driver keeps its type under the stage.
  serve("getTypeInfo", {{T("X"), I(SQL_INTEGER), I(10), N(), N(), N(), I(1), I(0), I(3), I(0), I(0),
                         I(0), N(), I(0), I(0), N(), N(), I(10), N()},
                        {T("Y"), I(SQL_CHAR), I(10), N(), N(), N(), I(1), I(0), I(3), N(), I(0),
                         N(), N(), N(), N(), N(), N(), N(), N()}});
  stmt->suspendHooks = {"getTypeInfo"};
  EXPECT_EQ(stmt->SQLGetTypeInfo(SQL_INTEGER), SQL_STILL_EXECUTING);
  EXPECT_EQ(stmt->SQLGetTypeInfo(SQL_CHAR), SQL_SUCCESS);
  // The repeated call asked for SQL_CHAR, but the hook was given SQL_INTEGER at each of its three
  // calls.
  EXPECT_EQ(stmt->typeInfoTypes, (std::vector<int16_t>{SQL_INTEGER, SQL_INTEGER, SQL_INTEGER}));
  rows = fetchAll();
  // The driver also served Y, an SQL_CHAR row. It is filtered out, so the saved type governs the
  // rows as well as the hook.
  EXPECT_EQ(column(rows, 1), std::vector<std::string>{"X"});
  EXPECT_EQ(column(rows, 18), std::vector<std::string>{"10"});
  stmt->SQLCloseCursor();
  // SQLSpecialColumns suspended inside its inner statistics (stage 3).
  BaseTestAccess::workArounds(conn) |= BASE_CAT_WA_EMULATE_SPECIAL;
  serve("executeStatistics", {{N(), N(), T("T"), I(0), N(), T("I"), I(SQL_INDEX_OTHER), I(1),
                               T("A"), N(), N(), N(), N()}});
  serve("executeColumns", {columnRow("T", "A", I(SQL_INTEGER), I(1), I(0))});
  // Both inner requests suspend once, so the application sees SQL_STILL_EXECUTING twice and
  // finishes with the third call. The later calls pass no table name, which would be HY009 in a
  // new call.
  stmt->suspendHooks = {"executeStatistics", "executeColumns"};
  EXPECT_EQ(stmt->SQLSpecialColumns(1, nullptr, 0, nullptr, 0, U("T"), SQL_NTS, 0, 1),
            SQL_STILL_EXECUTING);
  EXPECT_EQ(stmt->SQLSpecialColumns(1, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1),
            SQL_STILL_EXECUTING);
  EXPECT_EQ(stmt->SQLSpecialColumns(1, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1), SQL_SUCCESS);
  // The holders used for the inner statistics and columns must be gone, leaving just that of the
  // special columns result.
  EXPECT_EQ(BaseTestAccess::catalogInfo(stmt)->nextHolder, nullptr);
  EXPECT_EQ(column(fetchAll(), 2), std::vector<std::string>{"A"});
}

}  // namespace
