// Internal value formats of the ODBC framework and the rules that tie them to
// SQL and C types: the format of an SQL type and of a C type, the validity of
// a fetch (SQL type into C type) and of a bind (C type into SQL type), the C
// type that SQL_C_DEFAULT stands for, the conversion layer's error numbers and
// the flag word its engines receive.
#ifndef TARNW_ODBC_CONVERSION_CONVTYPES_H
#define TARNW_ODBC_CONVERSION_CONVTYPES_H

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdint.h>

#include "foundation/vochar.h"
#include "foundation/voerror.h"
#include "messages/oxtwl20i_mo_ids.h"

// Not every driver manager's headers name the bind-side descriptor type.
#ifndef SQL_APD_TYPE
#define SQL_APD_TYPE (-100)
#endif

// The internal value formats. The numbers are stored in the driver's column
// and parameter records.
enum InternalType : int32_t {
  InternalBinary = 0,          // raw bytes, length separate
  InternalChar = 1,            // narrow text of the connection's code page, length in bytes
  InternalBit = 2,             // one byte, 0 or 1
  InternalTinyInt = 3,         // int8_t
  InternalUTinyInt = 4,        // uint8_t
  InternalSmallInt = 5,        // int16_t
  InternalUSmallInt = 6,       // uint16_t
  InternalInteger = 7,         // int32_t
  InternalUInteger = 8,        // uint32_t
  InternalBigInt = 9,          // int64_t
  InternalUBigInt = 10,        // uint64_t
  InternalPackedDecimal = 11,  // packed decimal, no header, scale carried separately
  InternalNumeric = 12,        // InternalNumericHeader followed by the digits
  InternalReal = 13,           // float
  InternalDouble = 14,         // double
  InternalDate = 15,           // SQL_DATE_STRUCT
  InternalTime = 16,           // SQL_TIME_STRUCT
  InternalTimestamp = 17,      // SQL_TIMESTAMP_STRUCT
  InternalUnused = 18,         // produced nowhere
  InternalWChar = 19,          // text in the Unicode form of the voUnicodeInfo in force
  InternalGuid = 20,           // SQLGUID
  InternalUCS2 = 21,           // input only: UCS-2 text, folded to 19
  InternalUTF8 = 22,           // input only: UTF-8 text, folded to 19
  InternalUCS2Alt = 23,        // input only: treated exactly like 21
  InternalUCS2Swapped = 24,    // input only: UCS-2 of the other byte order, folded to 19
  InternalTimeFraction = 25    // InternalTimeWithFraction
};

// Format 12: this header, then digitCount digits '0'..'9' without leading or
// trailing zeros (zero is the single digit '0' with one integer digit).
struct InternalNumericHeader {
  int16_t integerDigits;  // digits before the point; may be <= 0 or above digitCount
  uint16_t digitCount;
  uint16_t negative;     // 1 negative
  uint16_t approximate;  // 1 when the digits are significant digits of a floating value
};
static_assert(sizeof(InternalNumericHeader) == 8, "the numeric header is four 16-bit fields");

inline char *internalNumericDigits(InternalNumericHeader *header) {
  return reinterpret_cast<char *>(header + 1);
}
inline const char *internalNumericDigits(const InternalNumericHeader *header) {
  return reinterpret_cast<const char *>(header + 1);
}

// Format 11: two digits a byte, high nibble first, the low nibble of the last
// byte the sign; a value of precision p takes p / 2 + 1 bytes, an even
// precision with one leading zero digit.
enum : uint8_t {
  PackedSignNegative = 0xD,  // any other sign nibble reads as positive
  PackedSignPositive = 0xC   // the sign written for values that are not negative
};
constexpr uint32_t packedDecimalLength(uint32_t precision) { return precision / 2 + 1; }

// Format 25.
struct InternalTimeWithFraction {
  SQLUSMALLINT hour;
  SQLUSMALLINT minute;
  SQLUSMALLINT second;
  SQLUINTEGER fraction;  // nanoseconds
};

// Bytes of a value of a fixed-size format; 0 for the formats whose length is
// given with the value (binary, text, packed decimal, numeric) and for 18.
uint32_t internalTypeSize(InternalType type);

// The application's wide-character type, the second member of voUnicodeInfo.
enum voAppWideType : int32_t {
  voWideCodePage = 1,  // the narrow code page
  voWideUCS2 = 2,      // UCS-2 / UTF-16 units
  voWideUTF8 = 3,
  voWideFourByte = 4  // UTF-32 units
};

// What this build's application wide characters are: the driver manager's
// SQLWCHAR, 2 bytes (UTF-16) with unixODBC, 4 with iODBC.
constexpr int32_t voBuildWideType = (int32_t)sizeof(SQLWCHAR);
static_assert(voBuildWideType == voWideUCS2 || voBuildWideType == voWideFourByte,
              "SQLWCHAR is either 2 or 4 bytes");

// The text forms of a connection, copied for every text conversion.
struct voUnicodeInfo {
  int32_t textType = voCPLocale;          // voCPType of the driver's character data
  int32_t appWideType = voBuildWideType;  // voAppWideType of SQL_C_WCHAR data
};

