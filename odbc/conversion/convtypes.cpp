#include "odbc/conversion/convtypes.h"

#include <string.h>

#include "foundation/catstr.h"
#include "foundation/voerror.h"

namespace {

// ------------------------------------------------------------ type classes

// SQL types grouped the way the validity matrices treat them.
enum SqlClass {
  SqlCharacter,        // 1, 12, -1, -8, -9, -10
  SqlExactNumeric,     // 2, 3, 4, 5, -6, -5
  SqlApproxOrBit,      // -7, 7, 6, 8
  SqlBinaryClass,      // -2, -3, -4
  SqlDateClass,        // 91
  SqlTimeClass,        // 92
  SqlTimestampClass,   // 93
  SqlYearMonthSingle,  // 101, 102
  SqlYearToMonth,      // 107
  SqlDayTimeSingle,    // 103 .. 106
  SqlDayTimeDouble,    // 108 .. 113
  SqlGuidClass,        // -11
  SqlOtherClass,       // everything else, the ODBC 2 codes 9, 10, 11 included
  SqlClassCount
};

// C types grouped the same way.
enum CClass {
  CCharacter,        // SQL_C_CHAR, SQL_C_WCHAR
  CBinary,           // SQL_C_BINARY
  CDefault,          // SQL_C_DEFAULT
  CArdType,          // SQL_ARD_TYPE
  CBit,              // SQL_C_BIT
  CNumeric,          // SQL_C_NUMERIC
  CInteger,          // the eleven integer C types
  CFloating,         // SQL_C_FLOAT, SQL_C_DOUBLE
  CDate,             // SQL_C_TYPE_DATE
  CTime,             // SQL_C_TYPE_TIME
  CTimestamp,        // SQL_C_TYPE_TIMESTAMP
  CYearMonthSingle,  // 101, 102
  CYearToMonth,      // 107
  CDayTimeSingle,    // 103 .. 106
  CDayTimeDouble,    // 108 .. 113
  CGuid,             // SQL_C_GUID
  COther,            // everything else: SQL_APD_TYPE, the ODBC 2 codes 9, 10, 11
  CClassCount
};

constexpr uint32_t cBit(CClass c) { return 1u << c; }
constexpr uint32_t sqlBit(SqlClass s) { return 1u << s; }
static_assert(CClassCount <= 32 && SqlClassCount <= 32, "class sets fit a word");

constexpr uint32_t kEveryCType = (1u << CClassCount) - 1;
constexpr int kIntervalCodeBase = 100;  // interval type code = 100 + interval code

// ------------------------------------------------------------ SQL types

struct SqlTypeRow {
  SQLSMALLINT sqlType;
  SqlClass cls;
  InternalType form;          // unsigned attribute clear
  InternalType unsignedForm;  // unsigned attribute set
  SQLSMALLINT defaultCType;   // what SQL_C_DEFAULT stands for
  SQLSMALLINT narrowCType;    // the same for an ANSI application
};

constexpr SqlTypeRow kSqlTypes[] = {
    {SQL_CHAR, SqlCharacter, InternalChar, InternalChar, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_VARCHAR, SqlCharacter, InternalChar, InternalChar, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_LONGVARCHAR, SqlCharacter, InternalChar, InternalChar, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_WCHAR, SqlCharacter, InternalWChar, InternalWChar, SQL_C_WCHAR, SQL_C_CHAR},
    {SQL_WVARCHAR, SqlCharacter, InternalWChar, InternalWChar, SQL_C_WCHAR, SQL_C_CHAR},
    {SQL_WLONGVARCHAR, SqlCharacter, InternalWChar, InternalWChar, SQL_C_WCHAR, SQL_C_CHAR},
    {SQL_NUMERIC, SqlExactNumeric, InternalNumeric, InternalNumeric, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_DECIMAL, SqlExactNumeric, InternalNumeric, InternalNumeric, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_INTEGER, SqlExactNumeric, InternalInteger, InternalUInteger, SQL_C_LONG, SQL_C_LONG},
    {SQL_SMALLINT, SqlExactNumeric, InternalSmallInt, InternalUSmallInt, SQL_C_SHORT, SQL_C_SHORT},
    {SQL_TINYINT, SqlExactNumeric, InternalTinyInt, InternalUTinyInt, SQL_C_TINYINT, SQL_C_TINYINT},
    // Unsigned BIGINT columns default to the signed C type as well.
    {SQL_BIGINT, SqlExactNumeric, InternalBigInt, InternalUBigInt, SQL_C_SBIGINT, SQL_C_SBIGINT},
    {SQL_BIT, SqlApproxOrBit, InternalBit, InternalBit, SQL_C_BIT, SQL_C_BIT},
    {SQL_REAL, SqlApproxOrBit, InternalReal, InternalReal, SQL_C_FLOAT, SQL_C_FLOAT},
    {SQL_FLOAT, SqlApproxOrBit, InternalDouble, InternalDouble, SQL_C_DOUBLE, SQL_C_DOUBLE},
    {SQL_DOUBLE, SqlApproxOrBit, InternalDouble, InternalDouble, SQL_C_DOUBLE, SQL_C_DOUBLE},
    {SQL_BINARY, SqlBinaryClass, InternalBinary, InternalBinary, SQL_C_BINARY, SQL_C_BINARY},
    {SQL_VARBINARY, SqlBinaryClass, InternalBinary, InternalBinary, SQL_C_BINARY, SQL_C_BINARY},
    {SQL_LONGVARBINARY, SqlBinaryClass, InternalBinary, InternalBinary, SQL_C_BINARY, SQL_C_BINARY},
    {SQL_TYPE_DATE, SqlDateClass, InternalDate, InternalDate, SQL_C_TYPE_DATE, SQL_C_TYPE_DATE},
    {SQL_TYPE_TIME, SqlTimeClass, InternalTime, InternalTime, SQL_C_TYPE_TIME, SQL_C_TYPE_TIME},
    {SQL_TYPE_TIMESTAMP, SqlTimestampClass, InternalTimestamp, InternalTimestamp,
     SQL_C_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP},
    {SQL_GUID, SqlGuidClass, InternalGuid, InternalGuid, SQL_C_GUID, SQL_C_GUID},
    // Interval values travel as interval literal text.
    {SQL_INTERVAL_YEAR, SqlYearMonthSingle, InternalChar, InternalChar, SQL_C_INTERVAL_YEAR,
     SQL_C_INTERVAL_YEAR},
    {SQL_INTERVAL_MONTH, SqlYearMonthSingle, InternalChar, InternalChar, SQL_C_INTERVAL_MONTH,
     SQL_C_INTERVAL_MONTH},
    {SQL_INTERVAL_YEAR_TO_MONTH, SqlYearToMonth, InternalChar, InternalChar,
     SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_C_INTERVAL_YEAR_TO_MONTH},
    {SQL_INTERVAL_DAY, SqlDayTimeSingle, InternalChar, InternalChar, SQL_C_INTERVAL_DAY,
     SQL_C_INTERVAL_DAY},
    {SQL_INTERVAL_HOUR, SqlDayTimeSingle, InternalChar, InternalChar, SQL_C_INTERVAL_HOUR,
     SQL_C_INTERVAL_HOUR},
    {SQL_INTERVAL_MINUTE, SqlDayTimeSingle, InternalChar, InternalChar, SQL_C_INTERVAL_MINUTE,
     SQL_C_INTERVAL_MINUTE},
    {SQL_INTERVAL_SECOND, SqlDayTimeSingle, InternalChar, InternalChar, SQL_C_INTERVAL_SECOND,
     SQL_C_INTERVAL_SECOND},
    {SQL_INTERVAL_DAY_TO_HOUR, SqlDayTimeDouble, InternalChar, InternalChar,
     SQL_C_INTERVAL_DAY_TO_HOUR, SQL_C_INTERVAL_DAY_TO_HOUR},
    {SQL_INTERVAL_DAY_TO_MINUTE, SqlDayTimeDouble, InternalChar, InternalChar,
     SQL_C_INTERVAL_DAY_TO_MINUTE, SQL_C_INTERVAL_DAY_TO_MINUTE},
    {SQL_INTERVAL_DAY_TO_SECOND, SqlDayTimeDouble, InternalChar, InternalChar,
     SQL_C_INTERVAL_DAY_TO_SECOND, SQL_C_INTERVAL_DAY_TO_SECOND},
    {SQL_INTERVAL_HOUR_TO_MINUTE, SqlDayTimeDouble, InternalChar, InternalChar,
     SQL_C_INTERVAL_HOUR_TO_MINUTE, SQL_C_INTERVAL_HOUR_TO_MINUTE},
    {SQL_INTERVAL_HOUR_TO_SECOND, SqlDayTimeDouble, InternalChar, InternalChar,
     SQL_C_INTERVAL_HOUR_TO_SECOND, SQL_C_INTERVAL_HOUR_TO_SECOND},
    {SQL_INTERVAL_MINUTE_TO_SECOND, SqlDayTimeDouble, InternalChar, InternalChar,
     SQL_C_INTERVAL_MINUTE_TO_SECOND, SQL_C_INTERVAL_MINUTE_TO_SECOND},
};

// Any code the table lacks: binary format, fetched as character text.
constexpr SqlTypeRow kOtherSqlType = {0,          SqlOtherClass, InternalBinary, InternalBinary,
                                      SQL_C_CHAR, SQL_C_CHAR};

// Type codes from kCodeIndexLow on, kCodeIndexSpan of them, find their row
// through an index; the rest by a scan.
constexpr int kCodeIndexLow = -128, kCodeIndexSpan = 256;
constexpr int8_t kNoRow = -1;

// Position of each code's first row in a table of up to 127 rows.
struct CodeIndex {
  int8_t at[kCodeIndexSpan];
};

template <typename Row, size_t N>
CodeIndex makeCodeIndex(const Row (&rows)[N], SQLSMALLINT Row::*code) {
  static_assert(N < 128, "the index holds row positions below 128");
  CodeIndex index;
  for (int8_t &k : index.at) k = kNoRow;
  for (size_t i = N; i-- > 0;) {
    int slot = rows[i].*code - kCodeIndexLow;
    if (slot >= 0 && slot < kCodeIndexSpan) index.at[slot] = (int8_t)i;
  }
  return index;
}

// The row of code through the index, or null when the index does not
// cover it.
template <typename Row, size_t N>
const Row *indexedRow(const CodeIndex &index, const Row (&rows)[N], const Row &other, int code) {
  int slot = code - kCodeIndexLow;
  if (slot < 0 || slot >= kCodeIndexSpan) return nullptr;
  return index.at[slot] == kNoRow ? &other : &rows[index.at[slot]];
}

const SqlTypeRow &sqlTypeRow(SQLSMALLINT sqlType) {
  static const CodeIndex index = makeCodeIndex(kSqlTypes, &SqlTypeRow::sqlType);
  if (const SqlTypeRow *row = indexedRow(index, kSqlTypes, kOtherSqlType, sqlType)) return *row;
  for (const SqlTypeRow &row : kSqlTypes)
    if (row.sqlType == sqlType) return row;
  return kOtherSqlType;
}

// ------------------------------------------------------------ C types

constexpr int kNoForm = -1;  // the C type has no internal format of its own

struct CTypeRow {
  SQLSMALLINT cType;
  CClass cls;
  int form;          // InternalType, or kNoForm
  int unsignedForm;  // with the column's or parameter's unsigned attribute set
};

constexpr CTypeRow kCTypes[] = {
    {SQL_C_CHAR, CCharacter, InternalChar, InternalChar},
    {SQL_C_WCHAR, CCharacter, InternalWChar, InternalWChar},
    {SQL_C_BINARY, CBinary, kNoForm, kNoForm},
    {SQL_C_DEFAULT, CDefault, kNoForm, kNoForm},
    {SQL_ARD_TYPE, CArdType, kNoForm, kNoForm},
    {SQL_C_BIT, CBit, InternalBit, InternalBit},
    {SQL_C_NUMERIC, CNumeric, InternalNumeric, InternalNumeric},
    {SQL_C_STINYINT, CInteger, InternalTinyInt, InternalTinyInt},
    {SQL_C_UTINYINT, CInteger, InternalUTinyInt, InternalUTinyInt},
    {SQL_C_TINYINT, CInteger, InternalTinyInt, InternalUTinyInt},
    {SQL_C_SSHORT, CInteger, InternalSmallInt, InternalSmallInt},
    {SQL_C_USHORT, CInteger, InternalUSmallInt, InternalUSmallInt},
    {SQL_C_SHORT, CInteger, InternalSmallInt, InternalUSmallInt},
    {SQL_C_SLONG, CInteger, InternalInteger, InternalInteger},
    {SQL_C_ULONG, CInteger, InternalUInteger, InternalUInteger},
    {SQL_C_LONG, CInteger, InternalInteger, InternalUInteger},
    {SQL_C_SBIGINT, CInteger, InternalBigInt, InternalBigInt},
    {SQL_C_UBIGINT, CInteger, InternalUBigInt, InternalUBigInt},
    {SQL_C_FLOAT, CFloating, InternalReal, InternalReal},
    {SQL_C_DOUBLE, CFloating, InternalDouble, InternalDouble},
    {SQL_C_TYPE_DATE, CDate, InternalDate, InternalDate},
    {SQL_C_TYPE_TIME, CTime, InternalTime, InternalTime},
    {SQL_C_TYPE_TIMESTAMP, CTimestamp, InternalTimestamp, InternalTimestamp},
    {SQL_C_GUID, CGuid, InternalGuid, InternalGuid},
    // Interval structures, or their literal text, by the engines.
    {SQL_C_INTERVAL_YEAR, CYearMonthSingle, kNoForm, kNoForm},
    {SQL_C_INTERVAL_MONTH, CYearMonthSingle, kNoForm, kNoForm},
    {SQL_C_INTERVAL_YEAR_TO_MONTH, CYearToMonth, kNoForm, kNoForm},
    {SQL_C_INTERVAL_DAY, CDayTimeSingle, kNoForm, kNoForm},
    {SQL_C_INTERVAL_HOUR, CDayTimeSingle, kNoForm, kNoForm},
    {SQL_C_INTERVAL_MINUTE, CDayTimeSingle, kNoForm, kNoForm},
    {SQL_C_INTERVAL_SECOND, CDayTimeSingle, kNoForm, kNoForm},
    {SQL_C_INTERVAL_DAY_TO_HOUR, CDayTimeDouble, kNoForm, kNoForm},
    {SQL_C_INTERVAL_DAY_TO_MINUTE, CDayTimeDouble, kNoForm, kNoForm},
    {SQL_C_INTERVAL_DAY_TO_SECOND, CDayTimeDouble, kNoForm, kNoForm},
    {SQL_C_INTERVAL_HOUR_TO_MINUTE, CDayTimeDouble, kNoForm, kNoForm},
    {SQL_C_INTERVAL_HOUR_TO_SECOND, CDayTimeDouble, kNoForm, kNoForm},
    {SQL_C_INTERVAL_MINUTE_TO_SECOND, CDayTimeDouble, kNoForm, kNoForm},
};

constexpr CTypeRow kOtherCType = {0, COther, kNoForm, kNoForm};

const CTypeRow &cTypeRow(SQLSMALLINT cType) {
  static const CodeIndex index = makeCodeIndex(kCTypes, &CTypeRow::cType);
  if (const CTypeRow *row = indexedRow(index, kCTypes, kOtherCType, cType)) return *row;
  for (const CTypeRow &row : kCTypes)
    if (row.cType == cType) return row;
  return kOtherCType;
}

// ------------------------------------------------------------ the matrices

constexpr uint32_t kNumberCTypes = cBit(CBit) | cBit(CNumeric) | cBit(CInteger) | cBit(CFloating);
constexpr uint32_t kYearMonthCTypes = cBit(CYearMonthSingle) | cBit(CYearToMonth);
constexpr uint32_t kDayTimeCTypes = cBit(CDayTimeSingle) | cBit(CDayTimeDouble);

// Fetch (SQL type into C type): these C types go with every SQL type code.
constexpr uint32_t kFetchAlways =
    cBit(CCharacter) | cBit(CBinary) | cBit(CDefault) | cBit(CArdType);

// Further C types admitted per SQL class.
constexpr uint32_t kFetchMatrix[SqlClassCount] = {
    /* SqlCharacter       */ kEveryCType,
    /* SqlExactNumeric    */ kNumberCTypes | cBit(CYearMonthSingle) | cBit(CDayTimeSingle),
    /* SqlApproxOrBit     */ kNumberCTypes,
    /* SqlBinaryClass     */ 0,
    /* SqlDateClass       */ cBit(CDate) | cBit(CTimestamp),
    /* SqlTimeClass       */ cBit(CTime) | cBit(CTimestamp),
    /* SqlTimestampClass  */ cBit(CDate) | cBit(CTime) | cBit(CTimestamp),
    /* SqlYearMonthSingle */ cBit(CNumeric) | cBit(CInteger) | kYearMonthCTypes,
    /* SqlYearToMonth     */ kYearMonthCTypes,
    /* SqlDayTimeSingle   */ cBit(CNumeric) | cBit(CInteger) | kDayTimeCTypes,
    /* SqlDayTimeDouble   */ kDayTimeCTypes,
    /* SqlGuidClass       */ cBit(CGuid),
    /* SqlOtherClass      */ 0,
};

constexpr uint32_t kNumberSqlTypes = sqlBit(SqlExactNumeric) | sqlBit(SqlApproxOrBit);
constexpr uint32_t kYearMonthSqlTypes = sqlBit(SqlYearMonthSingle) | sqlBit(SqlYearToMonth);
constexpr uint32_t kDayTimeSqlTypes = sqlBit(SqlDayTimeSingle) | sqlBit(SqlDayTimeDouble);

// Bind (C type into SQL type): these C types go with every SQL type code,
// and every C type code goes with the character SQL types.
constexpr uint32_t kBindAlwaysC = cBit(CCharacter) | cBit(CBinary) | cBit(CDefault);
constexpr uint32_t kBindAlwaysSql = sqlBit(SqlCharacter);

// Further SQL classes admitted per C class.
constexpr uint32_t kBindMatrix[CClassCount] = {
    /* CCharacter       */ 0,
    /* CBinary          */ 0,
    /* CDefault         */ 0,
    /* CArdType         */ 0,
    /* CBit             */ kNumberSqlTypes,
    /* CNumeric         */ kNumberSqlTypes | sqlBit(SqlYearMonthSingle) | sqlBit(SqlDayTimeSingle),
    /* CInteger         */ kNumberSqlTypes | sqlBit(SqlYearMonthSingle) | sqlBit(SqlDayTimeSingle),
    /* CFloating        */ kNumberSqlTypes,
    /* CDate            */ sqlBit(SqlDateClass) | sqlBit(SqlTimestampClass),
    /* CTime            */ sqlBit(SqlTimeClass) | sqlBit(SqlTimestampClass),
    /* CTimestamp       */ sqlBit(SqlDateClass) | sqlBit(SqlTimeClass) | sqlBit(SqlTimestampClass),
    /* CYearMonthSingle */ sqlBit(SqlExactNumeric) | kYearMonthSqlTypes,
    /* CYearToMonth     */ kYearMonthSqlTypes,
    /* CDayTimeSingle   */ sqlBit(SqlExactNumeric) | kDayTimeSqlTypes,
    /* CDayTimeDouble   */ kDayTimeSqlTypes,
    /* CGuid            */ sqlBit(SqlGuidClass),
    /* COther           */ 0,
};

bool fetchAdmitted(SqlClass sql, CClass c) {
  return ((kFetchAlways | kFetchMatrix[sql]) & cBit(c)) != 0;
}

bool bindAdmitted(CClass c, SqlClass sql) {
  return (kBindAlwaysC & cBit(c)) != 0 || ((kBindAlwaysSql | kBindMatrix[c]) & sqlBit(sql)) != 0;
}

// ------------------------------------------------------------ fixed sizes

constexpr uint32_t kInternalSizes[] = {
    /* InternalBinary        */ 0,
    /* InternalChar          */ 0,
    /* InternalBit           */ 1,
    /* InternalTinyInt       */ sizeof(int8_t),
    /* InternalUTinyInt      */ sizeof(uint8_t),
    /* InternalSmallInt      */ sizeof(int16_t),
    /* InternalUSmallInt     */ sizeof(uint16_t),
    /* InternalInteger       */ sizeof(int32_t),
    /* InternalUInteger      */ sizeof(uint32_t),
    /* InternalBigInt        */ sizeof(int64_t),
    /* InternalUBigInt       */ sizeof(uint64_t),
    /* InternalPackedDecimal */ 0,
    /* InternalNumeric       */ 0,
    /* InternalReal          */ sizeof(float),
    /* InternalDouble        */ sizeof(double),
    /* InternalDate          */ sizeof(SQL_DATE_STRUCT),
    /* InternalTime          */ sizeof(SQL_TIME_STRUCT),
    /* InternalTimestamp     */ sizeof(SQL_TIMESTAMP_STRUCT),
    /* InternalUnused        */ 0,
    /* InternalWChar         */ 0,
    /* InternalGuid          */ sizeof(SQLGUID),
    /* InternalUCS2          */ 0,
    /* InternalUTF8          */ 0,
    /* InternalUCS2Alt       */ 0,
    /* InternalUCS2Swapped   */ 0,
    /* InternalTimeFraction  */ sizeof(InternalTimeWithFraction),
};
static_assert(sizeof kInternalSizes / sizeof kInternalSizes[0] == InternalTimeFraction + 1,
              "one size per format");

}  // namespace

