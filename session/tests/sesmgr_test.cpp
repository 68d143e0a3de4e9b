// Tests of the session manager: the manager object and its attributes, the
// abort table, the transport load list, the session list, and the client road
// against a scripted loopback peer whose packets are literal bytes.
#include "session/sesmgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "messages/oxtwl20i_ids.h"
#include "runtime/mmflat.h"
#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"
#include "session/tests/peer.h"

using namespace peertest;

namespace {

// The key the scripted peer assigns in its ACCEPT. The client has to register it on connect and
// repeat it at the front of its later packets, which keyed() builds for comparison. Its last four
// bytes read big-endian give 0x3039, or 12345, the value session attribute 15 reports afterwards.
const Bytes kKey = {0, 0, 0, 1, 0, 0, 0x30, 0x39};

// Builds a fresh context, buffer manager and session manager for each test and takes them down
// again while checking that nothing leaked. The client calls run on the test's own thread; the
// server end is a script started by runPeer on peerThread, which compares packets and collects
// differences as text. joinPeer ends the script and turns that text into a test failure. Failing
// calls leave detail records on s and one code on cs, so a test must clear() both between failures
// it wants to tell apart.
class MgrTest : public tarnw_test::StackTest {
 protected:
  void SetUp() override {
    tarnw_test::StackTest::SetUp();
    ASSERT_EQ(ERRLIB_ErrorStack_Create(&cs), 0);
    // The order matters: the buffer manager is created under root and started first, because
    // SESMGR_Create is given only root and still ends up with m->bufmgr equal to bm.
    ASSERT_EQ(CNTXT_Init(&root, 0, s), 0);
    ASSERT_EQ(BUFMGR_Create(root, &bm, s), 0);
    ASSERT_EQ(BUFMGR_Start(bm, s), 0);
    ASSERT_EQ(SESMGR_Create(root, &m, s), 0);
  }
  void TearDown() override {
    // Disarms the memory failure hook in case a test left early through an ASSERT; otherwise the
    // teardown's own calls could be the ones that fail.
    MMFLAT_Test_FailNext(0, 0);
    // A test that left early never reached joinPeer, and destroying a std::thread that is still
    // joinable ends the whole process. Mismatches are not reported on this path.
    if (peerThread.joinable()) peerThread.join();
    for (BUFMGR_Buf *b : bufs) BUFMGR_Buf_Free(b, s);
    // A test that destroys its session itself sets sess to null, so the session is not destroyed
    // twice here.
    if (sess != nullptr) {
      EXPECT_EQ(SESMGR_Session_Destroy(sess, s), 0) << dump(s);
    }
    // Read before the manager goes: once the session is destroyed, no use of a transport may be
    // left in the load list.
    EXPECT_EQ(m->loadList->count, 0);
    EXPECT_EQ(SESMGR_Destroy(m, s), 0) << dump(s);
    // Checked only after the session and manager are gone, because a session that has been
    // connected holds one buffer of its own until it is destroyed.
    EXPECT_EQ(bm->outstanding, 0);
    BUFMGR_Stop(bm, s);
    BUFMGR_Destroy(bm, s);
    CNTXT_Exit(root, 1, s);
    ERRLIB_ErrorStack_Destroy(cs);
    tarnw_test::StackTest::TearDown();
  }

  static std::string dump(ERRLIB_ErrorStack *e) {
    std::string out;
    // A null function name is replaced by an empty one, since appending a null char pointer to a
    // std::string is undefined.
    for (int32_t i = 0; i < e->count; i++)
      out += "{" + std::to_string(e->records[i]->origin) + ":" + std::to_string(e->records[i]->id) +
             " " + (e->records[i]->inFunction ? e->records[i]->inFunction : "") + "}";
    return out;
  }
  static bool has(ERRLIB_ErrorStack *e, int32_t origin, int32_t id, const std::string &in = "") {
    // Searches the whole stack because one failing call may push several records, such as 108
    // followed by 81 for a refused attribute. The position of a record therefore does not matter,
    // but a stale record from an earlier call would match too.
    for (int32_t i = 0; i < e->count; i++)
      if (e->records[i]->origin == origin && e->records[i]->id == id &&
          (in.empty() || in == e->records[i]->inFunction))
        return true;
    return false;
  }
  // The one code record of the code stack.
  int32_t code() {
    // Returns -1 unless the stack holds exactly one record and it comes from the session manager.
    // A call that leaves no code, or two, therefore fails the comparison instead of passing on its
    // first record.
    if (cs->count != 1 || cs->records[0]->origin != MOD_SESMGR) return -1;
    return cs->records[0]->id;
  }
  void clear() {
    ERRLIB_ErrorStack_Clear(s);
    ERRLIB_ErrorStack_Clear(cs);
  }

  BUFMGR_Buf *buffer(const Bytes &data, bool keep = false) {
    BUFMGR_Buf *b = nullptr;
    // The data starts at SESSION_HEADER_ROOM, which leaves space in front of it for the protocol
    // headers. The buffer passes to the send or connect it is given to, and that call also frees
    // it on failure, so the tests do not free it themselves.
    EXPECT_EQ(BUFMGR_Buf_Alloc(bm, &b, (int32_t)(SESSION_HEADER_ROOM + data.size()), s), 0);
    b->headerOffset = SESSION_HEADER_ROOM;
    b->length = (int32_t)data.size();
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) memcpy(b->data + SESSION_HEADER_ROOM, data.data(), data.size());
    if (keep) bufs.push_back(b);
    return b;
  }
  static Bytes valid(const BUFMGR_Buf *b) {
    // The valid bytes begin at headerOffset, not at the start of the memory, and run for length
    // bytes. The result is a copy, so it outlives the buffer.
    return Bytes(b->data + b->headerOffset, b->data + b->headerOffset + b->length);
  }

  void newSession(const std::string &address) {
    ASSERT_EQ(SESMGR_Session_Create(m, &sess, s), 0) << dump(s);
    int32_t two = 2;
    ASSERT_EQ(SESMGR_Session_Attribute_Set(sess, 1, &two, 4, s), 0);
    // Without an address, attribute 3 stays unset. ConnectArgumentFailures relies on this: its
    // connect then fails with record 83 and code 468.
    if (!address.empty()) {
      ASSERT_EQ(SESMGR_Session_Attribute_Set(sess, 3, address.c_str(), (int32_t)address.size(), s),
                0)
          << dump(s);
    }
  }

  // The peer's side: packets compared with literal bytes, mismatches kept.
  void expect(int fd, const Bytes &want, const std::string &what) {
    // Runs on the peer's thread. A wrong packet is written down and the script goes on, so the
    // client still gets its answers and one run can show several differences.
    Bytes got = Peer::packet(fd);
    if (got != want) {
      std::lock_guard<std::mutex> g(mu);
      mismatches += what + ":\n got  " + hex(got) + "\n want " + hex(want) + "\n";
    }
  }
  void note(const std::string &what) {
    std::lock_guard<std::mutex> g(mu);
    mismatches += what + "\n";
  }
  // The previous script must have been joined first: assigning to a std::thread that is still
  // joinable ends the process. Tests that loop over cases therefore call joinPeer in each pass.
  void runPeer(std::function<void()> script) { peerThread = std::thread(script); }
  void joinPeer() {
    if (peerThread.joinable()) peerThread.join();
    // Read without the lock because the thread that writes it has ended. The text is never
    // emptied, so in a looping test a mismatch of one pass is reported again by the later ones.
    EXPECT_EQ(mismatches, "");
  }

  // The client's address as the peer sees it, in binary selector form.
  static Bytes clientSelector(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    // The client's port is chosen by the system when it connects, so the expected CONNECT cannot
    // be a constant and is completed from the accepted socket.
    getpeername(fd, (sockaddr *)&a, &n);
    // Both fields are already in network byte order, so their bytes are copied as they lie in
    // memory. Port 50000 comes out as C3 50 on any host.
    const uint8_t *ip = (const uint8_t *)&a.sin_addr.s_addr;
    const uint8_t *port = (const uint8_t *)&a.sin_port;
    return Bytes{ip[0], ip[1], ip[2], ip[3], port[0], port[1]};
  }
  Bytes serverSelector() const {
    // port() is a host number, so it is split by hand with the high byte first: 8080, or 0x1F90,
    // becomes 1F 90.
    return Bytes{127, 0, 0, 1, (uint8_t)(peer.port() >> 8), (uint8_t)peer.port()};
  }

