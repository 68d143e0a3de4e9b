// The driver under the driver manager (unixODBC, every call through libodbc)
// when its server goes away while a connection is open: stopped or killed
// between two calls, or gone while a reply is awaited. Every call that needs
// the server then fails at once with 08S01, the connection reads dead, a
// cursor still closes, the connection still disconnects, and a server back
// on the same port serves a new connection (also one a pool hands out).
// Leak detection stays on: the driver is pinned in the process before the
// driver manager loads it (see faultsrv_test.cpp).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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

constexpr SQLULEN kQueryTimeout = 20;  // seconds: no wait here comes near it
constexpr int kRows = 3;
constexpr int kSettleMs = 200;  // the server is held in its reply before it goes
const char kFew[] = "SELECT id, name FROM few";
const char kLinkFailure[] = "08S01";

class LostServer : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("ODBCSYSINI", dir().c_str(), 1);
    static const std::string home = dm_test::layOutProcessBundle("tarnw-lostsrv");
    ASSERT_NE(home, "");
    setenv("TARNW_ODBC_HOME", home.c_str(), 1);
    bundle_ = home + "/Contents/MacOS";
    static void *pinned = dlopen(TARNW_DRIVER_OBJECT, RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(pinned, nullptr) << dlerror();
    ASSERT_TRUE(writeFile("odbcinst.ini", odbcinst()));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(intptr_t)SQL_OV_ODBC3, 0)));
  }
  void TearDown() override {
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    server_.stop();
    unsetenv("ODBCSYSINI");
    TempDirTest::TearDown();
  }

  // Starts the server with the driver profile, the script and the [Fault]
  // lines, on port (0: a free one).
  void startServer(const std::string &fault = "", int port = 0) {
    // The driver profile with query time-outs supported (11026).
    std::string profile = readAll(TARNW_SOURCE_DIR "/testserver/profiles/driver.ini");
    size_t session = profile.find("[Provide.2]\n");
    ASSERT_NE(session, std::string::npos);
    profile.insert(session + strlen("[Provide.2]\n"), "11026=1\n");
    profile +=
        "\n[Script.few]\nSQL=SELECT id, name FROM few\nColumns=2\nDescribe.13=4|12\n"
        "Describe.6=10|20\nDescribe.5=ID|NAME\nDescribe.7=id|name\nDescribe.8=0|1\n"
        "Row.1=7|Ada\nRepeat=" +
        std::to_string(kRows) + "\n\n[Fault]\n" + fault;
    ASSERT_TRUE(writeFile("server.ini", profile));
    server_.start(TARNW_TESTSERVER, path("server.ini"), bundle_ + "/oxtwl20.ini", port);
  }

  std::string connectText() const {
    return "DRIVER={Tarnfield};HST=127.0.0.1;PRT=" + std::to_string(server_.port()) +
           ";UID=alice;PWD=pw";
  }

  // A new connection of the environment; SQL_NULL_HDBC when it failed.
  SQLHDBC connect() {
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc))) return SQL_NULL_HDBC;
    std::string text = connectText();
    SQLRETURN r = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0,
                                   nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(r)) {
      ADD_FAILURE() << "connect: " << diagnostics(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      return SQL_NULL_HDBC;
    }
    return dbc;
  }

  SQLHSTMT statement(SQLHDBC dbc) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st)));
    EXPECT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(intptr_t)kQueryTimeout, 0)));
    return st;
  }

  // The select run and fetched to its end: the rows it gave, -1 on failure.
  int selectAll(SQLHSTMT st) {
    if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR *)kFew, SQL_NTS))) return -1;
    int rows = 0;
    for (SQLRETURN r = SQLFetch(st); r != SQL_NO_DATA; r = SQLFetch(st)) {
      if (!SQL_SUCCEEDED(r) || rows > kRows) return -1;
      rows++;
    }
    SQLCloseCursor(st);
    return rows;
  }

  bool dead(SQLHDBC dbc) {
    SQLUINTEGER value = SQL_CD_FALSE;
    SQLRETURN r = SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &value, sizeof value, nullptr);
    EXPECT_TRUE(SQL_SUCCEEDED(r)) << diagnostics(SQL_HANDLE_DBC, dbc);
    return value == SQL_CD_TRUE;
  }

  // A call that needs the server failed for the link.
  void expectLinkFailure(SQLRETURN r, SQLSMALLINT type, SQLHANDLE h) {
    EXPECT_EQ(r, SQL_ERROR);
    EXPECT_EQ(firstState(type, h), kLinkFailure) << diagnostics(type, h);
  }

  // The connection after its server went, with four statements: the calls
  // that need the server fail with 08S01 and the connection reads dead from
  // then on; a cursor closed either way is closed (the next execution fails
  // for the link, not for the cursor); the connection disconnects with a
  // cursor still open, and everything is freed.
  void expectLost(SQLHDBC dbc, SQLHSTMT idle, SQLHSTMT freed, SQLHSTMT closed, SQLHSTMT kept) {
    for (int round = 0; round < 2; round++) {
      SCOPED_TRACE("round " + std::to_string(round));
      expectLinkFailure(SQLExecDirect(idle, (SQLCHAR *)kFew, SQL_NTS), SQL_HANDLE_STMT, idle);
      EXPECT_TRUE(dead(dbc));
    }
    struct Closer {
      const char *name;
      SQLHSTMT st;
      std::function<SQLRETURN(SQLHSTMT)> close;
    } const closers[] = {
        {"SQLFreeStmt", freed, [](SQLHSTMT h) { return SQLFreeStmt(h, SQL_CLOSE); }},
        {"SQLCloseCursor", closed, [](SQLHSTMT h) { return SQLCloseCursor(h); }}};
    for (const Closer &c : closers) {
      SCOPED_TRACE(c.name);
      EXPECT_TRUE(SQL_SUCCEEDED(c.close(c.st))) << diagnostics(SQL_HANDLE_STMT, c.st);
      EXPECT_EQ(SQLCloseCursor(c.st), SQL_ERROR);
      EXPECT_EQ(firstState(SQL_HANDLE_STMT, c.st), "24000") << diagnostics(SQL_HANDLE_STMT, c.st);
      for (int round = 0; round < 2; round++)
        expectLinkFailure(SQLExecDirect(c.st, (SQLCHAR *)kFew, SQL_NTS), SQL_HANDLE_STMT, c.st);
    }
    (void)kept;  // its cursor stays open to the disconnect
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc))) << diagnostics(SQL_HANDLE_DBC, dbc);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_DBC, dbc)));
  }

  // A new connection to the server back on the same port runs the select.
  void expectServedAgain(int port) {
    startServer("", port);
    SQLHDBC dbc = connect();
    ASSERT_NE(dbc, nullptr);
    EXPECT_FALSE(dead(dbc));
    SQLHSTMT st = statement(dbc);
    EXPECT_EQ(selectAll(st), kRows) << diagnostics(SQL_HANDLE_STMT, st);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_STMT, st)));
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc))) << diagnostics(SQL_HANDLE_DBC, dbc);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_DBC, dbc)));
  }

  // A statement with the select's cursor open, one row fetched.
  SQLHSTMT openCursor(SQLHDBC dbc) {
    SQLHSTMT st = statement(dbc);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR *)kFew, SQL_NTS)))
        << diagnostics(SQL_HANDLE_STMT, st);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << diagnostics(SQL_HANDLE_STMT, st);
    return st;
  }

  virtual std::string odbcinst() const {
    return std::string("[Tarnfield]\nDriver=") + TARNW_DRIVER_OBJECT + "\n";
  }

  SQLHENV env_ = SQL_NULL_HENV;
  std::string bundle_;
  driver_test::ServerProcess server_;
};

