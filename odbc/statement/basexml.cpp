/*
 * Lets a caller write a result set as an XML document through plain C functions, which hand out a
 * writer and a spool as untyped pointers, and exports a statement's own cursor through the same
 * functions. Data runs one way: the writer is created and told the columns, values collect in the
 * spool row after row, the spool goes to the writer in one call, and closing ends the document.
 * Errors collect in the thread's current list, which the calls that work on a writer or spool
 * empty first, so a message has to be fetched before the next such call.
 */
#include "odbc/statement/basexml.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdio.h>
#include <string.h>

#include "foundation/catstr.h"
#include "foundation/ramalloc.h"
#include "foundation/ramfree.h"
#include "foundation/voerror.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/basestr.h"
#include "odbc/conversion/convert.h"
#include "odbc/statement/basefetch.h"
#include "odbc/statement/basestatic.h"
#include "odbc/statement/basestmt.h"
#include "odbc/statement/basexmldoc.h"

namespace {

// The list XPstInit made current on this thread, and the text buffer of
// XPstGetErrorMessage.
thread_local VoErrorList *initList = nullptr;
// The text stays valid until the same thread calls XPstGetErrorMessage again.
thread_local char errorText[XPST_ERROR_TEXT_SIZE];

// Empties the calling thread's current list.
void resetErrors() {
  // Without a current list there is nothing to empty. Errors that report isStatic() are taken out
  // of the list but not deleted, since the list does not own them.
  VoErrorList *list = VoErrorKeeper::getCurrentList();
  if (list == nullptr) return;
  list->listFlags &= (uint8_t)~VO_ERRLIST_MEMORY_PENDING;
  while (list->count > 0) {
    VoError *gone = list->removeLastError();
    if (gone != nullptr && !gone->isStatic()) delete gone;
  }
}

// Callers run resetErrors first, so this message stands alone in the list. The 1 lets an entry
// point report and return in one statement.
int missingArgument() {
  addError(BASE_MSG_XML_ARGUMENT);
  return 1;
}

// A writer's result: 0 and its wrong-state 2 as they are, anything else 1.
int writerResult(int rc) { return rc == 0 || rc == XPST_WRONG_STATE ? rc : 1; }

}  // namespace

