/* The mechanism map from the administration data model instead of the
 * client configuration file: one row per configured mechanism entity
 * (type 12). */
#ifndef TARNW_CLIENT_VGSSMAP_H
#define TARNW_CLIENT_VGSSMAP_H

#include <stdint.h>

#include "client/vgss.h"
#include "runtime/errlib.h"
#include "runtime/ktattrl.h"
#include "wire/ktdm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entity type and attribute ids of a configured mechanism. */
enum {
  VGSS_ENTITY_MECHANISM = 12,
  VGSS_ATTR_MECHANISM_NAME = 166,
  VGSS_ATTR_PROVIDER_NAME = 167,
  VGSS_ATTR_PROVIDER_MECH_NAME = 168,
  VGSS_ATTR_KIND = 169, /* "dynamic" or "static" */
  VGSS_ATTR_LIBRARY_PATH = 170,
  VGSS_ATTR_ENTRY_POINT = 171,
  VGSS_ATTR_COUNT = 6
};

#define VGSS_KIND_TEXT_DYNAMIC "dynamic"
#define VGSS_KIND_TEXT_STATIC "static"

/* Builds a map from the mechanism entities: kind "dynamic" (any case) makes a
 * shared-library row of the six values, "static" copies the built-in row
 * (kind 2) of the same mechanism name. 1 for a missing value, an empty
 * mechanism name or kind, another kind, a static name without built-in row or
 * no memory; then nothing is handed out. */
int32_t VGSS_BuildMechMap(KTRNDM *model, const VGSS_MechMapEntry *builtIns, int32_t builtInCount,
                          VGSS_MechMapEntry **map, int32_t *count, ERRLIB_ErrorStack *stack);
/* Frees every row's texts and the array. */
int32_t VGSS_FreeMechMap(VGSS_MechMapEntry *map, int32_t count, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
