// The verb API over a fake of the session functions (linked in with
// --wrap): connect handshake, provide and chain round trips, reply header
// checks and network failures, with golden bytes written by hand.
#include "client/torval.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/ccutils.h"
#include "client/tests/support/testbundle.h"
#include "runtime/tests/support/testenv.h"
#include "session/sesmgr.h"

using Bytes = std::vector<uint8_t>;

namespace {

struct Fake {
  int32_t room = 0;
  Bytes connectBlock;
  Bytes connectReply;
  std::vector<Bytes> sent;
  std::vector<Bytes> replies;
  int32_t failSend = 0; // session code of a scripted send failure
  int32_t cancels = 0;
};
Fake gFake;

BUFMGR_Buf *bufferWith(const Bytes &payload) {
  BUFMGR_Buf *b = nullptr;
  if (BUFMGR_Buf_Alloc(gCCU.bufManager, &b, gFake.room + (int32_t)payload.size() + 8,
                       gCCU.errorStack) != 0)
    return nullptr;
  b->headerOffset = gFake.room;
  b->length = (int32_t)payload.size();
  if (!payload.empty()) memcpy(b->data + b->headerOffset, payload.data(), payload.size());
  return b;
}

Bytes payloadOf(const BUFMGR_Buf *b) {
  const uint8_t *p = b->data + b->headerOffset;
  return Bytes(p, p + b->length);
}

}  // namespace

extern "C" {
int32_t __real_SESMGR_Session_Attribute_Get(SESSION *, int32_t, void *, int32_t, int32_t *,
                                            ERRLIB_ErrorStack *);
int32_t __wrap_SESMGR_Session_Attribute_Get(SESSION *s, int32_t id, void *dest, int32_t length,
                                            int32_t *needed, ERRLIB_ErrorStack *stack) {
  if (id != 9) return __real_SESMGR_Session_Attribute_Get(s, id, dest, length, needed, stack);
  memcpy(dest, &gFake.room, sizeof gFake.room);
  *needed = 4;
  return 0;
}
int32_t __wrap_SESMGR_Session_Connect(SESSION *, BUFMGR_Buf **buffer, int32_t,
                                      ERRLIB_ErrorStack *, ERRLIB_ErrorStack *) {
  gFake.connectBlock = payloadOf(*buffer);
  EXPECT_EQ((*buffer)->headerOffset, gFake.room);
  BUFMGR_Buf_Free(*buffer, nullptr);
  *buffer = bufferWith(gFake.connectReply);
  return 0;
}
int32_t __wrap_SESMGR_Session_Send(SESSION *, BUFMGR_Buf *buffer, void *, ERRLIB_ErrorStack *,
                                   ERRLIB_ErrorStack *code) {
  EXPECT_EQ(buffer->headerOffset, gFake.room);
  gFake.sent.push_back(payloadOf(buffer));
  BUFMGR_Buf_Free(buffer, nullptr);
  if (gFake.failSend == 0) return 0;
  ERRLIB_ErrorStack_AddError(code, 2, gFake.failSend, 52, "", "fake", "fake", 1, "");
  return 1;
}
int32_t __wrap_SESMGR_Session_Recv(SESSION *, BUFMGR_Buf **buffer, ERRLIB_ErrorStack *,
                                   ERRLIB_ErrorStack *) {
  if (gFake.replies.empty()) return 1;
  *buffer = bufferWith(gFake.replies.front());
  gFake.replies.erase(gFake.replies.begin());
  return 0;
}
int32_t __wrap_SESMGR_Session_Cancel(SESSION *, int32_t, ERRLIB_ErrorStack *,
                                     ERRLIB_ErrorStack *) {
  gFake.cancels++;
  return 0;
}
int32_t __wrap_SESMGR_Session_Disconnect(SESSION *, ERRLIB_ErrorStack *, ERRLIB_ErrorStack *) {
  return 0;
}
}

