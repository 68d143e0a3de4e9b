// Fetching rows and delivering column values of the driver's statement:
// short values from the row buffer, long values piecewise from the server,
// the cursor-concurrency adjustment and the ODBC 1 scroll options.
#include <string.h>

#include "driver/twlbcd.h"
#include "driver/twlconn.h"
#include "driver/twldiag.h"
#include "driver/twlstmt.h"
#include "foundation/ramalloc.h"
#include "odbc/connection/baseerror.h"
#include "odbc/conversion/convert.h"
#include "runtime/convlib.h"

namespace {

// SQLForeignKeys' DEFERRABILITY, which servers before 5.5 do not deliver.
enum : uint16_t { kDeferrabilityColumn = 14 };
// Remaining lengths of TqPartialFetch.
enum : int32_t { kRemainingNull = -1, kRemainingUnknown = -2 };
// Hex digits per byte.
enum : int32_t { kHexPerByte = 2 };

}  // namespace

int TarnfieldStatement::fetchRow(uint16_t *status) {
  int32_t rows = 0;
  {
    VoLockGuard lock(getConnection()->getCallLock());
    if (verbFailed(TqFetch(statementHandle, fetchMode, &rows))) return 1;
  }
  if (rows > 0) {
    *status = 0;
    return 0;
  }
  *status = 1;
  if (outputParams && (conn()->getOutputParams & TWL_OUTPUT_AFTER_LAST_ROW))
    return getOutputParams();
  return 0;
}

// In line in its callers here: SQLGetData and the fetch call it for every
// value.
inline __attribute__((always_inline)) int TarnfieldStatement::shortValue(TarnfieldIRDRecord *c,
                                                                         uint16_t n, int16_t cType,
                                                                         BaseOutString *out,
                                                                         BaseToCPlan *plan) {
  if (*c->slotIndicator == -1) return out->setNull(0);
  const void *value = c->slotData;
  uint32_t length = (uint32_t)c->bufferLength;
  uint8_t decimal[CONV_TSPBCD_MAX_BYTES];
  if (c->clientType == TWL_CT_TEXT || c->clientType == TWL_CT_BINARY) {
    if ((c->conciseType == SQL_CHAR || c->conciseType == SQL_WCHAR) && !conn()->fixCharTrim)
      padCharValue(c);
    int32_t got = *c->slotLength;
    length = got < 0 ? 0 : got > c->bufferLength ? (uint32_t)c->bufferLength : (uint32_t)got;
  } else if (c->clientType == TWL_CT_PACKED) {
    int32_t p = c->precision > 0 ? c->precision : c->definedLength;
    int32_t s = c->precision > 0 ? c->scale : 0;
    if (twlDecimalBytes(p) > (int32_t)sizeof decimal ||
        CONV_TSPBCDToDecimal(decimal, p, s, (const uint8_t *)c->slotData) != 0) {
      // The value does not fit the column's precision and scale.
      addOdbcErrorTagged(BASE_ERR_OUT_OF_RANGE, CONV_MSG_COLUMN_NUMBER, n);
      return 1;
    }
    value = decimal;
    length = (uint32_t)twlDecimalBytes(p);
  }
  const InternalType format = (InternalType)c->internalType;
  if (plan == nullptr) {
    // One value (SQLGetData): the column's own plan, with the statement's
    // list when the call made it the thread's current one, which spares the
    // look-up of the thread's list. The plan is worked out again when the
    // column's description differs from the one it was made from.
    VoErrorList *list = &getErrorList();
    if (list->installSlot != nullptr && *list->installSlot == (void *)list) {
      TarnfieldIRDRecord::ValueKey &key = c->valueKey;
      const uint16_t flags = (uint16_t)(c->recordFlags & BASE_REC_UNSIGNED);
      plan = &c->valuePlan;
      if (key.conciseType != c->conciseType || key.precision != c->precision ||
          key.scale != c->scale || key.recordFlags != flags || key.length != c->length) {
        plan->ready = 0;
        key =
            TarnfieldIRDRecord::ValueKey{c->conciseType, c->precision, c->scale, flags, c->length};
      }
      plan->list = list;
    }
  }
  if (plan != nullptr &&
      !(plan->ready && plan->cType == cType && plan->source == format && plan->sourceUnicode == 1))
    plan = BaseToCPlanPrepare(plan, this, n, cType, format, 1) == 0 ? plan : nullptr;
  int rc = plan != nullptr ? BaseToCPlanRun(plan, out, value, length)
                           : convertInternalToC(this, n, cType, out, value, length, format, 1);
  if (rc != 0) return 1;
  if (!getConnection()->hasTranslateLib() || cType != SQL_C_CHAR ||
      (c->conciseType != SQL_CHAR && c->conciseType != SQL_VARCHAR) || out->buffer == nullptr ||
      out->bufferLength <= 1)
    return 0;
  // Only the text delivered, which ends before the buffer's last byte.
  int32_t delivered = (int32_t)strnlen(out->buffer, (size_t)out->bufferLength - 1);
  return delivered > 0 ? getConnection()->toDriver(c->conciseType, out->buffer, delivered) : 0;
}

