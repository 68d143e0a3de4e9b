// The test server program: listens on the given port, says so on one line,
// answers requests through the server role, and stops when its standard
// input closes or on SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "session/tests/srvfixture.h"

namespace {

struct Program {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output

  bool start(int port) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      std::string p = std::to_string(port);
      execl(TARNW_ECHOSRV, TARNW_ECHOSRV, p.c_str(), (char *)nullptr);
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
    return pid > 0;
  }
  // The first line it prints, waiting at most ten seconds.
  std::string firstLine() {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      char c;
      if (read(out, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }
  // Its exit status once it has ended, waiting at most ten seconds (-1: still running).
  int waitExit() {
    for (int i = 0; i < 100; i++) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }
  ~Program() {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(EchoServerProgram, EchoesAndStopsWhenItsInputCloses) {
  int port = srvtest::freePort();
  Program prog;
  ASSERT_TRUE(prog.start(port));
  EXPECT_EQ(prog.firstLine(), "listening on 127.0.0.1:" + std::to_string(port));
  {
    srvtest::Client client;
    SESSION *s = client.session("127.0.0.1:" + std::to_string(port));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(client.connect(s), 0) << srvtest::describe(client.st);
    std::string reply;
    ASSERT_EQ(client.call(s, "ping 42", &reply), 0) << srvtest::describe(client.st);
    EXPECT_EQ(reply, "ping 42");
  }
  close(prog.in);
  prog.in = -1;
  EXPECT_EQ(prog.waitExit(), 0);
}

TEST(EchoServerProgram, StopsOnSigterm) {
  int port = srvtest::freePort();
  Program prog;
  ASSERT_TRUE(prog.start(port));
  ASSERT_NE(prog.firstLine(), "");
  kill(prog.pid, SIGTERM);
  EXPECT_EQ(prog.waitExit(), 0);
}

TEST(EchoServerProgram, RefusesABadPort) {
  Program prog;
  ASSERT_TRUE(prog.start(0));
  EXPECT_EQ(prog.waitExit(), 2);
}

}  // namespace
