/*
 * Sets and reads numbered properties of connections, sessions and statements. CL_Provide goes
 * through the caller's records once: ids in the local table are checked and applied to the
 * client's own structures at once, and the others are counted for the server. Those are either
 * cached on the object, to be written later by CL_StreamCachedProvides, or sent in one request
 * whose reply fills the caller's records. Sending and receiving skip the same local ids and keep
 * the same order, since the reply's values are matched to the records by position alone.
 */
#include "client/clprov.h"

#include <string.h>

#include "client/ccalias.h"
#include "client/ccint.h"
#include "client/ccqueue.h"
#include "client/cctrans.h"
#include "client/ccutils.h"
#include "client/clchain.h"
#include "runtime/mmflat.h"

using namespace client_internal;

namespace {

// What a local id allows: the operation, the value type and the level.
enum Access { kNo = 0, kInt = TSP_PROVIDE_INTEGER, kText = TSP_PROVIDE_STRING };

// The two access fields hold the value type the operation demands, so one comparison with the
// record's type checks it.
struct LocalId {
  int32_t id;
  Access set;
  Access get;
  int32_t level;
};

// An id missing here goes to the server. An id listed here also needs its case in applyLocal, or
// the call succeeds without doing anything.
const LocalId kLocalIds[] = {
    {kTSP_PID_SERVERVERSION, kNo, kInt, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_SERVERTYPE, kNo, kInt, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_CLIENTTYPE, kInt, kInt, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_CLIENTVERSION, kInt, kInt, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_PACKETSIZE, kNo, kInt, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_CONNECTIONDEAD, kNo, kInt, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_SUPPORTEDTSPTYPES, kInt, kInt, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_DATASOURCENAME, kText, kNo, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_HOST, kText, kNo, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_PORT, kText, kNo, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_LDAP, kInt, kNo, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_LDAPDN, kText, kNo, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_IIOPOBJECTKEY, kText, kNo, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_IIOPOPERATIONTARGET, kText, kNo, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_SESSIONCONNECTTIMEOUT, kInt, kNo, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_APPLICATIONNAME, kText, kNo, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_CORE_ENCODING, kText, kNo, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_DBMS_ENCODING, kNo, kText, CNTXT2_KIND_CONNECTION},
    {CL_PID_TRANSLIT_SIZE, kNo, kInt, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_TRANSLITERATIONWORKAROUND, kInt, kNo, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_CONV, kText, kNo, CNTXT2_KIND_CONNECTION},
    {kTSP_PID_SERVERDMVERSION, kNo, kInt, CNTXT2_KIND_CONNECTION},
    {CL_PID_LOCAL_CODEPAGE, kText, kNo, CNTXT2_KIND_CONNECTION},
    {CL_PID_MAXROWS, kInt, kNo, CNTXT2_KIND_STATEMENT},
};

// Null means that the id is the server's business.
const LocalId *localId(int32_t id) {
  for (const LocalId &l : kLocalIds)
    if (l.id == id) return &l;
  return nullptr;
}

TqProvideRequest *requestOf(CCC_Comm *comm) { return (TqProvideRequest *)comm->request; }

bool setText(CCC_Comm *comm, STR_String *s, const void *value) {
  if (STR_Set(s, (const char *)value, global()) == 0) return true;
  CCU_DumpErrorStack(global());
  error(comm, CLERR_NO_MEMORY);
  return false;
}

// A connection has no server id of its own and goes out as 0.
uint16_t serverIdOf(CCC_Object *o) {
  switch (CL_ObjectKind(o)) {
    case CNTXT2_KIND_SESSION: return ((CCC_Sess *)o)->serverId;
    case CNTXT2_KIND_STATEMENT: return ((CCC_Stmt *)o)->serverId;
    default: return 0;
  }
}

// The body's head: object id, level, operation and the number of records.
void putHead(STRM_Handle *s, CCC_Object *o, int16_t operation, int32_t count) {
  STRM_PutPaddedUInt16(s, serverIdOf(o));
  STRM_PutPaddedInt16(s, (int16_t)CL_ObjectKind(o));
  STRM_PutPaddedInt16(s, operation);
  // Stands before the records, so the caller must know beforehand how many will follow.
  STRM_PutInt32(s, count);
}

// One record; false (200 recorded) for a value type other than 3 or 4.
bool putRecord(CCC_Comm *comm, STRM_Handle *s, int32_t id, int16_t type, const void *value,
               bool withValue) {
  if (type != TSP_PROVIDE_INTEGER && type != TSP_PROVIDE_STRING) {
    error(comm, CLERR_BAD_TYPE);
    return false;
  }
  STRM_PutFullInt32(s, id);
  STRM_PutPaddedInt16(s, type);
  // A request to read values names only the id and the type.
  if (!withValue) return true;
  if (type == TSP_PROVIDE_INTEGER) {
    int32_t v = 0;
    memcpy(&v, value, sizeof v);
    STRM_PutFullInt32(s, v);
  } else if (value != nullptr) {
    STRM_PutString(s, (const char *)value);
  } else {
    // A null text is sent as an empty one, so the record keeps its value field.
    STRM_PutEmptyString(s);
  }
  return true;
}

// Copied bytewise, so the caller's value needs no particular alignment.
int32_t getInt(const TSPProvide *p) {
  int32_t v = 0;
  memcpy(&v, p->value, sizeof v);
  return v;
}

void putInt(TSPProvide *p, int32_t v) { memcpy(p->value, &v, sizeof v); }

// Applies a local id; false after recording.
bool applyLocal(CCC_Comm *comm, int16_t operation, TSPProvide *p) {
  CCC_Conn *c = comm->conn;
  // The checks in local have run by now: the value is not null, and its type and level suit the
  // id.
  if (operation == CL_PROVIDE_SET) {
    switch (p->id) {
      case kTSP_PID_CLIENTTYPE: c->clientType = getInt(p); return true;
      case kTSP_PID_CLIENTVERSION: c->clientVersion = getInt(p); return true;
      // The mask can only shrink: 7 set with 5 leaves 5, and a later 2 leaves 0.
      case kTSP_PID_SUPPORTEDTSPTYPES: c->optionMask &= getInt(p); return true;
      case kTSP_PID_DATASOURCENAME: return setText(comm, &c->dataSource, p->value);
      case kTSP_PID_HOST: return setText(comm, &c->host, p->value);
      case kTSP_PID_PORT: return setText(comm, &c->port, p->value);
      case kTSP_PID_LDAP: c->ldap = getInt(p); return true;
      case kTSP_PID_LDAPDN: return setText(comm, &c->ldapDn, p->value);
      case kTSP_PID_IIOPOBJECTKEY: return setText(comm, &c->objectKey, p->value);
      case kTSP_PID_IIOPOPERATIONTARGET: return setText(comm, &c->operationTarget, p->value);
      case kTSP_PID_SESSIONCONNECTTIMEOUT: c->connectTimeout = getInt(p); return true;
      case kTSP_PID_APPLICATIONNAME: return setText(comm, &c->applicationName, p->value);
      case kTSP_PID_CORE_ENCODING:
        // Stored first, because the reload reads the name from the connection. Without a stream
        // there is nothing to switch yet and the name is just kept.
        if (!setText(comm, &c->clientCodePage, p->value)) return false;
        return c->stream == nullptr || CL_ReloadTransliterator(comm, c) == 0;
      case kTSP_PID_TRANSLITERATIONWORKAROUND: {
        int32_t old = c->translitWorkaround;
        c->translitWorkaround = getInt(p);
        // The transliterator is loaded anew only if the setting really changed and the local code
        // page calls for the workaround as well.
        if (old == c->translitWorkaround || !c->localUnicodeWorkaround) return true;
        return c->stream == nullptr || CL_ReloadTransliterator(comm, c) == 0;
      }
      case kTSP_PID_CONV: {
        // The copy is made before the old text is freed, so a failure leaves the old setting
        // intact.
        char *copy = MMFLAT_StrDup((const char *)p->value, MM_AT(global()));
        if (copy == nullptr) {
          CCU_DumpErrorStack(global());
          error(comm, CLERR_NO_MEMORY);
          return false;
        }
        MMFLAT_Free(c->conversion, MM_AT(global()));
        c->conversion = copy;
        return true;
      }
      case CL_PID_LOCAL_CODEPAGE: {
        if (strcmp(text(&c->coreCodePage), (const char *)p->value) == 0) return true;
        if (!setText(comm, &c->coreCodePage, p->value)) return false;
        int32_t old = c->localUnicodeWorkaround;
        // This flag follows from the code page and has to be worked out again whenever the name
        // changes.
        c->localUnicodeWorkaround = CC_GetLocalUnicodeWorkaround(text(&c->coreCodePage));
        // The counterpart of the test for the transliteration workaround: a reload needs a changed
        // flag here and the other one switched on.
        if (old == c->localUnicodeWorkaround || !c->translitWorkaround) return true;
        return c->stream == nullptr || CL_ReloadTransliterator(comm, c) == 0;
      }
      // The level check makes sure that the object is a statement. Fetching treats 0 or less as no
      // maximum.
      case CL_PID_MAXROWS: ((CCC_Stmt *)comm->object)->maxRows = getInt(p); return true;
    }
    return true;
  }
  switch (p->id) {
    case kTSP_PID_SERVERVERSION: putInt(p, c->serverVersion); break;
    case kTSP_PID_SERVERTYPE: putInt(p, c->serverType); break;
    case kTSP_PID_CLIENTTYPE: putInt(p, c->clientType); break;
    case kTSP_PID_CLIENTVERSION: putInt(p, c->clientVersion); break;
    // The usable part of the buffer, the same size that the packets of long values have.
    case kTSP_PID_PACKETSIZE: putInt(p, c->bufferSize - CL_PACKET_RESERVE); break;
    case kTSP_PID_CONNECTIONDEAD:
      // A server gone since the last exchange is found here too, so that
      // a pool never hands such a connection out.
      CCC_Conn_CheckLink(c);
      putInt(p, c->dead ? 1 : 0);
      break;
    case kTSP_PID_SUPPORTEDTSPTYPES: putInt(p, c->optionMask); break;
    case kTSP_PID_DBMS_ENCODING: {
      // Bounded by the caller's buffer.
      if (p->length <= 0) break;
      // One byte is kept for the terminator: a five-letter name in a buffer of 5 is cut to four
      // letters, and a buffer of 1 gets only the terminator.
      size_t n = strnlen(text(&c->serverCodePage), (size_t)p->length - 1);
      memcpy(p->value, text(&c->serverCodePage), n);
      ((char *)p->value)[n] = '\0';
      break;
    }
    case CL_PID_TRANSLIT_SIZE:
      // Without a transliterator a character counts as one byte.
      putInt(p, c->translit != nullptr ? c->translit->GetMaxBytesPerCharLocal(c->translit) : 1);
      break;
    case kTSP_PID_SERVERDMVERSION: putInt(p, c->serverDmVersion); break;
  }
  return true;
}

// Checks and applies one local record; false after recording.
bool local(CCC_Comm *comm, int16_t level, int16_t operation, TSPProvide *p, const LocalId *l) {
  // Reading needs the pointer as well, since the answer is written through it.
  if (p->value == nullptr) {
    error(comm, CL_ERR_NO_ARGUMENT);
    return false;
  }
  if (level != l->level) {
    error(comm, CL_ERR_LEVEL);
    return false;
  }
  // An operation that is neither set nor get ends as not allowed, like one the table excludes.
  Access a = operation == CL_PROVIDE_SET ? l->set : operation == CL_PROVIDE_GET ? l->get : kNo;
  if (a == kNo) {
    error(comm, CL_ERR_OPERATION);
    return false;
  }
  if (p->type != a) {
    error(comm, CLERR_BAD_TYPE);
    return false;
  }
  return applyLocal(comm, operation, p);
}

// A statement's query time-out set among the records: the statement keeps
// it, its replies are awaited that long (client/ccqueue.h).
void keepQueryTimeout(CCC_Comm *comm, const TqProvideRequest *r) {
  // The level test comes first, as the cast below holds only for a statement.
  if (r->operation != CL_PROVIDE_SET || r->level != CNTXT2_KIND_STATEMENT) return;
  for (int32_t i = 0; i < r->count; i++) {
    const TSPProvide *p = &r->records[i];
    // With several such records the last one wins.
    if (p->id == kRSRVC_PID_QUERYTIMEOUT && p->type == TSP_PROVIDE_INTEGER && p->value != nullptr)
      ((CCC_Stmt *)comm->object)->queryTimeout = getInt(p);
  }
}

}  // namespace

