/*
 * Checks what a connection answers about itself, first from the framework's constant table alone
 * and then through a live test connection. A value is looked up in the driver's own tables, then
 * in the framework's, and getInfo may then derive, replace or build the answer. SQLGetInfo works
 * on top of getInfo, adds adjustments that the framework itself does not see, and writes the
 * result by the ODBC output rules. The fixtures differ in one point of order: getInfo runs inside
 * a diagnostics call that the fixture holds open, while SQLGetInfo runs with that call closed.
 */
#include "odbc/connection/baseinfo.h"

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

TEST(InfoTable, FrameworkTableIsSortedCompleteAndHoldsTheDefaults) {
  // A wrong count ends the test here, before the loop below uses it to index BASE_INFO_ARRAY.
  ASSERT_EQ(BASE_DEFAULT_INFO.count, 173);
  EXPECT_EQ(BASE_DEFAULT_INFO.next, nullptr);
  // Strictly less, so a type listed twice fails just as one out of order does.
  for (int i = 1; i < BASE_DEFAULT_INFO.count; i++)
    EXPECT_LT(BASE_INFO_ARRAY[i - 1].infoType, BASE_INFO_ARRAY[i].infoType) << i;
  // The value comes back in one intptr_t that holds either an integer or a pointer to text. A row
  // with a text is compared as a string and its number is ignored; the empty text of type 89 still
  // counts as a text, because only a null pointer selects the number.
  struct Case {
    uint16_t type;
    BaseInfoValType kind;
    intptr_t number;
    const char *text;
  } cases[] = {
      {7, BASE_INFO_STRING, 0, "05.00.0000"},
      {77, BASE_INFO_STRING, 0, "03.52"},
      {10000, BASE_INFO_STRING, 0, "1995"},
      {29, BASE_INFO_STRING, 0, " "},
      {14, BASE_INFO_STRING, 0, "\\"},
      {1023, BASE_INFO_STRING, 0, "FOR UPDATE OF"},
      {1016, BASE_INFO_STRING, 0, "_0123456789"},
      {89, BASE_INFO_STRING, 0, ""},
      {31, BASE_INFO_INT16, 18, nullptr},
      {1021, BASE_INFO_INT16, 65535, nullptr},
      {43, BASE_INFO_INT32, 9, nullptr},
      {147, BASE_INFO_INT32, 2176, nullptr},
      {115, BASE_INFO_INT32, 41, nullptr},
      {10022, BASE_INFO_LIMIT32, 0, nullptr},
      {17, BASE_INFO_RESOURCE, 20101, nullptr},
      {39, BASE_INFO_RESOURCE, 20102, nullptr},
      {42, BASE_INFO_RESOURCE, 20104, nullptr},
      {40, BASE_INFO_RESOURCE, 20105, nullptr},
      {45, BASE_INFO_RESOURCE, 20106, nullptr},
  };
  for (const Case &c : cases) {
    // Starts at -1 so that a look-up that leaves the value untouched cannot pass for type 10022,
    // whose expected number is 0.
    intptr_t v = -1;
    BaseInfoValType k;
    findInfo(&BASE_DEFAULT_INFO, c.type, &v, &k);
    EXPECT_EQ(k, c.kind) << c.type;
    if (c.text)
      EXPECT_STREQ((const char *)v, c.text) << c.type;
    else
      EXPECT_EQ(v, c.number) << c.type;
  }
  intptr_t v;
  BaseInfoValType k;
  findInfo(&BASE_DEFAULT_INFO, 999, &v, &k);
  EXPECT_EQ(k, BASE_INFO_NOT_FOUND);
  // findInfoType gives the kind without the value. Types 17 and 999 were also put to findInfo
  // above, so the two functions must agree on a resource and on a missing type.
  struct {
    uint16_t type;
    BaseInfoValType kind;
  } kinds[] = {{16, BASE_INFO_STRING},   {18, BASE_INFO_STRING},    {47, BASE_INFO_STRING},
               {26, BASE_INFO_INT32},    {49, BASE_INFO_INT32},     {72, BASE_INFO_INT32},
               {30, BASE_INFO_INT16},    {107, BASE_INFO_INT16},    {44, BASE_INFO_INT32},
               {17, BASE_INFO_RESOURCE}, {999, BASE_INFO_NOT_FOUND}};
  for (auto &c : kinds) {
    findInfoType(c.type, &k);
    EXPECT_EQ(k, c.kind) << c.type;
  }
}

class InfoTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    env = new BaseEnv(22);
    conn = new TestConnection(env);
    // The tests call getInfo directly, so the fixture opens the diagnostics call itself. Errors
    // raised by getInfo stay readable until TearDown closes the call.
    BaseTestAccess::diagnostics(conn).enterCall(SQL_API_SQLGETINFO);
  }
  void TearDown() override {
    // The order matters: closing the call still uses the connection, and the connection was built
    // on the environment, so it is deleted first.
    BaseTestAccess::diagnostics(conn).exitCall(SQL_SUCCESS);
    delete conn;
    delete env;
    OdbcTest::TearDown();
  }
  // getInfo's answer as text ("#n" for integers); must-free texts freed.
  std::string info(uint16_t type) {
    intptr_t v = 0;
    BaseInfoValType k;
    int mustFree = 0;
    // A failure becomes the word "failed", so a table of cases can expect it like any other
    // answer.
    if (conn->getInfo(type, &v, &k, &mustFree) != 0) return "failed";
    std::string out;
    if (k == BASE_INFO_STRING) {
      // The text is copied before it is freed. Any kind other than a string is printed as a
      // number, so a list or resource that getInfo left unresolved would show up as "#20103" or an
      // address and fail the comparison.
      out = (const char *)v;
      if (mustFree) ramFree((void *)v);
    } else {
      EXPECT_EQ(mustFree, 0);
      out = "#" + std::to_string(v);
    }
    return out;
  }
  BaseEnv *env = nullptr;
  TestConnection *conn = nullptr;
};

TEST_F(InfoTest, DriverTablesComeBeforeTheFrameworkTable) {
  EXPECT_EQ(info(7), "05.00.0000");
  conn->setInfoText(7, "01.02.0003");
  EXPECT_EQ(info(7), "01.02.0003");
  // The second table of the chain answers what the first lacks.
  conn->setInfo(81, 3, BASE_INFO_INT32, true);
  // Type 28 is in both driver tables, 4 in the second and 2 in the first, and the answer is 2.
  // Type 81 is only in the second, which gives 3. Type 31 is in neither and falls through to the
  // framework's 18.
  conn->setInfo(28, 4, BASE_INFO_INT16, true);
  conn->setInfo(28, 2, BASE_INFO_INT16);
  EXPECT_EQ(info(81), "#3");
  EXPECT_EQ(info(28), "#2");
  EXPECT_EQ(info(31), "#18");
  // Kinds 4, 5 and 7 become new texts.
  static const char *const kList[] = {"ABS,", "MOD,", "ROUND", nullptr};
  // The entry carries the address of an array that ends with a null pointer. Its strings are
  // joined as they stand, so the commas in the answer come from the strings and none is added
  // after "ROUND".
  conn->setInfo(SQL_KEYWORDS, reinterpret_cast<intptr_t>(kList), BASE_INFO_LIST);
  conn->setInfo(SQL_SPECIAL_CHARACTERS, 20103, BASE_INFO_RESOURCE);
  conn->setInfo(SQL_SERVER_NAME, 0, BASE_INFO_ASK);
  conn->setInfo(SQL_MAX_ROW_SIZE, 0, BASE_INFO_ASK);
  // For an entry of kind BASE_INFO_ASK the stored 0 is not the answer: the connection is asked and
  // supplies both kind and value. "8000" with an integer kind therefore comes back as the number
  // 8000.
  conn->asked[SQL_SERVER_NAME] = {BASE_INFO_STRING, "db-host"};
  conn->asked[SQL_MAX_ROW_SIZE] = {BASE_INFO_INT32, "8000"};
  EXPECT_EQ(info(SQL_KEYWORDS), "ABS,MOD,ROUND");
  EXPECT_EQ(info(SQL_SPECIAL_CHARACTERS), "qualifier name");
  EXPECT_EQ(info(SQL_SERVER_NAME), "db-host");
  EXPECT_EQ(info(SQL_MAX_ROW_SIZE), "#8000");
  EXPECT_EQ(info(SQL_DBMS_NAME), "Quillbase");
  EXPECT_EQ(info(SQL_TABLE_TERM), "table");
  // The answer set above is still there, but a failed question makes the whole look-up fail
  // instead of falling back to another table.
  conn->askFails.insert(SQL_SERVER_NAME);
  EXPECT_EQ(info(SQL_SERVER_NAME), "failed");
}

