// Parameters of the driver's statement: values in their transfer forms in
// the parameter's value buffer, long values sent piecewise, output values
// moved back to the application, parameter description by the server and
// the choice of array execution.
#include <stdint.h>
#include <string.h>

#include <cstddef>

#include "driver/twlbcd.h"
#include "driver/twlconn.h"
#include "driver/twldiag.h"
#include "driver/twlstmt.h"
#include "foundation/ramalloc.h"
#include "odbc/connection/baseerror.h"
#include "odbc/conversion/convert.h"
#include "odbc/conversion/convtypes.h"
#include "odbc/statement/basebindcol.h"
#include "runtime/convlib.h"

namespace {

// Room of the aligned copy of a fixed-size C value (the largest, an
// interval structure, takes 28 bytes).
enum { TWL_FIXED_VALUE_ROOM = 64 };

bool isCharOrBinary(int16_t t) { return isCharSqlType(t) || isBinarySqlType(t); }
// Whether an input parameter's values travel as long data, piece by piece:
// the long types, and character or binary ones too large to travel inline
// (a size beyond what a column holds inline).
bool travelsLong(const BaseIPDRecord *r) {
  return isLongSqlType(r->conciseType) ||
         (isCharOrBinary(r->conciseType) && r->length > TWL_LONG_COLUMN_LIMIT);
}
// The character types of long parameters.
bool isLongCharTarget(int16_t t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARCHAR;
}
// The parameter types the connection's type information may make unsigned;
// every other type is signed.
bool mayBeUnsigned(int16_t t) {
  return isDecimalSqlType(t) || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT;
}

// The application's number of a parameter record: the driver counts without
// a removed return value, and the keys of positioned statements (which have
// no application record) keep the driver's number.
uint16_t applicationNumber(const BaseIPDRecord *r, uint16_t number) {
  return r->parameterNumber > 0 ? (uint16_t)r->parameterNumber : number;
}

// The column size a parameter's value is converted with: LENGTH for the
// character and binary types, otherwise the precision.
uint32_t paramSize(const BaseIPDRecord *r) {
  return BaseColumnSize(r->conciseType, (uint32_t)r->length, (uint32_t)r->precision);
}

// An application value converted with the parameter's own record (its C
// type, scale and unsigned flag) for sqlType of size. The framework's
// parameter form would look the record up by the driver's number, which
// names another record after a removed return value and none for the keys
// of positioned statements. 0, or 1 after posting.
// A value of a fixed-size C type is read from a copy: an application that
// packs its rows (pyodbc) need not align it.
int convertParam(BaseStatement *s, BaseIPDRecord *r, int16_t sqlType, uint32_t size,
                 const void *value, int32_t length, InternalType wanted, void *out,
                 int32_t *outLength, uint32_t capacity) {
  alignas(std::max_align_t) unsigned char aligned[TWL_FIXED_VALUE_ROOM];
  int16_t cType = r->getCType();
  int32_t fixed = baseFixedCTypeLength(cType);
  if (value != nullptr && fixed > 0 && (size_t)fixed <= sizeof aligned) {
    memcpy(aligned, value, (size_t)fixed);
    value = aligned;
  }
  return convertCToInternal(s, cType, size, r->scale,
                            (uint16_t)((r->recordFlags & BASE_REC_UNSIGNED) != 0), value, length,
                            sqlType, wanted, out, outLength, capacity, 1);
}

// Whether a parameter whose variable is defined may keep it for its value
// as bound now: the same SQL type, direction and transfer form, with room
// for a character or binary value of the size now given, for a decimal no
// more digits and the same scale, for the other types the same precision
// and scale; and its value is not sent as long data. An application may
// bind a parameter anew between executions with any of these changed.
bool fitsDefinition(const BaseIPDRecord *r, const TwlParamInfo *info, const TwlTransferForm &form,
                    bool goesLong) {
  int16_t t = r->conciseType;
  if (goesLong || t != info->definedSqlType || r->paramType != info->definedParamType ||
      form.clientType != info->clientType || form.internalType != info->internalType)
    return false;
  if (isCharOrBinary(t)) return info->valueLength >= r->length;
  if (isDecimalSqlType(t))
    return r->precision <= info->definedPrecision && r->scale == info->definedScale;
  return r->precision == info->definedPrecision && r->scale == info->definedScale;
}

// The SQL type a parameter's value travels as. Bytes bound for a character
// type travel as they are, in the binary form: as text they would pass
// through the code-page conversion and end at their first zero byte. (An
// application that cannot learn a parameter's type binds every one as
// character, its bytes too.) Long values and output parameters keep their
// own type.
int16_t transferType(BaseIPDRecord *r) {
  int16_t t = r->conciseType;
  if (r->paramType == SQL_PARAM_INPUT && r->getCType() == SQL_C_BINARY && isCharSqlType(t) &&
      !travelsLong(r))
    return SQL_VARBINARY;
  return t;
}

// The encoding of text the framework converted into internalType.
const char *convertedEncoding(TarnfieldConnection *c, int32_t internalType) {
  return internalType == InternalUTF8 ? "UTF-8" : c->getAnsiCodePageName();
}

}  // namespace