  // CONNECT with connect data, as this client sends it.
  static Bytes connectPacket(int fd, const Bytes &data) {
    // Starts with 0x00 where keyed() has 8 and a key, because no key exists before the ACCEPT. The
    // client announces 0x7FFFFFFF for both sizes, and the connect data follows a two-byte
    // big-endian length, so 40 bytes are preceded by 09 00 28. With no data the length is still
    // sent, as 00 00.
    Bytes session = cat({{0x00, 0x0D, 0x05, 0x01, 0x01, 0x02, 0x01, 0x0E, 0x04, 0x08, 0x7F, 0xFF,
                          0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x03, 0x02, 0x00, 0x35, 0x07, 0x06},
                         clientSelector(fd),
                         {0x08, 0x00, 0x09, (uint8_t)(data.size() >> 8), (uint8_t)data.size()},
                         data});
    return giopRequest(1, session);
  }
  // The ACCEPT answer with the sizes the server announces.
  Bytes acceptPacket(uint32_t size, const Bytes &data) const {
    // The same size is announced twice, and it governs how the client cuts its requests: with 200
    // the session's maxTsduSize1 becomes 200. Accept data has a two-byte length in front, so 12
    // bytes follow 09 00 0C.
    Bytes session = cat({{8},
                         kKey,
                         {0x0E, 0x05, 0x01, 0x01, 0x02, 0x01, 0x0E, 0x04, 0x08},
                         be32(size),
                         be32(size),
                         {0x03, 0x02, 0x00, 0x35, 0x07, 0x00, 0x08, 0x06},
                         serverSelector(),
                         {0x09, (uint8_t)(data.size() >> 8), (uint8_t)data.size()},
                         data});
    return giopReply(1, session);
  }
  static Bytes keyed(std::initializer_list<Bytes> rest) {
    // Puts the length byte 8 and the key in front of the parts. keyed({{0x21}}) gives the ten
    // bytes 08 00 00 00 01 00 00 30 39 21.
    Bytes out = cat({{8}, kKey});
    for (const Bytes &p : rest) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  // Connect, dead-connection check: the peer's opening, on `fd`.
  void peerOpening(int fd, const Bytes &connectData, const Bytes &acceptData,
                   uint32_t size = 32768) {
    // The opening uses request ids 1 and 2, which is why the first DATA of a test has id 3. The
    // check is only read here, not answered; a test that wants an answer to it writes one itself.
    expect(fd, connectPacket(fd, connectData), "CONNECT");
    Peer::write(fd, acceptPacket(size, acceptData));
    expect(fd, giopRequest(2, keyed({{0x21}})), "dead-connection check");
  }
  void peerClosing(int fd, uint32_t id) {
    // The id is a parameter because the client numbers its requests in one sequence over both
    // channels: 4 after a single DATA, 5 if a cancel took 4, and 3 if nothing was sent.
    expect(fd, giopRequest(id, keyed({{0x09}})), "FINISH");
    Peer::write(fd, giopReply(id, keyed({{0x0A}})));
    // After the answer it is the client that has to close the connection; the script only waits
    // for the end of the stream.
    if (!Peer::eof(fd)) {
      std::lock_guard<std::mutex> g(mu);
      mismatches += "no end of stream after DISCONNECT\n";
    }
  }

  // One request and its reply, then the disconnect and the peer's end.
  void exchangeAndClose(const Bytes &request, const Bytes &reply) {
    BUFMGR_Buf *got = nullptr;
    // Needs a connected session and a running script that expects this request with id 3 and the
    // closing with id 4. The sent buffer belongs to the session from here on; the received one
    // belongs to the caller and is freed below.
    ASSERT_EQ(SESMGR_Session_Send(sess, buffer(request), nullptr, s, cs), 0) << dump(s);
    ASSERT_EQ(SESMGR_Session_Recv(sess, &got, s, cs), 0) << dump(s);
    EXPECT_EQ(valid(got), reply);
    BUFMGR_Buf_Free(got, s);
    ASSERT_EQ(SESMGR_Session_Disconnect(sess, s, cs), 0) << dump(s);
    // Comes last because the script ends only when it has seen the connection close.
    joinPeer();
  }

  // The peer up to the cancel: opening, the 16-byte DATA (id 3), the second
  // connection and its EXPEDITED naming request 3.
  bool peerUpToCancel(int *fd, int *fd2) {
    *fd = peer.accept();
    if (*fd < 0) return false;
    peerOpening(*fd, {}, {});
    expect(*fd, giopRequest(3, keyed({{0xF7}, fill(16)})), "DATA");
    // Set only after the DATA has been read, so the client cancels while request 3 is certain to
    // be unanswered. The next accept then waits for the connection that the cancel opens.
    dataRead = true;
    *fd2 = peer.accept();
    if (*fd2 < 0) return false;
    // The packet carries id 4 of its own and names the request to be cancelled, 3, in its last
    // four bytes. The shared numbering goes on although this is another connection.
    expect(*fd2, giopRequest(4, keyed({{0x05, 0x05, 0x01}, be32(3)})), "EXPEDITED");
    return true;
  }

  // Connects, sends a 16-byte request and, once the peer has read it, cancels
  // from this thread while another thread waits in the receive. The cancel
  // runs on stacks of its own; its code is -1 when it gave none.
  struct CancelRun {
    // The result codes start at -1, which is neither the 0 nor the 1 that the calls are expected
    // to return, so a step that never ran shows up. A buffer in got passes to the test, which has
    // to free it.
    int32_t cancelRc = -1, cancelCode = -1, recvRc = -1;
    BUFMGR_Buf *got = nullptr;
  };
  CancelRun cancelWhileReceiving(int32_t timeout) {
    CancelRun r;
    BUFMGR_Buf *b = nullptr;
    EXPECT_EQ(SESMGR_Session_Connect(sess, &b, 10, s, cs), 0) << dump(s);
    EXPECT_EQ(SESMGR_Session_Send(sess, buffer(fill(16)), nullptr, s, cs), 0) << dump(s);
    // From here until the join, s and cs belong to the receiving thread, and the test's thread
    // must not read or write them.
    std::thread receiver([&]() { r.recvRc = SESMGR_Session_Recv(sess, &r.got, s, cs); });
    // Waits at most 1000 times 10 ms, about ten seconds, so a peer that never reads the DATA
    // cannot hang the test.
    for (int i = 0; i < 1000 && !dataRead; i++) usleep(10000);
    // The cancel needs separate stacks because the receive may be writing to s and cs at the same
    // moment.
    ERRLIB_ErrorStack *d2 = nullptr, *c2 = nullptr;
    ERRLIB_ErrorStack_Create(&d2);
    ERRLIB_ErrorStack_Create(&c2);
    r.cancelRc = SESMGR_Session_Cancel(sess, timeout, d2, c2);
    // Copied out now because the stacks are destroyed before the function returns.
    if (c2->count == 1) r.cancelCode = c2->records[0]->id;
    EXPECT_LE(c2->count, 1);
    // The receiver writes into r by reference, so it must have ended before r is returned.
    receiver.join();
    ERRLIB_ErrorStack_Destroy(d2);
    ERRLIB_ErrorStack_Destroy(c2);
    return r;
  }

  // Crosses from the peer's thread to the test's thread, hence atomic. Nothing resets it, so a
  // test can use cancelWhileReceiving once.
  std::atomic<bool> dataRead{false};
  ERRLIB_ErrorStack *cs = nullptr;  // the code stack beside the detail stack s
  CNTXT_Handle *root = nullptr;
  BUFMGR_Handle *bm = nullptr;
  SESMGR *m = nullptr;
  SESSION *sess = nullptr;
  std::vector<BUFMGR_Buf *> bufs;
  Peer peer;
  std::thread peerThread;
  // Guards mismatches while a script is running.
  std::mutex mu;
  std::string mismatches;
};

/* ----- manager ----- */

TEST_F(MgrTest, FreshManagerDefaults) {
  struct Case {
    int32_t id, value;
  } nums[] = {{1, -1}, {2, -1}, {3, -1},     {4, 600}, {5, -1},
              {6, 2},  {8, 3},  {12, 32768}, {13, 30}, {14, 30}};
  for (const Case &c : nums) {
    int32_t v = 0, need = 0;
    EXPECT_EQ(SESMGR_Attribute_Get(m, c.id, &v, 4, &need, s), 0) << c.id;
    EXPECT_EQ(v, c.value) << c.id;
    EXPECT_EQ(need, 4);
  }
  char t[80];
  int32_t need = 0;
  ASSERT_EQ(SESMGR_Attribute_Get(m, 10, t, sizeof t, &need, s), 0);
  EXPECT_STREQ(t, "IIOP:twx::");
  // The needed length counts the terminating zero: ten characters need 11 bytes, "TSP" needs 4 and
  // an empty string still needs 1.
  EXPECT_EQ(need, 11);
  ASSERT_EQ(SESMGR_Attribute_Get(m, 11, t, sizeof t, &need, s), 0);
  EXPECT_STREQ(t, "TSP");
  EXPECT_EQ(need, 4);
  ASSERT_EQ(SESMGR_Attribute_Get(m, 7, t, sizeof t, &need, s), 0);
  EXPECT_STREQ(t, "");
  EXPECT_EQ(need, 1);
  // Five bytes are too few, so the call fails, but it still reports 11 and the caller can try
  // again with enough room.
  EXPECT_EQ(SESMGR_Attribute_Get(m, 10, t, 5, &need, s), 1);
  EXPECT_EQ(need, 11);
  // The lower bound for attribute 3, which AttributeChecks tests from both sides: 722 is refused
  // and 723 is accepted.
  EXPECT_EQ(m->minTsdu, 723);
  EXPECT_EQ(m->head.context != nullptr, true);
  EXPECT_EQ(m->bufmgr, bm);
}

TEST_F(MgrTest, AttributeChecks) {
  struct Case {
    int32_t id, value;
    std::vector<int32_t> errors;  // empty: accepted
  } cases[] = {
      {4, 60, {}},         {5, 60, {}},  {4, 59, {108, 81}}, {5, 59, {108, 81}}, {4, -1, {}},
      {3, 722, {104, 81}}, {3, 723, {}}, {3, 1 << 30, {}},   {6, 1, {2, 81}},    {8, 0, {5, 81}},
      {8, 4, {5, 81}},     {8, 2, {}},   {1, 0, {4, 81}},    {12, 0, {4, 81}},   {13, 5, {}},
  };
  // The values sit on both sides of the limits: attributes 4 and 5 refuse 59 and take 60, and 4
  // also takes -1; attribute 8 refuses 0 and 4 but takes 2. A refusal pushes the specific reason
  // first and 81 last, and the whole stack is compared, so it must be cleared in each pass.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + "=" + std::to_string(c.value));
    clear();
    EXPECT_EQ(SESMGR_Attribute_Set(m, c.id, &c.value, 4, s), c.errors.empty() ? 0 : 1);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < s->count; i++) ids.push_back(s->records[i]->id);
    EXPECT_EQ(ids, c.errors);
    if (c.errors.empty()) {
      int32_t v = 0, need = 0;
      SESMGR_Attribute_Get(m, c.id, &v, 4, &need, s);
      EXPECT_EQ(v, c.value);
    }
  }
  clear();
  int32_t one = 1;
  // A length of zero is refused with two records even though the pointer and the value behind it
  // are fine.
  EXPECT_EQ(SESMGR_Attribute_Set(m, 1, &one, 0, s), 1);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_ZERO_VALUE) &&
              has(s, MOD_SESMGR, SESMGR_ERR_VALUE_LENGTH));
  EXPECT_EQ(SESMGR_Attribute_Set(m, 16, &one, 4, s), 1);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_ATTRIBUTE_ID, "SESMGR_Attribute_Parameter_Validate"));
  std::string longKey(65, 'k');
  EXPECT_EQ(SESMGR_Attribute_Set(m, 10, longKey.c_str(), 65, s), 1);
  EXPECT_EQ(SESMGR_Attribute_Set(m, 7, "host:1", 6, s), 0);
  // A second set replaces the first string. The lengths passed in leave out the terminating zero,
  // yet the string read back is terminated.
  EXPECT_EQ(SESMGR_Attribute_Set(m, 7, "other:2", 7, s), 0);
  char t[32];
  int32_t need = 0;
  EXPECT_EQ(SESMGR_Attribute_Get(m, 7, t, sizeof t, &need, s), 0);
  EXPECT_STREQ(t, "other:2");
  EXPECT_EQ(SESMGR_Attribute_Set(m, 1, &one, 4, nullptr), 1);

  // A started manager takes no attribute and cannot be destroyed.
  clear();
  // The state is written directly, so that the refusals can be tested without starting the
  // manager.
  m->state = SESMGR_STATE_STARTED;
  EXPECT_EQ(SESMGR_Attribute_Set(m, 1, &one, 4, s), 1);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_STATE));
  clear();
  EXPECT_EQ(SESMGR_Destroy(m, s), 1);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_STATE));
  // A refused destroy must leave the manager as it was, still usable by its owner.
  EXPECT_EQ(m->state, SESMGR_STATE_STARTED);
  // Put back because TearDown destroys the manager, which would be refused in the started state.
  m->state = SESMGR_STATE_CREATED;
}

