/* A scriptable security mechanism for the tests (test code, never
 * installed). It follows the plug-in contract and is built by the plug-in
 * rules; its only export is TestMech_Init.
 *
 * Exchange: the client's first Init_sec_context sends "TMC1" and asks for
 * more (1); the server's Accept_sec_context takes "TMC1", answers "TMS1" and
 * completes (0); the client's second Init_sec_context takes "TMS1" and
 * completes (0). A wrong token gives 0x90000.
 *
 * Script: the environment variable TARNW_TESTMECH, read by TestMech_Init, is
 * a comma-separated list of
 *   <operation>=<status>   the operation returns this status (C number
 *                          syntax: 0x90000) with the scripted minor, instead
 *                          of doing its work
 *   -<operation>           the slot stays null
 *   +<operation>           the slot is filled (the token-streaming slots
 *                          are null unless asked for)
 *   minor=<n>              the minor status of scripted results (default 7)
 * with the operations' slot names (Init, Acquire_cred, ...). Init=<status>
 * makes the entry fail. The state lives in the record's private word
 * (TestMech_State below), so tests read the call counts from the record. */
#ifndef TARNW_CLIENT_TESTS_TESTMECH_H
#define TARNW_CLIENT_TESTS_TESTMECH_H

#include "client/vgssmech.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operation numbers: the slot order of the record. */
enum {
  TESTMECH_INIT = 0,
  TESTMECH_DEINIT,
  TESTMECH_ACQUIRE_CRED,
  TESTMECH_RELEASE_CRED,
  TESTMECH_CREATE_SEC_CONTEXT,
  TESTMECH_INIT_SEC_CONTEXT,
  TESTMECH_ACCEPT_SEC_CONTEXT,
  TESTMECH_QUERY_SEC_CONTEXT,
  TESTMECH_PROCESS_CONTEXT_TOKEN,
  TESTMECH_DELETE_SEC_CONTEXT,
  TESTMECH_RELEASE_BUFFER,
  TESTMECH_IMPERSONATE_SEC_CONTEXT,
  TESTMECH_REVERT_SEC_CONTEXT,
  TESTMECH_GETATTRIBS_SEC_CONTEXT,
  TESTMECH_SETATTRIBS_SEC_CONTEXT,
  TESTMECH_STREAMTOKEN_SEC_CONTEXT,
  TESTMECH_UNSTREAMTOKEN_SEC_CONTEXT,
  TESTMECH_RELEASEUNSTREAMEDTOKEN_SEC_CONTEXT,
  TESTMECH_ERRORMESSAGE,
  TESTMECH_OP_COUNT
};

enum { TESTMECH_PRINCIPAL_SIZE = 256, TESTMECH_DEFAULT_MINOR = 7 };

#define TESTMECH_CLIENT_TOKEN "TMC1"
#define TESTMECH_SERVER_TOKEN "TMS1"
/* What UnstreamToken_sec_context hands out (it reads nothing). */
#define TESTMECH_UNSTREAMED_TOKEN "UNSTREAMED"
#define TESTMECH_SCRIPT_VARIABLE "TARNW_TESTMECH"

/* The record's private word. */
typedef struct TestMech_State {
  int32_t calls[TESTMECH_OP_COUNT];    /* how often each operation ran */
  int32_t scripted[TESTMECH_OP_COUNT]; /* 1: answer with status[] */
  uint32_t status[TESTMECH_OP_COUNT];
  int32_t minor;
  int32_t usage;                           /* of the last Acquire_cred */
  char principal[TESTMECH_PRINCIPAL_SIZE]; /* of the last Acquire_cred */
  char providerMechName[VGSS_NAME_SIZE];   /* of the last Create_sec_context */
  int32_t lastInLength;                    /* of the last token-taking step */
  int32_t releasedUnstreamed;              /* buffers handed back */
  int32_t liveContexts;                    /* made and not deleted */
  int32_t liveCredentials;
} TestMech_State;

VGSS_PLUGIN_ENTRY uint32_t TestMech_Init(VGSS_Mechanism *mech, int32_t *minor);

#ifdef __cplusplus
}
#endif

#endif
