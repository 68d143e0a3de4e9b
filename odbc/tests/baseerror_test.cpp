/*
 * Checks the diagnostics list of a handle: how records are posted, sorted, given a state and a
 * message, and read back through SQLGetDiagRec and SQLGetDiagField. The posting functions take no
 * list argument; they write to the list made current by the entrance of a call, so the tests post
 * between an entrance and an exit. The records stay readable after the exit and are cleared by the
 * next entrance. State, message prefix and origin are worked out when a record is read, which lets
 * a test change names or the ODBC version after posting and see the difference.
 */
#include "odbc/connection/baseerror.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "foundation/ramalloc.h"
#include "foundation/ramfree.h"
#include "odbc/connection/baseenv.h"
#include "odbc/testsupport/odbctest.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/testconn.h"

using odbc_test::OdbcTest;
using odbc_test::TestConnection;

namespace {

// Owns one environment and one connection for each test. Records are posted through call() and
// then read from the connection's list by state(), message() and record(), whose positions start
// at 1 and follow the sorted order.
class DiagTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    env = new BaseEnv(22);
    conn = new TestConnection(env);
  }
  void TearDown() override {
    // The connection is registered with its environment, so it has to leave before the environment
    // is deleted.
    delete conn;
    delete env;
    OdbcTest::TearDown();
  }
  // Runs body inside an entrance and exit of the connection.
  template <typename F>
  SQLRETURN call(F body, SQLRETURN result = SQL_SUCCESS) {
    // The entrance clears the records of the call before and makes this list the current one, so
    // body may post without naming it. A second call() in the same test therefore starts with an
    // empty list.
    EXPECT_EQ(conn->standardEntrance(SQL_API_SQLGETINFO, 0), 0);
    body();
    return conn->standardExit(result, 0);
  }
  // Reads the state alone by passing null for the other outputs. The 0xFF fill and the fixed
  // length of 5 make a state that was written too short show up in the comparison.
  std::string state(BaseErrorList &list, int rec) {
    char s[6];
    memset(s, 0xFF, sizeof s);
    EXPECT_EQ(list.SQLGetDiagRec((SQLSMALLINT)rec, (SQLCHAR *)s, nullptr, nullptr, 0, nullptr),
              SQL_SUCCESS);
    return std::string(s, 5);
  }
  // Reads the complete message with its prefix. The buffer must be large enough for the text,
  // because SQL_SUCCESS is expected and a cut message gives SQL_SUCCESS_WITH_INFO.
  std::string message(BaseErrorList &list, int rec) {
    char text[600];
    SQLSMALLINT len = -1;
    EXPECT_EQ(
        list.SQLGetDiagRec((SQLSMALLINT)rec, nullptr, nullptr, (SQLCHAR *)text, sizeof text, &len),
        SQL_SUCCESS);
    EXPECT_EQ(len, (SQLSMALLINT)strlen(text));
    return text;
  }
  BaseError *record(int rec) { return BaseTestAccess::diagnostics(conn).getErrorAtPos(rec); }

  BaseEnv *env = nullptr;
  TestConnection *conn = nullptr;
};

// The prefix of a connection whose driver name comes from its resources and that has no DBMS name
// yet. It is 32 characters long, a number the length checks below build on.
const char kPrefix[] = "[Holmvik][ODBC Tarnfield driver]";

TEST_F(DiagTest, SqlStateComesFromTheCatalogueOrTheExplicitState) {
  // Catalogue number 4 stands for 01004 and 104 for IM001, while number 0 falls back to HY000. The
  // last record also has number 0, but the state written into it by hand wins over that fallback.
  call([] {
    addOdbcError(4);
    addOdbcError(0);
    addOdbcWarning(104);
    addNativeError(0, 5, "explicit");
    strcpy(VoErrorKeeper::getLastError()->sqlState, "S1T00");
  });
  BaseErrorList &l = BaseTestAccess::diagnostics(conn);
  // Sorted: errors of classes 01..HZ, then IM, then the warning of class 01.
  EXPECT_EQ(state(l, 1), "HY000");
  EXPECT_EQ(state(l, 2), "IM001");
  EXPECT_EQ(state(l, 3), "01004");
  EXPECT_EQ(state(l, 4), "S1T00");
  char s[6];
  // The static memory record knows its state without having been posted to a list.
  MemoryError.getSqlState(s);
  EXPECT_STREQ(s, "HY001");
}

