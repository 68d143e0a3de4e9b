/*
 * Implements how descriptor records copy, own and release their state, and how parameters find
 * their buffers. Each copy override runs its base class first and then adjusts what its own kind
 * needs, so a copy passes from the common fields through the type information to column, parameter
 * or cursor-value fields. The descriptor holding the source decides which type, precision and
 * flags are taken. Ownership bits beside the names, texts and type information decide what is
 * freed and what is merely forgotten. Ordinary parameter records look up their binding in the
 * statement's current APD, while cursor-value records answer from a buffer of their own.
 */
#include "odbc/connection/basedrec.h"

#include <string.h>

#include "foundation/ramalloc.h"
#include "odbc/connection/basedesc.h"
#include "odbc/conversion/convtypes.h"
#include "odbc/statement/basestmt.h"

namespace {

enum : int32_t {
  UNDESCRIBED_LENGTH = -11,           // a result column not described yet
  BINARY_DISPLAY_LIMIT = 1073741823,  // above it twice the length overflows
  DISPLAY_SIZE_MAX = 2147483647
};

// Display sizes of the fixed-size types.
enum : int32_t {
  DISPLAY_BIT = 1,
  // The signed integer sizes include the minus sign: -128 takes 4 positions and -32768 takes 6.
  DISPLAY_TINYINT = 4,
  DISPLAY_SMALLINT = 6,
  DISPLAY_INTEGER = 11,
  DISPLAY_BIGINT = 20,
  DISPLAY_REAL = 13,
  DISPLAY_DOUBLE = 22,
  DISPLAY_DATE = 10,
  DISPLAY_TIME = 8,
  DISPLAY_TIMESTAMP = 19
};

// Radixes of SQL_DESC_NUM_PREC_RADIX.
enum : int16_t { RADIX_DECIMAL = 10, RADIX_BINARY = 2 };

// A record of an application descriptor?
bool isApplicationRecord(const BaseRecord *r) {
  // A record without a descriptor gives false, so BaseRecord::copy moves no data or indicator
  // pointer to or from it.
  return r->descriptor != nullptr && r->descriptor->isApplication();
}

// Replaces an owned text by a copy of source; a borrowed one is left to its
// owner. 0, or 1 when memory ran out.
int replaceText(char **field, bool borrowed, const char *source) {
  // The old text is released before source is read, so source must not be the text this field
  // already owns.
  if (!borrowed) ramFree(*field);
  *field = nullptr;
  if (source == nullptr) return 0;
  *field = ramAllocStr(source);
  return *field == nullptr ? 1 : 0;
}

// Moves a pointer by delta bytes (direction +1 or -1) unless it is null.
template <typename T>
void movePointer(T *&p, intptr_t delta, int direction) {
  // The step is in bytes whatever T is, hence the detour through char *. Null means unbound and
  // has to stay null, or later code would take a small offset for an address.
  if (p != nullptr) p = (T *)((char *)p + direction * delta);
}

}  // namespace

// ---------------------------------------------------------------- type information

BaseTypeInfo *copyTypeInfo(const BaseTypeInfo *source) {
  BaseTypeInfo *copy = (BaseTypeInfo *)ramAllocZ(sizeof(BaseTypeInfo));
  if (copy == nullptr || source == nullptr) return copy;
  *copy = *source;
  // The assignment above made the copy point at the source's own texts. They are cleared first
  // because replaceText, or the cleanup below, would otherwise free strings that belong to the
  // source.
  copy->typeName = copy->literalPrefix = copy->literalSuffix = nullptr;
  if (replaceText(&copy->typeName, false, source->typeName) != 0 ||
      replaceText(&copy->literalPrefix, false, source->literalPrefix) != 0 ||
      replaceText(&copy->literalSuffix, false, source->literalSuffix) != 0) {
    // Texts not reached yet are still null, so this releases only what this call allocated.
    deleteTypeInfo(copy);
    return nullptr;
  }
  return copy;
}

