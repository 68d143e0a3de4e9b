#include "odbc/testsupport/conntest.h"

namespace odbc_test {

void ConnectTest::SetUp() {
  OdbcTest::SetUp();
  env = new BaseEnv(22);
  conn = new TestConnection(env);
}

void ConnectTest::TearDown() {
  while (conn->statements.tail != nullptr) {
    BaseStatement *s = static_cast<BaseStatement *>(conn->statements.tail->next);
    s->resetToAllocated(1, 0);
    delete s;
  }
  delete conn;
  delete env;
  OdbcTest::TearDown();
}

TestStatement *ConnectTest::newStatement() {
  BaseStatement *made = nullptr;
  if (conn->allocStatement(&made) != 0) return nullptr;
  return static_cast<TestStatement *>(made);
}

void ConnectTest::writeIni(const std::string &keys, const std::string &more) {
  ASSERT_TRUE(writeFile("odbc.ini", "[ODBC Data Sources]\nTestDsn=Test Driver\n\n[TestDsn]\n"
                                    "Driver=/opt/test/driver.so\n" + keys + "\n" + more));
}

SQLRETURN ConnectTest::driverConnect(const std::string &text) {
  char out[1024];
  SQLSMALLINT length = 0;
  memset(out, 0, sizeof out);
  SQLRETURN rc = conn->SQLDriverConnect(nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, (SQLCHAR *)out,
                                        (SQLSMALLINT)sizeof out, &length, SQL_DRIVER_NOPROMPT);
  output = out;
  return rc;
}

}  // namespace odbc_test
