/*
 * Sets, saves and reads ODBC connection attributes, and checks statement options against what the
 * data source supports. SQLSetConnectAttr applies a value at once when connected, through the
 * transaction rules in reallySetConnectOption and then setConnectOption, and keeps a record in
 * bufferedAttributes; applySavedConnectOptions replays those records when the connection state
 * allows. Statement options set on a connection become its defaults and are pushed to its existing
 * statements. Values beyond the source's capabilities are lowered with a warning, while missing
 * features give an error. The int helpers that set or read a value return 0 for success and
 * non-zero for failure.
 */
#include "odbc/connection/baseattr.h"

#include <string.h>

#include "foundation/ramalloc.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basecstr.h"
#include "odbc/connection/basestr.h"
#include "odbc/connection/basetran.h"
#include "odbc/connection/baseworkarounds.h"
#include "odbc/statement/basestmt.h"

namespace {

enum : uint32_t {
  // Ceiling for options that are numbers, even where SQLULEN has 64 bits.
  MAX_WORD = 0xFFFFFFFFu,
  STMT_ATTRIBUTE_LIMIT = 100,  // ids below are statement attributes
  SCRATCH_SIZE = 512,
  // SQL_SCROLL_CONCURRENCY bits
  SCCO_LOCK = 2,
  SCCO_ROWVER = 4,
  SCCO_VALUES = 8,
  // SQL_SCROLL_OPTIONS bits
  SO_KEYSET = 2,
  SO_DYNAMIC = 4,
  SO_MIXED = 8,
  SO_STATIC = 16
};

// Accepts ids 0 to 99 and the ODBC 3 block from SQL_ATTR_APP_ROW_DESC to SQL_ATTR_METADATA_ID.
// Connection attributes start above 100 (SQL_ATTR_ACCESS_MODE is 101), and negative ids belong to
// neither range.
bool isStmtAttributeId(int32_t attribute) {
  return (attribute >= 0 && attribute < (int32_t)STMT_ATTRIBUTE_LIMIT) ||
         (attribute >= SQL_ATTR_APP_ROW_DESC && attribute <= SQL_ATTR_METADATA_ID);
}

// Posts warning 9 when a downgrade changed the value.
void changed(SQLULEN before, SQLULEN *value, SQLULEN after) {
  // Equal values post nothing, so callers can pass the result of a lowering function without
  // testing it first.
  if (after == before) return;
  *value = after;
  addOdbcWarning(BASE_ERR_VALUE_CHANGED);
}

// Picks the nearest concurrency the source offers. The bits are not the option values:
// SQL_CONCUR_ROWVER is 3 but its bit is 4. With bits 8, a request for LOCK becomes VALUES; with
// bits 0 it becomes READ_ONLY. ROWVER and VALUES stand in for each other, but nothing is raised to
// LOCK. Other values come back unchanged.
SQLULEN lowerConcurrency(SQLULEN v, intptr_t bits) {
  auto offered = [bits](intptr_t bit) { return (bits & bit) != 0; };
  if (v == SQL_CONCUR_LOCK && !offered(SCCO_LOCK))
    return offered(SCCO_ROWVER)   ? SQL_CONCUR_ROWVER
           : offered(SCCO_VALUES) ? SQL_CONCUR_VALUES
                                  : SQL_CONCUR_READ_ONLY;
  if (v == SQL_CONCUR_ROWVER && !offered(SCCO_ROWVER))
    return offered(SCCO_VALUES) ? SQL_CONCUR_VALUES : SQL_CONCUR_READ_ONLY;
  if (v == SQL_CONCUR_VALUES && !offered(SCCO_VALUES))
    return offered(SCCO_ROWVER) ? SQL_CONCUR_ROWVER : SQL_CONCUR_READ_ONLY;
  return v;
}

// Steps down from dynamic to keyset to static to forward-only, taking the first type offered:
// dynamic with bits 16 becomes static. A mixed cursor bit also satisfies a dynamic request. Static
// moves to keyset only when staticToKeyset allows it, since that is a step up.
SQLULEN lowerCursorType(SQLULEN v, intptr_t bits, bool staticToKeyset) {
  auto offered = [bits](intptr_t bit) { return (bits & bit) != 0; };
  if (v == SQL_CURSOR_DYNAMIC && !offered(SO_DYNAMIC) && !offered(SO_MIXED))
    return offered(SO_KEYSET)   ? SQL_CURSOR_KEYSET_DRIVEN
           : offered(SO_STATIC) ? SQL_CURSOR_STATIC
                                : SQL_CURSOR_FORWARD_ONLY;
  if (v == SQL_CURSOR_KEYSET_DRIVEN && !offered(SO_KEYSET))
    return offered(SO_STATIC) ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
  if (v == SQL_CURSOR_STATIC && !offered(SO_STATIC))
    return staticToKeyset && offered(SO_KEYSET) ? SQL_CURSOR_KEYSET_DRIVEN
                                                : SQL_CURSOR_FORWARD_ONLY;
  return v;
}

// Fails with error 102 when a capability is missing.
int needs(bool capability) { return capability ? 0 : failOdbc(BASE_ERR_NOT_IMPLEMENTED); }

}  // namespace

