/*
 * Routes object allocation through ramAlloc and ramFree and implements the circular list, which
 * stores just its tail and reaches the first node as tail->next. Insertions and unlinking keep
 * count in step with the ring, so a position can be tested against it before a walk. Walks leave
 * the node they reached in cursor, and unlinking that node clears it.
 */
#include "foundation/voobject.h"

#include "foundation/ramalloc.h"

VoObject::~VoObject() {}

int VoObject::compare(const VoObject *) const { return 0; }

void *VoObject::operator new(size_t size) noexcept { return ramAlloc(size); }

void VoObject::operator delete(void *block) noexcept { ramFree(block); }

void *VoObject::operator new[](size_t size) noexcept { return ramAlloc(size); }

void VoObject::operator delete[](void *block) noexcept { ramFree(block); }

void VoList::insert(VoNode *node) {
  if (tail == nullptr) {
    tail = node;
    node->next = node;
  } else {
    // The node goes between the tail and the old first node; tail stays, so the newcomer is now
    // first.
    node->next = tail->next;
    tail->next = node;
  }
  count++;
}

void VoList::append(VoNode *node) {
  insert(node);
  // insert left the node right behind the old tail, so moving tail onto it turns the first place
  // into the last.
  tail = node;
}

// Positional walk: starts on the first node and steps pos times; the step
// counter is 16 bits wide.
VoNode *VoList::walkTo(uint32_t pos) {
  cursor = tail ? tail->next : nullptr;
  for (uint16_t i = 0; i < (uint16_t)pos && cursor != nullptr; i++)
    cursor = cursor == tail ? nullptr : cursor->next;
  return cursor;
}

void VoList::insertAtPos(VoNode *node, uint32_t pos) {
  if (pos == 0) {
    insert(node);
  } else if (pos == count) {
    // append moves tail as well; a node merely linked behind the old tail would come first in the
    // ring.
    append(node);
  } else {
    VoNode *prev = walkTo(pos - 1);
    if (prev == nullptr) return;
    node->next = prev->next;
    prev->next = node;
    count++;
  }
}

VoNode *VoList::getNodeAtPos(uint32_t pos) {
  if (pos >= count) {
    cursor = nullptr;
    return nullptr;
  }
  return walkTo(pos);
}

VoNode *VoList::getLastNode() {
  cursor = tail;
  return tail;
}

void VoList::unlink(VoNode *node) {
  if (tail == nullptr || node == nullptr) return;
  VoNode *prev = tail;
  while (prev->next != node) {
    prev = prev->next;
    if (prev == tail) return;  // not a member
  }
  // The predecessor is the node itself when the ring holds one node linked to itself.
  if (prev == node) {
    tail = nullptr;
  } else {
    prev->next = node->next;
    if (node == tail) tail = prev;
  }
  node->next = nullptr;
  count--;
  if (cursor == node) cursor = nullptr;
}

VoNode *VoList::removeFirstNode() {
  if (tail == nullptr) return nullptr;
  VoNode *first = tail->next;
  unlink(first);
  return first;
}

VoNode *VoList::removeLastNode() {
  if (tail == nullptr) return nullptr;
  VoNode *last = tail;
  unlink(last);
  return last;
}

void VoList::moveLastNodeToPos(uint32_t pos) {
  VoNode *last = removeLastNode();
  if (last != nullptr) insertAtPos(last, pos);
}

void VoList::deleteNodes() {
  while (VoNode *n = removeFirstNode()) delete n;
  cursor = nullptr;
}
