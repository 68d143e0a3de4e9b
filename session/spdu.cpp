// SPDU library: session key and session protocol data units.
#include "session/spdu.h"

#include <string.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/bigend.h"
#include "runtime/mmflat.h"
#include "session/sesstack.h"

namespace {

// Code bytes of the units on the wire, in the order of the table below.
enum : uint8_t {
  kCodeData = 0xF7,
  kCodeConnect = 0x0D,
  kCodeAccept = 0x0E,
  kCodeFinish = 0x09,
  kCodeDisconnect = 0x0A,
  kCodeRefuse = 0x0C,
  kCodeTypedData = 0x21,
  kCodeExpedited = 0x05,
  kCodeDataTransfer = 0x01,
  kCodePleaseTokens = 0x02,
  kCodeNotFinished = 0x08,
  kCodeDataFirst = 0xF4,
  kCodeDataMiddle = 0xF0,
  kCodeDataLast = 0xF2,
  kCodeExceptionData = 0x30,
  kCodeExceptionReport = 0x00,
  kCodePabort = 0x19,
  kCodeUabort = 0x20,
};

// Parameter items: a code byte, then (but for the user data length) a length
// byte and the value.
enum : uint8_t {
  kItemDisconnect = 1,  // transport disconnect, a one-byte value
  kItemOptions = 2,
  kItemUnits = 3,
  kItemTsduSizes = 4,
  kItemVersion = 5,
  kItemReason = 6,
  kItemCalling = 7,
  kItemCalled = 8,
  kItemUserData = 9,  // user data length; in a U-ABORT the reason
};

// Lengths and fixed values of the items.
enum : uint8_t {
  kLenDisconnect = 1,
  kLenOptions = 1,
  kLenUnits = 2,
  kLenTsduSizes = 8,
  kLenVersion = 1,
  kLenReason = 2,
  kLenExcData = 4,
  kVersion = 1,
  kDisconnectProtocolError = 5,  // connection released, protocol error
  kDisconnectUserAbort = 3,      // connection released, user abort
};

// gTokIn: code byte to SPDU type, looked up from the first entry to the last.
struct TokIn {
  uint8_t code;
  int32_t type;
};
const TokIn gTokIn[18] = {
    {kCodeData, SPDU_DATA},
    {kCodeConnect, SPDU_CONNECT},
    {kCodeAccept, SPDU_ACCEPT},
    {kCodeFinish, SPDU_FINISH},
    {kCodeDisconnect, SPDU_DISCONNECT},
    {kCodeRefuse, SPDU_REFUSE},
    {kCodeTypedData, SPDU_TYPED_DATA},
    {kCodeExpedited, SPDU_EXPEDITED},
    {kCodeDataTransfer, SPDU_DATA_TRANSFER},
    {kCodePleaseTokens, SPDU_PLEASE_TOKENS},
    {kCodeNotFinished, SPDU_NOT_FINISHED},
    {kCodeDataFirst, SPDU_DATA_FIRST},
    {kCodeDataMiddle, SPDU_DATA_MIDDLE},
    {kCodeDataLast, SPDU_DATA_LAST},
    {kCodeExceptionData, SPDU_EXCEPTION_DATA},
    {kCodeExceptionReport, SPDU_EXCEPTION_REPORT},
    {kCodePabort, SPDU_PABORT},
    {kCodeUabort, SPDU_UABORT},
};

// gSpduLen: parameter bytes (min, max) by SPDU type.
struct SpduLen {
  int32_t type;
  int32_t min;
  int32_t max;
};
const SpduLen gSpduLen[18] = {
    {SPDU_DATA, 0, 0},           {SPDU_CONNECT, 27, 59},
    {SPDU_ACCEPT, 27, 59},       {SPDU_FINISH, 0, 0},
    {SPDU_DISCONNECT, 0, 0},     {SPDU_REFUSE, 4, 4},
    {SPDU_TYPED_DATA, 0, 0},     {SPDU_EXPEDITED, 2, 14},
    {SPDU_DATA_TRANSFER, 0, 0},  {SPDU_PLEASE_TOKENS, 0, 0},
    {SPDU_NOT_FINISHED, 0, 0},   {SPDU_DATA_FIRST, 0, 0},
    {SPDU_DATA_MIDDLE, 0, 0},    {SPDU_DATA_LAST, 0, 0},
    {SPDU_EXCEPTION_DATA, 6, 6}, {SPDU_EXCEPTION_REPORT, 4, 4},
    {SPDU_PABORT, 7, 7},         {SPDU_UABORT, 7, 7},
};

// Types that carry parameters: block size, writer and reader names, and the
// error of SPDU_Param_Put / SPDU_Param_Get that names the type.
struct ParamType {
  int32_t type;
  int32_t blockSize;
  const char *putName;
  int32_t putError;
  const char *getName;
  int32_t getError;
};
const ParamType gParamTypes[8] = {
    {SPDU_CONNECT, sizeof(SPDU_ConnectBlock), "SPDU_Connect_Put", SPDU_ERR_CONNECT_PUT,
     "SPDU_Connect_Get", SPDU_ERR_CONNECT_GET},
    {SPDU_ACCEPT, sizeof(SPDU_ConnectBlock), "SPDU_Accept_Put", SPDU_ERR_ACCEPT_PUT,
     "SPDU_Accept_Get", SPDU_ERR_ACCEPT_GET},
    {SPDU_REFUSE, sizeof(SPDU_ReasonBlock), "SPDU_Refuse_Put", SPDU_ERR_REFUSE_PUT,
     "SPDU_Refuse_Get", SPDU_ERR_REFUSE_GET},
    {SPDU_PABORT, sizeof(SPDU_ReasonBlock), "SPDU_PAbort_Put", SPDU_ERR_PABORT_PUT,
     "SPDU_PAbort_Get", SPDU_ERR_PABORT_GET},
    {SPDU_UABORT, sizeof(SPDU_ReasonBlock), "SPDU_UAbort_Put", SPDU_ERR_UABORT_PUT,
     "SPDU_UAbort_Get", SPDU_ERR_UABORT_GET},
    {SPDU_EXCEPTION_DATA, sizeof(SPDU_ReasonBlock), "SPDU_ExcData_Put", SPDU_ERR_EXCDATA_PUT,
     "SPDU_ExcData_Get", SPDU_ERR_EXCDATA_GET},
    {SPDU_EXCEPTION_REPORT, sizeof(SPDU_ReasonBlock), "SPDU_ExcRpt_Put", SPDU_ERR_EXCRPT_PUT,
     "SPDU_ExcRpt_Get", SPDU_ERR_EXCRPT_GET},
    {SPDU_EXPEDITED, sizeof(SPDU_ExpDataBlock), "SPDU_ExpData_Put", SPDU_ERR_EXPDATA_PUT,
     "SPDU_ExpData_Get", SPDU_ERR_EXPDATA_GET}};

const ParamType *paramTypeOf(int32_t type) {
  for (const ParamType &p : gParamTypes)
    if (p.type == type) return &p;
  return nullptr;
}

const SpduLen *lenRowOf(int32_t type) {
  for (const SpduLen &r : gSpduLen)
    if (r.type == type) return &r;
  return nullptr;
}

int32_t codeOf(int32_t type) {
  for (const TokIn &t : gTokIn)
    if (t.type == type) return t.code;
  return -1;
}

int32_t typeOf(uint8_t code) {
  for (const TokIn &t : gTokIn)
    if (t.code == code) return t.type;
  return -1;
}

// The parameter bytes of one SPDU, built before they are prepended.
struct Bytes {
  uint8_t b[64];
  int32_t n = 0;
  void u8(uint8_t v) { b[n++] = v; }
  void u16(uint16_t v) {
    BIGEND_Put16(b + n, v);
    n += 2;
  }
  void u32(uint32_t v) {
    BIGEND_Put32(b + n, v);
    n += 4;
  }
  void raw(const uint8_t *p, int32_t len) {
    memcpy(b + n, p, (size_t)len);
    n += len;
  }
};

// Writes the parameters of a type with parameters; 0 or the error id to
// report in the writer's name.
int32_t buildParams(const BUFMGR_Buf *buffer, int32_t type, const void *data, Bytes *out) {
  if (data == nullptr) return 1;
  switch (type) {
    case SPDU_CONNECT:
    case SPDU_ACCEPT: {
      const SPDU_ConnectBlock *c = static_cast<const SPDU_ConnectBlock *>(data);
      if (c->calling.length > SPDU_SELECTOR_MAX || c->called.length > SPDU_SELECTOR_MAX) return 5;
      out->u8(kItemVersion);
      out->u8(kLenVersion);
      out->u8(kVersion);
      out->u8(kItemOptions);
      out->u8(kLenOptions);
      out->u8((uint8_t)c->protocolOptions);
      out->u8(kItemTsduSizes);
      out->u8(kLenTsduSizes);
      out->u32((uint32_t)c->maxTsduSize1);
      out->u32((uint32_t)c->maxTsduSize2);
      out->u8(kItemUnits);
      out->u8(kLenUnits);
      out->u16((uint16_t)c->functionalUnits);
      out->u8(kItemCalling);
      out->u8(c->calling.length);
      out->raw(c->calling.bytes, c->calling.length);
      out->u8(kItemCalled);
      out->u8(c->called.length);
      out->raw(c->called.bytes, c->called.length);
      out->u8(kItemUserData);
      out->u16((uint16_t)buffer->length);
      return 0;
    }
    case SPDU_REFUSE:
    case SPDU_EXCEPTION_REPORT:
      out->u8(kItemReason);
      out->u8(kLenReason);
      out->u16((uint16_t) static_cast<const SPDU_ReasonBlock *>(data)->value);
      return 0;
    case SPDU_PABORT:
      out->u8(kItemDisconnect);
      out->u8(kLenDisconnect);
      out->u8(kDisconnectProtocolError);
      out->u8(kItemReason);
      out->u8(kLenReason);
      out->u16((uint16_t) static_cast<const SPDU_ReasonBlock *>(data)->value);
      return 0;
    case SPDU_UABORT:
      out->u8(kItemDisconnect);
      out->u8(kLenDisconnect);
      out->u8(kDisconnectUserAbort);
      out->u8(kItemUserData);
      out->u8(kLenReason);
      out->u16((uint16_t) static_cast<const SPDU_ReasonBlock *>(data)->value);
      return 0;
    case SPDU_EXCEPTION_DATA:
      out->u8(kItemReason);
      out->u8(kLenExcData);
      out->u32((uint32_t) static_cast<const SPDU_ReasonBlock *>(data)->value);
      return 0;
    case SPDU_EXPEDITED: {
      const SPDU_ExpDataBlock *e = static_cast<const SPDU_ExpDataBlock *>(data);
      if (e->length < 0 || e->length > SPDU_EXPDATA_MAX) return 5;
      out->u8((uint8_t)e->length);
      out->raw(e->bytes, e->length);
      return 0;
    }
    default: return 1;
  }
}

// CONNECT or ACCEPT parameters into a block; 0 or 1 with records pushed.
int32_t readConnect(SESBUF_Cursor *cur, SPDU_ConnectBlock *blk, const char *name,
                    ERRLIB_ErrorStack *stack) {
  const SpduLen *row = lenRowOf(SPDU_CONNECT);  // ACCEPT's row is the same
  if (cur->left < row->min) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_ROOM, "SPDU_Par_DataLen_Validate");
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_ROOM, name);
    return 1;
  }
  bool done = false;
  while (cur->used < row->max && !done) {
    const uint8_t *code = SESBUF_Take(cur, 1);
    const uint8_t *p = nullptr;
    int32_t id = 0;
    const char *where = name;
    if (code == nullptr) {
      id = SPDU_ERR_ROOM;
    } else if (*code == kItemUserData) {
      if ((p = SESBUF_Take(cur, 2)) == nullptr) id = SPDU_ERR_ROOM;
      done = true;
    } else {
      const uint8_t *lenByte = SESBUF_Take(cur, 1);
      if (lenByte == nullptr) {
        id = SPDU_ERR_ROOM;
      } else {
        uint8_t len = *lenByte;
        switch (*code) {
          case kItemOptions:
            if (len != kLenOptions) {
              id = SPDU_ERR_PARAM_LENGTH;
              where = "SPDU_Par_ProtocolOptions_Get";
            }
            break;
          case kItemUnits:
            if (len != kLenUnits) {
              id = SPDU_ERR_PARAM_LENGTH;
              where = "SPDU_Par_FuReq_Get";
            }
            break;
          case kItemTsduSizes:
            if (len != kLenTsduSizes) {
              id = SPDU_ERR_PARAM_LENGTH;
              where = "SPDU_Par_MaxTduSize_Get";
            }
            break;
          case kItemVersion:
            if (len != kLenVersion) {
              id = SPDU_ERR_PARAM_LENGTH;
              where = "SPDU_Par_Version_Get";
            }
            break;
          case kItemCalling:
          case kItemCalled:
            if (len > SPDU_SELECTOR_MAX) id = SPDU_ERR_PARAM_LENGTH;
            break;
          default: id = SPDU_ERR_UNKNOWN_CODE; break;
        }
        if (id == 0 && (p = SESBUF_Take(cur, len)) == nullptr) id = SPDU_ERR_ROOM;
        if (id == 0) {
          switch (*code) {
            case kItemOptions: blk->protocolOptions = p[0]; break;
            case kItemUnits: blk->functionalUnits = BIGEND_Get16(p); break;
            case kItemTsduSizes:
              blk->maxTsduSize1 = (int32_t)BIGEND_Get32(p);
              blk->maxTsduSize2 = (int32_t)BIGEND_Get32(p + 4);
              break;
            case kItemVersion: break;  // the version is not examined
            default: {
              SPDU_Selector *sel = *code == kItemCalling ? &blk->calling : &blk->called;
              memset(sel, 0, sizeof(*sel));
              sel->length = len;
              memcpy(sel->bytes, p, len);
              break;
            }
          }
        }
      }
    }
    if (id != 0) {
      ERRLIB_PUSH(stack, MOD_SPDU, id, where);
      ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_CONNECT_PARAM, name);
      return 1;
    }
  }
  return 0;
}

