// Tests of the session manager's server role: the fixture server on loopback
// against the client road of the same stack, plus raw sockets for what a
// well-behaved client never sends.
#include "session/sesmgrsv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/bigend.h"
#include "runtime/mmflat_test.h"
#include "session/sesmgrsvint.h"
#include "session/tests/peer.h"
#include "session/tests/socktest.h"
#include "session/tests/srvfixture.h"

namespace {

using srvtest::describe;

std::string echo(const std::string &request) { return "echo:" + request; }

using srvtest::Client;

// Waits (bounded) until cond holds.
template <typename F>
bool eventually(F cond) {
  for (int i = 0; i < 5000; i++) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

// A server on loopback and a client with one connected session; a test sets
// the server's options before connectOne.
class OneSession : public ::testing::Test {
 protected:
  void connectOne(srvtest::Handler handler = echo, int workers = 2) {
    ASSERT_TRUE(server.start(std::move(handler), workers)) << describe(server.stack());
    s = client.session(server.address());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(client.connect(s), 0) << describe(client.st);
  }
  srvtest::Server server;
  Client client;
  SESSION *s = nullptr;
};

TEST_F(OneSession, ConnectRequestsAndRelease) {
  connectOne();
  std::string reply;
  for (const std::string &req : {std::string("one"), std::string(""), std::string(5000, 'x')}) {
    ASSERT_EQ(client.call(s, req, &reply), 0) << describe(client.st);
    EXPECT_EQ(reply, "echo:" + req);
  }
  // The session key the client learnt names a session of the server.
  int32_t id = 0, needed = 0;
  EXPECT_EQ(SESMGR_Session_Attribute_Get(s, 15, &id, 4, &needed, client.st), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(SESMGR_Session_Disconnect(s, client.st, client.cs), 0) << describe(client.st);
  EXPECT_TRUE(eventually([&] { return server.manager()->liveSessions == 0; }));
  // Only the listener's endpoint is left: the session's connection is gone.
  EXPECT_TRUE(eventually([&] { return server.manager()->currentTrMgr->epList->count == 1; }));
  EXPECT_EQ(server.connects, 1);
  EXPECT_EQ(server.requests, 3);
  EXPECT_EQ(server.releases, 1);
  EXPECT_TRUE(server.stop()) << describe(server.stack());
}

TEST(ServerRole, ManySessionsAtOnce) {
  srvtest::Server server;
  ASSERT_TRUE(server.start(echo, 3)) << describe(server.stack());
  Client client;
  std::vector<SESSION *> ss;
  for (int i = 0; i < 4; i++) {
    SESSION *s = client.session(server.address());
    ASSERT_EQ(client.connect(s), 0) << describe(client.st);
    ss.push_back(s);
  }
  for (int round = 0; round < 3; round++)
    for (size_t i = 0; i < ss.size(); i++) {
      std::string reply, req = std::to_string(round) + "/" + std::to_string(i);
      ASSERT_EQ(client.call(ss[i], req, &reply), 0) << describe(client.st);
      EXPECT_EQ(reply, "echo:" + req);
    }
  EXPECT_EQ(server.manager()->liveSessions, 4);
  // Stopping the server ends the sessions still connected.
  EXPECT_TRUE(server.stop());
  std::string reply;
  EXPECT_EQ(client.call(ss[0], "late", &reply), 1);
}

TEST(ServerRole, SimultaneousSessionLimitRefusesWith400) {
  srvtest::Server server;
  server.intAttributes = {{2, 1}};
  ASSERT_TRUE(server.start(echo)) << describe(server.stack());
  Client client;
  SESSION *first = client.session(server.address());
  ASSERT_EQ(client.connect(first), 0) << describe(client.st);
  SESSION *second = client.session(server.address());
  client.clear();
  EXPECT_EQ(client.connect(second), 1);
  EXPECT_EQ(client.code(), 400) << describe(client.cs);
  // The first session still works.
  std::string reply;
  EXPECT_EQ(client.call(first, "still", &reply), 0) << describe(client.st);
  EXPECT_EQ(reply, "echo:still");
  EXPECT_TRUE(server.stop());
}

TEST(ServerRole, RefusedConnect) {
  srvtest::Server server;
  server.acceptConnect = [](const std::string &) { return false; };
  ASSERT_TRUE(server.start(echo)) << describe(server.stack());
  Client client;
  SESSION *s = client.session(server.address());
  EXPECT_EQ(client.connect(s), 1);
  EXPECT_EQ(client.code(), 404) << describe(client.cs);
  EXPECT_TRUE(eventually([&] { return server.manager()->liveSessions == 0; }));
  EXPECT_TRUE(server.stop());
}

// The session form of the handler: the connect hook's bytes come back as
// the ACCEPT data of the connect, and every event names its session.
TEST(ServerRole, ConnectAnswersWithAcceptData) {
  srvtest::Server server;
  std::atomic<SESSION *> seen{nullptr};
  std::atomic<int> released{0};
  ASSERT_TRUE(server.start([&](SESSION *s, int32_t event, int32_t, const std::string &data,
                               std::string *reply) {
    if (event == SESMGR_EV_CONNECT) {
      seen = s;
      *reply = "hello " + data;
    } else if (event == SESMGR_EV_REQUEST) {
      *reply = s == seen.load() ? "same" : "other";
    } else if (event == SESMGR_EV_RELEASE && s == seen.load()) {
      released++;
    }
    return true;
  })) << describe(server.stack());
  Client client;
  SESSION *s = client.session(server.address());
  BUFMGR_Buf *b = nullptr;
  ASSERT_EQ(BUFMGR_Buf_Alloc(client.bm, &b, SESSION_HEADER_ROOM + 3, client.st), 0);
  b->headerOffset = SESSION_HEADER_ROOM;
  b->length = 3;
  memcpy(b->data + SESSION_HEADER_ROOM, "abc", 3);
  ASSERT_EQ(SESMGR_Session_Connect(s, &b, 10, client.st, client.cs), 0) << describe(client.cs);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string((const char *)b->data + b->headerOffset, b->length), "hello abc");
  BUFMGR_Buf_Free(b, client.st);
  std::string reply;
  ASSERT_EQ(client.call(s, "x", &reply), 0) << describe(client.cs);
  EXPECT_EQ(reply, "same");
  EXPECT_EQ(SESMGR_Session_Disconnect(s, client.st, client.cs), 0);
  EXPECT_TRUE(eventually([&] { return released.load() == 1; }));
  EXPECT_TRUE(server.stop());
}

// A refusal of the session form leaves the client with the refusal code.
TEST(ServerRole, SessionHandlerRefusesConnect) {
  srvtest::Server server;
  ASSERT_TRUE(server.start([](SESSION *, int32_t event, int32_t, const std::string &,
                              std::string *) {
    return event != SESMGR_EV_CONNECT;
  })) << describe(server.stack());
  Client client;
  SESSION *s = client.session(server.address());
  EXPECT_EQ(client.connect(s), 1);
  EXPECT_EQ(client.code(), 404) << describe(client.cs);
  EXPECT_TRUE(server.stop());
}

// A stop while a worker still reads a request from a connection that has
// no session yet: the stop waits for that call before it frees the
// transport and its end points under it.
TEST(ServerRole, StopWaitsForARequestBeingRead) {
  srvtest::Server server;
  server.intAttributes = {{SESMGR_ATTR_READ_TIMEOUT, 1}};
  ASSERT_TRUE(server.start(echo)) << describe(server.stack());
  int fd = socktest::connectTo(server.port());
  ASSERT_GE(fd, 0);
  // A header that announces 100 bytes, then 2 of them: the worker waits in
  // the read until its time-out.
  peertest::Bytes part = peertest::cat({peertest::giopHeader(0, 0, 100), {0, 0}});
  ASSERT_EQ(send(fd, part.data(), part.size(), MSG_NOSIGNAL), (ssize_t)part.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(server.stop());
  close(fd);
}

TEST_F(OneSession, TotalLimitFinishesTheWait) {
  server.intAttributes = {{1, 1}};
  connectOne(echo, 1);
  std::string reply;
  ASSERT_EQ(client.call(s, "a", &reply), 0);
  SESSION *other = client.session(server.address());
  client.clear();
  EXPECT_EQ(client.connect(other), 1);
  EXPECT_EQ(client.code(), 401) << describe(client.cs);
  ASSERT_EQ(SESMGR_Session_Disconnect(s, client.st, client.cs), 0) << describe(client.st);
  EXPECT_TRUE(eventually([&] { return server.manager()->liveSessions == 0; }));
  int32_t result = 0;
  SESMGR_RpcEvent *ev = nullptr;
  EXPECT_EQ(SESMGR_WaitForRPC(server.manager(), &result, &ev, server.stack()), 0);
  EXPECT_EQ(result, SESMGR_WAIT_FINISHED);
  EXPECT_TRUE(server.stop());
}

TEST_F(OneSession, WrongSessionKeyFindsNoSession) {
  connectOne();
  // A raw client names the session's slot with another id: a FINISH with the
  // key {slot 0, id 99}.
  int fd = socktest::connectTo(server.port());
  ASSERT_GE(fd, 0);
  peertest::Bytes pkt =
      peertest::giopRequest(7, peertest::cat({{8}, {0, 0, 0, 0, 0, 0, 0, 99}, {0x09}}));
  ASSERT_EQ(send(fd, pkt.data(), pkt.size(), MSG_NOSIGNAL), (ssize_t)pkt.size());
  // The server drops that connection; the real session is untouched.
  char byte;
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  while (recv(fd, &byte, 1, 0) > 0) {
  }
  close(fd);
  EXPECT_EQ(server.requests, 0);
  std::string reply;
  EXPECT_EQ(client.call(s, "mine", &reply), 0) << describe(client.st);
  EXPECT_EQ(reply, "echo:mine");
  EXPECT_TRUE(server.stop());
}

// A connection that carries a session of its own cannot become the second
// channel of another session: naming that one's key ends its own session,
// and the other session is untouched.
TEST_F(OneSession, ConnectionOfOneSessionCannotServeAnother) {
  connectOne();
  int fd = socktest::connectTo(server.port());
  ASSERT_GE(fd, 0);
  peertest::Bytes connect = peertest::cat(
      {{0x00, 0x0D, 0x05, 0x01, 0x01, 0x02, 0x01, 0x0E, 0x04, 0x08, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F,
        0xFF, 0xFF, 0xFF, 0x03, 0x02, 0x00, 0x35, 0x07, 0x06, 127,  0,    0,    1,    1,    2},
       {0x08, 0x00, 0x09, 0, 0}});
  peertest::Peer::write(fd, peertest::giopRequest(1, connect));
  peertest::Bytes accept = peertest::Peer::packet(fd);
  ASSERT_GT(accept.size(), 38u);
  ASSERT_EQ(accept[29], 8);
  ASSERT_EQ(accept[38], 0x0E);  // ACCEPT under a key of its own
  EXPECT_EQ(server.manager()->liveSessions, 2);
  // A DATA on this connection with the first session's key {slot 0, id 1}.
  peertest::Peer::write(
      fd, peertest::giopRequest(2, peertest::cat({{8}, {0, 0, 0, 0, 0, 0, 0, 1}, {0xF7}, {1, 2}})));
  char byte;
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  while (recv(fd, &byte, 1, 0) > 0) {
  }
  close(fd);
  EXPECT_TRUE(eventually([&] { return server.manager()->liveSessions == 1; }));
  EXPECT_EQ(server.requests, 0);
  std::string reply;
  EXPECT_EQ(client.call(s, "mine", &reply), 0) << describe(client.st);
  EXPECT_EQ(reply, "echo:mine");
  EXPECT_TRUE(server.stop());
}

TEST_F(OneSession, CancelTravelsOnASecondConnection) {
  std::atomic<bool> release{false};
  connectOne(
      [&](const std::string &req) {
        if (req == "slow")
          for (int i = 0; i < 5000 && !release; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return req;
      },
      3);
  BUFMGR_Buf *b = nullptr;
  ASSERT_EQ(BUFMGR_Buf_Alloc(client.bm, &b, SESSION_HEADER_ROOM + 4, client.st), 0);
  b->headerOffset = SESSION_HEADER_ROOM;
  b->length = 4;
  memcpy(b->data + SESSION_HEADER_ROOM, "slow", 4);
  ASSERT_EQ(SESMGR_Session_Send(s, b, nullptr, client.st, client.cs), 0) << describe(client.st);
  BUFMGR_Buf *got = nullptr;
  int32_t recvRc = -1;
  std::thread receiver([&] { recvRc = SESMGR_Session_Recv(s, &got, client.st, client.cs); });
  ASSERT_TRUE(eventually([&] { return server.requests == 1; }));
  ERRLIB_ErrorStack *d2 = nullptr, *c2 = nullptr;
  ERRLIB_ErrorStack_Create(&d2);
  ERRLIB_ErrorStack_Create(&c2);
  EXPECT_EQ(SESMGR_Session_Cancel(s, 10, d2, c2), 0) << describe(d2);
  EXPECT_EQ(server.cancels, 1);
  release = true;
  receiver.join();
  EXPECT_EQ(recvRc, 0) << describe(client.st);
  if (got != nullptr) BUFMGR_Buf_Free(got, client.st);
  ERRLIB_ErrorStack_Destroy(c2);
  ERRLIB_ErrorStack_Destroy(d2);
  std::string reply;
  EXPECT_EQ(client.call(s, "after", &reply), 0) << describe(client.st);
  EXPECT_EQ(reply, "after");
  EXPECT_TRUE(server.stop());
}

// Cancels of one request from several threads at once take turns on the
// session's one second channel: each is answered. (The server may take a
// cancel that comes while it still marks the one before as that one.)
TEST_F(OneSession, CancelsFromManyThreadsTakeTurns) {
  enum { kCancellers = 4 };
  std::atomic<bool> release{false};
  connectOne(
      [&](const std::string &req) {
        if (req == "slow")
          for (int i = 0; i < 5000 && !release; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return req;
      },
      kCancellers + 2);
  BUFMGR_Buf *b = nullptr;
  ASSERT_EQ(BUFMGR_Buf_Alloc(client.bm, &b, SESSION_HEADER_ROOM + 4, client.st), 0);
  b->headerOffset = SESSION_HEADER_ROOM;
  b->length = 4;
  memcpy(b->data + SESSION_HEADER_ROOM, "slow", 4);
  ASSERT_EQ(SESMGR_Session_Send(s, b, nullptr, client.st, client.cs), 0) << describe(client.st);
  BUFMGR_Buf *got = nullptr;
  int32_t recvRc = -1;
  std::thread receiver([&] { recvRc = SESMGR_Session_Recv(s, &got, client.st, client.cs); });
  ASSERT_TRUE(eventually([&] { return server.requests == 1; }));
  int32_t rcs[kCancellers];
  std::string failures[kCancellers];
  std::atomic<int> ready{0};
  std::vector<std::thread> cancellers;
  for (int i = 0; i < kCancellers; i++)
    cancellers.emplace_back([&, i] {
      ERRLIB_ErrorStack *d = nullptr, *c = nullptr;
      ERRLIB_ErrorStack_Create(&d);
      ERRLIB_ErrorStack_Create(&c);
      ready++;
      while (ready < kCancellers) std::this_thread::yield();
      rcs[i] = SESMGR_Session_Cancel(s, 10, d, c);
      failures[i] = describe(d);
      ERRLIB_ErrorStack_Destroy(c);
      ERRLIB_ErrorStack_Destroy(d);
    });
  for (std::thread &t : cancellers) t.join();
  for (int i = 0; i < kCancellers; i++) EXPECT_EQ(rcs[i], 0) << failures[i];
  EXPECT_TRUE(eventually([&] { return server.cancels >= 1; }));
  release = true;
  receiver.join();
  EXPECT_EQ(recvRc, 0) << describe(client.st);
  if (got != nullptr) BUFMGR_Buf_Free(got, client.st);
  std::string reply;
  EXPECT_EQ(client.call(s, "after", &reply), 0) << describe(client.st);
  EXPECT_EQ(reply, "after");
  EXPECT_TRUE(server.stop());
}

TEST_F(OneSession, HandlerKeepsTheSessionBetweenRequests) {
  server.keepSession = 1;
  connectOne(echo, 2);
  std::string reply;
  for (int i = 0; i < 5; i++) {
    ASSERT_EQ(client.call(s, "r" + std::to_string(i), &reply), 0) << describe(client.st);
    EXPECT_EQ(reply, "echo:r" + std::to_string(i));
  }
  // Quiet for longer than the handler's wait: the session goes back to the
  // poll set and still serves.
  EXPECT_TRUE(eventually([&] { return server.waitTimeouts >= 1; }));
  ASSERT_EQ(client.call(s, "later", &reply), 0) << describe(client.st);
  EXPECT_EQ(reply, "echo:later");
  EXPECT_EQ(SESMGR_Session_Disconnect(s, client.st, client.cs), 0) << describe(client.st);
  EXPECT_TRUE(eventually([&] { return server.manager()->liveSessions == 0; }));
  EXPECT_TRUE(server.stop());
}

// The threads that served each request of each session, in order.
struct ServingThreads {
  std::mutex lock;
  std::map<std::string, std::vector<std::thread::id>> by;
  srvtest::Handler handler() {
    return [this](const std::string &request) {
      std::lock_guard<std::mutex> g(lock);
      by[request.substr(0, 1)].push_back(std::this_thread::get_id());
      return "echo:" + request;
    };
  }
  bool oneThread(const std::string &session) {
    std::lock_guard<std::mutex> g(lock);
    const std::vector<std::thread::id> &t = by[session];
    return !t.empty() && std::count(t.begin(), t.end(), t[0]) == (long)t.size();
  }
};

// A worker that answered waits on its session for the next request and
// serves it itself, while two other workers stay free for the poll set; a
// session beyond that takes turns through the poll set, and every session is
// served throughout.
TEST(ServerRole, WorkerLingersOnItsSessionWhileOthersStayFree) {
  const int kWorkers = 3;  // room for one lingering worker
  ServingThreads seen;
  srvtest::Server server;
  server.lingerSeconds = 3;
  ASSERT_TRUE(server.start(seen.handler(), kWorkers)) << describe(server.stack());
  Client client;
  SESSION *a = client.session(server.address());
  SESSION *b = client.session(server.address());
  ASSERT_EQ(client.connect(a), 0) << describe(client.st);
  ASSERT_EQ(client.connect(b), 0) << describe(client.st);
  std::string reply;
  for (int i = 0; i < 6; i++) {
    ASSERT_EQ(client.call(a, "a" + std::to_string(i), &reply), 0) << describe(client.st);
    EXPECT_EQ(reply, "echo:a" + std::to_string(i));
    ASSERT_EQ(client.call(b, "b" + std::to_string(i), &reply), 0) << describe(client.st);
    EXPECT_EQ(reply, "echo:b" + std::to_string(i));
  }
  // Session b goes through the poll set; which free worker picks each of
  // its requests is the scheduler's choice (it may be the same one every
  // time), so only the single expiring wait below shows that b never held a
  // worker.
  EXPECT_TRUE(seen.oneThread("a"));
  // Quiet for longer than the wait: the session goes back to the poll set
  // and still serves; only the lingering worker's wait ran out.
  EXPECT_TRUE(eventually([&] { return server.waitTimeouts >= 1; }));
  ASSERT_EQ(client.call(b, "b-later", &reply), 0) << describe(client.st);
  ASSERT_EQ(client.call(a, "a-later", &reply), 0) << describe(client.st);
  EXPECT_EQ(reply, "echo:a-later");
  EXPECT_EQ(SESMGR_Session_Disconnect(a, client.st, client.cs), 0) << describe(client.st);
  EXPECT_EQ(SESMGR_Session_Disconnect(b, client.st, client.cs), 0) << describe(client.st);
  EXPECT_TRUE(eventually([&] { return server.manager()->liveSessions == 0; }));
  EXPECT_EQ(server.waitTimeouts, 1);
  EXPECT_TRUE(server.stop());
}

// With no worker to spare, nobody lingers: requests take turns through the
// poll set and no wait runs out.
TEST(ServerRole, NoWorkerLingersWithoutSpareWorkers) {
  ServingThreads seen;
  srvtest::Server server;
  server.lingerSeconds = 1;
  ASSERT_TRUE(server.start(seen.handler(), 2)) << describe(server.stack());
  Client client;
  SESSION *a = client.session(server.address());
  ASSERT_EQ(client.connect(a), 0) << describe(client.st);
  std::string reply;
  for (int i = 0; i < 6; i++)
    ASSERT_EQ(client.call(a, "a" + std::to_string(i), &reply), 0) << describe(client.st);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(server.waitTimeouts, 0);
  EXPECT_EQ(SESMGR_Session_Disconnect(a, client.st, client.cs), 0) << describe(client.st);
  EXPECT_TRUE(server.stop());
}

TEST(ServerRole, VanishedClientAbortsItsSession) {
  srvtest::Server server;
  ASSERT_TRUE(server.start(echo)) << describe(server.stack());
  {
    Client client;
    SESSION *s = client.session(server.address());
    ASSERT_EQ(client.connect(s), 0) << describe(client.st);
    EXPECT_TRUE(eventually([&] { return server.manager()->liveSessions == 1; }));
  }  // the client goes without a release
  EXPECT_TRUE(eventually([&] { return server.manager()->liveSessions == 0; }));
  EXPECT_EQ(server.aborts, 1);
  EXPECT_TRUE(eventually([&] { return server.manager()->currentTrMgr->epList->count == 1; }));
  EXPECT_TRUE(server.stop());
}

TEST_F(OneSession, StopWaitsForTheExchangeUnderWay) {
  std::atomic<bool> release{false};
  connectOne([&](const std::string &req) {
    for (int i = 0; i < 5000 && !release; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return req;
  });
  std::string reply;
  int32_t callRc = -1;
  std::thread caller([&] { callRc = client.call(s, "busy", &reply); });
  ASSERT_TRUE(eventually([&] { return server.requests == 1; }));
  bool stopped = false;
  std::thread stopper([&] { stopped = server.stop(); });
  // The stop waits for the handler, whose reply still goes out.
  ASSERT_TRUE(eventually([&] { return server.manager()->state == SESMGR_STATE_STOPPING; }));
  release = true;
  stopper.join();
  caller.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(callRc, 0) << describe(client.st);
  EXPECT_EQ(reply, "busy");
  EXPECT_EQ(client.call(s, "after the stop", &reply), 1);
}

// A stop that runs out of time while a worker is inside an exchange gives
// the session up; the worker still uses it and its endpoint, so the session
// is finished only when the worker lets go (ASan would catch a use after
// the stop freed it). The stop, left in state 4, completes when called
// again.
TEST_F(OneSession, StopThatRanOutOfTimeCompletesWhenCalledAgain) {
  std::atomic<bool> release{false};
  connectOne([&](const std::string &req) {
    for (int i = 0; i < 5000 && !release; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return req;
  });
  std::string reply;
  std::thread caller([&] { client.call(s, "busy", &reply); });
  ASSERT_TRUE(eventually([&] { return server.requests == 1; }));
  SESMGR *m = server.manager();
  ERRLIB_ErrorStack *st = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&st), 0);
  EXPECT_EQ(SESMGR_Stop(m, 2, st), 1);
  EXPECT_EQ(st->records[st->count - 1]->id, 24) << describe(st);
  EXPECT_EQ(m->state, SESMGR_STATE_STOPPING);
  EXPECT_EQ(m->liveSessions, 1);  // still the worker's
  ERRLIB_ErrorStack_Destroy(st);
  release = true;
  EXPECT_TRUE(eventually([&] { return m->liveSessions == 0; }));
  EXPECT_TRUE(server.stop()) << describe(server.stack());
  caller.join();
}

// A worker that found a session keeps it while another worker gives it up:
// the release of the session leaves it to the finder, which finishes it.
TEST_F(OneSession, SessionFoundByAWorkerOutlivesItsRelease) {
  connectOne();
  SESMGR *m = server.manager();
  uint8_t key[8] = {0};
  {
    CS_Guard hold(&m->sessionList.lock);
    ASSERT_EQ(m->sessionList.current, 1);
    for (int32_t i = 0; i < m->sessionList.sessions->count; i++) {
      SESSION *listed = (SESSION *)m->sessionList.sessions->slots[i].value;
      if (m->sessionList.sessions->slots[i].link == COLL_IN_USE && listed != nullptr)
        memcpy(key, listed->key.bytes, sizeof key);
    }
  }
  ERRLIB_ErrorStack *st = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&st), 0);
  SESSION *found = nullptr;
  int32_t result = 0;
  ASSERT_EQ(SESMGR_SessionList_FindByKey(m, key, 8, &found, &result, st), 0);
  ASSERT_EQ(result, SESMGR_LIST_FOUND);
  EXPECT_EQ(SESMGR_Session_Disconnect(s, client.st, client.cs), 0) << describe(client.st);
  // Out of the list, but not freed: the finder still holds it.
  ASSERT_TRUE(eventually([&] {
    CS_Guard hold(&m->sessionList.lock);
    return m->sessionList.current == 0;
  }));
  // The worker that served the release lets go; the finder's hold is left.
  ASSERT_TRUE(eventually([&] { return found->holds == 1; }));
  EXPECT_EQ(m->liveSessions, 1);
  EXPECT_EQ(found->role, SESSION_ROLE_RESPONDER);  // readable: not freed
  sesmgrsv_internal::sessionRelease(found, st);
  EXPECT_EQ(m->liveSessions, 0);
  EXPECT_EQ(st->count, 0) << describe(st);
  ERRLIB_ErrorStack_Destroy(st);
  EXPECT_TRUE(server.stop()) << describe(server.stack());
}

TEST_F(OneSession, RefusedCallsLeaveTheServerRunning) {
  connectOne();
  SESMGR *m = server.manager();
  ERRLIB_ErrorStack *d = nullptr, *c = nullptr;
  ERRLIB_ErrorStack_Create(&d);
  ERRLIB_ErrorStack_Create(&c);
  auto lastOf = [](ERRLIB_ErrorStack *e) { return e->count ? e->records[e->count - 1]->id : -1; };
  // The fixture's thread listens already; the listener is not stopped.
  EXPECT_EQ(SESMGR_Listen(m, 0, d), 1);
  EXPECT_EQ(lastOf(d), 18);
  EXPECT_EQ(SESMGR_Listen_Destroy(m, d), 1);
  EXPECT_EQ(lastOf(d), 42);
  int32_t result = 0;
  SESMGR_RpcEvent *ev = nullptr;
  EXPECT_EQ(SESMGR_WaitForRPC(m, nullptr, &ev, d), 1);
  EXPECT_EQ(lastOf(d), 1);
  EXPECT_EQ(SESMGR_WaitForRPC(m, &result, &ev, nullptr), 1);
  EXPECT_EQ(SESMGR_DoRPC(m, nullptr, nullptr, d, c), 1);
  EXPECT_EQ(lastOf(d), 1);
  EXPECT_EQ(lastOf(c), 208);
  SESSION *served = nullptr;
  CS_Enter(&m->sessionList.lock, nullptr);
  served = (SESSION *)m->sessionList.sessions->slots[0].value;
  CS_Leave(&m->sessionList.lock, nullptr);
  EXPECT_EQ(SESMGR_Session_Cleanup(served, 5, 0, d), 1);
  EXPECT_EQ(lastOf(d), 100);
  EXPECT_EQ(SESMGR_Session_Cleanup(s, 1, 0, d), 1);
  EXPECT_EQ(lastOf(d), 26);
  EXPECT_EQ(SESMGR_Session_Stop(nullptr, 1, 0, 0, &result, d), 1);
  EXPECT_EQ(SESMGR_Stop(nullptr, 1, d), 1);
  EXPECT_EQ(lastOf(d), 1);
  ERRLIB_ErrorStack_Destroy(c);
  ERRLIB_ErrorStack_Destroy(d);
  // Nothing of that disturbed the session.
  std::string reply;
  EXPECT_EQ(client.call(s, "still here", &reply), 0) << describe(client.st);
  EXPECT_EQ(reply, "echo:still here");
}

// An event handed to DoRPC without stacks is still freed, and its end point
// goes back to the poll set: the next wait delivers it again and the
// session is served.
TEST_F(OneSession, EventWithoutStacksIsNotLost) {
  ASSERT_TRUE(server.start(echo, 0)) << describe(server.stack());
  SESMGR *m = server.manager();
  s = client.session(server.address());
  ASSERT_NE(s, nullptr);
  std::atomic<int32_t> connected{-1};
  std::thread connector([&] { connected = client.connect(s); });
  ERRLIB_ErrorStack *d = nullptr, *c = nullptr;
  ERRLIB_ErrorStack_Create(&d);
  ERRLIB_ErrorStack_Create(&c);
  int32_t result = 0;
  SESMGR_RpcEvent *ev = nullptr;
  ASSERT_EQ(SESMGR_WaitForRPC(m, &result, &ev, d), 0) << describe(d);
  ASSERT_EQ(result, SESMGR_WAIT_EVENT);
  EXPECT_EQ(SESMGR_DoRPC(m, ev, nullptr, d, nullptr), 1);
  std::thread worker([&] {
    int32_t r = 0;
    SESMGR_RpcEvent *e = nullptr;
    if (SESMGR_WaitForRPC(m, &r, &e, d) == 0 && r == SESMGR_WAIT_EVENT)
      SESMGR_DoRPC(m, e, nullptr, d, c);
  });
  connector.join();
  EXPECT_EQ(connected, 0) << describe(client.st);
  EXPECT_TRUE(server.stop()) << describe(server.stack());
  worker.join();
  ERRLIB_ErrorStack_Destroy(c);
  ERRLIB_ErrorStack_Destroy(d);
}

TEST_F(OneSession, KilledSessionTellsTheClient) {
  connectOne();
  std::string reply;
  ASSERT_EQ(client.call(s, "x", &reply), 0);
  SESMGR *m = server.manager();
  SESSION *served = nullptr;
  CS_Enter(&m->sessionList.lock, nullptr);
  served = (SESSION *)m->sessionList.sessions->slots[0].value;
  CS_Leave(&m->sessionList.lock, nullptr);
  ASSERT_NE(served, nullptr);
  ERRLIB_ErrorStack *ks = nullptr;
  ERRLIB_ErrorStack_Create(&ks);
  EXPECT_EQ(SESMGR_Session_Kill(served, 3, ks), 1);
  EXPECT_EQ(ks->records[ks->count - 1]->id, 8);
  EXPECT_EQ(SESMGR_Session_Kill(s, 1, ks), 1); /* a client session */
  EXPECT_EQ(ks->records[ks->count - 1]->id, 26);
  ERRLIB_ErrorStack_Clear(ks);
  // The poll set may hand the session to a worker at any moment; the kill
  // waits for that exchange.
  ASSERT_TRUE(eventually([&] { return served->procState == SESSION_PROC_PASSIVE; }));
  EXPECT_EQ(SESMGR_Session_Kill(served, 1, ks), 0) << describe(ks);
  ERRLIB_ErrorStack_Destroy(ks);
  // A worker that has just ended the exchange may still hold the session:
  // it finishes the session when it lets go.
  EXPECT_TRUE(eventually([&] { return m->liveSessions == 0; }));
  client.clear();
  EXPECT_EQ(client.call(s, "after the kill", &reply), 1);
  EXPECT_EQ(client.code(), 251) << describe(client.cs);
  EXPECT_TRUE(server.stop());
}

TEST_F(OneSession, HandlerAbortsTheSession) {
  connectOne();
  std::string reply;
  client.clear();
  EXPECT_EQ(client.call(s, server.abortOn, &reply), 1);
  EXPECT_EQ(client.code(), 208) << describe(client.cs);
  EXPECT_TRUE(eventually([&] { return server.manager()->liveSessions == 0; }));
  EXPECT_EQ(server.aborts, 1);
  EXPECT_EQ(server.lastAbortCode, 208);
  // Other clients go on.
  SESSION *other = client.session(server.address());
  ASSERT_EQ(client.connect(other), 0) << describe(client.st);
  EXPECT_EQ(client.call(other, "fine", &reply), 0);
  EXPECT_TRUE(server.stop());
}

std::atomic<int64_t> gNow{5000000};
int64_t fakeNow() { return gNow.load(); }

TEST_F(OneSession, IdleSessionsAreProbedThenEnded) {
  TRPOLL_Time_SetSource(fakeNow);
  server.intAttributes = {{4, 60}, {5, 120}}; /* probe every 60 s, end after 2 */
  connectOne(echo, 2);
  std::string reply;
  ASSERT_EQ(client.call(s, "hello", &reply), 0) << describe(client.st);
  ASSERT_EQ(server.manager()->liveSessions, 1);
  // Time passes; a connection attempt wakes the poll set, which then finds
  // the session idle: probed after one interval, ended after two. (The clock
  // moves on until then: the server may still be putting the session back
  // into its poll set when the test first moves it.)
  auto wake = [&] {
    int fd = socktest::connectTo(server.port());
    if (fd >= 0) close(fd);
  };
  SESSION *served = nullptr;
  CS_Enter(&server.manager()->sessionList.lock, nullptr);
  served = (SESSION *)server.manager()->sessionList.sessions->slots[0].value;
  CS_Leave(&server.manager()->sessionList.lock, nullptr);
  ASSERT_NE(served, nullptr);
  bool ended = false;
  int probes = 0;
  for (int i = 0; i < 200 && !ended; i++) {
    gNow += 61;
    wake();
    for (int j = 0; j < 50 && !ended; j++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ended = server.manager()->liveSessions == 0;
      // The session is read only while the list still holds it: the server
      // takes it out of the list under this lock before destroying it.
      int count = -1;
      CS_Enter(&server.manager()->sessionList.lock, nullptr);
      if (!ended && server.manager()->sessionList.sessions->slots[0].value == served)
        count = served->idleCount;
      CS_Leave(&server.manager()->sessionList.lock, nullptr);
      if (count > probes) {
        probes = count;
        break;
      }
    }
  }
  EXPECT_TRUE(ended);
  EXPECT_GE(probes, 1);
  // The client hears of it at its next call.
  EXPECT_EQ(client.call(s, "gone?", &reply), 1);
  EXPECT_TRUE(server.stop());
  TRPOLL_Time_SetSource(nullptr);
}

class StartTest : public tarnw_test::StackTest {
 protected:
  void SetUp() override {
    tarnw_test::StackTest::SetUp();
    ASSERT_EQ(CNTXT_Init(&root, 0, s), 0);
    ASSERT_EQ(BUFMGR_Create(root, &bm, s), 0);
    ASSERT_EQ(BUFMGR_Start(bm, s), 0);
    ASSERT_EQ(SESMGR_Create(root, &m, s), 0);
  }
  void TearDown() override {
    EXPECT_EQ(SESMGR_Destroy(m, s), 0) << describe(s);
    BUFMGR_Stop(bm, s);
    BUFMGR_Destroy(bm, s);
    CNTXT_Exit(root, 1, s);
    tarnw_test::StackTest::TearDown();
  }
  static int32_t handler(SESSION *, int32_t, int32_t, int32_t, BUFMGR_Buf *, ERRLIB_ErrorStack *,
                         BUFMGR_Buf **, int32_t *, int32_t *, int32_t *) {
    return 0;
  }
  int32_t lastId() const { return s->count > 0 ? s->records[s->count - 1]->id : -1; }
  int32_t idBelow() const { return s->count > 1 ? s->records[s->count - 2]->id : -1; }
  void setAddress(const std::string &a) {
    ASSERT_EQ(SESMGR_Attribute_Set(m, 7, a.c_str(), (int32_t)a.size() + 1, s), 0);
  }

  CNTXT_Handle *root = nullptr;
  BUFMGR_Handle *bm = nullptr;
  SESMGR *m = nullptr;
};

TEST_F(StartTest, FailedStartsLeaveTheManagerCreatedAndUnloaded) {
  // No listen address: 17 with code 249.
  EXPECT_EQ(SESMGR_Start(m, nullptr, handler, 0, nullptr, nullptr, s), 1);
  EXPECT_EQ(lastId(), 249) << describe(s);
  EXPECT_EQ(idBelow(), 17);
  EXPECT_EQ(m->state, SESMGR_STATE_CREATED);
  EXPECT_EQ(m->loadList->count, 0);
  // Address texts the transport refuses give the code of its error.
  struct {
    const char *address;
    int32_t code;
  } cases[] = {{"127.0.0.1:70000", 453}, {"127.0.0.1:", 458}, {":80", 457}, {"a:b:c", 456}};
  for (auto &c : cases) {
    ERRLIB_ErrorStack_Clear(s);
    setAddress(c.address);
    EXPECT_EQ(SESMGR_Start(m, nullptr, handler, 0, nullptr, nullptr, s), 1) << c.address;
    EXPECT_EQ(lastId(), c.code) << c.address << " " << describe(s);
    EXPECT_EQ(m->state, SESMGR_STATE_CREATED);
    EXPECT_EQ(m->loadList->count, 0);
  }
  // A port in use: 321.
  socktest::Listener busy;
  ASSERT_TRUE(busy.ok());
  ERRLIB_ErrorStack_Clear(s);
  setAddress("127.0.0.1:" + std::to_string(busy.port()));
  EXPECT_EQ(SESMGR_Start(m, nullptr, handler, 0, nullptr, nullptr, s), 1);
  EXPECT_EQ(lastId(), 321) << describe(s);
  // Arguments.
  ERRLIB_ErrorStack_Clear(s);
  EXPECT_EQ(SESMGR_Start(m, nullptr, nullptr, 0, nullptr, nullptr, s), 1);
  EXPECT_EQ(lastId(), 1);
  int32_t negative = -5;
  EXPECT_EQ(SESMGR_Start(m, nullptr, handler, 0, nullptr, &negative, s), 1);
  EXPECT_EQ(lastId(), 3);
  EXPECT_EQ(SESMGR_Start(nullptr, nullptr, handler, 0, nullptr, nullptr, s), 1);
  EXPECT_EQ(SESMGR_Start(m, nullptr, handler, 0, nullptr, nullptr, nullptr), 1);
  // Last, as a TLS context cannot be taken back: a transport that cannot be
  // loaded (it takes no TLS context) gives 44 and 309.
  ERRLIB_ErrorStack_Clear(s);
  static int tlsContext;
  void *tls = &tlsContext;
  ASSERT_EQ(SESMGR_Attribute_Set(m, 15, tls, (int32_t)sizeof(void *), s), 0) << describe(s);
  EXPECT_EQ(SESMGR_Start(m, nullptr, handler, 0, nullptr, nullptr, s), 1);
  EXPECT_EQ(lastId(), 309) << describe(s);
  EXPECT_EQ(idBelow(), 44);
  EXPECT_EQ(m->state, SESMGR_STATE_CREATED);
}

int32_t echoHandler(SESSION *, int32_t event, int32_t, int32_t, BUFMGR_Buf *buf,
                    ERRLIB_ErrorStack *stack, BUFMGR_Buf **reply, int32_t *, int32_t *, int32_t *) {
  if (event != SESMGR_EV_REQUEST) return 0;
  BUFMGR_Buf *b = nullptr;
  if (BUFMGR_Buf_Alloc(buf->manager, &b, SESSION_HEADER_ROOM + buf->length, stack) != 0) return 1;
  b->headerOffset = SESSION_HEADER_ROOM;
  b->length = buf->length;
  memcpy(b->data + SESSION_HEADER_ROOM, buf->data + buf->headerOffset, (size_t)buf->length);
  *reply = b;
  return 0;
}

TEST_F(StartTest, SingleSessionModeServesAHandedOverConnection) {
  socktest::Listener l;
  ASSERT_TRUE(l.ok());
  Client client;
  SESSION *sess = client.session("127.0.0.1:" + std::to_string(l.port()));
  int32_t connected = -1;
  std::thread connector([&] { connected = client.connect(sess); });
  int fd = l.acceptOne();
  ASSERT_GE(fd, 0);
  int32_t mode = SESMGR_MODE_SINGLE;
  ASSERT_EQ(SESMGR_Attribute_Set(m, 8, &mode, 4, s), 0);
  std::string id = "2:" + std::to_string(fd);
  ASSERT_EQ(SESMGR_Start(m, id.c_str(), echoHandler, 0, nullptr, nullptr, s), 0) << describe(s);
  EXPECT_EQ(m->attr[1], 1);
  EXPECT_EQ(m->attr[2], 1);
  EXPECT_EQ(m->defaults.protocolOptions & SESSION_OPT_INTERRUPT, 0);
  int32_t last = 0;
  std::thread worker([&] {
    ERRLIB_ErrorStack *d = nullptr, *c = nullptr;
    ERRLIB_ErrorStack_Create(&d);
    ERRLIB_ErrorStack_Create(&c);
    for (int i = 0; i < 100; i++) {
      SESMGR_RpcEvent *ev = nullptr;
      if (SESMGR_WaitForRPC(m, &last, &ev, d) != 0 || last != SESMGR_WAIT_EVENT) break;
      SESMGR_DoRPC(m, ev, nullptr, d, c);
    }
    ERRLIB_ErrorStack_Destroy(c);
    ERRLIB_ErrorStack_Destroy(d);
  });
  connector.join();
  ASSERT_EQ(connected, 0) << describe(client.st);
  std::string reply;
  EXPECT_EQ(client.call(sess, "handed over", &reply), 0) << describe(client.st);
  EXPECT_EQ(reply, "handed over");
  // The key's id is the server's process id in this mode.
  int32_t sid = 0, needed = 0;
  EXPECT_EQ(SESMGR_Session_Attribute_Get(sess, 15, &sid, 4, &needed, client.st), 0);
  EXPECT_EQ(sid, (int32_t)getpid());
  // Without interrupt mode on the server, the client cannot cancel.
  client.clear();
  EXPECT_EQ(SESMGR_Session_Cancel(sess, 5, client.st, client.cs), 1);
  EXPECT_EQ(client.code(), 206);
  EXPECT_EQ(SESMGR_Session_Disconnect(sess, client.st, client.cs), 0) << describe(client.st);
  worker.join();
  EXPECT_EQ(last, SESMGR_WAIT_FINISHED);
  EXPECT_EQ(SESMGR_Stop(m, 10, s), 0) << describe(s);
}

std::atomic<int> gSpawns{0};
std::string gSpawnId;

int32_t spawnHandler(SESSION *, int32_t event, int32_t, int32_t value, BUFMGR_Buf *buf,
                     ERRLIB_ErrorStack *, BUFMGR_Buf **, int32_t *status, int32_t *, int32_t *) {
  if (event != SESMGR_EV_SPAWN) return 0;
  gSpawnId.assign((const char *)buf->data + buf->headerOffset, (size_t)buf->length);
  gSpawns++;
  *status = value; /* the test's accept flag */
  return 0;
}

TEST_F(StartTest, SpawnerHandsEachConnectionToTheHandler) {
  gSpawns = 0;
  int32_t mode = SESMGR_MODE_SPAWNER;
  ASSERT_EQ(SESMGR_Attribute_Set(m, 8, &mode, 4, s), 0);
  int port = srvtest::freePort();
  setAddress("127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(SESMGR_Start(m, nullptr, spawnHandler, 0, nullptr, nullptr, s), 0) << describe(s);
  std::thread listener([&] {
    ERRLIB_ErrorStack *ls = nullptr;
    ERRLIB_ErrorStack_Create(&ls);
    SESMGR_Listen(m, 0, ls);
    ERRLIB_ErrorStack_Destroy(ls);
  });
  std::thread worker([&] {
    ERRLIB_ErrorStack *d = nullptr, *c = nullptr;
    ERRLIB_ErrorStack_Create(&d);
    ERRLIB_ErrorStack_Create(&c);
    for (int i = 0; i < 100; i++) {
      int32_t result = 0;
      SESMGR_RpcEvent *ev = nullptr;
      if (SESMGR_WaitForRPC(m, &result, &ev, d) != 0 || result != SESMGR_WAIT_EVENT) break;
      SESMGR_DoRPC(m, ev, nullptr, d, c);
    }
    ERRLIB_ErrorStack_Destroy(c);
    ERRLIB_ErrorStack_Destroy(d);
  });
  // A declined connection is closed: the client's connect fails.
  Client client;
  SESSION *sess = client.session("127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(client.connect(sess), 1);
  EXPECT_EQ(gSpawns, 1);
  EXPECT_EQ(gSpawnId.compare(0, 2, "2:"), 0) << gSpawnId;
  EXPECT_TRUE(eventually([&] { return m->liveSessions == 0; }));
  EXPECT_EQ(SESMGR_Stop(m, 10, s), 0) << describe(s);
  listener.join();
  worker.join();
}

TEST_F(StartTest, StartStopAndStartAgain) {
  int32_t idle = 120, timeout = 600;
  ASSERT_EQ(SESMGR_Attribute_Set(m, 4, &idle, 4, s), 0);
  ASSERT_EQ(SESMGR_Attribute_Set(m, 5, &timeout, 4, s), 0);
  setAddress("127.0.0.1:" + std::to_string(srvtest::freePort()));
  ASSERT_EQ(SESMGR_Start(m, nullptr, handler, 0, nullptr, nullptr, s), 0) << describe(s);
  EXPECT_EQ(m->state, SESMGR_STATE_STARTED);
  EXPECT_EQ(m->idleInterval, 120);
  EXPECT_EQ(m->idleCheckCount, 5);
  EXPECT_EQ(m->maxTsduBound, INT_MAX);
  // Started: no second start, no destruction, no attribute change.
  EXPECT_EQ(SESMGR_Start(m, nullptr, handler, 0, nullptr, nullptr, s), 1);
  EXPECT_EQ(lastId(), 46);
  EXPECT_EQ(SESMGR_Destroy(m, s), 1);
  EXPECT_EQ(lastId(), 46);
  // A time-out of 0 passes at once: 24, and the manager stays stopping.
  ERRLIB_ErrorStack_Clear(s);
  EXPECT_EQ(SESMGR_Stop(m, -1, s), 1);
  EXPECT_EQ(lastId(), 3);
  EXPECT_EQ(SESMGR_Stop(m, 0, s), 1);
  EXPECT_EQ(lastId(), 24);
  EXPECT_EQ(m->state, SESMGR_STATE_STOPPING);
  // While a stop runs, no second one starts.
  m->stopBusy = 1;
  EXPECT_EQ(SESMGR_Stop(m, 10, s), 1);
  EXPECT_EQ(lastId(), 18);
  m->stopBusy = 0;
  // The stop that ran out of time is taken up by the next call.
  ERRLIB_ErrorStack_Clear(s);
  EXPECT_EQ(SESMGR_Stop(m, 10, s), 0) << describe(s);
  EXPECT_EQ(m->state, SESMGR_STATE_STOPPED);
  EXPECT_EQ(m->loadList->count, 0);
  // A stopped manager starts again, with the defaults' idle values too.
  int32_t none = -1;
  ASSERT_EQ(SESMGR_Attribute_Set(m, 4, &none, 4, s), 0);
  ASSERT_EQ(SESMGR_Attribute_Set(m, 5, &none, 4, s), 0);
  ASSERT_EQ(SESMGR_Start(m, nullptr, handler, 0, nullptr, nullptr, s), 0) << describe(s);
  EXPECT_EQ(m->idleInterval, INT_MAX);
  EXPECT_EQ(m->idleCheckCount, -1);
  EXPECT_EQ(SESMGR_Stop(m, INT_MAX, s), 0) << describe(s);
}

TEST(ServerRole, IdleDerivation) {
  struct {
    int32_t a4, a5, interval, count;
  } cases[] = {{600, -1, 600, -1}, {60, 600, 60, 10},     {600, 60, 60, 1},
               {-1, 600, 600, 1},  {-1, -1, INT_MAX, -1}, {100, 250, 100, 2}};
  for (auto &c : cases) {
    srvtest::Server server;
    server.intAttributes = {{4, c.a4}, {5, c.a5}};
    ASSERT_TRUE(server.start(echo, 1)) << describe(server.stack());
    EXPECT_EQ(server.manager()->idleInterval, c.interval) << c.a4 << " " << c.a5;
    EXPECT_EQ(server.manager()->idleCheckCount, c.count) << c.a4 << " " << c.a5;
    EXPECT_TRUE(server.stop());
  }
}

}  // namespace