TEST_F(DiagTest, PostingTakesTextNumbersAndFlagsByTheTable) {
  call([] {
    addOdbcError(61);                                      // default text 61 + 149
    // The streamed value replaces the %s1 of the resource text. The native resource records below
    // get no value, so their texts keep the placeholder as written.
    addOdbcError(60, odbc_test::TEST_RES_MESSAGE) << "x";  // driver resource
    addOdbcWarning(7, 6066);                               // catalogue message
    // The resource number, 1234, serves as message number and as native code here. The record
    // takes ODBC number 60 as an error and 2 as a warning, and it is flagged to go without the
    // data source tag.
    addNativeResourceError(odbc_test::TEST_RES_MESSAGE);
    addNativeResourceWarning(odbc_test::TEST_RES_MESSAGE);
    addNativeWarning(27, -7, "native text");
  });
  struct Row {
    uint16_t odbc, msg;
    int32_t native;
    bool warning, noTag;
    const char *text;
  } rows[] = {
      {61, 0, 0, false, false, "Memory allocation failed."},
      {60, 1234, 0, false, false, "Driver message x"},
      {7, 6066, 0, true, false, "Error"},
      {60, 1234, 1234, false, true, "Driver message %s1"},
      {2, 1234, 1234, true, true, "Driver message %s1"},
      {27, 0, -7, true, false, "native text"},
  };
  BaseErrorList &l = BaseTestAccess::diagnostics(conn);
  ASSERT_EQ(l.count, 6u);
  // The search does not depend on the sort order of the list. Text alone is not enough to find a
  // row, because two records read "Driver message %s1" and differ in their ODBC number, 60 and 2.
  for (const Row &r : rows) {
    bool found = false;
    for (uint32_t i = 0; i < l.count && !found; i++) {
      BaseError *e = (BaseError *)l.errorAt(i);
      if (strcmp(e->getErrorText(), r.text) != 0 || e->classNumber != r.odbc) continue;
      found = true;
      EXPECT_EQ(e->number, r.msg) << r.text;
      EXPECT_EQ(e->nativeCode, r.native) << r.text;
      EXPECT_EQ(e->isWarning(), r.warning) << r.text;
      EXPECT_EQ((e->flags & BASE_ERR_NO_DATASOURCE_TAG) != 0, r.noTag) << r.text;
    }
    EXPECT_TRUE(found) << r.text;
  }
}

// The environment's list belongs to no connection, and driver resources are looked up through one.
// Both records are still stored, but with empty texts.
TEST_F(DiagTest, DriverResourcesAreEmptyWithoutOwner) {
  env->standardEntrance(SQL_API_SQLTRANSACT, 0);
  addOdbcError(60, odbc_test::TEST_RES_MESSAGE);
  addNativeResourceError(odbc_test::TEST_RES_MESSAGE);
  env->standardExit(SQL_ERROR, 0);
  ASSERT_EQ(env->diagnostics.count, 2u);
  EXPECT_STREQ(env->diagnostics.errorAt(0)->getErrorText(), "");
  EXPECT_STREQ(env->diagnostics.errorAt(1)->getErrorText(), "");
  // An empty text gives an empty message without prefix.
  char text[50];
  SQLSMALLINT len = -1;
  EXPECT_EQ(env->diagnostics.SQLGetDiagRec(1, nullptr, nullptr, (SQLCHAR *)text, sizeof text, &len),
            SQL_SUCCESS);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(len, 0);
}

