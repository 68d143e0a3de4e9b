/*
 * Provides byte, string, alignment and counter helpers. The text functions walk forward by whole
 * characters, using the vo character functions, so that the second byte of a double-byte character
 * is not mistaken for a quote, blank or wildcard. Comparisons give exactly -1, 0 or 1.
 * Length-based versions hold the logic where a terminated version merely measures its text and
 * calls them. The counter and the two exchanges at the end take a global lock around each read and
 * write of shared data.
 */
#include "foundation/butil.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/mds.h"
#include "foundation/ramalloc.h"
#include "foundation/vostatic.h"

// memcmp, strcmp and strcoll promise only the sign of their result; this fixes the value for
// callers that compare with 1 or -1.
static int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Folds ASCII letters only and ignores the locale.
static unsigned char upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? (unsigned char)(c - 'a' + 'A') : c;
}

// ---------------------------------------------------------------- bytes

extern "C" void BUTMEMCP(void *target, const void *source, uint32_t count) {
  unsigned char *t = (unsigned char *)target;
  const unsigned char *s = (const unsigned char *)source;
  // Strictly ascending, which shows when the areas overlap: copying 3 bytes of "abcd" one place up
  // gives "aaaa".
  for (uint32_t i = 0; i < count; i++) t[i] = s[i];
}

extern "C" void BUTMMCPD(void *target, const void *source, uint32_t count) {
  unsigned char *t = (unsigned char *)target;
  const unsigned char *s = (const unsigned char *)source;
  // Descending, so a target that overlaps above its source receives the original bytes: copying 3
  // bytes of "abcd" one place up gives "aabc".
  while (count > 0) {
    count--;
    t[count] = s[count];
  }
}

extern "C" void BUTU8FIL(void *target, uint8_t byte, uint32_t count) {
  // With count 0 the pointer is not used and may be null.
  if (count) memset(target, byte, count);
}

extern "C" int BUTMMCMP(const void *first, const void *second, uint32_t count) {
  return count ? sign(memcmp(first, second, count)) : 0;
}

// Swaps through a fixed stack buffer, so no allocation can fail: 1200 bytes go as 512, 512 and
// 176. The two areas must not overlap.
extern "C" void BUTMMSWP(void *first, void *second, uint32_t count) {
  unsigned char buffer[512];
  unsigned char *a = (unsigned char *)first, *b = (unsigned char *)second;
  while (count > 0) {
    uint32_t n = count < sizeof buffer ? count : (uint32_t)sizeof buffer;
    memcpy(buffer, a, n);
    memmove(a, b, n);
    memcpy(b, buffer, n);
    a += n;
    b += n;
    count -= n;
  }
}

extern "C" void BUTSTCPY(char *target, const char *text) {
  // memmove allows text to lie inside target, for instance to remove leading characters. The
  // terminator is moved along.
  memmove(target, text, strlen(text) + 1);
}

extern "C" void BUTSTCAT(char *target, const char *text) { strcat(target, text); }

extern "C" uint32_t BUTSTLEN(const char *text) { return (uint32_t)strlen(text); }

extern "C" int BUTSTCMP(const char *first, const char *second) {
  return sign(strcmp(first, second));
}

// If no memory is available the array stays unchanged, and the caller is not told.
void butswap(void *array, uint16_t i, uint16_t j, uint16_t size) {
  void *temp = ramAllocZ(size);
  if (temp == nullptr) return;
  unsigned char *base = (unsigned char *)array;
  // The cast comes before the multiplication, because two 16-bit values are multiplied as int, and
  // 65535 * 65535 does not fit there. memmove below also covers i == j.
  memcpy(temp, base + (size_t)i * size, size);
  memmove(base + (size_t)i * size, base + (size_t)j * size, size);
  memcpy(base + (size_t)j * size, temp, size);
  ramFree(temp);
}

int memEqual(const void *first, const void *second, uint32_t count) {
  return count == 0 || memcmp(first, second, count) == 0 ? 1 : 0;
}

void memZero(void *target, uint32_t count) {
  if (count) memset(target, 0, count);
}

