/*
 * Answers profile-string and integer lookups from ini text held in memory, giving the caller's
 * default where nothing matches. The IniInitialize constructor reads one file into Buf and
 * BufSize; ucnvGetProfileString hands that text to ucnvNWGetProfileStringLimits, which finds the
 * header with getSection and then the key with getEntry, or lists the key names when the key is
 * null. Other ini text can enter at the ucnvNW functions and does not touch the shared pair. The
 * pair has no lock here, so lookups must not overlap construction or destruction of an
 * IniInitialize.
 */
#include "runtime/odbcini.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/glib.h"

char *Buf = nullptr;
int32_t BufSize = 0;

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The default cut to size - 1 characters (a null default is the empty text).
int32_t copyDefault(const char *defaultValue, char *buffer, int32_t size) {
  // The callers have ruled out a size below 1; with 0, size - 1 would turn into a huge unsigned
  // limit.
  size_t n = defaultValue != nullptr ? strlen(defaultValue) : 0;
  if (n > (size_t)size - 1) n = (size_t)size - 1;
  if (n > 0) memcpy(buffer, defaultValue, n);
  buffer[n] = '\0';
  return (int32_t)n;
}

// Past the next line feed before `end`, or `end`.
const char *nextLine(const char *p, const char *end) {
  const void *lf = memchr(p, '\n', (size_t)(end - p));
  return lf != nullptr ? (const char *)lf + 1 : end;
}

// Key names of a section body [p, end), each followed by a NUL, at most
// size - 1 bytes, then one more NUL; the bytes before that NUL.
int32_t listKeys(const char *p, const char *end, char *buffer, int32_t size) {
  // One byte stays reserved for the closing NUL. A body with the lines a=1 and b=2 and size 10
  // gives a, NUL, b, NUL and returns 4; with size 3 the limit is 2, so only a and its NUL fit and
  // 2 is returned.
  int32_t out = 0, limit = size - 1;
  while (p < end && out < limit) {
    if (*p == ';' || *p == '#') {
      p = nextLine(p, end);
      continue;
    }
    while (p < end && isBlank(*p)) p++;
    if (p >= end) break;
    if (*p == '\n') {
      p++;
      continue;
    }
    // The name runs up to the '=', into the next lines when this one has none.
    const char *name = p;
    const void *eq = memchr(p, '=', (size_t)(end - p));
    if (eq == nullptr) break;
    p = (const char *)eq;
    int32_t n = (int32_t)(p - name);
    if (n > limit - out) n = limit - out;
    memcpy(buffer + out, name, (size_t)n);
    out += n;
    if (out < limit) buffer[out++] = '\0';
    p = nextLine(p, end);
  }
  buffer[out] = '\0';
  return out;
}

}  // namespace

int32_t getSection(const char *text, int32_t textLength, const char *header,
                   const char **sectionStart, const char **sectionEnd, int32_t maxName) {
  if (text == nullptr || header == nullptr || textLength <= 0) return 1;
  size_t headerLength = strlen(header);
  if (headerLength > (size_t)(maxName < 0 ? 0 : maxName)) return 1;
  const char *end = text + strnlen(text, (size_t)textLength);
  for (const char *p = text; p < end; p = nextLine(p, end)) {
    if (*p != '[') continue;
    const void *close = memchr(p, ']', (size_t)(end - p));
    if (close == nullptr) return 1;  // no later header can be closed either
    const char *q = (const char *)close + 1;
    if ((size_t)(q - p) != headerLength || GLIB_strnicmp(p, header, (int)headerLength) != 0)
      continue;
    // Any later opening bracket ends the section, even one inside a value: after [a], the line
    // k=x[1] ends it just before [1].
    const void *next = memchr(q, '[', (size_t)(end - q));
    if (sectionStart != nullptr) *sectionStart = p;
    if (sectionEnd != nullptr) *sectionEnd = next != nullptr ? (const char *)next : end;
    return 0;
  }
  return 1;
}

// Needs NUL-terminated text, as no end is passed. The search starts at the first line feed after
// the cursor, so the header's own line is skipped, and it stops by itself at the next line that
// begins with an opening bracket.
int32_t getEntry(const char *key, const char **cursor, const char **valueStart,
                 const char **valueEnd, int32_t maxName) {
  if (key == nullptr || cursor == nullptr || *cursor == nullptr) return 1;
  size_t keyLength = strlen(key);
  if (keyLength > (size_t)(maxName < 0 ? 0 : maxName)) return 1;
  const char *p = *cursor;
  for (;;) {
    p = strchr(p, '\n');
    if (p == nullptr) return 1;
    while (*p == '\n') p++;
    while (isBlank(*p)) p++;
    if (*p == '\0') return 1;
    if (*p == ';' || *p == '#') continue;
    if (*p == '[') return 1;
    // The key ends at '=', a blank or a tab; a line without any runs on into
    // the following lines.
    const char *name = p;
    while (*p != '\0' && *p != '=' && !isBlank(*p)) p++;
    size_t n = (size_t)(p - name);
    // The lengths must match before the compare, so key ab does not match abc. All blanks and
    // equals signs after the name are skipped, so k = = v yields v; blanks at the end of the line
    // stay in the value.
    if (n == keyLength && GLIB_strnicmp(name, key, (int)n) == 0) {
      while (isBlank(*p) || *p == '=') p++;
      const char *v = p;
      while (*p != '\0' && *p != '\n') p++;
      if (valueStart != nullptr) *valueStart = v;
      if (valueEnd != nullptr) *valueEnd = p;
      *cursor = p;
      return 0;
    }
    if (*p == '\0') return 1;
  }
}

