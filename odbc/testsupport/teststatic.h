// Test support of the static cache, close, cancel, free, row count and
// further results: a test statement serving a small in-memory result
// through fetchRow and getData, a queue of further results for
// moreResults, and an executePreparedStmt that can block on a latch which
// cancelServerOp releases.
#ifndef TARNW_ODBC_TESTSUPPORT_TESTSTATIC_H
#define TARNW_ODBC_TESTSUPPORT_TESTSTATIC_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "odbc/testsupport/stmttest.h"

namespace odbc_test {

// One value as the driver hands it out in the column's default C type.
struct TestCell {
  bool isNull = false;
  bool noTotal = false;  // the driver reports SQL_NO_TOTAL as its length
  std::string bytes;

  static TestCell null();
  static TestCell text(const std::string &value);
  // The bytes of a fixed-size value (an integer, a double, a structure).
  template <typename T>
  static TestCell of(const T &value) {
    TestCell c;
    c.bytes.assign(reinterpret_cast<const char *>(&value), sizeof value);
    return c;
  }
};
using TestRow = std::vector<TestCell>;

// A further result moreResults makes current.
struct TestResultSet {
  std::vector<TestColumn> columns;
  std::vector<TestRow> rows;
  int32_t rowCount = 0;
};

// A two-way signal with bounded waits.
class TestLatch {
 public:
  void open();
  // true once opened, false after the time-out.
  bool wait(int milliseconds);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

class StaticTestStatement : public TestStatement {
 public:
  explicit StaticTestStatement(BaseConnection *connection);

  // Status 0 for each row of `rows`, then 100; "fetchRow" scripted first.
  int fetchRow(uint16_t *status) override;
  // The cell of the last fetched row, terminated for SQL_C_CHAR and
  // SQL_C_WCHAR; "getData" scripted first. Records the C type asked for.
  int getData(uint16_t column, int16_t cType, BaseOutString *out) override;
  // The next queued result, described, or none; "moreResults" scripted
  // first; suspends once when suspendMoreResults is set.
  int moreResults(uint16_t *noMoreResults) override;
  // Serves `rows` from the first again. With blockExecute: signals
  // `running` and waits for `released` (at most ten seconds; a time-out
  // fails with error 60).
  int executePreparedStmt() override;
  // Recorded; opens `released`.
  void cancelServerOp() override;
  int cancelAsyncOp() override;

  std::vector<TestRow> rows;
  size_t fetched = 0;
  std::vector<int16_t> askedCTypes;
  std::vector<voCPType> askedCodePages;
  std::deque<TestResultSet> furtherResults;
  bool suspendMoreResults = false;
  bool blockExecute = false;
  TestLatch running;
  TestLatch released;
};

// Fixture: the test connection's static mask carries the framework-cache
// bit; `st` is a statement of the class above with a static cursor.
class StaticStmtTest : public StmtTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  StaticTestStatement *newStaticStatement();
  // Describes columns and rows as the current result of st (state 6).
  void serve(const std::vector<TestColumn> &columns, const std::vector<TestRow> &rows);

  StaticTestStatement *st = nullptr;

 private:
  std::vector<StaticTestStatement *> owned_;
};

}  // namespace odbc_test

#endif
