// Loopback throughput of the session stack against its own server role:
// request/reply round trips per second and 1 MB messages through a client
// session (SESMGR_Session_Send / SESMGR_Session_Recv), beside the same
// traffic over a plain TCP connection written directly with send and recv
// (TCP_NODELAY on both ends, like the session). Prints the session-to-plain
// ratios at the end. Run it from an optimised build without the sanitizers:
//   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/release --target sesmgr_bench
//   ./build/release/session/sesmgr_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "runtime/bench/ratioreporter.h"
#include "session/testsupport/srvfixture.h"

namespace {

const size_t kSmall = 16;
const size_t kBulk = 1 << 20;

// The session side: one server and one connected client session.
struct SessionSide {
  srvtest::Server server;
  srvtest::Client client;
  SESSION *s = nullptr;
  std::string request, reply;
  bool ok = false;

  SessionSide() {
    if (!server.start([](const std::string &r) { return r; }, 2)) return;
    s = client.session(server.address());
    ok = s != nullptr && client.connect(s) == 0;
  }
  ~SessionSide() {
    if (ok) SESMGR_Session_Disconnect(s, client.st, client.cs);
  }
  // One request of n bytes and its reply; false on failure.
  bool call(size_t n) {
    request.assign(n, 'x');
    return client.call(s, request, &reply) == 0 && reply.size() == n;
  }
};

// The plain side: an echo thread on a loopback TCP connection; messages are
// a 4-byte length and the bytes.
struct PlainSide {
  int client = -1, server = -1;
  std::thread echo;
  bool ok = false;

  static bool full(int fd, void *p, size_t n, bool sending) {
    char *c = (char *)p;
    while (n > 0) {
      ssize_t k = sending ? send(fd, c, n, MSG_NOSIGNAL) : recv(fd, c, n, 0);
      if (k <= 0) return false;
      c += k;
      n -= (size_t)k;
    }
    return true;
  }
  PlainSide() {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(l, (sockaddr *)&a, sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, (sockaddr *)&a, &len) != 0) {
      close(l);
      return;
    }
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, (sockaddr *)&a, sizeof a) != 0) {
      close(l);
      return;
    }
    server = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    close(l);
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    echo = std::thread([this] {
      std::string buf;
      for (;;) {
        uint32_t n = 0;
        if (!full(server, &n, 4, false)) return;
        buf.resize(n);
        if (!full(server, &buf[0], n, false) || !full(server, &n, 4, true) ||
            !full(server, &buf[0], n, true))
          return;
      }
    });
    ok = server >= 0;
  }
  ~PlainSide() {
    if (client >= 0) shutdown(client, SHUT_RDWR);
    if (echo.joinable()) echo.join();
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
  bool call(size_t n) {
    std::string out(n, 'x'), in;
    uint32_t len = (uint32_t)n;
    if (!full(client, &len, 4, true) || !full(client, &out[0], n, true)) return false;
    if (!full(client, &len, 4, false) || len != n) return false;
    in.resize(n);
    return full(client, &in[0], n, false);
  }
};

template <typename Side>
void exchange(benchmark::State &state, size_t n) {
  Side side;
  if (!side.ok) {
    state.SkipWithError("could not set up the loopback connection");
    return;
  }
  for (auto _ : state) {
    if (!side.call(n)) {
      state.SkipWithError("an exchange failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (int64_t)n * 2);
}

void BM_SessionRoundTrip(benchmark::State &s) { exchange<SessionSide>(s, kSmall); }
void BM_PlainRoundTrip(benchmark::State &s) { exchange<PlainSide>(s, kSmall); }
void BM_SessionBulk1MB(benchmark::State &s) { exchange<SessionSide>(s, kBulk); }
void BM_PlainBulk1MB(benchmark::State &s) { exchange<PlainSide>(s, kBulk); }

BENCHMARK(BM_SessionRoundTrip)->UseRealTime();
BENCHMARK(BM_PlainRoundTrip)->UseRealTime();
BENCHMARK(BM_SessionBulk1MB)->UseRealTime();
BENCHMARK(BM_PlainBulk1MB)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  tarnw_bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char *session, const char *plain) {
    reporter.printRatio(std::string(session) + " / plain", session, plain);
  };
  printf("\nsession-to-plain ratios (rates):\n");
  ratio("BM_SessionRoundTrip/real_time", "BM_PlainRoundTrip/real_time");
  ratio("BM_SessionBulk1MB/real_time", "BM_PlainBulk1MB/real_time");
  benchmark::Shutdown();
  return 0;
}
