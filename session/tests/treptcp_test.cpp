/*
 * These tests drive transport endpoints over real loopback sockets, from parameter records through
 * open, accept and adoption to transfer, release and destruction. A record is filled from text or
 * binary values, an endpoint is created in a manager, and an open joins the two. From then on the
 * endpoint's state decides which calls are allowed: a connected or connecting one must be closed
 * or aborted before it can be destroyed. Failures are checked on the shared error stack, where a
 * failed system call leaves its own record just below that of the endpoint function. Tests clear
 * the stack between steps when they compare complete lists of records.
 */
#include "session/treptcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/cntxtlib.h"
#include "runtime/mmflat.h"
#include "runtime/mmflat_test.h"
#include "session/tests/socktest.h"

namespace {

using socktest::Rec;
using tarnw_test::Want;

// Gives a test a root context, a manager with number 2 and a list of the parameter records it
// asked for. Endpoints are not tracked here; several tests end with some still registered in the
// manager.
class TrepTest : public socktest::StackTest {
 protected:
  void SetUp() override {
    socktest::StackTest::SetUp();
    ASSERT_EQ(CNTXT_Init(&root, 0, s), 0);
    // The 2 is the protocol number that starts the id strings, such as "2:7".
    ASSERT_EQ(TRMGR_Create(root, 2, &mgr, s), 0);
  }
  void TearDown() override {
    // A test that stopped early may have left an allocation failure armed, and it would otherwise
    // hit the clean-up below.
    MMFLAT_Test_FailNext(0, 0);
    // The records were created from the manager, so they go before it, and the manager goes before
    // the context it was created in.
    for (TrEndPoint_Param *p : params) TrEndPoint_Param_Destroy(p, s);
    TRMGR_Destroy(mgr, s);
    CNTXT_Exit(root, 1, s);
    socktest::StackTest::TearDown();
  }

  // The fixture owns the record and destroys it at the end; callers must not. In these tests kind
  // 3 is used for active opens and kind 4 for passive ones.
  TrEndPoint_Param *param(int kind) {
    TrEndPoint_Param *p = nullptr;
    EXPECT_EQ(TrEndPoint_Param_Create(mgr, kind, &p, s), 0);
    if (p != nullptr) params.push_back(p);
    return p;
  }
  // Result of setting one text parameter on a fresh record; the stack keeps
  // what it pushed.
  int32_t setText(int kind, int type, const std::string &v, TrEndPoint_Param **out = nullptr) {
    TrEndPoint_Param *p = param(kind);
    // Handed out before the value is set, so a caller can look at the record even when setting
    // fails.
    if (out) *out = p;
    return TrEndPoint_Param_Set(p, type, v.data(), (int32_t)v.size(), s);
  }
  // Sets a binary parameter. The length is separate from the value so that wrong lengths can be
  // tried; the zeroed buffer of 8 bytes lets a length of 5 be passed without reading beyond it.
  int32_t setInt(int kind, int type, int32_t v, int32_t length = 4,
                 TrEndPoint_Param **out = nullptr) {
    TrEndPoint_Param *p = param(kind);
    if (out) *out = p;
    char buf[8] = {0};
    memcpy(buf, &v, sizeof v);
    return TrEndPoint_Param_Set(p, type, buf, length, s);
  }
  // Type 3 takes host and port in one text. The host is resolved while the parameter is being set,
  // not when the endpoint is opened.
  TrEndPoint_Param *where(int kind, const std::string &hostPort) {
    TrEndPoint_Param *p = nullptr;
    EXPECT_EQ(setText(kind, 3, hostPort, &p), 0) << socktest::describe(recs());
    return p;
  }
  TrEndPoint_Handle *create() {
    TrEndPoint_Handle *ep = nullptr;
    EXPECT_EQ(TrEndPoint_Create(mgr, &ep, s), 0);
    return ep;
  }
  // A blocking endpoint connected to 127.0.0.1:port.
  TrEndPoint_Handle *connected(int port) {
    // This works in a single thread: the system completes the handshake for a listening socket by
    // itself, and the test can accept the connection afterwards.
    TrEndPoint_Handle *ep = create();
    int32_t status = 0;
    EXPECT_EQ(TrEndPoint_ActiveOpen(ep, where(3, "127.0.0.1:" + std::to_string(port)), &status, s),
              0)
        << socktest::describe(recs());
    EXPECT_EQ(status, TR_STATUS_CONNECTED);
    return ep;
  }
  // A listening endpoint on 127.0.0.1 with a free port.
  TrEndPoint_Handle *listening(int *port) {
    *port = socktest::closedPort();
    // Host and port are set separately, as types 2 and 7, both as text.
    TrEndPoint_Param *p = param(4);
    std::string host = "127.0.0.1", portText = std::to_string(*port);
    EXPECT_EQ(TrEndPoint_Param_Set(p, 2, host.data(), (int32_t)host.size(), s), 0);
    EXPECT_EQ(TrEndPoint_Param_Set(p, 7, portText.data(), (int32_t)portText.size(), s), 0);
    TrEndPoint_Handle *ep = create();
    EXPECT_EQ(TrEndPoint_PassiveOpen(ep, p, s), 0) << socktest::describe(recs());
    return ep;
  }
  // The -1 stays when the query fails, so a bad descriptor cannot be taken for an option that is
  // switched on or off.
  int intOption(int fd, int level, int name) {
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(fd, level, name, &v, &len);
    return v;
  }
  // The socket record (module 53) just below the newest record.
  Rec socketRecord() {
    auto r = recs();
    // With fewer than two records an empty one is returned, so a comparison fails instead of
    // reading outside the list.
    return r.size() >= 2 ? r[r.size() - 2] : Rec{0, 0, 0, "", "", ""};
  }
  [[nodiscard]] ::testing::AssertionResult socketRecordIs(const Want &want) {
    return tarnw_test::recordAt(s, s->count - 2, want);
  }

