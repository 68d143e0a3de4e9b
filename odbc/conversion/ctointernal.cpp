// Application values (bound parameters, SQLSetPos and data at execution)
// into the internal format the driver sends: the value's own format from
// its C type, then what the SQL type asks for.
#include <string.h>

#include "foundation/ramfree.h"
#include "foundation/vochar.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/conversion/convert.h"
#include "odbc/conversion/datetime.h"
#include "odbc/conversion/numengine.h"
#include "odbc/statement/basestmt.h"
#include "odbc/statement/basestmtfields.h"

namespace {

// Characters of the text forms written for wanted character formats.
constexpr uint32_t kMaxTextChars = 256;
// Digits of an SQL_NUMERIC_STRUCT's value.
constexpr uint32_t kNumericWorkDigits = 80;
// The output capacity of a caller that does not know it.
constexpr uint32_t kUnknownCapacity = UINT32_MAX;
// Fraction digits of dates written into character columns.
constexpr int16_t kInputFractionDigits = 9;
// Characters of a date, and where a timestamp literal's time part starts.
constexpr uint32_t kDateChars = 10;
constexpr uint32_t kLiteralTimeStart = 11;
constexpr uint32_t kTimeChars = 8;
constexpr uint32_t kTimestampLiteralMin = 18;

bool isNumberFormat(InternalType f) {
  return (f >= InternalBit && f <= InternalUBigInt) || f == InternalPackedDecimal ||
         f == InternalNumeric || f == InternalReal || f == InternalDouble;
}
bool isDateFormat(InternalType f) {
  return f == InternalDate || f == InternalTime || f == InternalTimestamp ||
         f == InternalTimeFraction;
}
bool isTextFormat(InternalType f) { return f == InternalChar || f == InternalWChar; }

// The expected length and format of SQL_C_BINARY bytes for an SQL type.
struct BinaryShape {
  InternalType format;
  uint32_t expected;
  bool lengthFree;  // character and binary types: longer input is truncation
};

BinaryShape binaryShape(int16_t sqlType, uint32_t &columnSize, bool isUnsigned) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return {InternalChar, columnSize, true};
    case SQL_NUMERIC:
    case SQL_DECIMAL: return {InternalPackedDecimal, packedDecimalLength(columnSize), false};
    case SQL_INTEGER: return {isUnsigned ? InternalUInteger : InternalInteger, 4, false};
    case SQL_SMALLINT: return {isUnsigned ? InternalUSmallInt : InternalSmallInt, 2, false};
    case SQL_FLOAT:
    case SQL_DOUBLE: return {InternalDouble, 8, false};
    case SQL_REAL: return {InternalReal, 4, false};
    case SQL_TYPE_DATE: return {InternalDate, 6, false};
    case SQL_TYPE_TIME: return {InternalTime, 6, false};
    case SQL_TYPE_TIMESTAMP: return {InternalTimestamp, 16, false};
    case SQL_GUID: return {InternalGuid, 16, false};
    case SQL_BIT:
    case SQL_TINYINT: return {isUnsigned ? InternalUTinyInt : InternalTinyInt, 1, false};
    case SQL_BIGINT:
      columnSize = isUnsigned ? 20 : 19;
      return {isUnsigned ? InternalUBigInt : InternalBigInt, 8, false};
    default: return {InternalBinary, columnSize, true};
  }
}

// One conversion's state: the flag word, the folded info, buffers it owns.
struct CToInternal {
  BaseStatement *stmt;
  BaseConnection *conn;
  uint16_t flags;
  voUnicodeInfo info;
  int swap = 0;
  uint16_t unicodeFlag;
  InternalType wanted;
  int16_t sqlType;
  uint32_t columnSize;
  int16_t digits;
  void *out;
  uint32_t capacity = kUnknownCapacity;  // bytes of out
  uint32_t reserve = 0;                  // terminator bytes written behind a text result
  uint32_t length = 0;                   // bytes of the result in out
  void *codePageText = nullptr;
  int16_t cType;
  uint16_t unsignedFlag;
  // The value in its own format, as it was read.
  InternalType fmt = InternalBinary;
  const void *src = nullptr;
  uint32_t n = 0;
  bool codePageStep = false;
  bool binaryCopied = false;  // the finishing NUL rule of character results
  alignas(8) char work[sizeof(InternalNumericHeader) + kNumericWorkDigits + kIntervalTextSize];
  SQL_INTERVAL_STRUCT interval;
  bool intervalValue = false;

