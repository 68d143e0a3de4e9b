/*
 * Builds small trees of typed context nodes under one root and checks how nodes are numbered,
 * found, walked, locked and released. A child takes a slot of its parent, and freeing it marks the
 * record in that slot unused (state 0) for a later child, so the tests read slot, state, capacity
 * and firstFree directly. Callbacks installed at the root for a node type run when such nodes are
 * freed or matched. Expected error records are taken off the stack one by one, so a final count of
 * 0 shows that no call left an extra one.
 */
#include "runtime/cntxtlib.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"

namespace {

class CntxtlibTest : public tarnw_test::StackTest {
 protected:
  void SetUp() override {
    tarnw_test::StackTest::SetUp();
    ASSERT_EQ(CNTXT_Init(&root, 1, s), 0);
  }
  void TearDown() override {
    MMFLAT_Test_FailNext(0, 0);
    // TearDown also runs after a failed SetUp, when there may be no root to release.
    if (root != nullptr) {
      EXPECT_EQ(CNTXT_Exit(root, 1, s), 0);
    }
    tarnw_test::StackTest::TearDown();
  }
  CNTXT_Handle *add(CNTXT_Handle *parent, int32_t type, void *data = nullptr, int32_t lock = 0) {
    CNTXT_Handle *n = nullptr;
    // No child has slot -1, so a slot that New left unset cannot agree with the node's own.
    int32_t slot = -1;
    EXPECT_EQ(CNTXT_New(parent, type, data, lock, &n, &slot, s), 0);
    if (n != nullptr) {
      EXPECT_EQ(slot, n->slot);
    }
    return n;
  }
  int32_t count() { return tarnw_test::errorCount(s); }
  // Takes the newest record off: (50, id, origin 4) with the name in
  // inFunction, or in fromFunction when `from` is set.
  [[nodiscard]] ::testing::AssertionResult lastIs(int32_t id, const char *name, bool from = false) {
    tarnw_test::Want want = tarnw_test::Want().id(id).origin(MOD_CNTXT);
    return tarnw_test::takeLast(s, from ? want.from(name) : want.in(name));
  }
  // Tells whether the node's mutex is held by trying it from a second thread, because a trylock by
  // the holder itself would succeed on a recursive mutex. A lock obtained this way is released at
  // once.
  static bool heldElsewhere(CNTXT_Handle *n) {
    int rc = 0;
    std::thread t([&] {
      rc = pthread_mutex_trylock(&n->lock);
      if (rc == 0) pthread_mutex_unlock(&n->lock);
    });
    t.join();
    return rc == EBUSY;
  }
  CNTXT_Handle *root = nullptr;
};

TEST_F(CntxtlibTest, GrowthTableHasTheFixedValues) {
  // Indexed by node type: entry 1 is 5, the root's starting capacity, and entry 6 is 1, so a node
  // of type 6 gains one slot at a time.
  const int32_t want[48] = {1, 5, 10, 15, 0, 10, 1, 5, 1, 1, 5, 1, 1, 5, 5, 1,
                            1, 1, 1,  0,  0, 0,  0, 0, 0, 8, 8, 1, 8, 0, 0, 0,
                            0, 0, 0,  1,  1, 1,  1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  for (int t = 0; t < 48; t++) EXPECT_EQ(gGrowth_Size[t], want[t]) << t;
  EXPECT_EQ(root->type, 1);
  EXPECT_EQ(root->capacity, 5);
  EXPECT_EQ(root->state, 1);
}

TEST_F(CntxtlibTest, SlotsGrowAndTheLowestFreeSlotIsReused) {
  std::vector<CNTXT_Handle *> kids;
  // The sixth child no longer fits the root's 5 slots, so the array grows by 5 to 10.
  for (int i = 0; i < 6; i++) kids.push_back(add(root, 7));
  for (int i = 0; i < 6; i++) EXPECT_EQ(kids[i]->slot, i);
  EXPECT_EQ(root->capacity, 10);
  EXPECT_EQ(kids[2]->capacity, 5);  // gGrowth_Size[7]

  // Slot 3 is freed before slot 1, so reuse in order of freeing would give 3 first. The slots 1, 3
  // and then 6 show that the lowest free one wins.
  ASSERT_EQ(CNTXT_Free(kids[3], 0, s), 0);
  ASSERT_EQ(CNTXT_Free(kids[1], 0, s), 0);
  EXPECT_EQ(kids[1]->state, 0);
  EXPECT_EQ(add(root, 8)->slot, 1);
  EXPECT_EQ(add(root, 8)->slot, 3);
  EXPECT_EQ(add(root, 8)->slot, 6);

  // A type whose growth value is 0 grows one slot at a time.
  CNTXT_Handle *tm = add(root, 24);
  EXPECT_EQ(tm->capacity, 0);
  // The parent's type decides the growth: type 25 has the value 8 in the table, yet the capacity
  // goes from 0 to 1.
  add(tm, 25);
  EXPECT_EQ(tm->capacity, 1);
  add(tm, 25);
  EXPECT_EQ(tm->capacity, 2);

  int32_t n = -1;
  EXPECT_EQ(CNTXT_CountInstances(root, 8, &n, s), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(CNTXT_CountAllInstances(root, &n, s), 0);
  // Slots 0 to 6 and tm in slot 7 make 8; the two children of tm are not counted, as only direct
  // children are.
  EXPECT_EQ(n, 8);
  EXPECT_EQ(count(), 0);
}

TEST_F(CntxtlibTest, NewRefusesBadTypesAndUndoesOnShortage) {
  CNTXT_Handle *n = reinterpret_cast<CNTXT_Handle *>(this);
  int32_t slot = -1;
  // The growth table has 48 entries, so 48 and -1 are the nearest types outside it.
  EXPECT_EQ(CNTXT_New(root, 48, nullptr, 0, &n, &slot, s), 1);
  EXPECT_TRUE(lastIs(2, "CNTXT_New"));
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(CNTXT_New(root, -1, nullptr, 0, &n, &slot, s), 1);
  EXPECT_TRUE(lastIs(2, "CNTXT_New"));
  EXPECT_EQ(CNTXT_New(nullptr, 7, nullptr, 0, &n, &slot, s), 1);
  EXPECT_TRUE(lastIs(6, "CNTXT_New"));

  for (int pass = 0; pass < 3; pass++) {
    MMFLAT_Test_FailNext(1, pass);  // the slot array, then one child record
    EXPECT_EQ(CNTXT_New(root, 7, nullptr, 0, &n, &slot, s), 1) << pass;
    EXPECT_EQ(n, nullptr);
    ERRLIB_ErrorStack_Clear(s);
  }
  MMFLAT_Test_FailNext(0, 0);
  // The record in slot 0 exists but is unused, and firstFree has not moved on, so the failed
  // attempts cost no slot.
  EXPECT_EQ(root->children[0]->state, 0);
  EXPECT_EQ(root->firstFree, 0);
  EXPECT_EQ(add(root, 7)->slot, 0);

  // A failed growth leaves the slot array as it was.
  for (int i = 1; i < 5; i++) add(root, 9);
  CNTXT_Handle **before = root->children;
  // All 5 slots are taken, so New must grow the array and the forced failure hits that growth. A
  // firstFree equal to the capacity means that no slot is free.
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(CNTXT_New(root, 9, nullptr, 0, &n, &slot, s), 1);
  EXPECT_EQ(root->children, before);
  EXPECT_EQ(root->capacity, 5);
  EXPECT_EQ(root->firstFree, 5);
}

// Collects the calls of freeCb in order and holds the result it is to give, which lets a test make
// the callback fail.
struct Log {
  std::vector<std::string> lines;
  int32_t result = 0;
};

// Logs type, slot, kind and state as they are at the call, for example "free 7/1 kind 0 state 2"
// for a type 7 node in slot 1.
int32_t freeCb(CNTXT_Handle *node, int32_t kind, void *data, int32_t *, ERRLIB_ErrorStack *) {
  Log *log = static_cast<Log *>(data);
  log->lines.push_back("free " + std::to_string(node->type) + "/" + std::to_string(node->slot) +
                       " kind " + std::to_string(kind) + " state " + std::to_string(node->state));
  return log->result;
}

TEST_F(CntxtlibTest, FreeWithoutForceRefusesWhileChildrenLive) {
  Log log;
  ASSERT_EQ(CNTXT_InstallCallBack(root, 6, 0, freeCb, &log, s), 0);
  ASSERT_EQ(CNTXT_InstallCallBack(root, 7, 0, freeCb, &log, s), 0);
  CNTXT_Handle *mgr = add(root, 6, nullptr, 1);
  CNTXT_Handle *a = add(mgr, 7);
  CNTXT_Handle *b = add(mgr, 7);
  EXPECT_EQ(mgr->capacity, 2);

  EXPECT_EQ(CNTXT_Free(mgr, 0, s), 1);
  EXPECT_TRUE(lastIs(3, "CNTXT_Free"));
  // The refusal must change nothing: the node stays live, its lock is released on the way out and
  // no callback has run.
  EXPECT_EQ(mgr->state, 1);
  EXPECT_FALSE(heldElsewhere(mgr));
  EXPECT_TRUE(log.lines.empty());

  log.result = 1;  // the node's free callback decides the result
  EXPECT_EQ(CNTXT_Free(mgr, 1, s), 1);
  // The node's own callback runs before those of its children, which follow from the highest slot
  // down. State 2 marks a node being freed, and a failing callback does not stop the release: mgr
  // still ends in state 0.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"free 6/0 kind 0 state 2", "free 7/1 kind 0 state 2",
                                      "free 7/0 kind 0 state 2"}));
  EXPECT_EQ(mgr->state, 0);
  EXPECT_EQ(root->firstFree, 0);
  (void)a;
  (void)b;
  EXPECT_EQ(count(), 0);
}

