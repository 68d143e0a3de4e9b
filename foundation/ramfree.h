// Freeing of blocks from the allocation wrappers.
#ifndef TARNW_FOUNDATION_RAMFREE_H
#define TARNW_FOUNDATION_RAMFREE_H

// Returns a block; null is ignored.
void ramFree(void *block);
void ramFree64K(void *block);
void ramFreeHuge(void *block);

#endif
