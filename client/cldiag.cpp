/*
 * Keeps server diagnostics in a list on the connection, session or statement they belong to and
 * hands them out by position. CL_RcveGetDiagnostic appends what a reply brings, and
 * CL_GetDiagnostic later copies one entry without asking the server. Both rely on diagCount
 * matching the list's length.
 */
#include "client/cldiag.h"

#include "client/ccint.h"
#include "client/ccqueue.h"
#include "client/ccutils.h"
#include "client/clstream.h"

using namespace client_internal;

int32_t CL_GetDiagnostic(CCC_Comm *comm) {
  TqGetDiagnosticRequest *r = (TqGetDiagnosticRequest *)comm->request;
  if (CCC_Comm_GetTypedVerbCntxt(comm, r->level, 0, 1) != CCC_FOUND) return CCQ_DONE;
  CCC_Object *o = comm->object;
  // The count is given first, so a caller without a record can ask for it alone.
  if (r->count != nullptr) *r->count = o->diagCount;
  if (r->record == nullptr) return CCQ_DONE;
  // Positions start at 1. A bad one only sets the return code and adds no diagnostic to the list
  // being read.
  if (r->index <= 0 || r->index > o->diagCount) {
    CCU_UpdateTSPReturnCode(comm->request->result, TQ_ERROR);
    return CCQ_DONE;
  }
  int32_t found = 0;
  DLIST_Diag *d = nullptr;
  if (DLIST_GetDiag(o->diagList, r->index, &found, &d, global()) != 0 || !found) {
    CCU_DumpErrorStack(global());
    CCU_UpdateTSPReturnCode(comm->request->result, TQ_ERROR);
    return CCQ_DONE;
  }
  CCU_CopyTSPDiag(r->record, d);
  return CCQ_DONE;
}

int32_t CL_RcveGetDiagnostic(CCC_Comm *comm, void *object, STRM_Handle *s, int32_t) {
  CCC_Object *o = (CCC_Object *)object;
  int32_t m = 0;
  STRM_GetInt32(s, &m);
  // Every diagnostic takes at least its text's length byte.
  if (s->error == 0 && (m < 0 || m > CL_StreamLeft(s))) {
    CCC_Comm_ClientErrorID(comm, CLERR_STREAM_READ, TSP_VERB_GETDIAGNOSTIC);
    return CCQ_FAILED;
  }
  for (int32_t i = 0; i < m && s->error == 0; i++) {
    // The room the text takes once transliterated, which may exceed its
    // wire bytes; the stream itself refuses a wire length past the payload.
    int32_t length = STRM_GetStringLength(s);
    if (s->error != 0) break;
    DLIST_Diag *d = nullptr;
    // One spare character leaves space for the terminator: a text of 20 with 4-byte characters
    // gets 24.
    int32_t capacity = length + STRM_GetMaxCharSize(s);
    if (DLIST_AllocDiag(o->diagList, capacity, &d, global()) != 0) {
      CCU_DumpErrorStack(global());
      CCC_Comm_ClientErrorID(comm, CLERR_NO_MEMORY, TSP_VERB_GETDIAGNOSTIC);
      return CCQ_FAILED;
    }
    // Counted as soon as it is in the list, so the two agree even if a later read fails.
    o->diagCount++;
    d->text[0] = '\0';
    STRM_GetString(s, d->text, capacity);
    int32_t native = 0, second = 0, first = 0;
    int16_t type = 0, component = 0;
    uint32_t verb = 0;
    STRM_GetInt32(s, &native);
    STRM_GetPaddedInt16(s, &type);
    STRM_GetPaddedInt16(s, &component);
    STRM_GetUInt32(s, &verb);
    STRM_GetInt32(s, &second);
    STRM_GetInt32(s, &first);
    d->messageNumber = native;
    d->type = type;
    d->component = component;
    d->function = (int32_t)verb;
    d->further2 = second;
    d->further1 = first;
  }
  if (s->error != 0) {
    CCQ_StreamError(comm, s);
    return CCQ_FAILED;
  }
  return CCQ_DONE;
}
