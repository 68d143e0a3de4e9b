/*
 * Creates, finds and frees the records behind client handles, and keeps diagnostics, cached
 * provides and variables on them. A New function allocates a cleared record and registers it;
 * freeing goes through the registry, whose callback releases what the record owns, so CCC_Init has
 * to install the callbacks first. A verb starts with a lookup that fills conn and object of its
 * verb context, and the error recorders then write to that object. While a session call runs with
 * the client lock released, requestPending makes the connection read as busy. Failures during
 * cleanup are dumped and do not stop it.
 */
#include "client/cccntxt.h"

#include <string.h>

#include "client/ccint.h"
#include "client/cctrans.h"
#include "client/ccutils.h"
#include "runtime/diagllib.h"
#include "runtime/mmflat.h"
#include "runtime/msgmgr.h"
#include "session/sesmgr.h"

using namespace client_internal;

namespace {

constexpr int32_t kLanguage = MSGMGR_LANG_ENGLISH;
constexpr int32_t kArrayEntrySize = (int32_t)sizeof(int32_t);

void dumpGlobal() { CCU_DumpErrorStack(global()); }

// A failing delete or destroy is dumped and freeing goes on.
void checked(int32_t result, ERRLIB_ErrorStack *stack) {
  if (result != 0) CCU_DumpErrorStack(stack);
}

// The code goes to the caller's result slot, so a refused verb is reported even when no object is
// there to take a diagnostic.
void raise(CCC_Comm *comm, int32_t code) { CCU_UpdateTSPReturnCode(comm->request->result, code); }

// The connection a registered record belongs to.
CCC_Conn *connectionOf(CNTXT2_Handle *h) {
  while (h != nullptr && h->kind != CNTXT2_KIND_CONNECTION) h = h->parent;
  // Null when the chain of parents ends without a connection, or when the connection's userData
  // has been cleared by its free callback.
  return h != nullptr ? (CCC_Conn *)h->userData : nullptr;
}

// Adds an error diagnostic with the fields every recorder sets; null after
// dumping the global stack when no record could be made.
DLIST_Diag *addDiag(CCC_Comm *comm, int16_t component) {
  CCC_Object *o = comm->object;
  DLIST_Diag *d = nullptr;
  if (DLIST_AllocDiag(o->diagList, CCC_DIAG_CAPACITY, &d, global()) != 0) {
    dumpGlobal();
    return nullptr;
  }
  // These defaults leave a readable record when the recorder adds nothing: empty text, number 0,
  // and the running verb as the function.
  d->text[0] = '\0';
  d->messageNumber = 0;
  d->component = component;
  d->type = TSP_DIAG_ERROR;
  d->function = comm->request->verb;
  d->further1 = 0;
  d->further2 = 0;
  o->diagCount++;
  return d;
}

// The global message number of a module's message; 0 after a dump when it
// cannot be formed.
int32_t messageNumber(int32_t module, int32_t id) {
  int32_t n = 0;
  if (MSGMGR_TwMsgNr_Generate(module, id, &n, global()) != 0) {
    dumpGlobal();
    n = 0;
  }
  return n;
}

// Gives up the list itself, whereas CCC_Comm_InitError only empties it for the next verb.
void freeDiagnostics(CCC_Object *o) {
  o->diagCount = 0;
  checked(DLIST_Free(o->diagList, global()), global());
  o->diagList = nullptr;
}

void freeText(char **t) {
  MMFLAT_Free(*t, MM_AT(global()));
  *t = nullptr;
}

void releaseStrings(STR_String *const *strings, size_t count) {
  for (size_t i = 0; i < count; i++) checked(STR_Deconstruct(strings[i], global()), global());
}

// Frees an owned buffer of a variable and clears its counters.
void freeOwned(CCC_VarBuffer *b) {
  // A caller's buffer is neither freed nor forgotten. The owned flag survives, so after
  // CCC_Stmt_FreeIntBuffers an owned buffer has capacity 0 and is allocated again by the next
  // CCC_Var_GetPtr.
  if (b->owned) {
    MMFLAT_Free(b->data, MM_AT(global()));
    b->data = nullptr;
  }
  b->capacity = 0;
  b->used = 0;
}

void freeVarBuffers(CCC_Var *v) {
  freeOwned(&v->data);
  freeOwned(&v->lengths);
  freeOwned(&v->indicators);
}

// Names and owned buffers are reached through the array, so they go before it. Any CCC_Var pointer
// given out earlier for this array is invalid afterwards.
void removeArray(CCC_VarArray *a) {
  for (int32_t i = 0; i < a->count; i++) {
    checked(STR_Deconstruct(&a->vars[i].name, global()), global());
    freeVarBuffers(&a->vars[i]);
  }
  MMFLAT_Free(a->vars, MM_AT(global()));
  a->vars = nullptr;
  a->count = 0;
}

// The array of a variable kind: 1 columns; 2, 5, 6 parameters; else null.
CCC_VarArray *arrayOf(CCC_Stmt *stmt, int32_t kind) {
  switch (kind) {
    case TSP_VAR_COLUMN: return &stmt->columns;
    case TSP_VAR_INPUT:
    case TSP_VAR_OUTPUT:
    case TSP_VAR_INOUT: return &stmt->params;
    default: return nullptr;
  }
}

// The old buffer is freed while its own flag still tells who owns it; ownership is then decided
// anew. Only a column with a null pointer gets a buffer that grow may allocate; a parameter's null
// pointer stays null.
void installBuffer(CCC_VarBuffer *b, void *data, bool column) {
  freeOwned(b);
  b->data = data;
  b->owned = data == nullptr && column ? 1 : 0;
}

// Grows an owned buffer to hold `entries` more units of `unit` bytes when it
// has no room for `needed` more; 0, 2 (after a dump) or 10.
int32_t grow(CCC_VarBuffer *b, int32_t unit, int64_t needed, int64_t entries) {
  // Growth goes by `entries`, not by `needed`, to save resizes. With used 20, capacity 20, needed
  // 4 and entries 40 the new capacity is 60 units. A buffer that is not owned counts as having
  // room, since its size is the caller's business.
  if (!b->owned || (int64_t)b->capacity >= (int64_t)b->used + needed) return CCC_OK;
  int64_t units = (int64_t)b->used + entries;
  int64_t bytes = units * unit;
  // The product is formed in 64 bits and tested before the cast to int32_t, which could otherwise
  // wrap to a small size that looks valid.
  if (bytes > INT32_MAX || MMFLAT_ValidSize((int32_t)bytes, MM_AT(global())) == 0)
    return CCC_TOO_LARGE;
  void *grown = MMFLAT_Resize(b->data, (int32_t)bytes, MM_AT(global()));
  if (grown == nullptr && bytes != 0) {
    dumpGlobal();
    return CCC_NO_MEMORY;
  }
  // Pointer and capacity change only after the resize succeeded; used stays, as the values already
  // stored keep their places.
  b->data = grown;
  b->capacity = (int32_t)units;
  return CCC_OK;
}

// Resetting the whole struct also clears loaded, so the cache reads as empty and its freed
// pointers are gone.
void freeDescribeCache(CCC_DescribeCache *c) {
  STRB_Free(c->bag);
  MMFLAT_Free(c->array, MM_AT(global()));
  *c = CCC_DescribeCache{};
}

void freeLayout(CCC_DescribeLayout *l) {
  MMFLAT_Free(l->items, MM_AT(global()));
  *l = CCC_DescribeLayout{};
}

// Drops the token and the security context of a connection.
void releaseSecurity(CCC_Conn *c) {
  // Runs twice when a connected record is freed, once in the disconnect and once in the free
  // callback. Each pointer is cleared after its release so that the second pass finds nothing.
  MMFLAT_Free(c->token, MM_AT(global()));
  c->token = nullptr;
  c->tokenLength = 0;
  if (c->security != nullptr) {
    int32_t minor = 0;
    // The token is released through the context, so this has to come before VGSS_Destroy. The
    // results are ignored, as the context is dropped in either case.
    VGSS_ReleaseToken(c->security, &minor);
    VGSS_Destroy(c->security, &minor);
    c->security = nullptr;
  }
  freeText(&c->mechanismName);
}

// Undoes a registration made by a New function before its record is whole:
// the free callback sees no context and does nothing.
void unregister(CNTXT2_Handle *h) {
  h->userData = nullptr;
  CNTXT2_Free(h);
}

// A new diagnostic list for a registered record; undoes the registration
// when it fails.
int32_t makeDiagList(CCC_Object *o) {
  if (DLIST_Alloc(&o->diagList, global()) == 0) return CCC_OK;
  dumpGlobal();
  // Only the registration is undone. The record's memory stays with the caller of enrol, which
  // frees it on any code but CCC_OK.
  unregister(o->handle);
  o->diagList = nullptr;
  return CCC_NO_MEMORY;
}

template <typename T>
T *newRecord() {
  // Cleared memory takes the place of a constructor: counts start at 0 and pointers at null, and
  // the New functions set only the fields that start otherwise.
  T *r = (T *)MMFLAT_NewClear((int32_t)sizeof(T), MM_AT(global()));
  if (r == nullptr) dumpGlobal();
  return r;
}

// Registers a new record and makes its diagnostic list; on failure nothing
// stays registered.
int32_t enrol(int32_t kind, CNTXT2_Handle *parent, const char *name, CCC_Object *o) {
  // The registry keeps the header's address as userData, and callbacks and finders cast it back to
  // the full record, so head must stay the first member of each record type. Registration precedes
  // the diagnostic list because makeDiagList needs the handle to undo it.
  int32_t code = CCC_RegistryCode(CNTXT2_New(kind, parent, name, o, &o->handle));
  return code == CCC_OK ? makeDiagList(o) : code;
}

void initRecord(CCC_Sess *) {}
void initRecord(CCC_Stmt *s) {
  STR_Construct(&s->sqlText);
  STR_Construct(&s->cursorName);
  s->moreRows = 1;
}

// A session or statement under its parent's record.
template <typename T>
int32_t newChild(int32_t kind, CNTXT2_Handle *parent, const char *name, T **out) {
  *out = nullptr;
  T *r = newRecord<T>();
  if (r == nullptr) return CCC_NO_MEMORY;
  initRecord(r);
  // The caller sees the record only after this succeeded. On failure the free callback has not
  // released it, since unregister cleared the userData, so it is freed right below.
  int32_t code = enrol(kind, parent, name, &r->head);
  if (code != CCC_OK) {
    MMFLAT_Free(r, MM_AT(global()));
    return code;
  }
  *out = r;
  return CCC_OK;
}

// Steps shared by the lookups: the record, the object and the connection.
bool lookUp(CCC_Comm *comm, CNTXT2_Handle **record) {
  CNTXT2_Handle *h = nullptr;
  if (CNTXT2_Get(comm->request->handle, &h) != CNTXT2_OK) {
    raise(comm, TQ_INVALID_HANDLE);
    return false;
  }
  // Set before the connection and busy checks, so a verb refused by those leaves with object
  // filled in; only an unknown handle leaves it as it was.
  comm->object = (CCC_Object *)h->userData;
  CCC_Conn *conn = connectionOf(h);
  if (conn == nullptr) {
    raise(comm, TQ_INVALID_HANDLE);
    return false;
  }
  comm->conn = conn;
  *record = h;
  return true;
}

bool busy(CCC_Comm *comm) {
  const CCC_Conn *c = comm->conn;
  // A cancel on its way out keeps only the verbs that would free or replace
  // the session away; the diagnostics of the request it cancels, and the
  // next request, go on meanwhile.
  const int32_t verb = comm->request->verb;
  const bool replacesSession = verb == TSP_VERB_DISCONNECT || verb == TSP_VERB_DOCONNECT;
  // With cancelsRunning at 1 and the other two at 0, a disconnect gets TQ_BUSY while other verbs
  // pass. A pending request or an unlocked call holds back every verb that asks.
  if (!c->requestPending && c->unlockedCalls == 0 && !(replacesSession && c->cancelsRunning > 0))
    return false;
  raise(comm, TQ_BUSY);
  return true;
}

// The kind is tested before the busy state, so a handle of the wrong kind is reported as invalid
// even on a busy connection.
int32_t kindLookup(CCC_Comm *comm, int32_t kind) {
  CNTXT2_Handle *h = nullptr;
  if (!lookUp(comm, &h)) return CCC_REFUSED;
  if (h->kind != kind) {
    raise(comm, TQ_INVALID_HANDLE);
    return CCC_REFUSED;
  }
  if (busy(comm)) return CCC_REFUSED;
  // Earlier diagnostics are wiped only once the verb is accepted; a refused verb leaves them
  // readable.
  CCC_Comm_InitError(comm->object);
  return CCC_FOUND;
}

// Serves callers outside the verb path: no verb context is filled, nothing is raised and the busy
// state is not looked at. The cast trusts that T and kind belong together, and `out` is untouched
// when the lookup fails.
template <typename T>
int32_t find(int16_t handle, int32_t kind, T **out) {
  CNTXT2_Handle *h = nullptr;
  if (CNTXT2_Get(handle, &h) != CNTXT2_OK || h->kind != kind) return CCC_NOT_FOUND;
  *out = (T *)h->userData;
  return CCC_OK;
}

}  // namespace

