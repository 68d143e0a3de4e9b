/*
 * Drives statement preparation against a test statement that records each text it is told to
 * compile, then checks that record, the statement's state and its diagnostics. A test usually sets
 * connection answers, workaround bits or statement options, calls prep, and reads compiledTexts to
 * see what the driver received after any rewriting. Positioned updates and deletes take another
 * path: nothing is compiled at prepare time, and the rewritten text, marker offsets and key
 * descriptor are read from the statement instead. State carries over between the calls of one
 * test, so their order decides the expected counts.
 */
#include "odbc/statement/baseprepare.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/statement/basesqls.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;
using odbc_test::TestStatement;

namespace {

class PrepareTest : public StmtTest {
 protected:
  // The default length is SQL_NTS, so a test that expects an earlier prepare to be reused has to
  // pass the length itself.
  SQLRETURN prep(BaseStatement *s, const char *text, SQLINTEGER length = SQL_NTS) {
    return s->SQLPrepare((SQLCHAR *)text, length);
  }
  SQLINTEGER len(const char *text) { return (SQLINTEGER)strlen(text); }
  // A cursor statement named C1, declared FOR UPDATE, over a result whose
  // keys are id (INTEGER) and name (searchable with LIKE only).
  TestStatement *cursorStatement(const char *keyName = "name") {
    // Column 3 is labelled n, but its last field carries keyName, and that is the name the
    // rewritten search uses. The unmarked note column between the two keys gives them column
    // numbers 1 and 3, so a key's position among the keys differs from its column number.
    TestStatement *cur = newStatement();
    cur->result = {
        {"id", SQL_INTEGER, 4, 10, 0, BASE_REC_KEY, ""},
        {"note", SQL_VARCHAR, 40, 40, 0, 0, ""},
        {"n", SQL_VARCHAR, 20, 20, 0, BASE_REC_KEY, keyName},
    };
    uint16_t n = 0;
    // The columns are asked for before record 3 is changed, because that record has to exist by
    // then.
    EXPECT_EQ(cur->getNumResultCols(&n), 0);
    // This setting is what turns the comparison on the third column from = into LIKE in the
    // rewritten text.
    static_cast<BaseIRDRecord *>(BaseTestAccess::ird(cur)->getRecord(3))->searchable =
        SQL_PRED_CHAR;
    EXPECT_EQ(cur->SQLSetCursorName((SQLCHAR *)"C1", SQL_NTS), SQL_SUCCESS);
    // Without this flag a positioned statement on C1 is refused, as PositionedStatementErrors
    // shows by clearing it.
    BaseTestAccess::stmtFlags(cur) |= BASE_SF_FOR_UPDATE;
    return cur;
  }
};

// The compile count tells reuse from a fresh prepare: it goes 1, 1, 2, 3, 4, 5, 6 over the calls
// below, and the one repeat is the reused text.
TEST_F(PrepareTest, SameTextWithExplicitLengthIsNotPreparedAgain) {
  const char *text = "SELECT a FROM t";
  // Reuse needs a data source that keeps prepared statements across a commit. SQL_CB_CLOSE closes
  // cursors but keeps them, while SQL_CB_DELETE, set further down, discards them and so forces a
  // new compile.
  conn->answer(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_CLOSE);
  ASSERT_EQ(prep(stmt, text, len(text)), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_PREPARED);
  EXPECT_EQ(BaseTestAccess::kind(stmt), BASE_KIND_PREPARED);
  EXPECT_EQ(prep(stmt, text, len(text)), SQL_SUCCESS);
  EXPECT_EQ(stmt->compiledTexts.size(), 1u);
  EXPECT_EQ(prep(stmt, text), SQL_SUCCESS);  // SQL_NTS never matches
  EXPECT_EQ(stmt->compiledTexts.size(), 2u);
  EXPECT_EQ(prep(stmt, text, 8), SQL_SUCCESS);  // another length is another text
  EXPECT_EQ(stmt->compiledTexts.back(), "SELECT a");
  // Puts the full text back with its explicit length, so that the next call would be reused if the
  // workaround bit were not set.
  ASSERT_EQ(prep(stmt, text, len(text)), SQL_SUCCESS);
  BaseTestAccess::workArounds2(conn) |= BASE_WA2_NEVER_REUSE_PREPARED;
  EXPECT_EQ(prep(stmt, text, len(text)), SQL_SUCCESS);
  EXPECT_EQ(stmt->compiledTexts.size(), 5u);
  // The bit is cleared before the commit behavior changes, so the sixth compile can be due to
  // SQL_CB_DELETE alone.
  BaseTestAccess::workArounds2(conn) = 0;
  conn->answer(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_DELETE);
  EXPECT_EQ(prep(stmt, text, len(text)), SQL_SUCCESS);
  EXPECT_EQ(stmt->compiledTexts.size(), 6u);
}

TEST_F(PrepareTest, OpenCursorRefusesAndExecutedStatementIsResetFirst) {
  // The state is forced rather than reached by executing, since prepare decides from this field.
  BaseTestAccess::state(stmt) = BASE_STMT_CURSOR_OPEN;
  EXPECT_EQ(prep(stmt, "SELECT 1"), SQL_ERROR);
  EXPECT_EQ(diagNumbers(BaseTestAccess::errorList(stmt)),
            (std::vector<std::pair<int, int>>{{44, 0}}));
  // The refusal comes before the reset and before the driver is asked, so the open cursor is left
  // as it was.
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_CURSOR_OPEN);
  EXPECT_TRUE(stmt->compiledTexts.empty());
  BaseTestAccess::state(stmt) = BASE_STMT_EXECUTED;
  EXPECT_EQ(prep(stmt, "SELECT 1"), SQL_SUCCESS);
  // allocatedFlags gains one entry per reset to the allocated state, so one entry means a single
  // reset before the new prepare.
  EXPECT_EQ(stmt->allocatedFlags.size(), 1u);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_PREPARED);
}