void memZero4Byte(void *target, uint32_t words) {
  // The count is in words of four bytes. It is widened first, as 0x40000000 * 4 would wrap to 0 in
  // 32 bits.
  if (words) memset(target, 0, (size_t)words * 4);
}

void memCopyAligned(void *target, const void *source, uint32_t count) {
  if (count) memcpy(target, source, count);
}

void fastMemCopy(void *target, const void *source, uint32_t count) {
  if (count) memcpy(target, source, count);
}

void memCopyHuge(void *target, const void *source, size_t count) {
  unsigned char *t = (unsigned char *)target;
  const unsigned char *s = (const unsigned char *)source;
  // Ascending like BUTMEMCP, but with a size_t count for areas beyond 4 GiB.
  for (size_t i = 0; i < count; i++) t[i] = s[i];
}

void memFillHuge(void *target, uint8_t byte, size_t count) {
  if (count) memset(target, byte, count);
}

int memCompareHuge(const void *first, const void *second, size_t count) {
  return count ? sign(memcmp(first, second, count)) : 0;
}

// Orders two 8-byte floating-point values stored with the most significant byte first, without
// converting them. The sign is the top bit of byte 0. The remaining bits grow with the magnitude,
// so the first differing byte decides.
int floatCompare(const void *first, const void *second) {
  const unsigned char *a = (const unsigned char *)first, *b = (const unsigned char *)second;
  bool negA = (a[0] & 0x80) != 0, negB = (b[0] & 0x80) != 0;
  if (negA != negB) return negA ? -1 : 1;
  for (int i = 0; i < 8; i++) {
    if (a[i] != b[i]) {
      int r = a[i] < b[i] ? -1 : 1;
      // For two negatives the larger magnitude is the smaller value. -1.0 starts with BF and -2.0
      // with C0: BF < C0 gives -1, turned into 1, so -1.0 is greater.
      return negA ? -r : r;
    }
  }
  return 0;
}

// Rounds up in place and also gives the result. boundary must be a power of two, as the mask
// relies on it; 0 leaves the value alone. 13 with 8: 13 + 7 = 20, low three bits cleared, 16. A
// value already aligned stays.
uint32_t alignOnByteBoundary(uint32_t &value, uint32_t boundary) {
  if (boundary) value = (value + boundary - 1) & ~(boundary - 1);
  return value;
}

uint16_t alignOnByteBoundary(uint16_t &value, uint32_t boundary) {
  // The result must fit 16 bits: with boundary 8 the highest usable value is 65528.
  if (boundary) value = (uint16_t)((value + boundary - 1) & ~(boundary - 1));
  return value;
}

void *alignOnByteBoundary(void *&value, uint32_t boundary) {
  if (boundary) {
    uintptr_t v = (uintptr_t)value;
    // boundary is widened before the complement. A 32-bit mask would be extended with zeros and
    // clear the upper half of a 64-bit pointer.
    value = (void *)((v + boundary - 1) & ~((uintptr_t)boundary - 1));
  }
  return value;
}

// Accepts even values up to 4096, including 0, which the functions above take as no alignment.
int verifyByteBoundary(uint16_t boundary) {
  if ((boundary & 1) || boundary > 4096) return 0;
  return 1;
}

// ---------------------------------------------------------------- compares

int strCompare(const char *a, uint32_t lenA, const char *b, uint32_t lenB) {
  // Only the common part is compared; if it is equal the shorter one comes first, so "ab" is less
  // than "abc". NUL bytes are ordinary data here.
  uint32_t n = lenA < lenB ? lenA : lenB;
  int r = BUTMMCMP(a, b, n);
  if (r != 0) return r;
  return lenA < lenB ? -1 : lenA > lenB ? 1 : 0;
}