// The expectations only show that no lock stays held. A thread that took a non-recursive lock
// twice on the way would hang here instead of failing a check.
TEST_F(CntxtlibTest, LocksNestParentBeforeChild) {
  CNTXT_Handle *mgr = add(root, 6, nullptr, 1);
  CNTXT_Handle *sess = add(mgr, 7, nullptr, 1);
  add(sess, 9, nullptr, 1);
  // A child freed on its own takes its parent's lock at the end.
  CNTXT_Handle *other = add(mgr, 7, nullptr, 1);
  EXPECT_EQ(CNTXT_Free(other, 0, s), 0);
  EXPECT_FALSE(heldElsewhere(mgr));
  // Freeing the parent frees the locked children inside its own lock.
  EXPECT_EQ(CNTXT_Free(mgr, 1, s), 0);
  // The root is the parent of mgr, so its lock is the one taken last in that free and must be let
  // go again.
  EXPECT_FALSE(heldElsewhere(root));
  EXPECT_EQ(count(), 0);

  EXPECT_EQ(CNTXT_Lock(root, s), 0);
  // Shows that heldElsewhere does notice a held lock, which gives the false answers above their
  // meaning.
  EXPECT_TRUE(heldElsewhere(root));
  EXPECT_EQ(CNTXT_Unlock(root, s), 0);
}

