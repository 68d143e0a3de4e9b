// The wide-character entry methods of the connection, the descriptor and
// the diagnostic list, with the conversions and call patterns every wide
// method shares. A wide method enters its handle once as the outer call,
// so the narrow operation it calls neither clears the list nor takes a
// lock again.
#include "odbc/connection/baseunicode.h"

#include <string.h>

#include "foundation/ramalloc.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basecstr.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/baseerror.h"
#include "odbc/connection/baseescape.h"
#include "odbc/conversion/convert.h"
#include "odbc/statement/basestmt.h"

namespace {

// Room given to a narrow buffer whose size works out as 0, and at least
// allocated, so a narrow operation writing a full-width integer stays
// inside it.
enum : int32_t { EMPTY_NARROW_BUFFER = 4, MIN_NARROW_ALLOCATION = (int32_t)sizeof(SQLULEN) };

// Characters of the SQLSTATE buffer of SQLGetDiagRecW, its NUL included.
enum : int32_t { SQLSTATE_CHARS = 6, SQLSTATE_TEXT = 5 };

// Connection attributes with text values: the standard three and the
// driver's four.
enum : int32_t {
  ATTR_DRIVER_TEXT_1 = 1041,
  ATTR_DRIVER_TEXT_2 = 1042,
  ATTR_DRIVER_TEXT_3 = 1045,
  ATTR_DRIVER_TEXT_4 = 1046
};
// Used when setting. The driver's four are missing from the shorter list below, so they are
// converted on the way in but read back through the narrow call without conversion.
const int32_t kTextConnectAttrs[] = {
    SQL_ATTR_TRACEFILE, SQL_ATTR_TRANSLATE_LIB, SQL_ATTR_CURRENT_CATALOG, ATTR_DRIVER_TEXT_1,
    ATTR_DRIVER_TEXT_2, ATTR_DRIVER_TEXT_3,     ATTR_DRIVER_TEXT_4};
// Of them the ones read back as text.
const int32_t kTextConnectAttrsRead[] = {SQL_ATTR_TRACEFILE, SQL_ATTR_TRANSLATE_LIB,
                                         SQL_ATTR_CURRENT_CATALOG};

// Descriptor fields with text values.
const int16_t kTextDescFields[] = {SQL_DESC_TYPE_NAME,
                                   SQL_DESC_TABLE_NAME,
                                   SQL_DESC_SCHEMA_NAME,
                                   SQL_DESC_CATALOG_NAME,
                                   SQL_DESC_LABEL,
                                   SQL_DESC_BASE_COLUMN_NAME,
                                   SQL_DESC_BASE_TABLE_NAME,
                                   SQL_DESC_LITERAL_PREFIX,
                                   SQL_DESC_LITERAL_SUFFIX,
                                   SQL_DESC_LOCAL_TYPE_NAME,
                                   SQL_DESC_NAME};

// The driver's information types: at and above the first one an ANSI
// application's narrow buffer keeps its whole BufferLength; the standard
// numbers start again at the X/Open year.
enum : uint16_t {
  INFO_DRIVER_TEXT_103 = 103,
  INFO_DRIVER_FIRST = 1011,
  INFO_STANDARD_AGAIN = SQL_XOPEN_CLI_YEAR,
  INFO_SQL_TEXT_10002 = 10002
};

// Information types answered as text: ranges of type numbers, both ends
// included.
struct InfoRange {
  uint16_t first, last;
};
// A type outside these ranges reaches SQLGetInfo with the caller's own buffer and length, so a
// text type left out would come back as narrow text in a wide buffer. The scan is linear, so the
// order of the ranges does not matter.
const InfoRange kTextInfoTypes[] = {{SQL_DATA_SOURCE_NAME, SQL_DATA_SOURCE_NAME},
                                    {SQL_DRIVER_NAME, SQL_DRIVER_VER},
                                    {SQL_ODBC_VER, SQL_ROW_UPDATES},
                                    {SQL_SERVER_NAME, SQL_SEARCH_PATTERN_ESCAPE},
                                    {SQL_DATABASE_NAME, SQL_PROCEDURES},
                                    {SQL_DATA_SOURCE_READ_ONLY, SQL_DATA_SOURCE_READ_ONLY},
                                    {SQL_EXPRESSIONS_IN_ORDERBY, SQL_EXPRESSIONS_IN_ORDERBY},
                                    {SQL_IDENTIFIER_QUOTE_CHAR, SQL_IDENTIFIER_QUOTE_CHAR},
                                    {SQL_MULT_RESULT_SETS, SQL_CATALOG_TERM},
                                    {SQL_TABLE_TERM, SQL_TABLE_TERM},
                                    {SQL_USER_NAME, SQL_USER_NAME},
                                    {SQL_INTEGRITY, SQL_INTEGRITY},
                                    {SQL_DRIVER_ODBC_VER, SQL_DRIVER_ODBC_VER},
                                    {SQL_COLUMN_ALIAS, SQL_COLUMN_ALIAS},
                                    {SQL_KEYWORDS, SQL_ORDER_BY_COLUMNS_IN_SELECT},
                                    {SQL_SPECIAL_CHARACTERS, SQL_SPECIAL_CHARACTERS},
                                    {INFO_DRIVER_TEXT_103, INFO_DRIVER_TEXT_103},
                                    {SQL_NEED_LONG_DATA_LEN, SQL_NEED_LONG_DATA_LEN},
                                    {SQL_LIKE_ESCAPE_CLAUSE, SQL_LIKE_ESCAPE_CLAUSE},
                                    {INFO_DRIVER_FIRST, 1016},
                                    {1018, 1019},
                                    {1023, 1023},
                                    {1027, 1027},  // the driver's
                                    {SQL_XOPEN_CLI_YEAR, SQL_XOPEN_CLI_YEAR},
                                    {INFO_SQL_TEXT_10002, SQL_COLLATION_SEQ}};

// Diagnostic fields with text values.
const int16_t kTextDiagFields[] = {SQL_DIAG_SQLSTATE,        SQL_DIAG_MESSAGE_TEXT,
                                   SQL_DIAG_CLASS_ORIGIN,    SQL_DIAG_SUBCLASS_ORIGIN,
                                   SQL_DIAG_CONNECTION_NAME, SQL_DIAG_SERVER_NAME,
                                   SQL_DIAG_DYNAMIC_FUNCTION};

// Both ends match: 1016 and 1018 are text types, while 1017 falls between two ranges and is not.
bool isTextInfo(uint16_t type) {
  for (const InfoRange &r : kTextInfoTypes)
    if (type >= r.first && type <= r.last) return true;
  return false;
}

// Copied unconverted for an ANSI application: the driver's text items.
bool isDriverTextInfo(uint16_t type) {
  // Covers the text types from 1011 up to, but not including, SQL_XOPEN_CLI_YEAR. So 1023
  // qualifies, while the text type 103 lies below the band and the standard types from 10000 lie
  // above it.
  return isTextInfo(type) && type >= INFO_DRIVER_FIRST && type < INFO_STANDARD_AGAIN;
}

// SQL_NEED_DATA and SQL_NO_DATA do not count as success here; a caller that expects text with one
// of them has to test for it separately.
bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Clamps a character count times the wide unit into 32 bits.
int32_t wideBytes(int64_t characters) {
  // The product is formed in 64 bits and clamped, so a large count cannot wrap into a small or
  // negative buffer size. SQL_NTS must not be passed through here, since it would be scaled like a
  // count.
  int64_t bytes = characters * BASE_WIDE_UNIT;
  return bytes > INT32_MAX ? INT32_MAX : bytes < INT32_MIN ? INT32_MIN : (int32_t)bytes;
}

// The value is stored as given, in characters or bytes as the conversion counted it. A null target
// is skipped, so a caller that wants no length needs no test of its own.
void storeLength(const BaseWideOutput &out, int32_t value) {
  if (out.length16 != nullptr) *out.length16 = (SQLSMALLINT)value;
  if (out.length32 != nullptr) *out.length32 = (SQLINTEGER)value;
}

// The bytes of narrow text a narrow operation left in a buffer of size
// bytes when it reported length: the whole length when it fit, else what
// stands before the terminator it wrote.
int32_t narrowTextLength(const char *buffer, int32_t size, int32_t length) {
  // A reported length equal to size already means the text was cut, because the terminator needs a
  // byte too. For size 10 and length 25, strnlen finds at most the nine bytes in front of the
  // terminator. A size of 0 gives 0 without reading the buffer.
  if (length < 0) return 0;
  if (length < size) return length;
  return size > 0 ? (int32_t)strnlen(buffer, (size_t)size) : 0;
}

// Narrow text into the caller's wide buffer (null: a buffer of the
// conversion's own, freed at once, so only the length is learned).
int narrowToWide(const BaseTextForm &form, const voUnicodeInfo &info, InternalType sourceForm,
                 const char *text, int32_t length, void *buffer, int32_t capacity, int inUnits,
                 int32_t *converted) {
  // Both target and got go in and come out: got enters as the capacity of the buffer and leaves as
  // the converted length.
  void *target = buffer;
  int32_t got = capacity;
  if (baseApplyCodePage(form, sourceForm, text, length, InternalWChar, &target, &got, info, 0,
                        inUnits) != 0)
    return 1;
  // With a null target the conversion allocates its own result, which belongs to this function.
  // The caller's buffer is never freed here.
  if (buffer == nullptr) ramFree(target);
  *converted = got;
  return 0;
}

// A diagnostic list current on the thread for the time of a wide
// diagnostic call, so that conversion diagnostics never reach the handle.
class ScratchDiagnostics {
 public:
  // While this object lives, errors posted on the thread go to its own list. Reading diagnostics
  // therefore does not add records to the list being read.
  explicit ScratchDiagnostics(BaseConnection *owner) : list_(owner) {
    VoErrorKeeper::setErrorList(&list_);
  }
  // The list must stop being the thread's current one before it is emptied and destroyed, or later
  // errors would be posted to a dead object.
  ~ScratchDiagnostics() {
    VoErrorKeeper::giveUpErrorList();
    list_.clear();
  }

