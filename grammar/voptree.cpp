/*
 * Keeps a sequence in a B-tree whose keys count from the keys left of the path, so a shift touches
 * the nodes of one path. treeSearch turns an absolute position into relative ones on the way down
 * and shifts keys as it goes. split and doDecKeys keep keys relative when a node is divided.
 * Iteration goes the other way: VoTree finds the entry and absolute adds the base computed from
 * the cursor's path.
 */
#include "grammar/voptree.h"

#include <string.h>

VoPTree::VoPTree(uint16_t dataLen)
    : VoTree(sizeof(uint32_t), dataLen, &VoTree::treeVOSIZE_TCompare, 1, 0, 0),
      inserting(0),
      deleting(0) {
  options |= VOTREE_OPT_POSITIONAL;
}

uint32_t VoPTree::keyValue(const char *node, uint32_t i) const {
  uint32_t v;
  memcpy(&v, keyAt(node, i), sizeof v);
  return v;
}

void VoPTree::setKeyValue(char *node, uint32_t i, uint32_t value) {
  memcpy(keyAt(node, i), &value, sizeof value);
}

void VoPTree::shiftKeys(char *node, uint16_t i, int delta) {
  uint16_t keys = (uint16_t)(slotsUsed(node) - 1);
  for (uint16_t k = i; k < keys; k++) setKeyValue(node, k, keyValue(node, k) + (uint32_t)delta);
}

// From the root, the relative position is searched in each node; an
// insertion raises and a deletion lowers every key at and behind the search
// position on the path (holes as well, whose key is the position of the
// entry before them), so the subtrees right of those keys move with them.
int VoPTree::treeSearch(const void *key, VoTreeIterator *c, int mode, int *found) {
  *found = 0;
  if (c->initialize(this) != 0) return 1;
  uint32_t q;
  memcpy(&q, key, sizeof q);
  char *node = nodeBuffer(0);
  int delta = mode == VOTREE_SEARCH_INSERT ? 1 : mode == VOTREE_SEARCH_DELETE ? -1 : 0;
  for (uint32_t offset = root; offset != 0;) {
    if (readNode(offset, node) != 0) return 1;
    uint16_t i = nodeSearch(node, &q, false);
    // Tested before the shift below changes the key. A marked slot is no match, and an insertion
    // does not stop at an equal key but goes on down.
    bool here = mode != VOTREE_SEARCH_INSERT && i + 1 < slotsUsed(node) && keyValue(node, i) == q &&
                !markedAt(node, i);
    if (c->push(offset, i) != 0) return 1;
    if (delta != 0) {
      shiftKeys(node, i, delta);
      if (writeNode(node) != 0) return 1;
    }
    if (here) {
      c->onEntry = 1;
      *found = 1;
      break;
    }
    uint32_t child = childAt(node, i);
    if (child == 0) break;
    // The child counts from the key left of it. With keys 10 and 20, position 14 takes child 1 and
    // is sought there as 4; an insertion has by then made 20 into 21.
    if (i > 0) {
      uint32_t left = keyValue(node, i - 1u);
      q -= left;
      c->positionBase += (int32_t)left;
    }
    offset = child;
  }
  lastDepth = (uint16_t)c->depth();
  if (lastDepth > maxDepth) maxDepth = lastDepth;
  memcpy(workKey, &q, sizeof q);
  return 0;
}

// Keys 1 to 5 divided at 3 leave 4 and 5 in the new node, which become 1 and 2. That lowering
// needs the moved-up key as the split node counted it, so it comes before the key is raised to the
// parent's base.
int VoPTree::split(char *work, uint32_t offset, VoTreeIterator *c, uint32_t level, char *upEntry,
                   uint32_t *newOffset) {
  if (VoTree::split(work, offset, c, level, upEntry, newOffset) != 0) return 1;
  uint32_t up;
  memcpy(&up, upEntry, sizeof up);
  // The new node's keys still count from the split node's base: flag it and
  // lower them by the moved-up key, which becomes their base.
  char node[VOTREE_NODE_PAGE];
  if (readNode(*newOffset, node) != 0) return 1;
  setRebaseFlag(node, 1);
  if (writeNode(node) != 0 || doDecKeys(*newOffset, up) != 0) return 1;
  // The moved-up key counts from the parent's base from now on.
  if (level > 0 && c->positionAt(level - 1) > 0) {
    if (readNode(c->nodeAt(level - 1), node) != 0) return 1;
    up += keyValue(node, c->positionAt(level - 1) - 1u);
    memcpy(upEntry, &up, sizeof up);
  }
  return 0;
}

