/*
 * Finds or builds the handle that converts text between a client and a server code page, and keeps
 * it in a linked cache. CC_LoadTransliterator searches the cache first; on a miss it builds an
 * entry from a table file or, when the pair has no file that opens, from ICU. Only completed
 * entries are linked, so a failed pair is tried again on the next call. The cache owns the
 * handles: callers borrow them until CC_FreeTransliteratorCache runs. CCU_GetTransliterator is the
 * connection's way in, with the connection's own handle as its fallback.
 */
#include "client/cctrans.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "client/ccint.h"
#include "client/ccutils.h"
#include "foundation/translit.h"
#include "runtime/glib.h"
#include "runtime/mmflat.h"
#include "runtime/rscmgr.h"

using namespace client_internal;

namespace {

// The table file is read with one read of one byte more than it must hold.
constexpr int32_t kReadSize = CC_TRANSLIT_FILE_SIZE + 1;
// The file is two tables of equal size, one after the other.
constexpr int32_t kHalf = CC_TRANSLIT_FILE_SIZE / 2;
constexpr char kPairSeparator = '%';
// Driver directory, configured value, extension.
constexpr size_t kPathCapacity =
    sizeof gCCU.baseDirectory + CC_TRANSLIT_VALUE_CAPACITY + sizeof CC_TRANSLIT_EXTENSION;

const char *orEmpty(const char *text) { return text != nullptr ? text : ""; }

// Also takes an entry whose build failed, which is why the handle may still be null.
void freeEntry(CC_TranslitCacheEntry *e) {
  ERRLIB_ErrorStack *st = global();
  if (e->translit != nullptr) e->translit->Free(e->translit, st);
  MMFLAT_Free(e->clientName, MM_AT(st));
  MMFLAT_Free(e->serverName, MM_AT(st));
  MMFLAT_Free(e, MM_AT(st));
}

// A pair's own name forms a file name only when it stays inside the driver
// directory: no "/" and no leading ".". (Names are C strings, so a NUL ends
// them.) The server names its side, so this is outside input.
bool safeFileName(const char *name) {
  // The name tested is the whole pair key, so a "/" in either code page name rules it out:
  // "1252%850" passes, "1252%a/b" and "..%850" do not.
  return name[0] != '\0' && name[0] != '.' && strchr(name, '/') == nullptr;
}

// The ICU pair for the two names; 0 or CC_TRANSLIT_ERR_ICU.
int32_t icuHandle(CC_TranslitCacheEntry *e, int32_t localWorkaround) {
  const TranslitCodePages names = {e->clientName, e->serverName};
  e->translit =
      AllocTransliterationHandleIcuExtended(&names, localWorkaround, e->serverWorkaround, global());
  return e->translit != nullptr ? 0 : CC_TRANSLIT_ERR_ICU;
}

// The table file's path into path (kPathCapacity bytes), or "" when the pair
// has none: the configured value or, without one, the key text itself.
int32_t tablePath(const CC_TranslitCacheEntry *e, char *path) {
  ERRLIB_ErrorStack *st = global();
  // Starts from an empty stack, because the test further down takes any error found there as a
  // failure of this function.
  ERRLIB_ErrorStack_Clear(st);
  path[0] = '\0';
  size_t clientLength = strlen(e->clientName), serverLength = strlen(e->serverName);
  // The 2 stands for the separator and the final NUL: "1252" and "850" need 4 + 3 + 2 = 9 bytes
  // for "1252%850". The sum is made in 64 bits, and one beyond the 32-bit limit is reported as
  // lack of memory.
  int64_t keySize = (int64_t)clientLength + serverLength + 2;
  char *key = keySize <= INT32_MAX ? (char *)MMFLAT_New((int32_t)keySize, MM_AT(st)) : nullptr;
  if (key == nullptr) return CLERR_NO_MEMORY;
  memcpy(key, e->clientName, clientLength);
  key[clientLength] = kPairSeparator;
  // The extra byte copies the server name's NUL, which ends the key.
  memcpy(key + clientLength + 1, e->serverName, serverLength + 1);
  char value[CC_TRANSLIT_VALUE_CAPACITY] = "";
  // The key is passed twice, as the name to look up and as the value to use when nothing is
  // configured. A value equal to the key is therefore treated as the pair's own name and has to
  // pass the file name test.
  RSC_Key_GetValue(gCCU.config, CC_TRANSLIT_SECTION, key, RSC_TYPE_TEXT, value,
                   (int32_t)sizeof value, key, st);
  // A configured value is local and trusted; the pair's own name is not.
  bool usable = strcmp(key, value) != 0 || safeFileName(key);
  MMFLAT_Free(key, MM_AT(st));
  if (st->count != 0 || st->reservedInUse) return CLERR_NO_MEMORY;
  // A refused name leaves the path empty, which sends build to ICU rather than failing. The parts
  // are joined without a separator, so the base directory must end in its own slash.
  if (usable)
    snprintf(path, kPathCapacity, "%s%s%s", gCCU.baseDirectory, value, CC_TRANSLIT_EXTENSION);
  return 0;
}

// A table handle from the file, or CC_TRANSLIT_ERR_READ, _SIZE or _TABLE.
// *missing when the file cannot be opened.
int32_t tableHandle(CC_TranslitCacheEntry *e, const char *path, bool *missing) {
  *missing = false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  // Whatever the reason the open failed, the file counts as missing and no error is returned.
  if (fd < 0) {
    *missing = true;
    return 0;
  }
  unsigned char bytes[kReadSize];
  ssize_t n = read(fd, bytes, sizeof bytes);
  close(fd);
  if (n < 0) return CC_TRANSLIT_ERR_READ;
  // The spare byte exposes a file that is too long: it reads as CC_TRANSLIT_FILE_SIZE + 1, while a
  // short one reads as less. Both are refused.
  if (n != CC_TRANSLIT_FILE_SIZE) return CC_TRANSLIT_ERR_SIZE;
  const TranslitTables tables = {bytes, bytes + kHalf};
  e->translit = AllocTransliterationHandleXlat(&tables, global());
  return e->translit != nullptr ? 0 : CC_TRANSLIT_ERR_TABLE;
}

// Names that differ at most in case go straight to ICU, without looking for a table file.
// Otherwise the file comes first and ICU stands in only when there is no usable path or the file
// does not open. A zero result means the entry has a handle.
int32_t build(CC_TranslitCacheEntry *e, int32_t localWorkaround) {
  if (GLIB_stricmp(e->clientName, e->serverName) == 0) return icuHandle(e, localWorkaround);
  char path[kPathCapacity];
  int32_t id = tablePath(e, path);
  if (id != 0) return id;
  bool missing = path[0] == '\0';
  if (!missing) {
    id = tableHandle(e, path, &missing);
    // A file that opens but cannot be read or used ends the build; ICU does not quietly replace
    // it.
    if (id != 0) return id;
  }
  if (missing) {
    // Drops what the file attempt recorded, so that a failure of ICU leaves only its own errors.
    ERRLIB_ErrorStack_Clear(global());
    return icuHandle(e, localWorkaround);
  }
  return 0;
}

}  // namespace

