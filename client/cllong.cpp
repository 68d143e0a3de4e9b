/*
 * Carries long column and parameter values between the caller and the server piece by piece.
 * CL_PartialFetch hands out what the statement's one packet-sized buffer still holds and queues a
 * request only when that is used up; fetchReceive refills the buffer and deliver converts from it
 * into the caller's memory. CL_PartialBind works the other way: its calls convert their pieces
 * into a list of waiting packets, and the whole or last call starts sending them, each after the
 * reply to the one before. All state between calls lies in the statement, so the pieces of a value
 * must come in order.
 */
#include "client/cllong.h"

#include <string.h>

#include "client/ccint.h"
#include "client/ccqueue.h"
#include "client/cctrans.h"
#include "client/ccutils.h"
#include "client/clchain.h"
#include "client/clprov.h"
#include "client/clstmt.h"
#include "foundation/translit.h"
#include "runtime/mmflat.h"

using namespace client_internal;

namespace {

constexpr char kEbcdic[] = "EBCDIC";
constexpr char kAscii[] = "ASCII";

// Gives both the size of the piece buffers when they are allocated and the limit when they are
// filled, so both uses must stay with this function.
int32_t packetSize(const CCC_Conn *c) { return c->bufferSize - CL_PACKET_RESERVE; }

// The transliterator of a piecewise transfer: for text one between the
// client and the server encodings (the connection's by default), for
// other types the pass-through handle. Null after recording the failure.
TransliterationHandle *pick(CCC_Comm *comm, int32_t type, const char *clientName,
                            const char *serverName) {
  CCC_Conn *c = comm->conn;
  if (type != TSP_TYPE_STRING) {
    // The connection's pass-through handle is made on first use.
    if (c->passThrough == nullptr)
      c->passThrough = AllocTransliterationHandlePassthrough(nullptr, global());
    if (c->passThrough == nullptr) {
      CCU_DumpErrorStack(global());
      error(comm, CLERR_NO_MEMORY);
    }
    return c->passThrough;
  }
  const char *server = serverName != nullptr ? serverName : STR_Get(&c->serverCodePage);
  const char *client = clientName != nullptr ? clientName : STR_Get(&c->clientCodePage);
  if (server == nullptr) server = "";
  if (client == nullptr) client = "";
  // An EBCDIC server is always paired with ASCII on the client side, even when the call names
  // another client encoding.
  if (strcmp(server, kEbcdic) == 0) client = kAscii;
  TransliterationHandle *t = nullptr;
  int32_t id = CC_LoadTransliterator(client, server, c->localUnicodeWorkaround,
                                     c->translitWorkaround, &c->translitCache, &t);
  if (id != 0) {
    CC_LoadTransliterator_Error(comm, id, client, server);
    return nullptr;
  }
  return t;
}

/* ----- PartialFetch ----- */

void restart(CCC_PartialFetch *pf, int16_t column) {
  // The old buffer goes first, because the assignment below overwrites the only pointer to it.
  MMFLAT_Free(pf->buffer, MM_AT(global()));
  *pf = CCC_PartialFetch{};
  pf->column = column;
  // Unknown rather than zero: once a buffer exists, a zero would make CL_PartialFetch take the
  // value as complete and never ask the server for it.
  pf->remaining = CL_REMAINING_UNKNOWN;
}

// Ends a transfer. Only the buffer is freed; the transliterator is merely forgotten, since it was
// obtained through the connection. The column and the received count stay, so a continuing call
// after the end asks the server from the same place.
void release(CCC_PartialFetch *pf) {
  MMFLAT_Free(pf->buffer, MM_AT(global()));
  pf->buffer = nullptr;
  pf->translit = nullptr;
  pf->begin = pf->end = 0;
  pf->holdsConverted = 0;
}

// Scales a byte count on the wire to the caller's side.
int32_t scaled(const CCC_PartialFetch *pf, int64_t wireBytes, bool pending) {
  TransliterationInfo info{1, 1, 1, 1};
  if (pf->translit != nullptr) pf->translit->GetInfo(pf->translit, &info);
  int32_t local = info.localMax, wire = info.remoteMax;
  int64_t v;
  // With 100 bytes on the wire, equal widths give 100, one wire byte to two local ones gives 200,
  // and two to one gives 50. Other ratios have no fixed answer: unknown while something is
  // pending, else 0.
  if (local == wire)
    v = wireBytes;
  else if (wire == 1 && local == 2)
    v = wireBytes * 2;
  else if (wire == 2 && local == 1)
    v = wireBytes / 2;
  else
    return pending ? CL_REMAINING_UNKNOWN : 0;
  return v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

// Fills the caller's buffer from the unconverted bytes, or from what the
// transliterator still holds once they are used up.
void deliver(CCC_Comm *comm, CCC_Stmt *st) {
  TqPartialFetchRequest *r = (TqPartialFetchRequest *)comm->request;
  CCC_PartialFetch *pf = &st->partialFetch;
  char *target = (char *)r->buffer, *targetEnd = target + r->capacity;
  if (pf->buffer != nullptr && pf->translit != nullptr) {
    const char *source = pf->buffer + pf->begin;
    if (pf->begin < pf->end)
      pf->translit->ChunkR2L(pf->translit, &source, pf->buffer + pf->end, &target, targetEnd,
                             global());
    // Bytes the transliterator did not take stay in the buffer, and the next call starts with
    // them.
    pf->begin = (int32_t)(source - pf->buffer);
    // Once the piece is used up, the transliterator may still hold text it
    // converted; a full buffer only means that it stays there for the next
    // call, so the flush runs (and tells) either way.
    if (pf->begin >= pf->end)
      pf->holdsConverted =
          pf->translit->FlushR2L(pf->translit, &target, targetEnd, global()) == 1 ? 1 : 0;
  }
  *r->returned = (int32_t)(target - (char *)r->buffer);
  if (pf->remaining == CL_REMAINING_UNKNOWN) {
    *r->remaining = CL_REMAINING_UNKNOWN;
    return;
  }
  // What the server still has plus what lies here unconverted, both in wire bytes; 64 bits because
  // the sum can pass the 32-bit range.
  int64_t wireLeft = (int64_t)pf->remaining + (pf->end - pf->begin);
  // Text held in the transliterator has no wire bytes left to count, yet the value is not finished
  // before the caller has it.
  bool pending = wireLeft > 0 || pf->holdsConverted;
  *r->remaining = scaled(pf, wireLeft, pending);
  // Zero tells the caller that the value is complete. One wire byte left at two to one scales to 1
  // / 2 = 0, so it is reported as unknown instead.
  if (*r->remaining == 0 && pending) *r->remaining = CL_REMAINING_UNKNOWN;
  if (!pending) release(pf);
}

int32_t fetchSend(CCC_Comm *comm, void *object, STRM_Handle *s) {
  TqPartialFetchRequest *r = (TqPartialFetchRequest *)comm->request;
  CCC_Stmt *st = (CCC_Stmt *)object;
  CCC_PartialFetch *pf = &st->partialFetch;
  TransliterationInfo info{1, 1, 1, 1};
  pf->translit->GetInfo(pf->translit, &info);
  // Asks for no more than fits the caller's buffer after conversion: a capacity of 100 with at
  // most 3 local and 2 wire bytes per character gives 100 / 3 * 2 = 66.
  int64_t wanted = (int64_t)r->capacity / (info.localMax > 0 ? info.localMax : 1) * info.remoteMax;
  // The reply is read into the statement's buffer, which has just this size.
  if (wanted > packetSize(comm->conn)) wanted = packetSize(comm->conn);
  STRM_PutPaddedUInt16(s, st->serverId);
  STRM_PutInt32(s, r->column);
  STRM_PutPaddedInt16(s, r->type);
  STRM_PutInt32(s, (int32_t)wanted);
  STRM_PutString(s, r->text);
  // Counted in wire bytes as they arrived, not in the converted bytes the caller received.
  STRM_PutInt32(s, pf->received);
  return CCQ_SEND;
}

int32_t fetchReceive(CCC_Comm *comm, void *object, STRM_Handle *s, int32_t status) {
  TqPartialFetchRequest *r = (TqPartialFetchRequest *)comm->request;
  CCC_Stmt *st = (CCC_Stmt *)object;
  CCC_PartialFetch *pf = &st->partialFetch;
  if (status != CCQ_STATUS_OK) return CL_StatusResult(status);
  int32_t remaining = 0;
  STRM_GetInt32(s, &remaining);
  // A null value has no piece behind the count, so nothing more is read and the transfer ends
  // here.
  if (s->error == 0 && remaining == CL_REMAINING_NULL) {
    *r->returned = 0;
    *r->remaining = CL_REMAINING_NULL;
    release(pf);
    return CCQ_DONE;
  }
  // The piece arrives as the server sent it; the column's transliterator
  // converts it on the way to the caller.
  TransliterationHandle *saved = s->translit;
  STRM_SetTransliterator(s, comm->conn->passThrough);
  // Goes in as the capacity of the buffer and comes back as the number of bytes read.
  int32_t got = packetSize(comm->conn);
  if (r->type == TSP_TYPE_STRING)
    STRM_GetPString(s, pf->buffer, &got);
  else
    STRM_GetBinary(s, pf->buffer, &got);
  // Put back before the error check, so that a failed read does not leave the stream with the
  // pass-through handle.
  STRM_SetTransliterator(s, saved);
  if (s->error != 0) {
    CCQ_StreamError(comm, s);
    return CCQ_FAILED;
  }
  pf->received += got;
  pf->begin = 0;
  pf->end = got;
  pf->remaining = remaining;
  // Needs the new range and remaining count in place: it converts from the one and judges by both
  // whether the value is finished.
  deliver(comm, st);
  return CCQ_DONE;
}

/* ----- PartialBind ----- */

void dropPackets(CCC_Stmt *st) {
  // Clears both lists, so a packet of an abandoned value cannot go out in front of the next one.
  PartialBindListDelete(st->bindWaiting);
  PartialBindListDelete(st->bindSent);
  st->bindWaiting = st->bindSent = nullptr;
}

PartialBindHolder *lastWaiting(CCC_Stmt *st) {
  PartialBindHolder *p = st->bindWaiting;
  while (p != nullptr && p->next != nullptr) p = p->next;
  return p;
}

// A new waiting packet, a copy of the call's request; null after recording
// 105.
PartialBindHolder *newPacket(CCC_Comm *comm, CCC_Stmt *st) {
  const TqPartialBindRequest *r = (const TqPartialBindRequest *)comm->request;
  PartialBindHolder *p =
      (PartialBindHolder *)MMFLAT_New((int32_t)sizeof(PartialBindHolder), MM_AT(global()));
  if (p != nullptr) {
    *p = PartialBindHolder{};
    p->comm = *comm;
    p->request =
        (TqVerbRequest *)MMFLAT_New((int32_t)sizeof(TqPartialBindRequest), MM_AT(global()));
    p->buffer = (char *)MMFLAT_New(packetSize(comm->conn), MM_AT(global()));
    if (r->text != nullptr) p->text = MMFLAT_StrDup(r->text, MM_AT(global()));
  }
  if (p == nullptr || p->request == nullptr || p->buffer == nullptr ||
      (r->text != nullptr && p->text == nullptr)) {
    // The packet is not in the waiting list yet, so the callers' dropPackets would not reach it.
    PartialBindHolderDelete(p);
    CCU_DumpErrorStack(global());
    error(comm, CLERR_NO_MEMORY);
    return nullptr;
  }
  memcpy(p->request, r, sizeof(TqPartialBindRequest));
  // The caller's pointers are gone when a later call sends the packet.
  TqPartialBindRequest *copy = (TqPartialBindRequest *)p->request;
  copy->text = copy->clientEncoding = copy->serverEncoding = nullptr;
  copy->data = nullptr;
  copy->length = copy->indicator = nullptr;
  // Read now, as the pointer has just been cleared. A later piece that goes into the same packet
  // does not change it.
  p->indicator = r->indicator != nullptr ? *r->indicator : 0;
  // Appended at the end, since bindSend takes packets from the front and the pieces must arrive in
  // order.
  if (PartialBindHolder *last = lastWaiting(st))
    last->next = p;
  else
    st->bindWaiting = p;
  return p;
}

// Converts a piece (or, without source, drains the transliterator) into
// the waiting packets; false after recording a failure.
bool fill(CCC_Comm *comm, CCC_Stmt *st, TransliterationHandle *t, const char *source,
          const char *sourceEnd) {
  bool drain = source == nullptr;
  for (;;) {
    PartialBindHolder *p = lastWaiting(st);
    // A piece continues in the last packet while that has room: with packets of 1000 bytes, pieces
    // of 600 and 700 make one of 1000 and one of 300. An empty value gets a packet too, which
    // bindSend relies on.
    if (p == nullptr || p->used >= packetSize(comm->conn)) p = newPacket(comm, st);
    if (p == nullptr) return false;
    char *target = p->buffer + p->used, *end = p->buffer + packetSize(comm->conn);
    bool more;
    if (drain) {
      more = t->FlushL2R(t, &target, end, global()) == 1;
    } else {
      t->ChunkL2R(t, &source, sourceEnd, &target, end, global());
      more = source < sourceEnd;
    }
    p->used = (int32_t)(target - p->buffer);
    // Otherwise a full packet sends the loop round for a new one.
    if (!more) return true;
    if (target < end) {
      // No progress with room left: the input cannot be converted.
      error(comm, CLERR_STREAM_CONVERT);
      return false;
    }
  }
}

// Drops a trailing packet that stayed empty, unless it is the only one.
void trimEmpty(CCC_Stmt *st) {
  // Such a packet arises when the value exactly fills the one before: the drain opens another and
  // may find nothing to put in. A sole empty packet has to stay, as it carries an empty or null
  // value.
  PartialBindHolder *prev = nullptr, *p = st->bindWaiting;
  while (p != nullptr && p->next != nullptr) {
    prev = p;
    p = p->next;
  }
  if (p != nullptr && prev != nullptr && p->used == 0) {
    prev->next = nullptr;
    PartialBindHolderDelete(p);
  }
}

int32_t bindSend(CCC_Comm *comm, void *object, STRM_Handle *s) {
  CCC_Stmt *st = (CCC_Stmt *)object;
  const PartialBindHolder *p = st->bindWaiting;
  const TqPartialBindRequest *r = (const TqPartialBindRequest *)p->request;
  int32_t indicator = p->indicator;
  STRM_PutPaddedUInt16(s, st->serverId);
  STRM_PutInt32(s, r->parameter);
  STRM_PutPaddedInt16(s, r->type);
  STRM_PutPaddedInt16(s, r->code);
  // CL_PartialBind sets the total in the first packet only; the others send what their call's
  // request held.
  STRM_PutInt32(s, r->total);
  STRM_PutString(s, p->text);
  STRM_PutInt32(s, indicator);
  // A null value ends with its indicator; no data field follows.
  if (indicator == CL_REMAINING_NULL) return CCQ_SEND;
  TransliterationHandle *saved = s->translit;
  STRM_SetTransliterator(s, comm->conn->passThrough);
  if (r->type == TSP_TYPE_STRING)
    STRM_PutPString(s, p->buffer, p->used);
  else
    STRM_PutBinary(s, p->buffer, p->used);
  STRM_SetTransliterator(s, saved);
  return CCQ_SEND;
}

int32_t bindReceive(CCC_Comm *comm, void *object, STRM_Handle *, int32_t status) {
  CCC_Stmt *st = (CCC_Stmt *)object;
  if (status != CCQ_STATUS_OK) {
    dropPackets(st);
    return CL_StatusResult(status);
  }
  PartialBindHolder *p = st->bindWaiting;
  // The answered packet moves to the sent list and is freed with the others when the value is
  // through or fails.
  st->bindWaiting = p->next;
  p->next = st->bindSent;
  st->bindSent = p;
  if (st->bindWaiting == nullptr) {
    dropPackets(st);
    return CCQ_DONE;
  }
  // The next packet is queued only now, so one packet is under way at a time.
  if (CCQ_AddLast(comm, st, bindSend, bindReceive) != 0) {
    dropPackets(st);
    return CCQ_FAILED;
  }
  return CCQ_SEND;
}

}  // namespace

int32_t CL_PartialFetch(CCC_Comm *comm) {
  TqPartialFetchRequest *r = (TqPartialFetchRequest *)comm->request;
  if (CCC_Stmt_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  int32_t code = 0;
  if (!CCU_ValidTSPType(r->type))
    code = CLERR_BAD_TYPE;
  else if (r->capacity < 0)
    code = CLERR_BAD_SIZE;
  else if (r->buffer == nullptr || r->returned == nullptr || r->remaining == nullptr)
    code = CL_ERR_NO_ARGUMENT;
  if (code != 0) {
    error(comm, code);
    return CCQ_FAILED;
  }
  CCC_Stmt *st = (CCC_Stmt *)comm->object;
  CCC_PartialFetch *pf = &st->partialFetch;
  // Continuing with a different column also starts over, because the buffered bytes belong to the
  // old one.
  if (r->cont == 0 || r->column != pf->column) restart(pf, r->column);
  // As long as something is left here the call is answered without the server, so a small caller's
  // buffer can empty one reply over several calls.
  if (pf->buffer != nullptr && (pf->begin < pf->end || pf->holdsConverted || pf->remaining == 0)) {
    deliver(comm, st);
    return CCQ_DONE;
  }
  if (pf->translit == nullptr) {
    pf->translit = pick(comm, r->type, r->clientEncoding, r->serverEncoding);
    if (pf->translit == nullptr) return CCQ_FAILED;
    // Done only when the handle is chosen; a reset on a continuing call would lose the text it
    // still holds.
    pf->translit->ResetR2L(pf->translit);
  }
  if (pf->buffer == nullptr) {
    pf->buffer = (char *)MMFLAT_New(packetSize(comm->conn), MM_AT(global()));
    if (pf->buffer == nullptr) {
      CCU_DumpErrorStack(global());
      error(comm, CLERR_NO_MEMORY);
      return CCQ_FAILED;
    }
  }
  if (CCQ_AddLast(comm, st, fetchSend, fetchReceive) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

int32_t CL_PartialBind(CCC_Comm *comm) {
  TqPartialBindRequest *r = (TqPartialBindRequest *)comm->request;
  if (CCC_Stmt_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Stmt *st = (CCC_Stmt *)comm->object;
  bool isNull = r->indicator != nullptr && *r->indicator == CL_REMAINING_NULL;
  int32_t code = 0;
  if (!CCU_ValidTSPType(r->type))
    code = CLERR_BAD_TYPE;
  else if (!isNull && r->length != nullptr && r->data == nullptr)
    code = CL_ERR_NO_ARGUMENT;
  if (code != 0) {
    error(comm, code);
    return CCQ_FAILED;
  }
  int32_t op = r->operation;
  // Whole and first begin a new value, so what an unfinished one left behind is dropped. Next and
  // last add to it.
  if (op == CL_BIND_WHOLE || op == CL_BIND_FIRST || op == CL_BIND_DROP) dropPackets(st);
  if (op == CL_BIND_DROP) return CCQ_DONE;
  TransliterationHandle *t = pick(comm, r->type, r->clientEncoding, r->serverEncoding);
  if (t == nullptr) {
    dropPackets(st);
    return CCQ_FAILED;
  }
  // Later pieces go on from the state the piece before left in the handle, so every call for a
  // value needs to name the same encodings.
  if (op == CL_BIND_WHOLE || op == CL_BIND_FIRST) t->ResetL2R(t);
  // Never null, because fill takes a null source as the order to drain.
  const char *data = isNull || r->data == nullptr ? "" : (const char *)r->data;
  int32_t length = isNull || r->length == nullptr || *r->length < 0 ? 0 : *r->length;
  if (!fill(comm, st, t, data, data + length)) {
    dropPackets(st);
    return CCQ_FAILED;
  }
  // These calls only collect packets; nothing goes to the server before the last piece.
  if (op == CL_BIND_FIRST || op == CL_BIND_NEXT) return CCQ_DONE;
  if (!fill(comm, st, t, nullptr, nullptr)) {
    dropPackets(st);
    return CCQ_FAILED;
  }
  trimEmpty(st);
  int64_t total = 0;
  for (PartialBindHolder *p = st->bindWaiting; p != nullptr; p = p->next) {
    total += p->used;
    // Packets made by earlier calls still carry those calls' result; the reply concerns the
    // present one.
    p->request->result = r->head.result;
  }
  ((TqPartialBindRequest *)st->bindWaiting->request)->total =
      total > INT32_MAX ? INT32_MAX : (int32_t)total;
  if (CCQ_AddLast(comm, st, bindSend, bindReceive) != 0) {
    dropPackets(st);
    return CCQ_FAILED;
  }
  return CCQ_SEND;
}
