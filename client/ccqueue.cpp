/*
 * Keeps one process-wide doubly linked list of queued work and carries the first entry of a
 * connection through a round trip to the server. CCQ_Add links an entry, CCQ_Send writes and sends
 * its request and puts it back at the front, and CCQ_Receive takes it out, reads the reply header,
 * runs the receive function and frees the entry. The payload buffer circulates: a finished reply's
 * buffer is parked in the connection and becomes the next request's buffer. CCQ_Discard must run
 * before a verb context goes away, because lookups read the connection through each entry's
 * context.
 */
#include "client/ccqueue.h"

#include "client/ccint.h"
#include "client/ccutils.h"
#include "client/clchain.h"
#include "runtime/mmflat.h"
#include "session/sesmgr.h"

using namespace client_internal;

namespace {

// Session attribute of the room the session layers reserve in front of a
// payload.
constexpr int32_t kAttrHeaderRoom = 9;

// The two ends are both null when the queue is empty and both set otherwise; the link helpers
// below keep this.
struct Queue {
  int32_t started;
  CCQ_Entry *first;
  CCQ_Entry *last;
};
Queue gQueue;

// Each conditional picks the pointer to rewrite: the neighbour's link, or the queue's end when
// there is no neighbour. With A, B, C queued, unlinking B sets A's next to C and C's prev to A;
// unlinking A sets the queue's first to B and B's prev to null. The entry's own links are cleared,
// so a loop must read next beforehand.
void unlink(CCQ_Entry *e) {
  (e->prev != nullptr ? e->prev->next : gQueue.first) = e->next;
  (e->next != nullptr ? e->next->prev : gQueue.last) = e->prev;
  e->prev = e->next = nullptr;
}

void linkFirst(CCQ_Entry *e) {
  e->prev = nullptr;
  // The old first entry must be taken before the queue's head is overwritten; in an empty queue
  // the new entry becomes the last one as well.
  e->next = gQueue.first;
  (gQueue.first != nullptr ? gQueue.first->prev : gQueue.last) = e;
  gQueue.first = e;
}

void linkLast(CCQ_Entry *e) {
  e->next = nullptr;
  e->prev = gQueue.last;
  (gQueue.last != nullptr ? gQueue.last->next : gQueue.first) = e;
  gQueue.last = e;
}

// Walks past entries of other connections, so the order of work is kept per connection although
// all share one list.
CCQ_Entry *firstOf(CCC_Conn *conn) {
  for (CCQ_Entry *e = gQueue.first; e != nullptr; e = e->next)
    if (e->comm->conn == conn) return e;
  return nullptr;
}

// Releases the entry alone, not its context or object; it must be out of the queue already.
void freeEntry(CCQ_Entry *e) { MMFLAT_Free(e, MM_AT(global())); }

// Encrypts (or decrypts) the payload in place by the connection's kind; 0
// or 1 after the cipher's failure went to the global stack.
int32_t crypt(CCC_Conn *c, BUFMGR_Buf *b, bool encrypt) {
  ERRLIB_ErrorStack *st = global();
  switch (c->encryptionKind) {
    case CCQ_CRYPT_DES:
    // Both DES kinds use the same pair of handles, so the kind makes no difference here.
    case CCQ_CRYPT_TRIPLEDES:
      return encrypt ? DES_EncryptData(c->desEncrypt, b, b, st)
                     : DES_DecryptData(c->desDecrypt, b, b, st);
    case CCQ_CRYPT_SWAP:
      return encrypt ? ByteSwap_EncryptData(c->swap1, b, b, st)
                     : ByteSwap_DecryptData(c->swap1, b, b, st);
    // A connection without encryption lands here, and its payload stays as it is.
    default: return 0;
  }
}

// Runs a session call with the client lock released.
template <typename F>
int32_t unlocked(F call) {
  // The guard lives until the call has returned, so the lock is held again before the caller looks
  // at the result.
  CS_ReverseGuard open(&gCCU.lock);
  return call();
}

// The request buffer: the connection's previous reply buffer, else a new
// one of the buffer size behind the header room. False after recording.
bool requestBuffer(CCC_Comm *comm, BUFMGR_Buf **out) {
  CCC_Conn *c = comm->conn;
  int32_t room = 0;
  if (CCQ_HeaderRoom(comm, &room) != 0) return false;
  BUFMGR_Buf *b = c->buffer;
  // Ownership moves out of the connection, so the same buffer cannot be handed out again while
  // this request is using it.
  c->buffer = nullptr;
  if (b == nullptr) {
    if (BUFMGR_Buf_Alloc(gCCU.bufManager, &b, c->bufferSize + room, global()) != 0) {
      CCU_DumpErrorStack(global());
      error(comm, CLERR_NO_MEMORY);
      return false;
    }
  }
  // A reused buffer still carries the offset and length of its last payload, so both are set anew.
  // With a size of 4160 and a room of 64, the payload starts at 64 and may take 4096 bytes.
  b->headerOffset = room;
  b->length = b->size - room;
  *out = b;
  return true;
}

}  // namespace

