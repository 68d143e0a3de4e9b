// An in-memory result the test statement serves while its `served` pointer
// is set: forward and random row fetches with per-row failures, a record of
// every random fetch (row and lock) and unlock, and column values converted
// from the source position on, as a driver's getData does. Also a small
// catalog holder for catalog results.
#ifndef TARNW_ODBC_TESTSUPPORT_TESTRESULT_H
#define TARNW_ODBC_TESTSUPPORT_TESTRESULT_H

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "odbc/conversion/convtypes.h"
#include "odbc/statement/basecatinfo.h"
#include "odbc/testsupport/teststmt.h"

namespace odbc_test {

// One value of a row: internal format and bytes, or NULL.
struct TestValue {
  InternalType format = InternalChar;
  std::string bytes;
  bool null = false;

  static TestValue text(const std::string &value) { return {InternalChar, value, false}; }
  static TestValue binary(const std::string &value) { return {InternalBinary, value, false}; }
  static TestValue integer(int32_t value) {
    return {InternalInteger, std::string((const char *)&value, sizeof value), false};
  }
  static TestValue nullValue() { return {InternalChar, std::string(), true}; }
};

class TestResult {
 public:
  // Rows 1 .. n of single integer columns holding the row number.
  static TestResult numbered(uint32_t n);

  // Describes `columns` on the statement, serves this result and opens the
  // cursor (state 6, before the first row) as an execution does.
  void open(TestStatement *stmt, const std::vector<TestColumn> &columns);

  int fetchRow(BaseStatement *stmt, uint16_t *status);
  int fetchRandomRow(BaseStatement *stmt, uint32_t row, uint16_t *status, uint16_t lock);
  int getData(BaseStatement *stmt, uint16_t column, int16_t cType, BaseOutString *out);
  void unlockRandomRow(uint32_t row) { unlocked.push_back(row); }

  // Row r (from 1) holds rows[r - 1], column c at index c - 1.
  std::vector<std::vector<TestValue>> rows;
  // Fetching these rows posts ODBC error 60 and fails.
  std::set<uint32_t> failingRows;
  // Status a random fetch reports for a row (default SQL_ROW_SUCCESS).
  std::map<uint32_t, uint16_t> statuses;
  // The next fetch of this row leaves the fetch pending once (0: never).
  uint32_t pendAtRow = 0;

  uint32_t position = 0;  // the row the driver stands on
  uint32_t forwardFetches = 0;
  std::vector<uint32_t> randomRows;  // every random fetch, in order
  std::vector<uint16_t> locks;       // its lock argument
  std::vector<uint32_t> unlocked;    // every unlockRandomRow
};

// A catalog result of `count` rows whose column c of row r reads as the
// text "r<r>c<c>"; every getData is recorded.
class TestCatalogHolder : public BaseCatalogInfo {
 public:
  TestCatalogHolder(BaseStatement *stmt, DataDictionaryType type, uint32_t count);
  int getData(uint16_t column, int16_t cType, BaseOutString *out) override;

  std::vector<uint16_t> columnsRead;
};

}  // namespace odbc_test

#endif
