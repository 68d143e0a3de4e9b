// Positional tree: a B-tree used as a sequence. Keys are the positions 1 to
// n, stored relative to the keys left of the path, so that an entry can be
// inserted or removed at a position and those behind it move without
// rewriting the whole tree.
#ifndef TARNW_GRAMMAR_VOPTREE_H
#define TARNW_GRAMMAR_VOPTREE_H

#include <stdint.h>

#include "grammar/votree.h"

class VoPTree : public VoTree {
 public:
  explicit VoPTree(uint16_t dataLength);

  // Inserts at the position (1 or more); the entries at and behind it move
  // one position up.
  int addAtPos(uint32_t position, const void *data);
  // Moves the entries at and behind the position one position up.
  int addHoleAtPos(uint32_t position);
  // Removes the entry at the position; those behind it move one down.
  int deleteKeyAtPos(uint32_t position, int *found);

  // As VoTree's, with the absolute position (uint32_t) as the key.
  int getFirst(void *position, void *data, int *found, VoTreeIterator *cursor) override;
  int getNext(void *position, void *data, int *found, VoTreeIterator *cursor) override;
  int getPrevious(void *position, void *data, int *found, VoTreeIterator *cursor) override;
  int getLast(void *position, void *data, int *found, VoTreeIterator *cursor) override;
  int treeSearch(const void *key, VoTreeIterator *cursor, int mode, int *found) override;
  int split(char *work, uint32_t offset, VoTreeIterator *cursor, uint32_t level, char *upEntry,
            uint32_t *newOffset) override;
  int doDecKeys(uint32_t offset, uint32_t amount) override;

  uint8_t inserting;
  uint8_t deleting;

 private:
  // The cursor's position base from its path.
  int computeBase(VoTreeIterator *c);
  int absolute(int rc, void *position, int *found, VoTreeIterator *c);
  // Raises (+1) or lowers (-1) every key from index i of the node.
  void shiftKeys(char *node, uint16_t i, int delta);
  uint32_t keyValue(const char *node, uint32_t i) const;
  void setKeyValue(char *node, uint32_t i, uint32_t value);
};

#endif
