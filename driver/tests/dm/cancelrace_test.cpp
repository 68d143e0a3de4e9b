// SQLCancel from a second thread against an SQLExecDirect just started,
// through the driver manager (unixODBC): however early the cancel comes
// once the execution is under way (before its request went out, before the
// server took it up), the execution ends with HY008 instead of running on
// to the server's limit. The statement the server holds until a cancel
// (script "Delay") stands for a long query.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "driver/tests/dm/dmfixture.h"
#include "driver/tests/dm/odbcdiag.h"
#include "driver/tests/support/serverproc.h"
#include "runtime/tests/support/testenv.h"

namespace {

using dm_test::diagnostics;
using dm_test::firstState;
using dm_test::readAll;

constexpr int kCancels = 100;
constexpr int kLongestDelayMs = 50;
// The client gives a held statement up after this (HYT00): well before the
// server's own limit of 30 s, long after any cancel.
constexpr SQLULEN kQueryTimeout = 15;
const char kHeld[] = "SELECT id FROM held";

class CancelRace : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("ODBCSYSINI", dir().c_str(), 1);
    static const std::string home = dm_test::layOutProcessBundle("tarnw-cancel");
    ASSERT_NE(home, "");
    setenv("TARNW_ODBC_HOME", home.c_str(), 1);
    static void *pinned = dlopen(TARNW_DRIVER_OBJECT, RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(pinned, nullptr) << dlerror();
    ASSERT_TRUE(writeFile("odbcinst.ini",
                          std::string("[Tarnfield]\nDriver=") + TARNW_DRIVER_OBJECT + "\n"));
    // The driver profile with query time-outs supported (11026).
    std::string profile = readAll(TARNW_SOURCE_DIR "/testserver/profiles/driver.ini");
    size_t session = profile.find("[Provide.2]\n");
    ASSERT_NE(session, std::string::npos);
    profile.insert(session + strlen("[Provide.2]\n"), "11026=1\n");
    profile += std::string("\n[Script.held]\nSQL=") + kHeld +
               "\nColumns=1\nDescribe.13=4\nDescribe.6=10\nDescribe.5=ID\nDescribe.7=id\n"
               "Describe.8=0\nRow.1=1\nDelay=1\n";
    ASSERT_TRUE(writeFile("server.ini", profile));
    server_.start(TARNW_TESTSERVER, path("server.ini"), home + "/Contents/MacOS/oxtwl20.ini");

    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(intptr_t)SQL_OV_ODBC3, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_)));
    std::string text = "DRIVER={Tarnfield};HST=127.0.0.1;PRT=" + std::to_string(server_.port()) +
                       ";UID=alice;PWD=pw";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS,
                                               nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
        << diagnostics(SQL_HANDLE_DBC, dbc_);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st_)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(st_, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(intptr_t)kQueryTimeout, 0)))
        << diagnostics(SQL_HANDLE_STMT, st_);
  }
  void TearDown() override {
    if (st_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, st_);
    if (dbc_ != SQL_NULL_HDBC) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    server_.stop();
    unsetenv("ODBCSYSINI");
    TempDirTest::TearDown();
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT st_ = SQL_NULL_HSTMT;
  driver_test::ServerProcess server_;
};

// Cancels at delays from 0 to 50 ms after the execution's thread is about
// to call: every one ends the execution with HY008; none is lost (a lost
// one leaves the execution held until the query time-out, HYT00).
TEST_F(CancelRace, EveryEarlyCancelEndsTheExecution) {
  for (int i = 0; i < kCancels; i++) {
    const int delayMs = i % (kLongestDelayMs + 1);
    SCOPED_TRACE("cancel " + std::to_string(i) + " after " + std::to_string(delayMs) + " ms");
    std::atomic<bool> calling{false};
    SQLRETURN cancelled = SQL_ERROR;
    std::thread canceller([&] {
      while (!calling.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      cancelled = SQLCancel(st_);
    });
    calling.store(true);
    SQLRETURN r = SQLExecDirect(st_, (SQLCHAR *)kHeld, SQL_NTS);
    const std::string state = firstState(SQL_HANDLE_STMT, st_);
    const std::string all = diagnostics(SQL_HANDLE_STMT, st_);
    canceller.join();
    EXPECT_TRUE(SQL_SUCCEEDED(cancelled));
    ASSERT_EQ(r, SQL_ERROR) << "the held statement ended without its cancel";
    ASSERT_EQ(state, "HY008") << all;
    SQLFreeStmt(st_, SQL_CLOSE);
  }
}

}  // namespace