uint32_t baseCursorCaps(const BaseConnection *c, uint32_t cursorType) {
  switch (cursorType) {
    case SQL_CURSOR_KEYSET_DRIVEN: return c->keysetCaps;
    case SQL_CURSOR_DYNAMIC: return c->dynamicCaps;
    case SQL_CURSOR_STATIC: return c->staticCaps;
    // Forward-only and unknown cursor types share this answer.
    default: return c->forwardOnlyCaps;
  }
}

// These values are addresses or handles, so the 32-bit ceiling in baseCheckStmtOption must not
// touch them; on a 64-bit platform it would destroy the pointer.
bool baseIsPointerStmtOption(int32_t attribute) {
  switch (attribute) {
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
    case SQL_ATTR_PARAM_OPERATION_PTR:
    case SQL_ATTR_PARAM_STATUS_PTR:
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
    case SQL_ATTR_ROW_OPERATION_PTR:
    case SQL_ATTR_ROW_STATUS_PTR:
    case SQL_ATTR_ROWS_FETCHED_PTR:
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC: return true;
    default: return false;
  }
}

// Tells setConnectOption which values the connection's option block does not hold. The ranges rely
// on the consecutive ODBC ids; SQL_ATTR_METADATA_ID lies just past the last one and so counts as
// an ordinary option.
bool baseIsDescriptorStmtOption(int32_t attribute) {
  return attribute == SQL_ATTR_ROW_BIND_TYPE ||
         (attribute >= SQL_ATTR_PARAM_BIND_OFFSET_PTR && attribute <= SQL_ATTR_ROW_ARRAY_SIZE) ||
         (attribute >= SQL_ATTR_APP_ROW_DESC && attribute <= SQL_ATTR_IMP_PARAM_DESC);
}

