/* Authentication and logon: Authenticate picks a configured security
 * mechanism named in the caller's attribute list and exchanges its tokens
 * with the server; Logon opens a database session, Logoff closes it;
 * LogMessage writes a caller's line to the client log. Under the client
 * lock. */
#ifndef TARNW_CLIENT_CLAUTH_H
#define TARNW_CLIENT_CLAUTH_H

#include <stdint.h>

#include "client/cccntxt.h"
#include "runtime/ktattrl.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CL_AUTH_KEY_MECHANISM = 76,
  CL_AUTH_KEY_MECHANISM_ADMIN = 146, /* for client type 8 */
  CL_CLIENT_TYPE_ADMIN = 8,
  CL_AUTH_MODE_MAX = 2,
  CL_SERVER_NEEDS_APPNAME = 0x0502FFFF, /* server versions above need it */
  CL_LOGON_CODEPAGE_PROTOCOL = 8,       /* protocols above send a code page */
  CL_LOGON_CODEPAGE_MAX = 1024
};

typedef struct TqAuthenticateRequest {
  TqVerbRequest head;
  int16_t mode;
  KTRN_AttrList **list;
} TqAuthenticateRequest;

typedef struct TqLogonRequest {
  TqVerbRequest head;
  KTRN_AttrList *list;
  int16_t *session;
} TqLogonRequest;

typedef struct TqLogMessageRequest {
  TqVerbRequest head;
  const char *component;
  const char *message;
} TqLogMessageRequest;

int32_t CL_Authenticate(CCC_Comm *comm);
int32_t CL_Logon(CCC_Comm *comm);
int32_t CL_Logoff(CCC_Comm *comm);
int32_t CL_LogMessage(CCC_Comm *comm);

#ifdef __cplusplus
}
#endif

#endif