 private:
  BaseErrorList list_;
};

// The full message of e, its prefix included: in work (BASE_TEXT_BUFFER
// bytes) or, when longer, in *grown (the caller frees it). false when the
// longer buffer could not be had and the cut text of work stands.
bool readFullMessage(BaseErrorList *list, BaseError *e, char *work, const char **text, char **grown,
                     int32_t *length) {
  // The first attempt uses the caller's stack buffer and also learns the full length, so an
  // allocation is made only for a message that was cut.
  int truncated = 0;
  int16_t full = 0;
  e->getMessage(list, work, BASE_TEXT_BUFFER, &full, &truncated);
  *text = work;
  *length = full;
  if (!truncated) return true;
  // The four extra bytes leave room for a terminator; the second getMessage is given the same
  // size.
  char *bigger = (char *)ramAlloc((size_t)full + 4);
  if (bigger == nullptr) {
    *length = BASE_TEXT_BUFFER - 1;
    // The cut text stays usable at BASE_TEXT_BUFFER - 1 bytes, and *grown is left as the caller
    // set it. Both callers turn this false into SQL_SUCCESS_WITH_INFO.
    return false;
  }
  e->getMessage(list, bigger, full + 4, &full, &truncated);
  *grown = bigger;
  *text = bigger;
  *length = full;
  return true;
}

// How the stored message of a record reads: wide forms carry their own
// text type, every other type is narrow text.
void messageForm(const BaseError *e, voUnicodeInfo &info, InternalType &form) {
  // A null record is allowed and means narrow locale text; SQLGetDiagFieldW relies on this for
  // fields other than the message. The source form and info must agree, so both are set together
  // here.
  if (e != nullptr && (e->cpType == voCPUCS2 || e->cpType == voCPUTF8)) {
    setUnicodeInfo(info, e->cpType);
    form = InternalWChar;
  } else {
    setUnicodeInfo(info, voCPLocale);
    form = InternalChar;
  }
}

}  // namespace