// May rewrite *value and still return 0: a lowered value is a success with a warning, and only an
// unsupported option or a failed information query returns 1. The current options supply the
// cursor type and bookmark setting that the bookmark rule depends on.
int baseCheckStmtOption(BaseConnection *c, int32_t attribute, SQLULEN *value,
                        const BaseStmtOptions &current) {
  uint32_t maximum = 0;
  if (needs(c->getStmtCanDo(attribute, &maximum) != 0)) return 1;
  if (!baseIsPointerStmtOption(attribute) && *value > MAX_WORD) changed(*value, value, MAX_WORD);
  // A maximum of 0 means no limit is known. With a maximum of 100, a request for 500 becomes 100.
  if (maximum != 0 && *value > maximum) {
    addOdbcWarning(BASE_ERR_VALUE_CHANGED, BASE_MSG_VALUE_CLAMPED);
    *value = maximum;
  }
  intptr_t bits = 0;
  switch (attribute) {
    case SQL_ATTR_CONCURRENCY:
      if (c->getIntInfo(SQL_SCROLL_CONCURRENCY, &bits) != 0) return 1;
      changed(*value, value, lowerConcurrency(*value, bits));
      break;
    case SQL_ATTR_CURSOR_TYPE:
      if (c->getIntInfo(SQL_SCROLL_OPTIONS, &bits) != 0) return 1;
      changed(*value, value, lowerCursorType(*value, bits, c->staticToKeyset != 0));
      break;
    case SQL_ATTR_USE_BOOKMARKS:
      // A value above SQL_UB_VARIABLE falls back to the present setting. A non-zero one needs
      // native or emulated bookmarks for the current cursor type, otherwise bookmarks go off.
      // Since the check looks at the current type, a caller changing both should set the cursor
      // type first.
      if (*value > SQL_UB_VARIABLE)
        changed(*value, value, current.useBookmarks);
      else if (*value != 0 && (baseCursorCaps(c, current.cursorType) &
                               (BASE_CAP_BOOKMARKS | BASE_CAP_BOOKMARKS_EMULATED)) == 0)
        changed(*value, value, SQL_UB_OFF);
      break;
    default: break;
  }
  return 0;
}

// ---------------------------------------------------------------- records

BaseBufferedAttr::~BaseBufferedAttr() {
  // Only text attributes own their value, a heap copy whose address is held as an integer; for the
  // rest it is a plain number or a caller's pointer.
  if (owned) ramFree(reinterpret_cast<void *>(value));
}

// Returns 1 when the option is supported and 0 when not; *maximum stays 0 where no limit applies.
int BaseConnection::getStmtCanDo(int32_t attribute, uint32_t *maximum) {
  *maximum = 0;
  // Non-zero capabilities for a scrollable cursor type are what enable the bookmark options;
  // forwardOnlyCaps is not considered.
  bool anyCursorCaps = keysetCaps != 0 || dynamicCaps != 0 || staticCaps != 0;
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: *maximum = maxQueryTimeout; return queryTimeoutSupported ? 1 : 0;
    case SQL_ATTR_MAX_ROWS: *maximum = maxRows; return 1;
    case SQL_ATTR_MAX_LENGTH: *maximum = maxLength; return 1;
    case SQL_ATTR_ASYNC_ENABLE: return asyncPerStatement || asyncPerConnection ? 1 : 0;
    case SQL_ROWSET_SIZE:
    case SQL_ATTR_ROW_ARRAY_SIZE: *maximum = (uint32_t)maxRowsetSize; return 1;
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_GET_BOOKMARK:
    case SQL_ATTR_FETCH_BOOKMARK_PTR: return anyCursorCaps ? 1 : 0;
    case SQL_ATTR_PARAMSET_SIZE: *maximum = BASE_MAX_PARAMSET_SIZE; return 1;
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_ROW_BIND_TYPE:
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_RETRIEVE_DATA: return 1;
    default:
      // Covers the consecutive parameter and row ids, mostly pointers, which need no limit. The
      // array sizes have their own cases above because they carry one.
      if (attribute >= SQL_ATTR_PARAM_BIND_OFFSET_PTR && attribute <= SQL_ATTR_ROWS_FETCHED_PTR &&
          attribute != SQL_ATTR_PARAMSET_SIZE)
        return 1;
      return attribute >= SQL_ATTR_APP_ROW_DESC && attribute <= SQL_ATTR_METADATA_ID ? 1 : 0;
  }
}

// Decides which saved attributes applySavedConnectOptions may apply in the given state. Packet
// size and login timeout only fit before connecting, the code page types fit at either time, and
// everything else waits for the connection.
int BaseConnection::connectAttrCanBeSetNow(int connectedNow, int32_t attribute) {
  switch (attribute) {
    case SQL_ATTR_PACKET_SIZE:
    case SQL_ATTR_LOGIN_TIMEOUT: return connectedNow ? 0 : 1;
    case BASE_ATTR_OUTPUT_CP_TYPE:
    case BASE_ATTR_INPUT_CP_TYPE: return 1;
    default: return connectedNow ? 1 : 0;
  }
}

