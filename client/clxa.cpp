/*
 * Carries XA calls to the server in two steps that share the caller's request through
 * comm->request. Each verb hands a send and a receive function to queue, which resolves the
 * session, checks the argument and adds the pair to the request queue. The sender later writes the
 * session's server id, the argument and the flags, and the reader stores the server's code through
 * the request's rc pointer. The request must be a TqXaRequest, except for XaRecover, whose sender
 * and reader cast it to TqXaRecoverRequest.
 */
#include "client/clxa.h"

#include <string.h>

#include "client/ccint.h"
#include "client/ccqueue.h"
#include "client/ccutils.h"
#include "client/clchain.h"
#include "client/clprov.h"
#include "client/clstmt.h"

using namespace client_internal;

namespace {

// Copies the bytes an id uses (its lengths bounded by the record).
void copyXid(STRM_XID *dest, const STRM_XID *source) {
  *dest = STRM_XID{};
  dest->formatID = source->formatID;
  dest->gtridLength = source->gtridLength;
  dest->bqualLength = source->bqualLength;
  // Adding in 64 bits lets the sum of two large lengths be clamped instead of wrapping. Lengths of
  // 20 and 12 copy 32 bytes, and the rest of data keeps the zeros of the reset above.
  int64_t n = (int64_t)source->gtridLength + source->bqualLength;
  if (n < 0) n = 0;
  if (n > (int64_t)sizeof dest->data) n = sizeof dest->data;
  memcpy(dest->data, source->data, (size_t)n);
}

int32_t sessionId(void *object) { return ((CCC_Sess *)object)->serverId; }

// XaOpen and XaClose: no text and no resource-manager id travel.
int32_t sendText(CCC_Comm *comm, void *object, STRM_Handle *s) {
  TqXaRequest *r = (TqXaRequest *)comm->request;
  // Set before the string is written; sendXid and CL_SendXarecover carry no string and leave this
  // out.
  STRM_SetTransliterator(s, comm->conn->translit);
  STRM_PutPaddedUInt16(s, (uint16_t)sessionId(object));
  // The empty string and the zero keep the places of the text and the resource-manager id, so that
  // the flags remain the fourth field.
  STRM_PutEmptyString(s);
  STRM_PutInt32(s, 0);
  STRM_PutInt32(s, r->flags);
  return CCQ_SEND;
}

int32_t sendXid(CCC_Comm *comm, void *object, STRM_Handle *s) {
  TqXaRequest *r = (TqXaRequest *)comm->request;
  STRM_PutPaddedUInt16(s, (uint16_t)sessionId(object));
  XACLIENT_PutXIDOnStream(s, (const STRM_XID *)r->first);
  STRM_PutInt32(s, 0);
  STRM_PutInt32(s, r->flags);
  return CCQ_SEND;
}

// XaRecover passes needsFirst as false: its request is of another type, and its id array may be
// null, which the reader allows for. A null argument is recorded as an error before anything is
// queued.
int32_t queue(CCC_Comm *comm, CCC_SendFn send, CCC_ReceiveFn receive, bool needsFirst) {
  if (CCC_Sess_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  if (needsFirst && ((TqXaRequest *)comm->request)->first == nullptr) {
    error(comm, CL_ERR_NO_ARGUMENT);
    return CCQ_FAILED;
  }
  if (CCQ_AddLast(comm, comm->object, send, receive) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

}  // namespace

// Sends a zeroed copy, so that bytes of the caller's id beyond its two lengths do not reach the
// stream.
void XACLIENT_PutXIDOnStream(STRM_Handle *s, const STRM_XID *xid) {
  STRM_XID work;
  copyXid(&work, xid);
  STRM_PutXID(s, &work);
}

// Reads into a work copy first, so a stream error leaves the caller's id as it was.
void XACLIENT_GetXIDFromStream(STRM_Handle *s, STRM_XID *xid) {
  STRM_XID work{};
  STRM_GetXID(s, &work);
  if (s->error == 0) copyXid(xid, &work);
}

int32_t CL_SendXaopen(CCC_Comm *c, void *o, STRM_Handle *s) { return sendText(c, o, s); }
int32_t CL_SendXaclose(CCC_Comm *c, void *o, STRM_Handle *s) { return sendText(c, o, s); }
int32_t CL_SendXastart(CCC_Comm *c, void *o, STRM_Handle *s) { return sendXid(c, o, s); }
int32_t CL_SendXaprepare(CCC_Comm *c, void *o, STRM_Handle *s) { return sendXid(c, o, s); }
int32_t CL_SendXacommit(CCC_Comm *c, void *o, STRM_Handle *s) { return sendXid(c, o, s); }
int32_t CL_SendXarollback(CCC_Comm *c, void *o, STRM_Handle *s) { return sendXid(c, o, s); }
int32_t CL_SendXaend(CCC_Comm *c, void *o, STRM_Handle *s) { return sendXid(c, o, s); }
int32_t CL_SendXaforget(CCC_Comm *c, void *o, STRM_Handle *s) { return sendXid(c, o, s); }

int32_t CL_SendXarecover(CCC_Comm *comm, void *object, STRM_Handle *s) {
  TqXaRecoverRequest *r = (TqXaRecoverRequest *)comm->request;
  STRM_PutPaddedUInt16(s, (uint16_t)sessionId(object));
  // The number of ids asked for stands where sendXid has the id; the zero after it again replaces
  // the resource-manager id.
  STRM_PutInt32(s, r->count);
  STRM_PutInt32(s, 0);
  STRM_PutInt32(s, r->flags);
  return CCQ_SEND;
}

int32_t CL_RcveXaopen(CCC_Comm *comm, void *, STRM_Handle *s, int32_t status) {
  // Without a reply there is no code to read, and the caller's rc keeps its value.
  if (status == CCQ_STATUS_NONE) return CCQ_FAILED;
  STRM_GetInt32(s, ((TqXaRequest *)comm->request)->rc);
  // A failed read is reported only under a good status. Under an error status the body may lack
  // the code, and CL_StatusResult lets the chain go on to the server's diagnostics.
  if (s->error != 0 && status == CCQ_STATUS_OK) {
    CCQ_StreamError(comm, s);
    return CCQ_FAILED;
  }
  return CL_StatusResult(status);
}

int32_t CL_RcveXarecover(CCC_Comm *comm, void *, STRM_Handle *s, int32_t status) {
  TqXaRecoverRequest *r = (TqXaRecoverRequest *)comm->request;
  if (status == CCQ_STATUS_NONE) return CCQ_FAILED;
  int32_t n = 0;
  STRM_GetInt32(s, &n);
  // The caller gets the server's number before it is cut to the array: with room for 10 and a
  // reply of 15, rc becomes 15 and ten ids are read.
  if (s->error == 0) *r->rc = n;
  if (status != CCQ_STATUS_OK) return CL_StatusResult(status);
  // Never more ids than the caller's array holds; more are not read.
  int32_t wanted = n < r->count ? n : r->count;
  // A negative n, as XA error codes are, makes wanted negative too, so the loop reads nothing and
  // the code reaches the caller through rc alone.
  for (int32_t i = 0; i < wanted && s->error == 0 && r->xids != nullptr; i++)
    XACLIENT_GetXIDFromStream(s, &r->xids[i]);
  if (s->error != 0) {
    CCQ_StreamError(comm, s);
    return CCQ_FAILED;
  }
  return CCQ_DONE;
}

// XaOpen and XaClose also demand a non-null first, although their sender writes an empty string in
// its place.
int32_t CL_Xaopen(CCC_Comm *c) { return queue(c, CL_SendXaopen, CL_RcveXaopen, true); }
int32_t CL_Xaclose(CCC_Comm *c) { return queue(c, CL_SendXaclose, CL_RcveXaopen, true); }
int32_t CL_Xastart(CCC_Comm *c) { return queue(c, CL_SendXastart, CL_RcveXaopen, true); }
int32_t CL_Xaprepare(CCC_Comm *c) { return queue(c, CL_SendXaprepare, CL_RcveXaopen, true); }
int32_t CL_Xacommit(CCC_Comm *c) { return queue(c, CL_SendXacommit, CL_RcveXaopen, true); }
int32_t CL_Xarollback(CCC_Comm *c) { return queue(c, CL_SendXarollback, CL_RcveXaopen, true); }
int32_t CL_Xaend(CCC_Comm *c) { return queue(c, CL_SendXaend, CL_RcveXaopen, true); }
int32_t CL_Xaforget(CCC_Comm *c) { return queue(c, CL_SendXaforget, CL_RcveXaopen, true); }
int32_t CL_Xarecover(CCC_Comm *c) { return queue(c, CL_SendXarecover, CL_RcveXarecover, false); }
