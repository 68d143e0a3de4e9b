/*
 * Checks how a statement runs prepared and direct SQL: what reaches the driver, what comes back in
 * status arrays, row counts and diagnostics, and which state the statement is left in. A test
 * binds application buffers, sets array fields in the descriptors, scripts the driver's answers,
 * executes, and then reads the calls recorded by the test statement. Scripts and hooks act during
 * the execution, so they must be in place before it starts. The second fixture adds another
 * statement that plays an open cursor, whose key values feed a WHERE CURRENT OF update.
 */
#include "odbc/statement/baseexecute.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/ramalloc.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseenv.h"
#include "odbc/connection/basetran.h"
#include "odbc/statement/basesqls.h"
#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;
using odbc_test::TestStatement;

namespace {

using Diags = std::vector<std::pair<int, int>>;

// Fixture with one connection and one statement, set up so that a test only states what differs
// from a plain autocommit execution. The helpers fall into two groups: those that bind and script
// before the execution, and those that read diagnostics and bound values after it.
class ExecuteTest : public StmtTest {
 protected:
  // The base SetUp comes first because the following lines already use conn and stmt.
  void SetUp() override {
    StmtTest::SetUp();
    BaseTestAccess::outputParamsSupported(conn) = 1;
    conn->answer(SQL_TXN_CAPABLE, SQL_TC_ALL);
    // With SQL_CB_CLOSE an array execution leaves autocommit alone. Tests that want the switching,
    // or the marking for a new prepare, answer SQL_CB_DELETE themselves.
    conn->answer(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_CLOSE);
    // The %d1 is filled with the parameter number, so parameter 2 gives "(parameter 2)", the text
    // the bind failure test searches for.
    conn->resources[6073] = " (parameter %d1)";
    BaseTestAccess::options(stmt).concurrency = SQL_CONCUR_READ_ONLY;  // as after a connect
  }
  // Returns the number pairs of the whole list in order, so comparing with an expected list also
  // fails on a surplus or misplaced diagnostic. A null s means the fixture's own statement.
  Diags diags(BaseStatement *s = nullptr) {
    return diagNumbers(BaseTestAccess::errorList((s ? s : stmt)));
  }
  // Positions start at 1. A missing record gives an empty string, so a search in it fails the
  // expectation instead of dereferencing null.
  std::string text(uint32_t n) {
    BaseError *e = BaseTestAccess::errorList(stmt).getErrorAtPos((int32_t)n);
    return e != nullptr ? e->getErrorText() : "";
  }
  SQLRETURN prep(const char *sql) { return stmt->SQLPrepare((SQLCHAR *)sql, SQL_NTS); }
  SQLRETURN direct(const char *sql) { return stmt->SQLExecDirect((SQLCHAR *)sql, SQL_NTS); }
  // Only the addresses are bound; the values are read at execution. The variables must therefore
  // outlive the execution, and a later change to them is seen without binding again.
  SQLRETURN bindInt(uint16_t n, SQLINTEGER *value, SQLLEN *ind, int16_t io = SQL_PARAM_INPUT) {
    return stmt->SQLBindParameter(n, io, SQL_C_LONG, SQL_INTEGER, 0, 0, value, 0, ind);
  }
  // For a column-wise array bufferLength is also the distance from one value to the next. The size
  // is part of the type that is compared between executions, so changing it alone matters.
  SQLRETURN bindText(uint16_t n, void *value, SQLLEN bufferLength, SQLLEN *ind,
                     int16_t cType = SQL_C_CHAR, int16_t sqlType = SQL_VARCHAR, SQLULEN size = 20) {
    return stmt->SQLBindParameter(n, SQL_PARAM_INPUT, cType, sqlType, size, 0, value, bufferLength,
                                  ind);
  }
  // The set count belongs to the application's descriptor, the two result pointers to the
  // implementation's. Null pointers mean that statuses or the processed count are not reported.
  // The setting stays until the next call, so a test returning to single sets must pass 1.
  void setArray(uint32_t size, SQLUSMALLINT *status, SQLULEN *processed) {
    static_cast<BaseAXD *>(BaseTestAccess::apd(stmt))->arraySize = size;
    BaseTestAccess::ipd(stmt)->arrayStatusPtr = status;
    BaseTestAccess::ipd(stmt)->rowsProcessedPtr = processed;
  }
  // Row counts the driver reports, one per executed set.
  void scriptRowCounts(std::vector<int32_t> counts) {
    // Starting again at index 0 lets one test script several executions in turn. When the counts
    // run out, driverRowCount keeps its last value.
    rowCounts_ = std::move(counts);
    next_ = 0;
    stmt->during["executePreparedStmt"] = [this] {
      if (next_ < rowCounts_.size()) stmt->driverRowCount = rowCounts_[next_++];
    };
  }
  // Runs execute the way SQLParamData continues it.
  int runExecute(uint16_t start, uint16_t *needsData, uint16_t *rowsChanged = nullptr) {
    // Needed because the callback below must return an SQLRETURN: the inner result of execute is
    // carried out through rc, where 0 is success.
    int rc = 0;
    stmt->run(SQL_API_SQLPARAMDATA, [&] {
      // A start of 0 begins with the first parameter; after a stop for data the caller passes the
      // number of the parameter that has received it. The set to work on is not an argument but
      // comes from the statement's paramRow.
      rc = stmt->execute(start, needsData, rowsChanged);
      return SQL_SUCCESS;
    });
    return rc;
  }
  // One entry per bindParam call, set after set. The record carries on over a continued execution,
  // so values bound before and after a stop for data appear in one list.
  std::vector<std::string> boundValues() {
    std::vector<std::string> out;
    for (auto &b : stmt->boundParams) out.push_back(b.value);
    return out;
  }
  // Copies the integer's memory as it stands, so the comparison with a bound buffer holds for
  // either byte order.
  static std::string bytes(SQLINTEGER v) { return std::string((const char *)&v, sizeof v); }