// ---------------------------------------------------------------- conversions

bool baseIsTextDescField(int32_t fieldId) { return baseTableHas(kTextDescFields, fieldId); }

// Resets appWideType too. A caller that wants another application form must change it after this
// call, as SQLGetInfoW does.
void setUnicodeInfo(voUnicodeInfo &info, voCPType cpType) {
  info.textType = (int32_t)cpType;
  info.appWideType = voBuildWideType;
}

// A null converter means "use the connection's". Connections and descriptors give that form; a
// statement passes on whatever converter it has, which may also be null.
BaseTextForm baseTextForm(BaseConnection *connection) { return {connection, nullptr}; }
BaseTextForm baseTextForm(BaseStatement *statement) {
  return {statement->getConnection(), statement->getConverter()};
}
BaseTextForm baseTextForm(BaseDescriptor *descriptor) { return {descriptor->connection, nullptr}; }

// Chooses the converter for the conversions in these methods: the connection's method when the
// form carries none, otherwise the statement's converter together with the connection's
// application code page. A null *target on entry asks for an allocated result, which the caller
// then frees with ramFree.
int baseApplyCodePage(const BaseTextForm &form, InternalType sourceForm, const void *source,
                      int32_t sourceLength, InternalType targetForm, void **target,
                      int32_t *targetLength, const voUnicodeInfo &info, int fromApplication,
                      int inUnits) {
  // A statement sharing a connection converter made after it has none yet.
  if (form.converter == nullptr)
    return form.connection->applyCodePage(sourceForm, source, sourceLength, targetForm, target,
                                          targetLength, info, fromApplication, inUnits, 0);
  return applyCodePage(sourceForm, source, sourceLength, targetForm, target, targetLength, info,
                       fromApplication, inUnits, 0, form.converter,
                       form.connection->getAppCodePage());
}

// Wide text into narrow text of textType.
static int wideToNarrow(const BaseTextForm &form, char **text, int32_t *length,
                        const SQLWCHAR *wide, int32_t wideLength, voCPType textType) {
  *text = nullptr;
  *length = 0;
  // A null argument is valid and stays null with length 0, so the narrow operation can still tell
  // an omitted argument from an empty one.
  if (wide == nullptr) return 0;
  // SQL_NTS is the one negative length let through. This check comes before scaling, which would
  // turn -3 into another negative number that no longer shows the caller's mistake.
  if (wideLength < 0 && wideLength != SQL_NTS) {
    addOdbcError(BASE_ERR_BAD_LENGTH);
    return 1;
  }
  voUnicodeInfo info;
  setUnicodeInfo(info, textType);
  void *target = nullptr;
  int32_t got = 0;
  // The conversion takes bytes while the caller counts characters: with a two-byte unit, 5
  // characters become 10 bytes. SQL_NTS is a marker and is passed on unscaled.
  int32_t bytes = wideLength == SQL_NTS ? SQL_NTS : wideBytes(wideLength);
  if (baseApplyCodePage(form, InternalWChar, wide, bytes, InternalChar, &target, &got, info, 1,
                        0) != 0)
    return 1;
  *text = (char *)target;
  *length = got;
  return 0;
}

// The owner is untyped, so connectionForm decides the cast: nonzero for a BaseConnection, zero for
// a BaseStatement. Nothing checks the choice, and a wrong flag reads the object as the wrong
// class.
static BaseTextForm ownerForm(void *owner, int connectionForm) {
  return connectionForm ? baseTextForm((BaseConnection *)owner)
                        : baseTextForm((BaseStatement *)owner);
}

// On success *text is an allocated buffer that the caller frees with ramFree, or null for a null
// input. A missing argument returns 1 without posting an error.
int convertUnicodeString(char **text, int32_t *length, const SQLWCHAR *wide, int32_t wideLength,
                         void *owner, int connectionForm) {
  if (text == nullptr || length == nullptr || owner == nullptr) return 1;
  BaseTextForm form = ownerForm(owner, connectionForm);
  return wideToNarrow(form, text, length, wide, wideLength, form.connection->getInputCpType());
}

// The same conversion for operations with 16-bit lengths. It converts with a 32-bit length first,
// so an oversized result is noticed instead of wrapping.
int convertUnicodeString(char **text, int16_t *length, const SQLWCHAR *wide, int16_t wideLength,
                         void *owner, int connectionForm) {
  if (text == nullptr || length == nullptr || owner == nullptr) return 1;
  int32_t narrow = 0;
  BaseTextForm form = ownerForm(owner, connectionForm);
  if (wideToNarrow(form, text, &narrow, wide, wideLength, form.connection->getInputCpType()) != 0)
    return 1;
  // The limit applies to the converted bytes, not to the characters passed in: 20000 characters
  // that take two bytes each become 40000 and are refused. The text is freed and nulled, so the
  // caller has nothing to release after a failure.
  if (narrow > INT16_MAX) {
    ramFree(*text);
    *text = nullptr;
    addOdbcError(BASE_ERR_BAD_LENGTH);
    return 1;
  }
  *length = (int16_t)narrow;
  return 0;
}

// ---------------------------------------------------------------- patterns

BaseWideInputs::~BaseWideInputs() {
  // Frees the texts of a partly failed conversion as well. Pointers from text() are therefore
  // valid only while this object lives.
  for (int i = 0; i < count_; i++) ramFree(texts_[i]);
}

