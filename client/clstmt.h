/* Statement verbs: Open, Close, Associate, the variable definitions
 * (ExtendedDefine, GetVarDef, PutVarDef, FreeVariables) and the executions
 * (Exec, ExecDirect, ExecRSN, ExecArray), with the values of parameters and
 * columns on the wire and the writers and readers of the deferred statement
 * entries of a chain. Under the client lock. */
#ifndef TARNW_CLIENT_CLSTMT_H
#define TARNW_CLIENT_CLSTMT_H

#include <stdint.h>

#include "client/cccntxt.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CL_RESULT_KIND_DEFAULT = 2, /* result kind and second code until a reply */
  CL_ROWS_UNKNOWN = -1,
  CL_SET_FAILED = -3, /* the count of an array set that failed */
  CL_FREE_BOTH = 0,
  CL_FREE_COLUMNS = 1,
  CL_FREE_PARAMS = 2,
  CL_OUTPUTS_PRESENT = 1
};

typedef struct TqOpenRequest {
  TqVerbRequest head;
  const char *name;
  int16_t *statement;
} TqOpenRequest;

typedef struct TqAssociateRequest {
  TqVerbRequest head;
  const char *sql;
} TqAssociateRequest;

typedef struct TqExtendedDefineRequest {
  TqVerbRequest head;
  int32_t count;
  TqVarDef *defs;
} TqExtendedDefineRequest;

/* GetVarDef: pointers to the fields of the caller's description. */
typedef struct TqGetVarDefRequest {
  TqVerbRequest head;
  int16_t id;
  int16_t *kind;
  char **name;
  int16_t *type;
  int32_t *size;
  void **data;
  int32_t **length;
  int32_t **indicator;
  int32_t *reserved1;
  int32_t *reserved2;
} TqGetVarDefRequest;

typedef struct TqPutVarDefRequest {
  TqVerbRequest head;
  int16_t id;
  int16_t kind;
  const char *name;
  int16_t type;
  int32_t size;
  void *data;
  int32_t *length;
  int32_t *indicator;
  int32_t reserved1;
} TqPutVarDefRequest;

typedef struct TqFreeVariablesRequest {
  TqVerbRequest head;
  int16_t kind;
} TqFreeVariablesRequest;

/* Exec and ExecDirect (sql unused by Exec). */
typedef struct TqExecRequest {
  TqVerbRequest head;
  const char *sql;
  const char *cursor;
  int32_t *rowCount;
  int16_t *resultKind;
  int16_t *secondCode;
  int32_t defer;
} TqExecRequest;

typedef struct TqExecRSNRequest {
  TqVerbRequest head;
  int16_t number;
  int32_t defer;
} TqExecRSNRequest;

typedef struct TqExecArrayRequest {
  TqVerbRequest head;
  int32_t rows;
  int32_t *total;
  int32_t *counts;
  int32_t *countOut;
  /* An array larger than one request goes in several: the first row of the
   * request under way and the rows it carries (whole rows only); the
   * totals and counts of the requests answered so far, and the rows of the
   * requests the server refused whole. */
  int32_t first;
  int32_t carried;
  int32_t answeredTotal;
  int32_t answeredCounts;
  int32_t refusedRows;
} TqExecArrayRequest;

int32_t CL_Open(CCC_Comm *comm);
int32_t CL_Close(CCC_Comm *comm);
int32_t CL_Associate(CCC_Comm *comm);
int32_t CL_ExtendedDefine(CCC_Comm *comm);
int32_t CL_GetVarDef(CCC_Comm *comm);
int32_t CL_PutVarDef(CCC_Comm *comm);
int32_t CL_FreeVariables(CCC_Comm *comm);
int32_t CL_Execute(CCC_Comm *comm);
int32_t CL_ExecDirect(CCC_Comm *comm);
int32_t CL_ExecRSN(CCC_Comm *comm);
int32_t CL_ExecArray(CCC_Comm *comm);

/* Values on the wire. One value of a variable's type from a buffer (length
 * the bytes of a string or binary value); one value into a buffer of
 * capacity bytes, giving the length it occupies. */
void CL_PutValue(STRM_Handle *stream, const CCC_Var *var, const void *data, int32_t length);
int32_t CL_GetValue(STRM_Handle *stream, const CCC_Var *var, void *data, int32_t capacity);
/* The input values of parameter row `row`; 1 written, 0 after recording
 * 108 (a parameter without data or length pointer). */
int32_t CL_PutInputValues(CCC_Comm *comm, CCC_Stmt *stmt, STRM_Handle *stream, int32_t row);
/* The output-value block of a reply; 1 read, 0 after recording the
 * failure. */
int32_t CL_GetOutputValues(CCC_Comm *comm, CCC_Stmt *stmt, STRM_Handle *stream);
/* A body of the statement's server id alone, and a reply without body:
 * shared by the statement verbs that need nothing more. */
int32_t CL_SendStatementId(CCC_Comm *comm, void *object, STRM_Handle *stream);
int32_t CL_RcveStatus(CCC_Comm *comm, void *object, STRM_Handle *stream, int32_t status);
/* What a reader gives once it has read what a status lets it read: 3
 * without a usable reply, else 1. Under an error status the chain fails
 * the verb itself and goes on to read the server's diagnostics. */
int32_t CL_StatusResult(int32_t status);
/* The server id of the session a statement belongs to. */
uint16_t CL_SessionServerId(CCC_Stmt *stmt);

/* Deferred statement entries of a chain (Open, FreeVariables,
 * ExtendedDefine, Exec, ExecDirect, ExecRSN): the body of an entry, and the
 * reader of its reply entry (1 read, 3 failed, recorded; 46 recorded when
 * the statement had not deferred the verb). */
int32_t CL_StreamStatementEntry(int32_t verb, CCC_Comm *comm, CCC_Stmt *stmt, STRM_Handle *stream);
int32_t CL_RcveStatementEntry(int32_t verb, CCC_Comm *comm, CCC_Stmt *stmt, STRM_Handle *stream,
                              int32_t status);
/* Whether a verb is one of the deferred statement entries. */
int32_t CL_IsStatementEntry(int32_t verb);

#ifdef __cplusplus
}
#endif

#endif
