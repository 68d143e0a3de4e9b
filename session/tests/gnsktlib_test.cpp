/*
 * Calls the socket option, address and look-up wrappers on real descriptors and with the system's
 * own resolver, and checks both their answers and the error records they leave. A call returns 0
 * on success and 1 on failure, and a failure is then matched against the records on the stack `s`.
 * The helpers callFailed and ownOnly compare and then empty that stack, so each failure is judged
 * alone and a successful call can be checked for leaving nothing. The last test forces memory
 * shortages, which show up in the reserved record of the stack and not among the ordinary ones.
 */
#include "session/gnsktlib.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "runtime/mmflat.h"
#include "runtime/mmflat_test.h"
#include "session/tests/socktest.h"

namespace {

using tarnw_test::Want;

// Adds the two record patterns that failing wrappers leave to the stack fixture. The calls of a
// test share `s`, so a failing call has to be followed by one of these helpers before the next
// comparison; otherwise its records would be counted again.
class GnsktTest : public socktest::StackTest {
 protected:
  // The two records of a failing call, which are then cleared: the TCP/IP
  // record (with the errno unless err is 0), then the library's.
  [[nodiscard]] ::testing::AssertionResult callFailed(int err, const char *call, const char *sockIn,
                                                      int id, const char *ownIn) {
    // The two records can name different functions for one failure: GNSKT_NonBlocking on a bad
    // descriptor gives GnSktNonBlocking in the TCP/IP record and GNSKT_NonBlocking in the
    // library's. That is why sockIn and ownIn are separate.
    Want sock = Want().origin(MOD_TCPIP).from(call).in(sockIn);
    // The look-up tests pass 0, because gethostbyname and the services functions do not report
    // their failures through errno.
    if (err != 0) sock.id(err);
    ::testing::AssertionResult r =
        tarnw_test::recordsAre(s, {sock, Want().origin(MOD_GNSKT).id(id).in(ownIn)});
    // The result has to be taken before this, since clearing removes the records it is built from.
    clear();
    return r;
  }
  // The library's record alone, which is then cleared.
  [[nodiscard]] ::testing::AssertionResult ownOnly(int id, const char *ownIn) {
    ::testing::AssertionResult r =
        tarnw_test::recordsAre(s, {Want().origin(MOD_GNSKT).id(id).in(ownIn)});
    clear();
    return r;
  }
  // A descriptor number that is certainly not open.
  int badFd() {
    // dup gives a free number and close frees it again, so it stays unused only until something
    // else is opened. Tests therefore open their own sockets first and take this number
    // afterwards. Should dup fail, the -1 returned is no open descriptor either.
    int fd = dup(0);
    close(fd);
    return fd;
  }
};

TEST_F(GnsktTest, InitAndDeInitSucceed) {
  EXPECT_EQ(GNSKT_Init(), 0);
  EXPECT_EQ(GNSKT_DeInit(), 0);
}

TEST_F(GnsktTest, BlockingModeSwitchesTheDescriptor) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(GNSKT_NonBlocking(fd, s), 0);
  // The flags are read back from the kernel, so the test sees the real mode of the descriptor and
  // not just the return value.
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(GNSKT_Blocking(fd, s), 0);
  EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(recs().empty());
  close(fd);

  int bad = badFd();
  EXPECT_EQ(GNSKT_NonBlocking(bad, s), 1);
  EXPECT_TRUE(callFailed(EBADF, "ioctl", "GnSktNonBlocking", 2, "GNSKT_NonBlocking"));
  EXPECT_EQ(GNSKT_Blocking(bad, s), 1);
  EXPECT_TRUE(callFailed(EBADF, "ioctl", "GnSktBlocking", 2, "GNSKT_Blocking"));
}

