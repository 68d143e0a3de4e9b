/* Client handle registry: turns client connection, session and statement
 * contexts into 16-bit handles and back. One process-wide table of slots;
 * a handle is its slot index + 1. A registered connection owns its
 * sessions and a session its statements: freeing a record frees its
 * subtree first, through free callbacks the client contexts install.
 *
 * No lock of its own: callers hold the client lock. Failures are reported
 * by code; the global error stack is dumped where memory or the table
 * failed. */
#ifndef TARNW_CLIENT_CTXTLIB_H
#define TARNW_CLIENT_CTXTLIB_H

#include <stdint.h>

#include "runtime/collib.h"
#include "runtime/strlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of registered contexts. */
enum { CNTXT2_KIND_CONNECTION = 1, CNTXT2_KIND_SESSION = 2, CNTXT2_KIND_STATEMENT = 3 };

/* Codes. */
enum {
  CNTXT2_OK = 0,
  CNTXT2_NOT_FOUND = 1,
  CNTXT2_NO_MEMORY = 2, /* or a failing table insertion */
  CNTXT2_BAD_KIND = 5,
  CNTXT2_BAD_PARENT = 6,
  CNTXT2_BAD_CALLBACK = 7,
  CNTXT2_ID_LIMIT = 8,
  CNTXT2_TABLE_UPDATE = 9
};

/* Callback numbers: 1 to 3 visit each connection, session and statement
 * (CNTXT2_Traverse); 4 to 6 free the context of a connection, session and
 * statement record. */
enum {
  CNTXT2_CB_EACH_CONNECTION = 1,
  CNTXT2_CB_EACH_SESSION = 2,
  CNTXT2_CB_EACH_STATEMENT = 3,
  CNTXT2_CB_FREE_CONNECTION = 4,
  CNTXT2_CB_FREE_SESSION = 5,
  CNTXT2_CB_FREE_STATEMENT = 6,
  CNTXT2_CB_COUNT = 6
};

enum { CNTXT2_TABLE_INITIAL = 5, CNTXT2_TABLE_GROWTH = 5, CNTXT2_MAX_ID = 32767 };

typedef struct CNTXT2_Handle {
  int32_t kind;
  STR_String name; /* owned copy; statements only */
  int16_t id;
  struct CNTXT2_Handle *parent;
  void *userData; /* the client context */
} CNTXT2_Handle;

/* The record stays valid until the callback returns. */
typedef int32_t (*CNTXT2_CallBack)(CNTXT2_Handle *handle);

/* The table (tests and diagnostics); null outside CNTXT2_Init..Exit. */
extern COLL_Handle *gCNTXT2_Table;

int32_t CNTXT2_Init(void);
int32_t CNTXT2_Exit(void);
int32_t CNTXT2_InstallCallback(int32_t number, CNTXT2_CallBack function);
int32_t CNTXT2_New(int32_t kind, CNTXT2_Handle *parent, const char *name, void *userData,
                   CNTXT2_Handle **handle);
int32_t CNTXT2_Get(int32_t id, CNTXT2_Handle **handle);
int32_t CNTXT2_Free(CNTXT2_Handle *handle);
int32_t CNTXT2_Traverse(void);

#ifdef __cplusplus
}
#endif

#endif
