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
  Dl_info info;
  if (gModuleAnchor == nullptr || dladdr((void *)gModuleAnchor, &info) == 0 ||
      info.dli_fname == nullptr)
    return false;
  const char *slash = strrchr(info.dli_fname, '/');
  if (slash == nullptr || (size_t)(slash - info.dli_fname) >= size) return false;
  size_t n = (size_t)(slash - info.dli_fname);
  memcpy(dir, info.dli_fname, n);
  dir[n] = '\0';
  return true;
}

static bool isFile(const char *dir) {
  char path[2048];
  int n = snprintf(path, sizeof path, "%s/%s", dir, kConfigFile);
  if (n < 0 || (size_t)n >= sizeof path) return false;
  struct stat st;
  return stat(path, &st) == 0;
}

static int answer(char *buffer, size_t size, const char *a, const char *b, int step) {
  int n = snprintf(buffer, size, "%s%s", a, b);
  if (n < 0 || (size_t)n >= size) {
    if (size) buffer[0] = '\0';
    return BOS_BUNDLE_NONE;
  }
  return step;
}

int bosGetBundleDirectory(char *buffer, size_t size) {
  if (buffer == nullptr || size == 0) return BOS_BUNDLE_NONE;
  buffer[0] = '\0';
  const char *env = getenv("TARNW_ODBC_HOME");
  if (env != nullptr) return answer(buffer, size, env, "/Contents/MacOS", BOS_BUNDLE_FROM_ENV);
  char object[kPathRoom];
  bool anchored = objectDirectory(object, sizeof object);
  if (anchored && isFile(object)) return answer(buffer, size, object, "", BOS_BUNDLE_FROM_OBJECT);
  const char *home = getenv("HOME");
  if (home != nullptr) {
    char dir[2048];
    int n = snprintf(dir, sizeof dir, "%s/Library/ODBC/Tarnfield.bundle/Contents/MacOS", home);
    if (n > 0 && (size_t)n < sizeof dir && isFile(dir))
      return answer(buffer, size, dir, "", BOS_BUNDLE_FROM_HOME);
  }
  if (isFile(BOS_SYSTEM_BUNDLE_DIR))
    return answer(buffer, size, BOS_SYSTEM_BUNDLE_DIR, "", BOS_BUNDLE_SYSTEM);
  if (anchored) return answer(buffer, size, object, "", BOS_BUNDLE_FROM_OBJECT);
  return BOS_BUNDLE_NONE;
}
