/*
 * Moves a statement's cursor and reads the rowset it lands on. SQLFetch, SQLFetchScroll and
 * SQLExtendedFetch meet in baseFetch, which settles changed bindings, releases an earlier row
 * lock, lets Positioner turn the orientation into a start row, and has rowLoop read the rows,
 * deliver bound columns and fill the status arrays. The statement's rowsetStart carries the
 * position between calls: 0 before the first row, BASE_ROWSET_AFTER_END past the last. When the
 * driver leaves a row pending, suspend saves the loop's state and the next baseFetch resumes
 * there. Positions counted from the end need the row count, which getNumRows finds by probing.
 */
#include "odbc/statement/basefetch.h"

#include "foundation/ramalloc.h"
#include "odbc/connection/baseattr.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/baseconnect.h"
#include "odbc/connection/basedesc.h"
#include "odbc/conversion/convtypes.h"
#include "odbc/statement/basecatinfo.h"
#include "odbc/statement/basestatic.h"
#include "odbc/statement/basestmt.h"
#include "odbc/statement/basestmtfields.h"

namespace {

// Row numbers getNumRows probes: 2 to the power of the index, then the
// largest row number twice.
constexpr uint32_t kRowSearchLast = 32;
constexpr uint32_t kRowSearchPowers = 31;  // entries 0 .. 30 are powers of two
constexpr uint32_t kLargestRow = 2147483647u;

// The gallop in getNumRows reads entries 1, 2, 4, 8, 16 and 32, so the largest row number has to
// stand at 32 as well as at 31, where the halving may look.
struct RowSearchTable {
  uint32_t row[kRowSearchLast + 1];
  constexpr RowSearchTable() : row() {
    for (uint32_t i = 0; i < kRowSearchPowers; i++) row[i] = 1u << i;
    row[kRowSearchPowers] = row[kRowSearchLast] = kLargestRow;
  }
};
constexpr RowSearchTable RowSearch;

// Where a fetch lands.
enum Landing { LAND_ROWSET, LAND_BEFORE_START, LAND_NO_DATA, LAND_AFTER_END, LAND_FAILED };

// How the common positioning rule treats a start below row 1.
enum RuleKind { RULE_RELATIVE, RULE_ABSOLUTE, RULE_LAST, RULE_PRIOR, RULE_OTHER };

// Rows are fetched with a lock for FOR UPDATE and SQL_CONCUR_LOCK.
uint16_t lockWanted(const BaseStatement *s) {
  return ((BaseStmtFields::stmtFlags(s) & BASE_SF_FOR_UPDATE) != 0 ||
          s->getOptions().concurrency == SQL_CONCUR_LOCK)
             ? 1
             : 0;
}

// Maps the after-end marker to -1, so that Positioner can do signed arithmetic on the start: 0 is
// before the first row, -1 past the last.
int64_t signedStart(const BaseStatement *s) {
  return s->getRowsetStart() == BASE_ROWSET_AFTER_END ? -1 : (int64_t)s->getRowsetStart();
}

// Diagnostics from position `from` on become warnings.
void warnFrom(BaseErrorList &list, uint32_t from) {
  for (uint32_t k = from; k < list.count; k++) {
    VoError *e = list.errorAt(k);
    if (!e->isStatic()) e->flags |= VO_ERR_WARNING;
  }
}

// Where a scrollable cursor's rows come from: the framework's row cache for
// a static cursor it serves, else the driver.
int randomRowSource(BaseStatement *s, uint32_t row, uint16_t *status, uint16_t lock) {
  if (baseStaticCacheServes(s)) return s->fetchStaticRow(row, status, lock);
  return s->fetchRandomRow(row, status, lock);
}

// The internal status array: at least n entries (it only grows), n in use,
// all SQL_ROW_NOROW; 0, or 1 when memory ran out.
int prepareStatusArray(BaseStatement *s, uint32_t n) {
  BaseIRD *ird = static_cast<BaseIRD *>(s->getIrd());
  if (ird->rowStatus == nullptr || ird->rowStatusCapacity < n) {
    uint16_t *block = ird->rowStatus;
    size_t bytes = (size_t)n * sizeof(uint16_t);
    if (block == nullptr) {
      block = (uint16_t *)ramAlloc(bytes);
      if (block == nullptr) return 1;
    } else if (ramResize(&block, bytes) != 0) {
      return 1;
    }
    // Pointer and capacity change together and only after the allocation succeeded, so the
    // capacity never claims more than the block holds.
    ird->rowStatus = block;
    ird->rowStatusCapacity = n;
  }
  ird->rowStatusCount = n;
  for (uint32_t i = 0; i < n; i++) ird->rowStatus[i] = SQL_ROW_NOROW;
  return 0;
}

// The new rowset start from the fetch orientation (see baseFetch).
class Positioner {
 public:
  // The current start is read at construction, hence baseFetch builds this object only after the
  // driver's extendedFetch has run.
  Positioner(BaseStatement *s, uint16_t orientation, int32_t offset, uint32_t n, int op)
      : s_(s), orientation_(orientation), a_(offset), n_(n), op_(op), c_(signedStart(s)) {}

