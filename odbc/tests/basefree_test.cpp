#include "odbc/statement/basefree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/teststatic.h"

using odbc_test::StaticStmtTest;
using odbc_test::StaticTestStatement;
using odbc_test::TestStatement;

namespace {

enum { WAIT_MS = 10000 };

bool isFree(VoCriticalSection &lock) {
  if (pthread_mutex_trylock(&lock.mutex) != 0) return false;
  pthread_mutex_unlock(&lock.mutex);
  return true;
}

class FreeTest : public StaticStmtTest {
 protected:
  void odbc2(bool on) {
    if (on)
      env->flags |= BASE_ENV_ODBC2;
    else
      env->flags &= ~BASE_ENV_ODBC2;
  }
  // A prepared statement of its own, its connection in the given thread
  // mode and behaviour.
  StaticTestStatement *preparedUnder(BaseThreadMode mode, bool odbc2Behaviour) {
    BaseTestAccess::applicationUsingThreads(conn) = 1;
    BaseTestAccess::threadMode(conn) = mode;
    odbc2(odbc2Behaviour);
    StaticTestStatement *s = newStaticStatement();
    if (s == nullptr) return nullptr;
    BaseTestAccess::kind(s) = BASE_KIND_PREPARED;
    BaseTestAccess::state(s) = BASE_STMT_PREPARED;
    return s;
  }
  // A result with one described column, cursor open.
  void openCursor(int32_t kind) {
    serve({{"ID", SQL_INTEGER, 4, 10, 0, 0, ""}}, {});
    BaseTestAccess::kind(st) = kind;
  }
};

TEST_F(FreeTest, CloseKeepsAPreparedStatementPrepared) {
  const struct {
    int32_t kind;
    uint32_t workArounds;
    int32_t state;
    size_t unbinds;
  } cases[] = {{BASE_KIND_PREPARED, 0, BASE_STMT_PREPARED, 0},
               {BASE_KIND_DIRECT, 0, BASE_STMT_ALLOCATED, 0},
               {BASE_KIND_PREPARED, BASE_WA_CLOSE_UNBINDS, BASE_STMT_PREPARED, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    BaseTestAccess::workArounds(conn) = c.workArounds;
    openCursor(c.kind);
    BaseTestAccess::cacheRowsCached(st) = 3;
    BaseTestAccess::highestBoundCol(st) = 1;
    size_t unbinds = st->countOf("unbindFlds");
    EXPECT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(BaseTestAccess::state(st), c.state);
    EXPECT_EQ(BaseTestAccess::cacheRowsCached(st), 0u);
    EXPECT_EQ(st->countOf("unbindFlds") - unbinds, c.unbinds);
    EXPECT_EQ(BaseTestAccess::highestBoundCol(st), c.unbinds ? 0 : 1);
  }
  // A refusing reset (the data source's close failed, its link lost) still
  // closes the cursor on the client: the close succeeds with the failure
  // as a warning, and the driver manager's state stays in step.
  openCursor(BASE_KIND_PREPARED);
  st->script("setToPreparedState", {1});
  EXPECT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_PREPARED);
  EXPECT_EQ(BaseTestAccess::cacheRowsCached(st), 0u);
}

TEST_F(FreeTest, UnbindAndUnknownOptions) {
  BaseTestAccess::highestBoundCol(st) = 2;
  EXPECT_EQ(st->SQLFreeStmt(SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::highestBoundCol(st), 0);
  st->script("unbindFlds", {1});
  EXPECT_EQ(st->SQLFreeStmt(SQL_UNBIND), SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::errorList(st)), std::vector<std::string>{"HY000"});
  openCursor(BASE_KIND_DIRECT);
  size_t calls = st->calls.size();
  EXPECT_EQ(st->SQLFreeStmt(4), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_CURSOR_OPEN);
  EXPECT_EQ(st->calls.size() - calls, 2u) << "only the driver's entrance and exit";
}

TEST_F(FreeTest, ResetParamsForgetsTheBindings) {
  int value = 0;
  SQLLEN length = 0;
  auto bind = [&] {
    ASSERT_EQ(BaseTestAccess::apd(st)->setCount(2), 0);
    ASSERT_EQ(BaseTestAccess::ipd(st)->setCount(2), 0);
    for (uint32_t i = 0; i <= 2; i++) {
      BaseRecord *r = BaseTestAccess::apd(st)->getRecord(i);
      r->dataPtr = &value;
      r->octetLengthPtr = &length;
      r->indicatorPtr = &length;
      if (auto *p = dynamic_cast<BaseIPDRecord *>(BaseTestAccess::ipd(st)->getRecord(i)))
        p->paramType = SQL_PARAM_INPUT;
    }
  };
  bind();
  EXPECT_EQ(st->SQLFreeStmt(SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(st->unbindModes, std::vector<uint16_t>{1});
  EXPECT_EQ(BaseTestAccess::apd(st)->getCount(), 0);
  BaseRecord *zero = BaseTestAccess::apd(st)->getRecord(0);
  EXPECT_EQ(zero->dataPtr, nullptr);
  EXPECT_EQ(zero->octetLengthPtr, nullptr);
  EXPECT_EQ(zero->indicatorPtr, nullptr);
  for (uint32_t i = 1; i <= 2; i++)
    EXPECT_EQ(static_cast<BaseIPDRecord *>(BaseTestAccess::ipd(st)->getRecord(i))->paramType, 0)
        << i;

  // The driver refusing to forget its bindings fails the call first.
  bind();
  st->script("unbindParams", {1});
  EXPECT_EQ(st->SQLFreeStmt(SQL_RESET_PARAMS), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::apd(st)->getCount(), 2);

  // "WorkArounds2" 0x10: the bindings stay.
  BaseTestAccess::workArounds2(conn) = BASE_WA2_KEEP_PARAMS;
  st->unbindModes.clear();
  EXPECT_EQ(st->SQLFreeStmt(SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_TRUE(st->unbindModes.empty());
  EXPECT_EQ(BaseTestAccess::apd(st)->getCount(), 2);
  EXPECT_EQ(BaseTestAccess::apd(st)->getRecord(1)->dataPtr, &value);
}

TEST_F(FreeTest, DropDeletesTheStatementAfterReleasingItsLocks) {
  BaseTestAccess::threadMode(conn) = BASE_THREAD_PER_CONNECTION;
  BaseStatement *made = nullptr;
  ASSERT_EQ(conn->allocStatement(&made), 0);
  TestStatement *s = static_cast<TestStatement *>(made);
  uint32_t before = BaseTestAccess::statements(conn).count;
  std::vector<uint16_t> flags;
  s->during["setToAllocatedState"] = [&] { flags = s->allocatedFlags; };
  EXPECT_EQ(s->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::statements(conn).count, before - 1);
  EXPECT_EQ(flags, std::vector<uint16_t>{1});
  EXPECT_TRUE(isFree(BaseTestAccess::connectionLock(conn)));

  // A refused reset keeps the statement.
  ASSERT_EQ(conn->allocStatement(&made), 0);
  s = static_cast<TestStatement *>(made);
  s->script("setToAllocatedState", {1});
  EXPECT_EQ(s->SQLFreeStmt(SQL_DROP), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::statements(conn).count, before);
  EXPECT_TRUE(isFree(BaseTestAccess::connectionLock(conn)));
  EXPECT_EQ(s->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::statements(conn).count, before - 1);
}

TEST_F(FreeTest, CloseCursorNeedsAnOpenResult) {
  openCursor(BASE_KIND_PREPARED);
  EXPECT_EQ(st->SQLCloseCursor(), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_PREPARED);
  openCursor(BASE_KIND_DIRECT);
  EXPECT_EQ(st->SQLCloseCursor(), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_ALLOCATED);
  EXPECT_EQ(BaseTestAccess::kind(st), BASE_KIND_NONE);
  // No result, or a result without columns (an UPDATE): 24000.
  EXPECT_EQ(st->SQLCloseCursor(), SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::errorList(st)), std::vector<std::string>{"24000"});
  serve({}, {});
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_EXECUTED);
  EXPECT_EQ(st->SQLCloseCursor(), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_EXECUTED);
  // A refusing reset: closed on the client all the same, the failure a
  // warning; the cursor is gone.
  openCursor(BASE_KIND_DIRECT);
  st->script("setToAllocatedState", {1});
  EXPECT_EQ(st->SQLCloseCursor(), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_ALLOCATED);
  EXPECT_EQ(st->SQLCloseCursor(), SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::errorList(st)), std::vector<std::string>{"24000"});
}

TEST_F(FreeTest, CancelWithoutARunningCall) {
  struct Case {
    bool odbc2;
    int32_t kind;
    int32_t state;
    SQLRETURN result;
    int32_t after;
  } cases[] = {
      {false, BASE_KIND_PREPARED, BASE_STMT_PARAM_DATA, SQL_SUCCESS_WITH_INFO, BASE_STMT_PREPARED},
      {false, BASE_KIND_DIRECT, BASE_STMT_PUT_DATA, SQL_SUCCESS_WITH_INFO, BASE_STMT_ALLOCATED},
      {false, BASE_KIND_PREPARED, BASE_STMT_NEED_DATA, SQL_SUCCESS, BASE_STMT_NEED_DATA},
      {false, BASE_KIND_DIRECT, BASE_STMT_CURSOR_OPEN, SQL_SUCCESS, BASE_STMT_CURSOR_OPEN},
      {true, BASE_KIND_NONE, BASE_STMT_PREPARED, SQL_SUCCESS_WITH_INFO, BASE_STMT_PREPARED},
      {true, BASE_KIND_DIRECT, BASE_STMT_CURSOR_OPEN, SQL_SUCCESS_WITH_INFO, BASE_STMT_ALLOCATED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.odbc2) + "/" + std::to_string(c.state));
    odbc2(c.odbc2);
    // A diagnostic of an earlier call goes when the cancel acts; one that
    // does nothing leaves it.
    VoErrorKeeper::setErrorList(&BaseTestAccess::errorList(st));
    addOdbcError(BASE_ERR_GENERAL);
    VoErrorKeeper::giveUpErrorList();
    BaseTestAccess::kind(st) = c.kind;
    BaseTestAccess::state(st) = c.state;
    EXPECT_EQ(st->SQLCancel(), c.result);
    EXPECT_EQ(BaseTestAccess::state(st), c.after);
    EXPECT_EQ(states(BaseTestAccess::errorList(st)), c.result == SQL_SUCCESS
                                                         ? std::vector<std::string>{"HY000"}
                                                         : std::vector<std::string>{"01S05"});
    EXPECT_EQ(BaseTestAccess::functionId(st), BASE_NO_FUNCTION);
    EXPECT_EQ(VoErrorKeeper::getCurrentList(), nullptr);
    // The request stays set until the next entrance.
    EXPECT_EQ(BaseTestAccess::cancelRequested(st), 1);
    st->run(SQL_API_SQLFETCH, [] { return (SQLRETURN)SQL_SUCCESS; });
    EXPECT_EQ(BaseTestAccess::cancelRequested(st), 0);
  }
  // A clean-up that fails.
  BaseTestAccess::kind(st) = BASE_KIND_PREPARED;
  BaseTestAccess::state(st) = BASE_STMT_PARAM_DATA;
  st->script("setToPreparedState", {1});
  EXPECT_EQ(st->SQLCancel(), SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::errorList(st)), std::vector<std::string>{"HY000"});
}