// Case-insensitive walk of n bytes (NUL-terminated walk when n is unlimited).
static int compareCi(const unsigned char *p, const unsigned char *q, uint64_t n, bool nulEnds) {
  uint64_t i = 0;
  while (i < n) {
    // Both bytes of a double-byte character are compared unfolded, since the second may have the
    // value of an ASCII letter. Testing p is enough: if q differs at this byte, the loop returns
    // at once.
    if (voIsLeadByte((const char *)p + i)) {
      for (int k = 0; k < 2 && i < n; k++, i++)
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
      continue;
    }
    if (p[i] == q[i]) {
      // A NUL in just one string is a difference and is settled by the comparison below, so the
      // end needs testing only where the bytes are equal.
      if (nulEnds && p[i] == 0) return 0;
      i++;
      continue;
    }
    // The order is that of the upper-case letters: 'a' counts as 65 and so comes before '_' at 95,
    // although its own value is 97.
    unsigned char ua = upper(p[i]), ub = upper(q[i]);
    if (ua != ub) return ua < ub ? -1 : 1;
    i++;
  }
  return 0;
}

int strCompareCi(const char *a, uint32_t lenA, const char *b, uint32_t lenB) {
  uint32_t n = lenA < lenB ? lenA : lenB;
  int r = compareCi((const unsigned char *)a, (const unsigned char *)b, n, false);
  if (r != 0) return r;
  return lenA < lenB ? -1 : lenA > lenB ? 1 : 0;
}

int strCompareCi(const char *a, const char *b) {
  return compareCi((const unsigned char *)a, (const unsigned char *)b, UINT64_MAX, true);
}

int strEqualCi(const char *a, uint32_t lenA, const char *b, uint32_t lenB) {
  // Different lengths settle it without reading the text.
  return lenA == lenB && strCompareCi(a, lenA, b, lenB) == 0 ? 1 : 0;
}

int strEqualCi(const char *a, const char *b) { return strCompareCi(a, b) == 0 ? 1 : 0; }

int isCharEqual(const char *a, const char *b, int caseSensitive) {
  // A double-byte character must match in both bytes even when case is ignored. b[1] is read only
  // after the first bytes agreed.
  if (voIsLeadByte(a)) return a[0] == b[0] && a[1] == b[1] ? 1 : 0;
  if (a[0] == b[0]) return 1;
  return !caseSensitive && upper((unsigned char)a[0]) == upper((unsigned char)b[0]) ? 1 : 0;
}

// The order comes from the process's current LC_COLLATE locale, so it may change with setlocale.
int strCompareIntl(const char *a, const char *b) { return sign(strcoll(a, b)); }

// A NUL-terminated copy: on the stack up to 512 bytes, else from the heap.
namespace {
// strcoll needs terminated text, and this supplies it for counted text. text is null when the heap
// gave nothing, so users must test it. It may point into the object itself, so a copied TermCopy
// would refer to the other one's buffer.
struct TermCopy {
  char local[512];
  char *text = nullptr;
  bool heap = false;
  TermCopy(const char *bytes, uint32_t length) {
    // At most 511 bytes stay local, leaving one for the terminator.
    if (length < sizeof local) {
      memcpy(local, bytes, length);
      local[length] = '\0';
      text = local;
    } else {
      text = (char *)ramAlloc((size_t)length + 1);
      if (text != nullptr) {
        memcpy(text, bytes, length);
        text[length] = '\0';
        heap = true;
      }
    }
  }
  ~TermCopy() {
    if (heap) ramFree(text);
  }
};
}  // namespace

int strCompareIntl(const char *a, uint32_t lenA, const char *b, uint32_t lenB) {
  TermCopy ca(a, lenA), cb(b, lenB);
  // Without memory for a copy the plain byte order is used, so the order may differ from the
  // locale's but an answer is still given.
  if (ca.text == nullptr || cb.text == nullptr) return strCompare(a, lenA, b, lenB);
  return sign(strcoll(ca.text, cb.text));
}

// No folding happens here: how upper and lower case relate is left to the locale's collation.
int strCompareCiIntl(const char *a, const char *b) { return strCompareIntl(a, b); }

int strCompareCiIntl(const char *a, uint32_t lenA, const char *b, uint32_t lenB) {
  return strCompareIntl(a, lenA, b, lenB);
}

int strCompareWithMaxLength(const char *a, const char *b, uint32_t count) {
  return sign(strncmp(a, b, count));
}

// Compares as if the shorter text were filled up with blanks: "ab" equals "ab  ". Anything else in
// the rest makes the longer text the greater one, even a byte below the blank.
int strComparePad(const char *a, const char *b) {
  const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
  while (*p && *q) {
    if (*p != *q) return *p < *q ? -1 : 1;
    p++;
    q++;
  }
  for (; *p; p++)
    if (*p != ' ') return 1;
  for (; *q; q++)
    if (*q != ' ') return -1;
  return 0;
}

