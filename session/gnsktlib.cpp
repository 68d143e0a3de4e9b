/*
 * Wraps socket options, blocking mode, address queries and host and service look-ups so that each
 * returns an int32_t, 0 for success, and failures leave records on the caller's error stack. The
 * public GNSKT_ functions mostly fix the option and the names to record, then hand over to the
 * helpers in the unnamed namespace. Look-ups run through runLookup, which retries a reentrant
 * resolver call in a growing Scratch buffer, and results are copied out before that buffer goes.
 * No state is kept between calls, so GNSKT_Init and GNSKT_DeInit have nothing to do.
 */
#include "session/gnsktlib.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "runtime/mmflat.h"

/* Copies handed to the caller carry this library's source name. */
#define GNSKT_MM(stack) (stack), "gnsktlib.c", __LINE__

namespace {

// A non-zero `on` makes the socket non-blocking. The two names go into different records: sockIn
// into the operating system's, ownIn into this module's, so changing either changes what callers
// find on the stack.
int32_t setBlockingMode(int32_t sock, int on, const char *sockIn, const char *ownIn,
                        ERRLIB_ErrorStack *stack) {
  int arg = on;
  if (ioctl(sock, FIONBIO, &arg) != 0) {
    // errno is saved before the first push because the error library's own calls could overwrite
    // it. The operating system's record goes on first and this module's on top of it, an order the
    // other option helpers share.
    int err = errno;
    ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "ioctl", sockIn);
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_CALL, ownIn);
    return 1;
  }
  return 0;
}

int32_t getOption(int32_t sock, int level, int option, void *value, socklen_t size, const char *fn,
                  ERRLIB_ErrorStack *stack) {
  // The null check sits here so that all the getters report a missing result pointer with the same
  // record, under the name of the public function in fn.
  if (value == nullptr) {
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_NULLPTR, fn);
    return 1;
  }
  socklen_t len = size;
  if (getsockopt(sock, level, option, value, &len) != 0) {
    int err = errno;
    ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "getsockopt", fn);
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_CALL, fn);
    return 1;
  }
  return 0;
}

int32_t getIntOption(int32_t sock, int level, int option, int32_t *value, const char *fn,
                     ERRLIB_ErrorStack *stack) {
  // A null pointer is passed on only to have getOption push its record; it returns before the size
  // of 0 is used.
  if (value == nullptr) return getOption(sock, level, option, nullptr, 0, fn, stack);
  // The option is read into a local int, so the caller's value stays untouched when getsockopt
  // fails.
  int v = 0;
  if (getOption(sock, level, option, &v, sizeof v, fn, stack) != 0) return 1;
  *value = v;
  return 0;
}

int32_t setOption(int32_t sock, int level, int option, const void *value, socklen_t size,
                  const char *sockIn, const char *ownIn, ERRLIB_ErrorStack *stack) {
  if (setsockopt(sock, level, option, value, size) != 0) {
    int err = errno;
    ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "setsockopt", sockIn);
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_CALL, ownIn);
    return 1;
  }
  return 0;
}

int32_t setIntOption(int32_t sock, int level, int option, int value, const char *sockIn,
                     const char *ownIn, ERRLIB_ErrorStack *stack) {
  // Taking the address of the by-value parameter is enough, since setsockopt reads the value
  // during the call.
  return setOption(sock, level, option, &value, sizeof value, sockIn, ownIn, stack);
}

int32_t socketAddress(int32_t sock, bool peer, struct sockaddr_in *addr, const char *fn,
                      ERRLIB_ErrorStack *stack) {
  if (addr == nullptr) {
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_NULLPTR, fn);
    return 1;
  }
  socklen_t len = sizeof *addr;
  // Both calls fill in the port and address in network byte order; callers need ntohs and ntohl to
  // read them as numbers.
  int rc = peer ? getpeername(sock, (struct sockaddr *)addr, &len)
                : getsockname(sock, (struct sockaddr *)addr, &len);
  if (rc != 0) {
    int err = errno;
    ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, peer ? "getpeername" : "getsockname", fn);
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_CALL, fn);
    return 1;
  }
  return 0;
}

