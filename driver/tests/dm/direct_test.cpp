// The driver's shared object loaded with dlopen and called directly, for
// what a driver manager hides: the export list, the handle type the
// manager never passes, the ODBC 2 SQLSTATEs and the shared connection.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "driver/tests/dm/dmfixture.h"
#include "driver/twlstart.h"

namespace dm_test {
namespace {

// The names a version script lists as global.
std::set<std::string> scriptExports(const std::string &file) {
  // The script is read as whitespace-separated words, so a name counts only when its semicolon is
  // attached: inside a global section "SQLFetch;" yields "SQLFetch", while a lone brace or a word
  // without a semicolon is passed over. The local label must come after the global names, or the
  // closing "};" would be taken for a name. A file that cannot be opened gives an empty set.
  std::ifstream in(file);
  std::set<std::string> names;
  std::string word;
  bool global = false;
  while (in >> word) {
    if (word == "global:")
      global = true;
    else if (word == "local:")
      global = false;
    else if (global && word.back() == ';')
      names.insert(word.substr(0, word.size() - 1));
  }
  return names;
}

// Symbols of nm's output: with "-D --defined-only" the exports; with
// "--defined-only" every unmangled function named SQL... or get... that the
// object defines, exported or not.
std::set<std::string> symbols(const std::vector<std::string> &options, bool entryNamesOnly) {
  std::vector<std::string> argv{"/usr/bin/nm"};
  // The options go before the object's path, so one helper serves both the dynamic symbol table
  // ("-D") and the full one.
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(TARNW_DRIVER_OBJECT);
  RunResult r = run(argv, {});
  // A failing nm is recorded without ending the function, because an ASSERT cannot be used in a
  // function that returns a value. The caller then compares whatever was parsed.
  EXPECT_EQ(r.status, 0) << r.output;
  std::set<std::string> names;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line without all three fields, such as a blank one, is skipped.
    if (!(fields >> address >> type >> name)) continue;
    // "T" marks a global function and "t" a local one. Taking both is what lets the caller find an
    // entry point that is defined but was left out of the exports. The rfind from position 0 is a
    // prefix test, while getFileVersionString has to match whole.
    if (entryNamesOnly && !((type == "T" || type == "t") &&
                            (name.rfind("SQL", 0) == 0 || name == "getFileVersionString")))
      continue;
    // A versioned symbol loses its suffix, so "SQLFetch@@V" becomes "SQLFetch". Without an "@" the
    // find gives npos and the whole name is kept.
    names.insert(name.substr(0, name.find('@')));
  }
  return names;
}

TEST(SharedObject, ExportsExactlyTheVersionScript) {
  std::set<std::string> script = scriptExports(TARNW_SOURCE_DIR "/driver/oxtwl20.map");
  // A script that is missing or misread stops the test here, before its names are compared with
  // anything.
  ASSERT_GT(script.size(), 60u);
  // Set equality works both ways: an export the script does not list fails, and so does a listed
  // name the object does not export. A new entry point therefore needs its line in the script.
  EXPECT_EQ(symbols({"-D", "--defined-only"}, false), script);
  // Every entry point the object defines is in the script.
  EXPECT_EQ(symbols({"--defined-only"}, true), script);
  // No driver-manager library is linked.
  RunResult r = run({"/usr/bin/readelf", "-dW", TARNW_DRIVER_OBJECT}, {});
  ASSERT_EQ(r.status, 0) << r.output;
  // This shows that readelf did print the dynamic section, so that the absence checked next means
  // something. The search for "odbc" covers the whole output, including any library name or search
  // path in it.
  EXPECT_NE(r.output.find("(NEEDED)"), std::string::npos);
  EXPECT_EQ(r.output.find("odbc"), std::string::npos) << r.output;
}

// The grammar classes travel in the object (nothing calls them yet, so
// only whole objects bring them), all of them local.
TEST(SharedObject, CarriesTheGrammarClasses) {
  // With -C the names come out demangled, with their argument lists, which is why the patterns end
  // in an opening parenthesis: "lookup(" cannot match a longer method name.
  RunResult r = run({"/usr/bin/nm", "-C", "--defined-only", TARNW_DRIVER_OBJECT}, {});
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char *method : {"VoKeywordList::lookup(", "VoLexer::nextToken(", "VoGrammar::compile(",
                             "VoParser::parse(", "VoParser::ReductProc("}) {
    std::istringstream lines(r.output);
    std::string line, type;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string address, kind, name;
      // A demangled name can hold spaces, so the rest of the line is taken with getline after the
      // address and the kind.
      if (fields >> address >> kind && std::getline(fields, name) &&
          name.find(method) != std::string::npos) {
        // The first match decides. If no line matches, type stays empty and the check below fails,
        // so a class dropped at link time is caught as well as one that became global ("T").
        type = kind;
        break;
      }
    }
    EXPECT_EQ(type, "t") << method;
  }
}

