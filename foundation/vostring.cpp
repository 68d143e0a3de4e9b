/*
 * Implements strings whose content is set by a length and not by a NUL: plain views, a growable
 * string that owns or borrows its buffer, a helper that rewrites a string in one pass, and a
 * cached upper-case comparison. Growth passes through reserve, which may move the buffer, so
 * earlier views and pointers into it become stale. Appends keep room for a NUL but do not write
 * one. Methods that can run out of memory return 0 on success and 1 on failure. Searches step by
 * character in the string's code page, and a failed search gives the length.
 */
#include "foundation/vostring.h"

#include <string.h>

#include "foundation/butil.h"
#include "foundation/numconv.h"
#include "foundation/ramalloc.h"
#include "foundation/voerror.h"
#include "messages/oxtwl20i_mo_ids.h"

// Message number: a string whose buffer is not its own cannot grow.

static bool asciiSpace(char c) {
  // A fixed set, so the result does not depend on the locale, and a negative char needs no cast as
  // it would with isspace.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ---------------------------------------------------------------- VoSubString

VoSubString::VoSubString(const char *bytes, uint32_t n, voCPType type)
    : length(n), initialLength(n), data((char *)bytes), cpType(type) {}

// A null text gives an empty view with null data. The cast drops const, so a view may cover
// read-only bytes; methods that write through data need a writable buffer.
VoSubString::VoSubString(const char *text, voCPType type)
    : length(text ? (uint32_t)strlen(text) : 0),
      initialLength(length),
      data((char *)text),
      cpType(type) {}

void VoSubString::initialize(const char *bytes, uint32_t n, voCPType type) {
  data = (char *)bytes;
  length = n;
  initialLength = n;
  cpType = type;
}

int VoSubString::compare(const VoObject *other) const {
  // The cast is unchecked: other must really be a VoSubString.
  const VoSubString *o = (const VoSubString *)other;
  return strCompareCi(data, length, o->data, o->length);
}

// Adds up at most the first five bytes in upper case, so texts that differ only in ASCII case get
// the same value: "ab" gives 65 + 66 = 131. Different texts can share a value too, as "ba" does,
// so equality still needs compare.
uint32_t VoSubString::hash() const {
  if (data == nullptr || length == 0) return 0;
  char copy[6];
  uint32_t n = length < 5 ? length : 5;
  memcpy(copy, data, n);
  copy[n] = '\0';
  strUpper(copy);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; i++) sum += (unsigned char)copy[i];
  return sum;
}

uint32_t VoSubString::findChar(uint16_t c, uint32_t start) const {
  if (data == nullptr || start >= length) return length;
  // Stepping by character keeps the second byte of a double-byte character from matching. One byte
  // is compared, so a c above 255 is not found.
  for (uint32_t off = start; off < length; off = voCharNext(data, off, cpType))
    if ((unsigned char)data[off] == c) return off;
  return length;
}

uint16_t VoSubString::countChar(uint16_t c) const {
  uint16_t n = 0;
  if (data == nullptr) return 0;
  // Unlike in findChar, a NUL ends the scan before the length is reached.
  for (uint32_t off = 0; off < length && data[off] != '\0'; off = voCharNext(data, off, cpType))
    if ((unsigned char)data[off] == c) n++;
  return n;
}

// An empty text is found at start itself, so from 2 the result is 2. From start == length that
// equals the result for not found.
uint32_t VoSubString::findSubString(const char *text, uint32_t start) const {
  if (data == nullptr || text == nullptr || start > length) return length;
  uint32_t n = (uint32_t)strlen(text);
  if (n > length - start) return length;
  for (uint32_t off = start; off + n <= length; off = voCharNext(data, off, cpType))
    if (memcmp(data + off, text, n) == 0) return off;
  return length;
}

uint16_t VoSubString::indexInSet(const char *const *set, uint16_t count) const {
  for (uint16_t i = 0; i < count; i++) {
    size_t n = strlen(set[i]);
    // The n == 0 test matches two empty texts without passing a possibly null data to memcmp.
    if (n == length && (n == 0 || memcmp(set[i], data, n) == 0)) return i;
  }
  return count;
}