// Converts to the connection's input code page, the form the narrow operations are given. Texts
// are numbered in argument order, starting at text(0) for a fresh object.
int BaseWideInputs::convert(const BaseTextForm &form, std::initializer_list<BaseWideArg> args,
                            bool sixteenBit) {
  return convertAs(form, args, sixteenBit, form.connection->getInputCpType());
}

// Converts to the fixed server-bound form instead of the input code page, so the result must be
// handled as BASE_WIDE_SERVER_FORM from then on.
int BaseWideInputs::convertForServer(const BaseTextForm &form,
                                     std::initializer_list<BaseWideArg> args, bool sixteenBit) {
  return convertAs(form, args, sixteenBit, BASE_WIDE_SERVER_FORM);
}

int BaseWideInputs::convertAs(const BaseTextForm &form, std::initializer_list<BaseWideArg> args,
                              bool sixteenBit, voCPType textType) {
  for (const BaseWideArg &a : args) {
    // The limit covers the object's whole life, since count_ is not reset between calls. Exceeding
    // it returns 1 without posting an error.
    if (count_ == MAX_ARGS) return 1;
    // The slot is counted before the conversion, so the destructor also frees a text that is
    // refused right after it was made, as by the length check below.
    int i = count_++;
    if (wideToNarrow(form, &texts_[i], &lengths_[i], a.text, a.length, textType) != 0) return 1;
    // Tested on the converted length, because text that fits 16 bits in characters can exceed
    // 32767 in bytes. Without it, length16() could not carry the value to the narrow call.
    if (sixteenBit && lengths_[i] > INT16_MAX) {
      addOdbcError(BASE_ERR_BAD_LENGTH);
      return 1;
    }
  }
  return 0;
}

// Attribute and field setters give lengths in bytes. The converted text is freed when this
// returns, so narrowSet must not keep the pointer.
SQLRETURN baseWideSetText(const BaseTextForm &form, const void *value, int32_t byteLength,
                          const std::function<SQLRETURN(SQLCHAR *, SQLINTEGER)> &narrowSet) {
  BaseWideInputs in;
  // A negative length is passed on undivided, so SQL_NTS survives and other negatives are refused
  // by the conversion. An incomplete last unit is dropped: with two-byte units, 7 bytes give 3
  // characters.
  int32_t characters = byteLength < 0 ? byteLength : byteLength / BASE_WIDE_UNIT;
  if (in.convert(form, {{(const SQLWCHAR *)value, characters}}) != 0) return SQL_ERROR;
  return narrowSet(in.text(0), in.length(0));
}

// Runs the narrow operation once, into a temporary buffer of narrowSize bytes, then converts the
// result into the caller's buffer. When neither success nor an accepted SQL_NEED_DATA comes back,
// the caller's text and length targets stay untouched.
SQLRETURN baseWideFixedOutput(const BaseTextForm &form, const voUnicodeInfo &info,
                              int32_t narrowSize, const BaseWideOutput &out,
                              const BaseNarrowOutputCall &narrowCall, bool needDataCarriesText) {
  char *narrow = nullptr;
  if (out.buffer != nullptr && narrowSize >= 0) {
    // A size of 0 still gets real memory: it becomes 4, then is raised to at least the size of
    // SQLULEN. The block is zeroed, so it reads as empty text if the operation writes nothing.
    int32_t size = narrowSize > 0 ? narrowSize : EMPTY_NARROW_BUFFER;
    narrow =
        (char *)ramAllocZ((size_t)(size > MIN_NARROW_ALLOCATION ? size : MIN_NARROW_ALLOCATION));
    if (narrow == nullptr) return SQL_ERROR;
  }
  int32_t narrowLength = 0;
  // The operation is told the requested narrowSize, not the larger allocation, so its truncation
  // rule follows the caller's buffer.
  SQLRETURN rc = narrowCall(narrow, narrowSize, &narrowLength);
  // A browse connect returns its useful text together with SQL_NEED_DATA. That code is kept in rc
  // and returned unless the conversion fails.
  bool carriesText = succeeded(rc) || (needDataCarriesText && rc == SQL_NEED_DATA);
  if (carriesText && narrow != nullptr) {
    int32_t converted = 0;
    if (narrowToWide(form, info, InternalChar, narrow,
                     narrowTextLength(narrow, narrowSize, narrowLength), out.buffer, out.capacity,
                     out.inUnits, &converted) != 0)
      rc = SQL_ERROR;
    else
      storeLength(out, converted);
  } else if (carriesText) {
    // Without a buffer there is no text to convert, so the length is derived by taking one wide
    // character for each narrow byte. A narrow length of 12 is reported as 12 characters, or as 24
    // bytes with a two-byte unit.
    storeLength(out, out.inUnits ? narrowLength : wideBytes(narrowLength));
  }
  // Reached with null when no buffer was allocated; ramFree is relied on to accept that.
  ramFree(narrow);
  return rc;
}

// For getters whose lengths are in bytes. The narrow operation gets one byte for each wide unit of
// room, so 40 bytes with a two-byte unit become a narrow size of 20, while the conversion still
// sees all 40.
SQLRETURN baseWideGetText(
    const BaseTextForm &form, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER *stringLength,
    const std::function<SQLRETURN(SQLPOINTER, SQLINTEGER, SQLINTEGER *)> &narrowGet) {
  voUnicodeInfo info;
  setUnicodeInfo(info, form.connection->getInputCpType());
  BaseWideOutput out{value, bufferLength, 0, nullptr, stringLength};
  return baseWideFixedOutput(form, info, bufferLength / BASE_WIDE_UNIT, out,
                             [&](char *buffer, int32_t size, int32_t *length) {
                               SQLINTEGER n = 0;
                               // The narrow getter writes an SQLINTEGER, so it gets a local
                               // variable. Starting it at 0 gives a defined length if the getter
                               // writes none.
                               SQLRETURN rc = narrowGet(buffer, size, &n);
                               *length = n;
                               return rc;
                             });
}

