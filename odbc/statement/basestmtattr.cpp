/*
 * Stores, checks and reads the ODBC attributes of a statement. A value being set passes from
 * SQLSetStmtAttr through setStmtOption, which checks it, to BaseStmtOptions::setOption, which
 * keeps it in the options block or writes it to one of the statement's descriptors. Reading goes
 * through getStmtOption to getOption, which looks in the same places. Row counts, XML output,
 * bookmarks and row numbers depend on the cursor's state, so the entry methods handle them before
 * that path. setScrollOptions writes the cursor settings directly, after its own checks against
 * the driver's capabilities.
 */
#include "odbc/statement/basestmtattr.h"

#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/baseattr.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/basecstr.h"
#include "odbc/connection/baseerror.h"
#include "odbc/statement/basestmt.h"

// Zero means the attribute is not a single bit, so setOption and getOption test the result to
// choose between the flags byte and their switches.
uint8_t baseStmtOptionFlag(int32_t attribute) {
  switch (attribute) {
    case SQL_ATTR_ASYNC_ENABLE: return BASE_STMT_ASYNC;
    case SQL_ATTR_NOSCAN: return BASE_STMT_NOSCAN;
    case SQL_ATTR_RETRIEVE_DATA: return BASE_STMT_RETRIEVE_DATA;
    case SQL_ATTR_METADATA_ID: return BASE_STMT_METADATA_ID;
    default: return 0;
  }
}

// Tries the flags byte, then the fields of this block, then the descriptors of s. Every path
// returns 0, so a value that must be refused has to be stopped earlier, in setStmtOption.
int BaseStmtOptions::setOption(int32_t attribute, SQLULEN value, int32_t, BaseStatement *s) {
  if (uint8_t flag = baseStmtOptionFlag(attribute)) {
    // Only the value 1 sets the bit; 0 and all other values clear it. The other bits of flags stay
    // as they were.
    flags = value == 1 ? (uint8_t)(flags | flag) : (uint8_t)(flags & ~flag);
    return 0;
  }
  // Integer attributes keep the low 32 bits. Pointer attributes are cast from value itself, since
  // word would lose the upper half of a 64-bit address.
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
    // Neither value is kept: a nonzero one succeeds with a warning that it was changed. The
    // keysetSize that getOption reports is written by setScrollOptions.
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
      if (value != 0) addOdbcWarning(BASE_ERR_VALUE_CHANGED);
      return 0;
    default: break;
  }
  // The remaining attributes live in descriptors, so without a statement the call succeeds and
  // stores nothing.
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
      // Column bindings belong to the row descriptor, so replacing it replaces them all at once.
      // The flag records this even when the same descriptor is set again.
      s->bindFlags |= BASE_BIND_BINDINGS_CHANGED;
      break;
    case SQL_ATTR_APP_PARAM_DESC:
      s->apd = value != 0 ? (BaseDescriptor *)value : s->implicitApd;
      break;
    default: break;  // 13, 14, 15, 10012, 10013: nothing to store
  }
  return 0;
}

// Widens each result to SQLULEN, pointers and descriptor handles included. An attribute without a
// case reads as 0, and so does a descriptor attribute when s is null.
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
    case SQL_ATTR_PARAM_OPERATION_PTR:
    case SQL_ATTR_PARAM_STATUS_PTR:
    case SQL_ATTR_ROW_OPERATION_PTR:
    case SQL_ATTR_ROW_STATUS_PTR:
      // This has to run before the switch below, which would return the descriptor's pointer
      // instead.
      if (extended) return (SQLULEN)s->userRowStatus;
      break;
    default: break;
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
  // The check gets the address of value, so the lines below use whatever it leaves there. A
  // nonzero result ends the call before anything is stored.
  if (baseCheckStmtOption(connection, attribute, &value, options) != 0) return 1;
  if ((attribute == SQL_ATTR_APP_ROW_DESC || attribute == SQL_ATTR_APP_PARAM_DESC) && value != 0) {
    BaseDescriptor *given = (BaseDescriptor *)value;
    BaseDescriptor *own = attribute == SQL_ATTR_APP_ROW_DESC ? (BaseDescriptor *)implicitArd
                                                             : (BaseDescriptor *)implicitApd;
    // An implicit descriptor belongs to the statement it was made with, so one from another
    // statement is refused. This statement's own one and explicitly allocated ones pass. Zero
    // skips the test because setOption turns it into the implicit descriptor.
    if ((given->kindFlags & BASE_DESC_IMPLICIT) && given != own) {
      addOdbcError(BASE_ERR_ROW_RANGE);
      return 1;
    }
  }
  return options.setOption(attribute, value, length, this);
}

