/* Session data transfer: moves one session message over a transport endpoint,
 * as one packet or as a series of fragments, reads exact byte counts with or
 * without a deadline, and opens and releases the TCP connection of a channel.
 * Records are pushed under origin 51 ("Session Protocol"); every failure also
 * gives a pair of abort values {source, reason} in the two out-parameters. */
#ifndef TARNW_SESSION_SESXFER_H
#define TARNW_SESSION_SESXFER_H

#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/bufmgr.h"
#include "runtime/errlib.h"
#include "session/pktlib.h"
#include "session/spdu.h"
#include "session/treptcp.h"
#include "session/trmgrtcp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest int32 time-out: wait without limit. */
#define SESSION_NO_TIMEOUT 2147483647

/* Abort sources. */
enum {
  SESSION_ABSRC_PABORT = 1,
  SESSION_ABSRC_LOCAL = 2,
  SESSION_ABSRC_TRANSPORT = 3,
  SESSION_ABSRC_UABORT = 4,
  SESSION_ABSRC_ADDRESS = 5,
  SESSION_ABSRC_REFUSE = 6
};

/* Error ids of the data transfer (origin 51), SESXFER_ERR_*, are named in
 * messages/oxtwl20i/51-sesxfer.msg and 51-session.msg (generated header
 * messages/oxtwl20i_ids.h). */

/* The packet hook of the session manager: called with direction 1 for every
 * packet sent (after the session part is written) and 0 for every packet
 * received (after the body is read); a non-zero result aborts the exchange. */
typedef int32_t (*SESSION_PacketHook)(TRMGR_Handle *mgr, BUFMGR_Buf *buffer, int32_t direction,
                                      ERRLIB_ErrorStack *stack);

/* A session's conversation {framing, major, minor}, as session attribute 16
 * gives it (three int32 values). */
typedef struct SESSION_ConvInfo {
  int32_t framing;
  int32_t major;
  int32_t minor;
} SESSION_ConvInfo;

/* One row of the fragmentation table. */
typedef struct SESSION_FragRow {
  int32_t messageState;
  int32_t position;
  int32_t packetState;
  int32_t spduType;
} SESSION_FragRow;

extern const SESSION_FragRow gFragTable[16];

int32_t SESSION_Spdu_Proto_GetLen(int32_t keyLength, int32_t operationLength, int32_t *length,
                                  ERRLIB_ErrorStack *stack);
int32_t SESSION_Spdu_GetLen(int32_t *length, ERRLIB_ErrorStack *stack);
int32_t SESSION_Cancel_Error(uint8_t *destination, int32_t code);
int32_t SESSION_PktCntxt_Get(PktCntxt *context, int32_t *source, int32_t *reason,
                             ERRLIB_ErrorStack *stack);

int32_t SESSION_TrEndPoint_Connect(TRMGR_Handle *mgr, const char *address, int32_t timeout,
                                   void *tls, TrEndPoint_Handle **ep, int32_t *source,
                                   int32_t *reason, ERRLIB_ErrorStack *stack);
int32_t SESSION_TrEndPoint_Disconnect(TrEndPoint_Handle *ep, int32_t mode, int32_t option,
                                      int32_t *source, int32_t *reason, ERRLIB_ErrorStack *stack);

int32_t SESSION_TrEndPoint_Send(TrEndPoint_Handle *ep, BUFMGR_Buf *buffer, PktCntxt *context,
                                const SPDU_SessionKey *key, SPDU_Param *param, int32_t maxPacket,
                                SESSION_PacketHook hook, int32_t *source, int32_t *reason,
                                ERRLIB_ErrorStack *stack);
int32_t SESSION_TrEndPoint_SingleSend(TrEndPoint_Handle *ep, BUFMGR_Buf *buffer, PktCntxt *context,
                                      const SPDU_SessionKey *key, SPDU_Param *param,
                                      SESSION_PacketHook hook, int32_t *source, int32_t *reason,
                                      ERRLIB_ErrorStack *stack);

/* The received session key is a new allocation (none for length 0) that the
 * caller frees with MMFLAT_Free; the SPDU parameters are read into `param`,
 * whose block the caller frees. The buffer's valid data is then the user data;
 * `surplus` bytes of the next packet may follow it. */
int32_t SESSION_TrEndPoint_Recv(TrEndPoint_Handle *ep, BUFMGR_Buf *buffer, PktCntxt *context,
                                SPDU_SessionKey *key, SPDU_Param *param,
                                const SESSION_ConvInfo *conversation, int32_t reassemblySize,
                                int32_t timeout, SESSION_PacketHook hook, int32_t *surplus,
                                int32_t *source, int32_t *reason, ERRLIB_ErrorStack *stack);
int32_t SESSION_TrEndPoint_SingleRecv(TrEndPoint_Handle *ep, BUFMGR_Buf *buffer, PktCntxt *context,
                                      SPDU_SessionKey *key, SPDU_Param *param,
                                      const SESSION_ConvInfo *conversation, int32_t continuation,
                                      int32_t timeout, SESSION_PacketHook hook, int32_t *surplus,
                                      int32_t *source, int32_t *reason, ERRLIB_ErrorStack *stack);
int32_t SESSION_TrEndPoint_PktCntxt_Recv(TrEndPoint_Handle *ep, BUFMGR_Buf *buffer,
                                         PktCntxt *context, int32_t continuation, int32_t timeout,
                                         int32_t *source, int32_t *reason,
                                         ERRLIB_ErrorStack *stack);
int32_t SESSION_TrEndPoint_BlockingRead(TrEndPoint_Handle *ep, void *destination, int32_t count,
                                        int32_t *source, int32_t *reason, ERRLIB_ErrorStack *stack);
int32_t SESSION_TrEndPoint_NonBlockingRead(TrEndPoint_Handle *ep, void *destination, int32_t count,
                                           int32_t timeout, int32_t *source, int32_t *reason,
                                           ERRLIB_ErrorStack *stack);

/* Outcomes of SESSION_WaitForRPC. */
enum {
  SESSION_WAIT_STOPPED = 2,
  SESSION_WAIT_TIMEDOUT = 7,
  SESSION_WAIT_DATA = 8,
  SESSION_WAIT_PENDING_STOP = 9,
  SESSION_WAIT_EVENTS = 13
};

/* Responder: waits on the first channel for the next request. With a buffer,
 * up to min(its size, 4096) bytes are received at its start (read position 0,
 * length the bytes received); without one the channel is polled. */
struct SESSION;
int32_t SESSION_WaitForRPC(struct SESSION *session, int32_t timeout, int32_t takeStop,
                           BUFMGR_Buf *buffer, int32_t *outcome, int32_t *source, int32_t *reason,
                           ERRLIB_ErrorStack *stack);

/* Abort values of a failed endpoint operation, chosen by the id of the newest
 * record on the stack (the transport failure map, source 3), and of an address
 * text the endpoint parameters refused (source 5). */
void SESSION_TrFailure_Map(ERRLIB_ErrorStack *stack, int32_t *source, int32_t *reason);
void SESSION_AddrFailure_Map(ERRLIB_ErrorStack *stack, int32_t *source, int32_t *reason);

/* Seconds of the monotonic clock. */
int64_t SESSION_Now(void);

#ifdef __cplusplus
}
#endif

#endif