// Children of one parent made and freed on several threads at once: every
// slot's state is read and written under the parent's lock (the
// ThreadSanitizer tree, tools/tsan.sh, runs this too), and every slot comes
// back free.
TEST_F(CntxtlibTest, ChildrenComeAndGoOnManyThreads) {
  enum { kThreads = 4, kRounds = 1000 };
  // A type 6 parent gains one slot at a time, so threads holding children at the same moment also
  // make the array grow while others use it.
  CNTXT_Handle *mgr = add(root, 6, nullptr, 1);
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      ERRLIB_ErrorStack *own = nullptr;
      ERRLIB_ErrorStack_Create(&own);
      for (int i = 0; i < kRounds; i++) {
        CNTXT_Handle *n = nullptr;
        int32_t slot = -1;
        // The || skips the free when New failed, so a round adds at most one failure and passes no
        // null node on.
        if (CNTXT_New(mgr, 7, nullptr, 1, &n, &slot, own) != 0 || CNTXT_Free(n, 0, own) != 0)
          failures[t]++;
      }
      ERRLIB_ErrorStack_Destroy(own);
    });
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(failures[t], 0) << t;
  // How far the array grew depends on how the threads overlapped, hence the check of every slot up
  // to the capacity.
  for (int32_t i = 0; i < mgr->capacity; i++) EXPECT_EQ(mgr->children[i]->state, 0) << i;
  EXPECT_EQ(mgr->firstFree, 0);
  EXPECT_EQ(count(), 0);
}