VoError &postConversionError(uint16_t number, uint16_t message, ErrorType errorType) {
  VoErrorList *list = VoErrorKeeper::getCurrentList();
  if (list == nullptr) return VoErrorKeeper::dummy();
  char text[512];
  winGetString(text, message != 0 ? message : (uint32_t)number + kDefaultTextOffset);
  VoError *added =
      VoErrorKeeper::addError(list->allocError(message, text, voCPLocale, errorType, number, 0));
  return added ? *added : VoErrorKeeper::dummy();
}

int failConversion(uint16_t number, uint16_t message) {
  postConversionError(number, message);
  return 1;
}

uint32_t internalTypeSize(InternalType type) {
  if (type < InternalBinary || type > InternalTimeFraction) return 0;
  return kInternalSizes[type];
}

InternalType foldInternalType(InternalType type, uint16_t unicodeFlag, voUnicodeInfo &info,
                              int &byteSwap) {
  byteSwap = 0;
  if (unicodeFlag == 0) return type;
  switch (type) {
    case InternalUCS2:
    case InternalUCS2Alt: info.textType = voCPUCS2; return InternalWChar;
    case InternalUTF8: info.textType = voCPUTF8; return InternalWChar;
    case InternalUCS2Swapped:
      info.textType = voCPUCS2;
      byteSwap = 1;
      return InternalWChar;
    default: return type;
  }
}

