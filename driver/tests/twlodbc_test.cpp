/*
 * Calls the ODBC entry points as an application would and checks the objects behind the handles. A
 * fixture allocates one environment and one connection for each test and never logs on; where a
 * test needs a connected, shared or executed state, it writes that state through BaseTestAccess or
 * the per-task slots. The tests follow handles from allocation to release, the counting of users
 * on a shared connection, the SQLSTATEs shown to ODBC 2 applications, and calls passed on to
 * environment, connection and descriptor.
 */
#include "driver/twlodbc.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "driver/twlconn.h"
#include "foundation/catstr.h"
#include "foundation/mds.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/baseenv.h"
#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/odbctest.h"
#include "odbc/testsupport/testaccess.h"

namespace {

enum : uint16_t { ERR_SYNTAX = 51 };  // 42000

class EntryTest : public odbc_test::OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }
  void TearDown() override {
    // The slots outlive the test's handles, so they are emptied first; otherwise the next test's
    // allocation could be given this connection.
    mdsSetPerTaskData(PTD_SHARED_CONNECTION, nullptr);
    mdsSetPerTaskData(PTD_SHARED_CONNECTION_MARK, nullptr);
    if (dbc != nullptr) {
      // With users still counted, SQLFreeHandle would only take one off and leave the connection
      // alive. A count of zero makes the free below the last one.
      BaseTestAccess::workArounds(conn()) &= ~BASE_WA_SHARE_COUNT_MASK;
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    OdbcTest::TearDown();
  }
  // The cast from void * is unchecked: it holds only while dbc is an allocated connection handle.
  TarnfieldConnection *conn() { return static_cast<TarnfieldConnection *>(dbc); }
  // Posts count errors of ODBC error number n on a list in one call.
  static void post(BaseErrorList &list, uint16_t n, int count) {
    list.enterCall(0);
    // addOdbcError names no list; the errors land on the one whose call is open, so they must be
    // added between enterCall and exitCall.
    for (int i = 0; i < count; i++) addOdbcError(n);
    list.exitCall(SQL_ERROR);
  }
  SQLHANDLE env = nullptr;
  SQLHANDLE dbc = nullptr;
};

TEST_F(EntryTest, HandlesOfEveryKind) {
  EXPECT_NE(dynamic_cast<TarnfieldConnection *>(static_cast<BaseConnection *>(dbc)), nullptr);
  SQLHANDLE stmt = nullptr, desc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::connection(static_cast<BaseStatement *>(stmt)), conn());
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
  BaseDescriptor *d = static_cast<BaseDescriptor *>(desc);
  EXPECT_EQ(d->getCount(), 0);
  EXPECT_EQ(d->getRecord(0)->conciseType, SQL_C_DEFAULT);
  // Only the descriptor allocated by the application is counted, although a statement with
  // descriptors of its own exists by now.
  EXPECT_EQ(BaseTestAccess::descriptors(conn()).count, 1u);
  SQLSMALLINT type = 0;
  EXPECT_EQ(SQLGetDescField(desc, 0, SQL_DESC_ALLOC_TYPE, &type, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_DESC_ALLOC_USER);

  SQLHANDLE none = &type;
  // Handle types run from 1 (environment) to 4 (descriptor), so 5 is refused for allocating and
  // for freeing.
  EXPECT_EQ(SQLAllocHandle(5, dbc, &none), SQL_ERROR);
  EXPECT_EQ(SQLFreeHandle(5, dbc), SQL_ERROR);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_STMT, stmt, SQL_COMMIT), SQL_ERROR);  // HY092
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::statements(conn()).count, 0u);
  EXPECT_EQ(BaseTestAccess::descriptors(conn()).count, 0u);
}

TEST_F(EntryTest, SharedConnectionCountsItsUsers) {
  // What a qualifying connect leaves behind.
  mdsSetPerTaskData(PTD_SHARED_CONNECTION, dbc);
  mdsSetPerTaskData(PTD_SHARED_CONNECTION_MARK, (void *)BVOHINST);
  BaseTestAccess::workArounds(conn()) = BASE_WA_SHARE_CONNECTION | BASE_WA_ONE_CONNECTION | 0x10000;
  SQLHANDLE second = nullptr;
  // The allocation returns the remembered connection and adds 0x1000, one extra user, to the count
  // kept inside workArounds. The first owner is not counted.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &second), SQL_SUCCESS);
  EXPECT_EQ(second, dbc);
  EXPECT_EQ(BaseTestAccess::workArounds(conn()) & BASE_WA_SHARE_COUNT_MASK, 0x1000u);
  EXPECT_EQ(SQLDisconnect(second), SQL_SUCCESS);  // a sharer's disconnect does nothing
  // This takes the extra user off again; the connection stays remembered because its owner still
  // holds it.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, second), SQL_SUCCESS);
  EXPECT_EQ(mdsGetPerTaskData(PTD_SHARED_CONNECTION), dbc);

  // Fifteen extra users at most: the sixteenth gets its own connection and
  // the bits above the count stay.
  BaseTestAccess::workArounds(conn()) |= BASE_WA_SHARE_COUNT_MASK;
  SQLHANDLE own = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &own), SQL_SUCCESS);
  EXPECT_NE(own, dbc);
  // The count steps by 0x1000 up to 0xF000. One step more would carry into 0x10000, which was set
  // beforehand so that such a carry shows up here as a changed bit.
  EXPECT_EQ(BaseTestAccess::workArounds(conn()) & ~BASE_WA_SHARE_COUNT_MASK,
            BASE_WA_SHARE_CONNECTION | BASE_WA_ONE_CONNECTION | 0x10000u);
  SQLFreeHandle(SQL_HANDLE_DBC, own);

  // The last free deletes it and clears the slot; the next allocation is new.
  BaseTestAccess::workArounds(conn()) &= ~BASE_WA_SHARE_COUNT_MASK;
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  // A slot still filled would hand the deleted connection to the next SQLAllocHandle.
  EXPECT_EQ(mdsGetPerTaskData(PTD_SHARED_CONNECTION), nullptr);
  // The new connection replaces the deleted one in the fixture's dbc, so TearDown has a live
  // handle to free.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::workArounds(conn()) & BASE_WA_SHARE_COUNT_MASK, 0u);

  // A remembered connection of another driver identity is not shared.
  mdsSetPerTaskData(PTD_SHARED_CONNECTION, dbc);
  mdsSetPerTaskData(PTD_SHARED_CONNECTION_MARK, (void *)"other");
  // Both slots have to match: the connection is there, but its mark is not this driver's BVOHINST.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &own), SQL_SUCCESS);
  EXPECT_NE(own, dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, own);
}

