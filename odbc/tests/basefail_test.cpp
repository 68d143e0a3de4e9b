/*
 * Drives the connection through scripted logon failures and checks how it retries, moves to
 * alternate servers and reports the outcome. A test queues error codes for a logon step, connects
 * through a connection string or a DSN, then compares the number of attempts, the server settings
 * applied and the diagnostics. The recorded calls and servers pile up across connects, so a test
 * that connects repeatedly clears them before counting again. The load balancing seed is global
 * rather than part of the connection, so its test stores a known value first.
 */
#include "odbc/connection/basefail.h"

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>

#include "odbc/connection/basecstr.h"
#include "odbc/testsupport/conntest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::ConnectTest;

namespace {

class FailoverTest : public ConnectTest {
 protected:
  void SetUp() override {
    ConnectTest::SetUp();
    conn->failoverTables = true;
  }
  size_t attempts() { return conn->countOf("connectLogonDialogStart"); }
  // Returns a copy with one "host:port" string per time server settings were applied, which need
  // not equal the number of attempts.
  std::vector<std::string> servers() { return conn->initServers; }
};

TEST_F(FailoverTest, RetriesOnlyCommunicationFailures) {
  // A retry count of 2 allows 1 + 2 = 3 attempts, so three failures use them up.
  conn->scriptErrors("connectLogonDialogStart", {21, 21, 21});
  EXPECT_EQ(driverConnect("Host=p;CRC=2;CRD=0"), SQL_ERROR);
  EXPECT_EQ(attempts(), 3u);
  EXPECT_EQ(states(), std::vector<std::string>{"08001"});  // the last attempt's
  conn->calls.clear();
  // Error 60 ends the connect at once, although two retries would still be allowed.
  conn->scriptErrors("connectLogonDialogStart", {60});
  EXPECT_EQ(driverConnect("Host=p;CRC=2;CRD=0"), SQL_ERROR);
  EXPECT_EQ(attempts(), 1u);
  conn->calls.clear();
  conn->scriptErrors("connectLogonDialogStart", {21});
  // Without a retry count even the retryable error 21 gets a single attempt.
  EXPECT_EQ(driverConnect("Host=p"), SQL_ERROR);
  EXPECT_EQ(attempts(), 1u);
}

TEST_F(FailoverTest, ConnectRetriesEachCommunicationFailure) {
  writeIni("CONNECTIONRETRYCOUNT=3\nCONNECTIONRETRYDELAY=0");
  // Three failures and a success make four calls, exactly the 1 + 3 that the DSN's retry count
  // permits.
  conn->scriptErrors("connectLogon", {27, 103, 21, 0});
  ASSERT_EQ(conn->SQLConnect((SQLCHAR *)"TestDsn", SQL_NTS, nullptr, 0, nullptr, 0),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(conn->countOf("connectLogon"), 4u);
  EXPECT_EQ(states(), std::vector<std::string>{"01000"});
  EXPECT_EQ(message(1), BASE_MSG_FAILOVER_CONNECTED);
}

TEST_F(FailoverTest, AlternateServersInOrder) {
  conn->scriptErrors("connectLogonDialogStart", {21, 21, 21, 21});
  // HST is accepted for Host, and both the blanks around names and those inside the quoted port
  // are dropped.
  EXPECT_EQ(driverConnect("Host=p;ASRV=( Host=a1 , HST=a2 : Port = \" 7\");CRD=0"), SQL_ERROR);
  EXPECT_EQ(servers(), (std::vector<std::string>{"p:", "p:1", "a1:1", "a2:7"}));
  EXPECT_EQ(attempts(), 4u);
  conn->initServers.clear();
  conn->calls.clear();
  conn->scriptErrors("connectLogonDialogStart", {21, 21, 21, 21, 21, 21});
  EXPECT_EQ(driverConnect("Host=p;ASRV=(Host=a1,Host=a2:Port=7);CRC=1;CRD=0"), SQL_ERROR);
  // The primary's settings are never re-applied; the second pass starts
  // with those of the server tried last.
  EXPECT_EQ(servers(), (std::vector<std::string>{"p:", "a1:1", "a2:7", "a1:1", "a2:7"}));
  // Two passes over three servers give 2 * 3 = 6 attempts but five entries above, because the
  // second pass's first attempt applies no settings. Server a1 names no port and shows 1 even
  // right after a2:7, so a port does not carry over to the next server.
  EXPECT_EQ(attempts(), 6u);
}

TEST_F(FailoverTest, SuccessOnAnAlternateServer) {
  conn->scriptErrors("connectLogonDialogStart", {21, 0});
  ASSERT_EQ(driverConnect("Host=p;ASRV=(Host=a1);CRD=0"), SQL_SUCCESS_WITH_INFO);
  ASSERT_GE(BaseTestAccess::diagnostics(conn).recordCount(), 1u);
  EXPECT_EQ(message(1), BASE_MSG_FAILOVER_CONNECTED);
  EXPECT_EQ(odbcError(1), BASE_ERR_GENERAL_WARNING);
  // The output shows the primary server.
  EXPECT_NE(output.find("Host=p;"), std::string::npos) << output;
}

// Each malformed list must fail with exactly one diagnostic and before any logon. HST repeats Host
// under its other name, hence the duplicate key, and "(Host=a,Port=2)" fails because its second
// entry has no host.
TEST_F(FailoverTest, ServerListErrors) {
  struct Case {
    const char *list;
    uint16_t message;
  } cases[] = {
      {"Host=a", BASE_MSG_FAILOVER_SYNTAX},
      {"(Host)", BASE_MSG_FAILOVER_SYNTAX},
      {"(Host=)", BASE_MSG_FAILOVER_SYNTAX},
      {"(=a)", BASE_MSG_FAILOVER_SYNTAX},
      {"(Host=a", BASE_MSG_FAILOVER_SYNTAX},
      {"(Host=\"a)", BASE_MSG_FAILOVER_SYNTAX},
      {"(Host=a:Port=1:HST=b)", BASE_MSG_FAILOVER_DUPLICATE_KEY},
      {"(Host=a:Colour=red)", BASE_MSG_FAILOVER_UNKNOWN_KEY},
      {"(Host=a,Port=2)", BASE_MSG_FAILOVER_MISSING_KEY},
  };
  for (const Case &c : cases) {
    conn->calls.clear();
    EXPECT_EQ(driverConnect(std::string("Host=p;ASRV=") + c.list), SQL_ERROR) << c.list;
    ASSERT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 1u) << c.list;
    EXPECT_EQ(message(1), c.message) << c.list;
    EXPECT_EQ(attempts(), 0u);
  }
  // 6099 names the whole list.
  driverConnect("ASRV=(Host)");
  EXPECT_NE(strstr(BaseTestAccess::diagnostics(conn).getErrorAtPos(1)->getErrorText(), "(Host)"),
            nullptr);
  // A driver without failover attributes, or without any table.
  conn->failoverTables = false;
  // The list itself is well formed here, so the refusal comes from the missing attributes alone.
  EXPECT_EQ(driverConnect("ASRV=(Host=a)"), SQL_ERROR);
  EXPECT_EQ(message(1), BASE_MSG_FAILOVER_UNKNOWN_KEY);
  conn->noFailoverTable = true;
  EXPECT_EQ(driverConnect("ASRV=(Host=a)"), SQL_ERROR);
  EXPECT_EQ(message(1), BASE_MSG_FAILOVER_NO_TABLE);
}

TEST_F(FailoverTest, PromptingRefusesRetries) {
  char out[64];
  SQLSMALLINT length = 0;
  // The retry count alone is enough for the refusal; no server list is given and no failure is
  // scripted.
  EXPECT_EQ(conn->SQLDriverConnect(nullptr, (SQLCHAR *)"CONNECTIONRETRYCOUNT=1", SQL_NTS,
                                   (SQLCHAR *)out, sizeof out, &length, SQL_DRIVER_COMPLETE),
            SQL_ERROR);
  EXPECT_EQ(message(1), BASE_MSG_FAILOVER_PROMPTING);
  // DriverCompatibility 1 turns prompting off, from the next connect on.
  BaseTestAccess::driverCompatibility(conn) = 1;
  conn->script("connectLogonDialogStart", {0});
  EXPECT_EQ(conn->SQLDriverConnect(nullptr, (SQLCHAR *)"CONNECTIONRETRYCOUNT=1;DCOMP=1", SQL_NTS,
                                   (SQLCHAR *)out, sizeof out, &length, SQL_DRIVER_COMPLETE),
            SQL_SUCCESS);
}

TEST_F(FailoverTest, LoadBalancingStartsAtASeededServer) {
  FailoverLastServer.store(5);
  conn->scriptErrors("connectLogonDialogStart", {21, 0});
  ASSERT_EQ(driverConnect("Host=p;ASRV=(Host=a1,Host=a2);LB=1;CRD=0"), SQL_SUCCESS_WITH_INFO);
  // Two attempts were made, yet the stored seed grew only once: the step from one server to the
  // next is not saved. Index 0 is the primary and index 1 is a1.
  EXPECT_EQ(FailoverLastServer.load(), 5 + BASE_SEED_GROW);
  // (5 + 9901) % 3 = 0, then (9906 + 9973) % 3 = 1.
  EXPECT_EQ(servers(), (std::vector<std::string>{"p:", "p:1", "a1:1"}));
  // Large seeds wrap; a fresh seed comes from the thread and is never negative.
  FailoverLastServer.store(BASE_SEED_LIMIT + 1);
  conn->SQLDisconnect();
  conn->script("connectLogonDialogStart", {0});
  ASSERT_EQ(driverConnect("Host=p;ASRV=(Host=a1);LB=1"), SQL_SUCCESS);
  // The oversized seed is reduced by the remainder and not grown as well.
  EXPECT_EQ(FailoverLastServer.load(), (BASE_SEED_LIMIT + 1) % BASE_SEED_STEP);
  FailoverLastServer.store(-1);
  conn->SQLDisconnect();
  conn->script("connectLogonDialogStart", {0});
  ASSERT_EQ(driverConnect("Host=p;ASRV=(Host=a1);LB=1"), SQL_SUCCESS);
  // A fresh seed cannot be predicted, so only its sign is checked.
  EXPECT_GE(FailoverLastServer.load(), 0);
}

TEST_F(FailoverTest, WaitsBetweenPasses) {
  conn->scriptErrors("connectLogonDialogStart", {21, 0});
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(driverConnect("Host=p;CRC=1;CRD=1"), SQL_SUCCESS_WITH_INFO);
  // The delay is one second; the limit of 900 ms leaves some slack for timer precision.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(attempts(), 2u);
}

}  // namespace

namespace {

// A bad retry delay counts as 3 seconds; its diagnostic stays on a
// successful connect, which still returns SQL_SUCCESS.
TEST_F(FailoverTest, BadNumbersKeepTheirDiagnostic) {
  conn->script("connectLogonDialogStart", {0});
  // The return code does not reveal the bad value, so the diagnostic is the only sign of it. The
  // first logon succeeds, so the delay is never waited for.
  EXPECT_EQ(driverConnect("Host=p;CRD=soon"), SQL_SUCCESS);
  ASSERT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 1u);
  EXPECT_EQ(message(1), 2702);
  EXPECT_EQ(BaseTestAccess::connected(conn), 1);
}

}  // namespace