void deleteTypeInfo(BaseTypeInfo *info) {
  if (info == nullptr) return;
  freeTypeInfoTexts(*info);
  ramFree(info);
}

// ---------------------------------------------------------------- BaseRecord

BaseRecord::BaseRecord(BaseDescriptor *owner)
    : recordFlags(0),
      dataPtr(nullptr),
      intervalCode(0),
      intervalPrecision(0),
      indicatorPtr(nullptr),
      length(0),
      name(nullptr),
      nullable(0),
      octetLength(0),
      octetLengthPtr(nullptr),
      carried(0),
      precision(0),
      scale(0),
      conciseType(0),
      descriptor(owner),
      stateBits(0),
      declaredType(0) {}

BaseRecord::~BaseRecord() { freeName(); }

void BaseRecord::freeName() {
  // A borrowed name is only forgotten. The bit is cleared afterwards so that the next name,
  // usually an owned copy, is not mistaken for a borrowed one and leaked.
  if (!(stateBits & BASE_REC_NAME_BORROWED)) ramFree(name);
  name = nullptr;
  stateBits &= (uint8_t)~BASE_REC_NAME_BORROWED;
}

int BaseRecord::setName(const char *text, size_t n) {
  // Copying before freeing keeps the old name when memory runs out, and lets text point into the
  // current name.
  char *copy = ramAllocStr(text, n);
  if (copy == nullptr) return 1;
  freeName();
  name = copy;
  return 0;
}

// The target keeps its own descriptor, stateBits other than the name bit, and declaredType;
// recordFlags are left to the overrides, since each kind filters them differently.
int BaseRecord::copy(BaseRecord *s) {
  BaseDescriptor *from = s->descriptor;
  // Buffer addresses given by the application mean something only between two application records.
  // An implementation record on either side keeps the target's own data and indicator pointers.
  if (isApplicationRecord(this) && isApplicationRecord(s)) {
    dataPtr = s->dataPtr;
    indicatorPtr = s->indicatorPtr;
  }
  intervalCode = s->intervalCode;
  intervalPrecision = s->intervalPrecision;
  length = s->length;
  nullable = s->nullable;
  octetLength = s->octetLength;
  octetLengthPtr = s->octetLengthPtr;
  carried = s->carried;
  if (from != nullptr && from->isIRD()) {
    conciseType = s->conciseType;
    precision = s->precision;
    scale = s->scale;
    // A negative scale on a timestamp column becomes 0, that is, no fractional digits.
    if (conciseType == SQL_TYPE_TIMESTAMP && scale < 0) scale = 0;
  } else if (from != nullptr && from->isIPD() && dynamic_cast<BaseIPDRecord *>(s) != nullptr) {
    // An IPD parameter keeps its precision and scale in separate fields, so those are read here
    // instead of the common ones.
    BaseIPDRecord *p = static_cast<BaseIPDRecord *>(s);
    conciseType = p->conciseType;
    precision = p->paramPrecision;
    scale = p->paramScale;
  } else if (from != nullptr && from->isApplication()) {
    // conciseType of an application record is the effective type and may differ from what was set;
    // the copy starts again from the type the application declared.
    conciseType = s->declaredType;
    precision = s->precision;
    scale = s->scale;
  } else {
    conciseType = s->conciseType;
    precision = s->precision;
    scale = s->scale;
  }
  // The old name is gone before the new one is allocated, so a failure here leaves the record
  // unnamed with the other common fields already copied.
  freeName();
  if (s->name != nullptr) {
    name = ramAllocStr(s->name);
    if (name == nullptr) return 1;
  }
  return 0;
}

// Gives 10 for exact numbers, whose precision counts decimal digits, 2 for approximate ones,
// counted in bits, and 0 for types without a radix.
int16_t BaseRecord::getPrecRadix() const {
  switch (conciseType) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT: return RADIX_DECIMAL;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return RADIX_BINARY;
    default: return 0;
  }
}

