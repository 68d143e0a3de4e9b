/*
 * Tests the slot collection by calling its C functions and comparing result codes, stored values
 * and error records. The fixture keeps one collection, which make creates and TearDown frees.
 * After an expected refusal, lastIs takes the newest error record off, so the next check does not
 * meet a stale one. Slot numbers are predicted from the free chain, which hands out the last freed
 * slot first, so the order of adds and deletes within a test matters.
 */
#include "runtime/collib.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"

namespace {

class CollibTest : public tarnw_test::StackTest {
 protected:
  // The failure setting is cleared first so that a test which armed it cannot disturb the cleanup.
  // The collection is freed before the base class tears down, because COLL_Free still needs the
  // error stack s.
  void TearDown() override {
    MMFLAT_Test_FailNext(0, 0);
    if (c != nullptr) {
      EXPECT_EQ(COLL_Free(c, s), 0);
    }
    tarnw_test::StackTest::TearDown();
  }
  void make(int32_t initial, int32_t step) {
    ASSERT_EQ(COLL_Alloc(&c, COLL_KIND_SLOT, COLL_Param{initial, step}, s), 0);
  }
  int32_t add(intptr_t v) {
    int32_t i = -9;
    EXPECT_EQ(COLL_AddEntry(c, &i, (void *)v, s), 0);
    return i;
  }
  int32_t size() {
    int32_t n = -9;
    EXPECT_EQ(COLL_Size(c, &n, s), 0);
    return n;
  }
  // Takes the newest record off and checks it is (50, id, origin 6, from)
  // with no inFunction.
  [[nodiscard]] ::testing::AssertionResult lastIs(int32_t id, const char *from) {
    return tarnw_test::takeLast(s,
                                tarnw_test::Want().id(id).origin(MOD_COLL).from(from).in(nullptr));
  }
  int32_t count() { return tarnw_test::errorCount(s); }
  COLL_Handle *c = nullptr;
};

TEST_F(CollibTest, AllocRefusesBadKindAndNegativeSizes) {
  // The pointer starts as a non-null dummy, so a null afterwards proves that the refused call
  // wrote it.
  COLL_Handle *other = reinterpret_cast<COLL_Handle *>(this);
  EXPECT_EQ(COLL_Alloc(&other, 2, COLL_Param{2, 2}, s), 1);
  EXPECT_TRUE(lastIs(1, "COLL_Alloc"));
  EXPECT_EQ(other, nullptr);
  other = reinterpret_cast<COLL_Handle *>(this);
  EXPECT_EQ(COLL_Alloc(&other, 1, COLL_Param{-1, 2}, s), 1);
  EXPECT_TRUE(lastIs(3, "COLL_Alloc"));
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(COLL_Alloc(&other, 1, COLL_Param{2, -2}, s), 1);
  EXPECT_TRUE(lastIs(3, "COLL_Alloc"));
  EXPECT_EQ(other, nullptr);

  MMFLAT_Test_FailNext(1, 1);  // the slot array
  EXPECT_EQ(COLL_Alloc(&other, 1, COLL_Param{4, 2}, s), 1);
  EXPECT_EQ(other, nullptr);
}

TEST_F(CollibTest, GrowsByStepAndReusesLastFreedSlotFirst) {
  make(2, 3);
  EXPECT_EQ(add(10), 0);
  EXPECT_EQ(add(11), 1);
  EXPECT_EQ(add(12), 2);
  // Two initial slots are used up by 10 and 11. Adding 12 grows the array by the step of 3, giving
  // 2 + 3 = 5.
  EXPECT_EQ(c->count, 5);
  EXPECT_EQ(add(13), 3);

  void *v = nullptr;
  EXPECT_EQ(COLL_DeleteEntry(c, 1, &v, s), 0);
  EXPECT_EQ((intptr_t)v, 11);
  EXPECT_EQ(add(21), 1);

  EXPECT_EQ(COLL_DeleteEntry(c, 0, &v, s), 0);
  EXPECT_EQ(COLL_DeleteEntry(c, 1, &v, s), 0);
  // Slot 0 was freed first and slot 1 second, so the free chain runs 1, 0, 4 and the three adds
  // take them in that order.
  EXPECT_EQ(add(30), 1);
  EXPECT_EQ(add(31), 0);
  EXPECT_EQ(add(32), 4);
  EXPECT_EQ(size(), 5);
  EXPECT_EQ(COLL_FindEntry(c, 4, &v, s), 0);
  EXPECT_EQ((intptr_t)v, 32);
  EXPECT_EQ(count(), 0);
}

TEST_F(CollibTest, BadIndexesAndNoGrowth) {
  make(0, 0);
  EXPECT_EQ(c->freeHead, COLL_CHAIN_END);
  int32_t i = -9;
  EXPECT_EQ(COLL_AddEntry(c, &i, nullptr, s), 1);
  EXPECT_TRUE(lastIs(5, "COLL_AddEntry"));
  EXPECT_EQ(COLL_Grow(c, 0, s), 1);
  EXPECT_TRUE(lastIs(5, "COLL_Grow"));
  EXPECT_EQ(COLL_Grow(c, -3, s), 1);  // would shrink under the free chain
  EXPECT_TRUE(lastIs(5, "COLL_Grow"));

  ASSERT_EQ(COLL_Grow(c, 2, s), 0);
  EXPECT_EQ(add(1), 0);
  void *v = nullptr;
  // Index -1 is below the range, 1 is a slot that exists but is free, and 2 equals the slot count.
  for (int32_t bad : {-1, 1, 2}) {
    EXPECT_EQ(COLL_FindEntry(c, bad, &v, s), 1) << bad;
    EXPECT_TRUE(lastIs(4, "COLL_FindEntry"));
    EXPECT_EQ(COLL_DeleteEntry(c, bad, &v, s), 1) << bad;
    EXPECT_TRUE(lastIs(4, "COLL_DeleteEntry"));
  }
  EXPECT_EQ(size(), 1);
}

TEST_F(CollibTest, GrowChainsNewSlotsBeforeOldFreeHead) {
  make(3, 1);
  EXPECT_EQ(add(1), 0);
  ASSERT_EQ(COLL_Grow(c, 2, s), 0);
  EXPECT_EQ(c->count, 5);
  // Slots 1 and 2 were free when the growth added 3 and 4. The new pair is linked in front, so the
  // order is 3, 4, 1, 2. The next add then grows by the step of 1 and gets slot 5.
  EXPECT_EQ(add(2), 3);
  EXPECT_EQ(add(3), 4);
  EXPECT_EQ(add(4), 1);
  EXPECT_EQ(add(5), 2);
  EXPECT_EQ(add(6), 5);

  // A failed growth leaves everything as it was.
  COLL_Handle before = *c;
  // All six slots are in use, so this add must grow the array and meets the failing allocation.
  MMFLAT_Test_FailNext(1, 0);
  int32_t i = -9;
  EXPECT_EQ(COLL_AddEntry(c, &i, nullptr, s), 1);
  EXPECT_EQ(i, -9);
  EXPECT_EQ(c->count, before.count);
  EXPECT_EQ(c->freeHead, before.freeHead);
  EXPECT_EQ(c->slots, before.slots);
  EXPECT_EQ(size(), 6);
}

TEST_F(CollibTest, WalksVisitSlotsInUseInAscendingOrder) {
  make(6, 0);
  for (int k = 0; k < 6; k++) add(100 + k);
  void *v = nullptr;
  for (int32_t k : {0, 1, 2, 4, 5}) ASSERT_EQ(COLL_DeleteEntry(c, k, &v, s), 0);

  int32_t found = -1, pos = -9;
  EXPECT_EQ(COLL_GetFirst(c, &found, &pos, &v, s), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ((intptr_t)v, 103);
  // At the end of the walk only found changes; pos keeps the last slot visited.
  EXPECT_EQ(COLL_GetNext(c, &found, &pos, &v, s), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(pos, 3);

  add(200);  // slot 5, the last freed
  add(201);  // slot 4
  std::vector<int32_t> seen;
  found = 0;
  for (COLL_GetFirst(c, &found, &pos, &v, s); found; COLL_GetNext(c, &found, &pos, &v, s))
    seen.push_back(pos);
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 4, 5}));

