/*
 * Exercises VoTree, an ordered store of fixed-size keys and data, from its size arithmetic up to
 * large random workloads. The random tests make the same change in the tree and in a standard
 * container, then let walkEquals compare both walk directions and the entry count. Smaller tests
 * pin down the edges: empty trees, holes left by deletion, key changes, custom order, failed
 * allocation and a full store. Wide 100-byte keys and data are used where few entries per node,
 * and so many nodes, are wanted. Calls return 0 for success and report separately, through found,
 * whether the key was there.
 */
#include "grammar/votree.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "foundation/tests/support/foundtest.h"
#include "runtime/tests/support/testenv.h"

namespace {

using found_test::FailNext;
using found_test::ScopedErrorList;

class VoTreeTest : public tarnw_test::TempDirTest {
 protected:
  // Lets a test ask whether a memory error was reported, as the out-of-memory test does.
  ScopedErrorList errors_;
};

struct SizeCase {
  uint16_t key, data;
  int mark;
  // Expected entry size, slots per node and node size. In the rows, e is key + data + 4, plus the
  // mark, rounded up to a multiple of 4, and the node size is e * (f - 1) + 12. For 100 + 100 with
  // the mark that is 205, rounded to 208; 2036 / 208 + 1 gives 10 slots, and 208 * 9 + 12 gives
  // 1884.
  uint16_t e, f, nodeSize;
};

TEST_F(VoTreeTest, DerivedSizes) {
  const SizeCase cases[] = {
      {4, 4, 0, 12, 49, 588},                                // 2036 / 12 + 1 = 170, capped
      {100, 100, 1, 208, 10, 1884}, {4, 0, 1, 12, 49, 588},  // 9 rounds to 10, then 12
      {1, 1, 0, 8, 49, 396},                                 // 6 rounds to 8
      {500, 500, 0, 1004, 3, 2020}, {4, 1, 1, 12, 49, 588},
  };
  for (const SizeCase &c : cases) {
    // Names the failing row by its sizes: key 100 with data 100 shows as 100100.
    SCOPED_TRACE(c.key * 1000 + c.data);
    VoTree t(c.key, c.data, (VoTreeCompare) nullptr, c.mark, 0, 1);
    EXPECT_EQ(t.entrySize, c.e);
    EXPECT_EQ(t.slotsPerNode, c.f);
    EXPECT_EQ(t.nodeSize, c.nodeSize);
    EXPECT_LE(t.nodeSize, VOTREE_NODE_PAGE);
  }
}

TEST_F(VoTreeTest, EntriesTooLargeForThreeSlotsMakeNoTree) {
  // The entry takes 2004 bytes, and 2036 / 2004 + 1 leaves 2 slots. The object can still be
  // constructed; it is the later calls that report the failure.
  VoTree t(1000, 1000, (VoTreeCompare) nullptr, 0, 0, 1);
  EXPECT_EQ(t.slotsPerNode, 2);
  char key[1000] = {}, data[1000] = {};
  int found = 0xFF;
  EXPECT_EQ(t.add(key, data, &found), 1);
  EXPECT_EQ(t.getFirst(nullptr, nullptr, &found, nullptr), 1);
}

TEST_F(VoTreeTest, CompareCallback) {
  // Read as signed, c would be -1 and sort before a.
  uint32_t a = 1, b = 2, c = 0xFFFFFFFFu;
  EXPECT_EQ(VoTree::treeVOSIZE_TCompare(&a, &b, 4), -1);
  EXPECT_EQ(VoTree::treeVOSIZE_TCompare(&b, &a, 4), 1);
  EXPECT_EQ(VoTree::treeVOSIZE_TCompare(&a, &a, 4), 0);
  EXPECT_EQ(VoTree::treeVOSIZE_TCompare(&c, &a, 4), 1);  // unsigned
}

// Big-endian keys so that the byte comparison orders them as numbers.
void putKey(char *key, uint32_t v) {
  // In this byte order 255 is 00 00 00 FF and 256 is 00 00 01 00, so comparing bytes from the left
  // puts them right. The little-endian forms would come out reversed.
  key[0] = (char)(v >> 24);
  key[1] = (char)(v >> 16);
  key[2] = (char)(v >> 8);
  key[3] = (char)v;
}
uint32_t getKey(const char *key) {
  // Through unsigned char, since a byte of 0x80 or more in a signed char would widen to a negative
  // number and spoil the upper bits.
  const unsigned char *k = (const unsigned char *)key;
  return (uint32_t)k[0] << 24 | (uint32_t)k[1] << 16 | (uint32_t)k[2] << 8 | k[3];
}

// Key 4 bytes (padded to 100 so that nodes hold 9 keys) compared as bytes.
struct WideEntry {
  // Only the first 4 bytes carry the number. The tests zero the whole entry beforehand so that the
  // padding is equal in all keys.
  char key[100];
  char data[100];
};

// Compares the tree with the reference in both directions, including the order among equal keys,
// which a multimap keeps as inserted. The forward walk uses a cursor of its own, while the
// backward walk passes none and so relies on the position the tree keeps. An ASSERT here leaves
// only this helper, not the calling test.
void walkEquals(VoTree &t, const std::multimap<uint32_t, uint32_t> &ref) {
  std::vector<std::pair<uint32_t, uint32_t>> forward, backward;
  WideEntry e;
  memset(&e, 0xFF, sizeof e);
  int found = 0;
  VoTreeIterator cursor;
  ASSERT_EQ(t.getFirst(e.key, e.data, &found, &cursor), 0);
  while (found) {
    uint32_t d;
    memcpy(&d, e.data, 4);
    forward.push_back({getKey(e.key), d});
    ASSERT_EQ(t.getNext(e.key, e.data, &found, &cursor), 0);
  }
  ASSERT_EQ(t.getLast(e.key, e.data, &found, nullptr), 0);
  while (found) {
    uint32_t d;
    memcpy(&d, e.data, 4);
    // Inserting at the front turns the descending walk round, so both lists can be compared with
    // the same expected one.
    backward.insert(backward.begin(), {getKey(e.key), d});
    ASSERT_EQ(t.getPrevious(e.key, e.data, &found, nullptr), 0);
  }
  std::vector<std::pair<uint32_t, uint32_t>> expected(ref.begin(), ref.end());
  EXPECT_EQ(forward, expected);
  EXPECT_EQ(backward, expected);
  EXPECT_EQ(t.entryCount, ref.size());
}

// Random adds, deletions and look-ups against std::map, with entries large
// enough (f = 10) that a few thousand keys split the tree several levels,
// and a store that spills to its temporary file.
TEST_F(VoTreeTest, UniqueKeysAgainstMap) {
  VoTree t(100, 100, (VoTreeCompare) nullptr, 1, 0, 1);
  ASSERT_EQ(t.slotsPerNode, 10);
  std::map<uint32_t, uint32_t> ref;
  std::mt19937 rng(4711);
  WideEntry e;
  memset(&e, 0, sizeof e);
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < 6000; i++) {
      uint32_t k = rng() % 4000, d = rng();
      putKey(e.key, k);
      memcpy(e.data, &d, 4);
      int op = rng() % 4, found = 0xFF;
      // The first round only adds, which fills the tree; later rounds delete in about a quarter of
      // the steps.
      if (op < 3 || round == 0) {
        ASSERT_EQ(t.add(e.key, e.data, &found), 0);
        bool had = ref.count(k) != 0;
        EXPECT_EQ(found, had ? 1 : 0);
        // The reference keeps its old data for a known key, because add with unique keys leaves
        // the existing entry alone.
        if (!had) ref[k] = d;
      } else {
        ASSERT_EQ(t.deleteKeyAndData(e.key, nullptr, &found), 0);
        EXPECT_EQ(found, (int)ref.erase(k));
      }
    }
    std::multimap<uint32_t, uint32_t> m(ref.begin(), ref.end());
    walkEquals(t, m);
    for (uint32_t k = 0; k < 4000; k += 7) {
      putKey(e.key, k);
      char data[100];
      memset(data, 0xFF, sizeof data);
      int found = 0xFF;
      ASSERT_EQ(t.getData(e.key, data, &found, nullptr), 0);
      auto it = ref.find(k);
      ASSERT_EQ(found, it != ref.end() ? 1 : 0) << k;
      if (found) {
        uint32_t d;
        memcpy(&d, data, 4);
        EXPECT_EQ(d, it->second);
      }
      ASSERT_EQ(t.doesExist(e.key, &found), 0);
      EXPECT_EQ(found, it != ref.end() ? 1 : 0);
    }
  }
  // With 10 slots a node holds 9 keys, so three levels have room for at most 9 + 90 + 900 = 999
  // keys. The rounds put in far more than that.
  EXPECT_GE(t.maxDepth, 4);
  EXPECT_NE(t.store.spillFd, 0);  // the nodes no longer fit the cache
}

