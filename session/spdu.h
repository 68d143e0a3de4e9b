/* SPDU library: the session part of a packet, that is the session key and
 * one session protocol data unit (code byte and parameters); the user data
 * follows to the end of the packet. Writers prepend into a buffer's reserved
 * room; readers consume from the front. */
#ifndef TARNW_SESSION_SPDU_H
#define TARNW_SESSION_SPDU_H

#include <stdint.h>

#include "runtime/bufmgr.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SPDU types. */
enum {
  SPDU_CONNECT = 0,
  SPDU_ACCEPT = 1,
  SPDU_REFUSE = 2,
  SPDU_DATA_FIRST = 4,
  SPDU_DATA_MIDDLE = 5,
  SPDU_DATA_LAST = 6,
  SPDU_GIVE_TOKENS = 7,
  SPDU_DATA_TRANSFER = 8,
  SPDU_DATA = 9,
  SPDU_UABORT = 11,
  SPDU_PABORT = 12,
  SPDU_FINISH = 14,
  SPDU_DISCONNECT = 15,
  SPDU_NOT_FINISHED = 16,
  SPDU_PLEASE_TOKENS = 17,
  SPDU_EXPEDITED = 18,
  SPDU_TYPED_DATA = 19,
  SPDU_EXCEPTION_DATA = 20,
  SPDU_EXCEPTION_REPORT = 21
};

enum { SPDU_SELECTOR_MAX = 16, SPDU_EXPDATA_MAX = 13, SPDU_SESSIONKEY_MAX = 255 };

/* Expedited data the system sends (SPDU_EXPDATA_LENGTH bytes): the kind,
 * then a big-endian 32-bit number, the request id of a cancel or of its
 * acknowledgement, or the error code of a cancel that failed. */
enum { SPDU_EXPDATA_CANCEL = 1, SPDU_EXPDATA_CANCEL_FAILED = 2, SPDU_EXPDATA_LENGTH = 5 };

/* A selector: length byte and up to 16 bytes. */
typedef struct SPDU_Selector {
  uint8_t length;
  uint8_t bytes[SPDU_SELECTOR_MAX];
} SPDU_Selector;

/* Block of CONNECT and ACCEPT. */
typedef struct SPDU_ConnectBlock {
  int32_t functionalUnits;
  int32_t protocolOptions;
  SPDU_Selector calling;
  SPDU_Selector called;
  int32_t maxTsduSize1;
  int32_t maxTsduSize2;
} SPDU_ConnectBlock;

/* Block of REFUSE, P-ABORT, U-ABORT, EXCEPTION REPORT (reason) and
 * EXCEPTION DATA (value). */
typedef struct SPDU_ReasonBlock {
  int32_t value;
} SPDU_ReasonBlock;

/* Block of EXPEDITED. */
typedef struct SPDU_ExpDataBlock {
  int32_t length;
  uint8_t bytes[16];
} SPDU_ExpDataBlock;

/* Typed parameters of one SPDU; the record owns its block. */
typedef struct SPDU_Param {
  int32_t type;
  void *data;
} SPDU_Param;

/* A session key: bytes (owned by whoever holds the record) and length. */
typedef struct SPDU_SessionKey {
  uint8_t *bytes;
  int32_t length;
} SPDU_SessionKey;

int32_t SPDU_SessionKey_Put(BUFMGR_Buf *buffer, const SPDU_SessionKey *key,
                            ERRLIB_ErrorStack *stack);
int32_t SPDU_SessionKey_Get(BUFMGR_Buf *buffer, SPDU_SessionKey *key, ERRLIB_ErrorStack *stack);

int32_t SPDU_Param_Put(BUFMGR_Buf *buffer, const SPDU_Param *param, ERRLIB_ErrorStack *stack);
int32_t SPDU_Param_Get(BUFMGR_Buf *buffer, SPDU_Param *param, ERRLIB_ErrorStack *stack);
int32_t SPDU_GetLen(int32_t type, int32_t *length, ERRLIB_ErrorStack *stack);

int32_t SPDU_Param_Create(SPDU_Param **param, ERRLIB_ErrorStack *stack);
int32_t SPDU_Param_Destroy(SPDU_Param *param, ERRLIB_ErrorStack *stack);
int32_t SPDU_Param_AllocDataBlock(SPDU_Param *param, ERRLIB_ErrorStack *stack);

int32_t SPDU_Param_Connect_Put(SPDU_Param *param, int32_t units, const SPDU_Selector *calling,
                               const SPDU_Selector *called, int32_t options, int32_t size1,
                               int32_t size2, ERRLIB_ErrorStack *stack);
int32_t SPDU_Param_Accept_Put(SPDU_Param *param, int32_t units, const SPDU_Selector *calling,
                              const SPDU_Selector *called, int32_t options, int32_t size1,
                              int32_t size2, ERRLIB_ErrorStack *stack);
int32_t SPDU_Param_Connect_Get(const SPDU_Param *param, int32_t *units, SPDU_Selector *calling,
                               SPDU_Selector *called, int32_t *options, int32_t *size1,
                               int32_t *size2);
int32_t SPDU_Param_Accept_Get(const SPDU_Param *param, int32_t *units, SPDU_Selector *calling,
                              SPDU_Selector *called, int32_t *options, int32_t *size1,
                              int32_t *size2);

int32_t SPDU_Param_Refuse_Put(SPDU_Param *param, int32_t reason, ERRLIB_ErrorStack *stack);
int32_t SPDU_Param_PAbort_Put(SPDU_Param *param, int32_t reason, ERRLIB_ErrorStack *stack);
int32_t SPDU_Param_UAbort_Put(SPDU_Param *param, int32_t reason, ERRLIB_ErrorStack *stack);
int32_t SPDU_Param_ExcRpt_Put(SPDU_Param *param, int32_t reason, ERRLIB_ErrorStack *stack);
int32_t SPDU_Param_ExcData_Put(SPDU_Param *param, int32_t value, ERRLIB_ErrorStack *stack);
int32_t SPDU_Param_Refuse_Get(const SPDU_Param *param, int32_t *reason);
int32_t SPDU_Param_PAbort_Get(const SPDU_Param *param, int32_t *reason);
int32_t SPDU_Param_UAbort_Get(const SPDU_Param *param, int32_t *reason);
int32_t SPDU_Param_ExcRpt_Get(const SPDU_Param *param, int32_t *reason);
int32_t SPDU_Param_ExcData_Get(const SPDU_Param *param, int32_t *value);

int32_t SPDU_Param_ExpData_Put(SPDU_Param *param, const uint8_t *bytes, int32_t length,
                               ERRLIB_ErrorStack *stack);
int32_t SPDU_Param_ExpData_Get(const SPDU_Param *param, uint8_t *out, int32_t size, int32_t *length,
                               ERRLIB_ErrorStack *stack);

int32_t SPDU_Type_Put(BUFMGR_Buf *buffer, int32_t type, ERRLIB_ErrorStack *stack);
int32_t SPDU_Type_Get(BUFMGR_Buf *buffer, int32_t *type, ERRLIB_ErrorStack *stack);

int32_t SPDU_ExpData_Put(BUFMGR_Buf *buffer, const uint8_t *bytes, int32_t length,
                         ERRLIB_ErrorStack *stack);
int32_t SPDU_ExpData_Get(BUFMGR_Buf *buffer, uint8_t *out, int32_t size, int32_t *length,
                         ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
