/*
 * Finds the directory the driver runs from by trying candidates in a fixed order until one passes
 * a test. Both bosGetBundleDirectory overloads feed searchBundle, which differs between them in
 * the test and in two switches: whether the environment's directory is tested and whether an
 * untested last resort is allowed. The search can use the shared object's own directory only after
 * bosSetModuleAnchor has been called. The anchor and the trace mask are plain globals without a
 * lock.
 */
#include "foundation/bosbase.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

uint32_t BOS_RUNTIME_DEBUG = 0;

const char *const BOS_SYSTEM_BUNDLE_DIR = "/Library/ODBC/Tarnfield.bundle/Contents/MacOS";

static const char kConfigFile[] = "oxtwl20.ini";

static void (*gModuleAnchor)(void) = nullptr;

// Room for a directory path.
static const size_t kPathRoom = 2048;

pthread_t bosGetThreadID() { return pthread_self(); }

void bosSetModuleAnchor(void (*anchor)(void)) { gModuleAnchor = anchor; }

// The directory of the shared object that holds the anchor, into dir; false
// without an anchor, an object path or room.
static bool objectDirectory(char *dir, size_t size) {
  // dladdr maps the anchor's address back to the file it was loaded from, so the function must
  // live in the object whose directory is wanted.
  Dl_info info;
  if (gModuleAnchor == nullptr || dladdr((void *)gModuleAnchor, &info) == 0 ||
      info.dli_fname == nullptr)
    return false;
  const char *slash = strrchr(info.dli_fname, '/');
  // An equal length is refused too, because the terminator needs one more byte.
  if (slash == nullptr || (size_t)(slash - info.dli_fname) >= size) return false;
  size_t n = (size_t)(slash - info.dli_fname);
  memcpy(dir, info.dli_fname, n);
  dir[n] = '\0';
  return true;
}

// The test of the driver's own search: the directory holds "oxtwl20.ini".
static bool isFile(const char *dir, void *) {
  char path[2048];
  int n = snprintf(path, sizeof path, "%s/%s", dir, kConfigFile);
  if (n < 0 || (size_t)n >= sizeof path) return false;
  struct stat st;
  return stat(path, &st) == 0;
}

// Gives step only when the whole path fits. Otherwise the buffer is emptied, so a caller never
// gets a shortened path.
static int answer(char *buffer, size_t size, const char *a, const char *b, int step) {
  int n = snprintf(buffer, size, "%s%s", a, b);
  if (n < 0 || (size_t)n >= size) {
    if (size) buffer[0] = '\0';
    return BOS_BUNDLE_NONE;
  }
  return step;
}

static const char kDriverSubdirectory[] = "/Contents/MacOS";

// One rule with its test; `fallBack`: the anchor's object's directory when
// nothing passed, untested.
static int searchBundle(char *buffer, size_t size, BosBundleTest test, void *context, bool fallBack,
                        bool testEnv) {
  if (buffer == nullptr || size == 0) return BOS_BUNDLE_NONE;
  buffer[0] = '\0';
  // When this variable is set it settles the search: a path that is too long or fails its test
  // gives BOS_BUNDLE_NONE, and no other candidate is tried.
  const char *env = getenv("TARNW_ODBC_HOME");
  if (env != nullptr) {
    char dir[kPathRoom];
    int n = snprintf(dir, sizeof dir, "%s%s", env, kDriverSubdirectory);
    if (n < 0 || (size_t)n >= sizeof dir || (testEnv && !test(dir, context)))
      return BOS_BUNDLE_NONE;
    return answer(buffer, size, dir, "", BOS_BUNDLE_FROM_ENV);
  }
  char object[kPathRoom];
  // Kept for two uses: as a tested candidate now and as the untested fallback at the end.
  bool anchored = objectDirectory(object, sizeof object);
  if (anchored && test(object, context))
    return answer(buffer, size, object, "", BOS_BUNDLE_FROM_OBJECT);
  const char *home = getenv("HOME");
  if (home != nullptr) {
    char dir[2048];
    int n =
        snprintf(dir, sizeof dir, "%s/Library/ODBC/Tarnfield.bundle%s", home, kDriverSubdirectory);
    // A home path that does not fit is skipped, and the search goes on.
    if (n > 0 && (size_t)n < sizeof dir && test(dir, context))
      return answer(buffer, size, dir, "", BOS_BUNDLE_FROM_HOME);
  }
  if (test(BOS_SYSTEM_BUNDLE_DIR, context))
    return answer(buffer, size, BOS_SYSTEM_BUNDLE_DIR, "", BOS_BUNDLE_SYSTEM);
  if (anchored && fallBack) return answer(buffer, size, object, "", BOS_BUNDLE_FROM_OBJECT);
  return BOS_BUNDLE_NONE;
}

int bosGetBundleDirectory(char *buffer, size_t size) {
  // The environment's directory is taken untested, and the object's directory serves as last
  // resort.
  return searchBundle(buffer, size, isFile, nullptr, true, false);
}

int bosGetBundleDirectory(char *buffer, size_t size, BosBundleTest test, void *context) {
  if (test == nullptr) return bosGetBundleDirectory(buffer, size);
  // Every answer has passed the caller's test: no fallback, and the environment's directory is
  // tested too.
  return searchBundle(buffer, size, test, context, false, true);
}

bool bosBundleOfDriverDirectory(const char *driverDirectory, char *buffer, size_t size) {
  if (driverDirectory == nullptr || buffer == nullptr || size == 0) return false;
  size_t n = strlen(driverDirectory);
  // sizeof counts the terminator, so tail is 15. "/x/T.bundle/Contents/MacOS" has 26 characters,
  // of which 26 - 15 = 11 are copied, and the buffer needs 12 bytes. A final slash makes the
  // comparison fail.
  size_t tail = sizeof kDriverSubdirectory - 1;
  if (n < tail || strcmp(driverDirectory + n - tail, kDriverSubdirectory) != 0 || n - tail >= size)
    return false;
  memcpy(buffer, driverDirectory, n - tail);
  buffer[n - tail] = '\0';
  return true;
}
