/*
 * Implements transport endpoints over IPv4 TCP sockets as a state machine. A new endpoint gets its
 * socket from an active open, a passive open, an accept or an adopted descriptor, moves data while
 * connected, and must leave the open states before it can be destroyed. Parameter records gather
 * host, port and backlog for the opens. Public calls check pointers, role and state, then use
 * shared helpers; they return 0 for success, or 1 with the reason on the caller's error stack. A
 * socket error during a wait, send or receive closes the socket and leaves the endpoint aborted.
 */
#include "session/treptcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/mmflat.h"
#include "session/gnsktlib.h"

namespace {

// Used by the passive open when the parameter record's backlog is still 0.
const int32_t kDefaultBacklog = 128;
// A time-out of INT_MAX seconds stands for a wait without a deadline.
const int32_t kNoTimeout = INT_MAX;
// The event bits epWait accepts; a request with a bit outside this set is refused.
const int32_t kEventBits =
    TR_EV_READ | TR_EV_WRITE | TR_EV_EXCEPT | TR_EV_INTERRUPTIBLE | TR_EV_CONNREQ;

/* The transport id of a socket error; other errnos take the operation's own. */
int32_t mapErrno(int err, int32_t own) {
  switch (err) {
    case EADDRNOTAVAIL: return TRMGR_ERR_ADDRNOTAVAIL;
    case EHOSTUNREACH: return TRMGR_ERR_HOSTUNREACH;
    case ENETUNREACH: return TRMGR_ERR_NETUNREACH;
    case ENETDOWN: return TRMGR_ERR_NETDOWN;
    case ENOBUFS: return TRMGR_ERR_NOBUFS;
    case ECONNREFUSED: return TRMGR_ERR_CONNREFUSED;
    case EADDRINUSE: return TRMGR_ERR_ADDRINUSE;
    case ETIMEDOUT: return TRMGR_ERR_TIMEDOUT;
    case ECONNABORTED:
    case ECONNRESET: return TRMGR_ERR_CONNRESET;
    case EMFILE: return TRMGR_ERR_MFILE;
    case ESHUTDOWN: return TRMGR_ERR_ESHUTDOWN;
    case EPIPE: return TRMGR_ERR_PIPE;
    // The caller's own id says which operation failed when the errno has no mapping: EBADF from a
    // wait, for example, becomes the TRMGR_ERR_SOCKET that epWait passes in.
    default: return own;
  }
}

// POSIX lets the two names have different values, so both are compared.
bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// The descriptor is set to -1 after the close, so a second call does nothing and cannot close a
// number the kernel has since given to something else.
void closeSocket(TrEndPoint_Handle *ep) {
  if (ep->sock >= 0) close(ep->sock);
  ep->sock = -1;
}

/* A failing socket call ends the endpoint: errno and id kept, socket closed. */
void abortEp(TrEndPoint_Handle *ep, int32_t err, int32_t id) {
  ep->lastErrno = err;
  ep->lastError = id;
  closeSocket(ep);
  ep->state = TREP_STATE_ABORTED;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Milliseconds on the monotonic clock, which changes of the wall clock do not move, so deadlines
// keep their length. 5 s and 250000000 ns give 5250.
int64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Address and port stay in network byte order in the endpoint. The binary getters copy them out
// unchanged, and the text form converts the port with ntohs.
void storeAddress(const struct sockaddr_in &sa, struct in_addr *addr, uint16_t *port) {
  *addr = sa.sin_addr;
  *port = sa.sin_port;
}

/* TCP_NODELAY and SO_KEEPALIVE of every connection. */
int32_t connectionOptions(int32_t sock, ERRLIB_ErrorStack *stack) {
  if (GNSKT_TCPNoDelay_On(sock, stack) != 0) return 1;
  return GNSKT_KeepAlive_On(sock, stack);
}

/* Waits for the events asked in *events on the endpoint's socket. Gives status
 * 2 (flags 0) at the time-out, else 7 with the events that happened. A failed
 * wait aborts the endpoint. */
int32_t epWait(TrEndPoint_Handle *ep, int32_t timeout, int32_t *events, int32_t *status,
               void *interrupt, ERRLIB_ErrorStack *stack) {
  const char *fn = "TrEndPoint_Polling";
  if (timeout < 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_TIMEOUT_NEG, fn);
    return 1;
  }
  int32_t asked = *events;
  // At least one known bit must be asked and no unknown one, and the interruptible bit needs an
  // interrupt object with it.
  if ((asked & kEventBits) == 0 || (asked & ~kEventBits) != 0 ||
      ((asked & TR_EV_INTERRUPTIBLE) && interrupt == nullptr)) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_EVENTS, fn);
    return 1;
  }
  struct pollfd p;
  p.fd = ep->sock;
  p.events = 0;
  // A listening socket turns readable when a connection is waiting, so connection requests are
  // polled for with POLLIN too.
  if (asked & (TR_EV_READ | TR_EV_CONNREQ)) p.events |= POLLIN;
  if (asked & TR_EV_WRITE) p.events |= POLLOUT;
  if (asked & TR_EV_EXCEPT) p.events |= POLLPRI;
  // The deadline is fixed once, so a signal or a shortened poll does not restart the full wait.
  // The product is 64 bits wide: 3000000 seconds are 3000000000 ms, more than an int32_t holds. -1
  // means no deadline.
  int64_t deadline = timeout == kNoTimeout ? -1 : nowMs() + (int64_t)timeout * 1000;
  int err = 0;
  for (;;) {
    int ms = -1;
    if (deadline >= 0) {
      int64_t left = deadline - nowMs();
      if (left < 0) left = 0;
      // poll takes an int, so one call waits at most INT_MAX ms, about 24.8 days. A wait of
      // 3000000000 ms therefore takes a second round for the remaining 852516353 ms.
      ms = left > INT_MAX ? INT_MAX : (int)left;
    }
    p.revents = 0;
    int rc = poll(&p, 1, ms);
    if (rc < 0) {
      if (errno != EINTR) {
        err = errno;
        break;
      }
      // After a signal the loop polls again with the time that is left; if none is left, rc = 0
      // sends it to the time-out branch below.
      if (deadline >= 0 && deadline - nowMs() <= 0)
        rc = 0;
      else
        continue;
    }
    if (rc == 0) {
      if (deadline >= 0 && nowMs() < deadline) continue; /* a wait cut at INT_MAX ms */
      *events = 0;
      *status = TR_STATUS_TIMEDOUT;
      return 0;
    }
    // poll reports a bad descriptor as a flag and not through errno, so the errno is supplied here
    // for the common failure path.
    if (p.revents & POLLNVAL) {
      err = EBADF;
      break;
    }
    int32_t got = 0;
    // A hang-up or a socket error counts as readable, so the caller goes on to receive and gets
    // the end of stream or the errno there. When both read and connection request were asked, the
    // connection request is the one reported.
    if ((asked & (TR_EV_READ | TR_EV_CONNREQ)) && (p.revents & (POLLIN | POLLHUP | POLLERR)))
      got |= (asked & TR_EV_CONNREQ) ? TR_EV_CONNREQ : TR_EV_READ;
    if ((asked & TR_EV_WRITE) && (p.revents & (POLLOUT | POLLERR))) got |= TR_EV_WRITE;
    if ((asked & TR_EV_EXCEPT) && (p.revents & POLLPRI)) got |= TR_EV_EXCEPT;
    *events = got;
    *status = TR_STATUS_EVENTS;
    return 0;
  }
  // The system record goes on the stack first, which leaves the transport id as the newest record
  // for callers that look at the last one.
  int32_t id = mapErrno(err, TRMGR_ERR_SOCKET);
  abortEp(ep, err, id);
  ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "select", fn);
  ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
  return 1;
}

/* One receive through the endpoint's receive operation; a failure is recorded
 * under `in` and aborts the endpoint, end of stream moves it to state 6. */
