/*
 * Carries out the client side of the statement verbs: open, close, associate, define, free
 * variables and the executions. A verb looks up its statement, changes the local state, then
 * either answers at once, sets a flag in the statement's pending set, or queues a send and receive
 * pair that writes the request and reads its reply. Flagged work is written later by
 * CL_StreamStatementEntry, and CL_RcveStatementEntry takes the reply and clears the flag. Both
 * routes share the same body writers, so a deferred execution has the same layout as an immediate
 * one. Parameter values pass between the caller's buffers and the stream in CL_PutInputValues and
 * CL_GetOutputValues, which must walk the parameters in server order.
 */
#include "client/clstmt.h"

#include <string.h>

#include "client/ccint.h"
#include "client/ccqueue.h"
#include "client/ccutils.h"
#include "client/clprov.h"
#include "client/clstream.h"

using namespace client_internal;

namespace {

// Bytes a fixed-size value occupies in a buffer after reading.
int32_t fixedLength(int32_t type) {
  // Text, binary and BCD fall to 0 here because their length is known only after reading;
  // CL_GetValue takes it from the stream call instead.
  switch (type) {
    case TSP_TYPE_INT8: return 1;
    case TSP_TYPE_INT16: return 2;
    case TSP_TYPE_INT32:
    case TSP_TYPE_FLOAT: return 4;
    case TSP_TYPE_DOUBLE: return 8;
    case TSP_TYPE_TIME:
    case TSP_TYPE_DATE: return 6;
    case TSP_TYPE_TIMESTAMP: return 16;
    default: return 0;
  }
}

// Keeps a text on the statement; false after recording 105.
bool save(CCC_Comm *comm, STR_String *dest, const char *text) {
  // A null text is stored as empty, and textOf turns empty back into null, so after a deferral the
  // two can no longer be told apart.
  if (STR_Set(dest, text != nullptr ? text : "", global()) == 0) return true;
  CCU_DumpErrorStack(global());
  error(comm, CLERR_NO_MEMORY);
  return false;
}

void forget(STR_String *s) { STR_Set(s, "", global()); }

const char *textOf(const STR_String *s) { return STR_Length(s) > 0 ? STR_Get(s) : nullptr; }

// Common start of the executions: outputs preset, cursor closed.
void startExecution(CCC_Stmt *stmt) {
  CCC_Stmt_CloseCursor(stmt);
  stmt->rowsFetched = 0;
}

/* ----- bodies and replies ----- */

int32_t execBody(CCC_Comm *comm, CCC_Stmt *st, STRM_Handle *s, const char *sql, bool direct,
                 const char *cursor) {
  // The order is the wire layout: statement id, SQL text for the direct form only, cursor name,
  // then the input values of row 0. A failed value gives up the request.
  STRM_PutPaddedUInt16(s, st->serverId);
  if (direct) putText(s, sql);
  putText(s, cursor);
  return CL_PutInputValues(comm, st, s, 0) ? CCQ_SEND : CCQ_FAILED;
}

// Here the number comes before the statement id, the reverse of the other bodies, which start with
// the id.
int32_t rsnBody(CCC_Comm *comm, CCC_Stmt *st, STRM_Handle *s, int16_t number) {
  STRM_PutPaddedInt16(s, number);
  STRM_PutPaddedUInt16(s, st->serverId);
  return CL_PutInputValues(comm, st, s, 0) ? CCQ_SEND : CCQ_FAILED;
}

// The reply of Exec and ExecDirect; under status 2 only the three codes.
int32_t execReply(CCC_Comm *comm, CCC_Stmt *st, STRM_Handle *s, int32_t status, int32_t *rows,
                  int16_t *kind, int16_t *second) {
  // Without a status there is no reply to read. Otherwise the three codes are read into locals
  // first, so a broken stream leaves the caller's outputs at their presets.
  if (status == CCQ_STATUS_NONE) return CCQ_FAILED;
  int32_t r = 0;
  int16_t k = 0, c = 0;
  STRM_GetInt32(s, &r);
  STRM_GetPaddedInt16(s, &k);
  STRM_GetPaddedInt16(s, &c);
  if (s->error != 0) {
    // Under an error status a reply too short for the codes adds no stream error of its own.
    if (status == CCQ_STATUS_OK) CCQ_StreamError(comm, s);
    return CCQ_FAILED;
  }
  // A deferred execution passes null for all three, as its caller has long returned; the codes
  // must still be read to reach the output values behind them.
  if (rows != nullptr) *rows = r;
  if (kind != nullptr) *kind = k;
  if (second != nullptr) *second = c;
  if (status != CCQ_STATUS_OK) return CL_StatusResult(status);
  return CL_GetOutputValues(comm, st, s) ? CCQ_DONE : CCQ_FAILED;
}

// The statement is freed whatever the status says, so a refused close cannot be repeated on it.
// objectFreed records that the object pointer is dead; CL_Close has already moved comm->object to
// the session.
int32_t closeReceive(CCC_Comm *comm, void *object, STRM_Handle *, int32_t status) {
  CCC_Stmt_Free((CCC_Stmt *)object);
  comm->objectFreed = 1;
  return CL_StatusResult(status);
}

int32_t associateSend(CCC_Comm *comm, void *object, STRM_Handle *s) {
  CCC_Stmt *st = (CCC_Stmt *)object;
  STRM_PutPaddedUInt16(s, st->serverId);
  STRM_PutString(s, ((TqAssociateRequest *)comm->request)->sql);
  return CCQ_SEND;
}

int32_t associateReceive(CCC_Comm *, void *object, STRM_Handle *, int32_t status) {
  forget(&((CCC_Stmt *)object)->sqlText);
  return CL_StatusResult(status);
}

int32_t execSend(CCC_Comm *comm, void *object, STRM_Handle *s) {
  TqExecRequest *r = (TqExecRequest *)comm->request;
  return execBody(comm, (CCC_Stmt *)object, s, r->sql, r->head.verb == TSP_VERB_EXECDIRECT,
                  r->cursor);
}

// The saved cursor name and direct SQL text are dropped before the reply is read, so they go on
// failure too and cannot leak into a later deferred execution.
int32_t execReceive(CCC_Comm *comm, void *object, STRM_Handle *s, int32_t status) {
  TqExecRequest *r = (TqExecRequest *)comm->request;
  CCC_Stmt *st = (CCC_Stmt *)object;
  forget(&st->cursorName);
  if (r->head.verb == TSP_VERB_EXECDIRECT) forget(&st->sqlText);
  return execReply(comm, st, s, status, r->rowCount, r->resultKind, r->secondCode);
}

int32_t rsnSend(CCC_Comm *comm, void *object, STRM_Handle *s) {
  return rsnBody(comm, (CCC_Stmt *)object, s, ((TqExecRSNRequest *)comm->request)->number);
}

// Output values are read only under an OK status; otherwise the status alone decides the result.
int32_t outputsReceive(CCC_Comm *comm, void *object, STRM_Handle *s, int32_t status) {
  if (status != CCQ_STATUS_OK) return CL_StatusResult(status);
  return CL_GetOutputValues(comm, (CCC_Stmt *)object, s) ? CCQ_DONE : CCQ_FAILED;
}

// Room kept behind an array request's rows for the chain's end mark.
enum { kArrayTailRoom = 8 };

// Whether the request written so far leaves the room of the connection's
// buffer (the stream may grow past it; the chain refuses that).
bool arrayFull(CCC_Comm *comm, STRM_Handle *s) {
  // Overflow counts as full, other stream errors do not. With a bufferSize of 1000, offset 992
  // still passes (992 + 8 = 1000) and 993 is full.
  return s->error == STRM_ERR_OVERFLOW ||
         (s->error == 0 && CL_StreamOffset(s) + kArrayTailRoom > comm->conn->bufferSize);
}

// The statement id, the row count and rows first..first + count - 1, as
// many as fit (*written); false after CL_PutInputValues recorded an error.
bool putArrayRows(CCC_Comm *comm, CCC_Stmt *st, STRM_Handle *s, int32_t first, int32_t count,
                  int32_t *written) {
  STRM_PutPaddedUInt16(s, st->serverId);
  // The count goes out before it is known how many rows fit. When *written ends up smaller, the
  // header is wrong and the caller must write the whole body again.
  STRM_PutInt32(s, count);
  *written = 0;
  for (int32_t row = first; row < first + count && !arrayFull(comm, s); row++) {
    if (!CL_PutInputValues(comm, st, s, row)) return false;
    // A row that crosses the limit has already put bytes on the stream but is not counted, so
    // those bytes must be discarded by a rewrite.
    if (arrayFull(comm, s)) break;
    (*written)++;
  }
  return true;
}

// As many whole rows as the request holds, from the first not yet sent.
// When they are not all, the request is written again with the rows that
// fit; the rest follow in further requests (arrayReceive). When not even
// one row fits, the chain sees the overflow (its deferred entries go
// first, or the request is refused).
int32_t arraySend(CCC_Comm *comm, void *object, STRM_Handle *s) {
  TqExecArrayRequest *r = (TqExecArrayRequest *)comm->request;
  CCC_Stmt *st = (CCC_Stmt *)object;
  // An offset: the stream may move to a larger buffer as it grows.
  int32_t start = CL_StreamOffset(s);
  // Example: with rows 10 and first 0, if four rows fit, the body is rewritten with count 4 and
  // carried becomes 4. After the reply first is 4, and the next request starts with left 6.
  int32_t left = r->rows - r->first, written = 0;
  if (!putArrayRows(comm, st, s, r->first, left, &written)) return CCQ_FAILED;
  if (written > 0 && written < left) {
    // The position is rebuilt from the current buffer, since a pointer taken before the first pass
    // could refer to a buffer the stream has left. An overflow met while probing must be cleared
    // too, or the second pass would write under an error.
    s->position = s->buf->data + s->buf->headerOffset + start;
    s->error = 0;
    int32_t again = 0;
    if (!putArrayRows(comm, st, s, r->first, written, &again)) return CCQ_FAILED;
  }
  // carried tells arrayReceive how many rows the reply answers. With no row written the body still
  // announces all the remaining ones, so carried is left to match it.
  r->carried = written > 0 ? written : left;
  return CCQ_SEND;
}

// Each request's counts land at its rows' places and the totals add up. A
// request the server refused whole (every row of it failed; its diagnostic
// follows in the reply) counts each of its rows failed, and the rows still
// to send go on all the same: the array answers as one request of all its
// rows would, failing only when every row failed.
int32_t arrayReceive(CCC_Comm *comm, void *object, STRM_Handle *s, int32_t status) {
  TqExecArrayRequest *r = (TqExecArrayRequest *)comm->request;
  // No reply arrived, so nothing is known about these rows: the totals stay as they are and no
  // further request is queued.
  if (status == CCQ_STATUS_NONE) return CL_StatusResult(status);
  // total stays 0 for a refused request, so it adds nothing to the sum. Replies of 3, a refusal
  // and 2 give 5; 3 followed by -1 gives -1, and later replies no longer change that. A sum past
  // INT32_MAX is held at INT32_MAX.
  int32_t total = 0, stored = 0;
  if (status == CCQ_STATUS_OK) {
    int32_t m = 0;
    STRM_GetInt32(s, &total);
    STRM_GetInt32(s, &m);
    // Each count takes at least one byte, so a number above the bytes left cannot be right and is
    // refused before the loop.
    if (s->error == 0 && (m < 0 || m > CL_StreamLeft(s))) {
      error(comm, CLERR_STREAM_READ);
      return CCQ_FAILED;
    }
    // The caller's array holds one count per parameter row: counts beyond
    // the rows of this request are read and dropped.
    for (int32_t i = 0; i < m && s->error == 0; i++) {
      int32_t count = 0;
      STRM_GetInt32(s, &count);
      // The index is first + i, the row's place in the whole array and not in this request. The
      // limit is carried, so a longer list cannot write beyond the rows sent.
      if (s->error == 0 && i < r->carried && r->counts != nullptr) {
        r->counts[r->first + i] = count;
        stored++;
      }
    }
    if (s->error != 0) {
      CCQ_StreamError(comm, s);
      return CCQ_FAILED;
    }
  } else {
    for (int32_t i = 0; i < r->carried && r->counts != nullptr; i++) {
      r->counts[r->first + i] = CL_SET_FAILED;
      stored++;
    }
    r->refusedRows += r->carried;
  }
  // The totals add up; one the server does not know (negative) leaves the
  // whole unknown.
  if (r->first == 0 || (r->answeredTotal >= 0 && total < 0))
    r->answeredTotal = total;
  else if (r->answeredTotal >= 0)
    r->answeredTotal = total > INT32_MAX - r->answeredTotal ? INT32_MAX : r->answeredTotal + total;
  // stored counts the entries written to the caller's array, so it stays 0 when no counts array
  // was given.
  r->answeredCounts += stored;
  *r->total = r->answeredTotal;
  *r->countOut = r->answeredCounts;
  // Advanced only now, because the count places and the first-reply test above still need the old
  // value.
  r->first += r->carried;
  if (r->first >= r->rows) {
    // Some refused rows lower the result to success with info. When all are refused the verb
    // fails, and the total is reported as unknown instead of 0.
    if (r->refusedRows == r->rows) {
      *r->total = CL_ROWS_UNKNOWN;
      *comm->request->result = TQ_ERROR;
    } else if (r->refusedRows > 0) {
      *comm->request->result = TQ_SUCCESS_WITH_INFO;
    }
    return CCQ_DONE;
  }
  // The refusal raised the verb's result; the rows to come decide it.
  if (status == CCQ_STATUS_ERROR) *comm->request->result = TQ_SUCCESS_WITH_INFO;
  // The same pair is queued again; arraySend picks up at the new first, so the array goes out as a
  // sequence of requests until first reaches rows.
  if (CCQ_AddLast(comm, object, arraySend, arrayReceive) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

// An ExtendedDefine entry: every variable not yet sent, parameters first.
void defineBody(CCC_Stmt *st, STRM_Handle *s) {
  STRM_PutPaddedUInt16(s, st->serverId);
  // The number of entries is known only after the loop, so a zero is put in its place and
  // overwritten at the end. The place is kept as an offset because the buffer may move as it
  // grows.
  int32_t countAt = CL_StreamOffset(s);
  STRM_PutFullInt32(s, 0);
  int32_t n = 0;
  CCC_VarArray *arrays[] = {&st->params, &st->columns};
  for (CCC_VarArray *a : arrays) {
    for (int32_t i = 0; i < a->count; i++) {
      const CCC_Var *v = &a->vars[i];
      // Definitions the server has already accepted are left out; markSent clears the mark once
      // the entry was answered OK.
      if (!v->notSent) continue;
      STRM_PutPaddedInt16(s, v->ordinal);
      STRM_PutPaddedInt16(s, v->type);
      STRM_PutPaddedInt16(s, v->sqlType);
      STRM_PutPaddedInt16(s, v->kind);
      STRM_PutInt32(s, v->size);
      putText(s, textOf(&v->name));
      STRM_PutInt32(s, v->precision);
      STRM_PutInt32(s, v->scale);
      n++;
    }
  }
  // After a stream error the count's place may not be valid, so nothing is patched.
  if (s->error == 0) STRM_PutAtInt32(s, n, countAt);
}

// Clears every variable of the array, which matches defineBody writing every unsent one in a
// single entry.
void markSent(CCC_VarArray *a) {
  for (int32_t i = 0; i < a->count; i++) a->vars[i].notSent = 0;
}

// Called with a free flag set. Anything other than both or parameters alone is taken as columns.
int16_t freeKind(int32_t pending) {
  bool params = pending & CCC_PENDING_FREE_PARAMS, columns = pending & CCC_PENDING_FREE_COLUMNS;
  if (params && columns) return CL_FREE_BOTH;
  return params ? CL_FREE_PARAMS : CL_FREE_COLUMNS;
}

// Entry codes with the flags that make the statement write them.
const struct {
  int32_t verb;
  // May hold two flags: one entry then serves both parameters and columns, and either flag is
  // enough to make it pending.
  int32_t flags;
} kEntryFlags[] = {
    {TSP_VERB_OPEN, CCC_PENDING_OPEN},
    {TSP_VERB_FREEVARIABLES, CCC_PENDING_FREE_PARAMS | CCC_PENDING_FREE_COLUMNS},
    {TSP_VERB_EXTENDEDDEFINE, CCC_PENDING_DEFINE_PARAMS | CCC_PENDING_DEFINE_COLUMNS},
    {TSP_VERB_EXEC, CCC_PENDING_EXEC},
    {TSP_VERB_EXECDIRECT, CCC_PENDING_EXECDIRECT},
    {TSP_VERB_EXECRSN, CCC_PENDING_EXECRSN}};

// A result of 0 means the verb is not a statement entry; CL_IsStatementEntry relies on this.
int32_t entryFlags(int32_t verb) {
  for (const auto &e : kEntryFlags)
    if (e.verb == verb) return e.flags;
  return 0;
}

// Sets one deferred execution flag and clears the other two.
void deferExecution(CCC_Stmt *st, int32_t flag) {
  // A statement keeps one deferred execution at most, and the latest replaces the earlier one. A
  // flag of 0 simply cancels whatever was waiting.
  st->head.pending &= ~(CCC_PENDING_EXEC | CCC_PENDING_EXECDIRECT | CCC_PENDING_EXECRSN);
  st->head.pending |= flag;
}

// A translit swap on the stream for one variable's values.
struct TranslitScope {
  STRM_Handle *s;
  TransliterationHandle *saved;
  // False when the variable has no transliterator of its own or the stream already uses it; the
  // destructor then leaves the stream alone.
  bool swapped;
  TranslitScope(STRM_Handle *stream, TransliterationHandle *t)
      : s(stream), saved(stream->translit), swapped(t != nullptr && t != stream->translit) {
    if (swapped) STRM_SetTransliterator(s, t);
  }
  // Restores the stream's transliterator on leaving the scope, so the next value or field is not
  // converted with this variable's code page.
  ~TranslitScope() {
    if (swapped) STRM_SetTransliterator(s, saved);
  }
};

}  // namespace

int32_t CL_SendStatementId(CCC_Comm *, void *object, STRM_Handle *s) {
  STRM_PutPaddedUInt16(s, ((CCC_Stmt *)object)->serverId);
  return CCQ_SEND;
}

// An error status still counts as done, because a reply was received; only a missing reply fails.
int32_t CL_StatusResult(int32_t status) {
  return status == CCQ_STATUS_NONE ? CCQ_FAILED : CCQ_DONE;
}

int32_t CL_RcveStatus(CCC_Comm *, void *, STRM_Handle *, int32_t status) {
  return CL_StatusResult(status);
}

uint16_t CL_SessionServerId(CCC_Stmt *stmt) {
  CCC_Sess *sess = (CCC_Sess *)CL_SessionOf(&stmt->head);
  return sess != nullptr ? sess->serverId : 0;
}

/* ----- values ----- */

void CL_PutValue(STRM_Handle *s, const CCC_Var *var, const void *data, int32_t length) {
  // length matters for text and binary alone; the other types take their size from the type or the
  // value. An unknown type writes nothing.
  switch (var->type) {
    case TSP_TYPE_INT8: STRM_PutInt8(s, *(const int8_t *)data); break;
    case TSP_TYPE_INT16: STRM_PutInt16(s, *(const int16_t *)data); break;
    case TSP_TYPE_INT32: STRM_PutFullInt32(s, *(const int32_t *)data); break;
    case TSP_TYPE_STRING: {
      TranslitScope scope(s, var->translit);
      STRM_PutPString(s, (const char *)data, length);
      break;
    }
    case TSP_TYPE_BINARY: STRM_PutBinary(s, data, length); break;
    case TSP_TYPE_FLOAT: STRM_PutReal(s, *(const float *)data); break;
    case TSP_TYPE_DOUBLE: STRM_PutDouble(s, *(const double *)data); break;
    case TSP_TYPE_TIME: STRM_PutTime(s, (const STRM_Time *)data); break;
    case TSP_TYPE_DATE: STRM_PutDate(s, (const STRM_Date *)data); break;
    case TSP_TYPE_TIMESTAMP: STRM_PutTimestamp(s, (const STRM_Timestamp *)data); break;
    case TSP_TYPE_BCD: STRM_PutBCD(s, (const uint8_t *)data); break;
    default: break;
  }
}

// Returns the bytes now in the buffer. For text, binary and BCD, capacity goes in as the limit and
// the stream call sets the actual length; fixed types ignore capacity, so the buffer must hold at
// least fixedLength bytes. An unknown type reads nothing and returns 0.
int32_t CL_GetValue(STRM_Handle *s, const CCC_Var *var, void *data, int32_t capacity) {
  int32_t length = fixedLength(var->type);
  switch (var->type) {
    case TSP_TYPE_INT8: STRM_GetInt8(s, (int8_t *)data); break;
    case TSP_TYPE_INT16: STRM_GetInt16(s, (int16_t *)data); break;
    case TSP_TYPE_INT32: STRM_GetFullInt32(s, (int32_t *)data); break;
    case TSP_TYPE_STRING: {
      TranslitScope scope(s, var->translit);
      length = capacity;
      STRM_GetPString(s, (char *)data, &length);
      break;
    }
    case TSP_TYPE_BINARY:
      length = capacity;
      STRM_GetBinary(s, data, &length);
      break;
    case TSP_TYPE_FLOAT: STRM_GetReal(s, (float *)data); break;
    case TSP_TYPE_DOUBLE: STRM_GetDouble(s, (double *)data); break;
    case TSP_TYPE_TIME: STRM_GetTime(s, (STRM_Time *)data); break;
    case TSP_TYPE_DATE: STRM_GetDate(s, (STRM_Date *)data); break;
    case TSP_TYPE_TIMESTAMP: STRM_GetTimestamp(s, (STRM_Timestamp *)data); break;
    case TSP_TYPE_BCD:
      length = capacity;
      STRM_GetBCD(s, (uint8_t *)data, &length);
      break;
    default: break;
  }
  return length;
}

namespace {

// Bytes of one value in a parameter variable's buffer: the size its
// definition gave, which the caller's buffers are laid out by. (The element
// size of a text variable counts the size in characters of the largest
// local character, which the caller's buffer need not have.)
int32_t paramElement(const CCC_Var *v) { return v->size; }

}  // namespace

// Writes, for each input or in-out parameter in definition order, an indicator and then the value.
// Returns 0 with an error recorded when a parameter has no data or length buffer; the stream is
// then left with a partial body. Stream errors are not checked here but left to the caller.
int32_t CL_PutInputValues(CCC_Comm *comm, CCC_Stmt *st, STRM_Handle *s, int32_t row) {
  for (int32_t i = 0; i < st->params.count; i++) {
    const CCC_Var *v = &st->params.vars[i];
    if (v->kind != TSP_VAR_INPUT && v->kind != TSP_VAR_INOUT) continue;
    if (v->data.data == nullptr || v->lengths.data == nullptr) {
      error(comm, CL_ERR_NO_ARGUMENT);
      return 0;
    }
    // Row r has its own indicator and length, like its own value.
    int32_t indicator =
        v->indicators.data != nullptr ? ((const int32_t *)v->indicators.data)[row] : 0;
    STRM_PutInt32(s, indicator);
    // A negative indicator means no value follows, and CL_GetOutputValues reads by the same rule.
    // The row's length is not looked at.
    if (indicator < 0) continue;
    int32_t length = ((const int32_t *)v->lengths.data)[row];
    int32_t element = paramElement(v);
    // The length is forced into 0 to the defined size: with size 20, a length of 35 sends 20 bytes
    // and -3 sends none.
    if (length < 0) length = 0;
    if (length > element) length = element;
    // The offset is computed in 64 bits, as row times size can pass the 32-bit range: row 100000
    // with size 32767 starts at byte 3276700000.
    CL_PutValue(s, v, (const char *)v->data.data + (int64_t)row * element, length);
  }
  return 1;
}

// Reads a flag and, when it says outputs are present, an indicator and value for each output or
// in-out parameter. Values go to the first element of the buffers, so there is no row argument.
// Without the flag the caller's buffers are untouched.
int32_t CL_GetOutputValues(CCC_Comm *comm, CCC_Stmt *st, STRM_Handle *s) {
  int32_t flag = 0;
  STRM_GetFullInt32(s, &flag);
  if (s->error == 0 && flag == CL_OUTPUTS_PRESENT) {
    for (int32_t i = 0; i < st->params.count && s->error == 0; i++) {
      CCC_Var *v = &st->params.vars[i];
      if (v->kind != TSP_VAR_OUTPUT && v->kind != TSP_VAR_INOUT) continue;
      // Unlike inputs, outputs also need an indicator buffer, since the server's indicator is
      // always stored.
      if (v->data.data == nullptr || v->lengths.data == nullptr || v->indicators.data == nullptr) {
        error(comm, CL_ERR_NO_ARGUMENT);
        return 0;
      }
      int32_t indicator = 0;
      STRM_GetInt32(s, &indicator);
      if (s->error != 0) break;
      *(int32_t *)v->indicators.data = indicator;
      // The indicator is already stored; data and length keep their old contents, so the caller
      // must look at the indicator first.
      if (indicator < 0) continue;
      *(int32_t *)v->lengths.data = CL_GetValue(s, v, v->data.data, paramElement(v));
    }
  }
  if (s->error != 0) {
    CCQ_StreamError(comm, s);
    return 0;
  }
  return 1;
}

/* ----- deferred entries ----- */

int32_t CL_IsStatementEntry(int32_t verb) { return entryFlags(verb) != 0; }

int32_t CL_StreamStatementEntry(int32_t verb, CCC_Comm *comm, CCC_Stmt *st, STRM_Handle *s) {
  switch (verb) {
    // The statement has no server id before the open is answered, so the entry carries the id of
    // its session.
    case TSP_VERB_OPEN: STRM_PutPaddedUInt16(s, CL_SessionServerId(st)); return 1;
    case TSP_VERB_FREEVARIABLES:
      STRM_PutPaddedUInt16(s, st->serverId);
      STRM_PutPaddedInt16(s, freeKind(st->head.pending));
      return 1;
    case TSP_VERB_EXTENDEDDEFINE: defineBody(st, s); return 1;
    case TSP_VERB_EXEC:
    case TSP_VERB_EXECDIRECT:
      // The texts come from the copies saved at deferral, but the parameter values are read from
      // the variables' buffers now. Changes made to those buffers in between are what gets sent.
      return execBody(comm, st, s, textOf(&st->sqlText), verb == TSP_VERB_EXECDIRECT,
                      textOf(&st->cursorName)) == CCQ_SEND;
    case TSP_VERB_EXECRSN: return rsnBody(comm, st, s, st->savedRsn) == CCQ_SEND;
    default: CCC_Comm_ClientErrorID(comm, CL_ERR_NO_WRITER, verb); return 0;
  }
}

int32_t CL_RcveStatementEntry(int32_t verb, CCC_Comm *comm, CCC_Stmt *st, STRM_Handle *s,
                              int32_t status) {
  int32_t flags = entryFlags(verb);
  // A reply must match a flag that is still set; otherwise the entry is refused before anything of
  // it is read.
  if (flags == 0 || !(st->head.pending & flags)) {
    CCC_Comm_ClientErrorID(comm, CL_ERR_NOT_DEFERRED, verb);
    return CCQ_FAILED;
  }
  // Execution entries read their codes also under an error status.
  switch (verb) {
    case TSP_VERB_EXEC:
    case TSP_VERB_EXECDIRECT:
      // Cleared before the reply is judged, so a failed execution is not sent a second time with
      // the next request.
      st->head.pending &= ~flags;
      forget(&st->cursorName);
      if (verb == TSP_VERB_EXECDIRECT) forget(&st->sqlText);
      return execReply(comm, st, s, status, nullptr, nullptr, nullptr);
    default: break;
  }
  // The other entries keep their flag on failure and so remain pending.
  if (status != CCQ_STATUS_OK) return CCQ_DONE;
  st->head.pending &= ~flags;
  switch (verb) {
    // From here on the statement's requests can name it by its server id. A failed read is caught
    // by the error check below.
    case TSP_VERB_OPEN: STRM_GetPaddedUInt16(s, &st->serverId); break;
    case TSP_VERB_EXTENDEDDEFINE:
      markSent(&st->params);
      markSent(&st->columns);
      break;
    case TSP_VERB_EXECRSN: return CL_GetOutputValues(comm, st, s) ? CCQ_DONE : CCQ_FAILED;
    default: break;
  }
  if (s->error != 0) {
    CCQ_StreamError(comm, s);
    return CCQ_FAILED;
  }
  return CCQ_DONE;
}

/* ----- verbs ----- */

int32_t CL_Open(CCC_Comm *comm) {
  TqOpenRequest *r = (TqOpenRequest *)comm->request;
  *r->statement = 0;
  if (CCC_Sess_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Stmt *st = nullptr;
  // Only the client's object is created now. The server learns of it through the open flag, so a
  // server refusal shows up with a later request, not here.
  int32_t code = CCC_Stmt_New(comm->object->handle, r->name, &st);
  if (code != CCC_OK) {
    error(comm, CCU_Error(CCU_KIND_CONTEXT, code));
    return CCQ_FAILED;
  }
  st->head.pending |= CCC_PENDING_OPEN;
  *r->statement = st->head.handle->id;
  return CCQ_DONE;
}

int32_t CL_Close(CCC_Comm *comm) {
  if (CCC_Stmt_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Stmt *st = stmtOf(comm);
  // The statement is about to be freed, so the session becomes the verb's object and takes its
  // errors.
  comm->object = CL_SessionOf(&st->head);
  CCC_Comm_InitError(comm->object);
  // Not yet opened at the server, or the connection is given up and the
  // server's statement gone with its session: closed here alone.
  if ((st->head.pending & CCC_PENDING_OPEN) || comm->conn->dead) {
    CCC_Stmt_Free(st);
    return CCQ_DONE;
  }
  // Work still deferred would be pointless on a statement being closed, so it is dropped instead
  // of travelling ahead of the close.
  st->head.pending = 0;
  if (CCQ_AddLast(comm, st, CL_SendStatementId, closeReceive) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

int32_t CL_Associate(CCC_Comm *comm) {
  TqAssociateRequest *r = (TqAssociateRequest *)comm->request;
  if (CCC_Stmt_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  if (r->sql == nullptr) {
    error(comm, CL_ERR_NO_ARGUMENT);
    return CCQ_FAILED;
  }
  CCC_Stmt *st = stmtOf(comm);
  // A new SQL text makes the open cursor and both descriptions stale, so they go before the
  // request is even queued.
  CCC_Stmt_CloseCursor(st);
  CCC_Stmt_RemoveDescrCursor(st);
  CCC_Stmt_RemoveDescrParam(st);
  forget(&st->sqlText);
  if (CCQ_AddLast(comm, st, associateSend, associateReceive) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

int32_t CL_ExtendedDefine(CCC_Comm *comm) {
  TqExtendedDefineRequest *r = (TqExtendedDefineRequest *)comm->request;
  if (CCC_Stmt_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  if (r->count < 0) {
    error(comm, CL_ERR_BAD_DEFINE_COUNT);
    return CCQ_FAILED;
  }
  if (r->count == 0) return CCQ_DONE;
  if (r->defs == nullptr) {
    error(comm, CL_ERR_NO_ARGUMENT);
    return CCQ_FAILED;
  }
  CCC_Stmt *st = stmtOf(comm);
  int32_t result = CCQ_DONE;
  for (int32_t i = 0; i < r->count; i++) {
    CCC_Var *v = nullptr;
    // Variables made before a failing one stay defined with their flags set: if the third of five
    // fails, the first two still go to the server.
    int32_t code = CCC_Var_New(st, &r->defs[i], &v);
    if (code != CCC_OK) {
      error(comm, CCU_Error(CCU_KIND_CONTEXT, code));
      result = CCQ_FAILED;
      break;
    }
    r->defs[i].id = v->id;
    st->head.pending |=
        v->kind == TSP_VAR_COLUMN ? CCC_PENDING_DEFINE_COLUMNS : CCC_PENDING_DEFINE_PARAMS;
  }
  return result;
}

int32_t CL_GetVarDef(CCC_Comm *comm) {
  TqGetVarDefRequest *r = (TqGetVarDefRequest *)comm->request;
  if (CCC_Stmt_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Stmt *st = stmtOf(comm);
  CCC_Var *v = nullptr;
  // A nonzero id is looked up first choice; with id 0 the name is used. *kind is an input to the
  // search and is then overwritten with the kind found.
  int32_t code = r->id != 0 ? CCC_Var_Find(st, r->id, *r->kind, &v)
                            : CCC_Var_FindName(st, *r->name, *r->kind, &v);
  if (code != CCC_OK) {
    error(comm, CCU_Error(CCU_KIND_CONTEXT, code));
    return CCQ_FAILED;
  }
  *r->kind = v->kind;
  *r->name = STR_Get(&v->name);
  *r->type = v->type;
  *r->size = v->size;
  *r->data = v->data.data;
  *r->length = (int32_t *)v->lengths.data;
  *r->indicator = (int32_t *)v->indicators.data;
  *r->reserved1 = 0;
  *r->reserved2 = 0;
  return CCQ_DONE;
}

int32_t CL_PutVarDef(CCC_Comm *comm) {
  TqPutVarDefRequest *r = (TqPutVarDefRequest *)comm->request;
  if (CCC_Stmt_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Stmt *st = stmtOf(comm);
  CCC_Var *v = nullptr;
  int32_t code = r->id != 0 ? CCC_Var_Find(st, r->id, r->kind, &v)
                            : CCC_Var_FindName(st, r->name, r->kind, &v);
  // Binding buffers is purely local; neither a flag nor a request results, as the server never
  // needs the addresses.
  if (code == CCC_OK) code = CCC_Var_InitBuffer(v, r->data, r->length, r->indicator);
  if (code != CCC_OK) {
    error(comm, CCU_Error(CCU_KIND_CONTEXT, code));
    return CCQ_FAILED;
  }
  return CCQ_DONE;
}

int32_t CL_FreeVariables(CCC_Comm *comm) {
  TqFreeVariablesRequest *r = (TqFreeVariablesRequest *)comm->request;
  if (CCC_Stmt_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Stmt *st = stmtOf(comm);
  int32_t code = CCC_Stmt_RemoveVars(st, r->kind);
  if (code != CCC_OK) {
    error(comm, CCU_Error(CCU_KIND_CONTEXT, code));
    return CCQ_FAILED;
  }
  int32_t freeFlags = 0, defineFlags = 0;
  // The two tests overlap on purpose: the input kind selects parameters, the column kind selects
  // columns, and any other accepted kind selects both.
  if (r->kind != TSP_VAR_COLUMN) {
    freeFlags |= CCC_PENDING_FREE_PARAMS;
    defineFlags |= CCC_PENDING_DEFINE_PARAMS;
  }
  if (r->kind != TSP_VAR_INPUT) {
    freeFlags |= CCC_PENDING_FREE_COLUMNS;
    defineFlags |= CCC_PENDING_DEFINE_COLUMNS;
  }
  // Before the open has reached the server it holds no variables to free. Pending definitions are
  // cancelled in either case, because their variables are gone.
  if (!(st->head.pending & CCC_PENDING_OPEN)) st->head.pending |= freeFlags;
  st->head.pending &= ~defineFlags;
  return CCQ_DONE;
}

int32_t CL_Execute(CCC_Comm *comm) {
  TqExecRequest *r = (TqExecRequest *)comm->request;
  *r->rowCount = CL_ROWS_UNKNOWN;
  *r->resultKind = CL_RESULT_KIND_DEFAULT;
  *r->secondCode = CL_RESULT_KIND_DEFAULT;
  if (CCC_Stmt_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Stmt *st = stmtOf(comm);
  bool direct = r->head.verb == TSP_VERB_EXECDIRECT;
  // The old cursor is closed even when the execution is deferred, so no rows of the previous
  // result can be fetched in the meantime.
  startExecution(st);
  // A direct execution brings its own SQL, so both descriptions go. Otherwise the text is
  // unchanged and the column description goes only if a further result had been used.
  if (direct) {
    CCC_Stmt_RemoveDescrCursor(st);
    CCC_Stmt_RemoveDescrParam(st);
  } else if (st->nextResultUsed) {
    CCC_Stmt_RemoveDescrCursor(st);
  }
  if (r->defer) {
    // The request ends with this call, so the texts must be copied to the statement. The flag is
    // set only after both copies succeed, which keeps a half-saved execution from being sent.
    if (direct && !save(comm, &st->sqlText, r->sql)) return CCQ_FAILED;
    if (!save(comm, &st->cursorName, r->cursor)) return CCQ_FAILED;
    deferExecution(st, direct ? CCC_PENDING_EXECDIRECT : CCC_PENDING_EXEC);
    return CCQ_DONE;
  }
  if (CCQ_AddLast(comm, st, execSend, execReceive) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

int32_t CL_ExecDirect(CCC_Comm *comm) { return CL_Execute(comm); }

int32_t CL_ExecRSN(CCC_Comm *comm) {
  TqExecRSNRequest *r = (TqExecRSNRequest *)comm->request;
  if (CCC_Stmt_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Stmt *st = stmtOf(comm);
  startExecution(st);
  CCC_Stmt_RemoveDescrCursor(st);
  CCC_Stmt_RemoveDescrParam(st);
  if (r->defer) {
    // The number is kept on the statement, where CL_StreamStatementEntry finds it when the entry
    // is written.
    st->savedRsn = r->number;
    deferExecution(st, CCC_PENDING_EXECRSN);
    return CCQ_DONE;
  }
  if (CCQ_AddLast(comm, st, rsnSend, outputsReceive) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

int32_t CL_ExecArray(CCC_Comm *comm) {
  TqExecArrayRequest *r = (TqExecArrayRequest *)comm->request;
  *r->total = CL_ROWS_UNKNOWN;
  // arraySend and arrayReceive keep their progress in the request across several exchanges, so all
  // of it must start from zero.
  r->first = r->carried = r->answeredTotal = r->answeredCounts = r->refusedRows = 0;
  if (CCC_Stmt_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Stmt *st = stmtOf(comm);
  // Cancels a deferred execution, which would otherwise run ahead of the array.
  deferExecution(st, 0);
  startExecution(st);
  if (CCQ_AddLast(comm, st, arraySend, arrayReceive) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}
