/*
 * Tests how a connection string is parsed and looked up, and how its keywords are applied to the
 * connection. The fixture keeps one parser at a time: parse() replaces it, lookup() reads single
 * values through getConnectionValue, and process() applies a whole string with
 * processConnectionString. These are inner steps of a connect, so the fixture holds a diagnostics
 * call open around each test to receive their errors. Consecutive process() calls act on the same
 * conn, which lets a test tell settings that return to their default from those that are left
 * alone.
 */
#include "odbc/connection/basecstr.h"

#include <gtest/gtest.h>
#include <string.h>

#include "foundation/ramfree.h"
#include "foundation/vovalueparser.h"
#include "odbc/testsupport/conntest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::ConnectTest;

namespace {

class ConnStrTest : public ConnectTest {
 protected:
  // The tests call inner methods without going through a public entry method, so the call that
  // collects diagnostics is opened here by hand. TearDown closes it before the base class tears
  // down the connection.
  void SetUp() override {
    ConnectTest::SetUp();
    BaseTestAccess::diagnostics(conn).enterCall(SQL_API_SQLDRIVERCONNECT);
  }
  void TearDown() override {
    BaseTestAccess::diagnostics(conn).exitCall(SQL_SUCCESS);
    delete parser;
    ConnectTest::TearDown();
  }
  // Deletes the previous parser, so anything obtained from it is invalid after the next parse().
  // The text is kept in a member, where it stays available as long as the parser does.
  void parse(const char *text) {
    delete parser;
    text_ = text;
    parser = baseParseConnectString(text_.c_str(), (uint32_t)text_.size());
    ASSERT_NE(parser, nullptr);
  }
  // getConnectionValue's value ("<null>" for none) and where it was found.
  std::pair<std::string, uint16_t> lookup(const char *shortName, const char *longName,
                                          const char *def) {
    // The value comes back as an allocated string that the caller frees with ramFree. The 99 is a
    // filler that would show up if the place were never written.
    char *v = nullptr;
    uint16_t where = 99;
    EXPECT_EQ(conn->getConnectionValue(parser, shortName, longName, def, &v, &where, 0), 0);
    std::string s = v ? v : "<null>";
    ramFree(v);
    return {s, where};
  }
  int process(const char *text) {
    parse(text);
    return conn->processConnectionString(text, SQL_NTS, parser, 1, 0, nullptr);
  }
  VoValueParser *parser = nullptr;
  std::string text_;
};

TEST_F(ConnStrTest, LookupOrderAndQuotes) {
  writeIni("LogonID=inifred\nEmpty=\nOnlyIni=yes");
  conn->serverDefaults = "SRV=server;ServerLong=long";
  ASSERT_EQ(conn->validateDataSourceName("TestDsn"), 0);
  // Both quote styles are removed and a doubled quote inside stands for one: 'ab''c' reads as
  // ab'c, and "x""y" as x"y. A value may be given under either its short or its long name.
  parse("DSN=TestDsn;UID='ab''c';Q=\"x\"\"y\";PL=v");
  struct Case {
    const char *shortName, *longName, *def, *value;
    uint16_t where;
  } cases[] = {
      {"UID", "LogonID", nullptr, "ab'c", BASE_FOUND_STRING},
      {nullptr, "Q", nullptr, "x\"y", BASE_FOUND_STRING},
      {"PL", "Plain", nullptr, "v", BASE_FOUND_STRING},
      {"OI", "OnlyIni", nullptr, "yes", BASE_FOUND_INI},
      {"E", "Empty", "dflt", "dflt", BASE_FOUND_DEFAULT},  // empty counts as absent
      {"SRV", "ServerLong2", nullptr, "server", BASE_FOUND_DRIVER},
      {"X", "ServerLong", nullptr, "long", BASE_FOUND_DRIVER},
      {"ZZ", "Nowhere", nullptr, "<null>", BASE_FOUND_NOTHING},
  };
  for (const Case &c : cases) {
    auto got = lookup(c.shortName, c.longName, c.def);
    EXPECT_EQ(got.first, c.value) << c.longName;
    EXPECT_EQ(got.second, c.where) << c.longName;
  }
}

TEST_F(ConnStrTest, DriverInStringSkipsOdbcIni) {
  writeIni("OnlyIni=yes");
  ASSERT_EQ(conn->validateDataSourceName("TestDsn"), 0);
  parse("DRIVER={Test Driver}");
  // The ini file does hold OnlyIni=yes and the data source was validated, yet DRIVER in the string
  // takes the ini file out of the search, so the default d wins.
  EXPECT_EQ(lookup("OI", "OnlyIni", "d"),
            std::make_pair(std::string("d"), (uint16_t)BASE_FOUND_DEFAULT));
  ASSERT_EQ(conn->processConnectionString(text_.c_str(), SQL_NTS, parser, 0, 0, nullptr), 0);
  EXPECT_STREQ(BaseTestAccess::driverText(conn), "Test Driver");
}

TEST_F(ConnStrTest, BothNamesFail) {
  parse("UID=a;LogonID=b");
  char *v = nullptr;
  // Giving one setting under both its names is an error, not a matter of precedence: the result is
  // 1, no value is handed out, and the message names the long keyword.
  EXPECT_EQ(conn->getConnectionValue(parser, "UID", "LogonID", nullptr, &v, nullptr, 0), 1);
  EXPECT_EQ(v, nullptr);
  ASSERT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 1u);
  EXPECT_NE(strstr(BaseTestAccess::diagnostics(conn).getErrorAtPos(1)->getErrorText(), "LogonID"),
            nullptr);
}

