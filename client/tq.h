/* The client core's public C interface: the records that its callers (the
 * ODBC driver and the administration client) fill and read, the verb result
 * codes, the client data types, the verb codes and the provide ids.
 * Natural layout of the platform: record sizes come from sizeof. */
#ifndef TARNW_CLIENT_TQ_H
#define TARNW_CLIENT_TQ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Start-up record of TqInit: the message catalogue, the driver directory and
 * the client configuration file. */
typedef struct TqInitInfo {
  const char *msgCatalogue;
  const char *baseDirectory;
  const char *configFile;
} TqInitInfo;

/* Result of every verb function. */
enum { TQ_SUCCESS = 0, TQ_SUCCESS_WITH_INFO = 1, TQ_ERROR = 2, TQ_INVALID_HANDLE = 4, TQ_BUSY = 5 };

/* Client data types of variable definitions, describe items and piecewise
 * transfers. */
enum {
  TSP_TYPE_INT8 = 1,
  TSP_TYPE_INT16 = 2,
  TSP_TYPE_INT32 = 3,
  TSP_TYPE_STRING = 4,
  TSP_TYPE_BINARY = 5,
  TSP_TYPE_FLOAT = 6,
  TSP_TYPE_DOUBLE = 7,
  TSP_TYPE_TIME = 8,
  TSP_TYPE_DATE = 9,
  TSP_TYPE_TIMESTAMP = 10,
  TSP_TYPE_BCD = 11
};

/* Diagnostic components and types. */
enum {
  TSP_COMPONENT_CLIENT = 1,
  TSP_COMPONENT_LOWER = 2,
  TSP_DIAG_WARNING = 1,
  TSP_DIAG_ERROR = 2
};

/* Longest diagnostic text the client core hands out, terminator excluded. */
enum { TSP_DIAG_TEXT_MAX = 2048 };

/* One diagnostic as TqGetDiagnostic hands it out. text is the caller's
 * buffer. */
typedef struct TSPDiagnostic {
  char *text;
  int32_t nativeCode; /* message number */
  int16_t component;  /* 1 or 2 client, 3 to 5 server */
  int16_t type;       /* 1 warning, 2 error */
  int32_t function;   /* verb code */
  int32_t further1;
  int32_t further2;
} TSPDiagnostic;

/* Value types of provides. */
enum { TSP_PROVIDE_INTEGER = 3, TSP_PROVIDE_STRING = 4 };

/* One provide value set or read by TqProvide. */
typedef struct TSPProvide {
  int32_t id;
  int32_t length; /* 4 for integers; the buffer or text length for texts */
  int16_t type;   /* TSP_PROVIDE_INTEGER or TSP_PROVIDE_STRING */
  void *value;
} TSPProvide;

/* Variable kinds. */
enum { TSP_VAR_COLUMN = 1, TSP_VAR_INPUT = 2, TSP_VAR_OUTPUT = 5, TSP_VAR_INOUT = 6 };

/* One variable definition of TqExtendedDefine. The client core writes the
 * variable id it assigns back into id. The wire form of scale stays 32 bits. */
typedef struct TqVarDef {
  int16_t id;
  int16_t ordinal;
  int16_t kind;
  int16_t type;
  int32_t size;
  const char *name;   /* may be null */
  void *data;         /* parameters: one element per row of TqExecArray */
  int32_t *length;    /* parameters: one length per row, like data */
  int32_t *indicator; /* parameters: one indicator per row, like data */
  int16_t sqlType;
  int32_t precision;
  int16_t scale;
  const char *encoding; /* may be null */
} TqVarDef;

/* The variable description of TqGetVarDef and TqPutVarDef. */
typedef struct TqVarDesc {
  int16_t kind;
  int16_t type;
  int32_t size;
  char *name;
  void *data;
  int32_t *length;
  int32_t *indicator;
  int32_t reserved1;
  int32_t reserved2;
} TqVarDesc;

/* One item of a describe layout (TqDefineDescribe). */
typedef struct TqDescribeItem {
  int32_t id;
  int32_t length;
  int16_t type;
  int32_t offset; /* of the value in the caller's describe record */
} TqDescribeItem;