TEST_F(PrepareTest, NullTextIsRefusedAndThePreparedStatementStays) {
  conn->answer(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_CLOSE);
  ASSERT_EQ(prep(stmt, "SELECT 1"), SQL_SUCCESS);
  // The pointer is checked whatever the length says. Even 0, which would be an empty text, is
  // refused, and 8 is also the length of the saved SELECT 1, so an equal length does not pass for
  // the same statement.
  for (SQLINTEGER length : {SQLINTEGER(SQL_NTS), SQLINTEGER(0), SQLINTEGER(8)}) {
    EXPECT_EQ(stmt->SQLPrepare(nullptr, length), SQL_ERROR) << length;
    EXPECT_EQ(diagNumbers(BaseTestAccess::errorList(stmt)),
              (std::vector<std::pair<int, int>>{{66, 0}}));
    EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), std::vector<std::string>{"HY009"});
    EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_PREPARED);
    EXPECT_STREQ(BaseTestAccess::savedSql(stmt), "SELECT 1");
  }
  EXPECT_EQ(stmt->compiledTexts.size(), 1u);
}

// A negative length other than SQL_NTS names no text: HY090, and the
// statement keeps what it had.
TEST_F(PrepareTest, NegativeTextLengthsOtherThanNtsAreRefusedWithHY090) {
  conn->answer(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_CLOSE);
  ASSERT_EQ(prep(stmt, "SELECT 1"), SQL_SUCCESS);
  const char *text = "SELECT 2";
  char out[32];
  // The value -7 is a sentinel: it must still be there after the refused calls, which shows that
  // no length was written.
  SQLINTEGER outLength = -7;
  struct Call {
    const char *name;
    std::function<SQLRETURN(SQLINTEGER)> call;
    // Errors land on the handle that was called, so the two statement calls are checked in the
    // statement's list and SQLNativeSql in the connection's.
    BaseErrorList &list;
  } calls[] = {
      {"SQLPrepare", [&](SQLINTEGER n) { return prep(stmt, text, n); },
       BaseTestAccess::errorList(stmt)},
      {"SQLExecDirect", [&](SQLINTEGER n) { return stmt->SQLExecDirect((SQLCHAR *)text, n); },
       BaseTestAccess::errorList(stmt)},
      {"SQLNativeSql",
       [&](SQLINTEGER n) {
         // Refilled before each call, so the check after the loop sees any byte the last call
         // wrote at the start of the buffer.
         memset(out, 0x7F, sizeof out);
         return conn->SQLNativeSql((SQLCHAR *)text, n, (SQLCHAR *)out, sizeof out, &outLength);
       },
       BaseTestAccess::diagnostics(conn)},
  };
  for (const Call &c : calls) {
    // SQL_NTS is -3, so -2 is its direct neighbour. INT32_MIN is the lowest value and has no
    // positive counterpart in 32 bits.
    for (SQLINTEGER length : {SQLINTEGER(-2), SQLINTEGER(-100), SQLINTEGER(INT32_MIN)}) {
      EXPECT_EQ(c.call(length), SQL_ERROR) << c.name << " " << length;
      EXPECT_EQ(states(c.list), std::vector<std::string>{"HY090"}) << c.name << " " << length;
    }
  }
  EXPECT_EQ(out[0], 0x7F);
  EXPECT_EQ(outLength, -7);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_PREPARED);
  EXPECT_STREQ(BaseTestAccess::savedSql(stmt), "SELECT 1");
  EXPECT_EQ(stmt->compiledTexts.size(), 1u);
  // SQL_NTS and lengths from 0 up still go through.
  EXPECT_EQ(prep(stmt, text, SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(prep(stmt, text, 6), SQL_SUCCESS);
  EXPECT_EQ(stmt->compiledTexts.back(), "SELECT");
  // Length 0 is a valid empty text. The output length becomes 0 instead of keeping the sentinel,
  // so the call did write its result.
  EXPECT_EQ(conn->SQLNativeSql((SQLCHAR *)text, 0, (SQLCHAR *)out, sizeof out, &outLength),
            SQL_SUCCESS);
  EXPECT_EQ(outLength, 0);
}

TEST_F(PrepareTest, MarkersAndScanning) {
  // Not scanned: numParams stays as it was.
  memcpy(BaseTestAccess::quoteChars(conn), "'\"`", 3);
  // An arbitrary value that a scan of the next text would replace with 0.
  BaseTestAccess::numParams(stmt) = 7;
  ASSERT_EQ(prep(stmt, "INSERT INTO t VALUES (1)"), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::numParams(stmt), 7);
  // The text has three question marks, but the one inside the quotes is data, so the count is 2.
  // The quote characters set above are what let the scan tell them apart.
  ASSERT_EQ(prep(stmt, "INSERT INTO t VALUES (?, '?', ?)"), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::numParams(stmt), 2);
  EXPECT_EQ(stmt->compiledVerbs.back(), VoVerbInsert);
  // The return-value marker escape processing drops still counts.
  ASSERT_EQ(prep(stmt, "{?=call p(?)}"), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::numParams(stmt), 2);
  EXPECT_TRUE(BaseTestAccess::bindFlags(stmt) & BASE_BIND_RETURN_VALUE_REMOVED);
  EXPECT_EQ(std::count(stmt->compiledTexts.back().begin(), stmt->compiledTexts.back().end(), '?'),
            1);
  // Double quotes become backquotes, and backquotes can go.
  BaseTestAccess::workArounds(conn) = 0x20000;
  ASSERT_EQ(prep(stmt, "SELECT \"a\" FROM t"), SQL_SUCCESS);
  EXPECT_EQ(stmt->compiledTexts.back(), "SELECT `a` FROM t");
  // The earlier workaround bit stays on, so this shows both together: the double quotes end up as
  // no quotes at all.
  BaseTestAccess::workArounds2(conn) = BASE_WA2_BACKQUOTE;
  ASSERT_EQ(prep(stmt, "SELECT \"a\" FROM t"), SQL_SUCCESS);
  EXPECT_EQ(stmt->compiledTexts.back(), "SELECT a FROM t");
}

TEST_F(PrepareTest, ForUpdateIsAddedAndDroppedWhenRefused) {
  // The clause depends on this bit together with a concurrency other than read-only. The later
  // read-only case keeps the bit and changes just the concurrency, and the text then stays as
  // written.
  BaseTestAccess::workArounds(conn) = 0x80000000u;
  BaseTestAccess::options(stmt).concurrency = SQL_CONCUR_LOCK;
  struct Case {
    const char *text;
    const char *compiled;
  } cases[] = {
      {"SELECT a FROM t", "SELECT a FROM t FOR UPDATE"},
      {"SELECT a FROM t GROUP BY a", "SELECT a FROM t GROUP BY a"},
      {"SELECT a FROM t UNION SELECT b FROM u", "SELECT a FROM t UNION SELECT b FROM u"},
      {"DELETE FROM t", "DELETE FROM t"},
  };
  // Grouped and UNION queries and statements that are not a SELECT pass through unchanged even
  // with the bit and the lock concurrency set.
  for (const Case &c : cases) {
    ASSERT_EQ(prep(stmt, c.text), SQL_SUCCESS) << c.text;
    EXPECT_EQ(stmt->compiledTexts.back(), c.compiled);
  }
  BaseTestAccess::options(stmt).concurrency = SQL_CONCUR_READ_ONLY;
  ASSERT_EQ(prep(stmt, "SELECT a FROM t"), SQL_SUCCESS);
  EXPECT_EQ(stmt->compiledTexts.back(), "SELECT a FROM t");
  EXPECT_FALSE(BaseTestAccess::stmtFlags(stmt) & BASE_SF_FOR_UPDATE);

  BaseTestAccess::options(stmt).concurrency = SQL_CONCUR_LOCK;
  stmt->refuseForUpdate = true;
  // Emptied so that the whole record can be compared: one attempt with the clause, then one
  // without it.
  stmt->compiledTexts.clear();
  size_t resets = stmt->allocatedFlags.size();
  ASSERT_EQ(prep(stmt, "SELECT a FROM t"), SQL_SUCCESS);
  EXPECT_EQ(stmt->compiledTexts,
            (std::vector<std::string>{"SELECT a FROM t FOR UPDATE", "SELECT a FROM t"}));
  // The error of the refused first attempt must be gone, otherwise a successful prepare would
  // leave a diagnostic behind.
  EXPECT_EQ(BaseTestAccess::errorList(stmt).recordCount(), 0u);
  EXPECT_FALSE(BaseTestAccess::stmtFlags(stmt) & BASE_SF_FOR_UPDATE);
  EXPECT_EQ(stmt->allocatedFlags.size(), resets + 2);  // the reset before, the retry's
  // A FOR UPDATE the application wrote is not taken away.
  EXPECT_EQ(prep(stmt, "SELECT a FROM t FOR UPDATE"), SQL_ERROR);
  // A prepare that fails in the driver drops the statement back to allocated with no kind, so it
  // cannot be executed as if the earlier text were still prepared.
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_ALLOCATED);
  EXPECT_EQ(BaseTestAccess::kind(stmt), BASE_KIND_NONE);
}

