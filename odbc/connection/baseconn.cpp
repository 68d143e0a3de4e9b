/*
 * Keeps an ODBC connection from construction to destruction and runs the protocol that its calls
 * go through. standardEntrance takes the lock that the thread mode asks for, opens the diagnostics
 * and calls the driver hooks; standardExit closes the call again, and a plain call nested in a
 * wrapping call of the same thread passes through both. The default hook bodies stand in where a
 * driver has no behaviour of its own. The remaining code answers SQLGetFunctions, from a mask
 * cached once connected, and manages the texts and the type table that the destructor frees.
 */
#include "odbc/connection/baseconn.h"

#include <string.h>

#include "foundation/cnvcache.h"
#include "foundation/ramalloc.h"
#include "foundation/ramfree.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/basecstr.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/baseenv.h"
#include "odbc/connection/basehandle.h"
#include "odbc/connection/basetran.h"
#include "odbc/statement/basestmt.h"

const char EmptyFailoverAttributes[] = "";

namespace {

enum {
  DEFAULT_LOGIN_TIMEOUT = 15,
  APP_CODE_PAGE_UNSET = -999,
  APP_CODE_PAGE_LATIN1 = 4,  // ISO-8859-1
  APP_CODE_PAGE_TEXT = 32    // at most 31 characters
};

// A whole decimal number with an optional sign, in any locale; false when
// the text is not one or does not fit.
bool parseNumber(const char *text, int32_t *out) {
  const char *p = text;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  if (*p == '\0') return false;
  int64_t v = 0;
  for (; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Checked after each digit, so v cannot overflow. The limit applies before the sign, so
    // "-2147483647" is accepted and "-2147483648" is not.
    if (v > INT32_MAX) return false;
  }
  *out = (int32_t)(negative ? -v : v);
  return true;
}

// The application code page from "odbc.ini".
int32_t readAppCodePage() {
  char text[APP_CODE_PAGE_TEXT];
  baseReadOdbcIni("ODBC", "IANAAppCodePage", "-999", text, sizeof text);
  int32_t value = 0;
  // The default text "-999" parses to the unset mark, so a missing entry and a malformed one both
  // give code page 4.
  if (!parseNumber(text, &value) || value == APP_CODE_PAGE_UNSET) return APP_CODE_PAGE_LATIN1;
  return value;
}

}  // namespace