// Computes the width in characters from the type, length, precision and scale, so these must be
// set before the call. Unknown types give 0.
int32_t BaseRecord::getDisplaySize() const {
  bool isUnsigned = (recordFlags & BASE_REC_UNSIGNED) != 0;
  int32_t p = intervalPrecision;
  int32_t s = scale;
  switch (conciseType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_GUID: return length;
    case SQL_BINARY:
    case SQL_VARBINARY:
    // Each byte shows as two hex digits. A length of 1073741823 still gives 2147483646; one more
    // would pass the int32_t range, so the result is capped instead.
    case SQL_LONGVARBINARY: return length > BINARY_DISPLAY_LIMIT ? DISPLAY_SIZE_MAX : 2 * length;
    case SQL_BIT: return DISPLAY_BIT;
    case SQL_TINYINT: return isUnsigned ? DISPLAY_TINYINT - 1 : DISPLAY_TINYINT;
    case SQL_SMALLINT: return isUnsigned ? DISPLAY_SMALLINT - 1 : DISPLAY_SMALLINT;
    case SQL_INTEGER: return isUnsigned ? DISPLAY_INTEGER - 1 : DISPLAY_INTEGER;
    // No unsigned adjustment here: the smallest signed value has 19 digits and a sign, the largest
    // unsigned one has 20 digits, so both need 20.
    case SQL_BIGINT: return DISPLAY_BIGINT;
    case SQL_REAL: return DISPLAY_REAL;
    case SQL_FLOAT:
    case SQL_DOUBLE: return DISPLAY_DOUBLE;
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      // Digits, then a sign position, then either a decimal point or the zeros a negative scale
      // appends. Signed precision 10 gives 10 + 1 + 1 = 12 with scale 2, and 10 + 1 + 2 = 13 with
      // scale -2.
      int32_t size = precision;
      if (!(recordFlags & (BASE_REC_UNSIGNED | BASE_REC_NO_SIGN))) size++;
      if (s > 0)
        size++;
      else if (s < 0)
        size -= s;
      return size;
    }
    case SQL_TYPE_DATE: return DISPLAY_DATE;
    case SQL_TYPE_TIME: return s > 0 ? DISPLAY_TIME + 1 + s : DISPLAY_TIME;
    // The extra 1 is the decimal point: scale 3 gives 19 + 1 + 3 = 23.
    case SQL_TYPE_TIMESTAMP: return s > 0 ? DISPLAY_TIMESTAMP + 1 + s : DISPLAY_TIMESTAMP;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE: return p;
    case SQL_INTERVAL_SECOND: return s > 0 ? p + s + 1 : p;
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_HOUR_TO_MINUTE: return p + 3;
    case SQL_INTERVAL_DAY_TO_MINUTE: return p + 6;
    // The leading field takes p positions and " hh:mm:ss" takes 9; a fraction adds its point and s
    // digits. With p = 2 and s = 6 this is 2 + 6 + 10 = 18. The neighbouring interval cases count
    // the same way.
    case SQL_INTERVAL_DAY_TO_SECOND: return s > 0 ? p + s + 10 : p + 9;
    case SQL_INTERVAL_HOUR_TO_SECOND: return s > 0 ? p + s + 7 : p + 6;
    case SQL_INTERVAL_MINUTE_TO_SECOND: return s > 0 ? p + s + 4 : p + 3;
    default: return 0;
  }
}

// ---------------------------------------------------------------- BaseAXDRecord

BaseAXDRecord::BaseAXDRecord(BaseDescriptor *owner)
    : BaseRecord(owner), bumpOffset(0), bumpDelta(0) {
  // Until a type is set, the C type is to be derived from the SQL type, as BaseIPDRecord::getCType
  // does.
  conciseType = declaredType = SQL_C_DEFAULT;
}

