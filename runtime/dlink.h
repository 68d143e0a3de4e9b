/* Linking and unlinking of nodes in the runtime's null-ended doubly linked
 * lists: any list with {head, tail} and nodes with {previous, next}. */
#ifndef TARNW_RUNTIME_DLINK_H
#define TARNW_RUNTIME_DLINK_H

#ifdef __cplusplus

// Links `node` in front of `before` (null: at the tail).
template <class List, class Node>
inline void DLINK_LinkBefore(List *list, Node *before, Node *node) {
  Node *after = before != nullptr ? before->previous : list->tail;
  node->previous = after;
  node->next = before;
  if (after != nullptr)
    after->next = node;
  else
    list->head = node;
  if (before != nullptr)
    before->previous = node;
  else
    list->tail = node;
}

// Takes `node` out of the list; its own links are left as they were.
template <class List, class Node>
inline void DLINK_Unlink(List *list, Node *node) {
  if (node->previous != nullptr)
    node->previous->next = node->next;
  else
    list->head = node->next;
  if (node->next != nullptr)
    node->next->previous = node->previous;
  else
    list->tail = node->previous;
}

#endif

#endif
