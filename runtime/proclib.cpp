/*
 * Copies a program's name, path, arguments and environment into one descriptor and starts a child
 * process from it. PROCL_Create makes the copies, PROCL_Start forks and lets the child exec
 * straight from them, and PROCL_Destroy frees them. A start changes only pid, so one descriptor
 * can be started again, each time overwriting the last pid. Destroying it neither stops nor waits
 * for a child.
 */
#include "runtime/proclib.h"

#include <unistd.h>

#include "runtime/mmflat.h"

namespace {

// A null-terminated vector of `count` slots plus the terminator, all null.
char **newVector(int64_t count, ERRLIB_ErrorStack *stack) {
  // The size is worked out in 64 bits so that a large count cannot overflow: 3 slots with 8-byte
  // pointers take 4 * 8 = 32 bytes.
  int64_t size = (count + 1) * (int64_t)sizeof(char *);
  return (char **)MMFLAT_NewClear(size <= INT32_MAX ? (int32_t)size : -1, MM_AT(stack));
}

// Stops at the first null slot, which also suits a vector filled only in part, since newVector
// clears every slot.
void freeVector(char **vector, ERRLIB_ErrorStack *stack) {
  if (vector == nullptr) return;
  for (char **p = vector; *p != nullptr; p++) MMFLAT_Free(*p, MM_AT(stack));
  MMFLAT_Free(vector, MM_AT(stack));
}

// Also frees a descriptor that PROCL_Create could not finish; members not reached yet are still
// null from the clearing allocation.
void freeHandle(PROCL_Handle *h, ERRLIB_ErrorStack *stack) {
  MMFLAT_Free(h->programName, MM_AT(stack));
  MMFLAT_Free(h->fullPath, MM_AT(stack));
  freeVector(h->argv, stack);
  freeVector(h->envp, stack);
  MMFLAT_Free(h, MM_AT(stack));
}

// Copies `count` strings into `vector` from slot `first` on; slots already
// filled stay owned by the vector when a copy fails.
bool copyStrings(char **vector, int32_t first, char *const *from, int32_t count,
                 ERRLIB_ErrorStack *stack) {
  for (int32_t i = 0; i < count; i++) {
    vector[first + i] = MMFLAT_StrDup(from[i], MM_AT(stack));
    if (vector[first + i] == nullptr) return false;
  }
  return true;
}

}  // namespace

int32_t PROCL_Create(const char *programName, const char *fullPath, char *const *argv, int32_t argc,
                     char *const *envp, int32_t envc, PROCL_Handle **handle,
                     ERRLIB_ErrorStack *stack) {
  if (programName == nullptr || *programName == '\0')
    return ERRLIB_PUSH_FROM(stack, MOD_PROC, PROCL_ERR_NOPROGRAM, __func__);
  if (argv != nullptr && argc <= 0)
    return ERRLIB_PUSH_FROM(stack, MOD_PROC, PROCL_ERR_ARGCOUNT, __func__);
  if (envp != nullptr && envc <= 0)
    return ERRLIB_PUSH_FROM(stack, MOD_PROC, PROCL_ERR_ENVCOUNT, __func__);
  if (handle == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_PROC, PROCL_ERR_NOHANDLE, __func__);
  if (argv == nullptr) argc = 0;
  if (envp == nullptr) envc = 0;

  PROCL_Handle *h = (PROCL_Handle *)MMFLAT_NewClear(sizeof(PROCL_Handle), MM_AT(stack));
  if (h == nullptr) return 1;
  // Slot 0 holds the program name, so two arguments give argc 3 and a vector of three strings plus
  // the null.
  h->argc = argc + 1;
  h->envc = envc;
  bool ok = (h->programName = MMFLAT_StrDup(programName, MM_AT(stack))) != nullptr;
  if (ok && fullPath != nullptr)
    ok = (h->fullPath = MMFLAT_StrDup(fullPath, MM_AT(stack))) != nullptr;
  if (ok) ok = (h->argv = newVector((int64_t)argc + 1, stack)) != nullptr;
  if (ok) ok = (h->argv[0] = MMFLAT_StrDup(programName, MM_AT(stack))) != nullptr;
  if (ok) ok = copyStrings(h->argv, 1, argv, argc, stack);
  // Without an environment envp stays null, and the child then inherits the parent's.
  if (ok && envc > 0) {
    ok = (h->envp = newVector(envc, stack)) != nullptr;
    if (ok) ok = copyStrings(h->envp, 0, envp, envc, stack);
  }
  if (!ok) {
    freeHandle(h, stack);
    return 1;
  }
  *handle = h;
  return 0;
}

int32_t PROCL_Start(PROCL_Handle *handle, ERRLIB_ErrorStack *stack) {
  if (handle == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_PROC, PROCL_ERR_NOHANDLE, __func__);
  pid_t pid = fork();
  if (pid < 0) return ERRLIB_PUSH_FROM(stack, MOD_PROC, PROCL_ERR_START, __func__);
  if (pid == 0) {
    // The child: nothing but the exec call and, when it returns, _exit (no
    // exit handlers or stdio flushes of the host process).
    if (handle->envp != nullptr) {
      // An environment needs the full path.
      if (handle->fullPath != nullptr) execve(handle->fullPath, handle->argv, handle->envp);
    } else if (handle->fullPath != nullptr)
      execv(handle->fullPath, handle->argv);
    else
      execvp(handle->programName, handle->argv);
    // The parent's result does not show this: PROCL_Start returns 0 once fork succeeds, even when
    // the exec fails.
    _exit(127);
  }
  handle->pid = (int32_t)pid;
  return 0;
}

int32_t PROCL_Destroy(PROCL_Handle *handle, ERRLIB_ErrorStack *stack) {
  if (handle == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_PROC, PROCL_ERR_NOHANDLE, __func__);
  freeHandle(handle, stack);
  return 0;
}
