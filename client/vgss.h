/* Security-mechanism layer: authenticates a client connection with a
 * pluggable mechanism in the manner of the GSS-API. A mechanism is chosen by
 * name from the mechanism map, its provider's plug-in is loaded (or its
 * built-in init called) once per provider and factory, and a security
 * context drives the token exchange through the plug-in's operations
 * (client/vgssmech.h).
 *
 * Factory operations return 0 or 1 with records on the given error stack;
 * every other operation returns a status word and writes no error records of
 * its own: records of the loader and the context tree land on the new
 * context's error stack and go with it. Every call runs under the client
 * lock; the factory's own lock is offered but not taken. */
#ifndef TARNW_CLIENT_VGSS_H
#define TARNW_CLIENT_VGSS_H

#include <stdint.h>

#include "client/vgssmech.h"
#include "runtime/cntxtlib.h"
#include "runtime/cslib.h"
#include "runtime/errlib.h"
#include "runtime/ktattrl.h"
#include "runtime/msgmgr.h"
#include "runtime/strmlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of a map row. */
enum { VGSS_KIND_SHARED_LIBRARY = 1, VGSS_KIND_BUILT_IN = 2 };

/* Context states. */
enum { VGSS_STATE_NEW = 1, VGSS_STATE_ESTABLISHED = 2, VGSS_STATE_FAILED = 3 };

/* Longest principal name handed to a mechanism. */
enum { VGSS_PRINCIPAL_MAX = 255 };

#define VGSS_DEFAULT_PRINCIPAL "VGSS_DEFAULT_PRINCIPAL"

/* One configured security mechanism (the client start-up builds the
 * process-wide map from the configuration file's section "VGSS"). */
typedef struct VGSS_MechMapEntry {
  char *mechanismName;      /* as clients ask for it */
  char *providerName;       /* one mechanism object per provider and factory */
  char *providerMechName;   /* the mechanism's name inside the provider */
  int32_t kind;             /* VGSS_KIND_* */
  VGSS_InitFn initFunction; /* kind 2 */
  char *libraryPath;        /* kind 1: the plug-in's path */
  char *entryPoint;         /* kind 1: its exported entry */
} VGSS_MechMapEntry;

/* One per client connection. */
typedef struct VGSSFactory {
  CNTXT_Handle *node; /* type 39 under the root, the factory as user data */
  int32_t slot;
  CS_CriticalSection lock;
  int32_t entryCount;
  VGSS_MechMapEntry *map; /* deep copy */
} VGSSFactory;

/* One per authentication. */
typedef struct VGSS_Context {
  VGSS_Mechanism *mechanism;
  ERRLIB_ErrorStack *errors; /* made for the context, destroyed with it */
  void *mechContext;         /* made by Create_sec_context */
  void *credential;          /* made by Acquire_cred on the first step */
  int32_t haveCredential;    /* Acquire_cred succeeded (once per context) */
  int32_t state;             /* VGSS_STATE_* */
  char providerMechName[VGSS_NAME_SIZE];
} VGSS_Context;

int32_t VGSSFactory_Create(CNTXT_Handle *parent, const VGSS_MechMapEntry *map, int32_t count,
                           VGSSFactory **factory, ERRLIB_ErrorStack *stack);
/* De-initialises and unloads every mechanism object, frees the factory's
 * node, the map copy, the lock and the factory; a null factory is ignored. */
int32_t VGSSFactory_Destroy(VGSSFactory *factory, ERRLIB_ErrorStack *stack);
/* A mechanism library that loaded and initialised once stays mapped for the
 * process: every factory still loads and unloads its own mechanism objects,
 * and the loader then only counts references instead of mapping and
 * relocating the library for every connection. The client core's exit lets
 * the libraries go (0, or 1 when one of them could not be unloaded). */