int32_t CCC_RegistryCode(int32_t code) {
  // Codes 3 and 4 are not produced by today's registry; codes from 10 up
  // are reserved for it.
  constexpr int32_t kRegistryNotFound = 3, kRegistryNoOutput = 4, kRegistryReserved = 10;
  static const struct {
    int32_t registry, context;
  } kMap[] = {{CNTXT2_OK, CCC_OK},
              {CNTXT2_NO_MEMORY, CCC_NO_MEMORY},
              {kRegistryNotFound, CCC_NOT_FOUND},
              {kRegistryNoOutput, CCC_REGISTRY},
              {CNTXT2_ID_LIMIT, CCC_HANDLE_LIMIT}};
  for (const auto &row : kMap)
    if (row.registry == code) return row.context;
  // A code without a row becomes CCC_REGISTRY from 10 up and CCC_FAILED below that, so each input
  // has a context code.
  return code >= kRegistryReserved ? CCC_REGISTRY : CCC_FAILED;
}

int32_t CCC_Init(void) {
  int32_t code = CCC_RegistryCode(CNTXT2_Init());
  if (code != CCC_OK) return code;
  const struct {
    int32_t number;
    CNTXT2_CallBack function;
  } kCallbacks[] = {{CNTXT2_CB_FREE_CONNECTION, CCC_Conn_FreeCB},
                    {CNTXT2_CB_FREE_SESSION, CCC_Sess_FreeCB},
                    {CNTXT2_CB_FREE_STATEMENT, CCC_Stmt_FreeCB}};
  for (const auto &cb : kCallbacks) {
    code = CCC_RegistryCode(CNTXT2_InstallCallback(cb.number, cb.function));
    if (code != CCC_OK) {
      // Without its callback a kind of record would leave the registry with everything it owns
      // still allocated, so one failed installation shuts the registry again.
      CNTXT2_Exit();
      return code;
    }
  }
  return CCC_OK;
}