// The XML persistence interface is inside the object, but local to it.
TEST(SharedObject, XmlInterfaceStaysLocal) {
  RunResult r = run({"/usr/bin/nm", TARNW_DRIVER_OBJECT}, {});
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char *name : {"XPstCreate", "XPstClose", "XPstTmpDataCreate", "XPstGetErrorMessage"}) {
    // The leading " t " and the closing newline pin the whole name and its local kind, so a longer
    // name that starts the same way does not count. The names are searched undecorated, which
    // means the functions need C linkage.
    const std::string entry = std::string(" t ") + name + "\n";
    EXPECT_NE(r.output.find(entry), std::string::npos) << name;
  }
  // The full table above shows the function is present; the dynamic table here shows it is not
  // offered to other objects.
  EXPECT_EQ(symbols({"-D", "--defined-only"}, false).count("XPstCreate"), 0u);
}

// The load-time order: the initialisers with a priority, by unit, as the
// object holds them ("_GLOBAL__sub_I.<priority>_<unit>").
TEST(SharedObject, StaticObjectsRunInTheStartUpOrder) {
  RunResult r = run({"/usr/bin/nm", TARNW_DRIVER_OBJECT}, {});
  ASSERT_EQ(r.status, 0) << r.output;
  // Units of one priority may run in any order among themselves.
  std::multiset<std::pair<int, std::string>> byPriority;
  // The closing dot matters: initialisers without a priority have an underscore in that place and
  // so are not collected.
  const std::string mark = "_GLOBAL__sub_I.";
  for (size_t at = r.output.find(mark); at != std::string::npos; at = r.output.find(mark, at + 1)) {
    size_t end = r.output.find('\n', at);
    std::string entry = r.output.substr(at + mark.size(), end - at - mark.size());
    // The entry is split at its first underscore, so a unit name may contain underscores itself.
    // For example "00200_bvm.cpp" gives cut 5, priority 200 (stoi drops the leading zeros) and
    // unit "bvm.cpp".
    size_t cut = entry.find('_');
    byPriority.insert({std::stoi(entry.substr(0, cut)), entry.substr(cut + 1)});
  }
  // The comparison is exact, so a unit that gains or loses a prioritised static object must be
  // entered or removed here. twlstart.cpp stands twice because it has initialisers at two
  // priorities, the first and the last of the order.
  const std::multiset<std::pair<int, std::string>> expected = {
      {TWL_PRIORITY_STARTUP, "twlstart.cpp"}, {TWL_PRIORITY_FOUNDATION, "vostatic.cpp"},
      {TWL_PRIORITY_FOUNDATION, "bvm.cpp"},   {TWL_PRIORITY_ODBC, "baseenv.cpp"},
      {TWL_PRIORITY_ODBC, "baseerror.cpp"},   {TWL_PRIORITY_ODBC_INI, "twlstart.cpp"}};
  EXPECT_EQ(byPriority, expected);
}