int TarnfieldStatement::getData(uint16_t n, int16_t cType, BaseOutString *out) {
  if (n == kDeferrabilityColumn && getFunctionId() == SQL_API_SQLFOREIGNKEYS &&
      conn()->serverVersion < TWL_VERSION_5_5)
    return out->setNull(0);
  // The statement's own IRD holds nothing but its own records.
  const BaseDescriptor *ird = getIrd();
  TarnfieldIRDRecord *c = ird != nullptr && ird == ownIrd
                              ? static_cast<TarnfieldIRDRecord *>(ird->getRecord(n))
                              : column(n);
  if (c == nullptr) return 1;
  return c->longColumn ? getLongData(n, cType, out) : shortValue(c, n, cType, out, nullptr);
}

int TarnfieldStatement::getBoundData(BaseBoundColumn *bound, BaseOutString *out) {
  const uint16_t n = bound->column;
  TarnfieldIRDRecord *c = column(n);
  if (c == nullptr || c->longColumn ||
      (getFunctionId() == SQL_API_SQLFOREIGNKEYS && n == kDeferrabilityColumn))
    return getData(n, bound->cType, out);
  return shortValue(c, n, bound->cType, out, &bound->conversion);
}

void TarnfieldStatement::padCharValue(TarnfieldIRDRecord *c) {
  uint8_t *value = (uint8_t *)c->slotData;
  int32_t bytes = *c->slotLength;
  if (bytes < 0 || bytes > c->bufferLength) return;
  int32_t characters = bytes;
  if (conn()->clientTextCodePage == TWL_CLIENT_CP_UTF8) {
    characters = 0;
    for (int32_t i = 0; i < bytes; i++)
      if ((value[i] & 0xC0) != 0x80) characters++;
  }
  while (characters < c->length && bytes < c->bufferLength) {
    value[bytes++] = ' ';
    characters++;
  }
  *c->slotLength = bytes;
}

int TarnfieldStatement::getShortData(uint16_t n, int16_t cType, BaseOutString *out,
                                     BaseToCPlan *plan) {
  return shortValue(column(n), n, cType, out, plan);
}