  ~CToInternal() { ramFree(codePageText); }

  bool odbc2() const { return (flags & ConvFlagOdbc2) != 0; }
  bool charSql() const { return isCharSqlType(sqlType); }

  // The text format numbers and dates are written in for wanted 19.
  InternalType textTarget() const {
    if (wanted != InternalWChar) return InternalChar;
    if (info.textType == voCPUCS2) return InternalUCS2;
    if (info.textType == voCPUTF8) return InternalUTF8;
    return InternalChar;
  }
  uint32_t textBytes(uint32_t chars, InternalType target) const {
    return chars * textUnitSize(target);
  }

  // Bytes of out a result may take: the capacity less the terminator.
  uint32_t room() const { return capacity > reserve ? capacity - reserve : 0; }
  // Whether a result of `bytes` fits out; error 32 when not.
  bool fits(uint32_t bytes) const {
    if (bytes <= room()) return true;
    postConversionError(BASE_ERR_RIGHT_TRUNCATION);
    return false;
  }
  // A text target's maximum held to the room of out.
  uint32_t roomFor(uint32_t maximum) const { return maximum < room() ? maximum : room(); }

  int num(InternalType from, const void *src, uint32_t srcLen, InternalType to, void *target,
          uint32_t maximum, int16_t scale) {
    return BaseConvertNum(from, src, srcLen, to, target, &length, maximum, scale, TruncInputRules,
                          flags);
  }
  int dateTime(InternalType from, const void *src, uint32_t srcLen, InternalType to, void *target,
               uint32_t maximum, int16_t scale) {
    return BaseConvertDateTime(from, src, srcLen, to, target, &length, maximum, scale,
                               TruncInputRules, flags);
  }
  // Format 12 into out through a buffer of the engine's longest value: its
  // digits are known only once written.
  int numericOut(InternalType from, const void *src, uint32_t srcLen, uint16_t approximate,
                 uint32_t precision, int16_t scale) {
    alignas(8) char numeric[sizeof(InternalNumericHeader) + kMaxNumberDigits];
    ((InternalNumericHeader *)numeric)->approximate = approximate;
    if (num(from, src, srcLen, InternalNumeric, numeric, precision, scale) != 0) return 1;
    return copy(numeric, length);
  }
  // The engines into out, every write held to its room: text by its
  // maximum, fixed forms checked before.
  bool fitsForm(InternalType to, uint32_t maximum) const {
    uint32_t size =
        to == InternalPackedDecimal ? packedDecimalLength(maximum) : internalTypeSize(to);
    return fits(size);
  }
  int numOut(InternalType from, const void *src, uint32_t srcLen, InternalType to, uint32_t maximum,
             int16_t scale) {
    if (textUnitSize(to) != 0) return num(from, src, srcLen, to, out, roomFor(maximum), scale);
    if (to == InternalNumeric) return numericOut(from, src, srcLen, 0, maximum, scale);
    if (!fitsForm(to, maximum)) return 1;
    return num(from, src, srcLen, to, out, maximum, scale);
  }
  int dateOut(InternalType from, const void *src, uint32_t srcLen, InternalType to,
              uint32_t maximum, int16_t scale) {
    if (textUnitSize(to) != 0) return dateTime(from, src, srcLen, to, out, roomFor(maximum), scale);
    if (to == InternalNumeric) return numericOut(from, src, srcLen, 0, maximum, scale);
    if (!fitsForm(to, maximum)) return 1;
    return dateTime(from, src, srcLen, to, out, maximum, scale);
  }
  int copy(const void *src, uint32_t n) {
    if (!fits(n)) return 1;
    memmove(out, src, n);
    length = n;
    return 0;
  }
  // Text too long for its column: error 32 for ODBC 3, else warning 4 and
  // the text cut to `keep` bytes. 0 to go on with *n updated.
  int longText(uint32_t *n, uint32_t keep) {
    if (!odbc2()) {
      postConversionError(BASE_ERR_RIGHT_TRUNCATION);
      return 1;
    }
    postConversionError(BASE_ERR_TRUNCATED, 0, ErrTypeWarning);
    *n = keep;
    return 0;
  }
};

