#include "odbc/statement/baseparamdata.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseenv.h"
#include "odbc/connection/baseworkarounds.h"
#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;
using odbc_test::TestStatement;

namespace {

using Diags = std::vector<std::pair<int, int>>;
using Chunks = std::vector<std::pair<ParamBindChunkType, std::string>>;

class ParamDataTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    conn->answer(SQL_TXN_CAPABLE, SQL_TC_ALL);
    conn->answer(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_CLOSE);
    BaseTestAccess::options(stmt).concurrency = SQL_CONCUR_READ_ONLY;
    stmt->driverRowCount = 1;  // an insert that inserted its row
  }
  void TearDown() override {
    env->flags &= ~BASE_ENV_ODBC2;
    StmtTest::TearDown();
  }
  Diags diags() { return diagNumbers(BaseTestAccess::errorList(stmt)); }
  std::string text(uint32_t n) {
    BaseError *e = BaseTestAccess::errorList(stmt).getErrorAtPos((int32_t)n);
    return e != nullptr ? e->getErrorText() : "";
  }
  SQLRETURN prep(const char *sql) { return stmt->SQLPrepare((SQLCHAR *)sql, SQL_NTS); }
  // Binds parameter n for data at execution with `atExec` as its length.
  SQLRETURN bindAtExec(uint16_t n, int16_t cType, int16_t sqlType, SQLULEN size, void *token,
                       SQLLEN *atExec) {
    return stmt->SQLBindParameter(n, SQL_PARAM_INPUT, cType, sqlType, size, 0, token, 0, atExec);
  }
  SQLRETURN put(const void *data, SQLLEN length) {
    return stmt->SQLPutData((SQLPOINTER)data, length);
  }
  SQLRETURN paramData(SQLPOINTER *token) { return stmt->SQLParamData(token); }
  // What bindParam was given, in order.
  Chunks chunks() {
    Chunks out;
    for (auto &b : stmt->boundParams) out.push_back({b.chunk, b.value});
    return out;
  }
  void odbc2(bool on) {
    env->flags = on ? (env->flags | BASE_ENV_ODBC2) : (env->flags & ~BASE_ENV_ODBC2);
  }
};

