/*
 * Runs the service on several threads. The service main makes the stop event, registers the
 * control handler or, in console mode, starts the stop thread, and then waits for the provider
 * thread. The provider reads the commands from the registry, launches the start command and
 * supervises it until it ends or the stop event is set. Stop requests come from the control
 * handler, or from the console handler by way of the stop thread, and both paths end in SetEvent
 * on the same event. Status records go out in service mode only.
 */
#include "cmdservice/qrservice.h"

#include <string.h>

#include <condition_variable>
#include <mutex>

#include "cmdservice/qrinstall.h"
#include "cmdservice/qrreport.h"
#include "cmdservice/quayrunmsg_ids.h"
#include "platform/win32/win32evlog.h"
#include "platform/win32/win32reg.h"
#include "platform/win32/win32svc.h"

namespace {

// Room for 260 characters and the terminating zero.
const size_t kCommandBuffer = 261;
const size_t kMaxKey = 260;
// Wait hints are in milliseconds: 60 seconds while starting, 3 seconds in the other reports.
const DWORD kStartWaitHint = 60000;
const DWORD kRunWaitHint = 3000;
const DWORD kAcceptStopAndShutdown = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
const UINT kKilledExitCode = 0xFFFFFFFF;
/* Exit codes of a run that failed before its start command. */
const DWORD kServiceSpecificFailure = 1;

/* Kinds of the handles waited for. */
enum { kStartProcess = 1, kStopProcess = 2, kStopEvent = 3 };
/* States of the supervision. */
enum { kRunning = 1, kStopping = 2, kEnding = 3 };

// Shared by the threads and the control handler. QuayrunServiceMain creates it before any of them
// can use it and closes it on its way out.
HANDLE gStopEvent = nullptr;
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;

/* The console stop request. Made once and never destroyed: the stop thread
 * may still wait on it while the process exits. */
struct ConsoleStop {
  std::mutex lock;
  std::condition_variable signal;
  // Guarded by lock. Once true it stays true, so a request made before the stop thread begins to
  // wait is not lost.
  bool requested = false;
};
ConsoleStop &consoleStop() {
  // Initialization of a local static is thread-safe, so the console handler and the stop thread
  // may race to be the first caller.
  static ConsoleStop *stop = new ConsoleStop;
  return *stop;
}

/* One whole record per call; only in service mode. */
void reportStatus(DWORD state, DWORD controls, DWORD checkPoint, DWORD waitHint,
                  DWORD win32ExitCode = NO_ERROR, DWORD specificExitCode = 0) {
  // Console mode registers no control handler, so gStatusHandle is null there.
  if (QuayrunConfig.consoleMode) return;
  SERVICE_STATUS status;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = controls;
  status.dwWin32ExitCode = win32ExitCode;
  status.dwServiceSpecificExitCode = specificExitCode;
  status.dwCheckPoint = checkPoint;
  status.dwWaitHint = waitHint;
  SetServiceStatus(gStatusHandle, &status);
}

void closeProcess(PROCESS_INFORMATION *process) {
  if (process->hProcess != nullptr) CloseHandle(process->hProcess);
  if (process->hThread != nullptr) CloseHandle(process->hThread);
  // Nulled handles make a second call harmless; supervise relies on this when it closes a process
  // early and again at its end.
  process->hProcess = nullptr;
  process->hThread = nullptr;
}

/* Reads one string value into a buffer of kCommandBuffer bytes; false
 * (reported) on failure or when the value is no string. */
bool readValue(HKEY key, const char *keyName, const char *name, char *buffer) {
  DWORD size = kCommandBuffer;
  DWORD type = REG_NONE;
  LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, (BYTE *)buffer, &size);
  // Registry strings may be stored without a terminating zero. This ends a value that fills all
  // 261 bytes, at the cost of its last byte; shorter values are ended below.
  buffer[kCommandBuffer - 1] = '\0';
  if (status == ERROR_SUCCESS && type == REG_SZ) {
    // size now holds the bytes read: 5 bytes without a zero are ended at buffer[5], and a value
    // stored with its zero merely gets a second one.
    if (size < kCommandBuffer) buffer[size] = '\0';
    return true;
  }
  if (status != ERROR_SUCCESS)
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "RegQueryValueEx", (DWORD)status);
  // A value of the wrong type was read successfully, so there is no system error to report and
  // this record stands alone.
  QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_VALUE_NOT_READ, 2, keyName, name);
  return false;
}

