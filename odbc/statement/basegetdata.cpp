#include "odbc/statement/basegetdata.h"

#include <stdint.h>

#include <atomic>

#include "odbc/connection/baseattr.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/baseconnect.h"
#include "odbc/connection/basedesc.h"
#include "odbc/conversion/convert.h"
#include "odbc/statement/basebindcol.h"
#include "odbc/statement/basecatinfo.h"
#include "odbc/statement/basefetch.h"
#include "odbc/statement/basestatic.h"
#include "odbc/statement/basestmt.h"
#include "odbc/statement/basestmtfields.h"

namespace {

// Hexadecimal characters per byte of a binary column read as text.
constexpr uint32_t kHexPerByte = 2;

bool isTextCType(int16_t cType) { return cType == SQL_C_CHAR || cType == SQL_C_WCHAR; }

// Width of a NUL behind a value of this C type.
uint32_t terminatorOf(int16_t cType) {
  return cType == SQL_C_WCHAR ? (uint32_t)sizeof(SQLWCHAR) : 1;
}

// Bytes of one character in the output: a whole SQLWCHAR for wide text in
// the application's units (2 with UTF-16, 4 with UTF-32), else 1.
uint32_t unitOf(int16_t cType, const BaseOutString *out) {
  return cType == SQL_C_WCHAR && out->cpType == voCPUCS2 ? (uint32_t)sizeof(SQLWCHAR) : 1;
}

// The C type SQL_C_DEFAULT stands for with this column.
int16_t resolveDefault(BaseStatement *s, uint16_t column, int16_t cType) {
  if (cType != SQL_C_DEFAULT) return cType;
  BaseRecord *r = s->getIrd()->getRecord(column);
  return BaseMapSqlTypeToCType(r != nullptr ? r->conciseType : 0,
                               s->getConnection()->isAnsiApplication());
}

// An ODBC 2 date-time C type as its ODBC 3 code under ODBC 2 behaviour;
// the connection is asked only for those three codes.
int16_t odbc3CType(const BaseStatement *s, int16_t cType) {
  if (cType < SQL_DATE || cType > SQL_TIMESTAMP) return cType;
  return baseOdbc3DateTimeType(cType, s->getConnection()->odbc2Behaviour());
}

// The output string over an application's buffer.
voCPType outputCodePage(const BaseStatement *s, int16_t cType) {
  return cType == SQL_C_WCHAR ? (voCPType)BaseStmtFields::wideCodePage(s) : voCPLocale;
}

// A length target holds 0: the value was empty.
bool readEmpty(const BaseOutString *out) {
  return (out->length32 != nullptr && *out->length32 == 0) ||
         (out->length16 != nullptr && *out->length16 == 0) ||
         (out->length64 != nullptr && *out->length64 == 0);
}

// The buffer has no room for any data besides the terminator.
bool noRoom(int16_t cType, const BaseOutString *out) {
  int32_t n = out->bufferLength;
  if (n <= 0) return true;
  if (cType == SQL_C_CHAR) return n == 1;
  if (cType == SQL_C_WCHAR) return n <= (int32_t)unitOf(cType, out);
  return false;
}

// Bytes of the value a cut piece delivered (its terminator not counted).
uint32_t pieceSize(int16_t cType, const BaseOutString *out) {
  int32_t n = out->bufferLength;
  if (n <= 0) return 0;
  if (cType == SQL_C_CHAR) return (uint32_t)n - 1;
  if (cType == SQL_C_WCHAR) {
    const uint32_t unit = unitOf(cType, out);
    return (uint32_t)n <= unit ? 0 : (uint32_t)n - unit;
  }
  return (uint32_t)n;
}

// An emulated bookmark: the absolute number of the current row.
int bookmarkValue(BaseStatement *s, int16_t cType, BaseOutString *out) {
  uint32_t row = s->getRowsetStart() + BaseStmtFields::currentRow(s);
  return BaseConvertInternalToC(s, SQL_INTEGER, 0, 0, 1, cType, out, &row, sizeof row,
                                InternalUInteger, cType == SQL_C_WCHAR);
}

bool emulatedBookmarks(const BaseStatement *s) {
  return (baseCursorCaps(s->getConnection(), s->getOptions().cursorType) &
          BASE_CAP_ROW_NUMBER_BOOKMARK) != 0;
}

// A catalog column some data sources cannot fill, read as NULL under the
// "WorkArounds" switches.
bool catalogColumnIsNull(const BaseStatement *s, uint16_t column) {
  const uint32_t wa = s->getConnection()->getWorkArounds();
  const DataDictionaryType type = s->getCatalogInfo()->resultSet;
  if (wa & BASE_WA_NO_CATALOGS) {
    if (column == 1 && type != DD_GET_TYPE_INFO && type != DD_SPECIAL_COLUMNS) return true;
    if (column == 5 && (type == DD_FOREIGN_KEYS || type == DD_STATISTICS)) return true;
  }
  return (wa & BASE_WA_NULL_INDEX_QUALIFIER) && column == 5 && type == DD_STATISTICS;
}

// Reads the value: the static cursor cache or the driver, or the default
// long-data length when the buffer has no room for a long value.
int readValue(BaseStatement *s, uint16_t column, int16_t cType, BaseOutString *out, bool isLong) {
  if (baseStaticCacheServes(s)) return s->getStaticData(column, cType, out);
  if ((s->getConnection()->getWorkArounds2() & BASE_WA2_LONG_DEFAULT_LENGTH) && isLong &&
      noRoom(cType, out)) {
    out->setReturnedLength(s->getConnection()->getDefaultLongDataBuffLen());
    addOdbcWarning(BASE_ERR_TRUNCATED, BASE_MSG_COLUMN_TRUNCATED) << (uint32_t)column;
    return 0;
  }
  return s->getData(column, cType, out);
}

// The "WorkArounds" switches for an empty value read: NULL, or one NUL
// byte. 0, or 1 from setNull.
int emptyValueSwitchesOn(const BaseConnection *c, BaseOutString *out, uint32_t terminator) {
  if ((c->getWorkArounds() & BASE_WA_EMPTY_AS_NULL) && readEmpty(out))
    return out->setNull(terminator);
  if ((c->getWorkArounds2() & BASE_WA2_EMPTY_AS_NUL_BYTE) && readEmpty(out)) {
    static const char nul = '\0';
    out->setBufValue(&nul, 1);
  }
  return 0;
}

// The same, with the test whether either switch is on in line.
inline int emptyValueSwitches(BaseStatement *s, BaseOutString *out, uint32_t terminator) {
  const BaseConnection *c = s->getConnection();
  if (((c->getWorkArounds() & BASE_WA_EMPTY_AS_NULL) |
       (c->getWorkArounds2() & BASE_WA2_EMPTY_AS_NUL_BYTE)) == 0)
    return 0;
  return emptyValueSwitchesOn(c, out, terminator);
}

// Points the statement's diagnostics at a row and a column while a value is
// read; at scope end they point where they did before.
class DiagnosticPlace {
 public:
  explicit DiagnosticPlace(BaseErrorList &list)
      : list_(list), savedRow_(list.rowNumberSource), savedColumn_(list.columnNumberSource) {}
  ~DiagnosticPlace() {
    list_.rowNumberSource = savedRow_;
    list_.columnNumberSource = savedColumn_;
  }
  void row(uint32_t index) {
    row_ = (int32_t)index;
    list_.rowNumberSource = &row_;
  }
  void column(uint16_t number) {
    column_ = (int16_t)number;
    list_.columnNumberSource = &column_;
  }