extern "C" {

// A null instance leaves BVOHINST as it is. The new list becomes current for the calling thread,
// and initList remembers it per thread, so XPstTerminate has to run on the same thread to find it.
int XPstInit(const char *instance) {
  if (instance != nullptr) BVOHINST = instance;
  VoErrorList *list = new VoErrorList(nullptr, 1);
  if (list == nullptr) return 1;
  VoErrorKeeper::setErrorList(list);
  initList = list;
  return 0;
}

int XPstTerminate(void) {
  // Only the list XPstInit made is given up: a caller's own list stays.
  if (initList == nullptr || VoErrorKeeper::getCurrentList() != initList) return 0;
  // The list stops being current before it is deleted. With initList back at null, a second
  // XPstTerminate does nothing and still returns 0.
  VoErrorList *list = VoErrorKeeper::giveUpErrorList();
  delete list;
  initList = nullptr;
  return 0;
}

int XPstResetErrors(void) {
  resetErrors();
  return 0;
}

// Does not empty the list, so the same message can be read repeatedly. The text is copied because
// its source does not last: either the local array, or an error object that the next resetErrors
// may delete.
const char *XPstGetErrorMessage(void) {
  char text[BASE_TEXT_BUFFER];
  const char *message = text;
  VoError *last = VoErrorKeeper::getLastError();
  if (last != nullptr)
    message = last->getErrorText();
  else
    winGetString(text, BASE_MSG_XML_NO_ERROR);
  size_t n = strlen(message);
  // A longer message is cut to leave one byte for the terminator.
  if (n >= sizeof errorText) n = sizeof errorText - 1;
  memcpy(errorText, message, n);
  errorText[n] = '\0';
  return errorText;
}

// For ramAlloc memory only: a writer ends in XPstClose or XPstCancel, a spool in
// XPstTmpDataDestroy.
void XPstFree(void *pointer) { ramFree(pointer); }

int XPstCreate(const char *target, int32_t layout, void **writer) {
  resetErrors();
  if (target == nullptr || target[0] == '\0' || writer == nullptr) return missingArgument();
  *writer = nullptr;
  // From here on a failure leaves *writer null, so the caller has nothing to close.
  if (layout != XPST_LAYOUT_EMBEDDED && layout != XPST_LAYOUT_SEPARATE) {
    addError(BASE_MSG_XML_LAYOUT);
    return 1;
  }
  XPstHolmvikPersist *w = new XPstHolmvikPersist();
  if (w == nullptr) {
    addError(BASE_MSG_XML_NO_MEMORY);
    return 1;
  }
  int rc = w->initialize(target, layout);
  if (rc != 0) {
    delete w;
    return writerResult(rc);
  }
  *writer = w;
  return 0;
}

// A count of 0 is refused as a missing argument, so a statement without result columns cannot be
// exported.
int XPstDescribeColumns(void *writer, const XML_PERSIST_COL_DESC *descriptions, uint32_t count) {
  resetErrors();
  if (writer == nullptr || descriptions == nullptr || count == 0) return missingArgument();
  return writerResult(static_cast<XPstPersist *>(writer)->describeColumns(descriptions, count));
}

// The row count comes from the caller and is not checked here against the spool, which takes
// values one by one with no call to mark a row's end. With 3 columns and 2 rows, 6 values have to
// have been set, row by row.
int XPstAppendRowData(void *writer, void *spool, uint32_t rows) {
  resetErrors();
  if (writer == nullptr || spool == nullptr) return missingArgument();
  XPstTempData *s = static_cast<XPstTempData *>(spool);
  return writerResult(static_cast<XPstPersist *>(writer)->appendRowData(
      s->values, s->offsets, s->sizes, s->valueLength, s->offsetLength, s->sizeLength, rows));
}

// The writer is deleted even when close fails, so the pointer must not be used again, not even for
// XPstCancel.
int XPstClose(void *writer) {
  resetErrors();
  if (writer == nullptr) return missingArgument();
  XPstPersist *w = static_cast<XPstPersist *>(writer);
  int rc = w->close();
  delete w;
  return writerResult(rc);
}

// The alternative to XPstClose, not a step before it: this also deletes the writer whatever the
// result.
int XPstCancel(void *writer) {
  resetErrors();
  if (writer == nullptr) return missingArgument();
  XPstPersist *w = static_cast<XPstPersist *>(writer);
  int rc = w->cancel();
  delete w;
  return writerResult(rc);
}

int XPstTmpDataCreate(void **spool) {
  resetErrors();
  if (spool == nullptr) return missingArgument();
  *spool = nullptr;
  XPstTempData *s = new XPstTempData();
  // The spool's methods answer 0 for failure, the reverse of the writer's and of these entry
  // points.
  if (s == nullptr || s->initialize(nullptr, nullptr, nullptr, 0, 0, 0) == 0) {
    delete s;
    addError(BASE_MSG_XML_NO_MEMORY);
    return 1;
  }
  *spool = s;
  return 0;
}

int XPstTmpDataGetNextData(void *spool, void **bytes, int32_t *size) {
  resetErrors();
  if (spool == nullptr || bytes == nullptr || size == nullptr) return missingArgument();
  *bytes = nullptr;
  *size = -1;
  // Both outputs were set to the form of a null value, no bytes and size -1, before the spool is
  // asked.
  return static_cast<XPstTempData *>(spool)->getNextColumnData(bytes, size) ? 0 : 1;
}

int XPstTmpDataSetNextData(void *spool, const void *bytes, int32_t size) {
  resetErrors();
  // Size -1 stands for NULL and is the only size allowed with a null pointer. An empty string
  // therefore needs a real pointer and size 0.
  if (spool == nullptr || (bytes == nullptr && size != -1)) return missingArgument();
  return static_cast<XPstTempData *>(spool)->setNextColumnData(bytes, size) ? 0 : 1;
}

int XPstTmpDataDestroy(void *spool) {
  resetErrors();
  if (spool == nullptr) return missingArgument();
  delete static_cast<XPstTempData *>(spool);
  return 0;
}

}  // extern "C"

