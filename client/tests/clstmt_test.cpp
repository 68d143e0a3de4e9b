// Statement, fetch, describe, transaction and XA verbs over the session
// fake: the deferred entries in front of a verb, the bodies of each verb
// written by hand, fetch modes, describe caches and XA ids.
#include "client/clstmt.h"

#include "client/ccqueue.h"
#include "client/tests/support/fakesession.h"
#include "runtime/ktattrl.h"

namespace {

using namespace client_test;

constexpr uint8_t kSession = kLoggedOnSession;
// The server's id for the statement, handed out in replies to Open and expected back in later
// bodies. The handle in st is the client's own number and never appears in the expected entries.
constexpr uint8_t kStatement = 7;

// The fixed four-byte form of a number. Bodies mix it with one-byte counts and lengths, so an
// expected body must use the form its field has on the wire.
Bytes full(int32_t v) {
  Bytes b;
  put32(b, v);
  return b;
}

// The list holds copies of the parts, so fetchReply can pass its own b as a part and assign the
// result back to it.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An Exec reply: row count, result kind, second code, no outputs.
Bytes execReply(int8_t rows, int8_t kind) {
  // A row count of -1 becomes the byte 0xFF, which the client reads back as -1. The closing zero
  // is the four-byte number of outputs.
  return cat({{(uint8_t)rows, (uint8_t)kind, 0}, full(0)});
}

// A fetch reply of 32-bit values, one column, no outputs.
Bytes fetchReply(const std::vector<int32_t> &values, int32_t more) {
  // The header is the number of rows and then a flag, 1 when further rows follow at the server.
  // Each row is an indicator byte 0 and four value bytes, so {42} with flag 0 gives 4 + 4 + 5 + 4
  // = 17 bytes.
  Bytes b = cat({full((int32_t)values.size()), full(more)});
  for (int32_t v : values) b = cat({b, {0}, full(v)});
  return cat({b, full(0)});
}

// The tests queue replies in gFake.replies before calling a verb and read the requests back from
// gFake.sent. One reply is used up per request, and a request that finds none left sees its
// connection break. Tests that queue nothing therefore rely on the verb staying local.
class StmtTest : public LoggedOnTest {
 protected:
  // A statement whose Open has been answered, with one int32 column.
  int16_t openedWithColumn() { return associated({column()}, kStatement); }

  // The statement keeps pointers to these buffers, not copies, which is why they are members of
  // the fixture and outlive the returned definition.
  TqVarDef column() {
    TqVarDef d{};
    d.ordinal = 1;
    d.kind = TSP_VAR_COLUMN;
    d.type = TSP_TYPE_INT32;
    d.sqlType = 4;
    d.data = colData_;
    d.length = colLength_;
    d.indicator = colIndicator_;
    return d;
  }

  // One element per row in a block fetch: row i is stored at index i. A test that raises the
  // number of rows in one call must stay within 16.
  int32_t colData_[16] = {}, colLength_[16] = {}, colIndicator_[16] = {};
};

// Open, ExtendedDefine and an Execute whose last argument is 1 return 0 without a request. The
// fetch then sends the three entries and its own in one chain, and the single reply answers them
// in the same order.
TEST_F(StmtTest, DeferredVerbsTravelInFrontOfTheFetch) {
  int16_t st = 0;
  ASSERT_EQ(TqOpen(sess_, "s", &st), 0);
  int32_t param = 9, paramLength = 4, paramIndicator = 0;
  TqVarDef defs[2] = {column(), {}};
  defs[1].ordinal = 1;
  defs[1].kind = TSP_VAR_INPUT;
  defs[1].type = TSP_TYPE_INT32;
  defs[1].sqlType = 4;
  defs[1].name = "p";
  defs[1].data = &param;
  defs[1].length = &paramLength;
  defs[1].indicator = &paramIndicator;
  ASSERT_EQ(TqExtendedDefine(st, 2, defs), 0);
  // Columns and parameters are numbered apart, so both definitions can have ordinal 1 and both
  // receive id 1.
  EXPECT_EQ(defs[0].id, 1);
  EXPECT_EQ(defs[1].id, 1);
  int32_t rows = 0;
  int16_t kind = 0, second = 0;
  ASSERT_EQ(TqExecute(st, nullptr, &rows, &kind, &second, 1), 0);
  EXPECT_EQ(std::make_tuple(rows, kind, second), std::make_tuple(-1, (int16_t)2, (int16_t)2));
  EXPECT_TRUE(gFake.sent.empty());

  // The answer to Open brings the id 7, which the client needs before it can address the statement
  // in later requests.
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_OPEN, {kStatement}},
                                         {TSP_VERB_EXTENDEDDEFINE, {}},
                                         {TSP_VERB_EXEC, execReply(-1, 1)},
                                         {TSP_VERB_FETCH, fetchReply({42}, 0)}}));
  int32_t fetched = 0;
  // Mode 3 fetches a single row, hence the count 1 in the expected body {0, 1}.
  ASSERT_EQ(TqFetch(st, 3, &fetched), 0);
  EXPECT_EQ(fetched, 1);
  EXPECT_EQ(colData_[0], 42);
  EXPECT_EQ(colLength_[0], 4);
  EXPECT_EQ(colIndicator_[0], 0);

  ASSERT_EQ(gFake.sent.size(), 1u);
  // The server id is not known yet: the entries behind Open carry 0.
  const Bytes defineBody = cat({{0},
                                full(2),
                                {1, 3, 4, 2, 4, 1, 'p', 0, 0},  // the parameter
                                {1, 3, 4, 1, 4, 0, 0, 0}});     // then the column
  // The Exec body is the statement id 0, a cursor name of length 0 for the null pointer, then the
  // parameter's indicator 0 and its value 9. The definitions travel with the parameter first
  // although the caller listed the column first.
  const std::vector<Entry> expected = {{TSP_VERB_OPEN, {kSession}},
                                       {TSP_VERB_EXTENDEDDEFINE, defineBody},
                                       {TSP_VERB_EXEC, cat({{0, 0, 0}, full(9)})},
                                       {TSP_VERB_FETCH, {0, 1}}};
  EXPECT_EQ(chainEntries(gFake.sent[0]), expected);

  // Answered: the next verb carries nothing in front and the server id.
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_CLOSECURSOR, {}}}));
  EXPECT_EQ(TqCloseCursor(st), 0);
  EXPECT_EQ(chainEntries(gFake.sent[1]),
            (std::vector<Entry>{{TSP_VERB_CLOSECURSOR, {kStatement}}}));
  // An Open entry for a statement that has none pending: 46.
  gFake.replies.push_back(
      chainReply(0, {{TSP_VERB_OPEN, {kStatement}}, {TSP_VERB_CLOSECURSOR, {}}}));
  EXPECT_EQ(TqCloseCursor(st), TQ_ERROR);
  // The second argument is the kind of the handle: 2 for a session, 3 for a statement. The
  // client's own 46 is reported as 5046, whereas a number sent by the server, such as the 9 in the
  // last test, comes back unchanged.
  EXPECT_EQ(firstDiagnostic(st, 3), 5046);
}