// For texts that should be read whole before conversion: it starts on the stack and repeats the
// narrow call with a larger buffer until the text fits. The narrow call may thus run more than
// once and must tolerate that. With a null output buffer the text is still converted, so the
// reported length is measured, not derived.
SQLRETURN baseWideGrowingOutput(const BaseTextForm &form, const voUnicodeInfo &info,
                                int32_t firstSize, const BaseWideOutput &out,
                                const BaseNarrowOutputCall &narrowCall) {
  char local[BASE_WIDE_NATIVE_SQL_BUFFER];
  // The first size may not exceed the stack buffer it describes.
  if (firstSize > (int32_t)sizeof local) firstSize = (int32_t)sizeof local;
  char *narrow = local;
  char *grown = nullptr;
  int32_t size = firstSize;
  int32_t narrowLength = 0;
  SQLRETURN rc = narrowCall(narrow, size, &narrowLength);
  // A length equal to size left no room for the terminator, so it counts as cut too. This is a
  // loop because a repeat may report a longer text than before. Stopping at INT32_MAX keeps the +
  // 1 below from overflowing.
  while (succeeded(rc) && narrowLength >= size && narrowLength < INT32_MAX) {
    VoError *last = VoErrorKeeper::getLastError();
    // The truncation warning belongs to the attempt being repeated; left in place it would reach
    // the application although the whole text is delivered. It is removed only when it is the last
    // record, so other diagnostics stay.
    if (last != nullptr && last->isWarning() && last->classNumber == BASE_ERR_TRUNCATED)
      VoErrorKeeper::clearLastError();
    // The previous buffer is given up before the larger one is requested. On the first pass grown
    // is null because the text was in the stack buffer.
    ramFree(grown);
    // One byte more than the reported text, for its terminator: a length of 300 asks for 301
    // bytes.
    size = narrowLength + 1;
    grown = (char *)ramAllocZ((size_t)size);
    if (grown == nullptr) return SQL_ERROR;
    narrow = grown;
    rc = narrowCall(narrow, size, &narrowLength);
  }
  if (succeeded(rc)) {
    int32_t converted = 0;
    if (narrowToWide(form, info, InternalChar, narrow, narrowTextLength(narrow, size, narrowLength),
                     out.buffer, out.capacity, out.inUnits, &converted) != 0)
      rc = SQL_ERROR;
    else
      storeLength(out, converted);
  }
  ramFree(grown);
  return rc;
}

// ---------------------------------------------------------------- BaseConnection

SQLRETURN BaseConnection::SQLGetInfoW(SQLUSMALLINT infoType, SQLPOINTER infoValue,
                                      SQLSMALLINT bufferLength, SQLSMALLINT *stringLength) {
  return baseWideCall(this, SQL_API_SQLGETINFO, [&]() -> SQLRETURN {
    // Integer values need no conversion and go straight into the caller's buffer.
    if (!isTextInfo(infoType)) return SQLGetInfo(infoType, infoValue, bufferLength, stringLength);
    // For an ANSI application the types from 1011 up, the standard ones from 10000 included, get a
    // narrow size equal to the full BufferLength. A buffer of 40 bytes is then offered as 40
    // instead of 20 with a two-byte unit.
    const bool wholeBuffer = ansiApplication && infoType >= INFO_DRIVER_FIRST;
    voUnicodeInfo info;
    setUnicodeInfo(info, inputCpType);
    // Must follow setUnicodeInfo, which sets appWideType itself. This band is narrower than the
    // one for wholeBuffer, as it ends below the standard types that start again at 10000.
    if (ansiApplication && isDriverTextInfo(infoType)) info.appWideType = voWideCodePage;
    BaseWideOutput out{infoValue, bufferLength, 0, stringLength, nullptr};
    return baseWideFixedOutput(baseTextForm(this), info,
                               wholeBuffer ? bufferLength : bufferLength / BASE_WIDE_UNIT, out,
                               [&](char *buffer, int32_t size, int32_t *length) {
                                 // SQLGetInfo reports a 16-bit length while the shared helper
                                 // works with 32 bits, so the value passes through a local.
                                 SQLSMALLINT n = 0;
                                 SQLRETURN rc = SQLGetInfo(infoType, buffer, (SQLSMALLINT)size, &n);
                                 *length = n;
                                 return rc;
                               });
  });
}

SQLRETURN BaseConnection::SQLConnectW(SQLWCHAR *serverName, SQLSMALLINT nameLength,
                                      SQLWCHAR *userName, SQLSMALLINT userLength,
                                      SQLWCHAR *authentication, SQLSMALLINT authLength) {
  // From here on each return goes through call.finish, the early failures included. The nested
  // SQLConnect runs inside this entrance.
  BaseConnectionCall call(this, SQL_API_SQLCONNECT, BASE_CALL_WRAPPING);
  if (!call.entered()) return call.finish(SQL_ERROR);
  BaseWideInputs in;
  // The three converted texts share one holder that lives until SQLConnect has returned. The final
  // true checks that each fits the 16-bit lengths read below.
  if (in.convert(baseTextForm(this),
                 {{serverName, nameLength}, {userName, userLength}, {authentication, authLength}},
                 true) != 0)
    return call.finish(SQL_ERROR);
  return call.finish(SQLConnect(in.text(0), in.length16(0), in.text(1), in.length16(1), in.text(2),
                                in.length16(2)));
}

