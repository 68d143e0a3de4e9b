// The driver's statement against the in-process test server's script back
// end: the transfer forms by SQL type, direct and prepared execution, the
// description of every column form, fetch with short and long values,
// parameters and array execution, further results, the options the server
// keeps and the concurrency change.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/tests/support/stmtserver.h"
#include "foundation/catstr.h"
#include "foundation/ramalloc.h"
#include "odbc/connection/baseenv.h"
#include "odbc/statement/basesqls.h"
#include "odbc/testsupport/odbctest.h"
#include "odbc/testsupport/testaccess.h"

namespace {

TEST(TransferForms, ColumnsAndParameters) {
  enum : int32_t { kMbpc = 4, kChar = 22 };
  const struct {
    int16_t type;
    int32_t size, precision, scale;
    int isUnsigned;
    bool param;
    TwlTransferForm form;
  } cases[] = {
      {SQL_VARCHAR, 20, 0, 0, 0, false, {TWL_CT_TEXT, 20, 80, kChar}},
      {SQL_LONGVARCHAR, 4096, 0, 0, 0, false, {TWL_CT_TEXT, 4096, 16384, kChar}},
      {SQL_DECIMAL, 12, 10, 2, 0, false, {TWL_CT_PACKED, 10, 8, InternalPackedDecimal}},
      {SQL_NUMERIC, 103, 100, 2, 0, false, {TWL_CT_TEXT, 102, 102, InternalChar}},
      {SQL_NUMERIC, 10, 8, -2, 0, false, {TWL_CT_TEXT, 11, 11, InternalChar}},
      {SQL_NUMERIC, 90, 85, 90, 0, false, {TWL_CT_TEXT, 92, 92, InternalChar}},
      {SQL_BIGINT, 20, 0, 0, 0, false, {TWL_CT_PACKED, 20, 13, InternalPackedDecimal}},
      {SQL_SMALLINT, 2, 0, 0, 1, false, {TWL_CT_INT32, 4, 4, InternalInteger}},
      {SQL_TINYINT, 1, 0, 0, 1, false, {TWL_CT_INT16, 2, 2, InternalSmallInt}},
      {SQL_TINYINT, 1, 0, 0, 0, false, {TWL_CT_INT8, 1, 1, InternalTinyInt}},
      {SQL_REAL, 4, 0, 0, 0, false, {TWL_CT_FLOAT, 4, 4, InternalReal}},
      {SQL_FLOAT, 8, 0, 0, 0, false, {TWL_CT_DOUBLE, 8, 8, InternalDouble}},
      {SQL_TYPE_TIMESTAMP, 16, 0, 0, 0, false, {TWL_CT_TIMESTAMP, 16, 16, InternalTimestamp}},
      {SQL_VARBINARY, 9, 0, 0, 0, false, {TWL_CT_BINARY, 9, 9, InternalBinary}},
      // Parameters: NUMERIC text of p, +1 signed, +1 scale above 0, -s below 0.
      {SQL_DECIMAL, 100, 0, 3, 0, true, {TWL_CT_TEXT, 102, 408, InternalChar}},
      {SQL_DECIMAL, 100, 0, -2, 1, true, {TWL_CT_TEXT, 102, 408, InternalChar}},
      {SQL_DECIMAL, 10, 0, 3, 0, true, {TWL_CT_PACKED, 10, 8, InternalPackedDecimal}},
      {SQL_WVARCHAR, 5, 0, 0, 0, true, {TWL_CT_TEXT, 5, 20, kChar}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.size));
    TwlTransferForm f = {};
    int rc = c.param ? twlParamForm(c.type, c.size, c.scale, c.isUnsigned, kMbpc, kChar, &f)
                     : twlColumnForm(c.type, c.size, c.precision, c.scale, c.isUnsigned, kMbpc,
                                     kChar, &f);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(f.clientType, c.form.clientType);
    EXPECT_EQ(f.valueLength, c.form.valueLength);
    EXPECT_EQ(f.bufferLength, c.form.bufferLength);
    EXPECT_EQ(f.internalType, c.form.internalType);
  }
  TwlTransferForm f = {};
  EXPECT_EQ(twlColumnForm(SQL_GUID, 16, 0, 0, 0, kMbpc, kChar, &f), 1);
  EXPECT_EQ(twlParamForm(SQL_INTERVAL_DAY, 4, 0, 0, kMbpc, kChar, &f), 1);
  EXPECT_EQ(AlignedBufferSize(0), 0);
  EXPECT_EQ(AlignedBufferSize(1), 8);
  EXPECT_EQ(AlignedBufferSize(16), 16);
}