/* The service key's three values; false (reported) on failure. */
bool readCommands(char *startCommand, char *stopCommand, char *workingDirectory) {
  char key[kMaxKey + 1];
  // The prefix has 34 characters, so a service name of up to 226 fits into the 260. The check is
  // needed because the settings accept names of up to 260.
  if (strlen(QR_SERVICES_KEY) + strlen(QuayrunConfig.serviceName) > kMaxKey) {
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_KEY_NAME_TOO_LONG, 2, QR_SERVICES_KEY,
                       QuayrunConfig.serviceName);
    return false;
  }
  strcpy(key, QR_SERVICES_KEY);
  strcat(key, QuayrunConfig.serviceName);
  HKEY serviceKey = nullptr;
  LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &serviceKey);
  if (status != ERROR_SUCCESS) {
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "RegOpenKeyEx", (DWORD)status);
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_KEY_NOT_OPENED, 1, key);
    return false;
  }
  // The && stops at the first value that fails, so only that one is reported. The key is closed in
  // either case.
  bool read = readValue(serviceKey, key, "StartCommand", startCommand) &&
              readValue(serviceKey, key, "StopCommand", stopCommand) &&
              readValue(serviceKey, key, "WorkingDirectory", workingDirectory);
  RegCloseKey(serviceKey);
  return read;
}

/* The wait set: up to two handles with their kinds. */
struct WaitSet {
  // handles[i] and kinds[i] belong together: the index a wait returns selects the kind.
  HANDLE handles[2];
  int kinds[2];
  DWORD count;
  void one(HANDLE h, int kind) { handles[0] = h, kinds[0] = kind, count = 1; }
  void two(HANDLE h1, int k1, HANDLE h2, int k2) {
    handles[0] = h1, kinds[0] = k1, handles[1] = h2, kinds[1] = k2, count = 2;
  }
};

// A state machine over the wait set. Running waits for the start process or the stop event;
// stopping waits for the start and stop processes, which may end in either order; ending waits for
// the one process that is left. The function takes over the handles in start and closes them on
// every way out.
void supervise(char *stopCommand, const char *workingDirectory, PROCESS_INFORMATION *start) {
  // Zeroed so that the closing call at the end also works when no stop command was launched.
  PROCESS_INFORMATION stop = {};
  WaitSet set;
  set.two(start->hProcess, kStartProcess, gStopEvent, kStopEvent);
  int state = kRunning;
  for (;;) {
    // When both handles are signalled the lower index is returned, so in the running state an
    // ended start process goes before a stop request.
    DWORD result = WaitForMultipleObjects(set.count, set.handles, FALSE, INFINITE);
    if (result == WAIT_FAILED || result >= WAIT_OBJECT_0 + set.count) {
      QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "WaitForMultipleObjects", GetLastError());
      QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_WAIT_FAILED, 0);
      break;
    }
    int kind = set.kinds[result - WAIT_OBJECT_0];
    QuayrunReportEvent(EVENTLOG_INFORMATION_TYPE,
                       kind == kStartProcess  ? QRMSG_START_ENDED
                       : kind == kStopProcess ? QRMSG_STOP_ENDED
                                              : QRMSG_STOP_EVENT,
                       0);
    // The ending state waits for a single handle, so its signal means that nothing is left to wait
    // for.
    if (state == kEnding) break;
    // The start process ended without a stop request, so the stop command is not run.
    if (state == kRunning && kind == kStartProcess) {
      QuayrunReportEvent(EVENTLOG_WARNING_TYPE, QRMSG_START_STOPPED, 0);
      closeProcess(start);
      break;
    }
    if (state == kRunning && kind == kStopEvent) {
      reportStatus(SERVICE_STOP_PENDING, kAcceptStopAndShutdown, 1, kRunWaitHint);
      if (QuayrunLaunchCommand(stopCommand, workingDirectory, &stop) == 1) {
        QuayrunReportEvent(EVENTLOG_INFORMATION_TYPE, QRMSG_STOP_LAUNCHED, 1, stopCommand);
        // The stop event is manual reset and stays set. Left in the set, it would make every
        // further wait return at once.
        set.two(start->hProcess, kStartProcess, stop.hProcess, kStopProcess);
        state = kStopping;
      } else {
        QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_STOP_NOT_LAUNCHED, 1, stopCommand);
        reportStatus(SERVICE_STOP_PENDING, kAcceptStopAndShutdown, 2, kRunWaitHint);
        // With no stop command running, the start process is killed instead. TerminateProcess only
        // initiates the end, so the process handle is waited for once more in the ending state.
        if (!TerminateProcess(start->hProcess, kKilledExitCode)) {
          QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "TerminateProcess", GetLastError());
          QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_NOT_KILLED, 0);
          break;
        }
        reportStatus(SERVICE_STOP_PENDING, kAcceptStopAndShutdown, 2, kRunWaitHint);
        set.one(start->hProcess, kStartProcess);
        state = kEnding;
      }
    } else if (state == kStopping && kind == kStartProcess) {
      reportStatus(SERVICE_STOP_PENDING, kAcceptStopAndShutdown, 2, kRunWaitHint);
      closeProcess(start);
      // The handle just closed must be out of the set before the next wait, which would fail on
      // it.
      set.one(stop.hProcess, kStopProcess);
      state = kEnding;
    } else if (state == kStopping && kind == kStopProcess) {
      reportStatus(SERVICE_STOP_PENDING, kAcceptStopAndShutdown, 2, kRunWaitHint);
      closeProcess(&stop);
      set.one(start->hProcess, kStartProcess);
      state = kEnding;
    }
  }
  closeProcess(start);
  closeProcess(&stop);
}

}  // namespace

