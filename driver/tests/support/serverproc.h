// The test server program for the driver's tests: started on loopback with
// --port 0 and a profile file, its port read from its one "listening" line;
// stopped with SIGTERM (SIGKILL when it does not end in time), and by the
// close of its standard input when this process ends first. Test code.
#ifndef TARNW_DRIVER_TESTS_SUPPORT_SERVERPROC_H
#define TARNW_DRIVER_TESTS_SUPPORT_SERVERPROC_H

#include <sys/types.h>

#include <string>

namespace driver_test {

class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;
  ~ServerProcess() { stop(); }

  // Runs program with the profile and the client configuration it mirrors,
  // on port (0: a free one); a fatal test failure when it does not say
  // where it listens in time.
  void start(const std::string &program, const std::string &profile,
             const std::string &clientConfig, int port = 0);
  void stop();
  // Ends it with SIGKILL: nothing of it runs on.
  void kill();
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  int port_ = 0;
};

}  // namespace driver_test

#endif
