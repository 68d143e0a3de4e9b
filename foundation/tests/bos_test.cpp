/*
 * Runs the file, path, environment and library-loading calls of bos.h against real files in a
 * temporary directory. The fixture takes the variables that steer name lookup out of the
 * environment and puts them back afterwards, so a test may set them freely. Failures show in the
 * return code and, when a ScopedErrorList is alive at the time of the call, in the number of its
 * last error. Several calls rewrite the name buffer they are given, so tests pass writable arrays
 * of BOS_PATH_SIZE and read the result from them.
 */
#include "foundation/bos.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/tests/support/foundtest.h"

using found_test::ScopedErrorList;

namespace {

// Gives each test an empty Library/ODBC tree below the temporary directory, where the name mapping
// looks for its files, and an environment in which the lookup variables start out unset.
class BosTest : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(mkdir(path("Library").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("Library/ODBC").c_str(), 0700), 0);
    for (const char *v : {"ODBC_INI", "VO_ODBC_INI", "VOLIB_INI", "VO_SYSTEM_INI", "VO", "VOLIB"}) {
      const char *old = getenv(v);
      // The value is copied into a string before unsetenv, because the pointer from getenv need
      // not survive a change to the environment.
      saved_.push_back({v, old ? old : "", old != nullptr});
      unsetenv(v);
    }
  }
  void TearDown() override {
    // A failed ASSERT leaves a test at once, possibly before it has cleared the trace mask itself,
    // so the mask is cleared here for the tests that follow.
    BOS_RUNTIME_DEBUG = 0;
    for (auto &s : saved_) {
      if (s.had)
        setenv(s.name.c_str(), s.value.c_str(), 1);
      else
        unsetenv(s.name.c_str());
    }
    TempDirTest::TearDown();
  }
  // Resolves a name through the ini-name mapping; "" on failure.
  std::string resolve(const char *name, const char *dir = nullptr) {
    // bosFileOpen replaces the name in this buffer with the resolved path, which is why the name
    // is copied into an array of full path size first.
    char buffer[BOS_PATH_SIZE];
    snprintf(buffer, sizeof buffer, "%s", name);
    // Starting at -1 makes the later check for 0 meaningful: the call itself must have stored the
    // 0.
    int32_t fd = -1;
    if (bosFileOpen(buffer, 0x300, &fd, dir) != 0) return "";
    EXPECT_EQ(fd, 0);
    return buffer;
  }
  struct Saved {
    std::string name, value;
    // Tells a variable that was unset from one that was set but empty; TearDown removes the first
    // and restores the second.
    bool had;
  };
  std::vector<Saved> saved_;
};

