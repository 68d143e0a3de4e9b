// Text between the framework's character forms: a copy when both sides hold
// the same form, else a conversion through the CharacterConverter.
#include <string.h>
#include <unicode/ucnv.h>

#include "foundation/cnvcache.h"
#include "foundation/icusuppt.h"
#include "foundation/ramalloc.h"
#include "foundation/ramfree.h"
#include "foundation/ucnvapcp.h"
#include "odbc/connection/baseconn.h"
#include "odbc/conversion/convert.h"

namespace {

// How a text is held.
enum TextKind { KindNarrow, KindUTF8, KindUCS2, KindUTF32 };

// Bytes in one unit of each kind, indexed by TextKind; the order must follow the enum.
constexpr uint32_t kKindUnit[] = {1, 1, 2, 4};

// Bytes below this are single characters in every code page the narrow text
// may be in (ASCII-based): only a higher byte can lead a longer character.
constexpr uint8_t kAsciiEnd = 0x80;
// IANA number of UTF-8, through which UCS-2 and UTF-8 meet.
constexpr int32_t kIanaUTF8 = 106;
// Handle caches of the connection's converter.
constexpr int32_t kConverterCache = 31;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The byte order is spelled out because ICU's plain "UTF-16" and "UTF-32" converters put a byte
// order mark in front of their output.
const char *const kHostUTF32 = "UTF-32LE";
const char *const kHostUTF16 = "UTF-16LE";
#else
const char *const kHostUTF32 = "UTF-32BE";
const char *const kHostUTF16 = "UTF-16BE";
#endif

// The connection's text type as a kind.
TextKind connectionKind(int32_t textType) {
  if (textType == voCPUCS2) return KindUCS2;
  if (textType == voCPUTF8) return KindUTF8;
  return KindNarrow;
}

// The application's side as a kind: its wide type when that side's form is
// 19, else narrow.
TextKind applicationKind(InternalType wideSideForm, int32_t appWideType) {
  // The application's wide type counts only where its form is InternalWChar; with another form its
  // text is narrow, whatever appWideType says.
  if (wideSideForm != InternalWChar) return KindNarrow;
  switch (appWideType) {
    case voWideUCS2: return KindUCS2;
    case voWideUTF8: return KindUTF8;
    case voWideFourByte: return KindUTF32;
    default: return KindNarrow;
  }
}

// Units before the first zero unit.
uint32_t terminatedLength(const void *text, uint32_t unit) {
  // There is no upper bound: the text must hold a zero unit. It compares single bytes, so the text
  // needs no alignment.
  const uint8_t *p = (const uint8_t *)text;
  uint32_t n = 0;
  for (;; n++) {
    bool zero = true;
    for (uint32_t b = 0; b < unit; b++) zero = zero && p[n * unit + b] == 0;
    if (zero) return n;
  }
}

// Whether the unit at text is zero.
bool zeroUnit(const uint8_t *text, uint32_t unit) {
  for (uint32_t b = 0; b < unit; b++)
    if (text[b] != 0) return false;
  return true;
}

void swapUnits(uint16_t *units, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) units[i] = (uint16_t)((units[i] >> 8) | (units[i] << 8));
}

// Output bytes one source unit may need.
uint32_t bytesPerUnit(TextKind from, TextKind to, CharacterConverter *converter, int32_t iana) {
  // The worst case, used to size the work buffer before converting. A UCS-2 unit needs at most 3
  // bytes of UTF-8, since a surrogate pair gives 4 bytes for two units; a UTF-32 unit may need a
  // pair, so 4 bytes of UCS-2. A copy gets at least 2.
  if (from == to) return kKindUnit[to] < 2 ? 2 : kKindUnit[to];
  switch (to) {
    case KindUCS2: return from == KindUTF32 ? 4 : 2;
    case KindUTF8: return from == KindUTF32 ? 4 : 3;
    case KindUTF32: return 4;
    case KindNarrow: {
      int32_t size = converter != nullptr ? converter->oxMaxCharSize(iana) : 0;
      uint32_t perChar = size > 2 ? (uint32_t)size : 2;
      return from == KindUTF32 ? (perChar > 4 ? perChar : 4) : perChar;
    }
  }
  return 4;
}