namespace {

void put32(Bytes &b, int32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back((uint8_t)((uint32_t)v >> shift));
}

void item(Bytes &b, int32_t tag, int32_t value) {
  put32(b, tag);
  put32(b, 4);
  put32(b, value);
}

const char kMagic[] = "Tarnfield";

Bytes magic(int32_t count) {
  Bytes b(kMagic, kMagic + 9);
  put32(b, count);
  return b;
}

// A reply: version 9, server type 1, version 0x05050000, mask 2047, no
// encryption; no code page (the server uses the core one).
Bytes goodReply() {
  Bytes b = magic(5);
  for (int32_t tag : {11, 9, 7, 6, 3}) {
    int32_t v = tag == 11 ? 0 : tag == 9 ? 2047 : tag == 7 ? 0x05050000 : tag == 6 ? 1 : 9;
    item(b, tag, v);
  }
  return b;
}

class TorvalTest : public tarnw_test::TempDirTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    gFake = Fake();
    gFake.room = GetParam();
    gFake.connectReply = goodReply();
    ASSERT_EQ(mkdir(path("b").c_str(), 0700), 0);
    client_test::TestBundle b;
    b.logging = "7";
    dir_ = client_test::writeTestBundle(path("b"), b);
    config_ = dir_ + client_test::kTestBundleIni;
    info_ = {TARNW_BINARY_DIR "/messages/oxtwl20i.cat", dir_.c_str(), config_.c_str()};
    ASSERT_EQ(TqInit(&info_), 0);
  }
  void TearDown() override {
    EXPECT_EQ(TqExit(), 0);
    TempDirTest::TearDown();
  }

  int16_t connect() {
    int16_t c = 0;
    EXPECT_EQ(TqAllocConnect(&c), 0);
    TSPProvide p[] = {{kTSP_PID_HOST, 9, TSP_PROVIDE_STRING, (void *)"127.0.0.1"},
                      {kTSP_PID_PORT, 4, TSP_PROVIDE_STRING, (void *)"4000"}};
    EXPECT_EQ(TqProvide(c, 1, 1, 2, p, 0), 0);
    EXPECT_EQ(TqDoConnect(c), 0);
    return c;
  }

  std::vector<std::pair<int32_t, std::string>> diagnostics(int16_t h, int16_t level) {
    std::vector<std::pair<int32_t, std::string>> out;
    int32_t n = 0;
    EXPECT_EQ(TqGetDiagnostic(h, level, 0, nullptr, &n), 0);
    for (int32_t i = 1; i <= n; i++) {
      char text[2048];
      TSPDiagnostic d = {};
      d.text = text;
      EXPECT_EQ(TqGetDiagnostic(h, level, i, &d, nullptr), 0);
      out.emplace_back(d.nativeCode, text);
    }
    return out;
  }

  std::string dir_, config_;
  TqInitInfo info_{};
};

TEST(TorvalNotStarted, VerbsGiveTwoAndExitIsHarmless) {
  int16_t c = 7;
  EXPECT_EQ(TqAllocConnect(&c), 2);
  EXPECT_EQ(TqDoConnect(1), 2);
  EXPECT_EQ(TqExit(), 0);
  EXPECT_EQ(TqExit(), 0);
}

TEST_P(TorvalTest, ConnectSendsTheBlockAndTakesTheReply) {
  int16_t c = connect();
  Bytes expected = magic(6);
  for (auto [tag, value] : {std::pair{1, 7}, {2, 9}, {4, 0}, {5, 0}, {8, 2047}, {13, -1}})
    item(expected, tag, value);
  ASSERT_EQ(expected.size(), 85u);
  EXPECT_EQ(gFake.connectBlock, expected);
  int32_t version = 0, type = 0;
  TSPProvide get[] = {{kTSP_PID_SERVERVERSION, 4, TSP_PROVIDE_INTEGER, &version},
                      {kTSP_PID_SERVERTYPE, 4, TSP_PROVIDE_INTEGER, &type}};
  EXPECT_EQ(TqProvide(c, 1, 2, 2, get, 0), 0);
  EXPECT_EQ(version, 0x05050000);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(TqDoConnect(c), 2);  // already connected
  EXPECT_EQ(diagnostics(c, 1).at(0).first, 5340);
  EXPECT_EQ(TqDisconnect(c), 0);
}

