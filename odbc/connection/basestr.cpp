/*
 * Carries text across the ODBC boundary in both directions. An input string borrows the
 * application's pointer and settles its byte length once. An output argument reports the value's
 * full length first, then copies what fits and posts a truncation warning when something is cut.
 * The string setters work out length and terminator width and go through setValue, while
 * setValueHuge has a copy loop of its own. For bound arrays, bumpUp and bumpBack shift the stored
 * pointers themselves, so later writes land at the new position.
 */
#include "odbc/connection/basestr.h"

#include <string.h>

#include "foundation/icusuppt.h"
#include "odbc/connection/baseerror.h"

// ---------------------------------------------------------------- BaseInString

BaseInString::BaseInString(const char *text, int32_t length)
    : BaseInString(text, length, voCPLocale) {}

// SQL_NTS is measured with strlen; another negative length counts as 0, and so does a null text
// whatever length came with it.
BaseInString::BaseInString(const char *text, int32_t length, voCPType cp)
    : VoString(cp), callerText(text), callerLength(length) {
  uint32_t n = 0;
  if (text != nullptr)
    n = length == SQL_NTS ? (uint32_t)strlen(text) : (uint32_t)(length < 0 ? 0 : length);
  // No copy is made here: data aliases the caller's memory, so that memory must outlive this
  // object.
  data = (char *)text;
  this->length = initialLength = n;
  capacity = 0;
  ownsBuffer = 0;
}

// Runs before the base destructor, so a borrowed pointer is gone from data by then. If data was
// replaced meanwhile, it no longer equals callerText and stays for the base class.
BaseInString::~BaseInString() {
  if (data == callerText) data = nullptr;
}

// ---------------------------------------------------------------- BaseOutString

BaseOutString::BaseOutString(void *buf, int16_t len, SQLSMALLINT *target)
    : BaseOutString(buf, len, target, voCPLocale) {}

BaseOutString::BaseOutString(void *buf, int16_t len, SQLSMALLINT *target, voCPType cp)
    : buffer((char *)buf),
      bufferLength(len),
      length16(target),
      length32(nullptr),
      length64(nullptr),
      indicator(nullptr),
      indicator2(nullptr),
      cpType(cp) {}

BaseOutString::BaseOutString(void *buf, int32_t len, SQLINTEGER *target, SQLLEN *ind)
    : BaseOutString(buf, len, target, ind, voCPLocale) {}

namespace {

// The widest terminator: one four-byte wide character.
constexpr uint32_t kWidestTerminator = 4;

// Copies count bytes, exchanging the bytes of each 2-byte unit; an odd last
// byte is copied as it is.
void copySwapped(char *to, const char *from, uint32_t count) {
  uint32_t units = count / 2;
  // oxUCS2Swap works on 16-bit units, so it is used when both addresses are even; otherwise the
  // loop swaps byte by byte without forming misaligned pointers.
  if (((uintptr_t)to % 2) == 0 && ((uintptr_t)from % 2) == 0) {
    oxUCS2Swap((uint16_t *)to, (const uint16_t *)from, units);
  } else {
    for (uint32_t i = 0; i < units; i++) {
      to[2 * i] = from[2 * i + 1];
      to[2 * i + 1] = from[2 * i];
    }
  }
  if (count % 2) to[count - 1] = from[count - 1];
}

// Counts bytes, not characters. UCS-2 text ends at a zero pair on an even offset, so the bytes 41
// 00 42 00 00 00 give 4.
uint32_t textLength(const char *text, voCPType cp) {
  if (text == nullptr) return 0;
  if (cp != voCPUCS2) return (uint32_t)strlen(text);
  uint32_t n = 0;
  while (text[n] != '\0' || text[n + 1] != '\0') n += 2;
  return n;
}

uint32_t widthOf(voCPType cp) { return cp == voCPUCS2 ? 2 : 1; }

}  // namespace

void BaseOutString::setValue(const void *data, uint32_t length, int terminate, uint32_t width) {
  setValue(data, length, terminate, width, 0);
}

// The length targets receive the uncut length, so the application can tell how much it missed.
// With length 10, a one-byte terminator and bufferLength 8, the target gets 10, seven bytes are
// copied and the NUL goes to buffer[7].
void BaseOutString::setValue(const void *data, uint32_t length, int terminate, uint32_t width,
                             int swap) {
  if (width > kWidestTerminator) width = kWidestTerminator;
  if (length32 != nullptr)
    *length32 = (SQLINTEGER)length;
  else if (length16 != nullptr)
    *length16 = (SQLSMALLINT)length;
  else if (length64 != nullptr)
    *length64 = (SQLLEN)(int32_t)length;
  // A separate indicator is cleared to say "not null". When the application passed one pointer for
  // both, the constructor left indicator null, so this does not overwrite the length just stored.
  if (indicator != nullptr)
    *indicator = 0;
  else if (indicator2 != nullptr)
    *indicator2 = 0;
  if (buffer == nullptr) return;
  uint32_t t = terminate ? width : 0;
  if (bufferLength < 0) {  // no room at all
    addOdbcWarning(BASE_ERR_TRUNCATED);
    return;
  }
  // Added in 64 bits, because a length near the 32-bit limit plus the terminator would wrap and
  // seem to fit.
  if ((uint64_t)length + t > (uint64_t)bufferLength) {
    addOdbcWarning(BASE_ERR_TRUNCATED);
    // Not even the terminator fits: the buffer is zeroed and no text is copied.
    if ((uint32_t)bufferLength < t) {
      memset(buffer, 0, (size_t)bufferLength);
      return;
    }
    length = (uint32_t)bufferLength - t;
  }
  if (swap)
    copySwapped(buffer, (const char *)data, length);
  else if (length > 0)
    memmove(buffer, data, length);
  if (t) memset(buffer + length, 0, t);
}