// ---------------------------------------------------------------- copies and quotes

void strCopy(char *target, uint32_t size, const char *text) {
  // size counts the terminator, and a longer text is cut by bytes. Mind the argument order: the
  // other strCopy takes the count last and needs count + 1 bytes.
  if (size == 0) return;
  uint32_t i = 0;
  for (; i + 1 < size && text[i] != '\0'; i++) target[i] = text[i];
  target[i] = '\0';
}

void strCopy(char *target, const char *bytes, uint32_t count) {
  if (count) memmove(target, bytes, count);
  target[count] = '\0';
}

// Puts quotes around the text and doubles each one inside: a"b becomes "a""b". target needs up to
// 2 * length + 3 bytes and must not overlap text. The result points at the terminator, so further
// text can be appended there.
char *strCopyQuoted(char *target, const char *text, uint32_t length, voCPType type, char quote) {
  char *t = target;
  *t++ = quote;
  uint32_t off = 0;
  while (off < length) {
    int n = voCharSize(text + off, type);
    // A last character whose bytes are not all within length is dropped.
    if (off + (uint32_t)n > length) break;
    // Only a single-byte character can be a quote; a byte of that value inside a longer character
    // is copied once.
    if (n == 1 && text[off] == quote) *t++ = quote;
    memcpy(t, text + off, (size_t)n);
    t += n;
    off += (uint32_t)n;
  }
  *t++ = quote;
  *t = '\0';
  return t;
}

char *strCopyQuoted(char *target, const char *text, voCPType type, char quote) {
  return strCopyQuoted(target, text, (uint32_t)strlen(text), type, quote);
}

char *strCatQuoted(char *target, const char *text, voCPType type, char quote) {
  return strCopyQuoted(target + strlen(target), text, type, quote);
}

// The first byte defines the quote, and the last byte is dropped without a check. 'it''s' has 7
// bytes, so end is 6; the pair at 3 and 4 gives one quote and the result is it's. Fewer than 2
// bytes give an empty string. Writing never overtakes reading, so target may equal quoted.
char *strCopyUnquoted(char *target, const char *quoted, uint32_t length) {
  char *t = target;
  if (length >= 2) {
    char q = quoted[0];
    uint32_t end = length - 1;
    uint32_t i = 1;
    while (i < end) {
      char c = quoted[i];
      *t++ = c;
      i += (c == q && i + 1 < end && quoted[i + 1] == q) ? 2 : 1;
    }
  }
  *t = '\0';
  return t;
}

char *strCopyUnquoted(char *target, const char *quoted) {
  return strCopyUnquoted(target, quoted, (uint32_t)strlen(quoted));
}

// Works in place and gives the new length without writing a terminator. The text changes only if
// it is quoted correctly throughout; otherwise the old length comes back. "a""b" with 6 bytes
// becomes a"b with 3, while "a"b" stays at 5.
uint32_t strRemoveQuotes(char *text, uint32_t length, char quote, voCPType type) {
  if (length <= 1) return length;
  uint32_t last = voCharLast(text, length, type);
  // The closing quote must be a whole character: if the last character starts earlier, the final
  // byte is only part of it.
  if (text[0] != quote || last != length - 1 || text[last] != quote) return length;
  if (length == 2) return 0;
  uint32_t end = length - 1;
  // Every inner quote must be doubled, and no pair may run into the closing one.
  for (uint32_t i = 1; i < end;) {
    if (text[i] == quote) {
      // In "a"" the inner quote at 2 would pair with the closing one at 3, so the text is left
      // alone.
      if (i + 1 >= end || text[i + 1] != quote) return length;
      i += 2;
    } else {
      i = voCharNext(text, i, type);
    }
  }
  // The first pass has proved every pair complete, so this one can skip two bytes per quote
  // without looking. j stays behind i, so no unread byte is overwritten.
  uint32_t j = 0;
  for (uint32_t i = 1; i < end;) {
    if (text[i] == quote) {
      text[j++] = quote;
      i += 2;
    } else {
      uint32_t next = voCharNext(text, i, type);
      if (next > end) next = end;
      while (i < next) text[j++] = text[i++];
    }
  }
  return j;
}

