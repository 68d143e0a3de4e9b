/*
 * Tests the insertion-ordered dictionary, the hashed set and the hashed dictionary built on the
 * same kind of associations. Keys are either heap-allocated substrings or plain integers, and so
 * is the data, objects or integers. Destroying a dictionary leaves keys and data alone, while the
 * deleteKeyAndData calls free them, so IntObject::live tells which happened. The hashed containers
 * must be initialized before the first add.
 */
#include "foundation/vodict.h"

#include <gtest/gtest.h>

#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;
using found_test::IntObject;
using found_test::ScopedErrorList;

namespace {

// A set of integers stored as pointer values (never 0).
class IntSet : public VoSet {
 public:
  // Small integers map to themselves; spreading them over the table is left to startIndex.
  uint32_t doHash(const void *element) const override { return (uint32_t)(uintptr_t)element; }
  int areEqual(const void *a, const void *b) const override { return a == b; }
};

VoSubString *view(const char *text) { return new VoSubString(text); }

TEST(VoSeqDictionary, KeepsInsertionOrderAndFindsByCaseFlag) {
  ScopedErrorList errors;
  {
    VoSeqDictionary d;
    ASSERT_EQ(d.addAssoc(view("Host"), new IntObject(1)), 0);
    ASSERT_EQ(d.addAssoc(view("Port"), new IntObject(2)), 0);
    // The unsigned arguments choose the integer overloads, so this pair owns no objects.
    ASSERT_EQ(d.addAssoc(7u, 70u), 0);
    VoSubString upper("HOST");
    EXPECT_EQ(d.getIndexForKey(upper), 3u);  // exact comparison: a miss gives the count
    EXPECT_EQ(d.getPtrForKey(upper), nullptr);
    EXPECT_FALSE(d.doesExist(upper));
    // The flag affects lookups at once, including entries added before it was set.
    d.caseInsensitive = 1;
    EXPECT_EQ(d.getIndexForKey(upper), 0u);
    EXPECT_EQ(((IntObject *)d.getPtrForKey(upper))->key, 1);
    EXPECT_EQ(d.getIntForKey(7u), 70u);
    EXPECT_EQ(d.getIndexForKey(8u), 3u);
    // The data is replaced in place, so the pair keeps position 2.
    d.changeData(7u, 71u);
    EXPECT_EQ(d.getIntDataAtIndex(2), 71u);
    EXPECT_EQ(d.getSubKeyAtIndex(1)->length, 4u);
    d.deleteKeyAndDataAtIndex(0);
    EXPECT_EQ(d.count, 2u);
    EXPECT_EQ(IntObject::live, 1);
    // This frees the Port key and its object; the integer pair has nothing to free.
    d.deleteKeyAndData();
    EXPECT_EQ(d.count, 0u);
    EXPECT_EQ(IntObject::live, 0);
  }
}

TEST(VoSeqDictionary, DestructorLeavesKeysAndData) {
  ScopedErrorList errors;
  VoSubString *key = view("k");
  IntObject *data = new IntObject(5);
  {
    VoSeqDictionary d;
    ASSERT_EQ(d.addAssoc(key, data), 0);
  }
  EXPECT_EQ(IntObject::live, 1);  // still alive: the association alone was deleted
  delete key;
  delete data;
}

TEST(VoSeqDictionary, FailedAppendLeavesDictionaryUnchanged) {
  ScopedErrorList errors;
  VoSeqDictionary d;
  {
    FailNext fail(1, 0);  // the association itself
    EXPECT_EQ(d.addAssoc(1u, 10u), 1);
  }
  EXPECT_EQ(d.count, 0u);
  EXPECT_TRUE(errors.memoryPending());
  {
    FailNext fail(1, 1);  // the association is made, the slot array is not
    EXPECT_EQ(d.addAssoc(2u, 20u), 1);
  }
  EXPECT_EQ(d.count, 0u);
  // Neither failure may leave a half-added entry behind, so the next add works normally.
  EXPECT_EQ(d.addAssoc(3u, 30u), 0);
  EXPECT_EQ(d.getIntForKey(3u), 30u);
}

TEST(VoSet, InitializeGrowthAndProbing) {
  ScopedErrorList errors;
  IntSet s;
  ASSERT_EQ(s.initialize(8), 0);
  // The size follows from the 75 percent load: 8 * 100 / 75 is 10.67, rounded up to 11. In turn 75
  // percent of 11 is 8.25, a capacity of 8.
  EXPECT_EQ(s.tableSize, 11u);
  EXPECT_EQ(s.getCapacity(), 8u);
  for (uintptr_t i = 1; i <= 8; i++) ASSERT_EQ(s.add((void *)i), 0);
  EXPECT_EQ(s.tableSize, 11u);
  ASSERT_EQ(s.add((void *)9), 0);  // the ninth passes the capacity
  EXPECT_EQ(s.getCapacity(), 11u);
  EXPECT_EQ(s.tableSize, 15u);
  EXPECT_EQ(s.count, 9u);
  EXPECT_EQ(s.largestCount, 9u);
  // An element's start index depends on the table size, so growing from 11 to 15 slots has to
  // place the elements again. Each must still be found.
  for (uintptr_t i = 1; i <= 9; i++) {
    uint32_t slot = s.findIndexOf((void *)i);
    EXPECT_EQ(s.table.slots[slot], (void *)i) << i;
  }
  ASSERT_EQ(s.add((void *)3), 0);  // an equal element replaces, no new count
  EXPECT_EQ(s.count, 9u);
  // 0x9E3779B9 modulo 15 is 9, so the search for 1 starts at slot 9.
  EXPECT_EQ(s.startIndex(1), (uint32_t)(0x9E3779B9u % 15));
}

TEST(VoSet, FailedResizeKeepsElements) {
  ScopedErrorList errors;
  IntSet s;
  ASSERT_EQ(s.initialize(2), 0);  // table 3, capacity 2
  ASSERT_EQ(s.add((void *)1), 0);
  ASSERT_EQ(s.add((void *)2), 0);
  {
    // With both places taken, the third add must enlarge the table, and that allocation fails.
    FailNext fail(1, 0);
    EXPECT_EQ(s.add((void *)3), 1);
  }
  EXPECT_EQ(s.count, 2u);
  EXPECT_EQ(s.table.slots[s.findIndexOf((void *)1)], (void *)1);
  EXPECT_EQ(s.table.slots[s.findIndexOf((void *)2)], (void *)2);
  EXPECT_EQ(s.add((void *)3), 0);
  EXPECT_EQ(s.count, 3u);
}

TEST(VoSet, AddBeforeInitializeFails) {
  IntSet s;
  EXPECT_EQ(s.add((void *)1), 1);
  s.reset();
  EXPECT_EQ(s.loadPercent, 75u);
}

TEST(VoDictionary, CollidingIntegerKeysProbeDownwards) {
  ScopedErrorList errors;
  VoDictionary d;
  ASSERT_EQ(d.initialize(8), 0);  // table size 11
  // Two keys with the same start index.
  uint32_t first = 1, second = 2;
  while (d.startIndex(second) != d.startIndex(first)) second++;
  ASSERT_EQ(d.addAssoc(first, 100u), 0);
  ASSERT_EQ(d.addAssoc(second, 200u), 0);
  uint32_t start = d.startIndex(first);
  EXPECT_EQ(d.getIndexForKey(first), start);
  // The second key goes one slot below the shared start, wrapping from slot 0 to slot 10.
  EXPECT_EQ(d.getIndexForKey(second), start == 0 ? 10u : start - 1);
  EXPECT_EQ(d.getIntForKey(second), 200u);
  EXPECT_FALSE(d.doesExist(second + 11 * 1000));
}

TEST(VoDictionary, StringKeysAndCaseFlag) {
  ScopedErrorList errors;
  VoSubString *key = view("Database");
  IntObject *data = new IntObject(3);
  {
    VoDictionary d;
    ASSERT_EQ(d.initialize(4), 0);
    ASSERT_EQ(d.addAssoc(key, data), 0);
    VoSubString upper("DATABASE");
    EXPECT_FALSE(d.doesExist(upper));
    d.dictFlags |= VO_DICT_CASE_INSENSITIVE;  // same hash in both modes
    EXPECT_EQ(d.getPtrForKey(upper), data);
    // An integer association never matches case-insensitively.
    ASSERT_EQ(d.addAssoc(5u, 50u), 0);
    ASSERT_EQ(d.addAssoc(5u, 51u), 0);
    // The string pair and both pairs for key 5 count: with the flag set, the second 5 is not seen
    // as equal and does not replace the first.
    EXPECT_EQ(d.count, 3u);
  }
  EXPECT_EQ(IntObject::live, 1);  // the destructor left key and data
  {
    // The key and data that outlived the first dictionary are reused here, and deleteKeyAndData
    // frees them, so the test does not.
    VoDictionary d;
    ASSERT_EQ(d.initialize(4), 0);
    ASSERT_EQ(d.addAssoc(key, data), 0);
    d.deleteKeyAndData();
    EXPECT_EQ(d.count, 0u);
  }
  EXPECT_EQ(IntObject::live, 0);
}

}  // namespace