 private:
  std::vector<int32_t> rowCounts_;
  // Index of the count the next executed set will report.
  size_t next_ = 0;
};

TEST_F(ExecuteTest, ExecDirectBindsEveryParameterAndSumsNothingElse) {
  SQLINTEGER id = 42;
  SQLLEN idInd = sizeof id, nameInd = SQL_NTS;
  char name[] = "abc";
  ASSERT_EQ(bindInt(1, &id, &idInd), SQL_SUCCESS);
  ASSERT_EQ(bindText(2, name, 0, &nameInd), SQL_SUCCESS);
  stmt->driverRowCount = 1;
  ASSERT_EQ(direct("INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
  // The kind tells a direct execution from a prepared one after both have reached the executed
  // state.
  EXPECT_EQ(BaseTestAccess::kind(stmt), BASE_KIND_DIRECT);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_EXECUTED);
  EXPECT_EQ(BaseTestAccess::affectedRows(stmt), 1);
  EXPECT_FALSE(BaseTestAccess::stmtFlags(stmt) & BASE_SF_FRESHLY_PREPARED);
  ASSERT_EQ(stmt->boundParams.size(), 2u);
  EXPECT_EQ(stmt->boundParams[0].number, 1);
  // The length is that of the C type, 4 bytes for SQL_C_LONG, although bindInt passes a buffer
  // length of 0.
  EXPECT_EQ(stmt->boundParams[0].length, 4);
  EXPECT_EQ(stmt->boundParams[0].value, bytes(42));
  EXPECT_EQ(stmt->boundParams[1].number, 2);
  EXPECT_EQ(stmt->boundParams[1].length, 3);  // SQL_NTS counted
  EXPECT_EQ(stmt->boundParams[1].chunk, BASE_CHUNK_WHOLE);
  EXPECT_EQ(stmt->countOf("executePreparedStmt"), 1u);
  // The values of the first execution are kept for the type check.
  auto *p = static_cast<BaseIPDRecord *>(BaseTestAccess::ipd(stmt)->getRecord(2));
  // The slots hold direction, SQL type and size in that order; the 20 in the last one is
  // bindText's default size. A later execution of the same prepared statement is compared with
  // them.
  EXPECT_EQ(p->driverValues[0], SQL_PARAM_INPUT);
  EXPECT_EQ(p->driverValues[1], SQL_VARCHAR);
  EXPECT_EQ(p->driverValues[2], 20);
}

TEST_F(ExecuteTest, StateAndKindRules) {
  // Nothing has been prepared yet, so there is no text to run.
  EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{67, 0}}));
  // A failed SQLExecute keeps the prepared statement; SQLExecDirect resets.
  ASSERT_EQ(prep("DELETE FROM t"), SQL_SUCCESS);
  // Each scripted number answers one call, 0 for success and nonzero for failure. The list is used
  // up by the call, which is why it is scripted again below.
  stmt->script("executePreparedStmt", {1});
  EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_PREPARED);
  EXPECT_EQ(BaseTestAccess::kind(stmt), BASE_KIND_PREPARED);
  stmt->script("executePreparedStmt", {1});
  // Unlike the failure above, nothing remains to execute: state and kind both fall back to those
  // of a fresh statement.
  EXPECT_EQ(direct("DELETE FROM t"), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_ALLOCATED);
  EXPECT_EQ(BaseTestAccess::kind(stmt), BASE_KIND_NONE);
  // An open cursor refuses both.
  stmt->result = {{"a", SQL_INTEGER, 4, 10, 0, 0, ""}};
  // The columns become known only during the execution, and having them is what turns the outcome
  // into an open cursor instead of a plain executed state.
  stmt->describeOnExecute = true;
  ASSERT_EQ(prep("SELECT a FROM t"), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_CURSOR_OPEN);
  EXPECT_NE(BaseTestAccess::driverCursorName(stmt), nullptr);
  EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{44, 0}}));
  EXPECT_EQ(direct("SELECT a FROM t"), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{44, 0}}));
}

TEST_F(ExecuteTest, NewExecutionExaminesEveryParameterFirst) {
  SQLINTEGER v = 1;
  SQLLEN ind = 0;
  ASSERT_EQ(prep("INSERT INTO t VALUES (?, ?, ?)"), SQL_SUCCESS);
  ASSERT_EQ(bindInt(1, &v, &ind), SQL_SUCCESS);
  ASSERT_EQ(bindInt(2, nullptr, nullptr), SQL_SUCCESS);  // neither pointer
  // Removes the type of parameter 1 behind the binding call's back, to get a different error from
  // the missing pointers of the other two.
  static_cast<BaseIPDRecord *>(BaseTestAccess::ipd(stmt)->getRecord(1))->conciseType = 0;
  // Parameter 3 has no record at all.
  EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);
  // One diagnostic per parameter in order: no type for 1, no data for 2 and 3. The check goes on
  // after the first error, so the application learns of all three at once.
  EXPECT_EQ(diags(), (Diags{{78, 0}, {15, 6012}, {15, 6012}}));
  EXPECT_NE(text(2).find("Parameter 2 "), std::string::npos) << text(2);
  EXPECT_NE(text(3).find("Parameter 3 "), std::string::npos) << text(3);
  // Because the examination is finished before binding starts, the driver has seen none of the
  // parameters.
  EXPECT_EQ(stmt->countOf("bindParam"), 0u);
  // A declared output parameter needs no pointer here.
  ASSERT_EQ(bindInt(2, nullptr, nullptr, SQL_PARAM_OUTPUT), SQL_SUCCESS);
  // Binding again restores the type that was cleared above.
  ASSERT_EQ(bindInt(1, &v, &ind), SQL_SUCCESS);
  ASSERT_EQ(bindInt(3, &v, &ind), SQL_SUCCESS);
  stmt->driverRowCount = 1;
  EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);  // but it has no target at the finish
  EXPECT_EQ(diags(), (Diags{{33, 0}}));
  // The statement did reach the driver: the error comes from handing back the output value, after
  // the execution.
  EXPECT_EQ(stmt->countOf("executePreparedStmt"), 1u);
}

