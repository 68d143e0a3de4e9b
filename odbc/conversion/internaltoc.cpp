// Internal values (fetched columns, pieces of long data, output parameters,
// catalog cells) into the application's buffers as the C type it asked for.
#include <string.h>

#include "foundation/catstr.h"
#include "foundation/ramalloc.h"
#include "foundation/ramfree.h"
#include "foundation/vochar.h"
#include "foundation/voparam.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseworkarounds.h"
#include "odbc/conversion/convert.h"
#include "odbc/conversion/datetime.h"
#include "odbc/conversion/numengine.h"
#include "odbc/statement/basestmt.h"
#include "odbc/statement/basestmtfields.h"

namespace {

// No number's text is longer than this many characters.
constexpr uint32_t kNumberTextChars = 160;
// Smallest buffers of the date and time texts (with the terminator).
constexpr int32_t kDateBuffer = 11;
constexpr int32_t kTimeBuffer = 9;
constexpr int32_t kTimestampBuffer = 20;
constexpr int32_t kTimestampBufferUCS2 = 40;
// Digits and bytes of SQL_C_NUMERIC.
constexpr uint32_t kNumericPrecision = 80;
constexpr uint32_t kNumericStructDigits = 16;
// Parameter phrase: the number the driver's text is formatted with.
constexpr uint32_t kParameterSentinel = 2154398760u;
constexpr const char *kParameterSentinelText = "2154398760";

bool isNumberSql(int16_t t) {
  return t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_INTEGER || t == SQL_SMALLINT ||
         t == SQL_BIGINT || t == SQL_TINYINT || t == SQL_BIT || isApproximateSqlType(t);
}

// Formats whose every value converts into the same format unchanged and
// without a diagnostic: the integers (the bit has its range check) and the
// binary floating-point numbers.
bool isPlainNumber(InternalType f) {
  return (f >= InternalTinyInt && f <= InternalUBigInt) || f == InternalReal || f == InternalDouble;
}

// A fixed-size value: its bytes whatever the buffer length says, and its size
// to the length target.
void storeFixed(BaseOutString *out, const void *data, uint32_t size) {
  if (out->buffer != nullptr) memcpy(out->buffer, data, size);
  char *buffer = out->buffer;
  out->buffer = nullptr;
  out->setValue(data, size, 0, 0);
  out->buffer = buffer;
}

// The voCPType of the application's wide characters for character counts.
voCPType cpOfWide(int32_t appWideType) {
  return appWideType == voWideUCS2 ? voCPUCS2 : appWideType == voWideUTF8 ? voCPUTF8 : voCPLocale;
}

// Drops trailing zeros behind a decimal point, then a bare point, from a
// number's text of `units` units of `unit` bytes.
uint32_t stripZeros(const char *text, uint32_t units, uint32_t unit) {
  ConvText t{text, units, unit};
  bool point = false;
  for (uint32_t i = 0; i < units; i++) {
    if (t.at(i) == 'E' || t.at(i) == 'e') return units;
    if (t.at(i) == '.') point = true;
  }
  if (!point) return units;
  while (units > 0 && t.at(units - 1) == '0') units--;
  if (units > 0 && t.at(units - 1) == '.') units--;
  return units;
}

struct InternalToC : BaseToCSetUp {
  BaseOutString *out;
  const void *value;
  uint32_t length;
  uint32_t offset;
  // The thread's current list when the caller has it at hand, else null.
  VoErrorList *knownList = nullptr;

  bool wide() const { return cType == SQL_C_WCHAR; }
  // Terminator bytes of the character target.
  uint32_t terminator() const {
    if (!wide()) return 1;
    if (info.appWideType == voWideUCS2) return 2;
    if (info.appWideType == voWideFourByte) return 4;
    return 1;
  }
  // The text format numbers and dates are written in for this target.
  InternalType textFormat() const {
    if (!wide()) return InternalChar;
    switch (info.appWideType) {
      case voWideUCS2: return InternalUCS2;
      case voWideUTF8: return InternalUTF8;
      case voWideFourByte: return InternalWChar;
      default: return InternalChar;
    }
  }
  uint32_t maximum() const {
    uint32_t t = wide() && out->cpType == voCPUCS2 ? 2 : terminator();
    return out->bufferLength > (int32_t)t ? (uint32_t)out->bufferLength - t : 0;
  }

