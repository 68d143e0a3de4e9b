// Marshalling throughput of the stream: a realistic row stream (mixed full
// and compact integers, strings of several lengths, doubles) written and read
// back through a pass-through and through a byte-table transliterator, beside
// a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/strmlib.h"

namespace {

// Transliteration handles built on the runtime record.
struct TableHandle {
  // Must stay the first member: the callbacks get a pointer to it and cast that back to
  // TableHandle to reach the tables.
  TransliterationHandle ops;
  unsigned char l2r[256];
  unsigned char r2l[256];
};

// Does nothing, because the handles live on the stack of the benchmark functions.
void freeHandle(TransliterationHandle *, ERRLIB_ErrorStack *) {}
void onesInfo(TransliterationHandle *, TransliterationInfo *i) {
  *i = TransliterationInfo{1, 1, 1, 1};
}
int32_t one(TransliterationHandle *) { return 1; }

// A cap of -1 means no limit. Otherwise the shorter length wins: 10 bytes with a cap of 4 copy 4
// and return 4.
int32_t copyBytes(TransliterationHandle *, const char *s, int32_t n, char *t, int32_t cap,
                  ERRLIB_ErrorStack *) {
  const int32_t limit = cap == -1 ? INT32_MAX : cap;
  const int32_t k = n < limit ? n : limit;
  memcpy(t, s, (size_t)k);
  return k;
}

int32_t map(const unsigned char *table, const char *s, int32_t n, char *t, int32_t cap) {
  const int32_t limit = cap == -1 ? INT32_MAX : cap;
  const int32_t k = n < limit ? n : limit;
  // The index goes through unsigned char, since a byte above 127 could otherwise be negative and
  // read before the table.
  for (int32_t i = 0; i < k; i++) t[i] = (char)table[(unsigned char)s[i]];
  return k;
}
int32_t tableL2R(TransliterationHandle *h, const char *s, int32_t n, char *t, int32_t cap,
                 ERRLIB_ErrorStack *) {
  return map(((TableHandle *)h)->l2r, s, n, t, cap);
}
int32_t tableR2L(TransliterationHandle *h, const char *s, int32_t n, char *t, int32_t cap,
                 ERRLIB_ErrorStack *) {
  return map(((TableHandle *)h)->r2l, s, n, t, cap);
}

void fill(TransliterationHandle &ops, bool table) {
  // Clears the record first, so that members not set below are zero rather than stack garbage.
  memset(&ops, 0, sizeof ops);
  ops.Free = freeHandle;
  ops.GetInfo = onesInfo;
  ops.DoL2R = table ? tableL2R : copyBytes;
  ops.DoR2L = table ? tableR2L : copyBytes;
  ops.GetMinBytesPerCharLocal = ops.GetMaxBytesPerCharLocal = one;
  ops.GetMinBytesPerCharRemote = ops.GetMaxBytesPerCharRemote = one;
  ops.one = 1;
}

struct Row {
  uint32_t id;
  int32_t delta;
  int32_t full;
  std::string name;
  std::string city;
  std::string note;
  double amount;
};

// The rows depend only on i, so each benchmark handles the same data. delta runs from -150 to 150
// and note from 40 to 239 bytes. full would overflow an int for more than 21475 rows.
std::vector<Row> makeRows(int n) {
  std::vector<Row> rows;
  for (int i = 0; i < n; i++) {
    rows.push_back(Row{(uint32_t)(i * 37), (i % 7) * 50 - 150, i * 100003,
                       "customer " + std::to_string(i), i % 3 ? "Rotterdam" : "Zwolle",
                       std::string((size_t)(40 + i % 200), (char)('a' + i % 26)), i * 1.25});
  }
  return rows;
}

struct Fixture {
  ERRLIB_ErrorStack *es = nullptr;
  CNTXT_Handle *root = nullptr;
  BUFMGR_Handle *mgr = nullptr;
  STRM_Handle *s = nullptr;
  Fixture() {
    ERRLIB_ErrorStack_Create(&es);
    CNTXT_Init(&root, 0, es);
    BUFMGR_Create(root, &mgr, es);
    BUFMGR_Start(mgr, es);
    STRM_New(&s);
    STRM_SetGrowSize(s, 32000);
  }
  // Takes things down in reverse order; the error stack goes last because the calls before it
  // still use it.
  ~Fixture() {
    STRM_Free(s);
    BUFMGR_Stop(mgr, es);
    BUFMGR_Destroy(mgr, es);
    CNTXT_Exit(root, 1, es);
    ERRLIB_ErrorStack_Destroy(es);
  }
};

// Writes and reads the rows once; gives the bytes on the wire.
int64_t roundTrip(Fixture &f, TransliterationHandle *h, const std::vector<Row> &rows) {
  BUFMGR_Buf *b = nullptr;
  BUFMGR_Buf_Alloc(f.mgr, &b, 32000 + 64, f.es);
  // The first 64 bytes are kept for a header, so the 32000 data bytes end exactly at the end of
  // the allocation.
  b->headerOffset = 64;
  b->length = 32000;
  STRM_SetPutMode(f.s, b);
  STRM_SetTransliterator(f.s, h);
  for (const Row &r : rows) {
    STRM_PutUInt32(f.s, r.id);
    STRM_PutInt32(f.s, r.delta);
    STRM_PutFullInt32(f.s, r.full);
    STRM_PutPString(f.s, r.name.data(), (int32_t)r.name.size());
    STRM_PutPString(f.s, r.city.data(), (int32_t)r.city.size());
    STRM_PutPString(f.s, r.note.data(), (int32_t)r.note.size());
    STRM_PutDouble(f.s, r.amount);
  }
  const int64_t bytes = STRM_GetBuffer(f.s, &b);
  // The stream is turned round to read what it has just written, with the same transliterator
  // still set.
  STRM_SetGetMode(f.s, b);
  char text[512];
  for (size_t i = 0; i < rows.size(); i++) {
    uint32_t u;
    int32_t v;
    double d;
    // The reads must follow the order and kinds of the writes above, as each call takes the next
    // bytes of the stream.
    STRM_GetUInt32(f.s, &u);
    STRM_GetInt32(f.s, &v);
    STRM_GetFullInt32(f.s, &v);
    // The size passed is 511, well above the longest string of 239 bytes.
    STRM_GetString(f.s, text, sizeof text - 1);
    STRM_GetString(f.s, text, sizeof text - 1);
    STRM_GetString(f.s, text, sizeof text - 1);
    STRM_GetDouble(f.s, &d);
    benchmark::DoNotOptimize(d);
  }
  benchmark::DoNotOptimize(text);
  return bytes;
}

void run(benchmark::State &state, bool table) {
  Fixture f;
  TableHandle h;
  fill(h.ops, table);
  for (int i = 0; i < 256; i++) {
    // Flipping one bit is its own inverse, so both tables are the same and a round trip restores
    // the text: 0x61 becomes 0x41 and then 0x61 again.
    h.l2r[i] = (unsigned char)(i ^ 0x20);
    h.r2l[i] = (unsigned char)(i ^ 0x20);
  }
  const std::vector<Row> rows = makeRows(1000);
  int64_t bytes = 0;
  // The rows and the fixture are made outside the timed loop, but allocating the buffer is part of
  // each round trip and is timed.
  for (auto _ : state) bytes += roundTrip(f, &h.ops, rows);
  state.SetBytesProcessed(bytes);
}

void BM_RowStreamPassThrough(benchmark::State &state) { run(state, false); }
void BM_RowStreamByteTable(benchmark::State &state) { run(state, true); }

// The same number of bytes copied twice with memcpy (out and back in).
void BM_MemcpySameBytes(benchmark::State &state) {
  Fixture f;
  TableHandle h;
  fill(h.ops, false);
  // One untimed round trip finds the stream's size, so the copy handles as many bytes as the row
  // benchmarks.
  const int64_t wire = roundTrip(f, &h.ops, makeRows(1000));
  std::vector<char> a((size_t)wire, 'x'), b((size_t)wire);
  int64_t bytes = 0;
  for (auto _ : state) {
    memcpy(b.data(), a.data(), (size_t)wire);
    // Makes the compiler assume the copied memory is read; otherwise it could drop the copies.
    benchmark::ClobberMemory();
    memcpy(a.data(), b.data(), (size_t)wire);
    benchmark::ClobberMemory();
    // Counted once for two copies, just as a round trip counts its bytes once for writing and
    // reading, so the rates can be compared.
    bytes += wire;
  }
  state.SetBytesProcessed(bytes);
}

}  // namespace

BENCHMARK(BM_RowStreamPassThrough);
BENCHMARK(BM_RowStreamByteTable);
BENCHMARK(BM_MemcpySameBytes);

BENCHMARK_MAIN();
