// The test server's codecs against bytes written by hand: the connect
// reply, a chain reply with a provide value, a failing entry with its
// diagnostic entry last, a malformed request, and the transcript.
#include "testserver/core/tscore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "runtime/tests/support/testenv.h"
#include "session/testsupport/srvfixture.h"

namespace {

using Bytes = std::string;

void put32(Bytes &b, int32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back((char)((uint32_t)v >> shift));
}

void item(Bytes &b, int32_t tag, int32_t value) {
  put32(b, tag);
  put32(b, 4);
  put32(b, value);
}

// The client's 85-byte connect block: offer 7 to 9, mask 2047.
Bytes connectBlock() {
  Bytes b = "Tarnfield";
  put32(b, 6);
  item(b, 1, 7);
  item(b, 2, 9);
  item(b, 4, 0);
  item(b, 5, 0);
  item(b, 8, 2047);
  item(b, 13, -1);
  return b;
}

// Version 9, verb 2, the entries given as {code byte, body}.
Bytes chain(const std::vector<std::pair<uint8_t, Bytes>> &entries) {
  Bytes b;
  put32(b, 9);
  put32(b, 2);
  put32(b, (int32_t)entries.size());
  for (auto &e : entries) {
    b.push_back((char)e.first);
    put32(b, (int32_t)e.second.size());
    b += e.second;
    b.push_back((char)0xCC);
  }
  return b;
}

class TestServerCodecs : public tarnw_test::TempDirTest {
 protected:
  void start(const std::string &profileText) {
    ASSERT_TRUE(writeFile("p.ini", profileText));
    twts::Profile p;
    std::string error;
    ASSERT_TRUE(twts::loadProfile(path("p.ini"), "", &p, &error)) << error;
    server_ = std::make_unique<twts::TestServer>(p);
    ASSERT_TRUE(server_->start()) << server_->error();
    s_ = client_.session("127.0.0.1:" + std::to_string(server_->port()));
    ASSERT_NE(s_, nullptr);
  }
  void TearDown() override {
    if (server_) server_->stop();
    TempDirTest::TearDown();
  }
  // A connect buffer holding the block behind the session's room.
  BUFMGR_Buf *blockBuffer(const Bytes &block) {
    BUFMGR_Buf *b = nullptr;
    if (BUFMGR_Buf_Alloc(client_.bm, &b, SESSION_HEADER_ROOM + (int32_t)block.size(),
                         client_.st) != 0)
      return nullptr;
    b->headerOffset = SESSION_HEADER_ROOM;
    b->length = (int32_t)block.size();
    memcpy(b->data + SESSION_HEADER_ROOM, block.data(), block.size());
    return b;
  }
  // Connects with the block and returns the ACCEPT data.
  Bytes connect(const Bytes &block) {
    BUFMGR_Buf *b = blockBuffer(block);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(SESMGR_Session_Connect(s_, &b, 10, client_.st, client_.cs), 0)
        << srvtest::describe(client_.cs);
    Bytes out;
    if (b != nullptr) {
      out.assign((const char *)b->data + b->headerOffset, b->length);
      BUFMGR_Buf_Free(b, client_.st);
    }
    return out;
  }
  Bytes call(const Bytes &request) {
    Bytes reply;
    EXPECT_EQ(client_.call(s_, request, &reply), 0) << srvtest::describe(client_.cs);
    return reply;
  }

  std::unique_ptr<twts::TestServer> server_;
  srvtest::Client client_;
  SESSION *s_ = nullptr;
};

TEST_F(TestServerCodecs, ConnectReplyItems) {
  start("[Connect]\nServerVersion=0x05030000\n");
  Bytes expected = "Tarnfield";
  put32(expected, 7);
  item(expected, 3, 9);
  item(expected, 6, 1);
  item(expected, 7, 0x05030000);
  item(expected, 9, 2047);
  put32(expected, 10);
  put32(expected, 9);
  put32(expected, 5);
  expected += "UTF-8";
  item(expected, 11, 0);
  item(expected, 13, 1285);
  EXPECT_EQ(connect(connectBlock()), expected);
  EXPECT_EQ(server_->transcript().at(0), "connect type=0 version=0 offered=2047");
}

TEST_F(TestServerCodecs, ConnectKeyMaterialByKind) {
  for (int kind : {1, 3}) {
    SCOPED_TRACE(kind);
    start("[Connect]\nEncryption=" + std::to_string(kind) + "\n");
    Bytes reply = connect(connectBlock());
    // Items 3, 6, 7, 9, 10, 11, then 12 {length, count, bytes}.
    size_t at = 9 + 4 + 4 * 12 + 17 + 12;
    ASSERT_GT(reply.size(), at + 8);
    Bytes head;
    put32(head, 12);
    put32(head, kind == 1 ? 12 : 6);
    put32(head, kind == 1 ? 8 : 2);
    EXPECT_EQ(reply.substr(at, 12), head);
    server_->stop();
    server_.reset();
  }
}

TEST_F(TestServerCodecs, MalformedConnectBlockIsRefused) {
  start("");
  Bytes block = connectBlock();
  block[3] = 'x';
  BUFMGR_Buf *b = blockBuffer(block);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SESMGR_Session_Connect(s_, &b, 10, client_.st, client_.cs), 1);
  if (b != nullptr) BUFMGR_Buf_Free(b, client_.st);
  EXPECT_EQ(server_->transcript().at(0), "connect refused: malformed connect block");
}

