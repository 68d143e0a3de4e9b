// Process-wide cache of 8192-byte file pages for files of the operating-
// system layer: reads are served from cached pages, writes go to the file at
// once and update the cached copies. One cache per process (per-task slot
// PTD_PAGE_CACHE), shared by reference count; every read, write and flush
// holds the cache's own lock, creation and removal hold VM_LOCK.
#ifndef TARNW_GRAMMAR_BVM_H
#define TARNW_GRAMMAR_BVM_H

#include <stdint.h>

#include "foundation/volock.h"
#include "foundation/voobject.h"

enum {
  VM_PAGE_SIZE = 8192,
  VM_BLOCK_SIZE = 65536,
  VM_SLOTS_PER_BLOCK = VM_BLOCK_SIZE / VM_PAGE_SIZE,
  VM_BUCKETS = 97,
  VM_NONE = 0xFFFF,          // empty bucket, empty free list
  VM_CLOCK_LIMIT = 0xFFFE,   // the use clock is halved when it gets here
  VM_EVICT_HALVING = 40000,  // stamps are halved while scanning above this
  VM_MAX_BLOCKS = 8191,      // keeps every slot number below VM_NONE
  VM_PRIME_COUNT = 16
};
// Offsets from here on (page numbers beyond 16 bits) bypass the cache.
static const int64_t VM_UNCACHED_OFFSET = 536870912;

// Access hint: VM_HINT_KEEP forbids evicting a page to make room.
enum VmHintType { VM_HINT_NONE = 0, VM_HINT_KEEP = 1 };

// One page slot.
struct vm_map {
  int32_t fd;  // 0: free slot
  uint16_t page;
  uint16_t reserved;
  uint16_t valid;  // bytes of the page read from the file
  uint16_t stamp;  // use clock at the last use
  uint16_t next;   // next slot of the bucket chain or of the free list
};

class vm_info : public VoObject {
 public:
  vm_info() : useClock(0), lock(0), refCount(0), maxSlots(0), slotsMade(0), freeHead(VM_NONE) {}

  uint16_t useClock;
  VoCriticalSection lock;
  int16_t refCount;
  uint16_t maxSlots;
  uint16_t slotsMade;
  uint16_t freeHead;
  vm_map *table;
  uint16_t buckets[VM_BUCKETS];
  char **blocks;
};

// Serialises creation and removal of the process's cache.
extern VoCriticalSection VM_LOCK;

// Bucket of (descriptor, page).
uint32_t bvmHash(int32_t fd, uint32_t page);

// The process's cache: created on the first call with 8 slots per block
// asked for, otherwise one more reference. Null when memory runs out.
vm_info *bvmInit(uint32_t blocks);
void bvmTerm(vm_info *cache);
// 0, or 1 when the file read fails; count: the bytes read (short at the end
// of the file).
int bvmFileRead(vm_info *cache, int32_t fd, int64_t offset, void *buffer, uint32_t length,
                uint32_t *count, VmHintType hint);
int bvmFileWrite(vm_info *cache, int32_t fd, int64_t offset, const void *data, uint32_t length);
// Drops every cached page of the file; nothing is written.
void bvmFlush(vm_info *cache, int32_t fd);
int bvmFileClose(vm_info *cache, int32_t fd);
void bvmfreeb(vm_info *cache, uint16_t slot);
// The page's slot and address: 1 when handed out, 0 when not (a miss without
// load, no slot to be had, or the page could not be read).
int bvmmap(vm_info *cache, int32_t fd, uint16_t page, vm_map **entry, char **address, int load,
           VmHintType hint);

#endif
