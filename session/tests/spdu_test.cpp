/*
 * These tests compare the bytes that the session unit writers produce with literal sequences and
 * feed literal or freshly written bytes back to the readers. A write runs from back to front: the
 * user data is placed first, then the parameters and code go in front of it, then the key. A read
 * goes the other way, key first and then the unit, and what remains in the buffer is the user
 * data. One parameter block is used for writing and another for reading, so a value read back
 * cannot be a leftover of the put. Failure cases compare the complete list of error records,
 * oldest first, and check that the buffer offset has not moved.
 */
#include "session/spdu.h"

#include <gtest/gtest.h>
#include <string.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/mmflat.h"
#include "session/tests/sestest.h"

namespace {

using sestest::be32;
using sestest::Bytes;
using sestest::cat;
using sestest::Rec;
using sestest::TestBuf;

// Builds a selector from a byte list. The struct is zeroed first so that the bytes past the length
// have a known value. The size is not checked against the bytes field, so callers must keep to
// what it holds; the longest list passed here has 16 bytes.
SPDU_Selector sel(const Bytes &b) {
  SPDU_Selector s;
  memset(&s, 0, sizeof(s));
  s.length = (uint8_t)b.size();
  if (!b.empty()) memcpy(s.bytes, b.data(), b.size());
  return s;
}

// Holds the two parameter blocks: tests fill p and write it, and read into in. Both live for the
// whole test and are used again for one unit after another, so the tests also cover a block that
// held a different unit before.
class SpduTest : public sestest::StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    // The base set-up has to come first, because both creations report to its stack s.
    ASSERT_EQ(SPDU_Param_Create(&p, s), 0);
    ASSERT_EQ(SPDU_Param_Create(&in, s), 0);
  }
  // Both blocks are given back while the stack is still usable; the base tear-down must stay last.
  void TearDown() override {
    SPDU_Param_Destroy(p, s);
    SPDU_Param_Destroy(in, s);
    StackTest::TearDown();
  }
  // Writes p in front of `user` with an optional key; gives the bytes.
  Bytes write(const Bytes &user, const SPDU_SessionKey *key = nullptr) {
    // The arguments are size, offset and length. The 80 bytes in front of the user data are the
    // room the writers use: a connect asks for 59 bytes of parameters, then come one code byte and
    // 9 bytes for the key, 69 together.
    TestBuf b((int32_t)user.size() + 80, 80, (int32_t)user.size());
    if (!user.empty()) memcpy(b->data + 80, user.data(), user.size());
    // The order matters, as each writer puts its bytes in front of what is there. The key goes
    // last because it must come first on the wire.
    EXPECT_EQ(SPDU_Param_Put(b.get(), p, s), 0);
    // A null key is written as a single zero length byte, which is why the keyless units expected
    // in these tests start with 0x00.
    EXPECT_EQ(SPDU_SessionKey_Put(b.get(), key, s), 0);
    return b.valid();
  }
  SPDU_Param *p = nullptr;
  SPDU_Param *in = nullptr;
};

