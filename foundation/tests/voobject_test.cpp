/*
 * Covers the base object's comparison and the intrusive circular list. The list stores a pointer
 * to its tail, whose next link is the first node, plus a count and a cursor that remembers the
 * node last looked up. Nodes carry their own link, so insertion allocates nothing, and the list
 * destroys nodes only when told to. The tests use one-letter nodes and read the order back as a
 * string.
 */
#include "foundation/voobject.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Letter : public VoNode {
 public:
  explicit Letter(char c) : ch(c) { live++; }
  ~Letter() override { live--; }
  char ch;
  // Counts the letters now alive, so a test can tell whether the list deleted its nodes or merely
  // let go of them.
  inline static int live = 0;
};

std::string order(const VoList &list) {
  std::string s;
  if (list.tail == nullptr) return s;
  // The walk starts behind the tail and is bounded by the count, because a circular list has no
  // null at its end.
  VoNode *n = list.tail->next;
  for (uint32_t i = 0; i < list.count; i++, n = n->next) s += static_cast<Letter *>(n)->ch;
  // The list is circular: after count steps we are back on the first node.
  EXPECT_EQ(n, list.tail->next);
  return s;
}

}  // namespace

TEST(VoObject, RootHoldsEveryPairEqual) {
  VoObject a, b;
  EXPECT_EQ(a.compare(&b), 0);
  EXPECT_EQ(b.compare(&a), 0);
}

TEST(VoList, InsertAndAppendOnEmptyListMakeASelfLinkedNode) {
  Letter a('A'), b('B');
  VoList l1, l2;
  l1.insert(&a);
  l2.append(&b);
  EXPECT_EQ(a.next, &a);
  EXPECT_EQ(b.next, &b);
  EXPECT_EQ(l1.count, 1u);
  EXPECT_EQ(l2.tail, &b);
  l1.unlink(&a);
  l2.unlink(&b);
  EXPECT_EQ(l1.tail, nullptr);
  EXPECT_EQ(l1.count, 0u);
  EXPECT_EQ(a.next, nullptr);
}

TEST(VoList, PositionsAndCursor) {
  Letter a('A'), b('B'), c('C'), d('D');
  VoList l;
  l.insertAtPos(&b, 0);  // empty list: becomes the tail
  EXPECT_EQ(l.tail, &b);
  l.insert(&a);
  l.insertAtPos(&d, 2);  // at the count: appends
  // B, then AB, then ABD; inserting at position 2 puts C before D and gives ABCD.
  l.insertAtPos(&c, 2);
  EXPECT_EQ(order(l), "ABCD");
  EXPECT_EQ(l.getNodeAtPos(0), &a);
  EXPECT_EQ(l.getNodeAtPos(2), &c);
  EXPECT_EQ(l.cursor, &c);
  // A failed lookup also clears the cursor instead of leaving it on C.
  EXPECT_EQ(l.getNodeAtPos(4), nullptr);
  EXPECT_EQ(l.cursor, nullptr);
  EXPECT_EQ(l.getLastNode(), &d);
  EXPECT_EQ(l.cursor, &d);
  l.unlink(&d);  // the tail: its predecessor becomes the tail; cursor cleared
  EXPECT_EQ(l.tail, &c);
  EXPECT_EQ(l.cursor, nullptr);
  EXPECT_EQ(l.removeFirstNode(), &a);
  EXPECT_EQ(l.removeLastNode(), &c);
  EXPECT_EQ(order(l), "B");
  l.unlink(&b);
  EXPECT_EQ(l.removeFirstNode(), nullptr);
  EXPECT_EQ(l.removeLastNode(), nullptr);
}

TEST(VoList, MoveLastNodeToPos) {
  struct Case {
    uint32_t pos;
    // Starting from ABC, position 2 is where the last node already stands, so the order stays the
    // same.
    const char *expect;
  } cases[] = {{0, "CAB"}, {1, "ACB"}, {2, "ABC"}};
  for (const Case &k : cases) {
    Letter a('A'), b('B'), c('C');
    VoList l;
    l.append(&a);
    l.append(&b);
    l.append(&c);
    l.moveLastNodeToPos(k.pos);
    EXPECT_EQ(order(l), k.expect) << k.pos;
    EXPECT_EQ(l.count, 3u);
    while (l.removeFirstNode()) {
    }
  }
  VoList empty;
  empty.moveLastNodeToPos(0);
  EXPECT_EQ(empty.count, 0u);
}

TEST(VoList, DestroyingLeavesNodesAndDeleteNodesDeletesThem) {
  Letter *a = new Letter('A');
  Letter *b = new Letter('B');
  ASSERT_TRUE(a && b);
  {
    VoList l;
    l.append(a);
    l.append(b);
  }
  EXPECT_EQ(Letter::live, 2);
  // The destroyed list left the links between its nodes in place; append sets them afresh in the
  // next list.
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next, a);
  VoList l;
  l.append(a);
  l.append(b);
  // Puts the cursor on a node first, so the check below shows that deleteNodes resets it too.
  l.getNodeAtPos(1);
  l.deleteNodes();
  EXPECT_EQ(Letter::live, 0);
  EXPECT_EQ(l.count, 0u);
  EXPECT_EQ(l.tail, nullptr);
  EXPECT_EQ(l.cursor, nullptr);
}
