// Keyword options, connection attributes and information answers of the
// driver's connection.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "client/clprov.h"
#include "driver/twlconn.h"
#include "driver/twldiag.h"
#include "foundation/catstr.h"
#include "foundation/cnvcache.h"
#include "foundation/ramalloc.h"
#include "odbc/connection/baseattr.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/baseenv.h"
#include "odbc/connection/baseerror.h"

namespace {

// KILOBYTE scales the one keyword given in kilobytes. INTEGER_LENGTH is the byte size of an
// integer provide's value and must stay equal to sizeof(int32_t), since such values are written
// and read through int32_t pointers.
enum { KILOBYTE = 1024, INTEGER_LENGTH = 4 };

// The marker count expandEscapes reports: any but 0 has the framework scan.
enum : uint32_t { SCAN_EVERY_MARKER = 1 };

// Driver-specific connection attributes.
enum : int32_t {
  // Setting this attribute succeeds without any effect: setConnectOption returns 0 before it takes
  // the lock or looks up a provide.
  ATTR_ACCEPTED = 1041,
  // The two bounds are inclusive, so 1047, 1048 and 1049 are all refused by setConnectOption with
  // the not-implemented error.
  ATTR_REFUSED_FIRST = 1047,
  ATTR_REFUSED_LAST = 1049,
  // Read through getConnectOption only. setConnectOption has no case for it and passes it to the
  // base class.
  ATTR_SERVER_VERSION = 1050
};

// How an information answer is formed from its provide.
enum AnswerForm : uint8_t { FORM_INT16, FORM_YES_NO, FORM_TEXT, FORM_INT32, FORM_LIMIT32 };

// One row ties an ODBC information type to the server provide that answers it. getAskedForInfo
// finds the row with findAnswer, checks the server version, then fetches the provide and shapes
// its value by form.
struct Answer {
  uint16_t infoType;
  // The form must match the provide's stored type: FORM_TEXT reads the value as a character
  // string, while the other forms read it as an int32_t. A wrong form here would misread memory,
  // because the record's own type is not checked.
  AnswerForm form;
  int32_t provideId;
  // Compared with serverVersion before any provide is looked up; 0 is used for answers without a
  // version limit.
  int32_t fromVersion;  // older servers: the special answer below
};

// The order of rows is free, because findAnswer scans them and InfoTable sorts its own copy. Each
// information type should stand here once: the scan stops at the first match, so a second row
// would never be used. A type added here reaches the framework's table by itself.
const Answer kAnswers[] = {
    {SQL_MAX_CONCURRENT_ACTIVITIES, FORM_INT16, kRSRVC_PID_ACTIVE_STATEMENTS, 0},
    {SQL_ODBC_SQL_CONFORMANCE, FORM_INT16, kRSRVC_PID_ODBC_SQL_CONFORMANCE, 0},
    {SQL_CONCAT_NULL_BEHAVIOR, FORM_INT16, kRSRVC_PID_CONCAT_NULL_BEHAVIOR, 0},
    {SQL_CURSOR_COMMIT_BEHAVIOR, FORM_INT16, kRSRVC_PID_CURSOR_COMMIT_BEHAVIOR, 0},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, FORM_INT16, kRSRVC_PID_CURSOR_ROLLBACK_BEHAVIOR, 0},
    {SQL_IDENTIFIER_CASE, FORM_INT16, kRSRVC_PID_IDENTIFIER_CASE, 0},
    {SQL_MAX_COLUMN_NAME_LEN, FORM_INT16, kRSRVC_PID_MAX_COLUMN_NAME_LEN, 0},
    {SQL_MAX_SCHEMA_NAME_LEN, FORM_INT16, kRSRVC_PID_MAX_SCHEMA_NAME_LEN, 0},
    {SQL_MAX_PROCEDURE_NAME_LEN, FORM_INT16, kRSRVC_PID_MAX_PROCEDURE_NAME_LEN, 0},
    {SQL_MAX_CATALOG_NAME_LEN, FORM_INT16, kRSRVC_PID_MAX_CATALOG_NAME_LEN, 0},
    {SQL_MAX_TABLE_NAME_LEN, FORM_INT16, kRSRVC_PID_MAX_TABLE_NAME_LEN, 0},
    {SQL_TXN_CAPABLE, FORM_INT16, kRSRVC_PID_TXN_CAPABLE, 0},
    {SQL_CORRELATION_NAME, FORM_INT16, kRSRVC_PID_CORRELATION_NAME, 0},
    {SQL_NON_NULLABLE_COLUMNS, FORM_INT16, kRSRVC_PID_NON_NULLABLE_COLUMNS, 0},
    {SQL_NULL_COLLATION, FORM_INT16, kRSRVC_PID_NULL_COLLATION, 0},
    {SQL_GROUP_BY, FORM_INT16, kRSRVC_PID_GROUP_BY, 0},
    {SQL_QUOTED_IDENTIFIER_CASE, FORM_INT16, kRSRVC_PID_QUOTED_IDENTIFIER_CASE, 0},
    {SQL_MAX_COLUMNS_IN_GROUP_BY, FORM_INT16, kRSRVC_PID_MAX_COLUMNS_IN_GROUP_BY, 0},
    {SQL_MAX_COLUMNS_IN_INDEX, FORM_INT16, kRSRVC_PID_MAX_COLUMNS_IN_INDEX, 0},
    {SQL_MAX_COLUMNS_IN_ORDER_BY, FORM_INT16, kRSRVC_PID_MAX_COLUMNS_IN_ORDER_BY, 0},
    {SQL_MAX_COLUMNS_IN_SELECT, FORM_INT16, kRSRVC_PID_MAX_COLUMNS_IN_SELECT, 0},
    {SQL_MAX_COLUMNS_IN_TABLE, FORM_INT16, kRSRVC_PID_MAX_COLUMNS_IN_TABLE, 0},
    {SQL_MAX_TABLES_IN_SELECT, FORM_INT16, kRSRVC_PID_MAX_TABLES_IN_SELECT, 0},
    {SQL_CATALOG_LOCATION, FORM_INT16, kRSRVC_PID_CATALOG_LOCATION, 0},
    {SQL_MAX_IDENTIFIER_LEN, FORM_INT16, kRSRVC_PID_MAX_IDENTIFIER_LENGTH, 0},
    {SQL_ROW_UPDATES, FORM_YES_NO, kRSRVC_PID_ROW_UPDATES, 0},
    {SQL_ACCESSIBLE_TABLES, FORM_YES_NO, kRSRVC_PID_ACCESSIBLE_TABLES, 0},
    {SQL_ACCESSIBLE_PROCEDURES, FORM_YES_NO, kRSRVC_PID_ACCESSIBLE_PROCEDURES, 0},
    {SQL_PROCEDURES, FORM_YES_NO, kRSRVC_PID_PROCEDURES, 0},
    {SQL_DATA_SOURCE_READ_ONLY, FORM_YES_NO, kRSRVC_PID_READONLY, 0},
    {SQL_EXPRESSIONS_IN_ORDERBY, FORM_YES_NO, kRSRVC_PID_EXPRESSIONS_IN_ORDERBY, 0},
    {SQL_MULT_RESULT_SETS, FORM_YES_NO, kRSRVC_PID_MULT_RESULT_SETS, 0},
    {SQL_OUTER_JOINS, FORM_YES_NO, kRSRVC_PID_OUTER_JOINS, 0},
    {SQL_INTEGRITY, FORM_YES_NO, kRSRVC_PID_INTEGRITY, 0},
    {SQL_COLUMN_ALIAS, FORM_YES_NO, kRSRVC_PID_COLUMN_ALIAS, 0},
    {SQL_ORDER_BY_COLUMNS_IN_SELECT, FORM_YES_NO, kRSRVC_PID_ORDER_BY_COLUMNS_IN_SELECT, 0},
    {SQL_LIKE_ESCAPE_CLAUSE, FORM_YES_NO, kRSRVC_PID_LIKE_ESCAPE_CLAUSE, 0},
    {SQL_MULTIPLE_ACTIVE_TXN, FORM_YES_NO, kRSRVC_PID_MULTIPLE_ACTIVE_TXN, TWL_VERSION_5_4},
    {SQL_MAX_ROW_SIZE_INCLUDES_LONG, FORM_YES_NO, kRSRVC_PID_MAX_ROW_SIZE_INCLUDES_LONG,
     TWL_VERSION_5_4},
    {SQL_SEARCH_PATTERN_ESCAPE, FORM_TEXT, kRSRVC_PID_SEARCH_PATTERN_ESCAPE, 0},
    {SQL_DATABASE_NAME, FORM_TEXT, kRSRVC_PID_CURRENT_CATALOG, 0},
    {SQL_DBMS_NAME, FORM_TEXT, kRSRVC_PID_DBMS_NAME, 0},
    {SQL_DBMS_VER, FORM_TEXT, kRSRVC_PID_DBMS_VER, 0},
    {SQL_IDENTIFIER_QUOTE_CHAR, FORM_TEXT, kRSRVC_PID_IDENTIFIER_QUOTE_CHAR, 0},
    {SQL_SCHEMA_TERM, FORM_TEXT, kRSRVC_PID_SCHEMA_TERM, 0},
    {SQL_PROCEDURE_TERM, FORM_TEXT, kRSRVC_PID_PROCEDURE_TERM, 0},
    {SQL_CATALOG_NAME_SEPARATOR, FORM_TEXT, kRSRVC_PID_CATALOG_NAME_SEPARATOR, 0},
    {SQL_CATALOG_TERM, FORM_TEXT, kRSRVC_PID_CATALOG_TERM, 0},
    {SQL_TABLE_TERM, FORM_TEXT, kRSRVC_PID_TABLE_TERM, 0},
    {SQL_USER_NAME, FORM_TEXT, kRSRVC_PID_USER_NAME, 0},
    {SQL_KEYWORDS, FORM_TEXT, kRSRVC_PID_KEYWORDS, 0},
    {SQL_SPECIAL_CHARACTERS, FORM_TEXT, kRSRVC_PID_SPECIAL_CHARACTERS, 0},
    {SQL_COLLATION_SEQ, FORM_TEXT, kRSRVC_PID_COLLATION_SEQ, 0},
    {SQL_DEFAULT_TXN_ISOLATION, FORM_INT32, kRSRVC_PID_TXN_ISOLATION, 0},
    {SQL_CONVERT_FUNCTIONS, FORM_INT32, kRSRVC_PID_CONVERT_FUNCTIONS, 0},
    {SQL_NUMERIC_FUNCTIONS, FORM_INT32, kRSRVC_PID_NUMERIC_FUNCTIONS, 0},
    {SQL_STRING_FUNCTIONS, FORM_INT32, kRSRVC_PID_STRING_FUNCTIONS, 0},
    {SQL_SYSTEM_FUNCTIONS, FORM_INT32, kRSRVC_PID_SYSTEM_FUNCTIONS, 0},
    {SQL_TIMEDATE_FUNCTIONS, FORM_INT32, kRSRVC_PID_TIMEDATE_FUNCTIONS, 0},
    {SQL_CONVERT_BIGINT, FORM_INT32, kRSRVC_PID_CONVERT_BIGINT, 0},
    {SQL_CONVERT_BINARY, FORM_INT32, kRSRVC_PID_CONVERT_BINARY, 0},
    {SQL_CONVERT_BIT, FORM_INT32, kRSRVC_PID_CONVERT_BIT, 0},
    {SQL_CONVERT_CHAR, FORM_INT32, kRSRVC_PID_CONVERT_CHAR, 0},
    {SQL_CONVERT_DATE, FORM_INT32, kRSRVC_PID_CONVERT_DATE, 0},
    {SQL_CONVERT_DECIMAL, FORM_INT32, kRSRVC_PID_CONVERT_DECIMAL, 0},
    {SQL_CONVERT_DOUBLE, FORM_INT32, kRSRVC_PID_CONVERT_DOUBLE, 0},
    {SQL_CONVERT_FLOAT, FORM_INT32, kRSRVC_PID_CONVERT_FLOAT, 0},
    {SQL_CONVERT_INTEGER, FORM_INT32, kRSRVC_PID_CONVERT_INTEGER, 0},
    {SQL_CONVERT_LONGVARCHAR, FORM_INT32, kRSRVC_PID_CONVERT_LONGVARCHAR, 0},
    {SQL_CONVERT_NUMERIC, FORM_INT32, kRSRVC_PID_CONVERT_NUMERIC, 0},
    {SQL_CONVERT_REAL, FORM_INT32, kRSRVC_PID_CONVERT_REAL, 0},
    {SQL_CONVERT_SMALLINT, FORM_INT32, kRSRVC_PID_CONVERT_SMALLINT, 0},
    {SQL_CONVERT_TIME, FORM_INT32, kRSRVC_PID_CONVERT_TIME, 0},
    {SQL_CONVERT_TIMESTAMP, FORM_INT32, kRSRVC_PID_CONVERT_TIMESTAMP, 0},
    {SQL_CONVERT_TINYINT, FORM_INT32, kRSRVC_PID_CONVERT_TINYINT, 0},
    {SQL_CONVERT_VARBINARY, FORM_INT32, kRSRVC_PID_CONVERT_VARBINARY, 0},
    {SQL_CONVERT_VARCHAR, FORM_INT32, kRSRVC_PID_CONVERT_VARCHAR, 0},
    {SQL_CONVERT_LONGVARBINARY, FORM_INT32, kRSRVC_PID_CONVERT_LONGVARBINARY, 0},
    {SQL_TXN_ISOLATION_OPTION, FORM_INT32, kRSRVC_PID_TXN_ISOLATION_OPTION, 0},
    {SQL_SCHEMA_USAGE, FORM_INT32, kRSRVC_PID_SCHEMA_USAGE, 0},
    {SQL_CATALOG_USAGE, FORM_INT32, kRSRVC_PID_CATALOG_USAGE, 0},
    {SQL_SUBQUERIES, FORM_INT32, kRSRVC_PID_SUBQUERIES, 0},
    {SQL_UNION_STATEMENT, FORM_INT32, kRSRVC_PID_UNION, 0},
    {SQL_TIMEDATE_ADD_INTERVALS, FORM_INT32, kRSRVC_PID_TIMEDATE_ADD_INTERVALS, 0},
    {SQL_TIMEDATE_DIFF_INTERVALS, FORM_INT32, kRSRVC_PID_TIMEDATE_DIFF_INTERVALS, 0},
    {SQL_OJ_CAPABILITIES, FORM_INT32, kRSRVC_PID_OJ_CAPABILITIES, 0},
    {SQL_ALTER_DOMAIN, FORM_INT32, kRSRVC_PID_ALTER_DOMAIN, 0},
    {SQL_SQL_CONFORMANCE, FORM_INT32, kRSRVC_PID_SQL_CONFORMANCE, 0},
    {SQL_DATETIME_LITERALS, FORM_INT32, kRSRVC_PID_DATETIME_LITERALS, 0},
    {SQL_BATCH_ROW_COUNT, FORM_INT32, kRSRVC_PID_BATCH_ROW_COUNT, 0},
    {SQL_BATCH_SUPPORT, FORM_INT32, kRSRVC_PID_BATCH_SUPPORT, 0},
    {SQL_CREATE_ASSERTION, FORM_INT32, kRSRVC_PID_CREATE_ASSERTION, 0},
    {SQL_CREATE_CHARACTER_SET, FORM_INT32, kRSRVC_PID_CREATE_CHARACTER_SET, 0},
    {SQL_CREATE_COLLATION, FORM_INT32, kRSRVC_PID_CREATE_COLLATION, 0},
    {SQL_CREATE_DOMAIN, FORM_INT32, kRSRVC_PID_CREATE_DOMAIN, 0},
    {SQL_CREATE_SCHEMA, FORM_INT32, kRSRVC_PID_CREATE_SCHEMA, 0},
    {SQL_CREATE_TABLE, FORM_INT32, kRSRVC_PID_CREATE_TABLE, 0},
    {SQL_CREATE_TRANSLATION, FORM_INT32, kRSRVC_PID_CREATE_TRANSLATION, 0},
    {SQL_CREATE_VIEW, FORM_INT32, kRSRVC_PID_CREATE_VIEW, 0},
    {SQL_DROP_ASSERTION, FORM_INT32, kRSRVC_PID_DROP_ASSERTION, 0},
    {SQL_DROP_CHARACTER_SET, FORM_INT32, kRSRVC_PID_DROP_CHARACTER_SET, 0},
    {SQL_DROP_COLLATION, FORM_INT32, kRSRVC_PID_DROP_COLLATION, 0},
    {SQL_DROP_DOMAIN, FORM_INT32, kRSRVC_PID_DROP_DOMAIN, 0},
    {SQL_DROP_SCHEMA, FORM_INT32, kRSRVC_PID_DROP_SCHEMA, 0},
    {SQL_DROP_TABLE, FORM_INT32, kRSRVC_PID_DROP_TABLE, 0},
    {SQL_DROP_TRANSLATION, FORM_INT32, kRSRVC_PID_DROP_TRANSLATION, 0},
    {SQL_DROP_VIEW, FORM_INT32, kRSRVC_PID_DROP_VIEW, 0},
    {SQL_INDEX_KEYWORDS, FORM_INT32, kRSRVC_PID_INDEX_KEYWORDS, 0},
    {SQL_INFO_SCHEMA_VIEWS, FORM_INT32, kRSRVC_PID_INFO_SCHEMA_VIEWS, 0},
    {SQL_SQL92_DATETIME_FUNCTIONS, FORM_INT32, kRSRVC_PID_SQL92_DATETIME_FUNCTIONS, 0},
    {SQL_SQL92_FOREIGN_KEY_DELETE_RULE, FORM_INT32, kRSRVC_PID_SQL92_FOREIGN_KEY_DELETE_RULE, 0},
    {SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, FORM_INT32, kRSRVC_PID_SQL92_FOREIGN_KEY_UPDATE_RULE, 0},
    {SQL_SQL92_GRANT, FORM_INT32, kRSRVC_PID_SQL92_GRANT, 0},
    {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, FORM_INT32, kRSRVC_PID_SQL92_NUMERIC_VALUE_FUNCTIONS, 0},
    {SQL_SQL92_PREDICATES, FORM_INT32, kRSRVC_PID_SQL92_PREDICATES, 0},
    {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, FORM_INT32, kRSRVC_PID_SQL92_RELATIONAL_JOIN_OPERATORS,
     0},
    {SQL_SQL92_REVOKE, FORM_INT32, kRSRVC_PID_SQL92_REVOKE, 0},
    {SQL_SQL92_ROW_VALUE_CONSTRUCTOR, FORM_INT32, kRSRVC_PID_SQL92_ROW_VALUE_CONSTRUCTOR, 0},
    {SQL_SQL92_STRING_FUNCTIONS, FORM_INT32, kRSRVC_PID_SQL92_STRING_FUNCTIONS, 0},
    {SQL_SQL92_VALUE_EXPRESSIONS, FORM_INT32, kRSRVC_PID_SQL92_VALUE_EXPRESSIONS, 0},
    {SQL_AGGREGATE_FUNCTIONS, FORM_INT32, kRSRVC_PID_AGGREGATE_FUNCTIONS, 0},
    {SQL_DDL_INDEX, FORM_INT32, kRSRVC_PID_DDL_INDEX, 0},
    {SQL_INSERT_STATEMENT, FORM_INT32, kRSRVC_PID_INSERT_STATEMENT, 0},
    {SQL_MAX_INDEX_SIZE, FORM_LIMIT32, kRSRVC_PID_MAX_INDEX_SIZE, 0},
    {SQL_MAX_ROW_SIZE, FORM_LIMIT32, kRSRVC_PID_MAX_ROW_SIZE, TWL_VERSION_5_4},
    {SQL_MAX_CHAR_LITERAL_LEN, FORM_LIMIT32, kRSRVC_PID_MAX_CHAR_LITERAL_LEN, TWL_VERSION_5_4},
    {SQL_MAX_BINARY_LITERAL_LEN, FORM_LIMIT32, kRSRVC_PID_MAX_BINARY_LITERAL_LEN, TWL_VERSION_5_4}};

