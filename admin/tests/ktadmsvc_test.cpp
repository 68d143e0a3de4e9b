// Services on this host: the services file entry of a service's port,
// starting a service program and pinging it, and events delivered to a
// service's or the agent's queue. The services file lives in the test's
// directory; the started program is tarnw_fakesvc, found through PATH.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "admin/ktadmin.h"
#include "admin/ktadmin_test.h"
#include "admin/ktevque.h"
#include "admin/tests/support/ipcfix.h"
#include "messages/oxtwl20i_ids.h"
#include "runtime/mmflat.h"
#include "runtime/tmlib.h"
#include "wire/tests/support/dmsample.h"

using tarnw_test::describe;
using tarnw_test::errorCount;
using tarnw_test::recordsAre;
using tarnw_test::takeLast;
using tarnw_test::Want;

namespace {

Want adm(int32_t id) { return Want().origin(MOD_SRVADM).id(id); }
Want common(int32_t id) { return Want().origin(MOD_COMMON).id(id); }

const int32_t kPoison = (int32_t)0xFFFFFFFF;
const int kBoundMs = 30000;  // waits for another process, never reached when all is well

bool systemKnows(int port) {
  struct servent se, *found = nullptr;
  char buf[4096];
  return getservbyport_r(htons((uint16_t)port), "tcp", &se, buf, sizeof buf, &found) == 0 &&
         found != nullptr;
}

// Ports of this run: two the system's services database does not know and
// one it knows.
int unknownPort(int after) {
  for (int p = after + 1; p < 65536; p++)
    if (!systemKnows(p)) return p;
  return 0;
}
int knownPort() {
  for (int p = 1; p < 1024; p++)
    if (systemKnows(p)) return p;
  return 0;
}

std::string line(int port, const std::string &name) {
  return "Tw5_" + std::to_string(port) + "\t\t\t" + std::to_string(port) +
         "/tcp\t\t# Tarnfield 5 service " + name;
}

// How a test's model is made: alpha the agent, beta a service that depends
// on it. A flag of -1 leaves attribute 194 out.
struct ModelShape {
  bool withAgent = true;
  int agentFlag = 1;
  int betaFlag = -1;
  bool betaProgram = true;
};

class ServiceTest : public ipc_test::IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    portA = unknownPort(40000);
    portB = unknownPort(portA);
    ASSERT_NE(0, portB) << "no free port in the services database";
    services = path("services");
    KTADM_Test_SetServicesFile(services.c_str());
  }
  void TearDown() override {
    KTADM_Test_SetServicesFile(nullptr);
    KTADM_Test_SetServiceSleep(nullptr);
    KTRNDM_Destroy(dm, nullptr);
    EventQueue_Cache_Exit(nullptr);
    IpcTest::TearDown();
  }
  void makeModel(const ModelShape &shape = ModelShape()) {
    std::string text = dm_test::serviceModelHead({
        {22, "AgentLink", "integer", 4},
        {24, "Address", "string", 64},
        {40, "Program", "string", 64},
        {41, "QueueDir", "string", 256},
        {52, "PingTimeOut", "integer", 4},
        {194, "RegisterPort", "boolean", 4},
    });
    auto service = [&](int index, const char *name, int link, int port, int flag, bool program) {
      text += "[Service_" + std::to_string(index) + "]\nType=2\nServiceName=" + name +
              "\nAgentLink=" + std::to_string(link) + "\nAddress=127.0.0.1." +
              std::to_string(port) + "\nQueueDir=" + dir() +
              "\nPingTimeOut=" + std::to_string(kBoundMs) + "\n";
      if (program) text += "Program=tarnw_fakesvc\n";
      if (flag >= 0) text += "RegisterPort=" + std::to_string(flag) + "\n";
    };
    if (shape.withAgent) service(0, "alpha", 0, portA, shape.agentFlag, true);
    service(shape.withAgent ? 1 : 0, "beta", 1, portB, shape.betaFlag, shape.betaProgram);
    ASSERT_TRUE(writeFile("model.dm", text));
    ASSERT_EQ(0, KTRNDM_INI_Open(&dm, path("model.dm").c_str(), s)) << describe(s);
  }
  // A service added through the model's interface: names the INI form
  // cannot carry.
  void addService(const std::string &name, const std::string &address,
                  const char *program = "tarnw_fakesvc") {
    KTRN_AttrList *l = nullptr;
    ASSERT_EQ(0, KTRN_AttrList_Create(&l));
    KTRN_AttrList_AddInteger(&l, KTRNDM_ATTR_ENTITY_TYPE, KTRNDM_TYPE_SERVICE);
    KTRN_AttrList_AddString(&l, 20, name.c_str());
    KTRN_AttrList_AddInteger(&l, 22, 0);
    KTRN_AttrList_AddString(&l, 24, address.c_str());
    KTRN_AttrList_AddString(&l, 40, program);
    KTRN_AttrList_AddString(&l, 41, dir().c_str());
    KTRN_KeyVal *flag = KTRN_KeyVal_CreateBoolean(194, 1);
    KTRN_AttrList_AddKeyVal(&l, flag);
    KTRN_KeyVal_Destroy(flag);
    EXPECT_EQ(0, KTRNDM_AddEntity(dm, l, nullptr, s)) << describe(s);
    KTRN_AttrList_Destroy(l);
  }
  KTRN_AttrList *named(const std::string &name) {
    KTRN_AttrList *l = nullptr;
    EXPECT_EQ(0, KTRN_AttrList_Create(&l));
    KTRN_AttrList_AddString(&l, 20, name.c_str());
    lists.emplace_back(l);
    return l;
  }
  int32_t registerService(const std::string &name) {
    return KTADM_Admin_OSService_CreateIndirect(dm, "unused", named(name), s);
  }
  int32_t unregisterService(const std::string &name) {
    return KTADM_Admin_OSService_DeleteIndirect(dm, nullptr, named(name), s);
  }
  // A record of an earlier call, for the operations that empty the stack.
  void earlierRecord() { ERRLIB_PUSH(s, MOD_COMMON, 99, "earlier"); }

  struct ListOwner {
    KTRN_AttrList *l;
    explicit ListOwner(KTRN_AttrList *list) : l(list) {}
    ~ListOwner() { KTRN_AttrList_Destroy(l); }
    ListOwner(ListOwner &&o) noexcept : l(o.l) { o.l = nullptr; }
    ListOwner(const ListOwner &) = delete;
  };
  std::vector<ListOwner> lists;
  KTRNDM *dm = nullptr;
  std::string services;
  int portA = 0, portB = 0;
};