InternalType BaseMapSqlTypeToInternalType(SQLSMALLINT sqlType, int unsignedFlag) {
  const SqlTypeRow &row = sqlTypeRow(sqlType);
  return unsignedFlag ? row.unsignedForm : row.form;
}

int BaseMapCTypeToInternalType(SQLSMALLINT cType, int unsignedFlag, InternalType *type) {
  const CTypeRow &row = cTypeRow(cType);
  int form = unsignedFlag ? row.unsignedForm : row.form;
  if (form == kNoForm) return 1;
  *type = (InternalType)form;
  return 0;
}

uint32_t BaseColumnSize(SQLSMALLINT sqlType, uint32_t length, uint32_t precision) {
  SqlClass cls = sqlTypeRow(sqlType).cls;
  return cls == SqlCharacter || cls == SqlBinaryClass ? length : precision;
}

int BaseIsSqlToCValid(uint16_t column, SQLSMALLINT sqlType, SQLSMALLINT cType) {
  if (fetchAdmitted(sqlTypeRow(sqlType).cls, cTypeRow(cType).cls)) return 0;
  postConversionError(BASE_ERR_NOT_CONVERTIBLE, CONV_MSG_FETCH_REFUSED)
      << (uint32_t)column << (int32_t)sqlType << (int32_t)cType;
  return 1;
}

