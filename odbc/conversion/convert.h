// Conversion of values between the application's buffers and the framework's
// internal formats: the code-page layer that moves text between the narrow
// code page, UCS-2, UTF-8 and four-byte wide characters, the conversion of an
// application value (column or parameter) into an internal format, and the
// conversion of an internal value into the application's buffer.
//
// The statement operations take their statement first; BaseConnection's
// applyCodePage wrappers are declared with the connection and built here.
#ifndef TARNW_ODBC_CONVERSION_CONVERT_H
#define TARNW_ODBC_CONVERSION_CONVERT_H

#include <stdint.h>

#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/basestr.h"
#include "odbc/conversion/convtypes.h"

class BaseConnection;
class BaseStatement;
class CharacterConverter;
class VoErrorList;

// ------------------------------------------------------------ code pages

// Converts text between two forms (1 narrow text of the connection's kind,
// 19 wide text of the application's kind): the operation comes from the
// info's text type, the application's wide type and the direction
// (fromApplication non-zero: the wide side is the source).
// sourceLength: bytes, or SQL_NTS for text ended by a zero unit of the
// source's form. *target null: a buffer the caller frees with ramFree is
// allocated and returned; otherwise *targetLength holds its capacity in
// bytes. *targetLength receives the result's length in bytes (in units for
// wide results when inUnits is set), the produced terminator not counted.
// A caller's buffer too small keeps whole characters and a terminator,
// reports the whole length and posts one warning 4. byteSwap: UCS-2 text on
// either side is in the other byte order. 0, or 1 after posting (17 for an
// impossible pair, a missing target pointer or a failed allocation).
int applyCodePage(InternalType sourceForm, const void *source, int32_t sourceLength,
                  InternalType targetForm, void **target, int32_t *targetLength,
                  const voUnicodeInfo &info, int fromApplication, int inUnits, int byteSwap,
                  CharacterConverter *converter, int32_t ianaCodePage);
// The same from byte `offset` of the source on, for long data in pieces: a
// caller's buffer too small receives what fits and *targetLength the bytes
// (or units) written; copies post nothing then.
int applyCodePage(InternalType sourceForm, const void *source, int32_t sourceLength,
                  InternalType targetForm, void **target, int32_t *targetLength, uint32_t offset,
                  const voUnicodeInfo &info, int fromApplication, int inUnits, int byteSwap,
                  CharacterConverter *converter, int32_t ianaCodePage);

// Whether text of length bytes between the connection's text and the
// application's (the same forms and direction as applyCodePage) comes out
// byte for byte as it goes in: one side narrow and the other UTF-8, the
// narrow code page one that keeps ASCII, and every byte ASCII. The conversion
// then gives the same bytes and posts nothing.
bool baseTextUnchanged(BaseConnection *connection, InternalType sourceForm, const void *source,
                       uint32_t length, InternalType targetForm, const voUnicodeInfo &info,
                       int fromApplication, int byteSwap);
// The half of baseTextUnchanged that does not depend on the text: whether
// ASCII text between these forms comes out byte for byte.
bool baseTextPairKeepsAscii(BaseConnection *connection, InternalType sourceForm,
                            InternalType targetForm, const voUnicodeInfo &info, int fromApplication,
                            int byteSwap);
// The other half: every byte of the text is ASCII.
bool baseAsciiOnly(const void *text, uint32_t length);

// Bytes of the character that starts at text[offset] of narrow text in the
// connection's application code page: more than 1 only where a multi-byte
// code page's lead byte starts a whole character within length, so that a
// scanner never takes a trail byte for a character of its own. 1 at or past
// the end, for a byte that does not decode, or when no converter is at hand.
uint32_t narrowCharSize(BaseConnection *connection, const char *text, uint32_t length,
                        uint32_t offset);

// ------------------------------------------------------------ from the application

// The engine: converts an application value of cType into the internal
// format `wanted` for a column or parameter of sqlType. value/length: the
// application's bytes (length -1, NULL, gives output length -1); out: room for the
// result; *outLength (when given) its length; outCapacity the room for code
// page conversions (0 unknown); unicodeFlag folds formats 21 to 24 and routes
// text through the code-page layer. The source bytes consumed by a code-page
// conversion are left in the statement. 0, or 1 after posting.
int convertCToInternal(BaseStatement *stmt, int16_t cType, uint32_t columnSize,
                       int16_t decimalDigits, uint16_t unsignedFlag, const void *value,
                       int32_t length, int16_t sqlType, InternalType wanted, void *out,
                       int32_t *outLength, uint32_t outCapacity, uint16_t unicodeFlag);
