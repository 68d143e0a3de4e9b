// Tests of the session data transfer against a scripted loopback peer whose
// packets are literal bytes.
#include "session/sesxfer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

#include "messages/oxtwl20i_ids.h"
#include "runtime/cntxtlib.h"
#include "runtime/mmflat.h"
#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"
#include "session/session.h"
#include "session/tests/peer.h"

using namespace peertest;

namespace {

// The eight-byte session key these tests expect. On the wire a length byte of 8 goes in front of
// it and one SPDU byte follows, so the session header takes 1 + 8 + 1 = 10 bytes.
const Bytes kKey = {0, 0, 0, 3, 0, 0, 0x30, 0x39};

struct Rec {
  int32_t origin, id;
  std::string in;
};

// Fixture that builds the context, buffer, transport and packet layers in SetUp and takes them
// down in reverse. A test starts the peer with connect(), then works on ep from the main thread
// while the script runs in peerThread. The out values of a receive land in members, so a test
// reads them after recv() and must clear or free them itself when it receives more than once.
class XferTest : public tarnw_test::StackTest {
 protected:
  void SetUp() override {
    tarnw_test::StackTest::SetUp();
    ASSERT_EQ(CNTXT_Init(&root, 0, s), 0);
    ASSERT_EQ(BUFMGR_Create(root, &bm, s), 0);
    ASSERT_EQ(BUFMGR_Start(bm, s), 0);
    ASSERT_EQ(TRMGR_Create(root, TRMGR_PROTOCOL_TCP, &tm, s), 0);
    ASSERT_EQ(PKTLIB_Create(&ctx, PKTLIB_ROLE_INITIATOR, s), 0);
    // key borrows the storage of the constant kKey, so it must not be freed or written through;
    // gotKey, by contrast, is freed in TearDown.
    key.bytes = const_cast<uint8_t *>(kKey.data());
    key.length = (int32_t)kKey.size();
  }
  void TearDown() override {
    // Disarms a pending allocation failure first, so that a test which stopped early cannot make
    // the cleanup itself fail.
    MMFLAT_Test_FailNext(0, 0);
    // The join comes before the endpoint is closed, which is why tests whose script waits for the
    // end of the connection close ep themselves. Destroying a std::thread that is still joinable
    // would end the process.
    if (peerThread.joinable()) peerThread.join();
    if (ep != nullptr) {
      // States from CONNECTING to RELEASED count as open and need a close before the destroy. An
      // endpoint that a failed read has already closed is just destroyed.
      if (ep->state >= TREP_STATE_CONNECTING && ep->state <= TREP_STATE_RELEASED)
        TrEndPoint_Close(ep, s);
      TrEndPoint_Destroy(ep, s);
    }
    for (BUFMGR_Buf *b : bufs) BUFMGR_Buf_Free(b, s);
    MMFLAT_Free(got.data, MM_AT(s));
    MMFLAT_Free(gotKey.bytes, MM_AT(s));
    PKTLIB_Destroy(ctx, s);
    // Checked once the test's own buffers are back and before the manager goes away, so a buffer
    // that a send or receive kept for itself shows up here as a count above 0.
    EXPECT_EQ(bm->outstanding, 0);
    TRMGR_Destroy(tm, s);
    BUFMGR_Stop(bm, s);
    BUFMGR_Destroy(bm, s);
    CNTXT_Exit(root, 1, s);
    tarnw_test::StackTest::TearDown();
  }

  // A buffer of `size` bytes with `room` in front of `data`.
  BUFMGR_Buf *buffer(int32_t size, int32_t room, const Bytes &data = {}) {
    // The fixture keeps the buffer in bufs and frees it in TearDown, so callers must not free it.
    // Nothing checks the fit: room plus the data must not exceed size, as in 211 + 1000 = 1211 of
    // 1300.
    BUFMGR_Buf *b = nullptr;
    EXPECT_EQ(BUFMGR_Buf_Alloc(bm, &b, size, s), 0);
    b->headerOffset = room;
    b->length = (int32_t)data.size();
    if (!data.empty()) memcpy(b->data + room, data.data(), data.size());
    bufs.push_back(b);
    return b;
  }
  static Bytes valid(const BUFMGR_Buf *b) {
    return Bytes(b->data + b->headerOffset, b->data + b->headerOffset + b->length);
  }