TEST_F(MgrTest, CreateFailuresLeaveNothing) {
  SESMGR *other = nullptr;
  EXPECT_EQ(SESMGR_Create(nullptr, &other, s), 1);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_NULL));
  for (int32_t pass = 0; pass < 6; pass++) {
    SCOPED_TRACE(pass);
    clear();
    // Each pass moves the injected failure to a later allocation, so creation is interrupted at a
    // different stage. Once the failure lies beyond the last allocation the creation succeeds,
    // which is why both results are accepted.
    MMFLAT_Test_FailNext(1, pass);
    int32_t rc = SESMGR_Create(root, &other, s);
    // Disarmed at once, so that the checks and the destroy below do not meet the failure.
    MMFLAT_Test_FailNext(0, 0);
    if (rc == 0) {
      EXPECT_EQ(SESMGR_Destroy(other, s), 0);
    } else {
      // Records held in the stack's reserve count too, since the memory that ran out may be what
      // an ordinary record needed.
      EXPECT_GE(s->count + s->reservedInUse, 1);
    }
  }
  int32_t n = -1;
  CNTXT_CountInstances(root, SESMGR_CNTXT_TYPE, &n, s);
  // Only the fixture's own manager may still be registered under the context. A failed or
  // destroyed one that had stayed there would raise the count.
  EXPECT_EQ(n, 1);
}

/* ----- session attributes ----- */

TEST_F(MgrTest, SessionAttributes) {
  newSession("");
  int32_t v = -1, need = 0;
  ASSERT_EQ(SESMGR_Session_Attribute_Get(sess, 2, &v, 4, &need, s), 0);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(SESMGR_Session_Attribute_Get(sess, 9, &v, 4, &need, s), 0);
  EXPECT_EQ(v, 211);
  int32_t zero = 0, one = 1, two = 2;
  ASSERT_EQ(SESMGR_Session_Attribute_Set(sess, 2, &zero, 4, s), 0);
  // Attribute 2 is kept as bits of protocolOptions: 0 clears the two bits of mask 6 and leaves 8
  // alone, and 1 sets them again, giving 8 + 4 + 2 = 14.
  EXPECT_EQ(sess->protocolOptions & 6, 0);
  EXPECT_EQ(sess->protocolOptions & 8, 8);
  ASSERT_EQ(SESMGR_Session_Attribute_Set(sess, 2, &one, 4, s), 0);
  EXPECT_EQ(sess->protocolOptions, 14);
  EXPECT_EQ(SESMGR_Session_Attribute_Set(sess, 2, &two, 4, s), 1);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_INTERRUPT_MODE) &&
              has(s, MOD_SESMGR, SESMGR_ERR_INTERRUPT_SET));
  clear();
  // With this start mode the same value 1 that was accepted above is refused. The mode is set back
  // afterwards so the later checks are not affected.
  m->startMode = 2;
  EXPECT_EQ(SESMGR_Session_Attribute_Set(sess, 2, &one, 4, s), 1);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_INTERRUPT_SINGLE) &&
              has(s, MOD_SESMGR, SESMGR_ERR_INTERRUPT_SET));
  m->startMode = 3;
  clear();
  // These attributes cannot be set by the user, though some can be read: attribute 9 gave 211
  // above and still refuses a set.
  for (int32_t id : {4, 5, 6, 7, 8, 9, 10, 11, 15, 16}) {
    EXPECT_EQ(SESMGR_Session_Attribute_Set(sess, id, &one, 4, s), 1) << id;
    EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_ATTRIBUTE_REFUSED)) << id;
    clear();
  }
  // The session has no key before a connect, so attribute 15 fails. Once a key is registered
  // below, it returns the key's last four bytes, 0x3039.
  EXPECT_EQ(SESMGR_Session_Attribute_Get(sess, 15, &v, 4, &need, s), 1);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_SESSION_KEY));
  clear();
  EXPECT_EQ(SESMGR_Session_Attribute_Set(sess, 19, &one, 4, s), 1);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_ATTRIBUTE_ID));
  ASSERT_EQ(SESMGR_Session_Attribute_Set(sess, 18, "KTRN", 4, s), 0);
  EXPECT_EQ(sess->conversation.framing, 1);
  ASSERT_EQ(SESSION_Key_Register(sess, kKey.data(), 8, s), 0);
  ASSERT_EQ(SESMGR_Session_Attribute_Get(sess, 15, &v, 4, &need, s), 0);
  EXPECT_EQ(v, 0x3039);
}

