/* Client-core utilities: the process-wide state of the client core with its
 * start and stop, the client log, message texts, the mapping of module codes
 * to client error numbers, the verb-result update rule and the checks of the
 * client data types.
 *
 * Nothing here takes a lock: callers hold the client lock (gCCU.lock) while
 * the client core runs. */
#ifndef TARNW_CLIENT_CCUTILS_H
#define TARNW_CLIENT_CCUTILS_H

#include <stdint.h>

#include "client/tq.h"
#include "client/vgss.h"
#include "messages/oxtwl20i_ids.h"
#include "runtime/bufmgr.h"
#include "runtime/cntxtlib.h"
#include "runtime/cslib.h"
#include "runtime/diagllib.h"
#include "runtime/errlib.h"
#include "runtime/msgmgr.h"
#include "runtime/rscmgr.h"
#include "session/sesmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Log mask bits and levels. */
enum {
  CCU_LOG_MESSAGES = 1, /* lines of TqLogMessage */
  CCU_LOG_DUMPS = 2,    /* error-stack dumps and start-up failures */
  CCU_LOG_TRACES = 4,   /* verb traces and administration-client lines */
  CCU_LOG_ALL = 7       /* the mask until the configuration has been read */
};

/* Results of CCU_Init. */
enum { CCU_STARTED = 0, CCU_FAILED = 2, CCU_NO_CODEPAGE = 3 };

/* Sizes, terminators excluded unless said otherwise. */
enum {
  CCU_BASEDIR_MAX = 1011,      /* longest base directory accepted */
  CCU_PATH_MAX = 1024,         /* configuration file and plug-in paths */
  CCU_CODEPAGE_CAPACITY = 257, /* system code-page name, terminator included */
  CCU_MESSAGE_CAPACITY = 2048, /* CCU_ErrorString's buffer, terminator included */
  CCU_LOGGING_VALUE_MAX = 20,  /* the text of the log mask */
  CCU_DES_KEY_SIZE = 8,
  CCU_TRIPLEDES_KEY_SIZE = 24,
  CCU_STARTED_MARKER = 9999
};

/* Kinds of CCU_Error. */
enum { CCU_KIND_CONTEXT = 2, CCU_KIND_QUEUE = 3, CCU_KIND_STREAM = 4, CCU_KIND_STRINGBAG = 5 };

/* The process-wide state of the client core. */
typedef struct CCU_State {
  int32_t startedMarker; /* CCU_STARTED_MARKER while the client core runs */
  int32_t logMask;
  int32_t mechCount;
  VGSS_MechMapEntry *mechMap;
  RSC_Handle *config;
  ERRLIB_ErrorStack *errorStack; /* failures not tied to a connection */
  CS_CriticalSection lock;       /* the client lock */
  int32_t lockMade;
  MSGMGR_Handle *msgManager;
  CNTXT_Handle *root;
  BUFMGR_Handle *bufManager;
  SESMGR *sesManager;
  char codePage[CCU_CODEPAGE_CAPACITY];
  char baseDirectory[CCU_BASEDIR_MAX + 2];
  char logPath[CCU_BASEDIR_MAX + 2 + 16];
  char configPath[CCU_PATH_MAX + 1];
  /* Payload keys of the [Encryption] section; never logged. */
  int32_t desKeySet;
  uint8_t desKey[CCU_DES_KEY_SIZE];
  int32_t tripleDesKeySet;
  uint8_t tripleDesKey[CCU_TRIPLEDES_KEY_SIZE];
} CCU_State;

extern CCU_State gCCU;

int32_t CCU_Init(const TqInitInfo *info);
void CCU_Exit(void);

/* The log file's path for a base directory (ending in "/") and a process
 * id: base directory, "twx", pid mod 65536 as "%05ld", ".log". */
void CCU_LogFilePath(char *dest, int32_t capacity, const char *baseDirectory, long pid);

void CCU_LogMessage(int32_t level, const char *component, const char *message);
void CCU_LogMessage2(int32_t level, const char *text);
/* Writes the stack to the log (mask bit 2) and empties it; 0. */
int32_t CCU_DumpErrorStack(ERRLIB_ErrorStack *stack);
/* Message (module, number) in language 1 formatted with the further
 * arguments into buffer (CCU_MESSAGE_CAPACITY bytes). */
void CCU_ErrorString(int32_t number, int32_t module, char *buffer, ...);

int32_t CCU_Error(int32_t kind, int32_t code);
void CCU_UpdateTSPReturnCode(int32_t *result, int32_t code);
/* Copies a diagnostic; its text is cut at 2047 characters and terminated. */
void CCU_CopyTSPDiag(TSPDiagnostic *dest, const DLIST_Diag *source);
int32_t CCU_ValidTSPType(int32_t type);
int32_t CCU_ValidTSPSize(int32_t type, int32_t *size);
/* Bytes one value of the type takes in a buffer; 0 for an unknown type. */
int64_t CCU_TSPBufferSize(int32_t type, int32_t size, int32_t maxCharSize);

#ifdef __cplusplus
}
#endif

#endif