int BaseIsCToSqlValid(uint16_t parameter, SQLSMALLINT cType, SQLSMALLINT sqlType) {
  if (bindAdmitted(cTypeRow(cType).cls, sqlTypeRow(sqlType).cls)) return 0;
  postConversionError(BASE_ERR_NOT_CONVERTIBLE, CONV_MSG_BIND_REFUSED)
      << (uint32_t)parameter << (int32_t)cType << (int32_t)sqlType;
  return 1;
}

SQLSMALLINT BaseMapSqlTypeToCType(SQLSMALLINT sqlType, int narrowFlag) {
  const SqlTypeRow &row = sqlTypeRow(sqlType);
  return narrowFlag ? row.narrowCType : row.defaultCType;
}

static SQLINTERVAL intervalCode(SQLSMALLINT typeCode) {
  if (typeCode < SQL_INTERVAL_YEAR || typeCode > SQL_INTERVAL_MINUTE_TO_SECOND)
    return (SQLINTERVAL)0;
  return (SQLINTERVAL)(typeCode - kIntervalCodeBase);
}

SQLINTERVAL mapSqlTypeToIntervalType(SQLSMALLINT sqlType) { return intervalCode(sqlType); }

SQLINTERVAL mapCTypeToIntervalType(SQLSMALLINT cType) { return intervalCode(cType); }

uint32_t baseWideNtsBytes(const void *text, const voUnicodeInfo &info) {
  uint32_t k = 0;
  switch (info.appWideType) {
    case voWideFourByte:
      while (((const uint32_t *)text)[k] != 0) k++;
      return k * (uint32_t)sizeof(uint32_t);
    case voWideUCS2:
      while (((const uint16_t *)text)[k] != 0) k++;
      return k * (uint32_t)sizeof(uint16_t);
    default: return (uint32_t)strlen((const char *)text);
  }
}