/* ----- registration and unregistration ----- */

// Whose flag decides, for registration and unregistration alike.
TEST_F(ServiceTest, TheRegisterFlagOfTheServiceOrItsAgentDecides) {
  struct Case {
    const char *what;
    ModelShape shape;
    const char *service;
    int32_t rc;
    bool listed;  // the service's line is written or removed
    // On the stack afterwards: registration empties it before writing,
    // unregistration leaves it.
    std::vector<Want> remains;
  } cases[] = {
      {"the agent's own flag", {true, 1, -1, true}, "alpha", 0, true, {common(99)}},
      {"a dependent takes the agent's flag", {true, 1, 0, true}, "beta", 0, true, {common(99)}},
      {"the agent's false flag", {true, 0, 1, true}, "beta", 0, false, {common(99)}},
      {"the agent without flag", {true, -1, 1, true}, "beta", 0, false, {common(99)}},
      {"no agent: the service's own flag",
       {false, 1, 1, true},
       "beta",
       0,
       true,
       {common(99), adm(KTADM_ERR_NO_ENTITY)}},
      {"no agent and no flag of its own",
       {false, 1, -1, true},
       "beta",
       1,
       false,
       {common(99), adm(KTADM_ERR_NO_ENTITY)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KTRNDM_Destroy(dm, nullptr);
    dm = nullptr;
    makeModel(c.shape);
    int port = std::string(c.service) == "alpha" ? portA : portB;
    std::string other = line(portA + portB, "other") + "\n";
    ASSERT_TRUE(writeFile("services", other));
    clear();
    earlierRecord();
    EXPECT_EQ(c.rc, registerService(c.service)) << describe(s);
    std::string added = other + (c.listed ? line(port, c.service) + "\n" : "");
    EXPECT_EQ(added, readFile("services"));
    EXPECT_TRUE(recordsAre(s, c.listed ? std::vector<Want>{} : c.remains));
    clear();
    earlierRecord();
    EXPECT_EQ(c.rc, unregisterService(c.service)) << describe(s);
    EXPECT_EQ(other, readFile("services"));
    EXPECT_TRUE(recordsAre(s, c.remains));
  }
}

TEST_F(ServiceTest, APortTheSystemKnowsIsNotRegistered) {
  int known = knownPort();
  ASSERT_NE(0, known) << "the system's services database knows no port below 1024";
  makeModel();
  addService("gamma", "localhost." + std::to_string(known));
  ASSERT_TRUE(writeFile("services", "kept\n"));
  EXPECT_EQ(1, registerService("gamma"));
  EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_PORT_KNOWN)));
  EXPECT_EQ("kept\n", readFile("services"));
}

