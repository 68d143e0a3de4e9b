// The test server's codecs against bytes written by hand: the connect
// reply, a chain reply with a provide value, a failing entry with its
// diagnostic entry last, a malformed request, and the transcript; and the
// SQLite back end answering a text of several statements with one result
// per statement.
#include "testserver/core/tscore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/convlib.h"
#include "runtime/tests/support/testenv.h"
#include "session/testsupport/srvfixture.h"
#include "testserver/backend/tssqlite.h"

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
    if (BUFMGR_Buf_Alloc(client_.bm, &b, SESSION_HEADER_ROOM + (int32_t)block.size(), client_.st) !=
        0)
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

// As many requests are served at once as the profile's [Server] Workers
// say: each of that many clients' delayed requests is held at the same
// time.
TEST_F(TestServerCodecs, ServesAsManyRequestsAtOnceAsItHasWorkers) {
  enum { kWorkers = 6 };
  start("[Server]\nWorkers=" + std::to_string(kWorkers) + "\n[Reply]\nDelayVerb=19\n");
  Bytes body = {0x00, 0x01, 0x02, 0x01, 0x00, 0x00, 0x27, 0x11, 0x03};
  std::vector<std::unique_ptr<srvtest::Client>> clients;
  std::vector<SESSION *> sessions;
  for (int i = 0; i < kWorkers; i++) {
    clients.push_back(std::make_unique<srvtest::Client>());
    SESSION *s = clients.back()->session("127.0.0.1:" + std::to_string(server_->port()));
    ASSERT_NE(s, nullptr);
    BUFMGR_Buf *b = nullptr;
    Bytes block = connectBlock();
    ASSERT_EQ(BUFMGR_Buf_Alloc(clients.back()->bm, &b, SESSION_HEADER_ROOM + (int32_t)block.size(),
                               clients.back()->st),
              0);
    b->headerOffset = SESSION_HEADER_ROOM;
    b->length = (int32_t)block.size();
    memcpy(b->data + SESSION_HEADER_ROOM, block.data(), block.size());
    ASSERT_EQ(SESMGR_Session_Connect(s, &b, 10, clients.back()->st, clients.back()->cs), 0);
    if (b != nullptr) BUFMGR_Buf_Free(b, clients.back()->st);
    sessions.push_back(s);
  }
  std::vector<int32_t> rcs(kWorkers, -1);
  std::vector<std::thread> callers;
  for (int i = 0; i < kWorkers; i++)
    callers.emplace_back([&, i] {
      Bytes reply;
      rcs[(size_t)i] = clients[(size_t)i]->call(sessions[(size_t)i], chain({{19, body}}), &reply);
    });
  for (int i = 0; i < 1000 && server_->heldReplies() < kWorkers; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server_->heldReplies(), kWorkers);
  EXPECT_TRUE(server_->stop());
  for (std::thread &t : callers) t.join();
  EXPECT_EQ(rcs, std::vector<int32_t>(kWorkers, 0));
}