int32_t CCC_Exit(void) { return CCC_RegistryCode(CNTXT2_Exit()); }

/* ----- creation and freeing ----- */

int32_t CCC_Conn_New(const char *name, CCC_Conn **conn) {
  *conn = nullptr;
  CCC_Conn *c = newRecord<CCC_Conn>();
  if (c == nullptr) return CCC_NO_MEMORY;
  STR_String *strings[] = {&c->host,
                           &c->port,
                           &c->ldapDn,
                           &c->dataSource,
                           &c->applicationName,
                           &c->objectKey,
                           &c->operationTarget,
                           &c->coreCodePage,
                           &c->clientCodePage,
                           &c->serverCodePage,
                           &c->newServerCodePage};
  // Done before the first step that can fail, so the strings are valid by the time the record is
  // registered and its free callback can reach them.
  for (STR_String *s : strings) STR_Construct(s);
  c->bufferSize = CCC_BUFFER_SIZE;
  c->connectTimeout = CCC_CONNECT_TIMEOUT;
  c->chaining = 1;
  c->optionMask = CCC_OPTION_MASK;
  c->encryptionKind = CCC_ENCRYPTION_NONE_AGREED;
  c->serverDmVersion = -1;

  // Holds for a failure of either stack or of the session; when all three exist, enrol supplies
  // the code instead.
  int32_t code = CCC_NO_MEMORY;
  // Each branch nulls the member whose creation failed, so the cleanup below frees exactly what
  // was made. The log stack has to exist before the session, which reports its errors there.
  if (ERRLIB_ErrorStack_Create(&c->diagStack) != 0) {
    c->diagStack = nullptr;
  } else if (ERRLIB_ErrorStack_Create(&c->logStack) != 0) {
    c->logStack = nullptr;
  } else if (SESMGR_Session_Create(gCCU.sesManager, &c->session, c->logStack) != 0) {
    CCU_DumpErrorStack(c->logStack);
    c->session = nullptr;
  } else {
    // A connection has no parent. Sessions and statements are registered beneath it, and
    // connectionOf climbs until it gets here.
    code = enrol(CNTXT2_KIND_CONNECTION, nullptr, name, &c->head);
  }
  if (code == CCC_OK) {
    *conn = c;
    return CCC_OK;
  }
  // Undone in reverse order: destroying the session still writes to the log stack, so that stack
  // goes after it.
  if (c->session != nullptr) checked(SESMGR_Session_Destroy(c->session, c->logStack), c->logStack);
  if (c->logStack != nullptr) ERRLIB_ErrorStack_Destroy(c->logStack);
  if (c->diagStack != nullptr) ERRLIB_ErrorStack_Destroy(c->diagStack);
  MMFLAT_Free(c, MM_AT(global()));
  return code;
}

