/*
 * Checks, byte by byte, how packets are built and read in two framings: GIOP (framing 0) and the
 * one with the magic KTRN (framing 1). Writing runs backwards through a buffer: PKTLIB_Message_Put
 * sets the body before the session data, then PKTLIB_Header_Put adds 8 bytes and
 * PKTLIB_Protocol_Put the 4 of the magic. Reading runs forwards with PKTLIB_Protocol_Get,
 * PKTLIB_Header_Get and PKTLIB_Message_Get, which move the start of the buffer past what they
 * took. The steps hand state on through the PktCntxt, so tests set its fields before a call and
 * look at them after it. A refused step returns 1, leaves the buffer as it was and records the
 * reason, innermost function first.
 */
#include "session/pktlib.h"

#include <gtest/gtest.h>
#include <string.h>

#include "messages/oxtwl20i_ids.h"
#include "session/tests/sestest.h"

namespace {

using sestest::be32;
using sestest::Bytes;
using sestest::cat;
using sestest::Rec;
using sestest::TestBuf;
using sestest::text;

// Holds one context for each side, so that what one writes the other can read. Tests with a table
// reuse both contexts for all rows, so a field set by one row keeps its value until a later row or
// a reader changes it.
class PktlibTest : public sestest::StackTest {
 protected:
  // The base comes first here and last in TearDown, because the contexts are created and destroyed
  // with its stack `s`.
  void SetUp() override {
    StackTest::SetUp();
    ASSERT_EQ(PKTLIB_Create(&ini, PKTLIB_ROLE_INITIATOR, s), 0);
    ASSERT_EQ(PKTLIB_Create(&rsp, PKTLIB_ROLE_RESPONDER, s), 0);
  }
  void TearDown() override {
    PKTLIB_Destroy(ini, s);
    PKTLIB_Destroy(rsp, s);
    StackTest::TearDown();
  }
  // Frames `session` as the sender does: body, size, header, magic.
  Bytes frame(PktCntxt *c, const Bytes &session, int32_t room = 200) {
    // Leaves `room` bytes free in front of the data for the parts put there later. With three
    // bytes of session data the buffer has 203 bytes and the data starts at 200; after a 45-byte
    // body, the header and the magic, the packet starts at 143.
    TestBuf b((int32_t)session.size() + room, room, (int32_t)session.size());
    memcpy(b->data + room, session.data(), session.size());
    EXPECT_EQ(PKTLIB_Message_Put(c, b.get(), s), 0);
    // The header states how many bytes follow it, so the size can be taken only after the body is
    // in place and must be set before the header is put. A body of 45 and 3 bytes of session data
    // give 48.
    c->messageSize = (uint32_t)b.length();
    EXPECT_EQ(PKTLIB_Header_Put(c, b.get(), s), 0);
    EXPECT_EQ(PKTLIB_Protocol_Put(c, b.get(), s), 0);
    return b.valid();
  }
  PktCntxt *ini = nullptr;
  PktCntxt *rsp = nullptr;
};

// The other tests build on these values: a new context writes GIOP 1.1 in big-endian order,
// unfragmented, with the default key and operation, and asks for a response.
TEST_F(PktlibTest, CreateSetsDefaults) {
  EXPECT_EQ(ini->framing, 0);
  EXPECT_EQ(ini->majorVersion, 1);
  EXPECT_EQ(ini->minorVersion, 1);
  EXPECT_EQ(ini->requestId, 0u);
  EXPECT_EQ(ini->responseExpected, 1);
  EXPECT_EQ(ini->fragmentState, 0);
  EXPECT_EQ(ini->replyStatus, 0);
  EXPECT_EQ(ini->bigEndian, 1);
  EXPECT_STREQ(ini->objectKey, "IIOP:twx::");
  EXPECT_STREQ(ini->operation, "TSP");
  EXPECT_EQ(ini->sysException, nullptr);
  EXPECT_EQ(ini->role, 0);
  EXPECT_EQ(rsp->role, 1);
}

TEST_F(PktlibTest, CreateReportsMemoryShortage) {
  PktCntxt *c = nullptr;
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(PKTLIB_Create(&c, 0, s), 1);
  EXPECT_EQ(c, nullptr);
  // The memory record comes first and the record of PKTLIB_Create follows it.
  EXPECT_EQ(recs(), (std::vector<Rec>{{MOD_MMGR, 1, "(memory)"},
                                      {MOD_PKT, PKT_ERR_CREATE, "PKTLIB_Create"}}));
}

TEST_F(PktlibTest, LengthsAndFormats) {
  // A GIOP Request body with a 10-byte key and a 3-byte operation takes 45 bytes: 12 for context
  // count, id and response flag, 4 + 12 for the padded key, 4 + 4 for the operation with its NUL,
  // 4 for the principal, 4 for the session length and 1 more. With 64 and 32 the key takes 68 and
  // the operation 33, which gives 130. A Reply takes 17 whatever the names, and the KTRN bodies
  // only 4.
  struct Case {
    int32_t framing, type, n, m, body, bits;
  } cases[] = {
      {0, 0, 10, 3, 45, 15}, {0, 0, 64, 32, 130, 15}, {0, 0, 12, 3, 49, 15}, {0, 1, 10, 3, 17, 15},
      {0, 2, 10, 3, 0, 3},   {0, 3, 10, 3, 0, 3},     {0, 4, 10, 3, 0, 3},   {1, 0, 10, 3, 4, 15},
      {1, 1, 10, 3, 4, 15},  {1, 2, 10, 3, 0, 23},    {1, 3, 10, 3, 0, 23},  {1, 4, 10, 3, 0, 23},
  };
  for (const Case &c : cases) {
    int32_t body = -1, all = -1, bits = -1;
    ASSERT_EQ(PKTLIB_Message_GetLen(c.framing, c.type, c.n, c.m, &body), 0);
    ASSERT_EQ(PKTLIB_GetLen(c.framing, c.type, c.n, c.m, &all), 0);
    ASSERT_EQ(PKTLIB_Format_Get(c.framing, c.type, &bits), 0);
    EXPECT_EQ(body, c.body) << c.framing << "/" << c.type;
    // The 12 are the magic, 4 bytes, and the header, 8 bytes, in both framings.
    EXPECT_EQ(all, c.body + 12);
    EXPECT_EQ(bits, c.bits);
  }
  int32_t len;
  EXPECT_EQ(PKTLIB_GetLen(0, 0, 10, 3, &len), 0);
  EXPECT_EQ(len, 57);
  EXPECT_EQ(PKTLIB_GetLen(0, 0, 64, 32, &len), 0);
  EXPECT_EQ(len, 142);
  EXPECT_EQ(PKTLIB_Protocol_GetLen(&len), 0);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(PKTLIB_Header_GetLen(1, &len), 0);
  EXPECT_EQ(len, 8);
  // The table covers framings 0 and 1 and types 0 to 4; one step beyond either range is an error.
  EXPECT_EQ(PKTLIB_Message_GetLen(2, 0, 10, 3, &len), 1);
  EXPECT_EQ(PKTLIB_Message_GetLen(0, 5, 10, 3, &len), 1);
}

TEST_F(PktlibTest, GiopHeaderBytes) {
  // The header bytes are major, minor, flags, type and a big-endian size. Flags are 2 while more
  // fragments follow, in states 1 and 2. For a Request or Reply the type becomes 7 in states 2 and
  // 3, the continuations, so type 0 in state 2 gives flags 2 and type 7. Types 3 and 4 are sent as
  // 5 and 6, and type 3 keeps its 5 even in state 2.
  struct Case {
    int32_t type, frag;
    uint32_t size;
    Bytes header;
  } cases[] = {
      {0, 0, 100, {1, 1, 0, 0, 0, 0, 0, 100}},      {0, 1, 100, {1, 1, 2, 0, 0, 0, 0, 100}},
      {0, 2, 100, {1, 1, 2, 7, 0, 0, 0, 100}},      {0, 3, 100, {1, 1, 0, 7, 0, 0, 0, 100}},
      {1, 1, 0x01020304, {1, 1, 2, 1, 1, 2, 3, 4}}, {1, 3, 5, {1, 1, 0, 7, 0, 0, 0, 5}},
      {2, 0, 4, {1, 1, 0, 2, 0, 0, 0, 4}},          {3, 2, 0, {1, 1, 2, 5, 0, 0, 0, 0}},
      {4, 0, 0, {1, 1, 0, 6, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    // The buffer starts empty at its very end with just 12 bytes in front, so header and magic
    // must bring the offset to exactly 0.
    TestBuf b(12, 12);
    ini->messageType = c.type;
    ini->fragmentState = c.frag;
    ini->messageSize = c.size;
    ASSERT_EQ(PKTLIB_Header_Put(ini, b.get(), s), 0) << c.type << "/" << c.frag;
    ASSERT_EQ(PKTLIB_Protocol_Put(ini, b.get(), s), 0);
    EXPECT_EQ(b.valid(), cat({text("GIOP"), c.header})) << c.type << "/" << c.frag;
    EXPECT_EQ(b.offset(), 0);
  }
}

TEST_F(PktlibTest, OwnHeaderIsWrittenUnchecked) {
  TestBuf b(12, 12);
  ini->framing = 1;
  ini->messageType = 4;  // refused when read, written all the same
  ini->fragmentState = 3;
  ini->messageSize = 0;
  ini->majorVersion = 7;
  ASSERT_EQ(PKTLIB_Header_Put(ini, b.get(), s), 0);
  ASSERT_EQ(PKTLIB_Protocol_Put(ini, b.get(), s), 0);
  // After the magic come two zero bytes, although the major version is 7, then the fragment state
  // and the type as they stand. The type stays 4 here, where GIOP would send 6.
  EXPECT_EQ(b.valid(), cat({text("KTRN"), {0, 0, 3, 4, 0, 0, 0, 0}}));
}

TEST_F(PktlibTest, GiopHeaderPutRefusals) {
  // Each row spoils one thing. Room 7 is one byte short of a header. Major 2 and minor 2 are
  // unknown versions, and 1.0 cannot carry fragments, so states 1 and 3 fail there. The rows with
  // id 39 have a size that does not suit the type: a Request or Reply cannot be empty, type 2
  // needs exactly 4, and types 3 and 4 need 0.
  struct Case {
    int32_t major, minor, type, frag;
    uint32_t size;
    int32_t room, id;
  } cases[] = {
      {1, 1, 0, 0, 1, 7, 2},  {2, 1, 0, 0, 1, 8, 15}, {1, 2, 0, 0, 1, 8, 16},
      {1, 0, 0, 1, 1, 8, 34}, {1, 0, 0, 3, 1, 8, 34}, {1, 1, 0, 0, 0, 8, 39},
      {1, 1, 1, 0, 0, 8, 39}, {1, 1, 2, 0, 0, 8, 39}, {1, 1, 2, 0, 5, 8, 39},
      {1, 1, 3, 0, 1, 8, 39}, {1, 1, 4, 0, 4, 8, 39},
  };
  for (const Case &c : cases) {
    // Records pile up on the shared stack, so each row starts by emptying it.
    clear();
    TestBuf b(8, c.room, 0);
    ini->majorVersion = c.major;
    ini->minorVersion = c.minor;
    ini->messageType = c.type;
    ini->fragmentState = c.frag;
    ini->messageSize = c.size;
    EXPECT_EQ(PKTLIB_Header_Put(ini, b.get(), s), 1);
    // A refusal must not take any of the room, not even for a header that was partly acceptable.
    EXPECT_EQ(b.offset(), c.room);
    EXPECT_EQ(b.length(), 0);
    // The room is checked before the framing's own function is entered, so a lack of it leaves a
    // single record. The other refusals come from inside and get a second record from the outer
    // function.
    if (c.id == 2)
      EXPECT_EQ(recs(), (std::vector<Rec>{{MOD_PKT, PKT_ERR_ROOM, "PKTLIB_Header_Put"}}));
    else
      EXPECT_EQ(recs(), (std::vector<Rec>{{66, c.id, "PKTLIB_IIOP_Header_Put"},
                                          {MOD_PKT, PKT_ERR_HEADER_PUT, "PKTLIB_Header_Put"}}))
          << c.id;
  }
}

TEST_F(PktlibTest, GiopRequestBodyBytes) {
  ini->messageType = 0;
  // The four bytes all differ, so a wrong byte order would show.
  ini->requestId = 0x11223344;
  Bytes session = {0xAA, 0xBB, 0xCC};
  Bytes pkt = frame(ini, session);
  // In order: context count, request id, response flag with three padding bytes, key length and
  // padded key, operation length and text, principal length, session length and one zero byte. The
  // key's length, 10, leaves its padding out, while the operation's length, 4, includes the NUL.
  Bytes body = cat({be32(0),
                    be32(0x11223344),
                    {1, 0, 0, 0},
                    be32(10),
                    text("IIOP:twx::"),
                    {0, 0},
                    be32(4),
                    text("TSP"),
                    {0},
                    be32(0),
                    be32(3),
                    {0}});
  ASSERT_EQ(body.size(), 45u);
  // The size field covers body and session data, 45 + 3 = 48, and leaves out the 12 bytes of magic
  // and header.
  EXPECT_EQ(pkt, cat({text("GIOP"), {1, 1, 0, 0}, be32(48), body, session}));
  EXPECT_EQ(pkt.size(), 57u + 3u);

  // A key whose length is a multiple of 4 is followed by four zero bytes;
  // response expected 0 is written as 0.
  ini->objectKey = "ABCDEFGH";
  ini->responseExpected = 0;
  pkt = frame(ini, session);
  // The body has 45 bytes again, since 8 + 4 and 10 + 2 both make 12. Only the flag, the key
  // length and the key bytes differ from the first packet.
  Bytes body8 = cat({be32(0),
                     be32(0x11223344),
                     {0, 0, 0, 0},
                     be32(8),
                     text("ABCDEFGH"),
                     {0, 0, 0, 0},
                     be32(4),
                     text("TSP"),
                     {0},
                     be32(0),
                     be32(3),
                     {0}});
  EXPECT_EQ(pkt,
            cat({text("GIOP"), {1, 1, 0, 0}, be32((uint32_t)body8.size() + 3), body8, session}));
}

TEST_F(PktlibTest, ReplyAndOwnBodies) {
  rsp->messageType = 1;
  rsp->requestId = 9;
  Bytes session = {1, 2};
  // The Reply body is context count, id, status, session length and a zero byte, 17 bytes in all;
  // with two bytes of session data the size is 19.
  EXPECT_EQ(frame(rsp, session), cat({text("GIOP"),
                                      {1, 1, 0, 1},
                                      be32(19),
                                      be32(0),
                                      be32(9),
                                      be32(0),
                                      be32(2),
                                      {0},
                                      session}));
  ini->framing = 1;
  ini->messageType = 0;
  ini->requestId = 0x0A0B0C0D;
  // In this framing the body is nothing but the request id, so the size is 4 + 2 = 6. Session
  // length, key and operation are not sent.
  EXPECT_EQ(frame(ini, session),
            cat({text("KTRN"), {0, 0, 0, 0}, be32(6), be32(0x0A0B0C0D), session}));
}

TEST_F(PktlibTest, BodyNeedsRoom) {
  ini->messageType = 0;
  // The Request body needs 45 bytes and only 44 are free before the 16 bytes of data. The call has
  // to notice this before it moves anything, as the offset and length checks below show.
  TestBuf b(60, 44, 16);
  EXPECT_EQ(PKTLIB_Message_Put(ini, b.get(), s), 1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{MOD_PKT, PKT_ERR_ROOM, "PKTLIB_Message_Put"}}));
  EXPECT_EQ(b.offset(), 44);
  EXPECT_EQ(b.length(), 16);
}

TEST_F(PktlibTest, RoundTripsThroughTheReaders) {
  Bytes session = {0x00, 0xF7, 'x', 'y'};
  // The KTRN rows use minor version 0, because the reader reports 1.0 for that framing; with the
  // default of 1 the version comparison below would fail.
  struct Case {
    int32_t framing, minor, type;
    uint32_t id;
  } cases[] = {{0, 1, 0, 77}, {0, 0, 0, 78}, {0, 1, 1, 79}, {1, 0, 0, 80}, {1, 0, 1, 81}};
  for (const Case &c : cases) {
    // Requests travel from the initiator to the responder and Replies the other way, so writer and
    // reader swap with the type.
    PktCntxt *w = c.type == 0 ? ini : rsp;
    PktCntxt *r = c.type == 0 ? rsp : ini;
    w->framing = c.framing;
    w->minorVersion = c.minor;
    w->messageType = c.type;
    w->requestId = c.id;
    w->responseExpected = 1;
    TestBuf b = TestBuf::of(frame(w, session));
    ASSERT_EQ(PKTLIB_Protocol_Get(r, b.get(), s), 0);
    ASSERT_EQ(PKTLIB_Header_Get(r, b.get(), 0, s), 0);
    EXPECT_EQ(r->framing, c.framing);
    EXPECT_EQ(r->minorVersion, c.minor);
    EXPECT_EQ(r->messageType, c.type);
    // Once the header is consumed, what is left in the buffer must be exactly the size it
    // declared.
    EXPECT_EQ(r->messageSize, (uint32_t)b.length());
    ASSERT_EQ(PKTLIB_Message_Get(r, b.get(), s), 0) << ::testing::PrintToString(recs());
    EXPECT_EQ(r->requestId, c.id);
    // With the body consumed as well, only the session data remains, unchanged.
    EXPECT_EQ(b.valid(), session);
  }
  EXPECT_TRUE(recs().empty());
}

TEST_F(PktlibTest, FragmentsRoundTrip) {
  // First fragment of a Request, then a middle and a last one.
  ini->messageType = 0;
  ini->requestId = 5;
  Bytes session = {0x00, 0xF4, 'a'};
  int32_t states[] = {1, 2, 3};
  for (int32_t state : states) {
    ini->fragmentState = state;
    TestBuf b = TestBuf::of(frame(ini, session));
    ASSERT_EQ(PKTLIB_Protocol_Get(rsp, b.get(), s), 0);
    // The third argument says whether a packet is already under way. It is needed to tell state 1
    // from state 2, since both have flags 2: a Fragment with more to come counts as a first one
    // when 0 is passed, as AcceptedHeaderVariants shows.
    ASSERT_EQ(PKTLIB_Header_Get(rsp, b.get(), state == 1 ? 0 : 1, s), 0);
    EXPECT_EQ(rsp->fragmentState, state);
    EXPECT_EQ(rsp->messageType, 0);  // type 7 read by a responder is a Request
    ASSERT_EQ(PKTLIB_Message_Get(rsp, b.get(), s), 0);
    EXPECT_EQ(rsp->requestId, 5u);
    EXPECT_EQ(b.valid(), session);
  }
}

// One table of malformed magic and headers; each must fail, say why and
// consume nothing.
TEST_F(PktlibTest, MalformedHeadersAreRefused) {
  // `role` picks the context that reads, 0 for the initiator, and `continuation` is handed on to
  // PKTLIB_Header_Get, where 1 leads to the checks recorded under PKTLIB_IIOP_Header_GetFrag. As
  // an example, "CancelRequest of 5" has a known type, 2, but that type must declare a size of 4,
  // so it is refused for its size. LocateRequest and LocateReply, types 3 and 4, are refused for
  // the type itself.
  struct Case {
    const char *what;
    Bytes bytes;
    int32_t role, continuation;
    std::vector<Rec> expect;
  } cases[] = {
      {"short magic", text("GIO"), 0, 0, {{MOD_PKT, PKT_ERR_ROOM, "PKTLIB_Protocol_Get"}}},
      {"unknown magic",
       text("GIOX12345678"),
       0,
       0,
       {{MOD_PKT, PKT_ERR_MAGIC, "PKTLIB_Protocol_Get"}}},
      {"short header",
       cat({text("GIOP"), {1, 1, 0, 1, 0, 0, 0}}),
       0,
       0,
       {{MOD_PKT, PKT_ERR_ROOM, "PKTLIB_Header_Get"}}},
      {"major 2",
       cat({text("GIOP"), {2, 1, 0, 1}, be32(17)}),
       0,
       0,
       {{MOD_PKT, PKT_ERR_MAJOR_VERSION, "PKTLIB_IIOP_Header_Get"},
        {MOD_PKT, PKT_ERR_GIOP_HEADER_GET, "PKTLIB_Header_Get"}}},
      {"minor 2",
       cat({text("GIOP"), {1, 2, 0, 1}, be32(17)}),
       0,
       0,
       {{MOD_PKT, PKT_ERR_MINOR_VERSION, "PKTLIB_IIOP_Header_Get"},
        {MOD_PKT, PKT_ERR_GIOP_HEADER_GET, "PKTLIB_Header_Get"}}},
      {"1.0 with more fragments",
       cat({text("GIOP"), {1, 0, 2, 1}, be32(17)}),
       0,
       0,
       {{MOD_PKT, PKT_ERR_MINOR_VERSION, "PKTLIB_IIOP_Header_Get"},
        {MOD_PKT, PKT_ERR_GIOP_HEADER_GET, "PKTLIB_Header_Get"}}},
      {"LocateRequest",
       cat({text("GIOP"), {1, 1, 0, 3}, be32(17)}),
       0,
       0,
       {{MOD_PKT, PKT_ERR_MESSAGE_TYPE, "PKTLIB_IIOP_Header_Get"},
        {MOD_PKT, PKT_ERR_GIOP_HEADER_GET, "PKTLIB_Header_Get"}}},
      {"LocateReply",
       cat({text("GIOP"), {1, 1, 0, 4}, be32(17)}),
       0,
       0,
       {{MOD_PKT, PKT_ERR_MESSAGE_TYPE, "PKTLIB_IIOP_Header_Get"},
        {MOD_PKT, PKT_ERR_GIOP_HEADER_GET, "PKTLIB_Header_Get"}}},
      {"type 8",
       cat({text("GIOP"), {1, 1, 0, 8}, be32(17)}),
       0,
       0,
       {{MOD_PKT, PKT_ERR_MESSAGE_TYPE, "PKTLIB_IIOP_Header_Get"},
        {MOD_PKT, PKT_ERR_GIOP_HEADER_GET, "PKTLIB_Header_Get"}}},
      {"empty Reply",
       cat({text("GIOP"), {1, 1, 0, 1}, be32(0)}),
       0,
       0,
       {{MOD_PKT, PKT_ERR_SIZE_FOR_TYPE, "PKTLIB_IIOP_Header_Get"},
        {MOD_PKT, PKT_ERR_GIOP_HEADER_GET, "PKTLIB_Header_Get"}}},
      {"CancelRequest of 5",
       cat({text("GIOP"), {1, 1, 0, 2}, be32(5)}),
       0,
       0,
       {{MOD_PKT, PKT_ERR_SIZE_FOR_TYPE, "PKTLIB_IIOP_Header_Get"},
        {MOD_PKT, PKT_ERR_GIOP_HEADER_GET, "PKTLIB_Header_Get"}}},
      {"CloseConnection with data",
       cat({text("GIOP"), {1, 1, 0, 5}, be32(1)}),
       0,
       0,
       {{MOD_PKT, PKT_ERR_SIZE_FOR_TYPE, "PKTLIB_IIOP_Header_Get"},
        {MOD_PKT, PKT_ERR_GIOP_HEADER_GET, "PKTLIB_Header_Get"}}},
      {"little-endian continuation",
       cat({text("GIOP"), {1, 1, 1, 7}, be32(17)}),
       0,
       1,
       {{MOD_PKT, PKT_ERR_LITTLE_ENDIAN_FRAGMENT, "PKTLIB_IIOP_Header_GetFrag"},
        {MOD_PKT, PKT_ERR_GIOP_HEADER_GET, "PKTLIB_Header_Get"}}},
      {"continuation on 1.0",
       cat({text("GIOP"), {1, 0, 0, 7}, be32(17)}),
       0,
       1,
       {{MOD_PKT, PKT_ERR_MINOR_VERSION, "PKTLIB_IIOP_Header_GetFrag"},
        {MOD_PKT, PKT_ERR_GIOP_HEADER_GET, "PKTLIB_Header_Get"}}},
      {"continuation major 0",
       cat({text("GIOP"), {0, 1, 0, 7}, be32(17)}),
       0,
       1,
       {{MOD_PKT, PKT_ERR_MAJOR_VERSION, "PKTLIB_IIOP_Header_GetFrag"},
        {MOD_PKT, PKT_ERR_GIOP_HEADER_GET, "PKTLIB_Header_Get"}}},
      {"own MessageError",
       cat({text("KTRN"), {0, 0, 0, 4}, be32(0)}),
       0,
       0,
       {{MOD_PKT, PKT_ERR_MESSAGE_TYPE, "PKTLIB_TARNW_Header_Get"},
        {MOD_PKT, PKT_ERR_HEADER_GET, "PKTLIB_Header_Get"}}},
  };
  for (const Case &c : cases) {
    clear();
    PktCntxt *ctx = c.role == 0 ? ini : rsp;
    TestBuf b = TestBuf::of(c.bytes);
    int32_t rc = PKTLIB_Protocol_Get(ctx, b.get(), s);
    int32_t at = b.offset();
    // A magic that was accepted stays consumed, so a refused header leaves the offset at 4 and not
    // at 0. A refused magic leaves it at 0.
    if (rc == 0) {
      rc = PKTLIB_Header_Get(ctx, b.get(), c.continuation, s);
      EXPECT_EQ(b.offset(), 4) << c.what;
    } else {
      EXPECT_EQ(at, 0) << c.what;
    }
    EXPECT_EQ(rc, 1) << c.what;
    EXPECT_EQ(recs(), c.expect) << c.what;
  }
}

TEST_F(PktlibTest, AcceptedHeaderVariants) {
  // Own framing: bytes 0 and 1 are not examined; version becomes 1.0.
  TestBuf own = TestBuf::of(cat({text("KTRN"), {9, 9, 2, 3}, be32(0)}));
  ASSERT_EQ(PKTLIB_Protocol_Get(ini, own.get(), s), 0);
  ASSERT_EQ(PKTLIB_Header_Get(ini, own.get(), 0, s), 0);
  EXPECT_EQ(ini->framing, 1);
  // The third byte after the magic is the fragment state and the fourth the type, both taken as
  // they stand. State 2 therefore comes out although 0 was passed for the continuation.
  EXPECT_EQ(ini->messageType, 3);
  EXPECT_EQ(ini->fragmentState, 2);
  EXPECT_EQ(ini->minorVersion, 0);
  // Little-endian GIOP: the size is read in the declared order.
  TestBuf le = TestBuf::of(cat({text("GIOP"), {1, 1, 1, 1}, {17, 0, 0, 0}}));
  ASSERT_EQ(PKTLIB_Protocol_Get(rsp, le.get(), s), 0);
  ASSERT_EQ(PKTLIB_Header_Get(rsp, le.get(), 0, s), 0);
  // The lowest bit of the flags byte declares little-endian order, so the bytes 17, 0, 0, 0 mean
  // 17; read the other way they would mean 0x11000000.
  EXPECT_EQ(rsp->bigEndian, 0);
  EXPECT_EQ(rsp->messageSize, 17u);
  EXPECT_EQ(rsp->messageType, 1);
  // A Fragment read by an initiator is a Reply.
  TestBuf frag = TestBuf::of(cat({text("GIOP"), {1, 1, 2, 7}, be32(30)}));
  ASSERT_EQ(PKTLIB_Protocol_Get(ini, frag.get(), s), 0);
  ASSERT_EQ(PKTLIB_Header_Get(ini, frag.get(), 0, s), 0);
  EXPECT_EQ(ini->messageType, 1);
  // Flags 2 say that more follows, and without a packet under way that makes it the first
  // fragment.
  EXPECT_EQ(ini->fragmentState, 1);
  EXPECT_TRUE(recs().empty());
}

TEST_F(PktlibTest, ReplyStatusesAndByteOrder) {
  // The body reader is called here without magic or header, so the fields that PKTLIB_Header_Get
  // would fill in are set by hand.
  ini->messageType = 1;
  // Status 3 consumes 12 bytes; what follows is the session part.
  TestBuf fwd = TestBuf::of(cat({be32(0), be32(4), be32(3), {0xF7, 0xAA}}));
  ASSERT_EQ(PKTLIB_Message_Get(ini, fwd.get(), s), 0);
  EXPECT_EQ(ini->replyStatus, 3);
  EXPECT_EQ(fwd.valid(), (Bytes{0xF7, 0xAA}));
  // Status 1 as well.
  TestBuf user = TestBuf::of(cat({be32(0), be32(4), be32(1), {0x01}}));
  ASSERT_EQ(PKTLIB_Message_Get(ini, user.get(), s), 0);
  EXPECT_EQ(user.valid(), (Bytes{0x01}));
  // A little-endian Reply has its id and status read little-endian.
  ini->bigEndian = 0;
  TestBuf le =
      TestBuf::of(cat({be32(0), {0x44, 0x33, 0x22, 0x11}, {0, 0, 0, 0}, be32(1), {0}, {7}}));
  ASSERT_EQ(PKTLIB_Message_Get(ini, le.get(), s), 0);
  // The id bytes 44 33 22 11 are turned round. With status 0 the full 17 bytes of body are
  // consumed, against 12 for statuses 1 and 3, which leaves the single 7.
  EXPECT_EQ(ini->requestId, 0x11223344u);
  EXPECT_EQ(le.valid(), (Bytes{7}));
  // A Request's id is always big-endian.
  rsp->messageType = 0;
  rsp->bigEndian = 0;
  ini->messageType = 0;
  ini->requestId = 0x01020304;
  TestBuf req = TestBuf::of(frame(ini, {0x55}));
  ASSERT_EQ(PKTLIB_Protocol_Get(rsp, req.get(), s), 0);
  ASSERT_EQ(PKTLIB_Header_Get(rsp, req.get(), 0, s), 0);
  // The header just read was big-endian and has set this field accordingly. It is set to 0 again
  // so that the Request is read under the little-endian setting and its id must still come out
  // right.
  rsp->bigEndian = 0;
  ASSERT_EQ(PKTLIB_Message_Get(rsp, req.get(), s), 0);
  EXPECT_EQ(rsp->requestId, 0x01020304u);
  EXPECT_TRUE(recs().empty());
}

TEST_F(PktlibTest, SystemExceptionIsReadAndTerminated) {
  ini->messageType = 1;
  // The id comes without its NUL; the minor code is split at 12 bits.
  TestBuf b = TestBuf::of(
      cat({be32(0), be32(8), be32(2), be32(5), text("IDL:X"), be32(0x4F4D0ABC), be32(1), {0xF7}}));
  ASSERT_EQ(PKTLIB_Message_Get(ini, b.get(), s), 0);
  ASSERT_NE(ini->sysException, nullptr);
  // The five bytes on the wire have no terminator and the next field follows them directly, so the
  // text must be copied and ended with a NUL.
  EXPECT_STREQ(ini->sysException->exceptionId, "IDL:X");
  // The low 12 bits of 0x4F4D0ABC are 0xABC. The upper part keeps its position and is not shifted
  // down, so the two parts add up to the code that was sent.
  EXPECT_EQ(ini->sysException->minorCodeHigh, 0x4F4D0000u);
  EXPECT_EQ(ini->sysException->minorCodeLow, 0xABCu);
  EXPECT_EQ(ini->sysException->completionStatus, 1u);
  // The count is 12 for context, id and status, 4 for the length of the exception id, 5 for its
  // text, and 8 for minor code and completion status: 29 bytes. No session length stands before
  // the session data here.
  EXPECT_EQ(b.valid(), (Bytes{0xF7}));  // 24 + 5 consumed
  // Memory shortage for the id text: error 13, nothing consumed, no record lost.
  TestBuf again =
      TestBuf::of(cat({be32(0), be32(8), be32(2), be32(2), text("ab"), be32(1), be32(0)}));
  MMFLAT_Test_FailNext(1, 1);
  EXPECT_EQ(PKTLIB_Message_Get(ini, again.get(), s), 1);
  EXPECT_EQ(again.offset(), 0);
  // The exception from the first read must survive the failed one, so the old text may be given up
  // only once the new copy exists.
  EXPECT_STREQ(ini->sysException->exceptionId, "IDL:X");
}

TEST_F(PktlibTest, MalformedBodiesAreRefused) {
  const char *reqIn = "PKTLIB_IIOP_Message_Request_Get";
  const char *repIn = "PKTLIB_IIOP_Message_Reply_Get";
  const char *excIn = "PKTLIB_IIOP_Message_ReplyBody_SystemException_Get";
  // These four pieces, in the order head, key, operation, tail, make a valid Request body of 12 +
  // 16 + 8 + 9 = 45 bytes. The Request rows below leave out, cut or change one of them.
  Bytes key = cat({be32(10), text("IIOP:twx::"), {0, 0}});
  Bytes op = cat({be32(4), text("TSP"), {0}});
  Bytes head = cat({be32(0), be32(1), {1, 0, 0, 0}});
  Bytes tail = cat({be32(0), be32(0), {0}});
  // The false lengths are picked to expose signed or wrapping arithmetic: 0xFFFFFFFF is -1 as an
  // int32_t, and adding a few bytes to 0x7FFFFFFF overflows. A length has to be compared with the
  // bytes that are left. The rows of 11 bytes miss the fixed first 12 by one.
  struct Case {
    const char *what;
    int32_t type;
    Bytes body;
    int32_t id;
    const char *in;
  } cases[] = {
      {"reply too short", 1, Bytes(11, 0), 2, repIn},
      {"reply without L", 1, cat({be32(0), be32(1), be32(0), {0, 0}}), 2, repIn},
      {"reply service context", 1, cat({be32(1), be32(1), be32(0), be32(0), {0}}), 17, repIn},
      {"reply status 4", 1, cat({be32(0), be32(1), be32(4), be32(0), {0}}), 20, repIn},
      {"exception id length lies", 1, cat({be32(0), be32(1), be32(2), be32(0xFFFFFFFF), {1, 2}}),
       13, excIn},
      {"exception id cut", 1, cat({be32(0), be32(1), be32(2), {0, 0}}), 13, excIn},
      {"exception without codes", 1, cat({be32(0), be32(1), be32(2), be32(1), {'x'}, be32(0)}), 2,
       excIn},
      {"request too short", 0, Bytes(11, 0), 2, reqIn},
      {"request service context", 0, cat({be32(3), be32(1), {1, 0, 0, 0}, key, op, tail}), 17,
       reqIn},
      {"response expected 2", 0, cat({be32(0), be32(1), {2, 0, 0, 0}, key, op, tail}), 19, reqIn},
      {"key length lies", 0, cat({head, be32(0xFFFFFFFF), text("IIOP")}), 14, reqIn},
      {"key without padding", 0, cat({head, be32(10), text("IIOP:twx::")}), 14, reqIn},
      {"other key", 0, cat({head, be32(10), text("IIOP:twy::"), {0, 0}, op, tail}), 11, reqIn},
      {"operation length lies", 0, cat({head, key, be32(0x7FFFFFFF), text("TSP")}), 13, reqIn},
      {"other operation", 0, cat({head, key, be32(4), text("TSQ"), {0}, tail}), 12, reqIn},
      {"principal present", 0, cat({head, key, op, be32(1), be32(0), {0}}), 18, reqIn},
      {"request without L", 0, cat({head, key, op, be32(0), {0, 0}}), 2, reqIn},
  };
  for (const Case &c : cases) {
    clear();
    PktCntxt *ctx = c.type == 1 ? ini : rsp;
    // Type and byte order normally come from the header. They are set for each row, because no
    // header is read here.
    ctx->messageType = c.type;
    ctx->bigEndian = 1;
    TestBuf b = TestBuf::of(c.body);
    EXPECT_EQ(PKTLIB_Message_Get(ctx, b.get(), s), 1) << c.what;
    EXPECT_EQ(b.offset(), 0) << c.what;
    EXPECT_EQ(b.length(), (int32_t)c.body.size()) << c.what;
    // Three records tell the story from the inside out: the check that failed, the GIOP body
    // reader with 24 for a Reply or 23 for a Request, and the outer entry point.
    EXPECT_EQ(recs(), (std::vector<Rec>{{66, c.id, c.in},
                                        {66, c.type == 1 ? 24 : 23, "PKTLIB_IIOP_Message_Get"},
                                        {MOD_PKT, PKT_ERR_BODY_GET, "PKTLIB_Message_Get"}}))
        << c.what;
  }
  // An operation sent without its NUL is still the same operation.
  clear();
  rsp->messageType = 0;
  // The length field is 3 here where the default packet has 4, and the tail follows the text
  // directly. The match must ignore the missing NUL and still find the tail in the right place.
  TestBuf noNul = TestBuf::of(cat({head, key, be32(3), text("TSP"), tail, {0xF7}}));
  EXPECT_EQ(PKTLIB_Message_Get(rsp, noNul.get(), s), 0);
  EXPECT_EQ(noNul.valid(), (Bytes{0xF7}));
  // Own framing: a Request shorter than its id.
  ini->framing = 1;
  ini->messageType = 0;
  // The id needs four bytes and only three are there; the call must fail without consuming them.
  TestBuf own = TestBuf::of({1, 2, 3});
  EXPECT_EQ(PKTLIB_Message_Get(ini, own.get(), s), 1);
  EXPECT_EQ(own.offset(), 0);
}

}  // namespace
