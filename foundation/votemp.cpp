/*
 * Keeps a byte-addressed scratch store in a small write-back page cache and moves changed pages to
 * a temporary file when their frame is needed. Space comes from raising endMark or by first fit
 * from freeList; freed blocks are merged, and those at the end lower the mark again. Reads and
 * writes are split at page borders by copy, which gets its frames from frameOf, and that spills
 * and reloads through writePage and openSpill. The private helpers take no lock themselves, so the
 * public calls hold it around cache and free-list work.
 */
#include "foundation/votemp.h"

#include <string.h>

#include "foundation/bos.h"
#include "foundation/ramalloc.h"
#include "foundation/voerror.h"
#include "messages/oxtwl20i_mo_ids.h"

namespace {

// kLastB clear means frame A was used last. That is also the state of a new slot, so its first
// miss fills frame B.
const uint32_t kDirtyA = 0x1, kDirtyB = 0x2, kLastB = 0x4;

}  // namespace

int TmpSpace::compare(const VoObject *other) const {
  uint32_t o = static_cast<const TmpSpace *>(other)->offset;
  return offset < o ? -1 : offset > o ? 1 : 0;
}

VoTmpFile::VoTmpFile(uint16_t size, uint32_t noLock)
    : endMark(1),
      spillFd(0),
      spillPath(nullptr),
      spillPages(0),
      slots(nullptr),
      cache(nullptr),
      highestPage(0),
      lock(noLock),
      spilled(0) {
  // frameOf masks page numbers with slotCount() - 1, so the slot count must be a power of two:
  // 12288 gives n = 3, power 2 and a cache of 8192 bytes.
  uint32_t n = size / VOTMP_SLOT_BYTES;
  uint32_t power = 1;
  while (power * 2 <= n) power *= 2;
  cacheSize = power * VOTMP_SLOT_BYTES;
}

VoTmpFile::~VoTmpFile() { truncateLocked(0); }

int VoTmpFile::ensureCache() {
  // Tested apart from the cache because truncateLocked can free the slot table and keep the
  // frames.
  if (slots == nullptr) {
    slots = (TmpSlot *)ramAllocZ(sizeof(TmpSlot) * slotCount());
    if (slots == nullptr) return 1;
  }
  if (cache == nullptr) {
    cache = (char *)ramAllocZ(cacheSize);
    if (cache == nullptr) return 1;
  }
  return 0;
}

bool VoTmpFile::fits(uint64_t offset, uint64_t length) const {
  uint64_t pages = pageLimit < (uint32_t)VOTMP_MAX_PAGES ? pageLimit : (uint32_t)VOTMP_MAX_PAGES;
  // Comparing the length with what remains after offset avoids an overflowing sum. At 65536 pages
  // the limit is 134217728 bytes, so offset 134217720 takes 8 bytes but not 9.
  return offset <= pages * VOTMP_PAGE_SIZE && length <= pages * VOTMP_PAGE_SIZE - offset;
}

// Page numbers are 16-bit: a range reaching past the last page would wrap
// onto page 0. Refused with the out-of-memory condition recorded.
int VoTmpFile::inRange(uint64_t offset, uint64_t length) {
  if (fits(offset, length)) return 1;
  VoErrorKeeper::addMemoryError();
  return 0;
}

int VoTmpFile::openSpill() {
  if (spillFd > 0) return 0;
  if (spillPath == nullptr) {
    spillPath = (char *)ramAllocZ(BOS_PATH_SIZE + 1);
    if (spillPath == nullptr) return 1;
    if (bosFileOpen(spillPath, BOS_OPEN_TEMP | BOS_OPEN_WRITE, &spillFd, nullptr) != 0) {
      ramFree(spillPath);
      spillPath = nullptr;
      spillFd = 0;
      return 1;
    }
    return 0;
  }
  // After tmpLoseFocus the same file is reopened without BOS_OPEN_TEMP, so pages already spilled
  // stay reachable. The call gets a copy because spillPath is needed again for the deletion.
  char path[BOS_PATH_SIZE];
  memcpy(path, spillPath, strlen(spillPath) + 1);
  if (bosFileOpen(path, BOS_OPEN_WRITE, &spillFd, nullptr) != 0) {
    spillFd = 0;
    return 1;
  }
  return 0;
}

