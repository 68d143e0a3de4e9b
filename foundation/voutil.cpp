/*
 * Collects small helpers for dialog texts, tokens, buffers, shared libraries, message output and
 * profile files. Dialog texts share a caller-owned bit set of accelerator keys: makeDialogText
 * looks for a free key and setAcceleratorKey records it. buttoken cuts one token per call and
 * moves the caller's cursor, while butxpand grows a buffer and keeps its cursor in step.
 * UtlLibCallMapper needs its name first, then initialize, then the entry points. The functions
 * with Windows names print to stdout, do nothing, or work through a VoIniFileCache made for that
 * one call.
 */
#include "foundation/voutil.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "foundation/bos.h"
#include "foundation/catstr.h"
#include "foundation/ramalloc.h"
#include "foundation/voerror.h"
#include "foundation/voini.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "runtime/glib.h"

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// Bytes of the character at p, never past the text's NUL.
size_t charBytes(const char *p, voCPType type) {
  if ((unsigned char)*p < 0x80) return 1;
  int n = voCharSize(p, type);
  // Counting at least one byte keeps scans advancing; the loop below ends a cut-off character at
  // the NUL.
  if (n < 1) n = 1;
  size_t i = 1;
  while (i < (size_t)n && p[i] != '\0') i++;
  return i;
}

bool keyUsed(const uint8_t *keys, char c) {
  // The set is 256 bits in 32 bytes and ignores ASCII case: 'F' becomes 'f', 102, which is byte
  // 12, bit 6.
  unsigned char k = (unsigned char)lower(c);
  return (keys[k / 8] & (1u << (k % 8))) != 0;
}

}  // namespace

int isTrueStr(const char *text) {
  if (text == nullptr) return 0;
  // The first characters decide, so "10" and "Tea" count as true and "yes" does not.
  if (text[0] == '1' || text[0] == 'T' || text[0] == 't') return 1;
  return GLIB_strnicmp(text, "ON", 2) == 0 ? 1 : 0;
}

void getMenuAccelerator(char *buffer) {
  if (buffer == nullptr) return;
  char text[512];
  winGetString(text, VOUTIL_MARKER_MESSAGE);
  // Without a catalogue text the look-up gives the number itself: no markers.
  if (strcmp(text, "21800") == 0) text[0] = '\0';
  memcpy(buffer, text, strlen(text) + 1);
}

char *findMenuAccelerator(char *label) {
  if (label == nullptr) return nullptr;
  char markers[512];
  getMenuAccelerator(markers);
  // Each character of the marker text is a marker of its own. Their order there decides, not their
  // place in the label.
  for (const char *m = markers; *m != '\0'; m++) {
    char *found = strchr(label, *m);
    if (found != nullptr) return found;
  }
  return nullptr;
}

uint8_t setAcceleratorKey(uint8_t *usedKeys, const char *label) {
  char *marker = findMenuAccelerator((char *)label);
  if (marker == nullptr || marker[1] == '\0') return 0;
  unsigned char k = (unsigned char)lower(marker[1]);
  usedKeys[k / 8] |= (uint8_t)(1u << (k % 8));
  // The result is the whole byte of the set, not the key: 'F' in an empty set gives 64.
  return usedKeys[k / 8];
}

uint8_t makeDialogText(uint8_t *usedKeys, char *text, const char *argument, size_t size) {
  if (text == nullptr || size == 0) return 0;
  char *work = (char *)ramAlloc(size);
  if (work == nullptr) return 0;
  // The format takes the argument for its first "%s"; it never reaches a
  // format function.
  size_t o = 0;
  bool used = false;
  for (const char *p = text; *p != '\0' && o + 1 < size;) {
    // Only the first "%s" is replaced, and the inserted text is not scanned again, so percent
    // signs in the argument stay. Without an argument no percent sign is special.
    if (argument != nullptr && p[0] == '%' && p[1] == 's' && !used) {
      for (const char *a = argument; *a != '\0' && o + 1 < size; a++) work[o++] = *a;
      used = true;
      p += 2;
    } else if (argument != nullptr && p[0] == '%' && p[1] == '%') {
      work[o++] = '%';
      p += 2;
    } else {
      work[o++] = *p++;
    }
  }
  work[o] = '\0';

  char markers[512];
  getMenuAccelerator(markers);
  if (markers[0] != '\0' && findMenuAccelerator(work) == nullptr && o + 1 < size) {
    size_t at = 0;
    bool found = false;
    // Takes the first character whose key is still free; if there is none, the marker goes to the
    // front.
    for (size_t i = 0; i < o; i++) {
      if (!isSpace(work[i]) && !keyUsed(usedKeys, work[i])) {
        at = i;
        found = true;
        break;
      }
    }
    if (!found) at = 0;
    // The tail moves with its NUL: for "Save" with 's' in use, at is 1 and 4 bytes move. The o + 1
    // < size test left room for the extra byte.
    memmove(work + at + 1, work + at, o - at + 1);
    work[at] = markers[0];
    o++;
  }
  memcpy(text, work, o + 1);
  ramFree(work);
  return setAcceleratorKey(usedKeys, text);
}

