/* The provide exchange: TqProvide sets and reads provide values of a
 * connection, session or statement. Ids of the client connection are
 * answered here; the others go to the server at once or are cached on the
 * object and travel in front of its next request. Under the client lock. */
#ifndef TARNW_CLIENT_CLPROV_H
#define TARNW_CLIENT_CLPROV_H

#include <stdint.h>

#include "client/cccntxt.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { CL_PROVIDE_SET = 1, CL_PROVIDE_GET = 2, CL_PROVIDE_SET_GET = 3 };

enum {
  CL_PACKET_RESERVE = 100, /* the buffer size less this is the packet size */
  CL_PID_MAXROWS = 4000,
  CL_PID_TRANSLIT_SIZE = 2038,
  CL_PID_LOCAL_CODEPAGE = 2042
};

typedef struct TqProvideRequest {
  TqVerbRequest head;
  int16_t level;
  int16_t operation;
  int32_t count;
  TSPProvide *records;
  int32_t cache;
} TqProvideRequest;

int32_t CL_Provide(CCC_Comm *comm);
/* Send and receive functions of the provide request. */
int32_t CL_RealSendProvide(CCC_Comm *comm, void *object, STRM_Handle *stream);
int32_t CL_RcveProvide(CCC_Comm *comm, void *object, STRM_Handle *stream, int32_t status);
/* Writes the body of the object's cached provides (operation 1); 0 after
 * recording 200 for a cached value of another type. */
int32_t CL_StreamCachedProvides(CCC_Comm *comm, CCC_Object *object, STRM_Handle *stream);
/* Loads the transliterator for the connection's code pages and installs it
 * on its stream; 0, or 1 after posting the loader's diagnostic. */
int32_t CL_ReloadTransliterator(CCC_Comm *comm, CCC_Conn *conn);

#ifdef __cplusplus
}
#endif

#endif