// Returns 0 on success and 1 after recording a failure. The connection must already have its
// stream, and the code pages and workaround flags must be stored in it, because they are read from
// there.
int32_t CL_ReloadTransliterator(CCC_Comm *comm, CCC_Conn *c) {
  const char *server = text(&c->serverCodePage);
  const char *client = strcmp(server, "EBCDIC") == 0 ? "ASCII" : text(&c->clientCodePage);
  TransliterationHandle *t = nullptr;
  int32_t id = CC_LoadTransliterator(client, server, c->localUnicodeWorkaround,
                                     c->translitWorkaround, &c->translitCache, &t);
  // On failure the connection and its stream both keep the transliterator they had.
  if (t == nullptr) {
    CC_LoadTransliterator_Error(comm, id, client, server);
    return 1;
  }
  // The connection and the stream each hold the handle and must change together, or text sizes
  // would be reckoned with one and text converted with the other.
  c->translit = t;
  STRM_SetTransliterator(c->stream, t);
  return 0;
}

// Returns 1 on success and 0 after recording a failure, the reverse of CL_ReloadTransliterator. An
// object with nothing cached still writes the head, with a count of 0.
int32_t CL_StreamCachedProvides(CCC_Comm *comm, CCC_Object *o, STRM_Handle *s) {
  putHead(s, o, CL_PROVIDE_SET, o->cachedCount);
  for (int32_t i = 0; i < o->cachedCount; i++) {
    const CCC_CachedProvide &p = o->cached[i];
    if (!putRecord(comm, s, p.id, p.type, p.value, true)) return 0;
  }
  return 1;
}