// Expected leading bytes of the fixed blocks, with the error of each.
struct Fixed {
  uint8_t value;
  int32_t error;
};

template <size_t N>
int32_t readFixed(SESBUF_Cursor *cur, const Fixed (&fixed)[N], const char *name,
                  ERRLIB_ErrorStack *stack) {
  const uint8_t *p = SESBUF_Take(cur, (int64_t)N);
  for (size_t i = 0; i < N; i++) {
    if (p[i] != fixed[i].value) {
      ERRLIB_PUSH(stack, MOD_SPDU, fixed[i].error, name);
      return 1;
    }
  }
  return 0;
}

int32_t readParams(SESBUF_Cursor *cur, int32_t type, void *data, const ParamType *pt,
                   ERRLIB_ErrorStack *stack) {
  if (type == SPDU_CONNECT || type == SPDU_ACCEPT)
    return readConnect(cur, static_cast<SPDU_ConnectBlock *>(data), pt->getName, stack);
  const SpduLen *row = lenRowOf(type);
  if (cur->left < row->min) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_ROOM, "SPDU_Par_DataLen_Validate");
    return 1;
  }
  static const Fixed kReason[2] = {{kItemReason, SPDU_ERR_PARAM_CODE},
                                   {kLenReason, SPDU_ERR_PARAM_LENGTH}};
  static const Fixed kExcData[2] = {{kItemReason, SPDU_ERR_PARAM_CODE},
                                    {kLenExcData, SPDU_ERR_PARAM_LENGTH}};
  static const Fixed kPAbort[5] = {{kItemDisconnect, SPDU_ERR_PARAM_CODE},
                                   {kLenDisconnect, SPDU_ERR_PARAM_LENGTH},
                                   {kDisconnectProtocolError, SPDU_ERR_PARAM_VALUE},
                                   {kItemReason, SPDU_ERR_PARAM_CODE},
                                   {kLenReason, SPDU_ERR_PARAM_LENGTH}};
  static const Fixed kUAbort[5] = {{kItemDisconnect, SPDU_ERR_PARAM_CODE},
                                   {kLenDisconnect, SPDU_ERR_PARAM_LENGTH},
                                   {kDisconnectUserAbort, SPDU_ERR_PARAM_VALUE},
                                   {kItemUserData, SPDU_ERR_PARAM_CODE},
                                   {kLenReason, SPDU_ERR_PARAM_LENGTH}};
  SPDU_ReasonBlock *r = static_cast<SPDU_ReasonBlock *>(data);
  switch (type) {
    case SPDU_REFUSE:
    case SPDU_EXCEPTION_REPORT:
      if (readFixed(cur, kReason, pt->getName, stack) != 0) return 1;
      r->value = BIGEND_Get16(SESBUF_Take(cur, kLenReason));
      return 0;
    case SPDU_PABORT:
    case SPDU_UABORT:
      if (readFixed(cur, type == SPDU_PABORT ? kPAbort : kUAbort, pt->getName, stack) != 0)
        return 1;
      r->value = BIGEND_Get16(SESBUF_Take(cur, kLenReason));
      return 0;
    case SPDU_EXCEPTION_DATA:
      if (readFixed(cur, kExcData, pt->getName, stack) != 0) return 1;
      r->value = (int32_t)BIGEND_Get32(SESBUF_Take(cur, kLenExcData));
      return 0;
    default: {  // EXPEDITED
      SPDU_ExpDataBlock *e = static_cast<SPDU_ExpDataBlock *>(data);
      uint8_t d = cur->p[cur->used];
      if (d > SPDU_EXPDATA_MAX) {
        ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_PARAM_LENGTH, "SPDU_ExpData_Get");
        return 1;
      }
      if (cur->left < 1 + (int64_t)d) {
        ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_ROOM, "SPDU_ExpData_Get");
        return 1;
      }
      SESBUF_Take(cur, 1);
      e->length = d;
      memcpy(e->bytes, SESBUF_Take(cur, d), d);
      return 0;
    }
  }
}