/* Scratch space of the reentrant look-ups: a local buffer first, grown on the
 * heap while the call answers ERANGE. */
class Scratch {
 public:
  // The object owns heap_, and a copy would free the same block twice, so it is handed on by
  // reference, as runLookup does.
  ~Scratch() { MMFLAT_Free(heap_, GNSKT_MM(nullptr)); }
  // The pointer changes with a successful grow, so data and size have to be fetched again for each
  // attempt.
  char *data() { return heap_ != nullptr ? heap_ : local_; }
  size_t size() const { return size_; }
  /* false when the limit is reached or memory is short (the memory manager's
   * record is then on the stack). */
  bool grow(ERRLIB_ErrorStack *stack, bool *noMemory) {
    // Doubling from 2048 reaches the limit of 1048576 after nine growths; the tenth request is
    // refused here with noMemory left as it was, which tells the caller that the limit and not the
    // allocation stopped it.
    if (size_ >= kLimit) return false;
    size_t n = size_ * 2;
    char *p = (char *)MMFLAT_New((int32_t)n, GNSKT_MM(stack));
    if (p == nullptr) {
      *noMemory = true;
      return false;
    }
    // The old block is freed only after the new one exists, so a failed growth leaves the buffer
    // usable. Nothing is copied across, because the look-up is run again from the start and
    // refills it.
    MMFLAT_Free(heap_, GNSKT_MM(nullptr));
    heap_ = p;
    size_ = n;
    return true;
  }

 private:
  static const size_t kLimit = 1 << 20;
  char local_[2048];
  char *heap_ = nullptr;
  size_t size_ = sizeof local_;
};

/* Outcome of an internal look-up. */
enum Lookup { FOUND = 0, NOT_FOUND = 1, NO_MEMORY = 2 };

/* Runs a reentrant look-up call(buffer, size, &found) until it needs no more
 * room; gives the errno to record when nothing was found. */
template <typename Call>
Lookup runLookup(Scratch &scratch, Call call, int *errOut, ERRLIB_ErrorStack *stack) {
  for (;;) {
    bool found = false;
    // Cleared so that a call which returns 0 without a result cannot be blamed on an error left by
    // earlier code.
    errno = 0;
    int rc = call(scratch.data(), scratch.size(), &found);
    // The reentrant calls return their error number directly; errno counts only when they return
    // 0. A plain miss can therefore give 0 as the number to record.
    int err = rc != 0 ? rc : errno;
    if (rc == 0 && found) return FOUND;
    if (rc == ERANGE) {
      bool noMemory = false;
      // Only ERANGE leads to another round. When the size limit is reached, the code falls through
      // and ends as NOT_FOUND with ERANGE as the recorded error.
      if (scratch.grow(stack, &noMemory)) continue;
      if (noMemory) return NO_MEMORY;
    }
    *errOut = err;
    return NOT_FOUND;
  }
}

/* First IPv4 address of a host name. */
Lookup hostByName(const char *host, struct in_addr *addr, int *err, ERRLIB_ErrorStack *stack) {
  // The result's pointers lead into this buffer, so the address has to be copied out before the
  // function returns.
  Scratch scratch;
  struct hostent he;
  struct hostent *result = nullptr;
  Lookup rc = runLookup(
      scratch,
      [&](char *buf, size_t size, bool *found) {
        int herr = 0;
        // herr is required by the call but not passed on; the recorded error comes from the return
        // value or errno.
        int r = gethostbyname_r(host, &he, buf, size, &result, &herr);
        *found = result != nullptr && result->h_addrtype == AF_INET &&
                 result->h_length == (int)sizeof *addr && result->h_addr_list[0] != nullptr;
        return r;
      },
      err, stack);
  // The bytes are copied as they come, in network byte order. Only the first entry is used, even
  // if the host has several addresses.
  if (rc == FOUND) memcpy(addr, result->h_addr_list[0], sizeof *addr);
  return rc;
}

