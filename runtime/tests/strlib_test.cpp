/*
 * Checks two string types: a STR_String that owns a separate text buffer, and a STR2_Block that
 * keeps its head and text in one allocation. Block operations take the address of the caller's
 * pointer, since growing may move the block. Both are put through changes, including with their
 * own text as the source, and through planned allocation failures, after which the old content
 * must still be there. Error records are popped newest first and compared with the failing call.
 */
#include "runtime/strlib.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"

namespace {

class StrTest : public tarnw_test::StackTest {
 protected:
  int32_t errors() { return tarnw_test::errorCount(s); }
  // Pops the newest record, checking origin, id and the reporting function
  // (when given).
  [[nodiscard]] ::testing::AssertionResult errorIs(int32_t origin, int32_t id, const char *from) {
    tarnw_test::Want want = tarnw_test::Want().origin(origin).id(id);
    // Null skips this check, for cases where the reporting allocation function does not matter.
    if (from) want.from(from);
    return tarnw_test::takeLast(s, want);
  }
  // The block's head fields, read as bytes.
  static int32_t capacityOf(const STR2_Block *b) {
    int32_t v;
    // Copies the bytes so that the test depends on the offsets 0 and 4 and not on how the type is
    // declared.
    memcpy(&v, b, 4);
    return v;
  }
  static int32_t lengthOf(const STR2_Block *b) {
    int32_t v;
    memcpy(&v, (const char *)b + 4, 4);
    return v;
  }
  void expectBlock(STR2_Block *b, const std::string &text) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(lengthOf(b), (int32_t)text.size());
    EXPECT_EQ(STR2_Length(b), (int32_t)text.size());
    // Eight bytes of head, the text and its NUL, rounded up to a multiple of 8. Nine characters
    // need 18 bytes and give 24; an empty text needs 9 and gives 16.
    EXPECT_EQ(capacityOf(b), (int32_t)((text.size() + 16) & ~(size_t)7));
    EXPECT_EQ(STR2_Get(b), (char *)b + 8);
    // Takes one byte more than the length so that the closing NUL is compared as well.
    EXPECT_EQ(std::string(STR2_Get(b), text.size() + 1), text + std::string(1, '\0'));
  }
};

TEST_F(StrTest, SetAppendPrependAndUnset) {
  STR_String str;
  ASSERT_EQ(STR_Construct(&str), 0);
  EXPECT_EQ(STR_Get(&str), nullptr);
  EXPECT_EQ(STR_Length(&str), 0);
  ASSERT_EQ(STR_Append(&str, "a", s), 0);  // unset string takes a copy
  ASSERT_EQ(STR_Append(&str, "b", s), 0);
  EXPECT_STREQ(STR_Get(&str), "ab");
  EXPECT_EQ(str.length, 2);
  // Kept to show that adding an empty or null text does not even replace the buffer.
  char *before = STR_Get(&str);
  ASSERT_EQ(STR_Append(&str, "", s), 0);
  ASSERT_EQ(STR_Append(&str, nullptr, s), 0);
  ASSERT_EQ(STR_Prepend(&str, nullptr, s), 0);
  EXPECT_EQ(STR_Get(&str), before);  // nothing changed
  ASSERT_EQ(STR_Prepend(&str, "xy", s), 0);
  EXPECT_STREQ(STR_Get(&str), "xyab");
  EXPECT_EQ(STR_Length(&str), 4);
  // Appending the string's own text.
  ASSERT_EQ(STR_Append(&str, STR_Get(&str), s), 0);
  // The source lies in the buffer being extended, so the append must not read it from a place it
  // has already given up.
  EXPECT_STREQ(STR_Get(&str), "xyabxyab");
  ASSERT_EQ(STR_Set(&str, nullptr, s), 0);
  EXPECT_EQ(STR_Get(&str), nullptr);
  EXPECT_EQ(STR_Length(&str), 0);
  ASSERT_EQ(STR_CopyBuffer(&str, "abc\0def", 7, s), 0);
  EXPECT_EQ(str.length, 7);
  // Compares eight bytes: the seven copied and the NUL added behind them.
  EXPECT_EQ(memcmp(STR_Get(&str), "abc\0def", 8), 0);
  // The length field says 7, but the function stops at the first NUL, so the two differ for binary
  // content.
  EXPECT_EQ(STR_Length(&str), 3);  // measured up to the NUL
  ASSERT_EQ(STR_CopyBuffer(&str, nullptr, 5, s), 0);
  // Null as the source unsets the string, whatever the count.
  EXPECT_EQ(STR_Get(&str), nullptr);
  ASSERT_EQ(STR_Deconstruct(&str, s), 0);
  EXPECT_EQ(errors(), 0);
}

