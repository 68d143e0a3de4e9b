// Process-wide (per-task) and per-thread data slots.
#ifndef TARNW_FOUNDATION_MDS_H
#define TARNW_FOUNDATION_MDS_H

#include <pthread.h>
#include <stdint.h>

#include "foundation/voobject.h"

// Per-task slots in use.
enum PerTaskData {
  PTD_DBLIB_INITS = 1,        // count of library initialisations
  PTD_PAGE_CACHE = 4,         // page-cache start-up marker
  PTD_SHARED_CONNECTION = 6,  // the shared connection of the process
  PTD_SHARED_CONNECTION_MARK = 7,
  PTD_ENVIRONMENT_COUNT = 9,  // count of ODBC environments
  PTD_DRIVER_LOCKS = 10,      // the per-driver lock table
  PTD_INI_CACHES = 12,        // the ini-file cache list
  PTD_THREAD_CHAIN = 13,      // the first per-thread record
  PTD_SLOT_COUNT = 24
};

// Per-thread slots: slot 0 is the thread's current error list.
enum PerThreadData { PTHD_ERROR_LIST = 0, PTHD_SLOT_COUNT = 6 };

// One record per thread that ever registered; chained from per-task slot 13
// and never freed. A count of 0 marks a record free for reuse.
class VoThreadInfo : public VoObject {
 public:
  VoThreadInfo() : next(nullptr), threadId(), slots(), count(0) {}
  // count - 1 under the per-thread lock, never below 0.
  void lockedDecrementCount();

  VoThreadInfo *next;
  pthread_t threadId;
  void *slots[PTHD_SLOT_COUNT];
  uint32_t count;
};

void *mdsGetPerTaskData(int slot);
void *mdsSetPerTaskData(int slot, void *value);
void **mdsGetPerTaskDataAddress(int slot);
int mdsPerTaskInit();
void mdsPerTaskTerm();
int mdsIsTaskInit();

int mdsPerThreadInit();
void mdsPerThreadTerm();
void *mdsGetPerThreadData(int slot);
void mdsSetPerThreadData(int slot, void *value);
void **mdsGetPerThreadDataAddress(int slot);
// The live record of a thread, or null.
VoThreadInfo *getThreadInfo(pthread_t threadId);

#endif
