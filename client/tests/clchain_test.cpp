// Chained round trips over the session fake: cached provides in front of a
// verb, server diagnostics, reply faults, overflow and resend, token
// exchange, logon and logoff, and the payload protection of each kind.
#include "client/clchain.h"

#include "client/clauth.h"
#include "client/tests/support/fakesession.h"
#include "runtime/ktattrl.h"

namespace {

using namespace client_test;

// Anonymous and the scriptable test mechanism, in this order; the payload
// keys of both DES kinds.
std::string mechanismsIni() { return twoMechanismsIni(TARNW_ANON_MECHANISM, TARNW_TEST_MECHANISM); }

// The client reads its keys from this text, while the fake's ciphers are created from the two
// arrays below. Both must hold the same bytes, or neither side can read the other's payload.
const char kKeysIni[] =
    "[Encryption]\nDESKey=0011223344556677\n"
    "TripleDESKey=00112233445566778899AABBCCDDEEFF0123456789ABCDEF\n";
const uint8_t kDesKey[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
const uint8_t kTripleKey[24] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
                                0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// The provide body of one integer record {object id 0, level, op, count 1}.
Bytes provideBody(int32_t level, int32_t op, int32_t id, const int32_t *value) {
  // Level and operation are cut to one byte here, so the helper suits small values only.
  Bytes b = {0x00, (uint8_t)level, (uint8_t)op, 0x01};
  put32(b, id);
  b.push_back(TSP_PROVIDE_INTEGER);
  // A get carries no value: its record ends with the type byte.
  if (value != nullptr) put32(b, *value);
  return b;
}

class ChainTest : public FakeSessionTest {
 protected:
  void SetUp() override {
    withVgss_ = false;
    // The settings have to be in place before the base SetUp runs. Taking the keys from a member
    // lets a derived fixture change them first.
    extraIni_ = mechanismsIni() + keys_;
    files_ = {TARNW_ANON_MECHANISM, TARNW_TEST_MECHANISM};
    FakeSessionTest::SetUp();
  }

  // A get of server id 10001 answered with the given entries.
  int32_t getWith(int16_t h, int16_t level, const std::vector<Entry> &entries, int32_t status = 0,
                  int32_t failing = 0, int32_t *value = nullptr) {
    int32_t dummy = 0;
    TSPProvide p = {kRSRVC_PID_QUERYTIMEOUT, 4, TSP_PROVIDE_INTEGER,
                    value != nullptr ? value : &dummy};
    // The reply is queued before the call because TqProvide makes the whole round trip itself. Its
    // third argument 2 asks for a get, and the final 0 sends at once where a 1 would cache the
    // record.
    gFake.replies.push_back(chainReply(status, entries, failing));
    return TqProvide(h, level, 2, 1, &p, 0);
  }

  // Needs conn_ to be connected. The default reply is the server's session id 5 followed by the
  // code page as a text of five characters; the returned handle is the client's own and need not
  // equal that id.
  int16_t logon(Bytes reply = {0x05, 5, 'U', 'T', 'F', '-', '8'}) {
    KTRN_AttrList *list = nullptr;
    EXPECT_EQ(KTRN_AttrList_Create(&list), 0);
    KTRN_AttrList_AddString(&list, 1, "user");
    gFake.replies.push_back(chainReply(0, {{TSP_VERB_LOGON, reply}}));
    int16_t s = -1;
    // This has to be EXPECT, since the ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_EQ(TqLogon(conn_, list, &s), 0);
    KTRN_AttrList_Destroy(list);
    return s;
  }

  void setAppName() {
    TSPProvide p = {kTSP_PID_APPLICATIONNAME, 3, TSP_PROVIDE_STRING, (void *)"app"};
    // No reply is queued, because setting this name makes no round trip of its own even though the
    // last argument is 0.
    ASSERT_EQ(TqProvide(conn_, 1, 1, 1, &p, 0), 0);
  }

  std::string keys_ = kKeysIni;
  int16_t conn_ = 0;
};

// A record count of one in four bytes, then the integer value 77.
const Entry kGetReply = {TSP_VERB_PROVIDE, Bytes{0, 0, 0, 1, 0, 0, 0, 77}};

TEST_F(ChainTest, CachedProvidesRideInFrontUntilAnswered) {
  conn_ = connect();
  int32_t five = 5;
  TSPProvide cached = {kRSRVC_PID_NOSCAN, 4, TSP_PROVIDE_INTEGER, &five};
  // The last argument 1 keeps the record in the client, so success here says nothing about the
  // server.
  ASSERT_EQ(TqProvide(conn_, 1, 1, 1, &cached, 1), 0);
  EXPECT_TRUE(gFake.sent.empty());

  // Answered with an error: the cached record stays.
  EXPECT_EQ(getWith(conn_, 1, {{TSP_VERB_PROVIDE, {}}, kGetReply}, 2, 1), 2);
  // Answered: dropped; a server diagnostic goes to the verb's object.
  int32_t value = 0;
  // Status 1 is a success with a remark: the value is still delivered and the call returns 1.
  EXPECT_EQ(getWith(conn_, 1,
                    {{TSP_VERB_PROVIDE, {}},
                     kGetReply,
                     {TSP_VERB_GETDIAGNOSTIC, diagnosticBody("[01000]note", 4711)}},
                    1, 0, &value),
            1);
  EXPECT_EQ(value, 77);
  auto d = diagnostics(conn_, 1);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0], std::make_pair(4711, std::string("[01000]note")));
  EXPECT_EQ(getWith(conn_, 1, {kGetReply}), 0);

