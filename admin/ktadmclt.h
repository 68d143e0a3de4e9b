/* The administration client: reads and changes the configuration of a
 * Tarnfield server, manages its services, monitors it and reads its event
 * log. Requests are sub-verbs; each operation runs its sub-verb at once or,
 * given a batch, appends it so that one send runs the whole batch in one
 * exchange with the server.
 *
 * Handles work remote (mode 1: every request goes over an open client
 * connection of the client core), local (mode 0: a data-model file of this
 * process) or on an entity cache (mode 2). Every function returns an
 * administration result code (KTADM_RC_*, 0 success). Errors of the layers
 * below go to a private error stack that is dumped to the client log and
 * turned into a code (KTADMCLT_MapErrorStack).
 *
 * No locks: a handle and its batches belong to one thread at a time; remote
 * requests are serialised by the client core. */
#ifndef TARNW_ADMIN_KTADMCLT_H
#define TARNW_ADMIN_KTADMCLT_H

#include <stdint.h>

#include "runtime/errlib.h"
#include "runtime/ktattrl.h"
#include "runtime/listlib.h"
#include "runtime/maplib.h"
#include "wire/ktadmbatch.h"
#include "wire/ktadmobj.h"
#include "wire/ktevent.h"
#include "wire/ktevtree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Administration result codes. */
enum {
  KTADM_RC_OK = 0,
  KTADM_RC_FAILED = 1,
  KTADM_RC_BAD_ARGUMENT = 2, /* also: unknown sub-verb, not in this mode, batch full */
  KTADM_RC_BATCH_LIST = 3,   /* a batch list could not be read or emptied */
  KTADM_RC_NOT_SUPPORTED = 4,
  KTADM_RC_NO_MEMORY = 5,
  KTADM_RC_REFUSED = 6, /* a list or collection refused an entry */
  KTADM_RC_DM_FAILED = 7,
  KTADM_RC_FILE_OPEN = 10,
  KTADM_RC_FILE_SAVE = 11,
  KTADM_RC_NOT_DM_FILE = 12,
  KTADM_RC_BACKUP = 15,
  KTADM_RC_AGENT_QUEUE = 16,
  KTADM_RC_EVENT_SEND = 17,
  KTADM_RC_QUEUE = 18,
  KTADM_RC_QUEUE_TIMEOUT = 19,
  KTADM_RC_BAD_HANDLE = 20,
  KTADM_RC_VERSION = 22,
  KTADM_RC_REMOTE_ADMIN = 30,
  KTADM_RC_NO_ENTITY = 31,
  KTADM_RC_MISSING = 32,
  KTADM_RC_DM_24 = 33,
  KTADM_RC_EXISTS = 34,
  KTADM_RC_AMBIGUOUS = 43,
  KTADM_RC_PORT_USED = 45,
  KTADM_RC_SERVICES_OPEN = 46,
  KTADM_RC_SERVICES_IO = 47,
  KTADM_RC_DM_CHANGED = 49,
  KTADM_RC_REMOTE_MANAGEMENT = 50,
  KTADM_RC_SERVICE_START = 51,
  KTADM_RC_REMOTE_MONITOR = 60,
  KTADM_RC_NO_NODE = 61,
  KTADM_RC_REMOTE_EVLOG = 70,
  KTADM_RC_BAD_EVLOG_HANDLE = 71,
  KTADM_RC_EVLOG_OPEN = 72,
  KTADM_RC_EVLOG_UNUSABLE = 73
};

/* Handle modes. */
enum { KTADM_MODE_LOCAL = 0, KTADM_MODE_REMOTE = 1, KTADM_MODE_CACHE = 2 };

/* Admin sub-verbs. */
enum {
  KTADM_SV_LIST_KEYS = 0,
  KTADM_SV_LIST_WHOLE = 1,
  KTADM_SV_VERSION_QUERY = 2,
  KTADM_SV_INSTANCE_ADD = 3,
  KTADM_SV_INSTANCE_DELETE = 4,
  KTADM_SV_ADD_VALUES = 5,
  KTADM_SV_DELETE_VALUES = 6,
  KTADM_SV_REPLACE_VALUE = 7,
  KTADM_SV_DELETE_ALL = 8,
  KTADM_SV_VERSION_CHECK = 9,
  KTADM_SV_CREATE_SERVICE = 11,
  KTADM_SV_SAVE = 12,
  KTADM_SV_REGISTER = 13,
  KTADM_SV_UNREGISTER = 14,
  KTADM_SV_FIND_VALUES = 15,
  KTADM_SV_SERVICE_LIST = 100,
  KTADM_SV_SERVICE_LIST_ALL = 101,
  KTADM_SV_SERVICE_FIND = 103,
  KTADM_SV_CONNECTION_FIND = 106,
  KTADM_SV_AUTHORIZATIONS = 107
};