int32_t receiveOnce(TrEndPoint_Handle *ep, void *buffer, uint32_t size, int32_t *status,
                    uint32_t *count, const char *in, ERRLIB_ErrorStack *stack) {
  int32_t err = 0, id = 0;
  // Goes through the function pointer of the endpoint, which newEndpoint sets to
  // TrEndPoint_TCP_Recv. Would-block and interrupted reads return 0 there, so they do not abort
  // the endpoint.
  if (ep->recv(ep, buffer, size, status, count, &err, &id, stack) != 0) {
    abortEp(ep, err, id);
    ERRLIB_PUSH(stack, MOD_TRMGR, id, in);
    return 1;
  }
  // After the peer's end of stream TrEndPoint_Recv refuses the endpoint, but TrEndPoint_Send still
  // accepts it, since TCP lets our direction stay open.
  if (*status == TR_STATUS_ORDREL) ep->state = TREP_STATE_RELEASED;
  return 0;
}

int32_t checkTsdu(TrEndPoint_Handle *ep, uint32_t length, const char *in,
                  ERRLIB_ErrorStack *stack) {
  // The limit itself is allowed: with a maximum of 100, a length of 100 passes and 101 fails with
  // the text "101 > 100". Two 10-digit numbers, the separator and the NUL take 24 of the 32 bytes.
  uint32_t max = (uint32_t)ep->mgr->maxTsdu;
  if (length <= max) return 0;
  char params[32];
  snprintf(params, sizeof params, "%u > %u", length, max);
  ERRLIB_ErrorStack_AddError(stack, SEV_ERROR, TRMGR_ERR_TSDU, MOD_TRMGR, nullptr, nullptr, in,
                             __LINE__, params);
  return 1;
}

// Makes the object without registering it; epListAdd does that later. The memory is cleared, and
// the ids and the socket are set to -1 because 0 is a valid descriptor. Null means the allocation
// failed and has been recorded.
TrEndPoint_Handle *newEndpoint(TRMGR_Handle *mgr, ERRLIB_ErrorStack *stack) {
  TrEndPoint_Handle *ep = (TrEndPoint_Handle *)MMFLAT_NewClear(sizeof *ep, MM_AT(stack));
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_MEMORY, "TCPTrEndPoint_New");
    return nullptr;
  }
  ep->cntxt = nullptr;
  ep->cntxtId = -1;
  ep->mgr = mgr;
  ep->role = TREP_ROLE_NEW;
  ep->flags = TREP_FLAG_BLOCKING;
  ep->state = TREP_STATE_NEW;
  ep->sock = -1;
  ep->listEntry = -1;
  ep->send = TrEndPoint_TCP_Send;
  ep->recv = TrEndPoint_TCP_Recv;
  return ep;
}

/* Registers the endpoint in the context tree and its manager's list. */
int32_t epListAdd(TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack) {
  const char *fn = "TrEndPoint_EpLst_Add";
  TRMGR_EpLst *list = ep->mgr->epList;
  // The list's lock is held over the context node, the entry and the count, so that other holders
  // of the lock see all three change together. It is released when the guard leaves scope.
  CS_Guard hold(&list->cs);
  int32_t rc = 0;
  if (CNTXT_New(ep->mgr->cntxt, TREP_CNTXT_TYPE, ep, 0, &ep->cntxt, &ep->cntxtId, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_CNTXT, fn);
    ep->cntxt = nullptr;
    rc = 1;
  } else if (COLL_AddEntry(list->coll, &ep->listEntry, ep, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_LIST, fn);
    // The context node was made just before, so it is undone here; the endpoint then looks
    // unregistered again and its caller can free it.
    CNTXT_Free(ep->cntxt, 1, stack);
    ep->cntxt = nullptr;
    ep->listEntry = -1;
    rc = 1;
  } else {
    list->count++;
  }
  return rc;
}

/* Takes the endpoint out of its manager's list and frees its context node. */
int32_t epListDelete(TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack) {
  const char *fn = "TrEndPoint_EpLst_Delete";
  TRMGR_EpLst *list = ep->mgr->epList;
  CS_Guard hold(&list->cs);
  int32_t rc = 0;
  void *value = nullptr;
  if (list->count <= 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_EPLIST, fn);
    // The entry is looked up and compared with ep before the delete.
    rc = 1;
  } else if (COLL_FindEntry(list->coll, ep->listEntry, &value, stack) != 0 || value != ep) {
    /* Another endpoint's entry is never taken out. */
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_LIST, fn);
    rc = 1;
  } else if (COLL_DeleteEntry(list->coll, ep->listEntry, &value, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_LIST, fn);
    rc = 1;
  } else {
    list->count--;
    ep->listEntry = -1;
  }
  // The node is freed even when the list removal failed, and cntxt ends up null in both cases. The
  // result is 1 if either part failed.
  if (ep->cntxt != nullptr && CNTXT_Free(ep->cntxt, 1, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_CNTXT, fn);
    rc = 1;
  }
  ep->cntxt = nullptr;
  return rc;
}

/* Checks of a parameter record before an open. */
int32_t paramCheck(const TrEndPoint_Param *param, ERRLIB_ErrorStack *stack) {
  const char *fn = "TrEndPoint_Param_Check";
  int32_t id = 0;
  // The first check that fails decides the id. An active open needs one concrete address, so the
  // any address and the all-ones value are refused, while a passive one may keep zero. The port is
  // in network order, but 0 and 0xFFFF read the same in both orders and need no conversion.
  if (param->mgr == nullptr || param->mgr->protocol != TRMGR_PROTOCOL_TCP)
    id = TRMGR_ERR_PROTOCOL;
  else if (param->kind != TREP_KIND_ACTIVE && param->kind != TREP_KIND_PASSIVE)
    id = TRMGR_ERR_ROLE;
  else if (param->kind == TREP_KIND_ACTIVE &&
           (param->addr.s_addr == htonl(INADDR_ANY) || param->addr.s_addr == INADDR_NONE))
    id = TRMGR_ERR_PARAM;
  else if (param->port == 0 || param->port == 0xFFFF)
    id = TRMGR_ERR_PARAM;
  if (id == 0) return 0;
  ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
  return 1;
}

/* The common start of both opens: the record is checked and must be of the
 * open's kind, the endpoint must be new; then its socket is made. */
int32_t openSocket(TrEndPoint_Handle *ep, const TrEndPoint_Param *param, int32_t kind,
                   const char *in, ERRLIB_ErrorStack *stack) {
  if (ep == nullptr || param == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, in);
    return 1;
  }
  // An active record given to a passive open, or the reverse, fails here even when the record
  // itself is valid.
  if (paramCheck(param, stack) != 0 || param->kind != kind) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_PARAM, in);
    return 1;
  }
  // Both must still be new, so an endpoint is opened once and a closed one cannot be opened again.
  // An open that fails before setting them, such as a refused connect, closes its socket and
  // leaves the endpoint fit for another try.
  if (ep->state != TREP_STATE_NEW || ep->role != TREP_ROLE_NEW) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, in);
    return 1;
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    // errno is saved first, because the calls that record the error may change it.
    int err = errno;
    ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "socket", "TrEndPoint_Socket_Create");
    ERRLIB_PUSH(stack, MOD_TRMGR, mapErrno(err, TRMGR_ERR_CREATE), in);
    return 1;
  }
  ep->sock = fd;
  return 0;
}

// Relies on the numeric order of the state constants: what lies from connecting to released counts
// as open. Destroy refuses these states, while Shutdown, OrdRel and SetBlocking require them, so a
// new state must be placed with care.
bool openState(int32_t state) {
  return state >= TREP_STATE_CONNECTING && state <= TREP_STATE_RELEASED;
}

// The roles that have a peer. A listening endpoint is not among them, so the address getters
// refuse it.
bool connectedRole(int32_t role) { return role == TREP_ROLE_ACCEPTED || role == TREP_ROLE_ACTIVE; }