TEST_P(TorvalTest, ConnectReplyFaults) {
  struct Case {
    const char *name;
    Bytes reply;
    int32_t number;
  };
  Bytes badMagic = goodReply();
  badMagic[0] = 'X';
  Bytes version10 = goodReply();
  version10[version10.size() - 1] = 10;
  Bytes wideMask = magic(5);
  for (auto [tag, v] : {std::pair{3, 9}, {6, 1}, {7, 1}, {9, 4096}, {11, 0}}) item(wideMask, tag, v);
  Bytes badLength = magic(1);
  put32(badLength, 3);
  put32(badLength, 5);
  Bytes unknownTag = magic(6);
  put32(unknownTag, 20);
  put32(unknownTag, 5);
  for (int i = 0; i < 5; i++) unknownTag.push_back(0);
  for (auto [tag, v] : {std::pair{3, 9}, {6, 1}, {7, 1}, {9, 7}, {11, 0}}) item(unknownTag, tag, v);
  Bytes noKind = magic(4);
  for (auto [tag, v] : {std::pair{3, 9}, {6, 1}, {7, 1}, {9, 7}}) item(noKind, tag, v);
  const Case cases[] = {{"magic", badMagic, 5150},      {"version 10", version10, 5152},
                        {"mask", wideMask, 5152},        {"length", badLength, 5151},
                        {"unknown tag", unknownTag, 0}, {"no kind", noKind, 5152}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    gFake.connectReply = k.reply;
    int16_t c = 0;
    ASSERT_EQ(TqAllocConnect(&c), 0);
    TSPProvide p[] = {{kTSP_PID_HOST, 1, TSP_PROVIDE_STRING, (void *)"h"},
                      {kTSP_PID_PORT, 1, TSP_PROVIDE_STRING, (void *)"1"}};
    ASSERT_EQ(TqProvide(c, 1, 1, 2, p, 0), 0);
    EXPECT_EQ(TqDoConnect(c), k.number == 0 ? 0 : 2);
    if (k.number != 0) {
      EXPECT_EQ(diagnostics(c, 1).at(0).first, k.number);
    }
    EXPECT_EQ(TqDisconnect(c), 0);
  }
}

// Request: version 9, verb 2, one entry 19 with a get of id 10000.
TEST_P(TorvalTest, ProvideTravelsAsAChainEntry) {
  int16_t c = connect();
  int32_t value = 0;
  int32_t version = 0;
  TSPProvide get[] = {{kTSP_PID_SERVERVERSION, 4, TSP_PROVIDE_INTEGER, &version},
                      {kRSRVC_PID_NOSCAN, 4, TSP_PROVIDE_INTEGER, &value}};
  Bytes reply;
  put32(reply, 9);
  put32(reply, 1);  // success with information
  put32(reply, 1);
  put32(reply, 1);
  Bytes body;
  put32(body, 1);
  put32(body, 42);
  reply.push_back(19);
  put32(reply, (int32_t)body.size());
  reply.insert(reply.end(), body.begin(), body.end());
  reply.push_back(0xCC);
  gFake.replies.push_back(reply);
  EXPECT_EQ(TqProvide(c, 1, 2, 2, get, 0), 1);
  EXPECT_EQ(value, 42);
  Bytes expected;
  put32(expected, 9);
  put32(expected, 2);
  put32(expected, 1);
  expected.push_back(19);
  Bytes entry = {0x00, 0x01, 0x02};
  put32(entry, 1);
  put32(entry, 10000);
  entry.push_back(3);
  put32(expected, (int32_t)entry.size());
  expected.insert(expected.end(), entry.begin(), entry.end());
  expected.push_back(0xCC);
  ASSERT_EQ(gFake.sent.size(), 1u);
  EXPECT_EQ(gFake.sent[0], expected);
  EXPECT_EQ(TqDisconnect(c), 0);
}

