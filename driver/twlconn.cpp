/*
 * Opens, logs on and tears down a client connection for an ODBC connection handle, and keeps what
 * the server tells about itself. Control runs in two stages. The connect stage reads the
 * connection string, connects, authenticates and turns server attributes into keyword defaults;
 * the logon stage opens a session, settles its character sets and loads session information and
 * data types. Later calls for type lookup, text conversion and transactions rely on the handles,
 * version and code page settings those stages leave in the object. A failed stage gives back the
 * handle it obtained, and setToAllocatedState undoes both, session before connection.
 */
#include "driver/twlconn.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unicode/ucnv.h>

#include <initializer_list>

#include "admin/ktadmclt.h"
#include "client/ccalias.h"
#include "client/clfetch.h"
#include "client/clprov.h"
#include "driver/twldiag.h"
#include "driver/twldialog.h"
#include "driver/twldialogwin.h"
#include "driver/twlinit.h"
#include "foundation/cnvcache.h"
#include "foundation/ramalloc.h"
#include "foundation/vovalueparser.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/baseenv.h"
#include "odbc/connection/baseerror.h"
#include "odbc/conversion/convert.h"
#include "odbc/statement/basestmt.h"

namespace {

// Provide operations and levels.
enum : int16_t { PROVIDE_SET = CL_PROVIDE_SET, PROVIDE_GET = CL_PROVIDE_GET };

// Provide ids the driver uses beyond the client core's named ones.
enum : int32_t {
  PID_TRANSLIT_SIZE = CL_PID_TRANSLIT_SIZE,    // 2038
  PID_LOCAL_CODEPAGE = CL_PID_LOCAL_CODEPAGE,  // 2042
  PID_ENCODING_TEXT = 256,                     // room of 2036 and 2037
  PID_UNSIGNED_TYPES = 11281
};

// Bytes one byte of UTF-8 may need in a server's code page (a character of
// one UTF-8 byte takes four in UTF-32).
enum : uint64_t { SERVER_BYTES_PER_BYTE = 4 };

// Values sent in or compared with connection provides, except for the encoding kinds, which
// MakeTarnfieldConnection turns into a character set name.
enum : int32_t {
  CLIENT_VERSION = 1,
  CLIENT_TYPE = 1,
  ALL_TSP_TYPES = 2047,
  // Bit that must be set in the server type answer; MakeTarnfieldConnection refuses a server
  // without it.
  SERVER_TYPE_REQUIRED = 1,
  ENCODING_UTF16 = 2,
  ENCODING_UTF8 = 3,
  // Byte length given for integer provides. The buffers behind them are int32_t variables and
  // members, so a get writes straight into the member.
  INTEGER_LENGTH = 4
};

// Sent as the application name when the connection string gives none.
const char kDefaultApplication[] = "Tarnfield ODBC Application";
// Name used when the alias table has no entry for the application's code page, or when there is no
// memory to keep a looked-up name.
const char kDefaultCodePageName[] = "ISO_8859-1";
// Room for a code page name with its terminator; snprintf cuts a longer name to 256 characters.
enum { CODE_PAGE_NAME = 257 };

// Server attributes whose values become keyword defaults, in request order.
struct ServerAttribute {
  // Key under which the server returns the attribute; parseDefaults searches the table by it.
  int32_t id;
  // Type the answer must carry. An answer of another type is reported as a warning and left out of
  // the defaults.
  int32_t type;
  // Short keyword the value is stored under, so that it can stand in for a keyword missing from
  // the connection string.
  const char *key;
};
// One row adds an attribute to both the request and the defaults: makeConnection copies the ids
// from here and parseDefaults looks the answers up here.
const ServerAttribute kServerAttributes[] = {
    {36, KTRN_TYPE_STRING, "DB"},       {29, KTRN_TYPE_INTEGER, "WA"},
    {69, KTRN_TYPE_INTEGER, "WA2"},     {142, KTRN_TYPE_INTEGER, "FCT"},
    {70, KTRN_TYPE_INTEGER, "SSCLCBL"}, {71, KTRN_TYPE_INTEGER, "FNO"},
    {72, KTRN_TYPE_INTEGER, "BFFU"},    {195, KTRN_TYPE_INTEGER, "GOP"},
    {196, KTRN_TYPE_INTEGER, "EDP"},    {237, KTRN_TYPE_INTEGER, "TWAS"},
    {238, KTRN_TYPE_INTEGER, "LPBS"},   {239, KTRN_TYPE_INTEGER, "WABPD54"},
    {175, KTRN_TYPE_INTEGER, "LCCS"},   {271, KTRN_TYPE_INTEGER, "MAWCP"}};
// Sizes the request array in makeConnection, which has one more slot for the logon methods: 14
// rows give 15 ids.
const size_t kServerAttributeCount = sizeof kServerAttributes / sizeof kServerAttributes[0];

// The two logon forms parseDefaults recognises, compared without regard to case. Other method
// texts set no bit.
const char kLogonByDbUser[] = "DBMSLogon(DBUID,DBPWD)";
const char kLogonByUser[] = "DBMSLogon(UID,PWD)";

// Session provides: id and text length (0: a 4-byte integer).
struct ProvideEntry {
  // Id requested from the server and later used to find the record again.
  int32_t id;
  // Besides giving the buffer room, this picks the record's type: non-zero makes a string provide,
  // 0 an integer one.
  int32_t textLength;
};
// Text rooms in bytes without the terminator; collectConnectionInfo allocates one byte more, so
// 512 becomes a buffer of 513.
enum { PROVIDE_TEXT = 512, PROVIDE_KEYWORDS = 4096 };
// Requested from servers of every accepted version, whereas the tables after it are added from
// their own version on. makeSession turns the rows into provide records in this order, and they
// are fetched in one call.
const ProvideEntry kBaseProvides[] = {{kRSRVC_PID_ACCESSIBLE_PROCEDURES, 0},
                                      {kRSRVC_PID_ACCESSIBLE_TABLES, 0},
                                      {kRSRVC_PID_ACTIVE_STATEMENTS, 0},
                                      {kRSRVC_PID_ALTER_TABLE, 0},
                                      {kRSRVC_PID_COLUMN_ALIAS, 0},
                                      {kRSRVC_PID_CONCAT_NULL_BEHAVIOR, 0},
                                      {kRSRVC_PID_CONVERT_BIGINT, 0},
                                      {kRSRVC_PID_CONVERT_BINARY, 0},
                                      {kRSRVC_PID_CONVERT_BIT, 0},
                                      {kRSRVC_PID_CONVERT_CHAR, 0},
                                      {kRSRVC_PID_CONVERT_DATE, 0},
                                      {kRSRVC_PID_CONVERT_DECIMAL, 0},
                                      {kRSRVC_PID_CONVERT_DOUBLE, 0},
                                      {kRSRVC_PID_CONVERT_FLOAT, 0},
                                      {kRSRVC_PID_CONVERT_FUNCTIONS, 0},
                                      {kRSRVC_PID_CONVERT_INTEGER, 0},
                                      {kRSRVC_PID_CONVERT_LONGVARBINARY, 0},
                                      {kRSRVC_PID_CONVERT_LONGVARCHAR, 0},
                                      {kRSRVC_PID_CONVERT_NUMERIC, 0},
                                      {kRSRVC_PID_CONVERT_REAL, 0},
                                      {kRSRVC_PID_CONVERT_SMALLINT, 0},
                                      {kRSRVC_PID_CONVERT_TIME, 0},
                                      {kRSRVC_PID_CONVERT_TIMESTAMP, 0},
                                      {kRSRVC_PID_CONVERT_TINYINT, 0},
                                      {kRSRVC_PID_CONVERT_VARBINARY, 0},
                                      {kRSRVC_PID_CONVERT_VARCHAR, 0},
                                      {kRSRVC_PID_CORRELATION_NAME, 0},
                                      {kRSRVC_PID_CURSOR_COMMIT_BEHAVIOR, 0},
                                      {kRSRVC_PID_CURSOR_ROLLBACK_BEHAVIOR, 0},
                                      {kRSRVC_PID_READONLY, 0},
                                      {kRSRVC_PID_DBMS_NAME, PROVIDE_TEXT},
                                      {kRSRVC_PID_DBMS_VER, PROVIDE_TEXT},
                                      {kRSRVC_PID_TXN_ISOLATION, 0},
                                      {kRSRVC_PID_EXPRESSIONS_IN_ORDERBY, 0},
                                      {kRSRVC_PID_GROUP_BY, 0},
                                      {kRSRVC_PID_IDENTIFIER_CASE, 0},
                                      {kRSRVC_PID_IDENTIFIER_QUOTE_CHAR, PROVIDE_TEXT},
                                      {kRSRVC_PID_KEYWORDS, PROVIDE_KEYWORDS},
                                      {kRSRVC_PID_LIKE_ESCAPE_CLAUSE, 0},
                                      {kRSRVC_PID_MAX_COLUMN_NAME_LEN, 0},
                                      {kRSRVC_PID_MAX_COLUMNS_IN_GROUP_BY, 0},
                                      {kRSRVC_PID_MAX_COLUMNS_IN_INDEX, 0},
                                      {kRSRVC_PID_MAX_COLUMNS_IN_ORDER_BY, 0},
                                      {kRSRVC_PID_MAX_COLUMNS_IN_SELECT, 0},
                                      {kRSRVC_PID_MAX_COLUMNS_IN_TABLE, 0},
                                      {kRSRVC_PID_MAX_INDEX_SIZE, 0},
                                      {kRSRVC_PID_MAX_SCHEMA_NAME_LEN, 0},
                                      {kRSRVC_PID_MAX_PROCEDURE_NAME_LEN, 0},
                                      {kRSRVC_PID_MAX_CATALOG_NAME_LEN, 0},
                                      {kRSRVC_PID_MAX_TABLE_NAME_LEN, 0},
                                      {kRSRVC_PID_MAX_TABLES_IN_SELECT, 0},
                                      {kRSRVC_PID_MULT_RESULT_SETS, 0},
                                      {kRSRVC_PID_NON_NULLABLE_COLUMNS, 0},
                                      {kRSRVC_PID_NULL_COLLATION, 0},
                                      {kRSRVC_PID_NUMERIC_FUNCTIONS, 0},
                                      {kRSRVC_PID_ODBC_SQL_CONFORMANCE, 0},
                                      {kRSRVC_PID_INTEGRITY, 0},
                                      {kRSRVC_PID_ORDER_BY_COLUMNS_IN_SELECT, 0},
                                      {kRSRVC_PID_OJ_CAPABILITIES, 0},
                                      {kRSRVC_PID_OUTER_JOINS, 0},
                                      {kRSRVC_PID_SCHEMA_TERM, PROVIDE_TEXT},
                                      {kRSRVC_PID_SCHEMA_USAGE, 0},
                                      {kRSRVC_PID_PROCEDURE_TERM, PROVIDE_TEXT},
                                      {kRSRVC_PID_PROCEDURES, 0},
                                      {kRSRVC_PID_CATALOG_LOCATION, 0},
                                      {kRSRVC_PID_CATALOG_NAME_SEPARATOR, PROVIDE_TEXT},
                                      {kRSRVC_PID_CATALOG_TERM, PROVIDE_TEXT},
                                      {kRSRVC_PID_CATALOG_USAGE, 0},
                                      {kRSRVC_PID_QUOTED_IDENTIFIER_CASE, 0},
                                      {kRSRVC_PID_ROW_UPDATES, 0},
                                      {kRSRVC_PID_SEARCH_PATTERN_ESCAPE, PROVIDE_TEXT},
                                      {kRSRVC_PID_SPECIAL_CHARACTERS, PROVIDE_TEXT},
                                      {kRSRVC_PID_STRING_FUNCTIONS, 0},
                                      {kRSRVC_PID_SUBQUERIES, 0},
                                      {kRSRVC_PID_SYSTEM_FUNCTIONS, 0},
                                      {kRSRVC_PID_TABLE_TERM, PROVIDE_TEXT},
                                      {kRSRVC_PID_TIMEDATE_ADD_INTERVALS, 0},
                                      {kRSRVC_PID_TIMEDATE_DIFF_INTERVALS, 0},
                                      {kRSRVC_PID_TIMEDATE_FUNCTIONS, 0},
                                      {kRSRVC_PID_TXN_CAPABLE, 0},
                                      {kRSRVC_PID_TXN_ISOLATION, 0},
                                      {kRSRVC_PID_TXN_ISOLATION_OPTION, 0},
                                      {kRSRVC_PID_UNION, 0},
                                      {kRSRVC_PID_USER_NAME, PROVIDE_TEXT},
                                      {kRSRVC_PID_AGGREGATE_FUNCTIONS, 0},
                                      {kRSRVC_PID_ALTER_DOMAIN, 0},
                                      {kRSRVC_PID_BATCH_ROW_COUNT, 0},
                                      {kRSRVC_PID_BATCH_SUPPORT, 0},
                                      {kRSRVC_PID_COLLATION_SEQ, PROVIDE_TEXT},
                                      {kRSRVC_PID_CREATE_ASSERTION, 0},
                                      {kRSRVC_PID_CREATE_CHARACTER_SET, 0},
                                      {kRSRVC_PID_CREATE_COLLATION, 0},
                                      {kRSRVC_PID_CREATE_DOMAIN, 0},
                                      {kRSRVC_PID_CREATE_SCHEMA, 0},
                                      {kRSRVC_PID_CREATE_TABLE, 0},
                                      {kRSRVC_PID_CREATE_TRANSLATION, 0},
                                      {kRSRVC_PID_CREATE_VIEW, 0},
                                      {kRSRVC_PID_DATETIME_LITERALS, 0},
                                      {kRSRVC_PID_DDL_INDEX, 0},
                                      {kRSRVC_PID_DROP_ASSERTION, 0},
                                      {kRSRVC_PID_DROP_CHARACTER_SET, 0},
                                      {kRSRVC_PID_DROP_COLLATION, 0},
                                      {kRSRVC_PID_DROP_DOMAIN, 0},
                                      {kRSRVC_PID_DROP_SCHEMA, 0},
                                      {kRSRVC_PID_DROP_TABLE, 0},
                                      {kRSRVC_PID_DROP_TRANSLATION, 0},
                                      {kRSRVC_PID_DROP_VIEW, 0},
                                      {kRSRVC_PID_INDEX_KEYWORDS, 0},
                                      {kRSRVC_PID_INFO_SCHEMA_VIEWS, 0},
                                      {kRSRVC_PID_INSERT_STATEMENT, 0},
                                      {kRSRVC_PID_SQL_CONFORMANCE, 0},
                                      {kRSRVC_PID_SQL92_DATETIME_FUNCTIONS, 0},
                                      {kRSRVC_PID_SQL92_FOREIGN_KEY_DELETE_RULE, 0},
                                      {kRSRVC_PID_SQL92_FOREIGN_KEY_UPDATE_RULE, 0},
                                      {kRSRVC_PID_SQL92_GRANT, 0},
                                      {kRSRVC_PID_SQL92_NUMERIC_VALUE_FUNCTIONS, 0},
                                      {kRSRVC_PID_SQL92_PREDICATES, 0},
                                      {kRSRVC_PID_SQL92_RELATIONAL_JOIN_OPERATORS, 0},
                                      {kRSRVC_PID_SQL92_REVOKE, 0},
                                      {kRSRVC_PID_SQL92_ROW_VALUE_CONSTRUCTOR, 0},
                                      {kRSRVC_PID_SQL92_STRING_FUNCTIONS, 0},
                                      {kRSRVC_PID_SQL92_VALUE_EXPRESSIONS, 0},
                                      {kRSRVC_PID_MAX_IDENTIFIER_LENGTH, 0},
                                      {kRSRVC_PID_AUTOCOMMIT, 0},
                                      {kRSRVC_PID_CURRENT_CATALOG, PROVIDE_TEXT},
                                      {kRSRVC_PID_RSN_ODBC3, 0},
                                      {kRSRVC_PID_GETDATA_EXTENSIONS, 0},
                                      {kRSRVC_PID_SUPPORTSQUERYTIMEOUT, 0},
                                      {kRSRVC_PID_KEYSETNAME, PROVIDE_TEXT},
                                      {kRSRVC_PID_KEYSETSIZE, 0},
                                      {kRSRVC_PID_KEYSETOPTIONS, 0}};
const ProvideEntry kProvides53[] = {{kRSRVC_PID_DESCRIBE_PARAMETER, 0}};
// Six records for servers from 5.4 on. makeSession reads the describe-parameter encoding only
// under the same version test, because an older server is not asked for it.
const ProvideEntry kProvides54[] = {{kRSRVC_PID_DEFAULT_DESCRIBEPARAM_ENCODING, PROVIDE_TEXT},
                                    {kRSRVC_PID_MAX_CHAR_LITERAL_LEN, 0},
                                    {kRSRVC_PID_MAX_BINARY_LITERAL_LEN, 0},
                                    {kRSRVC_PID_MULTIPLE_ACTIVE_TXN, 0},
                                    {kRSRVC_PID_MAX_ROW_SIZE, 0},
                                    {kRSRVC_PID_MAX_ROW_SIZE_INCLUDES_LONG, 0}};
// The server's own mask of unsigned types. Below 5.5 the mask is worked out from the type table
// instead, in isTypeUnsigned.
const ProvideEntry kProvides55[] = {{PID_UNSIGNED_TYPES, 0}};
// Takes the array by reference, so a pointer in place of a table does not compile and the count
// cannot go stale.
template <size_t N>
constexpr size_t countOf(const ProvideEntry (&)[N]) {
  return N;
}
// A row added or lost by accident stops the build here; a deliberate change has to update the
// number.
static_assert(countOf(kBaseProvides) == 131, "the base session provides");

// Bits of the unsigned-types mask.
struct UnsignedBit {
  // ODBC type code that isTypeUnsigned is asked about.
  int16_t sqlType;
  // Bit of this type in unsignedTypes, the same for a mask from the server and one built from the
  // type table.
  int32_t bit;
};
// A mask of 12, for example, holds 8 and 4: BIGINT and INTEGER are unsigned, while SMALLINT,
// tested with 2, is not. Types missing from the table count as signed.
const UnsignedBit kUnsignedBits[] = {{SQL_NUMERIC, 16}, {SQL_DECIMAL, 32}, {SQL_INTEGER, 4},
                                     {SQL_SMALLINT, 2}, {SQL_TINYINT, 1},  {SQL_BIGINT, 8}};

// The type-information request and its result columns.
enum : int16_t { RSN_TYPE_INFO = 11 };
// Characters bound for a text column, columns in the type result, and the slots by which the type
// string array grows.
enum { TYPE_TEXT_CHARS = 128, TYPE_COLUMNS = 15, TYPE_STRINGS_STEP = 20 };
// Positions in the type result, counted from 0; the bound ordinal is the position plus 1. The
// order must stay in step with kTypeColumnTypes and with the server's result.
enum TypeColumn {
  COL_TYPE_NAME,
  COL_DATA_TYPE,
  COL_COLUMN_SIZE,
  COL_LITERAL_PREFIX,
  COL_LITERAL_SUFFIX,
  COL_CREATE_PARAMS,
  COL_NULLABLE,
  COL_CASE_SENSITIVE,
  COL_SEARCHABLE,
  COL_UNSIGNED,
  COL_FIXED_PREC_SCALE,
  COL_AUTO_UNIQUE,
  COL_LOCAL_TYPE_NAME,
  COL_MINIMUM_SCALE,
  COL_MAXIMUM_SCALE
};
// Client type bound for the column at the same position in TypeColumn. It also decides how the
// fetched data is read: 128-character text, 4-byte or 2-byte integers.
const int16_t kTypeColumnTypes[TYPE_COLUMNS] = {
    TSP_TYPE_STRING, TSP_TYPE_INT16, TSP_TYPE_INT32,  TSP_TYPE_STRING, TSP_TYPE_STRING,
    TSP_TYPE_STRING, TSP_TYPE_INT16, TSP_TYPE_INT16,  TSP_TYPE_INT16,  TSP_TYPE_INT16,
    TSP_TYPE_INT16,  TSP_TYPE_INT16, TSP_TYPE_STRING, TSP_TYPE_INT16,  TSP_TYPE_INT16};
enum { TYPE_PARAM_PRECISION = 10 };

// Column sizes forced on approximate types.
enum { REAL_COLUMN_SIZE = 7, DOUBLE_COLUMN_SIZE = 15 };

// Builds one layout row: item id, whether it is text, where the member lies in the record, and the
// first server version that knows it (0 for all).
#define TWL_DC(id, text, member, from) \
  { id, text, offsetof(DescribeCursorStruct, member), from }
// Of these 22 items a server below 5.4 gets 17, a 5.4 server 18 and a 5.5 server all of them.
// Members with a version must lie behind the others in DescribeCursorStruct, since describeItems
// ends the record at the first member left out.
const DescribeItemDef kCursorItems[] = {TWL_DC(1, false, autoUnique, 0),
                                        TWL_DC(2, false, caseSensitive, 0),
                                        TWL_DC(3, true, catalogName, 0),
                                        TWL_DC(4, false, fixedPrecScale, 0),
                                        TWL_DC(5, true, columnName, 0),
                                        TWL_DC(6, false, columnSize, 0),
                                        TWL_DC(7, true, baseColumnName, 0),
                                        TWL_DC(8, false, nullable, 0),
                                        TWL_DC(9, false, scale, 0),
                                        TWL_DC(10, true, schemaName, 0),
                                        TWL_DC(11, false, searchable, 0),
                                        TWL_DC(12, true, tableName, 0),
                                        TWL_DC(13, false, sqlType, 0),
                                        TWL_DC(14, true, typeName, 0),
                                        TWL_DC(15, false, isUnsigned, 0),
                                        TWL_DC(16, false, updatable, 0),
                                        TWL_DC(18, false, rowVersion, 0),
                                        TWL_DC(19, true, encodingName, TWL_VERSION_5_4),
                                        TWL_DC(21, true, literalPrefix, TWL_VERSION_5_5),
                                        TWL_DC(22, true, literalSuffix, TWL_VERSION_5_5),
                                        TWL_DC(23, false, minimumScale, TWL_VERSION_5_5),
                                        TWL_DC(24, false, maximumScale, TWL_VERSION_5_5)};
#undef TWL_DC
#define TWL_DP(id, text, member, from) \
  { id, text, offsetof(DescribeParamStruct, member), from }
// The parameter record uses the same ids as the cursor record but offsets of its own struct. Below
// 5.4 the encoding name is left out, which leaves five items.
const DescribeItemDef kParamItems[] = {
    TWL_DP(13, false, sqlType, 0), TWL_DP(15, false, isUnsigned, 0),
    TWL_DP(8, false, nullable, 0), TWL_DP(6, false, columnSize, 0),
    TWL_DP(9, false, scale, 0),    TWL_DP(19, true, encodingName, TWL_VERSION_5_4)};
#undef TWL_DP

// Takes ownership of value and frees the text held before; a null value just clears the member.
// The value must be a separate allocation, because passing the text already held would store a
// freed pointer.
void replaceText(char **target, char *value) {
  ramFree(*target);
  *target = value;
}

// Treats a missing text and an empty one alike, which is what the dialog tests need: a keyword
// given without a value still has to be asked for.
bool isEmpty(const char *text) { return text == nullptr || text[0] == '\0'; }

// Frees the value buffers of a provide array and the array.
void freeProvides(TSPProvide *records, int32_t count) {
  // Without an array there is nothing to walk, whatever the count says.
  if (records == nullptr) return;
  for (int32_t i = 0; i < count; i++) ramFree(records[i].value);
  ramFree(records);
}

}  // namespace