/* Official name of an address, as a new copy. */
Lookup hostByAddr(struct in_addr addr, char **name, int *err, ERRLIB_ErrorStack *stack) {
  Scratch scratch;
  struct hostent he;
  struct hostent *result = nullptr;
  Lookup rc = runLookup(
      scratch,
      [&](char *buf, size_t size, bool *found) {
        int herr = 0;
        int r = gethostbyaddr_r(&addr, sizeof addr, AF_INET, &he, buf, size, &result, &herr);
        *found = result != nullptr && result->h_name != nullptr;
        return r;
      },
      err, stack);
  // On this path *name is not written, so a caller that set it to null beforehand can still rely
  // on that. After the copy below, the caller owns the string.
  if (rc != FOUND) return rc;
  *name = MMFLAT_StrDup(result->h_name, GNSKT_MM(stack));
  return *name != nullptr ? FOUND : NO_MEMORY;
}

/* A service look-up by one of the reentrant getserv* calls; nothing found is
 * reported with the call's record and id 3. */
class ServiceLookup {
 public:
  template <typename Call>
  const struct servent *run(Call call, const char *callName, const char *sockIn, const char *ownIn,
                            ERRLIB_ErrorStack *stack) {
    struct servent *result = nullptr;
    int err = 0;
    Lookup rc = runLookup(
        scratch_,
        [&](char *buf, size_t size, bool *found) {
          int r = call(&se_, buf, size, &result);
          *found = result != nullptr && result->s_name != nullptr;
          return r;
        },
        &err, stack);
    // The entry points into scratch_ and se_, so it is valid only while this ServiceLookup lives
    // and until its next run.
    if (rc == FOUND) return result;
    // NO_MEMORY adds nothing here, as the memory manager has already left its record; the caller
    // sees null in both cases.
    if (rc == NOT_FOUND) {
      ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, callName, sockIn);
      ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_NOTFOUND, ownIn);
    }
    return nullptr;
  }

 private:
  Scratch scratch_;
  struct servent se_;
};

int32_t copyName(const char *text, char **name, ERRLIB_ErrorStack *stack) {
  *name = MMFLAT_StrDup(text, GNSKT_MM(stack));
  // A failed copy pushes no record of this module; the stack was given to the memory manager for
  // that.
  return *name != nullptr ? 0 : 1;
}

}  // namespace

int32_t GNSKT_Init(void) { return 0; }

int32_t GNSKT_DeInit(void) { return 0; }

int32_t GNSKT_Blocking(int32_t sock, ERRLIB_ErrorStack *stack) {
  // FIONBIO takes 1 for non-blocking, so blocking mode is the 0 here.
  return setBlockingMode(sock, 0, "GnSktBlocking", "GNSKT_Blocking", stack);
}

int32_t GNSKT_NonBlocking(int32_t sock, ERRLIB_ErrorStack *stack) {
  return setBlockingMode(sock, 1, "GnSktNonBlocking", "GNSKT_NonBlocking", stack);
}

int32_t GNSKT_RcvBuf_Get(int32_t sock, int32_t *value, ERRLIB_ErrorStack *stack) {
  return getIntOption(sock, SOL_SOCKET, SO_RCVBUF, value, "GNSKT_RcvBuf_Get", stack);
}

int32_t GNSKT_SndBuf_Get(int32_t sock, int32_t *value, ERRLIB_ErrorStack *stack) {
  return getIntOption(sock, SOL_SOCKET, SO_SNDBUF, value, "GNSKT_SndBuf_Get", stack);
}

int32_t GNSKT_Linger_Get(int32_t sock, struct linger *value, ERRLIB_ErrorStack *stack) {
  // sizeof does not evaluate its operand, so a null value gets as far as getOption and is reported
  // there.
  return getOption(sock, SOL_SOCKET, SO_LINGER, value, sizeof *value, "GNSKT_Linger_Get", stack);
}

int32_t GNSKT_SndLoWat_Get(int32_t sock, int32_t *value, ERRLIB_ErrorStack *stack) {
  return getIntOption(sock, SOL_SOCKET, SO_SNDLOWAT, value, "GNSKT_SndLoWat_Get", stack);
}

int32_t GNSKT_RcvLoWat_Get(int32_t sock, int32_t *value, ERRLIB_ErrorStack *stack) {
  return getIntOption(sock, SOL_SOCKET, SO_RCVLOWAT, value, "GNSKT_RcvLoWat_Get", stack);
}

