/* Chaining: one request carries the deferred verbs of a verb's connection,
 * session and statement in front of the verb itself. The request queue puts
 * CL_SendChain and CL_RcveChain into every entry of a chaining connection
 * and keeps the verb's own functions on the verb context. Under the client
 * lock. */
#ifndef TARNW_CLIENT_CLCHAIN_H
#define TARNW_CLIENT_CLCHAIN_H

#include <stdint.h>

#include "client/cccntxt.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { CL_CHAIN_END_MARK = -52 /* the byte 0xCC behind each entry */ };

int32_t CL_SendChain(CCC_Comm *comm, void *object, STRM_Handle *stream);
int32_t CL_RcveChain(CCC_Comm *comm, void *object, STRM_Handle *stream, int32_t status);
/* 1 written (or left out on overflow: *overflow 1), 0 failed (recorded). */
int32_t CL_StreamDeferredVerb(int32_t verb, CCC_Comm *comm, CCC_Object *object, STRM_Handle *stream,
                              int32_t *overflow);

/* The kind (1 connection, 2 session, 3 statement) of an object, and the
 * session an object belongs to (null for a connection). */
int32_t CL_ObjectKind(const CCC_Object *object);
CCC_Object *CL_SessionOf(CCC_Object *object);
/* Payload bytes written or read so far, and the bytes left to read. */
int32_t CL_StreamOffset(const STRM_Handle *stream);
int32_t CL_StreamLeft(const STRM_Handle *stream);

#ifdef __cplusplus
}
#endif

#endif
