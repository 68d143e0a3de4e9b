/*
 * Exercises a doubly linked list whose links sit inside the caller's own elements and whose ends
 * meet in a separate head. Elements go in at either end, and callbacks see them in forward or
 * backward order until one returns 0, which also becomes the result of the walk.
 */
#include "runtime/dq.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Item {
  // The link has to stay the first member, because the callbacks cast the element pointer straight
  // to Item.
  dq_elem link;
  char name;
};

struct Walk {
  std::string seen;
  char stopAt = 0;
};

int record(void *e, void *u) {
  Walk *w = (Walk *)u;
  char n = ((Item *)e)->name;
  w->seen += n;
  return n == w->stopAt ? 0 : 1;
}

// The element is unlinked before it is deleted, since its links live in the freed memory. The walk
// must therefore have fetched the next element before it calls back.
int unlinkAndFree(void *e, void *u) {
  dq_remque(e);
  delete (Item *)e;
  ++*(int *)u;
  return 1;
}

TEST(DqTest, OrderStopAndEmpty) {
  dq_elem head;
  ASSERT_EQ(dq_hInit(&head), &head);
  EXPECT_EQ(dq_isempty(&head), 1);
  Walk w;
  EXPECT_EQ(dq_iterate(&head, record, &w), 1);
  EXPECT_EQ(dq_iterateB(&head, record, &w), 1);
  EXPECT_EQ(w.seen, "");

  Item e{{}, 'e'}, f{{}, 'f'}, g{{}, 'g'};
  dq_insque(&e, &head);      // front
  dq_insque(&f, &head);      // front
  dq_insque(&g, head.prev);  // back
  EXPECT_EQ(dq_isempty(&head), 0);

  const struct {
    int (*walk)(void *, dq_func, void *);
    char stopAt;
    int result;
    const char *seen;
  } cases[] = {
      {dq_iterate, 0, 1, "feg"},
      {dq_iterateB, 0, 1, "gef"},
      {dq_iterate, 'e', 0, "fe"},
      {dq_iterateB, 'e', 0, "ge"},
  };
  for (auto &c : cases) {
    Walk w2;
    w2.stopAt = c.stopAt;
    EXPECT_EQ(c.walk(&head, record, &w2), c.result);
    EXPECT_EQ(w2.seen, c.seen);
  }

  dq_remque(&e);
  dq_remque(&f);
  dq_remque(&g);
  EXPECT_EQ(dq_isempty(&head), 1);
}

TEST(DqTest, CallbackMayUnlinkAndFreeEveryElement) {
  dq_elem head;
  dq_hInit(&head);
  for (char c = 'a'; c < 'f'; c++) dq_insque(new Item{{}, c}, head.prev);
  int freed = 0;
  EXPECT_EQ(dq_iterate(&head, unlinkAndFree, &freed), 1);
  EXPECT_EQ(freed, 5);
  EXPECT_EQ(dq_isempty(&head), 1);
}

}  // namespace
