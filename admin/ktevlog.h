/* Event log: one file of fixed size, mapped shared into every process that
 * has it open, holding a circular data area in which new events overwrite
 * the oldest ones. Handles create, open, resize, append to and read the log;
 * cursors walk it forward and backward, optionally keeping only the events a
 * filter text passes.
 *
 * File layout (every integer little-endian, whatever the host; L is the
 * length of the data area):
 *
 *   0 version (3)          4 empty flag          8 busy flag
 *   12 oldest offset       16 newest offset      20 L = file size - 164
 *   24 number of events    28 multi-service flag
 *   32 service user name[65]    97 service host name[65]
 *   162 data area (L bytes)     162 + L: 2 unused bytes
 *
 * A record at data offset o: previous offset (4), length R = 22 + S + A (4),
 * event id (4), source length S (2), source, time (4), attribute-block
 * length A (2), the attribute list's image (A bytes), 2 unwritten bytes.
 * Every field continues at offset 0 when it reaches the end of the area; the
 * next record starts at (o + R) mod L.
 *
 * Functions return 0 for success and 1 for failure, with records on the
 * caller's error stack (module 21; system calls as module 1 records naming
 * the call). Unless said otherwise an operation first opens the log when the
 * handle has not opened it yet. No operation takes the handle's lock by
 * itself: callers that share a handle between threads bracket their calls
 * with KTEVLOG_Lock and KTEVLOG_Unlock.
 *
 * Other processes may change the file under a mapping. Before an open log's
 * mapping is used, each operation (and each event a read or append takes)
 * checks that the file still holds all of the mapping and that its header
 * still gives the mapped area length; a log cut shorter or with another
 * length is damaged (85, state 4) instead of faulting the process. */
#ifndef TARNW_ADMIN_KTEVLOG_H
#define TARNW_ADMIN_KTEVLOG_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/cslib.h"
#include "runtime/errlib.h"
#include "wire/ktevent.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module's error ids, KTEV_ERR_*, are named in
 * messages/oxtwl20i/21-common.msg (generated header messages/oxtwl20i_ids.h). */

enum {
  KTEVLOG_VERSION = 3,
  KTEVLOG_HEADER_SIZE = 162,   /* header before the data area */
  KTEVLOG_FILE_OVERHEAD = 164, /* header and the 2 unused bytes at the end */
  KTEVLOG_RECORD_OVERHEAD = 22,
  KTEVLOG_NAME_SIZE = 65, /* a service name field, terminator included */
  KTEVLOG_SOURCE_MAX = 64 /* characters of a source read back */
};

/* Handle states. */
enum {
  KTEVLOG_STATE_CLOSED = 1,
  KTEVLOG_STATE_OPEN = 2,
  KTEVLOG_STATE_OPEN_FAILED = 3,
  KTEVLOG_STATE_UNUSABLE = 4
};

/* End states of a cursor: the event under it has not been passed going
 * forward (2), or it has (3). */
enum { KTEVLOG_CURSOR_BEFORE = 2, KTEVLOG_CURSOR_PASSED = 3 };

/* The service a log belongs to; texts owned by whoever made the record. */
typedef struct KTEVLOG_ServiceId {
  char *userName;
  char *hostName;
} KTEVLOG_ServiceId;

struct KTEVLOG_Cursor;

typedef struct KTEVLOG {
  char *path;
  char *userName; /* may be null */
  char *hostName; /* may be null */
  int32_t multiService;
  int32_t createFlag;
  uint32_t fileSize; /* the whole file; 0 until known */
  CS_CriticalSection lock;
  struct KTEVLOG_Cursor *cursors; /* the handle's open cursors */
  uint8_t state;
  int fd; /* -1 when closed */
  uint8_t *map;
  uint32_t mapSize;
} KTEVLOG;