/* ----- texts of parameter records ----- */

int32_t checkBlanks(const char *text, int32_t length, ERRLIB_ErrorStack *stack) {
  // Reads the first and last byte, so length must be at least 1. TrEndPoint_Param_Set refuses
  // shorter values, and setHostPort passes on parts that its colon checks have shown to be
  // non-empty. The text needs no NUL, as the searches go by length.
  const char *fn = "TrEndPoint_String_CheckBlanks";
  int32_t id = 0;
  if (isBlank(text[0]))
    id = TRMGR_ERR_BLANK_LEADING;
  else if (isBlank(text[length - 1]))
    id = TRMGR_ERR_BLANK_TRAILING;
  else if (memchr(text, ' ', (size_t)length) != nullptr ||
           memchr(text, '\t', (size_t)length) != nullptr)
    id = TRMGR_ERR_BLANK;
  if (id == 0) return 0;
  ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
  return 1;
}

/* Decimal digits only; the value saturates just above INT32_MAX, so that an
 * out-of-range number never wraps into range. */
bool parseDigits(const char *p, size_t n, int64_t *value) {
  if (n == 0) return false;
  int64_t v = 0;
  for (size_t i = 0; i < n; i++) {
    if (p[i] < '0' || p[i] > '9') return false;
    // v is at most 2147483648 before this step, so the product fits easily in 64 bits.
    // "4294967297" reaches 429496729, then exceeds the limit with its last digit and ends as
    // 2147483648, where a 32-bit value would have wrapped to 1.
    v = v * 10 + (p[i] - '0');
    if (v > (int64_t)INT32_MAX) v = (int64_t)INT32_MAX + 1;
  }
  *value = v;
  return true;
}

/* The number check of parameter texts. */
int32_t isPosInt(const char *text, int32_t length, int64_t *value, ERRLIB_ErrorStack *stack) {
  // Zero passes in spite of the name; setPortText and setBacklog refuse it with an id of their
  // own. *value is written only on success.
  const char *fn = "TrEndPoint_String_IsPosInt";
  if (length <= 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_EMPTY, fn);
    return 1;
  }
  // b and e close in on the text between the outer blanks. Text made of blanks alone leaves b ==
  // e.
  size_t b = 0, e = (size_t)length;
  while (b < e && isBlank(text[b])) b++;
  if (b == e) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_BLANK, fn);
    return 1;
  }
  while (e > b && isBlank(text[e - 1])) e--;
  // A minus sign fails either way, and the digits after it pick the id: "-5" is reported as
  // negative, "-x" as not a number.
  if (text[b] == '-') {
    int64_t ignored;
    ERRLIB_PUSH(
        stack, MOD_TRMGR,
        parseDigits(text + b + 1, e - b - 1, &ignored) ? TRMGR_ERR_NEGATIVE : TRMGR_ERR_NOT_NUMBER,
        fn);
    return 1;
  }
  if (!parseDigits(text + b, e - b, value)) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NOT_NUMBER, fn);
    return 1;
  }
  return 0;
}

/* A NUL-terminated heap copy of a parameter text. */
char *copyText(const char *text, int32_t length, const char *in, ERRLIB_ErrorStack *stack) {
  // One byte more than length, for the NUL. The caller owns the copy and gives it back with
  // MMFLAT_Free.
  char *copy = (char *)MMFLAT_New(length + 1, MM_AT(stack));
  if (copy == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_MEMORY, in);
    return nullptr;
  }
  memcpy(copy, text, (size_t)length);
  copy[length] = '\0';
  return copy;
}

// The setters below record their failures under this public name, not their own.
const char *kParamSet = "TrEndPoint_Param_Set";

int32_t setHost(TrEndPoint_Param *param, const char *text, int32_t length,
                ERRLIB_ErrorStack *stack) {
  if (checkBlanks(text, length, stack) != 0) return 1;
  if (length > 255) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_TOO_LONG, kParamSet);
    return 1;
  }
  char *host = copyText(text, length, kParamSet, stack);
  if (host == nullptr) return 1;
  struct in_addr addr;
  int32_t rc = 0;
  // strlen is shorter than length when the text holds a NUL inside. Such a text is refused, since
  // the lookup would see just the part before it. The record's address changes only when the
  // lookup succeeds.
  if (strlen(host) != (size_t)length || GNSKT_Addr_Str2In(host, &addr, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_HOST, kParamSet);
    rc = 1;
  } else {
    param->addr = addr;
  }
  MMFLAT_Free(host, MM_AT(stack));
  return rc;
}

int32_t setPortText(TrEndPoint_Param *param, const char *text, int32_t length,
                    ERRLIB_ErrorStack *stack) {
  if (checkBlanks(text, length, stack) != 0) return 1;
  if (length > 32) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_TOO_LONG, kParamSet);
    return 1;
  }
  char *port = copyText(text, length, kParamSet, stack);
  if (port == nullptr) return 1;
  int32_t rc = 0;
  int64_t number = 0;
  uint16_t service = 0;
  // Numbers are tried first: "8080" is stored as htons(8080), "65535" is out of range, and a text
  // such as "http" fails the number check and is looked up as a TCP service. The number is
  // compared in 64 bits before the cast to 16, so 65616 is refused and does not become 80.
  if (isPosInt(port, length, &number, stack) == 0) {
    if (number == 0) {
      ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_ZERO, kParamSet);
      rc = 1;
    } else if (number > 65534) {
      ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_PORT_RANGE, kParamSet);
      rc = 1;
    } else {
      param->port = htons((uint16_t)number);
    }
  } else if (strlen(port) == (size_t)length &&
             GNSKT_GetServByName(port, "tcp", &service, stack) == 0) {
    /* A service name; the number check's records stay on the stack. */
    param->port = service;
  } else {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SERVICE, kParamSet);
    rc = 1;
  }
  // The number, the service name and the failures all come through here, so the copy is freed on
  // each of these paths.
  MMFLAT_Free(port, MM_AT(stack));
  return rc;
}

int32_t setHostPort(TrEndPoint_Param *param, const char *text, int32_t length,
                    ERRLIB_ErrorStack *stack) {
  if (checkBlanks(text, length, stack) != 0) return 1;
  int32_t id = 0;
  const char *colon = (const char *)memchr(text, ':', (size_t)length);
  // The shortest valid text is "a:1", 3 characters, and the longest is 255 + 1 + 32 = 288. The
  // colon pointer may be null here, so the tests that use it come after the null check.
  if (length < 3)
    id = TRMGR_ERR_TOO_SHORT;
  else if (length > 288)
    id = TRMGR_ERR_TOO_LONG;
  else if (text[0] == ':')
    id = TRMGR_ERR_COLON_FIRST;
  else if (text[length - 1] == ':')
    id = TRMGR_ERR_COLON_LAST;
  else if (colon == nullptr)
    id = TRMGR_ERR_NO_COLON;
  else if (memchr(colon + 1, ':', (size_t)(text + length - colon - 1)) != nullptr)
    id = TRMGR_ERR_COLONS;
  if (id == 0) {
    // "localhost:8080" has 14 characters with the colon at 9, which gives a host of 9 and a port
    // of 14 - 9 - 1 = 4. The total limit alone is not enough: a short host could hide a port text
    // above 32.
    int32_t hostLen = (int32_t)(colon - text);
    int32_t portLen = length - hostLen - 1;
    if (hostLen >= 256 || portLen > 32) id = TRMGR_ERR_PART_TOO_LONG;
  }
  if (id != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, id, kParamSet);
    return 1;
  }
  int32_t hostLen = (int32_t)(colon - text);
  // The host is stored before the port is parsed, so a port that fails leaves the record with the
  // new address and its former port.
  if (setHost(param, text, hostLen, stack) != 0) return 1;
  return setPortText(param, colon + 1, length - hostLen - 1, stack);
}

