/* Portable C functions: case-insensitive comparison, formatting, LIKE
 * matching, 16-bit text helpers. They report nothing. */
#ifndef TARNW_RUNTIME_GLIB_H
#define TARNW_RUNTIME_GLIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ASCII-folded comparison of signed bytes; exactly -1, 0 or 1. */
int GLIB_stricmp(const char *a, const char *b);
int GLIB_strnicmp(const char *a, const char *b, int n);

#ifdef __cplusplus
}
#endif

#endif