TEST_F(StmtTest, LocalOnlyStatementVerbs) {
  int16_t st = 0;
  ASSERT_EQ(TqOpen(sess_, nullptr, &st), 0);
  // Closing a statement never sent sends nothing.
  EXPECT_EQ(TqClose(st), 0);
  // The first close has already released the handle, so the second finds no statement and reports
  // an invalid handle instead of an ordinary error.
  EXPECT_EQ(TqClose(st), TQ_INVALID_HANDLE);
  ASSERT_EQ(TqOpen(sess_, nullptr, &st), 0);
  // A null array is accepted only together with the count 0. A negative count gives 5270, and a
  // positive count without an array gives 5108.
  EXPECT_EQ(TqExtendedDefine(st, 0, nullptr), 0);
  EXPECT_EQ(TqExtendedDefine(st, -1, nullptr), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(st, 3), 5270);
  EXPECT_EQ(TqExtendedDefine(st, 1, nullptr), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(st, 3), 5108);
  TqVarDef bad[2] = {column(), column()};
  // The definitions are taken one after another, so an unsupported type in the second is reported
  // after the first has been stored.
  bad[1].type = 12;
  EXPECT_EQ(TqExtendedDefine(st, 2, bad), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(st, 3), 5200);
  // The first definition stays; GetVarDef finds it, PutVarDef replaces its
  // buffers.
  TqVarDesc d{};
  d.kind = TSP_VAR_COLUMN;
  ASSERT_EQ(TqGetVarDef(st, &d, 1), 0);
  EXPECT_EQ(d.type, TSP_TYPE_INT32);
  EXPECT_EQ(d.size, 4);
  EXPECT_EQ(d.data, colData_);
  // The refused definition left no entry behind, so number 2 is not found.
  EXPECT_EQ(TqGetVarDef(st, &d, 2), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(st, 3), 5202);
  int32_t other[2];
  // The description filled by GetVarDef goes back with only its data pointer changed. Reading it
  // again proves that the statement now holds the new pointer.
  d.data = other;
  ASSERT_EQ(TqPutVarDef(st, &d, 1), 0);
  ASSERT_EQ(TqGetVarDef(st, &d, 1), 0);
  EXPECT_EQ(d.data, other);
  EXPECT_TRUE(gFake.sent.empty());
  EXPECT_EQ(TqAssociate(st, nullptr), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(st, 3), 5108);
}

// FreeVariables withdraws a definition still waiting to be sent, and is itself deferred. The next
// verb, Associate, therefore carries the free in front but no ExtendedDefine entry.
TEST_F(StmtTest, FreedBeforeSentNeverReachesTheServer) {
  int16_t st = openedWithColumn();
  TqVarDef col = column();
  ASSERT_EQ(TqExtendedDefine(st, 1, &col), 0);
  ASSERT_EQ(TqFreeVariables(st, 1), 0);
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_FREEVARIABLES, {}}, {TSP_VERB_ASSOCIATE, {}}}));
  ASSERT_EQ(TqAssociate(st, "select"), 0);
  const std::vector<Entry> expected = {
      {TSP_VERB_FREEVARIABLES, {kStatement, 1}},
      {TSP_VERB_ASSOCIATE, {kStatement, 6, 's', 'e', 'l', 'e', 'c', 't'}}};
  EXPECT_EQ(chainEntries(gFake.sent[0]), expected);
}

// The verb's result depends on which entry failed. The last argument of chainReply gives that
// entry's position, here 2 for the describe, so ExecDirect's own entry counts as successful and
// its row count 3 is still delivered.
TEST_F(StmtTest, ExecDirectAppendsTheColumnDescribe) {
  int16_t st = openedWithColumn();
  // A failure reported for the appended describe leaves the result 0.
  gFake.replies.push_back(
      chainReply(2, {{TSP_VERB_EXECDIRECT, execReply(3, 0)}, {TSP_VERB_GETDESCRIBE, {}}}, 2));
  int32_t rows = 0;
  int16_t kind = 0;
  EXPECT_EQ(TqExecDirect(st, "x", "c", &rows, &kind, nullptr, 0), 0);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(kind, 0);
  const std::vector<Entry> expected = {{TSP_VERB_EXECDIRECT, {kStatement, 1, 'x', 1, 'c'}},
                                       {TSP_VERB_GETDESCRIBE, {kStatement, 1}}};
  EXPECT_EQ(chainEntries(gFake.sent[0]), expected);
}

