/* Helpers shared by the security layer's units (not an interface). */
#ifndef TARNW_CLIENT_VGSSINT_H
#define TARNW_CLIENT_VGSSINT_H

#include <string.h>

#include "client/vgss.h"
#include "runtime/mmflat.h"

/* Copies an optional text; false when a copy was needed and failed. */
static inline bool VGSS_DupText(char **dest, const char *src, ERRLIB_ErrorStack *stack) {
  *dest = src != nullptr ? MMFLAT_StrDup(src, MM_AT(stack)) : nullptr;
  return src == nullptr || *dest != nullptr;
}

/* Frees a map row's texts and clears it. */
static inline void VGSS_FreeRow(VGSS_MechMapEntry *row, ERRLIB_ErrorStack *stack) {
  MMFLAT_Free(row->mechanismName, MM_AT(stack));
  MMFLAT_Free(row->providerName, MM_AT(stack));
  MMFLAT_Free(row->providerMechName, MM_AT(stack));
  MMFLAT_Free(row->libraryPath, MM_AT(stack));
  MMFLAT_Free(row->entryPoint, MM_AT(stack));
  memset(row, 0, sizeof *row);
}

#endif
