/* Event queues: event records from administration programs to one running
 * service (or the agent) on the same machine. The service attaches as the
 * receiver and reads; any number of processes attach as senders and write.
 * Three kinds: a ring in a System V shared-memory segment guarded by a
 * three-member semaphore set (0), a System V message queue with a
 * one-member set (1), and a Unix-domain datagram socket (3). A queue is
 * named by a path; the IPC keys derive from it (admin/ktevipc.h).
 *
 * Time-outs are milliseconds: KTEV_WAIT_FOREVER waits as long as needed, 0
 * does not wait. Every operation returns 0 for success, 1 for failure (3
 * for a memory shortage of a send or get) and reports module-21 errors into
 * the caller's stack.
 *
 * The ring segment and the records are shared between processes (native
 * byte order):
 *   segment: int32 size, retries, delay, receiver present, read offset
 *            (size when empty), write offset; then `size` data bytes.
 *   record:  int32 length (the message type in a message queue), event id,
 *            time, text room r (text + NUL rounded up to 8); r text bytes;
 *            the attribute list's block (its first word its used size) or
 *            an int32 0; 4 unused bytes.
 * Records read from a ring, a message or a datagram are checked before they
 * are decoded: a damaged ring is emptied and the get fails with error 1; a
 * message or datagram that does not hold what it announces is dropped. A
 * ring's record is copied out of the segment first, and the copy is what is
 * checked and decoded.
 *
 * The IPC objects belong to the receiver: it makes the id file (its owner is
 * the user every object of the queue must belong to) and creates the objects
 * exclusively; a sender makes nothing and uses only objects of that user
 * (admin/ktevipc.h). */
#ifndef TARNW_ADMIN_KTEVQUE_H
#define TARNW_ADMIN_KTEVQUE_H

#include <stdint.h>

#include "admin/shmqueue.h"
#include "runtime/errlib.h"
#include "wire/ktdm.h"
#include "wire/ktevent.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { KTEV_QUEUE_RING = 0, KTEV_QUEUE_MSG = 1, KTEV_QUEUE_SOCKET = 3 };

/* Reserved event ids: the end of a read batch (the stop request) and a
 * ping. */
enum { KTEV_EVENT_END = 0, KTEV_EVENT_PING = 34 };

#define KTEV_WAIT_FOREVER 2147483647

typedef struct KTEV_QueueSettings {
  int32_t size;    /* ring data bytes; largest message; socket buffer */
  int32_t retries; /* further attempts at a full queue */
  int32_t delay;   /* milliseconds between them */
} KTEV_QueueSettings;

typedef struct EventQueue EventQueue;

typedef int32_t (*EventQueue_DetachOp)(EventQueue *q, int32_t receiver, ERRLIB_ErrorStack *stack);
typedef int32_t (*EventQueue_GetOp)(EventQueue *q, KTEV_Event *events, int32_t capacity,
                                    int32_t *read, int32_t timeout, ERRLIB_ErrorStack *stack);
typedef int32_t (*EventQueue_SendOp)(EventQueue *q, KTEV_Event *events, int32_t count,
                                     int32_t *sent, int32_t timeout, ERRLIB_ErrorStack *stack);

/* One attachment. */
struct EventQueue {
  int32_t kind;
  int32_t ipcId;    /* segment, message queue or socket descriptor */
  int32_t semId;    /* semaphore set (ring, message queue) */
  void *ring;       /* attached segment (ring) */
  char *buffer;     /* transfer buffer (socket), made on first use */
  int32_t capacity; /* its size */
  int32_t created;  /* the ring's objects were created by this attach */
  KTEV_QueueSettings settings;
  EventQueue_DetachOp detach;
  EventQueue_GetOp get;
  EventQueue_SendOp send;
};

/* Attach to the queue of a path. receiver in: 1 as the receiver (creating
 * what is missing), 0 as a sender; out: whether a receiver is present.
 * settings null: the kind's defaults. Through the attach cache when there is
 * one (discriminator and path select the entry). */
int32_t EventQueue_Attach(EventQueue **q, int32_t kind, const char *path, uint8_t discriminator,
                          int32_t *receiver, const KTEV_QueueSettings *settings,
                          ERRLIB_ErrorStack *stack);
int32_t EventQueue_Detach(EventQueue *q, int32_t receiver, ERRLIB_ErrorStack *stack);

/* Attach to the queue of a service entity of the data model: its name (20),
 * queue directory (41), kind (49) and, for the ring, size, retries and delay
 * (44, 45, 46); the path is "<directory>/.<name>". The service is found by
 * its name, or as the agent (agent link 22 = 0). */
