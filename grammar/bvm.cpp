/*
 * Keeps file pages in memory for the callers of a task, so that repeated reads can be served
 * without the file. bvmFileRead splits a request at page borders and takes each piece from a frame
 * that bvmmap finds or loads, or straight from the file when no frame covers it. bvmFileWrite
 * writes the file first and then updates the pages already held, so dropping a page loses no data.
 * A slot in use sits in the hash chain of its descriptor and page, a free one has fd 0 and sits on
 * the free list, and both lists run through the same next field. Each bvmInit that gave a cache
 * needs its own bvmTerm.
 */
#include "grammar/bvm.h"

#include <string.h>

#include "foundation/bos.h"
#include "foundation/mds.h"
#include "foundation/ramalloc.h"

// Built with the foundation library's statics, before any other class-layer
// static, and destroyed after them.
#define BVM_EARLY __attribute__((init_priority(200)))
// Guards the making, sharing and destroying of a cache; work on its pages runs under cache->lock.
VoCriticalSection VM_LOCK BVM_EARLY;

static const uint32_t primes[VM_PRIME_COUNT] = {13, 61, 29, 43, 17, 67, 31, 47,
                                                19, 71, 37, 53, 23, 73, 41, 59};

// Descriptor 3, page 2 gives 3 + 3 * 43 = 132 before the remainder. Adding 1 to the page lets the
// prime count for page 0 too.
uint32_t bvmHash(int32_t fd, uint32_t page) {
  uint32_t d = (uint32_t)fd;
  return (d + (page + 1u) * primes[d % VM_PRIME_COUNT]) % VM_BUCKETS;
}

static char *pageAddress(vm_info *cache, uint16_t slot) {
  return cache->blocks[slot / VM_SLOTS_PER_BLOCK] +
         (size_t)(slot % VM_SLOTS_PER_BLOCK) * VM_PAGE_SIZE;
}

// The size counts just for the call that makes the cache; later callers share it whatever they ask
// for.
vm_info *bvmInit(uint32_t blocks) {
  VoLockGuard hold(VM_LOCK);
  vm_info *cache = (vm_info *)mdsGetPerTaskData(PTD_PAGE_CACHE);
  if (cache != nullptr) {
    cache->refCount++;
    return cache;
  }
  if (blocks > VM_MAX_BLOCKS) blocks = VM_MAX_BLOCKS;
  cache = new vm_info();
  if (cache == nullptr) return nullptr;
  cache->maxSlots = (uint16_t)(blocks * VM_SLOTS_PER_BLOCK);
  cache->table = (vm_map *)ramAllocZ((size_t)cache->maxSlots * sizeof(vm_map));
  cache->blocks = (char **)ramAllocZ((size_t)blocks * sizeof(char *));
  if (cache->table == nullptr || cache->blocks == nullptr) {
    ramFree(cache->table);
    ramFree(cache->blocks);
    delete cache;
    return nullptr;
  }
  // Slot 0 is a real slot, so an empty chain needs its own mark.
  for (uint16_t &b : cache->buckets) b = VM_NONE;
  cache->refCount = 1;
  mdsSetPerTaskData(PTD_PAGE_CACHE, cache);
  return cache;
}

void bvmTerm(vm_info *cache) {
  if (cache == nullptr) return;
  VoLockGuard hold(VM_LOCK);
  if (--cache->refCount > 0) return;
  for (uint32_t b = 0; b < (uint32_t)cache->maxSlots / VM_SLOTS_PER_BLOCK; b++)
    ramFree64K(cache->blocks[b]);
  ramFree(cache->blocks);
  ramFree(cache->table);
  if (mdsGetPerTaskData(PTD_PAGE_CACHE) == cache) mdsSetPerTaskData(PTD_PAGE_CACHE, nullptr);
  delete cache;
}