// ---------------------------------------------------------------- construction

namespace {

// The connection attributes a data source is set up with: long name, label,
// kind, the switch's on and off values, largest length, abbreviation, level,
// optional. Browsing reads them; every row is of the first level.
const BaseBrowseAttribute kSetupInformation[] = {
    {"Description", TWL_LABEL_DESCRIPTION, TWL_SETUP_TEXT, nullptr, TWL_SETUP_DESCRIPTION_LENGTH,
     "", 0, 1},
    {"Host", TWL_LABEL_HOST, TWL_SETUP_TEXT, nullptr, TWL_SETUP_VALUE_LENGTH, "HST", 0, 0},
    {"Port", TWL_LABEL_PORT, TWL_SETUP_TEXT, nullptr, TWL_SETUP_VALUE_LENGTH, "PRT", 0, 0},
    {"ServerDataSource", TWL_LABEL_SERVER_DATA_SOURCE, TWL_SETUP_TEXT, nullptr,
     TWL_SETUP_VALUE_LENGTH, "SDSN", 0, 1},
    {"UseLDAP", TWL_LABEL_USE_LDAP, TWL_SETUP_SWITCH, "1,0", 0, "LDAP", 0, 1},
    {"DistinguishedName", TWL_LABEL_DISTINGUISHED_NAME, TWL_SETUP_TEXT, nullptr,
     TWL_SETUP_VALUE_LENGTH, "DN", 0, 1},
};

}  // namespace