/* Entity types and attribute ids the client names. */
enum {
  KTADM_ET_ATTRIBUTE = 0,
  KTADM_ET_TYPE = 1,
  KTADM_ET_SERVICE = 2,
  KTADM_ET_PROFILE = 3,
  KTADM_ET_PROFILE_DEPENDENT = 4,
  KTADM_ET_TEMPLATE = 5,
  KTADM_ET_DATASOURCE = 6,
  KTADM_ATTR_ENTITY_TYPE = 0,
  KTADM_ATTR_PROFILE_ID = 13,
  KTADM_ATTR_SERVICE_NAME = 20,
  KTADM_ATTR_SERVICE_QUALIFIER = 21
};

/* The client type the driver opens with. */
enum { KTADM_CLIENT_DRIVER = 1 };

/* Buckets of the entity cache's map. */
enum { KTADM_CACHE_BUCKETS = 16 };

/* The data model and the event log of local handles. */
typedef struct KTRNDM KTRNDM;
typedef struct KTEVLOG KTEVLOG;
typedef struct KTEVLOG_Cursor KTEVLOG_Cursor;

typedef struct KTADM_AdminHandle {
  int32_t mode;
  KTRNDM *dataModel; /* local mode */
  char *path;        /* owned; local mode opened from a file */
  Map *cache;        /* owned; cache mode: entity type to InstanceColl */
  int32_t open;
  int32_t borrowed; /* the data model is somebody else's; 1 in remote mode */
  int16_t connection;
} KTADM_AdminHandle;

typedef struct KTADM_EventLogHandle {
  int32_t mode;
  KTEVLOG *log;           /* local mode */
  KTEVLOG_Cursor *cursor; /* local mode */
  int32_t open;
  int32_t remote;
  uint16_t connection;
  uint8_t option; /* sent first in every remote request */
  char *filter;   /* owned, or null; sent with every remote request */
} KTADM_EventLogHandle;

/* How callers name a service: name (attribute 20) and an optional
 * qualifier (attribute 21). */
typedef struct AdminServiceId {
  const char *name;
  const char *qualifier;
} AdminServiceId;

/* ----- administration handles ----- */

int32_t Admin_AllocRemote(KTADM_AdminHandle **handle);
/* Opens over a client connection and checks the server's data-model
 * version; the handle stays open when the check fails. */
int32_t Admin_OpenRemote2(KTADM_AdminHandle *handle, int16_t connection, int32_t clientType);
/* Allocates and opens; the handle is given back only when the check passes. */
int32_t Admin_OpenRemote(KTADM_AdminHandle **handle, int16_t connection, int32_t clientType);
/* A local handle over a data-model file, read now and checked for version
 * 1285; on failure nothing is given back (10 unreadable, 12 not a model,
 * 22 another version). */
int32_t Admin_OpenOffline(KTADM_AdminHandle **handle, const char *path);
/* The same with the read failure's records left on the caller's stack. */
int32_t Admin_OpenOffline_e(KTADM_AdminHandle **handle, const char *path, ERRLIB_ErrorStack *stack);
/* A local handle over the caller's data model, which it keeps: no path, so
 * no save. */
int32_t Admin_AttachDataModel(KTADM_AdminHandle **handle, KTRNDM *dataModel);
/* A handle over an empty entity cache. */
int32_t Admin_OpenCache(KTADM_AdminHandle **handle);
/* Never closes the client connection; destroys an owned data model or the
 * cache with its collections. */
int32_t Admin_Close(KTADM_AdminHandle *handle);
int32_t Admin_GetType(KTADM_AdminHandle *handle, int32_t *mode);
int32_t Admin_GetDataModel(KTADM_AdminHandle *handle, KTRNDM **dataModel);
int32_t Admin_GetConnection(KTADM_AdminHandle *handle, int16_t *connection);

/* ----- the entity cache (cache handles) ----- */

