/*
 * Turns failures and warnings into ODBC diagnostic records and answers questions about them. The
 * posting functions find a text, from the message catalogue or the driver's resources, and end in
 * postDiagnostic, which adds the record to the thread's current list. enterCall empties a list and
 * makes it current; exitCall settles the return code, gives the list up and sorts it, so the two
 * belong in pairs. Reading goes through getErrorAtPos, which puts the shared out-of-memory record
 * before the stored ones while its flag is set. State mapping, statement names and the message box
 * build on the same list.
 */
#include "odbc/connection/baseerror.h"

#include <stdio.h>
#include <string.h>

#include "foundation/catstr.h"
#include "foundation/voutil.h"
#include "odbc/connection/baseconn.h"

// Built after the foundation's statics, before every default-priority one.
BaseError MemoryError __attribute__((init_priority(300))) (ErrOutOfMemory);
BaseError DummyError __attribute__((init_priority(300))) (ErrDummy);

namespace {

// Message numbers whose texts are the driver's resources.
enum : uint16_t {
  DRIVER_MESSAGES_FIRST = 1200,
  DRIVER_MESSAGES_LAST = 1499,
  DRIVER_MESSAGES2_FIRST = 3800,
  DRIVER_MESSAGES2_LAST = 4099
};

// Both ranges include their ends: 1200, 1499, 3800 and 4099 are resources, while 1500 is looked up
// in the catalogue.
bool isDriverResource(uint16_t msgNum) {
  return (msgNum >= DRIVER_MESSAGES_FIRST && msgNum <= DRIVER_MESSAGES_LAST) ||
         (msgNum >= DRIVER_MESSAGES2_FIRST && msgNum <= DRIVER_MESSAGES2_LAST);
}

// A catalogue or resource text, cut to the buffer.
struct TextBuffer {
  char text[BASE_TEXT_BUFFER];
  // Only the first byte is set. That is enough for a text that nobody fills in to read as empty.
  TextBuffer() { text[0] = '\0'; }
};

// Copies a text into the caller's buffer: whole with its NUL when it fits,
// else cut to bufferLength - 1 and terminated. The full length.
size_t copyCut(const char *text, char *buffer, int32_t bufferLength) {
  // With "abcdef" and a bufferLength of 4, room is 3: the buffer gets "abc" and a NUL, and the
  // result is 6. A caller sees the cut by comparing the result with its buffer. A null buffer or a
  // length of 0 or less writes nothing but still gives the length.
  size_t n = strlen(text);
  if (buffer == nullptr || bufferLength <= 0) return n;
  size_t room = (size_t)bufferLength - 1;
  size_t k = n < room ? n : room;
  memcpy(buffer, text, k);
  buffer[k] = '\0';
  return n;
}

// Compares exactly five bytes and looks for no NUL, so both arguments must have five readable
// characters.
bool isState(const char *state, const char *what) { return memcmp(state, what, 5) == 0; }

enum { SQLSTATE_CHARS = 5 };

// A SQLSTATE: five digits or capital letters.
bool isSqlState(const char *text) {
  // A NUL fails the test and ends the loop, so a text shorter than five characters is never read
  // past its end. Characters after the fifth are not looked at.
  for (int i = 0; i < SQLSTATE_CHARS; i++)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'Z'))) return false;
  return true;
}

// A catalogue text that is missing: empty, or only the message number (what
// the catalogue reader answers without the file or the message). It then
// names the message and the catalogue file looked for.
void fillMissingText(TextBuffer &out, uint32_t number) {
  char bare[16];
  // The bare number is the sign of a missing text, so the text is compared with the same number
  // printed in decimal. Ten digits and a NUL, the most a 32-bit number needs, fit in bare.
  snprintf(bare, sizeof bare, "%u", number);
  if (out.text[0] != '\0' && strcmp(out.text, bare) != 0) return;
  char file[BASE_TEXT_BUFFER];
  CataloguePath(BVOHINST, file, sizeof file);
  // A path too long for the buffer is cut.
  if (snprintf(out.text, sizeof out.text,
               "Message %u has no text: the catalogue %s cannot be read.", number, file) < 0)
    out.text[0] = '\0';
}