  // Starts the peer's script and connects to it.
  template <class F>
  void connect(F script) {
    // The script is copied into the thread, but whatever it captures by reference must outlive the
    // thread and be read after the join. An earlier peerThread must be joined before the next
    // connect(), because assigning to a joinable std::thread terminates the program.
    peerThread = std::thread([this, script]() {
      int fd = peer.accept();
      if (fd >= 0) script(fd);
    });
    int32_t src = 0, rsn = 0;
    ASSERT_EQ(
        SESSION_TrEndPoint_Connect(tm, peer.address().c_str(), 10, nullptr, &ep, &src, &rsn, s), 0);
  }

  // Matches origin and id, plus the function name when one is given; an empty name accepts any
  // function. It looks through records and not the reserved memory record.
  bool hasRecord(int32_t origin, int32_t id, const std::string &in = "") {
    for (int32_t i = 0; i < s->count; i++)
      if (s->records[i]->origin == origin && s->records[i]->id == id &&
          (in.empty() || in == s->records[i]->inFunction))
        return true;
    return false;
  }

  // Receives into b with the fixture's packet context and stores key, parameter, surplus and abort
  // values in members. Since ctx is a member, a test that needs another role has to swap it before
  // the call.
  int32_t recv(BUFMGR_Buf *b, int32_t timeout = SESSION_NO_TIMEOUT, int32_t reassembly = 4096) {
    return SESSION_TrEndPoint_Recv(ep, b, ctx, &gotKey, &got, &conv, reassembly, timeout, nullptr,
                                   &surplus, &src, &rsn, s);
  }