/* The cache takes the collection over (null: a new empty one); a type
 * cached already drops its old collection, or empties it when none is
 * given. */
int32_t Admin_Cache_InitInstanceColl(KTADM_AdminHandle *handle, int32_t entityType,
                                     InstanceColl *coll);
/* 1 when the type is not cached. */
int32_t Admin_Cache_GetInstanceColl(KTADM_AdminHandle *handle, int32_t entityType,
                                    InstanceColl **coll);

/* ----- event-log handles ----- */

/* A local handle on an event-log file, given back at once; 72 when the log
 * or its cursor cannot be opened (the handle is then not open and the
 * caller closes it). */
int32_t EventLog_OpenLocal(KTADM_EventLogHandle **handle, const char *path);
int32_t EventLog_OpenRemote(KTADM_EventLogHandle **handle, uint16_t connection, uint8_t option,
                            const char *filter);
/* kind must be 1. */
int32_t EventLog_AttachConnection(KTADM_EventLogHandle **handle, uint16_t connection, int32_t kind);
int32_t EventLog_Close(KTADM_EventLogHandle *handle);
int32_t EventLog_GetConnection(KTADM_EventLogHandle *handle, uint16_t *connection);
/* Frees the source and list of the first count events, then the array. */
int32_t EventLog_FreeEvents(KTADM_EventLogHandle *handle, KTEV_Event *events, uint32_t count);

/* ----- batches -----
 * Lists of entries run in list order, at most KTADM_BATCH_MAX_ENTRIES. Add
 * results: 3 size unreadable, 2 full, 5 no memory, 6 refused by the list.
 * The handle of alloc, clear and free is not used. */

int32_t Admin_AllocBatch(KTADM_AdminHandle *handle, LIST_Handle **batch);
int32_t Management_AllocBatch(KTADM_AdminHandle *handle, LIST_Handle **batch);
int32_t Monitor_AllocBatch(KTADM_AdminHandle *handle, LIST_Handle **batch);
int32_t EventLog_AllocBatch(KTADM_EventLogHandle *handle, LIST_Handle **batch);

/* The lists are copied when given and not empty. */
int32_t AdminBatch_Add(LIST_Handle *batch, int32_t subVerb, int32_t entityType, KTRN_AttrList *keys,
                       KTRN_AttrList *values, InstanceColl *resultColl, KTRN_AttrList **resultList);
/* Name and qualifier are copied; the event is taken over on success. */
int32_t ManagementBatch_Add(LIST_Handle *batch, int32_t subVerb, const AdminServiceId *service,
                            KTEV_Event *event, int32_t *status);
/* The path is taken over on success. */
int32_t MonitorBatch_Add(LIST_Handle *batch, int32_t subVerb, char *path, TREE *tree);
/* The filter is copied. */
int32_t EvLogBatch_Add(LIST_Handle *batch, int32_t subVerb, const char *filter, uint32_t *count,
                       KTEV_Event **events, int32_t *singleService, char **serviceId);

int32_t Admin_ClearBatch(KTADM_AdminHandle *handle, LIST_Handle *batch);
int32_t Management_ClearBatch(KTADM_AdminHandle *handle, LIST_Handle *batch);
int32_t Monitor_ClearBatch(KTADM_AdminHandle *handle, LIST_Handle *batch);
int32_t EventLog_ClearBatch(KTADM_EventLogHandle *handle, LIST_Handle *batch);
int32_t Admin_FreeBatch(KTADM_AdminHandle *handle, LIST_Handle *batch);
int32_t Management_FreeBatch(KTADM_AdminHandle *handle, LIST_Handle *batch);
int32_t Monitor_FreeBatch(KTADM_AdminHandle *handle, LIST_Handle *batch);
int32_t EventLog_FreeBatch(KTADM_EventLogHandle *handle, LIST_Handle *batch);
int32_t AdminBatch_Destroy(LIST_Handle *batch);
int32_t ManagementBatch_Destroy(LIST_Handle *batch);
int32_t MonitorBatch_Destroy(LIST_Handle *batch);
int32_t EvLogBatch_Destroy(LIST_Handle *batch);

/* ----- running sub-verbs ----- */

/* Appends to the batch when one is given, else runs the sub-verb now. A
 * remote sub-verb run now gives 30 when the verb failed, else the result the
 * server stored in its entry. */