TEST_F(StrTest, NullStringIsErrorOne) {
  // The calls run while the array is being filled, in the order written, so all six records are on
  // the stack before the first is checked.
  struct {
    const char *name;
    int32_t r;
  } cases[] = {
      {"STR_Set", STR_Set(nullptr, "x", s)},
      {"STR_CopyBuffer", STR_CopyBuffer(nullptr, "x", 1, s)},
      {"STR_Append", STR_Append(nullptr, "x", s)},
      {"STR_Prepend", STR_Prepend(nullptr, "x", s)},
      {"STR_Deconstruct", STR_Deconstruct(nullptr, s)},
      {"STR_Free", STR_Free(nullptr, s)},
  };
  // Runs backwards because errorIs takes the newest record off first.
  for (int i = (int)(sizeof cases / sizeof cases[0]) - 1; i >= 0; i--) {
    EXPECT_EQ(cases[i].r, 1) << cases[i].name;
    EXPECT_TRUE(errorIs(8, 1, cases[i].name));
  }
  EXPECT_EQ(errors(), 0);
  // These three take no error stack, so the return value is the only sign.
  EXPECT_EQ(STR_Construct(nullptr), 1);
  EXPECT_EQ(STR_Get(nullptr), nullptr);
  EXPECT_EQ(STR_Length(nullptr), 0);
}

TEST_F(StrTest, MemoryShortageLeavesStringUnchanged) {
  STR_String *str = STR_NewSet("keep", s);
  ASSERT_NE(str, nullptr);
  struct {
    // Lambdas without captures convert to this plain function pointer.
    const char *name;
    int32_t (*op)(STR_String *, ERRLIB_ErrorStack *);
  } cases[] = {
      {"set", [](STR_String *x, ERRLIB_ErrorStack *st) { return STR_Set(x, "other", st); }},
      {"append", [](STR_String *x, ERRLIB_ErrorStack *st) { return STR_Append(x, "more", st); }},
      {"prepend", [](STR_String *x, ERRLIB_ErrorStack *st) { return STR_Prepend(x, "pre", st); }},
      {"copy", [](STR_String *x, ERRLIB_ErrorStack *st) { return STR_CopyBuffer(x, "ab", 2, st); }},
  };
  for (auto &c : cases) {
    // Makes the next allocation fail, so each operation must obtain its memory before it touches
    // the old text.
    MMFLAT_Test_FailNext(1, 0);
    EXPECT_EQ(c.op(str, s), 1) << c.name;
    EXPECT_STREQ(STR_Get(str), "keep") << c.name;
    EXPECT_EQ(str->length, 4);
    EXPECT_TRUE(errorIs(2, 1, nullptr));
  }
  // A negative byte count is a failed request, nothing changes.
  EXPECT_EQ(STR_CopyBuffer(str, "ab", -3, s), 1);
  EXPECT_STREQ(STR_Get(str), "keep");
  EXPECT_TRUE(errorIs(2, 1, "malloc"));
  EXPECT_EQ(STR_Free(str, s), 0);
  // NewSet leaves nothing behind when the text copy fails.
  MMFLAT_Test_FailNext(1, 1);
  // The second argument lets one allocation succeed first: the string object is created, then the
  // copy of its text fails.
  EXPECT_EQ(STR_NewSet("abc", s), nullptr);
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(STR_New(s), nullptr);
}