// A cancel comes over the second channel and can overtake the request it
// names, still on its way over the first: it is kept for that request. One
// naming a request already answered does not reach the next request. The
// events go in as the server role hands them over, in the order the two
// channels delivered them; the session serves as the connection's key only.
TEST_F(TestServerCodecs, ACancelAheadOfItsRequestIsKeptForIt) {
  start("[Reply]\nDelayVerb=19\n");
  int key = 0;
  SESSION *session = reinterpret_cast<SESSION *>(&key);
  std::string reply;
  ASSERT_TRUE(server_->serve(session, SESMGR_EV_CONNECT, connectBlock(), &reply));
  const Bytes held = chain({{19, Bytes{0x00, 0x01, 0x02, 0x01, 0x00, 0x00, 0x27, 0x11, 0x03}}});
  const char kCanceled[] = "[HY008]Operation canceled";

  enum : uint32_t { kFirst = 7, kNext = 9 };
  ASSERT_TRUE(server_->serve(session, SESMGR_EV_CANCEL, "", &reply, kFirst));
  reply.clear();
  ASSERT_TRUE(server_->serve(session, SESMGR_EV_REQUEST, held, &reply, kFirst));
  EXPECT_NE(reply.find(kCanceled), std::string::npos);

  // Late: its request was answered. The next request waits for its own.
  ASSERT_TRUE(server_->serve(session, SESMGR_EV_CANCEL, "", &reply, kFirst));
  std::string next;
  std::thread caller([&] { server_->serve(session, SESMGR_EV_REQUEST, held, &next, kNext); });
  for (int i = 0; i < 1000 && server_->heldReplies() == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server_->heldReplies(), 1);
  ASSERT_TRUE(server_->serve(session, SESMGR_EV_CANCEL, "", &reply, kNext));
  caller.join();
  EXPECT_NE(next.find(kCanceled), std::string::npos);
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

// The SQLite back end over a file of the test's own directory, driven
// directly: a text's statements answer one result each, the first from the
// execution and the others from NextResult.
class SqliteBatch : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(writeFile("seed.sql", "CREATE TABLE t (v INTEGER);"));
    profile_.sqliteDatabase = "BATCH";
    profile_.sqliteDirectory = dir();
    profile_.sqliteDataDirectory = dir();
    profile_.databases["BATCH"] = "seed.sql";
  }

  // A result as text: "rows a|b;c" (NULL as "~"), "count N", "E[SSSSS]"
  // for a failure, "none" when no result follows.
  static std::string result(twts::Backend &b, int32_t id, const twts::Outcome &o) {
    if (!o.failure.empty()) return "E" + o.failure.substr(0, kStateText);
    if (!o.resultSet) return "count " + std::to_string(o.rowCount);
    std::string rows = "rows ";
    twts::Row row;
    std::string failure;
    for (int n = 0; b.fetch(id, &row, &failure) == 1; n++) {
      rows += n > 0 ? ";" : "";
      for (size_t c = 0; c < row.size(); c++)
        rows += (c > 0 ? "|" : "") + (row[c].null ? std::string("~") : row[c].text);
    }
    return failure.empty() ? rows : rows + " E" + failure;
  }

  // Every result of the text, executed with the given integer inputs.
  std::vector<std::string> results(const std::string &sql, const std::vector<int> &inputs) {
    twts::SqliteBackend b(profile_, provides_);
    int32_t id = b.open(kSession);
    twts::Row row;
    for (size_t i = 0; i < inputs.size(); i++) {
      twts::VarInfo v;
      v.kind = twts::kKindInput;
      v.ordinal = (int16_t)(i + 1);
      v.type = twts::kTypeInt32;
      b.define(id, v);
      row.push_back(twts::Cell{false, std::to_string(inputs[i])});
    }
    std::vector<std::string> out;
    twts::Outcome o = b.execute(id, &sql, kNoRsn, row);
    out.push_back(result(b, id, o));
    for (int n = 0; n < kMaxResults && o.failure.empty(); n++) {
      o = b.nextResult(id);
      if (!o.moved && o.failure.empty()) break;
      out.push_back(result(b, id, o));
    }
    out.push_back("none");
    // Nothing follows the end, a failure included.
    EXPECT_FALSE(b.nextResult(id).moved) << sql;
    return out;
  }

  enum : int32_t { kSession = 1, kNoRsn = -1, kMaxResults = 16, kStateText = 7 };
  twts::Profile profile_;
  twts::Provides provides_[4];
};

TEST_F(SqliteBatch, EveryStatementOfATextGivesItsResult) {
  struct Case {
    const char *sql;
    std::vector<int> inputs;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"SELECT 1 AS a; SELECT 'two' AS b", {}, {"rows 1", "rows two", "none"}},
      {"SELECT 1 AS a; SELECT 'two' AS b; \n ; ", {}, {"rows 1", "rows two", "none"}},
      {"SELECT 1;", {}, {"rows 1", "none"}},
      // Row counts are results; markers count across the text.
      {"INSERT INTO t VALUES (?), (?); DELETE FROM t WHERE v = ?; SELECT ?, v FROM t",
       {4, 5, 4, 9},
       {"count 2", "count 1", "rows 9|5", "none"}},
      // Markers an escape numbered carry their number in the text.
      {"SELECT {fn ABS(?)}; SELECT ?, ?", {-3, 7, 8}, {"rows 3", "rows 7|8", "none"}},
      // A failing statement ends the text with its error.
      {"SELECT 1; SELECT x FROM missing; SELECT 3", {}, {"rows 1", "E[42S02]", "none"}},
      {"SELECT 1; SELEC 2; SELECT 3", {}, {"rows 1", "E[42000]", "none"}},
  };
  for (const Case &c : kCases) EXPECT_EQ(results(c.sql, c.inputs), c.expected) << c.sql;
}

