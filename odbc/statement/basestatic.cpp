// The static-cursor cache: filling the five stores from the driver's
// forward-only result, and serving rows and values from them.
#include "odbc/statement/basestatic.h"

#include <limits.h>

#include "foundation/ramalloc.h"
#include "odbc/connection/baseconnect.h"
#include "odbc/connection/baseerror.h"
#include "odbc/conversion/convert.h"
#include "odbc/statement/basestmt.h"

namespace {

// Lengths the conversion starts from for the fixed-size forms.
enum : int32_t {
  PRESET_NONE = 0,
  PRESET_DOUBLE = 8,
  PRESET_NUMERIC = 88,
  PRESET_DATE = 6,
  PRESET_TIME = 6,
  PRESET_TIMESTAMP = 16,
  PRESET_GUID = 16
};

// Bytes a character may take in the conversion's column size.
enum : uint64_t { UCS2_CHAR_BYTES = 2, MAX_CHAR_BYTES = 3 };

// Conversions of cached values route text through the code-page layer.
enum : uint16_t { CACHE_UNICODE_FLAG = 1 };

// The value store holds 3L + 1 bytes per value at most; 3L + 8 is read back.
enum : uint32_t { VALUE_ROOM_FACTOR = 3 };

// The lengths the conversion starts from, by internal form.
const struct {
  InternalType type;
  int32_t preset;
} PresetLengths[] = {{InternalDouble, PRESET_DOUBLE},       {InternalNumeric, PRESET_NUMERIC},
                     {InternalDate, PRESET_DATE},           {InternalTime, PRESET_TIME},
                     {InternalTimestamp, PRESET_TIMESTAMP}, {InternalGuid, PRESET_GUID}};

// Where the diagnostics of one step begin, so that they can be dropped.
struct DiagMark {
  // Null when the mark was taken without a current list; dropping then does nothing.
  VoErrorList *list;
  uint32_t count;
  uint8_t memoryPending;
};

DiagMark diagMark() {
  VoErrorList *list = VoErrorKeeper::getCurrentList();
  if (list == nullptr) return {nullptr, 0, 0};
  return {list, list->count, (uint8_t)(list->listFlags & VO_ERRLIST_MEMORY_PENDING)};
}

// Removes what was posted since the mark, the out-of-memory condition included.
void dropDiagnosticsSince(const DiagMark &mark) {
  // The list is the one current at the mark. The mark must be older than the diagnostics to be
  // dropped, as entries are taken from the end until the old count is reached.
  VoErrorList *list = mark.list;
  if (list == nullptr) return;
  list->listFlags &= (uint8_t)~VO_ERRLIST_MEMORY_PENDING;
  while (list->count > mark.count) {
    VoError *gone = list->removeLastError();
    // Static errors are shared objects and are taken off the list without being deleted.
    if (gone != nullptr && !gone->isStatic()) delete gone;
  }
  // Puts back a memory condition that was already pending at the mark, so only a newer one is
  // lost.
  list->listFlags |= mark.memoryPending;
}

// n bytes at `at` of a store; a range past the store's page limit is
// refused with error 60 (message 6095 when writing). 0, or 1.
int putCell(VoTmpFile &store, uint64_t at, const void *data, uint32_t n) {
  // The check uses the 64-bit position, before the cast below narrows it to 32 bits.
  if (!store.fits(at, n)) {
    addOdbcError(BASE_ERR_GENERAL, BASE_MSG_CACHE_FULL);
    return 1;
  }
  return store.tmpWrite((uint32_t)at, data, n);
}

int getCell(VoTmpFile &store, uint64_t at, void *data, uint32_t n) {
  if (!store.fits(at, n)) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  return store.tmpRead((uint32_t)at, data, n);
}

}  // namespace

uint32_t baseCacheLongColLength(int32_t setting) {
  // The scratch buffer (L + 8) and the read buffer (3L + 8) must stay
  // within a 32-bit signed buffer length.
  const int32_t most = (INT32_MAX - (int32_t)BASE_CACHE_READ_EXTRA) / (int32_t)VALUE_ROOM_FACTOR;
  // With 8 extra bytes the upper bound is 715827879: three times that plus 8 is 2147483645, just
  // within a signed 32-bit length.
  if (setting < (int32_t)BASE_CACHE_MIN_LONG_COL) return BASE_CACHE_MIN_LONG_COL;
  return (uint32_t)(setting > most ? most : setting);
}