  CNTXT_Handle *root = nullptr;
  TRMGR_Handle *mgr = nullptr;
  std::vector<TrEndPoint_Param *> params;
};

// ----- parameter records -----

TEST_F(TrepTest, HostAndPortTexts) {
  std::string longPort = "127.0.0.1:" + std::string(33, '1');
  std::string longHost = std::string(256, 'h') + ":1";
  // Its port part is too long as well, which alone would give 78. The expected 75 shows that the
  // length of the whole text is checked first.
  std::string tooLong = std::string(250, 'h') + ":" + std::string(38, '1');  // 289
  // Each row is one text and the number of the newest record it must leave. Ports 0 and 65535 are
  // both refused. 4294967297 is 2^32 + 1: a conversion that wrapped at 32 bits would take it for
  // port 1, so it must give 71.
  struct {
    std::string text;
    int id;  // 0: accepted
  } cases[] = {
      {"127.0.0.1:2003", 0},
      {"localhost:80", 0},
      {"h:", 76},
      {":80", 81},
      {"abc:", 82},
      {"abc", 79},
      {"a:b:c", 80},
      {" h:1", 68},
      {"h:1 ", 69},
      {"h :1", 70},
      {longPort, 78},
      {longHost, 78},
      {tooLong, 75},
      {"127.0.0.1:0", 74},
      {"127.0.0.1:65535", 71},
      {"127.0.0.1:70000", 71},
      {"127.0.0.1:4294967297", 71},
      {"127.0.0.1:-5", 85},
      {"127.0.0.1:no-such-service", 85},
      {"no-such-host.invalid:80", 84},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    TrEndPoint_Param *p = nullptr;
    EXPECT_EQ(setText(3, 3, c.text, &p), c.id ? 1 : 0);
    if (c.id) {
      EXPECT_EQ(last().id, c.id) << socktest::describe(recs());
      EXPECT_EQ(last().origin, MOD_TRMGR);
    } else {
      EXPECT_TRUE(recs().empty()) << socktest::describe(recs());
      // Both accepted texts name the local host, one by address and one by name, so one expected
      // address serves for the two.
      EXPECT_EQ(p->addr.s_addr, htonl(INADDR_LOOPBACK));
    }
    clear();
  }
  TrEndPoint_Param *p = where(3, "127.0.0.1:2003");
  EXPECT_EQ(ntohs(p->port), 2003);

  // The blank check names its own function; the number check leaves its
  // records below the service look-up's.
  EXPECT_EQ(setText(3, 3, " h:1"), 1);
  EXPECT_TRUE(lastIs(MOD_TRMGR, 68, "TrEndPoint_String_CheckBlanks"));
  clear();
  EXPECT_EQ(setText(3, 3, "127.0.0.1:-5"), 1);
  EXPECT_TRUE(tarnw_test::recordsAre(
      s, {Want().id(73).in("TrEndPoint_String_IsPosInt"), Want().origin(MOD_TCPIP),
          Want().origin(MOD_GNSKT), Want().id(85)}));
  clear();

  // A service name is accepted; the number check's record stays.
  TrEndPoint_Param *svc = nullptr;
  // The name is looked up in the system's service table, which must contain telnet for this test.
  // Since the text was first tried as a number, the successful call still leaves record 72.
  ASSERT_EQ(setText(3, 3, "127.0.0.1:telnet", &svc), 0);
  EXPECT_EQ(ntohs(svc->port), 23);
  EXPECT_TRUE(tarnw_test::recordsAre(s, {Want().id(72)}));
}

// Tests the parameters that hold one value. Types 2, 7 and 9 are texts for host, port and backlog;
// 6 and 8 are binary port and backlog. The same limits hold in both forms: ports up to 65534 and a
// backlog from 1 to 128.
TEST_F(TrepTest, SingleParameters) {
  struct {
    int type;
    std::string text;
    int id;
  } texts[] = {
      {2, "10.0.0.1", 0},
      {2, std::string(256, 'h'), 75},
      {2, "bad host", 70},
      {7, "8080", 0},
      {7, "telnet", 0},
      {7, "0", 74},
      {7, "65535", 71},
      {7, std::string(33, '1'), 75},
      {9, "128", 0},
      {9, "129", 83},
      {9, "99999999999", 83},
      {9, "0", 74},
      {9, "-1", 73},
      {9, "-", 72},
      {9, "abc", 72},
      {9, " 5", 68},
      {9, std::string(33, '1'), 75},
      {99, "1", 67},
  };
  for (auto &c : texts) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.text);
    EXPECT_EQ(setText(4, c.type, c.text), c.id ? 1 : 0);
    if (c.id) {
      EXPECT_EQ(last().id, c.id) << socktest::describe(recs());
    }
    clear();
  }
  // A binary value must be exactly 4 bytes long: 2 or 3 give 76 and 5 gives 75. The value itself
  // is valid in those rows, so the length is what gets refused.
  struct {
    int type;
    int32_t value;
    int32_t length;
    int id;
  } ints[] = {
      {6, 65534, 4, 0}, {6, 65535, 4, 71}, {6, 70000, 4, 71}, {6, 0, 4, 74},
      {6, -1, 4, 73},   {6, 80, 3, 76},    {6, 80, 5, 75},    {8, 128, 4, 0},
      {8, 129, 4, 83},  {8, 0, 4, 74},     {8, -3, 4, 73},    {8, 5, 2, 76},
  };
  for (auto &c : ints) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.value));
    TrEndPoint_Param *p = nullptr;
    EXPECT_EQ(setInt(4, c.type, c.value, c.length, &p), c.id ? 1 : 0);
    if (c.id) {
      EXPECT_EQ(last().id, c.id) << socktest::describe(recs());
    } else if (c.type == 6) {
      // The record keeps the port in network byte order, but the backlog as a plain number.
      EXPECT_EQ(ntohs(p->port), c.value);
    } else {
      EXPECT_EQ(p->backlog, c.value);
    }
    clear();
  }

  // Generic checks come before the type.
  TrEndPoint_Param *p = param(3);
  // The length 0 gives 77 although the text is readable; a null text or a null record gives 1.
  EXPECT_EQ(TrEndPoint_Param_Set(p, 3, "h:1", 0, s), 1);
  EXPECT_EQ(last().id, 77);
  EXPECT_EQ(TrEndPoint_Param_Set(p, 3, nullptr, 3, s), 1);
  EXPECT_EQ(last().id, 1);
  EXPECT_EQ(TrEndPoint_Param_Set(nullptr, 3, "h:1", 3, s), 1);
  EXPECT_EQ(last().id, 1);
  // A text with a NUL inside is never cut short.
  EXPECT_EQ(TrEndPoint_Param_Set(p, 7, "telnet\0x", 8, s), 1);
  EXPECT_EQ(last().id, 85);
}

// A failed creation must leave the caller's pointer as it was, and a new record starts with
// address, port and backlog at zero.
TEST_F(TrepTest, ParameterRecordCreation) {
  TrEndPoint_Param *p = nullptr;
  EXPECT_EQ(TrEndPoint_Param_Create(mgr, 3, nullptr, s), 1);
  EXPECT_EQ(last().id, 1);
  EXPECT_EQ(TrEndPoint_Param_Create(nullptr, 3, &p, s), 1);
  EXPECT_EQ(last().id, 3);
  // Kind 5 is neither active nor passive. The check that p is still null covers the two failures
  // before it as well.
  EXPECT_EQ(TrEndPoint_Param_Create(mgr, 5, &p, s), 1);
  EXPECT_EQ(last().id, 12);
  EXPECT_EQ(p, nullptr);
  clear();
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(TrEndPoint_Param_Create(mgr, 3, &p, s), 1);
  EXPECT_TRUE(lastIs(MOD_TRMGR, 11, "TrEndPoint_Param_Create"));
  clear();
  p = param(3);
  EXPECT_EQ(p->kind, 3);
  EXPECT_EQ(p->addr.s_addr, 0u);
  EXPECT_EQ(p->port, 0);
  EXPECT_EQ(p->backlog, 0);
  // Setting a parameter needs memory too. On a shortage the record keeps its old values, here port
  // 0.
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(TrEndPoint_Param_Set(p, 3, "127.0.0.1:80", 12, s), 1);
  EXPECT_TRUE(lastIs(MOD_TRMGR, 11, "TrEndPoint_Param_Set"));
  EXPECT_EQ(p->port, 0);
}

// ----- id strings and addresses -----

TEST_F(TrepTest, IdStrings) {
  char buf[16];
  int32_t len = -1;
  ASSERT_EQ(TrEndPoint_TrEpIdStr_Put(mgr, 7, buf, sizeof buf, &len, s), 0);
  EXPECT_STREQ(buf, "2:7");
  EXPECT_EQ(len, 3);
  memset(buf, 'X', sizeof buf);
  // "2:7" needs 4 bytes with its NUL, so a size of 3 is refused. The filled X shows that no part
  // of the text was written.
  EXPECT_EQ(TrEndPoint_TrEpIdStr_Put(mgr, 7, buf, 3, &len, s), 1);
  EXPECT_EQ(last().id, 23);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(buf[0], 'X');
  EXPECT_EQ(TrEndPoint_TrEpIdStr_Put(mgr, 7, buf, 0, &len, s), 1);
  EXPECT_EQ(last().id, 77);
  EXPECT_EQ(TrEndPoint_TrEpIdStr_Put(mgr, 7, nullptr, 16, &len, s), 1);
  EXPECT_EQ(last().id, 1);
  clear();

  // The reader wants exactly one colon with text on both sides, this manager's number on the left
  // and digits on the right. "3:7" is well formed but names another number. 99999999999 does not
  // fit 32 bits and is refused like a text that is no number.
  struct {
    const char *text;
    int id;
    int32_t fd;
  } cases[] = {{"2:7", 0, 7}, {"2:1234", 0, 1234}, {"2:7:", 82, 0},  {":7", 81, 0},
               {"27", 79, 0}, {"", 79, 0},         {"2:7:1", 80, 0}, {"3:7", 3, 0},
               {"x:7", 3, 0}, {"2:x", 72, 0},      {"2: 7", 72, 0},  {"2:99999999999", 72, 0}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    // The -5 shows that a refused string leaves the output alone.
    int32_t fd = -5;
    EXPECT_EQ(TrEndPoint_TrEpIdStr_Get(mgr, c.text, &fd, s), c.id ? 1 : 0);
    if (c.id) {
      EXPECT_EQ(last().id, c.id);
      EXPECT_EQ(fd, -5);
    } else {
      EXPECT_EQ(fd, c.fd);
    }
    clear();
  }
}