  int numberText();
  int dateText();
  int binaryText();
  int guidText();
  int handOver();
  int toNumeric();
  int toInterval();
  int toGuid();
  int toBinary();
  int run();
};

// Numbers as text: the engine reports the whole length and the output
// string cuts.
int InternalToC::numberText() {
  InternalType t = textFormat();
  uint32_t unit = textUnitSize(t);
  uint32_t limit = maximum();
  uint32_t cap = sqlType == SQL_REAL             ? kRealTextChars
                 : isApproximateSqlType(sqlType) ? kDoubleTextChars
                                                 : 0;
  bool capped = cap != 0 && cap * unit < limit;
  if (capped) limit = cap * unit;
  if (limit > kNumberTextChars * unit) limit = kNumberTextChars * unit;
  alignas(4) char text[kNumberTextChars * 4 + 4];
  memset(text, 0, sizeof text);
  uint32_t whole = 0;
  if (BaseConvertNum(format, value, length, t, text, &whole, limit, scale, TruncSilent, flags) != 0)
    return 1;
  uint32_t n = whole;
  char *from = text;
  char *longText = nullptr;  // a whole text longer than the stack holds
  if (whole > limit) {
    if (capped) {  // cut to the cap: what the engine wrote
      ConvText written{text, limit / unit, unit};
      n = 0;
      while (n < written.units && written.at(n) != 0) n++;
      n *= unit;
    } else {
      // The whole text of the same form; the output string cuts it.
      if (whole > sizeof text - unit) {
        longText = (char *)ramAlloc((size_t)whole + unit);
        if (longText == nullptr) return 1;  // posted by the allocation
        from = longText;
      }
      if (BaseConvertNum(format, value, length, t, from, &whole, whole, scale, TruncSilent,
                         flags) != 0) {
        ramFree(longText);
        return 1;
      }
      n = whole;
    }
  }
  if ((conn->getWorkArounds() & BASE_WA_STRIP_ZEROS) != 0 &&
      (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL || isApproximateSqlType(sqlType)) &&
      n <= limit)
    n = stripZeros(from, n / unit, unit) * unit;
  out->setValue(from, n, 1, terminator());
  ramFree(longText);
  return 0;
}

// Dates, times and timestamps as text of the column's SQL type.
int InternalToC::dateText() {
  int32_t least = sqlType == SQL_TYPE_DATE                   ? kDateBuffer
                  : sqlType == SQL_TYPE_TIME                 ? kTimeBuffer
                  : wide() && info.appWideType == voWideUCS2 ? kTimestampBufferUCS2
                                                             : kTimestampBuffer;
  if (out->bufferLength < least)
    return failConversion(BASE_ERR_OUT_OF_RANGE, CONV_MSG_BUFFER_TOO_SMALL);
  if (format == InternalChar || format == InternalWChar) return handOver();
  InternalType own = sqlType == SQL_TYPE_DATE   ? InternalDate
                     : sqlType == SQL_TYPE_TIME ? InternalTime
                                                : InternalTimestamp;
  alignas(8) char step[sizeof(SQL_TIMESTAMP_STRUCT)];
  const void *v = value;
  uint32_t n = length;
  if (format != own) {
    if (BaseConvertDateTime(format, value, length, own, step, &n, 0, 0, TruncSilent, flags) != 0)
      return 1;
    v = step;
  }
  InternalType t = textFormat();
  alignas(4) char text[64 * 4];
  uint32_t whole = 0;
  uint32_t limit = maximum();
  if (limit > sizeof text - 4) limit = sizeof text - 4;
  if (BaseConvertDateTime(own, v, n, t, text, &whole, limit, scale > 0 ? scale : 0, TruncSilent,
                          flags) != 0)
    return 1;
  out->setValue(text, whole, 1, terminator());
  return 0;
}

// Binary values as upper-case hexadecimal text of whole bytes.
int InternalToC::binaryText() {
  uint32_t unit = wide() ? textUnitSize(textFormat()) : 1;
  if (unit == 0) unit = 1;
  uint32_t term = terminator();
  uint32_t remaining = length > offset ? length - offset : 0;
  uint32_t room = out->bufferLength > (int32_t)term ? (uint32_t)out->bufferLength - term : 0;
  uint32_t fit = room / (2 * unit);
  if (fit > remaining) fit = remaining;
  const uint8_t *bytes = (const uint8_t *)value + offset;
  if (out->buffer != nullptr) {
    memset(out->buffer, 0, (size_t)fit * 2 * unit);
    for (uint32_t i = 0; i < fit; i++) {
      char *at = out->buffer + (size_t)i * 2 * unit;
      char high = kHexDigits[bytes[i] >> 4], low = kHexDigits[bytes[i] & 0xF];
      // Digits are ASCII: one unit each, in host order.
      if (unit == 1) {
        at[0] = high;
        at[1] = low;
      } else if (unit == 2) {
        uint16_t pair[2] = {(uint16_t)high, (uint16_t)low};
        memcpy(at, pair, sizeof pair);
      } else {
        uint32_t pair[2] = {(uint32_t)high, (uint32_t)low};
        memcpy(at, pair, sizeof pair);
      }
    }
  }
  // The output string stores the whole length and reports the cut; only the
  // whole bytes written stay in the buffer. A buffer too small for a pair
  // keeps its own length: the terminator never reaches behind it.
  int32_t saved = out->bufferLength;
  uint32_t kept = fit * 2 * unit + term;
  if (fit < remaining && saved >= 0 && kept < (uint32_t)saved) out->bufferLength = (int32_t)kept;
  char *buffer = out->buffer;
  if (buffer != nullptr) {
    out->setValue(buffer, remaining * 2 * unit, 1, term);
  }
  out->bufferLength = saved;
  return 0;
}

// A GUID's 38 characters, in the target's units.
int InternalToC::guidText() {
  char text[kGuidTextLength + 1];
  BaseStringFromGUID(*(const SQLGUID *)value, text);
  if (!wide() || terminator() == 1) {
    out->setValue(text, kGuidTextLength, 1, 1);
    return 0;
  }
  uint32_t unit = terminator();
  char units[kGuidTextLength * 4];
  memset(units, 0, sizeof units);
  for (uint32_t i = 0; i < kGuidTextLength; i++) {
    if (unit == 2) {
      uint16_t u = (uint8_t)text[i];
      memcpy(units + 2 * i, &u, 2);
    } else {
      uint32_t u = (uint8_t)text[i];
      memcpy(units + 4 * i, &u, 4);
    }
  }
  out->setValue(units, kGuidTextLength * unit, 1, unit);
  return 0;
}

// Text (and the bytes of SQL_C_BINARY) as it stands or through the
// code-page layer.
int InternalToC::handOver() {
  InternalType target = cType == SQL_C_WCHAR ? InternalWChar : InternalChar;
  uint32_t term = cType == SQL_C_BINARY ? 0 : terminator();
  const char *from = (const char *)value + (offset < length ? offset : length);
  uint32_t remaining = length > offset ? length - offset : 0;
  bool convert =
      unicodeFlag && cType != SQL_C_BINARY &&
      (format != target || (format == InternalWChar && info.appWideType != info.textType));
  if (!convert) {
    out->setValue(from, remaining, term != 0, term, swap);
    return 0;
  }
  void *converted = nullptr;
  int32_t got = 0;
  VoErrorList *list = knownList != nullptr ? knownList : VoErrorKeeper::getCurrentList();
  uint32_t before = list != nullptr ? list->count : 0;
  if (baseTextUnchanged(conn, format, from, remaining, target, info, 0, swap)) {
    // ASCII text between code pages that keep it: the conversion's result
    // is the text itself.
    out->setValue(from, remaining, 1, term);
  } else {
    if (conn->applyCodePage(format, value, (int32_t)length, target, &converted, &got, offset, info,
                            0, 0, swap) != 0) {
      ramFree(converted);
      return 1;
    }
    out->setValue(converted, (uint32_t)got, 1, term);
    ramFree(converted);
  }
  // The source bytes behind the characters that fitted, when the cut is the
  // only thing reported.
  if (list == nullptr || list->count <= before || out->buffer == nullptr) return 0;
  VoError *last = list->getLastError();
  if (last == nullptr || !last->isWarning() || last->classNumber != BASE_ERR_TRUNCATED) return 0;
  for (uint32_t i = 0; i < list->count; i++)
    if (!list->getNodeAtPos(i)->isWarning()) return 0;
  uint32_t room = out->bufferLength > (int32_t)term ? (uint32_t)out->bufferLength - term : 0;
  uint32_t chars;
  if (target == InternalWChar && info.appWideType == voWideFourByte)
    chars = room / 4;
  else
    chars = voCharLen(out->buffer, room,
                      target == InternalWChar ? cpOfWide(info.appWideType) : voCPLocale);
  voCPType source = format == InternalWChar ? (voCPType)info.textType : voCPLocale;
  uint32_t consumed = 0;
  for (uint32_t i = 0; i < chars && consumed < remaining; i++) {
    int size = voCharSize(from + consumed, source);
    consumed += size > 0 ? (uint32_t)size : 1;
  }
  if (consumed > remaining) consumed = remaining;
  BaseStmtFields::getDataState(stmt)[BASE_GETDATA_CONSUMED] = (int32_t)consumed;
  BaseStmtFields::consumedBytes(stmt) = consumed;
  return 0;
}

// SQL_NUMERIC_STRUCT from the numeric format.
int InternalToC::toNumeric() {
  alignas(8) char work[sizeof(InternalNumericHeader) + kNumericPrecision + 128];
  InternalNumericHeader *h = (InternalNumericHeader *)work;
  h->approximate = 0;
  uint32_t n = 0;
  if (BaseConvertNum(format, value, length, InternalNumeric, work, &n, kNumericPrecision, scale,
                     TruncSilent, flags) != 0)
    return 1;
  char *digits = internalNumericDigits(h);
  int32_t count = h->digitCount;
  int32_t numericScale = count - h->integerDigits;
  if (conn->usesPositiveScale()) {
    if (numericScale < 0) {
      if (count - numericScale > (int32_t)kNumericPrecision)
        return failConversion(BASE_ERR_OUT_OF_RANGE, CONV_MSG_BUFFER_TOO_SMALL);
      memset(digits + count, '0', (size_t)-numericScale);
      count -= numericScale;
      numericScale = 0;
    }
    if (count > (int32_t)kNumericStructDigits)
      return failConversion(BASE_ERR_OUT_OF_RANGE, CONV_MSG_BUFFER_TOO_SMALL);
  }
  SQL_NUMERIC_STRUCT result;
  memset(&result, 0, sizeof result);
  // More than 39 digits pass 2^128 - 1: the engine refuses them with 34.
  if (BaseConvertNumStringToHexHuge(digits, (uint32_t)count, result.val) != 0) return 1;
  result.precision = (SQLCHAR)count;
  result.scale = (SQLSCHAR)numericScale;
  result.sign = h->negative ? 0 : 1;
  storeFixed(out, &result, sizeof result);
  return 0;
}

int InternalToC::toInterval() {
  int targetCode = mapCTypeToIntervalType(cType);
  char text[kIntervalTextSize + 2];
  const char *source = nullptr;
  uint32_t n = 0;
  if (cType <= SQL_C_INTERVAL_SECOND && format >= InternalTinyInt && format <= InternalNumeric) {
    uint32_t written = 0;
    if (BaseConvertNum(format, value, length, InternalChar, text + 1, &written,
                       columnSize != 0 && columnSize < kIntervalTextSize - 4
                           ? columnSize
                           : kIntervalTextSize - 4,
                       0, TruncWarn, flags) != 0)
      return 1;
    source = text + 1;
    n = written;
  } else if (format == InternalChar) {
    source = (const char *)value;
    n = length < kIntervalTextSize - 2 ? length : kIntervalTextSize - 2;
  } else {
    postConversionError(BASE_ERR_NOT_CONVERTIBLE);
    return 1;
  }
  // The parser reads behind the literal's first quote.
  char literal[kIntervalTextSize + 2];
  if (memchr(source, '\'', n) != nullptr) {
    memcpy(literal, source, n);
    literal[n] = '\0';
  } else {
    literal[0] = '\'';
    memcpy(literal + 1, source, n);
    literal[n + 1] = '\'';
    literal[n + 2] = '\0';
  }
  SQL_INTERVAL_STRUCT result;
  memset(&result, 0, sizeof result);
  int sourceCode = mapSqlTypeToIntervalType(sqlType);
  if (sourceCode != 0 && sourceCode != targetCode) {
    SQL_INTERVAL_STRUCT parsed;
    memset(&parsed, 0, sizeof parsed);
    if (BaseConvertStringToInterval(sourceCode, literal, &parsed) != 0) return 1;
    if (BaseConvertInterval(sourceCode, &parsed, targetCode, &result) != 0) {
      postConversionError(BASE_ERR_NOT_CONVERTIBLE);
      return 1;
    }
  } else if (BaseConvertStringToInterval(targetCode, literal, &result) != 0) {
    return 1;
  }
  storeFixed(out, &result, kIntervalLength);
  return 0;
}

int InternalToC::toGuid() {
  if (out->bufferLength < (int32_t)sizeof(SQLGUID))
    return failConversion(BASE_ERR_OUT_OF_RANGE, CONV_MSG_BUFFER_TOO_SMALL);
  if (format == InternalGuid) {
    storeFixed(out, value, sizeof(SQLGUID));
    return 0;
  }
  if (format != InternalChar) return 1;
  char text[kGuidTextLength + 1];
  uint32_t n = length < kGuidTextLength ? length : kGuidTextLength;
  memcpy(text, value, n);
  text[n] = '\0';
  SQLGUID guid;
  if (n < kGuidTextLength) {
    postConversionError(BASE_ERR_BAD_CHARACTER);
    return 1;
  }
  if (BaseGUIDFromString(text, &guid) != 0) return 1;
  storeFixed(out, &guid, sizeof guid);
  return 0;
}

// SQL_C_BINARY: fixed-size SQL types in their internal format, the rest as
// bytes.
int InternalToC::toBinary() {
  if (!conn->isBinaryCTypeHandled(sqlType) && !isCharSqlType(sqlType) &&
      !isBinarySqlType(sqlType) && sqlType != SQL_GUID) {
    InternalType own = BaseMapSqlTypeToInternalType(sqlType, unsignedFlag);
    uint32_t size =
        own == InternalPackedDecimal ? packedDecimalLength(columnSize) : internalTypeSize(own);
    if (size == 0) {
      postConversionError(BASE_ERR_NOT_CONVERTIBLE);
      return 1;
    }
    if (out->bufferLength < (int32_t)size)
      return failConversion(BASE_ERR_OUT_OF_RANGE, CONV_MSG_BUFFER_TOO_SMALL);
    alignas(8) char work[sizeof(SQL_TIMESTAMP_STRUCT) + 64];
    uint32_t n = 0;
    if (size > sizeof work) return failConversion(BASE_ERR_OUT_OF_RANGE, CONV_MSG_BUFFER_TOO_SMALL);
    if (BaseConvertDateTime(format, value, length, own, work, &n, columnSize, scale, TruncWarn,
                            flags) != 0)
      return 1;
    storeFixed(out, work, size);
    return 0;
  }
  if (sqlType == SQL_GUID && length > (uint32_t)(out->bufferLength > 0 ? out->bufferLength : 0))
    return failConversion(BASE_ERR_OUT_OF_RANGE, CONV_MSG_BUFFER_TOO_SMALL);
  return handOver();
}

int InternalToC::run() {
  if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR) {
    if (isNumberSql(sqlType)) return numberText();
    if (isDateTimeSqlType(sqlType)) return dateText();
    if (isBinarySqlType(sqlType)) return binaryText();
    if (sqlType == SQL_GUID && format == InternalGuid) return guidText();
    if (isWideCharSqlType(sqlType) && format != InternalChar) format = InternalWChar;
    return handOver();
  }
  switch (cType) {
    case SQL_C_BINARY: return toBinary();
    case SQL_C_NUMERIC: return toNumeric();
    case SQL_C_GUID: return toGuid();
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP: {
      InternalType target = cType == SQL_C_TYPE_DATE   ? InternalDate
                            : cType == SQL_C_TYPE_TIME ? InternalTime
                                                       : InternalTimestamp;
      alignas(8) char step[sizeof(SQL_TIMESTAMP_STRUCT)];
      alignas(8) char result[sizeof(SQL_TIMESTAMP_STRUCT)];
      const void *v = value;
      uint32_t n = length;
      if (format == InternalChar && isDateTimeSqlType(sqlType)) {
        InternalType own = sqlType == SQL_TYPE_DATE   ? InternalDate
                           : sqlType == SQL_TYPE_TIME ? InternalTime
                                                      : InternalTimestamp;
        if (own != target) {
          if (BaseConvertDateTime(format, value, length, own, step, &n, 0, 0, TruncWarn, flags) !=
              0)
            return 1;
          v = step;
          format = own;
        }
      }
      uint32_t written = 0;
      if (BaseConvertDateTime(format, v, n, target, result, &written, 0, scale, TruncWarn, flags) !=
          0)
        return 1;
      storeFixed(out, result, internalTypeSize(target));
      return 0;
    }
    default: break;
  }
  if (mapCTypeToIntervalType(cType) != 0) return toInterval();
  InternalType target;
  int isUnsigned =
      unsignedFlag && (cType == SQL_C_LONG || cType == SQL_C_SHORT || cType == SQL_C_TINYINT);
  if (BaseMapCTypeToInternalType(cType, isUnsigned, &target) != 0) {
    postConversionError(BASE_ERR_NOT_CONVERTIBLE);
    return 1;
  }
  if (target == format && isPlainNumber(format) && length >= internalTypeSize(format)) {
    // The application's type is the value's own: its bytes as they stand.
    storeFixed(out, value, internalTypeSize(format));
    return 0;
  }
  alignas(8) char result[16];
  uint32_t written = 0;
  if (BaseConvertDateTime(format, value, length, target, result, &written, columnSize, scale,
                          TruncWarn, flags) != 0)
    return 1;
  storeFixed(out, result, internalTypeSize(target));
  return 0;
}

