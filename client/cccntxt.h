/* Client contexts: one record per client connection, session, statement and
 * statement variable, and the verb context of one verb call. Connections,
 * sessions and statements are registered in the client handle registry
 * (client/ctxtlib.h) so that callers name them by 16-bit handles; the
 * lookups here find the record behind a verb's handle with the kind, parent
 * and busy checks, and failures are recorded as diagnostics on the record
 * the verb works on.
 *
 * Everything here runs under the client lock (gCCU.lock);
 * CCC_Conn_DoDisconnect and CCC_Conn_CheckLink release it around their
 * session calls.
 * Functions return a context code (CCC_*) unless said otherwise. */
#ifndef TARNW_CLIENT_CCCNTXT_H
#define TARNW_CLIENT_CCCNTXT_H

#include <stdint.h>

#include "client/byteswap.h"
#include "client/ctxtlib.h"
#include "client/descrypt.h"
#include "client/strbag.h"
#include "client/tq.h"
#include "client/vgss.h"
#include "messages/oxtwl20i_ids.h"
#include "runtime/bufmgr.h"
#include "runtime/errlib.h"
#include "runtime/listlib.h"
#include "runtime/strlib.h"
#include "runtime/strmlib.h"
#include "runtime/trhandle.h"
#include "session/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Context codes; CCU_Error kind 2 turns them into client errors. */
enum {
  CCC_OK = 0,
  CCC_FAILED = 1,
  CCC_NO_MEMORY = 2,
  CCC_NOT_FOUND = 3,
  CCC_NO_OUTPUT = 4,
  CCC_REGISTRY = 5,
  CCC_BAD_KIND = 6,
  CCC_HANDLE_LIMIT = 7,
  CCC_BAD_TYPE = 8,
  CCC_BAD_SIZE = 9,
  CCC_TOO_LARGE = 10
};

/* Results of the verb-context lookups. */
enum { CCC_FOUND = 2, CCC_REFUSED = 3 };

/* Pending-verb flags. */
enum {
  CCC_PENDING_OPEN = 0x1,
  CCC_PENDING_FREE_PARAMS = 0x4,
  CCC_PENDING_FREE_COLUMNS = 0x8,
  CCC_PENDING_DEFINE_PARAMS = 0x10,
  CCC_PENDING_DEFINE_COLUMNS = 0x20,
  CCC_PENDING_EXEC = 0x40,
  CCC_PENDING_EXECDIRECT = 0x80,
  CCC_PENDING_EXECRSN = 0x100,
  CCC_PENDING_PROVIDES = 0x200
};

/* Values of a new connection. */
enum {
  CCC_BUFFER_SIZE = 32000,
  CCC_CONNECT_TIMEOUT = INT32_MAX,
  CCC_OPTION_MASK = 2047,
  CCC_ENCRYPTION_NONE_AGREED = 11,
  CCC_KEY_MATERIAL_SIZE = 8
};

/* Diagnostic text buffers: the text and its terminator. */
enum { CCC_DIAG_CAPACITY = TSP_DIAG_TEXT_MAX + 1 };

/* Growth of owned column buffers: values or entries at a time. */
enum { CCC_VAR_GROWTH = 10 };

/* The verb request block: built by a Tq function on its caller's stack and
 * read by the dispatcher and the verb's functions. The verb's further
 * arguments follow in the verb's own block. */
enum { TQ_REQUEST_VERSION1 = 0x3050000, TQ_REQUEST_VERSION2 = 0x3000000, TQ_REQUEST_MODE = 1 };
typedef struct TqVerbRequest {
  int32_t version1;
  int32_t version2;
  int32_t verb;
  int32_t mode;
  int32_t *result; /* the caller's result slot */
  int16_t handle;
} TqVerbRequest;

/* One cached provide: an owned copy of a 4-byte integer or of a text. */
typedef struct CCC_CachedProvide {
  int32_t id;
  int16_t type; /* TSP_PROVIDE_INTEGER or TSP_PROVIDE_STRING */
  void *value;
} CCC_CachedProvide;