  // Writes *start only together with LAND_ROWSET; for the other landings baseFetch decides what
  // becomes of rowsetStart.
  Landing land(int64_t *start) {
    start_ = start;
    switch (orientation_) {
      case SQL_FETCH_NEXT:
        if (c_ == 0) return at(1);
        // The step is the size of the rowset being left, not the new one: after rows 11 to 20, a
        // fetch of 5 rows starts at 21.
        return relative(s_->getPreviousRowsetSize(), RULE_RELATIVE);
      case SQL_FETCH_FIRST: return at(1);
      case SQL_FETCH_LAST:
        if (!knowLast()) return LAND_FAILED;
        // With 25 rows and a rowset of 10 this gives 16; with 4 rows it gives -5, which RULE_LAST
        // turns into row 1.
        return rule(RULE_LAST, last_ - n_ + 1, 0);
      case SQL_FETCH_PRIOR:
        if (c_ == -1) {
          if (!knowLast()) return LAND_FAILED;
          return rule(RULE_PRIOR, last_ - n_ + 1, 0);
        }
        // The size is widened before it is negated, because negating the unsigned 32-bit value
        // would wrap to a large positive step.
        return relative(-(int64_t)n_, RULE_PRIOR);
      case SQL_FETCH_ABSOLUTE:
        if (a_ == 0) return LAND_BEFORE_START;
        if (a_ > 0) return at(a_);
        if (!knowLast()) return LAND_FAILED;
        // Offset -1 means the last row: with 25 rows, 25 - 1 + 1 is 25.
        return rule(RULE_ABSOLUTE, last_ + a_ + 1, a_);
      case SQL_FETCH_RELATIVE: return relative(a_, RULE_RELATIVE);
      case SQL_FETCH_BOOKMARK: return bookmark();
      default:
        // Anything else fetches the current rowset again.
        if (c_ <= 0) return refuse(BASE_ERR_FETCH_TYPE);
        return at(c_);
    }
  }

 private:
  static Landing refuse(uint16_t n) {
    addOdbcError(n);
    return LAND_FAILED;
  }

  Landing at(int64_t start) {
    // Row numbers travel as 32 bits and the count as a signed 32-bit value, so a start beyond the
    // largest counts as past the end.
    if (start > (int64_t)kLargestRow) return LAND_AFTER_END;
    *start_ = start;
    return LAND_ROWSET;
  }

  // Called only where a position is counted from the end, since an uncached count costs a series
  // of probing fetches. An error there makes the landing LAND_FAILED.
  bool knowLast() {
    int32_t count = 0;
    if (s_->getNumRowsCached(&count) != 0) return false;
    last_ = count;
    return true;
  }

  // The common rule R(t) for a computed start t.
  Landing rule(RuleKind kind, int64_t t, int64_t a) {
    if (t >= 1) return at(t);
    if (kind == RULE_PRIOR && c_ == 1) return LAND_BEFORE_START;
    switch (kind) {
      case RULE_RELATIVE:
        // From row 5 with a rowset of 10, offset -7 gives -2 and moves to row 1 with a warning,
        // while offset -12 reaches back more than a rowset and lands before the start.
        if ((int64_t)n_ < -a) return LAND_BEFORE_START;
        break;
      case RULE_ABSOLUTE:
        if (-a > last_) return LAND_BEFORE_START;
        break;
      case RULE_LAST: return at(1);
      default: break;
    }
    addOdbcWarning(BASE_ERR_ROWSET_MOVED);
    return at(1);
  }