// Answers computed by the driver rather than copied.
const uint16_t kComputed[] = {SQL_FETCH_DIRECTION,           SQL_SCROLL_OPTIONS,
                              SQL_GETDATA_EXTENSIONS,        SQL_ALTER_TABLE,
                              SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES2,
                              SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_STATIC_CURSOR_ATTRIBUTES2,
                              SQL_DESCRIBE_PARAMETER};

// Bit masks in the sense of the ODBC headers. SCROLL_WITH_KEYSET is SCROLL_FORWARD_STATIC plus the
// keyset bit (0x11 | 0x02 = 0x13), and FETCH_ALL_DIRECTIONS sets the six lowest bits (1 + 2 + 4 +
// 8 + 16 + 32 = 63).
enum : int32_t {
  FETCH_NEXT_ONLY = 1,
  FETCH_ALL_DIRECTIONS = 63,
  SCROLL_FORWARD_STATIC = 0x11,
  SCROLL_WITH_KEYSET = 0x13,
  // ANDed with the server's own answer, so a bit is reported only if both the server and this mask
  // have it. A server value of 0xF gives 0xB: bit 4 is withheld.
  GETDATA_MASK = 0xB,
  // Keeps the two lowest bits for applications with ODBC 2 behaviour; a server value of 0x2B is
  // reported to them as 3.
  ODBC2_ALTER_TABLE_MASK = 3,
  // These two values describe static cursors always and keyset cursors only where the server
  // supports keysets, so a change here alters both answers.
  CURSOR_ATTRIBUTES1 = 0xE007,
  CURSOR_ATTRIBUTES2 = 0x5089
};

