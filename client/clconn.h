/* The life of a client connection: AllocConnect makes the context,
 * DoConnect opens its session and performs the connect handshake (protocol
 * version, server identity, option mask, payload encryption, server code
 * page), Cancel interrupts its pending request and Disconnect frees it. All
 * four work directly under the client lock, which DoConnect and Cancel
 * release around the session call. */
#ifndef TARNW_CLIENT_CLCONN_H
#define TARNW_CLIENT_CLCONN_H

#include <stdint.h>

#include "client/cccntxt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The connect block and its reply. */
enum {
  CL_CONNECT_ITEMS = 6,
  CL_CONNECT_BLOCK_SIZE = 85,
  CL_CONNECT_BUFFER = 512,
  CL_PROTOCOL_LOWEST = 7,
  CL_PROTOCOL_HIGHEST = 9,
  CL_ITEM_LOWEST = 1,
  CL_ITEM_HIGHEST = 2,
  CL_ITEM_PROTOCOL = 3,
  CL_ITEM_CLIENT_TYPE = 4,
  CL_ITEM_CLIENT_VERSION = 5,
  CL_ITEM_SERVER_TYPE = 6,
  CL_ITEM_SERVER_VERSION = 7,
  CL_ITEM_OFFERED_MASK = 8,
  CL_ITEM_SELECTED_MASK = 9,
  CL_ITEM_CODEPAGE = 10,
  CL_ITEM_ENCRYPTION = 11,
  CL_ITEM_KEY = 12,
  CL_ITEM_DATA_MODEL = 13,
  CL_CODEPAGE_MAX = 1024,
  CL_ADDRESS_MAX = 1024,
  CL_CANCEL_TIMEOUT = 2147483647
};

typedef struct TqAllocConnectRequest {
  TqVerbRequest head;
  int16_t *connection;
} TqAllocConnectRequest;

int32_t CL_AllocConnect(CCC_Comm *comm);
int32_t CL_DoConnect(CCC_Comm *comm);
int32_t CL_Disconnect(CCC_Comm *comm);
int32_t CL_Cancel(CCC_Comm *comm);

#ifdef __cplusplus
}
#endif

#endif
