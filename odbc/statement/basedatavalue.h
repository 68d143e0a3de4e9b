// One new column value of a row modification, handed to the driver's hook
// updateColumn: the value in internal form with its length and type.
#ifndef TARNW_ODBC_STATEMENT_BASEDATAVALUE_H
#define TARNW_ODBC_STATEMENT_BASEDATAVALUE_H

#include <stdint.h>

#include "odbc/conversion/convtypes.h"

struct BaseDataValue {
  void *value;        // the value in internal form
  int32_t length;     // its bytes; -1 for NULL
  InternalType type;  // the internal form
  int32_t isNull;     // 1 when length is -1
};

#endif