/* ----- abort table ----- */

TEST_F(MgrTest, AbortTable) {
  // Pins the number of rows, so adding or removing one has to be a deliberate change here as well.
  EXPECT_EQ(sizeof gDiagAbort / sizeof gDiagAbort[0], 77u);
  struct Case {
    int32_t src, rsn, code;
  } cases[] = {{4, 4, 251},  {2, 22, 208}, {1, 22, 208}, {2, 43, 207}, {1, 43, 250},
               {2, 3, 202},  {1, 3, 203},  {5, 23, 450}, {5, 38, 465}, {5, 47, 470},
               {3, 7, 300},  {3, 61, 322}, {6, 40, 400}, {6, 42, 404}, {6, 99, 449},
               {4, 99, 250}, {1, 62, 250}, {3, 49, 315}, {2, 17, 200}};
  // Several pairs may share a code: (1, 22) and (2, 22) both give 208. Reason 99 of source 6 gives
  // 449, the code a refused connect with reason 50 also gets.
  for (const Case &c : cases) {
    int32_t code = 0;
    EXPECT_EQ(SESMGR_AbortToDiag(c.src, c.rsn, &code, s), 0);
    EXPECT_EQ(code, c.code) << c.src << "," << c.rsn;
  }
  int32_t code = 0;
  EXPECT_EQ(SESMGR_AbortToDiag(3, 22, &code, s), 1);
  // Even when no row fits, the call fills in 208 and records the pair it could not place, so a
  // caller that must report some code has one.
  EXPECT_EQ(code, 208);
  ASSERT_EQ(s->count, 1);
  EXPECT_STREQ(s->records[0]->params, "AbortSource = 3, AbortReason = 22");
  int32_t src = 0, rsn = 0;
  EXPECT_EQ(SESMGR_DiagToAbort(208, &src, &rsn, s), 0);
  // Since (1, 22) and (2, 22) share 208, the way back is not unique; the answer is source 2.
  EXPECT_EQ(src, 2);
  EXPECT_EQ(rsn, 22);
  EXPECT_EQ(SESMGR_DiagToAbort(200, &src, &rsn, s), 0);
  EXPECT_EQ(rsn, 17);
  clear();
  EXPECT_EQ(SESMGR_DiagToAbort(309, &src, &rsn, s), 1);
  ASSERT_EQ(s->count, 1);
  EXPECT_EQ(s->records[0]->id, 10);
  EXPECT_STREQ(s->records[0]->params, "309");
}

/* ----- load list ----- */

TEST_F(MgrTest, LoadListSharesOneTransportManager) {
  TRMGR_Handle *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(SESMGR_TrMgrLoadList_Load(m->loadList, m, 2, &a, s), 0);
  ASSERT_EQ(SESMGR_TrMgrLoadList_Load(m->loadList, m, 2, &b, s), 0);
  // The second load hands out the same handle. The list's count is the number of entries, not of
  // uses, so it stays at 1.
  EXPECT_EQ(a, b);
  EXPECT_EQ(m->loadList->count, 1);
  EXPECT_EQ(a->maxFd, a->maxFdHard);
  EXPECT_EQ(SESMGR_TrMgrLoadList_Load(m->loadList, m, 1, &c, s), 1);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_NOT_TCP));
  EXPECT_EQ(SESMGR_TrMgrLoadList_Unload(m->loadList, 1, s), 1);
  EXPECT_EQ(SESMGR_TrMgrLoadList_Unload(m->loadList, 2, s), 0);
  // Two loads need two unloads: the first only gives up one use and the entry stays, the second
  // removes it. A third is refused with NOT_LOADED.
  EXPECT_EQ(m->loadList->count, 1);
  EXPECT_EQ(SESMGR_TrMgrLoadList_Unload(m->loadList, 2, s), 0);
  EXPECT_EQ(m->loadList->count, 0);
  clear();
  EXPECT_EQ(SESMGR_TrMgrLoadList_Unload(m->loadList, 2, s), 1);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_NOT_LOADED));
  // A configured TLS context makes loading fail: the TCP transport has none.
  int marker = 0;
  ASSERT_EQ(SESMGR_Attribute_Set(m, 15, &marker, (int32_t)sizeof(void *), s), 0);
  clear();
  EXPECT_EQ(SESMGR_TrMgrLoadList_Load(m->loadList, m, 2, &c, s), 1);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_TRMGR));
  // A load that fails half-way must not leave an entry behind.
  EXPECT_EQ(m->loadList->count, 0);
}

/* ----- session list ----- */

TEST_F(MgrTest, SessionListAttachFindDetach) {
  int32_t two = 2, three = 3;
  // Attribute 2 limits how many sessions are in the list at one time, here two, and attribute 1
  // how many may join over its life, here three. Both are set before the list is opened.
  ASSERT_EQ(SESMGR_Attribute_Set(m, 2, &two, 4, s), 0);
  ASSERT_EQ(SESMGR_Attribute_Set(m, 1, &three, 4, s), 0);
  SESSION *r[4] = {};
  for (SESSION *&x : r)
    ASSERT_EQ(SESSION_Create(&m->head, &m->defaults, &x, SESSION_ROLE_RESPONDER, s), 0);
  int32_t code = 0;
  EXPECT_EQ(SESMGR_SessionList_Attach(m, r[0], &code, s), 1);
  // Before the list is open, an attach is refused with 402; when it is full with 400; when its
  // lifetime number is used up with 401.
  EXPECT_EQ(code, 402);
  ASSERT_EQ(SESMGR_SessionList_Open(m, s), 0);
  ASSERT_EQ(SESMGR_SessionList_Attach(m, r[0], &code, s), 0);
  ASSERT_EQ(SESMGR_SessionList_Attach(m, r[1], &code, s), 0);
  EXPECT_EQ(SESMGR_SessionList_Attach(m, r[2], &code, s), 1);
  EXPECT_EQ(code, 400);
  Bytes k1(r[1]->key.bytes, r[1]->key.bytes + r[1]->key.length);
  // The first half of the key selects the place in the list and the second half is a running
  // number: r[1] sits at place 1 and was the second to join.
  EXPECT_EQ(k1, (Bytes{0, 0, 0, 1, 0, 0, 0, 2}));
  SESSION *found = nullptr;
  int32_t result = -1;
  ASSERT_EQ(SESMGR_SessionList_FindByKey(m, k1.data(), 8, &found, &result, s), 0);
  EXPECT_EQ(result, SESMGR_LIST_FOUND);
  EXPECT_EQ(found, r[1]);
  Bytes wrongId = k1;
  // Same place, different number: an old key must not find the session that now occupies its
  // place.
  wrongId[7] = 9;
  ASSERT_EQ(SESMGR_SessionList_FindByKey(m, wrongId.data(), 8, &found, &result, s), 0);
  EXPECT_EQ(result, SESMGR_LIST_NOTFOUND);
  // Place 7 is empty, so the lookup itself succeeds and the result says not found.
  Bytes empty = {0, 0, 0, 7, 0, 0, 0, 1};
  ASSERT_EQ(SESMGR_SessionList_FindByKey(m, empty.data(), 8, &found, &result, s), 0);
  EXPECT_EQ(result, SESMGR_LIST_NOTFOUND);
  // The address of marker merely serves as an end point that belongs to no session.
  int marker = 0;
  int32_t channel = 0;
  ASSERT_EQ(SESMGR_SessionList_FindByEndPoint(m, (TrEndPoint_Handle *)&marker, &found, &channel,
                                              &result, s),
            0);
  EXPECT_EQ(result, SESMGR_LIST_NOTFOUND);
  ASSERT_EQ(SESMGR_SessionList_Detach(m, r[1], &result, s), 0);
  EXPECT_EQ(result, SESMGR_LIST_DETACHED);
  clear();
  // The place no longer holds this session, so a second detach is refused instead of clearing
  // whatever is there.
  EXPECT_EQ(SESMGR_SessionList_Detach(m, r[1], &result, s), 1);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_SLOT_MISMATCH));
  ASSERT_EQ(SESMGR_SessionList_Attach(m, r[2], &code, s), 0);
  // The earlier refused attach of r[2] used up no number: it now gets 3, in the place r[1] gave
  // back.
  EXPECT_EQ(r[2]->key.bytes[7], 3);
  // The fourth session over the list's life is refused.
  ASSERT_EQ(SESMGR_SessionList_Detach(m, r[2], &result, s), 0);
  // r[2] was detached first, so only r[0] is in the list and there is room. The refusal can
  // therefore only come from the lifetime limit of three.
  EXPECT_EQ(SESMGR_SessionList_Attach(m, r[3], &code, s), 1);
  EXPECT_EQ(code, 401);
  clear();
  EXPECT_EQ(SESMGR_SessionList_Detach(m, nullptr, &result, s), 1);
  ASSERT_EQ(SESMGR_SessionList_Detach(m, r[0], &result, s), 0);
  // Sessions still in the list are stopped by the close: the server-role
  // tests stop served sessions that way.
  ASSERT_EQ(SESMGR_SessionList_Close(m, 5, s), 0) << dump(s);
  EXPECT_EQ(m->sessionList.state, SESMGR_LIST_CLOSED);
  EXPECT_EQ(m->sessionList.current, 0);
  ASSERT_EQ(SESMGR_SessionList_FindByEndPoint(m, (TrEndPoint_Handle *)&marker, &found, &channel,
                                              &result, s),
            0);
  // After the close a lookup still returns 0, but its result says closed, so callers can tell this
  // from a session that is not there.
  EXPECT_EQ(result, SESMGR_LIST_RESULT_CLOSED);
  EXPECT_EQ(SESMGR_SessionList_Close(m, 5, s), 1);  // already closed
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_LIST_STATE));
  for (SESSION *x : r) EXPECT_EQ(SESSION_Destroy(x, s), 0);
}