TEST_F(TrepTest, AddressTexts) {
  // The binary address has 6 bytes: 4 for the host and 2 for the port, both in network byte order.
  unsigned char addr[6];
  in_addr lo{htonl(INADDR_LOOPBACK)};
  uint16_t port = htons(2003);
  memcpy(addr, &lo, 4);
  memcpy(addr + 4, &port, 2);
  char buf[64];
  int32_t len = 0;
  // The forms 2 to 5 differ in whether the port is shown and what separates it from the host: a
  // colon, two dots or one dot.
  struct {
    int form;
    const char *text;
  } forms[] = {
      {2, "127.0.0.1"}, {3, "127.0.0.1:2003"}, {4, "127.0.0.1..2003"}, {5, "127.0.0.1.2003"}};
  for (auto &f : forms) {
    ASSERT_EQ(TrEndPoint_AddrStr_Get(addr, f.form, 0, buf, sizeof buf, &len, s), 0);
    EXPECT_STREQ(buf, f.text);
    EXPECT_EQ(len, (int32_t)strlen(f.text));
  }
  // The text and its NUL must fit.
  memset(buf, 'X', sizeof buf);
  EXPECT_EQ(TrEndPoint_AddrStr_Get(addr, 3, 0, buf, 14, &len, s), 1);
  EXPECT_EQ(last().id, 23);
  EXPECT_EQ(len, 14);
  EXPECT_EQ(buf[0], 'X');
  EXPECT_EQ(TrEndPoint_AddrStr_Get(addr, 3, 0, buf, 15, &len, s), 0);
  EXPECT_STREQ(buf, "127.0.0.1:2003");
  clear();
  // One wrong argument in each row: a form below or above the valid 2 to 5, an unknown mode, and a
  // size of 0.
  struct {
    int form, mode, size, id;
  } bad[] = {{1, 0, 64, 29}, {6, 0, 64, 29}, {3, 2, 64, 30}, {3, 0, 0, 77}};
  for (auto &b : bad) {
    EXPECT_EQ(TrEndPoint_AddrStr_Get(addr, b.form, b.mode, buf, b.size, &len, s), 1);
    EXPECT_EQ(last().id, b.id);
  }
  EXPECT_EQ(TrEndPoint_AddrStr_Get(nullptr, 3, 0, buf, 64, &len, s), 1);
  EXPECT_EQ(last().id, 1);
  clear();

  // Names: the resolver's name for the host, the service name for the port.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = lo;
  char host[NI_MAXHOST];
  ASSERT_EQ(getnameinfo((sockaddr *)&sa, sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD), 0);
  port = htons(23);
  memcpy(addr + 4, &port, 2);
  ASSERT_EQ(TrEndPoint_AddrStr_Get(addr, 3, 1, buf, sizeof buf, &len, s), 0);
  EXPECT_EQ(std::string(buf), std::string(host) + ":telnet");
  // A port without a service gives its number and clears the whole stack.
  port = htons(65003);
  memcpy(addr + 4, &port, 2);
  // This record has nothing to do with the call. It is planted because a stack that was empty from
  // the start could not show that the call clears it.
  ERRLIB_ErrorStack_AddError(s, 50, 99, 7, nullptr, nullptr, "earlier", 1, nullptr);
  ASSERT_EQ(TrEndPoint_AddrStr_Get(addr, 3, 1, buf, sizeof buf, &len, s), 0);
  EXPECT_EQ(std::string(buf), std::string(host) + ":65003");
  EXPECT_TRUE(recs().empty());
}

// ----- active open -----

