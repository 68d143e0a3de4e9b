// Fixture of the descriptor and statement tests: an environment, a test
// connection and one statement it allocated, freed again after the test.
#ifndef TARNW_ODBC_TESTSUPPORT_STMTTEST_H
#define TARNW_ODBC_TESTSUPPORT_STMTTEST_H

#include <string>
#include <utility>
#include <vector>

#include "odbc/connection/baseenv.h"
#include "odbc/testsupport/odbctest.h"
#include "odbc/testsupport/testconn.h"
#include "odbc/testsupport/teststmt.h"

namespace odbc_test {

class StmtTest : public OdbcTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A further statement of the connection, freed by TearDown.
  TestStatement *newStatement();
  // The SQLSTATEs of a list's records, in order.
  static std::vector<std::string> states(BaseErrorList &list);
  // (ODBC error number, message number) of a list's records, in order.
  static std::vector<std::pair<int, int>> diagNumbers(BaseErrorList &list);

  BaseEnv *env = nullptr;
  TestConnection *conn = nullptr;
  TestStatement *stmt = nullptr;

 private:
  std::vector<TestStatement *> statements_;
};

}  // namespace odbc_test

#endif