// The end (in bytes, at most limit) of the whole characters at the start of
// text.
uint32_t wholeCharacters(TextKind kind, const uint8_t *text, uint32_t length, uint32_t limit,
                         CharacterConverter *converter, int32_t iana) {
  if (limit >= length) return length;
  uint32_t unit = kKindUnit[kind];
  // A limit inside a unit is rounded down first, for example 7 bytes of UTF-32 to 4.
  limit -= limit % unit;
  switch (kind) {
    // text[limit] is the first byte left out. While it is a continuation byte the cut lies inside
    // a character and moves back to the lead byte: for 41 C3 A9 and a limit of 2, the cut falls to
    // 1.
    case KindUTF8:
      while (limit > 0 && (text[limit] & 0xC0) == 0x80) limit--;
      return limit;
    case KindUCS2: {
      uint16_t last;
      if (limit == 0) return 0;
      memcpy(&last, text + limit - 2, 2);
      // A high surrogate at the end would lose its partner, so it is left out too.
      return (last >= 0xD800 && last <= 0xDBFF) ? limit - 2 : limit;
    }
    case KindUTF32: return limit;
    case KindNarrow: {
      UConverter *c = nullptr;
      // With one byte per character every position is a boundary. The same limit is the fallback
      // when no converter handle can be had.
      if (converter == nullptr || converter->getHandle(iana, &c) != 0 ||
          ucnv_getMaxCharSize(c) == 1)
        return limit;
      // Step the code page's characters.
      ucnv_resetToUnicode(c);
      const char *p = (const char *)text;
      const char *end = (const char *)text + length;
      uint32_t fit = 0;
      // A byte of a multi-byte code page does not show by itself whether it starts a character, so
      // the walk begins at the start of the text. With three 2-byte characters and a limit of 5,
      // fit ends at 4. The handle is reset before and after because it comes from the converter's
      // cache and is used again.
      while (p < end) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_getNextUChar(c, &p, end, &status);
        if (U_FAILURE(status) || (uint32_t)(p - (const char *)text) > limit) break;
        fit = (uint32_t)(p - (const char *)text);
      }
      ucnv_resetToUnicode(c);
      return fit;
    }
  }
  return limit;
}

// One conversion of `count` source units through the converter into room of
// `capacity` bytes; *written receives the bytes written.
int convertText(TextKind from, TextKind to, const void *source, uint32_t count, void *target,
                uint32_t capacity, int32_t *written, CharacterConverter *converter, int32_t iana) {
  int32_t units = 0;
  int32_t consumed = 0;
  int rc;
  // Pairs with UTF-32 go through the call that takes ICU names for both sides and counts the
  // source in bytes, hence the multiplication by the unit size.
  if (from == KindUTF32 || to == KindUTF32) {
    const char *narrowName = ucnvIANAidToICUname(iana);
    auto name = [&](TextKind k) {
      return k == KindUTF32  ? kHostUTF32
             : k == KindUCS2 ? kHostUTF16
             : k == KindUTF8 ? "UTF-8"
                             : narrowName;
    };
    rc = converter->oxCpgToCpg((char *)target, (int32_t)capacity, (const char *)source,
                               (int32_t)(count * kKindUnit[from]), &units, &consumed, name(from),
                               name(to));
    *written = units;
    return rc;
  }
  // Here the room and the result are counted in 2-byte units, so the capacity is halved going in
  // and the count doubled coming out.
  if (to == KindUCS2) {
    rc = converter->oxAnsiToUCS2((uint16_t *)target, (int32_t)(capacity / 2), (const char *)source,
                                 (int32_t)count, &units, &consumed,
                                 from == KindUTF8 ? kIanaUTF8 : iana, 0);
    *written = units * 2;
    return rc;
  }
  if (from == KindUCS2) {
    rc = converter->oxUCS2ToAnsi((char *)target, (int32_t)capacity,
                                 (uint16_t *)const_cast<void *>(source), (int32_t)count, &units,
                                 &consumed, to == KindUTF8 ? kIanaUTF8 : iana, 0);
    *written = units;
    return rc;
  }
  // What remains is narrow text to UTF-8 or the reverse, since the caller does not come here with
  // equal kinds.
  if (to == KindUTF8)
    rc = converter->oxAnsiToUTF8((char *)target, (int32_t)capacity, (const char *)source,
                                 (int32_t)count, &units, &consumed, iana);
  else
    rc = converter->oxUTF8ToAnsi((char *)target, (int32_t)capacity, (const char *)source,
                                 (int32_t)count, &units, &consumed, iana);
  *written = units;
  return rc;
}