// The name and port go into a line of the services database: what would
// add lines or entries of its own is refused before the file is touched.
TEST_F(ServiceTest, NamesAndPortsThatDoNotFitALineAreRefused) {
  makeModel();
  struct Case {
    const char *name;
    std::string address;
  } cases[] = {
      {"new\nTw5_1\t\t\t1/tcp", "10.0.0.1." + std::to_string(portA)},
      {"tab\tbed", "10.0.0.1." + std::to_string(portA)},
      {"cr\r", "10.0.0.1." + std::to_string(portA)},
      {"del\x7f", "10.0.0.1." + std::to_string(portA)},
      {"port0", "10.0.0.1.0"},
      {"port65536", "10.0.0.1.65536"},
      {"portempty", "10.0.0.1."},
      {"portword", "10.0.0.1.http"},
      {"portsign", "10.0.0.1.-80"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    addService(c.name, c.address);
    ASSERT_TRUE(writeFile("services", "kept\n"));
    clear();
    EXPECT_EQ(1, registerService(c.name));
    EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_ARGUMENT)));
    EXPECT_EQ(1, unregisterService(c.name));
    EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_ARGUMENT)));
    EXPECT_EQ("kept\n", readFile("services"));
  }
  // An address without a dot is the port itself.
  addService("bare", std::to_string(portB));
  EXPECT_EQ(0, registerService("bare")) << describe(s);
  EXPECT_EQ("kept\n" + line(portB, "bare") + "\n", readFile("services"));
}

TEST_F(ServiceTest, MissingServiceOrAttributes) {
  makeModel({true, 1, -1, false});  // beta without program
  ASSERT_TRUE(writeFile("services", line(portB, "beta") + "\n"));
  EXPECT_EQ(1, registerService("nobody"));
  EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_NO_ENTITY)));
  EXPECT_EQ(1, unregisterService("nobody"));
  EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_NO_ENTITY)));
  clear();
  // Registration needs the program and queue directory, unregistration not.
  EXPECT_EQ(1, registerService("beta"));
  EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_MISSING_VALUE)));
  EXPECT_EQ(0, unregisterService("beta")) << describe(s);
  EXPECT_EQ("", readFile("services"));
}

TEST_F(ServiceTest, AServicesFileThatCannotBeOpened) {
  makeModel();
  services = path("missing/services");
  KTADM_Test_SetServicesFile(services.c_str());
  earlierRecord();
  EXPECT_EQ(1, registerService("alpha"));
  // The earlier record went with the port check, the system's record stays.
  EXPECT_TRUE(recordsAre(s, {Want().origin(MOD_OS), adm(KTADM_ERR_SERVICES_OPEN)}));
  clear();
  EXPECT_EQ(1, unregisterService("alpha"));
  EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_SERVICES_OPEN)));
}

