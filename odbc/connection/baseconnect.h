// Connecting and disconnecting a connection: SQLConnect, SQLDriverConnect,
// the work after a logon, SQLDisconnect and the way back to the allocated
// state.
#ifndef TARNW_ODBC_CONNECTION_BASECONNECT_H
#define TARNW_ODBC_CONNECTION_BASECONNECT_H

#include <stdint.h>

// Bits of a cursor capability mask (one word per cursor type).
enum BaseCursorCap : uint32_t {
  BASE_CAP_UPDATE = 0x1,
  BASE_CAP_DELETE = 0x2,
  BASE_CAP_REFRESH = 0x4,
  BASE_CAP_POSITION = 0x8,
  BASE_CAP_ADD = 0x10,
  BASE_CAP_LOCK_NO_CHANGE = 0x20,
  BASE_CAP_BOOKMARK = 0x40,
  BASE_CAP_LOCK_EXCLUSIVE = 0x80,
  BASE_CAP_LOCK_UNLOCK = 0x100,
  BASE_CAP_ROW_COUNT = 0x200,
  BASE_CAP_EMULATED_SHIFT = 16,  // emulated operation = done bit << 16
  BASE_CAP_ROW_NUMBER_BOOKMARK = 0x400000,
  BASE_CAP_STATIC_CACHE = 0x800000,
  BASE_CAP_ALL_EMULATED = 0xff0000,
  BASE_CAP_READ_ONLY_KEEP = 0xFFFF | 0x400000
};

// The application code page a disconnect restores: windows-1252.
enum { BASE_DEFAULT_APP_CODE_PAGE = 2252 };

// Mask of the connection's rebuilt output string.
enum : uint32_t { BASE_WA_DATABASE_KEYWORD = 2048, BASE_WA2_DEFAULT_DSN = 32 };

#endif