// Pins the complete layout of a connect and then reads the same bytes back. The calling selector
// travels as item 0x07 and the called one as item 0x08, and an empty selector is still written,
// with length 0.
TEST_F(SpduTest, ClientConnectBytes) {
  SPDU_Selector calling = sel({127, 0, 0, 1, 0x07, 0xD3});
  SPDU_Selector called = sel({});
  ASSERT_EQ(SPDU_Param_Connect_Put(p, 53, &calling, &called, 14, 0x7FFFFFFF, 0x7FFFFFFF, s), 0);
  // 0x0123 is 291 bytes. Two different non-zero length bytes make a swapped byte order visible in
  // the 0x09 item.
  Bytes block(0x0123, 0x5A);
  Bytes wire = write(block);
  // After the key byte 0x00 and the code 0x0D, the items have an identifier, a length and a value:
  // 03 02 00 35 is units 53, and 02 01 0E is options 14. The closing item 0x09 differs, as its two
  // bytes are themselves the length of the user data that follows.
  Bytes expect = cat({{0x00, 0x0D, 0x05, 0x01, 0x01, 0x02, 0x01, 0x0E, 0x04, 0x08},
                      {0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF},
                      {0x03, 0x02, 0x00, 0x35, 0x07, 0x06, 127, 0, 0, 1, 0x07, 0xD3},
                      {0x08, 0x00, 0x09, 0x01, 0x23},
                      block});
  EXPECT_EQ(wire, expect);
  // The 2 taken off are the key byte and the code. The 33 left are 27 bytes of items with empty
  // selectors plus the 6 bytes of the calling address.
  EXPECT_EQ(expect.size() - block.size() - 2, 33u);  // parameter bytes

  TestBuf b = TestBuf::of(wire);
  // The -1 is a mark: a reader that succeeded without storing a length would be noticed. An absent
  // key must give length 0 and a null pointer, so there is nothing to free.
  SPDU_SessionKey key = {nullptr, -1};
  ASSERT_EQ(SPDU_SessionKey_Get(b.get(), &key, s), 0);
  EXPECT_EQ(key.length, 0);
  EXPECT_EQ(key.bytes, nullptr);
  // This works only after the key has been read, since that call moves the buffer on to the code
  // byte.
  ASSERT_EQ(SPDU_Param_Get(b.get(), in, s), 0);
  EXPECT_EQ(in->type, SPDU_CONNECT);
  int32_t units, options, s1, s2;
  SPDU_Selector a, c;
  ASSERT_EQ(SPDU_Param_Connect_Get(in, &units, &a, &c, &options, &s1, &s2), 0);
  EXPECT_EQ(units, 53);
  EXPECT_EQ(options, 14);
  EXPECT_EQ(s1, 0x7FFFFFFF);
  EXPECT_EQ(s2, 0x7FFFFFFF);
  EXPECT_EQ(a.length, 6);
  EXPECT_EQ(memcmp(a.bytes, calling.bytes, 6), 0);
  EXPECT_EQ(c.length, 0);
  EXPECT_EQ(b.valid(), block);
  // The getters check the type of the block they are given. They take no error stack, so the
  // return value is the sole sign of a mismatch.
  EXPECT_EQ(SPDU_Param_Accept_Get(in, &units, &a, &c, &options, &s1, &s2), 1);  // wrong type
}

