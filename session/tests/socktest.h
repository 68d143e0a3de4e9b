// Helpers of the transport tests: reading an error stack back, and loopback
// peers on 127.0.0.1 with ports chosen by the system.
#ifndef TARNW_SESSION_TESTS_SOCKTEST_H
#define TARNW_SESSION_TESTS_SOCKTEST_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/errlib.h"
#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"
#include "session/testsupport/srvfixture.h"

namespace socktest {

struct Rec {
  int severity;
  int id;
  int origin;
  std::string from;
  std::string in;
  std::string params;
};

inline std::string text(const char *t) { return t ? t : ""; }

// The stack's ordinary records, oldest first (the memory manager's reserved
// record is read with reserved()).
inline std::vector<Rec> records(ERRLIB_ErrorStack *s) {
  std::vector<Rec> out;
  for (int32_t i = 0; i < s->count; i++) {
    ERRLIB_Error *e = s->records[i];
    out.push_back({e->severity, e->id, e->origin, text(e->fromFunction), text(e->inFunction),
                   text(e->params)});
  }
  return out;
}

inline bool reserved(ERRLIB_ErrorStack *s) { return s->reservedInUse != 0; }

inline std::string describe(const std::vector<Rec> &recs) {
  std::string d;
  for (const Rec &r : recs)
    d += "{" + std::to_string(r.severity) + "," + std::to_string(r.origin) + ":" +
         std::to_string(r.id) + "," + r.from + "," + r.in + "} ";
  return d;
}

// The shared error-stack fixture, with the transport tests' record views.
class StackTest : public tarnw_test::StackTest {
 protected:
  std::vector<Rec> recs() { return records(s); }
  // The newest ordinary record.
  Rec last() {
    std::vector<Rec> r = recs();
    if (r.empty()) return Rec{0, 0, 0, "", "", ""};
    return r.back();
  }
  // The newest ordinary record holds what is given; it stays on the stack.
  [[nodiscard]] ::testing::AssertionResult lastIs(const tarnw_test::Want &want) {
    return tarnw_test::recordAt(s, s->count - 1, want);
  }
  [[nodiscard]] ::testing::AssertionResult lastIs(int origin, int id, const char *in) {
    return lastIs(tarnw_test::Want().origin(origin).id(id).in(in));
  }
};

// A listening TCP socket on 127.0.0.1 with a port chosen by the system.
class Listener {
 public:
  explicit Listener(int backlog = 8) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, (sockaddr *)&a, sizeof a) != 0 || listen(fd_, backlog) != 0) {
      close();
      return;
    }
    socklen_t len = sizeof a;
    getsockname(fd_, (sockaddr *)&a, &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(); }
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  int fd() const { return fd_; }
  int port() const { return port_; }
  bool ok() const { return fd_ >= 0; }
  // Accepts one connection, waiting at most `ms` milliseconds; -1 when none.
  int acceptOne(int ms = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 where nobody listens: the shared free-port helper.
inline int closedPort() { return srvtest::freePort(); }

// A blocking client socket connected to 127.0.0.1:port; -1 on failure.
inline int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A connected pair of TCP sockets over loopback.
struct Pair {
  int client = -1;
  int server = -1;
  Pair() {
    Listener l;
    if (!l.ok()) return;
    client = connectTo(l.port());
    if (client >= 0) server = l.acceptOne();
  }
  ~Pair() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
  Pair(const Pair &) = delete;
  Pair &operator=(const Pair &) = delete;
  bool ok() const { return client >= 0 && server >= 0; }
};

}  // namespace socktest

#endif
