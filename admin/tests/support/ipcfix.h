// Test fixture of the event-queue tests: a private temporary directory for
// queue id files and an error stack; at teardown every IPC object that an id
// file in the directory lists is removed, so that no test leaves a segment,
// semaphore set or message queue behind.
#ifndef TARNW_ADMIN_TESTS_IPCFIX_H
#define TARNW_ADMIN_TESTS_IPCFIX_H

#include <dirent.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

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

class IpcTest : public tarnw_test::TempDirStackTest {
 protected:
  void TearDown() override {
    removeAllListed(dir());
    TempDirStackTest::TearDown();
  }
};

}  // namespace ipc_test

#endif