  Landing relative(int64_t a, RuleKind kind) {
    // Before the start a positive offset is itself the row number: 3 lands on row 3. Zero or a
    // negative one has nowhere to go.
    if (c_ == 0) return a <= 0 ? LAND_NO_DATA : at(a);
    if (c_ == -1) {
      if (a >= 0) return LAND_NO_DATA;
      if (!knowLast()) return LAND_FAILED;
      // Past the end the offset counts back from the row after the last: with 25 rows, -1 lands on
      // row 25.
      return rule(kind, last_ + a + 1, a);
    }
    return rule(kind, c_ + a, a);
  }

  Landing bookmark() {
    if (s_->getOptions().useBookmarks == SQL_UB_OFF) return refuse(BASE_ERR_FETCH_TYPE);
    int64_t start;
    // With this capability a bookmark is the row number itself, so the start can be computed here.
    if (baseCursorCaps(s_->getConnection(), s_->getOptions().cursorType) &
        BASE_CAP_ROW_NUMBER_BOOKMARK) {
      if (op_ == BASE_FETCH_OP_SCROLL) {
        const int32_t *mark = (const int32_t *)s_->getOptions().fetchBookmarkPtr;
        if (mark == nullptr) return refuse(BASE_ERR_BOOKMARK_VALUE);
        start = (int64_t)*mark + a_;
      } else {
        start = a_;  // the ODBC 2 bookmark travels in the offset
      }
    } else {
      start = signedStart(s_);  // what the driver's extendedFetch left
    }
    if (start < 1) return LAND_NO_DATA;
    return at(start);
  }

  BaseStatement *s_;
  uint16_t orientation_;
  int64_t a_;
  uint32_t n_;
  int op_;
  int64_t c_;
  int64_t last_ = 0;
  int64_t *start_ = nullptr;
};

// Puts a fetch aside: the driver left it pending inside the row loop.
int suspend(BaseStatement *s, int64_t firstFailure, uint32_t mark, SQLULEN *rowsFetched) {
  // The source points at a local variable of rowLoop, so it has to be cleared before that function
  // returns.
  s->getErrorList().rowNumberSource = nullptr;
  // baseFetch pops these in the reverse order, so both places must change together. A firstFailure
  // of -1 survives the cast to size_t and back.
  if (s->pushReentry((size_t)firstFailure) != 0 || s->pushReentry(mark) != 0 ||
      s->pushReentry((size_t)rowsFetched) != 0)
    return 1;
  return 0;
}

// No column is bound, the bookmark column included: the rows fetched for
// SQLGetData alone have nothing to deliver.
bool nothingBound(BaseStatement *s) {
  if (BaseStmtFields::highestBoundCol(s) != 0) return false;
  const BaseRecord *bookmark = s->getArd()->getRecord(0);
  return bookmark == nullptr || bookmark->dataPtr == nullptr;
}

// The bound columns' delivery planned for the rows of one call: the
// bindings, descriptors and result cannot change while it runs.
class BoundPlanScope {
 public:
  explicit BoundPlanScope(BaseStatement *s)
      : s_(s),
        delivers_((s->getOptions().flags & BASE_STMT_RETRIEVE_DATA) != 0 && !nothingBound(s)) {
    if (delivers_) s->planBoundColumns();
  }
  // Runs on each way out of rowLoop, a suspended fetch included; the resumed call then plans its
  // columns anew.
  ~BoundPlanScope() { s_->dropBoundPlan(); }
  BoundPlanScope(const BoundPlanScope &) = delete;
  BoundPlanScope &operator=(const BoundPlanScope &) = delete;

  // The rows of the call deliver bound columns.
  bool delivers() const { return delivers_; }