TEST_F(ConnStrTest, KeywordsSetTheConnection) {
  // Several values are not stored as written. MRS=0 becomes 10000, SCLCBL=10 is raised to 80, and
  // DLDBL counts units of 1024 bytes, so 2 gives 2048.
  ASSERT_EQ(process("MRS=0;SCLCBL=10;DLDBL=2;WA=5;WA2=6;WA3=7;CO=3;STK=1;DCOMP=1;ULQ=1;UPS=0;"
                    "SUW=1;TCA=threadperdriver;RCCE=1;CSAC=1;EPL=1;MS=0;UID=u;PWD=p;FH=9"),
            0);
  EXPECT_EQ(BaseTestAccess::maxRowsetSize(conn), 10000);
  EXPECT_EQ(BaseTestAccess::staticCursorLongColBuffLen(conn), 80);
  EXPECT_EQ(BaseTestAccess::defaultLongDataBuffLen(conn), 2048u);
  EXPECT_EQ(BaseTestAccess::workArounds(conn), 5u);
  EXPECT_EQ(BaseTestAccess::workArounds2(conn), 6u);
  EXPECT_EQ(BaseTestAccess::workArounds3(conn), 7u);
  EXPECT_EQ(BaseTestAccess::catalogOptions(conn), 3);
  EXPECT_EQ(BaseTestAccess::staticToKeyset(conn), 1);
  EXPECT_EQ(BaseTestAccess::driverCompatibility(conn), 1);
  EXPECT_EQ(BaseTestAccess::useLongQualifiers(conn), 1);
  EXPECT_EQ(BaseTestAccess::usePositiveScale(conn), 0);
  EXPECT_EQ(BaseTestAccess::setUnicodeWorkarounds(conn), 1);
  EXPECT_EQ(BaseTestAccess::threadMode(conn), BASE_THREAD_PER_DRIVER);
  EXPECT_EQ(BaseTestAccess::reportCodepageConversionErrors(conn), 1);
  EXPECT_EQ(BaseTestAccess::columnSizeFlags(conn) & 1u, 1u);
  EXPECT_EQ(BaseTestAccess::enablePacketLogging(conn), 1);
  EXPECT_EQ(BaseTestAccess::modifySql(conn), 0);
  EXPECT_STREQ(BaseTestAccess::userName(conn), "u");
  EXPECT_STREQ(BaseTestAccess::password(conn), "p");
  EXPECT_NE(BaseTestAccess::converter(conn), nullptr);
  // None left unused means that every keyword in the string was looked up, including FH, which has
  // no other check here.
  EXPECT_EQ(parser->getUnusedCount(), 0u);
  // Defaults, and words that change nothing.
  ASSERT_EQ(process("SUW=01;TCA=sometimes"), 0);
  EXPECT_EQ(BaseTestAccess::maxRowsetSize(conn), 10000);
  EXPECT_EQ(BaseTestAccess::staticCursorLongColBuffLen(conn), 4096);
  EXPECT_EQ(BaseTestAccess::defaultLongDataBuffLen(conn), 1024u * 1024u);
  EXPECT_EQ(BaseTestAccess::modifySql(conn), 1);
  // Only the exact text 1 switches this on; 01 counts as off, so the setting from the first string
  // is undone.
  EXPECT_EQ(BaseTestAccess::setUnicodeWorkarounds(conn), 0);
  // An unknown word for TCA keeps the present mode, here the one set by the first string, whereas
  // the numeric settings above went back to their defaults.
  EXPECT_EQ(BaseTestAccess::threadMode(conn), BASE_THREAD_PER_DRIVER);
  EXPECT_EQ(BaseTestAccess::applicationUsingThreads(conn), 1);
}

TEST_F(ConnStrTest, BadNumbersEndTheFunction) {
  const char *texts[] = {"WA=abc", "MRS=12x", "FH=70000", "DCOMP=-1", "ULQ=?"};
  for (const char *t : texts) {
    // Clears the record left by the previous text, so that exactly one is expected for each.
    BaseTestAccess::diagnostics(conn).clear();
    EXPECT_EQ(process(t), 1) << t;
    ASSERT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 1u) << t;
    uint16_t n = BaseTestAccess::diagnostics(conn).getErrorAtPos(1)->number;
    EXPECT_TRUE(n == 2701 || n == 2702) << t << " " << n;
  }
}

