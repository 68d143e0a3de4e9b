/* Portable C functions: case-insensitive comparison, trimming, a bounded
 * formatter, LIKE matching, 16-bit text helpers and a few conversions.
 * They keep no state, take no locks and report nothing.
 *
 * Wide texts here are arrays of 16-bit code units ending with a 0 unit (not
 * the platform's wchar_t). Case folding and character classes are ASCII-only,
 * whatever locale the host application set. */
#ifndef TARNW_RUNTIME_GLIB_H
#define TARNW_RUNTIME_GLIB_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t GLIB_WCHAR;

/* ASCII-folded comparison of signed bytes; exactly -1, 0 or 1. */
int GLIB_stricmp(const char *a, const char *b);
/* The same over at most n characters; 0 when n <= 0. */
int GLIB_strnicmp(const char *a, const char *b, int n);

/* Bounded formatter. size 0 writes nothing and gives 0; otherwise at most
 * size - 1 characters and a terminator are written and the result is the
 * count written, or -1 when the output did not fit or the format is invalid.
 * Not C99 snprintf: a backslash in the format is an escape of the format
 * itself (\\ \a \b \f \n \r \t \v); any other escaped character ends the
 * output with -1. Conversions: d i u o x X c s with flags - + 0 blank #,
 * width and precision (also '*'), 'h' (16-bit) and 'l' (long for integers,
 * 16-bit wide text or a code point for s and c, written as UTF-8), and
 * e E f g G in the C locale (width or precision above 128 gives -1). */
int GLIB_snprintf(char *buffer, size_t size, const char *format, ...);
int GLIB_vsnprintf(char *buffer, size_t size, const char *format, va_list args);

/* The C library's vsnprintf run in the C locale, whatever locale the host set
 * (the calling thread's locale is put back); the runtime's one way of printing
 * numbers through the C library. */
int GLIB_vsnprintf_CLocale(char *buffer, size_t size, const char *format, va_list args);

/* ctime_r's 24 characters without the line feed, cut to size - 1 and
 * terminated; returns the buffer. */
char *GLIB_ctime(time_t t, char *buffer, size_t size);

/* 1 when every character is an ASCII decimal digit (also for ""), else 0. */
int GLIB_AreDigits(const char *text);
/* Copies the leading run of source up to its first white-space character, its
 * end or n characters, and terminates destination (n + 1 bytes). */
char *GLIB_CopyNonBlanks(char *destination, const char *source, int n);

/* Flags of GLIB_strtrim. */
enum { GLIB_TRIM_LEADING = 1, GLIB_TRIM_TRAILING = 2, GLIB_TRIM_TAB = 4, GLIB_TRIM_NEWLINE = 8 };
/* Trims blanks (plus tabs with flag 4, line feeds and carriage returns with
 * flag 8) in place; the result carries no meaning. */
int GLIB_strtrim(char *text, int flags);
char *GLIB_strlwr(char *text);
char *GLIB_strupr(char *text);
char *GLIB_ExtSkipBlanks(const char *text);
/* atol of the text; *end after leading white space, signs and digits. */
long GLIB_strtol(const char *text, char **end);
/* seed = seed * 1103515245 + 12345; bits 16 to 30 of the new seed. */
int GLIB_rand(uint32_t *seed);

/* SQL LIKE: '%' any run, '_' any one character, '\' escapes the next pattern
 * character. 1 for a match, else 0. The Ex variant takes its three special
 * characters from set (any-run, any-one, escape) and can ignore ASCII case. */
int GLIB_ValueMatchesPattern(const char *pattern, const char *value);
int GLIB_ValueMatchesPatternEx(const char *pattern, const char *value, const char *set,
                               int ignoreCase);
int GLIB_ValueMatchesPatternW(const GLIB_WCHAR *pattern, const GLIB_WCHAR *value);

/* 16-bit wide texts, as their C library namesakes. */
size_t GLIB_wcslen(const GLIB_WCHAR *s);
GLIB_WCHAR *GLIB_wcscpy(GLIB_WCHAR *dest, const GLIB_WCHAR *src);
GLIB_WCHAR *GLIB_wcscat(GLIB_WCHAR *dest, const GLIB_WCHAR *src);
GLIB_WCHAR *GLIB_wcsncpy(GLIB_WCHAR *dest, const GLIB_WCHAR *src, size_t n);
GLIB_WCHAR *GLIB_wcsncat(GLIB_WCHAR *dest, const GLIB_WCHAR *src, size_t n);
GLIB_WCHAR *GLIB_wcschr(const GLIB_WCHAR *s, GLIB_WCHAR c);
GLIB_WCHAR *GLIB_wcsstr(const GLIB_WCHAR *haystack, const GLIB_WCHAR *needle);
/* -1, 0 or 1, units compared unsigned. */
int GLIB_wcscmp(const GLIB_WCHAR *a, const GLIB_WCHAR *b);
/* The difference of the units at the stop point (0 for n = 0). */
int GLIB_wcsncmp(const GLIB_WCHAR *a, const GLIB_WCHAR *b, size_t n);
int GLIB_wcsicmp(const GLIB_WCHAR *a, const GLIB_WCHAR *b);
int GLIB_wcsnicmp(const GLIB_WCHAR *a, const GLIB_WCHAR *b, size_t n);
GLIB_WCHAR *GLIB_wcslwr(GLIB_WCHAR *s);
GLIB_WCHAR *GLIB_wcsupr(GLIB_WCHAR *s);
/* atol of the low bytes of the first at most 20 units. */
long GLIB_wtoi(const GLIB_WCHAR *s);
/* A new wide text (malloc; the caller frees it with free) holding each byte
 * taken as a signed value (0xE9 becomes 0xFFE9); null for null or when memory
 * is short. */
GLIB_WCHAR *GLIB_strtowcs(const char *text);

#ifdef __cplusplus
}
#endif

#endif
