/* Transactions, next results and describe records: Commit and Rollback of
 * a session, NextResult of a statement, the describe layouts a session
 * announces (DefineDescribe) and the per-statement describe caches that
 * GetDescribe fills with one round trip and answers from afterwards. Under
 * the client lock. */
#ifndef TARNW_CLIENT_CLDESCR_H
#define TARNW_CLIENT_CLDESCR_H

#include <stdint.h>

#include "client/cccntxt.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CL_DESCRIBE_COLUMNS = 1,
  CL_DESCRIBE_PARAMS = 2,
  CL_DESCRIBE_INTEGER = 3,
  CL_DESCRIBE_UNTRANSLATED_ID = 19 /* an item read without translation */
};

typedef struct TqNextResultRequest {
  TqVerbRequest head;
  int32_t *rowCount;
  int16_t *resultKind;
} TqNextResultRequest;

typedef struct TqDefineDescribeRequest {
  TqVerbRequest head;
  int16_t kind;
  int32_t count;
  TqDescribeItem *items;
  int32_t recordSize;
} TqDefineDescribeRequest;

typedef struct TqGetDescribeRequest {
  TqVerbRequest head;
  int16_t kind;
  int32_t index;
  void *record;
  int32_t *count;
} TqGetDescribeRequest;

int32_t CL_Commit(CCC_Comm *comm);
int32_t CL_Rollback(CCC_Comm *comm);
int32_t CL_NextResult(CCC_Comm *comm);
int32_t CL_DefineDescribe(CCC_Comm *comm);
int32_t CL_GetDescribe(CCC_Comm *comm);

/* Loads the statement's describe cache of the kind from a reply (index 0,
 * no record when the chain appended the request): 1, or 3 after recording
 * the failure; the cache is dropped on failure. */
int32_t CL_RcveGetDescribe(CCC_Comm *comm, CCC_Stmt *stmt, int32_t kind, STRM_Handle *stream,
                           int32_t status);
/* The body of a describe request of the kind. */
void CL_StreamGetDescribe(CCC_Stmt *stmt, int32_t kind, STRM_Handle *stream);
/* Whether the statement's describe cache of the kind is loaded. */
int32_t CL_DescribeLoaded(const CCC_Stmt *stmt, int32_t kind);

#ifdef __cplusplus
}
#endif

#endif
