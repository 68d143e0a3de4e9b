// The conversions between application buffers and internal values, both
// ways, with fuzzed C and SQL types, internal formats, column sizes, scales
// and buffer lengths. Layout of the input:
//   0 C type, 1 SQL type, 2 internal format (each an index into a table),
//   3-4 buffer length (big-endian, at most kMaxBuffer), 5-6 column size,
//   7 scale, 8 flags (kToC, kUnsigned, kUnicode, kNull, kNts, kFourByte,
//   kUtf8Text), then the value's bytes.
// Application and internal values of a fixed size are given room for their
// whole size (the caller's contract); text and binary values get exactly
// their bytes, and the output exactly its buffer length, so that a read or
// write past either is seen.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "foundation/voerror.h"
#include "odbc/connection/baseenv.h"
#include "odbc/conversion/convert.h"
#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/testconn.h"

namespace {

constexpr int32_t kOdbcVersion = 22;
constexpr size_t kHeaderBytes = 9;
constexpr uint32_t kMaxBuffer = 1024;
constexpr size_t kFixedRoom = 64;  // beyond every fixed C type and internal format
constexpr int kByte = 8;
constexpr uint8_t kDigitCount = 10;

enum Flag : uint8_t {
  kToC = 0x01,
  kUnsigned = 0x02,
  kUnicode = 0x04,
  kNull = 0x08,
  kNts = 0x10,
  kFourByte = 0x20,
  kUtf8Text = 0x40
};

const int16_t kCTypes[] = {SQL_C_CHAR,
                           SQL_C_WCHAR,
                           SQL_C_BINARY,
                           SQL_C_BIT,
                           SQL_C_STINYINT,
                           SQL_C_UTINYINT,
                           SQL_C_SSHORT,
                           SQL_C_USHORT,
                           SQL_C_SLONG,
                           SQL_C_ULONG,
                           SQL_C_SBIGINT,
                           SQL_C_UBIGINT,
                           SQL_C_FLOAT,
                           SQL_C_DOUBLE,
                           SQL_C_NUMERIC,
                           SQL_C_TYPE_DATE,
                           SQL_C_TYPE_TIME,
                           SQL_C_TYPE_TIMESTAMP,
                           SQL_C_GUID,
                           SQL_C_INTERVAL_YEAR,
                           SQL_C_INTERVAL_MONTH,
                           SQL_C_INTERVAL_DAY,
                           SQL_C_INTERVAL_HOUR,
                           SQL_C_INTERVAL_MINUTE,
                           SQL_C_INTERVAL_SECOND,
                           SQL_C_INTERVAL_YEAR_TO_MONTH,
                           SQL_C_INTERVAL_DAY_TO_SECOND,
                           SQL_C_INTERVAL_HOUR_TO_MINUTE,
                           SQL_C_DEFAULT,
                           SQL_C_TINYINT,
                           SQL_C_SHORT,
                           SQL_C_LONG};
const int16_t kSqlTypes[] = {SQL_CHAR,
                             SQL_VARCHAR,
                             SQL_LONGVARCHAR,
                             SQL_WCHAR,
                             SQL_WVARCHAR,
                             SQL_WLONGVARCHAR,
                             SQL_BINARY,
                             SQL_VARBINARY,
                             SQL_LONGVARBINARY,
                             SQL_BIT,
                             SQL_TINYINT,
                             SQL_SMALLINT,
                             SQL_INTEGER,
                             SQL_BIGINT,
                             SQL_REAL,
                             SQL_FLOAT,
                             SQL_DOUBLE,
                             SQL_DECIMAL,
                             SQL_NUMERIC,
                             SQL_TYPE_DATE,
                             SQL_TYPE_TIME,
                             SQL_TYPE_TIMESTAMP,
                             SQL_GUID,
                             SQL_INTERVAL_YEAR,
                             SQL_INTERVAL_DAY_TO_SECOND,
                             SQL_INTERVAL_MINUTE,
                             SQL_INTERVAL_YEAR_TO_MONTH,
                             SQL_INTERVAL_HOUR_TO_SECOND};
constexpr int32_t kFormatCount = InternalTimeFraction + 1;

template <class T, size_t N>
constexpr size_t countOf(const T (&)[N]) {
  return N;
}

bool isTextOrBinaryC(int16_t cType) {
  return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

struct Fixture {
  BaseEnv env{kOdbcVersion};
  odbc_test::TestConnection *conn;
  BaseStatement *stmt = nullptr;
  Fixture() : conn(new odbc_test::TestConnection(&env)) {
    constexpr int32_t kUtf8Iana = 106;
    BaseTestAccess::appCodePage(conn) = kUtf8Iana;
    if (conn->allocStatement(&stmt) != 0) abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Fixture *f = new Fixture;
  if (size < kHeaderBytes) return 0;
  const int16_t cType = kCTypes[data[0] % countOf(kCTypes)];
  const int16_t sqlType = kSqlTypes[data[1] % countOf(kSqlTypes)];
  const InternalType format = (InternalType)(data[2] % kFormatCount);
  const uint32_t bufferLength = ((uint32_t)data[3] << kByte | data[4]) % (kMaxBuffer + 1);
  const uint32_t columnSize = (uint32_t)data[5] << kByte | data[6];
  const int16_t scale = (int8_t)data[7];
  const uint8_t flags = data[8];
  const uint8_t *value = data + kHeaderBytes;
  const size_t valueBytes = size - kHeaderBytes;

  BaseTestAccess::unicodeInfo(f->conn) =
      voUnicodeInfo{(int32_t)((flags & kUtf8Text) ? voCPUTF8 : voCPLocale),
                    (int32_t)((flags & kFourByte) ? voWideFourByte : voWideUCS2)};
  VoErrorList list;
  VoErrorKeeper::setErrorList(&list);
  const uint16_t unsignedFlag = (flags & kUnsigned) ? 1 : 0;
  const uint16_t unicodeFlag = (flags & kUnicode) ? 1 : 0;
  // Exactly the output room asked for (a conversion from the application
  // always has room), but the whole size of a fixed-size C type or internal
  // format: its buffer length does not count there (the caller's contract).
  const bool fixedOut = (flags & kToC) ? !isTextOrBinaryC(cType) : internalTypeSize(format) > 0;
  std::vector<char> out(fixedOut ? std::max<size_t>(bufferLength, kFixedRoom)
                                 : std::max<size_t>(bufferLength, 1));
  char *outBuffer = bufferLength > 0 || fixedOut ? out.data() : nullptr;

  if (flags & kToC) {
    // The internal value: fixed formats get their whole size; numeric
    // values are kept well-formed as the driver makes them (digit text of
    // the count the header says).
    const uint32_t fixed = internalTypeSize(format);
    std::vector<uint8_t> source(value, value + valueBytes);
    if (format == InternalNumeric && source.size() >= sizeof(InternalNumericHeader)) {
      InternalNumericHeader h;
      memcpy(&h, source.data(), sizeof h);
      h.digitCount = (uint16_t)(source.size() - sizeof h);
      memcpy(source.data(), &h, sizeof h);
      for (size_t i = sizeof h; i < source.size(); i++) source[i] = '0' + source[i] % kDigitCount;
    }
    if (fixed > 0 && source.size() < kFixedRoom) source.resize(kFixedRoom);
    // An empty value still has an address.
    if (source.empty()) source.resize(1);
    SQLINTEGER length32 = 0;
    SQLLEN indicator = 0;
    BaseOutString target(outBuffer, (int32_t)bufferLength, &length32, &indicator,
                         cType == SQL_C_WCHAR ? voCPUCS2 : voCPLocale);
    BaseConvertInternalToC(f->stmt, sqlType, columnSize, scale, unsignedFlag, cType, &target,
                           source.data(), (uint32_t)valueBytes, format, unicodeFlag);
  } else if (bufferLength > 0) {
    // The application value: its bytes (terminated for SQL_NTS), or the
    // whole size of a fixed C type.
    constexpr size_t kTerminatorRoom = 4;
    std::vector<uint8_t> source(value, value + valueBytes);
    int32_t length = (int32_t)valueBytes;
    if (flags & kNull) {
      length = SQL_NULL_DATA;
    } else if ((flags & kNts) && cType != SQL_C_BINARY) {
      // Whole units of the widest form, then a zero one.
      length = SQL_NTS;
      source.resize((source.size() + kTerminatorRoom - 1) / kTerminatorRoom * kTerminatorRoom +
                        kTerminatorRoom,
                    0);
    }
    if (!isTextOrBinaryC(cType) && source.size() < kFixedRoom) source.resize(kFixedRoom);
    // An empty value still has an address.
    if (source.empty()) source.resize(1);
    int32_t outLength = 0;
    convertCToInternal(f->stmt, cType, columnSize, scale, unsignedFlag, source.data(), length,
                       sqlType, format, outBuffer, &outLength, bufferLength, unicodeFlag);
  }
  VoErrorKeeper::giveUpErrorList();
  return 0;
}