// The steps build on each other: files written and variables set earlier stay in force, so moving
// a line changes which rule decides the later results.
TEST_F(BosTest, IniNameMappingRules) {
  std::string lib = path("Library/ODBC/");
  // "odbc.ini" takes ODBCINI as the whole path and must exist.
  {
    ScopedErrorList errors;
    EXPECT_EQ(resolve("ODBC.INI"), "");
    EXPECT_EQ(errors.lastNumber(), 1509);
  }
  ASSERT_TRUE(writeFile("odbc.ini", "[ODBC]\n"));
  // The name matches without regard to case, and the result has the spelling of the path in the
  // variable, not that of the caller.
  EXPECT_EQ(resolve("Odbc.Ini"), path("odbc.ini"));
  unsetenv("ODBCINI");
  setenv("ODBC_INI", path("odbc.ini").c_str(), 1);
  EXPECT_EQ(resolve("odbc.ini"), path("odbc.ini"));
  unsetenv("ODBC_INI");
  ASSERT_TRUE(writeFile("Library/ODBC/odbc.ini", ""));
  EXPECT_EQ(resolve("odbc.ini"), lib + "odbc.ini");
  // A caller's directory replaces the whole prefix.
  EXPECT_EQ(resolve(".volib.ini", "/elsewhere/"), "/elsewhere/.volib.ini");

  // "odbcinst.ini" when missing: the directory part of ODBC_INI.
  EXPECT_EQ(resolve("ODBCINST.INI"), lib + "ODBCINST.INI");
  setenv("VO_ODBC_INI", "/etc/x/odbc.ini", 1);
  // Only the directory of the variable's path is used: "/etc/x/odbc.ini" gives "/etc/x/", to which
  // the name is added.
  EXPECT_EQ(resolve(".odbcinst.ini"), "/etc/x/.odbcinst.ini");
  setenv("ODBC_INI", "/opt/y/odbc.ini", 1);
  // Both variables are set now and ODBC_INI wins over VO_ODBC_INI. The name also gains a leading
  // dot here, unlike in the Library/ODBC result below.
  EXPECT_EQ(resolve("odbcinst.ini"), "/opt/y/.odbcinst.ini");
  ASSERT_TRUE(writeFile("Library/ODBC/odbcinst.ini", ""));
  // An existing file in Library/ODBC comes before both variables, although they are still set.
  EXPECT_EQ(resolve("odbcinst.ini"), lib + "odbcinst.ini");

  // ".volib.ini" and ".system.defaults" are case-sensitive.
  setenv("VOLIB_INI", "/v/volib", 1);
  setenv("VO_SYSTEM_INI", "/v/sys", 1);
  EXPECT_EQ(resolve(".volib.ini"), "/v/volib");
  EXPECT_EQ(resolve(".system.defaults"), "/v/sys");
  // The upper-case spelling matches no mapping rule, so it comes back unchanged even though
  // VOLIB_INI is set.
  EXPECT_EQ(resolve(".VOLIB.INI"), ".VOLIB.INI");
  ASSERT_TRUE(writeFile("Library/ODBC/.volib.ini", ""));
  EXPECT_EQ(resolve(".volib.ini"), lib + ".volib.ini");
  // Other names are used as given.
  EXPECT_EQ(resolve("plain.ini"), "plain.ini");

  // Without HOME the prefix is empty and the directory ignored.
  unsetenv("HOME");
  // The variable still decides while it is set; once it is removed, the bare name remains because
  // there is no prefix to put before it.
  EXPECT_EQ(resolve(".system.defaults", "/elsewhere/"), "/v/sys");
  unsetenv("VO_SYSTEM_INI");
  EXPECT_EQ(resolve(".system.defaults", "/elsewhere/"), ".system.defaults");
}

