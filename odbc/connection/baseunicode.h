// The wide-character entry methods' shared parts: the Unicode information of
// a call, the conversion of an application's wide string into narrow text,
// and the three patterns every wide method follows around its narrow twin
// (wide input strings, a fixed narrow output buffer, a growing narrow
// output buffer). The wide methods themselves are members of the handle
// classes.
#ifndef TARNW_ODBC_CONNECTION_BASEUNICODE_H
#define TARNW_ODBC_CONNECTION_BASEUNICODE_H

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <initializer_list>

#include "foundation/voobject.h"
#include "odbc/connection/basecall.h"
#include "odbc/conversion/convtypes.h"

class BaseConnection;
class BaseDescriptor;
class BaseStatement;
class CharacterConverter;

// Bytes of one application wide character in this build.
constexpr int32_t BASE_WIDE_UNIT = (int32_t)sizeof(SQLWCHAR);

// The narrow form wide text bound for the server takes (statement text,
// catalog arguments, cursor names): UTF-8, which holds every character the
// application can pass, so none is lost to the application code page on
// the way. The server's code page is the only one it meets.
constexpr voCPType BASE_WIDE_SERVER_FORM = voCPUTF8;

// Narrow working buffers of the growing-output members.
enum : int32_t {
  BASE_WIDE_GROW_BUFFER = 256,        // column attributes, column names, cursor names
  BASE_WIDE_DESC_REC_BUFFER = 64,     // descriptor record names
  BASE_WIDE_NATIVE_SQL_BUFFER = 2048  // native SQL text
};

// Stores cpType and this build's wide-character width.
void setUnicodeInfo(voUnicodeInfo &info, voCPType cpType);

// Whether a table of attribute, field or information numbers holds value.
template <typename T, size_t N, typename V>
bool baseTableHas(const T (&table)[N], V value) {
  for (const T &t : table)
    if ((int32_t)t == (int32_t)value) return true;
  return false;
}

// Whether a descriptor field (and column attribute) holds text.
bool baseIsTextDescField(int32_t fieldId);

// Who converts a handle's text: the connection's own converter, or a
// statement's converter with the connection's application code page.
struct BaseTextForm {
  BaseConnection *connection;
  CharacterConverter *converter;  // null: the connection's own
};
BaseTextForm baseTextForm(BaseConnection *connection);
BaseTextForm baseTextForm(BaseStatement *statement);
BaseTextForm baseTextForm(BaseDescriptor *descriptor);

// applyCodePage (odbc/conversion/convert.h) through the form's converter.
int baseApplyCodePage(const BaseTextForm &form, InternalType sourceForm, const void *source,
                      int32_t sourceLength, InternalType targetForm, void **target,
                      int32_t *targetLength, const voUnicodeInfo &info, int fromApplication,
                      int inUnits);

// Converts wide application text (wideLength characters, or SQL_NTS) into a
// new narrow allocation of the connection's input code-page type that the
// caller frees with ramFree; *length receives its bytes. A null text gives
// null and 0. connectionForm 1: owner is a BaseConnection; 0: a
// BaseStatement. 0, or 1 after posting (82 for a negative length other
// than SQL_NTS; a conversion failure) and 1 without posting when an out
// argument is missing.
int convertUnicodeString(char **text, int32_t *length, const SQLWCHAR *wide, int32_t wideLength,
                         void *owner, int connectionForm);
// The same with 16-bit lengths (82 when the narrow length does not fit).
int convertUnicodeString(char **text, int16_t *length, const SQLWCHAR *wide, int16_t wideLength,
                         void *owner, int connectionForm);

// ------------------------------------------------------------ the patterns

// One wide input argument as the application gave it.
struct BaseWideArg {
  const SQLWCHAR *text;
  int32_t length;
};

// The narrow copies of a call's wide input arguments, freed with it.
class BaseWideInputs : public VoObject {
 public:
  enum { MAX_ARGS = 6 };
  BaseWideInputs() = default;
  BaseWideInputs(const BaseWideInputs &) = delete;
  BaseWideInputs &operator=(const BaseWideInputs &) = delete;
  ~BaseWideInputs() override;

