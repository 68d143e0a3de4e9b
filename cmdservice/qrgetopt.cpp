/*
 * Scans a command line one option per call. The place reached is kept in file-wide variables
 * between calls, so only one scan can run at a time and a second one needs GLIB_GetOptReset first.
 * One argument may yield several options, so the scan moves to the next argument only when the
 * current one has nothing but blanks left.
 */
#include "cmdservice/qrgetopt.h"

#include <string.h>

char *GLIB_OptArg = nullptr;

namespace {

const char kValueMark = ':';

int gIndex = 1;              // the argument being read
const char *gPos = nullptr;  // the next character of it; null before it is begun

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

const char *skipBlanks(const char *p) {
  while (isBlank(*p)) p++;
  return p;
}

const char *skipWord(const char *p) {
  while (*p != '\0' && !isBlank(*p)) p++;
  return p;
}

}  // namespace

void GLIB_GetOptReset(void) {
  gIndex = 1;
  gPos = nullptr;
  GLIB_OptArg = nullptr;
}

int GLIB_GetOpt(int argc, char *const *argv, const char *options) {
  GLIB_OptArg = nullptr;
  for (;;) {
    if (gIndex >= argc) return -1;
    bool atStart = gPos == nullptr;
    if (atStart) gPos = argv[gIndex];
    gPos = skipBlanks(gPos);
    if (*gPos == '\0') {
      gIndex++;
      gPos = nullptr;
      continue;
    }
    if (atStart && (strcmp(gPos, "-") == 0 || strcmp(gPos, "--") == 0)) {
      gIndex++;
      gPos = nullptr;
      return -1;
    }
    if (*gPos != '-' && *gPos != '/') {
      // Not an option: the options end here and the argument stays.
      if (!atStart) {
        gIndex++;
        gPos = nullptr;
      }
      return -1;
    }
    char letter = gPos[1];
    if (letter == '\0' || isBlank(letter)) {
      gPos++;
      return '?';
    }
    // The mark itself is ruled out first, since strchr would find it in options behind any letter
    // that takes a value.
    const char *found = letter != kValueMark ? strchr(options, letter) : nullptr;
    gPos += 2;
    if (found == nullptr) {
      gPos = skipWord(gPos);
      return '?';
    }
    if (found[1] != kValueMark) {
      gPos = skipWord(gPos);
      return letter;
    }
    const char *value = skipBlanks(gPos);
    if (*value == '\0') {
      // The value is the first non-blank text of the following arguments.
      int next = gIndex + 1;
      while (next < argc && *skipBlanks(argv[next]) == '\0') next++;
      if (next >= argc) {
        gIndex = argc;
        gPos = nullptr;
        return '?';
      }
      gIndex = next;
      value = skipBlanks(argv[next]);
    }
    GLIB_OptArg = const_cast<char *>(value);
    // Only the first word is passed over. With options "n:r" the single argument "-n svc -r" gives
    // 'n' with the value "svc -r", and the next call gives 'r'.
    gPos = skipWord(value);
    return letter;
  }
}
