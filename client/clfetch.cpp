#include "client/clfetch.h"

#include <string.h>

#include "client/ccint.h"
#include "client/ccqueue.h"
#include "client/ccutils.h"
#include "client/clchain.h"
#include "client/clprov.h"
#include "client/clstmt.h"

using namespace client_internal;

namespace {

// Rows the first request of a buffered cursor asks for: a short reply
// brings the first row early; the later requests fill whole replies.
constexpr int32_t kFirstReplyRows = 64;

// Rows the next request asks for: one in single-row mode, else what the
// maximum still allows, or all; at most kFirstReplyRows for the first
// request of a buffered cursor.
int32_t wanted(const CCC_Stmt *st) {
  if (st->fetchMode == CL_FETCH_SINGLE) return 1;
  int32_t left = st->maxRows > 0 ? st->maxRows - st->rowsFetched : CL_FETCH_ALL;
  if (st->fetchMode == CL_FETCH_BUFFERED && st->rowsFetched == 0 && left > kFirstReplyRows)
    return kFirstReplyRows;
  return left;
}

bool maximumReached(const CCC_Stmt *st) {
  return st->maxRows > 0 && st->rowsFetched >= st->maxRows;
}

void dropKept(CCC_Stmt *st) {
  STRM_Free(st->fetchStream);
  st->fetchStream = nullptr;
  st->rowsRemaining = 0;
}

// The place of a variable's next element in one of its buffers, as
// CCC_Var_GetPtr gives it for buffers that do not grow.
template <typename T>
T *nextIn(const CCC_VarBuffer &b, int32_t step) {
  return b.data != nullptr ? (T *)((char *)b.data + (size_t)b.used * step) : nullptr;
}

// A fixed-size value of n bytes in place: n, or 0 when they are not there.
template <typename T, typename Decode>
int32_t fixedValue(const uint8_t *at, const uint8_t *end, int32_t n, void *data, Decode decode) {
  if (end - at < n) return 0;
  T value;
  decode(at, &value);
  memcpy(data, &value, sizeof value);
  return n;
}

// One value of a column in place, as CL_GetValue reads it: the bytes taken
// (0 when they are not all there, or the type is left to CL_GetValue) and
// the length delivered.
int32_t valueInPlace(STRM_Handle *s, const CCC_Var *v, const uint8_t *at, const uint8_t *end,
                     void *data, int32_t *length) {
  int32_t n = 0;
  switch (v->type) {
    case TSP_TYPE_INT8:
      n = fixedValue<int8_t>(at, end, 1, data,
                             [](const uint8_t *p, int8_t *x) { *x = (int8_t)*p; });
      *length = 1;
      return n;
    case TSP_TYPE_INT16:
      n = fixedValue<int16_t>(at, end, 2, data,
                              [](const uint8_t *p, int16_t *x) { *x = (int16_t)BIGEND_Get16(p); });
      *length = 2;
      return n;
    case TSP_TYPE_INT32:
    case TSP_TYPE_FLOAT:
      n = fixedValue<uint32_t>(at, end, 4, data,
                               [](const uint8_t *p, uint32_t *x) { *x = BIGEND_Get32(p); });
      *length = 4;
      return n;
    case TSP_TYPE_DOUBLE:
      n = fixedValue<uint64_t>(at, end, 8, data,
                               [](const uint8_t *p, uint64_t *x) { *x = BIGEND_Get64(p); });
      *length = 8;
      return n;
    case TSP_TYPE_TIME:
      *length = (int32_t)sizeof(STRM_Time);
      return fixedValue<STRM_Time>(at, end, STRM_TIME_BYTES, data, STRM_DecodeTime);
    case TSP_TYPE_DATE:
      *length = (int32_t)sizeof(STRM_Date);
      return fixedValue<STRM_Date>(at, end, STRM_DATE_BYTES, data, STRM_DecodeDate);
    case TSP_TYPE_TIMESTAMP:
      *length = (int32_t)sizeof(STRM_Timestamp);
      return fixedValue<STRM_Timestamp>(at, end, STRM_TIMESTAMP_BYTES, data, STRM_DecodeTimestamp);
    case TSP_TYPE_STRING:
      return STRM_DecodePString(s, v->translit, at, end, (char *)data, v->elementSize, length);
    default: return 0;  // binary and packed values: CL_GetValue
  }
}

// The leading columns of a record read straight from the reply's bytes
// into the caller's buffers, up to the first column whose bytes are not
// all there, that owns a buffer or that has a type read only by
// CL_GetValue; gives that column. Nothing of it is touched: the checked
// readers take it from the same place and record what is wrong.
int32_t readInPlace(CCC_Stmt *st, STRM_Handle *s) {
  if (s->error != 0) return 0;
  const uint8_t *at = nullptr, *end = nullptr;
  STRM_GetReadSpan(s, &at, &end);
  int32_t i = 0;
  for (; i < st->columns.count; i++) {
    CCC_Var *v = &st->columns.vars[i];
    if (v->data.owned || v->lengths.owned || v->indicators.owned || v->data.data == nullptr) break;
    int32_t ind = 0;
    int32_t took = STRM_DecodeInt32(at, end, &ind);
    if (took == 0) break;
    int32_t got = 0;
    if (ind >= 0) {
      int32_t value = valueInPlace(s, v, at + took, end, nextIn<char>(v->data, 1), &got);
      if (value == 0) break;
      took += value;
      int32_t *length = nextIn<int32_t>(v->lengths, (int32_t)sizeof(int32_t));
      if (length != nullptr) *length = got;
    }
    int32_t *indicator = nextIn<int32_t>(v->indicators, (int32_t)sizeof(int32_t));
    if (indicator != nullptr) *indicator = ind;
    at += took;
    v->data.used += v->elementSize;
    v->lengths.used++;
    v->indicators.used++;
  }
  STRM_SetReadPosition(s, at);
  return i;
}

// One record into the column variables; false after recording a failure.
bool readRecord(CCC_Comm *comm, CCC_Stmt *st, STRM_Handle *s) {
  for (int32_t i = readInPlace(st, s); i < st->columns.count; i++) {
    CCC_Var *v = &st->columns.vars[i];
    void *data = nullptr;
    int32_t *length = nullptr, *indicator = nullptr;
    if (v->data.owned || v->lengths.owned || v->indicators.owned) {
      int32_t code = CCC_Var_GetPtr(v, &data, &length, &indicator);
      if (code != CCC_OK) {
        error(comm, CCU_Error(CCU_KIND_CONTEXT, code));
        return false;
      }
    } else {
      // The caller's buffers (the usual case of a fetch).
      data = nextIn<char>(v->data, 1);
      length = nextIn<int32_t>(v->lengths, (int32_t)sizeof(int32_t));
      indicator = nextIn<int32_t>(v->indicators, (int32_t)sizeof(int32_t));
    }
    int32_t ind = 0;
    STRM_GetInt32(s, &ind);
    if (s->error != 0) break;
    if (indicator != nullptr) *indicator = ind;
    if (ind >= 0) {
      // A caller's buffer has no known end: the value goes in with the
      // element size as its capacity.
      char none = 0;
      int32_t got =
          CL_GetValue(s, v, data != nullptr ? data : &none, data != nullptr ? v->elementSize : 0);
      if (length != nullptr) *length = got;
    }
    if (s->error != 0) break;
    v->data.used += v->elementSize;
    v->lengths.used++;
    v->indicators.used++;
  }
  if (s->error != 0) {
    CCQ_StreamError(comm, s);
    return false;
  }
  st->rowsFetched++;
  (*((TqFetchRequest *)comm->request)->rows)++;
  return true;
}

int32_t fetchSend(CCC_Comm *comm, void *object, STRM_Handle *s) {
  (void)comm;
  CCC_Stmt *st = (CCC_Stmt *)object;
  st->fetchWanted = wanted(st);
  STRM_PutPaddedUInt16(s, st->serverId);
  STRM_PutInt32(s, st->fetchWanted);
  return CCQ_SEND;
}

int32_t fetchReceive(CCC_Comm *comm, void *object, STRM_Handle *s, int32_t status);

// Asks the server again within the same call.
int32_t again(CCC_Comm *comm, CCC_Stmt *st) {
  if (CCQ_AddLast(comm, st, fetchSend, fetchReceive) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

// The kept outputs after the last record, then the end of the kept reply.
bool finishKept(CCC_Comm *comm, CCC_Stmt *st) {
  bool ok = CL_GetOutputValues(comm, st, st->fetchStream);
  dropKept(st);
  return ok;
}

// Buffered mode: the next kept record, the outputs once they are used up,
// and a new request while the server has more.
int32_t deliverBuffered(CCC_Comm *comm, CCC_Stmt *st, bool mayAsk) {
  if (st->fetchStream != nullptr && st->rowsRemaining > 0) {
    st->rowsRemaining--;
    return readRecord(comm, st, st->fetchStream) ? CCQ_DONE : CCQ_FAILED;
  }
  if (st->fetchStream != nullptr && !finishKept(comm, st)) return CCQ_FAILED;
  if (!mayAsk || st->moreRows == 0 || maximumReached(st)) return CCQ_DONE;
  return again(comm, st);
}

int32_t fetchReceive(CCC_Comm *comm, void *object, STRM_Handle *s, int32_t status) {
  CCC_Stmt *st = (CCC_Stmt *)object;
  if (status != CCQ_STATUS_OK) return CL_StatusResult(status);
  // The chain skips the entry by its length; the rows are read from a copy
  // that outlives the next request of the connection.
  dropKept(st);
  if (STRM_Copy(s, &st->fetchStream) != 0) {
    error(comm, CLERR_NO_MEMORY);
    return CCQ_FAILED;
  }
  STRM_Handle *k = st->fetchStream;
  // The kept records end with the entry: the chain's mark and the
  // padding behind it are no part of a record.
  if (comm->entryEnd != nullptr && s->buf != nullptr && comm->entryEnd >= s->position)
    k->dataLength = (int32_t)(comm->entryEnd - s->buf->data) - s->buf->headerOffset;
  int32_t n = 0, more = 0;
  STRM_GetFullInt32(k, &n);
  STRM_GetFullInt32(k, &more);
  if (k->error != 0) {
    CCQ_StreamError(comm, k);
    dropKept(st);
    return CCQ_FAILED;
  }
  // More records than asked for would run past the caller's buffers.
  if (n < 0 || n > st->fetchWanted || n > CL_StreamLeft(k)) {
    error(comm, CCQ_ERR_BAD_STATUS);
    dropKept(st);
    return CCQ_FAILED;
  }
  st->moreRows = more;
  st->rowsRemaining = n;
  if (st->fetchMode == CL_FETCH_BUFFERED) return deliverBuffered(comm, st, false);
  for (; st->rowsRemaining > 0; st->rowsRemaining--)
    if (!readRecord(comm, st, k)) {
      dropKept(st);
      return CCQ_FAILED;
    }
  if (!finishKept(comm, st)) return CCQ_FAILED;
  if (st->fetchMode == CL_FETCH_BLOCK && more == 1 && !maximumReached(st)) return again(comm, st);
  return CCQ_DONE;
}

int32_t immediateSend(CCC_Comm *comm, void *object, STRM_Handle *s) {
  TqnImmediateRequest *r = (TqnImmediateRequest *)comm->request;
  STRM_PutPaddedUInt16(s, ((CCC_Sess *)object)->serverId);
  STRM_PutInt32(s, r->count);
  for (int32_t i = 0; i < r->count; i++) STRM_PutString(s, r->texts[i]);
  return CCQ_SEND;
}

int32_t immediateReceive(CCC_Comm *comm, void *, STRM_Handle *s, int32_t status) {
  TqnImmediateRequest *r = (TqnImmediateRequest *)comm->request;
  if (status != CCQ_STATUS_OK) return CL_StatusResult(status);
  STRM_GetInt32(s, r->number);
  for (int32_t i = 0; i < r->count && s->error == 0; i++) {
    int32_t count = 0;
    STRM_GetInt32(s, &count);
    if (r->counts != nullptr && s->error == 0) r->counts[i] = count;
  }
  STRM_GetPaddedInt16(s, r->code);
  if (s->error != 0) {
    CCQ_StreamError(comm, s);
    return CCQ_FAILED;
  }
  return CCQ_DONE;
}

}  // namespace

int32_t CL_Fetch(CCC_Comm *comm) {
  TqFetchRequest *r = (TqFetchRequest *)comm->request;
  if (CCC_Stmt_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  if (r->rows == nullptr) {
    error(comm, CL_ERR_NO_ARGUMENT);
    return CCQ_FAILED;
  }
  CCC_Stmt *st = stmtOf(comm);
  *r->rows = 0;
  CCC_Stmt_InitCursor(st);
  int32_t mode = st->fetchMode;
  bool fits = false;
  switch (r->mode) {
    case CL_FETCH_BLOCK: fits = mode == CL_FETCH_NONE; break;
    case CL_FETCH_BUFFERED:
    case CL_FETCH_SINGLE: fits = mode == CL_FETCH_NONE || mode == r->mode; break;
    default: break;
  }
  if (!fits) {
    error(comm, CL_ERR_FETCH_MODE);
    return CCQ_FAILED;
  }
  st->fetchMode = r->mode;
  if (r->mode == CL_FETCH_BUFFERED && mode == CL_FETCH_BUFFERED)
    return deliverBuffered(comm, st, true);
  if (maximumReached(st)) return CCQ_DONE;
  return again(comm, st);
}

int32_t CL_CloseCursor(CCC_Comm *comm) {
  if (CCC_Stmt_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Stmt *st = stmtOf(comm);
  CCC_Stmt_CloseCursor(st);
  CCC_Stmt_FreeIntBuffers(st);
  if (st->nextResultUsed) CCC_Stmt_RemoveDescrCursor(st);
  if (st->head.pending & CCC_PENDING_OPEN) return CCQ_DONE;
  if (CCQ_AddLast(comm, st, CL_SendStatementId, CL_RcveStatus) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

int32_t CL_nImmediate(CCC_Comm *comm) {
  TqnImmediateRequest *r = (TqnImmediateRequest *)comm->request;
  *r->number = 0;
  *r->code = 2;
  if (r->counts != nullptr)
    for (int32_t i = 0; i < r->count; i++) r->counts[i] = -1;
  if (CCC_Sess_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  int32_t code = 0;
  if (r->count < 0) {
    code = CL_ERR_NIMMEDIATE_COUNT;
  } else if (r->count > 0 && r->texts == nullptr) {
    code = CL_ERR_NO_ARGUMENT;
  } else {
    for (int32_t i = 0; i < r->count && code == 0; i++)
      if (r->texts[i] == nullptr) {
        code = CL_ERR_NO_ARGUMENT;
        *r->number = i + 1;
      }
  }
  if (code != 0) {
    error(comm, code);
    return CCQ_FAILED;
  }
  if (CCQ_AddLast(comm, comm->object, immediateSend, immediateReceive) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}
