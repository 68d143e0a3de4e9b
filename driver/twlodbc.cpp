/*
 * Exports the driver's ODBC entry points and turns each call on a raw handle into an operation on
 * the object behind it. A large group is generated by forwarding rows that check the handle's
 * kind, cast it and call the member of the same name. The calls written by hand need more:
 * allocation and release of handles, connection sharing, transaction end, descriptor copy and
 * diagnostics. Sharing links several of them: a narrow connect records the connection in per-task
 * data, a later connection allocation may hand out the same object again, and SQLFreeHandle counts
 * the holders down before it deletes it.
 */
#include "driver/twlodbc.h"

#include "driver/twlconn.h"
#include "foundation/catstr.h"
#include "foundation/mds.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/baseenv.h"
#include "odbc/connection/baseerror.h"
#include "odbc/connection/basehandle.h"
#include "odbc/connection/baseworkarounds.h"
#include "odbc/statement/basestmt.h"

// Never call an exported SQL name from inside the driver: under a driver
// manager it would bind to the manager's. Call the object's operation.

// ---------------------------------------------------------------- forwarding
// One row per export: name, parameters (the handle named h), arguments. A
// handle that is not a live one of the row's kind is refused unread.
#define TWL_FORWARD(Class, kind, name, params, args)          \
  extern "C" SQLRETURN SQL_API name params {                  \
    if (!BaseHandles::is(h, kind)) return SQL_INVALID_HANDLE; \
    return static_cast<Class *>(h)->name args;                \
  }
// Each shorthand ties a handle kind to the class its objects are cast to. The two must agree,
// because static_cast checks nothing at run time and the kind test is the one guard before it.
#define TWL_STMT(name, params, args) TWL_FORWARD(BaseStatement, SQL_HANDLE_STMT, name, params, args)
#define TWL_DBC(name, params, args) TWL_FORWARD(BaseConnection, SQL_HANDLE_DBC, name, params, args)
#define TWL_ENV(name, params, args) TWL_FORWARD(BaseEnv, SQL_HANDLE_ENV, name, params, args)
#define TWL_DESC(name, params, args) \
  TWL_FORWARD(BaseDescriptor, SQL_HANDLE_DESC, name, params, args)

// The handle becomes the object, so it is absent from the argument list; the other parameters pass
// through in the order they arrive. The name serves both as the export and as the member called,
// so a new row needs a member of exactly that name in the class.
TWL_STMT(SQLBindCol, (SQLHSTMT h, SQLUSMALLINT c, SQLSMALLINT t, SQLPOINTER v, SQLLEN n, SQLLEN *i),
         (c, t, v, n, i))
TWL_STMT(SQLBindParameter,
         (SQLHSTMT h, SQLUSMALLINT p, SQLSMALLINT io, SQLSMALLINT ct, SQLSMALLINT st, SQLULEN s,
          SQLSMALLINT d, SQLPOINTER v, SQLLEN n, SQLLEN *i),
         (p, io, ct, st, s, d, v, n, i))
TWL_STMT(SQLColAttribute,
         (SQLHSTMT h, SQLUSMALLINT c, SQLUSMALLINT f, SQLPOINTER t, SQLSMALLINT n, SQLSMALLINT *l,
          SQLLEN *v),
         (c, f, t, n, l, v))
TWL_STMT(SQLDescribeCol,
         (SQLHSTMT h, SQLUSMALLINT c, SQLCHAR *b, SQLSMALLINT n, SQLSMALLINT *l, SQLSMALLINT *t,
          SQLULEN *s, SQLSMALLINT *d, SQLSMALLINT *u),
         (c, b, n, l, t, s, d, u))
TWL_STMT(SQLDescribeParam,
         (SQLHSTMT h, SQLUSMALLINT p, SQLSMALLINT *t, SQLULEN *s, SQLSMALLINT *d, SQLSMALLINT *u),
         (p, t, s, d, u))
TWL_STMT(SQLGetCursorName, (SQLHSTMT h, SQLCHAR *b, SQLSMALLINT n, SQLSMALLINT *l), (b, n, l))
TWL_STMT(SQLGetStmtAttr, (SQLHSTMT h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n, SQLINTEGER *l),
         (a, v, n, l))
TWL_STMT(SQLNumParams, (SQLHSTMT h, SQLSMALLINT *n), (n))
TWL_STMT(SQLNumResultCols, (SQLHSTMT h, SQLSMALLINT *n), (n))
TWL_STMT(SQLPrepare, (SQLHSTMT h, SQLCHAR *t, SQLINTEGER n), (t, n))
TWL_STMT(SQLSetCursorName, (SQLHSTMT h, SQLCHAR *b, SQLSMALLINT n), (b, n))
TWL_STMT(SQLSetScrollOptions, (SQLHSTMT h, SQLUSMALLINT c, SQLLEN k, SQLUSMALLINT r), (c, k, r))
TWL_STMT(SQLSetStmtAttr, (SQLHSTMT h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n), (a, v, n))
TWL_STMT(SQLCancel, (SQLHSTMT h), ())
TWL_STMT(SQLColumnPrivileges,
         (SQLHSTMT h, SQLCHAR *c, SQLSMALLINT cl, SQLCHAR *s, SQLSMALLINT sl, SQLCHAR *t,
          SQLSMALLINT tl, SQLCHAR *o, SQLSMALLINT ol),
         (c, cl, s, sl, t, tl, o, ol))
TWL_STMT(SQLColumns,
         (SQLHSTMT h, SQLCHAR *c, SQLSMALLINT cl, SQLCHAR *s, SQLSMALLINT sl, SQLCHAR *t,
          SQLSMALLINT tl, SQLCHAR *o, SQLSMALLINT ol),
         (c, cl, s, sl, t, tl, o, ol))
