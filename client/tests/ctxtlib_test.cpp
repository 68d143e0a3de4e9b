/*
 * Checks the registry that files connections, sessions and statements, the kinds 1, 2 and 3, in
 * one table where an id is also the slot number. The fixture starts the registry anew for each
 * test and fills its six callback slots with recorders, so the order of visits and frees can be
 * read from gSeen. Table and callbacks are global state, and TearDown expects a clean exit. A test
 * that calls CNTXT2_Exit itself must therefore initialise the registry again before it ends.
 */
#include "client/ctxtlib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/mmflat_test.h"

namespace {

// The order in which callbacks saw records, as "kind:id" texts.
std::vector<std::string> gSeen;

// Callback number N records "N:id".
template <int N>
int32_t record(CNTXT2_Handle *h) {
  // The id is stored as text and not as a pointer, since a handle seen by a free callback does not
  // outlive the call.
  gSeen.push_back(std::to_string(N) + ":" + std::to_string(h->id));
  return 0;
}
// Recorder n goes into callback slot n. Numbers 1 to 3 report visits to connections, sessions and
// statements, 4 to 6 the frees of the same kinds in that order.
const CNTXT2_CallBack kRecorders[] = {record<1>, record<2>, record<3>,
                                      record<4>, record<5>, record<6>};

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen.clear();
    ASSERT_EQ(CNTXT2_Init(), 0);
    for (int32_t n = CNTXT2_CB_EACH_CONNECTION; n <= CNTXT2_CB_FREE_STATEMENT; n++)
      ASSERT_EQ(CNTXT2_InstallCallback(n, kRecorders[n - 1]), 0);
  }
  void TearDown() override {
    // Disarms an allocation failure that a test stopped halfway may have left behind.
    MMFLAT_Test_FailNext(0, 0);
    EXPECT_EQ(CNTXT2_Exit(), 0);
    EXPECT_EQ(gCNTXT2_Table, nullptr);
  }
  CNTXT2_Handle *add(int32_t kind, CNTXT2_Handle *parent, const char *name = nullptr) {
    CNTXT2_Handle *h = nullptr;
    EXPECT_EQ(CNTXT2_New(kind, parent, name, nullptr, &h), 0);
    return h;
  }
  // Comparing the id as well catches a slot that holds some other handle.
  static bool resolves(int32_t id) {
    CNTXT2_Handle *h = nullptr;
    return CNTXT2_Get(id, &h) == 0 && h != nullptr && h->id == id;
  }
};

TEST_F(RegistryTest, IdsAreSlotsAndAFreedIdIsReusedFirst) {
  CNTXT2_Handle *c1 = add(1, nullptr);
  CNTXT2_Handle *c2 = add(1, nullptr);
  CNTXT2_Handle *c3 = add(1, nullptr);
  EXPECT_EQ(c1->id, 1);
  EXPECT_EQ(c2->id, 2);
  EXPECT_EQ(c3->id, 3);
  // The count is the size of the table, not the number of handles: three are in use but five slots
  // exist. The sixth handle makes the table grow to ten.
  EXPECT_EQ(gCNTXT2_Table->count, 5);
  EXPECT_EQ(CNTXT2_Free(c2), 0);
  EXPECT_FALSE(resolves(2));
  EXPECT_EQ(add(1, nullptr)->id, 2);
  EXPECT_EQ(add(1, nullptr)->id, 4);
  EXPECT_EQ(add(1, nullptr)->id, 5);
  EXPECT_EQ(add(1, nullptr)->id, 6);
  EXPECT_EQ(gCNTXT2_Table->count, 10);
  CNTXT2_Handle *h = nullptr;
  ASSERT_EQ(CNTXT2_Get(3, &h), 0);
  EXPECT_EQ(h, c3);
  // Covers ids below the range, empty slots inside the table (7 and 10) and ids beyond its end.
  for (int32_t id : {0, -1, 7, 10, 11, 40000}) EXPECT_EQ(CNTXT2_Get(id, &h), 1) << id;
}

TEST_F(RegistryTest, KindsAndParentsAreChecked) {
  CNTXT2_Handle *c = add(1, nullptr);
  CNTXT2_Handle *s = add(2, c);
  CNTXT2_Handle *t = add(3, s, "stmt1");
  EXPECT_STREQ(STR_Get(&t->name), "stmt1");
  EXPECT_EQ(t->parent, s);
  CNTXT2_Handle *h = nullptr;
  // A connection takes no parent, a session needs a connection and a statement needs a session;
  // anything else gives 6. An unknown kind gives 5.
  struct Case {
    int32_t kind;
    CNTXT2_Handle *parent;
    int32_t code;
  } cases[] = {{1, c, 6}, {1, s, 6},       {2, nullptr, 6}, {2, t, 6},       {2, s, 6},
               {3, c, 6}, {3, nullptr, 6}, {3, t, 6},       {0, nullptr, 5}, {4, s, 5}};
  for (const Case &k : cases) EXPECT_EQ(CNTXT2_New(k.kind, k.parent, nullptr, nullptr, &h), k.code);
  EXPECT_EQ(gCNTXT2_Table->count, 5);
  // The refused calls used up no slot: 3 is still the last id taken.
  EXPECT_TRUE(resolves(3));
  EXPECT_FALSE(resolves(4));
  EXPECT_EQ(CNTXT2_InstallCallback(0, record<1>), 7);
  EXPECT_EQ(CNTXT2_InstallCallback(7, record<1>), 7);
}

