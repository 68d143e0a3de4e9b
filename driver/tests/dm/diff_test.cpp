// Differential tests (diff_runner.py): the scenario table run through
// unixODBC against this driver, with the test server over a SQLite file
// seeded from testserver/profiles/diff-seed.sql, and against the SQLite ODBC
// driver over a second file made from the same seed script. Each driver
// holds a file of its own, so neither waits on the other's locks; the data
// are the same. One test per group of scenarios, each with its own server,
// files and private ini files.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/tests/dm/dmfixture.h"

namespace dm_test {
namespace {

const char kRunner[] = TARNW_SOURCE_DIR "/driver/tests/dm/diff_runner.py";
const char kProfiles[] = TARNW_SOURCE_DIR "/testserver/profiles";
const char kReferenceDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
// The groups of the scenario table (the runner's "list" names them).
const char *const kGroups[] = {"types", "text", "long", "arrays", "transactions", "statements"};
// The reference driver's wait on a locked file, in milliseconds.
const char kReferenceBusyTimeoutMs[] = "10000";

std::string readAll(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the one occurrence of what; false when it is not there.
bool replaceOnce(std::string *text, const std::string &what, const std::string &with) {
  size_t at = text->find(what);
  if (at == std::string::npos) return false;
  text->replace(at, what.size(), with);
  return true;
}

// Runs the runner to its end (its sides bound their own waits; the test's
// time-out bounds the whole), output into a file of the test's directory.
RunResult runToEnd(const std::vector<std::string> &argv,
                   const std::map<std::string, std::string> &env, const std::string &outputFile) {
  RunResult result;
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) _exit(127);
    dup2(out, 1);
    dup2(out, 2);
    for (const auto &e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = readAll(outputFile);
  return result;
}

class Differential : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("ODBCSYSINI", dir().c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(layOutBundle());
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(registerDrivers());
  }
  void TearDown() override {
    server_.stop();
    unsetenv("ODBCSYSINI");
    TempDirTest::TearDown();
  }

  std::map<std::string, std::string> runnerEnv() const {
    return {{"LD_PRELOAD", TARNW_SANITIZER_PRELOAD},
            {"ASAN_OPTIONS", "detect_leaks=0"},
            {"UBSAN_OPTIONS", "print_stacktrace=1"},
            {"TARNW_DIFF_TARNFIELD", "DSN=TarnDiff;UID=alice;PWD=pw"},
            {"TARNW_DIFF_REFERENCE", "DSN=SQLiteDiff"},
            {"TARNW_DIFF_CLIENT", TARNW_DIFF_CLIENT}};
  }

  struct Scenario {
    std::string group, name, pending;  // pending: "-" when none
  };
  // The runner's table.
  std::vector<Scenario> scenarios() const {
    RunResult r = run({"/usr/bin/python3", kRunner, "list"}, {});
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<Scenario> all;
    std::istringstream lines(r.output);
    Scenario s;
    while (lines >> s.group >> s.name >> s.pending) all.push_back(s);
    return all;
  }

 private:
  // The built driver directory without the driver (the DSN names the
  // built object), copied into the one TARNW_ODBC_HOME names.
  void layOutBundle() {
    std::string target;
    ASSERT_NO_FATAL_FAILURE(dm_test::layOutPrivateBundle(&target));
  }

  // The stock SQLite profile over the differential seed, its file in this
  // test's directory.
  void startServer() {
    std::string profile = readAll(std::string(kProfiles) + "/sqlite.ini");
    ASSERT_TRUE(replaceOnce(&profile, "SAMPLEDB=sqlite-seed.sql", "SAMPLEDB=diff-seed.sql"))
        << profile;
    ASSERT_TRUE(replaceOnce(
        &profile, "[SQLite]\n",
        std::string("[SQLite]\nDirectory=") + kProfiles + "\nDataDirectory=" + dir() + "\n"))
        << profile;
    ASSERT_TRUE(writeFile("diff.ini", profile));
    server_.start(TARNW_TESTSERVER, path("diff.ini"),
                  std::string(getenv("TARNW_ODBC_HOME")) + "/Contents/MacOS/oxtwl20.ini");
  }

  // Both drivers into ODBCSYSINI's odbcinst.ini, their DSNs into the user
  // file; the reference's file made from the seed script.
  void registerDrivers() {
    ASSERT_EQ(access(kReferenceDriver, R_OK), 0)
        << kReferenceDriver << " is missing: install libsqliteodbc (tools/deps.sh)";
    ASSERT_TRUE(writeFile("drivers.tmpl",
                          std::string("[Tarnfield]\nDescription=Tarnfield\nDriver=") +
                              TARNW_DRIVER_OBJECT + "\n\n[SQLite3Diff]\n" +
                              "Description=SQLite ODBC driver\nDriver=" + kReferenceDriver + "\n"));
    ASSERT_TRUE(writeFile(
        "dsns.tmpl",
        "[TarnDiff]\nDriver=Tarnfield\nHost=127.0.0.1\nPort=" + std::to_string(server_.port()) +
            "\n\n[SQLiteDiff]\nDriver=SQLite3Diff\nDatabase=" + path("reference.sqlite") +
            "\nTimeout=" + kReferenceBusyTimeoutMs + "\n"));
    for (const char *e : {"drivers", "dsns"}) {
      RunResult r = run({"/usr/bin/odbcinst", "-i", std::string(e) == "drivers" ? "-d" : "-s", "-f",
                         path(std::string(e) + ".tmpl")},
                        {});
      ASSERT_EQ(r.status, 0) << r.output;
    }
    RunResult r = run({"/usr/bin/python3", kRunner, "seed",
                       std::string(kProfiles) + "/diff-seed.sql", path("reference.sqlite")},
                      {});
    ASSERT_EQ(r.status, 0) << r.output;
  }

  driver_test::ServerProcess server_;
};

// Every group the runner's table names is one of the tests below.
TEST_F(Differential, EveryGroupRuns) {
  std::set<std::string> known(std::begin(kGroups), std::end(kGroups));
  auto all = scenarios();
  ASSERT_FALSE(all.empty());
  for (const Scenario &s : all) EXPECT_EQ(known.count(s.group), 1u) << s.group << " of " << s.name;
}

class DifferentialGroup : public Differential,
                          public ::testing::WithParamInterface<const char *> {};

// Each scenario of the group run on both drivers and compared; the
// runner's report (expected differences) and the pending scenarios, with
// their markers, go to the log.
TEST_P(DifferentialGroup, DriversAgree) {
  int ran = 0;
  for (const Scenario &s : scenarios()) {
    if (s.group != GetParam()) continue;
    ran++;
    if (s.pending != "-") {
      std::cout << "PENDING " << s.name << " (" << s.pending
                << "): skipped until the fault is mended\n";
      continue;
    }
    SCOPED_TRACE(s.name);
    RunResult r =
        runToEnd({"/usr/bin/python3", kRunner, "run", s.name}, runnerEnv(), path("runner.out"));
    std::cout << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
  }
  EXPECT_GT(ran, 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DifferentialGroup, ::testing::ValuesIn(kGroups),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace dm_test