TWL_STMT(SQLForeignKeys,
         (SQLHSTMT h, SQLCHAR *pc, SQLSMALLINT pcl, SQLCHAR *ps, SQLSMALLINT psl, SQLCHAR *pt,
          SQLSMALLINT ptl, SQLCHAR *fc, SQLSMALLINT fcl, SQLCHAR *fs, SQLSMALLINT fsl, SQLCHAR *ft,
          SQLSMALLINT ftl),
         (pc, pcl, ps, psl, pt, ptl, fc, fcl, fs, fsl, ft, ftl))
TWL_STMT(SQLGetTypeInfo, (SQLHSTMT h, SQLSMALLINT t), (t))
TWL_STMT(SQLPrimaryKeys,
         (SQLHSTMT h, SQLCHAR *c, SQLSMALLINT cl, SQLCHAR *s, SQLSMALLINT sl, SQLCHAR *t,
          SQLSMALLINT tl),
         (c, cl, s, sl, t, tl))
TWL_STMT(SQLProcedureColumns,
         (SQLHSTMT h, SQLCHAR *c, SQLSMALLINT cl, SQLCHAR *s, SQLSMALLINT sl, SQLCHAR *p,
          SQLSMALLINT pl, SQLCHAR *o, SQLSMALLINT ol),
         (c, cl, s, sl, p, pl, o, ol))
TWL_STMT(SQLProcedures,
         (SQLHSTMT h, SQLCHAR *c, SQLSMALLINT cl, SQLCHAR *s, SQLSMALLINT sl, SQLCHAR *p,
          SQLSMALLINT pl),
         (c, cl, s, sl, p, pl))
TWL_STMT(SQLSpecialColumns,
         (SQLHSTMT h, SQLUSMALLINT i, SQLCHAR *c, SQLSMALLINT cl, SQLCHAR *s, SQLSMALLINT sl,
          SQLCHAR *t, SQLSMALLINT tl, SQLUSMALLINT sc, SQLUSMALLINT n),
         (i, c, cl, s, sl, t, tl, sc, n))
TWL_STMT(SQLStatistics,
         (SQLHSTMT h, SQLCHAR *c, SQLSMALLINT cl, SQLCHAR *s, SQLSMALLINT sl, SQLCHAR *t,
          SQLSMALLINT tl, SQLUSMALLINT u, SQLUSMALLINT a),
         (c, cl, s, sl, t, tl, u, a))
TWL_STMT(SQLTablePrivileges,
         (SQLHSTMT h, SQLCHAR *c, SQLSMALLINT cl, SQLCHAR *s, SQLSMALLINT sl, SQLCHAR *t,
          SQLSMALLINT tl),
         (c, cl, s, sl, t, tl))
TWL_STMT(SQLTables,
         (SQLHSTMT h, SQLCHAR *c, SQLSMALLINT cl, SQLCHAR *s, SQLSMALLINT sl, SQLCHAR *t,
          SQLSMALLINT tl, SQLCHAR *y, SQLSMALLINT yl),
         (c, cl, s, sl, t, tl, y, yl))
TWL_STMT(SQLColumnPrivilegesW,
         (SQLHSTMT h, SQLWCHAR *c, SQLSMALLINT cl, SQLWCHAR *s, SQLSMALLINT sl, SQLWCHAR *t,
          SQLSMALLINT tl, SQLWCHAR *o, SQLSMALLINT ol),
         (c, cl, s, sl, t, tl, o, ol))
TWL_STMT(SQLColumnsW,
         (SQLHSTMT h, SQLWCHAR *c, SQLSMALLINT cl, SQLWCHAR *s, SQLSMALLINT sl, SQLWCHAR *t,
          SQLSMALLINT tl, SQLWCHAR *o, SQLSMALLINT ol),
         (c, cl, s, sl, t, tl, o, ol))
TWL_STMT(SQLForeignKeysW,
         (SQLHSTMT h, SQLWCHAR *pc, SQLSMALLINT pcl, SQLWCHAR *ps, SQLSMALLINT psl, SQLWCHAR *pt,
          SQLSMALLINT ptl, SQLWCHAR *fc, SQLSMALLINT fcl, SQLWCHAR *fs, SQLSMALLINT fsl,
          SQLWCHAR *ft, SQLSMALLINT ftl),
         (pc, pcl, ps, psl, pt, ptl, fc, fcl, fs, fsl, ft, ftl))
TWL_STMT(SQLPrimaryKeysW,
         (SQLHSTMT h, SQLWCHAR *c, SQLSMALLINT cl, SQLWCHAR *s, SQLSMALLINT sl, SQLWCHAR *t,
          SQLSMALLINT tl),
         (c, cl, s, sl, t, tl))
TWL_STMT(SQLProcedureColumnsW,
         (SQLHSTMT h, SQLWCHAR *c, SQLSMALLINT cl, SQLWCHAR *s, SQLSMALLINT sl, SQLWCHAR *p,
          SQLSMALLINT pl, SQLWCHAR *o, SQLSMALLINT ol),
         (c, cl, s, sl, p, pl, o, ol))
TWL_STMT(SQLProceduresW,
         (SQLHSTMT h, SQLWCHAR *c, SQLSMALLINT cl, SQLWCHAR *s, SQLSMALLINT sl, SQLWCHAR *p,
          SQLSMALLINT pl),
         (c, cl, s, sl, p, pl))
