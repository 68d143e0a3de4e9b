/* The operating-system logon mechanism "OSLogon": the client sends a user
 * name and password (and, in the new-password variants, a new password) in
 * one token of two attribute-list images; the server logs the user on
 * through the runtime's user access and answers with a status token. Both
 * sides are in this library. */
#ifndef TARNW_MECHANISMS_OSLOGONMECH_H
#define TARNW_MECHANISMS_OSLOGONMECH_H

#include "client/vgssmech.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The plug-in's one exported name: fills all 19 slots and the private word
 * (a cell for the user-access object, made on the first accept). */
VGSS_PLUGIN_ENTRY uint32_t CVGSS_OSLogon_Init(VGSS_Mechanism *mech, int32_t *minor);

#ifdef __cplusplus
}
#endif

/* Token keys of the first list. */
enum {
  OSLOGON_KEY_SERVER_VERSION = 1,
  OSLOGON_KEY_VERSION_MAX = 2,
  OSLOGON_KEY_VERSION_MIN = 3,
  OSLOGON_KEY_UID = 4,
  OSLOGON_KEY_PWD = 5,
  OSLOGON_KEY_HUID = 6,
  OSLOGON_KEY_HPWD = 7,
  OSLOGON_KEY_RESULT = 9,
  OSLOGON_KEY_NEW_PASSWORD = 10,
  OSLOGON_KEY_PROMPT = 11
};

/* Results the server sends under OSLOGON_KEY_RESULT. */
enum { OSLOGON_RESULT_NEW_PASSWORD = 5, OSLOGON_RESULT_LOGGED_ON = 6 };

/* Credential attributes (those of the driver's logon list). */
enum {
  OSLOGON_CRED_UID = 3000,
  OSLOGON_CRED_PWD = 3001,
  OSLOGON_CRED_HUID = 3002,
  OSLOGON_CRED_HPWD = 3003,
  OSLOGON_CRED_OTHER = 3008,
  OSLOGON_CRED_NEW_PASSWORD = 3009
};

#endif
