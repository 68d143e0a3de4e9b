// Browse connect: the attributes a connection needs, asked for level by
// level from the driver's browse table.
#ifndef TARNW_ODBC_CONNECTION_BASEBRWS_H
#define TARNW_ODBC_CONNECTION_BASEBRWS_H

#include <stdint.h>

// Initial room of a built connection string.
enum { BASE_CONNECT_STRING_ROOM = 512 };

#endif