int32_t KTADMCLT_AdminSubVerb_Do(KTADM_AdminHandle *handle, LIST_Handle *batch, int32_t subVerb,
                                 int32_t entityType, KTRN_AttrList *keys, KTRN_AttrList *values,
                                 InstanceColl *resultColl, KTRN_AttrList **resultList);
/* One entry on a local handle's data model: 0, or 1 with the records on the
 * stack. */
int32_t KTADMCLT_AdminSubVerb_DoLocal(KTADM_AdminHandle *handle, AdminBatchEntry *entry,
                                      ERRLIB_ErrorStack *stack);
/* One entry on a cache handle's entities: a result code. */
int32_t KTADMCLT_AdminSubVerb_DoCache(KTADM_AdminHandle *handle, AdminBatchEntry *entry);
/* Runs a batch; remote: 30 when the verb failed, else 0 with every result
 * in its entry. Local and cache: the entries in order, each result in its
 * entry, up to the first failure, whose code is returned. An empty batch
 * sends nothing. */
int32_t Admin_Send(KTADM_AdminHandle *handle, LIST_Handle *batch);
/* The data-model version check of the opens. */
int32_t KTADMCLT_Admin_CheckDMVersion(KTADM_AdminHandle *handle, int32_t clientType);
/* The result code of the stack's newest record; the stack is dumped to the
 * client log and destroyed. */
int32_t KTADMCLT_MapErrorStack(ERRLIB_ErrorStack *stack);
/* The same code, the stack left as it is. */
int32_t KTADMCLT_MapNewestRecord(ERRLIB_ErrorStack *stack);

/* ----- operations -----
 * Each appends its sub-verb to the batch when one is given (any mode), else
 * runs it now (remote: as KTADMCLT_AdminSubVerb_Do). Operations that build
 * a list give 5 when that fails. */

int32_t Admin_ListInstances(KTADM_AdminHandle *handle, LIST_Handle *batch, int32_t entityType,
                            InstanceColl *coll, int32_t flag);
int32_t Admin_FindInstances(KTADM_AdminHandle *handle, LIST_Handle *batch, int32_t entityType,
                            KTRN_AttrList *match, InstanceColl *coll, int32_t flag);
/* The entity type goes first as attribute 0; the caller's attribute 0 is
 * left out. */
int32_t Admin_Instance_Add(KTADM_AdminHandle *handle, LIST_Handle *batch, int32_t entityType,
                           KTRN_AttrList *attributes);
int32_t Admin_Instance_Delete(KTADM_AdminHandle *handle, LIST_Handle *batch, int32_t entityType,
                              KTRN_AttrList *match);
int32_t Admin_Instance_AddKeyValues(KTADM_AdminHandle *handle, LIST_Handle *batch,
                                    int32_t entityType, KTRN_AttrList *match,
                                    KTRN_AttrList *values);
int32_t Admin_Instance_AddKeyValue(KTADM_AdminHandle *handle, LIST_Handle *batch,
                                   int32_t entityType, KTRN_AttrList *match,
                                   const KTRN_KeyVal *value);
/* Items {attribute id: value index}. */
int32_t Admin_Instance_DeleteKeyValues(KTADM_AdminHandle *handle, LIST_Handle *batch,
                                       int32_t entityType, KTRN_AttrList *match,
                                       KTRN_AttrList *items);
int32_t Admin_Instance_DeleteKeyValue(KTADM_AdminHandle *handle, LIST_Handle *batch,
                                      int32_t entityType, KTRN_AttrList *match, int32_t attributeId,
                                      int32_t index);
int32_t Admin_Instance_ReplaceKeyValue(KTADM_AdminHandle *handle, LIST_Handle *batch,
                                       int32_t entityType, KTRN_AttrList *match,
                                       const KTRN_KeyVal *value, int32_t index);
int32_t Admin_Instance_DeleteAll(KTADM_AdminHandle *handle, LIST_Handle *batch, int32_t entityType,
                                 KTRN_AttrList *match);
int32_t Admin_Instance_FindKeyValues(KTADM_AdminHandle *handle, LIST_Handle *batch,
                                     int32_t entityType, KTRN_AttrList *match, KTRN_AttrList *ids,
                                     KTRN_AttrList **result);
int32_t Admin_Instance_GetKeyValues(KTADM_AdminHandle *handle, LIST_Handle *batch,
                                    int32_t entityType, KTRN_AttrList *match,
                                    KTRN_AttrList **result);