// The cursor is named C1 and the text says c1, so names match without regard to case. CURRENT OF
// is replaced by one comparison per key column, each with its own marker.
TEST_F(PrepareTest, PositionedStatementBecomesSearchOnKeyColumns) {
  TestStatement *cur = cursorStatement();
  conn->answerText(SQL_IDENTIFIER_QUOTE_CHAR, "\"");
  ASSERT_EQ(prep(stmt, "UPDATE t SET a = ? WHERE CURRENT OF c1"), SQL_SUCCESS);
  EXPECT_TRUE(stmt->compiledTexts.empty());  // compiled at execution
  ASSERT_NE(BaseTestAccess::sqlCopy(stmt), nullptr);
  std::string text(BaseTestAccess::sqlCopy(stmt)->data, BaseTestAccess::sqlCopy(stmt)->length);
  EXPECT_EQ(text, "UPDATE t SET a = ? WHERE (\"id\" =     ?) AND (\"name\" LIKE  ?)");
  // Counts just the application's marker. The two added key markers show up in paramOffsets, which
  // holds three entries.
  EXPECT_EQ(BaseTestAccess::numParams(stmt), 1);
  EXPECT_EQ(BaseTestAccess::cursorStmt(stmt), cur);
  EXPECT_TRUE(BaseTestAccess::bindFlags(stmt) & BASE_BIND_COFC_PARAMS);
  EXPECT_TRUE(BaseTestAccess::stmtFlags(stmt) & BASE_SF_COFC_REWRITTEN);
  ASSERT_EQ(BaseTestAccess::sqlCopy(stmt)->paramOffsets.count, 3u);
  // The slots hold offsets into the text, stored as pointers, hence the cast. Here they are 17, 37
  // and 58.
  for (uint32_t i = 0; i < 3; i++)
    EXPECT_EQ(text[(uintptr_t)BaseTestAccess::sqlCopy(stmt)->paramOffsets.slots[i]], '?');
  ASSERT_EQ(BaseTestAccess::cofcDesc(stmt)->getCount(), 2);
  struct Want {
    int16_t column, cType;
    int32_t maxLength;
    const char *op;
    // Both operator texts are seven characters, marker included, because = is padded to the width
    // of LIKE. The text key asks for 21 bytes, its 20 characters plus the terminator.
    uint8_t flags;
  } want[] = {{1, SQL_C_LONG, 4, "=     ?", 0}, {3, SQL_C_CHAR, 21, "LIKE  ?", BASE_COFC_LIKE}};
  // Descriptor records count from 1. valueCarried16 holds the cursor's column number and
  // valueCarried32 the offset of the operator in the text, 31 and 52 here.
  for (int i = 0; i < 2; i++) {
    auto *r =
        static_cast<BaseCofCRecord *>(BaseTestAccess::cofcDesc(stmt)->getRecord((uint32_t)i + 1));
    EXPECT_EQ(r->valueCarried16, want[i].column);
    EXPECT_EQ(r->valueCType, want[i].cType);
    EXPECT_EQ(r->valueMaxLength, want[i].maxLength);
    EXPECT_EQ(r->paramType, SQL_PARAM_INPUT);
    EXPECT_EQ(r->valueFlags, want[i].flags);
    EXPECT_EQ(text.substr((size_t)r->valueCarried32, BASE_COFC_OPERATOR_WIDTH), want[i].op);
  }
}