int32_t EventQueue_AttachService(EventQueue **q, const char *name, KTRNDM *model, int32_t *receiver,
                                 ERRLIB_ErrorStack *stack);
int32_t EventQueue_AttachAgent(EventQueue **q, KTRNDM *model, int32_t *receiver,
                               ERRLIB_ErrorStack *stack);
int32_t EventQueue_AttachFromEntity(EventQueue **q, KTRNDM *model, KTRNDM_Entity *service,
                                    int32_t *receiver, ERRLIB_ErrorStack *stack);
/* *sent is 0 first and the number sent at the end. */
int32_t EventQueue_SendEvents(EventQueue *q, KTEV_Event *events, int32_t count, int32_t *sent,
                              int32_t timeout, ERRLIB_ErrorStack *stack);
/* Reads into events[0..]; *read is 0 first. An element whose attribute list
 * exists receives the record's attributes (or is cleared); texts are new
 * allocations of the flat memory manager owned by the caller. */
int32_t EventQueue_GetEvents(EventQueue *q, KTEV_Event *events, int32_t capacity, int32_t *read,
                             int32_t timeout, ERRLIB_ErrorStack *stack);
/* Sends a ping and waits for its acknowledgement; *answered 1 when it came
 * in time. A send that fails for want of a receiver is not an error. */
int32_t EventQueue_Ping(EventQueue *q, const char *text, int32_t timeout, int32_t *answered,
                        ERRLIB_ErrorStack *stack);

/* The process-wide attach cache; neither call is synchronised with attaches
 * and detaches of other threads. */
int32_t EventQueue_Cache_Init(ERRLIB_ErrorStack *stack);
int32_t EventQueue_Cache_Exit(ERRLIB_ErrorStack *stack);

/* The operations of each kind. */
int32_t EventQueue_Attach_Shm(EventQueue **q, const char *path, int32_t *receiver,
                              const KTEV_QueueSettings *settings, ERRLIB_ErrorStack *stack);
int32_t EventQueue_Attach_Msg(EventQueue **q, const char *path, int32_t *receiver,
                              const KTEV_QueueSettings *settings, ERRLIB_ErrorStack *stack);
int32_t EventQueue_Attach_UxSkt(EventQueue **q, const char *path, int32_t *receiver,
                                const KTEV_QueueSettings *settings, ERRLIB_ErrorStack *stack);
int32_t EventQueue_Detach_Shm(EventQueue *q, int32_t receiver, ERRLIB_ErrorStack *stack);
int32_t EventQueue_Detach_Msg(EventQueue *q, int32_t receiver, ERRLIB_ErrorStack *stack);
int32_t EventQueue_Detach_UxSkt(EventQueue *q, int32_t receiver, ERRLIB_ErrorStack *stack);
int32_t EventQueue_GetEvents_Shm(EventQueue *q, KTEV_Event *events, int32_t capacity, int32_t *read,
                                 int32_t timeout, ERRLIB_ErrorStack *stack);
int32_t EventQueue_GetEvents_Msg(EventQueue *q, KTEV_Event *events, int32_t capacity, int32_t *read,
                                 int32_t timeout, ERRLIB_ErrorStack *stack);
int32_t EventQueue_GetEvents_UxSkt(EventQueue *q, KTEV_Event *events, int32_t capacity,
                                   int32_t *read, int32_t timeout, ERRLIB_ErrorStack *stack);
int32_t EventQueue_SendEvents_Shm(EventQueue *q, KTEV_Event *events, int32_t count, int32_t *sent,
                                  int32_t timeout, ERRLIB_ErrorStack *stack);
int32_t EventQueue_SendEvents_Msg(EventQueue *q, KTEV_Event *events, int32_t count, int32_t *sent,
                                  int32_t timeout, ERRLIB_ErrorStack *stack);
int32_t EventQueue_SendEvents_UxSkt(EventQueue *q, KTEV_Event *events, int32_t count, int32_t *sent,
                                    int32_t timeout, ERRLIB_ErrorStack *stack);

/* The shared monitor segment of a path. */
typedef struct SharedMonitor {
  int32_t segId;
  void *address;
  int32_t size; /* bytes attached */
} SharedMonitor;

int32_t SharedMonitor_Attach(SharedMonitor **monitor, const char *path, int32_t create,
                             const int32_t *size, ERRLIB_ErrorStack *stack);
int32_t SharedMonitor_Detach(SharedMonitor *monitor, int32_t reset);

#ifdef __cplusplus
}
#endif

#endif