// The rows answered from the table itself.
const BaseInfoEntry kFixedRows[] = {{SQL_DRIVER_VER, (intptr_t) "5.50", BASE_INFO_STRING},
                                    {SQL_MAX_CURSOR_NAME_LEN, 18, BASE_INFO_INT16},
                                    {SQL_LOCK_TYPES, 0, BASE_INFO_INT32},
                                    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 0xE001, BASE_INFO_INT32},
                                    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, 0x4881, BASE_INFO_INT32}};

// Catalog functions by the bit of the server's request mask.
struct CatalogFunction {
  // A function absent from the table does not depend on the server's mask.
  uint16_t functionId;
  // A single bit, tested with & against the integer of kRSRVC_PID_RSN_ODBC3. A mask of 6, for
  // example, supports SQLColumns (2) and SQLForeignKeys (4) and none of the other catalog
  // functions.
  int32_t bit;
};
const CatalogFunction kCatalogFunctions[] = {
    {SQL_API_SQLCOLUMNPRIVILEGES, 1},  {SQL_API_SQLCOLUMNS, 2},
    {SQL_API_SQLFOREIGNKEYS, 4},       {SQL_API_SQLPRIMARYKEYS, 8},
    {SQL_API_SQLPROCEDURECOLUMNS, 16}, {SQL_API_SQLPROCEDURES, 32},
    {SQL_API_SQLSPECIALCOLUMNS, 64},   {SQL_API_SQLSTATISTICS, 128},
    {SQL_API_SQLTABLEPRIVILEGES, 256}, {SQL_API_SQLTABLES, 512}};