// ---------------------------------------------------------------- ODBC calls

SQLRETURN BaseStatement::SQLSetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
  BaseStatementCall call(this, SQL_API_SQLSETSTMTATTR);
  if (!call.entered()) return call.finish(SQL_ERROR);
  int rc = 0;
  switch (attribute) {
    case BASE_SATTR_TRANSACTED_1:
    case BASE_SATTR_TRANSACTED_2:
    case BASE_SATTR_TRANSACTED_3:
      // If the transaction cannot be started, the right side is not evaluated and the attribute is
      // not set.
      rc = connection->startTransactionIfNecessary() != 0 ||
           setStmtOption(attribute, (SQLULEN)value, length) != 0;
      break;
    case BASE_SATTR_ROW_COUNT: {
      // Counting probes the driver's rows: only an open cursor has any.
      int32_t count = 0;
      rc = state != BASE_STMT_CURSOR_OPEN ? failOdbc(BASE_ERR_CURSOR_STATE)
                                          : getNumRowsCached(&count);
      if (rc == 0 && value != nullptr) *(uint32_t *)value = (uint32_t)count;
      break;
    }
    case BASE_SATTR_PERSIST_XML:
    case BASE_SATTR_XML_LAYOUT:
      // The cursor type is tested before the state, so a cursor that is not static gets the XML
      // message even when nothing has been executed.
      if (options.cursorType != SQL_CURSOR_STATIC) {
        addOdbcError(BASE_ERR_GENERAL, BASE_MSG_XML_NEEDS_STATIC);
        rc = 1;
      } else if (state != BASE_STMT_EXECUTED && state != BASE_STMT_CURSOR_OPEN) {
        rc = failOdbc(BASE_ERR_CURSOR_STATE);
      } else if (attribute == BASE_SATTR_PERSIST_XML) {
        rc = persistAsXML((const char *)value, length);
      } else {
        xmlLayout = (int32_t)(intptr_t)value;
      }
      break;
    case SQL_ATTR_ASYNC_ENABLE:
      // Where asynchronous mode belongs to the connection, the statement may not set it. Otherwise
      // the attribute takes the common path in the default case.
      if (connection->asyncPerConnection) {
        rc = failOdbc(BASE_ERR_NOT_IMPLEMENTED);
        break;
      }
      [[fallthrough]];
    default: rc = setStmtOption(attribute, (SQLULEN)value, length); break;
  }
  return call.finish(rc != 0 ? SQL_ERROR : SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLGetStmtAttr(SQLINTEGER attribute, SQLPOINTER value,
                                        SQLINTEGER bufferLength, SQLINTEGER *stringLength) {
  BaseStatementCall call(this, BASE_API_SQLGETSTMTATTR);
  if (!call.entered()) return call.finish(SQL_ERROR);
  int rc = 0;
  if (attribute == SQL_GET_BOOKMARK || attribute == SQL_ATTR_ROW_NUMBER) {
    // Both attributes need a current row, and a rowsetStart of 0 or UINT32_MAX counts as having
    // none.
    if (state != BASE_STMT_CURSOR_OPEN || rowsetStart == 0 || rowsetStart == UINT32_MAX) {
      rc = failOdbc(BASE_ERR_CURSOR_STATE);
    } else {
      uint16_t status = getRowStatus(currentRow);
      bool emulated =
          (baseCursorCaps(connection, options.cursorType) & BASE_CAP_BOOKMARKS_EMULATED) != 0;
      if (status == SQL_ROW_DELETED || status == SQL_ROW_NOROW || status == SQL_ROW_ERROR)
        rc = failOdbc(BASE_ERR_CURSOR_POSITION);
      else if (attribute == SQL_GET_BOOKMARK && options.useBookmarks == SQL_UB_OFF)
        rc = failOdbc(BASE_ERR_BAD_STATE);
      else if (attribute == SQL_ATTR_ROW_NUMBER || emulated) {
        // With rowsetStart 21 and currentRow 3 the answer is 24. A bookmark from a cursor without
        // emulated bookmarks does not stop here but goes on to getStmtOption.
        if (value != nullptr) *(SQLULEN *)value = (SQLULEN)rowsetStart + currentRow;
        return call.finish(SQL_SUCCESS);
      }
    }
    if (rc != 0) return call.finish(SQL_ERROR);
  }
  rc = getStmtOption(attribute, value, bufferLength, stringLength);
  return call.finish(rc != 0 ? SQL_ERROR : SQL_SUCCESS);
}

int BaseStatement::getStmtOption(int32_t attribute, SQLPOINTER value, int32_t, SQLINTEGER *) {
  uint32_t maximum = 0;
  if (connection->getStmtCanDo(attribute, &maximum) == 0 ||
      (attribute == SQL_ATTR_ASYNC_ENABLE && connection->asyncPerConnection))
    return failOdbc(BASE_ERR_NOT_IMPLEMENTED);
  // Every statement attribute is an SQLULEN or a pointer: both full width.
  if (value != nullptr) *(SQLULEN *)value = options.getOption(this, attribute);
  return 0;
}

SQLRETURN BaseStatement::SQLSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keyset,
                                             SQLUSMALLINT rowset) {
  BaseStatementCall call(this, SQL_API_SQLSETSCROLLOPTIONS);
  if (!call.entered()) return call.finish(SQL_ERROR);
  int rc = setScrollOptions(concurrency, keyset, rowset);
  return call.finish(rc != 0 ? SQL_ERROR : SQL_SUCCESS);
}