int32_t CC_LoadTransliterator(const char *clientName, const char *serverName,
                              int32_t localWorkaround, int32_t serverWorkaround,
                              CC_TranslitCacheEntry **cache, TransliterationHandle **translit) {
  *translit = nullptr;
  // Null names become text before anything else, since they are compared, duplicated and measured
  // below.
  clientName = orEmpty(clientName);
  serverName = orEmpty(serverName);
  for (CC_TranslitCacheEntry *e = *cache; e != nullptr; e = e->next) {
    // The server workaround is part of the match: the same two names with another setting get an
    // entry of their own.
    if (GLIB_stricmp(e->clientName, clientName) == 0 &&
        GLIB_stricmp(e->serverName, serverName) == 0 && e->serverWorkaround == serverWorkaround) {
      *translit = e->translit;
      return 0;
    }
  }
  ERRLIB_ErrorStack *st = global();
  // Preset so that a failed allocation of the entry or of either name needs no branch; build
  // overwrites it once all three exist.
  int32_t id = CLERR_NO_MEMORY;
  CC_TranslitCacheEntry *e =
      (CC_TranslitCacheEntry *)MMFLAT_NewClear((int32_t)sizeof *e, MM_AT(st));
  if (e != nullptr) {
    e->serverWorkaround = serverWorkaround;
    e->clientName = MMFLAT_StrDup(clientName, MM_AT(st));
    e->serverName = MMFLAT_StrDup(serverName, MM_AT(st));
    if (e->clientName != nullptr && e->serverName != nullptr) id = build(e, localWorkaround);
  }
  if (id != 0) {
    if (id != CC_TRANSLIT_ERR_SIZE) CCU_DumpErrorStack(st);
    if (e != nullptr) freeEntry(e);
    return id;
  }
  // Linked at the front only now, so each cached entry has a handle and a hit can return it
  // unchecked.
  e->next = *cache;
  *cache = e;
  *translit = e->translit;
  return 0;
}

