// Cursor names: the default name, SQLSetCursorName, SQLGetCursorName and the
// connection's search for a positioned statement's cursor.
#include <string.h>

#include "foundation/butil.h"
#include "foundation/ramalloc.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/baseerror.h"
#include "odbc/conversion/convert.h"
#include "odbc/statement/basestmt.h"
#include "odbc/statement/basestmtfields.h"

namespace {

// MAX_CURSOR_NAME counts characters without the terminator. HANDLE_BYTES gives eight hex digits,
// so a default name has 7 + 8 = 15 characters and stays within the limit.
enum { MAX_CURSOR_NAME = 18, HANDLE_BYTES = 4 };

// Used twice: default names start with it, and SQLSetCursorName refuses it, so an application
// cannot take a name that another statement may generate.
const char DefaultPrefix[] = "SQL_CUR";
const char ReservedPrefix[] = "SQLCUR";

// A byte that continues a UTF-8 character: its top bits.
enum : uint8_t { UTF8_FOLLOW_MASK = 0xC0, UTF8_FOLLOW_BITS = 0x80 };

// Characters of n bytes of UTF-8: the bytes that start one.
uint32_t utf8Characters(const char *text, uint32_t n) {
  // Example: the two bytes C3 A9 form one character. C3 masked gives C0 and counts; A9 masked
  // gives 80 and does not.
  uint32_t characters = 0;
  for (uint32_t i = 0; i < n; i++)
    if (((uint8_t)text[i] & UTF8_FOLLOW_MASK) != UTF8_FOLLOW_BITS) characters++;
  return characters;
}

bool hasPrefix(const char *name, uint32_t n, const char *prefix) {
  // The length test comes first, so memcmp never reads past a name shorter than the prefix.
  size_t p = strlen(prefix);
  return n >= p && memcmp(name, prefix, p) == 0;
}

// Every statement of a connection, in allocation order.
template <typename F>
BaseStatement *findStatement(VoList &statements, F match) {
  // The list is a ring whose tail points to the oldest statement. It has no null end, so count
  // stops the walk. Callers hold the connection's list lock.
  VoNode *node = statements.tail != nullptr ? statements.tail->next : nullptr;
  for (uint32_t i = 0; i < statements.count && node != nullptr; i++, node = node->next) {
    BaseStatement *s = static_cast<BaseStatement *>(node);
    if (match(s)) return s;
  }
  return nullptr;
}

}  // namespace

// Writes 16 bytes with the terminator, so name must have room for them. Bytes are taken in memory
// order: on a little-endian machine a handle of 0x12345678 gives SQL_CUR78563412.
void BaseStatement::formatDfltCursorName(uintptr_t handle, char *name) {
  static const char Hex[] = "0123456789ABCDEF";
  unsigned char bytes[sizeof handle];
  memcpy(bytes, &handle, sizeof handle);
  memcpy(name, DefaultPrefix, sizeof DefaultPrefix - 1);
  char *p = name + sizeof DefaultPrefix - 1;
  for (int i = 0; i < HANDLE_BYTES; i++) {
    *p++ = Hex[bytes[i] >> 4];
    *p++ = Hex[bytes[i] & 0xF];
  }
  *p = '\0';
}

// Returns 0 on success and 1 when memory runs out. The new name is complete before the lock is
// taken, so a failure leaves the old name untouched.
int BaseStatement::genDfltCursorName() {
  char *name = (char *)ramAlloc(BASE_CURSOR_NAME_BUFFER);
  if (name == nullptr) return 1;
  formatDfltCursorName((uintptr_t)this, name);
  VoLockGuard hold(connection->getHandlesLock());
  // Freed under the lock because another thread may be comparing this name in findStatement().
  ramFree(driverCursorName);
  driverCursorName = name;
  return 0;
}

// Hands out the statement's own buffer, not a copy: the caller must not free it, and setting a new
// name ends its life.
const char *BaseStatement::getDriverCursorName() { return driverCursorName; }