uint16_t VoSubString::indexInSetCi(const char *const *set, uint16_t count) const {
  for (uint16_t i = 0; i < count; i++)
    if (strEqualCi(set[i], (uint32_t)strlen(set[i]), data, length)) return i;
  return count;
}

// Only the length shrinks; the blanks stay in the buffer.
void VoSubString::rightBlankTrim() {
  while (length > 0 && asciiSpace(data[length - 1])) length--;
}

char *VoSubString::getCopyUnquoted(char *buffer) const {
  strCopyUnquoted(buffer, data ? data : "", length);
  return buffer;
}

// The buffer must take the worst case, each byte doubled plus two quotes and a NUL: 2 * length + 3
// bytes.
char *VoSubString::getCopyQuoted(char *buffer) const {
  strCopyQuoted(buffer, data ? data : "", length, cpType, '\'');
  return buffer;
}

int VoSubString::copyQuotedStr(VoString &target) const {
  // Reserves for the whole text at once. The appends below add less than that, so they cannot fail
  // and their results are not checked.
  if (target.reserve((uint64_t)target.length + length + 1) != 0) return 1;
  if (length == 0) return 0;
  // The first byte is taken as the quote, whatever it is, so call this on quoted text only.
  char quote = data[0];
  uint32_t i = 1;
  while (i < length) {
    char c = data[i];
    if (c == quote) {
      // A doubled quote yields one: 'it''s' appends it's. The last byte is kept as the closing
      // quote, so a pair that reaches the end is not taken as doubled.
      if (i + 1 < length - 1 && data[i + 1] == quote) {
        target.concat(quote);
        i += 2;
        continue;
      }
      break;  // the closing quote
    }
    // Both bytes of a double-byte character go together, otherwise a second byte equal to the
    // quote would end the text.
    uint32_t n = voIsLeadByte(data + i) && i + 1 < length ? 2 : 1;
    target.concat(data + i, n);
    i += n;
  }
  return 0;
}

int VoSubString::getLines(VoArray &lines) {
  if (data == nullptr) return 0;
  // Writes one byte past the content, so the buffer must be writable and have room for it.
  data[length] = '\0';
  uint32_t start = 0;
  while (start < length) {
    const char *nl = (const char *)memchr(data + start, '\n', length - start);
    uint32_t end = nl ? (uint32_t)(nl - data) : length;
    // Empty lines are dropped: "a\n\nb\n" gives two lines.
    if (end > start) {
      VoString *line = new VoString(cpType);
      if (line == nullptr) return 1;
      if (line->initialize(data + start, end - start, cpType) != 0 ||
          lines.addAtIndex(line, lines.count) != 0) {
        // Only the line not yet in the array is freed; lines added before stay there.
        delete line;
        return 1;
      }
    }
    start = end + 1;
  }
  return 0;
}

// ---------------------------------------------------------------- VoString

VoString::~VoString() {
  if (ownsBuffer && data != nullptr) ramFree(data);
  data = nullptr;
}

// Makes an empty string with room for n bytes and a NUL. An owned buffer from before is not
// released here, so call unInitialize first when reusing an object.
int VoString::initialize(uint32_t n, voCPType type) {
  // n + 1 would wrap to 0 in the 32-bit capacity.
  if (n == UINT32_MAX) {
    VoErrorKeeper::addMemoryError();
    return 1;
  }
  char *buffer = (char *)ramAlloc((size_t)n + 1);
  if (buffer == nullptr) return 1;
  buffer[0] = '\0';
  data = buffer;
  length = initialLength = 0;
  capacity = n + 1;
  ownsBuffer = 1;
  cpType = type;
  return 0;
}

int VoString::initialize(const char *bytes, uint32_t n, voCPType type) {
  if (n == UINT32_MAX) {
    VoErrorKeeper::addMemoryError();
    return 1;
  }
  char *buffer = (char *)ramAlloc((size_t)n + 1);
  if (buffer == nullptr) return 1;
  if (n) memcpy(buffer, bytes, n);
  buffer[n] = '\0';
  // The fields change only after the allocation has succeeded, so a failure leaves the string as
  // it was.
  data = buffer;
  length = initialLength = n;
  capacity = n + 1;
  ownsBuffer = 1;
  cpType = type;
  return 0;
}

