// End to end: statements over loopback against the in-process test server's
// SQLite back end (testserver/profiles/sqlite.ini and its seed script):
// typed rows and describe records of seeded tables, parameters both ways,
// long values in slices and pieces, an array execution, SQLSTATEs of
// failures, transactions with autocommit off, ROWID lookups, the cancel of
// a long query and the query time-out.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/tests/support/e2efix.h"
#include "runtime/convlib.h"

namespace {

using namespace client_test;

// The modes go to TqFetch: block fills the defined arrays with many rows, while buffered and
// single hand over one row a call here. kSqlRowid is no mode but the SQL type that marks an input
// as a rowid.
enum : int16_t { kModeBlock = 1, kModeBuffered = 2, kModeSingle = 3, kSqlRowid = -10005 };

enum : int32_t {
  // Set on a statement handle, level 3.
  kProvideQueryTimeout = 10001,
  // Set on a session handle, level 2.
  kProvideAutocommit = 11103,
  kDescribeColumns = 1,
  // Drops the column and the input definitions of a statement together.
  kFreeBoth = 0
};

// A never-ending query: runs until interrupted.
const char kEndless[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

class Sqlite : public SessionTest {
 protected:
  // The base set-up comes first, then the server, then the logon that the tests reach through s_
  // and c_. Tests count on a newly seeded database: sample must hold four rows, ids 1 to 4, at the
  // start of each.
  void SetUp() override {
    SessionTest::SetUp();
    startServerFile(TARNW_SOURCE_DIR "/testserver/profiles/sqlite.ini");
    logIn();
  }
  int16_t open() {
    int16_t st = 0;
    EXPECT_EQ(TqOpen(s_, nullptr, &st), 0);
    return st;
  }
  // Runs a text without variables: 0 or the client's failure.
  int32_t run(int16_t st, const char *sql, int32_t *rowCount = nullptr, int16_t *kind = nullptr) {
    int32_t n = 0;
    int16_t k = 0, second = 0;
    return TqExecDirect(st, sql, nullptr, rowCount ? rowCount : &n, kind ? kind : &k, &second, 0);
  }
  // One integer of a one-row query.
  int32_t single(int16_t st, const char *sql) {
    // Starts at -1, so a fetch that writes nothing cannot pass for a count of 0.
    int32_t v = -1, len = 0, ind = 0, rows = 0;
    TqVarDef d = def(TSP_VAR_COLUMN, TSP_TYPE_INT32, 4, &v, &len, &ind);
    // Definitions outlast a cursor, so those of an earlier statement must go first. The one made
    // here stays behind and points at this call's locals: free or replace it before fetching on
    // the same statement again.
    EXPECT_EQ(TqFreeVariables(st, kFreeBoth), 0);
    EXPECT_EQ(TqExtendedDefine(st, 1, &d), 0);
    EXPECT_EQ(run(st, sql), 0) << text(st, 3);
    EXPECT_EQ(TqFetch(st, kModeSingle, &rows), 0) << text(st, 3);
    EXPECT_EQ(rows, 1);
    // An open cursor would stand in the way of the statement's next execution.
    EXPECT_EQ(TqCloseCursor(st), 0);
    return v;
  }
};

// The sample table's four typed columns, NULLs included, in one block;
// NextResult then answers none.
TEST_F(Sqlite, SeededTableInClientTypes) {
  int16_t st = open();
  // Twice the four rows of the table, so one block takes them all and the count must come from the
  // data, not from the array size.
  enum { kRows = 8 };
  int32_t ids[kRows], idLen[kRows], idInd[kRows];
  double amounts[kRows];
  int32_t amountLen[kRows], amountInd[kRows];
  // 32 characters of VARCHAR(32) and the terminator.
  char labels[kRows][33];
  int32_t labelLen[kRows], labelInd[kRows];
  STRM_Timestamp created[kRows];
  int32_t createdLen[kRows], createdInd[kRows];
  // In the order of the select list. Each entry gives the size of one element, which is also the
  // step from row to row in its array.
  std::vector<TqVarDef> defs = {
      def(TSP_VAR_COLUMN, TSP_TYPE_INT32, 4, ids, idLen, idInd),
      def(TSP_VAR_COLUMN, TSP_TYPE_DOUBLE, 8, amounts, amountLen, amountInd),
      def(TSP_VAR_COLUMN, TSP_TYPE_STRING, 33, labels, labelLen, labelInd),
      def(TSP_VAR_COLUMN, TSP_TYPE_TIMESTAMP, 16, created, createdLen, createdInd)};
  ASSERT_EQ(TqExtendedDefine(st, (int32_t)defs.size(), defs.data()), 0);
  ASSERT_EQ(TqAssociate(st, "SELECT id, amount, label, created FROM sample ORDER BY id"), 0);
  int32_t rowCount = 0, rows = 0;
  int16_t kind = 0, second = 0;
  ASSERT_EQ(TqExecute(st, nullptr, &rowCount, &kind, &second, 0), 0) << text(st, 3);
  // A query has no affected rows, hence -1; kind 1 says that there are rows to fetch.
  EXPECT_EQ(rowCount, -1);
  EXPECT_EQ(kind, 1);
  ASSERT_EQ(TqFetch(st, kModeBlock, &rows), 0) << text(st, 3);
  ASSERT_EQ(rows, 4);
  EXPECT_EQ(ids[3], 4);
  EXPECT_DOUBLE_EQ(amounts[0], 10.5);
  // An indicator of -1 marks NULL.
  EXPECT_EQ(amountInd[1], -1);
  EXPECT_DOUBLE_EQ(amounts[2], -7.25);
  EXPECT_STREQ(labels[1], "beta");
  EXPECT_EQ(labelInd[2], -1);
  EXPECT_EQ(created[0].year, 2024);
  EXPECT_EQ(created[0].second, 5);
  // The fraction counts nanoseconds, so this is half a second.
  EXPECT_EQ(created[1].fraction, 500000000u);
  EXPECT_EQ(createdInd[3], -1);
  ASSERT_EQ(TqNextResult(st, &rowCount, &kind), 0) << text(st, 3);
  EXPECT_EQ(rowCount, -1);
  // Kind 3 stands for no result, as it does after a failed execution.
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(TqClose(st), 0);
}

// Describe records from declared types (and an expression's storage
// class), nullability from the table's description.
TEST_F(Sqlite, DescribeFromDeclaredTypes) {
  // The library fills this layout by byte offset. The two pointers are read, not set: they must
  // point at buffers before each TqGetDescribe.
  struct Record {
    int32_t sqlType, size, nullable, scale;
    char *name, *typeName;
  };
  // Each item names an attribute, its size, the form to store it in and its offset in Record. Form
  // 3 writes an integer in place and form 4 writes text through the pointer found there.
  TqDescribeItem items[] = {{13, 4, 3, (int32_t)offsetof(Record, sqlType)},
                            {6, 4, 3, (int32_t)offsetof(Record, size)},
                            {8, 4, 3, (int32_t)offsetof(Record, nullable)},
                            {9, 4, 3, (int32_t)offsetof(Record, scale)},
                            {5, 512, 4, (int32_t)offsetof(Record, name)},
                            {14, 512, 4, (int32_t)offsetof(Record, typeName)}};
  // Defined once on the session, before the statement is opened, and then used by each
  // TqGetDescribe on that statement.
  ASSERT_EQ(TqDefineDescribe(s_, kDescribeColumns, 6, items, (int32_t)sizeof(Record)), 0)
      << text(s_, 2);
  struct Case {
    const char *sql;
    int32_t column, sqlType, size, nullable, scale;
    const char *name, *typeName;
  };
  // Nullable is 0 for NOT NULL, 1 for a column that takes NULL and 2 for an expression, where no
  // table column can tell. A timestamp's size is its text length: 19 characters to the second, a
  // point and 6 digits make 26.
  const Case cases[] = {
      {"SELECT * FROM sample", 1, 4, 10, 0, 0, "id", "INTEGER"},
      {"SELECT * FROM sample", 2, 8, 15, 1, 0, "amount", "DOUBLE"},
      {"SELECT * FROM sample", 3, 12, 32, 1, 0, "label", "VARCHAR(32)"},
      {"SELECT * FROM sample", 4, 93, 26, 1, 6, "created", "TIMESTAMP"},
      {"SELECT * FROM person", 1, 4, 10, 0, 0, "id", "INT"},
      {"SELECT * FROM person", 2, 12, 32, 0, 0, "name", "VARCHAR(32)"},
      {"SELECT * FROM person", 3, 91, 10, 1, 0, "born", "DATE"},
      {"SELECT * FROM person", 4, 5, 5, 1, 0, "score", "SMALLINT"},
      {"SELECT * FROM person", 5, -6, 3, 1, 0, "rank", "TINYINT"},
      // A decimal's size is its display length: 10 digits, sign and point.
      {"SELECT * FROM person", 6, 3, 12, 1, 2, "balance", "DECIMAL(10,2)"},
      {"SELECT * FROM person", 7, -5, 19, 1, 0, "total", "BIGINT"},
      {"SELECT * FROM document", 2, -1, 1073741823, 1, 0, "body", "CLOB"},
      {"SELECT * FROM document", 3, -4, 1073741823, 1, 0, "image", "BLOB"},
      {"SELECT count(*) AS n, 'x' AS t FROM sample", 1, -5, 19, 2, 0, "n", "INTEGER"},
      {"SELECT count(*) AS n, 'x' AS t FROM sample", 2, 12, 255, 2, 0, "t", "TEXT"},
  };
  int16_t st = open();
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sql) + " column " + std::to_string(c.column));
    ASSERT_EQ(run(st, c.sql), 0) << text(st, 3);
    // One byte more than the 512 in the items, for the terminator.
    char name[513] = {}, typeName[513] = {};
    Record r = {0, 0, 0, 0, name, typeName};
    int32_t n = 0;
    ASSERT_EQ(TqGetDescribe(st, kDescribeColumns, c.column, &r, &n), 0) << text(st, 3);
    EXPECT_EQ(r.sqlType, c.sqlType);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.nullable, c.nullable);
    EXPECT_EQ(r.scale, c.scale);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(typeName, c.typeName);
    ASSERT_EQ(TqCloseCursor(st), 0);
  }
  EXPECT_EQ(TqClose(st), 0);
}