TEST_F(InfoTest, DerivedAnswers) {
  BaseTestAccess::dataSourceName(conn) = ramAllocStr("DSN1");
  BaseTestAccess::databaseName(conn) = ramAllocStr("sales");
  BaseTestAccess::userName(conn) = ramAllocStr("scott");
  // Name lengths the data source reports: schema 30, procedure 0, catalog 0.
  conn->setInfo(SQL_MAX_SCHEMA_NAME_LEN, 30, BASE_INFO_INT16);
  // These three entries hold real values, so the "N" and the empty texts expected below show that
  // a name length of 0 overrides what the table says.
  conn->setInfoText(SQL_PROCEDURES, "Y");
  conn->setInfoText(SQL_PROCEDURE_TERM, "proc");
  conn->setInfoText(SQL_CATALOG_NAME_SEPARATOR, "@");
  BaseTestAccess::threadMode(conn) = BASE_THREAD_PER_DRIVER;
  struct Case {
    uint16_t type;
    const char *want;
  } cases[] = {
      {SQL_DATA_SOURCE_NAME, "DSN1"},
      {SQL_DATABASE_NAME, "sales"},  // found nowhere: the current database
      {SQL_USER_NAME, "scott"},
      {107, "#30"},           // answered as 32
      {SQL_PROCEDURES, "N"},  // info 33 is 0
      {SQL_ACCESSIBLE_PROCEDURES, "N"},
      {SQL_PROCEDURE_TERM, ""},
      {SQL_SCHEMA_TERM, "owner"},  // info 32 is 30: normal lookup
      {SQL_SCHEMA_USAGE, "#31"},
      {SQL_CATALOG_NAME_SEPARATOR, ""},  // info 34 is 0
      {SQL_CATALOG_TERM, ""},
      {SQL_CATALOG_USAGE, "#0"},
      {SQL_CATALOG_LOCATION, "#0"},
      {SQL_CATALOG_NAME, "N"},
      {SQL_QUOTED_IDENTIFIER_CASE, "#0"},  // the quote character is a blank
      {SQL_OJ_CAPABILITIES, "#41"},        // outer joins "Y"
      {1028, "#2"},
      {SQL_LOCK_TYPES, "#0"},
      {SQL_POS_OPERATIONS, "#0"},
      {999, "failed"},
  };
  // Type 999 is the last row and the one that fails, so the last error read below belongs to it.
  for (const Case &c : cases) EXPECT_EQ(info(c.type), c.want) << c.type;
  char state[6];
  ((BaseError *)BaseTestAccess::diagnostics(conn).getLastError())->getSqlState(state);
  EXPECT_STREQ(state, "HYC00");

  // With catalogs, a quote character and no outer joins.
  conn->setInfo(SQL_MAX_CATALOG_NAME_LEN, 64, BASE_INFO_INT16);
  conn->setInfoText(SQL_IDENTIFIER_QUOTE_CHAR, "\"");
  conn->setInfoText(SQL_OUTER_JOINS, "N");
  // Turning the schema length from 30 to 0 empties the schema term, takes the schema usage from 31
  // to 0, and changes type 107 with it.
  conn->setInfo(SQL_MAX_SCHEMA_NAME_LEN, 0, BASE_INFO_INT16);
  // The separator "@" has been in the table since the first half and shows only now that the
  // catalog length is 64. The quote character lifts the identifier case from 0 to 3, and outer
  // joins "N" take the join capabilities from 41 to 0.
  Case after[] = {
      {SQL_CATALOG_NAME_SEPARATOR, "@"}, {SQL_CATALOG_TERM, "database"},
      {SQL_CATALOG_USAGE, "#1"},         {SQL_CATALOG_LOCATION, "#1"},
      {SQL_CATALOG_NAME, "Y"},           {SQL_QUOTED_IDENTIFIER_CASE, "#3"},
      {SQL_OJ_CAPABILITIES, "#0"},       {SQL_SCHEMA_TERM, ""},
      {SQL_SCHEMA_USAGE, "#0"},          {107, "#0"},
  };
  for (const Case &c : after) EXPECT_EQ(info(c.type), c.want) << c.type;
  // WorkArounds 8388608 with catalog length 0: an empty database name.
  conn->setInfo(SQL_MAX_CATALOG_NAME_LEN, 0, BASE_INFO_INT16);
  // The connection still holds "sales" as its current database; the flag keeps it from being
  // answered.
  BaseTestAccess::workArounds(conn) = BASE_WA_NO_DATABASE_NAME;
  EXPECT_EQ(info(SQL_DATABASE_NAME), "");
}

