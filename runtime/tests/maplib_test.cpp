/*
 * Tests a hash map whose values sit in one insertion-ordered list while its entries hang in bucket
 * chains sorted by key. Each value node points to its entry through user, and the entry points
 * back through node, so walks and lookups reach the same data. The tests cover the byte, int32 and
 * case-ignoring text variants, then callbacks and failed allocations. Compare calls and callback
 * results are recorded in globals, which each test clears before use.
 */
#include "runtime/maplib.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/mmflat_test.h"

namespace {

void *v(intptr_t i) { return reinterpret_cast<void *>(i); }

// Follows the value list, so the result shows insertion order and says nothing about buckets.
std::vector<intptr_t> walk(Map *m) {
  std::vector<intptr_t> out;
  for (MList_Node *n = Map_First(m); n; n = Map_Next(m, n)) out.push_back((intptr_t)n->value);
  return out;
}

// Keys of a bucket chain, as integers.
std::vector<int32_t> chainInts(Map *m, int32_t bucket) {
  std::vector<int32_t> out;
  for (Map_Entry *e = m->buckets[bucket]; e; e = e->next) {
    int32_t k;
    // The key is held as plain bytes; copying them avoids relying on their alignment.
    memcpy(&k, e->key, 4);
    out.push_back(k);
  }
  return out;
}

class MapTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves a test early, so the hook is reset here to keep an armed failure from
  // reaching the next test.
  void TearDown() override { MMFLAT_Test_FailNext(0, 0); }
};

TEST_F(MapTest, HashFunctionsFollowTheirFormulas) {
  // h = h*33 + byte, unsigned bytes, 32-bit wrap-around.
  const unsigned char bytes[] = {'a', 0xFF, 'b'};
  uint32_t h = 0;
  // Worked through: 97, then 97*33 + 255 = 3456, then 3456*33 + 98 = 114146. Reading 0xFF as a
  // signed -1 would give another result.
  for (unsigned char c : bytes) h = h * 33u + c;
  EXPECT_EQ(MapDefault_HashKey(bytes, 3), h);
  std::string longKey(40, '\xEE');  // wraps many times: UBSan must stay quiet
  uint32_t hl = 0;
  for (unsigned char c : longKey) hl = hl * 33u + c;
  EXPECT_EQ(MapDefault_HashKey(longKey.data(), (int32_t)longKey.size()), hl);

  int32_t minus1 = -1;
  // The key -1 hashes to its unsigned 32-bit value, which is 255 modulo 256.
  EXPECT_EQ(MapInt32_HashKey(&minus1, 4), 4294967295u);

  EXPECT_EQ(MapIString_HashKey("AbC", 4), MapIString_HashKey("abc", 4));
  // The length 4 includes the NUL, but the NUL is not hashed: the result is 108966, from the three
  // letters alone.
  EXPECT_EQ(MapIString_HashKey("abc", 4), (('a' * 33u) + 'b') * 33u + 'c');
  EXPECT_EQ(MapIString_HashKey("", 1), 0u);
  EXPECT_EQ(MapIString_HashKey(nullptr, 0), 0u);
  // Only ASCII letters fold: bytes above 127 hash as they are.
  EXPECT_EQ(MapIString_HashKey("\xC4", 2), 0xC4u);
}

