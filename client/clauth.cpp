/*
 * Authenticates a connection by exchanging security tokens with the server, then opens and closes
 * sessions on it and writes caller lines to the client log. CL_Authenticate takes the mechanism's
 * first step; afterStep then either finishes or queues a send and receive pair, and the receiver
 * feeds the server's token into the next step and returns to afterStep. Between rounds the state
 * lives in the connection's security, token and mechanismName and in comm->securityStatus. Logon
 * and Logoff queue one round trip each, and their receive functions decide the fate of the session
 * object.
 */
#include "client/clauth.h"

#include <string.h>
#include <strings.h>

#include "client/ccint.h"
#include "client/ccqueue.h"
#include "client/ccutils.h"
#include "client/clprov.h"
#include "runtime/mmflat.h"
#include "wire/ktadmobj.h"

using namespace client_internal;

namespace {

// The attribute list travels with its strings scrambled.
constexpr int32_t kLogonListMode = 1;

// An out-of-step token exchange: internal error 4, also in the log.
int32_t outOfStep(CCC_Comm *comm, const char *function) {
  CCU_LogMessage(CCU_LOG_DUMPS, function, "the token exchange is out of step");
  error(comm, CL_ERR_OUT_OF_STEP);
  return CCQ_FAILED;
}

// Values below the first failure are not errors. The exchange relies on two of them: 0 for a
// finished step and 1 for a step that still expects a token from the server.
bool failed(uint32_t status) { return status >= VGSS_FIRST_FAILURE; }

// The connection owns its token. Pointer and length are reset together so that a sent token is
// neither freed twice nor streamed again.
void dropToken(CCC_Conn *c) {
  MMFLAT_Free(c->token, MM_AT(global()));
  c->token = nullptr;
  c->tokenLength = 0;
}

// Declared ahead because afterStep queues both, while rcveAuthenticate itself calls afterStep.
int32_t sendAuthenticate(CCC_Comm *comm, void *object, STRM_Handle *s);
int32_t rcveAuthenticate(CCC_Comm *comm, void *object, STRM_Handle *s, int32_t status);

// Caches a text as a provide of the connection; false after recording.
bool cacheText(CCC_Comm *comm, int32_t id, const STR_String *value) {
  TSPProvide p = {id, STR_Length(value), TSP_PROVIDE_STRING, STR_Get(value)};
  int32_t code = CCC_Comm_AddCachedProvide(&comm->conn->head, &p);
  if (code == CCC_OK) return true;
  error(comm, CCU_Error(CCU_KIND_CONTEXT, code));
  return false;
}

// The end of an authentication: the provides the server learns in front
// of the next request and the mechanism's resulting attributes.
int32_t finish(CCC_Comm *comm) {
  CCC_Conn *c = comm->conn;
  TqAuthenticateRequest *r = (TqAuthenticateRequest *)comm->request;
  int32_t minor = 0;
  // No outgoing token is left to send at this point, so the mechanism's storage for it can go
  // before the attributes are read.
  VGSS_ReleaseToken(c->security, &minor);
  if (STR_Length(&c->dataSource) > 0 && !cacheText(comm, kTSP_PID_DATASOURCENAME, &c->dataSource))
    return CCQ_FAILED;
  // The comparison is strict: version 0x0502FFFF gets no application name, 0x05030000 does. A
  // missing name fails the verb here although the token exchange itself has succeeded.
  if (c->serverVersion > CL_SERVER_NEEDS_APPNAME && c->clientType != CL_CLIENT_TYPE_ADMIN) {
    if (STR_Length(&c->applicationName) == 0) {
      error(comm, CL_ERR_NO_APPNAME);
      return CCQ_FAILED;
    }
    if (!cacheText(comm, kTSP_PID_APPLICATIONNAME, &c->applicationName)) return CCQ_FAILED;
  }
  KTRN_AttrList *attributes = nullptr;
  uint32_t status = VGSS_GetAttribs(c->security, &attributes, &minor);
  if (failed(status)) {
    CCC_Comm_VGSSError(comm, c->security, status, minor);
    return CCQ_FAILED;
  }
  if (attributes != nullptr && r->list != nullptr) {
    // The mechanism's credentials replace the caller's list (Copy fills an
    // existing list).
    KTRN_AttrList *copy = nullptr;
    if (KTRN_AttrList_Create(&copy) != 0 || KTRN_AttrList_Copy(&copy, attributes) != 0) {
      KTRN_AttrList_Destroy(copy);
      error(comm, CLERR_NO_MEMORY);
      return CCQ_FAILED;
    }
    // The old list is destroyed only once the copy is complete, so a failure above leaves the
    // caller's list as it was.
    KTRN_AttrList_Destroy(*r->list);
    *r->list = copy;
  }
  return CCQ_DONE;
}

// After a step of the mechanism: finish, or keep its token and queue the
// exchange.
int32_t afterStep(CCC_Comm *comm, uint32_t status, int32_t length, void *token, int32_t minor) {
  CCC_Conn *c = comm->conn;
  // Kept across the round trip: sendAuthenticate sends it to the server, and rcveAuthenticate
  // judges the server's answer by it.
  comm->securityStatus = status;
  if (failed(status)) {
    CCC_Comm_VGSSError(comm, c->security, status, minor);
    return CCQ_FAILED;
  }
  // Status 0 with a token still costs one more round, because the server has to receive that
  // token. Only status 0 with nothing to send ends the exchange at once.
  if (status == 0 && (token == nullptr || length <= 0)) return finish(comm);
  dropToken(c);
  if (token != nullptr && length > 0) {
    // Copied because the mechanism's own token is released below, before the queued send function
    // uses it.
    c->token = MMFLAT_New(length, MM_AT(global()));
    if (c->token == nullptr) {
      CCU_DumpErrorStack(global());
      error(comm, CLERR_NO_MEMORY);
      return CCQ_FAILED;
    }
    memcpy(c->token, token, (size_t)length);
    c->tokenLength = length;
  }
  VGSS_ReleaseToken(c->security, &minor);
  if (CCQ_AddLast(comm, &c->head, sendAuthenticate, rcveAuthenticate) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

int32_t sendAuthenticate(CCC_Comm *comm, void *, STRM_Handle *s) {
  CCC_Conn *c = comm->conn;
  // After status 0 a round is queued only when there is a token, so none here means the state does
  // not fit. With status 1 an empty token is allowed.
  if (c->token == nullptr && comm->securityStatus == 0)
    return outOfStep(comm, "CL_SendAuthenticate");
  int32_t minor = 0;
  STRM_PutString(s, c->mechanismName);
  STRM_PutInt32(s, (int32_t)comm->securityStatus);
  uint32_t status = VGSS_StreamToken(c->security, s, c->token, c->tokenLength, &minor);
  // Dropped before the status is checked, so that neither outcome leaves a used token on the
  // connection.
  dropToken(c);
  if (failed(status)) {
    CCC_Comm_VGSSError(comm, c->security, status, minor);
    return CCQ_FAILED;
  }
  return CCQ_SEND;
}

int32_t rcveAuthenticate(CCC_Comm *comm, void *, STRM_Handle *s, int32_t status) {
  if (status != CCQ_STATUS_OK) return CCQ_FAILED;
  CCC_Conn *c = comm->conn;
  int32_t server = 0, minor = 0;
  STRM_GetInt32(s, &server);
  if (s->error != 0) {
    CCQ_StreamError(comm, s);
    return CCQ_FAILED;
  }
  dropToken(c);
  void *token = nullptr;
  int32_t length = 0;
  uint32_t st = VGSS_UnstreamToken(c->security, s, &token, &length, &minor);
  if (failed(st)) {
    CCC_Comm_VGSSError(comm, c->security, st, minor);
    return CCQ_FAILED;
  }
  bool haveToken = token != nullptr && length > 0;
  uint32_t last = comm->securityStatus;
  // The status of our last step fixes what may arrive: no token after 0, a token after 1. So
  // status 0 answered with 40 bytes, or status 1 answered with none, ends the exchange, as does
  // any status above 1.
  if ((last == 0 && haveToken) || (last == 1 && !haveToken) || last > 1) {
    MMFLAT_Free(token, MM_AT(global()));
    return outOfStep(comm, "CL_RcveAuthenticate");
  }
  if (last == 0) return finish(comm);
  int32_t outLength = 0;
  void *out = nullptr;
  TqAuthenticateRequest *r = (TqAuthenticateRequest *)comm->request;
  uint32_t next = VGSS_EstablishClientContext(c->security, "", "", (uint8_t)r->mode, length, token,
                                              &outLength, &out, &minor);
  // The step has consumed the server's token, so it is freed before the outcome is handled. The
  // outgoing one belongs to the mechanism and is copied in afterStep.
  MMFLAT_Free(token, MM_AT(global()));
  return afterStep(comm, next, outLength, out, minor);
}

// The first configured mechanism the list names; null when none.
const char *chooseMechanism(CCC_Conn *c, KTRN_AttrList *list) {
  int32_t key =
      c->clientType == CL_CLIENT_TYPE_ADMIN ? CL_AUTH_KEY_MECHANISM_ADMIN : CL_AUTH_KEY_MECHANISM;
  if (list == nullptr) return nullptr;
  // The configured order decides, not the caller's: with A and B configured and a list naming b
  // and then a, A is chosen. The result is the configuration's own string, so it does not depend
  // on the caller's list.
  for (int32_t i = 0; i < gCCU.mechCount; i++) {
    const char *name = gCCU.mechMap[i].mechanismName;
    for (KTRN_KeyVal *e = KTRN_AttrList_Find(list, key); e != nullptr;
         e = KTRN_AttrList_FindNext(list, key, e)) {
      // Entries of another type under the same key count as no match and are passed over.
      const char *value =
          KTRN_KeyVal_GetType(e) == KTRN_TYPE_STRING ? KTRN_KeyVal_GetString(e) : nullptr;
      if (value != nullptr && name != nullptr && strcasecmp(value, name) == 0) return name;
    }
  }
  return nullptr;
}

int32_t logonReceive(CCC_Comm *comm, void *object, STRM_Handle *s, int32_t status) {
  CCC_Sess *sess = (CCC_Sess *)object;
  CCC_Conn *c = comm->conn;
  TqLogonRequest *r = (TqLogonRequest *)comm->request;
  if (status == CCQ_STATUS_OK) {
    STRM_GetPaddedUInt16(s, &sess->serverId);
    if (s->error == 0 && c->protocolVersion > CL_LOGON_CODEPAGE_PROTOCOL) {
      char name[CL_LOGON_CODEPAGE_MAX + 1];
      name[0] = '\0';
      // The name is read through the passThrough converter, and the connection's usual converter
      // is put back at once for whatever is read next.
      STRM_SetTransliterator(s, c->passThrough);
      STRM_GetString(s, name, (int32_t)sizeof name);
      STRM_SetTransliterator(s, c->translit);
      if (s->error == 0 && name[0] != '\0' && STR_Set(&c->newServerCodePage, name, global()) != 0) {
        CCU_DumpErrorStack(global());
        error(comm, CLERR_NO_MEMORY);
      }
    }
    if (s->error != 0) CCQ_StreamError(comm, s);
    // Any result below TQ_ERROR keeps the session, not only plain success. Only then does the
    // caller's session handle change from the 0 that CL_Logon stored.
    if (*comm->request->result < TQ_ERROR) {
      *r->session = sess->head.handle->id;
      return CCQ_DONE;
    }
  }
  // Without a kept session the object must not outlive the verb. The objectFreed mark tells later
  // code, such as clearStatement in the chain, not to touch the pointer.
  CCC_Sess_Free(sess);
  comm->objectFreed = 1;
  // CCQ_STATUS_NONE also comes from CL_RcveChain when the verb's own entry was not reached; the
  // call then serves only to clean up.
  return status == CCQ_STATUS_NONE ? CCQ_FAILED : CCQ_DONE;
}

int32_t logonSend(CCC_Comm *comm, void *, STRM_Handle *s) {
  KTADM_STRM_PutAttributesEx(s, ((TqLogonRequest *)comm->request)->list, kLogonListMode);
  return CCQ_SEND;
}

int32_t logoffSend(CCC_Comm *, void *object, STRM_Handle *s) {
  // The server knows the session by the number logonReceive stored, not by the client's handle.
  STRM_PutPaddedUInt16(s, ((CCC_Sess *)object)->serverId);
  return CCQ_SEND;
}

int32_t logoffReceive(CCC_Comm *comm, void *object, STRM_Handle *, int32_t status) {
  // The client's session goes whatever the server answered, so a refused logoff cannot be repeated
  // on the same object.
  CCC_Sess_Free((CCC_Sess *)object);
  comm->objectFreed = 1;
  return status == CCQ_STATUS_NONE ? CCQ_FAILED : CCQ_DONE;
}

}  // namespace

int32_t CL_Authenticate(CCC_Comm *comm) {
  TqAuthenticateRequest *r = (TqAuthenticateRequest *)comm->request;
  if (CCC_Conn_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Conn *c = comm->conn;
  if (r->mode < 0 || r->mode > CL_AUTH_MODE_MAX) {
    error(comm, CL_ERR_MODE);
    return CCQ_FAILED;
  }
  comm->authMode = (uint8_t)r->mode;
  int32_t minor = 0;
  // A repeated authentication starts afresh: token, security context and mechanism name of the
  // previous one go first.
  dropToken(c);
  if (c->security != nullptr) {
    VGSS_ReleaseToken(c->security, &minor);
    VGSS_Destroy(c->security, &minor);
    c->security = nullptr;
  }
  MMFLAT_Free(c->mechanismName, MM_AT(global()));
  c->mechanismName = nullptr;
  // Both the pointer and the list behind it may be null; chooseMechanism then finds nothing and
  // the verb ends with CL_ERR_NO_MECHANISM.
  KTRN_AttrList *list = r->list != nullptr ? *r->list : nullptr;
  const char *name = chooseMechanism(c, list);
  if (name == nullptr) {
    error(comm, CL_ERR_NO_MECHANISM);
    return CCQ_FAILED;
  }
  c->mechanismName = MMFLAT_StrDup(name, MM_AT(global()));
  // The factory is made on the first authentication and kept on the connection for later ones,
  // unlike the security context.
  if (c->mechanismName == nullptr ||
      (c->factory == nullptr &&
       VGSSFactory_Create(gCCU.root, gCCU.mechMap, gCCU.mechCount, &c->factory, global()) != 0)) {
    CCU_DumpErrorStack(global());
    c->factory = nullptr;
    error(comm, CLERR_NO_MEMORY);
    return CCQ_FAILED;
  }
  uint32_t status = VGSS_Create(c->factory, name, &c->security, &minor);
  if (!failed(status)) status = VGSS_SetAttribs(c->security, list, &minor);
  if (failed(status)) {
    CCC_Comm_VGSSError(comm, c->security, status, minor);
    return CCQ_FAILED;
  }
  int32_t length = 0;
  void *token = nullptr;
  // The first step has no server token yet, hence length 0 and a null input.
  status = VGSS_EstablishClientContext(c->security, "", "", comm->authMode, 0, nullptr, &length,
                                       &token, &minor);
  return afterStep(comm, status, length, token, minor);
}

int32_t CL_Logon(CCC_Comm *comm) {
  TqLogonRequest *r = (TqLogonRequest *)comm->request;
  *r->session = 0;
  if (CCC_Conn_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Conn *c = comm->conn;
  if (!c->connected) {
    error(comm, CL_ERR_NOT_CONNECTED);
    return CCQ_FAILED;
  }
  if (r->list == nullptr) {
    error(comm, CL_ERR_NO_ARGUMENT);
    return CCQ_FAILED;
  }
  STR_Set(&c->newServerCodePage, "", global());
  CCC_Sess *sess = nullptr;
  int32_t code = CCC_Sess_New(c, nullptr, &sess);
  if (code != CCC_OK) {
    error(comm, CCU_Error(CCU_KIND_CONTEXT, code));
    return CCQ_FAILED;
  }
  if (CCQ_AddLast(comm, sess, logonSend, logonReceive) != 0) {
    // Nothing was queued, so logonReceive will not run and the session has to be freed here.
    CCC_Sess_Free(sess);
    return CCQ_FAILED;
  }
  return CCQ_SEND;
}

int32_t CL_Logoff(CCC_Comm *comm) {
  if (CCC_Sess_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  CCC_Object *sess = comm->object;
  // The verb moves to the connection because logoffReceive frees the session, and comm->object
  // must still point to a live object afterwards.
  comm->object = &comm->conn->head;
  CCC_Comm_InitError(comm->object);
  // If queueing fails the session is not freed and stays usable, since only logoffReceive frees
  // it.
  if (CCQ_AddLast(comm, sess, logoffSend, logoffReceive) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

int32_t CL_LogMessage(CCC_Comm *comm) {
  TqLogMessageRequest *r = (TqLogMessageRequest *)comm->request;
  // Purely local: no context is looked up and no request queued, so it works without a connection.
  CCU_LogMessage(CCU_LOG_MESSAGES, r->component, r->message != nullptr ? r->message : "");
  return CCQ_DONE;
}
