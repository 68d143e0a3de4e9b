/*
 * Each test writes values through a stream, or feeds it hand-made bytes, and compares the wire
 * bytes, the values read back and the error kept in strm->error. Data runs through a managed
 * buffer: put() attaches an empty one, written() views its payload so far, toGet() turns the same
 * buffer round for reading, and get() starts from given bytes. An error stays on the stream until
 * a rollback or a new mode, so the order of calls inside a test matters. Small transliterators, a
 * callback and a toy scrambler stand at the stream's conversion points so that expected bytes can
 * be worked out by hand. The fixture's teardown checks that no buffer is left outstanding.
 */
#include "runtime/strmlib.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/mmflat.h"
#include "runtime/mmflat_test.h"
#include "runtime/scryp.h"
#include "runtime/tests/support/errcheck.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Hand-made transliteration handles over the runtime record.

struct TestHandle {
  // Must stay the first member: makeHandle gives out a pointer to ops, and the functions below
  // cast that pointer back to TestHandle, which works only at offset zero.
  TransliterationHandle ops;
  TransliterationInfo info;
  int32_t overReport;  // added to every DoR2L result
};

// Deletes the whole TestHandle and not just ops, so it may be given only handles made by
// makeHandle. The error stack is ignored, which lets teardown pass null.
void thFree(TransliterationHandle *h, ERRLIB_ErrorStack *) { delete (TestHandle *)h; }
void thInfo(TransliterationHandle *h, TransliterationInfo *i) { *i = ((TestHandle *)h)->info; }
int32_t thLMin(TransliterationHandle *h) { return ((TestHandle *)h)->info.localMin; }
int32_t thLMax(TransliterationHandle *h) { return ((TestHandle *)h)->info.localMax; }
int32_t thRMin(TransliterationHandle *h) { return ((TestHandle *)h)->info.remoteMin; }
int32_t thRMax(TransliterationHandle *h) { return ((TestHandle *)h)->info.remoteMax; }

// A capacity of -1 means no limit. Mapping it to INT32_MAX lets the converters below use one
// comparison for both cases.
int32_t limitOf(int32_t n) { return n == -1 ? INT32_MAX : n; }

// 1:1 copy.
int32_t passDo(TransliterationHandle *h, const char *s, int32_t n, char *t, int32_t cap,
               ERRLIB_ErrorStack *) {
  // Copies the smaller of input and capacity. The byte count is the result, as in the other
  // converters.
  int32_t k = n < limitOf(cap) ? n : limitOf(cap);
  memcpy(t, s, (size_t)k);
  (void)h;
  return k;
}

// Local Latin-1 to remote 16-bit big-endian units and back.
int32_t wideL2R(TransliterationHandle *, const char *s, int32_t n, char *t, int32_t cap,
                ERRLIB_ErrorStack *) {
  int32_t k = 0;
  // Both bytes of a unit must fit before either is written, so output ends on a whole unit: with a
  // capacity of 5, two units (4 bytes) are written and the loop stops.
  for (int32_t i = 0; i < n && k + 2 <= limitOf(cap); i++) {
    t[k++] = 0;
    t[k++] = s[i];
  }
  return k;
}
int32_t wideR2L(TransliterationHandle *h, const char *s, int32_t n, char *t, int32_t cap,
                ERRLIB_ErrorStack *) {
  int32_t k = 0;
  // Starts at the low byte of the first pair and steps by 2, dropping the high bytes. An odd last
  // byte has no low half and is left out.
  for (int32_t i = 1; i < n && k < limitOf(cap); i += 2) t[k++] = s[i];
  // The extra count is claimed without writing any byte for it, which lets a test play a converter
  // that reports more than it produced.
  return k + ((TestHandle *)h)->overReport;
}

// Local Latin-1 to remote UTF-8 and back (variable width on the remote side).
int32_t utf8L2R(TransliterationHandle *, const char *s, int32_t n, char *t, int32_t cap,
                ERRLIB_ErrorStack *) {
  int32_t k = 0;
  for (int32_t i = 0; i < n; i++) {
    uint8_t c = (uint8_t)s[i];
    // Below 0x80 a character is one byte, otherwise two. 0xE9 gives 0xC0 | 3 = 0xC3 and then 0x80
    // | 0x29 = 0xA9. Room for the whole character is checked first, so none is cut in half.
    if (c < 0x80) {
      if (k + 1 > limitOf(cap)) break;
      t[k++] = (char)c;
    } else {
      if (k + 2 > limitOf(cap)) break;
      t[k++] = (char)(0xC0 | (c >> 6));
      t[k++] = (char)(0x80 | (c & 0x3F));
    }
  }
  return k;
}
int32_t utf8R2L(TransliterationHandle *h, const char *s, int32_t n, char *t, int32_t cap,
                ERRLIB_ErrorStack *) {
  int32_t k = 0;
  for (int32_t i = 0; i < n && k < limitOf(cap); i++) {
    uint8_t c = (uint8_t)s[i];
    // Joins a lead byte with its follower: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9. A lead byte at
    // the very end of the input has no follower and is copied as it stands.
    if (c >= 0xC0 && i + 1 < n) {
      t[k++] = (char)(((c & 0x1F) << 6) | ((uint8_t)s[i + 1] & 0x3F));
      i++;
    } else {
      t[k++] = (char)c;
    }
  }
  return k + ((TestHandle *)h)->overReport;
}

// Builds a handle from the width limits (local minimum and maximum, then remote minimum and
// maximum) and the two converters. The caller owns the result; passing it to keep() leaves the
// release to teardown.
TransliterationHandle *makeHandle(TransliterationInfo info,
                                  int32_t (*l2r)(TransliterationHandle *, const char *, int32_t,
                                                 char *, int32_t, ERRLIB_ErrorStack *),
                                  int32_t (*r2l)(TransliterationHandle *, const char *, int32_t,
                                                 char *, int32_t, ERRLIB_ErrorStack *),
                                  int32_t overReport = 0) {
  TestHandle *h = new TestHandle{};
  h->ops.Free = thFree;
  h->ops.GetInfo = thInfo;
  h->ops.DoL2R = l2r;
  h->ops.DoR2L = r2l;
  h->ops.GetMinBytesPerCharLocal = thLMin;
  h->ops.GetMaxBytesPerCharLocal = thLMax;
  h->ops.GetMinBytesPerCharRemote = thRMin;
  h->ops.GetMaxBytesPerCharRemote = thRMax;
  h->ops.one = 1;
  h->info = info;
  h->overReport = overReport;
  return &h->ops;
}

// ---------------------------------------------------------------------------

