// Thread stress of the driver: every ODBC call may come on any handle from
// any thread. Eight threads, bounded loops, against the test server program
// on loopback, in four scenarios:
//   connect  one environment; each thread connects, runs a SELECT, fetches,
//            disconnects and frees, again and again;
//   stmts    one connection; each thread allocates a statement, runs it,
//            fetches and frees it;
//   cancel   one statement runs a query that waits for a cancel, again and
//            again, and reads its diagnostics, while the other threads call
//            SQLCancel on it at random moments;
//   info     one connection; half the threads ask SQLGetInfo and
//            SQLGetConnectAttr while the others run statements as in stmts.
// Each scenario runs through the unixODBC driver manager (the driver
// registered with Threading=0, so the manager adds no locks of its own) and
// with the driver's exports called directly (dlopen), under the default
// thread mode ("ThreadSafe") and under "ThreadPerConnection". Any call that
// should have succeeded and did not fails the test. Built in the test tree
// (AddressSanitizer) and in the ThreadSanitizer tree (tools/tsan.sh).
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/tests/dm/dmfixture.h"
#include "driver/tests/support/serverproc.h"
#include "runtime/tests/support/testenv.h"

namespace stress_test {
namespace {

enum {
  kThreads = 8,
  kConnectRounds = 4,     // connect: connections per thread
  kStatementRounds = 20,  // stmts, info: statements per thread
  kInfoRounds = 40,       // info: rounds of questions per asking thread
  kCancelRounds = 8,      // cancel: executions cancelled
  kMaxCancelDelayUs = 2000,
  kTextSize = 256,
};

const char kSelect[] = "SELECT id, name FROM people";
const char kWaiting[] = "SELECT waiting FROM people";
const char *const kPeople[] = {"Ada", "Grace", "Zoe"};
const int kPeopleCount = 3;
const char kCancelled[] = "HY008";

// The statements the server answers: three people, and one that runs until
// it is cancelled.
const char kScripts[] =
    "\n[Script.people]\nSQL=SELECT id, name FROM people\nColumns=2\n"
    "Describe.13=4|12\nDescribe.6=10|20\nDescribe.5=ID|NAME\nDescribe.7=id|name\n"
    "Describe.8=0|1\nRow.1=1|Ada\nRow.2=2|Grace\nRow.3=3|Zoe\n"
    "\n[Script.waiting]\nSQL=SELECT waiting FROM people\nColumns=1\nDelay=1\n"
    "Describe.13=12\nDescribe.6=20\nDescribe.5=NAME\nDescribe.8=1\nRow.1=never\n";

// The entry points used, from libodbc or from the driver itself.
struct Api {
  SQLRETURN (*allocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE *);
  SQLRETURN (*freeHandle)(SQLSMALLINT, SQLHANDLE);
  SQLRETURN (*setEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
  SQLRETURN(*driverConnect)
  (SQLHDBC, SQLHWND, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLSMALLINT *, SQLUSMALLINT);
  SQLRETURN (*disconnect)(SQLHDBC);
  SQLRETURN (*execDirect)(SQLHSTMT, SQLCHAR *, SQLINTEGER);
  SQLRETURN (*fetch)(SQLHSTMT);
  SQLRETURN (*getData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *);
  SQLRETURN (*freeStmt)(SQLHSTMT, SQLUSMALLINT);
  SQLRETURN (*cancel)(SQLHSTMT);
  SQLRETURN(*getDiagRec)
  (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR *, SQLINTEGER *, SQLCHAR *, SQLSMALLINT,
   SQLSMALLINT *);
  SQLRETURN (*getInfo)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *);
  SQLRETURN (*getConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *);
};

const Api kManagerApi = {SQLAllocHandle,   SQLFreeHandle, SQLSetEnvAttr, SQLDriverConnect,
                         SQLDisconnect,    SQLExecDirect, SQLFetch,      SQLGetData,
                         SQLFreeStmt,      SQLCancel,     SQLGetDiagRec, SQLGetInfo,
                         SQLGetConnectAttr};

template <typename F>
bool resolve(void *object, const char *name, F *out) {
  *out = reinterpret_cast<F>(dlsym(object, name));
  return *out != nullptr;
}

bool resolveDriver(void *object, Api *api) {
  return resolve(object, "SQLAllocHandle", &api->allocHandle) &&
         resolve(object, "SQLFreeHandle", &api->freeHandle) &&
         resolve(object, "SQLSetEnvAttr", &api->setEnvAttr) &&
         resolve(object, "SQLDriverConnect", &api->driverConnect) &&
         resolve(object, "SQLDisconnect", &api->disconnect) &&
         resolve(object, "SQLExecDirect", &api->execDirect) &&
         resolve(object, "SQLFetch", &api->fetch) && resolve(object, "SQLGetData", &api->getData) &&
         resolve(object, "SQLFreeStmt", &api->freeStmt) &&
         resolve(object, "SQLCancel", &api->cancel) &&
         resolve(object, "SQLGetDiagRec", &api->getDiagRec) &&
         resolve(object, "SQLGetInfo", &api->getInfo) &&
         resolve(object, "SQLGetConnectAttr", &api->getConnectAttr);
}

enum class Road { Manager, Direct };
enum class Mode { ThreadSafe, ThreadPerConnection };
enum class Scenario { Connect, Statements, Cancel, Info };

struct Case {
  Road road;
  Mode mode;
  Scenario scenario;
};

void PrintTo(const Case &c, std::ostream *out) {
  *out << (int)c.scenario << "/" << (int)c.road << "/" << (int)c.mode;
}

std::string caseName(const ::testing::TestParamInfo<Case> &info) {
  static const char *const roads[] = {"Manager", "Direct"};
  static const char *const modes[] = {"ThreadSafe", "ThreadPerConnection"};
  static const char *const scenarios[] = {"Connect", "Statements", "Cancel", "Info"};
  return std::string(scenarios[(int)info.param.scenario]) + "_" + roads[(int)info.param.road] +
         "_" + modes[(int)info.param.mode];
}

// Failures of the worker threads, collected for the test's thread.
class Failures {
 public:
  void add(const std::string &what) {
    std::lock_guard<std::mutex> hold(lock_);
    all_.push_back(what);
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> hold(lock_);
    return all_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> all_;
};

class Stress : public tarnw_test::TempDirTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("ODBCSYSINI", dir().c_str(), 1);
    std::string bundle;
    ASSERT_NO_FATAL_FAILURE(dm_test::layOutPrivateBundle(&bundle));
    ASSERT_TRUE(writeFile(
        "server.ini", readSource(TARNW_SOURCE_DIR "/testserver/profiles/driver.ini") + kScripts));
    server_.start(TARNW_TESTSERVER, path("server.ini"), bundle + "/oxtwl20.ini");
    ASSERT_NE(server_.port(), 0);
    // Threading=0: the manager serialises nothing; the driver must.
    ASSERT_TRUE(writeFile("odbcinst.ini", std::string("[Tarnfield]\nDriver=") +
                                              TARNW_DRIVER_OBJECT + "\nThreading=0\n"));
    ASSERT_TRUE(writeFile("odbc.ini", ""));
    if (GetParam().road == Road::Manager) {
      api_ = kManagerApi;
    } else {
      driver_ = dlopen(TARNW_DRIVER_OBJECT, RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(driver_, nullptr) << dlerror();
      ASSERT_TRUE(resolveDriver(driver_, &api_));
    }
    ASSERT_EQ(api_.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(api_.setEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0),
              SQL_SUCCESS);
  }
  void TearDown() override {
    if (env_ != SQL_NULL_HENV) {
      EXPECT_EQ(api_.freeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
    }
    if (driver_ != nullptr) {
      EXPECT_EQ(dlclose(driver_), 0);
    }
    server_.stop();
    unsetenv("ODBCSYSINI");
    TempDirTest::TearDown();
  }

  static std::string readSource(const std::string &file) {
    FILE *in = fopen(file.c_str(), "rb");
    std::string all;
    if (in == nullptr) return all;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) all.append(buffer, n);
    fclose(in);
    return all;
  }