TEST_F(PrepareTest, KeyNamesDoubleEmbeddedQuotesAndSpaceMeansUnquoted) {
  cursorStatement("na\"me");
  conn->answerText(SQL_IDENTIFIER_QUOTE_CHAR, "\"");
  ASSERT_EQ(prep(stmt, "DELETE FROM t WHERE CURRENT OF C1"), SQL_SUCCESS);
  EXPECT_EQ(std::string(BaseTestAccess::sqlCopy(stmt)->data, BaseTestAccess::sqlCopy(stmt)->length),
            "DELETE FROM t WHERE (\"id\" =     ?) AND (\"na\"\"me\" LIKE  ?)");
  // The quote character is asked for again at this prepare, so the new answer takes effect at
  // once. A space means that identifiers cannot be quoted, and the embedded quote is then left
  // single.
  conn->answerText(SQL_IDENTIFIER_QUOTE_CHAR, " ");
  ASSERT_EQ(prep(stmt, "DELETE FROM t WHERE CURRENT OF C1"), SQL_SUCCESS);
  EXPECT_EQ(std::string(BaseTestAccess::sqlCopy(stmt)->data, BaseTestAccess::sqlCopy(stmt)->length),
            "DELETE FROM t WHERE (id =     ?) AND (na\"me LIKE  ?)");
}