// Writes units with fixed parameters one after another from the same block, so each put must fully
// replace what the previous one left. Refuse and exception report values take two bytes, exception
// data takes four, high byte first: 0x01020304 becomes 01 02 03 04.
TEST_F(SpduTest, FixedUnitsBytes) {
  ASSERT_EQ(SPDU_Param_PAbort_Put(p, 58, s), 0);
  EXPECT_EQ(write({}), (Bytes{0x00, 0x19, 0x01, 0x01, 0x05, 0x06, 0x02, 0x00, 0x3A}));
  ASSERT_EQ(SPDU_Param_UAbort_Put(p, 4, s), 0);
  EXPECT_EQ(write({}), (Bytes{0x00, 0x20, 0x01, 0x01, 0x03, 0x09, 0x02, 0x00, 0x04}));
  ASSERT_EQ(SPDU_Param_Refuse_Put(p, 42, s), 0);
  EXPECT_EQ(write({}), (Bytes{0x00, 0x0C, 0x06, 0x02, 0x00, 0x2A}));
  ASSERT_EQ(SPDU_Param_ExcRpt_Put(p, 0x1234, s), 0);
  EXPECT_EQ(write({}), (Bytes{0x00, 0x00, 0x06, 0x02, 0x12, 0x34}));
  ASSERT_EQ(SPDU_Param_ExcData_Put(p, 0x01020304, s), 0);
  EXPECT_EQ(write({}), (Bytes{0x00, 0x30, 0x06, 0x04, 0x01, 0x02, 0x03, 0x04}));
  uint8_t cancel[5] = {1, 0, 0, 0, 9};
  ASSERT_EQ(SPDU_Param_ExpData_Put(p, cancel, 5, s), 0);
  // The first 0x05 is the unit's code and the second is the count of data bytes.
  EXPECT_EQ(write({}), (Bytes{0x00, 0x05, 0x05, 1, 0, 0, 0, 9}));
  // DATA with an 8-byte key: ten bytes in front of the user data.
  p->type = SPDU_DATA;
  // The type was set by hand, without a put. The expected bytes show that nothing of the expedited
  // data written just before gets into a DATA unit.
  uint8_t kb[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  SPDU_SessionKey key = {kb, 8};
  EXPECT_EQ(write({0xAB}, &key), (Bytes{8, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7, 0xAB}));
}

// Covers three groups: units that are a code alone, units that carry one number, and an accept
// with its full set of items. The final check that no record was pushed applies to the whole test,
// because the stack is not cleared in between.
TEST_F(SpduTest, EveryTypeRoundTrips) {
  struct Case {
    int32_t type;
    uint8_t code;
  } cases[] = {{9, 0xF7},  {14, 0x09}, {15, 0x0A}, {19, 0x21}, {8, 0x01},
               {17, 0x02}, {16, 0x08}, {4, 0xF4},  {5, 0xF0},  {6, 0xF2}};
  for (const Case &c : cases) {
    p->type = c.type;
    Bytes wire = write({0x33});
    // With no key and no parameters the unit is the zero key byte, the code and the user byte.
    // Reading it must leave the data pointer null, as there is nothing to store.
    EXPECT_EQ(wire, (Bytes{0, c.code, 0x33}));
    TestBuf b = TestBuf::of(wire);
    SPDU_SessionKey key;
    ASSERT_EQ(SPDU_SessionKey_Get(b.get(), &key, s), 0);
    ASSERT_EQ(SPDU_Param_Get(b.get(), in, s), 0);
    EXPECT_EQ(in->type, c.type);
    EXPECT_EQ(in->data, nullptr);
    EXPECT_EQ(b.valid(), (Bytes{0x33}));
  }
  int32_t v;
  // Pairs a put with its get, so one loop can serve all five number units. The values include
  // edges: 65535 is the largest that fits two bytes, and -2 shows that the four-byte field keeps
  // its sign.
  struct Reason {
    int32_t (*put)(SPDU_Param *, int32_t, ERRLIB_ErrorStack *);
    int32_t (*get)(const SPDU_Param *, int32_t *);
    int32_t value;
  } reasons[] = {{SPDU_Param_Refuse_Put, SPDU_Param_Refuse_Get, 6},
                 {SPDU_Param_PAbort_Put, SPDU_Param_PAbort_Get, 58},
                 {SPDU_Param_UAbort_Put, SPDU_Param_UAbort_Get, 65535},
                 {SPDU_Param_ExcRpt_Put, SPDU_Param_ExcRpt_Get, 300},
                 {SPDU_Param_ExcData_Put, SPDU_Param_ExcData_Get, -2}};
  for (const Reason &r : reasons) {
    ASSERT_EQ(r.put(p, r.value, s), 0);
    TestBuf b = TestBuf::of(write({7}));
    SPDU_SessionKey key;
    ASSERT_EQ(SPDU_SessionKey_Get(b.get(), &key, s), 0);
    ASSERT_EQ(SPDU_Param_Get(b.get(), in, s), 0);
    ASSERT_EQ(r.get(in, &v), 0);
    EXPECT_EQ(v, r.value);
    EXPECT_EQ(b.valid(), (Bytes{7}));
  }
  // 16 bytes is the longest selector the reader takes; the malformed table has one of 17 that is
  // refused. The size of -1 checks that all four bytes come back as a signed value.
  SPDU_Selector a = sel({1, 2, 3}), c = sel(Bytes(16, 9));
  ASSERT_EQ(SPDU_Param_Accept_Put(p, 5, &a, &c, 6, 1000, -1, s), 0);
  TestBuf b = TestBuf::of(write({}));
  SPDU_SessionKey key;
  ASSERT_EQ(SPDU_SessionKey_Get(b.get(), &key, s), 0);
  ASSERT_EQ(SPDU_Param_Get(b.get(), in, s), 0);
  int32_t units, options, s1, s2;
  SPDU_Selector ra, rc;
  ASSERT_EQ(SPDU_Param_Accept_Get(in, &units, &ra, &rc, &options, &s1, &s2), 0);
  EXPECT_EQ(units, 5);
  EXPECT_EQ(options, 6);
  EXPECT_EQ(s1, 1000);
  EXPECT_EQ(s2, -1);
  EXPECT_EQ(ra.length, 3);
  EXPECT_EQ(rc.length, 16);
  EXPECT_EQ(rc.bytes[15], 9);
  EXPECT_EQ(b.length(), 0);
  EXPECT_TRUE(recs().empty());
}

// The limit for expedited data is 13 bytes, checked on both sides: 14 is refused by the put and 13
// passes.
TEST_F(SpduTest, ExpeditedLimits) {
  uint8_t data[14] = {0};
  EXPECT_EQ(SPDU_Param_ExpData_Put(p, data, 14, s), 1);
  ASSERT_EQ(SPDU_Param_ExpData_Put(p, data, 13, s), 0);
  TestBuf b = TestBuf::of(write({}));
  SPDU_SessionKey key;
  ASSERT_EQ(SPDU_SessionKey_Get(b.get(), &key, s), 0);
  ASSERT_EQ(SPDU_Param_Get(b.get(), in, s), 0);
  uint8_t out[13];
  int32_t len = 0;
  // The refused put of 14 bytes may have left records, and the next comparison expects exactly
  // one.
  clear();
  // Room for 12 is too small for 13 bytes. The call fails but reports the needed length, and the
  // data stays in the block, so the second call with 13 succeeds.
  EXPECT_EQ(SPDU_Param_ExpData_Get(in, out, 12, &len, s), 1);
  EXPECT_EQ(len, 13);
  EXPECT_EQ(recs(),
            (std::vector<Rec>{{MOD_SPDU, SPDU_ERR_PARAM_LENGTH, "SPDU_Param_ExpData_Get"}}));
  EXPECT_EQ(SPDU_Param_ExpData_Get(in, out, 13, &len, s), 0);
  // Direct expedited parameters into caller memory.
  TestBuf d(20, 20);
  uint8_t five[5] = {2, 0, 0, 0, 7};
  ASSERT_EQ(SPDU_ExpData_Put(d.get(), five, 5, s), 0);
  // The buffer starts with its offset at the end, so the five bytes and the count in front of them
  // take the last six places.
  EXPECT_EQ(d.valid(), (Bytes{5, 2, 0, 0, 0, 7}));
  uint8_t got[5];
  ASSERT_EQ(SPDU_ExpData_Get(d.get(), got, 5, &len, s), 0);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(got[4], 7);
  EXPECT_EQ(d.length(), 0);
}

// Covers key length limits, the room rule for writing, a length byte that lies and a failed copy.
// After a failed read the offset is unchanged, so the same buffer can be read again.
TEST_F(SpduTest, SessionKeyRules) {
  uint8_t big[256] = {0};
  // The length travels in one byte, so 255 is the largest that can be expressed and 256 must be
  // refused, although the buffer has room for it.
  SPDU_SessionKey k256 = {big, 256};
  TestBuf b(300, 300);
  EXPECT_EQ(SPDU_SessionKey_Put(b.get(), &k256, s), 1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{MOD_SPDU, SPDU_ERR_KEY_LENGTH, "SPDU_SessionKey_Put"}}));
  clear();
  SPDU_SessionKey k0 = {nullptr, 0};
  TestBuf small(8, 8);
  EXPECT_EQ(SPDU_SessionKey_Put(small.get(), &k0, s), 1);  // room for an 8-byte key needed
  EXPECT_EQ(recs(), (std::vector<Rec>{{MOD_SPDU, SPDU_ERR_ROOM, "SPDU_SessionKey_Put"}}));
  // Nine bytes are the length byte plus an 8-byte key. The empty key then uses one of them, so the
  // room check does not depend on the key's own size.
  TestBuf nine(9, 9);
  ASSERT_EQ(SPDU_SessionKey_Put(nine.get(), &k0, s), 0);
  EXPECT_EQ(nine.valid(), (Bytes{0}));
  // A key length byte that promises more than there is.
  clear();
  TestBuf lie = TestBuf::of({8, 1, 2, 3});
  SPDU_SessionKey got = {nullptr, -1};
  EXPECT_EQ(SPDU_SessionKey_Get(lie.get(), &got, s), 1);
  EXPECT_EQ(lie.offset(), 0);
  // The mark set before the call is still there: a failed read does not touch the caller's key.
  EXPECT_EQ(got.length, -1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{MOD_SPDU, SPDU_ERR_ROOM, "SPDU_SessionKey_Get"}}));
  // Memory shortage for the copy.
  clear();
  TestBuf ok = TestBuf::of({2, 1, 2, 0xF7});
  // Makes the next allocation fail. The call with (0, 0) further down ends this before the retry.
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(SPDU_SessionKey_Get(ok.get(), &got, s), 1);
  EXPECT_EQ(ok.offset(), 0);
  // The memory manager's record lies below that of the reader, since it was pushed first.
  EXPECT_EQ(recs(), (std::vector<Rec>{{2, 1, "(memory)"},
                                      {MOD_SPDU, SPDU_ERR_MEMORY, "SPDU_SessionKey_Get"}}));
  MMFLAT_Test_FailNext(0, 0);
  ASSERT_EQ(SPDU_SessionKey_Get(ok.get(), &got, s), 0);
  EXPECT_EQ(got.length, 2);
  EXPECT_EQ(got.bytes[1], 2);
  // The key bytes were allocated by the read and belong to the caller, who must free them.
  MMFLAT_Free(got.bytes, MM_AT(s));
}