TEST_F(VoTreeTest, DuplicatesAgainstMultimap) {
  VoTree t(100, 100, (VoTreeCompare) nullptr, 1, 1, 1);
  std::multimap<uint32_t, uint32_t> ref;
  std::mt19937 rng(99);
  WideEntry e;
  memset(&e, 0, sizeof e);
  for (uint32_t i = 0; i < 5000; i++) {
    uint32_t k = rng() % 300, d = i;  // distinct data tells equal keys apart
    putKey(e.key, k);
    memcpy(e.data, &d, 4);
    int found = 0xFF;
    ASSERT_EQ(t.add(e.key, e.data, &found), 0);
    // With duplicates allowed, found still tells whether the key was there before, but the entry
    // goes in either way.
    EXPECT_EQ(found, ref.count(k) ? 1 : 0);
    ref.insert({k, d});
  }
  walkEquals(t, ref);
  // Delete by key and data, among equal keys.
  for (int i = 0; i < 2000; i++) {
    auto it = ref.begin();
    // 2000 of 5000 entries are deleted, so the size used as divisor cannot reach zero.
    std::advance(it, rng() % ref.size());
    putKey(e.key, it->first);
    memcpy(e.data, &it->second, 4);
    int found = 0;
    ASSERT_EQ(t.deleteKeyAndData(e.key, e.data, &found), 0);
    ASSERT_EQ(found, 1);
    ref.erase(it);
  }
  // Data no entry of the key has.
  uint32_t none = 0xFFFFFFFFu;
  putKey(e.key, ref.begin()->first);
  memcpy(e.data, &none, 4);
  int found = 0xFF;
  ASSERT_EQ(t.deleteKeyAndData(e.key, e.data, &found), 0);
  EXPECT_EQ(found, 0);
  walkEquals(t, ref);
  // getData gives the first of the equal keys in walk order.
  for (uint32_t k = 0; k < 300; k++) {
    putKey(e.key, k);
    char data[100];
    ASSERT_EQ(t.getData(e.key, data, &found, nullptr), 0);
    auto it = ref.find(k);  // the first equal in insertion order
    ASSERT_EQ(found, it != ref.end() ? 1 : 0);
    if (found) {
      uint32_t d;
      memcpy(&d, data, 4);
      EXPECT_EQ(d, it->second);
    }
  }
}

