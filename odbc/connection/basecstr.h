// Connection strings: the framework's keywords, the lookup order connection
// string, "odbc.ini", driver defaults, built-in default, and the report of
// attributes nobody asked for.
#ifndef TARNW_ODBC_CONNECTION_BASECSTR_H
#define TARNW_ODBC_CONNECTION_BASECSTR_H

#include <stdint.h>

#include "messages/oxtwl20i_mo_ids.h"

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

// A key of "odbc.ini" into buffer (always terminated). A missing file or
// key is no error: whatever the lookup posts goes to a scratch list.
void baseReadOdbcIni(const char *section, const char *key, const char *defaultValue, char *buffer,
                     int32_t size);

// Parses a connection string the framework's way: separator ";", no quoting
// characters, "_.()" allowed in keys. The text must outlive the parser;
// null on failure (diagnostic posted).
VoValueParser *baseParseConnectString(const char *text, uint32_t length);

// Posts warning 7 (message 6015) naming each attribute of the parser that
// nobody asked for; returns null.
void *BaseReportUnusedConnectionAttrs(VoValueParser *parser);

#endif
