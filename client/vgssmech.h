/* The binary interface between the client core's security layer and a
 * security-mechanism plug-in: the dispatch record VGSS_Mechanism, the types of
 * its 19 operations and the status words.
 *
 * A plug-in exports one entry (named in the client configuration by
 * "sharedObjectInitialization"). The layer allocates the record, fills the
 * provider name and the library handle, stores the entry in the Init slot and
 * calls it once with (record, minor); the entry fills the slots it offers and
 * the private word if it needs one, and returns 0 or a failure status. A null
 * slot means that the operation is not offered.
 *
 * Every operation takes the record first and the address of a 32-bit minor
 * status last and returns a status word: 0 complete, 1 another token must be
 * exchanged, 0x10000 and above a failure (routine error in bits 16-23, calling
 * error in bits 24-31). The layer reads any value below 0x10000 as success;
 * mechanisms return 0 or 1.
 *
 * This header includes nothing of the runtime, so that a plug-in that links
 * nothing of the system can be built from it; attribute lists, streams and the
 * message manager appear only as pointers. */
#ifndef TARNW_CLIENT_VGSSMECH_H
#define TARNW_CLIENT_VGSSMECH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tagKTRN_ATTRIBLIST KTRN_AttrList;
typedef struct STRM_Handle STRM_Handle;
typedef struct MSGMGR_Handle MSGMGR_Handle;

/* Status words. */
enum {
  VGSS_S_COMPLETE = 0x0,
  VGSS_S_CONTINUE_NEEDED = 0x1,    /* supplementary: another exchange */
  VGSS_S_BAD_MECH = 0x10000,       /* unknown mechanism or variant name */
  VGSS_S_NO_CONTEXT = 0x50000,     /* the context is not established */
  VGSS_S_NO_CRED = 0x70000,        /* credentials must be supplied */
  VGSS_S_CONTEXT_FAILED = 0x80000, /* the context failed earlier */
  VGSS_S_DEFECTIVE_TOKEN = 0x90000,
  VGSS_S_CREDENTIALS_EXPIRED = 0xB0000,
  VGSS_S_FAILURE = 0xD0000,      /* also: operation not supported */
  VGSS_S_LOAD_FAILED = 0x650000, /* library or entry not loaded */
  VGSS_S_NO_MEMORY = 0x660000,
  VGSS_S_CONTEXT_TREE = 0x670000, /* the context registry failed */
  VGSS_S_BAD_TOKEN_VERSION = 0x690000
};

/* Parts of a status word (macros: the masks do not all fit a C enum). */
#define VGSS_SUPPLEMENTARY_MASK 0x0000FFFFu
#define VGSS_ROUTINE_ERROR_MASK 0x00FF0000u
#define VGSS_CALLING_ERROR_MASK 0xFF000000u
/* A status at or above this value is a failure. */
#define VGSS_FIRST_FAILURE 0x00010000u

/* Credential usage of Acquire_cred. */
enum { VGSS_CRED_INITIATE = 1, VGSS_CRED_ACCEPT = 2 };

/* Query kinds of Query_sec_context. */
enum { VGSS_QUERY_USER_NAME = 1, VGSS_QUERY_USER_ID = 2 };

/* Marks a plug-in's entry for export (the plug-in build hides every other
 * name). */
#define VGSS_PLUGIN_ENTRY __attribute__((visibility("default")))

/* Capacity of the provider name, terminator included. */
enum { VGSS_NAME_SIZE = 32 };

typedef struct VGSS_Mechanism VGSS_Mechanism;

typedef uint32_t (*VGSS_InitFn)(VGSS_Mechanism *mech, int32_t *minor);
typedef uint32_t (*VGSS_DeInitFn)(VGSS_Mechanism *mech, int32_t *minor);
typedef uint32_t (*VGSS_Acquire_credFn)(VGSS_Mechanism *mech, void **credential,
                                        const char *principal, const char *providerMechName,
                                        int32_t usage, int32_t *minor);
typedef uint32_t (*VGSS_Release_credFn)(VGSS_Mechanism *mech, void **credential, int32_t *minor);
typedef uint32_t (*VGSS_Create_sec_contextFn)(VGSS_Mechanism *mech, const char *providerMechName,
                                              void **context, int32_t *minor);
typedef uint32_t (*VGSS_Init_sec_contextFn)(VGSS_Mechanism *mech, void **context, void *credential,
                                            uint8_t flags, const char *target,
                                            const char *providerMechName, int32_t inLength,
                                            const void *inToken, int32_t *outLength,
                                            void **outToken, int32_t *minor);