// The ODBC 1 option functions and SQLBrowseConnect.
const uint16_t kNeverSupported[] = {SQL_API_SQLGETCONNECTOPTION, SQL_API_SQLGETSTMTOPTION,
                                    SQL_API_SQLSETCONNECTOPTION, SQL_API_SQLSETSTMTOPTION,
                                    SQL_API_SQLBROWSECONNECT};

// A linear search; the result points into the constant table and is never freed.
const Answer *findAnswer(uint16_t infoType) {
  for (const Answer &a : kAnswers)
    if (a.infoType == infoType) return &a;
  // Null tells getAskedForInfo that the type is neither computed nor backed by a provide, which it
  // reports as a failure.
  return nullptr;
}

}  // namespace

// Gives the framework the driver's information rows. Fixed rows carry their value, while the
// others are marked BASE_INFO_ASK and get theirs from getAskedForInfo. The table is built at the
// first call and shared by all connections, so nothing that depends on one server may be put into
// it.
const BaseInfoType *InfoTable() {
  // A function-local static is initialised once even if several threads make the first call
  // together. The vector must not change afterwards, because the table below keeps a pointer to
  // its elements.
  static const std::vector<BaseInfoEntry> rows = [] {
    std::vector<BaseInfoEntry> r(std::begin(kFixedRows), std::end(kFixedRows));
    // The 0 is only a placeholder; the real value differs by connection.
    for (const Answer &a : kAnswers) r.push_back({a.infoType, 0, BASE_INFO_ASK});
    // Each type listed in kComputed needs its own case in getAskedForInfo. Without one it would
    // fall through to findAnswer, find nothing and fail.
    for (uint16_t t : kComputed) r.push_back({t, 0, BASE_INFO_ASK});
    // The three sources are appended one after another and kAnswers is grouped by form, so only
    // this sort puts the rows in ascending order of information type.
    std::sort(r.begin(), r.end(), [](const BaseInfoEntry &a, const BaseInfoEntry &b) {
      return a.infoType < b.infoType;
    });
    return r;
  }();
  // The row count is held in 16 bits, which limits the table to 32767 rows.
  static const BaseInfoType table{(int16_t)rows.size(), nullptr, rows.data()};
  return &table;
}

