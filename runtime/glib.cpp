/*
 * Implements ASCII-only text helpers, a bounded printf-style formatter and a LIKE matcher on plain
 * C strings and 16-bit texts. In the formatter, GLIB_vsnprintf walks the format and hands each
 * percent sign to formatConversion, which parses a Field, fetches the argument and passes both to
 * a type-specific writer. The writers share one Out, whose failed flag ends the run and turns the
 * result into -1. Floating-point values alone go on to the C library, under a temporarily switched
 * thread locale. Both LIKE forms run the same template, likeMatch. The only thing kept between
 * calls is the cached C locale object.
 */
#include "runtime/glib.h"

#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include "runtime/convlib.h"

namespace {

// ASCII-only folding, whatever locale the host application set.
inline int foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
inline int upperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }
// The sum is computed as int, hence the cast back to 16 bits. The narrow LIKE form folds through
// here too.
inline GLIB_WCHAR foldUnit(GLIB_WCHAR c) {
  return (c >= 'A' && c <= 'Z') ? (GLIB_WCHAR)(c + ('a' - 'A')) : c;
}

// Takes unsigned char, so callers must cast first. GLIB_strtrim does not use this set; it has a
// narrower one chosen by its flags.
inline bool isSpaceAscii(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool isDigitAscii(unsigned char c) { return c >= '0' && c <= '9'; }

// Folds first, then compares as signed bytes whatever the signedness of plain char. So '_' (95)
// sorts before 'A' (folded to 97), and byte 0xE9 counts as -23 and sorts before both.
inline int compareFolded(char a, char b) {
  signed char fa = (signed char)foldAscii((unsigned char)a);
  signed char fb = (signed char)foldAscii((unsigned char)b);
  return fa < fb ? -1 : (fa > fb ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Bounded formatter

// Largest width or precision handed to the C library for e, E, f, g, G.
const int kMaxFloatField = 128;
// Widths and precisions are clamped here while they are parsed; the output
// is bounded by the buffer anyway.
const int kFieldClamp = 1 << 30;

// Output of one formatting run: at most cap characters; the first one that
// does not fit stops the run.
struct Out {
  char *buf;
  // Excludes the terminator: GLIB_vsnprintf passes size - 1, so writing buffer[len] stays in
  // bounds even when the output is full.
  size_t cap;
  size_t len;
  // Sticky: nothing clears it during a run, and the format loop tests it before each step.
  bool failed;

  // Cannot wrap, because put, puts and the wide writers keep len at or below cap.
  size_t room() const { return cap - len; }
  bool put(char c) {
    if (len >= cap) {
      failed = true;
      return false;
    }
    buf[len++] = c;
    return true;
  }
  // Copies what fits before failing: with room for 3, "hello" leaves "hel" in the buffer and sets
  // failed.
  bool puts(const char *s, size_t n) {
    size_t take = n <= room() ? n : room();
    memcpy(buf + len, s, take);
    len += take;
    if (take < n) failed = true;
    return !failed;
  }
  // Stops at the first character that does not fit, so a huge width costs no more steps than the
  // room left. A count of zero or less writes nothing.
  bool fill(char c, long n) {
    for (long i = 0; i < n; i++)
      if (!put(c)) return false;
    return true;
  }
};

// The parsed form of one conversion. left and zero may both be set; formatInteger lets left win.
struct Field {
  bool left = false, plus = false, zero = false, space = false, alt = false;
  int width = 0;
  int precision = -1;  // -1: none
  bool shortArg = false, longArg = false;
};

// Writes blanks, sign or 0x prefix, zeros and digits in that order, or the blanks last when
// left-aligned. For "%#06x" with 255 the digits are "ff", the prefix "0x" and body 4, so pad is 2
// and the result is "0x00ff".
bool formatInteger(Out &out, const Field &field, unsigned long magnitude, bool negative,
                   char letter) {
  unsigned base = (letter == 'o') ? 8 : (letter == 'x' || letter == 'X') ? 16 : 10;
  const char *digitSet = (letter == 'X') ? "0123456789ABCDEF" : "0123456789abcdef";
  // Large enough for a 64-bit value in base 8, which takes 22 digits.
  char digits[32];
  int nd = 0;
  int minDigits = field.precision < 0 ? 1 : field.precision;
  // Zero with an explicit precision of 0 produces no digits, as in C.
  if (magnitude != 0 || minDigits > 0) {
    char rev[32];
    int n = 0;
    do {
      // Digits come out lowest first, so they are collected in rev and then copied backwards.
      rev[n++] = digitSet[magnitude % base];
      magnitude /= base;
    } while (magnitude != 0);
    while (n > 0) digits[nd++] = rev[--n];
  }
  // Keeps the 0x prefix off a zero value.
  bool isZero = nd == 0 || (nd == 1 && digits[0] == '0');
  // Zeros demanded by the precision: "%.5d" with 42 has nd 2, so 3 zeros give "00042".
  long zeros = minDigits > nd ? minDigits - nd : 0;
  // Octal always leads with a zero, unless the digits already do.
  if (letter == 'o' && zeros == 0 && (nd == 0 || digits[0] != '0')) zeros = 1;

  // Holds at most two characters and no terminator; np carries the length.
  char prefix[3];
  int np = 0;
  if (letter == 'd' || letter == 'i') {
    if (negative)
      prefix[np++] = '-';
    else if (field.plus)
      prefix[np++] = '+';
    else if (field.space)
      prefix[np++] = ' ';
  } else if ((letter == 'x' || letter == 'X') && field.alt && !isZero) {
    prefix[np++] = '0';
    prefix[np++] = letter;
  }

  long body = np + zeros + nd;
  long pad = field.width > body ? field.width - body : 0;
  if (field.left) {
    return out.puts(prefix, np) && out.fill('0', zeros) && out.puts(digits, nd) &&
           out.fill(' ', pad);
  }
  // An explicit precision switches the zero flag off, as in C: "%05.3d" with 7 gives two blanks
  // and "007".
  if (field.zero && field.precision < 0) {
    return out.puts(prefix, np) && out.fill('0', pad + zeros) && out.puts(digits, nd);
  }
  return out.fill(' ', pad) && out.puts(prefix, np) && out.fill('0', zeros) && out.puts(digits, nd);
}

bool formatNarrowString(Out &out, const Field &field, const char *s) {
  if (s == nullptr) s = "(null)";
  // With a precision, strnlen reads no further than that many bytes, so the text needs no
  // terminator within them.
  size_t n = field.precision < 0 ? strlen(s) : strnlen(s, (size_t)field.precision);
  long pad = field.width > (long)n ? field.width - (long)n : 0;
  if (!field.left && !out.fill(' ', pad)) return false;
  if (!out.puts(s, n)) return false;
  return !field.left || out.fill(' ', pad);
}

// A wide text as UTF-8, each unit taken as a code point; left out whole when
// it does not fit.
bool formatWideString(Out &out, const Field &field, const GLIB_WCHAR *s) {
  // The narrow path still applies the width and precision to the replacement text.
  if (s == nullptr) return formatNarrowString(out, field, "(null)");
  size_t units = 0, bytes = 0;
  // First pass: counts units and their UTF-8 bytes so that left padding can be written before the
  // text. The precision counts bytes and is tested before a unit is added, so no unit is split.
  for (; s[units] != 0; units++) {
    if (field.precision >= 0 && bytes >= (size_t)field.precision) break;
    bytes += (size_t)CONV_WCharToUTF8_BytesNeeded(s[units]);
  }
  long pad = field.width > (long)bytes ? field.width - (long)bytes : 0;
  if (!field.left && !out.fill(' ', pad)) return false;
  int32_t written = 0;
  // The size is checked first because the conversion writes straight into the output buffer. Left
  // padding already written stays there on failure.
  if (bytes > out.room() ||
      CONV_WChar16StrToUTF8(s, (int32_t)units, out.buf + out.len, (int32_t)bytes, &written) != 0) {
    out.failed = true;
    return false;
  }
  out.len += (size_t)written;
  return !field.left || out.fill(' ', pad);
}

// A code point as UTF-8 of 1 to 4 bytes; the output ends when it cannot be
// encoded or does not fit.
bool formatWideChar(Out &out, int codePoint) {
  int32_t written = 0;
  size_t room = out.room() < 4 ? out.room() : 4;
  // The negative test must come first, since the cast would turn -1 into 0xFFFFFFFF.
  if (codePoint < 0 || CONV_WCharToUTF8_BytesNeeded((uint32_t)codePoint) > 4 ||
      CONV_WCharToUTF8((uint32_t)codePoint, out.buf + out.len, (int32_t)room, &written) != 0) {
    out.failed = true;
    return false;
  }
  out.len += (size_t)written;
  return true;
}

// Turns a plain argument list into the va_list that GLIB_vsnprintf_CLocale needs.
int printC(char *buffer, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = GLIB_vsnprintf_CLocale(buffer, size, format, ap);
  va_end(ap);
  return n;
}

// Rebuilds the conversion as a small format string and lets the C library do the rounding. Larger
// fields are refused up front, which is what keeps the fixed text buffer sufficient.
bool formatDouble(Out &out, const Field &field, double value, char letter) {
  if (field.width > kMaxFloatField || field.precision > kMaxFloatField) {
    out.failed = true;
    return false;
  }
  // The longest case is a percent sign, five flags, "128.128", the letter and the terminator: 15
  // bytes.
  char fmt[32];
  int n = 0;
  fmt[n++] = '%';
  if (field.left) fmt[n++] = '-';
  if (field.plus) fmt[n++] = '+';
  if (field.zero) fmt[n++] = '0';
  if (field.space) fmt[n++] = ' ';
  if (field.alt) fmt[n++] = '#';
  if (field.precision >= 0)
    snprintf(fmt + n, sizeof fmt - (size_t)n, "%d.%d%c", field.width, field.precision, letter);
  else
    snprintf(fmt + n, sizeof fmt - (size_t)n, "%d%c", field.width, letter);
  // 1e308 in fixed notation with 128 decimals: about 440 characters.
  char text[640];
  int len = printC(text, sizeof text, fmt, value);
  // vsnprintf returns the length it needed, so a value of sizeof text or more means the text was
  // cut.
  if (len < 0 || (size_t)len >= sizeof text) {
    out.failed = true;
    return false;
  }
  return out.puts(text, (size_t)len);
}

// Parses decimal digits, clamped.
int parseNumber(const char *&f) {
  // Without digits the result is 0, so "%.f" means precision 0, not no precision.
  long v = 0;
  while (isDigitAscii((unsigned char)*f)) {
    v = v * 10 + (*f++ - '0');
    if (v > kFieldClamp) v = kFieldClamp;
  }
  return (int)v;
}

// One conversion after '%'; f points past the '%' and is advanced.
bool formatConversion(Out &out, const char *&f, va_list &ap) {
  Field field;
  // Flags may come in any order and repeat. A leading 0 is taken here, so "%08d" is the zero flag
  // followed by width 8.
  for (;; f++) {
    if (*f == '-')
      field.left = true;
    else if (*f == '+')
      field.plus = true;
    else if (*f == '0')
      field.zero = true;
    else if (*f == ' ')
      field.space = true;
    else if (*f == '#')
      field.alt = true;
    else
      break;
  }
  // Tested before the width is parsed, so only flags may stand between the two percent signs.
  if (*f == '%') {
    f++;
    return out.put('%');
  }
  if (*f == '*') {
    f++;
    int w = va_arg(ap, int);
    // A negative '*' width means left alignment, as in C. INT_MIN is singled out because its
    // negation does not fit an int.
    if (w < 0) {
      field.left = true;
      w = (w == INT_MIN) ? kFieldClamp : -w;
    }
    field.width = w > kFieldClamp ? kFieldClamp : w;
  } else {
    field.width = parseNumber(f);
  }
  if (*f == '.') {
    f++;
    if (*f == '*') {
      f++;
      int p = va_arg(ap, int);
      // A negative '*' precision counts as none given.
      field.precision = p < 0 ? -1 : (p > kFieldClamp ? kFieldClamp : p);
    } else {
      field.precision = parseNumber(f);
    }
  }
  // Only one length letter is taken. In "%lld" the second l becomes the conversion letter, which
  // is unknown and ends the run with -1.
  if (*f == 'h') {
    field.shortArg = true;
    f++;
  } else if (*f == 'l') {
    field.longArg = true;
    f++;
  }
  char letter = *f;
  // The format ended inside a conversion. Leaving before f advances keeps the caller from reading
  // past the terminator.
  if (letter == '\0') {
    out.failed = true;
    return false;
  }
  f++;
  switch (letter) {
    case 'd':
    case 'i': {
      // Shorts arrive promoted to int, so they are fetched as int and then cut to 16 bits: 65535
      // under "%hd" prints -1.
      long v;
      if (field.longArg)
        v = va_arg(ap, long);
      else if (field.shortArg)
        v = (int16_t)va_arg(ap, int);
      else
        v = va_arg(ap, int);
      // Negating in unsigned arithmetic also gives the right magnitude for LONG_MIN, whose
      // negation does not fit a long.
      unsigned long mag = v < 0 ? 0UL - (unsigned long)v : (unsigned long)v;
      return formatInteger(out, field, mag, v < 0, letter);
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      unsigned long v;
      if (field.longArg)
        v = va_arg(ap, unsigned long);
      else if (field.shortArg)
        v = (uint16_t)va_arg(ap, unsigned int);
      else
        v = va_arg(ap, unsigned int);
      return formatInteger(out, field, v, false, letter);
    }
    case 'c': {
      // A zero character is stored and counted like any other, so the returned length can exceed
      // strlen of the buffer.
      int c = va_arg(ap, int);
      if (field.longArg) return formatWideChar(out, c);
      return out.put((char)c);
    }
    case 's':
      if (field.longArg) return formatWideString(out, field, va_arg(ap, const GLIB_WCHAR *));
      return formatNarrowString(out, field, va_arg(ap, const char *));
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': return formatDouble(out, field, va_arg(ap, double), letter);
    // The type of the argument is unknown, so ap cannot be stepped past it and the run has to end.
    default: out.failed = true; return false;
  }
}

// Character written by a backslash escape of the format, or -1.
int escapeChar(char c) {
  switch (c) {
    case '\\': return '\\';
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    // Also covers the terminator after a lone backslash at the end, so the caller never steps
    // beyond the format.
    default: return -1;
  }
}

// ---------------------------------------------------------------------------
// LIKE matching, shared by the narrow and the 16-bit forms.

template <typename C>
struct LikeRules {
  // These are compared with pattern characters exactly; ignoreCase affects ordinary and escaped
  // characters only.
  C anyRun, anyOne, escape;
  bool ignoreCase;
  bool same(C p, C v) const {
    if (p == v) return true;
    if (!ignoreCase) return false;
    // The unsigned step keeps a byte such as 0xE9 from being sign-extended to 0xFFE9 where char is
    // signed.
    return foldUnit((GLIB_WCHAR)(std::make_unsigned_t<C>)p) ==
           foldUnit((GLIB_WCHAR)(std::make_unsigned_t<C>)v);
  }
};

// One pass with a single backtracking point: the pattern position after the
// last any-run and the value position it was tried at.
template <typename C>
int likeMatch(const C *p, const C *v, const LikeRules<C> &r) {
  // Matching "a%bc" against "abbc": after 'a' the run saves pattern "bc" and value position 1. 'b'
  // matches, 'c' fails on the second 'b', so the retry starts at position 2 and succeeds.
  const C *starP = nullptr;
  const C *starV = nullptr;
  while (*v != 0) {
    if (*p == r.anyRun) {
      // Collapse the run; any-one characters in it consume value characters.
      for (; *p == r.anyRun || *p == r.anyOne; p++) {
        if (*p == r.anyOne) {
          // Each any-one character in the run needs a value character of its own, so "%_" does not
          // match an empty value.
          if (*v == 0) return 0;
          v++;
        }
      }
      // A run at the end of the pattern accepts whatever is left of the value.
      if (*p == 0) return 1;
      // Only the latest run is remembered. Earlier ones took their shortest match, and lengthening
      // them could not help what follows.
      starP = p;
      starV = v;
      continue;
    }
    const C *next = nullptr;
    if (*p == 0) {
      // Pattern used up, value not.
    } else if (*p == r.escape) {
      if (p[1] != 0 && r.same(p[1], *v)) next = p + 2;  // an escape at the end matches nothing
    } else if (*p == r.anyOne || r.same(*p, *v)) {
      next = p + 1;
    }
    if (next != nullptr) {
      p = next;
      v++;
      continue;
    }
    // With no run seen so far there is nothing to retry, so the mismatch is final.
    if (starP == nullptr) return 0;
    p = starP;
    // Lets the run swallow one more value character and restarts the pattern just after it.
    v = ++starV;
  }
  while (*p == r.anyRun) p++;
  // The value is used up; what remains of the pattern may only have been any-runs.
  return *p == 0 ? 1 : 0;
}

}  // namespace

int GLIB_stricmp(const char *a, const char *b) {
  for (;; a++, b++) {
    int c = compareFolded(*a, *b);
    // When the folded bytes are equal and a has ended, b has ended as well.
    if (c != 0 || *a == '\0') return c;
  }
}

int GLIB_strnicmp(const char *a, const char *b, int n) {
  for (int i = 0; i < n; i++, a++, b++) {
    int c = compareFolded(*a, *b);
    if (c != 0 || *a == '\0') return c;
  }
  return 0;
}

int GLIB_vsnprintf(char *buffer, size_t size, const char *format, va_list args) {
  if (size == 0 || buffer == nullptr) return 0;
  Out out{buffer, size - 1, 0, false};
  va_list ap;
  // Works on a copy, leaving the caller's list untouched. The local variable is also needed for
  // the reference parameter: where va_list is an array type, the parameter args is only a pointer.
  va_copy(ap, args);
  const char *f = format ? format : "";
  while (*f != '\0' && !out.failed) {
    char c = *f++;
    if (c == '\\') {
      int e = escapeChar(*f);
      if (e < 0) {
        out.failed = true;
        break;
      }
      f++;
      out.put((char)e);
    } else if (c == '%') {
      formatConversion(out, f, ap);
    } else {
      out.put(c);
    }
  }
  va_end(ap);
  // Terminated on failure too, with the part that fitted: size 4 and "%d" of 12345 leave "123" and
  // return -1.
  buffer[out.len] = '\0';
  return out.failed ? -1 : (int)out.len;
}

int GLIB_vsnprintf_CLocale(char *buffer, size_t size, const char *format, va_list args) {
  // glibc hands out its built-in C locale object for "C": nothing to free.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  // uselocale affects the calling thread alone. If newlocale failed, the number is printed in
  // whatever locale is current.
  locale_t saved = cLocale ? uselocale(cLocale) : (locale_t)0;
  va_list ap;
  va_copy(ap, args);
  int n = vsnprintf(buffer, size, format, ap);
  va_end(ap);
  if (cLocale) uselocale(saved);
  return n;
}

int GLIB_snprintf(char *buffer, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = GLIB_vsnprintf(buffer, size, format, ap);
  va_end(ap);
  return n;
}

char *GLIB_ctime(time_t t, char *buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  char text[64];
  // ctime_r needs at least 26 bytes, so it writes to a local buffer and the caller's may be
  // shorter. A failed conversion yields an empty string.
  if (ctime_r(&t, text) == nullptr) text[0] = '\0';
  size_t n = strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
  if (n > size - 1) n = size - 1;
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  return buffer;
}

int GLIB_AreDigits(const char *text) {
  // Null gives 0, although an empty string gives 1.
  if (text == nullptr) return 0;
  for (; *text != '\0'; text++)
    if (!isDigitAscii((unsigned char)*text)) return 0;
  return 1;
}

char *GLIB_CopyNonBlanks(char *destination, const char *source, int n) {
  if (destination == nullptr || source == nullptr) return destination;
  // i ends at n or below, so the terminator falls within n + 1 bytes. An n of zero or less yields
  // an empty string.
  int i = 0;
  for (; i < n && source[i] != '\0' && !isSpaceAscii((unsigned char)source[i]); i++)
    destination[i] = source[i];
  destination[i] = '\0';
  return destination;
}

int GLIB_strtrim(char *text, int flags) {
  if (text == nullptr) return 0;
  auto removable = [flags](unsigned char c) {
    if (c == ' ') return true;
    if (c == '\t') return (flags & GLIB_TRIM_TAB) != 0;
    if (c == '\n' || c == '\r') return (flags & GLIB_TRIM_NEWLINE) != 0;
    return false;
  };
  // Trimming the end first empties an all-blank text, leaving nothing to move. With neither the
  // leading nor the trailing flag set, the tab and newline flags have no effect.
  if (flags & GLIB_TRIM_TRAILING) {
    size_t n = strlen(text);
    while (n > 0 && removable((unsigned char)text[n - 1])) text[--n] = '\0';
  }
  if (flags & GLIB_TRIM_LEADING) {
    size_t skip = 0;
    while (text[skip] != '\0' && removable((unsigned char)text[skip])) skip++;
    // Source and destination overlap, hence memmove; the extra byte carries the terminator along.
    if (skip > 0) memmove(text, text + skip, strlen(text + skip) + 1);
  }
  return 0;
}

char *GLIB_strlwr(char *text) {
  if (text == nullptr) return text;
  for (char *p = text; *p; p++) *p = (char)foldAscii((unsigned char)*p);
  return text;
}

char *GLIB_strupr(char *text) {
  if (text == nullptr) return text;
  for (char *p = text; *p; p++) *p = (char)upperAscii((unsigned char)*p);
  return text;
}

char *GLIB_ExtSkipBlanks(const char *text) {
  if (text == nullptr) return nullptr;
  while (isSpaceAscii((unsigned char)*text)) text++;
  // Points into the caller's text; no copy is made.
  return const_cast<char *>(text);
}

long GLIB_strtol(const char *text, char **end) {
  if (text == nullptr) {
    if (end) *end = nullptr;
    return 0;
  }
  // The end position comes from this scan, not from strtol: for "+-12x" the value is 0 while *end
  // points at 'x'. Without digits it still moves past blanks and signs.
  const char *p = text;
  while (isSpaceAscii((unsigned char)*p)) p++;
  while (*p == '+' || *p == '-') p++;
  while (isDigitAscii((unsigned char)*p)) p++;
  if (end) *end = const_cast<char *>(p);
  return strtol(text, nullptr, 10);
}

int GLIB_rand(uint32_t *seed) {
  if (seed == nullptr) return 0;
  *seed = *seed * 1103515245u + 12345u;
  // The sequence depends only on the caller's seed: seed 1 becomes 1103527590 and yields 16838.
  return (int)((*seed >> 16) & 0x7FFF);
}

int GLIB_ValueMatchesPattern(const char *pattern, const char *value) {
  return GLIB_ValueMatchesPatternEx(pattern, value, "%_\\", 0);
}

int GLIB_ValueMatchesPatternEx(const char *pattern, const char *value, const char *set,
                               int ignoreCase) {
  if (pattern == nullptr || value == nullptr) return 0;
  // A null or short set falls back to the standard characters; anything after the third is
  // ignored.
  if (set == nullptr || strlen(set) < 3) set = "%_\\";
  LikeRules<char> rules{set[0], set[1], set[2], ignoreCase != 0};
  return likeMatch(pattern, value, rules);
}

int GLIB_ValueMatchesPatternW(const GLIB_WCHAR *pattern, const GLIB_WCHAR *value) {
  if (pattern == nullptr || value == nullptr) return 0;
  LikeRules<GLIB_WCHAR> rules{'%', '_', '\\', false};
  return likeMatch(pattern, value, rules);
}

size_t GLIB_wcslen(const GLIB_WCHAR *s) {
  size_t n = 0;
  while (s[n] != 0) n++;
  return n;
}

GLIB_WCHAR *GLIB_wcscpy(GLIB_WCHAR *dest, const GLIB_WCHAR *src) {
  size_t i = 0;
  do {
    dest[i] = src[i];
  } while (src[i++] != 0);
  return dest;
}

GLIB_WCHAR *GLIB_wcscat(GLIB_WCHAR *dest, const GLIB_WCHAR *src) {
  GLIB_wcscpy(dest + GLIB_wcslen(dest), src);
  return dest;
}

GLIB_WCHAR *GLIB_wcsncpy(GLIB_WCHAR *dest, const GLIB_WCHAR *src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i] != 0; i++) dest[i] = src[i];
  // Fills the rest with zeros, but a source of n or more units leaves dest without a terminator.
  for (; i < n; i++) dest[i] = 0;
  return dest;
}