int32_t CCQ_HeaderRoom(CCC_Comm *comm, int32_t *room) {
  CCC_Conn *c = comm->conn;
  int32_t needed = 0;
  *room = 0;
  if (SESMGR_Session_Attribute_Get(c->session, kAttrHeaderRoom, room, (int32_t)sizeof *room,
                                   &needed, c->logStack) == 0)
    return 0;
  CCU_DumpErrorStack(c->logStack);
  error(comm, CCQ_ERR_HEADER_ROOM);
  return 1;
}

void CCQ_StreamError(CCC_Comm *comm, STRM_Handle *stream) {
  error(comm, CCU_Error(CCU_KIND_STREAM, stream->error));
}

// Overwrites both ends without freeing anything, so no entry may be queued at this point.
int32_t CCQ_Init(void) {
  gQueue = Queue{1, nullptr, nullptr};
  return 0;
}

// Frees what is left without running the receive functions, unlike CCQ_Discard.
int32_t CCQ_Exit(void) {
  while (gQueue.first != nullptr) {
    CCQ_Entry *e = gQueue.first;
    unlink(e);
    freeEntry(e);
  }
  gQueue.started = 0;
  return 0;
}

int32_t CCQ_Add(int32_t position, CCC_Comm *comm, void *object, CCC_SendFn send,
                CCC_ReceiveFn receive) {
  // Checked before the allocation, so a bad position leaves nothing to free.
  if (position != CCQ_FIRST && position != CCQ_LAST) {
    error(comm, CLERR_QUEUE_UPDATE);
    return CCQ_FAILED;
  }
  // Cleared memory gives the entry null links and a sent mark of 0, which CCQ_Send relies on.
  CCQ_Entry *e = (CCQ_Entry *)MMFLAT_NewClear((int32_t)sizeof(CCQ_Entry), MM_AT(global()));
  if (e == nullptr) {
    CCU_DumpErrorStack(global());
    error(comm, CLERR_NO_MEMORY);
    return CCQ_FAILED;
  }
  e->comm = comm;
  e->object = object;
  // On a chaining connection the entry runs the chain functions, and the verb's own pair waits in
  // the context. The context has room for one pair, so a later add on the same context replaces
  // it.
  if (comm->conn->chaining) {
    e->send = CL_SendChain;
    e->receive = CL_RcveChain;
    comm->savedSend = send;
    comm->savedReceive = receive;
  } else {
    e->send = send;
    e->receive = receive;
    comm->savedSend = nullptr;
    comm->savedReceive = nullptr;
  }
  (position == CCQ_FIRST ? linkFirst : linkLast)(e);
  return 0;
}

int32_t CCQ_AddFirst(CCC_Comm *comm, void *object, CCC_SendFn send, CCC_ReceiveFn receive) {
  return CCQ_Add(CCQ_FIRST, comm, object, send, receive);
}

int32_t CCQ_AddLast(CCC_Comm *comm, void *object, CCC_SendFn send, CCC_ReceiveFn receive) {
  return CCQ_Add(CCQ_LAST, comm, object, send, receive);
}

