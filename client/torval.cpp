/*
 * Turns client calls into request records and runs them through one dispatcher. A Tq function
 * fills a record whose head holds the verb, the handle and a pointer to a local result, and hands
 * it to TORVAL_Dispatch. That takes the global lock and calls run, which looks the verb up in
 * kVerbs, calls its function and, if asked to, exchanges messages with the server until no more
 * are wanted. The outcome comes back through the result pointer. TORVAL_Init has to succeed first:
 * until then a dispatch ends in TQ_ERROR. Records point at the caller's locals, so they are good
 * for one dispatch.
 */
#include "client/torval.h"

#include <stdio.h>

#include "client/ccint.h"
#include "client/ccqueue.h"
#include "client/cctrans.h"
#include "client/ccutils.h"
#include "client/cladmin.h"
#include "client/clauth.h"
#include "client/clconn.h"
#include "client/cldiag.h"
#include "client/clprov.h"
#include "client/tspasstr.h"
#include "client/vgss.h"
/* Statement, fetch, describe, transaction and XA verbs. */
#include "client/cldescr.h"
#include "client/clfetch.h"
#include "client/cllong.h"
#include "client/clstmt.h"
#include "client/clxa.h"

using namespace client_internal;

namespace {

// Client functions by verb code. The verbs called once per row come first:
// the dispatch looks the table through from the top.
const struct {
  // A verb without a row here is refused as unknown, so a new verb needs one. Two verbs may share
  // a function, as the describe verbs do; such a function can tell them apart by the verb in the
  // request.
  int32_t verb;
  // Returns CCQ_DONE or CCQ_FAILED when the verb is finished, or CCQ_SEND to have run start the
  // exchange with the server. Another value is reported as an error.
  int32_t (*function)(CCC_Comm *);
} kVerbs[] = {
    {TSP_VERB_FETCH, CL_Fetch},
    {TSP_VERB_PARTIALFETCH, CL_PartialFetch},
    {TSP_VERB_ALLOCCONNECT, CL_AllocConnect},
    {TSP_VERB_DOCONNECT, CL_DoConnect},
    {TSP_VERB_DISCONNECT, CL_Disconnect},
    {TSP_VERB_CANCEL, CL_Cancel},
    {TSP_VERB_LOGON, CL_Logon},
    {TSP_VERB_LOGOFF, CL_Logoff},
    {TSP_VERB_AUTHENTICATE, CL_Authenticate},
    {TSP_VERB_PROVIDE, CL_Provide},
    {TSP_VERB_GETDIAGNOSTIC, CL_GetDiagnostic},
    {TSP_VERB_LOGMESSAGE, CL_LogMessage},
    /* Statement, fetch, describe, transaction and XA verbs. */
    {TSP_VERB_OPEN, CL_Open},
    {TSP_VERB_CLOSE, CL_Close},
    {TSP_VERB_ASSOCIATE, CL_Associate},
    {TSP_VERB_EXTENDEDDEFINE, CL_ExtendedDefine},
    {TSP_VERB_GETVARDEF, CL_GetVarDef},
    {TSP_VERB_PUTVARDEF, CL_PutVarDef},
    {TSP_VERB_FREEVARIABLES, CL_FreeVariables},
    {TSP_VERB_EXEC, CL_Execute},
    {TSP_VERB_EXECDIRECT, CL_ExecDirect},
    {TSP_VERB_EXECRSN, CL_ExecRSN},
    {TSP_VERB_EXECARRAY, CL_ExecArray},
    {TSP_VERB_CLOSECURSOR, CL_CloseCursor},
    {TSP_VERB_NIMMEDIATE, CL_nImmediate},
    {TSP_VERB_COMMIT, CL_Commit},
    {TSP_VERB_ROLLBACK, CL_Rollback},
    {TSP_VERB_NEXTRESULT, CL_NextResult},
    {TSP_VERB_DEFINEDESCRIBE, CL_DefineDescribe},
    {TSP_VERB_DEFINEDESCRIBEPARAM, CL_DefineDescribe},
    {TSP_VERB_GETDESCRIBE, CL_GetDescribe},
    {TSP_VERB_GETDESCRIBEPARAM, CL_GetDescribe},
    {TSP_VERB_XAOPEN, CL_Xaopen},
    {TSP_VERB_XACLOSE, CL_Xaclose},
    {TSP_VERB_XASTART, CL_Xastart},
    {TSP_VERB_XAPREPARE, CL_Xaprepare},
    {TSP_VERB_XACOMMIT, CL_Xacommit},
    {TSP_VERB_XAROLLBACK, CL_Xarollback},
    {TSP_VERB_XAEND, CL_Xaend},
    {TSP_VERB_XARECOVER, CL_Xarecover},
    {TSP_VERB_XAFORGET, CL_Xaforget},
    {TSP_VERB_PARTIALBIND, CL_PartialBind},
    /* Administration verbs. */
    {TSP_VERB_ADMIN, CL_Admin},
    {TSP_VERB_MANAGEMENT, CL_Management},
    {TSP_VERB_MONITOR, CL_Monitoring},
    {TSP_VERB_QUERYEVENTLOG, CL_QueryEvlog},
};

// The format has to take a long and then a string, in that order. The verb is cast to long to fit
// %ld, since int32_t is not a long on every platform.
void trace(const char *format, int32_t verb) {
  // Tested before the formatting, so a call with tracing off costs little more than this check.
  if (!(gCCU.logMask & CCU_LOG_TRACES)) return;
  char line[TORVAL_TRACE_CAPACITY];
  // snprintf cuts a line that is too long to the size of the buffer and still ends it with a null
  // character.
  snprintf(line, sizeof line, format, (long)verb, TSPASSTR_tspVerbAsString(verb, "?"));
  CCU_LogMessage(CCU_LOG_TRACES, nullptr, line);
}

// A handle check whose only purpose is to put a diagnostic on the object.
void refuse(CCC_Comm *comm, int32_t number) {
  // The lookup comes first because the error needs an object to go on. If the handle leads to
  // none, nothing is added here and the result stays as the lookup left it.
  if (CCC_Comm_GetVerbCntxt(comm, 1, 1) == CCC_FOUND) error(comm, number);
}

// After a logon that names a server code page: the transliterator for it.
void reloadAfterLogon(CCC_Comm *comm) {
  CCC_Conn *c = comm->conn;
  // Without a connection or a new code page name there is nothing to change, and the present
  // transliterator stays.
  if (c == nullptr || STR_Length(&c->newServerCodePage) == 0) return;
  // The name is copied into serverCodePage before the reload. If the copy fails, the error stack
  // is dumped, the verb gets a memory error and translit stays as it was.
  if (STR_Set(&c->serverCodePage, STR_Get(&c->newServerCodePage), global()) != 0) {
    CCU_DumpErrorStack(global());
    error(comm, CLERR_NO_MEMORY);
    return;
  }
  // Cleared before the reload, so that the transliterator for the former code page does not stay
  // in use if the reload sets no new one.
  c->translit = nullptr;
  CL_ReloadTransliterator(comm, c);
}

// Carries out one request. The caller holds the lock and has already set the result to TQ_SUCCESS,
// so a path that fails has to store its error there; run itself returns nothing.
void run(CCC_Comm *comm) {
  TqVerbRequest *r = comm->request;
  // Checked before the verb is looked up, so a record with another mode does not reach a verb
  // function.
  if (r->mode != TQ_REQUEST_MODE) {
    refuse(comm, CL_ERR_REQUEST_MODE);
    return;
  }
  int32_t result = CCQ_FAILED;
  // Kept apart from result, because a verb function may itself return CCQ_FAILED, and that must
  // not be taken for a missing row.
  bool known = false;
  // Each verb code has one row.
  for (const auto &v : kVerbs) {
    if (v.verb != r->verb) continue;
    known = true;
    result = v.function(comm);
    break;
  }
  if (!known) {
    refuse(comm, CL_ERR_UNKNOWN_VERB);
    return;
  }
  // Both mean that nothing is to be sent. No error is added for CCQ_FAILED, so the verb function
  // has to report its own.
  if (result == CCQ_DONE || result == CCQ_FAILED) return;
  if (result != CCQ_SEND) {
    error(comm, CCQ_ERR_UNEXPECTED);
    return;
  }
  // A function that returns CCQ_SEND must have set comm->conn, as it is used here without a test.
  CCC_Conn *c = comm->conn;
  // Stays 1 for the whole exchange, follow-up messages included, and is cleared once the loop is
  // over.
  c->requestPending = 1;
  // Sends at least once. When a reply calls for a follow-up, CCQ_Receive returns CCQ_SEND and the
  // loop goes round again: one follow-up makes two sends and two receives.
  do {
    CCQ_Send(c);
  } while (CCQ_Receive(c) == CCQ_SEND);
  c->requestPending = 0;
  // Has to wait until the exchange is over, when the result of the logon is known. Success with
  // information counts as success here.
  if (r->verb == TSP_VERB_LOGON && *r->result <= TQ_SUCCESS_WITH_INFO) reloadAfterLogon(comm);
}

}  // namespace

