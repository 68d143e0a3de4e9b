/*
 * Builds a private ODBC setup for one test at a time: support files copied into a bundle
 * directory, a scripted server process, and a driver and DSN registered in ini files. SetUp's
 * order is fixed: the server is given the copied oxtwl20.ini, and the DSN needs the port of the
 * started server. The function run starts and times the child programs, both odbcinst here and the
 * clients the tests launch. The bundle's place is read from TARNW_ODBC_HOME, which must be set
 * before the bundle is laid out.
 */
#include "driver/tests/dm/dmfixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace dm_test {

const char kDsn[] = "TarnDM";
const std::vector<std::string> kPeople = {"1|Ada", "2|Grace", "3|Zoe"};
const char kAccented[] = "Zo\xc3\xab";

namespace {

// Milliseconds: 90 seconds cover a child's output and its end together, with 10 between two looks
// at whether it has ended.
enum { kWaitMs = 90000, kPollStepMs = 10 };

// The statements the server answers: the people table, one person by id
// (the parameter is described, not matched: the script answers "Grace"),
// a name beyond ASCII and a statement the server refuses.
std::string scripts() {
  // The rows are built from kPeople, so the server's answer and the tests' expectations stay in
  // step: the first entry becomes "Row.1=1|Ada".
  std::string people;
  for (size_t i = 0; i < kPeople.size(); i++)
    people += "Row." + std::to_string(i + 1) + "=" + kPeople[i] + "\n";
  // Describe lines hold one value per column, split by bars like the rows; another column needs a
  // value in each of them.
  return "\n[Script.people]\nSQL=SELECT id, name FROM people\nColumns=2\n"
         "Describe.13=4|12\nDescribe.6=10|20\nDescribe.5=ID|NAME\nDescribe.7=id|name\n"
         "Describe.8=0|1\n" +
         people +
         "\n[Script.person]\nSQL=SELECT name FROM people WHERE id = ?\nColumns=1\n"
         "Describe.13=12\nDescribe.6=20\nDescribe.5=NAME\nDescribe.7=name\nDescribe.8=1\n"
         "ParamDescribe.13=4\nParamDescribe.6=10\nParamDescribe.8=0\nRow.1=Grace\n"
         "\n[Script.accented]\nSQL=SELECT name FROM accented\nColumns=1\n"
         "Describe.13=12\nDescribe.6=20\nDescribe.5=NAME\nDescribe.8=1\nRow.1=" +
         kAccented +
         "\n"
         "\n[Script.broken]\nSQL=SELECT broken\nError=[42000]Syntax error near broken\n";
}

// The monotonic clock keeps a change of the system time from stretching or cutting a deadline.
int64_t nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Waits for a child to end within the rest of the deadline; stops it then.
int reap(pid_t pid, int64_t deadline) {
  // The result is the raw wait status, which run decodes, or -1 once the child had to be killed.
  int status = 0;
  while (nowMs() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
  }
  kill(pid, SIGKILL);
  // Blocks only until the kill takes effect, and collects the child so that no zombie stays
  // behind.
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

// argv[0] must be a full path, as execv searches no PATH. The input is written whole before any
// output is read, so keep it within what a pipe holds.
RunResult run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
              const std::string &input) {
  RunResult result;
  int in[2], out[2];
  // Close-on-exec drops the original pipe ends in the new program, while the dup2 copies stay
  // open. Otherwise the child would hold the write end of its own standard input and never see it
  // end.
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    // Set in the child alone; the rest, such as ODBCSYSINI from SetUp, is inherited.
    for (const auto &e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // _exit skips the atexit handlers copied by fork; removeProcessHome would delete the folder
    // the parent still uses.
    _exit(127);
  }
  close(in[0]);
  // While the parent held this write end, its read loop would never see the end of the output.
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return result;
  }
  // Holds for the whole process from here on: writing to a child that has ended then fails instead
  // of killing the test.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    // The program ended without reading; its output says why.
  }
  close(in[1]);
  int64_t deadline = nowMs() + kWaitMs;
  pollfd p{out[0], POLLIN, 0};
  for (;;) {
    int64_t left = deadline - nowMs();
    if (left <= 0 || poll(&p, 1, (int)left) != 1) break;
    char buffer[4096];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    // Zero means that the last holder of the write end has closed it.
    if (n <= 0) break;
    result.output.append(buffer, (size_t)n);
  }
  close(out[0]);
  int status = reap(pid, deadline);
  // Exit code 3 gives 3; death by a signal and reap's -1 both give -1.
  result.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void DriverManagerTest::SetUp() {
  TempDirTest::SetUp();
  setenv("ODBCSYSINI", dir().c_str(), 1);
  // A fatal assertion only leaves the helper it stands in; this wrapper makes SetUp stop too.
  ASSERT_NO_FATAL_FAILURE(layOutBundle());
  ASSERT_NO_FATAL_FAILURE(startServer());
  ASSERT_NO_FATAL_FAILURE(registerDriver());
}

