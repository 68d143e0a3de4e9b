/*
 * These tests drive a poller that waits in select for endpoints connected over loopback. A typical
 * case adds endpoints with the events they want, makes them ready through the peer sockets and
 * polls; each successful poll hands out one endpoint, and the others found by the same select stay
 * pending for later calls. The poller moves between ready, polling and interrupted, and many calls
 * are refused in the wrong state. Tests that need a blocked poller run it on a second thread, with
 * its own error stack, and wait until it is polling before they act.
 */
#include "session/trpoltcp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cntxtlib.h"
#include "runtime/mmflat_test.h"
#include "session/tests/socktest.h"

namespace {

using socktest::Rec;

// The replaceable clock of the poller: tests move it by hand.
std::atomic<int64_t> gFakeNow{1000000};
// One unit of this clock is one second of idle time: moving it by 60 makes an entry due in a
// poller whose idle time is 60.
int64_t fakeNow() { return gFakeNow.load(); }

// The fixture keeps pollers, parameters, peer descriptors and threads in vectors so that teardown
// can release them after a failed assertion too. Endpoints are not tracked, since destroying the
// manager takes its registered endpoints with it.
class PollTest : public socktest::StackTest {
 protected:
  // The manager needs the root as its parent: with a node of its own it registers endpoints, which
  // teardown relies on to free them.
  void SetUp() override {
    socktest::StackTest::SetUp();
    ASSERT_EQ(CNTXT_Init(&root, 0, s), 0);
    ASSERT_EQ(TRMGR_Create(root, 2, &mgr, s), 0);
    ASSERT_TRUE(listener.ok());
  }
  // Threads are joined first because a poller cannot be destroyed while one polls on it. Pollers
  // then go before the manager they were created from, and the manager before the context root.
  void TearDown() override {
    for (std::thread &t : threads)
      if (t.joinable()) t.join();
    TRPOLL_Time_SetSource(nullptr);
    for (TRPOLL_Handle *p : pollers) TRPOLL_Destroy(p, s);
    for (TrEndPoint_Param *p : params) TrEndPoint_Param_Destroy(p, s);
    for (int fd : peers) close(fd);
    TRMGR_Destroy(mgr, s);
    CNTXT_Exit(root, 1, s);
    socktest::StackTest::TearDown();
  }