// ---------------------------------------------------------------- keywords

int TarnfieldConnection::connectInit(VoValueParser *parser) {
  // Without a converter the connection fails here, before any name, password or option is taken
  // over.
  if (ensureConverter() != 0) return 1;
  // A pending user name is handed on once and its pointer cleared without being freed here, so a
  // later call does not adopt the same string again. The password below is treated likewise.
  if (pendingUserId != nullptr) {
    adoptUserName(pendingUserId);
    pendingUserId = nullptr;
  }
  if (pendingPassword != nullptr) {
    adoptPassword(pendingPassword);
    pendingPassword = nullptr;
  }
  char *description = nullptr;
  // The description is read and released at once. Only a failure to read it matters.
  if (readValue(parser, "DESC", "Description", "0", &description) != 0) return 1;
  ramFree(description);
  char *database = nullptr;
  if (readValue(parser, "DB", "Database", nullptr, &database) != 0) return 1;
  // Reached only after a successful read. The string is not freed here, unlike the description
  // above.
  adoptDatabaseName(database);
  if (readValue(parser, "DBUID", "DBLogonID", nullptr, &dbUserId) != 0 ||
      readValue(parser, "DBPWD", "DBPassword", nullptr, &dbPassword) != 0)
    return 1;
  // Numbers and switches: a value that does not convert takes the default.
  int32_t staticLongColBuffLen = 0;
  // One row per keyword, so that a new option needs only a line in the table and a target. The
  // target receives the converted value times scale: "4" with a scale of 1024 stores 4096, and a
  // switch with a scale of 1 stores 0 or 1.
  struct Option {
    const char *shortKey, *longKey, *defaultValue;
    // Points to a member of the connection or, for the buffer length, to the local variable that
    // is passed on after the loop.
    int32_t *target;
    bool isSwitch;
    int32_t scale;
  } const options[] = {
      {"FCT", "FixCharTrim", "0", &fixCharTrim, true, 1},
      {"SSCLCBL", "TwlStaticCursorLongColBuffLen", "4", &staticLongColBuffLen, false, KILOBYTE},
      {"FNO", "FetchNextOnly", "0", &fetchNextOnly, true, 1},
      {"BFFU", "BlockFetchForUpdate", "1", &blockFetchForUpdate, true, 1},
      {"GOP", "GetOutputParams", "7", &getOutputParams, false, 1},
      {"TWAS", "TransliterationWorkaroundServer", "0", &twas, false, 1},
      {"LPBS", "LimitParameterBindSize", "0", &lpbs, false, 1},
      {"WABPD54", "WABadParamDescribe54", "0", &wabpd54, true, 1},
      {"LCCS", "LimitCursorColumnsize", "0", &lccs, false, 1},
      {"MAWCP", "MSAccessWorkaroundCreateParams", "0", &mawcp, true, 1}};
  // Options are stored one by one, so a failure part of the way leaves the earlier targets already
  // set.
  for (const Option &o : options) {
    char *text = nullptr;
    if (getConnectionValue(parser, o.shortKey, o.longKey, o.defaultValue, &text, nullptr, 0) != 0)
      return 1;
    // When no text comes back the row's default is used. In the other case this points into text,
    // which must therefore live until the value is converted.
    const char *use = text != nullptr ? text : o.defaultValue;
    int32_t value = 0;
    if (o.isSwitch) {
      // Only the first character counts: "1" and "10" switch the option on, "0" and an empty text
      // leave it off.
      value = use[0] == '1';
    } else {
      char *end = nullptr;
      long n = strtol(use, &end, 10);
      // The whole text must be a decimal number. "12x" stops at the x and an empty text converts
      // nothing, so both take the default; for GetOutputParams that is 7.
      if (end == use || *end != '\0') n = strtol(o.defaultValue, nullptr, 10);
      value = (int32_t)n;
    }
    *o.target = value * o.scale;
    ramFree(text);
  }
  // Called after the loop because the length is now in bytes and goes through a method instead of
  // straight into a member; the default arrives as 4 * 1024 = 4096.
  useStaticCursorLongColBuffLen(staticLongColBuffLen);
  return 0;
}

