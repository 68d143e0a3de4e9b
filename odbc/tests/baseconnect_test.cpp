/*
 * Drives the public connect, disconnect and function-query methods of a connection whose driver
 * side is scripted, then reads the private state back through BaseTestAccess. A typical test
 * writes an ini section or scripts an answer, connects, checks state and call counts, and
 * disconnects. Answers and flags that a connect evaluates have to be set before it. Several tests
 * connect more than once on the same conn, so its counters add up over the attempts and a later
 * expectation depends on the earlier ones.
 */
#include "odbc/connection/baseconnect.h"

#include <gtest/gtest.h>
#include <string.h>

#include "odbc/connection/baseattr.h"
#include "odbc/connection/basecstr.h"
#include "odbc/testsupport/conntest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::ConnectTest;
using odbc_test::TestStatement;

namespace {

class ConnectionTest : public ConnectTest {
 protected:
  // All three lengths are passed as SQL_NTS, even when a test hands in a null user or password, so
  // null here stands for an argument that was not given.
  SQLRETURN connectDsn(const char *dsn, const char *uid, const char *pwd) {
    return conn->SQLConnect((SQLCHAR *)dsn, SQL_NTS, (SQLCHAR *)uid, SQL_NTS, (SQLCHAR *)pwd,
                            SQL_NTS);
  }
};

TEST_F(ConnectionTest, ConnectAndDisconnect) {
  writeIni("WorkArounds=8");
  conn->answerText(SQL_DBMS_NAME, "Quillbase 9");
  ASSERT_EQ(connectDsn("TestDsn", "fred", "secret"), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::connected(conn), 1);
  EXPECT_STREQ(BaseTestAccess::dataSourceName(conn), "TestDsn");
  EXPECT_STREQ(BaseTestAccess::userName(conn), "fred");
  EXPECT_STREQ(BaseTestAccess::password(conn), "secret");
  EXPECT_STREQ(BaseTestAccess::dbmsName(conn), "Quillbase 9");
  EXPECT_EQ(BaseTestAccess::workArounds(conn), 8u);  // read from the data source
  EXPECT_EQ(BaseTestAccess::stmtOptions(conn).concurrency, (uint32_t)SQL_CONCUR_READ_ONLY);
  EXPECT_EQ(BaseTestAccess::defaultTxnIsolation(conn), SQL_TXN_READ_COMMITTED);
  EXPECT_EQ(conn->countOf("connectInit"), 1u);
  EXPECT_EQ(conn->countOf("connectLogon"), 1u);
  // The statement is left allocated on purpose: the count of 0 after SQLDisconnect shows that
  // disconnecting also removes statements the application never dropped.
  TestStatement *s = newStatement();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::connected(conn), 0);
  EXPECT_EQ(BaseTestAccess::statements(conn).count, 0u);
  EXPECT_EQ(BaseTestAccess::dataSourceName(conn), nullptr);
  EXPECT_EQ(BaseTestAccess::userName(conn), nullptr);
  EXPECT_EQ(BaseTestAccess::password(conn), nullptr);
  EXPECT_EQ(BaseTestAccess::dbmsName(conn), nullptr);
  EXPECT_EQ(BaseTestAccess::converter(conn), nullptr);
  // Not every member goes back to zero or null: the code page returns to its default constant, and
  // browseFresh ends at 1.
  EXPECT_EQ(BaseTestAccess::appCodePage(conn), BASE_DEFAULT_APP_CODE_PAGE);
  EXPECT_EQ(BaseTestAccess::workArounds(conn), 0u);
  EXPECT_EQ(BaseTestAccess::browseFresh(conn), 1);
}

TEST_F(ConnectionTest, FailedLogonResetsTheConnection) {
  // The scripted error fails the logon itself, so the user name has already been taken from the
  // arguments and must be cleared again. The single setToAllocatedState call is that cleanup.
  conn->scriptErrors("connectLogon", {60});
  EXPECT_EQ(connectDsn("Unknown", "fred", "pw"), SQL_ERROR);
  EXPECT_EQ(states(), std::vector<std::string>{"HY000"});
  EXPECT_EQ(BaseTestAccess::connected(conn), 0);
  EXPECT_EQ(BaseTestAccess::userName(conn), nullptr);
  EXPECT_EQ(conn->countOf("setToAllocatedState"), 1u);
  // A bad keyword value fails before the logon.
  writeIni("WorkArounds=abc");
  EXPECT_EQ(connectDsn("TestDsn", nullptr, nullptr), SQL_ERROR);
  // The count is still the 1 left by the first attempt, which proves that the second one stopped
  // before it reached connectLogon.
  EXPECT_EQ(conn->countOf("connectLogon"), 1u);
}

