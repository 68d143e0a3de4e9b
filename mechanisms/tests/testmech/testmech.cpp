/*
 * A mechanism plug-in whose answers a test can dictate. TestMech_Init allocates a state record,
 * reads a script from an environment variable, then hangs the state on privateWord and fills the
 * mechanism's slots. Later operations count their call in that state first; one with a scripted
 * status returns it early, while the others act out a small working mechanism with counted
 * credentials and contexts and a two-token exchange. The other operations need a successful
 * TestMech_Init before them, and DeInit ends the state's life.
 */
#include "client/tests/support/testmech.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Indexed by operation number, so the order must match the TESTMECH_ constants: findOp returns the
// index that then selects the call count, scripted status and offered flag. Scripts must spell
// these words exactly, case included.
const char *const kOpNames[TESTMECH_OP_COUNT] = {
    "Init",
    "DeInit",
    "Acquire_cred",
    "Release_cred",
    "Create_sec_context",
    "Init_sec_context",
    "Accept_sec_context",
    "Query_sec_context",
    "Process_context_token",
    "Delete_sec_context",
    "Release_buffer",
    "Impersonate_sec_context",
    "Revert_sec_context",
    "GetAttribs_sec_context",
    "SetAttribs_sec_context",
    "StreamToken_sec_context",
    "UnstreamToken_sec_context",
    "ReleaseUnstreamedToken_sec_context",
    "ErrorMessage",
};

// Both token constants are copied and compared for exactly this many bytes, so each needs at least
// four; no terminator travels with a token.
enum { kTokenLength = 4 };

// A mechanism context: how far its exchange got and its last output token.
struct Context {
  // 0 when new (from calloc), 1 once the client token has gone out, 2 when finished.
  // Init_sec_context alone branches on it.
  int32_t step;
  // Output token pointers lead into this array, so a token stays valid only as long as its context
  // and is not freed separately.
  char out[kTokenLength];
};

TestMech_State *stateOf(VGSS_Mechanism *mech) { return (TestMech_State *)mech->privateWord; }

// Counts the call; true (with *status and *minor set) when the operation is
// scripted to answer by itself.
bool scripted(VGSS_Mechanism *mech, int op, uint32_t *status, int32_t *minor) {
  // The state is used unchecked, so privateWord must hold a live record whenever an operation
  // runs.
  TestMech_State *s = stateOf(mech);
  // Counted before the script is consulted, so a scripted failure still shows up in the counts.
  s->calls[op]++;
  if (!s->scripted[op]) return false;
  *status = s->status[op];
  // One minor value serves all scripted operations. Without a script the caller's minor is left
  // alone.
  if (minor != nullptr) *minor = s->minor;
  return true;
}

// Copies at most capacity - 1 characters and terminates the result: capacity 4 turns "alice" into
// "ali". Null text gives an empty string. Capacity must be at least 1, since the terminator is
// written in every case.
void copyCut(char *dest, int32_t capacity, const char *text) {
  int32_t i = 0;
  for (; text != nullptr && i < capacity - 1 && text[i] != '\0'; i++) dest[i] = text[i];
  dest[i] = '\0';
}

uint32_t DeInit(VGSS_Mechanism *mech, int32_t *minor) {
  uint32_t st = 0;
  // Must come before the free, because it reads the state. A scripted failure therefore still
  // releases the state, and only the returned status differs.
  bool answered = scripted(mech, TESTMECH_DEINIT, &st, minor);
  free(mech->privateWord);
  mech->privateWord = nullptr;
  return answered ? st : (uint32_t)VGSS_S_COMPLETE;
}

uint32_t Acquire_cred(VGSS_Mechanism *mech, void **credential, const char *principal, const char *,
                      int32_t usage, int32_t *minor) {
  TestMech_State *s = stateOf(mech);
  // The arguments are recorded ahead of the script check, so a test can see what was passed even
  // when the call is scripted to fail.
  copyCut(s->principal, TESTMECH_PRINCIPAL_SIZE, principal);
  s->usage = usage;
  uint32_t st;
  if (scripted(mech, TESTMECH_ACQUIRE_CRED, &st, minor)) return st;
  *credential = malloc(1);
  // The single byte is never written; it only gives the caller a distinct non-null handle that
  // Release_cred can free.
  if (*credential == nullptr) return VGSS_S_NO_MEMORY;
  s->liveCredentials++;
  return VGSS_S_COMPLETE;
}

