/*
 * Walks and edits a linked list through the one cursor kept in its handle. A call such as
 * LIST_First, LIST_Last or an add must have set the cursor before LIST_Next, LIST_Previous,
 * LIST_Current or LIST_Delete can succeed; the add calls work without one and leave it on the new
 * node. The cursor is shared by all users of a handle, so a nested walk moves the outer walk's
 * position too. Nodes come from MMFLAT, and the DLINK helpers do the linking.
 */
#include "runtime/listlib.h"

#include <stdlib.h>

#include "runtime/dlink.h"
#include "runtime/mmflat.h"

namespace {

int32_t give(LIST_Node *node, void **item) {
  if (item != nullptr) *item = node->item;
  return 0;
}

// The node comes back unlinked, so a failed allocation leaves the list and its cursor as they
// were.
LIST_Node *newNode(void *item, ERRLIB_ErrorStack *stack) {
  LIST_Node *node = (LIST_Node *)MMFLAT_New(sizeof(LIST_Node), MM_AT(stack));
  if (node != nullptr) {
    node->next = nullptr;
    node->previous = nullptr;
    node->item = item;
  }
  return node;
}

}  // namespace

int32_t LIST_Alloc(LIST_Handle **list, ERRLIB_ErrorStack *stack) {
  LIST_Handle *l = (LIST_Handle *)MMFLAT_New(sizeof(LIST_Handle), MM_AT(stack));
  if (l == nullptr) return 1;
  l->head = l->tail = l->cursor = nullptr;
  *list = l;
  return 0;
}

int32_t LIST_Free(LIST_Handle *list, ERRLIB_ErrorStack *stack) {
  if (list == nullptr) return 0;
  LIST_Node *node = list->head;
  while (node != nullptr) {
    // The successor is read before the node is freed, because the node's memory is gone
    // afterwards.
    LIST_Node *next = node->next;
    MMFLAT_Free(node, MM_AT(stack));
    node = next;
  }
  MMFLAT_Free(list, MM_AT(stack));
  return 0;
}

int32_t LIST_Size(LIST_Handle *list, int32_t *count) {
  int32_t n = 0;
  for (LIST_Node *node = list->head; node != nullptr; node = node->next) n++;
  *count = n;
  return 0;
}

int32_t LIST_First(LIST_Handle *list, void **item, ERRLIB_ErrorStack *stack) {
  list->cursor = list->head;
  if (list->cursor == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_LIST, LIST_ERR_EMPTY, __func__);
  return give(list->cursor, item);
}

int32_t LIST_Last(LIST_Handle *list, void **item, ERRLIB_ErrorStack *stack) {
  list->cursor = list->tail;
  if (list->cursor == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_LIST, LIST_ERR_EMPTY, __func__);
  return give(list->cursor, item);
}

int32_t LIST_Next(LIST_Handle *list, void **item, ERRLIB_ErrorStack *stack) {
  if (list->cursor == nullptr)
    return ERRLIB_PUSH_FROM(stack, MOD_LIST, LIST_ERR_NOCURSOR, __func__);
  list->cursor = list->cursor->next;
  // Stepping past the tail leaves the cursor null, so this call reports LIST_ERR_EMPTY and a
  // further LIST_Next or LIST_Previous reports LIST_ERR_NOCURSOR.
  if (list->cursor == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_LIST, LIST_ERR_EMPTY, __func__);
  return give(list->cursor, item);
}

int32_t LIST_Previous(LIST_Handle *list, void **item, ERRLIB_ErrorStack *stack) {
  if (list->cursor == nullptr)
    return ERRLIB_PUSH_FROM(stack, MOD_LIST, LIST_ERR_NOCURSOR, __func__);
  list->cursor = list->cursor->previous;
  if (list->cursor == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_LIST, LIST_ERR_EMPTY, __func__);
  return give(list->cursor, item);
}

int32_t LIST_Current(LIST_Handle *list, void **item, ERRLIB_ErrorStack *stack) {
  if (list->cursor == nullptr)
    return ERRLIB_PUSH_FROM(stack, MOD_LIST, LIST_ERR_NOCURSOR, __func__);
  return give(list->cursor, item);
}

int32_t LIST_AddBefore(LIST_Handle *list, void *item, ERRLIB_ErrorStack *stack) {
  LIST_Node *node = newNode(item, stack);
  if (node == nullptr) return 1;
  // Without a cursor the node goes in front of the head; in an empty list that is null too, and
  // the node becomes the only one.
  DLINK_LinkBefore(list, list->cursor != nullptr ? list->cursor : list->head, node);
  list->cursor = node;
  return 0;
}

int32_t LIST_AddAfter(LIST_Handle *list, void *item, ERRLIB_ErrorStack *stack) {
  LIST_Node *node = newNode(item, stack);
  if (node == nullptr) return 1;
  // A null successor means the tail, which covers both a cursor on the last node and no cursor at
  // all.
  DLINK_LinkBefore(list, list->cursor != nullptr ? list->cursor->next : nullptr, node);
  list->cursor = node;
  return 0;
}

int32_t LIST_Delete(LIST_Handle *list, ERRLIB_ErrorStack *stack) {
  LIST_Node *node = list->cursor;
  if (node == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_LIST, LIST_ERR_NOCURSOR, __func__);
  DLINK_Unlink(list, node);
  // The cursor passes to the following node, so repeated deletes empty the list from the cursor
  // onwards; after the tail is deleted there is no cursor.
  list->cursor = node->next;
  MMFLAT_Free(node, MM_AT(stack));
  return 0;
}

// Sorts the item pointers in a temporary array and writes them back, so nodes keep their places
// but may hold other items afterwards. Items that compare equal may change order, as qsort is not
// stable.
int32_t LIST_Sort(LIST_Handle *list, LIST_CompareFn compare, ERRLIB_ErrorStack *stack) {
  if (list->head == nullptr) {
    list->cursor = nullptr;
    return ERRLIB_PUSH_FROM(stack, MOD_LIST, LIST_ERR_EMPTY, __func__);
  }
  int64_t n = 0;
  for (LIST_Node *node = list->head; node != nullptr; node = node->next) n++;
  // MMFLAT_New takes a 32-bit size; with 8-byte pointers 268435455 items still fit, giving
  // 2147483640 bytes.
  if (n * (int64_t)sizeof(void *) > INT32_MAX) return 1;
  void **items = (void **)MMFLAT_New((int32_t)(n * (int64_t)sizeof(void *)), MM_AT(stack));
  if (items == nullptr) return 1;
  int64_t i = 0;
  for (LIST_Node *node = list->head; node != nullptr; node = node->next) items[i++] = node->item;
  qsort(items, (size_t)n, sizeof(void *), compare);
  i = 0;
  for (LIST_Node *node = list->head; node != nullptr; node = node->next) node->item = items[i++];
  MMFLAT_Free(items, MM_AT(stack));
  list->cursor = list->head;
  return 0;
}