  // The poller is registered for teardown, so a test that calls this must not destroy it itself.
  // On failure it returns null, which callers check before use.
  TRPOLL_Handle *poller(int32_t flags) {
    TRPOLL_Handle *p = nullptr;
    EXPECT_EQ(TRPOLL_Create(mgr, flags, &p, s), 0) << socktest::describe(recs());
    if (p != nullptr) pollers.push_back(p);
    return p;
  }
  // An endpoint connected over loopback; *peer is the other end.
  TrEndPoint_Handle *connected(int *peer = nullptr) {
    TrEndPoint_Param *p = nullptr;
    EXPECT_EQ(TrEndPoint_Param_Create(mgr, 3, &p, s), 0);
    params.push_back(p);
    std::string where = "127.0.0.1:" + std::to_string(listener.port());
    EXPECT_EQ(TrEndPoint_Param_Set(p, 3, where.data(), (int32_t)where.size(), s), 0);
    TrEndPoint_Handle *ep = nullptr;
    EXPECT_EQ(TrEndPoint_Create(mgr, &ep, s), 0);
    int32_t status = 0;
    // The open can finish before the accept below, because the kernel completes the handshake for
    // a listening socket by itself. That is why one thread can play both sides.
    EXPECT_EQ(TrEndPoint_ActiveOpen(ep, p, &status, s), 0) << socktest::describe(recs());
    // Accepting straight after the open pairs each endpoint with its own peer; two opens in a row
    // would leave the pairing to the order of the queue.
    int fd = listener.acceptOne();
    EXPECT_GE(fd, 0);
    peers.push_back(fd);
    if (peer) *peer = fd;
    return ep;
  }
  // A listening endpoint on 127.0.0.1 with a free port.
  TrEndPoint_Handle *listening(int *port) {
    *port = socktest::closedPort();
    TrEndPoint_Param *p = nullptr;
    EXPECT_EQ(TrEndPoint_Param_Create(mgr, 4, &p, s), 0);
    params.push_back(p);
    std::string where = "127.0.0.1:" + std::to_string(*port);
    EXPECT_EQ(TrEndPoint_Param_Set(p, 3, where.data(), (int32_t)where.size(), s), 0);
    TrEndPoint_Handle *ep = nullptr;
    EXPECT_EQ(TrEndPoint_Create(mgr, &ep, s), 0);
    EXPECT_EQ(TrEndPoint_PassiveOpen(ep, p, s), 0) << socktest::describe(recs());
    return ep;
  }
  // Looks at the newest record alone, which belongs to the outermost call that failed. Causes
  // recorded beneath it have to be checked separately.
  void expectLast(int id, const char *in) {
    Rec r = last();
    EXPECT_EQ(r.origin, MOD_TRMGR) << socktest::describe(recs());
    EXPECT_EQ(r.id, id) << socktest::describe(recs());
    EXPECT_EQ(r.in, in) << socktest::describe(recs());
  }
  // rc starts at -1, so a result that no poll has filled in cannot pass for success.
  struct Result {
    int32_t rc = -1, status = 0, events = 0;
    TrEndPoint_Handle *ep = nullptr;
  };
  // A non-zero whenEmpty makes a poller without entries return at once, and a non-zero remove
  // takes the delivered entry out of the poller. The name hides the system's poll inside the
  // fixture, hence ::poll in the tests.
  Result poll(TRPOLL_Handle *p, int32_t timeout, int32_t whenEmpty = 0, int32_t remove = 0) {
    Result r;
    r.rc = TRPOLL_Poll(p, timeout, whenEmpty, remove, &r.status, &r.ep, &r.events, s);
    return r;
  }
  // Waits (bounded) until a thread is in select on the poller.
  bool awaitPolling(TRPOLL_Handle *p) {
    for (int i = 0; i < 5000; i++) {
      // The polling thread changes the state concurrently, so it is read under the poller's own
      // lock. With 5000 rounds of one millisecond, the wait gives up after roughly five seconds.
      STASYNC_StateLock(p->sync, s);
      int32_t state = p->state;
      STASYNC_StateUnlock(p->sync, s);
      if (state == TRPOLL_STATE_POLLING) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  CNTXT_Handle *root = nullptr;
  TRMGR_Handle *mgr = nullptr;
  socktest::Listener listener;
  std::vector<TRPOLL_Handle *> pollers;
  std::vector<TrEndPoint_Param *> params;
  std::vector<int> peers;
  std::vector<std::thread> threads;
};

TEST_F(PollTest, CreationFlagsAndIdleTime) {
  TRPOLL_Handle *p = nullptr;
  // Valid flags lie within 7. 0x11 shows that one unknown bit spoils a mask whose other bit is
  // valid, and -1 sets every bit.
  struct {
    TRMGR_Handle *mgr;
    TRPOLL_Handle **out;
    int32_t flags;
    int id;
  } bad[] = {{nullptr, &p, 0, 1},
             {mgr, nullptr, 0, 1},
             {mgr, &p, 8, 10},
             {mgr, &p, 0x11, 10},
             {mgr, &p, -1, 10}};
  for (auto &b : bad) {
    clear();
    EXPECT_EQ(TRPOLL_Create(b.mgr, b.flags, b.out, s), 1) << b.flags;
    expectLast(b.id, "TRPOLL_Create");
  }
  EXPECT_EQ(p, nullptr);

  TRPOLL_Handle *idle = poller(TRPOLL_FLAG_IDLE | TRPOLL_FLAG_INTERRUPTIBLE);
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->state, TRPOLL_STATE_READY);
  int32_t seconds = 0;
  EXPECT_EQ(TRPOLL_IdleTime_Get(idle, &seconds, s), 0);
  EXPECT_EQ(seconds, 600);
  // 60 is the smallest accepted idle time. 59 is refused, and the read after it shows that the
  // earlier value stays in force.
  EXPECT_EQ(TRPOLL_IdleTime_Set(idle, 60, s), 0);
  EXPECT_EQ(TRPOLL_IdleTime_Set(idle, 59, s), 1);
  expectLast(57, "TRPOLL_IdleTime_Set");
  EXPECT_EQ(TRPOLL_IdleTime_Get(idle, &seconds, s), 0);
  EXPECT_EQ(seconds, 60);

  TRPOLL_Handle *plain = poller(0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->interrupt, nullptr);
  // A poller created without the idle flag has no idle time to read or set, so both calls fail
  // with the flag error even for the valid value 600.
  EXPECT_EQ(TRPOLL_IdleTime_Get(plain, &seconds, s), 1);
  expectLast(10, "TRPOLL_IdleTime_Get");
  EXPECT_EQ(TRPOLL_IdleTime_Set(plain, 600, s), 1);
  expectLast(10, "TRPOLL_IdleTime_Set");
  EXPECT_EQ(TRPOLL_GetPollLimit(), 1024);

  // Idle-time changes only while ready.
  EXPECT_EQ(TRPOLL_Interrupt(idle, 0, s), 0);
  // 120 is within range, so the interrupted state is the sole ground for this refusal.
  EXPECT_EQ(TRPOLL_IdleTime_Set(idle, 120, s), 1);
  expectLast(4, "TRPOLL_IdleTime_Set");
}

TEST_F(PollTest, InterruptIsACloseOnExecSocketPairAndTheNodeIsTyped) {
  TRPOLL_Handle *p = poller(TRPOLL_FLAG_INTERRUPTIBLE);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->interrupt, nullptr);
  EXPECT_EQ(p->interrupt->kind, TRPOLL_INT_SOCKETPAIR);
  EXPECT_EQ(p->interrupt->state, TRPOLL_INT_ARMED);
  // Both ends must be close-on-exec, or a program started by this process would inherit them and
  // hold the pair open. Reading the socket type also proves that they are sockets and not a pipe.
  for (int fd : {p->interrupt->readFd, p->interrupt->writeFd}) {
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    int type = 0;
    socklen_t len = sizeof type;
    EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len), 0);
    EXPECT_EQ(type, SOCK_STREAM);
  }
  ASSERT_NE(p->cntxt, nullptr);
  int32_t type = 0;
  EXPECT_EQ(CNTXT_GetContextType(p->cntxt, &type, s), 0);
  EXPECT_EQ(type, 26);

  // Without a node under the manager the poller has none either.
  TRMGR_Handle *bare = nullptr;
  ASSERT_EQ(TRMGR_Create(nullptr, 2, &bare, s), 0);
  TRPOLL_Handle *q = nullptr;
  ASSERT_EQ(TRPOLL_Create(bare, 0, &q, s), 0);
  EXPECT_EQ(q->cntxt, nullptr);
  // This poller did not come from the fixture's helper, so it is destroyed by hand, and before its
  // manager.
  EXPECT_EQ(TRPOLL_Destroy(q, s), 0);
  TRMGR_Destroy(bare, s);
}

