// The verb API over a fake of the session functions (linked in with
// --wrap): connect handshake, provide and chain round trips, reply header
// checks and network failures, with golden bytes written by hand.
#include <stdlib.h>

#include <functional>
#include <thread>

#include "client/clauth.h"
#include "client/clprov.h"
#include "client/tests/support/fakesession.h"
#include "client/tests/support/testmech.h"
#include "runtime/ktattrl.h"

namespace {

using namespace client_test;

// Runs each test once per parameter value. The value has to be in room_ before the base set-up
// runs, so that the session is set up with it.
class TorvalTest : public FakeSessionTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    room_ = GetParam();
    FakeSessionTest::SetUp();
  }
};

// A plain TEST without the fixture, so no set-up has run: the two verbs must fail by return code
// alone. Leaving twice without a start gives 0 both times.
TEST(TorvalNotStarted, VerbsGiveTwoAndExitIsHarmless) {
  int16_t c = 7;
  EXPECT_EQ(TqAllocConnect(&c), TQ_ERROR);
  EXPECT_EQ(TqDoConnect(1), TQ_ERROR);
  EXPECT_EQ(TqExit(), 0);
  EXPECT_EQ(TqExit(), 0);
}

// The number given to magic() is the number of items that follow. Tags 4 and 5 carry 0 and tag 8
// carries 2047 here because the connection has been given no values of its own for them.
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
  // The refused second connect leaves a diagnostic on the connection but does not harm it: the
  // disconnect still succeeds.
  EXPECT_EQ(TqDoConnect(c), TQ_ERROR);  // already connected
  EXPECT_EQ(diagnostics(c, 1).at(0).first, 5340);
  EXPECT_EQ(TqDisconnect(c), 0);
}