int32_t GNSKT_Type_Get(int32_t sock, int32_t *value, ERRLIB_ErrorStack *stack) {
  return getIntOption(sock, SOL_SOCKET, SO_TYPE, value, "GNSKT_Type_Get", stack);
}

int32_t GNSKT_IntError_Get(int32_t sock, int32_t *value, ERRLIB_ErrorStack *stack) {
  // Reading SO_ERROR also clears it: a second call gives 0 unless a new error has arisen, so the
  // caller must keep the value it gets.
  return getIntOption(sock, SOL_SOCKET, SO_ERROR, value, "GNSKT_IntError_Get", stack);
}

int32_t GNSKT_TCPNoDelay_Get(int32_t sock, int32_t *value, ERRLIB_ErrorStack *stack) {
  // The early return also covers a null value, which makes the dereference below valid. The system
  // may give any non-zero number for "on"; 4, for example, becomes 1.
  if (getIntOption(sock, IPPROTO_TCP, TCP_NODELAY, value, "GNSKT_TCPNoDelay_Get", stack) != 0)
    return 1;
  *value = *value != 0 ? 1 : 0;
  return 0;
}

int32_t GNSKT_RcvBuf_Set(int32_t sock, int32_t value, ERRLIB_ErrorStack *stack) {
  // On Linux the kernel doubles the requested size for its own bookkeeping, so RcvBuf_Get after
  // setting 65536 gives 131072 if no system limit cuts it. The send buffer behaves the same way.
  return setIntOption(sock, SOL_SOCKET, SO_RCVBUF, value, "GNSKT_RcvBuf_Set", "GNSKT_RcvBuf_Set",
                      stack);
}

int32_t GNSKT_SndBuf_Set(int32_t sock, int32_t value, ERRLIB_ErrorStack *stack) {
  return setIntOption(sock, SOL_SOCKET, SO_SNDBUF, value, "GNSKT_SndBuf_Set", "GNSKT_SndBuf_Set",
                      stack);
}

int32_t GNSKT_Linger_Set(int32_t sock, const struct linger *value, ERRLIB_ErrorStack *stack) {
  // Checked here because setOption passes the pointer straight to setsockopt without a check of
  // its own.
  if (value == nullptr) {
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_NULLPTR, __func__);
    return 1;
  }
  return setOption(sock, SOL_SOCKET, SO_LINGER, value, sizeof *value, "GNSKT_Linger_Set",
                   "GNSKT_Linger_Set", stack);
}

int32_t GNSKT_KeepAlive_On(int32_t sock, ERRLIB_ErrorStack *stack) {
  // On and Off record the same two names, so the error stack does not show which of them failed.
  // The OobInLine, Trace and TCPNoDelay pairs do likewise.
  return setIntOption(sock, SOL_SOCKET, SO_KEEPALIVE, 1, "GNSKT_KeepAliveSet",
                      "GNSKT_KeepAlive_Set", stack);
}

int32_t GNSKT_KeepAlive_Off(int32_t sock, ERRLIB_ErrorStack *stack) {
  return setIntOption(sock, SOL_SOCKET, SO_KEEPALIVE, 0, "GNSKT_KeepAliveSet",
                      "GNSKT_KeepAlive_Set", stack);
}

int32_t GNSKT_OobInLine_On(int32_t sock, ERRLIB_ErrorStack *stack) {
  return setIntOption(sock, SOL_SOCKET, SO_OOBINLINE, 1, "GNSKT_OobInLine_Set",
                      "GNSKT_OobInLine_Set", stack);
}

int32_t GNSKT_OobInLine_Off(int32_t sock, ERRLIB_ErrorStack *stack) {
  return setIntOption(sock, SOL_SOCKET, SO_OOBINLINE, 0, "GNSKT_OobInLine_Set",
                      "GNSKT_OobInLine_Set", stack);
}