// The text belongs to the connection that owns the thread's current list. Without an owner the
// text stays empty and no replacement is made, since there is no driver to ask.
void ownerResource(uint16_t msgNum, TextBuffer &out) {
  BaseConnection *conn = (BaseConnection *)VoErrorKeeper::getOwnerOfList();
  if (conn != nullptr) conn->getDriverResourceStr(msgNum, out.text);
  // The terminator is set before fillMissingText compares the text, so string functions stop
  // inside the buffer.
  out.text[BASE_TEXT_BUFFER - 1] = '\0';
  if (conn != nullptr) fillMissingText(out, msgNum);
}

// The rank of a SQLSTATE in the diagnostic order; smaller comes first.
int orderRank(const char *s) {
  // The two single states are tested first because "08S01" also lies in the "03" to "HZ" range
  // below. So "08S01" gives 0, "01S01" 1, "HY000" and "42000" 2, "IM002" 3, and other warnings
  // such as "01004" give 4 and come last.
  if (isState(s, "08S01")) return 0;
  if (isState(s, "01S01")) return 1;
  if (memcmp(s, "03", 2) >= 0 && memcmp(s, "HZ", 2) <= 0) return 2;
  if (memcmp(s, "IM", 2) == 0) return 3;
  return 4;
}

}  // namespace

// ---------------------------------------------------------------- posting

// Every framework diagnostic is made and added here.
static VoError &postDiagnostic(uint16_t odbcError, uint16_t msgNum, const char *text, int type,
                               voCPType cp, int32_t native, uint8_t extraFlags) {
  // With no current list the diagnostic is dropped and the dummy record is returned. Callers
  // therefore get a valid reference in every case and can go on to fill in parameters with <<.
  VoErrorList *list = VoErrorKeeper::getCurrentList();
  if (list == nullptr) return VoErrorKeeper::dummy();
  VoError *e = list->allocError(msgNum, text, cp, type, odbcError, native);
  // The flags are set before addError takes the record, because the reference returned at the end
  // may be the dummy and not this record.
  if (e != nullptr) e->flags |= extraFlags;
  VoError *added = VoErrorKeeper::addError(e);
  return added ? *added : VoErrorKeeper::dummy();
}

// msgNum chooses the text. A number in the driver ranges is read from the owner's resources,
// another nonzero number from the catalogue, and 0 takes the default text of odbcError: error 10
// reads entry 10 + 149 = 159. The native code is 0, so getMessage adds no database bracket.
VoError &addOdbcException(uint16_t odbcError, uint16_t msgNum, int type, voCPType cp) {
  TextBuffer text;
  if (msgNum != 0 && isDriverResource(msgNum)) {
    ownerResource(msgNum, text);
  } else {
    uint32_t number = msgNum != 0 ? msgNum : odbcError + BASE_ERR_TEXT_OFFSET;
    winGetString(text.text, number);
    fillMissingText(text, number);
  }
  return postDiagnostic(odbcError, msgNum, text.text, type, cp, 0, 0);
}

VoError &addOdbcError(uint16_t odbcError) { return addOdbcException(odbcError, 0, 0); }
VoError &addOdbcError(uint16_t odbcError, uint16_t msgNum) {
  return addOdbcException(odbcError, msgNum, 0);
}
// Joins two catalogue texts before the record is made, because the placeholder for number is in
// the suffix and << fills it in only once the record exists. The record carries message number 0.
VoError &addOdbcErrorTagged(uint16_t odbcError, uint16_t tag, uint32_t number) {
  TextBuffer text;
  uint32_t n = odbcError + BASE_ERR_TEXT_OFFSET;
  winGetString(text.text, n);
  fillMissingText(text, n);
  TextBuffer suffix;
  winGetString(suffix.text, tag);
  size_t used = strlen(text.text);
  // used is at most 511, so at least one byte is left for the NUL; a suffix that does not fit is
  // cut.
  snprintf(text.text + used, sizeof text.text - used, "%s", suffix.text);
  return postDiagnostic(odbcError, 0, text.text, 0, voCPLocale, 0, 0) << number;
}
VoError &addOdbcWarning(uint16_t odbcError) {
  return addOdbcException(odbcError, 0, ErrTypeWarning);
}
VoError &addOdbcWarning(uint16_t odbcError, uint16_t msgNum) {
  return addOdbcException(odbcError, msgNum, ErrTypeWarning);
}

