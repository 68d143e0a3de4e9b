// Shared by the conversion library's units only (convlib.cpp, convdate.cpp,
// convpack.cpp): printing in the C locale, small character tests and the
// fitting of number texts.
#ifndef TARNW_RUNTIME_CONVINT_H
#define TARNW_RUNTIME_CONVINT_H

#include <locale.h>
#include <stddef.h>
#include <stdint.h>

#include "runtime/convlib.h"

namespace conv_internal {

// The C locale, whatever the host application set with setlocale.
locale_t cLocale();

// snprintf in the C locale; the calling thread's locale is put back.
int printC(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Longest text the number readers accept (the limit of the callers' texts).
const size_t kMaxNumberText = 999;

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The blank is the space; the flags add the tab and the line feed.
inline bool isBlank(char c, int32_t flags) {
  return c == ' ' || ((flags & CONV_TAB_IS_BLANK) && c == '\t') ||
         ((flags & CONV_LF_IS_BLANK) && c == '\n');
}

inline bool overlaps(const void *a, size_t la, const void *b, size_t lb) {
  uintptr_t pa = (uintptr_t)a, pb = (uintptr_t)b;
  return pa < pb + lb && pb < pa + la;
}

// Fits a cleaned number text (sign, integer digits, separator, fraction)
// into size bytes: copied when it fits, else fraction digits are cut (16)
// while the integer part fits, else 13 with the buffer untouched. intLen is
// the length of the sign and integer part.
int32_t fitNumber(char *buffer, const char *text, size_t len, size_t intLen, int32_t size);

}  // namespace conv_internal

#endif