// Appends message `message` with `number` to every diagnostic of list from
// position pos on.
void tagPosted(VoErrorList *list, uint32_t pos, uint16_t message, uint16_t number);
inline void tagDiagnostics(VoErrorList *list, uint32_t pos, uint16_t message, uint16_t number) {
  // Most conversions post nothing: the catalogue is read only for a tag.
  if (list == nullptr || pos >= list->count) return;
  tagPosted(list, pos, message, number);
}

// tagDiagnostics' work when something was posted.
__attribute__((noinline)) void tagPosted(VoErrorList *list, uint32_t pos, uint16_t message,
                                         uint16_t number) {
  char text[BASE_TEXT_BUFFER];
  winGetString(text, message);
  for (uint32_t i = pos; i < list->count; i++) {
    VoError *e = list->getNodeAtPos(i);
    if (e == nullptr || e->isStatic()) continue;
    e->appendText(text);
    e->message.paramCount = 0;
    *e << (uint32_t)number;
  }
}

uint32_t countOf(const VoErrorList *list) { return list != nullptr ? list->count : 0; }

// What every value of a column shares (see BaseToCSetUp).
void setUpConversion(BaseToCSetUp *c, BaseStatement *stmt, int16_t sqlType, uint32_t columnSize,
                     int16_t scale, uint16_t unsignedFlag, int16_t cType, InternalType format,
                     uint16_t unicodeFlag) {
  c->stmt = stmt;
  c->conn = stmt->getConnection();
  c->flags = conversionFlags(c->conn->odbc2Behaviour(), false);
  c->info = c->conn->getUnicodeInfo();
  c->format = foldInternalType(format, unicodeFlag, c->info, c->swap);
  if (cType == SQL_C_BINARY) unicodeFlag = 0;
  // Wide text for a C type that is not text is read as narrow text; text C
  // types keep it, so that SQL_C_CHAR gets it converted.
  if (cType != SQL_C_WCHAR && cType != SQL_C_BINARY && cType != SQL_C_CHAR &&
      c->format == InternalWChar)
    c->format = InternalChar;
  c->unicodeFlag = unicodeFlag;
  c->sqlType = sqlType;
  c->columnSize = columnSize;
  c->scale = scale;
  c->unsignedFlag = unsignedFlag;
  c->cType = cType;
}