// Builds each faulty reply by hand, then runs every one against a connection of its own. A number
// of 0 in the table means that the connect must succeed in spite of the odd reply.
TEST_P(TorvalTest, ConnectReplyFaults) {
  struct Case {
    const char *name;
    Bytes reply;
    int32_t number;
  };
  Bytes badMagic = connectReply();
  badMagic[0] = 'X';
  Bytes version10 = connectReply();
  version10[version10.size() - 1] = 10;
  // The client offers 2047, which is bits 0 to 10, and this reply answers with 4096, which is bit
  // 12 and so outside the offer.
  Bytes wideMask = magic(5);
  for (auto [tag, v] : {std::pair{3, 9}, {6, 1}, {7, 1}, {9, 4096}, {11, 0}})
    item(wideMask, tag, v);
  // Tag 3 announces five bytes and the reply ends right there.
  Bytes badLength = magic(1);
  put32(badLength, 3);
  put32(badLength, 5);
  // An item with an unfamiliar tag is stepped over by its length: tag 20 brings five bytes, and
  // the five ordinary items behind it must still be read. That makes six items, as the header
  // says.
  Bytes unknownTag = magic(6);
  put32(unknownTag, 20);
  put32(unknownTag, 5);
  for (int i = 0; i < 5; i++) unknownTag.push_back(0);
  for (auto [tag, v] : {std::pair{3, 9}, {6, 1}, {7, 1}, {9, 7}, {11, 0}}) item(unknownTag, tag, v);
  // Tag 3 comes first with 10 and again at the end with 8. The connect succeeds, so it is the last
  // value that is judged, not the first.
  Bytes duplicate = magic(6);
  for (auto [tag, v] : {std::pair{3, 10}, {6, 1}, {7, 1}, {9, 7}, {11, 0}, {3, 8}})
    item(duplicate, tag, v);
  // The four items leave out tag 11, which the good replies in this test carry. Its absence alone
  // is enough for a refusal.
  Bytes noKind = magic(4);
  for (auto [tag, v] : {std::pair{3, 9}, {6, 1}, {7, 1}, {9, 7}}) item(noKind, tag, v);
  const Case cases[] = {{"magic", badMagic, 5150},
                        {"version 10", version10, 5152},
                        {"mask", wideMask, 5152},
                        {"length", badLength, 5151},
                        {"unknown tag", unknownTag, 0},
                        {"no kind", noKind, 5152},
                        {"later duplicate wins", duplicate, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    gFake.connectReply = k.reply;
    int16_t c = withAddress();
    EXPECT_EQ(TqDoConnect(c), k.number == 0 ? 0 : 2);
    if (k.number != 0) {
      EXPECT_EQ(diagnostics(c, 1).at(0).first, k.number);
    }
    EXPECT_EQ(TqDisconnect(c), 0);
  }
}

// Request: version 9, verb 2, one entry 19 with a get of id 10000.
TEST_P(TorvalTest, ProvideTravelsAsAChainEntry) {
  // Asks for two values in one call, but the server version is answered from what the connect
  // brought. The request therefore holds one record although the call passed two. The reply's
  // status 1 becomes the verb's result, and the value 42 still arrives.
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
  // Object id 0, level 1, get, one record: id 10000, integer.
  Bytes entry = {0x00, 0x01, 0x02, 0x01};
  // The entry is nine bytes long: four bytes of head, four for the id 10000 and one for the type.
  // That 9 is what goes into the length field behind the code 19.
  put32(entry, 10000);
  entry.push_back(3);
  put32(expected, (int32_t)entry.size());
  expected.insert(expected.end(), entry.begin(), entry.end());
  expected.push_back(0xCC);
  ASSERT_EQ(gFake.sent.size(), 1u);
  EXPECT_EQ(gFake.sent[0], expected);
  EXPECT_EQ(TqDisconnect(c), 0);
}

// Both faults are found in the reply's first fields, before any entry. The connection survives the
// first one, as the second verb goes on to read its own reply.
TEST_P(TorvalTest, ReplyHeaderFaults) {
  int16_t c = connect();
  int32_t value = 0;
  TSPProvide set[] = {{kRSRVC_PID_NOSCAN, 4, TSP_PROVIDE_INTEGER, &value}};
  Bytes wrongVersion;
  put32(wrongVersion, 8);
  put32(wrongVersion, 0);
  gFake.replies.push_back(wrongVersion);
  EXPECT_EQ(TqProvide(c, 1, 1, 1, set, 0), TQ_ERROR);
  EXPECT_EQ(diagnostics(c, 1).at(0).first, 5107);

  // Status 3 is followed by a text with a one-byte length in front, here 4 for "oops". It gives
  // two diagnostics with the same number, the second holding the server's text. A size of exactly
  // 2 also shows that the 5107 of the verb before is gone.
  Bytes text;
  put32(text, 9);
  put32(text, 3);
  text.push_back(4);
  text.insert(text.end(), {'o', 'o', 'p', 's'});
  gFake.replies.push_back(text);
  EXPECT_EQ(TqProvide(c, 1, 1, 1, set, 0), TQ_ERROR);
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
  // The failure is set only after the connect, so it hits the provide's own send. The dead flag
  // can still be read afterwards, as a get that does not need the server, and the handle still has
  // to be disconnected.
  gFake.failSend = 209;
  EXPECT_EQ(TqProvide(c, 1, 1, 1, set, 0), TQ_ERROR);
  int32_t dead = 0;
  TSPProvide get[] = {{kTSP_PID_CONNECTIONDEAD, 4, TSP_PROVIDE_INTEGER, &dead}};
  EXPECT_EQ(TqProvide(c, 1, 2, 1, get, 0), 0);
  EXPECT_EQ(dead, 1);
  EXPECT_EQ(TqDisconnect(c), 0);
}

// The connection is allocated but not connected, so all of this is decided on the client. In each
// row op 1 sets and op 2 gets, and the cache flag is the verb's last argument. The refusals cover
// an id that is not known, a set of a value that can only be read, a wrong type, a get with the
// cache flag on, and a server setting without a connection.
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
  // The second argument says what kind of handle is passed; kind 2 does not fit a connection, so
  // the same get that worked above is refused.
  EXPECT_EQ(TqProvide(c, 2, 2, 1, &cases[0].p, 0), TQ_INVALID_HANDLE);
  EXPECT_EQ(TqDisconnect(c), 0);
}

TEST_P(TorvalTest, TracesEnterAndLeaveOfEveryVerb) {
  EXPECT_EQ(TqLogMessage("APP", "hello"), 0);
  // The file name depends on the process id, so it has to be worked out at run time, in the
  // process that wrote the log.
  char name[64];
  CCU_LogFilePath(name, sizeof name, "", (long)getpid());
  std::string log = readFile("b/Contents/MacOS/" + std::string(name));
  EXPECT_NE(log.find("CORE: >> Enter:511 LogMessage\n"), std::string::npos) << log;
  EXPECT_NE(log.find("APP: hello\n"), std::string::npos) << log;
  EXPECT_NE(log.find("CORE: << Leave:511 LogMessage\n"), std::string::npos) << log;
}