  std::vector<std::pair<int32_t, intptr_t>> visits;
  COLL_RunThru(
      c, &visits,
      [](int32_t i, void *val, void *d, ERRLIB_ErrorStack *) -> int32_t {
        static_cast<std::vector<std::pair<int32_t, intptr_t>> *>(d)->push_back({i, (intptr_t)val});
        return 0;
      },
      s);
  EXPECT_EQ(visits, (std::vector<std::pair<int32_t, intptr_t>>{{3, 103}, {4, 201}, {5, 200}}));

  int32_t idx = -9;
  intptr_t want = 200;
  auto equal = [](int32_t, void *val, void *d, ERRLIB_ErrorStack *) -> int32_t {
    return (intptr_t)val == *static_cast<intptr_t *>(d);
  };
  // The walk stops at the first slot for which the callback returns nonzero. Without a match the
  // call still succeeds and sets the index to -1.
  EXPECT_EQ(COLL_DoUntil(c, &idx, &v, &want, equal, s), 0);
  EXPECT_EQ(idx, 5);
  want = 7;
  EXPECT_EQ(COLL_DoUntil(c, &idx, &v, &want, equal, s), 0);
  EXPECT_EQ(idx, -1);
}

TEST_F(CollibTest, RemoveIfFreesAscendingAndKeepsValues) {
  make(4, 0);
  int values[4] = {1, 2, 3, 4};
  for (int &x : values) add((intptr_t)&x);
  EXPECT_EQ(COLL_RemoveIf(
                c, nullptr,
                [](int32_t, void *val, void *, ERRLIB_ErrorStack *) -> int32_t {
                  return *static_cast<int *>(val) % 2 == 1;
                },
                s),
            0);
  EXPECT_EQ(size(), 2);
  EXPECT_EQ(add(0), 2);  // slot 2 was freed last
  EXPECT_EQ(
      COLL_RemoveIf(
          c, nullptr, [](int32_t, void *, void *, ERRLIB_ErrorStack *) -> int32_t { return 1; }, s),
      0);
  EXPECT_EQ(size(), 0);
  // The slots held pointers to these integers. The sum of 10 shows that removing entries leaves
  // what they point to alone.
  EXPECT_EQ(values[0] + values[1] + values[2] + values[3], 10);
}

TEST_F(CollibTest, WrongKindIsRefusedEverywhere) {
  make(1, 1);
  c->kind = 7;
  int32_t n = 0;
  EXPECT_EQ(COLL_Size(c, &n, s), 1);
  EXPECT_EQ(n, -1);
  EXPECT_TRUE(lastIs(2, "COLL_Size"));
  int32_t found = 0, pos = 0;
  EXPECT_EQ(COLL_GetFirst(c, &found, &pos, nullptr, s), 1);
  // The record names COLL_GetNext although COLL_GetFirst was called.
  EXPECT_TRUE(lastIs(2, "COLL_GetNext"));
  EXPECT_EQ(COLL_AddEntry(c, &pos, nullptr, s), 1);
  EXPECT_TRUE(lastIs(2, "COLL_AddEntry"));
  EXPECT_EQ(COLL_Free(c, s), 1);
  EXPECT_TRUE(lastIs(2, "COLL_Free"));
  // The valid kind must be put back, or the COLL_Free in TearDown would be refused as well.
  c->kind = COLL_KIND_SLOT;
}

}  // namespace