int TarnfieldStatement::bindParam(uint16_t number, void *data, int32_t length,
                                  ParamBindChunkType chunk) {
  TwlParamInfo *info = nullptr;
  BaseIPDRecord *r = paramRecord(number, &info);
  if (r == nullptr) return 1;
  int16_t cType = r->getCType();
  if (length == SQL_NTS) {
    if (data == nullptr)
      length = 0;
    else if (cType == SQL_C_CHAR)
      length = (int32_t)strlen((const char *)data);
    else if (cType == SQL_C_WCHAR)
      length = (int32_t)baseWideNtsBytes(data, getConnection()->getUnicodeInfo());
  }
  int16_t t = r->conciseType;
  int32_t limit = conn()->lpbs;
  if ((t == SQL_WVARCHAR || t == SQL_WCHAR || t == SQL_VARBINARY || t == SQL_BINARY ||
       t == SQL_VARCHAR) &&
      limit != 0 && limit < r->length)
    r->length = limit;
  int isUnsigned = mayBeUnsigned(t) && conn()->isTypeUnsigned(t);
  int32_t size = isCharOrBinary(t) ? r->length : r->precision;
  TwlTransferForm form;
  if (twlParamForm(transferType(r), size, r->scale, isUnsigned, conn()->maxBytesPerChar,
                   conn()->charWireType, &form) != 0) {
    addOdbcError(BASE_ERR_GENERAL, TWL_MSG_BAD_SQL_TYPE);
    return 1;
  }
  bool goesLong = r->paramType == SQL_PARAM_INPUT && (travelsLong(r) || chunk != BASE_CHUNK_WHOLE);
  if (info->defined && !fitsDefinition(r, info, form, goesLong)) {
    // Bound anew since its variable was defined: the parameter variables
    // are defined again at this execution. The sets of an array share one
    // binding, so only the first set can find it changed.
    if (arrayExecution && getParamRow() > 0) {
      addOdbcError(BASE_ERR_GENERAL, BASE_MSG_PARAM_CHANGED)
          << (uint32_t)applicationNumber(r, number);
      return 1;
    }
    VoLockGuard lock(getConnection()->getCallLock());
    if (verbFailed(TqFreeVariables(statementHandle, TWL_FREE_PARAMS))) return 1;
    forgetParamDefinitions();
  }
  if (!info->defined) {
    info->longData = 0;
    info->clientType = form.clientType;
    info->valueLength = form.valueLength;
    info->elementSize = form.bufferLength;
    info->internalType = form.internalType;
    if (isUnsigned)
      r->recordFlags |= BASE_REC_UNSIGNED;
    else
      r->recordFlags &= (uint16_t)~BASE_REC_UNSIGNED;
    if (getParamRow() == 0) info->freeBuffers();
  }
  if (r->paramType == SQL_PARAM_OUTPUT || r->paramType == SQL_PARAM_INPUT_OUTPUT) outputParams = 1;
  if (goesLong) return bindLongData(number, data, length, chunk, info->internalType);
  return bindShortData(number, data, length, info->internalType);
}