// The type chosen by the base copy becomes the declared type too, so both agree afterwards. Of the
// flags only BASE_REC_CARRIED survives, and only if the source is not an implementation record.
int BaseAXDRecord::copy(BaseRecord *s) {
  if (BaseRecord::copy(s) != 0) return 1;
  declaredType = conciseType;
  bool fromImplementation = s->descriptor != nullptr && !s->descriptor->isApplication();
  recordFlags = fromImplementation ? 0 : (uint16_t)(s->recordFlags & BASE_REC_CARRIED);
  return 0;
}

// Must be undone by bumpBackDataPtr with the same rowSize and row before the next bump, since
// bumpOffset and bumpDelta remember a single move. The record's descriptor must be a BaseAXD or
// null.
void BaseAXDRecord::bumpUpDataPtr(uint32_t rowSize, uint32_t row) {
  BaseAXD *owner = static_cast<BaseAXD *>(descriptor);
  intptr_t b =
      (owner != nullptr && owner->bindOffsetPtr != nullptr) ? (intptr_t)*owner->bindOffsetPtr : 0;
  bumpOffset = b;
  bumpDelta = 0;
  if (row == 0 && b == 0) return;
  if (rowSize != 0) {
    // Row-wise binding puts everything for a row in one structure, so all three pointers take the
    // same step: rowSize 40, row 3 and offset 16 give 3 * 40 + 16 = 136 bytes.
    bumpDelta = (intptr_t)rowSize * row + b;
    movePointer(dataPtr, bumpDelta, 1);
    movePointer(indicatorPtr, bumpDelta, 1);
    movePointer(octetLengthPtr, bumpDelta, 1);
    return;
  }
  if (dataPtr != nullptr) {
    // Column-wise binding uses separate arrays with different element sizes. With octetLength 10,
    // row 3 and no offset, the data moves 30 bytes, while the lengths move 3 * sizeof(SQLLEN),
    // which is 24 where SQLLEN has 8 bytes.
    bumpDelta = (intptr_t)row * octetLength + b;
    movePointer(dataPtr, bumpDelta, 1);
  }
  intptr_t lengthStep = (intptr_t)sizeof(SQLLEN) * row + b;
  movePointer(indicatorPtr, lengthStep, 1);
  movePointer(octetLengthPtr, lengthStep, 1);
}

// Works from the saved offset and data step rather than reading them again, so the pointers return
// to their start even if the application changes the bind offset or octetLength in between.
void BaseAXDRecord::bumpBackDataPtr(uint32_t rowSize, uint32_t row) {
  if (row == 0 && bumpOffset == 0) return;
  if (rowSize != 0) {
    movePointer(dataPtr, bumpDelta, -1);
    movePointer(indicatorPtr, bumpDelta, -1);
    movePointer(octetLengthPtr, bumpDelta, -1);
    return;
  }
  movePointer(dataPtr, bumpDelta, -1);
  intptr_t lengthStep = (intptr_t)sizeof(SQLLEN) * row + bumpOffset;
  movePointer(indicatorPtr, lengthStep, -1);
  movePointer(octetLengthPtr, lengthStep, -1);
}

// ---------------------------------------------------------------- BaseIXDRecord

BaseIXDRecord::BaseIXDRecord(BaseDescriptor *owner)
    : BaseRecord(owner),
      dataAtExecLength(0),
      dataAtExecBuffer(nullptr),
      typeInfo(nullptr),
      ownsTypeInfo(0) {}

BaseIXDRecord::~BaseIXDRecord() {
  freeDataAtExec();
  dropTypeInfo();
}

void BaseIXDRecord::freeDataAtExec() {
  ramFree(dataAtExecBuffer);
  dataAtExecBuffer = nullptr;
  dataAtExecLength = 0;
}