TEST_F(CntxtlibTest, LookupsAndTheirErrors) {
  int marker = 0;
  CNTXT_Handle *a = add(root, 7, &marker);
  CNTXT_Handle *b = add(root, 27, &marker);
  CNTXT_Handle *c = add(root, 7);
  // The root now has slot 0 unused (a), slot 1 of type 27 (b) and slot 2 of type 7 (c); the
  // lookups below rely on this layout.
  ASSERT_EQ(CNTXT_Free(a, 0, s), 0);

  CNTXT_Handle *n = nullptr;
  EXPECT_EQ(CNTXT_GetContext(root, 27, 1, &n, s), 0);
  EXPECT_EQ(n, b);
  // Three different misses: slot 5 lies past the capacity of 5 (id 2), slot 0 is unused (id 4),
  // and slot 1 holds type 27 where 7 is asked for (id 5).
  EXPECT_EQ(CNTXT_GetContext(root, 27, 5, &n, s), 1);
  EXPECT_TRUE(lastIs(2, "CNTXT_GetContext"));
  EXPECT_EQ(CNTXT_GetContext(root, 7, 0, &n, s), 1);
  EXPECT_TRUE(lastIs(4, "CNTXT_GetContext"));
  EXPECT_EQ(CNTXT_GetContext(root, 7, 1, &n, s), 1);
  EXPECT_TRUE(lastIs(5, "CNTXT_GetContext"));

  void *data = nullptr;
  EXPECT_EQ(CNTXT_GetUserData(b, &data, s), 0);
  EXPECT_EQ(data, &marker);
  // The record of a stays in its slot after the release, so it can still be asked and answers with
  // id 4.
  EXPECT_EQ(CNTXT_GetUserData(a, &data, s), 1);
  EXPECT_TRUE(lastIs(4, "CNTXT_GetUserData"));
  EXPECT_EQ(CNTXT_GetUserData(nullptr, &data, s), 1);
  EXPECT_TRUE(lastIs(6, "CNTXT_GetUserData"));
  int32_t type = 0;
  EXPECT_EQ(CNTXT_GetContextType(a, &type, s), 1);
  EXPECT_TRUE(lastIs(4, "CNTXT_GetContextType"));

  data = nullptr;
  EXPECT_EQ(CNTXT_LookForChildCntxtType(root, 27, &n, &data, s), 0);
  EXPECT_EQ(n, b);
  EXPECT_EQ(data, &marker);
  EXPECT_EQ(CNTXT_LookForChildCntxtType(root, 26, &n, nullptr, s), 1);
  EXPECT_TRUE(lastIs(7, "CNTXT_LookForChildCntxtType", true));

  CNTXT_Handle *d = add(root, 7);  // takes slot 0 again
  EXPECT_EQ(d->slot, 0);
  n = d;
  // The search starts after d in slot 0, passes b because its type differs and stops at c in slot
  // 2. After c it fails with id 7 and sets n to null, which a loop over siblings meets as its end.
  EXPECT_EQ(CNTXT_GetNextCntxtType(&n, s), 0);
  EXPECT_EQ(n, c);
  EXPECT_EQ(CNTXT_GetNextCntxtType(&n, s), 1);
  EXPECT_EQ(n, nullptr);
  EXPECT_TRUE(lastIs(7, "CNTXT_GetNextCntxtType"));

  CNTXT_Handle *r = nullptr;
  CNTXT_Handle *deep = add(d, 9);
  // GetRoot takes the result pointer first, while GetParent below takes it second.
  EXPECT_EQ(CNTXT_GetRoot(&r, deep, s), 0);
  EXPECT_EQ(r, root);
  EXPECT_EQ(CNTXT_GetParent(deep, &r, s), 0);
  EXPECT_EQ(r, d);
  EXPECT_EQ(CNTXT_Exit(d, 1, s), 1);  // not a root
  EXPECT_TRUE(lastIs(2, "CNTXT_Exit"));
  EXPECT_EQ(count(), 0);
}