// Columns fetched into integer, double and datetime variables travel in
// their binary form; the text they stand for (and its length, the record's
// indicator) is the one the server always printed for them.
TEST_F(SqliteBatch, BinaryColumnsStandForTheirText) {
  struct Case {
    int16_t type;
    const char *value;     // a SQLite expression
    const char *expected;  // the text, or "E" and the SQLSTATE
  };
  const Case kCases[] = {
      {twts::kTypeInt32, "-2147483648", "-2147483648"},
      {twts::kTypeInt32, "7", "7"},
      {twts::kTypeInt16, "-32768", "-32768"},
      {twts::kTypeInt16, "32768", "E[22003]"},
      {twts::kTypeDouble, "0.1", "0.10000000000000001"},
      {twts::kTypeDouble, "-2.5e300", "-2.5000000000000001e+300"},
      {twts::kTypeDouble, "3", "3"},
      {twts::kTypeDouble, "0.25", "0.25"},
      {twts::kTypeDouble, "-1234.5", "-1234.5"},
      {twts::kTypeDouble, "0.0001", "0.0001"},
      {twts::kTypeDouble, "0.0001220703125", "0.0001220703125"},
      {twts::kTypeDouble, "0.00006103515625", "6.103515625e-05"},
      {twts::kTypeDouble, "1e15", "1000000000000000"},
      {twts::kTypeDouble, "123456789012345.5", "123456789012345.5"},
      {twts::kTypeDouble, "12345678901234.125", "12345678901234.125"},
      {twts::kTypeDouble, "2.0/3", "0.66666666666666663"},
      {twts::kTypeDate, "'2024-02-29'", "2024-02-29"},
      {twts::kTypeDate, "'-123-01-01'", "-123-01-01"},
      {twts::kTypeTime, "'23:59:61'", "23:59:61"},
      {twts::kTypeTime, "'7:05:09'", "07:05:09"},
      {twts::kTypeTimestamp, "'2024-01-01 00:00:01'", "2024-01-01 00:00:01.0"},
      {twts::kTypeTimestamp, "' 2024-1-2T3:4:5.25'", "2024-01-02 03:04:05.250000000"},
      {twts::kTypeTimestamp, "'2024-01-02 03:04:05.1234567891'", "2024-01-02 03:04:05.123456789"},
      {twts::kTypeTimestamp, "'+2024-01-02 03:04:05'", "E[22007]"},
      {twts::kTypeTimestamp, "'2024-13-02 03:04:05'", "E[22007]"},
      {twts::kTypeTimestamp, "'2024-01-02 03:04'", "E[22007]"},
      {twts::kTypeDate, "12", "E[22007]"},
  };
  for (const Case &c : kCases) {
    twts::SqliteBackend b(profile_, provides_);
    int32_t id = b.open(kSession);
    twts::VarInfo v;
    v.kind = twts::kKindColumn;
    v.ordinal = 1;
    v.type = c.type;
    b.define(id, v);
    std::string sql = std::string("SELECT ") + c.value;
    ASSERT_TRUE(b.execute(id, &sql, kNoRsn, twts::Row()).failure.empty()) << sql;
    twts::Row row;
    std::string failure;
    int32_t got = b.fetch(id, &row, &failure);
    if (c.expected[0] == 'E') {
      EXPECT_EQ(got, -1) << sql;
      EXPECT_EQ("E" + failure.substr(0, kStateText), c.expected) << sql;
      continue;
    }
    ASSERT_EQ(got, 1) << sql << " " << failure;
    ASSERT_EQ(row.size(), 1u);
    EXPECT_NE(row[0].form, twts::CellForm::kText) << sql;
    EXPECT_EQ(twts::cellText(row[0]), c.expected) << sql;
    EXPECT_EQ(row[0].length, (int32_t)strlen(c.expected)) << sql;
  }
}

