// End to end: statements over loopback against the in-process test server
// and its script back end. Deferred verbs chained into one request, the
// three fetch modes, replies held within the packet size, long values in
// pieces both ways, describe, transactions, further results, array and
// immediate executions, XA, and the cancel of a delayed statement.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "client/tests/support/e2efix.h"

namespace {

using namespace client_test;

enum : int16_t { kModeBlock = 1, kModeBuffered = 2, kModeSingle = 3 };

class Statements : public SessionTest {
 protected:
  void begin(const std::string &profile) {
    startServer(profile);
    logIn();
  }
  // Requests that carried the given verb line.
  int count(const std::string &part) {
    int n = 0;
    for (const std::string &l : server_->transcript())
      if (l.find(part) != std::string::npos) n++;
    return n;
  }
};

// The driver's type information before 5.5: Open, the definitions, the
// deferred ExecRSN 11 and the block fetch travel in one request.
TEST_F(Statements, TypeInformationByRequestServiceNumber) {
  startServerFile(TARNW_SOURCE_DIR "/testserver/profiles/driver.ini");
  s_ = session(&c_);
  enum { kRows = 20, kText = 128, kTexts = 5, kShorts = 9 };
  static char texts[kTexts][kRows][kText];
  int16_t shorts[kShorts][kRows];
  int32_t sizes[kRows];
  int32_t lengths[16][kRows], indicators[16][kRows];
  int16_t zero = 0;
  int32_t zeroLength = 2, zeroIndicator = 0;
  // Column order: text, short, int, text, text, text, 6 shorts, text, 2 shorts.
  const char order[] = "tsitttsssssstss";
  std::vector<TqVarDef> defs;
  int t = 0, sh = 0;
  for (int i = 0; i < 15; i++) {
    char k = order[i];
    if (k == 't')
      defs.push_back(
          def(TSP_VAR_COLUMN, TSP_TYPE_STRING, kText, texts[t++], lengths[i], indicators[i]));
    else if (k == 's')
      defs.push_back(
          def(TSP_VAR_COLUMN, TSP_TYPE_INT16, 2, shorts[sh++], lengths[i], indicators[i]));
    else
      defs.push_back(def(TSP_VAR_COLUMN, TSP_TYPE_INT32, 4, sizes, lengths[i], indicators[i]));
  }
  TqVarDef input = def(TSP_VAR_INPUT, TSP_TYPE_INT16, 2, &zero, &zeroLength, &zeroIndicator);
  input.sqlType = 5;
  input.precision = 10;
  defs.push_back(input);
  ASSERT_EQ(t, kTexts);
  ASSERT_EQ(sh, kShorts);
  int16_t st = 0;
  ASSERT_EQ(TqOpen(s_, nullptr, &st), 0);
  ASSERT_EQ(TqExtendedDefine(st, (int32_t)defs.size(), defs.data()), 0);
  ASSERT_EQ(TqExecRSN(st, 11, 1), 0);
  int32_t rows = 0;
  ASSERT_EQ(TqFetch(st, kModeBlock, &rows), 0) << text(st, 3);
  ASSERT_EQ(rows, 8);
  EXPECT_STREQ(texts[0][0], "CHAR");
  EXPECT_EQ(shorts[0][0], 1);
  EXPECT_EQ(sizes[1], 32000);
  EXPECT_STREQ(texts[1][0], "'");
  EXPECT_STREQ(texts[3][2], "precision,scale");
  EXPECT_EQ(indicators[3][2], -1);  // DECIMAL has no literal prefix
  EXPECT_STREQ(texts[4][7], "TIMESTAMP");
  EXPECT_EQ(shorts[8][7], 6);
  EXPECT_EQ(TqClose(st), 0);
  auto lines = server_->transcript();
  EXPECT_TRUE(contains(lines, "execrsn 11 1 '0'"));
  EXPECT_TRUE(contains(lines, "fetch 1 wanted=2147483647 -> 8 more=0"));
}

const char kScripts[] =
    "[Script.people]\nSQL=SELECT id, name FROM people\nColumns=2\n"
    "Row.1=1|ann\nRow.2=2|\\N\nRow.3=3|cy\n"
    "Describe.1=4|12\nDescribe.2=ID|NAME\n"
    "[Script.update]\nSQL=UPDATE people SET name = ?\nCount=3\n"
    "[Script.wide]\nSQL=SELECT doc FROM wide\nColumns=1\nRow.1=\\L3000\nRepeat=30\n"
    "[Script.huge]\nSQL=SELECT doc FROM huge\nColumns=1\nRow.1=\\L40000\n"
    "[Script.long]\nSQL=SELECT id, doc FROM docs\nColumns=2\nRow.1=7|\\L70000\nRow.2=8|\\N\n"
    "[Script.bad]\nSQL=SELECT * FROM missing\nError=[42S02]Table missing not found\n"
    "[Script.broken]\nSQL=SELECT id FROM broken\nColumns=1\nRow.1=1\nRow.2=2\nFetchErrorAt=2\n"
    "[Script.two]\nSQL=CALL two()\nColumns=1\nRow.1=1\nNext=twoSecond\n"
    "[Script.twoSecond]\nSQL=-\nCount=5\n"
    "[Script.proc]\nSQL=CALL proc(?, ?)\nOutputs=42\n"
    "[Script.slow]\nSQL=SELECT sleep()\nColumns=1\nRow.1=1\nDelay=1\n"
    "[Script.array]\nSQL=INSERT INTO t VALUES (?)\nArrayCounts=1|1|0\n";

// Id and name columns over caller buffers for up to ten rows.
struct PeopleColumns {
  int32_t ids[10] = {};
  char names[10][16] = {};
  int32_t idLength[10] = {}, nameLength[10] = {}, idInd[10] = {}, nameInd[10] = {};
  std::vector<TqVarDef> defs() {
    return {def(TSP_VAR_COLUMN, TSP_TYPE_INT32, 4, ids, idLength, idInd),
            def(TSP_VAR_COLUMN, TSP_TYPE_STRING, 16, names, nameLength, nameInd)};
  }
};

// The three fetch modes over the same three rows: one block, one row a
// call, and one request handed out a row a call.
TEST_F(Statements, ThreeFetchModes) {
  begin(kScripts);
  for (int16_t mode : {kModeBlock, kModeSingle, kModeBuffered}) {
    SCOPED_TRACE(mode);
    PeopleColumns p;
    auto defs = p.defs();
    int16_t st = 0;
    ASSERT_EQ(TqOpen(s_, nullptr, &st), 0);
    ASSERT_EQ(TqExtendedDefine(st, 2, defs.data()), 0);
    int32_t rowCount = 0;
    int16_t kind = 0, second = 0;
    ASSERT_EQ(
        TqExecDirect(st, "SELECT id, name FROM people", nullptr, &rowCount, &kind, &second, 0), 0)
        << text(st, 3);
    EXPECT_EQ(rowCount, -1);
    EXPECT_EQ(kind, 1);
    std::vector<std::string> got;
    int32_t rows = 0;
    int before = count("fetch ");
    for (int call = 0; call < 5; call++) {
      ASSERT_EQ(TqFetch(st, mode, &rows), 0) << text(st, 3);
      for (int32_t r = 0; r < rows; r++)
        got.push_back(std::to_string(p.ids[r]) + ":" +
                      (p.nameInd[r] < 0 ? std::string("NULL") : std::string(p.names[r])));
      // A block fetch takes the whole cursor at once.
      if (rows == 0 || mode == kModeBlock) break;
    }
    EXPECT_EQ(got, std::vector<std::string>({"1:ann", "2:NULL", "3:cy"}));
    // Block and buffered: one request; single rows: one per row and one more.
    EXPECT_EQ(count("fetch ") - before, mode == kModeSingle ? 4 : 1);
    EXPECT_EQ(TqClose(st), 0);
  }
}

// Replies stay within the packet size: 30 rows of 3000 bytes come in
// several replies with more-rows 1; a row larger than any reply fails.
TEST_F(Statements, FetchRepliesStayWithinThePacketSize) {
  begin(kScripts);
  int16_t st = 0;
  ASSERT_EQ(TqOpen(s_, nullptr, &st), 0);
  TqVarDef d = def(TSP_VAR_COLUMN, TSP_TYPE_STRING, 3000, nullptr, nullptr, nullptr);
  ASSERT_EQ(TqExtendedDefine(st, 1, &d), 0);
  int32_t rowCount = 0, rows = 0;
  int16_t kind = 0, second = 0;
  ASSERT_EQ(TqExecDirect(st, "SELECT doc FROM wide", nullptr, &rowCount, &kind, &second, 1), 0);
  ASSERT_EQ(TqFetch(st, kModeBlock, &rows), 0) << text(st, 3);
  EXPECT_EQ(rows, 30);
  EXPECT_GE(count("more=1"), 2);
  TqVarDesc desc = {};
  desc.kind = TSP_VAR_COLUMN;
  ASSERT_EQ(TqGetVarDef(st, &desc, d.id), 0) << text(st, 3);
  ASSERT_NE(desc.data, nullptr);
  EXPECT_EQ(std::string((char *)desc.data, 3), "abc");
  ASSERT_NE(desc.length, nullptr);
  EXPECT_EQ(desc.length[29], 3000);

  ASSERT_EQ(TqExecDirect(st, "SELECT doc FROM huge", nullptr, &rowCount, &kind, &second, 1), 0);
  EXPECT_NE(TqFetch(st, kModeBlock, &rows), 0);
  EXPECT_NE(text(st, 3).find("[HY000]A row does not fit a reply"), std::string::npos)
      << text(st, 3);
  EXPECT_EQ(TqClose(st), 0);
}

// Failures: an execution error, a row that fails and a text without a
// script; the statement goes on being usable.
TEST_F(Statements, ExecutionAndFetchFailures) {
  begin(kScripts);
  int16_t st = 0;
  ASSERT_EQ(TqOpen(s_, nullptr, &st), 0);
  int32_t id[4] = {}, len[4] = {}, ind[4] = {};
  TqVarDef d = def(TSP_VAR_COLUMN, TSP_TYPE_INT32, 4, id, len, ind);
  ASSERT_EQ(TqExtendedDefine(st, 1, &d), 0);
  int32_t rowCount = 0, rows = 0;
  int16_t kind = 0, second = 0;
  EXPECT_NE(TqExecDirect(st, "SELECT * FROM missing", nullptr, &rowCount, &kind, &second, 0), 0);
  EXPECT_EQ(rowCount, -1);
  EXPECT_EQ(kind, 3);
  EXPECT_NE(text(st, 3).find("[42S02]Table missing not found"), std::string::npos) << text(st, 3);
  EXPECT_NE(TqExecDirect(st, "SELECT nothing", nullptr, &rowCount, &kind, &second, 0), 0);
  EXPECT_NE(text(st, 3).find("[42000]No script"), std::string::npos) << text(st, 3);
  ASSERT_EQ(TqExecDirect(st, "SELECT id FROM broken", nullptr, &rowCount, &kind, &second, 0), 0);
  EXPECT_EQ(TqFetch(st, kModeSingle, &rows), 0);
  EXPECT_EQ(rows, 1);
  EXPECT_NE(TqFetch(st, kModeSingle, &rows), 0);
  EXPECT_NE(text(st, 3).find("[HY000]Fetch failed"), std::string::npos) << text(st, 3);
  EXPECT_EQ(TqClose(st), 0);
}

// Long values both ways: a 70000-byte column read in slices, a NULL one,
// and a parameter sent in three pieces whose total the server checks.
TEST_F(Statements, LongValuesInPieces) {
  begin(kScripts);
  int16_t st = 0;
  ASSERT_EQ(TqOpen(s_, nullptr, &st), 0);
  int32_t id = 0, len = 0, ind = 0;
  TqVarDef d = def(TSP_VAR_COLUMN, TSP_TYPE_INT32, 4, &id, &len, &ind);
  ASSERT_EQ(TqExtendedDefine(st, 1, &d), 0);
  int32_t rowCount = 0, rows = 0;
  int16_t kind = 0, second = 0;
  ASSERT_EQ(TqExecDirect(st, "SELECT id, doc FROM docs", nullptr, &rowCount, &kind, &second, 1), 0);
  ASSERT_EQ(TqFetch(st, kModeSingle, &rows), 0) << text(st, 3);
  ASSERT_EQ(id, 7);
  std::string value;
  ASSERT_TRUE(readLong(st, 2, TSP_TYPE_BINARY, &value)) << text(st, 3);
  std::vector<char> buf(20000);
  int32_t returned = 0, remaining = 0;
  ASSERT_EQ(value.size(), 70000u);
  EXPECT_EQ(value.substr(26, 3), "abc");
  EXPECT_GE(count("partialfetch"), 4);
  ASSERT_EQ(TqFetch(st, kModeSingle, &rows), 0);
  ASSERT_EQ(id, 8);
  EXPECT_EQ(TqPartialFetch(st, 2, TSP_TYPE_BINARY, (int32_t)buf.size(), nullptr, buf.data(),
                           &returned, &remaining, 0, nullptr, nullptr),
            0);
  EXPECT_EQ(returned, 0);
  EXPECT_EQ(remaining, -1);

  // Three pieces: nothing travels before the last; the first packet
  // carries the total.
  std::string piece(25000, 'x');
  int32_t pieceLength = (int32_t)piece.size(), indicator = 0;
  int before = count("partialbind");
  for (int32_t op : {1, 2, 3})
    ASSERT_EQ(TqPartialBind(st, 1, TSP_TYPE_BINARY, 0, op, nullptr, piece.data(), &pieceLength,
                            &indicator, nullptr, nullptr),
              0)
        << text(st, 3);
  EXPECT_GE(count("partialbind") - before, 3);
  EXPECT_EQ(count("total=75000"), 1);
  EXPECT_EQ(count("complete value=<75000 bytes>"), 1);
  EXPECT_EQ(TqClose(st), 0);
}

// Describe: the session's layout, the describe appended behind the
// execution, rows read locally afterwards.
TEST_F(Statements, DescribeAppendedBehindTheExecution) {
  begin(kScripts);
  struct Record {
    int32_t type;
    char *name;
  };
  char nameBuf[32] = {};
  TqDescribeItem items[] = {{1, 4, 3, (int32_t)offsetof(Record, type)},
                            {2, 30, 4, (int32_t)offsetof(Record, name)}};
  ASSERT_EQ(TqDefineDescribe(s_, 1, 2, items, (int32_t)sizeof(Record)), 0) << text(s_, 2);
  PeopleColumns p;
  auto defs = p.defs();
  int16_t st = 0;
  ASSERT_EQ(TqOpen(s_, nullptr, &st), 0);
  ASSERT_EQ(TqExtendedDefine(st, 2, defs.data()), 0);
  int32_t rowCount = 0, n = 0;
  int16_t kind = 0, second = 0;
  ASSERT_EQ(TqExecDirect(st, "SELECT id, name FROM people", nullptr, &rowCount, &kind, &second, 0),
            0)
      << text(st, 3);
  int requests = count("describe 1 kind=1");
  Record r = {0, nameBuf};
  ASSERT_EQ(TqGetDescribe(st, 1, 2, &r, &n), 0) << text(st, 3);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(r.type, 12);
  EXPECT_STREQ(nameBuf, "NAME");
  ASSERT_EQ(TqGetDescribe(st, 1, 1, &r, &n), 0);
  EXPECT_EQ(r.type, 4);
  EXPECT_STREQ(nameBuf, "ID");
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(count("describe 1 kind=1"), 1);
  EXPECT_TRUE(
      contains(server_->transcript(), "describe layout session=1 kind=1 count=2 1:3:4 2:4:30"));
  EXPECT_EQ(TqClose(st), 0);
}

// Transactions, counts, further results, outputs, immediate and array
// executions.
TEST_F(Statements, CountsResultsAndTransactions) {
  begin(kScripts);
  int16_t st = 0;
  ASSERT_EQ(TqOpen(s_, nullptr, &st), 0);
  char name[8] = "bob";
  int32_t nameLength = 3, nameInd = 0;
  TqVarDef in = def(TSP_VAR_INPUT, TSP_TYPE_STRING, 8, name, &nameLength, &nameInd);
  ASSERT_EQ(TqExtendedDefine(st, 1, &in), 0);
  int32_t rowCount = 0;
  int16_t kind = 0, second = 0;
  ASSERT_EQ(TqExecDirect(st, "UPDATE people SET name = ?", nullptr, &rowCount, &kind, &second, 0),
            0)
      << text(st, 3);
  EXPECT_EQ(rowCount, 3);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(contains(server_->transcript(), "execdirect 1 \"UPDATE people SET name = ?\" 'bob'"));
  EXPECT_EQ(TqCommit(s_), 0);
  EXPECT_EQ(TqRollback(s_), 0);
  ASSERT_EQ(TqFreeVariables(st, 0), 0);

  // An output parameter.
  int32_t out = 0, outLength = 0, outInd = 0;
  TqVarDef o = def(TSP_VAR_OUTPUT, TSP_TYPE_INT32, 4, &out, &outLength, &outInd);
  ASSERT_EQ(TqExtendedDefine(st, 1, &o), 0);
  ASSERT_EQ(TqAssociate(st, "CALL proc(?, ?)"), 0) << text(st, 3);
  ASSERT_EQ(TqExecute(st, nullptr, &rowCount, &kind, &second, 0), 0) << text(st, 3);
  EXPECT_EQ(out, 42);

  // A result set and a count behind it.
  ASSERT_EQ(TqFreeVariables(st, 0), 0);
  ASSERT_EQ(TqExecDirect(st, "CALL two()", nullptr, &rowCount, &kind, &second, 0), 0);
  EXPECT_EQ(kind, 1);
  ASSERT_EQ(TqNextResult(st, &rowCount, &kind), 0) << text(st, 3);
  EXPECT_EQ(rowCount, 5);
  EXPECT_EQ(kind, 0);
  ASSERT_EQ(TqNextResult(st, &rowCount, &kind), 0);
  EXPECT_EQ(rowCount, -1);
  EXPECT_EQ(kind, 3);

  // Immediate texts and an array execution.
  const char *texts[] = {"UPDATE people SET name = ?", "CREATE TABLE x (a INT)"};
  int32_t counts[2] = {}, number = -1;
  int16_t code = -1;
  ASSERT_EQ(TqnImmediate(s_, 2, texts, counts, &number, &code), 0) << text(s_, 2);
  EXPECT_EQ(counts[0], 3);
  EXPECT_EQ(counts[1], 0);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(code, 0);
  int32_t values[3] = {10, 20, 30}, valueLengths[3] = {4, 4, 4}, valueInds[3] = {};
  TqVarDef a = def(TSP_VAR_INPUT, TSP_TYPE_INT32, 4, values, valueLengths, valueInds);
  ASSERT_EQ(TqExtendedDefine(st, 1, &a), 0);
  ASSERT_EQ(TqAssociate(st, "INSERT INTO t VALUES (?)"), 0);
  int32_t total = 0, rowCounts[3] = {}, got = 0;
  ASSERT_EQ(TqExecArray(st, 3, &total, rowCounts, &got), 0) << text(st, 3);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(rowCounts[2], 0);
  EXPECT_TRUE(contains(server_->transcript(), "execarray 1 n=3 { '10' } { '20' } { '30' }"));
  EXPECT_EQ(TqClose(st), 0);
  auto lines = server_->transcript();
  EXPECT_TRUE(contains(lines, "commit 1"));
  EXPECT_TRUE(contains(lines, "rollback 1"));
}

// A cancel on the second channel ends a delayed statement.
TEST_F(Statements, CancelEndsADelayedStatement) {
  begin(kScripts);
  int16_t st = 0;
  ASSERT_EQ(TqOpen(s_, nullptr, &st), 0);
  int32_t rc = -1, rowCount = 0;
  int16_t kind = 0, second = 0;
  std::thread t(
      [&] { rc = TqExecDirect(st, "SELECT sleep()", nullptr, &rowCount, &kind, &second, 0); });
  ASSERT_TRUE(eventually([&] { return server_->heldReplies() == 1; }));
  EXPECT_EQ(TqCancel(c_), 0);
  t.join();
  EXPECT_NE(rc, 0);
  EXPECT_NE(text(st, 3).find("[HY008]Operation canceled"), std::string::npos) << text(st, 3);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(TqClose(st), 0);
}

// XA: codes as scripted, a failure whose code still arrives, recovered ids.
TEST_F(Statements, XaVerbs) {
  begin(std::string(kScripts) +
        "[XA]\nCode.25=3\nFail.24=[XA100]Prepare refused\nCode.24=-4\nRecover=2\n");
  int32_t rc = -1;
  EXPECT_EQ(TqXAOpen(s_, "info", 7, 0, &rc), 0) << text(s_, 2);
  EXPECT_EQ(rc, 0);
  STRM_XID xid = {};
  xid.formatID = 9;
  xid.gtridLength = 3;
  xid.bqualLength = 2;
  memcpy(xid.data, "abcde", 5);
  EXPECT_EQ(TqXAStart(s_, &xid, 0, 0, &rc), 0);
  EXPECT_EQ(TqXAEnd(s_, &xid, 0, 0, &rc), 0);
  EXPECT_NE(TqXAPrepare(s_, &xid, 0, 0, &rc), 0);
  EXPECT_EQ(rc, -4);
  EXPECT_NE(text(s_, 2).find("[XA100]Prepare refused"), std::string::npos) << text(s_, 2);
  EXPECT_EQ(TqXACommit(s_, &xid, 0, 0, &rc), 0);
  EXPECT_EQ(rc, 3);
  STRM_XID found[4] = {};
  EXPECT_EQ(TqXARecover(s_, found, 4, 0, 0, &rc), 0);
  ASSERT_EQ(rc, 2);
  EXPECT_EQ(std::string(found[1].data, 7), "gtrid2b");
  EXPECT_EQ(TqXAClose(s_, "info", 0, 0, &rc), 0);
  auto lines = server_->transcript();
  EXPECT_TRUE(contains(lines, "xa 21 session=1 info=\"\" rm=0 flags=0"));
  EXPECT_TRUE(contains(lines, "xa 23 session=1 xid=9:abc:2 rm=0 flags=0"));
}

// Deferred verbs travel in front of the next request: Open, the
// definitions and the execution ride with the first fetch; a statement's
// own provides (level 3) are kept.
TEST_F(Statements, DeferredVerbsChainIntoOneRequest) {
  begin(kScripts);
  PeopleColumns p;
  auto defs = p.defs();
  int16_t st = 0;
  ASSERT_EQ(TqOpen(s_, nullptr, &st), 0);
  ASSERT_EQ(TqExtendedDefine(st, 2, defs.data()), 0);
  int32_t rowCount = 0, rows = 0;
  int16_t kind = 0, second = 0;
  ASSERT_EQ(TqExecDirect(st, "SELECT id, name FROM people", nullptr, &rowCount, &kind, &second, 1),
            0);
  EXPECT_EQ(count("chain 16 7 34"), 0);
  ASSERT_EQ(TqFetch(st, kModeBlock, &rows), 0) << text(st, 3);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(count("chain 16 7 34 8"), 1);
  // An execution as the current verb gets the describe appended.
  ASSERT_EQ(TqCloseCursor(st), 0);
  ASSERT_EQ(TqExecDirect(st, "SELECT id, name FROM people", nullptr, &rowCount, &kind, &second, 0),
            0);
  EXPECT_EQ(count("chain 34 10"), 1);

  int32_t value = 99, got = 0;
  TSPProvide set = {10002, 4, TSP_PROVIDE_INTEGER, &value};
  EXPECT_EQ(TqProvide(st, 3, 1, 1, &set, 0), 0) << text(st, 3);
  TSPProvide get = {10002, 4, TSP_PROVIDE_INTEGER, &got};
  EXPECT_EQ(TqProvide(st, 3, 2, 1, &get, 0), 0) << text(st, 3);
  EXPECT_EQ(got, 99);
  EXPECT_TRUE(contains(server_->transcript(), "provide level=3"));
  EXPECT_EQ(TqClose(st), 0);
  EXPECT_TRUE(contains(server_->transcript(), "close 1"));
}

}  // namespace