// A record copies its position at the moment of posting. The row source counts from 0, so 4
// becomes row 5, while the column source is taken as it is and 2 stays 2. Without a source the
// number is -1.
TEST_F(DiagTest, RowAndColumnComeFromTheSources) {
  int32_t row = 4;
  int16_t column = 2;
  call([&] {
    addOdbcError(60);
    BaseTestAccess::diagnostics(conn).rowNumberSource = &row;
    addOdbcError(60);
    BaseTestAccess::diagnostics(conn).columnNumberSource = &column;
    addOdbcError(60);
    // The sources point at local variables of this test, so they have to be detached before those
    // go out of scope.
    BaseTestAccess::diagnostics(conn).rowNumberSource = nullptr;
    BaseTestAccess::diagnostics(conn).columnNumberSource = nullptr;
  });
  struct {
    int32_t row, column;
  } want[] = {{-1, -1}, {5, -1}, {5, 2}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(record(i + 1)->rowNumber, want[i].row);
    EXPECT_EQ(record(i + 1)->columnNumber, want[i].column);
  }
  SQLLEN wide;
  // The poisoned variable shows whether its full width was written: the row number is an SQLLEN,
  // the column number further down a 4-byte integer.
  odbc_test::OdbcTest::poison(wide);
  SQLSMALLINT len = 0;
  EXPECT_EQ(
      BaseTestAccess::diagnostics(conn).SQLGetDiagField(2, SQL_DIAG_ROW_NUMBER, &wide, 0, &len),
      SQL_SUCCESS);
  EXPECT_EQ(wide, 5);
  EXPECT_EQ(len, (SQLSMALLINT)sizeof(SQLLEN));
  SQLINTEGER narrow;
  odbc_test::OdbcTest::poison(narrow);
  EXPECT_EQ(BaseTestAccess::diagnostics(conn).SQLGetDiagField(3, SQL_DIAG_COLUMN_NUMBER, &narrow, 0,
                                                              &len),
            SQL_SUCCESS);
  EXPECT_EQ(narrow, 2);
  EXPECT_EQ(len, 4);
}

// The row number sorts first and the kind of state second. Among the records with row -1 the
// connection failure leads although it was posted after the others, and plain 01000 comes last.
// Rows 1 and 3 follow, so the second 08S01 ends up in last place.
TEST_F(DiagTest, RecordsAreReadInDiagnosticOrder) {
  int32_t row = 2;
  call([&] {
    addOdbcWarning(2);  // row -1 warning 01000
    addOdbcError(104);  // IM001
    addOdbcWarning(8);  // 01S01
    addOdbcError(60);   // HY000
    addOdbcError(27);   // 08S01, posted last
    BaseTestAccess::diagnostics(conn).rowNumberSource = &row;
    addOdbcError(27);  // row 3
    // The source is read again for the next record; the one posted just before keeps row 3.
    row = 0;
    addOdbcWarning(2);  // row 1
    BaseTestAccess::diagnostics(conn).rowNumberSource = nullptr;
  });
  // 01S01 is ranked with the errors and not with the other states of class 01. It stands before
  // HY000 because it was posted earlier.
  const char *want[] = {"08S01", "01S01", "HY000", "IM001", "01000", "01000", "08S01"};
  for (int i = 0; i < 7; i++)
    EXPECT_EQ(state(BaseTestAccess::diagnostics(conn), i + 1), want[i]) << i;
  EXPECT_EQ(record(6)->rowNumber, 1);
  EXPECT_EQ(record(7)->rowNumber, 3);
}