/* A 4-byte binary value: its length, 0 and negative values refused. */
int32_t binaryValue(const void *value, int32_t length, int32_t *out, ERRLIB_ErrorStack *stack) {
  int32_t id = 0;
  int32_t v = 0;
  if (length < 4)
    id = TRMGR_ERR_TOO_SHORT;
  else if (length > 4)
    id = TRMGR_ERR_TOO_LONG;
  else {
    // Copied bytewise because the caller's value need not be aligned for an int32_t.
    memcpy(&v, value, sizeof v);
    if (v == 0)
      id = TRMGR_ERR_ZERO;
    else if (v < 0)
      id = TRMGR_ERR_NEGATIVE;
  }
  if (id != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, id, kParamSet);
    return 1;
  }
  *out = v;
  return 0;
}

// Negative values do not reach this point: binaryValue refuses them and the text form accepts
// digits alone. The comparison is made on the 64-bit value before it is narrowed, so a saturated
// number is not cut down to a small one.
int32_t setBacklog(TrEndPoint_Param *param, int64_t backlog, ERRLIB_ErrorStack *stack) {
  int32_t id = 0;
  if (backlog == 0)
    id = TRMGR_ERR_ZERO;
  else if (backlog > param->mgr->maxBacklog)
    id = TRMGR_ERR_BACKLOG;
  if (id != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, id, kParamSet);
    return 1;
  }
  param->backlog = (int32_t)backlog;
  return 0;
}

int32_t setBacklogText(TrEndPoint_Param *param, const char *text, int32_t length,
                       ERRLIB_ErrorStack *stack) {
  if (checkBlanks(text, length, stack) != 0) return 1;
  if (length > 32) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_TOO_LONG, kParamSet);
    return 1;
  }
  int64_t number = 0;
  // isPosInt works by length, so unlike the port text this one needs no NUL-terminated copy.
  if (isPosInt(text, length, &number, stack) != 0) return 1;
  return setBacklog(param, number, stack);
}

/* The 6-byte binary address {IPv4 address, port}. */
int32_t addrBin(TrEndPoint_Handle *ep, bool peer, void *buffer, int32_t size, int32_t *length,
                const char *fn, ERRLIB_ErrorStack *stack) {
  if (ep == nullptr || buffer == nullptr || length == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  int32_t id = 0;
  // Only the too-small buffer writes the needed size to *length; after the other failures *length
  // is unchanged.
  if (!connectedRole(ep->role))
    id = TRMGR_ERR_ROLE;
  else if (size <= 0)
    id = TRMGR_ERR_EMPTY;
  else if (size < TREP_ADDRBIN_SIZE) {
    *length = TREP_ADDRBIN_SIZE;
    id = TRMGR_ERR_BUFFER;
  }
  if (id != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
    return 1;
  }
  unsigned char *out = (unsigned char *)buffer;
  // Four address bytes and two port bytes, both in network order, the layout that
  // TrEndPoint_AddrStr_Get reads.
  memcpy(out, peer ? &ep->peerAddr : &ep->localAddr, 4);
  memcpy(out + 4, peer ? &ep->peerPort : &ep->localPort, 2);
  *length = TREP_ADDRBIN_SIZE;
  return 0;
}

int32_t addrStr(TrEndPoint_Handle *ep, bool peer, int32_t form, int32_t mode, char *buffer,
                int32_t size, int32_t *length, const char *fn, ERRLIB_ErrorStack *stack) {
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (!connectedRole(ep->role)) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_ROLE, fn);
    return 1;
  }
  // Packs the address into the 6-byte form and leaves the formatting, and the checks of form,
  // mode, buffer and size, to TrEndPoint_AddrStr_Get.
  unsigned char bin[TREP_ADDRBIN_SIZE];
  memcpy(bin, peer ? &ep->peerAddr : &ep->localAddr, 4);
  memcpy(bin + 4, peer ? &ep->peerPort : &ep->localPort, 2);
  return TrEndPoint_AddrStr_Get(bin, form, mode, buffer, size, length, stack);
}

}  // namespace

/* ===== endpoints ===== */

int32_t TrEndPoint_Create(TRMGR_Handle *mgr, TrEndPoint_Handle **out, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (mgr == nullptr || out == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  TrEndPoint_Handle *ep = newEndpoint(mgr, stack);
  if (ep == nullptr) return 1;
  // With a manager that has no context node the endpoint stays out of the list and its cntxt null,
  // which is how TrEndPoint_Destroy knows that there is nothing to remove.
  if (mgr->cntxt != nullptr && epListAdd(ep, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_EPLIST, fn);
    MMFLAT_Free(ep, MM_AT(stack));
    return 1;
  }
  *out = ep;
  return 0;
}

int32_t TrEndPoint_Destroy(TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  // An open endpoint still owns a socket, and freeing it would lose the descriptor. It has to be
  // closed first.
  if (openState(ep->state)) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, fn);
    return 1;
  }
  /* A failed removal is reported; the endpoint is freed all the same. */
  if (ep->cntxt != nullptr && epListDelete(ep, stack) != 0)
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_EPLIST, fn);
  MMFLAT_Free(ep, MM_AT(stack));
  return 0;
}

int32_t TrEndPoint_ActiveOpen(TrEndPoint_Handle *ep, TrEndPoint_Param *param, int32_t *status,
                              ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (status == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (openSocket(ep, param, TREP_KIND_ACTIVE, fn, stack) != 0) return 1;
  int32_t fd = ep->sock;
  // The flag can be cleared by TrEndPoint_SetNonBlocking before the open. The socket has to be
  // switched before connect, or the connect itself would block.
  if (!(ep->flags & TREP_FLAG_BLOCKING) && GNSKT_NonBlocking(fd, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SOCKET, fn);
    closeSocket(ep);
    return 1;
  }
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = param->port;
  sa.sin_addr = param->addr;
  struct sockaddr_in local;
  if (connect(fd, (struct sockaddr *)&sa, sizeof sa) == 0) {
    // The connection stands, but role and state are set only after the options and the local
    // address succeed. A failure here closes the socket and leaves the endpoint new.
    if (connectionOptions(fd, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_OPTIONS, fn);
      closeSocket(ep);
      return 1;
    }
    if (GNSKT_LocAddr_Get(fd, &local, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SOCKET, fn);
      closeSocket(ep);
      return 1;
    }
    ep->role = TREP_ROLE_ACTIVE;
    ep->state = TREP_STATE_CONNECTED;
    *status = TR_STATUS_CONNECTED;
  } else {
    int err = errno;
    if (err == EINTR || wouldBlock(err) || err == EINPROGRESS) {
      /* The connect goes on; the wait for active open completes it. */
      if (GNSKT_LocAddr_Get(fd, &local, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SOCKET, fn);
        closeSocket(ep);
        return 1;
      }
      // The connection options are not set yet on this path; TrEndPoint_WaitForActiveOpen sets
      // them once the connect is known to have succeeded.
      ep->role = TREP_ROLE_ACTIVE;
      ep->state = TREP_STATE_CONNECTING;
      *status = err == EINTR ? TR_STATUS_EINTR : TR_STATUS_WOULDBLOCK;
    } else {
      ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "connect", "TrEndPoint_Socket_Connect");
      ERRLIB_PUSH(stack, MOD_TRMGR, mapErrno(err, TRMGR_ERR_CONNECT), fn);
      closeSocket(ep);
      return 1;
    }
  }
  // Both successful paths arrive here. For a pending connect these addresses are provisional, and
  // the wait stores them again from the connected socket.
  storeAddress(local, &ep->localAddr, &ep->localPort);
  ep->peerAddr = param->addr;
  ep->peerPort = param->port;
  return 0;
}

