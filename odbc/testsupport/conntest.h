// Fixture of the connect, attribute and transaction tests: an environment
// and a test connection whose statements are freed after the test, and an
// "odbc.ini" written into the private directory ODBCINI names.
#ifndef TARNW_ODBC_TESTSUPPORT_CONNTEST_H
#define TARNW_ODBC_TESTSUPPORT_CONNTEST_H

#include <string>
#include <vector>

#include "odbc/connection/baseenv.h"
#include "odbc/testsupport/odbctest.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/testconn.h"
#include "odbc/testsupport/teststmt.h"

namespace odbc_test {

class ConnectTest : public OdbcTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A statement of the connection (freed with it or by TearDown).
  TestStatement *newStatement();
  // Writes "odbc.ini" with [ODBC Data Sources] naming "TestDsn" and a
  // [TestDsn] section holding `keys` ("Driver=..." added) plus `more`.
  void writeIni(const std::string &keys, const std::string &more = "");
  // SQLDriverConnect without prompting; the output in `output`.
  SQLRETURN driverConnect(const std::string &text);
  std::vector<std::string> states() { return diagStates(BaseTestAccess::diagnostics(conn)); }
  // The ODBC error number of the connection's record n (from 1).
  uint16_t odbcError(int32_t n) {
    return BaseTestAccess::diagnostics(conn).getErrorAtPos(n)->classNumber;
  }
  uint16_t message(int32_t n) { return BaseTestAccess::diagnostics(conn).getErrorAtPos(n)->number; }

  BaseEnv *env = nullptr;
  TestConnection *conn = nullptr;
  std::string output;
};

}  // namespace odbc_test

#endif