int32_t VGSS_UnloadLibraries(ERRLIB_ErrorStack *stack);
int32_t VGSSFactory_Lock(VGSSFactory *factory, ERRLIB_ErrorStack *stack);
int32_t VGSSFactory_Unlock(VGSSFactory *factory, ERRLIB_ErrorStack *stack);

/* Finds the row (name without regard to case), loads or reuses its
 * provider's mechanism object and makes a context (state 1) with its
 * mechanism context. The context is handed out whenever it was made, also
 * when Create_sec_context fails; the caller destroys it. */
uint32_t VGSS_Create(VGSSFactory *factory, const char *mechanismName, VGSS_Context **context,
                     int32_t *minor);
/* Releases the credential and the mechanism context and frees the context;
 * the status of the last mechanism call (0 when none). */
uint32_t VGSS_Destroy(VGSS_Context *context, int32_t *minor);

/* One client step; an empty or null principal selects
 * VGSS_DEFAULT_PRINCIPAL, one above 255 characters is refused (0xD0000). */
uint32_t VGSS_EstablishClientContext(VGSS_Context *context, const char *principal,
                                     const char *target, uint8_t flags, int32_t inLength,
                                     const void *inToken, int32_t *outLength, void **outToken,
                                     int32_t *minor);
/* One acceptor step. */
uint32_t VGSS_EstablishServerContext(VGSS_Context *context, int32_t inLength, const void *inToken,
                                     int32_t *outLength, void **outToken, int32_t *minor);
/* Frees the output token of the last step. */
uint32_t VGSS_ReleaseToken(VGSS_Context *context, int32_t *minor);

/* Need an established context (else 0x50000, minor 0). */
uint32_t VGSS_QueryContext(VGSS_Context *context, char *buffer, int32_t capacity, int32_t kind,
                           int32_t *minor);
uint32_t VGSS_Impersonate(VGSS_Context *context, int32_t *minor);
uint32_t VGSS_RevertImpersonation(VGSS_Context *context, int32_t *minor);
/* When established: *list becomes null, then the mechanism's attributes. */
uint32_t VGSS_GetAttribs(VGSS_Context *context, KTRN_AttrList **list, int32_t *minor);
/* Any state; 0 when the mechanism takes no attributes. */
uint32_t VGSS_SetAttribs(VGSS_Context *context, KTRN_AttrList *list, int32_t *minor);

/* Writes a token: the mechanism's way, else as one binary item (4-byte
 * big-endian length, bytes). A null context takes the binary form. */
uint32_t VGSS_StreamToken(VGSS_Context *context, STRM_Handle *stream, const void *token,
                          int32_t length, int32_t *minor);
/* Reads a token into a new allocation (MMFLAT) that the caller frees. */
uint32_t VGSS_UnstreamToken(VGSS_Context *context, STRM_Handle *stream, void **token,
                            int32_t *length, int32_t *minor);

/* The global message number (module 69) of a status; 0, or 0xD0000 with
 * minor 0 when it cannot be formed. */
uint32_t VGSS_MapVGSSStatesToTwError(VGSS_Context *context, uint32_t status, int32_t minor,
                                     int32_t *messageNumber, int32_t *outMinor);
/* The text of a status into buffer (*capacity its size); always 0. */
uint32_t VGSS_ErrorMessage(VGSS_Context *context, MSGMGR_Handle *messages, int32_t language,
                           uint32_t status, int32_t minor, char *buffer, int32_t *capacity,
                           int32_t *outMinor);

/* Context-tree callbacks over the mechanism objects (type 38 nodes):
 * CheckType matches an object whose name equals the provider name in data
 * (cut to 31 characters, without regard to case); DeInit de-initialises and
 * unloads the object and frees its record, and lets the walk go on. */
int32_t CNTXTCallBack_CheckType(CNTXT_Handle *node, int32_t kind, void *data, int32_t *matched,
                                ERRLIB_ErrorStack *stack);
int32_t CNTXTCallBack_DeInit(CNTXT_Handle *node, int32_t kind, void *data, int32_t *matched,
                             ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
