// ODBC diagnostics of the driver framework: the diagnostic record, the list
// every handle owns, the posting functions and the ODBC 3 to ODBC 2 SQLSTATE
// mapping. Code posts to the calling thread's current list, which the
// handle's entrance installs.
#ifndef TARNW_ODBC_CONNECTION_BASEERROR_H
#define TARNW_ODBC_CONNECTION_BASEERROR_H

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdint.h>

#include "foundation/voerror.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/statement/vosqlverb.h"

class BaseConnection;

// Flag of BaseError::flags: the message gets no data-source bracket.
enum { BASE_ERR_NO_DATASOURCE_TAG = VO_ERR_ODBC_LAYER };

// The catalogue's default text of ODBC error n is entry n + BASE_ERR_TEXT_OFFSET.
enum : uint16_t { BASE_ERR_TEXT_OFFSET = 149 };

// Driver resource strings used in message prefixes.
enum BaseDriverResource : uint16_t {
  BASE_RES_DBMS_NAME = 20101,
  BASE_RES_SCHEMA_TERM = 20102,
  BASE_RES_CATALOG_TERM = 20104,
  BASE_RES_PROCEDURE_TERM = 20105,
  BASE_RES_TABLE_TERM = 20106,
  BASE_RES_DRIVER_NAME = 20112
};

// Room for one catalogue or resource text.
enum { BASE_TEXT_BUFFER = 512 };

// One ODBC diagnostic record. VoError::number is the message number,
// VoError::classNumber the ODBC error number (0 none).
class BaseError : public VoError {
 public:
  BaseError(uint16_t msgNum, const char *text, voCPType type, int errorType, uint16_t odbcError,
            int32_t native);
  explicit BaseError(ErrSpecialError kind);

  // Diagnostic order: smaller row; "08S01"; "01S01"; error classes; "IM".
  int compare(const VoObject *other) const override;

  // The five-character SQLSTATE and its NUL into state.
  void getSqlState(char state[6]) const;
  // The full message text with its prefix (list gives the owner); 0.
  int getMessage(class BaseErrorList *list, char *buffer, int32_t bufferLength, int16_t *textLength,
                 int *truncated);

  int32_t rowNumber;
  int32_t columnNumber;
};

// The process's own out-of-memory and dummy records.
extern BaseError MemoryError;
extern BaseError DummyError;

class BaseErrorList : public VoErrorList {
 public:
  explicit BaseErrorList(BaseConnection *owner = nullptr);

  VoError *getMemoryError() override;
  VoError *getDummyError() override;
  VoError *allocError(uint16_t msgNum, const char *text, voCPType type, int errorType,
                      uint16_t odbcError, int32_t native) override;
  virtual SQLRETURN SQLGetDiagField(SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                                    SQLPOINTER diagInfo, SQLSMALLINT bufferLength,
                                    SQLSMALLINT *stringLength);
  virtual SQLRETURN SQLGetDiagRec(SQLSMALLINT recNumber, SQLCHAR *sqlState, SQLINTEGER *nativeError,
                                  SQLCHAR *messageText, SQLSMALLINT bufferLength,
                                  SQLSMALLINT *textLength);

  // Entrance of a call: an empty list, error cursor 1, current on the thread,
  // the function number stored.
  void enterCall(uint16_t functionId);
  // Exit of a call: SQL_SUCCESS becomes SQL_SUCCESS_WITH_INFO when only
  // warnings were posted; the list is given up and sorted.
  SQLRETURN exitCall(SQLRETURN result);
  // SQL_SUCCESS becomes SQL_SUCCESS_WITH_INFO when only warnings were posted.
  // Inline with the empty list's answer: every call of a handle ends here.
  SQLRETURN promoteResult(SQLRETURN result) {
    if (result != SQL_SUCCESS) return result;
    if (count == 0) {
      cursor = 0;  // where the scan of the records would have left it
      return result;
    }
    return getErrorsMix() == VO_MIX_WARNINGS ? SQL_SUCCESS_WITH_INFO : result;
  }
  // Diagnostic order, when there are two or more.
  void sortDiagnostics() {
    if (count > 1) realResort();
  }
  // Records and the memory-error flag gone.
  void clear() {
    listFlags &= (uint8_t)~VO_ERRLIST_MEMORY_PENDING;
    if (count > 0) deleteContents();
  }