// With provide 11216 = 1 the parameters of a prepared text are described:
// one VARCHAR(255) row per marker of its statement; without it the scripts
// answer (none here).
TEST_F(SqliteBatch, ParametersAreDescribedWhenTheServerSaysSo) {
  enum : int32_t { kDescribeParamsInfo = 11216 };
  struct Case {
    const char *sql;
    size_t rows, columns;
  };
  const Case kCases[] = {{"INSERT INTO t VALUES (?), (?)", 2, 0},
                         {"SELECT v FROM t", 0, 1},
                         {"SELECT {fn ABS(?)}, ?", 2, 2},
                         {"DELETE FROM t WHERE v = ?; SELECT ?, ?", 1, 0},
                         {"SELECT x FROM missing WHERE v = ?", 0, 0}};
  for (int on = 0; on <= 1; on++) {
    provides_[2][kDescribeParamsInfo] = twts::ProvideValue{false, on, ""};
    for (const Case &c : kCases) {
      twts::SqliteBackend b(profile_, provides_);
      int32_t id = b.open(kSession);
      b.prepare(id, c.sql);
      twts::DescribeRows rows = b.describe(id, twts::kDescribeParameters);
      ASSERT_EQ(rows.size(), on ? c.rows : 0u) << c.sql;
      for (auto &r : rows) {
        std::map<int32_t, std::string> items;
        for (auto &item : r) items[item.first] = twts::cellText(item.second);
        const std::map<int32_t, std::string> expected = {{13, "12"}, {15, "0"}, {8, "2"},
                                                         {6, "255"}, {9, "0"},  {19, "UTF-8"}};
        EXPECT_EQ(items, expected) << c.sql;
      }
      // The columns stay described as before.
      EXPECT_EQ(b.describe(id, twts::kDescribeColumns).size(), c.columns) << c.sql;
    }
  }
}

// A new execution starts the text again from its first statement.
TEST_F(SqliteBatch, ExecutingAgainStartsFromTheFirstStatement) {
  twts::SqliteBackend b(profile_, provides_);
  int32_t id = b.open(kSession);
  b.prepare(id, "SELECT 'one'; SELECT 'two'");
  for (int round = 0; round < 2; round++) {
    twts::Outcome o = b.execute(id, nullptr, kNoRsn, twts::Row());
    EXPECT_EQ(result(b, id, o), "rows one") << round;
    o = b.nextResult(id);
    EXPECT_TRUE(o.moved);
    EXPECT_EQ(result(b, id, o), "rows two") << round;
    EXPECT_FALSE(b.nextResult(id).moved);
  }
}

// Connections writing at once wait for each other's locks: every row of
// every writer is stored.
TEST_F(SqliteBatch, WritersOfSeveralConnectionsWaitForEachOther) {
  enum { kWriters = 10, kRows = 20 };
  std::mutex mu;
  std::vector<std::string> failures;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; w++)
    writers.emplace_back([&, w] {
      twts::SqliteBackend b(profile_, provides_);
      int32_t id = b.open(kSession);
      for (int r = 0; r < kRows; r++) {
        std::string sql = "INSERT INTO t VALUES (" + std::to_string(w * kRows + r) + ")";
        twts::Outcome o = b.execute(id, &sql, kNoRsn, twts::Row());
        if (o.failure.empty()) continue;
        std::lock_guard<std::mutex> g(mu);
        failures.push_back(o.failure);
      }
    });
  for (std::thread &t : writers) t.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first " << failures.front();
  EXPECT_EQ(results("SELECT count(*), count(DISTINCT v) FROM t", {}),
            (std::vector<std::string>{"rows 200|200", "none"}));
}

// An expression's long value (a blob, a text beyond the described size of
// an expression) is described as a long column, before the execution (a
// look ahead at the first row) as after it; the others as before.
TEST_F(SqliteBatch, ExpressionsOfLongValuesAreDescribedAsLong) {
  enum : int32_t { kItemSqlType = 13 };
  const char kSql[] = "SELECT zeroblob(1048576), printf('%.*c', 1048576, 'x'), 'short', 7";
  auto types = [](const twts::DescribeRows &rows) {
    std::vector<std::string> out;
    for (const auto &r : rows) out.push_back(twts::cellText(r.at(kItemSqlType)));
    return out;
  };
  twts::SqliteBackend b(profile_, provides_);
  int32_t id = b.open(kSession);
  b.prepare(id, kSql);
  EXPECT_EQ(types(b.describe(id, twts::kDescribeColumns)),
            (std::vector<std::string>{"-4", "-1", "12", "12"}));
  ASSERT_TRUE(b.execute(id, nullptr, kNoRsn, twts::Row()).failure.empty());
  EXPECT_EQ(types(b.describe(id, twts::kDescribeColumns)),
            (std::vector<std::string>{"-4", "-1", "12", "-5"}));
  twts::Row row;
  std::string failure;
  ASSERT_EQ(b.fetch(id, &row, &failure), 1) << failure;
  EXPECT_EQ(row.at(1).text, std::string(1048576, 'x'));
}