int TarnfieldStatement::bindShortData(uint16_t number, void *data, int32_t length,
                                      int32_t internalType) {
  TwlParamInfo *info = nullptr;
  BaseIPDRecord *r = paramRecord(number, &info);
  if (r == nullptr) return 1;
  int16_t t = r->conciseType;
  int32_t elements = arrayExecution ? (int32_t) static_cast<BaseAXD *>(getApd())->arraySize : 1;
  if (elements < 1) elements = 1;
  if (info->valueBuffer == nullptr || info->allocatedElements < elements) {
    // The variables point into the buffers: a defined one goes first.
    if (info->valueBuffer != nullptr && paramsDefined) {
      VoLockGuard lock(getConnection()->getCallLock());
      if (verbFailed(TqFreeVariables(statementHandle, TWL_FREE_PARAMS))) return 1;
      paramsDefined = 0;
      for (uint16_t j = 1; j <= getNumParams(); j++) {
        TwlParamInfo *other = nullptr;
        if (paramRecord(j, &other) != nullptr) other->defined = 0;
      }
    }
    if (info->allocate(elements) != 0) return 1;
  }
  size_t element = arrayExecution ? (size_t)getParamRow() : 0;
  uint8_t *position = info->valueBuffer + element * (size_t)info->elementSize;
  int32_t *converted = &info->lengths[element];
  if (r->paramType != SQL_PARAM_INPUT && r->paramType != SQL_PARAM_INPUT_OUTPUT) return 0;
  if (length == SQL_NULL_DATA) {
    info->indicators[element] = -1;
    return 0;
  }
  info->indicators[element] = 0;
  uint8_t decimal[CONV_TSPBCD_MAX_BYTES];
  bool packed = info->clientType == TWL_CT_PACKED;
  // A packed value is converted and packed with the current precision, which
  // a rebinding may have lowered below the one the element was made for.
  int32_t digits = r->precision;
  if (packed && (digits > info->valueLength || twlDecimalBytes(digits) > (int32_t)sizeof decimal)) {
    addOdbcErrorTagged(BASE_ERR_OUT_OF_RANGE, CONV_MSG_PARAMETER_NUMBER,
                       applicationNumber(r, number));
    return 1;
  }
  uint8_t *target = packed ? decimal : position;
  uint32_t capacity = packed ? (uint32_t)sizeof decimal : (uint32_t)info->elementSize;
  if (convertParam(this, r, transferType(r), paramSize(r), data, length, (InternalType)internalType,
                   target, converted, capacity) != 0)
    return 1;
  int16_t cType = r->getCType();
  if (getConnection()->hasTranslateLib() && cType == SQL_C_CHAR &&
      getConnection()->toDataSource(t, position, *converted) != 0)
    return 1;
  if (info->clientType == TWL_CT_TEXT && isDecimalSqlType(t) && r->scale > 0 &&
      (cType == SQL_C_FLOAT || cType == SQL_C_DOUBLE)) {
    // "12.5" for scale 3 becomes "12.500".
    char *text = (char *)position;
    int32_t n = *converted;
    const char *point = (const char *)memchr(text, '.', (size_t)n);
    int32_t after = point != nullptr ? (int32_t)(text + n - point - 1) : -1;
    if (after < 0 && n < info->elementSize - 1) {
      text[n++] = '.';
      after = 0;
    }
    while (after >= 0 && after < r->scale && n < info->elementSize - 1) {
      text[n++] = '0';
      after++;
    }
    text[n] = 0;
    *converted = n;
  }
  if (packed) {
    if (CONV_DecimalToTSPBCD(position, decimal, digits, r->scale) != 0) {
      addOdbcError(BASE_ERR_OUT_OF_RANGE, CONV_MSG_PARAMETER_NUMBER)
          << (uint32_t)applicationNumber(r, number);
      return 1;
    }
    *converted = twlPackedBytes(position[0]);
  }
  return 0;
}