int32_t TrEndPoint_WaitForActiveOpen(TrEndPoint_Handle *ep, int32_t timeout,
                                     ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (ep->state != TREP_STATE_CONNECTING) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, fn);
    return 1;
  }
  int32_t events = TR_EV_READ | TR_EV_WRITE, status = 0;
  // A failed wait returns at once: epWait has already aborted the endpoint, or refused the
  // arguments and left it connecting.
  if (epWait(ep, timeout, &events, &status, nullptr, stack) != 0) return 1;
  int32_t id = 0, err = 0;
  // Running out of time counts as a failure here, unlike in TrEndPoint_RecvTimeOut: the endpoint
  // is aborted below and cannot be waited on again.
  if (status == TR_STATUS_TIMEDOUT) {
    id = TRMGR_ERR_CONNECT_TIMEOUT;
  } else {
    int32_t pending = 0;
    struct sockaddr_in local, peer;
    // A socket becomes ready when its connect fails as well as when it succeeds, so the event
    // alone proves nothing. The pending socket error tells the two apart: 0 means connected,
    // ECONNREFUSED becomes TRMGR_ERR_CONNREFUSED.
    if (GNSKT_IntError_Get(ep->sock, &pending, stack) != 0) {
      id = TRMGR_ERR_CONNECT;
    } else if (pending != 0) {
      err = pending;
      id = mapErrno(pending, TRMGR_ERR_CONNECT);
    } else if (GNSKT_LocAddr_Get(ep->sock, &local, stack) != 0 ||
               GNSKT_PeerAddr_Get(ep->sock, &peer, stack) != 0) {
      id = TRMGR_ERR_CONNECT;
    } else if (connectionOptions(ep->sock, stack) != 0) {
      id = TRMGR_ERR_OPTIONS;
    } else {
      storeAddress(local, &ep->localAddr, &ep->localPort);
      storeAddress(peer, &ep->peerAddr, &ep->peerPort);
      ep->role = TREP_ROLE_ACTIVE;
      ep->state = TREP_STATE_CONNECTED;
      return 0;
    }
  }
  // err stays 0 unless the socket itself reported an error, so lastErrno is 0 after a time-out or
  // a failed helper call.
  abortEp(ep, err, id);
  ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
  return 1;
}

int32_t TrEndPoint_PassiveOpen(TrEndPoint_Handle *ep, TrEndPoint_Param *param,
                               ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (openSocket(ep, param, TREP_KIND_PASSIVE, fn, stack) != 0) return 1;
  int32_t fd = ep->sock;
  // Address reuse has to be on before bind to have an effect on it. Close-on-exec keeps the
  // listening socket, and with it the port, out of programs the process starts.
  if (GNSKT_ReUseAddr_On(fd, stack) != 0 || GNSKT_CloseOnExec_On(fd, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_BIND, fn);
    closeSocket(ep);
    return 1;
  }
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = param->port;
  sa.sin_addr = param->addr; /* zero-filled: any address */
  // A failed bind has one transport id whatever its errno; the cause, such as EADDRINUSE, is in
  // the system record below it.
  if (bind(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
    int err = errno;
    ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "bind", "TrEndPoint_Socket_Bind");
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_BIND, fn);
    closeSocket(ep);
    return 1;
  }
  if (listen(fd, param->backlog != 0 ? param->backlog : kDefaultBacklog) != 0) {
    int err = errno;
    ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "listen", "TrEndPoint_Socket_Listen");
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_LISTEN, fn);
    closeSocket(ep);
    return 1;
  }
  ep->role = TREP_ROLE_PASSIVE;
  ep->state = TREP_STATE_LISTENING;
  /* The socket stays blocking: it is accepted from once a request is seen. */
  ep->flags &= ~TREP_FLAG_BLOCKING;
  return 0;
}

int32_t TrEndPoint_Accept(TrEndPoint_Handle *ep, int32_t *status, TrEndPoint_Handle **newEp,
                          ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (ep == nullptr || status == nullptr || newEp == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (ep->state != TREP_STATE_LISTENING) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, fn);
    return 1;
  }
  if (ep->role != TREP_ROLE_PASSIVE) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_ROLE, fn);
    return 1;
  }
  *newEp = nullptr;
  struct sockaddr_in peer;
  socklen_t len = sizeof peer;
  memset(&peer, 0, sizeof peer);
  // This call may wait: the listening socket is a blocking one, so callers first poll for a
  // connection request.
  int fd = accept(ep->sock, (struct sockaddr *)&peer, &len);
  if (fd < 0) {
    int err = errno;
    // An interrupted accept is a success with no new endpoint. Callers must look at *status before
    // they use *newEp, which is null in this case.
    if (err == EINTR) {
      *status = TR_STATUS_EINTR;
      return 0;
    }
    switch (err) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      /* Network errors of the new connection, passed on by Linux: that
       * client is gone, the listener goes on. */
      case ECONNABORTED:
      case EPROTO:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETDOWN:
      case ENETUNREACH: *status = TR_STATUS_WOULDBLOCK; return 0;
    }
    int32_t id = mapErrno(err, TRMGR_ERR_ACCEPT);
    ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "accept", "TrEndPoint_Socket_Accept");
    // Running out of descriptors or buffers can pass, so the listener is kept and a later accept
    // may work. Other errors reaching this point close the listening socket.
    if (err != EMFILE && err != ENOBUFS) abortEp(ep, err, id);
    ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
    return 1;
  }
  // From here on the accepted descriptor belongs to this function until *newEp is set, so the
  // failure paths below close it.
  TrEndPoint_Handle *n = newEndpoint(ep->mgr, stack);
  if (n == nullptr) {
    close(fd);
    return 1;
  }
  n->sock = fd;
  int32_t id = 0;
  struct sockaddr_in local;
  // Registration comes last, so that a failure in this chain leaves no list entry behind and the
  // new endpoint can simply be freed. It is listed only if the listener has a context node.
  if (connectionOptions(fd, stack) != 0)
    id = TRMGR_ERR_OPTIONS;
  else if (GNSKT_LocAddr_Get(fd, &local, stack) != 0)
    id = TRMGR_ERR_SOCKET;
  else if (ep->cntxt != nullptr && epListAdd(n, stack) != 0)
    id = TRMGR_ERR_EPLIST;
  if (id != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
    close(fd);
    MMFLAT_Free(n, MM_AT(stack));
    return 1;
  }
  n->role = TREP_ROLE_ACCEPTED;
  n->state = TREP_STATE_CONNECTED;
  // The peer address is the one accept filled in; the local one comes from the new socket, which
  // has a concrete address even when the listener is bound to any.
  storeAddress(local, &n->localAddr, &n->localPort);
  storeAddress(peer, &n->peerAddr, &n->peerPort);
  *newEp = n;
  *status = TR_STATUS_ACCEPTED;
  return 0;
}

int32_t TrEndPoint_SetId(TrEndPoint_Handle *ep, int32_t sock, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (ep->role != TREP_ROLE_NEW) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_ROLE, fn);
    return 1;
  }
  if (ep->state != TREP_STATE_NEW) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, fn);
    return 1;
  }
  struct sockaddr_in peer, local;
  memset(&peer, 0, sizeof peer);
  // This lookup also proves that the descriptor is a connected socket, since one without a peer
  // fails it.
  if (GNSKT_PeerAddr_Get(sock, &peer, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SOCKET, fn);
    return 1;
  }
  if (peer.sin_family != AF_INET) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_PROTOCOL, fn);
    return 1;
  }
  if (GNSKT_LocAddr_Get(sock, &local, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SOCKET, fn);
    return 1;
  }
  // Nothing is stored until the checks have passed, so after a failure the caller still owns the
  // descriptor. From here the endpoint owns it, and closing the endpoint closes it.
  ep->sock = sock;
  ep->role = TREP_ROLE_ACCEPTED;
  ep->state = TREP_STATE_CONNECTED;
  storeAddress(local, &ep->localAddr, &ep->localPort);
  storeAddress(peer, &ep->peerAddr, &ep->peerPort);
  return 0;
}