/* Verb codes with their trace names. */
#define TSP_VERBS(X)                                         \
  X(TSP_VERB_ASSOCIATE, 1, "Associate")                      \
  X(TSP_VERB_CHAIN, 2, "Chain")                              \
  X(TSP_VERB_CLOSE, 3, "Close")                              \
  X(TSP_VERB_CLOSECURSOR, 4, "CloseCursor")                  \
  X(TSP_VERB_COMMIT, 5, "Commit")                            \
  X(TSP_VERB_DEFINEDESCRIBE, 6, "DefineDescribe")            \
  X(TSP_VERB_EXTENDEDDEFINE, 7, "ExtendedDefine")            \
  X(TSP_VERB_FETCH, 8, "Fetch")                              \
  X(TSP_VERB_FREEVARIABLES, 9, "FreeVariabels")              \
  X(TSP_VERB_GETDESCRIBE, 10, "GetDescribe")                 \
  X(TSP_VERB_GETDIAGNOSTIC, 11, "GetDiagnostic")             \
  X(TSP_VERB_LOGON, 12, "Logon")                             \
  X(TSP_VERB_LOGOFF, 13, "Logoff")                           \
  X(TSP_VERB_EXEC, 14, "Exec")                               \
  X(TSP_VERB_NEXTRESULT, 15, "NextResult")                   \
  X(TSP_VERB_OPEN, 16, "Open")                               \
  X(TSP_VERB_PARTIALBIND, 17, "PartialBind")                 \
  X(TSP_VERB_PARTIALFETCH, 18, "PartialFetch")               \
  X(TSP_VERB_PROVIDE, 19, "Provide")                         \
  X(TSP_VERB_ROLLBACK, 20, "Rollback")                       \
  X(TSP_VERB_XAOPEN, 21, "XaOpen")                           \
  X(TSP_VERB_XACLOSE, 22, "XaClose")                         \
  X(TSP_VERB_XASTART, 23, "XaStart")                         \
  X(TSP_VERB_XAPREPARE, 24, "XaPrepare")                     \
  X(TSP_VERB_XACOMMIT, 25, "XaCommit")                       \
  X(TSP_VERB_XAROLLBACK, 26, "XaRollback")                   \
  X(TSP_VERB_XAEND, 27, "XaEnd")                             \
  X(TSP_VERB_XARECOVER, 28, "XaRecover")                     \
  X(TSP_VERB_XAFORGET, 29, "XaForget")                       \
  X(TSP_VERB_NIMMEDIATE, 30, "nImmediate")                   \
  X(TSP_VERB_ADMIN, 31, "Admin")                             \
  X(TSP_VERB_MANAGEMENT, 32, "Management")                   \
  X(TSP_VERB_MONITOR, 33, "Monitor")                         \
  X(TSP_VERB_EXECDIRECT, 34, "ExecDirect")                   \
  X(TSP_VERB_EXECRSN, 35, "ExecRSN")                         \
  X(TSP_VERB_QUERYEVENTLOG, 36, "QueryEventLog")             \
  X(TSP_VERB_AUTHENTICATE, 37, "Authenticate")               \
  X(TSP_VERB_SETSAVEPOINT, 38, "SetSavepoint")               \
  X(TSP_VERB_ROLLBACKTOSAVEPOINT, 39, "RollbackToSavepoint") \
  X(TSP_VERB_RELEASESAVEPOINT, 40, "ReleaseSavepoint")       \
  X(TSP_VERB_DEFINEDESCRIBEPARAM, 41, "DefineDescribeParam") \
  X(TSP_VERB_GETDESCRIBEPARAM, 42, "GetDescribeParam")       \
  X(TSP_VERB_GETLOBLENGTH, 43, "GetLobLength")               \
  X(TSP_VERB_GETLOBPOSITION, 44, "GetLobPosition")           \
  X(TSP_VERB_GETLOBDATA, 45, "GetLobData")                   \
  X(TSP_VERB_SETLOBDATA, 46, "SetLobData")                   \
  X(TSP_VERB_EXECARRAY, 47, "ExecArray")                     \
  X(TSP_VERB_LOGONFORXA, 48, "LogonForXA")                   \
  X(TSP_VERB_LOBTRUNCATE, 49, "LobTruncate")                 \
  X(TSP_VERB_PUTVARDEF, 500, "PutVarDef")                    \
  X(TSP_VERB_GETVARDEF, 501, "GetVarDef")                    \
  X(TSP_VERB_ALLOCCONNECT, 504, "AllocConnect")              \
  X(TSP_VERB_DOCONNECT, 505, "DoConnect")                    \
  X(TSP_VERB_DISCONNECT, 509, "Disconnect")                  \
  X(TSP_VERB_CANCEL, 510, "Cancel")                          \
  X(TSP_VERB_LOGMESSAGE, 511, "LogMessage")