// Result-column form: the format is chosen from the column's implementation
// row record and reported through *chosen (when given).
int convertCToInternal(BaseStatement *stmt, uint16_t column, int16_t cType, const void *value,
                       int32_t length, void *out, InternalType *chosen, int32_t *outLength,
                       uint32_t outCapacity, uint16_t unicodeFlag);
// Parameter form: C type and the SQL side from the implementation parameter
// record.
int convertCToInternal(BaseStatement *stmt, uint16_t parameter, const void *value, int32_t length,
                       InternalType wanted, void *out, int32_t *outLength, uint32_t outCapacity,
                       uint16_t unicodeFlag);

// ------------------------------------------------------------ to the application

// The engine: writes an internal value of `format` for a column or
// parameter of sqlType into the application's buffer as cType. 0, or 1
// after posting; warnings (4, 14) leave it successful.
int BaseConvertInternalToC(BaseStatement *stmt, int16_t sqlType, uint32_t columnSize, int16_t scale,
                           uint16_t unsignedFlag, int16_t cType, BaseOutString *out,
                           const void *value, uint32_t length, InternalType format,
                           uint16_t unicodeFlag);
// Result-column form: the SQL side from the column's implementation row
// record; every diagnostic raised carries the column number (message 6072).
int convertInternalToC(BaseStatement *stmt, uint16_t column, int16_t cType, BaseOutString *out,
                       const void *value, uint32_t length, InternalType format,
                       uint16_t unicodeFlag);
// The column form for long data without code-page processing.
int convertInternalToCHuge(BaseStatement *stmt, uint16_t column, int16_t cType, BaseOutString *out,
                           const void *value, uint32_t length, InternalType format);
// What a value's conversion into the application's buffer depends on
// apart from the value itself: the statement's settings and the column's
// SQL side, C type and internal format, with the format folded.
struct BaseToCSetUp {
  BaseStatement *stmt;
  BaseConnection *conn;
  uint16_t flags;
  voUnicodeInfo info;
  int swap = 0;
  uint16_t unicodeFlag;
  int16_t sqlType;
  uint32_t columnSize;
  int16_t scale;
  uint16_t unsignedFlag;
  int16_t cType;
  InternalType format;
};

// A result column's conversion worked out once (BaseToCPlanPrepare) and
// then run for every value of the column (BaseToCPlanRun): the same result
// and diagnostics as convertInternalToC with the same arguments, without
// looking up the column's record, the statement's settings or the
// thread's diagnostic list for each value. A plan holds while the
// statement's result, the column's C type and the connection's settings
// stay; the fetch calls make their plans afresh.
struct BaseToCPlan {
  BaseToCSetUp setUp;
  VoErrorList *list;       // the thread's current list, taken by the owner
  uint16_t column;         // numbers the diagnostics
  int16_t cType;           // as given to prepare
  InternalType source;     // as given to prepare
  uint16_t sourceUnicode;  // as given to prepare
  uint8_t ready;           // prepared for cType, source and sourceUnicode
  uint8_t shortcut;        // the value's way when it needs no dispatch (prepare)
  uint8_t fixedSize;       // bytes of a fixed-size target
  uint8_t textConverts;    // text the code-page layer would convert (prepare)
  InternalType target;     // the fixed-size target's format
};

// Works out plan for column `column` of the statement's result written as
// cType from format, keeping plan->list. 0, or 1 when the column has no
// implementation row record (nothing posted: convertInternalToC reports
// it).
int BaseToCPlanPrepare(BaseToCPlan *plan, BaseStatement *stmt, uint16_t column, int16_t cType,
                       InternalType format, uint16_t unicodeFlag);
// One value through a prepared plan, as convertInternalToC.
int BaseToCPlanRun(const BaseToCPlan *plan, BaseOutString *out, const void *value, uint32_t length);

// Output-parameter form: into the buffers of the parameter's application
// record at the current parameter set; length -1 stores NULL. A record
// without data pointer is skipped.
int convertInternalToC(BaseStatement *stmt, uint16_t parameter, const void *value, int32_t length,
                       InternalType format);

// Appends the parameter phrase (message 6073 with n) to every diagnostic of
// list from firstPos on that does not carry it yet. 0.
int addParameterNumber2(BaseStatement *stmt, uint32_t firstPos, VoErrorList *list, uint16_t n);

#endif