int TarnfieldStatement::getLongData(uint16_t n, int16_t cType, BaseOutString *out) {
  TarnfieldIRDRecord *c = column(n);
  const int32_t unit = (int32_t)sizeof(SQLWCHAR);
  bool text = c->clientType == TWL_CT_TEXT;
  int32_t room = out->buffer != nullptr && out->bufferLength > 0 ? out->bufferLength : 0;
  const char *encoding = nullptr;
  uint8_t *destination = (uint8_t *)out->buffer;
  int32_t capacity = 0, terminator = 0;
  // Bytes of the delivered form per received byte: 1, or the hex digits'.
  int32_t factor = 1;
  bool hexUnits = false, work = false;
  uint8_t *workBuffer = nullptr;
  if (cType == SQL_C_BINARY) {
    if (text)
      encoding = c->conciseType == SQL_WLONGVARCHAR ? "UTF-8" : conn()->getAnsiCodePageName();
    capacity = room;
  } else if (text && cType == SQL_C_CHAR) {
    encoding = conn()->getAnsiCodePageName();
    terminator = room >= 1 ? 1 : 0;
    capacity = room - terminator;
  } else if (text && cType == SQL_C_WCHAR) {
    encoding = twlWideEncoding();
    terminator = room >= unit ? unit : 0;
    capacity = room >= unit ? (room / unit - 1) * unit : 0;
  } else if (!text && cType == SQL_C_CHAR) {
    terminator = room >= 1 ? 1 : 0;
    capacity = room >= 1 ? (room - 1) / kHexPerByte : 0;
    factor = kHexPerByte;
    work = capacity > 0;
  } else if (!text && cType == SQL_C_WCHAR) {
    terminator = room >= unit ? unit : 0;
    capacity = room >= unit ? (room / unit - 1) / kHexPerByte : 0;
    factor = kHexPerByte * unit;
    hexUnits = true;
    work = capacity > 0;
  } else {
    if (text) encoding = conn()->getAnsiCodePageName();
    capacity = TWL_LONG_WORK;
    work = true;
  }
  if (work) {
    workBuffer = (uint8_t *)ramAlloc((size_t)capacity);
    if (workBuffer == nullptr) return 1;
    destination = workBuffer;
  }
  // The client core wants a destination even when nothing fits.
  uint8_t none[1];
  if (destination == nullptr) destination = none;
  // Text goes straight into the application's buffer, where the client
  // writes whole characters only. Narrow text fills a piece to its end:
  // the rest of a character cut there starts the next piece, from a carry
  // of the statement's own. A wide piece ends before a character that does
  // not fit, unless it would otherwise stay empty.
  const bool carries = encoding != nullptr && !work;
  const bool wholeUnits = cType == SQL_C_WCHAR;
  int32_t received = 0, remaining = kRemainingUnknown;
  // The bytes earlier pieces of this value delivered, as the framework
  // counts them (in the column's bytes for hex targets too): 0 starts the
  // value afresh, anything else goes on behind the last piece.
  int32_t earlier = getDataPosition();
  if (earlier == 0) longCarryLength = 0;
  bool fetch = true;
  if (carries && longCarryLength > 0) {
    received = longCarryLength < capacity ? longCarryLength : capacity;
    if (received > 0) memcpy(destination, longCarry, (size_t)received);
    longCarryLength -= received;
    memmove(longCarry, longCarry + received, (size_t)longCarryLength);
    remaining = longCarryRemaining;
    fetch = longCarryLength == 0 && remaining != 0 && received < capacity;
  }
  // The next part of the value into `into`, at most room bytes.
  auto piece = [&](int32_t room, uint8_t *into, int32_t *got) -> int {
    if (getOptions().cursorType == SQL_CURSOR_STATIC) {
      // Row cache: a static cursor's long values come from its file.
      return restoreStaticLongData(c, room, into, got, &remaining, earlier + received, encoding);
    }
    VoLockGuard lock(getConnection()->getCallLock());
    return verbFailed(TqPartialFetch(statementHandle, (int16_t)n, c->clientType, room, nullptr,
                                     into, got, &remaining, earlier + received, encoding,
                                     twlEncodingOrNull(c->encodingName)));
  };
  for (bool first = true; fetch && (first || (received < capacity && remaining != 0));
       first = false) {
    int32_t got = 0;
    if (piece(capacity - received, destination + received, &got) != 0) {
      ramFree(workBuffer);
      return 1;
    }
    if (remaining == kRemainingNull) break;
    if (got <= 0 && carries && received < capacity && remaining != 0 &&
        (!wholeUnits || received == 0)) {
      // No room for the next character: what fits of it ends the piece.
      uint8_t tail[TWL_LONG_CARRY];
      if (piece(TWL_LONG_CARRY, tail, &got) != 0) {
        ramFree(workBuffer);
        return 1;
      }
      if (remaining == kRemainingNull || got <= 0) break;
      int32_t fit = got < capacity - received ? got : capacity - received;
      memcpy(destination + received, tail, (size_t)fit);
      longCarryLength = got - fit;
      memcpy(longCarry, tail + fit, (size_t)longCarryLength);
      longCarryRemaining = remaining;
      received += fit;
      break;
    }
    if (got <= 0) break;
    received += got;
  }
  markGetDataConsumed(received * factor);
  if (remaining == kRemainingNull) {
    longCarryLength = 0;
    ramFree(workBuffer);
    return out->setNull(0);
  }
  int32_t carried = carries ? longCarryLength : 0;
  if (getOptions().maxLength != 0) remaining = carried = 0;
  bool generic = work && factor == 1;
  if (generic) {
    int rc = convertInternalToC(this, n, cType, out, workBuffer, (uint32_t)received,
                                text ? InternalChar : InternalBinary, 1);
    ramFree(workBuffer);
    return rc;
  }
  if (factor > 1) {
    // Upper-case hex digits, as bytes or as wide units.
    uint8_t *o = (uint8_t *)out->buffer;
    for (int32_t i = 0; i < received; i++) {
      char digits[kHexPerByte] = {kHexDigits[workBuffer[i] >> 4], kHexDigits[workBuffer[i] & 0x0F]};
      for (char d : digits) {
        if (hexUnits) {
          SQLWCHAR w = (SQLWCHAR)d;
          memcpy(o, &w, sizeof w);
          o += unit;
        } else {
          *o++ = (uint8_t)d;
        }
      }
    }
  }
  ramFree(workBuffer);
  int32_t delivered = received * factor;
  if (terminator > 0) memset((uint8_t *)out->buffer + delivered, 0, (size_t)terminator);
  bool more = remaining != 0 || carried > 0;
  SQLLEN total = !more ? delivered
                 : remaining == kRemainingUnknown
                     ? SQL_NO_TOTAL
                     : (SQLLEN)delivered + carried + (SQLLEN)remaining * factor;
  out->setReturnedLength(total, 1);
  if (more) addOdbcWarning(BASE_ERR_TRUNCATED, BASE_MSG_COLUMN_TRUNCATED) << (uint32_t)n;
  return 0;
}

