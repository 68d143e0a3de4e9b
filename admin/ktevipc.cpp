#include "admin/ktevipc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Permission bits of an id file, as a stream opened for writing makes them.
const mode_t kIdFileMode = 0666;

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
// A link at the path is not followed, nor does a pipe there hold the open.
void logId(const char *path, const char *format, int32_t id) {
  int fd =
      open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kIdFileMode);
  if (fd < 0) return;
  char line[kParamSize];
  int n = GLIB_snprintf(line, sizeof line, format, (int)id);
  if (n > 0 && (size_t)n < sizeof line) (void)!write(fd, line, (size_t)n);
  close(fd);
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

// What an object found at a key must be: owned and created by the owner of
// the id file whose key it has, and open to nobody beyond owner and group.
// Another user who made an object at the key first would otherwise read and
// forge the queue's events.
bool permAcceptable(const struct ipc_perm &perm, uid_t expected) {
  return perm.uid == expected && perm.cuid == expected &&
         (perm.mode & (mode_t)~KTEV_IPC_MODE & 0777) == 0;
}

// The owner of the id file, the user every object of the queue belongs to.
bool idFileOwner(const char *path, uid_t *owner) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *owner = st.st_uid;
  return true;
}

enum ObjectKind { kSegment, kSemaphores, kMessages };

// The permissions of an object; false when they cannot be read.
bool objectPerm(ObjectKind kind, int id, struct ipc_perm *perm) {
  switch (kind) {
    case kSegment: {
      struct shmid_ds ds;
      if (shmctl(id, IPC_STAT, &ds) != 0) return false;
      *perm = ds.shm_perm;
      return true;
    }
    case kSemaphores: {
      struct semid_ds ds;
      union semun arg;
      arg.buf = &ds;
      if (semctl(id, 0, IPC_STAT, arg) != 0) return false;
      *perm = ds.sem_perm;
      return true;
    }
    case kMessages: {
      struct msqid_ds ds;
      if (msgctl(id, IPC_STAT, &ds) != 0) return false;
      *perm = ds.msg_perm;
      return true;
    }
  }
  return false;
}

const char *const kCtlCall[] = {"shmctl", "semctl", "msgctl"};
const char kRefused[] =
    "The IPC object at the key belongs to another user or is open beyond owner and group";

// Checks an object found at the key of an id file. On refusal: the system
// record (EACCES, or the errno of the status call), then the wrapper's error
// with a description of the refusal.
bool objectTrusted(ObjectKind kind, int id, const char *path, int32_t error, const char *params,
                   ERRLIB_ErrorStack *stack, const char *in) {
  struct ipc_perm perm;
  uid_t owner = 0;
  if (!objectPerm(kind, id, &perm)) {
    pushOs(stack, errno, kCtlCall[kind], in);
  } else if (!idFileOwner(path, &owner)) {
    pushOs(stack, errno, "stat", in);
  } else if (permAcceptable(perm, owner)) {
    return true;
  } else {
    pushOs(stack, EACCES, kCtlCall[kind], in);
  }
  ERRLIB_ErrorStack_AddError(stack, SEV_ERROR, error, MOD_COMMON, kRefused, nullptr, in, __LINE__,
                             params);
  return false;
}

// shmget, semget or msgget on a key; `size` is the segment's bytes or the
// set's members.
int getObject(ObjectKind kind, key_t key, int32_t size, int flags) {
  switch (kind) {
    case kSegment: return shmget(key, (size_t)size, flags);
    case kSemaphores: return semget(key, size, flags);
    case kMessages: return msgget(key, flags);
  }
  return -1;
}

const char *const kGetCall[] = {"shmget", "semget", "msgget"};
const int32_t kGetError[] = {KTEV_ERR_SHM, KTEV_ERR_SEM, KTEV_ERR_MSG};

// Creates an object at the key of the id file (exclusively: an object that
// is there already is not taken over), or opens the one there, which is
// used only when it is trusted (objectTrusted).
int32_t getAtKey(ObjectKind kind, int32_t *id, const char *path, int32_t project, int32_t size,
                 bool create, ERRLIB_ErrorStack *stack, const char *in) {
  key_t key;
  if (id == nullptr || size < 0 || (kind == kSemaphores && size <= 0))
    return ERRLIB_PUSH(stack, MOD_COMMON, KTEV_ERR_ARGUMENT, in);
  if (!makeKey(path, project, &key, stack, in)) return 1;
  char params[kParamSize];
  if (kind == kSemaphores) {
    GLIB_snprintf(params, sizeof params, "%ld, %d", (long)key, (int)size);
  } else {
    GLIB_snprintf(params, sizeof params, "%ld", (long)key);
  }
  int32_t error = kGetError[kind];
  int flags = create ? IPC_CREAT | IPC_EXCL | KTEV_IPC_MODE : 0;
  int got = getObject(kind, key, size, flags);
  if (got < 0) {
    int err = errno;
    if (err == EEXIST) {
      // Say why when the object there is not the queue's own.
      int there = getObject(kind, key, 0, 0);
      if (there >= 0 && !objectTrusted(kind, there, path, error, params, stack, in)) return 1;
    }
    pushOs(stack, err, kGetCall[kind], in);
    return ERRLIB_PUSH_P(stack, MOD_COMMON, error, in, params);
  }
  if (!create && !objectTrusted(kind, got, path, error, params, stack, in)) return 1;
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
  // The id file is made exclusively and no link at the path is followed;
  // one found there must be an ordinary file of the caller's own, since its
  // owner is the user every object of the queue must belong to.
  // Not blocking either: a pipe planted at the path would hold the open.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT)
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kIdFileMode);
  int err = fd < 0 ? errno : 0;
  const char *call = "open";
  struct stat st;
  if (fd >= 0) {
    if (fstat(fd, &st) != 0) {
      err = errno;
      call = "fstat";
    } else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      err = EACCES;
    }
    close(fd);
  }
  if (err == 0) return 0;
  pushOs(stack, err, call, "IPCID_CREATE");
  // The path is the record's description here.
  ERRLIB_ErrorStack_AddError(stack, SEV_ERROR, KTEV_ERR_CREATE, MOD_COMMON, path, nullptr,
                             "IPCID_CREATE", __LINE__, nullptr);
  return 1;
}

int32_t SHM_CREATE(int32_t *id, const char *path, int32_t project, int32_t size,
                   ERRLIB_ErrorStack *stack) {
  if (getAtKey(kSegment, id, path, project, size, true, stack, "SHM_CREATE") != 0) return 1;
  logId(path, kLineSegment, *id);
  return 0;
}

int32_t SHM_OPEN(int32_t *id, const char *path, int32_t project, int32_t size,
                 ERRLIB_ErrorStack *stack) {
  return getAtKey(kSegment, id, path, project, size, false, stack, "SHM_OPEN");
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
  if (getAtKey(kSemaphores, id, path, project, members, true, stack, "SEM_CREATE_UX") != 0)
    return 1;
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
  return getAtKey(kSemaphores, id, path, project, members, false, stack, "SEM_OPEN_UX");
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
  if (getAtKey(kMessages, id, path, project, 0, true, stack, "MSG_CREATE") != 0) return 1;
  logId(path, kLineMessages, *id);
  return 0;
}

int32_t MSG_OPEN(int32_t *id, const char *path, int32_t project, ERRLIB_ErrorStack *stack) {
  return getAtKey(kMessages, id, path, project, 0, false, stack, "MSG_OPEN");
}

}  // extern "C"
