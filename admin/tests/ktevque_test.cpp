// Event queues of the three kinds: attach, send, get, ping, detach, the
// attach cache and the shared monitor segment. Receivers run in the test
// process or in a forked child that reads until the end event.
#include "admin/ktevque.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "admin/ktevipc.h"
#include "admin/ktevque_test.h"
#include "admin/tests/support/ipcfix.h"
#include "messages/oxtwl20i_ids.h"
#include "runtime/mmflat.h"
#include "wire/tests/support/dmsample.h"

using tarnw_test::errorCount;
using tarnw_test::hasRecord;
using tarnw_test::recordsAre;
using tarnw_test::takeLast;
using tarnw_test::takeOnly;
using tarnw_test::Want;

namespace {

// Shorthand for the library's own error records. Records of failed system calls carry MOD_OS
// instead, so tests name that origin themselves.
Want common(int32_t id) { return Want().origin(MOD_COMMON).id(id); }

// Events to send: ids with texts "event <id>", optional attributes.
struct Batch {
  // Owns the text and attribute list of each event until the batch is destroyed. Sending leaves
  // both in place, which is why several tests send the same batch again in a loop.
  std::vector<KTEV_Event> ev;
  Batch(std::initializer_list<int32_t> ids) {
    for (int32_t id : ids) add(id);
  }
  // An event that was given no attribute list hands a null one to the destroy call here.
  ~Batch() {
    for (KTEV_Event &e : ev) {
      if (e.source != nullptr) MMFLAT_Free(e.source, MM_AT(nullptr));
      KTRN_AttrList_Destroy(e.attributes);
    }
  }
  Batch(const Batch &) = delete;
  Batch &operator=(const Batch &) = delete;
  // The returned reference points into the vector, so it is good only until the next add, which
  // may move the elements. An empty text means the default one: add(4) stores "event 4", the form
  // the child receiver compares against.
  KTEV_Event &add(int32_t id, const std::string &text = "") {
    KTEV_Event e{};
    // Zeroing matters: the attribute list must be null unless a test creates one, because the
    // destructor passes whatever is there to the destroy call.
    e.id = id;
    std::string t = text.empty() ? "event " + std::to_string(id) : text;
    e.source = MMFLAT_StrDup(t.c_str(), MM_AT(nullptr));
    e.time = 1700000000;
    ev.push_back(e);
    return ev.back();
  }
  KTEV_Event *data() { return ev.data(); }
  int32_t size() const { return (int32_t)ev.size(); }
};

// Room for received events; texts freed between reads.
struct Inbox {
  // Eight slots, so the capacity given to a get on this array must not exceed 8.
  KTEV_Event ev[8];
  // Without this, clear() would free whatever garbage the unused slots held.
  Inbox() { memset(ev, 0, sizeof ev); }
  ~Inbox() { clear(); }
  // Releases texts and lists and returns every slot to null. A test that wants attributes decoded
  // after a clear has to create the lists anew, since those it put in the slots before are gone
  // too.
  void clear() {
    for (KTEV_Event &e : ev) {
      if (e.source != nullptr) MMFLAT_Free(e.source, MM_AT(nullptr));
      KTRN_AttrList_Destroy(e.attributes);
      memset(&e, 0, sizeof e);
    }
  }
  // Takes the count a get reported and does not check it against the array, so n must lie between
  // 0 and 8.
  std::vector<int32_t> ids(int32_t n) const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < n; ++i) out.push_back(ev[i].id);
    return out;
  }
};

// A receiver in a child process: attaches, tells the parent through a pipe,
// reads (acknowledging pings) until the end event, checks every text,
// detaches and exits with the number of events read before the end.
class ChildReceiver {
 public:
  // Forks at once and returns when the child has attached, has died, or the time bound has passed.
  // If the pipe or the fork fails, pid_ stays -1 and ready_ false, so a test need only assert
  // ready().
  ChildReceiver(int32_t kind, const std::string &path) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      // _exit skips the destructors and exit handlers inherited from the test process. A plain
      // return or exit would let the child tear down the fixture and report on gtest's behalf.
      _exit(run(kind, path, fds[1]));
    }
    // The parent must drop its copy of the write end. Then, if the child dies before writing, the
    // pipe reports end of file, read returns 0 and ready_ becomes false without waiting out the
    // bound.
    close(fds[1]);
    struct pollfd p = {fds[0], POLLIN, 0};
    char c = 0;
    ready_ = poll(&p, 1, kStartBound) == 1 && ::read(fds[0], &c, 1) == 1 && c == 'R';
    close(fds[0]);
  }
  // Covers a test that stops at a failed assertion while the child still blocks in its endless
  // get. The check on pid_ is essential, because kill with -1 would signal every process the test
  // may signal.
  ~ChildReceiver() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // True only after the child's attach succeeded, so a sender attached afterwards finds a receiver
  // present.
  bool ready() const { return ready_; }
  // Waits for the child; its exit status, -1 when it did not exit.
  int wait() {
    // This wait has no time bound: an end event must have been sent first, or the test hangs with
    // the child.
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    // Once reaped, the number may be reused by another process, so it is forgotten before the
    // destructor could kill it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // In milliseconds, as poll takes it.
  static constexpr int kStartBound = 20000;
  // Runs wholly in the child. Results from 100 up name the step that failed (101 the attach, 103 a
  // get, 104 a wrong text), so a test must send fewer than 100 events for its count to be told
  // apart from a failure.
  static int run(int32_t kind, const std::string &path, int fd) {
    ERRLIB_ErrorStack *s = nullptr;
    if (ERRLIB_ErrorStack_Create(&s) != 0) return 100;
    EventQueue *q = nullptr;
    int32_t receiver = 1;
    if (EventQueue_Attach(&q, kind, path.c_str(), 0, &receiver, nullptr, s) != 0) return 101;
    // Written only after the attach has succeeded; this order is what gives the parent's ready()
    // its meaning.
    if (write(fd, "R", 1) != 1) return 102;
    close(fd);
    int count = 0;
    for (bool ended = false; !ended;) {
      KTEV_Event ev[4];
      memset(ev, 0, sizeof ev);
      int32_t n = 0;
      // Blocks without limit, so only an end event or a failure finishes the loop. Pings are
      // answered within this call; the child does nothing for them itself.
      if (EventQueue_GetEvents(q, ev, 4, &n, KTEV_WAIT_FOREVER, s) != 0) return 103;
      for (int32_t i = 0; i < n; ++i) {
        std::string want = "event " + std::to_string(ev[i].id);
        // Pings carry whatever words the sender chose and the end event needs no text, so only
        // ordinary events are compared. Event 7 must arrive as "event 7".
        bool textOk = ev[i].id == KTEV_EVENT_PING || ev[i].id == KTEV_EVENT_END ||
                      (ev[i].source != nullptr && want == ev[i].source);
        if (ev[i].source != nullptr) MMFLAT_Free(ev[i].source, MM_AT(nullptr));
        if (!textOk) return 104;
        if (ev[i].id == KTEV_EVENT_END) {
          ended = true;
        } else {
          // Pings count as well, the end event does not. Two pings, events 7, 8 and 9 and then the
          // end give 5.
          ++count;
        }
      }
    }
    if (EventQueue_Detach(q, 1, s) != 0) return 105;
    ERRLIB_ErrorStack_Destroy(s);
    return count;
  }
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Gives each test a queue path in its own directory and an error stack s. Tests change the queue
// member when they need a second path, and attach() follows it.
class EventQueueTest : public ipc_test::IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    queue = path(".svc");
  }
  void TearDown() override {
    // Gives up a cache that a test stopped by a failed assertion left behind. The result is
    // ignored, and the null stack keeps a refusal from being recorded.
    EventQueue_Cache_Exit(nullptr);
    IpcTest::TearDown();
  }
  // The receiver argument of an attach works both ways: going in it selects the role, coming out
  // it tells whether a receiver is present, and flag hands that answer to the test. gtest's ASSERT
  // macros cannot be used in a function that returns a value, so callers have to check the handle
  // for null themselves.
  EventQueue *attach(int32_t kind, int32_t asReceiver, const KTEV_QueueSettings *settings = nullptr,
                     int32_t *flag = nullptr) {
    EventQueue *q = (EventQueue *)&queue;  // poison
    int32_t receiver = asReceiver;
    EXPECT_EQ(0, EventQueue_Attach(&q, kind, queue.c_str(), 0, &receiver, settings, s))
        << tarnw_test::describe(s);
    if (flag != nullptr) *flag = receiver;
    return q;
  }
  std::string queue;
};