int buttoken(char *buffer, char **cursor, uint16_t flags, uint16_t size, voCPType type,
             uint16_t *tokenClass) {
  // Success gives 0 with the cursor behind the token; an error gives 1 and leaves the cursor
  // alone. At the end of the text the result is 0 with BUT_EMPTY.
  uint16_t mode = flags & BUT_MODE_MASK;
  if (tokenClass != nullptr) *tokenClass = BUT_EMPTY;
  if (buffer == nullptr || cursor == nullptr || *cursor == nullptr) return 1;
  char *p = *cursor;
  while (isSpace(*p)) p++;
  if (*p == '\0') {
    if (size > 0) buffer[0] = '\0';
    *cursor = p;
    return 0;
  }

  const char *start = p, *q = p;
  char c = *p;
  uint16_t cls;
  bool unterminated = false;
  bool names = mode == 2 || mode == 6;
  auto scanWord = [&](const char *r) {
    for (;;) {
      if (isAlnum(*r) || *r == '_') {
        r++;
      } else if ((unsigned char)*r >= 0x80) {
        r += charBytes(r, type);
      } else if (names && (*r == '#' || *r == '$')) {
        // The NUL test is needed because strchr also finds the terminator; without it a backslash
        // ending the text would carry the scan past the NUL.
        r++;
      } else if (names && *r == '\\' && r[1] != '\0' && strchr("*+-/", r[1]) != nullptr) {
        r += 2;
      } else if ((mode == 3 && *r == '.') || (mode == 4 && (*r == ':' || *r == '.'))) {
        r++;
      } else {
        return r;
      }
    }
  };

  if (mode == 1 && strchr(",()|", c) == nullptr) {
    cls = BUT_LIST_ITEM;
    bool inGrave = false;
    // Backquotes hide separators, so `a,b` is one item. One that is never closed runs to the end
    // of the text without an error.
    while (*q != '\0') {
      if (*q == '`') {
        inGrave = !inGrave;
      } else if (!inGrave &&
                 (*q == ' ' || (unsigned char)*q < 0x20 || strchr(",()|", *q) != nullptr)) {
        break;
      }
      q += charBytes(q, type);
    }
  } else if (c == '\'' || c == '"' || c == '`') {
    cls = BUT_QUOTED;
    q++;
    for (;;) {
      if (*q == '\0') {
        unterminated = true;
        break;
      }
      // A doubled delimiter does not end the token; both are copied, as are the outer ones.
      // Stepping by whole characters keeps a trail byte that equals the quote from ending it.
      if (*q == c) {
        if (q[1] == c) {
          q += 2;
          continue;
        }
        q++;
        break;
      }
      q += charBytes(q, type);
    }
  } else if (isDigit(c) || (c == '.' && isDigit(p[1]))) {
    bool dot = c == '.';
    q++;
    // Only one dot is taken: "1.2.3" gives "1.2" and, on the next call, ".3".
    while (isDigit(*q) || (*q == '.' && !dot)) {
      if (*q == '.') dot = true;
      q++;
    }
    cls = dot ? (uint16_t)BUT_DECIMAL : mode == 4 ? (uint16_t)4 : (uint16_t)BUT_NUMBER;
  } else if (isAlpha(c) || c == '_' || (unsigned char)c >= 0x80 || (names && c == '#') ||
             (mode == 3 && c == '.') || (mode == 4 && c == ':')) {
    // In modes 2 to 4 and 6 the mode number itself becomes the class of a word.
    cls = (mode >= 1 && mode <= 4) || mode == 6 ? mode : (uint16_t)BUT_WORD;
    q = scanWord((unsigned char)c >= 0x80 ? q + charBytes(q, type) : q + 1);
  } else if (c == '{') {
    cls = BUT_ESCAPE;
    const char *close = strchr(p, '}');
    if (close == nullptr) {
      unterminated = true;
      q = p + strlen(p);
    } else {
      q = close + 1;
    }
  } else if (c == '(' && p[1] == '+' && p[2] == ')') {
    cls = BUT_OUTER_JOIN;
    q += 3;
  } else if (c != '\0' && p[1] != '\0' &&
             (!strncmp(p, "||", 2) || !strncmp(p, "<=", 2) || !strncmp(p, "<>", 2) ||
              !strncmp(p, ">=", 2) || !strncmp(p, "!<", 2) || !strncmp(p, "!=", 2) ||
              !strncmp(p, "!>", 2) || !strncmp(p, "**", 2) || !strncmp(p, "*=", 2) ||
              !strncmp(p, "=*", 2))) {
    cls = BUT_OPERATOR2;
    q += 2;
  } else if (c == '?') {
    cls = BUT_PARAMETER;
    q++;
    while (isAlnum(*q) || *q == '_') q++;
  } else {
    cls = BUT_CHAR;
    q++;
  }

  size_t length = (size_t)(q - start);
  if (unterminated) {
    addError(VO_ERR_UNTERMINATED) << start;
    return 1;
  }
  bool upper = cls < BUT_NUMBER && !(flags & BUT_KEEP_CASE);
  size_t limit = size > 0 ? (size_t)size - 1 : 0;
  if (length > limit) {
    // The longest prefix that fits without splitting a character.
    size_t fit = 0;
    while (fit < length) {
      size_t n = charBytes(start + fit, type);
      if (fit + n > limit) break;
      fit += n;
    }
    // The buffer gets the first character, a NUL and, from byte 2, a pointer to the full copy,
    // stored with memcpy because that place may be unaligned. The caller has to free the copy.
    if ((flags & BUT_HEAP_LONG) && size >= 2 + sizeof(char *)) {
      char *copy = (char *)ramAlloc(length + 1);
      if (copy == nullptr) return 1;
      memcpy(copy, start, length);
      copy[length] = '\0';
      if (upper) strUpper(copy, (uint32_t)length);
      buffer[0] = copy[0];
      buffer[1] = '\0';
      memcpy(buffer + 2, &copy, sizeof copy);
    } else if ((flags & BUT_CUT_LONG) && size > 0) {
      // Only the copy is cut; the cursor still moves past the whole token.
      memcpy(buffer, start, fit);
      buffer[fit] = '\0';
      if (upper) strUpper(buffer, (uint32_t)fit);
    } else {
      char shownPart[256];
      snprintf(shownPart, sizeof shownPart, "%.*s", (int)(fit < 255 ? fit : 255), start);
      addError(VO_ERR_TOKEN_TOO_LONG) << shownPart;
      return 1;
    }
  } else {
    memcpy(buffer, start, length);
    buffer[length] = '\0';
    if (upper) strUpper(buffer, (uint32_t)length);
  }
  if (tokenClass != nullptr) *tokenClass = cls;
  *cursor = (char *)q;
  return 0;
}

