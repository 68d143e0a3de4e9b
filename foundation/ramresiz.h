// Resizing of blocks from the allocation wrappers.
#ifndef TARNW_FOUNDATION_RAMRESIZ_H
#define TARNW_FOUNDATION_RAMRESIZ_H

#include <stddef.h>

// Resizes *block to size bytes and stores the new block: 0. On failure the
// block and *block stay as they were, the out-of-memory condition is
// recorded: 1.
int ramResize(void **block, size_t size);
// The same (the added bytes are not cleared).
int ramResizeZ(void **block, size_t size);
int ramResizeHuge(void **block, size_t size);

template <class T>
inline int ramResize(T **block, size_t size) {
  void *p = (void *)*block;
  int rc = ramResize(&p, size);
  *block = (T *)p;
  return rc;
}

template <class T>
inline int ramResizeZ(T **block, size_t size) {
  return ramResize(block, size);
}

#endif
