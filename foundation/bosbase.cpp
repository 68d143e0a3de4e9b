#include "foundation/bosbase.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

uint32_t BOS_RUNTIME_DEBUG = 0;

const char *const BOS_SYSTEM_BUNDLE_DIR = "/Library/ODBC/Tarnfield.bundle/Contents/MacOS";

static const char kConfigFile[] = "oxtwl20.ini";

pthread_t bosGetThreadID() { return pthread_self(); }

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
  const char *home = getenv("HOME");
  if (home != nullptr) {
    char dir[2048];
    int n = snprintf(dir, sizeof dir, "%s/Library/ODBC/Tarnfield.bundle/Contents/MacOS", home);
    if (n > 0 && (size_t)n < sizeof dir && isFile(dir))
      return answer(buffer, size, dir, "", BOS_BUNDLE_FROM_HOME);
  }
  if (isFile(BOS_SYSTEM_BUNDLE_DIR)) return answer(buffer, size, BOS_SYSTEM_BUNDLE_DIR, "", BOS_BUNDLE_SYSTEM);
  return BOS_BUNDLE_NONE;
}
