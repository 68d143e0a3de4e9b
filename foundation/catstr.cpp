/*
 * Fetches message texts by number from X/Open catalogues and turns errno values into posted
 * diagnostics. LoadString builds the path, opens the catalogue, copies the text and closes it
 * again within one call, while OpenStrings, LoadStringFromOpenFile and CloseStrings split the same
 * work so that a caller can keep a catalogue open. Both ways fall back to the message number in
 * decimal. OpenStrings searches below InstallDirLocation, so bosSetInstallDir has to run before
 * it. Lookups in both ways are serialised by CritCatalog.
 */
#include "foundation/catstr.h"

#include <ctype.h>
#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/bosbase.h"
#include "foundation/voerror.h"
#include "foundation/voini.h"
#include "foundation/vostatic.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "messages/oxutili_mo_ids.h"

const char *BVOHINST = nullptr;

// Empty until bosSetInstallDir fills it; OpenStrings would then search from "/locale".
char InstallDirLocation[1025];

static const nl_catd kNoCatalogue = (nl_catd)-1;

// Copies at most size - 1 characters and a NUL (size 0: the whole text).
static int32_t copyOut(const char *text, char *buffer, uint32_t size) {
  size_t n = strlen(text);
  // Size 0 is tested first because size - 1 would wrap around in unsigned arithmetic. With size 5
  // the text "message" is cut to "mess" and 4 is returned, the length copied and not the full
  // length.
  if (size != 0 && n > size - 1) n = size - 1;
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  return (int32_t)n;
}

enum : size_t { kDirectoryRoom = 1025, kCataloguePathRoom = 2200 };

// The catalogue file of base in the driver directory; false when no
// directory exists (without HOME the system-wide directory serves even
// without the file). A path that does not fit leaves the buffer empty.
static bool cataloguePath(const char *base, char *path, size_t size) {
  char dir[kDirectoryRoom];
  int step = bosGetBundleDirectory(dir, sizeof dir);
  if (step == BOS_BUNDLE_NONE) {
    if (getenv("HOME") != nullptr) return false;
    snprintf(dir, sizeof dir, "%s", BOS_SYSTEM_BUNDLE_DIR);
  }
  size_t dl = strlen(dir);
  // The slash is added only where the directory lacks one: "/opt/drv" and "oxutil" give
  // "/opt/drv/oxutili.mo".
  int n = snprintf(path, size, "%s%s%si.mo", dir, dl && dir[dl - 1] == '/' ? "" : "/", base);
  // The result is still true here, so LoadString answers with the number instead of -1.
  if (n < 0 || (size_t)n >= size) path[0] = '\0';
  return true;
}

void CataloguePath(const char *base, char *buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  char path[kCataloguePathRoom];
  const char *name = base != nullptr ? base : "";
  if (!cataloguePath(name, path, sizeof path) || path[0] == '\0')
    snprintf(path, sizeof path, "%si.mo", name);
  snprintf(buffer, size, "%s", path);
}

// Nothing is posted while CritCatalog is held.
int32_t LoadString(const char *base, uint32_t number, char *buffer, uint32_t size) {
  // Sixteen bytes hold the ten digits of the largest 32-bit number and the NUL.
  char fallback[16];
  snprintf(fallback, sizeof fallback, "%u", number);
  if (buffer == nullptr) return -1;
  if (base == nullptr) return copyOut(fallback, buffer, size);
  char path[kCataloguePathRoom];
  if (!cataloguePath(base, path, sizeof path)) return -1;
  CritCatalog.enter();
  int32_t length;
  nl_catd cd = path[0] != '\0' ? catopen(path, 0) : kNoCatalogue;
  if (cd == kNoCatalogue) {
    length = copyOut(fallback, buffer, size);
  } else {
    // The text catgets returns belongs to the open catalogue, so it is copied out before catclose.
    // A missing message yields the fallback pointer, which takes the same path.
    length = copyOut(catgets(cd, 1, (int)number, fallback), buffer, size);
    catclose(cd);
  }
  CritCatalog.leave();
  return length;
}

// The buffer must hold 512 bytes. A missing driver directory gives 0 and leaves the buffer as it
// was, so a caller that reads it regardless should empty it first.
uint16_t winGetString(char *buffer, uint32_t number) {
  int32_t n = LoadString(BVOHINST, number, buffer, 512);
  return (uint16_t)(n < 0 ? 0 : n);
}

// The system text and the name go in place of the template's first two "%s";
// the rest is copied literally. The template never reaches a format function.
static void fillTemplate(char *out, size_t size, const char *pattern, const char *first,
                         const char *second) {
  // Output stops one short of size to keep room for the NUL, so size must be at least 1. The
  // pattern "%s (%s)" with "Disk error" and "a.dat" gives "Disk error (a.dat)". A "%s" inside an
  // inserted value is not expanded, since only the pattern is scanned.
  size_t o = 0;
  int used = 0;
  for (const char *p = pattern; *p != '\0' && o + 1 < size;) {
    if (used < 2 && p[0] == '%' && p[1] == 's') {
      for (const char *v = used == 0 ? first : second; *v != '\0' && o + 1 < size; v++)
        out[o++] = *v;
      used++;
      p += 2;
    } else {
      out[o++] = *p++;
    }
  }
  out[o] = '\0';
}