int32_t CCC_Sess_New(CCC_Conn *conn, const char *name, CCC_Sess **sess) {
  // The connection's registry entry becomes the parent, which is what lets a session or statement
  // handle lead back to its connection.
  return newChild(CNTXT2_KIND_SESSION, conn->head.handle, name, sess);
}

int32_t CCC_Stmt_New(CNTXT2_Handle *session, const char *name, CCC_Stmt **stmt) {
  return newChild(CNTXT2_KIND_STATEMENT, session, name, stmt);
}

int32_t CCC_Conn_Free(CCC_Conn *conn) {
  // The releasing is done by CCC_Conn_FreeCB, which also frees the record, so conn must not be
  // used after this call.
  CNTXT2_Free(conn->head.handle);
  return CCC_OK;
}

int32_t CCC_Sess_Free(CCC_Sess *sess) {
  CNTXT2_Free(sess->head.handle);
  return CCC_OK;
}

int32_t CCC_Stmt_Free(CCC_Stmt *stmt) {
  CNTXT2_Free(stmt->head.handle);
  return CCC_OK;
}

void CCC_Conn_DoDisconnect(CCC_Conn *conn) {
  // While the lock is released the connection stays registered: it reads as
  // busy to every other verb and as not connected to a cancel.
  int32_t pending = conn->requestPending;
  conn->requestPending = 1;
  conn->connected = 0;
  int32_t result;
  {
    // The guard's block ends right after the session call, so the lock is held again before
    // another field of conn is touched.
    CS_ReverseGuard open(&gCCU.lock);
    result = SESMGR_Session_Disconnect(conn->session, conn->logStack, conn->diagStack);
  }
  // Put back rather than cleared, because the caller may be in the middle of a request that had
  // set it already.
  conn->requestPending = pending;
  // A failed disconnect is only dumped: connected stays 0 and the token and security context go
  // all the same.
  if (result != 0) {
    CCU_DumpErrorStack(conn->logStack);
    CCU_DumpErrorStack(conn->diagStack);
  }
  releaseSecurity(conn);
}

void CCC_Conn_CheckLink(CCC_Conn *conn) {
  // A connection already marked dead is not asked again, and nothing here takes the mark back.
  if (!conn->connected || conn->dead) return;
  // Busy to every other verb while the lock is released, as in a disconnect.
  int32_t pending = conn->requestPending;
  conn->requestPending = 1;
  int32_t result;
  {
    CS_ReverseGuard open(&gCCU.lock);
    result = SESMGR_Session_Check(conn->session, conn->logStack, conn->diagStack);
  }
  conn->requestPending = pending;
  if (result != 0) {
    // connected keeps its value, so freeing a dead connection still goes through
    // CCC_Conn_DoDisconnect.
    conn->dead = 1;
    CCU_DumpErrorStack(conn->logStack);
    CCU_DumpErrorStack(conn->diagStack);
  }
}

int32_t CCC_Stmt_FreeCB(CNTXT2_Handle *handle) {
  CCC_Stmt *s = (CCC_Stmt *)handle->userData;
  // Null when a New function backed out through unregister: the record is then freed by that
  // function, not here.
  if (s == nullptr) return 0;
  freeDiagnostics(&s->head);
  CCC_Comm_RemoveCachedProvides(&s->head);
  CCC_Stmt_CloseCursor(s);
  CCC_Stmt_RemoveDescrCursor(s);
  CCC_Stmt_RemoveDescrParam(s);
  // This kind stands for the whole parameter array, output parameters included.
  CCC_Stmt_RemoveVars(s, TSP_VAR_INPUT);
  CCC_Stmt_RemoveVars(s, TSP_VAR_COLUMN);
  STR_String *strings[] = {&s->sqlText, &s->cursorName};
  releaseStrings(strings, sizeof strings / sizeof *strings);
  PartialBindListDelete(s->bindWaiting);
  PartialBindListDelete(s->bindSent);
  s->bindWaiting = s->bindSent = nullptr;
  freeText(&s->partialFetch.buffer);
  MMFLAT_Free(s, MM_AT(global()));
  // The registry's entry still exists at this point; clearing the pointer keeps it from leading to
  // freed memory.
  handle->userData = nullptr;
  return 0;
}