// The text comes from the caller and not from a catalogue, so the message number is 0. A nonzero
// native code later makes getMessage name the database in the prefix.
VoError &addNativeException(uint16_t odbcError, int32_t native, const char *text, int type,
                            voCPType cp) {
  return postDiagnostic(odbcError, 0, text, type, cp, native, 0);
}
VoError &addNativeError(uint16_t odbcError, int32_t native, const char *text, voCPType cp) {
  return addNativeException(odbcError, native, text, 0, cp);
}
VoError &addNativeWarning(uint16_t odbcError, int32_t native, const char *text, voCPType cp) {
  return addNativeException(odbcError, native, text, ErrTypeWarning, cp);
}

// Reads the driver's resource whatever range msgNum is in, unlike addOdbcException. The message
// number doubles as the native code, which would bring in the database bracket; the flag keeps it
// out.
VoError &addNativeResourceException(uint16_t odbcError, uint16_t msgNum, int type, voCPType cp) {
  TextBuffer text;
  ownerResource(msgNum, text);
  return postDiagnostic(odbcError, msgNum, text.text, type, cp, msgNum, BASE_ERR_NO_DATASOURCE_TAG);
}
VoError &addNativeResourceError(uint16_t odbcError, uint16_t msgNum) {
  return addNativeResourceException(odbcError, msgNum, 0);
}
// Without an ODBC error number the record gets the general error class, from which getSqlState
// derives its state.
VoError &addNativeResourceError(uint16_t msgNum) {
  return addNativeResourceException(BASE_ERR_GENERAL, msgNum, 0);
}
VoError &addNativeResourceWarning(uint16_t odbcError, uint16_t msgNum) {
  return addNativeResourceException(odbcError, msgNum, ErrTypeWarning);
}
VoError &addNativeResourceWarning(uint16_t msgNum) {
  return addNativeResourceException(BASE_ERR_GENERAL_WARNING, msgNum, ErrTypeWarning);
}

int failOdbc(uint16_t odbcError, uint16_t msgNum) {
  addOdbcError(odbcError, msgNum);
  return 1;
}
SQLRETURN failOdbcCall(uint16_t odbcError, uint16_t msgNum) {
  addOdbcError(odbcError, msgNum);
  return SQL_ERROR;
}

// Changes the record after it was posted: getSqlState prefers a nonempty sqlState to the one
// derived from the class. Static records are left alone because they are shared, and a text that
// does not begin like a SQLSTATE changes nothing.
void resetLastErrorSqlState(uint16_t msgNum) {
  VoError *last = VoErrorKeeper::getLastError();
  if (last == nullptr || last->isStatic()) return;
  TextBuffer text;
  winGetString(text.text, msgNum);
  if (isSqlState(text.text)) copyCut(text.text, last->sqlState, sizeof last->sqlState);
}

// ---------------------------------------------------------------- BaseError

BaseError::BaseError(uint16_t msgNum, const char *text, voCPType type, int errorType,
                     uint16_t odbcError, int32_t native)
    : VoError(msgNum, text, type, errorType, odbcError, native),
      rowNumber(SQL_NO_ROW_NUMBER),
      columnNumber(SQL_NO_COLUMN_NUMBER) {}

// Row and column begin as the ODBC "no number" values, both -1, so in compare a record without a
// row sorts before those of rows 1 and up.
BaseError::BaseError(ErrSpecialError kind)
    : VoError(kind), rowNumber(SQL_NO_ROW_NUMBER), columnNumber(SQL_NO_COLUMN_NUMBER) {}