  CNTXT_Handle *root = nullptr;
  BUFMGR_Handle *bm = nullptr;
  TRMGR_Handle *tm = nullptr;
  PktCntxt *ctx = nullptr;
  TrEndPoint_Handle *ep = nullptr;
  SPDU_SessionKey key{};
  // gotKey and got receive memory that the fixture frees in TearDown; both start out null so the
  // cleanup also works for tests that receive nothing.
  SPDU_SessionKey gotKey{nullptr, 0};
  SPDU_Param got{0, nullptr};
  SESSION_ConvInfo conv{0, 1, 1};
  // surplus starts at -1, so a test that expects 0 proves that the receive wrote it.
  int32_t surplus = -1, src = 0, rsn = 0;
  std::vector<BUFMGR_Buf *> bufs;
  Peer peer;
  std::thread peerThread;
};

TEST_F(XferTest, RoomOfFramingAndSessionHeader) {
  int32_t n = 0;
  EXPECT_EQ(SESSION_Spdu_Proto_GetLen(64, 32, &n, s), 0);
  EXPECT_EQ(n, 142);
  EXPECT_EQ(SESSION_Spdu_GetLen(&n, s), 0);
  EXPECT_EQ(n, 211);
  // The cancel record is a type byte 2 followed by the value with its high byte first: 0x01020304
  // gives 1, 2, 3, 4.
  uint8_t e[5] = {0};
  SESSION_Cancel_Error(e, 0x01020304);
  EXPECT_EQ(Bytes(e, e + 5), (Bytes{2, 1, 2, 3, 4}));
}

// One GIOP Request of 1,000 bytes fits a packet of 57 + 10 + 1,000 bytes.
TEST_F(XferTest, WholeMessageGoesAsOnePacket) {
  Bytes data = fill(1000);
  Bytes seen;
  connect([&](int fd) { seen = Peer::packet(fd); });
  // The room of 211 bytes is the length SESSION_Spdu_GetLen reports, which leaves space for the
  // headers in front of the data.
  BUFMGR_Buf *b = buffer(1300, 211, data);
  SPDU_Param p{SPDU_DATA, nullptr};
  ctx->requestId = 3;
  ASSERT_EQ(SESSION_TrEndPoint_Send(ep, b, ctx, &key, &p, 1067, nullptr, &src, &rsn, s), 0);
  peerThread.join();
  // The lengths can be checked by hand: 0x041F is 1055, the 1067 bytes of the packet less the
  // 12-byte GIOP header. 0x03F2 is 1010, the 10 bytes of session header plus 1,000 of data. A
  // message that goes whole carries SPDU byte 0xF7.
  Bytes want = cat({{0x47, 0x49, 0x4F, 0x50, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x1F},
                    {0, 0, 0, 0, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0x0A},
                    text("IIOP:twx::"),
                    {0, 0, 0, 0, 0, 4, 'T', 'S', 'P', 0, 0, 0, 0, 0, 0, 0, 0x03, 0xF2, 0},
                    {8},
                    kKey,
                    {0xF7},
                    data});
  EXPECT_EQ(hex(seen), hex(want));
}

// With one byte less it goes as two fragments of 999 and 1 bytes; with three
// fragments the flags are 2, 2, 0 and the types Request, Fragment, Fragment.
TEST_F(XferTest, LongMessageGoesAsFragments) {
  struct Case {
    int32_t max;
    size_t length;
    std::vector<size_t> pieces;
  } cases[] = {{1066, 1000, {999, 1}}, {167, 250, {100, 100, 50}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.max);
    Bytes data = fill(c.length, 5);
    std::vector<Bytes> seen;
    size_t count = c.pieces.size();
    connect([&seen, count](int fd) {
      for (size_t i = 0; i < count; i++) seen.push_back(Peer::packet(fd));
    });
    BUFMGR_Buf *b = buffer(1300, 211, data);
    SPDU_Param p{SPDU_DATA, nullptr};
    ctx->requestId = 7;
    // The packet context is shared by both cases, so each one starts with the fragment state
    // reset.
    ctx->fragmentState = 0;
    ASSERT_EQ(SESSION_TrEndPoint_Send(ep, b, ctx, &key, &p, c.max, nullptr, &src, &rsn, s), 0);
    peerThread.join();
    ASSERT_EQ(seen.size(), count);
    size_t at = 0;
    for (size_t i = 0; i < count; i++) {
      SCOPED_TRACE(i);
      bool last = i + 1 == count;
      uint8_t flags = last ? 0 : 2, type = i == 0 ? 0 : 7;
      // The SPDU byte marks the place in the sequence: 0xF4 first, 0xF0 in the middle, 0xF2 last.
      // Each fragment repeats the key, so every packet has the full 10-byte session header.
      uint8_t spdu = i == 0 ? 0xF4 : (last ? 0xF2 : 0xF0);
      Bytes piece(data.begin() + at, data.begin() + at + c.pieces[i]);
      at += c.pieces[i];
      Bytes session = cat({{8}, kKey, {spdu}, piece});
      EXPECT_EQ(hex(seen[i]), hex(giopRequest(7, session, flags, type)));
    }
    TrEndPoint_Close(ep, s);
    TrEndPoint_Destroy(ep, s);
    ep = nullptr;
  }
}

// A packet size that leaves no byte for user data cannot be planned.
TEST_F(XferTest, PacketSizeWithoutRoomForDataFails) {
  connect([](int fd) { Peer::eof(fd); });
  BUFMGR_Buf *b = buffer(600, 211, fill(10));
  SPDU_Param p{SPDU_DATA, nullptr};
  // 67 is exactly the 57 + 10 bytes of headers, which leaves 0 for data. The send fails with
  // reason 43 instead of looping over empty fragments.
  EXPECT_EQ(SESSION_TrEndPoint_Send(ep, b, ctx, &key, &p, 67, nullptr, &src, &rsn, s), 1);
  EXPECT_EQ(src, 2);
  EXPECT_EQ(rsn, 43);
  EXPECT_TRUE(hasRecord(MOD_SESPROTO, SESXFER_ERR_PLAN, "SESSION_TrEndPoint_Send"));
  TrEndPoint_Close(ep, s);
}

TEST_F(XferTest, ReceivesWholeReplyAndSurplusStaysInBuffer) {
  Bytes data = fill(300, 9);
  Bytes reply = giopReply(3, cat({{8}, kKey, {0xF7}, data}));
  connect([=](int fd) { Peer::write(fd, reply); });
  // The 300 data bytes alone exceed the 256-byte buffer, so the receive has to enlarge it. The
  // data is then read through b again, never through a pointer taken earlier.
  BUFMGR_Buf *b = buffer(256, 0);
  ASSERT_EQ(recv(b), 0) << s->count;
  EXPECT_EQ(valid(b), data);
  EXPECT_EQ(got.type, SPDU_DATA);
  EXPECT_EQ(Bytes(gotKey.bytes, gotKey.bytes + gotKey.length), kKey);
  EXPECT_EQ(ctx->requestId, 3u);
  EXPECT_EQ(surplus, 0);
}

TEST_F(XferTest, ReassemblesFragmentedReply) {
  Bytes a = fill(100, 1), m = fill(70, 2), z = fill(33, 3);
  Bytes wire = cat({giopReply(5, cat({{8}, kKey, {0xF4}, a}), 2, 1),
                    giopReply(5, cat({{8}, kKey, {0xF0}, m}), 2, 7),
                    giopReply(5, cat({{8}, kKey, {0xF2}, z}), 0, 7)});
  connect([=](int fd) { Peer::write(fd, wire); });
  // The three pieces add up to 100 + 70 + 33 = 203 bytes, more than both this buffer and the
  // reassembly size of 150 passed below.
  BUFMGR_Buf *b = buffer(160, 0);
  ASSERT_EQ(recv(b, 10, 150), 0);
  EXPECT_EQ(valid(b), cat({a, m, z}));
  EXPECT_EQ(got.type, SPDU_DATA);
  EXPECT_EQ(ctx->fragmentState, 0);
  // The one buffer outstanding is b itself, so buffers used during the reassembly have been given
  // back.
  EXPECT_EQ(bm->outstanding, 1);
}

TEST_F(XferTest, FragmentWithAnotherKeyFails) {
  Bytes other = kKey;
  // One flipped bit in the last byte, 0x39 to 0x38, is enough for the second fragment to be
  // refused.
  other[7] ^= 1;
  Bytes wire = cat({giopReply(5, cat({{8}, kKey, {0xF4}, fill(20)}), 2, 1),
                    giopReply(5, cat({{8}, other, {0xF2}, fill(5)}), 0, 7)});
  connect([=](int fd) { Peer::write(fd, wire); });
  BUFMGR_Buf *b = buffer(256, 0);
  EXPECT_EQ(recv(b), 1);
  EXPECT_EQ(src, 2);
  EXPECT_EQ(rsn, 44);
  // Two records are expected: the cause and the one the outer receive adds for the failed
  // fragment. On this failure no key is handed to the caller.
  EXPECT_TRUE(hasRecord(MOD_SESPROTO, SESXFER_ERR_FRAGKEY));
  EXPECT_TRUE(hasRecord(MOD_SESPROTO, SESXFER_ERR_FRAGRECV, "SESSION_TrEndPoint_Recv"));
  EXPECT_EQ(gotKey.bytes, nullptr);
}

TEST_F(XferTest, CloseConnectionBecomesUserAbort) {
  // A GIOP 1.1 header of type 5, CloseConnection, with a body length of 0. The receive succeeds
  // and reports the close as a user abort with reason 4 and an empty key, so callers must look at
  // got.type and not just at the return code.
  connect([](int fd) { Peer::write(fd, {0x47, 0x49, 0x4F, 0x50, 1, 1, 0, 5, 0, 0, 0, 0}); });
  BUFMGR_Buf *b = buffer(256, 0);
  ASSERT_EQ(recv(b), 0);
  EXPECT_EQ(got.type, SPDU_UABORT);
  int32_t r = 0;
  SPDU_Param_UAbort_Get(&got, &r);
  EXPECT_EQ(r, 4);
  EXPECT_EQ(gotKey.length, 0);
  EXPECT_EQ(surplus, 0);
}

// Faults of the peer and the abort values they leave.
TEST_F(XferTest, PeerFaultsGiveAbortValues) {
  // The body adds up to the announced 35 bytes: three words, a string length of 8, seven
  // characters and a NUL, two more words and 3 bytes of filler. Reply status 2 means a system
  // exception.
  Bytes sysexc = cat({giopHeader(0, 1, 35),
                      be32(0),
                      be32(3),
                      be32(2),
                      be32(8),
                      text("IDL:Err"),
                      {0},
                      {0x12, 0x34, 0x50, 0x07},
                      be32(1),
                      fill(3)});
  struct Case {
    const char *name;
    Bytes wire;
    int32_t src, rsn;
    bool closed;
    int32_t id;
  } cases[] = {
      {"message error", {0x47, 0x49, 0x4F, 0x50, 1, 1, 0, 6, 0, 0, 0, 0}, 4, 52, false, 89},
      {"bad magic", text("GIOX000000000000"), 3, 49, true, 17},
      {"close in mid-packet", giopHeader(0, 1, 40), 3, 7, true, 41},
      {"user exception", cat({giopHeader(0, 1, 16), be32(0), be32(3), be32(1), be32(0)}), 4, 50,
       false, 89},
      {"system exception", sysexc, 4, 51, false, 111},
      {"conversation", cat({{0x47, 0x49, 0x4F, 0x50, 1, 0, 0, 1}, be32(20), fill(20)}), 3, 49, true,
       86},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes wire = c.wire;
    connect([wire](int fd) {
      Peer::write(fd, wire);
      // Ends the sending side alone. The receiver meets the end of the stream right after the
      // bytes, which the mid-packet case needs, while the peer can still wait for the other side
      // to close.
      shutdown(fd, SHUT_WR);
      Peer::eof(fd, 2000);
    });
    BUFMGR_Buf *b = buffer(256, 0);
    // Cleared for each case, so values left by the one before cannot satisfy the checks.
    src = rsn = 0;
    EXPECT_EQ(recv(b), 1);
    EXPECT_EQ(src, c.src);
    EXPECT_EQ(rsn, c.rsn);
    EXPECT_TRUE(hasRecord(MOD_SESPROTO, c.id));
    bool open = ep->state >= TREP_STATE_CONNECTING && ep->state <= TREP_STATE_RELEASED;
    EXPECT_EQ(open, !c.closed);
    if (c.id == 111) {
      for (int32_t i = 0; i < s->count; i++) {
        if (s->records[i]->id != 111) continue;
        // The minor code 0x12345007 is split at its low 12 bits: 0x12345000 is 305418240, the
        // codeset, and 7 is the vendor exception.
        EXPECT_STREQ(s->records[i]->params,
                     "IDL:Err Vendor Minor Codeset ID = 305418240 Vendor exception = 7 "
                     "Completion status = 1");
      }
    }
    // The script is waiting for the end of the connection, so an open endpoint is closed before
    // the join.
    if (open) TrEndPoint_Close(ep, s);
    peerThread.join();
    TrEndPoint_Destroy(ep, s);
    ep = nullptr;
    ERRLIB_ErrorStack_Clear(s);
    MMFLAT_Free(got.data, MM_AT(s));
    // Set to null after the free so that neither the next case nor TearDown frees the same block
    // again.
    got.data = nullptr;
  }
}

TEST_F(XferTest, SmallBufferAndSilentPeer) {
  connect([](int fd) { Peer::eof(fd); });
  // 141 is one byte less than the 142 that SESSION_Spdu_Proto_GetLen(64, 32) returns in the first
  // test.
  BUFMGR_Buf *small = buffer(141, 0);
  EXPECT_EQ(recv(small), 1);
  EXPECT_EQ(src, 3);
  EXPECT_EQ(rsn, 22);
  EXPECT_TRUE(hasRecord(MOD_SESPROTO, SES_ERR_BUFFER_SMALL));
  ERRLIB_ErrorStack_Clear(s);
  uint8_t d[4];
  EXPECT_EQ(SESSION_TrEndPoint_NonBlockingRead(ep, d, 4, 1, &src, &rsn, s), 1);
  EXPECT_EQ(src, 2);
  EXPECT_EQ(rsn, 17);
  EXPECT_TRUE(hasRecord(MOD_SESPROTO, SESXFER_ERR_DEADLINE));
  // The read with a deadline must leave the endpoint in blocking mode even when it times out,
  // since later blocking reads rely on it.
  EXPECT_TRUE(ep->flags & TREP_FLAG_BLOCKING);
  TrEndPoint_Close(ep, s);
}

TEST_F(XferTest, GrowsBufferForLongPacketAndDropsWhatCannotFit) {
  Bytes data = fill(2000, 4);
  Bytes wire = cat({giopReply(3, cat({{8}, kKey, {0xF7}, data})),
                    giopReply(4, cat({{8}, kKey, {0xF7}, fill(10)}))});
  connect([=](int fd) { Peer::write(fd, wire); });
  BUFMGR_Buf *b = buffer(200, 0);
  // The first packet needs a larger buffer: the growth fails, the packet is
  // read and dropped and the next one is read whole.
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(recv(b), 1);
  MMFLAT_Test_FailNext(0, 0);
  EXPECT_EQ(src, 2);
  EXPECT_EQ(rsn, 3);
  ERRLIB_ErrorStack_Clear(s);
  // The buffer is made empty again by hand after the failed receive, before it is used for the
  // next packet.
  b->headerOffset = 0;
  b->length = 0;
  ASSERT_EQ(recv(b), 0);
  // Request id 4 shows that the dropped packet was consumed to its last byte; otherwise the second
  // header would not have been found.
  EXPECT_EQ(ctx->requestId, 4u);
  EXPECT_EQ(valid(b), fill(10));
}

// A header that announces 2^31 - 4 bytes, then a close: the receiver grows
// its buffer only as bytes arrive, so the short packet costs what was sent
// and ends as the broken body it is. Both framings, a Reply read by the
// initiator and a Request read by a responder.
TEST_F(XferTest, AnnouncedHugePacketCostsOnlyWhatArrives) {
  const uint32_t kHuge = 0x7FFFFFFCu;
  struct Case {
    const char *name;
    Bytes header;
    int32_t role;
  };
  const Case cases[] = {
      {"GIOP reply", giopHeader(0, 1, kHuge), PKTLIB_ROLE_INITIATOR},
      {"GIOP request", giopHeader(0, 0, kHuge), PKTLIB_ROLE_RESPONDER},
      {"own framing reply", cat({text("KTRN"), {1, 0, 0, 1}, be32(kHuge)}), PKTLIB_ROLE_INITIATOR},
      {"own framing request", cat({text("KTRN"), {1, 0, 0, 0}, be32(kHuge)}),
       PKTLIB_ROLE_RESPONDER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PktCntxt *pc = nullptr;
    ASSERT_EQ(PKTLIB_Create(&pc, c.role, s), 0);
    // recv() uses the member ctx, so the context for this role is swapped in here and the
    // fixture's own is swapped back before the temporary one is destroyed.
    std::swap(pc, ctx);
    Bytes wire = cat({c.header, fill(10)});
    connect([this, wire](int fd) {
      Peer::write(fd, wire);
      peer.closeFd(fd);
    });
    BUFMGR_Buf *b = buffer(4096, 0);
    EXPECT_EQ(recv(b, 10), 1);
    // The bound separates growth with the 10 bytes that arrive from an allocation of the announced
    // size. The buffer starts at 4096 bytes.
    EXPECT_LE(b->size, 65536);
    EXPECT_TRUE(hasRecord(MOD_SESPROTO, SESXFER_ERR_BODY)) << tarnw_test::describe(s);
    // The failure has to come from the body that breaks off and not from a refused allocation,
    // which would also make the receive return 1.
    EXPECT_FALSE(hasRecord(MOD_SESPROTO, SESXFER_ERR_BUFFER)) << tarnw_test::describe(s);
    peerThread.join();
    TrEndPoint_Destroy(ep, s);
    ep = nullptr;
    std::swap(pc, ctx);
    PKTLIB_Destroy(pc, s);
    ERRLIB_ErrorStack_Clear(s);
  }
}

TEST_F(XferTest, ConnectFailures) {
  TrEndPoint_Handle *e = nullptr;
  // A connect timeout of 0 is refused as an argument, here with a valid address, so the failure
  // cannot come from the peer.
  EXPECT_EQ(SESSION_TrEndPoint_Connect(tm, peer.address().c_str(), 0, nullptr, &e, &src, &rsn, s),
            1);
  EXPECT_EQ(src, 3);
  EXPECT_EQ(rsn, 22);
  EXPECT_TRUE(hasRecord(MOD_SESPROTO, SES_ERR_TIMEOUT, "SESSION_TrEndPoint_Connect"));
  struct Case {
    const char *address;
    int32_t src, rsn;
  } cases[] = {{"localhost", 5, 28}, {":80", 5, 30}, {"a:b:c", 5, 29}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address);
    src = rsn = 0;
    EXPECT_EQ(SESSION_TrEndPoint_Connect(tm, c.address, 5, nullptr, &e, &src, &rsn, s), 1);
    EXPECT_EQ(src, c.src);
    EXPECT_EQ(rsn, c.rsn);
  }
  // A port bound but not listening refuses connections; holding it keeps
  // other tests from listening there meanwhile.
  int held = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in a is 0, so the system picks a free one, and getsockname then tells which.
  ASSERT_EQ(bind(held, (sockaddr *)&a, sizeof a), 0);
  socklen_t n = sizeof a;
  getsockname(held, (sockaddr *)&a, &n);
  std::string addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  EXPECT_EQ(SESSION_TrEndPoint_Connect(tm, addr.c_str(), 5, nullptr, &e, &src, &rsn, s), 1);
  EXPECT_EQ(src, 3);
  EXPECT_EQ(rsn, 13);
  // Each failed connect above must have taken its endpoint off the manager's list again, as the
  // test has no handle to destroy.
  EXPECT_EQ(tm->epList->count, 0);
  close(held);
}

TEST_F(XferTest, PeerEndOfStreamClosesEndpoint) {
  connect([this](int fd) { peer.closeFd(fd); });
  // Joining first makes sure the peer has closed its side before the read starts.
  peerThread.join();
  uint8_t d[4];
  EXPECT_EQ(SESSION_TrEndPoint_BlockingRead(ep, d, 4, &src, &rsn, s), 1);
  EXPECT_EQ(src, 3);
  EXPECT_EQ(rsn, 7);
  EXPECT_TRUE(hasRecord(MOD_SESPROTO, SESXFER_ERR_EOS));
  EXPECT_EQ(ep->state, TREP_STATE_CLOSED);
}

}  // namespace