// Bytes of NUL-terminated application wide text before its zero unit, the
// units counted in the application's wide width (info.appWideType: 2 or
// 4 bytes; 1 for byte-oriented forms).
uint32_t baseWideNtsBytes(const void *text, const voUnicodeInfo &info);

// With a non-zero Unicode flag, the input-only text formats 21 to 24 become
// 19 and set the info's text type to the form they hold; *byteSwap is 1 for
// 24 and 0 otherwise. Without the flag every format stays as it is.
InternalType foldInternalType(InternalType type, uint16_t unicodeFlag, voUnicodeInfo &info,
                              int &byteSwap);

// The catalogue's default text of error number n is message n + 149.
constexpr uint16_t kDefaultTextOffset = 149;

// Posts conversion diagnostic `number` on the calling thread's current list
// with the catalogue text of `message` (0: the number's default text, the
// message number 0 kept) and gives it, so that placeholders can be filled.
VoError &postConversionError(uint16_t number, uint16_t message = 0,
                             ErrorType errorType = ErrTypeError);
// Posts conversion error `number` (with message `message`) and gives 1,
// the failure result of the conversion engines.
int failConversion(uint16_t number, uint16_t message = 0);

// The flag word the conversion engines receive.
enum ConversionFlag : uint16_t {
  ConvFlagOdbc2 = 0x1,           // SQL_ATTR_ODBC_VERSION is 2
  ConvFlagOdbc3 = 0x2,           // SQL_ATTR_ODBC_VERSION is 3
  ConvFlagToApplication = 0x4,   // fetch, output parameters
  ConvFlagFromApplication = 0x8  // bind, data at execution
};

// 5 or 6 towards the application, 9 or 10 from it.
constexpr uint16_t conversionFlags(bool odbc2, bool fromApplication) {
  return (uint16_t)((odbc2 ? ConvFlagOdbc2 : ConvFlagOdbc3) |
                    (fromApplication ? ConvFlagFromApplication : ConvFlagToApplication));
}

// The internal format the driver holds an SQL type in; unsignedFlag is the
// column's or parameter's unsigned attribute.
InternalType BaseMapSqlTypeToInternalType(SQLSMALLINT sqlType, int unsignedFlag);

// The internal format of a C type's buffer: 0 with *type set, or 1 when the
// C type has no format of its own (SQL_C_BINARY takes one by the SQL type it
// is used with; interval structures; SQL_C_DEFAULT and unknown codes). The
// signedness-neutral SQL_C_TINYINT, SQL_C_SHORT and SQL_C_LONG follow
// unsignedFlag.
int BaseMapCTypeToInternalType(SQLSMALLINT cType, int unsignedFlag, InternalType *type);

// The column size handed to the engines: the length for character,
// wide-character and binary SQL types, the precision for all others.
uint32_t BaseColumnSize(SQLSMALLINT sqlType, uint32_t length, uint32_t precision);

// 0 when a column of sqlType may be fetched into cType; otherwise posts error
// 17 with message 6010 (column, SQL type, C type) and returns 1.
int BaseIsSqlToCValid(uint16_t column, SQLSMALLINT sqlType, SQLSMALLINT cType);

// 0 when a parameter in cType may be sent as sqlType; otherwise posts error 17
// with message 6011 (parameter, C type, SQL type) and returns 1.
int BaseIsCToSqlValid(uint16_t parameter, SQLSMALLINT cType, SQLSMALLINT sqlType);

// The C type SQL_C_DEFAULT stands for with sqlType; narrowFlag is set for an
// application that declared itself ANSI.
SQLSMALLINT BaseMapSqlTypeToCType(SQLSMALLINT sqlType, int narrowFlag);

// The interval code (1 year .. 13 minute to second) of an interval type code
// 101 to 113; 0 for any other code.
SQLINTERVAL mapSqlTypeToIntervalType(SQLSMALLINT sqlType);
SQLINTERVAL mapCTypeToIntervalType(SQLSMALLINT cType);

// SQL type groups the conversion engines branch on.
inline bool isNarrowCharSqlType(SQLSMALLINT t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR;
}
inline bool isWideCharSqlType(SQLSMALLINT t) {
  return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR;
}
inline bool isBinarySqlType(SQLSMALLINT t) {
  return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}
inline bool isCharSqlType(SQLSMALLINT t) { return isNarrowCharSqlType(t) || isWideCharSqlType(t); }
// The types whose octet length is their size.
inline bool isOctetSizedSqlType(SQLSMALLINT t) { return isCharSqlType(t) || isBinarySqlType(t); }
inline bool isLongSqlType(SQLSMALLINT t) {
  return t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY;
}
inline bool isDecimalSqlType(SQLSMALLINT t) { return t == SQL_NUMERIC || t == SQL_DECIMAL; }
inline bool isApproximateSqlType(SQLSMALLINT t) {
  return t == SQL_REAL || t == SQL_FLOAT || t == SQL_DOUBLE;
}
inline bool isDateTimeSqlType(SQLSMALLINT t) {
  return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP;
}

// Characters of the text of a real and of a double in character targets.
constexpr uint32_t kRealTextChars = 13;
constexpr uint32_t kDoubleTextChars = 22;
// Digits of hexadecimal text, upper case.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

#endif
