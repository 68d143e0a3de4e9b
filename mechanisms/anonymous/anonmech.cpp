/*
 * Fills a mechanism table with functions that keep nothing between calls. Credentials and contexts
 * come back as null, and both sides of the exchange report completion on their first call with an
 * empty token. No function reads a context or a credential, so none depends on an earlier call.
 * The name query is the one that yields data, copied from a constant into the caller's buffer.
 * CVGSS_Anonymous_Init wires the table and is the only function outside the unnamed namespace.
 */
#include "mechanisms/anonymous/anonmech.h"

#include <stddef.h>

namespace {

const char kUserName[] = "anonymous";

uint32_t CVGSS_Anonymous_DeInit(VGSS_Mechanism *, int32_t *) { return VGSS_S_COMPLETE; }

uint32_t CVGSS_Anonymous_Acquire_cred(VGSS_Mechanism *, void **credential, const char *,
                                      const char *, int32_t, int32_t *) {
  *credential = nullptr;
  return VGSS_S_COMPLETE;
}

uint32_t CVGSS_Anonymous_Release_cred(VGSS_Mechanism *, void **credential, int32_t *) {
  *credential = nullptr;
  return VGSS_S_COMPLETE;
}

uint32_t CVGSS_Anonymous_Create_sec_context(VGSS_Mechanism *, const char *, void **context,
                                            int32_t *) {
  *context = nullptr;
  return VGSS_S_COMPLETE;
}

// Completes on the first call, so the caller never has to wait for an answer. Zero length and a
// null token tell it that there is nothing to send.
uint32_t CVGSS_Anonymous_Init_sec_context(VGSS_Mechanism *, void **context, void *, uint8_t,
                                          const char *, const char *, int32_t, const void *,
                                          int32_t *outLength, void **outToken, int32_t *) {
  *context = nullptr;
  *outLength = 0;
  *outToken = nullptr;
  return VGSS_S_COMPLETE;
}

// The peer's token and its length are unnamed parameters, so what arrives is not read and has no
// effect on the result.
uint32_t CVGSS_Anonymous_Accept_sec_context(VGSS_Mechanism *, void **context, void *, int32_t,
                                            const void *, int32_t *outLength, void **outToken,
                                            int32_t *) {
  *context = nullptr;
  *outLength = 0;
  *outToken = nullptr;
  return VGSS_S_COMPLETE;
}

uint32_t CVGSS_Anonymous_Query_sec_context(VGSS_Mechanism *, void *, void *, char *buffer,
                                           int32_t capacity, int32_t kind, int32_t *minor) {
  // Only the name is known here; any other kind of query fails with a minor code of 0.
  if (kind != VGSS_QUERY_USER_NAME) {
    *minor = 0;
    return VGSS_S_FAILURE;
  }
  // Without room for even the terminator the query still succeeds and writes nothing.
  if (capacity <= 0 || buffer == nullptr) return VGSS_S_COMPLETE;
  // The name cut to the buffer, always terminated.
  int32_t i = 0;
  // With capacity 5 the loop stops at i = 4 after "anon" and the terminator goes to buffer[4].
  // From capacity 10 on, all nine letters fit.
  for (; i < capacity - 1 && kUserName[i] != '\0'; i++) buffer[i] = kUserName[i];
  buffer[i] = '\0';
  return VGSS_S_COMPLETE;
}

// Process_context_token, Impersonate_sec_context and Revert_sec_context: not
// offered by this mechanism.
uint32_t CVGSS_Anonymous_Process_context_token(VGSS_Mechanism *, void **, int32_t, const void *,
                                               int32_t *minor) {
  *minor = 0;
  return VGSS_S_FAILURE;
}

uint32_t CVGSS_Anonymous_Delete_sec_context(VGSS_Mechanism *, void **context, int32_t *minor) {
  *context = nullptr;
  *minor = 0;
  return VGSS_S_COMPLETE;
}

// No function here allocates a token, so there is nothing to free.
uint32_t CVGSS_Anonymous_Release_buffer(VGSS_Mechanism *, void **, int32_t *minor) {
  *minor = 0;
  return VGSS_S_COMPLETE;
}

uint32_t CVGSS_Anonymous_Impersonate_sec_context(VGSS_Mechanism *, void *, void *, int32_t *minor) {
  *minor = 0;
  return VGSS_S_FAILURE;
}

uint32_t CVGSS_Anonymous_Revert_sec_context(VGSS_Mechanism *, void *, void *, int32_t *minor) {
  *minor = 0;
  return VGSS_S_FAILURE;
}

}  // namespace

uint32_t CVGSS_Anonymous_Init(VGSS_Mechanism *mech, int32_t *) {
  mech->Init = CVGSS_Anonymous_Init;
  mech->DeInit = CVGSS_Anonymous_DeInit;
  mech->Acquire_cred = CVGSS_Anonymous_Acquire_cred;
  mech->Release_cred = CVGSS_Anonymous_Release_cred;
  mech->Create_sec_context = CVGSS_Anonymous_Create_sec_context;
  mech->Init_sec_context = CVGSS_Anonymous_Init_sec_context;
  mech->Accept_sec_context = CVGSS_Anonymous_Accept_sec_context;
  mech->Query_sec_context = CVGSS_Anonymous_Query_sec_context;
  mech->Process_context_token = CVGSS_Anonymous_Process_context_token;
  mech->Delete_sec_context = CVGSS_Anonymous_Delete_sec_context;
  mech->Release_buffer = CVGSS_Anonymous_Release_buffer;
  mech->Impersonate_sec_context = CVGSS_Anonymous_Impersonate_sec_context;
  mech->Revert_sec_context = CVGSS_Anonymous_Revert_sec_context;
  // The optional operations are cleared explicitly, so the table holds no stale pointers whatever
  // it contained before.
  mech->GetAttribs_sec_context = nullptr;
  mech->SetAttribs_sec_context = nullptr;
  mech->StreamToken_sec_context = nullptr;
  mech->UnstreamToken_sec_context = nullptr;
  mech->ReleaseUnstreamedToken_sec_context = nullptr;
  mech->ErrorMessage = nullptr;
  return VGSS_S_COMPLETE;
}
