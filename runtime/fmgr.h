/* File manager: a thin file layer over the POSIX descriptor calls. Files are
 * opened with stdio-like mode strings, read and written in blocks, characters
 * or lines; a handle keeps one character of look-ahead. Every operation
 * returns 0 on success and 1 on failure, with records on the error stack
 * passed last (which may be null). */
#ifndef TARNW_RUNTIME_FMGR_H
#define TARNW_RUNTIME_FMGR_H

#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module's error ids, FMGR_ERR_*, are named in messages/oxtwl20i/14-fmgr.msg
 * (generated header messages/oxtwl20i_ids.h). */

/* Longest path FMGetFullPath builds, terminator included. */
enum { FMGR_MAX_PATH = 1024 };

typedef struct FMGR_File {
  int32_t textMode;  /* 1 text, 0 binary ("b") */
  int32_t lookChar;  /* character read ahead, -1 after a read error */
  int32_t lookState; /* -1 nothing read ahead, 0 a character, 1 the read failed */
  int32_t fd;        /* open descriptor, -1 when closed */
} FMGR_File;

int32_t FMOpen(FMGR_File **handle, const char *path, const char *mode, ERRLIB_ErrorStack *stack);
int32_t FMClose(FMGR_File *handle, ERRLIB_ErrorStack *stack);
int32_t FMRead(FMGR_File *handle, void *buffer, int32_t *length, int32_t *endOfFile,
               ERRLIB_ErrorStack *stack);
int32_t FMWrite(FMGR_File *handle, const void *data, int32_t *length, ERRLIB_ErrorStack *stack);
int32_t FMPutString(FMGR_File *handle, const char *text, ERRLIB_ErrorStack *stack);
int32_t FMPutChar(FMGR_File *handle, int32_t character, ERRLIB_ErrorStack *stack);
int32_t FMPrintFormatted(FMGR_File *handle, ERRLIB_ErrorStack *stack, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t FMGetChar(FMGR_File *handle, int32_t *character, int32_t *endOfFile,
                  ERRLIB_ErrorStack *stack);
int32_t FMPeek(FMGR_File *handle, int32_t *character, int32_t *endOfFile, ERRLIB_ErrorStack *stack);
int32_t FMGetLine(FMGR_File *handle, char *buffer, int32_t size, int32_t delimiter,
                  int32_t *endOfFile, ERRLIB_ErrorStack *stack);
int32_t FMFlush(FMGR_File *handle, ERRLIB_ErrorStack *stack);
int32_t FMExists(const char *path, int32_t *exists, ERRLIB_ErrorStack *stack);
int32_t FMCreate(const char *path, int32_t reserved, ERRLIB_ErrorStack *stack);
int32_t FMDelete(const char *path, ERRLIB_ErrorStack *stack);
int32_t FMRename(const char *oldPath, const char *newPath, ERRLIB_ErrorStack *stack);
/* The out strings are new blocks of the flat memory manager. */
int32_t FMGetFullPath(const char *directory, const char *name, char **path,
                      ERRLIB_ErrorStack *stack);
int32_t FMGetPathName(const char *path, char **directory, ERRLIB_ErrorStack *stack);
int32_t FMGetBaseName(const char *path, char **name, ERRLIB_ErrorStack *stack);
int32_t FMDirList(const char *directory, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
