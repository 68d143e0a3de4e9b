/*
 * Packs deferred verbs and the current verb into one request as a counted row of entries, and
 * takes the reply apart entry by entry. CL_SendChain writes cached provides, the statement's
 * deferred entries, the verb through comm->savedSend and, if it fits, a describe request;
 * CL_RcveChain hands each reply entry to its reader, the verb's own to comm->savedReceive. Both
 * sides share chainCount, the verb's position in the chain, and resend, set when the verb did not
 * fit and needs a second round trip. The objects' pending bits select the deferred entries.
 */
#include "client/clchain.h"

#include "client/ccint.h"
#include "client/ccqueue.h"
#include "client/ccutils.h"
#include "client/cldescr.h"
#include "client/cldiag.h"
#include "client/clprov.h"
#include "client/clstmt.h"

using namespace client_internal;

namespace {

// Statement flags of the deferred statement verbs, cleared when a chain
// fails: the server state of those verbs is then unknown.
constexpr int32_t kStatementFlags = 0x1FF;

// The deferred entries of a statement, in request order.
const struct {
  // One set bit is enough to write the entry, so parameters and columns waiting together still
  // make a single entry.
  int32_t flags;
  int32_t verb;
} kStatementEntries[] = {
    {CCC_PENDING_OPEN, TSP_VERB_OPEN},
    {CCC_PENDING_PROVIDES, TSP_VERB_PROVIDE},
    {CCC_PENDING_FREE_PARAMS | CCC_PENDING_FREE_COLUMNS, TSP_VERB_FREEVARIABLES},
    {CCC_PENDING_DEFINE_PARAMS | CCC_PENDING_DEFINE_COLUMNS, TSP_VERB_EXTENDEDDEFINE},
    {CCC_PENDING_EXEC, TSP_VERB_EXEC},
    {CCC_PENDING_EXECDIRECT, TSP_VERB_EXECDIRECT},
    {CCC_PENDING_EXECRSN, TSP_VERB_EXECRSN}};

// A request never grows beyond the connection's buffer size: what does not
// fit goes in a further round trip.
bool overflowed(CCC_Comm *comm, STRM_Handle *s) {
  // Overflow shows either as the stream's own error or, without one, as an offset past the limit.
  // An offset equal to bufferSize still fits.
  return s->error == STRM_ERR_OVERFLOW ||
         (s->error == 0 && CL_StreamOffset(s) > comm->conn->bufferSize);
}

void clearStatement(CCC_Comm *comm, CCC_Object *object) {
  // objectFreed is tested before the object is looked at, because the verb's receive function may
  // already have freed it.
  if (object != nullptr && !comm->objectFreed && CL_ObjectKind(object) == CNTXT2_KIND_STATEMENT)
    object->pending &= ~kStatementFlags;
}

// Opens an entry: its code and a length placeholder; the offset of the
// length.
int32_t openEntry(STRM_Handle *s, int32_t verb) {
  STRM_PutUInt32(s, (uint32_t)verb);
  int32_t at = CL_StreamOffset(s);
  STRM_PutFullInt32(s, 0);
  return at;
}

// Back-patches the body length and writes the end mark.
void closeEntry(STRM_Handle *s, int32_t lengthAt) {
  // After a stream error the offsets mean nothing; the callers check s->error themselves.
  if (s->error != 0) return;
  // The four bytes of the length field and the end mark are not counted: with the length at offset
  // 12 and the body ending at 40, the body is 40 - 12 - 4 = 24 bytes.
  int32_t body = CL_StreamOffset(s) - lengthAt - 4;
  STRM_PutAtInt32(s, body, lengthAt);
  STRM_PutPaddedInt16(s, CL_CHAIN_END_MARK);
}

// The objects whose cached provides a chain carries, in request order.
int32_t provideObjects(CCC_Comm *comm, CCC_Object *object, CCC_Object **out) {
  // The order must match the one CL_SendChain writes in, because a provide entry in the reply is
  // matched to its object by position alone. At most three objects result, the size of the
  // receiver's array.
  int32_t n = 0;
  CCC_Object *conn = &comm->conn->head;
  CCC_Object *sess = CL_SessionOf(object);
  CCC_Object *candidates[] = {conn, object != conn ? sess : nullptr,
                              CL_ObjectKind(object) == CNTXT2_KIND_STATEMENT ? object : nullptr};
  for (CCC_Object *o : candidates)
    if (o != nullptr && (o->pending & CCC_PENDING_PROVIDES)) out[n++] = o;
  return n;
}

// The describe request appended behind the verb: after Exec or ExecDirect
// without a loaded column describe, after Associate with the
// describe-parameter setting on and no loaded parameter describe. Counts
// only when it fits.
int32_t appendDescribe(CCC_Comm *comm, CCC_Object *object, STRM_Handle *s) {
  if (CL_ObjectKind(object) != CNTXT2_KIND_STATEMENT) return 0;
  CCC_Stmt *st = (CCC_Stmt *)object;
  int32_t verb = comm->request->verb, kind = 0, code = 0;
  if ((verb == TSP_VERB_EXEC || verb == TSP_VERB_EXECDIRECT) &&
      !CL_DescribeLoaded(st, CL_DESCRIBE_COLUMNS)) {
    kind = CL_DESCRIBE_COLUMNS;
    code = TSP_VERB_GETDESCRIBE;
  } else if (verb == TSP_VERB_ASSOCIATE && comm->conn->describeParameter == 1 &&
             !CL_DescribeLoaded(st, CL_DESCRIBE_PARAMS)) {
    kind = CL_DESCRIBE_PARAMS;
    code = TSP_VERB_GETDESCRIBEPARAM;
  }
  if (kind == 0) return 0;
  // Fixes everything up to and including the verb, so that the rollback below can remove only the
  // describe.
  STRM_Commit(s);
  int32_t lengthAt = openEntry(s, code);
  CL_StreamGetDescribe(st, kind, s);
  closeEntry(s, lengthAt);
  if (s->error != 0 || overflowed(comm, s)) {
    // Leaving the describe out is no failure: the overflow error is cleared, and the 0 keeps the
    // entry out of the chain's count.
    STRM_Rollback(s);
    if (s->error == STRM_ERR_OVERFLOW) s->error = 0;
    return 0;
  }
  STRM_Commit(s);
  return 1;
}

bool isAppendedDescribe(uint32_t code) {
  return code == TSP_VERB_GETDESCRIBE || code == TSP_VERB_GETDESCRIBEPARAM;
}

}  // namespace

