// The driver's statement creation (the shared object's, linked into this
// test in place of the test statement's) against the in-process test
// server: a statement that fails after it was opened on the server is
// closed there before it goes, so a failed child of a positioned operation
// leaves no client statement behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ctxtlib.h"
#include "driver/tests/support/stmtserver.h"
#include "odbc/testsupport/testaccess.h"

namespace {

class StatementCreation : public driver_test::StatementServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(
        openWithSessionInfo(TARNW_SOURCE_DIR "/testserver/profiles/driver-stmt.ini"));
  }
  // Whether the session says it keeps statement time-outs.
  void timeOutsKept(int32_t kept) {
    for (int32_t i = 0; i < conn_->provideCount; i++)
      if (conn_->provides[i].id == kRSRVC_PID_SUPPORTSQUERYTIMEOUT)
        *(int32_t *)conn_->provides[i].value = kept;
  }
  // Statements the client core holds (its handle registry; nothing else
  // uses the client while the test looks).
  static int clientStatements() {
    int n = 0;
    for (int32_t id = 1; id <= CNTXT2_MAX_ID; id++) {
      CNTXT2_Handle *h = nullptr;
      if (CNTXT2_Get(id, &h) == CNTXT2_OK && h != nullptr && h->kind == CNTXT2_KIND_STATEMENT) n++;
    }
    return n;
  }
  int count(const std::string &part) {
    int n = 0;
    for (const std::string &l : server_->transcript())
      if (l.find(part) != std::string::npos) n++;
    return n;
  }
};

TEST_F(StatementCreation, FailedInitializeClosesTheOpenedStatement) {
  // Statements inherit a time-out the session cannot keep: each is opened
  // on the server, then refused.
  BaseTestAccess::stmtOptions(conn_).queryTimeout = 30;
  timeOutsKept(0);
  const int before = clientStatements();
  BaseStatement *made = reinterpret_cast<BaseStatement *>(~(uintptr_t)0);
  EXPECT_EQ(conn_->allocStatement(&made), 1);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(states(), (std::vector<std::string>{"HYC00"}));
  EXPECT_EQ(clientStatements(), before);

  // A time-out it keeps: the statement is made and runs a query, which
  // takes whatever the client core had chained to the server. Only that
  // statement is open there (the failed one was closed, or never sent).
  timeOutsKept(1);
  clearDiagnostics();
  ASSERT_EQ(conn_->allocStatement(&made), 0) << joined(states());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(clientStatements(), before + 1);
  ASSERT_EQ(made->SQLExecDirect((SQLCHAR *)"SELECT id, name, price, memo, flag, note FROM items",
                                SQL_NTS),
            SQL_SUCCESS)
      << joined(odbc_test::diagStates(BaseTestAccess::errorList(made)));
  EXPECT_EQ(count("open session=") - count("close "), 1) << joined(server_->transcript());
  EXPECT_EQ(made->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(clientStatements(), before);
}

}  // namespace