// Writes as many zero bytes of a terminator of `width` as fit in capacity.
void terminate(uint8_t *at, uint32_t room, uint32_t width) {
  memset(at, 0, room < width ? room : width);
}

// *target and *targetLength work both ways. With a buffer in *target, *targetLength is its size in
// bytes and the result is cut to fit; with null, a buffer from ramAlloc holding the whole
// terminated result is handed to the caller. The length reported back excludes the terminator. A
// null source returns 0 and leaves both untouched.
int applyCodePageCore(InternalType sourceForm, const void *source, int32_t sourceLength,
                      InternalType targetForm, void **target, int32_t *targetLength,
                      uint32_t offset, bool offsetForm, const voUnicodeInfo &info,
                      int fromApplication, int inUnits, int byteSwap, CharacterConverter *converter,
                      int32_t iana) {
  if (source == nullptr) return 0;
  TextKind conn = connectionKind(info.textType);
  TextKind app = applicationKind(fromApplication ? sourceForm : targetForm, info.appWideType);
  TextKind from = fromApplication ? app : conn;
  TextKind to = fromApplication ? conn : app;
  // The operations between UCS-2 and the other forms need form 19 on a side
  // that is wide.
  bool wideSide = sourceForm == InternalWChar || targetForm == InternalWChar;
  // A UCS-2 application side has the form InternalWChar and passes. The test therefore matters for
  // narrow application text going to a UCS-2 connection, which must be InternalChar or have a wide
  // target form.
  if (to == KindUCS2 && from == KindNarrow && sourceForm != InternalChar &&
      targetForm != InternalWChar)
    return failConversion(BASE_ERR_NOT_CONVERTIBLE);
  // The mirror case: it matters for a UCS-2 connection delivering to a narrow application side.
  if (from == KindUCS2 && to == KindNarrow && sourceForm != InternalWChar &&
      targetForm != InternalChar)
    return failConversion(BASE_ERR_NOT_CONVERTIBLE);
  if (((from == KindUCS2 && to == KindUTF8) || (from == KindUTF8 && to == KindUCS2)) && !wideSide)
    return failConversion(BASE_ERR_NOT_CONVERTIBLE);
  if (target == nullptr || targetLength == nullptr) return failConversion(BASE_ERR_NOT_CONVERTIBLE);
  bool copy = from == to;
  // A plain copy needs no converter, so null is accepted for one.
  if (!copy && converter == nullptr) return failConversion(BASE_ERR_NOT_CONVERTIBLE);

  uint32_t srcUnit = kKindUnit[from];
  uint32_t outUnit = kKindUnit[to];
  const uint8_t *src = (const uint8_t *)source;
  uint32_t bytes;
  if (sourceLength == SQL_NTS) {
    // The scan begins at the offset, which is in bytes and must not lie beyond the terminator.
    bytes = terminatedLength(src + offset, srcUnit) * srcUnit;
  } else {
    // An offset at or past the end, or a negative length other than SQL_NTS, gives empty text
    // instead of wrapping around.
    bytes =
        sourceLength > 0 && (uint32_t)sourceLength > offset ? (uint32_t)sourceLength - offset : 0;
    // An incomplete last unit is dropped: 7 bytes of UCS-2 count as 6.
    bytes -= bytes % srcUnit;
  }
  src += offset;
  // Four narrow bytes "ab" and two NULs shrink to 2. A conversion keeps such NULs and converts
  // them as characters.
  if (copy)  // trailing terminators are not text
    while (bytes >= srcUnit && zeroUnit(src + bytes - srcUnit, srcUnit)) bytes -= srcUnit;
  uint32_t count = bytes / srcUnit;

  uint32_t perUnit = bytesPerUnit(from, to, converter, iana);
  uint8_t *callerBuffer = (uint8_t *)*target;
  uint32_t capacity = callerBuffer != nullptr && *targetLength > 0 ? (uint32_t)*targetLength : 0;
  // With inUnits, 10 bytes of UCS-2 are reported as 5; for narrow text and UTF-8 bytes and units
  // are the same.
  auto report = [&](uint32_t resultBytes) {
    *targetLength = (int32_t)(inUnits && outUnit > 1 ? resultBytes / outUnit : resultBytes);
  };

  if (count == 0) {
    // Even empty text yields a buffer of its own. perUnit is never smaller than outUnit, so the
    // terminator fits.
    if (callerBuffer == nullptr) {
      callerBuffer = (uint8_t *)ramAlloc(perUnit);
      if (callerBuffer == nullptr) return failConversion(BASE_ERR_NOT_CONVERTIBLE);
      *target = callerBuffer;
      capacity = perUnit;
    }
    terminate(callerBuffer, capacity, outUnit);
    report(0);
    return 0;
  }

  // The whole result, in its own buffer unless the source is it.
  const uint8_t *result = src;
  uint32_t resultBytes = bytes;
  uint8_t *work = nullptr;
  int rc = 0;
  bool swapSource = byteSwap && from == KindUCS2;
  // A UCS-2 copy is swapped once through swapSource; swapping its result as well would undo that.
  bool swapResult = byteSwap && to == KindUCS2 && !copy;
  // Only a copy into the caller's buffer without a swap can read straight from the source.
  if (!copy || swapSource || callerBuffer == nullptr) {
    // One extra unit leaves space for the terminator: 10 UCS-2 units to UTF-8 take 11 * 3 = 33
    // bytes, of which the converter is offered 32.
    size_t room = ((size_t)count + 1) * perUnit;
    work = (uint8_t *)ramAlloc(room);
    if (work == nullptr) return failConversion(BASE_ERR_NOT_CONVERTIBLE);
    if (copy) {
      memcpy(work, src, bytes);
      if (swapSource) swapUnits((uint16_t *)work, count);
    } else {
      const void *in = src;
      uint8_t *swapped = nullptr;
      if (swapSource) {
        // The source belongs to the caller and is const, so its units are swapped in a private
        // copy.
        swapped = (uint8_t *)ramAlloc(bytes);
        if (swapped == nullptr) {
          ramFree(work);
          return failConversion(BASE_ERR_NOT_CONVERTIBLE);
        }
        memcpy(swapped, src, bytes);
        swapUnits((uint16_t *)swapped, count);
        in = swapped;
      }
      int32_t written = 0;
      rc = convertText(from, to, in, count, work, (uint32_t)room - outUnit, &written, converter,
                       iana);
      ramFree(swapped);
      // *target and *targetLength have not been changed yet, so a failed conversion leaves them as
      // they came.
      if (rc != 0) {
        ramFree(work);
        return 1;
      }
      resultBytes = (uint32_t)written;
    }
    result = work;
    terminate(work + resultBytes, outUnit, outUnit);
  }

  if (callerBuffer == nullptr) {
    // The swap comes after the conversion, which writes host order. The terminator is zero and
    // needs no swap.
    if (swapResult) swapUnits((uint16_t *)work, resultBytes / 2);
    *target = work;
    report(resultBytes);
    return 0;
  }

  // Room for a terminator is set aside before the text: a buffer of 6 bytes takes 4 bytes of
  // UCS-2, and one no larger than the terminator takes no text.
  uint32_t room = capacity > outUnit ? capacity - outUnit : 0;
  uint32_t fit = wholeCharacters(to, result, resultBytes, room, converter, iana);
  // The regions may overlap, because result can still be the caller's source.
  memmove(callerBuffer, result, fit);
  // Swapping waits until the cut is made, since the surrogate test in wholeCharacters reads units
  // in host order.
  if (swapResult) swapUnits((uint16_t *)callerBuffer, fit / 2);
  if (capacity > fit) terminate(callerBuffer + fit, capacity - fit, outUnit);
  ramFree(work);
  if (fit < resultBytes) {
    // The form with an offset reports the bytes delivered by this call, and a truncated copy posts
    // nothing. The other form warns and reports the full length: 20 narrow bytes into a buffer of
    // 16 store 15 and a NUL, and report 20.
    if (offsetForm) {
      report(fit);
      if (!copy) checkOXreturn(VoConvertTruncated);
      return 0;
    }
    if (copy)
      postConversionError(BASE_ERR_TRUNCATED, CONV_MSG_COPY_TRUNCATED, ErrTypeWarning);
    else
      checkOXreturn(VoConvertTruncated);
  }
  report(resultBytes);
  return 0;
}

}  // namespace