 private:
  BaseErrorList &list_;
  int32_t *savedRow_;
  int16_t *savedColumn_;
  int32_t row_ = 0;
  int16_t column_ = 0;
};

// Gives the diagnostics a read posted from position `from` on the row and
// the column of the value, as a DiagnosticPlace would have while they were
// posted; the shared static records keep theirs.
void placePosted(BaseErrorList &list, uint32_t from, uint32_t to, uint32_t row, uint16_t column) {
  for (uint32_t k = from; k < to && k < list.count; k++) {
    VoError *e = list.errorAt(k);
    if (e == nullptr || e->isStatic()) continue;
    static_cast<BaseError *>(e)->rowNumber = (int32_t)row + 1;
    static_cast<BaseError *>(e)->columnNumber = (int16_t)column;
  }
}

// A bound column's buffers at one row of the row array.
struct RowTargets {
  void *data;
  SQLLEN *octetLength;
  SQLLEN *indicator;
};

// Moves p by delta bytes unless it is null.
template <typename T>
T *movedBy(T *p, intptr_t delta) {
  return p != nullptr ? (T *)((char *)p + delta) : nullptr;
}

// The buffers of record r at `row` with the bind offset `offset`: row-wise
// (rowSize non-zero) every pointer moves by whole rows, column-wise the data
// by the buffer length and the lengths by SQLLEN.
RowTargets rowTargets(uint32_t rowSize, intptr_t offset, const BaseAXDRecord *r, uint32_t row) {
  intptr_t dataStep, lengthStep;
  if (rowSize != 0) {
    dataStep = lengthStep = (intptr_t)rowSize * row + offset;
  } else {
    dataStep = (intptr_t)row * r->octetLength + offset;
    lengthStep = (intptr_t)sizeof(SQLLEN) * row + offset;
  }
  return {movedBy(r->dataPtr, dataStep), movedBy(r->octetLengthPtr, lengthStep),
          movedBy(r->indicatorPtr, lengthStep)};
}

// Pairs of SQL type and C type found convertible, one place per hash of
// the pair: whether a pair converts depends on nothing else, so any thread
// may use or replace an entry.
constexpr uint32_t kConvertibleBits = 5;
constexpr uint32_t kHashFactor = 2654435761u;  // Knuth's multiplicative hash
std::atomic<uint32_t> convertible[1u << kConvertibleBits];

// BaseIsSqlToCValid, with the pairs that passed remembered.
int sqlToCValid(uint16_t column, int16_t sqlType, int16_t cType) {
  const uint32_t pair = ((uint32_t)(uint16_t)sqlType << 16 | (uint16_t)cType) + 1;
  std::atomic<uint32_t> &entry = convertible[(pair * kHashFactor) >> (32 - kConvertibleBits)];
  if (entry.load(std::memory_order_relaxed) == pair) return 0;
  if (BaseIsSqlToCValid(column, sqlType, cType) != 0) return 1;
  entry.store(pair, std::memory_order_relaxed);
  return 0;
}

// A column whose value baseGetData would hand to the driver's getData
// unchanged, followed by the empty-value switches: no catalog result, no
// static cursor cache, no long-data limit and a C type of its own.
bool readsDirect(BaseStatement *s, int16_t sqlType, int16_t cType) {
  if (cType == SQL_ARD_TYPE || s->getKind() == BASE_KIND_CATALOG || baseStaticCacheServes(s))
    return false;
  if (!isLongSqlType(sqlType)) return true;
  return s->getOptions().maxLength == 0 &&
         (s->getConnection()->getWorkArounds2() & BASE_WA2_LONG_DEFAULT_LENGTH) == 0;
}

SQLRETURN readPlaced(BaseStatement *s, uint16_t column, int16_t cType, BaseOutString *out,
                     int16_t sqlType, uint32_t *placedFrom);

// SQLGetData's steps after the entrance.
SQLRETURN readColumn(BaseStatement *s, uint16_t column, int16_t cType, BaseOutString *out) {
  const BaseIRD *ird = static_cast<const BaseIRD *>(s->getIrd());
  if (s->getState() != BASE_STMT_CURSOR_OPEN || s->getRowsetStart() == 0 ||
      s->getRowsetStart() == BASE_ROWSET_AFTER_END)
    return failOdbcCall(BASE_ERR_CURSOR_STATE);
  if (s->getOptions().cursorType == SQL_CURSOR_FORWARD_ONLY && s->getPreviousRowsetSize() > 1)
    return failOdbcCall(BASE_ERR_CURSOR_POSITION);
  if (column == 0) {
    if (s->getOptions().useBookmarks == SQL_UB_OFF) return failOdbcCall(BASE_ERR_BAD_INDEX);
    if (emulatedBookmarks(s)) return bookmarkValue(s, cType, out) != 0 ? SQL_ERROR : SQL_SUCCESS;
    if (!(baseCursorCaps(s->getConnection(), s->getOptions().cursorType) & BASE_CAP_BOOKMARK))
      return failOdbcCall(BASE_ERR_BAD_INDEX);
  }
  uint16_t visible = s->getResultColCount() > BaseStmtFields::hiddenCols(s)
                         ? (uint16_t)(s->getResultColCount() - BaseStmtFields::hiddenCols(s))
                         : 0;
  BaseRecord *described = s->getIrd()->getRecord(column);
  if (column > visible || described == nullptr) return failOdbcCall(BASE_ERR_BAD_INDEX);
  const bool nearBound =
      BaseStmtFields::highestBoundCol(s) != 0 && column <= BaseStmtFields::highestBoundCol(s);
  if (nearBound || column < BaseStmtFields::lastGetDataCol(s)) {
    intptr_t extensions = 0;
    if (s->getConnection()->getIntInfo(SQL_GETDATA_EXTENSIONS, &extensions) != 0) return SQL_ERROR;
    intptr_t needed = 0;
    if (nearBound) {
      needed |= SQL_GD_ANY_COLUMN;
      BaseRecord *bound = s->getArd()->getRecord(column);
      if (bound != nullptr && bound->dataPtr != nullptr) needed |= SQL_GD_BOUND;
    }
    if (column < BaseStmtFields::lastGetDataCol(s)) needed |= SQL_GD_ANY_ORDER;
    if ((extensions & needed) != needed) return failOdbcCall(BASE_ERR_BAD_INDEX);
  }
  BaseErrorList &list = s->getErrorList();
  const uint32_t row = BaseStmtFields::currentRow(s);
  // The diagnostics posted from here on get the row, those from the column
  // on the column too: placed once posted, so that a read posting nothing
  // leaves the list alone.
  const uint32_t before = list.count;
  // A row beyond the status array (the rowset shrank) has no row.
  const uint16_t *statuses = ird->rowStatus;
  const uint16_t status = statuses == nullptr          ? (uint16_t)0
                          : row >= ird->rowStatusCount ? (uint16_t)SQL_ROW_NOROW
                                                       : statuses[row];
  if (status == SQL_ROW_NOROW || status == SQL_ROW_DELETED || status == SQL_ROW_ERROR) {
    DiagnosticPlace place(list);
    place.row(row);
    return failOdbcCall(status == SQL_ROW_NOROW ? BASE_ERR_CURSOR_STATE : BASE_ERR_CURSOR_POSITION);
  }
  // A read the general way places its own diagnostics, from placedFrom on.
  uint32_t placedFrom = UINT32_MAX;
  SQLRETURN rc = readPlaced(s, column, cType, out, described->conciseType, &placedFrom);
  if (list.count != before) placePosted(list, before, placedFrom, row, column);
  return rc;
}

// SQLGetData's steps from the column's C type on; the caller places the
// diagnostics posted.
SQLRETURN readPlaced(BaseStatement *s, uint16_t column, int16_t cType, BaseOutString *out,
                     int16_t sqlType, uint32_t *placedFrom) {
  cType = resolveDefault(s, column, odbc3CType(s, cType));
  if (column != BaseStmtFields::lastGetDataCol(s)) {
    BaseStmtFields::lastGetDataCol(s) = column;
    BaseStmtFields::getDataState(s)[BASE_GETDATA_CONSUMED] =
        BaseStmtFields::getDataState(s)[BASE_GETDATA_POSITION] =
            BaseStmtFields::getDataState(s)[BASE_GETDATA_RETURNED] = 0;
    BaseStmtFields::bindFlags(s) &= (uint8_t)~BASE_BIND_GETDATA_EXHAUSTED;
  } else {
    if (BaseStmtFields::bindFlags(s) & BASE_BIND_GETDATA_EXHAUSTED) return SQL_NO_DATA;
    if (BaseStmtFields::getDataState(s)[BASE_GETDATA_POSITION] != 0 &&
        cType != BaseStmtFields::lastGetDataCType(s))
      return failOdbcCall(BASE_ERR_PIECE_TYPE_CHANGED);
  }
  if (sqlToCValid(column, sqlType, cType) != 0) return SQL_ERROR;
  BaseErrorList &list = s->getErrorList();
  const uint32_t before = list.count;
  if (readsDirect(s, sqlType, cType)) {
    if (s->getData(column, cType, out) != 0 || emptyValueSwitches(s, out, terminatorOf(cType)) != 0)
      return SQL_ERROR;
  } else {
    // The general way may move the diagnostics' place itself: it keeps
    // its own for the read.
    *placedFrom = before;
    DiagnosticPlace place(list);
    place.row(BaseStmtFields::currentRow(s));
    place.column(column);
    if (s->baseGetData(column, cType, out) != 0) return SQL_ERROR;
  }
  // Only a read that posted something can have cut its value.
  VoError *last = list.count != before ? list.getLastError() : nullptr;
  if (last != nullptr && last->classNumber == BASE_ERR_TRUNCATED &&
      list.getErrorsMix() == VO_MIX_WARNINGS) {
    // A piece was cut: the next call goes on behind it.
    uint32_t piece = pieceSize(cType, out);
    uint32_t advance = BaseStmtFields::getDataState(s)[BASE_GETDATA_CONSUMED] != 0
                           ? (uint32_t)BaseStmtFields::getDataState(s)[BASE_GETDATA_CONSUMED]
                           : piece;
    uint32_t returned = piece;
    if (isTextCType(cType) && isBinarySqlType(sqlType)) {
      // Two hexadecimal characters per byte of the column.
      advance = returned = piece / (kHexPerByte * unitOf(cType, out));
    }
    BaseStmtFields::getDataState(s)[BASE_GETDATA_POSITION] += (int32_t)advance;
    BaseStmtFields::getDataState(s)[BASE_GETDATA_RETURNED] += (int32_t)returned;
    BaseStmtFields::lastGetDataCType(s) = cType;
  } else {
    BaseStmtFields::bindFlags(s) |= BASE_BIND_GETDATA_EXHAUSTED;
  }
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN BaseStatement::SQLGetData(SQLUSMALLINT column, SQLSMALLINT targetType,
                                    SQLPOINTER targetValue, SQLLEN bufferLength,
                                    SQLLEN *strLenOrInd) {
  BaseStatementCall call(this, SQL_API_SQLGETDATA);
  if (!call.entered()) return call.finish(SQL_ERROR);
  BaseOutString out(targetValue, baseClampLength(bufferLength), nullptr, nullptr,
                    outputCodePage(this, targetType));
  out.length64 = strLenOrInd;
  return call.finish(readColumn(this, column, targetType, &out));
}

int BaseStatement::baseGetData(uint16_t column, int16_t cType, BaseOutString *out) {
  if (cType == SQL_ARD_TYPE) {
    BaseRecord *r = ard->getRecord(column);
    if (r != nullptr && r->declaredType != 0) cType = resolveDefault(this, column, r->declaredType);
  }
  const uint32_t terminator = terminatorOf(cType);
  if (kind == BASE_KIND_CATALOG && catalogInfo != nullptr) {
    if (catalogColumnIsNull(this, column)) return out->setNull(terminator);
    return catalogInfo->getData(column, cType, out);
  }
  BaseRecord *described = ird->getRecord(column);
  const int16_t sqlType = described != nullptr ? described->conciseType : 0;
  const bool isLong = isLongSqlType(sqlType);
  if (options.maxLength != 0 && isLong) {
    int64_t remain = (int64_t)options.maxLength - getDataState[BASE_GETDATA_RETURNED];
    if (remain < 0) remain = 0;
    int64_t limit = remain;
    if (isTextCType(cType))
      limit = (sqlType == SQL_LONGVARBINARY ? kHexPerByte * remain : remain) + 1;
    if ((uint64_t)limit < (uint64_t)(uint32_t)out->bufferLength) {
      out->bufferLength = (int32_t)limit;
      uint32_t before = errorList.count;
      if (readValue(this, column, cType, out, isLong) != 0) return 1;
      // The cut the limit made is no truncation for the application.
      VoError *last = errorList.getLastError();
      bool onlyWarnings = true;
      for (uint32_t k = before; k < errorList.count; k++)
        if (!errorList.errorAt(k)->isWarning()) onlyWarnings = false;
      if (errorList.count > before && onlyWarnings && last != nullptr &&
          last->classNumber == BASE_ERR_TRUNCATED) {
        VoErrorKeeper::clearLastError();
        out->setReturnedLength(isTextCType(cType) ? limit - 1 : limit);
      }
      return 0;
    }
  }
  if (readValue(this, column, cType, out, isLong) != 0) return 1;
  return emptyValueSwitches(this, out, terminator);
}

int BaseStatement::getBoundData(BaseBoundColumn *bound, BaseOutString *out) {
  return getData(bound->column, bound->cType, out);
}

void BaseStatement::planBoundColumns() {
  BaseBoundPlan &plan = boundPlan;
  plan.active = 0;
  plan.count = 0;
  if (highestBoundCol >= BASE_BOUND_PLAN_COLUMNS) return;
  BaseAXD *a = static_cast<BaseAXD *>(ard);
  // What baseGetData decides for every value the same way within a call.
  const bool general =
      (kind == BASE_KIND_CATALOG && catalogInfo != nullptr) || baseStaticCacheServes(this);
  const bool longLimited =
      options.maxLength != 0 || (connection->workArounds2 & BASE_WA2_LONG_DEFAULT_LENGTH) != 0;
  // The diagnostics of the call go to one list, taken once and only when
  // a column is bound.
  VoErrorList *list = nullptr;
  for (uint32_t c = 0; c <= highestBoundCol; c++) {
    BaseAXDRecord *r = static_cast<BaseAXDRecord *>(a->getRecord(c));
    if (r == nullptr || r->dataPtr == nullptr) continue;
    if (list == nullptr) list = VoErrorKeeper::getCurrentList();
    BaseBoundColumn &b = plan.columns[plan.count++];
    b.record = r;
    b.column = (uint16_t)c;
    b.cType = resolveDefault(this, (uint16_t)c, r->conciseType);
    b.codePage = outputCodePage(this, b.cType);
    const BaseRecord *described = c == 0 ? nullptr : ird->getRecord(c);
    b.direct = !general && described != nullptr && b.cType != SQL_ARD_TYPE &&
               !(longLimited && isLongSqlType(described->conciseType));
    b.conversion.ready = 0;
    b.conversion.list = list;
  }
  plan.active = 1;
}

void BaseStatement::dropBoundPlan() { boundPlan.active = 0; }

int BaseStatement::baseGetBoundColumns(uint32_t row) {
  // Rows fetched for SQLGetData alone have nothing to deliver.
  if (boundPlan.active && boundPlan.count == 0) return 0;
  BaseAXD *a = static_cast<BaseAXD *>(ard);
  DiagnosticPlace place(errorList);
  // A bound column is read whole, wherever SQLGetData stands.
  const int32_t savedPosition = getDataState[BASE_GETDATA_POSITION],
                savedReturned = getDataState[BASE_GETDATA_RETURNED];
  getDataState[BASE_GETDATA_POSITION] = getDataState[BASE_GETDATA_RETURNED] = 0;
  const bool emulated = emulatedBookmarks(this);
  int failed = 0;
  if (boundPlan.active) {
    const intptr_t offset = a->bindOffsetPtr != nullptr ? (intptr_t)*a->bindOffsetPtr : 0;
    // One output string for the direct columns, every field set for each.
    BaseOutString direct(nullptr, 0, nullptr, nullptr, voCPLocale);
    for (uint16_t k = 0; k < boundPlan.count; k++) {
      BaseBoundColumn &b = boundPlan.columns[k];
      BaseAXDRecord *r = b.record;
      place.column(b.column);
      int rc;
      if (b.direct) {
        // The row's buffers worked out here, as bumpUpDataPtr would move
        // the record's pointers: nothing on this path reads the record.
        const RowTargets t = rowTargets(a->bindType, offset, r, row);
        BaseOutString &out = direct;
        out.buffer = (char *)t.data;
        out.bufferLength = r->octetLength;
        out.length16 = nullptr;
        out.length32 = nullptr;
        out.length64 = t.octetLength;
        out.indicator = t.indicator != t.octetLength ? t.indicator : nullptr;
        out.indicator2 = nullptr;
        out.cpType = b.codePage;
        rc = getBoundData(&b, &out);
        if (rc == 0) rc = emptyValueSwitches(this, &out, terminatorOf(b.cType));
      } else {
        r->bumpUpDataPtr(a->bindType, row);
        BaseOutString out(r->dataPtr, r->octetLength, nullptr, nullptr, b.codePage);
        out.length64 = r->octetLengthPtr;
        out.indicator = r->indicatorPtr != r->octetLengthPtr ? r->indicatorPtr : nullptr;
        rc = b.column == 0 && emulated ? bookmarkValue(this, b.cType, &out)
                                       : baseGetData(b.column, b.cType, &out);
        r->bumpBackDataPtr(a->bindType, row);
      }
      if (rc != 0) failed = 1;
    }
    getDataState[BASE_GETDATA_POSITION] = savedPosition;
    getDataState[BASE_GETDATA_RETURNED] = savedReturned;
    return failed;
  }
  for (uint32_t c = 0; c <= highestBoundCol; c++) {
    BaseAXDRecord *r = static_cast<BaseAXDRecord *>(a->getRecord(c));
    if (r == nullptr || r->dataPtr == nullptr) continue;
    place.column((uint16_t)c);
    r->bumpUpDataPtr(a->bindType, row);
    const int16_t cType = resolveDefault(this, (uint16_t)c, r->conciseType);
    BaseOutString out(r->dataPtr, r->octetLength, nullptr, nullptr, outputCodePage(this, cType));
    // The SQLLEN targets: the length, and the indicator when it is a place
    // of its own.
    out.length64 = r->octetLengthPtr;
    out.indicator = r->indicatorPtr != r->octetLengthPtr ? r->indicatorPtr : nullptr;
    int rc = c == 0 && emulated ? bookmarkValue(this, cType, &out)
                                : baseGetData((uint16_t)c, cType, &out);
    r->bumpBackDataPtr(a->bindType, row);
    if (rc != 0) failed = 1;
  }
  getDataState[BASE_GETDATA_POSITION] = savedPosition;
  getDataState[BASE_GETDATA_RETURNED] = savedReturned;
  return failed;
}