// Gives the record a new block of the type's size in place of its old one;
// on a memory shortage the record keeps its type and block.
void *replaceBlock(SPDU_Param *param, int32_t type, ERRLIB_ErrorStack *stack) {
  SPDU_Param fresh = {type, nullptr};
  if (SPDU_Param_AllocDataBlock(&fresh, stack) != 0) return nullptr;
  MMFLAT_Free(param->data, MM_AT(stack));
  *param = fresh;
  return fresh.data;
}

int32_t fillReason(SPDU_Param *param, int32_t type, int32_t value, const char *name,
                   ERRLIB_ErrorStack *stack) {
  if (param == nullptr) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_UNKNOWN_TYPE, name);
    return 1;
  }
  SPDU_ReasonBlock *r = static_cast<SPDU_ReasonBlock *>(replaceBlock(param, type, stack));
  if (r == nullptr) return 1;
  r->value = value;
  return 0;
}

int32_t getReason(const SPDU_Param *param, int32_t type, int32_t *out) {
  if (param == nullptr || out == nullptr || param->type != type || param->data == nullptr) return 1;
  *out = static_cast<const SPDU_ReasonBlock *>(param->data)->value;
  return 0;
}

int32_t fillConnect(SPDU_Param *param, int32_t type, int32_t units, const SPDU_Selector *calling,
                    const SPDU_Selector *called, int32_t options, int32_t size1, int32_t size2,
                    const char *name, ERRLIB_ErrorStack *stack) {
  if (param == nullptr || (calling != nullptr && calling->length > SPDU_SELECTOR_MAX) ||
      (called != nullptr && called->length > SPDU_SELECTOR_MAX)) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_UNKNOWN_TYPE, name);
    return 1;
  }
  SPDU_ConnectBlock *c = static_cast<SPDU_ConnectBlock *>(replaceBlock(param, type, stack));
  if (c == nullptr) return 1;
  c->functionalUnits = units;
  c->protocolOptions = options;
  if (calling != nullptr) c->calling = *calling;
  if (called != nullptr) c->called = *called;
  c->maxTsduSize1 = size1;
  c->maxTsduSize2 = size2;
  return 0;
}