uint32_t Release_cred(VGSS_Mechanism *mech, void **credential, int32_t *minor) {
  uint32_t st;
  if (scripted(mech, TESTMECH_RELEASE_CRED, &st, minor)) return st;
  // A null credential is not counted, so releasing the same cleared variable twice keeps
  // liveCredentials right. A scripted answer returns earlier and leaves the credential allocated
  // and counted.
  if (*credential != nullptr) stateOf(mech)->liveCredentials--;
  free(*credential);
  *credential = nullptr;
  return VGSS_S_COMPLETE;
}

uint32_t Create_sec_context(VGSS_Mechanism *mech, const char *providerMechName, void **context,
                            int32_t *minor) {
  TestMech_State *s = stateOf(mech);
  copyCut(s->providerMechName, VGSS_NAME_SIZE, providerMechName);
  uint32_t st;
  if (scripted(mech, TESTMECH_CREATE_SEC_CONTEXT, &st, minor)) return st;
  *context = calloc(1, sizeof(Context));
  // The zeroed memory puts the context at step 0, which makes its next Init_sec_context the
  // opening round.
  if (*context == nullptr) return VGSS_S_NO_MEMORY;
  s->liveContexts++;
  return VGSS_S_COMPLETE;
}

bool tokenIs(int32_t length, const void *token, const char *want) {
  // The length is tested first so that memcmp never reads past a shorter token.
  return length == kTokenLength && token != nullptr && memcmp(token, want, kTokenLength) == 0;
}

// The client side takes two rounds. At step 0 the input is ignored, the client token goes out and
// the result is VGSS_S_CONTINUE_NEEDED; the next call must bring the server token and completes
// with no output. A wrong token leaves step at 1, so the right one can still follow.
uint32_t Init_sec_context(VGSS_Mechanism *mech, void **context, void *, uint8_t, const char *,
                          const char *, int32_t inLength, const void *inToken, int32_t *outLength,
                          void **outToken, int32_t *minor) {
  stateOf(mech)->lastInLength = inLength;
  uint32_t st;
  if (scripted(mech, TESTMECH_INIT_SEC_CONTEXT, &st, minor)) return st;
  // A scripted answer has returned by now with the outputs untouched; from here they are cleared
  // first, so failures report no token.
  Context *c = (Context *)*context;
  *outLength = 0;
  *outToken = nullptr;
  if (c == nullptr) return VGSS_S_FAILURE;
  if (c->step == 0) {
    memcpy(c->out, TESTMECH_CLIENT_TOKEN, kTokenLength);
    *outLength = kTokenLength;
    *outToken = c->out;
    c->step = 1;
    return VGSS_S_CONTINUE_NEEDED;
  }
  if (!tokenIs(inLength, inToken, TESTMECH_SERVER_TOKEN)) {
    *minor = 0;
    return VGSS_S_DEFECTIVE_TOKEN;
  }
  c->step = 2;
  return VGSS_S_COMPLETE;
}

// The server side needs one round: the client token comes in, the server token goes out and the
// exchange is complete. It does not test step, so repeating the call gives the same answer.
uint32_t Accept_sec_context(VGSS_Mechanism *mech, void **context, void *, int32_t inLength,
                            const void *inToken, int32_t *outLength, void **outToken,
                            int32_t *minor) {
  stateOf(mech)->lastInLength = inLength;
  uint32_t st;
  if (scripted(mech, TESTMECH_ACCEPT_SEC_CONTEXT, &st, minor)) return st;
  Context *c = (Context *)*context;
  *outLength = 0;
  *outToken = nullptr;
  if (c == nullptr) return VGSS_S_FAILURE;
  if (!tokenIs(inLength, inToken, TESTMECH_CLIENT_TOKEN)) {
    *minor = 0;
    return VGSS_S_DEFECTIVE_TOKEN;
  }
  memcpy(c->out, TESTMECH_SERVER_TOKEN, kTokenLength);
  *outLength = kTokenLength;
  *outToken = c->out;
  c->step = 2;
  return VGSS_S_COMPLETE;
}