class StrmlibTest : public tarnw_test::StackTest {
 protected:
  // The order follows the dependencies: the manager is created from the context and must be
  // started before buffer() allocates from it. ASSERT stops at the first failure, since later
  // steps use what earlier ones made.
  void SetUp() override {
    tarnw_test::StackTest::SetUp();
    ASSERT_EQ(CNTXT_Init(&root, 0, s), 0);
    ASSERT_EQ(BUFMGR_Create(root, &mgr, s), 0);
    ASSERT_EQ(BUFMGR_Start(mgr, s), 0);
    ASSERT_EQ(STRM_New(&strm), 0);
  }
  void TearDown() override {
    // Disarms an allocation failure that a test set up but did not use, so that it cannot strike
    // during teardown.
    MMFLAT_Test_FailNext(0, 0);
    // The stream goes first: freeing it gives back the buffer it still holds, which the
    // outstanding check below depends on, and ends its use of the handles freed next.
    STRM_Free(strm);
    for (auto *h : handles) h->Free(h, nullptr);
    // With the stream gone, any buffer still counted was leaked by the test or by the code it ran.
    EXPECT_EQ(mgr->outstanding, 0);
    EXPECT_EQ(BUFMGR_Stop(mgr, s), 0);
    EXPECT_EQ(BUFMGR_Destroy(mgr, s), 0);
    EXPECT_EQ(CNTXT_Exit(root, 1, s), 0);
    tarnw_test::StackTest::TearDown();
  }
  // The size includes the header, so buffer(12, 4) has a payload of 8 bytes. The 0xEE fill makes
  // bytes that the stream skipped stand out from zeros it wrote. The caller owns the buffer until
  // a stream takes it.
  BUFMGR_Buf *buffer(int32_t size, int32_t header = 0) {
    BUFMGR_Buf *b = nullptr;
    EXPECT_EQ(BUFMGR_Buf_Alloc(mgr, &b, size, s), 0);
    b->headerOffset = header;
    b->length = size - header;
    memset(b->data, 0xEE, (size_t)size);
    return b;
  }
  // Starts writing into a fresh buffer.
  void put(int32_t size = 512, int32_t header = 8) { STRM_SetPutMode(strm, buffer(size, header)); }
  // The bytes written so far.
  Bytes written() {
    // The payload starts after the header and ends at the write position, so a buffer must be
    // attached when this is called.
    const uint8_t *p = strm->buf->data + strm->buf->headerOffset;
    return Bytes(p, (const uint8_t *)strm->position);
  }
  // Hands the written bytes over for reading.
  void toGet() {
    // Taking the buffer out first is needed, because setting a mode frees the buffer the stream
    // still holds. GetBuffer also sets the length to what was written. Translation settings stay
    // on the stream, so a test can set them once for both directions.
    BUFMGR_Buf *b = nullptr;
    STRM_GetBuffer(strm, &b);
    STRM_SetGetMode(strm, b);
  }
  // A stream reading exactly these bytes.
  void get(const Bytes &bytes, int32_t header = 4) {
    // The 16 spare bytes lie past the payload but inside the block. A reader that checked the
    // block size instead of the length would run into them unnoticed by the allocator but not by
    // the tests.
    BUFMGR_Buf *b = buffer((int32_t)bytes.size() + header + 16, header);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) memcpy(b->data + header, bytes.data(), bytes.size());
    // Replaces the length set by buffer(), which still counted the spare bytes.
    b->length = (int32_t)bytes.size();
    STRM_SetGetMode(strm, b);
  }
  // Passes ownership to the fixture and returns the handle, so creation and registration fit in
  // one expression.
  TransliterationHandle *keep(TransliterationHandle *h) {
    handles.push_back(h);
    return h;
  }
  CNTXT_Handle *root = nullptr;
  BUFMGR_Handle *mgr = nullptr;
  STRM_Handle *strm = nullptr;
  std::vector<TransliterationHandle *> handles;
};

