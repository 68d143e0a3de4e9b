#include "client/ccalias.h"

#include "runtime/glib.h"

int IANACS_GetMibEnum_Cmp(const void *a, const void *b) {
  return GLIB_stricmp(((const IANACSOS_AliasRow *)a)->name, ((const IANACSOS_AliasRow *)b)->name);
}

int32_t IANACS_GetMibEnum(const char *name, int32_t *mibEnum) {
  *mibEnum = -1;
  if (name == nullptr) return 1;
  const IANACSOS_AliasRow key = {name, -1};
  int32_t low = 0, high = gIANACS_AliasTabSize - 1;
  while (low <= high) {
    int32_t mid = low + (high - low) / 2;
    const int c = IANACS_GetMibEnum_Cmp(&key, &gIANACS_AliasTab[mid]);
    if (c == 0) {
      // A doubled name: its first row holds the lower number.
      while (mid > 0 && IANACS_GetMibEnum_Cmp(&key, &gIANACS_AliasTab[mid - 1]) == 0) mid--;
      *mibEnum = gIANACS_AliasTab[mid].mibEnum;
      return 0;
    }
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return 1;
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