int32_t CL_StreamDeferredVerb(int32_t verb, CCC_Comm *comm, CCC_Object *object, STRM_Handle *s,
                              int32_t *overflow) {
  *overflow = 0;
  // Provides can belong to any kind of object, but the other entries cast the object to a
  // statement, so the caller must pass one.
  if (verb != TSP_VERB_PROVIDE && !CL_IsStatementEntry(verb)) {
    CCC_Comm_ClientErrorID(comm, CL_ERR_NO_WRITER, verb);
    return 0;
  }
  int32_t lengthAt = openEntry(s, verb);
  int32_t written = verb == TSP_VERB_PROVIDE
                        ? CL_StreamCachedProvides(comm, object, s)
                        : CL_StreamStatementEntry(verb, comm, (CCC_Stmt *)object, s);
  if (written == 0) {
    STRM_Rollback(s);
    return 0;
  }
  closeEntry(s, lengthAt);
  if (overflowed(comm, s)) {
    // Tested before other stream errors, since an overflow may be one itself. The entry is removed
    // whole and 1 returned, so the caller can still send what was written before it.
    STRM_Rollback(s);
    *overflow = 1;
    return 1;
  }
  if (s->error != 0) {
    CCQ_StreamError(comm, s);
    return 0;
  }
  STRM_Commit(s);
  return 1;
}

