// B-tree of fixed-size keys with fixed-size data whose nodes live in a
// private paged temporary store, so that large sorted sets spill to disk,
// and the cursor that walks it. Results: 0 for success, 1 when the store
// fails (a page cannot be read or written, memory runs out) or, where a
// function says so, when there is nothing to act on.
#ifndef TARNW_GRAMMAR_VOTREE_H
#define TARNW_GRAMMAR_VOTREE_H

#include <stdint.h>

#include "foundation/voarray.h"
#include "foundation/voobject.h"
#include "foundation/votemp.h"

// (key, entry key, key length): < 0, 0 or > 0.
typedef int16_t (*VoTreeCompare)(const void *key, const void *entryKey, uint16_t keyLength);
// (context word, key, entry key): < 0, 0 or > 0.
typedef int16_t (*VoTreeContextCompare)(void *context, const void *key, const void *entryKey);

// Option bits.
enum {
  VOTREE_OPT_MARK = 0x1,        // each entry carries a deletion mark
  VOTREE_OPT_DUPLICATES = 0x2,  // equal keys allowed
  VOTREE_OPT_POSITIONAL = 0x4   // keys are relative positions (VoPTree)
};

// A node's image, as it lies in the store and in a node buffer (host byte
// order: the store is private to the process). With e the entry size, the
// key, the data, the mark byte and the child offset rounded up to a
// multiple of 4, and f the child slots of a node (VOTREE_NODE_ROOM / e + 1,
// at most VOTREE_MAX_SLOTS), a node takes 8 + 4 + (f - 1) * e bytes:
//
//   offset                  size        field
//   0                       2           n: child slots in use (n - 1 keys)
//   2                       2           rebase flag: positional trees, keys still
//                                       count from the split node's base
//   4                       4           the node's own offset in the store
//   8                       4           child 0 (0 in a leaf)
//   12 + i*e                keyLength   key i                (i < n - 1)
//   12 + i*e + keyLength    dataLength  data i
//   .. + dataLength         0 or 1      deletion mark i (VOTREE_OPT_MARK)
//   ..                      0..3        padding to the next multiple of 4
//   8 + (i+1)*e             4           child i + 1: keys above key i
//
// So a node reads child 0, then (key, data, mark, child) n - 1 times;
// childAt(i) and keyAt(i) compute these offsets, and a node never crosses a
// VOTREE_NODE_PAGE boundary of the store.
enum {
  VOTREE_NODE_ROOM = 2036,  // node bytes past the header and the last child
  VOTREE_MAX_SLOTS = 49,    // child slots per node at most
  VOTREE_MIN_SLOTS = 3,     // fewer cannot split into two non-empty nodes
  VOTREE_HEADER = 8,        // slots in use, rebase flag, own offset
  VOTREE_CHILD = 4,         // a child offset
  VOTREE_NODE_PAGE = 2048,  // a node never crosses a page of the store
  VOTREE_STORE_CACHE = 32768,
  VOTREE_PATH_SLOTS = 32,
  // A node buffer: room for a full node plus one more entry while it splits.
  VOTREE_WORK_NODE = 2 * VOTREE_NODE_PAGE
};

// What a search is for.
enum { VOTREE_SEARCH_FIND = 0, VOTREE_SEARCH_INSERT = 1, VOTREE_SEARCH_DELETE = 2 };

class VoTree;

// A cursor: the path from the root (node offsets and the position in each
// node; in the last node the entry it stands on or the insertion point).
class VoTreeIterator : public VoObject {
 public:
  VoTreeIterator() : tree(nullptr), positionBase(0), onEntry(0) {}
  // Binds the cursor to a tree and clears its path. 0, or 1 out of memory.
  int initialize(VoTree *tree);

  VoTree *tree;
  VoArrayVOSIZE_T nodes;
  VoArrayVOSIZE_T positions;
  int32_t positionBase;  // positional trees: the sum of the keys left of the path
  uint8_t onEntry;

  uint32_t depth() const { return nodes.count; }
  uint32_t nodeAt(uint32_t level) const { return (uint32_t)(uintptr_t)nodes.slots[level]; }
  uint16_t positionAt(uint32_t level) const { return (uint16_t)(uintptr_t)positions.slots[level]; }
  void setPosition(uint32_t level, uint16_t p) { positions.slots[level] = (void *)(uintptr_t)p; }
  int push(uint32_t node, uint16_t position);
  void pop() {
    nodes.count--;
    positions.count--;
  }
  void clear() {
    nodes.count = 0;
    positions.count = 0;
    onEntry = 0;
    positionBase = 0;
  }
};

class VoTree : public VoObject {
 public:
  VoTree(uint16_t keyLength, uint16_t dataLength, VoTreeCompare compare, int deletionMark,
         int duplicates, uint32_t noLock);
  // The same with the context callback in place of the plain one.
  VoTree(uint16_t keyLength, uint16_t dataLength, VoTreeContextCompare compare, void *context,
         int deletionMark, int duplicates, uint32_t noLock);
  ~VoTree() override;

