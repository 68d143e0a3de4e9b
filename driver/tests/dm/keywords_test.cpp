// Connection keywords that reach the driver the same way whichever road the
// application takes: a data source or a connection string through libodbc,
// or the driver's exports called directly.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "driver/tests/dm/dmfixture.h"

namespace dm_test {
namespace {

// The framework answers the connection's "ThreadCapability" mode under this
// info type; unixODBC claims the same number for its own threading level
// (odbcinst.ini "Threading") and answers it without calling the driver.
const SQLUSMALLINT kThreadCapabilityInfo = 1028;
// What "UseLongQualifiers" makes the longest catalog name.
const SQLUSMALLINT kLongQualifierLength = 1018;
const SQLUSMALLINT kThreadPerConnection = 1;
const SQLUSMALLINT kThreadPerDriver = 2;

using GetInfoFn = SQLRETURN(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *);

// One keyword: its short form for a connection string, its long form for
// odbc.ini, the info type that shows it and the answer it gives there (a
// 16-bit number, or text when text is set).
struct Keyword {
  const char *name, *shortForm, *longForm;
  SQLUSMALLINT info;
  SQLUSMALLINT number;
  const char *text;
};
const Keyword kKeywords[] = {
    {"per driver", "TCA=ThreadPerDriver", "ThreadCapability=ThreadPerDriver", kThreadCapabilityInfo,
     kThreadPerDriver, nullptr},
    {"per connection", "TCA=threadperconnection", "ThreadCapability=ThreadPerConnection",
     kThreadCapabilityInfo, kThreadPerConnection, nullptr},
    {"work-arounds 2", "WA2=1", "WorkArounds2=1", SQL_IDENTIFIER_QUOTE_CHAR, 0, "`"},
    {"long qualifiers", "ULQ=1", "UseLongQualifiers=1", SQL_MAX_CATALOG_NAME_LEN,
     kLongQualifierLength, nullptr},
};

// The answer to one info type as text ("2" for a 16-bit number), "error"
// when the call fails.
std::string answer(GetInfoFn *getInfo, SQLHDBC dbc, const Keyword &k) {
  char text[64] = {0};
  SQLUSMALLINT number = 0;
  SQLSMALLINT length = 0;
  SQLRETURN rc = k.text != nullptr ? getInfo(dbc, k.info, text, sizeof text, &length)
                                   : getInfo(dbc, k.info, &number, sizeof number, &length);
  if (!SQL_SUCCEEDED(rc)) return "error";
  return k.text != nullptr ? std::string(text) : std::to_string(number);
}

std::string expected(const Keyword &k) {
  return k.text != nullptr ? std::string(k.text) : std::to_string(k.number);
}

class Keywords : public DriverManagerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriverManagerTest::SetUp());
    driver_ = dlopen(TARNW_DRIVER_OBJECT, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(driver_, nullptr) << dlerror();
    driverGetInfo_ = reinterpret_cast<GetInfoFn *>(dlsym(driver_, "SQLGetInfo"));
    ASSERT_NE(driverGetInfo_, nullptr);
  }
  void TearDown() override {
    if (driver_ != nullptr) {
      EXPECT_EQ(dlclose(driver_), 0);
    }
    DriverManagerTest::TearDown();
  }
  template <typename F>
  F *entry(const char *name) {
    return reinterpret_cast<F *>(dlsym(driver_, name));
  }
  // A data source of its own with the server's address and one more line.
  std::string addDsn(const std::string &name, const std::string &line) {
    std::string ini = readFile("odbc.ini") + "\n[" + name +
                      "]\nDriver=Tarnfield\nHost=127.0.0.1\nPort=" + std::to_string(port()) + "\n" +
                      line + "\n";
    EXPECT_TRUE(writeFile("odbc.ini", ini));
    return "DSN=" + name + ";UID=alice;PWD=pw";
  }

  // The answer after a connect through libodbc. The info type unixODBC
  // keeps for itself is read from the driver's own connection handle
  // (SQL_DRIVER_HDBC), which is what the keyword set.
  std::string throughManager(const std::string &connect, const Keyword &k) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    std::string result = "no connect";
    if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)connect.c_str(), SQL_NTS, nullptr,
                                       0, nullptr, SQL_DRIVER_NOPROMPT))) {
      if (k.info == kThreadCapabilityInfo) {
        SQLHDBC own = SQL_NULL_HDBC;
        EXPECT_EQ(SQLGetInfo(dbc, SQL_DRIVER_HDBC, &own, sizeof own, nullptr), SQL_SUCCESS);
        result = answer(driverGetInfo_, own, k);
      } else {
        result = answer(SQLGetInfo, dbc, k);
      }
      SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return result;
  }

  // The answer after a connect by the driver's exports alone.
  std::string direct(const std::string &connect, const Keyword &k) {
    auto alloc = entry<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLHANDLE *)>("SQLAllocHandle");
    auto release = entry<SQLRETURN(SQLSMALLINT, SQLHANDLE)>("SQLFreeHandle");
    auto setEnv = entry<SQLRETURN(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetEnvAttr");
    auto driverConnect =
        entry<SQLRETURN(SQLHDBC, SQLHWND, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT,
                        SQLSMALLINT *, SQLUSMALLINT)>("SQLDriverConnect");
    auto disconnect = entry<SQLRETURN(SQLHDBC)>("SQLDisconnect");
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    EXPECT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    EXPECT_EQ(setEnv(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
    EXPECT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    std::string result = "no connect";
    if (SQL_SUCCEEDED(driverConnect(dbc, nullptr, (SQLCHAR *)connect.c_str(), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT))) {
      result = answer(driverGetInfo_, dbc, k);
      disconnect(dbc);
    }
    release(SQL_HANDLE_DBC, dbc);
    release(SQL_HANDLE_ENV, env);
    return result;
  }

  void *driver_ = nullptr;
  GetInfoFn *driverGetInfo_ = nullptr;
};

// Every keyword × (data source, connection string) × (libodbc, direct).
TEST_F(Keywords, HoldOnEveryRoad) {
  int n = 0;
  for (const Keyword &k : kKeywords) {
    SCOPED_TRACE(k.name);
    std::string dsn = addDsn("Kw" + std::to_string(n++), k.longForm);
    std::string text = connectText(std::string(";") + k.shortForm);
    // Without the keyword the answer is another one.
    EXPECT_NE(direct(connectText(), k), expected(k));
    EXPECT_EQ(throughManager(dsn, k), expected(k)) << "libodbc, data source";
    EXPECT_EQ(throughManager(text, k), expected(k)) << "libodbc, connection string";
    EXPECT_EQ(direct(dsn, k), expected(k)) << "direct, data source";
    EXPECT_EQ(direct(text, k), expected(k)) << "direct, connection string";
  }
}

// Why the table reads the thread capability from the driver's handle:
// through libodbc the info type answers the manager's "Threading" level.
TEST_F(Keywords, ManagerAnswersThreadCapabilityItself) {
  const SQLUSMALLINT kManagerLevel = 3;
  ASSERT_TRUE(writeFile("odbcinst.ini", readFile("odbcinst.ini") +
                                            "Threading=" + std::to_string(kManagerLevel) + "\n"));
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  std::string text = connectText(";TCA=ThreadPerDriver");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS,
                                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
  SQLUSMALLINT level = 0;
  EXPECT_EQ(SQLGetInfo(dbc, kThreadCapabilityInfo, &level, sizeof level, nullptr), SQL_SUCCESS);
  EXPECT_EQ(level, kManagerLevel);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace
}  // namespace dm_test