uint32_t value(const char *p) {
  uint32_t v;
  // Copied bytewise, as a char buffer need not be aligned for a uint32_t.
  memcpy(&v, p, 4);
  return v;
}

TEST_F(VoTreeTest, SmallTreeEdges) {
  VoTree t(4, 4, &VoTree::treeVOSIZE_TCompare, 1, 0, 1);
  int found = 0xFF;
  char key[4], data[4];
  // Empty: walks find nothing.
  ASSERT_EQ(t.getFirst(key, data, &found, nullptr), 0);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(t.getLast(key, data, &found, nullptr), 0);
  EXPECT_EQ(found, 0);
  uint32_t k = 5, d = 50;
  ASSERT_EQ(t.add(&k, &d, &found), 0);
  EXPECT_EQ(found, 0);
  // An existing key is left alone.
  uint32_t d2 = 51;
  ASSERT_EQ(t.add(&k, &d2, &found), 0);
  EXPECT_EQ(found, 1);
  ASSERT_EQ(t.getData(&k, data, &found, nullptr), 0);
  EXPECT_EQ(value(data), 50u);
  EXPECT_EQ(t.entryCount, 1u);
  // The single key of the root leaf stays as a marked hole.
  ASSERT_EQ(t.deleteKeyAndData(&k, nullptr, &found), 0);
  EXPECT_EQ(found, 1);
  ASSERT_EQ(t.getFirst(key, data, &found, nullptr), 0);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(t.doesExist(&k, &found), 0);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(t.deleteKeyAndData(&k, nullptr, &found), 0);
  EXPECT_EQ(found, 0);
  // The hole takes a new key.
  uint32_t k3 = 3;
  ASSERT_EQ(t.add(&k3, &d, &found), 0);
  // Still one node: the insertion used the room in the root leaf.
  EXPECT_EQ(t.nodeCount, 1);
  ASSERT_EQ(t.getFirst(key, data, &found, nullptr), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(value(key), 3u);
  ASSERT_EQ(t.getNext(key, data, &found, nullptr), 0);
  EXPECT_EQ(found, 0);
}

TEST_F(VoTreeTest, ChangeDataAndKey) {
  VoTree t(4, 4, &VoTree::treeVOSIZE_TCompare, 1, 0, 1);
  std::map<uint32_t, uint32_t> ref;
  int found;
  for (uint32_t k = 0; k < 500; k++) {
    uint32_t d = k * 10;
    ASSERT_EQ(t.add(&k, &d, &found), 0);
    ref[k] = d;
  }
  uint32_t k = 77, d = 1;
  ASSERT_EQ(t.changeData(&k, &d), 0);
  ref[77] = 1;
  uint32_t absent = 9999;
  // A missing key is an error here, unlike in deleteKeyAndData, which returns 0 and clears found.
  EXPECT_EQ(t.changeData(&absent, &d), 1);
  // Change through a cursor.
  VoTreeIterator c;
  char data[4];
  uint32_t k2 = 300;
  ASSERT_EQ(t.getData(&k2, data, &found, &c), 0);
  ASSERT_EQ(found, 1);
  uint32_t d2 = 2;
  ASSERT_EQ(t.changeCurrentData(&d2, &c), 0);
  ref[300] = 2;
  // Move a key; one onto an existing key changes nothing.
  uint32_t from = 10, to = 10000;
  ASSERT_EQ(t.changeKey(&from, &to), 0);
  // The data moves along with the key, so 10000 must carry the 100 that belonged to 10.
  ref[10000] = ref[10];
  ref.erase(10);
  uint32_t from2 = 11, onto = 12;
  EXPECT_EQ(t.changeKey(&from2, &onto), 1);
  // The target 9999 is free, so the failure can only come from the missing source key.
  EXPECT_EQ(t.changeKey(&from, &absent), 1);  // 10 is gone
  std::vector<std::pair<uint32_t, uint32_t>> walk;
  uint32_t wk, wd;
  ASSERT_EQ(t.getFirst(&wk, &wd, &found, nullptr), 0);
  while (found) {
    walk.push_back({wk, wd});
    ASSERT_EQ(t.getNext(&wk, &wd, &found, nullptr), 0);
  }
  // The final walk also shows that the refused changes left keys 11 and 12 with their own data.
  std::vector<std::pair<uint32_t, uint32_t>> expected(ref.begin(), ref.end());
  EXPECT_EQ(walk, expected);
}

TEST_F(VoTreeTest, DeleteEverythingLeavesWalksEmpty) {
  VoTree t(4, 4, &VoTree::treeVOSIZE_TCompare, 1, 0, 1);
  int found;
  std::vector<uint32_t> keys;
  for (uint32_t k = 0; k < 3000; k++) keys.push_back(k * 3);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
  for (uint32_t k : keys) ASSERT_EQ(t.add(&k, &k, &found), 0);
  // A different seed makes the order of deletion independent of the order of insertion.
  std::shuffle(keys.begin(), keys.end(), std::mt19937(6));
  for (uint32_t k : keys) {
    ASSERT_EQ(t.deleteKeyAndData(&k, nullptr, &found), 0);
    ASSERT_EQ(found, 1);
  }
  EXPECT_EQ(t.entryCount, 0u);
  // Null buffers are allowed when only found is of interest.
  ASSERT_EQ(t.getFirst(nullptr, nullptr, &found, nullptr), 0);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(t.getLast(nullptr, nullptr, &found, nullptr), 0);
  EXPECT_EQ(found, 0);
  // Adding again works over the holes.
  for (uint32_t k = 0; k < 100; k++) ASSERT_EQ(t.add(&k, &k, &found), 0);
  uint32_t n = 0, wk;
  ASSERT_EQ(t.getFirst(&wk, nullptr, &found, nullptr), 0);
  while (found) {
    EXPECT_EQ(wk, n++);
    ASSERT_EQ(t.getNext(&wk, nullptr, &found, nullptr), 0);
  }
  EXPECT_EQ(n, 100u);
  t.reset();
  ASSERT_EQ(t.getFirst(nullptr, nullptr, &found, nullptr), 0);
  EXPECT_EQ(found, 0);
}

TEST_F(VoTreeTest, DeletionNeedsTheMark) {
  VoTree t(4, 4, &VoTree::treeVOSIZE_TCompare, 0, 0, 1);
  uint32_t k = 1;
  int found;
  ASSERT_EQ(t.add(&k, &k, &found), 0);
  EXPECT_EQ(t.deleteKeyAndData(&k, nullptr, &found), 1);
  uint32_t k2 = 2;
  // Changing a key is refused as well without the mark, and the old key must still be there
  // afterwards.
  EXPECT_EQ(t.changeKey(&k, &k2), 1);
  ASSERT_EQ(t.doesExist(&k, &found), 0);
  EXPECT_EQ(found, 1);
}

int16_t reverseOrder(void *context, const void *key, const void *entryKey) {
  // The context is the caller's counter, which shows that the tree passes the pointer through.
  // Negating the result reverses the order, so the first key of the walk is the largest, 199.
  ++*(int *)context;
  return (int16_t)-VoTree::treeVOSIZE_TCompare(key, entryKey, 4);
}

TEST_F(VoTreeTest, ContextCompare) {
  int calls = 0;
  VoTree t(4, 0, &reverseOrder, &calls, 0, 0, 1);
  int found;
  for (uint32_t k = 0; k < 200; k++) ASSERT_EQ(t.add(&k, nullptr, &found), 0);
  EXPECT_GT(calls, 0);
  uint32_t wk;
  ASSERT_EQ(t.getFirst(&wk, nullptr, &found, nullptr), 0);
  EXPECT_EQ(wk, 199u);
}

TEST_F(VoTreeTest, OutOfMemoryOnFirstInsertion) {
  VoTree t(4, 4, &VoTree::treeVOSIZE_TCompare, 1, 0, 1);
  uint32_t k = 1;
  int found = 0xFF;
  {
    // The failure is confined to this block. The same tree must then accept the same key, so a
    // failed first insertion may leave nothing behind that blocks a retry.
    FailNext fail(1, 0);
    EXPECT_EQ(t.add(&k, &k, &found), 1);
  }
  EXPECT_TRUE(errors_.memoryPending());
  ASSERT_EQ(t.add(&k, &k, &found), 0);
  ASSERT_EQ(t.doesExist(&k, &found), 0);
  EXPECT_EQ(found, 1);
}

TEST_F(VoTreeTest, FullStoreFails) {
  VoTree t(100, 100, (VoTreeCompare) nullptr, 1, 0, 1);
  t.store.pageLimit = 4;  // room for a few nodes only
  WideEntry e;
  memset(&e, 0, sizeof e);
  int rc = 0, found;
  uint32_t k = 0;
  for (; k < 1000 && rc == 0; k++) {
    putKey(e.key, k);
    rc = t.add(e.key, e.data, &found);
  }
  EXPECT_EQ(rc, 1);
  // The loop ends at the first failing add; a count below 1000 shows that the limit was met before
  // the keys ran out.
  EXPECT_LT(k, 1000u);
}

}  // namespace