 private:
  BaseStatement *s_;
  const bool delivers_;
};

// The driver left the fetch pending (BaseStatement::reentryPending).
bool pending(BaseStatement *s) {
  return (BaseStmtFields::execFlags(s) & BASE_EXEC_REENTRY_PENDING) != 0;
}

// Fetches rows first .. n-1 of the rowset at rowsetStart (n the previous
// rowset size) and fills the status arrays; userStatus is the
// application's row status array of the call, or null.
int rowLoop(BaseStatement *s, int op, uint32_t first, SQLULEN *rowsFetched, uint16_t *noData,
            int64_t firstFailure, uint32_t savedMark, SQLUSMALLINT *userStatus) {
  // On a resumed call, first is the row that was left pending; the rows before it are not fetched
  // again.
  BoundPlanScope plan(s);
  const bool deliver = plan.delivers();
  const uint32_t n = s->getPreviousRowsetSize();
  const uint32_t start = s->getRowsetStart();
  const bool forwardOnly = s->getOptions().cursorType == SQL_CURSOR_FORWARD_ONLY;
  // The statement remembers one locked row. A single-row rowset locks it while fetching; a larger
  // scrollable one is read without locks and locks its first row in the repositioning at the end.
  const uint16_t lock = n == 1 ? lockWanted(s) : 0;
  BaseErrorList &list = s->getErrorList();
  // A resumed fetch finds the earlier rows' outcome in the status array.
  bool allFailed = true;
  for (uint32_t r = 0; r < first; r++)
    if (s->getRowStatus(r) != SQL_ROW_ERROR) allFailed = false;
  // A saved position that the present list no longer reaches is forgotten, so that it cannot index
  // past the end.
  if (firstFailure >= (int64_t)list.count) firstFailure = -1;
  int32_t processed = (int32_t)first;
  list.rowNumberSource = &processed;
  uint32_t i = first;
  for (; i < n; i++) {
    BaseStmtFields::currentRow(s) = i;
    uint32_t mark = list.count;
    // A resumed row may have left diagnostics before it was put aside, so the earlier mark is
    // taken. A fresh fetch passes UINT32_MAX, which is never below the count.
    if (i == first && savedMark < mark) mark = savedMark;
    uint16_t status = SQL_ROW_SUCCESS;
    int failed;
    if (forwardOnly) {
      uint16_t end = 0;
      failed = s->baseFetchRow(&end);
      // Checked before the result is looked at: a pending row has neither failed nor ended, and
      // must not get a status yet.
      if (pending(s)) return suspend(s, firstFailure, mark, rowsFetched);
      if (!failed && end != 0) break;
    } else {
      failed = s->baseFetchRandomRow(start + i, &status, lock);
      if (pending(s)) return suspend(s, firstFailure, mark, rowsFetched);
      if (!failed && status == SQL_ROW_NOROW) break;
    }
    // A deleted row keeps its status but has no column values to deliver. A failure in delivery
    // counts as a failure of the row.
    if (!failed && deliver && status != SQL_ROW_DELETED) failed = s->baseGetBoundColumns(i);
    if (failed) {
      if (op == BASE_FETCH_OP_EXTENDED) {
        uint32_t before = list.count;
        addOdbcWarning(BASE_ERR_ROW_ERROR);
        // The row error goes in front of the row's own diagnostics. With mark 2 and the row's
        // entries at 2 and 3, it moves from 4 to 2, and entries 3 and 4 become warnings.
        if (list.count > before) list.moveLastErrorToPos(mark);
        warnFrom(list, mark + 1);
      } else if (firstFailure < 0 && mark < list.count) {
        // The first diagnostic of the first failed row stays an error for now: whether it may
        // become a warning depends on the rows still to come.
        firstFailure = mark;
        warnFrom(list, mark + 1);
      } else {
        warnFrom(list, mark);
      }
      status = SQL_ROW_ERROR;
    } else {
      allFailed = false;
    }
    uint16_t *rowStatus = static_cast<BaseIRD *>(s->getIrd())->rowStatus;
    if (rowStatus != nullptr) rowStatus[i] = status;
    processed++;
  }
  // One good row is enough for the call to succeed, so the error held back is lowered as well. If
  // all rows failed it stays an error and the function returns 1.
  if (!allFailed && firstFailure >= 0 && firstFailure < (int64_t)list.count) {
    VoError *e = list.errorAt((uint32_t)firstFailure);
    if (!e->isStatic()) e->flags |= VO_ERR_WARNING;
  }
  list.rowNumberSource = nullptr;
  for (uint32_t j = i; j < n; j++) s->setRowStatus(j, SQL_ROW_NOROW);
  // Counts the rows reached, failed ones included, and is written before the empty case returns,
  // so the caller then sees 0.
  if (rowsFetched != nullptr) *rowsFetched = i;
  if (i == 0) {
    BaseStmtFields::rowsetStart(s) = BASE_ROWSET_AFTER_END;
    *noData = 1;
    return 0;
  }
  if (userStatus != nullptr) {
    const uint16_t *rowStatus = static_cast<BaseIRD *>(s->getIrd())->rowStatus;
    // All n entries are copied, so the application also sees SQL_ROW_NOROW for the places behind
    // the last row.
    for (uint32_t j = 0; j < n; j++) userStatus[j] = rowStatus != nullptr ? rowStatus[j] : 0;
  }
  BaseStmtFields::currentRow(s) = 0;
  if (!forwardOnly && n > 1) {
    // The driver stands on the current row again.
    uint16_t status = 0;
    if (s->baseFetchRandomRow(start, &status, lockWanted(s)) != 0) return 1;
  }
  return allFailed ? 1 : 0;
}

// The result of the three fetch calls.
SQLRETURN fetchExit(BaseStatementCall &call, BaseStatement *s, int rc, uint16_t noData) {
  // An error outranks the end of data, and that outranks a pending fetch. A suspended rowLoop
  // returns 0 without setting noData and so reaches the third case.
  if (rc != 0) return call.finish(SQL_ERROR);
  if (noData) return call.finish(SQL_NO_DATA);
  if (s->reentryPending()) return call.finish(SQL_STILL_EXECUTING);
  return call.finish(SQL_SUCCESS);
}

// A rowset size of 0 or less fetches one row.
uint32_t rowsetOf(uint32_t size) { return (int32_t)size <= 0 ? 1 : size; }

// An offset beyond 32 bits, clamped.
int32_t offsetOf(SQLLEN offset) {
  if (offset > INT32_MAX) return INT32_MAX;
  if (offset < INT32_MIN) return INT32_MIN;
  return (int32_t)offset;
}

}  // namespace