typedef struct KTEVLOG_Cursor {
  KTEVLOG *log; /* null once the log's handle is gone */
  uint32_t offset;
  int32_t valid;
  int32_t endState;
  struct KTEVLOG_Cursor *prev, *next; /* the handle's cursor list */
} KTEVLOG_Cursor;

/* A handle in state 1. With createFlag set, a service id with both names is
 * required (4); a new log is written beside the path and renamed over it,
 * so that no link at the path is followed. With openNow set the log is
 * opened at once, and a failure to open fails the creation (no handle). */
int32_t KTEVLOG_Create(KTEVLOG **handle, const char *path, const KTEVLOG_ServiceId *serviceId,
                       int32_t multiService, int32_t createFlag, uint32_t fileSize, int32_t openNow,
                       ERRLIB_ErrorStack *stack);
/* Unmaps and closes an open log and, unless keep is 1, removes its file;
 * frees the handle. Its cursors stay allocated, detached from it: close them
 * with KTEVLOG_Cursor_Close. */
int32_t KTEVLOG_Destroy(KTEVLOG *handle, int32_t keep, ERRLIB_ErrorStack *stack);

/* Appends n events in order; stops at the first that does not go in (1).
 * An event too large for the log, or whose source or attribute image does
 * not fit 16 bits, fails with nothing pushed. */
int32_t KTEVLOG_Add(KTEVLOG *handle, const KTEV_Event *events, int32_t n, ERRLIB_ErrorStack *stack);
/* Empties an open log; does not open it. 0, or 1 with error 85 when the
 * log's file no longer holds its mapping. */
int32_t KTEVLOG_Clear(KTEVLOG *handle, ERRLIB_ErrorStack *stack);
int32_t KTEVLOG_Lock(KTEVLOG *handle, ERRLIB_ErrorStack *stack);
int32_t KTEVLOG_Unlock(KTEVLOG *handle, ERRLIB_ErrorStack *stack);

int32_t KTEVLOG_GetSize(KTEVLOG *handle, uint32_t *size, ERRLIB_ErrorStack *stack);
int32_t KTEVLOG_GetFreeSpace(KTEVLOG *handle, uint32_t *bytes, ERRLIB_ErrorStack *stack);
int32_t KTEVLOG_GetNrEvents(KTEVLOG *handle, int32_t *n, ERRLIB_ErrorStack *stack);
int32_t KTEVLOG_GetMultiServiceSetting(KTEVLOG *handle, int32_t *flag, ERRLIB_ErrorStack *stack);
/* New copies of the header's names (free them with MMFLAT_Free). */
int32_t KTEVLOG_GetServiceId(KTEVLOG *handle, KTEVLOG_ServiceId *serviceId,
                             ERRLIB_ErrorStack *stack);

/* Up to *n of the newest events, newest first, that the filter passes (a
 * filter text of admin/ktevfil.h, compiled once per call; null or "" passes
 * all; an event whose evaluation fails does not pass). *n comes back as the
 * number returned, *events as a new array of exactly that many (null for
 * none). */
int32_t KTEVLOG_GetLast(KTEVLOG *handle, KTEV_Event **events, int32_t *n, const char *filter,
                        ERRLIB_ErrorStack *stack);

/* A cursor at the oldest event. */
int32_t KTEVLOG_Cursor_Open(KTEVLOG *handle, KTEVLOG_Cursor **cursor, ERRLIB_ErrorStack *stack);
int32_t KTEVLOG_Cursor_Close(KTEVLOG_Cursor *cursor, ERRLIB_ErrorStack *stack);
/* Moves to the newest event and makes the cursor valid again. */
int32_t KTEVLOG_Cursor_ToEnd(KTEVLOG_Cursor *cursor, ERRLIB_ErrorStack *stack);
/* Up to *n events forward (backward) from the cursor that the filter passes,
 * as with KTEVLOG_GetLast. They do not open the log. */
int32_t KTEVLOG_Cursor_FetchNext(KTEVLOG_Cursor *cursor, KTEV_Event **events, int32_t *n,
                                 const char *filter, ERRLIB_ErrorStack *stack);