// ---------------------------------------------------------------- setting

int BaseConnection::setConnectOption(int32_t attribute, intptr_t value, int32_t length) {
  if (isStmtAttributeId(attribute)) {
    SQLULEN v = (SQLULEN)value;
    // Checked on a local copy, so the defaults and the statements receive the lowered value, not
    // the raw request.
    if (baseCheckStmtOption(this, attribute, &v, stmtOptions) != 0) return 1;
    stmtOptions.setOption(attribute, v, length, nullptr);
    // The connection's block keeps no descriptors: those values go on as checked.
    SQLULEN pushed =
        baseIsDescriptorStmtOption(attribute) ? v : stmtOptions.getOption(nullptr, attribute);
    // The list is circular: tail->next is the first node, and count ends the walk. If a statement
    // refuses the option the call returns 1, with the statements before it and the connection's
    // defaults already changed.
    VoNode *node = statements.tail != nullptr ? statements.tail->next : nullptr;
    for (uint32_t i = 0; i < statements.count && node != nullptr; i++, node = node->next)
      if (static_cast<BaseStatement *>(node)->setStmtOption(attribute, pushed, length) != 0)
        return 1;
    return 0;
  }
  // Plain fields are stored here without a range check; the rules for isolation and autocommit are
  // enforced beforehand by reallySetConnectOption.
  switch (attribute) {
    case SQL_ATTR_ACCESS_MODE: accessMode = (uint16_t)value; return 0;
    case SQL_ATTR_AUTOCOMMIT: autocommit = (uint16_t)value; return 0;
    case SQL_ATTR_TXN_ISOLATION: txnIsolation = (uint16_t)value; return 0;
    case SQL_ATTR_LOGIN_TIMEOUT:
      if (needs(loginTimeoutSupported != 0)) return 1;
      loginTimeout = (uint16_t)value;
      return 0;
    case SQL_ATTR_CONNECTION_TIMEOUT:
      if (needs(connectionTimeoutSupported != 0)) return 1;
      connectionTimeout = (uint16_t)value;
      return 0;
    case SQL_ATTR_TRANSLATE_LIB: return loadTranslationDll(reinterpret_cast<const char *>(value));
    case SQL_ATTR_TRANSLATE_OPTION: translateOption = (uint32_t)value; return 0;
    case SQL_ATTR_PACKET_SIZE: packetSize = (uint32_t)value; return 0;
    case SQL_ATTR_QUIET_MODE:
      quietWindow = reinterpret_cast<void *>(value);
      noWindow = value == 0 ? 1 : 0;
      return 0;
    case BASE_ATTR_MODIFY_SQL: modifySql = value != 0 ? 1 : 0; return 0;
    case BASE_ATTR_OUTPUT_CP_TYPE:
      if (needs(codePageAttrsSupported != 0)) return 1;
      // 1 selects UCS-2, 2 selects UTF-8 and any other value the locale's code page;
      // getConnectOption maps these back to 1, 2 and 0.
      outputCpType = value == 1 ? voCPUCS2 : value == 2 ? voCPUTF8 : voCPLocale;
      return 0;
    case BASE_ATTR_INPUT_CP_TYPE:
      if (needs(codePageAttrsSupported != 0)) return 1;
      // Unlike the output type, the number is used directly as the enum value, with anything above
      // 4 falling back to the locale.
      inputCpType = value > 4 ? voCPLocale : (voCPType)value;
      return 0;
    case BASE_ATTR_ENLIST_IN_XA: {
      if (needs(xaSupported != 0)) return 1;
      // Remembered before any call, because the branches below change the enlist state and still
      // need to know whether the lock was held.
      bool wasEnlisted = dtcEnlistState == BASE_DTC_XA;
      if (value != 0) {
        // Enlisting again first leaves the old enlistment. The state is set to none in between, so
        // if the new enlistment fails the connection is correctly marked as not enlisted.
        if (wasEnlisted) {
          if (unEnlistInXa() != 0) return 1;
          if (xaHoldsLock) releaseConnectionLockForXa();
          dtcEnlistState = BASE_DTC_NONE;
        }
        if (enlistInXa() != 0) return 1;
        // The lock is taken only after a successful enlistment and given back only after leaving
        // one, which keeps holds and releases paired.
        if (xaHoldsLock) holdConnectionLockForXa();
        dtcEnlistState = BASE_DTC_XA;
      } else {
        if (unEnlistInXa() != 0) return 1;
        // Without an earlier enlistment no lock was taken here, so there is none to release.
        if (xaHoldsLock && wasEnlisted) releaseConnectionLockForXa();
        dtcEnlistState = BASE_DTC_NONE;
      }
      return 0;
    }
    default: addOdbcError(BASE_ERR_NOT_IMPLEMENTED); return 1;
  }
}