int32_t GNSKT_Trace_On(int32_t sock, ERRLIB_ErrorStack *stack) {
  // Linux demands CAP_NET_ADMIN for turning SO_DEBUG on, so an ordinary process gets the
  // setsockopt failure here.
  return setIntOption(sock, SOL_SOCKET, SO_DEBUG, 1, "GNSKT_Trace_Set", "GNSKT_Trace_Set", stack);
}

int32_t GNSKT_Trace_Off(int32_t sock, ERRLIB_ErrorStack *stack) {
  return setIntOption(sock, SOL_SOCKET, SO_DEBUG, 0, "GNSKT_Trace_Set", "GNSKT_Trace_Set", stack);
}

int32_t GNSKT_TCPNoDelay_On(int32_t sock, ERRLIB_ErrorStack *stack) {
  return setIntOption(sock, IPPROTO_TCP, TCP_NODELAY, 1, "GNSKT_TCPNoDelay_Set",
                      "GNSKT_TCPNoDelay_Set", stack);
}

int32_t GNSKT_TCPNoDelay_Off(int32_t sock, ERRLIB_ErrorStack *stack) {
  return setIntOption(sock, IPPROTO_TCP, TCP_NODELAY, 0, "GNSKT_TCPNoDelay_Set",
                      "GNSKT_TCPNoDelay_Set", stack);
}

int32_t GNSKT_ReUseAddr_On(int32_t sock, ERRLIB_ErrorStack *stack) {
  // This has to be called before bind, which is where the address check that it relaxes takes
  // place.
  return setIntOption(sock, SOL_SOCKET, SO_REUSEADDR, 1, "GNSKT_ReUseAddr_On", "GNSKT_ReUseAddr_On",
                      stack);
}

int32_t GNSKT_CloseOnExec_On(int32_t fd, ERRLIB_ErrorStack *stack) {
  // The present flags are read first so that setting FD_CLOEXEC keeps the others. If the read
  // fails, the second fcntl is skipped and errno still belongs to the first.
  int flags = fcntl(fd, F_GETFD);
  if (flags == -1 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1) {
    int err = errno;
    // Only the operating system's record is pushed, unlike the option setters, which add one of
    // this module.
    ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "fcntl", "GNSKT_CloseOnExec_Set");
    return 1;
  }
  return 0;
}

int32_t GNSKT_LocAddr_Get(int32_t sock, struct sockaddr_in *addr, ERRLIB_ErrorStack *stack) {
  return socketAddress(sock, false, addr, "GNSKT_LocAddr_Get", stack);
}

int32_t GNSKT_PeerAddr_Get(int32_t sock, struct sockaddr_in *addr, ERRLIB_ErrorStack *stack) {
  return socketAddress(sock, true, addr, "GNSKT_PeerAddr_Get", stack);
}

int32_t GNSKT_GetHostByName(const char *host, struct in_addr *addr, ERRLIB_ErrorStack *stack) {
  if (host == nullptr || addr == nullptr) {
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_NULLPTR, __func__);
    return 1;
  }
  int err = 0;
  Lookup rc = hostByName(host, addr, &err, stack);
  // The memory manager's record is already on the stack, so no "not found" records are added to
  // mislead the reader.
  if (rc == NO_MEMORY) return 1;
  if (rc == NOT_FOUND) {
    ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "gethostbyname", "GnSktGetHostByName");
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_NOTFOUND, __func__);
    return 1;
  }
  return 0;
}

int32_t GNSKT_GetHostByAddr(struct in_addr addr, char **name, ERRLIB_ErrorStack *stack) {
  if (name == nullptr) {
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_NULLPTR, __func__);
    return 1;
  }
  int err = 0;
  // On success *name is a new copy from MMFLAT_StrDup, which the caller has to release.
  Lookup rc = hostByAddr(addr, name, &err, stack);
  if (rc == NO_MEMORY) return 1;
  if (rc == NOT_FOUND) {
    ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "gethostbyaddr", "GnSktGetHostByAddr");
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_NOTFOUND, __func__);
    return 1;
  }
  return 0;
}

