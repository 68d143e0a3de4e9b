// Fixture of the driver's statement tests against the in-process test
// server: the ODBC layers' catalogue in the bundle, the server started on a
// profile, a logged-on session and a driver connection over it whose
// diagnostic list is the thread's current one.
#ifndef TARNW_DRIVER_TESTS_SUPPORT_STMTSERVER_H
#define TARNW_DRIVER_TESTS_SUPPORT_STMTSERVER_H

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/tests/support/e2efix.h"
#include "driver/twlconn.h"
#include "driver/twlstmt.h"
#include "foundation/catstr.h"
#include "foundation/ramalloc.h"
#include "odbc/connection/baseenv.h"
#include "odbc/statement/basesqls.h"
#include "odbc/testsupport/odbctest.h"
#include "odbc/testsupport/testaccess.h"

namespace driver_test {

class StatementServerTest : public client_test::ServerTest {
 protected:
  // Where the ODBC layers look for their catalogue.
  static constexpr const char *kBundle = "Tarnfield.bundle/Contents/MacOS";
  // Starts the server on profile and connects the driver connection.
  void open(const std::string &profile) {
    std::error_code failed;
    std::filesystem::create_directories(path(kBundle), failed);
    ASSERT_NE(buildCatalogue(std::string(kBundle) + "/oxtwl20i.mo", odbc_test::catalogueSource()),
              "");
    savedInstance_ = BVOHINST;
    BVOHINST = "oxtwl20";
    startServerFile(profile);
    s_ = session(&c_);
    ASSERT_NE(s_, 0);
    env_ = new BaseEnv(22);
    conn_ = new TarnfieldConnection(env_);
    conn_->clientConnection = c_;
    conn_->session = s_;
    conn_->serverVersion = TWL_VERSION_5_5;
    // A UTF-8 application, as on Debian.
    conn_->ansiCodePageName = ramAllocStr("UTF-8");
    BaseTestAccess::diagnostics(conn_).enterCall(0);
  }
  // Starts the server on profile, asks it for the session information a
  // statement reads and defines both describe layouts.
  void openWithSessionInfo(const std::string &profile) {
    open(profile);
    const int32_t ids[] = {kRSRVC_PID_DESCRIBE_PARAMETER, kRSRVC_PID_SUPPORTSQUERYTIMEOUT};
    conn_->provides = (TSPProvide *)ramAllocZ(sizeof(TSPProvide) * 2);
    for (int32_t id : ids)
      conn_->provides[conn_->provideCount++] = {id, 4, TSP_PROVIDE_INTEGER, nullptr};
    ASSERT_EQ(conn_->collectConnectionInfo(), 0) << joined(states()) << lastText();
    conn_->describeParamSupported = conn_->provideInteger(kRSRVC_PID_DESCRIBE_PARAMETER);
    ASSERT_EQ(conn_->defineDescribeCursor(), 0);
    ASSERT_EQ(conn_->defineDescribeParam(), 0);
  }
  void TearDown() override {
    if (conn_ != nullptr) {
      BaseTestAccess::diagnostics(conn_).exitCall(SQL_SUCCESS);
      delete conn_;
      delete env_;
    }
    if (c_ != 0) {
      EXPECT_EQ(TqLogoff(s_), 0);
      EXPECT_EQ(TqDisconnect(c_), 0);
    }
    if (savedInstance_ != nullptr) BVOHINST = savedInstance_;
    ServerTest::TearDown();
  }
  std::vector<std::string> states() {
    return odbc_test::diagStates(BaseTestAccess::diagnostics(conn_));
  }
  std::string lastText() {
    BaseError *e = BaseTestAccess::diagnostics(conn_).getErrorAtPos(
        (int32_t)BaseTestAccess::diagnostics(conn_).recordCount());
    return e != nullptr ? e->getErrorText() : "";
  }
  void clearDiagnostics() {
    BaseTestAccess::diagnostics(conn_).exitCall(SQL_SUCCESS);
    BaseTestAccess::diagnostics(conn_).enterCall(0);
  }
  static std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines) s += l + "\n";
    return s;
  }

  const char *savedInstance_ = nullptr;
  int16_t c_ = 0, s_ = 0;
  BaseEnv *env_ = nullptr;
  TarnfieldConnection *conn_ = nullptr;
};

// Drops a statement as SQLFreeHandle does; one the framework cannot drop
// goes all the same.
struct DropStatement {
  void operator()(TarnfieldStatement *s) const {
    if (s->SQLFreeStmt(SQL_DROP) == SQL_SUCCESS) return;
    ADD_FAILURE() << "the statement could not be dropped";
    delete s;
  }
};
using StatementPtr = std::unique_ptr<TarnfieldStatement, DropStatement>;

// A statement server with one statement of the driver the fixture owns,
// made afresh by renew() and dropped through the framework at the end
// (another() makes one more the caller owns). Calls of the framework
// report on the statement's list (stmtStates()); the driver's own
// operations called directly on the connection's (states()).
class OwnedStatementTest : public StatementServerTest {
 protected:
  void TearDown() override {
    stmt_.reset();
    StatementServerTest::TearDown();
  }
  // The statements' default concurrency as the connection of an ODBC 3
  // application has it once connected.
  void readOnlyByDefault() {
    BaseTestAccess::stmtOptions(conn_).concurrency =
        BaseTestAccess::stmtOptions(conn_).savedConcurrency = SQL_CONCUR_READ_ONLY;
  }
  StatementPtr another() {
    StatementPtr s(new TarnfieldStatement(conn_));
    EXPECT_EQ(s->initialize(), 0) << joined(states());
    return s;
  }
  // A new statement in place of the last.
  TarnfieldStatement *renew() {
    stmt_.reset();
    stmt_ = another();
    return stmt_.get();
  }
  TarnfieldStatement *stmt() { return stmt_.get(); }
  std::vector<std::string> stmtStates() {
    return odbc_test::diagStates(BaseTestAccess::errorList(stmt()));
  }
  // The text of the statement's last record.
  std::string stmtText() {
    BaseErrorList &list = BaseTestAccess::errorList(stmt());
    BaseError *e = list.getErrorAtPos((int32_t)list.recordCount());
    return e != nullptr ? e->getErrorText() : "";
  }
  std::string stmtDiag() { return joined(stmtStates()) + stmtText(); }
  std::string transcript() { return joined(server_->transcript()); }
  int count(const std::string &part) {
    int n = 0;
    for (const std::string &l : server_->transcript())
      if (l.find(part) != std::string::npos) n++;
    return n;
  }
  // Column n of the current row as cType through SQLGetData, which must
  // succeed (information allowed); the length or indicator.
  SQLLEN getData(uint16_t n, int16_t cType, void *buffer, SQLLEN size) {
    SQLLEN length = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(stmt()->SQLGetData(n, cType, buffer, size, &length)))
        << stmtDiag() << transcript();
    return length;
  }

  StatementPtr stmt_;
};

// A statement server on the script profile driver-stmt.ini, with the
// session information a statement reads asked from the server, both
// describe layouts defined and a statement made.
class DriverStatement : public OwnedStatementTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(
        openWithSessionInfo(TARNW_SOURCE_DIR "/testserver/profiles/driver-stmt.ini"));
    readOnlyByDefault();
    renew();
  }
};

}  // namespace driver_test

#endif