// ---------------------------------------------------------------- columns

int GetColumnInfo(XML_PERSIST_COL_DESC **descriptions, uint16_t count, BaseDescriptor *ird) {
  *descriptions = nullptr;
  // Zeroed memory gives an undescribed column type 0, for which convertSQLToXMLCType returns 0. At
  // least one element is allocated, so a count of 0 does not look like a lack of memory.
  XML_PERSIST_COL_DESC *d =
      (XML_PERSIST_COL_DESC *)ramAllocZ((size_t)(count > 0 ? count : 1) * sizeof *d);
  if (d == nullptr) return 1;
  for (uint16_t i = 0; i < count; i++) {
    // Descriptor records count from 1, the array from 0.
    BaseRecord *r = ird->getRecord((uint32_t)i + 1);
    if (r == nullptr) {
      // A column the IRD does not describe: an empty name, no type.
      d[i].name = ramAllocStr("");
      if (d[i].name == nullptr) {
        // Passing i frees just the names already made, those of elements 0 to i - 1, and then the
        // array.
        FreeColumnDesc(d, i);
        return 1;
      }
      continue;
    }
    d[i].name = ramAllocStr(r->name != nullptr ? r->name : "");
    if (d[i].name == nullptr) {
      FreeColumnDesc(d, i);
      return 1;
    }
    d[i].sqlType = r->conciseType;
    d[i].nullable = r->nullable;
    d[i].unsignedFlag = (r->recordFlags & BASE_REC_UNSIGNED) ? 1 : 0;
    // Exact numerics carry precision and scale, other types a column size: DECIMAL(10,2) gives 0,
    // 10, 2 and VARCHAR(20) gives 20, 0, 0.
    if (r->conciseType == SQL_NUMERIC || r->conciseType == SQL_DECIMAL) {
      d[i].columnSize = 0;
      d[i].precision = r->precision;
      d[i].scale = r->scale;
    } else {
      d[i].columnSize = r->length;
      d[i].precision = 0;
      d[i].scale = 0;
    }
  }
  *descriptions = d;
  return 0;
}

void FreeColumnDesc(XML_PERSIST_COL_DESC *descriptions, uint16_t count) {
  if (descriptions == nullptr) return;
  for (uint16_t i = 0; i < count; i++) ramFree(descriptions[i].name);
  ramFree(descriptions);
}

// Picks the C type in which persistAsXML reads a column. NUMERIC and DECIMAL go as text, which
// keeps their digits exact. The result 0 means no mapping and makes the export fail at the first
// row.
int16_t convertSQLToXMLCType(int32_t sqlType, int32_t unsignedFlag) {
  const bool u = unsignedFlag != 0;
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return SQL_C_CHAR;
    case SQL_INTEGER: return u ? SQL_C_ULONG : SQL_C_SLONG;
    case SQL_SMALLINT: return u ? SQL_C_USHORT : SQL_C_SSHORT;
    case SQL_TINYINT: return u ? SQL_C_UTINYINT : SQL_C_STINYINT;
    case SQL_BIGINT: return u ? SQL_C_UBIGINT : SQL_C_SBIGINT;
    case SQL_FLOAT:
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return SQL_C_BINARY;
    default: return 0;
  }
}

// ---------------------------------------------------------------- export