// A long value put in three pieces to a driver that streams: first piece,
// next piece, next piece, then the end of the pieces at SQLParamData.
TEST_F(ParamDataTest, LongValueStreamsPieceByPiece) {
  BaseTestAccess::dataAtExecByDriver(conn) = 1;
  char token[] = "token";
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  ASSERT_EQ(prep("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  ASSERT_EQ(bindAtExec(1, SQL_C_CHAR, SQL_LONGVARCHAR, 100, token, &atExec), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLExecute(), SQL_NEED_DATA);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_NEED_DATA);
  SQLPOINTER got = (SQLPOINTER)0xFFFFFFFF;
  ASSERT_EQ(paramData(&got), SQL_NEED_DATA);
  EXPECT_EQ(got, (SQLPOINTER)token);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_PARAM_DATA);
  EXPECT_EQ(put("abc", 3), SQL_SUCCESS);
  EXPECT_EQ(put("de", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(put("f", 1), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_PUT_DATA);
  EXPECT_EQ(stmt->countOf("executePreparedStmt"), 0u);
  EXPECT_EQ(paramData(&got), SQL_SUCCESS) << text(1);
  EXPECT_EQ(chunks(), (Chunks{{BASE_CHUNK_FIRST, "abc"},
                              {BASE_CHUNK_NEXT, "de"},
                              {BASE_CHUNK_NEXT, "f"},
                              {BASE_CHUNK_END, ""}}));
  EXPECT_EQ(stmt->countOf("executePreparedStmt"), 1u);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_EXECUTED);
  // The types of the first execution are kept for the later checks.
  auto *p = static_cast<BaseIPDRecord *>(BaseTestAccess::ipd(stmt)->getRecord(1));
  EXPECT_EQ(p->driverValues[1], SQL_LONGVARCHAR);
}

// A NULL long value goes whole with its first piece: no end of pieces
// follows it.
TEST_F(ParamDataTest, StreamedNullGoesWhole) {
  BaseTestAccess::dataAtExecByDriver(conn) = 1;
  SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(10);
  ASSERT_EQ(prep("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  ASSERT_EQ(bindAtExec(1, SQL_C_BINARY, SQL_LONGVARBINARY, 100, nullptr, &atExec), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLExecute(), SQL_NEED_DATA);
  SQLPOINTER got = nullptr;
  ASSERT_EQ(paramData(&got), SQL_NEED_DATA);
  EXPECT_EQ(put(nullptr, SQL_NULL_DATA), SQL_SUCCESS);
  EXPECT_EQ(paramData(&got), SQL_SUCCESS);
  ASSERT_EQ(stmt->boundParams.size(), 1u);
  EXPECT_EQ(stmt->boundParams[0].length, SQL_NULL_DATA);
}

// Without streaming the pieces are collected and handed over whole; the
// maximum is the parameter's size: ODBC 3 refuses a value over it, ODBC 2
// cuts it with a warning.
TEST_F(ParamDataTest, CollectedValueKeepsToItsSize) {
  struct Case {
    bool odbc2;
    SQLRETURN second;
    Diags secondDiags;
    SQLRETURN end;
    Chunks sent;
  };
  const Case cases[] = {
      {false, SQL_ERROR, {{32, 0}}, SQL_SUCCESS, {{BASE_CHUNK_WHOLE, "aaaaaa"}}},
      {true, SQL_SUCCESS_WITH_INFO, {{4, 0}}, SQL_SUCCESS, {{BASE_CHUNK_WHOLE, "aaaaaabbbb"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.odbc2);
    odbc2(c.odbc2);
    stmt->boundParams.clear();
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(stmt->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(prep("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    ASSERT_EQ(bindAtExec(1, SQL_C_CHAR, SQL_VARCHAR, 10, nullptr, &atExec), SQL_SUCCESS);
    ASSERT_EQ(stmt->SQLExecute(), SQL_NEED_DATA);
    SQLPOINTER got = nullptr;
    ASSERT_EQ(paramData(&got), SQL_NEED_DATA);
    EXPECT_EQ(put("aaaaaa", 6), SQL_SUCCESS);
    EXPECT_TRUE(stmt->boundParams.empty());
    EXPECT_EQ(put("bbbbbb", 6), c.second);
    EXPECT_EQ(diags(), c.secondDiags);
    EXPECT_EQ(paramData(&got), c.end);
    EXPECT_EQ(chunks(), c.sent);
  }
}

// The piece rules: NULL cannot be joined with pieces, a fixed-size value
// comes once, a negative length other than SQL_NTS is refused, and the
// calls keep to their states.
TEST_F(ParamDataTest, PieceRules) {
  char text[] = "x";
  SQLINTEGER number = 0;
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  ASSERT_EQ(put("a", 1), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{67, 0}}));
  SQLPOINTER got = nullptr;
  ASSERT_EQ(paramData(&got), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{67, 0}}));
  ASSERT_EQ(prep("INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
  ASSERT_EQ(bindAtExec(1, SQL_C_CHAR, SQL_VARCHAR, 10, text, &atExec), SQL_SUCCESS);
  ASSERT_EQ(bindAtExec(2, SQL_C_LONG, SQL_INTEGER, 0, &number, &atExec), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLExecute(), SQL_NEED_DATA);
  // Before the first SQLParamData no piece is taken.
  EXPECT_EQ(put("a", 1), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{67, 0}}));
  ASSERT_EQ(paramData(&got), SQL_NEED_DATA);
  EXPECT_EQ(put("a", -5), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{82, 6001}}));
  EXPECT_EQ(put(nullptr, SQL_NULL_DATA), SQL_SUCCESS);
  EXPECT_EQ(put("a", 1), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{77, 0}}));
  ASSERT_EQ(paramData(&got), SQL_NEED_DATA);
  EXPECT_EQ(got, (SQLPOINTER)&number);
  // A fixed-size value goes to the driver at once.
  SQLINTEGER value = 42;
  EXPECT_EQ(put(&value, 0), SQL_SUCCESS);
  ASSERT_EQ(stmt->boundParams.size(), 2u);
  EXPECT_EQ(stmt->boundParams[1].chunk, BASE_CHUNK_WHOLE);
  EXPECT_EQ(stmt->boundParams[1].value, std::string((const char *)&value, 0));
  EXPECT_EQ(stmt->boundParams[1].data, (void *)&value);
  EXPECT_EQ(put(&value, 0), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{34, 0}}));
  EXPECT_EQ(paramData(&got), SQL_SUCCESS);
  // The collected NULL went over as NULL.
  EXPECT_EQ(stmt->boundParams[0].length, SQL_NULL_DATA);
  EXPECT_EQ(stmt->countOf("executePreparedStmt"), 1u);
}

