// Translation libraries: the two standard ODBC translation entries of a
// shared library the application names, and the connection's operations
// that pass character data through them.
#ifndef TARNW_ODBC_CONNECTION_BASEXLAT_H
#define TARNW_ODBC_CONNECTION_BASEXLAT_H

#include <stdint.h>

// The signature of "SQLDataSourceToDriver" and "SQLDriverToDataSource".
typedef int (*BaseTranslateEntry)(uint32_t option, int16_t sqlType, void *input,
                                  int32_t inputLength, void *output, int32_t outputLength,
                                  int32_t *returnedLength, unsigned char *message,
                                  int16_t messageSize, int16_t *messageLength);

// Room for a library's message.
enum { BASE_TRANSLATE_MESSAGE = 512 };

#endif
