/*
 * Tests arrays that keep their elements in ascending order, one holding object pointers and one
 * holding plain sizes. Adding searches for the place and inserts after equal elements, unless an
 * unsorted bit makes it append until realResort is called. A failed search still yields an index,
 * namely the place where the value would go. Objects belong to the array only if the ownership
 * flag is set, so tests that add stack objects leave it off.
 */
#include "foundation/vosarray.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/tests/support/foundtest.h"

using found_test::IntObject;
using found_test::WideObject;

namespace {
std::vector<int> keys(const VoSortedArray &a) {
  std::vector<int> v;
  for (uint32_t i = 0; i < a.count; i++) v.push_back(static_cast<IntObject *>(a.at(i))->key);
  return v;
}
std::vector<int> ids(const VoSortedArray &a) {
  std::vector<int> v;
  for (uint32_t i = 0; i < a.count; i++) v.push_back(static_cast<IntObject *>(a.at(i))->id);
  return v;
}
}  // namespace

TEST(VoSortedArray, AddKeepsOrderAndArrivalOrderAmongEquals) {
  VoSortedArray a;
  a.flags |= VO_ARRAY_OWNS_OBJECTS;
  // Pairs of key and id, with ids in order of arrival. The three fives have ids 1, 3 and 5 and
  // must keep that order.
  int sequence[][2] = {{5, 1}, {3, 2}, {5, 3}, {9, 4}, {5, 5}, {1, 6}, {7, 7}};
  for (auto &s : sequence) ASSERT_EQ(a.add(new IntObject(s[0], s[1])), 0);
  EXPECT_EQ(keys(a), (std::vector<int>{1, 3, 5, 5, 5, 7, 9}));
  EXPECT_EQ(ids(a), (std::vector<int>{6, 2, 1, 3, 5, 7, 4}));

  uint32_t index = 99;
  IntObject probe(5), low(0), mid(6), high(10);
  EXPECT_EQ(a.findIndexOf(&probe, &index), 1);
  // Several elements match and the search may stop at any of them, so the key is checked and not
  // the index.
  EXPECT_EQ(static_cast<IntObject *>(a.at(index))->key, 5);
  // Goes forward from index 2 through the equal keys and stops at the last one, 4.
  EXPECT_EQ(a.findIndexOfLastKey(&probe, 2), 4u);
  EXPECT_EQ(a.findIndexOf(&low, &index), 0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(a.findIndexOf(&mid, &index), 0);
  // 6 belongs behind the last 5 at index 4 and before the 7. In the same way 10 gets 7, the count.
  EXPECT_EQ(index, 5u);
  EXPECT_EQ(a.findIndexOf(&high, &index), 0);
  EXPECT_EQ(index, 7u);
  EXPECT_EQ(a.seqFindIndexOf(&probe, &index), 1);
  // The sequential search, in contrast, finds the first match.
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(a.seqFindIndexOf(&mid, &index), 0);

  VoSortedArray empty;
  EXPECT_EQ(empty.findIndexOf(&probe, &index), 0);
  EXPECT_EQ(index, 0u);
}

TEST(VoSortedArray, UnsortedBitsAppendAndRealResortOrders) {
  for (uint8_t bit : {VO_ARRAY_UNSORTED_1, VO_ARRAY_UNSORTED_2}) {
    VoSortedArray a;
    a.flags |= VO_ARRAY_OWNS_OBJECTS;
    a.sortFlags |= bit;
    // While either bit is set, add appends without looking at the order.
    for (int k : {4, 2, 8, 1, 2}) a.add(new IntObject(k));
    EXPECT_EQ(keys(a), (std::vector<int>{4, 2, 8, 1, 2}));
    ASSERT_EQ(a.realResort(), 0);
    EXPECT_EQ(keys(a), (std::vector<int>{1, 2, 2, 4, 8}));
  }
}

TEST(VoSortedArray, LargeCompareResultsKeepTheirSign) {
  WideObject w[5] = {WideObject(3), WideObject(1), WideObject(4), WideObject(0), WideObject(2)};
  VoSortedArray a;
  for (auto &o : w) a.add(&o);
  // Order rests on the sign of the compare result; cutting a wide result down to a smaller type
  // could turn the sign around.
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(static_cast<WideObject *>(a.at(i))->key, (int)i);
  VoSortedArray b;
  b.sortFlags |= VO_ARRAY_UNSORTED_1;
  for (int i = 4; i >= 0; i--) b.add(&w[i]);
  ASSERT_EQ(b.realResort(), 0);
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(static_cast<WideObject *>(b.at(i))->key, (int)i);
}

TEST(VoSortedArray, DuplicatesAreDeletedOrRemoved) {
  IntObject::live = 0;
  VoSortedArray a;
  a.flags |= VO_ARRAY_OWNS_OBJECTS;
  for (int k : {1, 1, 2, 2, 2}) a.add(new IntObject(k));
  a.deleteDuplicates();
  EXPECT_EQ(keys(a), (std::vector<int>{1, 2}));
  // Checked before the stack objects below exist, because they would be counted too. Three of the
  // five objects were deleted.
  EXPECT_EQ(IntObject::live, 2);

  IntObject x(1), y(1), z(3);
  VoSortedArray b;
  b.add(&x);
  b.add(&y);
  b.add(&z);
  // Drops the pointer to y without deleting it and keeps x, the first of the equal pair.
  b.removeDuplicates();
  EXPECT_EQ(b.count, 2u);
  EXPECT_EQ(b.at(0), &x);
  EXPECT_EQ(b.at(1), &z);
}

TEST(VoSortedArrayVOSIZE_T, KeepsValuesAscending) {
  VoSortedArrayVOSIZE_T a;
  for (size_t v : {5, 3, 5, 1, 9}) a.add(v);
  std::vector<size_t> got;
  for (uint32_t i = 0; i < a.count; i++) got.push_back(a.at(i));
  EXPECT_EQ(got, (std::vector<size_t>{1, 3, 5, 5, 9}));
  uint32_t index;
  EXPECT_EQ(a.findIndexOf(5, &index), 1);
  EXPECT_EQ(a.findIndexOfLastKey(5, 2), 3u);
  EXPECT_EQ(a.findIndexOf(4, &index), 0);
  EXPECT_EQ(index, 2u);
  // Cut to 32 bits this value would be 0 and land at index 0; compared in full it belongs at the
  // end.
  EXPECT_EQ(a.findIndexOf((size_t)1 << 40, &index), 0);
  EXPECT_EQ(index, 5u);
}
