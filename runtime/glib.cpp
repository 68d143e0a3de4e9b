#include "runtime/glib.h"

namespace {

// ASCII-only folding, whatever locale the host application set.
inline int foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

inline int compareFolded(char a, char b) {
  signed char fa = (signed char)foldAscii((unsigned char)a);
  signed char fb = (signed char)foldAscii((unsigned char)b);
  return fa < fb ? -1 : (fa > fb ? 1 : 0);
}

}  // namespace

int GLIB_stricmp(const char *a, const char *b) {
  for (;; a++, b++) {
    int c = compareFolded(*a, *b);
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