int32_t Admin_Service_CreateFromTemplate(KTADM_AdminHandle *handle, LIST_Handle *batch,
                                         KTRN_AttrList *templateMatch,
                                         KTRN_AttrList *serviceAttributes);
int32_t Admin_Save(KTADM_AdminHandle *handle, LIST_Handle *batch);
int32_t Admin_Service_Register(KTADM_AdminHandle *handle, LIST_Handle *batch, KTRN_AttrList *match);
int32_t Admin_Service_UnRegister(KTADM_AdminHandle *handle, LIST_Handle *batch,
                                 KTRN_AttrList *match);
/* Without a service: the server's own answer (sub-verb 103), remote and
 * batched only (4 without a batch, 2 when not remote). */
int32_t Admin_Service_FindKeyValues(KTADM_AdminHandle *handle, LIST_Handle *batch,
                                    const AdminServiceId *service, KTRN_AttrList *ids,
                                    KTRN_AttrList **result);
int32_t Admin_Service_GetKeyValues(KTADM_AdminHandle *handle, LIST_Handle *batch,
                                   const AdminServiceId *service, KTRN_AttrList **result);
/* Remote only and flag 0 (else 4); flag2 0 lists with sub-verb 100, else 101. */
int32_t Admin_Service_ListInstances(KTADM_AdminHandle *handle, LIST_Handle *batch, int32_t flag,
                                    int32_t entityType, InstanceColl *coll, int32_t flag2);
int32_t Admin_Connection_FindKeyValues(KTADM_AdminHandle *handle, LIST_Handle *batch,
                                       KTRN_AttrList *ids, KTRN_AttrList **result);
int32_t Admin_GetAuthorizations(KTADM_AdminHandle *handle, LIST_Handle *batch,
                                KTRN_AttrList **result);
int32_t Admin_GetOSInfo(KTADM_AdminHandle *handle, LIST_Handle *batch, int32_t code,
                        KTRN_AttrList *list, KTRN_AttrList **result);
/* Batched: two entries, the profile (type 3) and what depends on it (type
 * 4); both or neither are added. */
int32_t Admin_Profile_Delete(KTADM_AdminHandle *handle, LIST_Handle *batch, int32_t profileId);
/* Batched: the service (type 2) and its data sources (type 6). */
int32_t Admin_Service_Delete(KTADM_AdminHandle *handle, LIST_Handle *batch, KTRN_AttrList *match);

/* The largest profile id (attribute 13) of the instances plus 1; 0 when
 * none carries one. */
int32_t GetFreeProfileId(InstanceColl *coll, int32_t *id);

/* ----- management -----
 * Service events (source "KTADM_API", time now) delivered to the agent or a
 * service, pings and starts. A batch given in mode 0 or 1 gets the entry;
 * without one a remote handle sends it at once (50 when the verb failed,
 * else the result the server gave the entry) and a local one runs it on the
 * data model's services. Cache handles: 2. */

/* Management sub-verbs. */
enum {
  KTADM_MSV_AGENT = 100,   /* the entry's event to the agent */
  KTADM_MSV_SERVICE = 101, /* the entry's event to the named service */
  KTADM_MSV_PING = 106,    /* ping the named service */
  KTADM_MSV_ACTIVE = 107   /* is the service active: never answered here */
};

/* Management events and their attributes. */
enum {
  KTADM_EV_AGENT_STOP = 0,
  KTADM_EV_REFRESH_CONFIG = 30,
  KTADM_EV_PING = 34,
  KTADM_EV_SERVICE_START = 38,
  KTADM_EV_SERVICE_STOP = 39,
  KTADM_EV_SESSION_STOP = 42,
  KTADM_ATTR_SESSION_ID = 1002
};

/* Event 38 goes to Management_ServiceStart. The caller's attributes are
 * copied. */
int32_t Management_Service(KTADM_AdminHandle *handle, LIST_Handle *batch,
                           const AdminServiceId *service, int32_t eventId,
                           KTRN_AttrList *attributes);
/* Local and unbatched: starts the service's program and waits until it
 * answers. Otherwise event 38 naming the service in its attributes. */
int32_t Management_ServiceStart(KTADM_AdminHandle *handle, LIST_Handle *batch,
                                const AdminServiceId *service);
