/*
 * Holds the process-wide settings and the one event source handle, and turns reports into event
 * log records. Both report functions return at once while the handle is null, so a source must be
 * registered before the first report counts.
 */
#include "cmdservice/qrreport.h"

#include <stdarg.h>
#include <string.h>

#include "cmdservice/quayrunmsg_ids.h"
#include "platform/win32/win32base.h"
#include "platform/win32/win32evlog.h"

QuayrunSettings QuayrunConfig = {"", "java", "", 0, 0, QR_MODE_RUN, 0, 0};
HANDLE QuayrunEventLog = nullptr;

namespace {
/* Room for a system text. */
const DWORD kSystemTextSize = 512;
const WORD kNoCategory = 0;
const WORD kSystemErrorStrings = 2;
}  // namespace

void QuayrunUseEventSource(const char *source) {
  HANDLE next = RegisterEventSourceA(nullptr, source);
  // The old handle is released only after the new registration. If that failed, null is stored and
  // later reports are dropped.
  if (QuayrunEventLog != nullptr) DeregisterEventSource(QuayrunEventLog);
  QuayrunEventLog = next;
}

void QuayrunReportEvent(WORD type, DWORD id, int count, ...) {
  if (QuayrunEventLog == nullptr) return;
  if (count > QR_MAX_STRINGS) count = QR_MAX_STRINGS;
  if (count < 0) count = 0;
  LPCSTR strings[QR_MAX_STRINGS];
  va_list args;
  va_start(args, count);
  for (int i = 0; i < count; i++) strings[i] = va_arg(args, LPCSTR);
  va_end(args);
  ReportEventA(QuayrunEventLog, type, kNoCategory, id, nullptr, (WORD)count, 0, strings, nullptr);
}

void QuayrunReportSystemError(WORD type, const char *call, DWORD code) {
  if (QuayrunEventLog == nullptr) return;
  char text[kSystemTextSize];
  // Without IGNORE_INSERTS, marks such as %1 in a system text would be expanded, but no arguments
  // are passed for them.
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     LANG_USER_DEFAULT, text, sizeof text, nullptr) == 0)
    return;
  LPCSTR strings[kSystemErrorStrings] = {call, text};
  ReportEventA(QuayrunEventLog, type, kNoCategory, QRMSG_SYSTEM_ERROR, nullptr, kSystemErrorStrings,
               sizeof code, strings, &code);
}