int32_t CCQ_Send(CCC_Conn *conn) {
  CCQ_Entry *e = firstOf(conn);
  if (e == nullptr) return CCQ_FAILED;
  // A second call for the same entry returns at once, so the request is not written twice.
  if (e->sent) return CCQ_SEND;
  // The entry stays out of the list while its send function runs and while the lock is released,
  // so nobody can reach it through the queue in that time.
  unlink(e);
  CCC_Comm *comm = e->comm;
  STRM_Handle *s = conn->stream;
  bool ok = false;
  BUFMGR_Buf *b = nullptr;
  if (conn->dead) {
    // The session failed before: nothing more goes out on it.
    error(comm, CCQ_ERR_CONNECTION_LOST);
  } else if (requestBuffer(comm, &b)) {
    STRM_SetPutMode(s, b);
    STRM_PutFullInt32(s, conn->protocolVersion);
    STRM_PutFullInt32(s, conn->chaining ? TSP_VERB_CHAIN : comm->request->verb);
    // Stream errors are sticky, so one test covers both header writes; the body gets its own test
    // after the send function.
    if (s->error != 0) {
      CCQ_StreamError(comm, s);
    } else {
      int32_t r = e->send(comm, e->object, s);
      // Marks that the send function has run, whatever it returned; CCQ_Receive refuses an entry
      // without this mark when the verb has no error yet.
      e->sent = 1;
      if (r != CCQ_SEND && r != CCQ_FAILED) error(comm, CCQ_ERR_UNEXPECTED);
      if (r == CCQ_SEND) {
        if (s->error != 0) {
          CCQ_StreamError(comm, s);
        } else {
          STRM_GetBuffer(s, &b);
          if (crypt(conn, b, true) != 0) {
            CCU_DumpErrorStack(global());
            error(comm, CCQ_ERR_ENCRYPT);
            // The unsent buffer goes back to the connection for the next request.
            conn->buffer = b;
          } else {
            int32_t sent = unlocked([&] {
              return SESMGR_Session_Send(conn->session, b, nullptr, conn->logStack,
                                         conn->diagStack);
            });
            if (sent != 0) {
              CCU_DumpErrorStack(conn->logStack);
              CCC_Comm_NetworkError(comm, conn->diagStack);
            } else {
              ok = true;
            }
          }
        }
      }
    }
  }
  // Success or failure, the entry returns to the front, ahead of anything its send function
  // queued, so that CCQ_Receive picks this one and its receive function gets to run.
  linkFirst(e);
  return ok ? CCQ_SEND : CCQ_FAILED;
}

int32_t CCQ_Discard(CCC_Comm *comm) {
  if (gQueue.first == nullptr) return 0;  // the usual case: nothing queued
  CCQ_Entry *taken = nullptr, *takenLast = nullptr;
  int32_t count = 0;
  // The entries are moved to a private list first, so receive functions can change the queue
  // without disturbing this walk. From A1, B1, A2, discarding A leaves B1 queued and A1, A2 taken.
  for (CCQ_Entry *e = gQueue.first, *next = nullptr; e != nullptr; e = next) {
    next = e->next;
    if (e->comm != comm) continue;
    unlink(e);
    (takenLast != nullptr ? takenLast->next : taken) = e;
    takenLast = e;
    count++;
  }
  STRM_Handle *s = comm->conn != nullptr ? comm->conn->stream : nullptr;
  while (taken != nullptr) {
    CCQ_Entry *e = taken;
    taken = e->next;
    e->receive(comm, e->object, s, CCQ_STATUS_NONE);
    freeEntry(e);
  }
  // Second pass for entries the receive functions have just queued: they are freed without being
  // called, but they do count.
  for (CCQ_Entry *e = gQueue.first, *next = nullptr; e != nullptr; e = next) {
    next = e->next;
    if (e->comm != comm) continue;
    unlink(e);
    freeEntry(e);
    count++;
  }
  return count;
}

namespace {

// How long the reply to a piece of work may take, in seconds: unlimited but
// for work on a statement with a query time-out (while the statement lasts).
int32_t replyTimeout(const CCQ_Entry *e) {
  // Work without an object of its own is judged by the verb's object. That object is not looked
  // into once it is marked freed, as its time-out would be read from released memory.
  const CCC_Object *o = (const CCC_Object *)e->object;
  if (o == nullptr) o = e->comm->object;
  if (o == nullptr || (e->comm->objectFreed && o == e->comm->object) ||
      CL_ObjectKind(o) != CNTXT2_KIND_STATEMENT)
    return SESSION_NO_TIMEOUT;
  int32_t t = ((const CCC_Stmt *)o)->queryTimeout;
  // The upper bound keeps the sum below the no-limit value. A time-out of 30 gives 35 seconds; 0
  // gives no limit.
  if (t <= 0 || t >= SESSION_NO_TIMEOUT - CCQ_REPLY_GRACE) return SESSION_NO_TIMEOUT;
  return t + CCQ_REPLY_GRACE;
}

}  // namespace