void bosMapError(int error, const char *name) {
  const char *param = name ? name : "";
  struct Row {
    int error;
    uint16_t number;
    bool withName;
  };
  // The last column says whether the message takes the name as a parameter; it must agree with the
  // catalogue text of that number.
  static const Row table[] = {
      {EPERM, VO_ERR_NOT_PERMITTED, true},
      {ENOENT, VO_ERR_NOT_FOUND, true},
      {EIO, VO_ERR_IO, true},
      {EBADF, VO_ERR_BAD_FD, false},
      {EDEADLK, VO_ERR_DEADLOCK, true},
      {ENOMEM, VO_ERR_OS_NO_MEMORY, false},
      {EACCES, VO_ERR_ACCESS, true},
      {EEXIST, VO_ERR_EXISTS, true},
      {EMFILE, VO_ERR_TOO_MANY_FILES, false},
      {ENOSPC, VO_ERR_NO_SPACE, true},
      {EROFS, VO_ERR_READ_ONLY_FS, true},
      {EAGAIN, VO_ERR_TRY_AGAIN, false},
      {ENOLCK, VO_ERR_NO_LOCKS, false},
  };
  for (const Row &row : table) {
    if (row.error == error) {
      VoError &e = addError(row.number);
      if (row.withName) e << param;
      return;
    }
  }
  VoError &e = addError(VO_ERR_IO);
  char system[256];
  // This is the GNU strerror_r, which may return a constant string and leave the array unused, so
  // only the returned pointer is read.
  const char *systemText = strerror_r(error, system, sizeof system);
  if (*param == '\0') {
    e.appendText(systemText);
    return;
  }
  char pattern[513];
  // LoadString leaves the buffer untouched when it returns -1, so it must already be a valid empty
  // string.
  pattern[0] = '\0';
  LoadString("oxutil", VO_UTIL_FILE_ERROR, pattern, sizeof pattern);
  char text[513];
  fillTemplate(text, sizeof text, pattern, systemText, param);
  e.appendText(text);
}

// The format goes straight to printf, so callers pass a literal with a single "%s".
static void trace(const char *format, const char *value) {
  if (BOS_RUNTIME_DEBUG & BOS_TRACE_CATALOGUE) printf(format, value ? value : "");
}

nl_catd OpenStrings(const char *base, const char *fileName) {
  const char *current = setlocale(LC_MESSAGES, nullptr);
  trace("OpenStrings: HINST=%s\n", base);
  trace("OpenStrings: Default LC_MESSAGES=%s\n", current);
  const char *language = nullptr;
  // "C" is the locale of a program that has not called setlocale, so the environment is asked
  // instead, LC_MESSAGES before LANG. With LC_MESSAGES unset and LANG "de_DE" the language is
  // "de_DE". Any other current locale wins over the environment.
  if (current != nullptr && strcmp(current, "C") == 0) {
    const char *v = getenv("LC_MESSAGES");
    if (v != nullptr && strcmp(v, "C") != 0) language = v;
    if (language == nullptr) {
      v = getenv("LANG");
      if (v != nullptr && strcmp(v, "C") != 0) language = v;
    }
  } else if (current != nullptr && *current != '\0') {
    language = current;
  }
  if (language == nullptr || *language == '\0') language = "en_US";
  trace("OpenStrings: Using LC_MESSAGES=%s\n", language);

  char file[1100];
  if (fileName != nullptr)
    snprintf(file, sizeof file, "%s", fileName);
  else
    snprintf(file, sizeof file, "%s.mo", base ? base : "");
  char path[2300];
  snprintf(path, sizeof path, "%s/locale/%s/LC_MESSAGES/%s", InstallDirLocation, language, file);
  nl_catd cd = catopen(path, 0);
  if (cd != kNoCatalogue) return cd;
  snprintf(path, sizeof path, "%s/locale/en_US/LC_MESSAGES/%s", InstallDirLocation, file);
  // May still be the failure value, which LoadStringFromOpenFile and CloseStrings both accept.
  return catopen(path, 0);
}

int32_t LoadStringFromOpenFile(nl_catd catalogue, uint32_t number, char *buffer, uint32_t size) {
  char fallback[16];
  snprintf(fallback, sizeof fallback, "%u", number);
  trace("LoadStringFromOpenFile: idResource=%s\n", fallback);
  // The lock covers the copy as well as the lookup, and is released before tracing.
  CritCatalog.enter();
  int32_t length =
      copyOut(catalogue == kNoCatalogue ? fallback : catgets(catalogue, 1, (int)number, fallback),
              buffer, size);
  CritCatalog.leave();
  trace("LoadStringFromOpenFile: Lookup returns: %s\n", buffer);
  return length;
}

void CloseStrings(nl_catd catalogue) {
  if (catalogue != kNoCatalogue) catclose(catalogue);
}

// Without a directory the value is entry "InstallDir" of section "ODBC" of
// "odbc.ini". Trailing white space (never the first character) and one final
// "/" are dropped.
int bosSetInstallDir(const char *directory) {
  if (directory == nullptr)
    voGetProfileString("ODBC", "InstallDir", "", InstallDirLocation, sizeof InstallDirLocation,
                       "odbc.ini");
  else
    snprintf(InstallDirLocation, sizeof InstallDirLocation, "%s", directory);
  // Trimming white space comes first so that a slash before it is found: "/opt/drv/ " becomes
  // "/opt/drv". A lone "/" becomes empty, which still works because OpenStrings puts its own "/"
  // after the directory.
  size_t n = strlen(InstallDirLocation);
  while (n > 1 && isspace((unsigned char)InstallDirLocation[n - 1])) InstallDirLocation[--n] = '\0';
  if (n > 0 && InstallDirLocation[n - 1] == '/') InstallDirLocation[--n] = '\0';
  return 0;
}