/* ----- the client road ----- */

TEST_F(MgrTest, NormalGiopSession) {
  // Each block has its own length and its own second argument to fill, so data delivered in the
  // wrong step does not compare equal.
  Bytes connectData = fill(40, 1), acceptData = fill(12, 2);
  Bytes request = fill(300, 3), reply = fill(500, 4);
  runPeer([&]() {
    int fd = peer.accept();
    if (fd < 0) return;
    peerOpening(fd, connectData, acceptData);
    expect(fd, giopRequest(3, keyed({{0xF7}, request})), "DATA");
    Peer::write(fd, giopReply(3, keyed({{0xF7}, reply})));
    peerClosing(fd, 4);
  });
  newSession(peer.address());
  BUFMGR_Buf *b = buffer(connectData);
  // The buffer goes in with the connect data and comes back with the accept data, which the test
  // then owns and frees.
  ASSERT_EQ(SESMGR_Session_Connect(sess, &b, 10, s, cs), 0) << dump(s);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(valid(b), acceptData);
  EXPECT_EQ(m->loadList->count, 1);
  int32_t id = 0, need = 0;
  ASSERT_EQ(SESMGR_Session_Attribute_Get(sess, 15, &id, 4, &need, s), 0);
  EXPECT_EQ(id, 0x3039);
  BUFMGR_Buf_Free(b, s);

  BUFMGR_Buf *req = buffer(request);
  ASSERT_EQ(SESMGR_Session_Send(sess, req, nullptr, s, cs), 0) << dump(s);
  BUFMGR_Buf *got = nullptr;
  ASSERT_EQ(SESMGR_Session_Recv(sess, &got, s, cs), 0) << dump(s);
  // The reply arrives in the very buffer object that was sent, although its 500 bytes are more
  // than the request's 300. So req must not be used or freed separately after the send, and a
  // single free covers both.
  EXPECT_EQ(got, req);
  EXPECT_EQ(valid(got), reply);
  BUFMGR_Buf_Free(got, s);
  ASSERT_EQ(SESMGR_Session_Disconnect(sess, s, cs), 0) << dump(s);
  joinPeer();
  // The disconnect gave back the only use of the transport, before the session itself is
  // destroyed.
  EXPECT_EQ(m->loadList->count, 0);
  EXPECT_EQ(cs->count, 0);
  EXPECT_EQ(sess->state, SESSION_STATE_CLOSED);
}

// The server announces small packets: the request goes as fragments and the
// reply comes as fragments.
TEST_F(MgrTest, FragmentedRequestAndReply) {
  Bytes request = fill(300, 5), reply = fill(250, 6);
  runPeer([&]() {
    int fd = peer.accept();
    if (fd < 0) return;
    peerOpening(fd, {}, {}, 200);
    // 200 - 57 framing - 10 SPDU room: fragments of 133 bytes.
    expect(fd, giopRequest(3, keyed({{0xF4}, Bytes(request.begin(), request.begin() + 133)}), 2),
           "first fragment");
    expect(
        fd,
        giopRequest(3, keyed({{0xF0}, Bytes(request.begin() + 133, request.begin() + 266)}), 2, 7),
        "middle fragment");
    // 300 bytes give two fragments of 133 and a last one of 34. They share id 3; the first two
    // carry flag 2 for more to come and the last carries 0. The data byte goes from F4 through F0
    // to F2, where an uncut request has F7.
    expect(fd, giopRequest(3, keyed({{0xF2}, Bytes(request.begin() + 266, request.end())}), 0, 7),
           "last fragment");
    // Both parts go out in a single write, so the receive has to separate them by the lengths in
    // their headers and not by how the bytes arrive.
    Peer::write(
        fd, cat({giopReply(3, keyed({{0xF4}, Bytes(reply.begin(), reply.begin() + 100)}), 2, 1),
                 giopReply(3, keyed({{0xF2}, Bytes(reply.begin() + 100, reply.end())}), 0, 7)}));
    peerClosing(fd, 4);
  });
  newSession(peer.address());
  BUFMGR_Buf *b = nullptr;
  ASSERT_EQ(SESMGR_Session_Connect(sess, &b, INT_MAX, s, cs), 0) << dump(s);
  // The server sent no accept data, so no buffer is handed back.
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(sess->maxTsduSize1, 200);
  exchangeAndClose(request, reply);
}

// A probe answering the dead-connection check is skipped by the receive.
TEST_F(MgrTest, ReceiveSkipsProbeReplies) {
  Bytes reply = fill(20, 7);
  runPeer([&]() {
    int fd = peer.accept();
    if (fd < 0) return;
    peerOpening(fd, {}, {});
    expect(fd, giopRequest(3, keyed({{0xF7}, fill(8)})), "DATA");
    // The answer to request 2 lies in front of the reply in the same write, so the receive meets
    // it first and has to go on reading.
    Peer::write(fd, cat({giopReply(2, keyed({{0x21}})), giopReply(3, keyed({{0xF7}, reply}))}));
    peerClosing(fd, 4);
  });
  newSession(peer.address());
  BUFMGR_Buf *b = nullptr;
  ASSERT_EQ(SESMGR_Session_Connect(sess, &b, 10, s, cs), 0) << dump(s);
  exchangeAndClose(fill(8), reply);
}

TEST_F(MgrTest, CancelOverSecondChannel) {
  Bytes reply = fill(30, 8);
  runPeer([&]() {
    int fd = -1, fd2 = -1;
    if (!peerUpToCancel(&fd, &fd2)) return;
    // The cancel's answer repeats the packet that was sent. The client then closes only the second
    // channel, and the cancelled request still gets its ordinary reply on the first, so the cancel
    // and the receive both succeed.
    Peer::write(fd2, giopReply(4, keyed({{0x05, 0x05, 0x01}, be32(3)})));
    if (!Peer::eof(fd2)) note("second channel not closed");
    Peer::write(fd, giopReply(3, keyed({{0xF7}, reply})));
    // The FINISH has id 5 because the cancel used 4.
    peerClosing(fd, 5);
  });
  newSession(peer.address());
  CancelRun r = cancelWhileReceiving(INT_MAX);
  EXPECT_EQ(r.cancelRc, 0);
  EXPECT_EQ(r.recvRc, 0) << dump(s);
  if (r.got != nullptr) {
    EXPECT_EQ(valid(r.got), reply);
    BUFMGR_Buf_Free(r.got, s);
  }
  ASSERT_EQ(SESMGR_Session_Disconnect(sess, s, cs), 0) << dump(s);
  joinPeer();
  EXPECT_EQ(sess->secondChannel->open, 0);
}

