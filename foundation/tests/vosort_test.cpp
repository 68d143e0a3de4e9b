/*
 * Exercises a record sorter with two ways in: setBuf sorts an array of the caller in place, while
 * addRecord gathers records in the sorter's own buffers and a cursor hands them out in order. Keys
 * are added before any records are sorted, and the order in which they were added decides their
 * rank. Comparison callbacks receive a user pointer, which the tests use to count calls or to
 * steer the sort. The later tests build hostile comparison orders to reach the limit on pending
 * ranges and to reveal which records the pivot choice looks at.
 */
#include "foundation/vosort.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "foundation/tests/support/foundtest.h"

using found_test::ScopedErrorList;
using found_test::WideObject;

namespace {

// Two 4-byte fields without padding, so the record size is 8 and the plain offsets 0 and 4 used in
// some tests name the same fields as offsetof.
struct Rec {
  int32_t a;
  int32_t b;
};

// Unsigned byte order of big-endian keys is numeric order.
void putBE(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}
uint32_t getBE(const unsigned char *p) {
  // The casts come before the shifts because a byte promoted to int would overflow when 0x80 or
  // more is shifted by 24.
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The user pointer must point to an int, which counts the calls. Values are copied out with
// memcpy, so records need no alignment. The results are deliberately far from 1, so that a test
// can see the sorter reduce them to a sign.
int byInt(void *calls, const void *l, const void *r) {
  ++*(int *)calls;
  int32_t x, y;
  memcpy(&x, l, 4);
  memcpy(&y, r, 4);
  return x < y ? -100000 : x > y ? 100000 : 0;
}

}  // namespace

TEST(VoSort, EmptyAndSingleRecordBuffers) {
  VoSort s(4);
  ASSERT_EQ(s.addKey(0, 0, 4), 0);
  // With a count of zero the null buffer is accepted and the call succeeds.
  EXPECT_EQ(s.setBuf(0, nullptr), 0);
  int one = 5;
  EXPECT_EQ(s.setBuf(1, &one), 0);
  EXPECT_EQ(one, 5);
}

TEST(VoSort, RandomArraysOfEverySizeRegime) {
  std::mt19937 rng(7);
  // 151, 152 and 153 straddle the size at which the pivot rule changes; the smallest sizes cover
  // arrays with hardly anything to partition.
  for (uint32_t n : {2u, 3u, 4u, 5u, 17u, 151u, 152u, 153u, 1000u, 5000u}) {
    // A spread of 3 fills the array with duplicates, while 1000000 makes most values distinct in
    // the small arrays.
    for (int spread : {3, 1000000}) {
      std::vector<unsigned char> buf(n * 4);
      std::vector<uint32_t> expect(n);
      for (uint32_t i = 0; i < n; i++) {
        expect[i] = rng() % spread;
        putBE(&buf[i * 4], expect[i]);
      }
      std::sort(expect.begin(), expect.end());
      VoSort s(4);
      // Flags of 0 compare the key as raw bytes, hence the big-endian storage. The key spans the
      // whole record.
      s.addKey(0, 0, 4);
      ASSERT_EQ(s.setBuf(n, buf.data()), 0);
      for (uint32_t i = 0; i < n; i++) ASSERT_EQ(getBE(&buf[i * 4]), expect[i]) << n << " at " << i;
    }
  }
}

TEST(VoSort, DescendingKeyThenAscendingTieBreak) {
  Rec recs[] = {{1, 5}, {2, 9}, {1, 3}, {2, 1}, {3, 0}};
  VoSort s(sizeof(Rec));
  int calls = 0;
  s.addKey(VO_SORT_FUNCTION | VO_SORT_DESCENDING, offsetof(Rec, a), 4, byInt, &calls);
  s.addKey(VO_SORT_FUNCTION, offsetof(Rec, b), 4, byInt, &calls);
  ASSERT_EQ(s.setBuf(5, recs), 0);
  // Equal values of a are ordered by the second key, which keeps its own direction: {2, 1} comes
  // before {2, 9} although a descends.
  Rec expect[] = {{3, 0}, {2, 1}, {2, 9}, {1, 3}, {1, 5}};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(recs[i].a, expect[i].a) << i;
    EXPECT_EQ(recs[i].b, expect[i].b) << i;
  }
  EXPECT_GT(calls, 0);
  // a is 3 against 2, so byInt returns 100000; the descending flag turns the sign and the result
  // is cut down to -1.
  EXPECT_EQ(s.compare(&recs[0], &recs[1]), -1);
  // The result is the number of leading keys that agree: {2, 1} and {2, 9} share a but not b,
  // which gives 1. A record against itself gives 2, the number of keys asked for.
  EXPECT_EQ(s.compareLeadingKeys(&recs[1], &recs[2], 2), 1u);
  EXPECT_EQ(s.compareLeadingKeys(&recs[1], &recs[1], 2), 2u);
}