int32_t KTEVLOG_Cursor_FetchPrevious(KTEVLOG_Cursor *cursor, KTEV_Event **events, int32_t *n,
                                     const char *filter, ERRLIB_ErrorStack *stack);
/* The same, discarding the events; *n comes back as the number passed. */
int32_t KTEVLOG_Cursor_MoveForward(KTEVLOG_Cursor *cursor, int32_t *n, const char *filter,
                                   ERRLIB_ErrorStack *stack);
int32_t KTEVLOG_Cursor_MoveBackward(KTEVLOG_Cursor *cursor, int32_t *n, const char *filter,
                                    ERRLIB_ErrorStack *stack);

/* Frees each event's source and attribute list, then the array. */
int32_t KTEVLOG_FreeEvents(void *ignored, KTEV_Event *events, int32_t n);

/* ---------------------------------------------------------------------------
 * Export: an array of events written to a file as an XML document (form 1,
 * or 2 with a document-type reference to "EventTrace.dtd") or as
 * comma-separated text (any other form). Event ids and attribute keys are
 * written as the text a lookup gives for them, or as decimal numbers. In the
 * XML forms the characters & < > and " of names and values are written as
 * entity references; the text form writes them unchanged. Times are local
 * time in the C library's ctime form. */

enum { KTEVLOG_EXPORT_XML = 1, KTEVLOG_EXPORT_XML_DOCTYPE = 2, KTEVLOG_EXPORT_TEXT = 3 };

/* A name for a number, or null when it has none. */
typedef const char *(*KTEVLOG_LookupFunction)(int32_t number, void *context);
typedef struct KTEVLOG_Lookup {
  void *context;
  KTEVLOG_LookupFunction function;
} KTEVLOG_Lookup;

struct KTEVLOG_Export;

/* The operations of a form: the document head, one event, the document end. */
typedef struct KTEVLOG_ExportOps {
  int32_t (*open)(struct KTEVLOG_Export *exp, const char *userName, const char *hostName,
                  int32_t multiService, int32_t timeSaved, ERRLIB_ErrorStack *stack);
  int32_t (*write)(struct KTEVLOG_Export *exp, const KTEV_Event *event);
  int32_t (*close)(struct KTEVLOG_Export *exp, ERRLIB_ErrorStack *stack);
} KTEVLOG_ExportOps;

extern const KTEVLOG_ExportOps xml_vtable;
extern const KTEVLOG_ExportOps txt_vtable;

typedef struct KTEVLOG_Export {
  int32_t form;
  FILE *file;
  int32_t closed; /* 1 once the document end is written */
  const KTEVLOG_ExportOps *ops;
  KTEVLOG_Lookup eventNames; /* function null: none */
  KTEVLOG_Lookup attributeNames;
} KTEVLOG_Export;

/* Creates the file (read and write, truncating; a link at the path is not
 * followed) and writes the document head. On
 * failure *exp is null: 86 after the system error when the file cannot be
 * opened. `unused` is not looked at. */
int32_t KTEVLOG_Export_Open(KTEVLOG_Export **exp, const char *path, int32_t form,
                            const KTEVLOG_Lookup *eventNames, const KTEVLOG_Lookup *attributeNames,
                            const KTEVLOG_ServiceId *serviceId, void *unused, int32_t multiService,
                            int32_t timeSaved, ERRLIB_ErrorStack *stack);
/* Writes n events: events[0] .. events[n-1], or with backward set events[0],
 * events[-1] .. events[-(n-1)] (pass the last element of an array to write it
 * newest first). Write errors of the stream are not looked at. */
int32_t KTEVLOG_Export_Write(KTEVLOG_Export *exp, const KTEV_Event *events, int32_t n,
                             int32_t backward);
/* Writes the document end, closes the file (87 after the system error when
 * that fails) and frees the handle. */
int32_t KTEVLOG_Export_Close(KTEVLOG_Export *exp, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