TEST_F(PollTest, CreationFailuresFreeWhatWasMade) {
  // Memory of the record, the set record, the synchroniser and the interrupt.
  struct {
    int pass;
    int id;
  } cases[] = {{0, 11}, {1, 59}, {2, 21}, {3, 8}};
  for (auto &c : cases) {
    clear();
    // Lets c.pass allocations through and fails the next. With pass 2 the record and the set
    // record already exist when the synchroniser fails, so the creation has two objects to undo.
    MMFLAT_Test_FailNext(1, c.pass);
    TRPOLL_Handle *p = nullptr;
    EXPECT_EQ(TRPOLL_Create(mgr, TRPOLL_FLAG_INTERRUPTIBLE, &p, s), 1) << c.pass;
    MMFLAT_Test_FailNext(0, 0);
    expectLast(c.id, "TRPOLL_Create");
    EXPECT_EQ(p, nullptr);
  }
  // A refused interrupt leaves its record below.
  clear();
  MMFLAT_Test_FailNext(1, 3);
  TRPOLL_Handle *p = nullptr;
  EXPECT_EQ(TRPOLL_Create(mgr, TRPOLL_FLAG_INTERRUPTIBLE, &p, s), 1);
  MMFLAT_Test_FailNext(0, 0);
  auto r = recs();
  ASSERT_GE(r.size(), 2u);
  // The second newest record holds the cause: the interrupt's own allocation failed with 11, and
  // TRPOLL_Create put its error 8 on top.
  EXPECT_EQ(r[r.size() - 2].id, 11);
  EXPECT_EQ(r[r.size() - 2].in, "TRPOLL_PollInt_Create");

  // An interrupt descriptor beyond the poll limit cannot join the read set.
  clear();
  // With the standard streams holding descriptors 0 to 2, the new pair gets numbers of 3 or more,
  // which this limit rules out.
  mgr->pollLimit = 3;
  EXPECT_EQ(TRPOLL_Create(mgr, TRPOLL_FLAG_INTERRUPTIBLE, &p, s), 1);
  expectLast(20, "TRPOLL_Create");
  mgr->pollLimit = 1024;
}