int butxpand(char **buffer, char **cursor, uint16_t *capacity, uint32_t needed) {
  // Rounds to the next multiple of 512 above needed: 100 gives 512, and 512 gives 1024.
  uint32_t step = (needed & ~511u) + 512;
  if (*buffer == nullptr) {
    if (step > UINT16_MAX) {
      VoErrorKeeper::addMemoryError();
      return 1;
    }
    char *made = (char *)ramAlloc(step);
    if (made == nullptr) return 1;
    *buffer = made;
    *cursor = made;
    *capacity = (uint16_t)step;
    return 0;
  }
  // Kept as an offset because ramResize may move the buffer, which would leave the old cursor
  // dangling.
  size_t used = (size_t)(*cursor - *buffer);
  if (used + needed <= *capacity) return 0;
  uint32_t grown = (uint32_t)*capacity + step;
  // The capacity is a 16-bit value, so growth past 65535 is refused.
  if (grown > UINT16_MAX || used + needed > grown) {
    VoErrorKeeper::addMemoryError();
    return 1;
  }
  if (ramResize(buffer, grown) != 0) return 1;
  *cursor = *buffer + used;
  *capacity = (uint16_t)grown;
  return 0;
}

UtlLibCallMapper::UtlLibCallMapper(uint32_t highest)
    : entries(nullptr), highestIndex(highest), library(nullptr), loaded(0) {
  name[0] = '\0';
}

