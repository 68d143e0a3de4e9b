/* The verb API: the exported Tq functions and the dispatcher that runs
 * every verb of the process under the client lock. */
#ifndef TARNW_CLIENT_TORVAL_H
#define TARNW_CLIENT_TORVAL_H

#include <stdint.h>

#include "client/cccntxt.h"
#include "runtime/ktattrl.h"
#include "runtime/listlib.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { TORVAL_TRACE_CAPACITY = 100 };

int32_t TORVAL_Init(const TqInitInfo *info);
int32_t TORVAL_Exit(void);
int32_t TORVAL_Dispatch(TqVerbRequest *request);

int32_t TqInit(const TqInitInfo *info);
int32_t TqExit(void);
int32_t TqAllocConnect(int16_t *connection);
int32_t TqDoConnect(int16_t connection);
int32_t TqDisconnect(int16_t connection);
int32_t TqCancel(int16_t connection);
int32_t TqLogon(int16_t connection, KTRN_AttrList *list, int16_t *session);
int32_t TqLogoff(int16_t session);
int32_t TqAuthenticate(int16_t connection, int16_t mode, KTRN_AttrList **list);
int32_t TqProvide(int16_t handle, int16_t level, int16_t operation, int32_t count,
                  TSPProvide *records, int32_t cache);
int32_t TqGetDiagnostic(int16_t handle, int16_t level, int32_t index, TSPDiagnostic *record,
                        int32_t *count);
int32_t TqLogMessage(const char *component, const char *message);

/* Statement, fetch, describe, transaction and XA verbs. */
int32_t TqOpen(int16_t session, const char *name, int16_t *statement);
int32_t TqClose(int16_t statement);
int32_t TqAssociate(int16_t statement, const char *sql);
int32_t TqExtendedDefine(int16_t statement, int32_t count, TqVarDef *defs);
int32_t TqGetVarDef(int16_t statement, TqVarDesc *desc, int16_t id);
int32_t TqPutVarDef(int16_t statement, const TqVarDesc *desc, int16_t id);
int32_t TqFreeVariables(int16_t statement, int16_t kind);
int32_t TqExecute(int16_t statement, const char *cursor, int32_t *rowCount, int16_t *resultKind,
                  int16_t *secondCode, int32_t defer);
int32_t TqExecDirect(int16_t statement, const char *sql, const char *cursor, int32_t *rowCount,
                     int16_t *resultKind, int16_t *secondCode, int32_t defer);
int32_t TqExecRSN(int16_t statement, int16_t number, int32_t defer);
int32_t TqExecArray(int16_t statement, int32_t rows, int32_t *total, int32_t *counts,
                    int32_t *countOut);
int32_t TqFetch(int16_t statement, int16_t mode, int32_t *rows);
int32_t TqCloseCursor(int16_t statement);
int32_t TqnImmediate(int16_t session, int32_t count, const char **texts, int32_t *counts,
                     int32_t *number, int16_t *code);
int32_t TqPartialFetch(int16_t statement, int16_t column, int16_t type, int32_t capacity,
                       const char *text, void *buffer, int32_t *returned, int32_t *remaining,
                       int32_t cont, const char *clientEncoding, const char *serverEncoding);
int32_t TqPartialBind(int16_t statement, int16_t parameter, int16_t type, int16_t code,
                      int32_t operation, const char *text, const void *data, int32_t *length,
                      int32_t *indicator, const char *clientEncoding, const char *serverEncoding);
int32_t TqCommit(int16_t session);
int32_t TqRollback(int16_t session);
int32_t TqNextResult(int16_t statement, int32_t *rowCount, int16_t *resultKind);
int32_t TqDefineDescribe(int16_t session, int16_t kind, int32_t count, TqDescribeItem *items,
                         int32_t recordSize);
int32_t TqGetDescribe(int16_t statement, int16_t kind, int32_t index, void *record, int32_t *count);
int32_t TqXAOpen(int16_t session, const char *info, int32_t rmid, int32_t flags, int32_t *rc);
int32_t TqXAClose(int16_t session, const char *info, int32_t rmid, int32_t flags, int32_t *rc);
int32_t TqXAStart(int16_t session, STRM_XID *xid, int32_t rmid, int32_t flags, int32_t *rc);
int32_t TqXAPrepare(int16_t session, STRM_XID *xid, int32_t rmid, int32_t flags, int32_t *rc);
int32_t TqXACommit(int16_t session, STRM_XID *xid, int32_t rmid, int32_t flags, int32_t *rc);
int32_t TqXARollback(int16_t session, STRM_XID *xid, int32_t rmid, int32_t flags, int32_t *rc);
int32_t TqXAEnd(int16_t session, STRM_XID *xid, int32_t rmid, int32_t flags, int32_t *rc);
int32_t TqXAForget(int16_t session, STRM_XID *xid, int32_t rmid, int32_t flags, int32_t *rc);
int32_t TqXARecover(int16_t session, STRM_XID *xids, int32_t count, int32_t rmid, int32_t flags,
                    int32_t *rc);

/* Administration verbs: a batch of the administration client's entries
 * (wire/ktadmbatch.h) in one round trip; reply null allowed. */
int32_t TqAdmin(int16_t connection, int32_t count, LIST_Handle *list, uint32_t *reply);
int32_t TqManagement(int16_t connection, int32_t count, LIST_Handle *list, uint32_t *reply);
int32_t TqMonitoring(int16_t connection, int32_t count, LIST_Handle *list, uint32_t *reply);
int32_t TqQueryEvlog(int16_t connection, uint8_t flag, const char *text, int32_t count,
                     LIST_Handle *list, uint32_t *reply);

#ifdef __cplusplus
}
#endif

#endif
