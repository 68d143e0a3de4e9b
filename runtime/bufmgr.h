/* Buffer manager: hands out the byte buffers in which requests and replies
 * travel. A buffer reserves room (the header offset) at the front of its data
 * block for the headers that lower layers put in front of the payload. */
#ifndef TARNW_RUNTIME_BUFMGR_H
#define TARNW_RUNTIME_BUFMGR_H

#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/cntxtlib.h"
#include "runtime/collib.h"
#include "runtime/cslib.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Manager states. */
enum { BUFMGR_STATE_CREATED = 1, BUFMGR_STATE_STARTED = 2, BUFMGR_STATE_STOPPED = 4 };

/* The module's error ids, BUFMGR_ERR_*, are named in messages/oxtwl20i/17-bufmgr.msg
 * (generated header messages/oxtwl20i_ids.h). */

typedef struct BUFMGR_Handle {
  CNTXT_Handle *context; /* type 27; its user data is the manager */
  int32_t slot;
  int32_t state;
  int32_t outstanding;
  CS_CriticalSection lock; /* guards the state test and the outstanding count */
  COLL_Handle *coll;
} BUFMGR_Handle;

typedef struct BUFMGR_Buf {
  BUFMGR_Handle *manager;
  uint8_t *data;
  int32_t size;
  int32_t headerOffset; /* the payload begins at data + headerOffset */
  int32_t length;       /* valid payload bytes */
  struct BUFMGR_Buf *next;
} BUFMGR_Buf;

int32_t BUFMGR_Create(CNTXT_Handle *parent, BUFMGR_Handle **manager, ERRLIB_ErrorStack *stack);
int32_t BUFMGR_Start(BUFMGR_Handle *manager, ERRLIB_ErrorStack *stack);
int32_t BUFMGR_Stop(BUFMGR_Handle *manager, ERRLIB_ErrorStack *stack);
int32_t BUFMGR_Destroy(BUFMGR_Handle *manager, ERRLIB_ErrorStack *stack);
int32_t BUFMGR_Buf_Alloc(BUFMGR_Handle *manager, BUFMGR_Buf **buf, int32_t size,
                         ERRLIB_ErrorStack *stack);
int32_t BUFMGR_Buf_Resize(BUFMGR_Buf *buf, int32_t size, ERRLIB_ErrorStack *stack);
int32_t BUFMGR_Buf_Free(BUFMGR_Buf *buf, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