// Starts a command with this process's standard handles. No application name is passed, so
// CreateProcess takes the program from the command line, and a program path with blanks should be
// quoted there.
int QuayrunLaunchCommand(char *commandLine, const char *workingDirectory,
                         PROCESS_INFORMATION *processInformation) {
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  // These handles reach the new process only if handles are inherited, hence the TRUE passed to
  // CreateProcess.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  memset(processInformation, 0, sizeof *processInformation);
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr,
                      workingDirectory, &startup, processInformation)) {
    // GetLastError is read before any other call can replace the code.
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "CreateProcess", GetLastError());
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_PROCESS_NOT_STARTED, 1, commandLine);
    memset(processInformation, 0, sizeof *processInformation);
    return -1;
  }
  return 1;
}

// Takes the status from START_PENDING through RUNNING to STOPPED, and reports STOPPED before each
// return. All three values are read up front, so a change to the stop command in the registry
// takes effect with the next run.
unsigned WINAPI QuayrunProviderThread(void *) {
  QuayrunUseEventSource(QuayrunConfig.serviceName);
  char startCommand[kCommandBuffer], stopCommand[kCommandBuffer], workingDirectory[kCommandBuffer];
  if (!readCommands(startCommand, stopCommand, workingDirectory)) {
    /* Without this the service would stay start pending for good. */
    reportStatus(SERVICE_STOPPED, kAcceptStopAndShutdown, 0, kRunWaitHint,
                 ERROR_SERVICE_SPECIFIC_ERROR, kServiceSpecificFailure);
    return 0;
  }
  // Done before the launch so that the commands can share this console and its standard handles. A
  // failure, for instance because the process already has a console, is only a warning and the run
  // goes on.
  if (!AllocConsole()) {
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "AllocConsole", GetLastError());
    QuayrunReportEvent(EVENTLOG_WARNING_TYPE, QRMSG_NO_CONSOLE, 0);
  }
  // No controls are accepted while starting. Check point 1 follows the 0 reported by the service
  // main and so shows progress.
  reportStatus(SERVICE_START_PENDING, 0, 1, kStartWaitHint);
  PROCESS_INFORMATION start;
  if (QuayrunLaunchCommand(startCommand, workingDirectory, &start) != 1) {
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_START_NOT_LAUNCHED, 1, startCommand);
    reportStatus(SERVICE_STOPPED, kAcceptStopAndShutdown, 0, kRunWaitHint);
    return 0;
  }
  QuayrunReportEvent(EVENTLOG_INFORMATION_TYPE, QRMSG_START_LAUNCHED, 1, startCommand);
  // RUNNING means that the start process was created; whether it is ready for work is not checked.
  reportStatus(SERVICE_RUNNING, kAcceptStopAndShutdown, 0, kRunWaitHint);
  supervise(stopCommand, workingDirectory, &start);
  reportStatus(SERVICE_STOPPED, kAcceptStopAndShutdown, 0, kRunWaitHint);
  return 0;
}

