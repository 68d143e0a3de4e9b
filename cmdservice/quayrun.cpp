// quayrun: installs (-c), removes (-d) and runs (no mode option; -m in the
// console) a service that starts, supervises and stops the proxy server's
// start and stop commands. Every report goes to the event log.
#include <string.h>

#include "cmdservice/qrgetopt.h"
#include "cmdservice/qrinstall.h"
#include "cmdservice/qrreport.h"
#include "cmdservice/qrservice.h"
#include "cmdservice/quayrunmsg_ids.h"
#include "platform/win32/win32evlog.h"
#include "platform/win32/win32svc.h"
#include "runtime/glib.h"

namespace {

const char kOptions[] = "s:t:l:v:p:rmcd";
const int kExitOk = 0;
const int kExitFailed = 1;

int fail(DWORD id, int count = 0, const char *first = nullptr, const char *second = nullptr) {
  QuayrunReportEvent(EVENTLOG_ERROR_TYPE, id, count, first, second);
  return kExitFailed;
}

/* The value of -t or -l read as a decimal number (text up to 260). */
long numberOf(const char *value) {
  char text[QR_MAX_NUMBER_TEXT + 1];
  GLIB_CopyNonBlanks(text, value, QR_MAX_NUMBER_TEXT);
  return GLIB_strtol(text, nullptr);
}

int chooseMode(int mode) {
  if (QuayrunConfig.mode != QR_MODE_RUN) return fail(QRMSG_CREATE_AND_DELETE);
  QuayrunConfig.mode = mode;
  return kExitOk;
}

/* Reads the options into QuayrunConfig; the exit code of a bad line. */
int readOptions(int argc, char **argv) {
  int option;
  while ((option = GLIB_GetOpt(argc, argv, kOptions)) != -1) {
    const char *value = GLIB_OptArg;
    switch (option) {
      case 's':
        if (strlen(value) > QR_MAX_NAME) return fail(QRMSG_NAME_TOO_LONG);
        GLIB_CopyNonBlanks(QuayrunConfig.serviceName, value, QR_MAX_NAME);
        break;
      case 'v':
        if (strlen(value) > QR_MAX_VM) return fail(QRMSG_VALUE_TOO_LONG, 2, "v", value);
        GLIB_CopyNonBlanks(QuayrunConfig.virtualMachine, value, QR_MAX_VM);
        break;
      case 'p':
        if (strlen(value) > QR_MAX_CLASSPATH) return fail(QRMSG_VALUE_TOO_LONG, 2, "p", value);
        GLIB_CopyNonBlanks(QuayrunConfig.classPath, value, QR_MAX_CLASSPATH);
        break;
      case 't': QuayrunConfig.t = numberOf(value); break;
      case 'l': QuayrunConfig.l = numberOf(value); break;
      case 'r': QuayrunConfig.reduceSignals = !QuayrunConfig.reduceSignals; break;
      case 'm': QuayrunConfig.consoleMode = !QuayrunConfig.consoleMode; break;
      case 'c':
        if (chooseMode(QR_MODE_CREATE) != kExitOk) return kExitFailed;
        break;
      case 'd':
        if (chooseMode(QR_MODE_DELETE) != kExitOk) return kExitFailed;
        break;
      default: return fail(QRMSG_UNKNOWN_OPTION);
    }
  }
  if (QuayrunConfig.serviceName[0] == '\0') return fail(QRMSG_NO_NAME);
  return kExitOk;
}

int run(int argc, char **argv) {
  QuayrunUseEventSource(QuayrunConfig.serviceName);
  if (QuayrunConfig.consoleMode) {
    // Before any thread starts: console events then reach the stop thread.
    if (!SetConsoleCtrlHandler(QuayrunConsoleHandler, TRUE))
      QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "SetConsoleCtrlHandler", GetLastError());
    QuayrunServiceMain((DWORD)argc, argv);
    return kExitOk;
  }
  SERVICE_TABLE_ENTRYA table[] = {{QuayrunConfig.serviceName, QuayrunServiceMain},
                                  {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "StartServiceCtrlDispatcher", GetLastError());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
  QuayrunUseEventSource(QR_PROGRAM_SOURCE);
  int exitCode = readOptions(argc, argv);
  if (exitCode != kExitOk) return exitCode;
  switch (QuayrunConfig.mode) {
    case QR_MODE_CREATE: return QuayrunCreate(argv[0]);
    case QR_MODE_DELETE:
      if (QuayrunDeleteService(QuayrunConfig.serviceName) == 1) {
        QuayrunReportEvent(EVENTLOG_INFORMATION_TYPE, QRMSG_SERVICE_DELETED, 1,
                           QuayrunConfig.serviceName);
        return kExitOk;
      }
      QuayrunReportEvent(EVENTLOG_WARNING_TYPE, QRMSG_DELETE_FAILED, 1, QuayrunConfig.serviceName);
      return kExitFailed;
    default: return run(argc, argv);
  }
}