int32_t getConnect(const SPDU_Param *param, int32_t type, int32_t *units, SPDU_Selector *calling,
                   SPDU_Selector *called, int32_t *options, int32_t *size1, int32_t *size2) {
  if (param == nullptr || param->type != type || param->data == nullptr) return 1;
  const SPDU_ConnectBlock *c = static_cast<const SPDU_ConnectBlock *>(param->data);
  if (units) *units = c->functionalUnits;
  if (calling) *calling = c->calling;
  if (called) *called = c->called;
  if (options) *options = c->protocolOptions;
  if (size1) *size1 = c->maxTsduSize1;
  if (size2) *size2 = c->maxTsduSize2;
  return 0;
}

}  // namespace

extern "C" {

int32_t SPDU_SessionKey_Put(BUFMGR_Buf *buffer, const SPDU_SessionKey *key,
                            ERRLIB_ErrorStack *stack) {
  int64_t k = key != nullptr ? key->length : 0;
  if (buffer == nullptr || SESBUF_Room(buffer) < 9 || SESBUF_Room(buffer) < k + 1) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_ROOM, __func__);
    return 1;
  }
  if (k < 0 || k > SPDU_SESSIONKEY_MAX || (k > 0 && key->bytes == nullptr)) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_KEY_LENGTH, __func__);
    return 1;
  }
  uint8_t *p = SESBUF_Prepend(buffer, k + 1);
  p[0] = (uint8_t)k;
  if (k > 0) memcpy(p + 1, key->bytes, (size_t)k);
  return 0;
}