TarnfieldConnection::TarnfieldConnection(BaseEnv *env) : BaseConnection(env) {
  // Both installed tables are handed over as addresses of lasting data; the setup table is static,
  // so it outlives every connection.
  installInfoTable(InfoTable());
  installBrowseTable(kSetupInformation,
                     (int16_t)(sizeof kSetupInformation / sizeof kSetupInformation[0]));
  // Windows from the bundle's nibs; without a window server none shows.
  dialogs = twlWindowDialogs();
  // Quote characters before a server is known. makeSession adds the server's own identifier quote
  // once a session has reported one.
  setQuoteChars('\'', '"');
  // The driver answers SQLColumns, reports row counts of open results and
  // lets an ODBC 2 SQLCancel through without the connection lock; it sets
  // query time-outs, output parameters, negative decimal scales and sends
  // data at execution piece by piece.
  declareCapability(BASE_DRIVER_DOES_COLUMNS);
  declareCapability(BASE_DRIVER_DOES_ROW_COUNT);
  declareCapability(BASE_DRIVER_DOES_CANCEL_WITHOUT_LOCK_ODBC2);
  declareCapability(BASE_DRIVER_DOES_QUERY_TIMEOUT);
  declareCapability(BASE_DRIVER_DOES_OUTPUT_PARAMS);
  declareCapability(BASE_DRIVER_DOES_NEGATIVE_SCALE_PARAMS);
  declareCapability(BASE_DRIVER_DOES_DATA_AT_EXEC);
}

// The client connection was given up by the disconnect: only memory goes.
TarnfieldConnection::~TarnfieldConnection() {
  // Statements and descriptors go first, while the session values and type information of their
  // connection still exist.
  deleteStatementsAndDescriptors();
  freeSessionValues();
  freeConnectValues();
  // The code page names are freed here and not in the reset paths: the application's name is kept
  // across reconnects, and the server's is replaced by the next logon.
  ramFree(ansiCodePageName);
  ramFree(serverCodePageName);
}

int TarnfieldConnection::allocStatement(BaseStatement **statement) {
  return createTarnfieldStatement(this, statement);
}

// The caller's buffer must hold BASE_HOOK_BUFFER bytes, since that size is passed on whatever the
// real one is.
int TarnfieldConnection::getDllName(char *buffer) {
  twlDllName(buffer, BASE_HOOK_BUFFER);
  return 0;
}

// ---------------------------------------------------------------- helpers

int TarnfieldConnection::verbResult(int32_t result, int16_t handle, int16_t level) {
  // Plain success needs no diagnostics. With other results processTarnfieldDiags decides: if it
  // says to go on, as after a mere warning, the caller sees 0, otherwise 1.
  if (result == TQ_SUCCESS) return 0;
  return processTarnfieldDiags(this, handle, level, 1) != TWL_DIAGS_GO_ON ? 1 : 0;
}

// Sets or gets a single connection provide. A get writes into the buffer the record points to,
// here usually a member of this object, so the record needs no unpacking afterwards.
int TarnfieldConnection::connectionProvide(int16_t operation, TSPProvide *record) {
  return verbResult(TqProvide(clientConnection, TWL_LEVEL_CONNECTION, operation, 1, record, 0),
                    clientConnection, TWL_LEVEL_CONNECTION);
}

// Looks a keyword up under its short or long name and stores the result in target, which then owns
// it. The old text is freed only after the lookup succeeded, so a failed lookup leaves the member
// as it was.
int TarnfieldConnection::readValue(VoValueParser *parser, const char *shortKey, const char *longKey,
                                   const char *defaultValue, char **target) {
  char *value = nullptr;
  if (getConnectionValue(parser, shortKey, longKey, defaultValue, &value, nullptr, 0) != 0)
    return 1;
  replaceText(target, value);
  return 0;
}

// ---------------------------------------------------------------- connect

int TarnfieldConnection::initDriverValueParser(void *window, uint16_t completion, int *cancelledOut,
                                               VoValueParser *parser) {
  // The dialogs report a cancel through this flag, so one left from an earlier attempt must not
  // end this one.
  cancelled = 0;
  char *ldap = nullptr, *timeout = nullptr;
  // The chain stops at the first failing keyword. Texts read before that stay in their members and
  // are freed with the other connect values; the two local texts are freed below on both paths.
  int rc = readValue(parser, "HST", "Host", nullptr, &host) ||
           readValue(parser, "PRT", "Port", nullptr, &port) ||
           readValue(parser, "SDSN", "ServerDataSource", nullptr, &serverDataSource) ||
           readValue(parser, "APPNAME", "ApplicationName", nullptr, &applicationName) ||
           readValue(parser, "DN", "DistinguishedName", nullptr, &distinguishedName) ||
           readValue(parser, "LDAP", "useLDAP", "0", &ldap) ||
           readValue(parser, "IIOPOK", "IIOPObjectKey", nullptr, &objectKey) ||
           readValue(parser, "IIOPOT", "IIOPOperationTarget", nullptr, &operationTarget) ||
           readValue(parser, "SCTO", "SessionConnectTimeout", "0", &timeout);
  if (rc == 0) {
    // Just the first character counts: "1" switches LDAP on, while "0", "yes" or a missing value
    // leave it off.
    useLdap = ldap != nullptr && ldap[0] == '1';
    char *end = nullptr;
    unsigned long seconds = timeout != nullptr ? strtoul(timeout, &end, 10) : 0;
    // A timeout is taken only if the whole text is a number: "30" gives 30, while "30s", stopping
    // at the s, and an empty text give 0. With 0 the connect sends no timeout to the client.
    sessionConnectTimeout =
        end != nullptr && end != timeout && *end == '\0' ? (uint32_t)seconds : 0;
  }
  ramFree(ldap);
  ramFree(timeout);
  if (rc != 0) return 1;
  rc = makeConnection(window, completion, parser);
  // makeConnection returns 0 both for a connection and for a cancelled dialog. The flag tells them
  // apart, and is cleared once its news has been passed to the caller.
  if (cancelled) {
    cancelled = 0;
    if (cancelledOut != nullptr) *cancelledOut = 1;
    return 0;
  }
  if (cancelledOut != nullptr) *cancelledOut = 0;
  return rc;
}

// Lends out the keyword defaults made from the server's attributes. They stay owned by this
// object, are null before a successful connect, and are replaced by the next one.
int TarnfieldConnection::getDriverValueParser(VoValueParser **parser) {
  *parser = serverDefaults;
  return 0;
}