// Puts the readers with an int32_t result through the same three calls: no out value, a good
// descriptor and a bad one. The library's id 1 stands for a missing argument and id 2 for a failed
// system call.
TEST_F(GnsktTest, OptionReadersNeedTheirOutValueAndReportFailures) {
  struct Reader {
    int32_t (*fn)(int32_t, int32_t *, ERRLIB_ErrorStack *);
    const char *name;
  } readers[] = {
      {GNSKT_RcvBuf_Get, "GNSKT_RcvBuf_Get"},
      {GNSKT_SndBuf_Get, "GNSKT_SndBuf_Get"},
      {GNSKT_SndLoWat_Get, "GNSKT_SndLoWat_Get"},
      {GNSKT_RcvLoWat_Get, "GNSKT_RcvLoWat_Get"},
      {GNSKT_Type_Get, "GNSKT_Type_Get"},
      {GNSKT_IntError_Get, "GNSKT_IntError_Get"},
      {GNSKT_TCPNoDelay_Get, "GNSKT_TCPNoDelay_Get"},
  };
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  int bad = badFd();
  for (const Reader &r : readers) {
    // Names the reader in a failure message, since all rows fail on the same source lines.
    SCOPED_TRACE(r.name);
    // No out value: error 1 and no call (a bad descriptor would add a record).
    EXPECT_EQ(r.fn(bad, nullptr, s), 1);
    EXPECT_TRUE(ownOnly(1, r.name));
    // None of these options reads as -7 on a new socket, so any other value proves that the reader
    // stored something.
    int32_t v = -7;
    EXPECT_EQ(r.fn(fd, &v, s), 0);
    EXPECT_NE(v, -7);
    EXPECT_EQ(r.fn(bad, &v, s), 1);
    EXPECT_TRUE(callFailed(EBADF, "getsockopt", r.name, 2, r.name));
  }
  int32_t type = 0;
  ASSERT_EQ(GNSKT_Type_Get(fd, &type, s), 0);
  EXPECT_EQ(type, SOCK_STREAM);
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int32_t pending = -1;
  ASSERT_EQ(GNSKT_IntError_Get(fd, &pending, s), 0);
  EXPECT_EQ(pending, 0);

  // Linger fills a structure instead of an integer, so it does not fit the table and gets the same
  // checks by hand.
  struct linger lg;
  EXPECT_EQ(GNSKT_Linger_Get(fd, nullptr, s), 1);
  EXPECT_TRUE(ownOnly(1, "GNSKT_Linger_Get"));
  EXPECT_EQ(GNSKT_Linger_Get(bad, &lg, s), 1);
  EXPECT_TRUE(callFailed(EBADF, "getsockopt", "GNSKT_Linger_Get", 2, "GNSKT_Linger_Get"));
  close(fd);
}