// The part of a literal between its first two single quotes, when it has two.
void betweenQuotes(const char **text, uint32_t *n) {
  const char *first = (const char *)memchr(*text, '\'', *n);
  if (first == nullptr) return;
  const char *second = (const char *)memchr(first + 1, '\'', *n - (uint32_t)(first + 1 - *text));
  if (second == nullptr) return;
  *text = first + 1;
  *n = (uint32_t)(second - first - 1);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Upper-case hexadecimal text of n bytes into text (2n characters).
void toHex(const uint8_t *bytes, uint32_t n, char *text) {
  for (uint32_t i = n; i-- > 0;) {
    uint8_t b = bytes[i];  // text may overlay bytes
    text[2 * i] = kHexDigits[b >> 4];
    text[2 * i + 1] = kHexDigits[b & 0xF];
  }
}

// Bytes of the character at text in a form of type, at most left: UTF-8's
// four-byte characters too, which voCharSize takes byte by byte.
uint32_t characterBytes(const char *text, uint32_t left, voCPType type) {
  constexpr uint8_t kUtf8Lead4First = 0xF0, kUtf8Lead4Last = 0xF7;
  constexpr uint32_t kUtf8Lead4Bytes = 4, kUcs2Bytes = 2;
  uint8_t lead = (uint8_t)*text;
  uint32_t size = type == voCPUCS2 ? kUcs2Bytes
                  : type == voCPUTF8 && lead >= kUtf8Lead4First && lead <= kUtf8Lead4Last
                      ? kUtf8Lead4Bytes
                      : (uint32_t)voCharSize(text, type);
  return size == 0 ? 1 : size < left ? size : left;
}

// Whether text of n bytes has more characters than limit; *keep then holds
// the bytes of its first limit characters.
bool charactersBeyond(const char *text, uint32_t n, voCPType type, uint32_t limit, uint32_t *keep) {
  uint32_t at = 0;
  for (uint32_t k = 0; k < limit && at < n; k++) at += characterBytes(text + at, n - at, type);
  *keep = at;
  return at < n;
}

// Validation of the C date and time structures.
bool validTime(uint32_t h, uint32_t m, uint32_t s) { return h <= 23 && m <= 59 && s <= 59; }

// ------------------------------------------------ the value in its own format

// SQL_C_BINARY bytes the connection takes as they are: copied, text too
// long for its column cut or refused.
int copyHandledBinary(CToInternal &c) {
  if (c.n > c.room() && c.longText(&c.n, c.room()) != 0) return 1;
  if (c.copy(c.src, c.n) != 0) return 1;
  c.binaryCopied = true;
  return 0;
}

// SQL_C_BINARY bytes in the SQL type's own format: their length is the
// format's, or at most the column's for character and binary types.
int readBinary(CToInternal &c) {
  BinaryShape shape = binaryShape(c.sqlType, c.columnSize, c.unsignedFlag != 0);
  c.fmt = shape.format;
  if (isWideCharSqlType(c.sqlType)) c.codePageStep = false;
  if (c.n > shape.expected) {
    if (!shape.lengthFree) {
      postConversionError(BASE_ERR_OUT_OF_RANGE, CONV_MSG_BINARY_LENGTH) << shape.expected << c.n;
      return 1;
    }
    if (c.longText(&c.n, shape.expected) != 0) return 1;
  } else if (c.n < shape.expected && !shape.lengthFree &&
             (c.wanted != InternalNumeric || shape.format != InternalPackedDecimal)) {
    // Only packed decimal has fewer digits in fewer bytes; every other
    // fixed form would be read whole, behind the value.
    postConversionError(BASE_ERR_OUT_OF_RANGE, CONV_MSG_BINARY_LENGTH) << shape.expected << c.n;
    return 1;
  }
  return 0;
}

// An interval structure: its text for character and exact number columns,
// else the structure itself for an interval column.
int readInterval(CToInternal &c, const void *value) {
  int code = mapCTypeToIntervalType(c.cType);
  int16_t t = c.sqlType;
  if (isNarrowCharSqlType(t) || t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_INTEGER ||
      t == SQL_SMALLINT || t == SQL_BIGINT || t == SQL_TINYINT) {
    if (BaseConvertIntervalToString(code, (const SQL_INTERVAL_STRUCT *)value, c.work,
                                    (int32_t)c.columnSize, c.digits) != 0)
      return 1;
    c.fmt = InternalChar;
    c.src = c.work;
    c.n = (uint32_t)strlen(c.work);
  } else {
    memcpy(&c.interval, value, sizeof c.interval);
    c.intervalValue = true;
  }
  return 0;
}

// An SQL_NUMERIC_STRUCT as format 12 in the work buffer.
void readNumericStruct(CToInternal &c, const void *value) {
  const SQL_NUMERIC_STRUCT *num = (const SQL_NUMERIC_STRUCT *)value;
  InternalNumericHeader *h = (InternalNumericHeader *)c.work;
  char *digitText = internalNumericDigits(h);
  BaseConvertHexHugeToNumString(num->val, digitText);
  uint32_t count = (uint32_t)strlen(digitText);
  h->digitCount = (uint16_t)count;
  h->integerDigits = (int16_t)((int32_t)count - num->scale);
  h->negative = num->sign == 0 ? 1 : 0;
  h->approximate = 0;
  c.src = c.work;
  c.n = (uint32_t)sizeof *h + count;
}

// A date, time or timestamp structure, refused when a field is out of its
// range: a datetime overflow for character columns and ODBC 2 applications,
// else a bad datetime (always for a timestamp's date part).
int readDateTimeStruct(CToInternal &c, const void *value) {
  bool late = c.charSql() || c.odbc2();
  if (c.cType == SQL_C_TYPE_TIME) {
    const SQL_TIME_STRUCT *t = (const SQL_TIME_STRUCT *)value;
    if (!validTime(t->hour, t->minute, t->second)) {
      postConversionError(late ? BASE_ERR_DATETIME_OVERFLOW : BASE_ERR_BAD_DATETIME);
      return 1;
    }
  } else {
    const SQL_DATE_STRUCT *d = (const SQL_DATE_STRUCT *)value;
    if (!BaseIsValidDate(d->year, d->month, d->day)) {
      bool dateLate = c.cType == SQL_C_TYPE_DATE && late;
      postConversionError(dateLate ? BASE_ERR_DATETIME_OVERFLOW : BASE_ERR_BAD_DATETIME);
      return 1;
    }
    if (c.cType == SQL_C_TYPE_TIMESTAMP) {
      const SQL_TIMESTAMP_STRUCT *t = (const SQL_TIMESTAMP_STRUCT *)value;
      if (!validTime(t->hour, t->minute, t->second) || t->fraction > 999999999u) {
        postConversionError(late ? BASE_ERR_DATETIME_OVERFLOW : BASE_ERR_BAD_DATETIME);
        return 1;
      }
    }
  }
  c.n = internalTypeSize(c.fmt);
  return 0;
}

// The value in the format of its C type: c.fmt, c.src and c.n.
int readValue(CToInternal &c, const void *value, int32_t valueLength) {
  if (c.cType == SQL_C_BINARY) return readBinary(c);
  if (mapCTypeToIntervalType(c.cType) != 0) return readInterval(c, value);
  if (BaseMapCTypeToInternalType(c.cType, c.unsignedFlag, &c.fmt) != 0) {
    postConversionError(BASE_ERR_NOT_CONVERTIBLE);
    return 1;
  }
  if (c.cType == SQL_C_NUMERIC) {
    readNumericStruct(c, value);
  } else if (c.cType == SQL_C_TYPE_DATE || c.cType == SQL_C_TYPE_TIMESTAMP ||
             c.cType == SQL_C_TYPE_TIME) {
    return readDateTimeStruct(c, value);
  } else if (!isTextFormat(c.fmt)) {
    c.n = internalTypeSize(c.fmt);
  } else if (valueLength == SQL_NTS) {
    c.n = c.fmt == InternalChar ? (uint32_t)strlen((const char *)value)
                                : baseWideNtsBytes(value, c.info);
  }
  return 0;
}

// Wide text for a column that is not wide: narrow text first.
int narrowWideText(CToInternal &c) {
  if (!c.unicodeFlag || c.cType != SQL_C_WCHAR || isWideCharSqlType(c.sqlType)) return 0;
  int32_t got = 0;
  if (c.conn->applyCodePage(InternalWChar, c.src, (int32_t)c.n, InternalChar, &c.codePageText, &got,
                            c.info, 1, 0, 0) != 0)
    return 1;
  BaseStmtFields::consumedBytes(c.stmt) = c.n;
  c.src = c.codePageText;
  c.n = (uint32_t)got;
  c.fmt = InternalChar;
  c.codePageStep = false;
  return 0;
}

// ------------------------------------------ the format the SQL type asks for

// A GUID's text and its NUL into out.
int guidText(CToInternal &c) {
  if (!c.fits(kGuidTextLength + 1)) return 1;
  BaseStringFromGUID(*(const SQLGUID *)c.src, (char *)c.out);
  c.length = kGuidTextLength + 1;
  c.binaryCopied = true;
  return 0;
}

// Character columns that are not wide: text as it is, held to the column;
// numbers, dates and GUIDs written as text.
int toNarrowText(CToInternal &c) {
  if (isTextFormat(c.fmt) || c.fmt == InternalBinary) {
    uint32_t keep = c.roomFor(c.columnSize);
    if (c.n > keep && c.longText(&c.n, keep) != 0) return 1;
    return c.copy(c.src, c.n);
  }
  if (isNumberFormat(c.fmt)) {
    InternalType t = c.textTarget();
    return c.numOut(c.fmt, c.src, c.n, t, c.textBytes(c.columnSize, t), c.digits);
  }
  if (isDateFormat(c.fmt)) {
    InternalType t = c.textTarget();
    return c.dateOut(c.fmt, c.src, c.n, t, c.textBytes(c.columnSize, t), kInputFractionDigits);
  }
  if (c.fmt == InternalGuid) return guidText(c);
  return 0;
}

// SQL_NUMERIC and SQL_DECIMAL: format 12 or packed decimal directly, any
// other wanted format through format 12 held to the column.
int toDecimal(CToInternal &c) {
  if (c.wanted == InternalNumeric)
    return c.numericOut(c.fmt, c.src, c.n, 0, c.columnSize, c.digits);
  if (c.wanted == InternalPackedDecimal)
    return c.numOut(c.fmt, c.src, c.n, c.wanted, c.columnSize, c.digits);
  alignas(8) char numeric[sizeof(InternalNumericHeader) + kMaxNumberDigits];
  ((InternalNumericHeader *)numeric)->approximate = 0;
  if (c.num(c.fmt, c.src, c.n, InternalNumeric, numeric, c.columnSize, c.digits) != 0) return 1;
  InternalType t = isTextFormat(c.wanted) ? c.textTarget() : c.wanted;
  uint32_t maximum = isTextFormat(c.wanted) ? c.textBytes(kMaxTextChars, t) : c.columnSize;
  return c.numOut(InternalNumeric, numeric, c.length, t, maximum, c.digits);
}

bool isBinaryNumberSqlType(int16_t t) {
  return t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT ||
         t == SQL_BIT || t == SQL_REAL || t == SQL_FLOAT || t == SQL_DOUBLE;
}

// Integer and approximate columns: the value through the column's own
// format (unless that is the wanted one) into the wanted format.
int toNumber(CToInternal &c) {
  bool approximate = isApproximateSqlType(c.sqlType);
  if (approximate && c.wanted == InternalNumeric)
    return c.numericOut(c.fmt, c.src, c.n, 1, c.columnSize, c.digits);
  InternalType own = BaseMapSqlTypeToInternalType(c.sqlType, c.unsignedFlag);
  InternalType fmt = c.fmt;
  const void *src = c.src;
  uint32_t n = c.n;
  alignas(8) char step[16];
  if (fmt != own && own != c.wanted) {
    if (c.num(fmt, src, n, own, step, c.columnSize, c.digits) != 0) return 1;
    fmt = own;
    src = step;
    n = c.length;
  }
  if (fmt == c.wanted) return c.copy(src, n);
  if (isTextFormat(c.wanted)) {
    InternalType t = c.textTarget();
    uint32_t chars = c.sqlType == SQL_REAL ? kRealTextChars
                     : approximate         ? kDoubleTextChars
                                           : kMaxTextChars;
    return c.numOut(fmt, src, n, t, c.textBytes(chars, t), c.digits);
  }
  return c.numOut(fmt, src, n, c.wanted, c.columnSize, c.digits);
}

// Date, time and timestamp columns: a literal's quoted part, through the
// column's own format (unless that is the wanted one) into the wanted one.
int toDateTime(CToInternal &c) {
  InternalType own = c.sqlType == SQL_TYPE_DATE ? InternalDate
                     : c.sqlType == SQL_TYPE_TIME
                         ? (c.wanted == InternalTimeFraction ? InternalTimeFraction : InternalTime)
                         : InternalTimestamp;
  InternalType fmt = c.fmt;
  const void *src = c.src;
  uint32_t n = c.n;
  if (fmt == InternalChar) {
    const char *text = (const char *)src;
    betweenQuotes(&text, &n);
    if (c.sqlType == SQL_TYPE_DATE && n > kDateChars) n = kDateChars;
    if (c.sqlType == SQL_TYPE_TIME && n > kTimestampLiteralMin) {
      text += kLiteralTimeStart;
      n = kTimeChars;
    }
    src = text;
  }
  alignas(8) char step[sizeof(SQL_TIMESTAMP_STRUCT)];
  if (fmt != own && own != c.wanted) {
    if (c.dateTime(fmt, src, n, own, step, 0, 0) != 0) return 1;
    fmt = own;
    src = step;
    n = c.length;
  }
  if (fmt == c.wanted) return c.copy(src, n);
  if (c.wanted >= InternalInteger && c.wanted <= InternalDouble)
    return c.numOut(fmt, src, n, c.wanted, c.columnSize, c.digits);
  InternalType t = isTextFormat(c.wanted) ? c.textTarget() : c.wanted;
  uint32_t maximum = isTextFormat(c.wanted) ? c.textBytes(kMaxTextChars, t) : c.columnSize;
  return c.dateOut(fmt, src, n, t, maximum, c.digits);
}

// Interval columns take their text: an interval structure converted to the
// column's interval and written out, a literal's quoted part, a number.
int toInterval(CToInternal &c) {
  if (c.intervalValue) {
    SQL_INTERVAL_STRUCT converted;
    int target = mapSqlTypeToIntervalType(c.sqlType);
    if (BaseConvertInterval(mapCTypeToIntervalType(c.cType), &c.interval, target, &converted) !=
        0) {
      postConversionError(BASE_ERR_NOT_CONVERTIBLE);
      return 1;
    }
    if (BaseConvertIntervalToString(target, &converted, c.work, (int32_t)c.columnSize, c.digits) !=
        0)
      return 1;
    return c.copy(c.work, (uint32_t)strlen(c.work));
  }
  if (c.fmt == InternalChar) {
    const char *text = (const char *)c.src;
    uint32_t n = c.n;
    betweenQuotes(&text, &n);
    return c.copy(text, n);
  }
  if ((c.fmt >= InternalTinyInt && c.fmt <= InternalUBigInt) || c.fmt == InternalDouble)
    return c.numOut(c.fmt, c.src, c.n, c.wanted, c.columnSize, c.digits);
  return 0;
}

// A GUID's text into the structure; 41 for text that is not one.
int guidFromText(CToInternal &c) {
  char text[kGuidTextLength + 1];
  if (c.n < kGuidTextLength) {
    postConversionError(BASE_ERR_BAD_CHARACTER);
    return 1;
  }
  memcpy(text, c.src, kGuidTextLength);
  text[kGuidTextLength] = '\0';
  SQLGUID guid;
  VoErrorList *list = VoErrorKeeper::getCurrentList();
  uint32_t before = list != nullptr ? list->count : 0;
  if (BaseGUIDFromString(text, &guid) != 0) {
    if (list != nullptr && list->count == before) postConversionError(BASE_ERR_BAD_CHARACTER);
    return 1;
  }
  return c.copy(&guid, sizeof guid);
}

// GUID columns: text or the structure, either way.
int toGuid(CToInternal &c) {
  if (c.fmt == InternalChar) {
    if (c.wanted == InternalGuid) return guidFromText(c);
    if (isTextFormat(c.wanted)) return c.copy(c.src, c.n);
  } else if (c.fmt == InternalGuid) {
    if (c.wanted == InternalGuid) return c.copy(c.src, sizeof(SQLGUID));
    if (isTextFormat(c.wanted)) return guidText(c);
  }
  return 0;
}

// Wide character columns: numbers, dates and GUIDs as narrow text first,
// then the code page step; text held to the column's characters.
int toWideText(CToInternal &c) {
  InternalType fmt = c.fmt;
  const void *src = c.src;
  uint32_t n = c.n;
  bool cameAsText = isTextFormat(fmt) || fmt == InternalBinary;
  alignas(8) char text[kMaxTextChars * 4 + 4];
  InternalType textFormat = fmt == InternalWChar ? InternalWChar : InternalChar;
  if (isNumberFormat(fmt)) {
    if (c.num(fmt, src, n, InternalChar, text, kMaxTextChars, c.digits) != 0) return 1;
    src = text;
    n = c.length;
  } else if (isDateFormat(fmt)) {
    InternalType t = isTextFormat(c.wanted) ? InternalChar : c.wanted;
    if (c.dateTime(fmt, src, n, t, text, kMaxTextChars, kInputFractionDigits) != 0) return 1;
    src = text;
    n = c.length;
  } else if (fmt == InternalGuid) {
    BaseStringFromGUID(*(const SQLGUID *)src, text);
    src = text;
    n = kGuidTextLength;
  }
  if (c.codePageStep) {
    int32_t got = 0;
    void *converted = nullptr;
    if (c.conn->applyCodePage(textFormat, src, (int32_t)n, c.wanted, &converted, &got, c.info, 1, 0,
                              c.swap) != 0)
      return 1;
    ramFree(c.codePageText);
    c.codePageText = converted;
    BaseStmtFields::consumedBytes(c.stmt) = n;
    src = converted;
    n = (uint32_t)got;
  }
  if (cameAsText) {
    // The column size of a character type counts characters: the bytes
    // of the converted form (UTF-8 takes up to 4 a character) are no
    // measure of it.
    uint32_t keep = 0;
    if (charactersBeyond((const char *)src, n, (voCPType)c.info.textType, c.columnSize, &keep) &&
        c.longText(&n, keep) != 0)
      return 1;
  }
  return c.copy(src, n);
}

// Hexadecimal text as the bytes it spells into out.
int bytesFromHex(CToInternal &c) {
  const char *hex = (const char *)c.src;
  uint32_t n = c.n;
  if (n / 2 > c.columnSize) {
    postConversionError(BASE_ERR_RIGHT_TRUNCATION);
    return 1;
  }
  if (n % 2 != 0) {
    postConversionError(BASE_ERR_BAD_CHARACTER);
    return 1;
  }
  if (!c.fits(n / 2)) return 1;
  uint8_t *bytes = (uint8_t *)c.out;
  for (uint32_t i = 0; i < n / 2; i++) {
    int high = hexDigit(hex[2 * i]), low = hexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      postConversionError(BASE_ERR_BAD_CHARACTER);
      return 1;
    }
    bytes[i] = (uint8_t)(high << 4 | low);
  }
  c.length = n / 2;
  return 0;
}