TEST_F(MapTest, CompareFunctions) {
  // When one key is a prefix of the other, the shorter one sorts first.
  EXPECT_EQ(MapDefault_Compare("ab", "abc", 2, 3), -1);
  EXPECT_EQ(MapDefault_Compare("abc", "ab", 3, 2), 1);
  EXPECT_EQ(MapDefault_Compare("abc", "abc", 3, 3), 0);
  // Gives the full difference, 240 - 16 = 224, not just a sign. Callers can rely only on whether
  // the result is below, equal to or above zero.
  EXPECT_EQ(MapDefault_Compare("a\xF0", "a\x10", 2, 2), 0xF0 - 0x10);  // unsigned difference
  EXPECT_EQ(MapDefault_Compare(nullptr, nullptr, 0, 0), 0);
  int32_t a = -5, b = 3;
  EXPECT_EQ(MapInt32_Compare(&a, &b, 4, 4), -1);
  EXPECT_EQ(MapInt32_Compare(&b, &a, 4, 4), 1);
  EXPECT_EQ(MapInt32_Compare(&a, &a, 4, 4), 0);
  EXPECT_EQ(MapIString_Compare("ABC", "abc", 4, 4), 0);
  // Null and empty text are different keys, and null comes first.
  EXPECT_LT(MapIString_Compare(nullptr, "", 0, 1), 0);
  EXPECT_GT(MapIString_Compare("", nullptr, 1, 0), 0);
  EXPECT_EQ(MapIString_Compare(nullptr, nullptr, 0, 0), 0);
}

TEST_F(MapTest, CreateDefaultsTo256BucketsAndByteFunctions) {
  Map *m = Map_Create(0, nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  // A bucket count of 0 selects the default, while a negative one is refused at the end of this
  // test.
  EXPECT_EQ(m->bucketCount, 256);
  EXPECT_EQ(m->hash, MapDefault_HashKey);
  EXPECT_EQ(m->compare, MapDefault_Compare);
  EXPECT_EQ(Map_Size(m), 0);
  EXPECT_EQ(Map_First(m), nullptr);
  EXPECT_EQ(Map_Last(m), nullptr);
  Map_Destroy(m);
  EXPECT_EQ(Map_Create(-1, nullptr, nullptr), nullptr);
}

// The bucket is the hash modulo 256: 255, 4294967295 and 511 all leave 255. Within the chain the
// order is signed, so -1 comes first although its hash is the largest.
TEST_F(MapTest, Int32KeysShareBucketInAscendingOrder) {
  Map *m = MapInt32_Create(0);
  ASSERT_NE(m, nullptr);
  MList_Node *n255 = MapInt32_Insert(m, 255, v(255));
  MList_Node *nm1 = MapInt32_Insert(m, -1, v(-1));
  ASSERT_NE(n255, nullptr);
  ASSERT_NE(nm1, nullptr);
  EXPECT_EQ(MapInt32_Insert(m, 511, v(511))->value, v(511));
  EXPECT_EQ(chainInts(m, 255), (std::vector<int32_t>{-1, 255, 511}));
  Map_Entry *e = (Map_Entry *)nm1->user;
  EXPECT_EQ(e->bucket, 255);
  EXPECT_EQ(e->keyLength, 4);
  EXPECT_EQ(e->node, nm1);

  // Present key: null, one entry kept, old value kept.
  EXPECT_EQ(MapInt32_Insert(m, 255, v(999)), nullptr);
  EXPECT_EQ(Map_Size(m), 3);
  // The refused insert leaves the original node in place, so pointers the caller already holds
  // remain usable.
  EXPECT_EQ(MapInt32_Get(m, 255), n255);
  EXPECT_EQ(MapInt32_Get(m, 255)->value, v(255));
  EXPECT_EQ(MapInt32_Get(m, -1), nm1);
  EXPECT_EQ(MapInt32_Get(m, 127), nullptr);  // in the chain's range, absent
  EXPECT_EQ(MapInt32_Get(m, 767), nullptr);  // past the chain's end
  // Values in insertion order, whatever the buckets.
  EXPECT_EQ(walk(m), (std::vector<intptr_t>{255, -1, 511}));
  Map_Destroy(m);
}

// Records the arguments a compare function sees.
struct Call {
  std::string a, b;
};
// A global, because the compare function gets no context argument through which to pass a
// recorder.
std::vector<Call> gCalls;
// The strings are built from the given lengths, since these keys are stored without a NUL. The
// real comparison still runs, so the chain order stays meaningful.
int32_t recordingCompare(const void *a, const void *b, int32_t al, int32_t bl) {
  gCalls.push_back(
      {std::string((const char *)a, (size_t)al), std::string((const char *)b, (size_t)bl)});
  return MapDefault_Compare(a, b, al, bl);
}
// Puts each key in bucket 7, so the chain's order and the number of comparisons are predictable.
uint32_t constantHash(const void *, int32_t) { return 7; }

TEST_F(MapTest, InsertAndLookupPassCompareArgumentsInOppositeOrders) {
  Map *m = Map_Create(16, constantHash, recordingCompare);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(Map_Insert(m, "bb", 2, v(1)), nullptr);
  gCalls.clear();
  ASSERT_NE(Map_Insert(m, "cc", 2, v(2)), nullptr);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].a, "cc");  // new key first
  EXPECT_EQ(gCalls[0].b, "bb");
  gCalls.clear();
  EXPECT_NE(Map_Get(m, "cc", 2), nullptr);
  // The chain is bb, cc, so finding cc takes two comparisons.
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0].a, "bb");  // entry key first
  EXPECT_EQ(gCalls[0].b, "cc");
  // Lookup stops once the chain has passed the key.
  gCalls.clear();
  EXPECT_EQ(Map_Get(m, "ab", 2), nullptr);
  // The first entry, bb, already sorts after ab, so cc is never compared.
  EXPECT_EQ(gCalls.size(), 1u);
  // Chain ascending: "aa" goes in front.
  ASSERT_NE(Map_Insert(m, "aa", 2, v(0)), nullptr);
  std::vector<std::string> chain;
  for (Map_Entry *e = m->buckets[7]; e; e = e->next) chain.emplace_back((char *)e->key, 2);
  EXPECT_EQ(chain, (std::vector<std::string>{"aa", "bb", "cc"}));
  Map_Destroy(m);
}