TEST_F(ConnectionTest, DriverConnectBuildsTheOutputString) {
  writeIni("");
  conn->script("connectLogonDialogStart", {0});
  ASSERT_EQ(driverConnect("DSN=TestDsn;LogonID=fred;Password=pw;Desc=x"), SQL_SUCCESS);
  EXPECT_EQ(output, "DSN=TestDsn;LogonID=fred;Password=pw;Desc=x");
  EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
  // The output is the input with DB=a respelled as DATABASE=a. The DB=b inside the quotes of Q
  // belongs to a value and must stay as it is, so the rewriting has to respect quoting.
  ASSERT_EQ(driverConnect("UID=ann;DRIVER={Test Driver};DB=a;Q='DB=b';WA=2048"),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(output, "UID=ann;DRIVER={Test Driver};DATABASE=a;Q='DB=b';WA=2048");
  EXPECT_EQ(BaseTestAccess::dataSourceName(conn), nullptr);  // DRIVER without DSN validates nothing
  EXPECT_STREQ(BaseTestAccess::driverText(conn), "Test Driver");
  EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
  ASSERT_EQ(driverConnect("DRIVER={x};PWD=p;WA2=32"), SQL_SUCCESS);
  EXPECT_EQ(output, "DRIVER={x};PWD=p;WA2=32;DSN=Default");
}

TEST_F(ConnectionTest, DriverConnectWarningsCancelsAndTruncation) {
  conn->script("connectLogonDialogStart", {0, 0});
  ASSERT_EQ(driverConnect("Bogus=1;Other=2"), SQL_SUCCESS_WITH_INFO);
  // Each keyword that nothing consumed posts its own record, so Bogus and Other give two warnings
  // while the connection is still made.
  EXPECT_EQ(states(), (std::vector<std::string>{"01S00", "01S00"}));
  EXPECT_EQ(message(1), BASE_MSG_UNUSED_ATTRIBUTE);
  EXPECT_EQ(output, "Bogus=1;Other=2;DSN=Default");
  EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
  // Eight bytes hold seven characters and the NUL, so the 11 characters of DSN=Default are cut to
  // DSN=Def. The reported length stays 11, which lets the application see how large a buffer it
  // needs.
  char small[8];
  SQLSMALLINT length = 0;
  ASSERT_EQ(conn->SQLDriverConnect(nullptr, (SQLCHAR *)"DSN=x", SQL_NTS, (SQLCHAR *)small,
                                   sizeof small, &length, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 11);  // "DSN=Default"
  EXPECT_STREQ(small, "DSN=Def");
  EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
  conn->cancelDialog = true;
  EXPECT_EQ(driverConnect("DSN=TestDsn"), SQL_NO_DATA);
  // Both calls belong to the two successful connects above; the cancelled dialog returned before
  // connectInit.
  EXPECT_EQ(conn->countOf("connectInit"), 2u);
  conn->cancelDialog = false;
  // A dialog that ends without having connected gives the same SQL_NO_DATA as a cancelled one, and
  // the connection stays unconnected.
  conn->dialogConnects = false;
  EXPECT_EQ(driverConnect("DSN=TestDsn"), SQL_NO_DATA);
  EXPECT_EQ(BaseTestAccess::connected(conn), 0);
}

TEST_F(ConnectionTest, SharedConnectionsAreLeftAlone) {
  // With this bit set before the call, connecting only enters the method and copies the string. No
  // connectInit follows, as the count of 0 below shows.
  BaseTestAccess::workArounds(conn) = BASE_WA_SHARE_COUNT_ONE;
  char out[16];
  SQLSMALLINT length = 0;
  EXPECT_EQ(conn->SQLDriverConnect(nullptr, (SQLCHAR *)"DSN=abcdefghijklmnop", SQL_NTS,
                                   (SQLCHAR *)out, sizeof out, &length, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS);
  // The input has 20 characters and the buffer room for 15 and the NUL. On this path the length is
  // the 15 copied characters and the result is plain SQL_SUCCESS, unlike the ordinary path, which
  // warns and reports the full length.
  EXPECT_STREQ(out, "DSN=abcdefghijk");
  EXPECT_EQ(length, 15);
  EXPECT_EQ(connectDsn("TestDsn", nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
  EXPECT_EQ(conn->countOf("connectInit"), 0u);
  EXPECT_EQ(conn->countOf("driverStandardEntrance"), 2u);  // disconnect never enters
}

TEST_F(ConnectionTest, DisconnectWithOpenTransaction) {
  ASSERT_EQ(connectDsn("TestDsn", nullptr, nullptr), SQL_SUCCESS);
  BaseTestAccess::transactionOpen(conn) = 1;
  // An open transaction refuses the disconnect with 25000 and leaves the connection usable.
  EXPECT_EQ(conn->SQLDisconnect(), SQL_ERROR);
  EXPECT_EQ(states(), std::vector<std::string>{"25000"});
  EXPECT_EQ(BaseTestAccess::connected(conn), 1);
  // Once the connection is dead the open transaction no longer blocks the disconnect, and its flag
  // is cleared along with the rest.
  conn->connectionDead = 1;
  EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::connected(conn), 0);
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 0);
}

TEST_F(ConnectionTest, CapabilityMasksAfterConnect) {
  conn->answer(SQL_STATIC_CURSOR_ATTRIBUTES1,
               SQL_CA1_POS_UPDATE | SQL_CA1_BOOKMARK | SQL_CA1_LOCK_UNLOCK);
  conn->answer(SQL_STATIC_CURSOR_ATTRIBUTES2, SQL_CA2_CRC_EXACT);
  conn->answer(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_CA1_BULK_ADD);
  ASSERT_EQ(connectDsn("TestDsn", nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::staticCaps(conn),
            0x1u | 0x40 | 0x100 | 0x200 | 131072 | 262144 | 524288 | 1048576 | 2097152);
  EXPECT_EQ(BaseTestAccess::forwardOnlyCaps(conn), 0x10u | 2097152 | 4194304);
  // Only static and forward-only attributes were answered above, so the keyset and dynamic masks
  // stay empty.
  EXPECT_EQ(BaseTestAccess::keysetCaps(conn), 0u);
  EXPECT_EQ(BaseTestAccess::dynamicCaps(conn), 0u);
  conn->SQLDisconnect();
  // A read-only data source keeps no emulated operation; static emulation.
  conn->answerText(SQL_DATA_SOURCE_READ_ONLY, "Y");
  // Removes the bits that came from the driver's own static cursor, so what remains in the mask is
  // due to the emulation flag set next.
  conn->answer(SQL_STATIC_CURSOR_ATTRIBUTES1, 0);
  BaseTestAccess::emulateStaticCursors(conn) = 1;
  ASSERT_EQ(connectDsn("TestDsn", nullptr, nullptr), SQL_SUCCESS);
  // 0x400000 is 4194304, the same bit the forward-only mask keeps. The bit 2097152, present in
  // both masks after the first connect, is gone now that the source is read-only.
  EXPECT_EQ(BaseTestAccess::staticCaps(conn), 0x400000u);
  EXPECT_EQ(BaseTestAccess::forwardOnlyCaps(conn), 0x10u | 4194304);
  conn->SQLDisconnect();
  // The emulation flag survived the disconnect, so changing only the read-only answer is enough to
  // get the full emulated set.
  conn->answerText(SQL_DATA_SOURCE_READ_ONLY, "N");
  ASSERT_EQ(connectDsn("TestDsn", nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::staticCaps(conn), (uint32_t)BASE_CAP_ALL_EMULATED);
}

TEST_F(ConnectionTest, Odbc2DefaultConcurrency) {
  // The environment flag must be set before the connect, which picks the default:
  // SQL_CONCUR_VALUES here, against SQL_CONCUR_READ_ONLY in the first test.
  env->flags |= BASE_ENV_ODBC2;
  ASSERT_EQ(connectDsn("TestDsn", nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::stmtOptions(conn).concurrency, (uint32_t)SQL_CONCUR_VALUES);
  conn->SQLDisconnect();
  BaseTestAccess::positionedDeleteByDriver(conn) = 1;
  ASSERT_EQ(connectDsn("TestDsn", nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::stmtOptions(conn).concurrency, (uint32_t)SQL_CONCUR_LOCK);
}

// A connected connection asks the driver about every function once; what it
// answered is forgotten at the disconnect, so the next connection's driver
// answers afresh, and a query that failed is asked again.
TEST_F(ConnectionTest, FunctionAnswersLastOneConnection) {
  // The ODBC 3 answer packs 16 functions into each word. Id 3999 is word 249, bit 15, the last bit
  // of the 250-word array.
  auto bit = [](const SQLUSMALLINT *words, int n) { return (words[n / 16] >> (n % 16)) & 1; };
  SQLUSMALLINT words[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  SQLUSMALLINT one = 9;
  conn->unsupportedFunctions = {SQL_API_SQLNATIVESQL, 3999};
  ASSERT_EQ(connectDsn("TestDsn", nullptr, nullptr), SQL_SUCCESS);
  // Restarts the count, so the 4000 below are the queries of this one call, one for each id from 0
  // to 3999.
  conn->functionQueries = 0;
  ASSERT_EQ(conn->SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words), SQL_SUCCESS);
  EXPECT_EQ(conn->functionQueries, 4000u);
  EXPECT_EQ(bit(words, SQL_API_SQLNATIVESQL), 0);
  EXPECT_EQ(bit(words, 3999), 0);
  EXPECT_EQ(bit(words, SQL_API_SQLFETCH), 1);
  // The driver changing its mind within the connection is not asked again.
  conn->unsupportedFunctions = {SQL_API_SQLFETCH};
  ASSERT_EQ(conn->SQLGetFunctions(SQL_API_SQLNATIVESQL, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_FALSE);
  ASSERT_EQ(conn->SQLGetFunctions(SQL_API_SQLFETCH, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_TRUE);
  // This older form fills one whole word per function, so the array is indexed by the id itself
  // instead of through bit(). The count stays at 4000 because the remembered answers serve this
  // form too.
  ASSERT_EQ(conn->SQLGetFunctions(SQL_API_ALL_FUNCTIONS, words), SQL_SUCCESS);
  EXPECT_EQ(words[SQL_API_SQLNATIVESQL], SQL_FALSE);
  EXPECT_EQ(conn->functionQueries, 4000u);
  // The workaround still applies to the remembered answers.
  BaseTestAccess::workArounds(conn) |= BASE_WA_NO_EXTENDED_FETCH;
  ASSERT_EQ(conn->SQLGetFunctions(SQL_API_SQLEXTENDEDFETCH, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_FALSE);
  BaseTestAccess::workArounds(conn) &= ~(uint32_t)BASE_WA_NO_EXTENDED_FETCH;
  // Ids beyond the mask go to the driver each time.
  ASSERT_EQ(conn->SQLGetFunctions(4000, &one), SQL_SUCCESS);
  EXPECT_EQ(conn->functionQueries, 4001u);

  ASSERT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
  ASSERT_EQ(connectDsn("TestDsn", nullptr, nullptr), SQL_SUCCESS);
  conn->functionQueries = 0;
  ASSERT_EQ(conn->SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words), SQL_SUCCESS);
  EXPECT_EQ(conn->functionQueries, 4000u);
  // The two answers have swapped since the first connection: the list now names only SQLFETCH, and
  // that change becomes visible only after reconnecting.
  EXPECT_EQ(bit(words, SQL_API_SQLNATIVESQL), 1);
  EXPECT_EQ(bit(words, SQL_API_SQLFETCH), 0);

  ASSERT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
  ASSERT_EQ(connectDsn("TestDsn", nullptr, nullptr), SQL_SUCCESS);
  // Makes a query fail part-way through the collection. Nothing may be kept from such a run, so
  // after -1 turns the failure off the next call asks all 4000 again.
  conn->failFunctionQuery = 20;
  EXPECT_EQ(conn->SQLGetFunctions(SQL_API_SQLFETCH, &one), SQL_ERROR);
  conn->failFunctionQuery = -1;
  conn->functionQueries = 0;
  ASSERT_EQ(conn->SQLGetFunctions(SQL_API_SQLFETCH, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_FALSE);
  EXPECT_EQ(conn->functionQueries, 4000u);
}

}  // namespace