int BaseConnection::reallySetConnectOption(int32_t attribute, intptr_t value, int32_t length) {
  intptr_t offered = 0;
  if (attribute == SQL_ATTR_TXN_ISOLATION) {
    if (getIntInfo(SQL_TXN_ISOLATION_OPTION, &offered) != 0) return 1;
    // The value must be exactly one bit, and one the source offers. 8 passes since 8 & 7 is 0, but
    // 6 fails since 6 & 5 is 4.
    if (value == 0 || (value & (value - 1)) != 0 || (value & offered) == 0) return needs(false);
    // The isolation level cannot change inside an open transaction.
    if (transactionOpen) {
      addOdbcError(BASE_ERR_BAD_STATE);
      return 1;
    }
  } else if (attribute == SQL_ATTR_AUTOCOMMIT) {
    // Setting the mode already in force must not commit the open transaction.
    if ((uint16_t)value == autocommit) return 0;
    if (getIntInfo(SQL_TXN_CAPABLE, &offered) != 0) return 1;
    // SQL_TXN_CAPABLE answers 0 when the source has no transactions, and then the mode cannot be
    // changed.
    if (needs(offered != 0)) return 1;
    // A mode change in either direction commits the open work first and tells the application with
    // a warning. If the commit fails, the old mode stays.
    if (transactionOpen) {
      if (endTransaction(SQL_COMMIT) != 0) return 1;
      transactionOpen = 0;
      addOdbcWarning(BASE_ERR_GENERAL_WARNING, BASE_MSG_AUTOCOMMIT_COMMITTED);
    }
  }
  return setConnectOption(attribute, value, length);
}