int32_t CCC_Sess_FreeCB(CNTXT2_Handle *handle) {
  CCC_Sess *s = (CCC_Sess *)handle->userData;
  if (s == nullptr) return 0;
  freeDiagnostics(&s->head);
  CCC_Comm_RemoveCachedProvides(&s->head);
  // The layouts hold owned item arrays, the only memory a session has beyond its common header.
  freeLayout(&s->columnLayout);
  freeLayout(&s->paramLayout);
  MMFLAT_Free(s, MM_AT(global()));
  handle->userData = nullptr;
  return 0;
}

int32_t CCC_Conn_FreeCB(CNTXT2_Handle *handle) {
  CCC_Conn *c = (CCC_Conn *)handle->userData;
  if (c == nullptr) return 0;
  ERRLIB_ErrorStack *st = global();
  freeDiagnostics(&c->head);
  CCC_Comm_RemoveCachedProvides(&c->head);
  if (c->desEncrypt != nullptr) checked(DES_DeleteContext(c->desEncrypt, st), st);
  if (c->desDecrypt != nullptr) checked(DES_DeleteContext(c->desDecrypt, st), st);
  if (c->swap1 != nullptr) checked(ByteSwap_DeleteContext(c->swap1, st), st);
  if (c->swap2 != nullptr) checked(ByteSwap_DeleteContext(c->swap2, st), st);
  c->desEncrypt = c->desDecrypt = nullptr;
  c->swap1 = c->swap2 = nullptr;
  if (c->buffer != nullptr) checked(BUFMGR_Buf_Free(c->buffer, st), st);
  c->buffer = nullptr;
  STRM_Free(c->stream);
  c->stream = nullptr;
  // The session has to be closed before it is destroyed, and both calls write to the error stacks,
  // which is why those are destroyed only afterwards.
  if (c->connected) CCC_Conn_DoDisconnect(c);
  checked(SESMGR_Session_Destroy(c->session, c->logStack), c->logStack);
  c->session = nullptr;
  ERRLIB_ErrorStack_Destroy(c->diagStack);
  ERRLIB_ErrorStack_Destroy(c->logStack);
  c->diagStack = c->logStack = nullptr;
  STR_String *codePages[] = {&c->coreCodePage, &c->clientCodePage, &c->serverCodePage,
                             &c->newServerCodePage};
  releaseStrings(codePages, sizeof codePages / sizeof *codePages);
  // Only cleared, not freed: the transliterator belongs to the cache released on the next line.
  // passThrough is the connection's own and is freed separately.
  c->translit = nullptr;
  CC_FreeTransliteratorCache(&c->translitCache);
  if (c->passThrough != nullptr) c->passThrough->Free(c->passThrough, st);
  c->passThrough = nullptr;
  STR_String *settings[] = {
      &c->host,  &c->port, &c->dataSource, &c->applicationName, &c->objectKey, &c->operationTarget,
      &c->ldapDn};
  releaseStrings(settings, sizeof settings / sizeof *settings);
  freeText(&c->conversion);
  // Needed for a connection that holds a token or context without being connected, since it
  // skipped the disconnect above.
  releaseSecurity(c);
  checked(VGSSFactory_Destroy(c->factory, st), st);
  c->factory = nullptr;
  MMFLAT_Free(c, MM_AT(st));
  handle->userData = nullptr;
  return 0;
}

/* ----- lookups ----- */

int32_t CCC_Comm_GetVerbCntxt(CCC_Comm *comm, int32_t reset, int32_t busyCheck) {
  CNTXT2_Handle *h = nullptr;
  if (!lookUp(comm, &h)) return CCC_REFUSED;
  // With both flags 0, a handle of any kind is accepted even on a busy connection and its
  // diagnostics are kept, which suits a verb that reads them.
  if (busyCheck && busy(comm)) return CCC_REFUSED;
  if (reset) CCC_Comm_InitError(comm->object);
  return CCC_FOUND;
}

int32_t CCC_Comm_GetTypedVerbCntxt(CCC_Comm *comm, int32_t kind, int32_t reset, int32_t busyCheck) {
  CNTXT2_Handle *h = nullptr;
  if (!lookUp(comm, &h)) return CCC_REFUSED;
  // Here the busy test precedes the kind test, the reverse of kindLookup: a handle of the wrong
  // kind on a busy connection gives TQ_BUSY.
  if (busyCheck && busy(comm)) return CCC_REFUSED;
  if (h->kind != kind) {
    raise(comm, TQ_INVALID_HANDLE);
    return CCC_REFUSED;
  }
  if (reset) CCC_Comm_InitError(comm->object);
  return CCC_FOUND;
}

int32_t CCC_Conn_GetVerbCntxt(CCC_Comm *comm) { return kindLookup(comm, CNTXT2_KIND_CONNECTION); }

int32_t CCC_Sess_GetVerbCntxt(CCC_Comm *comm) { return kindLookup(comm, CNTXT2_KIND_SESSION); }

int32_t CCC_Stmt_GetVerbCntxt(CCC_Comm *comm) { return kindLookup(comm, CNTXT2_KIND_STATEMENT); }

int32_t CCC_Conn_Find(int16_t handle, CCC_Conn **conn) {
  return find(handle, CNTXT2_KIND_CONNECTION, conn);
}

int32_t CCC_Sess_Find(int16_t handle, CCC_Sess **sess) {
  return find(handle, CNTXT2_KIND_SESSION, sess);
}