int TarnfieldStatement::bindLongData(uint16_t number, void *data, int32_t length,
                                     ParamBindChunkType chunk, int32_t internalType) {
  TwlParamInfo *info = nullptr;
  BaseIPDRecord *r = paramRecord(number, &info);
  if (r == nullptr) return 1;
  // No variable is defined for a value sent this way, whatever happens.
  info->longData = 1;
  int16_t t = r->conciseType;
  int16_t cType = r->getCType();
  int32_t indicator = 0;
  const char *encoding = nullptr;
  const void *send = data;
  char work[TWL_PARAM_WORK];
  char *owned = nullptr;
  int32_t kind = chunk;
  bool asIs = false;  // the application's bytes, or its text translated
  if (length == SQL_NULL_DATA) {
    send = nullptr;
    length = 0;
    indicator = -1;
    kind = BASE_CHUNK_WHOLE;
  } else if (cType == SQL_C_BINARY && isLongCharTarget(t)) {
    // Bytes for text go as upper-case hexadecimal digits: the framework
    // writes them so for a binary column that takes every byte.
    char *hex = work;
    if ((int64_t)length * 2 > TWL_PARAM_WORK) {
      owned = (char *)ramAlloc((size_t)length * 2 + 1);
      if (owned == nullptr) return 1;
      hex = owned;
    }
    int32_t n = 0;
    if (convertParam(this, r, SQL_LONGVARBINARY, (uint32_t)length, data, length, InternalChar, hex,
                     &n, hex == work ? (uint32_t)TWL_PARAM_WORK : (uint32_t)length * 2 + 1) != 0) {
      ramFree(owned);
      return 1;
    }
    send = hex;
    length = n;
  } else if (cType == SQL_C_BINARY &&
             (t == SQL_LONGVARBINARY || t == SQL_VARBINARY || t == SQL_BINARY)) {
    asIs = true;
  } else if (cType == SQL_C_CHAR && isLongCharTarget(t)) {
    asIs = true;
    encoding = conn()->getAnsiCodePageName();
    if (getConnection()->hasTranslateLib() && t != SQL_WLONGVARCHAR) {
      owned = (char *)ramAlloc((size_t)length + 1);
      if (owned == nullptr) return 1;
      memcpy(owned, data, (size_t)length);
      owned[length] = 0;
      if (getConnection()->toDataSource(t, owned, length) != 0) {
        ramFree(owned);
        return 1;
      }
      send = owned;
    }
  } else if (cType == SQL_C_WCHAR && isLongCharTarget(t)) {
    asIs = true;
    encoding = twlWideEncoding();
  } else {
    // What the conversion may write, held by the parameter's size and by
    // the value's own length (at least a number's text): that many bytes
    // for a binary form (hexadecimal text decoded, say), characters of up to
    // four bytes for text; numbers and dates fit the work buffer.
    int64_t most = length < r->length ? length : r->length;
    if (most < TWL_PARAM_WORK) most = TWL_PARAM_WORK;
    int64_t room = info->clientType == TWL_CT_BINARY ? most
                   : info->clientType == TWL_CT_TEXT
                       ? most * TWL_MAX_CHAR_BYTES + TWL_TEXT_TERMINATOR_ROOM
                       : (int64_t)TWL_PARAM_WORK;
    char *target = work;
    if (room > INT32_MAX) room = INT32_MAX;
    if (room > TWL_PARAM_WORK) {
      owned = (char *)ramAlloc((size_t)room);
      if (owned == nullptr) return 1;
      target = owned;
    }
    int32_t n = 0;
    if (convertParam(this, r, t, paramSize(r), data, length, (InternalType)internalType, target, &n,
                     room > TWL_PARAM_WORK ? (uint32_t)room : (uint32_t)TWL_PARAM_WORK) != 0) {
      ramFree(owned);
      return 1;
    }
    send = target;
    length = n;
    if (info->clientType == TWL_CT_TEXT) encoding = convertedEncoding(conn(), internalType);
  }
  // A value longer than the parameter's size goes through the conversion
  // of a short value, which holds it to that size (a cut, or an error that
  // sends nothing). A size of 0 is no size given: the value goes whole.
  if (asIs && r->length > 0 && length > (int32_t)r->length) {
    // What is kept is at most the size's characters of 4 bytes each.
    int64_t room = (int64_t)r->length * TWL_MAX_CHAR_BYTES + TWL_TEXT_TERMINATOR_ROOM;
    int32_t capacity = room > INT32_MAX ? INT32_MAX : (int32_t)room;
    char *fitted = (char *)ramAlloc((size_t)capacity);
    int32_t n = 0;
    if (fitted == nullptr ||
        convertParam(this, r, t, paramSize(r), send, length, (InternalType)internalType, fitted, &n,
                     (uint32_t)capacity) != 0) {
      ramFree(fitted);
      ramFree(owned);
      return 1;
    }
    ramFree(owned);
    owned = fitted;
    send = fitted;
    length = n;
    // The conversion's text is in the parameter's transfer form.
    if (info->clientType == TWL_CT_TEXT) encoding = convertedEncoding(conn(), internalType);
  }
  if (info->encodingName == nullptr) {
    char name[TWL_DESCRIBE_BUFFER] = "";
    getParamEncoding(number, name);
    info->encodingName = ramAllocStr(name);
  }
  // The end of the pieces brings no bytes of its own.
  static const char kNoBytes[1] = {0};
  if (send == nullptr && indicator != SQL_NULL_DATA) send = kNoBytes;
  int32_t failed;
  {
    VoLockGuard lock(getConnection()->getCallLock());
    failed = verbFailed(TqPartialBind(statementHandle, (int16_t)number, info->clientType,
                                      twlNarrowSqlType(t), kind, nullptr, send, &length, &indicator,
                                      encoding, twlEncodingOrNull(info->encodingName)));
  }
  ramFree(owned);
  return failed;
}