  ASSERT_EQ(gFake.sent.size(), 3u);
  // The cached record comes first and the get behind it. Finding this pair in both of the first
  // two requests shows that the error did not drop the cached record; the third request holds the
  // get alone.
  const std::vector<Entry> both = {
      {TSP_VERB_PROVIDE, provideBody(1, 1, kRSRVC_PID_NOSCAN, &five)},
      {TSP_VERB_PROVIDE, provideBody(1, 2, kRSRVC_PID_QUERYTIMEOUT, nullptr)}};
  EXPECT_EQ(chainEntries(gFake.sent[0]), both);
  EXPECT_EQ(chainEntries(gFake.sent[1]), both);
  EXPECT_EQ(chainEntries(gFake.sent[2]), std::vector<Entry>{both[1]});
  EXPECT_EQ(TqDisconnect(conn_), 0);
}

TEST_F(ChainTest, ReplyFaults) {
  conn_ = connect();
  struct Case {
    const char *name;
    Bytes reply;
    int32_t number;
  };
  Bytes noMark = chainReply(0, {kGetReply});
  // The last byte of the reply is the end mark, so changing it damages nothing else.
  noMark.back() = 0xCD;
  Bytes longEntry = chainReply(0, {kGetReply});
  // This offset lies in the length of the first entry, and 0x7F there claims far more bytes than
  // the reply has. It depends on the layout chainReply writes.
  longEntry[17] = 0x7F;
  // The body counts two records where the request asked for one.
  Bytes beyond = chainReply(0, {{TSP_VERB_PROVIDE, Bytes{0, 0, 0, 2, 0, 0, 0, 1}}});
  // The two entries with 5046 are well formed but do not match the request: one answers a verb
  // that was not cached in front, the other holds a diagnostic and no answer to the provide.
  const Case cases[] = {
      {"no entries", chainReply(0, {}), 5047},
      {"no end mark", noMark, 5045},
      {"length past the reply", longEntry, 5045},
      {"not deferred", chainReply(0, {{TSP_VERB_OPEN, {0x01}}, kGetReply}), 5046},
      {"no current verb", chainReply(0, {{TSP_VERB_GETDIAGNOSTIC, {0}}}), 5046},
      {"count differs", beyond, 5052},
  };
  // All cases share one connection, so a faulty reply must leave it usable, and the diagnostics of
  // a call must replace those of the call before.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    gFake.replies.push_back(k.reply);
    int32_t v = 0;
    TSPProvide p = {kRSRVC_PID_QUERYTIMEOUT, 4, TSP_PROVIDE_INTEGER, &v};
    EXPECT_EQ(TqProvide(conn_, 1, 2, 1, &p, 0), TQ_ERROR);
    EXPECT_EQ(firstDiagnostic(conn_, 1), k.number);
  }
  EXPECT_EQ(TqDisconnect(conn_), 0);
}