int applyCodePage(InternalType sourceForm, const void *source, int32_t sourceLength,
                  InternalType targetForm, void **target, int32_t *targetLength,
                  const voUnicodeInfo &info, int fromApplication, int inUnits, int byteSwap,
                  CharacterConverter *converter, int32_t ianaCodePage) {
  return applyCodePageCore(sourceForm, source, sourceLength, targetForm, target, targetLength, 0,
                           false, info, fromApplication, inUnits, byteSwap, converter,
                           ianaCodePage);
}

// The offset is a byte position in the source. This overload also changes what is reported on
// truncation, even when the offset is 0.
int applyCodePage(InternalType sourceForm, const void *source, int32_t sourceLength,
                  InternalType targetForm, void **target, int32_t *targetLength, uint32_t offset,
                  const voUnicodeInfo &info, int fromApplication, int inUnits, int byteSwap,
                  CharacterConverter *converter, int32_t ianaCodePage) {
  return applyCodePageCore(sourceForm, source, sourceLength, targetForm, target, targetLength,
                           offset, true, info, fromApplication, inUnits, byteSwap, converter,
                           ianaCodePage);
}

// ------------------------------------------------------------ BaseConnection

CharacterConverter *BaseConnection::sharedConverter() {
  // Created on first use. The caller must hold the converter lock, as the callers here do;
  // otherwise two threads could each create one.
  if (converter != nullptr) return converter;
  CharacterConverter *c = new CharacterConverter();
  if (c == nullptr) return nullptr;
  // The member is set only after initialization succeeds, so a failed attempt leaves it null and
  // the next call tries again.
  if (c->initialize(kConverterCache) != 0) {
    delete c;
    return nullptr;
  }
  c->setSubstitutionMode(reportCodepageConversionErrors);
  converter = c;
  return c;
}