namespace {

using NarrowConnectCall = std::function<SQLRETURN(
    const BaseWideInputs &in, SQLCHAR *out, SQLSMALLINT outBufferLength, SQLSMALLINT *outLength)>;

// The two connect members: the connection string in, the completed one out
// in characters, the narrow buffer one byte a character.
SQLRETURN wideConnect(BaseConnection *c, uint16_t functionId, SQLWCHAR *inText,
                      SQLSMALLINT inLength, SQLWCHAR *outText, SQLSMALLINT outBufferLength,
                      SQLSMALLINT *outLength, bool needDataCarriesText,
                      const NarrowConnectCall &narrowCall) {
  // The input is converted before the narrow call, so a bad input length or failed conversion ends
  // the operation before any connection attempt.
  BaseConnectionCall call(c, functionId, BASE_CALL_WRAPPING);
  if (!call.entered()) return call.finish(SQL_ERROR);
  BaseWideInputs in;
  if (in.convert(baseTextForm(c), {{inText, inLength}}, true) != 0) return call.finish(SQL_ERROR);
  voUnicodeInfo info;
  setUnicodeInfo(info, c->getInputCpType());
  // The application counts characters here, the conversion counts bytes for capacity. For 100
  // characters the narrow buffer has 100 bytes, the wide capacity is 200 with a two-byte unit, and
  // the flag 1 makes the reported length characters again.
  BaseWideOutput out{outText, wideBytes(outBufferLength), 1, outLength, nullptr};
  return call.finish(baseWideFixedOutput(
      baseTextForm(c), info, outBufferLength, out,
      [&](char *buffer, int32_t size, int32_t *length) {
        // The connect operations write a 16-bit length; the local carries it to the 32-bit one of
        // the shared helper.
        SQLSMALLINT n = 0;
        SQLRETURN rc = narrowCall(in, (SQLCHAR *)buffer, (SQLSMALLINT)size, &n);
        *length = n;
        return rc;
      },
      needDataCarriesText));
}

}  // namespace

SQLRETURN BaseConnection::SQLDriverConnectW(SQLHWND window, SQLWCHAR *inText, SQLSMALLINT inLength,
                                            SQLWCHAR *outText, SQLSMALLINT outBufferLength,
                                            SQLSMALLINT *outLength, SQLUSMALLINT driverCompletion) {
  // The false means that SQL_NEED_DATA from the narrow call leaves the output string and its
  // length unwritten.
  return wideConnect(
      this, SQL_API_SQLDRIVERCONNECT, inText, inLength, outText, outBufferLength, outLength, false,
      [&](const BaseWideInputs &in, SQLCHAR *out, SQLSMALLINT size, SQLSMALLINT *n) {
        // The window handle and completion mode hold no text and pass through unchanged.
        return SQLDriverConnect(window, in.text(0), in.length16(0), out, size, n, driverCompletion);
      });
}

// The attributes still wanted come back with SQL_NEED_DATA.
SQLRETURN BaseConnection::SQLBrowseConnectW(SQLWCHAR *inText, SQLSMALLINT inLength,
                                            SQLWCHAR *outText, SQLSMALLINT outBufferLength,
                                            SQLSMALLINT *outLength) {
  // The true lets the narrow result string be converted while SQL_NEED_DATA is still returned, so
  // the application can read it and call again.
  return wideConnect(this, SQL_API_SQLBROWSECONNECT, inText, inLength, outText, outBufferLength,
                     outLength, true,
                     [&](const BaseWideInputs &in, SQLCHAR *out, SQLSMALLINT size, SQLSMALLINT *n) {
                       return SQLBrowseConnect(in.text(0), in.length16(0), out, size, n);
                     });
}

// The text keeps the server-bound form throughout: its escapes are
// translated in it and it goes back to the application from it, so every
// character the application passed comes back.
SQLRETURN BaseConnection::SQLNativeSqlW(SQLWCHAR *inText, SQLINTEGER inLength, SQLWCHAR *outText,
                                        SQLINTEGER outBufferLength, SQLINTEGER *outLength) {
  // This does not call the narrow SQLNativeSql: converting to the input code page and back could
  // lose characters that code page lacks.
  BaseConnectionCall call(this, SQL_API_SQLNATIVESQL, BASE_CALL_WRAPPING);
  if (!call.entered()) return call.finish(SQL_ERROR);
  BaseWideInputs in;
  if (in.convertForServer(baseTextForm(this), {{inText, inLength}}) != 0)
    return call.finish(SQL_ERROR);
  // Borrows the buffer held by in. Since text is declared later it is destroyed first, so it never
  // outlives the memory it points to.
  BaseInString text((const char *)in.text(0), in.length(0), BASE_WIDE_SERVER_FORM);
  // The escape expansion works on text in place, so the result is read from text.data and
  // text.length afterwards and not from in.
  if (expandEscapes(&text, BASE_ESC_NATIVE_SQL | BASE_ESC_KEEP_RETURN, nullptr, nullptr,
                    outBufferLength, nullptr) != 0)
    return call.finish(SQL_ERROR);
  voUnicodeInfo info;
  setUnicodeInfo(info, BASE_WIDE_SERVER_FORM);
  int32_t converted = 0;
  // A null result is replaced by an empty literal, so the conversion has a valid source. If
  // outText is null, narrowToWide converts into a temporary buffer just to learn the length.
  if (narrowToWide(baseTextForm(this), info, InternalChar, text.data != nullptr ? text.data : "",
                   (int32_t)text.length, outText, wideBytes(outBufferLength), 1, &converted) != 0)
    return call.finish(SQL_ERROR);
  // Written after a successful conversion, in characters, matching the unit of outBufferLength.
  if (outLength != nullptr) *outLength = converted;
  return call.finish(SQL_SUCCESS);
}