int VoString::initialize(const char *text, voCPType type) {
  return initialize(text ? text : "", text ? (uint32_t)strlen(text) : 0, type);
}

// The buffer is borrowed: the caller frees it, and reserve refuses to grow beyond bufferCapacity.
// This form leaves the code page unchanged.
void VoString::initializeWithBuffer(char *buffer, uint32_t bufferCapacity, uint32_t currentLength) {
  data = buffer;
  capacity = bufferCapacity;
  length = initialLength = currentLength;
  ownsBuffer = 0;
}

void VoString::initializeWithBuffer(char *buffer, uint32_t bufferCapacity, voCPType type,
                                    uint32_t currentLength) {
  initializeWithBuffer(buffer, bufferCapacity, currentLength);
  cpType = type;
}

void VoString::unInitialize() {
  if (ownsBuffer && data != nullptr) ramFree(data);
  data = nullptr;
  length = initialLength = capacity = 0;
  // After a borrowed buffer this lets the string allocate its own again.
  ownsBuffer = 1;
}

// The size wanted includes the NUL place, and 64 bits let callers add lengths without wrapping.
// With length 10, appending 5 bytes asks for 16. Growth is exact, the length is untouched, and the
// buffer may move.
int VoString::reserve(uint64_t needed) {
  if (data != nullptr && capacity >= needed) return 0;
  if (!ownsBuffer) {
    addError(VO_ERR_NOT_OWN_BUFFER);
    return 1;
  }
  if (needed > UINT32_MAX) {
    VoErrorKeeper::addMemoryError();
    return 1;
  }
  if (ramResize(&data, (size_t)needed) != 0) return 1;
  capacity = (uint32_t)needed;
  return 0;
}

int VoString::resize(uint32_t n) {
  if (!ownsBuffer) {
    addError(VO_ERR_NOT_OWN_BUFFER);
    return 1;
  }
  if (ramResize(&data, n) != 0) return 1;
  capacity = n;
  // Keep the NUL place inside the buffer.
  if (length >= capacity) length = capacity ? capacity - 1 : 0;
  return 0;
}

// Bytes handed in from this string's own buffer survive its growth.
int VoString::concat(const char *bytes, uint32_t n) {
  bool own = data != nullptr && bytes >= data && bytes < data + capacity;
  // Kept as an offset, because the pointer is no longer valid once reserve moves the buffer.
  size_t at = own ? (size_t)(bytes - data) : 0;
  if (reserve((uint64_t)length + n + 1) != 0) return 1;
  if (own) bytes = data + at;
  if (n) memmove(data + length, bytes, n);
  length += n;
  return 0;
}

int VoString::concat(const char *text) {
  if (text == nullptr) return 0;
  return concat(text, (uint32_t)strlen(text));
}

int VoString::concat(char byte) {
  if (reserve((uint64_t)length + 2) != 0) return 1;
  data[length++] = byte;
  return 0;
}

// Decimal appends reserve 16 bytes.
int VoString::concatDigits(const char *digits, uint32_t n) {
  // Enough for a 32-bit value, whose longest text is "-2147483648" with 11 characters.
  if (reserve((uint64_t)length + 16) != 0) return 1;
  memcpy(data + length, digits, n);
  length += n;
  return 0;
}

int VoString::concat(uint32_t value) {
  char digits[24];
  return concatDigits(digits, convert(digits, (uint64_t)value));
}

int VoString::concat(int32_t value) {
  char digits[24];
  return concatDigits(digits, convert(digits, (int64_t)value));
}

// Ensures at least n newlines at the end: "a\n" with n = 2 gets one more, while surplus ones stay.
int VoString::forceEol(uint32_t n) {
  uint32_t have = 0;
  while (have < length && data[length - 1 - have] == '\n') have++;
  for (; have < n; have++)
    if (concat('\n') != 0) return 1;
  return 0;
}