int32_t CL_SendChain(CCC_Comm *comm, void *objectArg, STRM_Handle *s) {
  CCC_Object *object = (CCC_Object *)objectArg;
  int32_t result = CCQ_FAILED;
  int32_t countAt = CL_StreamOffset(s);
  STRM_PutFullInt32(s, 0);
  // The count is patched in at the end. Committing its placeholder now keeps it in place when the
  // first entry is rolled back.
  STRM_Commit(s);

  int32_t deferred = 0;
  bool overflow = false;
  bool failed = false;
  auto deferEntry = [&](int32_t verb, CCC_Object *o) {
    // After the first overflow nothing more is added, so the chain holds an unbroken run of
    // entries from the front and no later verb overtakes one left out.
    if (overflow || failed) return;
    int32_t ovf = 0;
    if (CL_StreamDeferredVerb(verb, comm, o, s, &ovf) == 0) {
      failed = true;
    } else if (ovf) {
      overflow = true;
    } else {
      deferred++;
    }
  };

  CCC_Object *conn = &comm->conn->head;
  if (conn->pending & CCC_PENDING_PROVIDES) {
    deferEntry(TSP_VERB_PROVIDE, conn);
    if (overflow) {
      // These provides come first in an empty chain, so if they do not fit now, another round trip
      // would not help.
      CCC_Comm_ClientErrorID(comm, CLERR_OVERFLOW, TSP_VERB_PROVIDE);
      failed = true;
    }
  }
  CCC_Object *sess = CL_SessionOf(object);
  if (object != conn && sess != nullptr && (sess->pending & CCC_PENDING_PROVIDES))
    deferEntry(TSP_VERB_PROVIDE, sess);
  if (CL_ObjectKind(object) == CNTXT2_KIND_STATEMENT)
    for (const auto &e : kStatementEntries)
      if (object->pending & e.flags) deferEntry(e.verb, object);

  if (!failed && !overflow) {
    int32_t verb = comm->request->verb;
    int32_t lengthAt = openEntry(s, verb);
    int32_t r = comm->savedSend(comm, object, s);
    // Any other answer of the verb's own function ends the send and is passed on unchanged.
    if (r != CCQ_SEND) return r;
    closeEntry(s, lengthAt);
    if (overflowed(comm, s)) {
      // Removes only the verb, since each deferred entry was committed on its own.
      STRM_Rollback(s);
      overflow = true;
    } else if (s->error != 0) {
      CCQ_StreamError(comm, s);
      failed = true;
    }
  }
  int32_t appended = 0;
  if (!failed && !overflow) appended = appendDescribe(comm, object, s);
  // Nothing at all fitted, and a second round trip would meet the same limit.
  if (!failed && overflow && deferred == 0) {
    error(comm, CLERR_OVERFLOW);
    failed = true;
  }
  if (!failed) {
    // Without the verb the chain carries only deferred entries, and the
    // verb follows in a second round trip.
    comm->resend = overflow ? 1 : 0;
    // With two deferred entries and a verb that fits, chainCount is 3 and the count sent is 3, or
    // 4 with a describe. If the verb does not fit, the count is 2 and chainCount 0; the receiver
    // numbers entries from 1, so it takes none of them for the verb.
    comm->chainCount = overflow ? 0 : deferred + 1;
    STRM_PutAtInt32(s, overflow ? deferred : deferred + 1 + appended, countAt);
    STRM_Commit(s);
    result = CCQ_SEND;
  }
  return result;
}