int BaseConnection::applyCodePage(InternalType sourceForm, const void *source, int32_t sourceLength,
                                  InternalType targetForm, void **target, int32_t *targetLength,
                                  const voUnicodeInfo &info, int fromApplication, int inUnits,
                                  int byteSwap) {
  // The converter keeps state between its calls: one user at a time.
  VoLockGuard hold(converterLock);
  CharacterConverter *c = sharedConverter();
  if (c == nullptr) return 1;
  // The leading :: is needed because the member functions of the same name hide the free ones.
  return ::applyCodePage(sourceForm, source, sourceLength, targetForm, target, targetLength, info,
                         fromApplication, inUnits, byteSwap, c, appCodePage);
}

int BaseConnection::applyCodePage(InternalType sourceForm, const void *source, int32_t sourceLength,
                                  InternalType targetForm, void **target, int32_t *targetLength,
                                  uint32_t offset, const voUnicodeInfo &info, int fromApplication,
                                  int inUnits, int byteSwap) {
  // Held until return, so the lock covers both the creation of the converter and the whole
  // conversion.
  VoLockGuard hold(converterLock);
  CharacterConverter *c = sharedConverter();
  if (c == nullptr) return 1;
  return ::applyCodePage(sourceForm, source, sourceLength, targetForm, target, targetLength, offset,
                         info, fromApplication, inUnits, byteSwap, c, appCodePage);
}