SQLRETURN BaseStatement::SQLSetCursorName(SQLCHAR *name, SQLSMALLINT length) {
  BaseStatementCall call(this, SQL_API_SQLSETCURSORNAME);
  if (!call.entered()) return call.finish(SQL_ERROR);
  BaseInString in((const char *)name, length, (voCPType)textCodePage);
  // SQL_NTS is itself negative, so it is let through before zero and other negative lengths are
  // refused.
  if ((length != SQL_NTS && length <= 0) || name == nullptr) {
    addOdbcError(BASE_ERR_BAD_LENGTH);
    return call.finish(SQL_ERROR);
  }
  const char *text = in.data;
  uint32_t n = in.length;
  // The longest name counts characters: a wide call's UTF-8 takes more
  // bytes for them.
  const uint32_t characters = textCodePage == voCPUTF8 ? utf8Characters(text, n) : n;
  char *copy = (char *)ramAlloc((size_t)n + 1);
  if (copy == nullptr) return call.finish(SQL_ERROR);
  memcpy(copy, text, n);
  copy[n] = '\0';
  bool taken = false;
  {
    // Other statements' names are compared, and this one changed, under
    // the connection's list lock.
    VoLockGuard hold(connection->getHandlesLock());
    taken = findStatement(connection->statements, [&](BaseStatement *s) {
              // Skipping this statement lets an application set the name it already has.
              return s != this && s->driverCursorName != nullptr &&
                     strlen(s->driverCursorName) == n && memcmp(s->driverCursorName, text, n) == 0;
            }) != nullptr;
    // Eighteen two-byte characters pass although they take 36 bytes.
    if (!taken && characters <= MAX_CURSOR_NAME && !hasPrefix(text, n, ReservedPrefix) &&
        !hasPrefix(text, n, DefaultPrefix)) {
      ramFree(driverCursorName);
      driverCursorName = copy;
      // Stored with the name, so SQLGetCursorName knows how to read its bytes later. Default names
      // are plain ASCII and need no conversion.
      cursorNameCodePage = textCodePage;
      // Clearing the pointer marks the name as handed over. A copy that is still set after the
      // lock means the name was taken, too long or reserved.
      copy = nullptr;
    }
  }
  if (copy != nullptr) {
    ramFree(copy);
    addOdbcError(BASE_ERR_INVALID_CURSOR_NAME);
    return call.finish(SQL_ERROR);
  }
  return call.finish(SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLGetCursorName(SQLCHAR *buffer, SQLSMALLINT bufferLength,
                                          SQLSMALLINT *nameLength) {
  BaseStatementCall call(this, SQL_API_SQLGETCURSORNAME);
  if (!call.entered()) return call.finish(SQL_ERROR);
  if (driverCursorName == nullptr) {
    addOdbcError(BASE_ERR_NO_CURSOR_NAME);
    return call.finish(SQL_ERROR);
  }
  voCPType target = outerCall ? (voCPType)wideCodePage : voCPLocale;
  BaseOutString out(buffer, (int16_t)bufferLength, nameLength, target);
  // A name a wide call set is UTF-8; a narrow caller reads it in its own
  // code page.
  void *converted = nullptr;
  // ASCII text has the same bytes in both code pages, so only a wide call's name with other
  // characters is converted for a narrow caller.
  if (cursorNameCodePage == voCPUTF8 && textCodePage != voCPUTF8 &&
      !baseAsciiOnly(driverCursorName, (uint32_t)strlen(driverCursorName))) {
    voUnicodeInfo info;
    info.textType = textCodePage;
    info.appWideType = voWideUTF8;
    int32_t convertedLength = 0;
    if (connection->applyCodePage(InternalWChar, driverCursorName, SQL_NTS, InternalChar,
                                  &converted, &convertedLength, info, 1, 0, 0) != 0)
      return call.finish(SQL_ERROR);
  }
  out.setStrValue(converted != nullptr ? (const char *)converted : driverCursorName,
                  (voCPType)textCodePage);
  // Released only after setStrValue() has read it; it is null when no conversion was needed.
  ramFree(converted);
  return call.finish(SQL_SUCCESS);
}

BaseStatement *BaseConnection::findStmtByCursorName(const VoSubString *name) {
  if (name == nullptr) return nullptr;
  // The lock covers the search only, not the caller's later use of the returned statement.
  VoLockGuard hold(handlesLock);
  return findStatement(statements, [&](BaseStatement *s) {
    // Statements without a name are skipped before strlen. Unlike the check in SQLSetCursorName,
    // this match ignores case, and the oldest matching statement wins.
    return BaseStmtFields::driverCursorName(s) != nullptr &&
           strEqualCi(BaseStmtFields::driverCursorName(s),
                      (uint32_t)strlen(BaseStmtFields::driverCursorName(s)), name->data,
                      name->length) != 0;
  });
}