// Each writer is given one byte less than it asks for, or a type it has no code for. The records
// run from the innermost function to the outermost one.
TEST_F(SpduTest, WritersNeedRoom) {
  SPDU_Selector none = sel({});
  ASSERT_EQ(SPDU_Param_Connect_Put(p, 53, &none, &none, 14, 0, 0, s), 0);
  // The offset 58 is the room in front. A connect is measured with two full selectors, 27 + 16 +
  // 16 = 59, even though both are empty here.
  TestBuf b(100, 58, 10);  // 59 needed even though 27 would be written
  EXPECT_EQ(SPDU_Param_Put(b.get(), p, s), 1);
  EXPECT_EQ(b.offset(), 58);
  EXPECT_EQ(recs(), (std::vector<Rec>{{MOD_SPDU, SPDU_ERR_ROOM, "SPDU_Par_HdrLen_Validate"},
                                      {MOD_SPDU, SPDU_ERR_ROOM, "SPDU_Connect_Put"},
                                      {MOD_SPDU, SPDU_ERR_CONNECT_PUT, "SPDU_Param_Put"}}));
  clear();
  ASSERT_EQ(SPDU_Param_PAbort_Put(p, 1, s), 0);
  // The parameters of this unit, 01 01 05 06 02 and two value bytes, fill all 7 bytes, so it is
  // the code that finds no place.
  TestBuf seven(7, 7);  // parameters fit, the code does not
  EXPECT_EQ(SPDU_Param_Put(seven.get(), p, s), 1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{MOD_SPDU, SPDU_ERR_ROOM, "SPDU_Type_Put"},
                                      {MOD_SPDU, SPDU_ERR_CODE_PUT, "SPDU_Param_Put"}}));
  clear();
  p->type = SPDU_GIVE_TOKENS;  // no code
  TestBuf any(5, 5);
  EXPECT_EQ(SPDU_Param_Put(any.get(), p, s), 1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{MOD_SPDU, SPDU_ERR_UNKNOWN_TYPE, "SPDU_Type_Put"},
                                      {MOD_SPDU, SPDU_ERR_CODE_PUT, "SPDU_Param_Put"}}));
}