// Unsigned compact numbers take one byte up to 254; 0xFF marks four big-endian bytes to follow, so
// 300 (0x012C) becomes FF 00 00 01 2C. Signed ones take one byte from -127 to 127 with 0x80 as the
// marker, which is why -128, whose single byte would be 0x80, needs the long form.
TEST_F(StrmlibTest, CompactAndFullNumbersOnTheWire) {
  struct Case {
    const char *what;
    // A plain function pointer, so the lambdas cannot capture and get the stream as their
    // argument.
    void (*write)(STRM_Handle *);
    Bytes wire;
  } cases[] = {
      {"u32 254", [](STRM_Handle *s) { STRM_PutUInt32(s, 254); }, {0xFE}},
      {"u32 255", [](STRM_Handle *s) { STRM_PutUInt32(s, 255); }, {0xFF, 0, 0, 0, 0xFF}},
      {"u32 300", [](STRM_Handle *s) { STRM_PutUInt32(s, 300); }, {0xFF, 0, 0, 0x01, 0x2C}},
      {"i32 127", [](STRM_Handle *s) { STRM_PutInt32(s, 127); }, {0x7F}},
      {"i32 -127", [](STRM_Handle *s) { STRM_PutInt32(s, -127); }, {0x81}},
      {"i32 -1", [](STRM_Handle *s) { STRM_PutInt32(s, -1); }, {0xFF}},
      {"i32 128", [](STRM_Handle *s) { STRM_PutInt32(s, 128); }, {0x80, 0, 0, 0, 0x80}},
      {"i32 -128", [](STRM_Handle *s) { STRM_PutInt32(s, -128); }, {0x80, 0xFF, 0xFF, 0xFF, 0x80}},
      {"pi16 -52", [](STRM_Handle *s) { STRM_PutPaddedInt16(s, -52); }, {0xCC}},
      {"pi16 -200",
       [](STRM_Handle *s) { STRM_PutPaddedInt16(s, -200); },
       {0x80, 0xFF, 0xFF, 0xFF, 0x38}},
      {"pu16 1000",
       [](STRM_Handle *s) { STRM_PutPaddedUInt16(s, 1000); },
       {0xFF, 0, 0, 0x03, 0xE8}},
      {"pu16 254", [](STRM_Handle *s) { STRM_PutPaddedUInt16(s, 254); }, {0xFE}},
      {"i8", [](STRM_Handle *s) { STRM_PutInt8(s, -2); }, {0xFE}},
      {"i16", [](STRM_Handle *s) { STRM_PutInt16(s, 0x1234); }, {0x12, 0x34}},
      {"full", [](STRM_Handle *s) { STRM_PutFullInt32(s, -2); }, {0xFF, 0xFF, 0xFF, 0xFE}},
      {"real", [](STRM_Handle *s) { STRM_PutReal(s, 1.5f); }, {0x3F, 0xC0, 0, 0}},
      {"double", [](STRM_Handle *s) { STRM_PutDouble(s, -2.0); }, {0xC0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Every case gets a fresh buffer, which also clears the error, so one failing case does not
  // spoil the next.
  for (auto &c : cases) {
    put();
    c.write(strm);
    EXPECT_EQ(written(), c.wire) << c.what;
    EXPECT_EQ(strm->error, 0) << c.what;
  }
}

// The wire carries no type marks, so the reads must follow the writes in the same order and with
// the matching types. The values reach past easy ranges: 4000000000 exceeds a signed 32-bit
// number, and -200 takes the long compact form although it is a 16-bit value.
TEST_F(StrmlibTest, NumbersReadBackAsWritten) {
  put();
  STRM_PutUInt32(strm, 4000000000u);
  STRM_PutInt32(strm, -1);
  STRM_PutInt32(strm, -70000);
  STRM_PutPaddedInt16(strm, -200);
  STRM_PutPaddedUInt16(strm, 65535);
  STRM_PutInt16(strm, -3);
  STRM_PutInt8(strm, 100);
  STRM_PutFullInt32(strm, 123456789);
  STRM_PutReal(strm, -0.25f);
  STRM_PutDouble(strm, 3.5e100);
  toGet();
  uint32_t u = 0;
  int32_t i = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int8_t i8 = 0;
  float f = 0;
  double d = 0;
  STRM_GetUInt32(strm, &u);
  EXPECT_EQ(u, 4000000000u);
  STRM_GetInt32(strm, &i);
  EXPECT_EQ(i, -1);
  STRM_GetInt32(strm, &i);
  EXPECT_EQ(i, -70000);
  STRM_GetPaddedInt16(strm, &i16);
  EXPECT_EQ(i16, -200);
  STRM_GetPaddedUInt16(strm, &u16);
  EXPECT_EQ(u16, 65535);
  STRM_GetInt16(strm, &i16);
  EXPECT_EQ(i16, -3);
  STRM_GetInt8(strm, &i8);
  EXPECT_EQ(i8, 100);
  STRM_GetFullInt32(strm, &i);
  EXPECT_EQ(i, 123456789);
  STRM_GetReal(strm, &f);
  // Exact comparison is right here, since the bits travel unchanged and no arithmetic is done on
  // them.
  EXPECT_EQ(f, -0.25f);
  STRM_GetDouble(strm, &d);
  EXPECT_EQ(d, 3.5e100);
  EXPECT_EQ(strm->error, 0);

  // Past the end: 13, and the unchecked readers deliver zero.
  STRM_GetFullInt32(strm, &i);
  // The variable held 123456789 from the earlier read, so zero proves that the reader overwrote
  // it.
  EXPECT_EQ(i, 0);
  EXPECT_EQ(strm->error, STRM_ERR_UNDERFLOW);
}

// The checked form leaves both the caller's variable and the read position alone when fewer than
// four bytes remain, so a caller can tell a refused read from a delivered zero.
TEST_F(StrmlibTest, CheckedReaderDoesNotMoveOnUnderflow) {
  get({1, 2, 3});
  uint8_t *before = strm->position;
  int32_t v = 77;
  STRM_GetFullInt32WithUFCheck(strm, &v);
  EXPECT_EQ(strm->error, STRM_ERR_UNDERFLOW);
  EXPECT_EQ(v, 77);
  EXPECT_EQ(strm->position, before);

  // A compact marker without its four bytes is short as well.
  get({0xFF, 0, 0});
  uint32_t u = 5;
  STRM_GetUInt32(strm, &u);
  // Unlike the checked reader above, this one overwrites the variable with zero when it runs
  // short.
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(strm->error, STRM_ERR_UNDERFLOW);
}

TEST_F(StrmlibTest, StringLengthsAndEmptyStrings) {
  // These two lengths sit on either side of the switch to the long length: 254 takes 1 + 254 = 255
  // bytes, 255 takes 5 + 255 = 260.
  for (int n : {254, 255}) {
    put(1024);
    std::string text((size_t)n, 'x');
    STRM_PutPString(strm, text.data(), n);
    Bytes w = written();
    if (n == 254) {
      EXPECT_EQ(w.size(), 255u);
      EXPECT_EQ(w[0], 0xFE);
    } else {
      EXPECT_EQ(w.size(), 260u);
      EXPECT_EQ(Bytes(w.begin(), w.begin() + 5), (Bytes{0xFF, 0, 0, 0, 0xFF}));
    }
  }
  put();
  STRM_PutString(strm, "");
  STRM_PutEmptyString(strm);
  STRM_PutString(strm, "abc");
  EXPECT_EQ(written(), (Bytes{0, 0, 3, 'a', 'b', 'c'}));
  toGet();
  char out[8];
  memset(out, 'z', sizeof out);
  // A capacity of 7 in an array of 8 leaves room for the terminator, which is written beyond the
  // capacity given.
  EXPECT_EQ(STRM_GetString(strm, out, 7), 0);
  EXPECT_EQ(out[0], 0);
  int32_t cap = 7;
  // The count goes both ways: the capacity on entry, the number of bytes delivered on return.
  STRM_GetPString(strm, out, &cap);
  EXPECT_EQ(cap, 0);
  // Asking for the length does not consume it; the read below still starts at the same string.
  EXPECT_EQ(STRM_GetStringLength(strm), 3);
  cap = 2;
  memset(out, 'z', sizeof out);
  STRM_GetPString(strm, out, &cap);  // cut to the capacity, no terminator
  EXPECT_EQ(cap, 2);
  EXPECT_EQ(std::string(out, 3), "abz");
  // The 6 bytes are one for each of the two empty strings, one length byte and three of text. A
  // cut string must still be passed whole, or the next read would start inside it.
  EXPECT_EQ(strm->position, strm->buf->data + strm->buf->headerOffset + 6);  // all 3 bytes passed
  EXPECT_EQ(strm->error, 0);
}

// The length says 5 and two bytes follow. The spare bytes behind the payload would hold the rest,
// so the refusal has to come from the payload length. Nothing is copied and the delivered count is
// set to 0.
TEST_F(StrmlibTest, StringLongerThanThePayloadIsRefused) {
  get({5, 'a', 'b'});
  char out[16];
  memset(out, 'z', sizeof out);
  int32_t cap = 16;
  uint8_t *before = strm->position;
  STRM_GetPString(strm, out, &cap);
  EXPECT_EQ(strm->error, STRM_ERR_UNDERFLOW);
  EXPECT_EQ(cap, 0);
  EXPECT_EQ(out[0], 'z');
  EXPECT_EQ(strm->position, before);
}

TEST_F(StrmlibTest, OverflowIsStickyUntilRollback) {
  // Size 12 less a header of 4 leaves 8 bytes, which the two full integers fill exactly.
  STRM_SetPutMode(strm, buffer(12, 4));
  STRM_PutFullInt32(strm, 1);
  STRM_Commit(strm);
  STRM_PutFullInt32(strm, 2);
  STRM_PutInt8(strm, 3);  // one byte too many
  EXPECT_EQ(strm->error, STRM_ERR_OVERFLOW);
  Bytes at = written();
  // Would not fit in any case, but the empty string after it shows the same rule: while an error
  // is set, writes leave the position alone.
  STRM_PutInt8(strm, 4);
  STRM_PutString(strm, "");
  EXPECT_EQ(written(), at);
  STRM_Commit(strm);  // ignored while an error is set
  // Goes back to the mark after the first integer and clears the error. Had the commit above
  // counted, 8 bytes would remain instead of 4.
  STRM_Rollback(strm);
  EXPECT_EQ(strm->error, 0);
  EXPECT_EQ(written(), (Bytes{0, 0, 0, 1}));
  // Overwrites at an offset from the payload start without moving the write position, so written()
  // still gives 4 bytes after both calls.
  STRM_PutAtInt32(strm, 0x0A0B0C0D, 0);
  STRM_PutAtInt32(strm, 9, 4);  // 4 + 4 + 4 = 12 still fits
  EXPECT_EQ(strm->error, 0);
  EXPECT_EQ(written(), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
  // Header 4, offset 5 and 4 bytes of value make 13, one past the block of 12.
  STRM_PutAtInt32(strm, 9, 5);
  EXPECT_EQ(strm->error, STRM_ERR_OVERFLOW);
  STRM_Rollback(strm);
  STRM_PutAtInt32(strm, 9, -1);
  EXPECT_EQ(strm->error, STRM_ERR_OVERFLOW);

  BUFMGR_Buf *b = nullptr;
  STRM_Rollback(strm);
  // Returns the written length and passes the buffer to the caller, which is why this test frees
  // it itself at the end.
  EXPECT_EQ(STRM_GetBuffer(strm, &b), 4);
  EXPECT_EQ(b->length, 4);
  EXPECT_EQ(strm->mode, STRM_MODE_IDLE);
  EXPECT_EQ(strm->buf, nullptr);
  BUFMGR_Handle *m = nullptr;
  // Without an attached buffer the reference call returns 2 and sets the pointer to null.
  EXPECT_EQ(STRM_GetBufMgrRef(strm, &m), 2);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(BUFMGR_Buf_Free(b, s), 0);
}

TEST_F(StrmlibTest, WritesGrowTheBufferByTheGrowSize) {
  // The numbers are chosen to need several growth steps. The header and the first value end at 10
  // + 30 = 40, the next value needs 4 + 250 bytes, so the block must reach 294: two steps of 100
  // give 250, three give 350.
  STRM_SetPutMode(strm, buffer(50, 10));
  STRM_SetGrowSize(strm, 100);
  std::string fill(30, 'f');
  STRM_PutBinary(strm, fill.data(), 26);  // 30 bytes written, 10 bytes of room left
  STRM_Commit(strm);
  // Kept as an offset because growing may move the block, after which the old pointer could not be
  // compared.
  const int64_t commitOffset = strm->commit - strm->buf->data;
  Bytes big(250);
  for (size_t i = 0; i < big.size(); i++) big[i] = (uint8_t)i;
  STRM_PutBinary(strm, big.data(), 250);
  EXPECT_EQ(strm->error, 0);
  EXPECT_EQ(strm->buf->size, 350);
  EXPECT_EQ(strm->commit - strm->buf->data, commitOffset);
  EXPECT_EQ(written().size(), 30u + 254u);

  // A failed growth keeps the old block and sets 1.
  uint8_t *before = strm->buf->data;
  // The string needs 201 bytes with its length and 350 - 294 = 56 are free, so the write must grow
  // and meets the forced failure.
  MMFLAT_Test_FailNext(1, 0);
  std::string more(200, 'm');
  STRM_PutString(strm, more.c_str());
  EXPECT_EQ(strm->error, STRM_ERR_MEMORY);
  EXPECT_EQ(strm->buf->data, before);
  EXPECT_EQ(strm->buf->size, 350);
  // Both values written before the failure must still be readable, because the failed write did
  // not move the position.
  toGet();
  int32_t cap = 30;
  char head[30];
  STRM_GetBinary(strm, head, &cap);
  EXPECT_EQ(cap, 26);
  Bytes back(250);
  cap = 250;
  STRM_GetBinaryWithUFCheck(strm, back.data(), &cap);
  EXPECT_EQ(back, big);
}

TEST_F(StrmlibTest, BinaryValuesAndAsciiStrings) {
  put();
  STRM_PutBinary(strm, "0123456789", 10);
  STRM_PutASCIIString(strm, "hello world");
  STRM_PutBinary(strm, "ab", 2);
  toGet();
  EXPECT_EQ(STRM_GetBinaryLength(strm), 10);
  char out[16];
  memset(out, 'z', sizeof out);
  int32_t cap = 4;
  uint8_t *start = strm->position;
  STRM_GetBinary(strm, out, &cap);
  EXPECT_EQ(cap, 4);
  EXPECT_EQ(std::string(out, 5), "0123z");
  // Four length bytes and the full ten of the value are passed, although four were delivered.
  EXPECT_EQ(strm->position - start, 14);

  // The rest of a longer value is skipped, not parsed as the next fields.
  memset(out, 'z', sizeof out);
  // The text has 11 characters; 5 are delivered with a terminator after them and the other 6 are
  // skipped, so the binary value that follows is read from its own start.
  STRM_GetASCIIStringWithUFCheck(strm, out, 5);
  EXPECT_STREQ(out, "hello");
  cap = 16;
  STRM_GetBinaryWithUFCheck(strm, out, &cap);
  EXPECT_EQ(cap, 2);
  EXPECT_EQ(std::string(out, 2), "ab");
  EXPECT_EQ(strm->error, 0);

  get({0, 0, 0, 9, 'a', 'b'});
  memset(out, 'z', sizeof out);
  cap = 16;
  start = strm->position;
  STRM_GetBinaryWithUFCheck(strm, out, &cap);
  EXPECT_EQ(strm->error, STRM_ERR_UNDERFLOW);
  // The fill survives, so the length was checked before any byte was copied.
  EXPECT_EQ(out[0], 'z');
  EXPECT_EQ(strm->position, start);
  get({0xFF, 0xFF, 0xFF, 0xFF, 'a'});  // a length past anything
  STRM_GetASCIIStringWithUFCheck(strm, out, 8);
  EXPECT_EQ(strm->error, STRM_ERR_UNDERFLOW);
  EXPECT_EQ(out[0], 'z');
}

// Callers size their destination from the announced length: a length that
// passes the received payload is refused before anyone allocates for it.
TEST_F(StrmlibTest, AnnouncedLengthsPastThePayloadAreRefused) {
  const struct {
    Bytes bytes;
    // Picks the length format: four plain bytes when true, the compact form when false.
    bool binary;
  } cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, false},  // 4294967295
      {{0xFF, 0x80, 0x00, 0x00, 0x00, 'a'}, false}, {{5, 'a', 'b'}, false},
      {{0xFF, 0xFF, 0xFF, 0xFF, 'a'}, true},  // would read as -1
      {{0x80, 0x00, 0x00, 0x00, 'a'}, true},        {{0, 0, 0, 9, 'a', 'b'}, true},
  };
  for (const auto &c : cases) {
    get(c.bytes);
    uint8_t *before = strm->position;
    EXPECT_EQ(c.binary ? STRM_GetBinaryLength(strm) : STRM_GetStringLength(strm), 0);
    EXPECT_EQ(strm->error, STRM_ERR_UNDERFLOW);
    // A refused length is not consumed either, so the stream stays at the start of the field.
    EXPECT_EQ(strm->position, before);
  }
  // Lengths that are all there are given as they stand.
  get({3, 'a', 'b', 'c'});
  EXPECT_EQ(STRM_GetStringLength(strm), 3);
  get({0, 0, 0, 2, 'a', 'b'});
  EXPECT_EQ(STRM_GetBinaryLength(strm), 2);
  EXPECT_EQ(strm->error, 0);
}

TEST_F(StrmlibTest, SixteenBitStrings) {
  // The closing zero ends the text when -1 is passed as its length.
  const uint16_t text[] = {0x0041, 0x00E9, 0};
  put();
  STRM_PutU2String(strm, text, -1);
  STRM_PutU2String(strm, text, 0);
  Bytes w = written();
  // One length byte, four bytes for two units, and a single zero byte for the empty string. The
  // length on the wire counts bytes, not units.
  EXPECT_EQ(w.size(), 6u);
  EXPECT_EQ(w[0], 4);
  EXPECT_EQ(w[5], 0);
  // The length argument counts bytes too, and 3 would split a unit. It is refused before anything
  // is written.
  STRM_PutU2String(strm, text, 3);
  EXPECT_EQ(strm->error, STRM_ERR_LENGTH);
  EXPECT_EQ(written(), w);
  STRM_Rollback(strm);
  STRM_PutU2String(strm, text, -1);  // commit mark was the start
  // The mode decides whether the pointer given to the TString calls is taken as 8-bit or 16-bit
  // text, so it must match the argument on both the write and the read.
  strm->stringMode = STRM_STRING_16BIT;
  STRM_PutTString(strm, text, -1);
  strm->stringMode = STRM_STRING_8BIT;
  STRM_PutTString(strm, "xy", -1);
  STRM_PutTString(strm, "xyz", 1);
  toGet();
  uint16_t out[8];
  // The capacity is in bytes and the result in units. The array holds 16 bytes, so 14 leaves two
  // for a 16-bit terminator.
  EXPECT_EQ(STRM_GetU2String(strm, out, 14), 2);
  EXPECT_EQ(out[0], 0x0041);
  EXPECT_EQ(out[1], 0x00E9);
  EXPECT_EQ(out[2], 0);
  strm->stringMode = STRM_STRING_16BIT;
  EXPECT_EQ(STRM_GetTString(strm, out, 14), 2);
  strm->stringMode = STRM_STRING_8BIT;
  char c8[8];
  EXPECT_EQ(STRM_GetTString(strm, c8, 7), 2);
  EXPECT_STREQ(c8, "xy");
  EXPECT_EQ(STRM_GetTString(strm, c8, 7), 1);
  EXPECT_STREQ(c8, "x");
  strm->stringMode = 3;
  // An unknown mode is refused as a bad value and delivers nothing, as there is no telling how
  // wide the characters are.
  EXPECT_EQ(STRM_GetTString(strm, c8, 7), 0);
  EXPECT_EQ(strm->error, STRM_ERR_VALUE);

  get({5, 'a', 'b', 'c', 'd', 'e'});
  memset(out, 0x77, sizeof out);
  STRM_GetU2String(strm, out, 14);
  EXPECT_EQ(strm->error, STRM_ERR_LENGTH);
  // The fifth byte, 'e' (0x65), landed in the low half of this unit and the fill 0x77 stayed in
  // the high half, as seen on a little-endian host. A terminator would have made it zero or moved
  // it.
  EXPECT_EQ(out[2], 0x7765);  // no terminator after the odd count
}

TEST_F(StrmlibTest, TableTranslation) {
  uint8_t up[256], down[256];
  // Both tables start as the identity so that bytes other than letters pass unchanged.
  for (int i = 0; i < 256; i++) up[i] = down[i] = (uint8_t)i;
  for (int c = 'a'; c <= 'z'; c++) {
    up[c] = (uint8_t)(c - 32);
    down[c - 32] = (uint8_t)c;
  }
  put();
  // Tables are taken as a pair, one for each direction. With one missing, the call sets an error
  // and leaves translation off.
  STRM_SetXlate(strm, up, nullptr);
  EXPECT_EQ(strm->error, STRM_ERR_ONETABLE);
  EXPECT_EQ(strm->xlate, 0);
  put();
  // The first table applies to writing and the second to reading. The wire therefore holds
  // capitals while the reader gets back small letters.
  STRM_SetXlate(strm, up, down);
  STRM_PutString(strm, "abc");
  STRM_PutBinary(strm, "abc", 3);  // binary values are never translated
  EXPECT_EQ(written(), (Bytes{3, 'A', 'B', 'C', 0, 0, 0, 3, 'a', 'b', 'c'}));
  toGet();
  char out[8];
  EXPECT_EQ(STRM_GetString(strm, out, 7), 3);
  EXPECT_STREQ(out, "abc");
  STRM_SetXlate(strm, nullptr, nullptr);
  EXPECT_EQ(strm->xlate, 0);
}

// Copies the text backwards and notes the direction in the vector passed as context. The length
// holds the capacity on entry, with -1 for no limit, and the produced count on return. Reversing
// twice restores the text, so one function serves both directions.
int32_t reverseCb(int32_t direction, void *context, const char *src, int32_t n, char *dst,
                  int32_t *len) {
  static_cast<std::vector<int32_t> *>(context)->push_back(direction);
  int32_t k = n < *len || *len == -1 ? n : *len;
  for (int32_t i = 0; i < k; i++) dst[i] = src[n - 1 - i];
  *len = k;
  return 0;
}

TEST_F(StrmlibTest, CallbackTranslationAndSettingsClearEachOther) {
  std::vector<int32_t> seen;
  put();
  STRM_SetTranslit(strm, reverseCb, &seen);
  STRM_PutString(strm, "abc");
  EXPECT_EQ(written(), (Bytes{3, 'c', 'b', 'a'}));
  toGet();
  char out[8];
  STRM_GetString(strm, out, 7);
  EXPECT_STREQ(out, "abc");
  // The stream calls with 3 when writing and 4 when reading, once for each string here.
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 4}));

  // Transliterator, table pair and callback exclude each other: setting one drops the one before
  // it, so at most one conversion applies to a string.
  TransliterationHandle *pass = keep(makeHandle({1, 1, 1, 1}, passDo, passDo));
  STRM_SetTransliterator(strm, pass);
  EXPECT_EQ(strm->callback, nullptr);
  uint8_t t[256];
  STRM_SetXlate(strm, t, t);
  EXPECT_EQ(strm->translit, nullptr);
  // A null callback drops the context as well, so no pointer to the local vector is left behind,
  // and it turns the tables off.
  STRM_SetTranslit(strm, nullptr, &seen);
  EXPECT_EQ(strm->context, nullptr);
  EXPECT_EQ(strm->xlate, 0);
}