/* The common header of connections, sessions and statements. */
typedef struct CCC_Object {
  CNTXT2_Handle *handle; /* its id is the client handle */
  LIST_Handle *diagList;
  int32_t diagCount; /* recorded since the last reset */
  int32_t pending;   /* CCC_PENDING_* */
  int32_t cachedCount;
  CCC_CachedProvide *cached;
} CCC_Object;

struct CCC_Comm;
/* Functions of a queued piece of work: the send function writes the verb's
 * body (2 send it, 3 failed), the receive function reads the reply body (1
 * done, 2 a follow-up was queued, 3 failed). */
typedef int32_t (*CCC_SendFn)(struct CCC_Comm *comm, void *object, STRM_Handle *stream);
typedef int32_t (*CCC_ReceiveFn)(struct CCC_Comm *comm, void *object, STRM_Handle *stream,
                                 int32_t status);

struct CCC_Conn;

/* The verb context of one verb call. */
typedef struct CCC_Comm {
  TqVerbRequest *request;
  struct CCC_Conn *conn; /* set by the handle check */
  CCC_Object *object;    /* set by the handle check; diagnostics go here */
  int32_t resend;
  CCC_SendFn savedSend;
  CCC_ReceiveFn savedReceive;
  int32_t chainCount;
  int32_t provideCount;
  int32_t objectFreed; /* the reply freed the object the verb worked on */
  /* The end of the chain entry a receive function reads (null outside a
   * chain): a reader that keeps the reply reads no further. */
  const uint8_t *entryEnd;
  uint8_t authMode;
  uint32_t securityStatus;
} CCC_Comm;

/* One loaded transliterator of a connection (client/cctrans.h). */
typedef struct CC_TranslitCacheEntry CC_TranslitCacheEntry;

typedef struct CCC_Conn {
  CCC_Object head;
  SESSION *session;
  int32_t connected;
  BUFMGR_Buf *buffer;           /* kept between round trips */
  ERRLIB_ErrorStack *diagStack; /* session errors that become network diagnostics */
  ERRLIB_ErrorStack *logStack;  /* session errors that are only dumped */
  int32_t bufferSize;
  STR_String host;
  STR_String port;
  STR_String dataSource;
  STR_String applicationName;
  int32_t ldap;
  STR_String ldapDn;
  STR_String objectKey;
  STR_String operationTarget;
  char *conversion; /* owned copy */
  int32_t connectTimeout;
  STRM_Handle *stream;
  int32_t dead;
  int32_t requestPending;
  int32_t unlockedCalls;  /* connects running with the lock released */
  int32_t cancelsRunning; /* cancels running with the lock released: the
                             session must outlive them, nothing else waits */
  int32_t chaining;
  int32_t describeParameter; /* provide 11216 */
  STR_String coreCodePage;
  STR_String clientCodePage;
  STR_String serverCodePage;
  STR_String newServerCodePage;
  int32_t localUnicodeWorkaround;
  int32_t translitWorkaround;
  CC_TranslitCacheEntry *translitCache;
  TransliterationHandle *translit;    /* in use on the stream; owned by the cache */
  TransliterationHandle *passThrough; /* owned */
  int32_t protocolVersion;
  int32_t clientVersion;
  int32_t clientType;
  int32_t serverVersion;
  int32_t serverType;
  int32_t optionMask;
  int32_t encryptionKind;
  int32_t serverDmVersion;
  uint8_t keyMaterial[CCC_KEY_MATERIAL_SIZE];
  VGSSFactory *factory;
  VGSS_Context *security;
  int32_t tokenLength;
  void *token;         /* owned */
  char *mechanismName; /* owned */
  DES_Context *desEncrypt;
  DES_Context *desDecrypt;
  ByteSwap_Context *swap1;
  ByteSwap_Context *swap2;
} CCC_Conn;

/* A describe layout announced by DefineDescribe. */
typedef struct CCC_DescribeLayout {
  int32_t count;
  TqDescribeItem *items; /* owned */
  int32_t recordSize;
} CCC_DescribeLayout;

typedef struct CCC_Sess {
  CCC_Object head;
  uint16_t serverId;
  CCC_DescribeLayout columnLayout;
  CCC_DescribeLayout paramLayout;
} CCC_Sess;