// The prefix names the vendor and the driver. A data source tag follows if the record has a native
// code, is not flagged against the tag and its list has a connection.
TEST_F(DiagTest, MessagePrefixDependsOnConnectionNativeCodeAndFlag) {
  call([] {
    addOdbcError(60);
    addNativeError(60, 99, "from the server");
    addNativeResourceError(odbc_test::TEST_RES_MESSAGE);
  });
  BaseErrorList &l = BaseTestAccess::diagnostics(conn);
  EXPECT_EQ(message(l, 1), std::string(kPrefix) + "General error.");
  EXPECT_EQ(message(l, 2), std::string(kPrefix) + "[Quillbase]from the server");
  // The native code 1234 would call for a tag, but the flag set by the resource form suppresses
  // it.
  EXPECT_EQ(message(l, 3), std::string(kPrefix) + "Driver message %s1");
  // After connect the DBMS name replaces resource 20101; a driver name that
  // begins with a digit gives way to 20101.
  BaseTestAccess::dbmsName(conn) = ramAllocStr("Remote DB");
  conn->resources[BASE_RES_DRIVER_NAME] = "7bad";
  // This is the same record as before with a different prefix, which shows that the message is put
  // together on reading and not stored.
  EXPECT_EQ(message(l, 2), "[Holmvik][ODBC Quillbase driver][Remote DB]from the server");
  // An empty driver name gives way in the same manner as one that begins with a digit. No tag
  // appears, because this record has native code 0.
  conn->resources[BASE_RES_DRIVER_NAME] = "";
  EXPECT_EQ(message(l, 1), "[Holmvik][ODBC Quillbase driver]General error.");
  // A list without connection uses its driver-name text.
  env->diagnostics.driverName = "Tarnfield";
  env->standardEntrance(SQL_API_SQLTRANSACT, 0);
  addNativeError(60, 99, "text");
  env->standardExit(SQL_ERROR, 0);
  // Native code 99 brings no tag here, since there is no connection to supply the name.
  EXPECT_EQ(message(env->diagnostics, 1), "[Holmvik][ODBC Tarnfield]text");
}