// Inputs bound by value (never in the text) and read back in other client
// types; values without the asked form fail 22003 and 22007.
TEST_F(Sqlite, ParametersBothWays) {
  int16_t st = open();
  int32_t id = 7, idLen = 4, idInd = 0;
  // The quote would end a literal if the value were pasted into the statement text, so the insert
  // works only if it is bound.
  char name[8] = "o'hara";
  int32_t nameLen = 6, nameInd = 0;
  double amount = 2.5;
  int32_t amountLen = 8, amountInd = 0;
  STRM_Timestamp when = {2025, 6, 7, 8, 9, 10, 250000000};
  int32_t whenLen = 16, whenInd = 0;
  // Inputs match the question marks by position. The string's size 8 is its buffer; the 6 bytes to
  // send come from nameLen.
  std::vector<TqVarDef> in = {
      def(TSP_VAR_INPUT, TSP_TYPE_INT32, 4, &id, &idLen, &idInd),
      def(TSP_VAR_INPUT, TSP_TYPE_DOUBLE, 8, &amount, &amountLen, &amountInd),
      def(TSP_VAR_INPUT, TSP_TYPE_STRING, 8, name, &nameLen, &nameInd),
      def(TSP_VAR_INPUT, TSP_TYPE_TIMESTAMP, 16, &when, &whenLen, &whenInd)};
  ASSERT_EQ(TqExtendedDefine(st, 4, in.data()), 0);
  int32_t rowCount = 0;
  ASSERT_EQ(run(st, "INSERT INTO sample VALUES (?, ?, ?, ?)", &rowCount), 0) << text(st, 3);
  EXPECT_EQ(rowCount, 1);
  // The select below has one question mark, so the four inputs of the insert must not linger.
  ASSERT_EQ(TqFreeVariables(st, kFreeBoth), 0);

  // Read back by a parameter, in narrower types and as text.
  int16_t idOut = 0;
  int8_t small = 0;
  char label[16] = {}, stamp[40] = {};
  int32_t len[4] = {}, ind[4] = {};
  // Columns and inputs are numbered apart: the last entry is the fifth in the list but belongs to
  // the first question mark.
  std::vector<TqVarDef> cols = {def(TSP_VAR_COLUMN, TSP_TYPE_INT16, 2, &idOut, &len[0], &ind[0]),
                                def(TSP_VAR_COLUMN, TSP_TYPE_INT8, 1, &small, &len[1], &ind[1]),
                                def(TSP_VAR_COLUMN, TSP_TYPE_STRING, 16, label, &len[2], &ind[2]),
                                def(TSP_VAR_COLUMN, TSP_TYPE_STRING, 40, stamp, &len[3], &ind[3]),
                                def(TSP_VAR_INPUT, TSP_TYPE_INT32, 4, &id, &idLen, &idInd)};
  ASSERT_EQ(TqExtendedDefine(st, 5, cols.data()), 0);
  ASSERT_EQ(run(st, "SELECT id, amount * 2, label, created FROM sample WHERE id = ?"), 0)
      << text(st, 3);
  int32_t rows = 0;
  ASSERT_EQ(TqFetch(st, kModeSingle, &rows), 0) << text(st, 3);
  ASSERT_EQ(rows, 1);
  EXPECT_EQ(idOut, 7);
  // 2.5 times 2 is 5, a floating-point result that fits an 8-bit integer exactly.
  EXPECT_EQ(small, 5);
  EXPECT_STREQ(label, "o'hara");
  // 250000000 nanoseconds come out as .25, without trailing zeros.
  EXPECT_STREQ(stamp, "2025-06-07 08:09:10.25");
  ASSERT_EQ(TqCloseCursor(st), 0);
  ASSERT_EQ(TqFreeVariables(st, kFreeBoth), 0);

  // Packed decimals: DECIMAL(10,2) and BIGINT.
  uint8_t balance[8] = {}, total[13] = {};
  TqVarDef dec = def(TSP_VAR_COLUMN, TSP_TYPE_BCD, 8, balance, &len[0], &ind[0]);
  // Precision and scale are set by hand here, as def takes neither.
  dec.precision = 10;
  dec.scale = 2;
  TqVarDef big = def(TSP_VAR_COLUMN, TSP_TYPE_BCD, 13, total, &len[1], &ind[1]);
  big.precision = 20;
  std::vector<TqVarDef> packed = {dec, big};
  ASSERT_EQ(TqExtendedDefine(st, 2, packed.data()), 0);
  ASSERT_EQ(run(st, "SELECT balance, total FROM person WHERE id = 1"), 0) << text(st, 3);
  ASSERT_EQ(TqFetch(st, kModeSingle, &rows), 0) << text(st, 3);
  char number[CONV_TSPBCD_MAX_TEXT] = {};
  ASSERT_EQ(CONV_TSPBCDToString(number, balance), 0);
  // The text is not filled up to the scale of 2: 1234.5, not 1234.50.
  EXPECT_STREQ(number, "1234.5");
  ASSERT_EQ(CONV_TSPBCDToString(number, total), 0);
  // Larger than 32 bits can hold, so a narrowing on the way would show.
  EXPECT_STREQ(number, "9000000000");
  ASSERT_EQ(TqCloseCursor(st), 0);
  ASSERT_EQ(TqFreeVariables(st, kFreeBoth), 0);

  struct Case {
    const char *sql;
    int16_t type;
    const char *state;
  };
  // 40000 is above 32767 and 300 above 127, so both fail as out of range. A word and a month 13
  // fail as malformed dates.
  const Case failures[] = {{"SELECT 40000", TSP_TYPE_INT16, "[22003]"},
                           {"SELECT 300", TSP_TYPE_INT8, "[22003]"},
                           {"SELECT 'tuesday'", TSP_TYPE_DATE, "[22007]"},
                           {"SELECT '2024-13-01'", TSP_TYPE_DATE, "[22007]"}};
  for (const Case &c : failures) {
    SCOPED_TRACE(c.sql);
    char buf[16] = {};
    TqVarDef d =
        def(TSP_VAR_COLUMN, c.type, c.type == TSP_TYPE_DATE ? 6 : 2, buf, &len[0], &ind[0]);
    ASSERT_EQ(TqExtendedDefine(st, 1, &d), 0);
    // The execution must succeed: the value is converted to the client type on the fetch, and the
    // failure belongs there.
    ASSERT_EQ(run(st, c.sql), 0) << text(st, 3);
    EXPECT_NE(TqFetch(st, kModeSingle, &rows), 0);
    EXPECT_NE(text(st, 3).find(c.state), std::string::npos) << text(st, 3);
    // The failed fetch leaves the cursor to be closed like any other, or the next case could not
    // run.
    ASSERT_EQ(TqCloseCursor(st), 0);
    ASSERT_EQ(TqFreeVariables(st, kFreeBoth), 0);
  }
  EXPECT_EQ(TqClose(st), 0);
}