TEST_F(EntryTest, Odbc2ApplicationsSeeOdbc2States) {
  post(BaseTestAccess::diagnostics(conn()), ERR_SYNTAX, 2);
  // The errors are posted once and read in both passes, so the state is translated on reading, not
  // when stored. The plain pass must come first, because the ODBC 2 flag is not taken back.
  for (bool odbc2 : {false, true}) {
    SCOPED_TRACE(odbc2);
    if (odbc2) static_cast<BaseEnv *>(env)->flags |= BASE_ENV_ODBC2;
    const char *expected = odbc2 ? "37000" : "42000";
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR text[256];
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &length),
              SQL_SUCCESS);
    EXPECT_STREQ((char *)state, expected);
    memset(state, 0, sizeof state);
    EXPECT_EQ(
        SQLGetDiagField(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &length),
        SQL_SUCCESS);
    EXPECT_STREQ((char *)state, expected);
    // A null SQLSTATE buffer is left alone.
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, nullptr, &native, text, sizeof text, &length),
              SQL_SUCCESS);
    // The wide forms rewrite the same way; a missing SQLSTATE buffer is
    // replaced by a scratch one.
    SQLWCHAR wstate[6] = {};
    SQLWCHAR wtext[256];
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, wstate, &native, wtext, 256, &length),
              SQL_SUCCESS);
    // Narrows the five wide units for comparison; the terminator is checked separately.
    EXPECT_EQ(std::string(wstate, wstate + 5), expected);
    EXPECT_EQ(wstate[5], 0);
    memset(wstate, 0, sizeof wstate);
    // SQLGetDiagFieldW takes its buffer size in bytes, while SQLGetDiagRecW above takes 256
    // characters.
    EXPECT_EQ(
        SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, wstate, sizeof wstate, &length),
        SQL_SUCCESS);
    EXPECT_EQ(std::string(wstate, wstate + 5), expected);
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, nullptr, &native, wtext, 256, &length),
              SQL_SUCCESS);
    // SQLError reads on from its own position, then reports no more.
    BaseTestAccess::diagnostics(conn()).errorCursor = 1;
    // Two errors were posted, so two calls succeed and the third finds none. Setting the cursor
    // back to 1 lets the second pass read them again.
    for (int i = 0; i < 2; i++) {
      memset(state, 0, sizeof state);
      EXPECT_EQ(SQLError(env, dbc, nullptr, state, &native, text, sizeof text, &length),
                SQL_SUCCESS);
      EXPECT_STREQ((char *)state, expected);
    }
    EXPECT_EQ(SQLError(env, dbc, nullptr, state, &native, text, sizeof text, &length), SQL_NO_DATA);
  }
  EXPECT_EQ(SQLGetDiagRec(7, dbc, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_ERROR);
}

TEST_F(EntryTest, RowCountOfAStatementWithoutExecution) {
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  SQLLEN rows = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr),
            SQL_ERROR);
  // Marks the statement as executed without a server, which is enough for the row count to be
  // answered.
  BaseTestAccess::state(static_cast<BaseStatement *>(stmt)) = BASE_STMT_EXECUTED;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr),
            SQL_SUCCESS);
  // Put back so that the free meets a statement that never ran.
  BaseTestAccess::state(static_cast<BaseStatement *>(stmt)) = BASE_STMT_ALLOCATED;
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(EntryTest, ForwardedCallsReachTheObjects) {
  char name[64];
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetInfo(dbc, SQL_DRIVER_NAME, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "oxtwl20.so");
  EXPECT_EQ(SQLGetInfo(dbc, SQL_DRIVER_VER, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "5.50");
  SQLINTEGER version = 0;
  EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(version, SQL_OV_ODBC3);
  SQLUINTEGER mode = 9;
  // No access mode has been set on this connection, and the answer is SQL_NO_DATA rather than a
  // default.
  EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE, &mode, 0, nullptr), SQL_NO_DATA);

  SQLHANDLE source = nullptr, target = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &source), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &target), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescField(source, 0, SQL_DESC_COUNT, (SQLPOINTER)2, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLCopyDesc(source, target), SQL_SUCCESS);
  // A new descriptor has a count of 0, so the 2 can only have come from the source.
  EXPECT_EQ(static_cast<BaseDescriptor *>(target)->getCount(), 2);
}

}  // namespace