// These are lengths to reserve in front of the user data. Type 9 has no parameters and needs 10: 9
// for a key of up to 8 bytes and 1 for the code. Type 0 needs 69, which is that 10 plus the 59
// bytes a connect asks for.
TEST_F(SpduTest, Lengths) {
  struct Case {
    int32_t type, len;
  } cases[] = {{0, 69},  {1, 69},  {2, 14},  {18, 24}, {20, 16},
               {21, 14}, {12, 17}, {11, 17}, {9, 10}};
  for (const Case &c : cases) {
    int32_t len = 0;
    ASSERT_EQ(SPDU_GetLen(c.type, &len, s), 0);
    EXPECT_EQ(len, c.len) << c.type;
  }
  int32_t len;
  // Type 3 has no length. Both the inner look-up and the outer function leave a record.
  EXPECT_EQ(SPDU_GetLen(3, &len, s), 1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{MOD_SPDU, SPDU_ERR_UNKNOWN_TYPE, "SPDU_Par_GetLength"},
                                      {MOD_SPDU, SPDU_ERR_UNKNOWN_TYPE, "SPDU_GetLen"}}));
}

// One table of malformed session parts; each fails with its records and
// leaves the buffer where the unit began.
TEST_F(SpduTest, MalformedUnitsAreRefused) {
  // The first 20 parameter bytes of a valid connect: version 3, options 3, sizes 10 and units 4.
  // The row that tests the options skips the first 6 of them and puts its own item there.
  Bytes head = {0x05, 0x01, 0x01, 0x02, 0x01, 0x0E, 0x04, 0x08, 0,    0,
                0,    0,    0,    0,    0,    0,    0x03, 0x02, 0x00, 0x35};
  // The user data item with length 0. With head and two empty selectors it makes 20 + 4 + 3 = 27
  // bytes, the least a connect may have.
  Bytes tail = {0x09, 0x00, 0x00};
  const char *cg = "SPDU_Connect_Get";
  // The units start at the code, without a key byte. Rows about a bad item carry enough bytes to
  // pass the first length check of 27; the row with 26 is there to fail it. When changing a row,
  // keep that size, or the records will be those of the length check.
  struct Case {
    const char *what;
    Bytes unit;
    std::vector<Rec> expect;
  } cases[] = {
      {"nothing",
       {},
       {{MOD_SPDU, SPDU_ERR_ROOM, "SPDU_Type_Get"},
        {MOD_SPDU, SPDU_ERR_CODE_GET, "SPDU_Param_Get"}}},
      {"unknown code",
       {0x03},
       {{MOD_SPDU, SPDU_ERR_UNKNOWN_CODE, "SPDU_Type_Get"},
        {MOD_SPDU, SPDU_ERR_CODE_GET, "SPDU_Param_Get"}}},
      {"connect short",
       cat({{0x0D}, Bytes(26, 0)}),
       {{MOD_SPDU, SPDU_ERR_ROOM, "SPDU_Par_DataLen_Validate"},
        {67, 2, cg},
        {MOD_SPDU, SPDU_ERR_CONNECT_GET, "SPDU_Param_Get"}}},
      {"17-byte selector",
       cat({{0x0D}, head, {0x07, 17}, Bytes(17, 1), {0x08, 0}, tail}),
       {{67, 5, cg}, {67, 9, cg}, {MOD_SPDU, SPDU_ERR_CONNECT_GET, "SPDU_Param_Get"}}},
      {"unknown item",
       cat({{0x0D}, head, {0x0B, 0x00}, {0x07, 0}, {0x08, 0}, tail}),
       {{67, 3, cg}, {67, 9, cg}, {MOD_SPDU, SPDU_ERR_CONNECT_GET, "SPDU_Param_Get"}}},
      {"selector past the end",
       cat({{0x0D}, head, {0x07, 16}, Bytes(5, 1)}),
       {{67, 2, cg}, {67, 9, cg}, {MOD_SPDU, SPDU_ERR_CONNECT_GET, "SPDU_Param_Get"}}},
      {"no user data item",
       cat({{0x0D}, head, {0x07, 0}, {0x08, 0}, {0x08, 3, 1, 2}}),
       {{67, 2, cg}, {67, 9, cg}, {MOD_SPDU, SPDU_ERR_CONNECT_GET, "SPDU_Param_Get"}}},
      {"options length 2",
       cat({{0x0E},
            {0x02, 0x02, 0x0E, 0x00},
            Bytes(head.begin() + 6, head.end()),
            {0x07, 0},
            {0x08, 0},
            tail,
            {0, 0}}),
       {{MOD_SPDU, SPDU_ERR_PARAM_LENGTH, "SPDU_Par_ProtocolOptions_Get"},
        {MOD_SPDU, SPDU_ERR_CONNECT_PARAM, "SPDU_Accept_Get"},
        {MOD_SPDU, SPDU_ERR_ACCEPT_GET, "SPDU_Param_Get"}}},
      {"sizes length 4",
       cat({{0x0D}, {0x04, 0x04}, Bytes(25, 0)}),
       {{MOD_SPDU, SPDU_ERR_PARAM_LENGTH, "SPDU_Par_MaxTduSize_Get"},
        {67, 9, cg},
        {MOD_SPDU, SPDU_ERR_CONNECT_GET, "SPDU_Param_Get"}}},
      {"units length 1",
       cat({{0x0D}, {0x03, 0x01}, Bytes(25, 0)}),
       {{MOD_SPDU, SPDU_ERR_PARAM_LENGTH, "SPDU_Par_FuReq_Get"},
        {67, 9, cg},
        {MOD_SPDU, SPDU_ERR_CONNECT_GET, "SPDU_Param_Get"}}},
      {"version length 0",
       cat({{0x0D}, {0x05, 0x00}, Bytes(25, 0)}),
       {{MOD_SPDU, SPDU_ERR_PARAM_LENGTH, "SPDU_Par_Version_Get"},
        {67, 9, cg},
        {MOD_SPDU, SPDU_ERR_CONNECT_GET, "SPDU_Param_Get"}}},
      {"expedited 14",
       {0x05, 14, 0, 0},
       {{MOD_SPDU, SPDU_ERR_PARAM_LENGTH, "SPDU_ExpData_Get"},
        {MOD_SPDU, SPDU_ERR_EXPDATA_GET, "SPDU_Param_Get"}}},
      {"expedited cut",
       {0x05, 5, 1, 2},
       {{MOD_SPDU, SPDU_ERR_ROOM, "SPDU_ExpData_Get"},
        {MOD_SPDU, SPDU_ERR_EXPDATA_GET, "SPDU_Param_Get"}}},
      {"expedited 1 byte",
       {0x05, 0},
       {{MOD_SPDU, SPDU_ERR_ROOM, "SPDU_Par_DataLen_Validate"},
        {MOD_SPDU, SPDU_ERR_EXPDATA_GET, "SPDU_Param_Get"}}},
      {"refuse short",
       {0x0C, 6, 2, 0},
       {{MOD_SPDU, SPDU_ERR_ROOM, "SPDU_Par_DataLen_Validate"},
        {MOD_SPDU, SPDU_ERR_REFUSE_GET, "SPDU_Param_Get"}}},
      {"refuse byte 0",
       {0x0C, 7, 2, 0, 1},
       {{MOD_SPDU, SPDU_ERR_PARAM_CODE, "SPDU_Refuse_Get"},
        {MOD_SPDU, SPDU_ERR_REFUSE_GET, "SPDU_Param_Get"}}},
      {"exc report byte 1",
       {0x00, 6, 3, 0, 1},
       {{MOD_SPDU, SPDU_ERR_PARAM_LENGTH, "SPDU_ExcRpt_Get"},
        {MOD_SPDU, SPDU_ERR_EXCRPT_GET, "SPDU_Param_Get"}}},
      {"exc data byte 1",
       {0x30, 6, 2, 0, 0, 0, 1},
       {{MOD_SPDU, SPDU_ERR_PARAM_LENGTH, "SPDU_ExcData_Get"},
        {MOD_SPDU, SPDU_ERR_EXCDATA_GET, "SPDU_Param_Get"}}},
      {"p-abort byte 2",
       {0x19, 1, 1, 3, 6, 2, 0, 1},
       {{MOD_SPDU, SPDU_ERR_PARAM_VALUE, "SPDU_PAbort_Get"},
        {MOD_SPDU, SPDU_ERR_PABORT_GET, "SPDU_Param_Get"}}},
      {"p-abort byte 3",
       {0x19, 1, 1, 5, 9, 2, 0, 1},
       {{MOD_SPDU, SPDU_ERR_PARAM_CODE, "SPDU_PAbort_Get"},
        {MOD_SPDU, SPDU_ERR_PABORT_GET, "SPDU_Param_Get"}}},
      {"u-abort byte 2",
       {0x20, 1, 1, 5, 9, 2, 0, 1},
       {{MOD_SPDU, SPDU_ERR_PARAM_VALUE, "SPDU_UAbort_Get"},
        {MOD_SPDU, SPDU_ERR_UABORT_GET, "SPDU_Param_Get"}}},
      {"u-abort short",
       {0x20, 1, 1, 3, 9, 2, 0},
       {{MOD_SPDU, SPDU_ERR_ROOM, "SPDU_Par_DataLen_Validate"},
        {MOD_SPDU, SPDU_ERR_UABORT_GET, "SPDU_Param_Get"}}},
  };
  for (const Case &c : cases) {
    clear();
    TestBuf b = TestBuf::of(c.unit);
    EXPECT_EQ(SPDU_Param_Get(b.get(), in, s), 1) << c.what;
    EXPECT_EQ(b.offset(), 0) << c.what;
    EXPECT_EQ(b.length(), (int32_t)c.unit.size()) << c.what;
    // A failed read must leave no parameter block behind, even when the failure comes late in the
    // items.
    EXPECT_EQ(in->data, nullptr) << c.what;
    EXPECT_EQ(recs(), c.expect) << c.what;
  }
}