TEST_F(BosTest, OpenFlagsCreateReadWriteAndFailures) {
  char buffer[BOS_PATH_SIZE];
  int32_t fd = 0;
  snprintf(buffer, sizeof buffer, "%s", path("f").c_str());
  {
    ScopedErrorList errors;
    EXPECT_EQ(bosFileOpen(buffer, 0, &fd, nullptr), 1);
    EXPECT_EQ(errors.lastNumber(), 1509);
  }
  // Without a list nothing is posted; the result still fails.
  EXPECT_EQ(bosFileOpen(buffer, 0, &fd, nullptr), 1);
  // The file is missing at this point, so success shows that these flags create it. The steps
  // below depend on the file staying there.
  ASSERT_EQ(bosFileOpen(buffer, 0x6, &fd, nullptr), 0);
  EXPECT_GT(fd, 0);
  EXPECT_EQ(bosFileWrite(fd, -1, "hello", 5), 0);
  EXPECT_EQ(bosFileClose(fd), 0);
  // Create afresh deletes the old content; 0x20 refuses an existing file.
  {
    ScopedErrorList errors;
    EXPECT_EQ(bosFileOpen(buffer, 0x21, &fd, nullptr), 1);
    EXPECT_EQ(errors.lastNumber(), 1520);
  }
  // The file still holds the 5 bytes of "hello" from above, so the size of 0 checked below proves
  // that the open discarded them.
  ASSERT_EQ(bosFileOpen(buffer, 0x1, &fd, nullptr), 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(bosFileClose(fd), 0);
  // Zero and negative descriptors report success, so cleanup code can pass on a descriptor that
  // was never opened.
  EXPECT_EQ(bosFileClose(0), 0);
  EXPECT_EQ(bosFileClose(-3), 0);
}

TEST_F(BosTest, OpenRetriesAlongPath) {
  ASSERT_EQ(mkdir(path("bin").c_str(), 0700), 0);
  ASSERT_TRUE(writeFile("bin/found.txt", "x"));
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  // The first entry does not exist, so the search has to go on to the second one to find the file.
  setenv("PATH", ("/nonexistent:" + path("bin")).c_str(), 1);
  char buffer[BOS_PATH_SIZE] = "found.txt";
  int32_t fd = 0;
  int plain = bosFileOpen(buffer, 0, &fd, nullptr);
  // The same buffer is used again after the failed open, so this also relies on the failure
  // leaving "found.txt" in it.
  int searched = bosFileOpen(buffer, 0x10, &fd, nullptr);
  // PATH is put back before the checks, because a failed ASSERT would return with the altered
  // value still in place.
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(plain, 1);
  ASSERT_EQ(searched, 0);
  EXPECT_EQ(std::string(buffer), path("bin") + "/found.txt");
  bosFileClose(fd);
}

TEST_F(BosTest, DescriptorZeroMovesAboveIt) {
  ASSERT_TRUE(writeFile("z", "x"));
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  // POSIX hands out the lowest free descriptor, so closing 0 makes the next open inside
  // bosFileOpen receive 0.
  close(0);
  char buffer[BOS_PATH_SIZE];
  snprintf(buffer, sizeof buffer, "%s", path("z").c_str());
  int32_t fd = 0;
  int rc = bosFileOpen(buffer, 0, &fd, nullptr);
  // F_GETFD gives -1 for a descriptor that is not open. It has to be asked before dup2 puts the
  // saved standard input back on 0.
  int zeroFlags = fcntl(0, F_GETFD);
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(rc, 0);
  EXPECT_GT(fd, 0);
  EXPECT_EQ(zeroFlags, -1);  // the descriptor 0 was not kept
  bosFileClose(fd);
}

TEST_F(BosTest, TempFileIsExclusiveAndPrivate) {
  char a[BOS_PATH_SIZE] = "", b[BOS_PATH_SIZE] = "";
  int32_t fa = 0, fb = 0;
  ASSERT_EQ(bosFileOpen(a, 0x42, &fa, nullptr), 0);
  ASSERT_EQ(bosFileOpen(b, 0x42, &fb, nullptr), 0);
  EXPECT_NE(std::string(a), std::string(b));
  // With a start position of 0, rfind can match only at the beginning, so this tests that the name
  // starts with the temporary directory and "/vo".
  EXPECT_EQ(std::string(a).rfind(dir() + "/vo", 0), 0u) << a;
  struct stat st;
  ASSERT_EQ(stat(a, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  bosFileClose(fa);
  bosFileClose(fb);
  EXPECT_EQ(bosFileDelete(a), 0);
  EXPECT_EQ(bosFileDelete(a), 0);  // missing is success
  bosFileDelete(b);
  // Resolve only: the name is reserved by an empty private file.
  char c[BOS_PATH_SIZE] = "";
  int32_t fc = -1;
  ASSERT_EQ(bosFileOpen(c, 0x140, &fc, nullptr), 0);
  EXPECT_EQ(fc, 0);
  ASSERT_EQ(stat(c, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // The reserved name can then be opened as an ordinary existing file, without the flags that made
  // it.
  ASSERT_EQ(bosFileOpen(c, 0x2, &fc, nullptr), 0);
  bosFileClose(fc);
  bosFileDelete(c);
}

TEST_F(BosTest, RecordLocks) {
  ASSERT_TRUE(writeFile("l", "abc"));
  char buffer[BOS_PATH_SIZE];
  snprintf(buffer, sizeof buffer, "%s", path("l").c_str());
  int32_t fd = 0;
  ASSERT_EQ(bosFileOpen(buffer, 0x1002, &fd, nullptr), 0);
  // Another process sees the byte locked for both kinds of lock.
  pid_t pid = fork();
  // A child does the second open because POSIX record locks do not conflict within the process
  // that holds them. It leaves through _exit, so the test framework's exit handlers and copied
  // output buffers do not run twice.
  if (pid == 0) {
    int32_t other = 0;
    char b2[BOS_PATH_SIZE];
    strcpy(b2, buffer);
    int shared = bosFileOpen(b2, 0x800, &other, nullptr);
    // The name is copied again because the first call was free to change the buffer.
    strcpy(b2, buffer);
    int none = bosFileOpen(b2, 0xC00, &other, nullptr);
    // Both results travel in one exit status: a refused shared lock (1) and a successful plain
    // open (0) give 1 * 2 + 0 = 2.
    _exit(shared * 2 + none);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);  // shared lock refused, no-lock open fine
  // The descriptor stays open until the child has been waited for, since closing it earlier would
  // drop the lock being tested.
  bosFileClose(fd);
}

TEST_F(BosTest, ReadWriteAndShortWrites) {
  char buffer[BOS_PATH_SIZE];
  snprintf(buffer, sizeof buffer, "%s", path("rw").c_str());
  int32_t fd = 0;
  ASSERT_EQ(bosFileOpen(buffer, 0x6, &fd, nullptr), 0);
  // 70000 is more than 65535, so a length handled in 16 bits anywhere on the way would show.
  std::string big(70000, 'q');
  EXPECT_EQ(bosFileWrite(fd, 0, big.data(), (uint32_t)big.size()), 0);
  char in[8] = {};
  int32_t count = 0;
  // Only 70000 - 69998 = 2 bytes remain at this offset. A short read at the end of the file is a
  // success, with the shortfall visible only in count.
  EXPECT_EQ(bosFileRead(fd, 69998, in, 8, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(bosFileSize(fd, 10), 0);
  uint32_t mtime = 0, size = 0;
  EXPECT_EQ(bosFileDateSize(buffer, &mtime, &size), 0);
  EXPECT_EQ(size, 10u);
  EXPECT_NE(mtime, 0u);
  bosFileClose(fd);
  // A read from an invalid descriptor still returns 0 and reports the failure as a count of -1, so
  // callers have to look at count as well.
  EXPECT_EQ(bosFileRead(-1, -1, in, 8, &count), 0);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(bosFileDateSize(path("nothing").c_str(), &mtime, &size), 1);

  ScopedErrorList errors;
  // Every write to /dev/full fails with "no space left" on Linux, which gives a write error
  // without filling a disk.
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_EQ(bosFileWrite(full, -1, "abc", 3), 1);
  EXPECT_EQ(errors.lastNumber(), 1506);
  close(full);
}

TEST_F(BosTest, RenameDeleteAndAttributes) {
  ASSERT_TRUE(writeFile("old", "1"));
  ASSERT_TRUE(writeFile("taken", "2"));
  ScopedErrorList errors;
  // Plain POSIX rename would replace the target; bosrname refuses an existing one. "old" stays in
  // place, so the next rename can still use it.
  EXPECT_EQ(bosrname(path("old").c_str(), path("taken").c_str()), 1);
  EXPECT_EQ(errors.lastNumber(), 30042);
  EXPECT_EQ(bosrname(path("old").c_str(), path("new").c_str()), 0);
  // The results of bosfattr seen here are 8 for a missing path, 1 for a regular file, 2 for a
  // directory and 32 for a device. Without write permission a file gives 1 + 4 = 5.
  EXPECT_EQ(bosfattr(path("old").c_str()), 8);
  EXPECT_EQ(bosfattr(path("new").c_str()), 1);
  EXPECT_EQ(bosexist(path("new").c_str()), 1);
  chmod(path("new").c_str(), 0444);
  EXPECT_EQ(bosfattr(path("new").c_str()), 5);  // from the mode bits, also as root
  EXPECT_EQ(bosexist(path("new").c_str()), 1);
  EXPECT_EQ(bosfattr(dir().c_str()), 2);
  EXPECT_EQ(bosfattr(".."), 2);
  EXPECT_EQ(bosfattr("/dev/null"), 32);
  // Unlike bosfattr, which recognises a directory, bosexist answers 0 for one.
  EXPECT_EQ(bosexist(dir().c_str()), 0);
  // A path that goes on below a regular file counts as missing.
  EXPECT_EQ(bosfattr((path("new") + "/x").c_str()), 8);
  // A directory cannot be unlinked: 1502.
  EXPECT_EQ(bosFileDelete(dir().c_str()), 1);
  EXPECT_EQ(errors.lastNumber(), 1502);
}

TEST_F(BosTest, ParseNameAndPaths) {
  // The arrays hold 128 and 3 characters plus the NUL. The parse cuts p down to the directory,
  // keeping its final slash.
  char p[BOS_PATH_SIZE] = "/a/b/name.ext", base[129], ext[4];
  EXPECT_EQ(bosParseName(p, base, ext, 1), 0);
  EXPECT_STREQ(p, "/a/b/");
  EXPECT_STREQ(base, "name");
  EXPECT_STREQ(ext, "ext");
  std::string longName = "/d/" + std::string(130, 'n') + ".txt";
  snprintf(p, sizeof p, "%s", longName.c_str());
  {
    ScopedErrorList errors;
    // The 130-character name exceeds the 128 that fit. With a last argument of 1 this is an error,
    // yet base still receives the first 128; with 0 the same cut is accepted.
    EXPECT_EQ(bosParseName(p, base, ext, 1), 1);
    EXPECT_EQ(errors.lastNumber(), 1524);
    EXPECT_EQ(strlen(base), 128u);
  }
  snprintf(p, sizeof p, "%s", longName.c_str());
  EXPECT_EQ(bosParseName(p, base, ext, 0), 0);

  // bospath: directory, name, default extension, absolute result.
  char out[BOS_PATH_SIZE];
  EXPECT_EQ(bospath(out, "/x/dir", "file", "txt"), 0);
  EXPECT_STREQ(out, "/x/dir/file.txt");
  // The trailing dot and blank are dropped before the default extension is added, so "file. "
  // gives the same path as "file".
  EXPECT_EQ(bospath(out, "/x/dir/", "file. ", "txt"), 0);
  EXPECT_STREQ(out, "/x/dir/file.txt");
  // An absolute name makes the directory argument irrelevant, and its own extension keeps the
  // default from being added.
  EXPECT_EQ(bospath(out, "/x/dir", "/abs/f.c", "txt"), 0);
  EXPECT_STREQ(out, "/abs/f.c");

  // A relative path in a deep working directory becomes absolute.
  char cwd[BOS_PATH_SIZE];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string deep = dir();
  // Each round adds 61 characters until the path has at least 300. Components of 60 stay well
  // below the usual limit on a single name.
  while (deep.size() < 300) {
    deep += "/" + std::string(60, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  ASSERT_EQ(chdir(deep.c_str()), 0);
  char rel[BOS_PATH_SIZE] = "sub/file";
  EXPECT_EQ(bosfpath(rel, 0), 0);
  // The old working directory is restored before the result is checked, so later tests do not run
  // inside a tree that is about to be removed.
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_EQ(std::string(rel), deep + "/sub/file");
}

TEST_F(BosTest, TraceLines) {
  ASSERT_TRUE(writeFile("t", "x"));
  char out[BOS_PATH_SIZE];
  char name[BOS_PATH_SIZE];
  snprintf(name, sizeof name, "%s", path("t").c_str());
  int32_t fd = 0;
  // Three trace groups are switched on together. The expected text follows the order of the calls
  // below, with bospath printing its arguments first and its result afterwards.
  BOS_RUNTIME_DEBUG = BOS_TRACE_FILE_OPEN | BOS_TRACE_FILE_EXISTS | BOS_TRACE_PATH;
  testing::internal::CaptureStdout();
  bosexist(name);
  bospath(out, "/d", "f", "e");
  bosFileOpen(name, 0, &fd, nullptr);
  std::string trace = testing::internal::GetCapturedStdout();
  BOS_RUNTIME_DEBUG = 0;
  bosFileClose(fd);
  EXPECT_EQ(trace, "bosexist: Name=" + path("t") +
                       "  exists: 1\n"
                       "BOSPATH: dir:/d name:f default_ext:e\n"
                       "bospath: after bosfpath path:/d/f.e\n"
                       "bosfopen - File:" +
                       path("t") + "\n");
}

TEST_F(BosTest, NamesDateAndEnvironment) {
  char user[64] = "?", host[64] = "?";
  EXPECT_EQ(bosGetHostUser(user, sizeof user), 0);
  EXPECT_GT(strlen(user), 0u);
  char tiny[2];
  // Two bytes hold one character and the NUL: a user name that is too long is cut, not refused.
  EXPECT_EQ(bosGetHostUser(tiny, sizeof tiny), 0);
  EXPECT_EQ(strlen(tiny), 1u);
  EXPECT_EQ(bosGetHostUser(nullptr, 10), 0);
  EXPECT_EQ(bosGetMachineName(host, sizeof host), 0);
  EXPECT_GT(strlen(host), 0u);
  os_time t;
  time_t now = bosdate(&t);
  EXPECT_GT(now, 0);
  // The year is the full number, not counted from 1900 as in struct tm, and months start at 1.
  EXPECT_GE(t.year, 2020);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_EQ(bosGetEnv("NO_SUCH_VARIABLE_XYZ"), nullptr);
  EXPECT_STREQ(bosGetEnv("HOME"), dir().c_str());
  // The suffix is added in place, so the array needs spare room: "oxvg20" takes 7 bytes with its
  // NUL.
  char dll[16] = "oxvg";
  bosdllname(dll);
  EXPECT_STREQ(dll, "oxvg20");
}

TEST_F(BosTest, LocateFileSearchOrder) {
  ASSERT_EQ(mkdir(path("a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path("b").c_str(), 0700), 0);
  ASSERT_TRUE(writeFile("b/target", "x"));
  ASSERT_TRUE(writeFile("up", "x"));
  char out[BOS_PATH_SIZE];
  // "a" comes first but holds no target, so finding the file in "b" shows that the whole
  // colon-separated list is walked.
  setenv("VO", (path("a") + ":" + path("b")).c_str(), 1);
  EXPECT_EQ(bosLocateFile(out, "target", 0x4), 0);
  EXPECT_EQ(std::string(out), path("b") + "/target");
  EXPECT_EQ(bosLocateFile(out, "target", 0x1), 1);
  EXPECT_STREQ(out, "");
  // "../" only with the library flag.
  EXPECT_EQ(bosLocateFile(out, "up", 0x4), 1);
  EXPECT_EQ(bosLocateFile(out, "up", 0xC), 0);
  // The hit comes from the first entry and the "../" stays in the result; the path is not
  // normalised.
  EXPECT_EQ(std::string(out), path("a") + "/../up");
  // HOME, and a name that exists itself.
  EXPECT_EQ(bosLocateFile(out, "up", 0x2), 0);
  EXPECT_EQ(bosLocateFile(out, path("up").c_str(), 0), 0);
  EXPECT_EQ(std::string(out), path("up"));
  // Trace lines name every candidate.
  BOS_RUNTIME_DEBUG = BOS_TRACE_LOCATE;
  testing::internal::CaptureStdout();
  bosLocateFile(out, "target", 0x4);
  std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(trace, "LocateFile: " + path("a") + "/target\nLocateFile: " + path("b") + "/target\n");
}

// The path of a loaded system library to stand in as "tiny20.so".
std::string mathLibrary() {
  Dl_info info;
  // The typed pointer selects the double version among the C++ overloads of cos, giving dladdr a
  // single address to look up.
  double (*f)(double) = cos;
  if (dladdr((void *)f, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

TEST_F(BosTest, LoadLibraryByBaseName) {
  std::string lib = mathLibrary();
  ASSERT_NE(lib, "");
  ASSERT_EQ(mkdir(path("libs").c_str(), 0700), 0);
  // The link puts a library that surely loads under the name the search builds, so no library has
  // to be built for the test.
  ASSERT_EQ(symlink(lib.c_str(), path("libs/tiny20.so").c_str()), 0);
  ASSERT_TRUE(writeFile("libs/broken20.so", "not a shared library"));
  setenv("VO", path("libs").c_str(), 1);
  ScopedErrorList errors;
  BOS_RUNTIME_DEBUG = BOS_TRACE_LIBRARY;
  testing::internal::CaptureStdout();
  // The trailing blanks are trimmed and "20.so" is appended, which turns "tiny  " into
  // "tiny20.so".
  void *h = bosLoadLibrary("tiny  ", 1);
  std::string trace = testing::internal::GetCapturedStdout();
  ASSERT_NE(h, nullptr);
  EXPECT_NE(dlsym(h, "cos"), nullptr);
  dlclose(h);
  EXPECT_EQ(trace, "LoadLibrary: Searching for tiny20.so.\nLoadLibrary: Found library " +
                       path("libs") + "/tiny20.so.\n");
  BOS_RUNTIME_DEBUG = 0;
  // A name that holds ".so" is not extended.
  h = bosLoadLibrary("tiny20.so", 0);
  ASSERT_NE(h, nullptr);
  dlclose(h);
  // Not found: null, nothing posted.
  EXPECT_EQ(bosLoadLibrary("absent", 1), nullptr);
  EXPECT_EQ(errors.list.count, 0u);
  // The loader refuses: 1523 with the path.
  EXPECT_EQ(bosLoadLibrary("broken", 1), nullptr);
  EXPECT_EQ(errors.lastNumber(), 1523);
}

}  // namespace
