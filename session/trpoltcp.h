/* Poller: waits with select on many TCP endpoints at once and hands out one
 * ready endpoint per call. The server role of the session manager keeps one
 * poller on its listening endpoint and another on its connected sessions. An
 * interruptible poller can be woken from another thread through a socket
 * pair, so that adding or removing an endpoint, or stopping, takes effect
 * while a thread sits in select.
 *
 * Every operation returns 0 on success and 1 on failure and pushes module-54
 * ("Transport Manager") records on the error stack given last; a failing
 * socket call pushes a module-53 ("TCP/IP") record with errno first.
 *
 * Concurrency: any number of threads may add, delete or query while one
 * thread polls; a second polling thread is refused (error 4). The state
 * synchroniser guards the state, the entries and the counts; the interrupt's
 * critical section is only ever taken inside the synchroniser. */
#ifndef TARNW_SESSION_TRPOLTCP_H
#define TARNW_SESSION_TRPOLTCP_H

#include <stdint.h>
#include <sys/select.h>

#include "runtime/cntxtlib.h"
#include "runtime/cslib.h"
#include "runtime/dq.h"
#include "runtime/errlib.h"
#include "runtime/stasync.h"
#include "session/treptcp.h"
#include "session/trmgrtcp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TRPOLL_CNTXT_TYPE 26

/* Poller flags (below 8). */
enum {
  TRPOLL_FLAG_INTERRUPTIBLE = 0x1, /* socket-pair interrupt */
  TRPOLL_FLAG_RESTART = 0x2,       /* select again after a signal */
  TRPOLL_FLAG_IDLE = 0x4           /* report idle entries */
};

/* Poller states. */
enum {
  TRPOLL_STATE_READY = 1,
  TRPOLL_STATE_POLLING = 2,      /* a thread is in select */
  TRPOLL_STATE_INTERRUPTING = 3, /* an interrupt was requested of the polling thread */
  TRPOLL_STATE_INTERRUPTED = 4
};

/* Event flags of an entry (a non-empty subset of 0x37) and events found. */
enum {
  TRPOLL_EV_READ = 0x1,
  TRPOLL_EV_WRITE = 0x2,
  TRPOLL_EV_EXCEPT = 0x4,
  TRPOLL_EV_IDLE = 0x10,
  TRPOLL_EV_CONNREQ = 0x20, /* listening endpoints only */
  TRPOLL_EV_ALL = 0x37
};

/* Out statuses of TRPOLL_Poll. */
enum {
  TRPOLL_STATUS_INTERRUPTED = 1, /* interrupted or stopping */
  TRPOLL_STATUS_TIMEDOUT = 2,
  TRPOLL_STATUS_SIGNAL = 4, /* select ended by a signal (no flag 2) */
  TRPOLL_STATUS_EMPTY = 6,  /* no entries (when asked to return then) */
  TRPOLL_STATUS_DELIVERED = 7
};

/* Idle time of a poller with idle checking, and the least that can be set. */
#define TRPOLL_IDLE_DEFAULT 600
#define TRPOLL_IDLE_MIN 60
/* Descriptors from here on cannot be polled (the size of an fd_set). */
#define TRPOLL_POLL_LIMIT 1024

/* One watched endpoint. */
typedef struct TRPOLL_Entry {
  struct TRPOLL_Entry *next; /* queue links first (dq_*) */
  struct TRPOLL_Entry *prev;
  TrEndPoint_Handle *ep;
  int32_t flags;        /* event flags asked */
  int32_t pending;      /* 1 while a notification waits for delivery */
  int32_t events;       /* events found */
  int64_t lastActivity; /* seconds (TRPOLL_Time_Now): when added or last delivered */
  int32_t fd;           /* descriptor in the sets being waited on, or -1 */
} TRPOLL_Entry;

/* Interrupt kinds and states. */
enum { TRPOLL_INT_SOCKETPAIR = 3 };
enum { TRPOLL_INT_SET = 2, TRPOLL_INT_ARMED = 3 };