TEST_F(ChainTest, DeferredEntriesThatFillTheRequestSendTheVerbAfterThem) {
  conn_ = connect();
  int16_t s = logon();
  ASSERT_GT(s, 0);
  // Two texts of this size need over 40000 bytes together, while a request ends at 32000. Each
  // fits alone, so the client has to split them over two round trips.
  std::string big(20000, 'x');
  TSPProvide cached = {kRSRVC_PID_NOSCAN, (int32_t)big.size(), TSP_PROVIDE_STRING,
                       (void *)big.c_str()};
  ASSERT_EQ(TqProvide(s, 2, 1, 1, &cached, 1), 0);
  TSPProvide now = {kRSRVC_PID_QUERYTIMEOUT, (int32_t)big.size(), TSP_PROVIDE_STRING,
                    (void *)big.c_str()};
  // Drops the logon request, so that the counts below cover the provides alone.
  gFake.sent.clear();
  // Two replies are needed, one for the deferred record and one for the verb.
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_PROVIDE, {}}}));
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_PROVIDE, {}}}));
  EXPECT_EQ(TqProvide(s, 2, 1, 1, &now, 0), 0);
  ASSERT_EQ(gFake.sent.size(), 2u);
  for (const Bytes &request : gFake.sent) {
    auto entries = chainEntries(request);
    ASSERT_EQ(entries.size(), 1u);
    // The body also holds the fields in front of the text, hence greater and not equal.
    EXPECT_GT(entries[0].second.size(), big.size());
    EXPECT_LE(request.size(), 32000u);
  }

  // Without a deferred entry in front, a verb that does not fit fails.
  std::string huge(40000, 'y');
  now.value = (void *)huge.c_str();
  gFake.sent.clear();
  // With nothing in front to send first, splitting cannot help; the verb is refused in the client
  // and no request leaves.
  EXPECT_EQ(TqProvide(s, 2, 1, 1, &now, 0), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(s, 2), 5109);
  EXPECT_TRUE(gFake.sent.empty());
  EXPECT_EQ(TqDisconnect(conn_), 0);
}

TEST_F(ChainTest, LogonTakesTheSessionAndItsCodePage) {
  conn_ = connect();
  int16_t s = logon();
  ASSERT_GT(s, 0);
  auto entries = chainEntries(gFake.sent.back());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, (uint32_t)TSP_VERB_LOGON);
  char name[256] = "";
  TSPProvide p = {kTSP_PID_DBMS_ENCODING, sizeof name, TSP_PROVIDE_STRING, name};
  ASSERT_EQ(TqProvide(conn_, 1, 2, 1, &p, 0), 0);
  EXPECT_STREQ(name, "UTF-8");
  // 2037 is bounded by the record's length.
  char small[4] = "";
  TSPProvide q = {kTSP_PID_DBMS_ENCODING, sizeof small, TSP_PROVIDE_STRING, small};
  ASSERT_EQ(TqProvide(conn_, 1, 2, 1, &q, 0), 0);
  EXPECT_STREQ(small, "UTF");

  // Logoff sends the server's session id; an error still frees the session
  // and its diagnostics go to the connection.
  gFake.replies.push_back(chainReply(
      2, {{TSP_VERB_LOGOFF, {}}, {TSP_VERB_GETDIAGNOSTIC, diagnosticBody("[HY000]gone", 9)}}, 1));
  EXPECT_EQ(TqLogoff(s), TQ_ERROR);
  // The body is the 5 from the logon reply, not the local handle s.
  EXPECT_EQ(chainEntries(gFake.sent.back()), (std::vector<Entry>{{TSP_VERB_LOGOFF, {0x05}}}));
  // The session is gone once the logoff returns, so its handle could not be used to read the
  // diagnostic.
  EXPECT_EQ(firstDiagnostic(conn_, 1), 9);
  // The handle was released in spite of the server's error, so a second logoff finds nothing.
  EXPECT_EQ(TqLogoff(s), TQ_INVALID_HANDLE);
  EXPECT_EQ(TqDisconnect(conn_), 0);
}

