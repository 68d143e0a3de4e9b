// Fixture of the driver's in-process tests: the framework test fixture
// (private directories, the ODBC layers' catalogue with the driver's texts)
// with an environment and a driver connection whose diagnostic list is the
// thread's current one.
#ifndef TARNW_DRIVER_TESTS_SUPPORT_DRIVERTEST_H
#define TARNW_DRIVER_TESTS_SUPPORT_DRIVERTEST_H

#include <string>
#include <vector>

#include "driver/twlconn.h"
#include "odbc/connection/baseenv.h"
#include "odbc/testsupport/odbctest.h"
#include "odbc/testsupport/testaccess.h"

namespace driver_test {

class DriverTest : public odbc_test::OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    env = new BaseEnv(22);
    conn = new TarnfieldConnection(env);
    BaseTestAccess::diagnostics(conn).enterCall(0);
  }
  void TearDown() override {
    BaseTestAccess::diagnostics(conn).exitCall(SQL_SUCCESS);
    delete conn;
    delete env;
    OdbcTest::TearDown();
  }
  std::vector<std::string> states() {
    return odbc_test::diagStates(BaseTestAccess::diagnostics(conn));
  }
  // Record n (from 1) of the connection's list.
  BaseError *record(int32_t n) { return BaseTestAccess::diagnostics(conn).getErrorAtPos(n); }
  std::string text(int32_t n) {
    BaseError *e = record(n);
    return e != nullptr ? std::string(e->getErrorText()) : std::string();
  }
  BaseEnv *env = nullptr;
  TarnfieldConnection *conn = nullptr;
};

}  // namespace driver_test

#endif
