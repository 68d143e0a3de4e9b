/*
 * Links and unlinks elements of a circular queue whose head is itself an element, so no end needs
 * a null check. dq_hInit must run on a head before any other call uses it.
 */
#include "runtime/dq.h"

void *dq_hInit(void *head) {
  dq_elem *h = (dq_elem *)head;
  h->next = h;
  h->prev = h;
  return head;
}

int dq_isempty(void *head) {
  dq_elem *h = (dq_elem *)head;
  return h->next == h ? 1 : 0;
}

void dq_insque(void *element, void *predecessor) {
  dq_elem *e = (dq_elem *)element;
  dq_elem *p = (dq_elem *)predecessor;
  e->prev = p;
  e->next = p->next;
  p->next->prev = e;
  p->next = e;
}

void dq_remque(void *element) {
  dq_elem *e = (dq_elem *)element;
  e->prev->next = e->next;
  e->next->prev = e->prev;
}

int dq_iterate(void *head, dq_func func, void *user) {
  dq_elem *h = (dq_elem *)head;
  for (dq_elem *e = h->next; e != h;) {
    // Read before func runs, so func may unlink or free e itself, but not the element after it.
    dq_elem *next = e->next;
    if (func(e, user) == 0) return 0;
    e = next;
  }
  return 1;
}

int dq_iterateB(void *head, dq_func func, void *user) {
  dq_elem *h = (dq_elem *)head;
  for (dq_elem *e = h->prev; e != h;) {
    dq_elem *prev = e->prev;
    if (func(e, user) == 0) return 0;
    e = prev;
  }
  return 1;
}