TEST_P(TorvalTest, ReplyHeaderFaults) {
  int16_t c = connect();
  int32_t value = 0;
  TSPProvide set[] = {{kRSRVC_PID_NOSCAN, 4, TSP_PROVIDE_INTEGER, &value}};
  Bytes wrongVersion;
  put32(wrongVersion, 8);
  put32(wrongVersion, 0);
  gFake.replies.push_back(wrongVersion);
  EXPECT_EQ(TqProvide(c, 1, 1, 1, set, 0), 2);
  EXPECT_EQ(diagnostics(c, 1).at(0).first, 5107);

  Bytes text;
  put32(text, 9);
  put32(text, 3);
  text.push_back(4);
  text.insert(text.end(), {'o', 'o', 'p', 's'});
  gFake.replies.push_back(text);
  EXPECT_EQ(TqProvide(c, 1, 1, 1, set, 0), 2);
  auto d = diagnostics(c, 1);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].first, 5053);
  EXPECT_EQ(d[1], std::make_pair(5053, std::string("oops")));
  EXPECT_EQ(TqDisconnect(c), 0);
}

TEST_P(TorvalTest, NetworkFailureMarksTheConnectionDead) {
  int16_t c = connect();
  int32_t value = 0;
  TSPProvide set[] = {{kRSRVC_PID_NOSCAN, 4, TSP_PROVIDE_INTEGER, &value}};
  gFake.failSend = 209;
  EXPECT_EQ(TqProvide(c, 1, 1, 1, set, 0), 2);
  int32_t dead = 0;
  TSPProvide get[] = {{kTSP_PID_CONNECTIONDEAD, 4, TSP_PROVIDE_INTEGER, &dead}};
  EXPECT_EQ(TqProvide(c, 1, 2, 1, get, 0), 0);
  EXPECT_EQ(dead, 1);
  EXPECT_EQ(TqDisconnect(c), 0);
}

TEST_P(TorvalTest, LocalProvideChecks) {
  int16_t c = 0;
  ASSERT_EQ(TqAllocConnect(&c), 0);
  int32_t v = 7, size = 0;
  struct Case {
    TSPProvide p;
    int16_t op;
    int32_t cache;
    int32_t result;
    int32_t number;
  } cases[] = {
      {{kTSP_PID_PACKETSIZE, 4, TSP_PROVIDE_INTEGER, &size}, 2, 0, 0, 0},
      {{4000, 4, TSP_PROVIDE_INTEGER, &v}, 1, 0, 2, 5205},
      {{kTSP_PID_SERVERVERSION, 4, TSP_PROVIDE_INTEGER, &v}, 1, 0, 2, 5223},
      {{kTSP_PID_HOST, 4, TSP_PROVIDE_INTEGER, &v}, 1, 0, 2, 5200},
      {{kRSRVC_PID_NOSCAN, 4, TSP_PROVIDE_INTEGER, &v}, 2, 1, 2, 5223},
      {{kRSRVC_PID_NOSCAN, 4, TSP_PROVIDE_INTEGER, &v}, 1, 0, 2, 5110},
  };
  for (auto &k : cases) {
    SCOPED_TRACE(k.p.id);
    EXPECT_EQ(TqProvide(c, 1, k.op, 1, &k.p, k.cache), k.result);
    if (k.number != 0) {
      EXPECT_EQ(diagnostics(c, 1).at(0).first, k.number);
    }
  }
  EXPECT_EQ(size, 31900);
  EXPECT_EQ(TqProvide(c, 2, 2, 1, &cases[0].p, 0), 4);
  EXPECT_EQ(TqDisconnect(c), 0);
}

INSTANTIATE_TEST_SUITE_P(HeaderRoom, TorvalTest, ::testing::Values(0, 64));

}  // namespace
