// A C client over libodbc for the tests that call the driver manager: one
// environment, one connection to a data source name, one statement. Every
// free and the disconnect are checked, so a test that leaves the connection
// unusable fails.
#ifndef TARNW_DRIVER_TESTS_DM_ODBCCLIENT_H
#define TARNW_DRIVER_TESTS_DM_ODBCCLIENT_H

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <utility>

#include "driver/tests/dm/odbcdiag.h"

namespace dm_test {

struct OdbcClient {
  explicit OdbcClient(std::string dsn, std::string user = "alice", std::string password = "pw")
      : dsn_(std::move(dsn)), user_(std::move(user)), password_(std::move(password)) {}
  OdbcClient(const OdbcClient &) = delete;
  OdbcClient &operator=(const OdbcClient &) = delete;
  ~OdbcClient() { disconnect(); }

  void connect() {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLRETURN rc = SQLConnect(dbc, (SQLCHAR *)dsn_.c_str(), SQL_NTS, (SQLCHAR *)user_.c_str(),
                              SQL_NTS, (SQLCHAR *)password_.c_str(), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  void disconnect() {
    if (stmt != SQL_NULL_HSTMT) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    }
    if (dbc != SQL_NULL_HDBC) {
      EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diagnostics(SQL_HANDLE_DBC, dbc);
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    }
    if (env != SQL_NULL_HENV) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
    stmt = SQL_NULL_HSTMT;
    dbc = SQL_NULL_HDBC;
    env = SQL_NULL_HENV;
  }
  // Runs a statement that needs no result and closes its cursor.
  void run(const std::string &sql) {
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << "\n"
                                                        << diagnostics(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
  }

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;

 private:
  std::string dsn_, user_, password_;
};

}  // namespace dm_test

#endif