TEST_F(ChainTest, ProtocolEightLogonReadsNoCodePage) {
  // Must be set before connect(), which reads the version from this reply.
  gFake.connectReply.back() = 8;  // the protocol item comes last
  conn_ = connect();
  KTRN_AttrList *list = nullptr;
  ASSERT_EQ(KTRN_AttrList_Create(&list), 0);
  // The body ends after the session id. A client that went on to read a code page would run out of
  // bytes and fail the logon.
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_LOGON, {0x07}}}, 0, 8));
  int16_t s = -1;
  EXPECT_EQ(TqLogon(conn_, list, &s), 0);
  EXPECT_GT(s, 0);
  EXPECT_EQ(gFake.sent.at(0)[3], 8);  // requests carry the negotiated version
  KTRN_AttrList_Destroy(list);
  EXPECT_EQ(TqDisconnect(conn_), 0);
}

TEST_F(ChainTest, RefusedLogonLeavesNoSession) {
  conn_ = connect();
  KTRN_AttrList *list = nullptr;
  ASSERT_EQ(KTRN_AttrList_Create(&list), 0);
  gFake.replies.push_back(chainReply(
      2, {{TSP_VERB_LOGON, {}}, {TSP_VERB_GETDIAGNOSTIC, diagnosticBody("[28000]refused", 28000)}},
      1));
  // Starts at -1 so that the 0 below shows the handle was written by the failed call.
  int16_t s = -1;
  EXPECT_EQ(TqLogon(conn_, list, &s), TQ_ERROR);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(diagnostics(conn_, 1).at(0).second, "[28000]refused");
  // A missing list is an error of its own, with a diagnostic on the connection.
  EXPECT_EQ(TqLogon(conn_, nullptr, &s), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(conn_, 1), 5108);
  KTRN_AttrList_Destroy(list);
  EXPECT_EQ(TqDisconnect(conn_), 0);
}

// Under a client code page of up to three bytes a character the text's
// local size exceeds its wire size; the refusal's diagnostic, last in the
// reply behind the cached provides and the logon, stays readable.
TEST_F(ChainTest, RefusedLogonKeepsDiagnosticUnderWideClientCodePage) {
  conn_ = connect();
  // This setting stays in the client: the one request checked below holds the cached provide and
  // the logon, and nothing for the encoding.
  TSPProvide encoding = {kTSP_PID_CORE_ENCODING, 5, TSP_PROVIDE_STRING, (void *)"UTF-8"};
  ASSERT_EQ(TqProvide(conn_, 1, 1, 1, &encoding, 0), 0);
  int32_t five = 5;
  TSPProvide cached = {kRSRVC_PID_NOSCAN, 4, TSP_PROVIDE_INTEGER, &five};
  ASSERT_EQ(TqProvide(conn_, 1, 1, 1, &cached, 1), 0);
  KTRN_AttrList *list = nullptr;
  ASSERT_EQ(KTRN_AttrList_Create(&list), 0);
  // The failing entry is number 2 here, since the answer to the cached provide comes before that
  // of the logon.
  gFake.replies.push_back(
      chainReply(2,
                 {{TSP_VERB_PROVIDE, {}},
                  {TSP_VERB_LOGON, {}},
                  {TSP_VERB_GETDIAGNOSTIC, diagnosticBody("[28000]refused", 28000)}},
                 2));
  int16_t s = -1;
  EXPECT_EQ(TqLogon(conn_, list, &s), TQ_ERROR);
  EXPECT_EQ(s, 0);
  ASSERT_EQ(gFake.sent.size(), 1u);
  EXPECT_EQ(chainEntries(gFake.sent[0]).size(), 2u);
  auto d = diagnostics(conn_, 1);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0], std::make_pair(28000, std::string("[28000]refused")));
  KTRN_AttrList_Destroy(list);
  EXPECT_EQ(TqDisconnect(conn_), 0);
}