TEST_F(PollTest, AddDeleteAndGet) {
  TRPOLL_Handle *p = poller(TRPOLL_FLAG_INTERRUPTIBLE);
  ASSERT_NE(p, nullptr);
  TrEndPoint_Handle *a = connected();
  int port = 0;
  TrEndPoint_Handle *lst = listening(&port);
  TrEndPoint_Handle *fresh = nullptr;
  ASSERT_EQ(TrEndPoint_Create(mgr, &fresh, s), 0);

  // Flags need at least one known bit and no unknown one: 0x41 fails although its bit 1 is valid.
  // A fresh endpoint has no open socket yet and gives 19. A listener takes 0x20 by itself, so
  // adding the read bit, as in 0x21, is refused as well.
  struct {
    TRPOLL_Handle *p;
    TrEndPoint_Handle *ep;
    int32_t flags;
    int id;
  } bad[] = {
      {nullptr, a, 1, 1}, {p, nullptr, 1, 1}, {p, a, 0, 7},    {p, a, 0x8, 7},     {p, a, 0x41, 7},
      {p, a, -1, 7},      {p, fresh, 1, 19},  {p, lst, 1, 31}, {p, lst, 0x21, 31},
  };
  for (auto &b : bad) {
    clear();
    EXPECT_EQ(TRPOLL_Add(b.p, b.ep, b.flags, s), 1) << b.flags;
    expectLast(b.id, "TRPOLL_Add");
  }
  // 0x17 is 0x10, 4, 2 and 1 together and raises the read, write and exception counts by one each.
  // The listener's 0x20 goes to the connection request count, which is why the read count stays at
  // 1.
  ASSERT_EQ(TRPOLL_Add(p, a, 0x17, s), 0);
  ASSERT_EQ(TRPOLL_Add(p, lst, 0x20, s), 0);
  // Adding an endpoint twice is an error and does not merge the flags: the lookup below still
  // finds 0x17.
  EXPECT_EQ(TRPOLL_Add(p, a, 1, s), 1);
  expectLast(24, "TRPOLL_Add");
  EXPECT_EQ(p->counts[TRPOLL_COUNT_READ], 1);
  EXPECT_EQ(p->counts[TRPOLL_COUNT_WRITE], 1);
  EXPECT_EQ(p->counts[TRPOLL_COUNT_EXCEPT], 1);
  EXPECT_EQ(p->counts[TRPOLL_COUNT_CONNREQ], 1);

  int32_t found = -1, flags = -1;
  // The return value tells whether the lookup itself worked; an absent endpoint also gives 0, with
  // found set to 0.
  EXPECT_EQ(TRPOLL_Get(p, a, &found, &flags, s), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(flags, 0x17);
  // Entries keep the order they were added in.
  EXPECT_EQ(p->entries.next->ep, a);
  // The list head's prev is the newest entry, so the list is a ring that runs through its head.
  EXPECT_EQ(p->entries.prev->ep, lst);

  EXPECT_EQ(TRPOLL_Delete(p, a, s), 0);
  EXPECT_EQ(TRPOLL_Get(p, a, &found, &flags, s), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(p->counts[TRPOLL_COUNT_READ], 0);
  EXPECT_EQ(TRPOLL_Delete(p, a, s), 1);
  expectLast(6, "TRPOLL_Delete");
  EXPECT_EQ(TRPOLL_Delete(nullptr, a, s), 1);
  expectLast(1, "TRPOLL_Delete");

  // A descriptor at the poll limit is refused.
  int32_t fd = -1;
  ASSERT_EQ(TrEndPoint_GetId(a, &fd, s), 0);
  // The limit is exclusive: with the limit equal to a's descriptor, that number is the first one
  // out of range.
  mgr->pollLimit = fd;
  EXPECT_EQ(TRPOLL_Add(p, a, 1, s), 1);
  expectLast(20, "TRPOLL_Add");
  mgr->pollLimit = 1024;

  // Nothing changes in an interrupted poller.
  ASSERT_EQ(TRPOLL_Interrupt(p, 1, s), 0);
  EXPECT_EQ(TRPOLL_Add(p, a, 1, s), 1);
  expectLast(4, "TRPOLL_Add");
  EXPECT_EQ(TRPOLL_Delete(p, lst, s), 1);
  expectLast(4, "TRPOLL_Delete");
  // Without this reset the next add would fail with 4 for the state, before it reached the
  // allocation under test.
  ASSERT_EQ(TRPOLL_Reset(p, s), 0);

  // Memory shortage adds nothing.
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(TRPOLL_Add(p, a, 1, s), 1);
  MMFLAT_Test_FailNext(0, 0);
  expectLast(11, "TRPOLL_Add");
  EXPECT_EQ(TRPOLL_Get(p, a, &found, &flags, s), 0);
  EXPECT_EQ(found, 0);
  // The count is checked as well as the entry, since a count raised before the failed allocation
  // would stay wrong from then on.
  EXPECT_EQ(p->counts[TRPOLL_COUNT_READ], 0);
}

TEST_F(PollTest, EmptyPollerAndTimeOuts) {
  TRPOLL_Handle *p = poller(TRPOLL_FLAG_INTERRUPTIBLE);
  ASSERT_NE(p, nullptr);
  // The INT_MAX time-out proves that the empty check comes before any waiting; otherwise the test
  // would hang here.
  Result r = poll(p, INT_MAX, 1);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.status, TRPOLL_STATUS_EMPTY);
  // With whenEmpty at 0 an empty poller is polled like any other and ends by time-out.
  r = poll(p, 0, 0);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.status, TRPOLL_STATUS_TIMEDOUT);
  r = poll(p, 1, 0);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.status, TRPOLL_STATUS_TIMEDOUT);

  TrEndPoint_Handle *a = connected();
  ASSERT_EQ(TRPOLL_Add(p, a, 1, s), 0);
  r = poll(p, 0);
  EXPECT_EQ(r.status, TRPOLL_STATUS_TIMEDOUT);
  EXPECT_EQ(r.ep, nullptr);
  EXPECT_EQ(p->state, TRPOLL_STATE_READY);

  int32_t status = 0, events = 0;
  TrEndPoint_Handle *ep = nullptr;
  clear();
  // A negative time-out is refused and does not mean an endless wait, as it would for the system's
  // poll.
  EXPECT_EQ(TRPOLL_Poll(p, -1, 0, 0, &status, &ep, &events, s), 1);
  expectLast(28, "TRPOLL_Poll");
  EXPECT_EQ(TRPOLL_Poll(p, 0, 0, 0, nullptr, &ep, &events, s), 1);
  expectLast(1, "TRPOLL_Poll");
  EXPECT_EQ(TRPOLL_Poll(nullptr, 0, 0, 0, &status, &ep, &events, s), 1);
  expectLast(1, "TRPOLL_Poll");
}