// Binary columns: character data is hexadecimal text, anything else its
// bytes held to the column; the bytes written as hexadecimal text again
// when character data is wanted.
int toBinary(CToInternal &c) {
  if (c.fmt == InternalChar && c.cType != SQL_C_BINARY) {
    if (bytesFromHex(c) != 0) return 1;
  } else {
    uint32_t n = c.n;
    if (n > c.columnSize) {
      postConversionError(BASE_ERR_FRACTION_TRUNCATED, 0, ErrTypeWarning);
      n = c.columnSize;
    }
    if (c.copy(c.src, n) != 0) return 1;
  }
  if (c.wanted == InternalChar) {
    if (!c.fits(c.length * 2)) return 1;
    toHex((const uint8_t *)c.out, c.length, (char *)c.out);
    c.length *= 2;
    c.binaryCopied = true;
  }
  return 0;
}

// The value read into the format the SQL type asks for, into out.
int convertForSqlType(CToInternal &c) {
  int16_t t = c.sqlType;
  if (isNarrowCharSqlType(t)) return toNarrowText(c);
  if (isDecimalSqlType(t)) return toDecimal(c);
  if (isBinaryNumberSqlType(t)) return toNumber(c);
  if (isDateTimeSqlType(t)) return toDateTime(c);
  if (t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND) return toInterval(c);
  if (t == SQL_GUID) return toGuid(c);
  if (isWideCharSqlType(t)) return toWideText(c);
  if (isBinarySqlType(t)) return toBinary(c);
  postConversionError(BASE_ERR_NOT_CONVERTIBLE);
  return 1;
}