// Three sources are tried in turn: the record's explicit state, the catalogue entry of its class
// number, and a fixed general state. Entry n holds the state of error n and entry n + 149 its
// text, so error 10 uses entries 10 and 159.
void BaseError::getSqlState(char state[6]) const {
  if (sqlState[0] != '\0') {
    memcpy(state, sqlState, 5);
  } else {
    uint16_t n = classNumber;
    // A record without a class is either out of memory, told by its flag, or a general error.
    if (n == 0) n = (flags & VO_ERR_MEMORY) ? BASE_ERR_MEMORY : BASE_ERR_GENERAL;
    TextBuffer text;
    winGetString(text.text, n);
    // Without a readable catalogue the class of the record still answers.
    if (isSqlState(text.text))
      memcpy(state, text.text, SQLSTATE_CHARS);
    else
      memcpy(state, isWarning() ? "01000" : "HY000", SQLSTATE_CHARS);
  }
  state[SQLSTATE_CHARS] = '\0';
}

// The row decides first: a general error of row 1 comes before a lost connection of row 2. Within
// a row only the rank of the state counts, so two records with different states of one rank
// compare as equal. The other object must be a BaseError, since the cast is not checked.
int BaseError::compare(const VoObject *other) const {
  const BaseError *b = static_cast<const BaseError *>(other);
  if (rowNumber != b->rowNumber) return rowNumber < b->rowNumber ? -1 : 1;
  char sa[6], sb[6];
  getSqlState(sa);
  b->getSqlState(sb);
  int ra = orderRank(sa), rb = orderRank(sb);
  return ra < rb ? -1 : ra > rb ? 1 : 0;
}

// Builds the prefix first, then writes prefix and text as one string cut to the buffer. For a
// driver title T, a database D and a nonzero native code, "[ODBC T driver][D]" follows the vendor
// bracket. An empty text gets no prefix, and its length is 0.
int BaseError::getMessage(BaseErrorList *list, char *buffer, int32_t bufferLength,
                          int16_t *textLength, int *truncated) {
  const char *text = getErrorText();
  size_t textLen = strlen(text);
  char prefix[3 * BASE_TEXT_BUFFER + 64];
  prefix[0] = '\0';
  if (textLen > 0) {
    BaseConnection *conn = list ? list->connection() : nullptr;
    strcpy(prefix, "[Holmvik][ODBC ");
    char part[BASE_TEXT_BUFFER];
    part[0] = '\0';
    if (conn != nullptr) {
      conn->getDriverTitle(part);
      strcat(prefix, part);
      strcat(prefix, " driver");
    } else if (list != nullptr && list->driverName != nullptr) {
      // A list without a connection can still name its driver through driverName, which is used as
      // it stands, without the word "driver".
      copyCut(list->driverName, part, sizeof part);
      strcat(prefix, part);
    }
    strcat(prefix, "]");
    // The database is named only for errors that carry a native code and do not have the flag set
    // by addNativeResourceException.
    if (conn != nullptr && nativeCode != 0 && !(flags & BASE_ERR_NO_DATASOURCE_TAG)) {
      if (conn->getDbmsName() != nullptr)
        copyCut(conn->getDbmsName(), part, sizeof part);
      else
        conn->getDriverResourceStr(BASE_RES_DBMS_NAME, part);
      part[sizeof part - 1] = '\0';
      strcat(prefix, "[");
      strcat(prefix, part);
      strcat(prefix, "]");
    }
  }
  // With a prefix of 20, a text of 30 and a bufferLength of 41, room is 40: the prefix goes in
  // whole, then 20 characters of the text, and textLength reports 50. truncated is only ever set
  // to 1, never cleared, so the caller must start it at 0.
  size_t prefixLen = strlen(prefix);
  size_t full = prefixLen + textLen;
  size_t room = bufferLength < 1 ? 0 : (size_t)bufferLength - 1;
  if (full > room && truncated != nullptr) *truncated = 1;
  if (buffer != nullptr && bufferLength > 0) {
    size_t k = prefixLen < room ? prefixLen : room;
    memcpy(buffer, prefix, k);
    size_t t = textLen < room - k ? textLen : room - k;
    memcpy(buffer + k, text, t);
    buffer[k + t] = '\0';
  }
  if (textLength != nullptr) *textLength = (int16_t)full;
  return 0;
}

// ---------------------------------------------------------------- BaseErrorList

