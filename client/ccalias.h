/* Code-page names to IANA MIBenums: the client's alias table (names and
 * aliases of the IANA character-set registry, IBM, Windows, Java and Mac
 * names, and the private numbers 10000-10047 of code pages without one), and
 * the Japanese workaround kind that a client code page implies. */
#ifndef TARNW_CLIENT_CCALIAS_H
#define TARNW_CLIENT_CCALIAS_H

#include <stdint.h>

#include "runtime/ianacsos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* MIBenums that select a Japanese workaround. */
enum { IANA_MIB_SHIFT_JIS = 17, IANA_MIB_EUC_JP = 18, IANA_MIB_WINDOWS_31J = 2024 };

/* Local workaround kinds. */
enum {
  CC_WORKAROUND_NONE = 0,
  CC_WORKAROUND_SHIFT_JIS = 1, /* Shift_JIS and Windows-31J */
  CC_WORKAROUND_EUC_JP = 2
};

/* Sorted by IANACS_GetMibEnum_Cmp; generated (client/tools/ccaliasgen.cpp).
 * Two private code pages are listed twice under one name (Cp970, Cp1006). */
extern const IANACSOS_AliasRow gIANACS_AliasTab[];
extern const int32_t gIANACS_AliasTabSize;

/* 0 with the name's MIBenum (the lower one for a name listed twice); 1 with
 * -1 when the name is not in the table (also for an empty or null name). */
int32_t IANACS_GetMibEnum(const char *name, int32_t *mibEnum);
/* Compares two rows by name: GLIB_stricmp. */
int IANACS_GetMibEnum_Cmp(const void *a, const void *b);
/* 0 when every name sorts strictly before the next, else 1 (the table's two
 * doubled names give 1). */
int32_t IANACS_CheckAliasTab(void);

/* 1 for a name of MIBenum 17 or 2024, 2 for 18, else 0 (unknown names too). */
int32_t CC_GetLocalUnicodeWorkaround(const char *name);

#ifdef __cplusplus
}
#endif

#endif
