// Paged temporary store: a byte-addressed scratch store of 2048-byte pages
// kept in a small cache of two frames per slot and spilled to a private
// temporary file when a dirty page has to leave the cache. Offset 0 is never
// handed out; a store spans at most 65536 pages (its page limit, which may
// be set lower) and refuses every access past them.
#ifndef TARNW_FOUNDATION_VOTEMP_H
#define TARNW_FOUNDATION_VOTEMP_H

#include <stddef.h>
#include <stdint.h>

#include "foundation/volock.h"
#include "foundation/voobject.h"
#include "foundation/vosarray.h"
#include "foundation/vostring.h"

enum {
  VOTMP_PAGE_SIZE = 2048,
  VOTMP_SLOT_BYTES = 4096,
  VOTMP_MAX_PAGES = 65536,
  VOTMP_SMALL_REST = 256  // free blocks below this size are not kept
};

// A free block of the store, ordered by offset.
class TmpSpace : public VoObject {
 public:
  TmpSpace(uint32_t o, uint32_t s) : offset(o), size(s) {}
  int compare(const VoObject *other) const override;
  uint32_t offset;
  uint32_t size;
};

// Slot-table entry: the pages in the two frames and their flags.
struct TmpSlot {
  uint16_t pageA;
  uint16_t pageB;
  uint32_t flags;  // bit 0 A dirty, bit 1 B dirty, bit 2 B used last
};

class VoTmpFile : public VoObject {
 public:
  // cacheSize: a multiple of 4096 whose quotient is a power of two (other
  // values are rounded down to one, at least 4096). noLock 1: for one thread.
  VoTmpFile(uint16_t cacheSize, uint32_t noLock);
  ~VoTmpFile() override;

  // n contiguous bytes at the end mark (4-aligned, never straddling a page
  // when they fit in one); 0 when the store is full.
  uint32_t getContiguousSpace(uint32_t n);
  // First fit from the freed blocks, else at the end mark; n = -1 takes
  // everything from the end mark on. 0, or 1.
  int tmpFindSpace(int64_t n, uint32_t *offset);
  void tmpFreeSpace(uint32_t offset, int64_t size);
  int tmpWrite(uint32_t offset, const void *data, uint32_t length);
  int tmpRead(uint32_t offset, void *buffer, uint32_t length);
  int writeHuge(uint32_t offset, const void *data, size_t length);
  int readHuge(uint32_t offset, void *buffer, size_t length);
  // Replaces the string's contents with n bytes of the store.
  int read(uint32_t offset, VoString &target, uint32_t n);
  // A pointer into the cached page holding the offset and the bytes left in
  // that page; valid until the next operation that may evict.
  int tmpPointer(uint32_t offset, char **pointer, uint32_t *left, int forWrite);
  void tmpLoseFocus();
  void tmpTruncate(int keepCache);
  // Whether length bytes from offset lie within the page limit.
  bool fits(uint64_t offset, uint64_t length) const;

  uint32_t cacheSize;
  uint32_t endMark;
  int32_t spillFd;
  char *spillPath;
  uint32_t spillPages;
  TmpSlot *slots;
  char *cache;
  uint16_t highestPage;
  VoSortedArray freeList;
  VoCriticalSection lock;
  uint8_t spilled;                       // a page has been written to the spill file
  uint32_t pageLimit = VOTMP_MAX_PAGES;  // pages the store may span, at most VOTMP_MAX_PAGES

 private:
  uint32_t slotCount() const { return cacheSize / VOTMP_SLOT_BYTES; }
  int ensureCache();
  int inRange(uint64_t offset, uint64_t length);
  char *frameOf(uint32_t page, bool skipLoad);
  int writePage(uint16_t page, const char *frame);
  int openSpill();
  void coalesce();
  int copy(uint32_t offset, char *bytes, uint32_t length, bool toStore);
  void truncateLocked(int keepCache);
};

#endif