// A get of id 10001 at level 1: object 0, level 1, op 2, count 1, FI32 id,
// type 3; answered FI32 count 1 and the profile's value 77.
TEST_F(TestServerCodecs, ProvideGetAnswersFromTheProfile) {
  start("[Provide.1]\n10001=77\n");
  connect(connectBlock());
  Bytes body = {0x00, 0x01, 0x02, 0x01, 0x00, 0x00, 0x27, 0x11, 0x03};
  Bytes expected;
  put32(expected, 9);
  put32(expected, 0);
  put32(expected, 1);
  put32(expected, 1);
  expected.push_back(19);
  put32(expected, 8);
  put32(expected, 1);
  put32(expected, 77);
  expected.push_back((char)0xCC);
  EXPECT_EQ(call(chain({{19, body}})), expected);
  EXPECT_EQ(server_->transcript().back(), "provide level=1 op=2 object=0 10001=77");
}

// An id the profile does not hold answers the empty value and stays
// unheld: a second get finds it as absent as the first.
TEST_F(TestServerCodecs, ProvideGetOfAnUnheldIdStoresNothing) {
  start("[Provide.1]\n10002=5\n");
  connect(connectBlock());
  Bytes body = {0x00, 0x01, 0x02, 0x01, 0x00, 0x00, 0x27, 0x11, 0x03};
  Bytes expected;
  put32(expected, 9);
  put32(expected, 0);
  put32(expected, 1);
  put32(expected, 1);
  expected.push_back(19);
  put32(expected, 8);
  put32(expected, 1);
  put32(expected, 0);
  expected.push_back((char)0xCC);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    EXPECT_EQ(call(chain({{19, body}})), expected);
    EXPECT_EQ(server_->transcript().back(), "provide level=1 op=2 object=0 10001 not provided");
  }
}

// An entry the server does not serve fails; its diagnostic comes last as
// entry 11: I32 1, S text, I32 0, I16 2, I16 3, U32 43, I32 0, I32 0.
TEST_F(TestServerCodecs, FailingEntryGetsItsDiagnosticLast) {
  start("");
  connect(connectBlock());
  const std::string text = "[HYC00]Verb 43 is not served";
  Bytes diag = {0x01, (char)text.size()};
  diag += text;
  diag += Bytes{0x00, 0x02, 0x03, 43, 0x00, 0x00};
  Bytes expected;
  put32(expected, 9);
  put32(expected, 2);
  put32(expected, 2);
  put32(expected, 1);
  expected.push_back(43);
  put32(expected, 0);
  expected.push_back((char)0xCC);
  expected.push_back(11);
  put32(expected, (int32_t)diag.size());
  expected += diag;
  expected.push_back((char)0xCC);
  // Nothing is answered after the failing entry.
  Bytes logoff = {0x01};
  EXPECT_EQ(call(chain({{43, Bytes(1, '\0')}, {13, logoff}})), expected);
}

// A reply held for a cancel when the server stops: the stop lets it go
// (answered as usual) and ends cleanly instead of closing the session under
// its running exchange.
TEST_F(TestServerCodecs, StopReleasesAHeldReply) {
  start("[Reply]\nDelayVerb=19\n");
  connect(connectBlock());
  Bytes body = {0x00, 0x01, 0x02, 0x01, 0x00, 0x00, 0x27, 0x11, 0x03};
  Bytes reply;
  int32_t rc = -1;
  std::thread caller([&] { rc = client_.call(s_, chain({{19, body}}), &reply); });
  for (int i = 0; i < 1000 && server_->heldReplies() == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server_->heldReplies(), 1);
  EXPECT_TRUE(server_->stop());
  caller.join();
  EXPECT_EQ(rc, 0);
  ASSERT_GE(reply.size(), 8u);
  EXPECT_EQ(reply.substr(4, 4), Bytes(4, '\0'));  // status 0
}

TEST_F(TestServerCodecs, MalformedRequestGetsAFailureText) {
  start("");
  connect(connectBlock());
  Bytes request = chain({{19, Bytes(3, '\0')}});
  request.back() = 0x00;  // no end marker
  Bytes expected;
  put32(expected, 9);
  put32(expected, 3);
  expected.push_back(17);
  expected += "malformed request";
  EXPECT_EQ(call(request), expected);
}

}  // namespace