// Loads the driver into the test process on top of the base fixture's set-up and calls its exports
// through dlsym, so return codes and handles reach the test exactly as the driver gives them. The
// helpers wrap the calls the tests share; each test frees its own handles before TearDown unloads
// the object.
class DirectCalls : public DriverManagerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriverManagerTest::SetUp());
    // RTLD_NOW resolves the functions at load time, so an unresolved symbol fails here with
    // dlerror's text and not in the middle of a test. RTLD_LOCAL keeps the driver's SQL names from
    // being used to resolve symbols of objects loaded later.
    driver_ = dlopen(TARNW_DRIVER_OBJECT, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(driver_, nullptr) << dlerror();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, when driver_ may still be
    // null.
    if (driver_ != nullptr) {
      EXPECT_EQ(dlclose(driver_), 0);
    }
    DriverManagerTest::TearDown();
  }
  // F is a plain function type, and the result is a pointer to it. dlsym returns an untyped
  // address, so the compiler cannot check F against the export: every parameter type given by a
  // caller must match the driver's real signature.
  template <typename F>
  F *entry(const char *name) {
    void *f = dlsym(driver_, name);
    EXPECT_NE(f, nullptr) << name;
    return reinterpret_cast<F *>(f);
  }
  SQLRETURN allocHandle(SQLSMALLINT type, SQLHANDLE in, SQLHANDLE *out) {
    return entry<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLHANDLE *)>("SQLAllocHandle")(type, in, out);
  }
  SQLRETURN freeHandle(SQLSMALLINT type, SQLHANDLE h) {
    return entry<SQLRETURN(SQLSMALLINT, SQLHANDLE)>("SQLFreeHandle")(type, h);
  }
  // Allocates an environment and declares the ODBC version at once, since ODBC wants the version
  // set before a connection is allocated on the environment. The version is an integer attribute,
  // so its value travels in the pointer argument itself. The caller frees the handle.
  SQLHENV environment(SQLINTEGER version) {
    SQLHENV env = SQL_NULL_HENV;
    EXPECT_EQ(allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    EXPECT_EQ(entry<SQLRETURN(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetEnvAttr")(
                  env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(intptr_t)version, 0),
              SQL_SUCCESS);
    return env;
  }
  // Connects without a prompt or a window. The completed connection string goes to a local buffer
  // and is dropped; callers look at the return code and at diagnostics().
  SQLRETURN driverConnect(SQLHDBC dbc, const std::string &text) {
    SQLCHAR out[1024];
    SQLSMALLINT length = 0;
    return entry<SQLRETURN(SQLHDBC, SQLHWND, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT,
                           SQLSMALLINT *, SQLUSMALLINT)>("SQLDriverConnect")(
        dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, out, sizeof out, &length,
        SQL_DRIVER_NOPROMPT);
  }
  // The connection's diagnostics, "SQLSTATE text" a line.
  std::string diagnostics(SQLHDBC dbc) {
    // Records are numbered from 1 and read until the call no longer succeeds. A message longer
    // than the buffer still counts, as truncation returns SQL_SUCCESS_WITH_INFO. SQLGetDiagRec
    // does not remove what it reads, so a test may call this again for its failure message.
    auto getDiagRec = entry<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR *, SQLINTEGER *,
                                      SQLCHAR *, SQLSMALLINT, SQLSMALLINT *)>("SQLGetDiagRec");
    std::string all;
    SQLCHAR state[6], text[512];
    SQLINTEGER native;
    SQLSMALLINT length;
    for (SQLSMALLINT n = 1; SQL_SUCCEEDED(
             getDiagRec(SQL_HANDLE_DBC, dbc, n, state, &native, text, sizeof text, &length));
         n++)
      all += std::string((char *)state) + " " + (char *)text + "\n";
    return all;
  }
  SQLRETURN disconnect(SQLHDBC dbc) { return entry<SQLRETURN(SQLHDBC)>("SQLDisconnect")(dbc); }

  void *driver_ = nullptr;
};