TEST_F(InfoTest, LockTypesAndPositionedOperationsFromCapabilityWords) {
  // Each expected number combines the bits given by the four words. In the fifth row keyset
  // 0x40000 gives SQL_POS_REFRESH, 2, and static 0x100000 gives SQL_POS_ADD, 16, together 18. The
  // same bit can count in one word and not in another: 0x20 gives lock type 1 in the dynamic word
  // and nothing in the forward-only word.
  struct Case {
    uint32_t dynamic, keyset, statik, forward;
    const char *locks, *pos;
  } cases[] = {
      {0x20, 0, 0, 0, "#1", "#0"},
      {0, 0x200000, 0x80, 0, "#3", "#0"},
      {0, 0x100, 0, 0, "#4", "#0"},
      {0x2, 0x80000, 0x1, 0, "#0", "#13"},
      {0, 0x40000, 0x100000, 0, "#0", "#18"},
      {0, 0, 0, 0x100000, "#0", "#16"},
      {0, 0, 0, 0x20, "#0", "#0"},  // the forward-only word gives only adds
  };
  for (const Case &c : cases) {
    // All four words are set on every round, so no bit is left over from the row before.
    BaseTestAccess::dynamicCaps(conn) = c.dynamic;
    BaseTestAccess::keysetCaps(conn) = c.keyset;
    BaseTestAccess::staticCaps(conn) = c.statik;
    BaseTestAccess::forwardOnlyCaps(conn) = c.forward;
    EXPECT_EQ(info(SQL_LOCK_TYPES), c.locks) << c.dynamic << " " << c.keyset << " " << c.statik;
    EXPECT_EQ(info(SQL_POS_OPERATIONS), c.pos) << c.dynamic << " " << c.keyset << " " << c.statik;
  }
}

