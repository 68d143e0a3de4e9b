// Column binding: SQLBindCol and the unbinding of every column, and the
// C-type rules that column and parameter binding share.
#ifndef TARNW_ODBC_STATEMENT_BASEBINDCOL_H
#define TARNW_ODBC_STATEMENT_BASEBINDCOL_H

#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "foundation/vochar.h"
#include "odbc/connection/baseworkarounds.h"
#include "odbc/conversion/convert.h"

class BaseAXDRecord;
class BaseDescriptor;
class BaseRecord;

// Bound columns a fetch call plans at most; with more bound columns every
// value takes the general path.
enum : uint16_t { BASE_BOUND_PLAN_COLUMNS = 32 };

// How one bound column's values reach the application during a fetch call,
// worked out when the call starts: its ARD record, its C type with
// SQL_C_DEFAULT resolved, the output code page, and whether the value goes
// straight to the driver's getBoundData (no catalog result, static cursor
// cache, bookmark or long-data limit on the way). The driver may keep a
// conversion plan in it for the rest of the call.
struct BaseBoundColumn {
  BaseAXDRecord *record;
  uint16_t column;
  int16_t cType;
  voCPType codePage;
  uint8_t direct;
  BaseToCPlan conversion;
};

// The bound columns of the fetch call under way; `active` only while a
// fetch call's row loop runs.
struct BaseBoundPlan {
  BaseBoundColumn columns[BASE_BOUND_PLAN_COLUMNS];
  uint16_t count;
  uint8_t active;
};

// The buffer length a fixed-size C type always has (SQL_C_GUID included),
// or 0 for a C type whose length the application gives.
int32_t baseFixedCTypeLength(int16_t cType);
// The datetime or interval code of a C type (1 date, 2 time, 3 timestamp,
// 1-13 for the intervals), or 0.
int16_t baseCTypeDateTimeCode(int16_t cType);
// The ODBC 3 date, time and timestamp codes (91-93) for 9-11 when mapOdbc2
// is set (ODBC 2 behaviour); any other type unchanged.
int16_t baseOdbc3DateTimeType(int16_t type, bool mapOdbc2);
// A length the application passes, clamped to the 32-bit field it is kept in.
inline int32_t baseClampLength(SQLLEN length) {
  if (length > INT32_MAX) return INT32_MAX;
  if (length < INT32_MIN) return INT32_MIN;
  return (int32_t)length;
}
// The length a bound value brings for the row or set its record's pointers
// were moved to: SQL_NULL_DATA for a NULL indicator, else the octet-length
// word, else SQL_NTS. The words are the application's, at addresses it
// chose: rows it packed need not keep them aligned, so they are copied out.
SQLLEN baseBoundLength(const BaseRecord *record);
// Stores an application binding in an ARD or APD record: concise and
// declared C type, the datetime or interval code of the C type (others keep
// theirs), data pointer, both length pointers, octet length and the
// precision field (its low 16 bits).
void baseStoreAppBinding(BaseRecord *record, int16_t cType, void *data, SQLLEN *strLenOrInd,
                         int32_t length);
// Grows a descriptor to n records when it has fewer; 0, or 1 with a memory
// error posted.
int baseGrowForBinding(BaseDescriptor *descriptor, uint16_t n);

#endif
