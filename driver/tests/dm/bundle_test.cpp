// The driver directory found without TARNW_ODBC_HOME: the driver laid out
// in a bundle of its own and loaded through libodbc finds its catalogues and
// configuration beside itself; a bundle that lacks them still answers every
// failure with a SQLSTATE and a text that names the file looked for.
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/tests/dm/dmfixture.h"

namespace dm_test {
namespace {

const char kConfiguration[] = "oxtwl20.ini";
const char kClientCatalogue[] = "oxtwl20i.cat";
const char kFrameworkCatalogue[] = "oxtwl20i.mo";
// Bytes of the caller's SQLSTATE buffer: the state, its NUL and a guard.
const size_t kStateBuffer = 16;
const size_t kStateLength = 5;
const char kGuard = 'X';
// A port nothing listens on.
const char kRefusedPort[] = "1";

// One record of a failed connect.
struct Record {
  std::string state, text;
  bool guardKept = true;  // nothing written past the SQLSTATE's NUL
};

bool isSqlState(const std::string &s) {
  if (s.size() != kStateLength) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

class Bundle : public DriverManagerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriverManagerTest::SetUp());
    unsetenv("TARNW_ODBC_HOME");
  }

  // A bundle "name" holding the driver and the plug-in, and the given files
  // of the built bundle; its directory. The driver is registered as "name".
  std::string layOut(const std::string &name, const std::vector<std::string> &files) {
    namespace fs = std::filesystem;
    std::string target = path(name) + "/Contents/MacOS";
    std::error_code failed;
    fs::create_directories(target, failed);
    EXPECT_FALSE(failed) << failed.message();
    std::vector<std::string> all = files;
    all.push_back("oxtwl20.so");
    all.push_back("liboxvgan20.so");
    for (const std::string &f : all) {
      fs::copy_file(std::string(TARNW_BUNDLE_DIR) + "/" + f, target + "/" + f, failed);
      EXPECT_FALSE(failed) << f << ": " << failed.message();
    }
    EXPECT_TRUE(writeFile("odbcinst.ini", readFile("odbcinst.ini") + "\n[" + name +
                                              "]\nDriver=" + target + "/oxtwl20.so\n"));
    return target;
  }

  // Connects through libodbc; the records of the connection.
  SQLRETURN connect(const std::string &driver, const std::string &port,
                    std::vector<Record> *records) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    std::string text = "DRIVER={" + driver + "};HST=127.0.0.1;PRT=" + port + ";UID=alice;PWD=pw";
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, out, sizeof out,
                                    &outLength, SQL_DRIVER_NOPROMPT);
    for (SQLSMALLINT n = 1;; n++) {
      SQLCHAR state[kStateBuffer], message[1024];
      memset(state, kGuard, sizeof state);
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, n, state, &native, message,
                                       sizeof message, &length)))
        break;
      Record r;
      r.state = std::string((char *)state);
      r.text = (char *)message;
      for (size_t i = kStateLength + 1; i < sizeof state; i++)
        if (state[i] != kGuard) r.guardKept = false;
      records->push_back(r);
    }
    if (SQL_SUCCEEDED(rc)) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return rc;
  }
};

TEST_F(Bundle, DriverFindsItsOwnDirectory) {
  ASSERT_EQ(getenv("TARNW_ODBC_HOME"), nullptr);
  layOut("Whole", {kConfiguration, kClientCatalogue, kFrameworkCatalogue, "oxutili.mo"});
  std::vector<Record> records;
  EXPECT_TRUE(SQL_SUCCEEDED(connect("Whole", std::to_string(port()), &records)));
  records.clear();
  EXPECT_EQ(connect("Whole", kRefusedPort, &records), SQL_ERROR);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, "08001");
  // The text comes from the catalogue beside the driver.
  EXPECT_NE(records[0].text.find("[ODBC Tarnfield driver][Tarnfield Client]"), std::string::npos)
      << records[0].text;
  EXPECT_TRUE(records[0].guardKept);
}

// The build lays out both plug-ins beside the driver and the dialogs' nibs
// in the bundle's resources.
TEST_F(Bundle, BuiltBundleHoldsPlugInsAndNibs) {
  namespace fs = std::filesystem;
  const std::string macos = TARNW_BUNDLE_DIR;
  for (const char *f : {"oxtwl20.so", "liboxvgan20.so", "liboxvghu20.so"})
    EXPECT_TRUE(fs::is_regular_file(macos + "/" + f)) << f;
  for (const char *f : {"connect.nib", "logon.nib"})
    EXPECT_TRUE(fs::is_regular_file(macos + "/../Resources/" + f)) << f;
  std::ifstream file(macos + "/" + kConfiguration);
  const std::string ini((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(ini.find("[OSLogon]\nVGSSMechanismName=OSLogon\nVGSSProvider=OSLogon\n"
                     "providerMechanismName=OSLogon(Uid,Pwd)\nsharedObject=liboxvghu20.so\n"
                     "sharedObjectInitialization=CVGSS_OSLogon_Init\n"),
            std::string::npos)
      << ini;
}

// Without catalogues every record still has a SQLSTATE, and a text that
// names the catalogue the driver looked for.
TEST_F(Bundle, MissingCataloguesAreNamed) {
  struct Case {
    const char *name;
    std::vector<std::string> files;
    const char *catalogue;  // the file the texts name
    const char *state;      // every record's SQLSTATE
  } const cases[] = {
      // The client core starts without its catalogue; the refused connect
      // keeps its class.
      {"NoCatalogues", {kConfiguration}, kClientCatalogue, "08001"},
      // Nothing but the driver: the client core cannot start at all.
      {"DriverAlone", {}, kFrameworkCatalogue, "HY000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = layOut(c.name, c.files);
    std::vector<Record> records;
    EXPECT_EQ(connect(c.name, kRefusedPort, &records), SQL_ERROR);
    ASSERT_FALSE(records.empty());
    for (const Record &r : records) {
      EXPECT_EQ(r.state, c.state) << r.text;
      EXPECT_TRUE(isSqlState(r.state)) << r.state;
      EXPECT_TRUE(r.guardKept) << r.state;
      EXPECT_NE(r.text.find(dir + "/" + c.catalogue), std::string::npos) << r.text;
    }
  }
}

}  // namespace
}  // namespace dm_test
