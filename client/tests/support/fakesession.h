// A fake of the session manager's client road for the client-core tests:
// the test links with --wrap of the session functions below, scripts the
// connect reply and the replies, and reads back what was sent. Payloads are
// decrypted and encrypted by the agreed kind as a server would. Also the
// helpers that build connect replies and chained replies by hand, and a
// fixture that starts the client core on a test bundle. Header only; one
// test file per executable includes it (it defines the wrappers).
#ifndef TARNW_CLIENT_TESTS_FAKESESSION_H
#define TARNW_CLIENT_TESTS_FAKESESSION_H

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "client/byteswap.h"
#include "client/ccutils.h"
#include "client/descrypt.h"
#include "client/tests/support/testbundle.h"
#include "client/torval.h"
#include "runtime/ktattrl.h"
#include "runtime/tests/support/testenv.h"
#include "session/sesmgr.h"

namespace client_test {

using Bytes = std::vector<uint8_t>;

struct Fake {
  int32_t room = 0;
  Bytes connectBlock;
  Bytes connectReply;
  std::vector<Bytes> sent;     // requests, decrypted
  std::vector<Bytes> replies;  // replies, encrypted on the way
  int32_t failSend = 0;        // session diagnostic code of a send failure
  int32_t failConnect = 0;     // the same for the connect
  bool holdReply = false;      // a receive waits (bounded) for a cancel
  int32_t replyTimeout = -1;   // the time-out the last receive was given
  // The server's side of the payload protection.
  DES_Context *requestCipher = nullptr;
  DES_Context *replyCipher = nullptr;
  ByteSwap_Context *swap = nullptr;
};
inline Fake gFake;
// Touched by a second thread while a receive waits.
inline std::atomic<int32_t> gFakeCancels{0};
inline std::atomic<bool> gFakeWaiting{false};

inline void resetFake(int32_t room) {
  if (gFake.requestCipher != nullptr) DES_DeleteContext(gFake.requestCipher, nullptr);
  if (gFake.replyCipher != nullptr) DES_DeleteContext(gFake.replyCipher, nullptr);
  if (gFake.swap != nullptr) ByteSwap_DeleteContext(gFake.swap, nullptr);
  gFake = Fake();
  gFake.room = room;
  gFakeCancels = 0;
  gFakeWaiting = false;
}

inline BUFMGR_Buf *fakeBuffer(const Bytes &payload) {
  BUFMGR_Buf *b = nullptr;
  if (BUFMGR_Buf_Alloc(gCCU.bufManager, &b, gFake.room + (int32_t)payload.size() + 16,
                       gCCU.errorStack) != 0)
    return nullptr;
  b->headerOffset = gFake.room;
  b->length = (int32_t)payload.size();
  if (!payload.empty()) memcpy(b->data + b->headerOffset, payload.data(), payload.size());
  return b;
}

inline Bytes payloadOf(const BUFMGR_Buf *b) {
  const uint8_t *p = b->data + b->headerOffset;
  return Bytes(p, p + b->length);
}

}  // namespace client_test