TEST_F(StrmlibTest, FixedWidthTransliteratorWritesStraightIntoTheBuffer) {
  // One local byte makes exactly two remote bytes, so the length of 3 x 2 = 6 is known before
  // converting and no intermediate copy is needed.
  TransliterationHandle *wide = keep(makeHandle({1, 1, 2, 2}, wideL2R, wideR2L));
  put();
  STRM_SetTransliterator(strm, wide);
  EXPECT_EQ(STRM_GetMaxCharSize(strm), 1);
  STRM_PutString(strm, "hi!");
  EXPECT_EQ(written(), (Bytes{6, 0, 'h', 0, 'i', 0, '!'}));
  toGet();
  // Six bytes on the wire divided by the remote width of 2 make 3 characters of one local byte
  // each.
  EXPECT_EQ(STRM_GetStringLength(strm), 3);
  char out[8];
  EXPECT_EQ(STRM_GetString(strm, out, 7), 3);
  EXPECT_STREQ(out, "hi!");
  EXPECT_EQ(strm->scratch, nullptr);

  // A local width of 2 and an odd count: the announced length counts whole
  // characters, and bytes the conversion leaves out are zeros.
  TransliterationHandle *halves = keep(makeHandle({2, 2, 2, 2}, wideL2R, wideR2L));
  put();
  STRM_SetTransliterator(strm, halves);
  STRM_PutPString(strm, "abc", 3);
  // Three local bytes hold one whole character of width 2, so one remote character of 2 bytes is
  // announced. The converter fills those two bytes from the first 'a'.
  EXPECT_EQ(written(), (Bytes{2, 0, 'a'}));
  put();
  STRM_SetTransliterator(strm, halves);
  STRM_PutPString(strm, "a", 1);
  // One byte is less than a whole character, so the announced length is 0 and just the length byte
  // goes out.
  EXPECT_EQ(written(), (Bytes{0}));
}