TEST_F(PollTest, ReadyEndpointsGoOutInListOrderOnePerCall) {
  TRPOLL_Handle *p = poller(TRPOLL_FLAG_INTERRUPTIBLE);
  ASSERT_NE(p, nullptr);
  int pa = -1, pb = -1, pc = -1;
  TrEndPoint_Handle *a = connected(&pa);
  TrEndPoint_Handle *b = connected(&pb);
  TrEndPoint_Handle *c = connected(&pc);
  // The order of these adds decides the order of delivery below, whichever endpoint became ready
  // first.
  ASSERT_EQ(TRPOLL_Add(p, a, 1, s), 0);
  ASSERT_EQ(TRPOLL_Add(p, b, 3, s), 0);
  ASSERT_EQ(TRPOLL_Add(p, c, 1, s), 0);
  // c and a readable; b writable (an idle connection always is).
  ASSERT_EQ(send(pc, "x", 1, 0), 1);
  ASSERT_EQ(send(pa, "y", 1, 0), 1);
  ::pollfd w[2] = {{a->sock, POLLIN, 0}, {c->sock, POLLIN, 0}};
  // Bytes sent over loopback need not have arrived when send returns. Waiting for both sockets
  // ensures that a single select sees a and c ready together.
  for (auto &x : w) ASSERT_EQ(::poll(&x, 1, 5000), 1);

  Result r = poll(p, 5);
  EXPECT_EQ(r.status, TRPOLL_STATUS_DELIVERED);
  EXPECT_EQ(r.ep, a);
  EXPECT_EQ(r.events, TRPOLL_EV_READ);
  // The select found three ready entries and handed out a, which leaves b and c pending.
  EXPECT_EQ(p->pendingCount, 2);
  // The rest come from the same select: draining c's data first changes nothing.
  char byte;
  // c is still delivered as readable after this, so a notification can be out of date. Code that
  // receives one must cope with finding no data.
  ASSERT_EQ(recv(c->sock, &byte, 1, 0), 1);
  r = poll(p, 5);
  EXPECT_EQ(r.ep, b);
  EXPECT_EQ(r.events, TRPOLL_EV_WRITE);
  r = poll(p, 5, 0, 1); /* delivered and removed */
  EXPECT_EQ(r.ep, c);
  EXPECT_EQ(r.events, TRPOLL_EV_READ);
  EXPECT_EQ(p->pendingCount, 0);
  int32_t found = -1, flags = 0;
  EXPECT_EQ(TRPOLL_Get(p, c, &found, &flags, s), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(TRPOLL_Get(p, a, &found, &flags, s), 0);
  EXPECT_EQ(found, 1);
  // Three entries asked for reading and c was removed on delivery, so a and b remain.
  EXPECT_EQ(p->counts[TRPOLL_COUNT_READ], 2);

  // A deleted pending entry takes its notification with it.
  ASSERT_EQ(recv(a->sock, &byte, 1, 0), 1);
  // a was drained and nothing is pending, so this poll runs a new select, which finds b alone.
  r = poll(p, 5);
  EXPECT_EQ(r.ep, b);
  ASSERT_EQ(send(pa, "z", 1, 0), 1);
  ::pollfd wa{a->sock, POLLIN, 0};
  ASSERT_EQ(::poll(&wa, 1, 5000), 1);
  r = poll(p, 5);
  ASSERT_EQ(r.status, TRPOLL_STATUS_DELIVERED);
  EXPECT_EQ(r.ep, a);
  EXPECT_EQ(p->pendingCount, 1); /* b is writable too */
  // The pending count must fall with the entry, or a later poll would look for a notification
  // whose entry is gone.
  EXPECT_EQ(TRPOLL_Delete(p, b, s), 0);
  EXPECT_EQ(p->pendingCount, 0);
}

TEST_F(PollTest, ListenerIsDeliveredWithConnectionRequests) {
  TRPOLL_Handle *p = poller(TRPOLL_FLAG_INTERRUPTIBLE | TRPOLL_FLAG_RESTART);
  ASSERT_NE(p, nullptr);
  int port = 0;
  TrEndPoint_Handle *lst = listening(&port);
  ASSERT_EQ(TRPOLL_Add(p, lst, 0x20, s), 0);
  // The connection waits in the listener's queue without being accepted, and that is what makes
  // the listener ready.
  int client = socktest::connectTo(port);
  ASSERT_GE(client, 0);
  peers.push_back(client);
  Result r = poll(p, 5, 0, 1);
  EXPECT_EQ(r.status, TRPOLL_STATUS_DELIVERED);
  EXPECT_EQ(r.ep, lst);
  // A listener's readiness is reported as a connection request and not as readable data.
  EXPECT_EQ(r.events, TRPOLL_EV_CONNREQ);
  // Removed: polling now finds nothing.
  r = poll(p, 0, 1);
  EXPECT_EQ(r.status, TRPOLL_STATUS_EMPTY);
}

TEST_F(PollTest, InterruptStopsAPollingThreadUntilReset) {
  TRPOLL_Handle *p = poller(TRPOLL_FLAG_INTERRUPTIBLE);
  ASSERT_NE(p, nullptr);
  TrEndPoint_Handle *a = connected();
  ASSERT_EQ(TRPOLL_Add(p, a, 1, s), 0);
  Result r;
  // The worker gets its own stack because this thread records errors on s while the worker is
  // still polling.
  ERRLIB_ErrorStack *ts = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&ts), 0);
  threads.emplace_back(
      [&] { r.rc = TRPOLL_Poll(p, INT_MAX, 0, 0, &r.status, &r.ep, &r.events, ts); });
  // Acting earlier would change the test: a poll from this thread could go first, and an interrupt
  // would find an idle poller.
  ASSERT_TRUE(awaitPolling(p));
  // While one thread polls, a second is refused and the poller cannot go.
  Result second = poll(p, 0);
  EXPECT_EQ(second.rc, 1);
  expectLast(4, "TRPOLL_Poll");
  EXPECT_EQ(TRPOLL_Destroy(p, s), 1);
  expectLast(4, "TRPOLL_Destroy");

  EXPECT_EQ(TRPOLL_Interrupt(p, 10, s), 0) << socktest::describe(recs());
  // The worker writes r without a lock, so r may be read only after the join.
  threads.back().join();
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.status, TRPOLL_STATUS_INTERRUPTED);
  EXPECT_EQ(p->state, TRPOLL_STATE_INTERRUPTED);
  ERRLIB_ErrorStack_Destroy(ts);

  // Every later poll returns 1 until the reset; a second interrupt is refused.
  EXPECT_EQ(poll(p, 0).status, TRPOLL_STATUS_INTERRUPTED);
  // The INT_MAX time-out shows that the interrupted state is checked before waiting; nothing would
  // end a real wait here.
  EXPECT_EQ(poll(p, INT_MAX).status, TRPOLL_STATUS_INTERRUPTED);
  EXPECT_EQ(TRPOLL_Interrupt(p, 1, s), 1);
  expectLast(4, "TRPOLL_Interrupt");
  EXPECT_EQ(TRPOLL_Reset(p, s), 0);
  EXPECT_EQ(TRPOLL_Reset(p, s), 1);
  expectLast(4, "TRPOLL_Reset");
  // The wake-up byte was consumed: the next poll waits for real.
  EXPECT_EQ(poll(p, 0).status, TRPOLL_STATUS_TIMEDOUT);
  EXPECT_EQ(p->interrupt->state, TRPOLL_INT_ARMED);

  // Interrupting an idle poller is immediate.
  EXPECT_EQ(TRPOLL_Interrupt(p, 0, s), 0);
  EXPECT_EQ(p->state, TRPOLL_STATE_INTERRUPTED);
  EXPECT_EQ(TRPOLL_Interrupt(nullptr, 0, s), 1);
  expectLast(1, "TRPOLL_Interrupt");
  EXPECT_EQ(TRPOLL_Reset(p, s), 0);
  // The poller was reset just above, so the negative time-out and not the state causes this
  // refusal.
  EXPECT_EQ(TRPOLL_Interrupt(p, -1, s), 1);
  expectLast(28, "TRPOLL_Interrupt");
}