TEST_F(ChainTest, AnonymousAuthenticatesWithoutTraffic) {
  conn_ = connect();
  KTRN_AttrList *list = nullptr;
  ASSERT_EQ(KTRN_AttrList_Create(&list), 0);
  // The three refusals below run in a fixed order of causes: an unknown mechanism, a second
  // argument that is not accepted, then a missing application name.
  KTRN_AttrList_AddString(&list, CL_AUTH_KEY_MECHANISM, "nobody");
  EXPECT_EQ(TqAuthenticate(conn_, 0, &list), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(conn_, 1), 5350);
  EXPECT_EQ(TqAuthenticate(conn_, 3, &list), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(conn_, 1), 5206);
  // Added under the same key as the first name; the later one takes effect, as the next call gets
  // past the mechanism.
  KTRN_AttrList_AddString(&list, CL_AUTH_KEY_MECHANISM, "ANONYMOUS");
  // A 5.5 server needs the application name.
  EXPECT_EQ(TqAuthenticate(conn_, 0, &list), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(conn_, 1), 5168);
  setAppName();
  // The call takes the address of the list and may put another one there. Keeping the first
  // pointer lets both be destroyed, and the comparison avoids destroying one list twice.
  KTRN_AttrList *given = list;
  EXPECT_EQ(TqAuthenticate(conn_, 0, &list), 0);
  EXPECT_TRUE(gFake.sent.empty());
  if (list != given) KTRN_AttrList_Destroy(list);
  KTRN_AttrList_Destroy(given);
  // The application name rides in front of the next request.
  EXPECT_EQ(getWith(conn_, 1, {{TSP_VERB_PROVIDE, {}}, kGetReply}), 0);
  auto entries = chainEntries(gFake.sent.back());
  ASSERT_EQ(entries.size(), 2u);
  // Written out by hand because provideBody builds integer records only.
  Bytes app = {0x00, 1, 1, 1};
  put32(app, kTSP_PID_APPLICATIONNAME);
  app.push_back(TSP_PROVIDE_STRING);
  putText(app, "app");
  EXPECT_EQ(entries[0].second, app);
  EXPECT_EQ(TqDisconnect(conn_), 0);
}