// Count 0 inserts and a null text deletes. A textLength of 0 with a text means NUL-terminated. The
// count is cut at the end: in a string of length 10, offset 8 and count 5 replace 2 bytes, so
// "xyz" gives length 11.
int VoString::changeBytes(uint32_t offset, uint32_t count, const char *text, uint32_t textLength) {
  if (offset > length) return 1;
  if (count > length - offset) count = length - offset;
  if (text == nullptr)
    textLength = 0;
  else if (textLength == 0)
    textLength = (uint32_t)strlen(text);
  uint64_t newLength = (uint64_t)length - count + textLength;
  // A replacement taken from this buffer is copied before the tail moves.
  char *copy = nullptr;
  if (text != nullptr && data != nullptr && text >= data && text < data + capacity) {
    copy = (char *)ramAlloc(textLength ? textLength : 1);
    if (copy == nullptr) return 1;
    memcpy(copy, text, textLength);
    text = copy;
  }
  // Done before any byte moves, so a failure leaves the content intact.
  if (reserve(newLength + 1) != 0) {
    ramFree(copy);
    return 1;
  }
  // The tail moves first, since a longer replacement would overwrite it. The regions can overlap,
  // hence memmove.
  memmove(data + offset + textLength, data + offset + count, length - offset - count);
  if (textLength) memcpy(data + offset, text, textLength);
  length = (uint32_t)newLength;
  data[length] = '\0';
  ramFree(copy);
  return 0;
}

int VoString::replaceSubString(const VoSubString &part, const char *text, uint16_t textLength) {
  // The offset comes from pointer subtraction, so part must view this string's current buffer.
  return changeBytes((uint32_t)(part.data - data), part.length, text, textLength);
}

// Each hit replaces replaceCount bytes, which may differ from the search length: searching "abc"
// with count 1 and "X" turns "abc" into "Xbc", and the scan resumes 1 + 2 = 3 bytes on.
int VoString::replaceSubString(const char *search, uint32_t replaceCount, const char *replacement,
                               uint32_t replacementLength) {
  if (search == nullptr || data == nullptr) return 0;
  uint32_t n = (uint32_t)strlen(search);
  // An empty search text would match at each position.
  if (n == 0) return 0;
  uint32_t inserted = replacement == nullptr ? 0
                      : replacementLength    ? replacementLength
                                             : (uint32_t)strlen(replacement);
  uint32_t off = 0;
  while (off < length && n <= length - off) {
    if (memcmp(data + off, search, n) == 0) {
      if (changeBytes(off, replaceCount, replacement, inserted) != 0) return 1;
      // Resume behind the inserted text and whatever of the occurrence was
      // left in place, so an occurrence is never met twice.
      off += inserted + (replaceCount < n ? n - replaceCount : 0);
    } else {
      off = voCharNext(data, off, cpType);
    }
  }
  return 0;
}

int VoString::replaceSubString(const char *search, const char *replacement) {
  if (search == nullptr) return 0;
  return replaceSubString(search, (uint32_t)strlen(search), replacement,
                          replacement ? (uint32_t)strlen(replacement) : 0);
}

void VoString::removeQuotes() {
  if (data == nullptr || length == 0) return;
  // Source and target are the same buffer; the returned end pointer gives the new length.
  length = (uint32_t)(strCopyUnquoted(data, data, length) - data);
}

// The bytes enclosed in the quote, each quote character doubled.
static char *quoted(const char *bytes, uint32_t n, voCPType type, char quote, uint32_t *outLength) {
  // Worst case with three quote characters: 6 bytes doubled, 2 enclosing quotes and the NUL make
  // 9.
  char *buffer = (char *)ramAlloc((size_t)n * 2 + 3);
  if (buffer == nullptr) return nullptr;
  *outLength = (uint32_t)(strCopyQuoted(buffer, bytes ? bytes : "", n, type, quote) - buffer);
  return buffer;
}

