/* Shared-library manager: loads a shared library, finds an entry point in it
 * and unloads it (dlopen with lazy binding, dlsym, dlclose). Every failure is
 * id 1 of module 12 with the reporting function as inFunction and the path or
 * entry name as params. */
#ifndef TARNW_RUNTIME_SHLBLIB_H
#define TARNW_RUNTIME_SHLBLIB_H

#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module's error ids, SHLB_ERR_*, are named in messages/oxtwl20i/12-shlblib.msg
 * (generated header messages/oxtwl20i_ids.h). */

/* The out handle receives dlopen's result: null on failure. */
int32_t SHLBLoad(const char *path, void **library, ERRLIB_ErrorStack *stack);
/* Loads name + ".so". */
int32_t SHLBLoadNoExt(const char *name, void **library, ERRLIB_ErrorStack *stack);
int32_t SHLBGetEntryPoint(void **library, const char *entryName, void **address,
                          ERRLIB_ErrorStack *stack);
int32_t SHLBUnload(void **library, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