/* *status 1 when the service answered, else 0 (remote: when the server's
 * result for the entry is 0). */
int32_t Management_ServicePing(KTADM_AdminHandle *handle, LIST_Handle *batch,
                               const AdminServiceId *service, int32_t *status);
/* An event whose attributes are {1002: session} and copies of the caller's. */
int32_t Management_Session(KTADM_AdminHandle *handle, LIST_Handle *batch,
                           const AdminServiceId *service, int32_t session, int32_t eventId,
                           KTRN_AttrList *attributes);
int32_t Management_SessionStop(KTADM_AdminHandle *handle, LIST_Handle *batch,
                               const AdminServiceId *service, int32_t session);
int32_t Management_ServiceStop(KTADM_AdminHandle *handle, LIST_Handle *batch,
                               const AdminServiceId *service);
int32_t Management_ServiceRefreshConfig(KTADM_AdminHandle *handle, LIST_Handle *batch,
                                        const AdminServiceId *service);
/* Local handles only (2 otherwise): the agent (the service whose agent link
 * is 0) started, or sent event 0. */
int32_t Management_AgentStart(KTADM_AdminHandle *handle);
int32_t Management_AgentStop(KTADM_AdminHandle *handle);
/* Remote: the batch in one verb (50 when it failed), results in the
 * entries. Local: the entries in order; an unanswered ping stores 1 and
 * goes on; the first failure is stored in its entry and status pointer and
 * returned. */
int32_t Management_Send(KTADM_AdminHandle *handle, LIST_Handle *batch);
/* One entry on a local handle's services: 0, or 1 with the records on the
 * stack; a ping's answer goes to *status. */
int32_t KTADMCLT_ManagSubVerb_DoLocal(KTADM_AdminHandle *handle, ManagementBatchEntry *entry,
                                      int32_t *status, ERRLIB_ErrorStack *stack);

/* ----- monitoring -----
 * A server's monitoring objects read into the caller's tree (remote handles
 * only, else 2). Paths: "root", "root.Services", "root.Services.<service>",
 * then ".Sessions", ".<session>", ".Statements", ".<statement>". */

/* Monitoring sub-verbs. */
enum {
  KTADM_MON_REFRESH = 103,  /* the node and its subtree anew */
  KTADM_MON_LIST = 104,     /* the node's children, flag 0 */
  KTADM_MON_LIST_FLAG = 105 /* the same, flag set */
};

#define KTADM_MON_SERVICES "Services"
#define KTADM_MON_SESSIONS "Sessions"
#define KTADM_MON_STATEMENTS "Statements"

/* Nodes of the caller's tree, no traffic: *node null first, 61 for every
 * missing node. */
int32_t Monitor_GetRoot(TREE *tree, TREE_NODE **node);
int32_t Monitor_GetServicesFolder(TREE *tree, TREE_NODE **node);
int32_t Monitor_GetService(TREE *tree, const AdminServiceId *service, TREE_NODE **node);
int32_t Monitor_GetServiceCounter(TREE *tree, const AdminServiceId *service, const char *name,
                                  TREE_NODE **node);
int32_t Monitor_GetSessionsFolder(TREE *tree, const AdminServiceId *service, TREE_NODE **node);
int32_t Monitor_GetSession(TREE *tree, const AdminServiceId *service, int32_t session,
                           TREE_NODE **node);
int32_t Monitor_GetSessionCounter(TREE *tree, const AdminServiceId *service, int32_t session,
                                  const char *name, TREE_NODE **node);
int32_t Monitor_GetStatementsFolder(TREE *tree, const AdminServiceId *service, int32_t session,
                                    TREE_NODE **node);
int32_t Monitor_GetStatement(TREE *tree, const AdminServiceId *service, int32_t session,
                             int32_t statement, TREE_NODE **node);
int32_t Monitor_GetStatementCounter(TREE *tree, const AdminServiceId *service, int32_t session,
                                    int32_t statement, const char *name, TREE_NODE **node);

/* Requests. Without a batch the list operations below the root need the
 * node in the tree already (61, nothing sent). */
int32_t Monitor_ListRootObjects(KTADM_AdminHandle *handle, LIST_Handle *batch, TREE *tree,
                                int32_t flag);
int32_t Monitor_ListServices(KTADM_AdminHandle *handle, LIST_Handle *batch, TREE *tree,
                             int32_t flag);