  std::string connectText() const {
    std::string text = "DRIVER={Tarnfield};HST=127.0.0.1;PRT=" + std::to_string(server_.port()) +
                       ";UID=alice;PWD=pw";
    if (GetParam().mode == Mode::ThreadPerConnection) text += ";TCA=ThreadPerConnection";
    return text;
  }

  std::string diagnostics(SQLSMALLINT type, SQLHANDLE h, std::string *firstState = nullptr) {
    std::string all;
    SQLCHAR state[6], text[512];
    SQLINTEGER native;
    SQLSMALLINT length;
    for (SQLSMALLINT n = 1;
         SQL_SUCCEEDED(api_.getDiagRec(type, h, n, state, &native, text, sizeof text, &length));
         n++) {
      if (n == 1 && firstState != nullptr) *firstState = (char *)state;
      all += std::string((char *)state) + " " + (char *)text + "\n";
    }
    return all;
  }

  // Notes a failed call with the handle's diagnostics; true when it
  // succeeded.
  bool check(SQLRETURN rc, const std::string &call, SQLSMALLINT type, SQLHANDLE h) {
    if (SQL_SUCCEEDED(rc)) return true;
    // Said at once too: reading the diagnostics may be what breaks.
    fprintf(stderr, "%s returned %d\n", call.c_str(), (int)rc);
    failures_.add(call + " returned " + std::to_string(rc));
    if (h != SQL_NULL_HANDLE) failures_.add(diagnostics(type, h));
    return false;
  }

