/*
 * Reads the code-page name from the environment on each call and delivers it as it stands or as an
 * IANA name. The second path goes from name to MIBenum through IANACSOS_GetMibEnum, then to the
 * canonical name through IANACS_GetInfo.
 */
#include "runtime/ktrnnls.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/glib.h"
#include "runtime/ianacs.h"
#include "runtime/ianacsos.h"

namespace {

const char kDefaultCodePage[] = "ISO-8859-1";

const char *osCodePage() {
  const char *value = getenv("LC_TYPE");
  return value != nullptr ? value : kDefaultCodePage;
}

}  // namespace

int32_t KTRNNLS_GetOsCodePageName(char *buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 1;
  GLIB_snprintf(buffer, (size_t)size, "%s", osCodePage());
  return 0;
}

int32_t KTRNNLS_GetOsCodePageIanaName(char *buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 1;
  buffer[0] = '\0';
  const char *name = osCodePage();
  // Written first so that each early return below leaves this name as the answer.
  GLIB_snprintf(buffer, (size_t)size, "%s", name);
  int32_t mibEnum = -1;
  if (IANACSOS_GetMibEnum(name, &mibEnum) != 0) return 0;
  IANACS_Info info;
  if (IANACS_GetInfo(mibEnum, &info) != 0) return 0;
  size_t n = strlen(info.name);
  if (n + 1 > (size_t)size) return 1;
  memcpy(buffer, info.name, n + 1);
  return 0;
}