TEST_F(MgrTest, CancelRefusals) {
  runPeer([&]() {
    int fd = peer.accept();
    if (fd < 0) return;
    peerOpening(fd, {}, {});
    int fd2 = peer.accept();
    if (fd2 < 0) return;
    // The client opens its second connection before it finds that nothing is pending, and has to
    // close it again without sending anything.
    if (!Peer::eof(fd2)) note("second channel not closed");
    // Id 3 shows that the refused cancels used up no request number.
    peerClosing(fd, 3);
  });
  newSession(peer.address());
  BUFMGR_Buf *b = nullptr;
  ASSERT_EQ(SESMGR_Session_Connect(sess, &b, 10, s, cs), 0) << dump(s);
  EXPECT_EQ(SESMGR_Session_Cancel(sess, 5, s, cs), 1);
  EXPECT_EQ(code(), 209);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_NO_PENDING));
  EXPECT_EQ(sess->secondChannel->open, 0);
  // A refused cancel leaves the session connected; the disconnect below still works.
  EXPECT_EQ(sess->state, SESSION_STATE_DATA_TRANSFER);
  clear();
  EXPECT_EQ(SESMGR_Session_Cancel(sess, -1, s, cs), 1);
  EXPECT_EQ(code(), 208);
  clear();
  // Without a code stack the call fails and records nothing on the detail stack either.
  EXPECT_EQ(SESMGR_Session_Cancel(sess, 5, s, nullptr), 1);
  EXPECT_EQ(s->count, 0);
  ASSERT_EQ(SESMGR_Session_Disconnect(sess, s, cs), 0) << dump(s);
  joinPeer();
}

TEST_F(MgrTest, ConnectArgumentFailures) {
  newSession("");
  clear();
  int32_t zero = 0;
  // Turning attribute 2 off is what makes the cancel fail with 206, before the question of a
  // pending request arises.
  ASSERT_EQ(SESMGR_Session_Attribute_Set(sess, 2, &zero, 4, s), 0);
  EXPECT_EQ(SESMGR_Session_Cancel(sess, 5, s, cs), 1);
  EXPECT_EQ(code(), 206);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_CANCEL_NEEDS_INTERRUPT));
  struct Case {
    size_t data;
    int32_t timeout;
    int32_t id, code;
  } cases[] = {{513, 10, 87, 208}, {0, -1, 3, 208}, {0, 10, 83, 468}};
  // The address is missing in each case, but the first two report the connect data of 513 bytes
  // and the negative time-out. These arguments are therefore checked before the address.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    clear();
    BUFMGR_Buf *b = buffer(fill(c.data));
    EXPECT_EQ(SESMGR_Session_Connect(sess, &b, c.timeout, s, cs), 1);
    // A failed connect also takes the buffer away. That it was freed and not just dropped shows in
    // TearDown's count of outstanding buffers.
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(code(), c.code);
    EXPECT_TRUE(has(s, MOD_SESMGR, c.id)) << dump(s);
    EXPECT_EQ(m->loadList->count, 0);
  }
  clear();
  BUFMGR_Buf *b = nullptr;
  // No request was sent, so there is nothing to receive; the call has to fail at once and not
  // wait.
  EXPECT_EQ(SESMGR_Session_Recv(sess, &b, s, cs), 1);
  EXPECT_EQ(code(), 208);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_NO_PENDING));
  clear();
  EXPECT_EQ(SESMGR_Session_Connect(sess, &b, 10, nullptr, cs), 1);
  EXPECT_EQ(cs->count, 0);
}

// A connect time-out of 0 passes the manager's check and fails in the data
// transfer with (3, 22), which no row holds.
TEST_F(MgrTest, ConnectTimeOutZero) {
  newSession(peer.address());
  BUFMGR_Buf *b = nullptr;
  EXPECT_EQ(SESMGR_Session_Connect(sess, &b, 0, s, cs), 1);
  // SESMGR_AbortToDiag fails for the pair but still supplies 208, and that is the code which
  // reaches the caller.
  EXPECT_EQ(code(), 208);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_NO_CODE_FOR_ABORT, "SESMGR_AbortToDiag"));
  EXPECT_EQ(m->loadList->count, 0);
  EXPECT_EQ(sess->state, SESSION_STATE_ABORTED);
}

TEST_F(MgrTest, RefusedConnect) {
  struct Case {
    int32_t reason, code;
  } cases[] = {{40, 400}, {50, 449}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    runPeer([&]() {
      int fd = peer.accept();
      if (fd < 0) return;
      expect(fd, connectPacket(fd, {}), "CONNECT");
      // The refusal has no key, hence the leading 0x00, and ends with the reason. Reason 40
      // becomes code 400, as the abort table gives for source 6.
      Peer::write(fd, giopReply(1, {0x00, 0x0C, 0x06, 0x02, 0x00, (uint8_t)c.reason}));
      Peer::eof(fd);
    });
    newSession(peer.address());
    BUFMGR_Buf *b = nullptr;
    EXPECT_EQ(SESMGR_Session_Connect(sess, &b, 10, s, cs), 1);
    EXPECT_EQ(code(), c.code) << dump(s);
    joinPeer();
    EXPECT_EQ(m->loadList->count, 0);
    EXPECT_EQ(SESMGR_Session_Destroy(sess, s), 0) << dump(s);
    // Cleared so that TearDown does not destroy the session again; newSession makes another for
    // the next reason.
    sess = nullptr;
    clear();
  }
}

// Faults of the peer during an exchange: the session is torn down, the
// transport released and the request buffer freed.
TEST_F(MgrTest, PeerFaultsTearTheSessionDown) {
  struct Case {
    const char *name;
    Bytes afterData;  // sent in answer to the DATA
    bool beforeSend;  // sent before the DATA: the send's check finds it
    int32_t code;
  } cases[] = {
      {"close connection", {0x47, 0x49, 0x4F, 0x50, 1, 1, 0, 5, 0, 0, 0, 0}, true, 251},
      {"message error", {0x47, 0x49, 0x4F, 0x50, 1, 1, 0, 6, 0, 0, 0, 0}, false, 255},
      {"bad magic", {0x58, 0x49, 0x4F, 0x50, 1, 1, 0, 1, 0, 0, 0, 0}, false, 315},
      {"close in mid-packet", giopHeader(0, 1, 60), false, 300},
      {"user exception", cat({giopHeader(0, 1, 16), be32(0), be32(3), be32(1), be32(0)}), false,
       253},
      {"another session key",
       giopReply(3, cat({{8}, {0, 0, 0, 1, 0, 0, 0x30, 0x3A}, {0xF7}, fill(4)})), false, 208},
  };
  // Each fault gets a new session and script. For the unfinished packet the header announces 60
  // bytes and none follow; the foreign key differs from kKey only in its last byte, 3A for 39.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> ready{false};
    runPeer([&]() {
      int fd = peer.accept();
      if (fd < 0) return;
      peerOpening(fd, {}, {});
      if (c.beforeSend) {
        Peer::write(fd, c.afterData);
        // Raised after the write, so the client cannot begin its send before the fault is on its
        // way.
        ready = true;
      } else {
        ready = true;
        Peer::packet(fd);
        Peer::write(fd, c.afterData);
      }
      // Closes only the sending side: the client sees the end of the stream after the last byte,
      // while the peer can still read and wait for the client to close.
      shutdown(fd, SHUT_WR);
      Peer::eof(fd, 3000);
    });
    newSession(peer.address());
    BUFMGR_Buf *b = nullptr;
    ASSERT_EQ(SESMGR_Session_Connect(sess, &b, 10, s, cs), 0) << dump(s);
    for (int i = 0; i < 1000 && !ready; i++) usleep(10000);
    // The flag only says that the peer has written; this pause lets the bytes reach the client's
    // socket, where the send has to find them.
    if (c.beforeSend) usleep(100000);
    int32_t rc = SESMGR_Session_Send(sess, buffer(fill(8)), nullptr, s, cs);
    if (c.beforeSend) {
      EXPECT_EQ(rc, 1);
      EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_SERVER_ABORT)) << dump(s);
    } else {
      // Here the fault comes after the request, so the send succeeds and it is the receive that
      // has to report it.
      ASSERT_EQ(rc, 0) << dump(s);
      BUFMGR_Buf *got = nullptr;
      EXPECT_EQ(SESMGR_Session_Recv(sess, &got, s, cs), 1);
      EXPECT_EQ(got, nullptr);
    }
    EXPECT_EQ(code(), c.code) << dump(s);
    EXPECT_EQ(sess->state, SESSION_STATE_ABORTED);
    EXPECT_EQ(m->loadList->count, 0);
    // The session's own buffer is the only one left, which shows that the request buffer was
    // freed.
    EXPECT_EQ(bm->outstanding, 1);  // the user buffer
    // A further send fails at once and frees its buffer.
    clear();
    EXPECT_EQ(SESMGR_Session_Send(sess, buffer(fill(8)), nullptr, s, cs), 1);
    EXPECT_EQ(bm->outstanding, 1);
    // The script waits for the client to close. The abort has already done that, so the join comes
    // before the destroy.
    joinPeer();
    EXPECT_EQ(SESMGR_Session_Destroy(sess, s), 0) << dump(s);
    sess = nullptr;
    clear();
  }
}