TEST_F(InfoTest, LookupRulesAndPostProcessing) {
  BaseTestAccess::useLongQualifiers(conn) = 1;
  EXPECT_EQ(info(SQL_MAX_CATALOG_NAME_LEN), "#1018");
  // Long qualifiers are still switched on here, so the 0 shows that this flag wins over the 1018.
  BaseTestAccess::workArounds(conn) = BASE_WA_NO_CATALOGS;
  EXPECT_EQ(info(SQL_MAX_CATALOG_NAME_LEN), "#0");
  BaseTestAccess::workArounds(conn) = 0;
  BaseTestAccess::useLongQualifiers(conn) = 0;
  // Scroll concurrency only from the driver's first table.
  EXPECT_EQ(info(SQL_SCROLL_CONCURRENCY), "#9");
  // Unlike types 28 and 81 in the earlier test, a value in the second table is passed over: 1 is
  // stored there, yet the framework's 9 is answered until the first table holds 3.
  conn->setInfo(SQL_SCROLL_CONCURRENCY, 1, BASE_INFO_INT32, true);
  EXPECT_EQ(info(SQL_SCROLL_CONCURRENCY), "#9");
  conn->setInfo(SQL_SCROLL_CONCURRENCY, 3, BASE_INFO_INT32);
  EXPECT_EQ(info(SQL_SCROLL_CONCURRENCY), "#3");
  // Maximum driver connections 0 becomes 1 with WorkArounds 256.
  EXPECT_EQ(info(SQL_MAX_DRIVER_CONNECTIONS), "#0");
  BaseTestAccess::workArounds(conn) = BASE_WA_ONE_CONNECTION;
  EXPECT_EQ(info(SQL_MAX_DRIVER_CONNECTIONS), "#1");
  // Static cursor emulation adds SQL_SO_STATIC once.
  conn->setInfo(SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, BASE_INFO_INT32);
  // The table already holds 1 | 16 = 17. Setting the bit again leaves 17, where an addition would
  // give 33.
  BaseTestAccess::emulateStaticCursors(conn) = 1;
  EXPECT_EQ(info(SQL_SCROLL_OPTIONS), "#17");
  // A connection without its own table reads the framework's.
  BaseTestAccess::infoTable(conn) = nullptr;
  EXPECT_EQ(info(SQL_DRIVER_VER), "05.00.0000");
  BaseTestAccess::infoTable(conn) = &BASE_DEFAULT_INFO;
  EXPECT_EQ(info(SQL_DRIVER_ODBC_VER), "03.52");
  // Out of memory while building a text.
  BaseTestAccess::infoTable(conn) = nullptr;
  {
    // SQL_DBMS_NAME is a resource in the framework's table, so its answer has to be built as a new
    // text. The block ends the forced failure before the checks that follow.
    odbc_test::FailNext fail(1, 0);
    EXPECT_EQ(info(SQL_DBMS_NAME), "failed");
  }
  EXPECT_TRUE(BaseTestAccess::diagnostics(conn).listFlags & VO_ERRLIST_MEMORY_PENDING);
  char c = 0;
  EXPECT_EQ(conn->getCharInfo(SQL_SEARCH_PATTERN_ESCAPE, &c), 0);
  EXPECT_EQ(c, '\\');
}

// Runs SQLGetInfo as an application would, outside any open call. SetUp therefore closes the call
// that InfoTest opened, and TearDown opens one again so that the exitCall in InfoTest's TearDown
// has its partner.
class GetInfoTest : public InfoTest {
 protected:
  void SetUp() override {
    InfoTest::SetUp();
    BaseTestAccess::diagnostics(conn).exitCall(SQL_SUCCESS);
  }
  void TearDown() override {
    BaseTestAccess::diagnostics(conn).enterCall(0);
    InfoTest::TearDown();
  }
  // SQLGetInfo of an integer: the bytes written, the length and the result.
  uint32_t number(SQLUSMALLINT type, SQLSMALLINT *len = nullptr, int *bytes = nullptr) {
    unsigned char out[8];
    // The 0xFF filling shows how far the answer reached, and the buffer length passed is 0, which
    // must not matter for integers. For 18 in two bytes the buffer starts 12 00 FF, so the count
    // is 2. A value byte of 0xFF would stop the count early, so it can be too low but not too
    // high.
    memset(out, 0xFF, sizeof out);
    SQLSMALLINT l = -1;
    EXPECT_EQ(conn->SQLGetInfo(type, out, 0, &l), SQL_SUCCESS) << type;
    int n = 0;
    while (n < 8 && out[n] != 0xFF) n++;
    if (len) *len = l;
    if (bytes) *bytes = n;
    uint32_t v = 0;
    // The length reported by SQLGetInfo decides how many bytes belong to the value. Two bytes land
    // in the low half of v on a little-endian machine, over a v that starts at 0.
    memcpy(&v, out, l == 2 ? 2 : 4);
    if (l == 2) v &= 0xFFFF;
    return v;
  }
  // SQLGetInfo of a string into a buffer of size bytes.
  std::string text(SQLUSMALLINT type, SQLSMALLINT size = 100, SQLRETURN rc = SQL_SUCCESS,
                   SQLSMALLINT *len = nullptr) {
    char out[100];
    // Filled with a byte other than zero, so the end of the returned string is one that SQLGetInfo
    // wrote. The size passed in must not exceed the 100 bytes of the buffer.
    memset(out, 0x7F, sizeof out);
    SQLSMALLINT l = -1;
    EXPECT_EQ(conn->SQLGetInfo(type, out, size, &l), rc) << type;
    if (len) *len = l;
    return out;
  }
};

