// Sort of fixed-length records by up to 64 keys, in the caller's buffer or in
// record buffers of 64 KB that the sorter owns.
#ifndef TARNW_FOUNDATION_VOSORT_H
#define TARNW_FOUNDATION_VOSORT_H

#include <stdint.h>

#include "foundation/voobject.h"

// Key flags.
enum {
  VO_SORT_DESCENDING = 0x01,
  VO_SORT_COLLATE = 0x02,   // strCompareIntl of the key bytes
  VO_SORT_FUNCTION = 0x04,  // the key's function (user data, left key, right key)
  VO_SORT_OBJECT = 0x08     // a VoObject pointer, compared with the left object's compare
};

typedef int (*VoSortCompare)(void *userData, const void *leftKey, const void *rightKey);

struct VoSortKey {
  uint16_t flags;
  uint32_t offset;
  uint16_t length;
  VoSortCompare function;
  void *userData;
};

enum { VO_SORT_MAX_KEYS = 64, VO_SORT_MAX_BUFFERS = 64 };

class VoSort : public VoObject {
 public:
  explicit VoSort(uint16_t recordLength = 0);
  ~VoSort() override;

  void setRecordLength(uint16_t length);
  // 2710 and 1 for the 65th key.
  int addKey(uint16_t flags, uint32_t offset, uint16_t length, VoSortCompare function = nullptr,
             void *userData = nullptr);
  void setStartKey(int32_t index);
  // Sorts the caller's buffer of count records in place: 0, or 1 (2709).
  int setBuf(uint32_t count, void *buffer);
  // Copies the record into the next free place: 0, or 1 when no buffer can
  // be added (out of memory).
  int addRecord(const void *record);
  int sortBuf();
  int doSort();
  int prepareForGet();
  void *getFirstRecord();
  void *getNextRecord();
  void *getSorted();
  // The next sorted record and how many leading keys it shares with the
  // previous one (all keys for the first).
  void getSortedWithCompare(void **record, uint32_t *sharedKeys);
  void *getFirstRecordWithKey(const void *keyRecord);
  void startResortRange();
  void endResortRange();
  int resortRange(int32_t fromKey, int quick);
  void *getFirstRecordInRange();
  void *getNextRecordInRange();
  int reSort();
  // The first differing key from the start key on: -1, 0 or 1.
  using VoObject::compare;
  int compare(const void *left, const void *right) const;
  uint32_t compareLeadingKeys(const void *left, const void *right, uint32_t n) const;

  uint32_t inMemory;
  uint32_t cursor;
  uint32_t added;
  int32_t keyCount;
  int32_t startKey;
  VoSortKey keys[VO_SORT_MAX_KEYS];
  uint16_t runs;
  uint32_t lastRunRecords;
  int32_t mergeFile;
  char mergePath[1024];
  uint16_t recordLength;
  uint16_t bufferCount;
  uint32_t perBuffer;
  uint8_t sortFlags;
  void *mergeTable;
  void *previousCopy;
  uint32_t resortStart;
  uint32_t resortEnd;
  uint8_t *buffers[VO_SORT_MAX_BUFFERS];

 private:
  uint8_t *record(uint32_t n) const;
  int compareFrom(const void *left, const void *right, int32_t fromKey) const;
  int compareKey(int32_t k, const void *left, const void *right) const;
  void swap(uint32_t a, uint32_t b);
  int quickSort(uint32_t first, uint32_t last, int32_t fromKey);
  // Groups of records equal on the keys before fromKey, each sorted from it.
  int sortGroups(uint32_t first, uint32_t last, int32_t fromKey);
  bool exhausted = false;
};

#endif
