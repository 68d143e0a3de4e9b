/* Operating-system code-page names the client knows, with their IANA
 * MIBenums (-1 for a name without a canonical IANA set). */
#ifndef TARNW_RUNTIME_IANACSOS_H
#define TARNW_RUNTIME_IANACSOS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IANACSOS_AliasRow {
  const char *name;
  int32_t mibEnum;
} IANACSOS_AliasRow;

/* Sorted by name without regard to case (GLIB_stricmp). */
extern const IANACSOS_AliasRow gIANACSOS_AliasTab[];
extern const int32_t gIANACSOS_AliasTabSize;

/* 0 with the name's MIBenum (which may be -1); 1 with -1 when the name is
 * not in the table. */
int32_t IANACSOS_GetMibEnum(const char *name, int32_t *mibEnum);
/* 0 when the table is sorted; else prints "i = %d, %s %s\n" with the first
 * unsorted pair to standard error and gives 1. */
int32_t IANACSOS_CheckAliasTab(void);
/* The same check on any table of rows. */
int32_t IANACSOS_CheckTable(const IANACSOS_AliasRow *rows, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
