/*
 * Resolves an operating-system code-page name to its MIBenum by binary search over a table sorted
 * without regard to case. A separate check compares neighbouring rows to confirm the order the
 * search depends on.
 */
#include "runtime/ianacsos.h"

#include <stdio.h>

#include "runtime/glib.h"

// A new row must go in at its GLIB_stricmp place, or the search can miss names. "ISO-8859-13"
// stands before "ISO-8859-2" because '1' sorts before '2'.
const IANACSOS_AliasRow gIANACSOS_AliasTab[] = {
    {"ANSI_X3.4-1968", 3}, {"BIG5", 2026},     {"BIG5HKSCS", -1},  {"CP1251", 2251},
    {"EUC-JP", 18},        {"EUC-KR", 38},     {"EUC-TW", -1},     {"GB18030", 114},
    {"GB2312", 2025},      {"GBK", 113},       {"ISO-8859-1", 4},  {"ISO-8859-13", 109},
    {"ISO-8859-15", 111},  {"ISO-8859-2", 5},  {"ISO-8859-3", 6},  {"ISO-8859-5", 8},
    {"ISO-8859-6", 9},     {"ISO-8859-7", 10}, {"ISO-8859-8", 11}, {"ISO-8859-9", 12},
    {"KOI8-R", 2084},      {"KOI8-U", 2088},   {"TIS-620", 2259},  {"UTF-8", 106},
};

const int32_t gIANACSOS_AliasTabSize =
    (int32_t)(sizeof gIANACSOS_AliasTab / sizeof gIANACSOS_AliasTab[0]);

int32_t IANACSOS_GetMibEnum(const char *name, int32_t *mibEnum) {
  if (mibEnum != nullptr) *mibEnum = -1;
  if (name == nullptr) return 1;
  int32_t low = 0, high = gIANACSOS_AliasTabSize - 1;
  while (low <= high) {
    int32_t mid = low + (high - low) / 2;
    int c = GLIB_stricmp(name, gIANACSOS_AliasTab[mid].name);
    if (c == 0) {
      // A row that holds -1 still counts as found; only the return value tells it from an unknown
      // name.
      if (mibEnum != nullptr) *mibEnum = gIANACSOS_AliasTab[mid].mibEnum;
      return 0;
    }
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return 1;
}

int32_t IANACSOS_CheckTable(const IANACSOS_AliasRow *rows, int32_t count) {
  for (int32_t i = 0; i + 1 < count; i++) {
    // Equal neighbours fail too, so names differing only in case are reported.
    if (GLIB_stricmp(rows[i].name, rows[i + 1].name) >= 0) {
      fprintf(stderr, "i = %d, %s %s\n", (int)i, rows[i].name, rows[i + 1].name);
      return 1;
    }
  }
  return 0;
}

int32_t IANACSOS_CheckAliasTab(void) {
  return IANACSOS_CheckTable(gIANACSOS_AliasTab, gIANACSOS_AliasTabSize);
}