TEST_F(PollTest, AddingWakesThePollingThread) {
  TRPOLL_Handle *p = poller(TRPOLL_FLAG_INTERRUPTIBLE);
  ASSERT_NE(p, nullptr);
  int pa = -1, pb = -1;
  TrEndPoint_Handle *a = connected(&pa);
  TrEndPoint_Handle *b = connected(&pb);
  ASSERT_EQ(TRPOLL_Add(p, a, 1, s), 0);
  // b has data before it joins the poller, so nothing new arrives on its socket when it is added.
  // Only a rebuilt set can make the blocked thread see it.
  ASSERT_EQ(send(pb, "b", 1, 0), 1);
  Result r;
  ERRLIB_ErrorStack *ts = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&ts), 0);
  // Removing the delivered entry matters for the second half, which adds b again and would
  // otherwise be refused with 24 as a duplicate.
  threads.emplace_back([&] { r.rc = TRPOLL_Poll(p, 30, 0, 1, &r.status, &r.ep, &r.events, ts); });
  ASSERT_TRUE(awaitPolling(p));
  // b, ready all along, is found once the thread rebuilds its sets.
  ASSERT_EQ(TRPOLL_Add(p, b, 1, s), 0);
  threads.back().join();
  EXPECT_EQ(r.rc, 0) << socktest::describe(socktest::records(ts));
  EXPECT_EQ(r.status, TRPOLL_STATUS_DELIVERED);
  EXPECT_EQ(r.ep, b);
  ERRLIB_ErrorStack_Destroy(ts);

  // Deleting wakes it the same way; the deleted endpoint is not delivered.
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&ts), 0);
  char byte;
  // b must be drained before it is added again, or the next poll would return at once and might
  // not be seen in the polling state.
  ASSERT_EQ(recv(b->sock, &byte, 1, 0), 1);
  ASSERT_EQ(TRPOLL_Add(p, b, 1, s), 0);
  // Assigning over the old thread object is allowed because it was joined above; assigning to a
  // thread that is still joinable ends the program.
  threads.back() =
      std::thread([&] { r.rc = TRPOLL_Poll(p, 30, 0, 0, &r.status, &r.ep, &r.events, ts); });
  ASSERT_TRUE(awaitPolling(p));
  ASSERT_EQ(TRPOLL_Delete(p, b, s), 0);
  // b gets its data before a does, so a thread still waiting on the old set would have b to
  // report.
  ASSERT_EQ(send(pb, "b", 1, 0), 1);
  ASSERT_EQ(send(pa, "a", 1, 0), 1);
  threads.back().join();
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.ep, a);
  ERRLIB_ErrorStack_Destroy(ts);
}

