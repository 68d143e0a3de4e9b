/*
 * Starts and stops the client core around the life of one start-up object and reports the driver's
 * identity. The TwlUxInit constructor turns the driver's directory into a catalogue path and a
 * configuration path and hands both to TqInit, and its destructor calls TqExit. The trace mask,
 * library name and version string do not depend on that object.
 */
#include "driver/twlinit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client/torval.h"
#include "foundation/bos.h"
#include "foundation/bosbase.h"
#include "foundation/catstr.h"
#include "foundation/mds.h"

const char TWL_INSTANCE_NAME[] = "oxtwl20";

namespace {
const char kLibrarySuffix[] = ".so";
const char kModuleBuildId[] = "000000";
}  // namespace

char gFileVersion[9];

void TwlUxInit::buildPaths(const char *directory, char catalogue[TWL_PATH_BUFFER],
                           char configuration[TWL_PATH_BUFFER]) {
  // "/opt/x/" and "/opt/x" both give "/opt/x/oxtwl20i.cat" and "/opt/x/oxtwl20.ini". An empty
  // directory takes the else branch; the length test keeps directory[n - 1] in range.
  size_t n = strlen(directory);
  if (n != 0 && directory[n - 1] == '/') {
    snprintf(catalogue, TWL_PATH_BUFFER - 1, "%s%si.cat", directory, TWL_INSTANCE_NAME);
    snprintf(configuration, TWL_PATH_BUFFER - 1, "%s%s.ini", directory, TWL_INSTANCE_NAME);
    printf("messagefile : %s", catalogue);
  } else {
    snprintf(catalogue, TWL_PATH_BUFFER - 1, "%s/%si.cat", directory, TWL_INSTANCE_NAME);
    snprintf(configuration, TWL_PATH_BUFFER - 1, "%s/%s.ini", directory, TWL_INSTANCE_NAME);
  }
}

TwlUxInit::TwlUxInit() {
  // Without TARNW_ODBC_HOME the driver directory is the one this object
  // was loaded from.
  bosSetModuleAnchor(&SQLLibMain);
  char directory[TWL_PATH_BUFFER];
  if (bosGetBundleDirectory(directory, sizeof directory) == BOS_BUNDLE_NONE) return;
  char catalogue[TWL_PATH_BUFFER], configuration[TWL_PATH_BUFFER];
  buildPaths(directory, catalogue, configuration);
  TqInitInfo info{catalogue, directory, configuration};
  TqInit(&info);
}

TwlUxInit::~TwlUxInit() { TqExit(); }

VoRunTimeDebug::VoRunTimeDebug() {
  if (!mdsIsTaskInit()) mdsPerTaskInit();
  unsigned long mask = 0;
  const char *text = bosGetEnv("VO_DEBUGGING");
  // Text that does not parse as hexadecimal leaves tracing at 0; "1f" gives 31.
  if (text == nullptr || sscanf(text, "%lx", &mask) != 1) mask = 0;
  BOS_RUNTIME_DEBUG = (uint32_t)mask;
}

void twlDllName(char *buffer, size_t size) {
  char name[TWL_PATH_BUFFER];
  snprintf(name, sizeof name, "%s", BVOHINST != nullptr ? BVOHINST : TWL_INSTANCE_NAME);
  // The strict comparison keeps one byte for the NUL.
  if (strlen(name) + strlen(kLibrarySuffix) < sizeof name) strcat(name, kLibrarySuffix);
  const char *slash = strrchr(name, '/');
  snprintf(buffer, size, "%s", slash != nullptr ? slash + 1 : name);
}

extern "C" {

void SQLLibMain(void) {}

const char *getFileVersionString(void) {
  printf("moduleBuildId:%s", kModuleBuildId);
  // Six characters and two dots make eight, so with the NUL they fill gFileVersion exactly.
  snprintf(gFileVersion, sizeof gFileVersion, "%c%c.%c%c.%c%c", kModuleBuildId[0],
           kModuleBuildId[1], kModuleBuildId[2], kModuleBuildId[3], kModuleBuildId[4],
           kModuleBuildId[5]);
  printf("gFileVersion:%s", gFileVersion);
  return gFileVersion;
}

}  // extern "C"