int32_t shortL2R(TransliterationHandle *, const char *, int32_t n, char *t, int32_t cap,
                 ERRLIB_ErrorStack *) {
  // Produces one byte less than announced.
  int32_t k = n - 1 < cap ? n - 1 : cap;
  // An empty input makes k equal to -1, which memset would take as a huge unsigned size.
  memset(t, 'q', (size_t)(k > 0 ? k : 0));
  return k;
}

TEST_F(StrmlibTest, FixedWidthShortConversionSendsNoStaleBytes) {
  TransliterationHandle *h = keep(makeHandle({1, 1, 1, 1}, shortL2R, passDo));
  put();
  STRM_SetTransliterator(strm, h);
  STRM_PutString(strm, "abcd");
  // The length of 4 was fixed before the converter delivered 3 bytes. The last byte must be zero
  // and not the 0xEE that the buffer was filled with.
  EXPECT_EQ(written(), (Bytes{4, 'q', 'q', 'q', 0}));
}

TEST_F(StrmlibTest, VariableWidthTransliteratorUsesScratch) {
  // A remote width between 1 and 2 leaves the wire length unknown until the text is converted. The
  // stream converts into scratch memory first, then writes the length and the bytes.
  TransliterationHandle *u8 = keep(makeHandle({1, 1, 1, 2}, utf8L2R, utf8R2L));
  put(2048);
  STRM_SetTransliterator(strm, u8);
  STRM_PutString(strm, "caf\xE9");
  EXPECT_EQ(written(), (Bytes{5, 'c', 'a', 'f', 0xC3, 0xA9}));
  EXPECT_GE(strm->scratchSize, 512);  // max(n, 256) x remote max
  std::string big(600, '\xE9');
  STRM_PutString(strm, big.c_str());
  // 600 characters at up to 2 bytes each need 1200, so the scratch memory from the first string
  // has to grow.
  EXPECT_GE(strm->scratchSize, 1200);
  EXPECT_EQ(strm->error, 0);
  toGet();
  // This is an upper bound for sizing a destination: the read below delivers 4 characters, since
  // two of the 5 bytes form one.
  EXPECT_EQ(STRM_GetStringLength(strm), 5);  // 5 / remote min 1 x local max 1
  char out[700];
  EXPECT_EQ(STRM_GetString(strm, out, 16), 4);
  EXPECT_STREQ(out, "caf\xE9");
  EXPECT_EQ(STRM_GetString(strm, out, 699), 600);
  EXPECT_EQ(std::string(out), big);
}