TWL_STMT(SQLSpecialColumnsW,
         (SQLHSTMT h, SQLUSMALLINT i, SQLWCHAR *c, SQLSMALLINT cl, SQLWCHAR *s, SQLSMALLINT sl,
          SQLWCHAR *t, SQLSMALLINT tl, SQLUSMALLINT sc, SQLUSMALLINT n),
         (i, c, cl, s, sl, t, tl, sc, n))
TWL_STMT(SQLStatisticsW,
         (SQLHSTMT h, SQLWCHAR *c, SQLSMALLINT cl, SQLWCHAR *s, SQLSMALLINT sl, SQLWCHAR *t,
          SQLSMALLINT tl, SQLUSMALLINT u, SQLUSMALLINT a),
         (c, cl, s, sl, t, tl, u, a))
TWL_STMT(SQLTablePrivilegesW,
         (SQLHSTMT h, SQLWCHAR *c, SQLSMALLINT cl, SQLWCHAR *s, SQLSMALLINT sl, SQLWCHAR *t,
          SQLSMALLINT tl),
         (c, cl, s, sl, t, tl))
TWL_STMT(SQLTablesW,
         (SQLHSTMT h, SQLWCHAR *c, SQLSMALLINT cl, SQLWCHAR *s, SQLSMALLINT sl, SQLWCHAR *t,
          SQLSMALLINT tl, SQLWCHAR *y, SQLSMALLINT yl),
         (c, cl, s, sl, t, tl, y, yl))
// The framework has no wide form of SQLGetTypeInfo: the narrow one answers.
extern "C" SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT h, SQLSMALLINT t) {
  if (!BaseHandles::is(h, SQL_HANDLE_STMT)) return SQL_INVALID_HANDLE;
  // Written out by hand because a forwarding row would call a member with the export's own name,
  // SQLGetTypeInfoW.
  return static_cast<BaseStatement *>(h)->SQLGetTypeInfo(t);
}
TWL_STMT(SQLCloseCursor, (SQLHSTMT h), ())
TWL_STMT(SQLColAttributeW,
         (SQLHSTMT h, SQLUSMALLINT c, SQLUSMALLINT f, SQLPOINTER t, SQLSMALLINT n, SQLSMALLINT *l,
          SQLLEN *v),
         (c, f, t, n, l, v))
TWL_STMT(SQLDescribeColW,
         (SQLHSTMT h, SQLUSMALLINT c, SQLWCHAR *b, SQLSMALLINT n, SQLSMALLINT *l, SQLSMALLINT *t,
          SQLULEN *s, SQLSMALLINT *d, SQLSMALLINT *u),
         (c, b, n, l, t, s, d, u))
TWL_STMT(SQLExecDirect, (SQLHSTMT h, SQLCHAR *t, SQLINTEGER n), (t, n))
TWL_STMT(SQLExecDirectW, (SQLHSTMT h, SQLWCHAR *t, SQLINTEGER n), (t, n))
TWL_STMT(SQLExecute, (SQLHSTMT h), ())
TWL_STMT(SQLExtendedFetch, (SQLHSTMT h, SQLUSMALLINT o, SQLLEN f, SQLULEN *r, SQLUSMALLINT *s),
         (o, f, r, s))
TWL_STMT(SQLFetch, (SQLHSTMT h), ())
TWL_STMT(SQLFetchScroll, (SQLHSTMT h, SQLSMALLINT o, SQLLEN f), (o, f))
TWL_STMT(SQLFreeStmt, (SQLHSTMT h, SQLUSMALLINT o), (o))
TWL_STMT(SQLGetCursorNameW, (SQLHSTMT h, SQLWCHAR *b, SQLSMALLINT n, SQLSMALLINT *l), (b, n, l))
TWL_STMT(SQLGetData, (SQLHSTMT h, SQLUSMALLINT c, SQLSMALLINT t, SQLPOINTER v, SQLLEN n, SQLLEN *i),
         (c, t, v, n, i))
TWL_STMT(SQLGetStmtAttrW, (SQLHSTMT h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n, SQLINTEGER *l),
         (a, v, n, l))
TWL_STMT(SQLMoreResults, (SQLHSTMT h), ())
TWL_STMT(SQLPrepareW, (SQLHSTMT h, SQLWCHAR *t, SQLINTEGER n), (t, n))
TWL_STMT(SQLRowCount, (SQLHSTMT h, SQLLEN *n), (n))
TWL_STMT(SQLParamData, (SQLHSTMT h, SQLPOINTER *v), (v))
TWL_STMT(SQLPutData, (SQLHSTMT h, SQLPOINTER d, SQLLEN n), (d, n))
TWL_STMT(SQLSetPos, (SQLHSTMT h, SQLSETPOSIROW r, SQLUSMALLINT o, SQLUSMALLINT l), (r, o, l))
TWL_STMT(SQLBulkOperations, (SQLHSTMT h, SQLSMALLINT o), (o))
TWL_STMT(SQLSetCursorNameW, (SQLHSTMT h, SQLWCHAR *b, SQLSMALLINT n), (b, n))
TWL_STMT(SQLSetStmtAttrW, (SQLHSTMT h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n), (a, v, n))
TWL_DBC(SQLDisconnect, (SQLHDBC h), ())
TWL_DBC(SQLGetConnectAttr, (SQLHDBC h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n, SQLINTEGER *l),
        (a, v, n, l))
TWL_DBC(SQLGetFunctions, (SQLHDBC h, SQLUSMALLINT f, SQLUSMALLINT *s), (f, s))
TWL_DBC(SQLGetInfo, (SQLHDBC h, SQLUSMALLINT t, SQLPOINTER v, SQLSMALLINT n, SQLSMALLINT *l),
        (t, v, n, l))