// ---------------------------------------------------------------- provides and attributes

int32_t TarnfieldConnection::provideInteger(int32_t id) const {
  for (int32_t i = 0; i < provideCount; i++)
    if (provides[i].id == id && provides[i].type == TSP_PROVIDE_INTEGER &&
        provides[i].value != nullptr)
      return *(const int32_t *)provides[i].value;
  // A missing provide, one of another type and one without a value all read as 0, which callers
  // cannot tell from a real 0. For the catalog mask this means that no catalog function is
  // reported as supported.
  return 0;
}

// Finds the session's record for an id. The return value tells only whether the server call
// failed: an unknown id returns 0 with *record null, so callers must test both. The record belongs
// to the connection, and its value may be replaced by setConnectOption, which is why callers hold
// the call lock while using it.
int TarnfieldConnection::getProvideInfo(int32_t id, TSPProvide **record) {
  *record = nullptr;
  for (int32_t i = 0; i < provideCount; i++)
    if (provides[i].id == id) {
      *record = &provides[i];
      break;
    }
  // Only the current catalog is asked of the server again, as an SQL statement can change it
  // behind the driver's back. Every other provide is answered from the stored value.
  if (*record == nullptr || id != kRSRVC_PID_CURRENT_CATALOG) return 0;
  // Clears the old name first, so that a shorter new one leaves no tail. The extra byte is the
  // terminator, so every string value must own length + 1 bytes, as setConnectOption allocates.
  memset((*record)->value, 0, (size_t)(*record)->length + 1);
  return verbResult(TqProvide(session, TWL_LEVEL_SESSION, CL_PROVIDE_GET, 1, *record, 0), session,
                    TWL_LEVEL_SESSION);
}

SQLRETURN TarnfieldConnection::SQLSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value,
                                                 SQLINTEGER stringLength) {
  // A packet size set before connecting is refused here and never reaches the base class. All
  // other calls, including a packet size on an open connection, take the framework's usual path.
  if (attribute != SQL_ATTR_PACKET_SIZE || isConnected())
    return BaseConnection::SQLSetConnectAttr(attribute, value, stringLength);
  BaseConnectionCall call(this, SQL_API_SQLSETCONNECTATTR);
  // If the call could not be entered it still ends through finish, as every path here does once
  // the call object exists.
  if (!call.entered()) return call.finish(SQL_ERROR);
  addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
  return call.finish(SQL_ERROR);
}

// Sets an attribute on the server by sending the matching session provide, and keeps the new value
// only if the server accepts it. Returns 0 on success and 1 on failure; attributes without a
// provide go to the base class.
int TarnfieldConnection::setConnectOption(int32_t attribute, intptr_t value, int32_t length) {
  int32_t id = 0;
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT: id = kRSRVC_PID_AUTOCOMMIT; break;
    case SQL_ATTR_TXN_ISOLATION: id = kRSRVC_PID_TXN_ISOLATION; break;
    case SQL_ATTR_CURRENT_CATALOG: id = kRSRVC_PID_CURRENT_CATALOG; break;
    case SQL_ATTR_PACKET_SIZE: addOdbcError(BASE_ERR_NOT_IMPLEMENTED); return 1;
    case ATTR_ACCEPTED: return 0;
    default:
      if (attribute >= ATTR_REFUSED_FIRST && attribute <= ATTR_REFUSED_LAST) {
        addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
        return 1;
      }
      return BaseConnection::setConnectOption(attribute, value, length);
  }
  // The session's values change under the call lock: statements' verbs on
  // the session, and readers of the values, may be under way on other
  // threads.
  VoLockGuard hold(getCallLock());
  TSPProvide *record = nullptr;
  if (getProvideInfo(id, &record) != 0) return 1;
  // The server's session has no such provide, so the base class decides. The lock is released
  // first, so that the base class does not run under it.
  if (record == nullptr) {
    hold.unlock();
    return BaseConnection::setConnectOption(attribute, value, length);
  }
  void *newValue = nullptr;
  if (record->type == TSP_PROVIDE_STRING) {
    const char *text = (const char *)value;
    // A null text counts as empty, and any negative length is taken as a zero-terminated string,
    // not only SQL_NTS.
    size_t n = text == nullptr                   ? 0
               : length == SQL_NTS || length < 0 ? strlen(text)
                                                 : (size_t)length;
    // A longer text is cut to the provide's size without a warning: with a length of 128, a name
    // of 200 bytes is sent as its first 128.
    if (n > (size_t)record->length) n = (size_t)record->length;
    // The buffer has the full size of the provide, not of the text, because getProvideInfo later
    // clears and refills it in place. Zeroed memory also supplies the terminator.
    char *copy = (char *)ramAllocZ((size_t)record->length + 1);
    if (copy == nullptr) return 1;
    if (n != 0) memcpy(copy, text, n);
    newValue = copy;
  } else {
    // A fresh integer is allocated instead of overwriting the old one, so that the old value is
    // still there if the server refuses the change.
    int32_t *number = (int32_t *)ramAlloc(INTEGER_LENGTH);
    if (number == nullptr) return 1;
    *number = attribute == SQL_ATTR_AUTOCOMMIT ? (value != 0 ? 1 : 0) : (int32_t)value;
    newValue = number;
  }
  // The record itself is what TqProvide sends, so the new value must be hung into it before the
  // call. The old one is kept aside until the outcome is known.
  void *oldValue = record->value;
  record->value = newValue;
  if (verbResult(TqProvide(session, TWL_LEVEL_SESSION, CL_PROVIDE_SET, 1, record, 0), session,
                 TWL_LEVEL_SESSION) != 0) {
    // The server refused: the record gets its old value back before the new one is freed, so it
    // never points to released memory.
    record->value = oldValue;
    ramFree(newValue);
    return 1;
  }
  ramFree(oldValue);
  // Reached only after the server accepted the change, so the connection's own note of autocommit
  // does not run ahead of the session's.
  if (attribute == SQL_ATTR_AUTOCOMMIT) noteAutocommit(value != 0);
  return 0;
}

