/*
 * Keeps arrays in order, objects by their compare method and size values ascending. Both add
 * methods look up the place behind the elements equal to the new one, so equals stay in order of
 * arrival. The binary searches depend on that order; while an object array is flagged unsorted,
 * add just appends, and realResort hands the slots to a VoSort.
 */
#include "foundation/vosarray.h"

#include "foundation/vosort.h"

// Results are reduced to their sign before use, so large values keep it.
static int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int VoSortedArray::search(const VoObject *object, uint32_t *found, uint32_t *place) const {
  // Settles the empty array and an object below the first element, so the loop below makes at
  // least one probe.
  if (count == 0 || sign(object->compare(at(0))) < 0) {
    *place = 0;
    return 0;
  }
  int64_t low = 0, high = (int64_t)count - 1, mid = 0;
  // Side of the latest probe. For 6 in 1 3 5 7 the probes hit 3, 5 and 7; the last one is negative
  // at index 3, so the place is 3. A positive last probe gives mid + 1.
  int last = 0;
  while (low <= high) {
    mid = (low + high) / 2;
    last = sign(object->compare(at((uint32_t)mid)));
    if (last > 0) {
      low = mid + 1;
    } else if (last < 0) {
      high = mid - 1;
    } else {
      *found = (uint32_t)mid;
      // The probe can land inside a run of equals, so the place is sought forward: for 3 in 1 3 3
      // 3 5, found is 2 and place is 4.
      uint32_t i = (uint32_t)mid + 1;
      while (i < count && sign(object->compare(at(i))) == 0) i++;
      *place = i;
      return 1;
    }
  }
  *place = (uint32_t)(last > 0 ? mid + 1 : mid);
  return 0;
}

int VoSortedArray::add(VoObject *object) {
  if ((sortFlags & (VO_ARRAY_UNSORTED_1 | VO_ARRAY_UNSORTED_2)) || count == 0)
    return addAtIndex(object, count);
  uint32_t found = 0, place = 0;
  search(object, &found, &place);
  return addAtIndex(object, place);
}

int VoSortedArray::findIndexOf(const VoObject *object, uint32_t *index) const {
  uint32_t found = 0, place = 0;
  if (search(object, &found, &place)) {
    *index = found;
    return 1;
  }
  *index = place;
  return 0;
}

uint32_t VoSortedArray::findIndexOfLastKey(const VoObject *object, uint32_t index) const {
  uint32_t i = index;
  while (i + 1 < count && sign(object->compare(at(i + 1))) == 0) i++;
  return i;
}

// Needs no order, as it asks the elements one by one; *index is left alone when none is equal.
int VoSortedArray::seqFindIndexOf(const VoObject *object, uint32_t *index) const {
  for (uint32_t i = 0; i < count; i++) {
    if (sign(at(i)->compare(object)) == 0) {
      *index = i;
      return 1;
    }
  }
  return 0;
}

void VoSortedArray::dropDuplicates(bool destroy) {
  uint32_t i = 1;
  while (i < count) {
    // Compares neighbours, so equal elements must be adjacent. The first of a run stays, and i
    // waits after a removal for the element that moves into its place.
    if (sign(at(i - 1)->compare(at(i))) == 0) {
      if (destroy)
        deleteAtIndex(i);
      else
        removeAtIndex(i);
    } else {
      i++;
    }
  }
}

void VoSortedArray::deleteDuplicates() { dropDuplicates(true); }

void VoSortedArray::removeDuplicates() { dropDuplicates(false); }

int VoSortedArray::realResort() {
  if (count < 2) return 0;
  VoSort sorter((uint16_t)sizeof(void *));
  if (sorter.addKey(VO_SORT_OBJECT, 0, (uint16_t)sizeof(void *)) != 0) return 1;
  return sorter.setBuf(count, slots);
}

int VoSortedArrayVOSIZE_T::add(size_t value) {
  uint32_t index = 0;
  if (findIndexOf(value, &index)) index = findIndexOfLastKey(value, index) + 1;
  return addAtIndex((void *)value, index);
}

int VoSortedArrayVOSIZE_T::findIndexOf(size_t value, uint32_t *index) const {
  // The range excludes high, so unsigned bounds cannot drop below zero, and when it is empty low
  // is the insertion index.
  uint32_t low = 0, high = count;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    size_t v = at(mid);
    if (v < value) {
      low = mid + 1;
    } else if (v > value) {
      high = mid;
    } else {
      *index = mid;
      return 1;
    }
  }
  *index = low;
  return 0;
}

uint32_t VoSortedArrayVOSIZE_T::findIndexOfLastKey(size_t value, uint32_t index) const {
  uint32_t i = index;
  while (i + 1 < count && at(i + 1) == value) i++;
  return i;
}
