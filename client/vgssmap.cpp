/*
 * Turns the mechanism entities of a data model into a mechanism map held as one growing array.
 * Each entity's values are read by attribute id, checked to be strings and handed to makeRow,
 * which copies what it needs, so a row owns its texts. The first failure ends the walk and frees
 * what was built, so the caller gets either a full map or null with count 0. A model without such
 * entities gives null and 0 too, but with return value 0.
 */
#include "client/vgssmap.h"

#include <string.h>

#include "client/vgssint.h"
#include "runtime/glib.h"
#include "runtime/mmflat.h"

namespace {

// The values come back in this order, so it must match the V_ indexes below.
const int32_t kAttributeIds[VGSS_ATTR_COUNT] = {
    VGSS_ATTR_MECHANISM_NAME, VGSS_ATTR_PROVIDER_NAME, VGSS_ATTR_PROVIDER_MECH_NAME,
    VGSS_ATTR_KIND,           VGSS_ATTR_LIBRARY_PATH,  VGSS_ATTR_ENTRY_POINT};

enum { V_MECHANISM, V_PROVIDER, V_PROVIDER_MECH, V_KIND, V_PATH, V_ENTRY };

// The first row that fits wins; rows of another kind or without a name are passed over.
const VGSS_MechMapEntry *findBuiltIn(const VGSS_MechMapEntry *rows, int32_t count,
                                     const char *name) {
  for (int32_t i = 0; i < count; i++)
    if (rows[i].kind == VGSS_KIND_BUILT_IN && rows[i].mechanismName != nullptr &&
        GLIB_stricmp(rows[i].mechanismName, name) == 0)
      return &rows[i];
  return nullptr;
}

// Fills a row from one entity's values; false when the entity makes no row.
bool makeRow(VGSS_MechMapEntry *row, char *const values[VGSS_ATTR_COUNT],
             const VGSS_MechMapEntry *builtIns, int32_t builtInCount, ERRLIB_ErrorStack *stack) {
  if (*values[V_MECHANISM] == '\0' || *values[V_KIND] == '\0') return false;
  if (GLIB_stricmp(values[V_KIND], VGSS_KIND_TEXT_DYNAMIC) == 0) {
    row->kind = VGSS_KIND_SHARED_LIBRARY;
    // A copy that fails midway leaves the earlier ones in the row; the caller has already counted
    // the row and frees them.
    return VGSS_DupText(&row->mechanismName, values[V_MECHANISM], stack) &&
           VGSS_DupText(&row->providerName, values[V_PROVIDER], stack) &&
           VGSS_DupText(&row->providerMechName, values[V_PROVIDER_MECH], stack) &&
           VGSS_DupText(&row->libraryPath, values[V_PATH], stack) &&
           VGSS_DupText(&row->entryPoint, values[V_ENTRY], stack);
  }
  if (GLIB_stricmp(values[V_KIND], VGSS_KIND_TEXT_STATIC) == 0) {
    // Only the mechanism name of the entity counts here. Its provider texts, path and entry point
    // are not used, though the caller still demands that they be present as strings.
    const VGSS_MechMapEntry *b = findBuiltIn(builtIns, builtInCount, values[V_MECHANISM]);
    if (b == nullptr) return false;
    row->kind = VGSS_KIND_BUILT_IN;
    row->initFunction = b->initFunction;
    return VGSS_DupText(&row->mechanismName, b->mechanismName, stack) &&
           VGSS_DupText(&row->providerName, b->providerName, stack) &&
           VGSS_DupText(&row->providerMechName, b->providerMechName, stack);
  }
  return false;
}

}  // namespace

int32_t VGSS_BuildMechMap(KTRNDM *model, const VGSS_MechMapEntry *builtIns, int32_t builtInCount,
                          VGSS_MechMapEntry **map, int32_t *count, ERRLIB_ErrorStack *stack) {
  *map = nullptr;
  *count = 0;
  VGSS_MechMapEntry *rows = nullptr;
  int32_t n = 0;
  int32_t position = 0;
  KTRNDM_Entity *entity = nullptr;
  int32_t rc = KTRNDM_GetFirstEntity(model, VGSS_ENTITY_MECHANISM, &position, &entity, stack);
  while (rc == 0 && entity != nullptr) {
    KTRN_KeyVal *entries[VGSS_ATTR_COUNT] = {};
    char *values[VGSS_ATTR_COUNT] = {};
    rc = KTRNDM_Entity_GetArrayOfAttributeVal(entity, VGSS_ATTR_COUNT, kAttributeIds, entries,
                                              stack);
    for (int32_t i = 0; rc == 0 && i < VGSS_ATTR_COUNT; i++) {
      if (entries[i] == nullptr || KTRN_KeyVal_GetType(entries[i]) != KTRN_TYPE_STRING)
        rc = 1;
      else
        values[i] = KTRN_KeyVal_GetString(entries[i]);
    }
    if (rc != 0) break;
    // The result goes to grown first, so that rows still names the old array for the clean-up when
    // no memory is left.
    VGSS_MechMapEntry *grown = (VGSS_MechMapEntry *)MMFLAT_Resize(
        rows, (int32_t)sizeof(VGSS_MechMapEntry) * (n + 1), MM_AT(stack));
    if (grown == nullptr) {
      rc = 1;
      break;
    }
    rows = grown;
    // Zeroed because makeRow may stop before it has set every pointer, and VGSS_FreeRow frees them
    // all.
    memset(&rows[n], 0, sizeof rows[n]);
    n++;  // counted before it is filled, so that a half-made row is freed
    if (!makeRow(&rows[n - 1], values, builtIns, builtInCount, stack)) {
      rc = 1;
      break;
    }
    rc = KTRNDM_GetNextEntity(model, VGSS_ENTITY_MECHANISM, &position, &entity, stack);
  }
  if (rc != 0) {
    VGSS_FreeMechMap(rows, n, stack);
    return 1;
  }
  *map = rows;
  *count = n;
  return 0;
}

int32_t VGSS_FreeMechMap(VGSS_MechMapEntry *map, int32_t count, ERRLIB_ErrorStack *stack) {
  // A null map skips the rows whatever the count says.
  for (int32_t i = 0; map != nullptr && i < count; i++) VGSS_FreeRow(&map[i], stack);
  MMFLAT_Free(map, MM_AT(stack));
  return 0;
}