// Calls the dispatcher directly, since the typed verbs offer no way to pass a wrong mode or a
// made-up verb number. Mode 2 is refused for a known verb with 5101, a verb that is not dispatched
// with 5103. The rows with a bad handle expect no number, because there is no connection to hold a
// diagnostic.
TEST_P(TorvalTest, DispatcherRefusesModesAndVerbsItDoesNotKnow) {
  int16_t c = 0;
  ASSERT_EQ(TqAllocConnect(&c), 0);
  struct Case {
    int32_t verb, mode;
    int16_t handle;
    int32_t result, number;
  } cases[] = {{TSP_VERB_COMMIT, 2, c, 2, 5101},     {TSP_VERB_SETSAVEPOINT, 1, c, 2, 5103},
               {TSP_VERB_LOGONFORXA, 1, c, 2, 5103}, {777, 1, c, 2, 5103},
               {TSP_VERB_COMMIT, 1, 99, 4, 0},       {TSP_VERB_DOCONNECT, 1, 0, 4, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.verb);
    // The outcome is read through the pointer in the request. It starts at -1, so a dispatcher
    // that wrote nothing would be noticed.
    int32_t result = -1;
    TqVerbRequest r = {TQ_REQUEST_VERSION1, TQ_REQUEST_VERSION2, k.verb, k.mode, &result, k.handle};
    TORVAL_Dispatch(&r);
    EXPECT_EQ(result, k.result);
    if (k.number != 0) {
      EXPECT_EQ(firstDiagnostic(c, 1), k.number);
    }
  }
  EXPECT_EQ(TqDisconnect(c), 0);
  // The first disconnect gave the handle up, so the same number is no longer valid.
  EXPECT_EQ(TqDisconnect(c), TQ_INVALID_HANDLE);
}

// A cancel without a connection counts as success but sends nothing; the fake's counter shows the
// difference, as the return code is 0 in both cases.
TEST_P(TorvalTest, CancelGoesOutOnlyWhenConnected) {
  int16_t c = 0;
  ASSERT_EQ(TqAllocConnect(&c), 0);
  EXPECT_EQ(TqCancel(c), 0);
  EXPECT_EQ(gFakeCancels, 0);
  EXPECT_EQ(TqCancel(99), TQ_INVALID_HANDLE);
  EXPECT_EQ(TqDisconnect(c), 0);
  c = connect();
  EXPECT_EQ(TqCancel(c), 0);
  EXPECT_EQ(gFakeCancels, 1);
  EXPECT_EQ(TqDisconnect(c), 0);
}

