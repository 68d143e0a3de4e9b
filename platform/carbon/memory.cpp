/*
 * Implements handles on top of malloc: a small record holds the data pointer, the size and the
 * lock flag, and the handle is the address of that pointer. Resizing replaces the data pointer
 * inside the record, so the handle itself stays the same. Each operation leaves its result in a
 * per-thread variable that MemError returns.
 */
#include "platform/carbon/memory.h"

#include <cstdlib>
#include <cstring>

#include "platform/carbon/carbonerr.h"

using tarnw_carbon::kParamErr;

namespace {

// The master pointer comes first, so the handle is the block record's
// address; the record is never moved, only its data.
struct Block {
  Ptr data;
  Size size;
  bool locked;
};

thread_local OSErr tLastError = noErr;

// Works because data is the record's first member; the handle must come from makeHandle and not be
// disposed of yet.
Block *blockOf(Handle handle) { return reinterpret_cast<Block *>(handle); }

Handle makeHandle(Size size, bool clear) {
  if (size < 0) {
    tLastError = kParamErr;
    return nullptr;
  }
  Block *block = static_cast<Block *>(std::malloc(sizeof(Block)));
  // One byte at least, so that an empty block still has its own address.
  Ptr data = static_cast<Ptr>(clear ? std::calloc(1, size + 1) : std::malloc(size + 1));
  // Either allocation may have failed alone; free ignores null, so both can be released without
  // asking which.
  if (block == nullptr || data == nullptr) {
    std::free(block);
    std::free(data);
    tLastError = memFullErr;
    return nullptr;
  }
  block->data = data;
  block->size = size;
  block->locked = false;
  tLastError = noErr;
  return &block->data;
}

}  // namespace

Handle NewHandleClear(Size size) { return makeHandle(size, true); }

Handle NewHandle(Size size) { return makeHandle(size, false); }

Size GetHandleSize(Handle handle) {
  if (handle == nullptr) {
    tLastError = nilHandleErr;
    return 0;
  }
  tLastError = noErr;
  return blockOf(handle)->size;
}

void SetHandleSize(Handle handle, Size newSize) {
  if (handle == nullptr || newSize < 0) {
    tLastError = handle == nullptr ? OSErr{nilHandleErr} : OSErr{kParamErr};
    return;
  }
  Block *block = blockOf(handle);
  // realloc may put the data elsewhere, so a pointer taken from *handle earlier must be fetched
  // again. On failure the old data and size stay as they were.
  Ptr data = static_cast<Ptr>(std::realloc(block->data, newSize + 1));
  if (data == nullptr) {
    tLastError = memFullErr;
    return;
  }
  // realloc leaves added bytes undefined: growing from 4 to 10 clears bytes 4 to 9.
  if (newSize > block->size) {
    std::memset(data + block->size, 0, newSize - block->size);
  }
  block->data = data;
  block->size = newSize;
  tLastError = noErr;
}

void HLock(Handle handle) {
  if (handle != nullptr) blockOf(handle)->locked = true;
  tLastError = handle == nullptr ? OSErr{nilHandleErr} : OSErr{noErr};
}

void HUnlock(Handle handle) {
  if (handle != nullptr) blockOf(handle)->locked = false;
  tLastError = handle == nullptr ? OSErr{nilHandleErr} : OSErr{noErr};
}

void DisposeHandle(Handle handle) {
  if (handle == nullptr) {
    tLastError = nilHandleErr;
    return;
  }
  Block *block = blockOf(handle);
  std::free(block->data);
  std::free(block);
  tLastError = noErr;
}

OSErr MemError(void) { return tLastError; }
