/*
 * A tree whose entries are addressed by position is held against a std::vector that receives the
 * same operations. Positions count from 1, so position p is index p - 1 in the vector, and an
 * insertion or deletion shifts what lies behind it. Walks in either direction read the tree back
 * until the found flag turns 0. The random runs use fixed seeds and so repeat exactly.
 */
#include "grammar/voptree.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "foundation/tests/support/foundtest.h"
#include "runtime/tests/support/testenv.h"

namespace {

using found_test::ScopedErrorList;

class VoPTreeTest : public tarnw_test::TempDirTest {
 protected:
  ScopedErrorList errors_;
};

// The walk in both directions gives positions 1 to n and the data in order.
void expectSequence(VoPTree &t, const std::vector<uint32_t> &ref) {
  std::vector<uint32_t> forward, backward;
  // These start values match no expected entry, so a first call that sets found but leaves one of
  // them unwritten is noticed.
  uint32_t position = 0xFFFFFFFFu, data = 0xFFFFFFFFu;
  int found = 0;
  // The forward walk keeps its place in this cursor; the backward walk passes nullptr and relies
  // on the place the tree itself remembers.
  VoTreeIterator cursor;
  ASSERT_EQ(t.getFirst(&position, &data, &found, &cursor), 0);
  while (found) {
    ASSERT_EQ(position, forward.size() + 1);
    forward.push_back(data);
    ASSERT_EQ(t.getNext(&position, &data, &found, &cursor), 0);
  }
  ASSERT_EQ(t.getLast(&position, &data, &found, nullptr), 0);
  uint32_t expectedPosition = (uint32_t)ref.size();
  while (found) {
    ASSERT_EQ(position, expectedPosition--);
    // Inserting at the front turns the backward walk round, so it can be compared with ref
    // directly.
    backward.insert(backward.begin(), data);
    ASSERT_EQ(t.getPrevious(&position, &data, &found, nullptr), 0);
  }
  EXPECT_EQ(forward, ref);
  EXPECT_EQ(backward, ref);
  EXPECT_EQ(t.entryCount, ref.size());
}

// The constructor's argument is the length of the data, not of the key: with 8 the key still has 4
// bytes, the size of a uint32_t position.
TEST_F(VoPTreeTest, Construction) {
  VoPTree t(8);
  EXPECT_EQ(t.keyLength, 4);
  EXPECT_EQ(t.markSize, 1);
  EXPECT_EQ(t.options, VOTREE_OPT_MARK | VOTREE_OPT_POSITIONAL);
}

// Each insertion at 1 pushes the earlier entries back, so 1, 2, 3 end as 3, 2, 1. Deleting where
// there is no entry, at 3 of 2 or at 0, succeeds with found 0, whereas inserting at 0 returns 1.
TEST_F(VoPTreeTest, AddAtOneThreeTimes) {
  VoPTree t(4);
  for (uint32_t d = 1; d <= 3; d++) ASSERT_EQ(t.addAtPos(1, &d), 0);
  expectSequence(t, {3, 2, 1});
  int found = 0;
  ASSERT_EQ(t.deleteKeyAtPos(2, &found), 0);
  EXPECT_EQ(found, 1);
  expectSequence(t, {3, 1});
  ASSERT_EQ(t.deleteKeyAtPos(3, &found), 0);
  EXPECT_EQ(found, 0);
  expectSequence(t, {3, 1});
  ASSERT_EQ(t.deleteKeyAtPos(0, &found), 0);
  EXPECT_EQ(found, 0);
  uint32_t d = 9;
  EXPECT_EQ(t.addAtPos(0, &d), 1);
}

// Random insertions and deletions at random positions against std::vector,
// enough of them to split the tree several levels (f = 49 with 4-byte
// data, so tens of thousands of entries).
TEST_F(VoPTreeTest, AgainstVector) {
  VoPTree t(4);
  std::vector<uint32_t> ref;
  std::mt19937 rng(2024);
  uint32_t next = 0;
  for (int i = 0; i < 60000; i++) {
    // Seven operations in ten insert and three delete, a gain of about 0.4 entries a step, so
    // 60000 steps leave roughly 24000 entries.
    uint32_t op = rng() % 10;
    if (op < 7 || ref.empty()) {
      // An insertion may also go to size + 1, right behind the last entry; a deletion is limited
      // to 1 to size.
      uint32_t pos = (uint32_t)(rng() % (ref.size() + 1)) + 1;
      uint32_t d = next++;
      ASSERT_EQ(t.addAtPos(pos, &d), 0);
      ref.insert(ref.begin() + (pos - 1), d);
    } else {
      uint32_t pos = (uint32_t)(rng() % ref.size()) + 1;
      int found = 0;
      ASSERT_EQ(t.deleteKeyAtPos(pos, &found), 0);
      ASSERT_EQ(found, 1);
      ref.erase(ref.begin() + (pos - 1));
    }
  }
  expectSequence(t, ref);
  EXPECT_GE(t.maxDepth, 3);
  // Delete from the front until half is gone, then check again.
  for (size_t n = ref.size() / 2; n > 0; n--) {
    int found = 0;
    ASSERT_EQ(t.deleteKeyAtPos(1, &found), 0);
    ASSERT_EQ(found, 1);
    ref.erase(ref.begin());
  }
  expectSequence(t, ref);
}

// Larger entries (f = 10) split more often for the same count.
TEST_F(VoPTreeTest, WideEntriesAgainstVector) {
  VoPTree t(200);
  ASSERT_EQ(t.slotsPerNode, 10);
  std::vector<uint32_t> ref;
  std::mt19937 rng(7);
  char data[200];
  memset(data, 0, sizeof data);
  for (uint32_t i = 0; i < 8000; i++) {
    if (rng() % 4 == 0 && !ref.empty()) {
      uint32_t pos = (uint32_t)(rng() % ref.size()) + 1;
      int found = 0;
      ASSERT_EQ(t.deleteKeyAtPos(pos, &found), 0);
      ASSERT_EQ(found, 1);
      ref.erase(ref.begin() + (pos - 1));
    } else {
      uint32_t pos = (uint32_t)(rng() % (ref.size() + 1)) + 1;
      // Only the first 4 of the 200 bytes carry the counter; the others stay zero.
      memcpy(data, &i, 4);
      ASSERT_EQ(t.addAtPos(pos, data), 0);
      ref.insert(ref.begin() + (pos - 1), i);
    }
  }
  // expectSequence reads into a uint32_t, which a 200-byte entry would overrun, so this walk uses
  // the full buffer.
  std::vector<uint32_t> walk;
  uint32_t position = 0;
  int found = 0;
  ASSERT_EQ(t.getFirst(&position, data, &found, nullptr), 0);
  while (found) {
    ASSERT_EQ(position, walk.size() + 1);
    uint32_t d;
    memcpy(&d, data, 4);
    walk.push_back(d);
    ASSERT_EQ(t.getNext(&position, data, &found, nullptr), 0);
  }
  EXPECT_EQ(walk, ref);
  EXPECT_GE(t.maxDepth, 4);
}

TEST_F(VoPTreeTest, HoleMovesTheEntriesBehind) {
  VoPTree t(4);
  for (uint32_t d = 1; d <= 200; d++) ASSERT_EQ(t.addAtPos(d, &d), 0);
  // The hole adds no entry. Data 49 stays at position 49, data 50 moves to 51 and data 200 to 201,
  // while the walk still finds 200 entries.
  ASSERT_EQ(t.addHoleAtPos(50), 0);
  uint32_t position = 0, data = 0;
  int found = 0;
  ASSERT_EQ(t.getFirst(&position, &data, &found, nullptr), 0);
  std::vector<std::pair<uint32_t, uint32_t>> walk;
  while (found) {
    walk.push_back({position, data});
    ASSERT_EQ(t.getNext(&position, &data, &found, nullptr), 0);
  }
  ASSERT_EQ(walk.size(), 200u);
  for (uint32_t i = 0; i < 200; i++) {
    EXPECT_EQ(walk[i].second, i + 1);
    EXPECT_EQ(walk[i].first, i + 1 < 50 ? i + 1 : i + 2);
  }
  // An insertion at the hole's position moves the entries behind it again:
  // the gap stays behind the new entry.
  uint32_t d = 1000;
  ASSERT_EQ(t.addAtPos(50, &d), 0);
  walk.clear();
  ASSERT_EQ(t.getFirst(&position, &data, &found, nullptr), 0);
  while (found) {
    walk.push_back({position, data});
    ASSERT_EQ(t.getNext(&position, &data, &found, nullptr), 0);
  }
  ASSERT_EQ(walk.size(), 201u);
  EXPECT_EQ(walk[48], std::make_pair(49u, 49u));
  EXPECT_EQ(walk[49], std::make_pair(50u, 1000u));
  EXPECT_EQ(walk[50], std::make_pair(52u, 50u));
  EXPECT_EQ(walk[200], std::make_pair(202u, 200u));
  // Deleting the new entry closes up behind it; the gap stays.
  ASSERT_EQ(t.deleteKeyAtPos(50, &found), 0);
  ASSERT_EQ(found, 1);
  // The first deletion brought data 50 back from 52 to 51, so position 50 is empty again and the
  // last entry is at 201.
  ASSERT_EQ(t.deleteKeyAtPos(50, &found), 0);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(t.getLast(&position, &data, &found, nullptr), 0);
  EXPECT_EQ(position, 201u);
  EXPECT_EQ(data, 200u);
}

}  // namespace
