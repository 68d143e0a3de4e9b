// End to end: the verb API over the real session stack against the test
// server on loopback, in process and as a program. Connect with the default
// session options, authenticate, log on, provide, log off and disconnect
// under every payload encryption kind; a resend of a chain whose cached
// provides fill the request; a cancel from a second thread; two
// connections on two threads.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/tests/support/e2efix.h"

namespace {

using namespace client_test;

const char kPassword[] = "s3cret-pw";
enum { kServerProvideId = 10001 };

class EndToEnd : public ServerTest {
 protected:
  int16_t logon(int16_t c) {
    int16_t s = 0;
    EXPECT_EQ(ServerTest::logon(c, "alice", kPassword, &s), 0) << text(c, 1);
    return s;
  }

  // Set, then get, a server provide on the handle.
  void provideRoundTrip(int16_t h, int16_t level, int32_t value) {
    TSPProvide set = {kServerProvideId, 4, TSP_PROVIDE_INTEGER, &value};
    EXPECT_EQ(TqProvide(h, level, 1, 1, &set, 0), 0) << text(h, level);
    int32_t got = 0;
    TSPProvide get = {kServerProvideId, 4, TSP_PROVIDE_INTEGER, &got};
    EXPECT_EQ(TqProvide(h, level, 2, 1, &get, 0), 0) << text(h, level);
    EXPECT_EQ(got, value);
  }
};

class EndToEndKinds : public EndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(EndToEndKinds, ConnectAuthenticateLogonProvideLogoff) {
  startServer("[Connect]\nEncryption=" + std::to_string(GetParam()) + "\n");
  int16_t c = connect();
  ASSERT_NE(c, 0);
  EXPECT_EQ(authenticate(c, "anonymous"), 0) << text(c, 1);
  EXPECT_EQ(authenticate(c, "test"), 0) << text(c, 1);
  int16_t s = logon(c);
  ASSERT_NE(s, 0);
  provideRoundTrip(c, 1, 41);
  provideRoundTrip(s, 2, 42);
  char page[64] = {};
  TSPProvide dbms = {kTSP_PID_DBMS_ENCODING, sizeof page, TSP_PROVIDE_STRING, page};
  EXPECT_EQ(TqProvide(c, 1, 2, 1, &dbms, 0), 0);
  EXPECT_STREQ(page, "UTF-8");
  EXPECT_EQ(TqLogoff(s), 0) << text(c, 1);
  EXPECT_EQ(TqDisconnect(c), 0);