int VoString::addQuotes(char quote) {
  uint32_t n = 0;
  // Built in a separate buffer because the source is this string's own data.
  char *text = quoted(data, length, cpType, quote, &n);
  if (text == nullptr) return 1;
  int rc = reserve((uint64_t)n + 1);
  if (rc == 0) {
    memcpy(data, text, n + 1);
    length = n;
  }
  ramFree(text);
  return rc;
}

int VoString::addQuotedBytes(const VoSubString &view, char quote) {
  uint32_t n = 0;
  // The bytes are read in this string's code page, not the view's, so the two should agree.
  char *text = quoted(view.data, view.length, cpType, quote, &n);
  if (text == nullptr) return 1;
  int rc = concat(text, n);
  ramFree(text);
  return rc;
}

enum { BREAK_NEWLINE, BREAK_LINEFEED, BREAK_TAB };

// Works in place: the output never outruns the input.
int VoString::removeBreaks(int kind, char q1, char q2, char q3) {
  if (data == nullptr) return 0;
  auto isBreak = [kind](char c) {
    if (kind == BREAK_TAB) return c == '\t';
    if (kind == BREAK_LINEFEED) return c == '\n' || c == '\r';
    return c == '\n';
  };
  uint32_t i = 0, j = 0;
  char inQuote = 0;
  while (i < length) {
    char c = data[i];
    if (inQuote) {
      // Quoted text is copied unchanged. A doubled quote closes and reopens at once, which comes
      // to the same result.
      data[j++] = c;
      if (c == inQuote) inQuote = 0;
      i++;
      continue;
    }
    // A q1 of 0 turns quote handling off. The test c != 0 keeps a NUL byte from matching an unused
    // q2 or q3.
    if (q1 != 0 && c != 0 && (c == q1 || c == q2 || c == q3)) {
      inQuote = c;
      data[j++] = c;
      i++;
      continue;
    }
    if (isBreak(c)) {
      i++;
      // A run of breaks becomes one blank, written only if other text follows: "a\n\nb\n" gives "a
      // b".
      if (i < length && !isBreak(data[i])) data[j++] = ' ';
      continue;
    }
    uint32_t next = voCharNext(data, i, cpType);
    // A character cut off at the end must not carry the copy past the content.
    if (next > length) next = length;
    while (i < next) data[j++] = data[i++];
  }
  length = j;
  return 0;
}

int VoString::removeLineBreaks(char q1, char q2, char q3) {
  return removeBreaks(BREAK_NEWLINE, q1, q2, q3);
}

int VoString::removeLineFeeds(char q1, char q2, char q3) {
  return removeBreaks(BREAK_LINEFEED, q1, q2, q3);
}

int VoString::removeTabs(char q1, char q2, char q3) { return removeBreaks(BREAK_TAB, q1, q2, q3); }

// Turns blanks outside quotes into newlines, so the length stays the same. With width 5, "aaa bbb
// ccc" becomes three lines. A word longer than the width is not split, and newlines already
// present do not restart the column count.
int VoString::insertLineBreaks(uint32_t width, char q1, char q2, char q3) {
  if (data == nullptr || length <= width) return 0;
  uint64_t col = 1;
  int64_t lastBlank = -1, lineStart = 0;
  char inQuote = 0;
  for (uint32_t i = 0; i < length; i++) {
    char c = data[i];
    if (inQuote) {
      if (c == inQuote) inQuote = 0;
    } else if (q1 != 0 && c != 0 && (c == q1 || c == q2 || c == q3)) {
      inQuote = c;
    } else if (c == ' ') {
      lastBlank = i;
    }
    // Without a blank in the current line lastBlank is -1 and the line runs on until one turns up.
    if (col > width && lastBlank >= lineStart) {
      data[lastBlank] = '\n';
      // The column of byte i in the new line: a break at 3 seen at i = 5 gives 2.
      col = (uint64_t)((int64_t)i - lastBlank);
      lineStart = lastBlank + 1;
      lastBlank = -1;
    }
    col++;
  }
  return 0;
}

// ---------------------------------------------------------------- VoReplaceString

VoReplaceString::VoReplaceString(VoString &targetString)
    : VoSubString(targetString.data, targetString.length, targetString.cpType),
      target(&targetString),
      writeOffset(0),
      readOffset(0) {}