// Returns quickly because the dispatcher waits for it; the stopping itself is left to supervise on
// the provider thread.
void WINAPI QuayrunCtrlHandler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // Reported before the event is set. In the other order the provider could already have
      // reported STOPPED, and this would overwrite it.
      reportStatus(SERVICE_STOP_PENDING, kAcceptStopAndShutdown, 1, kRunWaitHint);
      SetEvent(gStopEvent);
      break;
    default: reportStatus(SERVICE_RUNNING, kAcceptStopAndShutdown, 0, kRunWaitHint); break;
  }
}

// Only records the request and wakes the stop thread. TRUE marks the event as handled, which keeps
// the default handler from ending the process on Ctrl+C.
BOOL WINAPI QuayrunConsoleHandler(DWORD ctrlType) {
  switch (ctrlType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      ConsoleStop &stop = consoleStop();
      std::lock_guard<std::mutex> guard(stop.lock);
      // Set under the lock, so the change cannot fall between the stop thread's test of the flag
      // and its sleep.
      stop.requested = true;
      stop.signal.notify_all();
      return TRUE;
    }
    default: return FALSE;
  }
}

// Passes a console request on to the stop event, because supervise waits for handles and cannot
// wait for a condition variable.
unsigned WINAPI QuayrunStopThread(void *) {
  {
    ConsoleStop &stop = consoleStop();
    std::unique_lock<std::mutex> guard(stop.lock);
    // The predicate covers both a request that came earlier and a spurious wakeup.
    stop.signal.wait(guard, [&stop] { return stop.requested; });
  }
  SetEvent(gStopEvent);
  return 0;
}

// Returns only after the provider thread has ended. Console mode depends on this, since the
// process exits soon after the return.
void WINAPI QuayrunServiceMain(DWORD, LPSTR *) {
  // Manual reset and initially unset: a stop request that arrives before supervise waits remains
  // visible to it.
  gStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (gStopEvent == nullptr) {
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "CreateEvent", GetLastError());
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_NO_STOP_EVENT, 0);
    return;
  }
  if (!ResetEvent(gStopEvent)) {
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "ResetEvent", GetLastError());
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_STOP_EVENT_NOT_RESET, 0);
    CloseHandle(gStopEvent);
    return;
  }
  HANDLE stopThread = nullptr;
  if (QuayrunConfig.consoleMode) {
    unsigned id = 0;
    stopThread = (HANDLE)_beginthreadex(nullptr, 0, QuayrunStopThread, nullptr, 0, &id);
    if (stopThread == nullptr) {
      QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "_beginthreadex", GetLastError());
      QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_NO_STOP_THREAD, 0);
    }
  } else {
    // Registered only now that the stop event exists, because the handler may be called at once
    // and sets it.
    gStatusHandle = RegisterServiceCtrlHandlerA(QuayrunConfig.serviceName, QuayrunCtrlHandler);
    if (gStatusHandle == nullptr) {
      QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "RegisterServiceCtrlHandler", GetLastError());
      QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_NO_HANDLER, 1, QuayrunConfig.serviceName);
      CloseHandle(gStopEvent);
      return;
    }
    reportStatus(SERVICE_START_PENDING, 0, 0, kStartWaitHint);
  }
  unsigned id = 0;
  HANDLE provider = (HANDLE)_beginthreadex(nullptr, 0, QuayrunProviderThread, nullptr, 0, &id);
  if (provider == nullptr) {
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "_beginthreadex", GetLastError());
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_NO_PROVIDER, 0);
  } else {
    // Also keeps the stop event open for as long as the provider can wait for it.
    WaitForSingleObject(provider, INFINITE);
    CloseHandle(provider);
  }
  if (stopThread != nullptr) CloseHandle(stopThread);
  CloseHandle(gStopEvent);
}