// One precondition is broken at a time: the cursor must exist, be declared for update and have key
// columns. Each gives its own second number.
TEST_F(PrepareTest, PositionedStatementErrors) {
  TestStatement *cur = cursorStatement();
  EXPECT_EQ(prep(stmt, "DELETE FROM t WHERE CURRENT OF c2"), SQL_ERROR);
  EXPECT_EQ(diagNumbers(BaseTestAccess::errorList(stmt)),
            (std::vector<std::pair<int, int>>{{47, 6036}}));
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_ALLOCATED);
  BaseTestAccess::stmtFlags(cur) &= (uint8_t)~BASE_SF_FOR_UPDATE;
  EXPECT_EQ(prep(stmt, "DELETE FROM t WHERE CURRENT OF c1"), SQL_ERROR);
  EXPECT_EQ(diagNumbers(BaseTestAccess::errorList(stmt)),
            (std::vector<std::pair<int, int>>{{47, 6037}}));
  // Restored so that the missing keys are the sole reason for the next refusal.
  BaseTestAccess::stmtFlags(cur) |= BASE_SF_FOR_UPDATE;
  for (uint32_t i = 1; i <= 3; i++) BaseTestAccess::ird(cur)->getRecord(i)->recordFlags = 0;
  EXPECT_EQ(prep(stmt, "DELETE FROM t WHERE CURRENT OF c1"), SQL_ERROR);
  EXPECT_EQ(diagNumbers(BaseTestAccess::errorList(stmt)),
            (std::vector<std::pair<int, int>>{{47, 6039}}));
  EXPECT_EQ(BaseTestAccess::cofcDesc(stmt), nullptr);
  EXPECT_TRUE(stmt->compiledTexts.empty());
}

