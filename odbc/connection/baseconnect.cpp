/*
 * Opens and closes a data source connection for the ODBC calls and works out what its cursors can
 * do. Both connect calls turn their arguments into a connection string, let the driver's hooks
 * read it, and hand it to failoverLoadBalance to make the connection. finishConnect is the logon
 * sequence, and doPostConnectActivity then fills in the defaults that depend on the data source. A
 * failed or cancelled connect and a normal disconnect share resetToAllocated, which returns the
 * handle to a state where it can connect again.
 */
#include "odbc/connection/baseconnect.h"

#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "foundation/cnvcache.h"
#include "foundation/ramalloc.h"
#include "foundation/voini.h"
#include "foundation/vovalueparser.h"
#include "odbc/connection/baseattr.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basecstr.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basestr.h"
#include "odbc/connection/basetran.h"
#include "odbc/statement/basestmt.h"

namespace {

// In seconds, the unit of ODBC's login timeout; resetToAllocated restores it so a reused handle
// does not keep the value of its last connection.
enum { DEFAULT_LOGIN_TIMEOUT = 15 };

// A NUL-terminated copy of an application text, null for none; false when
// memory ran out.
bool copyIn(const BaseInString &in, char **out) {
  *out = nullptr;
  // A null argument succeeds and leaves *out null, while an empty text gives an allocated "", so
  // callers can still tell the two apart.
  if (in.callerText == nullptr) return true;
  *out = ramAllocStr(in.data ? in.data : "", in.length);
  return *out != nullptr;
}

// The capability mask of one cursor type from its attributes-1 and -2 items.
uint32_t capabilityMask(intptr_t attributes1, intptr_t attributes2) {
  // Each operation sets exactly one of two bits: the plain one when the driver supports it,
  // otherwise the same bit moved up by BASE_CAP_EMULATED_SHIFT. With only SQL_CA1_BOOKMARK in
  // attributes1, the mask gets plain BASE_CAP_BOOKMARK and the shifted bits of the other six.
  static const struct {
    uint32_t asked;
    uint32_t done;
  } kOperations[] = {
      {SQL_CA1_POS_UPDATE, BASE_CAP_UPDATE},   {SQL_CA1_POS_DELETE, BASE_CAP_DELETE},
      {SQL_CA1_POS_REFRESH, BASE_CAP_REFRESH}, {SQL_CA1_POS_POSITION, BASE_CAP_POSITION},
      {SQL_CA1_BULK_ADD, BASE_CAP_ADD},        {SQL_CA1_LOCK_NO_CHANGE, BASE_CAP_LOCK_NO_CHANGE},
      {SQL_CA1_BOOKMARK, BASE_CAP_BOOKMARK}};
  uint32_t mask = 0;
  for (const auto &op : kOperations)
    mask |= (attributes1 & op.asked) ? op.done : op.done << BASE_CAP_EMULATED_SHIFT;
  // These two lock bits are copied as they are; unlike the operations in the table, a missing one
  // gets no emulated bit.
  mask |= (uint32_t)attributes1 & (SQL_CA1_LOCK_UNLOCK | SQL_CA1_LOCK_EXCLUSIVE);
  if (attributes2 & (SQL_CA2_CRC_EXACT | SQL_CA2_CRC_APPROXIMATE)) mask |= BASE_CAP_ROW_COUNT;
  return mask;
}

// The first "DB=" outside quotes that begins a keyword becomes "DATABASE=".
int widenDatabaseKeyword(VoString &text) {
  char quote = 0;
  // Adding to i instead of subtracting from the unsigned length keeps texts shorter than three
  // bytes from wrapping round; they never enter the loop.
  for (uint32_t i = 0; i + 3 <= text.length; i++) {
    char c = text.data[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    // The keyword must stand at the start or right after a semicolon, so "MYDB=" is left alone. In
    // "DSN=a;DB=x" the match is at i = 6, and the two bytes "DB" are replaced before the "=",
    // giving "DSN=a;DATABASE=x". Later matches stay unchanged.
    if ((i == 0 || text.data[i - 1] == ';') && strncasecmp(text.data + i, "DB=", 3) == 0)
      return text.changeBytes(i, 2, "DATABASE", 8);
  }
  return 0;
}

}  // namespace

int BaseConnection::doPostConnectActivity() {
  intptr_t value = 0;
  if (getIntInfo(SQL_DEFAULT_TXN_ISOLATION, &value) != 0) return 1;
  defaultTxnIsolation = (uint16_t)value;
  // Set before the saved attributes are applied again below, so that this pass runs in the
  // connected state, unlike the one finishConnect makes before the logon.
  connected = 1;
  if (odbc2Behaviour())
    stmtOptions.concurrency =
        positionedUpdateByDriver || positionedDeleteByDriver ? SQL_CONCUR_LOCK : SQL_CONCUR_VALUES;
  else
    stmtOptions.concurrency = SQL_CONCUR_READ_ONLY;
  stmtOptions.savedConcurrency = stmtOptions.concurrency;
  BaseInfoValType type;
  int mustFree = 0;
  if (getInfo(SQL_DBMS_NAME, &value, &type, &mustFree) != 0) return 1;
  // value holds either an integer or a text pointer, so the type is checked before it is read as
  // text; anything else becomes "". The copy is made before the original is freed, and the old
  // dbmsName is replaced only once the copy exists.
  char *name = ramAllocStr(type == BASE_INFO_STRING && value != 0 ? (const char *)value : "");
  if (mustFree) ramFree((void *)value);
  if (name == nullptr) return 1;
  ramFree(dbmsName);
  dbmsName = name;
  applySavedConnectOptions();

  forwardOnlyCaps = keysetCaps = dynamicCaps = staticCaps = 0;
  const struct {
    uint16_t item1, item2;
    uint32_t *mask;
  } kCursors[] = {{SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_DYNAMIC_CURSOR_ATTRIBUTES2, &dynamicCaps},
                  {SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_STATIC_CURSOR_ATTRIBUTES2, &staticCaps},
                  {SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES2, &keysetCaps}};
  for (const auto &cursor : kCursors) {
    intptr_t a1 = 0, a2 = 0;
    if (getIntInfo(cursor.item1, &a1) != 0 || getIntInfo(cursor.item2, &a2) != 0) return 1;
    // A cursor type that reports no attributes keeps mask 0. The exception is the static cursor,
    // which counts as fully emulated when emulateStaticCursors is set.
    if (a1 != 0)
      *cursor.mask = capabilityMask(a1, a2);
    else if (cursor.mask == &staticCaps && emulateStaticCursors)
      staticCaps = BASE_CAP_ALL_EMULATED;
  }
  intptr_t fo = 0;
  if (getIntInfo(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &fo) != 0) return 1;
  // This must follow the loop, because it reads the three masks filled there. Only adding and
  // locking survive from the general mask, in plain or emulated form. Bookmarks are decided
  // afresh: the driver's own if it has them, otherwise row numbers, provided some other cursor
  // type has capabilities.
  if (fo != 0) {
    uint32_t all = capabilityMask(fo, 0);
    const uint32_t kept =
        BASE_CAP_ADD | BASE_CAP_LOCK_NO_CHANGE | BASE_CAP_LOCK_UNLOCK | BASE_CAP_LOCK_EXCLUSIVE;
    forwardOnlyCaps = all & (kept | kept << BASE_CAP_EMULATED_SHIFT);
    if (fo & SQL_CA1_BOOKMARK)
      forwardOnlyCaps |= BASE_CAP_BOOKMARK;
    else if (keysetCaps != 0 || dynamicCaps != 0 || staticCaps != 0)
      forwardOnlyCaps |= BASE_CAP_ROW_NUMBER_BOOKMARK;
  }
  char readOnly = 0;
  if (getCharInfo(SQL_DATA_SOURCE_READ_ONLY, &readOnly) != 0) return 1;
  // Done last so that it trims all four masks, including the emulated bits added above.
  if (readOnly == 'Y') {
    for (uint32_t *mask : {&forwardOnlyCaps, &keysetCaps, &dynamicCaps, &staticCaps})
      *mask &= BASE_CAP_READ_ONLY_KEEP;
  }
  return 0;
}

// Saved attributes are applied before the logon for those that must be in force during it;
// doPostConnectActivity repeats the step once connected.
int BaseConnection::finishConnect() {
  applySavedConnectOptions();
  if (connectLogon() != 0) return 1;
  return doPostConnectActivity();
}

int BaseConnection::resetToAllocated() {
  // The list is circular and tail->next is its head, so the walk is bounded by count and not by
  // reaching a null.
  VoNode *node = statements.tail != nullptr ? statements.tail->next : nullptr;
  for (uint32_t i = 0; i < statements.count && node != nullptr; i++, node = node->next)
    if (static_cast<BaseStatement *>(node)->resetToAllocated(1, 0) != 0) return 1;
  if (dtcEnlistState == BASE_DTC_XA || xaEnlistment != 0) {
    // The reason for the end is recorded before unEnlistInXa runs, and the connection lock is
    // given up only after the un-enlistment succeeded.
    xaEnlistment = BASE_XA_END_ON_DISCONNECT;
    if (dtcEnlistState == BASE_DTC_XA) {
      if (unEnlistInXa() != 0) return 1;
      if (xaHoldsLock) releaseConnectionLockForXa();
    }
    dtcEnlistState = BASE_DTC_NONE;
    xaEnlistment = 0;
  }
  // The last step that can make the reset fail. Until it succeeds, the connection stays marked
  // connected and keeps its statements, descriptors and texts.
  if (setToAllocatedState() != 0) return 1;
  connected = 0;
  functionMaskKnown = 0;
  transactionOpen = 0;
  while (statements.tail != nullptr) delete static_cast<BaseStatement *>(statements.tail->next);
  while (descriptors.tail != nullptr) delete static_cast<BaseDescriptor *>(descriptors.tail->next);
  unloadTranslationDll();
  // Nulling each pointer after freeing it lets the next connect free or replace it without a
  // double free.
  for (char **text :
       {&dataSourceName, &userName, &password, &databaseName, &dbmsName, &driverText}) {
    ramFree(*text);
    *text = nullptr;
  }
  delete browseState;
  browseState = nullptr;
  browseFresh = 1;
  loginTimeout = DEFAULT_LOGIN_TIMEOUT;
  connectionTimeout = 0;
  accessMode = SQL_MODE_READ_WRITE;
  autocommit = SQL_AUTOCOMMIT_ON;
  quietWindow = nullptr;
  // The count of extra sharers lives in these bits too, so isShared() is false from here on.
  workArounds = 0;
  stmtOptions.concurrency = SQL_CONCUR_READ_ONLY;
  stmtOptions.cursorType = SQL_CURSOR_FORWARD_ONLY;
  stmtOptions.rowsetSize = 1;
  stmtOptions.flags |= BASE_STMT_RETRIEVE_DATA;
  staticToKeyset = 0;
  inputCpType = outputCpType = voCPLocale;
  appCodePage = BASE_DEFAULT_APP_CODE_PAGE;
  delete converter;
  converter = nullptr;
  return 0;
}

SQLRETURN BaseConnection::SQLConnect(SQLCHAR *serverName, SQLSMALLINT nameLength,
                                     SQLCHAR *userNameIn, SQLSMALLINT userLength,
                                     SQLCHAR *authentication, SQLSMALLINT authLength) {
  BaseConnectionCall call(this, SQL_API_SQLCONNECT);
  if (!call.entered()) return call.finish(SQL_ERROR);
  if (isShared()) return call.finish(SQL_SUCCESS);
  // The settings of the connect come from one look at the ini files.
  VoIniSnapshot settings;
  BaseInString server((const char *)serverName, nameLength);
  BaseInString user((const char *)userNameIn, userLength);
  BaseInString auth((const char *)authentication, authLength);
  char *dsn = nullptr, *uid = nullptr, *pwd = nullptr;
  VoString text;
  char *alternates = nullptr;
  uint32_t retryCount = 0, retryDelay = 0;
  int loadBalancing = 0;
  // The chain stops at the first failure and leaves the later pointers null, so the one set of
  // frees below serves every outcome.
  bool ok = copyIn(server, &dsn) && validateDataSourceName(dsn) == 0 && copyIn(user, &uid) &&
            copyIn(auth, &pwd);
  if (ok) {
    // Ownership of the two copies moves to the connection; nulling the locals keeps the frees
    // below from releasing them again.
    ramFree(userName);
    ramFree(password);
    userName = uid;
    password = pwd;
    uid = pwd = nullptr;
    // A server name "Sales" becomes "DSN=Sales", so both connect calls share the same string
    // processing. The parser passed along is null throughout, because here there is no caller's
    // connection string to parse.
    ok = initDriverValueParser(nullptr, 0, nullptr, nullptr) == 0 && text.concat("DSN=") == 0 &&
         (server.length == 0 || text.concat(server.data, server.length) == 0) &&
         processConnectionString(text.data, (int32_t)text.length, nullptr, 0, 0, nullptr) == 0 &&
         connectInit(nullptr) == 0 &&
         processConnectionFailoverLoadBalancing(&alternates, &retryCount, &retryDelay,
                                                &loadBalancing, nullptr) == 0 &&
         failoverLoadBalance(alternates, retryCount, retryDelay, loadBalancing, text.data,
                             (int32_t)text.length, nullptr, 0, nullptr) == 0;
  }
  ramFree(dsn);
  ramFree(uid);
  ramFree(pwd);
  ramFree(alternates);
  if (!ok) {
    resetToAllocated();
    return call.finish(SQL_ERROR);
  }
  return call.finish(SQL_SUCCESS);
}

SQLRETURN BaseConnection::SQLDriverConnect(SQLHWND window, SQLCHAR *inText, SQLSMALLINT inLength,
                                           SQLCHAR *outText, SQLSMALLINT outBufferLength,
                                           SQLSMALLINT *outLength, SQLUSMALLINT driverCompletion) {
  BaseConnectionCall call(this, SQL_API_SQLDRIVERCONNECT);
  if (!call.entered()) return call.finish(SQL_ERROR);
  // The settings of the connect come from one look at the ini files.
  VoIniSnapshot settings;
  BaseInString in((const char *)inText, inLength);
  if (isShared()) {
    SQLSMALLINT copied = 0;
    if (outText != nullptr && outBufferLength > 0) {
      // One byte is kept for the terminator: a buffer of 5 takes "DSN=" from "DSN=Sales".
      uint32_t n =
          in.length < (uint32_t)outBufferLength - 1 ? in.length : (uint32_t)outBufferLength - 1;
      if (n != 0) memcpy(outText, in.data, n);
      outText[n] = '\0';
      copied = (SQLSMALLINT)n;
    }
    if (outLength != nullptr) *outLength = copied;
    return call.finish(SQL_SUCCESS);
  }
  BaseOutString out(outText, (int16_t)outBufferLength, outLength, voCPLocale);
  VoValueParser *parser = baseParseConnectString(in.data, in.length);
  char *alternates = nullptr;
  uint32_t retryCount = 0, retryDelay = 0;
  int loadBalancing = 0;
  int cancelled = 0;
  bool ok = parser != nullptr;
  if (ok) {
    // A named data source is checked by its name. With neither DSN nor DRIVER the check runs on a
    // null name, and with DRIVER alone no data source is needed.
    if (VoSubString *dsn = parser->getAttributeValue("DSN")) {
      char *name = ramAllocStr(dsn->data, dsn->length);
      ok = name != nullptr && validateDataSourceName(name) == 0;
      ramFree(name);
    } else if (!parser->isAttributeValue("DRIVER")) {
      ok = validateDataSourceName(nullptr) == 0;
    }
  }
  uint16_t completion = driverCompatibility == 1 ? SQL_DRIVER_NOPROMPT : driverCompletion;
  ok = ok && initDriverValueParser(window, completion, &cancelled, parser) == 0;
  // alternates is still null at this point, so the parser is all there is to free. SQL_NO_DATA is
  // ODBC's answer for a cancelled dialog.
  if (ok && cancelled) {
    delete parser;
    resetToAllocated();
    return call.finish(SQL_NO_DATA);
  }
  ok = ok &&
       processConnectionString(in.data, (int32_t)in.length, parser, 1, completion, window) == 0 &&
       connectInit(parser) == 0 &&
       processConnectionFailoverLoadBalancing(&alternates, &retryCount, &retryDelay, &loadBalancing,
                                              parser) == 0;
  // Asked only after the string processing, connectInit and the failover settings have had their
  // chance to read the parser, since an attribute counts as unused until then.
  if (ok && parser->getUnusedCount() != 0) BaseReportUnusedConnectionAttrs(parser);
  ok = ok && failoverLoadBalance(alternates, retryCount, retryDelay, loadBalancing, in.data,
                                 (int32_t)in.length, window, completion, parser) == 0;
  ramFree(alternates);
  // The steps can all succeed without a connection being made; that is reported as SQL_NO_DATA,
  // like a cancelled dialog, and not as an error.
  if (ok && !connected) {
    delete parser;
    resetToAllocated();
    return call.finish(SQL_NO_DATA);
  }
  VoString built;
  if (ok) {
    // The values the connection ended up with are put back into the parser, so the returned string
    // reflects them and not just what the caller typed.
    ok = (dataSourceName == nullptr || parser->addAttribute("DSN", dataSourceName, nullptr) == 0) &&
         (userName == nullptr || parser->addAttribute("UID", userName, "LogonID") == 0) &&
         (password == nullptr || parser->addAttribute("PWD", password, "Password") == 0);
    if (ok && (workArounds2 & BASE_WA2_DEFAULT_DSN) && !parser->isAttributeValue("DSN") &&
        password != nullptr)
      ok = parser->addAttribute("DSN", "Default", nullptr) == 0;
    // setStrValue below gets only a pointer, so the text needs its terminator; the keyword is
    // widened first, while length still covers the text alone.
    ok = ok && parser->buildString(built) == 0 &&
         (!(workArounds & BASE_WA_DATABASE_KEYWORD) || widenDatabaseKeyword(built) == 0) &&
         built.concat('\0') == 0;
  }
  delete parser;
  if (!ok) {
    resetToAllocated();
    return call.finish(SQL_ERROR);
  }
  out.setStrValue(built.data, inputCpType);
  return call.finish(SQL_SUCCESS);
}

SQLRETURN BaseConnection::SQLDisconnect() {
  // Extra sharers still use the connection, so nothing is reset.
  if (isShared()) return SQL_SUCCESS;
  BaseConnectionCall call(this, SQL_API_SQLDISCONNECT);
  if (!call.entered()) return call.finish(SQL_ERROR);
  // An open transaction blocks the disconnect unless the connection is dead, when it could no
  // longer be completed anyway. dead starts as SQL_CD_FALSE and is 32 bits wide, the size
  // getConnectOption writes for integers.
  if (transactionOpen || dtcEnlistState == BASE_DTC_XA) {
    uint32_t dead = SQL_CD_FALSE;
    if (getConnectOption(BASE_ATTR_CONNECTION_DEAD, &dead, (int32_t)sizeof dead, nullptr) != 0)
      return call.finish(SQL_ERROR);
    if (dead == SQL_CD_FALSE) {
      addOdbcError(BASE_ERR_INVALID_TXN_STATE);
      return call.finish(SQL_ERROR);
    }
  }
  return call.finish(resetToAllocated() == 0 ? SQL_SUCCESS : SQL_ERROR);
}
