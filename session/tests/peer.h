// A scripted loopback peer for the session tests: a raw listening socket on
// 127.0.0.1 with a port the system chose, accepting connections and reading
// and writing literal packets. Every wait is bounded.
#ifndef TARNW_SESSION_TESTS_PEER_H
#define TARNW_SESSION_TESTS_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "session/tests/sestest.h"

namespace peertest {

using Bytes = sestest::Bytes;
using sestest::be32;
using sestest::cat;
using sestest::text;

inline Bytes fill(size_t n, uint8_t start = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(start + i * 7);
  return b;
}

inline std::string hex(const Bytes &b) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); i++) {
    if (i) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

class Peer {
 public:
  enum { kWaitMs = 10000 };

  Peer() {
    lfd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(lfd_, (sockaddr *)&a, sizeof a);
    listen(lfd_, 4);
    socklen_t n = sizeof a;
    getsockname(lfd_, (sockaddr *)&a, &n);
    port_ = ntohs(a.sin_port);
  }
  ~Peer() {
    for (int fd : fds_) close(fd);
    if (lfd_ >= 0) close(lfd_);
  }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The next connection, or -1 when none came in time.
  int accept(int ms = kWaitMs) {
    pollfd p{lfd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    int fd = ::accept(lfd_, nullptr, nullptr);
    if (fd >= 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fds_.push_back(fd);
    }
    return fd;
  }

  // Exactly n bytes, or fewer when the stream ended or the wait ran out.
  static Bytes read(int fd, size_t n, int ms = kWaitMs) {
    Bytes out;
    while (out.size() < n) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) break;
      uint8_t buf[4096];
      size_t want = n - out.size();
      if (want > sizeof buf) want = sizeof buf;
      ssize_t got = recv(fd, buf, want, 0);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

  // One packet: 12 bytes of magic and header, then the size they declare.
  static Bytes packet(int fd, int ms = kWaitMs) {
    Bytes head = read(fd, 12, ms);
    if (head.size() < 12) return head;
    size_t size =
        ((size_t)head[8] << 24) | ((size_t)head[9] << 16) | ((size_t)head[10] << 8) | head[11];
    if (head[6] & 1)
      size = ((size_t)head[11] << 24) | ((size_t)head[10] << 16) | ((size_t)head[9] << 8) | head[8];
    Bytes body = read(fd, size, ms);
    head.insert(head.end(), body.begin(), body.end());
    return head;
  }

  static void write(int fd, const Bytes &b) {
    size_t done = 0;
    while (done < b.size()) {
      ssize_t n = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += (size_t)n;
    }
  }

  // Whether the client closed its side within the wait.
  static bool eof(int fd, int ms = kWaitMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    uint8_t b;
    return recv(fd, &b, 1, 0) == 0;
  }

  void closeFd(int fd) {
    for (auto it = fds_.begin(); it != fds_.end(); ++it)
      if (*it == fd) {
        fds_.erase(it);
        break;
      }
    close(fd);
  }

 private:
  int lfd_ = -1;
  int port_ = 0;
  std::vector<int> fds_;
};

// GIOP 1.1 packets as a server writes them, built from literal pieces.
inline Bytes giopHeader(uint8_t flags, uint8_t type, uint32_t size) {
  return cat({text("GIOP"), {1, 1, flags, type}, be32(size)});
}

// A Reply (status 0) with request id `id` carrying `session` (key, SPDU and
// user data).
inline Bytes giopReply(uint32_t id, const Bytes &session, uint8_t flags = 0, uint8_t type = 1) {
  Bytes body = cat({be32(0), be32(id), be32(0), be32((uint32_t)session.size()), {0}});
  return cat({giopHeader(flags, type, (uint32_t)(body.size() + session.size())), body, session});
}

// The client's Request body with the default object key and operation.
inline Bytes giopRequestBody(uint32_t id, uint32_t sessionLen) {
  return cat({be32(0),
              be32(id),
              {1, 0, 0, 0},
              be32(10),
              text("IIOP:twx::"),
              {0, 0},
              be32(4),
              text("TSP"),
              {0},
              be32(0),
              be32(sessionLen),
              {0}});
}

inline Bytes giopRequest(uint32_t id, const Bytes &session, uint8_t flags = 0, uint8_t type = 0) {
  Bytes body = giopRequestBody(id, (uint32_t)session.size());
  return cat({giopHeader(flags, type, (uint32_t)(body.size() + session.size())), body, session});
}

}  // namespace peertest

#endif
