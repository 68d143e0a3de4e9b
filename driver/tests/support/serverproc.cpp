#include "driver/tests/support/serverproc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace driver_test {

namespace {
enum { kWaitMs = 20000, kPollStepMs = 10 };
const char kListening[] = "listening on 127.0.0.1:";
}  // namespace

void ServerProcess::start(const std::string &program, const std::string &profile,
                          const std::string &clientConfig) {
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_ = fork();
  ASSERT_GE(pid_, 0);
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The pipe's other end closes with this process: the server goes even
    // when a test dies before its stop.
    execl(program.c_str(), "tw_testserver", "--port", "0", "--profile", profile.c_str(),
          "--client-config", clientConfig.c_str(), "--stop-on-stdin-close", (char *)nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  stdin_ = in[1];
  stdout_ = out[0];
  std::string line;
  pollfd p{stdout_, POLLIN, 0};
  while (line.find('\n') == std::string::npos) {
    ASSERT_EQ(poll(&p, 1, kWaitMs), 1) << "no listening line";
    char buffer[128];
    ssize_t n = read(stdout_, buffer, sizeof buffer);
    ASSERT_GT(n, 0) << "the server ended: " << line;
    line.append(buffer, (size_t)n);
  }
  size_t at = line.find(kListening);
  ASSERT_NE(at, std::string::npos) << line;
  port_ = std::stoi(line.substr(at + sizeof kListening - 1));
}

void ServerProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < kWaitMs / kPollStepMs && !ended; i++) {
    ended = waitpid(pid_, &status, WNOHANG) == pid_;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
  }
  if (!ended) {
    ADD_FAILURE() << "the test server did not stop";
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  close(stdin_);
  close(stdout_);
  pid_ = -1;
}

}  // namespace driver_test