int32_t SPDU_SessionKey_Get(BUFMGR_Buf *buffer, SPDU_SessionKey *key, ERRLIB_ErrorStack *stack) {
  if (buffer == nullptr || key == nullptr || SESBUF_Left(buffer) < 1) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_ROOM, __func__);
    return 1;
  }
  const uint8_t *p = SESBUF_Front(buffer);
  int32_t k = p[0];
  if (SESBUF_Left(buffer) < (int64_t)k + 1) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_ROOM, __func__);
    return 1;
  }
  uint8_t *bytes = nullptr;
  if (k > 0) {
    bytes = static_cast<uint8_t *>(MMFLAT_New(k, MM_AT(stack)));
    if (bytes == nullptr) {
      ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_MEMORY, __func__);
      return 1;
    }
    memcpy(bytes, p + 1, (size_t)k);
  }
  key->bytes = bytes;
  key->length = k;
  SESBUF_Consume(buffer, (int64_t)k + 1);
  return 0;
}

int32_t SPDU_Type_Put(BUFMGR_Buf *buffer, int32_t type, ERRLIB_ErrorStack *stack) {
  int32_t code = codeOf(type);
  if (code < 0) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_UNKNOWN_TYPE, __func__);
    return 1;
  }
  uint8_t *p = buffer != nullptr ? SESBUF_Prepend(buffer, 1) : nullptr;
  if (p == nullptr) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_ROOM, __func__);
    return 1;
  }
  *p = (uint8_t)code;
  return 0;
}