// Notes the type of each node visited and never matches, so a walk runs to its end. A kind other
// than 1, the match kind, gives an error that would make the traversal fail.
int32_t recordVisit(CNTXT_Handle *node, int32_t kind, void *data, int32_t *matched,
                    ERRLIB_ErrorStack *) {
  static_cast<std::vector<int32_t> *>(data)->push_back(node->type);
  *matched = 0;
  return kind == 1 ? 0 : 1;
}

TEST_F(CntxtlibTest, TraverseVisitsInWalkModeOrder) {
  // root(1) -> a(2) -> {a1(3), a2(5)}, b(8) -> b1(10); a1 -> x(13)
  CNTXT_Handle *a = add(root, 2);
  // Every node has a type of its own, so the list of types seen is the visiting order.
  CNTXT_Handle *a1 = add(a, 3);
  add(a, 5);
  CNTXT_Handle *b = add(root, 8);
  add(b, 10);
  CNTXT_Handle *x = add(a1, 13);
  // A freed node keeps its record in the root's slots; type 14 appears in none of the orders, so
  // walks pass over it.
  CNTXT_Handle *gone = add(root, 14);
  ASSERT_EQ(CNTXT_Free(gone, 0, s), 0);

  // Mode 0 visits the start node, 1 its direct children, 2 all descendants with children before
  // their parent, 3 the same with the parent first. Mode 4 visits the parent, 5 the ancestors from
  // the root down, 6 from the parent up. Modes 1 to 6 leave out the start node, and a root in mode
  // 4 gives an empty walk that still succeeds.
  struct Case {
    CNTXT_Handle *start;
    int32_t mode;
    std::vector<int32_t> order;
  } cases[] = {
      {a, 0, {2}},
      {root, 1, {2, 8}},
      {root, 2, {13, 3, 5, 2, 10, 8}},
      {root, 3, {2, 3, 13, 5, 8, 10}},
      {x, 4, {3}},
      {x, 5, {1, 2, 3}},
      {x, 6, {3, 2, 1}},
      {root, 4, {}},
  };
  for (auto &c : cases) {
    std::vector<int32_t> seen;
    // Starts non-null to show that a walk without a match stores null.
    CNTXT_Handle *found = x;
    EXPECT_EQ(CNTXT_Traverse(c.start, CNTXT_TYPE_ANY, c.mode, recordVisit, &seen, &found, s), 0);
    EXPECT_EQ(seen, c.order) << "mode " << c.mode;
    EXPECT_EQ(found, nullptr);
  }
  // Only nodes of the wanted type are tested.
  std::vector<int32_t> seen;
  CNTXT_Handle *found = nullptr;
  EXPECT_EQ(CNTXT_Traverse(root, 5, 3, recordVisit, &seen, &found, s), 0);
  EXPECT_EQ(seen, (std::vector<int32_t>{5}));

  EXPECT_EQ(CNTXT_Traverse(root, CNTXT_TYPE_ANY, 7, recordVisit, &seen, &found, s), 1);
  EXPECT_TRUE(lastIs(8, "CNTXT_Traverse"));
  EXPECT_EQ(count(), 0);
}

