/* The request queue: work that verbs queue for the server, and the round
 * trip that carries it. One process-wide queue holds the entries of every
 * connection; each operation works on the first entry of its connection.
 * CCQ_Send writes the request header, lets the entry's send function write
 * the body, encrypts the payload and sends it; CCQ_Receive waits for the
 * reply, decrypts it, checks its header and lets the entry's receive
 * function read the body.
 *
 * Runs under the client lock, which is released exactly around the session
 * send and receive. */
#ifndef TARNW_CLIENT_CCQUEUE_H
#define TARNW_CLIENT_CCQUEUE_H

#include <stdint.h>

#include "client/cccntxt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Positions of CCQ_Add. */
enum { CCQ_FIRST = 1, CCQ_LAST = 2 };

/* Round-trip statuses given to a receive function. */
enum { CCQ_STATUS_OK = 0, CCQ_STATUS_NONE = 1, CCQ_STATUS_ERROR = 2 };

/* Results of client, send and receive functions. */
enum { CCQ_DONE = 1, CCQ_SEND = 2, CCQ_FAILED = 3 };

/* Reply statuses of the server. */
enum { CCQ_REPLY_OK = 0, CCQ_REPLY_INFO = 1, CCQ_REPLY_ERROR = 2, CCQ_REPLY_TEXT = 3 };

/* Payload encryption kinds. */
enum { CCQ_CRYPT_NONE = 0, CCQ_CRYPT_DES = 1, CCQ_CRYPT_TRIPLEDES = 2, CCQ_CRYPT_SWAP = 3 };

enum {
  CCQ_SERVER_TEXT_MAX = 2048, /* bytes of a server failure text taken */
  /* Seconds a statement's reply may take beyond its query time-out: a
   * server that keeps the time-out itself answers within them and the
   * connection goes on; past them the request is abandoned. */
  CCQ_REPLY_GRACE = 5
};

typedef struct CCQ_Entry {
  CCC_Comm *comm;
  void *object;
  CCC_SendFn send;
  CCC_ReceiveFn receive;
  int32_t sent;
  struct CCQ_Entry *prev;
  struct CCQ_Entry *next;
} CCQ_Entry;

int32_t CCQ_Init(void);
int32_t CCQ_Exit(void);
int32_t CCQ_Add(int32_t position, CCC_Comm *comm, void *object, CCC_SendFn send,
                CCC_ReceiveFn receive);
int32_t CCQ_AddFirst(CCC_Comm *comm, void *object, CCC_SendFn send, CCC_ReceiveFn receive);
int32_t CCQ_AddLast(CCC_Comm *comm, void *object, CCC_SendFn send, CCC_ReceiveFn receive);
int32_t CCQ_Send(CCC_Conn *conn);
int32_t CCQ_Receive(CCC_Conn *conn);
/* Takes every entry of a verb context out of the queue once its verb ends:
 * each receive function learns that no reply comes (CCQ_STATUS_NONE) and
 * lets go of what it holds; what it queues meanwhile goes unseen. The
 * number of entries taken out. */
int32_t CCQ_Discard(CCC_Comm *comm);

/* The room the session layers reserve in front of a payload; 0, or 1
 * after recording 65. */
int32_t CCQ_HeaderRoom(CCC_Comm *comm, int32_t *room);
/* Records the client error of the stream's sticky error (kind 4). */
void CCQ_StreamError(CCC_Comm *comm, STRM_Handle *stream);

#ifdef __cplusplus
}
#endif

#endif