TEST_F(ServiceTest, AFailedWriteOfTheLineIsAFailure) {
  makeModel();
  KTADM_Test_SetServicesFile("/dev/full");
  EXPECT_EQ(1, registerService("alpha"));
  EXPECT_TRUE(recordsAre(s, {Want().origin(MOD_OS).id(ENOSPC), adm(KTADM_ERR_FAILED)}));
}

TEST_F(ServiceTest, UnregistrationRemovesTheWholeLineAndItsBreak) {
  makeModel();
  std::string mine = line(portA, "alpha");
  std::string longer = line(portA, "alphabet");  // written by hand: not ours
  struct Case {
    const char *what;
    std::string before, after;
  } cases[] = {
      {"between lines", "a\n" + mine + "\nb\n", "a\nb\n"},
      {"CR LF after it", "a\r\n" + mine + "\r\nb\r\n", "a\r\nb\r\n"},
      {"every break after it", mine + "\n\n\r\nb", "b"},
      {"last without break", "a\n" + mine, "a\n"},
      {"the whole file", mine + "\n", ""},
      {"absent", "a\nb\n", "a\nb\n"},
      {"a longer name's line", "a\n" + longer + "\n", "a\n" + longer + "\n"},
      {"a longer name's line first", longer + "\n" + mine + "\nz\n", longer + "\nz\n"},
      {"past a large head", std::string(5000, '#') + "\n" + mine + "\nz\n",
       std::string(5000, '#') + "\nz\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeFile("services", c.before));
    ASSERT_EQ(0, chmod(services.c_str(), 0604));
    // Another owner where this process may give one.
    uid_t uid = geteuid() == 0 ? 4321 : geteuid();
    gid_t gid = geteuid() == 0 ? 4322 : getegid();
    ASSERT_EQ(0, chown(services.c_str(), uid, gid));
    clear();
    EXPECT_EQ(0, unregisterService("alpha")) << describe(s);
    EXPECT_EQ(c.after, readFile("services"));
    EXPECT_EQ(0, errorCount(s));
    struct stat st = {};
    ASSERT_EQ(0, stat(services.c_str(), &st));
    EXPECT_EQ(0604u, st.st_mode & 07777);
    EXPECT_EQ(uid, st.st_uid);
    EXPECT_EQ(gid, st.st_gid);
  }
  // Nothing of the rewrite is left beside the file.
  std::vector<std::string> names;
  DIR *d = opendir(dir().c_str());
  while (struct dirent *e = readdir(d))
    if (strncmp(e->d_name, "services", 8) == 0) names.push_back(e->d_name);
  closedir(d);
  EXPECT_EQ(std::vector<std::string>{"services"}, names);
}

TEST_F(ServiceTest, UnregistrationRewritesTheFileALinkNames) {
  makeModel();
  ASSERT_TRUE(writeFile("real", "a\n" + line(portA, "alpha") + "\n"));
  ASSERT_EQ(0, symlink(path("real").c_str(), services.c_str()));
  EXPECT_EQ(0, unregisterService("alpha")) << describe(s);
  EXPECT_EQ("a\n", readFile("real"));
  struct stat st = {};
  ASSERT_EQ(0, lstat(services.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(ServiceTest, RegisteredThenUnregisteredLeavesTheFileAsItWas) {
  makeModel();
  ASSERT_TRUE(writeFile("services", "# head\r\nx 1/tcp\r\n"));
  ASSERT_EQ(0, registerService("alpha")) << describe(s);
  ASSERT_EQ(0, registerService("beta")) << describe(s);
  EXPECT_EQ(0, unregisterService("alpha")) << describe(s);
  EXPECT_EQ(0, unregisterService("alpha")) << describe(s);  // again: absent
  EXPECT_EQ("# head\r\nx 1/tcp\r\n" + line(portB, "beta") + "\n", readFile("services"));
}

// Whether a process waits for a lock: the kernel lists its request.
bool waitsForALock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string entry;
  const std::string who = " " + std::to_string(pid) + " ";
  while (std::getline(locks, entry))
    if (entry.find("->") != std::string::npos && entry.find(who) != std::string::npos) return true;
  return false;
}

// Registration and unregistration wait for the lock the other holds, and
// then work on the file that is at the path: one that replaced the file
// meanwhile (as an unregistration does) keeps its lines and gets theirs.
TEST_F(ServiceTest, RegistrationAndUnregistrationShareOneLock) {
  const int kPolls = 20000;
  const useconds_t kPollUs = 1000;
  makeModel();
  const std::string mine = line(portA, "alpha");
  struct Case {
    const char *what;
    bool registering;
    std::string before, replaced, after;
  } cases[] = {
      {"registration", true, "a\n", "a\nadded\n", "a\nadded\n" + mine + "\n"},
      {"unregistration", false, "a\n" + mine + "\n", "a\n" + mine + "\nadded\n", "a\nadded\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeFile("services", c.before));
    int held = open(services.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, flock(held, LOCK_EX));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The lock stays the parent's: it belongs to the descriptor the child
      // got a copy of, and would stay while the copy did.
      close(held);
      _exit(c.registering ? registerService("alpha") : unregisterService("alpha"));
    }
    bool waiting = false, ended = false;
    int status = 0;
    for (int i = 0; i < kPolls && !waiting && !ended; i++) {
      ended = waitpid(child, &status, WNOHANG) == child;
      waiting = !ended && waitsForALock(child);
      if (!waiting && !ended) usleep(kPollUs);
    }
    EXPECT_TRUE(waiting) << "the " << c.what << " did not wait for the lock";
    // The other side's rewrite, done under the lock: aside, then renamed.
    ASSERT_TRUE(writeFile("services.new", c.replaced));
    ASSERT_EQ(0, rename(path("services.new").c_str(), services.c_str()));
    close(held);
    if (!ended) {
      ASSERT_EQ(child, waitpid(child, &status, 0));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(c.after, readFile("services"));
  }
}

/* ----- ping, start and stop ----- */

TEST_F(ServiceTest, PingWithoutReceiverIsAnsweredNo) {
  makeModel();
  int32_t status = kPoison;
  earlierRecord();
  EXPECT_EQ(0, KTADM_Management_ServicePing(dm, "alpha", &status, s)) << describe(s);
  EXPECT_EQ(0, status);
  EXPECT_EQ(0, errorCount(s));  // emptied, the earlier record too

  status = kPoison;
  EXPECT_EQ(1, KTADM_Management_ServicePing(dm, nullptr, &status, s));
  EXPECT_EQ(0, status);
  EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_ARGUMENT)));
  status = kPoison;
  EXPECT_EQ(1, KTADM_Management_ServicePing(dm, "nobody", &status, s));
  EXPECT_EQ(0, status);
  EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_NO_ENTITY)));
}

