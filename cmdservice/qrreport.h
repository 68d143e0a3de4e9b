/* quayrun's settings and its reports to the event log. */
#ifndef TARNW_CMDSERVICE_QRREPORT_H
#define TARNW_CMDSERVICE_QRREPORT_H

#include "platform/win32/win32types.h"

/* Limits of the command line's values (characters). */
#define QR_MAX_NAME 260
#define QR_MAX_VM 260
#define QR_MAX_CLASSPATH 783
#define QR_MAX_NUMBER_TEXT 260
/* At most this many insertion strings per record. */
#define QR_MAX_STRINGS 5

enum QuayrunMode { QR_MODE_RUN = 0, QR_MODE_CREATE = 1, QR_MODE_DELETE = 2 };

/* Process-wide settings, filled from the command line. */
struct QuayrunSettings {
  char serviceName[QR_MAX_NAME + 1];
  char virtualMachine[QR_MAX_VM + 1];
  char classPath[QR_MAX_CLASSPATH + 1];
  int reduceSignals;
  int consoleMode;
  int mode;
  long t;
  long l;
};
extern QuayrunSettings QuayrunConfig;

/* The event source in use; null: nothing is reported. */
extern HANDLE QuayrunEventLog;
/* Reports under source from now on (the old handle is given back). */
void QuayrunUseEventSource(const char *source);

/* One record of the given type and id with count insertion strings (cut to
 * 5), category 0, no user and no binary data. */
void QuayrunReportEvent(WORD type, DWORD id, int count, ...);
/* A failing system call: message 0xC0000001 with the call's name and the
 * system's text for code, the code as 4 bytes of data; left out when the
 * system has no text for the code. */
void QuayrunReportSystemError(WORD type, const char *call, DWORD code);

#endif
