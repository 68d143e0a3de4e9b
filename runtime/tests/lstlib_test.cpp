/*
 * Exercises a doubly linked list that has no cursor: callers hold node pointers and pass them back
 * to insert or erase. After each group of changes the list is read in both directions and compared
 * with its stored count. Running out of memory is reported by a null result, with the list left as
 * it was.
 */
#include "runtime/lstlib.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/mmflat_test.h"

namespace {

std::vector<intptr_t> values(const MList *l) {
  std::vector<intptr_t> fwd, back;
  for (MList_Node *n = l->head; n; n = n->next) fwd.push_back((intptr_t)n->value);
  for (MList_Node *n = l->tail; n; n = n->previous) back.insert(back.begin(), (intptr_t)n->value);
  EXPECT_EQ(fwd, back) << "links disagree";
  // The count is stored separately from the links, so each insert and erase has to keep it in
  // step.
  EXPECT_EQ((size_t)l->count, fwd.size());
  return fwd;
}

void *v(intptr_t i) { return reinterpret_cast<void *>(i); }

TEST(MListTest, PushInsertEraseKeepOrderAndCount) {
  MList *l = MList_Create();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->count, 0);
  MList_Node *two = MList_PushBack(l, v(2));
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->user, nullptr);
  MList_PushBack(l, v(4));
  MList_PushFront(l, v(1));
  // Taken while 4 is the tail; the pointer stays valid through the inserts that follow.
  MList_Node *four = l->tail;
  MList_Insert(l, four, v(3));      // before a middle node
  MList_Insert(l, nullptr, v(0));   // null: at the front
  MList_Insert(l, l->head, v(-1));  // the head: at the front
  EXPECT_EQ(values(l), (std::vector<intptr_t>{-1, 0, 1, 2, 3, 4}));

  // The node before four holds 3 both before and after the erase, so the order in which the two
  // arguments are evaluated does not matter.
  EXPECT_EQ(MList_Erase(l, two), four->previous);  // gives the follower (3)
  EXPECT_EQ((intptr_t)MList_Erase(l, l->head)->value, 0);
  EXPECT_EQ(MList_Erase(l, four), nullptr);  // the tail has no follower
  EXPECT_EQ(values(l), (std::vector<intptr_t>{0, 1, 3}));

  MList_Clear(l);
  EXPECT_EQ(values(l), std::vector<intptr_t>{});
  EXPECT_EQ(l->head, nullptr);
  MList_PushBack(l, v(7));  // usable after clearing
  EXPECT_EQ(values(l), (std::vector<intptr_t>{7}));
  MList_Destroy(l);
}

TEST(MListTest, MemoryShortageGivesNullAndChangesNothing) {
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(MList_Create(), nullptr);
  // The single armed failure was used up by the call above, so this one succeeds. Each later
  // shortage has to be armed again.
  MList *l = MList_Create();
  ASSERT_NE(l, nullptr);
  MList_PushBack(l, v(1));
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(MList_PushBack(l, v(2)), nullptr);
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(MList_Insert(l, l->head, v(2)), nullptr);
  EXPECT_EQ(values(l), (std::vector<intptr_t>{1}));
  MMFLAT_Test_FailNext(0, 0);
  MList_Destroy(l);
}

}  // namespace
