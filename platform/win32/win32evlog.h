// Event-log calls of the Win32 stand-in: every record is one line of
// "eventlog/Application.log" under the stand-in's root (time, source, type,
// category, id in hex, insertion strings, binary data in hex).
#ifndef TARNW_PLATFORM_WIN32_WIN32EVLOG_H
#define TARNW_PLATFORM_WIN32_WIN32EVLOG_H

#include "platform/win32/win32types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004

// Local event log only (server NULL); any source name is taken.
HANDLE WINAPI RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName);
BOOL WINAPI DeregisterEventSource(HANDLE eventLog);
BOOL WINAPI ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid,
                         WORD numStrings, DWORD dataSize, LPCSTR *strings, LPVOID rawData);

#ifdef __cplusplus
}
#endif

#endif