// The connect stage: asks for missing values, collects the logon texts, connects and
// authenticates, then reads version, capabilities and server defaults. From the creation of the
// list on, steps run only while ok holds, so cleanup has a single place at the end.
int TarnfieldConnection::makeConnection(void *window, uint16_t completion, VoValueParser *parser) {
  (void)window;
  bool dialog = completion == SQL_DRIVER_PROMPT;
  // The completing modes ask only for what the connect cannot do without. A host is needed in
  // either case; a port is needed without LDAP and a distinguished name with it.
  if (completion == SQL_DRIVER_COMPLETE || completion == SQL_DRIVER_COMPLETE_REQUIRED)
    dialog =
        isEmpty(host) || (!useLdap && isEmpty(port)) || (useLdap && isEmpty(distinguishedName));
  if (dialog && showConnectDialog(this) != 0) return 1;
  // A cancel counts as success here, with no connection made; initDriverValueParser turns it into
  // the caller's cancelled answer.
  if (cancelled) return 0;

  KTRN_AttrList *logon = nullptr;
  // A text of this connection, or (member null) one the framework keeps.
  struct LogonValue {
    // Address of a text this object owns, or null when the next two members are to be used.
    char **member;
    // Getter and setter for texts kept by the framework; adopt takes over the allocation it is
    // given.
    const char *(BaseConnection::*get)() const;
    void (BaseConnection::*adopt)(char *);
    // Key of the text in the logon list, the same one readBackLogonList looks for afterwards.
    int32_t id;
    const char *shortKey, *longKey;
  } const values[] = {{nullptr, &BaseConnection::getUserName, &BaseConnection::adoptUserName,
                       TWL_ATTR_UID, "UID", "LogonID"},
                      {nullptr, &BaseConnection::getPassword, &BaseConnection::adoptPassword,
                       TWL_ATTR_PWD, "PWD", "Password"},
                      {&hostUserId, nullptr, nullptr, TWL_ATTR_HOST_UID, "HUID", "HLogonID"},
                      {&hostPassword, nullptr, nullptr, TWL_ATTR_HOST_PWD, "HPWD", "HPassword"},
                      {&newPassword, nullptr, nullptr, TWL_ATTR_NEW_PWD, "NPWD", "NewPassword"}};
  // Reads a text from wherever it is kept, so the loop below treats both kinds alike.
  auto current = [this](const LogonValue &v) {
    return v.member != nullptr ? *v.member : (this->*v.get)();
  };
  // Fetches a missing logon text from the connection string and hands the new allocation to its
  // owner. A keyword that is absent is no error and leaves the text null.
  auto readLogonValue = [&](const LogonValue &v) {
    char *value = nullptr;
    if (readValue(parser, v.shortKey, v.longKey, nullptr, &value) != 0) return 1;
    if (v.member != nullptr)
      replaceText(v.member, value);
    else
      (this->*v.adopt)(value);
    return 0;
  };
  bool ok = KTRN_AttrList_Create(&logon) == 0;
  if (!ok) {
    addOdbcError(BASE_ERR_MEMORY, TWL_MSG_MEMORY);
    addOdbcError(BASE_ERR_GENERAL, TWL_MSG_ADMIN_SETUP);
  }
  for (const LogonValue &v : values) {
    if (!ok) break;
    // The string is consulted only for a text still null, so a value already set, for instance in
    // the dialog, wins over the keyword. A text still null after that is not put in the list.
    if (current(v) == nullptr && readLogonValue(v) != 0)
      ok = false;
    else if (current(v) != nullptr &&
             KTRN_AttrList_AddString(&logon, v.id, current(v)) == nullptr) {
      addOdbcError(BASE_ERR_MEMORY, TWL_MSG_MEMORY);
      ok = false;
    }
  }
  // Start from Unicode on every connect: an earlier session may have switched these three to the
  // application's code page. makeSession changes them again if the server names no encoding.
  clientTextCodePage = TWL_CLIENT_CP_UTF8;
  maxBytesPerChar = TWL_MAX_BYTES_UNICODE;
  charWireType = TWL_WIRE_TYPE_UNICODE;
  // The address of the logon list is passed on because the connect adds mechanisms to it and
  // authentication gets it too. It is read back just below.
  ok = ok &&
       MakeTarnfieldConnection(&clientConnection, completion, &logon, host, port, serverDataSource,
                               useLdap, distinguishedName, objectKey, operationTarget,
                               sessionConnectTimeout, applicationName, ENCODING_UTF8, 1) == 0;
  int userChanged = 0, passwordChanged = 0;
  ok = ok && readBackLogonList(logon, &userChanged, &passwordChanged) == 0;
  if (ok) {
    // The version is stored in the member, and everything that depends on it later, from describe
    // layouts to type lookup, compares that member.
    TSPProvide version{kTSP_PID_SERVERVERSION, INTEGER_LENGTH, TSP_PROVIDE_INTEGER, &serverVersion};
    ok = connectionProvide(PROVIDE_GET, &version) == 0;
    if (ok && serverVersion <= TWL_VERSION_BELOW_5_0) {
      addOdbcError(BASE_ERR_GENERAL, TWL_MSG_SERVER_TOO_OLD);
      ok = false;
    }
  }
  if (ok) {
    TSPProvide mask{kTSP_PID_SUPPORTEDTSPTYPES, INTEGER_LENGTH, TSP_PROVIDE_INTEGER,
                    &capabilityMask};
    TSPProvide packet{kTSP_PID_PACKETSIZE, INTEGER_LENGTH, TSP_PROVIDE_INTEGER, &packetSize};
    ok = connectionProvide(PROVIDE_GET, &mask) == 0 && connectionProvide(PROVIDE_GET, &packet) == 0;
  }
  // Defaults of a previous connect must not outlast it, even if this one fails. The parser goes
  // before the text it was built from.
  delete serverDefaults;
  serverDefaults = nullptr;
  delete serverDefaultsText;
  serverDefaultsText = nullptr;
  if (ok) {
    // The request holds the 14 default attributes and, in the last slot, the logon methods, so one
    // round trip answers both.
    int32_t ids[kServerAttributeCount + 1];
    for (size_t i = 0; i < kServerAttributeCount; i++) ids[i] = kServerAttributes[i].id;
    ids[kServerAttributeCount] = TWL_ATTR_LOGON_METHODS;
    KTRN_AttrList *answer = nullptr;
    ok = queryServerDataSource(ids, kServerAttributeCount + 1, &answer) == 0 &&
         parseDefaults(answer) == 0;
    KTRN_AttrList_Destroy(answer);
  }
  // A user name that authentication changed is kept as a pending value too. A null copy counts as
  // failure only if there was a name to copy.
  if (ok && userChanged) {
    replaceText(&pendingUserId, ramAllocStr(getUserName()));
    ok = pendingUserId != nullptr || getUserName() == nullptr;
  }
  if (ok && passwordChanged) {
    replaceText(&pendingPassword, ramAllocStr(getPassword()));
    ok = pendingPassword != nullptr || getPassword() == nullptr;
  }
  KTRN_AttrList_Destroy(logon);
  // A failure after the handle was obtained gives it back here. Clearing the handle matters,
  // because setToAllocatedState disconnects whatever is non-zero.
  if (!ok && clientConnection != 0) {
    TqDisconnect(clientConnection);
    clientConnection = 0;
  }
  return ok ? 0 : 1;
}

// Takes over what the logon list holds after authentication, which may differ from what was put
// in. The two flags are set only for the user name and password; the host texts are replaced
// without notice to the caller.
int TarnfieldConnection::readBackLogonList(KTRN_AttrList *list, int *userChanged,
                                           int *passwordChanged) {
  // Returns the text stored in the list, or null if the key is missing or its value is not a
  // string. The pointer is good only while the list lives, so texts to be kept are copied.
  auto text = [list](int32_t id) -> const char * {
    KTRN_KeyVal *v = KTRN_AttrList_Find(list, id);
    return v != nullptr && KTRN_KeyVal_GetType(v) == KTRN_TYPE_STRING ? KTRN_KeyVal_GetString(v)
                                                                      : nullptr;
  };
  // Copies first and replaces second: without memory the old text stays and the caller gets false.
  auto take = [](char **member, const char *value) {
    char *copy = ramAllocStr(value);
    if (copy == nullptr) return false;
    replaceText(member, copy);
    return true;
  };
  // The same for texts the framework keeps, where adopt takes over the copy.
  auto adopt = [this](void (BaseConnection::*set)(char *), const char *value) {
    char *copy = ramAllocStr(value);
    if (copy == nullptr) return false;
    (this->*set)(copy);
    return true;
  };
  // The first text must not be null; a null second text counts as different, so a value that was
  // missing before is picked up.
  auto differs = [](const char *a, const char *b) { return b == nullptr || strcmp(a, b) != 0; };
  const char *uid = text(TWL_ATTR_UID), *pwd = text(TWL_ATTR_PWD);
  const char *huid = text(TWL_ATTR_HOST_UID), *hpwd = text(TWL_ATTR_HOST_PWD);
  const char *npwd = text(TWL_ATTR_NEW_PWD);
  if (uid != nullptr && differs(uid, getUserName())) {
    if (!adopt(&BaseConnection::adoptUserName, uid)) return 1;
    *userChanged = 1;
  }
  if (pwd != nullptr && differs(pwd, getPassword())) {
    if (!adopt(&BaseConnection::adoptPassword, pwd)) return 1;
    *passwordChanged = 1;
  }
  if (huid != nullptr && differs(huid, hostUserId) && !take(&hostUserId, huid)) return 1;
  if (hpwd != nullptr && !take(&hostPassword, hpwd)) return 1;
  // After a password change the new password becomes the current one, for the user, the host or
  // both, depending on which passwords were in the list. With PWD "old" and NPWD "new",
  // getPassword() answers "new" and passwordChanged is 1. This has to come after the plain copies
  // above, which would otherwise put the old text back.
  if (npwd != nullptr) {
    if (pwd != nullptr) {
      if (!adopt(&BaseConnection::adoptPassword, npwd)) return 1;
      *passwordChanged = 1;
    }
    if (hpwd != nullptr && !take(&hostPassword, npwd)) return 1;
  }
  return 0;
}

// Asks the server for a set of attributes over an admin handle opened on the existing client
// connection. On success the caller owns the answer list and must destroy it; on failure the list
// is null and the diagnostics are already recorded.
int TarnfieldConnection::queryServerDataSource(const int32_t *ids, size_t count,
                                               KTRN_AttrList **answer) {
  *answer = nullptr;
  KTADM_AdminHandle *admin = nullptr;
  if (Admin_AllocRemote(&admin) != KTADM_RC_OK) {
    addOdbcError(BASE_ERR_GENERAL, TWL_MSG_ADMIN_SETUP);
    return 1;
  }
  LIST_Handle *batch = nullptr;
  KTRN_AttrList *request = nullptr;
  // Needs a connected client handle, which is why MakeTarnfieldConnection calls this after
  // TqDoConnect.
  int32_t rc = Admin_OpenRemote2(admin, clientConnection, KTADM_CLIENT_DRIVER);
  if (rc == KTADM_RC_OK) rc = Admin_AllocBatch(admin, &batch);
  bool ok = rc == KTADM_RC_OK;
  if (!ok) processTarnfieldAdminDiags(admin, rc);
  if (ok) {
    bool made = KTRN_AttrList_Create(&request) == 0 && KTRN_AttrList_Create(answer) == 0;
    for (size_t i = 0; made && i < count; i++)
      made = KTRN_AttrList_AddInteger(&request, TWL_ATTR_REQUEST, ids[i]) != nullptr;
    if (!made) {
      addOdbcError(BASE_ERR_MEMORY, TWL_MSG_MEMORY);
      addOdbcError(BASE_ERR_GENERAL, TWL_MSG_ADMIN_SETUP);
      ok = false;
    }
  }
  if (ok) {
    // The lookup is put into the batch and Admin_Send carries it out, so request and answer must
    // stay alive until the send has returned.
    rc = Admin_Connection_FindKeyValues(admin, batch, request, answer);
    if (rc == KTADM_RC_OK) rc = Admin_Send(admin, batch);
    if (rc != KTADM_RC_OK) {
      processTarnfieldAdminDiags(admin, rc);
      ok = false;
    }
  }
  // The batch belongs to the admin handle and is released before that handle is closed.
  if (batch != nullptr) Admin_FreeBatch(admin, batch);
  KTRN_AttrList_Destroy(request);
  Admin_Close(admin);
  // A half-filled answer is not handed out. With the pointer cleared, callers can destroy it
  // without looking at the result.
  if (!ok) {
    KTRN_AttrList_Destroy(*answer);
    *answer = nullptr;
  }
  return ok ? 0 : 1;
}

