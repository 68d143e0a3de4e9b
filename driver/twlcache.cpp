// The row cache of emulated cursors: the scratch files, the caching of a
// static cursor's whole result, the keyset of a keyset-driven cursor with
// its per-row re-selection, and the row fetch both serve.
#include "driver/twlcache.h"

#include <string.h>
#include <unicode/ucnv.h>

#include "driver/twlconn.h"
#include "driver/twlstmt.h"
#include "foundation/bos.h"
#include "foundation/ramalloc.h"
#include "foundation/voscan.h"
#include "foundation/vostring.h"
#include "odbc/connection/baseerror.h"
#include "odbc/statement/vosqlverb.h"

namespace {

// Default long-value limit of a static cursor (4 kilobytes).
enum : int32_t { kDefaultLongLimit = 4096 };
// Remaining length of a NULL value.
enum : int32_t { kRemainingNull = -1 };
// The client core's SQL type of a rowid variable.
enum : int16_t { kRowidSqlType = -10005 };
// Bit of the connection's keyset options: the rowid query needs no "*".
enum : int32_t { kKeysetNoStar = 1 };

}  // namespace

// ---------------------------------------------------------------- scratch file

TwlTmpFile::~TwlTmpFile() { tmpTruncate(); }

// The file is made lazily: handle 0 means there is none, so a cursor that caches nothing leaves no
// file behind. The path is kept beside the handle because tmpTruncate needs it to delete the file.
int TwlTmpFile::write(int64_t offset, const void *data, uint32_t length) {
  if (handle == 0) {
    if (pathBuffer == nullptr) pathBuffer = (char *)ramAllocZ(BOS_PATH_SIZE + 1);
    if (pathBuffer == nullptr) return 1;
    // A new private file (mode 0600, never an existing name) in VO_TMPDIR.
    int32_t fd = 0;
    if (bosFileOpen(pathBuffer, BOS_OPEN_TEMP | BOS_OPEN_WRITE, &fd, nullptr) != 0) {
      // Dropping the path restores the state before the call, so the next write tries to make a
      // file again.
      ramFree(pathBuffer);
      pathBuffer = nullptr;
      return 1;
    }
    handle = fd;
  }
  return bosFileWrite(handle, offset, data, length) != 0 ? 1 : 0;
}

int TwlTmpFile::read(int64_t offset, void *buffer, uint32_t length) {
  // A long value of length 0 writes nothing, so its file may never have been made; reading it back
  // must still succeed.
  if (length == 0) return 0;
  if (handle == 0) return 1;
  // Starting at -1 makes a read that sets no count differ from the length asked for, so it reports
  // failure.
  int32_t count = -1;
  bosFileRead(handle, offset, buffer, length, &count);
  // A short read never serves stale bytes.
  return count == (int32_t)length ? 0 : 1;
}

// Repeated calls do nothing more, because handle and path are cleared here; the destructor relies
// on that after an explicit discard.
void TwlTmpFile::tmpTruncate() {
  if (handle != 0) {
    bosFileClose(handle);
    handle = 0;
    if (pathBuffer != nullptr) bosFileDelete(pathBuffer);
  }
  ramFree(pathBuffer);
  pathBuffer = nullptr;
}

// ---------------------------------------------------------------- static cursor

int32_t TarnfieldStatement::longValueLimit() const {
  int32_t limit = getConnection()->getStaticCursorLongColBuffLen();
  return limit > 0 ? limit : kDefaultLongLimit;
}

int64_t TarnfieldStatement::windowOffset(int32_t d) const {
  // The rowid records come first, one per cached row, and the row images follow. With 100 rows, a
  // keyset size of 18 and images of 500 bytes, the window starts at 100 * 22 = 2200 and image 2
  // lies at 3200. cachedRows must therefore be final before the first image is written, or later
  // offsets would shift.
  return (int64_t)cachedRows * (conn()->keysetSize + (int32_t)sizeof(int32_t)) +
         (int64_t)d * rowBufferSize;
}

