// Parameter values substituted into the statement's text as literals: each
// call keeps the text up to the parameter's marker, drops the marker and
// writes the value in its place, quoted, as a number or in the data
// source's own literal form.
#include "odbc/statement/basetextualbind.h"

#include <string.h>

#include "foundation/ramalloc.h"
#include "foundation/vostring.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseerror.h"
#include "odbc/connection/baseescape.h"
#include "odbc/conversion/convert.h"
#include "odbc/conversion/convtypes.h"
#include "odbc/statement/basesqls.h"
#include "odbc/statement/basestmt.h"

namespace {

// Values converted to text: the fixed buffer, and the value length from
// which a character or binary value gets a buffer of its own size.
enum : int32_t { TEXT_BUFFER = 512, LARGE_VALUE = 257 };
// Text of a binary value: two hexadecimal digits per byte.
enum : int32_t { HEX_DIGITS_PER_BYTE = 2 };
// The literal kinds expandNativeEscape writes for a bit and a binary value.
enum : int32_t { LITERAL_BIT = ESC_L, LITERAL_BINARY = ESC_B };
// SQL_DESC_LENGTH of a parameter whose length sets no limit.
enum : int32_t { NO_LENGTH_LIMIT = -1 };

const char kNull[] = "NULL";
const char kExponent[] = "E0";

bool isExactNumber(int16_t t) {
  return isDecimalSqlType(t) || t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT ||
         t == SQL_BIGINT;
}

// The kind of native literal a value of SQL type t becomes, or -1.
int32_t nativeLiteralKind(int16_t t) {
  switch (t) {
    case SQL_TYPE_DATE: return ESC_DATE;
    case SQL_TYPE_TIME: return ESC_TIME;
    case SQL_TYPE_TIMESTAMP: return ESC_TIMESTAMP;
    case SQL_BIT: return LITERAL_BIT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return LITERAL_BINARY;
    default: return -1;
  }
}

// The cursor's next n unread bytes stay in the output.
void keepText(VoReplaceString &cursor, uint32_t n) {
  if (n == 0) return;
  if (cursor.writeOffset != cursor.readOffset)
    memmove(cursor.target->data + cursor.writeOffset, cursor.data, n);
  cursor.writeOffset += n;
  cursor.readOffset += n;
  cursor.data += n;
  cursor.length -= n;
}

// The cursor's next n unread bytes are dropped.
void skipText(VoReplaceString &cursor, uint32_t n) {
  cursor.readOffset += n;
  cursor.data += n;
  cursor.length -= n;
}

}  // namespace

bool baseFloatTextNeedsExponent(const char *text, uint32_t length) {
  return length > BASE_FLOAT_TEXT_PLAIN_MAX && memchr(text, 'E', length) == nullptr;
}

void BaseStatement::dropTextualReplacer() {
  delete textualReplacer;
  textualReplacer = nullptr;
}

