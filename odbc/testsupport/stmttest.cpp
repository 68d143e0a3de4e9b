/*
 * Supplies tests with a connection and a ready statement, and remembers each statement handed out
 * in its own list. TearDown frees that list first, then the connection, then the environment.
 */
#include "odbc/testsupport/stmttest.h"

namespace odbc_test {

void StmtTest::SetUp() {
  OdbcTest::SetUp();
  env = new BaseEnv(22);
  conn = new TestConnection(env);
  stmt = newStatement();
  ASSERT_NE(stmt, nullptr);
}

TestStatement *StmtTest::newStatement() {
  BaseStatement *made = nullptr;
  if (conn->allocStatement(&made) != 0) return nullptr;
  // Hands ownership to the fixture: a test that deletes this statement itself would make TearDown
  // delete it twice.
  statements_.push_back(static_cast<TestStatement *>(made));
  return statements_.back();
}

void StmtTest::TearDown() {
  for (TestStatement *s : statements_) {
    s->resetToAllocated(1, 0);
    delete s;
  }
  statements_.clear();
  delete conn;
  delete env;
  OdbcTest::TearDown();
}

std::vector<std::string> StmtTest::states(BaseErrorList &list) { return diagStates(list); }

// Pairs tell apart records that share an ODBC error number but carry different messages.
std::vector<std::pair<int, int>> StmtTest::diagNumbers(BaseErrorList &list) {
  std::vector<std::pair<int, int>> out;
  for (uint32_t i = 1; i <= list.recordCount(); i++) {
    VoError *e = list.getErrorAtPos((int32_t)i);
    out.push_back({e->classNumber, e->number});
  }
  return out;
}

}  // namespace odbc_test
