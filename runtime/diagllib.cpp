/*
 * Keeps numbered diagnostics in a cursor list, allocating, finding and freeing the records its
 * nodes point to. DLIST_AllocDiag numbers a record one past the list's current size, so
 * DLIST_GetDiag can look it up until DLIST_Reinit or DLIST_Free drops them all.
 */
#include "runtime/diagllib.h"

#include "runtime/mmflat.h"

namespace {

void freeRecords(LIST_Handle *list, ERRLIB_ErrorStack *stack) {
  LIST_Node *node = list->head;
  while (node != nullptr) {
    // Read before the node is freed, because its links are gone afterwards.
    LIST_Node *next = node->next;
    MMFLAT_Free(node->item, MM_AT(stack));
    MMFLAT_Free(node, MM_AT(stack));
    node = next;
  }
  list->head = list->tail = list->cursor = nullptr;
}

}  // namespace

int32_t DLIST_Alloc(LIST_Handle **list, ERRLIB_ErrorStack *stack) {
  return LIST_Alloc(list, stack);
}

int32_t DLIST_AllocDiag(LIST_Handle *list, int32_t n, DLIST_Diag **diag, ERRLIB_ErrorStack *stack) {
  int32_t count = 0;
  LIST_Size(list, &count);
  // Summed in 64 bits, so a length near INT32_MAX cannot wrap before the range check.
  int64_t size = (int64_t)sizeof(DLIST_Diag) + n;
  DLIST_Diag *d =
      (DLIST_Diag *)MMFLAT_NewClear(n >= 0 && size <= INT32_MAX ? (int32_t)size : -1, MM_AT(stack));
  if (d == nullptr) return 1;
  d->text = n > 0 ? (char *)(d + 1) : nullptr;
  d->bufferLength = n;
  d->diagNumber = count + 1;
  list->cursor = nullptr;  // no cursor: the new record goes after the last one
  if (LIST_AddAfter(list, d, stack) != 0) {
    MMFLAT_Free(d, MM_AT(stack));
    return 1;
  }
  *diag = d;
  return 0;
}

int32_t DLIST_GetDiag(LIST_Handle *list, int32_t number, int32_t *found, DLIST_Diag **diag,
                      ERRLIB_ErrorStack *) {
  *found = 0;
  *diag = nullptr;
  // The cursor stays on the match, or ends null when no record has the number.
  for (list->cursor = list->head; list->cursor != nullptr; list->cursor = list->cursor->next) {
    DLIST_Diag *d = (DLIST_Diag *)list->cursor->item;
    if (d->diagNumber == number) {
      *found = 1;
      *diag = d;
      break;
    }
  }
  return 0;
}

int32_t DLIST_Reinit(LIST_Handle *list, ERRLIB_ErrorStack *stack) {
  freeRecords(list, stack);
  return 0;
}

int32_t DLIST_Free(LIST_Handle *list, ERRLIB_ErrorStack *stack) {
  if (list == nullptr) return 0;
  freeRecords(list, stack);
  return LIST_Free(list, stack);
}