// Turns the attribute answer into the logon method bits and a keyword text that a value parser can
// read like a connection string. DB "sales" and WA 5, for example, give "DB=sales;WA=5;;". What it
// has created when it fails stays in the members and is freed by the next connect or by
// freeConnectValues.
int TarnfieldConnection::parseDefaults(KTRN_AttrList *answer) {
  logonMethods = 0;
  serverDefaultsText = new VoString();
  if (serverDefaultsText == nullptr) return 1;
  VoString &text = *serverDefaultsText;
  bool ok = text.initialize("") == 0;
  for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(answer); ok && v != nullptr;
       v = KTRN_AttrList_GetNext(answer, v)) {
    int32_t id = KTRN_KeyVal_GetKey(v), type = KTRN_KeyVal_GetType(v);
    // Logon methods are not keywords. The attribute may come several times, and each recognised
    // form adds its bit; a value that is no string is read as empty and adds none.
    if (id == TWL_ATTR_LOGON_METHODS) {
      const char *method = type == KTRN_TYPE_STRING ? KTRN_KeyVal_GetString(v) : "";
      if (strcasecmp(method, kLogonByDbUser) == 0)
        logonMethods |= TWL_LOGON_DBUID_DBPWD;
      else if (strcasecmp(method, kLogonByUser) == 0)
        logonMethods |= TWL_LOGON_UID_PWD;
      continue;
    }
    // An attribute the table does not know, or one with an unexpected type, costs only that
    // default: a warning names its id and the connect goes on.
    const ServerAttribute *known = nullptr;
    for (const ServerAttribute &a : kServerAttributes)
      if (a.id == id) known = &a;
    if (known == nullptr) {
      addOdbcWarning(BASE_ERR_GENERAL_WARNING, TWL_MSG_UNKNOWN_ATTRIBUTE) << id;
    } else if (known->type != type) {
      addOdbcWarning(BASE_ERR_GENERAL_WARNING, TWL_MSG_ATTRIBUTE_TYPE) << id;
    } else {
      // The table has just strings and integers, so a known type that is not a string can be
      // appended as a number.
      ok = text.concat(known->key) == 0 && text.concat('=') == 0 &&
           (type == KTRN_TYPE_STRING ? text.concat(KTRN_KeyVal_GetString(v))
                                     : text.concat(KTRN_KeyVal_GetInteger(v))) == 0 &&
           text.concat(';') == 0;
    }
  }
  // A closing semicolon is added even if no attribute was taken, so the parser's text is never
  // empty.
  ok = ok && text.concat(';') == 0;
  if (ok) {
    serverDefaults = new VoValueParser(text, ';', nullptr, 0);
    ok = serverDefaults != nullptr && serverDefaults->initialize() == 0;
  }
  return ok ? 0 : 1;
}

// Allocates the client handle, sets the connection up, connects, checks the server and
// authenticates. Apart from an allocation failure the handle is left in place on error, and the
// caller has to disconnect it. With report 0, client diagnostics are not collected and success
// with information simply counts as success.
int TarnfieldConnection::MakeTarnfieldConnection(int16_t *handle, uint16_t completion,
                                                 KTRN_AttrList **logonList, const char *hostName,
                                                 const char *portText, const char *serverDsn,
                                                 int ldap, const char *dn, const char *key,
                                                 const char *target, uint32_t connectTimeout,
                                                 const char *appName, int encodingKind,
                                                 int report) {
  if (TqAllocConnect(handle) != TQ_SUCCESS) {
    // No handle exists yet, so there are no client diagnostics to fetch and the errors are added
    // by hand. The handle is set to 0 so that the caller does not try to disconnect.
    addOdbcError(BASE_ERR_GENERAL, TWL_MSG_ALLOC_CONNECT);
    addOdbcError(BASE_ERR_MEMORY, TWL_MSG_MEMORY);
    *handle = 0;
    return 1;
  }
  int16_t c = *handle;
  // Judges one client call. When reporting, the diagnostics decide whether a result other than
  // plain success may be passed over.
  auto handled = [&](int32_t result) {
    if (result == TQ_SUCCESS) return true;
    if (!report) return result == TQ_SUCCESS_WITH_INFO;
    return processTarnfieldDiags(this, c, TWL_LEVEL_CONNECTION, 1) == TWL_DIAGS_GO_ON;
  };
  // The connect itself: a server that cannot be reached answers 08001.
  auto connected = [&](int32_t result) {
    if (result == TQ_SUCCESS) return true;
    if (!report) return result == TQ_SUCCESS_WITH_INFO;
    return processTarnfieldConnectDiags(this, c) == TWL_DIAGS_GO_ON;
  };
  // Sets one value on the connection. The record's pointer is not const because gets use it too,
  // hence the cast.
  auto set = [&](int32_t id, int16_t type, const void *value, int32_t length) {
    TSPProvide p{id, length, type, const_cast<void *>(value)};
    return handled(TqProvide(c, TWL_LEVEL_CONNECTION, PROVIDE_SET, 1, &p, 0));
  };
  auto setInt = [&](int32_t id, int32_t value) {
    return set(id, TSP_PROVIDE_INTEGER, &value, INTEGER_LENGTH);
  };
  // A missing text counts as done and is not sent, so the client keeps its own setting. The length
  // leaves out the terminator.
  auto setText = [&](int32_t id, const char *text) {
    return text == nullptr || set(id, TSP_PROVIDE_STRING, text, (int32_t)strlen(text));
  };
  // UTF-8 is the starting value, so only the other kinds need a branch. A kind that is neither
  // UTF-16 nor UTF-8 takes the application's code page name, cut to 256 characters if longer.
  char encoding[PID_ENCODING_TEXT + 1] = "UTF-8";
  if (encodingKind == ENCODING_UTF16)
    strcpy(encoding, "UTF-16LE");
  else if (encodingKind != ENCODING_UTF8)
    snprintf(encoding, sizeof encoding, "%s", getAnsiCodePageName());
  // The settings must be on the handle before TqDoConnect, which stands last; the chain ends at
  // the first one refused, so no connect is tried with half of them. An empty data source name and
  // a timeout of 0 are left out rather than sent.
  bool ok =
      setInt(kTSP_PID_CLIENTVERSION, CLIENT_VERSION) && setInt(kTSP_PID_CLIENTTYPE, CLIENT_TYPE) &&
      setInt(kTSP_PID_SUPPORTEDTSPTYPES, ALL_TSP_TYPES) && setText(kTSP_PID_HOST, hostName) &&
      setText(kTSP_PID_PORT, portText) &&
      (isEmpty(serverDsn) || setText(kTSP_PID_DATASOURCENAME, serverDsn)) &&
      setText(kTSP_PID_APPLICATIONNAME, appName != nullptr ? appName : kDefaultApplication) &&
      setText(kTSP_PID_LDAPDN, dn) && setInt(kTSP_PID_LDAP, ldap ? 1 : 0) &&
      setText(kTSP_PID_IIOPOBJECTKEY, key) && setText(kTSP_PID_IIOPOPERATIONTARGET, target) &&
      (connectTimeout == 0 || setInt(kTSP_PID_SESSIONCONNECTTIMEOUT, (int32_t)connectTimeout)) &&
      setText(kTSP_PID_CORE_ENCODING, encoding) && connected(TqDoConnect(c));
  if (ok) {
    TSPProvide version{kTSP_PID_SERVERVERSION, INTEGER_LENGTH, TSP_PROVIDE_INTEGER, &serverVersion};
    ok = handled(TqProvide(c, TWL_LEVEL_CONNECTION, PROVIDE_GET, 1, &version, 0));
    // A server at or below the limit is refused before authentication, so no logon data is sent to
    // it.
    if (ok && serverVersion <= TWL_VERSION_BELOW_5_0) {
      addOdbcError(BASE_ERR_GENERAL, TWL_MSG_SERVER_TOO_OLD);
      ok = false;
    }
  }
  if (ok) {
    int32_t type = 0;
    TSPProvide serverType{kTSP_PID_SERVERTYPE, INTEGER_LENGTH, TSP_PROVIDE_INTEGER, &type};
    ok = handled(TqProvide(c, TWL_LEVEL_CONNECTION, PROVIDE_GET, 1, &serverType, 0));
    // The type is a bit mask: other bits may be set as well, but the required one must be among
    // them.
    if (ok && !(type & SERVER_TYPE_REQUIRED)) {
      addOdbcError(BASE_ERR_GENERAL, TWL_MSG_SERVER_TYPE);
      ok = false;
    }
  }
  // The mechanisms the server offers are added to the logon list, where TqAuthenticate finds them.
  // This therefore has to happen between connect and authentication.
  if (ok) {
    const int32_t mechanisms[] = {TWL_ATTR_MECHANISMS};
    KTRN_AttrList *answer = nullptr;
    ok = queryServerDataSource(mechanisms, 1, &answer) == 0;
    for (KTRN_KeyVal *v = ok ? KTRN_AttrList_Find(answer, TWL_ATTR_MECHANISMS) : nullptr;
         ok && v != nullptr; v = KTRN_AttrList_FindNext(answer, TWL_ATTR_MECHANISMS, v)) {
      // Entries that are not strings are passed over; for the rest, the list gets one entry per
      // mechanism.
      if (KTRN_KeyVal_GetType(v) != KTRN_TYPE_STRING) continue;
      if (KTRN_AttrList_AddString(logonList, TWL_ATTR_MECHANISMS, KTRN_KeyVal_GetString(v)) ==
          nullptr) {
        addOdbcError(BASE_ERR_MEMORY, TWL_MSG_MEMORY);
        ok = false;
      }
    }
    KTRN_AttrList_Destroy(answer);
  }
  if (ok) {
    // Prompt level for the client: 2 to ask in any case, 1 for the completing modes, 0 for no
    // prompt.
    int16_t prompt =
        completion == SQL_DRIVER_PROMPT                                                   ? 2
        : completion == SQL_DRIVER_COMPLETE || completion == SQL_DRIVER_COMPLETE_REQUIRED ? 1
                                                                                          : 0;
    // The list goes in by address, and readBackLogonList later takes user names and passwords from
    // it.
    ok = handled(TqAuthenticate(c, prompt, logonList));
  }
  return ok ? 0 : 1;
}

// ---------------------------------------------------------------- logon

int TarnfieldConnection::connectLogon() { return makeSession(nullptr, SQL_DRIVER_NOPROMPT); }

// Decides whether makeSession must ask the user. Prompting mode asks as soon as there is something
// to ask for; the completing modes ask when a logon method the server named lacks one of its two
// texts; other modes do not ask.
int TarnfieldConnection::needsLogonDialog(uint16_t completion) const {
  if (completion == SQL_DRIVER_PROMPT) return logonMethods != 0;
  if (completion != SQL_DRIVER_COMPLETE && completion != SQL_DRIVER_COMPLETE_REQUIRED) return 0;
  if ((logonMethods & TWL_LOGON_UID_PWD) && (isEmpty(getUserName()) || isEmpty(getPassword())))
    return 1;
  if ((logonMethods & TWL_LOGON_DBUID_DBPWD) && (isEmpty(dbUserId) || isEmpty(dbPassword)))
    return 1;
  // makeSession sets the database bit when a name is present, even an empty one, so this catches a
  // database keyword given without a value.
  return (logonMethods & TWL_LOGON_DATABASE) && isEmpty(getDatabaseName());
}