int32_t TrEndPoint_GetId(TrEndPoint_Handle *ep, int32_t *sock, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (ep == nullptr || sock == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  // Only a new endpoint is refused. After a close or an abort the call succeeds and gives -1.
  if (ep->state == TREP_STATE_NEW) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, fn);
    return 1;
  }
  *sock = ep->sock;
  return 0;
}

int32_t TrEndPoint_SetBlocking(TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (!openState(ep->state)) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, fn);
    return 1;
  }
  if (GNSKT_Blocking(ep->sock, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SOCKET, fn);
    return 1;
  }
  // The flag follows the socket and is left alone when the switch fails. TrEndPoint_TCP_Send
  // chooses between its full loop and a single try by this flag, so the two must agree.
  ep->flags |= TREP_FLAG_BLOCKING;
  return 0;
}

int32_t TrEndPoint_SetNonBlocking(TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  // Tested before the state, because a new endpoint is not in an open state and has no socket to
  // switch.
  if (ep->role == TREP_ROLE_NEW) {
    /* The next active open makes its socket non-blocking. */
    ep->flags &= ~TREP_FLAG_BLOCKING;
    return 0;
  }
  if (!openState(ep->state)) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, fn);
    return 1;
  }
  // As in TrEndPoint_SetBlocking, the socket is switched first and the flag only on success.
  if (GNSKT_NonBlocking(ep->sock, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SOCKET, fn);
    return 1;
  }
  ep->flags &= ~TREP_FLAG_BLOCKING;
  return 0;
}

int32_t TrEndPoint_TCP_Send(TrEndPoint_Handle *ep, const void *data, uint32_t length,
                            int32_t *status, uint32_t *count, int32_t *err, int32_t *errId,
                            ERRLIB_ErrorStack *stack) {
  const char *p = (const char *)data;
  *count = 0;
  if (ep->flags & TREP_FLAG_BLOCKING) {
    /* Every byte goes out; a signal only repeats the call. */
    uint32_t sent = 0;
    while (sent < length) {
      // The kernel may take part of the data: of 10 bytes, a first call that takes 6 is followed
      // by one for the 4 at p + 6. MSG_NOSIGNAL makes a broken connection return EPIPE instead of
      // raising SIGPIPE, which by default ends the process.
      ssize_t n = send(ep->sock, p + sent, length - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        *err = errno;
        break;
      }
      sent += (uint32_t)n;
      *count = sent;
    }
    // A length of 0 skips the loop and counts as sent. After a break *count keeps the bytes that
    // went out before the error.
    if (sent == length) {
      *status = TR_STATUS_SENT;
      return 0;
    }
  } else {
    // One try only. *count may be below length, and the caller has to send the rest.
    ssize_t n = send(ep->sock, p, length, MSG_NOSIGNAL);
    if (n >= 0) {
      *count = (uint32_t)n;
      *status = TR_STATUS_SENT;
      return 0;
    }
    *err = errno;
    // Neither case is a failure, so *err is cleared again and the endpoint lives on; *count is 0
    // and the caller repeats the send.
    if (*err == EINTR || wouldBlock(*err)) {
      *status = *err == EINTR ? TR_STATUS_EINTR : TR_STATUS_WOULDBLOCK;
      *err = 0;
      return 0;
    }
  }
  *errId = mapErrno(*err, TRMGR_ERR_SOCKET);
  // This function only records and reports. TrEndPoint_Send aborts the endpoint and adds the
  // transport record.
  ERRLIB_PUSH_OS(stack, MOD_TCPIP, *err, "send", "TrEndPoint_Socket_Send");
  return 1;
}

int32_t TrEndPoint_TCP_Recv(TrEndPoint_Handle *ep, void *buffer, uint32_t size, int32_t *status,
                            uint32_t *count, int32_t *err, int32_t *errId,
                            ERRLIB_ErrorStack *stack) {
  *count = 0;
  if (size == 0) {
    /* Nothing asked, nothing read: an empty read is not the peer's release. */
    *status = TR_STATUS_RECEIVED;
    return 0;
  }
  // One receive gives what has arrived, up to size, which may be less than was asked; callers that
  // need a full block repeat it.
  ssize_t n = recv(ep->sock, buffer, size, 0);
  if (n > 0) {
    *count = (uint32_t)n;
    *status = TR_STATUS_RECEIVED;
    return 0;
  }
  // With a size above 0, a result of 0 bytes means that the peer has ended its side of the stream.
  if (n == 0) {
    *status = TR_STATUS_ORDREL;
    return 0;
  }
  int e = errno;
  if (e == EINTR || wouldBlock(e)) {
    *status = e == EINTR ? TR_STATUS_EINTR : TR_STATUS_WOULDBLOCK;
    return 0;
  }
  *err = e;
  *errId = mapErrno(e, TRMGR_ERR_SOCKET);
  ERRLIB_PUSH_OS(stack, MOD_TCPIP, e, "recv", "TrEndPoint_Socket_Recv");
  return 1;
}

int32_t TrEndPoint_Send(TrEndPoint_Handle *ep, const void *data, uint32_t length, int32_t *status,
                        uint32_t *count, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (ep == nullptr || data == nullptr || status == nullptr || count == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  *count = 0;
  // The size limit is checked before the state, so an oversized send to a closed endpoint is
  // reported as oversized.
  if (checkTsdu(ep, length, fn, stack) != 0) return 1;
  // Sending stays allowed once the peer has released its side, since only that direction has
  // ended.
  if (ep->state != TREP_STATE_CONNECTED && ep->state != TREP_STATE_RELEASED) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, fn);
    return 1;
  }
  int32_t err = 0, id = 0;
  if (ep->send(ep, data, length, status, count, &err, &id, stack) != 0) {
    // An aborted endpoint has lost its socket. *count still holds what was sent before the error.
    abortEp(ep, err, id);
    ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
    return 1;
  }
  return 0;
}

int32_t TrEndPoint_Recv(TrEndPoint_Handle *ep, void *buffer, uint32_t size, int32_t *status,
                        uint32_t *count, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (ep == nullptr || buffer == nullptr || status == nullptr || count == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  *count = 0;
  if (checkTsdu(ep, size, fn, stack) != 0) return 1;
  if (ep->state != TREP_STATE_CONNECTED) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, fn);
    return 1;
  }
  return receiveOnce(ep, buffer, size, status, count, fn, stack);
}

int32_t TrEndPoint_RecvTimeOut(TrEndPoint_Handle *ep, int32_t timeout, void *buffer, uint32_t size,
                               void *interrupt, int32_t *status, uint32_t *count,
                               ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (ep == nullptr || buffer == nullptr || status == nullptr || count == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  *count = 0;
  // epWait makes the same check; done here, the record carries this function's name and comes
  // before the size and state checks.
  if (timeout < 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_TIMEOUT_NEG, fn);
    return 1;
  }
  if (checkTsdu(ep, size, fn, stack) != 0) return 1;
  if (ep->state != TREP_STATE_CONNECTED) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, fn);
    return 1;
  }
  int32_t events = TR_EV_READ | (interrupt != nullptr ? TR_EV_INTERRUPTIBLE : 0);
  if (epWait(ep, timeout, &events, status, interrupt, stack) != 0) return 1;
  // A time-out returns 0 with *count 0 and the endpoint still connected, so *status is what
  // separates it from received data.
  if (*status == TR_STATUS_TIMEDOUT) return 0;
  return receiveOnce(ep, buffer, size, status, count, "TrEndPoint_RecvTimed_P", stack);
}

int32_t TrEndPoint_Poll(TrEndPoint_Handle *ep, int32_t timeout, int32_t *status, int32_t *events,
                        void *interrupt, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (ep == nullptr || status == nullptr || events == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  // A connecting endpoint is refused, since TrEndPoint_WaitForActiveOpen finishes that state, and
  // so is a released one. *events carries the request in and the result out.
  if (ep->state != TREP_STATE_LISTENING && ep->state != TREP_STATE_CONNECTED) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, fn);
    return 1;
  }
  return epWait(ep, timeout, events, status, interrupt, stack);
}