// A 75000-byte text sent in three pieces lands whole; read back in slices.
TEST_F(Sqlite, LongValuesBothWays) {
  int16_t st = open();
  std::string value;
  // The letters repeat every 26 bytes, and 25000 is no multiple of 26: the pieces start with a, o
  // and c, so a swapped or repeated piece changes the text.
  for (int i = 0; i < 75000; i++) value.push_back((char)('a' + i % 26));
  int32_t id = 5, idLen = 4, idInd = 0;
  // Only the first question mark is defined here; the second gets its value through TqPartialBind.
  TqVarDef d = def(TSP_VAR_INPUT, TSP_TYPE_INT32, 4, &id, &idLen, &idInd);
  ASSERT_EQ(TqExtendedDefine(st, 1, &d), 0);
  int32_t pieceLength = 25000, indicator = 0;
  // The operation is first, middle or last piece and serves as piece number too: 1, 2 and 3 send
  // from offsets 0, 25000 and 50000.
  for (int32_t op : {1, 2, 3})
    ASSERT_EQ(TqPartialBind(st, 2, TSP_TYPE_STRING, 0, op, nullptr, value.data() + (op - 1) * 25000,
                            &pieceLength, &indicator, nullptr, nullptr),
              0)
        << text(st, 3);
  int32_t rowCount = 0;
  // The pieces wait on the statement until this execution uses them together with the defined id.
  ASSERT_EQ(run(st, "INSERT INTO document (id, body) VALUES (?, ?)", &rowCount), 0) << text(st, 3);
  EXPECT_EQ(rowCount, 1);
  // The server counts the length itself, so a loss while sending is told apart from one while
  // reading back.
  EXPECT_EQ(single(st, "SELECT length(body) FROM document WHERE id = 5"), 75000);

  // Also drops the definition left by single, whose target no longer exists.
  ASSERT_EQ(TqFreeVariables(st, kFreeBoth), 0);
  int32_t got = 0, len = 0, ind = 0, rows = 0;
  // Columns 2 and 3 stay undefined on purpose: the fetch brings the id, and the long values are
  // then asked for by column number.
  TqVarDef c = def(TSP_VAR_COLUMN, TSP_TYPE_INT32, 4, &got, &len, &ind);
  ASSERT_EQ(TqExtendedDefine(st, 1, &c), 0);
  ASSERT_EQ(run(st, "SELECT id, body, image FROM document WHERE id = 5"), 0) << text(st, 3);
  ASSERT_EQ(TqFetch(st, kModeSingle, &rows), 0) << text(st, 3);
  ASSERT_EQ(got, 5);
  std::string back;
  ASSERT_TRUE(readLong(st, 2, TSP_TYPE_STRING, &back)) << text(st, 3);
  EXPECT_EQ(back, value);
  int slices = 0;
  // Each slice asked of the server leaves a line in its transcript.
  for (const std::string &l : server_->transcript())
    if (l.find("partialfetch") != std::string::npos) slices++;
  EXPECT_GE(slices, 2);  // more than one slice
  // The NULL image.
  std::vector<char> buf(16);
  int32_t returned = 0, remaining = 0;
  ASSERT_EQ(TqPartialFetch(st, 3, TSP_TYPE_BINARY, (int32_t)buf.size(), nullptr, buf.data(),
                           &returned, &remaining, 0, nullptr, nullptr),
            0);
  // A remaining length of -1 means NULL, as opposed to 0 for a value read to its end.
  EXPECT_EQ(remaining, -1);
  EXPECT_EQ(TqClose(st), 0);
}