SQLRETURN BaseConnection::SQLGetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value,
                                             SQLINTEGER bufferLength, SQLINTEGER *stringLength) {
  return baseWideCall(this, SQL_API_SQLGETCONNECTATTR, [&]() -> SQLRETURN {
    // The test uses the list of attributes read as text. Integer attributes, and the driver's own
    // text attributes, take the narrow path with the caller's arguments unchanged.
    if (!baseTableHas(kTextConnectAttrsRead, attribute))
      return SQLGetConnectAttr(attribute, value, bufferLength, stringLength);
    // The byte length of the caller's buffer goes in and a byte length comes back, as this call
    // counts bytes for text.
    return baseWideGetText(baseTextForm(this), value, bufferLength, stringLength,
                           [&](SQLPOINTER buffer, SQLINTEGER size, SQLINTEGER *length) {
                             return SQLGetConnectAttr(attribute, buffer, size, length);
                           });
  });
}

SQLRETURN BaseConnection::SQLSetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value,
                                             SQLINTEGER stringLength) {
  return baseWideCall(this, SQL_API_SQLSETCONNECTATTR, [&]() -> SQLRETURN {
    // An attribute outside the list may carry an integer in the pointer itself, so its value must
    // not be read as text.
    if (!baseTableHas(kTextConnectAttrs, attribute))
      return SQLSetConnectAttr(attribute, value, stringLength);
    // Handled before the length tests, because the zero-length branch would run strlen on the null
    // pointer.
    if (value == nullptr) return SQLSetConnectAttr(attribute, nullptr, 0);
    // Length 0: the value is narrow text already.
    if (stringLength == 0)
      return SQLSetConnectAttr(attribute, value, (SQLINTEGER)strlen((const char *)value));
    // A positive length is in bytes and a negative one such as SQL_NTS is left for the conversion
    // to resolve. The converted text exists only during the call.
    return baseWideSetText(baseTextForm(this), value, stringLength,
                           [&](SQLCHAR *text, SQLINTEGER length) {
                             return SQLSetConnectAttr(attribute, text, length);
                           });
  });
}

// ---------------------------------------------------------------- BaseDescriptor

SQLRETURN BaseDescriptor::SQLGetDescFieldW(SQLSMALLINT recNumber, SQLSMALLINT fieldId,
                                           SQLPOINTER value, SQLINTEGER bufferLength,
                                           SQLINTEGER *stringLength) {
  return baseWideCall(this, BASE_FN_GET_DESC_FIELD, [&]() -> SQLRETURN {
    // Numeric fields are written directly into the caller's buffer; the table of text fields
    // decides which ones are converted.
    if (!baseIsTextDescField(fieldId))
      return SQLGetDescField(recNumber, fieldId, value, bufferLength, stringLength);
    return baseWideGetText(baseTextForm(this), value, bufferLength, stringLength,
                           [&](SQLPOINTER buffer, SQLINTEGER size, SQLINTEGER *length) {
                             return SQLGetDescField(recNumber, fieldId, buffer, size, length);
                           });
  });
}

SQLRETURN BaseDescriptor::SQLSetDescFieldW(SQLSMALLINT recNumber, SQLSMALLINT fieldId,
                                           SQLPOINTER value, SQLINTEGER bufferLength) {
  return baseWideCall(this, BASE_FN_SET_DESC_FIELD, [&]() -> SQLRETURN {
    // SQL_DESC_NAME is the one field converted on setting; the other text fields in the read table
    // are passed on as they came.
    if (fieldId != SQL_DESC_NAME) return SQLSetDescField(recNumber, fieldId, value, bufferLength);
    // A null name is passed on with length 0, whatever length the caller gave.
    if (value == nullptr) return SQLSetDescField(recNumber, fieldId, nullptr, 0);
    return baseWideSetText(baseTextForm(this), value, bufferLength,
                           [&](SQLCHAR *text, SQLINTEGER length) {
                             return SQLSetDescField(recNumber, fieldId, text, length);
                           });
  });
}

SQLRETURN BaseDescriptor::SQLGetDescRecW(SQLSMALLINT recNumber, SQLWCHAR *name,
                                         SQLSMALLINT bufferLength, SQLSMALLINT *stringLength,
                                         SQLSMALLINT *type, SQLSMALLINT *subType, SQLLEN *length,
                                         SQLSMALLINT *precision, SQLSMALLINT *scale,
                                         SQLSMALLINT *nullable) {
  return baseWideCall(this, BASE_FN_GET_DESC_REC, [&]() -> SQLRETURN {
    voUnicodeInfo info;
    // Names come from the narrow operation in the connection's input code page, so that is the
    // source type for the conversion.
    setUnicodeInfo(info, connection->inputCpType);
    // The name buffer is counted in characters, so its size is scaled to bytes while the reported
    // length stays in characters.
    BaseWideOutput out{name, wideBytes(bufferLength), 1, stringLength, nullptr};
    // The growing pattern fetches the whole name even if the first buffer is too small. A repeat
    // calls SQLGetDescRec again and rewrites the numeric outputs along with the name.
    return baseWideGrowingOutput(baseTextForm(this), info, BASE_WIDE_DESC_REC_BUFFER, out,
                                 [&](char *buffer, int32_t size, int32_t *nameLength) {
                                   SQLSMALLINT n = 0;
                                   SQLRETURN rc = SQLGetDescRec(
                                       recNumber, (SQLCHAR *)buffer, (SQLSMALLINT)size, &n, type,
                                       subType, length, precision, scale, nullable);
                                   *nameLength = n;
                                   return rc;
                                 });
  });
}

// ---------------------------------------------------------------- BaseErrorList

