/* Chaining: one request carries the deferred verbs of a verb's connection,
 * session and statement in front of the verb itself. The request queue puts
 * CL_SendChain and CL_RcveChain into every entry of a chaining connection
 * and keeps the verb's own functions on the verb context. Under the client
 * lock. */
#ifndef TARNW_CLIENT_CLCHAIN_H
#define TARNW_CLIENT_CLCHAIN_H

#include <stdint.h>

#include "client/cccntxt.h"
#include "client/clstream.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { CL_CHAIN_END_MARK = -52 /* the byte 0xCC behind each entry */ };

int32_t CL_SendChain(CCC_Comm *comm, void *object, STRM_Handle *stream);
int32_t CL_RcveChain(CCC_Comm *comm, void *object, STRM_Handle *stream, int32_t status);
/* 1 written (or left out on overflow: *overflow 1), 0 failed (recorded). */
int32_t CL_StreamDeferredVerb(int32_t verb, CCC_Comm *comm, CCC_Object *object, STRM_Handle *stream,
                              int32_t *overflow);

#ifdef __cplusplus
}
#endif

#endif
