// The test server as a program (test code, never installed):
//   tw_testserver --port N --profile F --client-config <bundle>/oxtwl20.ini
//                 [--stop-on-stdin-close]
// Listens on 127.0.0.1:N (0: a free port), prints one line once it listens
// and runs until SIGTERM, SIGINT or SIGHUP. With --stop-on-stdin-close it
// also stops when its standard input closes, so that a script or a test
// that holds the other end cannot leave it behind.
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "testserver/core/tscore.h"
#include "testserver/core/tsprofile.h"

namespace {

enum {
  kMaxPort = 65535,
  kTickNanos = 100 * 1000 * 1000,  // how often standard input is looked at
  kUsageStatus = 2
};

const char kUsage[] =
    "usage: tw_testserver --port N --profile F --client-config <bundle>/oxtwl20.ini\n"
    "                     [--stop-on-stdin-close]\n"
    "  Listens on 127.0.0.1:N (0: a free port) until SIGTERM, SIGINT or SIGHUP.\n";

struct Options {
  int port = -1;
  std::string profile, clientConfig;
  bool stopOnStdinClose = false;
};

bool parse(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (strcmp(a, "--stop-on-stdin-close") == 0) {
      o->stopOnStdinClose = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char *value = argv[++i];
    if (strcmp(a, "--port") == 0) {
      char *end = nullptr;
      long port = strtol(value, &end, 10);
      if (*value == '\0' || *end != '\0' || port < 0 || port > kMaxPort) return false;
      o->port = (int)port;
    } else if (strcmp(a, "--profile") == 0) {
      o->profile = value;
    } else if (strcmp(a, "--client-config") == 0) {
      o->clientConfig = value;
    } else {
      return false;
    }
  }
  return o->port >= 0;
}

// True once standard input is at its end or broken.
bool stdinClosed() {
  pollfd in{0, POLLIN, 0};
  if (poll(&in, 1, 0) != 1) return false;
  if (in.revents & (POLLERR | POLLNVAL)) return true;
  char c;
  return read(0, &c, 1) <= 0;
}

}  // namespace

// PAM and its modules, loaded by the OS-logon plug-in, keep some
// allocations for the life of the process.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libpam.so\nleak:pam_exec.so\nleak:pam_debug.so\nleak:pam_permit.so\n"
         "leak:pam_deny.so\n";
}

int main(int argc, char **argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    fputs(kUsage, stderr);
    return kUsageStatus;
  }
  // The stop signals are taken synchronously; threads started later inherit
  // the mask.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  twts::Profile profile;
  std::string error;
  if (!twts::loadProfile(options.profile, options.clientConfig, &profile, &error)) {
    fprintf(stderr, "tw_testserver: %s\n", error.c_str());
    return kUsageStatus;
  }
  twts::TestServer server(profile);
  // Nothing reads the transcript of a server run as a program.
  server.limitTranscript(0);
  // As many workers as the profile's [Server] Workers, else one per CPU.
  if (!server.start(twts::workerCount(profile), options.port)) {
    fprintf(stderr, "tw_testserver: cannot listen on 127.0.0.1:%d: %s\n", options.port,
            server.error().c_str());
    return 1;
  }
  printf("listening on 127.0.0.1:%d\n", server.port());
  fflush(stdout);
  for (;;) {
    timespec tick = {0, kTickNanos};
    int signal = sigtimedwait(&stops, nullptr, options.stopOnStdinClose ? &tick : nullptr);
    if (signal > 0) break;
    if (options.stopOnStdinClose && stdinClosed()) break;
  }
  // Held replies go first, so that no exchange outlives the stop.
  return server.stop() ? 0 : 1;
}