TEST_F(ServiceTest, IsServiceActiveIsNotProvided) {
  int32_t active = kPoison;
  earlierRecord();
  EXPECT_EQ(4, KTADM_Management_IsServiceActive(nullptr, "alpha", &active, s));
  EXPECT_EQ(kPoison, active);
  EXPECT_TRUE(recordsAre(s, {common(99)}));
}

// The sleeps of a start, recorded; at the sleep before the ping that is to
// be answered the service's gate opens and the hook waits until the
// service has attached its queue.
struct StartScript {
  std::vector<int32_t> sleeps;
  size_t answerAt = 0;  // 1-based ping number; 0: never
  std::string gate, ready;
};
StartScript *gScript = nullptr;

bool waitForFile(const std::string &name) {
  for (int waited = 0; access(name.c_str(), F_OK) != 0; waited += 10) {
    if (waited >= kBoundMs) return false;
    TM_MilliSleep(10);
  }
  return true;
}

void scriptedSleep(int32_t ms) {
  gScript->sleeps.push_back(ms);
  if (gScript->sleeps.size() != gScript->answerAt) return;
  FILE *f = fopen(gScript->gate.c_str(), "w");
  if (f != nullptr) fclose(f);
  waitForFile(gScript->ready);
}

class StartTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    const char *old = getenv("PATH");
    oldPath = old != nullptr ? old : "";
    setenv("PATH", (std::string(TARNW_FAKESVC_DIR) + ":" + oldPath).c_str(), 1);
    script.gate = path("alpha.go");
    script.ready = path("alpha.ready");
    gScript = &script;
    KTADM_Test_SetServiceSleep(scriptedSleep);
    makeModel();
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // Children whose program could not be run.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    setenv("PATH", oldPath.c_str(), 1);
    gScript = nullptr;
    ServiceTest::TearDown();
  }
  // What the started service wrote when it attached.
  std::vector<std::string> readyLines() {
    std::vector<std::string> out;
    std::string text = readFile("alpha.ready"), part;
    for (char c : text) {
      if (c == '\n') {
        out.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    return out;
  }
  int waitExit() {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  StartScript script;
  std::string oldPath;
  pid_t pid = -1;
};

TEST_F(StartTest, AServiceAnsweringTheThirdPingIsStarted) {
  script.answerAt = 3;
  std::string model = path("model.dm");
  ASSERT_EQ(0, KTADM_Management_ServiceStart(dm, "alpha", model.c_str(), s)) << describe(s);
  EXPECT_EQ((std::vector<int32_t>{500, 1000, 2000}), script.sleeps);
  std::vector<std::string> ready = readyLines();
  ASSERT_EQ(3u, ready.size());
  pid = atoi(ready[0].c_str());
  EXPECT_EQ("alpha", ready[1]);  // "-n"
  EXPECT_EQ(model, ready[2]);    // "-d"
  int32_t status = kPoison;
  EXPECT_EQ(0, KTADM_Management_ServicePing(dm, "alpha", &status, s)) << describe(s);
  EXPECT_EQ(1, status);
  ASSERT_EQ(0, KTADM_Management_ServiceStop(dm, "alpha", s)) << describe(s);
  EXPECT_EQ(0, waitExit());  // ended by the stop event, no other event read
  EXPECT_EQ(0, errorCount(s));
}

TEST_F(StartTest, AProgramThatNeverAnswersCostsEveryPing) {
  // The service's program does not exist: the child ends at once and no
  // ping is ever answered.
  addService("ghost", "10.0.0.1.1", "tarnw_no_such_program");
  EXPECT_EQ(1, KTADM_Management_ServiceStart(dm, "ghost", path("model.dm").c_str(), s));
  EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_SERVICE_START)));
  EXPECT_EQ((std::vector<int32_t>{500, 1000, 2000, 4000, 8000, 16000, 32000}), script.sleeps);
}

