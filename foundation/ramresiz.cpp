/*
 * Resizes heap blocks after bounding the request: a size above INT32_MAX fails before the int32_t
 * cast could change it, and size 0 is requested as 1.
 */
#include "foundation/ramresiz.h"

#include <stdint.h>

#include "foundation/voerror.h"
#include "runtime/mmflat.h"

int ramResize(void **block, size_t size) {
  void *p = size > (size_t)INT32_MAX
                ? nullptr
                : MMFLAT_Resize(*block, (int32_t)(size ? size : 1), nullptr, "ramresiz", __LINE__);
  if (p == nullptr) {
    VoErrorKeeper::addMemoryError();
    return 1;
  }
  *block = p;
  return 0;
}

int ramResizeZ(void **block, size_t size) { return ramResize(block, size); }

int ramResizeHuge(void **block, size_t size) { return ramResize(block, size); }
