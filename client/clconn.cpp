/*
 * Takes a client connection from allocation through connect and cancel to release, with the
 * connect as the main path. CL_DoConnect runs prepare, then connectBlock, then the session call
 * with the client lock released, then handshake, which lets readItems fill a local Reply and
 * copies it into the connection only after checking it. One buffer variable carries the connect
 * block out and brings the reply back, and ownership moves between that variable and the
 * connection's stream. The bool steps record their own error on comm before returning false, so
 * the caller only has to clean up.
 */
#include "client/clconn.h"

#include <stdio.h>
#include <string.h>

#include "client/ccalias.h"
#include "client/ccint.h"
#include "client/ccqueue.h"
#include "client/ccutils.h"
#include "client/clchain.h"
#include "client/clprov.h"
#include "session/sesmgr.h"

using namespace client_internal;

namespace {

// Session attributes the connect sets and reads.
enum {
  kAttrTransport = 1,
  kAttrAddress = 3,
  kAttrObjectKey = 13,
  kAttrOperationTarget = 14,
  kAttrConversion = 18,
  kTransportTcp = 2
};

constexpr int32_t kNoDataModel = -1;
constexpr int32_t kDesKeyMaterial = 8;
constexpr int32_t kSwapKeyMaterial = 2;
constexpr int32_t kItemHead = 4;  // an item value's leading count

bool setText(STR_String *s, const char *value) {
  if (STR_Set(s, value, global()) == 0) return true;
  CCU_DumpErrorStack(global());
  return false;
}

// Runs a session call with the client lock released; the connection reads
// as busy meanwhile, so no other thread frees it.
template <typename F>
int32_t unlocked(CCC_Conn *c, F call) {
  c->unlockedCalls++;
  int32_t r;
  {
    // The guard's scope ends before the counter goes down again, so unlockedCalls changes only
    // while the lock is held.
    CS_ReverseGuard open(&gCCU.lock);
    r = call();
  }
  c->unlockedCalls--;
  return r;
}

void freeBuffer(BUFMGR_Buf **b) {
  if (*b != nullptr) BUFMGR_Buf_Free(*b, global());
  *b = nullptr;
}

// The pointers are cleared after deletion, so a second call does nothing. That happens when
// makeContexts fails, since both it and CL_DoConnect drop the contexts.
void dropContexts(CCC_Conn *c) {
  ERRLIB_ErrorStack *st = global();
  if (c->desEncrypt != nullptr) DES_DeleteContext(c->desEncrypt, st);
  if (c->desDecrypt != nullptr) DES_DeleteContext(c->desDecrypt, st);
  if (c->swap1 != nullptr) ByteSwap_DeleteContext(c->swap1, st);
  if (c->swap2 != nullptr) ByteSwap_DeleteContext(c->swap2, st);
  c->desEncrypt = c->desDecrypt = nullptr;
  c->swap1 = c->swap2 = nullptr;
}

bool setAttribute(CCC_Conn *c, int32_t id, const void *value, int32_t length) {
  if (SESMGR_Session_Attribute_Set(c->session, id, value, length, c->logStack) == 0) return true;
  CCU_DumpErrorStack(c->logStack);
  return false;
}

bool setTextAttribute(CCC_Conn *c, int32_t id, const char *value) {
  // A null or empty text counts as success and leaves the attribute unset; only a text that was
  // really refused gives false.
  return value == nullptr || value[0] == '\0' || setAttribute(c, id, value, (int32_t)strlen(value));
}

// Steps before the session connect; false after recording.
bool prepare(CCC_Comm *comm, CCC_Conn *c) {
  if (STR_Length(&c->coreCodePage) == 0) {
    if (!setText(&c->coreCodePage, gCCU.codePage)) {
      error(comm, CLERR_NO_MEMORY);
      return false;
    }
    c->localUnicodeWorkaround = CC_GetLocalUnicodeWorkaround(text(&c->coreCodePage));
  }
  if (STR_Length(&c->clientCodePage) == 0 && !setText(&c->clientCodePage, gCCU.codePage)) {
    error(comm, CLERR_NO_MEMORY);
    return false;
  }
  if (c->ldap == 1) {
    error(comm, CL_ERR_LDAP);
    return false;
  }
  if (STR_Length(&c->host) == 0) {
    error(comm, CL_ERR_NO_HOST);
    return false;
  }
  if (STR_Length(&c->port) == 0) {
    error(comm, CL_ERR_NO_PORT);
    return false;
  }
  char address[CL_ADDRESS_MAX + 1];
  // The limit covers host, colon and port: a host of 1000 and a port of 23 characters make 1024
  // and still fit, one more is refused. The sum is taken in 64 bits so that long strings cannot
  // wrap it. The array's extra byte holds the terminator.
  if ((int64_t)STR_Length(&c->host) + 1 + STR_Length(&c->port) > CL_ADDRESS_MAX) {
    error(comm, CL_ERR_ADDRESS);
    return false;
  }
  // After the length check the text is never cut, so n is its exact length and goes to the session
  // without the terminator.
  int n = snprintf(address, sizeof address, "%s:%s", text(&c->host), text(&c->port));
  int32_t transport = kTransportTcp;
  if (!setAttribute(c, kAttrTransport, &transport, (int32_t)sizeof transport) ||
      !setAttribute(c, kAttrAddress, address, n) ||
      !setTextAttribute(c, kAttrObjectKey, text(&c->objectKey)) ||
      !setTextAttribute(c, kAttrOperationTarget, text(&c->operationTarget)) ||
      !setTextAttribute(c, kAttrConversion, c->conversion)) {
    error(comm, CLERR_NO_MEMORY);
    return false;
  }
  // Each attempt starts on a new stream, so no error state or transfer mode of an earlier connect
  // carries over. The pointer is nulled before the new stream is made, which keeps a failed
  // STRM_New from leaving a freed one behind.
  STRM_Free(c->stream);
  c->stream = nullptr;
  if (STRM_New(&c->stream) != 0) {
    error(comm, CCU_Error(CCU_KIND_STREAM, STRM_ERR_MEMORY));
    return false;
  }
  STRM_SetGrowSize(c->stream, c->bufferSize);
  return true;
}

// The connect block in a new buffer behind the session's header room.
bool connectBlock(CCC_Comm *comm, CCC_Conn *c, BUFMGR_Buf **out) {
  int32_t room = 0;
  if (CCQ_HeaderRoom(comm, &room) != 0) return false;
  BUFMGR_Buf *b = nullptr;
  if (BUFMGR_Buf_Alloc(gCCU.bufManager, &b, CL_CONNECT_BUFFER, global()) != 0) {
    CCU_DumpErrorStack(global());
    error(comm, CLERR_NO_MEMORY);
    return false;
  }
  // The room is set before the stream starts writing, so the payload begins behind the space the
  // session needs for its header.
  b->headerOffset = room;
  b->length = 0;
  STRM_Handle *s = c->stream;
  STRM_SetPutMode(s, b);
  STRM_PutASCIITarnfield(s);
  STRM_PutFullInt32(s, CL_CONNECT_ITEMS);
  const int32_t items[CL_CONNECT_ITEMS][2] = {
      {CL_ITEM_LOWEST, CL_PROTOCOL_LOWEST},  {CL_ITEM_HIGHEST, CL_PROTOCOL_HIGHEST},
      {CL_ITEM_CLIENT_TYPE, c->clientType},  {CL_ITEM_CLIENT_VERSION, c->clientVersion},
      {CL_ITEM_OFFERED_MASK, c->optionMask}, {CL_ITEM_DATA_MODEL, -1}};
  // Each item is three full integers: tag, the length 4 and the value. CL_CONNECT_ITEMS sizes the
  // table and is also the count sent ahead of it, so a new item needs that constant raised.
  for (const auto &item : items) {
    STRM_PutFullInt32(s, item[0]);
    STRM_PutFullInt32(s, 4);
    STRM_PutFullInt32(s, item[1]);
  }
  // Stream errors stick, so one check after the last put covers the whole block.
  if (s->error != 0) {
    CCQ_StreamError(comm, s);
    return false;
  }
  // The finished buffer passes from the stream to the caller, who must free it or hand it to the
  // session.
  STRM_GetBuffer(s, out);
  return true;
}

// What the reply told; read into the connection only when whole.
struct Reply {
  // Zero is no valid value for the first four fields, so an item missing from the reply fails the
  // checks in handshake. The kind has no default here; handshake fills it in before reading.
  int32_t protocol = 0, serverType = 0, serverVersion = 0, mask = 0, dataModel = kNoDataModel;
  int32_t kind;
  char codePage[CL_CODEPAGE_MAX + 1] = "ASCII";
  int32_t keyLength = 0;
  uint8_t key[CCC_KEY_MATERIAL_SIZE] = {};
};

// Reads the reply items; 0, or the client error id.
int32_t readItems(STRM_Handle *s, Reply *r) {
  STRM_GetASCIITarnfield(s);
  // A failure this early means not even the leading field could be read, which is told apart from
  // a reply that breaks off later.
  if (s->error != 0) return CL_ERR_NO_REPLY;
  int32_t count = 0;
  STRM_GetFullInt32(s, &count);
  if (s->error != 0) return CL_ERR_REPLY;
  // The count needs no upper limit, as the loop ends with the first read past the reply. With a
  // count of zero or less nothing is read, and handshake then refuses protocol 0.
  for (int32_t i = 0; i < count; i++) {
    int32_t tag = 0, length = 0;
    STRM_GetFullInt32(s, &tag);
    STRM_GetFullInt32(s, &length);
    if (s->error != 0 || length < 0) return CL_ERR_REPLY;
    // Integer items only choose their target in the switch and are read together below it; the
    // other cases consume their value themselves and continue.
    int32_t *integer = nullptr;
    switch (tag) {
      case CL_ITEM_PROTOCOL: integer = &r->protocol; break;
      case CL_ITEM_SERVER_TYPE: integer = &r->serverType; break;
      case CL_ITEM_SERVER_VERSION: integer = &r->serverVersion; break;
      case CL_ITEM_SELECTED_MASK: integer = &r->mask; break;
      case CL_ITEM_ENCRYPTION: integer = &r->kind; break;
      case CL_ITEM_DATA_MODEL: integer = &r->dataModel; break;
      case CL_ITEM_CODEPAGE: {
        int32_t k = -1;
        if (length >= kItemHead) STRM_GetFullInt32(s, &k);
        // The item length must agree with the inner count, so a name of 5 bytes needs length 9. k
        // stays -1 when the length cannot even hold the count, which fails here too. The bytes
        // left are checked because the copy reads the stream's memory directly.
        if (s->error != 0 || k < 0 || length != kItemHead + k || k > CL_StreamLeft(s))
          return CL_ERR_REPLY;
        // A longer name is cut to CL_CODEPAGE_MAX, but all k bytes are skipped so that the next
        // tag is read from the right place.
        int32_t kept = k < CL_CODEPAGE_MAX ? k : CL_CODEPAGE_MAX;
        memcpy(r->codePage, s->position, (size_t)kept);
        r->codePage[kept] = '\0';
        STRM_SkipBytes(s, k);
        continue;
      }
      case CL_ITEM_KEY: {
        int32_t k = -1;
        // Only lengths 12 and 6 are read, so k can only be 8 or 2 when it reaches the copy.
        if (length == kItemHead + kDesKeyMaterial || length == kItemHead + kSwapKeyMaterial)
          STRM_GetFullInt32(s, &k);
        if (s->error != 0 || k != length - kItemHead || k > CL_StreamLeft(s)) return CL_ERR_REPLY;
        memcpy(r->key, s->position, (size_t)k);
        STRM_SkipBytes(s, k);
        r->keyLength = k;
        continue;
      }
      default:
        // Unknown tags are passed over by their length, so a server may send items this client
        // does not know.
        STRM_SkipBytes(s, length);
        if (s->error != 0) return CL_ERR_REPLY;
        continue;
    }
    if (length != 4) return CL_ERR_REPLY;
    STRM_GetFullInt32(s, integer);
    if (s->error != 0) return CL_ERR_REPLY;
  }
  return 0;
}

// The payload contexts of the selected kind; false after recording.
bool makeContexts(CCC_Comm *comm, CCC_Conn *c) {
  dropContexts(c);
  ERRLIB_ErrorStack *st = global();
  int32_t failed = 0;
  switch (c->encryptionKind) {
    case CCQ_CRYPT_DES:
    case CCQ_CRYPT_TRIPLEDES: {
      bool single = c->encryptionKind == CCQ_CRYPT_DES;
      // Both DES kinds need a key set beforehand in gCCU; the reply brings only the key material.
      // The message names the key that is unset.
      if (!(single ? gCCU.desKeySet : gCCU.tripleDesKeySet)) {
        char message[CCU_MESSAGE_CAPACITY];
        CCU_ErrorString(CL_ERR_KEY_UNSET, MOD_CLIENT, message, single ? "DESKey" : "TripleDESKey");
        CCC_Comm_ClientErrorMessage(comm, CL_ERR_CRYPT, comm->request->verb, message);
        return false;
      }
      int32_t mode = single ? DESC_MODE_SINGLE : DESC_MODE_TRIPLE;
      const uint8_t *key = single ? gCCU.desKey : gCCU.tripleDesKey;
      // CBC carries state from block to block, so each direction gets its own context. The second
      // is not tried when the first fails, and the failure path below drops whatever was made.
      failed = DES_CreateContext(mode, DESC_CHAINING_CBC, DESC_PADDING_BLOCK, key, c->keyMaterial,
                                 &c->desEncrypt, st) ||
               DES_CreateContext(mode, DESC_CHAINING_CBC, DESC_PADDING_BLOCK, key, c->keyMaterial,
                                 &c->desDecrypt, st);
      break;
    }
    case CCQ_CRYPT_SWAP:
      failed = ByteSwap_CreateContext(c->keyMaterial, &c->swap1, st) ||
               ByteSwap_CreateContext(c->keyMaterial, &c->swap2, st);
      break;
    default: break;
  }
  if (!failed) return true;
  CCU_DumpErrorStack(st);
  dropContexts(c);
  error(comm, CL_ERR_CRYPT);
  return false;
}

// The handshake after the session connect; false after recording.
bool handshake(CCC_Comm *comm, CCC_Conn *c, BUFMGR_Buf **reply) {
  if (*reply == nullptr) {
    error(comm, CL_ERR_NO_REPLY);
    return false;
  }
  STRM_Handle *s = c->stream;
  // From here the stream holds the reply and the caller's pointer is cleared, so the buffer has
  // one owner.
  STRM_SetGetMode(s, *reply);
  *reply = nullptr;
  Reply r;
  // A reply without an encryption item keeps the kind the connection already has, and that kind
  // must pass the same checks.
  r.kind = c->encryptionKind;
  int32_t id = readItems(s, &r);
  if (id != 0) {
    error(comm, id);
    return false;
  }
  // The selected mask must be nonzero and lie within the offered one: with 11 offered, 3 passes,
  // while 4 leaves a bit outside and is refused.
  if (r.protocol < CL_PROTOCOL_LOWEST || r.protocol > CL_PROTOCOL_HIGHEST || r.serverType == 0 ||
      r.serverVersion <= 0 || r.mask == 0 || r.kind < CCQ_CRYPT_NONE || r.kind > CCQ_CRYPT_SWAP ||
      (r.mask & ~c->optionMask) != 0) {
    error(comm, CL_ERR_NEGOTIATION);
    return false;
  }
  // A payload kind runs only with the key material the reply brought for
  // it, never with none or with an earlier connect's.
  int32_t needed = r.kind == CCQ_CRYPT_SWAP   ? kSwapKeyMaterial
                   : r.kind == CCQ_CRYPT_NONE ? 0
                                              : kDesKeyMaterial;
  if (r.keyLength != needed && needed != 0) {
    error(comm, CL_ERR_NEGOTIATION);
    return false;
  }
  // The connection changes only from here on, so a reply refused above leaves its negotiated
  // values as they were.
  c->protocolVersion = r.protocol;
  c->serverType = r.serverType;
  c->serverVersion = r.serverVersion;
  c->serverDmVersion = r.dataModel;
  c->optionMask = r.mask;
  c->encryptionKind = r.kind;
  // Clearing first keeps bytes of a longer earlier key from remaining behind a 2-byte one.
  memset(c->keyMaterial, 0, sizeof c->keyMaterial);
  if (r.keyLength > 0) memcpy(c->keyMaterial, r.key, (size_t)r.keyLength);
  // All that is needed was copied into r, so the reply buffer can be taken back from the stream
  // and freed.
  BUFMGR_Buf *b = nullptr;
  STRM_GetBuffer(s, &b);
  freeBuffer(&b);
  if (!makeContexts(comm, c)) return false;
  bool ok = true;
  // ASCII, also the default when the reply names no code page, stands for the connection's own
  // core code page. EBCDIC also switches the client code page to ASCII.
  if (strcmp(r.codePage, "ASCII") == 0) {
    ok = setText(&c->serverCodePage, text(&c->coreCodePage));
  } else if (strcmp(r.codePage, "EBCDIC") == 0) {
    ok = setText(&c->serverCodePage, "EBCDIC") && setText(&c->clientCodePage, "ASCII");
  } else {
    ok = setText(&c->serverCodePage, r.codePage);
  }
  if (!ok) {
    error(comm, CLERR_NO_MEMORY);
    return false;
  }
  // This comes last because the code pages have to be settled before the transliterator is loaded
  // again.
  return CL_ReloadTransliterator(comm, c) == 0;
}

}  // namespace