// Nothing is written until all checks have passed, so a refused combination leaves the earlier
// cursor settings as they were.
int BaseStatement::setScrollOptions(uint16_t concurrency, SQLLEN keyset, uint16_t rowset) {
  intptr_t concurrencies = 0, scrollOptions = 0;
  if (connection->getIntInfo(SQL_SCROLL_CONCURRENCY, &concurrencies) != 0 ||
      connection->getIntInfo(SQL_SCROLL_OPTIONS, &scrollOptions) != 0)
    return 1;
  // The range test must come before the shift, since a concurrency of 0 would shift by -1.
  // SQL_CONCUR_ROWVER, which is 3, tests the bit with value 4 in the driver's mask.
  if (concurrency < SQL_CONCUR_READ_ONLY || concurrency > SQL_CONCUR_VALUES ||
      (concurrencies & ((intptr_t)1 << (concurrency - 1))) == 0)
    return failOdbc(BASE_ERR_NOT_IMPLEMENTED);
  struct Keyset {
    SQLLEN argument;
    intptr_t bit;
    uint32_t cursorType;
  };
  static const Keyset kinds[] = {
      {SQL_SCROLL_FORWARD_ONLY, SQL_SO_FORWARD_ONLY, SQL_CURSOR_FORWARD_ONLY},
      {SQL_SCROLL_KEYSET_DRIVEN, SQL_SO_KEYSET_DRIVEN, SQL_CURSOR_KEYSET_DRIVEN},
      {SQL_SCROLL_DYNAMIC, SQL_SO_DYNAMIC, SQL_CURSOR_DYNAMIC},
      {SQL_SCROLL_STATIC, SQL_SO_STATIC, SQL_CURSOR_STATIC},
  };
  // A keyset size of 2 or more asks for a mixed cursor.
  Keyset chosen = {keyset, SQL_SO_MIXED, SQL_CURSOR_KEYSET_DRIVEN};
  // A keyset of -3 finds the static entry, while 1 or -4 matches no entry and is refused. A keyset
  // of 50 skips the search and stays mixed.
  if (keyset < 2) {
    const Keyset *found = nullptr;
    for (const Keyset &k : kinds)
      if (k.argument == keyset) found = &k;
    if (found == nullptr) return failOdbc(BASE_ERR_NOT_IMPLEMENTED);
    chosen = *found;
  }
  if ((scrollOptions & chosen.bit) == 0) return failOdbc(BASE_ERR_NOT_IMPLEMENTED);
  options.concurrency = concurrency;
  options.cursorType = chosen.cursorType;
  // A mixed cursor with keyset 50 stores 50. The negative arguments name a cursor kind, not a
  // size, so they are stored as 0.
  options.keysetSize = chosen.bit == SQL_SO_MIXED ? (uint32_t)keyset : 0;
  // The rowset size is kept twice, here for SQL_ROWSET_SIZE and in the row descriptor for
  // SQL_ATTR_ROW_ARRAY_SIZE, and this call sets both.
  options.rowsetSize = rowset;
  static_cast<BaseAXD *>(ard)->arraySize = rowset;
  return 0;
}