// Starts the three layers in order: CCU, CCC, CCQ. When one fails, those already started are
// stopped in reverse, so if CCQ_Init fails, CCC_Exit runs and then CCU_Exit.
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
  // Set last, because TORVAL_Dispatch takes this marker as the sign that the layers are up and the
  // lock can be used.
  gCCU.startedMarker = CCU_STARTED_MARKER;
  return TQ_SUCCESS;
}

int32_t TORVAL_Exit(void) {
  // An exit without a start, or a second exit, does nothing and still reports success.
  if (gCCU.startedMarker != CCU_STARTED_MARKER) return TQ_SUCCESS;
  CCQ_Exit();
  {
    // The inner block ends the guard, so the lock is free again before CCU_Exit runs. A guard that
    // lasted to the end of the function would unlock after it.
    CS_Guard hold(&gCCU.lock);
    CCC_Exit();
    // Every connection's mechanisms are gone: their libraries may go too.
    if (VGSS_UnloadLibraries(global()) != 0) CCU_DumpErrorStack(global());
  }
  // Cleared before CCU_Exit, so that a later dispatch is turned away before it reaches for the
  // lock.
  gCCU.startedMarker = 0;
  CCU_Exit();
  return TQ_SUCCESS;
}

// Runs one request and returns the same value that it leaves in *request->result. That pointer
// must not be null: it is written whether or not the client has been started.
int32_t TORVAL_Dispatch(TqVerbRequest *request) {
  // Before start-up there is no lock to take, and nothing to record.
  if (gCCU.startedMarker != CCU_STARTED_MARKER) {
    *request->result = TQ_ERROR;
    // Enter and leave are both traced on this path as well, so the lines stay in pairs.
    trace(">> Enter:%ld %s", request->verb);
    trace("<< Leave:%ld %s", request->verb);
    return TQ_ERROR;
  }
  // Held until the function returns, so verbs from different threads take turns, and one that
  // waits for the server keeps the others waiting. It is taken before the first trace line and let
  // go after the last, which keeps the two lines of a verb together.
  CS_Guard hold(&gCCU.lock);
  trace(">> Enter:%ld %s", request->verb);
  *request->result = TQ_SUCCESS;
  // A fresh, zeroed context for this one verb. It lives on the stack, so nothing queued may refer
  // to it after the return; CCQ_Discard below sees to that.
  CCC_Comm comm{};
  comm.request = request;
  run(&comm);
  // The verb's context ends here: whatever it queued and no reply took
  // (a reader's follow-up behind a broken reply) goes with it. A verb
  // that still had work queued did not succeed.
  if (CCQ_Discard(&comm) > 0 && *request->result < TQ_ERROR)
    CCC_Comm_ClientErrorID(&comm, CCQ_ERR_UNEXPECTED, request->verb);
  trace("<< Leave:%ld %s", request->verb);
  return *request->result;
}