TEST_F(ConnStrTest, NoThreadsReleasesTheEntranceLockOnce) {
  BaseTestAccess::threadMode(conn) = BASE_THREAD_PER_CONNECTION;
  // Closes the call opened by SetUp, because standardEntrance opens its own. The enterCall at the
  // end of the test restores the balance for TearDown.
  BaseTestAccess::diagnostics(conn).exitCall(SQL_SUCCESS);
  ASSERT_EQ(conn->standardEntrance(SQL_API_SQLDRIVERCONNECT, 0), 0);
  EXPECT_EQ(BaseTestAccess::entranceLock(conn), &BaseTestAccess::connectionLock(conn));
  // AUT=0 arrives while this very call holds the connection lock. It must be released at that
  // point and entranceLock cleared, or standardExit would release it a second time.
  ASSERT_EQ(process("AUT=0"), 0);
  EXPECT_EQ(BaseTestAccess::entranceLock(conn), nullptr);
  EXPECT_EQ(BaseTestAccess::connectionLock(conn).noLock, 1u);
  EXPECT_EQ(BaseTestAccess::callLock(conn).noLock, 1u);
  EXPECT_EQ(conn->standardExit(SQL_SUCCESS, 0), SQL_SUCCESS);
  // Nothing is taken from now on; the lock is free for another thread.
  ASSERT_EQ(conn->standardEntrance(SQL_API_SQLDRIVERCONNECT, 0), 0);
  EXPECT_EQ(BaseTestAccess::entranceLock(conn), nullptr);
  conn->standardExit(SQL_SUCCESS, 0);
  BaseTestAccess::diagnostics(conn).enterCall(SQL_API_SQLDRIVERCONNECT);
}

TEST_F(ConnStrTest, DriverTextAndDataSourceName) {
  // Adds a second section that has a Host but no Driver entry, to be used for the fallback further
  // down.
  writeIni("", "[NoDriver]\nHost=x\n");
  EXPECT_EQ(conn->validateDataSourceName("TestDsn"), 0);
  EXPECT_STREQ(BaseTestAccess::dataSourceName(conn), "TestDsn");
  ASSERT_EQ(process("DSN=TestDsn"), 0);
  EXPECT_STREQ(BaseTestAccess::driverText(conn), "Test Driver");
  ASSERT_EQ(process("DRIVER=xy"), 0);
  // Without braces the text is not taken as a driver name, and the one from the previous string is
  // dropped. Empty braces differ from that: they give an empty string, not null.
  EXPECT_EQ(BaseTestAccess::driverText(conn), nullptr);
  ASSERT_EQ(process("DRIVER={}"), 0);
  EXPECT_STREQ(BaseTestAccess::driverText(conn), "");
  // A section without a Driver entry is no usable data source. The call still returns 0 and the
  // name becomes Default, just as for a null name.
  EXPECT_EQ(conn->validateDataSourceName("NoDriver"), 0);
  EXPECT_STREQ(BaseTestAccess::dataSourceName(conn), "Default");
  EXPECT_EQ(conn->validateDataSourceName(nullptr), 0);
  EXPECT_STREQ(BaseTestAccess::dataSourceName(conn), "Default");
}

TEST_F(ConnStrTest, FailoverKeywordsKeepTheirDefaultsOnBadNumbers) {
  parse("ASRV=(Host=a);CRC=x;CRD=y;LB=1");
  char *servers = nullptr;
  // Starts from 7, which is neither default, so the 0 and 3 below must have been written by the
  // call.
  uint32_t count = 7, delay = 7;
  int balance = 0;
  // Bad numbers do not end this function as they end processConnectionString: it returns 0, posts
  // one record for each of the two, and uses 0 retries and a delay of 3.
  ASSERT_EQ(
      conn->processConnectionFailoverLoadBalancing(&servers, &count, &delay, &balance, parser), 0);
  EXPECT_STREQ(servers, "(Host=a)");
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(delay, 3u);
  EXPECT_EQ(balance, 1);
  EXPECT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 2u);
  ramFree(servers);
  parse("ALTERNATESERVERS=;CONNECTIONRETRYCOUNT=2;CONNECTIONRETRYDELAY=0");
  ASSERT_EQ(
      conn->processConnectionFailoverLoadBalancing(&servers, &count, &delay, &balance, parser), 0);
  // An empty server list counts as none. A delay of 0 that was given is kept, not replaced by the
  // default 3, and balance falls back to 0 because LB is absent.
  EXPECT_EQ(servers, nullptr);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(delay, 0u);
  EXPECT_EQ(balance, 0);
}

TEST_F(ConnStrTest, UnusedAttributesAreReported) {
  parse("A=1;B=2;C=3");
  // Looking an attribute up is what marks it as used. A and C are read, so only B is left to
  // report.
  parser->getAttributeValue("A");
  parser->getAttributeValue("C");
  EXPECT_EQ(BaseReportUnusedConnectionAttrs(parser), nullptr);
  ASSERT_EQ(states(), std::vector<std::string>{"01S00"});
  EXPECT_EQ(message(1), BASE_MSG_UNUSED_ATTRIBUTE);
  EXPECT_NE(strstr(BaseTestAccess::diagnostics(conn).getErrorAtPos(1)->getErrorText(), "B"),
            nullptr);
}

}  // namespace
