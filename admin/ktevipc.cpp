#include "admin/ktevipc.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/glib.h"
#include "runtime/mmflat.h"
#include "runtime/modids.h"
#include "runtime/tmlib.h"

#ifdef TARNW_TEST_HOOKS
#include "admin/ktevipc_test.h"
#endif

namespace {

// The argument of semctl's SETVAL, which the C library leaves to its caller.
union semun {
  int val;
  struct semid_ds *buf;
  unsigned short *array;
};

// The step of the timed semaphore lock's polling.
const int32_t kPollStepMs = 10;

// Room for a key, an id or a pair of them as parameter text.
const size_t kParamSize = 48;

// Formats of the id-file lines.
const char kLineSegment[] = "-m %d\n";
const char kLineSemaphores[] = "-s %d\n";
const char kLineMessages[] = "-q %d\n";

void (*gSleep)(int32_t ms) = nullptr;

void sleepMs(int32_t ms) {
  if (gSleep != nullptr) {
    gSleep(ms);
    return;
  }
  TM_MilliSleep((uint32_t)ms);
}

int32_t pushOs(ERRLIB_ErrorStack *stack, int err, const char *call, const char *in) {
  return ERRLIB_PUSH_OS(stack, MOD_OS, err, call, in);
}

// Appends one line to the id file; a file that cannot be opened is skipped.
void logId(const char *path, const char *format, int32_t id) {
  FILE *f = fopen(path, "a");
  if (f == nullptr) return;
  fprintf(f, format, id);
  fclose(f);
}

// The IPC key of the id file and project; error 47 when there is none.
bool makeKey(const char *path, int32_t project, key_t *key, ERRLIB_ErrorStack *stack,
             const char *in) {
  if (path == nullptr) {
    ERRLIB_PUSH(stack, MOD_COMMON, KTEV_ERR_ARGUMENT, in);
    return false;
  }
  *key = ftok(path, project);
  if (*key != (key_t)-1) return true;
  pushOs(stack, errno, "ftok", in);
  ERRLIB_PUSH_P(stack, MOD_COMMON, KTEV_ERR_KEY, in, path);
  return false;
}

int32_t shmGet(int32_t *id, const char *path, int32_t project, int32_t size, int flags,
               ERRLIB_ErrorStack *stack, const char *in) {
  key_t key;
  if (id == nullptr || size < 0) return ERRLIB_PUSH(stack, MOD_COMMON, KTEV_ERR_ARGUMENT, in);
  if (!makeKey(path, project, &key, stack, in)) return 1;
  int got = shmget(key, (size_t)size, flags | KTEV_IPC_MODE);
  if (got < 0) {
    pushOs(stack, errno, "shmget", in);
    char params[kParamSize];
    GLIB_snprintf(params, sizeof params, "%ld", (long)key);
    return ERRLIB_PUSH_P(stack, MOD_COMMON, KTEV_ERR_SHM, in, params);
  }
  *id = got;
  return 0;
}

int32_t semGet(int32_t *id, const char *path, int32_t project, int32_t members, int flags,
               ERRLIB_ErrorStack *stack, const char *in) {
  key_t key;
  if (id == nullptr || members <= 0) return ERRLIB_PUSH(stack, MOD_COMMON, KTEV_ERR_ARGUMENT, in);
  if (!makeKey(path, project, &key, stack, in)) return 1;
  int got = semget(key, members, flags | KTEV_IPC_MODE);
  if (got < 0) {
    pushOs(stack, errno, "semget", in);
    char params[kParamSize];
    GLIB_snprintf(params, sizeof params, "%ld, %d", (long)key, (int)members);
    return ERRLIB_PUSH_P(stack, MOD_COMMON, KTEV_ERR_SEM, in, params);
  }
  *id = got;
  return 0;
}

int32_t msgGet(int32_t *id, const char *path, int32_t project, int flags, ERRLIB_ErrorStack *stack,
               const char *in) {
  key_t key;
  if (id == nullptr) return ERRLIB_PUSH(stack, MOD_COMMON, KTEV_ERR_ARGUMENT, in);
  if (!makeKey(path, project, &key, stack, in)) return 1;
  int got = msgget(key, flags | KTEV_IPC_MODE);
  if (got < 0) {
    pushOs(stack, errno, "msgget", in);
    char params[kParamSize];
    GLIB_snprintf(params, sizeof params, "%ld", (long)key);
    return ERRLIB_PUSH_P(stack, MOD_COMMON, KTEV_ERR_MSG, in, params);
  }
  *id = got;
  return 0;
}

// One operation on one member, repeated while a signal interrupts it; the
// errno of the failure, 0 on success.
int semOp(int32_t id, int32_t member, short op, short flags) {
  struct sembuf b;
  b.sem_num = (unsigned short)member;
  b.sem_op = op;
  b.sem_flg = flags;
  for (;;) {
    if (semop(id, &b, 1) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int32_t semOpReported(int32_t id, int32_t member, short op, short flags, ERRLIB_ErrorStack *stack,
                      const char *in) {
  int err = semOp(id, member, op, flags);
  if (err == 0) return 0;
  return pushOs(stack, err, "semop", in);
}

}  // namespace

#ifdef TARNW_TEST_HOOKS
extern "C" void KTEVIPC_Test_SetSleep(void (*sleep)(int32_t ms)) { gSleep = sleep; }
#endif

extern "C" {

int32_t KTEV_CreateQueueId(const char *name, const char *directory, char **path,
                           ERRLIB_ErrorStack *stack) {
  if (name == nullptr || directory == nullptr || path == nullptr)
    return ERRLIB_PUSH(stack, MOD_COMMON, KTEV_ERR_ARGUMENT, "KTEV_CreateQueueId");
  *path = nullptr;
  size_t n = strlen(directory) + strlen(name) + 3;
  char *made = (char *)MMFLAT_New((int32_t)n, MM_AT(stack));
  if (made == nullptr) return ERRLIB_PUSH(stack, MOD_COMMON, KTEV_ERR_MEMORY, "KTEV_CreateQueueId");
  GLIB_snprintf(made, n, "%s/.%s", directory, name);
  *path = made;
  return 0;
}

int32_t KTEV_DestroyQueueId(char *path, ERRLIB_ErrorStack *stack) {
  if (path != nullptr) MMFLAT_Free(path, MM_AT(stack));
  return 0;
}

int32_t IPCID_CREATE(const char *path, ERRLIB_ErrorStack *stack) {
  if (path == nullptr) return ERRLIB_PUSH(stack, MOD_COMMON, KTEV_ERR_ARGUMENT, "IPCID_CREATE");
  FILE *f = fopen(path, "r");
  if (f == nullptr) f = fopen(path, "w");
  if (f == nullptr) {
    pushOs(stack, errno, "fopen", "IPCID_CREATE");
    // The path is the record's description here.
    ERRLIB_ErrorStack_AddError(stack, SEV_ERROR, KTEV_ERR_CREATE, MOD_COMMON, path, nullptr,
                               "IPCID_CREATE", __LINE__, nullptr);
    return 1;
  }
  fclose(f);
  return 0;
}

int32_t SHM_CREATE(int32_t *id, const char *path, int32_t project, int32_t size,
                   ERRLIB_ErrorStack *stack) {
  if (shmGet(id, path, project, size, IPC_CREAT, stack, "SHM_CREATE") != 0) return 1;
  logId(path, kLineSegment, *id);
  return 0;
}

int32_t SHM_OPEN(int32_t *id, const char *path, int32_t project, int32_t size,
                 ERRLIB_ErrorStack *stack) {
  return shmGet(id, path, project, size, 0, stack, "SHM_OPEN");
}

int32_t KTEV_SHM_ATTACH(int32_t id, int32_t size, void **address, ERRLIB_ErrorStack *stack) {
  (void)size;
  if (address == nullptr)
    return ERRLIB_PUSH(stack, MOD_COMMON, KTEV_ERR_ARGUMENT, "KTEV_SHM_ATTACH");
  void *at = shmat(id, nullptr, 0);
  if (at == (void *)-1) {
    *address = nullptr;
    pushOs(stack, errno, "shmat", "KTEV_SHM_ATTACH");
    char params[kParamSize];
    GLIB_snprintf(params, sizeof params, "%d", (int)id);
    return ERRLIB_PUSH_P(stack, MOD_COMMON, KTEV_ERR_SHM, "KTEV_SHM_ATTACH", params);
  }
  *address = at;
  return 0;
}

int32_t SHM_DETACH(void *address, ERRLIB_ErrorStack *stack) {
  if (shmdt(address) == 0) return 0;
  return pushOs(stack, errno, "shmdt", "SHM_DETACH");
}

int32_t SHM_CLOSE(int32_t id, ERRLIB_ErrorStack *stack) {
  (void)id;
  (void)stack;
  return 0;
}

int32_t SHM_DESTROY(int32_t id, ERRLIB_ErrorStack *stack) {
  if (shmctl(id, IPC_RMID, nullptr) == 0) return 0;
  return pushOs(stack, errno, "shmctl", "SHM_DESTROY");
}

int32_t SEM_CREATE_UX(int32_t *id, const char *path, int32_t project, int32_t members,
                      ERRLIB_ErrorStack *stack) {
  if (semGet(id, path, project, members, IPC_CREAT, stack, "SEM_CREATE_UX") != 0) return 1;
  bool ok = true;
  for (int32_t m = 0; m < members; ++m) {
    union semun arg;
    arg.val = 1;
    if (semctl(*id, m, SETVAL, arg) != 0) {
      pushOs(stack, errno, "semctl", "SEM_CREATE_UX");
      ok = false;
    }
  }
  if (!ok) return 1;
  logId(path, kLineSemaphores, *id);
  return 0;
}

int32_t SEM_OPEN_UX(int32_t *id, const char *path, int32_t project, int32_t members,
                    ERRLIB_ErrorStack *stack) {
  return semGet(id, path, project, members, 0, stack, "SEM_OPEN_UX");
}

int32_t SEM_DESTROY_UX(int32_t id, ERRLIB_ErrorStack *stack) {
  if (semctl(id, 0, IPC_RMID) == 0) return 0;
  return pushOs(stack, errno, "semctl", "SEM_DESTROY_UX");
}

int32_t SEM_LOCK_UX(int32_t id, int32_t member, ERRLIB_ErrorStack *stack) {
  return semOpReported(id, member, -1, 0, stack, "SEM_LOCK_UX");
}

int32_t SEM_UNLOCK_UX(int32_t id, int32_t member, ERRLIB_ErrorStack *stack) {
  return semOpReported(id, member, 1, 0, stack, "SEM_UNLOCK_UX");
}

int32_t SEM_LOCK_NOWAIT_UX(int32_t id, int32_t member, ERRLIB_ErrorStack *stack) {
  return semOpReported(id, member, -1, IPC_NOWAIT, stack, "SEM_LOCK_NOWAIT_UX");
}

int32_t SEM_LOCK_T_UX(int32_t id, int32_t member, int32_t ms, ERRLIB_ErrorStack *stack) {
  int32_t steps = 0, last = 0;
  if (ms > 0 && ms <= kPollStepMs) {
    last = ms;
  } else if (ms > kPollStepMs) {
    steps = ms / kPollStepMs;
    last = ms % kPollStepMs;
  }
  if (semOp(id, member, -1, IPC_NOWAIT) == 0) return 0;
  for (int32_t i = 0; i < steps; ++i) {
    sleepMs(kPollStepMs);
    if (semOp(id, member, -1, IPC_NOWAIT) == 0) return 0;
  }
  if (last > 0) {
    sleepMs(last);
    if (semOp(id, member, -1, IPC_NOWAIT) == 0) return 0;
  }
  return ERRLIB_Push(stack, SEV_WARNING, MOD_COMMON, KTEV_ERR_LOCK_TIMEOUT, nullptr,
                     "SEM_LOCK_T_UX", __LINE__, nullptr);
}

int32_t SEM_SETVAL_UX(int32_t id, int32_t member, int32_t value, ERRLIB_ErrorStack *stack) {
  union semun arg;
  arg.val = value;
  if (semctl(id, member, SETVAL, arg) == 0) return 0;
  return pushOs(stack, errno, "semctl", "SEM_SETVAL_UX");
}

int32_t SEM_INIT_UX(int32_t id, int32_t member, ERRLIB_ErrorStack *stack) {
  union semun arg;
  arg.val = 1;
  if (semctl(id, member, SETVAL, arg) == 0) return 0;
  return pushOs(stack, errno, "semctl", "SEM_INIT_UX");
}

int32_t SEM_GETVAL(int32_t id, int32_t member) { return (int32_t)semctl(id, member, GETVAL); }

int32_t MSG_CREATE(int32_t *id, const char *path, int32_t project, ERRLIB_ErrorStack *stack) {
  if (msgGet(id, path, project, IPC_CREAT, stack, "MSG_CREATE") != 0) return 1;
  logId(path, kLineMessages, *id);
  return 0;
}

int32_t MSG_OPEN(int32_t *id, const char *path, int32_t project, ERRLIB_ErrorStack *stack) {
  return msgGet(id, path, project, 0, stack, "MSG_OPEN");
}

}  // extern "C"