/* ----- ring ----- */

// The id file is the receiver's: a sender that finds none makes none.
TEST_F(EventQueueTest, RingSenderWithoutReceiverLeavesNothing) {
  // Starts as a non-null pointer so that the check below proves the failing attach set it to null.
  EventQueue *q = (EventQueue *)&queue;
  int32_t receiver = 0;
  EXPECT_EQ(1, EventQueue_Attach(&q, KTEV_QUEUE_RING, queue.c_str(), 0, &receiver, nullptr, s));
  EXPECT_EQ(nullptr, q);
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_NO_RECEIVER)));
  EXPECT_NE(0, access(queue.c_str(), F_OK));
  int32_t id = 0;
  // Both opens must fail, which shows that no segment and no semaphore set was made. The null
  // stack keeps these expected failures out of s.
  EXPECT_EQ(1, SHM_OPEN(&id, queue.c_str(), KTEV_PROJ_RING, 1, nullptr));
  EXPECT_EQ(1, SEM_OPEN_UX(&id, queue.c_str(), KTEV_PROJ_SEM, 3, nullptr));
}

// Another local user who makes a queue's objects before its service attaches
// (the id file stays from an earlier run) does not get the service's queue:
// the receiver refuses the objects it finds and does not take them over.
TEST_F(EventQueueTest, ReceiverRefusesObjectsAnotherUserMadeFirst) {
  // ftok derives a key from an existing file, so the id file has to be there before the keys are
  // computed.
  ASSERT_EQ(0, IPCID_CREATE(queue.c_str(), s));
  struct Case {
    const char *name;
    int32_t kind;
    std::vector<int32_t> projects;
  } cases[] = {{"ring", KTEV_QUEUE_RING, {KTEV_PROJ_RING, KTEV_PROJ_SEM}},
               {"message queue", KTEV_QUEUE_MSG, {KTEV_PROJ_MSG, KTEV_PROJ_SEM}}};
  for (const Case &c : cases) {
    std::vector<key_t> keys;
    // keys[0] belongs to the segment or the message queue and keys[1] to the semaphore set, in the
    // order the projects are listed.
    for (int32_t project : c.projects) keys.push_back(ftok(queue.c_str(), project));
    // A segment with the settings of a ring, so that nothing but its owner
    // tells it from the service's own.
    ASSERT_TRUE(ipc_test::asOtherUser([&] {
      // Mode 0666 lets the service open the object, so a refusal cannot come from the permission
      // bits and must come from the check of the owner.
      int seg = shmget(keys[0], 65536 + KTEV_RING_HEADER, IPC_CREAT | 0666);
      void *at = seg >= 0 ? shmat(seg, nullptr, 0) : (void *)-1;
      if (at == (void *)-1) return false;
      KTEV_RingHeader head = {65536, 5, 50, 0, 65536, 0};
      memcpy(at, &head, sizeof head);
      shmdt(at);
      // Segments, message queues and semaphore sets have separate key spaces, so one key serves a
      // segment and a message queue alike. Each round makes all three, whichever kind it then
      // attaches.
      return msgget(keys[0], IPC_CREAT | 0666) >= 0 && semget(keys[1], 3, IPC_CREAT | 0666) >= 0;
    })) << c.name;
    EventQueue *q = (EventQueue *)&queue;
    int32_t receiver = 1;
    EXPECT_EQ(1, EventQueue_Attach(&q, c.kind, queue.c_str(), 0, &receiver, nullptr, s)) << c.name;
    EXPECT_EQ(nullptr, q) << c.name;
    // The stack holds the cause first, EACCES, and the failed creation on top of it.
    EXPECT_TRUE(hasRecord(s, Want().origin(MOD_OS).id(EACCES))) << c.name;
    EXPECT_TRUE(takeLast(s, common(KTEV_ERR_CREATE))) << c.name;
    clear();
    // System V objects outlive the processes that use them, and the refused attach leaves these
    // alone. Size 0 and no flags look up an existing object without making one, so this removes
    // only what is there before the next round uses the semaphore key again.
    int id = shmget(keys[0], 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    if ((id = msgget(keys[0], 0)) >= 0) msgctl(id, IPC_RMID, nullptr);
    if ((id = semget(keys[1], 0, 0)) >= 0) semctl(id, 0, IPC_RMID);
  }
  // The refused attaches wrote nothing into the id file.
  EXPECT_EQ("", readFile(".svc"));
}

// Follows two events through the ring and watches semaphore 1 of the set, which counts the waiting
// records: 2 after the send, 0 after the get.
TEST_F(EventQueueTest, RingCarriesEventsInOrderWithTheirAttributes) {
  int32_t flag = -1;
  EventQueue *r = attach(KTEV_QUEUE_RING, 1, nullptr, &flag);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(1, flag);
  EXPECT_EQ(65536, ((KTEV_RingHeader *)r->ring)->size);
  EventQueue *w = attach(KTEV_QUEUE_RING, 0, nullptr, &flag);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(1, flag);  // a receiver is present

  Batch b{5, 6};
  // Only event 5 gets a list; event 6 goes out without one, so both cases cross the ring in a
  // single batch.
  KTRN_AttrList_Create(&b.ev[0].attributes);
  KTRN_AttrList_AddInteger(&b.ev[0].attributes, 1002, 77);
  int32_t sent = -1;
  ASSERT_EQ(0, EventQueue_SendEvents(w, b.data(), b.size(), &sent, KTEV_WAIT_FOREVER, s));
  EXPECT_EQ(2, sent);
  EXPECT_EQ(2, SEM_GETVAL(r->semId, 1));

  Inbox in;
  // Attributes are decoded into lists the caller supplies. The second list starts with the entry 9
  // = 9, which must vanish because event 6 brings no attributes; a get that merely added entries
  // would leave it there.
  KTRN_AttrList_Create(&in.ev[0].attributes);
  KTRN_AttrList_Create(&in.ev[1].attributes);
  KTRN_AttrList_AddInteger(&in.ev[1].attributes, 9, 9);
  int32_t n = -1;
  ASSERT_EQ(0, EventQueue_GetEvents(r, in.ev, 8, &n, 0, s));
  ASSERT_EQ(2, n);
  EXPECT_STREQ("event 5", in.ev[0].source);
  EXPECT_EQ(1700000000, in.ev[0].time);
  EXPECT_EQ(77, KTRN_KeyVal_GetInteger(KTRN_AttrList_Find(in.ev[0].attributes, 1002)));
  EXPECT_STREQ("event 6", in.ev[1].source);
  EXPECT_EQ(0, KTRN_AttrList_GetNrEntries(in.ev[1].attributes));  // cleared
  EXPECT_EQ(0, SEM_GETVAL(r->semId, 1));

  // Nothing waiting: a get that does not wait reads nothing.
  in.clear();
  EXPECT_EQ(0, EventQueue_GetEvents(r, in.ev, 8, &n, 0, s));
  EXPECT_EQ(0, n);
  EXPECT_EQ(0, errorCount(s));
  // The sender detaches with 0 and leaves the objects alone; the receiver detaches last with 1,
  // which removes the segment and the semaphore set.
  EXPECT_EQ(0, EventQueue_Detach(w, 0, s));
  EXPECT_EQ(0, EventQueue_Detach(r, 1, s));
  // The receiver took the segment and the set with it.
  int32_t id = 0;
  EXPECT_EQ(1, SHM_OPEN(&id, queue.c_str(), KTEV_PROJ_RING, 1, nullptr));
  EXPECT_EQ(1, SEM_OPEN_UX(&id, queue.c_str(), KTEV_PROJ_SEM, 3, nullptr));
}

// Id 0 is the end event. With 1, 0, 2 in the ring and room for eight, the first get stops after 0
// and returns two events; event 2 is kept for the next get and not lost.
TEST_F(EventQueueTest, EndEventClosesTheBatchAndTheRestWaits) {
  EventQueue *r = attach(KTEV_QUEUE_RING, 1);
  EventQueue *w = attach(KTEV_QUEUE_RING, 0);
  ASSERT_TRUE(r != nullptr && w != nullptr);
  Batch b{1, 0, 2};
  int32_t sent = 0, n = 0;
  ASSERT_EQ(0, EventQueue_SendEvents(w, b.data(), b.size(), &sent, 0, s));
  Inbox in;
  ASSERT_EQ(0, EventQueue_GetEvents(r, in.ev, 8, &n, 0, s));
  EXPECT_EQ((std::vector<int32_t>{1, 0}), in.ids(n));
  in.clear();
  ASSERT_EQ(0, EventQueue_GetEvents(r, in.ev, 8, &n, 100, s));
  EXPECT_EQ((std::vector<int32_t>{2}), in.ids(n));

  // The capacity ends a batch as well.
  ASSERT_EQ(0, EventQueue_SendEvents(w, b.data(), 1, &sent, 0, s));
  // Skips the end event in the middle of the batch, so that only the capacity of 1 can end the
  // next get.
  ASSERT_EQ(0, EventQueue_SendEvents(w, b.data() + 2, 1, &sent, 0, s));
  in.clear();
  ASSERT_EQ(0, EventQueue_GetEvents(r, in.ev, 1, &n, 0, s));
  EXPECT_EQ((std::vector<int32_t>{1}), in.ids(n));
  in.clear();
  ASSERT_EQ(0, EventQueue_GetEvents(r, in.ev, 1, &n, 0, s));
  EXPECT_EQ((std::vector<int32_t>{2}), in.ids(n));
  EventQueue_Detach(w, 0, s);
  EventQueue_Detach(r, 1, s);
}

// A second receiver attaches while the first is still there and two records wait. The attach
// discards them, so a restarted service does not see events sent to its predecessor.
TEST_F(EventQueueTest, ReceiverAttachEmptiesTheRing) {
  EventQueue *r = attach(KTEV_QUEUE_RING, 1);
  EventQueue *w = attach(KTEV_QUEUE_RING, 0);
  ASSERT_TRUE(r != nullptr && w != nullptr);
  Batch b{1, 2};
  // n starts at -1 so that the 0 expected below must have been written by the get.
  int32_t sent = 0, n = -1;
  ASSERT_EQ(0, EventQueue_SendEvents(w, b.data(), b.size(), &sent, 0, s));
  EventQueue *again = attach(KTEV_QUEUE_RING, 1);
  ASSERT_NE(nullptr, again);
  Inbox in;
  EXPECT_EQ(0, EventQueue_GetEvents(again, in.ev, 8, &n, 0, s));
  EXPECT_EQ(0, n);
  EventQueue_Detach(w, 0, s);
  // Detaching with 0 leaves the segment for the first receiver, whose detach with 1 then removes
  // it.
  EventQueue_Detach(again, 0, s);
  EventQueue_Detach(r, 1, s);
}

// Three events are offered and one fits: two records of 32 bytes would need all 64 bytes, and the
// second is refused. The send fails, yet reports 1 as sent, so a caller knows where to resume.
TEST_F(EventQueueTest, FullRingFailsAtOnceOrAfterItsRetries) {
  // 64 bytes hold one 32-byte record; no wait between the retries.
  KTEV_QueueSettings small = {64, 2, 0};
  EventQueue *r = attach(KTEV_QUEUE_RING, 1, &small);
  EventQueue *w = attach(KTEV_QUEUE_RING, 0);
  ASSERT_TRUE(r != nullptr && w != nullptr);
  EXPECT_EQ(64, w->settings.size);  // taken from the segment
  EXPECT_EQ(2, w->settings.retries);
  Batch b{1, 2, 3};
  // 0 gives up at once, the other two after 2 retries. Even waiting forever ends with the retries
  // here, so a sender cannot hang on a receiver that has stopped reading.
  for (int32_t timeout : {0, 100, KTEV_WAIT_FOREVER}) {
    int32_t sent = -1, n = 0;
    EXPECT_EQ(1, EventQueue_SendEvents(w, b.data(), b.size(), &sent, timeout, s)) << timeout;
    EXPECT_EQ(1, sent) << timeout;
    EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_QUEUE_FULL))) << timeout;
    Inbox in;
    // Takes out the one record, so that every timeout starts with an empty ring.
    ASSERT_EQ(0, EventQueue_GetEvents(r, in.ev, 8, &n, 0, s));
    EXPECT_EQ(1, n);
  }
  // The lock is free again after every send.
  EXPECT_EQ(1, SEM_GETVAL(r->semId, 0));
  EventQueue_Detach(w, 0, s);
  EventQueue_Detach(r, 1, s);
}