// Mode 2 requests many rows at once and hands out one per call, each into the first element of the
// column's buffer. One reply of three rows serves three calls, and its flag 0 tells the client
// that nothing follows, so the later calls need no request.
TEST_F(StmtTest, BufferedFetchHandsOutKeptRows) {
  int16_t st = openedWithColumn();
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_FETCH, fetchReply({1, 2, 3}, 0)}}));
  for (int32_t expected : {1, 2, 3}) {
    int32_t n = 0;
    ASSERT_EQ(TqFetch(st, 2, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(colData_[0], expected);
  }
  for (int call = 0; call < 2; call++) {
    // Preset to 5 so that the check shows the call really stores 0 at the end of the rows.
    int32_t n = 5;
    ASSERT_EQ(TqFetch(st, 2, &n), 0);
    EXPECT_EQ(n, 0);
  }
  EXPECT_EQ(gFake.sent.size(), 1u);
  // The first request of the cursor asks for a short reply of 64 rows.
  EXPECT_EQ(chainEntries(gFake.sent[0]), (std::vector<Entry>{{TSP_VERB_FETCH, {kStatement, 64}}}));
  int32_t n = 0;
  // At the end of the rows mode 2 goes on answering 0 rows, but mode 3 on the same cursor fails
  // with 5290.
  EXPECT_EQ(TqFetch(st, 3, &n), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(st, 3), 5290);
  // The missing pointer is noticed before the state of the cursor, otherwise this would give 5290
  // again.
  EXPECT_EQ(TqFetch(st, 3, nullptr), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(st, 3), 5108);
}

// Mode 1 fills the caller's arrays up to a maximum, here 10. The first reply brings 4 rows and
// says more follow, so the second request asks for 10 - 4 = 6. That reply brings 2 and ends the
// rows, giving 6 in all.
TEST_F(StmtTest, BlockFetchAsksAgainWithinTheMaximum) {
  int16_t st = openedWithColumn();
  int32_t ten = 10;
  TSPProvide max = {4000, 4, TSP_PROVIDE_INTEGER, &ten};
  ASSERT_EQ(TqProvide(st, 3, 1, 1, &max, 0), 0);
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_FETCH, fetchReply({1, 2, 3, 4}, 1)}}));
  // A NULL stores only the indicator.
  Bytes withNull = cat({full(2), full(0), {0}, full(5), {0xFF}, full(0)});
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_FETCH, withNull}}));
  int32_t n = 0;
  ASSERT_EQ(TqFetch(st, 1, &n), 0);
  EXPECT_EQ(n, 6);
  // Rows of the second reply go behind those of the first: the value 5 lands at index 4 and the
  // NULL at index 5.
  EXPECT_EQ(colData_[4], 5);
  EXPECT_EQ(colIndicator_[5], -1);
  ASSERT_EQ(gFake.sent.size(), 2u);
  EXPECT_EQ(chainEntries(gFake.sent[0])[0].second, (Bytes{kStatement, 10}));
  EXPECT_EQ(chainEntries(gFake.sent[1])[0].second, (Bytes{kStatement, 6}));
  // Unlike mode 2, a block fetch after the end is an error and not a call with 0 rows.
  EXPECT_EQ(TqFetch(st, 1, &n), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(st, 3), 5290);
}

TEST_F(StmtTest, SingleRowReplyWithTooManyRecords) {
  int16_t st = openedWithColumn();
  // Mode 3 asked for one row, so a reply with two breaks the protocol. The verb fails with 5044
  // and reports no row to the caller.
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_FETCH, fetchReply({1, 2}, 1)}}));
  int32_t n = 0;
  EXPECT_EQ(TqFetch(st, 3, &n), TQ_ERROR);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(firstDiagnostic(st, 3), 5044);
}

// Each row is sent with its own indicator: the first is NULL, the second
// carries its value.
TEST_F(StmtTest, ExecArrayStoresNoMoreCountsThanRows) {
  int16_t st = openedWithColumn();
  int32_t values[2] = {7, 8}, lengths[2] = {4, 4}, indicators[2] = {-1, 0};
  TqVarDef p{};
  p.kind = TSP_VAR_INPUT;
  p.type = TSP_TYPE_INT32;
  p.data = values;
  p.length = lengths;
  p.indicator = indicators;
  ASSERT_EQ(TqExtendedDefine(st, 1, &p), 0);
  // The array reply holds the total 2 and then three counts, 1, 1 and 9, for an array of only two
  // rows. The third must be dropped, since the caller's counts array has two elements and storing
  // it would write past the end.
  gFake.replies.push_back(
      chainReply(0, {{TSP_VERB_EXTENDEDDEFINE, {}}, {TSP_VERB_EXECARRAY, {2, 3, 1, 1, 9}}}));
  int32_t total = 0, counts[2] = {}, m = 0;
  ASSERT_EQ(TqExecArray(st, 2, &total, counts, &m), 0);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(counts[1], 1);
  auto entries = chainEntries(gFake.sent[0]);
  ASSERT_EQ(entries.size(), 2u);
  // The body is the statement, the number of rows 2, the lone indicator 0xFF of the NULL row, then
  // indicator 0 and the value 8. The content of values[0] is not sent.
  EXPECT_EQ(entries[1].second, cat({{kStatement, 2, 0xFF, 0}, full(8)}));
}

