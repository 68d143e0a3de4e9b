// The framework's static cursor: a forward-only result read once into five
// temporary stores of the statement (values in internal form, then per cell
// a 32-bit length, a 32-bit offset, a 32-bit internal type and a 1-byte cut
// flag) and served from there in any order.
//
// Cell k = (row - 1) * columns + (column - 1) lies at byte 4k of the length,
// offset and type stores and at byte k of the cut-flag store; values lie
// back to back in the value store from offset 0. Numbers are in the
// machine's own byte order: the stores never leave the process.
#ifndef TARNW_ODBC_STATEMENT_BASESTATIC_H
#define TARNW_ODBC_STATEMENT_BASESTATIC_H

#include <stdint.h>

#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/conversion/convtypes.h"

class BaseStatement;

// The stores in BaseStatement::cacheFiles.
enum BaseCacheStore : uint32_t {
  BASE_CACHE_VALUES = 0,
  BASE_CACHE_LENGTHS = 1,
  BASE_CACHE_OFFSETS = 2,
  BASE_CACHE_TYPES = 3,
  BASE_CACHE_CUT_FLAGS = 4
};

enum : uint32_t {
  BASE_CACHE_CELL_BYTES = 4,     // a length, offset or type entry
  BASE_CACHE_MIN_LONG_COL = 80,  // the least "StaticCursorLongColBuffLen"
  BASE_CACHE_SCRATCH_EXTRA = 8,  // the driver's buffer: L + 8 bytes
  BASE_CACHE_READ_EXTRA = 8      // a cached value is read into 3L + 8 bytes
};

// Whether the statement's results are served from the cache: a static
// cursor on a connection whose static mask has the framework-cache bit.
// Execute and SQLMoreResults fill the cache when this holds and the result
// is described and has columns; the fetches and SQLGetData then use
// fetchStaticRow and getStaticData.
bool baseStaticCacheServes(const BaseStatement *s);

// The long-column buffer length of a connection setting: raised to 80.
uint32_t baseCacheLongColLength(int32_t setting);

// The internal form a cached value of C type cType takes, with the length
// the conversion starts from (0 when the form has none); unsignedFlag
// chooses the unsigned form of the integer C types without a sign of
// their own. 0, or 1 for a C type without a cached form.
int baseCacheInternalType(int16_t cType, int unsignedFlag, InternalType *type,
                          int32_t *presetLength);

#endif