namespace {

// IANA numbers (MIBenum) of the narrow code pages that hold ASCII as it is:
// US-ASCII, ISO-8859-1 to -10, UTF-8, ISO-8859-13 to -16, windows-1250 to
// -1258.
struct IanaRange {
  int32_t first, last;
};
constexpr IanaRange kAsciiCodePages[] = {{3, 13}, {106, 106}, {109, 112}, {2250, 2258}};

// A code page outside the ranges gives false, which merely denies the shortcut for ASCII text.
bool keepsAscii(int32_t iana) {
  for (const IanaRange &r : kAsciiCodePages)
    if (iana >= r.first && iana <= r.last) return true;
  return false;
}

// A byte-oriented kind of text: narrow, or UTF-8.
bool byteKind(TextKind k) { return k == KindNarrow || k == KindUTF8; }

}  // namespace

// Looks at the forms and the code page, not at the text, and holds when one side is narrow and the
// other UTF-8. Code page 2252 between them gives true, while UCS-2 on either side or a byte swap
// gives false because the bytes would change.
bool baseTextPairKeepsAscii(BaseConnection *connection, InternalType sourceForm,
                            InternalType targetForm, const voUnicodeInfo &info, int fromApplication,
                            int byteSwap) {
  if (byteSwap) return false;
  TextKind conn = connectionKind(info.textType);
  TextKind app = applicationKind(fromApplication ? sourceForm : targetForm, info.appWideType);
  // The same kind on both sides is a copy, which drops trailing NULs.
  if (!byteKind(conn) || !byteKind(app) || conn == app) return false;
  return (conn != KindNarrow && app != KindNarrow) || keepsAscii(connection->getAppCodePage());
}

// Combines all bytes with OR and tests the top bits once at the end. Of 11 bytes, 8 go in as a
// word and 3 singly into the low byte, whose top bit is in the mask as well. Empty text gives
// true.
bool baseAsciiOnly(const void *text, uint32_t length) {
  // Eight bytes at a time: a byte of ASCII has its top bit clear.
  constexpr uint64_t kTopBits = 0x8080808080808080u;
  const uint8_t *p = (const uint8_t *)text;
  uint64_t seen = 0;
  uint32_t i = 0;
  for (; i + sizeof seen <= length; i += sizeof seen) {
    uint64_t word;
    // memcpy reads the word from any address, aligned or not.
    memcpy(&word, p + i, sizeof word);
    seen |= word;
  }
  for (; i < length; i++) seen |= p[i];
  return (seen & kTopBits) == 0;
}

// True means that conversion would give the same bytes. The test of the forms comes first, so the
// text is scanned only where the answer can be true.
bool baseTextUnchanged(BaseConnection *connection, InternalType sourceForm, const void *source,
                       uint32_t length, InternalType targetForm, const voUnicodeInfo &info,
                       int fromApplication, int byteSwap) {
  return source != nullptr &&
         baseTextPairKeepsAscii(connection, sourceForm, targetForm, info, fromApplication,
                                byteSwap) &&
         baseAsciiOnly(source, length);
}

// Gives the size in bytes of the character at offset, which must be the start of one. The result
// is at least 1, so a loop that steps by it moves forward even over malformed text.
uint32_t narrowCharSize(BaseConnection *connection, const char *text, uint32_t length,
                        uint32_t offset) {
  // Answered without the lock or the converter, which keeps ASCII text cheap.
  if (offset >= length || (uint8_t)text[offset] < kAsciiEnd) return 1;
  VoLockGuard hold(connection->getConverterLock());
  CharacterConverter *converter = connection->sharedConverter();
  UConverter *c = nullptr;
  if (converter == nullptr || converter->getHandle(connection->getAppCodePage(), &c) != 0 ||
      ucnv_getMaxCharSize(c) == 1)
    return 1;
  // A lead byte of a double-byte code page starts a character of its own,
  // whatever state the converter was left in.
  ucnv_resetToUnicode(c);
  const char *p = text + offset;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_getNextUChar(c, &p, text + length, &status);
  ucnv_resetToUnicode(c);
  // A character cut off by the end of the text makes ICU report an error, and its lead byte then
  // counts as 1. A complete double-byte character moves p by 2 and gives 2.
  return U_FAILURE(status) || p <= text + offset ? 1 : (uint32_t)(p - (text + offset));
}