  bool connect(SQLHDBC *dbc) {
    *dbc = SQL_NULL_HDBC;
    if (!check(api_.allocHandle(SQL_HANDLE_DBC, env_, dbc), "SQLAllocHandle(DBC)", SQL_HANDLE_ENV,
               env_))
      return false;
    std::string text = connectText();
    SQLCHAR out[1024];
    SQLSMALLINT length = 0;
    if (check(api_.driverConnect(*dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, out, sizeof out,
                                 &length, SQL_DRIVER_NOPROMPT),
              "SQLDriverConnect", SQL_HANDLE_DBC, *dbc))
      return true;
    api_.freeHandle(SQL_HANDLE_DBC, *dbc);
    *dbc = SQL_NULL_HDBC;
    return false;
  }
  void disconnect(SQLHDBC dbc) {
    check(api_.disconnect(dbc), "SQLDisconnect", SQL_HANDLE_DBC, dbc);
    check(api_.freeHandle(SQL_HANDLE_DBC, dbc), "SQLFreeHandle(DBC)", SQL_NULL_HANDLE, nullptr);
  }

  // Runs the SELECT on a statement of its own and checks every row.
  void selectPeople(SQLHDBC dbc) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!check(api_.allocHandle(SQL_HANDLE_STMT, dbc, &stmt), "SQLAllocHandle(STMT)",
               SQL_HANDLE_DBC, dbc))
      return;
    if (check(api_.execDirect(stmt, (SQLCHAR *)kSelect, SQL_NTS), "SQLExecDirect", SQL_HANDLE_STMT,
              stmt)) {
      int rows = 0;
      SQLRETURN rc;
      while ((rc = api_.fetch(stmt)) == SQL_SUCCESS) {
        SQLINTEGER id = -1;
        char name[kTextSize] = "?";
        SQLLEN idLength = 0, nameLength = 0;
        check(api_.getData(stmt, 1, SQL_C_SLONG, &id, 0, &idLength), "SQLGetData(1)",
              SQL_HANDLE_STMT, stmt);
        check(api_.getData(stmt, 2, SQL_C_CHAR, name, sizeof name, &nameLength), "SQLGetData(2)",
              SQL_HANDLE_STMT, stmt);
        if (rows >= kPeopleCount || id != rows + 1 || std::string(name) != kPeople[rows])
          failures_.add("row " + std::to_string(rows + 1) + ": " + std::to_string(id) + "|" + name);
        rows++;
      }
      if (rc != SQL_NO_DATA) check(rc, "SQLFetch", SQL_HANDLE_STMT, stmt);
      if (rows != kPeopleCount) failures_.add("rows fetched: " + std::to_string(rows));
    }
    check(api_.freeHandle(SQL_HANDLE_STMT, stmt), "SQLFreeHandle(STMT)", SQL_NULL_HANDLE, nullptr);
  }

  void askAboutConnection(SQLHDBC dbc) {
    char text[kTextSize];
    SQLSMALLINT length = 0;
    for (SQLUSMALLINT info : {SQL_DBMS_NAME, SQL_DBMS_VER, SQL_DRIVER_NAME, SQL_USER_NAME}) {
      check(api_.getInfo(dbc, info, text, sizeof text, &length), "SQLGetInfo", SQL_HANDLE_DBC, dbc);
    }
    SQLUINTEGER mask = 0;
    check(api_.getInfo(dbc, SQL_TXN_ISOLATION_OPTION, &mask, sizeof mask, &length), "SQLGetInfo",
          SQL_HANDLE_DBC, dbc);
    for (SQLINTEGER attribute :
         {SQL_ATTR_AUTOCOMMIT, SQL_ATTR_ACCESS_MODE, SQL_ATTR_TXN_ISOLATION}) {
      SQLUINTEGER value = 0;
      SQLINTEGER valueLength = 0;
      check(api_.getConnectAttr(dbc, attribute, &value, sizeof value, &valueLength),
            "SQLGetConnectAttr " + std::to_string(attribute), SQL_HANDLE_DBC, dbc);
    }
  }