// Looks at two stages of a departure: first the receiver mark in the header is cleared while the
// segment is still there, then the segment and the semaphore set are removed.
TEST_F(EventQueueTest, SendAfterTheReceiverLeftFails) {
  EventQueue *r = attach(KTEV_QUEUE_RING, 1);
  EventQueue *w = attach(KTEV_QUEUE_RING, 0);
  ASSERT_TRUE(r != nullptr && w != nullptr);
  ((KTEV_RingHeader *)r->ring)->receiver = 0;
  Batch b{1};
  int32_t sent = -1;
  EXPECT_EQ(1, EventQueue_SendEvents(w, b.data(), 1, &sent, 0, s));
  EXPECT_EQ(0, sent);
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_NO_RECEIVER)));
  // A ping that finds no receiver is no error.
  int32_t answered = -1;
  EXPECT_EQ(0, EventQueue_Ping(w, "hello", 100, &answered, s));
  EXPECT_EQ(0, answered);
  EXPECT_EQ(0, errorCount(s));

  EXPECT_EQ(0, EventQueue_Detach(r, 1, s));
  // Segment and set are gone: the sender's next send fails at the lock.
  EXPECT_EQ(1, EventQueue_SendEvents(w, b.data(), 1, &sent, 0, s));
  EXPECT_TRUE(takeLast(s, Want().origin(MOD_OS).from("semop")));
  // The failed send may leave more than the record just taken, and the detach is to start with an
  // empty stack.
  clear();
  // The sender can still detach, since a removed segment stays mapped in a process until that
  // process lets go of it.
  EXPECT_EQ(0, EventQueue_Detach(w, 0, s));
}