int32_t TrEndPoint_Shutdown(TrEndPoint_Handle *ep, int32_t direction, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  int how;
  switch (direction) {
    case 1: how = SHUT_RD; break;
    case 2: how = SHUT_WR; break;
    case 3: how = SHUT_RDWR; break;
    default: ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SHUTDOWN_DIR, fn); return 1;
  }
  if (!openState(ep->state)) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, fn);
    return 1;
  }
  // A successful shutdown leaves the socket open and the state as it was, so the endpoint still
  // has to be closed.
  if (shutdown(ep->sock, how) != 0) {
    int err = errno;
    int32_t id = (err == EINTR || wouldBlock(err)) ? 0 : mapErrno(err, TRMGR_ERR_SOCKET);
    ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "shutdown", "TrEndPoint_Socket_Shutdown");
    abortEp(ep, err, id);
    ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
    return 1;
  }
  return 0;
}

int32_t TrEndPoint_OrdRel(TrEndPoint_Handle *ep, int32_t mode, int32_t timeout,
                          ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (!openState(ep->state)) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, fn);
    return 1;
  }
  // Mode 1 first waits for the peer to finish; with another mode the socket is closed at once and
  // timeout is not used.
  if (mode == 1) {
    if (ep->state != TREP_STATE_LISTENING && ep->state != TREP_STATE_CONNECTED) {
      ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, "TrEndPoint_Poll");
      return 1;
    }
    int32_t events = TR_EV_READ, status = 0;
    if (epWait(ep, timeout, &events, &status, nullptr, stack) != 0) return 1;
    // A peer that stays silent for the whole time-out does not stop the close: a warning is
    // recorded and the socket is closed below.
    if (status == TR_STATUS_TIMEDOUT) {
      ERRLIB_Push(stack, SEV_WARNING, MOD_SESPROTO, SES_ERR_RELEASE_TIMEOUT, nullptr, fn, __LINE__,
                  nullptr);
    } else {
      char byte;
      uint32_t count = 0;
      // Readiness does not tell data from the end of the stream, so one byte is asked for: an
      // orderly end gives TR_STATUS_ORDREL, and any other status refuses the release. A byte that
      // did arrive has been taken from the stream.
      if (receiveOnce(ep, &byte, 1, &status, &count, fn, stack) != 0) return 1;
      if (status != TR_STATUS_ORDREL) {
        /* The peer still sends: the connection stays open. */
        ERRLIB_Push(stack, SEV_ERROR, MOD_SESPROTO, SES_ERR_RELEASE_DATA, nullptr, fn, __LINE__,
                    nullptr);
        return 1;
      }
    }
  }
  // The socket is forgotten before the close, because Linux releases the descriptor even when
  // close reports an error. A second close could hit a descriptor opened by another thread
  // meanwhile.
  int fd = ep->sock;
  ep->sock = -1;
  if (close(fd) != 0) {
    int err = errno;
    int32_t id = mapErrno(err, TRMGR_ERR_SOCKET);
    ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "close", "TrEndPoint_Socket_Close");
    ep->lastErrno = err;
    ep->lastError = id;
    ep->state = TREP_STATE_ABORTED;
    ERRLIB_Push(stack, SEV_WARNING, MOD_SESPROTO, id, nullptr, fn, __LINE__, nullptr);
    return 1;
  }
  ep->state = TREP_STATE_CLOSED;
  return 0;
}

// Closes without waiting for the peer; the state checks of TrEndPoint_OrdRel apply.
int32_t TrEndPoint_Close(TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack) {
  return TrEndPoint_OrdRel(ep, 0, 0, stack);
}

int32_t TrEndPoint_SendInterrupt(TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (ep->state != TREP_STATE_CONNECTED) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, fn);
    return 1;
  }
  const char mark = '0';
  // Sends one byte as TCP urgent data. A peer polling for POLLPRI is woken by it, which epWait
  // reports as TR_EV_EXCEPT.
  if (send(ep->sock, &mark, 1, MSG_OOB | MSG_NOSIGNAL) != 1) {
    int err = errno;
    ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "send", fn);
    abortEp(ep, err, TRMGR_ERR_SOCKET);
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SOCKET, fn);
    return 1;
  }
  return 0;
}

int32_t TrEndPoint_SetTls(TrEndPoint_Handle *ep, void *context, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  int32_t id;
  // The call fails in each case and the chain only chooses the reason. A connected endpoint gets
  // TRMGR_ERR_TLS, while wrong pointers, roles and states are told apart first.
  if (ep == nullptr || context == nullptr)
    id = TRMGR_ERR_NULLPTR;
  else if (!connectedRole(ep->role))
    id = TRMGR_ERR_ROLE;
  else if (ep->state == TREP_STATE_CONNECTED)
    id = TRMGR_ERR_TLS; /* this transport has no TLS */
  else
    id = TRMGR_ERR_STATE;
  ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
  return 1;
}

int32_t TrEndPoint_GetTlsInfo(TrEndPoint_Handle *ep, void **, ERRLIB_ErrorStack *stack) {
  ERRLIB_PUSH(stack, MOD_TRMGR, ep == nullptr ? TRMGR_ERR_NULLPTR : TRMGR_ERR_TLS, __func__);
  return 1;
}

// Cancels nothing and leaves the endpoint as it is; the flag comes back as 0.
int32_t TrEndPoint_CancelAIO(TrEndPoint_Handle *ep, int32_t *flag, ERRLIB_ErrorStack *stack) {
  if (ep == nullptr || flag == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, __func__);
    return 1;
  }
  *flag = 0;
  return 0;
}

/* ===== parameter records ===== */

int32_t TrEndPoint_Param_Create(TRMGR_Handle *mgr, int32_t kind, TrEndPoint_Param **out,
                                ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  int32_t id = 0;
  if (out == nullptr)
    id = TRMGR_ERR_NULLPTR;
  else if (mgr == nullptr || mgr->protocol != TRMGR_PROTOCOL_TCP)
    id = TRMGR_ERR_PROTOCOL;
  else if (kind != TREP_KIND_ACTIVE && kind != TREP_KIND_PASSIVE)
    id = TRMGR_ERR_ROLE;
  if (id != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
    return 1;
  }
  // The cleared record has usable defaults: address 0 is the any address of a passive open and
  // backlog 0 selects the default. Port 0 means not set, and an open refuses it. The caller frees
  // the record with TrEndPoint_Param_Destroy.
  TrEndPoint_Param *p = (TrEndPoint_Param *)MMFLAT_NewClear(sizeof *p, MM_AT(stack));
  if (p == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_MEMORY, fn);
    return 1;
  }
  p->mgr = mgr;
  p->kind = kind;
  *out = p;
  return 0;
}

int32_t TrEndPoint_Param_Set(TrEndPoint_Param *param, int32_t type, const void *value,
                             int32_t length, ERRLIB_ErrorStack *stack) {
  int32_t id = 0;
  // Checked here once for all types, so the setters below can rely on a non-null value, a length
  // of at least 1 and a TCP manager.
  if (param == nullptr || value == nullptr)
    id = TRMGR_ERR_NULLPTR;
  else if (length <= 0)
    id = TRMGR_ERR_EMPTY;
  else if (param->mgr == nullptr || param->mgr->protocol != TRMGR_PROTOCOL_TCP)
    id = TRMGR_ERR_PROTOCOL;
  else if (param->kind != TREP_KIND_ACTIVE && param->kind != TREP_KIND_PASSIVE)
    id = TRMGR_ERR_ROLE;
  if (id != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, id, kParamSet);
    return 1;
  }
  const char *text = (const char *)value;
  int32_t number = 0;
  switch (type) {
    case TREP_PARAM_HOST: return setHost(param, text, length, stack);
    case TREP_PARAM_HOSTPORT: return setHostPort(param, text, length, stack);
    case TREP_PARAM_PORT:
      if (binaryValue(value, length, &number, stack) != 0) return 1;
      // The binary port comes in host order and 65534 is the highest accepted, the same limit as
      // for the text form. Zero and negative values were refused by binaryValue.
      if (number >= 65535) {
        ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_PORT_RANGE, kParamSet);
        return 1;
      }
      param->port = htons((uint16_t)number);
      return 0;
    case TREP_PARAM_PORTTEXT: return setPortText(param, text, length, stack);
    case TREP_PARAM_BACKLOG:
      if (binaryValue(value, length, &number, stack) != 0) return 1;
      return setBacklog(param, number, stack);
    case TREP_PARAM_BACKLOGTEXT: return setBacklogText(param, text, length, stack);
    default: ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_PARAM_TYPE, kParamSet); return 1;
  }
}