int32_t CL_AllocConnect(CCC_Comm *comm) {
  TqAllocConnectRequest *r = (TqAllocConnectRequest *)comm->request;
  *r->connection = 0;
  CCC_Conn *c = nullptr;
  int32_t code = CCC_Conn_New(nullptr, &c);
  if (code != CCC_OK) {
    *comm->request->result = CCU_Error(CCU_KIND_CONTEXT, code);
    return CCQ_DONE;
  }
  *r->connection = c->head.handle->id;
  // A failed allocation also ends as done: the caller sees the code in result and a connection
  // handle of 0.
  return CCQ_DONE;
}

int32_t CL_DoConnect(CCC_Comm *comm) {
  if (CCC_Conn_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Conn *c = comm->conn;
  if (c->connected) {
    error(comm, CL_ERR_CONNECTED);
    return CCQ_FAILED;
  }
  BUFMGR_Buf *b = nullptr;
  if (!prepare(comm, c) || !connectBlock(comm, c, &b)) {
    freeBuffer(&b);
    return CCQ_FAILED;
  }
  // The timeout is copied while the lock is still held, as the call itself runs without it.
  int32_t timeout = c->connectTimeout;
  // b goes in holding the connect block and comes back holding the reply.
  int32_t r = unlocked(c, [&] {
    return SESMGR_Session_Connect(c->session, &b, timeout, c->logStack, c->diagStack);
  });
  if (r != 0) {
    freeBuffer(&b);
    CCU_DumpErrorStack(c->logStack);
    CCC_Comm_NetworkError(comm, c->diagStack);
    return CCQ_FAILED;
  }
  // The session is open now, so the connection counts as connected even before the handshake; a
  // failed handshake has to undo this below.
  c->connected = 1;
  c->dead = 0;
  freeBuffer(&c->buffer);
  if (handshake(comm, c, &b)) return CCQ_DONE;
  freeBuffer(&b);
  // A handshake that failed while reading left the reply in the stream, so it is fetched from
  // there and freed. The session is then closed, but the context stays and can be connected again.
  BUFMGR_Buf *held = nullptr;
  STRM_GetBuffer(c->stream, &held);
  freeBuffer(&held);
  dropContexts(c);
  CCC_Conn_DoDisconnect(c);
  c->connected = 0;
  return CCQ_FAILED;
}

int32_t CL_Disconnect(CCC_Comm *comm) {
  if (CCC_Conn_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Conn_Free(comm->conn);
  // The context is gone, so the pointers to it are cleared before comm is used further.
  comm->conn = nullptr;
  comm->object = nullptr;
  return CCQ_DONE;
}

int32_t CL_Cancel(CCC_Comm *comm) {
  if (CCC_Comm_GetTypedVerbCntxt(comm, CNTXT2_KIND_CONNECTION, 0, 0) != CCC_FOUND)
    return CCQ_FAILED;
  CCC_Conn *c = comm->conn;
  if (!c->connected) return CCQ_DONE;
  // The cancel uses stacks of its own, because another thread's session call may be using the
  // connection's stacks while the lock is released.
  ERRLIB_ErrorStack *detail = nullptr, *code = nullptr;
  if (ERRLIB_ErrorStack_Create(&detail) != 0 || ERRLIB_ErrorStack_Create(&code) != 0) {
    if (detail != nullptr) ERRLIB_ErrorStack_Destroy(detail);
    CCU_LogMessage(CCU_LOG_DUMPS, nullptr, "CL_Cancel: no memory for the error stacks");
    return CCQ_DONE;
  }
  // This count marks the connection as in use while the lock is open, and like unlockedCalls it
  // changes only under the lock.
  c->cancelsRunning++;
  int32_t r;
  {
    CS_ReverseGuard open(&gCCU.lock);
    r = SESMGR_Session_Cancel(c->session, CL_CANCEL_TIMEOUT, detail, code);
  }
  c->cancelsRunning--;
  // A failed cancel is only logged; the caller still gets done.
  if (r != 0) {
    CCU_DumpErrorStack(detail);
    CCU_DumpErrorStack(code);
  }
  ERRLIB_ErrorStack_Destroy(detail);
  ERRLIB_ErrorStack_Destroy(code);
  return CCQ_DONE;
}
