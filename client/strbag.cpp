#include "client/strbag.h"

#include <cstddef>

#include "client/ccutils.h"
#include "runtime/mmflat.h"

namespace {

// The alignment of what the memory manager hands out, and so of every
// chunk and own block.
constexpr int32_t kValueAlign = (int32_t)alignof(std::max_align_t);

// The one place where a failure of this module is reported: the memory
// manager's records are on the client core's global error stack, which goes
// to the client log.
int32_t memoryFailed() {
  CCU_DumpErrorStack(gCCU.errorStack);
  return STRB_NO_MEMORY;
}

// Puts `block` into the chunk array at `index` (0..chunkCount), moving the
// rest up by one.
int32_t insertBlock(STRB_Handle *bag, int32_t index, char *block) {
  char **grown = (char **)MMFLAT_Resize(
      bag->chunks, (int32_t)sizeof(char *) * (bag->chunkCount + 1), MM_AT(gCCU.errorStack));
  if (grown == nullptr) return memoryFailed();
  for (int32_t i = bag->chunkCount; i > index; i--) grown[i] = grown[i - 1];
  grown[index] = block;
  bag->chunks = grown;
  bag->chunkCount++;
  return STRB_OK;
}

// Reserves n bytes at a multiple of `align` from a chunk's start.
int32_t carve(STRB_Handle *bag, int32_t n, int32_t align, char **address) {
  *address = nullptr;
  if (n < 0) return STRB_BAD_SIZE;
  if (n >= STRB_CHUNK_SIZE) {
    // Never fits a chunk: a block of its own, freed with the bag, placed
    // before the chunk being carved so that carving goes on there.
    char *block = (char *)MMFLAT_New(n, MM_AT(gCCU.errorStack));
    if (block == nullptr) return memoryFailed();
    if (insertBlock(bag, bag->chunkCount - 1, block) != STRB_OK) {
      MMFLAT_Free(block, MM_AT(gCCU.errorStack));
      return memoryFailed();
    }
    *address = block;
    return STRB_OK;
  }
  int32_t at = (bag->used + align - 1) / align * align;
  if (n + at + 1 > STRB_CHUNK_SIZE) {
    char *chunk = (char *)MMFLAT_New(STRB_CHUNK_SIZE, MM_AT(gCCU.errorStack));
    if (chunk == nullptr) return memoryFailed();
    if (insertBlock(bag, bag->chunkCount, chunk) != STRB_OK) {
      MMFLAT_Free(chunk, MM_AT(gCCU.errorStack));
      return memoryFailed();
    }
    at = 0;
  }
  *address = bag->chunks[bag->chunkCount - 1] + at;
  bag->used = at + n;
  return STRB_OK;
}

}  // namespace

int32_t STRB_New(STRB_Handle **bag) {
  *bag = nullptr;
  STRB_Handle *b =
      (STRB_Handle *)MMFLAT_NewClear((int32_t)sizeof(STRB_Handle), MM_AT(gCCU.errorStack));
  if (b == nullptr) return memoryFailed();
  char *chunk = (char *)MMFLAT_New(STRB_CHUNK_SIZE, MM_AT(gCCU.errorStack));
  if (chunk == nullptr || insertBlock(b, 0, chunk) != STRB_OK) {
    MMFLAT_Free(chunk, MM_AT(gCCU.errorStack));
    MMFLAT_Free(b, MM_AT(gCCU.errorStack));
    return memoryFailed();
  }
  *bag = b;
  return STRB_OK;
}

int32_t STRB_Add(STRB_Handle *bag, int32_t n, char **address) { return carve(bag, n, 1, address); }

int32_t STRB_AddAligned(STRB_Handle *bag, int32_t n, char **address) {
  return carve(bag, n, kValueAlign, address);
}

void STRB_Free(STRB_Handle *bag) {
  if (bag == nullptr) return;
  for (int32_t i = 0; i < bag->chunkCount; i++) MMFLAT_Free(bag->chunks[i], MM_AT(gCCU.errorStack));
  MMFLAT_Free(bag->chunks, MM_AT(gCCU.errorStack));
  MMFLAT_Free(bag, MM_AT(gCCU.errorStack));
}