TEST_F(GnsktTest, OptionWritersSetTheOptionAndNameTheirStep) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Reads an option with plain getsockopt, so the writers are not judged by the library's own
  // readers. The value starts at -1 and stays there when the read fails, so a failed read cannot
  // pass for an option that is off.
  auto opt = [&](int level, int name) {
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(fd, level, name, &v, &len);
    return v;
  };
  // One row per on/off pair. A null `off` marks an option that can only be switched on, and level
  // -1 leaves out the calls on the good descriptor. The two names differ for keep-alive:
  // GNSKT_KeepAliveSet in the TCP/IP record, GNSKT_KeepAlive_Set in the library's.
  struct Toggle {
    int32_t (*on)(int32_t, ERRLIB_ErrorStack *);
    int32_t (*off)(int32_t, ERRLIB_ErrorStack *);
    int level, name;
    const char *sockIn, *ownIn;
  } toggles[] = {
      {GNSKT_KeepAlive_On, GNSKT_KeepAlive_Off, SOL_SOCKET, SO_KEEPALIVE, "GNSKT_KeepAliveSet",
       "GNSKT_KeepAlive_Set"},
      {GNSKT_OobInLine_On, GNSKT_OobInLine_Off, SOL_SOCKET, SO_OOBINLINE, "GNSKT_OobInLine_Set",
       "GNSKT_OobInLine_Set"},
      {GNSKT_TCPNoDelay_On, GNSKT_TCPNoDelay_Off, IPPROTO_TCP, TCP_NODELAY, "GNSKT_TCPNoDelay_Set",
       "GNSKT_TCPNoDelay_Set"},
      {GNSKT_ReUseAddr_On, nullptr, SOL_SOCKET, SO_REUSEADDR, "GNSKT_ReUseAddr_On",
       "GNSKT_ReUseAddr_On"},
      // SO_DEBUG needs a privilege; only its failure texts are checked.
      {GNSKT_Trace_On, GNSKT_Trace_Off, -1, -1, "GNSKT_Trace_Set", "GNSKT_Trace_Set"},
  };
  int bad = badFd();
  for (const Toggle &t : toggles) {
    SCOPED_TRACE(t.ownIn);
    if (t.level >= 0) {
      EXPECT_EQ(t.on(fd, s), 0);
      // Systems may report an enabled option as a nonzero value other than 1, so only "not 0" is
      // required.
      EXPECT_NE(opt(t.level, t.name), 0);
      if (t.off != nullptr) {
        EXPECT_EQ(t.off(fd, s), 0);
        EXPECT_EQ(opt(t.level, t.name), 0);
      }
      // Success must leave no record; callFailed below also needs the stack empty to match exactly
      // two.
      EXPECT_TRUE(recs().empty());
    }
    EXPECT_EQ(t.on(bad, s), 1);
    EXPECT_TRUE(callFailed(EBADF, "setsockopt", t.sockIn, 2, t.ownIn));
    if (t.off != nullptr) {
      EXPECT_EQ(t.off(bad, s), 1);
      EXPECT_TRUE(callFailed(EBADF, "setsockopt", t.sockIn, 2, t.ownIn));
    }
  }

  int32_t nodelay = -1;
  ASSERT_EQ(GNSKT_TCPNoDelay_On(fd, s), 0);
  ASSERT_EQ(GNSKT_TCPNoDelay_Get(fd, &nodelay, s), 0);
  EXPECT_EQ(nodelay, 1);

  // The kernel may round, double or cap a requested buffer size. The test therefore asks for twice
  // the current size and requires growth, not an exact figure.
  int32_t before = 0, after = 0;
  ASSERT_EQ(GNSKT_RcvBuf_Get(fd, &before, s), 0);
  ASSERT_EQ(GNSKT_RcvBuf_Set(fd, before * 2, s), 0);
  ASSERT_EQ(GNSKT_RcvBuf_Get(fd, &after, s), 0);
  EXPECT_GT(after, before);
  ASSERT_EQ(GNSKT_SndBuf_Set(fd, 65536, s), 0);
  EXPECT_EQ(GNSKT_RcvBuf_Set(bad, 4096, s), 1);
  EXPECT_TRUE(callFailed(EBADF, "setsockopt", "GNSKT_RcvBuf_Set", 2, "GNSKT_RcvBuf_Set"));
  EXPECT_EQ(GNSKT_SndBuf_Set(bad, 4096, s), 1);
  EXPECT_TRUE(callFailed(EBADF, "setsockopt", "GNSKT_SndBuf_Set", 2, "GNSKT_SndBuf_Set"));

  // `back` starts as zeros, so the 1 and the 7 seconds must have gone through the socket.
  struct linger lg = {1, 7}, back = {0, 0};
  ASSERT_EQ(GNSKT_Linger_Set(fd, &lg, s), 0);
  ASSERT_EQ(GNSKT_Linger_Get(fd, &back, s), 0);
  EXPECT_EQ(back.l_onoff, 1);
  EXPECT_EQ(back.l_linger, 7);
  EXPECT_EQ(GNSKT_Linger_Set(fd, nullptr, s), 1);
  EXPECT_TRUE(ownOnly(1, "GNSKT_Linger_Set"));
  EXPECT_EQ(GNSKT_Linger_Set(bad, &lg, s), 1);
  EXPECT_TRUE(callFailed(EBADF, "setsockopt", "GNSKT_Linger_Set", 2, "GNSKT_Linger_Set"));
  close(fd);
}

