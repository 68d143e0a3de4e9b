/*
 * Builds and takes apart a counted linked list whose insertions all go through linkNew, which
 * differ only in the node they link in front of. The count is kept here beside each link and
 * unlink, because the DLINK helpers also serve a list type that has no count.
 */
#include "runtime/lstlib.h"

#include "runtime/dlink.h"
#include "runtime/mmflat.h"

namespace {

// Links a new node in front of `before` (null: at the tail).
MList_Node *linkNew(MList *list, MList_Node *before, void *value) {
  MList_Node *node = (MList_Node *)MMFLAT_New(sizeof(MList_Node), MM_AT(nullptr));
  if (node == nullptr) return nullptr;
  node->value = value;
  node->user = nullptr;
  DLINK_LinkBefore(list, before, node);
  list->count++;
  return node;
}

}  // namespace

MList *MList_Create(void) {
  MList *list = (MList *)MMFLAT_New(sizeof(MList), MM_AT(nullptr));
  if (list != nullptr) {
    list->count = 0;
    list->head = list->tail = nullptr;
  }
  return list;
}

MList_Node *MList_PushBack(MList *list, void *value) { return linkNew(list, nullptr, value); }

MList_Node *MList_PushFront(MList *list, void *value) { return linkNew(list, list->head, value); }

MList_Node *MList_Insert(MList *list, MList_Node *node, void *value) {
  return linkNew(list, node != nullptr ? node : list->head, value);
}

MList_Node *MList_Erase(MList *list, MList_Node *node) {
  if (node == nullptr) return nullptr;
  // Read before the unlink and the free, so that a caller can erase while walking by continuing
  // from the result.
  MList_Node *next = node->next;
  DLINK_Unlink(list, node);
  list->count--;
  MMFLAT_Free(node, MM_AT(nullptr));
  return next;
}

void MList_Clear(MList *list) {
  MList_Node *node = list->head;
  while (node != nullptr) {
    MList_Node *next = node->next;
    MMFLAT_Free(node, MM_AT(nullptr));
    node = next;
  }
  // Resetting the ends and the count leaves an empty list that can be filled again; MList_Destroy
  // goes on to free the list itself.
  list->head = list->tail = nullptr;
  list->count = 0;
}

void MList_Destroy(MList *list) {
  if (list == nullptr) return;
  MList_Clear(list);
  MMFLAT_Free(list, MM_AT(nullptr));
}
