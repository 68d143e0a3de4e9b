/*
 * Keeps sorted fixed-size entries in a B-tree whose nodes are copied from the temporary store into
 * shared buffers, changed there and written back whole. Searches descend from root and record node
 * offsets and positions on a cursor; walks, deletions and data changes start from that path.
 * Walking and splitting overwrite WORK_OTHER, searches and changes use WORK_NODE, and an overfull
 * node is built in WORK_SPLIT, so an image must not be relied on across a helper that loads the
 * same buffer. Operations that touch nodes call ensureWork first, since the buffers are allocated
 * on first use.
 */
#include "grammar/votree.h"

#include <string.h>

#include "foundation/butil.h"
#include "foundation/ramalloc.h"

// Node buffers of the work area.
enum { WORK_NODE = 0, WORK_SPLIT = 1, WORK_OTHER = 2, WORK_NODES = 3 };

// The two arrays are set up once and reused when the cursor is bound again. The old path is lost
// on each successful call, so a walk in progress must not pass through here.
int VoTreeIterator::initialize(VoTree *t) {
  tree = t;
  if (nodes.slots == nullptr && nodes.setInitialSize(VOTREE_PATH_SLOTS) != 0) return 1;
  if (positions.slots == nullptr && positions.setInitialSize(VOTREE_PATH_SLOTS) != 0) return 1;
  clear();
  return 0;
}

// Both arrays must stay equally long, since depth() counts only nodes. If the second append fails,
// the first is taken back and the cursor keeps its former path.
int VoTreeIterator::push(uint32_t node, uint16_t position) {
  if (nodes.addAtIndex((void *)(uintptr_t)node, nodes.count) != 0) return 1;
  if (positions.addAtIndex((void *)(uintptr_t)position, positions.count) != 0) {
    nodes.count--;
    return 1;
  }
  return 0;
}

VoTree::VoTree(uint16_t keyLen, uint16_t dataLen, VoTreeCompare compare, int deletionMark,
               int duplicates, uint32_t noLock)
    : compareFn(compare),
      contextCompareFn(nullptr),
      context(nullptr),
      store(VOTREE_STORE_CACHE, noLock) {
  setUp(keyLen, dataLen, deletionMark, duplicates);
}

VoTree::VoTree(uint16_t keyLen, uint16_t dataLen, VoTreeContextCompare compare, void *ctx,
               int deletionMark, int duplicates, uint32_t noLock)
    : compareFn(nullptr),
      contextCompareFn(compare),
      context(ctx),
      store(VOTREE_STORE_CACHE, noLock) {
  setUp(keyLen, dataLen, deletionMark, duplicates);
}

// Key 4, data 4 and a mark give e = 4 + 4 + 4 + 1 = 13, rounded to 14 and then 16; 2036 / 16 + 1 =
// 128 slots are cut to 49, and a node takes 16 * 48 + 12 = 780 bytes. Key 100 and data 20 without
// a mark give e = 124, 17 slots and 1996 bytes.
void VoTree::setUp(uint16_t keyLen, uint16_t dataLen, int deletionMark, int duplicates) {
  keyLength = keyLen;
  dataLength = dataLen;
  options =
      (uint8_t)((deletionMark ? VOTREE_OPT_MARK : 0) | (duplicates ? VOTREE_OPT_DUPLICATES : 0));
  markSize = deletionMark ? 1 : 0;
  uint32_t e = (uint32_t)keyLen + dataLen + VOTREE_CHILD + markSize;
  e = (e + 1) & ~1u;  // even, then a multiple of 4
  e = (e + 3) & ~3u;
  // e * (f - 1) cannot exceed 2036, so with the 12 bytes of header and last child a node fits in
  // 2048. Three slots need an e of at most 1018.
  uint32_t f = VOTREE_NODE_ROOM / e + 1;
  if (f > VOTREE_MAX_SLOTS) f = VOTREE_MAX_SLOTS;
  entrySize = (uint16_t)(e > 0xFFFF ? 0xFFFF : e);
  slotsPerNode = (uint16_t)f;
  // Entries too large for three child slots in a page make no tree: every
  // operation fails.
  valid = f >= VOTREE_MIN_SLOTS;
  nodeSize = valid ? (uint16_t)(e * (f - 1) + VOTREE_HEADER + VOTREE_CHILD) : 0;
  root = 0;
  workKey = workData = upKey = upData = nullptr;
  workArea = nullptr;
  entryCount = 0;
  nodeCount = 0;
  lastDepth = maxDepth = 0;
  cursor.tree = this;
  scratch.tree = this;
}