// ---------------------------------------------------------------- ODBC calls

SQLRETURN BaseStatement::SQLFetch() {
  BaseStatementCall call(this, SQL_API_SQLFETCH);
  if (!call.entered()) return call.finish(SQL_ERROR);
  uint16_t noData = 0;
  uint32_t n = rowsetOf(static_cast<BaseAXD *>(ard)->arraySize);
  int rc = baseFetch(SQL_FETCH_NEXT, 0, n, BASE_FETCH_OP_FETCH, ird->rowsProcessedPtr, &noData);
  return fetchExit(call, this, rc, noData);
}

SQLRETURN BaseStatement::SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset) {
  BaseStatementCall call(this, SQL_API_SQLFETCHSCROLL);
  if (!call.entered()) return call.finish(SQL_ERROR);
  uint16_t noData = 0;
  uint32_t n = rowsetOf(static_cast<BaseAXD *>(ard)->arraySize);
  int rc = baseFetch((uint16_t)orientation, offsetOf(offset), n, BASE_FETCH_OP_SCROLL,
                     ird->rowsProcessedPtr, &noData);
  return fetchExit(call, this, rc, noData);
}

SQLRETURN BaseStatement::SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset,
                                          SQLULEN *rowCount, SQLUSMALLINT *rowStatus) {
  BaseStatementCall call(this, SQL_API_SQLEXTENDEDFETCH);
  if (!call.entered()) return call.finish(SQL_ERROR);
  userRowStatus = rowStatus;
  // Must be set before baseFetch: the flag makes it use userRowStatus instead of the descriptor's
  // status array, and makes fetchPreamble take the rowset size from the options.
  execFlags |= BASE_EXEC_IN_EXTENDED_FETCH;
  uint16_t noData = 0;
  int rc = baseFetch(orientation, offsetOf(offset), rowsetOf(options.rowsetSize),
                     BASE_FETCH_OP_EXTENDED, rowCount, &noData);
  return fetchExit(call, this, rc, noData);
}