void TarnfieldStatement::discardCache() {
  rowsFile.tmpTruncate();
  cachedRows = 0;
  longFile.tmpTruncate();
  // The end mark goes back to 0 together with its file, since the offsets kept in row images count
  // from the start of that file.
  longDataEnd = 0;
  longReadPosition = longReadEnd = 0;
}

// Drains the open result into the scratch files one row at a time and then closes the server
// cursor. The row count is published only at the end of the data, when it is known.
int TarnfieldStatement::cacheAllRows() {
  ramFree(chunkBuffer);
  chunkBuffer = nullptr;
  chunkBufferSize = 0;
  if (longColumns) {
    int32_t limit = longValueLimit();
    int32_t packet = conn()->packetSize;
    // A piece is no larger than a packet or the long-value limit: a packet size of 2048 with a
    // limit of 4096 gives 2048, one of 8192 gives 4096, and one that is zero or negative leaves
    // the limit.
    chunkBufferSize = packet > 0 && packet < limit ? packet : limit;
    chunkBuffer = (uint8_t *)ramAlloc((size_t)chunkBufferSize);
    if (chunkBuffer == nullptr) {
      chunkBufferSize = 0;
      return 1;
    }
  }
  cachedRows = 0;
  longOverflow = 0;
  int rc = 0;
  for (;;) {
    int32_t rows = 0;
    {
      // The call lock covers the fetch alone; caching the row comes after its release, because
      // cacheStaticLongData takes the lock itself for each piece.
      VoLockGuard lock(getConnection()->getCallLock());
      if (verbFailed(TqFetch(statementHandle, fetchMode, &rows))) {
        rc = 1;
        break;
      }
    }
    if (rows > 0) {
      if (cacheCurrentRow(cachedRows) != 0) {
        rc = 1;
        break;
      }
      // Counted only after its image is written, so cachedRows never includes a row that cannot be
      // read back.
      cachedRows++;
      continue;
    }
    rowCountValue = cachedRows;
    setResultRowCount(cachedRows);
    {
      VoLockGuard lock(getConnection()->getCallLock());
      if (verbFailed(TqCloseCursor(statementHandle))) {
        rc = 1;
        break;
      }
    }
    // One warning stands for the whole result, however many values were cut.
    if (longOverflow) addOdbcWarning(BASE_ERR_GENERAL_WARNING, TWL_MSG_LONG_CUT);
    break;
  }
  // Every way out of the loop passes here. restoreStaticLongData takes a null chunkBuffer as the
  // sign that no value is loaded, so the fetch buffer must not remain.
  ramFree(chunkBuffer);
  chunkBuffer = nullptr;
  chunkBufferSize = 0;
  return rc;
}

int TarnfieldStatement::cacheCurrentRow(int32_t slot) {
  // Long values go first: caching one puts its length and file offset into the column's slots, and
  // these slots are part of the row image written below. A keyset row skips this, as its long
  // values are read from the server again.
  if (!keysetEmulation) {
    for (uint16_t i = 1; i <= getResultColCount(); i++) {
      TarnfieldIRDRecord *c = column(i);
      if (c != nullptr && c->longColumn &&
          cacheStaticLongData(c, i, c->slotLength, (int32_t *)c->slotData) != 0)
        return 1;
    }
  }
  int64_t at = keysetEmulation ? windowOffset(slot) : (int64_t)slot * rowBufferSize;
  return rowsFile.write(at, rowBuffer, (uint32_t)rowBufferSize);
}

// The image returns to the same buffer it was written from, so the column slots again hold this
// row's values, with long columns holding length and file offset.
int TarnfieldStatement::restoreCurrentRow(int32_t slot) {
  int64_t at = keysetEmulation ? windowOffset(slot) : (int64_t)slot * rowBufferSize;
  return rowsFile.read(at, rowBuffer, (uint32_t)rowBufferSize);
}

// The encoding a cached long text value is kept in.
static const char *cachedEncoding(TarnfieldConnection *c) {
  return c->clientTextCodePage == TWL_CLIENT_CP_APPLICATION ? c->getAnsiCodePageName() : "UTF-8";
}