TEST_F(GnsktTest, CloseOnExecKeepsOtherFlagsAndPushesOnlyTheSocketRecord) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Shows that the flag is clear on a new socket, so that finding it set below is the work of the
  // call.
  ASSERT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(GNSKT_CloseOnExec_On(fd, s), 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);

  // This wrapper adds no record of its own after the TCP/IP one, so callFailed, which expects two,
  // cannot be used.
  EXPECT_EQ(GNSKT_CloseOnExec_On(badFd(), s), 1);
  EXPECT_TRUE(tarnw_test::recordsAre(
      s, {Want().origin(MOD_TCPIP).id(EBADF).from("fcntl").in("GNSKT_CloseOnExec_Set")}));
}

TEST_F(GnsktTest, LocalAndPeerAddressesOfAConnection) {
  socktest::Pair p;
  ASSERT_TRUE(p.ok());
  sockaddr_in loc{}, peer{}, srvLoc{};
  ASSERT_EQ(GNSKT_LocAddr_Get(p.client, &loc, s), 0);
  ASSERT_EQ(GNSKT_PeerAddr_Get(p.server, &peer, s), 0);
  ASSERT_EQ(GNSKT_LocAddr_Get(p.server, &srvLoc, s), 0);
  EXPECT_EQ(loc.sin_family, AF_INET);
  // The two ends check each other: the local port of one must be the peer port of the other. Both
  // values are in network order, so they are compared without conversion.
  EXPECT_EQ(loc.sin_port, peer.sin_port);
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  sockaddr_in clientPeer{};
  ASSERT_EQ(GNSKT_PeerAddr_Get(p.client, &clientPeer, s), 0);
  EXPECT_EQ(clientPeer.sin_port, srvLoc.sin_port);

  EXPECT_EQ(GNSKT_LocAddr_Get(p.client, nullptr, s), 1);
  EXPECT_TRUE(ownOnly(1, "GNSKT_LocAddr_Get"));
  EXPECT_EQ(GNSKT_PeerAddr_Get(p.client, nullptr, s), 1);
  EXPECT_TRUE(ownOnly(1, "GNSKT_PeerAddr_Get"));

  // An open socket that was never connected has a local side but no peer, so this gives ENOTCONN
  // and not EBADF.
  int lone = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(GNSKT_PeerAddr_Get(lone, &peer, s), 1);
  EXPECT_TRUE(callFailed(ENOTCONN, "getpeername", "GNSKT_PeerAddr_Get", 2, "GNSKT_PeerAddr_Get"));
  close(lone);
  EXPECT_EQ(GNSKT_LocAddr_Get(badFd(), &loc, s), 1);
  EXPECT_TRUE(callFailed(EBADF, "getsockname", "GNSKT_LocAddr_Get", 2, "GNSKT_LocAddr_Get"));
}

TEST_F(GnsktTest, HostLookups) {
  in_addr a{};
  ASSERT_EQ(GNSKT_GetHostByName("localhost", &a, s), 0);
  EXPECT_EQ(a.s_addr, htonl(INADDR_LOOPBACK));
  // The .invalid domain is reserved for names that do not exist, so the failure does not hang on
  // some real host being absent.
  EXPECT_EQ(GNSKT_GetHostByName("no-such-host.invalid", &a, s), 1);
  EXPECT_TRUE(callFailed(0, "gethostbyname", "GnSktGetHostByName", 3, "GNSKT_GetHostByName"));
  EXPECT_EQ(GNSKT_GetHostByName(nullptr, &a, s), 1);
  EXPECT_TRUE(ownOnly(1, "GNSKT_GetHostByName"));
  EXPECT_EQ(GNSKT_GetHostByName("localhost", nullptr, s), 1);
  EXPECT_TRUE(ownOnly(1, "GNSKT_GetHostByName"));

  // The reverse look-up gives what the resolver itself answers.
  in_addr lo{htonl(INADDR_LOOPBACK)};
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = lo;
  char expect[NI_MAXHOST];
  // NI_NAMEREQD makes getnameinfo fail when there is no name, instead of giving the address as
  // text, so `expect` holds a real host name.
  ASSERT_EQ(getnameinfo((sockaddr *)&sa, sizeof sa, expect, sizeof expect, nullptr, 0, NI_NAMEREQD),
            0);
  char *name = nullptr;
  ASSERT_EQ(GNSKT_GetHostByAddr(lo, &name, s), 0);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, expect);
  // The name is a copy that belongs to the caller, who gives it back with MMFLAT_Free.
  MMFLAT_Free(name, MM_AT(s));
  EXPECT_EQ(GNSKT_GetHostByAddr(lo, nullptr, s), 1);
  EXPECT_TRUE(ownOnly(1, "GNSKT_GetHostByAddr"));
}