// One value with a set-up made beforehand.
int convertSetUp(const BaseToCSetUp &setUp, VoErrorList *knownList, BaseOutString *out,
                 const void *value, uint32_t length) {
  InternalToC c;
  static_cast<BaseToCSetUp &>(c) = setUp;
  c.knownList = knownList;
  BaseStatement *stmt = setUp.stmt;
  c.offset = (uint32_t)BaseStmtFields::getDataState(stmt)[BASE_GETDATA_POSITION];
  BaseStmtFields::getDataState(stmt)[BASE_GETDATA_CONSUMED] = 0;
  BaseStmtFields::consumedBytes(stmt) = 0;
  c.out = out;
  c.value = value;
  c.length = length;
  return c.run();
}

// The SQL side of a result column from its implementation row record.
void setUpColumn(BaseToCSetUp *c, BaseStatement *stmt, const BaseRecord *r, int16_t cType,
                 InternalType format, uint16_t unicodeFlag) {
  setUpConversion(c, stmt, r->conciseType,
                  BaseColumnSize(r->conciseType, (uint32_t)r->length, (uint32_t)r->precision),
                  r->scale, (r->recordFlags & BASE_REC_UNSIGNED) != 0, cType, format, unicodeFlag);
}

}  // namespace

int BaseConvertInternalToC(BaseStatement *stmt, int16_t sqlType, uint32_t columnSize, int16_t scale,
                           uint16_t unsignedFlag, int16_t cType, BaseOutString *out,
                           const void *value, uint32_t length, InternalType format,
                           uint16_t unicodeFlag) {
  BaseToCSetUp setUp;
  setUpConversion(&setUp, stmt, sqlType, columnSize, scale, unsignedFlag, cType, format,
                  unicodeFlag);
  return convertSetUp(setUp, nullptr, out, value, length);
}

