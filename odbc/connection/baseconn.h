// The framework's ODBC connection handle: its state, the hooks the driver
// fills, the entrance and exit protocol of every connection call, and the
// statement-attribute block and type-table entry it keeps for statements.
#ifndef TARNW_ODBC_CONNECTION_BASECONN_H
#define TARNW_ODBC_CONNECTION_BASECONN_H

#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include <atomic>

#include "foundation/voarray.h"
#include "foundation/vochar.h"
#include "foundation/volock.h"
#include "foundation/voobject.h"
#include "odbc/connection/baseerror.h"
#include "odbc/connection/baseinfo.h"
#include "odbc/connection/baseworkarounds.h"
#include "odbc/conversion/convtypes.h"

class BaseEnv;
class BaseStatement;
class CharacterConverter;
class BaseInString;
class VoString;
class VoSubString;
class VoValueParser;
struct BaseBrowseAttribute;
struct BaseBrowseState;

// The scalar statement attributes: the connection's defaults, copied as a
// record by every new statement.
struct BaseStmtOptions {
  uint32_t maxLength;
  uint32_t queryTimeout;
  uint32_t maxRows;
  uint32_t cursorType;
  uint32_t concurrency;
  uint32_t savedConcurrency;
  uint32_t rowsetSize;
  uint32_t keysetSize;
  uint32_t useBookmarks;
  void *fetchBookmarkPtr;
  uint8_t flags;

  // Stores one attribute without checks (descriptor-backed ones in the
  // statement's descriptors; the connection's block passes null); 0.
  int setOption(int32_t attribute, SQLULEN value, int32_t length, BaseStatement *statement);
  // The stored value, 0 for an attribute it does not know.
  SQLULEN getOption(BaseStatement *statement, int32_t attribute) const;
};

// Bits of BaseStmtOptions::flags.
enum {
  BASE_STMT_ASYNC = 0x01,
  BASE_STMT_NOSCAN = 0x02,
  BASE_STMT_RETRIEVE_DATA = 0x04,
  BASE_STMT_METADATA_ID = 0x10
};

// One entry of the connection's type table.
struct BaseTypeInfo {
  char *typeName;
  uint16_t localTypeName;  // driver resource number, 0 none
  int16_t dataType;
  int32_t columnSize;
  char *literalPrefix;
  char *literalSuffix;
  uint16_t createParams;  // driver resource number, 0 none
  int16_t nullable;
  int16_t searchable;
  uint16_t flags;  // BaseTypeInfoFlag bits
  int16_t minimumScale;
  int16_t maximumScale;
  int16_t intervalPrecision;
};

// Frees the three texts of an entry (not the entry).
void freeTypeInfoTexts(BaseTypeInfo &info);

enum BaseTypeInfoFlag : uint16_t {
  BASE_TYPE_UNSIGNED = 1,
  BASE_TYPE_CASE_SENSITIVE = 4,
  BASE_TYPE_FIXED_PREC_SCALE = 8,
  BASE_TYPE_AUTO_UNIQUE = 16
};

// Lock taken by the entrance ("ThreadCapability").
enum BaseThreadMode : int32_t {
  BASE_THREAD_SAFE = 0,
  BASE_THREAD_PER_CONNECTION = 1,
  BASE_THREAD_PER_DRIVER = 2
};

// One row of a driver's browse table.
struct BaseBrowseAttribute {
  const char *longName;
  uint16_t keyNumber;
  int16_t valueType;  // BASE_BROWSE_CHOICES: a list of choices
  const char *choices;
  int32_t size;
  const char *shortName;
  int16_t level;
  uint8_t optional;
};
enum { BASE_BROWSE_CHOICES = 4 };

// The state of an unfinished SQLBrowseConnect: the level reached and every
// attribute supplied so far.
struct BaseBrowseState {
  ~BaseBrowseState();
  int16_t level;
  VoValueParser *accumulated;
};

// An attribute set before it could be applied.
struct BaseBufferedAttr : public VoNode {
  ~BaseBufferedAttr() override;
  int32_t attribute;
  intptr_t value;  // the integer, or the owned text
  int32_t length;
  uint8_t owned;
};

// The empty failover table: a run of texts ended by an empty text.
extern const char EmptyFailoverAttributes[];