/* One buffer of a variable: data (capacity in bytes) or a 4-byte array
 * (capacity in entries). Owned buffers are the client core's to grow and
 * free. */
typedef struct CCC_VarBuffer {
  void *data;
  int32_t capacity;
  int32_t used;
  int32_t owned;
} CCC_VarBuffer;

typedef struct CCC_Var {
  int32_t notSent;
  STR_String name;
  int16_t id;   /* 1-based position in its array */
  int16_t kind; /* TSP_VAR_* */
  int16_t type; /* TSP_TYPE_* */
  int32_t size;
  int32_t elementSize;
  CCC_VarBuffer data;
  CCC_VarBuffer lengths;
  CCC_VarBuffer indicators;
  int16_t sqlType;
  int16_t ordinal;
  int32_t precision;
  int32_t scale;
  TransliterationHandle *translit; /* string variables; owned by the cache */
} CCC_Var;

typedef struct CCC_VarArray {
  int32_t count;
  CCC_Var *vars; /* owned; records move when the array grows */
} CCC_VarArray;

/* A column or parameter describe cache. */
typedef struct CCC_DescribeCache {
  int32_t loaded;
  STRB_Handle *bag;
  int32_t count;
  int32_t rows;
  void *array; /* owned */
} CCC_DescribeCache;

/* One packet of a partial bind. */
typedef struct PartialBindHolder {
  struct PartialBindHolder *next;
  CCC_Comm comm;          /* copy */
  TqVerbRequest *request; /* owned copy */
  char *text;             /* owned copy */
  char *buffer;           /* buffer size - 100 bytes */
  int32_t used;
  int32_t indicator; /* the caller's indicator when the piece came */
} PartialBindHolder;

typedef struct CCC_PartialFetch {
  int16_t column;
  TransliterationHandle *translit;
  char *buffer; /* owned receive buffer */
  int32_t begin;
  int32_t end;
  int32_t received;
  int32_t remaining;
  int32_t holdsConverted;
} CCC_PartialFetch;

typedef struct CCC_Stmt {
  CCC_Object head;
  uint16_t serverId;
  STR_String sqlText;
  CCC_VarArray params;
  int32_t outputParams; /* a kind 5 or 6 variable was defined */
  CCC_VarArray columns;
  STR_String cursorName;
  int16_t savedRsn;
  int32_t fetchMode;
  STRM_Handle *fetchStream; /* copy of the last fetch reply, with its buffer */
  BUFMGR_Buf *fetchBuffer;
  int32_t moreRows;
  int32_t rowsRemaining;
  int32_t rowsFetched;
  int32_t fetchWanted;    /* rows the last fetch request asked for */
  int32_t nextResultUsed; /* NextResult moved the statement on */
  CCC_DescribeCache columnDescr;
  CCC_DescribeCache paramDescr;
  int32_t maxRows;
  int32_t queryTimeout; /* seconds (provide 10001); 0: none */
  CCC_PartialFetch partialFetch;
  PartialBindHolder *bindWaiting;
  PartialBindHolder *bindSent;
} CCC_Stmt;

int32_t CCC_Init(void);
int32_t CCC_Exit(void);

/* The context code of a registry code. */
int32_t CCC_RegistryCode(int32_t code);

int32_t CCC_Conn_New(const char *name, CCC_Conn **conn);
int32_t CCC_Sess_New(CCC_Conn *conn, const char *name, CCC_Sess **sess);
int32_t CCC_Stmt_New(CNTXT2_Handle *session, const char *name, CCC_Stmt **stmt);
int32_t CCC_Conn_Free(CCC_Conn *conn);
int32_t CCC_Sess_Free(CCC_Sess *sess);
int32_t CCC_Stmt_Free(CCC_Stmt *stmt);
/* Closes the connection's session with the client lock released, then
 * drops its token and security context. */
void CCC_Conn_DoDisconnect(CCC_Conn *conn);
/* Whether a connected, live connection's server is still there, asked of
 * the session without a request (the client lock released meanwhile): a
 * server that closed or aborted the connection marks it dead. What the
 * session reports goes to the log only. */
void CCC_Conn_CheckLink(CCC_Conn *conn);