VoTree::~VoTree() { ramFree(workArea); }

// One zeroed block holds three node buffers, then workKey, workData, upKey and upData end to end.
// The two extra bytes in the size leave room for a mark behind upData, which add needs when it
// builds key, data and mark as one run from upKey. An invalid tree fails here, before its node
// size of 0 is used.
int VoTree::ensureWork() {
  if (!valid) return 1;
  if (workArea != nullptr) return 0;
  size_t n = (size_t)WORK_NODES * VOTREE_WORK_NODE + 2 * ((size_t)keyLength + dataLength + 1);
  char *area = (char *)ramAllocZ(n);
  if (area == nullptr) return 1;
  workArea = area;
  workKey = area + (size_t)WORK_NODES * VOTREE_WORK_NODE;
  workData = workKey + keyLength;
  upKey = workData + dataLength;
  upData = upKey + keyLength;
  return 0;
}

// Initializing clears the path, which suits getFirst and getLast because they start anew. getNext
// and getPrevious pick the cursor themselves so that it keeps its place.
VoTreeIterator *VoTree::use(VoTreeIterator *c) {
  if (c == nullptr) c = &cursor;
  if (c->initialize(this) != 0) return nullptr;
  return c;
}

uint16_t VoTree::slotsUsed(const char *node) {
  uint16_t n;
  memcpy(&n, node, sizeof n);
  return n;
}
void VoTree::setSlotsUsed(char *node, uint16_t n) { memcpy(node, &n, sizeof n); }
uint16_t VoTree::rebaseFlag(const char *node) {
  uint16_t n;
  memcpy(&n, node + 2, sizeof n);
  return n;
}
void VoTree::setRebaseFlag(char *node, uint16_t flag) { memcpy(node + 2, &flag, sizeof flag); }

// Child i lies directly before key i: with e = 16, child 0 is at 8, key 0 at 12, child 1 at 24 and
// key 1 at 28. memcpy makes no demand on the buffer's alignment.
uint32_t VoTree::childAt(const char *node, uint32_t i) const {
  uint32_t offset;
  memcpy(&offset, node + VOTREE_HEADER + i * entrySize, sizeof offset);
  return offset;
}

void VoTree::setChildAt(char *node, uint32_t i, uint32_t offset) const {
  memcpy(node + VOTREE_HEADER + i * entrySize, &offset, sizeof offset);
}

// Without the option the byte behind the data is padding or part of a child offset, so markSize
// has to be tested first.
bool VoTree::markedAt(const char *node, uint32_t i) const {
  return markSize != 0 && keyAt(node, i)[keyLength + dataLength] != 0;
}

int VoTree::readNode(uint32_t offset, char *node) { return store.tmpRead(offset, node, nodeSize); }

// The target comes from bytes 4 to 7 of the image itself, so a new or split node needs its own
// offset stored there before it is written.
int VoTree::writeNode(const char *node) {
  uint32_t offset;
  memcpy(&offset, node + 4, sizeof offset);
  return store.tmpWrite(offset, node, nodeSize);
}

// Offset 0 means no child inside a node and an empty tree in root, so it cannot name a node and is
// taken as failure.
int VoTree::newNode(uint32_t *offset) {
  uint32_t at = store.getContiguousSpace(nodeSize);
  if (at == 0) return 1;
  *offset = at;
  nodeCount++;
  return 0;
}