// Shared type information belongs to someone else and is only forgotten; an owned entry is freed
// with its texts.
void BaseIXDRecord::dropTypeInfo() {
  if (ownsTypeInfo) deleteTypeInfo(typeInfo);
  typeInfo = nullptr;
  ownsTypeInfo = 0;
}

int BaseIXDRecord::copy(BaseRecord *s) {
  if (BaseRecord::copy(s) != 0) return 1;
  freeDataAtExec();
  dropTypeInfo();
  // An application record has no type information or flags worth keeping in an implementation
  // record, so both end up empty.
  if (s->descriptor == nullptr || s->descriptor->isApplication()) {
    recordFlags = 0;
    return 0;
  }
  recordFlags = s->recordFlags;
  BaseIXDRecord *x = dynamic_cast<BaseIXDRecord *>(s);
  if (x == nullptr || x->typeInfo == nullptr) return 0;
  // A shared entry can be shared again. An owned one dies with the source record, so the target
  // needs its own deep copy.
  if (!x->ownsTypeInfo) {
    typeInfo = x->typeInfo;
    return 0;
  }
  typeInfo = copyTypeInfo(x->typeInfo);
  if (typeInfo == nullptr) return 1;
  ownsTypeInfo = 1;
  return 0;
}

// Copy on write: a shared entry is duplicated before its first change so other users do not see
// it. With no entry at all, copyTypeInfo supplies an empty one. On failure the record keeps the
// entry it had.
BaseTypeInfo *BaseIXDRecord::ownTypeInfo() {
  if (ownsTypeInfo) return typeInfo;
  BaseTypeInfo *copy = copyTypeInfo(typeInfo);
  if (copy == nullptr) return nullptr;
  typeInfo = copy;
  ownsTypeInfo = 1;
  return copy;
}

int BaseIXDRecord::setTypeText(char *BaseTypeInfo::*field, const char *text) {
  // The text is copied before anything changes, so a failure leaves the record as it was and text
  // may be the very string being replaced. Null clears the field.
  char *copy = nullptr;
  if (text != nullptr && (copy = ramAllocStr(text)) == nullptr) return 1;
  BaseTypeInfo *info = ownTypeInfo();
  if (info == nullptr) {
    ramFree(copy);
    return 1;
  }
  ramFree(info->*field);
  info->*field = copy;
  return 0;
}

int BaseIXDRecord::setTypeName(const char *text) {
  return setTypeText(&BaseTypeInfo::typeName, text);
}
int BaseIXDRecord::setLiteralPrefix(const char *text) {
  return setTypeText(&BaseTypeInfo::literalPrefix, text);
}
int BaseIXDRecord::setLiteralSuffix(const char *text) {
  return setTypeText(&BaseTypeInfo::literalSuffix, text);
}

int BaseIXDRecord::setLocalTypeNameID(uint16_t number) {
  BaseTypeInfo *info = ownTypeInfo();
  if (info == nullptr) return 1;
  info->localTypeName = number;
  return 0;
}

// ---------------------------------------------------------------- BaseIRDRecord

BaseIRDRecord::BaseIRDRecord(BaseDescriptor *owner)
    : BaseIXDRecord(owner),
      baseColumnName(nullptr),
      catalogName(nullptr),
      label(nullptr),
      schemaName(nullptr),
      searchable(0),
      tableName(nullptr),
      updatable(0),
      irdFlags(0) {
  // Replaces the 0 set by the base class, so an undescribed column differs from one of length 0.
  length = UNDESCRIBED_LENGTH;
}

BaseIRDRecord::~BaseIRDRecord() {
  ramFree(dataPtr);
  // Both pointers may name one allocation, which must be freed only once. Unlike in application
  // records, these buffers belong to the record.
  if ((void *)octetLengthPtr != (void *)indicatorPtr) ramFree(octetLengthPtr);
  ramFree(indicatorPtr);
  dataPtr = nullptr;
  indicatorPtr = octetLengthPtr = nullptr;
  freeTexts();
}