// Follows the first children, which share their parent's base because no key stands left of them,
// and stops at a clear flag. Clearing the flag keeps a node from being lowered twice.
int VoPTree::doDecKeys(uint32_t offset, uint32_t amount) {
  char node[VOTREE_NODE_PAGE];
  while (offset != 0) {
    if (readNode(offset, node) != 0) return 1;
    if (rebaseFlag(node) == 0) break;
    uint16_t keys = (uint16_t)(slotsUsed(node) - 1);
    for (uint16_t k = 0; k < keys; k++) setKeyValue(node, k, keyValue(node, k) - amount);
    setRebaseFlag(node, 0);
    if (writeNode(node) != 0) return 1;
    offset = childAt(node, 0);
  }
  return 0;
}

// An occupied position is no error: an inserting search reports no match, so the entry there moves
// up.
int VoPTree::addAtPos(uint32_t position, const void *data) {
  if (position == 0) return 1;
  int found = 0;
  inserting = 1;
  int rc = add(&position, data, &found);
  inserting = 0;
  return rc;
}

int VoPTree::addHoleAtPos(uint32_t position) {
  if (position == 0) return 1;
  if (ensureWork() != 0) return 1;
  int found = 0;
  inserting = 1;
  int rc = treeSearch(&position, &cursor, VOTREE_SEARCH_INSERT, &found);
  inserting = 0;
  cursor.clear();
  return rc;
}

int VoPTree::deleteKeyAtPos(uint32_t position, int *found) {
  *found = 0;
  if (ensureWork() != 0) return 1;
  // Only a position that holds an entry may change the keys on its path.
  if (treeSearch(&position, &scratch, VOTREE_SEARCH_FIND, found) != 0) return 1;
  // A position without an entry is a success with found at 0, and no key has been changed.
  if (!*found) return 0;
  deleting = 1;
  int rc = deleteKeyAndData(&position, nullptr, found);
  deleting = 0;
  return rc;
}

// The last level is left out because its key is the relative position itself: 10 left of the path
// in the root and 4 in the leaf give base 10 and position 14.
int VoPTree::computeBase(VoTreeIterator *c) {
  char node[VOTREE_NODE_PAGE];
  int32_t base = 0;
  for (uint32_t level = 0; level + 1 < c->depth(); level++) {
    uint16_t p = c->positionAt(level);
    if (p == 0) continue;
    if (readNode(c->nodeAt(level), node) != 0) return 1;
    base += (int32_t)keyValue(node, p - 1u);
  }
  c->positionBase = base;
  return 0;
}

// A failed or empty step passes through with the position untouched. A null cursor stands for the
// tree's own.
int VoPTree::absolute(int rc, void *position, int *found, VoTreeIterator *c) {
  if (rc != 0 || !*found) return rc;
  if (c == nullptr) c = &cursor;
  if (computeBase(c) != 0) return 1;
  if (position != nullptr) {
    uint32_t p;
    memcpy(&p, position, sizeof p);
    p += (uint32_t)c->positionBase;
    memcpy(position, &p, sizeof p);
  }
  return 0;
}

int VoPTree::getFirst(void *position, void *data, int *found, VoTreeIterator *c) {
  return absolute(VoTree::getFirst(position, data, found, c), position, found, c);
}
int VoPTree::getNext(void *position, void *data, int *found, VoTreeIterator *c) {
  return absolute(VoTree::getNext(position, data, found, c), position, found, c);
}
int VoPTree::getPrevious(void *position, void *data, int *found, VoTreeIterator *c) {
  return absolute(VoTree::getPrevious(position, data, found, c), position, found, c);
}
int VoPTree::getLast(void *position, void *data, int *found, VoTreeIterator *c) {
  return absolute(VoTree::getLast(position, data, found, c), position, found, c);
}