TEST_F(FreeTest, CancelOfASuspendedOperation) {
  BaseTestAccess::execFlags(st) |= BASE_EXEC_REENTRY_PENDING;
  BaseTestAccess::state(st) = BASE_STMT_PARAM_DATA;
  st->script("cancelAsyncOp", {0, 1});
  EXPECT_EQ(st->SQLCancel(), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_PARAM_DATA) << "no free-statement clean-up";
  EXPECT_EQ(st->SQLCancel(), SQL_ERROR);
  EXPECT_EQ(st->countOf("cancelAsyncOp"), 2u);
  EXPECT_EQ(st->countOf("cancelServerOp"), 0u);
}

TEST_F(FreeTest, CancelTakesTheConnectionLockUnlessSwitchedOff) {
  BaseTestAccess::threadMode(conn) = BASE_THREAD_PER_CONNECTION;
  const struct {
    bool odbc2;
    uint8_t withoutLock;
    bool locked;
  } cases[] = {{false, 0, true}, {false, 1, true}, {true, 0, true}, {true, 1, false}};
  for (const auto &c : cases) {
    odbc2(c.odbc2);
    BaseTestAccess::cancelWithoutLockOdbc2(conn) = c.withoutLock;
    BaseTestAccess::kind(st) = BASE_KIND_PREPARED;
    BaseTestAccess::state(st) = BASE_STMT_PARAM_DATA;
    bool held = false;
    uint16_t id = 0;
    st->during["setToPreparedState"] = [&] {
      held = !isFree(BaseTestAccess::connectionLock(conn));
      id = BaseTestAccess::functionId(st);
    };
    EXPECT_EQ(st->SQLCancel(), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(held, c.locked) << c.odbc2 << "/" << (int)c.withoutLock;
    EXPECT_EQ(id, SQL_API_SQLCANCEL);
    EXPECT_TRUE(isFree(BaseTestAccess::connectionLock(conn)));
  }
}

// A second thread cancels a call that waits inside executePreparedStmt:
// SQLCancel takes neither the statement lock nor the connection lock the
// call holds, and asks the driver to stop the request.
TEST_F(FreeTest, CancelOfARunningCall) {
  struct Case {
    BaseThreadMode mode;
    bool odbc2;
  } cases[] = {
      {BASE_THREAD_SAFE, false}, {BASE_THREAD_PER_CONNECTION, false}, {BASE_THREAD_SAFE, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.odbc2));
    StaticTestStatement *s = preparedUnder(c.mode, c.odbc2);
    ASSERT_NE(s, nullptr);
    s->blockExecute = true;
    std::atomic<SQLRETURN> result{SQL_INVALID_HANDLE};
    std::thread caller([&] {
      result = s->run(SQL_API_SQLEXECUTE, [&] {
        if (s->executePreparedStmt() != 0) return (SQLRETURN)SQL_ERROR;
        BaseTestAccess::state(s) = BASE_STMT_EXECUTED;
        return (SQLRETURN)SQL_SUCCESS;
      });
    });
    ASSERT_TRUE(s->running.wait(WAIT_MS));
    if (c.mode == BASE_THREAD_SAFE) {
      EXPECT_FALSE(isFree(BaseTestAccess::stmtLock(s)));
    }
    EXPECT_EQ(s->SQLCancel(), SQL_SUCCESS);
    caller.join();
    EXPECT_EQ(s->countOf("cancelServerOp"), 1u);
    if (c.odbc2) {
      // The call's exit drops what it did and reports the cancel.
      EXPECT_EQ(result, SQL_ERROR);
      EXPECT_EQ(states(BaseTestAccess::errorList(s)), std::vector<std::string>{"HY008"});
      EXPECT_EQ(BaseTestAccess::state(s), BASE_STMT_PREPARED);
    } else {
      EXPECT_EQ(result, SQL_SUCCESS);
      EXPECT_EQ(BaseTestAccess::state(s), BASE_STMT_EXECUTED);
      EXPECT_EQ(BaseTestAccess::errorList(s).recordCount(), 0u);
    }
    EXPECT_EQ(BaseTestAccess::cancelRequested(s), 0);
    EXPECT_TRUE(isFree(BaseTestAccess::stmtLock(s)));
    EXPECT_TRUE(isFree(BaseTestAccess::cancelLock(s)));
    EXPECT_TRUE(isFree(BaseTestAccess::connectionLock(conn)));
  }
}