// The logon stage: logs on over the connected client handle, settles the character sets, then
// collects session information and types. The order is binding, because reading types needs the
// bytes per character and the later flags need the provide values. A failure after the logon ends
// the session but keeps the client connection.
int TarnfieldConnection::makeSession(void *window, uint16_t completion) {
  (void)window;
  // The database counts as one more thing to log on with. It must be noted before needsLogonDialog
  // looks at the bits.
  if (getDatabaseName() != nullptr) logonMethods |= TWL_LOGON_DATABASE;
  if (needsLogonDialog(completion) && showLogonDialog(this) != 0) return 1;
  // As in makeConnection, a cancelled dialog returns 0 with no session opened.
  if (cancelled) return 0;

  KTRN_AttrList *list = nullptr;
  // A null text is left out and counts as success, so false here means that memory ran out.
  auto add = [&list](int32_t id, const char *value) {
    return value == nullptr || KTRN_AttrList_AddString(&list, id, value) != nullptr;
  };
  bool ok = KTRN_AttrList_Create(&list) == 0;
  // If the server accepts both forms, the user id and password are sent and the database user's
  // pair is not.
  if (ok && (logonMethods & TWL_LOGON_UID_PWD))
    ok = add(TWL_ATTR_UID, getUserName()) && add(TWL_ATTR_PWD, getPassword());
  else if (ok && (logonMethods & TWL_LOGON_DBUID_DBPWD))
    ok = add(TWL_ATTR_DB_UID, dbUserId) && add(TWL_ATTR_DB_PWD, dbPassword);
  ok = ok && add(TWL_ATTR_DATABASE, getDatabaseName());
  if (!ok) {
    addOdbcError(BASE_ERR_MEMORY, TWL_MSG_MEMORY);
    addOdbcError(BASE_ERR_GENERAL, TWL_MSG_ADMIN_SETUP);
  }
  // On success the new session handle is in the member, and the calls below work on it.
  ok = ok && verbResult(TqLogon(clientConnection, list, &session), clientConnection,
                        TWL_LEVEL_CONNECTION) == 0;
  KTRN_AttrList_Destroy(list);
  if (ok) markLoggedOn();

  // Character sets of the session.
  if (ok) {
    const char *name = getAnsiCodePageName();
    // Tells the client which character set the application uses, then asks which one the database
    // has.
    TSPProvide local{PID_LOCAL_CODEPAGE, (int32_t)strlen(name), TSP_PROVIDE_STRING, (void *)name};
    char dbms[PID_ENCODING_TEXT + 1] = "";
    TSPProvide encoding{kTSP_PID_DBMS_ENCODING, PID_ENCODING_TEXT, TSP_PROVIDE_STRING, dbms};
    ok = connectionProvide(PROVIDE_SET, &local) == 0 &&
         connectionProvide(PROVIDE_GET, &encoding) == 0;
    ramFree(serverCodePageName);
    serverCodePageName = nullptr;
    // The name is kept for checkServerText. If the server gives none, the member stays null and
    // that check is skipped.
    if (ok && dbms[0] != '\0' && (serverCodePageName = ramAllocStr(dbms)) == nullptr) {
      addOdbcError(BASE_ERR_MEMORY, TWL_MSG_MEMORY);
      ok = false;
    }
    // With no database encoding there is nothing to convert to, so the session runs in the
    // application's code page at one byte per character. The three members must change together,
    // since text conversion and parameter types rely on them agreeing.
    if (ok && dbms[0] == '\0') {
      TSPProvide core{kTSP_PID_CORE_ENCODING, (int32_t)strlen(name), TSP_PROVIDE_STRING,
                      (void *)name};
      ok = connectionProvide(PROVIDE_SET, &core) == 0;
      clientTextCodePage = TWL_CLIENT_CP_APPLICATION;
      maxBytesPerChar = 1;
      charWireType = TWL_WIRE_TYPE_CODE_PAGE;
    }
    if (ok && twas != 0) {
      TSPProvide t{kTSP_PID_TRANSLITERATIONWORKAROUND, INTEGER_LENGTH, TSP_PROVIDE_INTEGER, &twas};
      ok = connectionProvide(PROVIDE_SET, &t) == 0;
    }
    if (ok) {
      // Read after the character sets are settled. The value replaces the assumed bytes per
      // character, and collectTypeInfo needs it for the distance between fetched texts.
      TSPProvide size{PID_TRANSLIT_SIZE, INTEGER_LENGTH, TSP_PROVIDE_INTEGER, &maxBytesPerChar};
      ok = connectionProvide(PROVIDE_GET, &size) == 0;
    }
  }

  // Session information.
  if (ok) {
    struct Part {
      const ProvideEntry *entries;
      size_t count;
      // Lowest server version that gets this part; 0 lets every server pass.
      int32_t from;
    } const parts[] = {{kBaseProvides, countOf(kBaseProvides), 0},
                       {kProvides53, countOf(kProvides53), TWL_VERSION_5_3},
                       {kProvides54, countOf(kProvides54), TWL_VERSION_5_4},
                       {kProvides55, countOf(kProvides55), TWL_VERSION_5_5}};
    // Records of an earlier session are dropped before the count is reset, since their buffers are
    // found through that count.
    freeProvides(provides, provideCount);
    provideCount = 0;
    // Room for the longest list: 131 base records plus 1, 6 and 1 from the version tables make
    // 139, hence the 8. A row added to one of those three tables needs this number raised. The
    // memory is zeroed, so the value pointers start out null.
    provides = (TSPProvide *)ramAllocZ(sizeof(TSPProvide) * (countOf(kBaseProvides) + 8));
    ok = provides != nullptr;
    for (const Part &p : parts) {
      if (!ok || serverVersion < p.from) continue;
      for (size_t i = 0; i < p.count; i++) {
        TSPProvide &r = provides[provideCount++];
        r.id = p.entries[i].id;
        r.type = p.entries[i].textLength != 0 ? TSP_PROVIDE_STRING : TSP_PROVIDE_INTEGER;
        // For a string this is the room without the terminator, for an integer the 4 bytes of an
        // int32_t.
        r.length = p.entries[i].textLength != 0 ? p.entries[i].textLength : INTEGER_LENGTH;
      }
    }
    // alignAutocommit compares with a value that collectConnectionInfo fetches, so it cannot come
    // earlier.
    ok = ok && defineDescribeCursor() == 0 && collectConnectionInfo() == 0 &&
         alignAutocommit() == 0 && collectTypeInfo() == 0;
  }
  if (ok) {
    TSPProvide *r = nullptr;
    auto integer = [this](int32_t id) { return provideInteger(id); };
    if (getProvideInfo(kRSRVC_PID_IDENTIFIER_QUOTE_CHAR, &r) == 0 && r != nullptr) {
      // Only the first character of the answer is used. A blank, by which ODBC says that
      // identifiers cannot be quoted, and an empty answer add nothing.
      char q = ((const char *)r->value)[0];
      if (q != ' ' && q != '\0') addServerQuoteChar(q);
    }
    // A longest catalog name of 0 is read as no catalog support.
    catalogsSupported = integer(kRSRVC_PID_MAX_CATALOG_NAME_LEN) != 0;
    keysetSize = integer(kRSRVC_PID_KEYSETSIZE);
    // A keyset size of 0 means that the server has no keysets, and then name and options are not
    // looked up.
    keysetsSupported = keysetSize != 0;
    if (keysetsSupported) {
      keysetOptions = integer(kRSRVC_PID_KEYSETOPTIONS);
      if (getProvideInfo(kRSRVC_PID_KEYSETNAME, &r) == 0 && r != nullptr) {
        replaceText(&keysetName, ramAllocStr((const char *)r->value));
        ok = keysetName != nullptr;
      }
    }
    // Below 5.3 this value was not requested, so it is taken as unsupported. The parameter layout
    // is defined only for a server that can describe parameters.
    describeParamSupported =
        serverVersion >= TWL_VERSION_5_3 ? integer(kRSRVC_PID_DESCRIBE_PARAMETER) : 0;
    if (ok && describeParamSupported != 0) ok = defineDescribeParam() == 0;
    if (ok && serverVersion >= TWL_VERSION_5_4 &&
        getProvideInfo(kRSRVC_PID_DEFAULT_DESCRIBEPARAM_ENCODING, &r) == 0 && r != nullptr) {
      replaceText(&describeParamEncoding, ramAllocStr((const char *)r->value));
      ok = describeParamEncoding != nullptr;
    }
    // The value -1 means not known yet; isTypeUnsigned then builds the mask from the type table on
    // first use.
    unsignedTypes = serverVersion >= TWL_VERSION_5_5 ? integer(PID_UNSIGNED_TYPES) : -1;
  }
  // Ends the session if a step after the logon failed. The client connection is left to the
  // caller.
  if (!ok && session != 0) {
    TqLogoff(session);
    session = 0;
    markLoggedOff();
  }
  return ok ? 0 : 1;
}

// Gives each record a zeroed buffer and fetches the values in one call. A string gets one byte
// more than its stated length, so a value that fills its room still ends in a zero. Buffers
// allocated before a failure remain in the records and are freed with them.
int TarnfieldConnection::collectConnectionInfo() {
  for (int32_t i = 0; i < provideCount; i++) {
    TSPProvide &r = provides[i];
    ramFree(r.value);
    r.value =
        ramAllocZ(r.type == TSP_PROVIDE_STRING ? (size_t)r.length + 1 : (size_t)INTEGER_LENGTH);
    if (r.value == nullptr) return 1;
  }
  return verbResult(TqProvide(session, TWL_LEVEL_SESSION, PROVIDE_GET, provideCount, provides, 0),
                    session, TWL_LEVEL_SESSION);
}

// A session starts in the connection's autocommit mode (on unless the
// application switched it off): a server that answers otherwise, or holds
// no value, is told, so that the attribute's answer, the framework's
// transaction handling and the server agree.
int TarnfieldConnection::alignAutocommit() {
  // Anything but an explicit off counts as on, so the comparison below has just 0 and 1 to deal
  // with.
  int32_t wanted = getAutocommit() == SQL_AUTOCOMMIT_OFF ? 0 : 1;
  TSPProvide *record = nullptr;
  if (getProvideInfo(kRSRVC_PID_AUTOCOMMIT, &record) != 0) return 1;
  // The server's answer is reduced to 0 or 1 first, since any non-zero number means on. If on is
  // wanted and the answer is 0, the option is set to 1.
  if (record == nullptr || (provideInteger(kRSRVC_PID_AUTOCOMMIT) != 0 ? 1 : 0) == wanted) return 0;
  return setConnectOption(SQL_ATTR_AUTOCOMMIT, wanted, 0);
}

namespace {

// Items of a describe layout for a server version; the record length is
// where the first item left out would start (the whole record when none).
template <size_t N>
int32_t describeItems(const DescribeItemDef (&entries)[N], int32_t version, size_t recordSize,
                      TqDescribeItem *items, int32_t *count) {
  *count = 0;
  // Starts at the full record and shrinks to the lowest offset among the items left out. A member
  // the server would not fill is thus outside the length it is told.
  size_t length = recordSize;
  for (const DescribeItemDef &s : entries) {
    if (version < s.from) {
      if (s.offset < length) length = s.offset;
      continue;
    }
    // Items are packed without gaps: one that is left out takes no slot, and count tells how many
    // were written.
    TqDescribeItem &item = items[(*count)++];
    item.id = s.id;
    // Texts get a fixed room of TWL_DESCRIBE_TEXT, numbers 4 bytes.
    item.length = s.text ? (int32_t)TWL_DESCRIBE_TEXT : (int32_t)INTEGER_LENGTH;
    item.type = (int16_t)(s.text ? TSP_PROVIDE_STRING : TSP_PROVIDE_INTEGER);
    item.offset = (int32_t)s.offset;
  }
  return (int32_t)length;
}

}  // namespace

// The size of the item array comes from the table, so there is room even if the server's version
// admits every row. Needs an open session and serverVersion already read.
template <size_t N>
int TarnfieldConnection::defineLayout(int16_t kind, const DescribeItemDef (&entries)[N],
                                      size_t recordSize) {
  TqDescribeItem items[N];
  int32_t count = 0;
  int32_t length = describeItems(entries, serverVersion, recordSize, items, &count);
  return verbResult(TqDefineDescribe(session, kind, count, items, length), session,
                    TWL_LEVEL_SESSION);
}

int TarnfieldConnection::defineDescribeCursor() {
  return defineLayout(TWL_DESCRIBE_CURSOR, kCursorItems, sizeof(DescribeCursorStruct));
}