// A DECIMAL column of 18 digits keeps every digit of a value bound to it
// (a double keeps 15), read back as packed decimals; values a double keeps
// are still stored as numbers, and the column is described as declared.
TEST_F(SqliteBatch, WideDecimalColumnsKeepEveryDigit) {
  enum : int32_t { kPrecision = 18, kScale = 4, kItemTypeName = 14, kItemSize = 6 };
  const char *const kValues[] = {"12345678901234.5678",
                                 "99999999999999.9999",
                                 "-99999999999999.9999",
                                 "0.0001",
                                 "1234.5",
                                 "2"};
  auto hex = [](const uint8_t *bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < (size_t)bytes[0] / 2 + 3; i++) {
      out.push_back(kDigits[bytes[i] >> 4]);
      out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
  };
  // A packed value's text without the fraction's trailing zeros.
  auto textOf = [](const std::string &hexText) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hexText.size(); i += 2)
      bytes.push_back((char)strtol(hexText.substr(i, 2).c_str(), nullptr, 16));
    char text[CONV_TSPBCD_MAX_TEXT] = "?";
    CONV_TSPBCDToString(text, (const uint8_t *)bytes.data());
    std::string t = text;
    if (t.find('.') != std::string::npos) {
      while (t.back() == '0') t.pop_back();
      if (t.back() == '.') t.pop_back();
    }
    return t;
  };
  twts::SqliteBackend b(profile_, provides_);
  int32_t id = b.open(kSession);
  std::string sql = "CREATE TABLE d (id INTEGER, v DECIMAL (18, 4))";
  ASSERT_TRUE(b.execute(id, &sql, kNoRsn, twts::Row()).failure.empty());
  twts::VarInfo v;
  v.type = twts::kTypePacked;
  v.precision = kPrecision;
  v.scale = kScale;
  v.ordinal = 1;
  v.kind = twts::kKindInput;
  b.define(id, v);
  for (size_t i = 0; i < sizeof kValues / sizeof *kValues; i++) {
    uint8_t bytes[CONV_TSPBCD_MAX_BYTES];
    ASSERT_EQ(CONV_StringToTSPBCD(bytes, kValues[i]), 0) << kValues[i];
    twts::Row inputs = {twts::Cell{false, hex(bytes)}};
    std::string insert = "INSERT INTO d VALUES (" + std::to_string(i) + ", ?)";
    twts::Outcome o = b.execute(id, &insert, kNoRsn, inputs);
    ASSERT_TRUE(o.failure.empty()) << kValues[i] << " " << o.failure;
  }
  b.freeVariables(id, 0);
  v.kind = twts::kKindColumn;
  b.define(id, v);
  sql = "SELECT v FROM d ORDER BY id";
  ASSERT_TRUE(b.execute(id, &sql, kNoRsn, twts::Row()).failure.empty());
  twts::DescribeRows described = b.describe(id, twts::kDescribeColumns);
  ASSERT_EQ(described.size(), 1u);
  EXPECT_EQ(twts::cellText(described[0].at(kItemTypeName)), "DECIMAL (18, 4)");
  EXPECT_EQ(twts::cellText(described[0].at(kItemSize)), "20");
  twts::Row row;
  std::string failure;
  for (const char *value : kValues) {
    ASSERT_EQ(b.fetch(id, &row, &failure), 1) << value << " " << failure;
    EXPECT_EQ(textOf(row.at(0).text), value);
  }
  EXPECT_EQ(results("SELECT typeof(v) FROM d WHERE id >= 3 ORDER BY id", {}),
            (std::vector<std::string>{"rows real;real;integer", "none"}));
}

}  // namespace