// Reads an attribute in two steps: the first switch rejects or passes on what is not answered
// here, without the lock, and the second answers the rest under it. A new attribute needs a case
// in both, or it ends in the base class or in the connection-dead answer.
int TarnfieldConnection::getConnectOption(int32_t attribute, void *value, int32_t bufferLength,
                                          int32_t *stringLength) {
  // Copies bytes instead of assigning through a pointer, so the application's buffer need not be
  // aligned. It returns 0 so that a case can end with it.
  auto put = [value](int32_t v) {
    memcpy(value, &v, sizeof v);
    return 0;
  };
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT:
    case SQL_ATTR_TXN_ISOLATION:
    case SQL_ATTR_CURRENT_CATALOG:
    case ATTR_SERVER_VERSION:
    case BASE_ATTR_CONNECTION_DEAD:
      // These answers need a live session and its provides. Before logon the call fails here
      // without posting an error of its own.
      if (!isLoggedOn() || provides == nullptr) return 1;
      break;
    case SQL_ATTR_PACKET_SIZE: addOdbcError(BASE_ERR_NOT_IMPLEMENTED); return 1;
    default: return BaseConnection::getConnectOption(attribute, value, bufferLength, stringLength);
  }
  // The current catalog is asked again and the values read under the call
  // lock (see setConnectOption).
  VoLockGuard hold(getCallLock());
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT: return put(provideInteger(kRSRVC_PID_AUTOCOMMIT) != 0 ? 1 : 0);
    case SQL_ATTR_TXN_ISOLATION: return put(provideInteger(kRSRVC_PID_TXN_ISOLATION));
    case SQL_ATTR_CURRENT_CATALOG: {
      if (!catalogsSupported) {
        addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
        return 1;
      }
      TSPProvide *record = nullptr;
      // A provide the server does not have is a failure here, although getProvideInfo itself
      // returned 0.
      if (getProvideInfo(kRSRVC_PID_CURRENT_CATALOG, &record) != 0 || record == nullptr) return 1;
      const char *text = (const char *)record->value;
      int32_t n = (int32_t)strlen(text);
      // Reports the full length even when the text is cut or no buffer was given, so the
      // application can learn the size it needs.
      if (stringLength != nullptr) *stringLength = n;
      if (bufferLength > 0) {
        // One byte is kept for the terminator. The catalog "warehouse" (9 bytes) in a buffer of 5
        // gives "ware", a length of 9 and the truncation warning.
        int32_t k = n < bufferLength - 1 ? n : bufferLength - 1;
        memcpy(value, text, (size_t)k);
        ((char *)value)[k] = '\0';
        if (k < n) addOdbcWarning(BASE_ERR_TRUNCATED);
      }
      return 0;
    }
    case ATTR_SERVER_VERSION: {
      int32_t version = 0;
      // The provide points to the local variable, which connectionProvide fills; nothing is
      // allocated or kept.
      TSPProvide p{kTSP_PID_SERVERVERSION, INTEGER_LENGTH, TSP_PROVIDE_INTEGER, &version};
      return connectionProvide(CL_PROVIDE_GET, &p) != 0 ? 1 : put(version);
    }
    // Only BASE_ATTR_CONNECTION_DEAD gets this far, as the first switch returned for every
    // attribute without a case above.
    default: {
      int32_t dead = 0;
      TSPProvide p{kTSP_PID_CONNECTIONDEAD, INTEGER_LENGTH, TSP_PROVIDE_INTEGER, &dead};
      return connectionProvide(CL_PROVIDE_GET, &p) != 0
                 ? 1
                 : put(dead == 1 ? SQL_CD_TRUE : SQL_CD_FALSE);
    }
  }
}

// ---------------------------------------------------------------- information

