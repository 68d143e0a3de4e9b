// The bits of the connection's "WorkArounds" and "WorkArounds2" words
// (BaseConnection::workArounds, workArounds2): one name for each bit, with
// everything the bit changes.
#ifndef TARNW_ODBC_CONNECTION_BASEWORKAROUNDS_H
#define TARNW_ODBC_CONNECTION_BASEWORKAROUNDS_H

#include <stdint.h>

// "WorkArounds".
enum : uint32_t {
  BASE_WA_CB_DELETE_AS_CLOSE = 0x1,     // a commit's SQL_CB_DELETE acts as SQL_CB_CLOSE:
                                        // statements are prepared again after a commit
  BASE_WA_NO_CATALOGS = 0x2,            // catalog columns of catalog results read as NULL
  BASE_WA_SHARE_CONNECTION = 0x4,       // a narrow connect is shared by the process
  BASE_WA_ROW_COUNT_ONE = 0x8,          // SQLRowCount reports 1 where the data source
                                        // cannot tell (-1)
  BASE_WA_NULL_INDEX_QUALIFIER = 0x10,  // INDEX_QUALIFIER of statistics reads as NULL
  BASE_WA_CLOSE_UNBINDS = 0x20,         // SQL_CLOSE also unbinds the columns
  BASE_WA_NAME_UNNAMED_COLUMNS = 0x40,  // unnamed columns are called "C" and their number
  BASE_WA_EMPTY_AS_NULL = 0x80,         // a value of length 0 reads as NULL
  BASE_WA_ONE_CONNECTION = 0x100,
  BASE_WA_NO_EXTENDED_FETCH = 0x400,
  BASE_WA_SHARE_COUNT_ONE = 0x1000,   // bits 12 to 15: the extra sharers of a
  BASE_WA_SHARE_COUNT_MASK = 0xF000,  // shared connection
  BASE_WA_STRIP_ZEROS = 0x10000,      // trailing zeros of fetched decimal and float
                                      // text removed
  BASE_WA_DOUBLE_TO_BACKQUOTE = 0x20000,
  BASE_WA_FIRST_JOIN_ONLY = 0x40000,       // rewrite only the first join of an outer-join
                                           // escape
  BASE_WA_NUMERIC_PARAMS_40_20 = 0x80000,  // NUMERIC/DECIMAL described as (40, 20)
  BASE_WA_ZERO_SIZE_PARAMS = 0x100000,     // size 0: NUMERIC (15, 0), text 256
  BASE_WA_UNKNOWN_SIZE_PARAMS = 0x200000,  // text size -1 becomes 2000
  BASE_WA_NO_DATABASE_NAME = 0x800000,     // the database name and the current catalog
                                           // read empty where catalogs are not supported
  BASE_WA_REBIND_PARAMS = 0x20000000,      // a rebind makes the driver forget its bindings;
                                           // parameter types may change between executions
  BASE_WA_ORDER_BY_REWRITE = 0x40000000,
  BASE_WA_ADD_FOR_UPDATE = 0x80000000u
};

// "WorkArounds2".
enum : uint32_t {
  BASE_WA2_BACKQUOTE = 0x1,
  BASE_WA2_TIMESTAMP_FROM_TYPE_INFO = 0x2,  // timestamp parameters sized by the type table
  BASE_WA2_PARAM_DATA_OFFSET = 0x8,         // SQLParamData's token of a bound column adds
                                            // the bind offset
  BASE_WA2_KEEP_PARAMS = 0x10,              // SQL_RESET_PARAMS does nothing; the NULL check
                                            // ignores the bind offset
  BASE_WA2_NO_CONCURRENT = 0x80,
  BASE_WA2_LONG_DEFAULT_LENGTH = 0x100,  // no room for a long value: its default length
  BASE_WA2_NO_MULT_RESULTS = 0x400,
  BASE_WA2_ODBC3_DATETIME_CTYPES = 0x800,  // SQL_C_DATE, SQL_C_TIME and SQL_C_TIMESTAMP are
                                           // bound as their ODBC 3 codes whatever the
                                           // environment declared
  BASE_WA2_EMPTY_AS_NUL_BYTE = 0x1000,     // a value of length 0 reads as one NUL byte
  BASE_WA2_NEVER_REUSE_PREPARED = 0x4000
};

#endif