TEST_F(StrmlibTest, OverReportingConversionIsClampedToTheCapacity) {
  TransliterationHandle *liar = keep(makeHandle({1, 1, 1, 2}, utf8L2R, utf8R2L, 50));
  put();
  // Written before the transliterator is set, so the wire holds plain bytes and just the read
  // meets the false count.
  STRM_PutString(strm, "abcdef");
  toGet();
  STRM_SetTransliterator(strm, liar);
  // Exactly capacity + 1 bytes: ASan catches any terminator written past it.
  std::vector<char> out(5);
  // With room for 4, the converter fills 4 bytes and claims 54. A terminator placed by that claim
  // would land far outside the vector.
  EXPECT_EQ(STRM_GetString(strm, out.data(), 4), 4);
  EXPECT_EQ(std::string(out.data()), "abcd");
  EXPECT_EQ(strm->error, 0);
}

TEST_F(StrmlibTest, SkipsAndCopies) {
  put();
  STRM_PutString(strm, "skip me");
  STRM_PutFullInt32(strm, 42);
  STRM_PutInt8(strm, 7);
  toGet();
  STRM_SkipString(strm);
  // Passes the four bytes of the full integer, so the direct pointer below lands on the 7.
  STRM_SkipBytes(strm, 4);
  uint8_t *direct = nullptr;
  STRM_GetDirectAccess(strm, &direct);
  EXPECT_EQ(*direct, 7);

  STRM_Handle *c = nullptr;
  // The copy has its own buffer at the same read position and must be freed separately. Reading
  // from it leaves the first stream where it was.
  ASSERT_EQ(STRM_Copy(strm, &c), 0);
  EXPECT_NE(c->buf, strm->buf);
  EXPECT_EQ(c->position - c->buf->data, strm->position - strm->buf->data);
  int8_t v = 0;
  STRM_GetInt8(c, &v);
  EXPECT_EQ(v, 7);
  STRM_Free(c);

  // One byte is left, so skipping two runs short.
  STRM_SkipBytes(strm, 2);
  EXPECT_EQ(strm->error, STRM_ERR_UNDERFLOW);

  // A new mode frees the buffer the stream held.
  put();
  EXPECT_EQ(mgr->outstanding, 1);
  STRM_GetDirectAccess(strm, &direct);
  // Direct access is for reading; in put mode it clears the pointer instead of giving the write
  // position.
  EXPECT_EQ(direct, nullptr);
}

TEST_F(StrmlibTest, TypedValuesOnTheWire) {
  put();
  STRM_Time t{23, 59, 58};
  STRM_Date d{2004, 12, 27};
  STRM_Timestamp ts{2004, 12, 27, 23, 59, 58, 500000000u};
  STRM_PutTime(strm, &t);
  STRM_PutDate(strm, &d);
  STRM_PutTimestamp(strm, &ts);
  // A time takes 3 bytes, a date 4 with a big-endian year (2004 is 0x07D4), and a timestamp is a
  // date, a time and a 4-byte fraction: 500000000 is 0x1DCD6500. Together that is 3 + 4 + 11 = 18
  // bytes.
  EXPECT_EQ(written(), (Bytes{0x17, 0x3B, 0x3A, 0x07, 0xD4, 0x0C, 0x1B, 0x07, 0xD4, 0x0C, 0x1B,
                              0x17, 0x3B, 0x3A, 0x1D, 0xCD, 0x65, 0x00}));
  toGet();
  STRM_Time t2{};
  STRM_Date d2{};
  STRM_Timestamp ts2{};
  STRM_GetTime(strm, &t2);
  STRM_GetDate(strm, &d2);
  STRM_GetTimestamp(strm, &ts2);
  EXPECT_EQ(t2.second, 58);
  EXPECT_EQ(d2.year, 2004);
  EXPECT_EQ(ts2.fraction, 500000000u);
  EXPECT_EQ(ts2.minute, 59);

  put();
  STRM_XID x{};
  x.formatID = 1;
  x.gtridLength = 2;
  x.bqualLength = 1;
  memcpy(x.data, "abc", 3);
  STRM_PutXID(strm, &x);
  // Four bytes of format, two length bytes and the 2 + 1 bytes in use: 9 in all, however large the
  // data array is.
  EXPECT_EQ(written(), (Bytes{0, 0, 0, 1, 2, 1, 'a', 'b', 'c'}));
  STRM_Commit(strm);
  x.bqualLength = 0;
  // A branch length of zero is refused before anything is written, so the size stays at 9.
  STRM_PutXID(strm, &x);
  EXPECT_EQ(strm->error, STRM_ERR_VALUE);
  EXPECT_EQ(written().size(), 9u);
  STRM_Rollback(strm);
  toGet();
  STRM_XID y{};
  STRM_GetXID(strm, &y);
  EXPECT_EQ(y.formatID, 1);
  EXPECT_EQ(y.gtridLength, 2);
  EXPECT_EQ(std::string(y.data, 3), "abc");

  get({0, 0, 0, 1, 65, 1, 'a'});
  // The payload is also far too short for 65 bytes, yet the error is the bad value: the lengths
  // are checked for range before they are checked against the payload.
  STRM_GetXID(strm, &y);
  EXPECT_EQ(strm->error, STRM_ERR_VALUE);
}

TEST_F(StrmlibTest, PackedDecimalsAndTheMagic) {
  // The first byte, 5, is the size of the whole value including itself. The write call takes no
  // length and depends on it.
  const uint8_t bcd[5] = {5, 2, 0x12, 0x34, 0x5C};
  put();
  STRM_PutBCD(strm, bcd);
  STRM_PutASCIITarnfield(strm);
  // Five bytes of decimal and nine of magic.
  EXPECT_EQ(written().size(), 14u);
  toGet();
  uint8_t out[8];
  int32_t room = 4;
  uint8_t *before = strm->position;
  STRM_GetBCD(strm, out, &room);
  EXPECT_EQ(strm->error, STRM_ERR_LENGTH);
  EXPECT_EQ(room, 0);
  EXPECT_EQ(strm->position, before);
  // A rollback works in get mode too and clears the error, so the value can be read again with
  // more room.
  STRM_Rollback(strm);  // commit mark is the payload start
  room = -1;
  STRM_GetBCD(strm, out, &room);
  EXPECT_EQ(room, 5);
  EXPECT_EQ(memcmp(out, bcd, 5), 0);
  STRM_GetASCIITarnfield(strm);
  EXPECT_EQ(strm->error, 0);

  get({'T', 'a', 'r', 'n', 'f', 'i', 'e', 'l', 'x'});
  before = strm->position;
  STRM_GetASCIITarnfield(strm);
  EXPECT_EQ(strm->error, STRM_ERR_VALUE);
  // The mismatch is in the ninth and last byte, and still none of the nine is consumed.
  EXPECT_EQ(strm->position, before);
  get({'T', 'a', 'r', 'n'});
  STRM_GetASCIITarnfield(strm);
  EXPECT_EQ(strm->error, STRM_ERR_UNDERFLOW);
}

