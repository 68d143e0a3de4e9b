/*
 * Drives the ram allocation calls through normal use and forced failure. FailNext makes the memory
 * manager refuse a request while it is in scope, and ScopedErrorList gives the thread a list on
 * which the failure shows as a pending-memory flag rather than a counted error. Plain allocations
 * report failure as null, resizes as 1 with the caller's pointer left alone.
 */
#include "foundation/ramalloc.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;
using found_test::ScopedErrorList;

TEST(RamAlloc, ZeroBytesGiveAUsableBlock) {
  char *p = (char *)ramAlloc(0);
  ASSERT_NE(p, nullptr);
  // The write needs at least one byte behind a zero-size request.
  p[0] = 'x';
  ramFree(p);
  unsigned char *z = (unsigned char *)ramAllocZ(64);
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 64; i++) EXPECT_EQ(z[i], 0);
  ramFree(z);
  ramFree(nullptr);
}

// The count is an upper limit and a terminator ends the copy earlier: 3 of "abcde" gives "abc",
// while 3 of "a" gives just "a".
TEST(RamAlloc, CountedStringCopy) {
  struct Case {
    const char *text;
    size_t n;
    const char *expect;
  } cases[] = {{"abcde", 3, "abc"}, {"a", 3, "a"}, {"", 2, ""}, {"ab\0cd", 4, "ab"}};
  for (const Case &c : cases) {
    char *p = ramAllocStr(c.text, c.n);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, c.expect);
    ramFree(p);
  }
  char *d = ramAllocStr("hello");
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "hello");
  ramFree(d);
}

TEST(RamAlloc, FailuresRecordOnlyTheMemoryCondition) {
  ScopedErrorList errors;
  {
    FailNext f(1, 0);
    EXPECT_EQ(ramAlloc(10), nullptr);
  }
  EXPECT_TRUE(errors.memoryPending());
  EXPECT_EQ(errors.list.count, 0u);
  // Overwriting the flags drops the pending mark, so the next check sees a new failure and not
  // this one.
  errors.list.listFlags = VO_ERRLIST_KEEP_ALL;

  // A null text is a failure too.
  EXPECT_EQ(ramAllocStr(nullptr), nullptr);
  EXPECT_TRUE(errors.memoryPending());
  errors.list.listFlags = VO_ERRLIST_KEEP_ALL;

  // Sizes beyond the memory manager's 32-bit range fail, never truncate.
  EXPECT_EQ(ramAlloc((size_t)1 << 32), nullptr);
  EXPECT_TRUE(errors.memoryPending());
  errors.list.listFlags = VO_ERRLIST_KEEP_ALL;
  // The count decides, not the text: "x" is short, yet a count of INT32_MAX is refused.
  EXPECT_EQ(ramAllocStr("x", (size_t)INT32_MAX), nullptr);
  EXPECT_TRUE(errors.memoryPending());
}

TEST(RamAlloc, FailedResizeKeepsTheBlock) {
  ScopedErrorList errors;
  char *p = (char *)ramAlloc(8);
  ASSERT_NE(p, nullptr);
  memcpy(p, "abcdefg", 8);
  char *before = p;
  {
    FailNext f(1, 0);
    EXPECT_EQ(ramResize(&p, 1000), 1);
  }
  EXPECT_EQ(p, before);
  EXPECT_STREQ(p, "abcdefg");
  EXPECT_TRUE(errors.memoryPending());
  // Cut to 32 bits this size would be 0, so a truncating resize would not fail here.
  EXPECT_EQ(ramResize(&p, (size_t)1 << 33), 1);
  EXPECT_EQ(p, before);
  EXPECT_EQ(ramResizeZ(&p, 4096), 0);
  EXPECT_STREQ(p, "abcdefg");
  ramFree(p);
}

TEST(RamAlloc, LargeBlockForms) {
  void *p = ramAlloc64K();
  ASSERT_NE(p, nullptr);
  memset(p, 1, 65536);
  ramFree64K(p);
  void *h = ramAllocHuge(100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ramResizeHuge(&h, 200), 0);
  ramFreeHuge(h);
  EXPECT_EQ(ramIsAllocOK(), 1);
}

TEST(RamAlloc, WithoutAListNothingIsRecorded) {
  FailNext f(1, 0);
  EXPECT_EQ(ramAlloc(10), nullptr);
}

// Heap objects: a failed allocation gives null and runs no constructor.
TEST(RamAlloc, ObjectNewFailureRunsNoConstructor) {
  ScopedErrorList errors;
  // The live count is shared by the whole process, so compare with its value at the start, not
  // with zero.
  int before = found_test::IntObject::live;
  found_test::IntObject *o;
  {
    FailNext f(1, 0);
    o = new found_test::IntObject(1);
  }
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(found_test::IntObject::live, before);
  EXPECT_TRUE(errors.memoryPending());
  o = new found_test::IntObject(2);
  ASSERT_NE(o, nullptr);
  delete o;
  EXPECT_EQ(found_test::IntObject::live, before);
  VoObject *many;
  {
    FailNext f(1, 0);
    many = new VoObject[3];
  }
  EXPECT_EQ(many, nullptr);
  many = new VoObject[3];
  ASSERT_NE(many, nullptr);
  delete[] many;
}
