#include "runtime/shlblib.h"

#include <dlfcn.h>

#include "runtime/strlib.h"

namespace {}  // namespace

int32_t SHLBLoad(const char *path, void **library, ERRLIB_ErrorStack *stack) {
  // dlopen of a null or empty path gives the host program itself: that is
  // never a library to load.
  *library = path != nullptr && *path != '\0' ? dlopen(path, RTLD_LAZY) : nullptr;
  if (*library == nullptr) return ERRLIB_PUSH_P(stack, MOD_SHLIB, SHLB_ERR_FAILED, __func__, path);
  return 0;
}

int32_t SHLBLoadNoExt(const char *name, void **library, ERRLIB_ErrorStack *stack) {
  *library = nullptr;
  STR_String full;
  STR_Construct(&full);
  if (STR_Set(&full, name, stack) != 0 || STR_Append(&full, ".so", stack) != 0) {
    STR_Deconstruct(&full, stack);
    return 1;
  }
  int32_t result = SHLBLoad(STR_Get(&full), library, stack);
  STR_Deconstruct(&full, stack);
  return result;
}

int32_t SHLBGetEntryPoint(void **library, const char *entryName, void **address,
                          ERRLIB_ErrorStack *stack) {
  // A null handle would make dlsym search the whole process (the host's and
  // the other deliverables' symbols): no library is no entry.
  *address = *library != nullptr ? dlsym(*library, entryName) : nullptr;
  if (*address == nullptr)
    return ERRLIB_PUSH_P(stack, MOD_SHLIB, SHLB_ERR_FAILED, __func__, entryName);
  return 0;
}

int32_t SHLBUnload(void **library, ERRLIB_ErrorStack *stack) {
  if (*library == nullptr || dlclose(*library) != 0)
    return ERRLIB_PUSH_P(stack, MOD_SHLIB, SHLB_ERR_FAILED, __func__, nullptr);
  return 0;
}