// A stand-in scrambler of the stream's contract: length byte, text, filler,
// all XORed with 0x5A.
int32_t gScrambledLength = -1;
// Notes the length it was given before any check, so a test can see what the stream passed in. A
// nonzero result means failure: the length must fit one byte, and the block must hold the text and
// that byte, so a block of 100 takes at most 99.
int32_t toyScramble(const unsigned char *src, int32_t n, unsigned char *dst, int32_t block,
                    ERRLIB_ErrorStack *) {
  gScrambledLength = n;
  if (n > 255 || block < n + 1) return 1;
  dst[0] = (unsigned char)(n ^ 0x5A);
  for (int32_t i = 0; i < block - 1; i++)
    dst[1 + i] = (unsigned char)((i < n ? src[i] : 'f') ^ 0x5A);
  return 0;
}
int32_t toyDescramble(const unsigned char *blk, int32_t n, unsigned char *dst, int32_t cap,
                      int32_t *len, ERRLIB_ErrorStack *) {
  if (n < 1) return 1;
  int32_t L = blk[0] ^ 0x5A;
  // The decoded length is checked against both the destination and the bytes present, so the copy
  // below stays inside both.
  if (L > cap || L > n - 1) return 1;
  for (int32_t i = 0; i < L; i++) dst[i] = (unsigned char)(blk[1 + i] ^ 0x5A);
  *len = L;
  return 0;
}