// Reduces the result to -1, 0 or 1. The plain callback has precedence, then the context one, then
// BUTMMCMP. The searched key goes first, which fixes the sign nodeSearch relies on.
int VoTree::compareKeys(const void *key, const void *entryKey) const {
  int c;
  if (compareFn != nullptr)
    c = compareFn(key, entryKey, keyLength);
  else if (contextCompareFn != nullptr)
    c = contextCompareFn(context, key, entryKey);
  else
    c = BUTMMCMP(key, entryKey, keyLength);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Compares instead of subtracting, because a 32-bit difference need not fit the 16-bit result:
// 70000 - 0 would be cut to 4464.
int16_t VoTree::treeVOSIZE_TCompare(const void *key, const void *entryKey, uint16_t) {
  uint32_t a, b;
  memcpy(&a, key, sizeof a);
  memcpy(&b, entryKey, sizeof b);
  return a < b ? -1 : a > b ? 1 : 0;
}

// Binary search over the n - 1 keys; the result is also the child to descend into, and n - 1 means
// the last child. For keys 10, 20, 20, 30 and key 20 the lower search gives 1 and the upper one 3,
// behind both equal keys. Marked entries take part, as they still separate children.
uint16_t VoTree::nodeSearch(const char *node, const void *key, bool upper) const {
  uint16_t lo = 0, hi = (uint16_t)(slotsUsed(node) - 1);
  while (lo < hi) {
    uint16_t mid = (uint16_t)((lo + hi) / 2);
    int c = compareKeys(key, keyAt(node, mid));
    if (upper ? c >= 0 : c > 0)
      lo = (uint16_t)(mid + 1);
    else
      hi = mid;
  }
  return lo;
}

// Moves the cursor from its leaf position to the first entry at or after
// it, climbing while a node has no key at the position.
int VoTree::settleForward(VoTreeIterator *c, int *found) {
  char *node = nodeBuffer(WORK_OTHER);
  while (c->depth() > 0) {
    uint32_t level = c->depth() - 1;
    if (readNode(c->nodeAt(level), node) != 0) return 1;
    // A node with n slots has n - 1 keys, so the position names a key only while it is below n -
    // 1. In an inner node it is the child that was taken, and the key with the same index is the
    // next one in order.
    if (c->positionAt(level) + 1 < slotsUsed(node)) {
      c->onEntry = 1;
      *found = 1;
      return 0;
    }
    c->pop();
  }
  c->onEntry = 0;
  *found = 0;
  return 0;
}

// Pushes the path from the node at offset down its leftmost (rightmost)
// children; the cursor ends on the leaf's first (last) key.
int VoTree::descendEdge(VoTreeIterator *c, uint32_t offset, bool rightmost) {
  char *node = nodeBuffer(WORK_OTHER);
  for (;;) {
    if (readNode(offset, node) != 0) return 1;
    uint16_t n = slotsUsed(node);
    uint32_t child = childAt(node, rightmost ? n - 1 : 0);
    // An inner node records its last child, n - 1, so a later climb finds no key to the right; the
    // leaf records its last key, n - 2. This needs at least one key in the leaf, which
    // deleteCurrent preserves.
    uint16_t p = (uint16_t)(rightmost ? (child != 0 ? n - 1 : n - 2) : 0);
    if (c->push(offset, p) != 0) return 1;
    if (child == 0) break;
    offset = child;
  }
  c->onEntry = 1;
  return 0;
}

int VoTree::stepForward(VoTreeIterator *c, int *found) {
  *found = 0;
  if (c->depth() == 0 || !c->onEntry) return 0;
  char *node = nodeBuffer(WORK_OTHER);
  uint32_t level = c->depth() - 1;
  uint16_t i = c->positionAt(level);
  if (readNode(c->nodeAt(level), node) != 0) return 1;
  uint32_t right = childAt(node, i + 1u);
  // Moved before the descent, so that a later climb back to this node finds key i + 1 and not key
  // i again.
  c->setPosition(level, (uint16_t)(i + 1));
  if (right != 0) {
    if (descendEdge(c, right, false) != 0) return 1;
    *found = 1;
    return 0;
  }
  return settleForward(c, found);
}

int VoTree::stepBackward(VoTreeIterator *c, int *found) {
  *found = 0;
  if (c->depth() == 0 || !c->onEntry) return 0;
  char *node = nodeBuffer(WORK_OTHER);
  uint32_t level = c->depth() - 1;
  uint16_t i = c->positionAt(level);
  if (readNode(c->nodeAt(level), node) != 0) return 1;
  uint32_t left = childAt(node, i);
  if (left != 0) {
    if (descendEdge(c, left, true) != 0) return 1;
    *found = 1;
    return 0;
  }
  // On an ancestor, position i is the child taken, so the entry before that subtree is key i - 1.
  // At i = 0 the node has nothing smaller and the climb goes on. Past the root the path is empty,
  // and further steps report found 0.
  for (;;) {
    level = c->depth() - 1;
    i = c->positionAt(level);
    if (i > 0) {
      c->setPosition(level, (uint16_t)(i - 1));
      c->onEntry = 1;
      *found = 1;
      return 0;
    }
    c->pop();
    if (c->depth() == 0) {
      c->onEntry = 0;
      return 0;
    }
  }
}

// Marked entries keep their place in the node, so walks have to step over them. The node is read
// again each round because the steps load other nodes into the same buffer.
int VoTree::skipMarked(VoTreeIterator *c, bool forward, int *found) {
  if (markSize == 0) return 0;
  char *node = nodeBuffer(WORK_OTHER);
  while (*found) {
    uint32_t level = c->depth() - 1;
    if (readNode(c->nodeAt(level), node) != 0) return 1;
    if (!markedAt(node, c->positionAt(level))) return 0;
    if ((forward ? stepForward(c, found) : stepBackward(c, found)) != 0) return 1;
  }
  return 0;
}

// The cursor must stand on an entry, since an empty path would make level wrap around. Callers
// therefore test found or onEntry first.
int VoTree::current(VoTreeIterator *c, void *key, void *data) {
  char *node = nodeBuffer(WORK_OTHER);
  uint32_t level = c->depth() - 1;
  if (readNode(c->nodeAt(level), node) != 0) return 1;
  const char *entry = keyAt(node, c->positionAt(level));
  if (key != nullptr) memcpy(key, entry, keyLength);
  if (data != nullptr && dataLength != 0) memcpy(data, entry + keyLength, dataLength);
  return 0;
}

int VoTree::getFirst(void *key, void *data, int *found, VoTreeIterator *c) {
  *found = 0;
  if (ensureWork() != 0 || (c = use(c)) == nullptr) return 1;
  if (root == 0) return 0;
  if (descendEdge(c, root, false) != 0) return 1;
  *found = 1;
  // If only marked entries remain, this runs off the end and found becomes 0, the same answer as
  // for an empty tree.
  if (skipMarked(c, true, found) != 0) return 1;
  return *found ? current(c, key, data) : 0;
}

int VoTree::getLast(void *key, void *data, int *found, VoTreeIterator *c) {
  *found = 0;
  if (ensureWork() != 0 || (c = use(c)) == nullptr) return 1;
  if (root == 0) return 0;
  if (descendEdge(c, root, true) != 0) return 1;
  *found = 1;
  if (skipMarked(c, false, found) != 0) return 1;
  return *found ? current(c, key, data) : 0;
}

int VoTree::getNext(void *key, void *data, int *found, VoTreeIterator *c) {
  *found = 0;
  if (ensureWork() != 0) return 1;
  if (c == nullptr) c = &cursor;
  // After a deletion or the end of a walk onEntry is 0, so the step reports found 0 instead of
  // starting over, and key and data stay as they were.
  if (stepForward(c, found) != 0 || skipMarked(c, true, found) != 0) return 1;
  return *found ? current(c, key, data) : 0;
}

int VoTree::getPrevious(void *key, void *data, int *found, VoTreeIterator *c) {
  *found = 0;
  if (ensureWork() != 0) return 1;
  if (c == nullptr) c = &cursor;
  if (stepBackward(c, found) != 0 || skipMarked(c, false, found) != 0) return 1;
  return *found ? current(c, key, data) : 0;
}

// The descent does not stop at an equal key in an inner node but enters the child left of it,
// where more equal keys may lie. If the leaf has no key at that point, settleForward climbs back
// to the inner one. After a miss the cursor can stand on the next greater entry with onEntry set,
// so callers must test found before using it.
int VoTree::findFirstEqual(const void *key, VoTreeIterator *c, int *found) {
  *found = 0;
  if (c->initialize(this) != 0) return 1;
  if (root == 0) return 0;
  char *node = nodeBuffer(WORK_NODE);
  uint32_t offset = root;
  for (;;) {
    if (readNode(offset, node) != 0) return 1;
    uint16_t i = nodeSearch(node, key, false);
    if (c->push(offset, i) != 0) return 1;
    offset = childAt(node, i);
    if (offset == 0) break;
  }
  lastDepth = (uint16_t)c->depth();
  if (lastDepth > maxDepth) maxDepth = lastDepth;
  int there = 0;
  if (settleForward(c, &there) != 0 || skipMarked(c, true, &there) != 0) return 1;
  if (!there) return 0;
  if (current(c, workKey, nullptr) != 0) return 1;
  *found = compareKeys(key, workKey) == 0;
  return 0;
}

int VoTree::treeSearch(const void *key, VoTreeIterator *c, int mode, int *found) {
  *found = 0;
  if (mode != VOTREE_SEARCH_INSERT) return findFirstEqual(key, c, found);
  // Presence is tested on scratch, so an insertion refused for an existing key leaves the tree's
  // own cursor where it was.
  if (findFirstEqual(key, &scratch, found) != 0) return 1;
  // Copied only after the search, because findFirstEqual uses workKey for the key it met.
  memcpy(workKey, key, keyLength);
  if (*found && !(options & VOTREE_OPT_DUPLICATES)) return 0;
  if (c->initialize(this) != 0) return 1;
  // Equal keys go behind those already present.
  bool upper = (options & VOTREE_OPT_DUPLICATES) != 0;
  char *node = nodeBuffer(WORK_NODE);
  // The path is left at the leaf slot without settling, since an insertion may belong behind the
  // leaf's last key. In an empty tree it stays empty, and insertAtCursor then creates the root.
  for (uint32_t offset = root; offset != 0;) {
    if (readNode(offset, node) != 0) return 1;
    uint16_t i = nodeSearch(node, key, upper);
    if (c->push(offset, i) != 0) return 1;
    offset = childAt(node, i);
  }
  return 0;
}

int VoTree::add(const void *key, const void *data, int *found) {
  *found = 0;
  if (ensureWork() != 0) return 1;
  VoTreeIterator *c = &cursor;
  int present = 0;
  if (treeSearch(key, c, VOTREE_SEARCH_INSERT, &present) != 0) return 1;
  *found = present;
  if (present && !(options & VOTREE_OPT_DUPLICATES)) return 0;
  char *entry = upKey;  // key, data and a clear mark in a row
  memcpy(entry, workKey, keyLength);
  if (dataLength != 0) memcpy(entry + keyLength, data, dataLength);
  if (markSize) entry[keyLength + dataLength] = 0;
  return insertAtCursor(c, entry);
}

// The entry is copied because split replaces it with the middle entry to pass up. Each round puts
// entry at position p of one node, with right as the child behind it; in the leaf right is 0.
int VoTree::insertAtCursor(VoTreeIterator *c, const char *entryIn) {
  uint32_t bytes = entryBytes();
  char entry[2 * VOTREE_NODE_PAGE];
  memcpy(entry, entryIn, bytes);
  char *node = nodeBuffer(WORK_NODE);
  if (root == 0) {
    uint32_t offset;
    if (newNode(&offset) != 0) return 1;
    memset(node, 0, nodeSize);
    setSlotsUsed(node, 2);
    memcpy(node + 4, &offset, sizeof offset);
    memcpy(keyAt(node, 0), entry, bytes);
    if (writeNode(node) != 0) return 1;
    root = offset;
    entryCount = 1;
    return c->push(offset, 0);
  }
  uint32_t level = c->depth() - 1;
  uint16_t p = c->positionAt(level);
  if (readNode(c->nodeAt(level), node) != 0) return 1;
  // The slot's neighbours already enclose the new key, so overwriting it keeps the order and needs
  // no move or split. Marking had lowered entryCount, so it rises again here.
  if ((options & (VOTREE_OPT_MARK | VOTREE_OPT_POSITIONAL)) == VOTREE_OPT_MARK &&
      p + 1 < slotsUsed(node) && markedAt(node, p)) {
    // A deleted entry at the insertion point takes the new one.
    memcpy(keyAt(node, p), entry, bytes);
    if (writeNode(node) != 0) return 1;
    entryCount++;
    return 0;
  }
  uint32_t right = 0;
  for (;;) {
    uint16_t n = slotsUsed(node);
    // A full node has no room for another entry within nodeSize, so it is copied to the larger
    // WORK_SPLIT buffer first. The stored node stays unchanged until split writes both halves.
    char *target = n < slotsPerNode ? node : nodeBuffer(WORK_SPLIT);
    if (target != node) memcpy(target, node, nodeSize);
    // Entries p and behind (each with the child right of it) move one slot.
    memmove(keyAt(target, p + 1u), keyAt(target, p), (size_t)(n - 1 - p) * entrySize);
    memset(keyAt(target, p), 0, entrySize);
    memcpy(keyAt(target, p), entry, bytes);
    setChildAt(target, p + 1u, right);
    setSlotsUsed(target, (uint16_t)(n + 1));
    if (target == node) {
      if (writeNode(node) != 0) return 1;
      break;
    }
    uint32_t offset = c->nodeAt(level), newOffset = 0;
    if (split(target, offset, c, level, entry, &newOffset) != 0) return 1;
    // The root itself was split, so the tree grows at the top and its leaves stay at equal depth.
    // The old root's offset becomes the left child, and the node buffer is free because both
    // halves are already written.
    if (level == 0) {
      uint32_t top;
      if (newNode(&top) != 0) return 1;
      memset(node, 0, nodeSize);
      setSlotsUsed(node, 2);
      memcpy(node + 4, &top, sizeof top);
      setChildAt(node, 0, offset);
      memcpy(keyAt(node, 0), entry, bytes);
      setChildAt(node, 1, newOffset);
      if (writeNode(node) != 0) return 1;
      root = top;
      break;
    }
    // The left half kept its offset, so child p of the parent is still right. Only the middle
    // entry and the new node's offset have to go in at p.
    level--;
    right = newOffset;
    p = c->positionAt(level);
    if (readNode(c->nodeAt(level), node) != 0) return 1;
  }
  entryCount++;
  // The path no longer describes the new entry's place after a split.
  c->clear();
  return 0;
}

// With f = 5 the image has 6 slots and keys 0 to 4; m = 2, so keys 0 and 1 stay, key 2 goes to
// upEntry and keys 3 and 4 move to a right node with 3 slots. The middle entry is kept in neither
// half, and its right child becomes child 0 of the right node.
int VoTree::split(char *work, uint32_t offset, VoTreeIterator *, uint32_t, char *upEntry,
                  uint32_t *newOffset) {
  uint16_t total = slotsUsed(work);  // f + 1 slots: f keys
  uint16_t m = (uint16_t)(slotsPerNode / 2);
  uint32_t rightOffset;
  if (newNode(&rightOffset) != 0) return 1;
  char *right = nodeBuffer(WORK_OTHER);
  memset(right, 0, nodeSize);
  uint16_t rightSlots = (uint16_t)(total - m - 1);
  setSlotsUsed(right, rightSlots);
  memcpy(right + 4, &rightOffset, sizeof rightOffset);
  // Child m + 1 and the entries behind it, each with its right child.
  memcpy(right + VOTREE_HEADER, work + VOTREE_HEADER + (m + 1u) * entrySize,
         (size_t)(rightSlots - 1) * entrySize + VOTREE_CHILD);
  memcpy(upEntry, keyAt(work, m), entryBytes());
  // The left half keeps children 0 to m.
  setSlotsUsed(work, (uint16_t)(m + 1));
  memset(keyAt(work, m), 0, (size_t)(total - m - 1) * entrySize);
  memcpy(work + 4, &offset, sizeof offset);
  if (writeNode(work) != 0 || writeNode(right) != 0) return 1;
  *newOffset = rightOffset;
  return 0;
}

// Does nothing here, since this class stores complete keys and not relative ones.
int VoTree::doDecKeys(uint32_t, uint32_t) { return 0; }

int VoTree::getData(const void *key, void *data, int *found, VoTreeIterator *c) {
  *found = 0;
  if (ensureWork() != 0) return 1;
  if (c == nullptr) c = &cursor;
  if (treeSearch(key, c, VOTREE_SEARCH_FIND, found) != 0) return 1;
  return *found && data != nullptr ? current(c, nullptr, data) : 0;
}

// Searches with scratch, so a walk on the tree's own cursor is not disturbed.
int VoTree::doesExist(const void *key, int *found) {
  *found = 0;
  if (ensureWork() != 0) return 1;
  return treeSearch(key, &scratch, VOTREE_SEARCH_FIND, found);
}

int VoTree::changeCurrentData(const void *data, VoTreeIterator *c) {
  if (ensureWork() != 0) return 1;
  if (c == nullptr) c = &cursor;
  if (c->depth() == 0 || !c->onEntry) return 1;
  char *node = nodeBuffer(WORK_NODE);
  uint32_t level = c->depth() - 1;
  if (readNode(c->nodeAt(level), node) != 0) return 1;
  // Only the data bytes change, so the key order and the cursor's place stay valid.
  if (dataLength != 0) memcpy(keyAt(node, c->positionAt(level)) + keyLength, data, dataLength);
  return writeNode(node);
}

int VoTree::changeData(const void *key, const void *data) {
  int found = 0;
  // found is tested too, because after a miss the cursor may stand on the next greater key, whose
  // data must not be replaced.
  if (getData(key, nullptr, &found, &cursor) != 0 || !found) return 1;
  return changeCurrentData(data, &cursor);
}

int VoTree::deleteCurrent(VoTreeIterator *c) {
  if (ensureWork() != 0) return 1;
  if (c == nullptr) c = &cursor;
  if (markSize == 0 || c->depth() == 0 || !c->onEntry) return 1;
  char *node = nodeBuffer(WORK_NODE);
  uint32_t level = c->depth() - 1;
  uint16_t i = c->positionAt(level);
  if (readNode(c->nodeAt(level), node) != 0) return 1;
  uint16_t n = slotsUsed(node);
  // A leaf with at least two keys loses the entry at once: with n = 5 and i = 1, two entries move
  // down, key 3 is cleared and 4 slots remain. An inner entry separates its children, and a leaf's
  // last key keeps the leaf from becoming empty, so these are only marked.
  if (childAt(node, 0) == 0 && n >= 3) {
    memmove(keyAt(node, i), keyAt(node, i + 1u), (size_t)(n - 2 - i) * entrySize);
    memset(keyAt(node, n - 2u), 0, entrySize);
    setSlotsUsed(node, (uint16_t)(n - 1));
  } else {
    keyAt(node, i)[keyLength + dataLength] = 1;
  }
  if (writeNode(node) != 0) return 1;
  // entryCount leaves out marked entries. The position may now name the following entry or none,
  // so onEntry is cleared and the cursor needs a new search before the next step.
  entryCount--;
  c->onEntry = 0;
  return 0;
}

int VoTree::deleteKeyAndData(const void *key, const void *data, int *found) {
  *found = 0;
  if (ensureWork() != 0 || markSize == 0) return 1;
  VoTreeIterator *c = &cursor;
  int there = 0;
  if (treeSearch(key, c, VOTREE_SEARCH_DELETE, &there) != 0) return 1;
  if ((options & VOTREE_OPT_DUPLICATES) && data != nullptr) {
    // The equal key whose data matches.
    char *entryData = workData;
    // Starts at the first equal key and walks until the data matches or the key changes. For key 7
    // with data A, B, C and B wanted, the second round stops on B. Without duplicates or with null
    // data, the first equal entry is deleted.
    while (there) {
      if (current(c, upKey, entryData) != 0) return 1;
      if (compareKeys(key, upKey) != 0) {
        there = 0;
        break;
      }
      if (memcmp(entryData, data, dataLength) == 0) break;
      if (getNext(nullptr, nullptr, &there, c) != 0) return 1;
    }
  }
  if (!there) return 0;
  *found = 1;
  return deleteCurrent(c);
}

int VoTree::changeKey(const void *oldKey, const void *newKey) {
  if (ensureWork() != 0 || markSize == 0) return 1;
  int found = 0;
  if (!(options & VOTREE_OPT_DUPLICATES)) {
    // Tested before the old entry is touched, so a refusal changes nothing. Equal old and new keys
    // are refused here as well.
    if (doesExist(newKey, &found) != 0 || found) return 1;
  }
  if (getData(oldKey, nullptr, &found, &cursor) != 0 || !found) return 1;
  // A separate copy, because the old entry is deleted before add files its data under the new key.
  char data[2 * VOTREE_NODE_PAGE];
  if (current(&cursor, nullptr, data) != 0) return 1;
  if (deleteCurrent(&cursor) != 0) return 1;
  return add(newKey, data, &found);
}

// Only the tree's own two cursors are cleared. A cursor held by a caller still has offsets of the
// former nodes and must be positioned anew before use. The work buffers are kept.
void VoTree::reset() {
  store.tmpTruncate(1);
  root = 0;
  entryCount = 0;
  nodeCount = 0;
  lastDepth = maxDepth = 0;
  cursor.clear();
  scratch.clear();
}