uint32_t strRemoveQuotes(char *text, char quote, voCPType type) {
  uint32_t length = (uint32_t)strlen(text);
  uint32_t n = strRemoveQuotes(text, length, quote, type);
  // An unchanged length means nothing was removed and the terminator is still in place.
  if (n != length) text[n] = '\0';
  return n;
}

// ---------------------------------------------------------------- searches

const char *strFind(const char *text, char byte, voCPType type) {
  // The walk ends at the terminator before comparing it, so searching for '\0' gives null.
  for (const char *p = text; *p != '\0'; p = voCharNext(p, type))
    if (*p == byte) return p;
  return nullptr;
}

const char *strFindAnsi(const char *text, char byte) {
  for (const char *p = text; *p != '\0'; p += voIsLeadByte(p) ? 2 : 1)
    if (*p == byte) return p;
  return nullptr;
}

const char *strFind(const char *text, uint32_t length, const char *part, uint32_t partLength,
                    voCPType type) {
  // An empty part is never found, unlike with strstr.
  if (partLength == 0 || partLength > length) return nullptr;
  // Matches are tested only where a character starts, so a part cannot match from the middle of a
  // double-byte character.
  for (uint32_t off = 0; off + partLength <= length; off = voCharNext(text, off, type))
    if (memcmp(text + off, part, partLength) == 0) return text + off;
  return nullptr;
}

const char *strFind(const char *text, const char *part, voCPType type) {
  return strFind(text, (uint32_t)strlen(text), part, (uint32_t)strlen(part), type);
}

const char *strFind(const char *text, char byte, char quote1, char quote2, char quote3,
                    voCPType type) {
  const char *p = text;
  while (*p != '\0') {
    char c = *p;
    // Tested before the quotes, so even a quote character can be searched for. In a'x,y',b a
    // search for the comma skips indexes 1 to 5 and finds the one at 6.
    if (c == byte) return p;
    // Any of the three quotes opens a section that only the same one closes. A doubled quote
    // closes and reopens it at once, so it needs no special case. Passing '\0' leaves a quote slot
    // unused.
    if (c != '\0' && (c == quote1 || c == quote2 || c == quote3)) {
      p = voCharNext(p, type);
      while (*p != '\0' && *p != c) p = voCharNext(p, type);
      // An unclosed quote hides the rest of the text, so nothing is found.
      if (*p == '\0') return nullptr;
    }
    p = voCharNext(p, type);
  }
  return nullptr;
}

const char *strFindReverse(const char *text, char byte, voCPType type) {
  // Remembers the latest match of a forward walk, because character boundaries cannot be told
  // reliably from the end.
  const char *found = nullptr;
  for (const char *p = text; *p != '\0'; p = voCharNext(p, type))
    if (*p == byte) found = p;
  return found;
}

const char *strFindCi(const char *text, uint32_t length, const char *part, uint32_t partLength,
                      voCPType type) {
  if (partLength == 0 || partLength > length) return nullptr;
  // Searches upper-cased copies, so the caller's text is not touched. Null may therefore also mean
  // that there was no memory.
  char *t = (char *)ramAlloc((size_t)length + 1);
  char *q = (char *)ramAlloc((size_t)partLength + 1);
  const char *result = nullptr;
  if (t != nullptr && q != nullptr) {
    memcpy(t, text, length);
    t[length] = '\0';
    memcpy(q, part, partLength);
    q[partLength] = '\0';
    strUpper(t, length);
    strUpper(q, partLength);
    const char *found = strFind(t, length, q, partLength, type);
    // Carries the offset in the copy over to the original, which relies on upper-casing in place
    // keeping every position.
    if (found != nullptr) result = text + (found - t);
  }
  ramFree(t);
  ramFree(q);
  return result;
}

const char *strFindCi(const char *text, uint32_t length, const char *part, voCPType type) {
  return strFindCi(text, length, part, (uint32_t)strlen(part), type);
}