// A block fetch of 30 rows of 3000 bytes spans several replies; the row
// that did not fit one comes first in the next, none lost or repeated.
TEST_F(Sqlite, BlockFetchSpansReplies) {
  int16_t st = open();
  // SQLite's printf repeats a character as often as the precision says, so each body is 3000 times
  // w. The read below expects these rows, ids 1 to 30, to come first in id order.
  ASSERT_EQ(run(st,
                "INSERT INTO document (id, body) WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL "
                "SELECT x + 1 FROM n WHERE x < 30) SELECT x, printf('%.*c', 3000, 'w') FROM n"),
            0)
      << text(st, 3);
  enum { kRows = 30 };
  int32_t ids[kRows], idLen[kRows], idInd[kRows], bodyLen[kRows], bodyInd[kRows];
  // 30 times 3001 bytes are about 90 KB, kept off the stack by static.
  static char bodies[kRows][3001];
  std::vector<TqVarDef> defs = {
      def(TSP_VAR_COLUMN, TSP_TYPE_INT32, 4, ids, idLen, idInd),
      def(TSP_VAR_COLUMN, TSP_TYPE_STRING, 3001, bodies, bodyLen, bodyInd)};
  ASSERT_EQ(TqExtendedDefine(st, 2, defs.data()), 0);
  ASSERT_EQ(run(st, "SELECT id, body FROM document ORDER BY id"), 0) << text(st, 3);
  int32_t rows = 0;
  // A single call must gather all 30 rows; the round trips behind it show only in the transcript,
  // where more=1 marks a reply that left rows behind.
  ASSERT_EQ(TqFetch(st, kModeBlock, &rows), 0) << text(st, 3);
  ASSERT_EQ(rows, kRows);
  for (int i = 0; i < kRows; i++) EXPECT_EQ(ids[i], i + 1);
  // The last row is checked at full length, as it comes from a later reply than the first.
  EXPECT_EQ(strlen(bodies[29]), 3000u);
  EXPECT_TRUE(contains(server_->transcript(), "more=1"));
  EXPECT_EQ(TqClose(st), 0);
}

