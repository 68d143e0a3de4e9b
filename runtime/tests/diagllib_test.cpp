/*
 * Checks how diagnostic records are numbered, stored and looked up in a list, and what is left
 * when an allocation fails. The fixture allocates the list l before each test and frees it
 * afterwards, and add() appends a record with a text buffer of the given length. Teardown also
 * compares the error stack s with expectedErrors, so a test that leaves a record there on purpose
 * has to announce it.
 */
#include "runtime/diagllib.h"

#include <gtest/gtest.h>
#include <string.h>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"

namespace {

class DlistTest : public tarnw_test::StackTest {
 protected:
  void SetUp() override {
    tarnw_test::StackTest::SetUp();
    ASSERT_EQ(DLIST_Alloc(&l, s), 0);
  }
  // The injected shortage is switched off first, and the list is freed before the count is taken,
  // so a record pushed by the free would show up too. The base teardown comes last because s is
  // needed until then.
  void TearDown() override {
    MMFLAT_Test_FailNext(0, 0);
    EXPECT_EQ(DLIST_Free(l, s), 0);
    EXPECT_EQ(tarnw_test::errorCount(s), expectedErrors);
    tarnw_test::StackTest::TearDown();
  }
  DLIST_Diag *add(int32_t n) {
    DLIST_Diag *d = nullptr;
    EXPECT_EQ(DLIST_AllocDiag(l, n, &d, s), 0);
    return d;
  }
  LIST_Handle *l = nullptr;
  int32_t expectedErrors = 0;
};

TEST_F(DlistTest, RecordsAreNumberedAndCarryTheirBuffer) {
  DLIST_Diag *first = add(2049);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->diagNumber, 1);
  EXPECT_EQ(first->bufferLength, 2049);
  EXPECT_EQ(first->text, (char *)first + sizeof(DLIST_Diag));  // same block, right behind
  EXPECT_EQ(first->spare1, 0);
  EXPECT_EQ(first->spare2, 0);
  memset(first->text, 'x', 2048);  // the whole buffer is usable (ASan checks)
  first->text[2048] = '\0';
  DLIST_Diag *second = add(0);
  EXPECT_EQ(second->text, nullptr);
  EXPECT_EQ(second->diagNumber, 2);
  DLIST_Diag *third = add(10);
  EXPECT_EQ(third->diagNumber, 3);
  EXPECT_EQ(l->tail->item, third);  // appended after the last record

  // Even with the cursor moved to the head, new records go last.
  ASSERT_EQ(LIST_First(l, nullptr, s), 0);
  DLIST_Diag *fourth = add(1);
  EXPECT_EQ(fourth->diagNumber, 4);
  EXPECT_EQ(l->tail->item, fourth);

  int32_t found = -1;
  DLIST_Diag *got = nullptr;
  EXPECT_EQ(DLIST_GetDiag(l, 3, &found, &got, s), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(got, third);
  // A successful lookup also moves the cursor to the record it found.
  EXPECT_EQ(l->cursor->item, third);
  EXPECT_EQ(DLIST_GetDiag(l, 5, &found, &got, s), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(DLIST_GetDiag(l, 0, &found, &got, s), 0);
  EXPECT_EQ(found, 0);
}

TEST_F(DlistTest, ReinitRestartsNumbering) {
  int32_t found = -1;
  // The junk start value shows that a lookup without a match writes null instead of leaving the
  // pointer alone.
  DLIST_Diag *got = reinterpret_cast<DLIST_Diag *>(1);
  EXPECT_EQ(DLIST_GetDiag(l, 1, &found, &got, s), 0);  // empty list
  EXPECT_EQ(found, 0);
  EXPECT_EQ(got, nullptr);
  add(5);
  add(5);
  add(5);
  EXPECT_EQ(DLIST_Reinit(l, s), 0);
  int32_t count = -1;
  LIST_Size(l, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(l->cursor, nullptr);
  EXPECT_EQ(add(3)->diagNumber, 1);
  EXPECT_EQ(DLIST_GetDiag(l, 1, &found, &got, s), 0);
  EXPECT_EQ(found, 1);
}

TEST_F(DlistTest, MemoryShortageAddsNothing) {
  add(4);
  for (int pass = 0; pass < 2; pass++) {  // the record, then the list node
    DLIST_Diag *d = reinterpret_cast<DLIST_Diag *>(1);
    // The second argument is the number of allocations let through first: pass 0 fails at the
    // record, pass 1 at the node, when the record already exists. The list must stay at the one
    // record added above both times.
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(DLIST_AllocDiag(l, 100, &d, s), 1);
    EXPECT_EQ(d, reinterpret_cast<DLIST_Diag *>(1));
    int32_t count = -1;
    LIST_Size(l, &count);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(tarnw_test::takeLast(s, tarnw_test::Want().origin(MOD_MMGR)));
  }
  MMFLAT_Test_FailNext(0, 0);
  // Number 2 shows that the two failed attempts used up no number.
  EXPECT_EQ(add(1)->diagNumber, 2);
  DLIST_Diag *d = nullptr;
  EXPECT_EQ(DLIST_AllocDiag(l, -1, &d, s), 1);
  expectedErrors = 1;
}

}  // namespace