TEST_F(TrepTest, ActiveOpenConnectsWithOptionsAndAddresses) {
  socktest::Listener l;
  ASSERT_TRUE(l.ok());
  TrEndPoint_Handle *ep = connected(l.port());
  int server = l.acceptOne();
  ASSERT_GE(server, 0);
  EXPECT_EQ(ep->role, TREP_ROLE_ACTIVE);
  EXPECT_EQ(ep->state, TREP_STATE_CONNECTED);
  // The open switches on both options, so small sends go out without delay and a dead peer is
  // noticed in time.
  EXPECT_EQ(intOption(ep->sock, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(intOption(ep->sock, SOL_SOCKET, SO_KEEPALIVE), 1);

  unsigned char bin[8];
  int32_t len = 0;
  ASSERT_EQ(TrEndPoint_PeerAddrBin_Get(ep, bin, sizeof bin, &len, s), 0);
  EXPECT_EQ(len, 6);
  EXPECT_EQ(memcmp(bin, "\x7f\x00\x00\x01", 4), 0);
  // Puts the port together from its two bytes, high byte first: 0x07 and 0xD3 would be 7 * 256 +
  // 211 = 2003.
  EXPECT_EQ(bin[4] * 256 + bin[5], l.port());
  sockaddr_in peerOfServer{};
  socklen_t sl = sizeof peerOfServer;
  // The port of the endpoint was chosen by the system, so the test learns it from the other side
  // of the connection.
  getpeername(server, (sockaddr *)&peerOfServer, &sl);
  char text[64];
  ASSERT_EQ(TrEndPoint_LocalAddrStr_Get(ep, 3, 0, text, sizeof text, &len, s), 0);
  EXPECT_EQ(std::string(text), "127.0.0.1:" + std::to_string(ntohs(peerOfServer.sin_port)));
  ASSERT_EQ(TrEndPoint_PeerAddrStr_Get(ep, 2, 0, text, sizeof text, &len, s), 0);
  EXPECT_STREQ(text, "127.0.0.1");
  EXPECT_EQ(TrEndPoint_LocalAddrBin_Get(ep, bin, 0, &len, s), 1);
  EXPECT_EQ(last().id, 77);
  // Set to zero so that the 6 can come only from the failing call: with too little room it reports
  // how many bytes are needed.
  len = 0;
  EXPECT_EQ(TrEndPoint_LocalAddrBin_Get(ep, bin, 5, &len, s), 1);
  EXPECT_EQ(last().id, 23);
  EXPECT_EQ(len, 6);

  // Opening again is refused: the endpoint is no longer new.
  int32_t status = 0;
  EXPECT_EQ(
      TrEndPoint_ActiveOpen(ep, where(3, "127.0.0.1:" + std::to_string(l.port())), &status, s), 1);
  EXPECT_EQ(last().id, 19);
  // Destroying does not close implicitly. A connected endpoint is refused with 19, and the close
  // below is what makes the destroy possible.
  EXPECT_EQ(TrEndPoint_Destroy(ep, s), 1);
  EXPECT_EQ(last().id, 19);
  EXPECT_EQ(TrEndPoint_Close(ep, s), 0);
  EXPECT_EQ(ep->state, TREP_STATE_CLOSED);
  EXPECT_EQ(TrEndPoint_Destroy(ep, s), 0);
  close(server);

  // An endpoint without a connection has no addresses, and that is refused with 12.
  TrEndPoint_Handle *fresh = create();
  EXPECT_EQ(TrEndPoint_LocalAddrBin_Get(fresh, bin, sizeof bin, &len, s), 1);
  EXPECT_EQ(last().id, 12);
  EXPECT_EQ(TrEndPoint_PeerAddrStr_Get(fresh, 3, 0, text, sizeof text, &len, s), 1);
  EXPECT_EQ(last().id, 12);
}

// The records are built by hand because the setters would refuse values such as port 0 or 65535.
// The open must run its own check, and a refused record leaves the endpoint new, so one endpoint
// serves for all rows.
TEST_F(TrepTest, ActiveOpenChecksTheRecordBeforeAnySocket) {
  TrEndPoint_Handle *ep = create();
  int32_t status = 0;
  // A plain copy that shares the inner pointers of the real manager. It must not be destroyed; it
  // serves only to have a different protocol number.
  TRMGR_Handle other = *mgr;
  other.protocol = 1;
  struct {
    const char *what;
    int kind;
    uint32_t addr;
    uint16_t port;
    TRMGR_Handle *m;
    int checkId;  // 0: the check passes, only 22 of the open
  } cases[] = {
      {"any address", 3, INADDR_ANY, 80, mgr, 22},
      {"broadcast", 3, INADDR_BROADCAST, 80, mgr, 22},
      {"port 0", 3, INADDR_LOOPBACK, 0, mgr, 22},
      {"port 65535", 3, INADDR_LOOPBACK, 65535, mgr, 22},
      {"other protocol", 3, INADDR_LOOPBACK, 80, &other, 3},
      {"bad kind", 7, INADDR_LOOPBACK, 80, mgr, 12},
      {"passive record", 4, INADDR_LOOPBACK, 80, mgr, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    TrEndPoint_Param p{};
    p.mgr = c.m;
    p.kind = c.kind;
    p.addr.s_addr = htonl(c.addr);
    p.port = htons(c.port);
    EXPECT_EQ(TrEndPoint_ActiveOpen(ep, &p, &status, s), 1);
    std::vector<Want> want;
    // A passive record is valid in itself, so its check leaves nothing and the open alone refuses
    // it. In the other rows the check's record lies below the 22.
    if (c.checkId) want.push_back(Want().id(c.checkId).in("TrEndPoint_Param_Check"));
    want.push_back(Want().id(22).in("TrEndPoint_ActiveOpen"));
    EXPECT_TRUE(tarnw_test::recordsAre(s, want));
    EXPECT_EQ(ep->sock, -1);
    EXPECT_EQ(ep->state, TREP_STATE_NEW);
    clear();
  }
  EXPECT_EQ(TrEndPoint_ActiveOpen(ep, nullptr, &status, s), 1);
  EXPECT_EQ(last().id, 1);
}

// A connect that fails during the open call undoes everything: the state and role are new again
// and the socket is gone. That is what lets the same endpoint connect to a working listener
// afterwards.
TEST_F(TrepTest, RefusedConnectLeavesTheEndpointNewForARetry) {
  int port = socktest::closedPort();
  TrEndPoint_Handle *ep = create();
  int32_t status = 0;
  EXPECT_EQ(TrEndPoint_ActiveOpen(ep, where(3, "127.0.0.1:" + std::to_string(port)), &status, s),
            1);
  // The id of a socket record is the errno value, and its from field names the system call.
  EXPECT_TRUE(socketRecordIs(
      Want().origin(MOD_TCPIP).id(ECONNREFUSED).from("connect").in("TrEndPoint_Socket_Connect")));
  EXPECT_TRUE(lastIs(MOD_TRMGR, 46, "TrEndPoint_ActiveOpen"));
  EXPECT_EQ(ep->state, TREP_STATE_NEW);
  EXPECT_EQ(ep->role, TREP_ROLE_NEW);
  EXPECT_EQ(ep->sock, -1);
  clear();

  socktest::Listener l;
  ASSERT_EQ(
      TrEndPoint_ActiveOpen(ep, where(3, "127.0.0.1:" + std::to_string(l.port())), &status, s), 0);
  EXPECT_EQ(status, TR_STATUS_CONNECTED);
  TrEndPoint_Close(ep, s);
}

// A non-blocking open may finish at once or stay pending, as the system decides, so both results
// are accepted. The checks after the branch hold for the two paths alike.
TEST_F(TrepTest, NonBlockingOpenCompletesInTheWait) {
  socktest::Listener l;
  TrEndPoint_Handle *ep = create();
  // Before an open only the flag changes; blocking mode needs an open socket.
  EXPECT_EQ(TrEndPoint_SetBlocking(ep, s), 1);
  EXPECT_EQ(last().id, 19);
  ASSERT_EQ(TrEndPoint_SetNonBlocking(ep, s), 0);
  EXPECT_EQ(ep->flags & TREP_FLAG_BLOCKING, 0);
  clear();
  int32_t status = 0;
  ASSERT_EQ(
      TrEndPoint_ActiveOpen(ep, where(3, "127.0.0.1:" + std::to_string(l.port())), &status, s), 0);
  EXPECT_TRUE(fcntl(ep->sock, F_GETFL) & O_NONBLOCK);
  if (status == TR_STATUS_WOULDBLOCK) {
    EXPECT_EQ(ep->state, TREP_STATE_CONNECTING);
    EXPECT_EQ(ep->role, TREP_ROLE_ACTIVE);
    // A pending connect also counts as in use: the endpoint cannot be destroyed before it is
    // completed or closed.
    EXPECT_EQ(TrEndPoint_Destroy(ep, s), 1);
    EXPECT_EQ(last().id, 19);
    ASSERT_EQ(TrEndPoint_WaitForActiveOpen(ep, 10, s), 0) << socktest::describe(recs());
  } else {
    EXPECT_EQ(status, TR_STATUS_CONNECTED);
  }
  EXPECT_EQ(ep->state, TREP_STATE_CONNECTED);
  // The options must be on whichever path completed the connection, the open or the wait.
  EXPECT_EQ(intOption(ep->sock, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(intOption(ep->sock, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(ntohs(ep->peerPort), l.port());
  ASSERT_EQ(TrEndPoint_SetBlocking(ep, s), 0);
  EXPECT_FALSE(fcntl(ep->sock, F_GETFL) & O_NONBLOCK);
  // There is nothing left to wait for. A second wait is refused and must not disturb the
  // connection.
  EXPECT_EQ(TrEndPoint_WaitForActiveOpen(ep, 1, s), 1);
  EXPECT_EQ(last().id, 19);
  TrEndPoint_Close(ep, s);
}

// The refusal can arrive during the open or during the wait. The difference matters: the open
// leaves an endpoint that can be tried again, while a failed wait aborts it and keeps the errno
// and the record number in it.
TEST_F(TrepTest, PendingConnectToAClosedPortReportsTheRefusal) {
  int port = socktest::closedPort();
  TrEndPoint_Handle *ep = create();
  TrEndPoint_SetNonBlocking(ep, s);
  int32_t status = 0;
  int32_t rc = TrEndPoint_ActiveOpen(ep, where(3, "127.0.0.1:" + std::to_string(port)), &status, s);
  if (rc == 0) {
    ASSERT_EQ(status, TR_STATUS_WOULDBLOCK);
    EXPECT_EQ(TrEndPoint_WaitForActiveOpen(ep, 10, s), 1);
    EXPECT_TRUE(lastIs(MOD_TRMGR, 46, "TrEndPoint_WaitForActiveOpen"));
    EXPECT_EQ(ep->state, TREP_STATE_ABORTED);
    EXPECT_EQ(ep->lastErrno, ECONNREFUSED);
    EXPECT_EQ(ep->lastError, 46);
    EXPECT_EQ(ep->sock, -1);
  } else {
    EXPECT_TRUE(lastIs(MOD_TRMGR, 46, "TrEndPoint_ActiveOpen"));
  }
  // Works after both branches, since neither leaves an open socket in the endpoint.
  EXPECT_EQ(TrEndPoint_Destroy(ep, s), 0);
}

TEST_F(TrepTest, PendingConnectTimesOut) {
  // A listener whose queue is full leaves new connects pending.
  socktest::Listener l(0);
  std::vector<int> fillers;
  bool pending = false;
  // Connects until one does not become writable within 300 ms, which means that it is still
  // pending. The fillers stay open, because closing them could free places in the queue.
  for (int i = 0; i < 32 && !pending; i++) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)l.port());
    // The result is not looked at: on a non-blocking socket a connect normally reports that it is
    // in progress, and the poll below gives the answer.
    connect(fd, (sockaddr *)&a, sizeof a);
    fillers.push_back(fd);
    pollfd p{fd, POLLOUT, 0};
    pending = poll(&p, 1, 300) == 0;
  }
  // Some systems may take all 32 connects, and then there is no pending state to test.
  if (!pending) {
    for (int fd : fillers) close(fd);
    GTEST_SKIP() << "the listener's queue never filled";
  }
  TrEndPoint_Handle *ep = create();
  TrEndPoint_SetNonBlocking(ep, s);
  int32_t status = 0;
  ASSERT_EQ(
      TrEndPoint_ActiveOpen(ep, where(3, "127.0.0.1:" + std::to_string(l.port())), &status, s), 0);
  ASSERT_EQ(status, TR_STATUS_WOULDBLOCK);
  EXPECT_EQ(TrEndPoint_WaitForActiveOpen(ep, 1, s), 1);
  EXPECT_TRUE(lastIs(MOD_TRMGR, 60, "TrEndPoint_WaitForActiveOpen"));
  // A time-out ends the attempt for good: the socket is closed and the endpoint aborted, so a
  // later answer from the peer cannot complete it.
  EXPECT_EQ(ep->state, TREP_STATE_ABORTED);
  EXPECT_EQ(ep->lastError, 60);
  EXPECT_EQ(ep->sock, -1);
  EXPECT_EQ(TrEndPoint_Destroy(ep, s), 0);
  for (int fd : fillers) close(fd);
}

// ----- passive open, accept, adoption -----

TEST_F(TrepTest, ListenAndAccept) {
  int port = 0;
  TrEndPoint_Handle *lep = listening(&port);
  EXPECT_EQ(lep->role, TREP_ROLE_PASSIVE);
  EXPECT_EQ(lep->state, TREP_STATE_LISTENING);
  // The flag and the descriptor differ here: the endpoint's blocking flag is off after a passive
  // open while its socket still blocks. The test sets non-blocking mode explicitly before it
  // accepts without a request.
  EXPECT_EQ(lep->flags & TREP_FLAG_BLOCKING, 0);
  EXPECT_FALSE(fcntl(lep->sock, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(lep->sock, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(intOption(lep->sock, SOL_SOCKET, SO_REUSEADDR), 1);
  sockaddr_in bound{};
  socklen_t bl = sizeof bound;
  getsockname(lep->sock, (sockaddr *)&bound, &bl);
  EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  int client = socktest::connectTo(port);
  ASSERT_GE(client, 0);
  int32_t status = 0, events = TR_EV_CONNREQ;
  // Waiting for the request first keeps the accept from blocking.
  ASSERT_EQ(TrEndPoint_Poll(lep, 5, &status, &events, nullptr, s), 0);
  EXPECT_EQ(status, TR_STATUS_EVENTS);
  EXPECT_EQ(events, TR_EV_CONNREQ);
  TrEndPoint_Handle *conn = nullptr;
  ASSERT_EQ(TrEndPoint_Accept(lep, &status, &conn, s), 0) << socktest::describe(recs());
  EXPECT_EQ(status, TR_STATUS_ACCEPTED);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->role, TREP_ROLE_ACCEPTED);
  EXPECT_EQ(conn->state, TREP_STATE_CONNECTED);
  EXPECT_TRUE(conn->flags & TREP_FLAG_BLOCKING);
  EXPECT_EQ(intOption(conn->sock, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(intOption(conn->sock, SOL_SOCKET, SO_KEEPALIVE), 1);
  // The listener's descriptor closes on exec, but the accepted one stays open across it, so
  // another program can take it over by its number.
  EXPECT_FALSE(fcntl(conn->sock, F_GETFD) & FD_CLOEXEC);
  EXPECT_NE(conn->cntxt, nullptr);
  // The listener and the accepted endpoint are both registered in the manager's list.
  EXPECT_EQ(mgr->epList->count, 2);
  sockaddr_in cl{};
  socklen_t cll = sizeof cl;
  getsockname(client, (sockaddr *)&cl, &cll);
  // Both sides are in network byte order, so they are compared without conversion.
  EXPECT_EQ(conn->peerPort, cl.sin_port);
  EXPECT_EQ(ntohs(conn->localPort), port);

  // Bytes flow both ways through the accepted endpoint.
  uint32_t count = 0;
  ASSERT_EQ(TrEndPoint_Send(conn, "ping", 4, &status, &count, s), 0);
  char buf[8] = {0};
  EXPECT_EQ(read(client, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "ping");

  // A non-blocking listener without a request: status 5, no endpoint.
  ASSERT_EQ(TrEndPoint_SetNonBlocking(lep, s), 0);
  // An address that is not null makes it visible that the accept stores null when there is no
  // request.
  TrEndPoint_Handle *none = reinterpret_cast<TrEndPoint_Handle *>(0x1);
  ASSERT_EQ(TrEndPoint_Accept(lep, &status, &none, s), 0);
  EXPECT_EQ(status, TR_STATUS_WOULDBLOCK);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(lep->state, TREP_STATE_LISTENING);

  EXPECT_EQ(TrEndPoint_Accept(conn, &status, &none, s), 1);
  EXPECT_EQ(last().id, 19);
  // Changing the role by hand reaches the role check, which gives 12, while the state is still
  // listening. The connected endpoint before it failed on the state, with 19. The role is put back
  // before the clean-up.
  lep->role = TREP_ROLE_ACTIVE;
  EXPECT_EQ(TrEndPoint_Accept(lep, &status, &none, s), 1);
  EXPECT_EQ(last().id, 12);
  lep->role = TREP_ROLE_PASSIVE;
  close(client);
}

// Goes through the ways a passive open can fail, first in the system and then in its own checks,
// with the same endpoint staying new throughout.
TEST_F(TrepTest, PassiveOpenFailures) {
  int port = 0;
  TrEndPoint_Handle *first = listening(&port);
  ASSERT_EQ(first->state, TREP_STATE_LISTENING);
  // The port is taken: bind fails and the endpoint stays new.
  TrEndPoint_Param *p = param(4);
  std::string portText = std::to_string(port);
  // No host is set, so the record means every local address. That still collides with the first
  // listener, which holds this port on 127.0.0.1.
  ASSERT_EQ(TrEndPoint_Param_Set(p, 7, portText.data(), (int32_t)portText.size(), s), 0);
  TrEndPoint_Handle *ep = create();
  EXPECT_EQ(TrEndPoint_PassiveOpen(ep, p, s), 1);
  EXPECT_TRUE(socketRecordIs(Want().id(EADDRINUSE).from("bind").in("TrEndPoint_Socket_Bind")));
  EXPECT_TRUE(lastIs(MOD_TRMGR, 15, "TrEndPoint_PassiveOpen"));
  EXPECT_EQ(ep->state, TREP_STATE_NEW);
  EXPECT_EQ(ep->sock, -1);
  clear();
  // An active record, or one without a port, is refused before any socket.
  EXPECT_EQ(TrEndPoint_PassiveOpen(ep, where(3, "127.0.0.1:80"), s), 1);
  EXPECT_TRUE(lastIs(MOD_TRMGR, 22, "TrEndPoint_PassiveOpen"));
  clear();
  // A record without a port fails its own check, which leaves a record below the 22. The active
  // record above passed that check and was refused for its kind.
  EXPECT_EQ(TrEndPoint_PassiveOpen(ep, param(4), s), 1);
  EXPECT_TRUE(tarnw_test::recordsAre(s, {Want().in("TrEndPoint_Param_Check"), Want().id(22)}));
  EXPECT_EQ(TrEndPoint_PassiveOpen(first, p, s), 1);
  EXPECT_EQ(last().id, 19);
}

TEST_F(TrepTest, AcceptWithoutDescriptorsKeepsTheListener) {
  int port = 0;
  TrEndPoint_Handle *lep = listening(&port);
  // Runs in the child process of the exit test, so the lowered limit and the used-up descriptors
  // do not reach the other tests. The exit codes 2 to 7 tell which step went wrong.
  auto child = [&]() {
    int client = socktest::connectTo(port);
    if (client < 0) _exit(2);
    pollfd p{lep->sock, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) _exit(3);
    // No descriptor is free for the accepted socket.
    int lowest = dup(0);
    close(lowest);
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = (rlim_t)lowest;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(4);
    int32_t status = 0;
    TrEndPoint_Handle *conn = nullptr;
    if (TrEndPoint_Accept(lep, &status, &conn, s) != 1) _exit(5);
    if (last().id != 51 || socketRecord().id != EMFILE) _exit(6);
    if (lep->state != TREP_STATE_LISTENING || lep->sock < 0) _exit(7);
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(TrepTest, AcceptMemoryShortageClosesTheNewSocket) {
  int port = 0;
  TrEndPoint_Handle *lep = listening(&port);
  int client = socktest::connectTo(port);
  ASSERT_GE(client, 0);
  pollfd p{lep->sock, POLLIN, 0};
  // The request must be there before the failure is armed, so that the accept gets past the system
  // call and runs out of memory with a new socket in hand.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  int32_t status = 0;
  TrEndPoint_Handle *conn = nullptr;
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(TrEndPoint_Accept(lep, &status, &conn, s), 1);
  MMFLAT_Test_FailNext(0, 0);
  EXPECT_TRUE(lastIs(MOD_TRMGR, 11, "TCPTrEndPoint_New"));
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(lep->state, TREP_STATE_LISTENING);
  // The listener alone is registered; the endpoint that failed has left nothing in the list.
  EXPECT_EQ(mgr->epList->count, 1);
  // The client sees its connection closed.
  pollfd c{client, POLLIN, 0};
  ASSERT_EQ(poll(&c, 1, 5000), 1);
  char b;
  // The read may give 0 for an orderly end or -1 for a reset. Both show that the accepted socket
  // was closed and not forgotten.
  EXPECT_LE(read(client, &b, 1), 0);
  close(client);
}

// Takes over a connected socket by its number, as a process would that received the id string. The
// endpoint then owns the descriptor, and closing the endpoint closes it.
TEST_F(TrepTest, AdoptionAndIdStrings) {
  socktest::Pair pair;
  ASSERT_TRUE(pair.ok());
  char id[16];
  int32_t len = 0;
  ASSERT_EQ(TrEndPoint_TrEpIdStr_Put(mgr, pair.server, id, sizeof id, &len, s), 0);
  int32_t fd = -1;
  ASSERT_EQ(TrEndPoint_TrEpIdStr_Get(mgr, id, &fd, s), 0);
  EXPECT_EQ(fd, pair.server);
  TrEndPoint_Handle *ep = create();
  int nodelay = intOption(fd, IPPROTO_TCP, TCP_NODELAY);
  ASSERT_EQ(TrEndPoint_SetId(ep, fd, s), 0);
  EXPECT_EQ(ep->role, TREP_ROLE_ACCEPTED);
  EXPECT_EQ(ep->state, TREP_STATE_CONNECTED);
  // Adoption leaves the socket options as they were, unlike open and accept, which switch them on.
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), nodelay);
  int32_t got = -1;
  ASSERT_EQ(TrEndPoint_GetId(ep, &got, s), 0);
  EXPECT_EQ(got, fd);
  sockaddr_in cl{};
  socklen_t cll = sizeof cl;
  getsockname(pair.client, (sockaddr *)&cl, &cll);
  EXPECT_EQ(ep->peerPort, cl.sin_port);
  EXPECT_EQ(TrEndPoint_SetId(ep, fd, s), 1);
  EXPECT_EQ(last().id, 12);
  TrEndPoint_Close(ep, s);
  // Without this the pair's destructor would close the number a second time, and by then it could
  // belong to another socket.
  pair.server = -1;  // closed by the endpoint

  TrEndPoint_Handle *fresh = create();
  EXPECT_EQ(TrEndPoint_GetId(fresh, &got, s), 1);
  EXPECT_EQ(last().id, 19);
  int unixPair[2];
  // A connected socket of another address family is refused with 3. A refused descriptor stays
  // with the caller, who closes it here.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, unixPair), 0);
  clear();
  EXPECT_EQ(TrEndPoint_SetId(fresh, unixPair[0], s), 1);
  EXPECT_TRUE(lastIs(MOD_TRMGR, 3, "TrEndPoint_SetId"));
  close(unixPair[0]);
  close(unixPair[1]);
  // The right family but no peer: asking for the peer address fails, and the endpoint stays new.
  int lone = socket(AF_INET, SOCK_STREAM, 0);
  clear();
  EXPECT_EQ(TrEndPoint_SetId(fresh, lone, s), 1);
  EXPECT_TRUE(
      tarnw_test::recordsAre(s, {Want().id(ENOTCONN).from("getpeername"), Want(), Want().id(13)}));
  EXPECT_EQ(fresh->state, TREP_STATE_NEW);
  close(lone);
}

// ----- data transfer -----

class TrepConnTest : public TrepTest {
 protected:
  void SetUp() override {
    TrepTest::SetUp();
    ASSERT_TRUE(l.ok());
    // The connect comes first and the accept after it, in one thread; the listener's queue holds
    // the connection in between.
    ep = connected(l.port());
    server = l.acceptOne();
    ASSERT_GE(server, 0);
  }
  void TearDown() override {
    // The test's own side is closed here unless a test did so already; those tests set server to
    // -1.
    if (server >= 0) close(server);
    TrepTest::TearDown();
  }
  // Lingering that is on with a time of 0 makes the close send a reset instead of an orderly end
  // of stream.
  void resetFromServer() {
    struct linger lg = {1, 0};
    setsockopt(server, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(server);
    server = -1;
  }
  // Waits until the endpoint's socket is readable.
  void awaitReadable() {
    pollfd p{ep->sock, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
  }
  socktest::Listener l;
  TrEndPoint_Handle *ep = nullptr;
  int server = -1;
};

TEST_F(TrepConnTest, SendAndReceive) {
  int32_t status = 0;
  // The 99 makes it visible that the call stores the count.
  uint32_t count = 99;
  ASSERT_EQ(TrEndPoint_Send(ep, "hello", 5, &status, &count, s), 0);
  EXPECT_EQ(status, TR_STATUS_SENT);
  EXPECT_EQ(count, 5u);
  char buf[16] = {0};
  EXPECT_EQ(read(server, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "hello");
  // Sending nothing succeeds with count 0.
  ASSERT_EQ(TrEndPoint_Send(ep, "x", 0, &status, &count, s), 0);
  EXPECT_EQ(status, TR_STATUS_SENT);
  EXPECT_EQ(count, 0u);

  ASSERT_EQ(write(server, "abc", 3), 3);
  awaitReadable();
  ASSERT_EQ(TrEndPoint_Recv(ep, buf, sizeof buf, &status, &count, s), 0);
  EXPECT_EQ(status, TR_STATUS_RECEIVED);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(memcmp(buf, "abc", 3), 0);
  // A receive of nothing is not the peer's release.
  ASSERT_EQ(TrEndPoint_Recv(ep, buf, 0, &status, &count, s), 0);
  EXPECT_EQ(status, TR_STATUS_RECEIVED);
  EXPECT_EQ(ep->state, TREP_STATE_CONNECTED);
  EXPECT_TRUE(recs().empty());

  // Lengths above the largest data unit never reach the socket.
  for (int which = 0; which < 3; which++) {
    SCOPED_TRACE(which);
    // 0x80000000 is 2147483648, one above the largest length. The text in the record shows that
    // the lengths are printed unsigned; as a signed number 0xFFFFFFFF would read -1. The refusal
    // comes before any transfer, so the connection stays up.
    int32_t rc = which == 0 ? TrEndPoint_Send(ep, buf, 0x80000000u, &status, &count, s)
                 : which == 1
                     ? TrEndPoint_Recv(ep, buf, 0xFFFFFFFFu, &status, &count, s)
                     : TrEndPoint_RecvTimeOut(ep, 0, buf, 0x80000000u, nullptr, &status, &count, s);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(last().id, 5);
    EXPECT_EQ(last().params, which == 1 ? "4294967295 > 2147483647" : "2147483648 > 2147483647");
    EXPECT_EQ(ep->state, TREP_STATE_CONNECTED);
    clear();
  }
  EXPECT_EQ(TrEndPoint_Send(ep, nullptr, 1, &status, &count, s), 1);
  EXPECT_EQ(last().id, 1);
}

// The peer's end of stream closes one direction. Receiving is refused from then on, as are waiting
// and TLS, but a send still goes out, and close and destroy work as usual.
TEST_F(TrepConnTest, EndOfStreamThenSendsOnly) {
  close(server);
  server = -1;
  awaitReadable();
  char buf[8];
  int32_t status = 0;
  uint32_t count = 0;
  // The end of stream is a success with its own status, not an error.
  ASSERT_EQ(TrEndPoint_Recv(ep, buf, sizeof buf, &status, &count, s), 0);
  EXPECT_EQ(status, TR_STATUS_ORDREL);
  EXPECT_EQ(ep->state, TREP_STATE_RELEASED);
  EXPECT_EQ(TrEndPoint_Recv(ep, buf, sizeof buf, &status, &count, s), 1);
  EXPECT_EQ(last().id, 19);
  EXPECT_EQ(ep->state, TREP_STATE_RELEASED);
  EXPECT_EQ(TrEndPoint_Send(ep, "a", 1, &status, &count, s), 0);
  EXPECT_EQ(status, TR_STATUS_SENT);
  int ctx;
  EXPECT_EQ(TrEndPoint_SetTls(ep, &ctx, s), 1);
  EXPECT_EQ(last().id, 19);
  int32_t events = TR_EV_READ;
  EXPECT_EQ(TrEndPoint_Poll(ep, 0, &status, &events, nullptr, s), 1);
  EXPECT_EQ(last().id, 19);
  EXPECT_EQ(TrEndPoint_Close(ep, s), 0);
  EXPECT_EQ(TrEndPoint_Destroy(ep, s), 0);
}

// Unlike an orderly end, a reset fails the receive, closes the socket and aborts the endpoint. The
// cause stays in the endpoint as errno and record number, and it can be destroyed without a close.
TEST_F(TrepConnTest, ResetAbortsTheEndpoint) {
  resetFromServer();
  awaitReadable();
  char buf[8];
  int32_t status = 0;
  uint32_t count = 0;
  EXPECT_EQ(TrEndPoint_Recv(ep, buf, sizeof buf, &status, &count, s), 1);
  EXPECT_TRUE(socketRecordIs(
      Want().origin(MOD_TCPIP).id(ECONNRESET).from("recv").in("TrEndPoint_Socket_Recv")));
  EXPECT_TRUE(lastIs(MOD_TRMGR, 49, "TrEndPoint_Recv"));
  EXPECT_EQ(ep->state, TREP_STATE_ABORTED);
  EXPECT_EQ(ep->lastErrno, ECONNRESET);
  EXPECT_EQ(ep->lastError, 49);
  EXPECT_EQ(ep->sock, -1);
  EXPECT_EQ(TrEndPoint_Send(ep, "a", 1, &status, &count, s), 1);
  EXPECT_EQ(last().id, 19);
  EXPECT_EQ(TrEndPoint_Destroy(ep, s), 0);
}

TEST_F(TrepConnTest, SendToAResetPeerFailsWithoutASignal) {
  resetFromServer();
  int32_t status = 0;
  uint32_t count = 0;
  int32_t rc = 0;
  // The reset may not have arrived yet, so early sends can succeed. The loop tries up to 100 times
  // with 10 ms between, about one second in all. A send to a broken connection would by default
  // raise SIGPIPE and end the test program, so getting past the loop is part of the test.
  for (int i = 0; i < 100 && rc == 0; i++) {
    rc = TrEndPoint_Send(ep, "data", 4, &status, &count, s);
    if (rc == 0) usleep(10000);
  }
  ASSERT_EQ(rc, 1);
  EXPECT_TRUE(socketRecordIs(Want().from("send").in("TrEndPoint_Socket_Send")));
  // Which of the two is reported depends on the error the failing send meets.
  EXPECT_TRUE(last().id == 62 || last().id == 49) << last().id;
  EXPECT_EQ(last().in, "TrEndPoint_Send");
  EXPECT_EQ(ep->state, TREP_STATE_ABORTED);
}

TEST_F(TrepConnTest, TimedReceive) {
  char buf[8];
  int32_t status = 0;
  uint32_t count = 9;
  // With a time of 0 the call just looks. Nothing having arrived is a success with the time-out
  // status and a count of 0.
  ASSERT_EQ(TrEndPoint_RecvTimeOut(ep, 0, buf, sizeof buf, nullptr, &status, &count, s), 0);
  EXPECT_EQ(status, TR_STATUS_TIMEDOUT);
  EXPECT_EQ(count, 0u);
  // Only its address is passed, as the interrupt argument; the value is not used by the test.
  int token;
  ASSERT_EQ(write(server, "zz", 2), 2);
  ASSERT_EQ(TrEndPoint_RecvTimeOut(ep, 10, buf, sizeof buf, &token, &status, &count, s), 0);
  EXPECT_EQ(status, TR_STATUS_RECEIVED);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(TrEndPoint_RecvTimeOut(ep, -1, buf, sizeof buf, nullptr, &status, &count, s), 1);
  EXPECT_EQ(last().id, 28);
  clear();
  resetFromServer();
  EXPECT_EQ(TrEndPoint_RecvTimeOut(ep, 10, buf, sizeof buf, nullptr, &status, &count, s), 1);
  // The record names the inner function of the timed receive, not the one that was called.
  EXPECT_TRUE(lastIs(MOD_TRMGR, 49, "TrEndPoint_RecvTimed_P"));
  EXPECT_EQ(ep->state, TREP_STATE_ABORTED);
}

TEST_F(TrepConnTest, WaitFlagsAndTimeOuts) {
  int32_t status = 0, events = 0;
  // The first four rows have event values that are refused; the last has a valid event and a
  // negative time. A refused wait must leave the connection as it is.
  struct {
    int32_t events;
    void *intr;
    int32_t timeout;
    int id;
  } bad[] = {{0, nullptr, 0, 7},
             {0x40, nullptr, 0, 7},
             {0x21 | 0x100, nullptr, 0, 7},
             {8, nullptr, 0, 7},
             {1, nullptr, -1, 28}};
  for (auto &b : bad) {
    events = b.events;
    EXPECT_EQ(TrEndPoint_Poll(ep, b.timeout, &status, &events, b.intr, s), 1);
    EXPECT_TRUE(lastIs(MOD_TRMGR, b.id, "TrEndPoint_Polling"));
    EXPECT_EQ(ep->state, TREP_STATE_CONNECTED);
    clear();
  }
  int token;
  // The events variable is both request and answer, so it must be set again before each wait.
  // After a time-out it is 0.
  events = TR_EV_READ | TR_EV_INTERRUPTIBLE;
  ASSERT_EQ(TrEndPoint_Poll(ep, 0, &status, &events, &token, s), 0);
  EXPECT_EQ(status, TR_STATUS_TIMEDOUT);
  EXPECT_EQ(events, 0);
  // Asks for three conditions, of which one is met. The answer holds just that one: the socket can
  // be written, and nothing has arrived.
  events = TR_EV_READ | TR_EV_WRITE | TR_EV_EXCEPT;
  ASSERT_EQ(TrEndPoint_Poll(ep, 5, &status, &events, nullptr, s), 0);
  EXPECT_EQ(status, TR_STATUS_EVENTS);
  EXPECT_EQ(events, TR_EV_WRITE);
  ASSERT_EQ(write(server, "q", 1), 1);
  events = TR_EV_READ;
  // The largest possible time must not overflow when it is converted. The byte sent before makes
  // the wait end early.
  ASSERT_EQ(TrEndPoint_Poll(ep, INT_MAX, &status, &events, nullptr, s), 0);
  EXPECT_EQ(status, TR_STATUS_EVENTS);
  EXPECT_EQ(events, TR_EV_READ);
  // Out-of-band data is an exceptional condition.
  ASSERT_EQ(send(server, "!", 1, MSG_OOB), 1);
  events = TR_EV_EXCEPT;
  ASSERT_EQ(TrEndPoint_Poll(ep, 5, &status, &events, nullptr, s), 0);
  EXPECT_EQ(events, TR_EV_EXCEPT);

  TrEndPoint_Handle *fresh = create();
  events = TR_EV_READ;
  EXPECT_EQ(TrEndPoint_Poll(fresh, 0, &status, &events, nullptr, s), 1);
  EXPECT_TRUE(lastIs(MOD_TRMGR, 19, "TrEndPoint_Poll"));
}

TEST_F(TrepConnTest, FailedWaitAbortsTheEndpoint) {
  // The descriptor goes away behind the endpoint's back.
  close(ep->sock);
  int32_t status = 0, events = TR_EV_READ;
  EXPECT_EQ(TrEndPoint_Poll(ep, 5, &status, &events, nullptr, s), 1);
  EXPECT_TRUE(socketRecordIs(Want().id(EBADF).from("select").in("TrEndPoint_Polling")));
  EXPECT_TRUE(lastIs(MOD_TRMGR, 13, "TrEndPoint_Polling"));
  EXPECT_EQ(ep->state, TREP_STATE_ABORTED);
}

// A plain fd_set commonly holds descriptors below 1024, so 2050 needs a larger set. The test
// checks the time-out, the event and the timed receive with such a number.
TEST_F(TrepConnTest, HighDescriptorIsWaitedOn) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 2100) GTEST_SKIP() << "hard descriptor limit too low";
  // The soft limit must lie above 2050 for the dup2 to work, and it may not exceed the hard limit,
  // which is why the test is skipped below 2100.
  struct rlimit raised = {2100, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  socktest::Pair pair;
  ASSERT_TRUE(pair.ok());
  // The copy and the original refer to the same connection. The endpoint closes the copy, and the
  // pair closes the original.
  int high = dup2(pair.server, 2050);
  ASSERT_EQ(high, 2050);
  TrEndPoint_Handle *adopted = create();
  ASSERT_EQ(TrEndPoint_SetId(adopted, high, s), 0);
  int32_t status = 0, events = TR_EV_READ;
  ASSERT_EQ(TrEndPoint_Poll(adopted, 0, &status, &events, nullptr, s), 0);
  EXPECT_EQ(status, TR_STATUS_TIMEDOUT);
  ASSERT_EQ(write(pair.client, "h", 1), 1);
  events = TR_EV_READ;
  ASSERT_EQ(TrEndPoint_Poll(adopted, 5, &status, &events, nullptr, s), 0);
  EXPECT_EQ(status, TR_STATUS_EVENTS);
  EXPECT_EQ(events, TR_EV_READ);
  char c;
  uint32_t count = 0;
  ASSERT_EQ(TrEndPoint_RecvTimeOut(adopted, 5, &c, 1, nullptr, &status, &count, s), 0);
  EXPECT_EQ(c, 'h');
  EXPECT_EQ(TrEndPoint_Close(adopted, s), 0);
  // The limit belongs to the whole process, so it is put back for the tests that follow.
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(TrepConnTest, NonBlockingTransfers) {
  ASSERT_EQ(TrEndPoint_SetNonBlocking(ep, s), 0);
  EXPECT_TRUE(fcntl(ep->sock, F_GETFL) & O_NONBLOCK);
  char buf[8];
  int32_t status = 0;
  uint32_t count = 0;
  ASSERT_EQ(TrEndPoint_Recv(ep, buf, sizeof buf, &status, &count, s), 0);
  EXPECT_EQ(status, TR_STATUS_WOULDBLOCK);
  // Fill the connection until a send would block; nothing is read meanwhile.
  std::vector<char> chunk(65536, 'x');
  bool blocked = false;
  // Bounded at 2000 chunks of 65536 bytes, about 131 million bytes, so that the test ends even if
  // the buffers keep growing. A send may take part of a chunk, which is why the count is compared
  // with an upper limit.
  for (int i = 0; i < 2000 && !blocked; i++) {
    ASSERT_EQ(TrEndPoint_Send(ep, chunk.data(), (uint32_t)chunk.size(), &status, &count, s), 0);
    if (status == TR_STATUS_WOULDBLOCK) {
      blocked = true;
      EXPECT_EQ(count, 0u);
    } else {
      EXPECT_EQ(status, TR_STATUS_SENT);
      EXPECT_LE(count, chunk.size());
    }
  }
  EXPECT_TRUE(blocked);
  EXPECT_EQ(ep->state, TREP_STATE_CONNECTED);
}

TEST_F(TrepConnTest, BlockingSendWritesEverything) {
  // 4 << 20 is 4194304 bytes, chosen well above one network write, so the send has to go on until
  // everything is out.
  const size_t total = 4 << 20;
  std::vector<char> data(total);
  // Multiplying by 7 gives 256 different values before the pattern repeats, so lost or shifted
  // pieces show up in the comparison.
  for (size_t i = 0; i < total; i++) data[i] = (char)(i * 7);
  size_t got = 0;
  bool same = true;
  // The reader must run beside the send: with nobody reading, the buffers would fill and the
  // blocking send would not return. It stops when no data comes for 10 seconds.
  std::thread reader([&]() {
    std::vector<char> buf(65536);
    while (got < total) {
      pollfd p{server, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) break;
      ssize_t n = read(server, buf.data(), buf.size());
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; i++) same = same && buf[i] == data[got + i];
      got += (size_t)n;
    }
  });
  int32_t status = 0;
  uint32_t count = 0;
  EXPECT_EQ(TrEndPoint_Send(ep, data.data(), (uint32_t)total, &status, &count, s), 0);
  // The plain variables got and same are written by the reader, so they may be read only after the
  // join.
  reader.join();
  EXPECT_EQ(status, TR_STATUS_SENT);
  EXPECT_EQ(count, total);
  EXPECT_EQ(got, total);
  EXPECT_TRUE(same);
}

// ----- shutdown, release, close -----

TEST_F(TrepConnTest, ShutdownOneDirection) {
  // The values 4 and 0 lie outside the accepted directions and give 50.
  EXPECT_EQ(TrEndPoint_Shutdown(ep, 4, s), 1);
  EXPECT_EQ(last().id, 50);
  EXPECT_EQ(TrEndPoint_Shutdown(ep, 0, s), 1);
  EXPECT_EQ(last().id, 50);
  // Direction 2 ends sending: the peer reads an end of stream, while the endpoint stays connected
  // and could still receive.
  ASSERT_EQ(TrEndPoint_Shutdown(ep, 2, s), 0);
  EXPECT_EQ(ep->state, TREP_STATE_CONNECTED);
  char c;
  EXPECT_EQ(read(server, &c, 1), 0);
  TrEndPoint_Handle *fresh = create();
  EXPECT_EQ(TrEndPoint_Shutdown(fresh, 2, s), 1);
  EXPECT_EQ(last().id, 19);
}

// The second argument asks the call to wait for the peer's release, and the third is the time for
// that. As the peer has already closed, the endpoint ends closed without a record.
TEST_F(TrepConnTest, OrderlyReleaseAfterThePeersRelease) {
  close(server);
  server = -1;
  ASSERT_EQ(TrEndPoint_OrdRel(ep, 1, 10, s), 0);
  EXPECT_EQ(ep->state, TREP_STATE_CLOSED);
  EXPECT_TRUE(recs().empty()) << socktest::describe(recs());
  EXPECT_EQ(TrEndPoint_OrdRel(ep, 1, 10, s), 1);
  EXPECT_TRUE(lastIs(MOD_TRMGR, 19, "TrEndPoint_OrdRel"));
  EXPECT_EQ(TrEndPoint_Destroy(ep, s), 0);
}

// Data that was not read would be lost by a release, so the call is refused and the endpoint keeps
// its socket and state. A plain close is still possible.
TEST_F(TrepConnTest, OrderlyReleaseRefusesUnreadData) {
  ASSERT_EQ(write(server, "more", 4), 4);
  EXPECT_EQ(TrEndPoint_OrdRel(ep, 1, 10, s), 1);
  EXPECT_TRUE(
      lastIs(Want().origin(MOD_SESPROTO).id(64).severity(SEV_ERROR).in("TrEndPoint_OrdRel")));
  EXPECT_EQ(ep->state, TREP_STATE_CONNECTED);
  EXPECT_GE(ep->sock, 0);
  EXPECT_EQ(TrEndPoint_Close(ep, s), 0);
}

// The peer has released nothing and the time is 0. The release still goes through: the call
// returns 0, the time-out is left as a warning, and the peer sees the end of stream.
TEST_F(TrepConnTest, OrderlyReleaseTimeOutIsAWarning) {
  ASSERT_EQ(TrEndPoint_OrdRel(ep, 1, 0, s), 0);
  EXPECT_TRUE(lastIs(Want().origin(MOD_SESPROTO).id(60).severity(SEV_WARNING)));
  EXPECT_EQ(ep->state, TREP_STATE_CLOSED);
  char c;
  EXPECT_EQ(read(server, &c, 1), 0);
}

TEST_F(TrepConnTest, OrderlyReleaseInTheWrongState) {
  close(server);
  server = -1;
  awaitReadable();
  char buf[4];
  int32_t status = 0;
  uint32_t count = 0;
  ASSERT_EQ(TrEndPoint_Recv(ep, buf, sizeof buf, &status, &count, s), 0);
  ASSERT_EQ(ep->state, TREP_STATE_RELEASED);
  // The peer's release was already received, so waiting for it again is refused by the wait
  // itself, whose name is in the record. With 0 as second argument there is no wait and the
  // endpoint closes.
  EXPECT_EQ(TrEndPoint_OrdRel(ep, 1, 0, s), 1);
  EXPECT_TRUE(lastIs(MOD_TRMGR, 19, "TrEndPoint_Poll"));
  EXPECT_EQ(TrEndPoint_OrdRel(ep, 0, 0, s), 0);
  EXPECT_EQ(ep->state, TREP_STATE_CLOSED);
}

// A close that fails in the system returns 1 although its newest record is just a warning. The
// endpoint ends aborted, not closed, and can therefore be destroyed.
TEST_F(TrepConnTest, FailingCloseIsAWarningAndAborts) {
  close(ep->sock);
  EXPECT_EQ(TrEndPoint_Close(ep, s), 1);
  EXPECT_TRUE(socketRecordIs(
      Want().origin(MOD_TCPIP).id(EBADF).from("close").in("TrEndPoint_Socket_Close")));
  EXPECT_TRUE(lastIs(Want().origin(MOD_SESPROTO).id(13).severity(SEV_WARNING)));
  EXPECT_EQ(ep->state, TREP_STATE_ABORTED);
  EXPECT_EQ(ep->lastErrno, EBADF);
  EXPECT_EQ(TrEndPoint_Destroy(ep, s), 0);
}

TEST_F(TrepConnTest, OutOfBandInterruptAndTls) {
  ASSERT_EQ(TrEndPoint_SendInterrupt(ep, s), 0);
  pollfd p{server, POLLPRI, 0};
  // Urgent data is announced as POLLPRI and read with MSG_OOB; it does not come with the normal
  // stream.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char c = 0;
  ASSERT_EQ(recv(server, &c, 1, MSG_OOB), 1);
  EXPECT_EQ(c, '0');

  int ctx;
  // On a connected endpoint TLS is refused with 34. The null context gives 1, so the argument is
  // checked before that.
  EXPECT_EQ(TrEndPoint_SetTls(ep, &ctx, s), 1);
  EXPECT_EQ(last().id, 34);
  EXPECT_EQ(TrEndPoint_SetTls(ep, nullptr, s), 1);
  EXPECT_EQ(last().id, 1);
  void *info = nullptr;
  EXPECT_EQ(TrEndPoint_GetTlsInfo(ep, &info, s), 1);
  EXPECT_EQ(last().id, 34);
  EXPECT_EQ(TrEndPoint_GetTlsInfo(nullptr, &info, s), 1);
  EXPECT_EQ(last().id, 1);
  int32_t flag = 7;
  // The call succeeds and sets the flag to 0; the 7 shows that it was stored.
  EXPECT_EQ(TrEndPoint_CancelAIO(ep, &flag, s), 0);
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(TrEndPoint_Shutdown(ep, 2, s), 0);

  TrEndPoint_Handle *fresh = create();
  // A new endpoint gives 12 here, while a released one gives 19.
  EXPECT_EQ(TrEndPoint_SetTls(fresh, &ctx, s), 1);
  EXPECT_EQ(last().id, 12);
  EXPECT_EQ(TrEndPoint_SendInterrupt(fresh, s), 1);
  EXPECT_EQ(last().id, 19);
}

// ----- registration -----

TEST_F(TrepTest, CreationFailures) {
  TrEndPoint_Handle *ep = nullptr;
  EXPECT_EQ(TrEndPoint_Create(nullptr, &ep, s), 1);
  EXPECT_EQ(last().id, 1);
  clear();
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(TrEndPoint_Create(mgr, &ep, s), 1);
  EXPECT_TRUE(lastIs(MOD_TRMGR, 11, "TCPTrEndPoint_New"));
  clear();
  // Registration failures free the endpoint and report 40.
  for (int pass = 1; pass < 10; pass++) {
    MMFLAT_Test_FailNext(1, pass);
    int32_t rc = TrEndPoint_Create(mgr, &ep, s);
    // Switched off before the destroy, so that a failure still armed cannot strike there.
    MMFLAT_Test_FailNext(0, 0);
    if (rc == 0) {
      TrEndPoint_Destroy(ep, s);
      break;
    }
    EXPECT_TRUE(lastIs(MOD_TRMGR, 40, "TrEndPoint_Create"));
    EXPECT_EQ(mgr->epList->count, 0);
    clear();
  }
  int32_t n = -1;
  CNTXT_CountAllInstances(mgr->cntxt, &n, s);
  EXPECT_EQ(n, 0);
}

// The removal must compare the entry's value with the endpoint, not trust the stored number. A
// mismatch leaves two records, but the endpoint is freed and the call returns 0.
TEST_F(TrepTest, FailedListRemovalStillFreesTheEndpoint) {
  TrEndPoint_Handle *a = create();
  TrEndPoint_Handle *b = create();
  int32_t realEntry = b->listEntry;
  b->listEntry = a->listEntry;  // names another endpoint's entry
  EXPECT_EQ(TrEndPoint_Destroy(b, s), 0);
  EXPECT_TRUE(tarnw_test::recordsAre(
      s, {Want().id(6).in("TrEndPoint_EpLst_Delete"), Want().id(40).in("TrEndPoint_Destroy")}));
  // The other endpoint's entry is untouched; the stale one is taken out here.
  void *value = nullptr;
  EXPECT_EQ(COLL_FindEntry(mgr->epList->coll, a->listEntry, &value, s), 0);
  EXPECT_EQ(value, a);
  // The freed endpoint's entry is still in the list and counted. Taking both back by hand keeps
  // the manager from meeting a stale pointer at its end, and lets the count reach 0 below.
  ASSERT_EQ(COLL_DeleteEntry(mgr->epList->coll, realEntry, &value, s), 0);
  mgr->epList->count--;
  EXPECT_EQ(TrEndPoint_Destroy(a, s), 0);
  EXPECT_EQ(mgr->epList->count, 0);
}

}  // namespace