int convertInternalToC(BaseStatement *stmt, uint16_t column, int16_t cType, BaseOutString *out,
                       const void *value, uint32_t length, InternalType format,
                       uint16_t unicodeFlag) {
  BaseRecord *r = stmt->getIrd() != nullptr ? stmt->getIrd()->getRecord(column) : nullptr;
  if (r == nullptr) {
    postConversionError(BASE_ERR_NOT_CONVERTIBLE);
    return 1;
  }
  // The list is looked up once for the value's diagnostics and their tags.
  VoErrorList *list = VoErrorKeeper::getCurrentList();
  uint32_t pos = countOf(list);
  BaseToCSetUp setUp;
  setUpColumn(&setUp, stmt, r, cType, format, unicodeFlag);
  int rc = convertSetUp(setUp, list, out, value, length);
  tagDiagnostics(list, pos, CONV_MSG_COLUMN_NUMBER, column);
  return rc;
}

namespace {

// The ways of a planned value that skip InternalToC's dispatch: the same
// steps run() takes for such a column, decided once.
enum PlanShortcut : uint8_t {
  PLAN_GENERAL = 0,
  PLAN_COPY,       // a number into its own C type: its bytes
  PLAN_DATE_TIME,  // a date, time or timestamp value into a date-time C type
  PLAN_TEXT,       // narrow text into SQL_C_CHAR
};

// The shortcut of a set-up, with the fixed-size target it writes.
uint8_t shortcutOf(const BaseToCSetUp &c, InternalType *target) {
  switch (c.cType) {
    case SQL_C_CHAR: return isNarrowCharSqlType(c.sqlType) ? PLAN_TEXT : PLAN_GENERAL;
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP:
      if (c.format == InternalChar) return PLAN_GENERAL;
      *target = c.cType == SQL_C_TYPE_DATE   ? InternalDate
                : c.cType == SQL_C_TYPE_TIME ? InternalTime
                                             : InternalTimestamp;
      // A value in the target's own format is copied as it stands.
      return c.format == *target ? PLAN_COPY : PLAN_DATE_TIME;
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
    case SQL_C_NUMERIC:
    case SQL_C_GUID: return PLAN_GENERAL;
    default: break;
  }
  if (mapCTypeToIntervalType(c.cType) != 0) return PLAN_GENERAL;
  const int isUnsigned = c.unsignedFlag && (c.cType == SQL_C_LONG || c.cType == SQL_C_SHORT ||
                                            c.cType == SQL_C_TINYINT);
  if (BaseMapCTypeToInternalType(c.cType, isUnsigned, target) != 0 || *target != c.format ||
      !isPlainNumber(c.format))
    return PLAN_GENERAL;
  return PLAN_COPY;
}

// storeFixed's length targets: the size, and 0 into an indicator.
void storeFixedLength(BaseOutString *out, uint32_t size) {
  if (out->length32 != nullptr)
    *out->length32 = (SQLINTEGER)size;
  else if (out->length16 != nullptr)
    *out->length16 = (SQLSMALLINT)size;
  else if (out->length64 != nullptr)
    *out->length64 = (SQLLEN)size;
  if (out->indicator != nullptr)
    *out->indicator = 0;
  else if (out->indicator2 != nullptr)
    *out->indicator2 = 0;
}

// Copies a fixed-size value: the common sizes with a constant length.
void copyFixed(char *to, const void *from, uint8_t size) {
  switch (size) {
    case sizeof(int32_t): memcpy(to, from, sizeof(int32_t)); return;
    case sizeof(double): memcpy(to, from, sizeof(double)); return;
    case sizeof(SQL_TIMESTAMP_STRUCT): memcpy(to, from, sizeof(SQL_TIMESTAMP_STRUCT)); return;
    default: memcpy(to, from, size); return;
  }
}

// The value's way through a shortcut: 0 or 1 as run() gives, or -1 when
// the value needs the general way after all (nothing written then).
int runShortcut(const BaseToCPlan *plan, BaseOutString *out, const void *value, uint32_t length) {
  const BaseToCSetUp &c = plan->setUp;
  switch (plan->shortcut) {
    case PLAN_COPY:
      if (length < plan->fixedSize) return -1;
      if (out->buffer != nullptr) copyFixed(out->buffer, value, plan->fixedSize);
      storeFixedLength(out, plan->fixedSize);
      return 0;
    case PLAN_DATE_TIME: {
      alignas(8) char result[sizeof(SQL_TIMESTAMP_STRUCT)];
      uint32_t written = 0;
      if (BaseConvertDateTime(c.format, value, length, plan->target, result, &written, 0, c.scale,
                              TruncWarn, c.flags) != 0)
        return 1;
      if (out->buffer != nullptr) memcpy(out->buffer, result, plan->fixedSize);
      storeFixedLength(out, plan->fixedSize);
      return 0;
    }
    case PLAN_TEXT: {
      // A piece behind an earlier one, and text the code pages change or
      // the buffer cuts, take the general way (which counts the cut).
      if (BaseStmtFields::getDataState(c.stmt)[BASE_GETDATA_POSITION] != 0) return -1;
      if (plan->textConverts) {
        // Forms whose ASCII stays as it is (prepare): only the text's bytes
        // are left to check.
        if (out->buffer != nullptr &&
            (out->bufferLength < 0 || (uint64_t)length + 1 > (uint64_t)out->bufferLength))
          return -1;
        if (value == nullptr || !baseAsciiOnly(value, length)) return -1;
      }
      out->setValue(value, length, 1, 1, plan->textConverts ? 0 : c.swap);
      return 0;
    }
    default: return -1;
  }
}

}  // namespace