BaseConnection::BaseConnection(BaseEnv *env)
    : stmtOptions(),
      workArounds(0),
      workArounds2(0),
      workArounds3(0),
      catalogOptions(0),
      staticCursorLongColBuffLen(0),
      xaEnlistment(0),
      dtcEnlistState(0),
      reportCodepageConversionErrors(0),
      columnSizeFlags(0),
      environment(env),
      diagnostics(this),
      dataSourceName(nullptr),
      userName(nullptr),
      password(nullptr),
      databaseName(nullptr),
      outerJoinText(""),
      driverText(nullptr),
      converter(nullptr),
      browseTable(nullptr),
      browseRowCount(0),
      browseState(nullptr),
      browsePasswordLevel(-1),
      browsePasswordOptional(0),
      maxRowsetSize(0),
      accessMode(SQL_MODE_READ_WRITE),
      autocommit(SQL_AUTOCOMMIT_ON),
      loginTimeout(DEFAULT_LOGIN_TIMEOUT),
      connectionTimeout(0),
      txnIsolation(0),
      defaultTxnIsolation(0),
      translateOption(0),
      quietWindow(nullptr),
      packetSize(0),
      maxQueryTimeout(0),
      maxRows(0),
      maxLength(0),
      inputCpType(voCPLocale),
      outputCpType(voCPLocale),
      wrappedCall(0),
      driverCompatibility(0),
      enablePacketLogging(0),
      connected(0),
      transactionOpen(0),
      browseFresh(1),
      modifySql(0),
      loginFromIni(0),
      useLongQualifiers(0),
      applicationUsingThreads(0),
      setUnicodeWorkarounds(0),
      staticToKeyset(0),
      emulateStaticCursors(0),
      positionedUpdateByDriver(0),
      positionedDeleteByDriver(0),
      noWindow(0),
      ansiApplication(0),
      unicodeCatalog(0),
      loginTimeoutSupported(0),
      connectionTimeoutSupported(0),
      codePageAttrsSupported(0),
      asyncPerStatement(0),
      asyncPerConnection(0),
      queryTimeoutSupported(0),
      xaSupported(0),
      xaHoldsLock(0),
      driverDoesColumns(0),
      driverReportsRowCount(0),
      cancelWithoutLockOdbc2(0),
      bindParamByDriver(0),
      dataAtExecByDriver(0),
      prepareByDriver(0),
      dtcSupported(0),
      typeInfoHasScales(0),
      stripFileExtensions(0),
      loggedOn(0),
      translateLibName(nullptr),
      translateLib(nullptr),
      toDataSourceEntry(nullptr),
      toDriverEntry(nullptr),
      dbmsName(nullptr),
      threadMode(BASE_THREAD_SAFE),
      connectionLock(0),
      callLock(0),
      entranceLock(nullptr),
      forwardOnlyCaps(0),
      keysetCaps(0),
      dynamicCaps(0),
      staticCaps(0),
      defaultLongDataBuffLen(0),
      appCodePage(APP_CODE_PAGE_LATIN1),
      usePositiveScale(0),
      unicodeInfo{},
      clientCpType(voCPLocale),
      quoteChars(),
      infoTable(nullptr),
      typeTable(nullptr),
      typeCount(0) {
  BaseHandles::enter(this, SQL_HANDLE_DBC);
  if (environment != nullptr) environment->addConnection(this);
  stmtOptions.cursorType = SQL_CURSOR_FORWARD_ONLY;
  stmtOptions.rowsetSize = 1;
  stmtOptions.flags = BASE_STMT_RETRIEVE_DATA;
  appCodePage = readAppCodePage();
}

BaseConnection::~BaseConnection() {
  // The handle is withdrawn first, before anything it owns is freed.
  BaseHandles::leave(this);
  driverArray.deleteContents();
  delete browseState;
  unloadTranslationDll();
  bufferedAttributes.deleteNodes();
  delete converter;
  converter = nullptr;
  if (environment != nullptr) environment->delConnection(this);
  char *texts[] = {dataSourceName, userName, password, databaseName, driverText, dbmsName};
  for (char *t : texts) ramFree(t);
  freeTypeTable();
}

void freeTypeInfoTexts(BaseTypeInfo &info) {
  ramFree(info.typeName);
  ramFree(info.literalPrefix);
  ramFree(info.literalSuffix);
  info.typeName = info.literalPrefix = info.literalSuffix = nullptr;
}

bool BaseConnection::odbc2Behaviour() const {
  return environment != nullptr && (environment->flags & BASE_ENV_ODBC2) != 0;
}

// buffer must hold BASE_HOOK_BUFFER characters. It is emptied before each request, so a hook that
// writes nothing leaves an empty text, and its last byte is set to zero in case the hook filled
// it. An empty name, or one that starts with a digit such as "9x", gives way to the DBMS name.
void BaseConnection::getDriverTitle(char *buffer) {
  buffer[0] = '\0';
  getDriverResourceStr(BASE_RES_DRIVER_NAME, buffer);
  buffer[BASE_HOOK_BUFFER - 1] = '\0';
  if (buffer[0] == '\0' || (buffer[0] >= '0' && buffer[0] <= '9')) {
    buffer[0] = '\0';
    getDriverResourceStr(BASE_RES_DBMS_NAME, buffer);
    buffer[BASE_HOOK_BUFFER - 1] = '\0';
  }
}

// ---------------------------------------------------------------- hook bodies

int BaseConnection::endTransaction(uint16_t) { return 1; }
int BaseConnection::getAskedForInfo(uint16_t, intptr_t *, BaseInfoValType *) { return 1; }
int BaseConnection::isBinaryCTypeHandled(int16_t) { return 0; }

int BaseConnection::isFunctionSupported(uint16_t, int *supported) {
  *supported = 1;
  return 0;
}

