/*
 * Sorts fixed-length records in memory with a quicksort and hands them out through a cursor.
 * Records are addressed by number, and one function turns the number into an address, so sorting
 * and reading work alike on a caller's block and on owned blocks. Keys are added first, then
 * records; the first sorted read triggers the sort if the SORTED bit is clear. The cursor stands
 * one past the record last returned. The re-sort range relies on this to mark a group while
 * reading and sort it again from a later key.
 */
#include "foundation/vosort.h"

#include <string.h>

#include "foundation/butil.h"
#include "foundation/ramalloc.h"
#include "foundation/voerror.h"
#include "messages/oxtwl20i_mo_ids.h"

// quickSort pushes the left part and goes on with the right one whatever their sizes, so the depth
// is not limited to log2 of the record count. A full stack ends the sort with an error.
static const int kPendingRanges = 200;

// Sort flag bits.
enum { OWN_BUFFERS = 0x01, MERGING = 0x02, SORTED = 0x04, KEYS_CHANGED = 0x08 };

// Reducing results to -1, 0 or 1 lets compareKey negate them for descending keys even if a
// comparison returns INT_MIN, whose negation would overflow.
static int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

VoSort::VoSort(uint16_t length)
    : inMemory(0),
      cursor(0),
      added(0),
      keyCount(0),
      startKey(0),
      keys(),
      runs(0),
      lastRunRecords(0),
      mergeFile(0),
      mergePath(),
      recordLength(0),
      bufferCount(0),
      perBuffer(0),
      sortFlags(0),
      mergeTable(nullptr),
      previousCopy(nullptr),
      resortStart(0),
      resortEnd(0),
      buffers() {
  setRecordLength(length);
}

VoSort::~VoSort() {
  // A block passed to setBuf is not owned and stays with the caller.
  if (sortFlags & OWN_BUFFERS)
    for (uint16_t i = 0; i < bufferCount; i++) ramFree64K(buffers[i]);
  ramFree(previousCopy);
}

void VoSort::setRecordLength(uint16_t length) {
  recordLength = length;
  // Whole records only, so none straddles two blocks: length 100 gives 655 records and leaves 36
  // bytes unused. Length 0 gives 0, which addRecord refuses. Set the length before adding records,
  // since record() derives addresses from it.
  perBuffer = length == 0 ? 0 : length == 1 ? 65535 : 65536u / length;
}

// Keys rank in the order they are added. SORTED is left as it is, so after a sort a new key needs
// reSort to reorder the records.
int VoSort::addKey(uint16_t flags, uint32_t offset, uint16_t length, VoSortCompare function,
                   void *userData) {
  if (keyCount >= VO_SORT_MAX_KEYS) {
    addError(VO_ERR_SORT_TOO_MANY_KEYS);
    return 1;
  }
  keys[keyCount++] = VoSortKey{flags, offset, length, function, userData};
  sortFlags |= KEYS_CHANGED;
  return 0;
}

void VoSort::setStartKey(int32_t index) { startKey = index; }

uint8_t *VoSort::record(uint32_t n) const {
  // With 655 records per block, record 1000 is number 345 of block 1. perBuffer must not be 0
  // here.
  return buffers[n / perBuffer] + (size_t)(n % perBuffer) * recordLength;
}

int VoSort::compareKey(int32_t k, const void *left, const void *right) const {
  const VoSortKey &key = keys[k];
  const uint8_t *a = (const uint8_t *)left + key.offset, *b = (const uint8_t *)right + key.offset;
  int c;
  // If several kind flags are set, object wins over function and function over collate.
  if (key.flags & VO_SORT_OBJECT) {
    const VoObject *x, *y;
    // The pointer is copied out because its place in the record need not be aligned.
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    c = sign(x->compare(y));
  } else if (key.flags & VO_SORT_FUNCTION) {
    // A function key without a function counts as equal, so the next key decides.
    c = key.function ? sign(key.function(key.userData, a, b)) : 0;
  } else if (key.flags & VO_SORT_COLLATE) {
    c = strCompareIntl((const char *)a, key.length, (const char *)b, key.length);
  } else {
    c = BUTMMCMP(a, b, key.length);
  }
  return (key.flags & VO_SORT_DESCENDING) ? -c : c;
}

int VoSort::compareFrom(const void *left, const void *right, int32_t fromKey) const {
  // A negative start means key 0; a start at or beyond keyCount makes the records equal.
  for (int32_t k = fromKey < 0 ? 0 : fromKey; k < keyCount; k++) {
    int c = compareKey(k, left, right);
    if (c != 0) return c;
  }
  return 0;
}

int VoSort::compare(const void *left, const void *right) const {
  return compareFrom(left, right, startKey);
}

// Counts from key 0 and ignores startKey. If only the third of three keys differs, n = 3 gives 2,
// while n = 1 stops after the first key and gives 1.
uint32_t VoSort::compareLeadingKeys(const void *left, const void *right, uint32_t n) const {
  uint32_t equal = 0;
  for (int32_t k = 0; k < keyCount && equal < n; k++, equal++)
    if (compareKey(k, left, right) != 0) break;
  return equal;
}