GLIB_WCHAR *GLIB_wcsncat(GLIB_WCHAR *dest, const GLIB_WCHAR *src, size_t n) {
  GLIB_WCHAR *d = dest + GLIB_wcslen(dest);
  size_t i = 0;
  for (; i < n && src[i] != 0; i++) d[i] = src[i];
  // A terminator is added even after n copied units, so dest needs room for its old length plus n
  // + 1 units.
  d[i] = 0;
  return dest;
}

GLIB_WCHAR *GLIB_wcschr(const GLIB_WCHAR *s, GLIB_WCHAR c) {
  for (;; s++) {
    // Tested before the end check, so searching for 0 finds the terminator.
    if (*s == c) return const_cast<GLIB_WCHAR *>(s);
    if (*s == 0) return nullptr;
  }
}

GLIB_WCHAR *GLIB_wcsstr(const GLIB_WCHAR *haystack, const GLIB_WCHAR *needle) {
  size_t n = GLIB_wcslen(needle);
  for (const GLIB_WCHAR *h = haystack;; h++) {
    // An empty needle matches at once and returns the haystack. The comparison stops at the first
    // difference, so it does not run past the haystack's terminator.
    if (GLIB_wcsncmp(h, needle, n) == 0) return const_cast<GLIB_WCHAR *>(h);
    if (*h == 0) return nullptr;
  }
}

