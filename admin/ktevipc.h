/* System V inter-process communication for the event queues: shared-memory
 * segments, semaphore sets and message queues, all keyed through one
 * ordinary file per queue, its id file. Every creation appends a line with
 * the new object's identifier to the id file ("-m %d", "-s %d", "-q %d"), so
 * that a tool can remove what a queue left behind.
 *
 * Every wrapper returns 0 or 1 and reports into the caller's error stack (a
 * null stack drops the records): a failing system call first as a
 * module-1 record (errno, the call's name), then the module-21 error of the
 * wrapper where it has one. Objects are created and opened with
 * KTEV_IPC_MODE: owner and group only, so that tools and services share a
 * group and other local users can neither read events nor disturb a queue.
 * Creating is exclusive (IPC_EXCL): an object already at the key makes the
 * creation fail. An object found at a key is used only when its owner and
 * its creator are the owner of the id file and its mode gives nothing beyond
 * KTEV_IPC_MODE; otherwise the open fails with EACCES (module 1) and the
 * wrapper's error, described. Semaphore operations act on one member at a
 * time, without SEM_UNDO. */
#ifndef TARNW_ADMIN_KTEVIPC_H
#define TARNW_ADMIN_KTEVIPC_H

#include <stdint.h>

#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Permission bits of every IPC object of the event queues. */
#define KTEV_IPC_MODE 0660

/* Project ids of the IPC keys of one id file. */
enum { KTEV_PROJ_RING = 1, KTEV_PROJ_SEM = 2, KTEV_PROJ_MSG = 3, KTEV_PROJ_MONITOR = 5 };

/* Queue path "<directory>/.<name>", allocated through the flat memory
 * manager; freed with KTEV_DestroyQueueId. */
int32_t KTEV_CreateQueueId(const char *name, const char *directory, char **path,
                           ERRLIB_ErrorStack *stack);
int32_t KTEV_DestroyQueueId(char *path, ERRLIB_ErrorStack *stack);
/* Makes sure the id file exists, for the side that creates the queue's
 * objects: created empty and exclusively when it does not, without following
 * a link at the path; one that is there must be an ordinary file owned by
 * the caller's effective user (EACCES and error 45 otherwise). */
int32_t IPCID_CREATE(const char *path, ERRLIB_ErrorStack *stack);

int32_t SHM_CREATE(int32_t *id, const char *path, int32_t project, int32_t size,
                   ERRLIB_ErrorStack *stack);
/* Fails when no segment exists for the key or when it is smaller than size. */
int32_t SHM_OPEN(int32_t *id, const char *path, int32_t project, int32_t size,
                 ERRLIB_ErrorStack *stack);
int32_t KTEV_SHM_ATTACH(int32_t id, int32_t size, void **address, ERRLIB_ErrorStack *stack);
int32_t SHM_DETACH(void *address, ERRLIB_ErrorStack *stack);
int32_t SHM_CLOSE(int32_t id, ERRLIB_ErrorStack *stack);
int32_t SHM_DESTROY(int32_t id, ERRLIB_ErrorStack *stack);

/* A new set has every member at 1. */
int32_t SEM_CREATE_UX(int32_t *id, const char *path, int32_t project, int32_t members,
                      ERRLIB_ErrorStack *stack);
int32_t SEM_OPEN_UX(int32_t *id, const char *path, int32_t project, int32_t members,
                    ERRLIB_ErrorStack *stack);
int32_t SEM_DESTROY_UX(int32_t id, ERRLIB_ErrorStack *stack);
int32_t SEM_LOCK_UX(int32_t id, int32_t member, ERRLIB_ErrorStack *stack);
int32_t SEM_UNLOCK_UX(int32_t id, int32_t member, ERRLIB_ErrorStack *stack);
int32_t SEM_LOCK_NOWAIT_UX(int32_t id, int32_t member, ERRLIB_ErrorStack *stack);
/* Decrement within `ms` milliseconds, polled at 10-millisecond steps; a
 * time-out of 0 or less makes one attempt. Timing out pushes error 41 with
 * warning severity. */
int32_t SEM_LOCK_T_UX(int32_t id, int32_t member, int32_t ms, ERRLIB_ErrorStack *stack);
int32_t SEM_SETVAL_UX(int32_t id, int32_t member, int32_t value, ERRLIB_ErrorStack *stack);
int32_t SEM_INIT_UX(int32_t id, int32_t member, ERRLIB_ErrorStack *stack);
/* The member's value, -1 when it cannot be read; reports nothing. */
int32_t SEM_GETVAL(int32_t id, int32_t member);

int32_t MSG_CREATE(int32_t *id, const char *path, int32_t project, ERRLIB_ErrorStack *stack);
int32_t MSG_OPEN(int32_t *id, const char *path, int32_t project, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
