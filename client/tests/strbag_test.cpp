#include "client/strbag.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <cstddef>

#include "client/tests/support/corefix.h"
#include "runtime/mmflat_test.h"

namespace {

class StrbTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(STRB_New(&bag), 0); }
  void TearDown() override {
    MMFLAT_Test_FailNext(0, 0);
    STRB_Free(bag);
  }
  char *add(int32_t n) {
    char *p = nullptr;
    EXPECT_EQ(STRB_Add(bag, n, &p), 0) << n;
    return p;
  }
  char *last() const { return bag->chunks[bag->chunkCount - 1]; }
  STRB_Handle *bag = nullptr;
};

TEST_F(StrbTest, CarvesTheLastChunkInOrder) {
  EXPECT_EQ(bag->chunkCount, 1);
  EXPECT_EQ(bag->used, 0);
  char *a = add(10);
  char *b = add(20);
  EXPECT_EQ(a, bag->chunks[0]);
  EXPECT_EQ(b, bag->chunks[0] + 10);
  EXPECT_EQ(bag->used, 30);
  EXPECT_EQ(add(0), bag->chunks[0] + 30);
}

TEST_F(StrbTest, NewChunkWhenTheRequestAndATerminatorDoNotFit) {
  add(990);
  // 990 + 9 + 1 = 1000 still fits.
  EXPECT_EQ(add(9), bag->chunks[0] + 990);
  EXPECT_EQ(bag->chunkCount, 1);

  STRB_Handle *other = nullptr;
  ASSERT_EQ(STRB_New(&other), 0);
  char *p = nullptr;
  ASSERT_EQ(STRB_Add(other, 990, &p), 0);
  ASSERT_EQ(STRB_Add(other, 10, &p), 0);
  EXPECT_EQ(other->chunkCount, 2);
  EXPECT_EQ(p, other->chunks[1]);
  EXPECT_EQ(other->used, 10);
  // The rest of the first chunk is never filled again.
  ASSERT_EQ(STRB_Add(other, 5, &p), 0);
  EXPECT_EQ(p, other->chunks[1] + 10);
  STRB_Free(other);
}

TEST_F(StrbTest, LargeRequestsGetBlocksOfTheirOwnAndCarvingGoesOn) {
  char *a = add(100);
  for (int32_t n : {999, 1000, 5000}) {
    char *big = add(n);
    memset(big, 'x', (size_t)n);  // the whole request is usable
    if (n == 999) {
      EXPECT_EQ(big, last());  // fits an empty chunk with its terminator
    } else {
      EXPECT_NE(big, last());
    }
  }
  // 100 went into the first chunk, 999 opened a second, which is still the
  // one carved after the two own blocks.
  EXPECT_EQ(bag->chunkCount, 4);
  EXPECT_EQ(bag->chunks[0], a);
  EXPECT_EQ(bag->used, 999);
  EXPECT_EQ(add(0), last() + 999);
}

// Behind carving of any length an aligned request starts at the next
// aligned offset, or in a new chunk when it does not fit there; plain
// requests go on packed behind it.
TEST_F(StrbTest, AlignedRequestsSkipToAnAlignedOffset) {
  const uintptr_t align = alignof(std::max_align_t);
  auto aligned = [&](int32_t n) {
    char *p = nullptr;
    EXPECT_EQ(STRB_AddAligned(bag, n, &p), 0) << n;
    EXPECT_EQ((uintptr_t)p % align, 0u) << n;
    return p;
  };
  char *a = add(3);
  char *v = aligned(2);
  EXPECT_EQ(v, a + align);
  EXPECT_EQ(add(1), v + 2);
  EXPECT_EQ(aligned(0), v + align);

  // 995 used: 3 bytes would still fit unaligned, not behind 1008.
  add(995 - bag->used);
  char *w = aligned(3);
  EXPECT_EQ(w, last());
  EXPECT_EQ(bag->chunkCount, 2);
  EXPECT_EQ(bag->used, 3);
  // A block of its own is aligned as well.
  char *big = aligned(STRB_CHUNK_SIZE);
  memset(big, 'x', STRB_CHUNK_SIZE);
  EXPECT_EQ(bag->chunkCount, 3);
  char *p = nullptr;
  EXPECT_EQ(STRB_AddAligned(bag, -1, &p), 2);
  EXPECT_EQ(p, nullptr);
}

TEST_F(StrbTest, NegativeRequestIsRefused) {
  char *p = bag->chunks[0];
  EXPECT_EQ(STRB_Add(bag, -1, &p), 2);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(bag->used, 0);
}

TEST_F(StrbTest, OutOfMemoryLeavesTheBagAsItWas) {
  add(990);
  char **chunks = bag->chunks;
  // The new chunk, then the growth of the chunk array.
  for (int pass : {0, 1}) {
    MMFLAT_Test_FailNext(1, pass);
    char *p = bag->chunks[0];
    EXPECT_EQ(STRB_Add(bag, 20, &p), 1) << pass;
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(bag->chunkCount, 1);
    EXPECT_EQ(bag->chunks, chunks);
    EXPECT_EQ(bag->used, 990);
  }
  for (int pass : {0, 1}) {
    MMFLAT_Test_FailNext(1, pass);
    char *p = nullptr;
    EXPECT_EQ(STRB_Add(bag, 2000, &p), 1) << pass;
    EXPECT_EQ(bag->chunkCount, 1);
  }
  MMFLAT_Test_FailNext(0, 0);
  EXPECT_EQ(add(9), bag->chunks[0] + 990);
}

TEST(StrbNew, OutOfMemoryKeepsNothing) {
  for (int pass : {0, 1, 2}) {
    STRB_Handle *bag = reinterpret_cast<STRB_Handle *>(1);
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(STRB_New(&bag), 1) << pass;
    EXPECT_EQ(bag, nullptr);
    EXPECT_EQ(MMFLAT_Test_Pending(), 0);
  }
  MMFLAT_Test_FailNext(0, 0);
  STRB_Free(nullptr);
}

}  // namespace

namespace {

// With the client core started, a memory shortage lands in the client log.
class StrbCoreTest : public client_test::CoreTest {};

TEST_F(StrbCoreTest, MemoryShortageIsDumpedToTheClientLog) {
  STRB_Handle *bag = nullptr;
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(STRB_New(&bag), STRB_NO_MEMORY);
  MMFLAT_Test_FailNext(0, 0);
  EXPECT_EQ(bag, nullptr);
  const std::string text = log();
  EXPECT_NE(text.find("CORE: Dump ErrorStack...\n"), std::string::npos);
  EXPECT_NE(text.find("CORE: Origin:\t2\n"), std::string::npos);
  int32_t left = -1;
  ERRLIB_ErrorStack_GetNumberofErrors(gCCU.errorStack, &left);
  EXPECT_EQ(left, 0);
}

}  // namespace
