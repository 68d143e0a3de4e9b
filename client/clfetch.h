/* Fetching rows and long values: Fetch in its three modes (block, buffered
 * and single row), CloseCursor and nImmediate. Fetched values go straight
 * into the buffers of the statement's column variables. Under the client
 * lock. */
#ifndef TARNW_CLIENT_CLFETCH_H
#define TARNW_CLIENT_CLFETCH_H

#include <stdint.h>

#include "client/cccntxt.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CL_FETCH_NONE = 0,
  CL_FETCH_BLOCK = 1,
  CL_FETCH_BUFFERED = 2,
  CL_FETCH_SINGLE = 3,
  CL_FETCH_ALL = 2147483647 /* rows asked for without a maximum */
};

typedef struct TqFetchRequest {
  TqVerbRequest head;
  int16_t mode;
  int32_t *rows;
} TqFetchRequest;

typedef struct TqnImmediateRequest {
  TqVerbRequest head;
  int32_t count;
  const char **texts;
  int32_t *counts;
  int32_t *number;
  int16_t *code;
} TqnImmediateRequest;

int32_t CL_Fetch(CCC_Comm *comm);
int32_t CL_CloseCursor(CCC_Comm *comm);
int32_t CL_nImmediate(CCC_Comm *comm);

#ifdef __cplusplus
}
#endif

#endif