TWL_DBC(SQLNativeSql,
        (SQLHDBC h, SQLCHAR *i, SQLINTEGER il, SQLCHAR *o, SQLINTEGER on, SQLINTEGER *ol),
        (i, il, o, on, ol))
TWL_DBC(SQLSetConnectAttr, (SQLHDBC h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n), (a, v, n))
TWL_DBC(SQLConnectW,
        (SQLHDBC h, SQLWCHAR *s, SQLSMALLINT sn, SQLWCHAR *u, SQLSMALLINT un, SQLWCHAR *a,
         SQLSMALLINT an),
        (s, sn, u, un, a, an))
TWL_DBC(SQLDriverConnectW,
        (SQLHDBC h, SQLHWND w, SQLWCHAR *i, SQLSMALLINT in, SQLWCHAR *o, SQLSMALLINT on,
         SQLSMALLINT *ol, SQLUSMALLINT c),
        (w, i, in, o, on, ol, c))
TWL_DBC(SQLGetConnectAttrW, (SQLHDBC h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n, SQLINTEGER *l),
        (a, v, n, l))
TWL_DBC(SQLGetInfoW, (SQLHDBC h, SQLUSMALLINT t, SQLPOINTER v, SQLSMALLINT n, SQLSMALLINT *l),
        (t, v, n, l))
TWL_DBC(SQLNativeSqlW,
        (SQLHDBC h, SQLWCHAR *i, SQLINTEGER il, SQLWCHAR *o, SQLINTEGER on, SQLINTEGER *ol),
        (i, il, o, on, ol))
TWL_DBC(SQLSetConnectAttrW, (SQLHDBC h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n), (a, v, n))
TWL_ENV(SQLGetEnvAttr, (SQLHENV h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n, SQLINTEGER *l),
        (a, v, n, l))
TWL_ENV(SQLSetEnvAttr, (SQLHENV h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n), (a, v, n))
TWL_DESC(SQLGetDescField,
         (SQLHDESC h, SQLSMALLINT r, SQLSMALLINT f, SQLPOINTER v, SQLINTEGER n, SQLINTEGER *l),
         (r, f, v, n, l))
TWL_DESC(SQLGetDescRec,
         (SQLHDESC h, SQLSMALLINT r, SQLCHAR *b, SQLSMALLINT n, SQLSMALLINT *l, SQLSMALLINT *t,
          SQLSMALLINT *s, SQLLEN *o, SQLSMALLINT *p, SQLSMALLINT *c, SQLSMALLINT *u),
         (r, b, n, l, t, s, o, p, c, u))
TWL_DESC(SQLSetDescField, (SQLHDESC h, SQLSMALLINT r, SQLSMALLINT f, SQLPOINTER v, SQLINTEGER n),
         (r, f, v, n))
TWL_DESC(SQLSetDescRec,
         (SQLHDESC h, SQLSMALLINT r, SQLSMALLINT t, SQLSMALLINT s, SQLLEN o, SQLSMALLINT p,
          SQLSMALLINT c, SQLPOINTER d, SQLLEN *l, SQLLEN *i),
         (r, t, s, o, p, c, d, l, i))

TWL_DESC(SQLGetDescFieldW,
         (SQLHDESC h, SQLSMALLINT r, SQLSMALLINT f, SQLPOINTER v, SQLINTEGER n, SQLINTEGER *l),
         (r, f, v, n, l))
TWL_DESC(SQLGetDescRecW,
         (SQLHDESC h, SQLSMALLINT r, SQLWCHAR *b, SQLSMALLINT n, SQLSMALLINT *l, SQLSMALLINT *t,
          SQLSMALLINT *s, SQLLEN *o, SQLSMALLINT *p, SQLSMALLINT *c, SQLSMALLINT *u),
         (r, b, n, l, t, s, o, p, c, u))
TWL_DESC(SQLSetDescFieldW, (SQLHDESC h, SQLSMALLINT r, SQLSMALLINT f, SQLPOINTER v, SQLINTEGER n),
         (r, f, v, n))

#undef TWL_STMT
#undef TWL_DBC
#undef TWL_ENV
#undef TWL_DESC
#undef TWL_FORWARD
// ---------------------------------------------------------------- end of forwarding

