/*
 * Stores pointers in one contiguous buffer, opening and closing gaps with memmove so that live
 * elements fill slots 0 to count - 1. Separate flags cover ownership of the buffer and of the
 * objects, and the destructor deletes objects first, while their slots still exist. Deletion has
 * two forms, delete through VoObject and ramFree, and the calling class picks the one that suits
 * its elements.
 */
#include "foundation/voarray.h"

#include <string.h>

#include "foundation/ramalloc.h"
#include "foundation/voerror.h"

VoArray::~VoArray() {
  if (flags & VO_ARRAY_OWNS_OBJECTS) deleteElements(false);
  if (flags & VO_ARRAY_OWNS_BUFFER) ramFree(slots);
  slots = nullptr;
}

int VoArray::setInitialSize(uint16_t n) {
  void **buffer = (void **)ramAllocZ((size_t)n * sizeof(void *));
  if (buffer == nullptr) return 1;
  slots = buffer;
  capacity = n;
  flags |= VO_ARRAY_OWNS_BUFFER;
  return 0;
}

// An extra of 0 doubles the capacity. With keep set, a failure leaves the old buffer and elements
// in place; without it, the old buffer is given up even when the allocation fails.
int VoArray::increaseSize(uint32_t extra, int keep) {
  uint64_t wanted = extra ? (uint64_t)capacity + extra : (uint64_t)capacity * 2;
  if (wanted > UINT32_MAX) {
    VoErrorKeeper::addMemoryError();
    if (!keep) {
      if (flags & VO_ARRAY_OWNS_BUFFER) ramFree(slots);
      slots = nullptr;
      capacity = 0;
    }
    return 1;
  }
  if (!keep) {
    if (flags & VO_ARRAY_OWNS_BUFFER) ramFree(slots);
    slots = nullptr;
    capacity = 0;
  }
  void **buffer = (void **)ramAllocZ((size_t)wanted * sizeof(void *));
  if (buffer == nullptr) return 1;
  if (keep && slots != nullptr) {
    memcpy(buffer, slots, (size_t)(capacity < wanted ? capacity : wanted) * sizeof(void *));
    if (flags & VO_ARRAY_OWNS_BUFFER) ramFree(slots);
  }
  slots = buffer;
  capacity = (uint32_t)wanted;
  flags |= VO_ARRAY_OWNS_BUFFER;
  return 0;
}

int VoArray::addAtIndex(void *object, uint32_t index) {
  if (index > count) return 1;
  if (count >= capacity) {
    if (increaseSize(growBy, 1) != 0) return 1;
    if (count >= capacity) return 1;  // doubling an empty array gives no room
  }
  memmove(slots + index + 1, slots + index, (size_t)(count - index) * sizeof(void *));
  slots[index] = object;
  count++;
  return 0;
}

void VoArray::removeAtIndex(uint32_t index) {
  if (index >= count) return;
  memmove(slots + index, slots + index + 1, (size_t)(count - index - 1) * sizeof(void *));
  count--;
  // The vacated slot must be null: with VO_ARRAY_DELETE_ALL a later deletion runs past count and
  // would otherwise meet the moved last pointer a second time.
  slots[count] = nullptr;
}

void VoArray::deleteElementAt(uint32_t index, bool rawBlock) {
  if (index >= count) return;
  void *element = slots[index];
  slots[index] = nullptr;
  if (element != nullptr) {
    if (rawBlock)
      ramFree(element);
    else
      delete (VoObject *)element;
  }
  removeAtIndex(index);
}

void VoArray::deleteAtIndex(uint32_t index) { deleteElementAt(index, false); }

void VoArray::deleteElements(bool rawBlocks) {
  uint32_t n = (flags & VO_ARRAY_DELETE_ALL) ? capacity : count;
  for (uint32_t i = 0; i < n && slots != nullptr; i++) {
    void *element = slots[i];
    if (element == nullptr) continue;
    slots[i] = nullptr;
    if (rawBlocks)
      ramFree(element);
    else
      delete (VoObject *)element;
  }
  count = 0;
}

void VoArray::deleteContents() { deleteElements(false); }

// Cuts off the elements past n without deleting them, so their owner must free them. A failed
// resize changes nothing.
void VoArray::shrink(uint32_t n) {
  if (n > count) return;
  if (flags & VO_ARRAY_OWNS_BUFFER) {
    if (n == 0) {
      ramFree(slots);
      slots = nullptr;
    } else {
      void *buffer = slots;
      if (ramResize(&buffer, (size_t)n * sizeof(void *)) != 0) return;
      slots = (void **)buffer;
    }
  }
  capacity = n;
  count = n;
}

int VoArray::doesExist(const void *object) const {
  for (uint32_t i = 0; i < count; i++)
    if (slots[i] == object) return 1;
  return 0;
}

// Runs before the base destructor, so raw blocks go back through ramFree here and the base pass
// finds only null slots or a count of 0.
VoArrayPVoid::~VoArrayPVoid() {
  if (flags & VO_ARRAY_OWNS_OBJECTS) deleteElements(true);
}

void VoArrayPVoid::deleteAtIndex(uint32_t index) { deleteElementAt(index, true); }

void VoArrayPVoid::deleteContents() { deleteElements(true); }

VoBitArray::~VoBitArray() { ramFree(bits); }