  // Converts the arguments in order through the form; 0, or 1 when one
  // failed (posted), the copies made so far kept for the destructor.
  // sixteenBit: the narrow call takes SQLSMALLINT lengths (82 when a
  // narrow length does not fit).
  int convert(const BaseTextForm &form, std::initializer_list<BaseWideArg> args,
              bool sixteenBit = false);
  // The same into BASE_WIDE_SERVER_FORM, for text the narrow call reads in
  // that form.
  int convertForServer(const BaseTextForm &form, std::initializer_list<BaseWideArg> args,
                       bool sixteenBit = false);
  SQLCHAR *text(int i) const { return (SQLCHAR *)texts_[i]; }
  SQLINTEGER length(int i) const { return lengths_[i]; }
  SQLSMALLINT length16(int i) const { return (SQLSMALLINT)lengths_[i]; }

 private:
  int convertAs(const BaseTextForm &form, std::initializer_list<BaseWideArg> args, bool sixteenBit,
                voCPType textType);

  char *texts_[MAX_ARGS] = {};
  int32_t lengths_[MAX_ARGS] = {};
  int count_ = 0;
};

// Runs body between the handle's outer entrance and exit.
template <typename Handle>
SQLRETURN baseWideCall(Handle *handle, uint16_t functionId,
                       const std::function<SQLRETURN()> &body) {
  BaseCallScope<Handle> call(handle, functionId, BASE_CALL_WRAPPING);
  if (!call.entered()) return call.finish(SQL_ERROR);
  return call.finish(body());
}

// A setter's wide text value whose length counts bytes (SQL_NTS: up to
// the NUL; a negative length is refused with 82): converted and handed to
// the narrow setter with its byte length. SQL_ERROR when the conversion
// fails.
SQLRETURN baseWideSetText(const BaseTextForm &form, const void *value, int32_t byteLength,
                          const std::function<SQLRETURN(SQLCHAR *, SQLINTEGER)> &narrowSet);

// A narrow operation writing text into (buffer, size) and its full length
// into *length.
using BaseNarrowOutputCall = std::function<SQLRETURN(char *buffer, int32_t size, int32_t *length)>;

// Where converted text goes: the caller's buffer (null: only the length is
// learned), its capacity in bytes, the unit of the length (inUnits 1:
// characters, 0: bytes) and the caller's length target of either width
// (both may be null).
struct BaseWideOutput {
  void *buffer;
  int32_t capacity;
  int inUnits;
  SQLSMALLINT *length16;
  SQLINTEGER *length32;
};

// The fixed-buffer output pattern inside an entered call: a zeroed narrow
// buffer of narrowSize bytes when the caller gave a buffer, the narrow call,
// then its text converted into the caller's buffer. Without a caller buffer
// the narrow length is reported, multiplied by the wide unit when the
// length counts bytes. needDataCarriesText: SQL_NEED_DATA brings text too.
SQLRETURN baseWideFixedOutput(const BaseTextForm &form, const voUnicodeInfo &info,
                              int32_t narrowSize, const BaseWideOutput &out,
                              const BaseNarrowOutputCall &narrowCall,
                              bool needDataCarriesText = false);

// The fixed-buffer pattern of the getters whose buffer length and result
// length count bytes (attributes, descriptor fields): BufferLength / unit
// narrow bytes, the connection's input code-page type.
SQLRETURN baseWideGetText(
    const BaseTextForm &form, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER *stringLength,
    const std::function<SQLRETURN(SQLPOINTER, SQLINTEGER, SQLINTEGER *)> &narrowGet);

// The growing-buffer output pattern inside an entered call: the narrow call
// into a local buffer of firstSize bytes, repeated with an exact buffer
// (the truncation warning of the short call removed) until the text fits,
// then converted into the caller's buffer.
SQLRETURN baseWideGrowingOutput(const BaseTextForm &form, const voUnicodeInfo &info,
                                int32_t firstSize, const BaseWideOutput &out,
                                const BaseNarrowOutputCall &narrowCall);

#endif