int BaseToCPlanPrepare(BaseToCPlan *plan, BaseStatement *stmt, uint16_t column, int16_t cType,
                       InternalType format, uint16_t unicodeFlag) {
  plan->ready = 0;
  BaseRecord *r = stmt->getIrd() != nullptr ? stmt->getIrd()->getRecord(column) : nullptr;
  if (r == nullptr) return 1;
  setUpColumn(&plan->setUp, stmt, r, cType, format, unicodeFlag);
  plan->column = column;
  plan->cType = cType;
  plan->source = format;
  plan->sourceUnicode = unicodeFlag;
  plan->target = InternalChar;
  plan->shortcut = shortcutOf(plan->setUp, &plan->target);
  const BaseToCSetUp &c = plan->setUp;
  plan->textConverts = plan->shortcut == PLAN_TEXT && c.unicodeFlag && c.format != InternalChar;
  // Text between forms that may change ASCII always takes the general way.
  if (plan->textConverts &&
      !baseTextPairKeepsAscii(c.conn, c.format, InternalChar, c.info, 0, c.swap))
    plan->shortcut = PLAN_GENERAL;
  plan->fixedSize = plan->shortcut == PLAN_COPY || plan->shortcut == PLAN_DATE_TIME
                        ? (uint8_t)internalTypeSize(plan->shortcut == PLAN_COPY ? plan->setUp.format
                                                                                : plan->target)
                        : 0;
  plan->ready = 1;
  return 0;
}

