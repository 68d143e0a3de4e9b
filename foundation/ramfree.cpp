/*
 * Hands non-null blocks back to the flat memory manager; both variants forward to ramFree.
 */
#include "foundation/ramfree.h"

#include "runtime/mmflat.h"

void ramFree(void *block) {
  if (block != nullptr) MMFLAT_Free(block, nullptr, "ramfree", __LINE__);
}

void ramFree64K(void *block) { ramFree(block); }

void ramFreeHuge(void *block) { ramFree(block); }