extern "C" {
int32_t __real_SESMGR_Session_Attribute_Get(SESSION *, int32_t, void *, int32_t, int32_t *,
                                            ERRLIB_ErrorStack *);
int32_t __wrap_SESMGR_Session_Attribute_Get(SESSION *s, int32_t id, void *dest, int32_t length,
                                            int32_t *needed, ERRLIB_ErrorStack *stack) {
  if (id != 9) return __real_SESMGR_Session_Attribute_Get(s, id, dest, length, needed, stack);
  memcpy(dest, &client_test::gFake.room, sizeof(int32_t));
  *needed = 4;
  return 0;
}
int32_t __wrap_SESMGR_Session_Connect(SESSION *, BUFMGR_Buf **buffer, int32_t, ERRLIB_ErrorStack *,
                                      ERRLIB_ErrorStack *code) {
  using client_test::gFake;
  gFake.connectBlock = client_test::payloadOf(*buffer);
  EXPECT_EQ((*buffer)->headerOffset, gFake.room);
  BUFMGR_Buf_Free(*buffer, nullptr);
  *buffer = nullptr;
  if (gFake.failConnect != 0) {
    ERRLIB_ErrorStack_AddError(code, 2, gFake.failConnect, 52, "", "fake", "fake", 1, "");
    return 1;
  }
  *buffer = client_test::fakeBuffer(gFake.connectReply);
  return 0;
}
int32_t __wrap_SESMGR_Session_Send(SESSION *, BUFMGR_Buf *buffer, void *, ERRLIB_ErrorStack *,
                                   ERRLIB_ErrorStack *code) {
  using client_test::gFake;
  EXPECT_EQ(buffer->headerOffset, gFake.room);
  if (gFake.requestCipher != nullptr) {
    EXPECT_EQ(DES_DecryptData(gFake.requestCipher, buffer, buffer, nullptr), 0);
  }
  if (gFake.swap != nullptr) {
    EXPECT_EQ(ByteSwap_DecryptData(gFake.swap, buffer, buffer, nullptr), 0);
  }
  gFake.sent.push_back(client_test::payloadOf(buffer));
  BUFMGR_Buf_Free(buffer, nullptr);
  if (gFake.failSend == 0) return 0;
  ERRLIB_ErrorStack_AddError(code, 2, gFake.failSend, 52, "", "fake", "fake", 1, "");
  return 1;
}
int32_t __wrap_SESMGR_Session_Recv(SESSION *, BUFMGR_Buf **buffer, ERRLIB_ErrorStack *,
                                   ERRLIB_ErrorStack *) {
  using client_test::gFake;
  if (gFake.holdReply) {
    client_test::gFakeWaiting = true;
    for (int i = 0; i < 10000 && client_test::gFakeCancels == 0; i++) usleep(1000);
  }
  if (gFake.replies.empty()) return 1;
  BUFMGR_Buf *b = client_test::fakeBuffer(gFake.replies.front());
  gFake.replies.erase(gFake.replies.begin());
  if (gFake.replyCipher != nullptr) {
    EXPECT_EQ(DES_EncryptData(gFake.replyCipher, b, b, nullptr), 0);
  }
  if (gFake.swap != nullptr) {
    EXPECT_EQ(ByteSwap_EncryptData(gFake.swap, b, b, nullptr), 0);
  }
  *buffer = b;
  return 0;
}
int32_t __wrap_SESMGR_Session_RecvTimed(SESSION *s, BUFMGR_Buf **buffer, int32_t timeout,
                                        ERRLIB_ErrorStack *d, ERRLIB_ErrorStack *c) {
  client_test::gFake.replyTimeout = timeout;
  return __wrap_SESMGR_Session_Recv(s, buffer, d, c);
}
int32_t __wrap_SESMGR_Session_Cancel(SESSION *, int32_t, ERRLIB_ErrorStack *, ERRLIB_ErrorStack *) {
  client_test::gFakeCancels++;
  return 0;
}
int32_t __wrap_SESMGR_Session_Disconnect(SESSION *, ERRLIB_ErrorStack *, ERRLIB_ErrorStack *) {
  return 0;
}
}

namespace client_test {

inline void put32(Bytes &b, int32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back((uint8_t)((uint32_t)v >> shift));
}

inline void putText(Bytes &b, const std::string &t) {
  b.push_back((uint8_t)t.size());
  b.insert(b.end(), t.begin(), t.end());
}

inline void item(Bytes &b, int32_t tag, int32_t value) {
  put32(b, tag);
  put32(b, 4);
  put32(b, value);
}

inline Bytes magic(int32_t count) {
  static const char kMagic[] = "Tarnfield";
  Bytes b(kMagic, kMagic + 9);
  put32(b, count);
  return b;
}

constexpr int32_t kServerVersion = 0x05050000;

// A connect reply: protocol 9, server type 1, server version 5.5, mask 2047,
// the encryption kind and its key material; no code page (the server uses
// the core one).
inline Bytes connectReply(int32_t kind = 0, const Bytes &key = Bytes()) {
  Bytes b = magic(key.empty() ? 5 : 6);
  for (auto [tag, v] : {std::pair{11, kind}, {9, 2047}, {7, kServerVersion}, {6, 1}, {3, 9}})
    item(b, tag, v);
  if (!key.empty()) {
    put32(b, 12);
    put32(b, 4 + (int32_t)key.size());
    put32(b, (int32_t)key.size());
    b.insert(b.end(), key.begin(), key.end());
  }
  return b;
}

// A chained reply {version, status, count, failing entry, entries}.
using Entry = std::pair<uint32_t, Bytes>;
inline Bytes chainReply(int32_t status, const std::vector<Entry> &entries, int32_t failing = 0,
                        int32_t version = 9) {
  Bytes b;
  put32(b, version);
  put32(b, status);
  put32(b, (int32_t)entries.size());
  put32(b, failing);
  for (const Entry &e : entries) {
    b.push_back((uint8_t)e.first);
    put32(b, (int32_t)e.second.size());
    b.insert(b.end(), e.second.begin(), e.second.end());
    b.push_back(0xCC);
  }
  return b;
}

// The entries of a chained request (codes below 255); empty when the
// request is not one.
inline std::vector<Entry> chainEntries(const Bytes &request) {
  std::vector<Entry> out;
  auto get32 = [&](size_t at) {
    return (int32_t)((uint32_t)request[at] << 24 | (uint32_t)request[at + 1] << 16 |
                     (uint32_t)request[at + 2] << 8 | request[at + 3]);
  };
  if (request.size() < 12 || get32(4) != 2) return out;
  int32_t count = get32(8);
  size_t at = 12;
  for (int32_t i = 0; i < count && at + 5 <= request.size(); i++) {
    uint32_t code = request[at];
    int32_t length = get32(at + 1);
    at += 5;
    out.emplace_back(code, Bytes(request.begin() + at, request.begin() + at + length));
    at += length;
    EXPECT_EQ(request.at(at), 0xCC);
    at++;
  }
  EXPECT_EQ(at, request.size());
  return out;
}

// A code-11 body with one diagnostic.
inline Bytes diagnosticBody(const std::string &text, int32_t native) {
  Bytes b = {1};
  putText(b, text);
  b.push_back(0x80);
  put32(b, native);
  b.insert(b.end(), {2, 3, 19, 0, 0});
  return b;
}

// Starts the client core on a test bundle (log mask 7) with a fresh fake.
class FakeSessionTest : public tarnw_test::TempDirTest {
 protected:
  // Set before SetUp runs.
  std::string extraIni_;
  bool withVgss_ = true;
  std::vector<std::string> files_;
  int32_t room_ = 0;