int VoTmpFile::writePage(uint16_t page, const char *frame) {
  if (openSpill() != 0) return 1;
  if (bosFileWrite(spillFd, (int64_t)page * VOTMP_PAGE_SIZE, frame, VOTMP_PAGE_SIZE) != 0) return 1;
  if (!spilled || page > highestPage) highestPage = page;
  spilled = 1;
  if ((uint32_t)page + 1 > spillPages) spillPages = (uint32_t)page + 1;
  return 0;
}

// The frame holding the page, loaded (unless skipLoad) and marked used last.
char *VoTmpFile::frameOf(uint32_t page, bool skipLoad) {
  TmpSlot &s = slots[page & (slotCount() - 1)];
  char *frames = cache + (size_t)(page & (slotCount() - 1)) * VOTMP_SLOT_BYTES;
  if (s.pageA == page) {
    s.flags &= ~kLastB;
    return frames;
  }
  if (s.pageB == page) {
    s.flags |= kLastB;
    return frames + VOTMP_PAGE_SIZE;
  }
  // The victim is the frame not used last. Its dirty bit is cleared only after a successful write,
  // so a failed spill keeps the changed bytes cached.
  bool useB = (s.flags & kLastB) == 0;
  char *frame = useB ? frames + VOTMP_PAGE_SIZE : frames;
  uint32_t dirty = useB ? kDirtyB : kDirtyA;
  if (s.flags & dirty) {
    if (writePage(useB ? s.pageB : s.pageA, frame) != 0) return nullptr;
    s.flags &= ~dirty;
  }
  if (!skipLoad && spilled && page <= highestPage) {
    if (openSpill() != 0) return nullptr;
    int32_t count = -1;
    bosFileRead(spillFd, (int64_t)page * VOTMP_PAGE_SIZE, frame, VOTMP_PAGE_SIZE, &count);
    if (count < 0) {
      addError(VO_ERR_IO) << spillPath;
      return nullptr;
    }
  }
  if (useB) {
    s.pageB = (uint16_t)page;
    s.flags |= kLastB;
  } else {
    s.pageA = (uint16_t)page;
    s.flags &= ~kLastB;
  }
  return frame;
}

uint32_t VoTmpFile::getContiguousSpace(uint32_t n) {
  VoLockGuard hold(lock);
  uint64_t at = ((uint64_t)endMark + 3) & ~(uint64_t)3;
  uint64_t inPage = at % VOTMP_PAGE_SIZE;
  // With endMark 2038, at is 2040 and 20 bytes would end at 2060, so the block starts at 2048
  // instead. The skipped bytes do not go on the free list.
  if (inPage + n > VOTMP_PAGE_SIZE && inPage != 0) at += VOTMP_PAGE_SIZE - inPage;
  if (!inRange(at, n)) return 0;
  endMark = (uint32_t)(at + n);
  return (uint32_t)at;
}