// A ping reports success even when it could not be sent; answered stays 0 and the reason is kept
// on the stack. Only the missing receiver, an expected state, leaves no record.
TEST_F(EventQueueTest, PingFailureOtherThanNoReceiverStaysOnTheStack) {
  EventQueue *r = attach(KTEV_QUEUE_RING, 1);
  EventQueue *w = attach(KTEV_QUEUE_RING, 0);
  ASSERT_TRUE(r != nullptr && w != nullptr);
  ASSERT_EQ(0, SEM_LOCK_UX(r->semId, 0, s));  // someone holds the ring
  int32_t answered = -1;
  // The timeout 0 makes the attempt on the held lock return EAGAIN at once instead of blocking
  // this single thread on itself.
  EXPECT_EQ(0, EventQueue_Ping(w, "hello", 0, &answered, s));
  EXPECT_EQ(0, answered);
  EXPECT_TRUE(takeOnly(s, Want().origin(MOD_OS).id(EAGAIN).from("semop")));
  ASSERT_EQ(0, SEM_UNLOCK_UX(r->semId, 0, s));
  EventQueue_Detach(w, 0, s);
  EventQueue_Detach(r, 1, s);
}

// Writes impossible values into the first waiting record. The receiver then throws away all
// records, the intact second one included, because it cannot find the next record without a sound
// length.
TEST_F(EventQueueTest, DamagedRingIsEmptiedAndTheGetFails) {
  EventQueue *r = attach(KTEV_QUEUE_RING, 1);
  EventQueue *w = attach(KTEV_QUEUE_RING, 0);
  ASSERT_TRUE(r != nullptr && w != nullptr);
  Batch b{1, 2};
  int32_t sent = 0, n = -1;
  // First byte after the header. A fresh or emptied ring puts its next record here, so the offsets
  // below hit the first record in every round.
  char *data = (char *)r->ring + KTEV_RING_HEADER;
  struct Case {
    const char *name;
    // The length is at byte 0 and the text room at 12. "event 1" with its terminator takes 8 bytes
    // from 16 on, which puts the list at 24. A length of 1 << 20 passes the ring of 65536 bytes;
    // 4096 would fit the ring but not the 32-byte record.
    int32_t offset, value;
  } cases[] = {{"length", 0, 1 << 20}, {"text room", 12, 4096}, {"list", 24, 4096}};
  for (const Case &c : cases) {
    ASSERT_EQ(0, EventQueue_SendEvents(w, b.data(), b.size(), &sent, 0, s));
    memcpy(data + c.offset, &c.value, sizeof c.value);
    Inbox in;
    EXPECT_EQ(1, EventQueue_GetEvents(r, in.ev, 8, &n, 0, s)) << c.name;
    EXPECT_EQ(0, n) << c.name;
    EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_FAILED))) << c.name;
    // A read offset equal to the ring's size marks an empty ring; 0 would be the position of a
    // record.
    EXPECT_EQ(65536, ((KTEV_RingHeader *)r->ring)->readOffset) << c.name;
    EXPECT_EQ(0, SEM_GETVAL(r->semId, 1)) << c.name;
  }
  // A changed size in the header is not believed either.
  ASSERT_EQ(0, EventQueue_SendEvents(w, b.data(), 1, &sent, 0, s));
  ((KTEV_RingHeader *)r->ring)->size = 1 << 30;
  Inbox in;
  EXPECT_EQ(1, EventQueue_GetEvents(r, in.ev, 8, &n, 0, s));
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_FAILED)));
  // The size is back at the value the receiver attached with, so a sender that reads the header
  // afterwards gets usable bounds.
  EXPECT_EQ(65536, ((KTEV_RingHeader *)r->ring)->size);
  // Afterwards the ring works again.
  ASSERT_EQ(0, EventQueue_SendEvents(w, b.data(), 1, &sent, 0, s));
  ASSERT_EQ(0, EventQueue_GetEvents(r, in.ev, 8, &n, 0, s));
  EXPECT_EQ(1, n);
  EventQueue_Detach(w, 0, s);
  EventQueue_Detach(r, 1, s);
}