namespace {

// Returns the recorded connection only if the mark stored beside it is this library's own BVOHINST
// pointer. The comparison is by address, not by text. The null test comes first because a null
// BVOHINST would otherwise match a slot that was never set.
BaseConnection *sharedConnection() {
  void *mark = mdsGetPerTaskData(PTD_SHARED_CONNECTION_MARK);
  if (mark == nullptr || mark != (const void *)BVOHINST) return nullptr;
  return static_cast<BaseConnection *>(mdsGetPerTaskData(PTD_SHARED_CONNECTION));
}

// After a narrow connect: remember the connection for the process when
// "WorkArounds" asks for sharing and the driver allows one connection.
SQLRETURN shareConnection(BaseConnection *c, SQLRETURN rc) {
  // A failed connect leaves the per-task record untouched, so allocConnection cannot hand out a
  // connection because of it.
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
  if (!(c->getWorkArounds() & BASE_WA_SHARE_CONNECTION)) return rc;
  intptr_t most = 0;
  // Sharing needs a 0 return from getIntInfo and a limit of exactly 1. A limit of 0, which in ODBC
  // means none or unknown, records nothing, and neither does 2.
  if (c->getIntInfo(SQL_MAX_DRIVER_CONNECTIONS, &most) == 0 && most == 1) {
    // The two slots belong together: without the mark, sharedConnection ignores the connection.
    mdsSetPerTaskData(PTD_SHARED_CONNECTION, c);
    mdsSetPerTaskData(PTD_SHARED_CONNECTION_MARK, (void *)BVOHINST);
  }
  // The connect's own code goes back whether or not anything was recorded, so
  // SQL_SUCCESS_WITH_INFO still sends the application to its diagnostics.
  return rc;
}

// Accepts a null connection and then gives a null environment, which odbc2 reads as not ODBC 2.
BaseEnv *environmentOf(BaseConnection *c) { return c != nullptr ? c->getEnvironment() : nullptr; }

// The diagnostic list and environment of a handle; false for an unknown type.
bool diagnosticsOf(SQLSMALLINT type, SQLHANDLE h, BaseErrorList **list, BaseEnv **env) {
  // The type is only the caller's claim, so it is checked against the handle before any cast
  // below. On refusal, list and env keep the values the caller gave them.
  if (!BaseHandles::is(h, type)) return false;
  switch (type) {
    case SQL_HANDLE_ENV:
      *env = static_cast<BaseEnv *>(h);
      *list = &(*env)->diagnostics;
      return true;
    case SQL_HANDLE_DBC: {
      BaseConnection *c = static_cast<BaseConnection *>(h);
      *list = &c->getDiagnostics();
      *env = environmentOf(c);
      return true;
    }
    // A statement reaches its environment through its connection, as a descriptor does; an
    // environment is its own.
    case SQL_HANDLE_STMT: {
      BaseStatement *s = static_cast<BaseStatement *>(h);
      *list = &s->getErrorList();
      *env = environmentOf(s->getConnection());
      return true;
    }
    case SQL_HANDLE_DESC: {
      BaseDescriptor *d = static_cast<BaseDescriptor *>(h);
      *list = &d->errorList;
      *env = environmentOf(d->connection);
      return true;
    }
    // Kind 0, which refuseHandleType can pass for a handle that is not live, never gets past this
    // point.
    default: return false;
  }
}

// A handle type the call does not know is an error of a live handle; any
// other refusal is of the handle itself.
SQLRETURN unknownHandle(SQLSMALLINT type, SQLHANDLE h) {
  // With type 9, a live statement gives SQL_ERROR and a dead pointer gives SQL_INVALID_HANDLE. A
  // known type that reaches this function was already refused for this handle, such as
  // SQL_HANDLE_STMT with a connection, so it gives SQL_INVALID_HANDLE too. The conditional
  // operator applies to the whole "or" expression.
  bool known = type == SQL_HANDLE_ENV || type == SQL_HANDLE_DBC || type == SQL_HANDLE_STMT ||
               type == SQL_HANDLE_DESC;
  return known || BaseHandles::kindOf(h) == 0 ? SQL_INVALID_HANDLE : SQL_ERROR;
}

// Posts HY092 (a handle type the call does not take) on a live handle.
SQLRETURN refuseHandleType(SQLHANDLE h) {
  BaseErrorList *list = nullptr;
  BaseEnv *env = nullptr;
  // The kind is taken from the handle itself, since the type the caller named is the very thing
  // being refused.
  const int16_t kind = BaseHandles::kindOf(h);
  if (!diagnosticsOf(kind, h, &list, &env)) return SQL_INVALID_HANDLE;
  // Taken before the list is touched and kept until the return, so clearing and posting happen
  // under one hold.
  BaseHandleHold hold(kind, h);
  list->clear();
  // addOdbcError names no list, so the target must be set before it and given up after it. Left
  // set, the list would still be the keeper's target once this call is over.
  VoErrorKeeper::setErrorList(list);
  addOdbcError(BASE_ERR_BAD_OPTION);
  VoErrorKeeper::giveUpErrorList();
  return SQL_ERROR;
}

// A null environment counts as not ODBC 2, so its SQLSTATEs stay as they are.
bool odbc2(BaseEnv *env) { return env != nullptr && (env->flags & BASE_ENV_ODBC2) != 0; }

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Hands out the recorded shared connection while it has room, and otherwise builds a new one.
// SQLAllocHandle has already checked env and out, so neither is tested here.
SQLRETURN allocConnection(BaseEnv *env, SQLHANDLE *out) {
  // The environment's diagnostics and the shared connection's count belong
  // to one allocation at a time.
  VoLockGuard hold(env->getCallLock());
  env->diagnostics.clear();
  // The environment's list is the current one during the allocation, because a failed allocation
  // leaves the caller no connection handle to ask for the reason.
  VoErrorKeeper::setErrorList(&env->diagnostics);
  if (BaseConnection *shared = sharedConnection()) {
    uint32_t count = shared->shareCount();
    // The count is read and raised under the environment's call lock, so two allocations on that
    // environment cannot both take the last place. At TWL_SHARE_COUNT_MAX the code falls through
    // and makes a separate connection.
    if (count < TWL_SHARE_COUNT_MAX) {
      shared->addSharer();
      *out = shared;
      // Both ways out of this function have to give up the list that was set above.
      VoErrorKeeper::giveUpErrorList();
      return SQL_SUCCESS;
    }
  }
  TarnfieldConnection *c = new TarnfieldConnection(env);
  // A non-zero return from initialize is a failure: the half-built object is deleted, the caller's
  // handle becomes null and the result is SQL_ERROR.
  if (c != nullptr && c->initialize() != 0) {
    delete c;
    c = nullptr;
  }
  *out = c;
  VoErrorKeeper::giveUpErrorList();
  return c != nullptr ? SQL_SUCCESS : SQL_ERROR;
}

SQLRETURN allocStatement(TarnfieldConnection *c, SQLHANDLE *out) {
  // The call object brackets the work on the connection, and every return after it goes through
  // finish with the result. A new early return has to do the same.
  BaseConnectionCall call(c, SQL_API_SQLALLOCHANDLE);
  if (!call.entered()) return call.finish(SQL_ERROR);
  BaseStatement *s = nullptr;
  // The statement is built through a local pointer, so the caller's handle is assigned only after
  // createTarnfieldStatement has reported 0.
  if (createTarnfieldStatement(c, &s) != 0) return call.finish(SQL_ERROR);
  *out = s;
  return call.finish(SQL_SUCCESS);
}

SQLRETURN allocDescriptor(BaseConnection *c, SQLHANDLE *out) {
  BaseConnectionCall call(c, SQL_API_SQLALLOCHANDLE);
  if (!call.entered()) return call.finish(SQL_ERROR);
  // This is a descriptor the application allocates for itself. It is tied to the connection rather
  // than to a statement, and SQLFreeHandle later deletes it.
  BaseAXDWR *d = new BaseAXDWR(c, 0);
  if (d == nullptr) return call.finish(SQL_ERROR);
  // Both type fields of record 0 get the same value, so the concise and the declared type agree
  // from the start.
  d->record0.conciseType = SQL_C_DEFAULT;
  d->record0.declaredType = SQL_C_DEFAULT;
  *out = d;
  return call.finish(SQL_SUCCESS);
}

// The narrow and wide forms of the list's diagnostic reads.
SQLRETURN readRec(BaseErrorList *list, SQLSMALLINT record, SQLCHAR *state, SQLINTEGER *native,
                  SQLCHAR *text, SQLSMALLINT textMax, SQLSMALLINT *textLength) {
  // The character type of state and text picks this overload or the wide one, which lets
  // getDiagRec be a single template.
  return list->SQLGetDiagRec(record, state, native, text, textMax, textLength);
}
SQLRETURN readRec(BaseErrorList *list, SQLSMALLINT record, SQLWCHAR *state, SQLINTEGER *native,
                  SQLWCHAR *text, SQLSMALLINT textMax, SQLSMALLINT *textLength) {
  return list->SQLGetDiagRecW(record, state, native, text, textMax, textLength);
}
// The unnamed first parameter is only a tag. The info buffer is an untyped pointer and cannot
// select an overload, so the caller passes a null pointer of the wanted character type.
SQLRETURN readField(SQLCHAR *, BaseErrorList *list, SQLSMALLINT record, SQLSMALLINT field,
                    SQLPOINTER info, SQLSMALLINT infoMax, SQLSMALLINT *infoLength) {
  return list->SQLGetDiagField(record, field, info, infoMax, infoLength);
}
SQLRETURN readField(SQLWCHAR *, BaseErrorList *list, SQLSMALLINT record, SQLSMALLINT field,
                    SQLPOINTER info, SQLSMALLINT infoMax, SQLSMALLINT *infoLength) {
  return list->SQLGetDiagFieldW(record, field, info, infoMax, infoLength);
}
void translateState(BaseErrorList *list, SQLCHAR *state) {
  // The state is rewritten in place in the caller's buffer; the cast only changes unsigned
  // characters to the plain ones the list expects.
  list->translate3SQLStateTo2SQLState((char *)state);
}
void translateState(BaseErrorList *list, SQLWCHAR *state) {
  list->translate3SQLStateTo2SQLStateW(state);
}

// Rewrites a returned SQLSTATE to its ODBC 2 form for an ODBC 2 application.
template <typename Char>
void rewriteState(BaseErrorList *list, BaseEnv *env, SQLRETURN rc, Char *state) {
  // The state is touched only after a successful read, because otherwise the buffer may hold
  // nothing from the list. HY092, for example, is S1092 in ODBC 2.
  if (succeeded(rc) && odbc2(env) && state != nullptr) translateState(list, state);
}

// The row count of a statement that has not run yet is not there to read.
bool rowCountUnknown(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT field) {
  // The type test must come first, since it is what makes the cast to a statement valid. The
  // comparison relies on the order of the state values: whatever is not above BASE_STMT_PREPARED
  // counts as not run.
  return type == SQL_HANDLE_STMT && field == SQL_DIAG_ROW_COUNT &&
         static_cast<BaseStatement *>(h)->getState() <= BASE_STMT_PREPARED;
}

// Room for a SQLSTATE: five characters and the NUL.
enum { TWL_SQLSTATE_CHARS = 6 };

// SQLGetDiagRec[W]; the wide form replaces a missing SQLSTATE buffer by a
// scratch one so that the list reads the record the same way.
template <typename Char>
SQLRETURN getDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, Char *state,
                     SQLINTEGER *native, Char *text, SQLSMALLINT textMax, SQLSMALLINT *textLength) {
  BaseErrorList *list = nullptr;
  BaseEnv *env = nullptr;
  // A refused handle has no list to read, so unknownHandle only decides which of the two error
  // codes fits.
  if (!diagnosticsOf(type, h, &list, &env)) return unknownHandle(type, h);
  BaseHandleHold hold(type, h);
  Char scratch[TWL_SQLSTATE_CHARS];
  // The size of Char tells the forms apart: a narrow call keeps its null state, a wide one gets
  // the scratch buffer. The scratch text is dropped on return, so the caller still receives no
  // state.
  if (state == nullptr && sizeof(Char) > 1) state = scratch;
  SQLRETURN rc = readRec(list, record, state, native, text, textMax, textLength);
  // Comes after the read, since it converts the text that the read has just stored.
  rewriteState(list, env, rc, state);
  return rc;
}

