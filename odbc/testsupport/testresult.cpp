/*
 * Serves rows held in memory to a test statement, which forwards its fetches and getData here
 * while its `served` pointer is set. Forward and random fetches share `position`, the 1-based row
 * that getData then reads, so a fetch has to come first. Failing, pending and specially reported
 * rows are looked up by row number during the fetch.
 */
#include "odbc/testsupport/testresult.h"

#include "odbc/conversion/convert.h"
#include "odbc/testsupport/testaccess.h"

namespace odbc_test {

namespace {

int failRow() {
  addOdbcError(BASE_ERR_GENERAL);
  return 1;
}

// The statement goes pending the first time `row` is fetched.
bool pends(BaseStatement *stmt, uint32_t &pendAtRow, uint32_t row) {
  // The request is cleared before the flag is set, so it works once and the repeated fetch of the
  // same row goes through. Row 0 never matches, which makes 0 the off value.
  if (pendAtRow == 0 || pendAtRow != row) return false;
  pendAtRow = 0;
  BaseTestAccess::execFlags(stmt) |= BASE_EXEC_REENTRY_PENDING;
  return true;
}

}  // namespace

TestResult TestResult::numbered(uint32_t n) {
  TestResult result;
  for (uint32_t r = 1; r <= n; r++) result.rows.push_back({TestValue::integer((int32_t)r)});
  return result;
}

void TestResult::open(TestStatement *stmt, const std::vector<TestColumn> &columns) {
  // The columns must be in place before calcNumResultCols, which builds the description from them.
  // `served` is a plain pointer, so this object must outlive the statement's use of it.
  stmt->result = columns;
  stmt->calcNumResultCols();
  stmt->served = this;
  position = 0;
  stmt->executeFinalize();
}

int TestResult::fetchRow(BaseStatement *stmt, uint16_t *status) {
  // A resumed fetch asks for the same row again.
  BaseTestAccess::execFlags(stmt) &= (uint8_t)~BASE_EXEC_REENTRY_PENDING;
  forwardFetches++;
  // Returns before position moves. With pendAtRow 3 and position 2, this call leaves status unset,
  // and the next one delivers row 3.
  if (pends(stmt, pendAtRow, position + 1)) return 0;
  if (position >= rows.size()) {
    *status = 1;
    return 0;
  }
  position++;
  *status = 0;
  // position has already advanced, so a failing row is passed and the next fetch goes on behind
  // it.
  return failingRows.count(position) ? failRow() : 0;
}

int TestResult::fetchRandomRow(BaseStatement *stmt, uint32_t row, uint16_t *status, uint16_t lock) {
  BaseTestAccess::execFlags(stmt) &= (uint8_t)~BASE_EXEC_REENTRY_PENDING;
  randomRows.push_back(row);
  locks.push_back(lock);
  if (pends(stmt, pendAtRow, row)) return 0;
  // Set even for a row outside the result; getData's range check then refuses to read.
  position = row;
  if (row == 0 || row > rows.size()) {
    *status = SQL_ROW_NOROW;
    return 0;
  }
  if (failingRows.count(row)) {
    *status = SQL_ROW_ERROR;
    return failRow();
  }
  auto found = statuses.find(row);
  *status = found != statuses.end() ? found->second : (uint16_t)SQL_ROW_SUCCESS;
  return 0;
}

int TestResult::getData(BaseStatement *stmt, uint16_t column, int16_t cType, BaseOutString *out) {
  // Rows and columns count from 1; without the zero checks the subtractions below would wrap
  // around.
  if (position == 0 || position > rows.size() || column == 0 || column > rows[position - 1].size())
    return failRow();
  const TestValue &v = rows[position - 1][column - 1];
  if (v.null) return out->setNull(cType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 1);
  return convertInternalToC(stmt, column, cType, out, v.bytes.data(), (uint32_t)v.bytes.size(),
                            v.format, 1);
}

TestCatalogHolder::TestCatalogHolder(BaseStatement *stmt, DataDictionaryType type, uint32_t count)
    : BaseCatalogInfo(stmt, type) {
  for (uint32_t i = 0; i < count; i++) rows.add(new VoObject());
}

int TestCatalogHolder::getData(uint16_t column, int16_t, BaseOutString *out) {
  columnsRead.push_back(column);
  // Row 2, column 3 reads "r2c3"; the row objects themselves carry no data.
  std::string text = "r" + std::to_string(currentRow) + "c" + std::to_string(column);
  out->setStrValue(text.c_str());
  return 0;
}

}  // namespace odbc_test