// Three sets column-wise, the second failing: statuses 0, 5, 7; the row
// count is the first set's; the diagnostic names row 2.
TEST_F(ExecuteTest, ArrayStopsAtTheFailingSet) {
  SQLINTEGER values[3] = {10, 20, 30};
  SQLLEN lengths[3];
  poison(lengths);
  lengths[0] = lengths[1] = lengths[2] = 4;
  // One element more than there are sets; the last keeps its poison value and shows that nothing
  // is written past the third.
  SQLUSMALLINT status[4];
  poison(status);
  SQLULEN processed = 99;
  ASSERT_EQ(prep("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  ASSERT_EQ(bindInt(1, values, lengths), SQL_SUCCESS);
  setArray(3, status, &processed);
  scriptRowCounts({1, 1, 1});
  // The first set succeeds and the second fails. The third has no scripted answer because it must
  // not be reached.
  stmt->script("executePreparedStmt", {0, 1});
  EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(status[1], SQL_PARAM_ERROR);
  EXPECT_EQ(status[2], SQL_PARAM_UNUSED);
  EXPECT_EQ(status[3], 0xFFFF);
  // The failing set counts as processed: one good set plus the failed one makes 2 of 3.
  EXPECT_EQ(processed, 2u);
  // The hook reports 1 for the failing set as well, but only the count of a set that succeeded is
  // added.
  EXPECT_EQ(BaseTestAccess::affectedRows(stmt), 1);
  EXPECT_EQ(boundValues(), (std::vector<std::string>{bytes(10), bytes(20)}));
  ASSERT_EQ(BaseTestAccess::errorList(stmt).recordCount(), 1u);
  EXPECT_EQ(BaseTestAccess::errorList(stmt).getErrorAtPos(1)->rowNumber, 2);
  // After the call the list is no longer tied to a row counter, so later diagnostics do not take a
  // row number from this array.
  EXPECT_EQ(BaseTestAccess::errorList(stmt).rowNumberSource, nullptr);
}

// Row-wise sets with a bind offset; a set with a warning gets status 6.
TEST_F(ExecuteTest, RowWiseArrayWithBindOffset) {
  // Value and length lie in the same structure, so one stride, sizeof(Row), moves every bound
  // pointer to the next set.
  struct Row {
    SQLINTEGER value;
    SQLLEN length;
    char name[8];
    SQLLEN nameLength;
  };
  Row rows[4];
  poison(rows);
  for (int i = 0; i < 4; i++) {
    rows[i].value = 100 + i;
    rows[i].length = 4;
    snprintf(rows[i].name, sizeof rows[i].name, "n%d", i);
    rows[i].nameLength = SQL_NTS;
  }
  rows[2].nameLength = SQL_NULL_DATA;
  // An address is the bound pointer plus the offset plus the set index times sizeof(Row). The
  // first set thus reads rows[1] with value 101, the third rows[3] with 103, and rows[0] is never
  // sent.
  SQLLEN offset = sizeof(Row);  // the application's rows start at rows[1]
  SQLUSMALLINT status[3];
  SQLULEN processed = 0;
  ASSERT_EQ(prep("INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
  ASSERT_EQ(bindInt(1, &rows[0].value, &rows[0].length), SQL_SUCCESS);
  ASSERT_EQ(bindText(2, rows[0].name, sizeof rows[0].name, &rows[0].nameLength), SQL_SUCCESS);
  auto *apd = static_cast<BaseAXD *>(BaseTestAccess::apd(stmt));
  apd->bindType = sizeof(Row);
  apd->bindOffsetPtr = &offset;
  setArray(3, status, &processed);
  // A warning while binding does not count; one of the execution does.
  int call = 0;
  // With two parameters a set, the counter stands at 2, 4 and 6 when the three sets execute. The
  // warning on the first bind belongs to set 1, whose status must still be plain success.
  stmt->during["bindParam"] = [&] {
    if (++call == 1) addOdbcWarning(BASE_ERR_GENERAL_WARNING);
  };
  stmt->during["executePreparedStmt"] = [&] {
    stmt->driverRowCount = call / 2;  // 1, 2, 3
    // A counter of 4 is the execution of the second set, so only status[1] becomes success with
    // info.
    if (call == 4) addOdbcWarning(BASE_ERR_GENERAL_WARNING);
  };
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(status[1], SQL_PARAM_SUCCESS_WITH_INFO);
  EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
  EXPECT_EQ(processed, 3u);
  // The sum 1 + 2 + 3 of the counts reported above.
  EXPECT_EQ(BaseTestAccess::affectedRows(stmt), 6);
  ASSERT_EQ(stmt->boundParams.size(), 6u);
  EXPECT_EQ(stmt->boundParams[0].value, bytes(101));
  EXPECT_EQ(stmt->boundParams[1].value, "n1");
  // Index 3 is the second parameter of the second set: one set of two entries comes before it,
  // then one parameter.
  EXPECT_EQ(stmt->boundParams[3].length, SQL_NULL_DATA);  // rows[2]
  EXPECT_EQ(stmt->boundParams[4].value, bytes(103));
  EXPECT_EQ(stmt->boundParams[5].value, "n3");
  // The records are back where the application bound them.
  EXPECT_EQ(static_cast<BaseAXDRecord *>(BaseTestAccess::apd(stmt)->getRecord(1))->dataPtr,
            &rows[0].value);
  // Pointers left on the last set would make the next execution add the offset and the strides a
  // second time.
  EXPECT_EQ(static_cast<BaseAXDRecord *>(BaseTestAccess::apd(stmt)->getRecord(2))->octetLengthPtr,
            &rows[0].nameLength);
}

TEST_F(ExecuteTest, DriverThatCollectsSetsExecutesOnce) {
  SQLINTEGER values[3] = {1, 2, 3};
  SQLLEN lengths[3] = {4, 4, 4};
  SQLUSMALLINT status[3];
  poison(status);
  ASSERT_EQ(prep("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  ASSERT_EQ(bindInt(1, values, lengths), SQL_SUCCESS);
  setArray(3, status, nullptr);
  // In this mode all sets are bound first and the driver is called once at the end, so its row
  // count of 3 is already the total and is not summed per set.
  stmt->paramArrayMode = BASE_PARAM_ARRAY_DRIVER;
  stmt->driverRowCount = 3;
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  EXPECT_EQ(stmt->countOf("bindParam"), 3u);
  EXPECT_EQ(stmt->countOf("executePreparedStmt"), 1u);
  // The array is prepared with the unused status and then left to the driver; the test driver
  // writes none, so the initial value stays.
  EXPECT_EQ(status[0], SQL_PARAM_UNUSED);  // the driver writes the statuses
  EXPECT_EQ(BaseTestAccess::affectedRows(stmt), 3);
  EXPECT_TRUE(conn->autocommitSwitches.empty());
}

TEST_F(ExecuteTest, SelectWithAnArrayRunsTheFirstSetOnly) {
  SQLINTEGER values[2] = {1, 2};
  SQLLEN lengths[2] = {4, 4};
  stmt->result = {{"a", SQL_INTEGER, 4, 10, 0, 0, ""}};
  stmt->describeOnExecute = true;
  ASSERT_EQ(prep("SELECT a FROM t WHERE b = ?"), SQL_SUCCESS);
  ASSERT_EQ(bindInt(1, values, lengths), SQL_SUCCESS);
  // Two sets are offered, but the first one opens a cursor, and a second set would need the same
  // statement while it is open.
  setArray(2, nullptr, nullptr);
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_CURSOR_OPEN);
  EXPECT_EQ(stmt->countOf("executePreparedStmt"), 1u);
  // With result columns there are no affected rows to ask for.
  EXPECT_EQ(stmt->countOf("rowCount"), 0u);
  EXPECT_EQ(boundValues(), (std::vector<std::string>{bytes(1)}));
}

TEST_F(ExecuteTest, RowCountsAreSummedUntilTheyCannotBe) {
  // The sum is 32 bits wide: 2000000000 twice is 4000000000, above the limit of 2147483647, so it
  // becomes -1 for unknown. An unknown count from either set also makes the total -1, so {-1, 5}
  // does not come out as 4. An unknown count is treated as a change; only zero for all sets is
  // not.
  struct Case {
    std::vector<int32_t> counts;
    int32_t sum;
    uint16_t changed;
  } cases[] = {
      {{0, 0}, 0, 0},   {{3, 4}, 7, 1},   {{2000000000, 2000000000}, -1, 1},
      {{5, -1}, -1, 1}, {{-1, 5}, -1, 1},
  };
  SQLINTEGER values[2] = {1, 2};
  SQLLEN lengths[2] = {4, 4};
  ASSERT_EQ(prep("UPDATE t SET a = ?"), SQL_SUCCESS);
  ASSERT_EQ(bindInt(1, values, lengths), SQL_SUCCESS);
  setArray(2, nullptr, nullptr);
  for (const Case &c : cases) {
    scriptRowCounts(c.counts);
    // The helper enters behind SQLExecute, so the set index is put back to the first set by hand
    // before each round.
    BaseTestAccess::paramRow(stmt) = 0;
    // The 7 is neither expected result, which shows that execute writes both outputs, also when
    // the answer is 0.
    uint16_t needsData = 7, changed = 7;
    EXPECT_EQ(runExecute(0, &needsData, &changed), 0);
    EXPECT_EQ(BaseTestAccess::affectedRows(stmt), c.sum) << c.counts[0] << "," << c.counts[1];
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(needsData, 0);
  }
}

TEST_F(ExecuteTest, AutocommitIsOffForAnArrayAndBackOnEveryWayOut) {
  // When each set is executed separately and a commit would delete cursors, the sets run inside
  // one transaction that ends once, also after a failure or a stop for data. An enlisted
  // connection leaves the ending to its distributed transaction, so autocommit stays off and
  // nothing is committed here.
  struct Case {
    const char *name;
    int mode;
    intptr_t behaviour;
    int32_t dtc;
    int failSet;  // 1-based, 0 none
    bool dataAtExecSet2;
    // The values autocommit was set to, in order: {0, 1} is off and on again, an empty list means
    // it was not touched.
    std::vector<intptr_t> switches;
    size_t commits;
  } cases[] = {
      {"per set", 0, SQL_CB_DELETE, BASE_DTC_NONE, 0, false, {0, 1}, 1},
      {"failure", 0, SQL_CB_DELETE, BASE_DTC_NONE, 2, false, {0, 1}, 1},
      {"data at execution", 0, SQL_CB_DELETE, BASE_DTC_NONE, 0, true, {0, 1}, 1},
      {"enlisted", 0, SQL_CB_DELETE, BASE_DTC_ENLISTED, 0, false, {0}, 0},
      {"driver collects", 1, SQL_CB_DELETE, BASE_DTC_NONE, 0, false, {}, 0},
      {"cursors kept", 0, SQL_CB_CLOSE, BASE_DTC_NONE, 0, false, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SQLINTEGER values[3] = {1, 2, 3};
    // Only the second set asks for its data later, so the first has already executed when the call
    // stops.
    SQLLEN lengths[3] = {4, c.dataAtExecSet2 ? SQL_DATA_AT_EXEC : 4, 4};
    BaseTestAccess::autocommit(conn) = SQL_AUTOCOMMIT_ON;
    BaseTestAccess::transactionOpen(conn) = 0;
    BaseTestAccess::dtcEnlistState(conn) = c.dtc;
    conn->autocommitSwitches.clear();
    conn->endedTransactions.clear();
    conn->answer(SQL_CURSOR_COMMIT_BEHAVIOR, c.behaviour);
    ASSERT_EQ(prep("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    ASSERT_EQ(bindInt(1, values, lengths), SQL_SUCCESS);
    setArray(3, nullptr, nullptr);
    stmt->paramArrayMode = c.mode;
    if (c.failSet == 2) stmt->script("executePreparedStmt", {0, 1});
    // The return value differs by case, from success over an error to a request for data; what
    // matters here is the state of the connection afterwards.
    stmt->SQLExecute();
    EXPECT_EQ(conn->autocommitSwitches, c.switches);
    EXPECT_EQ(conn->endedTransactions.size(), c.commits);
    EXPECT_EQ(BaseTestAccess::autocommit(conn),
              c.dtc == BASE_DTC_NONE ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
    // Ends whatever the round left behind, including a pending request for data, so that the next
    // prepare starts from an allocated statement.
    stmt->resetToAllocated(0, 0);
  }
}

// The second of three sets stops for data; the continuation resumes with
// it and the statuses are filled only when the execution starts.
TEST_F(ExecuteTest, DataAtExecutionStopsAndResumesWithTheSameSet) {
  char text[3][8] = {"one", "", "three"};
  // The macro folds the announced length into a negative number, here -600; decoding it gives back
  // 500, which becomes the length and the hint checked below.
  SQLLEN lengths[3] = {SQL_NTS, SQL_LEN_DATA_AT_EXEC(500), SQL_NTS};
  SQLUSMALLINT status[3];
  poison(status);
  BaseTestAccess::paramsExemptFromLiteralLimits(conn) = 1;
  ASSERT_EQ(prep("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  ASSERT_EQ(bindText(1, text, sizeof text[0], lengths, SQL_C_CHAR, SQL_LONGVARCHAR, 1000),
            SQL_SUCCESS);
  setArray(3, status, nullptr);
  stmt->driverRowCount = 1;
  EXPECT_EQ(stmt->SQLExecute(), SQL_NEED_DATA);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_NEED_DATA);
  // The parameter number counts from 1 and the set index from 0, so both being 1 means the first
  // parameter of the second set.
  EXPECT_EQ(BaseTestAccess::dataParam(stmt), 1);
  EXPECT_EQ(BaseTestAccess::paramRow(stmt), 1u);
  auto *p = static_cast<BaseIPDRecord *>(BaseTestAccess::ipd(stmt)->getRecord(1));
  EXPECT_EQ(p->length, 500);
  EXPECT_EQ(p->longDataHint, 500);
  EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
  // The second set has not been executed yet, so it keeps the unused status until the continuation
  // runs it.
  EXPECT_EQ(status[1], SQL_PARAM_UNUSED);
  EXPECT_EQ(stmt->countOf("executePreparedStmt"), 1u);
  // The stop puts the bound pointer back too; the application may look at or rebind its record
  // while it supplies the data.
  EXPECT_EQ(static_cast<BaseAXDRecord *>(BaseTestAccess::apd(stmt)->getRecord(1))->dataPtr, text);

  uint16_t needsData = 7;
  // Continues with parameter 1 of the second set, executes it and then runs the third set in the
  // same call.
  ASSERT_EQ(runExecute(1, &needsData), 0);
  EXPECT_EQ(needsData, 0);
  EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(status[1], SQL_PARAM_SUCCESS);
  EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
  EXPECT_EQ(stmt->countOf("executePreparedStmt"), 3u);
  // The second set has no entry: its value was to be supplied in pieces and is not read from the
  // bound buffer.
  EXPECT_EQ(boundValues(), (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(p->longDataHint, 5);  // a long text value: its length
  // One row for each of the three sets; the count from before the stop is kept over the
  // continuation.
  EXPECT_EQ(BaseTestAccess::affectedRows(stmt), 3);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_EXECUTED);

  // SQL_DATA_AT_EXEC keeps the described length as the hint.
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  // Back to a single set, as the array size of 3 would otherwise still apply.
  setArray(1, nullptr, nullptr);
  ASSERT_EQ(bindText(1, text, 8, &atExec, SQL_C_CHAR, SQL_LONGVARCHAR, 1000), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLExecute(), SQL_NEED_DATA);
  EXPECT_EQ(p->longDataHint, 1000);
}

TEST_F(ExecuteTest, ParameterValueErrors) {
  // Each row breaks one rule about a value or its length. The last one binds two sets with a
  // buffer length of -1, which cannot serve as the distance between them.
  struct Case {
    const char *name;
    int16_t cType;
    SQLLEN bufferLength;
    bool data;
    SQLLEN length;
    uint32_t sets;
    Diags want;
  } cases[] = {
      {"default value", SQL_C_CHAR, 8, true, SQL_DEFAULT_PARAM, 1, {{102, 6074}}},
      {"negative length", SQL_C_CHAR, 8, true, -4, 1, {{82, 6001}}},
      {"negative binary length", SQL_C_BINARY, 8, true, -4, 1, {{82, 6001}}},
      {"no data pointer", SQL_C_CHAR, 8, false, 3, 1, {{15, 6012}}},
      {"array with length -1", SQL_C_CHAR, SQL_NULL_DATA, true, 3, 2, {{15, 6075}}},
  };
  char value[16] = "abcdef";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SQLLEN lengths[2] = {c.length, c.length};
    ASSERT_EQ(prep("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    ASSERT_EQ(bindText(1, c.data ? value : nullptr, c.bufferLength, lengths, c.cType,
                       c.cType == SQL_C_BINARY ? SQL_VARBINARY : SQL_VARCHAR),
              SQL_SUCCESS);
    setArray(c.sets, nullptr, nullptr);
    EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);
    EXPECT_EQ(diags(), c.want);
    if (c.want[0].second != 6074) {
      EXPECT_NE(text(1).find("Parameter 1"), std::string::npos) << text(1);
    }
    // The value is refused before the driver sees it.
    EXPECT_EQ(stmt->countOf("bindParam"), 0u);
    // An error exit restores the bound pointer just as a successful one does.
    EXPECT_EQ(static_cast<BaseAXDRecord *>(BaseTestAccess::apd(stmt)->getRecord(1))->dataPtr,
              c.data ? value : nullptr);
  }
}

TEST_F(ExecuteTest, TextLengthsAndNulls) {
  char narrow[] = "hello";
  // SQL_NTS counts code units up to the zero, and the pair takes two of them, so the length is 4
  // units given in bytes.
  SQLWCHAR wide[] = {0x41, 0xD83D, 0xDE00, 0x100, 0};  // a surrogate pair inside
  // Binary data with SQL_NTS also ends at the first zero byte: the length is 2, not the 4 bytes of
  // the array.
  unsigned char binary[] = {1, 2, 0, 3};
  SQLLEN nts = SQL_NTS, isNull = SQL_NULL_DATA;
  // There is no zero in the buffer, so counting it like an input text would read past its end.
  char out[4] = {'x', 'x', 'x', 'x'};  // an output buffer holds no text yet
  SQLLEN outLength = SQL_NTS;
  ASSERT_EQ(prep("INSERT INTO t VALUES (?, ?, ?, ?, ?)"), SQL_SUCCESS);
  ASSERT_EQ(bindText(1, narrow, 0, &nts), SQL_SUCCESS);
  ASSERT_EQ(bindText(2, wide, 0, &nts, SQL_C_WCHAR, SQL_WVARCHAR), SQL_SUCCESS);
  ASSERT_EQ(bindText(3, binary, 0, &nts, SQL_C_BINARY, SQL_VARBINARY), SQL_SUCCESS);
  // The indicator decides: the value is NULL although the data pointer is valid.
  ASSERT_EQ(bindText(4, narrow, 0, &isNull), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLBindParameter(5, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, out,
                                   sizeof out, &outLength),
            SQL_SUCCESS);
  stmt->driverRowCount = 1;
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->boundParams.size(), 5u);
  EXPECT_EQ(stmt->boundParams[0].length, 5);
  EXPECT_EQ(stmt->boundParams[1].length, (int32_t)(4 * sizeof(SQLWCHAR)));
  EXPECT_EQ(stmt->boundParams[2].length, 2);
  EXPECT_EQ(stmt->boundParams[3].length, SQL_NULL_DATA);
  EXPECT_EQ(stmt->boundParams[4].length, SQL_NTS);  // not counted in the buffer
}

TEST_F(ExecuteTest, ParameterTypesMustNotChangeBetweenExecutions) {
  SQLINTEGER v = 1;
  SQLLEN ind = 4, nts = SQL_NTS;
  char name[] = "x";
  ASSERT_EQ(prep("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  ASSERT_EQ(bindText(1, name, 0, &nts, SQL_C_CHAR, SQL_VARCHAR, 10), SQL_SUCCESS);
  stmt->driverRowCount = 1;
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);  // unchanged
  // Same C and SQL type, only the size goes from 10 to 20, and that alone differs from the values
  // kept at the first execution.
  ASSERT_EQ(bindText(1, name, 0, &nts, SQL_C_CHAR, SQL_VARCHAR, 20), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);  // its size counts
  EXPECT_EQ(diags(), (Diags{{60, 6000}}));
  ASSERT_EQ(bindInt(1, &v, &ind), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);  // another SQL type
  EXPECT_EQ(diags(), (Diags{{60, 6000}}));
  EXPECT_NE(text(1).find("Parameter 1"), std::string::npos);
  // With this flag the driver is taken to accept changed types, so the same binding that was just
  // refused now runs.
  BaseTestAccess::workArounds(conn) |= BASE_WA_REBIND_PARAMS;
  EXPECT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  // A new prepare records the types again.
  BaseTestAccess::workArounds(conn) = 0;
  // The flag is off again, so the two executions below pass only because preparing discarded the
  // old types and the first of them stored the new ones.
  ASSERT_EQ(prep("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
}

TEST_F(ExecuteTest, BindFailureIsTaggedWithTheParameterNumber) {
  SQLINTEGER v[2] = {1, 2};
  SQLLEN ind[2] = {4, 4};
  ASSERT_EQ(prep("INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
  ASSERT_EQ(bindInt(1, &v[0], &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(bindInt(2, &v[1], &ind[1]), SQL_SUCCESS);
  // The first bind succeeds and the second fails, which is how the message comes to name parameter
  // 2.
  stmt->script("bindParam", {0, 1});
  EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{60, 0}}));
  EXPECT_NE(text(1).find("(parameter 2)"), std::string::npos) << text(1);
  EXPECT_EQ(stmt->countOf("executePreparedStmt"), 0u);
}

TEST_F(ExecuteTest, RemovedReturnValueAndInputOutputAsInputReportNull) {
  SQLINTEGER ret = 5, arg = 6;
  SQLLEN retInd = 0, argInd = 4;
  BaseTestAccess::returnValueParamSupported(conn) = 1;
  ASSERT_EQ(prep("{?=call p(?)}"), SQL_SUCCESS);
  ASSERT_EQ(bindInt(1, &ret, &retInd, SQL_PARAM_OUTPUT), SQL_SUCCESS);
  ASSERT_EQ(bindInt(2, &arg, &argInd), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->boundParams.size(), 1u);  // the return value is not the driver's
  // The application's parameter 2 travels as number 1, because the return value marker in front of
  // it is taken out.
  EXPECT_EQ(stmt->boundParams[0].number, 1);
  EXPECT_EQ(stmt->boundParams[0].value, bytes(6));
  // The procedure's return value cannot be fetched, so the application is told NULL through its
  // indicator, which was 0 before.
  EXPECT_EQ(retInd, SQL_NULL_DATA);
  // Without any target the NULL cannot be reported.
  ASSERT_EQ(bindInt(1, &ret, nullptr, SQL_PARAM_OUTPUT), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{33, 0}}));

  // Without output parameters an input/output one travels as input and
  // comes back NULL; one without length or indicator is skipped.
  BaseTestAccess::outputParamsSupported(conn) = 0;
  // Used in both directions: 4 is the input length, and the finish overwrites it with the NULL
  // indicator.
  SQLLEN inOutInd = 4;
  ASSERT_EQ(prep("UPDATE t SET a = ? WHERE b = ?"), SQL_SUCCESS);
  ASSERT_EQ(bindInt(1, &arg, &inOutInd, SQL_PARAM_INPUT_OUTPUT), SQL_SUCCESS);
  ASSERT_EQ(bindInt(2, &ret, nullptr, SQL_PARAM_INPUT_OUTPUT), SQL_SUCCESS);
  stmt->driverRowCount = 1;
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  EXPECT_EQ(inOutInd, SQL_NULL_DATA);
  // Skipping concerns only the report at the finish; the second parameter was still sent as input.
  EXPECT_EQ(stmt->boundParams.back().number, 2);
}

// The concurrency drops to read-only for a result the cursor cannot update.
TEST_F(ExecuteTest, ConcurrencyIsLoweredForResultsThatCannotBeUpdated) {
  stmt->result = {{"a", SQL_INTEGER, 4, 10, 0, 0, ""}};
  // The columns must exist right after the prepare, since the helper below changes the first one
  // before executing.
  stmt->describeOnCompile = true;
  auto run = [&](const char *sql, int16_t updatable) {
    stmt->resetToAllocated(0, 0);  // closes the cursor of the last round
    // Set after the reset, because a reset brings back a concurrency saved by an earlier round and
    // would overwrite it.
    BaseTestAccess::options(stmt).concurrency = SQL_CONCUR_LOCK;
    EXPECT_EQ(prep(sql), SQL_SUCCESS);
    static_cast<BaseIRDRecord *>(BaseTestAccess::ird(stmt)->getRecord(1))->updatable = updatable;
    return stmt->SQLExecute();
  };
  // Not knowing whether the column can be updated is no reason to lower the concurrency.
  EXPECT_EQ(run("SELECT a FROM t", SQL_ATTR_READWRITE_UNKNOWN), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::options(stmt).concurrency, (uint32_t)SQL_CONCUR_LOCK);
  EXPECT_EQ(run("SELECT a FROM t", SQL_ATTR_READONLY), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(diags(), (Diags{{9, 0}}));
  // The column claims to be writable, so here it is the second table in the FROM list that rules
  // out updating.
  EXPECT_EQ(run("SELECT a FROM t1, t2", SQL_ATTR_WRITE), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(BaseTestAccess::options(stmt).concurrency, (uint32_t)SQL_CONCUR_READ_ONLY);
  EXPECT_EQ(BaseTestAccess::options(stmt).savedConcurrency, (uint32_t)SQL_CONCUR_LOCK);
  // The lowering lasts only as long as the cursor; the reset gives the application its own setting
  // back from the saved copy.
  ASSERT_EQ(stmt->resetToAllocated(0, 0), 0);
  EXPECT_EQ(BaseTestAccess::options(stmt).concurrency, (uint32_t)SQL_CONCUR_LOCK);
}

TEST_F(ExecuteTest, CommitBehaviourMarksPreparedStatementsForRePreparing) {
  BaseTestAccess::workArounds(conn) = BASE_WA_CB_DELETE_AS_CLOSE;
  conn->answer(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_DELETE);
  // Never executed, so it can only be marked by the commit that follows the other statement's
  // execution on the same connection.
  TestStatement *other = newStatement();
  ASSERT_EQ(other->SQLPrepare((SQLCHAR *)"DELETE FROM u", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(prep("DELETE FROM t"), SQL_SUCCESS);
  stmt->driverRowCount = 1;
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  EXPECT_TRUE(BaseTestAccess::bindFlags(other) & BASE_BIND_NEEDS_REPREPARE);
  EXPECT_TRUE(BaseTestAccess::bindFlags(stmt) & BASE_BIND_NEEDS_REPREPARE);
  // The next SQLExecute prepares the saved text again.
  ASSERT_EQ(stmt->compiledTexts.size(), 1u);
  // The mark makes this call compile the saved text first, which gives the second entry in the
  // list.
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  EXPECT_EQ(stmt->compiledTexts, (std::vector<std::string>{"DELETE FROM t", "DELETE FROM t"}));
  EXPECT_EQ(BaseTestAccess::kind(stmt), BASE_KIND_PREPARED);
  // The text must survive being prepared again, or a further commit could not be followed by
  // another one.
  ASSERT_NE(BaseTestAccess::savedSql(stmt), nullptr);
  EXPECT_STREQ(BaseTestAccess::savedSql(stmt), "DELETE FROM t");
}

TEST_F(ExecuteTest, SuspendedCallsResumeWhereTheyStopped) {
  SQLINTEGER v = 3;
  SQLLEN ind = 4;
  ASSERT_EQ(prep("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  ASSERT_EQ(bindInt(1, &v, &ind), SQL_SUCCESS);
  bool suspend = true;
  stmt->during["executePreparedStmt"] = [&] {
    // Simulates a driver that is not finished: the flag is raised on the first call only, so the
    // repeated call completes.
    if (suspend) BaseTestAccess::execFlags(stmt) |= BASE_EXEC_REENTRY_PENDING;
    suspend = false;
  };
  stmt->driverRowCount = 1;
  EXPECT_EQ(stmt->SQLExecute(), SQL_STILL_EXECUTING);
  EXPECT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  EXPECT_EQ(stmt->countOf("executePreparedStmt"), 2u);
  // The repeated SQLExecute goes straight back to the driver call; binding again would send the
  // parameter twice.
  EXPECT_EQ(stmt->countOf("bindParam"), 1u);
  // Every saved position has been taken off, so the next call starts from its beginning.
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 0u);

  // The same for a stop while compiling, where SQLExecDirect is repeated with the same text and
  // goes on to execute.
  stmt->suspendCompileOnce = true;
  const char *sql = "DELETE FROM t";
  EXPECT_EQ(direct(sql), SQL_STILL_EXECUTING);
  EXPECT_EQ(direct(sql), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::kind(stmt), BASE_KIND_DIRECT);
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 0u);
}

// ---- Positioned statements against a cursor on a row.

class PositionedExecuteTest : public ExecuteTest {
 protected:
  // Cursor C1, FOR UPDATE, over keys id (INTEGER) and n (LIKE only), open
  // on its first row.
  void SetUp() override {
    ExecuteTest::SetUp();
    cursor = newStatement();
    // The keys are columns 1 and 3; the plain column between them makes sure that key order and
    // column number are not confused.
    cursor->result = {
        {"id", SQL_INTEGER, 4, 10, 0, BASE_REC_KEY, ""},
        {"note", SQL_VARCHAR, 40, 40, 0, 0, ""},
        {"n", SQL_VARCHAR, 20, 20, 0, BASE_REC_KEY, ""},
    };
    uint16_t n = 0;
    // Asking for the column count fills the row descriptor, so that record 3 exists when the next
    // line changes it.
    ASSERT_EQ(cursor->getNumResultCols(&n), 0);
    static_cast<BaseIRDRecord *>(BaseTestAccess::ird(cursor)->getRecord(3))->searchable =
        SQL_PRED_CHAR;
    ASSERT_EQ(cursor->SQLSetCursorName((SQLCHAR *)"C1", SQL_NTS), SQL_SUCCESS);
    BaseTestAccess::stmtFlags(cursor) |= BASE_SF_FOR_UPDATE;
    // The cursor is never executed; state and position are set by hand. The rowset starts at row
    // 1, while the current row within it counts from 0.
    BaseTestAccess::state(cursor) = BASE_STMT_CURSOR_OPEN;
    BaseTestAccess::rowsetStart(cursor) = 1;
    BaseTestAccess::currentRow(cursor) = 0;
    onRow(7, "ab");
    // A blank means that identifiers are not quoted, so the names appear bare in the generated
    // clauses the tests look for.
    conn->answerText(SQL_IDENTIFIER_QUOTE_CHAR, " ");
    ASSERT_EQ(bindInt(1, &value, &valueInd), SQL_SUCCESS);
    ASSERT_EQ(prep("UPDATE t SET a = ? WHERE CURRENT OF C1"), SQL_SUCCESS);
    stmt->driverRowCount = 1;
  }
  // The map is keyed by column number, and a missing entry stands for NULL, so a null name gives a
  // NULL key in column 3.
  void onRow(SQLINTEGER id, const char *name) {
    cursor->keyValues.clear();
    cursor->keyValues[1] = bytes(id);
    if (name != nullptr) cursor->keyValues[3] = name;
  }
  TestStatement *cursor = nullptr;
  // Members, not locals of SetUp, because the binding made there is read when a test executes.
  SQLINTEGER value = 9;
  SQLLEN valueInd = 4;
};

TEST_F(PositionedExecuteTest, KeysFollowTheMarkersAndNullKeysChangeTheText) {
  // Each operator with its marker fills 7 characters, "=     ?" and "LIKE  ?" as well as "IS
  // NULL", so a key can change its form without moving the text behind it.
  const std::string clause = "WHERE (id =     ?) AND (n LIKE  ?)";
  const std::string nullClause = "WHERE (id =     ?) AND (n IS NULL)";
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->compiledTexts.size(), 1u);
  EXPECT_NE(stmt->compiledTexts[0].find(clause), std::string::npos) << stmt->compiledTexts[0];
  ASSERT_EQ(stmt->boundParams.size(), 3u);
  // Marker 1 is the application's own in the SET clause; the keys continue the numbering at 2 and
  // 3.
  EXPECT_EQ(stmt->boundParams[1].number, 2);
  EXPECT_EQ(stmt->boundParams[1].value, bytes(7));
  EXPECT_EQ(stmt->boundParams[2].number, 3);
  EXPECT_EQ(stmt->boundParams[2].value, "ab");
  // The same text again: no new compile.
  onRow(8, "cd");
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  // Only the key values differ, and they travel as parameters, so the compiled text can be used
  // again.
  EXPECT_EQ(stmt->compiledTexts.size(), 1u);
  EXPECT_EQ(stmt->boundParams.back().value, "cd");

  // A NULL key: prepared again with IS NULL, one key parameter less.
  stmt->boundParams.clear();
  stmt->unbindModes.clear();
  onRow(9, nullptr);
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->compiledTexts.size(), 2u);
  EXPECT_NE(stmt->compiledTexts[1].find(nullClause), std::string::npos) << stmt->compiledTexts[1];
  EXPECT_EQ(stmt->unbindModes, (std::vector<uint16_t>{0}));  // reset for the new text
  // The application's value and the id remain; IS NULL has no marker and so nothing to bind.
  ASSERT_EQ(stmt->boundParams.size(), 2u);
  EXPECT_EQ(stmt->boundParams[1].value, bytes(9));
  EXPECT_EQ(stmt->getNumParams(), 2);
  // The stored marker positions must shrink together with the count, or the third would still
  // point at the removed marker.
  EXPECT_EQ(BaseTestAccess::sqlCopy(stmt)->paramOffsets.count, 2u);

  // Not NULL again: the operator comes back.
  onRow(10, "ef");
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  ASSERT_EQ(stmt->compiledTexts.size(), 3u);
  EXPECT_NE(stmt->compiledTexts[2].find(clause), std::string::npos) << stmt->compiledTexts[2];
  EXPECT_EQ(stmt->getNumParams(), 3);
  // With no NULL key left, the statement uses its original key description again instead of an
  // adapted one.
  EXPECT_EQ(BaseTestAccess::cofcDesc(stmt), BaseTestAccess::cofcOrigDesc(stmt));
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_EXECUTED);
}

TEST_F(PositionedExecuteTest, RowCountsOtherThanOneWarn) {
  // A positioned update should hit exactly one row. More than one is a warning, and none is a
  // warning that the exit turns into SQL_NO_DATA.
  stmt->driverRowCount = 2;
  EXPECT_EQ(stmt->SQLExecute(), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(diags(), (Diags{{117, 6034}}));
  stmt->driverRowCount = 0;
  EXPECT_EQ(stmt->SQLExecute(), SQL_NO_DATA);  // the exit's rule for UPDATE
  EXPECT_EQ(diags(), (Diags{{117, 6052}}));
  // For an ODBC 2 environment the same row counts give other error numbers, and zero rows stay a
  // success with info.
  env->flags |= BASE_ENV_ODBC2;
  EXPECT_EQ(stmt->SQLExecute(), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(diags(), (Diags{{10, 6052}}));
  stmt->driverRowCount = 3;
  EXPECT_EQ(stmt->SQLExecute(), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(diags(), (Diags{{11, 6034}}));
}

TEST_F(PositionedExecuteTest, CursorMustBeOnAUsableRow) {
  BaseTestAccess::rowsetStart(cursor) = 0;
  EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{44, 6038}}));
  // Both 0 and the highest unsigned value mean that the rowset is not on a row, so neither may be
  // taken as a row number.
  BaseTestAccess::rowsetStart(cursor) = (uint32_t)-1;
  EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{44, 6038}}));
  BaseTestAccess::rowsetStart(cursor) = 1;
  auto *rowIrd = static_cast<BaseIRD *>(BaseTestAccess::ird(cursor));
  rowIrd->rowStatus = (uint16_t *)ramAlloc(2 * sizeof(uint16_t));
  ASSERT_NE(rowIrd->rowStatus, nullptr);
  rowIrd->rowStatus[0] = SQL_ROW_SUCCESS;
  rowIrd->rowStatus[1] = SQL_ROW_DELETED;
  // The index selects the second status, the deleted row. The refusal comes before any key is
  // read, as the missing getData calls show.
  BaseTestAccess::currentRow(cursor) = 1;
  EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{99, 0}}));
  EXPECT_EQ(stmt->countOf("getData"), 0u);
  BaseTestAccess::currentRow(cursor) = 0;
  EXPECT_EQ(stmt->SQLExecute(), SQL_SUCCESS);

  // A key that cannot be read names its column; the failure says the
  // positioned statement did not run, and the cursor's SQLGetData position
  // survives.
  BaseTestAccess::getDataState(cursor)[BASE_GETDATA_CONSUMED] = 5;
  // The first key is read and the second fails with 60. The second key is column 3, which is the
  // number the message must carry, not its place among the keys.
  cursor->scriptErrors("getData", {0, 60});
  EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);
  // Reading keys uses the same position data as the application's own SQLGetData, so it has to be
  // put back even when the reading fails.
  EXPECT_EQ(BaseTestAccess::getDataState(cursor)[BASE_GETDATA_CONSUMED], 5);
  // The column and the consequence are both in this one record, not in two diagnostics.
  ASSERT_EQ(BaseTestAccess::errorList(stmt).recordCount(), 1u);
  const std::string message = text(1);
  EXPECT_NE(message.find("key column 3"), std::string::npos) << message;
  EXPECT_NE(message.find("positioned statement could not be executed"), std::string::npos)
      << message;
}

}  // namespace