BaseErrorList::BaseErrorList(BaseConnection *ownerConnection)
    : VoErrorList(ownerConnection, 1),
      dynamicFunction(),
      dynamicFunctionCode(0),
      cursorRowCount(0),
      rowCount(0),
      rowNumberSource(nullptr),
      columnNumberSource(nullptr),
      driverName(nullptr),
      errorCursor(0),
      currentFunction(0) {}

// Handing out a BaseError of static life means that reporting a lack of memory needs no
// allocation.
VoError *BaseErrorList::getMemoryError() { return &MemoryError; }

VoError *BaseErrorList::getDummyError() { return &DummyError; }

VoError *BaseErrorList::allocError(uint16_t msgNum, const char *text, voCPType type, int errorType,
                                   uint16_t odbcError, int32_t native) {
  BaseError *e = new BaseError(msgNum, text, type, errorType, odbcError, native);
  if (e == nullptr) return nullptr;
  // The sources are read at the moment of posting, so they must point to live counters while they
  // are set. The row counter starts at 0 and the record's row at 1: a counter of 4 gives row 5.
  // The column is taken as it is.
  if (rowNumberSource != nullptr) e->rowNumber = *rowNumberSource + 1;
  if (columnNumberSource != nullptr) e->columnNumber = *columnNumberSource;
  return e;
}

// The old records go before the list becomes current, so the call sees only its own diagnostics.
// The function number is kept because translateState needs it to map 07009.
void BaseErrorList::enterCall(uint16_t functionId) {
  errorCursor = 1;
  clear();
  VoErrorKeeper::setErrorList(this);
  currentFunction = functionId;
}

// The result is settled while the call's records are complete; sorting changes only their order,
// so it can come last. Afterwards record 1 is the one that ranks first.
SQLRETURN BaseErrorList::exitCall(SQLRETURN result) {
  result = promoteResult(result);
  VoErrorKeeper::giveUpErrorList();
  sortDiagnostics();
  return result;
}

uint32_t BaseErrorList::recordCount() const {
  return count + ((listFlags & VO_ERRLIST_MEMORY_PENDING) ? 1 : 0);
}

// While the memory flag is set, positions shift by one. With two stored records recordCount is 3:
// n = 1 gives MemoryError, and n = 3 becomes 2 and reads index 1, the second stored record.
BaseError *BaseErrorList::getErrorAtPos(int32_t n) {
  if (n <= 0 || (uint32_t)n > recordCount()) return nullptr;
  if (listFlags & VO_ERRLIST_MEMORY_PENDING) {
    if (n == 1) return &MemoryError;
    n--;
  }
  return (BaseError *)errorAt((uint32_t)n - 1);
}