int32_t CCC_Stmt_Find(int16_t handle, CCC_Stmt **stmt) {
  return find(handle, CNTXT2_KIND_STATEMENT, stmt);
}

// Accepts a record of any kind and does not ask for a connection above it. Both outputs are left
// alone when the id is unknown.
int32_t CCC_Comm_Find(int16_t handle, CCC_Object **object, CNTXT2_Handle **record) {
  CNTXT2_Handle *h = nullptr;
  if (CNTXT2_Get(handle, &h) != CNTXT2_OK) return CCC_NOT_FOUND;
  *object = (CCC_Object *)h->userData;
  *record = h;
  return CCC_OK;
}

/* ----- diagnostics ----- */

void CCC_Comm_InitError(CCC_Object *object) {
  // Relies on diagList being set, which holds from a successful enrol until the free callback
  // runs.
  object->diagCount = 0;
  // Most verbs find the list empty already.
  const LIST_Handle *l = object->diagList;
  if (l->head != nullptr || l->tail != nullptr || l->cursor != nullptr)
    DLIST_Reinit(object->diagList, global());
}

void CCC_Comm_ClientErrorID(CCC_Comm *comm, int32_t number, int32_t verb) {
  char message[CCU_MESSAGE_CAPACITY];
  CCU_ErrorString(number, MOD_CLIENT, message);
  CCC_Comm_ClientErrorMessage(comm, number, verb, message);
}

void CCC_Comm_ClientErrorMessage(CCC_Comm *comm, int32_t number, int32_t verb,
                                 const char *message) {
  // Raised before the object is looked at, so the caller learns of the error even if no diagnostic
  // can be stored.
  raise(comm, TQ_ERROR);
  if (comm->object == nullptr) return;
  DLIST_Diag *d = addDiag(comm, TSP_COMPONENT_CLIENT);
  if (d == nullptr) return;
  // Replaces the running verb that addDiag filled in with the one the caller names.
  d->function = verb;
  if (message != nullptr) {
    // Longer text is cut. The terminator still fits, because addDiag asks for CCC_DIAG_CAPACITY,
    // one byte more than TSP_DIAG_TEXT_MAX.
    size_t n = strnlen(message, TSP_DIAG_TEXT_MAX);
    memcpy(d->text, message, n);
    d->text[n] = '\0';
  }
  d->messageNumber = messageNumber(MOD_CLIENT, number);
}

void CCC_Comm_NetworkError(CCC_Comm *comm, ERRLIB_ErrorStack *stack) {
  // Done before any return, so the connection counts as dead even when no diagnostic can be made.
  if (comm->conn != nullptr) comm->conn->dead = 1;
  raise(comm, TQ_ERROR);
  if (comm->object == nullptr || stack == nullptr) return;
  int32_t count = 0;
  // Each pass handles the first error and then releases it; the loop relies on that release to
  // bring the count down to 0.
  while (ERRLIB_ErrorStack_GetNumberofErrors(stack, &count) == 0 && count > 0) {
    DLIST_Diag *d = addDiag(comm, TSP_COMPONENT_LOWER);
    // Errors not yet recorded are given up here, and the clearing after the loop drops them.
    if (d == nullptr) break;
    ERRLIB_Error *e = nullptr;
    ERRLIB_ErrorStack_GetFirstError(stack, &e);
    char message[CCU_MESSAGE_CAPACITY];
    CCU_ErrorString(e->id, e->origin, message, e->params != nullptr ? e->params : "");
    size_t n = strnlen(message, TSP_DIAG_TEXT_MAX);
    memcpy(d->text, message, n);
    d->text[n] = '\0';
    // The number is built from the module that raised the error, not from the client as in the
    // other recorders.
    d->messageNumber = messageNumber(e->origin, e->id);
    ERRLIB_Error_Release(e, stack);
  }
  ERRLIB_ErrorStack_Clear(stack);
}

void CCC_Comm_VGSSError(CCC_Comm *comm, VGSS_Context *context, uint32_t major, int32_t minor) {
  raise(comm, TQ_ERROR);
  if (comm->object == nullptr) return;
  DLIST_Diag *d = addDiag(comm, TSP_COMPONENT_CLIENT);
  if (d == nullptr) return;
  // Leaves out the terminator's byte, which is written by hand below so that a text filling the
  // whole capacity still ends.
  int32_t capacity = TSP_DIAG_TEXT_MAX;
  int32_t outMinor = 0;
  VGSS_ErrorMessage(context, gCCU.msgManager, kLanguage, major, minor, d->text, &capacity,
                    &outMinor);
  d->text[TSP_DIAG_TEXT_MAX] = '\0';
  int32_t number = 0;
  // A status without a number of its own falls back to the general client message for security
  // states.
  if (VGSS_MapVGSSStatesToTwError(context, major, minor, &number, &outMinor) != 0)
    number = messageNumber(MOD_CLIENT, CLERR_VGSS_STATUS);
  d->messageNumber = number;
}

/* ----- cached provides ----- */