int BaseStatement::textualBindParam(uint16_t number, void *data, int32_t length) {
  BaseIPDRecord *r = getParam(number);
  if (sqlCopy == nullptr) return failOdbc(BASE_ERR_SEQUENCE);
  if (r == nullptr || number == 0 || number > sqlCopy->paramOffsets.count)
    return failOdbc(BASE_ERR_BAD_INDEX);
  const char quote = connection->getQuoteChars()[0];
  const voCPType cp = (voCPType)textCodePage;

  // The text up to the marker stays; the marker goes.
  if (number == 1) {
    dropTextualReplacer();
    textualSql.unInitialize();
    if (textualSql.initialize(sqlCopy->data, sqlCopy->length, cp) != 0)
      return failOdbc(BASE_ERR_MEMORY);
    textualReplacer = new VoReplaceString(textualSql);  // VoObject: null when short
    if (textualReplacer == nullptr) return failOdbc(BASE_ERR_MEMORY);
  }
  if (textualReplacer == nullptr) return failOdbc(BASE_ERR_SEQUENCE);
  VoReplaceString &out = *textualReplacer;
  // The unread rest is the end of the statement's text.
  const uint32_t consumed = sqlCopy->length - out.length;
  const uint32_t marker = (uint32_t)(uintptr_t)sqlCopy->paramOffsets.slots[number - 1];
  if (marker < consumed || marker >= sqlCopy->length) return failOdbc(BASE_ERR_SEQUENCE);
  keepText(out, marker - consumed);
  skipText(out, 1);

  if (length == SQL_NULL_DATA) return out.concat(kNull, sizeof kNull - 1) != 0 ? 1 : 0;

  const int16_t sqlType = r->conciseType;
  const int16_t cType = r->getCType();
  if (cType == SQL_C_CHAR && (isCharSqlType(sqlType) || isDateTimeSqlType(sqlType))) {
    int64_t n = length;
    if (length == SQL_NTS) n = data != nullptr ? (int64_t)strlen((const char *)data) : 0;
    if (n < 0) return failOdbc(BASE_ERR_BAD_LENGTH);
    const VoSubString text((const char *)data, (uint32_t)n, cp);
    if (isCharSqlType(sqlType)) {
      if (r->length != NO_LENGTH_LIMIT && n > r->length) {
        if (!connection->odbc2Behaviour()) return failOdbc(BASE_ERR_RIGHT_TRUNCATION);
        addOdbcWarning(BASE_ERR_TRUNCATED);
        n = r->length > 0 ? r->length : 0;
      }
      return out.addQuotedBytes(text.data, (uint32_t)n, quote) != 0 ? 1 : 0;
    }
    // A date or time text without an escape goes quoted as it stands (its
    // quotes doubled, so the literal ends where the value does).
    uint32_t position = 0;
    int escape = ESC_SCAN_NONE;
    connection->scanForEscape(text, nullptr, &position, &escape);
    if (escape == ESC_SCAN_NONE)
      return out.addQuotedBytes(text.data, text.length, quote) != 0 ? 1 : 0;
  }

  // Every other value is converted to text first.
  const bool wide = cp == voCPUCS2 || cp == voCPUTF8;
  int64_t valueLength = length;
  if (length == SQL_NTS && data != nullptr && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR))
    valueLength = cType == SQL_C_WCHAR ? baseWideNtsBytes(data, connection->getUnicodeInfo())
                                       : strlen((const char *)data);
  const bool pieceType = cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
  int64_t room = TEXT_BUFFER;
  if (pieceType && valueLength >= LARGE_VALUE) {
    room = valueLength;
    if (isBinarySqlType(sqlType) && cType != SQL_C_CHAR && cType != SQL_C_WCHAR)
      room *= HEX_DIGITS_PER_BYTE;
  }
  if (room > INT32_MAX) return failOdbc(BASE_ERR_MEMORY);
  char *buffer = (char *)ramAlloc((size_t)room);
  if (buffer == nullptr) return failOdbc(BASE_ERR_MEMORY);
  int32_t textLength = 0;
  const uint16_t isUnsigned = (r->recordFlags & BASE_REC_UNSIGNED) != 0 ? 1 : 0;
  if (convertCToInternal(
          this, cType, BaseColumnSize(sqlType, (uint32_t)r->length, (uint32_t)r->precision),
          r->scale, isUnsigned, data, length, sqlType, wide ? InternalWChar : InternalChar, buffer,
          &textLength, (uint32_t)room, 1) != 0) {
    ramFree(buffer);
    return 1;
  }
  if (textLength < 0) textLength = 0;
  int rc = 0;
  const int32_t kind = nativeLiteralKind(sqlType);
  if (isCharSqlType(sqlType)) {
    rc = out.addQuotedBytes(buffer, (uint32_t)textLength, quote);
  } else if (isApproximateSqlType(sqlType) || isExactNumber(sqlType)) {
    const bool exponent =
        isApproximateSqlType(sqlType) && baseFloatTextNeedsExponent(buffer, (uint32_t)textLength);
    rc = out.concat(" ", 1) != 0 || out.concat(buffer, (uint32_t)textLength) != 0 ||
                 (exponent && out.concat(kExponent, sizeof kExponent - 1) != 0) ||
                 out.concat(" ", 1) != 0
             ? 1
             : 0;
  } else if (kind >= 0) {
    // The data source's own literal; a refusal (with its diagnostic)
    // leaves the text without a value.
    VoString native(cp);
    const VoSubString text(buffer, (uint32_t)textLength, cp);
    rc = connection->expandNativeEscape(native, text, kind, ESC_FN_NONE) != 0 ||
                 out.concat(native.data, native.length) != 0
             ? 1
             : 0;
  }
  ramFree(buffer);
  return rc;
}