int TarnfieldStatement::unbindParams(uint16_t) {
  if (paramsDefined) {
    VoLockGuard lock(getConnection()->getCallLock());
    if (verbFailed(TqFreeVariables(statementHandle, TWL_FREE_PARAMS))) return 1;
  }
  resetParamInfos();
  paramsDefined = outputParams = 0;
  return 0;
}

int TarnfieldStatement::getOutputParams() {
  if (outputParamsFetched) return 0;
  int delivered = 0;
  for (uint16_t j = 1; j <= getNumParams(); j++) {
    TwlParamInfo *info = nullptr;
    BaseIPDRecord *r = paramRecord(j, &info);
    if (r == nullptr ||
        (r->paramType != SQL_PARAM_OUTPUT && r->paramType != SQL_PARAM_INPUT_OUTPUT))
      continue;
    // Output values are never part of an array execution: element 0.
    if (info->valueBuffer == nullptr) continue;
    if (info->indicators[0] == -1) {
      if (convertInternalToC(this, applicationNumber(r, j), nullptr, SQL_NULL_DATA,
                             (InternalType)info->internalType) != 0)
        return 1;
      delivered = 1;
      continue;
    }
    const void *value = info->valueBuffer;
    int32_t length = info->elementSize;
    uint8_t decimal[CONV_TSPBCD_MAX_BYTES];
    switch (info->clientType) {
      case TWL_CT_TEXT:
      case TWL_CT_BINARY: length = info->lengths[0]; break;
      case TWL_CT_PACKED:
        if (twlDecimalBytes(r->precision) > (int32_t)sizeof decimal ||
            CONV_TSPBCDToDecimal(decimal, r->precision, r->scale, info->valueBuffer) != 0) {
          addOdbcError(BASE_ERR_OUT_OF_RANGE, CONV_MSG_PARAMETER_NUMBER)
              << (uint32_t)applicationNumber(r, j);
          return 1;
        }
        value = decimal;
        length = twlDecimalBytes(r->precision);
        break;
      default:
        if (info->clientType <= 0 || info->clientType > TWL_CT_PACKED) return 1;
        break;
    }
    // The framework's output form finds the records by the application's
    // number.
    if (convertInternalToC(this, applicationNumber(r, j), value, length,
                           (InternalType)info->internalType) != 0)
      return 1;
    char *buffer = (char *)r->getParamBuf();
    if (getConnection()->hasTranslateLib() && r->getCType() == SQL_C_CHAR && buffer != nullptr &&
        getConnection()->toDriver(r->conciseType, buffer, (int32_t)strlen(buffer)) != 0)
      return 1;
    delivered = 1;
  }
  if (delivered) outputParamsFetched = 1;
  return 0;
}

