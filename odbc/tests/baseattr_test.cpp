/*
 * Drives the attribute calls of a test connection and checks what each leaves behind. Values set
 * before the connect are buffered or kept and take effect during it; values set later are checked
 * against capability flags and the info values a test supplies through answer. Statement
 * attributes set on the connection are adjusted, kept there and handed on to its statements, while
 * the last two tests work on a statement's own options and descriptors. BaseTestAccess reads and
 * forces internal state along the way. The steps in a test build on each other, so moving one can
 * change what later ones prove.
 */
#include "odbc/connection/baseattr.h"

#include <gtest/gtest.h>
#include <string.h>

#include "odbc/connection/basecstr.h"
#include "odbc/testsupport/conntest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::ConnectTest;
using odbc_test::TestStatement;

namespace {

class AttrTest : public ConnectTest {
 protected:
  // Numbers and addresses share the one pointer-sized argument, so a string is passed as its
  // address cast to intptr_t; length matters for text values.
  SQLRETURN set(SQLINTEGER attribute, intptr_t value, SQLINTEGER length = 0) {
    return conn->SQLSetConnectAttr(attribute, (SQLPOINTER)value, length);
  }
  // Starting from all ones keeps an answer that was never written, or only partly written, from
  // passing as a small value such as 0 or 1. Callers expecting SQL_ERROR use it for the return
  // code check and ignore the value.
  uint32_t get32(SQLINTEGER attribute, SQLRETURN want = SQL_SUCCESS) {
    uint32_t v = 0xFFFFFFFF;
    EXPECT_EQ(conn->SQLGetConnectAttr(attribute, &v, sizeof v, nullptr), want) << attribute;
    return v;
  }
  // Callers script connectLogonDialogStart first. A failed ASSERT_EQ leaves only this helper, so
  // the calling test still runs on.
  void connect() { ASSERT_EQ(driverConnect("DSN=TestDsn"), SQL_SUCCESS); }
};

// A buffered value that the data source turns down must not fail the connect: it becomes
// diagnostics on a connect that succeeds with info.
TEST_F(AttrTest, UnconnectedAttributesAreSavedAndCheckedAtConnect) {
  EXPECT_EQ(set(SQL_ATTR_TXN_ISOLATION, 8), SQL_SUCCESS);   // no check yet
  EXPECT_EQ(set(SQL_ATTR_TXN_ISOLATION, 16), SQL_SUCCESS);  // replaces the record
  EXPECT_EQ(BaseTestAccess::bufferedAttributes(conn).count, 1u);
  // The marker value shows that SQL_NO_DATA leaves the caller's buffer alone: a buffered isolation
  // level cannot be read back before the connect.
  uint32_t untouched = 0xABCD;
  EXPECT_EQ(conn->SQLGetConnectAttr(SQL_ATTR_TXN_ISOLATION, &untouched, 4, nullptr), SQL_NO_DATA);
  EXPECT_EQ(untouched, 0xABCDu);
  // Only read committed (2) is offered. The buffered value is 16, and 16 & 2 is 0, so applying it
  // during the connect is refused.
  conn->answer(SQL_TXN_ISOLATION_OPTION, SQL_TXN_READ_COMMITTED);
  conn->script("connectLogonDialogStart", {0});
  ASSERT_EQ(driverConnect("DSN=TestDsn"), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(states(), (std::vector<std::string>{"HYC00", "IM006"}));  // sorted at exit
  EXPECT_TRUE(BaseTestAccess::diagnostics(conn).getErrorAtPos(1)->isWarning());
  EXPECT_EQ(BaseTestAccess::bufferedAttributes(conn).count, 0u);  // the failed record is dropped
  // An accepted one leaves no trace.
  EXPECT_EQ(set(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED), SQL_SUCCESS);
  EXPECT_EQ(get32(SQL_ATTR_TXN_ISOLATION), (uint32_t)SQL_TXN_READ_COMMITTED);
  // applySavedConnectOptions is called here without an ODBC entry point around it, so the test
  // opens and closes the diagnostics call itself. With no record left to apply it returns 0 and
  // posts nothing.
  BaseTestAccess::diagnostics(conn).enterCall(SQL_API_SQLCONNECT);
  EXPECT_EQ(conn->applySavedConnectOptions(), 0);
  EXPECT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 0u);
  BaseTestAccess::diagnostics(conn).exitCall(SQL_SUCCESS);
}

// Some attributes need a connection and others must come before it; HY011 reports a set at the
// wrong time in both directions.
TEST_F(AttrTest, StateRulesAnsiAppAndTextLengths) {
  EXPECT_EQ(set(SQL_ATTR_TRANSLATE_LIB, (intptr_t) "x", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(states(), std::vector<std::string>{"HY011"});
  EXPECT_EQ(set(SQL_ATTR_TRANSLATE_OPTION, 1), SQL_ERROR);
  // The error return does not mean that nothing happened: the ANSI flag follows the value, 1 after
  // SQL_AA_TRUE and 0 after SQL_AA_FALSE.
  EXPECT_EQ(set(SQL_ATTR_ANSI_APP, SQL_AA_TRUE), SQL_ERROR);
  EXPECT_EQ(states(), std::vector<std::string>{"HYC00"});
  EXPECT_EQ(BaseTestAccess::ansiApplication(conn), 1);
  EXPECT_EQ(set(SQL_ATTR_ANSI_APP, SQL_AA_FALSE), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::ansiApplication(conn), 0);
  // A negative length is accepted only as SQL_NTS (-3); -5 gives HY090 before any connection
  // exists.
  EXPECT_EQ(set(SQL_ATTR_CURRENT_CATALOG, (intptr_t) "db", -5), SQL_ERROR);
  EXPECT_EQ(states(), std::vector<std::string>{"HY090"});
  EXPECT_EQ(set(SQL_ATTR_PACKET_SIZE, 4096), SQL_SUCCESS);
  EXPECT_EQ(set(SQL_ATTR_LOGIN_TIMEOUT, 5), SQL_SUCCESS);
  // SQLConnect applies them before the logon.
  BaseTestAccess::loginTimeoutSupported(conn) = 1;
  ASSERT_EQ(conn->SQLConnect((SQLCHAR *)"TestDsn", SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::packetSize(conn), 4096u);
  EXPECT_EQ(BaseTestAccess::loginTimeout(conn), 5);
  // Both attributes were accepted before the connect and are refused after it. Two calls fail but
  // one state is expected, because states() shows the records of the latest call.
  EXPECT_EQ(set(SQL_ATTR_PACKET_SIZE, 1), SQL_ERROR);
  EXPECT_EQ(set(SQL_ATTR_LOGIN_TIMEOUT, 1), SQL_ERROR);
  EXPECT_EQ(states(), std::vector<std::string>{"HY011"});
}

TEST_F(AttrTest, AutocommitAndIsolationAfterConnect) {
  conn->script("connectLogonDialogStart", {0});
  connect();
  // Without transaction support autocommit cannot be turned off. The refused call leaves it on,
  // which is why setting it to on next counts as unchanged.
  conn->answer(SQL_TXN_CAPABLE, SQL_TC_NONE);
  EXPECT_EQ(set(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_ERROR);
  EXPECT_EQ(states(), std::vector<std::string>{"HYC00"});
  EXPECT_EQ(set(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);  // unchanged: no check
  conn->answer(SQL_TXN_CAPABLE, SQL_TC_ALL);
  EXPECT_EQ(set(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  // The flag is forced, so no statement has to run. An open transaction blocks a change of
  // isolation level, and turning autocommit on has to end it first: one commit, a 01000 warning
  // and the flag back at 0.
  BaseTestAccess::transactionOpen(conn) = 1;
  EXPECT_EQ(set(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_ERROR);
  EXPECT_EQ(states(), std::vector<std::string>{"HY011"});
  EXPECT_EQ(set(SQL_ATTR_TXN_ISOLATION, 3), SQL_ERROR);  // not one bit
  EXPECT_EQ(set(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(states(), std::vector<std::string>{"01000"});
  EXPECT_EQ(message(1), BASE_MSG_AUTOCOMMIT_COMMITTED);
  EXPECT_EQ(conn->endedTransactions, std::vector<uint16_t>{SQL_COMMIT});
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 0);
  EXPECT_EQ(get32(SQL_ATTR_AUTOCOMMIT), 1u);
}

TEST_F(AttrTest, FrameworkOptionsAndCapabilities) {
  conn->script("connectLogonDialogStart", {0});
  connect();
  // The same call is refused and then accepted; only the capability flag changes in between.
  EXPECT_EQ(set(SQL_ATTR_CONNECTION_TIMEOUT, 9), SQL_ERROR);
  BaseTestAccess::connectionTimeoutSupported(conn) = 1;
  EXPECT_EQ(set(SQL_ATTR_CONNECTION_TIMEOUT, 9), SQL_SUCCESS);
  EXPECT_EQ(get32(SQL_ATTR_CONNECTION_TIMEOUT), 9u);
  get32(SQL_ATTR_LOGIN_TIMEOUT, SQL_ERROR);
  EXPECT_EQ(set(BASE_ATTR_INPUT_CP_TYPE, 2), SQL_ERROR);
  BaseTestAccess::codePageAttrsSupported(conn) = 1;
  // The number is mapped to a code page type when it is set: 7 ends up as voCPLocale and 2 as
  // voCPUTF8.
  EXPECT_EQ(set(BASE_ATTR_INPUT_CP_TYPE, 7), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::inputCpType(conn), voCPLocale);
  EXPECT_EQ(set(BASE_ATTR_OUTPUT_CP_TYPE, 2), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::outputCpType(conn), voCPUTF8);
  EXPECT_EQ(get32(BASE_ATTR_OUTPUT_CP_TYPE), 2u);
  EXPECT_EQ(set(BASE_ATTR_MODIFY_SQL, 0), SQL_SUCCESS);
  EXPECT_EQ(get32(BASE_ATTR_MODIFY_SQL), 0u);
  EXPECT_EQ(get32(BASE_ATTR_CONNECTION_DEAD), 0u);
  EXPECT_EQ(set(BASE_ATTR_ENLIST_IN_XA, 1), SQL_ERROR);  // no XA capability
  // An id the connection does not handle fails for reading as well as for setting.
  EXPECT_EQ(set(4711, 1), SQL_ERROR);
  get32(4711, SQL_ERROR);
  // The quiet-mode handle is pointer-wide.
  int window = 0;
  EXPECT_EQ(set(SQL_ATTR_QUIET_MODE, (intptr_t)&window), SQL_SUCCESS);
  void *back = nullptr;
  // get32 will not do here, since its four bytes hold only half of a 64-bit pointer.
  ASSERT_EQ(conn->SQLGetConnectAttr(SQL_ATTR_QUIET_MODE, &back, sizeof back, nullptr), SQL_SUCCESS);
  EXPECT_EQ(back, &window);
  EXPECT_EQ(BaseTestAccess::noWindow(conn), 0);
  // A null ValuePtr gets a scratch buffer big enough for any answer.
  EXPECT_EQ(conn->SQLGetConnectAttr(SQL_ATTR_QUIET_MODE, nullptr, 1, nullptr), SQL_SUCCESS);
}

// The workaround needs both the flag and a maximum catalog name length of 0. With the length at 30
// the same read fails although the flag is still set.
TEST_F(AttrTest, EmptyCatalogWorkaround) {
  conn->script("connectLogonDialogStart", {0});
  connect();
  BaseTestAccess::workArounds(conn) = BASE_WA_NO_DATABASE_NAME;
  conn->answer(SQL_MAX_CATALOG_NAME_LEN, 0);
  char text[8];
  // The filler bytes and the length of -1 make sure that the terminator and the 0 come from the
  // call.
  memset(text, 0x7F, sizeof text);
  SQLINTEGER length = -1;
  ASSERT_EQ(conn->SQLGetConnectAttr(SQL_ATTR_CURRENT_CATALOG, text, sizeof text, &length),
            SQL_SUCCESS);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(length, 0);
  conn->answer(SQL_MAX_CATALOG_NAME_LEN, 30);
  EXPECT_EQ(conn->SQLGetConnectAttr(SQL_ATTR_CURRENT_CATALOG, text, sizeof text, &length),
            SQL_ERROR);
}

TEST_F(AttrTest, StatementAttributesOnTheConnection) {
  conn->script("connectLogonDialogStart", {0});
  connect();
  // Both statements exist before the first set, so each receives the values handed on, a ahead of
  // b.
  TestStatement *a = newStatement();
  TestStatement *b = newStatement();
  // 50000 is cut to 10000 before it is stored, so the connection, a and b all see the clamped
  // value and none sees the original.
  EXPECT_EQ(set(SQL_ROWSET_SIZE, 50000), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(states(), std::vector<std::string>{"01S02"});
  EXPECT_EQ(message(1), BASE_MSG_VALUE_CLAMPED);
  EXPECT_EQ(BaseTestAccess::stmtOptions(conn).rowsetSize, 10000u);
  EXPECT_EQ(BaseTestAccess::options(a).rowsetSize, 10000u);
  EXPECT_EQ(b->stmtOptionCalls.back(), (std::pair<int32_t, SQLULEN>{SQL_ROWSET_SIZE, 10000}));
  // Cursor type against info 44 (forward-only and keyset).
  conn->answer(SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN);
  // A static cursor is not among the offered types, so it is replaced with a warning: by
  // forward-only at first, and by keyset-driven once staticToKeyset is set.
  EXPECT_EQ(set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(BaseTestAccess::stmtOptions(conn).cursorType, (uint32_t)SQL_CURSOR_FORWARD_ONLY);
  BaseTestAccess::staticToKeyset(conn) = 1;
  EXPECT_EQ(set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(BaseTestAccess::options(a).cursorType, (uint32_t)SQL_CURSOR_KEYSET_DRIVEN);
  // Concurrency against info 43 (read-only and values).
  conn->answer(SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES);
  // Locking is not offered. The substitute is SQL_CONCUR_VALUES, not the read-only concurrency
  // that is offered too.
  EXPECT_EQ(set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(BaseTestAccess::options(b).concurrency, (uint32_t)SQL_CONCUR_VALUES);
  // Bookmarks need a capability word; above 2 keeps the current value.
  EXPECT_EQ(set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON), SQL_ERROR);
  // The cursor type is keyset-driven since the step above, so the bookmark capability goes into
  // the keyset word.
  BaseTestAccess::keysetCaps(conn) = BASE_CAP_BOOKMARKS;
  EXPECT_EQ(set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON), SQL_SUCCESS);
  EXPECT_EQ(set(SQL_ATTR_USE_BOOKMARKS, 7), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(BaseTestAccess::options(a).useBookmarks, (uint32_t)SQL_UB_ON);
  // Writing the field directly skips the cursor type check. On a forward-only cursor the bookmark
  // request is turned to off with a warning, even though keysetCaps still has the capability.
  BaseTestAccess::stmtOptions(conn).cursorType = SQL_CURSOR_FORWARD_ONLY;
  EXPECT_EQ(set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(BaseTestAccess::stmtOptions(conn).useBookmarks, (uint32_t)SQL_UB_OFF);
  // Refused ids and capabilities.
  for (SQLINTEGER id : {14, 15, 28, SQL_ATTR_QUERY_TIMEOUT, SQL_ATTR_ASYNC_ENABLE})
    EXPECT_EQ(set(id, 1), SQL_ERROR) << id;
  // Descriptor-backed ids go on as checked; the first failing statement ends the call.
  EXPECT_EQ(set(SQL_ATTR_PARAMSET_SIZE, 70000), SQL_SUCCESS_WITH_INFO);
  // 70000 is clamped to 65535 before it is passed on. For a the value is seen in the recorded
  // call, for b in the parameter descriptor where it ends up.
  EXPECT_EQ(a->stmtOptionCalls.back().second, 65535u);
  EXPECT_EQ(static_cast<BaseAXD *>(BaseTestAccess::apd(b))->arraySize, 65535u);
  a->failStmtOption = true;
  // Since a comes first and fails, b must receive no further call, so its call count stays the
  // same.
  size_t before = b->stmtOptionCalls.size();
  EXPECT_EQ(set(SQL_ATTR_MAX_ROWS, 5), SQL_ERROR);
  EXPECT_EQ(b->stmtOptionCalls.size(), before);
  // The connection keeps the new value although the call returned an error; nothing is rolled
  // back.
  EXPECT_EQ(BaseTestAccess::stmtOptions(conn).maxRows, 5u);
}

// The same fixture under a second suite name, for tests that work on a single statement's options.
class StmtOptionTest : public AttrTest {};

// No connect is needed: setOption and getOption are called on the statement's option block
// directly.
TEST_F(StmtOptionTest, SetOptionStoresFlagsAndDescriptors) {
  TestStatement *s = newStatement();
  BaseStmtOptions &o = BaseTestAccess::options(s);
  struct FlagCase {
    int32_t attribute;
    uint8_t flag;
  } flags[] = {{SQL_ATTR_ASYNC_ENABLE, BASE_STMT_ASYNC},
               {SQL_ATTR_NOSCAN, BASE_STMT_NOSCAN},
               {SQL_ATTR_RETRIEVE_DATA, BASE_STMT_RETRIEVE_DATA},
               {SQL_ATTR_METADATA_ID, BASE_STMT_METADATA_ID}};
  for (const FlagCase &f : flags) {
    // The order matters: 1 sets the flag, then 2 must clear it again, which shows that only
    // exactly 1 counts as on. getOption gives 1 or 0, not the flag's bit.
    for (SQLULEN v : {(SQLULEN)1, (SQLULEN)2, (SQLULEN)0}) {
      EXPECT_EQ(o.setOption(f.attribute, v, 0, s), 0);
      EXPECT_EQ((o.flags & f.flag) != 0, v == 1) << f.attribute << " " << v;
      EXPECT_EQ(o.getOption(s, f.attribute), v == 1 ? 1u : 0u);
    }
  }
  // These variables only lend their addresses; the values are compared as numbers and nothing is
  // fetched through them.
  SQLLEN offset = 0;
  SQLUSMALLINT status[2];
  SQLULEN processed = 0;
  struct DescCase {
    int32_t attribute;
    SQLULEN value;
  } descs[] = {{SQL_ATTR_ROW_BIND_TYPE, 24},
               {SQL_ATTR_PARAM_BIND_OFFSET_PTR, (SQLULEN)&offset},
               {SQL_ATTR_PARAM_BIND_TYPE, 16},
               {SQL_ATTR_PARAM_OPERATION_PTR, (SQLULEN)status},
               {SQL_ATTR_PARAM_STATUS_PTR, (SQLULEN)status},
               {SQL_ATTR_PARAMS_PROCESSED_PTR, (SQLULEN)&processed},
               {SQL_ATTR_PARAMSET_SIZE, 3},
               {SQL_ATTR_ROW_BIND_OFFSET_PTR, (SQLULEN)&offset},
               {SQL_ATTR_ROW_OPERATION_PTR, (SQLULEN)status},
               {SQL_ATTR_ROW_STATUS_PTR, (SQLULEN)status},
               {SQL_ATTR_ROWS_FETCHED_PTR, (SQLULEN)&processed},
               {SQL_ATTR_ROW_ARRAY_SIZE, 4}};
  // These values live in the statement's descriptors, not in the option block, so getOption
  // without a statement has nothing to read and gives 0.
  for (const DescCase &d : descs) {
    EXPECT_EQ(o.setOption(d.attribute, d.value, 0, s), 0);
    EXPECT_EQ(o.getOption(s, d.attribute), d.value) << d.attribute;
    EXPECT_EQ(BaseTestAccess::stmtOptions(conn).getOption(nullptr, d.attribute), 0u);
  }
  // Two samples show where the values go: the row array size to the application row descriptor,
  // the row status pointer to the implementation one.
  EXPECT_EQ(static_cast<BaseAXD *>(BaseTestAccess::ard(s))->arraySize, 4u);
  EXPECT_EQ(BaseTestAccess::ird(s)->arrayStatusPtr, status);
  // 8 and 10 store nothing and warn when non-zero.
  BaseTestAccess::diagnostics(conn).enterCall(SQL_API_SQLSETCONNECTATTR);
  EXPECT_EQ(o.setOption(SQL_ATTR_KEYSET_SIZE, 0, 0, s), 0);
  EXPECT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 0u);
  EXPECT_EQ(o.setOption(SQL_ATTR_KEYSET_SIZE, 100, 0, s), 0);
  EXPECT_EQ(o.setOption(SQL_ATTR_SIMULATE_CURSOR, 1, 0, s), 0);
  EXPECT_EQ(states(), (std::vector<std::string>{"01S02", "01S02"}));
  EXPECT_EQ(o.getOption(s, SQL_ATTR_KEYSET_SIZE), 0u);
  EXPECT_EQ(o.getOption(s, SQL_ATTR_SIMULATE_CURSOR), 0u);
  BaseTestAccess::diagnostics(conn).exitCall(SQL_SUCCESS);
  EXPECT_EQ(o.getOption(s, SQL_ATTR_IMP_ROW_DESC), (SQLULEN)BaseTestAccess::ird(s));
}

TEST_F(StmtOptionTest, DescriptorHandlesAndWideValues) {
  TestStatement *s = newStatement();
  TestStatement *other = newStatement();
  BaseTestAccess::diagnostics(conn).enterCall(SQL_API_SQLSETSTMTATTR);
  // The implicit descriptor of another statement cannot be attached; s takes its own implicit one
  // or an explicitly created one.
  EXPECT_EQ(s->setStmtOption(SQL_ATTR_APP_ROW_DESC, (SQLULEN)BaseTestAccess::implicitArd(other), 0),
            1);
  EXPECT_EQ(states(), std::vector<std::string>{"HY107"});
  // An explicit descriptor has to be in the connection's list before a statement can use it.
  // Clearing bindFlags first means the changed bit seen afterwards comes from this attach.
  BaseAXDWR *mine = new BaseAXDWR(conn, 0);
  BaseTestAccess::descriptors(conn).append(mine);
  BaseTestAccess::bindFlags(s) = 0;
  EXPECT_EQ(s->setStmtOption(SQL_ATTR_APP_ROW_DESC, (SQLULEN)mine, 0), 0);
  EXPECT_EQ(BaseTestAccess::ard(s), mine);
  EXPECT_NE(BaseTestAccess::bindFlags(s) & BASE_BIND_BINDINGS_CHANGED, 0);
  // This also detaches mine, so s no longer points to it when the test deletes it at the end.
  EXPECT_EQ(s->setStmtOption(SQL_ATTR_APP_ROW_DESC, 0, 0), 0);  // back to the implicit one
  EXPECT_EQ(BaseTestAccess::ard(s), BaseTestAccess::implicitArd(s));
  EXPECT_EQ(s->setStmtOption(SQL_ATTR_APP_PARAM_DESC, (SQLULEN)BaseTestAccess::implicitApd(s), 0),
            0);
  // A value wider than 32 bits is clamped for a word, kept for a pointer.
  BaseTestAccess::diagnostics(conn).clear();
  // 1 << 33 is 8589934592, too big for the 32-bit field, so 0xFFFFFFFF is stored. The clamp is a
  // warning and the call still returns 0.
  EXPECT_EQ(s->setStmtOption(SQL_ATTR_MAX_LENGTH, (SQLULEN)1 << 33, 0), 0);
  EXPECT_EQ(BaseTestAccess::options(s).maxLength, 0xFFFFFFFFu);
  EXPECT_EQ(states(), std::vector<std::string>{"01S02"});
  // The variable's own address serves as a real pointer value that must come back with all its
  // bits.
  SQLULEN wide = (SQLULEN)&wide;
  EXPECT_EQ(s->setStmtOption(SQL_ATTR_FETCH_BOOKMARK_PTR, wide, 0), 1);  // no cursor capability
  BaseTestAccess::staticCaps(conn) = BASE_CAP_BOOKMARKS;
  EXPECT_EQ(s->setStmtOption(SQL_ATTR_FETCH_BOOKMARK_PTR, wide, 0), 0);
  EXPECT_EQ(BaseTestAccess::options(s).getOption(s, SQL_ATTR_FETCH_BOOKMARK_PTR), wide);
  BaseTestAccess::diagnostics(conn).exitCall(SQL_SUCCESS);
  delete mine;
  // Simulated cursors are always accepted.
  uint32_t maximum = 9;
  // Starting maximum at 9 shows that the 0 was written by the call.
  EXPECT_EQ(conn->getStmtCanDo(SQL_ATTR_SIMULATE_CURSOR, &maximum), 1);
  EXPECT_EQ(maximum, 0u);
}

}  // namespace