int TarnfieldConnection::defineDescribeParam() {
  return defineLayout(TWL_DESCRIBE_PARAM, kParamItems, sizeof(DescribeParamStruct));
}

// Loads the type table for servers below 5.5. From 5.5 on, findTypeInfo builds entries one by one
// from column descriptions, so nothing is fetched here.
int TarnfieldConnection::collectTypeInfo() {
  if (serverVersion >= TWL_VERSION_5_5) return 0;
  int16_t statement = 0;
  if (verbResult(TqOpen(session, nullptr, &statement), session, TWL_LEVEL_SESSION) != 0) return 1;
  int rc = collectTypeInfo(statement);
  // The statement is closed even if reading failed, and a failing close turns a good result into
  // an error.
  if (verbResult(TqClose(statement), statement, TWL_LEVEL_STATEMENT) != 0) rc = 1;
  return rc;
}

// Runs the type-information request on an open statement and copies the rows into the framework's
// type table. The values are read from the client's buffers, found through the variable
// descriptions, and the texts are copied into memory this object owns.
int TarnfieldConnection::collectTypeInfo(int16_t statement) {
  TqVarDef defs[TYPE_COLUMNS + 1];
  // Zeroed, so the columns carry no data address of their own; only the input parameter in the
  // last slot is given one.
  memset(defs, 0, sizeof defs);
  for (int i = 0; i < TYPE_COLUMNS; i++) {
    defs[i].ordinal = (int16_t)(i + 1);
    defs[i].kind = TSP_VAR_COLUMN;
    defs[i].type = kTypeColumnTypes[i];
    // Texts are bound at 128 characters; in the fetched buffer each of them takes that many times
    // maxBytesPerChar bytes.
    defs[i].size = kTypeColumnTypes[i] == TSP_TYPE_STRING  ? TYPE_TEXT_CHARS
                   : kTypeColumnTypes[i] == TSP_TYPE_INT32 ? INTEGER_LENGTH
                                                           : (int32_t)sizeof(int16_t);
  }
  // The request's one parameter. Its value 0 is SQL_ALL_TYPES in ODBC, which asks for the whole
  // list rather than one type.
  int16_t allTypes = 0;
  int32_t allTypesLength = sizeof allTypes, allTypesIndicator = 0;
  TqVarDef &input = defs[TYPE_COLUMNS];
  input.ordinal = 1;
  input.kind = TSP_VAR_INPUT;
  input.type = TSP_TYPE_INT16;
  input.size = sizeof allTypes;
  input.data = &allTypes;
  input.length = &allTypesLength;
  input.indicator = &allTypesIndicator;
  input.sqlType = SQL_SMALLINT;
  input.precision = TYPE_PARAM_PRECISION;
  int32_t rows = 0;
  // Definition, execution and fetch build on one another; the first that fails has its diagnostics
  // recorded and ends the method before the old type table is touched.
  if (verbResult(TqExtendedDefine(statement, TYPE_COLUMNS + 1, defs), statement,
                 TWL_LEVEL_STATEMENT) != 0 ||
      verbResult(TqExecRSN(statement, RSN_TYPE_INFO, 0), statement, TWL_LEVEL_STATEMENT) != 0 ||
      verbResult(TqFetch(statement, CL_FETCH_BLOCK, &rows), statement, TWL_LEVEL_STATEMENT) != 0)
    return 1;
  TqVarDesc desc[TYPE_COLUMNS];
  for (int i = 0; i < TYPE_COLUMNS; i++) {
    memset(&desc[i], 0, sizeof desc[i]);
    desc[i].kind = TSP_VAR_COLUMN;
    // Gives the addresses of the data, length and indicator arrays that the readers below index by
    // row.
    if (verbResult(TqGetVarDef(statement, &desc[i], defs[i].id), statement, TWL_LEVEL_STATEMENT) !=
        0)
      return 1;
  }
  // Also empties the type strings, so that a reload numbers them from the base again.
  freeTypeInfo();
  // No rows is a valid answer and leaves the table empty.
  if (rows <= 0) return 0;
  BaseTypeInfo *table = allocTypeTable((size_t)rows);
  if (table == nullptr) return 1;
  // Distance in bytes from one row's text to the next. With 3 bytes per character it is 128 * 3 =
  // 384, so row 2 starts at byte 768.
  const size_t textStride = (size_t)TYPE_TEXT_CHARS * (size_t)maxBytesPerChar;
  auto isNull = [&](int c, int32_t row) {
    // A negative indicator marks NULL. If the client gives no indicator array, the column is taken
    // to have a value in every row.
    return desc[c].indicator != nullptr && desc[c].indicator[row] < 0;
  };
  auto int16At = [&](int c, int32_t row) -> int16_t {
    return isNull(c, row) ? 0 : ((const int16_t *)desc[c].data)[row];
  };
  // A new owned text of a column (null for NULL), through the translation
  // library when one is loaded.
  auto textAt = [&](int c, int32_t row, bool *failed, bool translate = true) -> char * {
    if (isNull(c, row)) return nullptr;
    const char *start = (const char *)desc[c].data + textStride * (size_t)row;
    // Uses the client's length if there is one, and otherwise looks for a terminator no further
    // than this row's slot. The limit below keeps a larger length from reaching into the next row.
    size_t n = desc[c].length != nullptr ? (size_t)desc[c].length[row] : strnlen(start, textStride);
    if (n > textStride) n = textStride;
    char *copy = ramAllocStr(start, n);
    if (copy != nullptr && translate && hasTranslateLib()) {
      char *translated = applyToDriver(copy, getConverter());
      ramFree(copy);
      copy = translated;
    }
    // The null result of a failure looks like that of a NULL column, so the flag is what tells
    // them apart.
    if (copy == nullptr) *failed = true;
    return copy;
  };
  // Stores a text in the type string array and returns its number, or 0 for NULL. The text is
  // fetched untranslated because addToTypeStringsArray does a translation of its own.
  auto resourceAt = [&](int c, int32_t row, bool *failed) -> uint16_t {
    if (isNull(c, row)) return 0;
    char *text = textAt(c, row, failed, false);
    if (text == nullptr) return 0;
    uint16_t number = 0;
    if (addToTypeStringsArray(text, strlen(text), &number) != 0) *failed = true;
    ramFree(text);
    return number;
  };
  bool failed = false;
  for (int32_t row = 0; row < rows && !failed; row++) {
    BaseTypeInfo &t = table[row];
    // The row is marked as filled before its texts are made, so that a row left half done by a
    // failure is already among the marked ones.
    markTypeRowsFilled((uint16_t)(row + 1));
    t.typeName = textAt(COL_TYPE_NAME, row, &failed);
    t.dataType = int16At(COL_DATA_TYPE, row);
    t.columnSize =
        isNull(COL_COLUMN_SIZE, row) ? 0 : ((const int32_t *)desc[COL_COLUMN_SIZE].data)[row];
    // The server's size is overridden for approximate types: 7 digits for REAL and 15 for FLOAT
    // and DOUBLE.
    if (t.dataType == SQL_REAL) t.columnSize = REAL_COLUMN_SIZE;
    if (t.dataType == SQL_FLOAT || t.dataType == SQL_DOUBLE) t.columnSize = DOUBLE_COLUMN_SIZE;
    t.literalPrefix = textAt(COL_LITERAL_PREFIX, row, &failed);
    t.literalSuffix = textAt(COL_LITERAL_SUFFIX, row, &failed);
    // With mawcp set, a timestamp type gets no create-parameter text.
    if (!(mawcp && t.dataType == SQL_TYPE_TIMESTAMP))
      t.createParams = resourceAt(COL_CREATE_PARAMS, row, &failed);
    t.nullable = int16At(COL_NULLABLE, row);
    t.searchable = int16At(COL_SEARCHABLE, row);
    if (int16At(COL_CASE_SENSITIVE, row)) t.flags |= BASE_TYPE_CASE_SENSITIVE;
    if (int16At(COL_FIXED_PREC_SCALE, row)) t.flags |= BASE_TYPE_FIXED_PREC_SCALE;
    if (!isNull(COL_UNSIGNED, row) && int16At(COL_UNSIGNED, row)) t.flags |= BASE_TYPE_UNSIGNED;
    if (!isNull(COL_AUTO_UNIQUE, row) && int16At(COL_AUTO_UNIQUE, row))
      t.flags |= BASE_TYPE_AUTO_UNIQUE;
    t.localTypeName = resourceAt(COL_LOCAL_TYPE_NAME, row, &failed);
    t.minimumScale = int16At(COL_MINIMUM_SCALE, row);
    t.maximumScale = int16At(COL_MAXIMUM_SCALE, row);
  }
  return failed ? 1 : 0;
}

// Appends a text to the type strings and returns its number, which is the base plus its index: the
// first text gets TWL_TYPE_STRINGS_BASE itself, the third the base plus 2. On failure the number
// stays 0 and the count is unchanged.
int TarnfieldConnection::addToTypeStringsArray(const char *text, size_t length, uint16_t *number) {
  *number = 0;
  if (typeStringCount == typeStringCapacity) {
    uint16_t capacity = (uint16_t)(typeStringCapacity + TYPE_STRINGS_STEP);
    char **grown = (char **)ramAllocZ(sizeof(char *) * capacity);
    if (grown == nullptr) return 1;
    // Only the pointers move to the larger array, and the texts keep their addresses. That is why
    // just the old array is freed.
    if (typeStrings != nullptr) memcpy(grown, typeStrings, sizeof(char *) * typeStringCount);
    ramFree(typeStrings);
    typeStrings = grown;
    typeStringCapacity = capacity;
  }
  char *copy = ramAllocStr(text, length);
  if (copy == nullptr) return 1;
  if (hasTranslateLib()) {
    char *translated = applyToDataSource(copy, getConverter());
    ramFree(copy);
    if (translated == nullptr) return 1;
    copy = translated;
  }
  // The text is entered and counted once nothing can fail any more, so the counted slots hold
  // finished texts.
  typeStrings[typeStringCount] = copy;
  *number = (uint16_t)(TWL_TYPE_STRINGS_BASE + typeStringCount);
  typeStringCount++;
  return 0;
}

// Finds the type entry for a described column by its name. Below 5.5 it searches the table loaded
// at logon and returns null for an unknown name; from 5.5 on it makes an entry from the
// description at the first request. The entry belongs to this object and is gone after
// freeTypeInfo, so callers must not free it or keep it beyond the session.
BaseTypeInfo *TarnfieldConnection::findTypeInfo(const DescribeCursorStruct *d) {
  const char *name = d->typeName != nullptr ? d->typeName : "";
  // Held from search to insertion, so two threads asking for the same new type do not both add it.
  VoLockGuard hold(typeLock);
  if (serverVersion < TWL_VERSION_5_5) {
    BaseTypeInfo *table = typeTableRows();
    for (uint16_t i = 0; i < getTypeCount(); i++)
      if (table[i].typeName != nullptr && strcmp(table[i].typeName, name) == 0) return &table[i];
    return nullptr;
  }
  for (TypeNode *n = typeList; n != nullptr; n = n->next)
    if (n->info.typeName != nullptr && strcmp(n->info.typeName, name) == 0) return &n->info;
  TypeNode *node = (TypeNode *)ramAllocZ(sizeof(TypeNode));
  if (node == nullptr) return nullptr;
  // An empty prefix or suffix is stored as null, as in the loaded table, where NULL columns give
  // null.
  auto copyOrNull = [](const char *text) { return isEmpty(text) ? nullptr : ramAllocStr(text); };
  node->info.typeName = ramAllocStr(name);
  node->info.literalPrefix = copyOrNull(d->literalPrefix);
  node->info.literalSuffix = copyOrNull(d->literalSuffix);
  node->info.minimumScale = (int16_t)d->minimumScale;
  node->info.maximumScale = (int16_t)d->maximumScale;
  // A null text is a failure only if there was something to copy. A node that lacks one is
  // discarded rather than added, so a later request can try again.
  if (node->info.typeName == nullptr || (!isEmpty(d->literalPrefix) && !node->info.literalPrefix) ||
      (!isEmpty(d->literalSuffix) && !node->info.literalSuffix)) {
    freeTypeInfoTexts(node->info);
    ramFree(node);
    return nullptr;
  }
  node->next = typeList;
  typeList = node;
  return &node->info;
}