// A buffered cursor's first request asks for a short reply, so that the
// first row comes early; the next one takes the rest; each row comes once
// and in order.
TEST_F(Sqlite, BufferedFetchStartsWithAShortReply) {
  int16_t st = open();
  enum { kRows = 200 };
  int32_t id = 0, idLen = 0, idInd = 0;
  TqVarDef d = def(TSP_VAR_COLUMN, TSP_TYPE_INT32, 4, &id, &idLen, &idInd);
  ASSERT_EQ(TqExtendedDefine(st, 1, &d), 0);
  ASSERT_EQ(run(st,
                "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 200) "
                "SELECT x FROM n"),
            0)
      << text(st, 3);
  std::vector<int32_t> got;
  int32_t rows = 0;
  // Up to 201 calls: 200 rows and one that finds the end. The bound also stops the loop if the end
  // never comes.
  for (int call = 0; call <= kRows; call++) {
    ASSERT_EQ(TqFetch(st, kModeBuffered, &rows), 0) << text(st, 3);
    // The end of the rows is a successful fetch of 0 rows, not an error.
    if (rows == 0) break;
    // Each fetch writes to the same variable, so the value must be taken before the next call.
    got.push_back(id);
  }
  ASSERT_EQ(got.size(), (size_t)kRows);
  for (int i = 0; i < kRows; i++) EXPECT_EQ(got[(size_t)i], i + 1);
  auto lines = server_->transcript();
  // The first request wants 64 rows and gets them. The second sets no real limit, the largest
  // 32-bit integer, and gets the other 136 of the 200.
  EXPECT_TRUE(contains(lines, "wanted=64 -> 64 more=1"));
  EXPECT_TRUE(contains(lines, "wanted=2147483647 -> 136 more=0"));
  EXPECT_EQ(TqClose(st), 0);
}