TEST(VoSort, ObjectAndCollationKeys) {
  WideObject w[] = {WideObject(3), WideObject(1), WideObject(2)};
  VoObject *ptrs[] = {&w[0], &w[1], &w[2]};
  VoSort s(sizeof(void *));
  // The records are the pointers themselves, so the sort rearranges ptrs by the objects they point
  // to and leaves w as it is.
  s.addKey(VO_SORT_OBJECT, 0, sizeof(void *));
  ASSERT_EQ(s.setBuf(3, ptrs), 0);
  EXPECT_EQ(ptrs[0], &w[1]);
  EXPECT_EQ(ptrs[2], &w[0]);

  char names[3][4] = {"cab", "abc", "bca"};
  VoSort c(4);
  // The key covers the three letters only, but whole 4-byte records move, so each name keeps its
  // terminating NUL.
  c.addKey(VO_SORT_COLLATE, 0, 3);
  ASSERT_EQ(c.setBuf(3, names), 0);
  EXPECT_STREQ(names[0], "abc");
  EXPECT_STREQ(names[2], "cab");
}

TEST(VoSort, AtMostSixtyFourKeys) {
  ScopedErrorList e;
  VoSort s(64);
  for (int k = 0; k < 64; k++) ASSERT_EQ(s.addKey(0, (uint32_t)k, 1), 0);
  // The 65th key is refused with an error, and keyCount stays at 64.
  EXPECT_EQ(s.addKey(0, 0, 1), 1);
  EXPECT_EQ(e.lastNumber(), 2710);
  EXPECT_EQ(s.keyCount, 64);
}

TEST(VoSort, StartKeySortsWithinGroups) {
  Rec recs[] = {{2, 8}, {2, 1}, {1, 9}, {1, 4}, {1, 6}};
  VoSort s(sizeof(Rec));
  int calls = 0;
  s.addKey(VO_SORT_FUNCTION, offsetof(Rec, a), 4, byInt, &calls);
  s.addKey(VO_SORT_FUNCTION, offsetof(Rec, b), 4, byInt, &calls);
  // Key 0 now only marks groups of adjacent records with equal a. The groups keep their places, so
  // a = 2 stays in front of a = 1 and just b is ordered inside each.
  s.setStartKey(1);
  ASSERT_EQ(s.setBuf(5, recs), 0);
  Rec expect[] = {{2, 1}, {2, 8}, {1, 4}, {1, 6}, {1, 9}};
  for (int i = 0; i < 5; i++) EXPECT_EQ(recs[i].b, expect[i].b) << i;
}

