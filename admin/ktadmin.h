/* Administration operations on a configuration data model held in memory:
 * entities and their values, services and data sources from templates,
 * versions, operating-system answers, cancellable contexts and saving with
 * rotating backups. What a local administration handle runs for its
 * sub-verbs, and what a server runs for remote ones.
 *
 * Every operation returns 0 or 1 and, failing, pushes exactly one record of
 * module 56 (KTADM_ERR_*) after those of the layers below. A data-model
 * failure is named by the newest record: module 21's 20, 22, 25 give 31; 21
 * gives 32; 24 33; 27 10; 28 12; 29 34; 30 43; 33 49; anything else 7. */
#ifndef TARNW_ADMIN_KTADMIN_H
#define TARNW_ADMIN_KTADMIN_H

#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/errlib.h"
#include "runtime/ktattrl.h"
#include "runtime/stasync.h"
#include "runtime/uam.h"
#include "wire/ktadmobj.h"
#include "wire/ktdm.h"
#include "wire/ktevent.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KTADM_ATTR_TYPE_ATTRIBUTES = 11,
  KTADM_ATTR_TYPE_KEYS = 12,
  KTADM_ATTR_SERVICE = 20, /* service name */
  KTADM_ATTR_AGENT_LINK = 22,
  KTADM_ATTR_DATASOURCE_NAME = 59,
  KTADM_ATTR_OS_TYPE = 4000,
  KTADM_ATTR_OS_USER = 4003,
  KTADM_ATTR_OS_HOST = 4005,
  KTADM_ATTR_OS_GROUP = 4006,
  KTADM_OS_TYPE_UNIX = 2,
  KTADM_TEMPLATE_BUCKETS = 200,
  KTADM_SAVE_PATH_MAX = 1017,
  KTADM_BACKUP_BLOCK = 4096
};

/* Operating-system questions of KTADM_Admin_GetOSInfo. */
enum {
  KTADM_OS_TYPE = 0x8000,
  KTADM_OS_NAME = 0x8001,
  KTADM_OS_USERS = 0x8003,
  KTADM_OS_HOST = 0x8004,
  KTADM_OS_GROUPS = 0x8005
};

#define KTADM_OS_HOST_NAME "localhost"
#define KTADM_DEFAULT_DATASOURCE "Default"

/* A cancellable operation: state 0 running, 1 cancel requested. */
typedef struct KTADM_Context {
  int32_t state;
  STASYNC_Handle *sync;
} KTADM_Context;

enum { KTADM_CONTEXT_RUNNING = 0, KTADM_CONTEXT_CANCEL = 1 };

/* A walk over the system's user or group names; the names are the UAM
 * unit's and freed with MMFLAT_Free. */
typedef int32_t (*KTADM_NetFirstFn)(UAM_Handle *uam, UAM_ResumeHandle *cursor, char **name,
                                    int32_t *found, ERRLIB_ErrorStack *stack);
typedef int32_t (*KTADM_NetNextFn)(UAM_Handle *uam, UAM_ResumeHandle *cursor, char **name,
                                   int32_t *found, ERRLIB_ErrorStack *stack);
typedef struct KTADM_NetEnumerator {
  int32_t attributeId; /* of the values appended */
  KTADM_NetFirstFn first;
  KTADM_NetNextFn next;
} KTADM_NetEnumerator;

extern const KTADM_NetEnumerator KTADM_NetUsers;  /* every account, attribute 4003 */
extern const KTADM_NetEnumerator KTADM_NetGroups; /* every group, attribute 4006 */

/* Entities: the one entity of the type matching every item of the match
 * list; none gives 31. */
int32_t KTADM_Admin_Entity_Get(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                               KTRNDM_Entity **entity, ERRLIB_ErrorStack *stack);
int32_t KTADM_Admin_Entity_Add(KTRNDM *dm, KTRN_AttrList *attributes, ERRLIB_ErrorStack *stack);
int32_t KTADM_Admin_Entity_Delete(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                                  ERRLIB_ErrorStack *stack);
/* A null match list deletes every entity of the type. */
int32_t KTADM_Admin_Entity_DeleteAll(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                                     ERRLIB_ErrorStack *stack);
int32_t KTADM_Admin_Entity_AddKeyValues(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                                        KTRN_AttrList *values, ERRLIB_ErrorStack *stack);
/* Items {attribute id: value index}. */
int32_t KTADM_Admin_Entity_DeleteKeyValues(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                                           KTRN_AttrList *items, ERRLIB_ErrorStack *stack);
/* Pairs: {any: value index}, then the new value. */
int32_t KTADM_Admin_Entity_ReplaceKeyValues(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                                            KTRN_AttrList *pairs, ERRLIB_ErrorStack *stack);
/* No ids (null or empty): *result becomes a copy of the entity's list; else
 * every value of each listed id is appended to *result. */
int32_t KTADM_Admin_Entity_FindKeyValues(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                                         KTRN_AttrList *ids, KTRN_AttrList **result,
                                         ERRLIB_ErrorStack *stack);
/* Flag 1: whole lists; 0: primary-key values. A null or empty match list
 * matches every entity of the type. */
int32_t KTADM_Admin_FindEntities(KTRNDM *dm, int32_t type, KTRN_AttrList *match, InstanceColl *coll,
                                 int32_t flag, ERRLIB_ErrorStack *stack);