// During the rewrite the target holds the output up to writeOffset, a gap, and from readOffset the
// remaining input, which this view covers. Here the gap is closed and the length set, so the
// target is usable only afterwards. The view's data, readOffset and length must move together to
// describe the same rest.
VoReplaceString::~VoReplaceString() {
  if (target == nullptr) return;
  target->length = writeOffset + length;
  if (writeOffset != readOffset) {
    memmove(target->data + writeOffset, target->data + readOffset, length);
    // If the buffer cannot be shrunk, the larger one and its capacity stay valid.
    if (target->ownsBuffer && ramResize(&target->data, (size_t)target->length + 1) == 0)
      target->capacity = target->length + 1;
  }
}

int VoReplaceString::concat(const char *bytes, uint32_t n) {
  if (target == nullptr) return 1;
  // If the gap is too small, the rest is shifted up by n + 512, so that many small appends do not
  // each move it. A gap of 2 and n = 10 shift by 522 and leave 514 after the write.
  if (readOffset - writeOffset < n) {
    char *old = target->data;
    // The bytes may lie in the rest or in the output. Their offset is noted before the buffer can
    // move, and for the rest the shift is added as well.
    bool inRest = old != nullptr && bytes >= old + readOffset && bytes < old + readOffset + length;
    bool inOutput = old != nullptr && bytes >= old && bytes < old + writeOffset;
    size_t at = (inRest || inOutput) ? (size_t)(bytes - old) : 0;
    target->length = readOffset + length;
    // The 513 is the spare 512 plus the NUL place.
    uint64_t wanted = (uint64_t)target->length + n + 513;
    if (target->capacity < wanted && target->reserve(wanted) != 0) return 1;
    uint32_t shift = n + 512;
    memmove(target->data + readOffset + shift, target->data + readOffset, length);
    readOffset += shift;
    target->length = readOffset + length;
    data = target->data + readOffset;
    if (inRest) bytes = target->data + at + shift;
    if (inOutput) bytes = target->data + at;
  }
  if (n) memmove(target->data + writeOffset, bytes, n);
  writeOffset += n;
  return 0;
}

int VoReplaceString::addQuotedBytes(const char *bytes, uint32_t n, char quote) {
  // Room for each byte doubled and two quotes; no NUL, since concat takes the length.
  char *buffer = (char *)ramAlloc((size_t)n * 2 + 2);
  if (buffer == nullptr) return 1;
  uint32_t m = 0;
  buffer[m++] = quote;
  for (uint32_t off = 0; off < n;) {
    uint32_t size = (uint32_t)voCharSize(bytes + off, cpType);
    // Keeps a character cut off at the end within n.
    if (off + size > n) size = n - off;
    if (bytes[off] == quote) {
      memcpy(buffer + m, bytes + off, size);
      m += size;
    }
    memcpy(buffer + m, bytes + off, size);
    m += size;
    off += size;
  }
  buffer[m++] = quote;
  int rc = concat(buffer, m);
  ramFree(buffer);
  return rc;
}

// ---------------------------------------------------------------- VoSubStringUpper

int VoSubStringUpper::isEqualUpper(const char *upperText, uint32_t textLength) {
  // Only the view's side is folded, so upperText must already be in upper case.
  if (textLength != compareLength) return 0;
  if (copyMade) return memcmp(upper, upperText, textLength) == 0 ? 1 : 0;
  // Text that matches as it stands needs no copy.
  if (strCompare(view->data, compareLength, upperText, textLength) == 0) return 1;
  // Text too long for the fixed buffer is compared without case each time.
  if (compareLength > sizeof upper)
    return strCompareCi(view->data, compareLength, upperText, textLength) == 0 ? 1 : 0;
  memcpy(upper, view->data, compareLength);
  strUpper(upper, compareLength);
  // Later calls use the copy and no longer look at the view, so the viewed bytes must not change
  // between calls.
  copyMade = 1;
  return memcmp(upper, upperText, textLength) == 0 ? 1 : 0;
}