int32_t SPDU_Type_Get(BUFMGR_Buf *buffer, int32_t *type, ERRLIB_ErrorStack *stack) {
  if (buffer == nullptr || type == nullptr || SESBUF_Left(buffer) < 1) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_ROOM, __func__);
    return 1;
  }
  int32_t t = typeOf(*SESBUF_Front(buffer));
  if (t < 0) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_UNKNOWN_CODE, __func__);
    return 1;
  }
  SESBUF_Consume(buffer, 1);
  *type = t;
  return 0;
}

int32_t SPDU_GetLen(int32_t type, int32_t *length, ERRLIB_ErrorStack *stack) {
  const SpduLen *row = lenRowOf(type);
  if (row == nullptr || length == nullptr) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_UNKNOWN_TYPE, "SPDU_Par_GetLength");
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_UNKNOWN_TYPE, __func__);
    return 1;
  }
  *length = row->max + 10;
  return 0;
}

int32_t SPDU_Param_Put(BUFMGR_Buf *buffer, const SPDU_Param *param, ERRLIB_ErrorStack *stack) {
  if (buffer == nullptr || param == nullptr) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_CODE_PUT, __func__);
    return 1;
  }
  const ParamType *pt = paramTypeOf(param->type);
  if (pt != nullptr) {
    const SpduLen *row = lenRowOf(param->type);
    if (row == nullptr) {
      ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_UNKNOWN_TYPE, "SPDU_Par_GetLength");
      ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_UNKNOWN_TYPE, "SPDU_Par_HdrLen_Validate");
      ERRLIB_PUSH(stack, MOD_SPDU, pt->putError, __func__);
      return 1;
    }
    Bytes b;
    int32_t id = 0;
    if (SESBUF_Room(buffer) < row->max) {
      ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_ROOM, "SPDU_Par_HdrLen_Validate");
      id = SPDU_ERR_ROOM;
    } else {
      id = buildParams(buffer, param->type, param->data, &b);
    }
    if (id != 0) {
      ERRLIB_PUSH(stack, MOD_SPDU, id, pt->putName);
      ERRLIB_PUSH(stack, MOD_SPDU, pt->putError, __func__);
      return 1;
    }
    memcpy(SESBUF_Prepend(buffer, b.n), b.b, (size_t)b.n);
  }
  if (SPDU_Type_Put(buffer, param->type, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_CODE_PUT, __func__);
    return 1;
  }
  return 0;
}

int32_t SPDU_Param_Get(BUFMGR_Buf *buffer, SPDU_Param *param, ERRLIB_ErrorStack *stack) {
  int32_t type;
  if (param == nullptr || buffer == nullptr) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_CODE_GET, __func__);
    return 1;
  }
  // A failure gives the code byte back as well: the unit is read whole or not at all.
  SESBUF_Mark start = SESBUF_Save(buffer);
  if (SPDU_Type_Get(buffer, &type, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_CODE_GET, __func__);
    return 1;
  }
  SPDU_Param fresh = {type, nullptr};
  if (SPDU_Param_AllocDataBlock(&fresh, stack) != 0) {
    SESBUF_Restore(buffer, start);
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_PARAM_BLOCK, __func__);
    return 1;
  }
  const ParamType *pt = paramTypeOf(type);
  if (pt != nullptr) {
    SESBUF_Cursor cur = SESBUF_CursorOf(buffer);
    if (readParams(&cur, type, fresh.data, pt, stack) != 0) {
      MMFLAT_Free(fresh.data, MM_AT(stack));
      SESBUF_Restore(buffer, start);
      ERRLIB_PUSH(stack, MOD_SPDU, pt->getError, __func__);
      return 1;
    }
    SESBUF_Consume(buffer, cur.used);
  }
  MMFLAT_Free(param->data, MM_AT(stack));
  *param = fresh;
  return 0;
}