int GLIB_wcscmp(const GLIB_WCHAR *a, const GLIB_WCHAR *b) {
  for (;; a++, b++) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (*a == 0) return 0;
  }
}

int GLIB_wcsncmp(const GLIB_WCHAR *a, const GLIB_WCHAR *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    // Both units are widened to int, so the difference cannot wrap.
    if (a[i] != b[i] || a[i] == 0) return (int)a[i] - (int)b[i];
  }
  return 0;
}

int GLIB_wcsnicmp(const GLIB_WCHAR *a, const GLIB_WCHAR *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int fa = foldUnit(a[i]), fb = foldUnit(b[i]);
    if (fa != fb || fa == 0) return fa - fb;
  }
  return 0;
}

int GLIB_wcsicmp(const GLIB_WCHAR *a, const GLIB_WCHAR *b) {
  // The largest size_t acts as no limit; the terminator ends the comparison.
  return GLIB_wcsnicmp(a, b, (size_t)-1);
}

GLIB_WCHAR *GLIB_wcslwr(GLIB_WCHAR *s) {
  for (GLIB_WCHAR *p = s; *p; p++) *p = foldUnit(*p);
  return s;
}

GLIB_WCHAR *GLIB_wcsupr(GLIB_WCHAR *s) {
  for (GLIB_WCHAR *p = s; *p; p++)
    if (*p >= 'a' && *p <= 'z') *p = (GLIB_WCHAR)(*p - ('a' - 'A'));
  return s;
}

long GLIB_wtoi(const GLIB_WCHAR *s) {
  if (s == nullptr) return 0;
  // Twenty characters hold the longest 64-bit decimal, a sign and 19 digits, plus the terminator.
  char text[21];
  int i = 0;
  for (; i < 20 && s[i] != 0; i++) text[i] = (char)(s[i] & 0xFF);
  text[i] = '\0';
  return strtol(text, nullptr, 10);
}

GLIB_WCHAR *GLIB_strtowcs(const char *text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text);
  GLIB_WCHAR *w = (GLIB_WCHAR *)malloc((n + 1) * sizeof(GLIB_WCHAR));
  if (w == nullptr) return nullptr;
  // Casting through signed char gives the same sign extension on platforms where plain char is
  // unsigned.
  for (size_t i = 0; i < n; i++) w[i] = (GLIB_WCHAR)(int16_t)(signed char)text[i];
  w[n] = 0;
  return w;
}
