// The fixture of end-to-end tests against the in-process test server
// (testserver/): a private bundle with the anonymous and the test
// mechanism, the client core started on it, the server started on a profile
// text, and the client steps every test needs (connect, authenticate, log
// on, the first diagnostic's text). Header only, for tests that link
// tw_testserver_core and use the mechanisms (TARNW_ANON_MECHANISM,
// TARNW_TEST_MECHANISM).
#ifndef TARNW_CLIENT_TESTS_SUPPORT_E2EFIX_H
#define TARNW_CLIENT_TESTS_SUPPORT_E2EFIX_H

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/clauth.h"
#include "client/tests/support/testbundle.h"
#include "client/torval.h"
#include "runtime/ktattrl.h"
#include "runtime/tests/support/testenv.h"
#include "testserver/core/tscore.h"

namespace client_test {

// The server's side of the bundle's mechanisms, by the names the client sends.
inline const char kProfileMechanisms[] =
    "[Mechanisms]\n"
    "Anonymous=" TARNW_ANON_MECHANISM
    ",CVGSS_Anonymous_Init,anonymous\n"
    "Test=" TARNW_TEST_MECHANISM ",TestMech_Init,tm\n";

enum : int32_t { kAttrUserId = 3000, kAttrPassword = 3001 };

inline bool contains(const std::vector<std::string> &lines, const std::string &part) {
  for (const std::string &l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Polls f for up to ten seconds.
template <typename F>
bool eventually(F f) {
  for (int i = 0; i < 1000; i++) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A column or parameter definition over caller buffers.
inline TqVarDef def(int16_t kind, int16_t type, int32_t size, void *data, int32_t *length,
                    int32_t *indicator) {
  TqVarDef d = {};
  d.kind = kind;
  d.type = type;
  d.size = size;
  d.data = data;
  d.length = length;
  d.indicator = indicator;
  return d;
}

// Appends a long column of the current row, read in slices; false when a
// slice fails or the value does not end within a hundred slices.
inline bool readLong(int16_t statement, int16_t column, int16_t type, std::string *value,
                     int32_t slice = 20000) {
  std::vector<char> buf((size_t)slice);
  int32_t returned = 0, remaining = 0;
  for (int piece = 0; piece < 100; piece++) {
    if (TqPartialFetch(statement, column, type, slice, nullptr, buf.data(), &returned, &remaining,
                       piece > 0, nullptr, nullptr) != 0)
      return false;
    value->append(buf.data(), (size_t)returned);
    if (remaining == 0) return true;
  }
  return false;
}

class ServerTest : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(mkdir(path("b").c_str(), 0700), 0);
    TestBundle b;
    b.logging = "4";
    b.withVgss = false;
    b.extraIni = twoMechanismsIni(TARNW_ANON_MECHANISM, TARNW_TEST_MECHANISM) +
                 "[Encryption]\nDESKey=0011223344556677\n"
                 "TripleDESKey=00112233445566778899AABBCCDDEEFF0123456789ABCDEF\n";
    b.files = {TARNW_ANON_MECHANISM, TARNW_TEST_MECHANISM};
    dir_ = writeTestBundle(path("b"), b);
    ASSERT_FALSE(dir_.empty());
    config_ = dir_ + kTestBundleIni;
    info_ = {TARNW_BINARY_DIR "/messages/oxtwl20i.cat", dir_.c_str(), config_.c_str()};
    ASSERT_EQ(TqInit(&info_), 0);
  }
  void TearDown() override {
    EXPECT_EQ(TqExit(), 0);
    if (server_) server_->stop();
    server_.reset();
    TempDirTest::TearDown();
  }

  // Starts the in-process server on the profile text (plus the mechanisms).
  void startServer(const std::string &profileText) {
    ASSERT_TRUE(writeFile("profile.ini", profileText + kProfileMechanisms));
    startServerFile(path("profile.ini"));
  }
  // Starts it on a profile file (plug-ins named relative to the bundle).
  void startServerFile(const std::string &profile) {
    twts::Profile p;
    std::string error;
    ASSERT_TRUE(twts::loadProfile(profile, config_, &p, &error)) << error;
    server_ = std::make_unique<twts::TestServer>(p);
    ASSERT_TRUE(server_->start(2)) << server_->error();
    port_ = server_->port();
  }

  // A connected client connection (host, port and application name given,
  // plus the server data source when named).
  int16_t connect(const std::string &dataSource = "") {
    int16_t c = 0;
    EXPECT_EQ(TqAllocConnect(&c), 0);
    std::string port = std::to_string(port_);
    std::vector<TSPProvide> p = {
        {kTSP_PID_HOST, 9, TSP_PROVIDE_STRING, (void *)"127.0.0.1"},
        {kTSP_PID_PORT, (int32_t)port.size(), TSP_PROVIDE_STRING, (void *)port.c_str()},
        {kTSP_PID_APPLICATIONNAME, 3, TSP_PROVIDE_STRING, (void *)"e2e"}};
    if (!dataSource.empty())
      p.push_back({kTSP_PID_DATASOURCENAME, (int32_t)dataSource.size(), TSP_PROVIDE_STRING,
                   (void *)dataSource.c_str()});
    EXPECT_EQ(TqProvide(c, 1, 1, (int32_t)p.size(), p.data(), 0), 0);
    EXPECT_EQ(TqDoConnect(c), 0) << text(c, 1);
    return c;
  }

  int32_t authenticate(int16_t c, const char *mechanism) {
    KTRN_AttrList *list = nullptr;
    EXPECT_EQ(KTRN_AttrList_Create(&list), 0);
    KTRN_AttrList_AddString(&list, CL_AUTH_KEY_MECHANISM, mechanism);
    KTRN_AttrList *given = list;
    int32_t rc = TqAuthenticate(c, 0, &list);
    if (list != given) KTRN_AttrList_Destroy(list);
    KTRN_AttrList_Destroy(given);
    return rc;
  }

  // TqLogon's result; the session id in *session.
  int32_t logon(int16_t c, const char *user, const char *password, int16_t *session) {
    KTRN_AttrList *list = nullptr;
    EXPECT_EQ(KTRN_AttrList_Create(&list), 0);
    KTRN_AttrList_AddString(&list, kAttrUserId, user);
    KTRN_AttrList_AddString(&list, kAttrPassword, password);
    int32_t rc = TqLogon(c, list, session);
    KTRN_AttrList_Destroy(list);
    return rc;
  }

  // Connected, authenticated anonymously and logged on: the session id.
  int16_t session(int16_t *connection) {
    *connection = connect();
    EXPECT_EQ(authenticate(*connection, "anonymous"), 0) << text(*connection, 1);
    int16_t s = 0;
    EXPECT_EQ(logon(*connection, "alice", "pw", &s), 0) << text(*connection, 1);
    return s;
  }

  // The first diagnostic's native code and text.
  std::string text(int16_t h, int16_t level) {
    int32_t n = 0;
    if (TqGetDiagnostic(h, level, 0, nullptr, &n) != 0 || n == 0) return "";
    char buf[2048] = {};
    TSPDiagnostic d = {};
    d.text = buf;
    TqGetDiagnostic(h, level, 1, &d, nullptr);
    return std::to_string(d.nativeCode) + " " + buf;
  }

  std::string dir_, config_;
  TqInitInfo info_{};
  std::unique_ptr<twts::TestServer> server_;
  int port_ = 0;
};

// A server with one logged-on session (logIn after starting the server);
// logged off and disconnected at the end.
class SessionTest : public ServerTest {
 protected:
  void logIn() {
    s_ = session(&c_);
    ASSERT_NE(s_, 0);
  }
  void TearDown() override {
    if (c_ != 0) {
      EXPECT_EQ(TqLogoff(s_), 0) << text(c_, 1);
      EXPECT_EQ(TqDisconnect(c_), 0);
    }
    ServerTest::TearDown();
  }
  int16_t c_ = 0, s_ = 0;
};

}  // namespace client_test

#endif