// A process that writes the ring without taking its lock changes a record
// after the receiver has checked it: what the receiver decodes is the record
// it checked, not what the segment holds by then.
void growRoomOfFirstRecord(KTEV_RingHeader *ring) {
  // Byte 12 is the text room, which is 8 for "event 5". With 4096 a decoder that read the segment
  // again would look for the attribute list far behind the record.
  int32_t room = 4096;
  memcpy((char *)ring + KTEV_RING_HEADER + 12, &room, sizeof room);
}

TEST_F(EventQueueTest, RecordIsDecodedAsItWasChecked) {
  EventQueue *r = attach(KTEV_QUEUE_RING, 1);
  EventQueue *w = attach(KTEV_QUEUE_RING, 0);
  ASSERT_TRUE(r != nullptr && w != nullptr);
  Batch b{5};
  KTRN_AttrList_Create(&b.ev[0].attributes);
  KTRN_AttrList_AddInteger(&b.ev[0].attributes, 1002, 77);
  int32_t sent = 0, n = -1;
  ASSERT_EQ(0, EventQueue_SendEvents(w, b.data(), 1, &sent, 0, s));
  Inbox in;
  // Needed for the attribute to be decoded, and the attribute comes after the text, so it is the
  // part a changed room would misplace.
  KTRN_AttrList_Create(&in.ev[0].attributes);
  // The hook runs between check and decoding. It is taken out right after the get and before the
  // first assertion, because a failing ASSERT returns from the test and would leave it set for the
  // tests that follow.
  KTEVQUE_Test_SetRecordChecked(growRoomOfFirstRecord);
  int32_t rc = EventQueue_GetEvents(r, in.ev, 8, &n, 0, s);
  KTEVQUE_Test_SetRecordChecked(nullptr);
  ASSERT_EQ(0, rc) << tarnw_test::describe(s);
  ASSERT_EQ(1, n);
  EXPECT_STREQ("event 5", in.ev[0].source);
  KTRN_KeyVal *kept = KTRN_AttrList_Find(in.ev[0].attributes, 1002);
  ASSERT_NE(nullptr, kept);
  EXPECT_EQ(77, KTRN_KeyVal_GetInteger(kept));
  EventQueue_Detach(w, 0, s);
  EventQueue_Detach(r, 1, s);
}

// The settings come from shared memory, so a sender checks them before it uses them. A size of
// 65544 would let it write 8 bytes past the ring.
TEST_F(EventQueueTest, SenderRefusesASegmentWithBadSettings) {
  EventQueue *r = attach(KTEV_QUEUE_RING, 1);
  ASSERT_NE(nullptr, r);
  KTEV_RingHeader *h = (KTEV_RingHeader *)r->ring;
  struct Case {
    const char *name;
    KTEV_RingHeader head;
  } cases[] = {{"size 0", {0, 5, 50, 1, 0, 0}},
               {"size past the segment", {65536 + 8, 5, 50, 1, 0, 0}},
               {"retries negative", {65536, -1, 50, 1, 0, 0}},
               {"delay negative", {65536, 5, -1, 1, 0, 0}}};
  for (const Case &c : cases) {
    // Only the three settings are replaced. The receiver mark stays as it is, so the attach fails
    // because of the settings and not for want of a receiver; the saved copy makes each case start
    // from a sound header.
    KTEV_RingHeader saved = *h;
    h->size = c.head.size;
    h->retries = c.head.retries;
    h->delay = c.head.delay;
    EventQueue *w = (EventQueue *)h;
    int32_t receiver = 0;
    EXPECT_EQ(1, EventQueue_Attach(&w, KTEV_QUEUE_RING, queue.c_str(), 0, &receiver, nullptr, s))
        << c.name;
    EXPECT_EQ(nullptr, w);
    EXPECT_TRUE(takeLast(s, common(KTEV_ERR_CREATE))) << c.name;
    clear();
    *h = saved;
  }
  EventQueue_Detach(r, 1, s);
}

// The child must exist before the ping, as a ping is answered only when another process reads it;
// in a single thread it would run into its timeout.
TEST_F(EventQueueTest, RingPingAnsweredByAForkedReceiver) {
  ChildReceiver child(KTEV_QUEUE_RING, queue);
  ASSERT_TRUE(child.ready());
  int32_t flag = -1;
  EventQueue *w = attach(KTEV_QUEUE_RING, 0, nullptr, &flag);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(1, flag);
  int32_t answered = -1;
  ASSERT_EQ(0, EventQueue_Ping(w, "are you there", 20000, &answered, s));
  EXPECT_EQ(1, answered);
  Batch b{7, 8, 9};
  int32_t sent = 0;
  ASSERT_EQ(0, EventQueue_SendEvents(w, b.data(), b.size(), &sent, KTEV_WAIT_FOREVER, s));
  // A ping without text is allowed. It lies behind events 7 to 9 in the ring, so its answer also
  // shows that the child has got past them.
  ASSERT_EQ(0, EventQueue_Ping(w, nullptr, 20000, &answered, s));
  EXPECT_EQ(1, answered);
  Batch end{0};
  ASSERT_EQ(0, EventQueue_SendEvents(w, end.data(), 1, &sent, KTEV_WAIT_FOREVER, s));
  EXPECT_EQ(5, child.wait());  // two pings and three events
  // The receiver is gone with its ring: a ping now is unanswered.
  EXPECT_EQ(0, EventQueue_Ping(w, "anyone", 0, &answered, s));
  EXPECT_EQ(0, answered);
  clear();
  EventQueue_Detach(w, 0, s);
}

