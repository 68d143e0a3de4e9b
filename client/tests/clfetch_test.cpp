// Fetched records read into the caller's column buffers over the session
// fake: every value type, long and short compact forms, NULLs, a column
// with buffers of the client core's own in the middle, and replies cut
// anywhere inside a record.
#include "client/clfetch.h"

#include <string.h>

#include "client/tests/support/fakesession.h"
#include "runtime/ktattrl.h"

namespace {

using namespace client_test;

constexpr uint8_t kSession = kLoggedOnSession;
constexpr uint8_t kStatement = 7;
constexpr uint8_t kPoison = 0xFF;
constexpr int32_t kPoisonWord = -1;  // four poison bytes
// What a reply that ends inside a record records: the stream's underflow.
constexpr int32_t kUnderflowDiagnostic = 5031;

Bytes full(int32_t v) {
  Bytes b;
  put32(b, v);
  return b;
}

// One column: its definition and the wire bytes of its value in the
// record (indicator first) with what the buffers must hold afterwards.
struct Column {
  int16_t type;
  int32_t size;
  Bytes wire;
  int32_t indicator;
  Bytes data;  // empty for a NULL
  int32_t length;
  bool owned;  // defined without buffers: the client core's own
};

std::vector<Column> columns() {
  const Bytes stampWire = {0, 0x07, 0xE9, 2, 28, 13, 14, 15, 0x3B, 0x9A, 0xC9, 0xFF};
  STRM_Timestamp t = {2025, 2, 28, 13, 14, 15, 0x3B9AC9FF};
  STRM_Time time = {1, 2, 3};
  STRM_Date date = {-2, 6, 30};
  auto bytesOf = [](const void *p, size_t n) {
    return Bytes((const uint8_t *)p, (const uint8_t *)p + n);
  };
  int16_t i16 = 0x1234;
  int32_t i32 = -2, last = 7;
  float f = 1.5f;
  return {
      {TSP_TYPE_INT8, 0, {0, 0x85}, 0, {0x85}, 1, false},
      {TSP_TYPE_INT16, 0, {0, 0x12, 0x34}, 0, bytesOf(&i16, 2), 2, false},
      // The indicator in its long form.
      {TSP_TYPE_INT32,
       0,
       {0x80, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE},
       0,
       bytesOf(&i32, 4),
       4,
       false},
      {TSP_TYPE_FLOAT, 0, {0, 0x3F, 0xC0, 0, 0}, 0, bytesOf(&f, 4), 4, false},
      // A NULL stores only the indicator.
      {TSP_TYPE_DOUBLE, 0, {0xFF}, -1, {}, kPoisonWord, false},
      {TSP_TYPE_TIME, 0, {0, 1, 2, 3}, 0, bytesOf(&time, sizeof time), 6, false},
      {TSP_TYPE_DATE, 0, {0, 0xFF, 0xFE, 6, 30}, 0, bytesOf(&date, sizeof date), 6, false},
      {TSP_TYPE_TIMESTAMP, 0, stampWire, 0, bytesOf(&t, sizeof t), 16, false},
      // A text with its length in the long form.
      {TSP_TYPE_STRING, 6, {0, 0xFF, 0, 0, 0, 3, 'a', 'b', 'c'}, 0, {'a', 'b', 'c'}, 3, false},
      // An indicator wider than one byte before the text.
      {TSP_TYPE_STRING, 6, {0x80, 0, 0, 0, 0, 2, 'x', 'y'}, 0, {'x', 'y'}, 2, false},
      // Packed decimals and owned buffers go through the checked readers,
      // and so does everything behind them.
      {TSP_TYPE_BCD, 5, {0, 3, 0x01, 0x23, 0x4C}, 0, {3, 0x01, 0x23, 0x4C}, 4, false},
      {TSP_TYPE_INT32, 0, {0, 0, 0, 0, 7}, 0, bytesOf(&last, 4), 4, false},
      {TSP_TYPE_INT32, 0, {0, 0, 0, 0, 9}, 0, {}, 0, true},
  };
}

class FetchRecordTest : public LoggedOnTest {
 protected:
  static constexpr size_t kRoom = 32;
  struct Buffers {
    uint8_t data[kRoom];
    int32_t length;
    int32_t indicator;
  };