const char *strFindCi(const char *text, const char *part, voCPType type) {
  return strFindCi(text, (uint32_t)strlen(text), part, (uint32_t)strlen(part), type);
}

// One of the given characters or in a chosen class.
static bool inSet(const char *c, int size, const char *chars, uint32_t classes) {
  // The classes cover single ASCII bytes only; a longer character can match only through chars.
  if (size == 1) {
    char b = *c;
    if ((classes & STR_CLASS_LOWER) && b >= 'a' && b <= 'z') return true;
    if ((classes & STR_CLASS_UPPER) && b >= 'A' && b <= 'Z') return true;
    if ((classes & STR_CLASS_DIGIT) && b >= '0' && b <= '9') return true;
  }
  if (chars == nullptr) return false;
  uint32_t n = (uint32_t)strlen(chars);
  for (uint32_t i = 0; i + (uint32_t)size <= n; i++)
    if (memcmp(chars + i, c, (size_t)size) == 0) return true;
  return false;
}

int strContains(const char *text, uint32_t length, const char *allowed, uint32_t classes,
                voCPType type) {
  // Every character must be in the set, so one outsider gives 0. An empty text gives 1, here and
  // in strDoesNotContain.
  for (uint32_t off = 0; off < length; off = voCharNext(text, off, type))
    if (!inSet(text + off, voCharSize(text + off, type), allowed, classes)) return 0;
  return 1;
}

int strDoesNotContain(const char *text, uint32_t length, const char *chars, uint32_t classes,
                      voCPType type) {
  for (uint32_t off = 0; off < length; off = voCharNext(text, off, type))
    if (inSet(text + off, voCharSize(text + off, type), chars, classes)) return 0;
  return 1;
}

// ---------------------------------------------------------------- LIKE

int strLike(const char *text, uint32_t tl, const char *pattern, uint32_t pl, char many, char one,
            char escape, int caseSensitive, int noTrim, voCPType type) {
  // Unless noTrim is set, trailing white space on either side is ignored, so "abc  " matches the
  // pattern "abc".
  if (!noTrim) {
    tl = strRightTrim(text, tl, type);
    pl = strRightTrim(pattern, pl, type);
  }
  // One pass with a single restart point instead of recursion. For "aab" and "%ab" with many '%':
  // the restart is pattern 1, text 0; 'a' matches, 'b' fails against the second 'a'; the restart
  // moves to text 1, where "ab" matches to the end.
  uint32_t ti = 0, pi = 0;
  bool haveBack = false;
  uint32_t backP = 0, backT = 0;
  while (ti < tl) {
    bool mismatch = false;
    if (pi >= pl) {
      mismatch = true;
    } else if (pattern[pi] == many) {
      // Takes a mixed run of both wildcards together: each single wildcard uses up one character,
      // repeated many wildcards add nothing. If the pattern ends here, the rest of the text is
      // covered and the match holds.
      for (;;) {
        while (pi < pl && pattern[pi] == many) pi++;
        if (pi >= pl) return 1;
        while (pi < pl && pattern[pi] == one && ti < tl) {
          ti = voCharNext(text, ti, type);
          pi++;
        }
        if (pi >= pl) return 1;
        if (pattern[pi] == many) continue;
        break;
      }
      // The text ran out while pattern is left; the check after the loop decides.
      if (ti >= tl) break;
      // Only the latest many wildcard is remembered. The parts before it matched as early as
      // possible, so moving them could not help.
      haveBack = true;
      backP = pi;
      backT = ti;
      continue;
    } else if (pattern[pi] == one) {
      ti = voCharNext(text, ti, type);
      pi++;
      continue;
    } else {
      // The character after the escape is compared literally, even if it is a wildcard. An escape
      // at the very end of the pattern matches nothing.
      if (escape != '\0' && pattern[pi] == escape) {
        pi++;
        if (pi >= pl) mismatch = true;
      }
      if (!mismatch) {
        int ps = voCharSize(pattern + pi, type), ts = voCharSize(text + ti, type);
        bool equal;
        // Double-byte characters must be identical and lie fully within both lengths; case is
        // ignored only for single bytes.
        if (ps > 1 || ts > 1)
          equal = ps == ts && pi + (uint32_t)ps <= pl && ti + (uint32_t)ts <= tl &&
                  memcmp(pattern + pi, text + ti, (size_t)ps) == 0;
        else
          equal = pattern[pi] == text[ti] || (!caseSensitive && upper((unsigned char)pattern[pi]) ==
                                                                    upper((unsigned char)text[ti]));
        if (equal) {
          pi += (uint32_t)ps;
          ti += (uint32_t)ts;
        } else {
          mismatch = true;
        }
      }
    }
    if (mismatch) {
      // Without a many wildcard there is nothing to stretch. Otherwise it takes in one more
      // character and the pattern resumes just after it.
      if (!haveBack) return 0;
      backT = voCharNext(text, backT, type);
      ti = backT;
      pi = backP;
    }
  }
  // With the text used up, only many wildcards may remain, as they match nothing too.
  for (; pi < pl; pi++)
    if (pattern[pi] != many) return 0;
  return 1;
}