// Copies one long value of the current row to the end of the long-value file, piece by piece.
// stored is both the length so far and the position the next piece is asked from. longDataEnd
// moves only once the value is complete, so the bytes of a failed value are overwritten by the
// next one.
int TarnfieldStatement::cacheStaticLongData(TarnfieldIRDRecord *c, uint16_t n, int32_t *length,
                                            int32_t *offset) {
  const char *encoding = c->clientType == TWL_CT_TEXT ? cachedEncoding(conn()) : nullptr;
  int32_t allowance = longValueLimit();
  int32_t stored = 0, piece = chunkBufferSize, remaining = 0;
  for (;;) {
    // The last piece shrinks to what the limit still allows: with a limit of 4096 and a chunk of
    // 3000 the pieces are 3000 and 1096, and then the loop ends.
    if (piece > allowance) piece = allowance;
    int32_t got = 0;
    {
      VoLockGuard lock(getConnection()->getCallLock());
      if (verbFailed(TqPartialFetch(statementHandle, (int16_t)n, c->clientType, piece, nullptr,
                                    chunkBuffer, &got, &remaining, stored, encoding,
                                    twlEncodingOrNull(c->encodingName))))
        return 1;
    }
    // A NULL takes no file space; the length of -1 in the row image is what restoreStaticLongData
    // recognizes it by.
    if (remaining == kRemainingNull) {
      *length = -1;
      *offset = 0;
      return 0;
    }
    // The count is held within 0 and the piece asked for, because the write below takes that many
    // bytes from chunkBuffer.
    if (got > piece || got < 0) got = got < 0 ? 0 : piece;
    // Offsets into the long-value file are 32-bit in the row image.
    if ((int64_t)longDataEnd + stored + got > INT32_MAX) {
      addOdbcError(BASE_ERR_GENERAL, BASE_MSG_CACHE_FULL);
      return 1;
    }
    if (got > 0 && longFile.write((int64_t)longDataEnd + stored, chunkBuffer, (uint32_t)got) != 0)
      return 1;
    stored += got;
    // Tested before the allowance, so a value that ends exactly at the limit is not reported as
    // cut.
    if (remaining == 0) break;
    // A piece that brings nothing while data remains ends the value as cut.
    allowance -= got;
    if (got == 0 || allowance <= 0) break;
  }
  *length = stored;
  *offset = longDataEnd;
  if (remaining != 0) longOverflow = 1;
  longDataEnd += stored;
  return 0;
}

// Bytes of the whole characters of the encoding at the start of value that
// fit n of its `available` bytes: a piece never ends inside a character
// (a multi-byte sequence, a double-byte code page, a surrogate pair). An
// encoding the converter does not know is cut by bytes.
static int32_t wholeCharacters(const uint8_t *value, int32_t n, int32_t available,
                               const char *encoding) {
  // When everything left fits, there is no cut to place and no converter is opened.
  if (n >= available || encoding == nullptr) return n;
  UErrorCode e = U_ZERO_ERROR;
  UConverter *converter = ucnv_open(encoding, &e);
  if (U_FAILURE(e)) return n;
  const char *start = (const char *)value, *at = start, *limit = start + available;
  int32_t whole = 0;
  while (at < limit) {
    // Each step moves past one whole character. For the UTF-8 bytes 61 C3 A9 62 and n = 2, the
    // first ends at 1 and the second at 3, beyond n, so the result is 1. It is 0 when even the
    // first character is longer than n.
    ucnv_getNextUChar(converter, &at, limit, &e);
    if (U_FAILURE(e) || at - start > n) break;
    whole = (int32_t)(at - start);
  }
  ucnv_close(converter);
  return whole;
}