int32_t SPDU_Param_Create(SPDU_Param **param, ERRLIB_ErrorStack *stack) {
  if (param == nullptr) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_MEMORY, __func__);
    return 1;
  }
  SPDU_Param *p = static_cast<SPDU_Param *>(MMFLAT_NewClear(sizeof(SPDU_Param), MM_AT(stack)));
  if (p == nullptr) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_MEMORY, __func__);
    return 1;
  }
  p->type = -1;
  *param = p;
  return 0;
}

int32_t SPDU_Param_Destroy(SPDU_Param *param, ERRLIB_ErrorStack *stack) {
  if (param == nullptr) return 0;
  MMFLAT_Free(param->data, MM_AT(stack));
  MMFLAT_Free(param, MM_AT(stack));
  return 0;
}

int32_t SPDU_Param_AllocDataBlock(SPDU_Param *param, ERRLIB_ErrorStack *stack) {
  if (param == nullptr) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_MEMORY, __func__);
    return 1;
  }
  const ParamType *pt = paramTypeOf(param->type);
  if (pt == nullptr) return 0;
  void *block = MMFLAT_NewClear(pt->blockSize, MM_AT(stack));
  if (block == nullptr) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_MEMORY, __func__);
    return 1;
  }
  MMFLAT_Free(param->data, MM_AT(stack));
  param->data = block;
  return 0;
}

int32_t SPDU_Param_Connect_Put(SPDU_Param *param, int32_t units, const SPDU_Selector *calling,
                               const SPDU_Selector *called, int32_t options, int32_t size1,
                               int32_t size2, ERRLIB_ErrorStack *stack) {
  return fillConnect(param, SPDU_CONNECT, units, calling, called, options, size1, size2,
                     "SPDU_Param_Connect_Put", stack);
}

int32_t SPDU_Param_Accept_Put(SPDU_Param *param, int32_t units, const SPDU_Selector *calling,
                              const SPDU_Selector *called, int32_t options, int32_t size1,
                              int32_t size2, ERRLIB_ErrorStack *stack) {
  return fillConnect(param, SPDU_ACCEPT, units, calling, called, options, size1, size2,
                     "SPDU_Param_Accept_Put", stack);
}

int32_t SPDU_Param_Connect_Get(const SPDU_Param *param, int32_t *units, SPDU_Selector *calling,
                               SPDU_Selector *called, int32_t *options, int32_t *size1,
                               int32_t *size2) {
  return getConnect(param, SPDU_CONNECT, units, calling, called, options, size1, size2);
}

int32_t SPDU_Param_Accept_Get(const SPDU_Param *param, int32_t *units, SPDU_Selector *calling,
                              SPDU_Selector *called, int32_t *options, int32_t *size1,
                              int32_t *size2) {
  return getConnect(param, SPDU_ACCEPT, units, calling, called, options, size1, size2);
}

int32_t SPDU_Param_Refuse_Put(SPDU_Param *param, int32_t reason, ERRLIB_ErrorStack *stack) {
  return fillReason(param, SPDU_REFUSE, reason, "SPDU_Param_Refuse_Put", stack);
}
int32_t SPDU_Param_PAbort_Put(SPDU_Param *param, int32_t reason, ERRLIB_ErrorStack *stack) {
  return fillReason(param, SPDU_PABORT, reason, "SPDU_Param_PAbort_Put", stack);
}
int32_t SPDU_Param_UAbort_Put(SPDU_Param *param, int32_t reason, ERRLIB_ErrorStack *stack) {
  return fillReason(param, SPDU_UABORT, reason, "SPDU_Param_UAbort_Put", stack);
}
int32_t SPDU_Param_ExcRpt_Put(SPDU_Param *param, int32_t reason, ERRLIB_ErrorStack *stack) {
  return fillReason(param, SPDU_EXCEPTION_REPORT, reason, "SPDU_Param_ExcRpt_Put", stack);
}
int32_t SPDU_Param_ExcData_Put(SPDU_Param *param, int32_t value, ERRLIB_ErrorStack *stack) {
  return fillReason(param, SPDU_EXCEPTION_DATA, value, "SPDU_Param_ExcData_Put", stack);
}