/* ----- message queue ----- */

TEST_F(EventQueueTest, MessageQueuePingAnsweredByAForkedReceiver) {
  EventQueue *q = (EventQueue *)&queue;
  int32_t receiver = 0;
  EXPECT_EQ(1, EventQueue_Attach(&q, KTEV_QUEUE_MSG, queue.c_str(), 0, &receiver, nullptr, s));
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_NO_RECEIVER)));

  ChildReceiver child(KTEV_QUEUE_MSG, queue);
  ASSERT_TRUE(child.ready());
  int32_t flag = 0;
  EventQueue *w = attach(KTEV_QUEUE_MSG, 0, nullptr, &flag);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(0, flag);  // left as it was
  int32_t answered = -1, sent = 0;
  ASSERT_EQ(0, EventQueue_Ping(w, "ping", 20000, &answered, s));
  EXPECT_EQ(1, answered);
  Batch b{3, 4, 0};
  // The end event counts as sent, so 3 are reported here. The child also reports 3, but made up
  // differently: the ping, event 3 and event 4.
  ASSERT_EQ(0, EventQueue_SendEvents(w, b.data(), b.size(), &sent, KTEV_WAIT_FOREVER, s));
  EXPECT_EQ(3, sent);
  EXPECT_EQ(3, child.wait());
  // The queue stays without its receiver: the ping goes out unanswered.
  ASSERT_EQ(0, EventQueue_Ping(w, "ping", 0, &answered, s));
  EXPECT_EQ(0, answered);
  EXPECT_EQ(0, errorCount(s));
  EventQueue_Detach(w, 0, s);
}

// For a message queue the size setting limits a single record. The second text has 52 characters,
// so its record can never pass a limit of 40.
TEST_F(EventQueueTest, MessageQueueLimitsAndDrain) {
  KTEV_QueueSettings small = {40, 1, 0};
  EventQueue *r = attach(KTEV_QUEUE_MSG, 1, &small);
  EventQueue *w = attach(KTEV_QUEUE_MSG, 0, &small);
  ASSERT_TRUE(r != nullptr && w != nullptr);
  Batch b{1};
  b.add(2, "a text that makes the record longer than forty bytes");
  int32_t sent = -1, n = -1;
  // Event 1 goes out in each round before event 2 stops the batch, and nothing is read in between.
  // That is why the get further down finds event 1 twice.
  for (int32_t timeout : {0, KTEV_WAIT_FOREVER}) {
    EXPECT_EQ(1, EventQueue_SendEvents(w, b.data(), b.size(), &sent, timeout, s));
    EXPECT_EQ(1, sent);
    EXPECT_TRUE(recordsAre(s, {common(KTEV_ERR_TOO_LONG), common(KTEV_ERR_QUEUE_FULL)}));
    clear();
  }
  Inbox in;
  // A message queue get takes no wait but 0 or forever; 50 is refused as an argument before
  // anything is read, so the next get still finds both events.
  EXPECT_EQ(1, EventQueue_GetEvents(r, in.ev, 8, &n, 50, s));
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_ARGUMENT)));
  ASSERT_EQ(0, EventQueue_GetEvents(r, in.ev, 8, &n, 0, s));
  EXPECT_EQ((std::vector<int32_t>{1, 1}), in.ids(n));
  EXPECT_STREQ("event 1", in.ev[0].source);

  // A new receiver finds the queue empty.
  ASSERT_EQ(0, EventQueue_SendEvents(w, b.data(), 1, &sent, 0, s));
  EventQueue *again = attach(KTEV_QUEUE_MSG, 1, &small);
  in.clear();
  ASSERT_EQ(0, EventQueue_GetEvents(again, in.ev, 8, &n, 0, s));
  EXPECT_EQ(0, n);
  EventQueue_Detach(again, 1, s);
  EventQueue_Detach(w, 0, s);
  EventQueue_Detach(r, 1, s);
}

// Puts a malformed message in front of a good one. The get skips it without an error and without
// counting it, so one bad message does not hold up the queue.
TEST_F(EventQueueTest, MessageThatDoesNotHoldItsRecordIsDropped) {
  EventQueue *r = attach(KTEV_QUEUE_MSG, 1);
  ASSERT_NE(nullptr, r);
  struct {
    // msgsnd requires a positive long in front of the data and does not include it in the size,
    // hence sizeof bad.words: 28 bytes, in which the third word claims 4096 bytes of text.
    long type;
    int32_t words[7];
  } bad = {1, {5, 0, 4096, 0, 0, 0, 0}};  // room past the message
  ASSERT_EQ(0, msgsnd(r->ipcId, &bad, sizeof bad.words, 0));
  EventQueue *w = attach(KTEV_QUEUE_MSG, 0);
  Batch b{6};
  int32_t sent = 0, n = -1;
  ASSERT_EQ(0, EventQueue_SendEvents(w, b.data(), 1, &sent, 0, s));
  Inbox in;
  ASSERT_EQ(0, EventQueue_GetEvents(r, in.ev, 8, &n, 0, s));
  EXPECT_EQ((std::vector<int32_t>{6}), in.ids(n));
  EventQueue_Detach(w, 0, s);
  EventQueue_Detach(r, 1, s);
}

/* ----- socket ----- */

