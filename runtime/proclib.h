/* Process library: describes a program to run and starts it as a child
 * process (fork, then execve, execv or execvp). The parent does not wait for
 * the child. Failures push records of module 10 with the function's name as
 * fromFunction. */
#ifndef TARNW_RUNTIME_PROCLIB_H
#define TARNW_RUNTIME_PROCLIB_H

#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every string and vector is a copy owned by the descriptor. */
typedef struct PROCL_Handle {
  char *programName; /* also argv[0] */
  char *fullPath;    /* or null */
  char **argv;       /* program name, the arguments, null */
  int32_t argc;      /* arguments + 1 */
  char **envp;       /* the environment strings and null, or null */
  int32_t envc;      /* 0 when there is no environment */
  int32_t pid;       /* the child's pid after PROCL_Start */
} PROCL_Handle;

/* The module's error ids, PROCL_ERR_*, are named in messages/oxtwl20i/10-proclib.msg
 * (generated header messages/oxtwl20i_ids.h). */

int32_t PROCL_Create(const char *programName, const char *fullPath, char *const *argv, int32_t argc,
                     char *const *envp, int32_t envc, PROCL_Handle **handle,
                     ERRLIB_ErrorStack *stack);
/* With an environment: execve of the full path; else with a full path: execv
 * of it; else execvp of the program name. A child whose exec fails ends at
 * once with status 127. */
int32_t PROCL_Start(PROCL_Handle *handle, ERRLIB_ErrorStack *stack);
int32_t PROCL_Destroy(PROCL_Handle *handle, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
