/* Read-only ini backend of the configuration store: at open the whole file is
 * read, parsed into sections and keys held in memory and closed; every read
 * is then answered from memory. It provides no write operation. */
#ifndef TARNW_RUNTIME_RSCIRO_H
#define TARNW_RUNTIME_RSCIRO_H

#include <stdint.h>

#include "runtime/errlib.h"
#include "runtime/fmgr.h"
#include "runtime/listlib.h"
#include "runtime/rscmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  RSC_IRO_BUCKETS = 64,
  RSC_IRO_MAX_LINE = 1024, /* a longer line is cut; the rest is the next line */
  RSC_IRO_READ_CHUNK = 8192
};

typedef struct RSC_IRO_Key {
  char *name;  /* trimmed */
  char *value; /* trimmed */
} RSC_IRO_Key;

typedef struct RSC_IRO_Section {
  char *name; /* untrimmed */
  int32_t keyCount;
  int32_t longestKey;
  LIST_Handle *keys; /* RSC_IRO_Key records in file order */
} RSC_IRO_Section;

typedef struct RSC_IRO_Handle {
  struct RSC_IRO_Handle *self;
  char *path;
  int32_t sectionCount;
  int32_t longestSection;
  LIST_Handle *buckets[RSC_IRO_BUCKETS]; /* RSC_IRO_Section records in file order */
  char *text;                            /* the file while it is loaded */
  FMGR_File *file;                       /* the open file while loading */
} RSC_IRO_Handle;

/* A closed configuration-store handle over the file; the file is not touched
 * until the handle is opened. 0, or 1 when memory is short. */
int32_t RSC_IRO_AllocHandle(RSC_Handle **handle, const char *path, ERRLIB_ErrorStack *stack);

/* The bucket (0 to 63) of a section name. */
int32_t RSC_IRO_Bucket(const char *name);

/* The backend's operations (through the configuration-store handle). */
int32_t RSC_IRO_Handle_Free(void *data, ERRLIB_ErrorStack *stack);
int32_t RSC_IRO_Handle_Open(void *data, int32_t *openFlag, int32_t mode, ERRLIB_ErrorStack *stack);
int32_t RSC_IRO_Handle_GetInfo(void *data, int32_t *sectionCount, int32_t *longestSection,
                               ERRLIB_ErrorStack *stack);
int32_t RSC_IRO_Handle_ListSections(void *data, char *buffer, int32_t *count, int32_t slotSize,
                                    ERRLIB_ErrorStack *stack);
int32_t RSC_IRO_Section_GetInfo(void *data, const char *section, int32_t *keyCount,
                                int32_t *longestKey, ERRLIB_ErrorStack *stack);
int32_t RSC_IRO_Section_ListKeys(void *data, const char *section, char *buffer, int32_t *count,
                                 int32_t slotSize, ERRLIB_ErrorStack *stack);
int32_t RSC_IRO_Key_GetInfo(void *data, const char *section, const char *key, int32_t *type,
                            int32_t *length, ERRLIB_ErrorStack *stack);
/* A missing section or key clears the caller's whole error stack and gives 0
 * with found 0, so that the front end applies the default. */
int32_t RSC_IRO_Key_GetValue(void *data, const char *section, const char *key, int32_t type,
                             void *buffer, int32_t size, int32_t *found, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