TEST_F(StrmlibTest, ScrambledStrings) {
  put(1024);
  STRM_PutCipherString(strm, "secret", toyScramble, 100);
  Bytes w = written();
  // One length byte, a 0x00 mark and the block of 100. The length byte counts the mark, hence 101.
  ASSERT_EQ(w.size(), 102u);
  EXPECT_EQ(w[0], 101);
  EXPECT_EQ(w[1], 0x00);
  EXPECT_EQ(w[2], 6 ^ 0x5A);
  STRM_PutString(strm, "plain");
  STRM_PutEmptyString(strm);
  STRM_PutCipherString(strm, "", toyScramble, 100);
  toGet();
  char out[64];
  STRM_GetCipherString(strm, out, 63, toyDescramble, -1);
  EXPECT_STREQ(out, "secret");
  // A value that does not start with the 0x00 mark is read as ordinary text, even with a block
  // size given.
  STRM_GetCipherString(strm, out, 63, toyDescramble, 100);
  EXPECT_STREQ(out, "plain");
  STRM_GetCipherString(strm, out, 63, toyDescramble, 100);
  EXPECT_STREQ(out, "");
  // A capacity of -1 sets no limit on the output, and a block size of -1 accepts whatever size was
  // sent.
  STRM_GetCipherString(strm, out, -1, toyDescramble, -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(strm->error, 0);
  EXPECT_EQ(mgr->outstanding, 1);  // temporaries given back

  // The scrambler gets the translated form, all of it.
  TransliterationHandle *u8 = keep(makeHandle({1, 1, 1, 2}, utf8L2R, utf8R2L));
  put(1024);
  STRM_SetTransliterator(strm, u8);
  std::string text(65, '\xE9');
  STRM_PutCipherString(strm, text.c_str(), toyScramble, 200);
  // 65 characters become 130 bytes of UTF-8 before scrambling, so the block must be sized for the
  // converted text.
  EXPECT_EQ(gScrambledLength, 130);
  EXPECT_EQ(strm->error, 0);

  // Block size 100 against a value of length 50 starting with 0x00.
  Bytes fifty(51, 0);
  fifty[0] = 50;
  get(fifty);
  STRM_GetCipherString(strm, out, 63, toyDescramble, 100);
  // A block of 100 with its mark would have length 101, so 50 is refused by its size.
  EXPECT_EQ(strm->error, STRM_ERR_LENGTH);

  // No room for the block without growing.
  STRM_SetPutMode(strm, buffer(60));
  // The grow size would let other writes enlarge the buffer. A scrambled string needs 102 bytes
  // here and reports an overflow instead of growing.
  STRM_SetGrowSize(strm, 1000);
  STRM_PutCipherString(strm, "pw", toyScramble, 100);
  EXPECT_EQ(strm->error, STRM_ERR_OVERFLOW);

  // Scrambler failure.
  put(1024);
  // 300 characters pass the toy scrambler's limit of 255. Its failure result reaches the stream as
  // a length error.
  std::string tooLong(300, 'x');
  STRM_PutCipherString(strm, tooLong.c_str(), toyScramble, 100);
  EXPECT_EQ(strm->error, STRM_ERR_LENGTH);

  // Temporaries that cannot be made.
  put(1024);
  MMFLAT_Test_FailNext(1, 0);
  STRM_PutCipherString(strm, "pw", toyScramble, 100);
  EXPECT_EQ(strm->error, STRM_ERR_MEMORY);
  // Just the stream's own buffer is counted, so the failed call left nothing behind.
  EXPECT_EQ(mgr->outstanding, 1);
}

TEST_F(StrmlibTest, ScrambledStringsWithTheStringScrambler) {
  put(1024);
  STRM_PutCipherString(strm, "pass word", SCRYP_sCode_Encrypt, 100);
  STRM_PutCipherString(strm, "pass word", SCRYP_sCode_Encrypt, 100);
  Bytes w = written();
  // Two values of 102 bytes, built like those of the toy scrambler: length, mark and block.
  ASSERT_EQ(w.size(), 204u);
  EXPECT_EQ(w[0], 101);
  EXPECT_EQ(w[1], 0);
  EXPECT_NE(Bytes(w.begin(), w.begin() + 102), Bytes(w.begin() + 102, w.end()));  // random seed
  EXPECT_EQ(std::string(w.begin(), w.end()).find("pass"), std::string::npos);
  toGet();
  char out[32];
  STRM_GetCipherString(strm, out, 31, SCRYP_sCode_Decrypt, -1);
  EXPECT_STREQ(out, "pass word");
  // The text has 9 characters. Unlike GetPString, which cuts to the capacity, this read fails.
  STRM_GetCipherString(strm, out, 4, SCRYP_sCode_Decrypt, 100);  // text longer than the capacity
  EXPECT_EQ(strm->error, STRM_ERR_LENGTH);

  put(1024);
  std::string tooLong(99, 'x');  // 99 + 2 passes a block of 100
  STRM_PutCipherString(strm, tooLong.c_str(), SCRYP_sCode_Encrypt, 100);
  EXPECT_EQ(strm->error, STRM_ERR_LENGTH);
}

// The in-place decoders against the checked readers, over every prefix
// of each value: a decoder takes nothing exactly where the checked reader
// runs short, and otherwise takes the same bytes and gives the same value.
TEST_F(StrmlibTest, InPlaceDecodersAgreeWithTheCheckedReadersAtEveryCut) {
  // The last three are all strings: TEXT_THROUGH goes through the UTF-8 transliterator, and
  // TEXT_CAPPED has room for 2 characters, so its text is cut but still passed whole.
  enum Kind { COMPACT, TIME, DATE, STAMP, TEXT, TEXT_THROUGH, TEXT_CAPPED };
  struct Case {
    Kind kind;
    Bytes bytes;
  };
  const Case cases[] = {
      {COMPACT, {0x05}},
      {COMPACT, {0xFF}},  // -1: a NULL indicator
      {COMPACT, {0x80, 0x12, 0x34, 0x56, 0x78}},
      {COMPACT, {0x80, 0xFF, 0xFF, 0xFF, 0x7F}},
      {TIME, {23, 59, 58}},
      {DATE, {0x07, 0xE9, 12, 31}},
      {STAMP, {0x07, 0xE9, 2, 28, 13, 14, 15, 0x3B, 0x9A, 0xC9, 0xFF}},
      {TEXT, {0}},
      {TEXT, {3, 'a', 'b', 'c'}},
      {TEXT, {0xFF, 0, 0, 0, 2, 'x', 'y'}},
      {TEXT_THROUGH, {4, 'a', 0xC3, 0xA9, 'b'}},
      {TEXT_CAPPED, {5, 'h', 'e', 'l', 'l', 'o'}},
      {TEXT_CAPPED, {0xFF, 0, 0, 0, 3, 'a', 'b', 'c'}},
  };
  TransliterationHandle *utf8 = keep(makeHandle({1, 1, 1, 2}, utf8L2R, utf8R2L));
  // Holds every possible output, filled with known patterns. Comparing all of it shows bytes
  // changed outside the expected field, and a fresh Value stands for output that was not touched.
  struct Value {
    int32_t number = 0x5A5A5A5A;
    uint8_t typed[sizeof(STRM_Timestamp)];
    char text[16];
    int32_t delivered = -7;
    Value() {
      memset(typed, 0xA5, sizeof typed);
      memset(text, 0xA5, sizeof text);
    }
    bool operator==(const Value &o) const {
      return number == o.number && memcmp(typed, o.typed, sizeof typed) == 0 &&
             memcmp(text, o.text, sizeof text) == 0 && delivered == o.delivered;
    }
  };
  auto capacityOf = [](Kind k) { return k == TEXT_CAPPED ? 2 : 12; };
  for (const Case &c : cases) {
    // Runs from an empty payload up to and including the whole value, the one length at which a
    // read should succeed.
    for (size_t cut = 0; cut <= c.bytes.size(); cut++) {
      SCOPED_TRACE(testing::Message() << "case " << (&c - cases) << " cut " << cut);
      const Bytes prefix(c.bytes.begin(), c.bytes.begin() + (ptrdiff_t)cut);
      // The checked reader.
      get(prefix);
      const uint8_t *start = strm->position;
      Value checked;
      switch (c.kind) {
        case COMPACT: STRM_GetInt32(strm, &checked.number); break;
        case TIME: STRM_GetTime(strm, (STRM_Time *)checked.typed); break;
        case DATE: STRM_GetDate(strm, (STRM_Date *)checked.typed); break;
        case STAMP: STRM_GetTimestamp(strm, (STRM_Timestamp *)checked.typed); break;
        default:
          // The checked reader takes the transliterator from the stream, while the decoder below
          // gets it as an argument. The setting stays on the stream for the cases after it.
          if (c.kind == TEXT_THROUGH) STRM_SetTransliterator(strm, utf8);
          checked.delivered = capacityOf(c.kind);
          STRM_GetPString(strm, checked.text, &checked.delivered);
          break;
      }
      const bool shortRead = strm->error != 0;
      EXPECT_EQ(shortRead, cut < c.bytes.size());
      const ptrdiff_t advance = strm->position - start;
      // The decoder over the same bytes.
      get(prefix);
      const uint8_t *at = nullptr, *end = nullptr;
      STRM_GetReadSpan(strm, &at, &end);
      ASSERT_EQ(end - at, (ptrdiff_t)cut);
      Value decoded;
      // The fixed-size decoders get no end pointer, so the caller has to check that enough bytes
      // remain before calling them.
      const bool whole = (size_t)(end - at) >= c.bytes.size();
      int32_t took = 0;
      switch (c.kind) {
        // Returns the number of bytes taken, or 0 when the value is cut short, whether in the
        // marker or in the four bytes after it.
        case COMPACT: took = STRM_DecodeInt32(at, end, &decoded.number); break;
        case TIME:
          if (whole) STRM_DecodeTime(at, (STRM_Time *)decoded.typed);
          took = whole ? STRM_TIME_BYTES : 0;
          break;
        case DATE:
          if (whole) STRM_DecodeDate(at, (STRM_Date *)decoded.typed);
          took = whole ? STRM_DATE_BYTES : 0;
          break;
        case STAMP:
          if (whole) STRM_DecodeTimestamp(at, (STRM_Timestamp *)decoded.typed);
          took = whole ? STRM_TIMESTAMP_BYTES : 0;
          break;
        default:
          took = STRM_DecodePString(strm, c.kind == TEXT_THROUGH ? utf8 : nullptr, at, end,
                                    decoded.text, capacityOf(c.kind), &decoded.delivered);
          break;
      }
      // Nothing is recorded on the stream, nor moved.
      EXPECT_EQ(strm->error, 0);
      EXPECT_EQ(strm->position, at);
      if (shortRead) {
        EXPECT_EQ(took, 0);
        // Compared with a fresh Value and not with the checked reader's result, because some
        // checked readers deliver zero when they run short.
        EXPECT_TRUE(decoded == Value());
        continue;
      }
      EXPECT_EQ(took, advance);
      EXPECT_TRUE(decoded == checked);
      // Decoders do not move the stream, so the caller adds up what was taken and sets the
      // position itself. Here the whole payload was taken, so it ends at the span's end.
      STRM_SetReadPosition(strm, at + took);
      EXPECT_EQ(strm->position, end);
    }
  }
}

// A transliterator for one value that would clear the stream's table or
// callback is left to the checked reader; without either it is used as
// given, and the stream keeps its own.
TEST_F(StrmlibTest, InPlaceStringsLeaveSwapsThatClearSettingsAlone) {
  TransliterationHandle *utf8 = keep(makeHandle({1, 1, 1, 2}, utf8L2R, utf8R2L));
  uint8_t table[256];
  for (int i = 0; i < 256; i++) table[i] = (uint8_t)i;
  const Bytes value = {2, 0xC3, 0xA9};
  get(value);
  STRM_SetXlate(strm, table, table);
  const uint8_t *at = nullptr, *end = nullptr;
  STRM_GetReadSpan(strm, &at, &end);
  char out[8];
  int32_t delivered = -7;
  // With tables active, the given transliterator is turned down: the result is 0 bytes taken, and
  // the -7 shows that the count was not written.
  EXPECT_EQ(STRM_DecodePString(strm, utf8, at, end, out, 8, &delivered), 0);
  EXPECT_EQ(delivered, -7);
  EXPECT_EQ(strm->xlate, 1);
  // The table itself applies when no transliterator is given.
  EXPECT_EQ(STRM_DecodePString(strm, nullptr, at, end, out, 8, &delivered), 3);
  // The identity table turns each byte into one character, so both bytes arrive; through UTF-8
  // below the same two bytes become one.
  EXPECT_EQ(delivered, 2);
  get(value);
  STRM_SetXlate(strm, nullptr, nullptr);
  STRM_GetReadSpan(strm, &at, &end);
  EXPECT_EQ(STRM_DecodePString(strm, utf8, at, end, out, 8, &delivered), 3);
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(out[0], '\xE9');
  // The transliterator served that one call and was not left on the stream.
  EXPECT_EQ(strm->translit, nullptr);
  // Without a buffer the span is empty.
  STRM_SetGetMode(strm, nullptr);
  STRM_GetReadSpan(strm, &at, &end);
  EXPECT_EQ(at, nullptr);
  EXPECT_EQ(end, nullptr);
}

// A stream without a buffer acts like one with no payload and no room: reads run short and writes
// overflow.
TEST_F(StrmlibTest, ManagementWithoutBuffer) {
  int32_t cap = 4;
  char out[8];
  STRM_GetPString(strm, out, &cap);
  EXPECT_EQ(strm->error, STRM_ERR_UNDERFLOW);
  // Needed because the first error would otherwise stay and hide the one expected from the write.
  STRM_Rollback(strm);
  STRM_PutInt8(strm, 1);
  EXPECT_EQ(strm->error, STRM_ERR_OVERFLOW);
  // Any non-null pointer will do, as it is not followed; it shows that the call sets the result to
  // null when there is no buffer to hand over.
  BUFMGR_Buf *b = reinterpret_cast<BUFMGR_Buf *>(this);
  EXPECT_EQ(STRM_GetBuffer(strm, &b), 0);
  EXPECT_EQ(b, nullptr);
  STRM_Handle *c = nullptr;
  ASSERT_EQ(STRM_Copy(strm, &c), 0);
  EXPECT_EQ(c->buf, nullptr);
  STRM_Free(c);
  MMFLAT_Test_FailNext(1, 0);
  // The stream record itself cannot be allocated, so there is nowhere to keep an error and the
  // failure comes back as the result.
  EXPECT_EQ(STRM_New(&c), 1);
}

}  // namespace
