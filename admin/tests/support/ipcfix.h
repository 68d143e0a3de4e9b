// Test fixture of the event-queue tests: a private temporary directory for
// queue id files and an error stack; at teardown every IPC object that an id
// file in the directory lists is removed, so that no test leaves a segment,
// semaphore set or message queue behind.
#ifndef TARNW_ADMIN_TESTS_IPCFIX_H
#define TARNW_ADMIN_TESTS_IPCFIX_H

#include <dirent.h>
#include <grp.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "runtime/tests/support/errcheck.h"

namespace ipc_test {

// Removes the objects listed in one id file ("-m id", "-s id", "-q id"
// lines); objects already gone are skipped. Gives the number of lines read.
inline int removeListed(const std::string &idFile) {
  FILE *f = fopen(idFile.c_str(), "r");
  if (f == nullptr) return 0;
  char kind = 0;
  int id = 0, lines = 0;
  while (fscanf(f, " -%c %d", &kind, &id) == 2) {
    ++lines;
    if (kind == 'm') shmctl(id, IPC_RMID, nullptr);
    if (kind == 's') semctl(id, 0, IPC_RMID);
    if (kind == 'q') msgctl(id, IPC_RMID, nullptr);
  }
  fclose(f);
  return lines;
}

// Removes what every file of a directory lists.
inline void removeAllListed(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    removeListed(dir + "/" + name);
  }
  closedir(d);
}

// Another local user (and group) than the one the tests run as.
const uid_t kOtherUser = 65534;
const gid_t kOtherGroup = 65534;

// Runs `work` in a child process under kOtherUser, without supplementary
// groups; whether the child could change its ids and `work` gave true.
// Needs a test process that may change its ids (the tests run as root).
inline bool asOtherUser(const std::function<bool()> &work) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    bool ok = setgroups(0, nullptr) == 0 && setresgid(kOtherGroup, kOtherGroup, kOtherGroup) == 0 &&
              setresuid(kOtherUser, kOtherUser, kOtherUser) == 0 && work();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class IpcTest : public tarnw_test::TempDirStackTest {
 protected:
  void TearDown() override {
    removeAllListed(dir());
    TempDirStackTest::TearDown();
  }
};

}  // namespace ipc_test

#endif