// The items add up to 29 bytes, above the minimum of 27. The length item says 0xFFFF while two
// bytes follow, and those two are what the buffer must hold afterwards.
TEST_F(SpduTest, LenientConnectReading) {
  // Version 2 is accepted, the user data length is ignored, and the
  // selectors may come in any order.
  Bytes unit = {0x0D, 0x05, 0x01, 0x02, 0x08, 0x02, 0xAA, 0xBB, 0x02, 0x01, 0x06,
                0x04, 0x08, 0,    0,    0x10, 0,    0,    0,    0x20, 0,    0x03,
                0x02, 0x00, 0x21, 0x07, 0x00, 0x09, 0xFF, 0xFF, 0x42, 0x43};
  TestBuf b = TestBuf::of(unit);
  ASSERT_EQ(SPDU_Param_Get(b.get(), in, s), 0) << ::testing::PrintToString(recs());
  int32_t units, options, s1, s2;
  SPDU_Selector a, c;
  ASSERT_EQ(SPDU_Param_Connect_Get(in, &units, &a, &c, &options, &s1, &s2), 0);
  EXPECT_EQ(units, 0x21);
  EXPECT_EQ(options, 6);
  EXPECT_EQ(s1, 0x1000);
  EXPECT_EQ(s2, 0x2000);
  EXPECT_EQ(c.length, 2);
  EXPECT_EQ(c.bytes[1], 0xBB);
  EXPECT_EQ(b.valid(), (Bytes{0x42, 0x43}));
}

// The read needs memory for the parameter block. When that fails the unit must still be in the
// buffer from its code on, so that the second read gets the reason 42 and leaves the user byte
// 0xEE.
TEST_F(SpduTest, BlockShortageLosesNothing) {
  Bytes unit = {0x0C, 6, 2, 0, 42, 0xEE};
  TestBuf b = TestBuf::of(unit);
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(SPDU_Param_Get(b.get(), in, s), 1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{2, 1, "(memory)"},
                                      {MOD_SPDU, SPDU_ERR_MEMORY, "SPDU_Param_AllocDataBlock"},
                                      {MOD_SPDU, SPDU_ERR_PARAM_BLOCK, "SPDU_Param_Get"}}));
  EXPECT_EQ(b.offset(), 0);
  MMFLAT_Test_FailNext(0, 0);
  ASSERT_EQ(SPDU_Param_Get(b.get(), in, s), 0);
  int32_t r;
  ASSERT_EQ(SPDU_Param_Refuse_Get(in, &r), 0);
  EXPECT_EQ(r, 42);
  EXPECT_EQ(b.valid(), (Bytes{0xEE}));
}

}  // namespace