TEST_F(PollTest, IdleEntriesAreDeliveredByTheClock) {
  // The clock is replaced before the first add, so that the entries' quiet times are measured on
  // the same clock the test moves.
  TRPOLL_Time_SetSource(fakeNow);
  TRPOLL_Handle *p = poller(TRPOLL_FLAG_INTERRUPTIBLE | TRPOLL_FLAG_IDLE);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(TRPOLL_IdleTime_Set(p, 60, s), 0);
  TrEndPoint_Handle *quiet = connected();
  TrEndPoint_Handle *plain = connected();
  TrEndPoint_Handle *later = connected();
  // plain asks for no idleness; later was added ten seconds after quiet.
  ASSERT_EQ(TRPOLL_Add(p, plain, 1, s), 0);
  ASSERT_EQ(TRPOLL_Add(p, quiet, 0x11, s), 0);
  gFakeNow += 10;
  // If quiet was added at time T, this entry starts at T+10, so the two fall due ten seconds
  // apart.
  ASSERT_EQ(TRPOLL_Add(p, later, 0x11, s), 0);

  // The clock now stands at T+59, one second short for quiet and eleven short for later.
  gFakeNow += 49; /* 59 seconds of quiet */
  Result r = poll(p, 0);
  EXPECT_EQ(r.status, TRPOLL_STATUS_TIMEDOUT);
  gFakeNow += 1;
  // At T+60 quiet is due and later has been idle for 50 seconds. The poll must return without
  // waiting for socket traffic, or the INT_MAX time-out would block it.
  r = poll(p, INT_MAX);
  EXPECT_EQ(r.rc, 0) << socktest::describe(recs());
  EXPECT_EQ(r.status, TRPOLL_STATUS_DELIVERED);
  EXPECT_EQ(r.ep, quiet);
  EXPECT_EQ(r.events, TRPOLL_EV_IDLE);
  // Delivery counts as activity.
  r = poll(p, 0);
  EXPECT_EQ(r.status, TRPOLL_STATUS_TIMEDOUT);

  // Both due at once: one select, delivered one per call in list order; a
  // finite time-out does not hide entries that are due.
  gFakeNow += 60;
  // The clock is at T+120. Quiet was last active at its delivery at T+60 and is due to the second,
  // while later has been idle for 110 seconds.
  r = poll(p, 30);
  EXPECT_EQ(r.status, TRPOLL_STATUS_DELIVERED);
  EXPECT_EQ(r.ep, quiet);
  EXPECT_EQ(r.events, TRPOLL_EV_IDLE);
  EXPECT_EQ(p->pendingCount, 1);
  // This comes from the pending entries of the previous call. Removing later here lets it be added
  // again below.
  r = poll(p, 30, 0, 1);
  EXPECT_EQ(r.ep, later);
  EXPECT_EQ(r.events, TRPOLL_EV_IDLE);
  // Removed and added again: its quiet time starts anew.
  ASSERT_EQ(TRPOLL_Add(p, later, 0x11, s), 0);
  gFakeNow += 59;
  // Both entries have been idle for 59 seconds: quiet since its delivery and later since it was
  // added again, so neither is due.
  EXPECT_EQ(poll(p, 0).status, TRPOLL_STATUS_TIMEDOUT);
}