/* Templates. */
int32_t KTADM_Template2Service(KTRN_AttrList *templateAttributes, KTRN_AttrList *typeAttributes,
                               KTRN_AttrList *callerAttributes, KTRN_AttrList **result,
                               ERRLIB_ErrorStack *stack);
int32_t KTADM_Template2Datasource(KTRN_AttrList *templateAttributes, KTRN_AttrList *typeAttributes,
                                  KTRN_AttrList *callerAttributes, KTRN_AttrList **result,
                                  ERRLIB_ErrorStack *stack);
int32_t KTADM_Admin_SrvcTemplate_CreateService(KTRNDM *dm, KTRN_AttrList *templateMatch,
                                               KTRN_AttrList *callerAttributes,
                                               ERRLIB_ErrorStack *stack);

/* Versions and the operating system. */
int32_t KTADM_Admin_GetVersion(KTRNDM *dm, KTRN_AttrList **list, ERRLIB_ErrorStack *stack);
int32_t KTADM_Admin_GetOSInfo(KTADM_Context *context, int32_t code, KTRN_AttrList *list,
                              KTRN_AttrList **result, ERRLIB_ErrorStack *stack);
int32_t KTADM_Admin_EnumNetInfo(const KTADM_NetEnumerator *enumerator, KTADM_Context *context,
                                KTRN_AttrList **result, ERRLIB_ErrorStack *stack);

/* Contexts. Cancel waits without limit until the worker sets the state back
 * to 0. */
int32_t KTADM_Context_Create(KTADM_Context **context, ERRLIB_ErrorStack *stack);
int32_t KTADM_Context_Cancel(KTADM_Context *context, ERRLIB_ErrorStack *stack);
void KTADM_Context_Destroy(KTADM_Context *context);

/* Saves to the path after a backup copy "<path>.bak.<n>" (n 1 to
 * NrOfBackups: the first missing, else the oldest); the backup keeps the
 * file's permission bits. */
int32_t KTADM_Admin_Save(KTRNDM *dm, const char *path, ERRLIB_ErrorStack *stack);

/* Services on this host: the services file entry of a service's TCP port,
 * starting a service's program, pinging it and delivering management events
 * to its event queue (admin/ktevque.h). Service attributes: 20 name, 22
 * agent link (0: the agent), 24 address (its last "."-separated part the
 * port), 40 program, 41 queue directory, 52 ping time-out (ms), 194
 * register the port. */
enum {
  KTADM_ATTR_ADDRESS = 24,
  KTADM_ATTR_PROGRAM = 40,
  KTADM_ATTR_QUEUE_DIRECTORY = 41,
  KTADM_ATTR_PING_TIMEOUT = 52,
  KTADM_ATTR_REGISTER_PORT = 194,
  KTADM_PING_TIMEOUT_DEFAULT = 1000, /* ms */
  KTADM_SERVICE_NOT_ACTIVE = 4       /* the answer of IsServiceActive */
};

#define KTADM_SERVICES_FILE "/etc/services"
#define KTADM_EVENT_SOURCE "KTADM_API"

/* Registration appends the port's line to the services file when the
 * service (or, for a dependent service, its agent) has attribute 194 true
 * and the system does not know the port yet; unregistration removes that
 * line. The data-model path and the Indirect forms' extra argument are not
 * used. */
int32_t KTADM_Admin_OSService_Create(KTRNDM *dm, const char *dmPath, KTRN_AttrList *match,
                                     ERRLIB_ErrorStack *stack);
int32_t KTADM_Admin_OSService_CreateIndirect(KTRNDM *dm, const char *dmPath, KTRN_AttrList *match,
                                             ERRLIB_ErrorStack *stack);
int32_t KTADM_Admin_OSService_Delete(KTRNDM *dm, KTRN_AttrList *match, ERRLIB_ErrorStack *stack);
int32_t KTADM_Admin_OSService_DeleteIndirect(KTRNDM *dm, void *unused, KTRN_AttrList *match,
                                             ERRLIB_ErrorStack *stack);

/* Starts the service's program with "-n <name> -d <dmPath>" and pings it
 * after growing sleeps until it answers. */
int32_t KTADM_Management_ServiceStart(KTRNDM *dm, const char *name, const char *dmPath,
                                      ERRLIB_ErrorStack *stack);
/* *status 1 when the service answered within its ping time-out, else 0; a
 * queue without receiver is status 0 and success. */
int32_t KTADM_Management_ServicePing(KTRNDM *dm, const char *name, int32_t *status,
                                     ERRLIB_ErrorStack *stack);
/* One event to the agent's or the named service's queue. */
int32_t KTADM_Management_Agent(KTRNDM *dm, KTEV_Event *event, ERRLIB_ErrorStack *stack);
int32_t KTADM_Management_Service(KTRNDM *dm, const char *name, KTEV_Event *event,
                                 ERRLIB_ErrorStack *stack);
/* The stop event (id 0) to the named service. */
int32_t KTADM_Management_ServiceStop(KTRNDM *dm, const char *name, ERRLIB_ErrorStack *stack);
/* Not provided: KTADM_SERVICE_NOT_ACTIVE, nothing pushed, *active
 * untouched. */
int32_t KTADM_Management_IsServiceActive(KTRNDM *dm, const char *name, int32_t *active,
                                         ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