int32_t ucnvNWGetProfileStringLimits(const char *text, int32_t textSize, const char *section,
                                     const char *key, const char *defaultValue, char *buffer,
                                     int32_t size, int32_t maxName, int32_t maxValue) {
  if (buffer == nullptr || size <= 0) return 0;
  if (text == nullptr || textSize <= 0 || section == nullptr)
    return copyDefault(defaultValue, buffer, size);
  size_t sectionLength = strlen(section);
  // The two brackets count towards the limit: with 127, a section name may have up to 125
  // characters.
  if (sectionLength + 2 > (size_t)(maxName < 0 ? 0 : maxName))
    return copyDefault(defaultValue, buffer, size);
  char *header = (char *)malloc(sectionLength + 3);
  if (header == nullptr) return copyDefault(defaultValue, buffer, size);
  header[0] = '[';
  memcpy(header + 1, section, sectionLength);
  header[sectionLength + 1] = ']';
  header[sectionLength + 2] = '\0';
  const char *start = nullptr, *end = nullptr;
  // textSize includes the NUL, so the searched length is one less.
  int32_t found = getSection(text, textSize - 1, header, &start, &end, maxName);
  free(header);
  if (found != 0) return copyDefault(defaultValue, buffer, size);

  if (key == nullptr) {
    const char *body = nextLine(start, end);
    if (body >= end) return copyDefault(defaultValue, buffer, size);
    return listKeys(body, end, buffer, size);
  }

  const char *cursor = start, *v = nullptr, *vEnd = nullptr;
  if (getEntry(key, &cursor, &v, &vEnd, maxName) != 0 || vEnd == v)
    return copyDefault(defaultValue, buffer, size);
  size_t n = (size_t)(vEnd - v);
  // Both cuts apply: a value of 300 characters with maxValue 255 and size 100 is cut to 255, then
  // to 99. A negative maxValue sets no limit.
  if (maxValue >= 0 && n > (size_t)maxValue) n = (size_t)maxValue;
  if (n > (size_t)size - 1) n = (size_t)size - 1;
  memcpy(buffer, v, n);
  buffer[n] = '\0';
  return (int32_t)n;
}

int32_t ucnvNWGetProfileString(const char *text, int32_t textSize, const char *section,
                               const char *key, const char *defaultValue, char *buffer,
                               int32_t size) {
  return ucnvNWGetProfileStringLimits(text, textSize, section, key, defaultValue, buffer, size,
                                      UCNV_INI_MAX_NAME, UCNV_INI_MAX_VALUE);
}

int32_t ucnvGetProfileString(const char *section, const char *key, const char *defaultValue,
                             char *buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  if (Buf == nullptr) return copyDefault(defaultValue, buffer, size);
  return ucnvNWGetProfileString(Buf, BufSize, section, key, defaultValue, buffer, size);
}

// Uses "&" as the default to tell a missing entry from a present one, so a value that starts with
// & also gives defaultValue. Digits are read up to the first other character: 12ab gives 12, and a
// value without leading digits gives 0.
int32_t ucnvGetProfileInt(const char *section, const char *key, int32_t defaultValue) {
  char value[UCNV_INI_INT_BUFFER];
  ucnvGetProfileString(section, key, "&", value, sizeof value);
  if (value[0] == '&') return defaultValue;
  const char *p = value;
  while (isBlank(*p)) p++;
  bool negative = *p == '-';
  if (negative) p++;
  long long n = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    n = n * 10 + (*p - '0');
    // Beyond the 32-bit range the value counts as absent.
    if (n > (negative ? 2147483648LL : 2147483647LL)) return defaultValue;
  }
  return (int32_t)(negative ? -n : n);
}

// Replaces any text loaded before. Each early return leaves Buf null, which makes later lookups
// give their defaults.
IniInitialize::IniInitialize() {
  free(Buf);
  Buf = nullptr;
  BufSize = 0;
  char homePath[UCNV_INI_PATH_SIZE];
  const char *path = getenv("ODBCINI");
  if (path == nullptr) path = getenv("ODBC_INI");
  if (path == nullptr) {
    const char *home = getenv("HOME");
    if (home == nullptr) return;
    int n = snprintf(homePath, sizeof homePath, "%s/.odbc.ini", home);
    // A cut path could name a different file, so it is not used.
    if (n < 0 || (size_t)n >= sizeof homePath) return;
    path = homePath;
  }
  int fd;
  do fd = open(path, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  struct stat st;
  // The upper bound keeps got + 1 within int32_t for BufSize.
  if (fstat(fd, &st) != 0 || st.st_size < 0 || st.st_size >= INT32_MAX) {
    close(fd);
    return;
  }
  size_t size = (size_t)st.st_size;
  char *text = (char *)malloc(size + 1);
  if (text == nullptr) {
    close(fd);
    return;
  }
  size_t got = 0;
  while (got < size) {
    ssize_t r = read(fd, text + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      free(text);
      close(fd);
      return;
    }
    if (r == 0) break;
    got += (size_t)r;
  }
  close(fd);
  text[got] = '\0';
  Buf = text;
  BufSize = (int32_t)got + 1;
}

IniInitialize::~IniInitialize() {
  free(Buf);
  Buf = nullptr;
  BufSize = 0;
}