// Reads one diagnostic field for both character widths. The steps are those of getDiagRec, with
// two extra rules: the row count may be refused, and only the SQLSTATE field is rewritten.
template <typename Char>
SQLRETURN getDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, SQLSMALLINT field,
                       SQLPOINTER info, SQLSMALLINT infoMax, SQLSMALLINT *infoLength) {
  BaseErrorList *list = nullptr;
  BaseEnv *env = nullptr;
  if (!diagnosticsOf(type, h, &list, &env)) return unknownHandle(type, h);
  BaseHandleHold hold(type, h);
  // A statement that is only prepared gets SQL_ERROR here without the list being asked. Other
  // fields of the same statement are still read.
  if (rowCountUnknown(type, h, field)) return SQL_ERROR;
  // The null pointer is never dereferenced; its type alone selects the narrow or the wide read.
  SQLRETURN rc = readField((Char *)nullptr, list, record, field, info, infoMax, infoLength);
  // The info buffer holds a state only for this field. For other fields it may hold a number or a
  // message, which the rewriting would damage.
  if (field == SQL_DIAG_SQLSTATE) rewriteState(list, env, rc, (Char *)info);
  return rc;
}

}  // namespace

extern "C" {

// Checks the request, then lets the type choose the constructor path. An environment has no parent
// and is built here, while the other three types go to a helper once their parent handle has been
// checked.
SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE *out) {
  // The range test relies on the ODBC type values running without a gap, from 1 for an environment
  // to 4 for a descriptor.
  if (out == nullptr || type < SQL_HANDLE_ENV || type > SQL_HANDLE_DESC) return SQL_ERROR;
  // A connection hangs from an environment, statements and descriptors from a connection. The
  // value computed for an environment is not used, as the next test skips that type.
  SQLSMALLINT parent = type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC;
  if (type != SQL_HANDLE_ENV && !BaseHandles::is(input, parent)) return SQL_INVALID_HANDLE;
  switch (type) {
    case SQL_HANDLE_ENV: {
      *out = nullptr;
      // Here 0 means failure, the reverse of initialize below, where 0 means success. The per-task
      // data must exist before the environment is built; the matching mdsPerTaskTerm is in
      // SQLFreeHandle.
      if (mdsPerTaskInit() == 0) return SQL_ERROR;
      BaseEnv *env = new BaseEnv(TWL_DRIVER_NUMBER);
      if (env != nullptr && env->initialize() != 0) {
        delete env;
        env = nullptr;
      }
      *out = env;
      return env != nullptr ? SQL_SUCCESS : SQL_ERROR;
    }
    case SQL_HANDLE_DBC: return allocConnection(static_cast<BaseEnv *>(input), out);
    // The kind check proves only that this is a connection. The narrower cast holds because
    // allocConnection builds its connections as TarnfieldConnection, so another connection class
    // must not be handed out there.
    case SQL_HANDLE_STMT: return allocStatement(static_cast<TarnfieldConnection *>(input), out);
    case SQL_HANDLE_DESC: return allocDescriptor(static_cast<BaseConnection *>(input), out);
    default: return SQL_ERROR;
  }
}

