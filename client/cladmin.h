/* Administration verbs: Admin (configuration sub-verbs), Management
 * (service events), Monitor (monitoring object trees) and QueryEventLog
 * (the server's event log). Each carries a batch of the administration
 * client (wire/ktadmbatch.h) to the server in one round trip and
 * writes the results back into the batch's entries. The client core only
 * marshals: it neither checks sub-verb codes nor interprets results.
 * Mismatches between the entry count, the batch and the reply's count are
 * bridged and noted in the client log under "ADCLIENT". Under the client
 * lock. */
#ifndef TARNW_CLIENT_CLADMIN_H
#define TARNW_CLIENT_CLADMIN_H

#include <stdint.h>

#include "client/cccntxt.h"
#include "runtime/listlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Component name of the administration lines in the client log. */
#define CL_ADMIN_LOG_COMPONENT "ADCLIENT"

/* Monitor kinds with their own reply handling. */
enum {
  CL_MONITOR_REFRESH_ROOT = 102, /* the first level refills the node */
  CL_MONITOR_REFRESH = 103,      /* the node's children go first; refills the node */
  CL_MONITOR_LIST = 104,         /* the node's children go first */
  CL_MONITOR_LIST_ALL = 105
};

/* Event-log kinds with their own reply handling. */
enum {
  CL_EVLOG_FIRST_EVENTS = 1, /* kinds 1 to 4 carry events */
  CL_EVLOG_LAST_EVENTS = 4,
  CL_EVLOG_SINGLE_SERVICE = 11,
  CL_EVLOG_SERVICE_ID = 12
};

/* Verbs 31, 32 and 33: a count, a batch and the reply word. */
typedef struct TqAdminRequest {
  TqVerbRequest head;
  int32_t count;
  LIST_Handle *list;
  uint32_t *reply;
} TqAdminRequest;

/* Verb 36. */
typedef struct TqQueryEvlogRequest {
  TqVerbRequest head;
  int32_t count;
  uint8_t flag;
  const char *text;
  LIST_Handle *list;
  uint32_t *reply;
} TqQueryEvlogRequest;

int32_t CL_Admin(CCC_Comm *comm);
int32_t CL_Management(CCC_Comm *comm);
int32_t CL_Monitoring(CCC_Comm *comm);
int32_t CL_QueryEvlog(CCC_Comm *comm);

int32_t CL_SendAdmin(CCC_Comm *comm, void *object, STRM_Handle *stream);
int32_t CL_SendManagement(CCC_Comm *comm, void *object, STRM_Handle *stream);
int32_t CL_SendMonitoring(CCC_Comm *comm, void *object, STRM_Handle *stream);
int32_t CL_SendQueryEvlog(CCC_Comm *comm, void *object, STRM_Handle *stream);

int32_t CL_RcveAdmin(CCC_Comm *comm, void *object, STRM_Handle *stream, int32_t status);
int32_t CL_RcveManagement(CCC_Comm *comm, void *object, STRM_Handle *stream, int32_t status);
int32_t CL_RcveMonitoring(CCC_Comm *comm, void *object, STRM_Handle *stream, int32_t status);
int32_t CL_RcveQueryEvlog(CCC_Comm *comm, void *object, STRM_Handle *stream, int32_t status);

/* Adds an error diagnostic (component 1) with the text of message
 * (module, number) in the language, formatted with the further arguments,
 * to the object's diagnostics; 0, or 1 when no text, record or number could
 * be made (the global stack then holds why). */
int32_t CL_AddDiagnostic(CCC_Object *holder, int32_t module, int32_t number, int32_t language, ...);

#ifdef __cplusplus
}
#endif

#endif