int32_t CCQ_Receive(CCC_Conn *conn) {
  CCQ_Entry *e = firstOf(conn);
  if (e == nullptr) return CCQ_FAILED;
  unlink(e);
  CCC_Comm *comm = e->comm;
  STRM_Handle *s = conn->stream;
  int32_t status = CCQ_STATUS_NONE;
  // A verb that has already failed does not wait for a reply; its receive function still runs,
  // with CCQ_STATUS_NONE.
  if (*comm->request->result < TQ_ERROR) {
    if (!e->sent) {
      error(comm, CCQ_ERR_NOT_SENT);
      freeEntry(e);
      return CCQ_FAILED;
    }
    BUFMGR_Buf *b = nullptr;
    int32_t timeout = replyTimeout(e);
    int32_t got = unlocked([&] {
      return SESMGR_Session_RecvTimed(conn->session, &b, timeout, conn->logStack, conn->diagStack);
    });
    if (got != 0) {
      // A failed receive may still have delivered a buffer, which neither the stream nor the
      // connection holds yet.
      if (b != nullptr) BUFMGR_Buf_Free(b, global());
      CCU_DumpErrorStack(conn->logStack);
      CCC_Comm_NetworkError(comm, conn->diagStack);
    } else if (crypt(conn, b, false) != 0) {
      CCU_DumpErrorStack(global());
      error(comm, CCQ_ERR_DECRYPT);
      conn->buffer = b;
    } else {
      STRM_SetGetMode(s, b);
      int32_t version = 0, reply = 0;
      STRM_GetFullInt32(s, &version);
      STRM_GetFullInt32(s, &reply);
      if (s->error != 0) {
        // From here on a bad header leaves the status at CCQ_STATUS_NONE, which tells the receive
        // function there is no body to read.
        CCQ_StreamError(comm, s);
      } else if (version != conn->protocolVersion) {
        error(comm, CCQ_ERR_VERSION);
      } else {
        switch (reply) {
          case CCQ_REPLY_OK: status = CCQ_STATUS_OK; break;
          case CCQ_REPLY_INFO:
            CCU_UpdateTSPReturnCode(comm->request->result, TQ_SUCCESS_WITH_INFO);
            status = CCQ_STATUS_OK;
            break;
          case CCQ_REPLY_ERROR:
            CCU_UpdateTSPReturnCode(comm->request->result, TQ_ERROR);
            status = CCQ_STATUS_ERROR;
            break;
          case CCQ_REPLY_TEXT: {
            error(comm, CCQ_ERR_SERVER);
            STRM_SetTransliterator(s, conn->translit);
            char text[CCQ_SERVER_TEXT_MAX + 1];
            text[0] = '\0';
            STRM_GetString(s, text, (int32_t)sizeof text);
            // Ends the text at 2048 bytes whatever the stream wrote into the 2049-byte array.
            text[CCQ_SERVER_TEXT_MAX] = '\0';
            CCC_Comm_ClientErrorMessage(comm, CCQ_ERR_SERVER, comm->request->verb, text);
            if (e->object != nullptr) ((CCC_Object *)e->object)->pending = 0;
            break;
          }
          default: error(comm, CCQ_ERR_BAD_STATUS);
        }
      }
    }
  }
  int32_t r = e->receive(comm, e->object, s, status);
  // Freed whatever the result, so after CCQ_SEND the next CCQ_Send finds only entries that were
  // queued separately.
  freeEntry(e);
  switch (r) {
    case CCQ_DONE: {
      BUFMGR_Buf *b = nullptr;
      STRM_GetBuffer(s, &b);
      if (b != nullptr) {
        // An older parked buffer is released first, since the connection holds just one.
        if (conn->buffer != nullptr) BUFMGR_Buf_Free(conn->buffer, global());
        conn->buffer = b;
      }
      return CCQ_DONE;
    }
    case CCQ_SEND:
    case CCQ_FAILED: return r;
    default: error(comm, CCQ_ERR_UNEXPECTED); return CCQ_FAILED;
  }
}