// Ends a handle in the way its kind needs: environments are deleted outright, connections only
// once nobody shares them, statements through their own drop operation, and descriptors after they
// have agreed to go.
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h) {
  if (!BaseHandles::is(h, type)) return unknownHandle(type, h);
  switch (type) {
    case SQL_HANDLE_ENV:
      // The order mirrors the allocation: the environment goes first, while the per-task data set
      // up before it still exists.
      delete static_cast<BaseEnv *>(h);
      mdsPerTaskTerm();
      return SQL_SUCCESS;
    case SQL_HANDLE_DBC: {
      BaseConnection *c = static_cast<BaseConnection *>(h);
      // A connection without an environment has no lock to take, so it skips the sharing checks
      // and is deleted directly.
      if (BaseEnv *env = c->getEnvironment()) {
        // The share count changes under the lock its allocation holds.
        VoLockGuard hold(env->getCallLock());
        // While others share the connection, freeing it only drops one sharer and reports success.
        // The object stays alive for the remaining holders, and a later free that finds it
        // unshared goes on to the delete.
        if (c->isShared()) {
          c->dropSharer();
          return SQL_SUCCESS;
        }
        // The record is cleared before the object goes, or sharedConnection would hand a deleted
        // connection to the next allocation. The mark may stay, because an empty connection slot
        // already yields null.
        if (mdsGetPerTaskData(PTD_SHARED_CONNECTION) == c)
          mdsSetPerTaskData(PTD_SHARED_CONNECTION, nullptr);
      }
      // The guard's block has ended by now, so the destructor runs without the environment's call
      // lock.
      delete c;
      return SQL_SUCCESS;
    }
    // SQL_DROP ends the statement itself, so there is no delete here and the pointer must not be
    // used afterwards.
    case SQL_HANDLE_STMT: return static_cast<BaseStatement *>(h)->SQLFreeStmt(SQL_DROP);
    case SQL_HANDLE_DESC: {
      // The framework's SQLFreeDesc checks the kind; the object goes here.
      BaseDescriptor *d = static_cast<BaseDescriptor *>(h);
      SQLRETURN rc = d->SQLFreeDesc();
      // Only a plain SQL_SUCCESS leads to the delete; with any other code the descriptor stays
      // alive and its handle stays in use.
      if (rc == SQL_SUCCESS) delete d;
      return rc;
    }
    default: return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT completion) {
  // This test comes before the kind check because a live statement passed as SQL_HANDLE_STMT would
  // pass that check. Such a call gets SQL_ERROR with the error posted on the statement's own list.
  if (type != SQL_HANDLE_DBC && type != SQL_HANDLE_ENV) return refuseHandleType(h);
  if (!BaseHandles::is(h, type)) return SQL_INVALID_HANDLE;
  if (type == SQL_HANDLE_DBC)
    return static_cast<BaseConnection *>(h)->SQLTransact((SQLUSMALLINT)completion);
  // For an environment the operation goes to the environment object, which receives the completion
  // code as it came; no range check happens here.
  return static_cast<BaseEnv *>(h)->SQLTransact((SQLUSMALLINT)completion);
}

SQLRETURN SQL_API SQLConnect(SQLHDBC h, SQLCHAR *server, SQLSMALLINT serverLength, SQLCHAR *user,
                             SQLSMALLINT userLength, SQLCHAR *auth, SQLSMALLINT authLength) {
  if (!BaseHandles::is(h, SQL_HANDLE_DBC)) return SQL_INVALID_HANDLE;
  BaseConnection *c = static_cast<BaseConnection *>(h);
  // The connect runs first, as an argument, and shareConnection then sees its result. That extra
  // step is why this call is no forwarding row; SQLConnectW is one and records nothing for
  // sharing.
  return shareConnection(c,
                         c->SQLConnect(server, serverLength, user, userLength, auth, authLength));
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC h, SQLHWND window, SQLCHAR *in, SQLSMALLINT inLength,
                                   SQLCHAR *out, SQLSMALLINT outMax, SQLSMALLINT *outLength,
                                   SQLUSMALLINT completion) {
  if (!BaseHandles::is(h, SQL_HANDLE_DBC)) return SQL_INVALID_HANDLE;
  BaseConnection *c = static_cast<BaseConnection *>(h);
  // Shares on the same terms as SQLConnect, while SQLDriverConnectW is a plain forwarding row.
  return shareConnection(
      c, c->SQLDriverConnect(window, in, inLength, out, outMax, outLength, completion));
}

SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
  // Two handles need checking, which a forwarding row cannot do, and both are checked before
  // either is cast.
  if (!BaseHandles::is(source, SQL_HANDLE_DESC) || !BaseHandles::is(target, SQL_HANDLE_DESC))
    return SQL_INVALID_HANDLE;
  // The target is the object acted on and the source is its argument, the reverse of the export's
  // parameter order.
  return static_cast<BaseDescriptor *>(target)->SQLCopyDesc(static_cast<BaseDescriptor *>(source));
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, SQLCHAR *state,
                                SQLINTEGER *native, SQLCHAR *text, SQLSMALLINT textMax,
                                SQLSMALLINT *textLength) {
  // The character type is deduced from state and text, so the same call in SQLGetDiagRecW selects
  // the wide form.
  return getDiagRec(type, h, record, state, native, text, textMax, textLength);
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record,
                                  SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT infoMax,
                                  SQLSMALLINT *infoLength) {
  // The character type has to be named, because the untyped info pointer gives the compiler
  // nothing to deduce it from.
  return getDiagField<SQLCHAR>(type, h, record, field, info, infoMax, infoLength);
}

SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, SQLWCHAR *state,
                                 SQLINTEGER *native, SQLWCHAR *text, SQLSMALLINT textMax,
                                 SQLSMALLINT *textLength) {
  return getDiagRec(type, h, record, state, native, text, textMax, textLength);
}

SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record,
                                   SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT infoMax,
                                   SQLSMALLINT *infoLength) {
  return getDiagField<SQLWCHAR>(type, h, record, field, info, infoMax, infoLength);
}

SQLRETURN SQL_API SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR *state,
                           SQLINTEGER *native, SQLCHAR *text, SQLSMALLINT textMax,
                           SQLSMALLINT *textLength) {
  BaseErrorList *list = nullptr;
  BaseEnv *env = nullptr;
  // The most specific handle given wins: statement, then connection, then environment. There is no
  // falling back, so a dead statement handle gives SQL_INVALID_HANDLE even beside a live
  // connection. With all three null nothing is found.
  bool found = hstmt != nullptr  ? diagnosticsOf(SQL_HANDLE_STMT, hstmt, &list, &env)
               : hdbc != nullptr ? diagnosticsOf(SQL_HANDLE_DBC, hdbc, &list, &env)
               : henv != nullptr ? diagnosticsOf(SQL_HANDLE_ENV, henv, &list, &env)
                                 : false;
  if (!found) return SQL_INVALID_HANDLE;
  // Repeats the choice made above in the same order. The two must stay in step, or the hold would
  // cover a different handle from the one whose list is read.
  BaseHandleHold hold(hstmt != nullptr  ? SQL_HANDLE_STMT
                      : hdbc != nullptr ? SQL_HANDLE_DBC
                                        : SQL_HANDLE_ENV,
                      hstmt != nullptr  ? hstmt
                      : hdbc != nullptr ? hdbc
                                        : henv);
  // This call has no record number, so the list remembers the position. With the cursor at 1, two
  // successful calls read records 1 and 2.
  SQLRETURN rc =
      list->SQLGetDiagRec((SQLSMALLINT)list->errorCursor, state, native, text, textMax, textLength);
  // The cursor moves only after a successful read, so a call that finds no more records leaves it
  // in place. SQLGetDiagRec takes its record number from the caller and does not move it here.
  if (succeeded(rc)) list->errorCursor++;
  rewriteState(list, env, rc, state);
  return rc;
}

}  // extern "C"
