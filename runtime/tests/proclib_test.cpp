#include "runtime/proclib.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"
#include "runtime/tests/support/testenv.h"

namespace {

class ProclTest : public tarnw_test::TempDirStackTest {
 protected:
  // Reaps the child within 20 seconds (killed after that); its exit status,
  // or -1.
  static int reap(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 2000; i++) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (r < 0) return -1;
      struct timespec ts = {0, 10 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  // Runs the descriptor's program and gives its exit status.
  int run(PROCL_Handle *h) {
    h->pid = 0;
    EXPECT_EQ(PROCL_Start(h, s), 0);
    EXPECT_GT(h->pid, 0);
    return h->pid > 0 ? reap(h->pid) : -1;
  }
  // Takes the newest record off: (50, origin 10, id, from).
  [[nodiscard]] ::testing::AssertionResult errorIs(int32_t id, const char *from) {
    return tarnw_test::takeLast(s, tarnw_test::Want().origin(MOD_PROC).id(id).from(from));
  }
};

TEST_F(ProclTest, DescriptorHoldsCopiesOfProgramArgumentsAndEnvironment) {
  PROCL_Handle *h = nullptr;
  ASSERT_EQ(PROCL_Create("prog", nullptr, nullptr, 0, nullptr, 0, &h, s), 0);
  EXPECT_EQ(h->argc, 1);
  EXPECT_STREQ(h->argv[0], "prog");
  EXPECT_EQ(h->argv[1], nullptr);
  EXPECT_EQ(h->envp, nullptr);
  EXPECT_EQ(h->envc, 0);
  EXPECT_EQ(h->fullPath, nullptr);
  EXPECT_EQ(PROCL_Destroy(h, s), 0);

  char a0[] = "-n", a1[] = "svc";
  char *args[] = {a0, a1};
  char e0[] = "A=1";
  char *env[] = {e0};
  ASSERT_EQ(PROCL_Create("prog", "/opt/prog", args, 2, env, 1, &h, s), 0);
  EXPECT_EQ(h->argc, 3);
  EXPECT_STREQ(h->argv[0], "prog");
  EXPECT_NE(h->argv[0], h->programName);  // its own copy
  EXPECT_STREQ(h->argv[1], "-n");
  EXPECT_NE(h->argv[1], a0);
  EXPECT_STREQ(h->argv[2], "svc");
  EXPECT_EQ(h->argv[3], nullptr);
  EXPECT_STREQ(h->fullPath, "/opt/prog");
  EXPECT_EQ(h->envc, 1);
  EXPECT_STREQ(h->envp[0], "A=1");
  EXPECT_EQ(h->envp[1], nullptr);
  EXPECT_EQ(PROCL_Destroy(h, s), 0);
}

TEST_F(ProclTest, BadArgumentsAreRefused) {
  char a0[] = "x";
  char *vec[] = {a0};
  PROCL_Handle *h = reinterpret_cast<PROCL_Handle *>(1);
  struct {
    const char *name;
    const char *program;
    char **argv;
    int32_t argc;
    char **envp;
    int32_t envc;
    PROCL_Handle **out;
    int32_t id;
  } cases[] = {
      {"no program", nullptr, nullptr, 0, nullptr, 0, &h, 2},
      {"empty program", "", nullptr, 0, nullptr, 0, &h, 2},
      {"argv count 0", "p", vec, 0, nullptr, 0, &h, 3},
      {"argv count -1", "p", vec, -1, nullptr, 0, &h, 3},
      {"env count 0", "p", nullptr, 0, vec, 0, &h, 4},
      {"no out pointer", "p", nullptr, 0, nullptr, 0, nullptr, 5},
  };
  for (auto &c : cases) {
    EXPECT_EQ(PROCL_Create(c.program, nullptr, c.argv, c.argc, c.envp, c.envc, c.out, s), 1)
        << c.name;
    EXPECT_TRUE(errorIs(c.id, "PROCL_Create"));
  }
  EXPECT_EQ(h, reinterpret_cast<PROCL_Handle *>(1));
  EXPECT_EQ(PROCL_Start(nullptr, s), 1);
  EXPECT_TRUE(errorIs(5, "PROCL_Start"));
  EXPECT_EQ(PROCL_Destroy(nullptr, s), 1);
  EXPECT_TRUE(errorIs(5, "PROCL_Destroy"));
}

TEST_F(ProclTest, MemoryShortageFreesEverythingMade) {
  char a0[] = "a", a1[] = "b";
  char *args[] = {a0, a1};
  char e0[] = "A=1", e1[] = "B=2";
  char *env[] = {e0, e1};
  // descriptor, name, path, argv, argv[0], 2 args, envp, 2 env strings
  for (int pass = 0; pass < 10; pass++) {
    PROCL_Handle *h = nullptr;
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(PROCL_Create("p", "/bin/p", args, 2, env, 2, &h, s), 1) << pass;
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(tarnw_test::takeLast(s, tarnw_test::Want().origin(MOD_MMGR))) << pass;
  }
  MMFLAT_Test_FailNext(0, 0);  // LeakSanitizer checks that nothing stayed behind
}

TEST_F(ProclTest, ChildRunsBySearchPathFullPathOrEnvironment) {
  // execvp: the program is searched in PATH.
  char c[] = "-c", exit3[] = "exit 3";
  char *args[] = {c, exit3};
  PROCL_Handle *h = nullptr;
  ASSERT_EQ(PROCL_Create("sh", nullptr, args, 2, nullptr, 0, &h, s), 0);
  EXPECT_EQ(run(h), 3);
  PROCL_Destroy(h, s);

  // execv: argv[0] is the program name, not the path.
  std::string out = path("out");
  std::string showName = "printf '%s' \"$0\" > '" + out + "'";
  char *args1[] = {c, &showName[0]};
  ASSERT_EQ(PROCL_Create("myname", "/bin/sh", args1, 2, nullptr, 0, &h, s), 0);
  EXPECT_EQ(run(h), 0);
  EXPECT_EQ(readFile("out"), "myname");
  PROCL_Destroy(h, s);

  // Arguments in order; the parent's environment is inherited.
  std::string script = "printf '%s|%s|%s' \"$0\" \"$1\" \"$MARK\" > '" + out + "'";
  char one[] = "one", two[] = "two";
  char *args2[] = {c, &script[0], one, two};
  setenv("MARK", "inherited", 1);
  ASSERT_EQ(PROCL_Create("sh", "/bin/sh", args2, 4, nullptr, 0, &h, s), 0);
  EXPECT_EQ(run(h), 0);
  EXPECT_EQ(readFile("out"), "one|two|inherited");
  PROCL_Destroy(h, s);

  // execve: only the given environment.
  char e0[] = "MARK=given";
  char *env[] = {e0};
  ASSERT_EQ(PROCL_Create("sh", "/bin/sh", args2, 4, env, 1, &h, s), 0);
  EXPECT_EQ(run(h), 0);
  EXPECT_EQ(readFile("out"), "one|two|given");
  PROCL_Destroy(h, s);
  unsetenv("MARK");
}

TEST_F(ProclTest, FailedExecEndsTheChildAtOnce) {
  // A child that could not exec must not run the caller's code: it ends with
  // 127 and writes nothing (no stdio buffers of the parent flushed twice).
  FILE *f = fopen(path("buffered").c_str(), "w");
  ASSERT_NE(f, nullptr);
  static char buf[BUFSIZ];
  setvbuf(f, buf, _IOFBF, sizeof buf);
  fputs("pending", f);  // left in the stdio buffer across the fork
  PROCL_Handle *h = nullptr;
  std::string missing = path("no-such-program");
  ASSERT_EQ(PROCL_Create("no-such-program-anywhere", nullptr, nullptr, 0, nullptr, 0, &h, s), 0);
  EXPECT_EQ(run(h), 127);
  PROCL_Destroy(h, s);
  ASSERT_EQ(PROCL_Create("x", missing.c_str(), nullptr, 0, nullptr, 0, &h, s), 0);
  EXPECT_EQ(run(h), 127);
  // With an environment but no full path the exec fails as well.
  char e0[] = "A=1";
  char *env[] = {e0};
  PROCL_Destroy(h, s);
  ASSERT_EQ(PROCL_Create("sh", nullptr, nullptr, 0, env, 1, &h, s), 0);
  EXPECT_EQ(run(h), 127);
  PROCL_Destroy(h, s);
  fclose(f);
  EXPECT_EQ(readFile("buffered"), "pending");  // written once, by the parent
  EXPECT_EQ(tarnw_test::errorCount(s), 0);
}

}  // namespace
