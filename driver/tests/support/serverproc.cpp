/*
 * Runs the server as a child process held by two pipes: its standard input, kept open for as long
 * as it should live, and its standard output, from which start reads the port. kill and stop both
 * reap the child, close the pipes and reset pid_, so a later call, the destructor's included, does
 * nothing.
 */
#include "driver/tests/support/serverproc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "runtime/tests/support/listenline.h"

namespace driver_test {

namespace {
enum { kWaitMs = 20000, kPollStepMs = 10 };
}  // namespace

void ServerProcess::start(const std::string &program, const std::string &profile,
                          const std::string &clientConfig, int port) {
  const std::string portText = std::to_string(port);
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_ = fork();
  ASSERT_GE(pid_, 0);
  if (pid_ == 0) {
    // The copies on 0 and 1 do not carry O_CLOEXEC and outlive execl; the original pipe ends close
    // there.
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The pipe's other end closes with this process: the server goes even
    // when a test dies before its stop.
    execl(program.c_str(), "tw_testserver", "--port", portText.c_str(), "--profile",
          profile.c_str(), "--client-config", clientConfig.c_str(), "--stop-on-stdin-close",
          (char *)nullptr);
    _exit(127);
  }
  close(in[0]);
  // Without this the parent would hold the write end itself and never see end of file when the
  // server exits early.
  close(out[1]);
  stdin_ = in[1];
  stdout_ = out[0];
  std::string failure = tarnw_test::readListeningPort(stdout_, kWaitMs, &port_);
  ASSERT_TRUE(failure.empty()) << failure;
}

void ServerProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  close(stdin_);
  close(stdout_);
  pid_ = -1;
}

void ServerProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  bool ended = false;
  // At most 2000 polls of 10 ms, so about 20 seconds, before SIGKILL.
  for (int i = 0; i < kWaitMs / kPollStepMs && !ended; i++) {
    ended = waitpid(pid_, &status, WNOHANG) == pid_;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
  }
  if (!ended) {
    ADD_FAILURE() << "the test server did not stop";
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  close(stdin_);
  close(stdout_);
  pid_ = -1;
}

}  // namespace driver_test