// The result's length, or the terminator of a text result without a
// length target.
void finish(const CToInternal &c, int32_t *outLength) {
  if (c.wanted == InternalChar && c.binaryCopied) {
    if (outLength != nullptr)
      *outLength = (int32_t)c.length;
    else
      ((char *)c.out)[c.length] = '\0';
  } else if (c.wanted == InternalWChar) {
    if (outLength != nullptr) {
      *outLength = (int32_t)c.length;
    } else {
      ((char *)c.out)[c.length] = '\0';
      if (c.info.textType == voCPUCS2) ((char *)c.out)[c.length + 1] = '\0';
    }
  } else if (outLength != nullptr) {
    *outLength = (int32_t)c.length;
  }
}

}  // namespace

int convertCToInternal(BaseStatement *stmt, int16_t cType, uint32_t columnSize,
                       int16_t decimalDigits, uint16_t unsignedFlag, const void *value,
                       int32_t valueLength, int16_t sqlType, InternalType wanted, void *out,
                       int32_t *outLength, uint32_t outCapacity, uint16_t unicodeFlag) {
  if (valueLength == SQL_NULL_DATA) {  // NULL: nothing to convert
    if (outLength != nullptr) *outLength = SQL_NULL_DATA;
    return 0;
  }
  CToInternal c;
  c.stmt = stmt;
  c.conn = stmt->getConnection();
  c.flags = conversionFlags(c.conn->odbc2Behaviour(), true);
  c.info = c.conn->getUnicodeInfo();
  c.unicodeFlag = unicodeFlag;
  c.wanted = foldInternalType(wanted, unicodeFlag, c.info, c.swap);
  c.columnSize = columnSize;
  c.digits = decimalDigits;
  c.out = out;
  if (outCapacity != 0) c.capacity = outCapacity;
  // Without a length pointer text gets its terminator behind it.
  if (outLength == nullptr && c.wanted == InternalChar) c.reserve = 1;
  if (outLength == nullptr && c.wanted == InternalWChar)
    c.reserve = c.info.textType == voCPUCS2 ? 2 : 1;
  if (c.wanted == InternalWChar) {
    if (sqlType == SQL_CHAR) sqlType = SQL_WCHAR;
    if (sqlType == SQL_VARCHAR) sqlType = SQL_WVARCHAR;
    if (sqlType == SQL_LONGVARCHAR) sqlType = SQL_WLONGVARCHAR;
  }
  c.sqlType = sqlType;
  c.cType = cType;
  c.unsignedFlag = unsignedFlag;
  c.codePageStep = unicodeFlag != 0;
  c.src = value;
  c.n = valueLength > 0 ? (uint32_t)valueLength : 0;

  if (cType == SQL_C_BINARY && c.conn->isBinaryCTypeHandled(sqlType)) {
    if (copyHandledBinary(c) != 0) return 1;
  } else if (readValue(c, value, valueLength) != 0 || narrowWideText(c) != 0 ||
             convertForSqlType(c) != 0) {
    return 1;
  }
  finish(c, outLength);
  return 0;
}