void VoSort::swap(uint32_t a, uint32_t b) {
  if (a != b) BUTMMSWP(record(a), record(b), recordLength);
}

// Iterative quicksort over [first, last] with its own stack of pending ranges.
int VoSort::quickSort(uint32_t first, uint32_t last, int32_t fromKey) {
  struct Range {
    uint32_t first, last;
  } stack[kPendingRanges];
  int pending = 0;
  auto cmp = [&](uint32_t a, uint32_t b) { return compareFrom(record(a), record(b), fromKey); };
  for (;;) {
    while (last > first) {
      // One less than the number of records, so n = 3 means four of them.
      uint32_t n = last - first;
      if (n <= 3) {
        // 2 to 4 records: direct comparisons and swaps.
        for (uint32_t i = first + 1; i <= last; i++)
          for (uint32_t j = i; j > first && cmp(j - 1, j) > 0; j--) swap(j - 1, j);
        break;
      }
      uint32_t low, pivot;  // the partition runs over [low, pivot - 1]
      if (n <= 150) {
        // Median of three: 9, 5, 7 at first, mid and last become 5, 7, 9, and the 7 moves to last
        // - 1 as pivot. Both ends are then on their proper side and stay out of the partition.
        uint32_t mid = first + n / 2;
        if (cmp(first, mid) > 0) swap(first, mid);
        if (cmp(first, last) > 0) swap(first, last);
        if (cmp(mid, last) > 0) swap(mid, last);
        swap(mid, last - 1);
        low = first + 1;
        pivot = last - 1;
      } else {
        // Median of five for larger ranges: samples from the quarter points join the ends. The
        // steps below leave two low samples at first and first + 1 and two high ones at last - 1
        // and last, with the inner pair as lowBound and highBound. The middle record is then
        // fitted between these and becomes the pivot.
        uint32_t q = n / 4, m = first + n / 2;
        swap(first + q, first + 1);
        swap(m + q, last - 1);
        if (cmp(first, last - 1) > 0) swap(first, last - 1);
        if (cmp(first + 1, last) > 0) swap(first + 1, last);
        uint32_t lowBound, highBound;
        if (cmp(first + 1, last - 1) <= 0) {
          if (cmp(first, last) <= 0) {
            lowBound = cmp(first, first + 1) >= 0 ? first : first + 1;
            highBound = cmp(last - 1, last) <= 0 ? last - 1 : last;
          } else {
            swap(first, last);
            lowBound = first;
            highBound = last;
          }
        } else {
          swap(first + 1, last - 1);
          lowBound = first + 1;
          highBound = last - 1;
        }
        if (cmp(lowBound, m) > 0)
          swap(lowBound, m);
        else if (cmp(m, highBound) > 0)
          swap(m, highBound);
        swap(m, last - 2);
        low = first + 2;
        pivot = last - 2;
      }
      // Equal records stop both scans; the bounds keep an inconsistent
      // comparison inside the range.
      uint32_t i = low - 1, j = pivot;
      for (;;) {
        while (++i < pivot && cmp(i, pivot) < 0) {
        }
        while (--j > low - 1 && cmp(j, pivot) > 0) {
        }
        if (i >= j) break;
        swap(i, j);
      }
      // Record i is the first one not below the pivot, so this swap puts the pivot in its final
      // place between the two parts.
      swap(i, pivot);
      // A left part of fewer than two records needs no sorting.
      if (i > first + 1) {
        if (pending == kPendingRanges) {
          addError(VO_ERR_SORT_STACK_FULL);
          return 1;
        }
        stack[pending++] = Range{first, i - 1};
      }
      first = i + 1;
    }
    if (pending == 0) return 0;
    pending--;
    first = stack[pending].first;
    last = stack[pending].last;
  }
}

// The range must already be ordered on the keys before fromKey, or equal records would not be
// adjacent. With fromKey 1 and first keys A A B B B, records 0-1 and 2-4 are sorted separately.
int VoSort::sortGroups(uint32_t first, uint32_t last, int32_t fromKey) {
  if (fromKey <= 0) return quickSort(first, last, 0);
  uint32_t start = first;
  // The extra round at last + 1 closes the final group; i > last is tested first, so no record
  // beyond the range is read.
  for (uint32_t i = first + 1; i <= last + 1; i++) {
    if (i > last ||
        compareLeadingKeys(record(start), record(i), (uint32_t)fromKey) < (uint32_t)fromKey) {
      if (i - 1 > start && quickSort(start, i - 1, fromKey) != 0) return 1;
      start = i;
    }
  }
  return 0;
}

int VoSort::setBuf(uint32_t count, void *buffer) {
  if (sortFlags & OWN_BUFFERS)
    for (uint16_t i = 0; i < bufferCount; i++) ramFree64K(buffers[i]);
  sortFlags &= (uint8_t) ~(OWN_BUFFERS | SORTED);
  buffers[0] = (uint8_t *)buffer;
  bufferCount = 1;
  // The count as block size makes record() find every record in block 0.
  perBuffer = count;
  inMemory = added = count;
  cursor = 0;
  return sortBuf();
}