TEST_F(MapTest, TextKeysIgnoreCaseAndKeepTheirNul) {
  Map *m = MapIString_Create(8);
  ASSERT_NE(m, nullptr);
  MList_Node *n = MapIString_Insert(m, "Section", v(1));
  ASSERT_NE(n, nullptr);
  Map_Entry *e = (Map_Entry *)n->user;
  // Seven letters and the NUL. The stored copy keeps the case of the first insert, although
  // lookups ignore case.
  EXPECT_EQ(e->keyLength, 8);
  EXPECT_EQ(memcmp(e->key, "Section", 8), 0);
  EXPECT_EQ(MapIString_Get(m, "sECTION"), n);
  EXPECT_EQ(MapIString_Insert(m, "SECTION", v(2)), nullptr);
  // Null and empty keys are distinct keys; the null one sorts first.
  MList_Node *nul = MapIString_Insert(m, nullptr, v(3));
  MList_Node *empty = MapIString_Insert(m, "", v(4));
  ASSERT_NE(nul, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(((Map_Entry *)nul->user)->key, nullptr);
  EXPECT_EQ(((Map_Entry *)nul->user)->keyLength, 0);
  // Null and empty text both hash to 0 and share bucket 0, where the null key sorts ahead of the
  // empty one.
  EXPECT_EQ(m->buckets[0], nul->user);
  EXPECT_EQ(MapIString_Get(m, nullptr), nul);
  EXPECT_EQ(MapIString_Get(m, ""), empty);
  EXPECT_EQ(MapIString_Get(m, "other"), nullptr);
  Map_Destroy(m);
}

std::vector<std::string> gSeen;
// Writes the raw key bytes, then "=" and the value. An int32 key takes four bytes that may include
// NULs, so the length is passed explicitly.
void collect(void *key, int32_t len, void *value) {
  gSeen.push_back(std::string(key ? (char *)key : "", key ? (size_t)len : 0) + "=" +
                  std::to_string((intptr_t)value));
}

TEST_F(MapTest, EraseDuringWalkAndClearByBucket) {
  Map *m = MapInt32_Create(4);
  for (intptr_t k : {5, 2, 8, 3, 4}) ASSERT_NE(MapInt32_Insert(m, (int32_t)k, v(k)), nullptr);
  // Erase the even keys during an insertion-order walk.
  for (MList_Node *n = Map_First(m); n;) {
    // Map_Erase returns the following node, so the loop never reads a node that is already gone.
    if ((intptr_t)n->value % 2 == 0)
      n = Map_Erase(m, n);
    else
      n = Map_Next(m, n);
  }
  EXPECT_EQ(walk(m), (std::vector<intptr_t>{5, 3}));
  EXPECT_EQ(Map_Size(m), 2);
  EXPECT_EQ(MapInt32_Get(m, 8), nullptr);
  EXPECT_NE(MapInt32_Get(m, 5), nullptr);
  EXPECT_EQ(Map_Prev(m, Map_Last(m)), Map_First(m));

  gSeen.clear();
  EXPECT_EQ(Map_EraseCB(m, Map_Last(m), collect), nullptr);
  ASSERT_EQ(gSeen.size(), 1u);
  // Skips the four key bytes in front of the separator.
  EXPECT_EQ(gSeen[0].substr(4), "=3");

  for (intptr_t k : {6, 1, 9}) ASSERT_NE(MapInt32_Insert(m, (int32_t)k, v(k)), nullptr);
  gSeen.clear();
  Map_ClearCB(m, collect);
  // Bucket by bucket (key mod 4): 9 and 5 in bucket 1 ascending... 1, 5, 9; then 6.
  std::vector<std::string> vals;
  // Searching for '=' works because no byte of the keys 1, 5, 6 and 9 equals its code, 61.
  for (auto &s : gSeen) vals.push_back(s.substr(s.find('=') + 1));
  EXPECT_EQ(vals, (std::vector<std::string>{"1", "5", "9", "6"}));
  EXPECT_EQ(Map_Size(m), 0);
  EXPECT_EQ(Map_First(m), nullptr);
  for (int b = 0; b < 4; b++) EXPECT_EQ(m->buckets[b], nullptr);
  ASSERT_NE(MapInt32_Insert(m, 5, v(5)), nullptr);  // usable after clearing
  Map_Clear(m);
  EXPECT_EQ(Map_Size(m), 0);
  ASSERT_NE(MapInt32_Insert(m, 7, v(7)), nullptr);
  gSeen.clear();
  Map_DestroyCB(m, collect);
  // Destroying the map runs the callback for the one entry left, key 7.
  EXPECT_EQ(gSeen.size(), 1u);
}

TEST_F(MapTest, MemoryShortageUndoesInsert) {
  Map *m = Map_Create(0, nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(Map_Insert(m, "k1", 2, v(1)), nullptr);
  // Insert makes three blocks: value node, entry, key copy. Fail each in turn.
  for (int pass = 0; pass < 3; pass++) {
    // Pass 0 fails the value node, pass 1 the entry and pass 2 the key copy. The later passes must
    // undo blocks already made, or the size and the walk would show a half-inserted key.
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(Map_Insert(m, "k2", 2, v(2)), nullptr) << pass;
    MMFLAT_Test_FailNext(0, 0);
    EXPECT_EQ(Map_Size(m), 1);
    EXPECT_EQ(Map_Get(m, "k2", 2), nullptr);
    EXPECT_EQ(walk(m), (std::vector<intptr_t>{1}));
  }
  // The same key goes in once memory is available, so the failed attempts left no trace of it.
  ASSERT_NE(Map_Insert(m, "k2", 2, v(2)), nullptr);
  Map_Destroy(m);
  for (int pass = 0; pass < 3; pass++) {
    // Creation makes at least three allocations too, and a failure at any of the first three gives
    // null.
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(Map_Create(0, nullptr, nullptr), nullptr) << pass;
  }
}

}  // namespace