int strLike(const char *text, const char *pattern, char many, char one, char escape,
            int caseSensitive, int noTrim, voCPType type) {
  return strLike(text, (uint32_t)strlen(text), pattern, (uint32_t)strlen(pattern), many, one,
                 escape, caseSensitive, noTrim, type);
}

// ---------------------------------------------------------------- trimming

static uint32_t trim(const char *text, uint32_t length, voCPType type, bool blanksOnly) {
  // Walks forward and records the end of the last character that is not white: "ab c  " gives 4,
  // all blanks give 0. Going backwards could take the second byte of a character for a blank.
  uint32_t end = 0;
  for (uint32_t off = 0; off < length;) {
    uint32_t next = voCharNext(text, off, type);
    bool white = blanksOnly ? text[off] == ' ' : voIsWhiteSpace(text + off) != 0;
    // A last character reaching past length is counted only up to it.
    if (!white) end = next > length ? length : next;
    off = next;
  }
  return end;
}

static char *trimInPlace(char *text, voCPType type, bool blanksOnly) {
  uint32_t n = trim(text, (uint32_t)strlen(text), type, blanksOnly);
  text[n] = '\0';
  // Points at the new terminator, ready for appending.
  return text + n;
}

uint32_t strRightTrim(const char *text, uint32_t length, voCPType type) {
  return trim(text, length, type, false);
}

char *strRightTrim(char *text, voCPType type) { return trimInPlace(text, type, false); }

uint32_t strRightTrimBlanks(const char *text, uint32_t length, voCPType type) {
  return trim(text, length, type, true);
}

char *strRightTrimBlanks(char *text, voCPType type) { return trimInPlace(text, type, true); }

// ---------------------------------------------------------------- counter and exchanges

uint16_t countDBLibInits(int increment) {
  // The lock spans reading and storing, so two callers cannot get the same count. The number
  // itself is kept in the pointer-sized task slot; it is not an address.
  DBLIB_LOCK.enter();
  uintptr_t count = (uintptr_t)mdsGetPerTaskData(PTD_DBLIB_INITS);
  uintptr_t result;
  if (increment) {
    // Counting up gives the old value, counting down the new one, so 0 marks both the first start
    // and the last end. Two ups give 0 and 1, two downs then give 1 and 0. A further down stays at
    // 0.
    result = count;
    count++;
  } else {
    if (count > 0) count--;
    result = count;
  }
  mdsSetPerTaskData(PTD_DBLIB_INITS, (void *)count);
  DBLIB_LOCK.leave();
  return (uint16_t)result;
}

intptr_t atomicTaskExchange(intptr_t *word, intptr_t value) {
  // Atomic only towards other callers of this function, as plain accesses to the word do not take
  // the lock. atomicThreadExchange uses a different lock, so one word should not be shared between
  // the two.
  ExchangeTaskLock.posix.wait();
  intptr_t old = *word;
  *word = value;
  ExchangeTaskLock.posix.post();
  return old;
}

intptr_t atomicThreadExchange(intptr_t *word, intptr_t value) {
  ExchangeThreadLock.enter();
  intptr_t old = *word;
  *word = value;
  ExchangeThreadLock.leave();
  return old;
}

void bsttest(void *) {}

void winCenterBox(void *) {}