// An array in several requests (a small request buffer): a request the
// server refuses whole counts each of its rows failed, keeps the server's
// diagnostic and the rows after it still go; the array fails only when
// every row failed. A broken connection stops it at once.
TEST_F(StmtTest, SplitArrayGoesOnPastARefusedRequest) {
  // Each row takes five bytes, an indicator and a value. A buffer of 38 bytes holds two of them
  // behind the rest of the request, so six rows need three requests.
  enum { kRows = 6, kSmallBuffer = 38 };
  int16_t st = openedWithColumn();
  int32_t values[kRows] = {1, 2, 3, 4, 5, 6}, lengths[kRows] = {4, 4, 4, 4, 4, 4},
          indicators[kRows] = {};
  TqVarDef p{};
  p.kind = TSP_VAR_INPUT;
  p.type = TSP_TYPE_INT32;
  p.data = values;
  p.length = lengths;
  p.indicator = indicators;
  ASSERT_EQ(TqExtendedDefine(st, 1, &p), 0);
  // The definition goes with a first array of one row.
  gFake.replies.push_back(
      chainReply(0, {{TSP_VERB_EXTENDEDDEFINE, {}}, {TSP_VERB_EXECARRAY, {1, 1, 1}}}));
  int32_t one = 0;
  // The counts and their number are optional. With the definition answered here, the arrays below
  // are free of it.
  ASSERT_EQ(TqExecArray(st, 1, &one, nullptr, nullptr), 0);
  CCC_Conn *c = nullptr;
  ASSERT_EQ(CCC_Conn_Find(conn_, &c), CCC_OK);
  // The buffer is made small only after the definition and the first array have gone out at the
  // normal size.
  c->bufferSize = kSmallBuffer;
  const Bytes refused = chainReply(
      2, {{TSP_VERB_EXECARRAY, {}}, {TSP_VERB_GETDIAGNOSTIC, diagnosticBody("[23000]dup", 19)}}, 1);
  // Two rows a request: the counts of the requests the server answers.
  const Bytes two = chainReply(0, {{TSP_VERB_EXECARRAY, {2, 2, 1, 1}}});
  // In the cases result 1 means that some rows failed and 2 that the call failed. The total adds
  // up the rows of the successful requests, and answered says how many counts were filled. A count
  // of -3 marks a row of a refused request.
  struct Case {
    const char *name;
    std::vector<Bytes> replies;  // one a request; none left: the connection breaks
    int32_t result, total, answered;
    std::vector<int32_t> counts;
    size_t requests, diagnostics;  // the statement's: the server's reasons
  };
  // With the middle request refused, rows 1, 2, 5 and 6 succeed: the total is 2 + 2 = 4 and six
  // counts are filled. When the connection breaks, the second request has been sent but not
  // answered, so only two counts are filled and the other four keep their initial 0. That case
  // stands last because the cases share one connection.
  const Case cases[] = {
      {"middle refused", {two, refused, two}, 1, 4, 6, {1, 1, -3, -3, 1, 1}, 3, 1},
      {"first refused", {refused, two, two}, 1, 4, 6, {-3, -3, 1, 1, 1, 1}, 3, 1},
      {"every one refused", {refused, refused, refused}, 2, -1, 6, {-3, -3, -3, -3, -3, -3}, 3, 3},
      {"broken after the first", {two}, 2, 2, 2, {1, 1, 0, 0, 0, 0}, 2, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    gFake.sent.clear();
    gFake.replies = k.replies;
    int32_t total = 0, counts[kRows] = {}, m = 0;
    EXPECT_EQ(TqExecArray(st, kRows, &total, counts, &m), k.result);
    EXPECT_EQ(total, k.total);
    EXPECT_EQ(m, k.answered);
    EXPECT_EQ(std::vector<int32_t>(counts, counts + kRows), k.counts);
    ASSERT_EQ(gFake.sent.size(), k.requests);
    for (size_t i = 0; i < gFake.sent.size(); i++) {
      auto entries = chainEntries(gFake.sent[i]);
      ASSERT_FALSE(entries.empty());
      // The array is looked up from the back because deferred entries would stand in front of the
      // verb.
      EXPECT_EQ(entries.back().first, (uint32_t)TSP_VERB_EXECARRAY);
      // The statement and two rows, each its indicator and value.
      EXPECT_EQ(entries.back().second,
                cat({{kStatement, 2, 0}, full(values[2 * i]), {0}, full(values[2 * i + 1])}));
    }
    // Diagnostics do not add up over the cases: each call starts with an empty list, so a refused
    // request of an earlier case is not counted again.
    EXPECT_EQ(diagnostics(st, 3).size(), k.diagnostics);
  }
}

// DefineDescribe sets, once per session, which items a describe returns and where they go in the
// caller's record. The first GetDescribe of a statement then loads the descriptions of its columns
// in one reply, and later calls are answered from that copy.
TEST_F(StmtTest, DescribeCacheIsLoadedOnce) {
  struct Record {
    int32_t type;
    char *name;
  };
  // An item is given as number, length, type and offset. On the wire the type comes before the
  // length and the offset is left out, so {1, 4, 3} is sent as 1, 3, 4.
  TqDescribeItem items[] = {{1, 4, 3, (int32_t)offsetof(Record, type)},
                            {2, 10, 4, (int32_t)offsetof(Record, name)}};
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_DEFINEDESCRIBE, {}}}));
  ASSERT_EQ(TqDefineDescribe(sess_, 1, 2, items, (int32_t)sizeof(Record)), 0);
  EXPECT_EQ(chainEntries(gFake.sent[0]),
            (std::vector<Entry>{{TSP_VERB_DEFINEDESCRIBE, {kSession, 2, 1, 3, 4, 2, 4, 10}}}));
  // A second layout for the same kind is refused with 5321 even though its items are valid.
  EXPECT_EQ(TqDefineDescribe(sess_, 1, 1, items, (int32_t)sizeof(Record)), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(sess_, 2), 5321);
  gFake.sent.clear();

  int16_t st = openedWithColumn();
  char name[10] = {};
  // A text is written through the pointer in the record, so the caller must set it to a buffer of
  // the item's length, here 10, before the call.
  Record r{0, name};
  int32_t count = 0;
  // Two records: type 4 with the name "a", and type 12 with the name "bc". Asking for the second
  // one first shows that the entire reply is kept, not just the record wanted.
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_GETDESCRIBE, {2, 4, 1, 'a', 12, 2, 'b', 'c'}}}));
  ASSERT_EQ(TqGetDescribe(st, 1, 2, &r, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(r.type, 12);
  EXPECT_STREQ(name, "bc");
  ASSERT_EQ(TqGetDescribe(st, 1, 1, &r, &count), 0);
  EXPECT_EQ(r.type, 4);
  EXPECT_STREQ(name, "a");
  EXPECT_EQ(gFake.sent.size(), 1u);
  EXPECT_EQ(chainEntries(gFake.sent[0]),
            (std::vector<Entry>{{TSP_VERB_GETDESCRIBE, {kStatement, 1}}}));
  // Index 3 lies beyond the two records and gives 5330. Kind 2 has no layout in this session and
  // gives 5331.
  EXPECT_EQ(TqGetDescribe(st, 1, 3, &r, &count), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(st, 3), 5330);
  EXPECT_EQ(TqGetDescribe(st, 2, 1, &r, &count), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(st, 3), 5331);
}

// Values that are neither integers nor text wait in the describe cache
// behind texts of any length: each is stored fit for its type and reaches
// the caller whole.
TEST_F(StmtTest, DescribeValuesOfOtherTypesBehindOddTexts) {
  // These numbers and the timestamp are reached through pointers, like the text, whereas the int32
  // of the previous test lies in the record itself.
  struct Record {
    char *name;
    int16_t *small;
    double *real;
    STRM_Timestamp *when;
  };
  TqDescribeItem items[] = {{2, 2, TSP_TYPE_STRING, (int32_t)offsetof(Record, name)},
                            {3, 0, TSP_TYPE_INT16, (int32_t)offsetof(Record, small)},
                            {5, 0, TSP_TYPE_DOUBLE, (int32_t)offsetof(Record, real)},
                            {6, 0, TSP_TYPE_TIMESTAMP, (int32_t)offsetof(Record, when)}};
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_DEFINEDESCRIBE, {}}}));
  ASSERT_EQ(TqDefineDescribe(sess_, 1, 4, items, (int32_t)sizeof(Record)), 0);
  int16_t st = openedWithColumn();
  // Per row: a text of one character, 0x1234, 2.5 and
  // 2024-02-29 13:14:15.000000123.
  Bytes row = cat({{1, 'a'},
                   {0x12, 0x34},
                   {0x40, 0x04, 0, 0, 0, 0, 0, 0},
                   {0x07, 0xE8, 2, 29, 13, 14, 15},
                   full(123)});
  // A row takes 2 + 2 + 8 + 11 = 23 bytes. With the count byte in front, the first row's number
  // starts at offset 3 and its double at 5, the second row's at 26 and 28, so the values meet
  // different alignments.
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_GETDESCRIBE, cat({{2}, row, row})}}));
  char name[4] = {};
  int16_t small = 0;
  double real = 0;
  STRM_Timestamp when{};
  Record r{name, &small, &real, &when};
  int32_t count = 0;
  for (int32_t index : {1, 2}) {
    SCOPED_TRACE(index);
    ASSERT_EQ(TqGetDescribe(st, 1, index, &r, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(name, "a");
    EXPECT_EQ(small, 0x1234);
    EXPECT_EQ(real, 2.5);
    EXPECT_EQ(std::make_tuple(when.year, when.month, when.day, when.hour, when.minute, when.second,
                              when.fraction),
              std::make_tuple(2024, 2, 29, 13, 14, 15, 123u));
    // Both rows hold the same values, so without this reset the first row's leftovers could pass
    // for the second's.
    when = STRM_Timestamp{};
    small = 0;
  }
}

// Under a client code page of up to three bytes a character a text's local
// size exceeds its wire size; a describe text last in the reply is read.
TEST_F(StmtTest, DescribeTextLastInTheReplyUnderWideClientCodePage) {
  // The length 5 counts the characters of the name without its terminator.
  TSPProvide encoding = {kTSP_PID_CORE_ENCODING, 5, TSP_PROVIDE_STRING, (void *)"UTF-8"};
  ASSERT_EQ(TqProvide(conn_, 1, 1, 1, &encoding, 0), 0);
  struct Record {
    char *name;
  };
  TqDescribeItem items[] = {{2, 10, 4, (int32_t)offsetof(Record, name)}};
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_DEFINEDESCRIBE, {}}}));
  ASSERT_EQ(TqDefineDescribe(sess_, 1, 1, items, (int32_t)sizeof(Record)), 0);
  int16_t st = openedWithColumn();
  char name[10] = {};
  Record r{name};
  int32_t count = 0;
  // The text is the last two bytes of the reply. At three bytes a character it may need six
  // locally, so a check of the remaining reply against the local size would wrongly refuse it.
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_GETDESCRIBE, {1, 2, 'b', 'c'}}}));
  ASSERT_EQ(TqGetDescribe(st, 1, 1, &r, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(name, "bc");
}

// The reply to work on a statement is awaited for its query time-out and a
// grace; other replies, and a statement's without a time-out, without limit.
TEST_F(StmtTest, RepliesAreAwaitedForTheQueryTimeOut) {
  int16_t st = openedWithColumn();
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_COMMIT, {}}}));
  EXPECT_EQ(TqCommit(sess_), 0);
  // The fake remembers only the latest wait, so the limit has to be checked straight after each
  // verb.
  EXPECT_EQ(gFake.replyTimeout, SESSION_NO_TIMEOUT);
  int32_t seconds = 3;
  TSPProvide set = {kRSRVC_PID_QUERYTIMEOUT, 4, TSP_PROVIDE_INTEGER, &seconds};
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_PROVIDE, {}}}));
  ASSERT_EQ(TqProvide(st, 3, 1, 1, &set, 0), 0);
  // The Provide that sets the time-out is itself still awaited without limit; the new value
  // applies from the next reply on.
  EXPECT_EQ(gFake.replyTimeout, SESSION_NO_TIMEOUT);
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_CLOSE, {}}}));
  EXPECT_EQ(TqClose(st), 0);
  // Close is work on the statement too, so it waits 3 seconds plus the grace.
  EXPECT_EQ(gFake.replyTimeout, seconds + CCQ_REPLY_GRACE);
}