TEST_F(PollTest, ClosedEndpointFailsThePollAndLeavesThePollerUsable) {
  TRPOLL_Handle *p = poller(TRPOLL_FLAG_INTERRUPTIBLE);
  ASSERT_NE(p, nullptr);
  int pa = -1;
  TrEndPoint_Handle *a = connected(&pa);
  TrEndPoint_Handle *b = connected();
  ASSERT_EQ(TRPOLL_Add(p, a, 1, s), 0);
  ASSERT_EQ(TRPOLL_Add(p, b, 1, s), 0);
  // Closing an endpoint does not take it out of the poller; the entry stays and makes the next
  // poll fail.
  ASSERT_EQ(TrEndPoint_Close(b, s), 0);
  clear();
  Result r = poll(p, 0);
  EXPECT_EQ(r.rc, 1);
  expectLast(38, "TRPOLL_Poll");
  // The record below the newest names the cause: 19, the error an endpoint that was not opened
  // gives on add, recorded while the entries are prepared for polling.
  auto recsNow = recs();
  ASSERT_GE(recsNow.size(), 2u);
  EXPECT_EQ(recsNow[recsNow.size() - 2].id, 19);
  EXPECT_EQ(recsNow[recsNow.size() - 2].in, "TRPOLL_SetNextEventToPoll");
  // The failed poll must go back to ready, because the delete that removes the closed endpoint is
  // refused in other states.
  EXPECT_EQ(p->state, TRPOLL_STATE_READY);
  ASSERT_EQ(TRPOLL_Delete(p, b, s), 0);
  ASSERT_EQ(send(pa, "a", 1, 0), 1);
  r = poll(p, 5);
  EXPECT_EQ(r.status, TRPOLL_STATUS_DELIVERED);
  EXPECT_EQ(r.ep, a);
}

TEST_F(PollTest, DestroyFreesEveryEntry) {
  TRPOLL_Handle *p = nullptr;
  // Created directly and not through the fixture's helper, since this test destroys the poller
  // itself and teardown would destroy it a second time.
  ASSERT_EQ(TRPOLL_Create(mgr, 7, &p, s), 0);
  TrEndPoint_Handle *a = connected();
  TrEndPoint_Handle *b = connected();
  ASSERT_EQ(TRPOLL_Add(p, a, 0x11, s), 0);
  ASSERT_EQ(TRPOLL_Add(p, b, 0x07, s), 0);
  // b asks for write events and an idle connection is writable, so the poll delivers at once.
  // Nothing is removed, so both entries are still present for the destruction.
  EXPECT_EQ(poll(p, 1).status, TRPOLL_STATUS_DELIVERED); /* sets made */
  EXPECT_EQ(TRPOLL_Destroy(p, s), 0);
  EXPECT_EQ(TRPOLL_Destroy(nullptr, s), 1);
  expectLast(1, "TRPOLL_Destroy");
}

}  // namespace
