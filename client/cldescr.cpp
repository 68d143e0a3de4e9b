/*
 * Queues session and statement requests and keeps describe results in per-statement caches.
 * CL_DefineDescribe stores a record layout in the session, and that layout later drives both the
 * decoding of a describe reply and the copying of rows to the caller. CL_GetDescribe answers from
 * a loaded cache, or queues describeSend and describeReceive, which load the cache and then answer
 * the same way. A cache is an array of fixed-size records whose text and typed slots point into a
 * string bag, so the two are built and dropped together. A layout must therefore exist before a
 * describe is asked for.
 */
#include "client/cldescr.h"

#include <string.h>

#include "client/ccint.h"
#include "client/ccqueue.h"
#include "client/ccutils.h"
#include "client/clprov.h"
#include "client/clstmt.h"
#include "client/clstream.h"
#include "runtime/mmflat.h"

using namespace client_internal;

namespace {

// A kind other than columns selects the parameters, here and in layoutOf, so callers must have
// checked the kind first.
CCC_DescribeCache *cacheOf(CCC_Stmt *st, int32_t kind) {
  return kind == CL_DESCRIBE_COLUMNS ? &st->columnDescr : &st->paramDescr;
}

CCC_DescribeLayout *layoutOf(CCC_Sess *sess, int32_t kind) {
  return kind == CL_DESCRIBE_COLUMNS ? &sess->columnLayout : &sess->paramLayout;
}

CCC_DescribeLayout *layoutOf(CCC_Stmt *st, int32_t kind) {
  // Gives null when the statement has no session. CL_GetDescribe and load test for that; answer
  // relies on the test having been made.
  CCC_Sess *sess = (CCC_Sess *)CL_SessionOf(&st->head);
  return sess != nullptr ? layoutOf(sess, kind) : nullptr;
}

void dropCache(CCC_Stmt *st, int32_t kind) {
  if (kind == CL_DESCRIBE_COLUMNS)
    CCC_Stmt_RemoveDescrCursor(st);
  else
    CCC_Stmt_RemoveDescrParam(st);
}

// Bytes a value of a describe item takes in the record: a 4-byte integer
// or a pointer to the caller's buffer.
int32_t slotSize(const TqDescribeItem *item) {
  return item->type == CL_DESCRIBE_INTEGER ? (int32_t)sizeof(int32_t) : (int32_t)sizeof(char *);
}

// Copies row `index` (1-based) of a loaded cache into the caller's record.
void copyRow(const CCC_DescribeLayout *l, const CCC_DescribeCache *c, int32_t index, void *record) {
  // Rows count from 1: with a record size of 40, row 3 starts at byte 80. The offset is computed
  // in 64 bits.
  const char *row = (const char *)c->array + (int64_t)(index - 1) * l->recordSize;
  for (int32_t i = 0; i < l->count; i++) {
    const TqDescribeItem *it = &l->items[i];
    if (it->type == CL_DESCRIBE_INTEGER) {
      memcpy((char *)record + it->offset, row + it->offset, sizeof(int32_t));
      continue;
    }
    char *dest = nullptr, *source = nullptr;
    // The slot in the caller's record holds the address of the caller's own buffer, while the
    // cached slot points into the string bag. Both are copied out bytewise because an offset need
    // not be aligned. Without a buffer the item is skipped.
    memcpy(&dest, (char *)record + it->offset, sizeof dest);
    memcpy(&source, row + it->offset, sizeof source);
    if (dest == nullptr || source == nullptr || it->length <= 0) continue;
    if (it->type == TSP_TYPE_STRING) {
      // The item length includes the terminator, so a length of 10 copies at most 9 bytes and ends
      // the text after them.
      size_t n = strnlen(source, (size_t)it->length - 1);
      memcpy(dest, source, n);
      dest[n] = '\0';
    } else {
      memcpy(dest, source, (size_t)it->length);
    }
  }
}

// Answers a request from a loaded cache.
int32_t answer(CCC_Comm *comm, CCC_Stmt *st, int32_t kind) {
  TqGetDescribeRequest *r = (TqGetDescribeRequest *)comm->request;
  CCC_DescribeCache *c = cacheOf(st, kind);
  *r->count = c->rows;
  // The row count is reported in any case; index 0 or a null record asks for nothing more.
  if (r->record == nullptr || r->index == 0) return CCQ_DONE;
  if (r->index > c->rows) {
    error(comm, CL_ERR_BAD_ROW);
    return CCQ_FAILED;
  }
  copyRow(layoutOf(st, kind), c, r->index, r->record);
  return CCQ_DONE;
}

int32_t kindOf(CCC_Comm *comm) {
  // While sending and receiving, the kind comes from the verb, whereas CL_GetDescribe checks the
  // request's kind field, so the two must agree.
  return comm->request->verb == TSP_VERB_GETDESCRIBEPARAM ? CL_DESCRIBE_PARAMS
                                                          : CL_DESCRIBE_COLUMNS;
}

int32_t describeSend(CCC_Comm *comm, void *object, STRM_Handle *s) {
  CL_StreamGetDescribe((CCC_Stmt *)object, kindOf(comm), s);
  return CCQ_SEND;
}

int32_t describeReceive(CCC_Comm *comm, void *object, STRM_Handle *s, int32_t status) {
  CCC_Stmt *st = (CCC_Stmt *)object;
  int32_t kind = kindOf(comm);
  if (status != CCQ_STATUS_OK) return CL_StatusResult(status);
  // The cache is filled first and the caller is then served from it, so the first answer and later
  // ones take the same path.
  if (CL_RcveGetDescribe(comm, st, kind, s, status) != CCQ_DONE) return CCQ_FAILED;
  return answer(comm, st, kind);
}

int32_t sessionSend(CCC_Comm *, void *object, STRM_Handle *s) {
  STRM_PutPaddedUInt16(s, ((CCC_Sess *)object)->serverId);
  return CCQ_SEND;
}

int32_t nextReceive(CCC_Comm *comm, void *object, STRM_Handle *s, int32_t status) {
  TqNextResultRequest *r = (TqNextResultRequest *)comm->request;
  // With this status there is no body to read, and the defaults set by CL_NextResult stay in
  // place.
  if (status == CCQ_STATUS_NONE) return CCQ_FAILED;
  int32_t rows = 0;
  int16_t kind = 0;
  STRM_GetInt32(s, &rows);
  STRM_GetPaddedInt16(s, &kind);
  if (s->error != 0) {
    // A short body is recorded as a stream error only when the request itself succeeded.
    if (status == CCQ_STATUS_OK) CCQ_StreamError(comm, s);
    return CCQ_FAILED;
  }
  *r->rowCount = rows;
  *r->resultKind = kind;
  // Row count and result kind are passed on even with an error status; output values follow in the
  // stream only on success.
  if (status != CCQ_STATUS_OK) return CL_StatusResult(status);
  return CL_GetOutputValues(comm, (CCC_Stmt *)object, s) ? CCQ_DONE : CCQ_FAILED;
}

int32_t defineSend(CCC_Comm *comm, void *object, STRM_Handle *s) {
  TqDefineDescribeRequest *r = (TqDefineDescribeRequest *)comm->request;
  // The layout is read from the session at send time, so it must be stored there before the
  // request is queued. Offsets and record size are not sent, as they matter only to the client.
  const CCC_DescribeLayout *l = layoutOf((CCC_Sess *)object, r->kind);
  STRM_PutPaddedUInt16(s, ((CCC_Sess *)object)->serverId);
  STRM_PutInt32(s, l->count);
  for (int32_t i = 0; i < l->count; i++) {
    STRM_PutInt32(s, l->items[i].id);
    STRM_PutPaddedInt16(s, l->items[i].type);
    STRM_PutInt32(s, l->items[i].length);
  }
  return CCQ_SEND;
}

// One item of a layout: type and length as the client data types take
// them, and a slot that lies inside the record.
int32_t checkItem(TqDescribeItem *it, int32_t recordSize) {
  if (!CCU_ValidTSPType(it->type)) return CLERR_BAD_TYPE;
  // The size check gets a copy that it may change; the item takes the changed length only once all
  // checks have passed.
  int32_t length = it->length;
  if (!CCU_ValidTSPSize(it->type, &length)) return CLERR_BAD_SIZE;
  // The whole slot must fit: in a record of 16 bytes, an 8-byte pointer fits at offset 8 but not
  // at 12. The 64-bit sum keeps a huge offset from wrapping.
  if (it->offset < 0 || (int64_t)it->offset + slotSize(it) > recordSize) return CLERR_BAD_SIZE;
  it->length = length;
  return 0;
}

// The describe value of an item read into a new string-bag entry.
int32_t readText(CCC_Comm *comm, STRB_Handle *bag, const TqDescribeItem *it, STRM_Handle *s,
                 char **out) {
  bool text = it->type == TSP_TYPE_STRING;
  // The room the text takes once transliterated (not its wire size: that
  // the stream checks against the reply itself).
  int32_t local = text ? STRM_GetStringLength(s) : 0;
  if (s->error != 0 || local < 0) return CLERR_STREAM_READ;
  int32_t maxChar = STRM_GetMaxCharSize(s);
  // The entry must hold the longer of the arriving text and the declared item, each with one spare
  // character. With 4-byte characters, a text of 3 and an element of 11, the room grows from 7 to
  // 15.
  int64_t room = (int64_t)local + maxChar;
  int64_t element = CCU_TSPBufferSize(it->type, it->length, maxChar);
  if (element + maxChar > room) room = element + maxChar;
  if (room > INT32_MAX) return CLERR_TOO_LARGE;
  // A typed value is written through a pointer of its type: it needs an
  // address fit for that type, which text does not.
  char *entry = nullptr;
  if ((text ? STRB_Add : STRB_AddAligned)(bag, (int32_t)room, &entry) != STRB_OK)
    return CCU_Error(CCU_KIND_STRINGBAG, STRB_NO_MEMORY);
  memset(entry, 0, (size_t)room);
  // The transliterator is swapped for this one item only. No return lies between here and the
  // restore, so a read error cannot leave the stream without translation.
  TransliterationHandle *saved = s->translit;
  bool raw = it->id == CL_DESCRIBE_UNTRANSLATED_ID;
  if (raw) STRM_SetTransliterator(s, comm->conn->passThrough);
  if (text) {
    int32_t capacity = it->length < local ? it->length : local;
    STRM_GetString(s, entry, capacity);
  } else {
    // Only the type is filled in; the temporary variable serves to reuse the reader for typed
    // values.
    CCC_Var v{};
    v.type = it->type;
    CL_GetValue(s, &v, entry, (int32_t)element);
  }
  if (raw) STRM_SetTransliterator(s, saved);
  *out = entry;
  return 0;
}

// Expects an empty cache and may leave a half-filled one on failure. CL_RcveGetDescribe drops the
// cache before the call and again after an error.
int32_t load(CCC_Comm *comm, CCC_Stmt *st, int32_t kind, STRM_Handle *s) {
  CCC_DescribeLayout *l = layoutOf(st, kind);
  CCC_DescribeCache *c = cacheOf(st, kind);
  // Without a layout (an appended request) the rows cannot be laid out:
  // the cache stays unloaded.
  if (l == nullptr || l->count == 0) return 0;
  int32_t n = 0;
  STRM_GetInt32(s, &n);
  if (s->error != 0) return CLERR_STREAM_READ;
  // Every value takes at least one byte of the reply.
  if (n < 0 || (int64_t)n * l->count > CL_StreamLeft(s)) return CLERR_STREAM_READ;
  c->rows = n;
  // No rows is a valid result. The cache counts as loaded without array or bag, so later calls do
  // not ask the server again.
  if (n == 0) {
    c->loaded = 1;
    return 0;
  }
  if (STRB_New(&c->bag) != STRB_OK) return CCU_Error(CCU_KIND_STRINGBAG, STRB_NO_MEMORY);
  int64_t bytes = (int64_t)n * l->recordSize;
  if (bytes > INT32_MAX || MMFLAT_ValidSize((int32_t)bytes, MM_AT(global())) == 0)
    return CLERR_TOO_LARGE;
  c->array = MMFLAT_New((int32_t)bytes, MM_AT(global()));
  if (c->array == nullptr) return CLERR_NO_MEMORY;
  // Slots not yet read are null pointers, which copyRow skips.
  memset(c->array, 0, (size_t)bytes);
  for (int32_t row = 0; row < n; row++) {
    char *base = (char *)c->array + (int64_t)row * l->recordSize;
    for (int32_t i = 0; i < l->count; i++) {
      const TqDescribeItem *it = &l->items[i];
      if (it->type == CL_DESCRIBE_INTEGER) {
        int32_t v = 0;
        STRM_GetInt32(s, &v);
        memcpy(base + it->offset, &v, sizeof v);
      } else {
        char *entry = nullptr;
        int32_t code = readText(comm, c->bag, it, s, &entry);
        if (code != 0) return code;
        memcpy(base + it->offset, &entry, sizeof entry);
      }
      // Checked after each item, so a reply that breaks off ends the loop at once.
      if (s->error != 0) return CLERR_STREAM_READ;
    }
  }
  // Set only after the last row, so a partly read cache is never answered from.
  c->loaded = 1;
  return 0;
}

}  // namespace

