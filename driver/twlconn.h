// The driver's ODBC connection: the network connect to the Tarnfield server
// (keywords, client connection, server checks, authentication, the server
// data source's defaults), the database logon with the session information,
// describe layouts and type information, the keyword options, connection
// attributes and information answers, and the way back to the allocated
// state.
#ifndef TARNW_DRIVER_TWLCONN_H
#define TARNW_DRIVER_TWLCONN_H

#include <stddef.h>
#include <stdint.h>

#include "client/torval.h"
#include "foundation/vostring.h"
#include "odbc/connection/baseconn.h"
#include "runtime/ktattrl.h"

class VoValueParser;
class TwlDialogs;

// Server versions: major version in bits 24 to 31, minor in 16 to 23.
enum TwlServerVersion : int32_t {
  TWL_VERSION_BELOW_5_0 = 0x04FFFFFF,
  TWL_VERSION_5_3 = 0x05030000,
  TWL_VERSION_5_4 = 0x05040000,
  TWL_VERSION_5_5 = 0x05050000
};

// Logon-method bits.
enum TwlLogonMethod : uint32_t {
  TWL_LOGON_UID_PWD = 1,      // "DBMSLogon(UID,PWD)"
  TWL_LOGON_DBUID_DBPWD = 2,  // "DBMSLogon(DBUID,DBPWD)"
  TWL_LOGON_DATABASE = 4      // a database name is given
};

// Attribute ids of logon lists and of the server data source.
enum TwlAttribute : int32_t {
  TWL_ATTR_REQUEST = 1,  // each id of an administration request
  TWL_ATTR_DATABASE = 36,
  TWL_ATTR_MECHANISMS = 76,
  TWL_ATTR_LOGON_METHODS = 77,
  TWL_ATTR_UID = 3000,
  TWL_ATTR_PWD = 3001,
  TWL_ATTR_HOST_UID = 3002,
  TWL_ATTR_HOST_PWD = 3003,
  TWL_ATTR_DB_UID = 3005,
  TWL_ATTR_DB_PWD = 3006,
  TWL_ATTR_NEW_PWD = 3009
};

// Text settings of a session.
enum TwlTextSetting : int32_t {
  TWL_CLIENT_CP_APPLICATION = 1,
  TWL_CLIENT_CP_UTF8 = 3,
  TWL_WIRE_TYPE_CODE_PAGE = 1,
  TWL_WIRE_TYPE_UNICODE = 22,
  TWL_MAX_BYTES_UNICODE = 4
};

// The describe record of one result column; a text member points to a
// caller buffer of TWL_DESCRIBE_TEXT + 1 bytes.
struct DescribeCursorStruct {
  int32_t autoUnique;
  int32_t caseSensitive;
  char *catalogName;
  int32_t fixedPrecScale;
  char *columnName;
  int32_t columnSize;
  char *baseColumnName;
  int32_t nullable;
  int32_t scale;
  char *schemaName;
  int32_t searchable;
  char *tableName;
  int32_t sqlType;
  char *typeName;
  int32_t isUnsigned;
  int32_t updatable;
  int32_t rowVersion;
  char *encodingName;   // 5.4 and later
  char *literalPrefix;  // 5.5 and later
  char *literalSuffix;
  int32_t minimumScale;
  int32_t maximumScale;
};

// The describe record of one parameter.
struct DescribeParamStruct {
  int32_t sqlType;
  int32_t isUnsigned;
  int32_t nullable;
  int32_t columnSize;
  int32_t scale;
  char *encodingName;  // 5.4 and later
};

enum { TWL_DESCRIBE_TEXT = 512 };

// One describe item: attribute id, text or integer, where in the record,
// the server version that first takes it.
struct DescribeItemDef {
  int32_t id;
  bool text;
  size_t offset;
  int32_t from;
};

// Describe layout kinds.
enum : int16_t { TWL_DESCRIBE_CURSOR = 1, TWL_DESCRIBE_PARAM = 2 };

// The first resource number of the type-strings array.
enum : uint16_t { TWL_TYPE_STRINGS_BASE = 20314 };

