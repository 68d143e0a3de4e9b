#include "client/torval.h"

#include <stdio.h>

#include "client/ccqueue.h"
#include "client/cctrans.h"
#include "client/ccutils.h"
#include "client/cladmin.h"
#include "client/clauth.h"
#include "client/clconn.h"
#include "client/cldiag.h"
#include "client/clprov.h"
#include "client/tspasstr.h"

namespace {

// Client functions by verb code.
const struct {
  int32_t verb;
  int32_t (*function)(CCC_Comm *);
} kVerbs[] = {
    {TSP_VERB_ALLOCCONNECT, CL_AllocConnect}, {TSP_VERB_DOCONNECT, CL_DoConnect},
    {TSP_VERB_DISCONNECT, CL_Disconnect},     {TSP_VERB_CANCEL, CL_Cancel},
    {TSP_VERB_LOGON, CL_Logon},               {TSP_VERB_LOGOFF, CL_Logoff},
    {TSP_VERB_AUTHENTICATE, CL_Authenticate}, {TSP_VERB_PROVIDE, CL_Provide},
    {TSP_VERB_GETDIAGNOSTIC, CL_GetDiagnostic}, {TSP_VERB_LOGMESSAGE, CL_LogMessage},
    // Administration verbs.
    {TSP_VERB_ADMIN, CL_Admin},               {TSP_VERB_MANAGEMENT, CL_Management},
    {TSP_VERB_MONITOR, CL_Monitoring},        {TSP_VERB_QUERYEVENTLOG, CL_QueryEvlog},
};

constexpr int32_t kErrBadMode = 101;
constexpr int32_t kErrUnknownVerb = 103;

void trace(const char *format, int32_t verb) {
  if (!(gCCU.logMask & CCU_LOG_TRACES)) return;
  char line[TORVAL_TRACE_CAPACITY];
  snprintf(line, sizeof line, format, (long)verb, TSPASSTR_tspVerbAsString(verb, "?"));
  CCU_LogMessage(CCU_LOG_TRACES, nullptr, line);
}

// A handle check whose only purpose is to put a diagnostic on the object.
void refuse(CCC_Comm *comm, int32_t number) {
  if (CCC_Comm_GetVerbCntxt(comm, 1, 1) == CCC_FOUND)
    CCC_Comm_ClientErrorID(comm, number, comm->request->verb);
}

// After a logon that names a server code page: the transliterator for it.
void reloadAfterLogon(CCC_Comm *comm) {
  CCC_Conn *c = comm->conn;
  if (c == nullptr || STR_Length(&c->newServerCodePage) == 0) return;
  if (STR_Set(&c->serverCodePage, STR_Get(&c->newServerCodePage), gCCU.errorStack) != 0) {
    CCU_DumpErrorStack(gCCU.errorStack);
    CCC_Comm_ClientErrorID(comm, CLERR_NO_MEMORY, comm->request->verb);
    return;
  }
  c->translit = nullptr;
  CL_ReloadTransliterator(comm, c);
}

void run(CCC_Comm *comm) {
  TqVerbRequest *r = comm->request;
  if (r->mode != TQ_REQUEST_MODE) {
    refuse(comm, kErrBadMode);
    return;
  }
  int32_t result = CCQ_FAILED;
  bool known = false;
  for (const auto &v : kVerbs) {
    if (v.verb != r->verb) continue;
    known = true;
    result = v.function(comm);
  }
  if (!known) {
    refuse(comm, kErrUnknownVerb);
    return;
  }
  if (result == CCQ_DONE || result == CCQ_FAILED) return;
  if (result != CCQ_SEND) {
    CCC_Comm_ClientErrorID(comm, CCQ_ERR_UNEXPECTED, r->verb);
    return;
  }
  CCC_Conn *c = comm->conn;
  c->requestPending = 1;
  do {
    CCQ_Send(c);
  } while (CCQ_Receive(c) == CCQ_SEND);
  c->requestPending = 0;
  if (r->verb == TSP_VERB_LOGON && *r->result <= TQ_SUCCESS_WITH_INFO) reloadAfterLogon(comm);
}

}  // namespace

int32_t TORVAL_Init(const TqInitInfo *info) {
  if (CCU_Init(info) != CCU_STARTED) return TQ_ERROR;
  if (CCC_Init() != CCC_OK) {
    CCU_Exit();
    return TQ_ERROR;
  }
  if (CCQ_Init() != 0) {
    CCC_Exit();
    CCU_Exit();
    return TQ_ERROR;
  }
  gCCU.startedMarker = CCU_STARTED_MARKER;
  return TQ_SUCCESS;
}

int32_t TORVAL_Exit(void) {
  if (gCCU.startedMarker != CCU_STARTED_MARKER) return TQ_SUCCESS;
  CCQ_Exit();
  CS_Enter(&gCCU.lock, gCCU.errorStack);
  CCC_Exit();
  CS_Leave(&gCCU.lock, gCCU.errorStack);
  gCCU.startedMarker = 0;
  CCU_Exit();
  return TQ_SUCCESS;
}

