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

/* Administration verbs: a batch of the administration client's entries
 * (admin/wire/ktadmbatch.h) in one round trip; reply null allowed. */
int32_t TqAdmin(int16_t connection, int32_t count, LIST_Handle *list, uint32_t *reply);
int32_t TqManagement(int16_t connection, int32_t count, LIST_Handle *list, uint32_t *reply);
int32_t TqMonitoring(int16_t connection, int32_t count, LIST_Handle *list, uint32_t *reply);
int32_t TqQueryEvlog(int16_t connection, uint8_t flag, const char *text, int32_t count,
                     LIST_Handle *list, uint32_t *reply);

#ifdef __cplusplus
}
#endif

#endif