/* ----- the verb functions ----- */

namespace {

// Builds the part that the records have in common, with the version and mode values filled in and
// the remaining members zero. It keeps the address in result, so the variable behind it has to
// outlive the dispatch.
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

// Serves the verbs that need nothing beyond the head, such as disconnect, commit and close.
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
  // Takes the new handle if the caller passed null, so the verb function gets an address it can
  // write to either way.
  int16_t dummy = 0;
  // The handle is 0 because the call is given none: the connection is what it asks for.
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
  // Just session is replaced when null; list goes on as the caller gave it.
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
  TqProvideRequest r{
      head(TSP_VERB_PROVIDE, &result, handle), level, operation, count, records, cache};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqGetDiagnostic(int16_t handle, int16_t level, int32_t index, TSPDiagnostic *record,
                        int32_t *count) {
  int32_t result = 0;
  int32_t dummy = 0;
  // A null count is replaced by a local, but a null record is passed on, so CL_GetDiagnostic has
  // to deal with it.
  TqGetDiagnosticRequest r{head(TSP_VERB_GETDIAGNOSTIC, &result, handle), level, index, record,
                           count != nullptr ? count : &dummy};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqLogMessage(const char *component, const char *message) {
  int32_t result = 0;
  // The call takes no handle, so the head carries 0.
  TqLogMessageRequest r{head(TSP_VERB_LOGMESSAGE, &result, 0), component, message};
  TORVAL_Dispatch(&r.head);
  return result;
}

/* ----- statement, fetch, describe, transaction and XA verbs ----- */

namespace {

// Gives an output pointer that can be written to even if the caller passed null. The dummy is
// taken by reference and its address may end up in the record, so it has to be a local of the
// calling function that lives until the dispatch is over.
template <typename T>
T *orDummy(T *p, T &dummy) {
  return p != nullptr ? p : &dummy;
}

// Shared by the XA verbs other than recover. What first points to depends on the verb: the info
// text for open and close, an XID for the rest. The return value is the result of the verb itself;
// rc is a separate output.
int32_t xa(int32_t verb, int16_t session, const void *first, int32_t rmid, int32_t flags,
           int32_t *rc) {
  int32_t result = 0, dummy = 0;
  TqXaRequest r{head(verb, &result, session), first, rmid, flags, orDummy(rc, dummy)};
  TORVAL_Dispatch(&r.head);
  return result;
}

}  // namespace

int32_t TqOpen(int16_t session, const char *name, int16_t *statement) {
  int32_t result = 0;
  int16_t dummy = 0;
  // The new statement handle comes back through the record; without a place for it, it goes to the
  // dummy and is lost to the caller.
  TqOpenRequest r{head(TSP_VERB_OPEN, &result, session), name, orDummy(statement, dummy)};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqClose(int16_t statement) { return simple(TSP_VERB_CLOSE, statement); }

int32_t TqAssociate(int16_t statement, const char *sql) {
  int32_t result = 0;
  TqAssociateRequest r{head(TSP_VERB_ASSOCIATE, &result, statement), sql};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqExtendedDefine(int16_t statement, int32_t count, TqVarDef *defs) {
  int32_t result = 0;
  TqExtendedDefineRequest r{head(TSP_VERB_EXTENDEDDEFINE, &result, statement), count, defs};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqGetVarDef(int16_t statement, TqVarDesc *desc, int16_t id) {
  int32_t result = 0;
  TqVarDesc dummy{};
  // The record takes the address of each member, so the verb function writes straight into the
  // caller's descriptor. With a null desc the nine outputs land in the local dummy and are
  // dropped.
  TqVarDesc *d = orDummy(desc, dummy);
  TqGetVarDefRequest r{head(TSP_VERB_GETVARDEF, &result, statement),
                       id,
                       &d->kind,
                       &d->name,
                       &d->type,
                       &d->size,
                       &d->data,
                       &d->length,
                       &d->indicator,
                       &d->reserved1,
                       &d->reserved2};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqPutVarDef(int16_t statement, const TqVarDesc *desc, int16_t id) {
  int32_t result = 0;
  TqVarDesc none{};
  // Members are passed by value here, unlike in TqGetVarDef. A null desc acts as a zeroed one:
  // kind, type and size 0 and null pointers.
  const TqVarDesc *d = desc != nullptr ? desc : &none;
  TqPutVarDefRequest r{head(TSP_VERB_PUTVARDEF, &result, statement),
                       id,
                       d->kind,
                       d->name,
                       d->type,
                       d->size,
                       d->data,
                       d->length,
                       d->indicator,
                       d->reserved1};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqFreeVariables(int16_t statement, int16_t kind) {
  int32_t result = 0;
  TqFreeVariablesRequest r{head(TSP_VERB_FREEVARIABLES, &result, statement), kind};
  TORVAL_Dispatch(&r.head);
  return result;
}

namespace {

// Common to TqExecute and TqExecDirect, which differ in the verb and in whether they bring SQL
// text. The three outputs are optional, and each has a dummy of its own, so that one value does
// not overwrite another.
int32_t execute(int32_t verb, int16_t statement, const char *sql, const char *cursor,
                int32_t *rowCount, int16_t *resultKind, int16_t *secondCode, int32_t defer) {
  int32_t result = 0, rows = 0;
  int16_t kind = 0, second = 0;
  TqExecRequest r{head(verb, &result, statement),
                  sql,
                  cursor,
                  orDummy(rowCount, rows),
                  orDummy(resultKind, kind),
                  orDummy(secondCode, second),
                  defer};
  TORVAL_Dispatch(&r.head);
  return result;
}

}  // namespace

int32_t TqExecute(int16_t statement, const char *cursor, int32_t *rowCount, int16_t *resultKind,
                  int16_t *secondCode, int32_t defer) {
  // The text is null because this call brings none; TqAssociate is the call that gives a statement
  // its text separately.
  return execute(TSP_VERB_EXEC, statement, nullptr, cursor, rowCount, resultKind, secondCode,
                 defer);
}

int32_t TqExecDirect(int16_t statement, const char *sql, const char *cursor, int32_t *rowCount,
                     int16_t *resultKind, int16_t *secondCode, int32_t defer) {
  return execute(TSP_VERB_EXECDIRECT, statement, sql, cursor, rowCount, resultKind, secondCode,
                 defer);
}

int32_t TqExecRSN(int16_t statement, int16_t number, int32_t defer) {
  int32_t result = 0;
  TqExecRSNRequest r{head(TSP_VERB_EXECRSN, &result, statement), number, defer};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqExecArray(int16_t statement, int32_t rows, int32_t *total, int32_t *counts,
                    int32_t *countOut) {
  int32_t result = 0, totalDummy = 0, countDummy = 0;
  // Zeroed and then filled by member name, so a member not set below stays 0.
  TqExecArrayRequest r{};
  r.head = head(TSP_VERB_EXECARRAY, &result, statement);
  r.rows = rows;
  r.total = orDummy(total, totalDummy);
  // Passed on as given, null included, while total and countOut fall back to dummies.
  r.counts = counts;
  r.countOut = orDummy(countOut, countDummy);
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqFetch(int16_t statement, int16_t mode, int32_t *rows) {
  int32_t result = 0;
  // rows gets no dummy, so a null reaches CL_Fetch as it is.
  TqFetchRequest r{head(TSP_VERB_FETCH, &result, statement), mode, rows};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqCloseCursor(int16_t statement) { return simple(TSP_VERB_CLOSECURSOR, statement); }

int32_t TqnImmediate(int16_t session, int32_t count, const char **texts, int32_t *counts,
                     int32_t *number, int16_t *code) {
  int32_t result = 0, numberDummy = 0;
  int16_t codeDummy = 0;
  // number and code may be null; texts and counts are handed on unchecked along with count.
  TqnImmediateRequest r{head(TSP_VERB_NIMMEDIATE, &result, session),
                        count,
                        texts,
                        counts,
                        orDummy(number, numberDummy),
                        orDummy(code, codeDummy)};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqPartialFetch(int16_t statement, int16_t column, int16_t type, int32_t capacity,
                       const char *text, void *buffer, int32_t *returned, int32_t *remaining,
                       int32_t cont, const char *clientEncoding, const char *serverEncoding) {
  int32_t result = 0;
  // returned and remaining are passed on unchanged, so CL_PartialFetch sees a null where the
  // caller gave one.
  TqPartialFetchRequest r{head(TSP_VERB_PARTIALFETCH, &result, statement),
                          column,
                          type,
                          capacity,
                          text,
                          buffer,
                          returned,
                          remaining,
                          cont,
                          clientEncoding,
                          serverEncoding};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqPartialBind(int16_t statement, int16_t parameter, int16_t type, int16_t code,
                      int32_t operation, const char *text, const void *data, int32_t *length,
                      int32_t *indicator, const char *clientEncoding, const char *serverEncoding) {
  int32_t result = 0;
  // The last member of the record starts at 0; no parameter of this function sets it.
  TqPartialBindRequest r{head(TSP_VERB_PARTIALBIND, &result, statement),
                         parameter,
                         type,
                         code,
                         operation,
                         text,
                         data,
                         length,
                         indicator,
                         clientEncoding,
                         serverEncoding,
                         0};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqCommit(int16_t session) { return simple(TSP_VERB_COMMIT, session); }

int32_t TqRollback(int16_t session) { return simple(TSP_VERB_ROLLBACK, session); }

int32_t TqNextResult(int16_t statement, int32_t *rowCount, int16_t *resultKind) {
  int32_t result = 0, rows = 0;
  int16_t kind = 0;
  TqNextResultRequest r{head(TSP_VERB_NEXTRESULT, &result, statement), orDummy(rowCount, rows),
                        orDummy(resultKind, kind)};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqDefineDescribe(int16_t session, int16_t kind, int32_t count, TqDescribeItem *items,
                         int32_t recordSize) {
  int32_t result = 0;
  // Kind 2 picks the parameter verb and any other value the plain one: 1 gives
  // TSP_VERB_DEFINEDESCRIBE. Both lead to the same function in kVerbs, and kind goes into the
  // record too.
  int32_t verb = kind == 2 ? TSP_VERB_DEFINEDESCRIBEPARAM : TSP_VERB_DEFINEDESCRIBE;
  TqDefineDescribeRequest r{head(verb, &result, session), kind, count, items, recordSize};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqGetDescribe(int16_t statement, int16_t kind, int32_t index, void *record,
                      int32_t *count) {
  int32_t result = 0, dummy = 0;
  // Has to follow the same rule as TqDefineDescribe, so that a kind picks the matching verb in
  // both calls.
  int32_t verb = kind == 2 ? TSP_VERB_GETDESCRIBEPARAM : TSP_VERB_GETDESCRIBE;
  TqGetDescribeRequest r{head(verb, &result, statement), kind, index, record,
                         orDummy(count, dummy)};
  TORVAL_Dispatch(&r.head);
  return result;
}

int32_t TqXAOpen(int16_t session, const char *info, int32_t rmid, int32_t flags, int32_t *rc) {
  return xa(TSP_VERB_XAOPEN, session, info, rmid, flags, rc);
}
int32_t TqXAClose(int16_t session, const char *info, int32_t rmid, int32_t flags, int32_t *rc) {
  return xa(TSP_VERB_XACLOSE, session, info, rmid, flags, rc);
}
int32_t TqXAStart(int16_t session, STRM_XID *xid, int32_t rmid, int32_t flags, int32_t *rc) {
  return xa(TSP_VERB_XASTART, session, xid, rmid, flags, rc);
}
int32_t TqXAPrepare(int16_t session, STRM_XID *xid, int32_t rmid, int32_t flags, int32_t *rc) {
  return xa(TSP_VERB_XAPREPARE, session, xid, rmid, flags, rc);
}
int32_t TqXACommit(int16_t session, STRM_XID *xid, int32_t rmid, int32_t flags, int32_t *rc) {
  return xa(TSP_VERB_XACOMMIT, session, xid, rmid, flags, rc);
}
int32_t TqXARollback(int16_t session, STRM_XID *xid, int32_t rmid, int32_t flags, int32_t *rc) {
  return xa(TSP_VERB_XAROLLBACK, session, xid, rmid, flags, rc);
}
int32_t TqXAEnd(int16_t session, STRM_XID *xid, int32_t rmid, int32_t flags, int32_t *rc) {
  return xa(TSP_VERB_XAEND, session, xid, rmid, flags, rc);
}
int32_t TqXAForget(int16_t session, STRM_XID *xid, int32_t rmid, int32_t flags, int32_t *rc) {
  return xa(TSP_VERB_XAFORGET, session, xid, rmid, flags, rc);
}
int32_t TqXARecover(int16_t session, STRM_XID *xids, int32_t count, int32_t rmid, int32_t flags,
                    int32_t *rc) {
  int32_t result = 0, dummy = 0;
  // Has a record of its own because it passes an array of XIDs and its count, for which the one
  // used by xa has no room.
  TqXaRecoverRequest r{
      head(TSP_VERB_XARECOVER, &result, session), xids, count, rmid, flags, orDummy(rc, dummy)};
  TORVAL_Dispatch(&r.head);
  return result;
}

/* ----- administration verbs ----- */

namespace {

// Shared by the admin, management and monitoring calls, which differ in the verb alone. list is
// passed on as given; a null reply is replaced by a dummy.
int32_t adminVerb(int32_t verb, int16_t connection, int32_t count, LIST_Handle *list,
                  uint32_t *reply) {
  int32_t result = 0;
  uint32_t dummy = 0;
  TqAdminRequest r{head(verb, &result, connection), count, list, orDummy(reply, dummy)};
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
  // The members are set by position, and count comes before flag and text here, unlike in the
  // parameter list. The order has to follow the struct.
  TqQueryEvlogRequest r{head(TSP_VERB_QUERYEVENTLOG, &result, connection),
                        count,
                        flag,
                        text,
                        list,
                        orDummy(reply, dummy)};
  TORVAL_Dispatch(&r.head);
  return result;
}
