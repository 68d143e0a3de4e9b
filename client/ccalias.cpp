/*
 * Finds the MIBenum of a code-page name by binary search in the sorted alias table, and turns that
 * number into a workaround kind. The search and the table share one comparison, so rows sorted by
 * another rule would be missed.
 */
#include "client/ccalias.h"

#include <stdlib.h>

#include "runtime/glib.h"

int IANACS_GetMibEnum_Cmp(const void *a, const void *b) {
  return GLIB_stricmp(((const IANACSOS_AliasRow *)a)->name, ((const IANACSOS_AliasRow *)b)->name);
}

int32_t IANACS_GetMibEnum(const char *name, int32_t *mibEnum) {
  *mibEnum = -1;
  if (name == nullptr) return 1;
  const IANACSOS_AliasRow key = {name, -1};
  // bsearch may stop on either row of a doubled name, so the hit is not final yet.
  const IANACSOS_AliasRow *hit = (const IANACSOS_AliasRow *)bsearch(
      &key, gIANACS_AliasTab, (size_t)gIANACS_AliasTabSize, sizeof key, IANACS_GetMibEnum_Cmp);
  if (hit == nullptr) return 1;
  // A doubled name: its first row holds the lower number.
  while (hit > gIANACS_AliasTab && IANACS_GetMibEnum_Cmp(&key, hit - 1) == 0) hit--;
  *mibEnum = hit->mibEnum;
  return 0;
}

int32_t IANACS_CheckAliasTab(void) {
  return IANACSOS_CheckTable(gIANACS_AliasTab, gIANACS_AliasTabSize);
}

int32_t CC_GetLocalUnicodeWorkaround(const char *name) {
  int32_t mib = -1;
  if (IANACS_GetMibEnum(name, &mib) != 0) return CC_WORKAROUND_NONE;
  if (mib == IANA_MIB_SHIFT_JIS || mib == IANA_MIB_WINDOWS_31J) return CC_WORKAROUND_SHIFT_JIS;
  if (mib == IANA_MIB_EUC_JP) return CC_WORKAROUND_EUC_JP;
  return CC_WORKAROUND_NONE;
}