int TarnfieldConnection::getAskedForInfo(uint16_t infoType, intptr_t *value,
                                         BaseInfoValType *valueType) {
  if (!isLoggedOn() || provides == nullptr) return 1;
  // The text is copied because a provide's value can be replaced or freed later. The copy is left
  // to the caller, and constant answers such as "Y" are copied as well, so every string answer is
  // allocated in the same way.
  auto text = [valueType, value](const char *t) {
    char *copy = ramAllocStr(t);
    if (copy == nullptr) return 1;
    *valueType = BASE_INFO_STRING;
    *value = (intptr_t)copy;
    return 0;
  };
  auto int32 = [valueType, value](int32_t v) {
    *valueType = BASE_INFO_INT32;
    *value = v;
    return 0;
  };
  switch (infoType) {
    case SQL_FETCH_DIRECTION: return int32(fetchNextOnly ? FETCH_NEXT_ONLY : FETCH_ALL_DIRECTIONS);
    case SQL_SCROLL_OPTIONS:
      // The answer depends on the server: 0x13 where keysets are supported, otherwise 0x11.
      return int32(keysetsSupported ? SCROLL_WITH_KEYSET : SCROLL_FORWARD_STATIC);
    case SQL_GETDATA_EXTENSIONS:
      return int32(provideInteger(kRSRVC_PID_GETDATA_EXTENSIONS) & GETDATA_MASK);
    case SQL_ALTER_TABLE: {
      int32_t v = provideInteger(kRSRVC_PID_ALTER_TABLE);
      // The server's mask is cut only for applications with ODBC 2 behaviour; others get it whole.
      return int32(odbc2Behaviour() ? v & ODBC2_ALTER_TABLE_MASK : v);
    }
    case SQL_KEYSET_CURSOR_ATTRIBUTES1: return int32(keysetsSupported ? CURSOR_ATTRIBUTES1 : 0);
    case SQL_KEYSET_CURSOR_ATTRIBUTES2: return int32(keysetsSupported ? CURSOR_ATTRIBUTES2 : 0);
    case SQL_STATIC_CURSOR_ATTRIBUTES1: return int32(CURSOR_ATTRIBUTES1);
    case SQL_STATIC_CURSOR_ATTRIBUTES2: return int32(CURSOR_ATTRIBUTES2);
    case SQL_DESCRIBE_PARAMETER: return text(describeParamSupported ? "Y" : "N");
    default: break;
  }
  const Answer *a = findAnswer(infoType);
  if (a == nullptr) return 1;
  // An older server is answered without asking it. Yes/no types give "N", except
  // SQL_MULTIPLE_ACTIVE_TXN, which gives "Y"; the limits give 0, which ODBC defines as no limit or
  // an unknown one. Any other form given a version in kAnswers would also end up as a limit of 0.
  if (serverVersion < a->fromVersion) {
    if (a->form == FORM_YES_NO) return text(a->infoType == SQL_MULTIPLE_ACTIVE_TXN ? "Y" : "N");
    *valueType = BASE_INFO_LIMIT32;
    *value = 0;
    return 0;
  }
  VoLockGuard hold(getCallLock());  // see setConnectOption
  TSPProvide *record = nullptr;
  if (getProvideInfo(a->provideId, &record) != 0) return 1;
  // Unlike the version test above, a provide missing on a new enough server is an error, not a
  // default answer.
  if (record == nullptr) return 1;
  switch (a->form) {
    // The provide holds 32 bits and only the low 16 are passed on.
    case FORM_INT16:
      *valueType = BASE_INFO_INT16;
      *value = (int16_t) * (const int32_t *)record->value;
      return 0;
    // Only exactly 1 means yes; any other number is answered "N".
    case FORM_YES_NO: return text(*(const int32_t *)record->value == 1 ? "Y" : "N");
    case FORM_TEXT: return text((const char *)record->value);
    case FORM_INT32: return int32(*(const int32_t *)record->value);
    case FORM_LIMIT32:
      *valueType = BASE_INFO_LIMIT32;
      *value = *(const int32_t *)record->value;
      return 0;
  }
  // Reached only if a row carries a form without a case above.
  return 1;
}

int TarnfieldConnection::isFunctionSupported(uint16_t functionId, int *supported) {
  *supported = 1;
  for (uint16_t never : kNeverSupported)
    if (functionId == never) *supported = 0;
  // Every function starts as supported, and the tests in this method only overrule that for the
  // ids they know. An unknown id is therefore reported as supported.
  if (functionId == SQL_API_SQLDESCRIBEPARAM) *supported = describeParamSupported != 0;
  // The server's catalog mask is looked up for catalog functions only.
  for (const CatalogFunction &f : kCatalogFunctions)
    if (f.functionId == functionId)
      *supported = (provideInteger(kRSRVC_PID_RSN_ODBC3) & f.bit) != 0;
  return 0;
}

// The server reads escapes itself: the text goes to it as the application
// wrote it. One marker is reported so that the framework's analysis of the
// text always runs and counts the markers, the "?" of {?=call ...} among
// them.
int TarnfieldConnection::expandEscapes(BaseInString *, uint32_t, uint32_t *markers,
                                       int *returnValueRemoved, int32_t, int *procedureKind) {
  if (markers != nullptr) *markers = SCAN_EVERY_MARKER;
  // Must stay 0: the text is not changed, so the return marker is still in it and is numbered like
  // the others.
  if (returnValueRemoved != nullptr) *returnValueRemoved = 0;
  if (procedureKind != nullptr) *procedureKind = 0;
  return 0;
}

int TarnfieldConnection::getDriverResourceStr(uint16_t number, char *buffer) {
  // Numbers from TWL_TYPE_STRINGS_BASE upwards name strings held by this connection; lower ones
  // come from the driver's resources.
  if (number < TWL_TYPE_STRINGS_BASE) {
    winGetString(buffer, number);
    return 0;
  }
  uint16_t n = (uint16_t)(number - TWL_TYPE_STRINGS_BASE);
  // The index is checked against the number of strings held, and one past the end gives an empty
  // string, not an error. A string longer than BASE_HOOK_BUFFER - 1 bytes is cut, and the result
  // is always terminated.
  snprintf(buffer, BASE_HOOK_BUFFER, "%s", n < typeStringCount ? typeStrings[n] : "");
  return 0;
}
