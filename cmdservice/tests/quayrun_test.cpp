// quayrun.exe run as a child on the Win32 stand-in: command lines, install
// and removal, and runs under scmctl and in the console. Every test has its
// own stand-in root and a PATH whose "java" is a script that records its
// calls; every wait is bounded.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmdservice/quayrunmsg_ids.h"
#include "platform/win32/win32evlog.h"
#include "platform/win32/win32reg.h"
#include "platform/win32/win32sim.h"
#include "platform/win32/win32svc.h"
#include "runtime/tests/support/testenv.h"

// Runs quayrun as a child process and judges it by what it leaves behind: exit code, output, event
// and status records, registry values and the calls logged by a fake java script. The fixture
// passes a private directory tree to the children through the environment and reads the same files
// itself. Many tests clear the log, run one step and compare event ids in order. Service processes
// are reparented to the test process, which can therefore wait for them by pid and kill leftovers.
// Flag files steer the script.
extern char **environ;

namespace {

using win32sim::EventRecord;
using win32sim::StatusRecord;

// Bounds the wait for one child to exit; after it the child is killed and the test fails.
const int kProgramTimeoutMs = 60000;
const int kWaitStepMs = 20;
// With steps of 20 ms this allows 3000 checks of a condition before waitUntil gives up.
const int kStateTimeoutMs = 60000;
const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";
const char kSourcesKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// The script picks its behaviour from its last argument, because the service commands end in -s or
// -q. With -s it lingers until stop.flag appears, which is what -q creates, so the two calls
// cooperate as a server and its stop command would. The loop ends by itself after 1200 naps of
// 0.05 s, about a minute, with exit code 9, so a forgotten script does not stay forever.
std::string fakeJava(const std::string &dir) {
  // The script sets its own PATH since the one it inherits holds nothing but the fake java, and it
  // needs cat, sleep, touch and rm. It logs "directory|arguments" before looking at any flag, so a
  // call is on record even when start.unlink makes the script delete itself or start.exit makes it
  // quit at once with the code in that file.
  return "#!/bin/sh\n"
         "PATH=/usr/bin:/bin\n"
         "dir='" +
         dir +
         "'\n"
         "printf '%s|%s\\n' \"$(pwd)\" \"$*\" >> \"$dir/java.calls\"\n"
         "for a in \"$@\"; do last=$a; done\n"
         "case \"$last\" in\n"
         "  -s)\n"
         "    if [ -e \"$dir/start.unlink\" ]; then rm -f \"$0\"; fi\n"
         "    if [ -e \"$dir/start.exit\" ]; then exit \"$(cat \"$dir/start.exit\")\"; fi\n"
         "    i=0\n"
         "    while [ ! -e \"$dir/stop.flag\" ]; do\n"
         "      i=$((i+1)); if [ $i -gt 1200 ]; then exit 9; fi\n"
         "      sleep 0.05\n"
         "    done\n"
         "    exit 0;;\n"
         "  -q) touch \"$dir/stop.flag\"; exit 0;;\n"
         "esac\n"
         "exit 2\n";
}

// The exit code stays -1 when the program could not be spawned, was not waited for, ran out of
// time or died from a signal.
struct Result {
  int exitCode = -1;
  std::string output;  // standard output and error
};

class QuayrunTest : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Only the name is fixed here; the directory itself is not created, so a test that needs files
    // in it before the first run has to make it.
    root_ = path("win32");
    work_ = path("work");
    bin_ = path("bin");
    ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(bin_.c_str(), 0700), 0);
    ASSERT_TRUE(writeFile("bin/java", fakeJava(dir())));
    ASSERT_EQ(chmod((bin_ + "/java").c_str(), 0700), 0);
    // Only the fake "java" is on the path the commands are looked up on.
    const char *oldPath = getenv("PATH");
    // TearDown puts this value back, since the change of PATH affects the whole test process and
    // would reach later tests.
    savedPath_ = oldPath != nullptr ? oldPath : "/usr/bin:/bin";
    setenv("PATH", bin_.c_str(), 1);
    setenv(win32sim::kRootVariable, root_.c_str(), 1);
    // Orphaned service processes come back to this process, which reaps them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }

  void TearDown() override {
    // Children go first: they may still be writing below the temporary directory that the base
    // class cleans up last.
    killChildren();
    unsetenv(win32sim::kRootVariable);
    setenv("PATH", savedPath_.c_str(), 1);
    TempDirTest::TearDown();
  }

  // Ends every process left below this one (services, start commands).
  void killChildren() {
    // Killing a process hands its own children to this one, as it is the subreaper, so they show
    // up in the list only on the next round. A service with a running script thus takes two
    // rounds, and a third finds the list empty. The limit of 20 keeps the loop finite.
    for (int round = 0; round < 20; round++) {
      std::vector<pid_t> children;
      // The list belongs to one thread; the process id used as thread id selects the main thread.
      std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
      pid_t pid;
      while (list >> pid) children.push_back(pid);
      if (children.empty()) return;
      for (pid_t child : children) {
        kill(child, SIGKILL);
        // Without reaping, the killed child would stay in the list as a zombie and the rounds
        // would not come to an empty list.
        waitpid(child, nullptr, 0);
      }
    }
  }

  // Runs a program with the given argv (argv[0] as given) in dir; bounded.
  Result spawn(const std::string &program, const std::vector<std::string> &args,
               const std::string &dir, pid_t *started = nullptr, bool wait = true) {
    Result result;
    // One file serves every run and is truncated at each spawn, so output must be read before the
    // next program starts.
    std::string out = path("output.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error duplicates the already opened descriptor rather than opening the file again,
    // so both streams share one offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // The argument pointers below point into these copies, which therefore must not be resized or
    // destroyed before the spawn call.
    std::vector<std::string> storage = args;
    std::vector<char *> argv;
    for (std::string &a : storage) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Passing environ hands over the current values of PATH and the root variable, including
    // changes a test made after SetUp.
    int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << program;
    // The pid is not usable after a failed spawn, so neither the caller's variable nor the wait
    // may see it.
    if (error != 0) return result;
    if (started != nullptr) *started = pid;
    // Without the wait the caller owns the child: it has to call waitFor with the pid, or leave
    // the process to killChildren.
    if (!wait) return result;
    result.exitCode = waitFor(pid, kProgramTimeoutMs);
    result.output = readFile("output.txt");
    return result;
  }

  // The exit code of a child within the time; -1 (and the child killed) after it.
  int waitFor(pid_t pid, int timeoutMs) {
    // A pidfd becomes readable when the process ends, which gives a wait with a time limit;
    // waitpid alone has none. It works equally for a service process that was started by scmctl
    // and not by this class.
    int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    pollfd p = {pidfd, POLLIN, 0};
    bool ended = pidfd >= 0 && poll(&p, 1, timeoutMs) == 1;
    if (pidfd >= 0) close(pidfd);
    // Failing to get a pidfd is treated like a timeout: the test fails and the child is killed, so
    // the waitpid below cannot block on a process that runs on.
    if (!ended) {
      ADD_FAILURE() << "process " << pid << " did not end in time";
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal gives -1 as well, so a crash cannot pass for an exit code of 0.
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The binary is the same for every argv0; only the string the program sees as its own name
  // changes. An empty dir means the work directory.
  Result quayrun(std::vector<std::string> args, const std::string &argv0 = TARNW_QUAYRUN,
                 const std::string &dir = "") {
    args.insert(args.begin(), argv0);
    return spawn(TARNW_QUAYRUN, args, dir.empty() ? work_ : dir);
  }

  Result scmctl(std::vector<std::string> args) {
    args.insert(args.begin(), "scmctl");
    return spawn(TARNW_SCMCTL, args, work_);
  }

  // A log that cannot be read fails the test but still returns what was collected, so callers that
  // index into the result assert its size first.
  std::vector<EventRecord> events() {
    std::vector<EventRecord> records;
    std::string error;
    EXPECT_TRUE(win32sim::readEventLog(&records, &error)) << error;
    return records;
  }

  std::vector<DWORD> ids(const std::vector<EventRecord> &records) {
    std::vector<DWORD> out;
    for (const EventRecord &r : records) out.push_back(r.id);
    return out;
  }
  std::vector<DWORD> ids() { return ids(events()); }

  // Forgets the log, so a step's records can be read alone.
  void clearLog() { unlink((root_ + "/eventlog/Application.log").c_str()); }

  std::vector<StatusRecord> status(const std::string &name) {
    std::vector<StatusRecord> records;
    std::string error;
    EXPECT_TRUE(win32sim::readStatus(name, &records, &error)) << error;
    return records;
  }

  // The records are kept in order, so the list shows the path the service took and its last
  // element is the current state.
  std::vector<DWORD> states(const std::string &name) {
    std::vector<DWORD> out;
    for (const StatusRecord &r : status(name)) out.push_back(r.state);
    return out;
  }

  // The condition is tried before the first sleep and once more after the last one, so a change
  // during the final nap still counts. Only the sleeps are added up; the time spent inside the
  // condition comes on top.
  bool waitUntil(const std::function<bool()> &done, int timeoutMs = kStateTimeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += kWaitStepMs) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
    }
    return done();
  }

  // No records at all means not started yet, which must not be taken for stopped.
  bool stopped(const std::string &name) {
    auto s = states(name);
    return !s.empty() && s.back() == SERVICE_STOPPED;
  }

  std::string javaCalls() { return readFile("java.calls"); }

  // Missing keys and values come back as marker texts instead of failures, so a comparison prints
  // which of the two was missing. Numbers are returned in decimal, so a DWORD of 7 reads "7".
  std::string value(const std::string &key, const std::string &name) {
    win32sim::Registry registry;
    DWORD code;
    EXPECT_TRUE(win32sim::registryRead(&registry, &code));
    // The registry map is looked up by lower-case key names, so tests can write the paths in their
    // usual spelling.
    auto it = registry.find(win32sim::lower(key));
    if (it == registry.end()) return "(no key)";
    win32sim::RegValue *v = win32sim::findValue(it->second, name);
    if (v == nullptr) return "(no value)";
    if (v->type == REG_DWORD) {
      uint32_t n;
      // The data is held as raw bytes in a string, so the number is copied out instead of read
      // through a cast pointer.
      memcpy(&n, v->data.data(), sizeof n);
      return std::to_string(n);
    }
    return v->data;
  }

  bool hasKey(const std::string &key) {
    win32sim::Registry registry;
    DWORD code;
    EXPECT_TRUE(win32sim::registryRead(&registry, &code));
    return registry.count(win32sim::lower(key)) != 0;
  }

  // Goes through the update function rather than writing the file, and returning ERROR_SUCCESS
  // from the callback reports the edit as good. The assertion inside leaves this helper only, not
  // the calling test.
  void editRegistry(const std::function<void(win32sim::Registry &)> &edit) {
    DWORD code;
    ASSERT_TRUE(win32sim::registryUpdate(
        [&](win32sim::Registry &r) -> DWORD {
          edit(r);
          return ERROR_SUCCESS;
        },
        &code));
  }

  // Expects a silent success, so it suits the set-up of a test; installs that should fail call
  // quayrun directly. The extra options follow -c, and the scanner accepts them in any order.
  void install(const std::string &name, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-s", name, "-c"};
    args.insert(args.end(), more.begin(), more.end());
    Result r = quayrun(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(r.output, "");
  }

  // scmctl start; the pid of the service process.
  pid_t start(const std::string &name) {
    Result r = scmctl({"start", name});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The pid is parsed from scmctl's text: "(process " has 9 characters, so the digits begin 9
    // behind the match. Without a match the result is 0, which is no valid child pid.
    size_t at = r.output.find("(process ");
    return at == std::string::npos ? 0 : (pid_t)atol(r.output.c_str() + at + 9);
  }

  // These are full paths below the temporary directory, apart from savedPath_, which holds the
  // PATH of the test process before SetUp replaced it.
  std::string root_, work_, bin_, savedPath_;
};

// ---------------------------------------------------------------------------
// Command lines.

struct LineCase {
  const char *what;
  std::vector<std::string> args;
  int exitCode;
  // Compared as a whole list, so an additional or reordered report fails the row too.
  std::vector<DWORD> ids;
};

TEST_F(QuayrunTest, CommandLineErrorsTable) {
  // One character over the limit of 260 named by the row that uses it; the same length is used for
  // the vm value below.
  const std::string longName(261, 'n');
  // The first word has just 9 characters, but the value has 10 + 290 = 300. The row expects the
  // name to be rejected, which shows that the length is checked before the value is cut at the
  // blank.
  const std::string blankAtTen = "abcdefghi " + std::string(290, 'b');
  const std::string longVm(261, 'v');
  const std::string longClassPath(784, 'p');
  // One character shorter than the rejected class path: it passes the check of the single value,
  // and then fails because the whole command built around it is too long. The two rows therefore
  // expect different messages.
  const std::string classPathAtLimit(783, 'p');
  const LineCase cases[] = {
      {"create and delete", {"-s", "Proxy1", "-c", "-d"}, 1, {QRMSG_CREATE_AND_DELETE}},
      {"delete and create", {"-s", "Proxy1", "-d", "/c"}, 1, {QRMSG_CREATE_AND_DELETE}},
      {"no name", {"-c"}, 1, {QRMSG_NO_NAME}},
      {"blank value", {"-c", "-s", " ", ""}, 1, {QRMSG_UNKNOWN_OPTION}},
      {"name after the end of the options", {"-c", "--", "-s", "Proxy1"}, 1, {QRMSG_NO_NAME}},
      {"unknown option", {"-s", "Proxy1", "-x"}, 1, {QRMSG_UNKNOWN_OPTION}},
      {"missing value", {"-s"}, 1, {QRMSG_UNKNOWN_OPTION}},
      {"name over 260", {"-s", longName, "-c"}, 1, {QRMSG_NAME_TOO_LONG}},
      {"whole value counts", {"-s", blankAtTen, "-c"}, 1, {QRMSG_NAME_TOO_LONG}},
      {"vm over 260", {"-s", "P", "-v", longVm, "-c"}, 1, {QRMSG_VALUE_TOO_LONG}},
      {"class path of 784", {"-s", "P", "-p", longClassPath, "-c"}, 1, {QRMSG_VALUE_TOO_LONG}},
      {"class path of 783 overflows the command",
       {"-s", "P", "-p", classPathAtLimit, "-c"},
       1,
       {QRMSG_SYSTEM_ERROR, QRMSG_COMMAND_TOO_LONG}},
      {"javaw",
       {"-s", "Proxy1", "-v", "C:\\jdk\\bin\\javaw.exe", "-c"},
       1,
       {QRMSG_VM_NOT_SUPPORTED}},
      {"delete of a missing service",
       {"-s", "Nothing", "-d"},
       1,
       {QRMSG_SYSTEM_ERROR, QRMSG_NOT_OPENED, QRMSG_DELETE_FAILED}},
      {"run without a service manager", {"-s", "Proxy1"}, 1, {QRMSG_SYSTEM_ERROR}},
  };
  for (const LineCase &c : cases) {
    // Each row has to start with an empty log, since the ids are compared with everything in it.
    clearLog();
    Result r = quayrun(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(r.output, "") << c.what;
    EXPECT_EQ(ids(), c.ids) << c.what;
  }
  // The rows with a name and -c must fail before anything is stored, so neither name may have a
  // key after the loop.
  EXPECT_FALSE(hasKey(std::string(kServicesKey) + "Proxy1"));
  EXPECT_FALSE(hasKey(std::string(kServicesKey) + "P"));
}

TEST_F(QuayrunTest, ReportsCarryTheirStringsAndSource) {
  const std::string longVm(261, 'v');
  quayrun({"-s", "P", "-v", longVm, "-c"});
  auto records = events();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "quayrun");
  EXPECT_EQ(records[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(records[0].category, 0);
  // The first string is the option letter, the second the rejected value in full, not cut to the
  // limit.
  EXPECT_EQ(records[0].strings, (std::vector<std::string>{"v", longVm}));
  EXPECT_TRUE(records[0].data.empty());

  // A system failure: the call, the system's text and the code as data, then
  // the program's own message; in run mode under the service's name.
  clearLog();
  quayrun({"-s", "Proxy1"});
  records = events();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "Proxy1");
  // The strings are indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(records[0].strings.size(), 2u);
  EXPECT_EQ(records[0].strings[0], "StartServiceCtrlDispatcher");
  EXPECT_EQ(records[0].strings[1], win32sim::errorText(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  DWORD code = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  // The expected data is the code's bytes in the machine's own order, taken from the variable
  // directly.
  EXPECT_EQ(records[0].data, std::vector<BYTE>((BYTE *)&code, (BYTE *)&code + sizeof code));
}

TEST_F(QuayrunTest, WithoutTheStandInRootNothingIsReported) {
  unsetenv(win32sim::kRootVariable);
  EXPECT_EQ(quayrun({"-s", "Proxy1", "-c"}).exitCode, 1);
  EXPECT_EQ(quayrun({"-c"}).exitCode, 1);
  // The log can only be read with the root set again; it must then turn out empty, so neither of
  // the two runs wrote to it.
  setenv(win32sim::kRootVariable, root_.c_str(), 1);
  EXPECT_EQ(ids(), std::vector<DWORD>{});
}

// ---------------------------------------------------------------------------
// Installation.

TEST_F(QuayrunTest, CreateStoresServiceCommandsAndSources) {
  // A value keeps its first word; the next word ends the options.
  Result r = quayrun({"-p", "C:\\x\\a.jar", "-r", "-c", "-s", "Proxy1 ignored"});
  // The options come in an unusual order here, with -s last, so the name must not be needed before
  // the whole line is scanned.
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(ids(), std::vector<DWORD>{QRMSG_SERVICE_CREATED});
  EXPECT_EQ(events()[0].strings, std::vector<std::string>{"Proxy1"});
  const std::string key = std::string(kServicesKey) + "Proxy1";
  // The caller's class path comes first and the two fixed jars follow. Start and stop command
  // differ in the last argument alone.
  EXPECT_EQ(value(key, "StartCommand"),
            "java -Xrs -cp C:\\x\\a.jar;.\\lib\\twproxy.jar;.\\lib\\twssl.jar "
            "com.hmvik.tarnfield.proxy.ProxyServerAdmin -n Proxy1 -s");
  EXPECT_EQ(value(key, "StopCommand"),
            "java -Xrs -cp C:\\x\\a.jar;.\\lib\\twproxy.jar;.\\lib\\twssl.jar "
            "com.hmvik.tarnfield.proxy.ProxyServerAdmin -n Proxy1 -q");
  // The service later runs its commands in the directory quayrun was installed from, which the
  // child gets from spawn.
  EXPECT_EQ(value(key, "WorkingDirectory"), work_);
  EXPECT_EQ(value(key, "ImagePath"), std::string("\"") + TARNW_QUAYRUN + "\" -s Proxy1");
  EXPECT_EQ(value(key, "DisplayName"), "Proxy1");
  EXPECT_EQ(value(key, "Type"), std::to_string(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(value(key, "Start"), std::to_string(SERVICE_AUTO_START));
  EXPECT_EQ(value(key, "ErrorControl"), std::to_string(SERVICE_ERROR_IGNORE));
  // Two sources are registered: the program's own for install and removal, and one under the
  // service's name for its runs. Both take their message texts from the executable.
  for (const char *source : {"quayrun", "Proxy1"}) {
    EXPECT_EQ(value(std::string(kSourcesKey) + source, "EventMessageFile"), TARNW_QUAYRUN);
    // 7 is error 1 + warning 2 + information 4, the event types the source may report.
    EXPECT_EQ(value(std::string(kSourcesKey) + source, "TypesSupported"), "7");
  }
  struct stat st;
  ASSERT_EQ(stat((root_ + "/registry").c_str(), &st), 0);
  // Registry and root must be accessible to their owner alone, so the modes are compared exactly.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The rows show three rules. The jars are appended only when -p is given; -r switches -Xrs, so
// giving it twice cancels it; and jview has its own class path option and ignores -r. The path and
// the case of the java name do not change the template, and the name is stored as typed.
TEST_F(QuayrunTest, CommandTemplatesTable) {
  const char *tail = "com.hmvik.tarnfield.proxy.ProxyServerAdmin -n S -s";
  const std::string jars = ";.\\lib\\twproxy.jar;.\\lib\\twssl.jar ";
  struct {
    std::vector<std::string> args;
    std::string start;
  } cases[] = {
      {{"-p", "cp"}, "java -cp cp" + jars + tail},
      {{"-p", "cp", "-r"}, "java -Xrs -cp cp" + jars + tail},
      {{}, std::string("java ") + tail},
      {{"-r"}, std::string("java -Xrs ") + tail},
      {{"-r", "-r"}, std::string("java ") + tail},
      {{"-v", "jview", "-p", "cp"}, "jview /cp:a cp" + jars + tail},
      {{"-v", "jview", "-p", "cp", "-r"}, "jview /cp:a cp" + jars + tail},
      {{"-v", "jview"}, std::string("jview ") + tail},
      {{"-v", "jview", "-r"}, std::string("jview ") + tail},
      {{"-v", "C:\\JDK\\bin\\JAVA.EXE"}, std::string("C:\\JDK\\bin\\JAVA.EXE ") + tail},
      {{"-v", "/opt/jdk/bin/java"}, std::string("/opt/jdk/bin/java ") + tail},
      // Letters behind one lead are not options: "-rm" is -r alone.
      {{"-rm"}, std::string("java -Xrs ") + tail},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"-s", "S", "-c"};
    // A row's options are appended to the fixed ones, so an empty row tests the plain defaults.
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(quayrun(args).exitCode, 0) << c.start;
    EXPECT_EQ(value(std::string(kServicesKey) + "S", "StartCommand"), c.start);
    // The same service name is used in every row, and installing it again while it exists would
    // fail.
    ASSERT_EQ(quayrun({"-s", "S", "-d"}).exitCode, 0);
  }
}

TEST_F(QuayrunTest, ExecutablePathFromTheFirstArgument) {
  // The directory has 1 + 255 + 1 = 257 characters and, with the 11 of quayrun.exe, the path has
  // 268.
  const std::string longDir = "/" + std::string(255, 'd') + "/";
  struct {
    std::string argv0;
    int exitCode;
    // Filled in for successful rows only; for failures the loop looks at the event id instead.
    std::string imagePath;  // or the message expected
    DWORD id;
  } cases[] = {
      {"C:\\tools\\quayrun.exe", 0, "\"C:\\tools\\quayrun.exe\" -s S", QRMSG_SERVICE_CREATED},
      {"C:/tools/quayrun", 0, "\"C:/tools/quayrun.exe\" -s S", QRMSG_SERVICE_CREATED},
      {"quayrun", 0, "\"" + work_ + "\\quayrun.exe\" -s S", QRMSG_SERVICE_CREATED},
      {"bin\\quayrun.exe", 0, "\"" + work_ + "\\bin\\quayrun.exe\" -s S", QRMSG_SERVICE_CREATED},
      // An absolute directory without a drive stands as it is.
      {"/opt/tw/quayrun.exe", 0, "\"/opt/tw/quayrun.exe\" -s S", QRMSG_SERVICE_CREATED},
      {"\\tw\\quayrun", 0, "\"\\tw\\quayrun.exe\" -s S", QRMSG_SERVICE_CREATED},
      {"C:tools\\quayrun.exe", 1, "", QRMSG_DRIVE_RELATIVE},
      {longDir + "quayrun.exe", 1, "", QRMSG_PATH_TOO_LONG},
      {std::string(260, 'q'), 1, "", QRMSG_PATH_TOO_LONG},
  };
  for (const auto &c : cases) {
    clearLog();
    // The shell plays no part here, so argv0 reaches the program exactly as written, backslashes
    // included.
    Result r = quayrun({"-s", "S", "-c"}, c.argv0);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.argv0;
    auto records = events();
    ASSERT_FALSE(records.empty()) << c.argv0;
    // The result is the last record; others may precede it, such as the warning about a source key
    // that already exists.
    EXPECT_EQ(records.back().id, c.id) << c.argv0;
    if (c.exitCode == 0) {
      EXPECT_EQ(value(std::string(kServicesKey) + "S", "ImagePath"), c.imagePath);
      // Removes the service so the next row can install it under the same name.
      ASSERT_EQ(quayrun({"-s", "S", "-d"}).exitCode, 0);
    } else if (c.id == QRMSG_DRIVE_RELATIVE) {
      EXPECT_EQ(records.back().strings, std::vector<std::string>{c.argv0});
    }
  }
  // The quoted path keeps a name with blanks one word for the service manager.
  EXPECT_EQ(win32sim::splitCommandLine("\"C:\\Program Files\\quayrun.exe\" -s S")[0],
            "C:\\Program Files\\quayrun.exe");
}

TEST_F(QuayrunTest, WorkingDirectoryOver256) {
  std::string deep = work_;
  // Each level adds 41 characters, so the loop stops with a length from 257 to 297. The levels are
  // made one at a time because mkdir does not create missing parents, and each single name stays
  // short enough for the file system.
  while (deep.size() <= 256) {
    deep += "/" + std::string(40, 'w');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  Result r = quayrun({"-s", "S", "-c"}, TARNW_QUAYRUN, deep);
  EXPECT_EQ(r.exitCode, 1);
  auto records = events();
  ASSERT_EQ(ids(records), std::vector<DWORD>{QRMSG_DIRECTORY_TOO_LONG});
  // The rejected directory is reported in full.
  EXPECT_EQ(records[0].strings, std::vector<std::string>{deep});
}

TEST_F(QuayrunTest, SecondServiceAndLeftOverSources) {
  install("Proxy1");
  clearLog();
  // The program's own source exists by now and is not reported.
  install("Proxy2");
  EXPECT_EQ(ids(), std::vector<DWORD>{QRMSG_SERVICE_CREATED});

  // Installing an installed service fails in CreateService.
  clearLog();
  // The different case is deliberate: service names are compared without regard to it, so this
  // counts as the installed Proxy1.
  Result again = quayrun({"-s", "proxy1", "-c"});
  EXPECT_EQ(again.exitCode, 1);
  auto records = events();
  EXPECT_EQ(ids(records),
            (std::vector<DWORD>{QRMSG_SYSTEM_ERROR, QRMSG_NOT_ADDED, QRMSG_CREATE_FAILED}));
  EXPECT_EQ(records[0].strings,
            (std::vector<std::string>{"CreateService", win32sim::errorText(ERROR_SERVICE_EXISTS)}));

  // A service's source key that outlived its service is reported.
  editRegistry([](win32sim::Registry &r) {
    // Removing the service key alone leaves its event source behind, a state a normal removal
    // would not produce.
    r.erase(win32sim::lower(std::string(kServicesKey) + "Proxy2"));
  });
  clearLog();
  // The left-over source is just a warning: install still demands exit code 0.
  install("Proxy2");
  records = events();
  EXPECT_EQ(ids(records), (std::vector<DWORD>{QRMSG_EVENTLOG_ENTRY_EXISTS, QRMSG_SERVICE_CREATED}));
  EXPECT_EQ(records[0].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(records[0].strings, std::vector<std::string>{std::string(kSourcesKey) + "Proxy2"});
}

TEST_F(QuayrunTest, LockedDatabaseIsReportedAndWorkGoesOn) {
  // No program has run yet, so the root and its scm directory must be made by hand before the lock
  // file can be placed.
  ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root_ + "/scm").c_str(), 0700), 0);
  // The lock names this test process as its holder, a process that is alive for the whole test.
  ASSERT_TRUE(writeFile("win32/scm/lock", std::to_string(getpid()) + "\n"));
  install("Proxy1");
  auto records = events();
  EXPECT_EQ(ids(records), (std::vector<DWORD>{QRMSG_SYSTEM_ERROR, QRMSG_NO_DATABASE_LOCK,
                                              QRMSG_SERVICE_CREATED}));
  // The failed call is logged as an error although the program goes on; what it means for the
  // install follows as a warning.
  EXPECT_EQ(records[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(records[0].strings[0], "LockServiceDatabase");
  EXPECT_EQ(records[1].type, EVENTLOG_WARNING_TYPE);
  clearLog();
  EXPECT_EQ(quayrun({"-s", "Proxy1", "-d"}).exitCode, 0);
  EXPECT_EQ(ids(), (std::vector<DWORD>{QRMSG_SYSTEM_ERROR, QRMSG_NO_DATABASE_LOCK,
                                       QRMSG_SERVICE_DELETED}));
  // The other holder's lock is left alone.
  EXPECT_EQ(readFile("win32/scm/lock"), std::to_string(getpid()) + "\n");
}

// ---------------------------------------------------------------------------
// Removal.

TEST_F(QuayrunTest, DeleteRemovesServiceAndItsSource) {
  install("Proxy1");
  clearLog();
  Result r = quayrun({"-s", "Proxy1", "-d"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(ids(), std::vector<DWORD>{QRMSG_SERVICE_DELETED});
  EXPECT_FALSE(hasKey(std::string(kServicesKey) + "Proxy1"));
  EXPECT_FALSE(hasKey(std::string(kSourcesKey) + "Proxy1"));
  // The program's own source is shared by all services, so removing one service must leave it.
  EXPECT_TRUE(hasKey(std::string(kSourcesKey) + "quayrun"));

  clearLog();
  EXPECT_EQ(quayrun({"-s", "Proxy1", "-d"}).exitCode, 1);
  auto records = events();
  EXPECT_EQ(ids(records),
            (std::vector<DWORD>{QRMSG_SYSTEM_ERROR, QRMSG_NOT_OPENED, QRMSG_DELETE_FAILED}));
  EXPECT_EQ(records[0].strings[1], win32sim::errorText(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(QuayrunTest, DeleteWithTheSourceKeyGoneStillSucceeds) {
  install("Proxy1");
  // Only the source key goes; the service key stays, so the deletion has real work left to do.
  editRegistry(
      [](win32sim::Registry &r) { r.erase(win32sim::lower(std::string(kSourcesKey) + "Proxy1")); });
  clearLog();
  EXPECT_EQ(quayrun({"-s", "Proxy1", "-d"}).exitCode, 0);
  auto records = events();
  EXPECT_EQ(ids(records),
            (std::vector<DWORD>{QRMSG_SYSTEM_ERROR, QRMSG_KEY_NOT_DELETED, QRMSG_SERVICE_DELETED}));
  EXPECT_EQ(records[0].strings[0], "RegDeleteKey");
  // The missing source is downgraded to a warning and the run still ends with
  // QRMSG_SERVICE_DELETED and exit code 0.
  EXPECT_EQ(records[1].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(records[1].strings, std::vector<std::string>{std::string(kSourcesKey) + "Proxy1"});
  EXPECT_FALSE(hasKey(std::string(kServicesKey) + "Proxy1"));
}

// ---------------------------------------------------------------------------
// Runs under the service manager.

TEST_F(QuayrunTest, StartInterrogateStopUnderScmctl) {
  install("Proxy1", {"-p", "C:\\x\\a.jar"});
  clearLog();
  pid_t service = start("Proxy1");
  ASSERT_NE(service, 0);
  // A start that returned does not mean a running service, so the controls wait for the recorded
  // state.
  ASSERT_TRUE(waitUntil([&] {
    auto s = states("Proxy1");
    return !s.empty() && s.back() == SERVICE_RUNNING;
  }));
  // 4 is the Win32 interrogate control, which makes the service report its status again without
  // changing it; 1 in the next line is stop.
  EXPECT_EQ(scmctl({"control", "Proxy1", "4"}).exitCode, 0);
  EXPECT_EQ(scmctl({"control", "Proxy1", "1"}).exitCode, 0);
  ASSERT_TRUE(waitUntil([&] { return stopped("Proxy1"); }));
  // The stopped state is recorded before the process has exited, so the exit code needs a wait of
  // its own. It works on a pid that spawn did not create because the orphan was handed to this
  // process.
  EXPECT_EQ(waitFor(service, kProgramTimeoutMs), 0);

  auto records = events();
  std::vector<DWORD> got = ids(records);
  // The slices below take three records and then the rest, so the count must be certain first.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(std::vector<DWORD>(got.begin(), got.begin() + 3),
            (std::vector<DWORD>{QRMSG_START_LAUNCHED, QRMSG_STOP_EVENT, QRMSG_STOP_LAUNCHED}));
  // Both processes ended before the service stopped, in either order.
  std::vector<DWORD> ends(got.begin() + 3, got.end());
  // Sorting removes the race between the two ends, so the expected list has to be in ascending id
  // order.
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(ends, (std::vector<DWORD>{QRMSG_START_ENDED, QRMSG_STOP_ENDED}));
  for (const EventRecord &r : records) EXPECT_EQ(r.source, "Proxy1");
  EXPECT_EQ(records[0].strings[0], value(std::string(kServicesKey) + "Proxy1", "StartCommand"));

  auto s = status("Proxy1");
  // Stop is 1 and shutdown 4, together the 5 that scmctl prints as controls=0x5 further down.
  // While the start is pending the service accepts neither.
  const DWORD both = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  // state, controls, check point, wait hint
  const DWORD expect[][4] = {
      {SERVICE_START_PENDING, 0, 0, 60000},  {SERVICE_START_PENDING, 0, 1, 60000},
      {SERVICE_RUNNING, both, 0, 3000},      {SERVICE_RUNNING, both, 0, 3000},
      {SERVICE_STOP_PENDING, both, 1, 3000}, {SERVICE_STOP_PENDING, both, 1, 3000},
      {SERVICE_STOP_PENDING, both, 2, 3000}, {SERVICE_STOPPED, both, 0, 3000},
  };
  // One row per record: the second running entry answers the interrogate, and the stop counts its
  // check point from 1 to 2 before the final state resets it to 0.
  ASSERT_EQ(s.size(), sizeof expect / sizeof expect[0]);
  for (size_t i = 0; i < s.size(); i++) {
    EXPECT_EQ(s[i].type, SERVICE_WIN32_OWN_PROCESS) << i;
    EXPECT_EQ(s[i].state, expect[i][0]) << i;
    EXPECT_EQ(s[i].controls, expect[i][1]) << i;
    EXPECT_EQ(s[i].checkPoint, expect[i][2]) << i;
    EXPECT_EQ(s[i].waitHint, expect[i][3]) << i;
    EXPECT_EQ(s[i].win32ExitCode, 0u) << i;
  }
  // The commands ran in the working directory with their arguments.
  std::string calls = javaCalls();
  // The part before the bar is the script's current directory, so this one search proves both the
  // directory and the beginning of the arguments.
  EXPECT_NE(calls.find(work_ + "|-cp C:\\x\\a.jar;"), std::string::npos) << calls;
  EXPECT_NE(calls.find("-n Proxy1 -s\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("-n Proxy1 -q\n"), std::string::npos) << calls;

  // What a user reads.
  Result log = scmctl({"log"});
  EXPECT_EQ(log.exitCode, 0);
  EXPECT_NE(log.output.find("Proxy1 information 0x400007D7: The service stop event was received."),
            std::string::npos)
      << log.output;
  Result shown = scmctl({"status", "Proxy1"});
  EXPECT_NE(shown.output.find("type=0x10 state=STOPPED controls=0x5 exit=0"), std::string::npos)
      << shown.output;

  // A stopped service takes no controls; removal works again.
  EXPECT_EQ(scmctl({"control", "Proxy1", "1"}).exitCode, 1);
  EXPECT_EQ(quayrun({"-s", "Proxy1", "-d"}).exitCode, 0);
}

TEST_F(QuayrunTest, ShutdownStopsLikeStop) {
  install("Proxy1");
  pid_t service = start("Proxy1");
  // Waits for the script's own log line, so the shutdown meets a start command that is really
  // running. The newline in the pattern pins -s to the end of the call.
  ASSERT_TRUE(waitUntil([&] { return javaCalls().find(" -s\n") != std::string::npos; }));
  // 5 is the Win32 shutdown control.
  EXPECT_EQ(scmctl({"control", "Proxy1", "5"}).exitCode, 0);
  ASSERT_TRUE(waitUntil([&] { return stopped("Proxy1"); }));
  EXPECT_EQ(waitFor(service, kProgramTimeoutMs), 0);
  EXPECT_NE(javaCalls().find(" -q\n"), std::string::npos);
}

TEST_F(QuayrunTest, StopCommandThatCannotStartKillsTheStartCommand) {
  install("Proxy1");
  ASSERT_TRUE(writeFile("start.unlink", ""));  // the start command removes "java"
  clearLog();
  pid_t service = start("Proxy1");
  ASSERT_TRUE(waitUntil([&] { return javaCalls().find(" -s\n") != std::string::npos; }));
  // The script logs its call first and removes itself afterwards, so seeing the call is not
  // enough; java has to be gone before the stop command is tried.
  ASSERT_TRUE(waitUntil([&] { return access((bin_ + "/java").c_str(), F_OK) != 0; }));
  // The log line can appear before the service has recorded the running state, and the stop should
  // arrive after it.
  ASSERT_TRUE(waitUntil([&] {
    auto s = states("Proxy1");
    return !s.empty() && s.back() == SERVICE_RUNNING;
  }));
  EXPECT_EQ(scmctl({"control", "Proxy1", "1"}).exitCode, 0);
  ASSERT_TRUE(waitUntil([&] { return stopped("Proxy1"); }));
  EXPECT_EQ(waitFor(service, kProgramTimeoutMs), 0);
  auto records = events();
  // No stop.flag is ever created here, so the start command would go on waiting; that
  // QRMSG_START_ENDED follows the failed launch comes from its being killed.
  EXPECT_EQ(ids(records), (std::vector<DWORD>{QRMSG_START_LAUNCHED, QRMSG_STOP_EVENT,
                                              QRMSG_SYSTEM_ERROR, QRMSG_PROCESS_NOT_STARTED,
                                              QRMSG_STOP_NOT_LAUNCHED, QRMSG_START_ENDED}));
  EXPECT_EQ(records[2].strings[0], "CreateProcess");
  std::vector<DWORD> checkPoints;
  for (const StatusRecord &r : status("Proxy1"))
    if (r.state == SERVICE_STOP_PENDING) checkPoints.push_back(r.checkPoint);
  // An ordinary stop records 1, 1, 2; the failed launch adds one more entry with check point 2.
  EXPECT_EQ(checkPoints, (std::vector<DWORD>{1, 1, 2, 2}));
  EXPECT_EQ(javaCalls().find(" -q\n"), std::string::npos);
}

TEST_F(QuayrunTest, StartCommandEndingByItself) {
  install("Proxy1");
  // The script reads the 3 from this file and exits with it at once, without any stop having been
  // asked for.
  ASSERT_TRUE(writeFile("start.exit", "3"));
  clearLog();
  pid_t service = start("Proxy1");
  ASSERT_TRUE(waitUntil([&] { return stopped("Proxy1"); }));
  // The 3 of the start command is not passed on; the service process itself exits with 0.
  EXPECT_EQ(waitFor(service, kProgramTimeoutMs), 0);
  auto records = events();
  EXPECT_EQ(ids(records),
            (std::vector<DWORD>{QRMSG_START_LAUNCHED, QRMSG_START_ENDED, QRMSG_START_STOPPED}));
  EXPECT_EQ(records[2].type, EVENTLOG_WARNING_TYPE);
  // There is no stop pending entry: the service goes straight from running to stopped.
  EXPECT_EQ(states("Proxy1"), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_START_PENDING,
                                                  SERVICE_RUNNING, SERVICE_STOPPED}));
}

TEST_F(QuayrunTest, StartCommandThatCannotStart) {
  install("Proxy1");
  // Removed after the install and before the start. scmctl still succeeds, since launching the
  // command happens later, in the service process.
  ASSERT_EQ(unlink((bin_ + "/java").c_str()), 0);
  clearLog();
  pid_t service = start("Proxy1");
  ASSERT_TRUE(waitUntil([&] { return stopped("Proxy1"); }));
  EXPECT_EQ(waitFor(service, kProgramTimeoutMs), 0);
  auto records = events();
  EXPECT_EQ(ids(records), (std::vector<DWORD>{QRMSG_SYSTEM_ERROR, QRMSG_PROCESS_NOT_STARTED,
                                              QRMSG_START_NOT_LAUNCHED}));
  EXPECT_EQ(records[1].strings, records[2].strings);
  // Running must not be reported at all, as the command was not launched.
  EXPECT_EQ(states("Proxy1"),
            (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_START_PENDING, SERVICE_STOPPED}));
}

TEST_F(QuayrunTest, BadRegistryValuesEndTheRunBeforeAnythingStarts) {
  const std::string key = std::string(kServicesKey) + "Proxy1";
  // Each row damages one value of a fresh install and names that value together with the error its
  // reading should give.
  struct {
    const char *what;
    std::function<void(win32sim::RegKey &)> edit;
    const char *valueName;
    DWORD code;
  } cases[] = {
      {"StopCommand missing",
       [](win32sim::RegKey &k) {
         for (auto it = k.values.begin(); it != k.values.end(); ++it)
           if (it->name == "StopCommand") {
             // Erasing invalidates the iterator, so the loop has to be left at once.
             k.values.erase(it);
             break;
           }
       },
       "StopCommand", ERROR_FILE_NOT_FOUND},
      {"StartCommand of 261 characters",
       [](win32sim::RegKey &k) { win32sim::findValue(k, "StartCommand")->data.assign(261, 'j'); },
       "StartCommand", ERROR_MORE_DATA},
  };
  for (const auto &c : cases) {
    install("Proxy1");
    // The index operator would create a missing key, but the install above has just made this one.
    editRegistry([&](win32sim::Registry &r) { c.edit(r[win32sim::lower(key)]); });
    clearLog();
    // The start itself succeeds; the damage is found only once the service process reads its
    // values.
    pid_t service = start("Proxy1");
    ASSERT_TRUE(waitUntil([&] { return stopped("Proxy1"); })) << c.what;
    EXPECT_EQ(waitFor(service, kProgramTimeoutMs), 0) << c.what;
    auto records = events();
    ASSERT_EQ(ids(records), (std::vector<DWORD>{QRMSG_SYSTEM_ERROR, QRMSG_VALUE_NOT_READ}))
        << c.what;
    EXPECT_EQ(records[0].strings[1], win32sim::errorText(c.code)) << c.what;
    EXPECT_EQ(records[1].strings, (std::vector<std::string>{key, c.valueName})) << c.what;
    // Stopped with a service-specific error rather than left start pending.
    auto s = status("Proxy1");
    // Just start pending and stopped; the second entry is examined below.
    ASSERT_EQ(s.size(), 2u) << c.what;
    // This code tells the service manager to look at the specific exit code for the program's own
    // error number.
    EXPECT_EQ(s[1].win32ExitCode, (DWORD)ERROR_SERVICE_SPECIFIC_ERROR) << c.what;
    EXPECT_EQ(s[1].specificExitCode, 1u) << c.what;
    // The call log is not cleared between rows, so it must still be empty after the last one.
    EXPECT_EQ(javaCalls(), "") << c.what;
    // Uninstalling works despite the damaged value and clears the way for the next row's install.
    ASSERT_EQ(quayrun({"-s", "Proxy1", "-d"}).exitCode, 0);
  }
}

TEST_F(QuayrunTest, DeleteWhileRunningWarnsAndGoesOn) {
  install("Proxy1");
  pid_t service = start("Proxy1");
  // The service must be busy when it is deleted; the deletion would go through without a warning
  // otherwise.
  ASSERT_TRUE(waitUntil([&] { return javaCalls().find(" -s\n") != std::string::npos; }));
  clearLog();
  EXPECT_EQ(quayrun({"-s", "Proxy1", "-d"}).exitCode, 0);
  auto records = events();
  EXPECT_EQ(ids(records), (std::vector<DWORD>{QRMSG_SYSTEM_ERROR, QRMSG_SERVICE_NOT_DELETED,
                                              QRMSG_SERVICE_DELETED}));
  // The same kind of record is an error elsewhere; here it is a warning because the deletion
  // continues.
  EXPECT_EQ(records[0].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(records[0].strings,
            (std::vector<std::string>{"DeleteService",
                                      win32sim::errorText(ERROR_SERVICE_MARKED_FOR_DELETE)}));
  EXPECT_FALSE(hasKey(std::string(kSourcesKey) + "Proxy1"));
  // The service marked for deletion still takes the stop control, although its event source is
  // already gone.
  EXPECT_EQ(scmctl({"control", "Proxy1", "1"}).exitCode, 0);
  ASSERT_TRUE(waitUntil([&] { return stopped("Proxy1"); }));
  EXPECT_EQ(waitFor(service, kProgramTimeoutMs), 0);
  // The second deletion succeeds, so the service was still registered after the first one and is
  // removed once it has stopped.
  EXPECT_EQ(quayrun({"-s", "Proxy1", "-d"}).exitCode, 0);
}

TEST_F(QuayrunTest, ScmctlRefusesWhatItCannotDo) {
  Result r = scmctl({"start", "Nothing"});
  EXPECT_EQ(r.exitCode, 1);
  // 1060 is the Win32 code for a service that does not exist; 1062 below says that it has not been
  // started. The control request checks for a running service, so an unknown name gets the second.
  EXPECT_NE(r.output.find("(1060)"), std::string::npos) << r.output;
  r = scmctl({"control", "Nothing", "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("(1062)"), std::string::npos) << r.output;
  // Exit code 2 marks a command line that cannot be understood, as opposed to 1 for a request that
  // was refused.
  EXPECT_EQ(scmctl({"control", "Nothing", "x"}).exitCode, 2);
  EXPECT_EQ(scmctl({}).exitCode, 2);
}

// ---------------------------------------------------------------------------
// Console mode.

TEST_F(QuayrunTest, ConsoleModeStopsOnASignal) {
  install("Proxy1");
  clearLog();
  pid_t console = 0;
  // Started without waiting. Its output goes to output.txt, so no other program may be spawned
  // until that file has been read; polling the event log is fine, since it happens in this
  // process.
  spawn(TARNW_QUAYRUN, {TARNW_QUAYRUN, "-s", "Proxy1", "-m"}, work_, &console, false);
  ASSERT_NE(console, 0);
  // The signal is held back until the start command is launched, so that there is something to
  // stop and the order of the records is fixed.
  ASSERT_TRUE(waitUntil([&] {
    for (DWORD id : ids())
      if (id == QRMSG_START_LAUNCHED) return true;
    return false;
  }));
  kill(console, SIGTERM);
  EXPECT_EQ(waitFor(console, kProgramTimeoutMs), 0);
  auto records = events();
  std::vector<DWORD> got = ids(records);
  // Five records are compared in order; the other two, the ends of the start and stop commands,
  // are only counted.
  ASSERT_EQ(got.size(), 7u);
  // The process has a console: AllocConsole fails and is only warned about.
  EXPECT_EQ(std::vector<DWORD>(got.begin(), got.begin() + 5),
            (std::vector<DWORD>{QRMSG_SYSTEM_ERROR, QRMSG_NO_CONSOLE, QRMSG_START_LAUNCHED,
                                QRMSG_STOP_EVENT, QRMSG_STOP_LAUNCHED}));
  EXPECT_EQ(records[0].strings[0], "AllocConsole");
  for (const EventRecord &r : records) EXPECT_EQ(r.source, "Proxy1");
  // No service manager is involved in console mode, so no status may be recorded.
  EXPECT_EQ(status("Proxy1").size(), 0u);
  EXPECT_EQ(readFile("output.txt"), "");
}

TEST_F(QuayrunTest, ConsoleModeExitsZeroWhenTheRunFails) {
  clearLog();
  Result r = quayrun({"-s", "Missing", "-m"});
  // The missing key stops the run, yet the exit code is 0, unlike the 1 of a bad command line;
  // only the event log tells of the failure.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ids(), (std::vector<DWORD>{QRMSG_SYSTEM_ERROR, QRMSG_KEY_NOT_OPENED}));
}

}  // namespace