// An array execution: per-row counts, a failed row not processed.
TEST_F(Sqlite, ArrayExecution) {
  int16_t st = open();
  // One element per execution. The middle id is already in the table, so a failure with a good row
  // on either side shows that the array goes on past it.
  int32_t values[3] = {10, 1, 11}, lengths[3] = {4, 4, 4}, inds[3] = {};
  TqVarDef d = def(TSP_VAR_INPUT, TSP_TYPE_INT32, 4, values, lengths, inds);
  ASSERT_EQ(TqExtendedDefine(st, 1, &d), 0);
  ASSERT_EQ(TqAssociate(st, "INSERT INTO sample (id) VALUES (?)"), 0);
  int32_t total = 0, counts[3] = {}, got = 0;
  // The call itself succeeds although one row fails; that row is told only by its count.
  ASSERT_EQ(TqExecArray(st, 3, &total, counts, &got), 0) << text(st, 3);
  // All three rows were attempted, while total adds up just the two inserted.
  EXPECT_EQ(got, 3);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(counts[0], 1);
  // -3 marks a failed row and is left out of the total.
  EXPECT_EQ(counts[1], -3);  // id 1 exists
  EXPECT_EQ(counts[2], 1);
  // Four seeded rows and the two that went in.
  EXPECT_EQ(single(st, "SELECT count(*) FROM sample"), 6);
  EXPECT_EQ(TqClose(st), 0);
}

// Failures as "[SQLSTATE]text"; the statement stays usable.
TEST_F(Sqlite, FailuresCarryTheirSqlstate) {
  struct Case {
    const char *sql, *state;
  };
  const Case cases[] = {
      {"INSERT INTO sample (id) VALUES (1)", "[23000]"},
      {"INSERT INTO person (id) VALUES (9)", "[23000]"},  // name NOT NULL
      {"SELECT * FROM missing", "[42S02]no such table: missing"},
      {"SELECT nosuch FROM sample", "[42S22]"},
      {"SELEC 1", "[42000]"},
  };
  int16_t st = open();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    int32_t rowCount = 0;
    int16_t kind = 0;
    EXPECT_NE(run(st, c.sql, &rowCount, &kind), 0);
    // After a failure the outputs hold no count (-1) and no result (3), not the zeros they started
    // with.
    EXPECT_EQ(rowCount, -1);
    EXPECT_EQ(kind, 3);
    EXPECT_NE(text(st, 3).find(c.state), std::string::npos) << text(st, 3);
  }
  // Runs on the same statement after five failures, and finds that the refused insert left no row.
  EXPECT_EQ(single(st, "SELECT count(*) FROM sample"), 4);
  EXPECT_EQ(TqClose(st), 0);
}