TEST_F(PrepareTest, SuspendedCompileAndDescribeResume) {
  stmt->suspendCompileOnce = true;
  EXPECT_EQ(prep(stmt, "SELECT a FROM t"), SQL_STILL_EXECUTING);
  // Resuming means repeating the same call. The driver is handed the text again, so it is recorded
  // twice.
  EXPECT_EQ(prep(stmt, "SELECT a FROM t"), SQL_SUCCESS);
  EXPECT_EQ(stmt->compiledTexts, (std::vector<std::string>{"SELECT a FROM t", "SELECT a FROM t"}));
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_PREPARED);
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 0u);

  TestStatement *cur = cursorStatement();
  // cursorStatement has already had the columns described. Clearing the flag makes the prepare
  // describe the cursor again, which is where it suspends.
  BaseTestAccess::stmtFlags(cur) &= (uint8_t)~BASE_SF_RESULT_DESCRIBED;
  cur->suspendDescribe = true;
  EXPECT_EQ(prep(stmt, "DELETE FROM t WHERE CURRENT OF c1"), SQL_STILL_EXECUTING);
  cur->suspendDescribe = false;
  // The suspension was raised on the cursor's statement, not on the one being prepared, so its
  // pending flag is cleared here by hand before the retry.
  BaseTestAccess::execFlags(cur) &= (uint8_t)~BASE_EXEC_REENTRY_PENDING;
  EXPECT_EQ(prep(stmt, "DELETE FROM t WHERE CURRENT OF c1"), SQL_SUCCESS);
  EXPECT_EQ(std::string(BaseTestAccess::sqlCopy(stmt)->data, BaseTestAccess::sqlCopy(stmt)->length),
            "DELETE FROM t WHERE (id =     ?) AND (name LIKE  ?)");
  // An empty stack shows that the finished call left no resume point for a later call to pick up.
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 0u);
}

TEST_F(PrepareTest, DescribedAtOnceWithBookmarkColumn) {
  // The columns are described during the prepare itself, so the result has to be set before prep
  // is called.
  stmt->describeOnCompile = true;
  BaseTestAccess::options(stmt).useBookmarks = SQL_UB_ON;
  stmt->result = {{"a", SQL_INTEGER, 4, 10, 0, 0, ""}};
  ASSERT_EQ(prep(stmt, "SELECT a FROM t"), SQL_SUCCESS);
  EXPECT_TRUE(BaseTestAccess::stmtFlags(stmt) & BASE_SF_FRESHLY_PREPARED);
  // The bookmark lives in record 0 and is not counted as a result column.
  EXPECT_EQ(BaseTestAccess::numResultCols(stmt), 1);
  auto *r0 = static_cast<BaseIRDRecord *>(BaseTestAccess::ird(stmt)->getRecord(0));
  ASSERT_NE(r0, nullptr);
  EXPECT_EQ(r0->conciseType, SQL_INTEGER);
  EXPECT_EQ(r0->octetLength, 4);
  EXPECT_EQ(r0->precision, 4);
  EXPECT_EQ(r0->searchable, 0);
}

TEST_F(PrepareTest, OrderByRewriteHidesMovedColumns) {
  memcpy(BaseTestAccess::quoteChars(conn), "'\"`", 3);
  BaseTestAccess::workArounds(conn) = 0x40000000;
  ASSERT_EQ(prep(stmt, "SELECT a, b FROM t ORDER BY c DESC, d"), SQL_SUCCESS);
  // The select list has two columns, so c and d are appended as 3 and 4 and the sort refers to
  // them by number. hiddenCols records the two extras the application did not ask for.
  EXPECT_EQ(stmt->compiledTexts.back(), "SELECT a, b ,c,d FROM t ORDER BY 3 DESC,4 ");
  EXPECT_EQ(BaseTestAccess::hiddenCols(stmt), 2);
  // With * the text does not tell how many columns come first, so no number could be given to c,
  // and the text stays as it is.
  ASSERT_EQ(prep(stmt, "SELECT * FROM t ORDER BY c"), SQL_SUCCESS);
  EXPECT_EQ(stmt->compiledTexts.back(), "SELECT * FROM t ORDER BY c");
}

}  // namespace