namespace {

// BaseToCPlanRun past a whole fixed-size copy.
__attribute__((noinline)) int runPlanned(const BaseToCPlan *plan, BaseOutString *out,
                                         const void *value, uint32_t length) {
  const uint32_t pos = countOf(plan->list);
  int rc = plan->shortcut != PLAN_GENERAL ? runShortcut(plan, out, value, length) : -1;
  if (rc >= 0) {
    BaseStatement *stmt = plan->setUp.stmt;
    BaseStmtFields::getDataState(stmt)[BASE_GETDATA_CONSUMED] = 0;
    BaseStmtFields::consumedBytes(stmt) = 0;
  } else {
    rc = convertSetUp(plan->setUp, plan->list, out, value, length);
  }
  tagDiagnostics(plan->list, pos, CONV_MSG_COLUMN_NUMBER, plan->column);
  return rc;
}

}  // namespace

int BaseToCPlanRun(const BaseToCPlan *plan, BaseOutString *out, const void *value,
                   uint32_t length) {
  // A whole value copied as its bytes stand posts nothing: no diagnostics
  // to count or tag.
  BaseStatement *stmt = plan->setUp.stmt;
  if (plan->shortcut == PLAN_COPY && length >= plan->fixedSize) {
    if (out->buffer != nullptr) copyFixed(out->buffer, value, plan->fixedSize);
    storeFixedLength(out, plan->fixedSize);
  } else if (plan->shortcut == PLAN_TEXT && out->buffer != nullptr && out->bufferLength > 0 &&
             (uint64_t)length + 1 <= (uint64_t)out->bufferLength &&
             BaseStmtFields::getDataState(stmt)[BASE_GETDATA_POSITION] == 0 &&
             (plan->textConverts ? value != nullptr && baseAsciiOnly(value, length)
                                 : plan->setUp.swap == 0)) {
    // Text that fits with its terminator, as setValue writes it.
    if (length > 0) memmove(out->buffer, value, length);
    out->buffer[length] = '\0';
    storeFixedLength(out, length);
  } else {
    return runPlanned(plan, out, value, length);
  }
  BaseStmtFields::getDataState(stmt)[BASE_GETDATA_CONSUMED] = 0;
  BaseStmtFields::consumedBytes(stmt) = 0;
  return 0;
}