SQLRETURN BaseConnection::SQLSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value,
                                            SQLINTEGER stringLength) {
  BaseConnectionCall call(this, SQL_API_SQLSETCONNECTATTR);
  // Each return in this method passes through call.finish with its result, and new exits should do
  // the same.
  if (!call.entered()) return call.finish(SQL_ERROR);
  // Refused outright instead of saved: packet size and login timeout are settled once connected,
  // while the translation attributes need a connection to act on.
  bool refused =
      connected ? attribute == SQL_ATTR_PACKET_SIZE || attribute == SQL_ATTR_LOGIN_TIMEOUT
                : attribute == SQL_ATTR_TRANSLATE_LIB || attribute == SQL_ATTR_TRANSLATE_OPTION;
  if (refused) {
    addOdbcError(BASE_ERR_BAD_STATE);
    return call.finish(SQL_ERROR);
  }
  // The flag is kept although the call fails. In ODBC an error here tells the driver manager that
  // the driver treats ANSI and Unicode applications alike.
  if (attribute == SQL_ATTR_ANSI_APP) {
    ansiApplication = (intptr_t)value == SQL_AA_TRUE ? 1 : 0;
    addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
    return call.finish(SQL_ERROR);
  }
  intptr_t v = (intptr_t)value;
  char *copy = nullptr;
  // Text is copied because the record outlives the call, while the application may reuse its
  // buffer. Null counts as an empty string, SQL_NTS is replaced by the measured length, and other
  // negative lengths are errors.
  if (attribute == SQL_ATTR_TRANSLATE_LIB || attribute == SQL_ATTR_CURRENT_CATALOG) {
    const char *text = value != nullptr ? (const char *)value : "";
    if (stringLength == SQL_NTS) stringLength = (SQLINTEGER)strlen(text);
    if (stringLength < 0) {
      addOdbcError(BASE_ERR_BAD_LENGTH);
      return call.finish(SQL_ERROR);
    }
    if ((copy = ramAllocStr(text, (size_t)stringLength)) == nullptr) return call.finish(SQL_ERROR);
    v = (intptr_t)copy;
  }
  // When connected, a value is saved only after it was applied. Otherwise it is saved unchecked,
  // and applySavedConnectOptions finds out later whether it works.
  if (connected && reallySetConnectOption(attribute, v, stringLength) != 0) {
    ramFree(copy);
    return call.finish(SQL_ERROR);
  }
  BaseBufferedAttr *saved = new BaseBufferedAttr();
  if (saved == nullptr) {
    ramFree(copy);
    return call.finish(SQL_ERROR);
  }
  saved->attribute = attribute;
  // This is the value as requested; any lowering happened on copies, so a later replay checks the
  // original request again.
  saved->value = v;
  saved->length = stringLength;
  // From here the record owns the text copy and its destructor frees it.
  saved->owned = copy != nullptr ? 1 : 0;
  VoNode *node = bufferedAttributes.tail != nullptr ? bufferedAttributes.tail->next : nullptr;
  for (uint32_t i = 0; i < bufferedAttributes.count && node != nullptr; i++, node = node->next) {
    // Keeps at most one record per attribute. The node is unlinked before deletion and the loop
    // ends at once, because its next pointer is gone. The replacement goes to the tail, so replay
    // follows the order of the latest settings.
    if (static_cast<BaseBufferedAttr *>(node)->attribute == attribute) {
      bufferedAttributes.unlink(node);
      delete node;
      break;
    }
  }
  bufferedAttributes.append(saved);
  return call.finish(SQL_SUCCESS);
}