// A value after pieces cannot become NULL.
TEST_F(ParamDataTest, NullAfterPiecesIsRefused) {
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  ASSERT_EQ(prep("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  ASSERT_EQ(bindAtExec(1, SQL_C_BINARY, SQL_VARBINARY, 10, nullptr, &atExec), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLExecute(), SQL_NEED_DATA);
  SQLPOINTER got = nullptr;
  ASSERT_EQ(paramData(&got), SQL_NEED_DATA);
  EXPECT_EQ(put("\x01\x02", 2), SQL_SUCCESS);
  EXPECT_EQ(put(nullptr, SQL_NULL_DATA), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{77, 0}}));
  EXPECT_EQ(paramData(&got), SQL_SUCCESS);
  EXPECT_EQ(chunks(), (Chunks{{BASE_CHUNK_WHOLE, "\x01\x02"}}));
}

// Wide text: SQL_NTS counts whole wide units up to the zero unit, and the
// size counts characters, so three wide characters fit a VARCHAR(3).
TEST_F(ParamDataTest, WideTextCountsUnits) {
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  ASSERT_EQ(prep("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  ASSERT_EQ(bindAtExec(1, SQL_C_WCHAR, SQL_WVARCHAR, 3, nullptr, &atExec), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLExecute(), SQL_NEED_DATA);
  SQLPOINTER got = nullptr;
  ASSERT_EQ(paramData(&got), SQL_NEED_DATA);
  // 0x0100: a unit with a zero byte in it.
  const SQLWCHAR wide[] = {0x0100, 0x0041, 0x00E9, 0};
  EXPECT_EQ(put(wide, SQL_NTS), SQL_SUCCESS) << text(1);
  EXPECT_EQ(paramData(&got), SQL_SUCCESS);
  ASSERT_EQ(stmt->boundParams.size(), 1u);
  EXPECT_EQ(stmt->boundParams[0].length, (int32_t)(3 * sizeof(SQLWCHAR)));
  EXPECT_EQ(stmt->boundParams[0].value, std::string((const char *)wide, 3 * sizeof(SQLWCHAR)));
}

// Two parameters at execution: each is handed out in turn, and the
// statement runs after the second.
TEST_F(ParamDataTest, TwoParametersInTurn) {
  char first[] = "1", second[] = "2";
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  ASSERT_EQ(prep("INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
  ASSERT_EQ(bindAtExec(1, SQL_C_CHAR, SQL_VARCHAR, 10, first, &atExec), SQL_SUCCESS);
  ASSERT_EQ(bindAtExec(2, SQL_C_CHAR, SQL_VARCHAR, 10, second, &atExec), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLExecute(), SQL_NEED_DATA);
  SQLPOINTER got = nullptr;
  ASSERT_EQ(paramData(&got), SQL_NEED_DATA);
  EXPECT_EQ(got, (SQLPOINTER)first);
  EXPECT_EQ(put("one", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(paramData(&got), SQL_NEED_DATA);
  EXPECT_EQ(got, (SQLPOINTER)second);
  EXPECT_EQ(put("two", 3), SQL_SUCCESS);
  EXPECT_EQ(stmt->countOf("executePreparedStmt"), 0u);
  EXPECT_EQ(paramData(&got), SQL_SUCCESS);
  EXPECT_EQ(chunks(), (Chunks{{BASE_CHUNK_WHOLE, "one"}, {BASE_CHUNK_WHOLE, "two"}}));
  EXPECT_EQ(stmt->countOf("executePreparedStmt"), 1u);
}

// The execution that SQLParamData continues suspends: SQL_STILL_EXECUTING,
// and the next SQLParamData finishes it without handing the value again.
TEST_F(ParamDataTest, SuspendedExecutionResumes) {
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  ASSERT_EQ(prep("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  ASSERT_EQ(bindAtExec(1, SQL_C_CHAR, SQL_VARCHAR, 10, nullptr, &atExec), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLExecute(), SQL_NEED_DATA);
  SQLPOINTER got = nullptr;
  ASSERT_EQ(paramData(&got), SQL_NEED_DATA);
  EXPECT_EQ(put("abc", 3), SQL_SUCCESS);
  bool suspend = true;
  stmt->during["executePreparedStmt"] = [&] {
    if (suspend) BaseTestAccess::execFlags(stmt) |= BASE_EXEC_REENTRY_PENDING;
    suspend = false;
  };
  EXPECT_EQ(paramData(&got), SQL_STILL_EXECUTING);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_PUT_DATA);
  EXPECT_EQ(paramData(&got), SQL_SUCCESS) << text(1);
  EXPECT_EQ(stmt->countOf("executePreparedStmt"), 2u);
  EXPECT_EQ(chunks(), (Chunks{{BASE_CHUNK_WHOLE, "abc"}}));
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_EXECUTED);
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 0u);
  EXPECT_FALSE(stmt->reentryPending());
}

// A driver that refuses the value: its diagnostic names the parameter.
TEST_F(ParamDataTest, RefusedValueNamesTheParameter) {
  BaseTestAccess::dataAtExecByDriver(conn) = 1;
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  ASSERT_EQ(prep("INSERT INTO t VALUES (1, ?)"), SQL_SUCCESS);
  ASSERT_EQ(bindAtExec(1, SQL_C_CHAR, SQL_LONGVARCHAR, 10, nullptr, &atExec), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLExecute(), SQL_NEED_DATA);
  SQLPOINTER got = nullptr;
  ASSERT_EQ(paramData(&got), SQL_NEED_DATA);
  stmt->scriptErrors("bindParam", {34});
  EXPECT_EQ(put("abc", 3), SQL_ERROR);
  ASSERT_EQ(diags(), (Diags{{34, 0}}));
  EXPECT_NE(text(1).find("parameter or column 1 was handed"), std::string::npos) << text(1);
  EXPECT_EQ(BaseTestAccess::errorList(stmt).getErrorAtPos(1)->rowNumber, 1);
}

// The maximum by type, for narrow and wide data.
TEST(DataAtExecMaximum, ByType) {
  struct Case {
    int16_t sqlType, cType;
    int32_t length, hint, unit;
    int64_t maximum;
  };
  const Case cases[] = {
      {SQL_LONGVARBINARY, SQL_C_BINARY, 10, 500, 2, 500},
      {SQL_LONGVARBINARY, SQL_C_CHAR, 10, 500, 2, 1000},
      {SQL_VARBINARY, SQL_C_BINARY, 10, 500, 2, 10},
      {SQL_VARBINARY, SQL_C_CHAR, 10, 500, 2, 20},
      {SQL_VARBINARY, SQL_C_WCHAR, 10, 500, 2, 40},
      {SQL_LONGVARCHAR, SQL_C_CHAR, 10, 500, 2, 500},
      {SQL_WLONGVARCHAR, SQL_C_WCHAR, 10, 500, 4, 2000},
      {SQL_VARCHAR, SQL_C_CHAR, 10, 500, 2, 10},
      {SQL_WCHAR, SQL_C_WCHAR, 10, 500, 2, 20},
      {SQL_WVARCHAR, SQL_C_WCHAR, 10, 500, 4, 40},
      {SQL_INTEGER, SQL_C_CHAR, 10, 500, 2, 4096},
      {SQL_VARCHAR, SQL_C_CHAR, -1, 0, 2, INT32_MAX},
      {SQL_LONGVARBINARY, SQL_C_CHAR, 10, INT32_MAX, 2, INT32_MAX},
  };
  for (const Case &c : cases)
    EXPECT_EQ(baseDataAtExecMaximum(c.sqlType, c.cType, c.length, c.hint, c.unit), c.maximum)
        << c.sqlType << " " << c.cType;
}

}  // namespace