using driver_test::DriverStatement;

TEST_F(DriverStatement, DirectExecutionDescribesAndFetches) {
  TarnfieldStatement *s = stmt();
  ASSERT_EQ(
      s->SQLExecDirect((SQLCHAR *)"SELECT id, name, price, memo, flag, note FROM items", SQL_NTS),
      SQL_SUCCESS)
      << stmtDiag();
  EXPECT_EQ(count("associate"), 0);
  EXPECT_EQ(count("execdirect"), 1);
  ASSERT_EQ(BaseTestAccess::numResultCols(s), 6);
  // INTEGER, CHAR(10), DECIMAL(10,2), VARCHAR(40000), TINYINT unsigned, LONGVARCHAR(5000) long;
  // the precision of the integers as the framework completes it.
  struct Expected {
    int16_t precision;
    int32_t length;
    int16_t clientType;
    int32_t longColumn;
    const char *name;
  } expected[] = {{10, 4, TWL_CT_INT32, 0, "ID"},      {10, 10, TWL_CT_TEXT, 0, "NAME"},
                  {10, 12, TWL_CT_PACKED, 0, "PRICE"}, {-1, 40000, TWL_CT_TEXT, 0, "memo"},
                  {3, 1, TWL_CT_INT16, 0, "FLAG"},     {5000, 5000, TWL_CT_TEXT, 1, "NOTE"}};
  for (uint16_t i = 1; i <= 6; i++) {
    SCOPED_TRACE(i);
    TarnfieldIRDRecord *c = s->column(i);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->precision, expected[i - 1].precision);
    EXPECT_EQ(c->length, expected[i - 1].length);
    EXPECT_EQ(c->clientType, expected[i - 1].clientType);
    EXPECT_EQ(c->longColumn, expected[i - 1].longColumn);
    EXPECT_STREQ(c->name, expected[i - 1].name);
  }
  EXPECT_EQ(s->column(3)->bufferLength, 8);
  EXPECT_TRUE(s->column(5)->recordFlags & BASE_REC_UNSIGNED);
  EXPECT_EQ(s->fetchMode, CL_FETCH_SINGLE);
  EXPECT_EQ(s->column(6)->slotIndicator, nullptr);

  ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
  SQLINTEGER id = 0;
  EXPECT_EQ(getData(1, SQL_C_LONG, &id, sizeof id), 4);
  EXPECT_EQ(id, 1);
  char text[64] = "";
  // CHAR(10) comes blank-padded.
  EXPECT_EQ(getData(2, SQL_C_CHAR, text, sizeof text), 10);
  EXPECT_STREQ(text, "abc       ");
  EXPECT_EQ(getData(3, SQL_C_CHAR, text, sizeof text), 5);
  EXPECT_STREQ(text, "12.50");
  SQLSMALLINT flag = 0;
  getData(5, SQL_C_SSHORT, &flag, sizeof flag);
  EXPECT_EQ(flag, 200);
  // The long value in pieces of 100 bytes: 99 and a terminator each, a
  // warning until the last piece.
  std::string whole;
  for (int piece = 0; piece < 3; piece++) {
    SCOPED_TRACE(piece);
    char chunk[100];
    SQLLEN n = getData(6, SQL_C_CHAR, chunk, sizeof chunk);
    whole += chunk;
    if (piece < 2) {
      EXPECT_EQ(n, 250 - 99 * piece);
      EXPECT_EQ(strlen(chunk), 99u);
      EXPECT_EQ(stmtStates(), std::vector<std::string>{"01004"});
    } else {
      EXPECT_EQ(n, 52);
      EXPECT_TRUE(stmtStates().empty()) << stmtDiag();
    }
  }
  std::string letters;
  for (int i = 0; i < 250; i++) letters += (char)('a' + i % 26);
  EXPECT_EQ(whole, letters) << joined(server_->transcript());

  ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
  EXPECT_EQ(getData(2, SQL_C_CHAR, text, sizeof text), SQL_NULL_DATA);
  EXPECT_EQ(getData(3, SQL_C_CHAR, text, sizeof text), SQL_NULL_DATA);
  EXPECT_EQ(getData(6, SQL_C_CHAR, text, sizeof text), SQL_NULL_DATA);
  // The end of the result.
  ASSERT_EQ(s->SQLFetch(), SQL_NO_DATA) << stmtDiag();
  ASSERT_EQ(s->setToAllocatedState(0), 0) << joined(states());
  EXPECT_EQ(s->rowBuffer, nullptr);
  ASSERT_EQ(s->setToAllocatedState(1), 0);
  EXPECT_EQ(s->opened, 0);
}