// Size of the buffers handed to getDllName and getDriverResourceStr.
enum { BASE_HOOK_BUFFER = BASE_TEXT_BUFFER };

// What a driver may declare it does itself (BaseConnection::declareCapability).
enum BaseDriverCapability : int32_t {
  BASE_DRIVER_DOES_COLUMNS = 0,                    // answers SQLColumns completely
  BASE_DRIVER_DOES_ROW_COUNT = 1,                  // reports row counts of open results
  BASE_DRIVER_DOES_CANCEL_WITHOUT_LOCK_ODBC2 = 2,  // an ODBC 2 SQLCancel takes no connection lock
  BASE_DRIVER_DOES_QUERY_TIMEOUT = 3,
  BASE_DRIVER_DOES_OUTPUT_PARAMS = 4,
  BASE_DRIVER_DOES_NEGATIVE_SCALE_PARAMS = 5,  // NUMERIC and DECIMAL parameters
  BASE_DRIVER_DOES_DATA_AT_EXEC = 6            // sends data at execution piece by piece
};

class BaseConnection : public VoNode {
 public:
  explicit BaseConnection(BaseEnv *env);
  ~BaseConnection() override;

  // ODBC functions built so far, in slot order.
  virtual SQLRETURN SQLBrowseConnect(SQLCHAR *inText, SQLSMALLINT inLength, SQLCHAR *outText,
                                     SQLSMALLINT outBufferLength, SQLSMALLINT *outLength);
  virtual SQLRETURN SQLConnect(SQLCHAR *serverName, SQLSMALLINT nameLength, SQLCHAR *userName,
                               SQLSMALLINT userLength, SQLCHAR *authentication,
                               SQLSMALLINT authLength);
  virtual SQLRETURN SQLDriverConnect(SQLHWND window, SQLCHAR *inText, SQLSMALLINT inLength,
                                     SQLCHAR *outText, SQLSMALLINT outBufferLength,
                                     SQLSMALLINT *outLength, SQLUSMALLINT driverCompletion);
  virtual SQLRETURN SQLDisconnect();
  virtual SQLRETURN SQLGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value,
                                      SQLINTEGER bufferLength, SQLINTEGER *stringLength);
  virtual SQLRETURN SQLGetFunctions(SQLUSMALLINT functionId, SQLUSMALLINT *supported);
  virtual SQLRETURN SQLGetInfo(SQLUSMALLINT infoType, SQLPOINTER infoValue,
                               SQLSMALLINT bufferLength, SQLSMALLINT *stringLength);
  virtual SQLRETURN SQLSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value,
                                      SQLINTEGER stringLength);
  virtual SQLRETURN SQLTransact(SQLUSMALLINT completionType);

  // Hooks the driver must supply: 0 success, 1 failure with a diagnostic.
  virtual int allocStatement(BaseStatement **statement) = 0;
  virtual int getDllName(char *buffer) = 0;
  virtual int connectInit(VoValueParser *parser) = 0;
  virtual int connectLogon() = 0;
  virtual int setToAllocatedState() = 0;
  virtual int connectLogonDialogStart(void *window, uint16_t completion, VoValueParser *parser) = 0;
  // The text of a driver resource number into buffer (BASE_HOOK_BUFFER bytes).
  virtual int getDriverResourceStr(uint16_t number, char *buffer) = 0;

  // Hooks with framework bodies.
  // Writes the native form of one escape (kind EscapeType, function an
  // EscapeFunctionType or 0) whose content behind the keyword is `content`
  // into out; the framework has none (1).
  virtual int expandNativeEscape(VoString &out, const VoSubString &content, int32_t kind,
                                 int32_t function);
  // Translates every escape of text in place (flags BASE_ESC_*); markers
  // outside escapes, whether a "?=" was dropped and the procedure kind (1
  // call, 3 call with return value) come back. 0, or 1 with a diagnostic.
  // length is the caller's output room (SQLNativeSql's buffer); it never
  // stops the translation, so the whole translated length can be reported.
  virtual int expandEscapes(BaseInString *text, uint32_t flags, uint32_t *markers,
                            int *returnValueRemoved, int32_t length, int *procedureKind);
  // Checks the joins of an outer-join escape and writes their form for the
  // data source (chosen by outerJoinText, baseescape.h) into out; a search
  // condition that form moves into the statement's WHERE clause goes to
  // condition (left empty by the ANSI form). 0, or 1 with a diagnostic.
  virtual int processOuterJoinEscape(VoString &out, VoString &condition, const VoSubString &joins);
  virtual SQLRETURN SQLNativeSql(SQLCHAR *inText, SQLINTEGER inLength, SQLCHAR *outText,
                                 SQLINTEGER outBufferLength, SQLINTEGER *outLength);
  // Finds the next escape start (kind 0 on entry: the kind found, 1 long
  // form, 2 braces, 0 none) or the end of the escape at *position (kind 1 or
  // 2 on entry; 0 when it has none). Counts markers outside quotes and
  // escapes when markers is given.
  void scanForEscape(const VoSubString &text, uint32_t *markers, uint32_t *position, int *kind);
  virtual int startTransaction();
  virtual int endTransaction(uint16_t type);
  virtual int getAskedForInfo(uint16_t infoType, intptr_t *value, BaseInfoValType *valueType);
  // Integers are written as 32 bits (the quiet-mode handle pointer-wide).
  virtual int getConnectOption(int32_t attribute, void *value, int32_t bufferLength,
                               int32_t *stringLength);
  // value is the attribute's integer, or its text for 106 and 109.
  virtual int setConnectOption(int32_t attribute, intptr_t value, int32_t length);
  // 1 when the attribute may be applied in that connected state.
  virtual int connectAttrCanBeSetNow(int connectedNow, int32_t attribute);
  virtual int isBinaryCTypeHandled(int16_t cType);
  virtual int isFunctionSupported(uint16_t functionId, int *supported);
  virtual int initialize();
  virtual int modifyBrowse(const char *text, char **out);
  virtual int processBrowse(VoValueParser *parser);
  virtual int initDriverValueParser(void *window, uint16_t completion, int *cancelled,
                                    VoValueParser *parser);
  virtual int getDriverValueParser(VoValueParser **parser);
  virtual int getXaStr(char **openString, char **closeString);
  virtual int driverStandardEntrance();
  virtual int driverStandardExit();
  virtual int dtcStandardEntrance();
  virtual int dtcStandardExit();
  virtual int enlistInXa();
  virtual int unEnlistInXa();
  virtual const char *getFailoverAttributes();
  virtual const char *getFailoverShortAttributes();
  virtual const char *getFailoverDefaultValues();

  // The first statement whose driver cursor name equals name, ignoring
  // case; null when none does or name is null.
  class BaseStatement *findStmtByCursorName(const VoSubString *name);

  // 0 when the call may proceed. The connection's own calls run one at a
  // time (see enterConnectionLock).
  int standardEntrance(uint16_t functionId, int wrapped);
  // Enters the connection-level lock "ThreadCapability" chooses for the
  // calls of statements and descriptors and gives it, or null when none is
  // taken; the caller leaves it at its exit.
  VoCriticalSection *enterCallLock();
  // The lock enterCallLock would enter for the calling thread, not taken.
  VoCriticalSection *callLockToTake();
  // Enters the lock of the connection's own calls and gives it, or null
  // when none is taken: under "ThreadSafe" the connection's mutex, which
  // its statements do not take (so a connection call never waits for a
  // running statement, and concurrent connection calls never share the
  // connection's call state and diagnostics); otherwise what enterCallLock
  // takes. Readers of the connection's diagnostics hold it too.
  VoCriticalSection *enterConnectionLock();
  SQLRETURN standardExit(SQLRETURN result, int wrapped);

  // The answer of an information type; a must-free string is the caller's
  // (ramFree). 0, or 1 with a diagnostic.
  int getInfo(uint16_t infoType, intptr_t *value, BaseInfoValType *valueType, int *mustFree);
  // An integer information item (0 for a text); 0, or 1.
  int getIntInfo(uint16_t infoType, intptr_t *number);
  // The first character of a string information item; 0, or 1.
  int getCharInfo(uint16_t infoType, char *out);
  // The driver resource text that names the driver: 20112, or 20101 when
  // that is empty or begins with a digit.
  void getDriverTitle(char *buffer);
  bool odbc2Behaviour() const;
  // Text between the connection's forms through its CharacterConverter
  // (created on first use) and application code page; the arguments and
  // results of the free applyCodePage forms (odbc/conversion/convert.h).
  int applyCodePage(InternalType sourceForm, const void *source, int32_t sourceLength,
                    InternalType targetForm, void **target, int32_t *targetLength,
                    const voUnicodeInfo &info, int fromApplication, int inUnits, int byteSwap);
  int applyCodePage(InternalType sourceForm, const void *source, int32_t sourceLength,
                    InternalType targetForm, void **target, int32_t *targetLength, uint32_t offset,
                    const voUnicodeInfo &info, int fromApplication, int inUnits, int byteSwap);

  // Connection strings and data sources.
  int getConnectionValue(VoValueParser *parser, const char *shortName, const char *longName,
                         const char *defaultValue, char **out, uint16_t *whereFound, int scrambled);
  int getConnectionValue(VoValueParser *parser, uint16_t keyNumber, const char *defaultValue,
                         char **out, uint16_t *whereFound, int scrambled);
  int processConnectionString(const char *text, int32_t length, VoValueParser *parser,
                              int readUserAndPassword, uint16_t completion, void *window);
  int validateDataSourceName(const char *dsn);
  int processConnectionFailoverLoadBalancing(char **alternateServers, uint32_t *retryCount,
                                             uint32_t *retryDelay, int *loadBalancing,
                                             VoValueParser *parser);

  // Translation libraries.
  int loadTranslationDll(const char *name);
  int unloadTranslationDll();
  int toDriver(int16_t sqlType, void *buffer, int32_t length);
  int toDataSource(int16_t sqlType, void *buffer, int32_t length);
  int toDriver(int16_t sqlType, const void *input, int32_t inputLength, void *output,
               int32_t outputLength, int32_t *returnedLength);
  int toDataSource(int16_t sqlType, const void *input, int32_t inputLength, void *output,
                   int32_t outputLength, int32_t *returnedLength);

  // Transactions.
  int startTransactionIfNecessary();
  int endTran(uint16_t completionType);

  // Connection attributes.
  int reallySetConnectOption(int32_t attribute, intptr_t value, int32_t length);
  int applySavedConnectOptions();
  // Whether a statement attribute may be set here, and its maximum (0 none).
  int getStmtCanDo(int32_t attribute, uint32_t *maximum);

  // Connect and disconnect.
  int doPostConnectActivity();
  int finishConnect();
  int resetToAllocated();
  int failoverLoadBalance(const char *alternateServers, uint32_t retryCount, uint32_t retryDelay,
                          int loadBalancing, const char *connectText, int32_t connectLength,
                          void *window, uint16_t completion, VoValueParser *parser);
  int buildConnectString(VoString &out, VoValueParser *parser);
  // Bits 12 to 15 of WorkArounds count the extra sharers.
  bool isShared() const { return (workArounds & BASE_WA_SHARE_COUNT_MASK) != 0; }
  uint32_t shareCount() const {
    return (workArounds & BASE_WA_SHARE_COUNT_MASK) / BASE_WA_SHARE_COUNT_ONE;
  }
  // One more, or one fewer, extra sharer of the connection.
  void addSharer() { workArounds += BASE_WA_SHARE_COUNT_ONE; }
  void dropSharer() { workArounds -= BASE_WA_SHARE_COUNT_ONE; }

  // The logon texts; the adopt forms take text (ramAlloc'd or null) over
  // and free the previous one.
  const char *getUserName() const { return userName; }
  const char *getPassword() const { return password; }
  void adoptUserName(char *text);
  void adoptPassword(char *text);
  void adoptDatabaseName(char *text);
  // Clears the connection back to allocated but keeps the data source
  // name and the logon texts it had; 0, or 1.
  int resetToAllocatedKeepingLogon();

  // The connection's settings and state, read-only.
  BaseEnv *getEnvironment() const { return environment; }
  BaseErrorList &getDiagnostics() { return diagnostics; }
  // Walkers of the statement list hold getHandlesLock().
  const VoList &getStatements() const { return statements; }
  // Guards the statement and descriptor lists (and the statements' cursor
  // names, which the lists' walkers compare): taken after the connection's
  // and a statement's call locks, before the driver's call lock.
  VoCriticalSection &getHandlesLock() { return handlesLock; }
  uint32_t getWorkArounds() const { return workArounds; }
  uint32_t getWorkArounds2() const { return workArounds2; }
  const char *getDataSourceName() const { return dataSourceName; }
  const char *getDatabaseName() const { return databaseName; }
  const char *getDbmsName() const { return dbmsName; }
  // The string-literal quote, the identifier quote and the server's third.
  const char *getQuoteChars() const { return quoteChars; }
  bool isConnected() const { return connected != 0; }
  bool isLoggedOn() const { return loggedOn != 0; }
  bool isAnsiApplication() const { return ansiApplication != 0; }
  uint16_t getAutocommit() const { return autocommit; }
  bool hasTranslateLib() const { return translateLib != nullptr; }
  uint32_t getTranslateOption() const { return translateOption; }
  int32_t getDtcEnlistState() const { return dtcEnlistState; }
  int32_t getStaticCursorLongColBuffLen() const { return staticCursorLongColBuffLen; }
  uint32_t getDefaultLongDataBuffLen() const { return defaultLongDataBuffLen; }
  uint32_t getStaticCaps() const { return staticCaps; }
  bool usesPositiveScale() const { return usePositiveScale != 0; }
  // Code pages: the application's (IANA number), the client's and the
  // input form of the application's text.
  int32_t getAppCodePage() const { return appCodePage; }
  voCPType getClientCpType() const { return clientCpType; }
  voCPType getInputCpType() const { return inputCpType; }
  // ReportCodepageConversionErrors: 0 ignore substitutions, 1 errors, 2
  // warnings.
  int32_t getReportCodepageConversionErrors() const { return reportCodepageConversionErrors; }
  const voUnicodeInfo &getUnicodeInfo() const { return unicodeInfo; }
  CharacterConverter *getConverter() const { return converter; }
  // The connection's converter, made on first use; null after a failure
  // (posted by the allocator or the converter).
  // Callers hold getConverterLock() while they use it: statements' calls
  // and diagnostic readers on other threads share it.
  CharacterConverter *sharedConverter();
  VoCriticalSection &getConverterLock() { return converterLock; }
  // The type table and the number of its entries in use.
  const BaseTypeInfo *getTypeTable() const { return typeTable; }
  uint16_t getTypeCount() const { return typeCount; }
  // Whether the type table's entries carry their scales.
  bool typeTableHasScales() const { return typeInfoHasScales != 0; }
  // Parameter capabilities the driver declared.
  bool outputParamsAllowed() const { return outputParamsSupported != 0; }
  bool returnValueParamAllowed() const { return returnValueParamSupported != 0; }
  bool paramsExemptFromLiteralLimit() const { return paramsExemptFromLiteralLimits != 0; }
  bool negativeScaleParamsAccepted() const { return negativeScaleParamsAllowed != 0; }
  // The driver's call lock, taken after the entrance lock.
  VoCriticalSection &getCallLock() { return callLock; }
  // Whether a statement's locks are taken: not for an application that
  // uses threads on a "ThreadSafe" connection.
  bool stmtLocksOff() const { return applicationUsingThreads && threadMode == BASE_THREAD_SAFE; }
  // A committed transaction with autocommit off is over.
  void markTransactionEnded() {
    VoLockGuard hold(handlesLock);
    transactionOpen = 0;
  }

 private:
  friend class BaseStatement;
  friend class BaseDescriptor;
  friend struct BaseTestAccess;
  friend int baseCheckStmtOption(BaseConnection *connection, int32_t attribute, SQLULEN *value,
                                 const BaseStmtOptions &current);
  friend uint32_t baseCursorCaps(const BaseConnection *connection, uint32_t cursorType);

  BaseStmtOptions stmtOptions;
  uint32_t workArounds;
  uint32_t workArounds2;
  uint32_t workArounds3;
  int32_t catalogOptions;
  int32_t staticCursorLongColBuffLen;
  int32_t xaEnlistment;
  int32_t dtcEnlistState;
  int32_t reportCodepageConversionErrors;
  uint32_t columnSizeFlags;  // bit 0: ColumnSizeAsCharacter
  BaseEnv *environment;
  BaseErrorList diagnostics;
  VoList statements;
  VoList descriptors;
  char *dataSourceName;
  char *userName;
  char *password;
  char *databaseName;
  const char *outerJoinText;
  char *driverText;
  CharacterConverter *converter;
  const BaseBrowseAttribute *browseTable;
  int16_t browseRowCount;
  BaseBrowseState *browseState;
  int16_t browsePasswordLevel;  // -1: no password level
  uint8_t browsePasswordOptional;
  int32_t maxRowsetSize;
  // Connection attributes.
  uint16_t accessMode;
  uint16_t autocommit;
  uint16_t loginTimeout;
  uint16_t connectionTimeout;
  uint16_t txnIsolation;
  uint16_t defaultTxnIsolation;
  uint32_t translateOption;
  void *quietWindow;
  uint32_t packetSize;
  VoList bufferedAttributes;  // BaseBufferedAttr records applied after connect
  uint32_t maxQueryTimeout;
  uint32_t maxRows;
  uint32_t maxLength;
  voCPType inputCpType;
  voCPType outputCpType;
  int32_t wrappedCall;
  uint16_t driverCompatibility;
  uint16_t enablePacketLogging;
  // State and capability flags.
  uint8_t connected;
  uint8_t transactionOpen;
  uint8_t browseFresh;
  uint8_t modifySql;
  uint8_t loginFromIni;
  uint8_t useLongQualifiers;
  uint8_t applicationUsingThreads;
  uint8_t setUnicodeWorkarounds;
  uint8_t staticToKeyset;
  uint8_t emulateStaticCursors;
  uint8_t positionedUpdateByDriver;
  uint8_t positionedDeleteByDriver;
  uint8_t noWindow;
  uint8_t ansiApplication;
  uint8_t unicodeCatalog;
  uint8_t loginTimeoutSupported;
  uint8_t connectionTimeoutSupported;
  uint8_t codePageAttrsSupported;
  uint8_t asyncPerStatement;
  uint8_t asyncPerConnection;
  uint8_t queryTimeoutSupported;
  uint8_t xaSupported;
  uint8_t xaHoldsLock;
  uint8_t driverDoesColumns;
  uint8_t driverReportsRowCount;
  uint8_t cancelWithoutLockOdbc2;
  uint8_t bindParamByDriver;
  uint8_t dataAtExecByDriver;
  uint8_t prepareByDriver;
  uint8_t dtcSupported;
  uint8_t typeInfoHasScales;
  uint8_t stripFileExtensions;
  uint8_t loggedOn;
  // Translation library.
  char *translateLibName;
  void *translateLib;
  void *toDataSourceEntry;
  void *toDriverEntry;
  char *dbmsName;
  VoArray driverArray;
  BaseThreadMode threadMode;
  VoCriticalSection connectionLock;
  VoCriticalSection callLock;       // the driver's call lock, after the entrance lock
  VoCriticalSection *entranceLock;  // what this call's entrance took
  // The statement and descriptor lists and the transaction mark; entered
  // again by a walker whose work frees a statement (a positioned
  // operation's child).
  VoRecursiveSection handlesLock;
  VoCriticalSection converterLock;  // the shared converter and its uses
  uint32_t forwardOnlyCaps;
  uint32_t keysetCaps;
  uint32_t dynamicCaps;
  uint32_t staticCaps;
  uint32_t defaultLongDataBuffLen;
  int32_t appCodePage;  // IANA number (MIBenum)
  int16_t usePositiveScale;
  voUnicodeInfo unicodeInfo;
  voCPType clientCpType;
  char quoteChars[3];
  const BaseInfoType *infoTable;
  BaseTypeInfo *typeTable;
  uint16_t typeCount;
  // Parameter capabilities the driver's connection sets.
  uint8_t outputParamsSupported = 0;
  uint8_t returnValueParamSupported = 0;  // an output parameter 1 (return value)
  uint8_t paramsExemptFromLiteralLimits = 0;
  uint8_t negativeScaleParamsAllowed = 0;  // NUMERIC and DECIMAL parameters

 public:
  // Wide entry methods: each enters once as the outer call, converts
  // the application's wide strings and calls its narrow twin.
  virtual SQLRETURN SQLBrowseConnectW(SQLWCHAR *inText, SQLSMALLINT inLength, SQLWCHAR *outText,
                                      SQLSMALLINT outBufferLength, SQLSMALLINT *outLength);
  virtual SQLRETURN SQLConnectW(SQLWCHAR *serverName, SQLSMALLINT nameLength, SQLWCHAR *userName,
                                SQLSMALLINT userLength, SQLWCHAR *authentication,
                                SQLSMALLINT authLength);
  virtual SQLRETURN SQLDriverConnectW(SQLHWND window, SQLWCHAR *inText, SQLSMALLINT inLength,
                                      SQLWCHAR *outText, SQLSMALLINT outBufferLength,
                                      SQLSMALLINT *outLength, SQLUSMALLINT driverCompletion);
  virtual SQLRETURN SQLGetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value,
                                       SQLINTEGER bufferLength, SQLINTEGER *stringLength);
  virtual SQLRETURN SQLGetInfoW(SQLUSMALLINT infoType, SQLPOINTER infoValue,
                                SQLSMALLINT bufferLength, SQLSMALLINT *stringLength);
  virtual SQLRETURN SQLNativeSqlW(SQLWCHAR *inText, SQLINTEGER inLength, SQLWCHAR *outText,
                                  SQLINTEGER outBufferLength, SQLINTEGER *outLength);
  virtual SQLRETURN SQLSetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value,
                                       SQLINTEGER stringLength);

 protected:
  // Set-up and state changes the driver reports to the framework.
  void installInfoTable(const BaseInfoType *table) { infoTable = table; }
  // The rows the browse connect and the key-number lookup read.
  void installBrowseTable(const BaseBrowseAttribute *rows, int16_t count) {
    browseTable = rows;
    browseRowCount = count;
  }
  // The string-literal and the identifier quote; a third quote character
  // the data source names is added once known.
  void setQuoteChars(char literal, char identifier);
  void addServerQuoteChar(char quote);
  void declareCapability(BaseDriverCapability capability);
  void markLoggedOn() { loggedOn = 1; }
  void markLoggedOff() { loggedOn = 0; }
  // The data source took the autocommit mode the driver set.
  void noteAutocommit(bool on) { autocommit = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF; }
  // Creates the connection's CharacterConverter when it has none; 0, or 1.
  int ensureConverter();
  // Longest value a static cursor's cache keeps of one column, in bytes.
  void useStaticCursorLongColBuffLen(int32_t bytes) { staticCursorLongColBuffLen = bytes; }
  // The type table: allocTypeTable replaces it by `rows` zeroed entries
  // (null when memory is short), markTypeRowsFilled counts the entries in
  // use, freeTypeTable frees it with the entries' texts.
  BaseTypeInfo *allocTypeTable(size_t rows);
  void markTypeRowsFilled(uint16_t rows) { typeCount = rows; }
  // The entries of the type table the driver filled.
  BaseTypeInfo *typeTableRows() { return typeTable; }
  void freeTypeTable();
  // Deletes every statement and descriptor of the connection.
  void deleteStatementsAndDescriptors();

  // The connection lock kept for a distributed transaction when the driver
  // asks for it (xaHoldsLock): the enlisting thread holds the lock from the
  // enlistment to the un-enlistment, and its own calls meanwhile pass the
  // lock they would take; other threads wait for the end of the
  // transaction. Nothing happens while the lock is disabled.
  // Takes the hold; under ThreadPerConnection the running call's entrance
  // lock becomes the hold.
  void holdConnectionLockForXa();
  // Gives the hold up; under ThreadPerConnection it becomes the running
  // call's entrance lock again, left at the call's exit.
  void releaseConnectionLockForXa();
  // Whether the calling thread keeps the hold.
  bool connectionLockHeldForXa() const;

 private:
  // The thread keeping the hold, and the thread whose running call
  // dtcStandardEntrance locked; none is pthread_t().
  std::atomic<pthread_t> xaLockOwner_{pthread_t()};
  std::atomic<pthread_t> dtcCallOwner_{pthread_t()};
  // The thread inside a connection call (between entrance and exit); none
  // is pthread_t(). Only that thread reads the call's fields unlocked.
  std::atomic<pthread_t> callOwner_{pthread_t()};
  // Whether the connection's own calls take the connection's mutex.
  bool ownCallsTakeConnectionLock() const {
    return threadMode == BASE_THREAD_PER_CONNECTION || threadMode == BASE_THREAD_SAFE;
  }
  // SQLGetFunctions: the driver's answer for every function id below 4000,
  // asked once per connection (functionMaskKnown) and forgotten when the
  // connection returns to the allocated state.
  int functionSupported(uint16_t functionId, int *supported);
  SQLUSMALLINT functionMask[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  uint8_t functionMaskKnown = 0;
};

#endif