/* The socket-pair interrupt: one byte "#" on the write end wakes select. */
typedef struct TRPOLL_PollInt {
  int32_t kind;
  CS_CriticalSection cs;
  int32_t state;
  int32_t readFd;
  int32_t writeFd;
} TRPOLL_PollInt;

/* The descriptor sets, each made when first needed. */
typedef struct TRPOLL_Sets {
  fd_set *readSet;
  fd_set *writeSet;
  fd_set *exceptSet;
  int32_t maxFd; /* highest descriptor + 1 */
} TRPOLL_Sets;

/* Indexes of the per-flag entry counts. */
enum {
  TRPOLL_COUNT_READ = 0,
  TRPOLL_COUNT_WRITE = 1,
  TRPOLL_COUNT_EXCEPT = 2,
  TRPOLL_COUNT_CONNREQ = 3
};

typedef struct TRPOLL_Handle {
  CNTXT_Handle *cntxt; /* node of type 26 under the manager's, or null */
  int32_t cntxtId;
  TRMGR_Handle *mgr;
  int32_t flags;
  int32_t state;
  int32_t pendingCount;
  TRPOLL_PollInt *interrupt; /* interruptible pollers only */
  STASYNC_Handle *sync;
  int32_t idleTime; /* seconds; 0 without idle checking */
  TRPOLL_Sets *sets;
  int32_t counts[4];
  TRPOLL_Entry entries; /* list head: entries in the order they were added */
} TRPOLL_Handle;

int32_t TRPOLL_Create(TRMGR_Handle *mgr, int32_t flags, TRPOLL_Handle **poller,
                      ERRLIB_ErrorStack *stack);
/* Refused while a thread polls (4); frees every entry (not the endpoints). */
int32_t TRPOLL_Destroy(TRPOLL_Handle *poller, ERRLIB_ErrorStack *stack);
/* Watches an open endpoint for the events of flags; a polling thread is woken
 * so that it waits on the new entry too. */
int32_t TRPOLL_Add(TRPOLL_Handle *poller, TrEndPoint_Handle *ep, int32_t flags,
                   ERRLIB_ErrorStack *stack);
int32_t TRPOLL_Delete(TRPOLL_Handle *poller, TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack);
int32_t TRPOLL_Get(TRPOLL_Handle *poller, TrEndPoint_Handle *ep, int32_t *found, int32_t *flags,
                   ERRLIB_ErrorStack *stack);
/* Waits at most timeout seconds (INT_MAX: no limit) and delivers one ready
 * endpoint with its events (status 7). Notifications found by one select are
 * handed out in list order, one per call, before the next select. With
 * remove 1 the delivered entry leaves the poller. */
int32_t TRPOLL_Poll(TRPOLL_Handle *poller, int32_t timeout, int32_t returnWhenEmpty, int32_t remove,
                    int32_t *status, TrEndPoint_Handle **ep, int32_t *events,
                    ERRLIB_ErrorStack *stack);
/* Stops a polling thread (waiting at most timeout seconds for it to leave
 * select) and leaves the poller interrupted: every poll returns status 1
 * until TRPOLL_Reset. */
int32_t TRPOLL_Interrupt(TRPOLL_Handle *poller, int32_t timeout, ERRLIB_ErrorStack *stack);
int32_t TRPOLL_Reset(TRPOLL_Handle *poller, ERRLIB_ErrorStack *stack);
int32_t TRPOLL_IdleTime_Set(TRPOLL_Handle *poller, int32_t seconds, ERRLIB_ErrorStack *stack);
int32_t TRPOLL_IdleTime_Get(TRPOLL_Handle *poller, int32_t *seconds, ERRLIB_ErrorStack *stack);
int32_t TRPOLL_GetPollLimit(void);

/* The clock of idle times and deadlines: CLOCK_MONOTONIC seconds. The server
 * role of the session manager reads the same clock. TRPOLL_Time_SetSource
 * replaces it (null restores the system clock); only tests do that. */
typedef int64_t (*TRPOLL_TimeSource)(void);
int64_t TRPOLL_Time_Now(void);
void TRPOLL_Time_SetSource(TRPOLL_TimeSource source);

#ifdef __cplusplus
}
#endif

#endif
