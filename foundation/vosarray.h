// Arrays kept in order: objects by their compare, size values ascending.
#ifndef TARNW_FOUNDATION_VOSARRAY_H
#define TARNW_FOUNDATION_VOSARRAY_H

#include <stddef.h>
#include <stdint.h>

#include "foundation/voarray.h"

class VoSortedArray : public VoArray {
 public:
  VoSortedArray() { sortFlags &= (uint8_t) ~(VO_ARRAY_UNSORTED_1 | VO_ARRAY_UNSORTED_2); }

  // Appends while unsorted (or empty); otherwise inserts behind the run of
  // equal elements. 0, or 1 when the array cannot grow.
  int add(VoObject *object);
  // 1 and the index of an equal element, or 0 and the insertion index.
  int findIndexOf(const VoObject *object, uint32_t *index) const;
  uint32_t findIndexOfLastKey(const VoObject *object, uint32_t index) const;
  int seqFindIndexOf(const VoObject *object, uint32_t *index) const;
  void deleteDuplicates();
  void removeDuplicates();
  // Sorts the whole array by the elements' compare: 0, or 1 when the sort failed.
  int realResort();

  VoObject *at(uint32_t index) const { return (VoObject *)slots[index]; }

 private:
  // Binary search; *place is the insertion place behind a run of equals.
  int search(const VoObject *object, uint32_t *found, uint32_t *place) const;
  void dropDuplicates(bool destroy);
};

class VoSortedArrayVOSIZE_T : public VoArrayVOSIZE_T {
 public:
  int add(size_t value);
  int findIndexOf(size_t value, uint32_t *index) const;
  uint32_t findIndexOfLastKey(size_t value, uint32_t index) const;

  size_t at(uint32_t index) const { return (size_t)slots[index]; }
};

#endif