// Delivers a cached long value in pieces. The first piece loads and converts all of it into
// chunkBuffer; later ones continue from longReadPosition, and offset serves only to tell the first
// piece. Both reported counts are bytes in the target's encoding, which can differ from the cached
// length.
int TarnfieldStatement::restoreStaticLongData(TarnfieldIRDRecord *c, int32_t capacity,
                                              uint8_t *destination, int32_t *delivered,
                                              int32_t *remaining, int32_t offset,
                                              const char *encoding) {
  *delivered = 0;
  int32_t cached = *c->slotLength;
  if (cached < 0) {
    *remaining = kRemainingNull;
    return 0;
  }
  if (offset == 0 || chunkBuffer == nullptr) {
    // The first piece: the whole cached value in the target's encoding.
    ramFree(chunkBuffer);
    chunkBuffer = nullptr;
    chunkBufferSize = 0;
    uint8_t *raw = (uint8_t *)ramAlloc((size_t)cached + 1);  // posts when it fails
    int failed = raw == nullptr;
    // For a long column the data slot holds the value's offset in the long-value file, not the
    // value.
    if (!failed && longFile.read(*(int32_t *)c->slotData, raw, (uint32_t)cached) != 0) {
      addOdbcError(BASE_ERR_GENERAL, TWL_MSG_CACHE_READ);
      failed = 1;
    }
    const char *from = cachedEncoding(conn());
    if (!failed && c->clientType == TWL_CT_TEXT && encoding != nullptr &&
        strcmp(from, encoding) != 0) {
      UErrorCode e = U_ZERO_ERROR;
      int32_t need = ucnv_convert(encoding, from, nullptr, 0, (const char *)raw, cached, &e);
      // The first conversion has no target and only measures, so a buffer overflow is its expected
      // outcome and need is then the full length.
      bool converted = e == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(e);
      if (converted) {
        // The extra room is for the terminator ICU appends; chunkBufferSize leaves it out, so it
        // is never delivered as data.
        chunkBuffer = (uint8_t *)ramAlloc((size_t)need + sizeof(SQLWCHAR));
        // ICU functions return at once when entered with an error code, so the overflow of the
        // measuring pass must be cleared first.
        e = U_ZERO_ERROR;
        failed = chunkBuffer == nullptr;
        if (!failed)
          ucnv_convert(encoding, from, (char *)chunkBuffer, need + (int32_t)sizeof(SQLWCHAR),
                       (const char *)raw, cached, &e);
        converted = U_SUCCESS(e);
        chunkBufferSize = need;
      }
      // A failed allocation has already been posted, so only a failed conversion adds an error
      // here.
      if (!failed && !converted) {
        addOdbcError(BASE_ERR_GENERAL, TWL_MSG_CACHE_CONVERT);
        failed = 1;
      }
      ramFree(raw);
      raw = nullptr;
    } else {
      // Without a conversion the raw buffer itself becomes the chunk buffer, and ownership passes
      // with it.
      chunkBuffer = raw;
      chunkBufferSize = cached;
    }
    if (failed) {  // posted above
      ramFree(chunkBuffer);
      chunkBuffer = nullptr;
      chunkBufferSize = 0;
      return 1;
    }
    longReadPosition = 0;
    longReadEnd = chunkBufferSize;
  }
  int32_t left = longReadEnd - longReadPosition;
  // For a value of 10 single-byte characters and a capacity of 4, successive calls deliver 4, 4
  // and 2 bytes and report 6, 2 and 0 remaining.
  int32_t n = capacity < left ? capacity : left;
  if (n < 0) n = 0;
  n = wholeCharacters(chunkBuffer + longReadPosition, n, left, encoding);
  if (n > 0) memcpy(destination, chunkBuffer + longReadPosition, (size_t)n);
  longReadPosition += n;
  *delivered = n;
  *remaining = longReadEnd - longReadPosition;
  if (*remaining == 0) {
    ramFree(chunkBuffer);
    chunkBuffer = nullptr;
    chunkBufferSize = 0;
  }
  return 0;
}

// ---------------------------------------------------------------- keyset-driven cursor

int TarnfieldStatement::freeColumnVariables() {
  VoLockGuard lock(getConnection()->getCallLock());
  if (verbFailed(TqFreeVariables(statementHandle, TWL_FREE_COLUMNS))) return 1;
  columnsDefined = 0;
  return 0;
}

// Clears only the driver's own marks. The client core's variables have to be freed separately, as
// createKeysetSelect does just before.
void TarnfieldStatement::forgetParamDefinitions() {
  paramsDefined = 0;
  for (uint16_t j = 1; j <= getNumParams(); j++) {
    TwlParamInfo *info = nullptr;
    if (paramRecord(j, &info) != nullptr) info->defined = 0;
  }
}