namespace {

// The responder's wait on an adopted loopback connection.
TEST_F(XferTest, WaitForRpcOnResponder) {
  SESMGR_Head head{nullptr};
  int32_t slot = 0;
  ASSERT_EQ(CNTXT_New(root, 6, &head, 0, &head.context, &slot, s), 0);
  SESMGR_SessionDefaults defaults{211, 0, 2, 14, 32768, 32768};
  SESSION *sess = nullptr;
  ASSERT_EQ(SESSION_Create(&head, &defaults, &sess, SESSION_ROLE_RESPONDER, s), 0);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)peer.port());
  // The leading :: picks the system call over the fixture's connect(). It can finish before
  // accept() runs because the listening socket queues the connection, so no thread is needed.
  ASSERT_EQ(::connect(client, (sockaddr *)&a, sizeof a), 0);
  int server = peer.accept();
  ASSERT_GE(server, 0);
  ASSERT_EQ(TrEndPoint_Create(tm, &ep, s), 0);
  // The endpoint gets a duplicate descriptor, so closing the endpoint does not close server
  // itself.
  ASSERT_EQ(TrEndPoint_SetId(ep, dup(server), s), 0);
  ASSERT_EQ(SESSION_PassiveOpen(sess, ep, s), 0);

  int32_t outcome = 0;
  // With a timeout of 0 and nothing to read the wait still returns 0; the timeout is told through
  // outcome, not as an error.
  ASSERT_EQ(SESSION_WaitForRPC(sess, 0, 0, nullptr, &outcome, &src, &rsn, s), 0);
  EXPECT_EQ(outcome, SESSION_WAIT_TIMEDOUT);
  Peer::write(client, {1, 2, 3});
  // Without a buffer the wait reports data but leaves it unread, so the next call, which passes b,
  // still gets all three bytes.
  ASSERT_EQ(SESSION_WaitForRPC(sess, 5, 0, nullptr, &outcome, &src, &rsn, s), 0);
  EXPECT_EQ(outcome, SESSION_WAIT_DATA);
  BUFMGR_Buf *b = buffer(200, 50);
  ASSERT_EQ(SESSION_WaitForRPC(sess, 5, 0, b, &outcome, &src, &rsn, s), 0);
  EXPECT_EQ(outcome, SESSION_WAIT_DATA);
  // The wait reads to the start of the buffer: the offset of 50 set above becomes 0.
  EXPECT_EQ(b->headerOffset, 0);
  EXPECT_EQ(valid(b), (Bytes{1, 2, 3}));

  ASSERT_EQ(SESSION_Stop(sess, s), 0);
  // After SESSION_Stop the third argument decides the answer: 0 reports a stop that is pending, 1
  // completes it and moves the session to STOPPED.
  ASSERT_EQ(SESSION_WaitForRPC(sess, 0, 0, nullptr, &outcome, &src, &rsn, s), 0);
  EXPECT_EQ(outcome, SESSION_WAIT_PENDING_STOP);
  ASSERT_EQ(SESSION_WaitForRPC(sess, 0, 1, nullptr, &outcome, &src, &rsn, s), 0);
  EXPECT_EQ(outcome, SESSION_WAIT_STOPPED);
  EXPECT_EQ(sess->procState, SESSION_PROC_STOPPED);

  close(client);
  EXPECT_EQ(SESSION_WaitForRPC(sess, 5, 0, b, &outcome, &src, &rsn, s), 1);
  EXPECT_EQ(src, 3);
  EXPECT_EQ(rsn, 7);
  EXPECT_TRUE(hasRecord(MOD_SESPROTO, SESXFER_ERR_EOS, "SESSION_WaitForRPC"));
  EXPECT_EQ(ep->state, TREP_STATE_CLOSED);

  // The source and reason of the failed wait, 3 and 7, are given to the session before the abort.
  // The endpoint stays with the fixture, which destroys it in TearDown after the session is gone.
  SESSION_AbortParam_Set(sess, 3, 7, s);
  SESSION_Abort(sess, s);
  EXPECT_EQ(SESSION_Destroy(sess, s), 0);
  CNTXT_Free(head.context, 1, s);
}

}  // namespace

