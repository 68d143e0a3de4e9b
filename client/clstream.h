/* What the chain reader and the verbs' entry readers and writers share
 * about a request's stream and the object it is for. Below the chain
 * (client/clchain.h) and the entry units that the chain calls, so that
 * neither includes the other for these. */
#ifndef TARNW_CLIENT_CLSTREAM_H
#define TARNW_CLIENT_CLSTREAM_H

#include <stdint.h>

#include "client/cccntxt.h"

#ifdef __cplusplus
extern "C" {
#endif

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