int32_t Monitor_ListServiceObjects(KTADM_AdminHandle *handle, LIST_Handle *batch, TREE *tree,
                                   const AdminServiceId *service, int32_t flag);
int32_t Monitor_ListSessions(KTADM_AdminHandle *handle, LIST_Handle *batch, TREE *tree,
                             const AdminServiceId *service, int32_t flag);
int32_t Monitor_ListSessionObjects(KTADM_AdminHandle *handle, LIST_Handle *batch, TREE *tree,
                                   const AdminServiceId *service, int32_t session, int32_t flag);
int32_t Monitor_ListStatements(KTADM_AdminHandle *handle, LIST_Handle *batch, TREE *tree,
                               const AdminServiceId *service, int32_t session, int32_t flag);
int32_t Monitor_ListStatementObjects(KTADM_AdminHandle *handle, LIST_Handle *batch, TREE *tree,
                                     const AdminServiceId *service, int32_t session,
                                     int32_t statement, int32_t flag);
int32_t Monitor_Refresh(KTADM_AdminHandle *handle, LIST_Handle *batch, TREE *tree,
                        const char *path);
int32_t Monitor_RefreshChildren(KTADM_AdminHandle *handle, LIST_Handle *batch, TREE *tree,
                                int32_t flag, const char *path);
/* The node's path (61 when it has none). */
int32_t Monitor_NodeRefresh(KTADM_AdminHandle *handle, LIST_Handle *batch, TREE *tree,
                            TREE_NODE *node);
int32_t Monitor_NodeRefreshChildren(KTADM_AdminHandle *handle, LIST_Handle *batch, TREE *tree,
                                    int32_t flag, TREE_NODE *node);
/* Takes the path over in every case. With a batch appends the entry, else
 * sends it at once: 60 when the verb failed, else the entry's result. */
int32_t KTADMCLT_Monitor_Do(KTADM_AdminHandle *handle, LIST_Handle *batch, TREE *tree, char *path,
                            int32_t subVerb);
/* 60 when the verb failed. */
int32_t Monitor_Send(KTADM_AdminHandle *handle, LIST_Handle *batch);

/* ----- event log -----
 * Reading an event log: local handles work on the log file and the
 * handle's cursor, remote ones ask the server (70 when the verb failed).
 * Events come as one array, freed with EventLog_FreeEvents. Counts: events
 * wanted in, delivered (or moved) out. */

/* Event-log sub-verbs. */
enum {
  KTADM_EVSV_GET_FIRST = 1,
  KTADM_EVSV_GET_LAST = 2,
  KTADM_EVSV_GET_NEXT = 3,
  KTADM_EVSV_GET_PREVIOUS = 4,
  KTADM_EVSV_MOVE_FORWARD = 5,
  KTADM_EVSV_MOVE_BACKWARD = 6,
  KTADM_EVSV_MOVE_BEGIN = 7,
  KTADM_EVSV_MOVE_END = 8,
  KTADM_EVSV_SIZE = 9,
  KTADM_EVSV_NR_EVENTS = 10,
  KTADM_EVSV_SINGLE_SERVICE = 11,
  KTADM_EVSV_SERVICE_ID = 12,
  KTADM_EVSV_FREE_SPACE = 13
};

/* From the oldest event again. */
int32_t EventLog_GetFirst(KTADM_EventLogHandle *handle, LIST_Handle *batch, const char *filter,
                          KTEV_Event **events, uint32_t *count);
int32_t EventLog_GetNext(KTADM_EventLogHandle *handle, LIST_Handle *batch, const char *filter,
                         KTEV_Event **events, uint32_t *count);
/* From the newest event backward. */
int32_t EventLog_GetLast(KTADM_EventLogHandle *handle, LIST_Handle *batch, const char *filter,
                         KTEV_Event **events, uint32_t *count);
int32_t EventLog_GetPrevious(KTADM_EventLogHandle *handle, LIST_Handle *batch, const char *filter,
                             KTEV_Event **events, uint32_t *count);
int32_t EventLog_MoveForward(KTADM_EventLogHandle *handle, LIST_Handle *batch, const char *filter,
                             uint32_t *count);
int32_t EventLog_MoveBackward(KTADM_EventLogHandle *handle, LIST_Handle *batch, const char *filter,
                              uint32_t *count);
