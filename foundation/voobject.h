// Root of the class layers, the linked node and the circular list of nodes.
#ifndef TARNW_FOUNDATION_VOOBJECT_H
#define TARNW_FOUNDATION_VOOBJECT_H

#include <stddef.h>
#include <stdint.h>

// Every class derives from VoObject. Heap objects take exactly their size from
// ramAlloc and give it back with ramFree; a failed allocation gives null and
// no constructor runs.
class VoObject {
 public:
  VoObject() = default;
  virtual ~VoObject();
  // Three-way order of two objects; the root holds all objects equal.
  virtual int compare(const VoObject *other) const;

  static void *operator new(size_t size) noexcept;
  static void operator delete(void *block) noexcept;
  static void *operator new[](size_t size) noexcept;
  static void operator delete[](void *block) noexcept;
  static void *operator new(size_t, void *place) noexcept { return place; }
  static void operator delete(void *, void *) noexcept {}
};

// A VoObject that can sit in a VoList.
class VoNode : public VoObject {
 public:
  VoNode() {}  // the link is written by the list that takes the node
  VoNode *next;
};

// Circular singly linked list: tail->next is the first node. Owns no nodes.
class VoList : public VoObject {
 public:
  VoList() : tail(nullptr), count(0), cursor(nullptr) {}

  void insert(VoNode *node);
  void append(VoNode *node);
  void insertAtPos(VoNode *node, uint32_t pos);
  VoNode *getNodeAtPos(uint32_t pos);
  VoNode *getLastNode();
  void unlink(VoNode *node);
  VoNode *removeFirstNode();
  VoNode *removeLastNode();
  void moveLastNodeToPos(uint32_t pos);
  void deleteNodes();

  VoNode *tail;
  uint32_t count;
  VoNode *cursor;

 private:
  VoNode *walkTo(uint32_t pos);
};

#endif