void DriverManagerTest::TearDown() {
  stopServer();
  unsetenv("ODBCSYSINI");
  TempDirTest::TearDown();
}

void layOutPrivateBundle(std::string *target) {
  namespace fs = std::filesystem;
  *target = std::string(getenv("TARNW_ODBC_HOME")) + "/Contents/MacOS";
  std::error_code failed;
  fs::create_directories(*target, failed);
  ASSERT_FALSE(failed) << failed.message();
  for (const char *name :
       {"oxtwl20.ini", "oxtwl20i.cat", "oxtwl20i.mo", "oxutili.mo", "liboxvgan20.so"}) {
    // copy_file refuses to overwrite, so the target directory must not hold these files yet.
    fs::copy_file(std::string(TARNW_BUNDLE_DIR) + "/" + name, *target + "/" + name, failed);
    ASSERT_FALSE(failed) << name << ": " << failed.message();
  }
}

std::string readAll(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {
std::string gProcessHome;
void removeProcessHome() { tarnw_test::removeTree(gProcessHome); }
}  // namespace

std::string layOutProcessBundle(const char *prefix) {
  namespace fs = std::filesystem;
  if (!gProcessHome.empty()) return gProcessHome;
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  // mkdtemp replaces the six X's in place, hence the writable string.
  if (mkdtemp(&pattern[0]) == nullptr) return "";
  gProcessHome = pattern;
  // Registered after gProcessHome was constructed, so the handler runs before that string is
  // destroyed.
  atexit(removeProcessHome);
  std::error_code failed;
  const std::string bundle = gProcessHome + "/Contents/MacOS";
  fs::create_directories(bundle, failed);
  for (const char *name :
       {"oxtwl20.ini", "oxtwl20i.cat", "oxtwl20i.mo", "oxutili.mo", "liboxvgan20.so"})
    if (!failed)
      fs::copy_file(std::string(TARNW_BUNDLE_DIR) + "/" + name, bundle + "/" + name, failed);
  return failed ? "" : gProcessHome;
}

void DriverManagerTest::layOutBundle() {
  std::string target;
  layOutPrivateBundle(&target);
}

void DriverManagerTest::startServer() {
  // The scripts begin with a newline, so their first section header starts a line of its own
  // however the profile ends.
  std::string profile = readAll(TARNW_SOURCE_DIR "/testserver/profiles/driver.ini") + scripts();
  ASSERT_TRUE(writeFile("server.ini", profile));
  server_.start(TARNW_TESTSERVER, path("server.ini"),
                std::string(getenv("TARNW_ODBC_HOME")) + "/Contents/MacOS/oxtwl20.ini");
}

void DriverManagerTest::stopServer() { server_.stop(); }

// The driver into ODBCSYSINI's odbcinst.ini, the DSN into the user file
// ODBCINI names (odbcinst -s without -l), never the system's.
void DriverManagerTest::registerDriver() {
  // DontDLClose=0 lets unixODBC unload the driver after its last connection, which the load and
  // reload test relies on.
  ASSERT_TRUE(writeFile("driver.tmpl",
                        std::string("[Tarnfield]\nDescription=Tarnfield\nDontDLClose=0\nDriver=") +
                            TARNW_DRIVER_OBJECT + "\n"));
  ASSERT_TRUE(writeFile("dsn.tmpl", std::string("[") + kDsn +
                                        "]\nDriver=Tarnfield\nHost=127.0.0.1\nPort=" +
                                        std::to_string(server_.port()) + "\n"));
  std::map<std::string, std::string> env;
  for (const auto &e : {std::string("driver"), std::string("dsn")}) {
    RunResult r =
        run({"/usr/bin/odbcinst", "-i", e == "driver" ? "-d" : "-s", "-f", path(e + ".tmpl")}, env);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  // Exit status 0 does not tell which files odbcinst wrote; this checks that the entries landed in
  // the test's own.
  std::string registered = readFile("odbc.ini");
  ASSERT_NE(registered.find(std::string("[") + kDsn + "]"), std::string::npos) << registered;
  ASSERT_NE(readFile("odbcinst.ini").find("[Tarnfield]"), std::string::npos);
}

std::map<std::string, std::string> DriverManagerTest::programEnv() const {
  return {{"LD_PRELOAD", TARNW_SANITIZER_PRELOAD},
          {"ASAN_OPTIONS", "detect_leaks=0"},
          {"UBSAN_OPTIONS", "print_stacktrace=1"}};
}

// Needs no DSN. Extra text must begin with a semicolon, or it would become part of the password.
std::string DriverManagerTest::connectText(const std::string &more) const {
  return "DRIVER={Tarnfield};HST=127.0.0.1;PRT=" + std::to_string(server_.port()) +
         ";UID=alice;PWD=pw" + more;
}

}  // namespace dm_test