// Kind 1 gives the principal of the last credential.
uint32_t Query_sec_context(VGSS_Mechanism *mech, void *, void *, char *buffer, int32_t capacity,
                           int32_t kind, int32_t *minor) {
  uint32_t st;
  if (scripted(mech, TESTMECH_QUERY_SEC_CONTEXT, &st, minor)) return st;
  if (kind != VGSS_QUERY_USER_NAME) {
    *minor = 0;
    return VGSS_S_FAILURE;
  }
  // The name comes from the shared state, not from the context, so it follows the latest
  // Acquire_cred, even one scripted to fail. With capacity 0 the buffer stays untouched and the
  // call still completes.
  if (capacity > 0) copyCut(buffer, capacity, stateOf(mech)->principal);
  return VGSS_S_COMPLETE;
}

uint32_t Process_context_token(VGSS_Mechanism *mech, void **, int32_t length, const void *,
                               int32_t *minor) {
  // Shares its field with the two exchange calls, so lastInLength holds whichever of the three ran
  // last.
  stateOf(mech)->lastInLength = length;
  uint32_t st;
  if (scripted(mech, TESTMECH_PROCESS_CONTEXT_TOKEN, &st, minor)) return st;
  return VGSS_S_COMPLETE;
}

uint32_t Delete_sec_context(VGSS_Mechanism *mech, void **context, int32_t *minor) {
  uint32_t st;
  if (scripted(mech, TESTMECH_DELETE_SEC_CONTEXT, &st, minor)) return st;
  // Same balance as in Release_cred: only a real context lowers the count, and a scripted answer
  // frees nothing.
  if (*context != nullptr) stateOf(mech)->liveContexts--;
  free(*context);
  *context = nullptr;
  return VGSS_S_COMPLETE;
}

uint32_t Release_buffer(VGSS_Mechanism *mech, void **, int32_t *minor) {
  uint32_t st;
  // There is nothing to free in the normal case, since exchange tokens live inside their Context.
  if (scripted(mech, TESTMECH_RELEASE_BUFFER, &st, minor)) return st;
  return VGSS_S_COMPLETE;
}

uint32_t Impersonate_sec_context(VGSS_Mechanism *mech, void *, void *, int32_t *minor) {
  uint32_t st;
  if (scripted(mech, TESTMECH_IMPERSONATE_SEC_CONTEXT, &st, minor)) return st;
  return VGSS_S_COMPLETE;
}

uint32_t Revert_sec_context(VGSS_Mechanism *mech, void *, void *, int32_t *minor) {
  uint32_t st;
  if (scripted(mech, TESTMECH_REVERT_SEC_CONTEXT, &st, minor)) return st;
  return VGSS_S_COMPLETE;
}

// Hands out no list.
uint32_t GetAttribs_sec_context(VGSS_Mechanism *mech, void *, KTRN_AttrList **list,
                                int32_t *minor) {
  uint32_t st;
  if (scripted(mech, TESTMECH_GETATTRIBS_SEC_CONTEXT, &st, minor)) return st;
  *list = nullptr;
  return VGSS_S_COMPLETE;
}

uint32_t SetAttribs_sec_context(VGSS_Mechanism *mech, void *, KTRN_AttrList *, int32_t *minor) {
  uint32_t st;
  if (scripted(mech, TESTMECH_SETATTRIBS_SEC_CONTEXT, &st, minor)) return st;
  return VGSS_S_COMPLETE;
}

// Writes nothing (this plug-in links no stream code): counts the call.
uint32_t StreamToken_sec_context(VGSS_Mechanism *mech, void *, STRM_Handle *, const void *, int32_t,
                                 int32_t *minor) {
  uint32_t st;
  if (scripted(mech, TESTMECH_STREAMTOKEN_SEC_CONTEXT, &st, minor)) return st;
  return VGSS_S_COMPLETE;
}

