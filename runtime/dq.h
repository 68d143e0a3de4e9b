/* Intrusive circular doubly linked queue with a sentinel head. An element is
 * any record whose first two fields are {next, prev}; linking never
 * allocates. No locking: the queue's owner serialises every call. */
#ifndef TARNW_RUNTIME_DQ_H
#define TARNW_RUNTIME_DQ_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dq_elem {
  struct dq_elem *next;
  struct dq_elem *prev;
} dq_elem;

typedef int (*dq_func)(void *element, void *user);

void *dq_hInit(void *head);
int dq_isempty(void *head);
void dq_insque(void *element, void *predecessor);
void dq_remque(void *element);
int dq_iterate(void *head, dq_func func, void *user);
int dq_iterateB(void *head, dq_func func, void *user);

#ifdef __cplusplus
}
#endif

#endif