TEST_P(TorvalTest, GetDiagnosticBoundsAndLevel) {
  int16_t c = 0;
  ASSERT_EQ(TqAllocConnect(&c), 0);
  ASSERT_EQ(TqDoConnect(c), TQ_ERROR);  // no host
  // The caller supplies the buffer for the text, so it must stay alive as long as the diagnostic
  // structure is used.
  char text[2048];
  TSPDiagnostic d = {};
  d.text = text;
  int32_t n = -1;
  EXPECT_EQ(TqGetDiagnostic(c, 1, 1, &d, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(d.nativeCode, 5154);
  EXPECT_EQ(d.component, 1);
  EXPECT_EQ(d.type, 2);
  EXPECT_EQ(d.function, TSP_VERB_DOCONNECT);
  // Diagnostics are numbered from 1 to n. With one present, 0 and -1 lie below the range and 2
  // lies above it.
  for (int32_t index : {0, 2, -1})
    EXPECT_EQ(TqGetDiagnostic(c, 1, index, &d, &n), TQ_ERROR) << index;
  EXPECT_EQ(TqGetDiagnostic(c, 2, 1, &d, &n), TQ_INVALID_HANDLE);
  // Reading posts nothing and resets nothing.
  EXPECT_EQ(firstDiagnostic(c, 1), 5154);
  EXPECT_EQ(TqDisconnect(c), 0);
}

// The settings are accepted one by one by TqProvide and judged together only by TqDoConnect. The
// empty connect block shows that each refusal comes before anything is sent.
TEST_P(TorvalTest, ConnectChecksItsSettings) {
  struct Case {
    const char *name;
    std::vector<TSPProvide> provides;
    int32_t number;
  };
  int32_t one = 1;
  // A host of 1020 characters is accepted by the provide, yet together with the port it makes an
  // address that is too long.
  std::string longHost(1020, 'h');
  const Case cases[] = {
      {"ldap", {{kTSP_PID_LDAP, 4, TSP_PROVIDE_INTEGER, &one}}, 5163},
      {"no port", {{kTSP_PID_HOST, 1, TSP_PROVIDE_STRING, (void *)"h"}}, 5155},
      {"long address",
       {{kTSP_PID_HOST, 1020, TSP_PROVIDE_STRING, (void *)longHost.c_str()},
        {kTSP_PID_PORT, 4, TSP_PROVIDE_STRING, (void *)"4000"}},
       5067},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    int16_t c = 0;
    ASSERT_EQ(TqAllocConnect(&c), 0);
    // TqProvide takes a pointer to records it may change, while the table is const, so it gets a
    // copy. The values behind the records are not copied here and must outlive the call.
    std::vector<TSPProvide> p = k.provides;
    ASSERT_EQ(TqProvide(c, 1, 1, (int32_t)p.size(), p.data(), 0), 0);
    EXPECT_EQ(TqDoConnect(c), TQ_ERROR);
    EXPECT_EQ(firstDiagnostic(c, 1), k.number);
    EXPECT_TRUE(gFake.connectBlock.empty());
    EXPECT_EQ(TqDisconnect(c), 0);
  }
}

// The three integers must turn up under tags 4, 5 and 8 in place of the defaults. Host and port
// are needed to reach the server but do not appear in the block.
TEST_P(TorvalTest, ConnectBlockCarriesTheProvidedValues) {
  int16_t c = 0;
  ASSERT_EQ(TqAllocConnect(&c), 0);
  int32_t type = 3, version = 0x01020304, mask = 7;
  TSPProvide p[] = {{kTSP_PID_CLIENTTYPE, 4, TSP_PROVIDE_INTEGER, &type},
                    {kTSP_PID_CLIENTVERSION, 4, TSP_PROVIDE_INTEGER, &version},
                    {kTSP_PID_SUPPORTEDTSPTYPES, 4, TSP_PROVIDE_INTEGER, &mask},
                    {kTSP_PID_HOST, 1, TSP_PROVIDE_STRING, (void *)"h"},
                    {kTSP_PID_PORT, 1, TSP_PROVIDE_STRING, (void *)"1"}};
  ASSERT_EQ(TqProvide(c, 1, 1, 5, p, 0), 0);
  // The block is sent before the reply is judged, so it can be compared even though the connect
  // fails.
  EXPECT_EQ(TqDoConnect(c), TQ_ERROR);  // the reply's mask 2047 is beyond the offer
  EXPECT_EQ(firstDiagnostic(c, 1), 5152);
  Bytes expected = magic(6);
  for (auto [tag, value] : {std::pair{1, 7}, {2, 9}, {4, 3}, {5, 0x01020304}, {8, 7}, {13, -1}})
    item(expected, tag, value);
  EXPECT_EQ(gFake.connectBlock, expected);
  EXPECT_EQ(TqDisconnect(c), 0);
}

// The network error 209 is reported as 2209 with component 2, while the client's own errors carry
// component 1. A failed connect also marks the connection as dead, and it must still be
// disconnected.
TEST_P(TorvalTest, ConnectFailureBecomesANetworkDiagnostic) {
  gFake.failConnect = 209;
  int16_t c = withAddress();
  EXPECT_EQ(TqDoConnect(c), TQ_ERROR);
  TSPDiagnostic d = {};
  int32_t n = 0;
  ASSERT_EQ(TqGetDiagnostic(c, 1, 1, &d, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(d.component, 2);
  EXPECT_EQ(d.nativeCode, 2209);
  int32_t dead = 0;
  TSPProvide get = {kTSP_PID_CONNECTIONDEAD, 4, TSP_PROVIDE_INTEGER, &dead};
  EXPECT_EQ(TqProvide(c, 1, 2, 1, &get, 0), 0);
  EXPECT_EQ(dead, 1);
  // Not connected: a server provide is refused.
  int32_t v = 0;
  TSPProvide server = {kRSRVC_PID_NOSCAN, 4, TSP_PROVIDE_INTEGER, &v};
  EXPECT_EQ(TqProvide(c, 1, 1, 1, &server, 0), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(c, 1), 5110);
  EXPECT_EQ(TqDisconnect(c), 0);
}

// While a verb waits for its reply, other verbs on its connection are busy;
// a cancel goes through.
TEST_P(TorvalTest, CancelFromASecondThreadWhileAVerbWaits) {
  int16_t c = connect();
  // Keeps the main thread inside its provide while the second thread tries the other verbs. The
  // reply has to be queued before that provide starts, as this thread cannot do it later.
  gFake.holdReply = true;
  Bytes reply;
  put32(reply, 9);
  put32(reply, 2);
  put32(reply, 1);
  put32(reply, 1);
  reply.insert(reply.end(), {19, 0, 0, 0, 0, 0xCC});
  gFake.replies.push_back(reply);
  // The second thread only stores its results; they are compared after join(), when no other
  // thread writes them any more.
  int32_t busy = -1, disconnect = -1, cancel = -1;
  std::thread other([&] {
    // Waits until the provide is really waiting for its reply, for at most 10000 steps of a
    // millisecond, about ten seconds, so that a broken run ends instead of hanging.
    for (int i = 0; i < 10000 && !gFakeWaiting; i++) usleep(1000);
    int32_t dead = 0;
    TSPProvide get = {kTSP_PID_CONNECTIONDEAD, 4, TSP_PROVIDE_INTEGER, &dead};
    // Even a get that needs no server is refused with 5 here, because the connection itself is in
    // use. The refused disconnect must leave it intact for the verb that is still running.
    busy = TqProvide(c, 1, 2, 1, &get, 0);
    disconnect = TqDisconnect(c);
    cancel = TqCancel(c);
  });
  int32_t v = 0;
  TSPProvide set = {kRSRVC_PID_NOSCAN, 4, TSP_PROVIDE_INTEGER, &v};
  EXPECT_EQ(TqProvide(c, 1, 1, 1, &set, 0), TQ_ERROR);
  other.join();
  EXPECT_EQ(busy, 5);
  EXPECT_EQ(disconnect, 5);
  EXPECT_EQ(cancel, 0);
  EXPECT_EQ(gFakeCancels, 1);
  EXPECT_EQ(TqDisconnect(c), 0);
}

// The integer in the middle of each record is the byte length of the name, 10 and 12 here. The
// size read back shows that the new table is in use, and a page that cannot be loaded fails the
// provide itself and not some later verb.
TEST_P(TorvalTest, ClientCodePageReloadsTheTransliteratorWhenConnected) {
  int16_t c = connect();
  TSPProvide good = {kTSP_PID_CORE_ENCODING, 10, TSP_PROVIDE_STRING, (void *)"ISO-8859-1"};
  EXPECT_EQ(TqProvide(c, 1, 1, 1, &good, 0), 0);
  int32_t size = 0;
  TSPProvide query = {CL_PID_TRANSLIT_SIZE, 4, TSP_PROVIDE_INTEGER, &size};
  EXPECT_EQ(TqProvide(c, 1, 2, 1, &query, 0), 0);
  EXPECT_EQ(size, 1);
  TSPProvide bad = {kTSP_PID_CORE_ENCODING, 12, TSP_PROVIDE_STRING, (void *)"no-such-page"};
  EXPECT_EQ(TqProvide(c, 1, 1, 1, &bad, 0), TQ_ERROR);
  EXPECT_GT(firstDiagnostic(c, 1), 5300);
  EXPECT_EQ(TqDisconnect(c), 0);
}

// Every TEST_P of the suite runs twice, once with a room of 0 and once with 64, and expects the
// same bytes and results both times.
INSTANTIATE_TEST_SUITE_P(HeaderRoom, TorvalTest, ::testing::Values(0, 64));

/* ----- readers that queue a follow-up, then a broken reply ----- */

constexpr uint8_t kSession = 5;
// The ids that the canned replies hand out for the session and the statement. Later requests must
// carry them, which is how the test recognises whom a request is meant for.
constexpr uint8_t kStatement = 7;

Bytes full(int32_t v) {
  Bytes b;
  put32(b, v);
  return b;
}

// A reply of one entry framed wrongly, before or after the entry's reader
// has read it. The count sits behind the version and the status, the
// first entry's length behind the failing entry's number and its code.
constexpr size_t kCountAt = 8;
// Version, status, count and the failing entry's number take 16 bytes, and the entry's code takes
// one more, so the length begins at 17.
constexpr size_t kLengthAt = 17;
// Each fault edits a reply that was well formed. Numbers are sent high byte first, so 0x7F at the
// start of the length makes it more than two thousand million, while a 2 in the last byte of the
// count claims a second entry that is not there.
const struct Fault {
  const char *name;
  void (*apply)(Bytes &reply);
  int32_t number;  // the verb's diagnostic
} kFaults[] = {
    {"entry longer than the reply", [](Bytes &r) { r[kLengthAt] = 0x7F; }, 5045},
    {"entry cut before its end mark", [](Bytes &r) { r.pop_back(); }, 5031},
    {"wrong end mark", [](Bytes &r) { r.back() = 0xCD; }, 5045},
    {"more entries than the request had", [](Bytes &r) { r[kCountAt + 3] = 2; }, 5031},
};

// After any of these the verb fails, nothing it queued stays behind, and
// the verbs after it send their own requests alone.
class BrokenReplyTest : public FakeSessionTest {
 protected:
  // The settings come before the base set-up, which works from them. The usual section is left out
  // because the extra text brings the entries for both mechanisms.
  void SetUp() override {
    withVgss_ = false;
    extraIni_ = twoMechanismsIni(TARNW_ANON_MECHANISM, TARNW_TEST_MECHANISM);
    files_ = {TARNW_ANON_MECHANISM, TARNW_TEST_MECHANISM};
    FakeSessionTest::SetUp();
  }
  void TearDown() override {
    // The variable belongs to the whole process, so it is removed here too, in case a test stopped
    // before it could do so itself.
    unsetenv(TESTMECH_SCRIPT_VARIABLE);
    FakeSessionTest::TearDown();
  }

  // A connection with a session and a statement whose Open has been
  // answered, with one 32-bit column.
  void openStatement() {
    // TqOpen and TqExtendedDefine send nothing by themselves: both wait and travel with
    // TqAssociate, which is why one reply answers three entries. The column buffers are fixture
    // members because the fetch uses them after this function has returned.
    conn_ = connect();
    KTRN_AttrList *list = nullptr;
    ASSERT_EQ(KTRN_AttrList_Create(&list), 0);
    gFake.replies.push_back(chainReply(0, {{TSP_VERB_LOGON, {kSession, 0}}}));
    ASSERT_EQ(TqLogon(conn_, list, &sess_), 0);
    KTRN_AttrList_Destroy(list);
    ASSERT_EQ(TqOpen(sess_, nullptr, &st_), 0);
    TqVarDef col{};
    col.ordinal = 1;
    col.kind = TSP_VAR_COLUMN;
    col.type = TSP_TYPE_INT32;
    col.sqlType = 4;
    col.data = colData_;
    col.length = colLength_;
    col.indicator = colIndicator_;
    ASSERT_EQ(TqExtendedDefine(st_, 1, &col), 0);
    gFake.replies.push_back(chainReply(
        0,
        {{TSP_VERB_OPEN, {kStatement}}, {TSP_VERB_EXTENDEDDEFINE, {}}, {TSP_VERB_ASSOCIATE, {}}}));
    ASSERT_EQ(TqAssociate(st_, "q"), 0);
    // Forgets the requests of the preparation, so that the test can count from 0.
    gFake.sent.clear();
  }

  // A verb whose reader queues a follow-up on the answer `entry`; its
  // diagnostics go to the statement or to the connection.
  struct Reader {
    const char *name;
    Entry entry;
    std::function<int32_t()> run;
    bool onStatement;
  };

  // Runs a verb; the request it sent has exactly `expected` as entries.
  void sendsOnly(const char *what, const std::function<int32_t()> &verb, const Entry &reply,
                 const Entry &expected) {
    // Compares the whole list of entries, so a follow-up left over from the failed verb would show
    // up as an extra entry in front of the expected one. The empty reply queue at the end shows
    // that the verb read exactly the reply meant for it.
    SCOPED_TRACE(what);
    gFake.replies.push_back(chainReply(0, {reply}));
    size_t before = gFake.sent.size();
    EXPECT_EQ(verb(), 0);
    ASSERT_EQ(gFake.sent.size(), before + 1);
    EXPECT_EQ(chainEntries(gFake.sent.back()), std::vector<Entry>{expected});
    EXPECT_TRUE(gFake.replies.empty());
  }

  int16_t conn_ = 0, sess_ = 0, st_ = 0;
  int32_t colData_[4] = {}, colLength_[4] = {}, colIndicator_[4] = {};
  // 40000 bytes are more than one packet of the default size of 31900 and less than two, so the
  // value needs a second packet. The length is initialised from the string and so must stay
  // declared after it.
  std::string big_ = std::string(40000, 'x');
  int32_t bigLength_ = (int32_t)big_.size();
};

// Three readers with four faults each give twelve runs. In each, the entry alone would make its
// verb send a second request, and the fault in the frame must stop that request from going out,
// then or later.
TEST_F(BrokenReplyTest, FollowUpOfAFailedVerbNeverOutlivesIt) {
  Bytes noRowsMore = full(0);
  for (int32_t v : {1, 0}) put32(noRowsMore, v);  // more follow; no outputs
  Bytes serverToken = {0x00};
  put32(serverToken, 4);
  serverToken.insert(serverToken.end(), {'T', 'M', 'S', '1'});
  const Reader readers[] = {
      // No rows yet and more to come: the fetch asks again.
      {"block fetch",
       {TSP_VERB_FETCH, noRowsMore},
       [this] {
         int32_t rows = 0;
         return TqFetch(st_, 1, &rows);
       },
       true},
      // The mechanism keeps asking for more: a further token exchange.
      {"authentication",
       {TSP_VERB_AUTHENTICATE, serverToken},
       [this] {
         // The script must be in place before the verb runs, since the mechanism reads it when it
         // is initialised. A status of 1 means that the exchange is not finished.
         setenv(TESTMECH_SCRIPT_VARIABLE, "Init_sec_context=1", 1);
         KTRN_AttrList *list = nullptr;
         EXPECT_EQ(KTRN_AttrList_Create(&list), 0);
         KTRN_AttrList_AddString(&list, CL_AUTH_KEY_MECHANISM, "test");
         // The verb may put another list in place of the one it was given. Keeping the first
         // pointer lets both be destroyed, and the comparison keeps the same list from being
         // destroyed twice.
         KTRN_AttrList *given = list;
         int32_t r = TqAuthenticate(conn_, 0, &list);
         if (list != given) KTRN_AttrList_Destroy(list);
         KTRN_AttrList_Destroy(given);
         unsetenv(TESTMECH_SCRIPT_VARIABLE);
         return r;
       },
       false},
      // A value of two packets: the second follows the first one's answer.
      {"piecewise bind",
       {TSP_VERB_PARTIALBIND, {}},
       [this] {
         int32_t indicator = 0;
         return TqPartialBind(st_, 1, TSP_TYPE_BINARY, 0, 0, nullptr, big_.data(), &bigLength_,
                              &indicator, nullptr, nullptr);
       },
       true},
  };
  for (const Reader &reader : readers) {
    for (const Fault &fault : kFaults) {
      SCOPED_TRACE(std::string(reader.name) + ": " + fault.name);
      openStatement();
      Bytes reply = chainReply(0, {reader.entry});
      fault.apply(reply);
      gFake.replies.push_back(reply);
      EXPECT_EQ(reader.run(), 2);
      // Only the verb's own request went out; the follow-up that its entry called for was not
      // sent.
      EXPECT_EQ(gFake.sent.size(), 1u);
      // The last argument is the kind of handle that holds the diagnostic: 3 for a statement, 1
      // for a connection.
      EXPECT_EQ(firstDiagnostic(reader.onStatement ? st_ : conn_, reader.onStatement ? 3 : 1),
                fault.number);
      // The statement goes first, then a verb of its session.
      sendsOnly("close", [this] { return TqClose(st_); }, {TSP_VERB_CLOSE, {}},
                {TSP_VERB_CLOSE, {kStatement}});
      sendsOnly("commit", [this] { return TqCommit(sess_); }, {TSP_VERB_COMMIT, {}},
                {TSP_VERB_COMMIT, {kSession}});
      EXPECT_EQ(TqDisconnect(conn_), 0);
    }
  }
}

}  // namespace
