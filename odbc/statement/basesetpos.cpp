// Positioned operations: SQLSetPos and SQLBulkOperations check the request
// against the cursor's capability mask; baseSetPos works through the rows,
// positioning the driver on each and either running the operation as
// generated SQL (odbc/statement/basepossql.cpp) or driving the driver's
// row-modification hooks, and keeps both row-status arrays up to date.
#include "odbc/statement/basesetpos.h"

#include <string.h>

#include "foundation/ramalloc.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/baseattr.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/baseconnect.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseerror.h"
#include "odbc/conversion/convert.h"
#include "odbc/conversion/convtypes.h"
#include "odbc/statement/basebindcol.h"
#include "odbc/statement/basefetch.h"
#include "odbc/statement/basestmt.h"

namespace {

// setPosition: the driver did the whole operation, or failed.
enum { SETPOS_DONE = 0, SETPOS_FAILED = 1 };

// Whether an application's row number is kept in the 16 bits the
// operation holds it in. The row type is 8 bytes with one driver manager
// and 2 with another, so the test takes it at full width.
bool fitsRowField(uint64_t row) { return row <= UINT16_MAX; }

// Resume points of a suspended baseSetPos.
enum : size_t {
  // The order of the values matters: baseSetPos recognises the emulation by the range from
  // RESUME_ADD to RESUME_UPDATE and turns anything above it into RESUME_NONE.
  RESUME_POSITIONED = 0,  // after the positioning fetch
  RESUME_ADD = 1,         // inside emulateSqlAdd
  RESUME_DELETE = 2,      // inside emulateSqlOp for a delete
  RESUME_UPDATE = 3,      // inside emulateSqlOp for an update
  RESUME_NONE = 4,
  RESUME_IN_CHILD = 5  // positioned; the emulation continues with its child
};

// How one row ended.
enum RowOutcome { ROW_DONE, ROW_FAILED, ROW_STOPPED };

// Converted column values: the fixed buffer, and the buffer size from
// which a character or binary value gets a buffer of its own size.
enum : uint32_t { VALUE_BUFFER = 512, SMALL_VALUE = 256 };

// Binary data written as text: two hexadecimal digits per byte.
enum : uint32_t { HEX_DIGITS_PER_BYTE = 2 };

// The two capability bits of an operation (done by the driver, emulated).
uint32_t operationBits(uint16_t operation) {
  // An unknown operation has no bits, so the capability test in SQLSetPos rejects it.
  switch (operation) {
    case SQL_UPDATE: return BASE_CAP_UPDATE;
    case SQL_DELETE: return BASE_CAP_DELETE;
    case SQL_REFRESH: return BASE_CAP_REFRESH;
    case SQL_POSITION: return BASE_CAP_POSITION;
    case SQL_ADD: return BASE_CAP_ADD;
    default: return 0;
  }
}

// Used where it makes no difference whether the driver or generated SQL does the work: one common
// bit in the cursor's mask is enough.
uint32_t withEmulated(uint32_t bit) { return bit | bit << BASE_CAP_EMULATED_SHIFT; }

uint32_t lockBits(uint16_t lock) {
  switch (lock) {
    // Leaving the lock alone is accepted in either form, whereas an explicit lock or unlock needs
    // the driver's own bit.
    case SQL_LOCK_NO_CHANGE: return withEmulated(BASE_CAP_LOCK_NO_CHANGE);
    case SQL_LOCK_EXCLUSIVE: return BASE_CAP_LOCK_EXCLUSIVE;
    case SQL_LOCK_UNLOCK: return BASE_CAP_LOCK_UNLOCK;
    default: return 0;
  }
}

bool modifies(uint16_t operation) {
  return operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_ADD;
}

// Restores the list's row-number source when a scope ends.
class RowNumberScope {
 public:
  // The source points to a local variable of baseSetPos, which has many returns. Restoring it in
  // the destructor keeps the error list from reading that variable after it is gone.
  RowNumberScope(BaseErrorList &list, int32_t *source) : list_(list), saved_(list.rowNumberSource) {
    list_.rowNumberSource = source;
  }
  ~RowNumberScope() { list_.rowNumberSource = saved_; }