int32_t stopWalk(CNTXT_Handle *, int32_t, void *, int32_t *, ERRLIB_ErrorStack *) { return 5; }

int32_t matchData(CNTXT_Handle *node, int32_t, void *data, int32_t *matched, ERRLIB_ErrorStack *) {
  *matched = node->userData == data;
  return 0;
}

TEST_F(CntxtlibTest, MatchCallbacksAndTypeLookups) {
  int want = 0;
  CNTXT_Handle *mgr = add(root, 6);
  CNTXT_Handle *s1 = add(mgr, 7);
  CNTXT_Handle *s2 = add(mgr, 7, &want);
  CNTXT_Handle *buf = add(root, 27);

  CNTXT_Handle *found = nullptr;
  // Without a match function the root's match callback for the type is used;
  // nodes without one never match.
  EXPECT_EQ(CNTXT_Traverse(root, CNTXT_TYPE_ANY, 3, nullptr, nullptr, &found, s), 0);
  EXPECT_EQ(found, nullptr);
  ASSERT_EQ(CNTXT_InstallCallBack(root, 7, 1, matchData, nullptr, s), 0);
  // The first entry's null data would match s1, whose user data is null; after the replacement
  // only s2 matches.
  ASSERT_EQ(CNTXT_InstallCallBack(root, 7, 1, matchData, &want, s), 0);  // replaces
  EXPECT_EQ(CNTXT_Traverse(root, CNTXT_TYPE_ANY, 3, nullptr, nullptr, &found, s), 0);
  EXPECT_EQ(found, s2);
  (void)s1;

  // A non-zero callback result ends the walk, and the 5 comes out as a plain 1. Traverse adds no
  // record of its own, or the final count would not be 0.
  EXPECT_EQ(CNTXT_Traverse(root, 7, 2, stopWalk, nullptr, &found, s), 1);
  EXPECT_EQ(found, nullptr);

  EXPECT_EQ(CNTXT_LookForCntxtType(root, 27, 1, &found, s), 0);
  EXPECT_EQ(found, buf);
  // Mode 1 sees only the root's direct children, and the type 7 nodes sit one level lower. Mode 3
  // reaches them and gives s1, the first in its order.
  EXPECT_EQ(CNTXT_LookForCntxtType(root, 7, 1, &found, s), 1);
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(lastIs(7, "CNTXT_Traverse"));
  EXPECT_EQ(CNTXT_LookForCntxtType(root, 7, 3, &found, s), 0);
  EXPECT_EQ(found, s1);

  // Callbacks belong to the root alone; a node below it is refused with id 2, and so is the kind
  // -1.
  EXPECT_EQ(CNTXT_InstallCallBack(mgr, 7, 0, freeCb, nullptr, s), 1);
  EXPECT_TRUE(lastIs(2, "CNTXT_InstallCallBack"));
  EXPECT_EQ(CNTXT_InstallCallBack(root, 7, -1, freeCb, nullptr, s), 1);
  EXPECT_TRUE(lastIs(2, "CNTXT_InstallCallBack"));
  EXPECT_EQ(count(), 0);
}

TEST_F(CntxtlibTest, ExitWithoutForceKeepsALiveTree) {
  add(root, 7);
  EXPECT_EQ(CNTXT_Exit(root, 0, s), 1);
  EXPECT_TRUE(lastIs(3, "CNTXT_Exit"));
  // The root was kept, so id 6 here is due to the null result pointer.
  EXPECT_EQ(CNTXT_CountAllInstances(root, nullptr, s), 1);
  EXPECT_TRUE(lastIs(6, "CNTXT_CountAllInstances"));
}

}  // namespace