// ---------------------------------------------------------------- the core

int BaseStatement::fetchPreamble() {
  if (state != BASE_STMT_CURSOR_OPEN || numResultCols == 0) return failOdbc(BASE_ERR_CURSOR_STATE);
  BaseAXD *a = static_cast<BaseAXD *>(ard);
  bool addToList = false;
  // A descriptor newly used with this statement may hold bindings never checked against this
  // result, so the check is forced even if nothing was rebound.
  if (!a->isStmtBound(this)) {
    bindFlags |= BASE_BIND_BINDINGS_CHANGED;
    addToList = true;
  }
  if (bindFlags & BASE_BIND_BINDINGS_CHANGED) {
    BaseRecord *bookmark = a->getRecord(0);
    if (bookmark != nullptr && (bookmark->stateBits & BASE_REC_BINDING_CHANGED) &&
        bookmark->dataPtr != nullptr && options.useBookmarks == SQL_UB_OFF)
      return failOdbc(BASE_ERR_BAD_INDEX);
    uint32_t rowset = (execFlags & BASE_EXEC_IN_EXTENDED_FETCH) ? options.rowsetSize : a->arraySize;
    // Only columns present in both descriptors can be compared; a binding beyond the result is
    // caught by the highest bound column below.
    int32_t common = a->getCount() < ird->getCount() ? a->getCount() : ird->getCount();
    bool failed = false;
    for (int32_t i = 1; i <= common; i++) {
      BaseRecord *r = a->getRecord((uint32_t)i);
      if (!(r->stateBits & BASE_REC_BINDING_CHANGED)) continue;
      if (r->dataPtr != nullptr) {
        int16_t sqlType = ird->getRecord((uint32_t)i)->conciseType;
        if (r->conciseType == SQL_C_DEFAULT) {
          r->conciseType = BaseMapSqlTypeToCType(sqlType, connection->ansiApplication);
        } else if (BaseIsSqlToCValid((uint16_t)i, sqlType, r->conciseType) != 0) {
          failed = true;
          // The record keeps its changed bit, so the next fetch checks it again, and the loop goes
          // on to report the other bad columns too.
          continue;
        }
      }
      if (rowset == 1 && bindFld((uint16_t)i) != 0) {
        failed = true;
        continue;
      }
      r->stateBits &= (uint8_t)~BASE_REC_BINDING_CHANGED;
    }
    if (failed) return 1;
    uint16_t highest = 0;
    for (int32_t i = 1; i <= a->getCount(); i++)
      if (a->getRecord((uint32_t)i)->dataPtr != nullptr) highest = (uint16_t)i;
    highestBoundCol = highest;
    bindFlags &= (uint8_t)~BASE_BIND_BINDINGS_CHANGED;
    if (addToList && a->addStmtBound(this) != 0) return 1;
  }
  // Hidden columns may not be bound: with 5 result columns, 2 of them hidden, a binding on column
  // 4 is refused.
  uint16_t visible = numResultCols > hiddenCols ? (uint16_t)(numResultCols - hiddenCols) : 0;
  if (highestBoundCol > visible) return failOdbc(BASE_ERR_BAD_INDEX, BASE_MSG_BOUND_BEYOND_RESULT);
  // SQLGetData progress belongs to the row being left, so it starts over with each new fetch.
  lastGetDataCol = 0;
  getDataState[BASE_GETDATA_CONSUMED] = getDataState[BASE_GETDATA_POSITION] =
      getDataState[BASE_GETDATA_RETURNED] = 0;
  bindFlags &= (uint8_t)~BASE_BIND_GETDATA_EXHAUSTED;
  return 0;
}

