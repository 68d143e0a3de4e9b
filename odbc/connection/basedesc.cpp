/*
 * Implements the ODBC descriptors: arrays of records that describe bound application buffers,
 * result columns or parameters, plus the calls that read, write and copy them. Each public call
 * wraps its body in a BaseDescriptorCall, checks the descriptor's kind and the record number, and
 * then works on one record or on the header. Record 0 sits in the same array, so a descriptor with
 * n records holds n + 1 entries. Changes to an application descriptor empty its list of bound
 * statements, which makes those statements check their bindings again. An IRD is filled by its
 * statement, so reads first make sure that the statement has been described.
 */
#include "odbc/connection/basedesc.h"

#include <stdio.h>
#include <string.h>

#include "foundation/ramalloc.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basehandle.h"
#include "odbc/connection/basestr.h"
#include "odbc/connection/baseworkarounds.h"
#include "odbc/conversion/convtypes.h"
#include "odbc/statement/basestmt.h"
#include "odbc/statement/basestmtfields.h"

namespace {

enum {
  RECORD_GROWTH = 64,  // the record array grows in these steps
  INLINE_RECORDS = 4,
  FIRST_DATETIME = SQL_TYPE_DATE,                 // 91
  LAST_DATETIME = SQL_TYPE_TIMESTAMP,             // 93
  FIRST_INTERVAL = SQL_INTERVAL_YEAR,             // 101
  LAST_INTERVAL = SQL_INTERVAL_MINUTE_TO_SECOND,  // 113
  // A concise type is its family's base plus the subcode: 100 + 3 = 103 for an interval, 90 + 2 =
  // 92 for SQL_TYPE_TIME.
  INTERVAL_BASE = 100,
  DATETIME_BASE = 90,
  LAST_INTERVAL_CODE = 13
};

bool isDatetime(int t) { return t >= FIRST_DATETIME && t <= LAST_DATETIME; }
bool isInterval(int t) { return t >= FIRST_INTERVAL && t <= LAST_INTERVAL; }

// SQL_DESC_TYPE of a concise type: the datetime and interval families fold.
int16_t verboseType(int16_t t) {
  if (isDatetime(t)) return SQL_DATETIME;
  if (isInterval(t)) return SQL_INTERVAL;
  return t;
}

// The concise type a verbose type 9 or 10 stands for, given the code.
int16_t conciseOf(int16_t t, int16_t code) {
  // An unknown code still gives a valid type: SQL_DATETIME falls back to the timestamp type and
  // SQL_INTERVAL to the year interval. Types outside the two families pass through unchanged.
  if (t == SQL_DATETIME)
    return code == SQL_CODE_DATE   ? SQL_TYPE_DATE
           : code == SQL_CODE_TIME ? SQL_TYPE_TIME
                                   : SQL_TYPE_TIMESTAMP;
  if (t == SQL_INTERVAL)
    return (int16_t)(code >= 1 && code <= LAST_INTERVAL_CODE ? INTERVAL_BASE + code
                                                             : SQL_INTERVAL_YEAR);
  return t;
}

// Sets a record's concise type t and derives the related fields; the
// character rule only for the single-field form.
void setType(BaseRecord *r, int16_t t, bool characterRule) {
  // A verbose type is resolved with the code already in the record, so that code must be stored
  // first. SQL_DATETIME with code 1 gives 91. A concise type such as 93 works the other way round
  // and sets the code, here to 3.
  r->conciseType = conciseOf(t, r->intervalCode);
  if (isDatetime(t))
    r->intervalCode = (int16_t)(t - DATETIME_BASE);
  else if (isInterval(t))
    r->intervalCode = (int16_t)(t - INTERVAL_BASE);
  else if (characterRule &&
           (t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR)) {
    // A character type set on its own starts with length 1 and precision 0. SQLSetDescRec passes
    // false for the rule because it supplies these values itself.
    r->length = 1;
    r->precision = 0;
  }
}

// Keeps the concise type in step with a new code: type 91 with code 3 becomes 93. For types
// outside the datetime and interval families only the code is stored.
void setIntervalCode(BaseRecord *r, int16_t c) {
  r->intervalCode = c;
  if (isDatetime(r->conciseType))
    r->conciseType = conciseOf(SQL_DATETIME, c);
  else if (isInterval(r->conciseType))
    r->conciseType = conciseOf(SQL_INTERVAL, c);
}

// The record fields have 32 bits while SQLLEN can have 64, so 5000000000 is stored as 2147483647
// instead of wrapping to an unrelated number.
int32_t clamp32(SQLLEN v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

// Writes a numeric answer of exactly the type's width; nothing for null.
template <typename T>
void put(SQLPOINTER out, T value) {
  // T decides how many bytes of the application's buffer are written, so callers name it
  // explicitly to match the field's ODBC type. memcpy also copes with an unaligned buffer.
  if (out != nullptr) memcpy(out, &value, sizeof value);
}

// A text answer: cut to the buffer without warning; the full length.
void putText(const char *text, SQLPOINTER out, SQLINTEGER bufferLength, SQLINTEGER *stringLength) {
  // The reported length is that of the whole text, so a caller can notice a cut: "ORDERS" into a
  // 4-byte buffer gives "ORD" and length 6. A null text is answered as an empty one, and with no
  // room only the length is written.
  size_t n = text != nullptr ? strlen(text) : 0;
  if (out != nullptr && bufferLength > 0) {
    size_t room = (size_t)bufferLength - 1;
    size_t copied = n < room ? n : room;
    memcpy(out, text != nullptr ? text : "", copied);
    ((char *)out)[copied] = '\0';
  }
  if (stringLength != nullptr) *stringLength = (SQLINTEGER)n;
}

bool isEmpty(const char *text) { return text == nullptr || *text == '\0'; }

// SQL_DESC_LENGTH as read: stored for 0 and binary types, the display size
// for character-like, datetime and interval types, else 0.
SQLULEN readLength(const BaseRecord *r) {
  int16_t t = r->conciseType;
  switch (t) {
    case 0:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return (SQLULEN)(SQLLEN)r->length;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_BIT:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_GUID: return (SQLULEN)(SQLLEN)r->getDisplaySize();
    default: return isDatetime(t) || isInterval(t) ? (SQLULEN)(SQLLEN)r->getDisplaySize() : 0;
  }
}

// SQL_DESC_UNSIGNED: the record's flag for the numeric types, else 1.
int16_t readUnsigned(const BaseRecord *r) {
  int16_t t = r->conciseType;
  // SQL_NUMERIC to SQL_DOUBLE are consecutive codes, 2 to 8. SQL_TINYINT and SQL_BIGINT have
  // negative codes and need their own tests.
  bool numeric = t == SQL_TINYINT || t == SQL_BIGINT || (t >= SQL_NUMERIC && t <= SQL_DOUBLE);
  if (!numeric) return SQL_TRUE;
  return (r->recordFlags & BASE_REC_UNSIGNED) ? SQL_TRUE : SQL_FALSE;
}

int16_t flagOf(const BaseRecord *r, uint16_t bit) {
  return (r->recordFlags & bit) ? SQL_TRUE : SQL_FALSE;
}

}  // namespace

// ---------------------------------------------------------------- construction

BaseDescriptor::BaseDescriptor(BaseConnection *owner, uint8_t flags)
    : connection(owner),
      errorList(owner),
      arrayStatusPtr(nullptr),
      kindFlags(flags),
      rowsProcessedPtr(nullptr),
      inlineSlots_(),
      builtIn_(nullptr),
      entranceLock_(nullptr) {
  // Small descriptors need no allocation, because the record array starts on the slots inside the
  // object and moves to larger storage only when setCount needs it.
  records.slots = inlineSlots_;
  records.capacity = INLINE_RECORDS;
  records.growBy = RECORD_GROWTH;
  BaseHandles::enter(this, SQL_HANDLE_DESC);
  // Only explicitly allocated descriptors are listed on the connection. Implicit ones belong to
  // their statement.
  if (!(kindFlags & BASE_DESC_IMPLICIT) && connection != nullptr) {
    VoLockGuard hold(connection->handlesLock);
    connection->descriptors.append(this);
  }
}

BaseDescriptor::~BaseDescriptor() {
  // The handle is withdrawn first, so it no longer leads to an object that is being taken apart.
  BaseHandles::leave(this);
  bool isExplicit = !(kindFlags & BASE_DESC_IMPLICIT) && connection != nullptr;
  if (isExplicit) {
    VoLockGuard hold(connection->handlesLock);
    VoList &list = connection->statements;
    // The list is circular: the node after the tail is the first one. The walk is therefore
    // bounded by the count and not by a null pointer.
    VoNode *node = list.tail != nullptr ? list.tail->next : nullptr;
    for (uint32_t i = 0; i < list.count && node != nullptr; i++, node = node->next) {
      BaseStatement *s = static_cast<BaseStatement *>(node);
      // A statement using this descriptor goes back to its own implicit one, otherwise it would
      // keep a pointer to freed memory. For row bindings it is also told that they changed.
      if (s->apd == this) s->apd = s->implicitApd;
      if (s->ard == this) {
        s->ard = s->implicitArd;
        s->bindFlags |= BASE_BIND_BINDINGS_CHANGED;
      }
    }
  }
  // Descriptors with a built-in record have already emptied the array in their own destructor, so
  // nothing is left to destroy here for them.
  setTrueCount(0);
  if (isExplicit) {
    VoLockGuard hold(connection->handlesLock);
    connection->descriptors.unlink(this);
  }
}

// Places a record that is a member of the derived object at index 0. Remembering it in builtIn_ is
// what stops destroyRecord from deleting it.
void BaseDescriptor::setBuiltInRecord(BaseRecord *record) {
  builtIn_ = record;
  records.addAtIndex(record, 0);
}

void BaseDescriptor::destroyRecord(BaseRecord *record) {
  if (record != builtIn_) delete record;
}

BaseStatement *BaseDescriptor::owningStatement() const {
  // Only implementation descriptors derived from BaseIXD know a statement; the others give null,
  // which callers have to test.
  const BaseIXD *x = dynamic_cast<const BaseIXD *>(this);
  return x != nullptr ? x->statement : nullptr;
}

// Makes the record for one new array entry. Derived descriptors supply their own record type here,
// and setCount does the rest the same way for all kinds.
int BaseDescriptor::allocRecord(BaseDescriptor *owner, uint16_t, BaseRecord **record) {
  *record = new BaseRecord(owner);
  return *record == nullptr ? 1 : 0;
}

// ---------------------------------------------------------------- record array

int BaseDescriptor::setCount(uint16_t n) {
  // Record 0 is not part of n, so setCount(3) leaves four entries, 0 to 3. Surplus records are
  // destroyed from the end, which keeps the remaining indexes valid.
  uint32_t want = (uint32_t)n + 1;
  while (records.count > want) {
    BaseRecord *r = getRecord(records.count - 1);
    records.removeAtIndex(records.count - 1);
    destroyRecord(r);
  }
  if (records.count == want) return 0;
  if (records.capacity < want) {
    // The missing room is rounded up to a multiple of 64. With capacity 4 and want 11, 7 slots are
    // missing and (7 + 63) / 64 * 64 = 64 are added.
    uint32_t extra = want - records.capacity;
    extra = (extra + RECORD_GROWTH - 1) / RECORD_GROWTH * RECORD_GROWTH;
    if (records.increaseSize(extra, 1) != 0) return 1;
  }
  while (records.count < want) {
    BaseRecord *r = nullptr;
    // The current count is the index the new record will get, so it is passed as the record
    // number. If an allocation fails, the records added so far stay in the array.
    if (allocRecord(this, (uint16_t)records.count, &r) != 0 || r == nullptr) return 1;
    records.addAtIndex(r, records.count);
  }
  return 0;
}

// Here n includes record 0: setTrueCount(1) leaves just record 0, and setTrueCount(0) empties the
// array, which setCount cannot do.
int BaseDescriptor::setTrueCount(uint16_t n) {
  if (n != 0) return setCount((uint16_t)(n - 1));
  while (records.count > 0) {
    BaseRecord *r = getRecord(records.count - 1);
    records.removeAtIndex(records.count - 1);
    destroyRecord(r);
  }
  return 0;
}

int BaseDescriptor::copy(BaseDescriptor *source) {
  arrayStatusPtr = source->arrayStatusPtr;
  int32_t n = source->getCount();
  // A source without any records has a negative count. The target then keeps record 0 and the loop
  // below copies nothing.
  if (setCount((uint16_t)(n < 0 ? 0 : n)) != 0) return 1;
  // The bound is inclusive because record 0 is copied as well: with n = 2, records 0, 1 and 2.
  for (int32_t i = 0; i <= n; i++)
    if (getRecord((uint32_t)i)->copy(source->getRecord((uint32_t)i)) != 0) return 1;
  return 0;
}

// ---------------------------------------------------------------- call protocol

int BaseDescriptor::standardEntrance(uint16_t functionId, int inner) {
  // While an inner call is active, an ordinary call on the same descriptor passes straight
  // through: it takes no lock and does not start a new error list. standardExit makes the same
  // test, so entrance and exit stay paired.
  if ((kindFlags & BASE_DESC_INNER) && !inner) return 0;
  // The lock comes first, because the error list and kindFlags are shared by all calls on this
  // descriptor. It is remembered for standardExit to release.
  entranceLock_ = connection->enterCallLock();
  errorList.enterCall(functionId);
  if (inner)
    kindFlags |= BASE_DESC_INNER;
  else
    kindFlags &= (uint8_t)~BASE_DESC_INNER;
  return 0;
}

SQLRETURN BaseDescriptor::standardExit(SQLRETURN result, int inner) {
  if ((kindFlags & BASE_DESC_INNER) && !inner) return result;
  kindFlags &= (uint8_t)~BASE_DESC_INNER;
  // The error list is finished while the lock is still held, and it may change the result that the
  // application sees.
  result = errorList.exitCall(result);
  VoCriticalSection *lock = entranceLock_;
  // Cleared before the lock is left; afterwards another thread may enter and store its own lock
  // here.
  entranceLock_ = nullptr;
  if (lock != nullptr) lock->leave();
  return result;
}

// Makes sure an IRD has a described statement behind it. Without a statement, or with one that is
// only allocated, it posts an error and returns 1.
int BaseDescriptor::describeResult() {
  BaseStatement *statement = owningStatement();
  if (statement == nullptr || statement->state == BASE_STMT_ALLOCATED) {
    addOdbcError(BASE_ERR_NOT_PREPARED);
    return 1;
  }
  uint16_t columns = 0;
  // The column count is thrown away; what matters is whether the statement can describe its
  // result.
  return statement->getNumResultCols(&columns) != 0 ? 1 : 0;
}

// Makes the record exist, creating those in between too: asking for record 5 when there are 2 adds
// 3, 4 and 5. A number already in range changes nothing, and the array is never shrunk here.
int BaseDescriptor::growTo(SQLSMALLINT recNumber) {
  if (recNumber <= getCount()) return 0;
  if (setCount((uint16_t)recNumber) == 0) return 0;
  addOdbcError(BASE_ERR_MEMORY);
  return 1;
}

// ---------------------------------------------------------------- SQLSetDescField

SQLRETURN BaseDescriptor::SQLSetDescField(SQLSMALLINT recNumber, SQLSMALLINT fieldId,
                                          SQLPOINTER value, SQLINTEGER bufferLength) {
  BaseDescriptorCall call(this, BASE_FN_SET_DESC_FIELD);
  // The body is a lambda so that each early return still goes through call.finish, which ends the
  // call in one place.
  auto body = [&]() -> SQLRETURN {
    if (recNumber < 0) return failOdbcCall(BASE_ERR_BAD_INDEX);
    if (growTo(recNumber) != 0) return SQL_ERROR;
    // The application may set only the two status pointers on an IRD; its other fields come from
    // the statement.
    if (isIRD() && fieldId != SQL_DESC_ARRAY_STATUS_PTR && fieldId != SQL_DESC_ROWS_PROCESSED_PTR)
      return failOdbcCall(BASE_ERR_IRD_READ_ONLY);
    const bool app = isApplication();
    // Integer fields arrive in the pointer argument itself, so value is a number for them and is
    // not dereferenced.
    const intptr_t iv = (intptr_t)value;
    BaseRecord *r = getRecord((uint32_t)recNumber);
    bool changed = true;  // an application binding field changed
    switch (fieldId) {
      case SQL_DESC_ARRAY_STATUS_PTR:
        if (recNumber != 0) return failOdbcCall(BASE_ERR_BAD_INDEX);
        arrayStatusPtr = (SQLUSMALLINT *)value;
        changed = false;
        break;
      case SQL_DESC_ROWS_PROCESSED_PTR:
        if (recNumber != 0) return failOdbcCall(BASE_ERR_BAD_INDEX);
        // The rows-processed pointer belongs to implementation descriptors, while the array size,
        // offset and bind type below belong to application descriptors. Each kind refuses the
        // other's header fields.
        if (app) return failOdbcCall(BASE_ERR_BAD_FIELD);
        rowsProcessedPtr = (SQLULEN *)value;
        changed = false;
        break;
      case SQL_DESC_ARRAY_SIZE:
      case SQL_DESC_BIND_OFFSET_PTR:
      case SQL_DESC_BIND_TYPE: {
        if (recNumber != 0) return failOdbcCall(BASE_ERR_BAD_INDEX);
        if (!app) return failOdbcCall(BASE_ERR_BAD_FIELD);
        BaseAXD *axd = static_cast<BaseAXD *>(this);
        // The stored size has 32 bits; a larger request is capped at UINT32_MAX rather than cut to
        // its low bits.
        if (fieldId == SQL_DESC_ARRAY_SIZE)
          axd->arraySize = (SQLULEN)iv > UINT32_MAX ? UINT32_MAX : (uint32_t)(SQLULEN)iv;
        else if (fieldId == SQL_DESC_BIND_OFFSET_PTR)
          axd->bindOffsetPtr = (SQLLEN *)value;
        else
          axd->bindType = (uint32_t)iv;
        changed = false;
        break;
      }
      case SQL_DESC_COUNT: {
        if (recNumber != 0) return failOdbcCall(BASE_ERR_BAD_INDEX);
        SQLSMALLINT n = (SQLSMALLINT)iv;
        if (n < 0) return failOdbcCall(BASE_ERR_BAD_COUNT);
        if (setCount((uint16_t)n) != 0) return SQL_ERROR;
        // changed stays true here, since a new count can remove records that statements had bound.
        break;
      }
      case SQL_DESC_TYPE:
      case SQL_DESC_CONCISE_TYPE:
        setType(r, (int16_t)iv, true);
        // Reads on an application descriptor answer from declaredType, so it has to follow each
        // type that the application sets.
        if (app) r->declaredType = r->conciseType;
        break;
      case SQL_DESC_DATETIME_INTERVAL_CODE: setIntervalCode(r, (int16_t)iv); break;
      case SQL_DESC_LENGTH: r->length = clamp32((SQLLEN)iv); break;
      case SQL_DESC_OCTET_LENGTH: r->octetLength = clamp32((SQLLEN)iv); break;
      case SQL_DESC_DATETIME_INTERVAL_PRECISION: r->intervalPrecision = clamp32((SQLLEN)iv); break;
      case SQL_DESC_PRECISION:
      case SQL_DESC_SCALE: {
        int16_t v = (int16_t)iv;
        bool isPrecision = fieldId == SQL_DESC_PRECISION;
        (isPrecision ? r->precision : r->scale) = v;
        // An IPD keeps a second copy for the parameter. The reading calls answer from that copy,
        // so both must be written.
        if (isIPD()) {
          BaseIPDRecord *p = static_cast<BaseIPDRecord *>(r);
          (isPrecision ? p->paramPrecision : p->paramScale) = v;
        }
        break;
      }
      case SQL_DESC_NULLABLE:
        r->nullable = (int16_t)iv;
        changed = false;
        break;
      case SQL_DESC_INDICATOR_PTR: r->indicatorPtr = (SQLLEN *)value; break;
      case SQL_DESC_OCTET_LENGTH_PTR:
        if (!app) return failOdbcCall(BASE_ERR_BAD_FIELD);
        r->octetLengthPtr = (SQLLEN *)value;
        break;
      case SQL_DESC_DATA_PTR:
        // For a descriptor that is not an application one, setting the data pointer succeeds if
        // the record has a type and fails if the type is still 0.
        if (!app) {
          // Only a consistency check on an IPD: nothing is stored.
          if (r->conciseType == 0) return failOdbcCall(BASE_ERR_INCONSISTENT);
          break;
        }
        r->dataPtr = value;
        break;
      case SQL_DESC_PARAMETER_TYPE: {
        if (app) return failOdbcCall(BASE_ERR_BAD_FIELD);
        BaseIPDRecord *p = static_cast<BaseIPDRecord *>(r);
        // SQLGetDescField answers from declaredParamType, so both fields are set together.
        p->paramType = p->declaredParamType = (int16_t)iv;
        break;
      }
      case SQL_DESC_NAME: {
        if (app) return failOdbcCall(BASE_ERR_BAD_FIELD);
        const char *text = (const char *)value;
        // SQL_NTS means a terminated text that is measured here. Other negative lengths count as
        // 0, and so does a null text, which clears the name.
        size_t n = text == nullptr           ? 0
                   : bufferLength == SQL_NTS ? strlen(text)
                                             : (size_t)(bufferLength < 0 ? 0 : bufferLength);
        if (r->setName(text != nullptr ? text : "", n) != 0) return SQL_ERROR;
        break;
      }
      case SQL_DESC_UNNAMED:
        if (app) return failOdbcCall(BASE_ERR_BAD_FIELD);
        if (iv != SQL_NAMED)
          r->recordFlags &= (uint16_t)~BASE_REC_NAMED;
        else
          r->recordFlags |= BASE_REC_NAMED;
        break;
      default: return failOdbcCall(BASE_ERR_BAD_FIELD);
    }
    // An empty list makes isStmtBound answer false for each statement, so their earlier checks
    // against the old records no longer count.
    if (changed && app) static_cast<BaseAXD *>(this)->freeStmtBound();
    return SQL_SUCCESS;
  };
  return call.finish(body());
}

// ---------------------------------------------------------------- SQLGetDescField

namespace {

// One SQLGetDescField request and the record it reads, seen as each kind
// of record the descriptor may hold.
struct DescFieldRead {
  SQLSMALLINT recNumber;
  SQLSMALLINT fieldId;
  SQLPOINTER value;
  SQLINTEGER bufferLength;
  SQLINTEGER *stringLength;
  bool app, ird, ipd;
  BaseRecord *r;
  // Null unless the descriptor is an IRD whose record really has this type.
  BaseIRDRecord *c;
  // Null for application descriptors and for records without type information, so readers test it
  // before use.
  const BaseTypeInfo *info;
};

// The header fields. false when fieldId is no header field.
bool getHeaderField(BaseDescriptor *d, const DescFieldRead &q, SQLRETURN *result) {
  // The kind is tested before the record number, so a field of the wrong kind reports a bad field
  // even when the record number is wrong too.
  auto header = [&](bool kindOk) -> SQLRETURN {
    if (!kindOk) return failOdbcCall(BASE_ERR_BAD_FIELD);
    if (q.recNumber != 0) return failOdbcCall(BASE_ERR_BAD_INDEX);
    return SQL_SUCCESS;
  };
  SQLRETURN rc = SQL_SUCCESS;
  switch (q.fieldId) {
    case SQL_DESC_COUNT:
      if ((rc = header(true)) == SQL_SUCCESS)
        put<SQLSMALLINT>(q.value, (SQLSMALLINT)(d->getCount() < 0 ? 0 : d->getCount()));
      break;
    // The allocation type is answered for any record number in range, unlike the other header
    // fields.
    case SQL_DESC_ALLOC_TYPE:
      put<SQLSMALLINT>(
          q.value, (d->kindFlags & BASE_DESC_IMPLICIT) ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER);
      break;
    case SQL_DESC_ARRAY_STATUS_PTR:
      if ((rc = header(true)) == SQL_SUCCESS) put<SQLPOINTER>(q.value, d->arrayStatusPtr);
      break;
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE: {
      if ((rc = header(q.app)) != SQL_SUCCESS) break;
      BaseAXD *axd = static_cast<BaseAXD *>(d);
      if (q.fieldId == SQL_DESC_ARRAY_SIZE)
        put<SQLULEN>(q.value, axd->arraySize);
      else if (q.fieldId == SQL_DESC_BIND_OFFSET_PTR)
        put<SQLPOINTER>(q.value, axd->bindOffsetPtr);
      else
        put<SQLINTEGER>(q.value, (SQLINTEGER)axd->bindType);
      break;
    }
    case SQL_DESC_ROWS_PROCESSED_PTR:
      if ((rc = header(!q.app)) == SQL_SUCCESS) put<SQLPOINTER>(q.value, d->rowsProcessedPtr);
      break;
    // The return value only says whether the field was recognised. A recognised field that failed
    // returns true with the error in *result, which stops the search through the later groups.
    default: return false;
  }
  *result = rc;
  return true;
}

// The record fields of every kind of descriptor. false when fieldId is
// none of them.
bool getRecordField(BaseDescriptor *d, const DescFieldRead &q, SQLRETURN *result) {
  BaseRecord *r = q.r;
  SQLPOINTER value = q.value;
  *result = SQL_SUCCESS;
  switch (q.fieldId) {
    case SQL_DESC_CONCISE_TYPE:
      // An application descriptor reports the type that was declared; the implementation
      // descriptors report the record's concise type.
      put<SQLSMALLINT>(value, q.app ? r->declaredType : r->conciseType);
      return true;
    case SQL_DESC_TYPE:
      put<SQLSMALLINT>(value, verboseType(q.app ? r->declaredType : r->conciseType));
      return true;
    case SQL_DESC_DATETIME_INTERVAL_CODE: put<SQLSMALLINT>(value, r->intervalCode); return true;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
      put<SQLINTEGER>(value, r->intervalPrecision);
      return true;
    case SQL_DESC_OCTET_LENGTH: put<SQLLEN>(value, r->octetLength); return true;
    case SQL_DESC_LENGTH: put<SQLULEN>(value, readLength(r)); return true;
    case SQL_DESC_PRECISION:
    case SQL_DESC_SCALE: {
      bool isPrecision = q.fieldId == SQL_DESC_PRECISION;
      int16_t v = isPrecision ? r->precision : r->scale;
      // For a parameter the values come from the IPD's own copies, which the setting calls keep
      // equal to what was last set.
      if (q.ipd) {
        BaseIPDRecord *p = static_cast<BaseIPDRecord *>(r);
        v = isPrecision ? p->paramPrecision : p->paramScale;
      }
      put<SQLSMALLINT>(value, v);
      return true;
    }
    case SQL_DESC_NULLABLE: put<SQLSMALLINT>(value, r->nullable); return true;
    case SQL_DESC_NUM_PREC_RADIX: put<SQLINTEGER>(value, r->getPrecRadix()); return true;
    case SQL_DESC_DATA_PTR:
    case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_OCTET_LENGTH_PTR:
      // These pointers describe application buffers, so an implementation descriptor refuses them.
      if (!q.app) {
        *result = failOdbcCall(BASE_ERR_BAD_FIELD);
        return true;
      }
      put<SQLPOINTER>(value, q.fieldId == SQL_DESC_DATA_PTR        ? r->dataPtr
                             : q.fieldId == SQL_DESC_INDICATOR_PTR ? (SQLPOINTER)r->indicatorPtr
                                                                   : (SQLPOINTER)r->octetLengthPtr);
      return true;
    case SQL_DESC_NAME: {
      const char *text = r->name;
      char generated[16];
      // A result column without a name answers with its base column name. If that is empty too and
      // the workaround bit is set, a name is made from its number: column 3 becomes "C3".
      if (q.ird && isEmpty(text)) {
        text = q.c != nullptr && !isEmpty(q.c->baseColumnName) ? q.c->baseColumnName : "";
        if (*text == '\0' && (d->connection->getWorkArounds() & BASE_WA_NAME_UNNAMED_COLUMNS)) {
          snprintf(generated, sizeof generated, "C%d", (int)q.recNumber);
          text = generated;
        }
      }
      putText(text, value, q.bufferLength, q.stringLength);
      return true;
    }
    default: return false;
  }
}

// The record fields of implementation descriptors (IRD and IPD). false
// when fieldId is none of them.
bool getImplementationField(BaseDescriptor *d, const DescFieldRead &q, SQLRETURN *result) {
  BaseRecord *r = q.r;
  const BaseTypeInfo *info = q.info;
  SQLPOINTER value = q.value;
  *result = SQL_SUCCESS;
  switch (q.fieldId) {
    case SQL_DESC_UNNAMED:
      // A parameter is named according to its flag. A column is named if it has a name or a base
      // column name; the generated "C" names do not count.
      if (q.ipd)
        put<SQLSMALLINT>(value, (r->recordFlags & BASE_REC_NAMED) ? SQL_NAMED : SQL_UNNAMED);
      else
        put<SQLSMALLINT>(value,
                         !isEmpty(r->name) || (q.c != nullptr && !isEmpty(q.c->baseColumnName))
                             ? SQL_NAMED
                             : SQL_UNNAMED);
      return true;
    case SQL_DESC_UNSIGNED: put<SQLSMALLINT>(value, readUnsigned(r)); return true;
    case SQL_DESC_FIXED_PREC_SCALE:
      put<SQLSMALLINT>(value, flagOf(r, BASE_REC_FIXED_PREC_SCALE));
      return true;
    case SQL_DESC_ROWVER: put<SQLSMALLINT>(value, flagOf(r, BASE_REC_ROWVER)); return true;
    case SQL_DESC_CASE_SENSITIVE:
      put<SQLINTEGER>(value, flagOf(r, BASE_REC_CASE_SENSITIVE));
      return true;
    case SQL_DESC_TYPE_NAME:
      putText(info != nullptr ? info->typeName : nullptr, value, q.bufferLength, q.stringLength);
      return true;
    case SQL_DESC_LOCAL_TYPE_NAME: {
      char resource[BASE_HOOK_BUFFER];
      const char *text = info != nullptr ? info->typeName : nullptr;
      // A type with a resource number gets its localised text from the driver; otherwise the plain
      // type name is used.
      if (info != nullptr && info->localTypeName != 0) {
        // Terminated before and after the driver fills it, so putText finds an end whatever the
        // driver writes inside the buffer.
        resource[0] = '\0';
        d->connection->getDriverResourceStr(info->localTypeName, resource);
        resource[sizeof resource - 1] = '\0';
        text = resource;
      }
      putText(text, value, q.bufferLength, q.stringLength);
      return true;
    }
    case SQL_DESC_PARAMETER_TYPE:
      if (!q.ipd) {
        *result = failOdbcCall(BASE_ERR_BAD_FIELD);
        return true;
      }
      put<SQLSMALLINT>(value, static_cast<BaseIPDRecord *>(r)->declaredParamType);
      return true;
    default: return false;
  }
}

// The record fields only an IRD has (q.c set); a field unknown here is
// asked of the owning statement.
SQLRETURN getIrdField(BaseDescriptor *d, const DescFieldRead &q) {
  BaseIRDRecord *c = q.c;
  const BaseTypeInfo *info = q.info;
  SQLPOINTER value = q.value;
  SQLINTEGER bufferLength = q.bufferLength;
  SQLINTEGER *stringLength = q.stringLength;
  switch (q.fieldId) {
    case SQL_DESC_DISPLAY_SIZE: put<SQLLEN>(value, c->getDisplaySize()); return SQL_SUCCESS;
    case SQL_DESC_AUTO_UNIQUE_VALUE:
      put<SQLINTEGER>(value, flagOf(q.r, BASE_REC_AUTO_UNIQUE));
      return SQL_SUCCESS;
    case SQL_DESC_UPDATABLE: put<SQLSMALLINT>(value, c->updatable); return SQL_SUCCESS;
    case SQL_DESC_SEARCHABLE: put<SQLSMALLINT>(value, c->searchable); return SQL_SUCCESS;
    case SQL_DESC_MAXIMUM_SCALE:
      put<SQLSMALLINT>(value, info != nullptr ? info->maximumScale : 0);
      return SQL_SUCCESS;
    case SQL_DESC_MINIMUM_SCALE:
      put<SQLSMALLINT>(value, info != nullptr ? info->minimumScale : 0);
      return SQL_SUCCESS;
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
      putText(c->tableName, value, bufferLength, stringLength);
      return SQL_SUCCESS;
    case SQL_DESC_SCHEMA_NAME:
      putText(c->schemaName, value, bufferLength, stringLength);
      return SQL_SUCCESS;
    case SQL_DESC_CATALOG_NAME:
      putText(c->catalogName, value, bufferLength, stringLength);
      return SQL_SUCCESS;
    case SQL_DESC_BASE_COLUMN_NAME:
      putText(c->baseColumnName, value, bufferLength, stringLength);
      return SQL_SUCCESS;
    case SQL_DESC_LABEL:
      // A column without a label of its own is labelled with its name.
      putText(!isEmpty(c->label) ? c->label : c->name, value, bufferLength, stringLength);
      return SQL_SUCCESS;
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
      putText(info == nullptr                        ? nullptr
              : q.fieldId == SQL_DESC_LITERAL_PREFIX ? info->literalPrefix
                                                     : info->literalSuffix,
              value, bufferLength, stringLength);
      return SQL_SUCCESS;
    case BASE_DESC_DRIVER_COLUMN_FLAG:
      put<SQLSMALLINT>(value, (c->irdFlags & BASE_IRD_DRIVER_COLUMN) ? 1 : 0);
      return SQL_SUCCESS;
    default: {
      BaseStatement *statement = d->owningStatement();
      BaseOutString out(
          value, (int32_t)bufferLength, stringLength, nullptr,
          statement != nullptr ? (voCPType)BaseStmtFields::wideCodePage(statement) : voCPLocale);
      // Driver-specific fields are left to the statement. It receives value both as text output
      // and as a number, because only it knows which kind the field is. Without a statement the
      // call fails.
      if (statement == nullptr ||
          statement->nonStdColAttributes((uint16_t)q.recNumber, (uint16_t)q.fieldId, &out,
                                         (SQLLEN *)value) != 0)
        return SQL_ERROR;
      return SQL_SUCCESS;
    }
  }
}

}  // namespace

SQLRETURN BaseDescriptor::SQLGetDescField(SQLSMALLINT recNumber, SQLSMALLINT fieldId,
                                          SQLPOINTER value, SQLINTEGER bufferLength,
                                          SQLINTEGER *stringLength) {
  BaseDescriptorCall call(this, BASE_FN_GET_DESC_FIELD);
  auto body = [&]() -> SQLRETURN {
    if (recNumber < 0) return failOdbcCall(BASE_ERR_BAD_INDEX);
    // This comes before the range check because the IRD's record count is meaningful only once the
    // statement has been described.
    if (isIRD() && describeResult() != 0) return SQL_ERROR;
    // Reading past the last record is an error; unlike SQLSetDescField, a read does not create
    // records.
    if (recNumber > getCount()) return failOdbcCall(BASE_ERR_BAD_INDEX);
    DescFieldRead q{recNumber,    fieldId,      value,
                    bufferLength, stringLength, isApplication(),
                    isIRD(),      isIPD(),      getRecord((uint32_t)recNumber),
                    nullptr,      nullptr};
    // The record's real type is checked at run time, so c and info stay null for records that do
    // not have these parts, record 0 included.
    BaseIXDRecord *x = q.app ? nullptr : dynamic_cast<BaseIXDRecord *>(q.r);
    q.c = q.ird ? dynamic_cast<BaseIRDRecord *>(q.r) : nullptr;
    q.info = x != nullptr ? x->typeInfo : nullptr;
    SQLRETURN rc = SQL_SUCCESS;
    // The groups are tried from the most general to the most special, each one returning false for
    // a field it does not know. Application descriptors end after these two.
    if (getHeaderField(this, q, &rc) || getRecordField(this, q, &rc)) return rc;
    if (q.app) return failOdbcCall(BASE_ERR_BAD_FIELD);
    if (getImplementationField(this, q, &rc)) return rc;
    if (!q.ird || q.c == nullptr) return failOdbcCall(BASE_ERR_BAD_FIELD);
    return getIrdField(this, q);
  };
  return call.finish(body());
}

// ---------------------------------------------------------------- records at once

SQLRETURN BaseDescriptor::SQLGetDescRec(SQLSMALLINT recNumber, SQLCHAR *name,
                                        SQLSMALLINT bufferLength, SQLSMALLINT *stringLength,
                                        SQLSMALLINT *type, SQLSMALLINT *subType, SQLLEN *length,
                                        SQLSMALLINT *precision, SQLSMALLINT *scale,
                                        SQLSMALLINT *nullable) {
  BaseDescriptorCall call(this, BASE_FN_GET_DESC_REC);
  auto body = [&]() -> SQLRETURN {
    if (recNumber < 0) return failOdbcCall(BASE_ERR_BAD_INDEX);
    if (isIRD() && describeResult() != 0) return SQL_ERROR;
    if (recNumber > getCount()) return failOdbcCall(BASE_ERR_BAD_INDEX);
    BaseRecord *r = getRecord((uint32_t)recNumber);
    const char *text = r->name;
    BaseIRDRecord *c = isIRD() ? dynamic_cast<BaseIRDRecord *>(r) : nullptr;
    // Here the base column name wins over the record's name, whereas SQL_DESC_NAME uses it only
    // when the name is empty.
    if (c != nullptr && !isEmpty(c->baseColumnName)) text = c->baseColumnName;
    SQLINTEGER nameLength = 0;
    // putText writes a 32-bit length, but the caller's variable has 16 bits, so the length goes
    // through a local.
    putText(text, name, bufferLength, &nameLength);
    if (stringLength != nullptr) *stringLength = (SQLSMALLINT)nameLength;
    int16_t t = isApplication() ? r->declaredType : r->conciseType;
    // Only types measured in octets report a length; the others answer 0.
    if (length != nullptr) *length = isOctetSizedSqlType(t) ? r->length : 0;
    if (type != nullptr) *type = verboseType(t);
    if (subType != nullptr) *subType = r->intervalCode;
    BaseIPDRecord *p = isIPD() ? static_cast<BaseIPDRecord *>(r) : nullptr;
    if (precision != nullptr) *precision = p != nullptr ? p->paramPrecision : r->precision;
    if (scale != nullptr) *scale = p != nullptr ? p->paramScale : r->scale;
    if (nullable != nullptr) *nullable = r->nullable;
    return SQL_SUCCESS;
  };
  return call.finish(body());
}

SQLRETURN BaseDescriptor::SQLSetDescRec(SQLSMALLINT recNumber, SQLSMALLINT type,
                                        SQLSMALLINT subType, SQLLEN length, SQLSMALLINT precision,
                                        SQLSMALLINT scale, SQLPOINTER data, SQLLEN *stringLength,
                                        SQLLEN *indicator) {
  BaseDescriptorCall call(this, BASE_FN_SET_DESC_REC);
  auto body = [&]() -> SQLRETURN {
    if (recNumber < 0) return failOdbcCall(BASE_ERR_BAD_INDEX);
    if (growTo(recNumber) != 0) return SQL_ERROR;
    if (isIRD()) return failOdbcCall(BASE_ERR_IRD_READ_ONLY);
    // An implicit APD refuses record 0.
    if ((kindFlags & BASE_DESC_IMPLICIT_APD) && recNumber == 0)
      return failOdbcCall(BASE_ERR_BAD_INDEX);
    BaseRecord *r = getRecord((uint32_t)recNumber);
    // Stored before setType, which needs the code to resolve a verbose type: SQL_DATETIME with
    // subType 3 becomes 93. For a concise type setType then overwrites it with the matching code.
    r->intervalCode = subType;
    setType(r, type, false);
    r->octetLength = clamp32(length);
    r->precision = precision;
    r->scale = scale;
    if (isIPD()) {
      BaseIPDRecord *p = static_cast<BaseIPDRecord *>(r);
      p->paramPrecision = precision;
      p->paramScale = scale;
    }
    if (isApplication()) {
      r->declaredType = r->conciseType;
      // The buffers and types are changing, so statements bound to this descriptor must check
      // their bindings again.
      static_cast<BaseAXD *>(this)->freeStmtBound();
    }
    r->dataPtr = data;
    r->octetLengthPtr = stringLength;
    r->indicatorPtr = indicator;
    return SQL_SUCCESS;
  };
  return call.finish(body());
}

SQLRETURN BaseDescriptor::SQLCopyDesc(BaseDescriptor *source) {
  BaseDescriptorCall call(this, BASE_FN_COPY_DESC);
  auto body = [&]() -> SQLRETURN {
    if (isIRD()) return failOdbcCall(BASE_ERR_IRD_READ_ONLY);
    // An IRD used as the source must be described first, otherwise there might be no column
    // records to copy yet.
    if (source->isIRD() && source->describeResult() != 0) return SQL_ERROR;
    return copy(source) != 0 ? SQL_ERROR : SQL_SUCCESS;
  };
  return call.finish(body());
}

// Only decides whether the descriptor may be freed; nothing is deleted here. An implicit
// descriptor lives and dies with its statement and gives SQL_ERROR.
SQLRETURN BaseDescriptor::SQLFreeDesc() {
  BaseDescriptorCall call(this, BASE_FN_FREE_DESC);
  return call.finish((kindFlags & BASE_DESC_IMPLICIT) ? SQL_ERROR : SQL_SUCCESS);
}

// ---------------------------------------------------------------- BaseAXD

BaseAXD::BaseAXD(BaseConnection *owner, uint8_t flags)
    : BaseDescriptor(owner, flags),
      arraySize(1),
      bindOffsetPtr(nullptr),
      bindType(SQL_BIND_BY_COLUMN),
      boundStmts(nullptr),
      boundCount(0) {}

BaseAXD::~BaseAXD() { freeStmtBound(); }

int BaseAXD::allocRecord(BaseDescriptor *owner, uint16_t, BaseRecord **record) {
  *record = new BaseAXDRecord(owner);
  return *record == nullptr ? 1 : 0;
}

int BaseAXD::copy(BaseDescriptor *source) {
  // The records change: every statement checks its bindings again.
  freeStmtBound();
  if (BaseDescriptor::copy(source) != 0) return 1;
  // The array size, offset and bind type exist only in application descriptors. Copying from an
  // implementation descriptor leaves the target's own values in place.
  if (source->isApplication()) {
    BaseAXD *s = static_cast<BaseAXD *>(source);
    arraySize = s->arraySize;
    bindOffsetPtr = s->bindOffsetPtr;
    bindType = s->bindType;
  }
  return 0;
}

bool BaseAXD::isStmtBound(const BaseStatement *statement) const {
  for (uint16_t i = 0; i < boundCount; i++)
    if (boundStmts[i] == statement) return true;
  return false;
}

// Appends without looking for duplicates, so callers ask isStmtBound first if they want each
// statement once.
int BaseAXD::addStmtBound(BaseStatement *statement) {
  enum { STEP = 8 };
  if (boundStmts == nullptr) {
    boundStmts = (BaseStatement **)ramAllocZ(STEP * sizeof(BaseStatement *));
    if (boundStmts == nullptr) return 1;
    // The array ends with a null entry and therefore needs boundCount + 1 slots. With 7
    // statements, 7 + 1 = 8 is a multiple of 8, so it grows to 7 + 1 + 8 = 16 slots before the
    // eighth is added.
    boundCount = 0;
  } else if ((boundCount + 1) % STEP == 0) {
    // The resize works on a local pointer, so after a failure boundStmts and its entries are still
    // as they were.
    void *block = boundStmts;
    if (ramResize(&block, ((size_t)boundCount + 1 + STEP) * sizeof(BaseStatement *)) != 0) return 1;
    boundStmts = (BaseStatement **)block;
  }
  boundStmts[boundCount++] = statement;
  boundStmts[boundCount] = nullptr;
  return 0;
}

// Forgets the statements but does not touch them. The next addStmtBound allocates a new array
// because the pointer is null.
void BaseAXD::freeStmtBound() {
  ramFree(boundStmts);
  boundStmts = nullptr;
  boundCount = 0;
}

BaseAXDWR::BaseAXDWR(BaseConnection *owner, uint8_t flags) : BaseAXD(owner, flags), record0(this) {
  // Done in the body because record0 is a member and is constructed only after the base class.
  setBuiltInRecord(&record0);
}

// The array must let go of record0 while that member still exists; the base destructor runs after
// it is gone. The same holds for the other descriptors with a built-in record.
BaseAXDWR::~BaseAXDWR() { setTrueCount(0); }

// ---------------------------------------------------------------- implementation descriptors

BaseIXD::BaseIXD(BaseConnection *owner, uint8_t flags, BaseStatement *stmt)
    : BaseDescriptor(owner, flags), statement(stmt) {}

int BaseIXD::copy(BaseDescriptor *source) {
  if (BaseDescriptor::copy(source) != 0) return 1;
  // Only implementation descriptors have a rows-processed pointer to pass on; an application
  // source leaves the target's pointer alone.
  if (!source->isApplication()) rowsProcessedPtr = source->rowsProcessedPtr;
  return 0;
}

BaseIRD::BaseIRD(BaseConnection *owner, BaseStatement *stmt)
    : BaseIXD(owner, BASE_DESC_IMPLICIT | BASE_DESC_IMPLEMENTATION | BASE_DESC_ROW, stmt),
      rowStatus(nullptr) {}

// The row status array is owned by the IRD and goes with it.
BaseIRD::~BaseIRD() { ramFree(rowStatus); }

int BaseIRD::allocRecord(BaseDescriptor *owner, uint16_t, BaseRecord **record) {
  *record = new BaseIRDRecord(owner);
  return *record == nullptr ? 1 : 0;
}

BaseIRDWR::BaseIRDWR(BaseConnection *owner, BaseStatement *stmt)
    : BaseIRD(owner, stmt), record0(this) {
  setBuiltInRecord(&record0);
}

BaseIRDWR::~BaseIRDWR() { setTrueCount(0); }

BaseIPD::BaseIPD(BaseConnection *owner, BaseStatement *stmt)
    : BaseIXD(owner, BASE_DESC_IMPLICIT | BASE_DESC_IMPLEMENTATION, stmt) {}

// Unlike the other kinds, a parameter record is told its number, which is its index in the array.
int BaseIPD::allocRecord(BaseDescriptor *owner, uint16_t number, BaseRecord **record) {
  *record = new BaseIPDRecord(owner, (int16_t)number);
  return *record == nullptr ? 1 : 0;
}

BaseIPDWR::BaseIPDWR(BaseConnection *owner, BaseStatement *stmt)
    : BaseIPD(owner, stmt), record0(this, 0) {
  setBuiltInRecord(&record0);
}

BaseIPDWR::~BaseIPDWR() { setTrueCount(0); }

BaseCofC::BaseCofC(BaseConnection *owner)
    : BaseDescriptor(owner, BASE_DESC_IMPLICIT | BASE_DESC_IMPLEMENTATION) {}

int BaseCofC::allocRecord(BaseDescriptor *owner, uint16_t, BaseRecord **record) {
  *record = new BaseCofCRecord(owner);
  return *record == nullptr ? 1 : 0;
}

int BaseCofC::copy(BaseDescriptor *source) {
  arrayStatusPtr = source->arrayStatusPtr;
  // Works with the true count, so the target ends up with exactly as many entries as the source: 3
  // entries give setTrueCount(3), which is records 0 to 2. An empty source empties the target,
  // whereas BaseDescriptor::copy would leave record 0.
  if (setTrueCount((uint16_t)source->records.count) != 0) return 1;
  for (uint32_t i = 0; i < source->records.count; i++)
    if (getRecord(i)->copy(source->getRecord(i)) != 0) return 1;
  return 0;
}