TEST_F(DiagTest, GetDiagRecLimitsAndNativeRule) {
  call([] {
    addOdbcError(0, odbc_test::TEST_RES_MESSAGE);  // native 0 without ODBC number
    addOdbcError(60);
  });
  BaseErrorList &l = BaseTestAccess::diagnostics(conn);
  // Record numbers below 1 are an error, while a number beyond the last record, here 3 of 2, means
  // that there is no more data.
  EXPECT_EQ(l.SQLGetDiagRec(0, nullptr, nullptr, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(l.SQLGetDiagRec(-1, nullptr, nullptr, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(l.SQLGetDiagRec(3, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  SQLINTEGER native;
  odbc_test::OdbcTest::poison(native);
  ASSERT_EQ(l.SQLGetDiagRec(2, nullptr, &native, nullptr, 0, nullptr), SQL_SUCCESS);
  // With ODBC number 60 the native code is reported as stored, so 0 stays 0.
  EXPECT_EQ(native, 0);
  odbc_test::OdbcTest::poison(native);
  ASSERT_EQ(l.SQLGetDiagRec(1, nullptr, &native, nullptr, 0, nullptr), SQL_SUCCESS);
  // This record has neither an ODBC number nor a native code, so its message number 1234 is
  // reported instead.
  EXPECT_EQ(native, 1234);
  // A 10-byte buffer: 9 bytes of prefix and a NUL, the full length reported.
  char text[16];
  memset(text, 0x7F, sizeof text);
  SQLSMALLINT len = -1;
  EXPECT_EQ(l.SQLGetDiagRec(2, nullptr, nullptr, (SQLCHAR *)text, 10, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(text, "[Holmvik]");
  // The byte just behind the announced 10 must keep its fill value.
  EXPECT_EQ(text[10], 0x7F);
  // The length is that of the uncut message: 32 for the prefix and 14 for the text make 46.
  EXPECT_EQ(len, (SQLSMALLINT)(strlen(kPrefix) + strlen("General error.")));
  // A null buffer fills only the length.
  len = -1;
  // No text was asked for, so the size of 10 does not count as truncation and the result is plain
  // success.
  EXPECT_EQ(l.SQLGetDiagRec(2, nullptr, nullptr, nullptr, 10, &len), SQL_SUCCESS);
  EXPECT_EQ(len, (SQLSMALLINT)(strlen(kPrefix) + strlen("General error.")));
}

// Record 0 addresses the header and numbers from 1 the records. The two records change places by
// sorting: the native one with HY000 becomes record 1 and the IM001 posted first becomes record 2.
TEST_F(DiagTest, GetDiagFieldHeaderAndRecordFields) {
  call([] {
    addOdbcError(104);
    addNativeError(60, 77, "server text");
  });
  BaseErrorList &l = BaseTestAccess::diagnostics(conn);
  // The counts are set by hand, as no statement runs here. They are read back as 8-byte values,
  // whereas the number of records takes 4 bytes.
  l.rowCount = 12;
  l.cursorRowCount = -1;
  l.setDynamicFunction(VoVerbSelect, VoNounNone, 0, 0);
  BaseTestAccess::dataSourceName(conn) = ramAllocStr("PRODUCTION");
  SQLINTEGER i32;
  SQLLEN i64;
  SQLSMALLINT len;
  odbc_test::OdbcTest::poison(i32);
  EXPECT_EQ(l.SQLGetDiagField(0, SQL_DIAG_NUMBER, &i32, 0, &len), SQL_SUCCESS);
  EXPECT_EQ(i32, 2);
  EXPECT_EQ(len, 4);
  odbc_test::OdbcTest::poison(i64);
  EXPECT_EQ(l.SQLGetDiagField(0, SQL_DIAG_ROW_COUNT, &i64, 0, &len), SQL_SUCCESS);
  EXPECT_EQ(i64, 12);
  EXPECT_EQ(len, 8);
  odbc_test::OdbcTest::poison(i64);
  EXPECT_EQ(l.SQLGetDiagField(0, SQL_DIAG_CURSOR_ROW_COUNT, &i64, 0, &len), SQL_SUCCESS);
  EXPECT_EQ(i64, -1);
  odbc_test::OdbcTest::poison(i32);
  EXPECT_EQ(l.SQLGetDiagField(0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &i32, 0, &len), SQL_SUCCESS);
  EXPECT_EQ(i32, SQL_DIAG_SELECT_CURSOR);
  // The return code is not answered by the list; in ODBC the driver manager supplies that field.
  EXPECT_EQ(l.SQLGetDiagField(0, SQL_DIAG_RETURNCODE, &i32, 0, &len), SQL_ERROR);
  // Header and record fields do not mix: a record field asked of record 0 is an error, and so is a
  // header field asked of record 1 below.
  EXPECT_EQ(l.SQLGetDiagField(0, SQL_DIAG_SQLSTATE, &i32, 0, &len), SQL_ERROR);
  // A negative record number gives SQL_NO_DATA in this function, unlike SQLGetDiagRec, which
  // answers SQL_ERROR to -1.
  EXPECT_EQ(l.SQLGetDiagField(-1, SQL_DIAG_NUMBER, &i32, 0, &len), SQL_NO_DATA);
  EXPECT_EQ(l.SQLGetDiagField(3, SQL_DIAG_SQLSTATE, &i32, 0, &len), SQL_NO_DATA);
  EXPECT_EQ(l.SQLGetDiagField(1, SQL_DIAG_NUMBER, &i32, 0, &len), SQL_ERROR);

  // The connection name consists of the same names as the message prefix, but without brackets. An
  // IM state has its class from ODBC, while the subclass origin of IM001 is still ISO 9075.
  struct Case {
    SQLSMALLINT rec, id;
    const char *want;
  } cases[] = {
      {0, SQL_DIAG_DYNAMIC_FUNCTION, "SELECT CURSOR"},
      {1, SQL_DIAG_SQLSTATE, "HY000"},
      {2, SQL_DIAG_SQLSTATE, "IM001"},
      {1, SQL_DIAG_CLASS_ORIGIN, "ISO 9075"},
      {2, SQL_DIAG_CLASS_ORIGIN, "ODBC 3.0"},
      {2, SQL_DIAG_SUBCLASS_ORIGIN, "ISO 9075"},
      {1, SQL_DIAG_CONNECTION_NAME, "Holmvik ODBC Tarnfield driver"},
      {1, SQL_DIAG_SERVER_NAME, "PRODUCTION"},
      {1, SQL_DIAG_MESSAGE_TEXT, "[Holmvik][ODBC Tarnfield driver][Quillbase]server text"},
  };
  for (const Case &c : cases) {
    char text[100];
    memset(text, 0x7F, sizeof text);
    len = -1;
    EXPECT_EQ(l.SQLGetDiagField(c.rec, c.id, text, sizeof text, &len), SQL_SUCCESS) << c.want;
    EXPECT_STREQ(text, c.want);
    EXPECT_EQ(len, (SQLSMALLINT)strlen(c.want));
  }
  odbc_test::OdbcTest::poison(i32);
  EXPECT_EQ(l.SQLGetDiagField(1, SQL_DIAG_NATIVE, &i32, 0, &len), SQL_SUCCESS);
  EXPECT_EQ(i32, 77);
  // Strings other than the message are cut without a warning.
  char small[4];
  EXPECT_EQ(l.SQLGetDiagField(1, SQL_DIAG_CONNECTION_NAME, small, sizeof small, &len), SQL_SUCCESS);
  EXPECT_STREQ(small, "Hol");
  // Only "Hol" and the NUL fit into 4 bytes, yet the length is that of the whole name, 29. This is
  // how a caller can notice the cut, as the return code does not tell.
  EXPECT_EQ(len, 29);
  EXPECT_EQ(l.SQLGetDiagField(1, SQL_DIAG_MESSAGE_TEXT, small, sizeof small, &len),
            SQL_SUCCESS_WITH_INFO);
  // An explicit IM state under ODBC 2 behaviour reads "ODBC 2.0".
  env->SQLSetEnvAttr(SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC2, 0);
  strcpy(record(1)->sqlState, "IM002");
  char text[20];
  EXPECT_EQ(l.SQLGetDiagField(1, SQL_DIAG_CLASS_ORIGIN, text, sizeof text, &len), SQL_SUCCESS);
  EXPECT_STREQ(text, "ODBC 2.0");
  // Without a data source name the server is "default".
  ramFree(BaseTestAccess::dataSourceName(conn));
  // Cleared right after the free, so that nobody reads or frees the old pointer again.
  BaseTestAccess::dataSourceName(conn) = nullptr;
  EXPECT_EQ(l.SQLGetDiagField(1, SQL_DIAG_SERVER_NAME, text, sizeof text, &len), SQL_SUCCESS);
  EXPECT_STREQ(text, "default");
}

TEST_F(DiagTest, ListWithoutConnectionAnswersEmptyNamesAndOdbc3) {
  // The version is set to ODBC 2 to show that a list without connection does not take it into
  // account. It has to come before the entrance and the posting, because an attribute call clears
  // the environment's diagnostics.
  env->SQLSetEnvAttr(SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC2, 0);
  env->standardEntrance(SQL_API_SQLTRANSACT, 0);
  addOdbcError(104);
  env->standardExit(SQL_ERROR, 0);
  struct Case {
    SQLSMALLINT id;
    const char *want;
  } cases[] = {{SQL_DIAG_CONNECTION_NAME, ""},
               {SQL_DIAG_SERVER_NAME, ""},
               {SQL_DIAG_CLASS_ORIGIN, "ODBC 3.0"}};
  for (const Case &c : cases) {
    char text[40];
    memset(text, 0x7F, sizeof text);
    SQLSMALLINT len = -1;
    EXPECT_EQ(env->diagnostics.SQLGetDiagField(1, c.id, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_STREQ(text, c.want);
  }
}

TEST_F(DiagTest, OutOfMemoryIsRecordOneAheadOfTheStoredRecords) {
  call([] {
    addOdbcError(60);
    // Created after the first post, which therefore gets its memory. The arguments let one
    // allocation fail and none pass before it, so the record for 34 cannot be stored.
    odbc_test::FailNext fail(1, 0);
    addOdbcError(34);
  });
  BaseErrorList &l = BaseTestAccess::diagnostics(conn);
  EXPECT_EQ(l.count, 1u);
  SQLINTEGER n = 0;
  EXPECT_EQ(l.SQLGetDiagField(0, SQL_DIAG_NUMBER, &n, 0, nullptr), SQL_SUCCESS);
  // One stored record plus the one for the lack of memory make 2, although count stays at 1. The
  // extra record is answered from a flag and needs no allocation of its own.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(state(l, 1), "HY001");
  EXPECT_EQ(state(l, 2), "HY000");
  SQLINTEGER native = 0;
  l.SQLGetDiagRec(1, nullptr, &native, nullptr, 0, nullptr);
  EXPECT_EQ(native, VO_ERR_OUT_OF_MEMORY);
  // The native code is not 0 here, but the memory record still carries no data source tag.
  EXPECT_EQ(message(l, 1), std::string(kPrefix) + "Out Of Memory");
  // The next entrance clears the flag.
  call([] {});
  EXPECT_EQ(l.recordCount(), 0u);
  EXPECT_EQ(l.SQLGetDiagRec(1, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
}

// A state is rewritten in place, five characters for five. Some HY states get an S1 state with
// another number, such as HY007 to S1010, so swapping the prefix would not do. States without an
// ODBC 2 counterpart in the list, such as 08S01, pass unchanged.
TEST_F(DiagTest, StatesTranslateToOdbc2) {
  struct Case {
    const char *from;
    uint16_t function;
    const char *to;
  } cases[] = {
      {"01S07", 0, "01004"},
      {"42000", 0, "37000"},
      {"07002", 0, "S1002"},
      {"07005", 0, "24000"},
      {"07008", 0, "S1000"},
      {"22007", 0, "22008"},
      {"22018", 0, "22005"},
      {"HY007", 0, "S1010"},
      {"HY020", 0, "S1011"},
      {"HY018", 0, "70100"},
      {"HY024", 0, "S1009"},
      {"HY090", 0, "S1090"},
      {"42S02", 0, "S0002"},
      {"07009", SQL_API_SQLBINDCOL, "S1002"},
      {"07009", SQL_API_SQLGETDATA, "S1002"},
      {"07009", SQL_API_SQLFETCHSCROLL, "S1002"},
      {"07009", SQL_API_SQLBINDPARAMETER, "S1093"},
      {"07009", SQL_API_SQLDESCRIBEPARAM, "S1093"},
      {"07009", SQL_API_SQLEXECUTE, "07009"},
      {"08S01", 0, "08S01"},
      {"01000", 0, "01000"},
  };
  BaseErrorList &l = BaseTestAccess::diagnostics(conn);
  for (const Case &c : cases) {
    // Needed for 07009, whose translation depends on the failing call: S1002 for columns, S1093
    // for parameters and no change for SQLExecute.
    l.currentFunction = c.function;
    char narrow[6];
    strcpy(narrow, c.from);
    l.translate3SQLStateTo2SQLState(narrow);
    EXPECT_STREQ(narrow, c.to) << c.from << " " << c.function;
    SQLWCHAR wide[6];
    // The cast through unsigned char keeps a character from being sign-extended when it is
    // widened.
    for (int i = 0; i < 6; i++) wide[i] = (SQLWCHAR)(unsigned char)c.from[i];
    l.translate3SQLStateTo2SQLStateW(wide);
    for (int i = 0; i < 5; i++) EXPECT_EQ(wide[i], (SQLWCHAR)c.to[i]) << c.from;
    EXPECT_EQ(wide[5], 0);
  }
}

// The call flag outranks the verb, so a SELECT with it set reads "CALL". The positioned flag
// selects the cursor form for DELETE and UPDATE and has no effect on INSERT. A pair without an
// entry, such as ALTER with a view, gives an empty text and code 0.
TEST_F(DiagTest, DynamicFunctionByVerbAndNoun) {
  struct Case {
    VoSqlVerb verb;
    VoSqlNoun noun;
    int positioned, isCall;
    const char *text;
    int32_t code;
  } cases[] = {
      {VoVerbSelect, VoNounNone, 0, 1, "CALL", 7},
      {VoVerbAlter, VoNounTable, 0, 0, "ALTER TABLE", 4},
      {VoVerbAlter, VoNounView, 0, 0, "", 0},
      {VoVerbCreate, VoNounIndex, 0, 0, "CREATE INDEX", -1},
      {VoVerbCreate, VoNounView, 0, 0, "CREATE VIEW", 84},
      {VoVerbCreate, VoNounTable, 0, 0, "CREATE TABLE", 77},
      {VoVerbCreate, VoNounSynonym, 0, 0, "", 0},
      {VoVerbDelete, VoNounOther, 0, 0, "DELETE WHERE", 19},
      {VoVerbDelete, VoNounOther, 1, 0, "DYNAMIC DELETE CURSOR", 38},
      {VoVerbDrop, VoNounIndex, 0, 0, "DROP INDEX", -2},
      {VoVerbDrop, VoNounView, 0, 0, "DROP VIEW", 36},
      {VoVerbDrop, VoNounTable, 0, 0, "DROP TABLE", 32},
      {VoVerbGrant, VoNounNone, 0, 0, "GRANT", 48},
      {VoVerbInsert, VoNounNone, 1, 0, "INSERT", 50},
      {VoVerbRevoke, VoNounNone, 0, 0, "REVOKE", 59},
      {VoVerbSelect, VoNounNone, 0, 0, "SELECT CURSOR", 85},
      {VoVerbUpdate, VoNounNone, 0, 0, "UPDATE WHERE", 82},
      {VoVerbUpdate, VoNounNone, 1, 0, "DYNAMIC UPDATE CURSOR", 81},
      {VoVerbOther, VoNounNone, 0, 0, "", 0},
  };
  BaseErrorList &l = BaseTestAccess::diagnostics(conn);
  for (const Case &c : cases) {
    l.setDynamicFunction(VoVerbSelect, VoNounNone, 0, 0);  // something to clear
    // For a pair without an entry this call must wipe the "SELECT CURSOR" left by the line above
    // and not leave it standing.
    l.setDynamicFunction(c.verb, c.noun, c.positioned, c.isCall);
    EXPECT_STREQ(l.dynamicFunction, c.text);
    EXPECT_EQ(l.dynamicFunctionCode, c.code) << c.text;
  }
  l.resetDynamicFunction();
  EXPECT_STREQ(l.dynamicFunction, "");
  EXPECT_EQ(l.dynamicFunctionCode, 0);
}

TEST_F(DiagTest, ResetLastStateAndMessageBox) {
  EXPECT_EQ(conn->standardEntrance(SQL_API_SQLGETINFO, 0), 0);
  addOdbcError(60);
  // Takes a catalogue number, not a state: 27 turns HY000 into 08S01. The text remains, as the
  // output further down still contains "General error.".
  resetLastErrorSqlState(27);
  EXPECT_STREQ(VoErrorKeeper::getLastError()->sqlState, "08S01");
  conn->standardExit(SQL_ERROR, 0);
  testing::internal::CaptureStdout();
  BaseTestAccess::diagnostics(conn).displayErrorWin(nullptr);
  std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("General error."), std::string::npos) << shown;
  // Displaying the records also removes them from the list.
  EXPECT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 0u);
}

// The foundation knows nothing of ODBC, but its posting functions reach the same list. The records
// come out in the framework's form, and each takes its row from the source, 6 becoming 7.
TEST_F(DiagTest, FoundationPostsFrameworkRecordsThroughTheCurrentList) {
  int32_t row = 6;
  call([&] {
    BaseTestAccess::diagnostics(conn).rowNumberSource = &row;
    addError(2701) << "99";  // a foundation message number
    addWarning(1509) << "f.txt";
    // The foundation must hand out the framework's static records here, not plain ones of its own.
    EXPECT_EQ(&VoErrorKeeper::dummy(), &DummyError);
    EXPECT_EQ(VoErrorKeeper::getCurrentList()->getMemoryError(), &MemoryError);
    addOdbcWarning(7, 6066) << "ignored";  // the two-argument form of the foundation
    BaseTestAccess::diagnostics(conn).rowNumberSource = nullptr;
  });
  BaseErrorList &l = BaseTestAccess::diagnostics(conn);
  ASSERT_EQ(l.count, 3u);
  for (int i = 1; i <= 3; i++) EXPECT_EQ(record(i)->rowNumber, 7) << i;
  EXPECT_STREQ(record(1)->getErrorText(), "The value 99 is out of range.");
  EXPECT_EQ(state(l, 1), "HY000");  // no ODBC error number
  char s[6];
  // The third record is the one posted with catalogue number 7, which stands for 01S00.
  record(3)->getSqlState(s);
  EXPECT_STREQ(s, "01S00");
  // Every record stays: the list keeps errors and warnings alike.
  EXPECT_TRUE(l.listFlags & VO_ERRLIST_KEEP_ALL);
}

}  // namespace