int BaseStatement::baseFetch(uint16_t orientation, int32_t offset, uint32_t n, int op,
                             SQLULEN *rowsFetched, uint16_t *noData) {
  // The application's row status array of the call (setUserRowStatus).
  auto userStatus = [this]() {
    return (execFlags & BASE_EXEC_IN_EXTENDED_FETCH) ? userRowStatus : ird->arrayStatusPtr;
  };
  *noData = 0;
  // The preamble and the positioning were done by the first call; repeating them would reset the
  // statuses of the rows already read.
  if (reentryPending()) {
    // A fetch the driver left pending goes on at the current row.
    SQLULEN *savedRows = (SQLULEN *)popReentry();
    uint32_t mark = (uint32_t)popReentry();
    int64_t firstFailure = (int64_t)(intptr_t)popReentry();
    return rowLoop(this, op, currentRow, savedRows, noData, firstFailure, mark, userStatus());
  }
  if (fetchPreamble() != 0) return 1;
  // SQLFetch past the end answers at once, without reaching the driver. The scrolling calls go on,
  // because they can move back from there.
  if (op == BASE_FETCH_OP_FETCH && rowsetStart == BASE_ROWSET_AFTER_END) {
    *noData = 1;
    return 0;
  }
  if (options.cursorType == SQL_CURSOR_KEYSET_DRIVEN && options.keysetSize != 0 &&
      options.keysetSize < n)
    return failOdbc(BASE_ERR_ROW_RANGE);
  if (orientation != SQL_FETCH_NEXT && options.cursorType == SQL_CURSOR_FORWARD_ONLY)
    return failOdbc(BASE_ERR_FETCH_TYPE, BASE_MSG_FORWARD_ONLY_SCROLL);
  // Has to come before prepareStatusArray: the unlock decides by the current row's status, which
  // that call overwrites with SQL_ROW_NOROW, and the lock would then be left standing.
  if (static_cast<BaseIRD *>(ird)->rowStatus != nullptr && lockedRow != 0 &&
      unlockExtendedFetchRow() != 0)
    return 1;
  if (prepareStatusArray(this, n) != 0) return 1;
  if (extendedFetch(orientation, offset) != 0) return 1;
  int64_t start = 0;
  switch (Positioner(this, orientation, offset, n, op).land(&start)) {
    case LAND_FAILED: return 1;
    case LAND_BEFORE_START:
      // A following SQL_FETCH_NEXT then starts at row 1.
      rowsetStart = 0;
      *noData = 1;
      return 0;
    // The position stays where it was.
    case LAND_NO_DATA: *noData = 1; return 0;
    case LAND_AFTER_END:
      rowsetStart = BASE_ROWSET_AFTER_END;
      *noData = 1;
      return 0;
    case LAND_ROWSET: break;
  }
  // rowLoop takes its row count from this field, and the next SQL_FETCH_NEXT steps by it.
  previousRowsetSize = n;
  rowsetStart = (uint32_t)start;
  return rowLoop(this, op, 0, rowsFetched, noData, -1, UINT32_MAX, userStatus());
}

int BaseStatement::baseFetchRow(uint16_t *status) {
  const bool resumed = (execFlags & BASE_EXEC_REENTRY_PENDING) != 0;
  // The row about to be read is rowsetStart + currentRow: with a limit of 5 and a rowset starting
  // at 1, index 5 is row 6 and ends the data. The 64-bit sum cannot wrap. A resumed row passed
  // this test before.
  if (!resumed && options.maxRows != 0 && rowsetStart != 0 &&
      (uint64_t)options.maxRows < (uint64_t)rowsetStart + currentRow) {
    *status = 1;
    return 0;
  }
  if (kind == BASE_KIND_CATALOG && catalogInfo != nullptr) return catalogInfo->fetch(status);
  // Set below once the driver has reported the end, so that it is not asked for a further row.
  if (bindFlags & BASE_BIND_END_OF_DATA) {
    *status = 1;
    return 0;
  }
  if (fetchRow(status) != 0) return 1;
  if (*status != 0 && !resumed) bindFlags |= BASE_BIND_END_OF_DATA;
  return 0;
}