TEST_F(StartTest, StartFailuresBeforeTheProgramRuns) {
  KTRNDM_Destroy(dm, nullptr);
  dm = nullptr;
  makeModel({true, 1, -1, false});  // beta without program
  EXPECT_EQ(1, KTADM_Management_ServiceStart(dm, "nobody", "m.dm", s));
  EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_NO_ENTITY)));
  EXPECT_EQ(1, KTADM_Management_ServiceStart(dm, "beta", "m.dm", s));
  EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_MISSING_VALUE)));
  EXPECT_EQ(1, KTADM_Management_ServiceStart(dm, nullptr, "m.dm", s));
  EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_ARGUMENT)));
  EXPECT_TRUE(script.sleeps.empty());
}

/* ----- event delivery ----- */

// A receiver of a service's queue in a child process: tells the parent
// through a pipe that it is attached, then writes "<id>:<source>" per
// event (pings aside) into the pipe until the stop event.
class ForkedReceiver {
 public:
  ForkedReceiver(KTRNDM *dm, const char *service) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      _exit(run(dm, service, fds[1]));
    }
    close(fds[1]);
    fd_ = fds[0];
    struct pollfd p = {fd_, POLLIN, 0};
    char c = 0;
    ready_ = poll(&p, 1, kBoundMs) == 1 && ::read(fd_, &c, 1) == 1 && c == 'R';
  }
  ~ForkedReceiver() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  bool ready() const { return ready_; }
  // Waits for the end; what the child received, "exit <n>" when it failed.
  std::string received() {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      out += "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return out;
  }

 private:
  static int run(KTRNDM *dm, const char *service, int fd) {
    ERRLIB_ErrorStack *s = nullptr;
    if (ERRLIB_ErrorStack_Create(&s) != 0) return 100;
    EventQueue *q = nullptr;
    int32_t receiver = 1;
    if (EventQueue_AttachService(&q, service, dm, &receiver, s) != 0) return 101;
    if (write(fd, "R", 1) != 1) return 102;
    for (bool ended = false; !ended;) {
      KTEV_Event ev[4];
      memset(ev, 0, sizeof ev);
      int32_t n = 0;
      if (EventQueue_GetEvents(q, ev, 4, &n, KTEV_WAIT_FOREVER, s) != 0) return 103;
      for (int32_t i = 0; i < n; ++i) {
        if (ev[i].id != KTEV_EVENT_PING) {
          std::string item =
              std::to_string(ev[i].id) + ":" + (ev[i].source != nullptr ? ev[i].source : "") + "\n";
          if (write(fd, item.data(), item.size()) != (ssize_t)item.size()) return 104;
        }
        if (ev[i].source != nullptr) MMFLAT_Free(ev[i].source, MM_AT(nullptr));
        ended = ended || ev[i].id == KTEV_EVENT_END;
      }
    }
    if (EventQueue_Detach(q, 1, s) != 0) return 105;
    ERRLIB_ErrorStack_Destroy(s);
    return 0;
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  bool ready_ = false;
};

