/* Message manager and module table: the fixed table of module ids with their
 * message-number intervals, global message numbers, and message texts looked
 * up in an X/Open message catalogue (one set per language, message number =
 * global number) with built-in fall-back texts. The manager has no lock. */
#ifndef TARNW_RUNTIME_MSGMGR_H
#define TARNW_RUNTIME_MSGMGR_H

#include <nl_types.h>
#include <stdarg.h>
#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rows of the module table: module ids 0..94. */
enum { MSGMGR_MODULE_COUNT = 95 };

/* Language ids, which are the catalogue's set numbers. */
enum { MSGMGR_LANG_ENGLISH = 1, MSGMGR_LANG_DUTCH = 2 };

/* The module's error ids, MSGMGR_ERR_*, are named in messages/oxtwl20i/19-msgmgr.msg
 * (generated header messages/oxtwl20i_ids.h). */

/* A module's global message numbers are low + 1 .. high. */
typedef struct MSGMGR_MsgInterval {
  uint16_t low;
  uint16_t high;
} MSGMGR_MsgInterval;

extern const char *const gMSGMGR_ModuleNameArr[MSGMGR_MODULE_COUNT];
extern const MSGMGR_MsgInterval gMSGMGR_MsgIntervalArr[MSGMGR_MODULE_COUNT];
/* Windows language ids of language ids 1 and 2 (index 0 unused). */
extern const int32_t gMSGMGR_LangId_Win32Mapping[3];
/* Built-in texts, index 0 English, 1 Dutch. */
extern const char *const gMSGMGR_DefaultMsg[2];
extern const char *const gMSGMGR_RscOpenFailedMsg[2];

typedef struct MSGMGR_Handle {
  char *path;         /* heap copy of the catalogue's path */
  nl_catd catalogue;  /* from catopen */
  int32_t opened;     /* 1 once the catalogue was opened */
  int32_t openFailed; /* 1 after a failed attempt (every lookup retries) */
} MSGMGR_Handle;

int32_t MSGMGR_Create(MSGMGR_Handle **manager, const char *path, ERRLIB_ErrorStack *stack);
int32_t MSGMGR_Destroy(MSGMGR_Handle *manager, ERRLIB_ErrorStack *stack);

int32_t MSGMGR_TwMsgNr_Generate(int32_t moduleId, int32_t moduleMsgNr, int32_t *globalMsgNr,
                                ERRLIB_ErrorStack *stack);
int32_t MSGMGR_ModuleId_Extract(int32_t globalMsgNr, int32_t *moduleId, ERRLIB_ErrorStack *stack);
int32_t MSGMGR_ModuleMsgNr_Extract(int32_t globalMsgNr, int32_t *moduleMsgNr,
                                   ERRLIB_ErrorStack *stack);
const char *MSGMGR_ModuleName_Get(int32_t moduleId, const char *defaultName);
const MSGMGR_MsgInterval *MSGMGR_MsgInterval_Get(int32_t moduleId);
int32_t MSGMGR_LangId_Win32Mapping_Get(int32_t languageId);

/* Size (terminator included) that formatting the template with the arguments
 * needs at most; args null means no arguments. */
int32_t MSGMGR_MessageSize_Calculate(int32_t *size, const char *msgTemplate,
                                     ERRLIB_ErrorStack *stack, va_list *args);

/* The text of module message number moduleMsgNr of moduleId in the language,
 * formatted with args when not null, into dest; *capacity is the size of dest
 * and receives the full length when the text had to be cut. 0 when the
 * catalogue (or, for the operating-system modules 1, 22 and 53, strerror)
 * supplied the text, 1 when a fall-back text was given. */
int32_t MSGMGR_Message_Get(MSGMGR_Handle *manager, int32_t moduleId, int32_t moduleMsgNr,
                           int32_t languageId, char *dest, int32_t *capacity,
                           ERRLIB_ErrorStack *stack, va_list *args);

#ifdef __cplusplus
}
#endif

#endif
