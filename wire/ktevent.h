/* The event record of the administration services: stored in the event log,
 * carried by event queues and on the wire, filtered and exported. Arrays of
 * events are contiguous. */
#ifndef TARNW_WIRE_KTEVENT_H
#define TARNW_WIRE_KTEVENT_H

#include <stdint.h>

#include "runtime/ktattrl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KTEV_Event {
  int32_t id;
  char *source;              /* owned (flat memory manager), may be null */
  int32_t time;              /* seconds since 1970 */
  KTRN_AttrList *attributes; /* owned, may be null */
} KTEV_Event;

#ifdef __cplusplus
}
#endif

#endif
