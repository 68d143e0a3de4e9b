/*
 * Puts the memory layer's allocate, resize, duplicate and free calls through success and forced
 * failure, using the error stack s that the fixture's base supplies. MMFLAT_Test_FailNext arms
 * failures ahead of a call, and the record a failed request leaves is read back through
 * ERRLIB_ErrorStack_GetLastError or straight from s->reserved. Armed failures are used up by later
 * requests, so each test arms exactly as many as it then consumes.
 */
#include "runtime/mmflat.h"

#include <gtest/gtest.h>
#include <string.h>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"

namespace {

class MmflatTest : public tarnw_test::StackTest {
 protected:
};

TEST_F(MmflatTest, FailuresAreReportedWithCallerAndSize) {
  // The text copies report as "malloc" with a size in bytes that includes the terminator: "abc"
  // asks for 3 + 1 = 4, and the four 16-bit units of w ask for 4 * 2 = 8.
  struct Case {
    const char *call;
    void *(*run)(ERRLIB_ErrorStack *);
    const char *params;
  } cases[] = {
      {"malloc", [](ERRLIB_ErrorStack *s) { return MMFLAT_New(40, s, "a.c", 11); }, "40"},
      {"calloc", [](ERRLIB_ErrorStack *s) { return MMFLAT_NewClear(41, s, "a.c", 11); }, "41"},
      {"malloc", [](ERRLIB_ErrorStack *s) { return (void *)MMFLAT_StrDup("abc", s, "a.c", 11); },
       "4"},
      {"malloc",
       [](ERRLIB_ErrorStack *s) {
         static const uint16_t w[] = {1, 2, 3, 0};
         return (void *)MMFLAT_WcsDup(w, s, "a.c", 11);
       },
       "8"},
  };
  for (auto &c : cases) {
    MMFLAT_Test_FailNext(1, 0);
    EXPECT_EQ(c.run(s), nullptr) << c.call;
    ERRLIB_Error *e = nullptr;
    ASSERT_EQ(ERRLIB_ErrorStack_GetLastError(s, &e), 0);
    EXPECT_EQ(e->severity, 50);
    EXPECT_EQ(e->id, 1);
    EXPECT_EQ(e->origin, 2);
    EXPECT_STREQ(e->fromFunction, c.call);
    EXPECT_STREQ(e->inFunction, "a.c");
    EXPECT_EQ(e->line, 11);
    EXPECT_STREQ(e->params, c.params);
    EXPECT_STREQ(e->description, "");
    ERRLIB_Error_Release(e, s);
  }
}

TEST_F(MmflatTest, FailedResizeKeepsOldBlock) {
  char *p = (char *)MMFLAT_New(8, MM_AT(s));
  ASSERT_NE(p, nullptr);
  memcpy(p, "1234567", 8);
  MMFLAT_Test_FailNext(1, 0);
  // The result is not stored in p, because a failed resize returns null while the old block stays
  // allocated and p is its last pointer.
  EXPECT_EQ(MMFLAT_Resize(p, 1000, s, "r.c", 3), nullptr);
  EXPECT_STREQ(p, "1234567");
  EXPECT_STREQ(s->reserved.params, "1000");
  EXPECT_STREQ(s->reserved.fromFunction, "realloc");
  p = (char *)MMFLAT_Resize(p, 1000, MM_AT(s));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "1234567");
  EXPECT_EQ(MMFLAT_Free(p, MM_AT(s)), nullptr);
}

TEST_F(MmflatTest, NullStackLeavesNoTrace) {
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(MMFLAT_New(10, MM_AT(nullptr)), nullptr);
  // A pending count of 0 shows that the null came from the armed failure and not from the missing
  // stack.
  EXPECT_EQ(MMFLAT_Test_Pending(), 0);
  EXPECT_EQ(MMFLAT_Free(nullptr, MM_AT(nullptr)), nullptr);
}

TEST_F(MmflatTest, NegativeSizeIsAFailedRequest) {
  EXPECT_EQ(MMFLAT_New(-5, s, "n.c", 1), nullptr);
  EXPECT_STREQ(s->reserved.params, "-5");
}

TEST_F(MmflatTest, DuplicatesAndNullTexts) {
  char *e = MMFLAT_StrDup("", MM_AT(s));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[0], '\0');
  MMFLAT_Free(e, MM_AT(s));

  // 0xFFFF in the middle must not end the copy; the comparison covers 4 units * 2 = 8 bytes,
  // terminator included.
  const uint16_t w[] = {0x41, 0xFFFF, 0x42, 0};
  uint16_t *c = MMFLAT_WcsDup(w, MM_AT(s));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(memcmp(c, w, 8), 0);
  MMFLAT_Free(c, MM_AT(s));

  EXPECT_EQ(MMFLAT_StrDup(nullptr, s, "d.c", 4), nullptr);
  EXPECT_STREQ(s->reserved.description, "MMFLAT_StrDup");
  EXPECT_EQ(s->reserved.id, 2);
  EXPECT_STREQ(s->reserved.fromFunction, "");
  EXPECT_EQ(MMFLAT_WcsDup(nullptr, s, "d.c", 4), nullptr);
  EXPECT_STREQ(s->reserved.description, "MMFLAT_WcsDup");

  void *z = MMFLAT_NewClear(16, MM_AT(s));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(((char *)z)[15], 0);
  MMFLAT_Free(z, MM_AT(s));
  EXPECT_EQ(MMFLAT_ValidSize(-1, MM_AT(s)), 1);
}

TEST_F(MmflatTest, FailureSwitchPassesThenFails) {
  // The first argument is how many requests fail, the second how many pass before that. With (2,
  // 1) a succeeds, two requests fail, and b succeeds again.
  MMFLAT_Test_FailNext(2, 1);
  void *a = MMFLAT_New(1, MM_AT(s));
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(MMFLAT_New(1, MM_AT(s)), nullptr);
  EXPECT_EQ(MMFLAT_New(1, MM_AT(s)), nullptr);
  void *b = MMFLAT_New(1, MM_AT(s));
  EXPECT_NE(b, nullptr);
  MMFLAT_Free(a, MM_AT(s));
  MMFLAT_Free(b, MM_AT(s));
}

}  // namespace
