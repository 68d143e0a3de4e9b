/* Critical sections: a plain, non-recursive POSIX mutex that its owner embeds
 * in its own record. A failing call pushes the operating-system record only;
 * the caller adds its own. */
#ifndef TARNW_RUNTIME_CSLIB_H
#define TARNW_RUNTIME_CSLIB_H

#include <pthread.h>
#include <stdint.h>

#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef pthread_mutex_t CS_CriticalSection;

int32_t CS_Init(CS_CriticalSection *cs, ERRLIB_ErrorStack *stack);
int32_t CS_Delete(CS_CriticalSection *cs, ERRLIB_ErrorStack *stack);
int32_t CS_Enter(CS_CriticalSection *cs, ERRLIB_ErrorStack *stack);
int32_t CS_Leave(CS_CriticalSection *cs, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
