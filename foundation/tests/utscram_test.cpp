/*
 * Checks the in-place scrambling of buffers by encrypt and decrypt. Modes 1 and 3 round-trip, mode
 * 2 complements bytes but spares line feeds, and the other modes tried leave the text alone. Since
 * the key is read once per process, the key file cases set an environment variable and run this
 * binary again, with ScramblerChild.Run doing the checks there and its exit code carrying the
 * result back.
 */
#include "foundation/utscram.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "foundation/tests/support/foundtest.h"

using found_test::ScopedErrorList;

namespace {

// Repeatable filler: seed 0 starts 5, 42, 79. The masking keeps each value in one byte.
std::string bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = (char)((i * 37 + seed * 11 + 5) & 0xFF);
  return s;
}

TEST(UtilScrambler, RoundTripEveryLengthInModesOneAndThree) {
  for (int mode : {1, 3}) {
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile.
    for (const char *key : {(const char *)nullptr, "secret", "a key longer than fourteen"}) {
      for (size_t n = 0; n <= 64; n++) {
        std::string original = bytes(n, (unsigned)n), s = original;
        EXPECT_EQ(encrypt(&s[0], (uint32_t)n, mode, key), 0);
        // Length 0 has nothing to change, and a single byte is not required to differ.
        if (n > 1) {
          EXPECT_NE(s, original) << mode << " " << n;
        }
        EXPECT_EQ(decrypt(&s[0], (uint32_t)n, mode, key), 0);
        EXPECT_EQ(s, original) << mode << " " << n;
      }
    }
  }
}

// The last two keys share "fourteen-chars", exactly 14 characters, and differ only in their 16th.
TEST(UtilScrambler, KeyTextChangesTheResultAndIsCutAtFourteen) {
  std::string plain = "Password=abc;Host=x";
  std::string a = plain, b = plain, c = plain, d = plain;
  encrypt(&a[0], (uint32_t)a.size(), 3, nullptr);
  encrypt(&b[0], (uint32_t)b.size(), 3, "k1");
  encrypt(&c[0], (uint32_t)c.size(), 3, "fourteen-chars-A");
  encrypt(&d[0], (uint32_t)d.size(), 3, "fourteen-chars-B");
  EXPECT_NE(a, b);
  EXPECT_EQ(c, d);  // only the first 14 characters count
}

TEST(UtilScrambler, ModeTwoKeepsLineFeedsAndOtherModesDoNothing) {
  std::string text = "line one\nline two\n\n", s = text;
  encrypt(&s[0], (uint32_t)s.size(), 2, nullptr);
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\n')
      EXPECT_EQ(s[i], '\n');
    else
      EXPECT_EQ((unsigned char)s[i], (unsigned char)~text[i]);
  }
  decrypt(&s[0], (uint32_t)s.size(), 2, nullptr);
  EXPECT_EQ(s, text);
  // 0xF5 becomes a line feed and stays one.
  char f5 = (char)0xF5;
  // The complement of 0xF5 is 0x0A. Decrypting would then spare it as a line feed, so mode 2
  // cannot restore this byte.
  encrypt(&f5, 1, 2, nullptr);
  EXPECT_EQ(f5, '\n');
  for (int mode : {0, 4, -1}) {
    s = text;
    encrypt(&s[0], (uint32_t)s.size(), mode, nullptr);
    decrypt(&s[0], (uint32_t)s.size(), mode, "k");
    EXPECT_EQ(s, text);
  }
}

TEST(UtilScrambler, SingleByteIsXoredWithFirstKeyByte) {
  char one = 'A';
  encrypt(&one, 1, 3, "Z");
  // 0x41 ^ 0x5A gives 0x1B, and the same step again restores 'A'.
  EXPECT_EQ(one, (char)('A' ^ 'Z'));
  decrypt(&one, 1, 3, "Z");
  EXPECT_EQ(one, 'A');
}