SQLRETURN BaseErrorList::SQLGetDiagRecW(SQLSMALLINT recNumber, SQLWCHAR *sqlState,
                                        SQLINTEGER *nativeError, SQLWCHAR *messageText,
                                        SQLSMALLINT bufferLength, SQLSMALLINT *textLength) {
  // Record numbers start at 1. A valid number with no record behind it gives SQL_NO_DATA instead,
  // which is how an application finds the end of the list.
  if (recNumber <= 0) return SQL_ERROR;
  BaseError *e = getErrorAtPos(recNumber);
  if (e == nullptr) return SQL_NO_DATA;
  BaseConnection *conn = connection();
  // Asking for the length alone still needs the message formatted and converted. A request for
  // just the native error needs no connection and is answered without one.
  const bool wantsText = messageText != nullptr || textLength != nullptr;
  // Without a connection there is no converter for the texts.
  if (conn == nullptr && (sqlState != nullptr || wantsText)) return SQL_ERROR;
  // Must stand before the first conversion below, so that a failed one does not add a record to
  // the list the application is reading.
  ScratchDiagnostics scratch(conn);
  BaseTextForm form = baseTextForm(conn);
  SQLRETURN rc = SQL_SUCCESS;
  if (sqlState != nullptr) {
    // Holds the five characters of the state and a NUL. The conversion is given five characters
    // and the wide terminator is stored explicitly afterwards, so the caller's buffer needs room
    // for six wide characters.
    char state[SQLSTATE_CHARS];
    e->getSqlState(state);
    voUnicodeInfo info;
    setUnicodeInfo(info, voCPLocale);
    int32_t converted = 0;
    if (narrowToWide(form, info, InternalChar, state, SQLSTATE_TEXT, sqlState,
                     SQLSTATE_CHARS * BASE_WIDE_UNIT, 1, &converted) != 0)
      return SQL_ERROR;
    sqlState[SQLSTATE_TEXT] = 0;
  }
  // The record's own number stands in when there is neither a native code nor a class number. A
  // native code of 0 with a nonzero class is reported as 0.
  if (nativeError != nullptr)
    *nativeError = (e->nativeCode == 0 && e->classNumber == 0) ? e->number : e->nativeCode;
  if (!wantsText) return rc;
  char work[BASE_TEXT_BUFFER];
  const char *text = nullptr;
  char *grown = nullptr;
  int32_t length = 0;
  if (!readFullMessage(this, e, work, &text, &grown, &length)) rc = SQL_SUCCESS_WITH_INFO;
  voUnicodeInfo info;
  InternalType sourceForm;
  // The stored message may be wide, UTF-8 or locale text, so the source form is taken from the
  // record instead of being assumed narrow.
  messageForm(e, info, sourceForm);
  int32_t converted = 0;
  int failed = narrowToWide(form, info, sourceForm, text, length, messageText,
                            wideBytes(bufferLength), 1, &converted);
  // Freed before the result is tested, so the failure return below does not leak the longer
  // message.
  ramFree(grown);
  if (failed) return SQL_ERROR;
  if (textLength != nullptr) *textLength = (SQLSMALLINT)converted;
  // Both sides count characters, and the terminator needs one. In a buffer of 10, a message of 9
  // fits, while one of 10 is cut and gives SQL_SUCCESS_WITH_INFO.
  if (messageText != nullptr && converted >= bufferLength) rc = SQL_SUCCESS_WITH_INFO;
  return rc;
}

SQLRETURN BaseErrorList::SQLGetDiagFieldW(SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                                          SQLPOINTER diagInfo, SQLSMALLINT bufferLength,
                                          SQLSMALLINT *stringLength) {
  // Numeric fields need no conversion, and a negative record number is left for the narrow method
  // to answer.
  if (!baseTableHas(kTextDiagFields, diagIdentifier) || recNumber < 0)
    return SQLGetDiagField(recNumber, diagIdentifier, diagInfo, bufferLength, stringLength);
  BaseConnection *conn = connection();
  char work[BASE_TEXT_BUFFER];
  work[0] = '\0';
  const char *text = work;
  char *grown = nullptr;
  int32_t length = 0;
  BaseError *e = nullptr;
  SQLRETURN rc = SQL_SUCCESS;
  // Message text is taken from the record itself, which keeps its stored form and length. Other
  // text fields come through the narrow method, and e stays null for them.
  if (recNumber > 0 && diagIdentifier == SQL_DIAG_MESSAGE_TEXT) {
    // The record is looked up before the connection is tested, so a missing record reports
    // SQL_NO_DATA even when no converter is available.
    if ((e = getErrorAtPos(recNumber)) == nullptr) return SQL_NO_DATA;
    if (conn == nullptr) return SQL_ERROR;
  } else {
    SQLSMALLINT n = 0;
    rc = SQLGetDiagField(recNumber, diagIdentifier, work, (SQLSMALLINT)sizeof work, &n);
    if (!succeeded(rc)) return rc;
    if (conn == nullptr) return SQL_ERROR;
    // Limits the source to the bytes in work if the narrow method reported a longer text than it
    // could store.
    length = narrowTextLength(work, (int32_t)sizeof work, n);
  }
  ScratchDiagnostics scratch(conn);
  // Runs for message text only. With other fields text still points to work, which the narrow
  // method has filled.
  if (e != nullptr && !readFullMessage(this, e, work, &text, &grown, &length))
    rc = SQL_SUCCESS_WITH_INFO;
  voUnicodeInfo info;
  InternalType sourceForm;
  messageForm(e, info, sourceForm);
  int32_t converted = 0;
  // Here the buffer size and the returned length are in bytes, unlike SQLGetDiagRecW, so no
  // scaling is applied and the flag is 0.
  int failed = narrowToWide(baseTextForm(conn), info, sourceForm, text, length, diagInfo,
                            bufferLength, 0, &converted);
  ramFree(grown);
  if (failed) return SQL_ERROR;
  // Stored before the check for cut text, so the application can size a second call. With a
  // two-byte unit, a 20-byte message needs 22 bytes; a buffer of 20 gives SQL_SUCCESS_WITH_INFO.
  if (stringLength != nullptr) *stringLength = (SQLSMALLINT)converted;
  // A cut message reports its whole length in bytes.
  if (e != nullptr && diagInfo != nullptr && converted + BASE_WIDE_UNIT > bufferLength)
    rc = SQL_SUCCESS_WITH_INFO;
  return rc;
}
