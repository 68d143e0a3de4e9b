/* Transliterator loading: the transliterator between a client and a server
 * code page, from a 512-byte table file when the client configuration's
 * section "translit" names one (or a file of the pair's own name exists),
 * otherwise from a pair of ICU converters. Loaded transliterators are kept
 * per client connection, newest first.
 *
 * The utilities' lookup of the transliterator for text variables lives here
 * as well: it needs the connection context and the loader, which the
 * utilities' object library does not link. Runs under the client lock. */
#ifndef TARNW_CLIENT_CCTRANS_H
#define TARNW_CLIENT_CCTRANS_H

#include <stdint.h>

#include "client/cccntxt.h"
#include "runtime/trhandle.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CC_TRANSLIT_FILE_SIZE = 512, /* client->server bytes, then server->client */
  CC_TRANSLIT_VALUE_CAPACITY = 1025
};

#define CC_TRANSLIT_SECTION "translit"
#define CC_TRANSLIT_EXTENSION ".t"

struct CC_TranslitCacheEntry {
  char *clientName;
  char *serverName;
  int32_t serverWorkaround;
  TransliterationHandle *translit;
  CC_TranslitCacheEntry *next;
};

/* 0 with the transliterator (owned by the cache), or a client error id
 * (105, 300, 301, 305, 306) with none and the cache unchanged. */
int32_t CC_LoadTransliterator(const char *clientName, const char *serverName,
                              int32_t localWorkaround, int32_t serverWorkaround,
                              CC_TranslitCacheEntry **cache, TransliterationHandle **translit);
/* One diagnostic on the verb context for a failure of the loader. */
void CC_LoadTransliterator_Error(CCC_Comm *comm, int32_t id, const char *clientName,
                                 const char *serverName);
/* Releases every entry with its names and transliterator; the head becomes
 * null. */
void CC_FreeTransliteratorCache(CC_TranslitCacheEntry **cache);

/* The transliterator for text variables of the connection: one from its
 * client code page to the name when a name is given (its current one when
 * that fails); without a name its current one, or one loaded for an empty
 * name when it has none. May be null. */
TransliterationHandle *CCU_GetTransliterator(CCC_Conn *conn, const char *name);

#ifdef __cplusplus
}
#endif

#endif
