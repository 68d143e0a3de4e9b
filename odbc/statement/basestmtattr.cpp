#include "odbc/statement/basestmtattr.h"

#include "odbc/connection/baseattr.h"
#include "odbc/connection/basecstr.h"
#include "odbc/statement/basestmt.h"

uint8_t baseStmtOptionFlag(int32_t attribute) {
  switch (attribute) {
    case SQL_ATTR_ASYNC_ENABLE: return BASE_STMT_ASYNC;
    case SQL_ATTR_NOSCAN: return BASE_STMT_NOSCAN;
    case SQL_ATTR_RETRIEVE_DATA: return BASE_STMT_RETRIEVE_DATA;
    case SQL_ATTR_METADATA_ID: return BASE_STMT_METADATA_ID;
    default: return 0;
  }
}

int BaseStmtOptions::setOption(int32_t attribute, SQLULEN value, int32_t, BaseStatement *s) {
  if (uint8_t flag = baseStmtOptionFlag(attribute)) {
    flags = value == 1 ? (uint8_t)(flags | flag) : (uint8_t)(flags & ~flag);
    return 0;
  }
  uint32_t word = (uint32_t)value;
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: queryTimeout = word; return 0;
    case SQL_ATTR_MAX_ROWS: maxRows = word; return 0;
    case SQL_ATTR_MAX_LENGTH: maxLength = word; return 0;
    case SQL_ATTR_CURSOR_TYPE: cursorType = word; return 0;
    case SQL_ATTR_CONCURRENCY: concurrency = word; return 0;
    case SQL_ROWSET_SIZE: rowsetSize = word; return 0;
    case SQL_ATTR_USE_BOOKMARKS: useBookmarks = word; return 0;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: fetchBookmarkPtr = (void *)value; return 0;
    case SQL_ATTR_KEYSET_SIZE: case SQL_ATTR_SIMULATE_CURSOR:
      if (value != 0) addOdbcWarning(BASE_ERR_VALUE_CHANGED);
      return 0;
    default:
      break;
  }
  if (s == nullptr) return 0;
  BaseAXD *ard = static_cast<BaseAXD *>(s->ard);
  BaseAXD *apd = static_cast<BaseAXD *>(s->apd);
  switch (attribute) {
    case SQL_ATTR_ROW_BIND_TYPE: ard->bindType = word; break;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: apd->bindOffsetPtr = (SQLLEN *)value; break;
    case SQL_ATTR_PARAM_BIND_TYPE: apd->bindType = word; break;
    case SQL_ATTR_PARAM_OPERATION_PTR: apd->arrayStatusPtr = (SQLUSMALLINT *)value; break;
    case SQL_ATTR_PARAM_STATUS_PTR: s->ipd->arrayStatusPtr = (SQLUSMALLINT *)value; break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: s->ipd->rowsProcessedPtr = (SQLULEN *)value; break;
    case SQL_ATTR_PARAMSET_SIZE: apd->arraySize = word; break;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: ard->bindOffsetPtr = (SQLLEN *)value; break;
    case SQL_ATTR_ROW_OPERATION_PTR: ard->arrayStatusPtr = (SQLUSMALLINT *)value; break;
    case SQL_ATTR_ROW_STATUS_PTR: s->ird->arrayStatusPtr = (SQLUSMALLINT *)value; break;
    case SQL_ATTR_ROWS_FETCHED_PTR: s->ird->rowsProcessedPtr = (SQLULEN *)value; break;
    case SQL_ATTR_ROW_ARRAY_SIZE: ard->arraySize = word; break;
    case SQL_ATTR_APP_ROW_DESC:
      // A null handle makes the implicit descriptor current again.
      s->ard = value != 0 ? (BaseDescriptor *)value : s->implicitArd;
      s->bindFlags |= BASE_BIND_BINDINGS_CHANGED;
      break;
    case SQL_ATTR_APP_PARAM_DESC:
      s->apd = value != 0 ? (BaseDescriptor *)value : s->implicitApd;
      break;
    default:
      break;  // 13, 14, 15, 10012, 10013: nothing to store
  }
  return 0;
}