int VoTmpFile::tmpFindSpace(int64_t n, uint32_t *offset) {
  VoLockGuard hold(lock);
  if (ensureCache() != 0) return 1;
  if (n == -1) {
    *offset = endMark;
    // No range starting at this mark passes inRange, so the end cannot grow until a free or a
    // truncate lowers it.
    endMark = 0xFFFFFFFFu;
    return 0;
  }
  if (n < 0) {
    VoErrorKeeper::addMemoryError();
    return 1;
  }
  for (uint32_t i = 0; i < freeList.count; i++) {
    TmpSpace *b = (TmpSpace *)freeList.at(i);
    if (b->size < (uint64_t)n) continue;
    *offset = b->offset;
    // From a block of 600 bytes, a request for 400 would leave 200, so it gets the whole block; a
    // request for 300 leaves 300. Cutting from the front keeps the list in offset order.
    if (b->size - (uint64_t)n < VOTMP_SMALL_REST) {
      freeList.removeAtIndex(i);
      delete b;
    } else {
      b->offset += (uint32_t)n;
      b->size -= (uint32_t)n;
    }
    return 0;
  }
  if (!inRange(endMark, (uint64_t)n)) return 1;
  *offset = endMark;
  endMark += (uint32_t)n;
  return 0;
}

void VoTmpFile::coalesce() {
  for (uint32_t i = 0; i + 1 < freeList.count;) {
    TmpSpace *a = (TmpSpace *)freeList.at(i), *b = (TmpSpace *)freeList.at(i + 1);
    // After a merge i stays put, so the grown block is tested against its new neighbour: 1000+600
    // and 1600+400 become 1000+1000.
    if ((uint64_t)a->offset + a->size == b->offset) {
      a->size += b->size;
      freeList.removeAtIndex(i + 1);
      delete b;
    } else {
      i++;
    }
  }
  while (freeList.count > 0) {
    TmpSpace *last = (TmpSpace *)freeList.at(freeList.count - 1);
    if ((uint64_t)last->offset + last->size != endMark) break;
    endMark = last->offset;
    freeList.removeAtIndex(freeList.count - 1);
    delete last;
  }
}

void VoTmpFile::tmpFreeSpace(uint32_t offset, int64_t size) {
  VoLockGuard hold(lock);
  if (size == -1 || (size >= 0 && (uint64_t)offset + (uint64_t)size == endMark)) {
    endMark = offset;
  } else if (size >= VOTMP_SMALL_REST) {
    // A block that cannot be recorded is lost space, not an error.
    VoErrorList *list = VoErrorKeeper::getCurrentList();
    // A failed add may set the pending flag. It is cleared below only if it was not set before, so
    // an earlier failure stays visible.
    uint8_t pending = list != nullptr ? (list->listFlags & VO_ERRLIST_MEMORY_PENDING) : 0;
    TmpSpace *b = new TmpSpace(offset, (uint32_t)size);
    if (b != nullptr && freeList.add(b) != 0) {
      delete b;
      b = nullptr;
    }
    if (b == nullptr && list != nullptr && !pending)
      list->listFlags &= (uint8_t)~VO_ERRLIST_MEMORY_PENDING;
  }
  coalesce();
}

int VoTmpFile::copy(uint32_t offset, char *bytes, uint32_t length, bool toStore) {
  if (length == 0) return 0;
  if (!inRange(offset, length)) return 1;
  if (ensureCache() != 0) return 1;
  uint32_t done = 0;
  while (done < length) {
    uint32_t at = offset + done;
    uint32_t page = at / VOTMP_PAGE_SIZE, inPage = at % VOTMP_PAGE_SIZE;
    uint32_t chunk = VOTMP_PAGE_SIZE - inPage;
    if (chunk > length - done) chunk = length - done;
    // A whole-page write replaces every byte, so loading the old page is skipped. Offset 2000 with
    // length 3000 gives chunks of 48, 2048 and 904; only the middle one skips.
    char *frame = frameOf(page, toStore && chunk == VOTMP_PAGE_SIZE);
    if (frame == nullptr) return 1;
    if (toStore) {
      memcpy(frame + inPage, bytes + done, chunk);
      TmpSlot &s = slots[page & (slotCount() - 1)];
      // frameOf has just set or cleared kLastB for this page, so the bit tells which frame to
      // mark.
      s.flags |= (s.flags & kLastB) ? kDirtyB : kDirtyA;
    } else {
      memcpy(bytes + done, frame + inPage, chunk);
    }
    done += chunk;
  }
  // A write beyond the mark claims the space up to its end, so later allocations at the mark do
  // not overlap it.
  if (toStore && endMark != 0xFFFFFFFFu && (uint64_t)offset + length > endMark)
    endMark = offset + length;
  return 0;
}