  void SetUp() override {
    TempDirTest::SetUp();
    resetFake(room_);
    gFake.connectReply = connectReply();
    ASSERT_EQ(mkdir(path("b").c_str(), 0700), 0);
    TestBundle b;
    b.logging = "7";
    b.extraIni = extraIni_;
    b.withVgss = withVgss_;
    b.files = files_;
    dir_ = writeTestBundle(path("b"), b);
    config_ = dir_ + kTestBundleIni;
    info_ = {TARNW_BINARY_DIR "/messages/oxtwl20i.cat", dir_.c_str(), config_.c_str()};
    ASSERT_EQ(TqInit(&info_), 0);
  }
  void TearDown() override {
    EXPECT_EQ(TqExit(), 0);
    resetFake(0);
    TempDirTest::TearDown();
  }

  // A new connection to host "127.0.0.1", port "4000".
  int16_t withAddress() {
    int16_t c = 0;
    EXPECT_EQ(TqAllocConnect(&c), 0);
    TSPProvide p[] = {{kTSP_PID_HOST, 9, TSP_PROVIDE_STRING, (void *)"127.0.0.1"},
                      {kTSP_PID_PORT, 4, TSP_PROVIDE_STRING, (void *)"4000"}};
    EXPECT_EQ(TqProvide(c, 1, 1, 2, p, 0), 0);
    return c;
  }

  // The same, connected.
  int16_t connect() {
    int16_t c = withAddress();
    EXPECT_EQ(TqDoConnect(c), 0);
    return c;
  }

  // {message number, text} of every diagnostic of a handle.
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

  int32_t firstDiagnostic(int16_t h, int16_t level) {
    auto d = diagnostics(h, level);
    return d.empty() ? 0 : d[0].first;
  }

  std::string dir_, config_;
  TqInitInfo info_{};
};

// The session number LoggedOnTest's logon is answered with.
constexpr uint8_t kLoggedOnSession = 5;

// A connection logged on to session kLoggedOnSession, the fake's record
// of what was sent cleared; disconnected at the end.
class LoggedOnTest : public FakeSessionTest {
 protected:
  void SetUp() override {
    FakeSessionTest::SetUp();
    conn_ = connect();
    KTRN_AttrList *list = nullptr;
    ASSERT_EQ(KTRN_AttrList_Create(&list), 0);
    KTRN_AttrList_AddString(&list, 1, "user");
    gFake.replies.push_back(chainReply(0, {{TSP_VERB_LOGON, {kLoggedOnSession, 0}}}));
    ASSERT_EQ(TqLogon(conn_, list, &sess_), 0);
    KTRN_AttrList_Destroy(list);
    gFake.sent.clear();
  }
  void TearDown() override {
    EXPECT_EQ(TqDisconnect(conn_), 0);
    FakeSessionTest::TearDown();
  }

  // A statement opened on the session, its variables defined and the
  // statement associated with "q", the fake answering as statement
  // `answered`; the fake's record of what was sent cleared.
  int16_t associated(std::vector<TqVarDef> defs, uint8_t answered) {
    int16_t st = 0;
    EXPECT_EQ(TqOpen(sess_, nullptr, &st), 0);
    EXPECT_EQ(TqExtendedDefine(st, (int32_t)defs.size(), defs.data()), 0);
    gFake.replies.push_back(chainReply(
        0, {{TSP_VERB_OPEN, {answered}}, {TSP_VERB_EXTENDEDDEFINE, {}}, {TSP_VERB_ASSOCIATE, {}}}));
    // Any statement request carries the deferred entries.
    EXPECT_EQ(TqAssociate(st, "q"), 0);
    gFake.replies.clear();
    gFake.sent.clear();
    return st;
  }

  int16_t conn_ = 0, sess_ = 0;
};

}  // namespace client_test

#endif
