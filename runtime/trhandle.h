/* Record layout of a transliteration handle: a table of fifteen operations
 * that every kind fills, followed by the state of its kind. Users call every
 * operation through the handle without knowing the kind. The kinds are built
 * by the foundation library; this layer only calls them.
 *
 * Lengths and cursors count bytes. A target length of -1 means unlimited
 * (INT32_MAX). */
#ifndef TARNW_RUNTIME_TRHANDLE_H
#define TARNW_RUNTIME_TRHANDLE_H

#include <stdint.h>

#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Character sizes in bytes; the order is relied upon. */
typedef struct TransliterationInfo {
  int32_t localMin;
  int32_t localMax;
  int32_t remoteMin;
  int32_t remoteMax;
} TransliterationInfo;

typedef struct TransliterationHandle TransliterationHandle;

struct TransliterationHandle {
  /* Releases the handle and everything it owns. */
  void (*Free)(TransliterationHandle *h, ERRLIB_ErrorStack *stack);
  void (*GetInfo)(TransliterationHandle *h, TransliterationInfo *info);
  /* One whole text; gives the number of target bytes of the converted text. */
  int32_t (*DoL2R)(TransliterationHandle *h, const char *source, int32_t sourceLength, char *target,
                   int32_t targetLength, ERRLIB_ErrorStack *stack);
  int32_t (*DoR2L)(TransliterationHandle *h, const char *source, int32_t sourceLength, char *target,
                   int32_t targetLength, ERRLIB_ErrorStack *stack);
  int32_t (*GetMinBytesPerCharLocal)(TransliterationHandle *h);
  int32_t (*GetMaxBytesPerCharLocal)(TransliterationHandle *h);
  int32_t (*GetMinBytesPerCharRemote)(TransliterationHandle *h);
  int32_t (*GetMaxBytesPerCharRemote)(TransliterationHandle *h);
  int32_t one; /* 1 in every kind; read by nobody */
  /* The next piece: both cursors advance past what was consumed and
   * produced. */
  int32_t (*ChunkL2R)(TransliterationHandle *h, const char **source, const char *sourceEnd,
                      char **target, char *targetEnd, ERRLIB_ErrorStack *stack);
  int32_t (*ChunkR2L)(TransliterationHandle *h, const char **source, const char *sourceEnd,
                      char **target, char *targetEnd, ERRLIB_ErrorStack *stack);
  /* Delivers what the handle still holds; 1 while output still waits. */
  int32_t (*FlushL2R)(TransliterationHandle *h, char **target, char *targetEnd,
                      ERRLIB_ErrorStack *stack);
  int32_t (*FlushR2L)(TransliterationHandle *h, char **target, char *targetEnd,
                      ERRLIB_ErrorStack *stack);
  /* Forget piecewise state. */
  void (*ResetL2R)(TransliterationHandle *h);
  void (*ResetR2L)(TransliterationHandle *h);
};

/* Substitution list: count pairs of UTF-16 units {unit to replace,
 * replacement}. An owned copy is one block whose pointer aims at the pairs in
 * the same block. */
typedef struct FixupList {
  int32_t count;
  const uint16_t (*pairs)[2];
} FixupList;

#ifdef __cplusplus
}
#endif

#endif