int32_t CCC_Comm_AddCachedProvide(CCC_Object *object, const TSPProvide *provide) {
  // The type is tested before the value, so an unsupported type gives CCC_BAD_TYPE even with a
  // null value.
  if (provide->type != TSP_PROVIDE_INTEGER && provide->type != TSP_PROVIDE_STRING)
    return CCC_BAD_TYPE;
  if (provide->value == nullptr) return CCC_FAILED;
  ERRLIB_ErrorStack *st = global();
  void *value = nullptr;
  if (provide->type == TSP_PROVIDE_INTEGER) {
    value = MMFLAT_New((int32_t)sizeof(int32_t), MM_AT(st));
    if (value != nullptr) memcpy(value, provide->value, sizeof(int32_t));
  } else {
    value = MMFLAT_StrDup((const char *)provide->value, MM_AT(st));
  }
  CCC_CachedProvide *grown = nullptr;
  // The array grows only if the copy was made, so a null `grown` covers both failures and a single
  // exit frees the copy and leaves the count alone.
  if (value != nullptr)
    grown = (CCC_CachedProvide *)MMFLAT_Resize(
        object->cached, (int32_t)sizeof(CCC_CachedProvide) * (object->cachedCount + 1), MM_AT(st));
  if (grown == nullptr) {
    MMFLAT_Free(value, MM_AT(st));
    dumpGlobal();
    return CCC_NO_MEMORY;
  }
  // With two entries cached, the resize makes room for three and this fills index 2. Existing ids
  // are not searched, so one given twice is kept twice, in order.
  grown[object->cachedCount] = CCC_CachedProvide{provide->id, provide->type, value};
  object->cached = grown;
  object->cachedCount++;
  // The flag goes with a non-empty array; CCC_Comm_RemoveCachedProvides clears both together.
  object->pending |= CCC_PENDING_PROVIDES;
  return CCC_OK;
}

void CCC_Comm_RemoveCachedProvides(CCC_Object *object) {
  for (int32_t i = 0; i < object->cachedCount; i++)
    MMFLAT_Free(object->cached[i].value, MM_AT(global()));
  MMFLAT_Free(object->cached, MM_AT(global()));
  object->cached = nullptr;
  object->cachedCount = 0;
  object->pending &= ~CCC_PENDING_PROVIDES;
}

/* ----- statement operations ----- */

void CCC_Stmt_CloseCursor(CCC_Stmt *stmt) {
  STRM_Free(stmt->fetchStream);
  stmt->fetchStream = nullptr;
  if (stmt->fetchBuffer != nullptr) checked(BUFMGR_Buf_Free(stmt->fetchBuffer, global()), global());
  stmt->fetchBuffer = nullptr;
  stmt->fetchMode = 0;
  stmt->rowsRemaining = 0;
  // The same start value as in initRecord, so the next cursor begins as on a new statement.
  stmt->moreRows = 1;
}

void CCC_Stmt_InitCursor(CCC_Stmt *stmt) {
  for (int32_t i = 0; i < stmt->columns.count; i++) {
    CCC_Var *v = &stmt->columns.vars[i];
    // Only the fill marks go back to 0. Buffers and capacities stay, so the next values overwrite
    // the old ones without a new allocation.
    v->data.used = v->lengths.used = v->indicators.used = 0;
  }
}

void CCC_Stmt_RemoveDescrCursor(CCC_Stmt *stmt) { freeDescribeCache(&stmt->columnDescr); }

void CCC_Stmt_RemoveDescrParam(CCC_Stmt *stmt) { freeDescribeCache(&stmt->paramDescr); }

int32_t CCC_Stmt_RemoveVars(CCC_Stmt *stmt, int32_t kind) {
  switch (kind) {
    case 0:
      removeArray(&stmt->columns);
      removeArray(&stmt->params);
      // The flag sums up the parameter array, so it has to fall whenever that array goes.
      stmt->outputParams = 0;
      return CCC_OK;
    case TSP_VAR_COLUMN: removeArray(&stmt->columns); return CCC_OK;
    case TSP_VAR_INPUT:
      removeArray(&stmt->params);
      stmt->outputParams = 0;
      return CCC_OK;
    // Kinds 5 and 6 end here too, although arrayOf maps them to the parameters: that array is
    // removed as a whole, through kind 2 or 0.
    default: return CCC_BAD_KIND;
  }
}

void CCC_Stmt_FreeIntBuffers(CCC_Stmt *stmt) {
  for (int32_t i = 0; i < stmt->columns.count; i++) freeVarBuffers(&stmt->columns.vars[i]);
}

void PartialBindHolderDelete(PartialBindHolder *packet) {
  if (packet == nullptr) return;
  // request, text and buffer are this packet's own. comm is part of the packet and a copy, so what
  // it points to is left alone.
  MMFLAT_Free(packet->request, MM_AT(global()));
  MMFLAT_Free(packet->text, MM_AT(global()));
  MMFLAT_Free(packet->buffer, MM_AT(global()));
  MMFLAT_Free(packet, MM_AT(global()));
}

void PartialBindListDelete(PartialBindHolder *first) {
  while (first != nullptr) {
    // Read before the packet that holds it is freed.
    PartialBindHolder *next = first->next;
    PartialBindHolderDelete(first);
    first = next;
  }
}

/* ----- variables ----- */