TEST_F(EventQueueTest, SocketCarriesOneDatagramPerEvent) {
  // Without a receiver there is no socket file to connect to, so the sender gets ENOENT from the
  // system and not the library's record for a missing receiver.
  EventQueue *q = (EventQueue *)&queue;
  int32_t receiver = 0;
  EXPECT_EQ(1, EventQueue_Attach(&q, KTEV_QUEUE_SOCKET, queue.c_str(), 0, &receiver, nullptr, s));
  EXPECT_EQ(nullptr, q);
  EXPECT_TRUE(takeOnly(s, Want().origin(MOD_OS).id(ENOENT).from("connect")));

  int32_t flag = 0;
  EventQueue *r = attach(KTEV_QUEUE_SOCKET, 1, nullptr, &flag);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(1, flag);
  EventQueue *w = attach(KTEV_QUEUE_SOCKET, 0, nullptr, &flag);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(1, flag);

  Batch b{1, 2};
  b.add(3, std::string(600, 'x'));  // longer than the receiver's buffer
  b.add(4);
  int32_t sent = 0, n = -1;
  ASSERT_EQ(0, EventQueue_SendEvents(w, b.data(), b.size(), &sent, 0, s));
  EXPECT_EQ(4, sent);
  Inbox in;
  std::vector<int32_t> got;
  // Each get hands over one datagram at most, though there is room for eight. The overlong one
  // uses up a get that succeeds with n at 0, so four gets are made for three events.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(0, EventQueue_GetEvents(r, in.ev, 8, &n, 1000, s));
    if (n == 1) got.push_back(in.ev[0].id);
    in.clear();
  }
  EXPECT_EQ((std::vector<int32_t>{1, 2, 4}), got);  // the long one dropped
  ASSERT_EQ(0, EventQueue_GetEvents(r, in.ev, 8, &n, 0, s));
  EXPECT_EQ(0, n);

  int32_t answered = -1;
  // Sockets do not support pings. This is an error even with a receiver present, unlike an
  // unanswered ping on the other kinds, but answered is still set to 0.
  EXPECT_EQ(1, EventQueue_Ping(w, "x", 0, &answered, s));
  EXPECT_EQ(0, answered);
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_INTERNAL)));

  EXPECT_EQ(0, EventQueue_Detach(w, 0, s));
  EXPECT_EQ(0, access(queue.c_str(), F_OK));  // the sender removes nothing
  // The receiver bound the path, so its detach is the one that removes the socket file.
  EXPECT_EQ(0, EventQueue_Detach(r, 1, s));
  EXPECT_NE(0, access(queue.c_str(), F_OK));
  EXPECT_EQ(0, errorCount(s));
}

/* ----- generic checks, cache, shared monitor ----- */

TEST_F(EventQueueTest, BadArgumentsAndUnknownKinds) {
  EventQueue *q = nullptr;
  int32_t receiver = 1;
  // None of these is a ring, message queue or socket kind. Each refusal must leave exactly one
  // record, which takeOnly checks and removes before the next.
  for (int32_t kind : {2, 4, -1}) {
    EXPECT_EQ(1, EventQueue_Attach(&q, kind, queue.c_str(), 0, &receiver, nullptr, s)) << kind;
    EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_ARGUMENT))) << kind;
  }
  EXPECT_EQ(1, EventQueue_Attach(&q, 0, queue.c_str(), 0, nullptr, nullptr, s));
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_ARGUMENT)));
  EXPECT_EQ(1, EventQueue_Detach(nullptr, 0, s));
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_ARGUMENT)));
  // The count must be set to 0 even when the call is refused for its first argument, so a caller
  // may read it after any failure.
  int32_t sent = -1;
  EXPECT_EQ(1, EventQueue_SendEvents(nullptr, nullptr, 0, &sent, 0, s));
  EXPECT_EQ(0, sent);
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_ARGUMENT)));
  EventQueue bare{};
  EXPECT_EQ(1, EventQueue_GetEvents(&bare, nullptr, 1, &sent, 0, s));
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_ARGUMENT)));
}

// With the cache on, attaches to one ring path share a handle and a use count, whatever their
// role. Three attaches make the count 3; two detaches bring it to 1, and the third closes the
// queue.
TEST_F(EventQueueTest, CacheSharesOneHandlePerPathAndDiscriminator) {
  ASSERT_EQ(0, EventQueue_Cache_Init(s));
  // Initialising twice is allowed and is matched by the two exits at the end of the test.
  ASSERT_EQ(0, EventQueue_Cache_Init(s));
  EventQueue *r = attach(KTEV_QUEUE_RING, 1);
  EventQueue *w1 = attach(KTEV_QUEUE_RING, 0);
  EventQueue *w2 = attach(KTEV_QUEUE_RING, 0);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(r, w1);  // same path, same discriminator
  EXPECT_EQ(r, w2);
  // The cache cannot be given up while handles are in use; the refused exit leaves them working.
  EXPECT_EQ(1, EventQueue_Cache_Exit(s));
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_CACHE_BUSY)));
  // The first detaches only lower the use count.
  EXPECT_EQ(0, EventQueue_Detach(w2, 0, s));
  EXPECT_EQ(0, EventQueue_Detach(w1, 0, s));
  Batch b{1};
  int32_t sent = 0;
  // Proves that the shared handle is still open after two of its three users have left.
  EXPECT_EQ(0, EventQueue_SendEvents(r, b.data(), 1, &sent, 0, s));
  EXPECT_EQ(0, EventQueue_Detach(r, 1, s));

  // Socket receivers and senders of one path are told apart.
  queue = path(".sock");
  EventQueue *sr = attach(KTEV_QUEUE_SOCKET, 1);
  EventQueue *sw = attach(KTEV_QUEUE_SOCKET, 0);
  ASSERT_TRUE(sr != nullptr && sw != nullptr);
  // The two ends of a socket need separate descriptors, so sharing a handle as on the ring would
  // break them.
  EXPECT_NE(sr, sw);
  EventQueue_Detach(sw, 0, s);
  EventQueue_Detach(sr, 1, s);
  EXPECT_EQ(0, EventQueue_Cache_Exit(s));
  EXPECT_EQ(0, EventQueue_Cache_Exit(s));
  EXPECT_EQ(0, errorCount(s));
}

// Without the create flag a missing segment is an error; with it, a null size means the default of
// 4096 while a size of 0 is refused.
TEST_F(EventQueueTest, SharedMonitorSegment) {
  SharedMonitor *m = (SharedMonitor *)&queue;
  EXPECT_EQ(1, SharedMonitor_Attach(&m, queue.c_str(), 0, nullptr, s));
  EXPECT_EQ(nullptr, m);
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_FAILED)));
  int32_t zero = 0;
  EXPECT_EQ(1, SharedMonitor_Attach(&m, queue.c_str(), 1, &zero, s));
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_CREATE)));

  ASSERT_EQ(0, SharedMonitor_Attach(&m, queue.c_str(), 1, nullptr, s));
  const char *a = (const char *)m->address;
  int32_t w[2];
  memcpy(w, a, sizeof w);
  EXPECT_EQ(4096, w[0]);
  // With 4096 this is 3968 / 116 = 34, the remainder dropped, plus 1: 35.
  EXPECT_EQ((4096 - 128) / 116 + 1, w[1]);
  EXPECT_STREQ("--", a + 60);
  // A mark in the data area; it shows below whether a detach kept or wiped the contents.
  memset((char *)m->address + 200, 0x7F, 16);
  EXPECT_EQ(0, SharedMonitor_Detach(m, 0));

  // Opened again without creating: the size comes from the segment.
  SharedMonitor *again = nullptr;
  ASSERT_EQ(0, SharedMonitor_Attach(&again, queue.c_str(), 0, nullptr, s));
  EXPECT_EQ(4096, again->size);
  EXPECT_EQ(0x7F, ((const char *)again->address)[200]);
  // Detaching with 1 does not remove this segment, unlike a ring's. It resets it: the next attach
  // succeeds without creating, the mark is gone and the second word is 0 instead of 35, while the
  // size and the "--" text remain.
  EXPECT_EQ(0, SharedMonitor_Detach(again, 1));
  ASSERT_EQ(0, SharedMonitor_Attach(&again, queue.c_str(), 0, nullptr, s));
  // The earlier mapping was detached, so the address has to be taken again from the new handle.
  a = (const char *)again->address;
  memcpy(w, a, sizeof w);
  EXPECT_EQ(4096, w[0]);
  EXPECT_EQ(0, w[1]);
  EXPECT_STREQ("--", a + 60);
  EXPECT_EQ(0, a[200]);
  EXPECT_EQ(0, SharedMonitor_Detach(again, 0));
  EXPECT_EQ(0, errorCount(s));
}

