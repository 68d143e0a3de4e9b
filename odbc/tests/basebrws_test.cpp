/*
 * Drives SQLBrowseConnect step by step against a scripted connection whose browse table is
 * replaced by three known rows, so that request texts and the final connect string can be compared
 * exactly. A browse() call sends one fragment and leaves the answer in result, while the
 * connection keeps what was given before, so the calls of a test build on each other. The last
 * test leaves browsing aside and checks how a connect string is built and how a value is looked up
 * by keyword number.
 */
#include "odbc/connection/basebrws.h"

#include <gtest/gtest.h>

#include "foundation/ramfree.h"
#include "foundation/vovalueparser.h"
#include "odbc/connection/basecstr.h"
#include "odbc/testsupport/conntest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::ConnectTest;

namespace {

// The sixth field is the keyword of the request and the seventh the level at which it is asked
// for; the last one, 1 for Port, puts the * before the request.
const BaseBrowseAttribute kRows[] = {
    {"Host", 1, 0, nullptr, 64, "HST", 1, 0},
    {"Port", 2, 0, nullptr, 8, "PRT", 1, 1},
    {"Database", 3, BASE_BROWSE_CHOICES, "a,b", 32, "DB", 2, 0},
};

class BrowseTest : public ConnectTest {
 protected:
  void SetUp() override {
    ConnectTest::SetUp();
    writeIni("");
    BaseTestAccess::browseTable(conn) = kRows;
    BaseTestAccess::browseRowCount(conn) = 3;
    BaseTestAccess::browsePasswordLevel(conn) = 2;
  }
  SQLRETURN browse(const char *text) {
    char out[256] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc =
        conn->SQLBrowseConnect((SQLCHAR *)text, SQL_NTS, (SQLCHAR *)out, sizeof out, &length);
    result = out;
    return rc;
  }
  std::string result;
};

TEST_F(BrowseTest, LevelByLevel) {
  conn->browseValues["PRT"] = "{5000,6000}";
  ASSERT_EQ(browse("DSN=TestDsn"), SQL_NEED_DATA);
  EXPECT_EQ(result, "HST:Host=?;*PRT:Port={5000,6000};");
  EXPECT_EQ(conn->countOf("connectInit"), 0u);  // nothing but a DSN: no connect
  // PRT may stay out, so HST alone completes level 1; the logon then runs once before level 2 is
  // asked for.
  ASSERT_EQ(browse("HST=h1"), SQL_NEED_DATA);
  EXPECT_EQ(result, "DB:Database={a,b};PWD:Password=?;");
  EXPECT_EQ(conn->countOf("connectLogon"), 1u);
  // A changed value of the completed level: warning 7 and the same request.
  ASSERT_EQ(browse("HST=h2"), SQL_NEED_DATA);
  EXPECT_EQ(states(), std::vector<std::string>{"01S00"});
  EXPECT_EQ(result, "DB:Database={a,b};PWD:Password=?;");
  EXPECT_EQ(conn->countOf("connectLogon"), 1u);
  // A level whose logon fails: its records become warnings, data still needed.
  conn->scriptErrors("connectLogon", {21});
  ASSERT_EQ(browse("DB=a;PWD=pw"), SQL_NEED_DATA);
  EXPECT_EQ(states(), std::vector<std::string>{"08001"});
  EXPECT_TRUE(BaseTestAccess::diagnostics(conn).getErrorAtPos(1)->isWarning());
  EXPECT_EQ(result, "DB:Database={a,b};PWD:Password=?;");
  // Corrected: connected, with the whole string.
  ASSERT_EQ(browse("DB=b;PWD=pw"), SQL_SUCCESS);
  // h1 stayed although h2 was sent later, b replaced the a of the failed logon, and the DSN of the
  // first call comes last.
  EXPECT_EQ(result, "HST=h1;DB=b;PWD=pw;DSN=TestDsn;");
  EXPECT_EQ(BaseTestAccess::connected(conn), 1);
  EXPECT_EQ(BaseTestAccess::browseFresh(conn), 1);
  EXPECT_STREQ(BaseTestAccess::password(conn), "pw");
}

TEST_F(BrowseTest, OptionalPasswordAndFailure) {
  BaseTestAccess::browsePasswordLevel(conn) = 1;
  BaseTestAccess::browsePasswordOptional(conn) = 1;
  ASSERT_EQ(browse(nullptr), SQL_NEED_DATA);
  // With the password at level 1 all three stand in one request, and Port shows ? because no
  // browseValues entry was set.
  EXPECT_EQ(result, "HST:Host=?;*PRT:Port=?;*PWD:Password=?;");
  EXPECT_STREQ(BaseTestAccess::dataSourceName(conn), "Default");
  // A failure resets the connection and the browse.
  EXPECT_EQ(browse("HST=h;WA=abc"), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::browseState(conn), nullptr);
  EXPECT_EQ(BaseTestAccess::browseFresh(conn), 1);
  EXPECT_EQ(BaseTestAccess::dataSourceName(conn), nullptr);
}

TEST_F(BrowseTest, BuildConnectString) {
  std::string text = "A=1;B=2";
  VoValueParser *parser = baseParseConnectString(text.c_str(), (uint32_t)text.size());
  ASSERT_NE(parser, nullptr);
  VoString out;
  ASSERT_EQ(conn->buildConnectString(out, parser), 0);
  EXPECT_STREQ(out.data, "A=1;B=2");
  ASSERT_EQ(conn->validateDataSourceName("TestDsn"), 0);
  // Once a data source name is validated it is appended as DSN; the reused out is overwritten, not
  // extended.
  ASSERT_EQ(conn->buildConnectString(out, parser), 0);
  EXPECT_STREQ(out.data, "A=1;B=2;DSN=TestDsn;");
  delete parser;
  // Keywords by their number in the browse table.
  text = "DB=x";
  parser = baseParseConnectString(text.c_str(), (uint32_t)text.size());
  char *value = nullptr;
  uint16_t where = 9;
  ASSERT_EQ(conn->getConnectionValue(parser, (uint16_t)3, nullptr, &value, &where, 0), 0);
  EXPECT_STREQ(value, "x");
  EXPECT_EQ(where, BASE_FOUND_STRING);
  ramFree(value);
  // No row has number 99: value, which still holds the freed pointer, must be set to null, and the
  // "d" does not come back.
  ASSERT_EQ(conn->getConnectionValue(parser, (uint16_t)99, "d", &value, &where, 0), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(where, BASE_FOUND_NOTHING);
  delete parser;
}

}  // namespace