int32_t CL_RcveChain(CCC_Comm *comm, void *objectArg, STRM_Handle *s, int32_t status) {
  CCC_Object *object = (CCC_Object *)objectArg;
  bool currentSeen = false;
  auto fail = [&]() {
    // The verb's own function has to run even when its entry never came, because it may hold
    // something to free, as logonReceive does with its session. It comes before clearStatement,
    // which depends on the objectFreed mark it may set.
    if (!currentSeen && comm->savedReceive != nullptr)
      comm->savedReceive(comm, object, s, CCQ_STATUS_NONE);
    clearStatement(comm, object);
    comm->resend = 0;
    return CCQ_FAILED;
  };
  if (status == CCQ_STATUS_NONE) return fail();
  // failing is the 1-based number of the entry the status belongs to; 0 matches no entry.
  int32_t count = 0, failing = 0;
  STRM_GetFullInt32(s, &count);
  STRM_GetFullInt32(s, &failing);
  if (s->error != 0) {
    if (status == CCQ_STATUS_OK) CCQ_StreamError(comm, s);
    return fail();
  }
  if (count <= 0) {
    if (status == CCQ_STATUS_OK) error(comm, CL_ERR_NO_ENTRIES);
    return fail();
  }
  CCC_Object *providers[3];
  // Worked out before the loop because reading entries can change the objects. It relies on the
  // pending bits still being those of the send.
  int32_t providerCount = provideObjects(comm, object, providers);
  int32_t providerNext = 0;
  int32_t verbEntries = 0;
  int32_t result = CCQ_DONE;
  bool stopped = false;
  bool appendedFailed = false;
  for (int32_t i = 1; i <= count && !stopped; i++) {
    uint32_t code = 0;
    int32_t length = 0;
    STRM_GetUInt32(s, &code);
    STRM_GetFullInt32(s, &length);
    if (s->error != 0) {
      CCQ_StreamError(comm, s);
      return fail();
    }
    // Checked before end is formed, so that end cannot lie outside the received data.
    if (length < 0 || length > CL_StreamLeft(s)) {
      CCC_Comm_ClientErrorID(comm, CL_ERR_NO_END_MARK, (int32_t)code);
      return fail();
    }
    const uint8_t *end = s->position + length;
    // Only the failing entry sees the reply's status. With four entries and failing 3, entries 1,
    // 2 and 4 are read as successful.
    int32_t entryStatus = i == failing ? status : CCQ_STATUS_OK;
    if (code == TSP_VERB_GETDIAGNOSTIC) {
      // Diagnostic entries are not counted in verbEntries; they would shift the verb's position
      // against chainCount.
      CL_RcveGetDiagnostic(comm, comm->object, s, entryStatus);
    } else if (++verbEntries == comm->chainCount && (int32_t)code == comm->request->verb &&
               !currentSeen) {
      // Position and code both had to match, because a deferred entry may carry the verb's own
      // code: with an Exec deferred in front of an Exec, only the last of them is the current
      // verb.
      currentSeen = true;
      // Lets the verb's reader see where its entry stops. It holds for this entry only and is
      // reset right after the call.
      comm->entryEnd = end;
      int32_t r = comm->savedReceive(comm, object, s, entryStatus);
      comm->entryEnd = nullptr;
      // A reader that gives up on its failing entry still leaves the
      // server's diagnostics behind it to be read.
      if (r == CCQ_FAILED && entryStatus == CCQ_STATUS_OK) {
        clearStatement(comm, object);
        return CCQ_FAILED;
      }
      // A reader that takes its entry's failure and queues what remains
      // (the further requests of an array) goes on.
      result = entryStatus == CCQ_STATUS_OK || r == CCQ_SEND ? r : CCQ_FAILED;
    } else if (currentSeen && !comm->objectFreed && isAppendedDescribe(code) &&
               CL_ObjectKind(object) == CNTXT2_KIND_STATEMENT) {
      int32_t kind = code == TSP_VERB_GETDESCRIBE ? CL_DESCRIBE_COLUMNS : CL_DESCRIBE_PARAMS;
      CL_RcveGetDescribe(comm, (CCC_Stmt *)object, kind, s, entryStatus);
      if (i == failing) appendedFailed = true;
      // A describe that cannot be read is dropped without an error, as the position is set to the
      // entry's end below.
      s->error = 0;
    } else if (!currentSeen && CL_IsStatementEntry((int32_t)code) &&
               CL_ObjectKind(object) == CNTXT2_KIND_STATEMENT) {
      int32_t r = CL_RcveStatementEntry((int32_t)code, comm, (CCC_Stmt *)object, s, entryStatus);
      if (r == CCQ_FAILED && entryStatus == CCQ_STATUS_OK) {
        // The server accepted the entry but its reader failed, so the error is put into the result
        // here. The resend step below tests that result and then does not send the verb.
        CCU_UpdateTSPReturnCode(comm->request->result, TQ_ERROR);
        result = CCQ_FAILED;
        stopped = true;
        if (s->error != 0) s->error = 0;
        continue;
      }
    } else if (code == TSP_VERB_PROVIDE && providerNext < providerCount &&
               !(comm->objectFreed && providers[providerNext] == object)) {
      CCC_Object *o = providers[providerNext++];
      // After a failure the provides stay cached on their object; providerNext has moved on either
      // way, to keep the order.
      if (entryStatus == CCQ_STATUS_OK) CCC_Comm_RemoveCachedProvides(o);
    } else {
      CCC_Comm_ClientErrorID(comm, CL_ERR_NOT_DEFERRED, (int32_t)code);
      return fail();
    }
    if (s->error != 0) {
      if (entryStatus == CCQ_STATUS_OK) {
        CCQ_StreamError(comm, s);
        stopped = true;
        result = CCQ_FAILED;
        continue;
      }
      // A failing entry may have a short or empty body, so a read error in it is not recorded.
      s->error = 0;
    }
    if (s->position > end) {
      CCC_Comm_ClientErrorID(comm, CL_ERR_NO_END_MARK, (int32_t)code);
      return fail();
    }
    // Skips whatever the reader left unread, so that the end mark and the next entry are found
    // whatever the reader consumed.
    s->position = (uint8_t *)end;
    int16_t mark = 0;
    STRM_GetPaddedInt16(s, &mark);
    if (s->error != 0) {
      CCQ_StreamError(comm, s);
      return fail();
    }
    if (mark != CL_CHAIN_END_MARK) {
      CCC_Comm_ClientErrorID(comm, CL_ERR_NO_END_MARK, (int32_t)code);
      return fail();
    }
  }
  if (comm->resend) {
    comm->resend = 0;
    // The verb builds on the deferred entries, so it is not sent once one of them has failed.
    if (*comm->request->result >= TQ_ERROR) return fail();
    // The verb is queued again with its own two functions, and this second chain has to carry what
    // did not fit into the first.
    if (CCQ_AddLast(comm, object, comm->savedSend, comm->savedReceive) != 0) return fail();
    return CCQ_SEND;
  }
  if (!currentSeen) {
    error(comm, CL_ERR_NOT_DEFERRED);
    return fail();
  }
  // A describe appended behind the verb does not fail it.
  if (appendedFailed && result != CCQ_FAILED) *comm->request->result = TQ_SUCCESS;
  if (result == CCQ_FAILED) clearStatement(comm, object);
  return result;
}
