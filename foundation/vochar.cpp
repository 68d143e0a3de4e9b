/*
 * Steps through byte strings one character at a time and classifies characters. Sizes come from
 * the lead byte for UTF-8 and from the C library's multibyte rule otherwise; the stepping,
 * last-character and comparison functions build on that size. The classifiers decode through the
 * current locale and pass the value to ICU, whatever the code-page type, so their answers follow
 * the process locale.
 */
#include "foundation/vochar.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/uchar.h>
#include <wchar.h>

// 2 when the locale's multibyte rule sees a double-byte character there.
static int localeCharSize(const char *p) {
  // A fresh state makes each call independent of earlier ones. At most two bytes are examined, and
  // an invalid, incomplete or zero byte counts as 1, so a walk always moves on.
  mbstate_t st;
  memset(&st, 0, sizeof st);
  return mbrlen(p, 2, &st) == 2 ? 2 : 1;
}

int voCharSize(const char *position, voCPType type) {
  unsigned char b = (unsigned char)*position;
  // Only the lead byte decides: E4 gives 3, while a continuation byte or a lead of F0 and above
  // gives 1, so a four-byte character takes four steps here.
  if (type == voCPUTF8) {
    if (b >= 0xC0 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    return 1;
  }
  return localeCharSize(position);
}

const char *voCharNext(const char *position, voCPType type) {
  return position + voCharSize(position, type);
}

uint32_t voCharNext(const char *text, uint32_t offset, voCPType type) {
  return offset + (uint32_t)voCharSize(text + offset, type);
}

static bool utf8Lead3(unsigned char b) { return b >= 0xC0 && b <= 0xEF; }

const char *voCharPrev(const char *start, const char *position, voCPType type) {
  if (position <= start) return start;
  if (type == voCPUTF8) {
    if (utf8Lead3((unsigned char)position[-1])) return position - 1;
    if (position - 2 >= start && utf8Lead3((unsigned char)position[-2])) return position - 2;
    if (position - 3 >= start && utf8Lead3((unsigned char)position[-3])) return position - 3;
    return position - 1;
  }
  const char *prev = position - localeCharSize(position);
  return prev < start ? start : prev;
}

uint32_t voCharPrev(const char *start, uint32_t offset, voCPType type) {
  return (uint32_t)(voCharPrev(start, start + offset, type) - start);
}

uint32_t voUCS2Length(const uint16_t *text) {
  uint32_t n = 0;
  if (text != nullptr)
    while (text[n] != 0) n++;
  return n;
}

uint32_t voCharLen(const char *text, voCPType type) {
  if (text == nullptr) return 0;
  if (type == voCPUCS2) {
    // Ends at a zero byte pair on an even offset, so 41 00 42 00 00 00 counts 2; a single zero
    // byte does not stop it.
    uint32_t n = 0;
    while (text[2 * n] != 0 || text[2 * n + 1] != 0) n++;
    return n;
  }
  uint32_t n = 0;
  for (const char *p = text; *p != '\0'; p = voCharNext(p, type)) n++;
  return n;
}

uint32_t voCharLen(const char *text, uint32_t length, voCPType type) {
  if (type == voCPUCS2) return length / 2;
  uint32_t n = 0;
  // A character cut off by length still counts: UTF-8 bytes E4 B8 with length 2 move off from 0 to
  // 3 and give 1.
  for (uint32_t off = 0; off < length; off = voCharNext(text, off, type)) n++;
  return n;
}

const char *voCharLast(const char *text, voCPType type) {
  const char *last = text;
  for (const char *p = text; *p != '\0'; p = voCharNext(p, type)) last = p;
  return last;
}

uint32_t voCharLast(const char *text, uint32_t length, voCPType type) {
  uint32_t last = 0;
  for (uint32_t off = 0; off < length; off = voCharNext(text, off, type)) last = off;
  return last;
}

int voCharEqual(const char *first, const char *second, voCPType type) {
  int n = voCharSize(first, type);
  if (n != voCharSize(second, type)) return 0;
  return memcmp(first, second, (size_t)n) == 0 ? 1 : 0;
}

int voCharEqual(const char *text1, uint32_t offset1, const char *text2, uint32_t offset2,
                voCPType type) {
  return voCharEqual(text1 + offset1, text2 + offset2, type);
}

// The character's value in the current locale; -1 when it does not decode.
static long decode(const char *position) {
  mbstate_t st;
  memset(&st, 0, sizeof st);
  wchar_t wc = 0;
  size_t n = mbrtowc(&wc, position, MB_CUR_MAX, &st);
  if (n == (size_t)-1 || n == (size_t)-2) return -1;
  return (long)((uint32_t)wc & 0xFFFF);
}

int voIsWhiteSpace(const char *position) {
  long c = decode(position);
  return c >= 0 && u_isspace((UChar32)c) ? 1 : 0;
}

int voIsWhiteSpace(const char *text, uint32_t offset) { return voIsWhiteSpace(text + offset); }

int voIsAlphaNumeric(const char *position, voCPType) {
  long c = decode(position);
  return c >= 0 && u_isalnum((UChar32)c) ? 1 : 0;
}

int voIsAlphaNumeric(const char *text, uint32_t offset, voCPType type) {
  return voIsAlphaNumeric(text + offset, type);
}

int voIsAlpha(const char *position, voCPType) {
  long c = decode(position);
  return c >= 0 && u_isalpha((UChar32)c) ? 1 : 0;
}

int voIsAlpha(const char *text, uint32_t offset, voCPType type) {
  return voIsAlpha(text + offset, type);
}

const char *voSkipBlanks(const char *text, voCPType type) {
  const char *p = text;
  while (*p != '\0' && voIsWhiteSpace(p)) p = voCharNext(p, type);
  return p;
}

uint32_t voUTF8CharLen(const char *text, uint32_t length) {
  uint32_t n = 0, off = 0;
  while (off < length) {
    unsigned char b = (unsigned char)text[off];
    uint32_t size = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // An incomplete last character is not counted, unlike in voCharLen: 61 E4 B8 with length 3
    // stops at off 1 and gives 1.
    if (off + size > length) break;
    off += size;
    n++;
  }
  return n;
}

int voIsLeadByte(const char *position) { return localeCharSize(position) == 2 ? 1 : 0; }

int voIsLeadByte(const char *text, uint32_t offset) { return voIsLeadByte(text + offset); }

// Walks from start because a trail byte can have the same value as a lead byte, so start must be a
// character boundary. With a two-byte character at start, position start + 1 gives 1 and start + 2
// gives 0.
int voIs2ndByte(const char *start, const char *position) {
  const char *p = start;
  while (p < position && *p != '\0') {
    int n = localeCharSize(p);
    if (p + n > position) return 1;
    p += n;
  }
  return 0;
}

int voStrSBCSChar(const char *start, const char *position, char byte) {
  if (*position != byte) return 0;
  // A matching byte may be the second half of a character. Under a Shift-JIS locale 83 5C is one
  // character, so a search for 5C at offset 1 ends with p at 2 and gives 0.
  const char *p = start;
  while (p < position && *p != '\0') p += localeCharSize(p);
  return p == position ? 1 : 0;
}

int iswspace(uint16_t c) { return u_isspace(c) ? 1 : 0; }
int iswalpha(uint16_t c) { return u_isalpha(c) ? 1 : 0; }
int iswalnum(uint16_t c) { return u_isalnum(c) ? 1 : 0; }
uint16_t towupper(uint16_t c) { return (uint16_t)u_toupper(c); }
uint16_t towlower(uint16_t c) { return (uint16_t)u_tolower(c); }

// Multibyte UTF-8 characters pass unchanged, as their bytes lie above 7F. With toNul false, zero
// bytes do not end the run.
static void mapCase(char *text, uint32_t length, bool upper, bool toNul) {
  if (text == nullptr) return;
  for (uint32_t i = 0; i < length && !(toNul && text[i] == '\0'); i++) {
    char c = text[i];
    if (upper && c >= 'a' && c <= 'z') text[i] = (char)(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') text[i] = (char)(c - 'A' + 'a');
  }
}

void strUpper(char *text) { mapCase(text, UINT32_MAX, true, true); }
void strUpper(char *text, uint32_t length) { mapCase(text, length, true, false); }
void strLower(char *text) { mapCase(text, UINT32_MAX, false, true); }
void strLower(char *text, uint32_t length) { mapCase(text, length, false, false); }