int32_t EventLog_MoveBegin(KTADM_EventLogHandle *handle, LIST_Handle *batch);
int32_t EventLog_MoveEnd(KTADM_EventLogHandle *handle, LIST_Handle *batch);
int32_t EventLog_GetSize(KTADM_EventLogHandle *handle, LIST_Handle *batch, uint32_t *size);
int32_t EventLog_GetNrEvents(KTADM_EventLogHandle *handle, LIST_Handle *batch, uint32_t *count);
int32_t EventLog_GetFreeSpace(KTADM_EventLogHandle *handle, LIST_Handle *batch, uint32_t *bytes);
/* 1 when the log belongs to one service. */
int32_t EventLog_GetSingleService(KTADM_EventLogHandle *handle, LIST_Handle *batch,
                                  int32_t *single);
/* The log's service user and host, new texts (MMFLAT_Free). */
int32_t EventLog_GetServiceId(KTADM_EventLogHandle *handle, LIST_Handle *batch, char **ids);
/* With a batch appends the entry; else runs it now (remote: 70 when the
 * verb failed, else the entry's result). */
int32_t KTADMCLT_EvLog_Do(KTADM_EventLogHandle *handle, LIST_Handle *batch, int32_t subVerb,
                          const char *filter, uint32_t *count, KTEV_Event **events,
                          int32_t *singleService, char **serviceId);
/* One entry on a local handle's log and cursor: 0, or 1 with the records
 * on the stack. */
int32_t KTADMCLT_EvLogSubVerb_DoLocal(KTADM_EventLogHandle *handle, EvLogBatchEntry *entry,
                                      ERRLIB_ErrorStack *stack);
/* Remote: one verb with the handle's option byte and filter (70 when it
 * failed). Local: the entries in order up to the first failure, which is
 * stored and returned. An empty batch: 0. */
int32_t EventLog_Send(KTADM_EventLogHandle *handle, LIST_Handle *batch);

/* ----- attribute parameter lists -----
 * What the client knows of attribute definitions (entities of type 0), by
 * attribute id, walked in the order of the definitions. Texts and lists
 * handed out stay the record's. */

enum {
  KTADM_META_ID = 1,
  KTADM_META_NAME = 2,
  KTADM_META_VALUE_TYPE = 3,
  KTADM_META_SIZE = 4,
  KTADM_META_VALIDATION = 5,
  KTADM_META_VALIDATION_PARAM = 6,
  KTADM_META_VALIDATION_PARAM2 = 57,
  KTADM_META_CARDINALITY = 63,
  KTADM_META_DISPLAY_GROUP = 64,
  KTADM_META_SERVICE_SCOPE = 262,
  KTADM_PARAMS_BUCKETS = 200
};

/* Cardinalities: "1", "?", and "*" (also when absent or unknown). */
enum { KTADM_CARD_ONE = 1, KTADM_CARD_OPTIONAL = 2, KTADM_CARD_MANY = 3 };

typedef struct AttributeParams {
  int32_t id;
  int32_t valueType;
  int32_t size;
  int32_t validationType;
  KTRN_AttrList *validationParams; /* owned */
  KTRN_AttrList *serviceTypeScope; /* owned */
  int32_t cardinality;
  char *name;         /* owned */
  char *displayGroup; /* owned */
} AttributeParams;

typedef Map AttributeParamList;

int32_t AttributeParamList_CreateA(InstanceColl *definitions, AttributeParamList **list);
void AttributeParamList_DestroyA(AttributeParamList *list);
int32_t AttributeParamList_FindA(AttributeParamList *list, int32_t id, AttributeParams **params);
int32_t AttributeParamList_GetFirstA(AttributeParamList *list, int32_t *id,
                                     AttributeParams **params);
int32_t AttributeParamList_GetNextA(AttributeParamList *list, int32_t *id,
                                    AttributeParams **params);
int32_t AttributeParams_GetNameA(AttributeParams *params, char **name, char **displayGroup);
int32_t AttributeParams_GetCardinalityA(AttributeParams *params, int32_t *cardinality);
int32_t AttributeParams_GetValidationA(AttributeParams *params, int32_t *valueType, int32_t *size,
                                       int32_t *validationType, KTRN_AttrList **validationParams);
int32_t AttributeParams_GetServiceTypeScopeA(AttributeParams *params, KTRN_AttrList **scope);

#ifdef __cplusplus
}
#endif

#endif
