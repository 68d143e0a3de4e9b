// Allocation wrappers of the class layers over the flat memory manager. A
// failed request records the out-of-memory condition on the calling thread's
// current error list and gives null (or 1).
#ifndef TARNW_FOUNDATION_RAMALLOC_H
#define TARNW_FOUNDATION_RAMALLOC_H

#include <stddef.h>

#include "foundation/ramfree.h"
#include "foundation/ramresiz.h"

// size bytes (1 byte when size is 0).
void *ramAlloc(size_t size);
// size bytes (1 when 0), zero-filled.
void *ramAllocZ(size_t size);
// A copy of a NUL-terminated text; null for a null text.
char *ramAllocStr(const char *text);
// n + 1 bytes holding at most n bytes of the text, copied up to and including
// an earlier NUL, otherwise NUL-terminated at n.
char *ramAllocStr(const char *text, size_t n);

// Large-block entry points: plain blocks of the same heap.
void *ramAlloc64K();
void *ramAllocHuge(size_t size);
int ramIsAllocOK();

#endif
