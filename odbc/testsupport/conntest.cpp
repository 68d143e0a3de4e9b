/*
 * Runs each test on a fresh connection whose information answers are fixed beforehand, so results
 * depend on no real data source. SetUp builds the environment, then the connection, then the
 * answers; TearDown takes them apart in the opposite order. Statements are found through the
 * connection's own list, so those a test allocated directly on the connection are freed too.
 */
#include "odbc/testsupport/conntest.h"

#include "odbc/testsupport/testaccess.h"

namespace odbc_test {

void ConnectTest::SetUp() {
  OdbcTest::SetUp();
  env = new BaseEnv(22);
  conn = new TestConnection(env);
  // A data source that keeps cursors open, offers every isolation level and
  // no scrollable cursor.
  const struct {
    uint16_t info;
    intptr_t value;
  } answers[] = {{SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_PRESERVE},
                 {SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_PRESERVE},
                 {SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED},
                 {SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY},
                 {SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY},
                 {SQL_TXN_CAPABLE, SQL_TC_ALL},
                 {SQL_TXN_ISOLATION_OPTION, SQL_TXN_READ_UNCOMMITTED | SQL_TXN_READ_COMMITTED |
                                                SQL_TXN_REPEATABLE_READ | SQL_TXN_SERIALIZABLE},
                 {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 0},
                 {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 0},
                 {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 0},
                 {SQL_KEYSET_CURSOR_ATTRIBUTES1, 0},
                 {SQL_KEYSET_CURSOR_ATTRIBUTES2, 0},
                 {SQL_STATIC_CURSOR_ATTRIBUTES1, 0},
                 {SQL_STATIC_CURSOR_ATTRIBUTES2, 0}};
  for (const auto &a : answers) conn->answer(a.info, a.value);
  conn->answerText(SQL_DATA_SOURCE_READ_ONLY, "N");
}

void ConnectTest::TearDown() {
  // The list is circular, so tail->next is its first statement. The tail is read afresh on each
  // pass because deleting a statement takes it off the list, which is what ends the loop.
  while (BaseTestAccess::statements(conn).tail != nullptr) {
    BaseStatement *s = static_cast<BaseStatement *>(BaseTestAccess::statements(conn).tail->next);
    s->resetToAllocated(1, 0);
    delete s;
  }
  delete conn;
  delete env;
  OdbcTest::TearDown();
}

// Gives null when the allocation is refused. The downcast relies on TestConnection making
// TestStatement objects.
TestStatement *ConnectTest::newStatement() {
  BaseStatement *made = nullptr;
  if (conn->allocStatement(&made) != 0) return nullptr;
  return static_cast<TestStatement *>(made);
}

void ConnectTest::writeIni(const std::string &keys, const std::string &more) {
  // A failed ASSERT leaves only this helper; the calling test runs on unless it checks for the
  // failure.
  ASSERT_TRUE(writeFile("odbc.ini",
                        "[ODBC Data Sources]\nTestDsn=Test Driver\n\n[TestDsn]\n"
                        "Driver=/opt/test/driver.so\n" +
                            keys + "\n" + more));
}

SQLRETURN ConnectTest::driverConnect(const std::string &text) {
  char out[1024];
  SQLSMALLINT length = 0;
  // Keeps `output` an empty string when the connect writes nothing.
  memset(out, 0, sizeof out);
  SQLRETURN rc = conn->SQLDriverConnect(nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, (SQLCHAR *)out,
                                        (SQLSMALLINT)sizeof out, &length, SQL_DRIVER_NOPROMPT);
  output = out;
  return rc;
}

}  // namespace odbc_test
