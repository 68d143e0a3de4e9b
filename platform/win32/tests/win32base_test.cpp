// Kernel calls of the Win32 stand-in: message formatting, path and command
// line splitting, events and waits, threads, processes, console, last error.
#include "platform/win32/win32base.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/win32/tests/tempdir.h"
#include "platform/win32/win32sim.h"

namespace {

// Fills output buffers before a call; a byte that still holds it afterwards was not written.
const BYTE kPoison = 0xFF;
// The short wait is for objects expected to stay unsignalled, so it is spent in full. The long one
// is just a ceiling that keeps a hang from blocking the run.
const DWORD kShortWaitMs = 50;
const DWORD kLongWaitMs = 60000;

// One row of the formatting table. With expect set, the call must return that text and its length;
// with expect null it must return 0, set code as the last error and leave the buffer alone.
struct FormatCase {
  const char *what;
  DWORD flags;
  const char *text;
  DWORD id;
  DWORD size;
  const char *expect;  // null: fails with code
  DWORD code;
};

TEST(Win32Format, TableOfTemplates) {
  const DWORD kString = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  const DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const FormatCase cases[] = {
      {"inserts", kString, "%2 -cp %4 -n %1 %3", 0, 64, "vm -cp %1;x -n name -s", 0},
      {"typed insert", kString, "[%1!s!]", 0, 64, "[name]", 0},
      {"escapes", kString, "100%% %.%!% x%ny%rz%tw", 0, 64, "100% .! x\r\ny\rz\tw", 0},
      {"%0 ends", kString, "abc%0def", 0, 64, "abc", 0},
      {"fits exactly", kString, "%1", 0, 5, "name", 0},
      {"one short", kString, "%1", 0, 4, nullptr, ERROR_INSUFFICIENT_BUFFER},
      {"ignored inserts", FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, "%1 %2", 0,
       64, "%1 %2", 0},
      {"inserts without arguments", FORMAT_MESSAGE_FROM_STRING, "%1", 0, 64, nullptr,
       ERROR_INVALID_PARAMETER},
      {"system text", kSystem, nullptr, ERROR_MORE_DATA, 512,
       "More data is available than the buffer holds.\r\n", 0},
      {"unknown system code", kSystem, nullptr, 99999, 512, nullptr, ERROR_MR_MID_NOT_FOUND},
      {"allocating", kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 2, 512, nullptr,
       ERROR_INVALID_PARAMETER},
  };
  // The fourth insert carries a '%': inserts are copied as they stand.
  DWORD_PTR args[] = {(DWORD_PTR) "name", (DWORD_PTR) "vm", (DWORD_PTR) "-s", (DWORD_PTR) "%1;x"};
  // In the first row %2, %4, %1 and %3 pick args[1], args[3], args[0] and args[2], which gives "vm
  // -cp %1;x -n name -s". The "%1" brought in by the fourth insert is not expanded again.
  for (const FormatCase &c : cases) {
    char buffer[600];
    memset(buffer, kPoison, sizeof buffer);
    SetLastError(0);
    // The cast only satisfies the signature: FORMAT_MESSAGE_ARGUMENT_ARRAY makes the call read
    // args as an array of DWORD_PTR. The row without that flag gets the same pointer and must
    // still fail.
    DWORD n =
        FormatMessageA(c.flags, c.text, c.id, LANG_USER_DEFAULT, buffer, c.size, (va_list *)args);
    if (c.expect != nullptr) {
      // The returned length leaves out the terminator, but the size passed in must have room for
      // it: "name" fits in 5 and fails with 4.
      EXPECT_EQ(n, strlen(c.expect)) << c.what;
      EXPECT_STREQ(buffer, c.expect) << c.what;
    } else {
      EXPECT_EQ(n, 0u) << c.what;
      EXPECT_EQ(GetLastError(), c.code) << c.what;
      EXPECT_EQ((BYTE)buffer[0], kPoison) << c.what;
    }
  }
}

// The directory runs through the last slash or backslash, and the extension starts at the last dot
// after it. So "bin\x/y.tar.gz" gives "y.tar" and ".gz", while the dot in "/opt/a.b/quayrun"
// starts no extension. Parts that are absent come back as empty strings, not as untouched buffers.
TEST(Win32SplitPath, Table) {
  struct {
    const char *path, *drive, *dir, *fname, *ext;
  } cases[] = {
      {"C:\\tools\\quayrun.exe", "C:", "\\tools\\", "quayrun", ".exe"},
      {"C:quayrun", "C:", "", "quayrun", ""},
      {"/opt/a.b/quayrun", "", "/opt/a.b/", "quayrun", ""},
      {"bin\\x/y.tar.gz", "", "bin\\x/", "y.tar", ".gz"},
      {"quayrun.exe", "", "", "quayrun", ".exe"},
      {"", "", "", "", ""},
  };
  for (const auto &c : cases) {
    char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    memset(drive, kPoison, sizeof drive), memset(dir, kPoison, sizeof dir);
    memset(fname, kPoison, sizeof fname), memset(ext, kPoison, sizeof ext);
    _splitpath(c.path, drive, dir, fname, ext);
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(fname, c.fname) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
  // A part longer than its buffer is cut, never overrun.
  std::string longName(400, 'n');
  char fname[_MAX_FNAME + 8];
  memset(fname, kPoison, sizeof fname);
  // Null outputs are skipped. Of the 400 characters _MAX_FNAME - 1 are kept, with the terminator
  // in the last place; the 8 spare bytes behind that make an overrun visible as a changed filler
  // byte.
  _splitpath(longName.c_str(), nullptr, nullptr, fname, nullptr);
  EXPECT_EQ(strlen(fname), (size_t)_MAX_FNAME - 1);
  EXPECT_EQ((BYTE)fname[_MAX_FNAME], kPoison);
}

// Backslashes are special only before a quote: two of them and a quote give one backslash and open
// or close quoting, one and a quote give a plain quote, and elsewhere they stay as written. A
// quoted part joins the text around it, so x""y is "xy", but "" standing alone is an empty
// argument. Blanks alone give no arguments.
TEST(Win32CommandLine, SplitByTheWindowsRules) {
  struct {
    const char *line;
    std::vector<std::string> args;
  } cases[] = {
      {"java -cp a;b  -n P -s", {"java", "-cp", "a;b", "-n", "P", "-s"}},
      {"\"C:\\Program Files\\q.exe\" -s P", {"C:\\Program Files\\q.exe", "-s", "P"}},
      {"a\\\\\"b c\" d", {"a\\b c", "d"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\b", {"a\\\\b"}},
      {"x\"\"y \"\"", {"xy", ""}},
      {"  \t ", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(win32sim::splitCommandLine(c.line), c.args) << c.line;
}

TEST(Win32Events, ManualResetStaysSetAndWaitsReportTheLowestIndex) {
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  HANDLE both[] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, kShortWaitMs), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(b));
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  ASSERT_TRUE(SetEvent(a));
  // Both events are set now, and index 0 wins although b was set first.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0);
  // The same wait again: a successful wait does not reset a manual-reset event.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(a));
  // Resetting an event that is already clear succeeds as well.
  ASSERT_TRUE(ResetEvent(a));
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(b));
  // Closed handles are refused, not followed.
  EXPECT_FALSE(CloseHandle(a));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(a));
  // The other calls are checked too: a wait on a closed handle fails at once and does not time
  // out.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_FAILED);
}

unsigned WINAPI waitThenSet(void *event) {
  SetEvent((HANDLE)event);
  return 0;
}

TEST(Win32Threads, HandleIsSignalledWhenTheThreadEnds) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  unsigned id = 0;
  // The result is an integer type, hence the cast. The handle belongs to the caller and is closed
  // below, apart from the end of the thread.
  HANDLE thread = (HANDLE)_beginthreadex(nullptr, 0, waitThenSet, event, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(thread, kLongWaitMs), WAIT_OBJECT_0);
  // A zero timeout is enough here: the thread set the event before it ended, and the wait above
  // has already seen it end.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(SetEvent(thread));  // a thread is no event
  CloseHandle(thread);
  CloseHandle(event);
}

TEST(Win32LastError, IsPerThread) {
  SetLastError(ERROR_MORE_DATA);
  // Starts at 1, so the 0 seen later must have come from the new thread's own last error. The join
  // makes the read below free of a race.
  DWORD seen = 1;
  std::thread([&seen] { seen = GetLastError(); }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
}

class Win32ProcessTest : public win32test::TempDirTest {
 protected:
  // Starts a command line with this process's standard handles. A null dir keeps the current
  // directory. The handles in pi mean something only after true is returned, and the caller must
  // then close both.
  bool launch(const std::string &line, const char *dir, PROCESS_INFORMATION *pi) {
    // CreateProcessA takes a writable, terminated command line, so the constant string is copied.
    // With no application name given, the program is the first word of this line.
    std::vector<char> copy(line.begin(), line.end());
    copy.push_back('\0');
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    memset(pi, kPoison, sizeof *pi);
    return CreateProcessA(nullptr, copy.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                          nullptr, dir, &si, pi) != FALSE;
  }
  // A failed query is recorded as a test failure and yields 0, and the test goes on.
  DWORD exitCode(HANDLE process) {
    DWORD code = 0;
    EXPECT_TRUE(win32sim::processExitCode(process, &code));
    return code;
  }
};

TEST_F(Win32ProcessTest, RunsFromPathInTheWorkingDirectory) {
  PROCESS_INFORMATION pi;
  // The redirection is relative, so out.txt appears in the fixture's directory only if the child
  // really runs there; its content and the exit code 7 check the rest.
  ASSERT_TRUE(launch("sh -c \"pwd > out.txt; exit 7\"", dir().c_str(), &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, kLongWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(exitCode(pi.hProcess), 7u);
  EXPECT_EQ(readFile("out.txt"), dir() + "\n");
  // An ended process stays signalled.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
  // An ended process can't be terminated, which is reported as access denied.
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

// The program checked is the program started: a relative candidate is
// made absolute before the process changes to its working directory, and
// neither an empty PATH element nor an unset PATH means the current
// directory.
TEST_F(Win32ProcessTest, StartsTheProgramItFoundWhateverTheWorkingDirectory) {
  // Two programs of the same name, each appending its own directory's name to ran.txt, so that
  // file tells which of them ran.
  for (const char *where : {"here", "work"}) {
    ASSERT_EQ(mkdir(path(where).c_str(), 0700), 0);
    std::string program = std::string(where) + "/prog";
    ASSERT_TRUE(writeFile(
        program, "#!/bin/sh\necho " + std::string(where) + " >> '" + path("ran.txt") + "'\n"));
    ASSERT_EQ(chmod(path(program).c_str(), 0700), 0);
  }
  // The working directory and PATH belong to the whole process, so both are kept here and put back
  // for the tests that follow.
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  const char *oldPath = getenv("PATH");
  std::string savedPath = oldPath != nullptr ? oldPath : "";
  // The parent stands in "here" while the children are started in "work". If a relative name were
  // resolved after the change of directory, ran.txt would say "work".
  ASSERT_EQ(chdir(path("here").c_str()), 0);
  const struct {
    const char *what;
    const char *pathValue;  // null: PATH unset
    const char *line;
    const char *ran;  // null: not found
  } cases[] = {
      {"a '.' element", ".", "prog", "here\n"},
      {"a relative name", "/nonexistent", "./prog", "here\n"},
      {"an empty element", "/nonexistent:", "prog", nullptr},
      {"an empty PATH", "", "prog", nullptr},
      {"PATH unset", nullptr, "prog", nullptr},
      {"PATH unset, a system program", nullptr, "sh -c \"echo sh >> ../ran.txt\"", "sh\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The programs append, so the last row's output must go first. On the first pass there is no
    // such file, which does no harm.
    unlink(path("ran.txt").c_str());
    if (c.pathValue != nullptr)
      setenv("PATH", c.pathValue, 1);
    else
      unsetenv("PATH");
    PROCESS_INFORMATION pi;
    bool started = launch(c.line, path("work").c_str(), &pi);
    // Taken before the calls below get a chance to change it.
    DWORD error = GetLastError();
    // PATH is put back before the assertions, because a failing ASSERT leaves the test at once.
    setenv("PATH", savedPath.c_str(), 1);
    if (c.ran == nullptr) {
      EXPECT_FALSE(started);
      EXPECT_EQ(error, (DWORD)ERROR_FILE_NOT_FOUND);
      // Reached only when the expectation above has failed: the unwanted child is awaited and its
      // handles closed so that it doesn't disturb later rows.
      if (started) {
        WaitForSingleObject(pi.hProcess, kLongWaitMs);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
      }
      continue;
    }
    ASSERT_TRUE(started);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, kLongWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(exitCode(pi.hProcess), 0u);
    EXPECT_EQ(readFile("ran.txt"), c.ran);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  // The path found is absolute, and names that program.
  setenv("PATH", ".", 1);
  std::string found = win32sim::findProgram("prog");
  setenv("PATH", savedPath.c_str(), 1);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0], '/');
  char real[PATH_MAX], want[PATH_MAX];
  // The path found may still hold a "." step or a symbolic link, so both sides are resolved before
  // they are compared.
  ASSERT_NE(realpath(found.c_str(), real), nullptr);
  ASSERT_NE(realpath(path("here/prog").c_str(), want), nullptr);
  EXPECT_STREQ(real, want);
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(Win32ProcessTest, TerminateRecordsTheExitCode) {
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(launch("sleep 60", nullptr, &pi));
  HANDLE set[] = {pi.hProcess};
  EXPECT_EQ(WaitForMultipleObjects(1, set, FALSE, kShortWaitMs), WAIT_TIMEOUT);
  EXPECT_EQ(exitCode(pi.hProcess), win32sim::kStillActive);
  // A POSIX exit status carries 8 bits, so the full 32-bit value read back below must be the one
  // recorded by this call and not the child's own status.
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 0xFFFFFFFF));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, kLongWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(exitCode(pi.hProcess), 0xFFFFFFFFu);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(Win32ProcessTest, FailuresLeaveNoProcess) {
  PROCESS_INFORMATION pi;
  EXPECT_FALSE(launch("no-such-program-here -s", nullptr, &pi));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(launch("sh -c true", path("missing").c_str(), &pi));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);
  EXPECT_FALSE(launch("", nullptr, &pi));
  // The file exists but is created without execute permission, and is reported like a program that
  // is not there.
  ASSERT_TRUE(writeFile("plain", "not a program"));
  EXPECT_FALSE(launch(path("plain"), nullptr, &pi));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST(Win32Console, OnlyAProcessWithoutOneGetsOne) {
  // Without this variable the process counts as having a console already, and AllocConsole refuses
  // a second one.
  unsetenv(win32sim::kChannelVariable);
  EXPECT_FALSE(AllocConsole());
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST(Win32CurrentDirectory, SizeRules) {
  char buffer[4096];
  // With no buffer the call returns the size needed including the terminator. For "/tmp" that is
  // 5: a size of 4 returns 5 again, and a large enough buffer returns 4, the length without the
  // terminator.
  DWORD needed = GetCurrentDirectoryA(0, nullptr);
  ASSERT_GT(needed, 1u);
  EXPECT_EQ(GetCurrentDirectoryA(needed - 1, buffer), needed);
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), needed - 1);
  EXPECT_EQ(strlen(buffer), needed - 1);
}

}  // namespace
