// Process Manager: the current process, its application file and bundle
// (the host says which), and ExitToShell.
#ifndef TARNW_PLATFORM_CARBON_PROCESS_H
#define TARNW_PLATFORM_CARBON_PROCESS_H

#include "platform/carbon/files.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { procNotFound = -600 };
enum { kNoProcess = 0, kSystemProcess = 1, kCurrentProcess = 2 };

// The status ExitToShell ends the process with.
enum { kTarnwCarbonExitToShellStatus = 86 };

typedef struct ProcessSerialNumber {
  UInt32 highLongOfPSN;
  UInt32 lowLongOfPSN;
} ProcessSerialNumber;

// What GetProcessInformation fills; the caller gives the storage of the
// name and of the application file's record (either may be null).
typedef struct ProcessInfoRec {
  UInt32 processInfoLength;
  StringPtr processName;
  ProcessSerialNumber processNumber;
  FSSpec *processAppSpec;
} ProcessInfoRec;

OSErr GetCurrentProcess(ProcessSerialNumber *psn);
OSErr GetProcessInformation(const ProcessSerialNumber *psn, ProcessInfoRec *info);
OSStatus GetProcessBundleLocation(const ProcessSerialNumber *psn, FSRef *location);
// Ends the process: the host's hook runs, a line goes to standard error,
// then _exit(kTarnwCarbonExitToShellStatus).
void ExitToShell(void);

// Stand-in only: the application file and bundle directory of this process
// (real paths; each directory on the way gets a directory id).
void TarnwCarbon_SetApplication(const char *applicationFile, const char *bundleDirectory);
// Stand-in only: a function ExitToShell calls before the process ends.
void TarnwCarbon_SetExitToShellHook(void (*hook)(void));

#ifdef __cplusplus
}
#endif

#endif
