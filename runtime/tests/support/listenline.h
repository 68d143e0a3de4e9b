// The test server's first line on its standard output names the port it
// listens on; tests that start it as a process read the port from there.
#ifndef TARNW_RUNTIME_TESTS_SUPPORT_LISTENLINE_H
#define TARNW_RUNTIME_TESTS_SUPPORT_LISTENLINE_H

#include <poll.h>
#include <unistd.h>

#include <string>

namespace tarnw_test {

// Reads fd up to the end of the first line, waiting at most waitMs for each
// read, and takes the port from "listening on 127.0.0.1:<port>". An empty
// text on success (*port set), else what went wrong.
inline std::string readListeningPort(int fd, int waitMs, int *port) {
  static const char kListening[] = "listening on 127.0.0.1:";
  std::string line;
  pollfd p{fd, POLLIN, 0};
  while (line.find('\n') == std::string::npos) {
    if (poll(&p, 1, waitMs) != 1) return "no listening line";
    char buffer[128];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return "the server ended: " + line;
    line.append(buffer, (size_t)n);
  }
  size_t at = line.find(kListening);
  if (at == std::string::npos) return "no port in: " + line;
  *port = std::stoi(line.substr(at + sizeof kListening - 1));
  return "";
}

}  // namespace tarnw_test

#endif