int TarnfieldConnection::isTypeUnsigned(int16_t sqlType) {
  VoLockGuard hold(typeLock);
  // Builds the mask on first use from the types the table flags as unsigned. It is set to 0 first,
  // so a table without such types is scanned only once. If INTEGER and SMALLINT are flagged, the
  // result is 4 + 2 = 6.
  if (unsignedTypes == -1) {
    unsignedTypes = 0;
    const BaseTypeInfo *table = getTypeTable();
    for (uint16_t i = 0; i < getTypeCount(); i++)
      if (table[i].flags & BASE_TYPE_UNSIGNED)
        for (const UnsignedBit &b : kUnsignedBits)
          if (b.sqlType == table[i].dataType) unsignedTypes |= b.bit;
  }
  for (const UnsignedBit &b : kUnsignedBits)
    if (b.sqlType == sqlType) return (unsignedTypes & b.bit) != 0;
  return 0;
}

// Name of the application's code page for the converters, looked up once and then kept. It does
// not return null.
const char *TarnfieldConnection::getAnsiCodePageName() {
  if (ansiCodePageName != nullptr) return ansiCodePageName;
  char *name = (char *)ramAlloc(CODE_PAGE_NAME);
  // The constant is returned but not stored in the member, because the destructor frees that
  // member. A later call tries the lookup again.
  if (name == nullptr) return kDefaultCodePageName;
  snprintf(name, CODE_PAGE_NAME, "%s", kDefaultCodePageName);
  // Several aliases can share one number; the first in the table is taken. Without a match the
  // default copied above stays.
  for (int32_t i = 0; i < gIANACS_AliasTabSize; i++)
    if (gIANACS_AliasTab[i].mibEnum == getAppCodePage()) {
      snprintf(name, CODE_PAGE_NAME, "%s", gIANACS_AliasTab[i].name);
      break;
    }
  ansiCodePageName = name;
  return name;
}

namespace {

// A new text converted between two named character sets, or null.
char *convertText(const char *text, const char *to, const char *from, size_t factor) {
  // The factor says how many bytes one input byte may grow to: 10 bytes at factor 3 get 31, with
  // the terminator. Output that needs more makes the conversion fail, so the caller gets null and
  // not a shortened text.
  size_t capacity = strlen(text) * factor + 1;
  char *out = (char *)ramAlloc(capacity);
  if (out == nullptr) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_convert(to, from, out, (int32_t)capacity, text, -1, &status);
  if (U_FAILURE(status)) {
    ramFree(out);
    return nullptr;
  }
  return out;
}

}  // namespace

// Runs a text through the loaded translation library, which works in the application's code page.
// A UTF-8 session therefore converts to that code page and back around the call. The result is a
// new text the caller owns, or null if memory, a conversion or the library failed; the input is
// left alone.
char *TarnfieldConnection::applyTranslation(const char *text, int towardsSource) {
  bool utf8 = clientTextCodePage == TWL_CLIENT_CP_UTF8;
  // Factor 1 is enough in this direction when a character takes no more bytes in the code page
  // than in UTF-8.
  char *local = utf8 ? convertText(text, getAnsiCodePageName(), "UTF-8", 1) : ramAllocStr(text);
  if (local == nullptr) return nullptr;
  int32_t n = (int32_t)strlen(local);
  if ((towardsSource ? toDataSource(SQL_CHAR, local, n) : toDriver(SQL_CHAR, local, n)) != 0) {
    ramFree(local);
    return nullptr;
  }
  // In a code page session the translated copy is already in its final form.
  if (!utf8) return local;
  char *back = convertText(local, "UTF-8", getAnsiCodePageName(), (size_t)maxBytesPerChar);
  ramFree(local);
  return back;
}

// Converts an application text of a given length to the session's character set and returns a new,
// terminated text for the caller to free. On failure it records an error and returns null.
char *TarnfieldConnection::toSessionText(const char *text, uint32_t length, voCPType form) {
  const char *from = form == voCPUTF8 ? "UTF-8" : getAnsiCodePageName();
  const char *to = clientTextCodePage == TWL_CLIENT_CP_UTF8 ? "UTF-8" : getAnsiCodePageName();
  // The comparison ignores case and separators, so spellings such as "UTF-8" and "utf8" match and
  // the text is copied without conversion.
  if (ucnv_compareNames(from, to) == 0) {
    char *copy = ramAllocStr(text, length);
    if (copy == nullptr) addOdbcError(BASE_ERR_MEMORY, TWL_MSG_MEMORY);
    return copy;
  }
  UErrorCode status = U_ZERO_ERROR;
  // A first pass without a buffer measures the result. ICU reports a buffer overflow in that case,
  // which is the expected outcome and not an error; other failures end the method.
  const int32_t needed = ucnv_convert(to, from, nullptr, 0, text, (int32_t)length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    addOdbcError(BASE_ERR_GENERAL);
    return nullptr;
  }
  char *out = (char *)ramAlloc((size_t)needed + 1);
  if (out == nullptr) {
    addOdbcError(BASE_ERR_MEMORY, TWL_MSG_MEMORY);
    return nullptr;
  }
  // Must be reset, because ICU functions return at once if they are given a status that already
  // holds a failure.
  status = U_ZERO_ERROR;
  ucnv_convert(to, from, out, needed + 1, text, (int32_t)length, &status);
  if (U_FAILURE(status)) {
    ramFree(out);
    addOdbcError(BASE_ERR_GENERAL);
    return nullptr;
  }
  return out;
}

int TarnfieldConnection::checkServerText(const char *text, uint32_t length,
                                         CharacterConverter *converter) {
  // Without a mode there is nothing to report; a session in the
  // application's code page and a server holding every character lose
  // nothing here.
  if (getReportCodepageConversionErrors() == 0 || clientTextCodePage != TWL_CLIENT_CP_UTF8 ||
      serverCodePageName == nullptr || length == 0 ||
      ucnv_compareNames(serverCodePageName, "UTF-8") == 0 || baseAsciiOnly(text, length))
    return 0;
  // Callers may pass no converter, and then the connection's shared one is used.
  if (converter == nullptr && (converter = sharedConverter()) == nullptr) return 1;
  // Room for every character at the widest of any code page.
  const uint64_t room = (uint64_t)length * SERVER_BYTES_PER_BYTE + SERVER_BYTES_PER_BYTE;
  if (room > INT32_MAX) return 0;
  char *probe = (char *)ramAlloc((size_t)room);
  if (probe == nullptr) {
    addOdbcError(BASE_ERR_MEMORY, TWL_MSG_MEMORY);
    return 1;
  }
  int32_t written = 0, consumed = 0;
  // The converted bytes are thrown away; what matters is the result code, which becomes the
  // answer.
  const int rc = converter->oxCpgToCpg(probe, (int32_t)room, text, (int32_t)length, &written,
                                       &consumed, "UTF-8", serverCodePageName);
  ramFree(probe);
  return rc;
}

// The result is a new text, so the caller still has to free the one passed in, as
// addToTypeStringsArray does.
char *TarnfieldConnection::applyToDataSource(const char *text, CharacterConverter *) {
  return applyTranslation(text, 1);
}

char *TarnfieldConnection::applyToDriver(const char *text, CharacterConverter *) {
  return applyTranslation(text, 0);
}

// ---------------------------------------------------------------- transactions and reset

int TarnfieldConnection::endTransaction(uint16_t type) {
  // A statement's verbs on the session may be under way on another thread.
  VoLockGuard hold(getCallLock());
  // A type other than SQL_COMMIT rolls back.
  int32_t result = type == SQL_COMMIT ? TqCommit(session) : TqRollback(session);
  return verbResult(result, session, TWL_LEVEL_SESSION);
}

// Drops the loaded table, the entries findTypeInfo made and the type strings, under the lock those
// lookups take. Entry pointers and string numbers handed out earlier are invalid afterwards.
void TarnfieldConnection::freeTypeInfo() {
  VoLockGuard hold(typeLock);
  freeTypeTable();
  while (typeList != nullptr) {
    // The link is read before its node is freed.
    TypeNode *next = typeList->next;
    freeTypeInfoTexts(typeList->info);
    ramFree(typeList);
    typeList = next;
  }
  for (uint16_t i = 0; i < typeStringCount; i++) ramFree(typeStrings[i]);
  ramFree(typeStrings);
  typeStrings = nullptr;
  typeStringCount = typeStringCapacity = 0;
}

// Puts everything learned from a session back to its initial state. It makes no client calls and
// can be repeated, since freed pointers are cleared.
void TarnfieldConnection::freeSessionValues() {
  freeTypeInfo();
  freeProvides(provides, provideCount);
  provides = nullptr;
  provideCount = 0;
  replaceText(&keysetName, nullptr);
  replaceText(&describeParamEncoding, nullptr);
  catalogsSupported = keysetsSupported = 0;
  keysetSize = keysetOptions = describeParamSupported = 0;
  // Back to not known, so a mask from the last server does not answer for the next one.
  unsignedTypes = -1;
}

// Frees the texts of the connect stage, including host, logon texts and server defaults, so a
// later connect on this handle starts from its own keywords. The user name and password kept by
// the framework are not touched here.
void TarnfieldConnection::freeConnectValues() {
  adoptDatabaseName(nullptr);
  for (char **text : {&pendingUserId, &pendingPassword, &applicationName, &newPassword, &host,
                      &port, &serverDataSource, &distinguishedName, &hostUserId, &hostPassword,
                      &dbUserId, &dbPassword, &objectKey, &operationTarget})
    replaceText(text, nullptr);
  delete serverDefaults;
  serverDefaults = nullptr;
  delete serverDefaultsText;
  serverDefaultsText = nullptr;
  logonMethods = 0;
}

// Ends the session and, if full is set, the client connection and its values as well; without it
// the connection can be logged on again. The session must go first because it lives on that
// connection.
int TarnfieldConnection::setToAllocatedState(int full) {
  if (session != 0) {
    // A failed logoff has its diagnostics processed but does not stop the reset: the handle is
    // dropped anyway and the method returns 0.
    if (TqLogoff(session) != TQ_SUCCESS) processTarnfieldDiags(this, session, TWL_LEVEL_SESSION, 0);
    session = 0;
  }
  if (full && clientConnection != 0) {
    TqDisconnect(clientConnection);
    clientConnection = 0;
  }
  markLoggedOff();
  freeSessionValues();
  if (full) freeConnectValues();
  return 0;
}

// The form without an argument is the full reset, back to a handle that has been allocated but not
// connected.
int TarnfieldConnection::setToAllocatedState() { return setToAllocatedState(1); }