int TarnfieldStatement::changeCursorConcurrencyUnlessOdbc2ForwardOnly() {
  if (getConnection()->odbc2Behaviour() && getOptions().cursorType == SQL_CURSOR_FORWARD_ONLY)
    return 0;
  if (!resultDescribed() || getResultColCount() == 0 ||
      getOptions().concurrency == SQL_CONCUR_READ_ONLY)
    return 0;
  if (!hasGroupByClause() && !hasUnionClause() && !hasIntersectClause() && !isMultiTable()) {
    for (uint16_t i = 1; i <= getResultColCount(); i++) {
      TarnfieldIRDRecord *c = column(i);
      if (c != nullptr &&
          (c->updatable == SQL_ATTR_WRITE || c->updatable == SQL_ATTR_READWRITE_UNKNOWN))
        return 0;
    }
  }
  lowerConcurrencyToReadOnly();
  addOdbcWarning(BASE_ERR_VALUE_CHANGED, TWL_MSG_READ_ONLY);
  return 0;
}

int TarnfieldStatement::setScrollOptions(uint16_t concurrency, SQLLEN keyset, uint16_t rowset) {
  if (keyset == SQL_SCROLL_FORWARD_ONLY)
    return BaseStatement::setScrollOptions(concurrency, keyset, rowset);
  static const SQLLEN kScrollOf[] = {SQL_SCROLL_FORWARD_ONLY, SQL_SCROLL_KEYSET_DRIVEN,
                                     SQL_SCROLL_DYNAMIC, SQL_SCROLL_STATIC};
  uint32_t type = 0;
  for (uint32_t k = 1; k < sizeof kScrollOf / sizeof kScrollOf[0]; k++)
    if (kScrollOf[k] == keyset) type = k;
  if (type == 0) {
    addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
    return 1;
  }
  if (setStmtOption(SQL_CURSOR_TYPE, type, SQL_IS_INTEGER) != 0) return 1;
  SQLULEN back = 0;
  if (getStmtOption(SQL_CURSOR_TYPE, &back, 0, nullptr) != 0 || back > SQL_CURSOR_STATIC) return 1;
  return BaseStatement::setScrollOptions(concurrency, kScrollOf[back], rowset);
}