  // Record n counted from 1 (MemoryError first while the flag is set), or null.
  BaseError *getErrorAtPos(int32_t n);
  // Number of readable records.
  uint32_t recordCount() const;
  BaseConnection *connection() const { return (BaseConnection *)owner; }

  void translate3SQLStateTo2SQLState(char *sqlState);
  void translate3SQLStateTo2SQLStateW(SQLWCHAR *sqlState);
  void setDynamicFunction(VoSqlVerb verb, VoSqlNoun noun, int positioned, int isCall);
  void resetDynamicFunction() {
    dynamicFunction[0] = '\0';
    dynamicFunctionCode = 0;
  }
  // Shows every message in one box and empties the list.
  void displayErrorWin(void *parentWindow);

  char dynamicFunction[50];
  int32_t dynamicFunctionCode;
  int32_t cursorRowCount;
  int32_t rowCount;
  int32_t *rowNumberSource;
  int16_t *columnNumberSource;
  const char *driverName;
  uint16_t errorCursor;
  uint16_t currentFunction;

  // Wide entry methods: the texts are converted with the owning
  // connection's converter while a scratch list is current; a list without
  // a connection answers SQL_ERROR for them.
  virtual SQLRETURN SQLGetDiagFieldW(SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                                     SQLPOINTER diagInfo, SQLSMALLINT bufferLength,
                                     SQLSMALLINT *stringLength);
  virtual SQLRETURN SQLGetDiagRecW(SQLSMALLINT recNumber, SQLWCHAR *sqlState,
                                   SQLINTEGER *nativeError, SQLWCHAR *messageText,
                                   SQLSMALLINT bufferLength, SQLSMALLINT *textLength);
};

// Posting to the calling thread's current list. ErrorType: 0 error, 1 warning.
VoError &addOdbcException(uint16_t odbcError, uint16_t msgNum, int type, voCPType cp = voCPLocale);
VoError &addOdbcError(uint16_t odbcError);
VoError &addOdbcError(uint16_t odbcError, uint16_t msgNum);
// Posts odbcError with its default text followed by message `tag` (a
// suffix such as " (column %d1)") filled with `number`.
VoError &addOdbcErrorTagged(uint16_t odbcError, uint16_t tag, uint32_t number);
VoError &addOdbcWarning(uint16_t odbcError);
VoError &addOdbcWarning(uint16_t odbcError, uint16_t msgNum);
VoError &addNativeException(uint16_t odbcError, int32_t native, const char *text, int type,
                            voCPType cp = voCPLocale);
VoError &addNativeError(uint16_t odbcError, int32_t native, const char *text,
                        voCPType cp = voCPLocale);
VoError &addNativeWarning(uint16_t odbcError, int32_t native, const char *text,
                          voCPType cp = voCPLocale);
VoError &addNativeResourceException(uint16_t odbcError, uint16_t msgNum, int type,
                                    voCPType cp = voCPLocale);
VoError &addNativeResourceError(uint16_t odbcError, uint16_t msgNum);
VoError &addNativeResourceError(uint16_t msgNum);
VoError &addNativeResourceWarning(uint16_t odbcError, uint16_t msgNum);
VoError &addNativeResourceWarning(uint16_t msgNum);

// Posts error odbcError (with message msgNum when not 0) and gives 1, the
// failure result of the framework's internal operations.
int failOdbc(uint16_t odbcError, uint16_t msgNum = 0);
// The same for an ODBC call that answers for itself: SQL_ERROR.
SQLRETURN failOdbcCall(uint16_t odbcError, uint16_t msgNum = 0);

// The explicit SQLSTATE of the current list's last record becomes the
// catalogue text of msgNum.
void resetLastErrorSqlState(uint16_t msgNum);

#endif