int BaseStatement::baseFetchRandomRow(uint32_t row, uint16_t *status, uint16_t lock) {
  // Rows above the limit look missing. As getNumRows probes through here, its count, and with it
  // SQL_FETCH_LAST, respects the limit too.
  if ((execFlags & BASE_EXEC_REENTRY_PENDING) == 0 && options.maxRows != 0 &&
      row > options.maxRows) {
    *status = SQL_ROW_NOROW;
    return 0;
  }
  if (kind == BASE_KIND_CATALOG && catalogInfo != nullptr)
    return catalogInfo->fetchRandom(row, status);
  if (randomRowSource(this, row, status, lock) != 0) return 1;
  // Remembered so that the next fetch can release it through unlockExtendedFetchRow.
  if (lock != 0 && (*status == SQL_ROW_SUCCESS || *status == SQL_ROW_UPDATED)) lockedRow = row;
  return 0;
}

int BaseStatement::unlockExtendedFetchRow() {
  if (lockedRow == 0) return 0;
  int rc = 0;
  switch (getRowStatus(currentRow)) {
    case SQL_ROW_DELETED:
    case SQL_ROW_ADDED:
    case SQL_ROW_NOROW:
    case SQL_ROW_ERROR: break;  // nothing is locked on such a row
    default:
      if (unlockRandomRow(lockedRow) != 0) {
        setRowStatus(currentRow, SQL_ROW_ERROR);
        rc = 1;
      }
      break;
  }
  // Forgotten even when the unlock failed; the failure shows in the row's status and the return
  // value, and no second attempt follows.
  lockedRow = 0;
  return rc;
}

void BaseStatement::setBothRowStatuses(uint32_t row, uint16_t status) {
  setRowStatus(row, status);
  setUserRowStatus(row, status);
}

// ---------------------------------------------------------------- row count

int BaseStatement::getNumRows(int32_t *count) {
  bool exists = false;
  // Returns false when the fetch itself failed and leaves the answer in exists. It asks for no
  // lock, so lockedRow stays untouched.
  auto probe = [&](uint32_t row) {
    uint16_t status = SQL_ROW_NOROW;
    if (baseFetchRandomRow(row, &status, 0) != 0) return false;
    exists = status != SQL_ROW_NOROW;
    return true;
  };
  // Gallop over the table while rows exist: 2, 4, 16, 256, 65536, ...
  if (!probe(RowSearch.row[1])) return 1;
  uint32_t lo = 0, k = 1;
  // Afterwards entry lo exists and entry k is missing, unless even entry 32 exists. With 100 rows,
  // 2, 4 and 16 are found and 256 is not, which leaves lo 4 and k 8.
  while (exists && k <= kRowSearchPowers) {
    if (!probe(RowSearch.row[2 * k])) return 1;
    lo = k;
    k *= 2;
  }
  if (exists) {
    // Even the largest row number exists.
    *count = (int32_t)kLargestRow;
    return 0;
  }
  if (lo != 0) {
    // Halve the indexes between an existing and a missing entry.
    while (k > lo) {
      // Rounded up, so that lo moves on even when k is lo + 1. For 100 rows, entry 6 (64) exists
      // and entry 7 (128) does not.
      uint32_t m = lo + (k - lo + 1) / 2;
      if (!probe(RowSearch.row[m])) return 1;
      if (exists)
        lo = m;
      else
        k = m - 1;
    }
    k = lo + 1;
  }
  // Then the rows between the two entries.
  int64_t low = lo == 0 ? 0 : RowSearch.row[lo];
  // Rows low to high are still possible, and low is 0 when row 2 is already missing. For 100 rows
  // the range is 64 to 127; the probes 96, 112, 104, 100, 102 and 101 narrow it to 100.
  int64_t high = (int64_t)RowSearch.row[k] - 1;
  do {
    int64_t m = low + (high - low + 1) / 2;
    if (!probe((uint32_t)m)) return 1;
    if (exists)
      low = m;
    else
      high = m - 1;
  } while (low < high);
  *count = (int32_t)high;
  return 0;
}

int BaseStatement::getNumRowsCached(int32_t *count) {
  // -1 stands for a count not yet known, as 0 is a valid count for an empty result. A failed count
  // is not stored, so the next call tries again.
  if (cachedRowCount != -1) {
    *count = cachedRowCount;
    return 0;
  }
  if (getNumRows(count) != 0) return 1;
  cachedRowCount = *count;
  return 0;
}