TEST_F(StrTest, BlockSizesFollowContent) {
  STR2_Block *b = STR2_New(0, s);
  expectBlock(b, "");
  EXPECT_EQ(capacityOf(b), 16);
  STR2_Free(b, s);
  b = STR2_New(100, s);  // room for 100 bytes
  // 8 + 100 + 1 = 109, rounded up to 112.
  EXPECT_EQ(capacityOf(b), 112);
  STR2_Free(b, s);
  b = STR2_NewSet("123456789", s);
  expectBlock(b, "123456789");
  EXPECT_EQ(capacityOf(b), 24);
  // The address stays the same while the recorded capacity falls from 24 to 16, following the
  // content.
  ASSERT_EQ(STR2_Set(&b, "1234567", s), b);  // shrinking content, same block
  expectBlock(b, "1234567");
  EXPECT_EQ(capacityOf(b), 16);
  STR2_Free(b, s);
  STR2_Free(nullptr, s);
}

TEST_F(StrTest, BlockChangesAndGrowth) {
  STR2_Block *b = STR2_NewSet("cd", s);
  ASSERT_NE(STR2_Prepend(&b, "ab", s), nullptr);
  expectBlock(b, "abcd");
  ASSERT_NE(STR2_Append(&b, "efghijklmnopqrstuvwxyz", s), nullptr);
  expectBlock(b, "abcdefghijklmnopqrstuvwxyz");
  ASSERT_NE(STR2_CopyBuffer(&b, "xyz", 2, s), nullptr);
  // Only two of the three characters are asked for.
  expectBlock(b, "xy");
  // Texts taken from the block itself, across a growth.
  ASSERT_NE(STR2_Append(&b, STR2_Get(b), s), nullptr);
  expectBlock(b, "xyxy");
  std::string big(40, 'q');
  ASSERT_NE(STR2_Append(&b, big.c_str(), s), nullptr);
  // The text grows from 44 to 88 characters and the capacity from 56 to 104, so the source may
  // move along with the block.
  ASSERT_NE(STR2_Append(&b, STR2_Get(b), s), nullptr);
  expectBlock(b, "xyxy" + big + "xyxy" + big);
  ASSERT_NE(STR2_Set(&b, "abcd", s), nullptr);
  // The source "cd" sits inside the block, and making room at the front shifts it before it can be
  // copied in.
  ASSERT_NE(STR2_Prepend(&b, STR2_Get(b) + 2, s), nullptr);
  expectBlock(b, "cdabcd");
  // From 6 to 12 characters the capacity goes from 16 to 24.
  ASSERT_NE(STR2_Prepend(&b, STR2_Get(b), s), nullptr);  // grows and moves
  expectBlock(b, "cdabcdcdabcd");
  STR2_Free(b, s);
  EXPECT_EQ(errors(), 0);
}

TEST_F(StrTest, BlockFailuresKeepOldBlock) {
  STR2_Block *none = nullptr;
  // A pointer to a null block is refused and no new block is created, so blocks must come from
  // STR2_New or STR2_NewSet.
  EXPECT_EQ(STR2_Set(&none, "x", s), nullptr);
  EXPECT_EQ(STR2_Append(nullptr, "x", s), nullptr);
  EXPECT_EQ(STR2_Get(nullptr), nullptr);
  EXPECT_EQ(STR2_Length(nullptr), 0);

  STR2_Block *b = STR2_NewSet("abc", s);
  STR2_Block *old = b;
  // Long enough to force a growth: "abc" has a capacity of 16, while 67 characters need 80.
  std::string big(64, 'z');
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(STR2_Append(&b, big.c_str(), s), nullptr);
  // On failure the caller's pointer stays valid and the caller still has to free the block.
  EXPECT_EQ(b, old);
  expectBlock(b, "abc");
  EXPECT_TRUE(errorIs(2, 1, "realloc"));
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(STR2_Prepend(&b, big.c_str(), s), nullptr);
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(STR2_Set(&b, big.c_str(), s), nullptr);
  expectBlock(b, "abc");
  EXPECT_EQ(STR2_CopyBuffer(&b, "ab", -1, s), nullptr);
  // Null with a count is an error here, whereas STR_CopyBuffer takes it as a request to unset.
  EXPECT_EQ(STR2_CopyBuffer(&b, nullptr, 2, s), nullptr);
  expectBlock(b, "abc");
  // Disarms the failure before the block is freed, so the next plan starts from a known state.
  MMFLAT_Test_FailNext(0, 0);
  STR2_Free(b, s);
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(STR2_NewSet("abc", s), nullptr);
  EXPECT_EQ(STR2_New(-1, s), nullptr);
}

}  // namespace