void CC_LoadTransliterator_Error(CCC_Comm *comm, int32_t id, const char *clientName,
                                 const char *serverName) {
  // The failures listed here get a message naming both code pages; other ids, such as lack of
  // memory, are posted by number alone.
  switch (id) {
    case CC_TRANSLIT_ERR_READ:
    case CC_TRANSLIT_ERR_SIZE:
    case CC_TRANSLIT_ERR_NONE:
    case CC_TRANSLIT_ERR_LOAD:
    case CC_TRANSLIT_ERR_TABLE:
    case CC_TRANSLIT_ERR_ICU: break;
    default: error(comm, id); return;
  }
  char pair[CCU_MESSAGE_CAPACITY];
  snprintf(pair, sizeof pair, "client codepage=%s, server codepage=%s", orEmpty(clientName),
           orEmpty(serverName));
  char text[CCU_MESSAGE_CAPACITY];
  CCU_ErrorString(id, MOD_CLIENT, text, pair);
  CCC_Comm_ClientErrorMessage(comm, id, comm->request->verb, text);
}

// Frees the handles too, so pointers obtained from this cache must not be used afterwards. The
// cache pointer ends up null and can be filled again.
void CC_FreeTransliteratorCache(CC_TranslitCacheEntry **cache) {
  CC_TranslitCacheEntry *e = *cache;
  while (e != nullptr) {
    CC_TranslitCacheEntry *next = e->next;
    freeEntry(e);
    e = next;
  }
  *cache = nullptr;
}

// A given name is loaded through the connection's cache, and if that fails the connection's own
// handle is returned instead. Without a name the connection's handle comes first, and the cache is
// asked only when there is none. The result can be null, and no client error is posted here, so
// the caller has to check.
TransliterationHandle *CCU_GetTransliterator(CCC_Conn *conn, const char *name) {
  const char *client = orEmpty(STR_Get(&conn->clientCodePage));
  TransliterationHandle *h = nullptr;
  if (name != nullptr && name[0] != '\0') {
    if (CC_LoadTransliterator(client, name, conn->localUnicodeWorkaround, conn->translitWorkaround,
                              &conn->translitCache, &h) != 0)
      h = conn->translit;
    return h;
  }
  if (conn->translit != nullptr) return conn->translit;
  if (CC_LoadTransliterator(client, "", conn->localUnicodeWorkaround, conn->translitWorkaround,
                            &conn->translitCache, &h) != 0)
    h = nullptr;
  return h;
}