TEST_F(StmtTest, TransactionsAndImmediateStatements) {
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_COMMIT, {}}}));
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_ROLLBACK, {}}}));
  EXPECT_EQ(TqCommit(sess_), 0);
  EXPECT_EQ(TqRollback(sess_), 0);
  EXPECT_EQ(chainEntries(gFake.sent[1]), (std::vector<Entry>{{TSP_VERB_ROLLBACK, {kSession}}}));

  const char *texts[] = {"a", nullptr};
  int32_t counts[2] = {5, 5}, number = 9;
  int16_t code = 0;
  // The texts are checked before anything is sent. The number then gives the position of the
  // missing text, 2, and the first count has been reset from 5 to -1.
  EXPECT_EQ(TqnImmediate(sess_, 2, texts, counts, &number, &code), TQ_ERROR);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(counts[0], -1);
  EXPECT_EQ(firstDiagnostic(sess_, 2), 5108);
  // The counts array is optional, so the negative number of texts is the only error here.
  EXPECT_EQ(TqnImmediate(sess_, -1, texts, nullptr, &number, &code), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(sess_, 2), 5241);
  texts[1] = "b";
  // The reply holds the number 3, one count per text (1 and 0xFF, read as -1) and the code 0.
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_NIMMEDIATE, {3, 1, 0xFF, 0}}}));
  ASSERT_EQ(TqnImmediate(sess_, 2, texts, counts, &number, &code), 0);
  EXPECT_EQ(std::make_tuple(number, counts[0], counts[1], code),
            std::make_tuple(3, 1, -1, (int16_t)0));
  // Index 2 directly follows the commit and the rollback, which shows that the two refused calls
  // sent nothing.
  EXPECT_EQ(chainEntries(gFake.sent[2]),
            (std::vector<Entry>{{TSP_VERB_NIMMEDIATE, {kSession, 2, 1, 'a', 1, 'b'}}}));
}