SQLULEN BaseStmtOptions::getOption(BaseStatement *s, int32_t attribute) const {
  if (uint8_t flag = baseStmtOptionFlag(attribute)) return (flags & flag) ? 1 : 0;
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: return queryTimeout;
    case SQL_ATTR_MAX_ROWS: return maxRows;
    case SQL_ATTR_MAX_LENGTH: return maxLength;
    case SQL_ATTR_CURSOR_TYPE: return cursorType;
    case SQL_ATTR_CONCURRENCY: return concurrency;
    case SQL_ROWSET_SIZE: return rowsetSize;
    case SQL_ATTR_USE_BOOKMARKS: return useBookmarks;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: return (SQLULEN)fetchBookmarkPtr;
    case SQL_ATTR_KEYSET_SIZE: return keysetSize;
    default: break;
  }
  if (s == nullptr) return 0;
  const BaseAXD *ard = static_cast<const BaseAXD *>(s->ard);
  const BaseAXD *apd = static_cast<const BaseAXD *>(s->apd);
  bool extended = (s->execFlags & BASE_EXEC_IN_EXTENDED_FETCH) != 0;
  switch (attribute) {
    case SQL_ATTR_PARAM_OPERATION_PTR: case SQL_ATTR_PARAM_STATUS_PTR:
    case SQL_ATTR_ROW_OPERATION_PTR: case SQL_ATTR_ROW_STATUS_PTR:
      if (extended) return (SQLULEN)s->userRowStatus;
      break;
    default:
      break;
  }
  switch (attribute) {
    case SQL_ATTR_ROW_BIND_TYPE: return ard->bindType;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: return (SQLULEN)apd->bindOffsetPtr;
    case SQL_ATTR_PARAM_BIND_TYPE: return apd->bindType;
    case SQL_ATTR_PARAM_OPERATION_PTR: return (SQLULEN)apd->arrayStatusPtr;
    case SQL_ATTR_PARAM_STATUS_PTR: return (SQLULEN)s->ipd->arrayStatusPtr;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: return (SQLULEN)s->ipd->rowsProcessedPtr;
    case SQL_ATTR_PARAMSET_SIZE: return apd->arraySize;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: return (SQLULEN)ard->bindOffsetPtr;
    case SQL_ATTR_ROW_OPERATION_PTR: return (SQLULEN)ard->arrayStatusPtr;
    case SQL_ATTR_ROW_STATUS_PTR: return (SQLULEN)s->ird->arrayStatusPtr;
    case SQL_ATTR_ROWS_FETCHED_PTR: return (SQLULEN)s->ird->rowsProcessedPtr;
    case SQL_ATTR_ROW_ARRAY_SIZE: return ard->arraySize;
    case SQL_ATTR_APP_ROW_DESC: return (SQLULEN)s->ard;
    case SQL_ATTR_APP_PARAM_DESC: return (SQLULEN)s->apd;
    case SQL_ATTR_IMP_ROW_DESC: return (SQLULEN)s->ird;
    case SQL_ATTR_IMP_PARAM_DESC: return (SQLULEN)s->ipd;
    default: return 0;
  }
}

int BaseStatement::setStmtOption(int32_t attribute, SQLULEN value, int32_t length) {
  if (baseCheckStmtOption(connection, attribute, &value, options) != 0) return 1;
  if ((attribute == SQL_ATTR_APP_ROW_DESC || attribute == SQL_ATTR_APP_PARAM_DESC) && value != 0) {
    BaseDescriptor *given = (BaseDescriptor *)value;
    BaseDescriptor *own = attribute == SQL_ATTR_APP_ROW_DESC ? (BaseDescriptor *)implicitArd
                                                              : (BaseDescriptor *)implicitApd;
    if ((given->kindFlags & BASE_DESC_IMPLICIT) && given != own) {
      addOdbcError(BASE_ERR_BAD_DESCRIPTOR);
      return 1;
    }
  }
  return options.setOption(attribute, value, length, this);
}