// A silent server: the connect's exchange times out.
TEST_F(MgrTest, SilentServerTimesOut) {
  runPeer([&]() {
    int fd = peer.accept();
    if (fd < 0) return;
    // Reads the CONNECT and then keeps the connection open without answering, so the client's own
    // time-out ends the wait and not a closed connection.
    Peer::packet(fd);
    Peer::eof(fd, 5000);
  });
  newSession(peer.address());
  BUFMGR_Buf *b = nullptr;
  EXPECT_EQ(SESMGR_Session_Connect(sess, &b, 1, s, cs), 1);
  EXPECT_EQ(code(), 200);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_DEADLINE));
  EXPECT_EQ(m->loadList->count, 0);
  joinPeer();
}

// A receive with a deadline: a reply that comes in time is handed back; a
// server that stays silent, or stops in mid-reply, past the deadline gets its
// request abandoned: code 200, the session torn down, the buffer freed.
TEST_F(MgrTest, TimedReceive) {
  const Bytes reply = fill(20, 8);
  struct Case {
    const char *name;
    Bytes answer;  // written after the DATA; none: silence
    bool whole;    // the answer is the complete reply
  } cases[] = {
      {"reply in time", giopReply(3, keyed({{0xF7}, reply})), true},
      {"silence", {}, false},
      {"stops in mid-reply", giopHeader(0, 1, 60), false},
  };
  // The last case sends a header that announces 60 bytes and nothing after it, so the deadline
  // must also hold once part of a reply has been read.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    runPeer([&]() {
      int fd = peer.accept();
      if (fd < 0) return;
      peerOpening(fd, {}, {});
      expect(fd, giopRequest(3, keyed({{0xF7}, fill(8)})), "DATA");
      if (!c.answer.empty()) Peer::write(fd, c.answer);
      if (c.whole) {
        peerClosing(fd, 4);
      } else if (!Peer::eof(fd)) {
        note("the abandoned session's connection stays open");
      }
    });
    newSession(peer.address());
    BUFMGR_Buf *b = nullptr;
    ASSERT_EQ(SESMGR_Session_Connect(sess, &b, 10, s, cs), 0) << dump(s);
    ASSERT_EQ(SESMGR_Session_Send(sess, buffer(fill(8)), nullptr, s, cs), 0) << dump(s);
    BUFMGR_Buf *got = nullptr;
    if (c.whole) {
      ASSERT_EQ(SESMGR_Session_RecvTimed(sess, &got, 10, s, cs), 0) << dump(s);
      EXPECT_EQ(valid(got), reply);
      BUFMGR_Buf_Free(got, s);
      ASSERT_EQ(SESMGR_Session_Disconnect(sess, s, cs), 0) << dump(s);
    } else {
      EXPECT_EQ(SESMGR_Session_RecvTimed(sess, &got, 1, s, cs), 1);
      EXPECT_EQ(got, nullptr);
      EXPECT_EQ(code(), 200) << dump(s);
      EXPECT_EQ(sess->state, SESSION_STATE_ABORTED);
      EXPECT_EQ(bm->outstanding, 1);  // the user buffer
      // Nothing more goes out on the abandoned session.
      clear();
      // The buffer of this refused send is freed as well, which TearDown's count of outstanding
      // buffers confirms.
      EXPECT_EQ(SESMGR_Session_Send(sess, buffer(fill(8)), nullptr, s, cs), 1);
    }
    joinPeer();
    EXPECT_EQ(m->loadList->count, 0);
    EXPECT_EQ(SESMGR_Session_Destroy(sess, s), 0) << dump(s);
    sess = nullptr;
    clear();
  }
}

// A negative deadline is refused before any wait; the pending buffer goes.
TEST_F(MgrTest, TimedReceiveRefusesANegativeTimeOut) {
  runPeer([&]() {
    int fd = peer.accept();
    if (fd < 0) return;
    peerOpening(fd, {}, {});
    Peer::packet(fd);
    Peer::eof(fd);
  });
  newSession(peer.address());
  BUFMGR_Buf *b = nullptr;
  ASSERT_EQ(SESMGR_Session_Connect(sess, &b, 10, s, cs), 0) << dump(s);
  ASSERT_EQ(SESMGR_Session_Send(sess, buffer(fill(8)), nullptr, s, cs), 0) << dump(s);
  BUFMGR_Buf *got = nullptr;
  // The refusal costs the caller its request: the pending buffer is freed and got stays null, so
  // the same receive cannot be repeated with a better time-out.
  EXPECT_EQ(SESMGR_Session_RecvTimed(sess, &got, -1, s, cs), 1);
  EXPECT_EQ(got, nullptr);
  EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_NEGATIVE_TIMEOUT)) << dump(s);
  EXPECT_EQ(code(), 208);
  EXPECT_EQ(bm->outstanding, 1);  // the user buffer
  // Destroyed before the join, because the script is waiting for the connection to close and the
  // destroy is what closes it.
  EXPECT_EQ(SESMGR_Session_Destroy(sess, s), 0) << dump(s);
  sess = nullptr;
  joinPeer();
}

// A session destroyed while connected releases its connection and transport.
TEST_F(MgrTest, DestroyConnectedSessionReleasesEverything) {
  runPeer([&]() {
    int fd = peer.accept();
    if (fd < 0) return;
    peerOpening(fd, {}, {});
    Peer::eof(fd);
  });
  newSession(peer.address());
  BUFMGR_Buf *b = nullptr;
  ASSERT_EQ(SESMGR_Session_Connect(sess, &b, 10, s, cs), 0) << dump(s);
  // The request is left unanswered on purpose, so the destroy also has to free a pending buffer,
  // which TearDown then checks.
  ASSERT_EQ(SESMGR_Session_Send(sess, buffer(fill(8)), nullptr, s, cs), 0) << dump(s);
  EXPECT_EQ(SESMGR_Session_Destroy(sess, s), 0) << dump(s);
  sess = nullptr;
  joinPeer();
  EXPECT_EQ(m->loadList->count, 0);
}

}  // namespace

