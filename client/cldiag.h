/* Diagnostics handed to the caller: TqGetDiagnostic reads the diagnostics
 * of a connection, session or statement; server diagnostics arrive as
 * chain entries of code 11. Under the client lock. */
#ifndef TARNW_CLIENT_CLDIAG_H
#define TARNW_CLIENT_CLDIAG_H

#include <stdint.h>

#include "client/cccntxt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TqGetDiagnosticRequest {
  TqVerbRequest head;
  int16_t level;
  int32_t index;
  TSPDiagnostic *record;
  int32_t *count;
} TqGetDiagnosticRequest;

int32_t CL_GetDiagnostic(CCC_Comm *comm);
/* Reads a code-11 body into the object's diagnostics; 1, or 3 after
 * recording a stream failure. */
int32_t CL_RcveGetDiagnostic(CCC_Comm *comm, void *object, STRM_Handle *stream, int32_t status);

#ifdef __cplusplus
}
#endif

#endif