TEST_F(StmtTest, XaVerbs) {
  int32_t rc = 77;
  EXPECT_EQ(TqXAOpen(sess_, nullptr, 1, 0, &rc), TQ_ERROR);
  EXPECT_EQ(firstDiagnostic(sess_, 2), 5108);
  EXPECT_TRUE(gFake.sent.empty());
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_XAOPEN, {0}}}));
  ASSERT_EQ(TqXAOpen(sess_, "info", 3, 0, &rc), 0);
  EXPECT_EQ(rc, 0);
  // Neither the text nor the 3 passed by the caller is sent; zeros follow the session id.
  EXPECT_EQ(chainEntries(gFake.sent[0]),
            (std::vector<Entry>{{TSP_VERB_XAOPEN, {kSession, 0, 0, 0}}}));

  STRM_XID xid{};
  xid.formatID = 0x01020304;
  xid.gtridLength = 3;
  xid.bqualLength = 2;
  // The two parts of the id lie back to back without a separator: the lengths 3 and 2 divide
  // "abcde" into "abc" and "de".
  memcpy(xid.data, "abcde", 5);
  // The server's error keeps its return code.
  gFake.replies.push_back(chainReply(2, {{TSP_VERB_XASTART, {0xFD}}}, 1));
  // The byte 0xFD is -3. It reaches rc although the verb fails, so a caller can read the reason.
  // In the expected body a 0 stands where the caller passed 3, while the 5 is sent as given.
  EXPECT_EQ(TqXAStart(sess_, &xid, 3, 5, &rc), TQ_ERROR);
  EXPECT_EQ(rc, -3);
  EXPECT_EQ(chainEntries(gFake.sent[1]),
            (std::vector<Entry>{
                {TSP_VERB_XASTART, {kSession, 1, 2, 3, 4, 3, 2, 'a', 'b', 'c', 'd', 'e', 0, 5}}}));

  STRM_XID found[2] = {};
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_XARECOVER, {0xFD}}}));
  // Here the reply has a normal status, so the call succeeds and the negative return code is
  // reported through rc alone.
  ASSERT_EQ(TqXARecover(sess_, found, 2, 0, 0, &rc), 0);
  EXPECT_EQ(rc, -3);
  gFake.replies.push_back(chainReply(
      0, {{TSP_VERB_XARECOVER, cat({{2}, full(1), {1, 1, 'x', 'y'}, full(2), {1, 1, 'z', 'w'}})}}));
  // A return code of zero or more is the number of ids that follow, each a four-byte format, two
  // lengths and the data.
  ASSERT_EQ(TqXARecover(sess_, found, 2, 0, 0, &rc), 0);
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(found[1].formatID, 2);
  EXPECT_EQ(found[1].data[0], 'z');
  EXPECT_EQ(chainEntries(gFake.sent[2]),
            (std::vector<Entry>{{TSP_VERB_XARECOVER, {kSession, 2, 0, 0}}}));
}