typedef uint32_t (*VGSS_Accept_sec_contextFn)(VGSS_Mechanism *mech, void **context,
                                              void *credential, int32_t inLength,
                                              const void *inToken, int32_t *outLength,
                                              void **outToken, int32_t *minor);
typedef uint32_t (*VGSS_Query_sec_contextFn)(VGSS_Mechanism *mech, void *context, void *credential,
                                             char *buffer, int32_t capacity, int32_t kind,
                                             int32_t *minor);
typedef uint32_t (*VGSS_Process_context_tokenFn)(VGSS_Mechanism *mech, void **context,
                                                 int32_t length, const void *token, int32_t *minor);
typedef uint32_t (*VGSS_Delete_sec_contextFn)(VGSS_Mechanism *mech, void **context, int32_t *minor);
typedef uint32_t (*VGSS_Release_bufferFn)(VGSS_Mechanism *mech, void **context, int32_t *minor);
typedef uint32_t (*VGSS_Impersonate_sec_contextFn)(VGSS_Mechanism *mech, void *context,
                                                   void *credential, int32_t *minor);
typedef uint32_t (*VGSS_Revert_sec_contextFn)(VGSS_Mechanism *mech, void *context, void *credential,
                                              int32_t *minor);
typedef uint32_t (*VGSS_GetAttribs_sec_contextFn)(VGSS_Mechanism *mech, void *context,
                                                  KTRN_AttrList **list, int32_t *minor);
typedef uint32_t (*VGSS_SetAttribs_sec_contextFn)(VGSS_Mechanism *mech, void *context,
                                                  KTRN_AttrList *list, int32_t *minor);
typedef uint32_t (*VGSS_StreamToken_sec_contextFn)(VGSS_Mechanism *mech, void *context,
                                                   STRM_Handle *stream, const void *token,
                                                   int32_t length, int32_t *minor);
typedef uint32_t (*VGSS_UnstreamToken_sec_contextFn)(VGSS_Mechanism *mech, void *context,
                                                     STRM_Handle *stream, void **token,
                                                     int32_t *length, int32_t *minor);
typedef uint32_t (*VGSS_ReleaseUnstreamedToken_sec_contextFn)(VGSS_Mechanism *mech, void *context,
                                                              void *token, int32_t *minor);
/* *capacity: the buffer's size on entry. */
typedef uint32_t (*VGSS_ErrorMessageFn)(VGSS_Mechanism *mech, void *context,
                                        MSGMGR_Handle *messages, int32_t language, uint32_t status,
                                        int32_t minor, char *buffer, int32_t *capacity,
                                        int32_t *outMinor);

/* The dispatch record. Its layout is the binary interface (natural layout of
 * the 64-bit platform; the tests pin every offset). */
struct VGSS_Mechanism {
  char name[VGSS_NAME_SIZE]; /* provider name, filled by the layer */
  void *privateWord;         /* the mechanism's own; 0 at creation */
  void *library;             /* filled by the layer; null for a built-in one */
  VGSS_InitFn Init;
  VGSS_DeInitFn DeInit;
  VGSS_Acquire_credFn Acquire_cred;
  VGSS_Release_credFn Release_cred;
  VGSS_Create_sec_contextFn Create_sec_context;
  VGSS_Init_sec_contextFn Init_sec_context;
  VGSS_Accept_sec_contextFn Accept_sec_context;
  VGSS_Query_sec_contextFn Query_sec_context;
  VGSS_Process_context_tokenFn Process_context_token;
  VGSS_Delete_sec_contextFn Delete_sec_context;
  VGSS_Release_bufferFn Release_buffer;
  VGSS_Impersonate_sec_contextFn Impersonate_sec_context;
  VGSS_Revert_sec_contextFn Revert_sec_context;
  VGSS_GetAttribs_sec_contextFn GetAttribs_sec_context;
  VGSS_SetAttribs_sec_contextFn SetAttribs_sec_context;
  VGSS_StreamToken_sec_contextFn StreamToken_sec_context;
  VGSS_UnstreamToken_sec_contextFn UnstreamToken_sec_context;
  VGSS_ReleaseUnstreamedToken_sec_contextFn ReleaseUnstreamedToken_sec_context;
  VGSS_ErrorMessageFn ErrorMessage;
};

#ifdef __cplusplus
}
#endif

#endif
