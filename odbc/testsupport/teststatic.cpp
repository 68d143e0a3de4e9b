/*
 * Lets a test statement serve rows from memory, move through a queue of further results and block
 * inside an execution until it is cancelled. `fetched` ties the parts together: fetchRow raises
 * it, getData reads the row it points to, and a new execution or result sets it back to 0. The
 * fixture owns the statements it makes and deletes them before the base fixture is torn down.
 */
#include "odbc/testsupport/teststatic.h"

#include <chrono>

#include "odbc/connection/baseconnect.h"
#include "odbc/testsupport/testaccess.h"

namespace odbc_test {

namespace {
enum { EXECUTE_WAIT_MS = 10000 };
}

TestCell TestCell::null() {
  TestCell c;
  c.isNull = true;
  return c;
}

TestCell TestCell::text(const std::string &value) {
  TestCell c;
  c.bytes = value;
  return c;
}

void TestLatch::open() {
  std::lock_guard<std::mutex> hold(lock_);
  open_ = true;
  changed_.notify_all();
}

bool TestLatch::wait(int milliseconds) {
  std::unique_lock<std::mutex> hold(lock_);
  // The condition is checked under the lock, so an open() that came before the wait isn't missed
  // and spurious wake-ups are ignored. Nothing closes the latch again; later waits return at once.
  return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return open_; });
}

StaticTestStatement::StaticTestStatement(BaseConnection *connection) : TestStatement(connection) {}

int StaticTestStatement::fetchRow(uint16_t *status) {
  if (int rc = scripted("fetchRow")) return rc;
  if (fetched >= rows.size()) {
    *status = SQL_NO_DATA;
    return 0;
  }
  fetched++;
  *status = 0;
  return 0;
}

int StaticTestStatement::getData(uint16_t column, int16_t cType, BaseOutString *out) {
  askedCTypes.push_back(cType);
  askedCodePages.push_back(out->cpType);
  if (int rc = scripted("getData")) return rc;
  // fetched is the 1-based current row. Before the first fetch the index wraps to a huge value,
  // and at() throws instead of reading outside the vector.
  const TestCell &cell = rows.at(fetched - 1).at(column - 1);
  if (cell.isNull) return out->setNull(1);
  bool text = cType == SQL_C_CHAR || cType == SQL_C_WCHAR;
  out->setValue(cell.bytes.data(), (uint32_t)cell.bytes.size(), text ? 1 : 0,
                cType == SQL_C_WCHAR ? (uint32_t)sizeof(SQLWCHAR) : 1);
  // Must follow setValue so that the scripted "no total" is what remains as the reported length.
  if (cell.noTotal && out->length32 != nullptr) *out->length32 = SQL_NO_TOTAL;
  return 0;
}

int StaticTestStatement::moreResults(uint16_t *noMoreResults) {
  if (int rc = scripted("moreResults")) return rc;
  if (suspendMoreResults) {
    // Cleared first, so the repeated call moves on; the queue is untouched and *noMoreResults
    // isn't set yet.
    suspendMoreResults = false;
    BaseTestAccess::execFlags(this) |= BASE_EXEC_REENTRY_PENDING;
    return 0;
  }
  *noMoreResults = 1;
  if (furtherResults.empty()) return 0;
  // Copied because pop_front destroys the queue's element.
  TestResultSet next = furtherResults.front();
  furtherResults.pop_front();
  deleteFields();
  result = next.columns;
  rows = next.rows;
  fetched = 0;
  driverRowCount = next.rowCount;
  // Describes the columns just put into `result`, so the swap above has to be complete by now.
  if (calcNumResultCols() != 0) return 1;
  *noMoreResults = 0;
  return 0;
}

int StaticTestStatement::executePreparedStmt() {
  if (int rc = TestStatement::executePreparedStmt()) return rc;
  // Cursor flows: a new execution serves `rows` from the first.
  fetched = 0;
  if (!blockExecute) return 0;
  // Tells the test thread that the execution is under way; cancelServerOp, called from there,
  // opens `released` and ends the wait. As latches stay open, a later blocking execution of the
  // same statement no longer waits.
  running.open();
  if (released.wait(EXECUTE_WAIT_MS)) return 0;
  addOdbcError(BASE_ERR_GENERAL);
  return 1;
}

void StaticTestStatement::cancelServerOp() {
  record("cancelServerOp");
  released.open();
}

int StaticTestStatement::cancelAsyncOp() { return scripted("cancelAsyncOp"); }

void StaticStmtTest::SetUp() {
  StmtTest::SetUp();
  BaseTestAccess::staticCaps(conn) |= BASE_CAP_STATIC_CACHE;
  BaseTestAccess::staticCursorLongColBuffLen(conn) = 4096;
  st = newStaticStatement();
  ASSERT_NE(st, nullptr);
}

void StaticStmtTest::TearDown() {
  // The statements were built on conn, so they are reset and deleted before the base fixture's
  // TearDown.
  for (StaticTestStatement *s : owned_) {
    s->resetToAllocated(1, 0);
    delete s;
  }
  owned_.clear();
  StmtTest::TearDown();
}

StaticTestStatement *StaticStmtTest::newStaticStatement() {
  StaticTestStatement *s = new StaticTestStatement(conn);
  if (s->initialize() != 0) {
    delete s;
    return nullptr;
  }
  BaseTestAccess::options(s).cursorType = SQL_CURSOR_STATIC;
  owned_.push_back(s);
  return s;
}

void StaticStmtTest::serve(const std::vector<TestColumn> &columns,
                           const std::vector<TestRow> &rows) {
  // Columns go in before calcNumResultCols reads them, and executeFinalize comes last, once
  // description and kind are set.
  st->result = columns;
  st->rows = rows;
  st->fetched = 0;
  st->calcNumResultCols();
  BaseTestAccess::kind(st) = BASE_KIND_DIRECT;
  st->executeFinalize();
}

}  // namespace odbc_test