int32_t SPDU_Param_Refuse_Get(const SPDU_Param *param, int32_t *reason) {
  return getReason(param, SPDU_REFUSE, reason);
}
int32_t SPDU_Param_PAbort_Get(const SPDU_Param *param, int32_t *reason) {
  return getReason(param, SPDU_PABORT, reason);
}
int32_t SPDU_Param_UAbort_Get(const SPDU_Param *param, int32_t *reason) {
  return getReason(param, SPDU_UABORT, reason);
}
int32_t SPDU_Param_ExcRpt_Get(const SPDU_Param *param, int32_t *reason) {
  return getReason(param, SPDU_EXCEPTION_REPORT, reason);
}
int32_t SPDU_Param_ExcData_Get(const SPDU_Param *param, int32_t *value) {
  return getReason(param, SPDU_EXCEPTION_DATA, value);
}

int32_t SPDU_Param_ExpData_Put(SPDU_Param *param, const uint8_t *bytes, int32_t length,
                               ERRLIB_ErrorStack *stack) {
  if (param == nullptr || length < 0 || length > SPDU_EXPDATA_MAX ||
      (length > 0 && bytes == nullptr)) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_PARAM_LENGTH, __func__);
    return 1;
  }
  SPDU_ExpDataBlock *e =
      static_cast<SPDU_ExpDataBlock *>(replaceBlock(param, SPDU_EXPEDITED, stack));
  if (e == nullptr) return 1;
  e->length = length;
  if (length > 0) memcpy(e->bytes, bytes, (size_t)length);
  return 0;
}

int32_t SPDU_Param_ExpData_Get(const SPDU_Param *param, uint8_t *out, int32_t size, int32_t *length,
                               ERRLIB_ErrorStack *stack) {
  if (param == nullptr || param->type != SPDU_EXPEDITED || param->data == nullptr ||
      length == nullptr) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_UNKNOWN_TYPE, __func__);
    return 1;
  }
  const SPDU_ExpDataBlock *e = static_cast<const SPDU_ExpDataBlock *>(param->data);
  *length = e->length;
  if (size < e->length || (e->length > 0 && out == nullptr)) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_PARAM_LENGTH, __func__);
    return 1;
  }
  if (e->length > 0) memcpy(out, e->bytes, (size_t)e->length);
  return 0;
}

int32_t SPDU_ExpData_Put(BUFMGR_Buf *buffer, const uint8_t *bytes, int32_t length,
                         ERRLIB_ErrorStack *stack) {
  if (length < 0 || length > SPDU_EXPDATA_MAX || (length > 0 && bytes == nullptr)) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_PARAM_LENGTH, __func__);
    return 1;
  }
  uint8_t *p = buffer != nullptr ? SESBUF_Prepend(buffer, 1 + (int64_t)length) : nullptr;
  if (p == nullptr) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_ROOM, __func__);
    return 1;
  }
  p[0] = (uint8_t)length;
  if (length > 0) memcpy(p + 1, bytes, (size_t)length);
  return 0;
}

int32_t SPDU_ExpData_Get(BUFMGR_Buf *buffer, uint8_t *out, int32_t size, int32_t *length,
                         ERRLIB_ErrorStack *stack) {
  if (buffer == nullptr || length == nullptr || SESBUF_Left(buffer) < 2) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_ROOM, __func__);
    return 1;
  }
  const uint8_t *p = SESBUF_Front(buffer);
  int32_t d = p[0];
  if (d > SPDU_EXPDATA_MAX) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_PARAM_LENGTH, __func__);
    return 1;
  }
  if (SESBUF_Left(buffer) < 1 + (int64_t)d) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_ROOM, __func__);
    return 1;
  }
  *length = d;
  if (size < d || (d > 0 && out == nullptr)) {
    ERRLIB_PUSH(stack, MOD_SPDU, SPDU_ERR_PARAM_LENGTH, __func__);
    return 1;
  }
  if (d > 0) memcpy(out, p + 1, (size_t)d);
  SESBUF_Consume(buffer, 1 + (int64_t)d);
  return 0;
}

}  // extern "C"