UtlLibCallMapper::~UtlLibCallMapper() {
  ramFree(entries);
  // Addresses taken from entries must not be called after this.
  if (library != nullptr) dlclose(library);
}

int UtlLibCallMapper::setDLLName(const char *text) {
  if (loaded || text == nullptr || strlen(text) > 1024) return 1;
  memcpy(name, text, strlen(text) + 1);
  return 0;
}

int UtlLibCallMapper::initialize() {
  if (loaded) return 1;
  // Each failure after the load closes the handle, and library and loaded are set only at the end,
  // so a failed call can be repeated.
  void *handle = bosLoadLibrary(name, 0);
  if (handle == nullptr) {
    addError(VO_ERR_LIBRARY_NOT_LOADED) << name;
    return 1;
  }
  if ((uint64_t)highestIndex + 1 > SIZE_MAX / sizeof(void *)) {
    dlclose(handle);
    VoErrorKeeper::addMemoryError();
    return 1;
  }
  // Indexes run from 0 to highestIndex inclusive, and an entry not yet set reads as null.
  entries = (void **)ramAllocZ(((size_t)highestIndex + 1) * sizeof(void *));
  if (entries == nullptr) {
    dlclose(handle);
    return 1;
  }
  library = handle;
  loaded = 1;
  return 0;
}

int UtlLibCallMapper::setDLLEntryPoint(const char *symbol, uint32_t index) {
  if (library == nullptr || index > highestIndex || symbol == nullptr) return 1;
  void *address = dlsym(library, symbol);
  if (address == nullptr) {
    addError(VO_ERR_ENTRY_NOT_FOUND) << symbol << name;
    return 1;
  }
  entries[index] = address;
  return 0;
}

// No answer is awaited: the result is 2 whatever the style. The caption is printed only with a
// nonzero style.
int MessageBox(void *, const char *text, const char *caption, uint32_t style) {
  if (caption != nullptr && style != 0)
    printf("%s:\n%s\n", caption, text != nullptr ? text : "");
  else
    printf("\n%s\n", text != nullptr ? text : "");
  fflush(stdout);
  return 2;
}

int guiMessageBox(void *window, const char *text, const char *caption, uint16_t style) {
  return MessageBox(window, text, caption, style);
}

// Nothing is written, so the caller's rectangle keeps its old contents.
void GetWindowRect(void *, void *) {}

int SetWindowPos(void *, void *, int, int, int, int, uint32_t) { return 0; }

int32_t GetPrivateProfileString(const char *section, const char *key, const char *defaultValue,
                                char *buffer, int32_t size, const char *fileName) {
  VoIniFileCache *cache = new VoIniFileCache(fileName, nullptr);
  if (cache == nullptr) {
    if (buffer == nullptr || size <= 0) return 0;
    // Cuts the default to size - 1 bytes and returns the stored length: "abcdef" with size 4 gives
    // "abc" and 3.
    snprintf(buffer, (size_t)size, "%s", defaultValue != nullptr ? defaultValue : "");
    return (int32_t)strlen(buffer);
  }
  int32_t n = cache->bosGetProfileString(section, key, defaultValue, buffer, size);
  delete cache;
  return n;
}

uint32_t GetPrivateProfileInt(const char *section, const char *key, uint32_t defaultValue,
                              const char *fileName) {
  VoIniFileCache *cache = new VoIniFileCache(fileName, nullptr);
  if (cache == nullptr) return defaultValue;
  uint32_t v = cache->bosGetProfileInt(section, key, defaultValue);
  delete cache;
  return v;
}

int WritePrivateProfileString(const char *section, const char *key, const char *value,
                              const char *fileName) {
  VoIniFileCache *cache = new VoIniFileCache(fileName, nullptr);
  if (cache == nullptr) return 0;
  int rc = cache->bosPutProfileString(section, key, value);
  delete cache;
  return rc;
}

void bossleep(uint16_t milliseconds) {
  if (milliseconds == 0) return;
  // 1500 becomes 1 second and 500000000 nanoseconds. After a signal the wait resumes with the time
  // left; another error ends it.
  struct timespec wait = {milliseconds / 1000, (long)(milliseconds % 1000) * 1000000L};
  struct timespec left;
  while (nanosleep(&wait, &left) != 0 && errno == EINTR) wait = left;
}