// Turns the statement into a static cursor and associates its original text again. It returns 0 on
// success, so a caller of cacheAllRowids learns from keysetEmulation, not from the result, which
// kind of cursor it has.
int TarnfieldStatement::fallBackToStatic() {
  keysetEmulation = 0;
  // Saved only once, so a second fallback does not replace the application's cursor type with the
  // static one set here.
  if (savedCursorType == 0) savedCursorType = (int32_t)getOptions().cursorType;
  setCursorType(SQL_CURSOR_STATIC);
  addOdbcWarning(BASE_ERR_VALUE_CHANGED, TWL_MSG_STATIC_FALLBACK);
  if (freeColumnVariables() != 0) return 1;
  directExecution = 0;
  VoLockGuard lock(getConnection()->getCallLock());
  if (verbFailed(TqAssociate(statementHandle, savedSqlText))) return 1;
  if (conn()->describeParamSupported == 1) paramsDescribable = 1;
  return 0;
}

// Builds the keyset by running the statement with the rowid put first in its select list and
// storing that one column of each row. "SELECT a, b FROM t" is sent as "SELECT", the rowid name,
// then ", a , b FROM t".
int TarnfieldStatement::cacheAllRowids() {
  const char *text = savedSqlText != nullptr ? savedSqlText : "";
  const int32_t K = conn()->keysetSize;
  const char *name = conn()->keysetName;
  VoScanner scan(text);
  VoToken t;
  scan.getToken(t);
  // Without a rowid of the server there is no keyset to build.
  if (t.type == VoTokEnd || K <= 0 || name == nullptr || name[0] == 0) return fallBackToStatic();
  // Only a SELECT list takes the rowid (a WITH query gets a static cursor).
  if (!scan.isEqualCi(t, "SELECT")) return fallBackToStatic();
  scan.getToken(t);
  // A rowid in the list would make every row distinct and so change the result.
  if (scan.isEqualCi(t, "DISTINCT") || scan.isEqualCi(t, "UNIQUE")) return fallBackToStatic();
  if (scan.isEqualCi(t, "ALL")) scan.getToken(t);
  VoString query;
  int failed = query.initialize("SELECT ") != 0 || query.concat(name, (uint32_t)strlen(name)) != 0;
  bool star = t.length == 1 && t.data[0] == '*';
  VoToken next;
  scan.getToken(next);
  // Everything after the first list item is copied straight from the original text, which keeps
  // its literals and spacing as written.
  const char *rest = next.type == VoTokEnd ? "" : text + next.startOffset;
  if (!star) {
    failed = failed || query.concat(", ", 2) != 0 || query.concat(t.data, t.length) != 0 ||
             query.concat(" ", 1) != 0;
  } else if (conn()->keysetOptions & kKeysetNoStar) {
    failed = failed || query.concat(" ", 1) != 0;
  } else {
    failed = failed || query.concat(", * ", 4) != 0;
  }
  // The text ends with its terminator.
  failed = failed || query.concat(rest, (uint32_t)strlen(rest) + 1) != 0;
  if (failed) return 1;
  // The buffer has the layout of a file record: four bytes for the length, then K bytes for the
  // rowid. The variable is defined on the second part, and the length is copied in front after
  // each fetch.
  uint8_t *rowid = (uint8_t *)ramAllocZ((size_t)K + sizeof(int32_t));
  if (rowid == nullptr) return 1;
  int rc = 0;
  int32_t length = 0, indicator = 0;
  {
    VoLockGuard lock(getConnection()->getCallLock());
    if (verbFailed(TqFreeVariables(statementHandle, TWL_FREE_COLUMNS))) rc = 1;
    columnsDefined = 0;
    // The variable points into this function's buffers: it is freed below
    // on every way out.
    TqVarDef d = {0,
                  1,
                  TSP_VAR_COLUMN,
                  TWL_CT_BINARY,
                  K,
                  nullptr,
                  rowid + sizeof(int32_t),
                  &length,
                  &indicator,
                  kRowidSqlType,
                  0,
                  0,
                  nullptr};
    if (rc == 0 && verbFailed(TqExtendedDefine(statementHandle, 1, &d))) rc = 1;
  }
  int fallBack = 0;
  if (rc == 0) {
    VoLockGuard lock(getConnection()->getCallLock());
    int32_t rows = 0;
    int16_t kind = 0;
    // A server that refuses the rowid query does not fail the statement: the result is not passed
    // to verbFailed, and a static cursor takes over.
    int32_t result = TqExecDirect(statementHandle, query.data, nullptr, &rows, &kind, nullptr, 0);
    if (result == TQ_SUCCESS_WITH_INFO)
      rc = verbFailed(result);
    else if (result != TQ_SUCCESS)
      fallBack = 1;
  }
  cachedRows = 0;
  while (rc == 0 && !fallBack) {
    int32_t rows = 0;
    {
      VoLockGuard lock(getConnection()->getCallLock());
      if (verbFailed(TqFetch(statementHandle, CL_FETCH_BUFFERED, &rows))) rc = 1;
    }
    if (rc != 0) break;
    if (rows <= 0) {
      rowCountValue = cachedRows;
      setResultRowCount(cachedRows);
      break;
    }
    memcpy(rowid, &length, sizeof length);
    // Records have a fixed size whatever the rowid's length: with K = 18 the third row is at 2 *
    // 22 = 44, where fetchRandomRow looks for row 3.
    int64_t at = (int64_t)cachedRows * (K + (int32_t)sizeof(int32_t));
    if (rowsFile.write(at, rowid, (uint32_t)K + sizeof(int32_t)) != 0)
      rc = 1;
    else
      cachedRows++;
  }
  {
    // Whatever the outcome: a failed definition left nothing behind.
    VoLockGuard lock(getConnection()->getCallLock());
    TqFreeVariables(statementHandle, TWL_FREE_COLUMNS);
  }
  ramFree(rowid);
  if (fallBack) {
    // The static cursor must start with an empty file and a row count of 0.
    discardCache();
    return fallBackToStatic();
  }
  return rc;
}