TEST_F(RegistryTest, FreeingAConnectionFreesItsTreeChildrenFirst) {
  CNTXT2_Handle *other = add(1, nullptr);       // 1
  CNTXT2_Handle *c = add(1, nullptr);           // 2
  CNTXT2_Handle *s1 = add(2, c);                // 3
  CNTXT2_Handle *s2 = add(2, c);                // 4
  for (int i = 0; i < 3; i++) add(3, s2, "b");  // 5, 6, 7
  CNTXT2_Handle *gap = add(3, s1, "gap");       // 8
  for (int i = 0; i < 2; i++) add(3, s1, "a");  // 9, 10
  ASSERT_EQ(CNTXT2_Free(gap), 0);               // 8 freed, reused next
  EXPECT_EQ(add(3, s1, "a")->id, 8);
  add(2, other);  // 11

  gSeen.clear();
  ASSERT_EQ(CNTXT2_Traverse(), 0);
  // A visit goes parent first and then to the children in slot order. Session 11 comes before
  // connection 2 because it belongs to connection 1.
  EXPECT_EQ(gSeen, (std::vector<std::string>{"1:1", "2:11", "1:2", "2:3", "3:8", "3:9", "3:10",
                                             "2:4", "3:5", "3:6", "3:7"}));
  gSeen.clear();
  ASSERT_EQ(CNTXT2_Free(c), 0);
  // Callbacks 6, 5, 4: statements before their session, in slot order.
  EXPECT_EQ(gSeen, (std::vector<std::string>{"6:8", "6:9", "6:10", "5:3", "6:5", "6:6", "6:7",
                                             "5:4", "4:2"}));
  for (int32_t id = 2; id <= 10; id++) EXPECT_FALSE(resolves(id)) << id;
  EXPECT_TRUE(resolves(1));
  EXPECT_TRUE(resolves(11));

  // Empty callback slots are skipped.
  ASSERT_EQ(CNTXT2_InstallCallback(CNTXT2_CB_EACH_SESSION, nullptr), 0);
  gSeen.clear();
  ASSERT_EQ(CNTXT2_Traverse(), 0);
  EXPECT_EQ(gSeen, (std::vector<std::string>{"1:1"}));
}

TEST_F(RegistryTest, ExitFreesEveryConnectionInSlotOrder) {
  CNTXT2_Handle *a = add(1, nullptr);
  CNTXT2_Handle *b = add(1, nullptr);
  add(2, b);
  add(2, a);
  gSeen.clear();
  ASSERT_EQ(CNTXT2_Exit(), 0);
  // Session 4 belongs to the first connection, so it is freed before session 3.
  EXPECT_EQ(gSeen, (std::vector<std::string>{"5:4", "4:1", "5:3", "4:2"}));
  ASSERT_EQ(CNTXT2_Init(), 0);
  EXPECT_EQ(add(1, nullptr)->id, 1);
}

TEST_F(RegistryTest, MemoryShortageRegistersNothing) {
  add(1, nullptr);
  CNTXT2_Handle *h = nullptr;
  // The second argument is the number of allocations let through before the failure: 0 hits the
  // handle itself, 1 the allocation after it.
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(CNTXT2_New(1, nullptr, nullptr, nullptr, &h), 2);
  MMFLAT_Test_FailNext(1, 1);  // the name
  EXPECT_EQ(CNTXT2_New(1, nullptr, "n", nullptr, &h), 2);
  for (int i = 0; i < 4; i++) add(1, nullptr);
  MMFLAT_Test_FailNext(1, 1);  // the growth of the table
  EXPECT_EQ(CNTXT2_New(1, nullptr, nullptr, nullptr, &h), 2);
  EXPECT_EQ(gCNTXT2_Table->count, 5);
  // Id 6 shows that the failed attempts left no slot taken.
  EXPECT_EQ(add(1, nullptr)->id, 6);
}

TEST_F(RegistryTest, InitWithoutMemoryGivesTwo) {
  ASSERT_EQ(CNTXT2_Exit(), 0);
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(CNTXT2_Init(), 2);
  EXPECT_EQ(gCNTXT2_Table, nullptr);
  CNTXT2_Handle *h = nullptr;
  // Without a table a lookup finds nothing and a traversal succeeds with nothing to visit.
  EXPECT_EQ(CNTXT2_Get(1, &h), 1);
  EXPECT_EQ(CNTXT2_Traverse(), 0);
  ASSERT_EQ(CNTXT2_Init(), 0);
}

TEST_F(RegistryTest, TheLastIdIs32767) {
  // Grown in one step once the first five slots are taken, so that the
  // test does not pay for six thousand growths.
  CNTXT2_Handle *h = nullptr;
  for (int32_t i = 1; i <= CNTXT2_MAX_ID; i++) {
    if (i == CNTXT2_TABLE_INITIAL + 1) {
      ASSERT_EQ(COLL_Grow(gCNTXT2_Table, CNTXT2_MAX_ID, nullptr), 0);
    }
    ASSERT_EQ(CNTXT2_New(1, nullptr, nullptr, nullptr, &h), 0) << i;
  }
  EXPECT_EQ(h->id, 32767);
  // With the ids used up the call gives 8, and again when repeated. Freeing id 100 makes room for
  // exactly that id.
  EXPECT_EQ(CNTXT2_New(1, nullptr, nullptr, nullptr, &h), 8);
  EXPECT_EQ(CNTXT2_New(1, nullptr, nullptr, nullptr, &h), 8);
  ASSERT_EQ(CNTXT2_Get(100, &h), 0);
  ASSERT_EQ(CNTXT2_Free(h), 0);
  ASSERT_EQ(CNTXT2_New(1, nullptr, nullptr, nullptr, &h), 0);
  EXPECT_EQ(h->id, 100);
  gSeen.clear();
  ASSERT_EQ(CNTXT2_Exit(), 0);
  EXPECT_EQ(gSeen.size(), (size_t)CNTXT2_MAX_ID);
  ASSERT_EQ(CNTXT2_Init(), 0);
}

}  // namespace