  // Runs body(i) on kThreads threads, i from 0, and waits for all.
  static void onThreads(int count, const std::function<void(int)> &body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; i++) threads.emplace_back(body, i);
    for (std::thread &t : threads) t.join();
  }

  void runConnect() {
    onThreads(kThreads, [this](int) {
      for (int round = 0; round < kConnectRounds; round++) {
        SQLHDBC dbc;
        if (!connect(&dbc)) continue;
        selectPeople(dbc);
        disconnect(dbc);
      }
    });
  }

  void runStatements() {
    SQLHDBC dbc;
    ASSERT_TRUE(connect(&dbc)) << report();
    onThreads(kThreads, [this, dbc](int) {
      for (int round = 0; round < kStatementRounds; round++) selectPeople(dbc);
    });
    disconnect(dbc);
  }

  void runInfo() {
    SQLHDBC dbc;
    ASSERT_TRUE(connect(&dbc)) << report();
    onThreads(kThreads, [this, dbc](int i) {
      if (i % 2 == 0) {
        for (int round = 0; round < kInfoRounds; round++) askAboutConnection(dbc);
      } else {
        for (int round = 0; round < kStatementRounds; round++) selectPeople(dbc);
      }
    });
    disconnect(dbc);
  }

  // Thread 0 runs the waiting statement kCancelRounds times; each run must
  // end in an error, and its diagnostics read then say it was cancelled.
  // A cancel that comes after the run ended but before its diagnostics are
  // read clears them (every call but the diagnostic ones does): no record
  // is then no failure, but some run must show the cancel. The others
  // cancel it until it is done.
  void runCancel() {
    SQLHDBC dbc;
    ASSERT_TRUE(connect(&dbc)) << report();
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(api_.allocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    std::atomic<bool> done{false};
    std::atomic<int> cancels{0};
    int shown = 0;
    onThreads(kThreads, [&](int i) {
      if (i == 0) {
        for (int round = 0; round < kCancelRounds; round++) {
          SQLRETURN rc = api_.execDirect(stmt, (SQLCHAR *)kWaiting, SQL_NTS);
          std::string state;
          std::string all = diagnostics(SQL_HANDLE_STMT, stmt, &state);
          if (rc != SQL_ERROR || !(state.empty() || state == kCancelled))
            failures_.add("the waiting statement ended with " + std::to_string(rc) + "\n" + all);
          if (state == kCancelled) shown++;
          api_.freeStmt(stmt, SQL_CLOSE);
        }
        done = true;
        return;
      }
      std::mt19937 random(i);
      std::uniform_int_distribution<int> delay(0, kMaxCancelDelayUs);
      while (!done) {
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        if (check(api_.cancel(stmt), "SQLCancel", SQL_HANDLE_STMT, stmt)) cancels++;
      }
    });
    EXPECT_GT(cancels.load(), 0);
    EXPECT_GT(shown, 0);
    check(api_.freeHandle(SQL_HANDLE_STMT, stmt), "SQLFreeHandle(STMT)", SQL_NULL_HANDLE, nullptr);
    // The connection is still good.
    selectPeople(dbc);
    disconnect(dbc);
  }

  std::string report() {
    std::string all;
    for (const std::string &f : failures_.all()) all += f + "\n";
    return all;
  }

  driver_test::ServerProcess server_;
  void *driver_ = nullptr;
  Api api_{};
  SQLHENV env_ = SQL_NULL_HENV;
  Failures failures_;
};

TEST_P(Stress, EveryCallSucceeds) {
  switch (GetParam().scenario) {
    case Scenario::Connect: runConnect(); break;
    case Scenario::Statements: runStatements(); break;
    case Scenario::Cancel:
      // With Threading=0 unixODBC's own SQLCancel clears the statement's
      // error list without a lock while the running call and the other
      // cancels change it: a double free inside libodbc, not in the driver.
      // The driver's side of this scenario runs on the direct road.
      if (GetParam().road == Road::Manager)
        GTEST_SKIP() << "the manager's SQLCancel is not safe beside other calls under Threading=0";
      runCancel();
      break;
    case Scenario::Info: runInfo(); break;
  }
  EXPECT_TRUE(failures_.all().empty()) << report();
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (Scenario s : {Scenario::Connect, Scenario::Statements, Scenario::Cancel, Scenario::Info})
    for (Road r : {Road::Manager, Road::Direct})
      for (Mode m : {Mode::ThreadSafe, Mode::ThreadPerConnection}) cases.push_back({r, m, s});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Stress, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
}  // namespace stress_test