void CL_StreamGetDescribe(CCC_Stmt *st, int32_t kind, STRM_Handle *s) {
  // Both kinds send the statement id; only a column describe has a further value behind it.
  STRM_PutPaddedUInt16(s, st->serverId);
  if (kind == CL_DESCRIBE_COLUMNS) STRM_PutPaddedInt16(s, 1);
}

int32_t CL_DescribeLoaded(const CCC_Stmt *st, int32_t kind) {
  return kind == CL_DESCRIBE_COLUMNS ? st->columnDescr.loaded : st->paramDescr.loaded;
}

int32_t CL_RcveGetDescribe(CCC_Comm *comm, CCC_Stmt *st, int32_t kind, STRM_Handle *s,
                           int32_t status) {
  if (status != CCQ_STATUS_OK) return CL_StatusResult(status);
  dropCache(st, kind);
  int32_t code = load(comm, st, kind, s);
  if (code == 0) return CCQ_DONE;
  dropCache(st, kind);
  // A bad row count or text length gives the same code without a stream error, so it is reported
  // by id. The verb is derived from the kind, because an appended describe runs under another
  // request.
  if (code == CLERR_STREAM_READ && s->error != 0)
    CCQ_StreamError(comm, s);
  else
    CCC_Comm_ClientErrorID(
        comm, code, kind == CL_DESCRIBE_COLUMNS ? TSP_VERB_GETDESCRIBE : TSP_VERB_GETDESCRIBEPARAM);
  return CCQ_FAILED;
}