// The argument after the remaining count chooses the source: 0 requests the value from the server,
// 1 continues with what the last reply left over.
TEST_F(StmtTest, PartialFetchServesPiecesFromItsBuffer) {
  int16_t st = openedWithColumn();
  char buffer[8] = {};
  int32_t returned = 0, remaining = 0;
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_PARTIALFETCH, {0xFF}}}));
  ASSERT_EQ(
      TqPartialFetch(st, 1, 5, 4, nullptr, buffer, &returned, &remaining, 0, nullptr, nullptr), 0);
  // The single byte 0xFF marks a NULL: nothing is returned and the remaining count is -1.
  EXPECT_EQ(std::make_pair(returned, remaining), std::make_pair(0, -1));
  // The leading 2 is what the server still holds behind the six bytes sent. After four are handed
  // out, 2 bytes in the buffer and 2 at the server make 4 remaining; after the next two, only the
  // server's 2 are left.
  gFake.replies.push_back(chainReply(
      0, {{TSP_VERB_PARTIALFETCH, cat({{2}, full(6), {'a', 'b', 'c', 'd', 'e', 'f'}})}}));
  ASSERT_EQ(
      TqPartialFetch(st, 1, 5, 4, nullptr, buffer, &returned, &remaining, 0, nullptr, nullptr), 0);
  EXPECT_EQ(std::make_pair(returned, remaining), std::make_pair(4, 4));
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  ASSERT_EQ(
      TqPartialFetch(st, 1, 5, 4, nullptr, buffer, &returned, &remaining, 1, nullptr, nullptr), 0);
  EXPECT_EQ(std::make_pair(returned, remaining), std::make_pair(2, 2));
  EXPECT_EQ(std::string(buffer, 2), "ef");
  ASSERT_EQ(gFake.sent.size(), 2u);
  EXPECT_EQ(chainEntries(gFake.sent[1]),
            (std::vector<Entry>{{TSP_VERB_PARTIALFETCH, {kStatement, 1, 5, 4, 0, 0}}}));
  // The arguments are checked in the continuing mode as well: an unsupported type gives 5200 and a
  // missing buffer 5108.
  EXPECT_EQ(
      TqPartialFetch(st, 1, 12, 4, nullptr, buffer, &returned, &remaining, 1, nullptr, nullptr), 2);
  EXPECT_EQ(firstDiagnostic(st, 3), 5200);
  EXPECT_EQ(
      TqPartialFetch(st, 1, 5, 4, nullptr, nullptr, &returned, &remaining, 1, nullptr, nullptr), 2);
  EXPECT_EQ(firstDiagnostic(st, 3), 5108);
}

// A piece converted on the way (server UTF-8, client Latin-1) that fills
// the caller's buffer keeps what is left for the next call: the remaining
// count says so and nothing is lost.
TEST_F(StmtTest, PartialFetchKeepsConvertedTextBeyondAFullBuffer) {
  int16_t st = openedWithColumn();
  char buffer[4] = {};
  int32_t returned = 0, remaining = 0;
  // Seven bytes of UTF-8 form six characters, because 0xC3 0xA9 is one. The first four become four
  // bytes in Latin-1 and use up five of the reply, which leaves "ef".
  gFake.replies.push_back(
      chainReply(0, {{TSP_VERB_PARTIALFETCH, {0, 7, 'a', 'b', 'c', 0xC3, 0xA9, 'e', 'f'}}}));
  ASSERT_EQ(TqPartialFetch(st, 1, TSP_TYPE_STRING, (int32_t)sizeof buffer, nullptr, buffer,
                           &returned, &remaining, 0, "ISO-8859-1", "UTF-8"),
            0);
  EXPECT_EQ(returned, 4);
  EXPECT_EQ(std::string(buffer, 4), "abc\xE9");
  EXPECT_NE(remaining, 0);
  std::string rest;
  // The limit of three calls keeps the test from running forever if the remaining count did not
  // reach 0.
  for (int call = 0; call < 3 && remaining != 0; call++) {
    ASSERT_EQ(TqPartialFetch(st, 1, TSP_TYPE_STRING, (int32_t)sizeof buffer, nullptr, buffer,
                             &returned, &remaining, 1, "ISO-8859-1", "UTF-8"),
              0);
    rest.append(buffer, (size_t)returned);
  }
  EXPECT_EQ(rest, "ef");
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(gFake.sent.size(), 1u);
}