namespace {

// Magic, header and body of a Request, read one by one; an object key that
// differs keeps the stream in step.
TEST_F(XferTest, PacketContextOfRequest) {
  Bytes other = giopRequest(9, cat({{8}, kKey, {0xF7}, fill(5)}));
  other[28] = 'X';  // first byte of the object key
  Bytes wire = cat({giopRequest(9, cat({{8}, kKey, {0xF7}, fill(5)})), other});
  connect([=](int fd) { Peer::write(fd, wire); });
  PktCntxt *rc = nullptr;
  ASSERT_EQ(PKTLIB_Create(&rc, PKTLIB_ROLE_RESPONDER, s), 0);
  BUFMGR_Buf *b = buffer(200, 0);
  ASSERT_EQ(SESSION_TrEndPoint_PktCntxt_Recv(ep, b, rc, 0, SESSION_NO_TIMEOUT, &src, &rsn, s), 0);
  EXPECT_EQ(rc->requestId, 9u);
  // The size leaves out the 12-byte GIOP header: 57 - 12 = 45 bytes of request framing, plus 10 of
  // session header and 5 of data.
  EXPECT_EQ(rc->messageSize, 45u + 15u);
  uint8_t rest[15];
  // The packet receive stops in front of the session header, so these 15 bytes must be read before
  // the next packet can be found.
  ASSERT_EQ(SESSION_TrEndPoint_BlockingRead(ep, rest, 15, &src, &rsn, s), 0);
  EXPECT_EQ(SESSION_TrEndPoint_PktCntxt_Recv(ep, b, rc, 0, 5, &src, &rsn, s), 1);
  EXPECT_EQ(src, 2);
  EXPECT_EQ(rsn, 56);
  EXPECT_TRUE(hasRecord(MOD_SESPROTO, SESXFER_ERR_BODY));
  // The wrong object key is an error of the request and not of the stream, so the connection stays
  // up.
  EXPECT_EQ(ep->state, TREP_STATE_CONNECTED);
  PKTLIB_Destroy(rc, s);
}

}  // namespace