int BaseConnection::applySavedConnectOptions() {
  uint32_t i = 0;
  while (i < bufferedAttributes.count) {
    BaseBufferedAttr *r = static_cast<BaseBufferedAttr *>(bufferedAttributes.getNodeAtPos(i));
    // Records that do not fit the current state stay in the list for a later pass.
    if (!connectAttrCanBeSetNow(connected, r->attribute)) {
      i++;
      continue;
    }
    // Posted before the attempt so that, on failure, this warning stands ahead of the reason for
    // it. On success it is taken back.
    addOdbcWarning(BASE_ERR_OPTION_IGNORED);
    VoError *marker = VoErrorKeeper::getLastError();
    if (reallySetConnectOption(r->attribute, r->value, r->length) == 0) {
      VoErrorList *list = VoErrorKeeper::getCurrentList();
      // Removed only while it is still the last message; if the attempt posted something after it,
      // both remain. Static messages are not heap objects and must not be deleted.
      if (list != nullptr && marker != nullptr && list->getLastError() == marker) {
        VoError *gone = list->removeLastError();
        if (gone != nullptr && !gone->isStatic()) delete gone;
      }
      i++;
    } else {
      // A saved option that fails must not fail the connection, so its error becomes a warning and
      // the record is dropped. The index stays put because the next record has moved into this
      // position.
      VoErrorKeeper::setLastErrorType(ErrTypeWarning);
      bufferedAttributes.unlink(r);
      delete r;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- reading

int BaseConnection::getConnectOption(int32_t attribute, void *value, int32_t bufferLength,
                                     int32_t *stringLength) {
  // Answers are 32 bits wide whatever the field's size, so the buffer must hold four bytes. memcpy
  // avoids any demand on its alignment.
  auto put = [value](uint32_t v) {
    memcpy(value, &v, sizeof v);
    return 0;
  };
  switch (attribute) {
    case SQL_ATTR_ACCESS_MODE: return put(accessMode);
    case SQL_ATTR_AUTOCOMMIT: return put(autocommit);
    case SQL_ATTR_TRANSLATE_OPTION: return put(translateOption);
    case SQL_ATTR_TXN_ISOLATION: return put(txnIsolation);
    case SQL_ATTR_PACKET_SIZE: return put(packetSize);
    // A window handle is pointer-sized, so it does not go through put.
    case SQL_ATTR_QUIET_MODE: memcpy(value, &quietWindow, sizeof quietWindow); return 0;
    case SQL_ATTR_LOGIN_TIMEOUT: return needs(loginTimeoutSupported != 0) ? 1 : put(loginTimeout);
    case SQL_ATTR_CONNECTION_TIMEOUT:
      return needs(connectionTimeoutSupported != 0) ? 1 : put(connectionTimeout);
    case SQL_ATTR_TRANSLATE_LIB: {
      BaseOutString out(value, bufferLength, (SQLINTEGER *)stringLength, nullptr);
      // The name is reported only while a translation library is loaded; otherwise the answer is
      // an empty string.
      out.setStrValue(translateLib != nullptr && translateLibName != nullptr ? translateLibName
                                                                             : "");
      return 0;
    }
    case BASE_ATTR_MODIFY_SQL: return put(modifySql ? 1 : 0);
    case BASE_ATTR_OUTPUT_CP_TYPE:
      if (needs(codePageAttrsSupported != 0)) return 1;
      return put(outputCpType == voCPUCS2 ? 1 : outputCpType == voCPUTF8 ? 2 : 0);
    case BASE_ATTR_INPUT_CP_TYPE:
      return needs(codePageAttrsSupported != 0) ? 1 : put((uint32_t)inputCpType);
    case BASE_ATTR_ENLIST_IN_XA:
      return needs(xaSupported != 0) ? 1 : put(dtcEnlistState == BASE_DTC_XA ? 1 : 0);
    case BASE_ATTR_CONNECTION_DEAD: return put(SQL_CD_FALSE);
    default: return needs(false);
  }
}

SQLRETURN BaseConnection::SQLGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value,
                                            SQLINTEGER bufferLength, SQLINTEGER *stringLength) {
  BaseConnectionCall call(this, SQL_API_SQLGETCONNECTATTR);
  if (!call.entered()) return call.finish(SQL_ERROR);
  if (!connected) return call.finish(SQL_NO_DATA);
  void *scratch = nullptr;
  // A null buffer still has to yield the length, so the answer is written to a temporary block
  // that is freed below.
  if (value == nullptr) {
    // Room for any integer or pointer answer whatever BufferLength says.
    size_t size =
        bufferLength > (SQLINTEGER)SCRATCH_SIZE ? (size_t)bufferLength : (size_t)SCRATCH_SIZE;
    if ((scratch = ramAllocZ(size)) == nullptr) return call.finish(SQL_ERROR);
    value = scratch;
  }
  int rc = 0;
  intptr_t catalogLength = 1;
  // The workaround answers an empty catalog name when the source reports a maximum name length of
  // 0. rc is assigned inside the condition: if that query fails, neither branch runs and the call
  // returns an error. Otherwise the ordinary read follows.
  if (attribute == SQL_ATTR_CURRENT_CATALOG && (workArounds & BASE_WA_NO_DATABASE_NAME) &&
      (rc = getIntInfo(SQL_MAX_CATALOG_NAME_LEN, &catalogLength)) == 0 && catalogLength == 0) {
    BaseOutString out(value, bufferLength, stringLength, nullptr);
    out.setStrValue("");
  } else if (rc == 0) {
    rc = getConnectOption(attribute, value, bufferLength, stringLength);
  }
  ramFree(scratch);
  return call.finish(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
}
