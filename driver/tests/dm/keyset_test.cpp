// A keyset-driven cursor over SELECT ... FOR UPDATE through unixODBC, on a
// script profile (SQLite has no FOR UPDATE): the driver asks the server for
// the rowids with the query's own FOR UPDATE, then selects each row again
// by its rowid, still FOR UPDATE. The scripts answer only those exact
// texts, so a row fetched proves what the driver sent.
#include <sql.h>
#include <sqlext.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "driver/tests/dm/dmfixture.h"
#include "driver/tests/dm/odbcclient.h"
#include "driver/tests/dm/odbcdiag.h"
#include "driver/tests/support/serverproc.h"
#include "runtime/tests/support/testenv.h"

namespace {

const char kDsn[] = "TarnKeyset";

std::string readAll(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using dm_test::diagnostics;

// The connect road's profile with rowid keysets of 8 bytes, and the three
// statements of a keyset cursor over items.
std::string keysetProfile() {
  std::string profile = readAll(TARNW_SOURCE_DIR "/testserver/profiles/driver.ini");
  const std::string noKeyset = "\n11028=0\n";
  size_t at = profile.find(noKeyset);
  if (at == std::string::npos) return "";
  profile.replace(at, noKeyset.size(), "\n11028=8\n");
  const std::string describe =
      "Describe.13=4|12\nDescribe.6=10|20\nDescribe.5=ID|NAME\nDescribe.7=id|name\n"
      "Describe.8=0|1\n";
  return profile +
         "\n[Script.keysetquery]\nSQL=SELECT id, name FROM items FOR UPDATE\nColumns=2\n" +
         describe + "Row.1=1|Ada\n" +
         "\n[Script.keysetrowids]\nSQL=SELECT ROWID, id , name FROM items FOR UPDATE\n"
         "Columns=1\nRow.1=rowid001\nRow.2=rowid002\nRow.3=rowid003\n" +
         "\n[Script.keysetrow]\nSQL=SELECT id , name FROM items  WHERE ROWID = ? FOR UPDATE\n"
         "Columns=2\n" +
         describe + "Row.1=2|Grace\n";
}

class KeysetForUpdate : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("ODBCSYSINI", dir().c_str(), 1);
    std::string bundle;
    ASSERT_NO_FATAL_FAILURE(dm_test::layOutPrivateBundle(&bundle));
    const std::string profile = keysetProfile();
    ASSERT_NE(profile, "");
    ASSERT_TRUE(writeFile("server.ini", profile));
    ASSERT_NO_FATAL_FAILURE(
        server_.start(TARNW_TESTSERVER, path("server.ini"), bundle + "/oxtwl20.ini"));
    ASSERT_TRUE(writeFile("odbcinst.ini",
                          std::string("[Tarnfield]\nDriver=") + TARNW_DRIVER_OBJECT + "\n"));
    ASSERT_TRUE(writeFile("odbc.ini", std::string("[") + kDsn +
                                          "]\nDriver=Tarnfield\nHost=127.0.0.1\nPort=" +
                                          std::to_string(server_.port()) + "\n"));
  }
  void TearDown() override {
    server_.stop();
    unsetenv("ODBCSYSINI");
    TempDirTest::TearDown();
  }

  driver_test::ServerProcess server_;
};

TEST_F(KeysetForUpdate, RowsAreSelectedAgainForUpdate) {
  dm_test::OdbcClient c(kDsn);
  ASSERT_NO_FATAL_FAILURE(c.connect());
  ASSERT_EQ(SQLSetStmtAttr(c.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  // No fall-back to a static cursor (01S02).
  ASSERT_EQ(SQLExecDirect(c.stmt, (SQLCHAR *)"SELECT id, name FROM items FOR UPDATE", SQL_NTS),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  SQLULEN type = 0xFFFF;
  ASSERT_EQ(SQLGetStmtAttr(c.stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, (SQLULEN)SQL_CURSOR_KEYSET_DRIVEN);

  SQLINTEGER id = -1;
  char name[21];
  SQLLEN idLength = -7, nameLength = -7;
  memset(name, 0x7F, sizeof name);
  ASSERT_EQ(SQLBindCol(c.stmt, 1, SQL_C_SLONG, &id, 0, &idLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(c.stmt, 2, SQL_C_CHAR, name, sizeof name, &nameLength), SQL_SUCCESS);
  // The last of the three rowids, then the first: each row by its rowid.
  ASSERT_EQ(SQLFetchScroll(c.stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  EXPECT_EQ(id, 2);
  EXPECT_STREQ(name, "Grace");
  EXPECT_EQ(nameLength, 5);
  id = -1;
  ASSERT_EQ(SQLFetchScroll(c.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(SQLFetchScroll(c.stmt, SQL_FETCH_ABSOLUTE, 4), SQL_NO_DATA);
  ASSERT_EQ(SQLFetchScroll(c.stmt, SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  // The driver reports no positioned operation of its own, so the
  // framework does them: positioning reads the row again by its rowid; an
  // update at read-only concurrency is refused before any SQL is made.
  id = -1;
  EXPECT_EQ(SQLSetPos(c.stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  EXPECT_EQ(SQLSetPos(c.stmt, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(SQLSetPos(c.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(diagnostics(SQL_HANDLE_STMT, c.stmt).substr(0, 5), "HY092");
  EXPECT_EQ(SQLCloseCursor(c.stmt), SQL_SUCCESS);
}

}  // namespace
