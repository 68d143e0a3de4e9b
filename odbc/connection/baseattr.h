// Connection attributes: the ones the framework keeps, the ones saved until
// the connection exists, and statement attributes set on the connection.
#ifndef TARNW_ODBC_CONNECTION_BASEATTR_H
#define TARNW_ODBC_CONNECTION_BASEATTR_H

#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

class BaseConnection;
struct BaseStmtOptions;

// Connection attributes of the framework beyond sql.h/sqlext.h.
enum BaseConnectAttr : int32_t {
  BASE_ATTR_MODIFY_SQL = 1043,
  BASE_ATTR_OUTPUT_CP_TYPE = 1061,
  BASE_ATTR_INPUT_CP_TYPE = 1062,
  BASE_ATTR_ENLIST_IN_XA = 1208,
  BASE_ATTR_CONNECTION_DEAD = 1209
};

// Bits of a cursor capability mask the statement-attribute checks read.
enum : uint32_t { BASE_CAP_BOOKMARKS = 0x40, BASE_CAP_BOOKMARKS_EMULATED = 0x400000 };

// Limits of the statement-attribute checks.
enum : uint32_t { BASE_MAX_PARAMSET_SIZE = 65535 };

// The checks a statement attribute passes before it is stored, on the
// connection and on a statement alike: support and maximum (getStmtCanDo),
// the clamp (warning 9, message 6067), the concurrency and cursor-type
// downgrades against information 43 and 44, and the bookmark rule against
// the current values. value may change; 0, or 1 with a diagnostic.
int baseCheckStmtOption(BaseConnection *connection, int32_t attribute, SQLULEN *value,
                        const BaseStmtOptions &current);
// The capability word (BASE_CAP_* bits) of a cursor type.
uint32_t baseCursorCaps(const BaseConnection *connection, uint32_t cursorType);
// Attributes whose value is a pointer (kept pointer-wide).
bool baseIsPointerStmtOption(int32_t attribute);
// Attributes stored in a statement's descriptors.
bool baseIsDescriptorStmtOption(int32_t attribute);

#endif