TEST_F(DirectCalls, HandleTypeFiveIsRefused) {
  SQLHENV env = environment(SQL_OV_ODBC3);
  SQLHANDLE out = SQL_NULL_HANDLE;
  // The environment is a live handle, so the refusal is SQL_ERROR for the type and not
  // SQL_INVALID_HANDLE. The last free succeeds only if the refused one left the environment alone.
  EXPECT_EQ(allocHandle(5, env, &out), SQL_ERROR);
  EXPECT_EQ(freeHandle(5, env), SQL_ERROR);
  EXPECT_EQ(freeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// Every export refuses a null handle, a freed one and one of another kind
// with SQL_INVALID_HANDLE before touching it; SQLEndTran with a handle type
// it does not take is HY092 on the handle.
TEST_F(DirectCalls, EveryExportChecksItsHandle) {
  SQLHENV env = environment(SQL_OV_ODBC3);
  SQLHDBC dbc = SQL_NULL_HDBC, freedDbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT, freedStmt = SQL_NULL_HSTMT;
  SQLHDESC desc = SQL_NULL_HDESC, freedDesc = SQL_NULL_HDESC;
  ASSERT_EQ(allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  // Freed handles are kept in their variables on purpose: the table below passes these stale
  // values to the driver.
  ASSERT_EQ(allocHandle(SQL_HANDLE_DBC, env, &freedDbc), SQL_SUCCESS);
  ASSERT_EQ(freeHandle(SQL_HANDLE_DBC, freedDbc), SQL_SUCCESS);
  // Statements and descriptors can be allocated only on a connected handle, so the connect comes
  // first.
  ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(dbc, connectText()))) << diagnostics(dbc);
  ASSERT_EQ(allocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  ASSERT_EQ(allocHandle(SQL_HANDLE_STMT, dbc, &freedStmt), SQL_SUCCESS);
  ASSERT_EQ(freeHandle(SQL_HANDLE_STMT, freedStmt), SQL_SUCCESS);
  ASSERT_EQ(allocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
  ASSERT_EQ(allocHandle(SQL_HANDLE_DESC, dbc, &freedDesc), SQL_SUCCESS);
  ASSERT_EQ(freeHandle(SQL_HANDLE_DESC, freedDesc), SQL_SUCCESS);

  SQLCHAR text[64], state[6];
  SQLINTEGER native = 0, integer = 0;
  SQLSMALLINT length = 0;
  SQLHANDLE any = SQL_NULL_HANDLE;
  auto fetch = entry<SQLRETURN(SQLHSTMT)>("SQLFetch");
  auto execDirect = entry<SQLRETURN(SQLHSTMT, SQLCHAR *, SQLINTEGER)>("SQLExecDirect");
  auto getInfo =
      entry<SQLRETURN(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *)>("SQLGetInfo");
  auto getConnectAttr = entry<SQLRETURN(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *)>(
      "SQLGetConnectAttr");
  auto setEnvAttr = entry<SQLRETURN(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetEnvAttr");
  auto getDescField =
      entry<SQLRETURN(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER *)>(
          "SQLGetDescField");
  auto getDiagRec = entry<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR *, SQLINTEGER *,
                                    SQLCHAR *, SQLSMALLINT, SQLSMALLINT *)>("SQLGetDiagRec");
  auto endTran = entry<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT)>("SQLEndTran");
  auto copyDesc = entry<SQLRETURN(SQLHDESC, SQLHDESC)>("SQLCopyDesc");
  auto connect = entry<SQLRETURN(SQLHDBC, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *,
                                 SQLSMALLINT)>("SQLConnect");

  // Each entry reduces an export to a function of its handle alone, with the other arguments
  // fixed, so one loop can try null, freed and other. The member other is a live handle of a
  // different kind. The lambdas capture by reference and share the buffers above.
  struct Call {
    const char *name;
    std::function<SQLRETURN(SQLHANDLE)> call;
    SQLHANDLE freed, other;
  } const calls[] = {
      {"SQLFetch", [&](SQLHANDLE h) { return fetch(h); }, freedStmt, dbc},
      {"SQLExecDirect", [&](SQLHANDLE h) { return execDirect(h, (SQLCHAR *)"SELECT 1", SQL_NTS); },
       freedStmt, desc},
      {"SQLGetInfo",
       [&](SQLHANDLE h) { return getInfo(h, SQL_DBMS_NAME, text, sizeof text, &length); }, freedDbc,
       stmt},
      {"SQLGetConnectAttr",
       [&](SQLHANDLE h) { return getConnectAttr(h, SQL_ATTR_AUTOCOMMIT, &integer, 0, nullptr); },
       freedDbc, env},
      {"SQLConnect",
       [&](SQLHANDLE h) { return connect(h, (SQLCHAR *)"x", SQL_NTS, nullptr, 0, nullptr, 0); },
       freedDbc, stmt},
      {"SQLDriverConnect", [&](SQLHANDLE h) { return driverConnect(h, "HST=x"); }, freedDbc, desc},
      {"SQLSetEnvAttr",
       [&](SQLHANDLE h) {
         // No environment has been freed at this point, so the freed value for this call is a
         // connection's.
         return setEnvAttr(h, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
       },
       freedDbc, dbc},
      {"SQLGetDescField",
       [&](SQLHANDLE h) { return getDescField(h, 0, SQL_DESC_COUNT, &integer, 0, nullptr); },
       freedDesc, stmt},
      {"SQLCopyDesc", [&](SQLHANDLE h) { return copyDesc(h, desc); }, freedDesc, dbc},
      {"SQLGetDiagRec",
       [&](SQLHANDLE h) {
         // The type argument stays SQL_HANDLE_STMT, so passing dbc tests a handle that disagrees
         // with its stated type.
         return getDiagRec(SQL_HANDLE_STMT, h, 1, state, &native, text, sizeof text, &length);
       },
       freedStmt, dbc},
      {"SQLEndTran", [&](SQLHANDLE h) { return endTran(SQL_HANDLE_DBC, h, SQL_COMMIT); }, freedDbc,
       env},
      {"SQLAllocHandle", [&](SQLHANDLE h) { return allocHandle(SQL_HANDLE_STMT, h, &any); },
       freedDbc, env},
      {"SQLFreeHandle", [&](SQLHANDLE h) { return freeHandle(SQL_HANDLE_STMT, h); }, freedStmt,
       desc},
  };
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(SQL_NULL_HANDLE), SQL_INVALID_HANDLE);
    EXPECT_EQ(c.call(c.freed), SQL_INVALID_HANDLE);
    EXPECT_EQ(c.call(c.other), SQL_INVALID_HANDLE);
  }
  // The refused SQLAllocHandle calls must not have left a handle in their output.
  EXPECT_EQ(any, (SQLHANDLE)SQL_NULL_HANDLE);

  // The statement is valid but SQLEndTran takes environments and connections, so the error is
  // posted on the statement and read back from there as record 1.
  EXPECT_EQ(endTran(SQL_HANDLE_STMT, stmt, SQL_COMMIT), SQL_ERROR);
  EXPECT_TRUE(SQL_SUCCEEDED(
      getDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, &length)));
  EXPECT_STREQ((char *)state, "HY092");
  // The handle is checked before the type: a freed statement gives SQL_INVALID_HANDLE, not HY092.
  EXPECT_EQ(endTran(SQL_HANDLE_STMT, freedStmt, SQL_COMMIT), SQL_INVALID_HANDLE);

  // These handles were passed above as the wrong kind, also to SQLFreeHandle, so freeing them
  // successfully shows the refusals left them intact. Children go before their parents: statement
  // and descriptor, then the connection once disconnected, then the environment.
  EXPECT_EQ(freeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  EXPECT_EQ(freeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(freeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(freeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// A diagnostic reads in its ODBC 2 form for an ODBC 2 application, through
// SQLGetDiagRec, SQLGetDiagField and SQLError alike: an unknown statement
// attribute, HYC00 (optional feature), is S1C00 there.
TEST_F(DirectCalls, Odbc2ApplicationsSeeOdbc2States) {
  auto getDiagRec = entry<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR *, SQLINTEGER *,
                                    SQLCHAR *, SQLSMALLINT, SQLSMALLINT *)>("SQLGetDiagRec");
  auto getDiagField = entry<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER,
                                      SQLSMALLINT, SQLSMALLINT *)>("SQLGetDiagField");
  auto error = entry<SQLRETURN(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR *, SQLINTEGER *, SQLCHAR *,
                               SQLSMALLINT, SQLSMALLINT *)>("SQLError");
  auto setStmtAttr =
      entry<SQLRETURN(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetStmtAttr");
  enum { kUnknownAttribute = 99999 };
  // The form of the SQLSTATE follows the environment's version, so each pass builds its own
  // environment, connection and statement. The same failing call then reads HYC00 in the first
  // pass and S1C00 in the second.
  for (SQLINTEGER version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
    SCOPED_TRACE(version);
    const char *expected = version == SQL_OV_ODBC2 ? "S1C00" : "HYC00";
    SQLHENV env = environment(version);
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(dbc, connectText()))) << diagnostics(dbc);
    ASSERT_EQ(allocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    EXPECT_EQ(setStmtAttr(stmt, kUnknownAttribute, nullptr, 0), SQL_ERROR);

    SQLCHAR state[6] = "", text[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    EXPECT_EQ(getDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, &length),
              SQL_SUCCESS);
    EXPECT_STREQ((char *)state, expected) << text;
    // Cleared so that a call which succeeds without writing the state cannot pass on the previous
    // call's value.
    memset(state, 0, sizeof state);
    EXPECT_EQ(
        getDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &length),
        SQL_SUCCESS);
    EXPECT_STREQ((char *)state, expected);
    memset(state, 0, sizeof state);
    // SQLError comes last because it removes the record it returns, while the two calls before it
    // leave the record in place. With all three handles given, it reads the statement's
    // diagnostics.
    EXPECT_EQ(error(env, dbc, stmt, state, &native, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_STREQ((char *)state, expected);
    // The single record was consumed by the call above, so nothing is left.
    EXPECT_EQ(error(env, dbc, stmt, state, &native, text, sizeof text, &length), SQL_NO_DATA);

    EXPECT_EQ(freeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(disconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(freeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(freeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }
}

// "WorkArounds" 260 (sharing, one driver connection): a second allocation
// in the process returns the connection; it goes with its last free.
TEST_F(DirectCalls, WorkArounds260SharesTheConnection) {
  SQLHENV env = environment(SQL_OV_ODBC3);
  SQLHDBC dbc = SQL_NULL_HDBC, second = SQL_NULL_HDBC, third = SQL_NULL_HDBC;
  ASSERT_EQ(allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  // The option arrives with the connection string, so sharing can begin only after this connect;
  // the second allocation has to follow it.
  ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(dbc, connectText(";WA=260")))) << diagnostics(dbc);
  ASSERT_EQ(allocHandle(SQL_HANDLE_DBC, env, &second), SQL_SUCCESS);
  EXPECT_EQ(second, dbc);
  // The sharer's connect and disconnect do nothing.
  EXPECT_EQ(driverConnect(second, connectText(";WA=260")), SQL_SUCCESS);
  EXPECT_EQ(disconnect(second), SQL_SUCCESS);
  // second and dbc hold the same value, and each allocation needs its own free. This one gives up
  // the sharer's hold and leaves the connection usable.
  EXPECT_EQ(freeHandle(SQL_HANDLE_DBC, second), SQL_SUCCESS);
  // ODBC answers a disconnect on an unconnected handle with an error, so success here shows that
  // the sharer's disconnect left the connection open.
  EXPECT_EQ(disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(freeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  // Gone with the last free: the next allocation is a new connection.
  ASSERT_EQ(allocHandle(SQL_HANDLE_DBC, env, &third), SQL_SUCCESS);
  // third was not connected, so it is freed without a disconnect.
  EXPECT_EQ(freeHandle(SQL_HANDLE_DBC, third), SQL_SUCCESS);
  EXPECT_EQ(freeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// The packet size is the server's choice: asked for before a connect it is
// refused at once (HYC00) rather than answered with success and dropped;
// after the connect it cannot be set (HY011).
TEST_F(DirectCalls, PacketSizeIsRefusedNotDropped) {
  const SQLULEN kWantedPacketSize = 8192;
  auto setConnectAttr =
      entry<SQLRETURN(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetConnectAttr");
  // The wide form has the same signature because the value is passed as SQLPOINTER, which lets the
  // loop below treat both functions alike.
  auto setConnectAttrW =
      entry<SQLRETURN(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetConnectAttrW");
  SQLHENV env = environment(SQL_OV_ODBC3);
  SQLHDBC dbc = SQL_NULL_HDBC;
  ASSERT_EQ(allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  for (auto set : {setConnectAttr, setConnectAttrW}) {
    EXPECT_EQ(set(dbc, SQL_ATTR_PACKET_SIZE, (SQLPOINTER)kWantedPacketSize, 0), SQL_ERROR);
    // Six characters are the five of the SQLSTATE and the space diagnostics() puts after it, so
    // this checks the first record. It must be the failed call's own.
    EXPECT_EQ(diagnostics(dbc).substr(0, 6), "HYC00 ") << diagnostics(dbc);
  }
  ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(dbc, connectText()))) << diagnostics(dbc);
  // Same handle, attribute and value as before; only the connected state differs, and with it the
  // SQLSTATE.
  EXPECT_EQ(setConnectAttr(dbc, SQL_ATTR_PACKET_SIZE, (SQLPOINTER)kWantedPacketSize, 0), SQL_ERROR);
  EXPECT_EQ(diagnostics(dbc).substr(0, 6), "HY011 ") << diagnostics(dbc);
  EXPECT_EQ(disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(freeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(freeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// A translation library that cannot serve fails the connect with IM009
// naming the library and the loader's reason.
TEST_F(DirectCalls, TranslationLibraryFailureNamesLibraryAndReason) {
  // The two cases fail at different steps: the first library cannot be loaded, so the reason is
  // the loader's text; the second exists but lacks the translation functions, so the reason must
  // name the function looked for. TARNW_ODBC_HOME has to be set when the table is built.
  struct Case {
    const char *name;
    std::string library;
    const char *reason;
  } const cases[] = {
      {"missing", path("nosuch/libxlat.so"), "No such file or directory"},
      {"no entry points", std::string(getenv("TARNW_ODBC_HOME")) + "/Contents/MacOS/liboxvgan20.so",
       "SQLDataSourceToDriver"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SQLHENV env = environment(SQL_OV_ODBC3);
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // The connect must fail outright and not succeed with a warning, so the connection is later
    // freed without a disconnect.
    EXPECT_EQ(driverConnect(dbc, connectText(";TranslationSharedLibrary=" + c.library)), SQL_ERROR);
    std::string all = diagnostics(dbc);
    size_t record = all.find("IM009 ");
    ASSERT_NE(record, std::string::npos) << all;
    // Cuts out the one line of the IM009 record, so library and reason must stand in the same
    // message. With "01000 a\nIM009 bc\n" the record starts at 8 and its newline is at 16, which
    // gives the eight characters "IM009 bc".
    std::string line = all.substr(record, all.find('\n', record) - record);
    EXPECT_NE(line.find(c.library), std::string::npos) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    EXPECT_EQ(freeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(freeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }
}

}  // namespace
}  // namespace dm_test
