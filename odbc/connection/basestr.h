// ODBC input strings and output buffers: the length conventions, the
// truncation rule and the walk over bound arrays in one place.
#ifndef TARNW_ODBC_CONNECTION_BASESTR_H
#define TARNW_ODBC_CONNECTION_BASESTR_H

#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "foundation/vostring.h"

// An application's input text, borrowed; a copy made by re-initialising the
// string part is the string's own.
class BaseInString : public VoString {
 public:
  BaseInString(const char *text, int32_t length);
  BaseInString(const char *text, int32_t length, voCPType cp);
  ~BaseInString() override;

  const char *callerText;
  int32_t callerLength;
};

// An application output argument.
class BaseOutString : public VoObject {
 public:
  BaseOutString(void *buffer, int16_t bufferLength, SQLSMALLINT *length16);
  BaseOutString(void *buffer, int16_t bufferLength, SQLSMALLINT *length16, voCPType cp);
  BaseOutString(void *buffer, int32_t bufferLength, SQLINTEGER *length32, SQLLEN *indicator);
  // In line: SQLGetData and the fetch build one for every value.
  BaseOutString(void *buf, int32_t len, SQLINTEGER *target, SQLLEN *ind, voCPType cp)
      : buffer((char *)buf),
        bufferLength(len),
        length16(nullptr),
        length32(target),
        length64(nullptr),
        indicator((void *)ind != (void *)target ? ind : nullptr),
        indicator2(nullptr),
        cpType(cp) {}

  void setValue(const void *data, uint32_t length, int terminate, uint32_t terminatorWidth);
  void setValue(const void *data, uint32_t length, int terminate, uint32_t terminatorWidth,
                int swap);
  void setBufValue(const void *data, uint32_t length);
  void setStrValue(const char *text);
  void setStrValue(const char *text, voCPType cp);
  void setStrValue(BaseInString *text);
  void setValueHuge(const void *data, uint32_t length, int terminate, uint32_t terminatorWidth);
  // SQL_NULL_DATA; 1 after posting an error when no length target exists.
  int setNull(uint32_t terminatorWidth);
  void bumpUp(int32_t bindOffset, uint32_t count);
  void bumpBack(int32_t bindOffset, uint32_t count);
  int32_t getOdbcReturnLen(uint32_t index) const;
  // Writes a returned length into the first length target (32-bit, else
  // 16-bit, else 64-bit); with `delivered` set also 0 into an indicator of
  // its own, as setValue does for a value it delivers.
  void setReturnedLength(int64_t length, int delivered = 0);

  char *buffer;
  int32_t bufferLength;
  SQLSMALLINT *length16;
  SQLINTEGER *length32;
  SQLLEN *length64;
  SQLLEN *indicator;
  SQLLEN *indicator2;
  voCPType cpType;

 private:
  void move(int64_t bindOffset, uint32_t count, int direction);
};

#endif
