/* The entries of the administration client's four kinds of batch. A batch is
 * a list of such entries run in list order; the client fills them, the
 * client core sends and answers them. */
#ifndef TARNW_WIRE_KTADMBATCH_H
#define TARNW_WIRE_KTADMBATCH_H

#include <stdint.h>

#include "runtime/ktattrl.h"
#include "wire/ktadmobj.h"
#include "wire/ktevent.h"
#include "wire/ktevtree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Most entries one batch holds. */
enum { KTADM_BATCH_MAX_ENTRIES = 32767 };

typedef struct AdminBatchEntry {
  int32_t number; /* 1-based position in the batch */
  int32_t subVerb;
  int32_t entityType;         /* for the version query the client's data-model version */
  KTRN_AttrList *keys;        /* owned copy, null when none or empty */
  KTRN_AttrList *values;      /* owned copy, null when none or empty */
  InstanceColl *resultColl;   /* the caller's, receives entities; not owned */
  KTRN_AttrList **resultList; /* the caller's list variable, receives values; not owned */
  int32_t result;             /* 0 when added, the entry's result after a send */
} AdminBatchEntry;

typedef struct ManagementBatchEntry {
  int32_t number;
  int32_t subVerb;
  char *serviceName;      /* owned copy, or null */
  char *serviceQualifier; /* owned copy of the service's second key, or null */
  KTEV_Event *event;      /* owned, with its owned attribute list */
  int32_t result;
  int32_t *status; /* the caller's out-parameter, or null */
} ManagementBatchEntry;

typedef struct MonitorBatchEntry {
  int32_t number;
  int32_t subVerb; /* 103, 104 or 105 */
  char *path;      /* owned '.'-separated path of a monitoring node */
  int32_t result;
  TREE *tree; /* the caller's, receives the returned objects; not owned */
} MonitorBatchEntry;

typedef struct EvLogBatchEntry {
  int32_t subVerb;
  uint32_t *count; /* the caller's: events wanted in, events delivered out */
  char *filter;    /* owned copy of an event filter, or null */
  int32_t result;
  KTEV_Event **events;    /* where the fetched event array is delivered */
  int32_t *singleService; /* out-parameter of the single-service query */
  char **serviceId;       /* two texts (user, host): out-parameter of the service-id query */
} EvLogBatchEntry;

#ifdef __cplusplus
}
#endif

#endif