int TarnfieldStatement::getDescribeParam(uint16_t number, int16_t *sqlType, uint32_t *size,
                                         int16_t *digits, int16_t *nullable, char *encoding) {
  TarnfieldConnection *c = conn();
  if (c->describeParamSupported == 0) {
    addOdbcError(BASE_ERR_NOT_CAPABLE, TWL_MSG_NOT_SUPPORTED);
    return 1;
  }
  char name[TWL_DESCRIBE_BUFFER] = "";
  DescribeParamStruct d = {};
  d.encodingName = name;
  int32_t count = 0;
  {
    // The count first: the client core refuses a record beyond it with an
    // error of its own, where the application is owed 07009.
    VoLockGuard lock(getConnection()->getCallLock());
    if (verbFailed(TqGetDescribe(statementHandle, TWL_DESCRIBE_PARAM, 0, nullptr, &count)))
      return 1;
    if (count < number) {
      addOdbcError(BASE_ERR_BAD_INDEX);
      return 1;
    }
    if (verbFailed(TqGetDescribe(statementHandle, TWL_DESCRIBE_PARAM, number, &d, &count)))
      return 1;
  }
  int16_t t = (int16_t)d.sqlType;
  int32_t s = d.columnSize;
  if (isDecimalSqlType(t) && !c->wabpd54) {
    bool isUnsigned = d.isUnsigned == 1;
    if (d.scale > 0)
      s -= isUnsigned ? 1 : 2;
    else if (d.scale == 0 && !isUnsigned)
      s -= 1;
    else if (d.scale < 0)
      s -= 1;
  }
  if (t == SQL_FLOAT || t == SQL_DOUBLE) s = 15;
  if (t == SQL_REAL) s = 7;
  if (sqlType != nullptr) *sqlType = t;
  if (size != nullptr) *size = (uint32_t)s;
  if (digits != nullptr) *digits = (int16_t)d.scale;
  if (nullable != nullptr) *nullable = (int16_t)d.nullable;
  if (encoding != nullptr) {
    const char *from = c->serverVersion < TWL_VERSION_5_4
                           ? (c->describeParamEncoding != nullptr ? c->describeParamEncoding : "")
                           : name;
    strncpy(encoding, from, TWL_DESCRIBE_BUFFER - 1);
    encoding[TWL_DESCRIBE_BUFFER - 1] = 0;
  }
  paramsDescribable = 1;
  return 0;
}

int TarnfieldStatement::doDescrParam(uint16_t number, int16_t *sqlType, uint32_t *size,
                                     int16_t *digits, int16_t *nullable) {
  return getDescribeParam(number, sqlType, size, digits, nullable, nullptr);
}

int TarnfieldStatement::getParamEncoding(uint16_t number, char *encoding) {
  const char *fallback =
      conn()->describeParamEncoding != nullptr ? conn()->describeParamEncoding : "";
  if (paramsDescribable) {
    VoErrorList *list = VoErrorKeeper::getCurrentList();
    uint32_t before = list != nullptr ? list->count : 0;
    if (getDescribeParam(number, nullptr, nullptr, nullptr, nullptr, encoding) == 0) return 0;
    // The encoding is optional: what the failed describe posted goes.
    while (list != nullptr && list->count > before) delete list->removeLastError();
  }
  strncpy(encoding, fallback, TWL_DESCRIBE_BUFFER - 1);
  encoding[TWL_DESCRIBE_BUFFER - 1] = 0;
  return 0;
}

int TarnfieldStatement::determineParamArray() {
  arrayExecution = 0;
  if (sqlVerb == VoVerbSelect || static_cast<BaseAXD *>(getApd())->arraySize <= 1) return 0;
  for (uint16_t j = 1; j <= getNumParams(); j++) {
    BaseIPDRecord *r = getParam(j);
    if (r == nullptr || travelsLong(r) || r->paramType != SQL_PARAM_INPUT) return 0;
  }
  arrayExecution = 1;
  return arrayExecution;
}