TEST_F(ChainTest, TestMechanismExchangesTokens) {
  conn_ = connect();
  setAppName();
  KTRN_AttrList *list = nullptr;
  ASSERT_EQ(KTRN_AttrList_Create(&list), 0);
  KTRN_AttrList_AddString(&list, CL_AUTH_KEY_MECHANISM, "test");
  KTRN_AttrList *given = list;
  // The token follows as a four-byte length and its bytes.
  Bytes serverToken = {0x00};
  put32(serverToken, 4);
  serverToken.insert(serverToken.end(), {'T', 'M', 'S', '1'});
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_AUTHENTICATE, serverToken}}));
  EXPECT_EQ(TqAuthenticate(conn_, 0, &list), 0);
  ASSERT_EQ(gFake.sent.size(), 1u);
  // The mechanism goes out as Test although the caller wrote test, so the name sent is not the
  // caller's spelling. The client's token TMC1 follows behind its own four-byte length.
  Bytes body = {4, 'T', 'e', 's', 't', 1, 0, 0, 0, 4, 'T', 'M', 'C', '1'};
  EXPECT_EQ(chainEntries(gFake.sent[0]), (std::vector<Entry>{{TSP_VERB_AUTHENTICATE, body}}));
  if (list != given) KTRN_AttrList_Destroy(list);
  // The second run has to start from the caller's list, not from one the first run may have put in
  // its place.
  list = given;

  // A reply without the token the mechanism waits for is out of step.
  // (The application name cached by the first run rides in front.)
  gFake.replies.push_back(
      chainReply(0, {{TSP_VERB_PROVIDE, {}}, {TSP_VERB_AUTHENTICATE, {0x00, 0, 0, 0, 0}}}));
  EXPECT_EQ(TqAuthenticate(conn_, 0, &list), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(conn_, 1), 5004);
  if (list != given) KTRN_AttrList_Destroy(list);
  KTRN_AttrList_Destroy(given);
  EXPECT_EQ(TqDisconnect(conn_), 0);
}

// Each kind protects the whole payload both ways with the agreed contexts.
TEST_F(ChainTest, PayloadProtectionOfEachKind) {
  const uint8_t iv[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  for (int32_t kind : {1, 2, 3}) {
    SCOPED_TRACE(kind);
    // Kind 3 is agreed with two bytes, the other kinds with the eight bytes that serve as the
    // initial vector.
    Bytes material = kind == 3 ? Bytes{0x5A, 0xA5} : Bytes(iv, iv + 8);
    // Has to be in place before connect(), since the protection is agreed in this reply.
    gFake.connectReply = connectReply(kind, material);
    int16_t c = connect();
    if (kind == 3) {
      ASSERT_EQ(ByteSwap_CreateContext(material.data(), &gFake.swap, nullptr), 0);
    } else {
      int32_t mode = kind == 1 ? DESC_MODE_SINGLE : DESC_MODE_TRIPLE;
      const uint8_t *key = kind == 1 ? kDesKey : kTripleKey;
      // Requests and replies get a context each, because CBC chaining keeps state that the two
      // directions must not share.
      for (DES_Context **ctx : {&gFake.requestCipher, &gFake.replyCipher})
        ASSERT_EQ(
            DES_CreateContext(mode, DESC_CHAINING_CBC, DESC_PADDING_BLOCK, key, iv, ctx, nullptr),
            0);
    }
    // The second round would fail if the two sides had fallen out of step after the first.
    for (int round = 0; round < 2; round++) {
      int32_t value = 0;
      gFake.sent.clear();
      EXPECT_EQ(getWith(c, 1, {kGetReply}, 0, 0, &value), 0);
      EXPECT_EQ(value, 77);
      ASSERT_EQ(gFake.sent.size(), 1u);
      EXPECT_EQ(chainEntries(gFake.sent[0]).size(), 1u);
    }
    EXPECT_EQ(TqDisconnect(c), 0);
    resetFake(0);
  }
}

class NoKeysTest : public ChainTest {
 protected:
  void SetUp() override {
    // Comes before the base SetUp, which copies the keys into the configuration.
    keys_.clear();
    ChainTest::SetUp();
  }
};

TEST_F(NoKeysTest, AKindWithoutItsKeyFailsTheConnect) {
  gFake.connectReply = connectReply(2, Bytes(8, 1));
  // The connect is made by hand on a handle that has its address but is not connected, so that its
  // failure can be examined.
  int16_t c = withAddress();
  EXPECT_EQ(TqDoConnect(c), TQ_ERROR);
  auto d = diagnostics(c, 1);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].first, 5111);
  EXPECT_NE(d[0].second.find("TripleDESKey"), std::string::npos) << d[0].second;
  // The handle outlives the failed connect and still has to be released.
  EXPECT_EQ(TqDisconnect(c), 0);
}

}  // namespace