int BaseConnection::initialize() { return 0; }
int BaseConnection::modifyBrowse(const char *, char **) { return 0; }

// Returns 1 only when connectInit fails. The outcome of the logon is not passed on here;
// SQLBrowseConnect goes by the diagnostics list.
int BaseConnection::processBrowse(VoValueParser *parser) {
  if (connectInit(parser) != 0) return 1;
  connectLogon();
  return 0;
}

int BaseConnection::initDriverValueParser(void *, uint16_t, int *cancelled, VoValueParser *) {
  if (cancelled != nullptr) *cancelled = 0;
  return 0;
}

int BaseConnection::getDriverValueParser(VoValueParser **parser) {
  *parser = nullptr;
  return 0;
}

int BaseConnection::driverStandardEntrance() { return 0; }
int BaseConnection::driverStandardExit() { return 0; }
const char *BaseConnection::getFailoverAttributes() { return EmptyFailoverAttributes; }
const char *BaseConnection::getFailoverShortAttributes() { return EmptyFailoverAttributes; }
const char *BaseConnection::getFailoverDefaultValues() { return EmptyFailoverAttributes; }

// ---------------------------------------------------------------- call protocol

VoCriticalSection *BaseConnection::enterCallLock() {
  VoCriticalSection *lock = callLockToTake();
  if (lock != nullptr) lock->enter();
  return lock;
}

VoCriticalSection *BaseConnection::callLockToTake() {
  // A thread-safe connection serialises by the handles' own locks.
  if (threadMode == BASE_THREAD_SAFE) return nullptr;
  // Per connection, calls on one connection wait for each other; per driver, connections with the
  // same OdbcDriverNumber share a lock. In another mode, or per driver without an environment, it
  // stays null and nothing is serialised here.
  VoCriticalSection *lock = nullptr;
  if (threadMode == BASE_THREAD_PER_CONNECTION)
    lock = &connectionLock;
  else if (threadMode == BASE_THREAD_PER_DRIVER && environment != nullptr)
    lock = BaseEnv::driverLock(environment->OdbcDriverNumber);
  if (lock != nullptr && lock->noLock != 0) lock = nullptr;
  // The thread keeping the connection lock for a distributed transaction
  // passes.
  if (lock == &connectionLock && connectionLockHeldForXa()) lock = nullptr;
  return lock;
}

VoCriticalSection *BaseConnection::enterConnectionLock() {
  // In the other modes the call lock already covers the connection. On a thread-safe connection
  // enterCallLock gives no lock, but calls on the connection itself still serialise by
  // connectionLock.
  if (threadMode != BASE_THREAD_SAFE) return enterCallLock();
  // The thread keeping the connection lock for a distributed transaction
  // passes.
  if (connectionLock.noLock != 0 || connectionLockHeldForXa()) return nullptr;
  connectionLock.enter();
  return &connectionLock;
}

// The order matters: the fields set after the lock belong to whoever holds it. A non-zero return
// still leaves the lock held, so standardExit must follow; BaseCallScope sees to that in finish()
// or its destructor.
int BaseConnection::standardEntrance(uint16_t functionId, int wrapped) {
  // Only the thread inside the call reads its fields before the lock: a
  // plain call made inside its own wrapping call passes.
  const pthread_t self = pthread_self();
  // callOwner_ is compared before wrappedCall is read, so a thread outside the call does not read
  // that field ahead of the lock. Relaxed order is enough, because a match can only come from this
  // thread's own store.
  if (!wrapped && pthread_equal(callOwner_.load(std::memory_order_relaxed), self) && wrappedCall)
    return 0;
  VoCriticalSection *lock = enterConnectionLock();
  // Remembered so that the exit leaves the very lock taken here, even if the thread mode changes
  // during the call.
  entranceLock = lock;
  callOwner_.store(self, std::memory_order_relaxed);
  diagnostics.enterCall(functionId);
  wrappedCall = wrapped;
  if (driverStandardEntrance() != 0) return 1;
  if (dtcEnlistState == BASE_DTC_ENLISTED || dtcEnlistState == BASE_DTC_XA)
    return dtcStandardEntrance();
  return 0;
}