void bvmfreeb(vm_info *cache, uint16_t slot) {
  vm_map *entry = &cache->table[slot];
  if (entry->fd != 0) {
    // The bucket is worked out before fd is cleared, or the chain could not be found. Following
    // the links themselves lets the first entry be unhooked like a later one.
    uint16_t *link = &cache->buckets[bvmHash(entry->fd, entry->page)];
    while (*link != VM_NONE && *link != slot) link = &cache->table[*link].next;
    if (*link == slot) *link = entry->next;
  }
  entry->fd = 0;
  entry->valid = 0;
  entry->next = cache->freeHead;
  cache->freeHead = slot;
}

static void stamp(vm_info *cache, vm_map *entry) {
  entry->stamp = cache->useClock;
  // Halving the stamps together with the clock keeps their order, apart from ties: 100 and 41
  // become 50 and 20.
  if (cache->useClock >= VM_CLOCK_LIMIT) {
    for (uint16_t s = 0; s < cache->slotsMade; s++) cache->table[s].stamp /= 2;
    cache->useClock /= 2;
  }
  cache->useClock++;
}

// A slot for a new page: from the free list, a new block, or by eviction.
static int findSlot(vm_info *cache, VmHintType hint, uint16_t *slot) {
  if (cache->freeHead == VM_NONE && cache->slotsMade < cache->maxSlots) {
    char *block = (char *)ramAlloc64K();
    if (block != nullptr) {
      cache->blocks[cache->slotsMade / VM_SLOTS_PER_BLOCK] = block;
      // Pushed from the top down, so the block's lowest slot is handed out first.
      for (uint16_t s = (uint16_t)(cache->slotsMade + VM_SLOTS_PER_BLOCK);
           s-- > cache->slotsMade;) {
        cache->table[s].fd = 0;
        cache->table[s].next = cache->freeHead;
        cache->freeHead = s;
      }
      cache->slotsMade = (uint16_t)(cache->slotsMade + VM_SLOTS_PER_BLOCK);
    }
  }
  if (cache->freeHead != VM_NONE) {
    *slot = cache->freeHead;
    cache->freeHead = cache->table[*slot].next;
    return 1;
  }
  // With the keep hint no held page is given up for the new one; the caller then reads the file
  // directly.
  if (hint == VM_HINT_KEEP || cache->slotsMade == 0) return 0;
  uint16_t oldest = 0;
  for (uint16_t s = 0; s < cache->slotsMade; s++) {
    // The oldest so far has a lower or equal index, so it is already halved when the two are
    // compared.
    if (cache->useClock > VM_EVICT_HALVING) cache->table[s].stamp /= 2;
    if (cache->table[s].stamp < cache->table[oldest].stamp) oldest = s;
  }
  bvmfreeb(cache, oldest);
  *slot = cache->freeHead;
  cache->freeHead = cache->table[*slot].next;
  return 1;
}

int bvmmap(vm_info *cache, int32_t fd, uint16_t page, vm_map **entryOut, char **address, int load,
           VmHintType hint) {
  uint32_t bucket = bvmHash(fd, page);
  for (uint16_t s = cache->buckets[bucket]; s != VM_NONE; s = cache->table[s].next) {
    vm_map *entry = &cache->table[s];
    if (entry->fd == fd && entry->page == page) {
      stamp(cache, entry);
      *entryOut = entry;
      *address = pageAddress(cache, s);
      return 1;
    }
  }
  if (!load || cache->maxSlots == 0) return 0;
  uint16_t slot;
  if (!findSlot(cache, hint, &slot)) return 0;
  char *frame = pageAddress(cache, slot);
  int32_t got = -1;
  bosFileRead(fd, (int64_t)page * VM_PAGE_SIZE, frame, VM_PAGE_SIZE, &got);
  vm_map *entry = &cache->table[slot];
  // A failed read gives the slot back before it enters a chain. A read of 0 bytes is no failure:
  // the page is kept with valid 0.
  if (got < 0) {
    entry->fd = 0;
    entry->next = cache->freeHead;
    cache->freeHead = slot;
    return 0;
  }
  // Bytes past the file's end read as the zeros a later write leaves there.
  memset(frame + got, 0, VM_PAGE_SIZE - (size_t)got);
  entry->fd = fd;
  entry->page = page;
  entry->reserved = 0;
  entry->valid = (uint16_t)got;
  entry->next = cache->buckets[bucket];
  cache->buckets[bucket] = slot;
  stamp(cache, entry);
  *entryOut = entry;
  *address = frame;
  return 1;
}