TEST_F(GnsktTest, ServiceLookups) {
  uint16_t port = 0;
  ASSERT_EQ(GNSKT_GetServByName("telnet", "tcp", &port, s), 0);
  // Ports are in network order in both directions: the look-up by name answers htons(23), and the
  // look-up by port takes it in that form.
  EXPECT_EQ(port, htons(23));
  EXPECT_EQ(GNSKT_GetServByName("no-such-service", "tcp", &port, s), 1);
  EXPECT_TRUE(callFailed(0, "getservbyname", "GnSktGetServByName", 3, "GNSKT_GetServByName"));
  EXPECT_EQ(GNSKT_GetServByName("telnet", nullptr, &port, s), 1);
  EXPECT_TRUE(ownOnly(1, "GNSKT_GetServByName"));

  char *name = nullptr;
  ASSERT_EQ(GNSKT_GetServByPort(htons(23), "tcp", &name, s), 0);
  EXPECT_STREQ(name, "telnet");
  MMFLAT_Free(name, MM_AT(s));
  // A port missing from the services database: TCP/IP record, then id 3.
  EXPECT_EQ(getservbyport(htons(65003), "tcp"), nullptr);
  EXPECT_EQ(GNSKT_GetServByPort(htons(65003), "tcp", &name, s), 1);
  EXPECT_TRUE(callFailed(0, "getservbyport", "GnSktGetServByPort", 3, "GNSKT_ServiceName_Get"));
  EXPECT_EQ(GNSKT_GetServByPort(htons(23), "tcp", nullptr, s), 1);
  EXPECT_TRUE(ownOnly(1, "GNSKT_ServiceName_Get"));
  EXPECT_EQ(GNSKT_GetServByPort(htons(23), nullptr, &name, s), 1);
  EXPECT_TRUE(ownOnly(1, "GNSKT_ServiceName_Get"));
}

