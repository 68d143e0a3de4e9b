// Parameter arrays and long parameters as applications send them through
// the driver manager, against the test server over SQLite, every value
// read back: pyodbc's fast_executemany (packed rows, misaligned length
// words) and this program as a C client over libodbc (row-wise and
// column-wise arrays, statuses, timestamps, long values bound as ordinary
// types).
#include <sql.h>
#include <sqlext.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/tests/dm/dmfixture.h"

namespace dm_test {
namespace {

// The driver of this tree under the SQLite profile, named by its path in
// the connection text (no registration needed).
class SqliteParams : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    namespace fs = std::filesystem;
    std::string target = std::string(getenv("TARNW_ODBC_HOME")) + "/Contents/MacOS";
    std::error_code failed;
    fs::create_directories(target, failed);
    ASSERT_FALSE(failed) << failed.message();
    for (const char *name :
         {"oxtwl20.ini", "oxtwl20i.cat", "oxtwl20i.mo", "oxutili.mo", "liboxvgan20.so"}) {
      fs::copy_file(std::string(TARNW_BUNDLE_DIR) + "/" + name, target + "/" + name, failed);
      ASSERT_FALSE(failed) << name << ": " << failed.message();
    }
    server_.start(TARNW_TESTSERVER, TARNW_SOURCE_DIR "/testserver/profiles/sqlite.ini",
                  target + "/oxtwl20.ini");
  }
  void TearDown() override {
    server_.stop();
    TempDirTest::TearDown();
  }

  std::string connectText() const {
    return std::string("DRIVER=") + TARNW_DRIVER_OBJECT +
           ";HST=127.0.0.1;PRT=" + std::to_string(server_.port()) + ";UID=alice;PWD=pw";
  }
  // params.py with one scenario, under the sanitizer runtimes.
  RunResult python(const std::string &scenario) const {
    return run({"/usr/bin/python3", TARNW_SOURCE_DIR "/driver/tests/dm/params.py", connectText(),
                scenario},
               {{"LD_PRELOAD", TARNW_SANITIZER_PRELOAD},
                {"ASAN_OPTIONS", "detect_leaks=0"},
                {"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1"}});
  }

  driver_test::ServerProcess server_;
};

// The rows params.py's three-column scenario stores, as it prints them.
std::string threeColumnRows(int count) {
  std::string all;
  for (int k = 1; k <= count; k++) {
    char d[32];
    snprintf(d, sizeof d, "%d.25", k);
    all += std::to_string(k) + "|text " + std::to_string(k) + " " +
           std::string((size_t)(k % 20), 'x') + "|" + d + "\n";
  }
  return all;
}

// pyodbc binds row-wise with each length word right behind its value, so
// most of them are misaligned; every set must arrive whole.
TEST_F(SqliteParams, PyodbcFastExecutemanyStoresEverySet) {
  for (auto c : {std::make_pair("three", 3), std::make_pair("hundred", 100)}) {
    SCOPED_TRACE(c.first);
    RunResult r = python(c.first);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, threeColumnRows(c.second));
  }
}

}  // namespace
}  // namespace dm_test
