// Data at execution: SQLParamData hands out the parameter (or bound column
// of a positioned update or insert) that waits for its value, SQLPutData
// takes the value in pieces, collecting them or streaming them to the
// driver, and SQLParamData then hands the value on and continues the
// execution or the positioned operation.
#include "odbc/statement/baseparamdata.h"

#include <limits.h>
#include <string.h>

#include "foundation/ramalloc.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseerror.h"
#include "odbc/connection/baseworkarounds.h"
#include "odbc/conversion/convert.h"
#include "odbc/conversion/convtypes.h"
#include "odbc/statement/basestmt.h"

namespace {

// Resume points of a suspended SQLParamData.
enum : size_t { RESUME_EXECUTE = 0, RESUME_SET_POS = 1 };

// The maximum of a value of a type without a length of its own.
enum : int64_t { OTHER_TYPE_MAXIMUM = 4096 };
// Text of a binary value: two hexadecimal digits per byte.
constexpr int64_t HEX_DIGITS_PER_BYTE = 2;
// Converted column values: the fixed buffer, and the value length from
// which a character or binary value gets a buffer of its own size.
enum : int32_t { VALUE_BUFFER = 512, SMALL_VALUE = 256 };

// Only values of these C types may come in several SQLPutData calls or carry SQL_NTS; a value of
// another C type has to arrive in a single call.
bool isPieceCType(int16_t cType) {
  return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

}  // namespace

// The result counts bytes of the application's data, not of the stored value. An SQL_VARBINARY of
// length 100 takes 100 bytes as SQL_C_BINARY, 200 as SQL_C_CHAR (two digits per byte) and 400 as
// SQL_C_WCHAR with a wideUnit of 2. An SQL_VARCHAR of length 50 takes 100 bytes as SQL_C_WCHAR
// with the same unit.
int64_t baseDataAtExecMaximum(int16_t sqlType, int16_t cType, int32_t length, int32_t longDataHint,
                              int32_t wideUnit) {
  const bool text = cType == SQL_C_CHAR || cType == SQL_C_WCHAR;
  int64_t m;
  switch (sqlType) {
    case SQL_LONGVARBINARY: m = (int64_t)longDataHint * (text ? HEX_DIGITS_PER_BYTE : 1); break;
    case SQL_BINARY:
    case SQL_VARBINARY: m = (int64_t)length * (text ? HEX_DIGITS_PER_BYTE : 1); break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: m = longDataHint; break;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR: m = length; break;
    // This leaves before the wide factor is applied, so the 4096 are bytes whatever the C type.
    default: return OTHER_TYPE_MAXIMUM;
  }
  // A length the data source does not know (negative) sets no limit.
  if (m < 0) return INT32_MAX;
  // The limits count characters; wide data brings a wide unit for each.
  if (cType == SQL_C_WCHAR) m *= wideUnit;
  // putData keeps the collected length in an int32_t, so no limit may go beyond INT32_MAX.
  return m > INT32_MAX ? INT32_MAX : m;
}

// ---------------------------------------------------------------- targets

int BaseStatement::dataAtExecTarget(DataAtExecTarget *t) {
  // Finds the records for dataParam in one of three places. A positioned operation done by the
  // driver itself uses this statement's row descriptors and leaves executing null; one done as
  // generated SQL uses the child's parameter descriptors; a plain execution uses this statement's
  // own. Callers tell the first case from the others by the null executing.
  const bool pending = (execFlags & BASE_EXEC_ROW_MODIFICATION) != 0;
  if (pending && child == nullptr) {
    t->executing = nullptr;
    t->application = ard->getRecord(dataParam);
    t->collecting = dynamic_cast<BaseIXDRecord *>(ird->getRecord(dataParam));
    t->driverNumber = dataParam;
  } else {
    BaseStatement *s = pending ? child : this;
    t->executing = s;
    t->application = s->apd->getRecord(dataParam);
    t->collecting = dynamic_cast<BaseIXDRecord *>(s->ipd->getRecord(dataParam));
    // With the return value taken out of the driver's parameters, the driver numbers the rest one
    // lower: descriptor record 2 is its parameter 1. The records themselves keep the application's
    // numbering.
    const bool removed = (s->bindFlags & BASE_BIND_RETURN_VALUE_REMOVED) != 0;
    t->driverNumber = (uint16_t)(removed ? dataParam - 1 : dataParam);
  }
  // The cast also yields null for a record of another type, so both a missing and an unsuitable
  // record end here.
  if (t->application == nullptr || t->collecting == nullptr) {
    addOdbcError(BASE_ERR_SEQUENCE);
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------- SQLPutData

SQLRETURN BaseStatement::SQLPutData(SQLPOINTER data, SQLLEN length) {
  BaseStatementCall call(this, SQL_API_SQLPUTDATA);
  if (!call.entered()) return call.finish(SQL_ERROR);
  errorList.rowNumberSource = (int32_t *)&paramRow;
  return call.finish(putData(data, length));
}

SQLRETURN BaseStatement::putData(SQLPOINTER data, SQLLEN length64) {
  // BASE_STMT_PARAM_DATA means that the parameter was handed out and nothing has been put yet,
  // BASE_STMT_PUT_DATA that at least one piece has been taken.
  if (state != BASE_STMT_PARAM_DATA && state != BASE_STMT_PUT_DATA)
    return failOdbcCall(BASE_ERR_SEQUENCE);
  DataAtExecTarget t;
  if (dataAtExecTarget(&t) != 0) return SQL_ERROR;
  BaseIXDRecord *collecting = t.collecting;
  const int16_t sqlType = collecting->conciseType;
  int16_t cType = t.application->conciseType;
  if (cType == SQL_C_DEFAULT)
    cType = BaseMapSqlTypeToCType(sqlType, connection->isAnsiApplication());
  const bool more = state == BASE_STMT_PUT_DATA;
  // A NULL is a whole value: nothing may follow it, and it may not follow earlier pieces.
  if (more && (collecting->dataAtExecLength == SQL_NULL_DATA || length64 == SQL_NULL_DATA))
    return failOdbcCall(BASE_ERR_CONCAT_NULL);
  // The length at full width: a piece past 2 GB is over every maximum.
  int64_t length = length64;
  // SQL_NULL_DATA is -1, so this catches the lengths below it. Of these only SQL_NTS is accepted,
  // and it is replaced by the measured byte length here, because the arithmetic further down needs
  // a real count. A null pointer with SQL_NTS counts as an empty value.
  if (length < SQL_NULL_DATA && isPieceCType(cType)) {
    if (length != SQL_NTS) {
      addOdbcError(BASE_ERR_BAD_LENGTH, BASE_MSG_BAD_NEGATIVE_LENGTH) << (uint32_t)dataParam;
      return SQL_ERROR;
    }
    if (data == nullptr)
      length = 0;
    else
      length = cType == SQL_C_WCHAR ? baseWideNtsBytes(data, connection->getUnicodeInfo())
                                    : strlen((const char *)data);
  }
  if (!isPieceCType(cType)) {
    // A fixed-size value comes in one piece.
    if (more) return failOdbcCall(BASE_ERR_OUT_OF_RANGE);
    // With a statement to execute, the value is bound at once and the collecting buffer stays
    // unused. For a column the driver updates itself there is nothing to bind to, so the value
    // falls through and is collected like a piece until completeDriverColumn converts it.
    if (t.executing != nullptr) {
      const int rc =
          t.executing->bindParam(t.driverNumber, data, (int32_t)length, BASE_CHUNK_WHOLE);
      if (rc != 0) {
        if (VoError *e = appendTextToLastError(BASE_MSG_DATA_NOT_TAKEN)) *e << (uint32_t)dataParam;
        return SQL_ERROR;
      }
      // The value has already gone to the driver, so the length only records whether it was NULL.
      collecting->dataAtExecLength = length == SQL_NULL_DATA ? SQL_NULL_DATA : 0;
      state = BASE_STMT_PUT_DATA;
      return SQL_SUCCESS;
    }
  }
  const int64_t maximum =
      baseDataAtExecMaximum(sqlType, cType, collecting->length, collecting->longDataHint,
                            connection->getUnicodeInfo().appWideType);
  // This is also the offset in the buffer at which the new piece goes.
  const int64_t collected = more ? collecting->dataAtExecLength : 0;
  // With a maximum of 100 and 80 bytes collected, a piece of 30 is refused as a whole under ODBC 3
  // behaviour. Under ODBC 2 behaviour it brings a warning and its first 20 bytes are taken.
  if (length != SQL_NULL_DATA && collected + length > maximum) {
    if (!connection->odbc2Behaviour()) return failOdbcCall(BASE_ERR_RIGHT_TRUNCATION);
    addOdbcWarning(BASE_ERR_TRUNCATED);
    length = maximum > collected ? maximum - collected : 0;
  }
  // Only long values of this statement's own execution are streamed. paramData tests the same
  // conditions to decide between closing the stream and binding the buffer, so the two tests must
  // stay in step.
  const bool streams = connection->dataAtExecByDriver && t.executing == this &&
                       !(execFlags & BASE_EXEC_ROW_MODIFICATION) && isLongSqlType(sqlType);
  if (streams) {
    // The closing BASE_CHUNK_END is sent by paramData, since only the next SQLParamData shows that
    // no piece follows.
    const ParamBindChunkType chunk = more ? BASE_CHUNK_NEXT : BASE_CHUNK_FIRST;
    if (bindParam(t.driverNumber, data, (int32_t)length, chunk) != 0) {
      if (VoError *e = appendTextToLastError(BASE_MSG_DATA_NOT_TAKEN)) *e << (uint32_t)dataParam;
      return SQL_ERROR;
    }
  } else if (length > 0) {
    // The buffer is allocated once at the full maximum, so later pieces never move it, and the
    // limit check above keeps every copy inside it. A value made up of empty pieces allocates
    // nothing and is handed on with a null buffer and length 0.
    if (collecting->dataAtExecBuffer == nullptr) {
      collecting->dataAtExecBuffer = (char *)ramAlloc((size_t)maximum);
      if (collecting->dataAtExecBuffer == nullptr) return failOdbcCall(BASE_ERR_MEMORY);
    }
    memcpy(collecting->dataAtExecBuffer + collected, data, (size_t)length);
  }
  // Streamed pieces are counted too, so the maximum holds for the whole value and not just for one
  // piece.
  collecting->dataAtExecLength =
      length == SQL_NULL_DATA ? SQL_NULL_DATA : (int32_t)(collected + length);
  state = BASE_STMT_PUT_DATA;
  return SQL_SUCCESS;
}

// ---------------------------------------------------------------- SQLParamData

SQLRETURN BaseStatement::SQLParamData(SQLPOINTER *value) {
  BaseStatementCall call(this, SQL_API_SQLPARAMDATA);
  if (!call.entered()) return call.finish(SQL_ERROR);
  errorList.rowNumberSource = (int32_t *)&paramRow;
  return call.finish(paramData(value));
}

// Converts the value collected for a bound column to the driver's internal form and passes it to
// updateColumn. A nonzero result makes paramData give up the row modification.
int BaseStatement::completeDriverColumn() {
  DataAtExecTarget t;
  if (dataAtExecTarget(&t) != 0) return 1;
  BaseIXDRecord *collecting = t.collecting;
  const int32_t collected = collecting->dataAtExecLength;
  char fixed[VALUE_BUFFER];
  char *buffer = fixed;
  uint32_t capacity = VALUE_BUFFER;
  // This initial value is the NULL; it goes to updateColumn unchanged when the application put
  // SQL_NULL_DATA.
  BaseDataValue v = {fixed, SQL_NULL_DATA, InternalChar, 1};
  if (collected != SQL_NULL_DATA) {
    int16_t cType = t.application->conciseType;
    if (cType == SQL_C_DEFAULT)
      cType = BaseMapSqlTypeToCType(collecting->conciseType, connection->isAnsiApplication());
    // Up to 256 bytes the fixed buffer is enough even when each byte becomes two digits, as 256 *
    // 2 is its 512. A binary value of 300 bytes for a binary column gets 600 bytes of its own.
    if (isPieceCType(cType) && collected > SMALL_VALUE) {
      int64_t room = collected;
      if (cType == SQL_C_BINARY && isBinarySqlType(collecting->conciseType))
        room *= HEX_DIGITS_PER_BYTE;
      buffer = (char *)ramAlloc((size_t)room);
      if (buffer == nullptr) return failOdbc(BASE_ERR_MEMORY);
      capacity = (uint32_t)(room > UINT32_MAX ? UINT32_MAX : room);
    }
    InternalType chosen = InternalChar;
    int32_t outLength = 0;
    if (convertCToInternal(this, dataParam, cType, collecting->dataAtExecBuffer, collected, buffer,
                           &chosen, &outLength, capacity, 1) != 0) {
      if (buffer != fixed) ramFree(buffer);
      return 1;
    }
    v = {buffer, outLength, chosen, 0};
  }
  // The value points into the buffer, which therefore may be freed only after this call.
  const int rc = updateColumn(dataParam, &v);
  if (buffer != fixed) ramFree(buffer);
  collecting->freeDataAtExec();
  return rc;
}

// One call finishes the parameter whose pieces are complete, continues the suspended or waiting
// operation and, if that asks for another value, hands out the next parameter at once. A call that
// resumes after SQL_STILL_EXECUTING skips the first part, because the value was handed on before
// the suspension.
SQLRETURN BaseStatement::paramData(SQLPOINTER *value) {
  size_t resume = SIZE_MAX;
  if (reentryPending()) {
    const size_t point = popReentry();
    // A resume point that is neither of the two leaves resume at SIZE_MAX, and the call is treated
    // as a new one.
    if (point == RESUME_EXECUTE || point == RESUME_SET_POS) resume = point;
  }
  bool setPos = resume == RESUME_SET_POS;
  uint16_t needsData = 0;
  int rc = 0;
  if (resume == SIZE_MAX) {
    // BASE_STMT_PARAM_DATA is refused: a parameter that was handed out needs at least one
    // SQLPutData before the next SQLParamData.
    if (state != BASE_STMT_NEED_DATA && state != BASE_STMT_PUT_DATA)
      return failOdbcCall(BASE_ERR_SEQUENCE);
    if (state == BASE_STMT_NEED_DATA) return handOutDataParam(value);
    const bool pending = (execFlags & BASE_EXEC_ROW_MODIFICATION) != 0;
    if (pending && child == nullptr) {
      if (completeDriverColumn() != 0) {
        // A column that fails ends the whole row modification, so its flag is cleared too;
        // otherwise later calls would still look for the target in the row descriptors. The row is
        // marked as failed only if it lies within the status array.
        abortRowModification();
        execFlags &= (uint8_t)~BASE_EXEC_ROW_MODIFICATION;
        if (paramRow < setPosStatusSize()) setBothRowStatuses(paramRow, SQL_ROW_ERROR);
        return SQL_ERROR;
      }
      setPos = true;
      rc = baseSetPos(dataParam, &needsData);
    } else {
      DataAtExecTarget t;
      if (dataAtExecTarget(&t) != 0) return SQL_ERROR;
      BaseStatement *s = t.executing;
      BaseIXDRecord *collecting = t.collecting;
      int16_t cType = t.application->conciseType;
      if (cType == SQL_C_DEFAULT)
        cType = BaseMapSqlTypeToCType(collecting->conciseType, connection->isAnsiApplication());
      // putData has already bound a value of any other C type, so only values that may come in
      // pieces are completed here.
      if (isPieceCType(cType)) {
        const bool streamed = connection->dataAtExecByDriver && s == this && !pending &&
                              isLongSqlType(collecting->conciseType);
        int bound;
        if (streamed)
          // A NULL went whole with its first piece.
          bound = collecting->dataAtExecLength == SQL_NULL_DATA
                      ? 0
                      : s->bindParam(t.driverNumber, nullptr, 0, BASE_CHUNK_END);
        else
          bound = s->bindParam(t.driverNumber, collecting->dataAtExecBuffer,
                               collecting->dataAtExecLength, BASE_CHUNK_WHOLE);
        if (bound != 0) {
          if (VoError *e = appendTextToLastError(BASE_MSG_DATA_NOT_TAKEN))
            *e << (uint32_t)dataParam;
          return SQL_ERROR;
        }
      }
      // Keeps the parameter type, SQL type, precision and scale in force at this binding, unless
      // the connection rebinds parameters anyway.
      if (!(connection->getWorkArounds() & BASE_WA_REBIND_PARAMS) &&
          (s->stmtFlags & BASE_SF_FRESHLY_PREPARED)) {
        if (BaseIPDRecord *p = dynamic_cast<BaseIPDRecord *>(collecting)) {
          p->driverValues[0] = p->paramType;
          p->driverValues[1] = p->conciseType;
          p->driverValues[2] = p->precision;
          p->driverValues[3] = p->scale;
        }
      }
      // The child's execution is continued through baseSetPos and not directly, so that the
      // positioned operation around it is finished as well.
      if (pending) {
        setPos = true;
        rc = baseSetPos(dataParam, &needsData);
      } else {
        rc = execute(dataParam, &needsData, nullptr);
      }
    }
  } else if (setPos) {
    rc = baseSetPos(0, &needsData);
  } else {
    rc = execute(dataParam, &needsData, nullptr);
  }
  if (rc != 0) return SQL_ERROR;
  // The resume point goes on last and so comes off first when the application repeats the call.
  if (reentryPending())
    return pushReentry(setPos ? RESUME_SET_POS : RESUME_EXECUTE) != 0 ? SQL_ERROR
                                                                      : SQL_STILL_EXECUTING;
  if (needsData) return handOutDataParam(value);
  // Reached only when a plain execution is complete; a positioned operation leaves the concurrency
  // of its cursor alone.
  if (!setPos && changeCursorConcurrency() != 0) return SQL_ERROR;
  return SQL_SUCCESS;
}

SQLRETURN BaseStatement::handOutDataParam(SQLPOINTER *value) {
  DataAtExecTarget t;
  if (dataAtExecTarget(&t) != 0) return SQL_ERROR;
  // Drops what an earlier row or execution collected, so that the first piece finds no old buffer
  // or length.
  t.collecting->freeDataAtExec();
  if (value != nullptr) {
    // The application gets back the pointer it bound, as a token to recognise the parameter by; it
    // is not read here.
    char *token = (char *)t.application->dataPtr;
    // Only a column the driver updates itself gets the bind offset added, and only under the
    // workaround. A null token stays null, so that the application does not receive the bare
    // offset as a pointer.
    if (t.executing == nullptr && (connection->getWorkArounds2() & BASE_WA2_PARAM_DATA_OFFSET)) {
      const SQLLEN *offset = static_cast<BaseAXD *>(ard)->bindOffsetPtr;
      if (offset != nullptr && token != nullptr) token += *offset;
    }
    *value = token;
  }
  // From here SQLPutData has to come next.
  state = BASE_STMT_PARAM_DATA;
  return SQL_NEED_DATA;
}
