// Growable arrays of pointer-sized slots.
#ifndef TARNW_FOUNDATION_VOARRAY_H
#define TARNW_FOUNDATION_VOARRAY_H

#include <stdint.h>

#include "foundation/voobject.h"

// Bits of VoArray::flags.
enum {
  VO_ARRAY_OWNS_OBJECTS = 0x01,  // deletes its objects when destroyed
  VO_ARRAY_DELETE_ALL = 0x02,    // deletion runs over the whole capacity
  VO_ARRAY_OWNS_BUFFER = 0x04    // the slot buffer came from ramAlloc
};
// Bits of VoArray::sortFlags: either one makes a sorted array append.
enum { VO_ARRAY_UNSORTED_1 = 0x01, VO_ARRAY_UNSORTED_2 = 0x02 };

class VoArray : public VoObject {
 public:
  VoArray() : slots(nullptr), capacity(0), count(0), growBy(16), flags(0), sortFlags(0) {}
  ~VoArray() override;

  int setInitialSize(uint16_t n);
  int increaseSize(uint32_t extra, int keep);
  int addAtIndex(void *object, uint32_t index);
  void removeAtIndex(uint32_t index);
  void deleteAtIndex(uint32_t index);
  void deleteContents();
  void shrink(uint32_t n);
  int doesExist(const void *object) const;

  void **slots;
  uint32_t capacity;
  uint32_t count;
  uint16_t growBy;  // 0: double the capacity
  uint8_t flags;
  uint8_t sortFlags;

 protected:
  // Deletes the non-null elements over the count (or capacity) and clears
  // them; raw blocks go back with ramFree.
  void deleteElements(bool rawBlocks);
  void deleteElementAt(uint32_t index, bool rawBlock);
};

// Raw blocks from ramAlloc; deleting frees them with ramFree.
class VoArrayPVoid : public VoArray {
 public:
  ~VoArrayPVoid() override;
  void deleteAtIndex(uint32_t index);
  void deleteContents();
};

// Scalar values in the slots; never deleted.
class VoArrayVOSIZE_T : public VoArray {};
class VoArrayVOSSIZE_T : public VoArray {};
class VoArrayU32 : public VoArray {};
class VoArrayS32 : public VoArray {};
class VoArrayU64 : public VoArray {};
class VoArrayS64 : public VoArray {};

// Bit set: bit i is bit i mod 8 of byte i / 8. Its user allocates the buffer
// (bits / 8 + 1 bytes, zero-filled); the destructor frees it.
class VoBitArray : public VoObject {
 public:
  VoBitArray() : bits(nullptr), bitCount(0) {}
  ~VoBitArray() override;

  uint8_t *bits;
  uint32_t bitCount;
};

#endif