using End = std::function<void(driver_test::ServerProcess &)>;
const struct Way {
  const char *name;
  End end;
} kWays[] = {{"stopped", [](driver_test::ServerProcess &s) { s.stop(); }},
             {"killed", [](driver_test::ServerProcess &s) { s.kill(); }}};

// The server stopped (orderly) or killed between two calls: the connection
// reads dead before any call finds it out.
TEST_F(LostServer, GoneBetweenCalls) {
  for (const Way &w : kWays) {
    SCOPED_TRACE(w.name);
    ASSERT_NO_FATAL_FAILURE(startServer());
    const int port = server_.port();
    SQLHDBC dbc = connect();
    ASSERT_NE(dbc, nullptr);
    SQLHSTMT idle = statement(dbc);
    ASSERT_EQ(selectAll(idle), kRows) << diagnostics(SQL_HANDLE_STMT, idle);
    SQLHSTMT freed = openCursor(dbc), closed = openCursor(dbc), kept = openCursor(dbc);
    EXPECT_FALSE(dead(dbc));
    w.end(server_);
    EXPECT_TRUE(dead(dbc));
    expectLost(dbc, idle, freed, closed, kept);
    ASSERT_NO_FATAL_FAILURE(expectServedAgain(port));
    server_.stop();
  }
}