// Autocommit off (11103 = 0): ROLLBACK undoes, COMMIT keeps, as another
// logon (its own database connection) sees.
TEST_F(Sqlite, CommitAndRollbackWithAutocommitOff) {
  // Switched off for the session before the statement is opened, so the first insert already runs
  // in an open transaction.
  int32_t off = 0;
  TSPProvide set = {kProvideAutocommit, 4, TSP_PROVIDE_INTEGER, &off};
  ASSERT_EQ(TqProvide(s_, 2, 1, 1, &set, 0), 0) << text(s_, 2);
  int16_t st = open();
  ASSERT_EQ(run(st, "INSERT INTO sample (id) VALUES (20)"), 0) << text(st, 3);
  // The session sees its own uncommitted row: 4 and 1.
  EXPECT_EQ(single(st, "SELECT count(*) FROM sample"), 5);
  ASSERT_EQ(TqRollback(s_), 0) << text(s_, 2);
  EXPECT_EQ(single(st, "SELECT count(*) FROM sample"), 4);
  // The count above ran with autocommit off too; this ends its transaction, so the insert of 21
  // starts in a new one.
  ASSERT_EQ(TqRollback(s_), 0);
  ASSERT_EQ(run(st, "INSERT INTO sample (id) VALUES (21)"), 0) << text(st, 3);
  ASSERT_EQ(TqCommit(s_), 0) << text(s_, 2);
  EXPECT_EQ(TqClose(st), 0);

  int16_t c2 = 0;
  // A logon of its own, so what it reads is what was committed and not the first session's pending
  // work.
  int16_t s2 = session(&c2);
  int16_t other = 0;
  ASSERT_EQ(TqOpen(s2, nullptr, &other), 0);
  int32_t v = -1, len = 0, ind = 0, rows = 0;
  TqVarDef d = def(TSP_VAR_COLUMN, TSP_TYPE_INT32, 4, &v, &len, &ind);
  ASSERT_EQ(TqExtendedDefine(other, 1, &d), 0);
  // Asks for both ids and expects one row: 20 was rolled back and 21 committed.
  ASSERT_EQ(run(other, "SELECT count(*) FROM sample WHERE id IN (20, 21)"), 0) << text(other, 3);
  ASSERT_EQ(TqFetch(other, kModeSingle, &rows), 0) << text(other, 3);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(TqClose(other), 0);
  EXPECT_EQ(TqLogoff(s2), 0);
  EXPECT_EQ(TqDisconnect(c2), 0);
}

// The keyset's rowid: fetched as its digits, bound back as a rowid.
TEST_F(Sqlite, RowidLookup) {
  int16_t st = open();
  char rowid[20] = {};
  int32_t len = 0, ind = 0, rows = 0;
  TqVarDef d = def(TSP_VAR_COLUMN, TSP_TYPE_BINARY, 20, rowid, &len, &ind);
  ASSERT_EQ(TqExtendedDefine(st, 1, &d), 0);
  ASSERT_EQ(run(st, "SELECT ROWID FROM sample WHERE label = 'beta'"), 0) << text(st, 3);
  ASSERT_EQ(TqFetch(st, kModeSingle, &rows), 0) << text(st, 3);
  // Built from the returned length, since a binary value has no terminator to rely on. beta is the
  // second row, hence the single digit 2.
  ASSERT_EQ(std::string(rowid, (size_t)len), "2");
  ASSERT_EQ(TqCloseCursor(st), 0);
  ASSERT_EQ(TqFreeVariables(st, kFreeBoth), 0);
  char label[16] = {};
  // The input length is the length just fetched, 1 byte, not the 20 of the buffer.
  int32_t labelLen = 0, labelInd = 0, keyLen = len, keyInd = 0;
  TqVarDef key = def(TSP_VAR_INPUT, TSP_TYPE_BINARY, 20, rowid, &keyLen, &keyInd);
  // Without this the digits would go out as plain binary data rather than as a rowid.
  key.sqlType = kSqlRowid;
  std::vector<TqVarDef> defs = {
      def(TSP_VAR_COLUMN, TSP_TYPE_STRING, 16, label, &labelLen, &labelInd), key};
  ASSERT_EQ(TqExtendedDefine(st, 2, defs.data()), 0);
  ASSERT_EQ(run(st, "SELECT label FROM sample WHERE ROWID = ?"), 0) << text(st, 3);
  ASSERT_EQ(TqFetch(st, kModeSingle, &rows), 0) << text(st, 3);
  EXPECT_EQ(rows, 1);
  EXPECT_STREQ(label, "beta");
  EXPECT_EQ(TqClose(st), 0);
}