// Prepares the statement that fetches one row by its rowid. The text is copied up to its first
// WHERE, GROUP BY, HAVING or ORDER BY, and a condition on the rowid takes their place: "SELECT a
// FROM t WHERE x = 1 ORDER BY a" keeps "SELECT a FROM t" and compares the rowid with one
// parameter.
int TarnfieldStatement::createKeysetSelect() {
  const char *text = savedSqlText != nullptr ? savedSqlText : "";
  const char *name = conn()->keysetName;
  VoScanner scan(text);
  VoString select;
  if (select.initialize("") != 0) return 1;
  bool forUpdate = false, copying = true, empty = true;
  for (;;) {
    VoToken t;
    scan.getToken(t);
    if (t.type == VoTokEnd) break;
    empty = false;
    // Only noted here, because the clause has to follow the new WHERE condition.
    if (scan.isEqualCi(t, "FOR UPDATE")) {
      forUpdate = true;
      copying = false;
      continue;
    }
    if (scan.isEqualCi(t, "WHERE") || scan.isEqualCi(t, "ORDER BY") ||
        scan.isEqualCi(t, "GROUP BY") || scan.isEqualCi(t, "HAVING"))
      copying = false;
    if (copying && (select.concat(t.data, t.length) != 0 || select.concat(" ", 1) != 0)) return 1;
  }
  if (empty || name == nullptr) return 1;
  if (select.concat(" WHERE ", 7) != 0 || select.concat(name, (uint32_t)strlen(name)) != 0 ||
      select.concat(" = ?", 4) != 0 || (forUpdate && select.concat(" FOR UPDATE", 11) != 0) ||
      select.concat("", 1) != 0)
    return 1;
  {
    VoLockGuard lock(getConnection()->getCallLock());
    // The original statement's parameters and columns no longer match the new text, so both are
    // freed and the driver's marks are reset to agree.
    if (verbFailed(TqFreeVariables(statementHandle, TWL_FREE_ALL))) return 1;
  }
  columnsDefined = 0;
  forgetParamDefinitions();
  {
    VoLockGuard lock(getConnection()->getCallLock());
    if (verbFailed(TqAssociate(statementHandle, select.data))) return 1;
  }
  if (conn()->describeParamSupported == 1) paramsDescribable = 1;
  const int32_t K = conn()->keysetSize;
  if (rowidValue == nullptr) rowidValue = (uint8_t *)ramAllocZ((size_t)K);
  if (rowidValue == nullptr) return 1;
  // This variable stays defined, unlike the one in cacheAllRowids, so it points at members of the
  // statement. fetchRandomRow fills them before each execution and needs no new definition.
  TqVarDef d = {0,       1,          TSP_VAR_INPUT, TWL_CT_BINARY, K,
                nullptr, rowidValue, &rowidLength,  nullptr,       kRowidSqlType,
                0,       0,          nullptr};
  VoLockGuard lock(getConnection()->getCallLock());
  return verbFailed(TqExtendedDefine(statementHandle, 1, &d));
}