TEST(VoSort, RecordsAddedOneByOne) {
  std::mt19937 rng(3);
  VoSort s(8);
  int calls = 0;
  s.addKey(VO_SORT_FUNCTION, 0, 4, byInt, &calls);
  s.addKey(VO_SORT_FUNCTION, 4, 4, byInt, &calls);
  const uint32_t n = 20000;  // three of the sorter's 64 KB buffers
  for (uint32_t i = 0; i < n; i++) {
    // The running number as second key makes every record distinct, so the order is total and no
    // tie can hide a misplaced record.
    Rec r{(int32_t)(rng() % 50), (int32_t)i};
    ASSERT_EQ(s.addRecord(&r), 0);
  }
  EXPECT_EQ(s.bufferCount, 3);
  void *rec = nullptr;
  uint32_t shared = 0;
  s.getSortedWithCompare(&rec, &shared);
  ASSERT_NE(rec, nullptr);
  // The first record has no predecessor, and all its keys count as shared.
  EXPECT_EQ(shared, 2u);
  Rec prev;
  memcpy(&prev, rec, sizeof prev);
  uint32_t seen = 1;
  for (;;) {
    s.getSortedWithCompare(&rec, &shared);
    if (rec == nullptr) break;
    Rec r;
    memcpy(&r, rec, sizeof r);
    ASSERT_TRUE(prev.a < r.a || (prev.a == r.a && prev.b < r.b));
    // b never repeats, so a record shares at most the first key with the one before it.
    EXPECT_EQ(shared, prev.a == r.a ? 1u : 0u);
    prev = r;
    seen++;
  }
  EXPECT_EQ(seen, n);
  // The values of a run from 0 to 49, so -1 matches nothing.
  Rec key{-1, 0};
  EXPECT_EQ(s.getFirstRecordWithKey(&key), nullptr);
  VoSort byA(8);
  byA.addKey(VO_SORT_FUNCTION, 0, 4, byInt, &calls);
  for (int32_t a : {5, 3, 7, 3, 9}) {
    Rec r{a, 0};
    byA.addRecord(&r);
  }
  Rec three{3, 0};
  Rec *first = (Rec *)byA.getFirstRecordWithKey(&three);
  ASSERT_NE(first, nullptr);
  // 3 is the smallest key and occurs twice; the lookup must land on the first of the two, which is
  // also the first record overall.
  EXPECT_EQ(first, (Rec *)byA.getFirstRecord());
  Rec four{4, 0};
  EXPECT_EQ(byA.getFirstRecordWithKey(&four), nullptr);
  EXPECT_EQ(((Rec *)byA.getNextRecord())->a, 5);  // the cursor sits at the insertion place
}

TEST(VoSort, AddingFailsWhenEveryBufferIsFull) {
  ScopedErrorList e;
  VoSort s(65535);  // one record per buffer
  s.addKey(0, 0, 1);
  std::vector<unsigned char> rec(65535, 1);
  for (int i = 0; i < VO_SORT_MAX_BUFFERS; i++) ASSERT_EQ(s.addRecord(rec.data()), 0);
  EXPECT_EQ(s.addRecord(rec.data()), 1);
  EXPECT_TRUE(e.memoryPending());
  // The refused record is not counted.
  EXPECT_EQ(s.inMemory, 64u);
  VoSort none(0);
  EXPECT_EQ(none.addRecord(rec.data()), 1);
}

