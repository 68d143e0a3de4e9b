/*
 * Tests the error stack, which keeps ordinary records in a growing array and memory errors in one
 * reserved record inside the stack itself, so that a shortage can be reported without allocating.
 * Records are pushed, then taken from the oldest or the newest end, and a taken record is handed
 * back with ERRLIB_Error_Release. Shortages are injected with MMFLAT_Test_FailNext, whose second
 * argument is the number of allocations that still succeed beforehand. The last tests cover the
 * creation of a stack and records that belong to no stack.
 */
#include "runtime/errlib.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/mmflat.h"
#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"

namespace {

class ErrlibTest : public tarnw_test::StackTest {
 protected:
  int32_t count() { return tarnw_test::errorCount(s); }
  // A failed assertion here only leaves this helper, not the test that called it, so the test goes
  // on with fewer records.
  void push(int32_t id, int32_t origin = 7, const char *from = nullptr, const char *in = nullptr) {
    ASSERT_EQ(ERRLIB_ErrorStack_AddError(s, 50, id, origin, nullptr, from, in, 10, nullptr), 0);
  }
};

TEST_F(ErrlibTest, FreshStackIsEmpty) {
  EXPECT_EQ(count(), 0);
  ERRLIB_Error *e = reinterpret_cast<ERRLIB_Error *>(0x1);
  EXPECT_EQ(ERRLIB_ErrorStack_GetFirstError(s, &e), 1);
  EXPECT_EQ(ERRLIB_ErrorStack_GetLastError(s, &e), 1);
  EXPECT_EQ(ERRLIB_ErrorStack_PeekLastError(s, &e), 1);
  EXPECT_EQ(e, reinterpret_cast<ERRLIB_Error *>(0x1));  // out argument untouched
  int32_t idx = 5;
  // Finding nothing is not a failure: the call answers 0 and index -1 carries the outcome, so
  // callers have to look at the index.
  EXPECT_EQ(ERRLIB_ErrorStack_FindError(s, 50, 1, 7, nullptr, nullptr, &idx, nullptr), 0);
  EXPECT_EQ(idx, -1);
  EXPECT_EQ(s->capacity, 20);
}

TEST_F(ErrlibTest, NullArgumentsFail) {
  int32_t n;
  ERRLIB_Error *e;
  EXPECT_EQ(ERRLIB_ErrorStack_AddError(nullptr, 50, 1, 7, nullptr, nullptr, nullptr, 0, nullptr),
            1);
  EXPECT_EQ(ERRLIB_ErrorStack_GetNumberofErrors(nullptr, &n), 1);
  EXPECT_EQ(ERRLIB_ErrorStack_GetNumberofErrors(s, nullptr), 1);
  EXPECT_EQ(ERRLIB_ErrorStack_GetFirstError(s, nullptr), 1);
  EXPECT_EQ(ERRLIB_ErrorStack_PeekLastError(nullptr, &e), 1);
  EXPECT_EQ(ERRLIB_ErrorStack_FindError(nullptr, 50, 1, 7, nullptr, nullptr, &n, nullptr), 1);
  EXPECT_EQ(ERRLIB_ErrorStack_Clear(nullptr), 1);
  EXPECT_EQ(ERRLIB_Error_Release(nullptr, s), 1);
  EXPECT_EQ(ERRLIB_ErrorStack_Create(nullptr), 1);
}

TEST_F(ErrlibTest, GrowsByTenAndKeepsOrder) {
  // The array starts with room for 20 and grows only when a push finds it full: push 21 makes it
  // 30 and push 31 makes it 40.
  for (int i = 1; i <= 31; i++) {
    push(i);
    if (i == 20) {
      EXPECT_EQ(s->capacity, 20);
    }
    if (i == 21) {
      EXPECT_EQ(s->capacity, 30);
    }
  }
  EXPECT_EQ(s->capacity, 40);
  EXPECT_EQ(count(), 31);
  for (int i = 1; i <= 31; i++) {
    ERRLIB_Error *e = nullptr;
    // Taking the first error removes it from the stack, so the ids come back as 1 to 31 in the
    // order they were pushed, and the caller has to release each one.
    ASSERT_EQ(ERRLIB_ErrorStack_GetFirstError(s, &e), 0);
    EXPECT_EQ(e->id, i);
    ERRLIB_Error_Release(e, s);
  }
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(s->capacity, 40);  // never shrinks
}

TEST_F(ErrlibTest, DrainOrderBothWays) {
  push(1);
  push(2);
  push(3);
  ERRLIB_Error *e;
  // Peeking leaves the record in the stack, which still owns it, so the count stays 3 and nothing
  // is released here.
  ASSERT_EQ(ERRLIB_ErrorStack_PeekLastError(s, &e), 0);
  EXPECT_EQ(e->id, 3);
  EXPECT_EQ(count(), 3);
  for (int want : {3, 2, 1}) {
    ASSERT_EQ(ERRLIB_ErrorStack_GetLastError(s, &e), 0);
    EXPECT_EQ(e->id, want);
    ERRLIB_Error_Release(e, s);
  }
  EXPECT_EQ(ERRLIB_ErrorStack_GetLastError(s, &e), 1);
}

TEST_F(ErrlibTest, RecordOwnsCopiesOfTexts) {
  std::string from = "pthread_mutex_lock";
  ASSERT_EQ(ERRLIB_ErrorStack_AddError(s, 50, 4, 1, "desc", from.c_str(), "CS_Enter", 77, "p"), 0);
  // Changing the caller's string after the push shows that the record does not point into it.
  from[0] = 'X';
  ERRLIB_Error *e;
  ASSERT_EQ(ERRLIB_ErrorStack_GetFirstError(s, &e), 0);
  EXPECT_STREQ(e->fromFunction, "pthread_mutex_lock");
  EXPECT_STREQ(e->inFunction, "CS_Enter");
  EXPECT_STREQ(e->description, "desc");
  EXPECT_STREQ(e->params, "p");
  EXPECT_EQ(e->line, 77);
  EXPECT_NE(e->time, 0);
  ERRLIB_Error_Release(e, s);
}

TEST_F(ErrlibTest, MemoryErrorUsesReservedRecordFirst) {
  push(1);
  push(2);
  ASSERT_EQ(ERRLIB_ErrorStack_AddError(s, 50, 1, 2, nullptr, "malloc", "a.c", 5, "12"), 0);
  EXPECT_EQ(count(), 3);
  ERRLIB_Error *e;
  // The memory error was pushed third but comes out first even from the oldest end. The count of 3
  // is made up of two array records and the reserved one.
  ASSERT_EQ(ERRLIB_ErrorStack_GetFirstError(s, &e), 0);
  EXPECT_EQ(e, &s->reserved);
  EXPECT_EQ(e->origin, 2);
  EXPECT_STREQ(e->params, "12");
  ERRLIB_Error_Release(e, s);  // only clears it
  EXPECT_STREQ(s->reserved.params, "");
  EXPECT_EQ(count(), 2);

  // From the newest end the reserved record comes first as well. Taking it is enough to vacate it:
  // the next call moves on to id 2 although no release came between.
  ASSERT_EQ(ERRLIB_ErrorStack_AddError(s, 50, 1, 2, nullptr, "malloc", "a.c", 5, "12"), 0);
  ASSERT_EQ(ERRLIB_ErrorStack_GetLastError(s, &e), 0);
  EXPECT_EQ(e, &s->reserved);
  ASSERT_EQ(ERRLIB_ErrorStack_GetLastError(s, &e), 0);
  EXPECT_EQ(e->id, 2);
  ERRLIB_Error_Release(e, s);
}

TEST_F(ErrlibTest, SecondMemoryErrorReplacesFirst) {
  ASSERT_EQ(ERRLIB_ErrorStack_AddError(s, 50, 1, 2, "first", "malloc", "a.c", 1, "100"), 0);
  // There is only one reserved record, so the count stays 1. Null texts have to overwrite the
  // earlier ones, or "first" and "100" would appear to belong to the calloc error.
  ASSERT_EQ(ERRLIB_ErrorStack_AddError(s, 50, 1, 2, nullptr, "calloc", "b.c", 2, nullptr), 0);
  EXPECT_EQ(count(), 1);
  EXPECT_STREQ(s->reserved.fromFunction, "calloc");
  EXPECT_STREQ(s->reserved.description, "");  // no text of the earlier error
  EXPECT_STREQ(s->reserved.params, "");
}

TEST_F(ErrlibTest, ReservedRecordCutsTexts) {
  std::string in(80, 'a');
  // Varied letters make the two ends of the text distinguishable: it starts with 'A', while
  // position 30 holds 'E', as 30 % 26 is 4.
  for (int i = 0; i < 80; i++) in[i] = 'A' + i % 26;
  std::string params(150, '7');
  std::string desc(60, 'd');
  ASSERT_EQ(ERRLIB_ErrorStack_AddError(s, 50, 1, 2, desc.c_str(), desc.c_str(), in.c_str(), 3,
                                       params.c_str()),
            0);
  // This field keeps the end of a long text: of 80 characters the first 30 are dropped and the
  // last 50 stay. The other fields keep the beginning, 100 characters for the parameters and 50
  // for the other two.
  EXPECT_EQ(std::string(s->reserved.inFunction), in.substr(30));
  EXPECT_EQ(std::string(s->reserved.params), params.substr(0, 100));
  EXPECT_EQ(std::string(s->reserved.description), desc.substr(0, 50));
  EXPECT_EQ(std::string(s->reserved.fromFunction), desc.substr(0, 50));
}

TEST_F(ErrlibTest, FindError) {
  push(5, 7, "malloc", "LIST_Add");
  push(6, 7, nullptr, "LIST_Add");
  push(5, 7, "MALLOC", nullptr);
  int32_t idx;
  ERRLIB_Error *e;
  // Function names compare without regard to case and a null text matches anything. Records 0 and
  // 2 both fit here, and the oldest one is reported.
  ASSERT_EQ(ERRLIB_ErrorStack_FindError(s, 50, 5, 7, "Malloc", nullptr, &idx, &e), 0);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(e, s->records[0]);
  // A given text never matches a null field.
  ERRLIB_ErrorStack_FindError(s, 50, 6, 7, "malloc", nullptr, &idx, &e);
  EXPECT_EQ(idx, -1);
  EXPECT_EQ(e, nullptr);
  // When both texts are given, both have to match. The pointer for the found record may be null if
  // only the index is wanted.
  ERRLIB_ErrorStack_FindError(s, 50, 5, 7, "malloc", "list_add", &idx, nullptr);
  EXPECT_EQ(idx, 0);
  // The second argument takes part in the match too: the records were pushed with 50, so 10 finds
  // none of them.
  ERRLIB_ErrorStack_FindError(s, 10, 5, 7, nullptr, nullptr, &idx, nullptr);
  EXPECT_EQ(idx, -1);
  // A matching reserved record gives index 0 and no record.
  ERRLIB_ErrorStack_AddError(s, 50, 1, 2, nullptr, "malloc", "x.c", 1, "8");
  ERRLIB_ErrorStack_FindError(s, 50, 1, 2, "MALLOC", nullptr, &idx, &e);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(e, nullptr);
  // Empty reserved texts count as no text.
  ERRLIB_ErrorStack_FindError(s, 50, 1, 2, nullptr, "", &idx, &e);
  EXPECT_EQ(idx, -1);
}

TEST_F(ErrlibTest, RemoveLastError) {
  push(1, 7);
  push(2, 8);
  // The newest record is removed only if id and origin both match. It is (2, 8) here, so (2, 7)
  // and (1, 8) are refused and both records stay.
  EXPECT_EQ(ERRLIB_ErrorStack_RemoveLastError(s, 2, 7), 1);
  EXPECT_EQ(ERRLIB_ErrorStack_RemoveLastError(s, 1, 8), 1);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(ERRLIB_ErrorStack_RemoveLastError(s, 2, 8), 0);
  EXPECT_EQ(count(), 1);
  ERRLIB_ErrorStack_AddError(s, 50, 1, 2, nullptr, "malloc", "x.c", 1, "8");
  EXPECT_EQ(ERRLIB_ErrorStack_RemoveLastError(s, 1, 7), 1);  // reserved is newest
  EXPECT_EQ(ERRLIB_ErrorStack_RemoveLastError(s, 1, 2), 0);
  // This form removes the newest record whatever it is and answers 1 once the stack is empty.
  EXPECT_EQ(ERRLIB_ErrorStack_RemoveLastError_U(s), 0);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(ERRLIB_ErrorStack_RemoveLastError_U(s), 1);
}

TEST_F(ErrlibTest, ClearKeepsStackUsable) {
  push(1);
  // With one record in the array and one in the reserved place, Clear has to empty both to bring
  // the count to 0.
  ERRLIB_ErrorStack_AddError(s, 50, 1, 2, nullptr, "malloc", "x.c", 1, "8");
  EXPECT_EQ(ERRLIB_ErrorStack_Clear(s), 0);
  EXPECT_EQ(count(), 0);
  push(3);
  EXPECT_EQ(count(), 1);
}

TEST_F(ErrlibTest, SupervisorErrors) {
  // A missing or empty function name and a first code of 0 are refused without leaving a record.
  EXPECT_EQ(ERRLIB_ErrorStack_Add_SMError(s, "f", 1, nullptr, 5, 6), 1);
  EXPECT_EQ(ERRLIB_ErrorStack_Add_SMError(s, "f", 1, "", 5, 6), 1);
  EXPECT_EQ(ERRLIB_ErrorStack_Add_SMError(s, "f", 1, "g", 0, 6), 1);
  EXPECT_EQ(count(), 0);
  // The second code is optional: 0 adds just the record for the first code. With 5 and 6 there are
  // two more, origin 23 for the first code and 24 for the second, which makes three in all.
  EXPECT_EQ(ERRLIB_ErrorStack_Add_SMError(s, "f", 9, "g", 5, 0), 0);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(ERRLIB_ErrorStack_Add_SMError(s, "f", 9, "g", 5, 6), 0);
  ASSERT_EQ(count(), 3);
  EXPECT_EQ(s->records[1]->origin, 23);
  EXPECT_EQ(s->records[2]->origin, 24);
  EXPECT_EQ(s->records[2]->id, 6);
  EXPECT_STREQ(s->records[2]->inFunction, "g");
  EXPECT_EQ(s->records[2]->line, 9);
}

// The push helpers: origin, id, from- and in-function, the caller's line,
// parameters; every form answers 1, also for a null stack.
TEST_F(ErrlibTest, PushHelpersFillOneRecordEach) {
  using tarnw_test::Want;
  // This computes the line of the push directly below, so nothing may be inserted between the two
  // statements.
  const int32_t line = __LINE__ + 1;
  EXPECT_EQ(ERRLIB_PUSH(s, MOD_SPDU, 3, __func__), 1);
  EXPECT_EQ(ERRLIB_PUSH_P(s, MOD_SESMGR, 4, "g", "k=v"), 1);
  EXPECT_EQ(ERRLIB_PUSH_OS(s, MOD_TCPIP, 111, "connect", "h"), 1);
  EXPECT_EQ(ERRLIB_Push(s, SEV_WARNING, MOD_FMGR, 5, "from", nullptr, 77, nullptr), 1);
  EXPECT_TRUE(tarnw_test::recordsAre(
      s, {Want().origin(MOD_SPDU).id(3).from(nullptr).in(__func__).params(nullptr),
          Want().origin(MOD_SESMGR).id(4).from(nullptr).in("g").params("k=v"),
          Want().origin(MOD_TCPIP).id(111).from("connect").in("h"),
          Want().severity(SEV_WARNING).origin(MOD_FMGR).id(5).from("from").in(nullptr)}))
      << tarnw_test::describe(s);
  EXPECT_EQ(s->records[0]->line, line);
  EXPECT_EQ(s->records[3]->line, 77);
  EXPECT_EQ(ERRLIB_PUSH(nullptr, MOD_SPDU, 3, "f"), 1);
}

TEST_F(ErrlibTest, ShortageWhilePushingLandsInReservedRecord) {
  push(1);
  // The very first allocation, the record itself, fails. The reserved record then names the
  // allocator that failed, and the error being pushed is lost.
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(ERRLIB_ErrorStack_AddError(s, 50, 9, 7, nullptr, "x", "y", 1, nullptr), 1);
  EXPECT_EQ(s->count, 1);
  EXPECT_EQ(s->reservedInUse, 1);
  EXPECT_STREQ(s->reserved.fromFunction, "calloc");
  // A failing text copy loses the push too.
  MMFLAT_Test_FailNext(1, 1);
  EXPECT_EQ(ERRLIB_ErrorStack_AddError(s, 50, 9, 7, nullptr, "x", "y", 1, nullptr), 1);
  EXPECT_EQ(s->count, 1);
  EXPECT_STREQ(s->reserved.fromFunction, "malloc");
  // Growing the array fails: nothing added.
  for (int i = 0; i < 19; i++) push(i);
  // The first record and the 19 added above fill the capacity of 20, so this push cannot avoid
  // growing the array.
  MMFLAT_Test_FailNext(1, 2);  // record and text pass, the array's growth fails
  EXPECT_EQ(ERRLIB_ErrorStack_AddError(s, 50, 9, 7, nullptr, "x", nullptr, 1, nullptr), 1);
  EXPECT_EQ(s->count, 20);
  EXPECT_STREQ(s->reserved.fromFunction, "realloc");
}

TEST(ErrlibCreate, ShortageGivesNoStack) {
  ERRLIB_ErrorStack *s = nullptr;
  // Creating a stack takes five allocations. Passes 0 to 4 fail at a different one each and must
  // leave s null, while in pass 5 the shortage comes too late and creation succeeds.
  for (int pass = 0; pass < 6; pass++) {
    MMFLAT_Test_FailNext(1, pass);
    int rc = ERRLIB_ErrorStack_Create(&s);
    // The shortage is switched off before the checks because the successful pass does not use it
    // up.
    MMFLAT_Test_FailNext(0, 0);
    if (rc == 0) {
      EXPECT_EQ(pass, 5);
      ERRLIB_ErrorStack_Destroy(s);
    } else {
      EXPECT_EQ(s, nullptr);
    }
  }
}

TEST(ErrlibRecord, AttributesAndCopy) {
  ERRLIB_Error *e = nullptr, *c = nullptr;
  ASSERT_EQ(ERRLIB_Error_Create(&e, nullptr), 0);
  EXPECT_NE(e->time, 0);
  const struct {
    int32_t attr;
    int32_t value;
  } ints[] = {{0, 50}, {1, 4}, {2, 7}, {6, 99}};
  // Attributes 0, 1, 2 and 6 hold numbers, while 3, 4, 5 and 7 hold texts. Each accessor refuses
  // the other kind, and 8 and -1 are out of range.
  for (auto &c : ints) EXPECT_EQ(ERRLIB_Error_SetInt32(e, c.attr, c.value), 0);
  for (auto &c : ints) {
    int32_t v = -1;
    EXPECT_EQ(ERRLIB_Error_GetInt32(e, c.attr, &v), 0);
    EXPECT_EQ(v, c.value);
  }
  int32_t v;
  for (int32_t bad : {3, 4, 5, 7, 8, -1}) {
    EXPECT_EQ(ERRLIB_Error_GetInt32(e, bad, &v), 1);
    EXPECT_EQ(ERRLIB_Error_SetInt32(e, bad, 1), 1);
  }
  EXPECT_EQ(ERRLIB_Error_GetInt32(e, 0, nullptr), 1);
  for (int32_t attr : {3, 4, 5, 7}) EXPECT_EQ(ERRLIB_Error_SetChar(e, attr, "txt", nullptr), 0);
  EXPECT_EQ(ERRLIB_Error_SetChar(e, 5, "other", nullptr), 0);
  // A null text is refused and does not erase the stored one: "other" is still there when it is
  // read below.
  EXPECT_EQ(ERRLIB_Error_SetChar(e, 5, nullptr, nullptr), 1);
  EXPECT_EQ(ERRLIB_Error_SetChar(e, 1, "x", nullptr), 1);
  char *t = nullptr;
  EXPECT_EQ(ERRLIB_Error_GetChar(e, 5, &t), 0);
  EXPECT_STREQ(t, "other");
  EXPECT_EQ(ERRLIB_Error_GetChar(e, 2, &t), 1);

  ASSERT_EQ(ERRLIB_Error_Create(&c, nullptr), 0);
  // The target already has a text of its own, so the copy has to replace filled fields. Afterwards
  // the texts are equal but stored separately, so either record can be destroyed alone.
  ERRLIB_Error_SetChar(c, 3, "old", nullptr);
  ASSERT_EQ(ERRLIB_Error_Copy(c, e, nullptr), 0);
  EXPECT_STREQ(c->inFunction, "other");
  EXPECT_NE(c->inFunction, e->inFunction);
  EXPECT_EQ(c->line, 99);
  EXPECT_EQ(c->time, e->time);

  // Clearing resets origin and texts but keeps the creation time.
  time_t keep = e->time;
  EXPECT_EQ(ERRLIB_Error_Clear(e, nullptr), 0);
  EXPECT_EQ(e->origin, 0);
  EXPECT_EQ(e->inFunction, nullptr);
  EXPECT_EQ(e->time, keep);

  // A free-standing record of origin 2 is freed like any other.
  ERRLIB_Error_SetInt32(c, 2, 2);
  EXPECT_EQ(ERRLIB_Error_Destroy(c, nullptr), 0);
  EXPECT_EQ(ERRLIB_Error_Destroy(e, nullptr), 0);

  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(ERRLIB_Error_Create(&e, nullptr), 1);
}

}  // namespace