// The special cases must come before the general mapping, which would otherwise choose the form
// for them. On failure *presetLength is left as it was.
int baseCacheInternalType(int16_t cType, int unsignedFlag, InternalType *type,
                          int32_t *presetLength) {
  // Intervals are kept as their text, binary values as bytes and both
  // floating types as a double; the rest in the form of their C type.
  if (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
    *type = InternalChar;
  else if (cType == SQL_C_BINARY)
    *type = InternalBinary;
  else if (cType == SQL_C_FLOAT)
    *type = InternalDouble;
  else if (BaseMapCTypeToInternalType(cType, unsignedFlag, type) != 0)
    return 1;
  *presetLength = PRESET_NONE;
  // A form missing from the table keeps PRESET_NONE; SQL_C_FLOAT, kept as a double, gets 8.
  for (const auto &p : PresetLengths)
    if (p.type == *type) *presetLength = p.preset;
  return 0;
}

// Reads the driver's result to its end, one getDataAsInternal per column, and spreads each value
// over the five stores. Values are packed end to end, while the other stores have one fixed-size
// cell per value, so getStaticData can compute a cell's place and find the bytes through the
// stored offset.
int BaseStatement::cacheStaticRows() {
  // Stays 0 until the whole result is stored, so after a failed fill fetchStaticRow reports no
  // rows.
  cacheRowsCached = 0;
  for (VoTmpFile &f : cacheFiles) f.tmpTruncate(0);
  const uint32_t longCol = baseCacheLongColLength(connection->staticCursorLongColBuffLen);
  const uint32_t room = VALUE_ROOM_FACTOR * longCol + 1;
  uint8_t *scratchBytes = (uint8_t *)ramAlloc(longCol + BASE_CACHE_SCRATCH_EXTRA);
  uint8_t *value = scratchBytes != nullptr ? (uint8_t *)ramAlloc(room) : nullptr;
  if (value == nullptr) {
    ramFree(scratchBytes);
    return 1;
  }
  // scratch holds the addresses of these two, through which getDataAsInternal clears and reads the
  // length of each value.
  SQLINTEGER reported = 0;
  SQLLEN indicator = 0;
  BaseOutString scratch(scratchBytes, (int32_t)(longCol + BASE_CACHE_SCRATCH_EXTRA), &reported,
                        &indicator, voCPLocale);
  const uint16_t columns = numResultCols;
  uint64_t valueEnd = 0;
  uint32_t rows = 0;
  int rc = 0;
  for (;; rows++) {
    uint16_t status = 0;
    if (fetchRow(&status) != 0) {
      rc = 1;
      break;
    }
    // A non-zero status ends the result; this row is not counted.
    if (status != 0) break;
    for (uint16_t c = 1; c <= columns && rc == 0; c++) {
      // Cells run row by row from 0: with 3 columns, column 2 of the third row is 2 * 3 + 1 = 7.
      const uint64_t k = (uint64_t)rows * columns + (c - 1);
      int32_t length = 0;
      InternalType type = InternalBinary;
      uint8_t cut = 0;
      if (getDataAsInternal(c, &scratch, value, room, &length, &type, &cut) != 0) {
        rc = 1;
        break;
      }
      // A NULL adds no bytes to the value store; its length cell holds SQL_NULL_DATA, and the
      // other cells are still written to keep the numbering whole.
      const uint32_t bytes = length > 0 ? (uint32_t)length : 0;
      const uint32_t offset = (uint32_t)valueEnd;
      const int32_t typeWord = (int32_t)type;
      if (putCell(cacheFiles[BASE_CACHE_LENGTHS], BASE_CACHE_CELL_BYTES * k, &length,
                  BASE_CACHE_CELL_BYTES) != 0 ||
          putCell(cacheFiles[BASE_CACHE_VALUES], valueEnd, value, bytes) != 0 ||
          putCell(cacheFiles[BASE_CACHE_OFFSETS], BASE_CACHE_CELL_BYTES * k, &offset,
                  BASE_CACHE_CELL_BYTES) != 0 ||
          putCell(cacheFiles[BASE_CACHE_TYPES], BASE_CACHE_CELL_BYTES * k, &typeWord,
                  BASE_CACHE_CELL_BYTES) != 0 ||
          putCell(cacheFiles[BASE_CACHE_CUT_FLAGS], k, &cut, 1) != 0)
        rc = 1;
      valueEnd += bytes;
    }
    if (rc != 0) break;
  }
  ramFree(value);
  ramFree(scratchBytes);
  if (rc != 0) return 1;
  cacheRowsCached = rows;
  errorList.cursorRowCount = (int32_t)rows;
  return 0;
}

// Fetches a value in the C type that suits its SQL type, limits it to the long-column length and
// converts it to the internal form kept in the cache. Diagnostics of steps that succeed are
// dropped, because the cut flag records a shortened value; those of a failed step stay for the
// caller.
int BaseStatement::getDataAsInternal(uint16_t column, BaseOutString *scratch, uint8_t *destination,
                                     uint32_t capacity, int32_t *length, InternalType *type,
                                     uint8_t *cut) {
  BaseRecord *r = ird->getRecord(column);
  if (r == nullptr) {
    postConversionError(BASE_ERR_NOT_CONVERTIBLE);
    return 1;
  }
  const int16_t cType = BaseMapSqlTypeToCType(r->conciseType, 0);
  scratch->cpType = cType == SQL_C_WCHAR ? (voCPType)wideCodePage : voCPLocale;
  // scratch is reused for each value, so the lengths of the previous one must not remain.
  if (scratch->length32 != nullptr) *scratch->length32 = 0;
  if (scratch->indicator != nullptr) *scratch->indicator = 0;
  DiagMark mark = diagMark();
  if (getData(column, cType, scratch) != 0) return 1;
  dropDiagnosticsSince(mark);

  const uint32_t longCol = baseCacheLongColLength(connection->staticCursorLongColBuffLen);
  int32_t reported = scratch->getOdbcReturnLen(0);
  *cut = 0;
  // The buffer holds at most the long-column part of such a value. With a limit of 1000, a
  // reported 2500 or SQL_NO_TOTAL becomes 1000 with *cut set; SQL_NULL_DATA is negative and passes
  // unchanged.
  if (reported == SQL_NO_TOTAL || (reported > 0 && (uint32_t)reported > longCol)) {
    reported = (int32_t)longCol;
    if (scratch->length32 != nullptr) *scratch->length32 = reported;
    *cut = 1;
  }
  const int unsignedFlag = (r->recordFlags & BASE_REC_UNSIGNED) != 0;
  int32_t preset = PRESET_NONE;
  if (baseCacheInternalType(cType, unsignedFlag, type, &preset) != 0) {
    postConversionError(BASE_ERR_NOT_CONVERTIBLE);
    return 1;
  }
  // Has to precede the NULL test, which overwrites it; the conversion below starts from this
  // length.
  if (preset != PRESET_NONE) *length = preset;
  if (reported == SQL_NULL_DATA) {
    *length = SQL_NULL_DATA;
    // *type is already set, so the type cell of a NULL is valid although destination was not
    // written.
    return 0;
  }
  // The larger of precision and length serves as the character count, as the descriptor may carry
  // the width in either.
  int64_t widest = r->precision > r->length ? r->precision : r->length;
  if (widest < 0) widest = 0;
  const uint64_t perChar = *type == InternalWChar && connection->unicodeInfo.textType == voCPUCS2
                               ? UCS2_CHAR_BYTES
                               : MAX_CHAR_BYTES;
  uint64_t size = (uint64_t)widest * perChar;
  // The conversion takes 32 bits: a width of 2147483647 at 3 bytes gives 6442450941, which is held
  // at UINT32_MAX instead of wrapping.
  if (size > UINT32_MAX) size = UINT32_MAX;
  mark = diagMark();
  if (convertCToInternal(this, cType, (uint32_t)size, r->scale, (uint16_t)unsignedFlag,
                         scratch->buffer, reported, r->conciseType, *type, destination, length,
                         capacity, CACHE_UNICODE_FLAG) != 0)
    return 1;
  dropDiagnosticsSince(mark);
  return 0;
}

// Rows count from 1 and the last cached row is included. Being outside the cache is no error: the
// return is 0 and *status tells. No value is read here; getStaticData does that for each column.
int BaseStatement::fetchStaticRow(uint32_t row, uint16_t *status, uint16_t) {
  *status = row == 0 || row > cacheRowsCached ? SQL_ROW_NOROW : SQL_ROW_SUCCESS;
  return 0;
}

int BaseStatement::getStaticData(uint16_t column, int16_t cType, BaseOutString *out) {
  // Added in 64 bits so that the sum cannot wrap round to a row inside the cache.
  const uint64_t row = (uint64_t)rowsetStart + currentRow;
  if (row == 0 || row > cacheRowsCached || column == 0 || column > numResultCols) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  // The same numbering as in cacheStaticRows, from counts that start at 1: row 3, column 2 of 3
  // columns is again cell 7.
  const uint64_t k = (row - 1) * numResultCols + (column - 1);
  int32_t length = 0;
  if (getCell(cacheFiles[BASE_CACHE_LENGTHS], BASE_CACHE_CELL_BYTES * k, &length,
              BASE_CACHE_CELL_BYTES) != 0)
    return 1;
  // A NULL is answered from the length cell alone, before a buffer is allocated.
  if (length == SQL_NULL_DATA) return out->setNull(1);
  uint32_t offset = 0;
  if (getCell(cacheFiles[BASE_CACHE_OFFSETS], BASE_CACHE_CELL_BYTES * k, &offset,
              BASE_CACHE_CELL_BYTES) != 0)
    return 1;
  const uint32_t longCol = baseCacheLongColLength(connection->staticCursorLongColBuffLen);
  // Uses the same setting as the fill did, so a value stored under that limit passes the length
  // check below.
  const uint32_t room = VALUE_ROOM_FACTOR * longCol + BASE_CACHE_READ_EXTRA;
  if (length < 0 || (uint32_t)length > room) {  // not a length the cache wrote
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  uint8_t *buffer = (uint8_t *)ramAlloc(room);
  if (buffer == nullptr) return 1;
  int32_t typeWord = 0;
  if (getCell(cacheFiles[BASE_CACHE_VALUES], offset, buffer, (uint32_t)length) != 0 ||
      getCell(cacheFiles[BASE_CACHE_TYPES], BASE_CACHE_CELL_BYTES * k, &typeWord,
              BASE_CACHE_CELL_BYTES) != 0) {
    ramFree(buffer);
    return 1;
  }
  // Taken just before the conversion, so that only its own diagnostics decide whether the cut
  // warning is added.
  DiagMark mark = diagMark();
  int rc = convertInternalToC(this, column, cType, out, buffer, (uint32_t)length,
                              (InternalType)typeWord, CACHE_UNICODE_FLAG);
  ramFree(buffer);
  if (rc != 0) return 1;
  // The conversion's own cut or error tells the application enough.
  if (mark.list != nullptr && mark.list->count > mark.count) {
    VoError *last = mark.list->getLastError();
    if (last != nullptr && (!last->isWarning() || last->classNumber == BASE_ERR_TRUNCATED))
      return 0;
  }
  uint8_t cut = 0;
  // Read last, since the flag matters only when the conversion succeeded without an error or a
  // truncation of its own. The application then learns that the cache holds just the first part of
  // the value.
  if (getCell(cacheFiles[BASE_CACHE_CUT_FLAGS], k, &cut, 1) != 0) return 1;
  if (cut) addOdbcWarning(BASE_ERR_GENERAL, BASE_MSG_CACHE_VALUE_CUT) << (uint32_t)column;
  return 0;
}

// Both are needed: the application asked for a static cursor, and the connection's capabilities
// leave such cursors to this cache.
bool baseStaticCacheServes(const BaseStatement *s) {
  return s->getOptions().cursorType == SQL_CURSOR_STATIC &&
         (s->getConnection()->getStaticCaps() & BASE_CAP_STATIC_CACHE) != 0;
}