// Reads nothing: hands out a new buffer holding TESTMECH_UNSTREAMED_TOKEN.
uint32_t UnstreamToken_sec_context(VGSS_Mechanism *mech, void *, STRM_Handle *, void **token,
                                   int32_t *length, int32_t *minor) {
  uint32_t st;
  if (scripted(mech, TESTMECH_UNSTREAMTOKEN_SEC_CONTEXT, &st, minor)) return st;
  // The terminator is not included, so the receiver must go by *length. The buffer belongs to the
  // caller until ReleaseUnstreamedToken_sec_context frees it.
  const int32_t n = (int32_t)strlen(TESTMECH_UNSTREAMED_TOKEN);
  *token = malloc((size_t)n);
  if (*token == nullptr) return VGSS_S_NO_MEMORY;
  memcpy(*token, TESTMECH_UNSTREAMED_TOKEN, (size_t)n);
  *length = n;
  return VGSS_S_COMPLETE;
}

uint32_t ReleaseUnstreamedToken_sec_context(VGSS_Mechanism *mech, void *, void *token,
                                            int32_t *minor) {
  uint32_t st;
  if (scripted(mech, TESTMECH_RELEASEUNSTREAMEDTOKEN_SEC_CONTEXT, &st, minor)) return st;
  free(token);
  stateOf(mech)->releasedUnstreamed++;
  return VGSS_S_COMPLETE;
}

// "testmech status 0x%x minor %d"
uint32_t ErrorMessage(VGSS_Mechanism *mech, void *, MSGMGR_Handle *, int32_t, uint32_t status,
                      int32_t minor, char *buffer, int32_t *capacity, int32_t *outMinor) {
  uint32_t st;
  if (scripted(mech, TESTMECH_ERRORMESSAGE, &st, outMinor)) return st;
  // *capacity is only read: longer text is cut and terminated by snprintf, and the full length is
  // not reported back.
  if (*capacity > 0)
    snprintf(buffer, (size_t)*capacity, "testmech status 0x%x minor %d", status, minor);
  return VGSS_S_COMPLETE;
}

// The slots in record order (Init is the entry itself).
void fill(VGSS_Mechanism *mech, const bool offered[TESTMECH_OP_COUNT]) {
  // Slots not offered are set to null rather than skipped, so nothing the record held before
  // survives.
  mech->Init = offered[TESTMECH_INIT] ? TestMech_Init : nullptr;
#define TESTMECH_SLOT(op, name) mech->name = offered[op] ? name : nullptr
  TESTMECH_SLOT(TESTMECH_DEINIT, DeInit);
  TESTMECH_SLOT(TESTMECH_ACQUIRE_CRED, Acquire_cred);
  TESTMECH_SLOT(TESTMECH_RELEASE_CRED, Release_cred);
  TESTMECH_SLOT(TESTMECH_CREATE_SEC_CONTEXT, Create_sec_context);
  TESTMECH_SLOT(TESTMECH_INIT_SEC_CONTEXT, Init_sec_context);
  TESTMECH_SLOT(TESTMECH_ACCEPT_SEC_CONTEXT, Accept_sec_context);
  TESTMECH_SLOT(TESTMECH_QUERY_SEC_CONTEXT, Query_sec_context);
  TESTMECH_SLOT(TESTMECH_PROCESS_CONTEXT_TOKEN, Process_context_token);
  TESTMECH_SLOT(TESTMECH_DELETE_SEC_CONTEXT, Delete_sec_context);
  TESTMECH_SLOT(TESTMECH_RELEASE_BUFFER, Release_buffer);
  TESTMECH_SLOT(TESTMECH_IMPERSONATE_SEC_CONTEXT, Impersonate_sec_context);
  TESTMECH_SLOT(TESTMECH_REVERT_SEC_CONTEXT, Revert_sec_context);
  TESTMECH_SLOT(TESTMECH_GETATTRIBS_SEC_CONTEXT, GetAttribs_sec_context);
  TESTMECH_SLOT(TESTMECH_SETATTRIBS_SEC_CONTEXT, SetAttribs_sec_context);
  TESTMECH_SLOT(TESTMECH_STREAMTOKEN_SEC_CONTEXT, StreamToken_sec_context);
  TESTMECH_SLOT(TESTMECH_UNSTREAMTOKEN_SEC_CONTEXT, UnstreamToken_sec_context);
  TESTMECH_SLOT(TESTMECH_RELEASEUNSTREAMEDTOKEN_SEC_CONTEXT, ReleaseUnstreamedToken_sec_context);
  TESTMECH_SLOT(TESTMECH_ERRORMESSAGE, ErrorMessage);
#undef TESTMECH_SLOT
}

