/* Long values in pieces: PartialFetch reads a column value of the current
 * row piece by piece, PartialBind sends a parameter value in pieces that go
 * out as packets of at most the connection's buffer size less 100 bytes.
 * Text is converted between the client and the server encodings on the
 * way. Under the client lock. */
#ifndef TARNW_CLIENT_CLLONG_H
#define TARNW_CLIENT_CLLONG_H

#include <stdint.h>

#include "client/cccntxt.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CL_REMAINING_NULL = -1,
  CL_REMAINING_UNKNOWN = -2,
  CL_BIND_WHOLE = 0,
  CL_BIND_FIRST = 1,
  CL_BIND_NEXT = 2,
  CL_BIND_LAST = 3,
  CL_BIND_DROP = 4
};

/* cont: 0 starts the column over, any other value continues it. */
typedef struct TqPartialFetchRequest {
  TqVerbRequest head;
  int16_t column;
  int16_t type;
  int32_t capacity;
  const char *text;
  void *buffer;
  int32_t *returned;
  int32_t *remaining;
  int32_t cont;
  const char *clientEncoding;
  const char *serverEncoding;
} TqPartialFetchRequest;

typedef struct TqPartialBindRequest {
  TqVerbRequest head;
  int16_t parameter;
  int16_t type;
  int16_t code;
  int32_t operation;
  const char *text;
  const void *data;
  int32_t *length;
  int32_t *indicator;
  const char *clientEncoding;
  const char *serverEncoding;
  int32_t total; /* the packet's total length; 0 from the caller */
} TqPartialBindRequest;

int32_t CL_PartialFetch(CCC_Comm *comm);
int32_t CL_PartialBind(CCC_Comm *comm);

#ifdef __cplusplus
}
#endif

#endif
