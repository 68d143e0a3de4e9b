// Connection strings: the framework's keywords, the lookup order connection
// string, "odbc.ini", driver defaults, built-in default, and the report of
// attributes nobody asked for.
#ifndef TARNW_ODBC_CONNECTION_BASECSTR_H
#define TARNW_ODBC_CONNECTION_BASECSTR_H

#include <stdint.h>

class VoValueParser;
class VoSubString;

// Where getConnectionValue found a value.
enum BaseValueSource : uint16_t {
  BASE_FOUND_STRING = 0,
  BASE_FOUND_INI = 1,
  BASE_FOUND_DEFAULT = 2,
  BASE_FOUND_NOTHING = 3,
  BASE_FOUND_DRIVER = 4
};

// Message numbers of the connection framework.
enum BaseConnectMessage : uint16_t {
  BASE_MSG_UNUSED_ATTRIBUTE = 6015,
  BASE_MSG_TRANSLATION_MESSAGE = 6024,
  BASE_MSG_TRANSLATION_LENGTH = 6025,
  BASE_MSG_TRANSLATION_LOAD = 6026,
  BASE_MSG_AUTOCOMMIT_COMMITTED = 6048,
  BASE_MSG_VALUE_CLAMPED = 6067,
  BASE_MSG_FAILOVER_CONNECTED = 6097,
  BASE_MSG_FAILOVER_NO_TABLE = 6098,
  BASE_MSG_FAILOVER_SYNTAX = 6099,
  BASE_MSG_FAILOVER_UNKNOWN_KEY = 6100,
  BASE_MSG_FAILOVER_DUPLICATE_KEY = 6101,
  BASE_MSG_FAILOVER_MISSING_KEY = 6102,
  BASE_MSG_FAILOVER_PROMPTING = 6103
};

// ODBC error numbers of the connection framework.
enum BaseConnectError : uint16_t {
  BASE_ERR_OPTION_CHANGED = 7,        // 01S00 (invalid connection string attribute)
  BASE_ERR_VALUE_CHANGED = 9,         // 01S02
  BASE_ERR_CONNECT_FAILED = 21,       // 08001
  BASE_ERR_LINK_FAILURE = 27,         // 08S01
  BASE_ERR_INVALID_TXN_STATE = 45,    // 25000
  BASE_ERR_BAD_STATE = 68,            // HY011
  BASE_ERR_BAD_LENGTH = 82,           // HY090
  BASE_ERR_BAD_DESCRIPTOR = 97,       // HY107
  BASE_ERR_TIMEOUT = 103,             // HYT00
  BASE_ERR_OPTION_IGNORED = 109,      // IM006
  BASE_ERR_NO_TRANSLATION = 112       // IM009
};

// A key of "odbc.ini" into buffer (always terminated). A missing file or
// key is no error: whatever the lookup posts goes to a scratch list.
void baseReadOdbcIni(const char *section, const char *key, const char *defaultValue,
                     char *buffer, int32_t size);

// Parses a connection string the framework's way: separator ";", no quoting
// characters, "_.()" allowed in keys. The text must outlive the parser;
// null on failure (diagnostic posted).
VoValueParser *baseParseConnectString(const char *text, uint32_t length);

// Posts warning 7 (message 6015) naming each attribute of the parser that
// nobody asked for; returns null.
void *BaseReportUnusedConnectionAttrs(VoValueParser *parser);

#endif