SQLRETURN BaseConnection::standardExit(SQLRETURN result, int wrapped) {
  // A nested plain call hands its result back untouched; the wrapping call makes the one exit.
  if (wrappedCall && !wrapped) return result;
  wrappedCall = 0;
  result = diagnostics.exitCall(result);
  // Copied and cleared before the leave, since another thread may enter and set entranceLock as
  // soon as the lock is free. callOwner_ is reset before the leave for the same reason.
  VoCriticalSection *lock = entranceLock;
  entranceLock = nullptr;
  callOwner_.store(pthread_t(), std::memory_order_relaxed);
  if (lock != nullptr) lock->leave();
  // These hooks run with the connection's lock already left, and a failure turns even a successful
  // result into SQL_ERROR.
  if (driverStandardExit() != 0) return SQL_ERROR;
  if ((dtcEnlistState == BASE_DTC_ENLISTED || dtcEnlistState == BASE_DTC_XA) &&
      dtcStandardExit() == 1)
    return SQL_ERROR;
  return result;
}

// ---------------------------------------------------------------- SQLGetFunctions

enum {
  BASE_FUNCTION_IDS = SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16,
  BASE_ODBC2_FUNCTION_IDS = 100,
  BASE_MASK_WORD_BITS = 16
};

// The driver is asked about all ids in one pass, the first time a connected
// connection is asked; ids beyond the mask and a connection not connected
// ask the driver each time.
int BaseConnection::functionSupported(uint16_t functionId, int *supported) {
  *supported = 0;
  if (!connected || functionId >= BASE_FUNCTION_IDS)
    return isFunctionSupported(functionId, supported);
  if (!functionMaskKnown) {
    // Filled locally and copied once complete, so a driver failure midway leaves no half mask and
    // the next request asks again.
    SQLUSMALLINT mask[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    for (uint16_t n = 0; n < BASE_FUNCTION_IDS; n++) {
      int yes = 0;
      if (isFunctionSupported(n, &yes) != 0) return 1;
      // Id 59, SQLExtendedFetch, lands in word 59 / 16 = 3 at bit 59 % 16 = 11.
      if (yes) mask[n / BASE_MASK_WORD_BITS] |= (SQLUSMALLINT)(1u << (n % BASE_MASK_WORD_BITS));
    }
    memcpy(functionMask, mask, sizeof mask);
    functionMaskKnown = 1;
  }
  *supported =
      (functionMask[functionId / BASE_MASK_WORD_BITS] >> (functionId % BASE_MASK_WORD_BITS)) & 1u;
  return 0;
}

SQLRETURN BaseConnection::SQLGetFunctions(SQLUSMALLINT functionId, SQLUSMALLINT *supported) {
  BaseConnectionCall call(this, SQL_API_SQLGETFUNCTIONS);
  if (!call.entered()) return call.finish(SQL_ERROR);
  auto ask = [this](uint16_t id, int *yes) {
    *yes = 0;
    // The workaround is applied here and not in functionMask, so the cached mask keeps the
    // driver's own answer and the bulk copy below has to clear the bit itself.
    if (id == SQL_API_SQLEXTENDEDFETCH && (workArounds & BASE_WA_NO_EXTENDED_FETCH)) return 0;
    return functionSupported(id, yes);
  };
  int yes = 0;
  if (functionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
    if (supported != nullptr && connected) {
      // The connection's mask as it stands, once it is known.
      if (functionSupported(0, &yes) != 0) return call.finish(SQL_ERROR);
      // The question about id 0 served to fill functionMask; its own answer is not used.
      memcpy(supported, functionMask, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
      if (workArounds & BASE_WA_NO_EXTENDED_FETCH)
        supported[SQL_API_SQLEXTENDEDFETCH / BASE_MASK_WORD_BITS] &=
            (SQLUSMALLINT) ~(1u << (SQL_API_SQLEXTENDEDFETCH % BASE_MASK_WORD_BITS));
    } else if (supported != nullptr) {
      // Without a connection the cached mask is not used, so each id is asked; the words are
      // cleared first because the bits are only ORed in.
      memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
      for (uint16_t n = 0; n < BASE_FUNCTION_IDS; n++) {
        if (ask(n, &yes) != 0) return call.finish(SQL_ERROR);
        if (yes)
          supported[n / BASE_MASK_WORD_BITS] |= (SQLUSMALLINT)(1u << (n % BASE_MASK_WORD_BITS));
      }
    }
  } else if (functionId == SQL_API_ALL_FUNCTIONS) {
    // The ODBC 2 form has one element per id, not one bit, so supported must have room for 100
    // values.
    for (uint16_t n = 0; n < BASE_ODBC2_FUNCTION_IDS; n++) {
      if (ask(n, &yes) != 0) return call.finish(SQL_ERROR);
      if (supported != nullptr) supported[n] = yes ? SQL_TRUE : SQL_FALSE;
    }
  } else {
    if (ask(functionId, &yes) != 0) return call.finish(SQL_ERROR);
    if (supported != nullptr) *supported = yes ? SQL_TRUE : SQL_FALSE;
  }
  return call.finish(SQL_SUCCESS);
}

// Takes over text, which must be memory that ramFree can release and must not be the pointer
// already held, since that one is freed first. adoptPassword and adoptDatabaseName follow the same
// rule.
void BaseConnection::adoptUserName(char *text) {
  ramFree(userName);
  userName = text;
}

void BaseConnection::adoptPassword(char *text) {
  ramFree(password);
  password = text;
}

void BaseConnection::adoptDatabaseName(char *text) {
  ramFree(databaseName);
  databaseName = text;
}

void BaseConnection::setQuoteChars(char literal, char identifier) {
  quoteChars[0] = literal;
  quoteChars[1] = identifier;
}

void BaseConnection::addServerQuoteChar(char quote) { quoteChars[2] = quote; }

// Flags are only raised here, so repeating a declaration changes nothing and none can be taken
// back.
void BaseConnection::declareCapability(BaseDriverCapability capability) {
  switch (capability) {
    case BASE_DRIVER_DOES_COLUMNS: driverDoesColumns = 1; break;
    case BASE_DRIVER_DOES_ROW_COUNT: driverReportsRowCount = 1; break;
    case BASE_DRIVER_DOES_CANCEL_WITHOUT_LOCK_ODBC2: cancelWithoutLockOdbc2 = 1; break;
    case BASE_DRIVER_DOES_QUERY_TIMEOUT: queryTimeoutSupported = 1; break;
    case BASE_DRIVER_DOES_OUTPUT_PARAMS: outputParamsSupported = 1; break;
    case BASE_DRIVER_DOES_NEGATIVE_SCALE_PARAMS: negativeScaleParamsAllowed = 1; break;
    case BASE_DRIVER_DOES_DATA_AT_EXEC: dataAtExecByDriver = 1; break;
  }
}

// Any earlier table goes first, which also sets typeCount to 0. Whoever fills the rows must raise
// typeCount to match, because freeTypeTable frees the texts of only that many.
BaseTypeInfo *BaseConnection::allocTypeTable(size_t rows) {
  freeTypeTable();
  typeTable = (BaseTypeInfo *)ramAllocZ(sizeof(BaseTypeInfo) * rows);
  return typeTable;
}

void BaseConnection::freeTypeTable() {
  if (typeTable != nullptr) {
    for (uint16_t i = 0; i < typeCount; i++) freeTypeInfoTexts(typeTable[i]);
    ramFree(typeTable);
  }
  typeTable = nullptr;
  typeCount = 0;
}

void BaseConnection::deleteStatementsAndDescriptors() {
  // Each handle leaves its list in its destructor, under the lock.
  auto first = [this](VoList &list) -> VoNode * {
    // The list is circular, with its head after the tail. The lock is released on return, before
    // the delete, whose destructor takes it to unlink the handle.
    VoLockGuard hold(handlesLock);
    return list.tail != nullptr ? list.tail->next : nullptr;
  };
  while (VoNode *s = first(statements)) delete static_cast<BaseStatement *>(s);
  while (VoNode *d = first(descriptors)) delete static_cast<BaseDescriptor *>(d);
}