TEST(VoSort, ResortARangeOnLaterKeys) {
  Rec recs[] = {{1, 9}, {2, 5}, {2, 1}, {2, 3}, {3, 0}};
  VoSort s(sizeof(Rec));
  int calls = 0;
  s.addKey(VO_SORT_FUNCTION, offsetof(Rec, a), 4, byInt, &calls);
  s.addKey(VO_SORT_FUNCTION, offsetof(Rec, b), 4, byInt, &calls);
  s.setStartKey(0);
  // Sort on the first key only: records of a = 2 keep some order.
  s.keyCount = 1;
  ASSERT_EQ(s.setBuf(5, recs), 0);
  // Raising the count again brings the second key back without adding it anew.
  s.keyCount = 2;
  s.getFirstRecord();  // a = 1
  s.getNextRecord();   // first a = 2
  s.startResortRange();
  s.getNextRecord();
  s.getNextRecord();
  s.getNextRecord();   // a = 3
  s.endResortRange();  // the range ends before it
  // resortEnd is inclusive: the cursor stood on index 4 when the range was ended, so index 3 is
  // the last record with a = 2.
  EXPECT_EQ(s.resortEnd, 3u);
  ASSERT_EQ(s.resortRange(1, 0), 0);
  std::vector<int> bs;
  for (Rec *r = (Rec *)s.getFirstRecordInRange(); r; r = (Rec *)s.getNextRecordInRange())
    bs.push_back(r->b);
  EXPECT_EQ(bs, (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(recs[4].a, 3);
  EXPECT_EQ(s.reSort(), 0);
}

namespace {

// Gives values on demand: two records without a value get the next two
// values in argument order; a record without one is above every record with
// one. The answers stay consistent with one total order, and they make the
// five-record estimate choose a pivot with exactly two records below it, so
// every partition leaves a two-record range pending.
struct Adversary {
  // Indexed by record id; -1 means that the id has no value yet.
  std::vector<int64_t> value;
  int64_t next = 0;
  // Holds just the first pair compared, which is enough to tell the pivot rules apart.
  std::vector<std::pair<int32_t, int32_t>> firstPairs;
};

int adversary(void *user, const void *l, const void *r) {
  Adversary *adv = static_cast<Adversary *>(user);
  int32_t a, b;
  memcpy(&a, l, 4);
  memcpy(&b, r, 4);
  if (adv->firstPairs.size() < 1) adv->firstPairs.push_back({a, b});
  // Equal ids must leave before values are handed out, or one record would take two values.
  if (a == b) return 0;
  // If just one side lacks a value, it stays without and ranks as INT64_MAX. For example, a first
  // comparison of ids 0 and 112 gives them 0 and 1 and answers -1. Two different ids therefore
  // never compare equal.
  if (adv->value[a] < 0 && adv->value[b] < 0) {
    adv->value[a] = adv->next++;
    adv->value[b] = adv->next++;
  }
  int64_t x = adv->value[a] < 0 ? INT64_MAX : adv->value[a];
  int64_t y = adv->value[b] < 0 ? INT64_MAX : adv->value[b];
  return x < y ? -1 : x > y ? 1 : 0;
}

// Sorts the ids 0 .. count - 1 against the adversary; the sort's result.
int sortAgainst(Adversary &adv, std::vector<int32_t> &ids, int32_t count) {
  ids.resize(count);
  for (int32_t i = 0; i < count; i++) ids[i] = i;
  adv.value.assign(count, -1);
  VoSort s(4);
  s.addKey(VO_SORT_FUNCTION, 0, 4, adversary, &adv);
  return s.setBuf((uint32_t)count, ids.data());
}

}  // namespace

TEST(VoSort, PendingRangesAreBounded) {
  ScopedErrorList e;
  Adversary adv;
  std::vector<int32_t> ids;
  // Each partition takes off two records and the pivot. Going from 1000 down to 151 needs about
  // 283 such steps, more than the 200 ranges that may be pending; from 600 it takes about 150.
  EXPECT_EQ(sortAgainst(adv, ids, 1000), 1);
  EXPECT_EQ(e.lastNumber(), 2709);

  // The same road with fewer records stays within 200 pending ranges.
  ScopedErrorList fine;
  Adversary adv2;
  std::vector<int32_t> few;
  ASSERT_EQ(sortAgainst(adv2, few, 600), 0);
  EXPECT_EQ(fine.list.count, 0u);
  for (size_t i = 1; i < few.size(); i++) {
    int64_t x = adv2.value[few[i - 1]] < 0 ? INT64_MAX : adv2.value[few[i - 1]];
    int64_t y = adv2.value[few[i]] < 0 ? INT64_MAX : adv2.value[few[i]];
    ASSERT_LE(x, y) << i;
  }
}

TEST(VoSort, PivotChoiceChangesAbove151Records) {
  // The first comparison shows the pivot rule: median of three compares the
  // first record with the middle one; the five-record estimate first
  // compares the first record with the one moved from the middle + n/4.
  for (int32_t count : {151, 152}) {
    // A fresh adversary for each count, because sortAgainst resets the values but not next or
    // firstPairs.
    Adversary adv;
    std::vector<int32_t> ids;
    ASSERT_EQ(sortAgainst(adv, ids, count), 0);
    ASSERT_FALSE(adv.firstPairs.empty());
    // n is the index of the last record. For 151 records n is 150 and the partner of record 0 is
    // 75; for 152 records n is 151 and the partner is 75 + 37 = 112. Ids equal starting positions,
    // so the pair names positions.
    int32_t n = count - 1;
    if (count == 151)
      EXPECT_EQ(adv.firstPairs[0], std::make_pair(0, n / 2));
    else
      EXPECT_EQ(adv.firstPairs[0], std::make_pair(0, n / 2 + n / 4));
  }
}