int32_t TrEndPoint_Param_Destroy(TrEndPoint_Param *param, ERRLIB_ErrorStack *stack) {
  if (param == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, __func__);
    return 1;
  }
  MMFLAT_Free(param, MM_AT(stack));
  return 0;
}

/* ===== endpoint id strings ===== */

int32_t TrEndPoint_TrEpIdStr_Put(TRMGR_Handle *mgr, int32_t sock, char *buffer, int32_t size,
                                 int32_t *length, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (mgr == nullptr || buffer == nullptr || length == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (size <= 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_EMPTY, fn);
    return 1;
  }
  char text[32];
  // A protocol numbered 2 and socket 17 give "2:17". Two int32_t values take at most 11 characters
  // each, so the text fits in the 32 bytes.
  int n = snprintf(text, sizeof text, "%d:%d", (int)mgr->protocol, (int)sock);
  *length = n;
  // The NUL needs room too, so a text of 4 characters needs a size of 5. *length is set before
  // this test and tells the caller how much was missing.
  if (n >= size) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_BUFFER, fn);
    return 1;
  }
  memcpy(buffer, text, (size_t)n + 1);
  return 0;
}

int32_t TrEndPoint_TrEpIdStr_Get(TRMGR_Handle *mgr, const char *text, int32_t *sock,
                                 ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (mgr == nullptr || text == nullptr || sock == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  size_t n = strlen(text);
  const char *colon = strchr(text, ':');
  int32_t id = 0;
  // An empty text skips both position tests and is reported as having no colon. Once the chain has
  // passed, there is exactly one colon with text on both sides.
  if (n > 0 && text[0] == ':')
    id = TRMGR_ERR_COLON_FIRST;
  else if (n > 0 && text[n - 1] == ':')
    id = TRMGR_ERR_COLON_LAST;
  else if (colon == nullptr)
    id = TRMGR_ERR_NO_COLON;
  else if (strchr(colon + 1, ':') != nullptr)
    id = TRMGR_ERR_COLONS;
  int64_t protocol = -1, fd = -1;
  if (id == 0) {
    // The number must match this manager's protocol. parseDigits takes no sign, so "-1" is refused
    // as a socket, and its saturated result for an oversized number is above INT32_MAX and fails
    // the range test.
    if (!parseDigits(text, (size_t)(colon - text), &protocol) || protocol != mgr->protocol)
      id = TRMGR_ERR_PROTOCOL;
    else if (!parseDigits(colon + 1, strlen(colon + 1), &fd) || fd > INT32_MAX)
      id = TRMGR_ERR_NOT_NUMBER;
  }
  if (id != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
    return 1;
  }
  *sock = (int32_t)fd;
  return 0;
}

/* ===== addresses ===== */

int32_t TrEndPoint_PeerAddrBin_Get(TrEndPoint_Handle *ep, void *buffer, int32_t size,
                                   int32_t *length, ERRLIB_ErrorStack *stack) {
  return addrBin(ep, true, buffer, size, length, "TrEndPoint_PeerAddrBin_Get", stack);
}

int32_t TrEndPoint_LocalAddrBin_Get(TrEndPoint_Handle *ep, void *buffer, int32_t size,
                                    int32_t *length, ERRLIB_ErrorStack *stack) {
  return addrBin(ep, false, buffer, size, length, "TrEndPoint_LocalAddrBin_Get", stack);
}

int32_t TrEndPoint_AddrStr_Get(const void *addr, int32_t form, int32_t mode, char *buffer,
                               int32_t size, int32_t *length, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  int32_t id = 0;
  if (addr == nullptr || buffer == nullptr || length == nullptr)
    id = TRMGR_ERR_NULLPTR;
  else if (size <= 0)
    id = TRMGR_ERR_EMPTY;
  else if (form < TREP_ADDR_HOST || form > TREP_ADDR_DOT)
    id = TRMGR_ERR_FORM;
  else if (mode != TREP_ADDR_NUMERIC && mode != TREP_ADDR_NAMES)
    id = TRMGR_ERR_MODE;
  if (id != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
    return 1;
  }
  struct in_addr in;
  uint16_t port;
  // The 6 bytes may lie at any alignment, hence the copies. Both values stay in network order.
  memcpy(&in, addr, 4);
  memcpy(&port, (const unsigned char *)addr + 4, 2);

  char host[256];
  char portText[64];
  char *service = nullptr;
  if (mode == TREP_ADDR_NUMERIC) {
    if (inet_ntop(AF_INET, &in, host, sizeof host) == nullptr) {
      ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SOCKET, fn);
      return 1;
    }
  } else if (GNSKT_Addr_In2Str(in, host, 255, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SOCKET, fn);
    return 1;
  }
  snprintf(portText, sizeof portText, "%u", (unsigned)ntohs(port));
  // The service is looked up only when names are wanted and the form shows a port. The name it
  // gives is released at the end of this function.
  if (mode == TREP_ADDR_NAMES && form != TREP_ADDR_HOST &&
      GNSKT_GetServByPort(port, "tcp", &service, stack) != 0) {
    ERRLIB_Error *newest = nullptr;
    if (ERRLIB_ErrorStack_PeekLastError(stack, &newest) != 0 || newest == nullptr ||
        (newest->id != 3 && newest->id != 6)) {
      ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SOCKET, fn);
      return 1;
    }
    /* No service of that port: its number stands, and nothing is reported. */
    ERRLIB_ErrorStack_Clear(stack);
    service = nullptr;
  }
  const char *sep = form == TREP_ADDR_COLON ? ":" : form == TREP_ADDR_DOTDOT ? ".." : ".";
  // The service name replaces the number when one was found.
  const char *portPart = service != nullptr ? service : portText;
  size_t n = strlen(host);
  if (form != TREP_ADDR_HOST) n += strlen(sep) + strlen(portPart);
  *length = (int32_t)n;
  int32_t rc = 0;
  if (n >= (size_t)size) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_BUFFER, fn);
    rc = 1;
  } else if (form == TREP_ADDR_HOST) {
    memcpy(buffer, host, n + 1);
  } else {
    snprintf(buffer, (size_t)size, "%s%s%s", host, sep, portPart);
  }
  // Reached by the too-small buffer as well as by success, so the service name is released in both
  // cases.
  MMFLAT_Free(service, MM_AT(stack));
  return rc;
}

int32_t TrEndPoint_PeerAddrStr_Get(TrEndPoint_Handle *ep, int32_t form, int32_t mode, char *buffer,
                                   int32_t size, int32_t *length, ERRLIB_ErrorStack *stack) {
  return addrStr(ep, true, form, mode, buffer, size, length, "TrEndPoint_PeerAddrStr_Get", stack);
}

int32_t TrEndPoint_LocalAddrStr_Get(TrEndPoint_Handle *ep, int32_t form, int32_t mode, char *buffer,
                                    int32_t size, int32_t *length, ERRLIB_ErrorStack *stack) {
  return addrStr(ep, false, form, mode, buffer, size, length, "TrEndPoint_LocalAddrStr_Get", stack);
}