// Takes a length because names in a script end at a comma or '=' instead of a terminator.
// Comparing lengths first keeps "Init" from matching "Init_sec_context".
int findOp(const char *name, size_t length) {
  for (int op = 0; op < TESTMECH_OP_COUNT; op++)
    if (strlen(kOpNames[op]) == length && strncmp(kOpNames[op], name, length) == 0) return op;
  return -1;
}

// Reads the script into the state and the offered slots; false on a word it
// does not know.
bool readScript(const char *script, TestMech_State *s, bool offered[TESTMECH_OP_COUNT]) {
  // Handles one comma-separated word per pass. "Init_sec_context=0x10,minor=7,-Release_buffer"
  // scripts status 16, sets the minor to 7 and withdraws a slot. Later words override earlier
  // ones, empty words are skipped, and a null or empty script changes nothing.
  while (script != nullptr && *script != '\0') {
    const char *end = strchr(script, ',');
    size_t length = end != nullptr ? (size_t)(end - script) : strlen(script);
    // Bounded by the word's length, so an '=' in a later word is not picked up.
    const char *eq = (const char *)memchr(script, '=', length);
    if (length > 0 && (script[0] == '-' || script[0] == '+')) {
      // The sign is tested before '=', so everything after it must be an operation name;
      // "-DeInit=5" is rejected.
      int op = findOp(script + 1, length - 1);
      if (op < 0) return false;
      offered[op] = script[0] == '+';
    } else if (eq != nullptr) {
      const size_t nameLength = (size_t)(eq - script);
      // Base 0 accepts decimal, 0x hex and leading-zero octal. Parsing stops at the comma by
      // itself, so the word needs no copy.
      const long value = (long)strtoul(eq + 1, nullptr, 0);
      if (nameLength == 5 && strncmp(script, "minor", 5) == 0) {
        s->minor = (int32_t)value;
      } else {
        int op = findOp(script, nameLength);
        if (op < 0) return false;
        // A separate flag lets status 0 be scripted too.
        s->scripted[op] = 1;
        s->status[op] = (uint32_t)value;
      }
    } else if (length > 0) {
      return false;
    }
    script = end != nullptr ? end + 1 : nullptr;
  }
  return true;
}

}  // namespace

uint32_t TestMech_Init(VGSS_Mechanism *mech, int32_t *minor) {
  TestMech_State *s = (TestMech_State *)calloc(1, sizeof(TestMech_State));
  if (s == nullptr) return VGSS_S_NO_MEMORY;
  // Set before the script is read so that a "minor=" word can replace it.
  s->minor = TESTMECH_DEFAULT_MINOR;
  bool offered[TESTMECH_OP_COUNT];
  for (int op = 0; op < TESTMECH_OP_COUNT; op++) offered[op] = true;
  // The three stream operations start out withdrawn; a script brings them in with words such as
  // "+StreamToken_sec_context".
  offered[TESTMECH_STREAMTOKEN_SEC_CONTEXT] = false;
  offered[TESTMECH_UNSTREAMTOKEN_SEC_CONTEXT] = false;
  offered[TESTMECH_RELEASEUNSTREAMEDTOKEN_SEC_CONTEXT] = false;
  if (!readScript(getenv(TESTMECH_SCRIPT_VARIABLE), s, offered)) {
    // The mechanism has not been touched yet, so dropping the half-filled state is all the cleanup
    // needed.
    free(s);
    *minor = 0;
    return VGSS_S_FAILURE;
  }
  // Init cannot go through scripted(), which needs privateWord, so its count and its scripted
  // answer are handled here by hand.
  s->calls[TESTMECH_INIT] = 1;
  if (s->scripted[TESTMECH_INIT]) {
    // Both values are read before the state is freed. Any scripted Init status, zero included,
    // returns with privateWord and the slots unset.
    const uint32_t st = s->status[TESTMECH_INIT];
    *minor = s->minor;
    free(s);
    return st;
  }
  mech->privateWord = s;
  fill(mech, offered);
  return VGSS_S_COMPLETE;
}