/* ----- attaching through the data model ----- */

// A model whose services keep their queues in the test's directory: alpha
// is the agent (a ring of 4096 bytes), beta a message queue that names ring
// settings too, gamma has no queue directory.
class ModelQueueTest : public EventQueueTest {
 protected:
  // Writes a model file with the property definitions first and the three services after them,
  // then opens it. The directory is only known at run time, so the text is put together here.
  void SetUp() override {
    EventQueueTest::SetUp();
    std::string text = dm_test::serviceModelHead({
        {22, "AgentLink", "integer", 4},
        {41, "QueueDir", "string", 256},
        {44, "QueueSize", "integer", 4},
        {45, "QueueRetries", "integer", 4},
        {46, "QueueDelay", "integer", 4},
        {49, "QueueKind", "integer", 4},
    });
    // AgentLink=0 marks alpha as the agent. Alpha names no QueueKind and gets a ring; beta asks
    // for kind 1, the message queue, and its QueueSize is there to be ignored.
    text += "[Service_0]\nType=2\nServiceName=alpha\nAgentLink=0\nQueueDir=" + dir() +
            "\nQueueSize=4096\nQueueRetries=2\nQueueDelay=7\n"
            "[Service_1]\nType=2\nServiceName=beta\nAgentLink=1\nQueueDir=" +
            dir() +
            "\nQueueSize=4096\nQueueKind=1\n"
            "[Service_2]\nType=2\nServiceName=gamma\nAgentLink=1\n";
    ASSERT_TRUE(writeFile("model.dm", text));
    ASSERT_EQ(0, KTRNDM_INI_Open(&model, path("model.dm").c_str(), s)) << tarnw_test::describe(s);
  }
  void TearDown() override {
    KTRNDM_Destroy(model, nullptr);
    EventQueueTest::TearDown();
  }
  KTRNDM *model = nullptr;
};

// Reaches alpha's queue once by service name and once as the agent, and sends an event across to
// prove that both lead to the same ring.
TEST_F(ModelQueueTest, ServiceAndAgentReachTheSameQueue) {
  EventQueue *r = nullptr, *w = nullptr;
  int32_t flag = 1;
  ASSERT_EQ(0, EventQueue_AttachService(&r, "alpha", model, &flag, s)) << tarnw_test::describe(s);
  EXPECT_EQ(0, access(path(".alpha").c_str(), F_OK));  // directory + "/." + name
  EXPECT_EQ(4096, r->settings.size);
  EXPECT_EQ(2, r->settings.retries);
  EXPECT_EQ(7, r->settings.delay);
  // The flag carries the role into the attach and was 1 for the receiver; it must go back to 0 for
  // this end to attach as a sender.
  flag = 0;
  ASSERT_EQ(0, EventQueue_AttachAgent(&w, model, &flag, s)) << tarnw_test::describe(s);
  EXPECT_EQ(1, flag);
  Batch b{30};
  int32_t sent = 0, n = 0;
  ASSERT_EQ(0, EventQueue_SendEvents(w, b.data(), 1, &sent, KTEV_WAIT_FOREVER, s));
  Inbox in;
  ASSERT_EQ(0, EventQueue_GetEvents(r, in.ev, 8, &n, 0, s));
  EXPECT_EQ((std::vector<int32_t>{30}), in.ids(n));
  EventQueue_Detach(w, 0, s);
  EventQueue_Detach(r, 1, s);

  // The message-queue kind keeps its own settings.
  flag = 1;
  ASSERT_EQ(0, EventQueue_AttachService(&r, "beta", model, &flag, s)) << tarnw_test::describe(s);
  EXPECT_EQ(KTEV_QUEUE_MSG, r->kind);
  // 512 is the message queue's own default; the 4096 from beta's model entry must not show up
  // here.
  EXPECT_EQ(512, r->settings.size);
  EventQueue_Detach(r, 1, s);
  EXPECT_EQ(0, errorCount(s));
}

// An unknown service and a service without a queue directory end in the same error on top of the
// stack, so callers need to handle only one.
TEST_F(ModelQueueTest, MissingServiceOrQueueDirectory) {
  EventQueue *q = (EventQueue *)&model;
  // Stays 0 through the failing calls, so the agent attach at the end still asks for the sender's
  // role.
  int32_t flag = 0;
  EXPECT_EQ(1, EventQueue_AttachService(&q, "nobody", model, &flag, s));
  EXPECT_EQ(nullptr, q);
  EXPECT_TRUE(takeLast(s, common(KTEV_ERR_NO_SERVICE)));
  clear();
  EXPECT_EQ(1, EventQueue_AttachService(&q, "gamma", model, &flag, s));
  EXPECT_TRUE(takeLast(s, common(KTEV_ERR_NO_SERVICE)));
  EXPECT_GE(errorCount(s), 1);  // the model's reason beneath
  clear();
  EXPECT_EQ(1, EventQueue_AttachService(&q, "alpha", nullptr, &flag, s));
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_ARGUMENT)));
  EXPECT_EQ(1, EventQueue_AttachAgent(&q, model, nullptr, s));
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_ARGUMENT)));
  // A sender finds no receiver for the agent that never ran.
  EXPECT_EQ(1, EventQueue_AttachAgent(&q, model, &flag, s));
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_NO_RECEIVER)));
}

}  // namespace