int32_t CL_Commit(CCC_Comm *comm) {
  if (CCC_Sess_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  if (CCQ_AddLast(comm, comm->object, sessionSend, CL_RcveStatus) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

// Both requests have the same body, the session id, and differ only in the verb the request
// carries.
int32_t CL_Rollback(CCC_Comm *comm) { return CL_Commit(comm); }

int32_t CL_NextResult(CCC_Comm *comm) {
  // Set before the lookup, so the caller finds defined values even when the statement is not
  // found.
  TqNextResultRequest *r = (TqNextResultRequest *)comm->request;
  *r->rowCount = -1;
  *r->resultKind = 2;
  if (CCC_Stmt_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Stmt *st = (CCC_Stmt *)comm->object;
  // The next result has its own cursor and columns, so those of the current one go first. The
  // parameter cache is kept.
  CCC_Stmt_CloseCursor(st);
  CCC_Stmt_RemoveDescrCursor(st);
  st->nextResultUsed = 1;
  if (CCQ_AddLast(comm, st, CL_SendStatementId, nextReceive) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

int32_t CL_DefineDescribe(CCC_Comm *comm) {
  TqDefineDescribeRequest *r = (TqDefineDescribeRequest *)comm->request;
  if (CCC_Sess_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Sess *sess = (CCC_Sess *)comm->object;
  // The kind is tested first because layoutOf would take an unknown one for parameters. A session
  // accepts one layout per kind; a second definition is refused.
  int32_t code = 0;
  if (r->kind != CL_DESCRIBE_COLUMNS && r->kind != CL_DESCRIBE_PARAMS)
    code = CLERR_BAD_KIND;
  else if (r->count <= 0)
    code = CL_ERR_EMPTY_LAYOUT;
  else if (r->items == nullptr)
    code = CL_ERR_NO_ARGUMENT;
  else if (layoutOf(sess, r->kind)->count > 0)
    code = CL_ERR_LAYOUT_DEFINED;
  if (code != 0) {
    error(comm, code);
    return CCQ_FAILED;
  }
  int64_t bytes = (int64_t)r->count * (int64_t)sizeof(TqDescribeItem);
  if (bytes > INT32_MAX || MMFLAT_ValidSize((int32_t)bytes, MM_AT(global())) == 0) {
    error(comm, CLERR_TOO_LARGE);
    return CCQ_FAILED;
  }
  // The session keeps its own copy, since checkItem may change lengths and the layout is used long
  // after this call.
  TqDescribeItem *items = (TqDescribeItem *)MMFLAT_New((int32_t)bytes, MM_AT(global()));
  if (items == nullptr) {
    CCU_DumpErrorStack(global());
    error(comm, CLERR_NO_MEMORY);
    return CCQ_FAILED;
  }
  memcpy(items, r->items, (size_t)bytes);
  // Stops at the first bad item. Nothing has been stored in the session yet, so freeing the copy
  // undoes everything.
  for (int32_t i = 0; i < r->count && code == 0; i++) code = checkItem(&items[i], r->recordSize);
  if (code != 0) {
    MMFLAT_Free(items, MM_AT(global()));
    error(comm, code);
    return CCQ_FAILED;
  }
  *layoutOf(sess, r->kind) = CCC_DescribeLayout{r->count, items, r->recordSize};
  if (CCQ_AddLast(comm, sess, defineSend, CL_RcveStatus) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

int32_t CL_GetDescribe(CCC_Comm *comm) {
  TqGetDescribeRequest *r = (TqGetDescribeRequest *)comm->request;
  *r->count = 0;
  if (CCC_Stmt_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Stmt *st = (CCC_Stmt *)comm->object;
  int32_t code = 0;
  CCC_DescribeLayout *l = nullptr;
  if (r->kind != CL_DESCRIBE_COLUMNS && r->kind != CL_DESCRIBE_PARAMS)
    code = CLERR_BAD_KIND;
  else if (r->index < 0 && r->record != nullptr)
    code = CL_ERR_BAD_ROW;
  else if ((l = layoutOf(st, r->kind)) == nullptr || l->count == 0)
    code = CL_ERR_NO_LAYOUT;
  if (code != 0) {
    error(comm, code);
    return CCQ_FAILED;
  }
  // A loaded cache answers at once, with no request to the server.
  if (CL_DescribeLoaded(st, r->kind)) return answer(comm, st, r->kind);
  if (CCQ_AddLast(comm, st, describeSend, describeReceive) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}