TEST_F(ServiceTest, EventsReachTheAgentAndTheNamedService) {
  makeModel();
  char source[] = "test";
  struct Case {
    const char *receiver;
    bool toAgent;
  } cases[] = {{"alpha", true}, {"alpha", false}, {"beta", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.receiver) + (c.toAgent ? " as the agent" : ""));
    ForkedReceiver child(dm, c.receiver);
    ASSERT_TRUE(child.ready());
    int32_t status = kPoison;
    EXPECT_EQ(0, KTADM_Management_ServicePing(dm, c.receiver, &status, s)) << describe(s);
    EXPECT_EQ(1, status);
    KTEV_Event event = {30, source, 1700000000, nullptr};
    if (c.toAgent)
      EXPECT_EQ(0, KTADM_Management_Agent(dm, &event, s)) << describe(s);
    else
      EXPECT_EQ(0, KTADM_Management_Service(dm, c.receiver, &event, s)) << describe(s);
    EXPECT_EQ(0, KTADM_Management_ServiceStop(dm, c.receiver, s)) << describe(s);
    EXPECT_EQ("30:test\n0:KTADM_API\n", child.received());
    EXPECT_EQ(0, errorCount(s));
  }
}

TEST_F(ServiceTest, EventsWithoutAReceiverFail) {
  makeModel();
  char source[] = "test";
  KTEV_Event event = {30, source, 1700000000, nullptr};
  EXPECT_EQ(1, KTADM_Management_Agent(dm, &event, s));
  EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_QUEUE_ATTACH)));
  EXPECT_TRUE(takeLast(s, common(KTEV_ERR_NO_RECEIVER)));
  clear();
  EXPECT_EQ(1, KTADM_Management_ServiceStop(dm, "beta", s));
  EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_QUEUE_ATTACH)));
  clear();
  EXPECT_EQ(1, KTADM_Management_Service(dm, "nobody", &event, s));
  EXPECT_TRUE(takeLast(s, adm(KTADM_ERR_QUEUE_ATTACH)));
}

}  // namespace