  // A statement whose Open has been answered, with the columns defined.
  int16_t opened(const std::vector<Column> &cols) {
    buffers_.assign(cols.size(), Buffers{});
    std::vector<TqVarDef> defs(cols.size());
    for (size_t i = 0; i < cols.size(); i++) {
      TqVarDef &d = defs[i];
      d.ordinal = (int16_t)(i + 1);
      d.kind = TSP_VAR_COLUMN;
      d.type = cols[i].type;
      d.size = cols[i].size;
      d.sqlType = 1;
      if (!cols[i].owned) {
        d.data = buffers_[i].data;
        d.length = &buffers_[i].length;
        d.indicator = &buffers_[i].indicator;
      }
    }
    return associated(defs, kStatement);
  }

  void poison() {
    for (Buffers &b : buffers_) memset(&b, kPoison, sizeof b);
  }

  // The caller's buffers of the columns before `upTo` hold their values;
  // the other bytes of the buffers are untouched.
  void expectDelivered(const std::vector<Column> &cols, size_t upTo) {
    for (size_t i = 0; i < upTo; i++) {
      SCOPED_TRACE(testing::Message() << "column " << i + 1);
      if (cols[i].owned) continue;
      const Buffers &b = buffers_[i];
      EXPECT_EQ(b.indicator, cols[i].indicator);
      EXPECT_EQ(b.length, cols[i].length);
      Bytes expected = cols[i].data;
      expected.resize(kRoom, kPoison);
      EXPECT_EQ(Bytes(b.data, b.data + kRoom), expected);
    }
  }

  std::vector<Buffers> buffers_;
};

TEST_F(FetchRecordTest, EveryTypeLandsInTheCallersBuffers) {
  const std::vector<Column> cols = columns();
  Bytes record;
  for (const Column &c : cols) record.insert(record.end(), c.wire.begin(), c.wire.end());
  for (int16_t mode : {CL_FETCH_BUFFERED, CL_FETCH_SINGLE}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    int16_t st = opened(cols);
    Bytes reply = full(1);
    for (const Bytes &part : {full(0), record, full(0)})
      reply.insert(reply.end(), part.begin(), part.end());
    gFake.replies.push_back(chainReply(0, {{TSP_VERB_FETCH, reply}}));
    poison();
    int32_t n = 0;
    ASSERT_EQ(TqFetch(st, mode, &n), 0);
    EXPECT_EQ(n, 1);
    expectDelivered(cols, cols.size());
  }
}

// A reply that ends inside its second record: the first record is
// delivered whole, the second fails with the stream's underflow, and every
// column before the cut still holds its value.
TEST_F(FetchRecordTest, RecordsCutAnywhereFailWithTheUnderflow) {
  const std::vector<Column> cols = columns();
  Bytes record;
  std::vector<size_t> ends;  // where each column's bytes end in the record
  for (const Column &c : cols) {
    record.insert(record.end(), c.wire.begin(), c.wire.end());
    ends.push_back(record.size());
  }
  // Reads end with the chain entry: the chain's mark and the padding
  // behind it complete no record.
  for (size_t cut = 1; cut < record.size(); cut++) {
    SCOPED_TRACE(testing::Message() << "cut " << cut);
    int16_t st = opened(cols);
    Bytes reply = full(2);
    for (const Bytes &part : {full(0), record, Bytes(record.begin(), record.begin() + cut)})
      reply.insert(reply.end(), part.begin(), part.end());
    gFake.replies.push_back(chainReply(0, {{TSP_VERB_FETCH, reply}}));
    poison();
    int32_t n = 0;
    ASSERT_EQ(TqFetch(st, CL_FETCH_BUFFERED, &n), 0);
    EXPECT_EQ(n, 1);
    expectDelivered(cols, cols.size());
    poison();
    n = 5;
    EXPECT_EQ(TqFetch(st, CL_FETCH_BUFFERED, &n), TQ_ERROR);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(firstDiagnostic(st, 3), kUnderflowDiagnostic);
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut) whole++;
    expectDelivered(cols, whole);
  }
}

}  // namespace