// A describe row with a negative column size is refused before any buffer
// is laid out with it.
TEST_F(DriverStatement, NegativeColumnSizeRefusesTheRow) {
  const struct {
    const char *sql;
    uint32_t column;
  } cases[] = {{"SELECT id, bad FROM sizes", 2}, {"SELECT amount FROM sizes", 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    TarnfieldStatement *s = renew();
    EXPECT_EQ(s->SQLExecDirect((SQLCHAR *)c.sql, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(stmtStates(), std::vector<std::string>{"HY000"});
    EXPECT_NE(stmtText().find("column " + std::to_string(c.column) + " with a negative size"),
              std::string::npos)
        << stmtText();
    EXPECT_EQ(s->rowBuffer, nullptr);
    clearDiagnostics();
    EXPECT_EQ(s->setToAllocatedState(1), 0) << joined(states());
  }
}

// A hostile describe cannot make the row buffer large: a column larger
// than a row may hold is fetched piecewise, and a row of ordinary columns
// beyond the bound fails the statement before anything large is allocated.
TEST_F(DriverStatement, AnnouncedSizesKeepTheRowBufferBounded) {
  TarnfieldStatement *s = renew();
  ASSERT_EQ(s->SQLExecDirect((SQLCHAR *)"SELECT id, wide FROM huge", SQL_NTS), SQL_SUCCESS)
      << stmtDiag();
  EXPECT_EQ(s->column(2)->longColumn, 1);
  EXPECT_EQ(s->fetchMode, CL_FETCH_SINGLE);
  EXPECT_LE(s->rowBufferSize, (int32_t)TWL_ROW_BUFFER_MAX);
  ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
  SQLINTEGER id = 0;
  EXPECT_EQ(getData(1, SQL_C_LONG, &id, sizeof id), 4);
  EXPECT_EQ(id, 7);
  char text[16] = "";
  EXPECT_EQ(getData(2, SQL_C_CHAR, text, sizeof text), 5);
  EXPECT_STREQ(text, "hello");
  clearDiagnostics();
  EXPECT_EQ(s->setToAllocatedState(1), 0) << joined(states());

  s = renew();
  EXPECT_EQ(s->SQLExecDirect((SQLCHAR *)"SELECT a, b, c FROM huge", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(stmtStates(), std::vector<std::string>{"HY000"});
  EXPECT_NE(stmtText().find("a row may hold"), std::string::npos) << stmtText();
  EXPECT_EQ(s->rowBuffer, nullptr);
  clearDiagnostics();
  EXPECT_EQ(s->setToAllocatedState(1), 0) << joined(states());
}

// A Close the server refuses is reported once; the statement is closed all
// the same, so that the next drop sends nothing and succeeds and the
// connection's reset (the disconnect's) goes through.
TEST_F(DriverStatement, RefusedCloseClosesTheStatement) {
  TarnfieldStatement *s = stmt();
  ASSERT_EQ(s->SQLExecDirect((SQLCHAR *)"SELECT id FROM refused", SQL_NTS), SQL_SUCCESS)
      << stmtDiag();
  clearDiagnostics();
  EXPECT_EQ(s->resetToAllocated(1, 0), 1);
  EXPECT_EQ(states(), std::vector<std::string>{"HY000"});
  EXPECT_NE(lastText().find("Close refused"), std::string::npos) << lastText();
  EXPECT_EQ(s->opened, 0);
  clearDiagnostics();
  EXPECT_EQ(s->resetToAllocated(1, 0), 0) << joined(states());
  EXPECT_TRUE(states().empty()) << joined(states());
  EXPECT_EQ(count("close "), 1) << joined(server_->transcript());

  // Dropped by the connection's reset without a reset of its own first: the
  // refused close fails that statement alone, and the next reset succeeds.
  // (It drops t: the fixture does not own it.)
  TarnfieldStatement *t = another().release();
  ASSERT_EQ(t->SQLExecDirect((SQLCHAR *)"SELECT id FROM refused", SQL_NTS), SQL_SUCCESS)
      << joined(odbc_test::diagStates(BaseTestAccess::errorList(t)));
  EXPECT_EQ(conn_->resetToAllocated(), 1);
  clearDiagnostics();
  delete stmt_.release();
  EXPECT_EQ(conn_->resetToAllocated(), 0) << joined(states());
  EXPECT_EQ(BaseTestAccess::statements(conn_).count, 0u);
  EXPECT_EQ(count("close "), 2);
  // The reset logged off and disconnected the fixture's session.
  s_ = c_ = 0;
}

// A statement deleted while it still holds the framework's copy of its text
// (a reset that failed before its end) lets the copy go.
TEST_F(DriverStatement, DeletedStatementLetsItsTextGo) {
  TarnfieldStatement *s = another().release();
  BaseTestAccess::savedSql(s) = ramAllocStr("SELECT id FROM refused");
  BaseTestAccess::savedSqlLen(s) = (int32_t)strlen(BaseTestAccess::savedSql(s));
  delete s;
}

TEST_F(DriverStatement, ConcurrencyBecomesReadOnly) {
  TarnfieldStatement *s = stmt();
  BaseTestAccess::options(s).concurrency = SQL_CONCUR_LOCK;
  ASSERT_EQ(s->SQLExecDirect((SQLCHAR *)"SELECT name FROM items GROUP BY name", SQL_NTS),
            SQL_SUCCESS_WITH_INFO)
      << stmtDiag();
  EXPECT_EQ(BaseTestAccess::hasGroupBy(s), 1);
  EXPECT_EQ(BaseTestAccess::options(s).concurrency, (uint32_t)SQL_CONCUR_READ_ONLY);
  EXPECT_EQ(BaseTestAccess::options(s).savedConcurrency, (uint32_t)SQL_CONCUR_LOCK);
  EXPECT_EQ(stmtStates(), std::vector<std::string>{"01S02"});
  EXPECT_NE(stmtText().find("read-only"), std::string::npos) << stmtText();
}

TEST_F(DriverStatement, FurtherResults) {
  TarnfieldStatement *s = stmt();
  ASSERT_EQ(s->SQLExecDirect((SQLCHAR *)"SELECT id FROM one", SQL_NTS), SQL_SUCCESS) << stmtDiag();
  ASSERT_EQ(s->SQLMoreResults(), SQL_SUCCESS) << stmtDiag();
  EXPECT_EQ(s->column(1)->conciseType, SQL_VARCHAR);
  ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
  char text[16] = "";
  EXPECT_EQ(getData(1, SQL_C_CHAR, text, sizeof text), 6);
  EXPECT_STREQ(text, "second");
  ASSERT_EQ(s->SQLMoreResults(), SQL_NO_DATA) << stmtDiag();
  ASSERT_EQ(s->setToPreparedState(), 0);
  EXPECT_EQ(s->resultsMoved, 0);
}

TEST_F(DriverStatement, StatementOptionsTheServerKeeps) {
  BaseTestAccess::stmtOptions(conn_).queryTimeout = 30;
  TarnfieldStatement *s = renew();
  EXPECT_EQ(BaseTestAccess::options(s).queryTimeout, 30u);
  SQLULEN value = 0;
  ASSERT_EQ(s->getStmtOption(SQL_QUERY_TIMEOUT, &value, 0, nullptr), 0);
  EXPECT_EQ(value, 30u);
  // The same value twice: one provide.
  ASSERT_EQ(s->setStmtOption(SQL_QUERY_TIMEOUT, 5, 0), 0) << joined(states());
  ASSERT_EQ(s->setStmtOption(SQL_QUERY_TIMEOUT, 5, 0), 0) << joined(states());
  EXPECT_EQ(count("10001=5"), 1) << joined(server_->transcript());
  ASSERT_EQ(s->setStmtOption(SQL_NOSCAN, SQL_NOSCAN_ON, 0), 0);
  ASSERT_EQ(s->setStmtOption(SQL_NOSCAN, SQL_NOSCAN_ON, 0), 0);
  EXPECT_EQ(count("10000=1"), 1) << joined(server_->transcript());
  // Without time-out support.
  TSPProvide *support = nullptr;
  for (int32_t i = 0; i < conn_->provideCount; i++)
    if (conn_->provides[i].id == kRSRVC_PID_SUPPORTSQUERYTIMEOUT) support = &conn_->provides[i];
  ASSERT_NE(support, nullptr);
  *(int32_t *)support->value = 0;
  clearDiagnostics();
  EXPECT_EQ(s->setStmtOption(SQL_QUERY_TIMEOUT, 7, 0), 1);
  EXPECT_EQ(s->getStmtOption(SQL_QUERY_TIMEOUT, &value, 0, nullptr), 1);
  EXPECT_EQ(states(), (std::vector<std::string>{"HYC00", "HYC00"}));
  // The cancel takes no lock: it runs while the call lock is held.
  {
    VoLockGuard held(BaseTestAccess::callLock(conn_));
    s->cancelServerOp();
  }
}

}  // namespace

namespace {

TEST_F(DriverStatement, ParametersAndArrayExecution) {
  conn_->lpbs = 255;
  TarnfieldStatement *s = stmt();
  ASSERT_EQ(s->SQLPrepare((SQLCHAR *)"INSERT INTO items (id, name) VALUES (?, ?)", SQL_NTS),
            SQL_SUCCESS)
      << stmtDiag();
  EXPECT_EQ(count("associate"), 1) << transcript();
  SQLINTEGER id = 42;
  char name[] = "pear";
  SQLLEN nts = SQL_NTS;
  ASSERT_EQ(
      s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &id, 0, nullptr),
      SQL_SUCCESS);
  ASSERT_EQ(s->SQLBindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 2000, 0, name,
                                sizeof name, &nts),
            SQL_SUCCESS);
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << stmtDiag();
  // "LimitParameterBindSize" 255 caps the VARCHAR's 2000.
  EXPECT_EQ(s->getParam(2)->length, 255);
  TwlParamInfo *info = twlParamInfo(s->getParam(2));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->lengths[0], 4);
  EXPECT_EQ(std::string((char *)info->valueBuffer, 4), "pear");
  EXPECT_EQ(count("[2:1 type=3 size=4] [2:2 type=4 size=1020]"), 1) << transcript();
  SQLLEN rows = 0;
  ASSERT_EQ(s->SQLRowCount(&rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);

  // The server describes both parameters; a third does not exist. The
  // framework has no call of its own that asks for the description: the
  // driver's operation is called directly.
  int16_t type = 0, digits = 0, nullable = 0;
  uint32_t size = 0;
  clearDiagnostics();
  ASSERT_EQ(s->doDescrParam(2, &type, &size, &digits, &nullable), 0) << joined(states());
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(nullable, 1);
  clearDiagnostics();
  EXPECT_EQ(s->doDescrParam(3, &type, &size, &digits, &nullable), 1);
  EXPECT_FALSE(states().empty());

  // Three parameter sets in one request: statuses 1, -2, -3 give one row,
  // three processed sets (a failed one is processed too) and their
  // statuses. Each set keeps its own length and NULL.
  SQLINTEGER ids[3] = {100, 101, 102};
  char names[3][8] = {"cherry", "", "fig"};
  SQLLEN nameLengths[3] = {SQL_NTS, SQL_NULL_DATA, SQL_NTS};
  SQLULEN processed = 0;
  SQLUSMALLINT setStatus[3] = {SQL_PARAM_UNUSED, SQL_PARAM_UNUSED, SQL_PARAM_UNUSED};
  ASSERT_EQ(s->SQLSetStmtAttr(SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  ASSERT_EQ(s->SQLSetStmtAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(s->SQLSetStmtAttr(SQL_ATTR_PARAM_STATUS_PTR, setStatus, 0), SQL_SUCCESS);
  ASSERT_EQ(
      s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, ids, 0, nullptr),
      SQL_SUCCESS);
  ASSERT_EQ(s->SQLBindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 2000, 0, names,
                                sizeof names[0], nameLengths),
            SQL_SUCCESS);
  EXPECT_EQ(s->determineParamArray(), 1);
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS_WITH_INFO) << stmtDiag();
  EXPECT_EQ(info->allocatedElements, 3);
  EXPECT_EQ(count("execarray 1 n=3 { '100' 'cherry' } { '101' NULL } { '102' 'fig' }"), 1)
      << transcript();
  // The failed set leaves a record that names it, a warning: the
  // execution succeeds with information.
  ASSERT_EQ(stmtStates().size(), 1u) << stmtDiag();
  BaseError *failedSet = BaseTestAccess::errorList(s).getErrorAtPos(1);
  EXPECT_TRUE(failedSet->isWarning());
  EXPECT_EQ(failedSet->rowNumber, 3);
  ASSERT_EQ(s->SQLRowCount(&rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(processed, 3u);
  EXPECT_EQ(setStatus[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(setStatus[1], SQL_PARAM_SUCCESS);
  EXPECT_EQ(setStatus[2], SQL_PARAM_ERROR);
  ASSERT_EQ(s->SQLSetStmtAttr(SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
  // An output parameter keeps the array off.
  s->getParam(1)->paramType = SQL_PARAM_OUTPUT;
  EXPECT_EQ(s->determineParamArray(), 0);
  s->getParam(1)->paramType = SQL_PARAM_INPUT;
  // A changed binding that no longer fits the defined variable: the
  // parameter is defined afresh at this execution, not refused.
  ASSERT_EQ(s->SQLSetStmtAttr(SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0), SQL_SUCCESS);
  ASSERT_EQ(s->SQLBindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 300, 0, name,
                                sizeof name, &nts),
            SQL_SUCCESS);
  conn_->lpbs = 0;
  EXPECT_EQ(s->SQLExecute(), SQL_SUCCESS) << stmtDiag();
  EXPECT_TRUE(stmtStates().empty()) << stmtDiag();
  EXPECT_EQ(s->getParam(2)->length, 300);
}

}  // namespace

namespace {

// Long binary values as hexadecimal text: narrow digits, then wide units.
TEST_F(DriverStatement, LongBinaryAsHexadecimal) {
  TarnfieldStatement *s = stmt();
  // The row afresh: executed again and fetched.
  auto onTheRow = [&] {
    ASSERT_TRUE(SQL_SUCCEEDED(s->SQLFreeStmt(SQL_CLOSE))) << stmtDiag();
    ASSERT_EQ(s->SQLExecDirect((SQLCHAR *)"SELECT data FROM blobs", SQL_NTS), SQL_SUCCESS)
        << stmtDiag();
    ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
  };
  ASSERT_NO_FATAL_FAILURE(onTheRow());
  ASSERT_EQ(s->column(1)->longColumn, 1);
  char text[9];
  EXPECT_EQ(getData(1, SQL_C_CHAR, text, sizeof text), 12);
  EXPECT_STREQ(text, "61626364");
  EXPECT_EQ(stmtStates(), std::vector<std::string>{"01004"});
  EXPECT_EQ(getData(1, SQL_C_CHAR, text, sizeof text), 4);
  EXPECT_STREQ(text, "6566");
  EXPECT_TRUE(stmtStates().empty()) << stmtDiag();
  // Again from the start as wide text: room for 4 units and a terminator.
  ASSERT_NO_FATAL_FAILURE(onTheRow());
  SQLWCHAR wide[5];
  EXPECT_EQ(getData(1, SQL_C_WCHAR, wide, sizeof wide), 12 * (SQLLEN)sizeof(SQLWCHAR));
  const SQLWCHAR expected[] = {'6', '1', '6', '2', 0};
  EXPECT_EQ(memcmp(wide, expected, sizeof expected), 0);
  // Afresh in pieces of one byte's digits: each byte once, in order.
  ASSERT_NO_FATAL_FAILURE(onTheRow());
  std::string digits;
  for (int piece = 0; piece < 6; piece++) {
    char two[3] = "";
    EXPECT_EQ(getData(1, SQL_C_CHAR, two, sizeof two), 12 - 2 * piece);
    digits += two;
  }
  EXPECT_EQ(digits, "616263646566");
}

}  // namespace

namespace {

// A packed value beyond the column's precision fails with 22003 and the
// column number instead of passing silently.
TEST_F(DriverStatement, PackedValueThatDoesNotFit) {
  TarnfieldStatement *s = stmt();
  ASSERT_EQ(s->SQLExecDirect((SQLCHAR *)"SELECT amount FROM big", SQL_NTS), SQL_SUCCESS)
      << stmtDiag();
  EXPECT_EQ(s->column(1)->precision, 4);
  ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
  char text[16] = "";
  SQLLEN length = 0;
  EXPECT_EQ(s->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &length), SQL_ERROR);
  EXPECT_EQ(stmtStates(), std::vector<std::string>{"22003"});
  EXPECT_EQ(stmtText(), "A numeric value is out of range. (column 1)");
}

}  // namespace
