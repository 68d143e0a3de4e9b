/* Configuration store: a handle-based interface to configuration organised as
 * named sections of named keys with text values. The front end checks the
 * arguments and the handle, keeps the open state, converts values between
 * text and typed numbers and forwards every operation to a backend through a
 * table of 14 operations. Every operation returns 0 on success and 1 (or the
 * backend's non-zero result) on failure; the error stack, last, may be null. */
#ifndef TARNW_RUNTIME_RSCMGR_H
#define TARNW_RUNTIME_RSCMGR_H

#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Ids of module 16 (Resource Manager), RSC_ERR_*, are named in
 * messages/oxtwl20i/16-rscmgr.msg (generated header messages/oxtwl20i_ids.h);
 * 3, 8 (file read) and 19 are the ini backend's. */

/* Value types. */
enum {
  RSC_TYPE_TEXT = 1,
  RSC_TYPE_TEXT2 = 2,
  RSC_TYPE_INT8 = 3,
  RSC_TYPE_UINT8 = 4,
  RSC_TYPE_INT16 = 5,
  RSC_TYPE_UINT16 = 6,
  RSC_TYPE_INT32 = 7,
  RSC_TYPE_UINT32 = 8
};

/* Open modes. */
enum { RSC_MODE_READ = 1 };

/* The backend's operations, in this order; any may be null. Each takes the
 * backend data first and the caller's error stack last. */
typedef struct RSC_Backend {
  int32_t (*Free)(void *data, ERRLIB_ErrorStack *stack);
  int32_t (*Open)(void *data, int32_t *openFlag, int32_t mode, ERRLIB_ErrorStack *stack);
  int32_t (*Close)(void *data, int32_t *openFlag, int32_t mode, int32_t modified,
                   ERRLIB_ErrorStack *stack);
  int32_t (*GetInfo)(void *data, int32_t *sectionCount, int32_t *longestSection,
                     ERRLIB_ErrorStack *stack);
  int32_t (*ListSections)(void *data, char *buffer, int32_t *count, int32_t slotSize,
                          ERRLIB_ErrorStack *stack);
  int32_t (*AddSection)(void *data, const char *section, ERRLIB_ErrorStack *stack);
  int32_t (*DeleteSection)(void *data, const char *section, ERRLIB_ErrorStack *stack);
  int32_t (*Section_GetInfo)(void *data, const char *section, int32_t *keyCount,
                             int32_t *longestKey, ERRLIB_ErrorStack *stack);
  int32_t (*Section_ListKeys)(void *data, const char *section, char *buffer, int32_t *count,
                              int32_t slotSize, ERRLIB_ErrorStack *stack);
  int32_t (*Section_AddKey)(void *data, const char *section, const char *key,
                            ERRLIB_ErrorStack *stack);
  int32_t (*Section_DeleteKey)(void *data, const char *section, const char *key,
                               ERRLIB_ErrorStack *stack);
  int32_t (*Key_GetInfo)(void *data, const char *section, const char *key, int32_t *type,
                         int32_t *length, ERRLIB_ErrorStack *stack);
  int32_t (*Key_GetValue)(void *data, const char *section, const char *key, int32_t type,
                          void *buffer, int32_t size, int32_t *found, ERRLIB_ErrorStack *stack);
  int32_t (*Key_SetValue)(void *data, const char *section, const char *key, int32_t type,
                          const void *value, ERRLIB_ErrorStack *stack);
} RSC_Backend;

typedef struct RSC_Handle {
  struct RSC_Handle *self; /* its own address while the handle is valid */
  void *data;              /* backend data */
  int32_t mode;            /* mode of the last successful open */
  int32_t modified;        /* 1 after a successful write */
  RSC_Backend ops;         /* copy of the backend's table */
  int32_t open;            /* 1 open, 0 closed */
} RSC_Handle;

int32_t RSC_Handle_AllocCustom(RSC_Handle **handle, const RSC_Backend *ops, void *data,
                               ERRLIB_ErrorStack *stack);
int32_t RSC_Handle_Free(RSC_Handle *handle, ERRLIB_ErrorStack *stack);
int32_t RSC_Handle_Open(RSC_Handle *handle, int32_t mode, ERRLIB_ErrorStack *stack);
int32_t RSC_Handle_Close(RSC_Handle *handle, ERRLIB_ErrorStack *stack);
int32_t RSC_Handle_GetInfo(RSC_Handle *handle, int32_t *sectionCount, int32_t *longestSection,
                           ERRLIB_ErrorStack *stack);
int32_t RSC_Handle_ListSections(RSC_Handle *handle, char *buffer, int32_t *count, int32_t slotSize,
                                ERRLIB_ErrorStack *stack);
int32_t RSC_Handle_AddSection(RSC_Handle *handle, const char *section, ERRLIB_ErrorStack *stack);
int32_t RSC_Handle_DeleteSection(RSC_Handle *handle, const char *section, ERRLIB_ErrorStack *stack);
int32_t RSC_Section_GetInfo(RSC_Handle *handle, const char *section, int32_t *keyCount,
                            int32_t *longestKey, ERRLIB_ErrorStack *stack);
int32_t RSC_Section_ListKeys(RSC_Handle *handle, const char *section, char *buffer, int32_t *count,
                             int32_t slotSize, ERRLIB_ErrorStack *stack);
int32_t RSC_Section_AddKey(RSC_Handle *handle, const char *section, const char *key,
                           ERRLIB_ErrorStack *stack);
int32_t RSC_Section_DeleteKey(RSC_Handle *handle, const char *section, const char *key,
                              ERRLIB_ErrorStack *stack);
int32_t RSC_Key_GetInfo(RSC_Handle *handle, const char *section, const char *key, int32_t *type,
                        int32_t *length, ERRLIB_ErrorStack *stack);
/* The default, when not null, points at a value of the type (text for types 1
 * and 2, a binary number for 3 to 8); it is stored in the buffer first and
 * stays there when the key is missing. */
int32_t RSC_Key_GetValue(RSC_Handle *handle, const char *section, const char *key, int32_t type,
                         void *buffer, int32_t size, const void *defaultValue,
                         ERRLIB_ErrorStack *stack);
/* As RSC_Key_GetValue for the key named prefix + number in decimal. */
int32_t RSC_Key_GetNextValue(RSC_Handle *handle, const char *section, const char *prefix,
                             int32_t number, int32_t type, void *buffer, int32_t size,
                             const void *defaultValue, ERRLIB_ErrorStack *stack);
int32_t RSC_Key_SetValue(RSC_Handle *handle, const char *section, const char *key, int32_t type,
                         const void *value, ERRLIB_ErrorStack *stack);

int32_t RSC_Util_Str2Value(const char *text, int32_t type, void *buffer, int32_t size,
                           ERRLIB_ErrorStack *stack);
int32_t RSC_Util_Value2Str(const void *value, int32_t type, char *buffer, int32_t size,
                           ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
