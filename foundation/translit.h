/* Transliteration handles: the four kinds that fill the record of
 * runtime/trhandle.h. Pass-through (bytes unchanged), copy (the same code page
 * on both sides), byte table (two 256-byte tables) and ICU converter pair
 * (decode to UTF-16, optionally substitute units, encode).
 *
 * Every allocation function reports allocation failures on the error stack it
 * is given and returns the new handle, or null. A code page that ICU cannot
 * open gives null with nothing pushed; the caller reports it. */
#ifndef TARNW_FOUNDATION_TRANSLIT_H
#define TARNW_FOUNDATION_TRANSLIT_H

#include <stdint.h>
#include <unicode/ucnv.h>

#include "runtime/errlib.h"
#include "runtime/trhandle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TranslitCodePages {
  const char *local;
  const char *remote;
} TranslitCodePages;

typedef struct TranslitCharSizes {
  int32_t min;
  int32_t max;
} TranslitCharSizes;

/* 256 bytes each: local byte to remote byte, remote byte to local byte. */
typedef struct TranslitTables {
  const unsigned char *l2r;
  const unsigned char *r2l;
} TranslitTables;

typedef struct TranslitIcuRequest {
  const char *local;
  const char *remote;
  const FixupList *l2r; /* or null */
  const FixupList *r2l; /* or null */
} TranslitIcuRequest;

/* Variant codes of AllocTransliterationHandleIcuExtended. */
enum { TRANSLIT_VARIANT_MS932 = 1, TRANSLIT_VARIANT_EUCJP = 2 };

/* Units of the ICU kind's pivot at creation and of each direction's ring. */
enum { TRANSLIT_PIVOT_UNITS = 256, TRANSLIT_RING_UNITS = 1024 };

extern const FixupList eucJP_MS932_Fixup;
extern const FixupList MS932_eucJP_Fixup;

TransliterationHandle *AllocTransliterationHandlePassthrough(const TranslitCodePages *ignored,
                                                             ERRLIB_ErrorStack *stack);
TransliterationHandle *AllocTransliterationHandleCopy(const TranslitCharSizes *sizes,
                                                      ERRLIB_ErrorStack *stack);
TransliterationHandle *AllocTransliterationHandleXlat(const TranslitTables *tables,
                                                      ERRLIB_ErrorStack *stack);
/* A copy, table or ICU handle for the pair, without substitution lists. */
TransliterationHandle *AllocTransliterationHandleIcu(const TranslitCodePages *names,
                                                     ERRLIB_ErrorStack *stack);
/* As above, with the built-in lists chosen by the two variant codes. */
TransliterationHandle *AllocTransliterationHandleIcuExtended(const TranslitCodePages *names,
                                                             int32_t localVariant,
                                                             int32_t remoteVariant,
                                                             ERRLIB_ErrorStack *stack);
TransliterationHandle *AllocTransliterationHandleIcuInternal(const TranslitIcuRequest *request,
                                                             ERRLIB_ErrorStack *stack);
/* ucnv_open of the name; a numeric name ICU does not know is retried with
 * the prefix "Cp". */
UConverter *ICU_Open(const char *name, UErrorCode *status);
/* An owned one-block copy of a list, or null. */
FixupList *CopyFixup(const FixupList *list, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