int32_t GNSKT_GetServByName(const char *service, const char *protocol, uint16_t *port,
                            ERRLIB_ErrorStack *stack) {
  if (service == nullptr || protocol == nullptr || port == nullptr) {
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_NULLPTR, __func__);
    return 1;
  }
  ServiceLookup lookup;
  const struct servent *se = lookup.run(
      [&](struct servent *out, char *buf, size_t size, struct servent **result) {
        return getservbyname_r(service, protocol, out, buf, size, result);
      },
      "getservbyname", "GnSktGetServByName", "GNSKT_GetServByName", stack);
  // The look-up object has pushed its records by now; *port is left unwritten.
  if (se == nullptr) return 1;
  *port = (uint16_t)se->s_port;
  // The port stays in network byte order, ready for sin_port. Service port 443 (0x01BB) reads as
  // 47873 (0xBB01) on a little-endian machine until ntohs is applied.
  return 0;
}

int32_t GNSKT_GetServByPort(uint16_t port, const char *protocol, char **name,
                            ERRLIB_ErrorStack *stack) {
  if (protocol == nullptr || name == nullptr) {
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_NULLPTR, "GNSKT_ServiceName_Get");
    return 1;
  }
  ServiceLookup lookup;
  const struct servent *se = lookup.run(
      [&](struct servent *out, char *buf, size_t size, struct servent **result) {
        // The port is expected in network byte order, so the value from GNSKT_GetServByName can be
        // passed in unchanged.
        return getservbyport_r(port, protocol, out, buf, size, result);
      },
      "getservbyport", "GnSktGetServByPort", "GNSKT_ServiceName_Get", stack);
  if (se == nullptr) return 1;
  // Copied while `lookup` is still alive, since s_name points into its buffer.
  return copyName(se->s_name, name, stack);
}

int32_t GNSKT_Addr_Str2In(const char *text, struct in_addr *addr, ERRLIB_ErrorStack *stack) {
  if (text == nullptr || addr == nullptr) {
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_NULLPTR, __func__);
    return 1;
  }
  // Numeric text is settled here without asking the resolver. inet_addr also takes short forms:
  // "127.1" gives 127.0.0.1. Text for which it answers INADDR_NONE is tried as a host name.
  in_addr_t a = inet_addr(text);
  if (a != INADDR_NONE) {
    addr->s_addr = a;
    return 0;
  }
  int err = 0;
  Lookup rc = hostByName(text, addr, &err, stack);
  // Only a miss needs the resolver's record; after NO_MEMORY the memory manager's is there
  // already. Both then get GNSKT_ERR_CALL on top, not the GNSKT_ERR_NOTFOUND that
  // GNSKT_GetHostByName uses.
  if (rc == NOT_FOUND) ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "gethostbyname", "GnSktGetHostByName");
  if (rc != FOUND) {
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_CALL, __func__);
    return 1;
  }
  return 0;
}

int32_t GNSKT_Addr_In2Str(struct in_addr addr, char *buffer, int32_t maximum,
                          ERRLIB_ErrorStack *stack) {
  if (buffer == nullptr) {
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_NULLPTR, __func__);
    return 1;
  }
  if (maximum <= 0) {
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_BUFFER, __func__);
    return 1;
  }
  // Starts as null because only a successful look-up sets it, and the free at the end runs for the
  // dotted form too.
  char *name = nullptr;
  int err = 0;
  char dotted[INET_ADDRSTRLEN];
  const char *text = nullptr;
  switch (hostByAddr(addr, &name, &err, stack)) {
    case FOUND: text = name; break;
    case NO_MEMORY: ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_CALL, __func__); return 1;
    case NOT_FOUND:
      /* The dotted quad stands in; the failed look-up is not reported. */
      inet_ntop(AF_INET, &addr, dotted, sizeof dotted);
      text = dotted;
      break;
  }
  size_t n = strlen(text);
  int32_t rc = 0;
  if (n > (size_t)maximum) {
    ERRLIB_PUSH(stack, MOD_GNSKT, GNSKT_ERR_BUFFER, __func__);
    rc = 1;
  } else {
    memcpy(buffer, text, n + 1);
  }
  // Freed only now because text may point at name; both outcomes of the length check pass through
  // here.
  MMFLAT_Free(name, GNSKT_MM(nullptr));
  return rc;
}
