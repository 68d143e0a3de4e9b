/*
 * Drives a buffer manager through its one-way life of create, start, stop and destroy, under a
 * context root made afresh for each test, and checks result codes and error records. Buffers can
 * be allocated and freed only between start and stop, and the manager's outstanding count blocks
 * its destruction while a buffer is out. Memory shortages are forced through the allocator's test
 * hook to show what a failed call leaves behind. The last test shares one manager between four
 * threads.
 */
#include "runtime/bufmgr.h"

#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"

namespace {

class BufmgrTest : public tarnw_test::StackTest {
 protected:
  void SetUp() override {
    tarnw_test::StackTest::SetUp();
    ASSERT_EQ(CNTXT_Init(&root, 0, s), 0);
  }
  void TearDown() override {
    // Disarms the forced failure first, so that a test that left it armed cannot upset the release
    // of the root.
    MMFLAT_Test_FailNext(0, 0);
    EXPECT_EQ(CNTXT_Exit(root, 1, s), 0);
    tarnw_test::StackTest::TearDown();
  }
  int32_t count() { return tarnw_test::errorCount(s); }
  // Takes the newest record off: (50, id, origin 17, inFunction).
  [[nodiscard]] ::testing::AssertionResult lastIs(int32_t id, const char *in) {
    return tarnw_test::takeLast(s, tarnw_test::Want().id(id).origin(MOD_BUFMGR).in(in));
  }
  // After a memory shortage the memory manager's record comes first: look
  // for the module's own record, then empty the stack.
  [[nodiscard]] ::testing::AssertionResult hasThenClear(int32_t id, const char *in) {
    ::testing::AssertionResult r =
        tarnw_test::hasRecord(s, tarnw_test::Want().id(id).origin(MOD_BUFMGR).in(in));
    ERRLIB_ErrorStack_Clear(s);
    return r;
  }
  int32_t liveChildren() {
    // No real count is -1, so a call that fails without writing n cannot pass for an empty root.
    int32_t n = -1;
    EXPECT_EQ(CNTXT_CountAllInstances(root, &n, s), 0);
    return n;
  }
  CNTXT_Handle *root = nullptr;
};

TEST_F(BufmgrTest, CreateRegistersUnderTheParent) {
  BUFMGR_Handle *m = nullptr;
  ASSERT_EQ(BUFMGR_Create(root, &m, s), 0);
  EXPECT_EQ(m->state, 1);
  EXPECT_EQ(m->outstanding, 0);
  EXPECT_EQ(m->coll->count, 5);
  EXPECT_EQ(m->coll->step, 5);
  CNTXT_Handle *node = nullptr;
  void *data = nullptr;
  // The tree and the manager refer to each other: type 27 leads to the node, whose user data is
  // the manager, and the manager keeps the node and its slot.
  ASSERT_EQ(CNTXT_LookForChildCntxtType(root, 27, &node, &data, s), 0);
  EXPECT_EQ(node, m->context);
  EXPECT_EQ(data, m);
  EXPECT_EQ(m->slot, node->slot);
  EXPECT_EQ(BUFMGR_Destroy(m, s), 0);
  EXPECT_EQ(liveChildren(), 0);
  EXPECT_EQ(count(), 0);

  EXPECT_EQ(BUFMGR_Create(nullptr, &m, s), 1);
  EXPECT_TRUE(lastIs(1, "BUFMGR_Create"));
}

TEST_F(BufmgrTest, CreateUndoesEveryStepWhenMemoryIsShort) {
  // Heap requests in order: manager, collection, its slots, context slots.
  const int32_t want[] = {2, 3, 3, 6};
  // The hook's second argument is the number of requests let through first: pass 2 lets the
  // manager and the collection succeed and fails the collection's slots, which gives id 3.
  for (int pass = 0; pass < 4; pass++) {
    // A non-null start value proves that Create itself stores null on failure.
    BUFMGR_Handle *m = reinterpret_cast<BUFMGR_Handle *>(this);
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(BUFMGR_Create(root, &m, s), 1) << pass;
    MMFLAT_Test_FailNext(0, 0);
    EXPECT_EQ(m, nullptr);
    EXPECT_TRUE(hasThenClear(want[pass], "BUFMGR_Create"));
    EXPECT_EQ(liveChildren(), 0);
  }
}

TEST_F(BufmgrTest, BuffersOnlyWhileStarted) {
  BUFMGR_Handle *m = nullptr;
  ASSERT_EQ(BUFMGR_Create(root, &m, s), 0);
  BUFMGR_Buf *b = nullptr;
  EXPECT_EQ(BUFMGR_Buf_Alloc(m, &b, 64, s), 1);
  EXPECT_TRUE(lastIs(4, "BUFMGR_Buf_Alloc"));
  ASSERT_EQ(BUFMGR_Start(m, s), 0);
  EXPECT_EQ(BUFMGR_Start(m, s), 1);
  EXPECT_TRUE(lastIs(4, "BUFMGR_Start"));

  EXPECT_EQ(BUFMGR_Buf_Alloc(m, &b, 0, s), 1);
  EXPECT_TRUE(lastIs(5, "BUFMGR_Buf_Alloc"));
  // A refused request must not be counted, or the manager could not be destroyed later.
  EXPECT_EQ(m->outstanding, 0);

  ASSERT_EQ(BUFMGR_Buf_Alloc(m, &b, 64, s), 0);
  EXPECT_EQ(b->manager, m);
  EXPECT_EQ(b->size, 64);
  EXPECT_EQ(b->headerOffset, 0);
  EXPECT_EQ(b->length, 64);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(m->outstanding, 1);

  // Offset and length are moved away from their initial 0 and 64, so a resize that reset them
  // would show. All 4 + 6 = 10 bytes must survive, those before the offset included.
  memcpy(b->data, "0123456789", 10);
  b->headerOffset = 4;
  b->length = 6;
  ASSERT_EQ(BUFMGR_Buf_Resize(b, 4096, s), 0);
  EXPECT_EQ(b->size, 4096);
  EXPECT_EQ(b->headerOffset, 4);
  EXPECT_EQ(b->length, 6);
  EXPECT_EQ(memcmp(b->data, "0123456789", 10), 0);

  // A failed resize must leave the old block in place with its old size, since the owner goes on
  // using the buffer.
  uint8_t *before = b->data;
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(BUFMGR_Buf_Resize(b, 1 << 20, s), 1);
  EXPECT_TRUE(hasThenClear(2, "BUFMGR_Buf_Resize"));
  EXPECT_EQ(b->data, before);
  EXPECT_EQ(b->size, 4096);
  EXPECT_EQ(BUFMGR_Buf_Resize(b, 0, s), 1);
  EXPECT_TRUE(lastIs(5, "BUFMGR_Buf_Resize"));

  MMFLAT_Test_FailNext(1, 1);  // the data block
  BUFMGR_Buf *other = nullptr;
  EXPECT_EQ(BUFMGR_Buf_Alloc(m, &other, 64, s), 1);
  EXPECT_TRUE(hasThenClear(2, "BUFMGR_Buf_Alloc"));
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(m->outstanding, 1);

  // Destroy tests the outstanding count first.
  EXPECT_EQ(BUFMGR_Destroy(m, s), 1);
  EXPECT_TRUE(lastIs(8, "BUFMGR_Destroy"));
  ASSERT_EQ(BUFMGR_Stop(m, s), 0);
  EXPECT_EQ(BUFMGR_Buf_Alloc(m, &other, 8, s), 1);
  EXPECT_TRUE(lastIs(4, "BUFMGR_Buf_Alloc"));
  // Buffers have to come back before the stop: b stays out, and Destroy goes on refusing with id
  // 8.
  EXPECT_EQ(BUFMGR_Buf_Free(b, s), 1);  // nothing is freed
  EXPECT_TRUE(lastIs(4, "BUFMGR_Buf_Free"));
  EXPECT_EQ(BUFMGR_Destroy(m, s), 1);
  EXPECT_TRUE(lastIs(8, "BUFMGR_Destroy"));
  EXPECT_EQ(BUFMGR_Stop(m, s), 1);
  EXPECT_TRUE(lastIs(4, "BUFMGR_Stop"));
  EXPECT_EQ(BUFMGR_Start(m, s), 1);  // no way back
  EXPECT_TRUE(lastIs(4, "BUFMGR_Start"));

  // The manager stays while the buffer is out; release both by hand.
  m->state = BUFMGR_STATE_STARTED;
  // With the state set back by hand the free is accepted and the count drops to 0, so the next
  // Destroy gets past the count and is refused for the state, id 4 instead of 8.
  EXPECT_EQ(BUFMGR_Buf_Free(b, s), 0);
  EXPECT_EQ(m->outstanding, 0);
  EXPECT_EQ(BUFMGR_Destroy(m, s), 1);  // started
  EXPECT_TRUE(lastIs(4, "BUFMGR_Destroy"));
  ASSERT_EQ(BUFMGR_Stop(m, s), 0);
  EXPECT_EQ(BUFMGR_Destroy(m, s), 0);
  EXPECT_EQ(count(), 0);
}

TEST_F(BufmgrTest, NullArguments) {
  EXPECT_EQ(BUFMGR_Start(nullptr, s), 1);
  EXPECT_TRUE(lastIs(1, "BUFMGR_Start"));
  EXPECT_EQ(BUFMGR_Destroy(nullptr, s), 1);
  EXPECT_TRUE(lastIs(1, "BUFMGR_Destroy"));
  EXPECT_EQ(BUFMGR_Buf_Alloc(nullptr, nullptr, 8, s), 1);
  EXPECT_TRUE(lastIs(1, "BUFMGR_Buf_Alloc"));
  EXPECT_EQ(BUFMGR_Buf_Free(nullptr, s), 1);
  EXPECT_TRUE(lastIs(1, "BUFMGR_Buf_Free"));
  EXPECT_EQ(BUFMGR_Buf_Resize(nullptr, 8, s), 1);
  EXPECT_TRUE(lastIs(1, "BUFMGR_Buf_Resize"));
}

TEST_F(BufmgrTest, ThreadsShareOneManager) {
  BUFMGR_Handle *m = nullptr;
  ASSERT_EQ(BUFMGR_Create(root, &m, s), 0);
  ASSERT_EQ(BUFMGR_Start(m, s), 0);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; t++) {
    // Each thread has its own error stack and its own element of failures, so the manager is the
    // only object they contend for. A lost update among the 4 * 300 allocations and frees would
    // leave outstanding other than 0.
    threads.emplace_back([m, t, &failures] {
      ERRLIB_ErrorStack *st = nullptr;
      ERRLIB_ErrorStack_Create(&st);
      for (int i = 0; i < 300; i++) {
        BUFMGR_Buf *b = nullptr;
        if (BUFMGR_Buf_Alloc(m, &b, 16 + i, st) != 0) {
          failures[t]++;
          continue;
        }
        if (BUFMGR_Buf_Resize(b, 32 + i, st) != 0) failures[t]++;
        if (BUFMGR_Buf_Free(b, st) != 0) failures[t]++;
      }
      ERRLIB_ErrorStack_Destroy(st);
    });
  }
  for (auto &th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  EXPECT_EQ(m->outstanding, 0);
  ASSERT_EQ(BUFMGR_Stop(m, s), 0);
  EXPECT_EQ(BUFMGR_Destroy(m, s), 0);
}

}  // namespace