// The fifth argument places the piece: 1 for the first, 2 for one in the middle, 3 for the last
// and 0 for a value given in one go. Small pieces are gathered until the last one arrives, because
// the first packet must state the total length.
TEST_F(StmtTest, PartialBindSendsPacketsWithTheTotalInTheFirst) {
  int16_t st = openedWithColumn();
  int32_t length = 2, indicator = 0;
  EXPECT_EQ(TqPartialBind(st, 1, 5, 0, 1, nullptr, "ab", &length, &indicator, nullptr, nullptr), 0);
  EXPECT_EQ(TqPartialBind(st, 1, 5, 0, 2, nullptr, "cd", &length, &indicator, nullptr, nullptr), 0);
  EXPECT_TRUE(gFake.sent.empty());
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_PARTIALBIND, {}}}));
  // The total is 2 + 2 + 2 = 6. The 3 and the name "t" given with this last piece do not appear in
  // the packet, which has zeros in their place as in the first call.
  ASSERT_EQ(TqPartialBind(st, 1, 5, 3, 3, "t", "ef", &length, &indicator, nullptr, nullptr), 0);
  ASSERT_EQ(gFake.sent.size(), 1u);
  EXPECT_EQ(chainEntries(gFake.sent[0]),
            (std::vector<Entry>{
                {TSP_VERB_PARTIALBIND,
                 cat({{kStatement, 1, 5, 0, 6, 0, 0}, full(6), {'a', 'b', 'c', 'd', 'e', 'f'}})}}));

  // A value larger than a packet goes in two round trips.
  std::string big(40000, 'x');
  length = (int32_t)big.size();
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_PARTIALBIND, {}}}));
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_PARTIALBIND, {}}}));
  ASSERT_EQ(
      TqPartialBind(st, 2, 5, 0, 0, nullptr, big.data(), &length, &indicator, nullptr, nullptr), 0);
  ASSERT_EQ(gFake.sent.size(), 3u);
  // The first packet has 15 bytes before its data: 0x80 and four bytes for the total 40000, which
  // does not fit the one-byte form used for 6, and later the length 31900. The second has total 0
  // and brings the other 8100 bytes.
  Bytes first = chainEntries(gFake.sent[1])[0].second;
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 15),
            cat({{kStatement, 2, 5, 0, 0x80}, full(40000), {0, 0}, full(31900)}));
  Bytes second = chainEntries(gFake.sent[2])[0].second;
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 9),
            cat({{kStatement, 2, 5, 0, 0, 0, 0}, {0, 0}}));
  EXPECT_EQ(second.size(), 7u + 4u + 8100u);
  // NULL: only the indicator.
  indicator = -1;
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_PARTIALBIND, {}}}));
  // With the indicator -1 the data and length pointers may be null. The seventh byte, 0 in the
  // packets above, is then 0xFF and ends the body.
  ASSERT_EQ(TqPartialBind(st, 3, 5, 0, 0, nullptr, nullptr, nullptr, &indicator, nullptr, nullptr),
            0);
  EXPECT_EQ(chainEntries(gFake.sent[3])[0].second, (Bytes{kStatement, 3, 5, 0, 0, 0, 0xFF}));
}

TEST_F(StmtTest, FailuresUnderAnErrorStatus) {
  int16_t st = openedWithColumn();
  // Exec reads its codes from an error reply; the cursor state is dropped.
  gFake.replies.push_back(
      chainReply(2, {{TSP_VERB_EXEC, {0xFF, 3, 0}}, {TSP_VERB_GETDESCRIBE, {}}}, 1));
  int32_t rows = 0;
  int16_t kind = 0, second = 0;
  // The failing entry is the first, the verb's own, so the call fails, unlike the ExecDirect case
  // where only the describe failed. The codes in the body are still handed to the caller.
  EXPECT_EQ(TqExecute(st, "cur", &rows, &kind, &second, 0), TQ_ERROR);
  EXPECT_EQ(std::make_tuple(rows, kind, second), std::make_tuple(-1, (int16_t)3, (int16_t)0));
  EXPECT_EQ(chainEntries(gFake.sent[0])[0].second, (Bytes{kStatement, 3, 'c', 'u', 'r'}));

  // A deferred ExecRSN whose outputs cannot be read stops the reply: the
  // verb fails and its flags are gone.
  ASSERT_EQ(TqExecRSN(st, 11, 1), 0);
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_EXECRSN, {}}, {TSP_VERB_CLOSECURSOR, {}}}));
  EXPECT_EQ(TqCloseCursor(st), TQ_ERROR);
  // Here the caller's number comes before the statement id, the reverse of the other statement
  // bodies.
  EXPECT_EQ(chainEntries(gFake.sent[1])[0], (Entry{TSP_VERB_EXECRSN, {11, kStatement}}));
  gFake.replies.push_back(chainReply(0, {{TSP_VERB_CLOSECURSOR, {}}}));
  // The failed entry was dropped and not kept for another try, so this request carries the close
  // of the cursor alone.
  EXPECT_EQ(TqCloseCursor(st), 0);
  EXPECT_EQ(chainEntries(gFake.sent[2]).size(), 1u);

  // Close sends the id and frees the statement whatever the status;
  // diagnostics go to the session.
  gFake.replies.push_back(chainReply(
      2, {{TSP_VERB_CLOSE, {}}, {TSP_VERB_GETDIAGNOSTIC, diagnosticBody("[HY000]no", 9)}}, 1));
  EXPECT_EQ(TqClose(st), TQ_ERROR);
  EXPECT_EQ(chainEntries(gFake.sent[3])[0], (Entry{TSP_VERB_CLOSE, {kStatement}}));
  // The statement is gone by now, so the session is the only place left where the caller can read
  // the reason.
  EXPECT_EQ(firstDiagnostic(sess_, 2), 9);
  EXPECT_EQ(TqCloseCursor(st), TQ_INVALID_HANDLE);
}

}  // namespace
