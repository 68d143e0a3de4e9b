// SQLGetInfo answers: the chained information tables of the driver and the
// framework's own default table.
#ifndef TARNW_ODBC_CONNECTION_BASEINFO_H
#define TARNW_ODBC_CONNECTION_BASEINFO_H

#include <stdint.h>

// Kind of an information value.
enum BaseInfoValType : uint16_t {
  BASE_INFO_INT16 = 0,
  BASE_INFO_INT32 = 1,
  BASE_INFO_LIMIT32 = 2,   // a 32-bit length limit
  BASE_INFO_STRING = 3,    // the value points to a NUL-terminated text
  BASE_INFO_RESOURCE = 4,  // number of a driver resource string
  BASE_INFO_ASK = 5,       // asked from the driver's getAskedForInfo
  BASE_INFO_NOT_FOUND = 6,
  BASE_INFO_LIST = 7  // null-terminated array of texts, joined
};

// One entry; the value holds an integer or a pointer.
struct BaseInfoEntry {
  uint16_t infoType;
  intptr_t value;
  BaseInfoValType valueType;
};

// One table of a chain: entries sorted by info type, no duplicates.
struct BaseInfoType {
  int16_t count;
  const BaseInfoType *next;
  const BaseInfoEntry *entries;
};

// The framework's table (BASE_INFO_ARRAY), at the end of every chain.
extern const BaseInfoEntry BASE_INFO_ARRAY[];
extern const BaseInfoType BASE_DEFAULT_INFO;
enum { BASE_INFO_ENTRY_COUNT = 173 };

// Binary search along a chain; BASE_INFO_NOT_FOUND when nowhere found.
void findInfo(const BaseInfoType *table, uint16_t infoType, intptr_t *value,
              BaseInfoValType *valueType);
// The value kind of an information type.
void findInfoType(uint16_t infoType, BaseInfoValType *valueType);

#endif
