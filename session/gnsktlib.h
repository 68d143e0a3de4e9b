/* Generic socket library: one small wrapper per socket call that needs more
 * than one line (blocking mode, socket options, close-on-exec, addresses of a
 * socket, host and service look-ups). Every function returns 0 on success and
 * 1 on failure and pushes its records on the error stack given last: a failing
 * system call first pushes a TCP/IP record (module 53, errno, the call's name),
 * then the library's own record (module 50).
 *
 * Addresses are IPv4 in network byte order, ports are 16-bit values in network
 * byte order. Names returned by the look-ups are MMFLAT_New copies that the
 * caller frees with MMFLAT_Free. */
#ifndef TARNW_SESSION_GNSKTLIB_H
#define TARNW_SESSION_GNSKTLIB_H

#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module's error ids, GNSKT_ERR_*, are named in messages/oxtwl20i/50-gnsktlib.msg
 * (generated header messages/oxtwl20i_ids.h). */

int32_t GNSKT_Init(void);
int32_t GNSKT_DeInit(void);

/* Blocking mode (ioctl FIONBIO). */
int32_t GNSKT_Blocking(int32_t sock, ERRLIB_ErrorStack *stack);
int32_t GNSKT_NonBlocking(int32_t sock, ERRLIB_ErrorStack *stack);

/* Socket options, readers. */
int32_t GNSKT_RcvBuf_Get(int32_t sock, int32_t *value, ERRLIB_ErrorStack *stack);
int32_t GNSKT_SndBuf_Get(int32_t sock, int32_t *value, ERRLIB_ErrorStack *stack);
int32_t GNSKT_Linger_Get(int32_t sock, struct linger *value, ERRLIB_ErrorStack *stack);
int32_t GNSKT_SndLoWat_Get(int32_t sock, int32_t *value, ERRLIB_ErrorStack *stack);
int32_t GNSKT_RcvLoWat_Get(int32_t sock, int32_t *value, ERRLIB_ErrorStack *stack);
int32_t GNSKT_Type_Get(int32_t sock, int32_t *value, ERRLIB_ErrorStack *stack);
/* The socket's pending error (SO_ERROR), e.g. the outcome of a non-blocking
 * connect. */
int32_t GNSKT_IntError_Get(int32_t sock, int32_t *value, ERRLIB_ErrorStack *stack);
/* TCP_NODELAY normalised to 0 or 1. */
int32_t GNSKT_TCPNoDelay_Get(int32_t sock, int32_t *value, ERRLIB_ErrorStack *stack);

/* Socket options, writers. */
int32_t GNSKT_RcvBuf_Set(int32_t sock, int32_t value, ERRLIB_ErrorStack *stack);
int32_t GNSKT_SndBuf_Set(int32_t sock, int32_t value, ERRLIB_ErrorStack *stack);
int32_t GNSKT_Linger_Set(int32_t sock, const struct linger *value, ERRLIB_ErrorStack *stack);
int32_t GNSKT_KeepAlive_On(int32_t sock, ERRLIB_ErrorStack *stack);
int32_t GNSKT_KeepAlive_Off(int32_t sock, ERRLIB_ErrorStack *stack);
int32_t GNSKT_OobInLine_On(int32_t sock, ERRLIB_ErrorStack *stack);
int32_t GNSKT_OobInLine_Off(int32_t sock, ERRLIB_ErrorStack *stack);
int32_t GNSKT_Trace_On(int32_t sock, ERRLIB_ErrorStack *stack);
int32_t GNSKT_Trace_Off(int32_t sock, ERRLIB_ErrorStack *stack);
int32_t GNSKT_TCPNoDelay_On(int32_t sock, ERRLIB_ErrorStack *stack);
int32_t GNSKT_TCPNoDelay_Off(int32_t sock, ERRLIB_ErrorStack *stack);
int32_t GNSKT_ReUseAddr_On(int32_t sock, ERRLIB_ErrorStack *stack);

/* Adds FD_CLOEXEC to the descriptor's flags. */
int32_t GNSKT_CloseOnExec_On(int32_t fd, ERRLIB_ErrorStack *stack);

/* Local (getsockname) and peer (getpeername) address of a socket. */
int32_t GNSKT_LocAddr_Get(int32_t sock, struct sockaddr_in *addr, ERRLIB_ErrorStack *stack);
int32_t GNSKT_PeerAddr_Get(int32_t sock, struct sockaddr_in *addr, ERRLIB_ErrorStack *stack);

/* Look-ups and conversions. */
int32_t GNSKT_GetHostByName(const char *host, struct in_addr *addr, ERRLIB_ErrorStack *stack);
int32_t GNSKT_GetHostByAddr(struct in_addr addr, char **name, ERRLIB_ErrorStack *stack);
int32_t GNSKT_GetServByName(const char *service, const char *protocol, uint16_t *port,
                            ERRLIB_ErrorStack *stack);
int32_t GNSKT_GetServByPort(uint16_t port, const char *protocol, char **name,
                            ERRLIB_ErrorStack *stack);
/* A dotted address, else the first address of a host-name look-up. */
int32_t GNSKT_Addr_Str2In(const char *text, struct in_addr *addr, ERRLIB_ErrorStack *stack);
/* The reverse look-up's name, or the dotted quad when the look-up finds
 * nothing; at most `maximum` characters, so the buffer holds maximum + 1
 * bytes. */
int32_t GNSKT_Addr_In2Str(struct in_addr addr, char *buffer, int32_t maximum,
                          ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
