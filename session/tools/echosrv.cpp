// Test server program (test code, never shipped): the session manager's
// server role on 127.0.0.1:<port>, answering every request with its own
// bytes. Prints one line once it listens; stops on SIGTERM or when its
// standard input closes. Usage: tarnw_echosrv <port>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "session/testsupport/srvfixture.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <port>\n", argv[0]);
    return 2;
  }
  char *end = nullptr;
  long port = strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || port < 1 || port > 65534) {
    fprintf(stderr, "%s: the port must be a number from 1 to 65534\n", argv[0]);
    return 2;
  }
  return srvtest::serveMain((int)port, [](const std::string &request) { return request; });
}