int convertInternalToCHuge(BaseStatement *stmt, uint16_t column, int16_t cType, BaseOutString *out,
                           const void *value, uint32_t length, InternalType format) {
  return convertInternalToC(stmt, column, cType, out, value, length, format, 0);
}

int convertInternalToC(BaseStatement *stmt, uint16_t parameter, const void *value, int32_t length,
                       InternalType format) {
  BaseAXD *apd = (BaseAXD *)stmt->getApd();
  BaseAXDRecord *a = apd != nullptr ? (BaseAXDRecord *)apd->getRecord(parameter) : nullptr;
  BaseIPDRecord *p =
      stmt->getIpd() != nullptr ? (BaseIPDRecord *)stmt->getIpd()->getRecord(parameter) : nullptr;
  if (a == nullptr || p == nullptr || a->dataPtr == nullptr) return 0;
  a->bumpUpDataPtr(apd->bindType, stmt->getParamRow());
  int16_t cType = p->getCType();
  voCPType cp = cType == SQL_C_WCHAR ? (voCPType)BaseStmtFields::wideCodePage(stmt) : voCPLocale;
  BaseOutString out(a->dataPtr, a->octetLength, nullptr, nullptr, cp);
  // The record's SQLLEN targets: the length, and the indicator when it is a
  // place of its own.
  out.length64 = a->octetLengthPtr;
  out.indicator = a->indicatorPtr != a->octetLengthPtr ? a->indicatorPtr : nullptr;
  int rc;
  if (length == SQL_NULL_DATA) {
    if (out.length64 == nullptr && out.indicator != nullptr) {
      out.length64 = out.indicator;
      out.indicator = nullptr;
    }
    rc =
        out.setNull(cType == SQL_C_WCHAR && BaseStmtFields::wideCodePage(stmt) == voCPUCS2 ? 2 : 1);
  } else {
    uint32_t pos = countOf(VoErrorKeeper::getCurrentList());
    rc = BaseConvertInternalToC(
        stmt, p->conciseType,
        BaseColumnSize(p->conciseType, (uint32_t)p->length, (uint32_t)p->precision), p->scale,
        (p->recordFlags & BASE_REC_UNSIGNED) != 0, cType, &out, value, (uint32_t)length, format, 1);
    addParameterNumber2(stmt, pos, VoErrorKeeper::getCurrentList(), parameter);
  }
  a->bumpBackDataPtr(apd->bindType, stmt->getParamRow());
  return rc;
}

int addParameterNumber2(BaseStatement *stmt, uint32_t firstPos, VoErrorList *list, uint16_t n) {
  // Nothing posted since firstPos: no phrase to read, nothing to tag.
  if (list == nullptr || firstPos >= list->count) return 0;
  // The phrase as the driver words it, split at the sentinel into a head
  // and a tail.
  char resource[BASE_TEXT_BUFFER];
  char head[BASE_TEXT_BUFFER] = "";
  char tail[BASE_TEXT_BUFFER] = "";
  resource[0] = '\0';
  if (stmt->getConnection()->getDriverResourceStr(CONV_MSG_PARAMETER_NUMBER, resource) == 0 &&
      resource[0] != '\0') {
    VoParamString phrase;
    if (phrase.initialize(resource) == 0 && phrase.setParam(kParameterSentinel) == 0 &&
        phrase.data != nullptr && phrase.length < sizeof head) {
      char text[BASE_TEXT_BUFFER];
      memcpy(text, phrase.data, phrase.length);
      text[phrase.length] = '\0';
      const char *at = strstr(text, kParameterSentinelText);
      size_t sentinel = strlen(kParameterSentinelText);
      if (at == nullptr) {
        strcpy(head, text);
      } else if (at == text) {
        strcpy(head, text + sentinel);
      } else {
        memcpy(head, text, (size_t)(at - text));
        head[at - text] = '\0';
        strcpy(tail, at + sentinel);
      }
    }
  }
  bool built = head[0] != '\0';
  char text[BASE_TEXT_BUFFER];
  winGetString(text, CONV_MSG_PARAMETER_NUMBER);
  for (uint32_t i = firstPos; i < list->count; i++) {
    VoError *e = list->getNodeAtPos(i);
    if (e == nullptr || e->isStatic()) continue;
    if (built) {
      const char *message = e->getErrorText();
      const char *h = message != nullptr ? strstr(message, head) : nullptr;
      if (h != nullptr && strstr(h + strlen(head), tail) != nullptr) continue;
    }
    e->appendText(text);
    e->message.paramCount = 0;
    *e << (uint32_t)n;
  }
  return 0;
}