// A second thread cancels once during each of many calls of the first, at
// whatever point the call has reached: before its entrance, while it runs,
// during its exit or after it. The caller empties the list before and reads
// it only after the cancel has returned. Every call runs or is refused as
// cancelled, under ODBC 2 a cancelled call fails with HY008 (a cancel after
// the call closes the statement with 01S05; a cancel that found the call
// waiting for the connection lock refuses it and then, the statement
// being idle, runs as a call of its own, clearing the list), nothing stays locked or
// running, and a call after the race runs undisturbed. Bounded by counts,
// not by time.
TEST_F(FreeTest, CancelsRacingCallsLeaveTheStatementSound) {
  enum { CALLS = 2000 };
  struct Case {
    BaseThreadMode mode;
    bool odbc2;
  } cases[] = {{BASE_THREAD_SAFE, false},
               {BASE_THREAD_SAFE, true},
               {BASE_THREAD_PER_CONNECTION, false},
               {BASE_THREAD_PER_CONNECTION, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.odbc2));
    StaticTestStatement *s = preparedUnder(c.mode, c.odbc2);
    ASSERT_NE(s, nullptr);
    std::atomic<int> started{0}, cancelled{0};
    std::atomic<int> oddCancels{0};
    std::thread canceller([&] {
      for (int i = 1; i <= CALLS; i++) {
        while (started.load() < i) std::this_thread::yield();
        // A varying delay spreads the cancels over the call.
        for (int spin = 0; spin < (i * 7) % 23; spin++) std::this_thread::yield();
        const SQLRETURN r = s->SQLCancel();
        if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) oddCancels++;
        cancelled.store(i);
      }
    });
    int ran = 0, refused = 0, odd = 0;
    for (int i = 1; i <= CALLS; i++) {
      BaseTestAccess::errorList(s).clear();
      BaseTestAccess::state(s) = BASE_STMT_PREPARED;
      bool inside = false;
      started.store(i);
      const SQLRETURN r = s->run(SQL_API_SQLEXECUTE, [&] {
        inside = true;
        return (SQLRETURN)SQL_SUCCESS;
      });
      while (cancelled.load() < i) std::this_thread::yield();
      const std::vector<std::string> posted = states(BaseTestAccess::errorList(s));
      const bool allCancelled =
          !posted.empty() && std::all_of(posted.begin(), posted.end(),
                                         [](const std::string &st) { return st == "HY008"; });
      const bool closedAfter = c.odbc2 && posted == std::vector<std::string>{"01S05"};
      if (r == SQL_SUCCESS && inside && (posted.empty() || closedAfter))
        ran++;
      else if (r == SQL_ERROR && allCancelled && (c.odbc2 || !inside))
        refused++;
      else if (r == SQL_ERROR && !inside && (posted.empty() || closedAfter))
        refused++;  // refused waiting for the lock: the cancel then ran as idle
      else {
        odd++;
        ADD_FAILURE() << "call " << i << ": " << r << " inside " << inside << " posted "
                      << ::testing::PrintToString(posted);
      }
    }
    canceller.join();
    EXPECT_EQ(odd, 0);
    EXPECT_EQ(oddCancels.load(), 0);
    EXPECT_EQ(ran + refused, (int)CALLS);
    EXPECT_EQ(BaseTestAccess::functionId(s), BASE_NO_FUNCTION);
    EXPECT_TRUE(isFree(BaseTestAccess::stmtLock(s)));
    EXPECT_TRUE(isFree(BaseTestAccess::cancelLock(s)));
    EXPECT_TRUE(isFree(BaseTestAccess::connectionLock(conn)));
    // Without a cancel the next call runs.
    EXPECT_EQ(s->run(SQL_API_SQLEXECUTE, [] { return (SQLRETURN)SQL_SUCCESS; }), SQL_SUCCESS);
    EXPECT_EQ(BaseTestAccess::cancelRequested(s), 0);
  }
}

}  // namespace