int VoTmpFile::tmpWrite(uint32_t offset, const void *data, uint32_t length) {
  VoLockGuard hold(lock);
  return copy(offset, (char *)data, length, true);
}

int VoTmpFile::tmpRead(uint32_t offset, void *buffer, uint32_t length) {
  VoLockGuard hold(lock);
  return copy(offset, (char *)buffer, length, false);
}

int VoTmpFile::writeHuge(uint32_t offset, const void *data, size_t length) {
  // Checking the whole range first means an oversized request writes nothing. The lock is taken
  // per piece, so another thread can get in between pieces.
  if (!inRange(offset, length)) return 1;
  for (size_t done = 0; done < length;) {
    uint32_t piece = length - done > 65536 ? 65536 : (uint32_t)(length - done);
    if (tmpWrite(offset + (uint32_t)done, (const char *)data + done, piece) != 0) return 1;
    done += piece;
  }
  return 0;
}

int VoTmpFile::readHuge(uint32_t offset, void *buffer, size_t length) {
  if (!inRange(offset, length)) return 1;
  for (size_t done = 0; done < length;) {
    uint32_t piece = length - done > 65536 ? 65536 : (uint32_t)(length - done);
    if (tmpRead(offset + (uint32_t)done, (char *)buffer + done, piece) != 0) return 1;
    done += piece;
  }
  return 0;
}

int VoTmpFile::read(uint32_t offset, VoString &target, uint32_t n) {
  if (target.reserve((uint64_t)n + 1) != 0) return 1;
  if (readHuge(offset, target.data, n) != 0) return 1;
  target.length = n;
  target.data[n] = '\0';
  return 0;
}

int VoTmpFile::tmpPointer(uint32_t offset, char **pointer, uint32_t *left, int forWrite) {
  VoLockGuard hold(lock);
  if (!inRange(offset, 1)) return 1;
  if (ensureCache() != 0) return 1;
  uint32_t page = offset / VOTMP_PAGE_SIZE, inPage = offset % VOTMP_PAGE_SIZE;
  char *frame = frameOf(page, false);
  if (frame == nullptr) return 1;
  if (forWrite) {
    TmpSlot &s = slots[page & (slotCount() - 1)];
    // Marked before the caller writes, since changes made through the pointer are not seen here.
    // Unlike copy, this does not raise endMark.
    s.flags |= (s.flags & kLastB) ? kDirtyB : kDirtyA;
  }
  *pointer = frame + inPage;
  *left = VOTMP_PAGE_SIZE - inPage;
  return 0;
}

void VoTmpFile::tmpLoseFocus() {
  VoLockGuard hold(lock);
  bosFileClose(spillFd);
  spillFd = 0;
}

void VoTmpFile::truncateLocked(int keepCache) {
  // Without the slot table nothing tells which page a frame holds, so changed pages are dropped,
  // not spilled, even when the cache memory is kept.
  ramFree(slots);
  slots = nullptr;
  if (!keepCache) {
    ramFree(cache);
    cache = nullptr;
  }
  for (uint32_t i = 0; i < freeList.count; i++) delete (TmpSpace *)freeList.at(i);
  while (freeList.count > 0) freeList.removeAtIndex(freeList.count - 1);
  bosFileClose(spillFd);
  spillFd = 0;
  if (spillPath != nullptr) {
    bosFileDelete(spillPath);
    ramFree(spillPath);
    spillPath = nullptr;
  }
  endMark = 1;
  spillPages = 0;
  highestPage = 0;
  spilled = 0;
}

void VoTmpFile::tmpTruncate(int keepCache) {
  VoLockGuard hold(lock);
  truncateLocked(keepCache);
}
