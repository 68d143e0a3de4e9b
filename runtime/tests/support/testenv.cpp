/*
 * Gives tests a private directory and environment, and runs helper programs for them. TempDirTest
 * saves four variables, points them into a new directory, and on teardown restores them and
 * removes the tree; CommaLocaleTest adds the locale and LOCPATH to what is put back. Environment
 * and locale belong to the whole process, so a derived fixture must call the base SetUp first and
 * the base TearDown last.
 */
#include "runtime/tests/support/testenv.h"

#include <ftw.h>
#include <locale.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char **environ;

namespace tarnw_test {

namespace {
// The position in this list is also the index into saved_ and had_, so its length must match
// theirs.
const char *const kVars[4] = {"HOME", "ODBCINI", "TARNW_ODBC_HOME", "VO_TMPDIR"};

int removeEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
}  // namespace

void removeTree(const std::string &dir) {
  // FTW_DEPTH visits a directory after its contents, as remove needs it empty. FTW_PHYS removes
  // symbolic links themselves and does not follow them out of the tree.
  if (!dir.empty()) nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

ProgramRun runProgram(const std::string &program, const std::vector<std::string> &args) {
  ProgramRun run;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::string path = program;
  // argv needs writable char pointers. They point into these copies, which must not change until
  // the spawn is done.
  std::vector<std::string> copies(args);
  std::vector<char *> argv{&path[0]};
  for (std::string &arg : copies) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  pid_t child = 0;
  int spawned = posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // The parent's write end has to be closed before this loop, or read would wait forever for an
  // end of file.
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, got);
  ::close(pipeFds[0]);
  // After a failed spawn there is no child to wait for, and status keeps its -1.
  if (spawned != 0) return run;
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

void TempDirTest::SetUp() {
  const char *base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tarnw-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable string.
  char *made = mkdtemp(&tmpl[0]);
  ASSERT_NE(made, nullptr);
  dir_ = made;
  for (int i = 0; i < 4; i++) {
    const char *v = getenv(kVars[i]);
    // An unset variable is told from an empty one, so that teardown can unset it again.
    had_[i] = v != nullptr;
    saved_[i] = v ? v : "";
  }
  setenv("HOME", dir_.c_str(), 1);
  setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
  setenv("TARNW_ODBC_HOME", (dir_ + "/Tarnfield.bundle").c_str(), 1);
  setenv("VO_TMPDIR", dir_.c_str(), 1);
}

void TempDirTest::TearDown() {
  for (int i = 0; i < 4; i++) {
    if (had_[i])
      setenv(kVars[i], saved_[i].c_str(), 1);
    else
      unsetenv(kVars[i]);
  }
  removeTree(dir_);
}

bool TempDirTest::writeFile(const std::string &name, const std::string &content) const {
  std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
  f << content;
  return bool(f);
}

std::string TempDirTest::readFile(const std::string &name) const {
  std::ifstream f(path(name), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string TempDirTest::buildCatalogue(const std::string &name, const std::string &source) const {
  std::string src = path(name + ".msg");
  std::string cat = path(name);
  if (!writeFile(name + ".msg", source)) return "";
  pid_t pid = fork();
  if (pid == 0) {
    execlp("gencat", "gencat", cat.c_str(), src.c_str(), (char *)nullptr);
    // Reached just when gencat could not be started. _exit leaves without running the test
    // process's exit handlers in the child.
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "";
  return cat;
}

void CommaLocaleTest::SetUp() {
  TempDirTest::SetUp();
  // A null locale only queries. The name is copied because later setlocale calls may overwrite the
  // returned text.
  savedLocale_ = setlocale(LC_ALL, nullptr);
  const char *oldLocpath = getenv("LOCPATH");
  hadLocpath_ = oldLocpath != nullptr;
  if (hadLocpath_) oldLocpath_ = oldLocpath;
}

void CommaLocaleTest::TearDown() {
  setlocale(LC_ALL, savedLocale_.c_str());
  if (hadLocpath_)
    setenv("LOCPATH", oldLocpath_.c_str(), 1);
  else
    unsetenv("LOCPATH");
  TempDirTest::TearDown();
}

namespace {
bool commaDecimal() {
  const struct lconv *lc = localeconv();
  return lc && strcmp(lc->decimal_point, ",") == 0;
}
}  // namespace

bool CommaLocaleTest::useCommaLocale() {
  static const char *const names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8",
                                      "nl_NL.UTF-8", "de_DE",      "fr_FR"};
  for (const char *n : names)
    if (setlocale(LC_ALL, n) && commaDecimal()) return true;
  std::string cmd = "localedef -c -i de_DE -f UTF-8 '" + path("de_DE.UTF-8") + "' >/dev/null 2>&1";
  // Only a failure to run the command at all shows here; a failed localedef shows when setlocale
  // below finds no locale.
  if (system(cmd.c_str()) == -1) return false;
  setenv("LOCPATH", dir().c_str(), 1);
  return setlocale(LC_ALL, "de_DE.UTF-8") && commaDecimal();
}

}  // namespace tarnw_test