  // found: whether the key was present before; without duplicates an
  // existing key is left alone.
  int add(const void *key, const void *data, int *found);
  // Data of the key (with duplicates: the first equal key in key order);
  // the cursor (null: the tree's own) stands there.
  int getData(const void *key, void *data, int *found, VoTreeIterator *cursor);
  int doesExist(const void *key, int *found);
  // 1 as well when the key is absent.
  int changeData(const void *key, const void *data);
  // 1 as well when the cursor stands on no entry.
  int changeCurrentData(const void *data, VoTreeIterator *cursor);
  // Files the old key's data under the new key; the old entry is deleted.
  // Needs the deletion mark. 1 as well, with nothing changed, when the old
  // key is absent or the new key is present in a tree without duplicates.
  int changeKey(const void *oldKey, const void *newKey);
  // With duplicates the entry among the equal keys whose data equals data
  // byte for byte. Needs the deletion mark (1 without it).
  int deleteKeyAndData(const void *key, const void *data, int *found);
  // 1 as well when the cursor stands on no entry or there is no mark.
  int deleteCurrent(VoTreeIterator *cursor);

  // In-order walk; key and data may be null; found 0 at either end.
  virtual int getFirst(void *key, void *data, int *found, VoTreeIterator *cursor);
  virtual int getNext(void *key, void *data, int *found, VoTreeIterator *cursor);
  virtual int getPrevious(void *key, void *data, int *found, VoTreeIterator *cursor);
  virtual int getLast(void *key, void *data, int *found, VoTreeIterator *cursor);
  // Positions the cursor for a search mode; the key used for an insertion is
  // left in workKey. found: an entry equal to the key (FIND and DELETE: the
  // cursor stands on it; INSERT: whether the key is present).
  virtual int treeSearch(const void *key, VoTreeIterator *cursor, int mode, int *found);
  // Divides the node image in work (slot count f + 1) at f / 2: the left half
  // goes back to offset, the right half to a new node; the middle entry is
  // left in upEntry. level: the node's depth on the cursor's path.
  virtual int split(char *work, uint32_t offset, VoTreeIterator *cursor, uint32_t level,
                    char *upEntry, uint32_t *newOffset);
  virtual int doDecKeys(uint32_t offset, uint32_t amount);

  // Empties the tree and truncates the store.
  void reset();

  // 4-byte unsigned keys in native order: -1, 0 or 1.
  static int16_t treeVOSIZE_TCompare(const void *key, const void *entryKey, uint16_t keyLength);

  uint16_t keyLength;
  uint16_t dataLength;
  VoTreeCompare compareFn;
  VoTreeContextCompare contextCompareFn;
  void *context;
  uint8_t options;
  uint16_t slotsPerNode;  // f
  uint16_t entrySize;     // e
  uint16_t nodeSize;
  uint16_t markSize;
  uint32_t root;
  VoTmpFile store;
  VoTreeIterator cursor;
  char *workKey;
  char *workData;
  char *upKey;
  char *upData;
  uint32_t entryCount;
  uint16_t nodeCount;
  uint16_t lastDepth;
  uint16_t maxDepth;

 protected:
  // Node image access.
  static uint16_t slotsUsed(const char *node);
  static void setSlotsUsed(char *node, uint16_t n);
  static uint16_t rebaseFlag(const char *node);
  static void setRebaseFlag(char *node, uint16_t flag);
  uint32_t childAt(const char *node, uint32_t i) const;
  void setChildAt(char *node, uint32_t i, uint32_t offset) const;
  char *keyAt(char *node, uint32_t i) const {
    return node + VOTREE_HEADER + VOTREE_CHILD + i * entrySize;
  }
  const char *keyAt(const char *node, uint32_t i) const {
    return node + VOTREE_HEADER + VOTREE_CHILD + i * entrySize;
  }
  bool markedAt(const char *node, uint32_t i) const;
  uint32_t entryBytes() const { return (uint32_t)keyLength + dataLength + markSize; }

  int readNode(uint32_t offset, char *node);
  int writeNode(const char *node);
  int newNode(uint32_t *offset);
  int compareKeys(const void *key, const void *entryKey) const;
  // First key index of the node not below the key (upper: above the key).
  uint16_t nodeSearch(const char *node, const void *key, bool upper) const;
  // Node buffers for the algorithms (allocated with the work buffers).
  char *nodeBuffer(int i) const { return workArea + (size_t)i * VOTREE_WORK_NODE; }
  int ensureWork();
  VoTreeIterator *use(VoTreeIterator *c);
  // Walk steps over the cursor's path; found 0 at an end.
  int settleForward(VoTreeIterator *c, int *found);
  int stepForward(VoTreeIterator *c, int *found);
  int stepBackward(VoTreeIterator *c, int *found);
  int descendEdge(VoTreeIterator *c, uint32_t offset, bool rightmost);
  int skipMarked(VoTreeIterator *c, bool forward, int *found);
  int current(VoTreeIterator *c, void *key, void *data);
  // Inserts the entry at the cursor's leaf position, splitting upwards.
  int insertAtCursor(VoTreeIterator *c, const char *entry);
  // Lower-bound descent to a leaf, then the first unmarked entry at or
  // after it; found when that entry's key equals the key.
  int findFirstEqual(const void *key, VoTreeIterator *c, int *found);

  bool valid;
  char *workArea;
  VoTreeIterator scratch;

 private:
  void setUp(uint16_t keyLength, uint16_t dataLength, int deletionMark, int duplicates);
};

#endif