  auto lines = server_->transcript();
  EXPECT_TRUE(contains(lines, "authenticate Test status=1 token=<4 bytes>"));
  EXPECT_TRUE(contains(lines, "3000=\"alice\""));
  EXPECT_TRUE(contains(lines, "3001=<9 bytes>"));
  EXPECT_FALSE(contains(lines, kPassword));
  // The application name cached by the authentication arrived.
  EXPECT_TRUE(contains(lines, "2034=\"e2e\""));
  EXPECT_TRUE(contains(lines, "logoff 1"));
  EXPECT_TRUE(eventually([&] { return server_->liveConnections() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EndToEndKinds, ::testing::Values(0, 1, 2, 3));

// The server's connect and reply knobs against the client's checks: the
// first diagnostic number (0: the verb works).
TEST_F(EndToEnd, ServerKnobsMeetTheClientChecks) {
  struct Case {
    const char *profile;
    int32_t connect;  // diagnostic of the connect
    int32_t provide;  // result of a server provide after it
    int32_t number;   // its diagnostic
  };
  const Case cases[] = {
      {"[Connect]\nReverseItems=1\nDuplicateItems=1\nUnknownItem=1\n", 0, 0, 0},
      {"[Connect]\nProtocolVersion=8\n", 0, 0, 0},
      {"[Connect]\nProtocolVersion=10\n", 5152, 0, 0},
      {"[Connect]\nProtocolVersion=6\n", 5152, 0, 0},
      {"[Connect]\nServerType=0\n", 5152, 0, 0},
      {"[Connect]\nServerVersion=0\n", 5152, 0, 0},
      {"[Connect]\nSelectMask=0\n", 5152, 0, 0},
      {"[Connect]\nSelectMask=4096\n", 5152, 0, 0},
      {"[Connect]\nEncryption=4\n", 5152, 0, 0},
      {"[Connect]\nOmitEncryption=1\n", 5152, 0, 0},
      // A payload kind without its key material, or with the other kind's.
      {"[Connect]\nEncryption=1\nOmitKey=1\n", 5152, 0, 0},
      {"[Connect]\nEncryption=2\nOmitKey=1\n", 5152, 0, 0},
      {"[Connect]\nEncryption=3\nOmitKey=1\n", 5152, 0, 0},
      {"[Connect]\nEncryption=1\nKeyLength=2\n", 5152, 0, 0},
      {"[Connect]\nEncryption=3\nKeyLength=8\n", 5152, 0, 0},
      {"[Connect]\nMagic=Tarnfielx\n", 5150, 0, 0},
      {"[Connect]\nBadItemLength=1\n", 5151, 0, 0},
      {"[Reply]\nVersion=8\n", 0, 2, 5107},
      {"[Reply]\nStatus=1\n", 0, 1, 0},
      {"[Reply]\nStatus=3\nFailureText=disk full\n", 0, 2, 5053},
      {"[Connect]\nEncryption=1\n[Reply]\nBadPadding=1\n", 0, 2, 5113},
      {"[Reply]\nFailEntry=1\nFailureDiagnostic=[42000]No such thing\n", 0, 2, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.profile);
    startServer(k.profile);
    int16_t c = 0;
    ASSERT_EQ(TqAllocConnect(&c), 0);
    std::string port = std::to_string(port_);
    TSPProvide p[] = {
        {kTSP_PID_HOST, 9, TSP_PROVIDE_STRING, (void *)"127.0.0.1"},
        {kTSP_PID_PORT, (int32_t)port.size(), TSP_PROVIDE_STRING, (void *)port.c_str()}};
    ASSERT_EQ(TqProvide(c, 1, 1, 2, p, 0), 0);
    EXPECT_EQ(TqDoConnect(c), k.connect == 0 ? 0 : 2);
    EXPECT_EQ(text(c, 1).substr(0, 4), k.connect == 0 ? "" : std::to_string(k.connect));
    if (k.connect == 0) {
      int32_t got = 0;
      TSPProvide get = {kServerProvideId, 4, TSP_PROVIDE_INTEGER, &got};
      EXPECT_EQ(TqProvide(c, 1, 2, 1, &get, 0), k.provide);
      if (k.number != 0) {
        EXPECT_EQ(text(c, 1).substr(0, 4), std::to_string(k.number));
      }
    }
    EXPECT_EQ(TqDisconnect(c), 0);
    server_->stop();
    server_.reset();
  }
}

// The session's code page from the logon reply reaches the client from
// protocol 9 on; a protocol-8 server sends none.
TEST_F(EndToEnd, LogonCodePageByProtocolVersion) {
  for (int version : {9, 8}) {
    SCOPED_TRACE(version);
    startServer("[Connect]\nProtocolVersion=" + std::to_string(version) +
                "\n[Logon]\nCodePage=ISO-8859-1\n");
    int16_t c = connect();
    int16_t s = logon(c);
    EXPECT_NE(s, 0);
    char page[64] = {};
    TSPProvide dbms = {kTSP_PID_DBMS_ENCODING, sizeof page, TSP_PROVIDE_STRING, page};
    EXPECT_EQ(TqProvide(c, 1, 2, 1, &dbms, 0), 0);
    EXPECT_STREQ(page, version == 9 ? "ISO-8859-1" : "UTF-8");
    EXPECT_EQ(TqLogoff(s), 0);
    EXPECT_EQ(TqDisconnect(c), 0);
    server_->stop();
    server_.reset();
  }
}

// Server refusals come back as the server's diagnostics, component 3.
TEST_F(EndToEnd, LogonRefusalAndUnknownMechanism) {
  startServer("[Logon]\nRefusal=[28000]Login refused\n");
  int16_t c = connect();
  KTRN_AttrList *list = nullptr;
  ASSERT_EQ(KTRN_AttrList_Create(&list), 0);
  int16_t s = 7;
  EXPECT_EQ(TqLogon(c, list, &s), TQ_ERROR);
  EXPECT_EQ(s, 0);
  KTRN_AttrList_Destroy(list);
  int32_t n = 0;
  ASSERT_EQ(TqGetDiagnostic(c, 1, 0, nullptr, &n), 0);
  ASSERT_GE(n, 1);
  char buf[2048] = {};
  TSPDiagnostic d = {};
  d.text = buf;
  ASSERT_EQ(TqGetDiagnostic(c, 1, n, &d, nullptr), 0);
  EXPECT_STREQ(buf, "[28000]Login refused");
  EXPECT_EQ(d.component, 3);
  EXPECT_EQ(d.function, 12);
  EXPECT_EQ(TqDisconnect(c), 0);
}

// Cached provides that fill most of a request: the chain goes with them
// alone and the current verb follows in a second round trip of the same call.
TEST_F(EndToEnd, CachedProvidesOverflowForceAResend) {
  startServer("");
  int16_t c = connect();
  const std::string big(20000, 'x');
  TSPProvide cached = {20001, (int32_t)big.size(), TSP_PROVIDE_STRING, (void *)big.c_str()};
  EXPECT_EQ(TqProvide(c, 1, 1, 1, &cached, 1), 0);
  const std::string wide(15000, 'y');
  TSPProvide now = {20002, (int32_t)wide.size(), TSP_PROVIDE_STRING, (void *)wide.c_str()};
  size_t before = server_->transcript().size();
  EXPECT_EQ(TqProvide(c, 1, 1, 1, &now, 0), 0) << text(c, 1);
  auto lines = server_->transcript();
  // Two requests, each noted with its entry codes.
  ASSERT_EQ(lines.size(), before + 4);
  EXPECT_EQ(lines[before], "chain 19");
  EXPECT_NE(lines[before + 1].find("20001="), std::string::npos);
  EXPECT_EQ(lines[before + 2], "chain 19");
  EXPECT_NE(lines[before + 3].find("20002="), std::string::npos);
  // Both values are there to read back.
  char back[20001] = {};
  TSPProvide get = {20001, sizeof back, TSP_PROVIDE_STRING, back};
  EXPECT_EQ(TqProvide(c, 1, 2, 1, &get, 0), 0) << text(c, 1);
  EXPECT_EQ(std::string(back), big);
  // Both at once do not fit one reply: the server answers with a failure
  // text instead.
  char back2[15001] = {};
  TSPProvide both[] = {get, {20002, sizeof back2, TSP_PROVIDE_STRING, back2}};
  EXPECT_EQ(TqProvide(c, 1, 2, 2, both, 0), TQ_ERROR);
  EXPECT_EQ(text(c, 1).substr(0, 4), "5053");
  EXPECT_TRUE(contains(server_->transcript(), "reply too long"));
  EXPECT_EQ(TqDisconnect(c), 0);
}

// A reply held back by the server until the client cancels from another
// thread: the verb fails with the server's cancel diagnostic.
TEST_F(EndToEnd, CancelFromASecondThread) {
  startServer("[Reply]\nDelayVerb=19\n");
  int16_t c = connect();
  std::atomic<int32_t> rc{-1};
  std::thread waiter([&] {
    int32_t got = 0;
    TSPProvide get = {kServerProvideId, 4, TSP_PROVIDE_INTEGER, &got};
    rc = TqProvide(c, 1, 2, 1, &get, 0);
  });
  ASSERT_TRUE(eventually([&] { return server_->heldReplies() == 1; }));
  EXPECT_EQ(TqCancel(c), 0);
  waiter.join();
  EXPECT_EQ(rc.load(), 2);
  int32_t n = 0;
  ASSERT_EQ(TqGetDiagnostic(c, 1, 0, nullptr, &n), 0);
  char buf[2048] = {};
  TSPDiagnostic d = {};
  d.text = buf;
  ASSERT_EQ(TqGetDiagnostic(c, 1, n, &d, nullptr), 0);
  EXPECT_STREQ(buf, "[HY008]Operation canceled");
  EXPECT_GE(server_->cancelsSeen(), 1);
  // A cancel with nothing pending is only acknowledged.
  EXPECT_EQ(TqCancel(c), 0);
  EXPECT_EQ(TqDisconnect(c), 0);
}

TEST_F(EndToEnd, TwoConnectionsOnTwoThreads) {
  startServer("");
  auto run = [&](int32_t base) {
    int16_t c = connect();
    int16_t s = logon(c);
    for (int32_t i = 0; i < 10; i++) provideRoundTrip(s, 2, base + i);
    EXPECT_EQ(TqLogoff(s), 0);
    EXPECT_EQ(TqDisconnect(c), 0);
  };
  std::thread a(run, 100), b(run, 200);
  a.join();
  b.join();
  EXPECT_TRUE(eventually([&] { return server_->liveConnections() == 0; }));
}

// The program: started on a free port with a profile of testserver/profiles
// (plug-ins from the client bundle), it answers one connection and, asked
// to, stops when its standard input closes.
TEST_F(EndToEnd, ProgramServesAConnection) {
  port_ = srvtest::freePort();
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    std::string port = std::to_string(port_);
    std::string profile = TARNW_SOURCE_DIR "/testserver/profiles/des.ini";
    execl(TARNW_TESTSERVER, "tw_testserver", "--port", port.c_str(), "--profile", profile.c_str(),
          "--client-config", config_.c_str(), "--stop-on-stdin-close", (char *)nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  pollfd p{out[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char line[128] = {};
  ASSERT_GT(read(out[0], line, sizeof line - 1), 0);
  EXPECT_NE(std::string(line).find("listening on 127.0.0.1:"), std::string::npos);

  int16_t c = connect();
  EXPECT_EQ(authenticate(c, "test"), 0) << text(c, 1);
  int16_t s = logon(c);
  EXPECT_NE(s, 0);
  provideRoundTrip(s, 2, 7);
  EXPECT_EQ(TqLogoff(s), 0);
  EXPECT_EQ(TqDisconnect(c), 0);

  close(in[1]);
  int status = -1;
  bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(out[0]);
}

}  // namespace