int32_t CL_Provide(CCC_Comm *comm) {
  TqProvideRequest *r = requestOf(comm);
  if (CCC_Comm_GetTypedVerbCntxt(comm, r->level, 1, 1) != CCC_FOUND) return CCQ_FAILED;
  if (r->count <= 0 || r->records == nullptr) {
    error(comm, CL_ERR_NO_ARGUMENT);
    return CCQ_FAILED;
  }
  // Cached records are written out later as a set operation, so a request to read cannot be
  // cached.
  if (r->cache && r->operation != CL_PROVIDE_SET) {
    error(comm, CL_ERR_OPERATION);
    return CCQ_FAILED;
  }
  int32_t server = 0;
  // Local records take effect one by one: if the third fails, the first two stay applied, while
  // nothing has been cached or sent.
  for (int32_t i = 0; i < r->count; i++) {
    TSPProvide *p = &r->records[i];
    const LocalId *l = localId(p->id);
    if (l == nullptr) {
      server++;
    } else if (!local(comm, r->level, r->operation, p, l)) {
      return CCQ_FAILED;
    }
  }
  // Kept for the exchange: the request announces this number and the reply must repeat it.
  comm->provideCount = server;
  if (server == 0) return CCQ_DONE;
  if (r->cache) {
    for (int32_t i = 0; i < r->count; i++) {
      if (localId(r->records[i].id) != nullptr) continue;
      // A failure leaves the records before it in the cache.
      int32_t code = CCC_Comm_AddCachedProvide(comm->object, &r->records[i]);
      if (code != CCC_OK) {
        error(comm, CCU_Error(CCU_KIND_CONTEXT, code));
        return CCQ_FAILED;
      }
    }
    keepQueryTimeout(comm, r);
    return CCQ_DONE;
  }
  // Tested only here, so local and cached properties can be set before the connection is made.
  if (!comm->conn->connected) {
    error(comm, CL_ERR_NOT_CONNECTED);
    return CCQ_FAILED;
  }
  if (CCQ_AddLast(comm, comm->object, CL_RealSendProvide, CL_RcveProvide) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

int32_t CL_RealSendProvide(CCC_Comm *comm, void *object, STRM_Handle *s) {
  TqProvideRequest *r = requestOf(comm);
  putHead(s, (CCC_Object *)object, r->operation, comm->provideCount);
  for (int32_t i = 0; i < r->count; i++) {
    const TSPProvide &p = r->records[i];
    // The same test as in the count of CL_Provide; a different one would make the head announce a
    // wrong number of records.
    if (localId(p.id) != nullptr) continue;
    if (!putRecord(comm, s, p.id, p.type, p.value, r->operation != CL_PROVIDE_GET))
      return CCQ_FAILED;
  }
  return CCQ_SEND;
}

int32_t CL_RcveProvide(CCC_Comm *comm, void *, STRM_Handle *s, int32_t status) {
  TqProvideRequest *r = requestOf(comm);
  // An error status ends the entry as done and leaves the caller's records untouched; any other
  // unexpected status fails the call.
  if (status != CCQ_STATUS_OK) return status == CCQ_STATUS_ERROR ? CCQ_DONE : CCQ_FAILED;
  if (r->operation == CL_PROVIDE_SET) {
    // The statement takes over the time-out only after the server has accepted it.
    keepQueryTimeout(comm, r);
    return CCQ_DONE;
  }
  int32_t count = 0;
  STRM_GetFullInt32(s, &count);
  if (s->error != 0) {
    CCQ_StreamError(comm, s);
    return CCQ_FAILED;
  }
  // With a different number the values could not be matched to the records.
  if (count != comm->provideCount) {
    error(comm, CL_ERR_COUNT);
    return CCQ_FAILED;
  }
  for (int32_t i = 0; i < r->count; i++) {
    TSPProvide *p = &r->records[i];
    if (localId(p->id) != nullptr) continue;
    if (p->type == TSP_PROVIDE_INTEGER) {
      int32_t v = 0;
      STRM_GetFullInt32(s, &v);
      // The number is taken from the stream even when the caller gave no place for it, so the next
      // record starts at the right byte.
      if (s->error == 0 && p->value != nullptr) putInt(p, v);
      if (s->error == 0 && p->id == kRSRVC_PID_DESCRIBE_PARAMETER)
        comm->conn->describeParameter = v;
    } else if (p->type == TSP_PROVIDE_STRING && p->value != nullptr && p->length > 0) {
      // The caller's length bounds the text. A text record without a buffer or with no length is
      // refused below.
      STRM_GetString(s, (char *)p->value, p->length);
    } else {
      error(comm, CLERR_BAD_TYPE);
      return CCQ_FAILED;
    }
    if (s->error != 0) {
      CCQ_StreamError(comm, s);
      return CCQ_FAILED;
    }
  }
  return CCQ_DONE;
}
