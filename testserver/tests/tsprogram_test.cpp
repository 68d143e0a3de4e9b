// The tw_testserver program as a user starts it: it stays up when its
// standard input is closed and stops cleanly on SIGTERM, SIGINT or SIGHUP;
// asked to, it stops when its standard input closes; a bad command line
// gets the usage.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/support/listenline.h"
#include "runtime/tests/support/testenv.h"

namespace {

enum { kWaitMs = 20000, kPollStepMs = 10, kQuietMs = 500, kUsageStatus = 2 };
const char kProgram[] = TARNW_BINARY_DIR "/testserver/tw_testserver";
const char kProfile[] = TARNW_SOURCE_DIR "/testserver/profiles/default.ini";

class Program : public tarnw_test::TempDirTest {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    TempDirTest::TearDown();
  }

  // Runs the program with extra arguments; its standard input is a pipe
  // this test holds (in_), its output another (out_).
  void spawn(const std::vector<std::string> &extra) {
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      std::vector<std::string> args = {kProgram};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(kProgram, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }

  void start(const std::vector<std::string> &more = {}) {
    std::vector<std::string> args = {"--port", "0", "--profile", kProfile, "--client-config", ""};
    args.insert(args.end(), more.begin(), more.end());
    ASSERT_NO_FATAL_FAILURE(spawn(args));
    std::string failure = tarnw_test::readListeningPort(out_, kWaitMs, &port_);
    ASSERT_TRUE(failure.empty()) << failure;
  }

  // The exit status once the program ended within the bound, else -1.
  int ended() {
    int status = 0;
    for (int i = 0; i < kWaitMs / kPollStepMs; i++) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
    }
    return -1;
  }

  bool running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  // A TCP connection to the port the program announced.
  bool accepts() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, (sockaddr *)&a, sizeof a) == 0;
    close(fd);
    return ok;
  }

  void closeInput() {
    close(in_);
    in_ = -1;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int port_ = 0;
};

// Started by hand, the server does not care for its standard input: it
// still answers after the input closed, and each stop signal ends it
// cleanly.
TEST_F(Program, RunsUntilAStopSignal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    ASSERT_NO_FATAL_FAILURE(start());
    closeInput();
    // Several turns of the loop that looked at the input before.
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    EXPECT_TRUE(running());
    EXPECT_TRUE(accepts());
    kill(pid_, sig);
    EXPECT_EQ(ended(), 0);
    close(out_);
    out_ = -1;
  }
}

// Scripts and fixtures that hold its input ask it to stop with it.
TEST_F(Program, StopsWithItsInputWhenAsked) {
  ASSERT_NO_FATAL_FAILURE(start({"--stop-on-stdin-close"}));
  EXPECT_TRUE(accepts());
  closeInput();
  EXPECT_EQ(ended(), 0);
}

TEST_F(Program, RefusesABadCommandLine) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--profile", kProfile},
      {"--port", "70000", "--profile", kProfile},
      {"--port", "12x", "--profile", kProfile},
      {"--port", "0", "--profile"},
      {"--port", "0", "--what", "x"},
  };
  for (const auto &c : cases) {
    std::string line;
    for (const std::string &a : c) line += a + " ";
    SCOPED_TRACE(line);
    ASSERT_NO_FATAL_FAILURE(spawn(c));
    closeInput();
    EXPECT_EQ(ended(), kUsageStatus);
    char buffer[512] = {};
    EXPECT_GT(read(out_, buffer, sizeof buffer - 1), 0);
    EXPECT_NE(std::string(buffer).find("usage: tw_testserver"), std::string::npos) << buffer;
    close(out_);
    out_ = -1;
  }
}

}  // namespace