TEST_F(GnsktTest, AddressTextToAddress) {
  in_addr a{};
  ASSERT_EQ(GNSKT_Addr_Str2In("10.1.2.3", &a, s), 0);
  EXPECT_EQ(a.s_addr, inet_addr("10.1.2.3"));
  // inet_addr answers INADDR_NONE here; the name look-up decides.
  ASSERT_EQ(GNSKT_Addr_Str2In("255.255.255.255", &a, s), 0);
  // This address has the same bits as INADDR_NONE, so only the return code can tell success from
  // failure.
  EXPECT_EQ(a.s_addr, 0xFFFFFFFFu);
  ASSERT_EQ(GNSKT_Addr_Str2In("localhost", &a, s), 0);
  EXPECT_EQ(a.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_TRUE(recs().empty());

  EXPECT_EQ(GNSKT_Addr_Str2In("no-such-host.invalid", &a, s), 1);
  // The TCP/IP record is the same as for GNSKT_GetHostByName, but the library's carries id 2 and
  // the name of this function, with no record of a look-up wrapper between them.
  EXPECT_TRUE(callFailed(0, "gethostbyname", "GnSktGetHostByName", 2, "GNSKT_Addr_Str2In"));
  EXPECT_EQ(GNSKT_Addr_Str2In(nullptr, &a, s), 1);
  EXPECT_TRUE(ownOnly(1, "GNSKT_Addr_Str2In"));
}

TEST_F(GnsktTest, AddressToTextRespectsTheMaximum) {
  in_addr lo{htonl(INADDR_LOOPBACK)};
  // The length of the loopback name depends on the machine, so the name is fetched first and the
  // limits below are derived from it.
  char *expect = nullptr;
  ASSERT_EQ(GNSKT_GetHostByAddr(lo, &expect, s), 0);
  std::string name = expect;
  MMFLAT_Free(expect, MM_AT(s));
  int32_t n = (int32_t)name.size();

  // Exactly the name's length fits: length + 1 bytes are written.
  std::string buf(n + 2, 'X');
  ASSERT_EQ(GNSKT_Addr_In2Str(lo, &buf[0], n, s), 0);
  EXPECT_EQ(std::string(buf.c_str()), name);
  // The limit does not count the NUL. With a name of nine characters, bytes 0 to 8 hold the name,
  // byte 9 the NUL, and byte 10 must still be X.
  EXPECT_EQ(buf[n + 1], 'X');

  std::string small(n + 1, 'X');
  EXPECT_EQ(GNSKT_Addr_In2Str(lo, &small[0], n - 1, s), 1);
  EXPECT_TRUE(ownOnly(5, "GNSKT_Addr_In2Str"));
  // A name that is too long is refused whole: it is not cut, and no byte of the buffer changes.
  EXPECT_EQ(small, std::string(n + 1, 'X'));
  EXPECT_EQ(GNSKT_Addr_In2Str(lo, &small[0], 0, s), 1);
  EXPECT_TRUE(ownOnly(5, "GNSKT_Addr_In2Str"));
  EXPECT_EQ(GNSKT_Addr_In2Str(lo, nullptr, 10, s), 1);
  EXPECT_TRUE(ownOnly(1, "GNSKT_Addr_In2Str"));

  // No reverse name: the dotted quad, without any record of the failure.
  in_addr doc{};
  // The address comes from a range reserved for documentation, which normally has no reverse name.
  // If the resolver gives one all the same, the rest of the test is skipped.
  inet_pton(AF_INET, "192.0.2.45", &doc);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = doc;
  char host[NI_MAXHOST];
  if (getnameinfo((sockaddr *)&sa, sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0)
    GTEST_SKIP() << "the resolver names 192.0.2.45";
  char quad[32];
  ASSERT_EQ(GNSKT_Addr_In2Str(doc, quad, 31, s), 0);
  EXPECT_STREQ(quad, "192.0.2.45");
  EXPECT_TRUE(recs().empty());
  // The text has ten characters, so nine is one too few; the limit holds for the dotted quad as it
  // does for a name.
  EXPECT_EQ(GNSKT_Addr_In2Str(doc, quad, 9, s), 1);
  EXPECT_TRUE(ownOnly(5, "GNSKT_Addr_In2Str"));
}

TEST_F(GnsktTest, MemoryShortageWhileCopyingANameFailsTheCall) {
  in_addr lo{htonl(INADDR_LOOPBACK)};
  // An invalid pointer that is never followed; the null expected below must therefore come from
  // the failing call.
  char *name = reinterpret_cast<char *>(0x1);

  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(GNSKT_GetServByPort(htons(23), "tcp", &name, s), 1);
  EXPECT_TRUE(socktest::reserved(s));
  EXPECT_EQ(s->reserved.origin, MOD_MMGR);
  // For a memory shortage this field holds the name of a source file, not of a function.
  EXPECT_STREQ(s->reserved.inFunction, "gnsktlib.c");
  EXPECT_TRUE(recs().empty());
  EXPECT_EQ(name, nullptr);
  clear();

  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(GNSKT_GetHostByAddr(lo, &name, s), 1);
  EXPECT_TRUE(socktest::reserved(s));
  EXPECT_TRUE(recs().empty());
  clear();

  char buf[256];
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(GNSKT_Addr_In2Str(lo, buf, 255, s), 1);
  EXPECT_TRUE(socktest::reserved(s));
  // A shortage during the reverse look-up is not taken for a missing name: the call fails with id
  // 2 and does not fall back to the dotted quad.
  EXPECT_TRUE(ownOnly(2, "GNSKT_Addr_In2Str"));
}

}  // namespace
