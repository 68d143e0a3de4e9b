/*
 * Drives a doubly linked list with a cursor through its public calls, then inspects head, tail,
 * cursor and node links directly. The fixture allocates a fresh list for each test on top of the
 * base class's error stack, which the list calls report into. A failing call returns 1, and the
 * tests pop its record to check id and operation. Failed allocations are provoked through a hook
 * shared by the whole process.
 */
#include "runtime/listlib.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"

namespace {

class ListTest : public tarnw_test::StackTest {
 protected:
  void SetUp() override {
    // The base class goes first because LIST_Alloc already needs the error stack.
    tarnw_test::StackTest::SetUp();
    ASSERT_EQ(LIST_Alloc(&l, s), 0);
  }
  void TearDown() override {
    // Any failure still armed is cancelled first, and the list is freed while the error stack it
    // is given still exists.
    MMFLAT_Test_FailNext(0, 0);
    LIST_Free(l, s);
    tarnw_test::StackTest::TearDown();
  }
  // Items are small integers stored in the pointer.
  static void *item(intptr_t v) { return reinterpret_cast<void *>(v); }
  // Contents head to tail, and tail to head reversed, checked for agreement.
  std::vector<intptr_t> contents() {
    // The backward walk inserts at the front, so nodes visited as 3, 2, 1 also come out as 1, 2,
    // 3. A broken previous link or a stale tail then shows up as a difference.
    std::vector<intptr_t> fwd, back;
    for (LIST_Node *n = l->head; n != nullptr; n = n->next) fwd.push_back((intptr_t)n->item);
    for (LIST_Node *n = l->tail; n != nullptr; n = n->previous)
      back.insert(back.begin(), (intptr_t)n->item);
    EXPECT_EQ(fwd, back) << "links disagree";
    return fwd;
  }
  // Gives -1 when there is no cursor, so tests using this should not store -1 as an item.
  intptr_t cursorItem() { return l->cursor ? (intptr_t)l->cursor->item : -1; }
  // Pops the newest record, the only one, and checks it is the list's own.
  [[nodiscard]] ::testing::AssertionResult errorIs(int32_t id, const char *op) {
    return tarnw_test::takeOnly(s, tarnw_test::Want().origin(MOD_LIST).id(id).from(op).in(nullptr));
  }
  LIST_Handle *l = nullptr;
};

TEST_F(ListTest, EmptyListReportsEmptyAndNoCursor) {
  void *out = item(99);
  int32_t n = -1;
  EXPECT_EQ(LIST_Size(l, &n), 0);
  EXPECT_EQ(n, 0);
  // Id 2 is expected from the calls that go to an end of the list, and id 3 from those that start
  // at the cursor. Each record is popped within the loop, because errorIs expects to find just
  // one.
  struct {
    int32_t (*op)(LIST_Handle *, void **, ERRLIB_ErrorStack *);
    const char *name;
    int32_t id;
  } cases[] = {{LIST_First, "LIST_First", 2},
               {LIST_Last, "LIST_Last", 2},
               {LIST_Next, "LIST_Next", 3},
               {LIST_Previous, "LIST_Previous", 3},
               {LIST_Current, "LIST_Current", 3}};
  for (auto &c : cases) {
    EXPECT_EQ(c.op(l, &out, s), 1) << c.name;
    EXPECT_TRUE(errorIs(c.id, c.name));
  }
  EXPECT_EQ(out, item(99));  // never written on failure
  EXPECT_EQ(LIST_Delete(l, s), 1);
  EXPECT_TRUE(errorIs(3, "LIST_Delete"));
  // The empty list is reported before a compare function is needed, so null will do here.
  EXPECT_EQ(LIST_Sort(l, nullptr, s), 1);
  EXPECT_TRUE(errorIs(2, "LIST_Sort"));
}

TEST_F(ListTest, AddBeforeOnEmptyListMakesHeadTailAndCursor) {
  ASSERT_EQ(LIST_AddBefore(l, item(1), s), 0);
  EXPECT_EQ(l->head, l->tail);
  EXPECT_EQ(l->cursor, l->head);
  EXPECT_EQ(contents(), (std::vector<intptr_t>{1}));
}

// Each added node becomes the cursor, and the next add is placed relative to it. That is why 3
// lands before 4, and 35 then lands between them.
TEST_F(ListTest, AddPlacesAroundCursorOrEnds) {
  ASSERT_EQ(LIST_AddAfter(l, item(2), s), 0);   // empty: only node
  ASSERT_EQ(LIST_AddAfter(l, item(4), s), 0);   // after cursor 2
  ASSERT_EQ(LIST_AddBefore(l, item(3), s), 0);  // before cursor 4
  EXPECT_EQ(cursorItem(), 3);
  ASSERT_EQ(LIST_AddAfter(l, item(35), s), 0);  // between 3 and 4
  EXPECT_EQ(contents(), (std::vector<intptr_t>{2, 3, 35, 4}));

  // With no cursor: AddBefore goes before the head, AddAfter after the tail.
  l->cursor = nullptr;
  ASSERT_EQ(LIST_AddBefore(l, item(1), s), 0);
  EXPECT_EQ(cursorItem(), 1);
  l->cursor = nullptr;
  ASSERT_EQ(LIST_AddAfter(l, item(5), s), 0);
  EXPECT_EQ(cursorItem(), 5);
  EXPECT_EQ(contents(), (std::vector<intptr_t>{1, 2, 3, 35, 4, 5}));
  int32_t n = 0;
  LIST_Size(l, &n);
  EXPECT_EQ(n, 6);
}

TEST_F(ListTest, WalkOffTheEndThenAppendInOrder) {
  for (intptr_t i = 1; i <= 3; i++) ASSERT_EQ(LIST_AddAfter(l, item(i), s), 0);
  void *out = nullptr;
  std::vector<intptr_t> seen;
  // The loop ends when LIST_Next fails at the tail. That last call leaves one record with id 2 and
  // clears the cursor, so the next LIST_Next fails with id 3 instead.
  for (int32_t r = LIST_First(l, &out, s); r == 0; r = LIST_Next(l, &out, s))
    seen.push_back((intptr_t)out);
  EXPECT_EQ(seen, (std::vector<intptr_t>{1, 2, 3}));
  EXPECT_TRUE(errorIs(2, "LIST_Next"));
  EXPECT_EQ(l->cursor, nullptr);
  EXPECT_EQ(LIST_Next(l, &out, s), 1);
  EXPECT_TRUE(errorIs(3, "LIST_Next"));
  // With the cursor gone, 4 goes after the tail and becomes the cursor, so 5 follows it. Appending
  // after a complete walk therefore keeps the order.
  ASSERT_EQ(LIST_AddAfter(l, item(4), s), 0);
  ASSERT_EQ(LIST_AddAfter(l, item(5), s), 0);
  EXPECT_EQ(contents(), (std::vector<intptr_t>{1, 2, 3, 4, 5}));

  // Backwards, and off the front.
  seen.clear();
  for (int32_t r = LIST_Last(l, &out, s); r == 0; r = LIST_Previous(l, &out, s))
    seen.push_back((intptr_t)out);
  EXPECT_EQ(seen, (std::vector<intptr_t>{5, 4, 3, 2, 1}));
  EXPECT_TRUE(errorIs(2, "LIST_Previous"));
  EXPECT_EQ(l->cursor, nullptr);
  // The out argument may be null.
  EXPECT_EQ(LIST_First(l, nullptr, s), 0);
  // LIST_Current reads the cursor that LIST_First set, even though LIST_First was given no out
  // argument.
  EXPECT_EQ(LIST_Current(l, &out, s), 0);
  EXPECT_EQ(out, item(1));
}

TEST_F(ListTest, DeleteMovesCursorToFollowingNode) {
  for (intptr_t i = 1; i <= 3; i++) ASSERT_EQ(LIST_AddAfter(l, item(i), s), 0);
  // Head: the second node becomes head and cursor.
  ASSERT_EQ(LIST_First(l, nullptr, s), 0);
  ASSERT_EQ(LIST_Delete(l, s), 0);
  // From 1, 2, 3 the head is deleted, leaving 2 as both head and cursor. Deleting the tail 3 next
  // leaves no follower, so the cursor becomes null and must be set again before another delete.
  EXPECT_EQ(cursorItem(), 2);
  EXPECT_EQ((intptr_t)l->head->item, 2);
  // Tail: cursor becomes null.
  ASSERT_EQ(LIST_Last(l, nullptr, s), 0);
  ASSERT_EQ(LIST_Delete(l, s), 0);
  EXPECT_EQ(l->cursor, nullptr);
  EXPECT_EQ(contents(), (std::vector<intptr_t>{2}));
  // Only node: list empty.
  ASSERT_EQ(LIST_First(l, nullptr, s), 0);
  ASSERT_EQ(LIST_Delete(l, s), 0);
  EXPECT_EQ(l->head, nullptr);
  EXPECT_EQ(l->tail, nullptr);
  EXPECT_EQ(l->cursor, nullptr);
}

// Receives the addresses of item pointers, as a qsort callback over an array of pointers would,
// hence the extra dereference before strcmp.
int compareStrings(const void *a, const void *b) {
  return strcmp(*(const char *const *)a, *(const char *const *)b);
}

TEST_F(ListTest, SortOrdersItemsAndMovesCursorToHead) {
  const char *words[] = {"pear", "apple", "fig", "apple", "kiwi"};
  for (const char *w : words) ASSERT_EQ(LIST_AddAfter(l, (void *)w, s), 0);
  ASSERT_EQ(LIST_Sort(l, compareStrings, s), 0);
  EXPECT_EQ(l->cursor, l->head);
  std::vector<std::string> got;
  for (LIST_Node *n = l->head; n; n = n->next) got.push_back((const char *)n->item);
  EXPECT_EQ(got, (std::vector<std::string>{"apple", "apple", "fig", "kiwi", "pear"}));
  // Called only for its check that the forward and backward links agree after sorting.
  contents();
}

TEST_F(ListTest, MemoryShortageLeavesListUnchanged) {
  ASSERT_EQ(LIST_AddAfter(l, item(1), s), 0);
  ASSERT_EQ(LIST_AddAfter(l, item(2), s), 0);
  LIST_Node *cursor = l->cursor;
  // The first argument is how many allocations fail, the second how many succeed before that.
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(LIST_AddBefore(l, item(9), s), 1);
  EXPECT_EQ(l->cursor, cursor);
  EXPECT_EQ(contents(), (std::vector<intptr_t>{1, 2}));
  // The record comes from MOD_MMGR rather than MOD_LIST, so errorIs would not match it.
  EXPECT_TRUE(tarnw_test::takeLast(s, tarnw_test::Want().origin(MOD_MMGR)));

  MMFLAT_Test_FailNext(1, 0);
  // The sort has to fail before it compares anything: the items are the integers 1 and 2, which
  // compareStrings would read as string addresses.
  EXPECT_EQ(LIST_Sort(l, compareStrings, s), 1);
  EXPECT_EQ(contents(), (std::vector<intptr_t>{1, 2}));

  LIST_Handle *other = nullptr;
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(LIST_Alloc(&other, s), 1);
  EXPECT_EQ(other, nullptr);
}

}  // namespace