// The server gone while the reply to a fetch is awaited: it holds the
// fetch's reply (fault "silence") and is then stopped, which aborts the
// session, or killed, which cuts the link.
TEST_F(LostServer, GoneWhileAReplyIsAwaited) {
  for (const Way &w : kWays) {
    SCOPED_TRACE(w.name);
    ASSERT_NO_FATAL_FAILURE(startServer("Kind=silence\nVerb=8\n"));
    const int port = server_.port();
    SQLHDBC dbc = connect();
    ASSERT_NE(dbc, nullptr);
    SQLHSTMT idle = statement(dbc), freed = statement(dbc), closed = statement(dbc);
    SQLHSTMT kept = statement(dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(kept, (SQLCHAR *)kFew, SQL_NTS)))
        << diagnostics(SQL_HANDLE_STMT, kept);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(freed, (SQLCHAR *)kFew, SQL_NTS)))
        << diagnostics(SQL_HANDLE_STMT, freed);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(closed, (SQLCHAR *)kFew, SQL_NTS)))
        << diagnostics(SQL_HANDLE_STMT, closed);
    // Whether the fetch reached the server before it went or not, the link
    // is lost under it.
    std::thread ender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
      w.end(server_);
    });
    SQLRETURN r = SQLFetch(freed);
    ender.join();
    expectLinkFailure(r, SQL_HANDLE_STMT, freed);
    EXPECT_TRUE(dead(dbc));
    expectLost(dbc, idle, freed, closed, kept);
    ASSERT_NO_FATAL_FAILURE(expectServedAgain(port));
    server_.stop();
  }
}

// A transaction open when the server went: the disconnect, which refuses
// to drop a live connection's transaction, lets the dead one go.
TEST_F(LostServer, DisconnectsInATransaction) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  SQLHDBC dbc = connect();
  ASSERT_NE(dbc, nullptr);
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)(intptr_t)SQL_AUTOCOMMIT_OFF, 0)))
      << diagnostics(SQL_HANDLE_DBC, dbc);
  SQLHSTMT st = statement(dbc);
  EXPECT_EQ(selectAll(st), kRows) << diagnostics(SQL_HANDLE_STMT, st);
  server_.kill();
  EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc))) << diagnostics(SQL_HANDLE_DBC, dbc);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_DBC, dbc)));
}

// Under the driver manager's pool (Pooling=Yes, CPTimeout): a connection
// given back to the pool whose server then went is not handed out again;
// the restarted server serves the next connection.
class PooledLostServer : public LostServer {
 protected:
  std::string odbcinst() const override {
    return "[ODBC]\nPooling=Yes\n\n" + LostServer::odbcinst() + "CPTimeout=120\n";
  }
};

TEST_F(PooledLostServer, TheDeadConnectionIsNotHandedOut) {
  for (const Way &w : kWays) {
    SCOPED_TRACE(w.name);
    ASSERT_NO_FATAL_FAILURE(startServer());
    const int port = server_.port();
    SQLHDBC dbc = connect();
    ASSERT_NE(dbc, nullptr);
    SQLHSTMT st = statement(dbc);
    EXPECT_EQ(selectAll(st), kRows) << diagnostics(SQL_HANDLE_STMT, st);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_STMT, st)));
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc))) << diagnostics(SQL_HANDLE_DBC, dbc);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_DBC, dbc)));
    w.end(server_);
    ASSERT_NO_FATAL_FAILURE(expectServedAgain(port));
    server_.stop();
  }
}

}  // namespace