TEST_F(GetInfoTest, IntegersAreWrittenWhateverTheBufferLength) {
  SQLSMALLINT len;
  int bytes;
  EXPECT_EQ(number(SQL_MAX_CURSOR_NAME_LEN, &len, &bytes), 18u);
  EXPECT_EQ(len, 2);
  EXPECT_LE(bytes, 2);
  EXPECT_EQ(number(SQL_GETDATA_EXTENSIONS, &len, &bytes), 11u);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(number(SQL_MAX_ROW_SIZE, &len), 0u);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(number(65002), 0u);  // answered as SQL_FILE_USAGE
  unsigned char none[4];
  memset(none, 0xFF, sizeof none);
  // A null length pointer is accepted. The third byte must keep its 0xFF, which shows that just
  // two bytes were written.
  EXPECT_EQ(conn->SQLGetInfo(SQL_TXN_CAPABLE, none, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(none[0] | (none[1] << 8), 1);
  EXPECT_EQ(none[2], 0xFF);
}

TEST_F(GetInfoTest, StringsFollowTheOutputRules) {
  SQLSMALLINT len = 0;
  EXPECT_EQ(text(SQL_DRIVER_NAME), "oxtwl20.so");
  EXPECT_EQ(text(SQL_DRIVER_VER), "05.00.0000");
  EXPECT_EQ(text(SQL_IDENTIFIER_QUOTE_CHAR), " ");
  // The flag changes the answer on its way out of SQLGetInfo, not the table entry. The identifier
  // case, derived inside getInfo, therefore stays 0, where a quote character in the table itself
  // gives 3.
  BaseTestAccess::workArounds2(conn) = BASE_WA2_BACKQUOTE;
  EXPECT_EQ(text(SQL_IDENTIFIER_QUOTE_CHAR), "`");
  EXPECT_EQ(number(SQL_QUOTED_IDENTIFIER_CASE), 0u);  // getInfo still sees the blank
  BaseTestAccess::workArounds2(conn) = 0;
  conn->setInfoText(SQL_KEYWORDS, "TOP,LIMIT");
  // Type 1011 is answered as SQL_KEYWORDS.
  EXPECT_EQ(text(1011), "TOP,LIMIT");
  // Five bytes hold four characters and the closing zero, while the length reports the full 9.
  EXPECT_EQ(text(SQL_DBMS_NAME, 5, SQL_SUCCESS_WITH_INFO, &len), "Quil");
  EXPECT_EQ(len, 9);
  char state[6];
  ASSERT_EQ(BaseTestAccess::diagnostics(conn).SQLGetDiagRec(1, (SQLCHAR *)state, nullptr, nullptr,
                                                            0, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(state, "01004");
  // Unknown information: HYC00.
  EXPECT_EQ(conn->SQLGetInfo(999, nullptr, 0, nullptr), SQL_ERROR);
  // Record 1 is now the new error, so the truncation warning of the earlier call no longer stands
  // in front of it.
  ASSERT_EQ(BaseTestAccess::diagnostics(conn).SQLGetDiagRec(1, (SQLCHAR *)state, nullptr, nullptr,
                                                            0, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(state, "HYC00");
}

TEST_F(GetInfoTest, AdjustmentsAddTheirBitsOnce) {
  conn->setInfo(SQL_MAX_DRIVER_CONNECTIONS, 1, BASE_INFO_INT16);
  conn->setInfo(SQL_MAX_CONCURRENT_ACTIVITIES, 5, BASE_INFO_INT16);
  conn->setInfo(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_DELETE, BASE_INFO_INT16);
  conn->setInfo(SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_PRESERVE, BASE_INFO_INT16);
  conn->setInfoText(SQL_MULT_RESULT_SETS, "Y");
  conn->setInfo(SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, BASE_INFO_INT32);
  // These first answers are taken with no flag set and match the table; the same types are asked
  // again below to show what the flags change.
  EXPECT_EQ(number(SQL_MAX_DRIVER_CONNECTIONS), 1u);
  EXPECT_EQ(number(SQL_MAX_CONCURRENT_ACTIVITIES), 5u);
  EXPECT_EQ(number(SQL_CURSOR_COMMIT_BEHAVIOR), (uint32_t)SQL_CB_DELETE);
  EXPECT_EQ(text(SQL_MULT_RESULT_SETS), "Y");
  EXPECT_EQ(number(SQL_FETCH_DIRECTION), 1u);
  EXPECT_EQ(number(SQL_BOOKMARK_PERSISTENCE), 0u);

  BaseTestAccess::workArounds(conn) = BASE_WA_SHARE_CONNECTION | BASE_WA_CB_DELETE_AS_CLOSE;
  BaseTestAccess::workArounds2(conn) = BASE_WA2_NO_CONCURRENT | BASE_WA2_NO_MULT_RESULTS;
  BaseTestAccess::emulateStaticCursors(conn) = 1;
  BaseTestAccess::dynamicCaps(conn) = 0x400000 | 0x10000;
  BaseTestAccess::keysetCaps(conn) = 0x20000 | 0x40000 | 0x80000;
  BaseTestAccess::staticCaps(conn) = 0x100000 | 0x200000 | 0x800000;
  BaseTestAccess::forwardOnlyCaps(conn) = 0x100000;
  EXPECT_EQ(number(SQL_MAX_DRIVER_CONNECTIONS), 0u);
  intptr_t inside = 0;
  BaseInfoValType kind;
  // getInfo is called directly here, so it needs the open call that this fixture otherwise keeps
  // closed. The null last argument goes with an integer answer, which leaves no text to free.
  BaseTestAccess::diagnostics(conn).enterCall(0);
  EXPECT_EQ(conn->getInfo(SQL_MAX_DRIVER_CONNECTIONS, &inside, &kind, nullptr), 0);
  BaseTestAccess::diagnostics(conn).exitCall(SQL_SUCCESS);
  EXPECT_EQ(inside, 1);  // the framework still sees 1
  EXPECT_EQ(number(SQL_MAX_CONCURRENT_ACTIVITIES), 0u);
  EXPECT_EQ(number(SQL_CURSOR_COMMIT_BEHAVIOR), (uint32_t)SQL_CB_CLOSE);
  // The flag turns SQL_CB_DELETE into SQL_CB_CLOSE for commit and leaves SQL_CB_PRESERVE for
  // rollback as it is.
  EXPECT_EQ(number(SQL_CURSOR_ROLLBACK_BEHAVIOR), (uint32_t)SQL_CB_PRESERVE);
  EXPECT_EQ(text(SQL_MULT_RESULT_SETS), "N");
  EXPECT_EQ(number(SQL_SCROLL_OPTIONS), (uint32_t)(SQL_SO_FORWARD_ONLY | SQL_SO_STATIC));
  // Before the flags and capability words were set, the two bookmark answers were 1 and 0. The
  // fetch direction keeps its 1 and gains one bit.
  EXPECT_EQ(number(SQL_FETCH_DIRECTION), 1u | SQL_FD_FETCH_BOOKMARK);
  EXPECT_EQ(number(SQL_BOOKMARK_PERSISTENCE), 80u);
  EXPECT_EQ(number(SQL_DYNAMIC_CURSOR_ATTRIBUTES1),
            (uint32_t)(SQL_CA1_BOOKMARK | SQL_CA1_POS_UPDATE));
  EXPECT_EQ(number(SQL_KEYSET_CURSOR_ATTRIBUTES1),
            (uint32_t)(SQL_CA1_POS_DELETE | SQL_CA1_POS_REFRESH | SQL_CA1_POS_POSITION));
  EXPECT_EQ(number(SQL_STATIC_CURSOR_ATTRIBUTES1),
            (uint32_t)(SQL_CA1_BULK_ADD | SQL_CA1_LOCK_NO_CHANGE | 57351));
  EXPECT_EQ(number(SQL_STATIC_CURSOR_ATTRIBUTES2), 36873u);
  EXPECT_EQ(number(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1),
            (uint32_t)(SQL_CA1_NEXT | SQL_CA1_BULK_ADD));
  // This assignment replaces the sharing flag. Under the same flag getInfo turned 0 into 1 in the
  // earlier test, while SQLGetInfo reports 0 although the table holds 1.
  BaseTestAccess::workArounds(conn) = BASE_WA_ONE_CONNECTION;
  EXPECT_EQ(number(SQL_MAX_DRIVER_CONNECTIONS), 0u);
}

}  // namespace