// A null source makes replaceText free owned texts and drop borrowed ones. The borrowed bits are
// needed for that and are cleared only at the end; the driver column bit stays.
void BaseIRDRecord::freeTexts() {
  replaceText(&baseColumnName, irdFlags & BASE_IRD_BASE_COLUMN_BORROWED, nullptr);
  replaceText(&catalogName, irdFlags & BASE_IRD_CATALOG_BORROWED, nullptr);
  replaceText(&label, irdFlags & BASE_IRD_LABEL_BORROWED, nullptr);
  replaceText(&schemaName, irdFlags & BASE_IRD_SCHEMA_BORROWED, nullptr);
  replaceText(&tableName, irdFlags & BASE_IRD_TABLE_BORROWED, nullptr);
  irdFlags &= (uint8_t)BASE_IRD_DRIVER_COLUMN;
}

int BaseIRDRecord::copy(BaseRecord *s) {
  if (BaseIXDRecord::copy(s) != 0) return 1;
  // Leaves all texts null and marked as owned, which is why the calls below can pass false. Texts
  // the source merely borrows are still duplicated, so the target does not depend on their owner.
  freeTexts();
  BaseIRDRecord *r = dynamic_cast<BaseIRDRecord *>(s);
  if (r == nullptr) return 0;
  irdFlags =
      (uint8_t)((irdFlags & ~BASE_IRD_DRIVER_COLUMN) | (r->irdFlags & BASE_IRD_DRIVER_COLUMN));
  recordFlags = r->recordFlags;
  searchable = r->searchable;
  updatable = r->updatable;
  if (replaceText(&baseColumnName, false, r->baseColumnName) != 0 ||
      replaceText(&catalogName, false, r->catalogName) != 0 ||
      replaceText(&schemaName, false, r->schemaName) != 0 ||
      replaceText(&tableName, false, r->tableName) != 0 ||
      replaceText(&label, false, r->label) != 0)
    return 1;
  return 0;
}

// ---------------------------------------------------------------- BaseIPDRecord

BaseIPDRecord::BaseIPDRecord(BaseDescriptor *owner, int16_t number)
    : BaseIXDRecord(owner),
      paramType(SQL_PARAM_INPUT),
      driverValues(),
      parameterNumber(number),
      declaredParamType(SQL_PARAM_INPUT),
      paramPrecision(0),
      paramScale(0),
      paramFlags(0) {}

int BaseIPDRecord::copy(BaseRecord *s) {
  if (BaseIXDRecord::copy(s) != 0) return 1;
  paramPrecision = precision;
  paramScale = scale;
  BaseIPDRecord *p = dynamic_cast<BaseIPDRecord *>(s);
  // Only a parameter record held by an IPD passes on its parameter type; from any other source the
  // parameter becomes plain input.
  if (p == nullptr || s->descriptor == nullptr || !s->descriptor->isIPD()) {
    paramType = declaredParamType = SQL_PARAM_INPUT;
    return 0;
  }
  // The source's effective type is kept in slot 0, while the target's own effective type starts
  // again from the declared one below.
  driverValues[0] = p->paramType;
  for (int i = 1; i < 4; i++) driverValues[i] = p->driverValues[i];
  parameterNumber = p->parameterNumber;
  const uint8_t kept = BASE_IPD_VALIDATED | BASE_IPD_INPUT_ONLY;
  paramFlags = (uint8_t)((paramFlags & ~kept) | (p->paramFlags & kept));
  paramType = declaredParamType = p->declaredParamType;
  return 0;
}

// Looked up on every call, so a statement switched to another APD is followed at once. Null
// without a statement, an APD or a non-negative number; the getters then answer null, 0 or the
// default C type.
BaseAXDRecord *BaseIPDRecord::applicationRecord() {
  BaseStatement *statement = descriptor != nullptr ? descriptor->owningStatement() : nullptr;
  if (statement == nullptr || statement->getApd() == nullptr || parameterNumber < 0) return nullptr;
  return static_cast<BaseAXDRecord *>(statement->getApd()->getRecord((uint32_t)parameterNumber));
}