int VoSort::addRecord(const void *rec) {
  // A caller's block is never extended, and records without a length cannot be placed.
  if (perBuffer == 0 || (bufferCount > 0 && !(sortFlags & OWN_BUFFERS))) {
    VoErrorKeeper::addMemoryError();
    return 1;
  }
  if (inMemory >= (uint32_t)bufferCount * perBuffer) {
    if (bufferCount >= VO_SORT_MAX_BUFFERS || (bufferCount >= 2 && !ramIsAllocOK())) {
      VoErrorKeeper::addMemoryError();
      return 1;
    }
    uint8_t *buffer = (uint8_t *)ramAlloc64K();
    if (buffer == nullptr) return 1;
    buffers[bufferCount++] = buffer;
    sortFlags |= OWN_BUFFERS;
  }
  memcpy(record(inMemory), rec, recordLength);
  inMemory++;
  added++;
  // The next getSorted sorts again and restarts at the first record.
  sortFlags &= (uint8_t)~SORTED;
  return 0;
}

int VoSort::doSort() {
  if (inMemory < 2) return 0;
  return sortGroups(0, inMemory - 1, startKey);
}

int VoSort::sortBuf() {
  if (sortFlags & SORTED) return 0;
  int rc = doSort();
  sortFlags |= SORTED;
  sortFlags &= (uint8_t)~KEYS_CHANGED;
  return rc;
}

int VoSort::prepareForGet() {
  int rc = sortBuf();
  cursor = 0;
  exhausted = false;
  return rc;
}

void *VoSort::getFirstRecord() {
  cursor = 0;
  exhausted = false;
  return getNextRecord();
}

void *VoSort::getNextRecord() {
  if (cursor >= inMemory) {
    // endResortRange needs this to tell reading the last record from having tried to read beyond
    // it.
    exhausted = true;
    return nullptr;
  }
  return record(cursor++);
}

void *VoSort::getSorted() {
  if (!(sortFlags & SORTED) && prepareForGet() != 0) return nullptr;
  return getNextRecord();
}

void VoSort::getSortedWithCompare(void **rec, uint32_t *sharedKeys) {
  // After this call r is record cursor - 1, so its predecessor is cursor - 2.
  void *r = getSorted();
  *rec = r;
  if (r == nullptr) {
    *sharedKeys = 0;
  } else if (cursor == 1) {
    *sharedKeys = (uint32_t)keyCount;
  } else {
    *sharedKeys = compareLeadingKeys(record(cursor - 2), r, (uint32_t)keyCount);
  }
}

// Binary search with a key laid out like a record. Among 10, 20, 20, 30 a search for 20 hits index
// 2, walks back to 1 and sets the cursor to 2. A search for 25 returns null with the cursor at 3,
// so getNextRecord then gives 30.
void *VoSort::getFirstRecordWithKey(const void *keyRecord) {
  if (!(sortFlags & SORTED) && prepareForGet() != 0) return nullptr;
  uint32_t lowIndex = 0, high = inMemory;
  while (lowIndex < high) {
    uint32_t mid = lowIndex + (high - lowIndex) / 2;
    int c = compare(keyRecord, record(mid));
    if (c > 0) {
      lowIndex = mid + 1;
    } else if (c < 0) {
      high = mid;
    } else {
      while (mid > 0 && compare(keyRecord, record(mid - 1)) == 0) mid--;
      cursor = mid + 1;
      return record(mid);
    }
  }
  cursor = lowIndex;
  return nullptr;
}

// The range starts at the record last read.
void VoSort::startResortRange() { resortStart = cursor > 0 ? cursor - 1 : 0; }

// Call this after reading the first record of the next group: with record 3 just read, the cursor
// is 4 and the range ends at 2. At the end of the data no such record exists, so the last one
// closes the range.
void VoSort::endResortRange() {
  if (exhausted)
    resortEnd = inMemory > 0 ? inMemory - 1 : 0;
  else
    resortEnd = cursor >= 2 ? cursor - 2 : 0;
}

// Quick sorts the whole range from fromKey, which suits records equal on the earlier keys;
// otherwise each group is sorted by itself. The cursor returns to the range start even if nothing
// was sorted.
int VoSort::resortRange(int32_t fromKey, int quick) {
  int rc = 0;
  if (resortEnd > resortStart && resortEnd < inMemory)
    rc = quick ? quickSort(resortStart, resortEnd, fromKey)
               : sortGroups(resortStart, resortEnd, fromKey);
  cursor = resortStart;
  return rc;
}

void *VoSort::getFirstRecordInRange() {
  cursor = resortStart;
  return getNextRecordInRange();
}

void *VoSort::getNextRecordInRange() {
  // resortEnd is inclusive. After the range the cursor stands on the next group's first record, so
  // getNextRecord can carry on from there.
  if (cursor > resortEnd || cursor >= inMemory) return nullptr;
  return record(cursor++);
}

int VoSort::reSort() {
  // Without this sortBuf would return at once and ignore changed keys.
  sortFlags &= (uint8_t)~SORTED;
  return prepareForGet();
}