int32_t CCC_Var_New(CCC_Stmt *stmt, const TqVarDef *def, CCC_Var **var) {
  *var = nullptr;
  if (!CCU_ValidTSPType(def->type)) return CCC_BAD_TYPE;
  int32_t size = def->size;
  // Checked through a local copy, since def is read-only here and the variable keeps whatever size
  // comes back.
  if (!CCU_ValidTSPSize(def->type, &size)) return CCC_BAD_SIZE;
  TransliterationHandle *translit = nullptr;
  int32_t charSize = 1;
  if (def->type == TSP_TYPE_STRING) {
    translit = CCU_GetTransliterator(connectionOf(stmt->head.handle), def->encoding);
    // One character can take several bytes in the local encoding, so a string's buffer is sized
    // for the largest. Without a transliterator one byte per character is assumed.
    if (translit != nullptr) charSize = translit->GetMaxBytesPerCharLocal(translit);
  }
  int64_t elementSize = CCU_TSPBufferSize(def->type, size, charSize);
  // Tested while still 64 bits wide; past this point the cast to elementSize cannot lose anything.
  if (elementSize > INT32_MAX) return CCC_TOO_LARGE;
  STR_String name;
  STR_Construct(&name);
  if (def->name != nullptr && STR_Set(&name, def->name, global()) != 0) {
    dumpGlobal();
    return CCC_NO_MEMORY;
  }
  CCC_VarArray *a = arrayOf(stmt, def->kind);
  CCC_Var *grown = nullptr;
  if (a != nullptr)
    grown = (CCC_Var *)MMFLAT_Resize(a->vars, (int32_t)sizeof(CCC_Var) * (a->count + 1),
                                     MM_AT(global()));
  // Two failures meet here, an unknown kind (no array) and no memory for the array. The name copy
  // is released in both cases, as no record has taken it yet.
  if (grown == nullptr) {
    STR_Deconstruct(&name, global());
    if (a == nullptr) return CCC_BAD_KIND;
    dumpGlobal();
    return CCC_NO_MEMORY;
  }
  a->vars = grown;
  CCC_Var *v = &a->vars[a->count++];
  bool column = def->kind == TSP_VAR_COLUMN;
  *v = CCC_Var{};
  v->notSent = 1;
  // The struct copy hands the string over to the record, so the local name must not be
  // deconstructed from here on.
  v->name = name;
  // count was raised when the slot was taken, so the first variable has index 0 and id 1.
  v->id = (int16_t)a->count;
  v->kind = def->kind;
  v->type = def->type;
  v->size = size;
  v->elementSize = (int32_t)elementSize;
  // Depends on the record having been cleared above: installBuffer looks at the old owned flag and
  // would otherwise free whatever pointer the resized memory held.
  installBuffer(&v->data, def->data, column);
  installBuffer(&v->lengths, def->length, column);
  installBuffer(&v->indicators, def->indicator, column);
  v->ordinal = def->ordinal;
  v->sqlType = def->sqlType;
  v->precision = def->precision;
  v->scale = def->scale;
  v->translit = translit;
  if (def->kind == TSP_VAR_OUTPUT || def->kind == TSP_VAR_INOUT) stmt->outputParams = 1;
  *var = v;
  return CCC_OK;
}

int32_t CCC_Var_Find(CCC_Stmt *stmt, int32_t id, int32_t kind, CCC_Var **var) {
  CCC_VarArray *a = arrayOf(stmt, kind);
  if (a == nullptr) return CCC_BAD_KIND;
  if (var == nullptr) return CCC_NO_OUTPUT;
  // With three variables, id 3 gives vars[2], while 0, 4 and negative ids are not found.
  if (id < 1 || id > a->count) return CCC_NOT_FOUND;
  *var = &a->vars[id - 1];
  return CCC_OK;
}

int32_t CCC_Var_FindName(CCC_Stmt *stmt, const char *name, int32_t kind, CCC_Var **var) {
  CCC_VarArray *a = arrayOf(stmt, kind);
  if (a == nullptr) return CCC_BAD_KIND;
  if (var == nullptr) return CCC_NO_OUTPUT;
  // A null name is compared as an empty one, because strcmp accepts no null pointer.
  const char *wanted = name != nullptr ? name : "";
  for (int32_t i = 0; i < a->count; i++) {
    if (strcmp(text(&a->vars[i].name), wanted) == 0) {
      *var = &a->vars[i];
      return CCC_OK;
    }
  }
  return CCC_NOT_FOUND;
}

int32_t CCC_Var_InitBuffer(CCC_Var *var, void *data, int32_t *lengths, int32_t *indicators) {
  bool column = var->kind == TSP_VAR_COLUMN;
  installBuffer(&var->data, data, column);
  installBuffer(&var->lengths, lengths, column);
  installBuffer(&var->indicators, indicators, column);
  return CCC_OK;
}

int32_t CCC_Var_GetPtr(CCC_Var *var, void **data, int32_t **length, int32_t **indicator) {
  // Buffers of the caller's (the usual case of a fetch) never grow.
  if (var->data.owned || var->lengths.owned || var->indicators.owned) {
    // Data counts bytes and the other two count entries, hence the different units. On a first
    // call with elementSize 4, data grows to 40 bytes and each array to 10 entries, also 40 bytes.
    int32_t code =
        grow(&var->data, 1, var->elementSize, (int64_t)CCC_VAR_GROWTH * var->elementSize);
    if (code == CCC_OK) code = grow(&var->lengths, kArrayEntrySize, 1, CCC_VAR_GROWTH);
    if (code == CCC_OK) code = grow(&var->indicators, kArrayEntrySize, 1, CCC_VAR_GROWTH);
    // No pointer is given out on failure. A buffer that did grow keeps its new room, which a later
    // call then finds.
    if (code != CCC_OK) return code;
  }
  *data = var->data.data != nullptr ? (char *)var->data.data + var->data.used : nullptr;
  *length =
      var->lengths.data != nullptr ? (int32_t *)var->lengths.data + var->lengths.used : nullptr;
  *indicator = var->indicators.data != nullptr
                   ? (int32_t *)var->indicators.data + var->indicators.used
                   : nullptr;
  // used is not advanced here, so repeated calls give the same places until it is raised
  // elsewhere.
  return CCC_OK;
}