/* Free callbacks of the registry. */
int32_t CCC_Conn_FreeCB(CNTXT2_Handle *handle);
int32_t CCC_Sess_FreeCB(CNTXT2_Handle *handle);
int32_t CCC_Stmt_FreeCB(CNTXT2_Handle *handle);

/* Verb-context lookups: CCC_FOUND, or CCC_REFUSED with the verb result
 * already raised to 4 or 5. They never record a diagnostic. */
int32_t CCC_Comm_GetVerbCntxt(CCC_Comm *comm, int32_t reset, int32_t busy);
int32_t CCC_Comm_GetTypedVerbCntxt(CCC_Comm *comm, int32_t kind, int32_t reset, int32_t busy);
int32_t CCC_Conn_GetVerbCntxt(CCC_Comm *comm);
int32_t CCC_Sess_GetVerbCntxt(CCC_Comm *comm);
int32_t CCC_Stmt_GetVerbCntxt(CCC_Comm *comm);

/* Plain lookups by id: 3 for an unknown id or one of another kind. */
int32_t CCC_Conn_Find(int16_t handle, CCC_Conn **conn);
int32_t CCC_Sess_Find(int16_t handle, CCC_Sess **sess);
int32_t CCC_Stmt_Find(int16_t handle, CCC_Stmt **stmt);
int32_t CCC_Comm_Find(int16_t handle, CCC_Object **object, CNTXT2_Handle **record);

/* Diagnostics. */
void CCC_Comm_InitError(CCC_Object *object);
void CCC_Comm_ClientErrorID(CCC_Comm *comm, int32_t number, int32_t verb);
void CCC_Comm_ClientErrorMessage(CCC_Comm *comm, int32_t number, int32_t verb, const char *text);
/* One diagnostic per record of the stack, oldest first; the stack is
 * emptied and the connection marked dead. */
void CCC_Comm_NetworkError(CCC_Comm *comm, ERRLIB_ErrorStack *stack);
void CCC_Comm_VGSSError(CCC_Comm *comm, VGSS_Context *context, uint32_t major, int32_t minor);

/* Cached provides (types 3 and 4 only). */
int32_t CCC_Comm_AddCachedProvide(CCC_Object *object, const TSPProvide *provide);
void CCC_Comm_RemoveCachedProvides(CCC_Object *object);

/* Statement operations. */
void CCC_Stmt_CloseCursor(CCC_Stmt *stmt);
void CCC_Stmt_InitCursor(CCC_Stmt *stmt);
void CCC_Stmt_RemoveDescrCursor(CCC_Stmt *stmt);
void CCC_Stmt_RemoveDescrParam(CCC_Stmt *stmt);
/* Kind 0 both (columns first), 1 columns, 2 parameters; else 6. */
int32_t CCC_Stmt_RemoveVars(CCC_Stmt *stmt, int32_t kind);
void CCC_Stmt_FreeIntBuffers(CCC_Stmt *stmt);
void PartialBindHolderDelete(PartialBindHolder *packet);
void PartialBindListDelete(PartialBindHolder *first);

/* Variables. The record given out stays where it is until the next
 * variable of its array is made or removed. */
int32_t CCC_Var_New(CCC_Stmt *stmt, const TqVarDef *def, CCC_Var **var);
int32_t CCC_Var_Find(CCC_Stmt *stmt, int32_t id, int32_t kind, CCC_Var **var);
/* The first variable of the kind whose name equals the given one byte for
 * byte; 3 when none has it. */
int32_t CCC_Var_FindName(CCC_Stmt *stmt, const char *name, int32_t kind, CCC_Var **var);
/* Installs the caller's buffers (used and capacity 0); a column's null
 * pointer makes that buffer the client core's (its earlier owned buffer is
 * freed). */
int32_t CCC_Var_InitBuffer(CCC_Var *var, void *data, int32_t *lengths, int32_t *indicators);
/* The places for the next value, growing owned buffers first; 0, 2 or 10. */
int32_t CCC_Var_GetPtr(CCC_Var *var, void **data, int32_t **length, int32_t **indicator);

#ifdef __cplusplus
}
#endif

#endif