int32_t TORVAL_Dispatch(TqVerbRequest *request) {
  // Before start-up there is no lock to take, and nothing to record.
  if (gCCU.startedMarker != CCU_STARTED_MARKER) {
    *request->result = TQ_ERROR;
    trace(">> Enter:%ld %s", request->verb);
    trace("<< Leave:%ld %s", request->verb);
    return TQ_ERROR;
  }
  CS_Enter(&gCCU.lock, gCCU.errorStack);
  trace(">> Enter:%ld %s", request->verb);
  *request->result = TQ_SUCCESS;
  CCC_Comm comm{};
  comm.request = request;
  run(&comm);
  trace("<< Leave:%ld %s", request->verb);
  CS_Leave(&gCCU.lock, gCCU.errorStack);
  return *request->result;
}

/* ----- the verb functions ----- */

namespace {

TqVerbRequest head(int32_t verb, int32_t *result, int16_t handle) {
  TqVerbRequest r{};
  r.version1 = TQ_REQUEST_VERSION1;
  r.version2 = TQ_REQUEST_VERSION2;
  r.verb = verb;
  r.mode = TQ_REQUEST_MODE;
  r.result = result;
  r.handle = handle;
  return r;
}

int32_t simple(int32_t verb, int16_t handle) {
  int32_t result = 0;
  TqVerbRequest r = head(verb, &result, handle);
  TORVAL_Dispatch(&r);
  return result;
}

}  // namespace

int32_t TqInit(const TqInitInfo *info) { return TORVAL_Init(info); }

int32_t TqExit(void) { return TORVAL_Exit(); }

int32_t TqAllocConnect(int16_t *connection) {
  int32_t result = 0;
  int16_t dummy = 0;
  TqAllocConnectRequest r{head(TSP_VERB_ALLOCCONNECT, &result, 0),
                          connection != nullptr ? connection : &dummy};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqDoConnect(int16_t connection) { return simple(TSP_VERB_DOCONNECT, connection); }

int32_t TqDisconnect(int16_t connection) { return simple(TSP_VERB_DISCONNECT, connection); }

int32_t TqCancel(int16_t connection) { return simple(TSP_VERB_CANCEL, connection); }

int32_t TqLogon(int16_t connection, KTRN_AttrList *list, int16_t *session) {
  int32_t result = 0;
  int16_t dummy = 0;
  TqLogonRequest r{head(TSP_VERB_LOGON, &result, connection), list,
                   session != nullptr ? session : &dummy};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqLogoff(int16_t session) { return simple(TSP_VERB_LOGOFF, session); }

int32_t TqAuthenticate(int16_t connection, int16_t mode, KTRN_AttrList **list) {
  int32_t result = 0;
  TqAuthenticateRequest r{head(TSP_VERB_AUTHENTICATE, &result, connection), mode, list};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqProvide(int16_t handle, int16_t level, int16_t operation, int32_t count,
                  TSPProvide *records, int32_t cache) {
  int32_t result = 0;
  TqProvideRequest r{head(TSP_VERB_PROVIDE, &result, handle), level, operation, count, records,
                     cache};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqGetDiagnostic(int16_t handle, int16_t level, int32_t index, TSPDiagnostic *record,
                        int32_t *count) {
  int32_t result = 0;
  int32_t dummy = 0;
  TqGetDiagnosticRequest r{head(TSP_VERB_GETDIAGNOSTIC, &result, handle), level, index, record,
                           count != nullptr ? count : &dummy};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqLogMessage(const char *component, const char *message) {
  int32_t result = 0;
  TqLogMessageRequest r{head(TSP_VERB_LOGMESSAGE, &result, 0), component, message};
  TORVAL_Dispatch(&r.head);
  return result;
}

/* ----- administration verbs ----- */

namespace {

int32_t adminVerb(int32_t verb, int16_t connection, int32_t count, LIST_Handle *list,
                  uint32_t *reply) {
  int32_t result = 0;
  uint32_t dummy = 0;
  TqAdminRequest r{head(verb, &result, connection), count, list,
                   reply != nullptr ? reply : &dummy};
  TORVAL_Dispatch(&r.head);
  return result;
}

}  // namespace

int32_t TqAdmin(int16_t connection, int32_t count, LIST_Handle *list, uint32_t *reply) {
  return adminVerb(TSP_VERB_ADMIN, connection, count, list, reply);
}

int32_t TqManagement(int16_t connection, int32_t count, LIST_Handle *list, uint32_t *reply) {
  return adminVerb(TSP_VERB_MANAGEMENT, connection, count, list, reply);
}

int32_t TqMonitoring(int16_t connection, int32_t count, LIST_Handle *list, uint32_t *reply) {
  return adminVerb(TSP_VERB_MONITOR, connection, count, list, reply);
}

int32_t TqQueryEvlog(int16_t connection, uint8_t flag, const char *text, int32_t count,
                     LIST_Handle *list, uint32_t *reply) {
  int32_t result = 0;
  uint32_t dummy = 0;
  TqQueryEvlogRequest r{head(TSP_VERB_QUERYEVENTLOG, &result, connection), count, flag, text,
                        list, reply != nullptr ? reply : &dummy};
  TORVAL_Dispatch(&r.head);
  return result;
}