// A cancel on the second channel interrupts a running query.
TEST_F(Sqlite, CancelInterruptsALongQuery) {
  int16_t st = open();
  std::atomic<bool> done{false};
  // Written by the thread and read only after the join; done alone is looked at while the thread
  // runs, so it alone is atomic.
  int32_t rc = 0, rowCount = 0;
  int16_t kind = 0;
  std::thread t([&] {
    rc = run(st, kEndless, &rowCount, &kind);
    done = true;
  });
  // Once the request reached the server, cancels until the query ends (one
  // may come before the query runs).
  auto arrived = [&] {
    // Each request is noted as a chain line with its entry codes; the one looked for here carries
    // 34.
    for (const std::string &l : server_->transcript())
      if (l.compare(0, 5, "chain") == 0 && l.find(" 34") != std::string::npos) return true;
    return false;
  };
  // Waits in two steps: first for the request to arrive, then, cancelling on each try, for the
  // query to end. Checking done first avoids more cancels once the thread has reported.
  bool ended = eventually(arrived) && eventually([&] {
                 if (!done) TqCancel(c_);
                 return done.load();
               });
  // If the wait ran out, one more cancel gives the endless query a chance to stop, as the join
  // below would otherwise block.
  if (!ended) TqCancel(c_);
  t.join();
  // Checked only after the join: leaving the test earlier would destroy a running std::thread,
  // which ends the whole program.
  ASSERT_TRUE(ended);
  EXPECT_NE(rc, 0);
  EXPECT_NE(text(st, 3).find("[HY008]Operation canceled"), std::string::npos) << text(st, 3);
  EXPECT_EQ(kind, 3);
  // The cancel must not stick to the statement: its next query runs to the end.
  EXPECT_EQ(single(st, "SELECT count(*) FROM sample"), 4);
  EXPECT_EQ(TqClose(st), 0);
}

// The query time-out (10001, seconds) ends a long query with HYT00.
TEST_F(Sqlite, QueryTimeOut) {
  int16_t st = open();
  // The shortest whole time-out, to keep the test brief.
  int32_t seconds = 1;
  TSPProvide set = {kProvideQueryTimeout, 4, TSP_PROVIDE_INTEGER, &seconds};
  ASSERT_EQ(TqProvide(st, 3, 1, 1, &set, 0), 0) << text(st, 3);
  // The query has no end of its own, so returning at all means that something stopped it.
  EXPECT_NE(run(st, kEndless), 0);
  EXPECT_NE(text(st, 3).find("[HYT00]"), std::string::npos) << text(st, 3);
  EXPECT_EQ(TqClose(st), 0);
}

// A seed that fails leaves a clear error on every execution of the logon;
// an alias without a seed script refuses the profile.
class SqliteSeed : public ServerTest {};

TEST_F(SqliteSeed, BadSeedsAreReported) {
  // The first statement of the script works and the second names a table that does not exist.
  // missing.sql is not written at all, which gives the other case.
  ASSERT_TRUE(
      writeFile("broken.sql", "CREATE TABLE t (a INT);\nINSERT INTO nowhere VALUES (1);\n"));
  struct Case {
    const char *seed, *expected;
  };
  // Both messages name the database by its alias DB, not by the script's file name.
  const Case cases[] = {{"missing.sql", "[HY000]Cannot read the seed script of DB"},
                        {"broken.sql", "[HY000]Seeding DB failed: no such table: nowhere"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seed);
    // The first section picks an alias and the second ties that alias to its seed script.
    startServer(std::string("[SQLite]\nDatabase=DB\n[Databases]\nDB=") + c.seed + "\n");
    int16_t connection = 0;
    // Connecting, logging on and opening a statement still work with a bad seed; the error waits
    // for the first execution.
    int16_t s = session(&connection);
    int16_t st = 0;
    ASSERT_EQ(TqOpen(s, nullptr, &st), 0);
    int32_t rowCount = 0;
    int16_t kind = 0, second = 0;
    EXPECT_NE(TqExecDirect(st, "SELECT 1", nullptr, &rowCount, &kind, &second, 0), 0);
    EXPECT_NE(text(st, 3).find(c.expected), std::string::npos) << text(st, 3);
    EXPECT_EQ(TqClose(st), 0);
    EXPECT_EQ(TqLogoff(s), 0);
    EXPECT_EQ(TqDisconnect(connection), 0);
    // The server must be gone before the next pass starts one with the other script.
    server_->stop();
    server_.reset();
  }
  // NONE has no entry in a Databases section. Unlike a script that cannot be read, this is caught
  // while the profile loads, so no server is started.
  ASSERT_TRUE(writeFile("profile.ini", "[SQLite]\nDatabase=NONE\n"));
  twts::Profile p;
  std::string error;
  EXPECT_FALSE(twts::loadProfile(path("profile.ini"), config_, &p, &error));
  EXPECT_NE(error.find("NONE has no seed script"), std::string::npos) << error;
}

}  // namespace
