// The driver's connect road under the driver manager (every call through
// libodbc) against the test server program on the S7 profile: the server
// data source the connection names (SDSN) is looked up in the server's data
// model. A source only the model holds connects and its values reach the
// connection; one the model lacks fails the connect cleanly.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "driver/tests/dm/dmfixture.h"
#include "driver/tests/dm/odbcdiag.h"
#include "driver/tests/support/serverproc.h"
#include "runtime/tests/support/testenv.h"

namespace {

using dm_test::diagnostics;

class ModelDataSource : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("ODBCSYSINI", dir().c_str(), 1);
    std::string bundle;
    ASSERT_NO_FATAL_FAILURE(dm_test::layOutPrivateBundle(&bundle));
    ASSERT_TRUE(writeFile("odbcinst.ini",
                          std::string("[Tarnfield]\nDriver=") + TARNW_DRIVER_OBJECT + "\n"));
    // The profile and its model side by side in the test's directory (the
    // server writes its event log beside them).
    std::error_code failed;
    for (const char *name : {"s7.ini", "s7-model.dm"})
      std::filesystem::copy_file(std::string(TARNW_SOURCE_DIR "/testserver/profiles/") + name,
                                 path(name), failed);
    ASSERT_FALSE(failed) << failed.message();
    server_.start(TARNW_TESTSERVER, path("s7.ini"), bundle + "/oxtwl20.ini");
  }
  void TearDown() override {
    server_.stop();
    unsetenv("ODBCSYSINI");
    TempDirTest::TearDown();
  }

  // SQLDriverConnect's result for the server data source; its out text or
  // its diagnostics in *said.
  SQLRETURN connect(const std::string &dataSource, std::string *said) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    EXPECT_TRUE(SQL_SUCCEEDED(
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(intptr_t)SQL_OV_ODBC3, 0)));
    EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    std::string text = "DRIVER={Tarnfield};HST=127.0.0.1;PRT=" + std::to_string(server_.port()) +
                       ";UID=alice;PWD=pw;SDSN=" + dataSource;
    SQLCHAR out[2048] = {};
    SQLSMALLINT length = 0;
    SQLRETURN r = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, out,
                                   (SQLSMALLINT)sizeof out, &length, SQL_DRIVER_NOPROMPT);
    if (SQL_SUCCEEDED(r)) {
      *said = (const char *)out;
      // The connection works: a statement handle and a server round trip.
      SQLHSTMT st = SQL_NULL_HSTMT;
      EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st)));
      SQLCHAR name[64] = {};
      SQLSMALLINT nameLength = 0;
      EXPECT_TRUE(SQL_SUCCEEDED(
          SQLGetInfo(dbc, SQL_DBMS_NAME, name, (SQLSMALLINT)sizeof name, &nameLength)))
          << diagnostics(SQL_HANDLE_DBC, dbc);
      EXPECT_STREQ((const char *)name, "Tarnfield Test Scripts");
      EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_STMT, st)));
      EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc))) << diagnostics(SQL_HANDLE_DBC, dbc);
    } else {
      *said = diagnostics(SQL_HANDLE_DBC, dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return r;
  }

  driver_test::ServerProcess server_;
};

TEST_F(ModelDataSource, OnlyInTheModelConnects) {
  std::string said;
  ASSERT_TRUE(SQL_SUCCEEDED(connect("ModelOnly", &said))) << said;
  // The model's database alias became the connection's default.
  EXPECT_NE(said.find("DB=MODELDB"), std::string::npos) << said;
}

TEST_F(ModelDataSource, AbsentFromTheModelFailsCleanly) {
  std::string said;
  EXPECT_EQ(connect("Nowhere", &said), SQL_ERROR);
  EXPECT_NE(said.find("Unknown data source Nowhere"), std::string::npos) << said;
  // The server is still there for the next connection.
  ASSERT_TRUE(SQL_SUCCEEDED(connect("ModelOnly", &said))) << said;
}

}  // namespace