SQLRETURN BaseErrorList::SQLGetDiagRec(SQLSMALLINT recNumber, SQLCHAR *sqlState,
                                       SQLINTEGER *nativeError, SQLCHAR *messageText,
                                       SQLSMALLINT bufferLength, SQLSMALLINT *textLength) {
  if (recNumber <= 0) return SQL_ERROR;
  BaseError *e = getErrorAtPos(recNumber);
  if (e == nullptr) return SQL_NO_DATA;
  if (sqlState != nullptr) e->getSqlState((char *)sqlState);
  // A record with neither a native code nor an ODBC class reports its message number, so the
  // application still gets a number to look up.
  if (nativeError != nullptr)
    *nativeError = (e->nativeCode == 0 && e->classNumber == 0) ? e->number : e->nativeCode;
  int truncated = 0;
  int16_t full = 0;
  // Without a message buffer the length is passed as 0 and truncation is ignored, so a caller can
  // ask for the full length alone and get SQL_SUCCESS.
  e->getMessage(this, (char *)messageText, messageText ? bufferLength : 0, &full, &truncated);
  if (textLength != nullptr) *textLength = full;
  return (messageText != nullptr && truncated) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

namespace {

// Writes an integer field: SQLLEN for the counts and row numbers, else 32 bits.
SQLRETURN putInteger(SQLPOINTER diagInfo, SQLSMALLINT *stringLength, int64_t value, bool wide) {
  // The width must match the type ODBC gives the field, because the application supplies a
  // variable of that size. On a 64-bit platform a wide field writes 8 bytes and a narrow one 4.
  if (wide) {
    if (diagInfo != nullptr) *(SQLLEN *)diagInfo = (SQLLEN)value;
    if (stringLength != nullptr) *stringLength = (SQLSMALLINT)sizeof(SQLLEN);
  } else {
    if (diagInfo != nullptr) *(SQLINTEGER *)diagInfo = (SQLINTEGER)value;
    if (stringLength != nullptr) *stringLength = (SQLSMALLINT)sizeof(SQLINTEGER);
  }
  return SQL_SUCCESS;
}

SQLRETURN putString(const char *text, SQLPOINTER diagInfo, SQLSMALLINT bufferLength,
                    SQLSMALLINT *stringLength) {
  size_t n = copyCut(text, (char *)diagInfo, bufferLength);
  if (stringLength != nullptr) *stringLength = (SQLSMALLINT)n;
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN BaseErrorList::SQLGetDiagField(SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                                         SQLPOINTER diagInfo, SQLSMALLINT bufferLength,
                                         SQLSMALLINT *stringLength) {
  if (recNumber < 0) return SQL_NO_DATA;
  // Record 0 is the header. Its fields come from the list's own members, so they can be read when
  // no diagnostic was posted.
  if (recNumber == 0) {
    switch (diagIdentifier) {
      case SQL_DIAG_NUMBER: return putInteger(diagInfo, stringLength, recordCount(), false);
      case SQL_DIAG_ROW_COUNT: return putInteger(diagInfo, stringLength, rowCount, true);
      case SQL_DIAG_DYNAMIC_FUNCTION:
        return putString(dynamicFunction, diagInfo, bufferLength, stringLength);
      case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        return putInteger(diagInfo, stringLength, dynamicFunctionCode, false);
      case SQL_DIAG_CURSOR_ROW_COUNT:
        return putInteger(diagInfo, stringLength, cursorRowCount, true);
      default: return SQL_ERROR;
    }
  }
  BaseError *e = getErrorAtPos(recNumber);
  if (e == nullptr) return SQL_NO_DATA;
  BaseConnection *conn = connection();
  char state[6];
  // The connection name adds 20 fixed characters to the title; a title of 511 then needs 532 bytes
  // with the NUL, and 544 are here.
  char text[BASE_TEXT_BUFFER + 32];
  text[0] = '\0';
  switch (diagIdentifier) {
    case SQL_DIAG_SQLSTATE:
      e->getSqlState(state);
      return putString(state, diagInfo, bufferLength, stringLength);
    case SQL_DIAG_NATIVE: return putInteger(diagInfo, stringLength, e->nativeCode, false);
    case SQL_DIAG_MESSAGE_TEXT: {
      int truncated = 0;
      int16_t full = 0;
      e->getMessage(this, (char *)diagInfo, diagInfo ? bufferLength : 0, &full, &truncated);
      if (stringLength != nullptr) *stringLength = full;
      return (diagInfo != nullptr && truncated) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    case SQL_DIAG_CLASS_ORIGIN:
      // Only states of class "IM" belong to ODBC itself. "IM002" therefore names ODBC, in the
      // version the connection behaves as, and "HY000" names the ISO standard.
      e->getSqlState(state);
      if (memcmp(state, "IM", 2) != 0)
        return putString("ISO 9075", diagInfo, bufferLength, stringLength);
      return putString(conn != nullptr && conn->odbc2Behaviour() ? "ODBC 2.0" : "ODBC 3.0",
                       diagInfo, bufferLength, stringLength);
    case SQL_DIAG_SUBCLASS_ORIGIN:
      return putString("ISO 9075", diagInfo, bufferLength, stringLength);
    case SQL_DIAG_CONNECTION_NAME:
      if (conn != nullptr) {
        char title[BASE_TEXT_BUFFER];
        conn->getDriverTitle(title);
        strcpy(text, "Holmvik ODBC ");
        strcat(text, title);
        strcat(text, " driver");
      }
      return putString(text, diagInfo, bufferLength, stringLength);
    case SQL_DIAG_SERVER_NAME:
      if (conn != nullptr)
        copyCut(conn->getDataSourceName() ? conn->getDataSourceName() : "default", text,
                sizeof text);
      return putString(text, diagInfo, bufferLength, stringLength);
    case SQL_DIAG_ROW_NUMBER: return putInteger(diagInfo, stringLength, e->rowNumber, true);
    case SQL_DIAG_COLUMN_NUMBER: return putInteger(diagInfo, stringLength, e->columnNumber, false);
    default: return SQL_ERROR;
  }
}

// ---------------------------------------------------------------- ODBC 2 states

namespace {

// One whole-state replacement. Both texts have five characters, so the old state is fully
// overwritten.
struct StateMap {
  const char *from;
  const char *to;
};

const StateMap kExactStates[] = {{"01S07", "01004"}, {"42000", "37000"}, {"07002", "S1002"},
                                 {"07005", "24000"}, {"07008", "S1000"}, {"22007", "22008"},
                                 {"22018", "22005"}, {"HY007", "S1010"}, {"HY020", "S1011"},
                                 {"HY018", "70100"}, {"HY024", "S1009"}};

// Functions under which 07009 reads as an ODBC 2 state.
bool isColumnFunction(uint16_t f) {
  return f == SQL_API_SQLBINDCOL || f == SQL_API_SQLCOLATTRIBUTE || f == SQL_API_SQLFETCH ||
         f == SQL_API_SQLGETDATA || f == SQL_API_SQLFETCHSCROLL;
}
bool isParameterFunction(uint16_t f) {
  return f == SQL_API_SQLDESCRIBEPARAM || f == SQL_API_SQLBINDPARAMETER;
}

// The ODBC 2 form of a state in place, over units of any width.
template <typename Unit>
void translateState(Unit *s, uint16_t function) {
  // The state is copied to plain characters so that one set of comparisons serves both widths. A
  // state that is too short or not ASCII is returned untouched.
  char narrow[6];
  for (int i = 0; i < 5; i++) {
    if (s[i] == 0 || s[i] > 0x7f) return;
    narrow[i] = (char)s[i];
  }
  narrow[5] = '\0';
  const char *to = nullptr;
  for (const StateMap &m : kExactStates)
    if (isState(narrow, m.from)) to = m.to;
  // The rules run from the most exact to the most general, and the first that applies wins. HY024
  // is in the table and becomes S1009; without the table the HY rule would give S1024. 07009
  // depends on the function: S1002 for columns, S1093 for parameters, unchanged for others.
  if (to == nullptr && isState(narrow, "07009")) {
    if (isColumnFunction(function)) to = "S1002";
    if (isParameterFunction(function)) to = "S1093";
  }
  if (to == nullptr && memcmp(narrow, "HY", 2) == 0) to = "S1";
  if (to == nullptr && memcmp(narrow, "42S", 3) == 0) to = "S00";
  if (to == nullptr) return;
  // Only as many characters as to holds are replaced and the rest stay, so "HY001" becomes "S1001"
  // and "42S02" becomes "S0002". The NUL is not touched.
  for (size_t i = 0; to[i] != '\0'; i++) s[i] = (Unit)(unsigned char)to[i];
}

}  // namespace

void BaseErrorList::translate3SQLStateTo2SQLState(char *sqlState) {
  translateState(sqlState, currentFunction);
}

void BaseErrorList::translate3SQLStateTo2SQLStateW(SQLWCHAR *sqlState) {
  translateState(sqlState, currentFunction);
}

// ---------------------------------------------------------------- dynamic function

namespace {

// A null positionedText means the verb has no separate form for a statement on a cursor's current
// row.
struct DynamicFunction {
  VoSqlVerb verb;
  VoSqlNoun noun;  // VoNounNone: any noun
  const char *text;
  const char *positionedText;
  int32_t code;
  int32_t positionedCode;
};

const DynamicFunction kDynamicFunctions[] = {
    {VoVerbAlter, VoNounTable, "ALTER TABLE", nullptr, SQL_DIAG_ALTER_TABLE, 0},
    {VoVerbCreate, VoNounIndex, "CREATE INDEX", nullptr, SQL_DIAG_CREATE_INDEX, 0},
    {VoVerbCreate, VoNounView, "CREATE VIEW", nullptr, SQL_DIAG_CREATE_VIEW, 0},
    {VoVerbCreate, VoNounTable, "CREATE TABLE", nullptr, SQL_DIAG_CREATE_TABLE, 0},
    {VoVerbDelete, VoNounNone, "DELETE WHERE", "DYNAMIC DELETE CURSOR", SQL_DIAG_DELETE_WHERE,
     SQL_DIAG_DYNAMIC_DELETE_CURSOR},
    {VoVerbDrop, VoNounIndex, "DROP INDEX", nullptr, SQL_DIAG_DROP_INDEX, 0},
    {VoVerbDrop, VoNounView, "DROP VIEW", nullptr, SQL_DIAG_DROP_VIEW, 0},
    {VoVerbDrop, VoNounTable, "DROP TABLE", nullptr, SQL_DIAG_DROP_TABLE, 0},
    {VoVerbGrant, VoNounNone, "GRANT", nullptr, SQL_DIAG_GRANT, 0},
    {VoVerbInsert, VoNounNone, "INSERT", nullptr, SQL_DIAG_INSERT, 0},
    {VoVerbRevoke, VoNounNone, "REVOKE", nullptr, SQL_DIAG_REVOKE, 0},
    {VoVerbSelect, VoNounNone, "SELECT CURSOR", nullptr, SQL_DIAG_SELECT_CURSOR, 0},
    {VoVerbUpdate, VoNounNone, "UPDATE WHERE", "DYNAMIC UPDATE CURSOR", SQL_DIAG_UPDATE_WHERE,
     SQL_DIAG_DYNAMIC_UPDATE_CURSOR}};

}  // namespace

void BaseErrorList::setDynamicFunction(VoSqlVerb verb, VoSqlNoun noun, int positioned, int isCall) {
  // The reset comes first because a verb and noun without a row in the table must leave an empty
  // text and code 0. A call is settled before the table, whatever the verb. A positioned DELETE
  // gives "DYNAMIC DELETE CURSOR", a plain one "DELETE WHERE".
  resetDynamicFunction();
  if (isCall) {
    strcpy(dynamicFunction, "CALL");
    dynamicFunctionCode = SQL_DIAG_CALL;
    return;
  }
  for (const DynamicFunction &f : kDynamicFunctions) {
    if (f.verb != verb || (f.noun != VoNounNone && f.noun != noun)) continue;
    bool pos = positioned && f.positionedText != nullptr;
    strcpy(dynamicFunction, pos ? f.positionedText : f.text);
    dynamicFunctionCode = pos ? f.positionedCode : f.code;
    return;
  }
}

// ---------------------------------------------------------------- message box

enum { BASE_BOX_TEXT_SIZE = 1024, BASE_BOX_STYLE = 8240 };

void BaseErrorList::displayErrorWin(void *parentWindow) {
  char joined[BASE_BOX_TEXT_SIZE];
  joined[0] = '\0';
  size_t used = 0;
  char line[BASE_BOX_TEXT_SIZE];
  uint32_t n = recordCount();
  for (uint32_t i = 1; i <= n; i++) {
    line[0] = '\0';
    if (SQLGetDiagRec((SQLSMALLINT)i, nullptr, nullptr, (SQLCHAR *)line, sizeof line, nullptr) ==
        SQL_ERROR)
      break;
    if (i > 1 && used < BASE_BOX_TEXT_SIZE - 1) joined[used++] = '\n';
    // copyCut returns the uncut length, so used can pass the end and is pulled back below. With
    // used at 1000 and a line of 100, 23 characters are copied, used becomes 1100 and then 1023.
    // Later messages then add nothing.
    used += copyCut(line, joined + used, (int32_t)(BASE_BOX_TEXT_SIZE - used));
    if (used > BASE_BOX_TEXT_SIZE - 1) used = BASE_BOX_TEXT_SIZE - 1;
    joined[used] = '\0';
  }
  // The records can go before the box opens, as their texts are already in joined.
  clear();
  TextBuffer caption;
  winGetString(caption.text, BASE_MSG_ERROR_CAPTION);
  guiMessageBox(parentWindow, joined, caption.text, BASE_BOX_STYLE);
}