// ---------------------------------------------------------------- random rows

int TarnfieldStatement::fetchRandomRow(uint32_t row, uint16_t *status, uint16_t) {
  // Rows count from 1. A row outside the result is not an error: the status tells it, and the call
  // returns 0.
  if (row == 0 || row > (uint32_t)cachedRows) {
    *status = TWL_ROW_NONE;
    return 0;
  }
  *status = TWL_ROW_PRESENT;
  auto readFailed = [&]() {
    *status = TWL_ROW_ERROR;
    addOdbcError(BASE_ERR_GENERAL, TWL_MSG_CACHE_READ);
    return 1;
  };
  if (!keysetEmulation) {
    if (restoreCurrentRow((int32_t)row - 1) != 0) return readFailed();
    return 0;
  }
  // The row's place in the rowset, which is also its slot in the window: with a rowset starting at
  // 11, row 13 has slot 2.
  int64_t d = (int64_t)row - (int64_t)getRowsetStart();
  bool inWindow = d >= 0 && d < cachedRows;
  bool keep = true;
  switch (getFunctionId()) {
    case SQL_API_SQLFETCH:
    case SQL_API_SQLEXTENDEDFETCH:
    case SQL_API_SQLFETCHSCROLL: break;
    case SQL_API_SQLPARAMDATA:
    case SQL_API_SQLSETPOS:
      // Long values of a keyset row are not in the window, so the row is selected again to make it
      // current on the server. Without long columns the saved image is enough and no request is
      // sent.
      if (longColumns) {
        keep = false;
        break;
      }
      if (inWindow && restoreCurrentRow((int32_t)d) != 0) return readFailed();
      return 0;
    default: return 1;
  }
  const int32_t K = conn()->keysetSize;
  int64_t at = (int64_t)(row - 1) * (K + (int32_t)sizeof(int32_t));
  // The length and rowid go directly into the input variable of the prepared select, so they must
  // be read before it is executed.
  if (rowsFile.read(at, &rowidLength, sizeof rowidLength) != 0 ||
      rowsFile.read(at + (int64_t)sizeof(int32_t), rowidValue, (uint32_t)K) != 0)
    return readFailed();
  int32_t rows = 0;
  {
    VoLockGuard lock(getConnection()->getCallLock());
    if (verbFailed(TqExecute(statementHandle, nullptr, nullptr, nullptr, nullptr, 1)) ||
        verbFailed(TqFetch(statementHandle, CL_FETCH_SINGLE, &rows))) {
      *status = TWL_ROW_ERROR;
      return 1;
    }
  }
  // The rowid was found when the keyset was built but selects nothing now, so the row is reported
  // as deleted, with a return of 0.
  if (rows <= 0) {
    *status = TWL_ROW_DELETED;
    return 0;
  }
  // The image is kept for a later SQLSetPos or SQLParamData, which reads it from the window
  // instead of the server.
  if (keep && inWindow && cacheCurrentRow((int32_t)d) != 0) {
    *status = TWL_ROW_ERROR;  // the scratch file posted why it could not write
    return 1;
  }
  return 0;
}