int bvmFileRead(vm_info *cache, int32_t fd, int64_t offset, void *buffer, uint32_t length,
                uint32_t *count, VmHintType hint) {
  *count = 0;
  if (cache == nullptr || offset < 0) return 1;
  VoLockGuard hold(cache->lock);
  uint32_t done = 0;
  while (done < length) {
    int64_t at = offset + done;
    uint32_t inPage = (uint32_t)(at % VM_PAGE_SIZE);
    uint32_t chunk = VM_PAGE_SIZE - inPage;
    if (chunk > length - done) chunk = length - done;
    char *target = (char *)buffer + done;
    vm_map *entry = nullptr;
    char *frame = nullptr;
    int32_t got = -1;
    // The limit is tested before the page number is narrowed to 16 bits. A page whose valid bytes
    // end before the piece does is passed over, since the file may have grown.
    if (at < VM_UNCACHED_OFFSET &&
        bvmmap(cache, fd, (uint16_t)(at / VM_PAGE_SIZE), &entry, &frame, 1, hint) &&
        entry->valid >= inPage + chunk) {
      memcpy(target, frame + inPage, chunk);
      got = (int32_t)chunk;
    } else {
      bosFileRead(fd, at, target, chunk, &got);
    }
    if (got < 0) {
      *count = done;
      return 1;
    }
    done += (uint32_t)got;
    // A short piece means the end of the file: the call succeeds with a smaller count.
    if ((uint32_t)got < chunk) break;
  }
  *count = done;
  return 0;
}

int bvmFileWrite(vm_info *cache, int32_t fd, int64_t offset, const void *data, uint32_t length) {
  if (cache == nullptr || offset < 0) return 1;
  VoLockGuard hold(cache->lock);
  if (bosFileWrite(fd, offset, data, length) != 0) return 1;
  for (uint32_t done = 0; done < length;) {
    int64_t at = offset + done;
    if (at >= VM_UNCACHED_OFFSET) break;
    uint32_t inPage = (uint32_t)(at % VM_PAGE_SIZE);
    uint32_t chunk = VM_PAGE_SIZE - inPage;
    if (chunk > length - done) chunk = length - done;
    vm_map *entry = nullptr;
    char *frame = nullptr;
    // Without load, a write touches pages already held and brings in no new ones.
    if (bvmmap(cache, fd, (uint16_t)(at / VM_PAGE_SIZE), &entry, &frame, 0, VM_HINT_NONE)) {
      memcpy(frame + inPage, (const char *)data + done, chunk);
      // With valid at 100, writing 50 bytes at 200 makes it 250; a smaller end leaves it alone.
      if (entry->valid < inPage + chunk) entry->valid = (uint16_t)(inPage + chunk);
    }
    done += chunk;
  }
  return 0;
}

void bvmFlush(vm_info *cache, int32_t fd) {
  if (cache == nullptr) return;
  VoLockGuard hold(cache->lock);
  // Free entries have fd 0; freeing one again would put its slot on the free list twice.
  for (uint16_t s = 0; s < cache->slotsMade; s++)
    if (cache->table[s].fd == fd && fd != 0) bvmfreeb(cache, s);
}

int bvmFileClose(vm_info *cache, int32_t fd) {
  if (fd == 0) return 0;
  // Flushed before the close, because the system may give the same number to another file, which
  // would then be served the old pages.
  bvmFlush(cache, fd);
  return bosFileClose(fd);
}