/* Provide ids with their names. */
#define TSP_PROVIDE_IDS(X)                                \
  X(kTSP_PID_SERVERVERSION, 2001)                         \
  X(kTSP_PID_SERVERTYPE, 2002)                            \
  X(kTSP_PID_CLIENTTYPE, 2003)                            \
  X(kTSP_PID_CLIENTVERSION, 2004)                         \
  X(kTSP_PID_PACKETSIZE, 2010)                            \
  X(kTSP_PID_CONNECTIONDEAD, 2011)                        \
  X(kTSP_PID_SUPPORTEDTSPTYPES, 2015)                     \
  X(kTSP_PID_DATASOURCENAME, 2016)                        \
  X(kTSP_PID_HOST, 2017)                                  \
  X(kTSP_PID_PORT, 2018)                                  \
  X(kTSP_PID_LDAP, 2019)                                  \
  X(kTSP_PID_LDAPDN, 2020)                                \
  X(kTSP_PID_IIOPOBJECTKEY, 2024)                         \
  X(kTSP_PID_IIOPOPERATIONTARGET, 2025)                   \
  X(kTSP_PID_SESSIONCONNECTTIMEOUT, 2026)                 \
  X(kTSP_PID_APPLICATIONNAME, 2034)                       \
  X(kTSP_PID_XATXNTIMEOUT, 2035)                          \
  X(kTSP_PID_CORE_ENCODING, 2036)                         \
  X(kTSP_PID_DBMS_ENCODING, 2037)                         \
  X(kTSP_PID_TRANSLITERATIONWORKAROUND, 2039)             \
  X(kTSP_PID_CONV, 2040)                                  \
  X(kTSP_PID_SERVERDMVERSION, 2041)                       \
  X(kRSRVC_PID_NOSCAN, 10000)                             \
  X(kRSRVC_PID_QUERYTIMEOUT, 10001)                       \
  X(kRSRVC_PID_READONLY, 11014)                           \
  X(kRSRVC_PID_TRANSLATOR, 11016)                         \
  X(kRSRVC_PID_SCHEMA_NAME_SEPARATOR, 11017)              \
  X(kRSRVC_PID_GRAPHICSUPPORT, 11021)                     \
  X(kRSRVC_PID_CURSORHOLD, 11023)                         \
  X(kRSRVC_PID_RSN_ODBC3, 11025)                          \
  X(kRSRVC_PID_SUPPORTSQUERYTIMEOUT, 11026)               \
  X(kRSRVC_PID_KEYSETNAME, 11027)                         \
  X(kRSRVC_PID_KEYSETSIZE, 11028)                         \
  X(kRSRVC_PID_KEYSETOPTIONS, 11029)                      \
  X(kRSRVC_PID_RSN_JDBC2, 11030)                          \
  X(kRSRVC_PID_RSN_OLEDB2, 11031)                         \
  X(kRSRVC_PID_ACCESSIBLE_PROCEDURES, 11100)              \
  X(kRSRVC_PID_ACCESSIBLE_TABLES, 11101)                  \
  X(kRSRVC_PID_ACTIVE_STATEMENTS, 11102)                  \
  X(kRSRVC_PID_AUTOCOMMIT, 11103)                         \
  X(kRSRVC_PID_CONCAT_NULL_BEHAVIOR, 11104)               \
  X(kRSRVC_PID_CONVERT_BIGINT, 11105)                     \
  X(kRSRVC_PID_CONVERT_BINARY, 11106)                     \
  X(kRSRVC_PID_CONVERT_BIT, 11107)                        \
  X(kRSRVC_PID_CONVERT_CHAR, 11108)                       \
  X(kRSRVC_PID_CONVERT_DATE, 11109)                       \
  X(kRSRVC_PID_CONVERT_DECIMAL, 11110)                    \
  X(kRSRVC_PID_CONVERT_DOUBLE, 11111)                     \
  X(kRSRVC_PID_CONVERT_FLOAT, 11112)                      \
  X(kRSRVC_PID_CONVERT_FUNCTIONS, 11113)                  \
  X(kRSRVC_PID_CONVERT_INTEGER, 11114)                    \
  X(kRSRVC_PID_CONVERT_LONGVARBINARY, 11115)              \
  X(kRSRVC_PID_CONVERT_LONGVARCHAR, 11116)                \
  X(kRSRVC_PID_CONVERT_NUMERIC, 11117)                    \
  X(kRSRVC_PID_CONVERT_REAL, 11118)                       \
  X(kRSRVC_PID_CONVERT_SMALLINT, 11119)                   \
  X(kRSRVC_PID_CONVERT_TIME, 11120)                       \
  X(kRSRVC_PID_CONVERT_TIMESTAMP, 11121)                  \
  X(kRSRVC_PID_CONVERT_TINYINT, 11122)                    \
  X(kRSRVC_PID_CONVERT_VARBINARY, 11123)                  \
  X(kRSRVC_PID_CONVERT_VARCHAR, 11124)                    \
  X(kRSRVC_PID_CORRELATION_NAME, 11125)                   \
  X(kRSRVC_PID_CURSOR_COMMIT_BEHAVIOR, 11126)             \
  X(kRSRVC_PID_CURSOR_ROLLBACK_BEHAVIOR, 11127)           \
  X(kRSRVC_PID_CURRENT_CATALOG, 11128)                    \
  X(kRSRVC_PID_DBMS_NAME, 11129)                          \
  X(kRSRVC_PID_DBMS_VER, 11130)                           \
  X(kRSRVC_PID_EXPRESSIONS_IN_ORDERBY, 11131)             \
  X(kRSRVC_PID_IDENTIFIER_CASE, 11132)                    \
  X(kRSRVC_PID_IDENTIFIER_QUOTE_CHAR, 11133)              \
  X(kRSRVC_PID_MAX_COLUMN_NAME_LEN, 11144)                \
  X(kRSRVC_PID_MAX_CURSOR_NAME_LEN, 11145)                \
  X(kRSRVC_PID_MAX_SCHEMA_NAME_LEN, 11146)                \
  X(kRSRVC_PID_MAX_PROCEDURE_NAME_LEN, 11147)             \
  X(kRSRVC_PID_MAX_CATALOG_NAME_LEN, 11148)               \
  X(kRSRVC_PID_MAX_TABLE_NAME_LEN, 11149)                 \
  X(kRSRVC_PID_MULT_RESULT_SETS, 11150)                   \
  X(kRSRVC_PID_NON_NULLABLE_COLUMNS, 11151)               \
  X(kRSRVC_PID_NUMERIC_FUNCTIONS, 11152)                  \
  X(kRSRVC_PID_ODBC_SQL_CONFORMANCE, 11153)               \
  X(kRSRVC_PID_INTEGRITY, 11154)                          \
  X(kRSRVC_PID_OUTER_JOINS, 11155)                        \
  X(kRSRVC_PID_SCHEMA_TERM, 11156)                        \
  X(kRSRVC_PID_PROCEDURES, 11157)                         \
  X(kRSRVC_PID_PROCEDURE_TERM, 11158)                     \
  X(kRSRVC_PID_CATALOG_NAME_SEPARATOR, 11159)             \
  X(kRSRVC_PID_CATALOG_TERM, 11160)                       \
  X(kRSRVC_PID_SEARCH_PATTERN_ESCAPE, 11161)              \
  X(kRSRVC_PID_STRING_FUNCTIONS, 11162)                   \
  X(kRSRVC_PID_SYSTEM_FUNCTIONS, 11163)                   \
  X(kRSRVC_PID_TABLE_TERM, 11164)                         \
  X(kRSRVC_PID_TIMEDATE_FUNCTIONS, 11165)                 \
  X(kRSRVC_PID_TXN_CAPABLE, 11166)                        \
  X(kRSRVC_PID_TXN_ISOLATION, 11167)                      \
  X(kRSRVC_PID_TXN_ISOLATION_OPTION, 11168)               \
  X(kRSRVC_PID_USER_NAME, 11169)                          \
  X(kRSRVC_PID_ALTER_DOMAIN, 11200)                       \
  X(kRSRVC_PID_ALTER_TABLE, 11201)                        \
  X(kRSRVC_PID_BATCH_ROW_COUNT, 11203)                    \
  X(kRSRVC_PID_BATCH_SUPPORT, 11204)                      \
  X(kRSRVC_PID_CATALOG_LOCATION, 11205)                   \
  X(kRSRVC_PID_CATALOG_USAGE, 11206)                      \
  X(kRSRVC_PID_COLUMN_ALIAS, 11207)                       \
  X(kRSRVC_PID_CREATE_ASSERTION, 11208)                   \
  X(kRSRVC_PID_CREATE_CHARACTER_SET, 11209)               \
  X(kRSRVC_PID_CREATE_COLLATION, 11210)                   \
  X(kRSRVC_PID_CREATE_DOMAIN, 11211)                      \
  X(kRSRVC_PID_CREATE_SCHEMA, 11212)                      \
  X(kRSRVC_PID_CREATE_TABLE, 11213)                       \
  X(kRSRVC_PID_CREATE_TRANSLATION, 11214)                 \
  X(kRSRVC_PID_CREATE_VIEW, 11215)                        \
  X(kRSRVC_PID_DESCRIBE_PARAMETER, 11216)                 \
  X(kRSRVC_PID_DROP_ASSERTION, 11217)                     \
  X(kRSRVC_PID_DROP_CHARACTER_SET, 11218)                 \
  X(kRSRVC_PID_DROP_COLLATION, 11219)                     \
  X(kRSRVC_PID_DROP_DOMAIN, 11220)                        \
  X(kRSRVC_PID_DROP_SCHEMA, 11221)                        \
  X(kRSRVC_PID_DROP_TABLE, 11222)                         \
  X(kRSRVC_PID_DROP_TRANSLATION, 11223)                   \
  X(kRSRVC_PID_DROP_VIEW, 11224)                          \
  X(kRSRVC_PID_GRANT, 11225)                              \
  X(kRSRVC_PID_GROUP_BY, 11226)                           \
  X(kRSRVC_PID_INFO_SCHEMA_VIEWS, 11227)                  \
  X(kRSRVC_PID_KEYWORDS, 11228)                           \
  X(kRSRVC_PID_LIKE_ESCAPE_CLAUSE, 11229)                 \
  X(kRSRVC_PID_MAX_COLUMNS_IN_GROUP_BY, 11230)            \
  X(kRSRVC_PID_MAX_COLUMNS_IN_INDEX, 11231)               \
  X(kRSRVC_PID_MAX_COLUMNS_IN_ORDER_BY, 11232)            \
  X(kRSRVC_PID_MAX_COLUMNS_IN_SELECT, 11233)              \
  X(kRSRVC_PID_MAX_COLUMNS_IN_TABLE, 11234)               \
  X(kRSRVC_PID_MAX_IDENTIFIER_LENGTH, 11235)              \
  X(kRSRVC_PID_MAX_INDEX_SIZE, 11236)                     \
  X(kRSRVC_PID_MAX_TABLES_IN_SELECT, 11237)               \
  X(kRSRVC_PID_NULL_COLLATION, 11238)                     \
  X(kRSRVC_PID_OJ_CAPABILITIES, 11239)                    \
  X(kRSRVC_PID_ORDER_BY_COLUMNS_IN_SELECT, 11240)         \
  X(kRSRVC_PID_QUOTED_IDENTIFIER_CASE, 11241)             \
  X(kRSRVC_PID_REVOKE, 11242)                             \
  X(kRSRVC_PID_ROW_UPDATES, 11243)                        \
  X(kRSRVC_PID_SCHEMA_USAGE, 11244)                       \
  X(kRSRVC_PID_SPECIAL_CHARACTERS, 11245)                 \
  X(kRSRVC_PID_SUBQUERIES, 11246)                         \
  X(kRSRVC_PID_TIMEDATE_ADD_INTERVALS, 11247)             \
  X(kRSRVC_PID_TIMEDATE_DIFF_INTERVALS, 11248)            \
  X(kRSRVC_PID_UNION, 11249)                              \
  X(kRSRVC_PID_CATALOG_NAME, 11250)                       \
  X(kRSRVC_PID_AGGREGATE_FUNCTIONS, 11251)                \
  X(kRSRVC_PID_COLLATION_SEQ, 11252)                      \
  X(kRSRVC_PID_DATETIME_LITERALS, 11253)                  \
  X(kRSRVC_PID_DDL_INDEX, 11254)                          \
  X(kRSRVC_PID_INDEX_KEYWORDS, 11255)                     \
  X(kRSRVC_PID_INSERT_STATEMENT, 11256)                   \
  X(kRSRVC_PID_SQL_CONFORMANCE, 11257)                    \
  X(kRSRVC_PID_SQL92_DATETIME_FUNCTIONS, 11258)           \
  X(kRSRVC_PID_SQL92_FOREIGN_KEY_DELETE_RULE, 11259)      \
  X(kRSRVC_PID_SQL92_FOREIGN_KEY_UPDATE_RULE, 11260)      \
  X(kRSRVC_PID_SQL92_GRANT, 11261)                        \
  X(kRSRVC_PID_SQL92_NUMERIC_VALUE_FUNCTIONS, 11262)      \
  X(kRSRVC_PID_SQL92_PREDICATES, 11263)                   \
  X(kRSRVC_PID_SQL92_RELATIONAL_JOIN_OPERATORS, 11264)    \
  X(kRSRVC_PID_SQL92_REVOKE, 11265)                       \
  X(kRSRVC_PID_SQL92_ROW_VALUE_CONSTRUCTOR, 11266)        \
  X(kRSRVC_PID_SQL92_STRING_FUNCTIONS, 11267)             \
  X(kRSRVC_PID_SQL92_VALUE_EXPRESSIONS, 11268)            \
  X(kRSRVC_PID_GETDATA_EXTENSIONS, 11270)                 \
  X(kRSRVC_PID_FETCHTIMESTAMPASSTRING, 11271)             \
  X(kRSRVC_PID_CATALOGLIST, 11272)                        \
  X(kRSRVC_PID_SCHEMALIST, 11273)                         \
  X(kRSRVC_PID_TABLETYPELIST, 11274)                      \
  X(kRSRVC_PID_MAX_ROW_SIZE, 11275)                       \
  X(kRSRVC_PID_MAX_ROW_SIZE_INCLUDES_LONG, 11276)         \
  X(kRSRVC_PID_DEFAULT_DESCRIBEPARAM_ENCODING, 11277)     \
  X(kRSRVC_PID_MAX_BINARY_LITERAL_LEN, 11278)             \
  X(kRSRVC_PID_MAX_CHAR_LITERAL_LEN, 11279)               \
  X(kRSRVC_PID_MULTIPLE_ACTIVE_TXN, 11280)                \
  X(kRSRVC_PID_OLEDB2_ACCESSORDER, 11300)                 \
  X(kRSRVC_PID_OLEDB2_HETEROGENEOUSTABLES, 11302)         \
  X(kRSRVC_PID_OLEDB2_OUTPUTPARAMETERAVAILABILITY, 11305) \
  X(kRSRVC_PID_OLEDB2_SQLSUPPORT, 11306)                  \
  X(kRSRVC_PID_OLEDB2_SUBQUERIES, 11307)                  \
  X(kRSRVC_PID_OLEDB2_SUPPORTEDTXNDDL, 11308)             \
  X(kRSRVC_PID_OLEDB2_INVALIDCHARS, 11309)                \
  X(kRSRVC_PID_OLEDB2_INVALIDSTARTINGCHARS, 11310)        \
  X(kRSRVC_PID_SUPPORTSSAVEPOINTS, 11400)                 \
  X(kRSRVC_PID_INSERTEMPTYROWSYNTAX, 11401)               \
  X(kRSRVC_PID_DATABASEMAJORVERSION, 11402)               \
  X(kRSRVC_PID_DATABASEMINORVERSION, 11403)               \
  X(kRSRVC_PID_SUPPORTSLOBS, 11404)                       \
  X(kRSRVC_PID_LOCATOR_UPDATES_COPY, 11405)               \
  X(kRSRVC_PID_LOBLOCATORSIZE, 11406)

#define TSP_VERB_ENUM_(name, code, text) name = code,
enum { TSP_VERBS(TSP_VERB_ENUM_) };
#undef TSP_VERB_ENUM_

#define TSP_PID_ENUM_(name, id) name = id,
enum { TSP_PROVIDE_IDS(TSP_PID_ENUM_) };
#undef TSP_PID_ENUM_

#ifdef __cplusplus
}
#endif

#endif