namespace {

// The text "InternalError" names the target when the application gives a
// length of 0.
const char kNoPathTarget[] = "InternalError";

// The export's resources, given back on every path. The writer and the
// spool are deleted directly, not through XPstCancel and
// XPstTmpDataDestroy: those empty the diagnostic list, which holds the
// reason of a failure.
struct ExportScope {
  void *writer = nullptr;
  void *spool = nullptr;
  XML_PERSIST_COL_DESC *columns = nullptr;
  uint16_t columnCount = 0;
  char *buffer = nullptr;
  // Runs once before the cursor is repositioned and again from the destructor; the pointers set to
  // null make the second run harmless.
  void release() {
    delete static_cast<XPstPersist *>(writer);  // its work files go with it
    writer = nullptr;
    delete static_cast<XPstTempData *>(spool);
    spool = nullptr;
  }
  ~ExportScope() {
    release();
    FreeColumnDesc(columns, columnCount);
    ramFree(buffer);
  }
};

}  // namespace

// Returns 0 or 1. A length of 0 takes the fixed target name whatever path is, a negative length
// reads path up to its terminator, and a null path becomes an empty target, which XPstCreate
// refuses. Once a step has failed, no further XPst function is called, because it would empty the
// list that holds the reason.
int BaseStatement::persistAsXML(const char *path, int32_t length) {
  const voCPType savedCodePage = connection->outputCpType;
  char *target;
  if (length == 0)
    target = ramAllocStr(kNoPathTarget);
  else if (path == nullptr)
    target = ramAllocStr("");
  else if (length < 0)
    target = ramAllocStr(path);
  else
    target = ramAllocStr(path, (size_t)length);
  if (target == nullptr) return 1;

  // Declared before the first resource exists, so the early returns below free whatever has been
  // made so far.
  ExportScope x;
  int failed = XPstCreate(target, xmlLayout, &x.writer) != 0;
  ramFree(target);
  if (failed) return 1;
  x.columnCount = numResultCols;
  if (GetColumnInfo(&x.columns, x.columnCount, ird) != 0 ||
      XPstDescribeColumns(x.writer, x.columns, x.columnCount) != 0 ||
      XPstTmpDataCreate(&x.spool) != 0)
    return 1;

  // Values are read whole up to three times the long-column length, taken
  // as the static cache takes it: never so short that a value of a
  // fixed-size C type (written whatever the buffer length) would not fit.
  const int64_t room =
      3 * (int64_t)baseCacheLongColLength(connection->getStaticCursorLongColBuffLen()) + 1;
  // The extra byte is for a text's terminator: a cache length of 1000 gives 3001 bytes, 3000 of
  // them for text.
  x.buffer = (char *)ramAlloc((size_t)room);
  if (x.buffer == nullptr) return 1;
  // The row to return to is worked out before the first fetch moves the cursor. A rowset starting
  // at 11 with currentRow 2 gives 13; a rowsetStart of 0 gives 0, the position before the first
  // row.
  int32_t returnTo;
  if (rowsetStart == 0)
    returnTo = 0;
  else if (rowsetStart == BASE_ROWSET_AFTER_END)
    returnTo = (int32_t)currentRow - 1;
  else
    returnTo = (int32_t)(rowsetStart + currentRow);

  // The rows are read one at a time as SQLExtendedFetch reads them, with
  // no status array of the application's written.
  const uint8_t savedExtended = execFlags & BASE_EXEC_IN_EXTENDED_FETCH;
  SQLUSMALLINT *savedUserStatus = userRowStatus;
  // From here to the end nothing returns early: a failure sets failed and falls through, so that
  // the cursor, the flag and the status pointer are put back.
  execFlags |= BASE_EXEC_IN_EXTENDED_FETCH;
  userRowStatus = nullptr;
  SQLULEN fetched = 0;
  uint16_t noData = 0;
  uint32_t rows = 0;
  // An empty result sets noData at once. The loop is skipped and the document is still written,
  // with 0 rows.
  failed = baseFetch(SQL_FETCH_FIRST, 0, 1, BASE_FETCH_OP_EXTENDED, &fetched, &noData);
  while (!failed && !noData) {
    rows++;
    for (uint16_t c = 1; c <= x.columnCount && !failed; c++) {
      const XML_PERSIST_COL_DESC &d = x.columns[c - 1];
      const int16_t cType = convertSQLToXMLCType(d.sqlType, d.unsignedFlag);
      SQLINTEGER got = 0;
      SQLLEN indicator = 0;
      BaseOutString out(x.buffer, (int32_t)room, &got, &indicator, voCPUTF8);
      // The connection's output code page is switched for this one read and restored before the
      // result is tested, so leaving the loop cannot keep UTF-8 in force for the application.
      connection->outputCpType = voCPUTF8;
      failed = cType == 0 || baseGetData(c, cType, &out) != 0;
      connection->outputCpType = savedCodePage;
      if (failed) break;
      const bool isNull = got == SQL_NULL_DATA || indicator == SQL_NULL_DATA;
      // At most what the buffer holds: a value cut to it, or of unknown length.
      const int64_t most = cType == SQL_C_CHAR ? room - 1 : room;
      // With a room of 3001, a text reported as 5000 bytes or as SQL_NO_TOTAL (-4) counts as 3000,
      // and a NULL as -1.
      int64_t n = isNull ? -1 : (got < 0 || got > most ? most : got);
      void *utf8 = nullptr;
      const char *bytes = x.buffer;
      if (cType == SQL_C_CHAR && !isNull) {
        // A copy, so asking for UTF-8 here leaves the connection's own settings alone.
        voUnicodeInfo info = connection->getUnicodeInfo();
        info.appWideType = voWideUTF8;
        int32_t converted = 0;
        if (connection->applyCodePage(InternalChar, x.buffer, (int32_t)n, InternalWChar, &utf8,
                                      &converted, info, 0, 0, 0) != 0) {
          failed = 1;
          break;
        }
        bytes = (const char *)utf8;
        // Conversion can change the number of bytes, so the length is replaced together with the
        // pointer.
        n = converted;
      }
      failed = XPstTmpDataSetNextData(x.spool, isNull ? nullptr : bytes, (int32_t)n) != 0;
      ramFree(utf8);
    }
    if (!failed)
      failed = baseFetch(SQL_FETCH_NEXT, 0, 1, BASE_FETCH_OP_EXTENDED, &fetched, &noData);
  }
  if (!failed) {
    errorList.cursorRowCount = (int32_t)rows;
    // The values are all in the spool by now. Freeing the buffer early lowers memory use while the
    // document is written, and the null keeps the destructor from freeing it twice.
    ramFree(x.buffer);
    x.buffer = nullptr;
    failed = XPstAppendRowData(x.writer, x.spool, rows) != 0;
    if (!failed) {
      // XPstClose deletes the writer, so the scope has to let go of it first or release() would
      // delete it again.
      void *writer = x.writer;
      x.writer = nullptr;  // closed and deleted whatever the result
      failed = XPstClose(writer) != 0;
    }
  }
  // The cleanup, then the cursor goes back where it stood.
  x.release();
  // Runs after a failed export too, and before the status pointer is restored, so this fetch does
  // not write the application's array either. If it fails, the call returns 1 even though the
  // document may already be closed.
  if (baseFetch(SQL_FETCH_ABSOLUTE, returnTo, 1, BASE_FETCH_OP_EXTENDED, &fetched, &noData) != 0)
    failed = 1;
  userRowStatus = savedUserStatus;
  // Puts back only the one saved bit; changes the fetches made to other bits of execFlags stay.
  execFlags = (uint8_t)((execFlags & ~BASE_EXEC_IN_EXTENDED_FETCH) | savedExtended);
  // The count stands past the repositioning and the call's end.
  if (!failed) {
    errorList.cursorRowCount = (int32_t)rows;
    xmlRowsCounted = 1;
  }
  return failed ? 1 : 0;
}