 private:
  BaseErrorList &list_;
  int32_t *saved_;
};

}  // namespace

// ---------------------------------------------------------------- SQLSetPos

SQLRETURN BaseStatement::SQLSetPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
  BaseStatementCall call(this, SQL_API_SQLSETPOS);
  if (!call.entered()) return call.finish(SQL_ERROR);
  // The checks apply to a new request. A resumed call goes on with the row and operation stored in
  // posRow and posOperation.
  if (!reentryPending()) {
    // Adding needs no current rowset, so it is exempt from this test and from the forward-only
    // one.
    if (operation != SQL_ADD && (rowsetStart == 0 || rowsetStart == BASE_ROWSET_AFTER_END))
      return call.finish(failOdbcCall(BASE_ERR_CURSOR_STATE));
    if (options.cursorType == SQL_CURSOR_FORWARD_ONLY && operation != SQL_ADD)
      return call.finish(failOdbcCall(BASE_ERR_CURSOR_POSITION));
    const uint32_t mask = baseCursorCaps(connection, options.cursorType);
    if (operation > SQL_ADD || (mask & withEmulated(operationBits(operation))) == 0 ||
        (mask & lockBits(lock)) == 0)
      return call.finish(failOdbcCall(BASE_ERR_NOT_IMPLEMENTED));
    if (modifies(operation)) {
      if (options.concurrency == SQL_CONCUR_READ_ONLY)
        return call.finish(failOdbcCall(BASE_ERR_BAD_OPTION));
      if (kind == BASE_KIND_CATALOG) return call.finish(failOdbcCall(BASE_ERR_NOT_IMPLEMENTED));
    }
    // Update and add take their values from bound columns, so without any there is nothing to
    // send.
    if (highestBoundCol == 0 && (operation == SQL_ADD || operation == SQL_UPDATE))
      return call.finish(failOdbcCall(BASE_ERR_DEGREE_MISMATCH));
    if (row == 0 && operation == SQL_POSITION)
      return call.finish(failOdbcCall(BASE_ERR_CURSOR_POSITION));
    // The row is compared at full width before it is kept in 16 bits.
    if ((row > getPreviousRowsetSize() && operation != SQL_ADD) || !fitsRowField(row))
      return call.finish(failOdbcCall(BASE_ERR_ROW_RANGE));
    // setPosition gets the first chance at the whole request; a result other than done or failed
    // leaves the work to baseSetPos.
    switch (setPosition((uint16_t)row, operation, lock)) {
      case SETPOS_DONE: return call.finish(SQL_SUCCESS);
      case SETPOS_FAILED: return call.finish(SQL_ERROR);
      default: break;
    }
    if (row == 0 && setPosStatusSize() >= 2 && (operation == SQL_UPDATE || operation == SQL_DELETE))
      return call.finish(failOdbcCall(BASE_ERR_NOT_IMPLEMENTED));
    // A nonzero paramRow is read by baseSetPos as the continuation of an interrupted operation, so
    // a new request must start from zero.
    paramRow = 0;
    posRow = (uint16_t)row;
    posOperation = operation;
  }
  uint16_t needData = 0;
  // A return of 0 covers three outcomes: finished, suspended, or waiting for data at execution.
  // The two lines that follow tell them apart.
  if (baseSetPos(0, &needData) != 0) return call.finish(SQL_ERROR);
  if (reentryPending()) return call.finish(SQL_STILL_EXECUTING);
  return call.finish(needData ? SQL_NEED_DATA : SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLBulkOperations(SQLSMALLINT operation) {
  BaseStatementCall call(this, SQL_API_SQLBULKOPERATIONS);
  if (!call.entered()) return call.finish(SQL_ERROR);
  if (!reentryPending()) {
    if (operation != SQL_ADD) return call.finish(failOdbcCall(BASE_ERR_NOT_IMPLEMENTED));
    if ((baseCursorCaps(connection, options.cursorType) & withEmulated(BASE_CAP_ADD)) == 0)
      return call.finish(failOdbcCall(BASE_ERR_NOT_IMPLEMENTED));
    if (options.concurrency == SQL_CONCUR_READ_ONLY)
      return call.finish(failOdbcCall(BASE_ERR_BAD_OPTION));
    if (kind == BASE_KIND_CATALOG) return call.finish(failOdbcCall(BASE_ERR_NOT_IMPLEMENTED));
    if (highestBoundCol == 0) return call.finish(failOdbcCall(BASE_ERR_DEGREE_MISMATCH));
    paramRow = 0;
    // Row 0 stands for all rows, so the add runs over the bound arrays from their first entry.
    posRow = 0;
    posOperation = SQL_ADD;
  }
  uint16_t needData = 0;
  if (baseSetPos(0, &needData) != 0) return call.finish(SQL_ERROR);
  if (reentryPending()) return call.finish(SQL_STILL_EXECUTING);
  return call.finish(needData ? SQL_NEED_DATA : SQL_SUCCESS);
}

// ---------------------------------------------------------------- set-up

uint32_t BaseStatement::setPosStatusSize() const {
  // Inside SQLExtendedFetch the rowset size is a statement option; elsewhere it is the array size
  // of the row descriptor.
  if (execFlags & BASE_EXEC_IN_EXTENDED_FETCH) return options.rowsetSize;
  return static_cast<BaseAXD *>(ard)->arraySize;
}

// Gives the internal status array one entry per row while keeping what is known. Growing from 10
// to 20 rows copies 10 entries and sets the other 10 to SQL_ROW_NOROW; an array of the right size
// is left untouched.
int BaseStatement::prepareSetPosStatuses(uint32_t size) {
  BaseIRD *r = static_cast<BaseIRD *>(ird);
  if (r->rowStatus != nullptr && r->rowStatusCount == size) return 0;
  if (r->rowStatus != nullptr && unlockExtendedFetchRow() != 0) return 1;
  // A size of zero still allocates one entry, so a null result means that memory ran out.
  uint16_t *block = (uint16_t *)ramAlloc((size_t)(size != 0 ? size : 1) * sizeof(uint16_t));
  if (block == nullptr) return failOdbc(BASE_ERR_MEMORY);
  uint32_t kept = 0;
  if (r->rowStatus != nullptr) {
    kept = r->rowStatusCount < size ? r->rowStatusCount : size;
    memcpy(block, r->rowStatus, kept * sizeof(uint16_t));
    ramFree(r->rowStatus);
  }
  for (uint32_t i = kept; i < size; i++) block[i] = SQL_ROW_NOROW;
  r->rowStatus = block;
  r->rowStatusCount = size;
  r->rowStatusCapacity = size != 0 ? size : 1;
  return 0;
}

// A failed row of an operation on every row: its diagnostics become
// warnings (after warning 8 for SQLExtendedFetch callers).
void BaseStatement::failSetPosRow(uint32_t mark) {
  if (execFlags & BASE_EXEC_IN_EXTENDED_FETCH) {
    addOdbcWarning(BASE_ERR_ROW_ERROR);
    // The general warning is appended at the end and then moved ahead of the row's own
    // diagnostics, which start at mark.
    errorList.moveLastErrorToPos(mark);
    if (mark < errorList.count) errorList.setWarningAfterPos(mark);
    return;
  }
  if (mark >= errorList.count) return;
  // The entry at mark is flagged here and the ones behind it by the next call; together they cover
  // what this row recorded.
  if (VoError *e = errorList.getNodeAtPos(mark)) e->flags |= VO_ERR_WARNING;
  errorList.setWarningAfterPos(mark);
}

// ---------------------------------------------------------------- the core

int BaseStatement::baseSetPos(uint16_t continueColumn, uint16_t *needData) {
  *needData = 0;
  const uint32_t size = setPosStatusSize();
  if (prepareSetPosStatuses(size) != 0) return 1;
  execFlags &= (uint8_t)~BASE_EXEC_ROW_MODIFICATION;
  const uint16_t operation = posOperation;
  const bool allRows = posRow == 0;
  uint32_t mask = baseCursorCaps(connection, options.cursorType);
  uint32_t first = 0, end = 0;
  size_t resume = RESUME_NONE;
  // Nonzero values mean that the operation stopped for data at execution and now goes on. This
  // differs from a suspended call, which reentryPending() reports.
  const bool continuation = continueColumn != 0 || paramRow != 0;
  // The current row an operation on every row goes back to; a suspension
  // keeps it, as the row it stopped on is current by then.
  uint32_t saved = currentRow;
  if (reentryPending()) {
    // Values come off in the reverse of the order in which the loop below pushes them: end, resume
    // point, the mask for an emulated operation, then the saved row. Both places must change
    // together.
    end = (uint32_t)popReentry();
    resume = popReentry();
    if (resume >= RESUME_ADD && resume <= RESUME_UPDATE)
      mask = (uint32_t)popReentry();  // the emulation pops its own point and clears the flag
    else
      execFlags &= (uint8_t)~BASE_EXEC_REENTRY_PENDING;
    saved = (uint32_t)popReentry();
    if (resume > RESUME_UPDATE) resume = RESUME_NONE;
  }
  // A continuation comes from data at execution (states 2 to 4): the
  // cursor under the operation is open again.
  if (continuation) state = BASE_STMT_CURSOR_OPEN;
  if (fetchPreamble() != 0) return 1;
  if (!allRows) {
    // Row numbers count from 1 and indexes from 0: row 3 gives first = 2 and end = 3, a single
    // pass.
    first = posRow - 1u;
    if (resume == RESUME_NONE) end = posRow;
  } else {
    if (resume == RESUME_NONE)
      end = operation == SQL_ADD && !(execFlags & BASE_EXEC_IN_EXTENDED_FETCH)
                ? static_cast<BaseAXD *>(ard)->arraySize
                : getPreviousRowsetSize();
  }
  // Diagnostics take their row number from this variable, so it has to follow the row being worked
  // on.
  int32_t index = 0;
  RowNumberScope rows(errorList, &index);
  bool skipPositioning = false;
  uint32_t mark = errorList.count;
  if (resume != RESUME_NONE) {
    // A suspension during positioning has set just currentRow; one inside the emulation has stored
    // its row in paramRow.
    first = resume == RESUME_POSITIONED ? currentRow : paramRow;
    // posState brings back the start of the row's diagnostics, so errors recorded before the
    // interruption still count as belonging to it.
    mark = posState;
  } else if (continuation) {
    first = paramRow;
    mark = posState;
    if (child == nullptr) {
      // The driver-side column loop stopped for data: it goes on after
      // the column just given.
      index = (int32_t)first;
      uint16_t stop = 0;
      // If column 3 was waiting for data, the loop resumes at 4. The value for column 3 has been
      // supplied, which is why anyGiven is passed as true.
      const int rc = setPosColumns(first, size, mark, (uint16_t)(dataParam + 1), true, &stop);
      if (rc == ROW_STOPPED) {
        *needData = 1;
        return 0;
      }
      if (rc == ROW_FAILED) {
        if (!allRows) return 1;
        failSetPosRow(mark);
      }
      // This row is finished. For a single row first now equals end, and the loop below does not
      // run.
      first++;
    } else {
      // With a child statement the data went to the emulation, which must go on with the same row
      // without positioning again.
      skipPositioning = true;
    }
  } else if (modifies(operation) && connection->startTransactionIfNecessary() != 0) {
    return 1;
  }

  for (uint32_t i = first; i < end; i++) {
    index = (int32_t)i;
    size_t point = RESUME_NONE;
    if (i == first && resume != RESUME_NONE) {
      point = resume;
    } else {
      // A lock held from an earlier row is released before moving on; refreshing all rows requests
      // no locks, so it is left out.
      if (lockedRow != 0 && operation != SQL_ADD && !(operation == SQL_REFRESH && allRows)) {
        if (unlockExtendedFetchRow() != 0) continue;
      }
      mark = errorList.count;
    }
    // Rows without an entry in the status arrays are left alone.
    if (operation != SQL_ADD && i >= size) continue;
    const int rc = setPosRowOp(i, size, mark, mask, needData,
                               i == first && skipPositioning ? RESUME_IN_CHILD : point);
    if (rc == ROW_STOPPED) {
      if (reentryPending()) {
        // setPosRowOp left its resume point on top. It is taken off so that the saved row and, for
        // the emulation, the mask can go beneath it; whatever the emulation pushed stays at the
        // bottom.
        point = popReentry();
        if (pushReentry(saved) != 0) return 1;
        if (point >= RESUME_ADD && point <= RESUME_UPDATE) {
          if (pushReentry(mask) != 0) return 1;
        }
        if (pushReentry(point) != 0 || pushReentry(end) != 0) return 1;
        execFlags |= BASE_EXEC_REENTRY_PENDING;
      }
      return 0;
    }
    if (rc == ROW_FAILED) {
      // A single row reports its failure to the caller. In an operation on all rows the failure
      // becomes a warning and the next row is tried, so the call as a whole can still succeed.
      if (!allRows) return 1;
      failSetPosRow(mark);
    }
  }

  if (!allRows) return 0;
  // The loop has moved the current row, so the application's own is put back and, where the tests
  // below ask for it, fetched again to bring the driver there as well.
  currentRow = saved;
  const bool lockIt = operation != SQL_REFRESH && operation != SQL_ADD &&
                      ((stmtFlags & BASE_SF_FOR_UPDATE) || options.concurrency == SQL_CONCUR_LOCK);
  bool refetch = false;
  if (operation == SQL_ADD)
    refetch = lockedRow != 0;
  else
    refetch = saved < size && getRowStatus(saved) == SQL_ROW_SUCCESS;
  if (!refetch) return 0;
  index = (int32_t)saved;
  const uint32_t before = errorList.count;
  uint16_t status = SQL_ROW_SUCCESS;
  if (baseFetchRandomRow(rowsetStart + saved, &status, lockIt ? 1 : 0) != 0) {
    if (saved < size) setBothRowStatuses(saved, SQL_ROW_ERROR);
    // A failing refetch comes after the rows have been worked through, so it is reported as a
    // warning too.
    failSetPosRow(before);
  }
  return 0;
}

// One row: positioning, then the operation. Positioning is skipped when
// resumePoint says the row is already positioned (or continues inside the
// emulation).
int BaseStatement::setPosRowOp(uint32_t i, uint32_t size, uint32_t mark, uint32_t mask,
                               uint16_t *needData, size_t resumePoint) {
  const uint16_t operation = posOperation;
  const bool allRows = posRow == 0;
  const bool lockIt = !(operation == SQL_REFRESH && allRows) &&
                      ((stmtFlags & BASE_SF_FOR_UPDATE) || options.concurrency == SQL_CONCUR_LOCK);
  // Rows of an add can lie beyond the status arrays, so the index is checked before each write.
  auto both = [&](uint16_t status) {
    if (i < size) setBothRowStatuses(i, status);
  };
  const bool positioned = resumePoint != RESUME_NONE && resumePoint != RESUME_POSITIONED;
  if (operation != SQL_ADD && !positioned) {
    const uint16_t known = getRowStatus(i);
    // A row known to be deleted, absent or in error is not fetched. A single update or delete of
    // it is an error; in the other cases it becomes the current row and counts as done.
    if (resumePoint != RESUME_POSITIONED &&
        (known == SQL_ROW_DELETED || known == SQL_ROW_NOROW || known == SQL_ROW_ERROR)) {
      if (!allRows && (operation == SQL_UPDATE || operation == SQL_DELETE)) {
        addOdbcError(BASE_ERR_CURSOR_POSITION);
        return ROW_FAILED;
      }
      currentRow = i;
      return ROW_DONE;
    }
    currentRow = i;
    uint16_t status = SQL_ROW_SUCCESS;
    // rowsetStart is the absolute number of the first row: with a rowset from 11, index 2 fetches
    // row 13.
    if (baseFetchRandomRow(rowsetStart + i, &status, lockIt ? 1 : 0) != 0) {
      both(SQL_ROW_ERROR);
      return ROW_FAILED;
    }
    if (reentryPending()) {
      // The start of the row's diagnostics must outlive the suspension, and baseSetPos reads it
      // back from posState.
      posState = mark;
      if (pushReentry(RESUME_POSITIONED) != 0) return ROW_FAILED;
      return ROW_STOPPED;
    }
    // The fetch itself can succeed and still find the row deleted, which leaves nothing to operate
    // on.
    if (status == SQL_ROW_DELETED) {
      both(SQL_ROW_DELETED);
      addOdbcError(BASE_ERR_CURSOR_POSITION);
      return ROW_FAILED;
    }
  }
  // Serves both reasons for stopping. Row and diagnostics mark are stored either way, but a resume
  // point is pushed just for a suspension; waiting for data is recognised later by paramRow or the
  // continue column.
  auto stopOrSuspend = [&](size_t point) {
    paramRow = i;
    posState = mark;
    if (reentryPending()) {
      if (pushReentry(point) != 0) return (int)ROW_FAILED;
      return (int)ROW_STOPPED;
    }
    return (int)ROW_STOPPED;
  };
  uint16_t changed = 0;
  switch (operation) {
    case SQL_POSITION: return ROW_DONE;
    case SQL_REFRESH:
      if (baseGetBoundColumns(i) != 0) {
        both(SQL_ROW_ERROR);
        return ROW_FAILED;
      }
      both(SQL_ROW_SUCCESS);
      return ROW_DONE;
    case SQL_UPDATE:
      // The emulated bit is tested first, so a mask with both bits set uses generated SQL.
      if (mask & (BASE_CAP_UPDATE << BASE_CAP_EMULATED_SHIFT)) {
        if (emulateSqlOp(i, needData, &changed) != 0) {
          both(SQL_ROW_ERROR);
          return ROW_FAILED;
        }
        if (*needData || reentryPending()) return stopOrSuspend(RESUME_UPDATE);
        // If the statement changed no row, the row keeps the status it had.
        if (changed) both(SQL_ROW_UPDATED);
        return ROW_DONE;
      }
      if (prepareForUpdate() != 0) {
        both(SQL_ROW_ERROR);
        return ROW_FAILED;
      }
      return setPosColumns(i, size, mark, 1, false, needData);
    case SQL_DELETE:
      if (mask & (BASE_CAP_DELETE << BASE_CAP_EMULATED_SHIFT)) {
        if (emulateSqlOp(i, needData, &changed) != 0) {
          both(SQL_ROW_ERROR);
          return ROW_FAILED;
        }
        if (*needData || reentryPending()) return stopOrSuspend(RESUME_DELETE);
        if (changed) both(SQL_ROW_DELETED);
        return ROW_DONE;
      }
      if (deleteRow() != 0) {
        both(SQL_ROW_ERROR);
        return ROW_FAILED;
      }
      both(SQL_ROW_DELETED);
      return ROW_DONE;
    case SQL_ADD:
      if (mask & (BASE_CAP_ADD << BASE_CAP_EMULATED_SHIFT)) {
        if (emulateSqlAdd(i, needData) != 0) {
          both(SQL_ROW_ERROR);
          return ROW_FAILED;
        }
        if (*needData || reentryPending()) return stopOrSuspend(RESUME_ADD);
        both(SQL_ROW_ADDED);
        return ROW_DONE;
      }
      if (allRows) {
        // In an add of all rows the application can exclude single rows with SQL_ROW_IGNORE.
        // Callers of SQLExtendedFetch hand this array over as their row status array, others
        // through the row descriptor.
        const SQLUSMALLINT *operations = (execFlags & BASE_EXEC_IN_EXTENDED_FETCH)
                                             ? userRowStatus
                                             : static_cast<BaseAXD *>(ard)->arrayStatusPtr;
        if (operations != nullptr && operations[i] == SQL_ROW_IGNORE) return ROW_DONE;
      }
      if (prepareForInsert() != 0) {
        both(SQL_ROW_ERROR);
        return ROW_FAILED;
      }
      return setPosColumns(i, size, mark, 1, false, needData);
    default: return ROW_DONE;
  }
}

// The driver-side column loop of an update or insert of row index i.
int BaseStatement::setPosColumns(uint32_t i, uint32_t size, uint32_t mark, uint16_t startColumn,
                                 bool anyGiven, uint16_t *needData) {
  const uint16_t operation = posOperation;
  BaseAXD *rowDescriptor = static_cast<BaseAXD *>(ard);
  int16_t column = 0;
  // This points to a local variable, so each return below must first set the source back to null.
  errorList.columnNumberSource = &column;
  auto both = [&](uint16_t status) {
    if (i < size) setBothRowStatuses(i, status);
  };
  // Used while the row is still being assembled: it discards the columns given so far, marks the
  // row and clears the column source.
  auto abort = [&] {
    abortRowModification();
    both(SQL_ROW_ERROR);
    errorList.columnNumberSource = nullptr;
    return (int)ROW_FAILED;
  };
  VoString text((voCPType)textCodePage);
  for (uint32_t c = startColumn; c <= highestBoundCol; c++) {
    column = (int16_t)c;
    const BaseIRDRecord *r = dynamic_cast<BaseIRDRecord *>(ird->getRecord(c));
    BaseAXDRecord *a = static_cast<BaseAXDRecord *>(ard->getRecord(c));
    // Columns that are unbound or read-only are left out of the modification without an error.
    if (r == nullptr || a == nullptr || a->dataPtr == nullptr || r->updatable == SQL_ATTR_READONLY)
      continue;
    // The bound pointer is moved to row i and must be moved back on every way out of this pass, or
    // the next row would start from the wrong address.
    a->bumpUpDataPtr(rowDescriptor->bindType, i);
    auto back = [&] { a->bumpBackDataPtr(rowDescriptor->bindType, i); };
    char fixed[VALUE_BUFFER];
    SQLLEN length = baseBoundLength(a);
    int16_t cType = a->conciseType;
    if (cType == SQL_C_DEFAULT)
      cType = BaseMapSqlTypeToCType(r->conciseType, connection->isAnsiApplication());
    // The value starts out as NULL and is replaced only when there is data to convert, so
    // SQL_NULL_DATA needs no branch of its own.
    BaseDataValue value = {fixed, SQL_NULL_DATA, InternalChar, 1};
    if (length == SQL_COLUMN_IGNORE) {
      back();
      continue;
    }
    // Data at execution is announced either by SQL_DATA_AT_EXEC or by a value of -100 or less that
    // carries the length. The position is stored so that baseSetPos can go on with the next
    // column.
    if (length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
      state = BASE_STMT_NEED_DATA;
      dataParam = (uint16_t)c;
      paramRow = i;
      execFlags |= BASE_EXEC_ROW_MODIFICATION;
      posState = mark;
      *needData = 1;
      back();
      errorList.columnNumberSource = nullptr;
      if (isLongSqlType(r->conciseType)) {
        BaseIRDRecord *w = const_cast<BaseIRDRecord *>(r);
        if (length <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
          // Undoes SQL_LEN_DATA_AT_EXEC: 5000 bytes are announced as -5100, and -100 + 5100 gives
          // 5000 again.
          const int64_t n = SQL_LEN_DATA_AT_EXEC_OFFSET - (int64_t)length;
          w->longDataHint = (int32_t)(n > INT32_MAX ? INT32_MAX : n);
        } else {
          // Without an announced length the column's own is used if it is below the default. With
          // a default of 32, that is 32768 bytes, a column of 2000 gives 2000 and one of 1000000
          // gives 32768.
          const int64_t fallback = (int64_t)connection->getDefaultLongDataBuffLen() * 1024;
          w->longDataHint = (int32_t)(r->length >= 0 && r->length < fallback ? r->length
                                      : fallback > INT32_MAX                 ? INT32_MAX
                                                                             : fallback);
        }
      }
      return ROW_STOPPED;
    }
    if (length == SQL_NTS)
      length = cType == SQL_C_WCHAR ? baseWideNtsBytes(a->dataPtr, connection->getUnicodeInfo())
                                    : strlen((const char *)a->dataPtr);
    else if (length < 0 && length != SQL_NULL_DATA) {
      back();
      addOdbcError(BASE_ERR_BAD_LENGTH);
      return abort();
    }
    if (length != SQL_NULL_DATA) {
      // Room stays 0 for types other than character and binary, whose values then use the fixed
      // buffer. For SQL_C_CHAR the terminator is not counted.
      int64_t room = 0;
      if (cType == SQL_C_CHAR)
        room = a->octetLength > 0 ? a->octetLength - 1 : 0;
      else if (cType == SQL_C_WCHAR || cType == SQL_C_BINARY)
        room = a->octetLength;
      char *buffer = fixed;
      uint32_t capacity = VALUE_BUFFER;
      // Up to 256 bytes fit the fixed buffer even as hexadecimal text, 2 * 256 = 512. A binary
      // value with room for 300 bytes gets 600 instead.
      if (room > SMALL_VALUE) {
        if (cType == SQL_C_BINARY && isBinarySqlType(r->conciseType)) room *= HEX_DIGITS_PER_BYTE;
        if (room > INT32_MAX || text.reserve((uint64_t)room) != 0) {
          back();
          return abort();
        }
        buffer = text.data;
        capacity = (uint32_t)room;
      }
      InternalType chosen = InternalChar;
      int32_t outLength = 0;
      const int32_t in = length > INT32_MAX ? INT32_MAX : (int32_t)length;
      if (convertCToInternal(this, (uint16_t)c, cType, a->dataPtr, in, buffer, &chosen, &outLength,
                             capacity, 1) != 0) {
        back();
        return abort();
      }
      value = {buffer, outLength, chosen, 0};
    }
    if (updateColumn((uint16_t)c, &value) != 0) {
      back();
      return abort();
    }
    anyGiven = true;
    back();
  }
  errorList.columnNumberSource = nullptr;
  // If every column was ignored, unbound or read-only, there is no modification to send, so the
  // row is abandoned with an error.
  if (!anyGiven) {
    abortRowModification();
    addOdbcError(BASE_ERR_DEGREE_MISMATCH);
    both(SQL_ROW_ERROR);
    return ROW_FAILED;
  }
  if (operation == SQL_UPDATE) {
    if (updateRow() != 0) {
      both(SQL_ROW_ERROR);
      return ROW_FAILED;
    }
    both(SQL_ROW_UPDATED);
    return ROW_DONE;
  }
  if (insertRow() != 0) {
    both(SQL_ROW_ERROR);
    return ROW_FAILED;
  }
  both(SQL_ROW_ADDED);
  return ROW_DONE;
}
