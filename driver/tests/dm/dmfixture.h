// Fixture of the tests that load the driver's shared object the way an
// application does: a private driver directory, the test server program on
// loopback with the driver profile and the scripts below, and the driver
// and a user DSN registered with odbcinst in private ini files
// (ODBCSYSINI, ODBCINI, HOME all inside the test's own directory).
#ifndef TARNW_DRIVER_TESTS_DM_DMFIXTURE_H
#define TARNW_DRIVER_TESTS_DM_DMFIXTURE_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "driver/tests/support/serverproc.h"
#include "runtime/tests/support/testenv.h"

namespace dm_test {

// The data source the fixture registers.
extern const char kDsn[];
// The rows of the people table the scripts answer, "id|name".
extern const std::vector<std::string> kPeople;
// The one name "SELECT name FROM accented" answers (UTF-8).
extern const char kAccented[];

// A program's end: exit status (-1 when it did not end normally or was
// stopped at the time-out) and what it wrote on standard output and error.
struct RunResult {
  int status = -1;
  std::string output;
};

// Runs argv with extra environment variables, standard input from text;
// waits at most a bounded time.
RunResult run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
              const std::string &input = "");

// The built driver directory, without the driver itself (a DSN or a
// connection text names the built object), copied into the private one
// TARNW_ODBC_HOME names; its Contents/MacOS path goes into *target.
void layOutPrivateBundle(std::string *target);

// The whole of a file ("" when it cannot be read).
std::string readAll(const std::string &file);

// The built driver directory, without the driver itself, copied once for
// the process into a private folder named from prefix under /tmp and
// removed at exit: a pinned driver keeps the directory it first found, so
// tests that pin it share one. The folder (for TARNW_ODBC_HOME), or ""
// when it could not be laid out.
std::string layOutProcessBundle(const char *prefix);

class DriverManagerTest : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The environment a separate program needs to load the driver of the
  // test tree (its sanitizer runtimes preloaded, leak detection off).
  std::map<std::string, std::string> programEnv() const;
  // "DRIVER=...;HST=127.0.0.1;PRT=<port>;UID=alice;PWD=pw" + more.
  std::string connectText(const std::string &more = "") const;
  int port() const { return server_.port(); }

 private:
  void layOutBundle();
  void startServer();
  void stopServer();
  void registerDriver();

  driver_test::ServerProcess server_;
};

}  // namespace dm_test

#endif