int convertCToInternal(BaseStatement *stmt, uint16_t column, int16_t cType, const void *value,
                       int32_t length, void *out, InternalType *chosen, int32_t *outLength,
                       uint32_t outCapacity, uint16_t unicodeFlag) {
  BaseRecord *r = stmt->getIrd() != nullptr ? stmt->getIrd()->getRecord(column) : nullptr;
  if (r == nullptr) {
    postConversionError(BASE_ERR_NOT_CONVERTIBLE);
    return 1;
  }
  int isUnsigned = (r->recordFlags & BASE_REC_UNSIGNED) != 0;
  InternalType format = BaseMapSqlTypeToInternalType(r->conciseType, isUnsigned);
  if (chosen != nullptr) *chosen = format;
  return convertCToInternal(
      stmt, cType, BaseColumnSize(r->conciseType, (uint32_t)r->length, (uint32_t)r->precision),
      r->scale, (uint16_t)isUnsigned, value, length, r->conciseType, format, out, outLength,
      outCapacity, unicodeFlag);
}

int convertCToInternal(BaseStatement *stmt, uint16_t parameter, const void *value, int32_t length,
                       InternalType wanted, void *out, int32_t *outLength, uint32_t outCapacity,
                       uint16_t unicodeFlag) {
  BaseIPDRecord *r =
      stmt->getIpd() != nullptr ? (BaseIPDRecord *)stmt->getIpd()->getRecord(parameter) : nullptr;
  if (r == nullptr) {
    postConversionError(BASE_ERR_NOT_CONVERTIBLE);
    return 1;
  }
  int isUnsigned = (r->recordFlags & BASE_REC_UNSIGNED) != 0;
  return convertCToInternal(
      stmt, r->getCType(),
      BaseColumnSize(r->conciseType, (uint32_t)r->length, (uint32_t)r->precision), r->scale,
      (uint16_t)isUnsigned, value, length, r->conciseType, wanted, out, outLength, outCapacity,
      unicodeFlag);
}
