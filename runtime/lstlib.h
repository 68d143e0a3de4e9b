/* Value list: a doubly linked list with a count whose nodes the caller holds
 * directly. The list never owns its values. No error stack: memory shortage
 * gives a null result and leaves the list unchanged. */
#ifndef TARNW_RUNTIME_LSTLIB_H
#define TARNW_RUNTIME_LSTLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MList_Node {
  struct MList_Node *previous;
  struct MList_Node *next;
  void *value;
  void *user; /* the caller's word; 0 in a new node */
} MList_Node;

typedef struct MList {
  int32_t count;
  MList_Node *head;
  MList_Node *tail;
} MList;

MList *MList_Create(void);
MList_Node *MList_PushBack(MList *list, void *value);
MList_Node *MList_PushFront(MList *list, void *value);
/* Inserts before `node`; at the front when `node` is null or the head. */
MList_Node *MList_Insert(MList *list, MList_Node *node, void *value);
/* Unlinks and frees the node; gives the node that followed it. */
MList_Node *MList_Erase(MList *list, MList_Node *node);
void MList_Clear(MList *list);
void MList_Destroy(MList *list);

#ifdef __cplusplus
}
#endif

#endif