void BaseOutString::setBufValue(const void *data, uint32_t length) { setValue(data, length, 0, 0); }

void BaseOutString::setStrValue(const char *text) { setStrValue(text, cpType); }

void BaseOutString::setStrValue(const char *text, voCPType cp) {
  setValue(text, textLength(text, cp), 1, widthOf(cp));
}

void BaseOutString::setStrValue(BaseInString *text) {
  setValue(text->data, text->length, 1, widthOf(text->cpType));
}

// Unlike setValue, this fills whichever length targets are set instead of the first one found, and
// leaves the indicators alone.
void BaseOutString::setValueHuge(const void *data, uint32_t length, int terminate, uint32_t width) {
  if (length16 != nullptr) *length16 = (SQLSMALLINT)length;
  if (length32 != nullptr) *length32 = (SQLINTEGER)length;
  if (length64 != nullptr) *length64 = (SQLLEN)length;
  if (buffer == nullptr) return;
  uint64_t t = terminate ? width : 0;
  uint64_t room = bufferLength < 0 ? 0 : (uint64_t)bufferLength;
  uint64_t n = length;
  if (n + t > room || bufferLength < 0) {
    addOdbcWarning(BASE_ERR_TRUNCATED);
    if (room <= t) return;
    n = room - t;
  }
  const char *from = (const char *)data;
  for (uint64_t i = 0; i < n; i++) buffer[i] = from[i];
  for (uint64_t i = 0; i < t; i++) buffer[n + i] = '\0';
}

// NULL is reported through a length target; without one the call fails before touching the buffer.
// Otherwise the buffer also gets an empty text, its terminator cut to the room there is.
int BaseOutString::setNull(uint32_t width) {
  if (length32 != nullptr)
    *length32 = SQL_NULL_DATA;
  else if (length16 != nullptr)
    *length16 = SQL_NULL_DATA;
  else if (length64 != nullptr)
    *length64 = SQL_NULL_DATA;
  else {
    addOdbcError(BASE_ERR_NULL_NO_INDICATOR);
    return 1;
  }
  if (indicator != nullptr)
    *indicator = SQL_NULL_DATA;
  else if (indicator2 != nullptr)
    *indicator2 = SQL_NULL_DATA;
  if (buffer != nullptr && bufferLength > 0) {
    uint32_t n = width < 1 ? 1 : width > kWidestTerminator ? kWidestTerminator : width;
    if (n > (uint32_t)bufferLength) n = (uint32_t)bufferLength;
    memset(buffer, 0, n);
  }
  return 0;
}

// A nonzero bindOffset is the row size, and the pointers moved here advance by it: 64 with count 2
// is 128 bytes. With 0 each array has its own step: for bufferLength 20 and count 3 the buffer
// moves 60 bytes and length32 moves 12.
void BaseOutString::move(int64_t bindOffset, uint32_t count, int direction) {
  int64_t bufferStep, step32, step64;
  if (bindOffset != 0) {
    bufferStep = step32 = step64 = bindOffset * count;
  } else {
    bufferStep = (int64_t)count * bufferLength;
    step32 = (int64_t)count * (int64_t)sizeof(SQLINTEGER);
    step64 = (int64_t)count * (int64_t)sizeof(SQLLEN);
  }
  if (buffer != nullptr) buffer += direction * bufferStep;
  if (length32 != nullptr) length32 = (SQLINTEGER *)((char *)length32 + direction * step32);
  if (length64 != nullptr) length64 = (SQLLEN *)((char *)length64 + direction * step64);
}

void BaseOutString::bumpUp(int32_t bindOffset, uint32_t count) { move(bindOffset, count, 1); }

void BaseOutString::bumpBack(int32_t bindOffset, uint32_t count) { move(bindOffset, count, -1); }

// The index counts elements from the current position of the target. Without a target the answer
// is -1, which is also the value of SQL_NULL_DATA.
int32_t BaseOutString::getOdbcReturnLen(uint32_t index) const {
  if (length16 != nullptr) return length16[index];
  if (length32 != nullptr) return length32[index];
  if (length64 != nullptr) return (int32_t)length64[index];
  return -1;
}

void BaseOutString::setReturnedLength(int64_t length, int delivered) {
  if (length32 != nullptr)
    *length32 = (SQLINTEGER)length;
  else if (length16 != nullptr)
    *length16 = (SQLSMALLINT)length;
  else if (length64 != nullptr)
    *length64 = (SQLLEN)length;
  if (!delivered) return;
  if (indicator != nullptr)
    *indicator = 0;
  else if (indicator2 != nullptr)
    *indicator2 = 0;
}