// The key is read once per process: the configured cases run in a fresh
// process of this binary (UTSCRAM_CHILD names the case).
class ScramblerKeyFile : public tarnw_test::TempDirTest {
 protected:
  void TearDown() override {
    unsetenv("TARNW_UTIL_SCRAMBLE_KEY");
    TempDirTest::TearDown();
  }
  // Runs the child test of the case; its exit code.
  int inChild(const char *childCase, const std::string &expect) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      // Set after the fork, so the parent's environment stays without the case name and its own
      // ScramblerChild.Run skips.
      setenv("UTSCRAM_CHILD", childCase, 1);
      setenv("UTSCRAM_EXPECT", expect.c_str(), 1);
      // Keeps the child's test report out of the parent's output.
      int out = open("/dev/null", O_WRONLY);
      dup2(out, 1);
      execl("/proc/self/exe", "utscram_child", "--gtest_filter=ScramblerChild.Run",
            (char *)nullptr);
      // Reached only when execl fails; _exit leaves without running the exit handlers copied from
      // the parent.
      _exit(99);
    }
    int status = 0;
    // A child ended by a signal has no exit code, so -1 stands for it and fails the comparison
    // with 0.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
};

TEST_F(ScramblerKeyFile, ConfiguredKeyReplacesTheDefault) {
  std::string plain = "some value", withDefault = plain;
  // Computed before the variable is set, so this process does not take its key from the file.
  encrypt(&withDefault[0], (uint32_t)plain.size(), 3, nullptr);
  ASSERT_TRUE(writeFile("key", "0123456789abcdef"));
  setenv("TARNW_UTIL_SCRAMBLE_KEY", path("key").c_str(), 1);
  EXPECT_EQ(inChild("configured", withDefault), 0);
}

TEST_F(ScramblerKeyFile, MalformedOrMissingKeyFileIsAnError) {
  ASSERT_TRUE(writeFile("short", "0123456789"));
  ASSERT_TRUE(writeFile("long", "0123456789abcdefX"));
  // Pairs of file name and expected error number. The files hold 10 and 17 characters instead of
  // 16, and "missing" is never written.
  const char *cases[][2] = {{"short", "30041"}, {"long", "30041"}, {"missing", "1509"}};
  for (auto &c : cases) {
    setenv("TARNW_UTIL_SCRAMBLE_KEY", path(c[0]).c_str(), 1);
    EXPECT_EQ(inChild("malformed", c[1]), 0) << c[0];
  }
}

// Runs only inside the child process.
TEST(ScramblerChild, Run) {
  const char *which = getenv("UTSCRAM_CHILD");
  if (which == nullptr) GTEST_SKIP();
  std::string expect = getenv("UTSCRAM_EXPECT");
  std::string plain = "some value";
  if (std::string(which) == "configured") {
    std::string s = plain;
    ASSERT_EQ(encrypt(&s[0], (uint32_t)s.size(), 3, nullptr), 0);
    EXPECT_NE(s, expect);  // not the default key's result
    EXPECT_NE(s, plain);
    // The file is not read again.
    FILE *f = fopen(getenv("TARNW_UTIL_SCRAMBLE_KEY"), "w");
    // Another key of valid length: had the file been read again, the second result would differ
    // from the first.
    fputs("fedcba9876543210", f);
    fclose(f);
    std::string t = plain;
    encrypt(&t[0], (uint32_t)t.size(), 3, nullptr);
    EXPECT_EQ(t, s);
    decrypt(&t[0], (uint32_t)t.size(), 3, nullptr);
    EXPECT_EQ(t, plain);
  } else {
    ScopedErrorList errors;
    std::string s = "unchanged";
    // On failure the call returns 1, leaves the buffer as it was and records the error on the
    // thread's list.
    EXPECT_EQ(encrypt(&s[0], (uint32_t)s.size(), 3, nullptr), 1);
    EXPECT_EQ(s, "unchanged");
    EXPECT_EQ(std::to_string(errors.lastNumber()), expect);
    // Passing a key text does not avoid the key file in mode 3, and the failure repeats on a later
    // call.
    EXPECT_EQ(decrypt(&s[0], (uint32_t)s.size(), 3, "k"), 1);
    EXPECT_EQ(s, "unchanged");
    encrypt(&s[0], (uint32_t)s.size(), 1, nullptr);  // the other modes still work
    EXPECT_NE(s, "unchanged");
  }
}

}  // namespace
