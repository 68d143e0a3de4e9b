/*
 * Wraps the flat memory manager so that a failed request posts a memory error and returns null.
 * Sizes are checked before they are narrowed to 32 bits.
 */
#include "foundation/ramalloc.h"

#include <stdint.h>
#include <string.h>

#include "foundation/voerror.h"
#include "runtime/mmflat.h"

// The flat memory manager takes 32-bit sizes: anything larger is a shortage.
static bool tooLarge(size_t size) { return size > (size_t)INT32_MAX; }

void *ramAlloc(size_t size) {
  // A size of 0 asks for one byte, so null can only mean failure.
  void *p = tooLarge(size) ? nullptr
                           : MMFLAT_New((int32_t)(size ? size : 1), nullptr, "ramalloc", __LINE__);
  if (p == nullptr) VoErrorKeeper::addMemoryError();
  return p;
}

void *ramAllocZ(size_t size) {
  void *p = tooLarge(size)
                ? nullptr
                : MMFLAT_NewClear((int32_t)(size ? size : 1), nullptr, "ramalloc", __LINE__);
  if (p == nullptr) VoErrorKeeper::addMemoryError();
  return p;
}

char *ramAllocStr(const char *text) {
  // Null text takes the failure path too, including the posted memory error.
  char *p = text ? MMFLAT_StrDup(text, nullptr, "ramalloc", __LINE__) : nullptr;
  if (p == nullptr) VoErrorKeeper::addMemoryError();
  return p;
}

char *ramAllocStr(const char *text, size_t n) {
  // Testing n first keeps n + 1 from wrapping; the second test catches n equal to INT32_MAX.
  char *p = tooLarge(n) || n + 1 > (size_t)INT32_MAX
                ? nullptr
                : (char *)MMFLAT_New((int32_t)(n + 1), nullptr, "ramalloc", __LINE__);
  if (p == nullptr) {
    VoErrorKeeper::addMemoryError();
    return nullptr;
  }
  // Copying stops at a NUL or after n characters; null text gives an empty string.
  size_t i = 0;
  if (text != nullptr) {
    for (; i < n && text[i] != '\0'; i++) p[i] = text[i];
  }
  p[i] = '\0';
  return p;
}

void *ramAlloc64K() { return ramAlloc(65536); }

void *ramAllocHuge(size_t size) { return ramAlloc(size); }

int ramIsAllocOK() { return 1; }