namespace {

// The cancel's answer never comes: the cancel fails with 200, shuts the first
// channel down, and the receiving thread's own failure releases the session's
// connection and transport.
TEST_F(MgrTest, CancelWithoutAnswerTearsSessionDown) {
  runPeer([&]() {
    int fd = -1, fd2 = -1;
    if (!peerUpToCancel(&fd, &fd2)) return;
    // The two ends are awaited in the order the client makes them: first the cancel gives up its
    // own connection, then the first channel goes down and wakes the waiting receive.
    if (!Peer::eof(fd2)) note("second channel not closed");
    if (!Peer::eof(fd)) note("first channel not shut down");
  });
  newSession(peer.address());
  CancelRun r = cancelWhileReceiving(1);
  EXPECT_EQ(r.cancelRc, 1);
  EXPECT_EQ(r.cancelCode, 200);
  EXPECT_EQ(r.recvRc, 1);
  EXPECT_EQ(r.got, nullptr);
  // cs was used only by the receiving thread, so this single code is the receive's own; the
  // cancel's 200 was kept on the other stack.
  EXPECT_EQ(cs->count, 1);
  EXPECT_EQ(sess->state, SESSION_STATE_ABORTED);
  EXPECT_EQ(sess->secondChannel->open, 0);
  EXPECT_EQ(m->loadList->count, 0);
  joinPeer();
}

// A reply that arrives before a send is given to the protocol machine and
// dropped; the send goes on.
TEST_F(MgrTest, UnsolicitedReplyBeforeSendIsDropped) {
  Bytes reply = fill(10, 9);
  std::atomic<bool> probeSent{false};
  runPeer([&]() {
    int fd = peer.accept();
    if (fd < 0) return;
    peerOpening(fd, {}, {});
    Peer::write(fd, giopReply(2, keyed({{0x21}})));
    // The answer to the check is already written when the client is told to go on. The pause after
    // the wait lets it arrive, so it is the send and not the receive that meets it.
    probeSent = true;
    // Dropping the early packet uses up no request number, so the DATA still has id 3.
    expect(fd, giopRequest(3, keyed({{0xF7}, fill(4)})), "DATA");
    Peer::write(fd, giopReply(3, keyed({{0xF7}, reply})));
    peerClosing(fd, 4);
  });
  newSession(peer.address());
  BUFMGR_Buf *b = nullptr;
  ASSERT_EQ(SESMGR_Session_Connect(sess, &b, 10, s, cs), 0) << dump(s);
  for (int i = 0; i < 1000 && !probeSent; i++) usleep(10000);
  usleep(50000);
  exchangeAndClose(fill(4), reply);
}

// Memory shortage while making a session leaves nothing behind.
TEST_F(MgrTest, SessionCreateUnderMemoryShortage) {
  for (int32_t pass = 0; pass < 12; pass++) {
    SCOPED_TRACE(pass);
    clear();
    SESSION *x = nullptr;
    // Each pass lets the creation get one step further before memory runs out; in the passes where
    // the failure comes too late, it succeeds and the session is destroyed again.
    MMFLAT_Test_FailNext(1, pass);
    int32_t rc = SESMGR_Session_Create(m, &x, s);
    MMFLAT_Test_FailNext(0, 0);
    if (rc == 0) {
      EXPECT_EQ(SESMGR_Session_Destroy(x, s), 0) << dump(s);
    } else {
      EXPECT_TRUE(has(s, MOD_SESMGR, SESMGR_ERR_SESSION_CREATE)) << dump(s);
    }
    EXPECT_EQ(bm->outstanding, 0);
    // The manager must not keep a record of a session that was never finished or has been
    // destroyed.
    EXPECT_EQ(m->recs, nullptr);
  }
}

}  // namespace

namespace {

// Sessions on several threads at once, each with a peer of its own, share
// one transport manager; the last disconnect releases it.
TEST_F(MgrTest, SessionsOnSeveralThreadsShareTheTransport) {
  const int kThreads = 4;
  // Sized before the threads start, so each can keep a reference to its own string and write to it
  // without a lock.
  std::vector<std::string> failures(kThreads);
  std::atomic<int> connected{0};
  std::atomic<int> maxUses{0};
  auto run = [&](int t) {
    // With one shared peer, a script could accept another thread's connection and compare it with
    // the wrong request.
    Peer own;
    std::string &fail = failures[t];
    Bytes request = fill(64, (uint8_t)t), reply = fill(80, (uint8_t)(t + 1));
    std::thread server([&]() {
      int fd = own.accept();
      if (fd < 0) return;
      Bytes c = Peer::packet(fd);
      if (c.size() < 12) return;
      // Like acceptPacket, but with an empty server selector, 08 00, and no accept data. The four
      // sessions get the same key, so the client must keep them apart by their connections.
      Bytes session = cat({{8},
                           kKey,
                           {0x0E, 0x05, 0x01, 0x01, 0x02, 0x01, 0x0E, 0x04, 0x08},
                           be32(32768),
                           be32(32768),
                           {0x03, 0x02, 0x00, 0x35, 0x07, 0x00, 0x08, 0x00, 0x09, 0x00, 0x00}});
      Peer::write(fd, giopReply(1, session));
      if (Peer::packet(fd) != giopRequest(2, keyed({{0x21}}))) fail += "dead check; ";
      if (Peer::packet(fd) != giopRequest(3, keyed({{0xF7}, request}))) fail += "DATA; ";
      Peer::write(fd, giopReply(3, keyed({{0xF7}, reply})));
      if (Peer::packet(fd) != giopRequest(4, keyed({{0x09}}))) fail += "FINISH; ";
      Peer::write(fd, giopReply(4, keyed({{0x0A}})));
      if (!Peer::eof(fd)) fail += "no end of stream; ";
    });
    // Error stacks are not shared between the threads; each has its own pair in place of s and cs.
    ERRLIB_ErrorStack *d = nullptr, *c = nullptr;
    ERRLIB_ErrorStack_Create(&d);
    ERRLIB_ErrorStack_Create(&c);
    SESSION *x = nullptr;
    std::string addr = own.address();
    int32_t two = 2;
    BUFMGR_Buf *b = nullptr, *got = nullptr;
    if (SESMGR_Session_Create(m, &x, d) != 0 ||
        SESMGR_Session_Attribute_Set(x, 1, &two, 4, d) != 0 ||
        SESMGR_Session_Attribute_Set(x, 3, addr.c_str(), (int32_t)addr.size(), d) != 0 ||
        SESMGR_Session_Connect(x, &b, 10, d, c) != 0) {
      fail += "connect " + dump(d);
    } else {
      connected++;
      // Waits up to two seconds until the four sessions are connected. Without this an early
      // thread could disconnect before the last one connects, and the four uses would never exist
      // together.
      for (int i = 0; i < 200 && connected < kThreads; i++) usleep(10000);
      // Other threads may be loading or unloading at this moment, so the entry is read under the
      // list's own lock. Anything but exactly one entry counts as -1.
      CS_Enter(&m->loadList->lock, d);
      int uses = m->loadList->count == 1
                     ? ((SESMGR_TrMgrEntry *)m->loadList->entries->slots[0].value)->uses
                     : -1;
      CS_Leave(&m->loadList->lock, d);
      if (uses > maxUses) maxUses = uses;
      // Built by hand, because buffer() reports to s, which the threads must not share.
      BUFMGR_Buf *req = nullptr;
      BUFMGR_Buf_Alloc(bm, &req, (int32_t)(SESSION_HEADER_ROOM + request.size()), d);
      req->headerOffset = SESSION_HEADER_ROOM;
      req->length = (int32_t)request.size();
      memcpy(req->data + SESSION_HEADER_ROOM, request.data(), request.size());
      if (SESMGR_Session_Send(x, req, nullptr, d, c) != 0 ||
          SESMGR_Session_Recv(x, &got, d, c) != 0 || valid(got) != reply)
        fail += "exchange " + dump(d);
      if (got != nullptr) BUFMGR_Buf_Free(got, d);
      if (SESMGR_Session_Disconnect(x, d, c) != 0) fail += "disconnect " + dump(d);
    }
    // A session may exist even if its attributes or its connect failed, so it is destroyed
    // whenever it was created.
    if (x != nullptr && SESMGR_Session_Destroy(x, d) != 0) fail += "destroy " + dump(d);
    // The script uses own, fail, request and reply by reference, so it must end before they go out
    // of scope.
    server.join();
    ERRLIB_ErrorStack_Destroy(d);
    ERRLIB_ErrorStack_Destroy(c);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) threads.emplace_back(run, t);
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(failures[t], "") << t;
  // Reaching four means that one entry served the four sessions at the same time and was not
  // loaded anew for each.
  EXPECT_EQ(maxUses, kThreads);
  EXPECT_EQ(m->loadList->count, 0);
}

}  // namespace

namespace {

// A session connects once: a second connect is refused and tears the session
// down, releasing its connection and transport.
TEST_F(MgrTest, SecondConnectIsRefused) {
  runPeer([&]() {
    int fd = peer.accept();
    if (fd < 0) return;
    peerOpening(fd, {}, {});
    // The script sends nothing more and expects no DISCONNECT exchange: the second connect simply
    // closes the existing connection.
    if (!Peer::eof(fd)) note("connection not closed");
  });
  newSession(peer.address());
  BUFMGR_Buf *b = nullptr;
  ASSERT_EQ(SESMGR_Session_Connect(sess, &b, 10, s, cs), 0) << dump(s);
  BUFMGR_Buf *again = nullptr;
  EXPECT_EQ(SESMGR_Session_Connect(sess, &again, 10, s, cs), 1);
  // The refusal is not harmless to the first connection: the session ends up aborted and has to be
  // replaced by a new one.
  EXPECT_EQ(code(), 204);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(sess->state, SESSION_STATE_ABORTED);
  EXPECT_EQ(m->loadList->count, 0);
  joinPeer();
}

}  // namespace