// Kinds of the setup-information rows (a switch lists its on and off
// values), and their largest lengths.
enum : int16_t { TWL_SETUP_TEXT = 0, TWL_SETUP_SWITCH = 2 };
enum : int32_t { TWL_SETUP_DESCRIPTION_LENGTH = 80, TWL_SETUP_VALUE_LENGTH = 512 };

// The driver's information table (sorted, no table behind it).
const BaseInfoType *InfoTable();

// Creates and initialises the driver statement of a connection: 0 with the
// statement, or 1 (statement null) with a diagnostic.
int createTarnfieldStatement(class TarnfieldConnection *connection, BaseStatement **statement);

class TarnfieldConnection : public BaseConnection {
 public:
  explicit TarnfieldConnection(BaseEnv *env);
  ~TarnfieldConnection() override;

  int allocStatement(BaseStatement **statement) override;
  int getDllName(char *buffer) override;
  int connectInit(VoValueParser *parser) override;
  int connectLogon() override;
  int setToAllocatedState() override;
  int connectLogonDialogStart(void *window, uint16_t completion, VoValueParser *parser) override;
  int getDriverResourceStr(uint16_t number, char *buffer) override;
  int endTransaction(uint16_t type) override;
  int getAskedForInfo(uint16_t infoType, intptr_t *value, BaseInfoValType *valueType) override;
  int getConnectOption(int32_t attribute, void *value, int32_t bufferLength,
                       int32_t *stringLength) override;
  int setConnectOption(int32_t attribute, intptr_t value, int32_t length) override;
  // The packet size is the server's choice, read after the logon: setting it
  // before a connect is refused (HYC00) instead of being kept and dropped.
  SQLRETURN SQLSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value,
                              SQLINTEGER stringLength) override;
  int isFunctionSupported(uint16_t functionId, int *supported) override;
  int expandEscapes(BaseInString *text, uint32_t flags, uint32_t *markers, int *returnValueRemoved,
                    int32_t length, int *procedureKind) override;
  int initDriverValueParser(void *window, uint16_t completion, int *cancelled,
                            VoValueParser *parser) override;
  int getDriverValueParser(VoValueParser **parser) override;

  // Connect (network side).
  int makeConnection(void *window, uint16_t completion, VoValueParser *parser);
  int MakeTarnfieldConnection(int16_t *handle, uint16_t completion, KTRN_AttrList **logonList,
                              const char *host, const char *port, const char *serverDsn, int ldap,
                              const char *dn, const char *objectKey, const char *operationTarget,
                              uint32_t connectTimeout, const char *applicationName,
                              int encodingKind, int report);
  // Builds the server data-source defaults and logon methods from the
  // answer to the attribute query; 0, or 1.
  int parseDefaults(KTRN_AttrList *answer);
  // The session provide record of id (11128 refreshed first), or null.
  // Once statements may run, the caller holds the call lock until it has
  // read the record.
  int getProvideInfo(int32_t id, TSPProvide **record);
  // The cached integer of a session provide (0 when there is none).
  int32_t provideInteger(int32_t id) const;
  int setInitialOptions() { return 0; }

  // Logon and session information.
  int makeSession(void *window, uint16_t completion);
  int setToAllocatedState(int full);
  const char *getAnsiCodePageName();
  char *applyToDataSource(const char *text, CharacterConverter *converter);
  char *applyToDriver(const char *text, CharacterConverter *converter);
  // A new NUL-terminated copy of length bytes of text in the framework's
  // form `form` (the application's code page, or UTF-8 from the wide calls)
  // in the session's text code page, which fetched text is converted from;
  // null with a diagnostic.
  char *toSessionText(const char *text, uint32_t length, voCPType form);
  // Text of the session's code page bound for the server: characters the
  // server's code page lacks are reported as ReportCodepageConversionErrors
  // asks (through converter, which carries its mode). 0, or 1 with the
  // error.
  int checkServerText(const char *text, uint32_t length, CharacterConverter *converter);
  int collectConnectionInfo();
  // Brings the server's autocommit to the connection's own; 1 on failure.
  int alignAutocommit();
  int collectTypeInfo();
  int collectTypeInfo(int16_t statement);
  int defineDescribeCursor();
  int defineDescribeParam();
  BaseTypeInfo *findTypeInfo(const DescribeCursorStruct *describe);
  int addToTypeStringsArray(const char *text, size_t length, uint16_t *number);
  int isTypeUnsigned(int16_t sqlType);

  // Connection-level provide get or set of one record; 0, or 1 posted.
  int connectionProvide(int16_t operation, TSPProvide *record);

  // The dialogs (the bundle's windows); null: none can be shown.
  TwlDialogs *dialogs = nullptr;

  // Client core handles.
  int16_t clientConnection = 0;
  int16_t session = 0;
  // Network and logon values (owned texts or null).
  char *host = nullptr;
  char *port = nullptr;
  char *serverDataSource = nullptr;
  char *applicationName = nullptr;
  char *distinguishedName = nullptr;
  char *objectKey = nullptr;
  char *operationTarget = nullptr;
  int useLdap = 0;
  uint32_t sessionConnectTimeout = 0;
  char *hostUserId = nullptr;
  char *hostPassword = nullptr;
  char *newPassword = nullptr;
  char *dbUserId = nullptr;
  char *dbPassword = nullptr;
  char *pendingUserId = nullptr;
  char *pendingPassword = nullptr;
  uint32_t logonMethods = 0;
  int cancelled = 0;
  // Server.
  int32_t serverVersion = 0;
  int32_t capabilityMask = 0;
  int32_t packetSize = 0;
  VoValueParser *serverDefaults = nullptr;
  VoString *serverDefaultsText = nullptr;
  // Session provides and what is taken from them.
  TSPProvide *provides = nullptr;
  int32_t provideCount = 0;
  int catalogsSupported = 0;
  int keysetsSupported = 0;
  int32_t keysetSize = 0;
  char *keysetName = nullptr;
  int32_t keysetOptions = 0;
  int32_t describeParamSupported = 0;
  char *describeParamEncoding = nullptr;
  int32_t unsignedTypes = -1;
  // Text settings.
  int32_t clientTextCodePage = TWL_CLIENT_CP_UTF8;
  int32_t maxBytesPerChar = TWL_MAX_BYTES_UNICODE;
  int16_t charWireType = TWL_WIRE_TYPE_UNICODE;
  char *ansiCodePageName = nullptr;
  char *serverCodePageName = nullptr;  // the session's, null when it named none
  // Type information: an array before 5.5, a list of nodes from 5.5.
  struct TypeNode {
    TypeNode *next;
    BaseTypeInfo info;
  };
  TypeNode *typeList = nullptr;
  // Guards typeList and unsignedTypes, which statements' describes and
  // parameters fill on several threads; taken last.
  VoCriticalSection typeLock;
  char **typeStrings = nullptr;
  uint16_t typeStringCount = 0;
  uint16_t typeStringCapacity = 0;
  // Keyword options.
  int fixCharTrim = 0;
  int fetchNextOnly = 0;
  int blockFetchForUpdate = 1;
  int32_t getOutputParams = 7;
  int32_t twas = 0;
  int32_t lpbs = 0;
  int wabpd54 = 0;
  int32_t lccs = 0;
  int mawcp = 0;

 private:
  void freeSessionValues();
  void freeConnectValues();
  // Reads one keyword into an owned text (replacing *target); 0, or 1.
  int readValue(VoValueParser *parser, const char *shortKey, const char *longKey,
                const char *defaultValue, char **target);
  // The server data source's values of the ids asked; 0, or 1 posted.
  int queryServerDataSource(const int32_t *ids, size_t count, KTRN_AttrList **answer);
  int readBackLogonList(KTRN_AttrList *list, int *userChanged, int *passwordChanged);
  int needsLogonDialog(uint16_t completion) const;
  // Handles the result of a client verb on handle at level; 0 to go on.
  int verbResult(int32_t result, int16_t handle, int16_t level);
  void freeTypeInfo();
  // Announces a describe layout of kind for the server version; 0, or 1.
  template <size_t N>
  int defineLayout(int16_t kind, const DescribeItemDef (&entries)[N], size_t recordSize);
  // A new text passed through the translation library; null on failure.
  char *applyTranslation(const char *text, int towardsSource);
};

#endif