int16_t BaseIPDRecord::getCType() {
  BaseAXDRecord *a = applicationRecord();
  if (a != nullptr && a->conciseType != SQL_C_DEFAULT) return a->conciseType;
  int ansi = descriptor != nullptr && descriptor->connection != nullptr &&
             descriptor->connection->isAnsiApplication();
  return BaseMapSqlTypeToCType(conciseType, ansi);
}

void *BaseIPDRecord::getParamBuf() {
  BaseAXDRecord *a = applicationRecord();
  return a != nullptr ? a->dataPtr : nullptr;
}

SQLLEN *BaseIPDRecord::getParamIndicator() {
  BaseAXDRecord *a = applicationRecord();
  return a != nullptr ? a->indicatorPtr : nullptr;
}

SQLLEN *BaseIPDRecord::getParamLen() {
  BaseAXDRecord *a = applicationRecord();
  return a != nullptr ? a->octetLengthPtr : nullptr;
}

int32_t BaseIPDRecord::getParamMaxLen() {
  BaseAXDRecord *a = applicationRecord();
  return a != nullptr ? a->octetLength : 0;
}

int32_t BaseIPDRecord::getDriverInfo() { return 0; }

// ---------------------------------------------------------------- BaseCofCRecord

BaseCofCRecord::BaseCofCRecord(BaseDescriptor *owner)
    : BaseIPDRecord(owner, -1),
      valueBuffer(nullptr),
      valueMaxLength(0),
      valueCType(0),
      valueCarried16(0),
      valueCarried32(0),
      valueLength(0),
      valueFlags(0) {}

BaseCofCRecord::~BaseCofCRecord() { ramFree(valueBuffer); }

int BaseCofCRecord::copy(BaseRecord *s) {
  if (BaseIPDRecord::copy(s) != 0) return 1;
  // The base copy may have taken the parameter precision and scale and the declared parameter
  // type. A cursor value uses the source's common fields and its effective type instead.
  precision = s->precision;
  scale = s->scale;
  if (BaseIPDRecord *p = dynamic_cast<BaseIPDRecord *>(s)) paramType = p->paramType;
  BaseCofCRecord *c = dynamic_cast<BaseCofCRecord *>(s);
  if (c == nullptr) return 0;
  ramFree(valueBuffer);
  valueBuffer = nullptr;
  valueMaxLength = c->valueMaxLength;
  valueCType = c->valueCType;
  valueCarried16 = c->valueCarried16;
  valueCarried32 = c->valueCarried32;
  valueLength = c->valueLength;
  valueFlags = c->valueFlags;
  if (valueMaxLength <= 0) return 0;
  valueBuffer = (char *)ramAlloc((size_t)valueMaxLength);
  if (valueBuffer == nullptr) return 1;
  // A length of zero or below, such as SQL_NULL_DATA, carries no bytes, so the new buffer is left
  // unfilled.
  if (valueLength > 0 && c->valueBuffer != nullptr) {
    // Never more than the buffer holds, whatever the length says.
    SQLLEN n = valueLength < valueMaxLength ? valueLength : valueMaxLength;
    memcpy(valueBuffer, c->valueBuffer, (size_t)n);
  }
  return 0;
}

int16_t BaseCofCRecord::getCType() { return valueCType; }
void *BaseCofCRecord::getParamBuf() { return valueBuffer; }
SQLLEN *BaseCofCRecord::getParamIndicator() { return nullptr; }
// Points into the record itself, so it is valid only while the record lives and follows later
// changes of valueLength.
SQLLEN *BaseCofCRecord::getParamLen() { return &valueLength; }
int32_t BaseCofCRecord::getParamMaxLen() { return valueMaxLength; }
